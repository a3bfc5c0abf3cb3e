#!/usr/bin/env python3
"""Every line at WARN or above goes through ULOG, which limits its call site
to a line per interval: a direct uLogGen at such a level (or at a level only
known at run time) would let a peer's messages reach the log at their own
rate. Lists such calls outside the log library and exits 1 when there are any.
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
dirs = ["BASE", "CFS", "FS", "STK", "src", "sim", "platform"]
# The log library itself writes its own lines and the sites' counts.
skip_dirs = [os.path.join("BASE", "src", "lib", "Util") + os.sep]
# Dumps written whole on purpose: the timers' dumps an operator asks for, at
# the level the asker gives, and the crash handler's copy of the debugger's
# stack trace, once per crash.
dumps = {
    os.path.join("BASE", "src", "lib", "Bk", name)
    for name in ("BkTTm.cpp", "BkTTmPool.cpp", "BkStackTraceDump.cpp")
}
below_warn = re.compile(r"^(LOG_(INFO|DEB[0-3]|MSGHD|MSGBD)|AP_LOG_DEC_FAIL)$")
call = re.compile(r"\buLogGen\(\s*([^,]*),")

bad = []
for d in dirs:
    for base, subdirs, files in os.walk(os.path.join(root, d)):
        rel = os.path.relpath(base, root) + os.sep
        if any(rel.startswith(s) for s in skip_dirs) or os.sep + "test" + os.sep in os.sep + rel:
            continue
        for f in files:
            if not f.endswith((".cpp", ".h", ".hpp", ".cc")):
                continue
            path = os.path.join(base, f)
            relf = os.path.relpath(path, root)
            if relf in dumps:
                continue
            with open(path, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for m in call.finditer(text):
                lev = m.group(1).strip()
                if not below_warn.match(lev):
                    no = text.count("\n", 0, m.start()) + 1
                    bad.append(f"{relf}:{no}: uLogGen at {lev}: use ULOG")
for b in bad:
    print(b)
print(f"{len(bad)} direct uLogGen call(s) at WARN or above" if bad else "every line at WARN or above goes through ULOG")
sys.exit(1 if bad else 0)
