#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a built tree into a temporary DESTDIR and packs it with `cpack -G DEB`, then checks
# what a machine would get: exactly the expected files, a desktop entry and AppStream metadata
# that validate, an icon that renders, man pages without warnings, the licence and changelog a
# distribution asks for, and a .deb with the same files whose Depends comes from the programs'
# libraries and on which lintian finds nothing to warn about.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR (CMAKE and CPACK name the tools, if set).
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
export LC_ALL=C.UTF-8 # the Czech messages in the man page are UTF-8

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Everything that is installed, and nothing else: no library, test or benchmark of the build.
expected="$tmp/expected"
{
  cat <<'EOF'
/usr/bin/vendrik
/usr/bin/vendrik-sim
/usr/share/applications/io.github.vendrik.Vendrik.desktop
/usr/share/doc/vendrik/changelog.gz
/usr/share/doc/vendrik/copyright
/usr/share/icons/hicolor/scalable/apps/vendrik.svg
/usr/share/man/man1/vendrik-sim.1.gz
/usr/share/man/man1/vendrik.1.gz
/usr/share/metainfo/io.github.vendrik.Vendrik.metainfo.xml
/usr/share/mime/packages/vendrik.xml
EOF
  for log in "$source_dir"/examples/*.log; do
    echo "/usr/share/doc/vendrik/examples/${log##*/}"
  done
} | sort >"$expected"

same_files() { # what, listing file
  if ! diff -u "$expected" "$2" >"$tmp/diff"; then
    fail "$1 differs from the expected file list (- expected, + got):"
    cat "$tmp/diff" >&2
  fi
}

echo "== cmake --install into a DESTDIR"
root="$tmp/root"
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install failed (is the build complete?)" >&2
  exit 1
}
(cd "$root" && find . ! -type d | sed 's|^\.||' | sort) >"$tmp/installed"
same_files "the installed tree" "$tmp/installed"
sort "$build/install_manifest.txt" | sed "s|^$root||" >"$tmp/manifest"
same_files "install_manifest.txt" "$tmp/manifest"

for program in vendrik vendrik-sim; do
  [[ -x "$root/usr/bin/$program" ]] || fail "/usr/bin/$program is not executable"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")

echo "== desktop entry, AppStream metadata and icon"
desktop="$root/usr/share/applications/io.github.vendrik.Vendrik.desktop"
if ! desktop-file-validate "$desktop" >"$tmp/validate" 2>&1 || [[ -s "$tmp/validate" ]]; then
  fail "desktop-file-validate:"
  cat "$tmp/validate" >&2
fi
# What the menu starts and shows must be what the package installs.
for line in 'Exec=vendrik %f' 'Icon=vendrik' 'Terminal=false' 'Name=Vendrik' 'MimeType=text/plain;'; do
  grep -qxF "$line" "$desktop" || fail "the desktop entry lacks '$line'"
done
# A capture is told by its first line, as the viewer writes it, and a log stays text.
mime="$tmp/mime"
mkdir -p "$mime/mime/packages"
cp "$root/usr/share/mime/packages/vendrik.xml" "$mime/mime/packages/"
# Told where it looks, the database tool has nothing to say about a folder outside the path.
if ! XDG_DATA_HOME="$mime" update-mime-database "$mime/mime" >"$tmp/mime.log" 2>&1 ||
  [[ -s "$tmp/mime.log" ]]; then
  fail "update-mime-database:"
  cat "$tmp/mime.log" >&2
fi
printf 'vendrik-capture 1\nconnect 0 14\nlocalhost:2222\n' >"$tmp/session.capture"
printf 'vendrik-capture 10\n' >"$tmp/not.capture"
for file in session.capture:application/x-vendrik-capture not.capture:text/plain; do
  got=$(XDG_DATA_HOME="$mime" XDG_DATA_DIRS="$mime:/usr/share" \
    gio info -a standard::content-type "$tmp/${file%%:*}" 2>/dev/null |
    sed -n 's/^ *standard::content-type: //p')
  [[ "$got" == "${file#*:}" ]] || fail "${file%%:*} is taken for '$got', not ${file#*:}"
