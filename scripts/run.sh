#!/usr/bin/env bash
# Builds everything and runs the simulated node: in private IPC, network and
# process namespaces, two hosts (host-a, host-b; messaging on 127.0.0.2 and .3),
# each in a UTS namespace named after it with its own configuration store,
# HA view, replication daemon, messaging, database, data handler and the
# sibling blocks' stand-ins, and one I-CSCF process each (A active, B
# standby); one ld-sim serves both. SIPp plays the UE, the S-CSCFs and the
# other networks. Runs the scenarios, prints one line each and a closing
# "N/M passed (S s)", stops what it started and exits 0 only when all passed.
# Options: scripts/run.sh --help.
set -euo pipefail
# Run again inside the namespaces by its full path: the folder changes below.
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."
build=build
only=""
keep=no
load=no
load_args=()
prebuilt=no
inside=no
args=("$@")

usage="usage: scripts/run.sh [--only N[,N...]] [--keep] [--build DIR] | --load [--keep] [--build DIR] [-- LOAD-OPTIONS]"
help() {
  cat <<EOF
$usage

Builds the programs (RelWithDebInfo, in build/; scripts/deps.sh installs what
is missing), starts the two-host node of stand-ins in private namespaces,
runs the scenarios and prints a line each and "N/M passed (S s)". Exits 0
when all passed, 1 when one failed. Needs root and sipp.

  --only N[,N...]  those scenarios alone (in number order), e.g. --only 4,9
  --keep           after the report the node stays up, its work folder kept,
                   until Ctrl-C; the exit status is still the report's
  --build DIR      the programs of that built tree (e.g. build-test); nothing
                   installed or built; without root or sipp exits 77 (skipped)
  --load           instead of the scenarios, the load run against host A
                   (bench/sip_load.py --mode node): exits 0 when the targets
                   are met, 3 when one is missed, 1 when the run fails; but
                   for 0 the work folder is kept and its path printed
  -- OPTIONS       with --load: bench/sip_load.py's options (--rates,
                   --call-rates, --mix R+C, --hold, --mix-hold, --warmup,
                   --mode flood; python3 bench/sip_load.py --help lists all)
  --help           this text

Scenarios:
$(python3 sim/node/check.py --list | sed 's/^/  /')
EOF
  exit 0
}
# A refusal before anything starts: one line (the usage after a misused
# option), exit 2.
refuse() {
  echo "scripts/run.sh: $1" >&2
  [ "${2:-}" = bare ] || echo "$usage" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --inside) inside=yes ;;
    --help | -h) help ;;
    --only) [ $# -ge 2 ] || refuse "--only needs scenario numbers"; only=$2; shift ;;
    --keep) keep=yes ;;
    --load) load=yes ;;
    --) shift; load_args=("$@"); dashdash=yes; break ;;
    --build)
      [ $# -ge 2 ] || refuse "--build needs a folder"
      [ -d "$2" ] || refuse "--build $2: no such folder" bare
      [ -x "$2/src/SIPSS/ZOVE/zove" ] || refuse "--build $2: not a built tree (no src/SIPSS/ZOVE/zove)" bare
      build=$(cd "$2" && pwd); prebuilt=yes; shift ;;
    *) refuse "unknown option $1" ;;
  esac
  shift
done
if [ "$load" = yes ] && [ -n "$only" ]; then
  refuse "--only chooses scenarios; --load runs none"
fi
if [ "$load" = no ] && [ "${dashdash:-no}" = yes ]; then
  refuse "options after -- are for --load"
