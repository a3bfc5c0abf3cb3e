#!/usr/bin/env python3
"""scripts/run.sh's refusals before anything starts, and check.py's reading
of the replication daemon's change notices.

    run_options_test.py REPO
"""
import glob
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock

REPO = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../.."))
# run.sh and what it reads before start-up, in a tree of the test's own that
# another user may read (the checkout may be closed to it).
TREE = tempfile.TemporaryDirectory()
os.chmod(TREE.name, 0o755)
for rel in ("scripts/run.sh", "scripts/deps.sh", "sim/node/check.py"):
    os.makedirs(os.path.join(TREE.name, os.path.dirname(rel)), mode=0o755, exist_ok=True)
    shutil.copy(os.path.join(REPO, rel), os.path.join(TREE.name, rel))
RUN = os.path.join(TREE.name, "scripts/run.sh")
sys.path.insert(0, os.path.join(REPO, "sim/node"))
import check  # noqa: E402

SCENARIOS = [l.split(" ", 1)[0] for l in
             subprocess.run([sys.executable, os.path.join(REPO, "sim/node/check.py"), "--list"],
                            capture_output=True, text=True, check=True).stdout.splitlines()]


NOBODY = 65534


def run(*args):
    """run.sh with ARGS; as root, run as another user, so that an option
    run.sh failed to refuse ends at the root check instead of starting the
    node."""
    cmd = ["bash", RUN, *args]
    if os.geteuid() == 0:
        cmd = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", *cmd]
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=120, cwd="/")
    return p.returncode, p.stdout, p.stderr


class Refusals(unittest.TestCase):
    def test_help_explains_every_option_and_scenario(self):
        rc, out, err = run("--help")
        self.assertEqual(rc, 0, err)
        for opt in ("--only", "--keep", "--build", "--load", "-- OPTIONS", "--help"):
            self.assertIn("\n  " + opt, out)
        for n in SCENARIOS:
            self.assertRegex(out, r"\n  %s \S" % n)

    def test_a_scenario_that_does_not_exist_is_refused_with_the_list(self):
        for only in ("99", "abc", "4,99", "0", ",", "4,"):
            with self.subTest(only=only):
                rc, out, err = run("--only", only)
                self.assertEqual(rc, 2, out + err)
                self.assertIn("no scenario", err)
                self.assertIn("\n  9 switch-over mid-dialog", err)
                self.assertNotIn("node up", out)

    def test_misused_options_are_refused_in_a_line_and_the_usage(self):
        for args, says in ((["--bogus"], "unknown option --bogus"),
                           (["--only"], "--only needs"),
                           (["--build"], "--build needs"),
                           (["--", "--rates", "5"], "options after -- are for --load"),
                           (["--load", "--only", "3"], "--load runs none")):
            with self.subTest(args=args):
                rc, out, err = run(*args)
                self.assertEqual(rc, 2, out + err)
                self.assertEqual(err.splitlines()[0], "scripts/run.sh: " + err.splitlines()[0].split(": ", 1)[1])
                self.assertIn(says, err.splitlines()[0])
                self.assertTrue(err.splitlines()[1].startswith("usage: "))

    def test_a_missing_or_unbuilt_build_folder_is_one_line(self):
        with tempfile.TemporaryDirectory() as d:
            os.chmod(d, 0o755)
            for folder, says in ((os.path.join(d, "none"), "no such folder"), (d, "not a built tree")):
                with self.subTest(folder=folder):
                    rc, out, err = run("--build", folder)
                    self.assertEqual(rc, 2, out + err)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn(says, err)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    def test_a_user_without_root_is_told_before_anything_is_built(self):
        rc, out, err = run()
        self.assertEqual(rc, 1, out + err)
        self.assertIn("needs root", err)
        self.assertEqual(out, "")


class CheckUsage(unittest.TestCase):
    """check.py asked wrongly prints what is wrong and its usage, never a
    traceback."""

    def test_a_wrong_command_line_gets_the_usage(self):
        with tempfile.TemporaryDirectory() as d:
            cases = (
                ([], 2, "a work folder and a scenario number"),
                (["--help"], 0, ""),
                ([os.path.join(d, "none"), "4"], 2, "no work folder of scripts/run.sh"),
                ([d, "4"], 2, "no work folder of scripts/run.sh"),
                ([d, "x"], 2, "a work folder and a scenario number"),
                ([d, "99"], 2, "a work folder and a scenario number"),
                (["--bogus"], 2, "--bogus: unknown option"),
                (["--rows-in-use", os.path.join(d, "none")], 2, "no such file"),
                (["--marks", os.path.join(d, "none")], 2, "no such folder"),
                (["--after", d], 2, "--after needs a work folder and scenario numbers"),
                (["--after", d, "99"], 2, "--after needs a work folder and scenario numbers"),
            )
            for args, want_rc, says in cases:
                with self.subTest(args=args):
                    p = subprocess.run([sys.executable, os.path.join(REPO, "sim/node/check.py"), *args],
                                       capture_output=True, text=True, timeout=60)
                    self.assertEqual(p.returncode, want_rc, p.stdout + p.stderr)
                    self.assertNotIn("Traceback", p.stderr)
                    self.assertIn("    check.py WORK N\n", p.stdout if want_rc == 0 else p.stderr)
                    if says:
                        self.assertIn(says, p.stderr.splitlines()[0])


