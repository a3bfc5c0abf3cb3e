#!/usr/bin/env python3
"""Reads the HA shared memory of a key with nothing but the byte format:
prints the segment size and, for the three regions laid end to end from
offset 16, each offset and header fields, then the region's slot index
check and every used record's id."""
import ctypes
import struct
import sys

SHM_RDONLY = 0o10000
IPC_STAT = 2
# (name, record size, slot size) in segment order.
REGIONS = [("vclust", 160, 168), ("vserver", 336, 344), ("vip", 184, 192)]


def main():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.shmget.restype = ctypes.c_int
    libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
    libc.shmat.restype = ctypes.c_void_p
    libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    libc.shmdt.argtypes = [ctypes.c_void_p]
    key = int(sys.argv[1], 0)
    caps = [int(x) for x in sys.argv[2:5]]
    shmid = libc.shmget(key, 0, 0)
    if shmid < 0:
        print("no segment")
        return 1
    size = 16 + sum(168 + 8 * n + n * slot for n, (_, _, slot) in zip(caps, REGIONS))
    addr = libc.shmat(shmid, None, SHM_RDONLY)
    buf = ctypes.string_at(addr, size)
    libc.shmdt(addr)
    mode, ifidx = struct.unpack_from("<II", buf, 0)
    print("size %d mode %d ifidx %d" % (size, mode, ifidx))
    off = 16
    for (name, rec, slot), cap in zip(REGIONS, caps):
        mat = struct.unpack_from("<QQQQQQi", buf, off)
        mutex_valid, = struct.unpack_from("<i", buf, off + 56 + 40)
        sem_valid, = struct.unpack_from("<i", buf, off + 104 + 8)
        sz, maxn, minempty, maxid, hold, valid = struct.unpack_from("<IIIIIi", buf, off + 116)
        arr, obj = struct.unpack_from("<qq", buf, off + 144)
        rewind, userarg = struct.unpack_from("<II", buf, off + 160)
        region = 168 + 8 * cap + cap * slot
        index_ok = all(struct.unpack_from("<q", buf, off + 168 + 8 * i)[0] == 168 + 8 * cap + i * slot
                       for i in range(cap))
        used = []
        for i in range(cap):
            e = off + 168 + 8 * cap + i * slot
            if struct.unpack_from("<i", buf, e)[0] == 1:
                used.append(struct.unpack_from("<B" if name != "vip" else "<I", buf, e + 4)[0])
        print("%s at %d region %d mat %d,%d,%d,%d,%d,%d mutex %d sem %d size %d max %d minEmpty %d maxId %d "
              "hold %d valid %d arr %d obj %d rewind %d userArg %d index %s used %s" %
              (name, off, region, mat[1], mat[2], mat[3], mat[4], mat[5], mat[6], mutex_valid, sem_valid, sz,
               maxn, minempty, maxid, hold, valid, arr, obj, rewind, userarg, "ok" if index_ok else "bad",
               ",".join(str(u) for u in used)))
        off += region
    return 0


if __name__ == "__main__":
    sys.exit(main())
