#!/usr/bin/env python3
"""Reads a statistics segment dump on its own: header, then blocks by their
next offsets, each with its field descriptors and data area."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
ver = data[0:32].split(b"\0", 1)[0].decode()
(count,) = struct.unpack_from("<I", data, 32)
print("size %d version %s count %d" % (len(data), ver, count))
off = 36
for _ in range(count):
    item, = struct.unpack_from("<I", data, off)
    name = data[off + 4:off + 36].split(b"\0", 1)[0].decode()
    vclust = data[off + 36]
    proc, maxrow, delafter, nxt, row, nfield = struct.unpack_from("<iiIIII", data, off + 40)
    print("block %d item %d name %s vclust %d proc %d max %d del %d next %d row %d fields %d"
          % (off, item, name, vclust, proc, maxrow, delafter, nxt, row, nfield))
    for j in range(nfield):
        t, arr, num = struct.unpack_from("<iIi", data, off + 64 + 12 * j)
        print("  field %d array %d num %d" % (t, arr, num))
    if proc == 1:
        print("  data %d" % (off + 64 + 12 * nfield))
    off = nxt
