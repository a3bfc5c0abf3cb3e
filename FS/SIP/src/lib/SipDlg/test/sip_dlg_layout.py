# The dialog records as struct descriptions, host byte order, every pad
# written out: what other instances and the mate read.
import struct

URI = "512s"
host = "i65s3x"                          # type, value, pad
address = host + "H2x"                   # host, port, pad
tp_info = "i" + address + address + "B3xi"  # protocol, local, remote, cluster, sigcomp

auth = [("mPrid", "128s"), ("mRealm", "128s"), ("mXresChosen", "B"), ("mXres", "40s"), ("pad1", "x"),
        ("mXresLen", "H"), ("mAuthInfo", "64s"), ("mAuthInfoLen", "H"), ("pad2", "2x"), ("mAlg", "i"),
        ("mQopCnt", "B"), ("pad3", "3x"), ("mQop", "2i"), ("mNonce", "128s"), ("mOpaque", "128s"),
        ("mIk", "20s"), ("mIkLen", "H"), ("mCk", "20s"), ("mCkLen", "H"), ("mNonceCnt", "I")]
# Route sets (mRoute, mRouteSet, mRecRouteSet): up to 33 values one after
# another, each ending in a NUL, their number in the count after them.
# Call-ID and tags: as long as the stack reads them (128 and 64), with
# their NULs.
key = [("mRoute", "1280s"), ("mRouteNum", "I"), ("mCallID", "129s"), ("mLocalTag", "65s"),
       ("mRemoteTag", "65s"), ("pad", "x")]


def layout(parts):
    fmt, offs = "=", {}
    for name, f in parts:
        offs[name] = struct.calcsize(fmt)
        fmt += f
    return struct.calcsize(fmt), offs


auth_size, a = layout(auth)
ctx = [("mDlgId", "Q"), ("mDlgState", "i"), ("mDlgType", "i"), ("bit_mask", "I"), ("mCallID", "129s"),
       ("mLocalTag", "65s"), ("mRemoteTag", "65s"), ("pad0", "5x"), ("mLocalURI", URI), ("mRemoteURI", URI),
       ("mLocalTargetURI", URI), ("mRemoteTargetURI", URI), ("mReqURI", URI), ("mLocalCSeq", "I"),
       ("mRemoteCSeq", "I"), ("mInitInvCSeq", "I"), ("mCallBind", "i"), ("pad1", "4x"), ("mCallUsage", "Q"),
       ("mSubsBind", "i"), ("pad2", "4x"), ("mSubsUsage", "Q"), ("mTpInfo", tp_info), ("mTDlgId", "I"),
       ("mRouteSet", "1280s"), ("mRouteNum", "I"), ("mRecRouteSet", "1280s"), ("mRecRouteNum", "I"),
       ("mAuthInfo", "%ds" % auth_size)]
key_size, k = layout(key)
ctx_size, c = layout(ctx)
row_size, _ = layout([("mIsUsed", "i"), ("pad", "4x"), ("mBase", "%ds" % ctx_size), ("mUserIdx", "I"),
                      ("pad2", "4x")])
entry_size, _ = layout([("mIsUsed", "i"), ("mNextID", "i"), ("mKeyOffset", "q"), ("mKeySize", "I"),
                        ("pad", "4x"), ("mObj", "Q"), ("mID", "i"), ("mUserIdx", "I")])
key_area = (key_size + 7) // 8 * 8

print("SipDlgAuthInfo size=%d " % auth_size +
      " ".join("%s=%d" % (n, a[n]) for n in ("mXres", "mXresLen", "mAuthInfo", "mAlg", "mQop", "mNonce", "mIk",
                                               "mCk", "mNonceCnt")))
print("SipDlgKey size=%d " % key_size +
      " ".join("%s=%d" % (n, k[n]) for n in ("mRouteNum", "mCallID", "mLocalTag", "mRemoteTag")))
print("SipDlgCTX size=%d " % ctx_size +
      " ".join("%s=%d" % (n, c[n]) for n in ("mCallID", "mLocalCSeq", "mCallUsage", "mSubsUsage", "mTpInfo",
                                               "mTDlgId", "mRouteSet", "mRouteNum", "mRecRouteSet",
                                               "mRecRouteNum", "mAuthInfo")))
print("row=%d entry=%d keyArea=%d" % (row_size, entry_size, key_area))