done
metainfo="$root/usr/share/metainfo/io.github.vendrik.Vendrik.metainfo.xml"
if ! appstreamcli validate --no-net "$metainfo" >"$tmp/appstream" 2>&1; then
  fail "appstreamcli validate --no-net:"
  cat "$tmp/appstream" >&2
fi
# A software centre starts what the metadata names, and lists its newest release as this one.
grep -qF "<launchable type=\"desktop-id\">${desktop##*/}</launchable>" "$metainfo" ||
  fail "the metainfo does not launch ${desktop##*/}"
newest=$(grep -oE '<release version="[^"]+"' "$metainfo" | head -n1 | cut -d'"' -f2)
[[ "$newest" == "$version" ]] || fail "the metainfo's newest release is '$newest', not $version"
if ! rsvg-convert -w 48 -h 48 -o "$tmp/icon.png" \
  "$root/usr/share/icons/hicolor/scalable/apps/vendrik.svg" 2>"$tmp/rsvg"; then
  fail "the icon does not render as SVG:"
  cat "$tmp/rsvg" >&2
fi

echo "== man pages"
for program in vendrik vendrik-sim; do
  page="$root/usr/share/man/man1/$program.1.gz"
  if ! MANWIDTH=80 man --warnings -l "$page" >"$tmp/page.txt" 2>"$tmp/warnings" ||
    [[ -s "$tmp/warnings" ]]; then
    fail "man --warnings on $program.1:"
    cat "$tmp/warnings" >&2
  fi
  # whatis and apropos find the page only by a NAME line of this form.
  if ! lexgrog "$page" >"$tmp/lexgrog" 2>&1 ||
    ! grep -qE ": \"$program - .+\"$" "$tmp/lexgrog"; then
    fail "lexgrog finds no NAME line for $program in $program.1:"
    cat "$tmp/lexgrog" >&2
  fi
done
# The simulator's man page keeps up with its --help: each option heads an item of its own.
"$root/usr/bin/vendrik-sim" --help >"$tmp/help"
man_text=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/vendrik-sim.1.gz" 2>/dev/null)
while read -r option; do
  grep -qE -- "^ +$option( |$)" <<<"$man_text" ||
    fail "vendrik-sim --help has $option but vendrik-sim.1 has no item for it"
done < <(grep -oE '^  --[a-z-]+' "$tmp/help" | sed 's/^ *//')

# The viewer's man page lists every key its --help lists (the window's own table): the first
# key of each line heads an item, alone or with others.
"$root/usr/bin/vendrik" --help >"$tmp/help"
man_text=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/vendrik.1.gz" 2>/dev/null)
while read -r key; do
  grep -qE -- "^ +([^ ]+, )*$(sed 's/[][\\.*^$+?(){}|]/\\&/g' <<<"$key")([ ,]|$)" <<<"$man_text" ||
    fail "vendrik --help lists the key $key but vendrik.1 has no item for it"
done < <(sed -n '/^Keys/,$p' "$tmp/help" | tail -n +2 | sed -E 's/^  ([^ ,]+).*/\1/')

echo "== copyright and changelog"
copyright="$root/usr/share/doc/vendrik/copyright"
format='Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
[[ $(head -n1 "$copyright") == "$format" ]] || fail "the copyright file is not in the machine-readable format"
# Its licence is LICENSE's, word for word: the copyright line, then the permission text.
grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$copyright" ||
  fail "the copyright file does not name LICENSE's copyright holders"
sed -n '/^License:/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$tmp/licence"
sed -n '/^Permission/,$p' "$source_dir/LICENSE" | diff -u - "$tmp/licence" >"$tmp/diff" ||
  { fail "the copyright file's licence text is not LICENSE's:"; cat "$tmp/diff" >&2; }
