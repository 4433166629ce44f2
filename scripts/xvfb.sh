# SPDX-License-Identifier: MIT
# Sourced by the benchmark scripts: a scratch folder, $out, and an Xvfb of the script's own
# (start_xvfb), both gone when the script exits.

out=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$out"
}
trap cleanup EXIT

# Starts the server and sets xvfb_display (":N") once it is ready.
start_xvfb() {
  # -displayfd picks a free display and writes its number once the server is ready.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$out/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$out/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s "$out/display" ]] || { echo "Xvfb did not start" >&2; return 1; }
  xvfb_display=":$(head -n1 "$out/display")"
}
