#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Time from a record's send until its colour is on the screen, for this viewer and an earlier
# revision's, measured in one run under an Xvfb of its own (bench/app/screen_latency_bench.cpp
# tells how): a quiet feed (one record every 120 ms) and a marked record every 120 ms in a flood.
# The earlier revision is taken out with `git archive` and built under build/latency-before/
# (kept for the next run); by default it is the one before the screen's pacing came.
#
# Usage: scripts/latency.sh [--before REV | --no-before] [--throughput] [bench options]
#   --before REV   the revision to compare with
#   --no-before    only this viewer
#   --throughput   also the end-to-end throughput (scripts/throughput.sh, 5 s a run) and the
#                  drawing of one robot (bench/robot), of both revisions in turn, twice
#   bench options  e.g. --records 60 --flood-records 100 --flood-rate 20000 --spacing-ms 120
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

before=
compare=1
throughput=0
bench_args=()
while (($#)); do
  case "$1" in
    --before) before=$2; shift 2 ;;
    --no-before) compare=0; shift ;;
    --throughput) throughput=1; shift ;;
    *) bench_args+=("$1"); shift ;;
  esac
done

"$root/scripts/build.sh" vendrik screen_latency_bench
viewers=()
if ((compare)); then
  if [[ -z "$before" ]]; then
    paced=$(git -C "$root" log --diff-filter=A --format=%H -- app/screen_pace.cpp | tail -n1)
    before=${paced:+$paced^}
    before=${before:-HEAD}
  fi
  hash=$(git -C "$root" rev-parse --short "$before^{commit}")
  tree="$root/build/latency-before/$hash"
  if [[ ! -f "$tree/CMakePresets.json" ]]; then
    mkdir -p "$tree"
    git -C "$root" archive "$hash" | tar -x -C "$tree"
  fi
  echo "== building the viewer of $hash in $tree" >&2
  (cd "$tree" && cmake --preset default >/dev/null && cmake --build --preset default -j"$(nproc)" --target vendrik)
  viewers+=(--viewer "before ($hash)=$tree/build/app/vendrik")
fi
viewers+=(--viewer "this=$root/build/app/vendrik")

source "$root/scripts/xvfb.sh"
start_xvfb

machine="$(nproc) cores,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)"
echo "machine: $machine; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
DISPLAY="$xvfb_display" "$root/build/bench/app/screen_latency_bench" "${viewers[@]}" "${bench_args[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

if ((throughput)); then
  labels=("this") trees=("$root")
  if ((compare)); then
    labels=("before ($hash)" "this") trees=("$tree" "$root")
  fi
  # The revisions in turn, twice, so that a change in the machine's load weighs on both alike.
  for round in 1 2; do
    for i in "${!trees[@]}"; do
      echo "== ${labels[i]}, round $round: one robot drawn (median of 15), the feed end to end"
      cmake --build "${trees[i]}/build" -j"$(nproc)" --target robot_bench >/dev/null
      "${trees[i]}/build/bench/robot/robot_bench" --benchmark_filter='^drawRobotOnPixelCanvas' \
        2>/dev/null | grep -E '_median'
      "${trees[i]}/scripts/throughput.sh" --build-dir "${trees[i]}/build" --seconds 5 \
        --close-samples 0 --rounds 1 2>/dev/null
    done
  done
fi
