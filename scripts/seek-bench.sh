#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Moving about in big logs: generates logs of 100 MB and 1 GB (or the sizes in MB given) in
# /tmp (or $TMPDIR), measures the tick index, steps, jumps and the first tick, and removes them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" seek_bench >/dev/null
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 1000)
echo "machine: $(nproc) cores,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2); load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$root/build/bench/playback/seek_bench" "${TMPDIR:-/tmp}" "${sizes[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
