# The subscription segment's records as struct descriptions: little-endian,
# every padding byte written out, so each offset is the sum of what precedes
# it. Prints one line per record: "Name size=N field=offset ...".
import struct

subs_time = [("initSubsTime", "qq"), ("lastSubsTime", "qq"), ("expireTime", "qq")]
subs_timer = [("tmVal", "5I")]
flags = [("bits", "I")]
parm = [("mDefaultSubsExpires", "I"), ("mMinSubsExpires", "I"), ("mMaxSubsExpires", "I"),
        ("mApplyExpiresOfMsg", "i"), ("mSendTrying2SUBSCRIBE", "i"), ("mMaxAuthCnt", "B"),
        ("-", "3x")]
subs_ctx = [
    ("clustId", "B"), ("instId", "B"), ("idSeq", "H"), ("-", "4x"), ("subsId", "Q"),
    ("subsType", "i"), ("subsState", "i"), ("dlgId", "Q"),
    ("origReqUri", "128s"), ("fromCanUri", "128s"), ("toCanUri", "128s"),
    ("event", "20s"), ("evtId", "64s"), ("cseq", "I"), ("subsCSeq", "I"),
    ("expires", "I"), ("multiSubsId", "Q"), ("rmtAllowEvts", "512s"),
    ("acceptCont", "32s"), ("paid", "128s"),
    ("defaultSubsExpires", "I"), ("minSubsExpires", "I"), ("maxSubsExpires", "I"),
    ("-", "4x"), ("timeInfo", "48s"), ("authCnt", "B"), ("-", "3x"),
    ("timer", "20s"), ("userPtr", "Q"), ("scParm", "24s"), ("flags", "I"),
    ("termRsn", "i"), ("termRetryAfter", "I"), ("unsubsRsn", "i")]
# A pool row of the shared id table family.
pool_row = [("mIsUsed", "i"), ("-", "4x"), ("mBase", "1328s"), ("mUserIdx", "I"), ("-", "4x")]

records = [("SipSubsTime", subs_time), ("SipSubsTimer", subs_timer), ("SipSubsFlags", flags),
           ("SipSubsParm", parm), ("SipSubsCtx", subs_ctx), ("PoolRow", pool_row)]

for name, fields in records:
    fmt = "<"
    offs = []
    for field, f in fields:
        if field != "-":
            offs.append("%s=%d" % (field, struct.calcsize(fmt)))
        fmt += f
    print(" ".join([name, "size=%d" % struct.calcsize(fmt)] + offs))
