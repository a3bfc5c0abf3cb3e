// The P-CSCF's contexts. Call, binding and subscription contexts and the
// two indexes (public identity to bindings, UE address to associated
// identities) are rows of one replicated System V segment that every
// instance of the block and the mate read in place: plain data, layouts
// pinned below (the gaps are part of the format). Stand-alone transaction
// contexts live in a growable table of the process.
#pragma once

#include <sys/time.h>

#include <cstddef>

#include "BASE/Gen/GenShmHash.h"
#include "BASE/Gen/GenShmUId.h"
#include "BASE/Gen/GenUId.h"
#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmSipAbnf.h"
#include "Bcm/BcmSipMsg.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "CFS/msg/AsTrc.h"
#include "CscfCom/CcNrcApp.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipType.h"
#include "FS/SIP/SipSubsMgr/SipSubsType.h"
#include "MODE/CscfComType.h"

// --- Records the contexts share ---------------------------------------------------------

constexpr xui32 BCM_MAX_ANCID = 16;      // charging ids of a context
constexpr xui32 BCM_MAX_ANC_FLOWS = 16;  // flows of a charging id
constexpr xui32 BCM_MAX_FLOW_NUMBER = 16;
constexpr xui32 BCM_MAX_PASSOC_URI = 16; // associated identities of a binding or UE address
constexpr xui32 BCM_MAX_PUID_BIND = 5;   // bindings of a public identity

// Media flows charged under one access-network charging id.
struct CscsfFlows {
    xui32 mMediaComponentNumber;
    xui32 mFlowNumberNum; // stored as written; readers bound it by mFlowNumber
    xui32 mFlowNumber[BCM_MAX_FLOW_NUMBER];
};
static_assert(sizeof(CscsfFlows) == 72, "CscsfFlows is a shared format");

struct CscfAccessNetworkChargingID {
    CscfName   mAccessNetworkChargingIDValue;
    xui32      mFlowsNum; // stored as written; readers bound it by mFlows
    CscsfFlows mFlows[BCM_MAX_ANC_FLOWS];
};
static_assert(sizeof(CscfAccessNetworkChargingID) == 1284, "CscfAccessNetworkChargingID is a shared format");
static_assert(offsetof(CscfAccessNetworkChargingID, mFlowsNum) == 128 &&
              offsetof(CscfAccessNetworkChargingID, mFlows) == 132);

// Abort-Cause of the Rx interface.
enum CscfRxACause : xi32 {
    cscfRxAC_BEARER_RELEASED = 0,
    cscfRxAC_INSUFFICIENT_SERVER_RESOURCES = 1,
    cscfRxAC_INSUFFICIENT_BEARER_RESOURCES = 2,
    cscfRxAC_PS_TO_CS_HANDOVER = 3,
    cscfRxAC_SPONSORED_DATA_CONNECTIVITY_DISALLOWED = 4,
};
// Termination-Cause towards the policy function; 1 to 8 are Diameter's.
enum E_TerminationCause : xi32 {
    TC_DIAMETER_UNKNOWN = 0,
    TC_DIAMETER_LOGOUT = 1,
    TC_DIAMETER_SERVICE_NOT_PROVIDED = 2,
    TC_DIAMETER_BAD_ANSWER = 3,
    TC_DIAMETER_ADMINISTRATIVE = 4,
    TC_DIAMETER_LINK_BROKEN = 5,
    TC_DIAMETER_AUTH_EXPIRED = 6,
    TC_DIAMETER_USER_MOVED = 7,
    TC_DIAMETER_SESSION_TIMEOUT = 8,
    TC_END = 9,
};
enum E_AfEvent : xi32 {
    E_ACCESS_TYPE_CHG = 0,
    E_FAILED_RESOURCES_ALLOCATION = 1,
    E_PLMN_CHG = 2,
    E_QOS_NOTIF = 3,
    E_SUCCESSFUL_RESOURCES_ALLOCATION = 4,
    E_USAGE_REPORT = 5,
    E_AFEVENT_MAX = 6,
};

// The number-routing answer, embedded alike in the transaction, call and
// subscription contexts.
struct BcmPNrcRslt_ {
    Boolean    mEmergencyCallFlag;
    Boolean    mRoamingCallFlag;
    Boolean    mChgFlag;   // mChgCdAddr holds the new called address
    Boolean    mChgToFlag; // mChgToAddr holds the new To address
    Boolean    mChgCgFlag; // mChgCgAddr holds the new calling address
    T_addrInfo mChgCdAddr;
    T_addrInfo mChgToAddr;
    T_addrInfo mChgCgAddr;
};
typedef BcmPNrcRslt_ BcmPNrcRslt;
static_assert(sizeof(BcmPNrcRslt) == 596, "BcmPNrcRslt is a shared format");
static_assert(offsetof(BcmPNrcRslt, mRoamingCallFlag) == 4 && offsetof(BcmPNrcRslt, mChgFlag) == 8 &&
              offsetof(BcmPNrcRslt, mChgToFlag) == 12 && offsetof(BcmPNrcRslt, mChgCgFlag) == 16 &&
              offsetof(BcmPNrcRslt, mChgCdAddr) == 20 && offsetof(BcmPNrcRslt, mChgToAddr) == 212 &&
              offsetof(BcmPNrcRslt, mChgCgAddr) == 404);

