#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the component benchmarks: drawing, the live record path, the playback tick
# (library and real window). The end-to-end live feed benchmark is scripts/throughput.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
bench="$root/build/bench"
echo "machine: $(nproc) cores,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2); load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench/robot/robot_bench"
"$bench/feed/feed_bench"
"$bench/playback/playback_bench"
QT_QPA_PLATFORM=offscreen "$bench/app/playback_window_bench"
QT_QPA_PLATFORM=offscreen "$bench/app/robot_list_bench"
