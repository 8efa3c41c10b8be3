#!/usr/bin/env bash
# Starts the real launcher on a private X server and checks what a player
# sees: one borderless 1024 x 660 window with the launcher's page in it, a
# customisation panel that Escape closes without leaving its button's focus
# ring behind, a folder dialog that opens where the game folder was, a window
# that moves when dragged by its top strip and ends the process with code 0
# when the page's close button is pressed.
#
# usage: window_test.sh LAUNCHER ARTIFACT_DIR
set -euo pipefail
# shellcheck source=private_display.sh
source "$(dirname "$0")/private_display.sh"

launcher=$1
artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d)
xvfb_pid=
child_pid=

trap end_gui_test EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/launcher.log" ] && sed 's/^/launcher: /' "$work/launcher.log" >&2
  exit 1
}

start_private_display "$work" || fail "no X server"

mkdir -p "$work/data/fail.morrowgate.launcher" "$work/home" "$work/games"
printf '{"selectedRealm":"seasonal","installDir":"%s"}' "$work/games/gone" \
  >"$work/data/fail.morrowgate.launcher/launcher-state.json"
GSETTINGS_BACKEND=memory XDG_DATA_HOME="$work/data" HOME="$work/home" "$launcher" >"$work/launcher.log" 2>&1 &
child_pid=$!

window=$(wait_for_window 'Brackwater Launcher' "$child_pid") ||
  fail "the window was never shown"

geometry() {
  xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                               /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}
read -r x y width height < <(geometry)
[ "$width" = 1024 ] && [ "$height" = 660 ] || fail "the window is ${width}x${height}, not 1024x660"
# No frame of the system's: the window's outer size is its inner size.
xprop -id "$window" _MOTIF_WM_HINTS | grep -q '0x2, 0x0, 0x0' || fail "the window has decorations"

pixel() {  # x y: the screen's colour there as "r,g,b"
  timeout 20 import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "1x1+$1+$2" +repage \
    -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]' info:
}

# Once the page has painted, the middle of the window is the information
# frame's dark shell colour (#241c26; no frame page loads without a network).
# From the moment the window is mapped until then, the transparent window
# shows nothing light (on a screen without a compositor: black), never the
# theme's grey window background.
shell_colour="36,28,38"
probe_x=$((x + 500)) probe_y=$((y + 300))
seen=
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  seen=$(pixel "$probe_x" "$probe_y")
  [ "$seen" = "$shell_colour" ] && break
  IFS=, read -r red green blue <<<"$seen"
  [ "$red" -le 64 ] && [ "$green" -le 64 ] && [ "$blue" -le 64 ] ||
    fail "the window showed a light colour, $seen, before the page painted"
done
timeout 20 import -window "$window" "$artifacts/window.png" || true
[ "$seen" = "$shell_colour" ] || fail "the page did not paint: colour $seen at $probe_x,$probe_y"
echo "screenshot: $artifacts/window.png"

