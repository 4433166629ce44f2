#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Export speed: frames per second and peak memory of `vendrik LOG --export` to .mp4, .webm, .gif
# and PNG pictures at 1008x720 and 1920x1080, and of ffmpeg encoding the same PNG frames with the
# same .mp4 settings, all from one run. Usage: export-bench.sh [TICKS] (default 500).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" vendrik >/dev/null
vendrik="$root/build/app/vendrik"
ticks=${1:-500}
work=$(mktemp -d "${TMPDIR:-/tmp}/vendrik-export-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Five robots a frame wandering about the drawing, as a simulation writes them.
python3 - "$ticks" >"$work/run.log" <<'PY'
import math, sys
for frame in range(1, int(sys.argv[1]) + 1):
    for tag in range(5):
        t = frame / 25 + tag
        values = [frame, tag, 20 * math.cos(t) + 10, 15 * math.sin(1.3 * t) - 5, t,
                  tag * 30, 150 - tag * 30] + [0] * 18
        print(" ".join(f"{v:.4f}" if isinstance(v, float) else str(v) for v in values))
PY

# Seconds and peak resident memory of a command: "SECONDS KB".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}
row() { # name frames seconds kb
  awk -v n="$1" -v f="$2" -v s="$3" -v m="$4" \
    'BEGIN { printf "%-34s %7.1f frames/s  %6.2f s  peak %6.1f MB\n", n, f / (s > 0 ? s : 0.01), s, m / 1024 }'
}

echo "machine: $(nproc) cores,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2); load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "log: $ticks frames of 5 robots"
for size in 1008x720 1920x1080; do
  echo "--- $size"
  for out in out.mp4 out.webm out.gif pictures/; do
    rm -rf "${work:?}/pictures"
    read -r seconds kb < <(measure "$vendrik" "$work/run.log" --export "$work/$out" --size "$size")
    frames=$ticks
    [ "$out" = pictures/ ] && frames=$(find "$work/pictures" -name 'frame*.png' | wc -l)
    row "vendrik --export $out" "$frames" "$seconds" "$kb"
  done
  # The same frames from the PNG files, the same encoder settings as our .mp4.
  read -r seconds kb < <(measure ffmpeg -v error -y -framerate 25 -i "$work/pictures/frame%06d.png" \
    -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -movflags +faststart "$work/ffmpeg.mp4")
  row "ffmpeg -i frame%06d.png (.mp4)" "$frames" "$seconds" "$kb"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
