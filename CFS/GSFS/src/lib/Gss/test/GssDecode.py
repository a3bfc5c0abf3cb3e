#!/usr/bin/env python3
"""Decodes replication messages captured byte for byte by the daemon
stand-in with nothing but the wire format, and prints each message as the
client prints it: the head line, then one line per record."""
import struct
import sys

HEAD = struct.Struct('<IIII8x')
TBL = struct.Struct('<i4xQq')
CHG = struct.Struct('<IIII')
NAMES = {0x1000001: 'TBL_INFO', 0x1000002: 'CHG_INFO'}
OPS = {1: 'genShmOp_Set', 2: 'genShmOp_Reset', 3: 'genShmOp_Update', 4: 'genShmOp_Clean'}


def main():
    data = open(sys.argv[1], 'rb').read()
    at = 0
    while at + HEAD.size <= len(data):
        msg_id, size, cnt, seq = HEAD.unpack_from(data, at)
        print('Head : MsgId(0x%08x:%s) Size(%u) InfoCnt(%u) Seq(%u)' % (msg_id, NAMES.get(msg_id, '?'), size, cnt, seq))
        rec, off = (TBL, 24) if msg_id == 0x1000001 else (CHG, 24)
        for i in range(cnt):
            if msg_id == 0x1000001:
                key, shm_size, tbl_off = TBL.unpack_from(data, at + off)
                text = 'shmKey(0x%08x) size(%u) tblOffset(%u)' % (key & 0xFFFFFFFF, shm_size, tbl_off)
            else:
                tbl, clust, op, idx = CHG.unpack_from(data, at + off)
                text = 'tblId(%u) clustId(%u) %s index(%u)' % (tbl, clust, OPS.get(op, '?'), idx)
            print('%uth-Info(%u) : %s' % (i, off, text))
            off += rec.size
        at += size
    return 0


if __name__ == '__main__':
    sys.exit(main())
