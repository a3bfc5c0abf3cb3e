#!/usr/bin/env bash
# Configures and builds everything, tests included (not run), with clang 14,
# so that no library depends on what only g++ accepts. JOBS limits the
# parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
if ! command -v clang++-14 >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang-14
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
build=build-clang
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOVE_SANITIZE=ON -DZOVE_TESTS=ON \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 "${launcher[@]}"
cmake --build "$build" -j "${JOBS:-$(nproc)}"
