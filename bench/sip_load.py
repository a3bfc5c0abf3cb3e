#!/usr/bin/env python3
"""SIP load benchmark of the node; bench/sip_load.sh builds and runs it in
private IPC, network and process namespaces (--inside). Starts the node as
scripts/run.sh does (configuration, HA daemon, ld-sim, sip-test-app) and,
beside it, the floor: a second ld-sim with sip-floor behind it. SIPp sends
REGISTER over UDP on loopback.

Modes:
  rates   each rate in turn: a warm-up, then a hold on the node, then the
          same on the floor; one line each.
  burst   the planned rate for a hold, 20 s at 2.5 times it, then the
          planned rate again: the 10 s after the burst may fail calls, the
          hold after them must not.
  memory  two holds at the planned rate on the fresh node; the SIP process's
          resident memory after the second must be within 10 % of after the
          first.
  node    (scripts/run.sh --load) host A of the simulated node: REGISTER by
          name at each of --rates, INVITE through a Location-Info query with
          ACK and BYE at each of --call-rates, then --mix together for
          --mix-hold s; per hold the attempts that failed, the time the
          I-CSCF added, its CPU per attempt, replication notices per answered
          call and its heap before and after.
"""
import argparse
import csv
import glob
import os
import re
import shutil
import select
import signal
import socket
import struct
import fcntl
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCENARIO = os.path.join(ROOT, "bench", "sip_load", "register.xml")
NODE_CFG = os.path.join(ROOT, "sim", "ld", "test", "node.cfg")
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")

NODE_SIP_PORT, FLOOR_SIP_PORT = 15060, 15062
FLOOR_HUB_PORT = 30019


def say(text=""):
    print(text, flush=True)


