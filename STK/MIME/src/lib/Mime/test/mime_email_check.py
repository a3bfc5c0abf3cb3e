#!/usr/bin/env python3
"""Checks the MIME codec against Python's email package (compat32 policy).

Makes multipart bodies of 1 to 4 parts whose header blocks hold the five
known headers (each at most once, in their usual spelling) and unknown
ones, with folds inside values (not right after the colon) and blanks at
their ends, and bodies of text and binary bytes. The driver decodes each
with the codec (first parsing on); the package parses it. Then:
- the same number of parts;
- per part the first pass's fields hold the package's items(): the known
  headers' raw values (Content-Length as its number), the other headers in
  order in the extension list;
- each body equals get_payload(decode=True) followed by CR LF;
- the record encoded as decoded, and with every part built from its header
  record, parse into parts with the same payloads; the latter also with the
  same content type and get_params() (the media type in any case: the
  encoder writes a basic type's word in lower case).

Usage: mime_email_check.py <emime-driver>
"""
import random
import subprocess
import sys
from email.parser import BytesParser
from email.policy import compat32

COUNT = 500
KNOWN = ["Content-Type", "Content-Transfer-Encoding", "Content-Description", "Content-Disposition",
         "Content-Length"]
TCHAR = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.!%*_+`'~"
TYPES = ["text/plain", "application/sdp", "application/isup;version=itu-t92+;base=itu-t92+",
         "application/resource-lists+xml", "text/plain; charset=utf-8", "application/x-Foo ; a=\"b c\";d=e",
         "image/png", "Application/PIDF+XML;charset=\"UTF-8\""]


def word(rng, n=None):
    return "".join(rng.choice(TCHAR) for _ in range(n or rng.randint(1, 10)))


def value(rng, name):
    if name == "Content-Type":
        v = rng.choice(TYPES)
    elif name == "Content-Transfer-Encoding":
        v = rng.choice(["7bit", "8bit", "binary"])
    elif name == "Content-Length":
        return str(rng.choice([0, 1, 42, 4294967295]))
    elif name == "Content-Disposition":
        v = rng.choice(["render", "session;handling=optional", "signal; handling=required", "attachment;filename=a.b"])
    else:
        v = " ".join(word(rng) for _ in range(rng.randint(1, 4)))
    if rng.random() < 0.2:
        v += "\r\n " + word(rng)
    if rng.random() < 0.1:
        v += "\r\n\t" + word(rng)
    if rng.random() < 0.2:
        v += rng.choice([" ", "  ", "\t"])
    return v


def header(rng):
    names = [n for n in KNOWN if rng.random() < 0.5]
    names += ["X-" + word(rng) for _ in range(rng.randint(0, 3))]
    if not names:
        names = ["X-" + word(rng)]
    rng.shuffle(names)
    lines = [(n, value(rng, n)) for n in names]
    text = "".join("%s:%s%s\r\n" % (n, rng.choice([" ", "", "  "]), v) for n, v in lines)
    return lines, text.encode() + b"\r\n"


def payload(rng):
    if rng.random() < 0.3:
        while True:
            data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 120)))
            if b"--b" not in data and b"\r" not in data and b"\n" not in data:
                return data
    return "\r\n".join(word(rng) for _ in range(rng.randint(0, 4))).encode()


def make_body(rng):
    parts = [header(rng) + (payload(rng),) for _ in range(rng.randint(1, 4))]
    body = b"".join(b"--b\r\n" + text + data + b"\r\n" for _, text, data in parts)
    return parts, body + b"--b--\r\n"


def email_parts(body):
    head = b'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n'
    msg = BytesParser(policy=compat32).parsebytes(head + body)
    parts = msg.get_payload()
    return parts if isinstance(parts, list) else None


def read_line(out, at):
    end = out.index(b"\n", at)
    return out[at:end].decode(), end + 1


def read_part(out, at):
    n, at = read_line(out, at)
    return out[at:at + int(n)], at + int(n)


def read_body(out, at):
    line, at = read_line(out, at)
    if line == "F":
        return None, at
    n = int(line.split()[1])
    return out[at:at + n], at + n


def main():
    driver = sys.argv[1]
    rng = random.Random(20261213)
    cases = [make_body(rng) for _ in range(COUNT)]
    commands = []
    for _, body in cases:
        commands += [b"M 1 %d\nb" % len(body) + body, b"E 1 0\nb", b"C 1 0\nb"]
    out = subprocess.run([driver], input=b"".join(commands), stdout=subprocess.PIPE, check=True).stdout
    at = 0
    failures = 0
    for i, (parts, body) in enumerate(cases):
        theirs = email_parts(body)
        line, at = read_line(out, at)
        mine = []
        if line != "F":
            for _ in range(int(line.split()[1])):
                h, at = read_line(out, at)
                fields = []
                for _ in range(int(h.split()[1])):
                    name, at = read_part(out, at)
                    val, at = read_part(out, at)
                    fields.append((name.decode(), val.decode("latin-1")))
                data, at = read_part(out, at)
                mine.append((fields, data))
        plain, at = read_body(out, at)
        built, at = read_body(out, at)

        def fail(what):
            nonlocal failures
            failures += 1
            print("case %d: %s\n  body %r" % (i, what, body[:300]))

        if line == "F" or theirs is None or len(mine) != len(theirs):
            fail("%s parts, the package finds %s" % (len(mine), None if theirs is None else len(theirs)))
            continue
        for k, ((fields, data), part) in enumerate(zip(mine, theirs)):
            items = part.items()
            known = {n: v for n, v in items if n in KNOWN}
            want = [(n, known[n]) for n in KNOWN if n in known] + [(n, v) for n, v in items if n not in KNOWN]
            if "Content-Length" in known:
                want = [(n, str(int(v)) if n == "Content-Length" else v) for n, v in want]
            if fields != want:
                fail("part %d fields %r != %r" % (k, fields, want))
            if data != part.get_payload(decode=True) + b"\r\n":
                fail("part %d body %r != %r" % (k, data, part.get_payload(decode=True)))
        payloads = [p.get_payload(decode=True) for p in theirs]
        for name, enc in (("as decoded", plain), ("from headers", built)):
            again = email_parts(enc) if enc is not None else None
            if again is None or [p.get_payload(decode=True) for p in again] != payloads:
                fail("encoded %s: payloads differ in %r" % (name, enc[:300] if enc else enc))
                continue
            if name == "from headers":
                def params(m):
                    ps = m.get_params()
                    return [(ps[0][0].lower(), ps[0][1])] + ps[1:] if ps else ps

                for p, q in zip(theirs, again):
                    if p.get_content_type() != q.get_content_type() or params(p) != params(q):
                        fail("encoded from headers: %r %r != %r %r" % (p.get_content_type(), p.get_params(),
                                                                        q.get_content_type(), q.get_params()))
    print("%d bodies, %d failures" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
