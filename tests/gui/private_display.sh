# shellcheck shell=bash
# Sourced by the window tests and the demo.
#
# end_gui_test: for `trap end_gui_test EXIT`; ends the program under test
# ($child_pid) and the X server ($xvfb_pid) and removes the folder $work.
end_gui_test() {
  [ -n "${child_pid:-}" ] && kill "$child_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}

# start_private_display FOLDER
# starts an X server of our own (Xvfb picks a free display number and writes
# it to fd 3), exports DISPLAY and sets xvfb_pid; its files go to FOLDER.
# -noreset: a server that resets when its last client leaves drops every
# connection, one still being set up included, so a poller that closes its
# connection at the wrong moment would take the program under test with it.
start_private_display() {
  local folder=$1
  # The shell opens the file for Xvfb only once the background job runs: a
  # number left there by an earlier server would be read as this one's.
  rm -f "$folder/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$folder/display" 2>"$folder/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$folder/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$folder/display" ]; then
    echo "Xvfb did not start: $(cat "$folder/xvfb.log")" >&2
    return 1
  fi
  export DISPLAY=":$(cat "$folder/display")"
}

# wait_for_window TITLE [PID]: prints the id of the first visible window with
# that exact title, waiting up to two minutes, or less when the process PID
# ends first. xdotool's own --sync wait gives up when a window it looks at
# vanishes meanwhile, so it is polled instead.
wait_for_window() {
  local found deadline=$((SECONDS + 120))
  while [ $SECONDS -lt $deadline ]; do
    found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then return 1; fi
    sleep 0.2
  done
  return 1
}
