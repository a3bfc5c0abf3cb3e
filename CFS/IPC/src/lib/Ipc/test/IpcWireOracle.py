#!/usr/bin/env python3
"""Wire bytes of messaging frames, built with nothing but struct('>...'):
one line per case, "<name> <hex>", the frame as it must leave a sender.
The values match the host-order frames the C++ test builds."""
import struct

SRC = 0xF1010203
DST = 0xF2040506


def head(msg_id, body_len):
    return struct.pack(">IIIIII", msg_id & 0xFFFFFFFF, SRC, DST, 0x0A0B0C0D, 0x11121314, body_len)


def frame(msg_id, body):
    return head(msg_id, len(body)) + body


def trace(dests, hist):
    body = struct.pack(">I", 0x01020304)              # mSrcID
    body += bytes([1, 0, dests, hist, 7, 8]) + b"\x99\x98"
    body += struct.pack(">I", 0xFFFFFFFE)             # mFinalSendResultCode
    for i in range(16):
        if i < dests:
            body += struct.pack(">I", 0x30000000 + i)
        else:
            body += struct.pack("<I", 0x40000000 + i)  # untouched: host order
    for i in range(64):
        if i < hist:
            body += struct.pack(">I", 0x50000000 + i) + b"\x00" * 4
            body += struct.pack(">I", 1700000000 + i) + b"\x00" * 4
            body += struct.pack(">I", 500000 + i) + b"\x00" * 4
            body += struct.pack(">I", 0x60000000 + i) + b"\x00" * 4
        else:
            body += bytes([i]) * 32
    body += struct.pack(">I", 0xCAFEBABE) + b"\x00" * 4  # mUserData, padding
    return body


CASES = [
    ("app", frame(0x01000001, b"\x01\x02\x03\x04\x05\x06\x07")),
    ("reqauth", frame(-2, struct.pack(">IIH", 0x11223344, 0x55667788, 0x99AA) + b"\xbb\xcc"
                      + struct.pack(">I", 0x00100000))),
    ("resauth", frame(-3, struct.pack(">III", 1, 2, 0x00080000))),
    ("ntfrdmchn", frame(-5, b"\x01\x02\x03\x04")),
    ("reqrdmchn", frame(-6, struct.pack(">IH", 0x0201001A, 3) + b"\x77\x88"
                        + struct.pack(">H", 1) + b"\x00\x00" + struct.pack(">I", 0x01020304))),
    ("resrdmchn", frame(-7, struct.pack(">HHI", 1, 2, 0x0A0B0C0D))),
    ("ntfremrdm", frame(-9, b"\x02\x03\x55\x66" + struct.pack(">I", 1))),
    ("trace00", frame(-10, trace(0, 0))),
    ("trace21", frame(-10, trace(2, 1))),
    ("traceresult", frame(-11, struct.pack(">I", 0x0000001A) + b"\x44\x45\x46\x47"
                          + struct.pack(">I", 1700000001) + b"\x00" * 4
                          + struct.pack(">I", 123456) + b"\x00" * 4
                          + struct.pack(">I", 0xF2040506) + b"\x48\x49\x4a\x4b"
                          + struct.pack(">i", -3) + b"\x4c\x4d\x4e\x4f")),
    ("setlogres", frame(-14, struct.pack(">I", 1))),
    ("hostntfy", frame(-15, struct.pack(">I", 0x01020304))),
    ("hoststate", frame(-16, b"\x07\x00\x00\x00" + struct.pack(">I", 2))),
    ("word17", frame(-17, struct.pack(">I", 0x0A0B0C0D))),
    ("six19", frame(-19, struct.pack(">IIIIII", 1, 2, 3, 4, 5, 6))),
    ("six20", frame(-20, struct.pack(">IIIIII", 7, 8, 9, 10, 11, 12))),
    ("watcher", frame(-12, b"\x01\x02\x03\x04")),
    ("setlogreq", frame(-13, b"+DEB1\x00")),
]

for name, data in CASES:
    print(name, data.hex())