def fake_commands(d, locked_calls):
    """A folder of stand-ins for the package tools: sip-tester is missing,
    and apt-get finds the package lock held for its first LOCKED_CALLS
    calls; every call's arguments are written to D/calls."""
    bin_dir = os.path.join(d, "bin")
    os.makedirs(bin_dir)
    scripts = {
        "dpkg-query": '[ "${@: -1}" = sip-tester ] && echo "unknown ok not-installed" || echo "install ok installed"',
        "locale": "echo de_DE.utf8",
        "apt-get": ('n=$(cat %(d)s/n 2>/dev/null || echo 0); echo $((n + 1)) >%(d)s/n\n'
                    'if [ "$n" -lt %(locked)d ]; then\n'
                    '  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2\n'
                    '  echo "E: Unable to lock directory /var/lib/apt/lists/" >&2\n'
                    '  exit 100\n'
                    'fi\n'
                    'echo "$*" >>%(d)s/calls' % {"d": d, "locked": locked_calls}),
    }
    for name, body in scripts.items():
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/bash\n" + body + "\n")
        os.chmod(path, 0o755)
    return bin_dir


class PackageLock(unittest.TestCase):
    """deps.sh waits, and says so, while another installation holds the
    package lock (a fresh machine's automatic updates)."""

    def deps(self, d, locked_calls, wait=None):
        env = dict(os.environ, PATH=fake_commands(d, locked_calls) + ":" + os.environ["PATH"])
        if wait is not None:
            env["DEPS_LOCK_WAIT"] = str(wait)
        p = subprocess.run(["bash", os.path.join(TREE.name, "scripts/deps.sh")], capture_output=True, text=True,
                           timeout=120, env=env)
        try:
            with open(os.path.join(d, "calls")) as f:
                return p, f.read().splitlines()
        except FileNotFoundError:
            return p, []

    def test_the_install_waits_for_the_lock_and_says_so(self):
        with tempfile.TemporaryDirectory() as d:
            p, calls = self.deps(d, 2)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("waiting for the package lock (held by process 4242 (apt-get))", p.stderr)
            self.assertEqual(p.stderr.count("waiting for the package lock"), 1, p.stderr)
            self.assertEqual(calls, ["update -qq", "install -y -qq sip-tester"])

    def test_a_lock_never_let_go_ends_the_wait_with_a_line(self):
        with tempfile.TemporaryDirectory() as d:
            p, calls = self.deps(d, 1000, wait=4)
            self.assertEqual(p.returncode, 100, p.stderr)
            self.assertIn("waiting for the package lock", p.stderr)
            self.assertIn("the package lock is still held after 4 s", p.stderr)
            self.assertEqual(calls, [])


@unittest.skipUnless(os.geteuid() == 0, "run.sh's steps run only as root")
class FailedStep(unittest.TestCase):
    """run.sh names the step that failed before the node starts."""

    def test_the_failed_step_is_named(self):
        tools = all(shutil.which(c) for c in ("sipp", "python3", "unshare", "nsenter", "setpriv", "mkfifo", "ss",
                                               "cmake"))
        # A tree without the sources: the deps step as given, then cmake finds nothing to configure.
        for deps, says, want_rc in (("echo 'E: Could not get lock' >&2; exit 100",
                                     "installing what the build needs (scripts/deps.sh) failed (exit 100)", 100),
                                    ("exit 0", "configuring build (cmake) failed (exit 1)", 1)):
            with self.subTest(deps=deps), tempfile.TemporaryDirectory() as d:
                if deps == "exit 0" and not tools:
                    self.skipTest("the commands run.sh checks for are missing")
                os.makedirs(os.path.join(d, "scripts"))
                shutil.copy(RUN, os.path.join(d, "scripts/run.sh"))
                with open(os.path.join(d, "scripts/deps.sh"), "w") as f:
                    f.write(deps + "\n")
                p = subprocess.run(["bash", os.path.join(d, "scripts/run.sh")], capture_output=True, text=True,
                                   timeout=120, cwd="/")
                self.assertEqual(p.returncode, want_rc, p.stdout + p.stderr)
                self.assertEqual(p.stderr.splitlines()[-1], "scripts/run.sh: " + says, p.stderr)
                self.assertFalse(os.path.exists(os.path.join(d, "build", "build.ninja")))


