#!/usr/bin/env python3
"""Checks the part-header decoder's Content-Type against Python's email package.

Makes Content-Type lines (basic and other media types in mixed case, token
and quoted parameter values with backslash escapes, blanks around "=" and
";"), decodes each block with the driver and parses it with BytesParser
under the compat32 policy. The type (in any case), the subtype as written
and every parameter's name (the package gives it in lower case) and value
must equal get_params(unquote=False), whose values carry quotes the package
adds to tokens and keeps on quoted strings: one outer pair is removed. The
package writes a quoted value again in its own form (a backslash before any
byte but a quote or a backslash doubled), so the decoder's value, kept with
its escapes as received, is put in that form before the comparison.

Usage: mimehdr_email_check.py <emime-driver>
"""
import random
import subprocess
import sys
from email.parser import BytesParser
from email.policy import compat32
from email.utils import quote, unquote

COUNT = 400
TCHAR = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.!%*_+`'~"
BASIC = ["text", "image", "audio", "video", "application", "message", "multipart"]
# qdtext without CR and LF (a line break would end the header for the
# package), then the bytes a backslash may quote
QDTEXT = [c for c in map(chr, range(0x20, 0x7F)) if c not in '"\\'] + ["\t"]
# (no backslash: the package counts a quote after an escaped backslash as
# escaped itself)
PAIRED = [chr(c) for c in range(0x20, 0x7F) if c != 0x5C]


def mixed_case(rng, word):
    return "".join(c.upper() if rng.random() < 0.4 else c for c in word)


def token(rng, n=None):
    first = rng.choice(TCHAR[:62])
    return first + "".join(rng.choice(TCHAR) for _ in range((n or rng.randint(1, 12)) - 1))


def quoted(rng):
    out = []
    size = 0
    limit = rng.choice([0, 1, 10, 40, 79, 80])
    while size < limit:
        if rng.random() < 0.2 and size + 2 <= limit:
            out.append("\\" + rng.choice(PAIRED))
            size += 2
        else:
            c = rng.choice(QDTEXT)
            # a blank before the closing quote or at a fold would be trimmed
            out.append(c if c not in " \t" or 0 < size < limit - 1 else "x")
            size += 1
    return "".join(out)


def blank(rng):
    return rng.choice(["", "", "", " ", "  "])


def make_line(rng):
    mtype = mixed_case(rng, rng.choice(BASIC)) if rng.random() < 0.6 else "x-" + token(rng)
    sub = token(rng)
    params = []
    for _ in range(rng.randint(0, 5)):
        # no "*": the package reads such names as RFC 2231 parameters
        name = token(rng).replace("*", "x")
        value = token(rng) if rng.random() < 0.5 else '"' + quoted(rng) + '"'
        params.append((name, value))
    text = mtype + "/" + sub
    for name, value in params:
        text += blank(rng) + ";" + blank(rng) + name + blank(rng) + "=" + blank(rng) + value
    return mtype, sub, params, text


def email_params(block):
    msg = BytesParser(policy=compat32).parsebytes(block)
    return msg.get_params(unquote=False)


def read_line(out, at):
    end = out.index(b"\n", at)
    return out[at:end].decode(), end + 1


def read_part(out, at):
    n, at = read_line(out, at)
    return out[at:at + int(n)].decode("latin-1"), at + int(n)


def strip_quotes(v):
    return v[1:-1] if len(v) >= 2 and v[0] == '"' and v[-1] == '"' else v


def quoted_values(case):
    return [v.startswith('"') for _, v in case[2]]


def main():
    driver = sys.argv[1]
    rng = random.Random(20261213)
    cases = [make_line(rng) for _ in range(COUNT)]
    blocks = [("Content-Type: " + text + "\r\n\r\n").encode("latin-1") for _, _, _, text in cases]
    commands = [b"H 0 %d\n" % len(b) + b for b in blocks]
    out = subprocess.run([driver], input=b"".join(commands), stdout=subprocess.PIPE, check=True).stdout
    at = 0
    failures = 0
    for i, (block, case) in enumerate(zip(blocks, cases)):
        line, at = read_line(out, at)
        if line == "F":
            print("case %d: no Content-Type in %r" % (i, block))
            failures += 1
            continue
        n = int(line.split()[1])
        mtype, at = read_part(out, at)
        sub, at = read_part(out, at)
        mine = []
        for _ in range(n):
            name, at = read_part(out, at)
            value, at = read_part(out, at)
            mine.append((name.lower(), value))
        mine = [(k, quote(unquote('"' + v + '"')) if q else v) for (k, v), q in zip(mine, quoted_values(case))]
        theirs = email_params(block)
        ttype, tsub = theirs[0][0].split("/", 1)
        theirs = [(k, strip_quotes(v)) for k, v in theirs[1:]]
        if mtype.lower() != ttype.lower() or sub != tsub or mine != theirs:
            print("case %d: %r\n  mine   %r %r %r\n  theirs %r %r %r" % (i, block, mtype, sub, mine, ttype, tsub, theirs))
            failures += 1
    print("%d Content-Type lines, %d failures" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
