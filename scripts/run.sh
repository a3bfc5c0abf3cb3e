#!/usr/bin/env bash
# Builds everything and runs what exists of the process so far.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVE_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
if [ -x "$build/sim/zove_demo" ]; then
  "$build/sim/zove_demo"
fi
