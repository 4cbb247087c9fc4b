#!/usr/bin/env bash
# The instrumented runs, each in its own build folder:
#   build/asan  every native GTest executable under AddressSanitizer + UndefinedBehaviorSanitizer,
#               and the real application closed in the middle of a batch
#   build/tsan  the runtime, upload and history tests under ThreadSanitizer
#   build/fuzz  each libFuzzer target for CORVANE_FUZZ_SECONDS (60) on a scratch copy of its seeds
# Any finding stops its process and fails the script. Built with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
corvane_ensure_packages "${CORVANE_BUILD_PACKAGES[@]}" "${CORVANE_TEST_PACKAGES[@]}"

jobs=${CORVANE_BUILD_JOBS:-$(nproc)}
fuzz_seconds=${CORVANE_FUZZ_SECONDS:-60}
root=$PWD
failed=()

step() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

configure() {
  local dir=$1
  shift
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TEST_AUTOMATION=OFF "$@" >/dev/null
}

# Runs each executable from the project root (where tests find their data), all at once; prints the
# log of each that fails.
run_each() {
  local name=$1 logs=$2
  shift 2
  mkdir -p "$logs"
  local pids=() exe
  for exe in "$@"; do
    "$exe" >"$logs/$(basename "$exe").log" 2>&1 &
    pids+=("$!:$exe")
  done
  local entry
  for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then
      exe=${entry#*:}
      echo "FAILED under $name: $exe"
      tail -n 60 "$logs/$(basename "$exe").log"
      failed+=("$name $(basename "$exe")")
    else
      echo "passed under $name: $(basename "${entry#*:}")"
    fi
  done
}

# The kernel's address layout randomisation can leave no room for TSan's shadow memory.
no_aslr() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then setarch "$(uname -m)" -R "$@"; else "$@"; fi
}

step "AddressSanitizer + UndefinedBehaviorSanitizer: native tests"
configure build/asan -DCORVANE_SANITIZE=address,undefined -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_SHELL=ON \
  -DCORVANE_TEST_AUTOMATION=ON
cmake --build build/asan -j"$jobs" --target native_gtests corvane-uploader-automation
mapfile -t native < build/asan/native_gtests.txt
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_each asan build/asan/logs "${native[@]}"

step "AddressSanitizer + UndefinedBehaviorSanitizer: closing the real window during a batch"
# Our code instrumented, WebKit as it is; the test checks the exit and the sanitizer's silence.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 CORVANE_BUILD_DIR="$root/build/asan" \
  node --test --test-concurrency=1 tests/app/shutdown.test.mjs || failed+=("asan app shutdown")

step "ThreadSanitizer: runtime, upload and history tests"
configure build/tsan -DCORVANE_SANITIZE=thread -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_SHELL=OFF
cmake --build build/tsan -j"$jobs" --target runtime_test upload_test history_test corvane-dispatch
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitize/tsan.supp \
  no_aslr bash -c "$(declare -f run_each); failed=(); run_each tsan build/tsan/logs build/tsan/bin/runtime_test build/tsan/bin/upload_test build/tsan/bin/history_test; [ \${#failed[@]} -eq 0 ]" \
  || failed+=("tsan gtests")
# The dispatcher's own threads against the fake host; TSan halts corvane-dispatch on a race.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitize/tsan.supp \
  no_aslr ctest --test-dir build/tsan -R '^(upload|history)_dispatch\.' -E 'PrepareTests|DuplicateTests' \
  --output-on-failure -j4 \
  || failed+=("tsan upload_dispatch")

step "libFuzzer: ${fuzz_seconds} s per target"
configure build/fuzz -DCORVANE_FUZZ=ON -DCORVANE_FUZZ_SECONDS="$fuzz_seconds" -DCORVANE_BUILD_TESTS=OFF \
  -DCORVANE_BUILD_SHELL=OFF
cmake --build build/fuzz -j"$jobs" --target fuzz_reply_model fuzz_allowed_host fuzz_call_args fuzz_multipart
ctest --test-dir build/fuzz -R '^fuzz\.' --output-on-failure -j4 || failed+=("fuzz")

if [ "${#failed[@]}" -ne 0 ]; then
  printf '\nSanitizer or fuzz findings: %s\n' "${failed[*]}" >&2
  exit 1
fi
echo "All sanitizer and fuzz runs passed."
