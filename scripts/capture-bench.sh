#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Playing big captures: generates captures of 100 MB and 1 GB (or the sizes in MB given) in /tmp
# (or $TMPDIR), measures the index, the first chunk, steps and moves, and removes them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" capture_bench >/dev/null
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 1000)
echo "machine: $(nproc) cores,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2); load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$root/build/bench/feed/capture_bench" "${TMPDIR:-/tmp}" "${sizes[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
