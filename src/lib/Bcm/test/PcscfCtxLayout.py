#!/usr/bin/env python3
"""The P-CSCF's shared context records and their flag words, described with
nothing but their byte format (little-endian, offsets as the layout tables
give them, padding written out). Field kinds as in CscfMsgLayout.py; the
context head and release cause are ScscfCtxLayout.py's.

  PcscfCtxLayout.py layout   one line per record: "NAME size N", then
                             "NAME.field offset" per field
  PcscfCtxLayout.py bits     "WORD.flag bit N" per flag, bits counted from
                             the least significant bit of the first 32-bit
                             word; a second word starts at bit 32"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import CscfMsgLayout as base  # noqa: E402
import ScscfCtxLayout  # noqa: E402,F401  (BcsmCtx, BcmRelCauseInd)

T = "s128"

base.RECORDS.update({
    "CscsfFlows": [("mMediaComponentNumber", "I"), ("mFlowNumberNum", "I"), ("mFlowNumber", "I", 16)],
    "CscfAccessNetworkChargingID": [("mAccessNetworkChargingIDValue", T), ("mFlowsNum", "I"),
                                    ("mFlows", "@CscsfFlows", 16)],
    "BcmPNrcRslt": [("mEmergencyCallFlag", "i"), ("mRoamingCallFlag", "i"), ("mChgFlag", "i"), ("mChgToFlag", "i"),
                    ("mChgCgFlag", "i"), ("mChgCdAddr", "@T_addrInfo"), ("mChgToAddr", "@T_addrInfo"),
                    ("mChgCgAddr", "@T_addrInfo")],

    "BcmPCallCTX": [
        ("mBcsm", "@BcsmCtx"), ("mUsed", "i"), ("mCallingURI", T), ("mCalledURI", T), ("mTxCallingURI", T),
        ("mTxCalledURI", T), ("mReqURI", T), ("mAssertedUser", T), ("mVDN", T), ("mRelCauseInd", "@BcmRelCauseInd"),
        ("mNrcRslt", "@BcmPNrcRslt"), ("mIncAddr", "@T_domainAddr"), ("mOgtAddr", "@T_domainAddr"),
        ("mOgtTrpt", "i"), ("mNeedToReport_mIncAddr", "i"), ("mNeedToReport_mOgtAddr", "i"), ("pad", "x4"),
        ("mUserBindId", "Q"), ("mServiceRte", T), ("mLegId", "Q", 2), ("mInitRmtAddr", "@SipAddress"),
        ("mRR4UE", T), ("mRR4NE", T), ("mPZQUEIP", T), ("mRmtPZQUEIP", T), ("mPCalledPartyID", T),
        ("mFlags", "I", 2), ("pad", "x4"), ("mCallTime", "@timeval", 5), ("mOrigIOI", T), ("mTermIOI", T),
        ("mICID", T), ("mCha", "s16"), ("mChrgAddr", "@CscfChrgAddr"), ("mPVistNetID", T),
        ("mSipEvt", "@PSipEvt"), ("mQmimAddr", "I"), ("mMGFMAddr", "I"), ("mSubsId", T), ("mRxSessId", T),
        ("mLocalSdp", "s4096"), ("mRemoteSdp", "s4096"), ("mAnswerSdp", "s4096"), ("mDestRealm", "s64"),
        ("mDestHost", "s64"), ("mANCIDNum", "I"), ("mANCID", "@CscfAccessNetworkChargingID", 16),
        ("mANCAddr", "s64"), ("mRxAbortCause", "i"), ("mRxAbortCause_PCF", "i"), ("mEventType", "i"),
        ("mTrcJobs", "@AS_TRC_CALL_ID"), ("mPaId", "Q"), ("mCDRMInstId", "I"), ("mRdmInstId", "I"),
        ("mCgUAInfo", "s64"), ("mCdUAInfo", "s64"), ("mPPreferredSVC", T), ("mResoursePriority", "s32"),
        ("mPAccessNetworkInfo", T), ("mPPreferredId", T), ("mCallerPAssertId", T), ("mCalleePAssertId", T),
        ("mLoLocalAudioIP", T), ("mLoRemoteAudioIP", T), ("mLoLocalVideoIP", T), ("mLoRemoteVideoIP", T),
        ("mLoLocalAppIP", T), ("mLoRemoteAppIP", T), ("mLoLocalAudioPort", "I"), ("mLoRmtAudioPort", "I"),
        ("mLoLocalVideoPort", "I"), ("mLoRmtVideoPort", "I"), ("mLoLocalAppPort", "I"), ("mLoRmtAppPort", "I"),
        ("mIndAscUri", "s256"), ("mTrfAddr", "@T_domainAddr")],
    "PSipEvt": [("mSipMsgId", "Q"), ("mLeg", "i"), ("pad", "x4")],
    "BcmPCallCtxMgr_2_Ele": [("mIsUsed", "i"), ("pad", "x4"), ("mBase", "@BcmPCallCTX"), ("mUserIdx", "I"),
                             ("pad", "x4")],

    "BcmPSubsCTX": [
        ("mBcsm", "@BcsmCtx"), ("mUsed", "i"), ("mCallingURI", T), ("mCalledURI", T), ("mReqURI", T),
        ("mAssertedUser", T), ("mRelCauseInd", "@BcmRelCauseInd"), ("mNrcRslt", "@BcmPNrcRslt"),
        ("mOgtAddr", "@T_domainAddr"), ("mUserBindId", "Q"), ("mServiceRte", T), ("mLegId", "Q"),
        ("mFlags", "I"), ("pad", "x4"), ("mTrTime", "@timeval", 2), ("mICID", T), ("mChrgAddr", "@CscfChrgAddr"),
        ("mEvent", "s32"), ("mUnsubsRsn", "i"), ("pad", "x4"), ("mTrcJobs", "@AS_TRC_CALL_ID")],
    "BcmPSubsCtxMgr_2_Ele": [("mIsUsed", "i"), ("pad", "x4"), ("mBase", "@BcmPSubsCTX"), ("mUserIdx", "I"),
                             ("pad", "x4")],

    "SecMechanismName": [("choice", "H"), ("pad", "x6"), ("u", "o8")],
    "SecMechParm": [("bit_mask", "H"), ("mPreference", "s6"), ("mAlgorithm", "i"), ("mProtocol", "i"),
                    ("mMode", "i"), ("mEncryptAlgorithm", "i"), ("mSpi_c", "I"), ("mSpi_s", "I"), ("mPort_c", "I"),
                    ("mPort_s", "I")],
    "Security": [("mUsed", "i"), ("mIsParm", "i"), ("mSaIdx", "i"), ("pad", "x4"), ("mName", "@SecMechanismName"),
                 ("mParm", "@SecMechParm")],
    "BcmPBindCTX": [
        ("mBindId", "Q"), ("mUsed", "i"), ("mAor", T), ("mPrid", T), ("mSipCallId", T), ("mCanContact", T),
        ("mContact", "s512"), ("mContactInfoFlag", "I"), ("mUaInfo", T), ("mUEAddr", "@SipAddress"),
        ("mRmtAddr", "@SipAddress"), ("mExpires", "i"), ("mServiceRte", T), ("mIK", "s64"), ("mCK", "s64"),
        ("mBindState", "i"), ("mPAssocURICnt", "B"), ("mPAssocURI", T, 16), ("mPZQUEIP", T), ("pad", "x3"),
        ("mTimer", "I"), ("mFlags", "I", 2), ("mBindTime", "@timeval", 2), ("mSubsCtxId", "Q"),
        ("mReplaceBindId", "Q"), ("mTrcJobs", "@AS_TRC_CALL_ID"), ("mIPSecState", "i"), ("mOldIPSecState", "i"),
        ("mIsIpscQuery", "i"), ("pad", "x4"), ("mClient", "@Security"), ("mServer", "@Security"),
        ("mRxSessId", T), ("mDestRealm", "s64"), ("mDestHost", "s64"), ("mQmimAddr", "I"), ("pad", "x4"),
        ("mTrBcsm", "Q"), ("mCallBcsm", "Q")],
    "BcmPBindCtxMgr_2_Ele": [("mIsUsed", "i"), ("pad", "x4"), ("mBase", "@BcmPBindCTX"), ("mUserIdx", "I"),
                             ("pad", "x4")],

    "BcmPPuid2Bind": [("mBindCnt", "B"), ("pad", "x7"), ("mBindIdList", "Q", 5)],
    "BcmPPuidHashMgr_2_Entry": [("mIsUsed", "i"), ("mNextID", "i"), ("mKeyOffset", "q"), ("mKeySize", "I"),
                                ("pad", "x4"), ("mObj", "@BcmPPuid2Bind"), ("mID", "i"), ("mUserIdx", "I")],
    "BcmPIPAssocInfo": [("mUEAddr", "@SipAddress"), ("mRmtAddr", "@SipAddress"), ("mPAssocURICnt", "B"),
                        ("mPAssocURI", T, 16), ("pad", "x7"), ("mBindId", "Q")],
    "BcmPIPAssocHashMgr_2_Entry": [("mIsUsed", "i"), ("mNextID", "i"), ("mKeyOffset", "q"), ("mKeySize", "I"),
                                   ("pad", "x4"), ("mObj", "@BcmPIPAssocInfo"), ("mID", "i"), ("mUserIdx", "I")],
})

MINE = ["CscsfFlows", "CscfAccessNetworkChargingID", "BcmPNrcRslt", "BcmPCallCTX", "BcmPCallCtxMgr_2_Ele",
        "BcmPSubsCTX", "BcmPSubsCtxMgr_2_Ele", "Security", "BcmPBindCTX", "BcmPBindCtxMgr_2_Ele", "BcmPPuid2Bind",
        "BcmPPuidHashMgr_2_Entry", "BcmPIPAssocInfo", "BcmPIPAssocHashMgr_2_Entry"]

# Flag words: names from bit 0 on; ("/", n) skips to bit n.
BITS = {
    "BcmPTrFlags": ["mIsNrcQuery", "mIsAuthUser", "mIsReqInDlg", "mIsPBXTr", "mIsTrc", "mIsSigComp", "mFlowHeader",
                    "mlsFlowInfoLocal", "mlsFlowInfoLocalAudio", "mlsFlowInfoLocalVideo", "mlsFlowInfoRemote",
                    "mlsFlowInfoRemoteAudio", "mlsFlowInfoRemoteVideo", ("/", 32), "mReserved"],
    "BcmPCallFlags": ["mIsNrcQuery", "mIsAuthUser", "mRelOrigLeg", "mRelTermLeg", "mNeedSyncFS", "mRecvOffer",
                      "mQmAuthed", "mQmSessTermProc", "mIsINVAcked", "mIsPBXCall", "mIsNotiStartCDR",
                      "mRelCallByOper", "mIsTrc", "mIsSigComp", "mEOC", "mPlayAnnm", "mIsSessTimer", "mInitRelCall",
                      "mIsPrecondition", "mIsEarlyMedia", "mIsAlgQuery", "mIsAlg183", "mReqPrecondition",
                      "mFlowHeader", "mlsFlowInfoLocal", "mlsFlowInfoLocalAudio", "mlsFlowInfoLocalVideo",
                      "mIsFlowInfoLocalApplication", "mlsFlowInfoRemote", "mlsFlowInfoRemoteAudio",
                      "mlsFlowInfoRemoteVideo", "mIsFlowInfoRemoteApplication", "mReserved"],
    "BcmPSubsFlags": ["mIsNrcQuery", "mNeedSyncFS", "mNeedToReSubs", "mIsTrc", "mReserved"],
    "BcmPBindFlags": ["mAorInAssocURI", "mIns2SipLD", "mIsVDNRegi", "mRegistered", "mIsSynced", "mLoadFromBackup",
                      "mNotiReg2Sld", "mQmAuthed", "mIsTrc", ("/", 32), "mReserved"],
}

# Field widths of the flag words, for the words whose last field ends short
# of its unit.
WIDTHS = {
    "BcmPTrFlags.mReserved": 26,
    "BcmPCallFlags.mReserved": 12,
    "BcmPSubsFlags.mReserved": 28,
    "BcmPBindFlags.mReserved": 25,
}


def main():
    return base.ctx_main(__doc__, MINE, BITS, WIDTHS)


if __name__ == "__main__":
    sys.exit(main())
