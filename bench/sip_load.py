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
          call and its heap before and after; then per attempt its log lines,
          system calls, context switches, CPU ms and its anonymous memory.
          The callee sends about 1 % of its 200s again after their ACK; once
          the calls have ended, the re-ACKs and fork 2xx the stack dropped
          and the mate's replicated rows still in use.
  flood   (scripts/run.sh --load -- --mode flood) host A flooded with INVITE, then
          with REGISTER, for --flood-secs at --flood-call and --flood-reg per second;
          per flood the answers by status, the time to the first 503, the longest
          wait for a final answer, a known user's REGISTER after it, the memory
          before, during and after, and where the requests queued.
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
sys.path.insert(0, os.path.join(ROOT, "sim", "node"))
import check  # noqa: E402  (the simulated node's judge: its reading of files the node wrote)

SCENARIO = os.path.join(ROOT, "bench", "sip_load", "register.xml")
CALLEE_RESEND_SF = os.path.join(ROOT, "bench", "sip_load", "callee_resend.xml")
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
            vals = perf_counts(text)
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
            last = stat_last(path)
            if last is not None:
                total, ok, fail, retr = (last.get(n) for n in ("TotalCallCreated", "SuccessfulCall(C)",
                                                               "FailedCall(C)", "Retransmissions(C)"))
        rtts = []
        for path in glob.glob(os.path.join(self.dir, "*_rtt.csv")):
            for row in csv.reader(open(path, errors="replace"), delimiter=";"):
                try:
                    rtts.append(float(row[1]))
                except (IndexError, ValueError):
                    pass
        return total, ok, fail, retr, sorted(rtts)


def stat_last(path):
    """The last row of a SIPp statistics file (-trace_stat): column -> its whole number (columns
    that hold none left out); None before the first row."""
    with open(path, errors="replace") as f:
        rows = list(csv.reader(f, delimiter=";"))
    if len(rows) < 2:
        return None
    return {h: int(v) for h, v in zip(rows[0], rows[-1]) if v.strip().isdigit()}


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
MISSED = 3  # exit status when a target is missed (errors end with 1)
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


# --- The cost of an attempt in the active I-CSCF ------------------------------------------------
# Sampled at each hold's start and end: what the process's log, /proc and perf counted meanwhile,
# divided by the attempts offered in the window.

LOG_SEQ = re.compile(rb"^\[(\d+)\] ", re.M)


def stat_ticks(text):
    """utime + stime of a /proc/PID/stat text, in clock ticks (all the process's threads, ended
    ones too). The name in brackets may hold blanks and brackets of its own."""
    fields = text.rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def ctxt_switches(status):
    """Voluntary and involuntary context switches of a /proc/PID/task/TID/status text."""
    n = 0
    for l in status.splitlines():
        if l.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
            n += int(l.split()[1])
    return n


def io_calls(text):
    """The read and write calls of a /proc/PID/io text (syscr + syscw)."""
    v = dict(l.split(":", 1) for l in text.splitlines() if ":" in l)
    return int(v["syscr"]) + int(v["syscw"])


def perf_counts(text):
    """Event -> count of perf stat -x, output; an event perf did not count is left out."""
    vals = {}
    for row in csv.reader(l for l in text.splitlines() if l and not l.startswith("#")):
        if len(row) > 2 and row[0].strip().isdigit():
            vals[row[2]] = int(row[0])
    return vals


def last_seq(path, tail=65536):
    """The sequence number of the last line begun in the log file (its lines start "[N] "), or None."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - tail))
            data = f.read()
    except OSError:
        return None
    found = None
    for found in LOG_SEQ.finditer(data):
        pass
    return int(found.group(1)) if found else None


class LogMark:
    """The number of the last line begun in the process's log, looked for in <log>.old too: just
    after a rotation the new file may be empty."""

    def __init__(self, path):
        self.seq = last_seq(path)
        if self.seq is None:
            self.seq = last_seq(path + ".old")


def log_lines(m0, m1):
    """Lines written between two marks of one log: the difference of the line numbers, which no
    number of rotations changes; None without numbers or when they began again."""
    if m0.seq is None or m1.seq is None or m1.seq < m0.seq:
        return None
    return m1.seq - m0.seq


class Cost:
    """A sample of the process's counters and log."""

    def __init__(self, pid, log):
        with open(f"/proc/{pid}/stat") as f:
            self.ticks = stat_ticks(f.read())
        self.ctx = 0
        for t in glob.glob(f"/proc/{pid}/task/*/status"):
            try:
                with open(t) as f:
                    self.ctx += ctxt_switches(f.read())
            except OSError:
                pass  # a thread that ended meanwhile
        with open(f"/proc/{pid}/io") as f:
            self.io = io_calls(f.read())
        self.anon_kb = anon_kb(pid)
        self.log = LogMark(log)


