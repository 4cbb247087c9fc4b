#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on a scratch copy of its seed corpus,
# so new inputs never land in the committed one. A crash or a broken property
# leaves its input in WORK/artifacts and fails.
# Usage: run_fuzzer.sh BINARY SEED_DIR WORK_DIR SECONDS
set -euo pipefail
binary=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
# Every seed must pass on its own before the search starts.
"$binary" -runs=0 -artifact_prefix="$work/artifacts/" "$work/corpus"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"
