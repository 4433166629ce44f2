#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (clang) into
# build-sanitize/ (the "sanitize" preset), the libFuzzer targets included, and runs every test
# there: the suite under the sanitizers, and each fuzz target for a bounded time from its seed
# corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/scripts/compiler-cache.sh"
cmake --preset sanitize -DVENDRIK_WERROR="${VENDRIK_WERROR:-OFF}" >/dev/null
cmake --build --preset sanitize -j"$(nproc)"
ctest --preset sanitize -j"$(nproc)"
