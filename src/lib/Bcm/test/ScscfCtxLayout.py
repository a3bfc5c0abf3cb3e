#!/usr/bin/env python3
"""The S-CSCF's shared context records and their flag words, described with
nothing but their byte format (little-endian, offsets as the layout tables
give them, padding written out). Field kinds as in CscfMsgLayout.py, whose
sub-records this description shares.

  ScscfCtxLayout.py layout   one line per record: "NAME size N", then
                             "NAME.field offset" per field
  ScscfCtxLayout.py bits     "WORD.flag bit N" per flag, bits counted from
                             the least significant bit of the first 32-bit
                             word; a second word starts at bit 32"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import CscfMsgLayout as base  # noqa: E402

T = "s128"

base.RECORDS.update({
    "BcsmCtx": [("mCtxId", "Q"), ("mBcsmDir", "i"), ("mBcsmPic", "i"), ("mTimerId", "I"), ("pad", "x4")],
    "BcmRelCauseInd": [("mType", "i"), ("mLoc1", "i"), ("mLoc2", "i"), ("mSipStatusCode", "i"),
                       ("mFailCode", "i"), ("mQ850", "i")],
    "SipTpInfo": [("mProtocol", "i"), ("mLocalAddr", "@SipAddress"), ("mRemoteAddr", "@SipAddress"),
                  ("mClusterId", "B"), ("pad", "x3"), ("mIsSigComp", "i")],
    "SipRegAssocUriList": [("mAssocUriCnt", "B"), ("mDefaultAorIdx", "B"), ("mAssocUriList", T, 10)],
    "SipCallTime": [("time", "@timeval", 5)],
    "IFCResType": [("mAsSipUri", T), ("mServiceInfo", "s512"), ("mPriority", "i"), ("mSessionInfo", "i"),
                   ("mSessionCase", "i"), ("mIncludeRegisterRequest", "i"), ("mIncludeRegisterResponse", "i")],

    "BcmSRegCTX": [
        ("mBcsm", "@BcsmCtx"), ("mRelCauseInd", "@BcmRelCauseInd"), ("mFlags", "I"), ("mPUID", T), ("pad", "x4"),
        ("mBindId", "Q"), ("mState", "i"), ("mDomainID", "I"), ("mRealm", T), ("mIRS", "@SipRegAssocUriList"),
        ("mOrigIOI", T), ("mTermIOI", T), ("mICID", T), ("mChrgAddr", "@CscfChrgAddr"), ("mPVistNetID", T),
        ("mPCSCF", T), ("mUEIP", T), ("mHSS", T), ("mServiceRoute", T), ("pad", "x6"), ("m3rdRegID", "Q"),
        ("mOgtAddr", "@T_domainAddr"), ("mCSeq", "I"), ("mAsSipUri", T), ("pad", "x4"), ("mPsRegID", "Q"),
        ("mPsAddr", "@T_domainAddr"), ("mPsCSeq", "I"), ("mPsSipUri", T), ("mPsFlag", "i"),
        ("mPAccessNetworkInfo", T), ("mMsgId", "Q"), ("mTimerId", "I"), ("pad", "x4"), ("mTrTime", "@timeval", 2),
        ("mTpInfo", "@SipTpInfo"), ("mVESKASDP", "s4096"), ("mVESKABOUND", "s64"), ("mContentType", "s33"),
        ("pad", "x3"), ("mTrcJobs", "@AS_TRC_CALL_ID")],
    "BcmSRegCtxMgr_2_Ele": [("mIsUsed", "i"), ("pad", "x4"), ("mBase", "@BcmSRegCTX"), ("mUserIdx", "I"),
                            ("pad", "x4")],

    "BcmIFCLeg": [
        ("mFlags", "I"), ("mID", "I"), ("mLegID", "Q", 2), ("mOrigIOI", T, 2), ("mTermIOI", T, 2),
        ("mAsSipUri", T), ("mServiceInfo", T), ("mCalledURI", T), ("mNeedToReport_mOgtAddr", "i"),
        ("mOgtAddr", "@T_domainAddr"), ("pad", "x4")],
    "BcmIFCSet": [("mLegCnt", "I"), ("pad", "x4"), ("mLegs", "@BcmIFCLeg", 5), ("mResp", "@IFCResType"),
                  ("pad", "x4")],
    "BcmForkLeg": [("mFlags", "I"), ("mID", "I"), ("mLegID", "Q"), ("mRegID", "Q"), ("mNextHop", "@SipAddress"),
                   ("pad", "x4")],
    "BcmForkSet": [("mCurPos", "I"), ("mLegCnt", "I"), ("mLegs", "@BcmForkLeg", 5)],
    "BcmSCallCTX": [
        ("mBcsm", "@BcsmCtx"), ("mRelCauseInd", "@BcmRelCauseInd"), ("mRegID", "Q"), ("mDomainID", "I"),
        ("pad", "x4"), ("mLegID", "Q", 2), ("mIFCSet", "@BcmIFCSet"), ("mForkSet", "@BcmForkSet"),
        ("mFlags", "Q"), ("mPUID", T), ("mOrgReqURI", T), ("mChrgReqURI", T), ("mCallingURI", T),
        ("mCalledURI", T), ("mTxCgURI", T), ("mTxCdURI", T), ("mUEIP", T), ("mOrigIOI", T), ("mTermIOI", T),
        ("mICID", T), ("mChrgAddr", "@CscfChrgAddr"), ("mCha", "s16"), ("mNeedToReport_mOgtAddr", "i"),
        ("mOgtAddr", "@T_domainAddr"), ("mIncAddr", "@T_domainAddr"), ("pad", "x4"),
        ("mCallTime", "@SipCallTime"), ("mTpInfo", "@SipTpInfo"), ("pad", "x4"), ("mSaveMsg", "Q"),
        ("mTrcJobs", "@AS_TRC_CALL_ID"), ("mPaId", "Q"), ("mLocalSDP", "s4096"), ("mCDRMInstId", "I"),
        ("mRdmInstId", "I"), ("mCgUAInfo", "s64"), ("mCdUAInfo", "s64"), ("mTrfUri", T), ("mLocalURI", T)],
    "BcmSCallCtxMgr_2_Ele": [("mIsUsed", "i"), ("pad", "x4"), ("mBase", "@BcmSCallCTX"), ("mUserIdx", "I"),
                             ("pad", "x4")],

    "BcmScscfSubs": [
        ("mFlags", "I"), ("pad", "x4"), ("mSubsId", "Q"), ("mICID", T), ("mTrTime", "@timeval", 2), ("mUEIP", T),
        ("mTrcJobs", "@AS_TRC_CALL_ID"), ("mOrigIOI", T), ("mTermIOI", T)],
    "BcmSSubsCTX": [("mPUID", T), ("mCtxId", "Q"), ("mChrgAddr", "@CscfChrgAddr"), ("mSubsCnt", "I"),
                    ("pad", "x4"), ("mSubs", "@BcmScscfSubs", 5)],
    "BcmSSubsCtxMgr_2_Entry": [("mIsUsed", "i"), ("mNextID", "i"), ("mKeyOffset", "q"), ("mKeySize", "I"),
                               ("pad", "x4"), ("mObj", "@BcmSSubsCTX"), ("mID", "i"), ("mUserIdx", "I")],
})

MINE = ["BcmSRegCTX", "BcmSRegCtxMgr_2_Ele", "BcmIFCLeg", "BcmIFCSet", "BcmForkLeg", "BcmForkSet",
        "BcmSCallCTX", "BcmSCallCtxMgr_2_Ele", "BcmScscfSubs", "BcmSSubsCTX", "BcmSSubsCtxMgr_2_Entry"]

# Flag words: names from bit 0 on; ("/", n) skips to bit n.
BITS = {
    "BcmSRegFlags": ["mNeedSyncWithBindId", "mReReg", "mCheckAuth", "mDeRegIng", "mWIMPU", "mIsTrc"],
    "BcmSCallFlags": ["mIsIfcTriggering", "mIsDetOrigLeg", "mIsSequentialFork", "mIsParallelFork", "mIsTermToAS",
                      "mIsIndirectPSI", "mIsHavePCFA", "mIsRegistered", "mNeedSyncWithCall_orig",
                      "mNeedSyncWithCall_term", "mIsWCardMatched", "mIsOamRel", "mIsTrc", "mPlayAnnm",
                      "mIsSessTimer", "mInitRelCall", "mIsRestored", "mIsASOrig", "mTrfRoute", ("/", 32),
                      "mReserved"],
    "BcmIFCLegFlags": ["mIsUsed", "mNeedSyncWithCall_orig", "mNeedSyncWithCall_term", "mReserved"],
    "BcmForkLegFlags": ["mIsUsed", "mWait4RoutingRsp", "mIsDetNextHop", "mIsCanceled", "mReserved"],
    "BcmScscfSubsFlags": ["mNeedSyncWithSubsId", "mIsTrc", "mReserved"],
    "BcmSTrFlags": ["mIsIfcTriggering", "mIsDetOrigLeg", "mIsTermToAS", "mIsHavePCFA", "mIsRegistered",
                    "mIsWCardMatched", "mIsTrc", "mIsRestored", "mIsASOrig", ("/", 32), "mReserved"],
    "BcmLegID": ["mType", ("/", 8), "mLeg", ("/", 16), "mID", ("/", 24), "mForked", "mReserved"],
}


def main():
    return base.ctx_main(__doc__, MINE, BITS)


if __name__ == "__main__":
    sys.exit(main())
