# The load-distributor records as struct descriptions, host byte order,
# padding spelled out: one line per record, "Name size=N field=offset ...".
import struct

I = "I"      # 32-bit integer, enumeration or Boolean
TP = "H46s"  # transport address: port, address text

records = [
    ("SldMsgHeader", [("mMark", "6s"), ("mVerNum", "B"), ("mPatch", "B"), ("mMsgType", I), ("mLen", I),
                      ("mUserIdx", I), ("mSrcVC", "B"), ("mSrcInst", "B"), ("mDestVC", "B"), ("mDestInst", "B")]),
    ("SldTpAddr", [("mPort", "H"), ("mIPAddr", "46s")]),
    ("SldPrcInfo", [("mPrcType", I), ("mIMSEntType", I), ("mHostID", "B"), ("mBlkName", "64s"), ("pad", "3x")]),
    ("SldSetDomain", [("mIMSEntType", I), ("mDomain", "48s")]),
    ("SldCtrlLocExtTp", [("mIsUE", I), ("mIsSigComp", I), ("mIsAcceptAll", I), ("mIMSEntType", I), ("mProt", I),
                         ("mIPver", I), ("mClose", TP), ("mListen", TP)]),
    ("SldCtrlLocExtTpRes", [("mResult", I), ("mInfo", "120s")]),
    ("SldTblKeyInfo", [("mIsWCard", I), ("mKey", "128s"), ("mVDN", "128s")]),
    ("SldCtrlTbl", [("mCtrlType", I), ("mSIPFS", "2s"), ("pad", "2x"), ("mKeyNum", I), ("mKeyInfo", "2600s")]),
    ("SldTblKeyInfoRes", [("mResult", I), ("mIsWCard", I), ("mAlreadySIPFS", "2s"), ("mKey", "128s"),
                          ("mVDN", "128s"), ("pad", "2x")]),
    ("SldCtrlTblRes", [("mCtrlType", I), ("mSIPFS", "2s"), ("pad", "2x"), ("mKeyNum", I), ("mKeyInfoRes", "2680s")]),
    ("SldCtrlAllowIP", [("mIMSEntType", I), ("mIsSet", I), ("mNum", I), ("mIPver", I), ("mIPAddr", "1472s")]),
    ("SldCtrlAllowIPRes", [("mIMSEntType", I), ("mIsSet", I), ("mNum", I), ("mResult", "32I"), ("mIPver", I),
                           ("mIPAddr", "1472s")]),
    ("SldCtrlExtTCPTp", [("mIsConnect", I), ("mIsUE", I), ("mIsSigComp", I), ("mIMSEntType", I), ("mIPver", I),
                         ("mSrc", TP), ("mDest", TP)]),
    ("SldCtrlExtTCPTpRes", [("mResult", I), ("mInfo", "116s")]),
    ("SldCtrlThreshold", [("mREGLimit", I), ("mInitREQLimit", I), ("mDuration", I), ("mCongOnset", I),
                          ("mCongAbatement", I)]),
    ("SldCtrlThresholdRes", [("mResult", I), ("mInfo", "20s")]),
    ("SldExtTpStats", [("mMethod", "16s"), ("mDiscardCnt", I)]),
    ("SldExtTpStatsInfo", [("mProt", I), ("mIPver", I), ("mSrc", TP), ("mDest", TP), ("mStatsNum", I),
                           ("mStats", "320s")]),
    ("SldGetExtTpStatsRes", [("mIsLast", I), ("mExtTpNum", I), ("mExtTp", "4280s")]),
    ("SldExtTCPStatus", [("mIsClient", I), ("mIsConnect", I), ("mIsUE", I), ("mIsSigComp", I), ("mIsDeleted", I),
                         ("mIMSEntType", I), ("mIPver", I), ("mSrc", TP), ("mDest", TP)]),
    ("SldCongStatus", [("mIsCongestion", I), ("mIsREGISTER", I), ("mTimeSec", "q"), ("mTimeUSec", "q")]),
    ("SldInSIPMsg", [("mProt", I), ("mIPver", I), ("mSrc", TP), ("mDest", TP), ("mIMSEntType", I), ("mIsOrig", I),
                     ("mIsExistXDI", I), ("mIsSigComp", I), ("mIsWCardMatch", I), ("mVDN", "128s"),
                     ("mSIPMsgLen", I), ("mSIPMsg", "131072s")]),
    ("SldOutSIPMsg", [("mProt", I), ("mIPver", I), ("mSrc", TP), ("mDest", TP), ("mIsSigComp", I), ("mDSCP", "B"),
                      ("pad", "3x"), ("mSIPMsgLen", I), ("mSIPMsg", "131072s")]),
    ("SldReg", [("mSubs", "128s")]),
    ("SldSetLdParams", [("mTcpMinKeepTime", I)]),
]

for name, fields in records:
    fmt = "="
    out = []
    for f, code in fields:
        if f != "pad":
            out.append("%s=%d" % (f, struct.calcsize(fmt)))
        fmt += code
    print("%s size=%d %s" % (name, struct.calcsize(fmt), " ".join(out)))
