#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What recording "data.txt" costs the live feed, from one run: the real window flooded by
# vendrik-sim with "data.txt" nowhere (it cannot be created), on tmpfs (/dev/shm) and on the
# disk (a scratch folder under the build folder), taken in turn over a few rounds; then what
# `dd bs=1M` writes per second on both file systems, as many bytes as the viewer wrote there.
# Prints records/s, bytes per record and GB/s written, and the ratios to records/s without
# "data.txt" and to dd.
#
# Usage: scripts/recording-bench.sh [--build-dir DIR] [benchmark options, e.g. --seconds 3]
#   --build-dir DIR  use this configured build directory instead of building build/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# A run writes about 2 GB a second. 1 s runs, 5 rounds: on a virtual machine whose memory is
# handed out lazily (as here) tmpfs takes its first few gigabytes at dd's pace and the memory
# beyond them about ten times more slowly (2.9 GB/s falling to 0.3 GB/s after 5 GB, the
# writer's processor time unchanged), so longer runs measure the host, not the recording.
bench_args=(--seconds 1 --rounds 5 --close-samples 0)
bench_targets=(feed_throughput_bench vendrik-sim)
source "$root/scripts/bench-build.sh" "$@"

tmpfs=/dev/shm
[[ "$(stat -f -c %T "$tmpfs")" == tmpfs ]] || { echo "$tmpfs is not a tmpfs" >&2; exit 1; }
disk=$(mktemp -d "$build/recording-bench.XXXXXX")
out=$(mktemp -d)
trap 'rm -rf "$disk" "$out" "$tmpfs"/vendrik-dd-$$' EXIT

echo "machine: $(nproc) cores,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2);" \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The bench writes "data.txt" in its scratch folder: put that on the disk.
TMPDIR="$disk" QT_QPA_PLATFORM=offscreen "$build/bench/app/feed_throughput_bench" \
  --recording "$tmpfs" "${bench_args[@]}" | tee "$out/bench.txt"

# dd with the block size given, the bytes of the viewer's run on that file system (at least
# 1 GiB), as a page cache that has to write back sees them; prints GB/s.
dd_rate() {
  local file=$1 megabytes=$2
  ((megabytes >= 1024)) || megabytes=1024
  LC_ALL=C dd if=/dev/zero of="$file" bs=1M count="$megabytes" 2>&1 >/dev/null |
    awk '/bytes/ { for (i = 1; i <= NF; ++i) if ($i == "s,") print $1 / $(i - 1) / 1e9 }'
  rm -f "$file"
}
megabytes_of() { awk -F'|' -v row="$1" '$2 ~ row { printf "%d", $4 }' "$out/bench.txt"; }
rate_of() { awk -F'|' -v row="$1" '$2 ~ row { print $6 }' "$out/bench.txt"; }
tmpfs_dd=$(dd_rate "$tmpfs/vendrik-dd-$$" "$(megabytes_of tmpfs)")
disk_dd=$(dd_rate "$disk/vendrik-dd" "$(megabytes_of disk)")
echo "dd bs=1M: tmpfs $tmpfs_dd GB/s, disk $disk_dd GB/s"
awk -v v="$(rate_of tmpfs)" -v d="$tmpfs_dd" 'BEGIN { printf "ratio: data.txt on tmpfs / dd = %.3f\n", v / d }'
awk -v v="$(rate_of disk)" -v d="$disk_dd" 'BEGIN { printf "ratio: data.txt on disk / dd = %.3f\n", v / d }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
