#!/usr/bin/env python3
"""Reads a CcTrcJobs record on its own: ten ids, then the subscriber text."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
ids = struct.unpack_from("<10I", data, 0)
subs = data[40:168].split(b"\0", 1)[0].decode()
print("size %d ids %s subs %s" % (len(data), ",".join(str(i) for i in ids), subs))
