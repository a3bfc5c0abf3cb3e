# The statistics record as a struct description, host byte order: six
# general counters, then two 18 x 54 tables and two 18 x 6 tables of
# unsigned 32-bit counters.
import struct

general = "6I"
table = "%dI" % (18 * 54)
cls = "%dI" % (18 * 6)
parts = [("general", general), ("received", table), ("sent", table),
         ("clsReceived", cls), ("clsSent", cls)]
offsets = []
fmt = "="
for name, f in parts:
    offsets.append((name, struct.calcsize(fmt)))
    fmt += f
print("size=%d " % struct.calcsize(fmt) + " ".join("%s=%d" % o for o in offsets))
