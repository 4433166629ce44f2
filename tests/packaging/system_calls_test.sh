#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The core (robot/, feed/, playback/, common/) and the viewer (app/) call the operating system
# only through platform/; the viewer's probes of Linux's display servers are the one exception,
# in app/display_probe.cpp. Lists every system header, global-namespace call and POSIX or glibc
# name found elsewhere (comment lines aside) and fails if there is any.
# Usage: system_calls_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
pattern='#include <(unistd|fcntl|netdb|poll|csignal|signal|stdio_ext|malloc|dirent|pthread|windows|winsock2|ws2tcpip|arpa/|netinet/|sys/|xcb/)'
pattern+='|(^|[^A-Za-z_:>])::[a-z_0-9]+\('
pattern+='|\b(ssize_t|off_t|in_port_t|socklen_t|pollfd|iovec|CLOCK_MONOTONIC\w*|EAI_\w+|SOCK_\w+|IOV_MAX|S_IS\w+|getaddrinfo|fopencookie|strerrordesc_np)\b'
if found=$(grep -rnE --exclude=display_probe.cpp "$pattern" robot feed playback common app |
  grep -vE '^[^:]+:[0-9]+:\s*//'); then
  echo "$found" >&2
  echo "system_calls_test.sh: the system is called outside platform/ (above)" >&2
  exit 1
fi
echo "ok: no system call outside platform/ (and app/display_probe.cpp)"
