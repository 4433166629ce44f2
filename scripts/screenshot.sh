#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates docs/screenshot.png: the viewer under its own Xvfb, fed by the simulator, with
# "Memory on" checked so the robots leave trails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out="${1:-$root/docs/screenshot.png}"
seconds="${SCREENSHOT_SECONDS:-4}"
display=":$((90 + RANDOM % 9))"
port=$((20000 + RANDOM % 20000))
work=$(mktemp -d)

cleanup() {
  kill "${viewer:-}" "${sim:-}" "${xvfb:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x960x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
export DISPLAY="$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$build/tools/vendrik-sim" --port "$port" --seed 7 >/dev/null 2>&1 &
sim=$!

(cd "$work" && exec "$build/app/vendrik") &
viewer=$!
wid=$(xdotool search --sync --onlyvisible --name '^Vendrik$' | head -n 1)

click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
# Port box: select its text and type the simulator's port.
xdotool mousemove --window "$wid" 290 19 click --repeat 3 1 key ctrl+a type "$port"
click 20 20            # "Memory on"
click 408 19           # "Start listening"
sleep "$seconds"       # let the robots draw trails
import -window "$wid" "$out"
echo "wrote $out"
