#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds into build/ (the "default" preset, release with debug info). Arguments
# are build targets; none builds everything. VENDRIK_WERROR=ON makes warnings errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/scripts/compiler-cache.sh"
cmake --preset default -DVENDRIK_WERROR="${VENDRIK_WERROR:-OFF}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build --preset default -j"$(nproc)" "${targets[@]}"