// --- Stand-alone transaction context: an entry of the process's pool ----------------------

// Least significant bit first; mReserved does not fit behind the flags and
// takes the second unit.
struct BcmPTrFlags_ {
    xui32 mIsNrcQuery : 1;
    xui32 mIsAuthUser : 1;
    xui32 mIsReqInDlg : 1;
    xui32 mIsPBXTr : 1;
    xui32 mIsTrc : 1;
    xui32 mIsSigComp : 1;
    xui32 mFlowHeader : 1;
    xui32 mlsFlowInfoLocal : 1;
    xui32 mlsFlowInfoLocalAudio : 1;
    xui32 mlsFlowInfoLocalVideo : 1;
    xui32 mlsFlowInfoRemote : 1;
    xui32 mlsFlowInfoRemoteAudio : 1;
    xui32 mlsFlowInfoRemoteVideo : 1;
    xui32 mReserved : 26;
};
typedef BcmPTrFlags_ BcmPTrFlags;
static_assert(sizeof(BcmPTrFlags) == 8);

struct BcmPTrCTX_ {
    BcsmCtx        mBcsm;
    Boolean        mUsed;
    BcmRelCauseInd mRelCauseInd;
    BcmPNrcRslt    mNrcRslt;
    T_domainAddr   mOgtAddr;
    SipProtocol    mOgtTrpt;
    CscfURI        mCallingURI;
    CscfURI        mCalledURI;
    CscfURI        mReqURI;
    CscfURI        mAssertedUser;
    CscfURI        mVDN;
    xui64          mUserBindId;
    CscfURI        mServiceRte;
    SipTrsId       mLegId[LEG_TYPE_max]; // by B_legType
    SipAddress     mInitRmtAddr;
    CscfURI        mRR4UE;
    CscfURI        mRR4NE;
    CscfURI        mPZQUEIP;
    CscfURI        mPCalledPartyID;
    BcmPTrFlags    mFlags;
    CscfIOI        mOrigIOI;
    CscfIOI        mTermIOI;
    CscfICID       mICID;
    CscfChrgAddr   mChrgAddr;
    CscfVNID       mPVistNetID;
    SipMsgId       mSipMsgId; // 0 none
    SipMethod      mSipMethod;
    timeval        mTrTime[2]; // start, end
    xc8            mEvent[32];
    AS_TRC_CALL_ID mTrcJobs;
    xc8            mRxSessId[128];
    xc8            mIndAscUri[256];
    // A new entry's address: instance 0, relay channel not given, physical.
    IpcAddrID      mQmimAddr{{ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 0, 0, 0)}};
    xc8            mPAccessNetworkInfo[128];
    xui32          mANCIDNum; // stored as written; readers bound it by mANCID
    CscfAccessNetworkChargingID mANCID[BCM_MAX_ANCID];
    xc8            mANCAddr[64];
    CscfURI        mLoLocalAudioIP;
    CscfURI        mLoRemoteAudioIP;
    CscfURI        mLoLocalVideoIP;
    CscfURI        mLoRemoteVideoIP;
    xui32          mLoLocalAudioPort;
    xui32          mLoRmtAudioPort;
    xui32          mLoLocalVideoPort;
    xui32          mLoRmtVideoPort;
};
typedef BcmPTrCTX_ BcmPTrCTX;

// The pool value-initialises a new entry's record: every member but
// mQmimAddr starts zero.
using BcmPTrCtxMgr = GenUId<BcmPTrCTX>;
using BcmPTrCtxMgrEntry = GenUIdEntry<BcmPTrCTX>;

// --- Call context: a row of the shared call table ------------------------------------------

