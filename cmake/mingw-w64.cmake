# SPDX-License-Identifier: MIT
# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the posix thread model, for
# std::thread). The runtime is linked statically, so a program needs no DLL beside it: Wine runs
# the tests without one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VENDRIK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VENDRIK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VENDRIK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VENDRIK_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VENDRIK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Debian 12 keeps the 64-bit loader off PATH.
find_program(VENDRIK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VENDRIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VENDRIK_WINE})
endif()
