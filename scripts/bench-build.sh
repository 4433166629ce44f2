# SPDX-License-Identifier: MIT
# Sourced by the end-to-end benchmark scripts with their arguments, $root set and the targets
# they run in bench_targets: takes --build-dir DIR (a configured build folder to use instead of
# building build/) from the arguments, builds the targets there, and leaves the folder in $build
# and the other arguments appended to bench_args.
build=
while (($#)); do
  case "$1" in
    --build-dir) build=$(cd "$2" && pwd); shift 2 ;;
    *) bench_args+=("$1"); shift ;;
  esac
done
if [[ -z "$build" ]]; then
  "$root/scripts/build.sh" "${bench_targets[@]}"
  build="$root/build"
else
  target_options=()
  for target in "${bench_targets[@]}"; do target_options+=(--target "$target"); done
  cmake --build "$build" -j2 "${target_options[@]}"
fi