// Least significant bit first: 32 flags fill the first word, mReserved
// takes the second.
struct BcmPCallFlags_ {
    xui32 mIsNrcQuery : 1;
    xui32 mIsAuthUser : 1;
    xui32 mRelOrigLeg : 1;
    xui32 mRelTermLeg : 1;
    xui32 mNeedSyncFS : 1;
    xui32 mRecvOffer : 1;
    xui32 mQmAuthed : 1;
    xui32 mQmSessTermProc : 1;
    xui32 mIsINVAcked : 1;
    xui32 mIsPBXCall : 1;
    xui32 mIsNotiStartCDR : 1;
    xui32 mRelCallByOper : 1;
    xui32 mIsTrc : 1;
    xui32 mIsSigComp : 1;
    xui32 mEOC : 1;
    xui32 mPlayAnnm : 1;
    xui32 mIsSessTimer : 1;
    xui32 mInitRelCall : 1;
    xui32 mIsPrecondition : 1;
    xui32 mIsEarlyMedia : 1;
    xui32 mIsAlgQuery : 1;
    xui32 mIsAlg183 : 1;
    xui32 mReqPrecondition : 1;
    xui32 mFlowHeader : 1;
    xui32 mlsFlowInfoLocal : 1;
    xui32 mlsFlowInfoLocalAudio : 1;
    xui32 mlsFlowInfoLocalVideo : 1;
    xui32 mIsFlowInfoLocalApplication : 1;
    xui32 mlsFlowInfoRemote : 1;
    xui32 mlsFlowInfoRemoteAudio : 1;
    xui32 mlsFlowInfoRemoteVideo : 1;
    xui32 mIsFlowInfoRemoteApplication : 1;
    xui32 mReserved : 12;
};
typedef BcmPCallFlags_ BcmPCallFlags;
static_assert(sizeof(BcmPCallFlags) == 8);

