#!/usr/bin/env python3
"""Independent description of the agent's wire records: prints each field's
offset and each record's size, one line each, for the layout test to compare
with what the compiler laid out. A record with a union is described once per
member, padded with "x" to the record's size."""
import struct

ITEM = [("mCgDn", "32s"), ("mCdDn", "32s"), ("mSrcIP", "46s"), ("mDestIP", "46s"),
        ("mPrId", "128s"), ("mPuId", "128s"), ("mCgSvc", "64s"), ("mCdSvc", "64s")]


def nested(prefix, fields):
    return [(prefix + "." + n, f) for n, f in fields]


CP = "u.mCallPath."
PR = "u.mProtocol."
RECORDS = [
    ("OalTraceItem", ITEM),
    ("OalTraceJobIdList", [("mCount", "I"), ("mIds", "40s")]),
    ("OalPara", [("mName", "32s"), ("mVal", "512s")]),
    ("OalBigPara", [("mName", "32s"), ("mVal", "8192s")]),
    ("OalTestReqInfo", [("mTestChoice", "i"), ("u.mCall.mTestType", "I"), ("u.mCall.mCalledDialNum", "32s"),
                        ("u.mCall.mCallingDialNum", "32s"), (None, "160x")]),
    ("OalTestReqInfo", [("mTestChoice", "i"), (CP + "mTestType", "I"), (CP + "mCalledDialNum", "32s"),
                        (CP + "mOutRte", "I"), (CP + "mOutEntName", "32s"), (CP + "mOutLocalId", "32s"),
                        (CP + "mOutOpc", "I"), (CP + "mOutDpc", "I"), (CP + "mOutCic", "I"),
                        (CP + "mCallingDialNum", "32s"), (CP + "mInRte", "I"), (CP + "mInEntName", "32s"),
                        (CP + "mInLocalId", "32s"), (CP + "mInOpc", "I"), (CP + "mInDpc", "I"),
                        (CP + "mInCic", "I")]),
    ("OalTestReqInfo", [("mTestChoice", "i"), ("u.mEntity.mIpAddr", "46s"), (None, "182x")]),
    ("OalTestResInfo", [("mTestChoice", "i"), ("u.mCall.mCallState", "i"), ("u.mCall.mCallFailReason", "i")]),
    ("OalTestResInfo", [("mTestChoice", "i"), ("u.mEntity.mIsAnswered", "i"), ("u.mEntity.mFailReason", "i")]),
    ("OalTraceReqInfo", [("mTraceChoice", "i"), ("u.mRqReg.mJobId", "I")] + nested("u.mRqReg.mItem", ITEM)),
    ("OalTraceReqInfo", [("mTraceChoice", "i"), ("u.mRqUnReg.mJobId", "I"), (None, "540x")]),
    ("OalTraceResInfo", [("mTraceChoice", "i"), (None, "4x"), ("u.mRes.mJobId", "I"), ("u.mRes.mResult", "i"),
                         ("u.mRes.mErrorCode", "I"), ("u.mRes.mErrorInfoLen", "I"), ("u.mRes.mErrorInfo", "Q"),
                         (None, "848x")]),
    ("OalTraceResInfo", [("mTraceChoice", "i"), (None, "4x"), (PR + "mResult", "i"), (PR + "mResultMsg", "128s"),
                         (PR + "mJobIdList.mCount", "I"), (PR + "mJobIdList.mIds", "40s"),
                         (PR + "mProtocolType", "I")] + nested(PR + "mItem", ITEM) +
                        [(PR + "mMsgTimeSec", "I"), (PR + "mMsgTimeMcr", "I"), (PR + "mMsgBrief", "128s"),
                         (PR + "mMsgDetailLen", "I"), (None, "4x"), (PR + "mMsgDetail", "Q")]),
    ("OalTraceResInfo", [("mTraceChoice", "i"), (None, "4x"), ("u.mJobReq.mSysId", "I"), (None, "868x")]),
    ("OaMsgBdAmReq", [("mId", "I"), ("mReserved", "I"), ("mRptFmt.mLen", "I"), (None, "4x"),
                      ("mRptFmt.mData", "Q")]),
    ("OaMsgBdAmRes", [("mId", "I"), ("mReserved", "I"), ("mIsLast", "i"), (None, "4x"), ("mRptFmt.mLen", "I"),
                      (None, "4x"), ("mRptFmt.mData", "Q")]),
    ("OaMsgPackHeader", [("mMsgNum", "I"), ("mMsgSize", "I"), ("mSeqId.mFsn", "I"), ("mSeqId.mBsn", "I")]),
]

for name, fields in RECORDS:
    fmt = "<"
    for field, f in fields:
        if field is not None:
            print("%s.%s %d" % (name, field, struct.calcsize(fmt)))
        fmt += f
    print("%s %d" % (name, struct.calcsize(fmt)))
