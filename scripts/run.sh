#!/usr/bin/env bash
# Builds everything and shows SIP going through the process's stack: in
# private IPC, network and process namespaces, the process-manager stand-in
# makes the node's configuration, the HA daemon stand-in the HA view, ld-sim
# plays the SIP load distributor and sip-test-app the process; SIPp sends 10
# REGISTERs over UDP to ld-sim's SIP port. Prints SIPp's summary and the tail
# of the process log, then stops everything and removes what it made.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build

if [ "${1:-}" != "--inside" ]; then
  bash scripts/deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVE_TESTS=OFF
  cmake --build "$build" -j "$(nproc)"
  # Everything started inside ends with the namespaces.
  exec unshare --ipc --net --pid --mount-proc --fork --kill-child bash "$0" --inside
fi

# Only the loopback, up.
python3 - <<'EOF'
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ifr = fcntl.ioctl(s, 0x8913, struct.pack("16sh14x", b"lo", 0))  # SIOCGIFFLAGS
flags = struct.unpack("16sh14x", ifr)[1]
fcntl.ioctl(s, 0x8914, struct.pack("16sh14x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
EOF

work=$(mktemp -d /tmp/zove-run.XXXXXX)
pids=()
export SCFG_SHMKEY=0x3e40
node_up=no

cleanup() {
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "$node_up" = yes ]; then "$build/sim/zure/zure-sim" down || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the file holds the text (at most 20 s, or $3 s).
wait_for() {
  for _ in $(seq "$(( ${3:-20} * 10 ))"); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}

"$build/sim/zure/zure-sim" up sim/ld/test/node.cfg
node_up=yes
# The HA daemon stand-in ends when its input does.
mkfifo "$work/ha.in"
"$build/sim/ha_daemon/ha_daemon" <"$work/ha.in" >"$work/ha_daemon.out" 2>&1 &
pids+=($!)
exec 3>"$work/ha.in"
wait_for "$work/ha_daemon.out" READY
"$build/sim/ld/ld-sim" --log "$work/ld-sim.log" </dev/null >"$work/ld-sim.out" 2>&1 &
pids+=($!)
wait_for "$work/ld-sim.out" " ready "
# --verbose: the process log then shows each message (quiet, a load run
# gets counters once a second).
"$build/sim/ld/sip-test-app" --ld ISLD/2 --capacity 2000 --log "$work/sip-test-app.log" --verbose \
  </dev/null >"$work/sip-test-app.out" 2>&1 &
pids+=($!)
# Its transaction table for 2000 requests a second (2 GB) is written
# whole before it connects.
wait_for "$work/sip-test-app.out" "sldc in service" 120

echo "--- SIPp: 10 REGISTERs over UDP to ld-sim at 127.0.0.1:15060"
rc=0
sipp 127.0.0.1:15060 -sf sim/ld/test/register.xml -t u1 -m 10 -r 10 -i 127.0.0.1 -p 5061 -nostdin \
  -timeout 30s -timeout_error >"$work/sipp.out" 2>&1 || rc=$?
# The last screens SIPp drew: the message counts and the call totals.
tr -d '\033' <"$work/sipp.out" | grep -E "REGISTER ---|200 <---|Successful call|Failed call" | tail -n 4
echo "--- tail of the process log ($work/sip-test-app.log)"
tail -n 12 "$work/sip-test-app.log"
exit "$rc"
