#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the core and its tests for 64-bit Windows into build-windows/ (mingw-w64) and
# runs the tests under Wine, in a Wine prefix of its own there. Fails if a test fails. Needs no
# display and no terminal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/scripts/compiler-cache.sh"
# Warnings stay warnings here: the Linux builds hold our code to the warning set, and the
# Windows headers' macros would fail it in code that is not ours to change.
cmake --preset windows -DVENDRIK_WERROR=OFF >/dev/null
cmake --build --preset windows -j"$(nproc)"

export WINEPREFIX="$root/build-windows/wine" WINEDEBUG=-all
# The prefix is made once (half a minute); later runs find it ready. Debian 12 keeps wine64 off
# PATH. Without Mono and Gecko (.NET and HTML, which the tests do not use) nothing offers to
# download them.
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  WINEDLLOVERRIDES="mscoree=;mshtml=" /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
status=0
ctest --preset windows -j"$(nproc)" </dev/null || status=$?
exit "$status"
