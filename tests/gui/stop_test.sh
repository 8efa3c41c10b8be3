#!/usr/bin/env bash
# A long install and a long full check in the real window, from a server on
# loopback that holds each file back: a click on the word "Stop" stops each
# of them, however often the launcher repaints the page meanwhile, and the
# page follows the launcher: its status dot is busy while a job runs and at
# rest once the job has stopped.
#
# usage: stop_test.sh DEMO_LAUNCHER DEMO_SERVER PUBLISH ARTIFACT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=private_display.sh
source "$here/private_display.sh"
# shellcheck source=../../tools/demo_server/start_demo_server.sh
source "$repo/tools/demo_server/start_demo_server.sh"

launcher=$1 server=$2 publish=$3 artifacts=$4
server_pid= xvfb_pid= child_pid=
work=$(mktemp -d)
mkdir -p "$artifacts"
end_stop_test() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  end_gui_test
}
trap end_stop_test EXIT

events=$work/events.jsonl
fail() {
  echo "FAIL: $*" >&2
  timeout 20 import -window root "$artifacts/stop-failed.png" && echo "screen: $artifacts/stop-failed.png" >&2
  [ -f "$work/launcher.log" ] && sed 's/^/launcher: /' "$work/launcher.log" >&2
  if [ -f "$events" ]; then
    echo "The launcher's last status lines:" >&2
    statuses | tail -n 8 | sed 's/^/  /' >&2
  fi
  exit 1
}

start_private_display "$work" || fail "no X server"

# The sample game, published as the demo publishes it, behind a server that
# holds each file back: a job takes far longer than the test looks at it.
"$repo/tools/make-sample-game" "$work/sample" >/dev/null
"$publish" "$work/sample" "$work/site/v2" --release stop-test --critical common-client/system/l2.exe \
  >/dev/null
version=$(sed -n 's/^project(brackwater_launcher VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
printf '{"version":"%s"}\n' "$version" >"$work/site/v2/brackwater-launcher-linux.json"
start_demo_server "$server" "$work/site" "$work/certs" 0 "$work/server.log" "" --pause-ms 1000
origin=$(sed -n 's|^Serving .* at \(https://127\.0\.0\.1:[0-9]*\)/$|\1|p' "$work/server.log")
[ -n "$origin" ] || fail "the server did not say where it serves: $(cat "$work/server.log")"
sed -e "s#@LAUNCHER_WEB_ORIGIN@#$origin#g" -e "s#@LAUNCHER_UPDATE_ORIGIN@#$origin#g" \
  "$repo/launcher.config.json" >"$work/launcher.config.json"

state_dir=$work/data/fail.morrowgate.launcher
mkdir -p "$state_dir" "$work/home" "$work/game"
printf '{"selectedRealm":"seasonal","installDir":"%s"}' "$work/game" >"$state_dir/launcher-state.json"
GSETTINGS_BACKEND=memory XDG_DATA_HOME="$work/data" HOME="$work/home" \
  DEMO_LAUNCHER_CONFIG="$work/launcher.config.json" DEMO_LAUNCHER_CA="$work/certs/ca.pem" \
  DEMO_LAUNCHER_RELEASE_URL="$origin/v2/brackwater-launcher-linux.json" \
  "$launcher" >"$events" 2>"$work/launcher.log" &
child_pid=$!

window=$(wait_for_window 'Brackwater Launcher' "$child_pid") || fail "the window was never shown"
eval "$(xdotool getwindowgeometry --shell "$window")"

# Every status text the launcher has sent, in order, with "syncing" behind a tab.
statuses() {
  sed -n 's/.*"status":"\(\([^"\\]\|\\.\)*\)".*"syncing":\(true\|false\).*/\1\t\3/p' "$events"
}
# How many times the launcher has said TEXT.
said() { statuses | cut -f1 | grep -cxF "$1" || true; }
within() {  # seconds command...: true once the command is, false if it never is by then
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    kill -0 "$child_pid" 2>/dev/null || fail "the launcher ended"
    sleep 0.2
  done
}
said_at_least() { [ "$(said "$1")" -ge "$2" ]; }

near() {  # r,g,b r,g,b: the two colours differ by at most 2 in each channel
  local red green blue red2 green2 blue2
  IFS=, read -r red green blue <<<"$1"
  IFS=, read -r red2 green2 blue2 <<<"$2"
  (((red - red2) ** 2 <= 4 && (green - green2) ** 2 <= 4 && (blue - blue2) ** 2 <= 4))
}
# The status dot, amber while a job runs and green at rest, is 240 pixels
# from the window's left; the status line sits lower while the line of the
# last check is shown below it.
dot_colours() {
  timeout 20 import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "1x16+$((X + 240))+$((Y + 580))" +repage txt:- |
    sed -n 's/.*srgb(\([0-9]*,[0-9]*,[0-9]*\)).*/\1/p'
}
dot_is() {  # r,g,b
  local colour
  for colour in $(dot_colours); do near "$colour" "$1" && return 0; done
  return 1
}
dot_busy() { dot_is 255,181,102; }
dot_at_rest() { dot_is 98,189,25; }
# The middle of the word on the maintenance column's button, "Stop" while a
# job runs and "Full Check" otherwise.
label_x=127 label_y=573

# A click on a word of the button, held as a player in no hurry holds it:
# the job's snapshots keep coming between press and release.
click_label() {
  xdotool mousemove $((X + label_x)) $((Y + label_y)) mousedown 1 sleep 0.5 mouseup 1
}
# A click on the word "Stop"; the launcher says "Stopping..." only for a
# stop, and the job ends cancelled.
stop_job() {  # what
  local stops cancels
  stops=$(said "Stopping...")
  cancels=$(said "Update cancelled.")
  click_label
  within 30 said_at_least "Stopping..." $((stops + 1)) || fail "a click on Stop did not stop $1"
  within 60 said_at_least "Update cancelled." $((cancels + 1)) || fail "$1 did not end when stopped"
  within 30 dot_at_rest || fail "the page did not show that $1 had stopped: the dot is $(dot_colours | sort -u | tr "\n" " ")"
}

# The start-up check finds an empty game folder and installs the game.
downloading() { grep -q '"download":{' "$events"; }
within 120 downloading || fail "the install did not start"
within 30 dot_busy || fail "the page did not show the install: the dot is $(dot_colours | sort -u | tr "\n" " ")"
timeout 20 import -window "$window" "$artifacts/stop-install.png" || true
stop_job "the install"

# Full Check, on its word too: a check of the folder that fetches what the
# stopped install left out, file by file, as slowly.
jobs_begun() { statuses | awk -F'\t' '$2 == "true" && previous == "false" { n++ } { previous = $2 } END { print n + 0 }'; }
begun=$(jobs_begun)
click_label
another_job() { [ "$(jobs_begun)" -gt "$begun" ]; }
within 30 another_job || fail "a click on Full Check did not start a check"
within 30 dot_busy || fail "the page did not show the full check: the dot is $(dot_colours | sort -u | tr "\n" " ")"
timeout 20 import -window "$window" "$artifacts/stop-full-check.png" || true
stop_job "the full check"
echo "ok: Stop clicked on its word stopped the install and the full check"
