#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the viewer and the feed simulator (nothing else), and starts
# the demo: the simulator in the background on port 2222 and the viewer in front, listening to
# it. Arguments go to the viewer (see `vendrik --help`); with --viewer-only first, just the
# viewer starts, without the simulator and without listening.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" vendrik vendrik-sim
cd "$root" # the file dialog opens here, next to examples/; "data.txt" is written here

if [[ "${1:-}" == "--viewer-only" ]]; then
  shift
  exec "$root/build/app/vendrik" "$@"
fi

"$root/build/tools/vendrik-sim" --port 2222 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
# Listening starts as the window shows: the simulator must be accepting by then.
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/2222) 2>/dev/null && break
  kill -0 "$sim" 2>/dev/null || exit 1
  sleep 0.1
done
"$root/build/app/vendrik" --port 2222 --listen "$@"
