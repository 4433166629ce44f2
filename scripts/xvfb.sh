# SPDX-License-Identifier: MIT
# Sourced by the benchmark scripts: an Xvfb of the script's own on a free display.

xvfb_pid=
# start_xvfb DIR: starts the server and sets xvfb_display (":N") once it is ready; DIR holds
# the file through which the server tells its display.
start_xvfb() {
  # -displayfd picks a free display and writes its number once the server is ready.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$1/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$1/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s "$1/display" ]] || { echo "Xvfb did not start" >&2; return 1; }
  xvfb_display=":$(head -n1 "$1/display")"
}

stop_xvfb() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
