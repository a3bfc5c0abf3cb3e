#!/usr/bin/env python3
"""The database monitor and shadow-table records described with Python's
struct module, compared with what the C++ records print."""
import struct
import subprocess
import sys

RECORDS = {
    "DbmEvent": [("mType", "i"), ("_r", "4x"), ("mUserPtr", "Q"), ("mDbHostIdx", "H"), ("_s", "2x"),
                 ("mCurStatus", "i"), ("mOldStatus", "i"), ("_t", "4x")],
    "XdiRqExecSql": [("command", "i"), ("tblName", "128s"), ("tblIdx", "I"), ("vcId", "B"), ("_r", "3x"),
                     ("rowId", "I"), ("ipcId", "I"), ("sqlId", "I"), ("dataLen", "I")],
    "XdiTblMeta": [("tblName", "128s"), ("rowMaxCnt", "i"), ("rowSize", "i"), ("colCnt", "i")],
    "XdiColMeta": [("colName", "128s"), ("colType", "i"), ("colSize", "i"), ("colOffset", "i"), ("colKey", "i")],
}
EXPECTED_SIZE = {"DbmEvent": 32, "XdiRqExecSql": 156, "XdiTblMeta": 140, "XdiColMeta": 144}


def layout(name):
    offs, fmt = {}, "="
    for field, f in RECORDS[name]:
        offs[field] = struct.calcsize(fmt)
        fmt += f
    return struct.calcsize(fmt), offs


def main():
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout.split("\n")
    bad = 0
    lines = [l for l in out if l]
    for line in lines:
        key, val = line.rsplit(" ", 1)
        val = int(val)
        if key.endswith(" size"):
            name = key[:-5]
            want = [layout(name)[0], EXPECTED_SIZE[name]]
        else:
            name, field = key.split(".")
            want = [layout(name)[1][field]]
        if any(w != val for w in want):
            print(f"MISMATCH {key}: C++ {val}, description {want}")
            bad += 1
    print(f"{len(lines) - bad} passed, {bad} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
