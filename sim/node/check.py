#!/usr/bin/env python3
"""Judges one scenario of scripts/run.sh from the files of its work folder.

    check.py WORK N

Reads only what the processes wrote while the scenario ran (WORK/sN/marks
holds where each file stood before it and the clock, WORK/sN/ended the same
when it was judged), prints the scenario's line (number, name, PASS or
FAIL, counts got/expected) and, for a failure, the first fact that did not
hold and the files to read. Exits 0 when every fact held. The first
judgement (no sN/ended yet) begins no sooner than RESOLUTION s after the
steps ended (sN/run.rc written), judges again while a fact fails, for up
to SETTLE s (what the processes still write after the steps), and writes
sN/ended. A count line of the I-CSCF's log ("and N more like this in T s",
alone or after a line) is taken for the lines it counts: the scenario's
when they may have fallen in its window, though written after it.

    check.py --marks WORK         where every process's output stands now
                                  and the clock, as sN/marks holds them
    check.py --after WORK N...    those scenarios judged again with what was
                                  written since (a count line holding their
                                  lines); the line of each that now fails
                                  (exit 1 when one does)
    check.py --shm-digest KEY     SHA-256 and size of a segment's bytes
    check.py --sanitizer-pattern  the pattern of a sanitizer report
    check.py --list               the scenarios, "N name" a line
    check.py --rows-in-use FILE   the replicated rows still in use by the
                                  replication daemon's output FILE (exit 1
                                  while there are any)
    check.py --help               this text
"""
import glob
import json
import os
import re
import sys
import time

SANITIZER = re.compile(r"ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer")


# The files whose lines a scenario's window holds: every process's output.
OUTPUTS = ("host-*/*.out", "host-*/*.jsonl", "host-*/ld-sim.log", "host-*/ZOVE_0.log")
# The clock's entry in marks and ended (microseconds since the epoch).
CLOCK = "@time"
# How long after the steps what they caused may still come (a charging
# record, a stand-in's line after its answer): a busy machine delays it.
SETTLE = 30
# A count line tells when the lines it counts fell to within two seconds:
# whole seconds of the log's coarse clock, from its site's line before. The
# first judgement begins that long after the steps, so that a count of the
# scenario's last lines is never taken for the next scenario's.
RESOLUTION = 2.1
# The log's coarse clock lags by a tick, and a line's time is cut to 100 us.
SLACK = 0.05


class Failed(Exception):
    def __init__(self, fact, files, final=False):
        super().__init__(fact)
        self.fact = fact
        self.files = files
        # More lines cannot make it hold.
        self.final = final


