#!/usr/bin/env bash
# Runs the shell probe on a private X server: the page's findings about the
# script interface and the command channel, the navigation policy on real
# loads, then the folder dialog, which opens on the folder it is given and
# is answered here by taking that folder as it stands.
#
# usage: shell_probe_test.sh PROBE
set -euo pipefail
# shellcheck source=private_display.sh
source "$(dirname "$0")/private_display.sh"

probe=$1
work=$(mktemp -d)
xvfb_pid=
child_pid=
trap end_gui_test EXIT
fail() {
  echo "FAIL: $*" >&2
  sed 's/^/probe: /' "$work/out" "$work/err" >&2 || true
  exit 1
}

start_private_display "$work" || fail "no X server"
mkdir -p "$work/home" "$work/chosen folder"
GSETTINGS_BACKEND=memory HOME="$work/home" XDG_DATA_HOME="$work/home" "$probe" "$work/chosen folder" \
  >"$work/out" 2>"$work/err" &
child_pid=$!

dialog=$(wait_for_window 'Choose your Brackwater game folder' "$child_pid") || fail "the folder dialog never opened"
sleep 0.5
xdotool windowfocus --sync "$dialog"
# Open on its list of recent files instead, it would not answer with a folder.
xdotool key Return
for _ in $(seq 100); do
  kill -0 "$child_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$child_pid" 2>/dev/null && fail "the dialog did not answer with the folder it opened on"
code=0
wait "$child_pid" || code=$?
child_pid=

expect() {  # check value
  grep -qxF "$1	$2" "$work/out" || fail "expected '$1' to be '$2'"
}
expect frame '{"ok":false,"error":"the launcher'"'"'s commands answer only the launcher'"'"'s own page"}'
expect events "in order"
# Snapshots that a newer one overtook before they left are not sent, and the
# newest reaches the page before the reply sent after it.
expect states 500
expect reply '{"started":true}'
expect rejection "string: probe failure text"
expect unknown "command no_such_command not found"
# Refused addresses go to the browser, once each, and the page stays.
for label in foreign redirect top unreachable; do expect alive "$label"; done
refused_port=$(sed -n 's|^opened\thttp://127.0.0.2:\([0-9]*\)/foreign .*|\1|p' "$work/out")
[ -n "$refused_port" ] || fail "the refused addresses were not opened as expected"
expect opened "http://127.0.0.2:$refused_port/foreign http://127.0.0.2:$refused_port/foreign?via=redirect http://127.0.0.2:$refused_port/foreign?via=top $(
  sed -n 's|^opened\t.* \(http://127.0.0.2:[0-9]*/unreachable\)$|\1|p' "$work/out")"
grep -q '^opened	.* http://127.0.0.2:[0-9]*/unreachable$' "$work/out" ||
  fail "the address that never answered was not opened"
# A redirect of the top document is refused before its request is sent. The
# first request of a load cannot be told from a frame's, so it is judged on
# its answer.
expect refused-server-received "/foreign /foreign?via=top"
# A loopback name the policy keeps is shown in the web view.
expect kept loaded
expect opened-after-kept 4
expect dialog "$work/chosen folder"
[ "$code" = 0 ] || fail "the probe ended with code $code"
echo "ok: script interface, sender check, event order and folder dialog"
