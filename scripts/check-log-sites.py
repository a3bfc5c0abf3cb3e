#!/usr/bin/env python3
"""Every line at WARN or above goes through ULOG, which limits its call site
to a line per interval (or ULOG_NODE, for facts of the node itself): a direct
uLogGen at such a level, at a level only known at run time, or reached any
other way (through a pointer, an alias, a macro of one's own) would let a
peer's messages reach the log at their own rate. So would any other writer
that limits nothing: the console (stdout, stderr: the node's are kept in a
file) and the system log. The log library's own writers (uLogRaw, uLogNet,
the site's uLogSiteGen), its descriptors and file names, and the restart
of every site's limit (uLogSiteRestart, for a test's fresh capture) are
the log's alone. ULOG_NODE, ULOG_NODE_IF and the console's and system
log's writers write whole, so each is allowed only in a function of the
list beside this script (log-node-sites.txt: the file, the function, why
no peer's message reaches it), ULOG_NODE at a level fixed in the text.

Every C or C++ source and header of the tree is read, in whatever folder
(build trees and hidden folders aside), and so is any file a source
includes, whatever its name. All of it is the product but these: test
folders (and their support), bench/ and fuzz/ drive the log and the
console as tests do, and are not read; sim/ holds stand-ins of the node's
other processes and ld-sim, programs of their own whose console and log
files are theirs, read for the log's rules alone. platform/ is linked
into the node and read as the product. Lists every finding, comments and
texts aside, and exits 1 when there is any.
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
# C and C++ sources by extension (compared in lower case); a header's own
# macros may be expanded anywhere, so only a source file's count as its own.
sources = {".c", ".cc", ".cp", ".cpp", ".cxx", ".c++", ".cppm", ".ixx", ".ccm", ".cxxm", ".c++m", ".mpp"}
headers = {".h", ".hh", ".hpp", ".hxx", ".h++", ".inc", ".inl", ".ipp", ".tpp", ".tcc", ".txx"}
# Not the product, and not read: tests and their support, benchmarks,
# fuzzing drivers.
not_read = {"bench", "fuzz"}
test_dirs = {"test", "tests"}
# Stand-ins: programs of their own, read for the log's rules alone.
standins = "sim"
# The list of the node's own events, in the tree checked.
node_list = os.path.join("scripts", "log-node-sites.txt")
util = os.path.join("BASE", "src", "lib", "Util")
# The log itself: the writer and its macros, the counts it tells at a
# site's level, and its own lines (opening, control words, log sockets),
# which an operator's action or the log's own trouble draws, not a peer.
log_files = {
    os.path.join("include", "BASE", "Util", "ULog.h"),
    os.path.join("include", "BASE", "Util", "ULogNet.h"),
    os.path.join("include", "BASE", "Util", "ULogNetSrv.h"),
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
# Names only the log's own files may use at all: its writers, and the
# restart of every site's limit (one call lifts them all).
log_only = re.compile(r"\b(uLogSiteGen|uLogRaw|uLogNet|uLogNetWriteMsg|uLogNetEstablishClient|"
                      r"uLogSiteRestart|mRestartAll)\b")
# The log's descriptors, file names and write: the product's lines reach
# them only through the log (a stand-in sets up its own).
log_state = re.compile(r"\b(m_destFd|m_msgFd|m_netFd|g_destFile|m_msgFile|g_logWriteFn)\b")
# Writers of the console and of the system log, and their streams and
# descriptors by name (so an alias is seen where it is taken).
console = re.compile(r"\b(stderr|stdout|STDERR_FILENO|STDOUT_FILENO|w?cerr|w?cout|w?clog|"
                     r"v?printf|puts|putchar|perror|psignal|psiginfo|v?syslog)\b")
# A format checked as printf's is no writer.
printf_checked = re.compile(r"\b(__)?format(__)?\s*\(\s*$")
# A write to the console's descriptors by number.
console_fd = re.compile(r"\b(write|writev|pwrite|pwrite64|pwritev|pwritev2|dprintf|vdprintf|"
                        r"send|sendto|sendmsg|fdopen)\s*\(\s*([12])\s*,")
# The console and the system log opened by name.
console_path = re.compile(r"/dev/(stderr|stdout|tty|console|log\b|kmsg|fd/[12]\b)|/proc/self/fd/[12]\b")
# Headers whose writers (err, warn, error) write the console with names
# too common to tell apart.
console_headers = re.compile(r"^[ \t]*#[ \t]*include[ \t]*<(err\.h|error\.h)>", re.M)
includes = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)
# Pasting a name together hides it from the lines above.
pasted = re.compile(r"\buLog\w*\s*##|##\s*(Gen|SiteGen|Raw|Net)\b|\bULOG_NO\w*\s*##|##\s*(DE|DE_IF|_IF)\b")
scope_head = re.compile(r"\b(namespace|class|struct|union|enum)\b|\bextern\s*$")
not_a_name = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignas", "noexcept",
              "__attribute__", "__declspec", "static_assert", "catch", "throw"}


def strip(text, texts=None):
    """Comments, texts and characters become blanks; lines are kept. Each
    text's content is added to texts, with its place, when given."""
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
            if texts is not None:
                texts.append((i, text[i + m.end():n if j < 0 else j]))
            j = n if j < 0 else j + len(end)
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if texts is not None and c == '"':
                texts.append((i, text[i + 1:j]))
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


