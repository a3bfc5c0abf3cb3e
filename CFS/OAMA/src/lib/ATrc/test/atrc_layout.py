#!/usr/bin/env python3
"""The trace records described with Python's struct module (native x86-64
alignment, '=' forms with explicit padding), compared with what the C++
records print."""
import struct
import subprocess
import sys

# (record, [(field, format)]) in order; padding fields start with '_'.
RECORDS = {
    "AS_TRC_INTEREST": [("trcKeyFlag", "i"), ("trcType", "i"), ("dtype", "64s"), ("scond", "16s"), ("sdesc", "64s")],
    "AS_TRC_COND": [("pttId", "64s"), ("ip", "44s"), ("protocol", "i"), ("dtype", "64s"), ("scond", "16s"),
                    ("scval", "32s")],
    "AS_TRC_CALL_ID": [("mask", "I"), ("callKey", "I"), ("callTime", "Q")],
    "vupaTraceJob": [("jobIdx", "i"), ("method", "i"), ("value", "i"), ("mco", "64s"), ("pttId", "64s"),
                     ("protocol", "i")],
    "AS_TRC_HEAD": [("prot", "5s"), ("_p", "3x"), ("mode", "i"), ("ent", "32s"), ("hostname", "65s"), ("_q", "3x")],
    "AS_TRC_GUI": [("prtType", "32s"), ("prtMethodType", "32s"), ("srcIP", "48s"), ("srcName", "32s"),
                   ("destIP", "48s"), ("destName", "32s")],
    "MA_rsRegElemStruct": [("result", "I"), ("trcIndex", "i")],
    "MA_rsSetTrcStruct": [("jobId", "I"), ("result", "I"), ("reason", "128s")],
    "MA_rsResetTrcStruct": [("jobId", "I"), ("regSys", "I"), ("result", "I"), ("reason", "128s")],
}
RECORDS["MA_rqRegElemStruct"] = [("entId", "I"), ("sysId", "I"), ("sysName", "32s"),
                                 ("trcInter", RECORDS["AS_TRC_INTEREST"])]
RECORDS["MA_rqSetTrcStruct"] = [("jobId", "I"), ("count", "i"), ("duration", "i"), ("detFlag", "I"),
                                ("isReqGUI", "I"), ("trcCond", RECORDS["vupaTraceJob"]), ("sysName", "32s")]
RECORDS["MA_rqResetTrcStruct"] = [("jobId", "I"), ("trcCond", RECORDS["AS_TRC_COND"]), ("sysName", "32s")]
RECORDS["MA_nfTrcDataType"] = [("jobId", "I"), ("sysName", "32s"), ("trcType", "i"),
                               ("callId", RECORDS["AS_TRC_CALL_ID"]), ("eventType", "I"),
                               ("guiData", RECORDS["AS_TRC_GUI"]), ("_a", "4x"), ("msgTime", "qq"),
                               ("msgHead", RECORDS["AS_TRC_HEAD"]), ("msgBrief", "513s"), ("_b", "x"),
                               ("msgDetailLen", "H"), ("msgDetailBegin", "4s")]

# The sizes the wire formats fix.
EXPECTED_SIZE = {"AS_TRC_INTEREST": 152, "AS_TRC_COND": 224, "AS_TRC_CALL_ID": 16, "vupaTraceJob": 144,
                 "AS_TRC_HEAD": 112, "AS_TRC_GUI": 224, "MA_rqRegElemStruct": 192, "MA_rsRegElemStruct": 8,
                 "MA_rqSetTrcStruct": 196, "MA_rsSetTrcStruct": 136, "MA_rqResetTrcStruct": 260,
                 "MA_rsResetTrcStruct": 140, "MA_nfTrcDataType": 936}


def fmt_of(fields):
    return "".join(f if isinstance(f, str) else fmt_of(f) for _, f in fields)


def layout(name):
    offs, fmt = {}, "="
    for field, f in RECORDS[name]:
        offs[field] = struct.calcsize(fmt)
        fmt += f if isinstance(f, str) else fmt_of(f)
    return struct.calcsize(fmt), offs


def main():
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout.split("\n")
    bad = 0
    for line in filter(None, out):
        key, val = line.rsplit(" ", 1)
        val = int(val)
        if key.endswith(" size"):
            name = key[:-5]
            size, _ = layout(name)
            want = [size, EXPECTED_SIZE[name]]
        else:
            name, field = key.split(".")
            want = [layout(name)[1][field]]
        if any(w != val for w in want):
            print(f"MISMATCH {key}: C++ {val}, description {want}")
            bad += 1
    print(f"{len(out) - 1 - bad} passed, {bad} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
