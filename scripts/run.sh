#!/usr/bin/env bash
# Builds Corvane Uploader (installing the Debian packages it needs) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
corvane_ensure_packages "${CORVANE_BUILD_PACKAGES[@]}"

# Its own folder: the test build's different options would otherwise make each script rebuild everything.
build_dir=${CORVANE_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF -DCORVANE_TEST_AUTOMATION=OFF
cmake --build "$build_dir" --target corvane-uploader -j"$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Corvane Uploader is built ($build_dir/bin/corvane-uploader) but there is no display to show it on:" >&2
  echo "neither DISPLAY nor WAYLAND_DISPLAY is set. Start it from a desktop session." >&2
  exit 1
fi
exec "$build_dir/bin/corvane-uploader"
