#!/usr/bin/env bash
# The repository's habits, checked by the tools: clang-format over every C++ source (no difference
# allowed) and clang-tidy over the library's sources with the compile commands of BUILD_DIR.
# Usage: scripts/lint.sh BUILD_DIR   (a configured build; test.sh passes its own)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:?usage: scripts/lint.sh BUILD_DIR}
jobs=${CORVANE_LINT_JOBS:-$(nproc)}

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^tests/page/node_modules/')
echo "clang-format: ${#sources[@]} files"
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "clang-format found differences: run clang-format -i on the files above" >&2
  exit 1
fi

[ -f "$build_dir/compile_commands.json" ] || {
  echo "no compile_commands.json in $build_dir: configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2
  exit 1
}
mapfile -t units < <(git ls-files 'src/*.cpp' 'tools/*.cpp')
echo "clang-tidy: ${#units[@]} files, $jobs at once"
# Every finding is an error (.clang-tidy's WarningsAsErrors); the tool's own chatter is left out.
printf '%s\n' "${units[@]}" | xargs -P "$jobs" -n 4 clang-tidy -p "$build_dir" --quiet 2> >(grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed|^Use -header-filter' >&2)
echo "clang-format and clang-tidy: clean"
