#!/usr/bin/env python3
"""Every line at WARN or above goes through ULOG, which limits its call site
to a line per interval (or ULOG_NODE, for facts of the node itself): a direct
uLogGen at such a level, at a level only known at run time, or reached any
other way (through a pointer, an alias, a macro of one's own) would let a
peer's messages reach the log at their own rate. The raw writers (uLogRaw,
uLogNet) and the site's own writer (uLogSiteGen) are the log library's
alone. ULOG_NODE and ULOG_NODE_IF write whole, so each is allowed only in a
function of the list beside this script (log-node-sites.txt: the file, the
function, why no peer's message reaches it), at a level fixed in the text.
Lists every such use in the product's sources and headers, comments and
texts aside, and exits 1 when there is any.
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
dirs = ["BASE", "CFS", "FS", "STK", "src", "sim", "platform", "include"]
util = os.path.join("BASE", "src", "lib", "Util")
# The list of the node's own events, in the tree checked.
node_list = os.path.join("scripts", "log-node-sites.txt")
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
# Functions that write whole with uLogGen on purpose: the crash handler's
# copy of the debugger's stack trace, once per crash.
dumps = {
    (os.path.join("BASE", "src", "lib", "Bk", "BkStackTraceDump.cpp"), "BkStackTrace::dumpLogFromLogFile"),
}
below_warn = re.compile(r"^(LOG_(INFO|DEB[0-3]|MSGHD|MSGBD)|AP_LOG_DEC_FAIL)$")
fixed_level = re.compile(r"^LOG_(CRIT|MAJ|MIN|WARN|INFO|DEB[0-3]|MSGHD|MSGBD)$")
# A call: the name, blanks, the parenthesis and the level up to its comma.
call_after = re.compile(r"\s*\(\s*([^,()]*)\s*,")
writer = re.compile(r"\buLogGen\b")
node_writer = re.compile(r"\bULOG_NODE(_IF)?\b")
# Names only the log library may use at all.
log_only = re.compile(r"\b(uLogSiteGen|uLogRaw|uLogNet)\b")
# Pasting a name together hides it from the lines above.
pasted = re.compile(r"\buLog\w*\s*##|##\s*(Gen|SiteGen|Raw|Net)\b|\bULOG_NO\w*\s*##|##\s*(DE|DE_IF|_IF)\b")
scope_head = re.compile(r"\b(namespace|class|struct|union|enum)\b|\bextern\s*$")
not_a_name = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignas", "noexcept",
              "__attribute__", "__declspec", "static_assert", "catch", "throw"}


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


def directives(code):
    """The spans of the preprocessor's lines (continued lines included)."""
    spans = []
    for m in re.finditer(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", code, re.M):
        spans.append((m.start(), m.end()))
    return spans


def head_name(head):
    """The function a body's head defines, or None (an initializer, a lambda)."""
    depth = 0
    for i, c in enumerate(head):
        if c in "([":
            if c == "(" and depth == 0:
                m = re.search(r"((?:\w+\s*(?:<[^<>;{}]*>)?\s*::\s*)*~?\w+|operator\s*\(\s*\)|operator\W+)\s*$", head[:i])
                if m is None:
                    return None
                name = re.sub(r"\s+", "", m.group(1))
                if name.split("::")[-1] in not_a_name:
                    depth += 1
                    continue
                if re.search(r"=\s*$", head[: m.start()]):
                    return None
                return name
            depth += 1
        elif c in ")]":
            depth -= 1
        elif c == "=" and depth == 0 and not re.match(r"=\s*(default|delete)\b", head[i:]):
            if head[i - 1:i] not in "=!<>" and head[i + 1:i + 2] != "=":
                return None
    return None


def member_init(head):
    """Whether a brace in a constructor's head opens a member's initial
    value (a{1} after the colon) rather than the body."""
    depth, close = 0, -1
    for i, c in enumerate(head):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                close = i
                break
    if close < 0:
        return False
    rest = head[close + 1:]
    return bool(re.match(r"\s*(?:(?:const|noexcept|override|final)\s*)*:(?!:)", rest)) and bool(
        re.search(r"[\w>]\s*$", rest))


def functions(code):
    """The function bodies, as (open, close, name) with the name as its
    definition writes it (with the classes around an inline one), and the
    preprocessor's spans."""
    spans = directives(code)
    plain = list(code)
    for a, b in spans:
        for k in range(a, b):
            if plain[k] != "\n":
                plain[k] = " "
    plain = "".join(plain)
    bodies = []  # (start, end, name)
    stack = []  # (kind, name, start)
    last = 0
    for m in re.finditer(r"[{};]", plain):
        c, pos = m.group(), m.start()
        if c == "{":
            head = plain[last:pos]
            if any(k == "func" or k == "block" for k, _, _ in stack):
                stack.append(("block", None, pos))
            else:
                sm = scope_head.search(head)
                if sm and "(" not in head[sm.end():]:
                    cls = None
                    if sm.group(1) in ("class", "struct", "union"):
                        cm = re.match(r"\s*(?:\w+\s*\(\([^)]*\)\)\s*)?(\w+)", head[sm.end():])
                        cls = cm.group(1) if cm else None
                    stack.append(("scope", cls, pos))
                else:
                    name = head_name(head)
                    if name and member_init(head):
                        # The body's head goes on past it.
                        stack.append(("init", None, pos))
                        continue
                    if name:
                        outer = [n for k, n, _ in stack if k == "scope" and n]
                        if outer and "::" not in name:
                            name = "::".join(outer + [name])
                        stack.append(("func", name, pos))
                    else:
                        stack.append(("block", None, pos))
            last = pos + 1
        elif c == "}":
            if stack:
                kind, name, start = stack.pop()
                if kind == "init":
                    continue
                if kind == "func":
                    bodies.append((start, pos, name))
            last = pos + 1
        else:
            last = pos + 1
    return bodies, spans


def args(code, pos):
    """The arguments of the call whose parenthesis opens at pos, stripped."""
    out, depth, start = [], 0, pos + 1
    for i in range(pos, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                out.append(code[start:i].strip())
                return out
        elif c == "," and depth == 1:
            out.append(code[start:i].strip())
            start = i + 1
    return out


def read_list(path):
    """The list of the node's own events: {(file, function): line number}."""
    listed, bad = {}, []
    try:
        fh = open(path, encoding="utf-8")
    except OSError:
        return listed, bad
    with fh:
        for no, line in enumerate(fh, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3:
                bad.append(f"{node_list}:{no}: give the file, the function and why no peer's message reaches it")
                continue
            listed[(os.path.normpath(parts[0]), parts[1])] = no
    return listed, bad


def check_text(relf, text, listed=None, used=None):
    """The bypasses in one file's text, as messages."""
    bad = []
    listed = {} if listed is None else listed
    used = set() if used is None else used
    code = strip(text)
    found = None

    def where(pos):
        return f"{relf}:{code.count(chr(10), 0, pos) + 1}"

    def inside(pos):
        """The function around pos, or "" outside any; None in a macro."""
        nonlocal found
        if found is None:
            found = functions(code)
        bodies, spans = found
        if any(a <= pos < b for a, b in spans):
            return None
        for a, b, name in bodies:
            if a < pos < b:
                return name
        return ""

    def check_level(m, paren):
        """ULOG_NODE's level (ULOG_NODE_IF's second argument) is one name."""
        a = args(code, paren)
        k = 1 if m.group(1) else 0
        lev = a[k] if len(a) > k else ""
        if not fixed_level.match(lev):
            bad.append(f"{where(m.start())}: {m.group()} at {lev or 'no level'}, set at run time: "
                       "give one LOG_ level, or use ULOG")

    if relf in log_files:
        return bad
    for m in writer.finditer(code):
        a = call_after.match(code, m.end())
        if a is None:
            bad.append(f"{where(m.start())}: uLogGen used but not called (a pointer, an alias): use ULOG")
            continue
        lev = a.group(1).strip()
        if not below_warn.match(lev) and (relf, inside(m.start())) not in dumps:
            bad.append(f"{where(m.start())}: uLogGen at {lev}: use ULOG")
    if not relf.startswith(util + os.sep):
        for m in log_only.finditer(code):
            if m.group(1) == "uLogSiteGen" and relf in site_writers:
                continue
            bad.append(f"{where(m.start())}: {m.group(1)} is the log library's own: use ULOG")
    for m in pasted.finditer(code):
        bad.append(f"{where(m.start())}: a log writer's name pasted together: use ULOG")
    # A source file's own shorthand for ULOG_NODE (a macro defined in it)
    # is a site wherever it is used in that file.
    shorthands = {}
    if not relf.endswith((".h", ".hpp", ".inc", ".ipp")):
        for d in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)\([^)]*\)(?:[^\n]*\\\n)*[^\n]*", code, re.M):
            if node_writer.search(code, d.end(1), d.end()):
                shorthands[d.group(1)] = (d.start(), d.end())
    names = node_writer.pattern
    if shorthands:
        names = r"\b(?:ULOG_NODE(_IF)?|" + "|".join(map(re.escape, shorthands)) + r")\b"
    for m in re.finditer(names, code):
        what = m.group()
        p = re.compile(r"\s*\(").match(code, m.end())
        if p is None:
            bad.append(f"{where(m.start())}: {what} used but not called (an alias): call it where the fact is told")
            continue
        short = shorthands.get(what)
        if short is not None and short[0] <= m.start() < short[1]:
            continue
        if short is None and any(a <= m.start() < b for a, b in shorthands.values()):
            # The shorthand's own body: its level is checked here, its
            # uses below.
            check_level(m, p.end() - 1)
            continue
        fn = inside(m.start())
        if fn is None:
            bad.append(f"{where(m.start())}: {what} in a macro of one's own: call it where the fact is told, "
                       "in a function listed in " + node_list)
            continue
        # A shorthand's level was checked where it is defined.
        if short is None:
            check_level(m, p.end() - 1)
        key = (relf, fn or "-")
        if key in listed or (relf, "*") in listed:
            used.add(key if key in listed else (relf, "*"))
            continue
        bad.append(f"{where(m.start())}: {what} in {fn + '()' if fn else 'no function'} is not listed: "
                   f"use ULOG, or, if no peer's message reaches it, add \"{relf.replace(os.sep, '/')} "
                   f"{fn or '-'} <why>\" to {node_list.replace(os.sep, '/')}")
    return bad


def main():
    listed, bad = read_list(os.path.join(root, node_list))
    used = set()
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
                    bad += check_text(os.path.relpath(path, root), fh.read(), listed, used)
    for key, no in sorted(listed.items(), key=lambda kv: kv[1]):
        if key not in used:
            bad.append(f"{node_list}:{no}: {key[0]} {key[1]} has no ULOG_NODE left: remove the line")
    for b in bad:
        print(b)
    print(f"{len(bad)} way(s) around the limited log" if bad else "every line at WARN or above goes through ULOG")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