struct BcmPCallCTX_ {
    BcsmCtx        mBcsm; // its id's cluster and slot name the row that holds it
    Boolean        mUsed;
    CscfURI        mCallingURI; // read in place by the context lookup
    CscfURI        mCalledURI;  // read in place by the context lookup
    CscfURI        mTxCallingURI;
    CscfURI        mTxCalledURI;
    CscfURI        mReqURI;
    CscfURI        mAssertedUser;
    CscfURI        mVDN;
    BcmRelCauseInd mRelCauseInd;
    BcmPNrcRslt    mNrcRslt;
    T_domainAddr   mIncAddr;
    T_domainAddr   mOgtAddr;
    SipProtocol    mOgtTrpt;
    Boolean        mNeedToReport_mIncAddr;
    Boolean        mNeedToReport_mOgtAddr;
    xui64          mUserBindId;
    CscfURI        mServiceRte;
    SipCallId      mLegId[LEG_TYPE_max]; // by B_legType
    SipAddress     mInitRmtAddr;
    CscfURI        mRR4UE;
    CscfURI        mRR4NE;
    CscfURI        mPZQUEIP;
    CscfURI        mRmtPZQUEIP;
    CscfURI        mPCalledPartyID;
    BcmPCallFlags  mFlags;
    timeval        mCallTime[5]; // attempt, setup, alert, answer, release
    CscfIOI        mOrigIOI;
    CscfIOI        mTermIOI;
    CscfICID       mICID;
    CscfChaParm    mCha;
    CscfChrgAddr   mChrgAddr;
    CscfVNID       mPVistNetID;
    // The message in hand: a handle of this process's store, meaningless
    // to the others and the mate.
    struct {
        SipMsgId  mSipMsgId;
        B_legType mLeg;
    } mSipEvt;
    IpcAddrID      mQmimAddr;
    IpcAddrID      mMGFMAddr;
    xc8            mSubsId[128];
    xc8            mRxSessId[128];
    xc8            mLocalSdp[4096]; // read in place by the context lookup
    xc8            mRemoteSdp[4096];
    xc8            mAnswerSdp[4096];
    xc8            mDestRealm[64];
    xc8            mDestHost[64];
    xui32          mANCIDNum; // stored as written; readers bound it by mANCID
    CscfAccessNetworkChargingID mANCID[BCM_MAX_ANCID];
    xc8                mANCAddr[64];
    CscfRxACause       mRxAbortCause;
    E_TerminationCause mRxAbortCause_PCF;
    E_AfEvent          mEventType;
    AS_TRC_CALL_ID     mTrcJobs;
    BcmBcsmId          mPaId; // the announcement context serving the call
    xui32              mCDRMInstId;
    xui32              mRdmInstId;
    xc8                mCgUAInfo[64];
    xc8                mCdUAInfo[64];
    xc8                mPPreferredSVC[128];
    xc8                mResoursePriority[32];
    xc8                mPAccessNetworkInfo[128];
    xc8                mPPreferredId[128];
    xc8                mCallerPAssertId[128];
    xc8                mCalleePAssertId[128];
    CscfURI            mLoLocalAudioIP;
    CscfURI            mLoRemoteAudioIP;
    CscfURI            mLoLocalVideoIP;
    CscfURI            mLoRemoteVideoIP;
    CscfURI            mLoLocalAppIP;
    CscfURI            mLoRemoteAppIP;
    xui32              mLoLocalAudioPort;
    xui32              mLoRmtAudioPort;
    xui32              mLoLocalVideoPort;
    xui32              mLoRmtVideoPort;
    xui32              mLoLocalAppPort;
    xui32              mLoRmtAppPort;
    xc8                mIndAscUri[256];
    T_domainAddr       mTrfAddr;
};
typedef BcmPCallCTX_ BcmPCallCTX;
static_assert(sizeof(BcmPCallCTX) == 39192, "BcmPCallCTX is a shared format");
static_assert(offsetof(BcmPCallCTX, mUsed) == 24 && offsetof(BcmPCallCTX, mCallingURI) == 28 &&
              offsetof(BcmPCallCTX, mCalledURI) == 156 && offsetof(BcmPCallCTX, mTxCallingURI) == 284 &&
              offsetof(BcmPCallCTX, mTxCalledURI) == 412 && offsetof(BcmPCallCTX, mReqURI) == 540 &&
              offsetof(BcmPCallCTX, mAssertedUser) == 668 && offsetof(BcmPCallCTX, mVDN) == 796 &&
              offsetof(BcmPCallCTX, mRelCauseInd) == 924 && offsetof(BcmPCallCTX, mNrcRslt) == 948 &&
              offsetof(BcmPCallCTX, mIncAddr) == 1544 && offsetof(BcmPCallCTX, mOgtAddr) == 1688 &&
              offsetof(BcmPCallCTX, mOgtTrpt) == 1832 && offsetof(BcmPCallCTX, mNeedToReport_mIncAddr) == 1836 &&
              offsetof(BcmPCallCTX, mNeedToReport_mOgtAddr) == 1840 && offsetof(BcmPCallCTX, mUserBindId) == 1848 &&
              offsetof(BcmPCallCTX, mServiceRte) == 1856 && offsetof(BcmPCallCTX, mLegId) == 1984 &&
              offsetof(BcmPCallCTX, mInitRmtAddr) == 2000 && offsetof(BcmPCallCTX, mRR4UE) == 2076 &&
              offsetof(BcmPCallCTX, mRR4NE) == 2204 && offsetof(BcmPCallCTX, mPZQUEIP) == 2332 &&
              offsetof(BcmPCallCTX, mRmtPZQUEIP) == 2460 && offsetof(BcmPCallCTX, mPCalledPartyID) == 2588 &&
              offsetof(BcmPCallCTX, mFlags) == 2716 && offsetof(BcmPCallCTX, mCallTime) == 2728 &&
              offsetof(BcmPCallCTX, mOrigIOI) == 2808 && offsetof(BcmPCallCTX, mTermIOI) == 2936 &&
              offsetof(BcmPCallCTX, mICID) == 3064 && offsetof(BcmPCallCTX, mCha) == 3192 &&
              offsetof(BcmPCallCTX, mChrgAddr) == 3208 && offsetof(BcmPCallCTX, mPVistNetID) == 3720 &&
              offsetof(BcmPCallCTX, mSipEvt) == 3848 && offsetof(BcmPCallCTX, mSipEvt.mLeg) == 3856 &&
              offsetof(BcmPCallCTX, mQmimAddr) == 3864 && offsetof(BcmPCallCTX, mMGFMAddr) == 3868 &&
              offsetof(BcmPCallCTX, mSubsId) == 3872 && offsetof(BcmPCallCTX, mRxSessId) == 4000 &&
              offsetof(BcmPCallCTX, mLocalSdp) == 4128 && offsetof(BcmPCallCTX, mRemoteSdp) == 8224 &&
              offsetof(BcmPCallCTX, mAnswerSdp) == 12320 && offsetof(BcmPCallCTX, mDestRealm) == 16416 &&
              offsetof(BcmPCallCTX, mDestHost) == 16480 && offsetof(BcmPCallCTX, mANCIDNum) == 16544 &&
              offsetof(BcmPCallCTX, mANCID) == 16548 && offsetof(BcmPCallCTX, mANCAddr) == 37092 &&
              offsetof(BcmPCallCTX, mRxAbortCause) == 37156 && offsetof(BcmPCallCTX, mRxAbortCause_PCF) == 37160 &&
              offsetof(BcmPCallCTX, mEventType) == 37164 && offsetof(BcmPCallCTX, mTrcJobs) == 37168 &&
              offsetof(BcmPCallCTX, mPaId) == 37184 && offsetof(BcmPCallCTX, mCDRMInstId) == 37192 &&
              offsetof(BcmPCallCTX, mRdmInstId) == 37196 && offsetof(BcmPCallCTX, mCgUAInfo) == 37200 &&
              offsetof(BcmPCallCTX, mCdUAInfo) == 37264 && offsetof(BcmPCallCTX, mPPreferredSVC) == 37328 &&
              offsetof(BcmPCallCTX, mResoursePriority) == 37456 &&
              offsetof(BcmPCallCTX, mPAccessNetworkInfo) == 37488 && offsetof(BcmPCallCTX, mPPreferredId) == 37616 &&
              offsetof(BcmPCallCTX, mCallerPAssertId) == 37744 && offsetof(BcmPCallCTX, mCalleePAssertId) == 37872 &&
              offsetof(BcmPCallCTX, mLoLocalAudioIP) == 38000 && offsetof(BcmPCallCTX, mLoRemoteAudioIP) == 38128 &&
              offsetof(BcmPCallCTX, mLoLocalVideoIP) == 38256 && offsetof(BcmPCallCTX, mLoRemoteVideoIP) == 38384 &&
              offsetof(BcmPCallCTX, mLoLocalAppIP) == 38512 && offsetof(BcmPCallCTX, mLoRemoteAppIP) == 38640 &&
              offsetof(BcmPCallCTX, mLoLocalAudioPort) == 38768 && offsetof(BcmPCallCTX, mLoRmtAudioPort) == 38772 &&
              offsetof(BcmPCallCTX, mLoLocalVideoPort) == 38776 && offsetof(BcmPCallCTX, mLoRmtVideoPort) == 38780 &&
              offsetof(BcmPCallCTX, mLoLocalAppPort) == 38784 && offsetof(BcmPCallCTX, mLoRmtAppPort) == 38788 &&
              offsetof(BcmPCallCTX, mIndAscUri) == 38792 && offsetof(BcmPCallCTX, mTrfAddr) == 39048);