class RowsInUse(unittest.TestCase):
    def rows(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".out") as f:
            f.write(text)
            f.flush()
            return check.rows_in_use(f.name)

    def test_rows_are_in_use_from_set_until_reset_or_clean(self):
        chg = "MSG CHG_INFO size(0) cnt(0) seq(%d) : " + " | "
        cases = (
            ("no notice", [], {}),
            ("a call set", ["tblId(7) clustId(1) genShmOp_Set index(0)"], {(7, 1): [0]}),
            ("set then reset", ["tblId(7) clustId(1) genShmOp_Set index(0)",
                                "tblId(7) clustId(1) genShmOp_Update index(0)",
                                "tblId(7) clustId(1) genShmOp_Reset index(0)"], {}),
            # An earlier call still in its wait while the next one is set.
            ("one of two reset", ["tblId(7) clustId(1) genShmOp_Set index(0)",
                                  "tblId(7) clustId(1) genShmOp_Set index(1)",
                                  "tblId(7) clustId(1) genShmOp_Reset index(0)"], {(7, 1): [1]}),
            ("clusters apart", ["tblId(7) clustId(1) genShmOp_Set index(0)",
                                "tblId(7) clustId(2) genShmOp_Set index(0)",
                                "tblId(7) clustId(1) genShmOp_Clean index(4294967295)"], {(7, 2): [0]}),
            ("tables apart", ["tblId(7) clustId(1) genShmOp_Set index(3)",
                              "tblId(8) clustId(1) genShmOp_Reset index(3)"], {(7, 1): [3]}),
        )
        for name, recs, want in cases:
            with self.subTest(name):
                text = "LISTEN 30002\nACCEPT\nCOPY tblId(7) parts(1) bytes(10)\n"
                text += "".join("MSG CHG_INFO size(40) cnt(1) seq(%d) : %s\n" % (i + 2, r) for i, r in enumerate(recs))
                self.assertEqual(self.rows(text), want)

    def test_records_of_one_notice_apply_in_order(self):
        text = ("MSG CHG_INFO size(88) cnt(2) seq(2) : tblId(7) clustId(1) genShmOp_Set index(5) | "
                "tblId(7) clustId(1) genShmOp_Reset index(5)\n")
        self.assertEqual(self.rows(text), {})


