# The registration segment's records as struct descriptions: little-endian,
# every padding byte written out, so each offset is the sum of what precedes
# it. Prints one line per record: "Name size=N field=offset ...".
import struct

auth_info = [  # one authentication item, its union as its largest member
    ("mPrid", "128s"), ("mRealm", "128s"), ("mAlg", "i"), ("mQopCnt", "B"),
    ("-", "3x"), ("mQop", "2i"), ("u", "163s"), ("-", "x")]
multi_auth = [("mAuthItemNum", "b"), ("mCurrAuthItem", "b"), ("-", "2x"),
              ("mAuthInfo", "%ds" % (5 * 436))]
reg_time = [("initRegiTime", "qq"), ("lastRegiTime", "qq"), ("expireTime", "qq")]
flags = [("bits", "I")]
assoc = [("mAssocUriCnt", "B"), ("mDefaultAorIdx", "B"), ("mAssocUriList", "%ds" % (10 * 128))]
aor2bind = [("mAor", "128s"), ("mBindCnt", "B"), ("-", "7x"), ("mBindList", "5Q")]
prid2bind = [("mPrid", "128s"), ("mBindCnt", "B"), ("-", "7x"), ("mBindList", "5Q")]
bind_ctx = [
    ("clustId", "B"), ("instId", "B"), ("idSeq", "H"), ("-", "4x"), ("bindId", "Q"),
    ("canContact", "128s"), ("aor", "128s"), ("contact", "1024s"),
    ("contactInfoFlag", "I"), ("fromUri", "128s"), ("sipCallId", "128s"),
    ("cseq", "I"), ("uaInfo", "64s"), ("prid", "128s"),
    ("defaultRegiExpires", "I"), ("minRegiExpires", "I"), ("maxRegiExpires", "I"),
    ("-", "4x"), ("timeInfo", "48s"), ("qval", "f"), ("expires", "I"),
    ("reg_await_timer", "I"), ("refresh_await_timer", "I"), ("bindState", "i"),
    ("-", "4x"), ("reqTrsId", "Q"), ("userPtr", "Q"), ("deRegRsn", "i"),
    ("authCnt", "B"), ("authFailCnt", "B"), ("-", "2x"), ("flags", "I"), ("assocUriList", "1282s"),
    ("pathList", "256s"), ("-", "2x"), ("multiAuthInfo", "2184s"),
    ("nonce", "128s"), ("nonceCnt", "I"), ("opaque", "128s"), ("-", "4x"),
    ("replaceBindId", "Q")]
# A pool row and an index entry of the shared table families.
pool_row = [("mIsUsed", "i"), ("-", "4x"), ("mBase", "5864s"), ("mUserIdx", "I"), ("-", "4x")]
index_entry = [("mIsUsed", "i"), ("mNextID", "i"), ("mKeyOffset", "q"), ("mKeySize", "I"),
               ("-", "4x"), ("mObj", "176s"), ("mID", "i"), ("mUserIdx", "I")]

records = [("SipAuthInfo", auth_info), ("SipMultiAuthInfo", multi_auth),
           ("SipRegTime", reg_time), ("SipRegFlags", flags),
           ("SipRegAssocUriList", assoc), ("SipRegAor2Bind", aor2bind),
           ("SipRegPrid2Bind", prid2bind), ("SipRegBindCtx", bind_ctx),
           ("PoolRow", pool_row), ("IndexEntry", index_entry)]

for name, fields in records:
    fmt = "<"
    offs = []
    for field, f in fields:
        if field != "-":
            offs.append("%s=%d" % (field, struct.calcsize(fmt)))
        fmt += f
    print(" ".join([name, "size=%d" % struct.calcsize(fmt)] + offs))
