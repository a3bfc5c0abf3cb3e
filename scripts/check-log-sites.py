#!/usr/bin/env python3
"""Every line at WARN or above goes through ULOG, which limits its call site
to a line per interval (or ULOG_NODE, for facts of the node itself): a direct
uLogGen at such a level, at a level only known at run time, or reached any
other way (through a pointer, an alias, a macro of one's own) would let a
peer's messages reach the log at their own rate. The raw writers (uLogRaw,
uLogNet) and the site's own writer (uLogSiteGen) are the log library's
alone. Lists every such use in the product's sources and headers, comments
and texts aside, and exits 1 when there is any.
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
dirs = ["BASE", "CFS", "FS", "STK", "src", "sim", "platform", "include"]
util = os.path.join("BASE", "src", "lib", "Util")
# The log itself: the writer and its macros, the counts it tells at a
# site's level, and its own lines (opening, control words, log sockets),
# which an operator's action or the log's own trouble draws, not a peer.
log_files = {
    os.path.join("include", "BASE", "Util", "ULog.h"),
    os.path.join(util, "ULog.cpp"),
    os.path.join(util, "ULogTally.cpp"),
    os.path.join(util, "ULogOpen.cpp"),
    os.path.join(util, "ULogNet.cpp"),
    os.path.join(util, "ULogNetSrv.cpp"),
}
# Writers that admit each line through a call site of their own (mAdmit)
# before they hand it to uLogSiteGen: the database library's DLOG.
site_writers = {os.path.join("CFS", "DBM", "src", "lib", "Dbm", "Dbm.cpp")}
# Dumps written whole on purpose: the timers' dumps an operator asks for, at
# the level the asker gives, and the crash handler's copy of the debugger's
# stack trace, once per crash.
dumps = {
    os.path.join("BASE", "src", "lib", "Bk", name)
    for name in ("BkTTm.cpp", "BkTTmPool.cpp", "BkStackTraceDump.cpp")
}
below_warn = re.compile(r"^(LOG_(INFO|DEB[0-3]|MSGHD|MSGBD)|AP_LOG_DEC_FAIL)$")
# A call: the name, blanks, the parenthesis and the level up to its comma.
call_after = re.compile(r"\s*\(\s*([^,()]*)\s*,")
writer = re.compile(r"\buLogGen\b")
# Names only the log library may use at all.
log_only = re.compile(r"\b(uLogSiteGen|uLogRaw|uLogNet)\b")
# Pasting a name together hides it from the lines above.
pasted = re.compile(r"\buLog\w*\s*##|##\s*(Gen|SiteGen|Raw|Net)\b")


def strip(text):
    """Comments, texts and characters become blanks; lines are kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def check_text(relf, text):
    """The bypasses in one file's text, as messages."""
    bad = []
    code = strip(text)

    def where(pos):
        return f"{relf}:{code.count(chr(10), 0, pos) + 1}"

    if relf in log_files or relf in dumps:
        return bad
    for m in writer.finditer(code):
        a = call_after.match(code, m.end())
        if a is None:
            bad.append(f"{where(m.start())}: uLogGen used but not called (a pointer, an alias): use ULOG")
            continue
        lev = a.group(1).strip()
        if not below_warn.match(lev):
            bad.append(f"{where(m.start())}: uLogGen at {lev}: use ULOG")
    if not relf.startswith(util + os.sep):
        for m in log_only.finditer(code):
            if m.group(1) == "uLogSiteGen" and relf in site_writers:
                continue
            bad.append(f"{where(m.start())}: {m.group(1)} is the log library's own: use ULOG")
    for m in pasted.finditer(code):
        bad.append(f"{where(m.start())}: a log writer's name pasted together: use ULOG")
    return bad


def main():
    bad = []
    for d in dirs:
        for base, subdirs, files in os.walk(os.path.join(root, d)):
            subdirs.sort()
            rel = os.path.relpath(base, root) + os.sep
            if os.sep + "test" + os.sep in os.sep + rel:
                continue
            for f in sorted(files):
                if not f.endswith((".cpp", ".h", ".hpp", ".cc", ".c", ".inc", ".ipp")):
                    continue
                path = os.path.join(base, f)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    bad += check_text(os.path.relpath(path, root), fh.read())
    for b in bad:
        print(b)
    print(f"{len(bad)} way(s) around the limited log" if bad else "every line at WARN or above goes through ULOG")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