class ScenarioWindow(unittest.TestCase):
    """A scenario's judge counts the lines of its own events: a count line of
    the I-CSCF's log by when the lines it counts fell, wherever it is
    written; retransmissions once."""

    BASE = time.mktime((2026, 12, 16, 12, 0, 0, 0, 0, -1))

    def scenario(self, before, during, after, began=100, ended=130, files=None):
        """Scenario 4 of a work folder whose host A log holds BEFORE, DURING
        and AFTER its window [BEGAN, ENDED] s, each (s, source, line, level,
        text); FILES: {path: text} of the scenario folder."""
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        os.makedirs(os.path.join(d, "host-a"))
        os.makedirs(os.path.join(d, "s4"))
        lines = []
        for seq, (t, src, line, lev, text) in enumerate(before + during + after, 1):
            at = time.localtime(self.BASE + t)
            lines.append("[%d] %02d%02d %s.%04d 0 (%-14s, %4d) %s %s" % (
                seq, at.tm_mon, at.tm_mday, time.strftime("%H:%M:%S", at), int(t % 1 * 10000), src, line, lev, text))
        with open(os.path.join(d, "host-a/ZOVE_0.log"), "w") as f:
            f.write("".join(l + "\n" for l in lines))
        for name, n, t in (("marks", len(before), began), ("ended", len(before) + len(during), ended)):
            with open(os.path.join(d, "s4", name), "w") as f:
                f.write("host-a/ZOVE_0.log %d\n@time %d\n" % (n, (self.BASE + t) * 1e6))
        for name, text in (files or {}).items():
            with open(os.path.join(d, "s4", name), "w") as f:
                f.write(text)
        return check.Scenario(d, 4)

    def high(self, s):
        """Host A's lines at MIN and above that the judge counts."""
        try:
            check.quiet(s)
        except check.Failed:
            pass
        return int(s.counts[-1].split()[-1].split("/")[0])

    def test_count_lines_are_the_lines_of_the_window_they_counted_in(self):
        start = (10, "BcmMain", 820, "MIN", "<bcmHaEventHandler> : I have no clustInfo(2)")
        own = (105, "ZoveCall", 40, "MIN", "<newCall> : fail")
        cases = (
            ("a line of the window", [], [own], [], 1),
            ("a line below MIN", [], [(105, "ZoveCall", 40, "WAR", "fail")], [], 0),
            ("a count of start-up lines", [start], [(105, "BcmMain", 820, "MIN", "and 2 more like this in 1 s")],
             [], 0),
            ("a count of the scenario before's lines",
             [(90, "BcmMain", 827, "CRI", "HA STATUS CHANGED"), (92, "BcmMain", 827, "CRI", "and 1 more like this in 4 s")],
             [(112, "BcmMain", 827, "CRI", "and 1 more like this in 5 s")], [], 0),
            ("a count whose lines may have fallen in the window", [(97, "BcmMain", 827, "CRI", "HA")],
             [(107, "BcmMain", 827, "CRI", "and 1 more like this in 4 s")], [], 1),
            ("a count whose lines fell before it, to the second", [(97.5, "BcmMain", 827, "CRI", "HA")],
             [(107, "BcmMain", 827, "CRI", "and 1 more like this in 2 s")], [], 0),
            ("a line whole with the count of start-up lines",
             [start], [(105, "BcmMain", 820, "MIN", "I have no clustInfo(3) (and 2 more like this in 1 s)")], [], 1),
            ("a line of the next scenario", [], [], [(131, "ZoveCall", 40, "MIN", "fail")], 0),
            ("a count of the window's lines written after it", [], [own],
             [(140, "ZoveCall", 40, "MIN", "and 3 more like this in 4 s")], 2),
            ("a line after the window with the count of the window's lines", [], [own],
             [(131, "ZoveCall", 40, "MIN", "fail (and 3 more like this in 9 s)")], 2),
            ("a count after the window of lines after it", [], [own],
             [(131, "ZoveCall", 40, "MIN", "fail"), (150, "ZoveCall", 40, "MIN", "and 3 more like this in 9 s")], 1),
        )
        for name, before, during, after, want in cases:
            with self.subTest(name):
                self.assertEqual(self.high(self.scenario(before, during, after)), want)

    def test_a_message_sent_again_is_one(self):
        invite = "INVITE sip:alice@home.test SIP/2.0\r\nCall-ID: 1\r\nCSeq: 1 INVITE\r\n\r\n"
        ack = "ACK sip:alice@home.test SIP/2.0\r\nCall-ID: 1\r\nCSeq: 1 ACK\r\n\r\n"
        msg = "".join("----------------------------------------------- 2026-12-16 12:00:0%d.0\n"
                      "UDP message received [%d] bytes :\n\n%s\n" % (i, len(m), m)
                      for i, m in enumerate((invite, invite, ack)))
        s = self.scenario([], [], [], files={"scscf1.msg": msg})
        self.assertEqual([l for l, _ in s.received("scscf1")],
                         ["INVITE sip:alice@home.test SIP/2.0", "ACK sip:alice@home.test SIP/2.0"])
        bye = " host=2 rx inst 0 type=20 len=300 to=127.0.0.1:5071 line=BYE sip:x SIP/2.0 cid=c cseq=%d BYE"
        self.assertEqual(check.sent_once(["10" + bye % 2, "510" + bye % 2, "520" + bye % 3]),
                         ["10" + bye % 2, "520" + bye % 3])


    def test_a_record_written_after_the_steps_is_waited_for_and_the_window_kept(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        files = {
            "missing": "",
            "s1/run.rc": "0\n", "s1/dead": "", "s1/ue.rc": "0\n", "s1/scscf1.rc": "0\n",
            "s1/scscf1.msg": "----------------------------------------------- 2026-12-16 12:00:00.0\n"
                             "UDP message received [40] bytes :\n\nREGISTER sip:scscf1.home.test SIP/2.0\r\n"
                             "Call-ID: 1\r\n\r\n\n",
            "host-a/difm-sim.out": "1 RX CSCF_rqCxUserRegStatus call=0x1 type=0 puid=sip:alice@home.test "
                                   "prid=alice_priv@home.test vnid=v ueip= seq=0 src=0x1 len=552\n"
                                   "2 TX CSCF_rsCxUserRegStatus call=0x1 result=1 fc=0 bits=2\n",
            "host-a/cdrm-sim.out": "", "host-a/cdr-A.jsonl": "",
        }
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(d, rel)), exist_ok=True)
            with open(os.path.join(d, rel), "w") as f:
                f.write(text)
        with open(os.path.join(d, "s1/marks"), "w") as f:
            f.write(check.marks_text(dict.fromkeys(("host-a/difm-sim.out", "host-a/cdrm-sim.out",
                                                     "host-a/cdr-A.jsonl"), 0)))
        os.utime(os.path.join(d, "s1/run.rc"), (time.time() - 60, time.time() - 60))
        waits = []

        def record_comes(secs):
            # The charging record reaches the stand-in while the judge waits.
            waits.append(secs)
            with open(os.path.join(d, "host-a/cdrm-sim.out"), "a") as f:
                f.write("CDR id=0x1 seq=1 src=0x1 dest=0x2 len=9 type=1 ctx=0x1 icid=ab inst=0\n")
            with open(os.path.join(d, "host-a/cdr-A.jsonl"), "a") as f:
                f.write('{"mCallTicketType": 1, "mSIPResponse": 200, "mServer": "sip:scscf1.home.test"}\n')

        with unittest.mock.patch.object(check.time, "sleep", record_comes):
            s, failed = check.settle(d, 1)
        self.assertIsNone(failed, failed and failed.fact)
        self.assertEqual(len(waits), 1)
        # Judged again, the window is the one judged: a line after it is not the scenario's.
        with open(os.path.join(d, "host-a/cdrm-sim.out"), "a") as f:
            f.write("CDR id=0x2 seq=2 src=0x1 dest=0x2 len=9 type=1 ctx=0x2 icid=cd inst=0\n")
        self.assertEqual(check.read_marks(os.path.join(d, "s1/ended"))["host-a/cdrm-sim.out"], 1)
        self.assertIsNone(check.judge(d, 1)[1])

