#!/usr/bin/env python3
"""Checks the multipart splitter and joiner against Python's email package.

Makes multipart bodies (boundaries of 1 to 70 characters, 1 to 4 parts,
preamble, epilogue, transport padding, binary parts), splits each with the
driver and with BytesParser, and compares: the same number of parts, and
each part's bytes after its first empty line equal to the payload plus the
CR LF before the next delimiter line, which the splitter keeps in the part.
Then the parts joined by the driver must parse into the same payloads.

Usage: emime_email_check.py <emime-driver>
"""
import random
import subprocess
import sys
from email.parser import BytesParser
from email.policy import compat32

BCHARS = "'()+,-./0123456789:=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz"
COUNT = 600
PART_HEADER = b"Content-Type: application/octet-stream\r\n\r\n"


def boundary(rng):
    n = rng.choice([1, 2, 3, 8, 30, 69, 70, rng.randint(1, 70)])
    return "".join(rng.choice(BCHARS) for _ in range(n)).encode()


def text_lines(rng, delim):
    lines = []
    for _ in range(rng.randint(0, 4)):
        kind = rng.random()
        if kind < 0.2:
            lines.append(delim + b"x")          # a longer boundary: no delimiter
        elif kind < 0.3:
            lines.append(b"x" + delim)          # not at a line start
        else:
            lines.append(bytes(rng.choice(b"abc xyz,;=") for _ in range(rng.randint(0, 40))))
    return b"\r\n".join(lines)


def payload(rng, delim):
    if rng.random() < 0.4:
        while True:
            data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 200)))
            if delim not in data:
                return data
    return text_lines(rng, delim)


def padding(rng):
    return b" " * rng.choice([0, 0, 1, 3])


def make_body(rng):
    b = boundary(rng)
    delim = b"--" + b
    payloads = [payload(rng, delim) for _ in range(rng.randint(1, 4))]
    body = b""
    if rng.random() < 0.5:
        body += text_lines(rng, delim) + b"\r\n"
    for p in payloads:
        body += delim + padding(rng) + b"\r\n" + PART_HEADER + p + b"\r\n"
    body += delim + b"--" + padding(rng) + b"\r\n"
    if rng.random() < 0.5:
        body += text_lines(rng, delim)
    return b, body


def email_payloads(b, body):
    head = b'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="' + b + b'"\r\n\r\n'
    msg = BytesParser(policy=compat32).parsebytes(head + body)
    parts = msg.get_payload()
    if not isinstance(parts, list):
        return None
    return [p.get_payload(decode=True) for p in parts]


def read_line(out, at):
    end = out.index(b"\n", at)
    return out[at:end].decode(), end + 1


def run_driver(driver, commands):
    res = subprocess.run([driver], input=b"".join(commands), stdout=subprocess.PIPE, check=True)
    return res.stdout


def main():
    driver = sys.argv[1]
    rng = random.Random(20261213)
    cases = [make_body(rng) for _ in range(COUNT)]

    commands = [b"S %d %d\n" % (len(b), len(body)) + b + body for b, body in cases]
    out = run_driver(driver, commands)
    at = 0
    failures = 0
    joins = []
    for i, (b, body) in enumerate(cases):
        line, at = read_line(out, at)
        expected = email_payloads(b, body)
        if line == "F":
            print("case %d: the splitter refused %r" % (i, body[:200]))
            failures += 1
            continue
        n = int(line.split()[1])
        parts = []
        for _ in range(n):
            ln, at = read_line(out, at)
            parts.append(out[at:at + int(ln)])
            at += int(ln)
        if expected is None or len(expected) != n:
            print("case %d: %d parts, email finds %s" % (i, n, None if expected is None else len(expected)))
            failures += 1
            continue
        for k, (mine, theirs) in enumerate(zip(parts, expected)):
            cut = mine.find(b"\r\n\r\n")
            got = mine[cut + 4:] if cut >= 0 else None
            if got != theirs + b"\r\n":
                print("case %d part %d: %r != %r" % (i, k, got, theirs))
                failures += 1
        joins.append((b, parts, expected))

    commands = []
    for b, parts, _ in joins:
        cmd = b"J %d %d\n" % (len(b), len(parts)) + b
        for p in parts:
            cmd += b"%d\n" % len(p) + p
        commands.append(cmd)
    out = run_driver(driver, commands)
    at = 0
    for i, (b, parts, expected) in enumerate(joins):
        line, at = read_line(out, at)
        if line == "F":
            print("join %d refused" % i)
            failures += 1
            continue
        n = int(line.split()[1])
        body = out[at:at + n]
        at += n
        if email_payloads(b, body) != expected:
            print("join %d: payloads differ for %r" % (i, body[:200]))
            failures += 1

    print("%d bodies, %d joins, %d failures" % (len(cases), len(joins), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
