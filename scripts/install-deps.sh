#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, running, testing and packaging Vendrik need on Debian 12; does
# nothing when all is there. Run as root, or as a user with sudo (it says when it uses sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-svg-dev libxcb1-dev libgl-dev
  # the screen latency bench reads pixels back from the X server
  libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  xvfb xdotool x11-utils imagemagick
  locales python3
  # the accessibility test: a session bus, the accessibility bus and its Python bindings
  dbus at-spi2-core python3-pyatspi
  # the export: FFmpeg's libraries to encode, its command-line tools to read the results back
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
  # the export benchmark's peak memory
  time
  # the packaging test: dependencies of the .deb, desktop entry, AppStream metadata, icon, the
  # capture's MIME type, man pages, and lintian over the whole package
  dpkg-dev desktop-file-utils appstream librsvg2-bin shared-mime-info libglib2.0-bin man-db lintian
  # scripts/windows-test.sh: the core cross-built for Windows, its tests under Wine, GoogleTest
  # built from its source
  g++-mingw-w64-x86-64 mingw-w64 wine wine64 googletest
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A decimal-comma locale, so the tests can show that numbers are read the same under it.
have_locale() { locale -a 2>/dev/null | grep -qi '^cs_CZ\.utf-\?8$'; }
need_locale=0
have_locale || need_locale=1

if ((${#missing[@]} == 0 && need_locale == 0)); then
  exit 0
fi

wanted="${missing[*]}"
((need_locale)) && wanted+="${wanted:+ and }the cs_CZ.UTF-8 locale"
as_root=()
if ((EUID != 0)); then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: missing: $wanted" >&2
    echo "install-deps.sh: installing needs root, and sudo is not here: run this script as root" >&2
    exit 1
  fi
  echo "install-deps.sh: not root, so installing with sudo: $wanted" >&2
  as_root=(sudo)
fi

if ((${#missing[@]})); then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# After the packages: locale-gen comes with "locales".
if ((need_locale)) && ! have_locale; then
  "${as_root[@]}" sh -c '
    sed -i "s/^# *\(cs_CZ.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^cs_CZ.UTF-8 UTF-8" /etc/locale.gen || echo "cs_CZ.UTF-8 UTF-8" >> /etc/locale.gen
    locale-gen >/dev/null'
fi