class LoadModule(unittest.TestCase):
    """bench/sip_load.py, for the parts of the load run a test holds."""

    @classmethod
    def setUpClass(cls):
        spec = importlib.util.spec_from_file_location("sip_load", os.path.join(REPO, "bench/sip_load.py"))
        cls.load = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(cls.load)


class LoadVerdict(LoadModule):
    """The load run's closing line: judged on every relayed message, the
    forwarded REGISTERs and INVITEs alone shown beside."""

    def hold(self, every_ms, queried_ms):
        return {"times": [every_ms * 1000] * 100, "queried": [queried_ms * 1000] * 100, "heap0": 10, "heap1": 10,
                "reg": (60000, 60000, 0, 0), "call": (12000, 12000, 0, 0)}

    def test_the_line_names_the_p99_it_judges_and_shows_the_other(self):
        for every, queried, verdict in ((2, 24, "met."), (15.7, 24.1, "NOT met: p99 added 15.7 ms.")):
            with self.subTest(every=every, queried=queried):
                line, missed = self.load.targets_line(1000, 200, 60, self.hold(every, queried))
                self.assertEqual(missed, verdict != "met.")
                self.assertIn("p99 added under 10 ms over every relayed message", line)
                self.assertIn("): " + verdict, line)
                self.assertIn("p99 added: %.1f ms over every relayed message (judged), %.1f ms over the forwarded "
                              "REGISTERs and INVITEs alone" % (every, queried), line)


