#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds with warnings as errors, and runs every test; then again
# under the sanitizers, with the fuzzers; then the core's tests built for Windows, under Wine.
# Fails if any of the three runs fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export VENDRIK_WERROR=ON
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
status=0
ctest --preset default -j"$(nproc)" || status=$?
"$root/scripts/sanitize.sh" || status=$?
"$root/scripts/windows-test.sh" || status=$?
exit "$status"