near() {  # r,g,b r,g,b: the two colours differ by at most 2 in each channel
  local red green blue red2 green2 blue2
  IFS=, read -r red green blue <<<"$1"
  IFS=, read -r red2 green2 blue2 <<<"$2"
  (((red - red2) ** 2 <= 4 && (green - green2) ** 2 <= 4 && (blue - blue2) ** 2 <= 4))
}
within() {  # seconds command...: true once the command is, false if it never is by then
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
# The start-up check fails without a network; from then on the status dot is
# red and the panel's button can be used.
check_failed() { near "$(pixel $((x + 240)) $((y + 592)))" 224,72,62; }
# The panel covers this pixel of the information frame with its nearly
# opaque background, rgba(22, 15, 24, 0.97).
panel_shown() { near "$(pixel $((x + 48)) $((y + 500)))" 22,15,24; }
panel_hidden() { ! panel_shown; }
# The panel's button and the pixels around it, once two pictures in a row
# are the same.
button_picture() {  # file
  local previous="$work/button-before.png" crop=200x50+$((x + 30))+$((y + 596))
  timeout 20 import -window root -crop "$crop" +repage "$previous"
  for _ in $(seq 50); do
    sleep 0.3
    timeout 20 import -window root -crop "$crop" +repage "$1"
    [ "$(compare -metric AE "$previous" "$1" null: 2>&1)" = 0 ] && return 0
    mv "$1" "$previous"
  done
  return 1
}
button_x=$((x + 127)) button_y=$((y + 616))
# The bar's empty left margin: a click there takes the focus from the button.
away_x=$((x + 20)) away_y=$((y + 650))
within 60 check_failed || fail "the start-up check did not end"
# Opened and closed by the mouse, which shows no focus ring.
xdotool mousemove "$button_x" "$button_y" click 1
within 20 panel_shown || fail "the panel's button did not open the panel"
xdotool click 1 mousemove "$away_x" "$away_y" click 1
within 20 panel_hidden || fail "the panel's button did not close the panel"
button_picture "$work/button-at-rest.png" || fail "the panel's button does not come to rest"
# Escape closes the panel and shows the button's focus ring while the chevron
# turns back; once the focus has gone, nothing of that ring may be left.
xdotool mousemove "$button_x" "$button_y" click 1 mousemove "$away_x" "$away_y"
within 20 panel_shown || fail "the panel's button did not open the panel again"
xdotool key Escape
within 20 panel_hidden || fail "Escape did not close the panel"
sleep 0.5  # the ring is painted while the chevron turns (0.2 s)
xdotool click 1
button_picture "$work/button-after-escape.png" || fail "the panel's button does not come to rest"
changed=$(compare -metric AE -fuzz 3% "$work/button-at-rest.png" "$work/button-after-escape.png" \
  "$artifacts/button-after-escape-difference.png" 2>&1) || true
[ "$changed" = 0 ] ||
  fail "$changed pixels around the panel's button are left over from its focus ring after Escape"

# With the game folder gone the folder dialog opens on the folder above it;
# taking the folder it opened on makes that the game folder.
rm -rf "$work/games/gone"
xdotool mousemove $((x + 250)) $((y + 571)) click 1
dialog=$(wait_for_window 'Choose your Brackwater game folder' "$child_pid") ||
  fail "the folder dialog never opened"
sleep 0.5
xdotool windowfocus --sync "$dialog" key Return
state_file="$work/data/fail.morrowgate.launcher/launcher-state.json"
chosen() { grep -qE "\"installDir\": *\"$work/games\"" "$state_file"; }
within 30 chosen ||
  fail "the folder dialog did not open on $work/games: the state holds $(cat "$state_file")"

# Dragging the top strip moves the window by as much as the pointer moved.
# The page reports the press to the shell after the fact, so the button is
# held a while before the pointer moves; on a slow machine the report can
# still come after the release, and the gesture is tried again.
drag() {
  xdotool mousemove $((x + 300)) $((y + 6)) mousedown 1 sleep 1.5 \
    mousemove $((x + 330)) $((y + 26)) sleep 0.2 mousemove $((x + 360)) $((y + 46)) sleep 0.3 mouseup 1
  sleep 0.5
}
for _ in 1 2 3; do
  drag
  read -r moved_x moved_y _ _ < <(geometry)
  [ "$moved_x,$moved_y" != "$x,$y" ] && break
done
[ "$moved_x" = $((x + 60)) ] && [ "$moved_y" = $((y + 40)) ] ||
  fail "dragging moved the window from $x,$y to $moved_x,$moved_y instead of by 60,40"

# The close button: 34 x 23 pixels, 4 pixels from the top and right edges.
xdotool mousemove $((moved_x + 1024 - 4 - 17)) $((moved_y + 4 + 11)) click 1
for _ in $(seq 100); do
  kill -0 "$child_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$child_pid" 2>/dev/null && fail "the launcher still runs after its close button"
code=0
wait "$child_pid" || code=$?
child_pid=
[ "$code" = 0 ] || fail "the launcher ended with code $code"
echo "ok: window shown, page painted, dragged, closed with code 0"