fi
# The scenarios asked for, each once, in number order; a name that is not
# a scenario is refused before anything starts.
if [ -n "$only" ]; then
  known=$(python3 sim/node/check.py --list | cut -d' ' -f1)
  picked=()
  asked=()
  # Every field counts, an empty one too ("4," is refused).
  rest="$only,"
  while [ -n "$rest" ]; do
    asked+=("${rest%%,*}")
    rest=${rest#*,}
  done
  for n in "${asked[@]}"; do
    if ! grep -qx -- "$n" <<<"$known"; then
      echo "scripts/run.sh: no scenario '$n'; the scenarios are:" >&2
      python3 sim/node/check.py --list | sed 's/^/  /' >&2
      exit 2
    fi
    picked+=("$n")
  done
  only=$(printf '%s\n' "${picked[@]}" | sort -n -u | paste -sd,)
fi

# The step under way; a step that fails is named before the script ends.
step=""
told=no
step_failed() {
  [ -n "$step" ] && [ "$told" = no ] && [ "$BASH_SUBSHELL" = 0 ] || return 0
  echo "scripts/run.sh: $step failed (exit $1)" >&2
  told=yes
}
set -E
trap 'step_failed $?' ERR

if [ "$inside" = no ]; then
  # A given tree is run as it stands (ctest): without what the run needs, skipped.
  if [ "$prebuilt" = yes ] && { [ "$(id -u)" != 0 ] || ! command -v sipp >/dev/null; }; then
    echo "skipped: the node needs root and sipp (scripts/deps.sh installs sip-tester)"
    exit 77
  fi
  # What the run needs, before minutes of building.
  if [ "$(id -u)" != 0 ]; then
    echo "scripts/run.sh needs root: it installs packages (scripts/deps.sh) and runs the node in" \
      "private namespaces; run it as root (e.g. sudo bash scripts/run.sh)" >&2
    exit 1
  fi
  if [ "$prebuilt" = no ]; then
    step="installing what the build needs (scripts/deps.sh)"
    bash scripts/deps.sh
  fi
  need=()
  for c in sipp python3 unshare nsenter setpriv mkfifo ss; do
    command -v "$c" >/dev/null || need+=("$c")
  done
  if [ ${#need[@]} -gt 0 ]; then
    echo "scripts/run.sh needs ${need[*]} (scripts/deps.sh installs sip-tester for sipp," \
      "util-linux for unshare, nsenter and setpriv, iproute2 for ss)" >&2
    exit 1
  fi
  if [ "$prebuilt" = no ]; then
    step="configuring $build (cmake)"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVE_TESTS=OFF
    step="building $build (cmake --build)"
    cmake --build "$build" -j "$(nproc)"
    args=(--build "$build" "${args[@]}")
  fi
  # Everything started inside ends with the namespaces.
  exec unshare --ipc --net --pid --mount-proc --fork --kill-child bash "$self" --inside "${args[@]}"
fi

# Only the loopback, up.
step="bringing up the loopback"
python3 - <<'EOF'
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ifr = fcntl.ioctl(s, 0x8913, struct.pack("16sh14x", b"lo", 0))  # SIOCGIFFLAGS
flags = struct.unpack("16sh14x", ifr)[1]
fcntl.ioctl(s, 0x8914, struct.pack("16sh14x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
EOF

step="making the work folder"
work=$(mktemp -d /tmp/zove-run.XXXXXX)
# The hosts by name, as the OAM agents find their collector (oamc-sim
# listens on 127.0.0.1; the mount namespace is the run's own).
{ cat /etc/hosts; echo "127.0.0.1 host-a host-b"; } >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
node=sim/node
passed=no
# Seconds one wait for a condition may take: the node shares the machine,
# whose every core may be busy. A wait ends as soon as its condition holds.
patience=120
declare -A pid infd uts
order=()      # "HOST/NAME" in start order
stores=()     # hosts whose store is up

# Per host: store key, own keys and ports (node.cfg.in's @NAME@).
declare -A cfg_a=([SCFG]=0x3e40 [P]=0 [HA_KEY]=0x3001 [IPC_KEY]=0xf001 [SYS_KEY]=0x3000
  [FC_KEY]=0xb000 [OVLD_KEY]=0x7000 [CSCF_KEY]=0x778833 [OAM_PREFIX]=0x3 [OAM_SEM_PREFIX]=0x10005
  [OAM_KEY]=0x0A5E300 [HA_PORT]=11244 [RIDU_PORT]=30002 [DMB_PORT]=11245 [OAMC_PORT]=21990)
declare -A cfg_b=([SCFG]=0x3e50 [P]=2 [HA_KEY]=0x3002 [IPC_KEY]=0xf002 [SYS_KEY]=0x3100
  [FC_KEY]=0xb100 [OVLD_KEY]=0x7100 [CSCF_KEY]=0x778834 [OAM_PREFIX]=0x4 [OAM_SEM_PREFIX]=0x10006
  [OAM_KEY]=0x0A5E310 [HA_PORT]=11344 [RIDU_PORT]=30102 [DMB_PORT]=11345 [OAMC_PORT]=21991)
caps=(CPS=10 AHT=30 BINDINGS=1000)
# The load's calls need rows and call rate beyond the scenarios'.
[ "$load" = yes ] && caps=(CPS=400 AHT=30 BINDINGS=100000)

# The value NAME of host H.
val() {
  local -n c="cfg_${1#host-}"
  echo "${c[$2]}"
}

# in_host HOST PROGRAM ARG...: becomes the program, in the host's UTS
# namespace with the host's environment (call it in a subshell or with &).
in_host() {
  local h=$1 d="$work/$1"
  shift
  exec nsenter --uts="/proc/${uts[$h]}/ns/uts" env "SCFG_SHMKEY=$(val "$h" SCFG)" "JQ_HOME=$d/home" \
    "JQ_LOG_LEVEL=$d/log.ini" "ICRD_SIM_LOG_DIR=$d" "ICSM_SIM_LOG=$d/icsm-sim.log" \
    "OAMC_SIM_LOG=$d/oamc-sim.log" "$@"
}

# Ends the process PID: INT, its orderly end; TERM when it ignores INT (a
# background command does, unless it handles INT itself).
end_one() {
  local ign
  ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null) || true
  if [ -n "$ign" ] && (( 0x$ign & 2 )); then
    kill -TERM "$1" 2>/dev/null || true
  else
    kill -INT "$1" 2>/dev/null || true
  fi
}

# Stops every process by its id (end_one), then KILL for those still there
# after the patience (an end writes the log's counts and the sanitizers'
# reports); then the stores.
stop_all() {
  local i p end=$((SECONDS + patience))
  for ((i = ${#order[@]} - 1; i >= 0; i--)); do
    p=${pid[${order[$i]}]:-}
    [ -z "$p" ] || end_one "$p"
  done
  while [ "$SECONDS" -lt "$end" ]; do
    local left=no
    for k in "${order[@]}"; do
      p=${pid[$k]:-}
      [ -n "$p" ] && kill -0 "$p" 2>/dev/null && left=yes
    done
    [ "$left" = no ] && break
    sleep 0.1
  done
  for k in "${order[@]}"; do
    p=${pid[$k]:-}
    [ -n "$p" ] && kill -0 "$p" 2>/dev/null && echo "stop: $k still there after $patience s" >&2
    [ -n "$p" ] && kill -KILL "$p" 2>/dev/null || true
  done
  for k in "${order[@]}"; do
    p=${pid[$k]:-}
    [ -n "$p" ] && wait "$p" 2>/dev/null || true
    pid[$k]=""
  done
  for h in "${stores[@]}"; do
    env "SCFG_SHMKEY=$(val "$h" SCFG)" "$build/sim/zure/zure-sim" down >/dev/null 2>&1 || true
  done
  stores=()
}

cleanup() {
  stop_all
  if [ "$passed" = yes ] && [ "$keep" = no ]; then
    rm -rf "$work"
  else
    echo "work folder kept: $work"
  fi
}
trap cleanup EXIT

# waits COMMAND...: runs it every 0.1 s until it succeeds (true) or the
# patience is spent (false).
waits() {
  local end=$((SECONDS + patience))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# has FILE TEXT [N]: the file holds the text (at least N times).
has() {
  local c
  c=$(grep -c -- "$2" "$1" 2>/dev/null) || true
  [ "${c:-0}" -ge "${3:-1}" ]
}

# Waits until the file holds the text.
wait_for() {
  waits has "$1" "$2" && return 0
  echo "no '$2' in $1:" >&2
  tail -n 20 "$1" >&2
  return 1
}

# up HOST/NAME TEXT: waits until the process printed the text; false at
# once when it ended.
up() {
  local f="$work/$1.out"
  printed_or_ended() {
    has "$f" "$2" || ! kill -0 "${pid[$1]}" 2>/dev/null
  }
  waits printed_or_ended "$@" && has "$f" "$2" && return 0
  echo "$1 did not print '$2':" >&2
  tail -n 20 "$f" >&2
  return 1
}

# Waits until the file holds the text at least N times ($3).
wait_count() {
  waits has "$@" && return 0
  echo "fewer than $3 '$2' in $1" >&2
  return 1
}

# start HOST NAME PROGRAM ARG...: runs it in the host's UTS namespace with
# the host's environment, commands through $work/HOST/NAME.in, output in
# $work/HOST/NAME.out.
start() {
  local h=$1 n=$2 fd
  shift 2
  local d="$work/$h"
  rm -f "$d/$n.in"
  mkfifo "$d/$n.in"
  in_host "$h" "$@" <"$d/$n.in" >"$d/$n.out" 2>&1 &
  pid[$h/$n]=$!
  exec {fd}>"$d/$n.in"
  infd[$h/$n]=$fd
  order+=("$h/$n")
}

# say HOST/NAME LINE: a command on the process's input.
say() {
  echo "$2" >&"${infd[$1]}"
}

# The host's UTS namespace, held by a process that waits for its end.
host_ns() {
  local h=$1
  mkdir -p "$work/$h/home/COMMON/config" "$work/$h/home/COMMON/data" "$work/$h/home/COMMON/log"
  unshare --uts bash -c 'hostname "$1" && echo up && exec sleep infinity' _ "$h" >"$work/$h/uts.out" 2>&1 &
  uts[$h]=$!
  pid[$h/uts]=$!
  order+=("$h/uts")
  wait_for "$work/$h/uts.out" up
}

# The host's files: its store description from the template, the OAM
# agent's profiles and collector, its log settings and database rows.
host_files() {
  local h=$1 d="$work/$1" s=() k
  local -n c="cfg_${1#host-}"
  for k in "${!c[@]}"; do s+=(-e "s|@$k@|${c[$k]}|g"); done
  for k in "${caps[@]}"; do s+=(-e "s|@${k%%=*}@|${k#*=}|g"); done
  sed "${s[@]}" "$node/node.cfg.in" >"$d/node.cfg"
  if grep -n "^[^#]*@[A-Z_]*@" "$d/node.cfg" >&2; then
    echo "$d/node.cfg: a name of the template was left unset" >&2
    return 1
  fi
  echo "1#1280#0#1#0#0#90#80#70#0#0;" >"$d/home/COMMON/data/FLT_THRESHOLD_PROFILE.data"
  echo "1#1280#0#0#0#0#1#0#CPU#1#0#0#0#0#0#0#0#0#0#0#0#0#0#A1#77#high load#check#;" \
    >"$d/home/COMMON/data/FLT_EVENT_PROFILE.data"
  printf '[IF_INFO]\nIF_TYPE IF_TCP\n[OAMC_INFO]\n0 OAMC 0 %s %s EVENT TRACE TEST\n' "$h" "$(val "$h" OAMC_PORT)" \
    >"$d/home/COMMON/config/OAM_CFG.ini"
  # The shipped levels, a live node's (WARN and above): the load runs with
  # them. The scenarios add what their checks read below WARN: DEB0, for the
  # trace manager's registration line (trace_registered), which also writes
  # each SIP message whole; and INFO, the calls' steps, for the work folder
  # of a scenario that failed.
  local levels
  levels=$(sed -n 's/^loglevel:[[:space:]]*//p' config/JQ_LOG_LEVEL.ini | head -n 1)
  if [ -z "$levels" ]; then
    echo "config/JQ_LOG_LEVEL.ini: no loglevel line" >&2
    return 1
  fi
  [ "$load" = yes ] || levels="$levels LOG_INFO LOG_DEB0"
  # The file stays open between lines (no open, stat and close per line).
  printf '[ZOVE_0]\nloglevel: %s\nlogformat: SEQNO DATE ONCEOPEN\n' "$levels" >"$d/log.ini"
  printf 'destmask: FILE\ndestfile: %s/ZOVE_0.log\nprocmask: APP STK LIBBK LIBHA LIBIPCA LIBGS\n' "$d" >>"$d/log.ini"
}

# One host's stand-ins, in the order the I-CSCF needs them.
host_up() {
  local h=$1 d="$work/$1" b="$build/sim"
  host_ns "$h"
  host_files "$h"
  (in_host "$h" "$b/zure/zure-sim" up "$d/node.cfg") \
    >"$d/zure-sim.out" 2>&1 || { cat "$d/zure-sim.out" >&2; return 1; }
  stores+=("$h")
  start "$h" ha_daemon "$b/ha_daemon/ha_daemon"
  up "$h/ha_daemon" READY
  # The database's host is up once its file exists.
  mkdir -p "$d/home/COMMON/data/db"
  : >"$d/home/COMMON/data/db/127.0.0.1_5000.db"
  (in_host "$h" "$b/cdh/cdh-sim" db-init "$node/rows.txt") \
    >"$d/cdh-init.out" 2>&1 || { cat "$d/cdh-init.out" >&2; return 1; }
  start "$h" icsm-sim "$b/icsm/icsm-sim"
  up "$h/icsm-sim" READY
  start "$h" icrd-sim "$b/icrd/icrd-sim" -i 0
  up "$h/icrd-sim" READY
  local mate=()
  if [ "$h" = host-a ]; then
    # The I-CSCF calls, SIP calls and dialogs copied to host B's keys.
    for k in 02 04 06; do mate+=(--mate "$(val host-a CSCF_KEY)$k=$(val host-b CSCF_KEY)$k"); done
  fi
  start "$h" ridu_daemon "$b/ridu_daemon/ridu_daemon" "${mate[@]}"
  up "$h/ridu_daemon" "LISTEN "
  start "$h" cdh-sim "$b/cdh/cdh-sim" --sysparam --failcode --ovld both --log "$d/cdh.log"
  up "$h/cdh-sim" ready
  start "$h" dbha-sim "$b/dbha/dbha-sim"
  up "$h/dbha-sim" READY
  start "$h" dbrm-sim "$b/dbrm/dbrm-sim"
  up "$h/dbrm-sim" READY
  start "$h" oamc-sim "$b/oamc/oamc-sim"
  up "$h/oamc-sim" READY
  start "$h" trcb-sim "$b/trcb/trcb-sim"
  up "$h/trcb-sim" READY
  # The sibling blocks, answering from the node's tables.
  local sibs=() side
  side=$(echo "${h#host-}" | tr a-z A-Z)
  start_sib "$h" difm-sim "$b/difm/difm-sim" -i 0 --strict --table "$node/difm.tbl" && sibs+=(difm-sim)
  start_sib "$h" nrcm-sim "$b/nrcm/nrcm-sim" -i 0 --strict --table "$node/nrcm.tbl" && sibs+=(nrcm-sim)
  start_sib "$h" nrsh-sim "$b/nrcm/nrcm-sim" -i 0 --strict --role nrsh --zove 0 && sibs+=(nrsh-sim)
  start_sib "$h" cdrm-sim "$b/cdrm/cdrm-sim" -i 0 --strict --file "$d/cdr-$side.jsonl" && sibs+=(cdrm-sim)
  for n in "${sibs[@]}"; do
    up "$h/$n" COMPLETE 2>/dev/null && continue
    echo "$h: $n did not come up ($(tail -n 1 "$d/$n.out"))" >>"$work/missing"
    pid[$h/$n]=""
  done
}

# A sibling's stand-in, when this build has it.
start_sib() {
  [ -x "$3" ] || { echo "$1: no $3 in this build" >>"$work/missing"; return 1; }
  start "$@"
}

# The host's I-CSCF process, without the real-time capability (no FIFO
# priority on a shared machine).
zove_up() {
  start "$1" zove /usr/bin/setpriv --bounding-set -sys_nice "$build/src/SIPSS/ZOVE/zove" -i 0
}

t0=$(date +%s)
# Under load, the stand-ins stamp their lines by the one monotonic clock,
# so a message's time in the I-CSCF can leave out the answers it waited for.
[ "$load" = yes ] && export SIM_STAMP=us
# Root locks memory without a limit; a container may refuse to raise it.
ulimit -l unlimited 2>/dev/null || true
step="starting host A's stand-ins"
host_up host-a
step="starting host B's stand-ins"
host_up host-b
# One distributor for both hosts, on host A's store.
step="starting ld-sim"
start host-a ld-sim "$build/sim/ld/ld-sim" --sip-port 5060 --term-port 5070 --log "$work/host-a/ld-sim.log" --verbose
up host-a/ld-sim " ready "
step="starting the I-CSCF processes"
zove_up host-a
zove_up host-b

# Valid once it logged its version; of use once its messaging is up.
zove_valid() {
  wait_for "$work/$1/ZOVE_0.log" "\[VERSION\] VESKA_IMS"
  wait_for "$work/$1/ZOVE_0.log" "IPC Init Complete"
}
zove_valid host-a
zove_valid host-b
# Each host registered with its trace manager: the retries, a MIN line
# each, are over before the scenarios that count such lines.
step="waiting for the I-CSCF processes' trace registration"
trace_registered() {
  wait_count "$work/$1/ZOVE_0.log" "TRACE REGISTRATION SUCCESS" "$2"
}
if [ "$load" = no ]; then
  trace_registered host-a 1
  trace_registered host-b 1
fi
# HA: each daemon tells its own host's servers: the I-CSCF's cluster active
# on A and standby on B, the data handler's, NRCM's and NRSH's active on both.
ha_status() {
  local h=$1 v n
  shift
  for v in "$@"; do
    n=$(grep -c "DONE status" "$work/$h/ha_daemon.out" || true)
    say "$h/ha_daemon" "status ${v%%=*} ${v#*=}"
    wait_count "$work/$h/ha_daemon.out" "DONE status" $((n + 1))
  done
}
step="telling the HA daemons their clusters' status"
ha_status host-a 1=ACTIVE 4=ACTIVE 6=ACTIVE 8=ACTIVE
ha_status host-b 2=STANDBY 5=ACTIVE 7=ACTIVE 9=ACTIVE
# From here on, the report says what failed.
step=""

# --- Scenarios ---------------------------------------------------------------
# Each runs its SIPp peers and commands in $sd; check.py then judges the
# lines every process wrote meanwhile.
declare -A sipp_pid
skip_dead=()   # processes a scenario ends on purpose
active=host-a  # the host whose I-CSCF serves new calls: B after the switch-over

# sipp_peer ROLE PORT SCENARIO [ARG...]: a SIPp peer answering on PORT,
# listening before this returns.
sipp_peer() {
  local role=$1 port=$2 sf=$3
  shift 3
  sipp -sf "$node/$sf" -t u1 -m 1 -i 127.0.0.1 -p "$port" -nostdin -timeout "${patience}s" -timeout_error \
    -trace_msg -message_file "$sd/$role.msg" -trace_err -error_file "$sd/$role.err" "$@" \
    >"$sd/$role.out" 2>&1 &
  sipp_pid[$role]=$!
  listening() {
    [ -n "$(ss -Hlun "sport = :$1")" ]
  }
  waits listening "$port" && return 0
  echo "SIPp $role is not listening on $port" >&2
  return 1
}

# sipp_uac ROLE PORT SCENARIO [ARG...]: a SIPp caller towards ld-sim, from
# UAC_IP (127.0.0.1 unless set).
sipp_uac() {
  local role=$1 port=$2 sf=$3
  shift 3
  sipp 127.0.0.1:5060 -sf "$node/$sf" -t u1 -m 1 -i "${UAC_IP:-127.0.0.1}" -p "$port" -nostdin \
    -timeout "${patience}s" -timeout_error -trace_msg -message_file "$sd/$role.msg" -trace_err -error_file "$sd/$role.err" "$@" \
    >"$sd/$role.out" 2>&1 &
  sipp_pid[$role]=$!
}

# Waits for every SIPp of the scenario; each one's status in ROLE.rc.
sipp_wait() {
  local r rc
  for r in "${!sipp_pid[@]}"; do
    rc=0
    wait "${sipp_pid[$r]}" || rc=$?
    echo "$rc" >"$sd/$r.rc"
  done
  sipp_pid=()
}

# 1: a UE's REGISTER, the S-CSCF named by the HSS.
s1() {
  sipp_peer scscf1 5071 scscf_register.xml
  sipp_uac ue 5061 ue_register.xml -key user alice
  sipp_wait
}

# 2: carol's REGISTER, the S-CSCF chosen by capabilities.
s2() {
  sipp_peer scscf2 5072 scscf_register.xml
  sipp_uac ue 5061 ue_register.xml -key user carol
  sipp_wait
}

# 3: dave's S-CSCF does not answer; the REGISTER goes to another one.
s3() {
  sipp_peer scscf2 5072 scscf_register.xml
  sipp_uac ue 5061 ue_register.xml -key user dave
  sipp_wait
}

# 4: a call to alice, her S-CSCF found through the HSS.
s4() {
  sipp_peer scscf1 5071 callee_call.xml
  sipp_uac caller 5081 caller_call.xml -key user alice -key domain home.test
  sipp_wait
}

# 5: a call to a user the HSS does not know, sent on to a transit network.
s5() {
  sipp_peer transit 5073 callee_call.xml
  sipp_uac caller 5081 caller_call.xml -key user unknown -key domain other.test
  sipp_wait
}

# 6: a call while the HSS cannot be reached.
s6() {
  sipp_peer scscf2 5072 callee_call.xml
  sipp_uac caller 5081 caller_call.xml -key user nohss -key domain home.test
  sipp_wait
}

# 7: a MESSAGE from an untrusted host (trust goes by the address it comes
# from, whatever its Via names).
s7() {
  sipp_peer scscf1 5071 scscf_message.xml
  UAC_IP=127.0.0.2 sipp_uac ue 5082 ue_message.xml
  sipp_wait
}

# 8: domain status by OPTIONS, both ways.
s8() {
  local f="$work/host-a/nrsh-sim.out" n
  n=$(grep -c "RX CSCF_rsDomSts" "$f" || true)
  sipp_peer peer 5075 peer_options_blk.xml
  say host-a/nrsh-sim "domsts 1 127.0.0.1 5075 DOMBLK"
  sipp_wait
  wait_count "$f" "RX CSCF_rsDomSts" $((n + 1))
  sipp_uac peer-yes 5075 peer_options_unblk.xml
  sipp_wait
  nsh_answer no
  sipp_uac peer-no 5075 peer_options_unblk.xml
  sipp_wait
  nsh_answer yes
}

# The NRSH stand-in's verdict on later domain-status requests.
nsh_answer() {
  local f="$work/host-a/nrsh-sim.out" n
  n=$(grep -c " answer $1\$" "$f" || true)
  say host-a/nrsh-sim "answer $1"
  wait_count "$f" " answer $1\$" $((n + 1))
}

# rows_free HOST: the replication daemon's copy of the host holds no row;
# those still in use are in $sd/rows-in-use.
rows_free() {
  python3 "$node/check.py" --rows-in-use "$work/$1/ridu_daemon.out" >"$sd/rows-in-use"
}

# 9: host A's answered call taken over by host B, which relays its BYE.
s9() {
  local a="$work/host-a" b="$work/host-b" n trc
  # An earlier call keeps its rows until its context is freed, 1 s after
  # its release: B is to get this scenario's call alone.
  if ! waits rows_free host-a; then
    echo "host A's replicated rows still in use after $patience s:"
    cat "$sd/rows-in-use"
    return 1
  fi
  # The peers wait through the switch-over's steps, each a wait of its own.
  sipp_peer scscf1 5071 callee_call.xml -timeout $((4 * patience))s
  sipp_uac caller 5081 caller_switch.xml -key user alice -key domain home.test -timeout $((4 * patience))s
  wait_for "$sd/scscf1.msg" "^ACK sip:"
  n=$(grep -c "SYNC done" "$a/ridu_daemon.out" || true)
  say host-a/ridu_daemon sync
  wait_count "$a/ridu_daemon.out" "SYNC done" $((n + 1))
  # No orderly end: that would remove the segments B is master of, and
  # with them the copied call.
  trc=$(grep -c "TRACE REGISTRATION SUCCESS" "$b/ZOVE_0.log" || true)
  kill -KILL "${pid[host-b/zove]}"
  wait "${pid[host-b/zove]}" 2>/dev/null || true
  ha_status host-b 2=UNKNOWN
  n=$(grep -c "\[VERSION\] VESKA_IMS" "$b/ZOVE_0.log" || true)
  zove_up host-b
  wait_count "$b/ZOVE_0.log" "\[VERSION\] VESKA_IMS" $((n + 1))
  n=$(grep -c "left to the active side" "$b/ZOVE_0.log" || true)
  python3 "$node/check.py" --shm-digest "$(val host-b CSCF_KEY)06" >"$sd/rows-before"
  ha_status host-b 2=STANDBY
  wait_count "$b/ZOVE_0.log" "left to the active side" $((n + 1))
  python3 "$node/check.py" --shm-digest "$(val host-b CSCF_KEY)06" >"$sd/rows-after"
  # The switch-over, each daemon telling its own host's server.
  wc -l <"$a/ld-sim.out" >"$sd/switch"
  ha_status host-a 1=STANDBY
  ha_status host-b 2=ACTIVE
  active=host-b
  wait_for "$a/ZOVE_0.log" "unloaded"
  wait_for "$b/ZOVE_0.log" "LOADING COMPLETED"
  python3 "$node/tell.py" "$sd/caller.msg" 5081
  sipp_wait
  # Host B's new process registers with its trace manager before a later
  # scenario counts its lines.
  trace_registered host-b $((trc + 1))
}

# 10: an application server's INVITE for erin, a home user not registered,
# to alice: the I-CSCF takes it originating to erin's S-CSCF, which sends it
# back without a Route, and then terminating to alice's; answered, and the
# server ends it. Then the active host's replicated rows (I-CSCF calls, SIP
# calls, dialogs) are to be free again.
s10() {
  echo "$active" >"$sd/active"
  sipp_peer scscf4 5076 scscf_spiral.xml
  sipp_peer scscf1 5071 callee_call.xml
  sipp_uac as 5083 as_call.xml -key user alice
  sipp_wait
  waits rows_free "$active" || true
}

# Processes that ended though no scenario ended them.
dead() {
  local k
  for k in "${order[@]}"; do
    [ -n "${pid[$k]:-}" ] || continue
    case " ${skip_dead[*]} " in *" $k "*) continue ;; esac
    kill -0 "${pid[$k]}" 2>/dev/null || echo "$k"
  done
}

mapfile -t all < <(python3 "$node/check.py" --list | cut -d' ' -f1)
[ -n "$only" ] && IFS=, read -r -a all <<<"$only"
# The I-CSCF call table's rows per cluster, as each process sized it.
rows() {
  grep -o "CallNum([0-9]*)" "$work/$1/ZOVE_0.log" | head -n 1 | tr -dc 0-9
}
echo "node up in $(( $(date +%s) - t0 )) s: ${caps[*]}, call rows per cluster A $(rows host-a) B $(rows host-b)"
# With --keep: the node stays until Ctrl-C.
# Ctrl-C (or a line written to the end.XXXX pipe it names) ends only the wait.
hold_node() {
  local wait_end r
  wait_end=$(mktemp -u "$work/end.XXXX")
  mkfifo "$wait_end"
  echo "node left running, work folder $work; Ctrl-C ends it"
  (read -r <"$wait_end") &
  r=$!
  trap ':' INT TERM
  wait "$r" || true
  trap - INT TERM
  kill "$r" 2>/dev/null || true
  wait "$r" 2>/dev/null || true
}
if [ "$load" = yes ]; then
  rc=0
  python3 bench/sip_load.py --inside --mode node --node "$work" --pid "${pid[host-a/zove]}" \
    --standby-pid "${pid[host-b/zove]}" "${load_args[@]}" || rc=$?
  [ "$keep" = yes ] && hold_node
  stop_all
  # The files, a gigabyte and more, go only when every target was met: a
  # missed target (3) keeps them as a run that broke does, for its reasons.
  [ "$rc" -eq 0 ] && passed=yes
  exit "$rc"
fi
ok=0
good=()  # the scenarios that passed
prev=""
for n in "${all[@]}"; do
  sd="$work/s$n"
  mkdir -p "$sd"
  # Where every process's output stood when the scenario began: where the
  # one before was judged to end, so that no line falls between two.
  if [ -f "$prev/ended" ]; then
    cp "$prev/ended" "$sd/marks"
  else
    python3 "$node/check.py" --marks "$work" >"$sd/marks"
  fi
  rc=0
  if declare -F "s$n" >/dev/null; then "s$n" >"$sd/run.out" 2>&1 || rc=$?; else echo "not built" >"$sd/run.out"; rc=1; fi
  echo "$rc" >"$sd/run.rc"
  dead >"$sd/dead"
  python3 "$node/check.py" "$work" "$n" && { ok=$((ok + 1)); good+=("$n"); }
  prev=$sd
done
if [ "$keep" = yes ]; then
  echo "${ok}/${#all[@]} passed ($(( $(date +%s) - t0 )) s)"
  hold_node
fi
# Leaks and the like are reported when the processes end.
stop_all
# Then every count a log held is written: one that holds lines of a
# scenario that passed judges it again.
if [ ${#good[@]} -gt 0 ]; then
  late=$(python3 "$node/check.py" --after "$work" "${good[@]}") || true
  if [ -n "$late" ]; then
    echo "$late"
    ok=$((ok - $(grep -cE '^ ?[0-9]+ ' <<<"$late" || true)))
  fi
fi
bad=$(grep -lE "$(python3 "$node/check.py" --sanitizer-pattern)" "$work"/host-*/*.out 2>/dev/null || true)
[ -n "$bad" ] && echo "sanitizer report at the end of:" $bad
[ "$keep" = yes ] || echo "${ok}/${#all[@]} passed ($(( $(date +%s) - t0 )) s)"
[ "$ok" -eq "${#all[@]}" ] && [ -z "$bad" ] && passed=yes
[ "$passed" = yes ]