template <>
struct GenShmUIdName<BcmPCallCTX> {
    static constexpr const char* sTbl = "BcmPCallCtxMgr";
    static constexpr const char* sObj = "BcmPCallCTX";
    static constexpr xui32       sObjReserve = 49;
    static constexpr xui32       sBigReserve = 43;
};

using BcmPCallCtxMgr = GenShmUIdTbl<BcmPCallCTX, CscfShmPolicy>;
using BcmPCallCtxMgr_2_ = GenShmUId_2_<BcmPCallCTX, CscfShmPolicy>;
using BcmPCallCtxMgr_2_Ele = GenShmUId_2_Ele<BcmPCallCTX>;

static_assert(sizeof(BcmPCallCtxMgr_2_Ele) == 39208, "call rows are a shared format");
static_assert(offsetof(BcmPCallCtxMgr_2_Ele, mBase) == 8 && offsetof(BcmPCallCtxMgr_2_Ele, mUserIdx) == 39200);

// --- Subscription context: a row of the shared subscription table --------------------------

struct BcmPSubsFlags_ {
    xui32 mIsNrcQuery : 1;
    xui32 mNeedSyncFS : 1;
    xui32 mNeedToReSubs : 1;
    xui32 mIsTrc : 1;
    xui32 mReserved : 28;
};
typedef BcmPSubsFlags_ BcmPSubsFlags;
static_assert(sizeof(BcmPSubsFlags) == 4);

struct BcmPSubsCTX_ {
    BcsmCtx          mBcsm;
    Boolean          mUsed;
    CscfURI          mCallingURI;
    CscfURI          mCalledURI;
    CscfURI          mReqURI;
    CscfURI          mAssertedUser;
    BcmRelCauseInd   mRelCauseInd;
    BcmPNrcRslt      mNrcRslt;
    T_domainAddr     mOgtAddr;
    xui64            mUserBindId; // mBindId of the user's binding
    CscfURI          mServiceRte;
    SipSubsId        mLegId;
    BcmPSubsFlags    mFlags;
    timeval          mTrTime[2]; // start, end
    CscfICID         mICID;
    CscfChrgAddr     mChrgAddr;
    xc8              mEvent[32];
    SipSubsUnsubsRsn mUnsubsRsn;
    AS_TRC_CALL_ID   mTrcJobs;
};
typedef BcmPSubsCTX_ BcmPSubsCTX;
static_assert(sizeof(BcmPSubsCTX) == 2184, "BcmPSubsCTX is a shared format");
static_assert(offsetof(BcmPSubsCTX, mUsed) == 24 && offsetof(BcmPSubsCTX, mCallingURI) == 28 &&
              offsetof(BcmPSubsCTX, mCalledURI) == 156 && offsetof(BcmPSubsCTX, mReqURI) == 284 &&
              offsetof(BcmPSubsCTX, mAssertedUser) == 412 && offsetof(BcmPSubsCTX, mRelCauseInd) == 540 &&
              offsetof(BcmPSubsCTX, mNrcRslt) == 564 && offsetof(BcmPSubsCTX, mOgtAddr) == 1160 &&
              offsetof(BcmPSubsCTX, mUserBindId) == 1304 && offsetof(BcmPSubsCTX, mServiceRte) == 1312 &&
              offsetof(BcmPSubsCTX, mLegId) == 1440 && offsetof(BcmPSubsCTX, mFlags) == 1448 &&
              offsetof(BcmPSubsCTX, mTrTime) == 1456 && offsetof(BcmPSubsCTX, mICID) == 1488 &&
              offsetof(BcmPSubsCTX, mChrgAddr) == 1616 && offsetof(BcmPSubsCTX, mEvent) == 2128 &&
              offsetof(BcmPSubsCTX, mUnsubsRsn) == 2160 && offsetof(BcmPSubsCTX, mTrcJobs) == 2168);