def cost_per_attempt(c0, c1, attempts, syscalls, clk_tck=CLK_TCK):
    """The hold's figures per attempt: log lines, system calls (perf's count; None: the read and
    write calls of /proc/PID/io instead, "sys_io" True), context switches, CPU ms
    (utime + stime), and the anonymous resident memory at the end in MB."""
    lines = log_lines(c0.log, c1.log)
    calls = syscalls if syscalls is not None else c1.io - c0.io
    return {"log": None if lines is None else lines / attempts, "sys": calls / attempts,
            "sys_io": syscalls is None, "ctx": (c1.ctx - c0.ctx) / attempts,
            "cpu_ms": (c1.ticks - c0.ticks) * 1000.0 / clk_tck / attempts, "anon_mb": c1.anon_kb / 1024.0}


class PerfWindow:
    """perf stat counting the process's system calls between enable() and count() only: perf
    starts with its events off and is switched through its control FIFOs, so neither its start
    nor the warm-up is counted."""

    def __init__(self, pid, work, tag):
        self.out, self.on = os.path.join(work, f"{tag}.perf"), False
        ctl, ack = os.path.join(work, f"{tag}.perf-ctl"), os.path.join(work, f"{tag}.perf-ack")
        for f in (ctl, ack):
            if os.path.exists(f):
                os.unlink(f)
            os.mkfifo(f)
        # Read-write: neither open waits for perf, and a perf that ended cannot block a write.
        self.ctl, self.ack = os.open(ctl, os.O_RDWR), os.open(ack, os.O_RDWR)
        try:
            self.proc = subprocess.Popen(["perf", "stat", "-x,", "-o", self.out, "-D", "-1", "--control",
                                          f"fifo:{ctl},{ack}", "-e", "raw_syscalls:sys_enter", "-p", str(pid)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError:
            self.proc = None

    def _say(self, word, limit):
        """Sends the command; True once perf acknowledged it (its "ack\n" comes with a NUL)."""
        if self.proc is None or self.proc.poll() is not None:
            return False
        os.write(self.ctl, word.encode() + b"\n")
        got, end = b"", time.monotonic() + limit
        while b"ack\n" not in got:
            left = end - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                return False
            if select.select([self.ack], [], [], min(left, 0.5))[0]:
                got += os.read(self.ack, 64)
        return True

    def enable(self, limit=30.0):
        """True when perf counts from now on (it may still be attaching on a busy machine)."""
        self.on = self._say("enable", limit)
        return self.on

    def count(self):
        """System calls since enable(), or None when perf did not count."""
        n = None
        try:
            if self.on and self._say("disable", 30.0):
                self.proc.send_signal(signal.SIGINT)
                self.proc.wait(timeout=30)
                with open(self.out, errors="replace") as f:
                    n = perf_counts(f.read()).get("raw_syscalls:sys_enter")
        except (OSError, subprocess.TimeoutExpired):
            n = None
        finally:
            if self.proc is not None and self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            os.close(self.ctl)
            os.close(self.ack)
        return n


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
        self.log = os.path.join(self.a, "ZOVE_0.log")
        self.perf = a.syscalls in ("auto", "perf") and shutil.which("perf") is not None
        self.load = os.path.join(a.node, "load")
        os.makedirs(self.load, exist_ok=True)
        m = re.search(r"mCallMgr->mInit\(\) OK\. CallNum\((\d+)\)\s+TableId\((\d+)\)",
                      open(os.path.join(self.a, "ZOVE_0.log"), errors="replace").read())
        self.call_rows, self.call_tbl = (int(m.group(1)), int(m.group(2))) if m else (None, None)
        self.reg_sf = load_scenario("ue_register.xml", self.load, "register.xml")
        self.call_sf = load_scenario("caller_call.xml", self.load, "call.xml")
        self.callee_stat = os.path.join(self.load, "scscf-5074.csv")
        self.log_ini = os.path.join(self.a, "log.ini")
        self.peers = []

    def start_peers(self, resend=False):
        """The S-CSCFs: 5071 takes the REGISTERs, 5074 the calls. With resend, 5074 sends about 1 %
        of its 200s again after their ACK and counts them and their ACKs in callee_stat."""
        callee = [CALLEE_RESEND_SF, "-trace_stat", "-stf", self.callee_stat] if resend else \
            [os.path.join(NODE_SCENARIOS, "callee_call.xml")]
        for port, sf in ((5071, [os.path.join(NODE_SCENARIOS, "scscf_register.xml")]), (5074, callee)):
            out = open(os.path.join(self.load, f"scscf-{port}.out"), "w")
            self.peers.append(subprocess.Popen(
                ["sipp", "-sf", *sf, "-t", "u1", "-i", "127.0.0.1", "-p", str(port),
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
    perf = PerfWindow(node.pid, node.load, tag) if node.perf else None
    time.sleep(a.warmup)
    if perf is not None:
        perf.enable(5.0)
    cost0 = Cost(node.pid, node.log)
    cpu0, heap0, t0 = cpu_ns(node.pid), anon_kb(node.pid), now_us()
    sby0 = cpu_ns(node.standby) if node.standby else None
    time.sleep(secs)
    cpu1, heap1, t1 = cpu_ns(node.pid), anon_kb(node.pid), now_us()
    sby1 = cpu_ns(node.standby) if node.standby else None
    cost1 = Cost(node.pid, node.log)
    syscalls = perf.count() if perf is not None else None
    res = {"reg_rate": reg, "call_rate": call, "secs": secs, "heap0": heap0, "heap1": heap1}
    for kind, sp in runs:
        sp.wait(a.recv_timeout / 1000.0 + 60)
        total, ok, fail, retr, _ = sp.summary()
        res[kind] = (total, ok, fail, retr)
    attempts = max((reg + call) * (t1 - t0) / 1e6, 1.0)
    res["cpu"] = (cpu1 - cpu0) / 1000.0 / attempts
    res["sby_cpu"] = None if sby0 is None else (sby1 - sby0) / 1000.0 / attempts
    res["cost"] = cost_per_attempt(cost0, cost1, attempts, syscalls)
    res["times"], res["queried"] = added_times(node, marks, t0, t1)
    seen = notices(node, ridu0)
    answered = res.get("call", (0, 0, 0, 0))[1] or 0
    res["notices"] = None if not answered or node.call_tbl is None else seen.get(node.call_tbl, 0) / answered
    res["other_notices"] = sum(v for k, v in seen.items() if k != node.call_tbl)
    return res


NODE_HEAD = ("REG/s INV/s  secs  REG fail/sent  INV fail/sent  retr  added p50/p99 ms (queried p99)  "
             "cpu µs/attempt (standby)  notices/call  heap KB  |  log lines/att  syscalls/att  ctx sw/att  "
             "CPU ms/att  RssAnon MB")
# Beside a hold whose system calls perf could not count.
IO_NOTE = "syscalls/att from /proc/PID/io: read and write calls only, not sendto, recvfrom, select and the rest"


def cost_cols(c):
    """The hold line's columns of the cost of an attempt; "io" marks system calls read from /proc/PID/io."""
    return (f"{fmt(c['log'], '{:.3f}'):>13}  {c['sys']:>10.2f}{'io' if c['sys_io'] else '  '}  {c['ctx']:>10.3f}  "
            f"{c['cpu_ms']:>10.3f}  {c['anon_mb']:>10.1f}")


def node_row(r):
    def part(kind):
        v = r.get(kind)
        return "-" if v is None else f"{(v[0] or 0) - (v[1] or 0)}/{v[0]}"
    retr = sum((r[k][3] or 0) for k in ("reg", "call") if k in r)
    ms = lambda v: fmt(None if v is None else v / 1000.0, "{:.3f}")
    return (f"{r['reg_rate']:>5g} {r['call_rate']:>5g}  {r['secs']:>4g}  {part('reg'):>12}  {part('call'):>13}  {retr:>4}  "
            f"{ms(pct(r['times'], 50))}/{ms(pct(r['times'], 99))} ({ms(pct(r['queried'], 99))})  "
            f"{r['cpu']:>8.1f} ({fmt(r['sby_cpu'], '{:.1f}')})  "
            f"{fmt(r['notices'], '{:.2f}')}  {r['heap0']} -> {r['heap1']} ({r['heap1'] - r['heap0']:+d})"
            + (f"  |  {cost_cols(r['cost'])}" if "cost" in r else ""))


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


# --- Once the calls have ended ------------------------------------------------------------------
# What the stack dropped of the 2xx it ACKs itself, and what the calls left in the mate's copy.

# The stack's tallies: the level and text the I-CSCF writes them with. A spell's first event is
# written at once; those after it as one count a line, each ULOG_TALLY_SECS at most.
REACK_TALLY = ("LOG_INFO", "SipTrsEntity::mReAckDue] 2xx again sooner than its callee would resend it, "
               "past its window or its fork's re-ACK: no ACK sent")
FORK_TALLY = ("LOG_MIN", "SipTrsEntity::mEndStray2xx] 2xx of a fork past the bounds of forks the stack ends, "
              "dropped with nothing sent")
ULOG_TALLY_SECS = 10
# Seconds a wait for the node may take (run.sh's patience): it shares a machine whose every core
# may be busy; a wait ends as soon as its condition holds.
PATIENCE = 120


def tally_total(texts, what):
    """The events the tally of that text counted since the process began: the total ("N in all")
    of its lines in the log's texts; 0 without a line."""
    line = re.compile(re.escape(what) + r": \d+ (?:in \d+ s )?\((\d+) in all[;)]")
    return max((int(m.group(1)) for t in texts for m in line.finditer(t)), default=0)


def log_levels(ini):
    """The levels the process's log.ini has it write."""
    for l in check.read_file(ini).splitlines():
        if l.startswith("loglevel:"):
            return set(l.split()[1:])
    return set()


def rows_left(path):
    """The replicated rows the replication daemon's output leaves in use, in all tables."""
    return sum(len(rows) for rows in check.rows_in_use(path).values())


def after_calls(node):
    """Once the calls have ended (the callee stopped): the 200s the callee sent again and their ACKs
    back, the stack's tallies, and the mate's replicated rows left once they drained."""
    stat = stat_last(node.callee_stat) if os.path.exists(node.callee_stat) else None
    t0 = time.monotonic()
    # A call's rows go once its context is freed, a second after its release.
    rows = rows_left(node.ridu)
    while rows and time.monotonic() - t0 < PATIENCE:
        time.sleep(0.5)
        rows = rows_left(node.ridu)
    drained = time.monotonic() - t0
    logs = [node.log + ".old", node.log]
    texts = [check.read_file(p) for p in logs]
    if tally_total(texts, REACK_TALLY[1]) or tally_total(texts, FORK_TALLY[1]):
        # A spell's later events are told within ULOG_TALLY_SECS of its last line.
        quiet(node.log, ULOG_TALLY_SECS + 2, PATIENCE)
        texts = [check.read_file(p) for p in logs]
    levels = log_levels(node.log_ini)
    return {"resent": None if stat is None else stat.get("resent(C)", 0),
            "back": None if stat is None else stat.get("reacked(C)", 0),
            "reack_tally": tally_total(texts, REACK_TALLY[1]) if REACK_TALLY[0] in levels else None,
            "fork_tally": tally_total(texts, FORK_TALLY[1]) if FORK_TALLY[0] in levels else None,
            "rows": rows, "drained": drained}


def after_line(r):
    """The lines on what the calls' end left and whether a target was missed: no re-ACK dropped
    (the 200s sent again less their ACKs back, or the stack's tally when the log writes it and it
    says more), no fork 2xx dropped, no row in use in the mate's copy."""
    unknown = r["resent"] is None or r["back"] is None
    dropped = None if unknown else max(r["resent"] - r["back"], r["reack_tally"] or 0)
    missed = [what for what, ok in (
        (f"re-ACKs dropped {fmt(dropped, '{}')}", dropped == 0),
        (f"fork 2xx dropped {fmt(r['fork_tally'], '{}')}", r["fork_tally"] == 0),
        (f"rows in use {r['rows']}", r["rows"] == 0)) if not ok]
    line = (f"after the calls: 200 OKs sent again {fmt(r['resent'], '{}')}, their ACKs back "
            f"{fmt(r['back'], '{}')}; re-ACKs dropped {fmt(dropped, '{}')}, fork 2xx dropped "
            f"{fmt(r['fork_tally'], '{}')}, the mate's replicated rows in use {r['rows']} (waited "
            f"{r['drained']:.1f} s); targets (0 each): " + ("met" if not missed else "NOT met: " + ", ".join(missed)))
    how = ("  re-ACKs dropped: the callee's 200s sent again less the ACKs of them it got"
           + (", or the stack's tally" if r["reack_tally"] is not None else
              f" (the stack's tally of them is at {REACK_TALLY[0]}, which the log does not write)")
           + "; fork 2xx dropped: the stack's tally"
           + ("" if r["fork_tally"] is not None else f" (at {FORK_TALLY[0]}, which the log does not write)")
           + "; rows: host A's replication daemon's change notices, the copy it writes to host B")
    return [line, how], bool(missed)


def mode_node(a):
    node = Node(a)
    holds = [(r, 0, a.hold) for r in a.rates] + [(0, c, a.hold) for c in a.call_rates]
    if a.mix:
        holds.append((a.mix[0], a.mix[1], a.mix_hold))
    load = os.getloadavg()
    say(f"{time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime())} UTC  load {load[0]:.2f} {load[1]:.2f} "
        f"{load[2]:.2f}  cores {os.cpu_count()}  I-CSCF call rows {node.call_rows} (table {node.call_tbl})  "
        f"warm-up {a.warmup:g} s  system calls by {'perf' if node.perf else '/proc/PID/io'}")
    node.start_peers(resend=True)
    rc = 0
    try:
        say(NODE_HEAD)
        for i, (reg, call, secs) in enumerate(holds, 1):
            r = node_hold(node, a, i, reg, call, secs)
            say(node_row(r))
            if r["cost"]["sys_io"]:
                say("  " + IO_NOTE)
            if (reg, call) == tuple(a.mix or ()):
                line, missed = targets_line(reg, call, secs, r)
                say(line)
                rc = 0 if not missed else MISSED
    finally:
        node.stop_peers()
    lines, missed = after_line(after_calls(node))
    for l in lines:
        say(l)
    return MISSED if missed else rc


# --- Flood mode: host A of scripts/run.sh --load -- --mode flood ------------------------------
# SIPp floods host A with INVITE, then separately with REGISTER, far above its capacity; a
# known user registers during and after each flood. Every answer is read from ld-sim's lines
# (the first final response the I-CSCF sent for each Call-ID), the queues from the socket
# table, the memory from the active process.

FLOOD_REG_SF = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="Flood REGISTER">
  <send retrans="500">
    <![CDATA[

      REGISTER sip:home.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      Max-Forwards: 70
      From: <sip:[user][call_number]@home.test>;tag=[pid]fr[call_number]
      To: <sip:[user][call_number]@home.test>
      Call-ID: [call_id]
      CSeq: 1 REGISTER
      Contact: <sip:[user][call_number]@[local_ip]:[local_port];transport=[transport]>
      Expires: 600
      P-Visited-Network-ID: "visited.test"
      Content-Length: 0

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="500" optional="true" next="end"/>
  <recv response="503" optional="true" next="end"/>
  <recv response="408" optional="true" next="end"/>
  <recv response="480" optional="true" next="end"/>
  <recv response="200"/>
  <label id="end"/>
</scenario>
"""

# A refused INVITE is acknowledged in its transaction; an answered one is
# acknowledged and ended with BYE.
FLOOD_CALL_SF = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="Flood INVITE">
  <send retrans="500" start_txn="invite">
    <![CDATA[

      INVITE sip:[user][call_number]@home.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      Max-Forwards: 70
      From: <sip:carl@caller.test>;tag=[pid]fc[call_number]
      To: <sip:[user][call_number]@home.test>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:carl@[local_ip]:[local_port];transport=[transport]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=carl 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [local_ip]
      t=0 0
      m=audio 4000 RTP/AVP 0

    ]]>
  </send>
  <recv response="100" optional="true" response_txn="invite"/>
  <recv response="180" optional="true" response_txn="invite"/>
  <recv response="500" optional="true" response_txn="invite" next="nack"/>
  <recv response="503" optional="true" response_txn="invite" next="nack"/>
  <recv response="408" optional="true" response_txn="invite" next="nack"/>
  <recv response="480" optional="true" response_txn="invite" next="nack"/>
  <recv response="200" rrs="true" response_txn="invite">
    <action>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/>
    </action>
  </recv>
  <send ack_txn="invite">
    <![CDATA[

      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      Max-Forwards: 70
      [routes]
      From: <sip:carl@caller.test>;tag=[pid]fc[call_number]
      To:[$to]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[

      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      Max-Forwards: 70
      [routes]
      From: <sip:carl@caller.test>;tag=[pid]fc[call_number]
      To:[$to]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" next="end"/>
  <label id="nack"/>
  <send ack_txn="invite">
    <![CDATA[

      ACK sip:[user][call_number]@home.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      Max-Forwards: 70
      From: <sip:carl@caller.test>;tag=[pid]fc[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Content-Length: 0

    ]]>
  </send>
  <label id="end"/>
</scenario>
"""


class KnownUser(threading.Thread):
    """alice's REGISTER through host A, one every gap s, each a transaction of its own, until
    stopped or, once told to, until one is answered 200; the final answer of each, timed.
    Its Call-IDs, branches and tags are its own: the SIPp S-CSCF silently drops a request whose
    Call-ID names a call it ended within its dead-call wait (33 s), so one run's known-1 met again
    in the next flood would go unanswered there and end in the I-CSCF's restoration."""

    runs = 0

    def __init__(self, gap=0.5):
        super().__init__(daemon=True)
        KnownUser.runs += 1
        self.tag = f"{os.getpid()}x{KnownUser.runs}"
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.gap, self.sent, self.answers = gap, {}, []  # answers: (sent us, answered us, status)
        self.halt = threading.Event()
        self.until_ok = threading.Event()  # set with end: the flood's end, in µs
        self.n, self.end, self.stopped = 0, None, None

    def request(self, n):
        lport = self.sock.getsockname()[1]
        return (f"REGISTER sip:home.test SIP/2.0\r\n"
                f"Via: SIP/2.0/UDP 127.0.0.1:{lport};branch=z9hG4bK-known{self.tag}-{n}\r\n"
                f"Max-Forwards: 70\r\nFrom: <sip:alice@home.test>;tag=known{self.tag}-{n}\r\n"
                f"To: <sip:alice@home.test>\r\nCall-ID: known{self.tag}-{n}@flood\r\nCSeq: 1 REGISTER\r\n"
                f"Contact: <sip:alice@127.0.0.1:{lport};transport=udp>\r\n"
                f"Authorization: Digest username=\"alice_priv@home.test\", realm=\"home.test\", nonce=\"\", "
                f"uri=\"sip:home.test\", response=\"\"\r\nExpires: 600\r\n"
                f"P-Visited-Network-ID: \"visited.test\"\r\nContent-Length: 0\r\n\r\n").encode()

    def run(self):
        status = re.compile(rb"^SIP/2\.0 (\d{3}) ")
        call = re.compile(rb"\r\n(?:Call-ID|i)\s*:\s*known" + self.tag.encode() + rb"-(\d+)@", re.I)
        next_send = time.monotonic()
        retrans = {}  # n -> (next retransmission, its interval), monotonic s
        while not self.halt.is_set():
            now = time.monotonic()
            if self.until_ok.is_set() and any(s >= self.end and c == 200 for s, _, c in self.answers):
                break
            if now >= next_send:
                self.n += 1
                self.sent[self.n] = now_us()
                self.sock.sendto(self.request(self.n), ("127.0.0.1", 5060))
                retrans[self.n] = (now + 0.5, 0.5)
                next_send = now + self.gap
            # Retransmitted as a UE does over UDP (after 0.5, 1, 2, then every 4 s, for 32 s):
            # a datagram the flood pushes out of a socket is not a request left unanswered. Its
            # wait counts from the first send.
            for n, (at, gap) in list(retrans.items()):
                if n not in self.sent or now_us() - self.sent[n] > 32_000_000:
                    del retrans[n]
                elif now >= at:
                    self.sock.sendto(self.request(n), ("127.0.0.1", 5060))
                    retrans[n] = (now + min(2 * gap, 4.0), min(2 * gap, 4.0))
            wake = min([next_send] + [at for at, _ in retrans.values()])
            ready, _, _ = select.select([self.sock], [], [], max(0.0, wake - time.monotonic()))
            if not ready:
                continue
            data = self.sock.recv(65535)
            m, c = status.match(data), call.search(data)
            if m and c and int(m.group(1)) >= 200 and int(c.group(1)) in self.sent:
                n = int(c.group(1))
                self.answers.append((self.sent.pop(n), now_us(), int(m.group(1))))
        self.stopped = now_us()
        self.sock.close()

    def unanswered(self):
        """Its REGISTERs sent more than 1 s before it stopped that got no final answer."""
        return sum(1 for s in self.sent.values() if self.stopped - s > 1_000_000)

    def stop(self):
        self.halt.set()
        self.join()


class Sampler(threading.Thread):
    """Every 0.25 s: the active process's anonymous memory and the largest receive and send queue
    of each TCP or UDP socket of the namespace, by process and ports."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.halt = pid, threading.Event()
        self.peak_kb, self.queues = 0, {}  # (proc, local, peer) -> [max recv-q, max send-q]
        self.start()

    def run(self):
        user = re.compile(r'users:\(\("([^"]+)"')
        while not self.halt.wait(0.25):
            try:
                self.peak_kb = max(self.peak_kb, anon_kb(self.pid))
            except OSError:
                pass
            out = subprocess.run(["ss", "-tunpH"], capture_output=True, text=True).stdout
            for l in out.splitlines():
                w = l.split()
                if len(w) < 6 or not (w[2].isdigit() and w[3].isdigit()):
                    continue
                m = user.search(l)
                key = (m.group(1) if m else "?", w[4].rsplit(":", 1)[-1], w[5].rsplit(":", 1)[-1])
                q = self.queues.setdefault(key, [0, 0])
                q[0], q[1] = max(q[0], int(w[2])), max(q[1], int(w[3]))

    def stop(self):
        self.halt.set()
        self.join()


def quiet(path, secs, limit):
    """Waits until the file has not grown for secs (at most limit s); the time waited."""
    t0 = time.monotonic()
    last, since = size(path), time.monotonic()
    while time.monotonic() - t0 < limit:
        time.sleep(0.2)
        s = size(path)
        if s != last:
            last, since = s, time.monotonic()
        elif time.monotonic() - since >= secs:
            break
    return time.monotonic() - t0


def flood_answers(node, mark, prefix, method):
    """Per Call-ID of the flood: the first arrival of its request and the first final response the
    I-CSCF sent for it; and the time of the last message the I-CSCF sent at all."""
    first_in, final, last_out = {}, {}, None
    for l in lines_from(node.ld, mark):
        m = LD_IN.match(l)
        if m:
            start, cid = m.group(2), m.group(3)
            if cid.startswith(prefix) and m.group(5) == method and not start.startswith(b"SIP/2.0 "):
                first_in.setdefault(cid, int(m.group(1)))
            continue
        m = LD_OUT.match(l)
        if not m:
            continue
        last_out = int(m.group(1))
        start, cid = m.group(2), m.group(3)
        if cid.startswith(prefix) and m.group(5) == method and start.startswith(b"SIP/2.0 ") and cid not in final:
            code = int(start.split()[1])
            # The I-CSCF's answer goes to the sender; a forwarded request's answer comes in, not out.
            if code >= 200:
                final[cid] = (int(m.group(1)), code)
    return first_in, final, last_out


def query_lag(node, mark, user_prefix, first_in, prefix):
    """ms from a flood request's arrival at ld-sim to DIFM's receipt of its Diameter query (after
    the routing query, for a REGISTER)."""
    by_user = {}
    for l in lines_from(node.sibs[0], mark):
        m = SIB_RX.match(l)
        if m and m.group(3).startswith(b"sip:" + user_prefix):
            by_user.setdefault(m.group(3)[4:].split(b"@")[0], int(m.group(1)))
    lags = []
    for cid, t in first_in.items():
        user = cid.split(b"-", 1)[0]
        if user in by_user:
            lags.append((by_user[user] - t) / 1000.0)
    return sorted(lags), len(by_user)


def flood(node, a, i, kind, rate):
    method = kind.encode()
    user = f"lrf{i}x" if kind == "REGISTER" else f"lcf{i}x"
    sf = os.path.join(node.load, f"flood-{kind.lower()}.xml")
    with open(sf, "w") as f:
        f.write(FLOOD_REG_SF if kind == "REGISTER" else FLOOD_CALL_SF)
    settled = quiet(node.ld, 2.0, 60)
    zlog = os.path.join(node.a, "ZOVE_0.log")
    marks = {p: size(p) for p in [node.ld, *node.sibs, zlog]}
    drops0 = udp_drops()
    before = anon_kb(node.pid)
    cpu0, sby0, c0 = cpu_ns(node.pid), cpu_ns(node.standby) if node.standby else 0, time.monotonic()
    known = KnownUser()
    sampler = Sampler(node.pid)
    t0 = now_us()
    known.start()
    sp = Sipp(node.load, f"flood{i}-{kind.lower()}", 5060, rate, a.flood_secs, a.flood_recv_timeout, sf,
              ("-key", "user", user, "-cid_str", f"{user}%u-%p@%s", "-default_behaviors", "-abortunexp"))
    time.sleep(a.flood_secs)
    t_end = now_us()
    known.end = t_end
    known.until_ok.set()
    sp.wait(a.flood_recv_timeout / 1000.0 + 90)
    drained = quiet(node.ld, 3.0, 180)
    busy = (cpu_ns(node.pid) - cpu0) / 1e9 / max(time.monotonic() - c0, 1e-3)
    sby = (cpu_ns(node.standby) - sby0) / 1e9 / max(time.monotonic() - c0, 1e-3) if node.standby else None
    known.stop()
    sampler.stop()
    after = anon_kb(node.pid)
    first_in, final, last_out = flood_answers(node, marks[node.ld], user.encode(), method)
    by_status = {}
    waits = []
    for cid, t in first_in.items():
        ans = final.get(cid)
        by_status[ans[1] if ans else "none"] = by_status.get(ans[1] if ans else "none", 0) + 1
        if ans:
            waits.append((ans[0] - t) / 1000.0)
    waits.sort()
    first_503 = min((t for t, code in final.values() if code == 503), default=None)
    during = [(s, e, c) for s, e, c in known.answers if s < t_end]
    after_ok = [(s, e, c) for s, e, c in known.answers if s >= t_end and c == 200]
    lags, queried = query_lag(node, marks[node.sibs[0]], user.encode(), first_in, user.encode())
    nrcm = lines_from(node.sibs[1], marks[node.sibs[1]])
    nrcm_rx = sum(1 for l in nrcm if SIB_RX.match(l) or b" RX " in l[:24])
    nrcm_tx = sum(1 for l in nrcm if SIB_TX.match(l))
    zlines = lines_from(zlog, marks[zlog])
    grows = sum(1 for l in zlines if b" Grow (" in l)
    by_src = {}
    for l in zlines:
        m = re.match(rb"^\[\d+\] \S+ \S+ \d+ \((.{14}),\s*(\d+)\) (\w+)", l)
        if m:
            k = (m.group(1).strip().decode(), int(m.group(2)), m.group(3).decode())
            by_src[k] = by_src.get(k, 0) + 1
    drops1 = udp_drops()
    return {"kind": kind, "rate": rate, "sent": len(first_in), "by_status": by_status, "waits": waits,
            "first_503": None if first_503 is None else (first_503 - t0) / 1000.0,
            "over_1s": sum(1 for w in waits if w > 1000.0), "during": during,
            "after_ok": None if not after_ok else (after_ok[0][1] - t_end) / 1e6,
            "known_wait": max((e - s for s, e, _ in known.answers), default=None),
            "known_lost": known.unanswered(),
            "known_odd": sum(1 for _, _, c in known.answers if c not in (200, 503)),
            "last_out": None if last_out is None else (last_out - t_end) / 1e6,
            "before": before, "peak": sampler.peak_kb, "after": after, "drained": drained, "settled": settled,
            "queues": sampler.queues, "lags": lags, "queried": queried, "grows": grows,
            "nrcm": (nrcm_rx, nrcm_tx), "busy": busy, "sby": sby, "log_lines": len(zlines),
            "log_top": sorted(by_src.items(), key=lambda kv: -kv[1])[:4],
            "drops": drops1[0] - drops0[0]}


def flood_report(r, secs):
    n = r["sent"]
    st = ", ".join(f"{k} x {v}" for k, v in sorted(r["by_status"].items(), key=lambda kv: str(kv[0])))
    say(f"{r['kind']} flood at {r['rate']:g}/s for {secs:g} s: {n} requests; answers by status: {st}")
    w = r["waits"]
    say(f"  first 503 after {fmt(r['first_503'], '{:.1f}')} ms; final answer waited p50 "
        f"{fmt(pct(w, 50), '{:.1f}')} ms, p99 {fmt(pct(w, 99), '{:.1f}')} ms, longest {fmt(w[-1] if w else None, '{:.1f}')} ms; "
        f"{r['over_1s']} waited over 1 s")
    codes = {}
    for _, _, c in r["during"]:
        codes[c] = codes.get(c, 0) + 1
    say(f"  known user during the flood: {len(r['during'])} REGISTERs answered "
        f"({', '.join(f'{k} x {v}' for k, v in sorted(codes.items())) or 'none'}); after it: 200 "
        + (f"{r['after_ok']:.2f} s after the flood's end" if r["after_ok"] is not None else "NOT received")
        + f"; longest wait of one of its REGISTERs {fmt(None if r['known_wait'] is None else r['known_wait'] / 1000.0, '{:.1f}')} ms"
        + f", unanswered {r['known_lost']}")
    say(f"  last message the I-CSCF sent: {fmt(r['last_out'], '{:.1f}')} s after the flood's end")
    say(f"  anonymous RSS of the active I-CSCF: before {r['before']} KB, peak during {r['peak']} KB, after "
        f"{r['after']} KB ({(r['after'] - r['before']) * 100.0 / max(r['before'], 1):+.1f} %)")
    lags = r["lags"]
    say(f"  routing queries NRCM received {r['nrcm'][0]}, answered {r['nrcm'][1]}; Diameter queries of the flood's "
        f"users DIFM received: {r['queried']}, arrival to DIFM's receipt p50 {fmt(pct(lags, 50), '{:.1f}')} ms, "
        f"max {fmt(lags[-1] if lags else None, '{:.1f}')} ms; messaging out-buffer growths {r['grows']}; "
        f"UDP datagrams dropped {r['drops']}")
    say(f"  on-core time of the active I-CSCF over the flood and its drain: {r['busy']:.2f} of a core (standby "
        f"{fmt(r['sby'])}); its log lines {r['log_lines']}, most by "
        + ", ".join(f"{s}:{n} {lv} x {c}" for (s, n, lv), c in r["log_top"]))
    top = sorted(r["queues"].items(), key=lambda kv: -max(kv[1]))[:5]
    say("  largest socket queues (process local->peer: recv-q/send-q bytes): "
        + "; ".join(f"{p} {l}->{q}: {v[0]}/{v[1]}" for (p, l, q), v in top))
    # The known user is one of the requests: each of its REGISTERs answered within 1 s, by 200 or
    # by 503 while the node is overloaded, never by another failure.
    known_ok = (r["known_wait"] is not None and r["known_wait"] <= 1_000_000 and r["known_lost"] == 0
                and r["known_odd"] == 0)
    met = (not r["by_status"].get("none") and r["over_1s"] == 0 and known_ok and r["after_ok"] is not None
           and r["after_ok"] <= 5.0 and r["after"] <= r["before"] * 1.10)
    return met


def set_call_cap(node, cps):
    """The INVITE cap of the node's overload row, as the process that keeps it would set it."""
    out = os.path.join(node.a, "cdh-sim.out")
    n = open(out, errors="replace").read().count(f"ok mCPS={cps}")
    fd = os.open(os.path.join(node.a, "cdh-sim.in"), os.O_WRONLY | os.O_NONBLOCK)
    try:
        os.write(fd, f"ovld set mCPS {cps}\n".encode())
    finally:
        os.close(fd)
    end = time.monotonic() + 20
    while open(out, errors="replace").read().count(f"ok mCPS={cps}") <= n:
        if time.monotonic() > end:
            raise SystemExit(f"the overload stand-in did not take mCPS {cps}")
        time.sleep(0.1)


def mode_flood(a):
    node = Node(a)
    if a.flood_cps:
        set_call_cap(node, a.flood_cps)
    load = os.getloadavg()
    say(f"{time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime())} UTC  load {load[0]:.2f} {load[1]:.2f} "
        f"{load[2]:.2f}  cores {os.cpu_count()}  I-CSCF call rows {node.call_rows}  INVITE cap "
        f"{a.flood_cps or 'none'}/s")
    node.start_peers()
    ok = True
    try:
        for i, (kind, rate) in enumerate((("INVITE", a.flood_call), ("REGISTER", a.flood_reg)), 1):
            if not rate:
                continue
            r = flood(node, a, i, kind, rate)
            met = flood_report(r, a.flood_secs)
            load = os.getloadavg()
            say(f"  load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}; bounds (every request answered, none "
                f"after more than 1 s, the known user's included and none of its answered but 200 or 503, "
                f"known user's 200 within 5 s, memory back within 10 %): "
                + ("met" if met else "NOT met"))
            ok = ok and met
    finally:
        node.stop_peers()
    return 0 if ok else MISSED


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--mode", choices=("rates", "burst", "memory", "node", "flood"), default="rates")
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
    ap.add_argument("--flood-reg", type=float, default=5000, help="flood mode: REGISTER/s (0: none)")
    ap.add_argument("--flood-call", type=float, default=500, help="flood mode: INVITE/s (0: none)")
    ap.add_argument("--flood-cps", type=int, default=100,
                    help="flood mode: the node's INVITE cap set in its overload row (0: none)")
    ap.add_argument("--flood-secs", type=float, default=10, help="flood mode: seconds of each flood")
    ap.add_argument("--flood-recv-timeout", type=int, default=30000,
                    help="flood mode: ms SIPp waits for a final answer")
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
    if a.mode in ("node", "flood"):
        if not a.node or not a.pid:
            raise SystemExit(f"the {a.mode} mode runs through scripts/run.sh --load")
        return mode_node(a) if a.mode == "node" else mode_flood(a)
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
