#!/bin/sh
# Times prepare_json_input against nlohmann's accept() on a 16 MiB reply and
# prints the ratio. Run by hand: sh bench/json/run.sh [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../../src/lib"
work=$(mktemp -d /tmp/corvane-bench-json.XXXXXX)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -I"$src" "$here/json_input_bench.cpp" "$src/text/json_input.cpp" -o "$work/json_input_bench"
"$work/json_input_bench" "${1:-5}"
