#!/bin/sh
# Times prepare_json_input against nlohmann's accept() on a 16 MiB reply and
# prints the ratio. Run by hand: sh bench/json/run.sh BUILD_DIR [RUNS]
# (BUILD_DIR: a configured build folder; the target json_input_bench is built there first).
set -eu
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
cmake --build "$build" --target json_input_bench -j4 >/dev/null
"$build/bin/json_input_bench" "${2:-5}"
