#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs scripts/install-deps.sh against stand-ins for dpkg-query, locale, apt-get and sudo,
# as root and as a normal user, and checks whom it asks to install what.
# Usage: install_deps_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp" # the normal user runs the script and the stand-ins from here
cp "$source_dir/scripts/install-deps.sh" "$tmp/"

# The stand-ins log each call; dpkg-query reports the packages in $MISSING as not installed,
# locale lists cs_CZ.UTF-8 unless $NO_LOCALE is set, sudo only logs what it would run.
mkdir "$tmp/bin" "$tmp/bin-sudo"
cat >"$tmp/bin/dpkg-query" <<'EOF'
#!/bin/bash
for p in $MISSING; do [[ "${!#}" == "$p" ]] && { echo -n 'unknown ok not-installed'; exit 1; }; done
echo -n 'install ok installed'
EOF
cat >"$tmp/bin/locale" <<'EOF'
#!/bin/bash
printf 'C\nC.utf8\nPOSIX\n'
[[ -n "${NO_LOCALE:-}" ]] || echo cs_CZ.utf8
EOF
cat >"$tmp/bin/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $*" >>"$LOG"
EOF
cat >"$tmp/bin-sudo/sudo" <<'EOF'
#!/bin/bash
echo "sudo $*" >>"$LOG"
EOF
chmod 755 "$tmp"/bin/* "$tmp"/bin-sudo/*
for tool in grep env; do ln -s "$(command -v "$tool")" "$tmp/bin/$tool"; done

failures=0
# case: name, user (root|user), sudo (yes|no), missing packages, locale missing (yes|no),
# expected exit status, then what stderr and the log of calls must hold ("-": be empty).
run_case() {
  local name=$1 user=$2 sudo=$3 missing=$4 no_locale=$5 status=$6 stderr=$7 calls=$8
  local path="$tmp/bin" log="$tmp/$name.log" got=0
  [[ $sudo == yes ]] && path+=":$tmp/bin-sudo"
  : >"$log"
  chmod 666 "$log"
  local run=(env -i "PATH=$path" "LOG=$log" "MISSING=$missing")
  [[ $no_locale == yes ]] && run+=(NO_LOCALE=1)
  if [[ $user == user && $EUID == 0 ]]; then
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}")
  elif [[ $user == root && $EUID != 0 ]]; then
    echo "skipped (needs root): $name"
    return
  fi
  "${run[@]}" "$BASH" "$tmp/install-deps.sh" 2>"$tmp/stderr" || got=$?
  local bad=()
  ((got == status)) || bad+=("exit status $got, not $status")
  if [[ $stderr == - ]]; then
    [[ ! -s "$tmp/stderr" ]] || bad+=("stderr not empty: $(cat "$tmp/stderr")")
  else
    grep -qF -- "$stderr" "$tmp/stderr" || bad+=("stderr lacks '$stderr': $(cat "$tmp/stderr")")
  fi
  if [[ $calls == - ]]; then
    [[ ! -s "$log" ]] || bad+=("unexpected calls: $(cat "$log")")
  else
    grep -qF -- "$calls" "$log" || bad+=("no call '$calls' among: $(cat "$log")")
  fi
  if ((${#bad[@]})); then
    local IFS=';'
    echo "FAIL: $name: ${bad[*]}" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

run_case all_there_user_without_sudo user no "" no 0 - -
run_case all_there_user_with_sudo user yes "" no 0 - -
run_case all_there_root root no "" no 0 - -
run_case missing_root root no "dpkg-dev man-db" no 0 - \
  "apt-get install -y -qq --no-install-recommends dpkg-dev man-db"
# The Windows cross build's tools are asked for like any other package.
run_case missing_cross_root root no "g++-mingw-w64-x86-64 wine64 googletest" no 0 - \
  "apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64 wine64 googletest"
run_case missing_user_with_sudo user yes "dpkg-dev" no 0 \
  "not root, so installing with sudo: dpkg-dev" \
  "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev"
run_case missing_user_without_sudo user no "desktop-file-utils man-db" no 1 \
  "missing: desktop-file-utils man-db" -
run_case locale_user_with_sudo user yes "" yes 0 \
  "not root, so installing with sudo: the cs_CZ.UTF-8 locale" "sudo sh -c"
run_case locale_user_without_sudo user no "" yes 1 "missing: the cs_CZ.UTF-8 locale" -

if ((failures)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
