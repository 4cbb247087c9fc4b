#!/bin/sh
# Times expand_image_paths against find on the same generated tree and prints
# the ratio. Run by hand: sh bench/expand/run.sh BUILD_DIR [RUNS]
# (BUILD_DIR: a configured build folder; the target expand_bench is built there first).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
work=$(mktemp -d /tmp/corvane-bench-expand.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target expand_bench -j4 >/dev/null
bench="$build/bin/expand_bench"
python3 "$here/make_tree.py" "$work/tree"

# find lists the same files: links followed, names matched without case.
find_once() {
  find -L "$work/tree" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.gif' \
    -o -iname '*.webp' -o -iname '*.bmp' \) -print > "$work/find.out"
}
# The plain form, which never looks at a link's target.
find_plain_once() {
  find "$work/tree" \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.gif' \
    -o -iname '*.webp' -o -iname '*.bmp' \) -print > "$work/find_plain.out"
}
# Every entry, no name test: the cheapest walk find can do of this tree.
find_all_once() {
  find -L "$work/tree" -print > "$work/find_all.out"
}
ms() { date +%s%N; }
time_best() {  # best of $runs runs of the function $1, in milliseconds
  best=
  i=0
  while [ $i -lt "$runs" ]; do
    t0=$(ms); "$1"; t1=$(ms)
    t=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ $t -lt "$best" ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best"
}

find_once  # warm the cache
find_us=$(time_best find_once)
plain_us=$(time_best find_plain_once)
all_us=$(time_best find_all_once)
set -- $("$bench" "$work/tree" "$runs")
ours_ms=$1
echo "find -L: $(wc -l < "$work/find.out") files, best $(awk "BEGIN{printf \"%.1f\", $find_us/1000}") ms"
echo "find:    $(wc -l < "$work/find_plain.out") files, best $(awk "BEGIN{printf \"%.1f\", $plain_us/1000}") ms"
echo "find -L, every entry: $(wc -l < "$work/find_all.out") lines, best $(awk "BEGIN{printf \"%.1f\", $all_us/1000}") ms"
echo "expand_image_paths: $3 files, best $ours_ms ms (median $2 ms)"
awk "BEGIN{printf \"ratio expand/find -L: %.2f\nratio expand/find:    %.2f\nratio expand/find -L every entry: %.2f\n\", $ours_ms/($find_us/1000), $ours_ms/($plain_us/1000), $ours_ms/($all_us/1000)}"
