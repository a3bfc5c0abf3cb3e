#!/usr/bin/env python3
"""Walks a dump of a CSCF segment with nothing but the byte format: the
32-byte segment head, then the tables back to back, each a 264-byte head
and its cluster parts. Prints the stamped size, then per table its id, its
offset from the data area, its size and kind, and per part the cluster id,
offset, size and the geometry of its own head."""
import struct
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        buf = f.read()
    size, mark = struct.unpack_from("<QQ", buf, 16)
    print("data %d mark %d" % (size, mark))
    off = 0
    while off < size:
        t = 32 + off
        tbl_id, cnt = struct.unpack_from("<II", buf, t + 8)
        complete, kind = struct.unpack_from("<iI", buf, t + 256)
        parts = []
        end = 264
        for i in range(cnt):
            vc, _, psize, poff = struct.unpack_from("<IIQq", buf, t + 16 + 24 * i)
            p = t + poff
            if kind == 1:
                maxn, minidx, maxidx = struct.unpack_from("<Iii", buf, p + 124)
                geo = "rows %d ids %d..%d" % (maxn, minidx, maxidx)
            else:
                maxn, keylen, method = struct.unpack_from("<III", buf, p + 124)
                buckets, = struct.unpack_from("<I", buf, p + 144)
                geo = "buckets %d entries %d key %d method %d" % (buckets, maxn, keylen, method)
            parts.append("vc %d at %d size %d %s" % (vc, poff, psize, geo))
            end = poff + psize
        print("tbl 0x%x at %d size %d %s complete %d%s" % (tbl_id, off, end, "uid" if kind == 1 else "hash",
                                                           complete, "".join("; " + x for x in parts)))
        off += end
    return 0


if __name__ == "__main__":
    sys.exit(main())
