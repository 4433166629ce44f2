#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then again under the sanitizers, with
# the fuzzers. Fails if either run fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
status=0
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)" --timeout 300 || status=$?
"$root/scripts/sanitize.sh" || status=$?
exit "$status"