class HoldCost(LoadModule):
    """The load run's cost of an attempt in the active process: its log lines, system calls,
    context switches, CPU and memory between a hold's two samples."""

    def test_log_lines_are_counted_through_rotations(self):
        # Steps: ("w", n) writes n lines, ("r",) rotates the log to .old (the one backup kept).
        cases = (
            ("no rotation", True, [("w", 7)], 7),
            ("one rotation", True, [("w", 3), ("r",), ("w", 4)], 7),
            ("rotations past the backup", True, [("w", 3), ("r",), ("w", 5), ("r",), ("w", 2), ("r",), ("w", 1)],
             11),
            ("just rotated, new log empty", True, [("w", 3), ("r",)], 3),
            ("a line holding line breaks", True, [("w", 2), ("m",), ("w", 1)], 4),
            ("lines without numbers", False, [("w", 7)], None),
        )
        for name, numbered, steps, want in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                log = os.path.join(d, "ZOVE_0.log")
                seq = [0]

                def write(n, text="line"):
                    with open(log, "a") as f:
                        for _ in range(n):
                            seq[0] += 1
                            f.write(("[%d] 1215 05:00:00.000 0 (Main          ,   12) MIN %s\n" % (seq[0], text))
                                    if numbered else "1215 05:00:00.000 MIN %s\n" % text)

                # Lines before the first mark, one partly written at it: none counts.
                write(40)
                with open(log, "a") as f:
                    f.write("[%d] 1215 05:00:00.0" % (seq[0] + 1) if numbered else "1215 05:00:00.0")
                seq[0] += 1
                m0 = self.load.LogMark(log)
                with open(log, "a") as f:
                    f.write("00 0 (Main          ,   12) MIN rest\n")
                for st in steps:
                    if st[0] == "w":
                        write(st[1])
                    elif st[0] == "m":
                        write(1, "dump\nbody\nend")
                    else:
                        os.replace(log, log + ".old")
                m1 = self.load.LogMark(log)
                self.assertEqual(self.load.log_lines(m0, m1), want)

    def test_proc_texts_are_read_field_by_field(self):
        # A name with blanks and a closing bracket of its own.
        stat = "4242 (zo ve) x) S 1 4242 4242 0 -1 4194560 900 0 3 0 1234 567 8 9 20 0 5 0 100 4096 1000"
        self.assertEqual(self.load.stat_ticks(stat), 1234 + 567)
        status = ("Name:\tzove\nRssAnon:\t   2048 kB\nvoluntary_ctxt_switches:\t120\n"
                  "nonvoluntary_ctxt_switches:\t7\n")
        self.assertEqual(self.load.ctxt_switches(status), 127)
        io = "rchar: 100\nwchar: 200\nsyscr: 30\nsyscw: 12\nread_bytes: 0\nwrite_bytes: 4096\n"
        self.assertEqual(self.load.io_calls(io), 42)
        perf = ("# started on Tue Dec 15 05:00:00 2026\n\n"
                "27000,,raw_syscalls:sys_enter,60012345678,100.00,,\n"
                "<not counted>,,context-switches,0,0.00,,\n")
        self.assertEqual(self.load.perf_counts(perf), {"raw_syscalls:sys_enter": 27000})

    def test_figures_per_attempt(self):
        def sample(ticks, ctx, io, anon_kb, seq):
            c = self.load.Cost.__new__(self.load.Cost)
            c.ticks, c.ctx, c.io, c.anon_kb = ticks, ctx, io, anon_kb
            c.log = self.load.LogMark.__new__(self.load.LogMark)
            c.log.seq = seq
            return c

        c0, c1 = sample(1000, 50000, 9000, 4_000_000, 100), sample(1600, 80000, 15000, 819_200, 1100)
        got = self.load.cost_per_attempt(c0, c1, 2000.0, 54000, clk_tck=100)
        self.assertEqual(got, {"log": 0.5, "sys": 27.0, "sys_io": False, "ctx": 15.0, "cpu_ms": 3.0,
                               "anon_mb": 800.0})
        # Without perf's count: the read and write calls, said to be so.
        got = self.load.cost_per_attempt(c0, c1, 2000.0, None, clk_tck=100)
        self.assertEqual((got["sys"], got["sys_io"]), (3.0, True))
        self.assertIn("io", self.load.cost_cols(got))
        # The process restarted (numbers begun again): unknown, not negative.
        got = self.load.cost_per_attempt(c0, sample(1600, 80000, 15000, 819_200, 5), 2000.0, 54000, clk_tck=100)
        self.assertIsNone(got["log"])
        self.assertIn(" - ", self.load.cost_cols(got))

    @unittest.skipUnless(shutil.which("perf") and subprocess.run(
        ["perf", "stat", "-e", "raw_syscalls:sys_enter", "--", "true"], capture_output=True).returncode == 0,
        "perf cannot count system calls here")
    def test_perf_counts_the_window_alone_and_proc_its_context_switches(self):
        # A child that reads a byte and writes one back: two system calls and a wait per byte.
        child = subprocess.Popen([sys.executable, "-c", "import os\nwhile os.read(0, 64):\n    os.write(1, b'.')\n"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        try:
            with tempfile.TemporaryDirectory() as d:
                def talk(n):
                    for _ in range(n):
                        child.stdin.write(b"x")
                        self.assertEqual(child.stdout.read(1), b".")

                w = self.load.PerfWindow(child.pid, d, "t")
                # Once perf holds its events open, the child's calls before the window are what
                # perf could count and must not.
                end = time.monotonic() + 60
                while not any(os.readlink(f) == "anon_inode:[perf_event]"
                              for f in glob.glob("/proc/%d/fd/*" % w.proc.pid) if os.path.islink(f)):
                    self.assertIsNone(w.proc.poll(), "perf ended")
                    self.assertLess(time.monotonic(), end, "perf did not attach")
                    time.sleep(0.05)
                talk(500)
                self.assertTrue(w.enable())
                c0 = self.load.Cost(child.pid, os.path.join(d, "none.log"))
                talk(200)
                c1 = self.load.Cost(child.pid, os.path.join(d, "none.log"))
                n = w.count()
                # 200 reads and 200 writes, give or take the read under way at either end; nothing
                # of the 500 before.
                self.assertGreaterEqual(n, 399)
                self.assertLess(n, 700)
                # Most of the child's reads wait for the byte (some find it there already).
                self.assertGreaterEqual(c1.ctx - c0.ctx, 100)
                self.assertGreaterEqual(c1.io - c0.io, 399)
        finally:
            child.stdin.close()
            child.wait()
            child.stdout.close()


# A line of the I-CSCF's log as a tally writes it.
def tally_line(seq, what, count):
    return "[%d] 1217 01:00:%02d.0001 0 (SipTrsEntity.cpp, 1701) MIN %s: %s\n" % (seq, seq % 60, what, count)


class AfterCalls(LoadModule):
    """What the load run reads once its calls have ended: the stack's tallies of re-ACKs and
    forks' 2xx dropped, the callee's 200s sent again and their ACKs, the mate's rows in use."""

    def test_tally_lines_give_the_count_since_start(self):
        for name, what in (("re-ACK", self.load.REACK_TALLY[1]), ("fork 2xx", self.load.FORK_TALLY[1])):
            other = self.load.FORK_TALLY[1] if what == self.load.REACK_TALLY[1] else self.load.REACK_TALLY[1]
            first = "1 (1 in all; more are counted, a line each 10 s)"
            cases = (
                ("no line", [""], 0),
                ("a spell's first event", [tally_line(1, what, first)], 1),
                ("then a count a line", [tally_line(1, what, first) + tally_line(2, "x] y", "z")
                                         + tally_line(3, what, "3 in 10 s (4 in all)")], 4),
                ("a later spell, the first rotated to .old",
                 [tally_line(1, what, "2 (2 in all; more are counted, a line each 10 s)"),
                  tally_line(9, what, "5 (7 in all; more are counted, a line each 10 s)")], 7),
                ("another tally's lines", [tally_line(1, other, "6 in 10 s (9 in all)")], 0),
                ("its text without a count", ["[4] 1217 01:00:04.0001 0 (Dbg, 1) DEB " + what + "\n"], 0),
            )
            for case, texts, want in cases:
                with self.subTest(name, case=case):
                    self.assertEqual(self.load.tally_total(texts, what), want)

    def test_the_tallies_read_are_the_stacks_own(self):
        # Level and text as the stack declares its tallies: a text changed there would leave the
        # load reading no line, and so 0, for ever.
        import re
        with open(os.path.join(REPO, "FS/SIP/src/lib/SipCom/stack/SipTrsEntity.cpp")) as f:
            src = f.read()
        declared = {(lev, "".join(re.findall(r'"([^"]*)"', texts))) for lev, texts in
                    re.findall(r'ULogTally \w+\((LOG_\w+), \w+, \w+,\s*((?:"[^"]*"\s*)+)\)', src)}
        for tally in (self.load.REACK_TALLY, self.load.FORK_TALLY):
            self.assertIn(tally, declared)

    def test_rows_in_use_are_counted_over_every_table(self):
        notices = ("tblId(7) clustId(1) genShmOp_Set index(0) | tblId(7) clustId(1) genShmOp_Set index(1)",
                   "tblId(8) clustId(1) genShmOp_Set index(4)",
                   "tblId(9) clustId(1) genShmOp_Set index(2)",
                   "tblId(7) clustId(1) genShmOp_Reset index(0) | tblId(9) clustId(1) genShmOp_Reset index(2)")
        with tempfile.NamedTemporaryFile("w", suffix=".out") as f:
            f.write("LISTEN 30002\nACCEPT\n" + "".join("MSG CHG_INFO size(40) cnt(1) seq(%d) : %s\n" % (i, n)
                                                     for i, n in enumerate(notices, 2)))
            f.flush()
            self.assertEqual(self.load.rows_left(f.name), 2)

    def node(self, d, stat_rows, levels="LOG_WARN LOG_MIN LOG_MAJ LOG_CRIT"):
        """A node's files as the load leaves them: the callee's statistics (a row each of
        resent(C), reacked(C); None: no file), the log's levels, an empty log and no notice."""
        import types
        n = types.SimpleNamespace(callee_stat=os.path.join(d, "scscf-5074.csv"), ridu=os.path.join(d, "ridu.out"),
                                  log=os.path.join(d, "ZOVE_0.log"), log_ini=os.path.join(d, "log.ini"))
        if stat_rows is not None:
            with open(n.callee_stat, "w") as f:
                f.write("StartTime;resent(P);resent(C);reacked(P);reacked(C);\n")
                f.write("".join("t;0;%d;0;%d;\n" % r for r in stat_rows))
        with open(n.log_ini, "w") as f:
            f.write("[ZOVE_0]\nloglevel: %s\nlogformat: SEQNO DATE ONCEOPEN\n" % levels)
        for p in (n.ridu, n.log):
            open(p, "w").close()
        return n

    def test_figures_read_once_the_calls_ended(self):
        reack, fork = self.load.REACK_TALLY[1], self.load.FORK_TALLY[1]
        first = "1 (1 in all; more are counted, a line each 10 s)"
        # (case, callee's statistics rows, levels, log, re-ACKs dropped, fork 2xx dropped, missed)
        cases = (
            ("every copy ACKed", [(0, 0), (12, 12)], None, "", 0, 0, False),
            ("a copy without its ACK", [(12, 11)], None, "", 1, 0, True),
            ("callee's statistics not written", None, None, "", None, 0, True),
            ("a fork's 2xx dropped", [(3, 3)], None, tally_line(1, fork, first), 0, 1, True),
            ("re-ACK tally unwritten at these levels", [(3, 3)], None, tally_line(1, reack, first), 0, 0, False),
            ("re-ACK tally written and saying more", [(3, 3)], "LOG_INFO LOG_MIN", tally_line(1, reack, first), 1, 0,
             True),
            ("fork tally's level not written", [(3, 3)], "LOG_MAJ LOG_CRIT", "", 0, None, True),
        )
        for case, stat_rows, levels, log, reacks, forks, missed in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as d, \
                    unittest.mock.patch.object(self.load, "quiet") as quiet:
                n = self.node(d, stat_rows, *([levels] if levels else []))
                with open(n.log, "w") as f:
                    f.write(log)
                r = self.load.after_calls(n)
                lines, got = self.load.after_line(r)
                self.assertEqual(got, missed, lines)
                self.assertIn("re-ACKs dropped %s, fork 2xx dropped %s," % tuple(
                    "-" if v is None else v for v in (reacks, forks)), lines[0])
                self.assertIn("targets (0 each): " + ("NOT met" if missed else "met"), lines[0])
                # A tally line seen: its later count is waited for, within a bound.
                self.assertEqual(quiet.called, bool(log))

    def test_rows_are_waited_for_until_drained(self):
        with tempfile.TemporaryDirectory() as d:
            n = self.node(d, [(1, 1)])
            with open(n.ridu, "w") as f:
                f.write("MSG CHG_INFO size(40) cnt(1) seq(2) : tblId(7) clustId(1) genShmOp_Set index(3)\n")

            def release():
                with open(n.ridu, "a") as f:
                    f.write("MSG CHG_INFO size(40) cnt(1) seq(3) : tblId(7) clustId(1) genShmOp_Reset index(3)\n")

            # The call's context freed while the load waits.
            sleeps = []
            real_sleep = time.sleep
            with unittest.mock.patch.object(self.load.time, "sleep",
                                            side_effect=lambda s: (sleeps.append(s), release(), real_sleep(0))):
                r = self.load.after_calls(n)
            self.assertEqual(r["rows"], 0)
            self.assertEqual(len(sleeps), 1)
            # Never drained: the wait ends at its bound and the rows are told.
            with open(n.ridu, "a") as f:
                f.write("MSG CHG_INFO size(40) cnt(1) seq(4) : tblId(8) clustId(2) genShmOp_Set index(1)\n")
            with unittest.mock.patch.object(self.load, "PATIENCE", 0):
                lines, missed = self.load.after_line(self.load.after_calls(n))
            self.assertTrue(missed)
            self.assertIn("rows in use 1", lines[0])


def free_udp_port():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(shutil.which("sipp"), "needs sipp")
class CalleeResend(LoadModule):
    """The load's callee, every call drawn to send its 200 again: the copy is the 200 again and
    each copy and each ACK of one is counted, the BYE coming on the heels of the ACK."""

    def test_copies_and_their_acks_are_counted(self):
        with open(self.load.CALLEE_RESEND_SF) as f:
            callee = f.read()
        self.assertEqual(callee.count('compare="less_than" value="1"'), 1)
        with open(os.path.join(REPO, "sim/node/test/node_acks_copy.xml")) as f:
            node_side = f.read()
        silent = node_side[:node_side.index("  <!-- the ACK of the copy -->")] + "</scenario>\n"
        with tempfile.TemporaryDirectory() as d:
            files = {"callee.xml": callee.replace('value="1"', 'value="100"'), "acks.xml": node_side,
                     "silent.xml": silent}
            for name, text in files.items():
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            port = free_udp_port()
            stat, msgs = os.path.join(d, "callee.csv"), os.path.join(d, "callee.msg")
            sipp = ["sipp", "-t", "u1", "-i", "127.0.0.1", "-nostdin", "-timeout", "60s"]
            callee_p = subprocess.Popen(sipp + ["-sf", os.path.join(d, "callee.xml"), "-p", str(port), "-m", "3",
                                                "-trace_stat", "-stf", stat, "-trace_msg", "-message_file", msgs],
                                        cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            try:
                end = time.monotonic() + 60
                while port not in self.load.udp_sockets():
                    self.assertIsNone(callee_p.poll(), "the callee ended")
                    self.assertLess(time.monotonic(), end, "the callee is not listening")
                    time.sleep(0.05)
                for sf, calls in (("acks.xml", 2), ("silent.xml", 1)):
                    p = subprocess.run(sipp + ["127.0.0.1:%d" % port, "-sf", os.path.join(d, sf), "-p",
                                               str(free_udp_port()), "-m", str(calls), "-r", "50"],
                                       cwd=d, capture_output=True, timeout=120)
                    self.assertEqual(p.returncode, 0, sf)
                # The copy no ACK answers is given up on after the callee's wait.
                callee_p.wait(timeout=120)
            finally:
                if callee_p.poll() is None:
                    callee_p.kill()
                    callee_p.wait()
            last = self.load.stat_last(stat)
            self.assertEqual((last["resent(C)"], last["reacked(C)"]), (3, 2))
            with open(msgs, errors="replace") as f:
                sent = [m for m in f.read().split("UDP message sent")[1:] if "\nSIP/2.0 200 OK" in m[:80]]

            def dialog(m):
                """The headers that make a 200 the INVITE's: each Via and route a value of its own."""
                hdrs = {}
                for l in m.replace("\r", "").split("\n\n", 2)[1].split("\n")[1:]:
                    name, _, value = l.partition(":")
                    if name in ("Via", "Record-Route", "From", "To", "Call-ID", "CSeq"):
                        hdrs.setdefault(name, []).extend(v.strip() for v in value.split(","))
                return hdrs

            oks = [dialog(m) for m in sent if "INVITE" in dialog(m)["CSeq"][0]]
            self.assertEqual(len(oks), 6)
            for call_id in {h["Call-ID"][0] for h in oks}:
                first, again = [h for h in oks if h["Call-ID"][0] == call_id]
                self.assertEqual(first, again)
                self.assertEqual(len(first["Via"]), 2)
                self.assertEqual(len(first["Record-Route"]), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
