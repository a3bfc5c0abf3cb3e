#!/usr/bin/env python3
"""Independent description of the OAM wire records: prints each record's
size and the offsets of its fields, one line each, for the layout test to
compare with what the compiler laid out."""
import struct

# (record, [(field, struct format)]); "x" runs are padding, "Q" a pointer slot.
RECORDS = [
    ("OaBlkPhy", [("mHostId", "B"), ("mBlkId", "B"), ("mInstId", "B"), ("mSysId", "B")]),
    ("OaMsgId", [("mBlk", "I"), ("mMod", "i")]),
    ("OaMsgHeader", [("mType", "i"), ("mDstId", "8s"), ("mSrcId", "8s"), ("mBodySize", "I")]),
    ("OaMsgPackHeader", [("mMsgNum", "I"), ("mMsgSize", "I"), ("mSeqId", "8s")]),
    ("OaMsgStr", [("mLen", "I"), (None, "4x"), ("mData", "Q")]),
    ("OaMsgBdAmReq", [("mId", "I"), ("mReserved", "I"), ("mRptFmt", "16s")]),
    ("OaMsgBdAmRes", [("mId", "I"), ("mReserved", "I"), ("mIsLast", "i"), (None, "4x"), ("mRptFmt", "16s")]),
    ("OaMsgBdAmNf", [("mReserved", "I"), ("mIsLast", "i"), ("mRptFmt", "16s")]),
    ("OaMsgBdOmifReq", [("mXmlType", "i"), ("mMsgId", "I"), ("mNeId", "I"), (None, "4x"), ("mXmlText", "16s")]),
    ("OaMsgBdOmifRes", [("mXmlType", "i"), ("mMsgId", "I"), ("mNeId", "I"), ("mIsLast", "i"), ("mXmlText", "16s")]),
    ("OaMsgBdOmifNf", [("mXmlType", "i"), ("mNeId", "I"), ("mIsLast", "i"), (None, "4x"), ("mXmlText", "16s")]),
    ("OaMsgBdRet", [("value", "i")]),
    ("OaMsgBdSvc", [("value", "i")]),
    ("OaMsgBdOammSt", [("value", "i")]),
    ("OaMsgFmt", [("mHeader", "24s"), ("mBody", "65024s")]),
]

for name, fields in RECORDS:
    fmt = "<"
    for field, f in fields:
        if field is not None:
            print("%s.%s %d" % (name, field, struct.calcsize(fmt)))
        fmt += f
    print("%s %d" % (name, struct.calcsize(fmt)))