def read_file(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def split_lines(text):
    """Lines as wc -l counts them: a last line without its newline yet is
    not counted but read."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def snapshot(work, texts=None):
    """{file: lines} of every process's output now, and CLOCK; each file's
    text into TEXTS when given."""
    now = {CLOCK: int(time.time() * 1e6)}
    for pattern in OUTPUTS:
        for path in sorted(glob.glob(os.path.join(work, pattern))):
            rel = os.path.relpath(path, work)
            text = read_file(path)
            now[rel] = text.count("\n")
            if texts is not None:
                texts[rel] = text
    return now


def read_marks(path):
    marks = {}
    with open(path) as f:
        for line in f:
            rel, count = line.rsplit(" ", 1)
            marks[rel] = int(count)
    return marks


def marks_text(marks):
    return "".join("%s %d\n" % kv for kv in marks.items())


# --- The I-CSCF's log ---------------------------------------------------------

# An entry's first line: [SEQNO] MMDD HH:MM:SS.FFFF INST (SOURCE, LINE) LEV TEXT;
# an INFO or debug entry may go on over more lines.
ENTRY = re.compile(r"\[(\d+)\] (\d\d)(\d\d) (\d\d):(\d\d):(\d\d)(\.\d+) -?\d+ \((.*?) *, *(-?\d+)\) (\S{3}) (.*)")
LIMITED = ("WAR", "MIN", "MAJ", "CRI")
HIGH = ("MIN", "MAJ", "CRI")
# Lines a call site did not write: told alone by the sweep under the site's
# source and line, or after the site's next line.
BARE_COUNT = re.compile(r"and (\d+) more like this in (\d+) s")
SUFFIX_COUNT = re.compile(r" \(and (\d+) more like this in (\d+) s\)$")


class Entry:
    def __init__(self, index, seq, when, site, lev, text):
        self.index = index  # its first line's, from 0
        self.seq = seq
        self.when = when
        self.site = site  # (source, line)
        self.lev = lev
        self.text = text
        m = BARE_COUNT.fullmatch(text)
        self.bare = m is not None
        m = m or SUFFIX_COUNT.search(text)
        # The lines it counts fell from its site's line before (since, None
        # when not found) to at most secs later.
        self.secs = int(m.group(2)) if m else None
        self.since = None

    def line(self):
        return "[%d] %s (%s, %s) %s %s" % (self.seq, time.strftime("%H:%M:%S", time.localtime(self.when)),
                                           self.site[0], self.site[1], self.lev, self.text)


def log_time(m, near):
    """Seconds since the epoch of an entry's local MMDD HH:MM:SS.FFFF, in the
    year that puts it nearest NEAR."""
    year = time.localtime(near).tm_year
    best = None
    for y in (year - 1, year, year + 1):
        t = time.mktime((y, int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5)), int(m.group(6)),
                         0, 0, -1)) + float(m.group(7))
        if best is None or abs(t - near) < abs(best - near):
            best = t
    return best


def log_entries(lines, near):
    """The entries of a process log, each count with its site's line before
    (a process's first line of a site is whole, so a new process's count
    finds its own)."""
    out = []
    last = {}
    for i, l in enumerate(lines):
        m = ENTRY.match(l)
        if not m:
            continue
        e = Entry(i, int(m.group(1)), log_time(m, near), (m.group(8), m.group(9)), m.group(10), m.group(11))
        if e.lev in LIMITED:
            if e.secs is not None:
                e.since = last.get(e.site)
            last[e.site] = e.when
        out.append(e)
    return out


class Scenario:
    def __init__(self, work, n):
        self.work = work
        self.n = n
        self.dir = os.path.join(work, "s%d" % n)
        self.marks = read_marks(os.path.join(self.dir, "marks"))
        self.texts = {}
        ended = os.path.join(self.dir, "ended")
        # Judged before: its window as it was then; else up to now.
        self.first = not os.path.isfile(ended)
        self.ends = snapshot(work, self.texts) if self.first else read_marks(ended)
        began, until = self.marks.pop(CLOCK, None), self.ends.pop(CLOCK)
        self.began = began / 1e6 if began is not None else None
        self.until = until / 1e6
        self.entries = {}
        self.counts = []

    def keep_end(self):
        """The window as judged, for a judgement again and the next scenario."""
        with open(os.path.join(self.dir, "ended"), "w") as f:
            f.write(marks_text(dict(self.ends, **{CLOCK: int(self.until * 1e6)})))

    def path(self, rel):
        return os.path.join(self.work, rel)

    def all_lines(self, rel):
        if rel not in self.texts:
            self.texts[rel] = read_file(self.path(rel))
        return split_lines(self.texts[rel])

    def lines(self, rel):
        """The lines the file got during the scenario."""
        all_lines = self.all_lines(rel)
        return all_lines[self.marks.get(rel, 0):self.ends.get(rel, len(all_lines))]

    def log(self, rel):
        if rel not in self.entries:
            self.entries[rel] = log_entries(self.all_lines(rel), self.began or self.until)
        return self.entries[rel]

    def written(self, rel, levels):
        """Entries of the process log at those levels written during the
        scenario, count lines alone left out."""
        start, end = self.marks.get(rel, 0), self.ends.get(rel, len(self.all_lines(rel)))
        return [e for e in self.log(rel) if start <= e.index < end and e.lev in levels and not e.bare]

    def events(self, rel, levels):
        """The scenario's events in the process log at those levels: the
        entries written during it, and every count line, written then or
        later, whose lines may have fallen in its window."""
        start, end = self.marks.get(rel, 0), self.ends.get(rel, len(self.all_lines(rel)))

        def counted_here(e):
            if e.secs is None:
                return False
            if e.since is None or self.began is None:
                return e.index < end
            return e.since <= self.until and e.since + e.secs + SLACK > self.began

        return [e for e in self.log(rel) if e.index >= start and e.lev in levels
                and ((e.index < end and not e.bare) or counted_here(e))]

    def fact(self, ok, text, *files, final=False):
        if not ok:
            raise Failed(text, [self.path(f) for f in files], final)

    def count(self, label, got, want, text, *files):
        """A count shown on the report line; wrong, the scenario fails."""
        self.counts.append("%s %d/%d" % (label, got, want))
        self.fact(got == want, "%s: %d, expected %d" % (text, got, want), *files, final=got > want)

    # --- SIPp -------------------------------------------------------------

    def sipp(self, *roles):
        """Every SIPp peer of the scenario ended with 0."""
        rcs = {r: self.read("s%d/%s.rc" % (self.n, r)).strip() for r in roles}
        self.counts.append("SIPp peers ok %d/%d" % (sum(rc == "0" for rc in rcs.values()), len(roles)))
        for r, rc in rcs.items():
            self.fact(rc == "0", "SIPp %s ended with %s" % (r, rc or "nothing"),
                      "s%d/%s.err" % (self.n, r), "s%d/%s.msg" % (self.n, r))

    def read(self, rel):
        return read_file(self.path(rel))

    def received(self, role, start=None):
        """The messages SIPp peer ROLE received, each as (start line,
        {lower-case header name: [values]}), in order, retransmissions left
        out; only those whose start line begins with START when given."""
        text = self.read("s%d/%s.msg" % (self.n, role))
        out = []
        seen = set()
        for block in re.split(r"^-{20,}.*$", text, flags=re.M):
            m = re.search(r"message received \[\d+\] bytes :\s*\n\n(.*)", block, flags=re.S)
            # A message again, byte for byte, is its sender's retransmission
            # (a busy peer answers after the sender's timer).
            if not m or m.group(1) in seen:
                continue
            seen.add(m.group(1))
            msg = m.group(1).replace("\r", "")
            head = msg.split("\n\n", 1)[0].split("\n")
            hdrs = {}
            for h in head[1:]:
                if ":" in h:
                    name, value = h.split(":", 1)
                    hdrs.setdefault(name.strip().lower(), []).append(value.strip())
            if start is None or head[0].startswith(start):
                out.append((head[0], hdrs))
        return out

    # --- Stand-ins --------------------------------------------------------

    def grep(self, rel, *words):
        """Lines of the file from the scenario holding every word."""
        return [l for l in self.lines(rel) if all(w in l for w in words)]

    def cdrs(self, side):
        """The charging records host SIDE's CDRM wrote in the scenario."""
        rel = "host-%s/cdr-%s.jsonl" % (side.lower(), side)
        out = []
        for l in self.lines(rel):
            try:
                out.append(json.loads(l))
            except ValueError:
                self.fact(False, "a line of %s is not JSON" % rel, rel)
        return rel, out

    # --- Every scenario ---------------------------------------------------

    def common(self):
        missing = self.read("missing").strip()
        self.fact(not missing, "stand-ins missing: " + missing.replace("\n", "; "), "missing")
        rc = self.read("s%d/run.rc" % self.n).strip()
        self.fact(rc == "0", "the scenario's steps ended with %s" % rc, "s%d/run.out" % self.n)
        for rel in sorted(set(self.marks) | set(self.ends)):
            for l in self.lines(rel):
                self.fact("VIOLATION" not in l, "%s: %s" % (rel, l.strip()), rel)
                self.fact(not SANITIZER.search(l), "sanitizer report in %s: %s" % (rel, l.strip()), rel)
        dead = self.read("s%d/dead" % self.n).split()
        self.fact(not dead, "ended during the scenario: " + " ".join(dead),
                  *["%s.out" % d for d in dead])


def header(hdrs, name):
    return hdrs.get(name.lower(), [])


# --- The scenarios ------------------------------------------------------------


UAR = "CxUserRegStatus"
LIR = "CxUserLocation"
KINDS = {1: "EVENT", 2: "START", 3: "INTERIM", 4: "STOP", 5: "ATTEMPT", 6: "CANCEL"}


def field(line, name):
    m = re.search(r"(?:^|\s)%s=(\S*)" % re.escape(name), line)
    return m.group(1) if m else ""


def cdr_lines(s, side, kind):
    """CDR lines of host SIDE's CDRM of that kind."""
    rel = "host-%s/cdrm-sim.out" % side.lower()
    want = [k for k, v in KINDS.items() if v == kind][0]
    return rel, [l for l in s.grep(rel, "CDR ") if field(l, "type") == str(want)]


def nrcm(s, cls, side="a"):
    rel = "host-%s/nrcm-sim.out" % side
    return rel, [l for l in s.grep(rel, "RX CSCF_rqTran") if field(l, "cls") == cls]


def event_record(s, side, server=None, status=200):
    """One EVENT record of host SIDE, with that response and server name."""
    rel, events = cdr_lines(s, side, "EVENT")
    s.count("EVENT CDR", len(events), 1, "EVENT records of host %s" % side, rel)
    jrel, recs = s.cdrs(side)
    text = [json.dumps(r) for r in recs if r.get("mCallTicketType") == 1]
    s.fact(len(text) == 1, "host %s's CDRM file holds %d EVENT records" % (side, len(text)), jrel)
    s.fact('"mSIPResponse": %d' % status in text[0], "EVENT record without mSIPResponse %d" % status, jrel)
    if server:
        s.fact(server in text[0], "EVENT record without server name " + server, jrel)
    return field(events[0], "icid")


def register(s, scscf, ruri, auth):
    """A REGISTER that reached SCSCF with that Request-URI, P-ZQ-Auth as
    given (None: none)."""
    regs = s.received(scscf, "REGISTER")
    s.count("REGISTER at " + scscf, len(regs), 1, "REGISTERs at " + scscf, "s%d/%s.msg" % (s.n, scscf))
    line, h = regs[-1]
    s.fact(line == "REGISTER %s SIP/2.0" % ruri, "%s got '%s'" % (scscf, line), "s%d/%s.msg" % (s.n, scscf))
    got = header(h, "P-ZQ-Auth")
    if auth is None:
        s.fact(not got, "%s's REGISTER has P-ZQ-Auth: %s" % (scscf, got), "s%d/%s.msg" % (s.n, scscf))
    else:
        s.fact(got == [auth], "%s's REGISTER has P-ZQ-Auth %s, not '%s'" % (scscf, got, auth),
               "s%d/%s.msg" % (s.n, scscf))


def answered(s, what, rel="host-a/difm-sim.out"):
    """DIFM answered every query of that kind with a result."""
    for l in s.grep(rel, "SILENT", what):
        s.fact(False, "DIFM did not answer: " + l.strip(), rel)
    for l in s.grep(rel, "TX", what):
        s.fact(field(l, "result") == "1", "DIFM answered: " + l.strip(), rel)


def s1(s):
    uar = s.grep("host-a/difm-sim.out", "RX", UAR)
    s.count("UAR at DIFM", len(uar), 1, "UARs at host A's DIFM", "host-a/difm-sim.out")
    s.fact(field(uar[0], "type") == "0" and field(uar[0], "prid") == "alice_priv@home.test",
           "UAR not of type 0 with the username as private identity: " + uar[0].strip(), "host-a/difm-sim.out")
    answered(s, UAR)
    register(s, "scscf1", "sip:scscf1.home.test", None)
    event_record(s, "A", "sip:scscf1.home.test")
    s.sipp("ue", "scscf1")


def s2(s):
    answered(s, UAR)
    register(s, "scscf2", "sip:scscf2.home.test", "initial registration")
    rel, capa = nrcm(s, "capa")
    s.count("capability query at NRCM", len(capa), 1, "capability requests at host A's NRCM", rel)
    s.fact(field(capa[0], "kind") == "7" and field(capa[0], "prio") == "0",
           "capability request not of kind 7 with priority 0: " + capa[0].strip(), rel)
    event_record(s, "A")
    s.sipp("ue", "scscf2")


def sent_once(lines):
    """ld-sim's lines of messages, one for a message sent again (a timer of
    its sender, an answer a busy peer sent late): the same line but for the
    stamp."""
    seen = {}
    for l in lines:
        seen.setdefault(l.split(" ", 1)[-1], l)
    return list(seen.values())


def ld_out(s, to, method):
    """ld-sim's stamps (ms) of the process's outgoing METHOD towards TO."""
    rel = "host-a/ld-sim.out"
    return rel, [int(l.split()[0]) for l in s.grep(rel, " rx ", "to=" + to + " ", "line=" + method + " ")]


def s3(s):
    rel, dead = ld_out(s, "127.0.0.1:5079", "REGISTER")
    s.fact(len(dead) >= 1, "no REGISTER towards 127.0.0.1:5079", rel)
    uar = s.grep("host-a/difm-sim.out", "RX", UAR)
    s.count("UAR at DIFM", len(uar), 2, "UARs at host A's DIFM", "host-a/difm-sim.out")
    s.fact(field(uar[1], "type") == "2", "second UAR not of type 2: " + uar[1].strip(), "host-a/difm-sim.out")
    answered(s, UAR)
    register(s, "scscf2", "sip:scscf2.home.test", "initial registration")
    rel, live = ld_out(s, "127.0.0.1:5072", "REGISTER")
    # ld-sim stamps a message when it reads it, and the re-query waits for
    # two queries: a busy machine delays either stamp and the queries, so
    # the bounds show the 3 s wait and that the guard, not the transaction's
    # 32 s, sent it on (the I-CSCF's tests hold the guard on a driven clock).
    gap = live[0] - dead[0] if live else -1
    s.fact(2500 <= gap < 13000, "REGISTER to 5072 left %d ms after the one to 5079, not 2500-13000" % gap, rel)
    event_record(s, "A")
    s.sipp("ue", "scscf2")


def call_records(s, side, kinds):
    """Records of one context id and icid, one of each kind."""
    rel = "host-%s/cdrm-sim.out" % side.lower()
    found = {}
    for k in kinds:
        _, ls = cdr_lines(s, side, k)
        s.count(k + " CDR", len(ls), 1, "%s records of host %s" % (k, side), rel)
        found[k] = (field(ls[0], "ctx"), field(ls[0], "icid"))
    s.fact(len(set(found.values())) == 1, "records of more than one context or icid: %s" % found, rel)
    return found[kinds[0]]


def invite_at(s, role):
    inv = s.received(role, "INVITE")
    s.count("INVITE at " + role, len(inv), 1, "INVITEs at " + role, "s%d/%s.msg" % (s.n, role))
    return inv[0]


def s4(s):
    for cls, want in (("trust", 1), ("route", 1)):
        rel, ls = nrcm(s, cls)
        s.count(cls + " query at NRCM", len(ls), want, "%s requests at host A's NRCM" % cls, rel)
    lir = s.grep("host-a/difm-sim.out", "RX", LIR)
    s.count("LIR at DIFM", len(lir), 1, "LIRs at host A's DIFM", "host-a/difm-sim.out")
    answered(s, LIR)
    line, h = invite_at(s, "scscf1")
    msg = "s4/scscf1.msg"
    routes = header(h, "Route")
    s.fact(routes[:1] == ["<sip:scscf1.home.test;lr>"], "S-CSCF 1's INVITE has Route %s" % routes, msg)
    rr = header(h, "Record-Route")
    m = re.match(r"<sip:([^@>]*)@[^>]*;lr[;>]", rr[0]) if rr else None
    s.fact(m is not None and len(m.group(1)) == 28, "I-CSCF's Record-Route not a 28-character user with lr: %s" % rr,
           msg)
    call_records(s, "A", ["ATTEMPT", "START", "STOP"])
    s.sipp("caller", "scscf1")
    quiet(s)


def quiet(s, side="a"):
    """A call that ended normally is no event: host SIDE's I-CSCF wrote
    nothing at MIN and above during the scenario."""
    rel = "host-%s/ZOVE_0.log" % side
    high = s.events(rel, HIGH)
    s.count("lines at MIN+", len(high), 0, "host %s's I-CSCF lines at MIN and above (the first: %s)"
            % (side.upper(), high[0].line()[:200] if high else ""), rel)


def lir_failed(s, fc, cls, label, what):
    """The LIA failed with code FC, then one kind-9 request of class CLS
    went to host A's NRCM; its line."""
    lia = s.grep("host-a/difm-sim.out", "TX", LIR)
    s.fact(lia and field(lia[0], "fc") == fc, "no LIA with fail code %s: %s" % (fc, lia), "host-a/difm-sim.out")
    rel, ls = nrcm(s, cls)
    s.count(label, len(ls), 1, "%s at host A's NRCM" % what, rel)
    return rel, ls


def s5(s):
    rel, tr = lir_failed(s, "15001", "transit", "transit query at NRCM", "transit requests")
    s.fact(field(tr[0], "kind") == "9" and field(tr[0], "server") == "0" and field(tr[0], "unavail") == "0",
           "transit request not kind 9 without server name or HSS flag: " + tr[0].strip(), rel)
    line, h = invite_at(s, "transit")
    s.fact(line == "INVITE sip:unknown@other.test SIP/2.0", "transit peer got '%s'" % line, "s5/transit.msg")
    s.fact(not header(h, "Route"), "transit peer's INVITE has Route %s" % header(h, "Route"), "s5/transit.msg")
    s.sipp("caller", "transit")
    quiet(s)


def s6(s):
    lir_failed(s, "5", "unavail", "HSS-unavailable query at NRCM", "kind-9 requests with mUnavailHSS 1")
    invite_at(s, "scscf2")
    s.sipp("caller", "scscf2")


def s7(s):
    ms = s.received("scscf1", "MESSAGE")
    s.count("MESSAGE at scscf1", len(ms), 1, "MESSAGEs at S-CSCF 1", "s7/scscf1.msg")
    _, h = ms[0]
    for name in ("P-Asserted-Identity", "P-Access-Network-Info"):
        s.fact(not header(h, name), "S-CSCF 1's MESSAGE has %s" % name, "s7/scscf1.msg")
    pcv = header(h, "P-Charging-Vector")
    m = re.search(r'icid-value="?([^";]+)', pcv[0]) if pcv else None
    s.fact(m is not None, "S-CSCF 1's MESSAGE has no P-Charging-Vector icid-value", "s7/scscf1.msg")
    icid = event_record(s, "A")
    s.fact(icid == m.group(1), "EVENT record's icid %s, the MESSAGE's %s" % (icid, m.group(1)),
           "host-a/cdrm-sim.out", "s7/scscf1.msg")
    s.sipp("ue", "scscf1")


def s8(s):
    opts = s.received("peer", "OPTIONS")
    s.count("OPTIONS at peer", len(opts), 1, "OPTIONS at the peer", "s8/peer.msg")
    body = s.read("s8/peer.msg")
    s.fact("Route-Inhibit: yes" in body, "the peer's OPTIONS does not say Route-Inhibit: yes", "s8/peer.msg")
    rel = "host-a/nrsh-sim.out"
    rs = s.grep(rel, "RX CSCF_rsDomSts")
    s.fact(rs and field(rs[-1], "result") == "1", "NRSH's domsts result not 1: %s" % rs, rel)
    rq = s.grep(rel, "RX CSCF_rqDomSts")
    s.count("domain status at NRSH", len(rq), 2, "CSCF_rqDomSts at host A's NRSH", rel)
    s.fact(all(field(l, "stsname").endswith("DOMUBLK") for l in rq), "CSCF_rqDomSts not DOMUBLK: %s" % rq, rel)
    for role, status in (("peer-yes", "200"), ("peer-no", "503")):
        got = [l for l, _ in s.received(role, "SIP/2.0")]
        s.fact(bool(got) and got[-1].split()[1] == status,
               "%s got %s, expected %s" % (role, got, status), "s8/%s.msg" % role)
    s.sipp("peer", "peer-yes", "peer-no")


# The new active's word on the I-CSCF's cluster.
BECAME_ACTIVE = "HA STATUS CHANGED (STANDBY) ---> (ACTIVE) :: VIRTUAL CLUSTER(1)"


def s9(s):
    a, b = "host-a/ZOVE_0.log", "host-b/ZOVE_0.log"
    left = s.grep(b, "left to the active side")
    s.fact(left, "host B's standby start does not leave the copied rows alone", b)
    before, after = s.read("s9/rows-before").strip(), s.read("s9/rows-after").strip()
    s.fact(before == after and before not in ("", "none", "unreadable"),
           "host B's I-CSCF call rows changed at its standby start: %s, then %s" % (before, after),
           "s9/rows-before", "s9/rows-after")
    out = s.grep(a, "unloaded.")
    s.fact(out and "STABLE CALLs:1 " in out[-1], "host A did not unload 1 stable call: %s" % out, a)
    got = s.grep(b, "LOADING COMPLETED")
    m = re.search(r"CALLs\((\d+)\) LOADING COMPLETED\. RELEASED CALLs\((\d+)\)", got[-1]) if got else None
    s.fact(m, "host B did not complete loading its calls", b)
    shown = [l.split(" MAJ ")[-1] for l in got]
    s.count("calls B kept", int(m.group(1)), 1, "host B's kept calls: %s" % shown, b)
    s.count("released", int(m.group(2)), 0, "host B's released calls: %s" % shown, b)
    # At the shipped levels the operator reads that the new active is so.
    told = [e for e in s.written(b, LIMITED) if BECAME_ACTIVE in e.text]
    s.count("ACTIVE told by B", len(told), 1, "host B's lines at WARN and above saying its cluster became active", b)
    rel = "host-a/ld-sim.out"
    switch = int(s.read("s9/switch") or 0)
    after = s.lines(rel)[switch - s.marks.get(rel, 0):]
    bye = sent_once([l for l in after if " rx " in l and "line=BYE " in l and "to=127.0.0.1:5071 " in l])
    s.count("BYE via A", sum(field(l, "host") == "1" for l in bye), 0, "BYEs host A relayed after the switch", rel)
    s.count("via B", sum(field(l, "host") == "2" for l in bye), 1, "BYEs host B relayed after the switch", rel)
    # A request host A sent before the switch (an earlier scenario's REGISTER
    # to a silent S-CSCF) is sent again by its transaction's own timer until
    # that ends: no new message.
    def sent(l):
        return field(l, "host") == "1" and " rx " in l and "type=20" in l

    def what(l):
        return field(l, "to"), l.partition(" line=")[2]

    earlier = {what(l) for l in s.all_lines(rel)[:switch] if sent(l)}
    from_a = [l for l in after if sent(l) and what(l) not in earlier]
    s.count("any SIP via A", len(from_a), 0, "SIP host A sent after the switch (not sent before it)", rel)
    s.sipp("caller", "scscf1")
    _, ctx = call_records_of(s, "A", "ATTEMPT")
    rel, stops = cdr_lines(s, "B", "STOP")
    s.fact([l for l in stops if field(l, "ctx") == ctx], "no STOP record of context %s at host B" % ctx, rel)


def s10(s):
    host = s.read("s10/active").strip() or "host-a"
    difm = host + "/difm-sim.out"
    lir = s.grep(difm, "RX", LIR)
    s.count("LIR at DIFM", len(lir), 2, "LIRs at %s's DIFM (caller's, then callee's)" % host, difm)
    answered(s, LIR, difm)
    for role in ("scscf4", "scscf1"):
        invite_at(s, role)
    ok = [l for l, h in s.received("as", "SIP/2.0 200") if any("INVITE" in c for c in header(h, "CSeq"))]
    s.count("200 at as", len(ok), 1, "200s to the INVITE at the application server", "s10/as.msg")
    rows = [l for l in s.read("s10/rows-in-use").splitlines() if l.strip()]
    s.count("rows in use", len(rows), 0, "%s's replicated rows still in use: %s" % (host, rows), "s10/rows-in-use",
            host + "/ridu_daemon.out")
    quiet(s, host[-1])
    s.sipp("as", "scscf4", "scscf1")


def call_records_of(s, side, kind):
    rel, ls = cdr_lines(s, side, kind)
    s.fact(ls, "no %s record at host %s" % (kind, side), rel)
    return rel, field(ls[0], "ctx")


SCENARIOS = {
    1: ("REGISTER by name", s1),
    2: ("REGISTER by capabilities", s2),
    3: ("S-CSCF not answering, re-query", s3),
    4: ("INVITE via LIR", s4),
    5: ("INVITE to unknown user, transit", s5),
    6: ("HSS unavailable, fallback", s6),
    7: ("stand-alone MESSAGE", s7),
    8: ("OPTIONS domain status", s8),
    9: ("switch-over mid-dialog", s9),
    10: ("INVITE from an AS, spiral", s10),
}


def shm_digest(key):
    """SHA-256 of the System V segment of that key, read without writing."""
    import ctypes
    import hashlib
    size = None
    with open("/proc/sysvipc/shm") as f:
        for line in f.readlines()[1:]:
            w = line.split()
            if int(w[0]) == key:
                size = int(w[3])
    if size is None:
        return "none"
    libc = ctypes.CDLL(None, use_errno=True)
    libc.shmat.restype = ctypes.c_void_p
    libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    libc.shmdt.argtypes = [ctypes.c_void_p]
    shmid = libc.shmget(key, 0, 0)
    if shmid < 0:
        return "unreadable"
    addr = libc.shmat(shmid, None, 0o10000)  # SHM_RDONLY
    if addr in (None, ctypes.c_void_p(-1).value):
        return "unreadable"
    digest = hashlib.sha256(ctypes.string_at(addr, size)).hexdigest()
    libc.shmdt(addr)
    return "%s size=%d" % (digest, size)


CHG = re.compile(r"tblId\((\d+)\) clustId\((\d+)\) genShmOp_(\w+) index\((\d+)\)")


def rows_in_use(path):
    """{(table id, cluster): sorted row indexes} of the rows the replication
    daemon's change notices leave in use: set or updated, not reset since."""
    used = {}
    with open(path, errors="replace") as f:
        for line in f:
            if not line.startswith("MSG CHG_INFO"):
                continue
            for tbl, clust, op, idx in CHG.findall(line):
                rows = used.setdefault((int(tbl), int(clust)), set())
                if op == "Clean":
                    rows.clear()
                elif op == "Reset":
                    rows.discard(int(idx))
                elif op in ("Set", "Update"):
                    rows.add(int(idx))
    return {k: sorted(r) for k, r in used.items() if r}


def usage(why):
    """What is wrong with the command line, then how to use it; exit 2."""
    print("check.py: %s\n\n%s" % (why, __doc__.strip()), file=sys.stderr)
    return 2


def main():
    if sys.argv[1:] == ["--list"]:
        for n, (name, _) in sorted(SCENARIOS.items()):
            print("%d %s" % (n, name))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "--rows-in-use":
        if not os.path.isfile(sys.argv[2]):
            return usage("--rows-in-use %s: no such file" % sys.argv[2])
        used = rows_in_use(sys.argv[2])
        for (tbl, clust), rows in sorted(used.items()):
            print("tblId(%d) clustId(%d) rows %s" % (tbl, clust, ",".join(map(str, rows))))
        return 1 if used else 0
    if sys.argv[1:] == ["--sanitizer-pattern"]:
        print(SANITIZER.pattern)
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "--shm-digest":
        try:
            key = int(sys.argv[2], 0)
        except ValueError:
            return usage("--shm-digest %s: not a key" % sys.argv[2])
        print(shm_digest(key))
        return 0
    if sys.argv[1:] in (["--help"], ["-h"]):
        print(__doc__.strip())
        return 0
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--marks":
        if not os.path.isdir(args[1]):
            return usage("--marks %s: no such folder" % args[1])
        sys.stdout.write(marks_text(snapshot(args[1])))
        return 0
    if args[:1] == ["--after"]:
        ns = [int(a) if a.isdigit() else None for a in args[2:]]
        if len(args) < 3 or any(n not in SCENARIOS for n in ns):
            return usage("--after needs a work folder and scenario numbers (%s)"
                         % ", ".join(map(str, sorted(SCENARIOS))))
        # Only those judged before: their windows are known.
        failed = [n for n in ns if os.path.isfile(os.path.join(args[1], "s%d" % n, "ended"))
                  and not report(*judge(args[1], n), quiet=True)]
        return 1 if failed else 0
    n = int(args[1]) if len(args) == 2 and args[1].isdigit() else None
    if args and args[0].startswith("-"):
        return usage("%s: unknown option, or its argument missing" % args[0])
    if n not in SCENARIOS:
        return usage("a work folder and a scenario number (%s) are needed" % ", ".join(map(str, sorted(SCENARIOS))))
    work = args[0]
    marks = os.path.join(work, "s%d" % n, "marks")
    if not os.path.isfile(marks):
        return usage("%s is no work folder of scripts/run.sh that ran scenario %d (no %s)" % (work, n, marks))
    return 0 if report(*settle(work, n)) else 1


def settle(work, n):
    """judge; the first time, again while a fact fails that more lines may
    make hold (what the steps caused may still be on its way), for up to
    SETTLE s; then the window as judged is kept."""
    s, failed = judge(work, n)
    if s.first:
        end = time.monotonic() + SETTLE
        while failed is not None and not failed.final and time.monotonic() < end:
            time.sleep(0.5)
            s, failed = judge(work, n)
        s.keep_end()
    return s, failed


def judge(work, n):
    """The scenario as its files stand, and the first fact that failed (None
    when all held)."""
    d = os.path.join(work, "s%d" % n)
    rc = os.path.join(d, "run.rc")
    if not os.path.isfile(os.path.join(d, "ended")) and os.path.isfile(rc):
        # The window ends no sooner than RESOLUTION after the steps.
        wait = os.path.getmtime(rc) + RESOLUTION - time.time()
        if wait > 0:
            time.sleep(wait)
    s = Scenario(work, n)
    try:
        s.common()
        SCENARIOS[n][1](s)
    except Failed as f:
        return s, f
    except (IndexError, KeyError) as e:
        return s, Failed("an expected message or record is missing (%r)" % e, [])
    return s, None


def report(s, failed, quiet=False):
    """The scenario's line, and for a failure what failed and where to read;
    with QUIET, only a failure's. True when it passed."""
    name = SCENARIOS[s.n][0]
    if failed is None:
        if not quiet:
            print("%2d %-34s PASS  %s" % (s.n, name, ", ".join(s.counts)))
        return True
    print("%2d %-34s FAIL  %s" % (s.n, name, ", ".join(s.counts)))
    print("     first failed: %s" % failed.fact)
    if failed.files:
        print("     read: %s" % " ".join(failed.files))
    return False


if __name__ == "__main__":
    sys.exit(main())
