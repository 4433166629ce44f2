#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every tracked source file, script, CMake file and man page source starts with the project's
# SPDX line in its own comment syntax, right after the shebang line when there is one. Lists
# the files that lack it and fails; with --add, puts the line into each of them instead.
# Usage: spdx.sh [--add]   (exit 77 outside a git work tree: there is no list of tracked files)
set -euo pipefail
cd "$(dirname "$0")/.."
tag='SPDX-License-Identifier: MIT'
add=0
[[ ${1:-} == --add ]] && add=1

has_shebang() { [[ $(head -c2 "$1" | tr -d '\0') == '#!' ]]; }

comment_of() { # the comment that carries the line in this file, or nothing when none is due
  case $1 in
    *.cpp | *.cc | *.c | *.h | *.hpp) echo '// ' ;;
    *.sh | *.py | *.cmake | CMakeLists.txt | */CMakeLists.txt) echo '# ' ;;
    *.1.in) echo '.\" ' ;;
    *) if has_shebang "$1"; then echo '# '; fi ;;
  esac
}

if ! files=$(git ls-files 2>/dev/null); then
  echo "spdx.sh: not a git work tree, so no list of tracked files" >&2
  exit 77
fi
lacking=0
while IFS= read -r file; do
  [[ -f $file ]] || continue
  comment=$(comment_of "$file")
  [[ -n $comment ]] || continue
  line="$comment$tag"
  at=1
  has_shebang "$file" && at=2
  [[ $(sed -n "${at}p" "$file") == "$line" ]] && continue
  if ((add)); then
    # Rewritten in place, so that the file keeps its mode.
    text=$(cat "$file"; echo x)
    text=${text%x}
    if ((at == 2)); then
      printf '%s\n%s\n%s' "${text%%$'\n'*}" "$line" "${text#*$'\n'}" >"$file"
    else
      printf '%s\n%s' "$line" "$text" >"$file"
    fi
    echo "added: $file"
  else
    echo "no '$line' on line $at: $file" >&2
    lacking=$((lacking + 1))
  fi
done <<<"$files"
if ((lacking)); then
  echo "spdx.sh: $lacking tracked file(s) lack the SPDX line; scripts/spdx.sh --add puts it in" >&2
  exit 1
fi