def unparam(head):
    """head with each template's parameter list blanked (its "class X" is
    no class of its own)."""
    out = list(head)
    for m in re.finditer(r"\btemplate\s*<", head):
        depth = 0
        for i in range(m.end() - 1, len(head)):
            if head[i] == "<":
                depth += 1
            elif head[i] == ">":
                depth -= 1
            if head[i] != "\n":
                out[i] = " "
            if depth == 0:
                break
    return "".join(out)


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
                bare = unparam(head)
                sm = scope_head.search(bare)
                if sm and "(" not in bare[sm.end():]:
                    cls = None
                    if sm.group(1) in ("class", "struct", "union"):
                        cm = re.match(r"\s*(?:\w+\s*\(\([^)]*\)\)\s*)?(\w+)", bare[sm.end():])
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
    """The list of the functions that may write whole: {(file, function):
    line number}."""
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
            # Each function is read for itself: a pattern would let in the
            # next one written there, unread.
            if re.search(r"[*?\[]", parts[1]) and not parts[1].split("::")[-1].startswith("operator"):
                bad.append(f"{node_list}:{no}: {parts[1]} is no function's name: give each function a line of its own")
                continue
            listed[(os.path.normpath(parts[0]), parts[1])] = no
    return listed, bad


# Words after which a name is used, not declared or qualified
# (return ::write(...), else puts(...)).
used_after = {"return", "case", "else", "do", "throw", "co_return", "co_yield", "new", "delete", "sizeof", "not",
              "and", "or", "xor", "bitand", "bitor", "compl", "alignof", "typeid", "decltype", "noexcept"}
# Words before a "::" that are a declaration's, not a scope (int ::x).
not_scope = used_after | {"int", "char", "void", "bool", "auto", "const", "static", "extern", "inline", "unsigned",
                          "signed", "long", "short", "typedef", "using"}


def qualified_away(code, pos):
    """Whether the name at pos is another's: a member (a.x, a->x), of a
    scope other than std, or declared there as one's own (int puts(...))."""
    before = code[max(0, pos - 200):pos].rstrip()
    if before.endswith(".") or before.endswith("->"):
        return True
    if before.endswith("::"):
        m = re.search(r"(\w+)$", before[:-2].rstrip())
        return m is not None and m.group(1) != "std" and m.group(1) not in not_scope
    # A type before it: int puts(...), char* puts(...).
    d = re.search(r"(\w+)\s*[*&]*$", before)
    if d and d.group(1) not in used_after and (d.end(1) == len(before) or re.search(r"[\w>]\s*[*&]+$", before)):
        return True
    return False


def included(text, code):
    """The files a source's #include lines name, comments aside."""
    names = []
    for m in includes.finditer(text):
        hash_at = text.index("#", m.start())
        if code[hash_at:hash_at + 1] == "#":
            names.append(m.group(1) or m.group(2))
    return names


