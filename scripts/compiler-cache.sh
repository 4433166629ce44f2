# SPDX-License-Identifier: MIT
# Sourced by the build scripts, with $root set: compiles through ccache when it is installed, so
# that a rebuild, also in another clone of the same sources, reuses what was compiled before.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  # Paths below the sources are hashed as relative ones, so clones in other folders share them.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