def loopback_up():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ifr = fcntl.ioctl(s, 0x8913, struct.pack("16sh14x", b"lo", 0))  # SIOCGIFFLAGS
    flags = struct.unpack("16sh14x", ifr)[1]
    fcntl.ioctl(s, 0x8914, struct.pack("16sh14x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
    s.close()


def wait_for(path, text, proc=None, limit=30.0):
    """Waits until the file holds the text; a generous bound, only a failure waits it out."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            with open(path, errors="replace") as f:
                if text in f.read():
                    return
        except FileNotFoundError:
            pass
        if proc is not None and proc.poll() is not None:
            break
        time.sleep(0.1)
    with open(path, errors="replace") as f:
        sys.stderr.write(f.read()[-4000:])
    raise SystemExit(f"no '{text}' in {path}")


# --- Per-process figures from /proc --------------------------------------------------------

def cpu_ns(pid):
    """On-core time of all the process's threads, in ns."""
    total = 0
    for t in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(t) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    if total:
        return total
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1_000_000_000 // CLK_TCK


def faults(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[7]) + int(fields[9])  # minflt + majflt


def rss_kb(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE // 1024


class Counters:
    """A sample of what is counted per process, to subtract later."""

    def __init__(self, procs, alloc_file):
        self.cpu = {n: cpu_ns(p.pid) for n, p in procs.items()}
        self.faults = {n: faults(p.pid) for n, p in procs.items()}
        self.rss = {n: rss_kb(p.pid) for n, p in procs.items()}
        self.allocs = read_allocs(alloc_file)


def read_allocs(path):
    try:
        with open(path, "rb") as f:
            data = f.read(8)
        return struct.unpack("<q", data)[0] if len(data) == 8 else None
    except (OSError, TypeError):
        return None


# --- System calls: perf stat where present, else strace ------------------------------------

class SyscallCount:
    """Counts the system calls, page faults and context switches of one process over a window."""

    def __init__(self, tool, pid, secs, work, tag):
        self.tool, self.out = tool, os.path.join(work, f"{tag}.count-{tool}")
        self.proc = None
        if tool == "perf":
            self.proc = subprocess.Popen(["perf", "stat", "-x,", "-o", self.out, "-e",
                                          "raw_syscalls:sys_enter,page-faults,context-switches",
                                          "-p", str(pid), "--", "sleep", str(secs)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif tool == "strace":
            self.proc = subprocess.Popen(["timeout", "-s", "INT", str(secs), "strace", "-c", "-f", "-o",
                                          self.out, "-p", str(pid)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def result(self):
        """(system calls, page faults or None, context switches or None)."""
        if self.proc is None:
            return None, None, None
        self.proc.wait()
        try:
            text = open(self.out, errors="replace").read()
        except OSError:
            return None, None, None
        if self.tool == "perf":
            vals = {}
            for row in csv.reader(l for l in text.splitlines() if l and not l.startswith("#")):
                if len(row) > 2 and row[0].strip().isdigit():
                    vals[row[2]] = int(row[0])
            return vals.get("raw_syscalls:sys_enter"), vals.get("page-faults"), vals.get("context-switches")
        total = re.search(r"^\s*100\.00\s+\S+\s+\d+\s+(\d+)", text, re.M)
        return (int(total.group(1)) if total else None), None, None


def syscall_tool(wanted):
    if wanted in ("perf", "auto") and shutil.which("perf"):
        probe = subprocess.run(["perf", "stat", "-e", "raw_syscalls:sys_enter", "--", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            return "perf"
    if wanted in ("strace", "auto") and shutil.which("strace"):
        return "strace"
    return "none"


# --- SIPp -------------------------------------------------------------------------------------

class Sipp:
    port = 5100

    def __init__(self, work, tag, target_port, rate, secs, recv_timeout_ms, scenario=SCENARIO, extra=()):
        Sipp.port += 1
        self.dir = os.path.join(work, tag)
        os.makedirs(self.dir, exist_ok=True)
        self.calls = max(1, int(round(rate * secs)))
        self.rate, self.secs = rate, secs
        cmd = ["sipp", f"127.0.0.1:{target_port}", "-sf", scenario, *extra, "-t", "u1", "-i", "127.0.0.1",
               "-p", str(Sipp.port), "-r", str(rate), "-m", str(self.calls),
               "-l", str(max(1000, int(rate * recv_timeout_ms / 1000 * 2))),
               "-recv_timeout", str(recv_timeout_ms), "-timer_resol", "1", "-nostdin", "-trace_stat", "-fd", "1",
               "-trace_rtt", "-rtt_freq", "100"]
        self.log = open(os.path.join(self.dir, "sipp.out"), "w")
        self.start = time.monotonic()
        self.proc = subprocess.Popen(cmd, cwd=self.dir, stdout=self.log, stderr=subprocess.STDOUT)

    def wait(self, limit):
        try:
            self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGUSR1)  # SIPp's own way to stop
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def summary(self):
        """calls, successful, failed, retransmissions, response times in ms."""
        stat = glob.glob(os.path.join(self.dir, "*_.csv")) + glob.glob(os.path.join(self.dir, "*_stat*.csv"))
        ok = fail = retr = total = None
        for path in stat:
            rows = list(csv.reader(open(path, errors="replace"), delimiter=";"))
            if len(rows) < 2:
                continue
            head, last = rows[0], rows[-1]
            col = {h: i for i, h in enumerate(head)}

            def get(name):
                i = col.get(name)
                return int(last[i]) if i is not None and i < len(last) and last[i].strip().isdigit() else None

            total, ok, fail, retr = get("TotalCallCreated"), get("SuccessfulCall(C)"), get("FailedCall(C)"), \
                get("Retransmissions(C)")
        rtts = []
        for path in glob.glob(os.path.join(self.dir, "*_rtt.csv")):
            for row in csv.reader(open(path, errors="replace"), delimiter=";"):
                try:
                    rtts.append(float(row[1]))
                except (IndexError, ValueError):
                    pass
        return total, ok, fail, retr, sorted(rtts)


class Probe(threading.Thread):
    """REGISTERs of its own beside SIPp's, timed to the microsecond (SIPp's times are whole ms)."""

    def __init__(self, port, rate, secs, timeout_s):
        super().__init__(daemon=True)
        self.port, self.gap, self.secs, self.timeout = port, 1.0 / rate, secs, timeout_s
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sent = 0
        self.times = []
        self.start()

    def request(self, n):
        lport = self.sock.getsockname()[1]
        return (f"REGISTER sip:ims.test SIP/2.0\r\n"
                f"Via: SIP/2.0/UDP 127.0.0.1:{lport};branch=z9hG4bK-probe-{n}\r\n"
                f"Max-Forwards: 70\r\nFrom: <sip:probe{n}@ims.test>;tag=probe{n}\r\n"
                f"To: <sip:probe{n}@ims.test>\r\nCall-ID: probe-{n}@load\r\nCSeq: 1 REGISTER\r\n"
                f"Contact: <sip:probe{n}@127.0.0.1:{lport}>\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n").encode()

    def run(self):
        pending = {}
        now = time.perf_counter()
        end, next_send = now + self.secs, now
        call = re.compile(rb"\r\n(?:Call-ID|i)\s*:\s*probe-(\d+)@", re.I)
        while True:
            now = time.perf_counter()
            if now >= next_send and now < end:
                self.sent += 1
                pending[self.sent] = now
                self.sock.sendto(self.request(self.sent), ("127.0.0.1", self.port))
                next_send += self.gap
            if now >= end + self.timeout or (now >= end and not pending):
                break
            wait = max(0.0, min(next_send if now < end else end + self.timeout, end + self.timeout) - now)
            ready, _, _ = select.select([self.sock], [], [], wait)
            if ready:
                data = self.sock.recv(65535)
                t = time.perf_counter()
                m = call.search(data)
                if data.startswith(b"SIP/2.0 200") and m and int(m.group(1)) in pending:
                    self.times.append((t - pending.pop(int(m.group(1)))) * 1000.0)
        self.sock.close()

    def result(self):
        self.join()
        return self.sent, sorted(self.times)


def pct(sorted_vals, p):
    if not sorted_vals:
        return None
    i = min(len(sorted_vals) - 1, max(0, int(round(p / 100.0 * len(sorted_vals) + 0.5)) - 1))
    return sorted_vals[i]


# --- The processes ------------------------------------------------------------------------------

class Run:
    def __init__(self, args):
        self.args = args
        self.build = os.path.join(ROOT, args.build)
        self.work = tempfile.mkdtemp(prefix="zove-load.")
        self.procs = []
        self.node_up = False
        self.alloc_file = os.path.join(self.work, "sip-test-app.allocs")
        self.tool = syscall_tool(args.syscalls)

    def bin(self, *parts):
        return os.path.join(self.build, *parts)

    def spawn(self, name, cmd, env=None, stdin=subprocess.DEVNULL):
        out = open(os.path.join(self.work, name + ".out"), "w")
        p = subprocess.Popen(cmd, stdin=stdin, stdout=out, stderr=subprocess.STDOUT, cwd=self.work,
                             env=env)
        self.procs.append(p)
        return p

    def start_node(self):
        os.environ["SCFG_SHMKEY"] = "0x3e40"
        subprocess.run([self.bin("sim", "zure", "zure-sim"), "up", NODE_CFG], check=True,
                       stdout=subprocess.DEVNULL)
        self.node_up = True
        ha_in = os.path.join(self.work, "ha.in")
        os.mkfifo(ha_in)
        # The HA daemon stand-in ends when its input does: the writer stays open.
        ha = self.spawn("ha_daemon", [self.bin("sim", "ha_daemon", "ha_daemon")],
                        stdin=os.open(ha_in, os.O_RDWR))
        wait_for(os.path.join(self.work, "ha_daemon.out"), "READY", ha)
        ld = self.spawn("ld-sim", [self.bin("sim", "ld", "ld-sim"), "--log", os.path.join(self.work, "ld-sim.log")])
        wait_for(os.path.join(self.work, "ld-sim.out"), " ready ", ld)
        app_bin = self.bin("sim", "ld", "sip-test-app")
        cmd = [app_bin, "--ld", "ISLD/2", "--log", os.path.join(self.work, "sip-test-app.log")]
        self.capacity = None
        if self.args.capacity and accepts(app_bin, "--capacity"):
            cmd += ["--capacity", str(self.args.capacity)]
            self.capacity = self.args.capacity
        env = dict(os.environ)
        preload = self.bin("bench", "sip_load", "zove-alloc-count.so")
        if os.path.exists(preload):
            env["LD_PRELOAD"] = preload
            env["ZOVE_ALLOC_COUNT_FILE"] = self.alloc_file
        app = self.spawn("sip-test-app", cmd, env=env)
        # The transaction table built for the capacity (2 GB at 2000/s) is written before it connects.
        wait_for(os.path.join(self.work, "sip-test-app.out"), "sldc in service", app, limit=120.0)
        self.node = {"sip-test-app": app, "ld-sim": ld}

    def start_floor(self):
        ld = self.spawn("ld-sim.floor", [self.bin("sim", "ld", "ld-sim"), "--hub-port", str(FLOOR_HUB_PORT),
                                         "--inst-port", str(FLOOR_HUB_PORT + 1), "--inst", "0",
                                         "--sip-port", str(FLOOR_SIP_PORT),
                                         "--log", os.path.join(self.work, "ld-sim.floor.log")])
        wait_for(os.path.join(self.work, "ld-sim.floor.out"), " ready ", ld)
        fl = self.spawn("sip-floor", [self.bin("bench", "sip_load", "sip-floor"), "--hub-port",
                                      str(FLOOR_HUB_PORT), "--log", os.path.join(self.work, "sip-floor.log")])
        wait_for(os.path.join(self.work, "sip-floor.out"), "up", fl)
        self.floor = {"sip-floor": fl, "ld-sim": ld}

    def stop(self):
        stop_procs(self.procs, signal.SIGINT)
        if self.node_up:
            subprocess.run([self.bin("sim", "zure", "zure-sim"), "down"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if self.args.keep:
            say(f"files kept in {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    # One hold: SIPp at rate for warm + secs; the counters over the last secs.
    def hold(self, tag, side, sip_proc, port, rate, secs, warm, profile=False):
        procs = self.node if side == "node" else self.floor
        alloc_file = self.alloc_file if side == "node" else None
        rss0 = {n: rss_kb(p.pid) for n, p in procs.items()}
        sipp = Sipp(self.work, tag, port, rate, warm + secs, self.args.recv_timeout)
        time.sleep(warm)
        sc = SyscallCount(self.tool, procs[sip_proc].pid, secs, self.work, tag)
        rec = None
        if profile:
            rec = subprocess.Popen(["perf", "record", "-g", "-o", os.path.join(self.work, tag + ".record"), "-p",
                                    str(procs[sip_proc].pid), "--", "sleep", str(secs)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        probe = Probe(port, self.args.probe_rate, secs, self.args.recv_timeout / 1000.0) \
            if self.args.probe_rate > 0 else None
        a = Counters(procs, alloc_file)
        drops0 = udp_drops()
        t0 = time.monotonic()
        time.sleep(secs)
        b = Counters(procs, alloc_file)
        span = time.monotonic() - t0
        sipp.wait(self.args.recv_timeout / 1000.0 + 60)
        calls, ok, fail, retr, rtts = sipp.summary()
        drops1 = udp_drops()
        probed = answered = 0
        if probe is not None:
            probed, rtts = probe.result()
            answered = len(rtts)
        sys_n, pf_perf, cs_n = sc.result()
        if rec is not None:
            rec.wait()
        # REGISTERs offered in the window: SIPp sends at its rate whatever comes back.
        regs = max((rate + (self.args.probe_rate if probe else 0)) * span, 1.0)
        r = {"tag": tag, "side": side, "rate": rate, "calls": calls, "ok": ok, "fail": fail, "retr": retr,
             "p50": pct(rtts, 50), "p99": pct(rtts, 99), "probed": probed, "answered": answered, "regs": regs, "rss0": rss0, "rss1": b.rss,
             "cpu": {n: (b.cpu[n] - a.cpu[n]) / 1000.0 / regs for n in procs},
             "pf": (b.faults[sip_proc] - a.faults[sip_proc]) / regs,
             "sys": None if sys_n is None else sys_n / regs, "cs": None if cs_n is None else cs_n / regs,
             "allocs": None if a.allocs is None or b.allocs is None else (b.allocs - a.allocs) / regs,
             "sip_proc": sip_proc,
             "udp_drops": drops1[0] - drops0[0],
             "sip_port_drops": drops1[1].get(port, 0) - drops0[1].get(port, 0)}
        r["cpu_total"] = sum(r["cpu"].values())
        if profile:
            r["profile"] = os.path.join(self.work, tag + ".record")
        return r


def stop_procs(procs, sig):
    """Signals each process still running, then waits for each; KILL after 20 s."""
    for p in procs:
        if p.poll() is None:
            p.send_signal(sig)
    for p in procs:
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def udp_drops():
    """Datagrams the namespace's UDP sockets dropped for a full receive buffer: in all, and by local port of
    the sockets open now (a socket closed since takes its own count with it)."""
    total = 0
    with open("/proc/net/snmp") as f:
        lines = [l.split() for l in f if l.startswith("Udp:")]
    if len(lines) == 2 and "RcvbufErrors" in lines[0]:
        total = int(lines[1][lines[0].index("RcvbufErrors")])
    return total, udp_sockets()


def udp_sockets():
    """The namespace's open UDP sockets: local port -> datagrams dropped for a full receive buffer."""
    ports = {}
    for name in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(name) as f:
                next(f)
                for l in f:
                    w = l.split()
                    port = int(w[1].rsplit(":", 1)[1], 16)
                    ports[port] = ports.get(port, 0) + int(w[-1])
        except OSError:
            pass
    return ports


def accepts(binary, option):
    """Whether the program names the option in its usage text or, failing that, anywhere in its text."""
    p = subprocess.run([binary], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    if option.encode() in p.stdout:
        return True
    with open(binary, "rb") as f:
        return option.encode() in f.read()


# --- Printing ------------------------------------------------------------------------------------

def fmt(v, f="{:.2f}"):
    return f.format(v) if v is not None else "-".rjust(len(f.format(0)))


HEAD = ("rate/s  side   calls   fail  retr  p50ms  p99ms  cpu_us/REG(sip,ld,all)   sys/REG  pf/REG  "
        "cs/REG  allocs/REG  RSS_MB before->after(sip)")


def row(r):
    sp = r["sip_proc"]
    return (f"{r['rate']:>6g}  {r['side']:<5} {fmt(r['calls'], '{:>7}')} {fmt(r['fail'], '{:>6}')} "
            f"{fmt(r['retr'], '{:>5}')} {fmt(r['p50'], '{:>6.3f}')} {fmt(r['p99'], '{:>6.3f}')}  "
            f"{r['cpu'][sp]:>7.1f},{r['cpu']['ld-sim']:>6.1f},{r['cpu_total']:>7.1f}   "
            f"{fmt(r['sys'], '{:>7.2f}')} {r['pf']:>7.3f} {fmt(r['cs'], '{:>7.2f}')} "
            f"{fmt(r['allocs'], '{:>10.2f}')}  {r['rss0'][sp] / 1024:>7.1f} -> {r['rss1'][sp] / 1024:.1f}"
            + (f"  probe: {r['probed'] - r['answered']} of {r['probed']} unanswered" if lost(r) else "")
            + (f"  udp drops: {r['udp_drops']} ({r['sip_port_drops']} at the SIP port)" if r["udp_drops"] else ""))


def lost(r):
    return r["probed"] - r["answered"]


def show_profile(r):
    if "profile" not in r:
        return
    rep = subprocess.run(["perf", "report", "--stdio", "--no-children", "--sort", "symbol", "-i", r["profile"]],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = [l for l in rep.stdout.splitlines() if re.match(r"^\s+\d+\.\d+%", l)]
    say(f"--- profile of {r['sip_proc']} at {r['rate']}/s (top symbols)")
    for l in lines[:25]:
        say(re.sub(r"(\s+-)+\s*$", "", l))


# --- Modes -------------------------------------------------------------------------------------------

def mode_rates(run, a):
    best_node = best_floor = None
    say(HEAD)
    for rate in a.rates:
        n = run.hold(f"node-{rate}", "node", "sip-test-app", NODE_SIP_PORT, rate, a.hold, a.warmup,
                     profile=a.profile is not None and rate == (a.rates[-1] if a.profile < 0 else a.profile))
        say(row(n))
        if n["fail"] == 0 and not lost(n):
            best_node = rate
        if not a.no_floor:
            f = run.hold(f"floor-{rate}", "floor", "sip-floor", FLOOR_SIP_PORT, rate, a.hold, a.warmup)
            say(row(f))
            if f["fail"] == 0 and not lost(f):
                best_floor = rate
            say(f"        cpu per REGISTER node/floor: SIP process {n['cpu']['sip-test-app'] / max(f['cpu']['sip-floor'], 1e-9):.2f}x, "
                f"all processes {n['cpu_total'] / max(f['cpu_total'], 1e-9):.2f}x")
        show_profile(n)
    say(f"highest rate without a failed call: node {best_node}" +
        ("" if a.no_floor else f", floor {best_floor}"))
    return 0


def mode_burst(run, a):
    p = a.rate
    say(f"burst check at planned rate {p:g}/s: hold {a.hold:g} s, burst {a.burst:g} s at {2.5 * p:g}/s, "
        f"{a.recover:g} s to recover, hold {a.hold:g} s that must not fail")
    say(HEAD)
    before = run.hold("burst-before", "node", "sip-test-app", NODE_SIP_PORT, p, a.hold, a.warmup)
    say(row(before))
    burst = Sipp(run.work, "burst", NODE_SIP_PORT, 2.5 * p, a.burst, a.recv_timeout)
    time.sleep(a.burst)
    recover = Sipp(run.work, "recover", NODE_SIP_PORT, p, a.recover, a.recv_timeout)
    time.sleep(a.recover)
    after = run.hold("burst-after", "node", "sip-test-app", NODE_SIP_PORT, p, a.hold, 0)
    for s in (burst, recover):
        s.wait(a.recv_timeout / 1000.0 + 60)
    for name, s in (("burst", burst), ("recover", recover)):
        calls, ok, fail, retr, rtts = s.summary()
        say(f"{name:>8}: rate {s.rate:g}/s calls {calls} ok {ok} failed {fail} retransmissions {retr} "
            f"p50 {fmt(pct(rtts, 50), '{:g}')} ms p99 {fmt(pct(rtts, 99), '{:g}')} ms (SIPp, whole ms)")
    say(row(after))
    good = after["fail"] == 0 and after["ok"] == after["calls"] and lost(after) == 0
    say(f"burst check: {'met' if good else 'NOT met'} ({after['fail']} failed calls, {lost(after)} probes "
        f"unanswered in the hold after the {a.recover:g} s recovery)")
    return 0 if good else 1


def mode_memory(run, a):
    p = a.rate
    say(f"memory check at {p:g}/s: two holds of {a.hold:g} s on a fresh node")
    say(HEAD)
    first = run.hold("memory-1", "node", "sip-test-app", NODE_SIP_PORT, p, a.hold, 0)
    say(row(first))
    second = run.hold("memory-2", "node", "sip-test-app", NODE_SIP_PORT, p, a.hold, 0)
    say(row(second))
    r1, r2 = first["rss1"]["sip-test-app"], second["rss1"]["sip-test-app"]
    growth = (r2 - r1) * 100.0 / max(r1, 1)
    good = abs(growth) <= 10.0
    say(f"memory check: {'met' if good else 'NOT met'}: SIP process {r1 / 1024:.1f} MB after the first hold, "
        f"{r2 / 1024:.1f} MB after the second ({growth:+.1f} %)")
    return 0 if good else 1


# --- Node mode: host A of scripts/run.sh --load ------------------------------------------------
# The node's stand-ins stamp lines by the monotonic clock in µs (SIM_STAMP=us), the clock
# time.monotonic() reads: ld-sim's line of a message and of the message it causes give the time
# the I-CSCF held it, less the answers DIFM and NRCM printed for it meanwhile.

NODE_SCENARIOS = os.path.join(ROOT, "sim", "node")
MISSED = 3  # exit status when the mixed hold misses a target (errors end with 1)
LD_IN = re.compile(rb"^(\d+) hosts=\S* in \S+ \S+ -> \S+ len=\d+ (.*) cid=(\S+) cseq=(\S+) (\S+)$")
LD_OUT = re.compile(rb"^(\d+) host=\S+ rx .*? type=\d+ .* line=(.*) cid=(\S+) cseq=(\S+) (\S+)$")
SIB_RX = re.compile(rb"^(\d+) RX \S+ call=(0x[0-9a-f]+) .*? puid=(\S+)")
SIB_TX = re.compile(rb"^(\d+) TX \S+ call=(0x[0-9a-f]+) .* lat=(\d+)")
REPL = re.compile(rb"tblId\((\d+)\) clustId\(\d+\) genShmOp_")


def now_us():
    return int(time.monotonic() * 1_000_000)


def lines_from(path, offset):
    """The whole lines written to the file since offset."""
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            data = f.read()
    except OSError:
        return []
    return data[:data.rfind(b"\n") + 1].splitlines()


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def anon_kb(pid):
    """The process's anonymous resident memory: its heap, arenas and private maps."""
    with open(f"/proc/{pid}/status") as f:
        for l in f:
            if l.startswith("RssAnon:"):
                return int(l.split()[1])
    return 0


def load_scenario(src, work, name):
    """The node's SIPp scenario with a user of its own per attempt: [user] becomes the prefix
    followed by the call number. SIPp is given Call-IDs that start with that user (-cid_str),
    so a message's line names the identity DIFM was asked about."""
    text = open(os.path.join(NODE_SCENARIOS, src)).read().replace("[user]", "[user][call_number]")
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class Node:
    """The files and processes of host A as scripts/run.sh started them."""

    def __init__(self, a):
        self.a = os.path.join(a.node, "host-a")
        self.pid, self.standby = a.pid, a.standby_pid
        self.ld = os.path.join(self.a, "ld-sim.out")
        self.sibs = [os.path.join(self.a, n + ".out") for n in ("difm-sim", "nrcm-sim")]
        self.ridu = os.path.join(self.a, "ridu_daemon.out")
        self.load = os.path.join(a.node, "load")
        os.makedirs(self.load, exist_ok=True)
        m = re.search(r"mCallMgr->mInit\(\) OK\. CallNum\((\d+)\)\s+TableId\((\d+)\)",
                      open(os.path.join(self.a, "ZOVE_0.log"), errors="replace").read())
        self.call_rows, self.call_tbl = (int(m.group(1)), int(m.group(2))) if m else (None, None)
        self.reg_sf = load_scenario("ue_register.xml", self.load, "register.xml")
        self.call_sf = load_scenario("caller_call.xml", self.load, "call.xml")
        self.peers = []

    def start_peers(self):
        """The S-CSCFs: 5071 takes the REGISTERs, 5074 the calls."""
        for port, sf in ((5071, "scscf_register.xml"), (5074, "callee_call.xml")):
            out = open(os.path.join(self.load, f"scscf-{port}.out"), "w")
            self.peers.append(subprocess.Popen(
                ["sipp", "-sf", os.path.join(NODE_SCENARIOS, sf), "-t", "u1", "-i", "127.0.0.1", "-p", str(port),
                 "-nostdin", "-timer_resol", "1", "-l", "10000", "-trace_err",
                 "-error_file", os.path.join(self.load, f"scscf-{port}.err")],
                cwd=self.load, stdout=out, stderr=subprocess.STDOUT))
        for port in (5071, 5074):
            end = time.monotonic() + 20
            while port not in udp_sockets():
                if time.monotonic() > end:
                    raise SystemExit(f"no SIPp S-CSCF on {port}")
                time.sleep(0.1)

    def stop_peers(self):
        stop_procs(self.peers, signal.SIGUSR1)  # SIPp's own way to stop


def added_times(node, marks, t0, t1):
    """Per message the I-CSCF relayed that came in within [t0, t1]: µs from its arrival to the
    message it caused, less the answers of the sibling stand-ins for it meanwhile."""
    asked = {}  # puid -> [(us, call id)]
    answers = {}  # call id -> [(us, lat)]
    for path in node.sibs:
        for l in lines_from(path, marks[path]):
            m = SIB_TX.match(l)
            if m:
                answers.setdefault(m.group(2), []).append((int(m.group(1)), int(m.group(3))))
                continue
            m = SIB_RX.match(l)
            if m:
                asked.setdefault(m.group(3), []).append((int(m.group(1)), m.group(2)))

    def waited(cid, t_in, t_out):
        user = cid.split(b"-", 1)[0]
        total = 0
        for at, call in asked.get(b"sip:" + user + b"@home.test", ()):
            if t_in <= at <= t_out:
                total += sum(lat for us, lat in answers.get(call, ()) if t_in <= us <= t_out)
        return total

    pending, times, queried = {}, [], []
    for l in lines_from(node.ld, marks[node.ld]):
        m = LD_IN.match(l) or LD_OUT.match(l)
        if not m:
            continue
        us, start, cid, num, method = int(m.group(1)), m.group(2), m.group(3), m.group(4), m.group(5)
        status = start.split()[1] if start.startswith(b"SIP/2.0 ") else b""
        key = (cid, num, method, status)
        if m.re is LD_IN:
            pending.setdefault(key, us)
            continue
        t_in = pending.pop(key, None)
        if t_in is None or not t0 <= t_in <= t1:
            continue
        held = us - t_in
        if not status and method in (b"REGISTER", b"INVITE"):
            held -= waited(cid, t_in, us)
            queried.append(held)
        times.append(held)
    return sorted(times), sorted(queried)


def notices(node, mark):
    """Change notices the replication daemon got since mark, by table id."""
    count = {}
    for l in lines_from(node.ridu, mark):
        if l.startswith(b"MSG CHG_INFO"):
            for t in REPL.findall(l):
                count[int(t)] = count.get(int(t), 0) + 1
    return count


def node_hold(node, a, i, reg, call, secs):
    """SIPp at reg REGISTER/s and call INVITE/s for the warm-up and secs; the counts over secs."""
    marks = {p: size(p) for p in [node.ld, *node.sibs]}
    ridu0 = size(node.ridu)
    tag = f"hold{i}"
    runs = []
    if reg:
        runs.append(("reg", Sipp(node.load, f"{tag}-reg", 5060, reg, a.warmup + secs, a.recv_timeout,
                                  node.reg_sf, ("-key", "user", f"lr{i}x", "-cid_str", f"lr{i}x%u-%p@%s"))))
    if call:
        runs.append(("call", Sipp(node.load, f"{tag}-call", 5060, call, a.warmup + secs, a.recv_timeout,
                                   node.call_sf, ("-key", "user", f"lc{i}x", "-key", "domain", "home.test",
                                                  "-cid_str", f"lc{i}x%u-%p@%s"))))
    time.sleep(a.warmup)
    cpu0, heap0, t0 = cpu_ns(node.pid), anon_kb(node.pid), now_us()
    sby0 = cpu_ns(node.standby) if node.standby else None
    time.sleep(secs)
    cpu1, heap1, t1 = cpu_ns(node.pid), anon_kb(node.pid), now_us()
    sby1 = cpu_ns(node.standby) if node.standby else None
    res = {"reg_rate": reg, "call_rate": call, "secs": secs, "heap0": heap0, "heap1": heap1}
    for kind, sp in runs:
        sp.wait(a.recv_timeout / 1000.0 + 60)
        total, ok, fail, retr, _ = sp.summary()
        res[kind] = (total, ok, fail, retr)
    attempts = max((reg + call) * (t1 - t0) / 1e6, 1.0)
    res["cpu"] = (cpu1 - cpu0) / 1000.0 / attempts
    res["sby_cpu"] = None if sby0 is None else (sby1 - sby0) / 1000.0 / attempts
    res["times"], res["queried"] = added_times(node, marks, t0, t1)
    seen = notices(node, ridu0)
    answered = res.get("call", (0, 0, 0, 0))[1] or 0
    res["notices"] = None if not answered or node.call_tbl is None else seen.get(node.call_tbl, 0) / answered
    res["other_notices"] = sum(v for k, v in seen.items() if k != node.call_tbl)
    return res


NODE_HEAD = ("REG/s INV/s  secs  REG fail/sent  INV fail/sent  retr  added p50/p99 ms (queried p99)  "
             "cpu µs/attempt (standby)  notices/call  heap KB")


def node_row(r):
    def part(kind):
        v = r.get(kind)
        return "-" if v is None else f"{(v[0] or 0) - (v[1] or 0)}/{v[0]}"
    retr = sum((r[k][3] or 0) for k in ("reg", "call") if k in r)
    ms = lambda v: fmt(None if v is None else v / 1000.0, "{:.3f}")
    return (f"{r['reg_rate']:>5g} {r['call_rate']:>5g}  {r['secs']:>4g}  {part('reg'):>12}  {part('call'):>13}  {retr:>4}  "
            f"{ms(pct(r['times'], 50))}/{ms(pct(r['times'], 99))} ({ms(pct(r['queried'], 99))})  "
            f"{r['cpu']:>8.1f} ({fmt(r['sby_cpu'], '{:.1f}')})  "
            f"{fmt(r['notices'], '{:.2f}')}  {r['heap0']} -> {r['heap1']} ({r['heap1'] - r['heap0']:+d})")


def failed(r):
    """Attempts that did not succeed: failed or never ended."""
    return sum((r[k][0] or 0) - (r[k][1] or 0) for k in ("reg", "call") if k in r)


def targets_line(reg, call, secs, r):
    """The closing line of the mixed hold and whether a target was missed.
    The p99 judged is over every message the I-CSCF relayed; the one over
    the forwarded REGISTERs and INVITEs alone (what a caller waits for) is
    shown beside it."""
    ms = lambda us: fmt(None if us is None else us / 1000.0, "{:.1f}").strip()
    p99, queried = pct(r["times"], 99), pct(r["queried"], 99)
    missed = [what for what, ok in (
        (f"{failed(r)} failed attempts", failed(r) == 0),
        (f"p99 added {ms(p99)} ms", p99 is not None and p99 < 10_000),
        (f"heap grew {r['heap1'] - r['heap0']} KB", r["heap1"] <= r["heap0"])) if not ok]
    return (f"targets at {reg:g} REGISTER/s with {call:g} INVITE/s for {secs:g} s (no failed attempt, "
            f"p99 added under 10 ms over every relayed message, no heap growth after warm-up): "
            + ("met" if not missed else "NOT met: " + ", ".join(missed))
            + f". p99 added: {ms(p99)} ms over every relayed message (judged), {ms(queried)} ms over the "
            f"forwarded REGISTERs and INVITEs alone"), bool(missed)


def mode_node(a):
    node = Node(a)
    holds = [(r, 0, a.hold) for r in a.rates] + [(0, c, a.hold) for c in a.call_rates]
    if a.mix:
        holds.append((a.mix[0], a.mix[1], a.mix_hold))
    load = os.getloadavg()
    say(f"{time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime())} UTC  load {load[0]:.2f} {load[1]:.2f} "
        f"{load[2]:.2f}  cores {os.cpu_count()}  I-CSCF call rows {node.call_rows} (table {node.call_tbl})  "
        f"warm-up {a.warmup:g} s")
    node.start_peers()
    rc = 0
    try:
        say(NODE_HEAD)
        for i, (reg, call, secs) in enumerate(holds, 1):
            r = node_hold(node, a, i, reg, call, secs)
            say(node_row(r))
            if (reg, call) == tuple(a.mix or ()):
                line, missed = targets_line(reg, call, secs, r)
                say(line)
                rc = 0 if not missed else MISSED
    finally:
        node.stop_peers()
    return rc


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--mode", choices=("rates", "burst", "memory", "node"), default="rates")
    ap.add_argument("--rates", default="250,500,1000,2000", help="rates of the rates mode, rising (REGISTER/s)")
    ap.add_argument("--call-rates", default="50,100,200", help="node mode: INVITE/s, each held alone")
    ap.add_argument("--mix", default="1000+200", help="node mode: REGISTER/s+INVITE/s held together ('' none)")
    ap.add_argument("--mix-hold", type=float, default=60, help="node mode: seconds of the mixed hold")
    ap.add_argument("--node", help=argparse.SUPPRESS)
    ap.add_argument("--pid", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--standby-pid", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--rate", type=float, default=2000, help="planned rate of the burst and memory modes")
    ap.add_argument("--burst", type=float, default=20, help="seconds of the burst at 2.5 times the planned rate")
    ap.add_argument("--recover", type=float, default=10, help="seconds after the burst that may fail calls")
    ap.add_argument("--hold", type=float, default=None, help="seconds of each hold (30; memory mode 60)")
    ap.add_argument("--warmup", type=float, default=5, help="seconds at the rate before a hold is counted")
    ap.add_argument("--capacity", type=int, default=2000, help="sip-test-app --capacity, when it has it (0: none)")
    ap.add_argument("--recv-timeout", type=int, default=5000, help="ms SIPp waits for the 200 before a call fails")
    ap.add_argument("--probe-rate", type=float, default=50,
                    help="REGISTER/s of the response-time probe beside SIPp (0: SIPp's whole-ms times)")
    ap.add_argument("--syscalls", choices=("auto", "perf", "strace", "none"), default="auto")
    ap.add_argument("--no-floor", action="store_true", help="rates mode without the floor")
    ap.add_argument("--profile", type=float, nargs="?", const=-1, default=None, metavar="RATE",
                    help="perf record the SIP process at this rate of the rates mode (none given: the highest)")
    ap.add_argument("--keep", action="store_true", help="keep the run's files")
    a = ap.parse_args()
    if not a.inside:
        raise SystemExit("run through bench/sip_load.sh")
    a.rates = [float(r) if "." in r else int(r) for r in a.rates.split(",") if r]
    a.call_rates = [float(r) if "." in r else int(r) for r in a.call_rates.split(",") if r]
    a.mix = [float(r) if "." in r else int(r) for r in a.mix.split("+")] if a.mix else None
    if a.hold is None:
        a.hold = 60 if a.mode == "memory" else 30
    if not shutil.which("sipp"):
        raise SystemExit("sipp is missing (scripts/deps.sh installs sip-tester)")
    if a.mode == "node":
        if not a.node or not a.pid:
            raise SystemExit("the node mode runs through scripts/run.sh --load")
        return mode_node(a)
    loopback_up()
    run = Run(a)
    try:
        run.start_node()
        if a.mode == "rates" and not a.no_floor:
            run.start_floor()
        load = os.getloadavg()
        say(f"{time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime())} UTC  load {load[0]:.2f} {load[1]:.2f} "
            f"{load[2]:.2f}  cores {os.cpu_count()}  capacity {run.capacity or 'not passed'}  "
            f"system calls by {run.tool}  allocations {'counted' if os.path.exists(run.alloc_file) else 'not counted'}")
        rc = {"rates": mode_rates, "burst": mode_burst, "memory": mode_memory}[a.mode](run, a)
    finally:
        run.stop()
    return rc


if __name__ == "__main__":
    sys.exit(main())
