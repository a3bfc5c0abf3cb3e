#!/usr/bin/env bash
# Fuzzes whole-message SIP decoding (fuzz/SipMsgFuzz.cpp) with libFuzzer
# under ASan and UBSan, from the RFC 4475 messages and the benchmark
# messages. Not part of CI. Usage: scripts/sip_fuzz.sh [seconds] (default
# 600). Exits non-zero on any finding; crashers land in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-600}"
if ! command -v clang++-14 >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang-14
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVE_SANITIZE=ON -DZOVE_TESTS=OFF \
  -DZOVE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 "${launcher[@]}"
cmake --build "$build" -j "${JOBS:-4}" --target SipMsgFuzz
corpus="$build/corpus"
mkdir -p "$corpus" "$build/findings"
cp FS/SIP/src/lib/SipCom/test/data/sip-torture/*.dat bench/data/*.sip "$corpus"/
"$build/fuzz/SipMsgFuzz" -max_len=32768 -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/" "$corpus"
