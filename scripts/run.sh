#!/usr/bin/env bash
# Builds everything and runs what exists of the process so far on a
# local installation root under build/run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVE_TESTS=OFF
cmake --build "$build" -j "$(nproc)"

root="$PWD/$build/run"
mkdir -p "$root/COMMON/config" "$root/COMMON/log" "$root/COMMON/data"
cp config/JQ_LOG_LEVEL.ini "$root/COMMON/config/"
export JQ_HOME="$root"
export JQ_LOG_LEVEL="$root/COMMON/config/JQ_LOG_LEVEL.ini"
(cd "$root" && "$OLDPWD/$build/sim/zove_demo")
echo "--- tail of $root/COMMON/log/ZOVE_0.log"
tail -n 12 "$root/COMMON/log/ZOVE_0.log"