gunzip -c "$root/usr/share/doc/vendrik/changelog.gz" >"$tmp/changelog"
if ! dpkg-parsechangelog -l "$tmp/changelog" >"$tmp/parsed" 2>&1; then
  fail "changelog.gz is not a Debian changelog:"
  cat "$tmp/parsed" >&2
fi
for field in "Source: vendrik" "Version: $version"; do
  grep -qxF "$field" "$tmp/parsed" || fail "changelog.gz's newest entry lacks '$field'"
done
grep -qE "^## \[$version\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$" "$source_dir/CHANGELOG.md" ||
  fail "CHANGELOG.md has no entry for $version"

echo "== cpack -G DEB"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack -G DEB failed" >&2
  exit 1
}
debs=("$tmp"/pkg/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f "${debs[0]}" ]]; then
  echo "FAIL: cpack made no single .deb: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}
[[ "${deb##*/}" == "vendrik_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "the package file is named ${deb##*/}"

dpkg-deb -c "$deb" >"$tmp/contents"
awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' "$tmp/contents" | sort >"$tmp/packed"
same_files "dpkg-deb -c" "$tmp/packed"
# Owned by root; programs executable, everything else plain data.
awk '$1 !~ /^d/ && $2 != "root/root" { print "owner " $2 ": " $6 }
     $1 !~ /^d/ && $6 ~ /usr\/bin\// && $1 != "-rwxr-xr-x" { print "mode " $1 ": " $6 }
     $1 !~ /^d/ && $6 !~ /usr\/bin\// && $1 != "-rw-r--r--" { print "mode " $1 ": " $6 }' \
  "$tmp/contents" >"$tmp/bad_modes"
[[ ! -s "$tmp/bad_modes" ]] || fail "files of the package with a wrong owner or mode: $(cat "$tmp/bad_modes")"

for field in Package:vendrik "Version:$version" Section:science; do
  got=$(dpkg-deb -f "$deb" "${field%%:*}")
  [[ "$got" == "${field#*:}" ]] || fail "the package's ${field%%:*} is '$got', not '${field#*:}'"
done
# The maintainer is the project's own address, the one software centres are given too.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
contact=$(sed -n 's|.*<update_contact>\(.*\)</update_contact>.*|\1|p' "$metainfo")
[[ "$maintainer" =~ ^[^\<]+\ \<([^\>]+)\>$ && "${BASH_REMATCH[1]}" == "$contact" ]] ||
  fail "the package's Maintainer '$maintainer' is not the metainfo's contact '$contact'"
[[ -n "$(dpkg-deb -f "$deb" Description | tail -n +2)" ]] || fail "the package has no long description"
[[ -z "$(dpkg-deb -f "$deb" Homepage)" ]] || fail "the package names a Homepage"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Package names alone, versions and alternatives dropped.
sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends" >"$tmp/depends"
for library in libqt6core6 libqt6gui6 libqt6widgets6 libc6 libstdc++6; do
  grep -qxF "$library" "$tmp/depends" || fail "Depends does not name $library"
done

# The packed files are the installed ones, the programs stripped of their debug information.
dpkg-deb -x "$deb" "$tmp/unpacked"
for program in vendrik vendrik-sim; do
  if readelf -S "$tmp/unpacked/usr/bin/$program" | grep -q '\.debug_info'; then
    fail "/usr/bin/$program in the package is not stripped"
  fi
done
while read -r file; do
  cmp -s "$root/$file" "$tmp/unpacked/$file" || fail "$file in the package differs from the installed one"
done < <(cd "$root" && find . -type f ! -path './usr/bin/*')

echo "== lintian"
if ! lintian --fail-on error,warning "$deb" >"$tmp/lintian" 2>&1; then
  fail "lintian reports errors or warnings:"
  cat "$tmp/lintian" >&2
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install and package: all checks passed"
