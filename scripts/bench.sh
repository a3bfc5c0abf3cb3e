#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench) and runs the ones named, or
# every one. Installs libosip2-dev, which the codec comparison measures
# against, when pkg-config cannot find it. Usage: scripts/bench.sh [Name...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
if ! pkg-config --exists libosip2 2>/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq libosip2-dev pkg-config
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOVE_TESTS=OFF -DZOVE_BENCH=ON "${launcher[@]}"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in bench/*Bench.cpp; do names+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" -j "${JOBS:-4}" --target "${names[@]}"
for n in "${names[@]}"; do
  "$build/bench/$n"
done
