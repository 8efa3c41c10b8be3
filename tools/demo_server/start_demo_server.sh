# Sourced by the demo and the benchmarks, which start the demo update server
# the same way.
#
# start_demo_server SERVER ROOT CERTS PORT LOG HINT [OPTION...] starts SERVER
# (the demo-update-server program) on 127.0.0.1:PORT, serving ROOT with its
# authority in CERTS, the OPTIONs given (--pause-ms MS) and its output in LOG,
# and sets server_pid; the caller stops it. When it does not say "Serving"
# within 10 s, the script ends with the server's words, and with HINT as well
# when the port is taken.
start_demo_server() {
  local server=$1 root=$2 certs=$3 port=$4 log=$5 hint=$6
  shift 6
  "$server" --root "$root" --certs "$certs" --port "$port" "$@" >"$log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q "^Serving" "$log" 2>/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  if grep -q "already in use" "$log"; then
    echo "$hint" >&2
  fi
  exit 1
}