def check_text(relf, text, listed=None, used=None, standin=False, header=None):
    """The bypasses in one file's text, as messages, and the text stripped."""
    bad = []
    listed = {} if listed is None else listed
    used = set() if used is None else used
    if header is None:
        header = os.path.splitext(relf)[1].lower() not in sources
    texts = []
    code = strip(text, texts)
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

    def whole(pos, what, how):
        """A writer that writes whole at pos: allowed in a listed function."""
        fn = inside(pos)
        if fn is None:
            bad.append(f"{where(pos)}: {what} in a macro of one's own: write the line where it is told, "
                       "in a function listed in " + node_list)
            return
        key = (relf, fn or "-")
        if key in listed:
            used.add(key)
            return
        bad.append(f"{where(pos)}: {what} in {fn + '()' if fn else 'no function'} {how}: "
                   f"use ULOG, or, if no peer's message reaches it, add \"{relf.replace(os.sep, '/')} "
                   f"{fn or '-'} <why>\" to {node_list.replace(os.sep, '/')}")

    if relf in log_files:
        return bad, code
    for m in writer.finditer(code):
        a = call_after.match(code, m.end())
        if a is None:
            bad.append(f"{where(m.start())}: uLogGen used but not called (a pointer, an alias): use ULOG")
            continue
        lev = a.group(1).strip()
        if not below_warn.match(lev) and (relf, inside(m.start())) not in dumps:
            bad.append(f"{where(m.start())}: uLogGen at {lev}: use ULOG")
    for m in log_only.finditer(code):
        if m.group(1) == "uLogSiteGen" and relf in site_writers:
            continue
        if m.group(1) in ("uLogSiteRestart", "mRestartAll"):
            bad.append(f"{where(m.start())}: {m.group(1)} lifts every call site's limit: "
                       "a test's capture alone starts them afresh")
        else:
            bad.append(f"{where(m.start())}: {m.group(1)} is the log library's own: use ULOG")
    for m in pasted.finditer(code):
        bad.append(f"{where(m.start())}: a log writer's name pasted together: use ULOG")
    if not standin:
        for m in log_state.finditer(code):
            bad.append(f"{where(m.start())}: {m.group(1)} is the log's own: write through ULOG")
        # The #include lines name files, not writers.
        plain = re.sub(r"^[ \t]*#[ \t]*include[^\n]*", lambda i: " " * len(i.group()), code, flags=re.M)
        for m in console.finditer(plain):
            if qualified_away(plain, m.start()) or printf_checked.search(plain[max(0, m.start() - 40):m.start()]):
                continue
            what = m.group(1)
            where_to = "the system log" if what.endswith("syslog") else "the console"
            whole(m.start(), what, f"writes {where_to} whole, unlimited")
        for m in console_fd.finditer(plain):
            if qualified_away(plain, m.start()):
                continue
            whole(m.start(), f"{m.group(1)}({m.group(2)}, ...)", "writes the console whole, unlimited")
        for pos, t in texts:
            if console_path.match(t):
                whole(pos, f'"{t}"', "opens the console or the system log by name")
        for m in console_headers.finditer(code):
            bad.append(f"{where(m.start())}: <{m.group(1)}>'s writers write the console whole, unlimited: use ULOG")
    # A source file's own shorthand for ULOG_NODE (a macro defined in it)
    # is a site wherever it is used in that file.
    shorthands = {}
    if not header:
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
        whole(m.start(), what, "is not listed")
    return bad, code


def tree(top):
    """Every file of the tree as a path from top, build trees and hidden
    folders aside; a folder not read is not walked."""
    out = []
    for base, subdirs, files in os.walk(top):
        rel = os.path.relpath(base, top)
        parts = [] if rel == "." else rel.split(os.sep)
        if parts and (parts[-1].startswith(".") or "CMakeCache.txt" in files):
            subdirs[:] = []
            continue
        subdirs.sort()
        if (parts and parts[0] in not_read) or test_dirs.intersection(parts):
            subdirs[:] = []
            continue
        out += [os.path.normpath(os.path.join(rel, f)) for f in sorted(files)]
    return out


def main():
    listed, bad = read_list(os.path.join(root, node_list))
    used = set()
    files = tree(root)
    todo = [f for f in files if os.path.splitext(f)[1].lower() in sources | headers]
    done = set()
    known = set(files)
    # What an include names, however it is named, is read as a header.
    by_tail = {}
    for f in files:
        parts = f.split(os.sep)
        for k in range(len(parts)):
            by_tail.setdefault("/".join(parts[k:]), []).append(f)
    while todo:
        relf = todo.pop(0)
        if relf in done:
            continue
        done.add(relf)
        with open(os.path.join(root, relf), encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        found, code = check_text(relf, text, listed, used, standin=relf.split(os.sep)[0] == standins)
        bad += found
        for name in included(text, code):
            beside = os.path.normpath(os.path.join(os.path.dirname(relf), name))
            if beside in known:
                todo.append(beside)
            else:
                todo += by_tail.get(os.path.normpath(name).replace(os.sep, "/"), [])
    for key, no in sorted(listed.items(), key=lambda kv: kv[1]):
        if key not in used:
            bad.append(f"{node_list}:{no}: {key[0]} {key[1]} writes nothing whole any more: remove the line")
    for b in bad:
        print(b)
    print(f"{len(bad)} way(s) around the limited log" if bad else "every line at WARN or above goes through ULOG")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
