#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end throughput of the live feed: builds, then floods the real window from vendrik-sim
# for 10 s per run, with "data.txt" recorded: the real drawing path as it is, capturing every
# receive with --capture, and without noting the recent records (three rounds of the three, in
# turn), and a straightforward QPainter path for comparison. Runs on the offscreen platform, then
# under an Xvfb of its own when Xvfb is installed, and prints one table.
#
# Usage: scripts/throughput.sh [--build-dir DIR] [benchmark options, e.g. --seconds 5]
#   --build-dir DIR  use this configured build directory instead of building build/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bench_args=()
bench_targets=(feed_throughput_bench vendrik-sim)
source "$root/scripts/bench-build.sh" "$@"
bench="$build/bench/app/feed_throughput_bench"

source "$root/scripts/xvfb.sh"

machine="$(nproc) cores,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)"
echo "machine: $machine; load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

echo "== offscreen platform" >&2
QT_QPA_PLATFORM=offscreen "$bench" "${bench_args[@]}" >"$out/1-offscreen.txt"

if command -v Xvfb >/dev/null; then
  echo "== Xvfb" >&2
  start_xvfb
  DISPLAY="$xvfb_display" QT_QPA_PLATFORM=xcb "$bench" "${bench_args[@]}" >"$out/2-xcb.txt"
else
  echo "Xvfb is not installed: offscreen platform only" >&2
fi

echo "machine: $machine; load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
# The rows of every platform under one header.
awk '/^\|/ && !seen[$0]++' "$out"/[0-9]-*.txt
grep -h '^ratio' "$out"/[0-9]-*.txt
