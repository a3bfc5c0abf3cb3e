#!/usr/bin/env bash
# SIP load benchmark: builds the node's programs in Release (build-bench, as
# scripts/bench.sh does) with the floor and the allocation counter of
# bench/sip_load/, then runs bench/sip_load.py in private IPC, network and
# process namespaces (only the loopback, up). Needs root, sipp (scripts/
# deps.sh installs sip-tester); perf or strace for system calls, where present.
# Usage: bench/sip_load.sh [--mode rates|burst|memory] [--rates 250,500,1000,2000]
#        [--rate 2000] [--hold S] [--warmup S] [--profile [RATE]] [--keep] ...
#        (bench/sip_load.py --help inside lists them all)
# Run as root on a quiet machine. It drives SIPp REGISTER over loopback UDP
# into ld-sim and sip-test-app as scripts/run.sh starts them, then into
# sip-floor behind a second ld-sim (the floor: a fixed 200 frame per
# REGISTER frame). Per rate (--rates, --hold, --warmup): calls, failures,
# probe response times, CPU per REGISTER of each process, system calls
# (perf stat, else strace), page faults, context switches and heap
# allocations (zove-alloc-count.so preloaded) of the SIP process, resident
# memory. --mode burst and --mode memory run the overload and memory checks
# at --rate; --profile [RATE] adds perf record, --keep keeps the files.
# The load on the I-CSCF of the simulated node is scripts/run.sh --load
# (bench/sip_load.py --mode node against host A).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}

if [ "${1:-}" != "--inside" ]; then
  bash scripts/deps.sh
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOVE_BENCH=ON "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "${JOBS:-4}" --target ld-sim sip-test-app zure-sim ha_daemon sip-floor zove-alloc-count
  # Everything started inside ends with the namespaces.
  exec unshare --ipc --net --pid --mount-proc --fork --kill-child bash "$0" --inside "$@"
fi
shift
exec python3 bench/sip_load.py --inside --build "$build" "$@"