template <>
struct GenShmUIdName<BcmPSubsCTX> {
    static constexpr const char* sTbl = "BcmPSubsCtxMgr";
    static constexpr const char* sObj = "BcmPSubsCTX";
    static constexpr xui32       sObjReserve = 49;
    static constexpr xui32       sBigReserve = 43;
};

using BcmPSubsCtxMgr = GenShmUIdTbl<BcmPSubsCTX, CscfShmPolicy>;
using BcmPSubsCtxMgr_2_ = GenShmUId_2_<BcmPSubsCTX, CscfShmPolicy>;
using BcmPSubsCtxMgr_2_Ele = GenShmUId_2_Ele<BcmPSubsCTX>;

static_assert(sizeof(BcmPSubsCtxMgr_2_Ele) == 2200, "subscription rows are a shared format");
static_assert(offsetof(BcmPSubsCtxMgr_2_Ele, mBase) == 8 && offsetof(BcmPSubsCtxMgr_2_Ele, mUserIdx) == 2192);

// --- Binding context: a row of the shared binding table ------------------------------------

// Least significant bit first; mReserved does not fit behind the flags and
// takes the second unit.
struct BcmPBindFlags_ {
    xui32 mAorInAssocURI : 1;
    xui32 mIns2SipLD : 1;
    xui32 mIsVDNRegi : 1;
    xui32 mRegistered : 1;
    xui32 mIsSynced : 1;
    xui32 mLoadFromBackup : 1;
    xui32 mNotiReg2Sld : 1;
    xui32 mQmAuthed : 1;
    xui32 mIsTrc : 1;
    xui32 mReserved : 25;
};
typedef BcmPBindFlags_ BcmPBindFlags;
static_assert(sizeof(BcmPBindFlags) == 8);

struct BcmPBindTime_ {
    timeval mInitRegiTime;
    timeval mLastRegiTime;
};
typedef BcmPBindTime_ BcmPBindTime;
static_assert(sizeof(BcmPBindTime) == 32);

// One Security-Client or Security-Server mechanism. A name outside the
// basic ones is a pointer of the process that wrote it: other processes
// never follow it.
struct Security_ {
    Boolean              mUsed;
    Boolean              mIsParm; // mParm holds parameters
    xi32                 mSaIdx;  // security association
    BCM_SecMechanismName mName;
    BCM_SecMechParm      mParm;
};
typedef Security_ Security;
static_assert(sizeof(Security) == 72, "Security is a shared format");
static_assert(offsetof(Security, mIsParm) == 4 && offsetof(Security, mSaIdx) == 8 && offsetof(Security, mName) == 16 &&
              offsetof(Security, mParm) == 32);

enum SecState : xi32 {
    secState_UNPROTECTED = 0,
    secState_INITIALIZE = 1,
    secState_PROCESSING = 2,
    secState_PROTECTED = 3,
    secState_REREGISTER = 4,
    secState_ERROR = 5,
    secState_MAX = 6,
};

enum BcmPRegState : xi32 {
    bcmPRegState_Null = 0,
    bcmPRegState_Registering = 1,
    bcmPRegState_Challenging = 2,
    bcmPRegState_Authenticating = 3,
    bcmPRegState_Registered = 4,
    bcmPRegState_Reregistering = 5,
    bcmPRegState_Deregistering = 6,
    bcmPRegState_Max = 7,
};

