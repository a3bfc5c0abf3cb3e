#!/usr/bin/env python3
"""The log-site check on fixture trees: it names every line marked "bad" in
log-sites/bad (a source's line, or a line of its list of the node's own
events), and nothing in log-sites/good."""
import os
import re
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
script = os.path.join(here, "..", "check-log-sites.py")
fixtures = os.path.join(here, "log-sites")


def run(root):
    r = subprocess.run([sys.executable, script, root], capture_output=True, text=True)
    found = set()
    for line in r.stdout.splitlines():
        m = re.match(r"^(.+?):(\d+): ", line)
        if m:
            found.add((m.group(1), int(m.group(2))))
    return r.returncode, found, r.stdout


def marked(root):
    want = set()
    for base, _, files in os.walk(root):
        for f in files:
            path = os.path.join(base, f)
            with open(path) as fh:
                for no, line in enumerate(fh, 1):
                    if re.search(r"(//|#)\s*bad\b", line):
                        # A call split over lines is named at its first.
                        if "(reported at the name)" in line:
                            no -= 1
                        want.add((os.path.relpath(path, root), no))
    return want


failures = []
code, found, out = run(os.path.join(fixtures, "bad"))
want = marked(os.path.join(fixtures, "bad"))
if code != 1:
    failures.append(f"bad tree: exit {code}, expected 1")
for miss in sorted(want - found):
    failures.append(f"bypass let through: {miss[0]}:{miss[1]}")
for extra in sorted(found - want):
    failures.append(f"named but not marked: {extra[0]}:{extra[1]}")
code, found, out2 = run(os.path.join(fixtures, "good"))
if code != 0 or found:
    failures.append(f"good tree refused (exit {code}):\n{out2}")
for f in failures:
    print(f)
if failures:
    print(out)
print("FAILED" if failures else "every bypass refused, every fine use let through")
sys.exit(1 if failures else 0)
