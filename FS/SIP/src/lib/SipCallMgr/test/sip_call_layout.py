# The call records as struct descriptions, little-endian, every pad written
# out: what other instances and the mate read.
import struct

dlg_entry = [("mTag", "65s"), ("mServeTag", "65s"), ("pad", "6x"), ("mDlgId", "Q"), ("mLocSupportedTagBit", "I"),
             ("mLocRequireTagBit", "I"), ("mRmtSupportedTagBit", "I"), ("mRmtRequireTagBit", "I"),
             ("mRequiredPRACK", "i"), ("mRSeq", "I")]
parm = [("mNoRespondTimer", "I"), ("mNoAnswerTimer", "I"), ("mSendTrying2INVITE", "i"), ("mSendACK2Non2xx", "i"),
        ("mSend2xx2CANCEL", "i"), ("mMaxAuthCnt", "B"), ("pad", "3x"), ("mSupportSessTimer", "i"),
        ("mActUAOnSessTimer", "i"), ("mMinSE", "I")]


def layout(parts):
    fmt, offs = "<", {}
    for name, f in parts:
        offs[name] = struct.calcsize(fmt)
        fmt += f
    return struct.calcsize(fmt), offs, fmt


entry_size, e, _ = layout(dlg_entry)
parm_size, p, parm_fmt = layout(parm)
dlg_info = [("mDlgCnt", "B"), ("mDetDlgIdx", "B"), ("pad", "6x"), ("dlgList", "%ds" % (5 * entry_size))]
dlg_info_size, d, _ = layout(dlg_info)
ctx = [("clustId", "B"), ("instId", "B"), ("pad1", "6x"), ("callId", "Q"), ("callType", "i"), ("callState", "i"),
       ("dlgInfo", "%ds" % dlg_info_size), ("origReqUri", "128s"), ("fromCanUri", "128s"), ("toCanUri", "128s"),
       ("invCSeq", "I"), ("pad2", "4x"), ("callTime", "10q"), ("authCnt", "B"), ("pad3", "3x"), ("relLoc", "i"),
       ("relCause", "i"), ("timer", "6I"), ("pad4", "4x"), ("userPtr", "Q"), ("ccParm", "%ds" % parm_size),
       ("flags", "I"), ("cseqOfTermNOTIFY", "I"), ("pad5", "4x"), ("expireTimeOfReferEvt", "q"),
       ("sessExpiresVal", "I"), ("detSessRefresher", "i"), ("reqSessRefresherParm", "i"),
       ("cseqOfSessRefreshReq", "I"), ("sessExpirationTime", "q"), ("sessUpdateTime", "q")]
ctx_size, c, _ = layout(ctx)
row_size, r, _ = layout([("mIsUsed", "i"), ("pad", "4x"), ("mBase", "%ds" % ctx_size), ("mUserIdx", "I"),
                         ("pad2", "4x")])

print("SipCallCtx size=%d " % ctx_size +
      " ".join("%s=%d" % (n, c[n]) for n in ("callId", "callState", "dlgInfo", "origReqUri", "fromCanUri",
                                               "toCanUri", "invCSeq", "callTime", "authCnt", "relLoc", "relCause",
                                               "timer", "userPtr", "ccParm", "flags", "cseqOfTermNOTIFY",
                                               "expireTimeOfReferEvt", "sessExpiresVal", "detSessRefresher",
                                               "reqSessRefresherParm", "cseqOfSessRefreshReq",
                                               "sessExpirationTime", "sessUpdateTime")))
print("dlgList[i].mDlgId=%d+%d*i entry=%d" % (c["dlgInfo"] + d["dlgList"] + e["mDlgId"], entry_size, entry_size))
print("SipCallParm size=%d mMaxAuthCnt=%d mSupportSessTimer=%d mMinSE=%d" %
      (parm_size, p["mMaxAuthCnt"], p["mSupportSessTimer"], p["mMinSE"]))
# needSyncWithDlg is bit 20 of the little-endian flags word.
flags = struct.pack("<I", 1 << 20)
byte = [i for i, b in enumerate(flags) if b][0]
print("needSyncWithDlg byte=%d bit=%d" % (c["flags"] + byte, flags[byte].bit_length() - 1))
print("row=%d mBase=%d mUserIdx=%d" % (row_size, r["mBase"], r["mUserIdx"]))
# A default parameter record as the manager writes it, when given one in hex.
import sys
if len(sys.argv) > 1:
    v = struct.unpack(parm_fmt, bytes.fromhex(sys.argv[1]))
    print("defaults " + " ".join(str(x) for x in v))
