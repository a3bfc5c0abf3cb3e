#!/usr/bin/env python3
"""Reads a configuration segment by key with nothing but the byte format:
prints the library header and, for each of the 13 tables placed by the
page rule, its offset and header fields."""
import ctypes
import struct
import sys

SHM_RDONLY = 0o10000
SIZE = 0x1000000
# (capacity, slot size) in segment order.
TABLES = [(128, 16768), (64, 80), (64, 80), (256, 336), (256, 680), (256, 32), (256, 1040),
          (512, 152), (1024, 1240), (512, 952), (512, 136), (1024, 112), (4096, 1376)]
RECORD = [16756, 68, 68, 328, 668, 20, 1028, 140, 1228, 944, 128, 104, 1360]


def main():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.shmget.restype = ctypes.c_int
    libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
    libc.shmat.restype = ctypes.c_void_p
    libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    libc.shmdt.argtypes = [ctypes.c_void_p]
    key = int(sys.argv[1], 0)
    shmid = libc.shmget(key, 0, 0)
    if shmid < 0:
        print("no segment")
        return 1
    addr = libc.shmat(shmid, None, SHM_RDONLY)
    buf = ctypes.string_at(addr, SIZE)
    libc.shmdt(addr)

    ver, = struct.unpack_from("<I", buf, 0)
    vstr = buf[4:68].split(b"\0")[0].decode()
    rsize, = struct.unpack_from("<I", buf, 68)
    print("LibInfo %d %s 0x%X" % (ver, vstr, rsize))
    off = 2048
    for (cap, slot), rec in zip(TABLES, RECORD):
        kind, = struct.unpack_from("<i", buf, off + 56 + 16)
        mutex_valid, = struct.unpack_from("<i", buf, off + 56 + 40)
        base, num, min_empty, max_ele, hold, valid = struct.unpack_from("<6I", buf, off + 116)
        arr, obj = struct.unpack_from("<qq", buf, off + 144)
        rewind, user_arg = struct.unpack_from("<II", buf, off + 160)
        first, = struct.unpack_from("<q", buf, off + 168)
        last, = struct.unpack_from("<q", buf, off + 168 + 8 * (cap - 1))
        robust_shared = (kind & 0x90) == 0x90
        ok = (base == rec and num == cap and arr == 168 and obj == 168 + 8 * cap and rewind == 0
              and first == obj and last == obj + (cap - 1) * slot)
        print("0x%X maxEleId=%d minEmptyId=%d holdNum=%d userArg=%d mutex=%d robustShared=%d valid=%d fmt=%d"
              % (off, max_ele, min_empty, hold, user_arg, mutex_valid, robust_shared, valid, ok))
        size = 168 + 8 * cap + slot * cap
        off = (off + size + 1024) & ~1023
    print("end 0x%X" % off)
    return 0


if __name__ == "__main__":
    sys.exit(main())