struct BcmPBindCTX_ {
    BcmBcsmId      mBindId;
    Boolean        mUsed;
    xc8            mAor[128];
    xc8            mPrid[128];
    xc8            mSipCallId[128];
    xc8            mCanContact[128];
    xc8            mContact[512];
    xui32          mContactInfoFlag;
    xc8            mUaInfo[128];
    SipAddress     mUEAddr;
    SipAddress     mRmtAddr;
    xi32           mExpires; // seconds
    xc8            mServiceRte[128];
    // The IPsec keys as text; never printed.
    xc8            mIK[64];
    xc8            mCK[64];
    BcmPRegState   mBindState;
    xui8           mPAssocURICnt; // stored as written; readers bound it by mPAssocURI
    CscfURI        mPAssocURI[BCM_MAX_PASSOC_URI];
    xc8            mPZQUEIP[128];
    xui32          mTimer; // 0 none
    BcmPBindFlags  mFlags;
    BcmPBindTime   mBindTime;
    xui64          mSubsCtxId;
    BcmBcsmId      mReplaceBindId;
    AS_TRC_CALL_ID mTrcJobs;
    SecState       mIPSecState;
    SecState       mOldIPSecState;
    Boolean        mIsIpscQuery;
    Security       mClient;
    Security       mServer;
    xc8            mRxSessId[128];
    xc8            mDestRealm[64];
    xc8            mDestHost[64];
    IpcAddrID      mQmimAddr;
    BcmBcsmId      mTrBcsm;
    BcmBcsmId      mCallBcsm;
};
typedef BcmPBindCTX_ BcmPBindCTX;
static_assert(sizeof(BcmPBindCTX) == 4280, "BcmPBindCTX is a shared format");
static_assert(offsetof(BcmPBindCTX, mUsed) == 8 && offsetof(BcmPBindCTX, mAor) == 12 &&
              offsetof(BcmPBindCTX, mPrid) == 140 && offsetof(BcmPBindCTX, mSipCallId) == 268 &&
              offsetof(BcmPBindCTX, mCanContact) == 396 && offsetof(BcmPBindCTX, mContact) == 524 &&
              offsetof(BcmPBindCTX, mContactInfoFlag) == 1036 && offsetof(BcmPBindCTX, mUaInfo) == 1040 &&
              offsetof(BcmPBindCTX, mUEAddr) == 1168 && offsetof(BcmPBindCTX, mRmtAddr) == 1244 &&
              offsetof(BcmPBindCTX, mExpires) == 1320 && offsetof(BcmPBindCTX, mServiceRte) == 1324 &&
              offsetof(BcmPBindCTX, mIK) == 1452 && offsetof(BcmPBindCTX, mCK) == 1516 &&
              offsetof(BcmPBindCTX, mBindState) == 1580 && offsetof(BcmPBindCTX, mPAssocURICnt) == 1584 &&
              offsetof(BcmPBindCTX, mPAssocURI) == 1585 && offsetof(BcmPBindCTX, mPZQUEIP) == 3633 &&
              offsetof(BcmPBindCTX, mTimer) == 3764 && offsetof(BcmPBindCTX, mFlags) == 3768 &&
              offsetof(BcmPBindCTX, mBindTime) == 3776 && offsetof(BcmPBindCTX, mSubsCtxId) == 3808 &&
              offsetof(BcmPBindCTX, mReplaceBindId) == 3816 && offsetof(BcmPBindCTX, mTrcJobs) == 3824 &&
              offsetof(BcmPBindCTX, mIPSecState) == 3840 && offsetof(BcmPBindCTX, mOldIPSecState) == 3844 &&
              offsetof(BcmPBindCTX, mIsIpscQuery) == 3848 && offsetof(BcmPBindCTX, mClient) == 3856 &&
              offsetof(BcmPBindCTX, mServer) == 3928 && offsetof(BcmPBindCTX, mRxSessId) == 4000 &&
              offsetof(BcmPBindCTX, mDestRealm) == 4128 && offsetof(BcmPBindCTX, mDestHost) == 4192 &&
              offsetof(BcmPBindCTX, mQmimAddr) == 4256 && offsetof(BcmPBindCTX, mTrBcsm) == 4264 &&
              offsetof(BcmPBindCTX, mCallBcsm) == 4272);

template <>
struct GenShmUIdName<BcmPBindCTX> {
    static constexpr const char* sTbl = "BcmPBindCtxMgr";
    static constexpr const char* sObj = "BcmPBindCTX";
    static constexpr xui32       sObjReserve = 49;
    static constexpr xui32       sBigReserve = 43;
};

using BcmPBindCtxMgr = GenShmUIdTbl<BcmPBindCTX, CscfShmPolicy>;
using BcmPBindCtxMgr_2_ = GenShmUId_2_<BcmPBindCTX, CscfShmPolicy>;
using BcmPBindCtxMgr_2_Ele = GenShmUId_2_Ele<BcmPBindCTX>;

static_assert(sizeof(BcmPBindCtxMgr_2_Ele) == 4296, "binding rows are a shared format");
static_assert(offsetof(BcmPBindCtxMgr_2_Ele, mBase) == 8 && offsetof(BcmPBindCtxMgr_2_Ele, mUserIdx) == 4288);

// --- Public-identity index: identity (key) to its bindings ---------------------------------

// Both indexes key their rows by up to 128 bytes, four entries a bucket.
constexpr xui32 BCM_PCSCF_INDEX_KEY_LEN = 128;
constexpr xui32 BCM_PCSCF_INDEX_PER_BUCKET = 4;

struct BcmPPuid2Bind_ {
    xui8  mBindCnt; // stored as written; readers bound it by mBindIdList
    xui64 mBindIdList[BCM_MAX_PUID_BIND]; // mBindId of binding contexts
};
typedef BcmPPuid2Bind_ BcmPPuid2Bind;
static_assert(sizeof(BcmPPuid2Bind) == 48, "BcmPPuid2Bind is a shared format");
static_assert(offsetof(BcmPPuid2Bind, mBindIdList) == 8);

