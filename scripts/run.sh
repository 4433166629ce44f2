#!/usr/bin/env bash
# Installs what is missing, builds, and starts the demo: the feed simulator in the background
# on port 2222 and the viewer in front. With --viewer-only, just the viewer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$root" # the file dialog opens here, next to examples/; "data.txt" is written here

if [[ "${1:-}" == "--viewer-only" ]]; then
  exec "$root/build/app/vendrik"
fi

"$root/build/tools/vendrik-sim" --port 2222 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
"$root/build/app/vendrik"