template <>
struct GenShmHashName<BcmPPuid2Bind> {
    static constexpr const char* sTbl = "BcmPPuidHashMgr";
    static constexpr const char* sObj = "BcmPPuid2Bind";
    static constexpr xui32       sObjReserve = 50;
};

using BcmPPuidHashMgr = GenShmHashTbl<BcmPPuid2Bind, CscfShmPolicy>;
using BcmPPuidHashMgr_2_ = GenShmHash_2_<BcmPPuid2Bind, CscfShmPolicy>;
using BcmPPuidHashMgr_2_Entry = GenShmHash_2_Entry<BcmPPuid2Bind>;

static_assert(sizeof(BcmPPuidHashMgr_2_Entry) == 80 && BcmPPuidHashMgr_2_Entry::sKeyOffset() == 80,
              "public-identity entries are a shared format");
static_assert(offsetof(BcmPPuidHashMgr_2_Entry, mNextID) == 4 && offsetof(BcmPPuidHashMgr_2_Entry, mKeyOffset) == 8 &&
              offsetof(BcmPPuidHashMgr_2_Entry, mKeySize) == 16 && offsetof(BcmPPuidHashMgr_2_Entry, mObj) == 24 &&
              offsetof(BcmPPuidHashMgr_2_Entry, mID) == 72 && offsetof(BcmPPuidHashMgr_2_Entry, mUserIdx) == 76);

// --- UE-address association index: UE address (key) to its identities ---------------------

struct BcmPIPAssocInfo_ {
    SipAddress mUEAddr;
    SipAddress mRmtAddr;
    xui8       mPAssocURICnt; // stored as written; readers bound it by mPAssocURI
    CscfURI    mPAssocURI[BCM_MAX_PASSOC_URI];
    xui64      mBindId;
};
typedef BcmPIPAssocInfo_ BcmPIPAssocInfo;
static_assert(sizeof(BcmPIPAssocInfo) == 2216, "BcmPIPAssocInfo is a shared format");
static_assert(offsetof(BcmPIPAssocInfo, mRmtAddr) == 76 && offsetof(BcmPIPAssocInfo, mPAssocURICnt) == 152 &&
              offsetof(BcmPIPAssocInfo, mPAssocURI) == 153 && offsetof(BcmPIPAssocInfo, mBindId) == 2208);

template <>
struct GenShmHashName<BcmPIPAssocInfo> {
    static constexpr const char* sTbl = "BcmPIPAssocHashMgr";
    static constexpr const char* sObj = "BcmPIPAssocInfo";
    static constexpr xui32       sObjReserve = 52;
};

using BcmPIPAssocHashMgr = GenShmHashTbl<BcmPIPAssocInfo, CscfShmPolicy>;
using BcmPIPAssocHashMgr_2_ = GenShmHash_2_<BcmPIPAssocInfo, CscfShmPolicy>;
using BcmPIPAssocHashMgr_2_Entry = GenShmHash_2_Entry<BcmPIPAssocInfo>;

static_assert(sizeof(BcmPIPAssocHashMgr_2_Entry) == 2248, "association entries are a shared format");
static_assert(offsetof(BcmPIPAssocHashMgr_2_Entry, mObj) == 24 && offsetof(BcmPIPAssocHashMgr_2_Entry, mID) == 2240 &&
              offsetof(BcmPIPAssocHashMgr_2_Entry, mUserIdx) == 2244);

// --- Printers --------------------------------------------------------------------------------
// Each into a static buffer of its own, cut at its end; not reentrant, and a
// record printer overwrites the texts of the printers it calls. Null records
// give the empty text. Texts read from a row are read within their fields
// and escaped; stored counts are printed as they are and bound only the
// loops.

// 512 bytes. mRoamingCallFlag is not shown.
const xc8* STR_BcmPNrcRslt(const BcmPNrcRslt* pRslt);
// 256 bytes: the first fifteen flags.
const xc8* STR_BcmPCallFlags(BcmPCallFlags flags);
// 4096 bytes.
const xc8* STR_BcmPCallCTX(const BcmPCallCTX* pCTX);
// 256 bytes.
const xc8* STR_BcmPSubsFlags(BcmPSubsFlags flags);
// 4096 bytes.
const xc8* STR_BcmPSubsCTX(const BcmPSubsCTX* pCTX);
// 128 bytes: the first seven flags.
const xc8* STR_BcmPBindFlags(BcmPBindFlags flags);
// 2048 bytes. The IPsec keys show as "****" when set, "" when empty.
const xc8* STR_BcmPBindCTX(const BcmPBindCTX* pCTX);
// 1024 bytes.
const xc8* STR_BcmPPuid2Bind(const BcmPPuid2Bind* pPuid2Bind);
// 512 bytes.
const xc8* STR_BcmPIPAssocInfo(const BcmPIPAssocInfo* pIPAssocInfo);
