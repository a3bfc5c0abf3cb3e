// The S-CSCF's contexts. Registration, call and subscription contexts are
// rows of one replicated System V segment that every instance of the block
// and the mate read in place: plain data, layouts pinned below (the gaps
// are part of the format). Transaction, forwarded-registration and
// restoration contexts live in growable tables of the process.
#pragma once

#include <sys/time.h>

#include <cstddef>

#include "BASE/Gen/GenShmHash.h"
#include "BASE/Gen/GenShmUId.h"
#include "BASE/Gen/GenUId.h"
#include "BASE/Util/UShmHandler.h"
#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmSipMsg.h"
#include "CFS/msg/AsTrc.h"
#include "CscfCom/CcNrcApp.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipType.h"
#include "FS/SIP/SipRegCore/SipRegType.h"
#include "FS/SIP/SipSubsMgr/SipSubsType.h"
#include "MODE/CscfComType.h"
#include "MSG/CxMsg.h"

typedef xui64 CscfRegID;

// --- Initial filter criteria: the evaluation's request and answer ------------------

enum IfcSessType : xi32 {
    IFC_REGISTER = 0,
    IFC_REREGISTER = 1,
    IFC_DEREGISTER = 2,
    IFC_ORIG_INV = 3,
    IFC_TERM_REGINV = 4,
    IFC_TERM_UNREGINV = 5,
    IFC_ORIG_UNREGINV = 6,
    IFC_ORIG_CDIVINV = 7,
    IFC_SESS_MAX = 8,
};
enum IfcSessInfoType : xi32 {
    IFC_SESS_CONTINUE = 0,
    IFC_SESS_TERMINATED = 1,
    IFC_SESSINFO_MAX = 2,
};

struct IFCReqType {
    xc8         mPuid[128];
    xi32        mPriority;
    IfcSessType mSessionCase;
    xc8         mRequestUri[128];
    xc8         mMethod[32];
    xc8         mPrid[128];
    SipMsgId    mSipMsg;
};

struct IFCResType {
    xc8             mAsSipUri[128];
    xc8             mServiceInfo[512];
    xi32            mPriority;
    IfcSessInfoType mSessionInfo;
    IfcSessType     mSessionCase;
    Boolean         mIncludeRegisterRequest;
    Boolean         mIncludeRegisterResponse;
};
static_assert(sizeof(IFCResType) == 660, "IFCResType is a shared format");

constexpr xui32 BCM_MAX_IFC_LEG = 5;
constexpr xui32 BCM_MAX_FORK_LEG = 5;
constexpr xui32 BCM_MAX_SCSCF_SUBS = 5;
constexpr xui32 BCM_MAX_REST_INFO = 5;

// --- Registration context: a row of the shared registration table --------------------

// Least significant bit first.
union BcmSRegFlags {
    xui32 value;
    struct {
        xui32 mNeedSyncWithBindId : 1;
        xui32 mReReg : 1;
        xui32 mCheckAuth : 1;
        xui32 mDeRegIng : 1;
        xui32 mWIMPU : 1;
        xui32 mIsTrc : 1;
        xui32 mReserved : 26;
    };
};
static_assert(sizeof(BcmSRegFlags) == 4);

struct BcmSRegCTX {
    BcsmCtx            mBcsm;
    BcmRelCauseInd     mRelCauseInd;
    BcmSRegFlags       mFlags;
    CscfURI            mPUID;
    SipRegBindId       mBindId;
    SipRegBindState    mState;
    CscfDomainID       mDomainID;
    xc8                mRealm[128];
    SipRegAssocUriList mIRS; // implicit registration set
    CscfIOI            mOrigIOI;
    CscfIOI            mTermIOI;
    CscfICID           mICID;
    CscfChrgAddr       mChrgAddr;
    CscfVNID           mPVistNetID;
    CscfURI            mPCSCF;
    CscfURI            mUEIP;
    CscfURI            mHSS;
    CscfURI            mServiceRoute;
    BcmBcsmId          m3rdRegID; // its forwarded-registration context
    T_domainAddr       mOgtAddr;
    xui32              mCSeq;
    xc8                mAsSipUri[128];
    BcmBcsmId          mPsRegID; // the second target
    T_domainAddr       mPsAddr;
    xui32              mPsCSeq;
    xc8                mPsSipUri[128];
    Boolean            mPsFlag;
    xc8                mPAccessNetworkInfo[128];
    SipMsgId           mMsgId;   // 0 none
    xui32              mTimerId; // 0 none
    timeval            mTrTime[2];
    SipTpInfo          mTpInfo;
    xc8                mVESKASDP[4096];
    xc8                mVESKABOUND[64];
    xc8                mContentType[33];
    AS_TRC_CALL_ID     mTrcJobs;
};
static_assert(bcmRelCause::isCtx<BcmSRegCTX>());
static_assert(sizeof(BcmSRegCTX) == 8280, "BcmSRegCTX is a shared format");
static_assert(offsetof(BcmSRegCTX, mFlags) == 48 && offsetof(BcmSRegCTX, mPUID) == 52 &&
              offsetof(BcmSRegCTX, mBindId) == 184 && offsetof(BcmSRegCTX, mState) == 192 &&
              offsetof(BcmSRegCTX, mDomainID) == 196 && offsetof(BcmSRegCTX, mRealm) == 200 &&
              offsetof(BcmSRegCTX, mIRS) == 328 && offsetof(BcmSRegCTX, mOrigIOI) == 1610 &&
              offsetof(BcmSRegCTX, mTermIOI) == 1738 && offsetof(BcmSRegCTX, mICID) == 1866 &&
              offsetof(BcmSRegCTX, mChrgAddr) == 1994 && offsetof(BcmSRegCTX, mPVistNetID) == 2506 &&
              offsetof(BcmSRegCTX, mPCSCF) == 2634 && offsetof(BcmSRegCTX, mUEIP) == 2762 &&
              offsetof(BcmSRegCTX, mHSS) == 2890 && offsetof(BcmSRegCTX, mServiceRoute) == 3018 &&
              offsetof(BcmSRegCTX, m3rdRegID) == 3152 && offsetof(BcmSRegCTX, mOgtAddr) == 3160 &&
              offsetof(BcmSRegCTX, mCSeq) == 3304 && offsetof(BcmSRegCTX, mAsSipUri) == 3308 &&
              offsetof(BcmSRegCTX, mPsRegID) == 3440 && offsetof(BcmSRegCTX, mPsAddr) == 3448 &&
              offsetof(BcmSRegCTX, mPsCSeq) == 3592 && offsetof(BcmSRegCTX, mPsSipUri) == 3596 &&
              offsetof(BcmSRegCTX, mPsFlag) == 3724 && offsetof(BcmSRegCTX, mPAccessNetworkInfo) == 3728 &&
              offsetof(BcmSRegCTX, mMsgId) == 3856 && offsetof(BcmSRegCTX, mTimerId) == 3864 &&
              offsetof(BcmSRegCTX, mTrTime) == 3872 && offsetof(BcmSRegCTX, mTpInfo) == 3904 &&
              offsetof(BcmSRegCTX, mVESKASDP) == 4068 && offsetof(BcmSRegCTX, mVESKABOUND) == 8164 &&
              offsetof(BcmSRegCTX, mContentType) == 8228 && offsetof(BcmSRegCTX, mTrcJobs) == 8264);

template <>
struct GenShmUIdName<BcmSRegCTX> {
    static constexpr const char* sTbl = "BcmSRegCtxMgr";
    static constexpr const char* sObj = "BcmSRegCTX";
    static constexpr xui32       sObjReserve = 48;
    static constexpr xui32       sBigReserve = 42;
};

using BcmSRegCtxMgr = GenShmUIdTbl<BcmSRegCTX, CscfShmPolicy>;
using BcmSRegCtxMgr_2_ = GenShmUId_2_<BcmSRegCTX, CscfShmPolicy>;
using BcmSRegCtxMgr_2_Ele = GenShmUId_2_Ele<BcmSRegCTX>;

static_assert(sizeof(BcmSRegCtxMgr_2_Ele) == 8296, "registration rows are a shared format");
static_assert(offsetof(BcmSRegCtxMgr_2_Ele, mBase) == 8 && offsetof(BcmSRegCtxMgr_2_Ele, mUserIdx) == 8288);

// --- Call context: a row of the shared call table ------------------------------------

// One leg towards an application server.
union BcmIFCLegFlags {
    xui32 value;
    struct {
        xui32 mIsUsed : 1;
        xui32 mNeedSyncWithCall_orig : 1;
        xui32 mNeedSyncWithCall_term : 1;
        xui32 mReserved : 29;
    };
};
static_assert(sizeof(BcmIFCLegFlags) == 4);

struct BcmIFCLeg {
    BcmIFCLegFlags mFlags;
    xui32          mID;
    SipCallId      mLegID[LEG_TYPE_max]; // by B_legType
    CscfIOI        mOrigIOI[LEG_TYPE_max];
    CscfIOI        mTermIOI[LEG_TYPE_max];
    xc8            mAsSipUri[128];
    xc8            mServiceInfo[128];
    CscfURI        mCalledURI;
    Boolean        mNeedToReport_mOgtAddr;
    T_domainAddr   mOgtAddr;
};
static_assert(sizeof(BcmIFCLeg) == 1072, "BcmIFCLeg is a shared format");
static_assert(offsetof(BcmIFCLeg, mID) == 4 && offsetof(BcmIFCLeg, mLegID) == 8 &&
              offsetof(BcmIFCLeg, mOrigIOI) == 24 && offsetof(BcmIFCLeg, mTermIOI) == 280 &&
              offsetof(BcmIFCLeg, mAsSipUri) == 536 && offsetof(BcmIFCLeg, mServiceInfo) == 664 &&
              offsetof(BcmIFCLeg, mCalledURI) == 792 && offsetof(BcmIFCLeg, mNeedToReport_mOgtAddr) == 920 &&
              offsetof(BcmIFCLeg, mOgtAddr) == 924);

struct BcmIFCSet {
    xui32      mLegCnt; // stored as written; readers bound it by mLegs
    BcmIFCLeg  mLegs[BCM_MAX_IFC_LEG];
    IFCResType mResp;
};
static_assert(sizeof(BcmIFCSet) == 6032, "BcmIFCSet is a shared format");
static_assert(offsetof(BcmIFCSet, mLegs) == 8 && offsetof(BcmIFCSet, mResp) == 5368);

union BcmForkLegFlags {
    xui32 value;
    struct {
        xui32 mIsUsed : 1;
        xui32 mWait4RoutingRsp : 1;
        xui32 mIsDetNextHop : 1;
        xui32 mIsCanceled : 1;
        xui32 mReserved : 28;
    };
};
static_assert(sizeof(BcmForkLegFlags) == 4);

struct BcmForkLeg {
    BcmForkLegFlags mFlags;
    xui32           mID;
    SipCallId       mLegID;
    CscfRegID       mRegID; // the binding the leg goes to
    SipAddress      mNextHop;
};
static_assert(sizeof(BcmForkLeg) == 104, "BcmForkLeg is a shared format");
static_assert(offsetof(BcmForkLeg, mID) == 4 && offsetof(BcmForkLeg, mLegID) == 8 &&
              offsetof(BcmForkLeg, mRegID) == 16 && offsetof(BcmForkLeg, mNextHop) == 24);

struct BcmForkSet {
    xui32      mCurPos;
    xui32      mLegCnt; // stored as written; readers bound it by mLegs
    BcmForkLeg mLegs[BCM_MAX_FORK_LEG];
};
static_assert(sizeof(BcmForkSet) == 528, "BcmForkSet is a shared format");
static_assert(offsetof(BcmForkSet, mLegCnt) == 4 && offsetof(BcmForkSet, mLegs) == 8);

// Least significant bit first; mReserved does not fit behind the flags and
// starts the second word.
union BcmSCallFlags {
    xui32 value;
    struct {
        xui32 mIsIfcTriggering : 1;
        xui32 mIsDetOrigLeg : 1;
        xui32 mIsSequentialFork : 1;
        xui32 mIsParallelFork : 1;
        xui32 mIsTermToAS : 1;
        xui32 mIsIndirectPSI : 1;
        xui32 mIsHavePCFA : 1;
        xui32 mIsRegistered : 1;
        xui32 mNeedSyncWithCall_orig : 1;
        xui32 mNeedSyncWithCall_term : 1;
        xui32 mIsWCardMatched : 1;
        xui32 mIsOamRel : 1;
        xui32 mIsTrc : 1;
        xui32 mPlayAnnm : 1;
        xui32 mIsSessTimer : 1;
        xui32 mInitRelCall : 1;
        xui32 mIsRestored : 1;
        xui32 mIsASOrig : 1;
        xui32 mTrfRoute : 1;
        xui32 mReserved : 14;
    };
};
static_assert(sizeof(BcmSCallFlags) == 8);

struct BcmSCallCTX {
    BcsmCtx        mBcsm;
    BcmRelCauseInd mRelCauseInd;
    BcmBcsmId      mRegID; // the served user's registration
    xui32          mDomainID;
    SipCallId      mLegID[LEG_TYPE_max]; // by B_legType
    BcmIFCSet      mIFCSet;
    BcmForkSet     mForkSet;
    BcmSCallFlags  mFlags;
    CscfURI        mPUID;
    CscfURI        mOrgReqURI;
    CscfURI        mChrgReqURI;
    CscfURI        mCallingURI; // read in place by the context lookup
    CscfURI        mCalledURI;  // read in place by the context lookup
    CscfURI        mTxCgURI;
    CscfURI        mTxCdURI;
    CscfURI        mUEIP;
    CscfIOI        mOrigIOI;
    CscfIOI        mTermIOI;
    CscfICID       mICID;
    CscfChrgAddr   mChrgAddr;
    CscfChaParm    mCha;
    Boolean        mNeedToReport_mOgtAddr;
    T_domainAddr   mOgtAddr;
    T_domainAddr   mIncAddr;
    SipCallTime    mCallTime;
    SipTpInfo      mTpInfo;
    SipMsgId       mSaveMsg; // 0 none
    AS_TRC_CALL_ID mTrcJobs;
    BcmBcsmId      mPaId;
    xc8            mLocalSDP[4096]; // read in place by the context lookup
    xui32          mCDRMInstId;
    xui32          mRdmInstId;
    xc8            mCgUAInfo[64];
    xc8            mCdUAInfo[64];
    xc8            mTrfUri[128];
    CscfURI        mLocalURI;
};
static_assert(bcmRelCause::isCtx<BcmSCallCTX>());
static_assert(sizeof(BcmSCallCTX) == 13648, "BcmSCallCTX is a shared format");
static_assert(offsetof(BcmSCallCTX, mRegID) == 48 && offsetof(BcmSCallCTX, mDomainID) == 56 &&
              offsetof(BcmSCallCTX, mLegID) == 64 && offsetof(BcmSCallCTX, mIFCSet) == 80 &&
              offsetof(BcmSCallCTX, mForkSet) == 6112 && offsetof(BcmSCallCTX, mFlags) == 6640 &&
              offsetof(BcmSCallCTX, mPUID) == 6648 && offsetof(BcmSCallCTX, mOrgReqURI) == 6776 &&
              offsetof(BcmSCallCTX, mChrgReqURI) == 6904 && offsetof(BcmSCallCTX, mCallingURI) == 7032 &&
              offsetof(BcmSCallCTX, mCalledURI) == 7160 && offsetof(BcmSCallCTX, mTxCgURI) == 7288 &&
              offsetof(BcmSCallCTX, mTxCdURI) == 7416 && offsetof(BcmSCallCTX, mUEIP) == 7544 &&
              offsetof(BcmSCallCTX, mOrigIOI) == 7672 && offsetof(BcmSCallCTX, mTermIOI) == 7800 &&
              offsetof(BcmSCallCTX, mICID) == 7928 && offsetof(BcmSCallCTX, mChrgAddr) == 8056 &&
              offsetof(BcmSCallCTX, mCha) == 8568 && offsetof(BcmSCallCTX, mNeedToReport_mOgtAddr) == 8584 &&
              offsetof(BcmSCallCTX, mOgtAddr) == 8588 && offsetof(BcmSCallCTX, mIncAddr) == 8732 &&
              offsetof(BcmSCallCTX, mCallTime) == 8880 && offsetof(BcmSCallCTX, mTpInfo) == 8960 &&
              offsetof(BcmSCallCTX, mSaveMsg) == 9128 && offsetof(BcmSCallCTX, mTrcJobs) == 9136 &&
              offsetof(BcmSCallCTX, mPaId) == 9152 && offsetof(BcmSCallCTX, mLocalSDP) == 9160 &&
              offsetof(BcmSCallCTX, mCDRMInstId) == 13256 && offsetof(BcmSCallCTX, mRdmInstId) == 13260 &&
              offsetof(BcmSCallCTX, mCgUAInfo) == 13264 && offsetof(BcmSCallCTX, mCdUAInfo) == 13328 &&
              offsetof(BcmSCallCTX, mTrfUri) == 13392 && offsetof(BcmSCallCTX, mLocalURI) == 13520);

template <>
struct GenShmUIdName<BcmSCallCTX> {
    static constexpr const char* sTbl = "BcmSCallCtxMgr";
    static constexpr const char* sObj = "BcmSCallCTX";
    static constexpr xui32       sObjReserve = 49;
};

using BcmSCallCtxMgr = GenShmUIdTbl<BcmSCallCTX, CscfShmPolicy>;
using BcmSCallCtxMgr_2_ = GenShmUId_2_<BcmSCallCTX, CscfShmPolicy>;
using BcmSCallCtxMgr_2_Ele = GenShmUId_2_Ele<BcmSCallCTX>;

static_assert(sizeof(BcmSCallCtxMgr_2_Ele) == 13664, "call rows are a shared format");
static_assert(offsetof(BcmSCallCtxMgr_2_Ele, mBase) == 8 && offsetof(BcmSCallCtxMgr_2_Ele, mUserIdx) == 13656);

// --- Subscription context: an entry of the shared subscription hash table ---------------

union BcmScscfSubsFlags {
    xui32 value;
    struct {
        xui32 mNeedSyncWithSubsId : 1;
        xui32 mIsTrc : 1;
        xui32 mReserved : 30;
    };
};
static_assert(sizeof(BcmScscfSubsFlags) == 4);

struct BcmScscfSubs {
    BcmScscfSubsFlags mFlags;
    SipSubsId         mSubsId; // 0 none
    CscfICID          mICID;
    timeval           mTrTime[2];
    CscfURI           mUEIP;
    AS_TRC_CALL_ID    mTrcJobs;
    CscfIOI           mOrigIOI;
    CscfIOI           mTermIOI;
};
static_assert(sizeof(BcmScscfSubs) == 576, "BcmScscfSubs is a shared format");
static_assert(offsetof(BcmScscfSubs, mSubsId) == 8 && offsetof(BcmScscfSubs, mICID) == 16 &&
              offsetof(BcmScscfSubs, mTrTime) == 144 && offsetof(BcmScscfSubs, mUEIP) == 176 &&
              offsetof(BcmScscfSubs, mTrcJobs) == 304 && offsetof(BcmScscfSubs, mOrigIOI) == 320 &&
              offsetof(BcmScscfSubs, mTermIOI) == 448);

// The subscriptions of one public user identity, keyed by it.
struct BcmSSubsCTX {
    CscfURI      mPUID;
    BcmBcsmId    mCtxId;
    CscfChrgAddr mChrgAddr;
    xui32        mSubsCnt; // stored as written; readers bound it by mSubs
    BcmScscfSubs mSubs[BCM_MAX_SCSCF_SUBS];
};
static_assert(sizeof(BcmSSubsCTX) == 3536, "BcmSSubsCTX is a shared format");
static_assert(offsetof(BcmSSubsCTX, mCtxId) == 128 && offsetof(BcmSSubsCTX, mChrgAddr) == 136 &&
              offsetof(BcmSSubsCTX, mSubsCnt) == 648 && offsetof(BcmSSubsCTX, mSubs) == 656);

template <>
struct GenShmHashName<BcmSSubsCTX> {
    static constexpr const char* sTbl = "BcmSSubsCtxMgr";
    static constexpr const char* sObj = "BcmSSubsCTX";
    static constexpr xui32       sObjReserve = 48;
};

using BcmSSubsCtxMgr = GenShmHashTbl<BcmSSubsCTX, CscfShmPolicy>;
using BcmSSubsCtxMgr_2_ = GenShmHash_2_<BcmSSubsCTX, CscfShmPolicy>;
using BcmSSubsCtxMgr_2_Entry = GenShmHash_2_Entry<BcmSSubsCTX>;

static_assert(sizeof(BcmSSubsCtxMgr_2_Entry) == 3568, "subscription entries are a shared format");
static_assert(offsetof(BcmSSubsCtxMgr_2_Entry, mObj) == 24 && offsetof(BcmSSubsCtxMgr_2_Entry, mID) == 3560 &&
              offsetof(BcmSSubsCtxMgr_2_Entry, mUserIdx) == 3564);

// --- Contexts of the process: transaction, forwarded registration, restoration -------

union BcmIFCLeg4TrFlags {
    xui32 value;
    struct {
        xui32 mIsUsed : 1;
        xui32 mReserved : 31;
    };
};

struct BcmIFCLeg4Tr {
    BcmIFCLeg4TrFlags mFlags;
    xui32             mID;
    SipTrsId          mLegID[LEG_TYPE_max]; // [0] terminating side, [1] originating side
    CscfIOI           mOrigIOI[LEG_TYPE_max];
    CscfIOI           mTermIOI[LEG_TYPE_max];
    xc8               mAsSipUri[128];
    xc8               mServiceInfo[128];
    CscfURI           mCalledURI;
    Boolean           mNeedToReport_mOgtAddr;
    T_domainAddr      mOgtAddr;
};

struct BcmIFCSet4Tr {
    xui32        mLegCnt;
    BcmIFCLeg4Tr mLegs[BCM_MAX_IFC_LEG];
    IFCResType   mResp;
};

// Least significant bit first; mReserved does not fit behind the flags and
// starts the second word.
union BcmSTrFlags {
    xui32 value;
    struct {
        xui32 mIsIfcTriggering : 1;
        xui32 mIsDetOrigLeg : 1;
        xui32 mIsTermToAS : 1;
        xui32 mIsHavePCFA : 1;
        xui32 mIsRegistered : 1;
        xui32 mIsWCardMatched : 1;
        xui32 mIsTrc : 1;
        xui32 mIsRestored : 1;
        xui32 mIsASOrig : 1;
        xui32 mReserved : 25;
    };
};
static_assert(sizeof(BcmSTrFlags) == 8);

// One per request outside a dialog.
struct BcmSTrCTX {
    BcsmCtx        mBcsm;
    BcmRelCauseInd mRelCauseInd;
    BcmBcsmId      mRegID;
    xui32          mDomainID;
    SipTrsId       mLegID[LEG_TYPE_max]; // [0] terminating side, [1] originating side
    BcmIFCSet4Tr   mIFCSet;
    BcmSTrFlags    mFlags;
    CscfURI        mPUID;
    CscfURI        mOrgReqURI;
    CscfURI        mChrgReqURI;
    CscfURI        mCallingURI;
    CscfURI        mCalledURI;
    CscfURI        mTxCgURI; // as written in From
    CscfURI        mTxCdURI; // as written in To
    CscfURI        mUEIP;
    CscfIOI        mOrigIOI;
    CscfIOI        mTermIOI;
    CscfICID       mICID;
    CscfChrgAddr   mChrgAddr;
    CscfChaParm    mCha;
    SipAddress     mNextHop;
    Boolean        mNeedToReport_mOgtAddr;
    T_domainAddr   mOgtAddr;
    timeval        mTrTime[2]; // start, end
    SipMethod      mMethod;
    xc8            mEvent[32];
    SipTpInfo      mTpInfo;
    SipMsgId       mSaveMsg; // 0 none
    AS_TRC_CALL_ID mTrcJobs;
};
static_assert(bcmRelCause::isCtx<BcmSTrCTX>());

union BcmS3rdRegFlags {
    xui32 value;
    struct {
        xui32 mIsTrc : 1;
        xui32 mReserved : 31;
    };
};

// A REGISTER sent on to an application server.
struct BcmS3rdRegCTX {
    BcsmCtx         mBcsm;
    BcmRelCauseInd  mRelCauseInd;
    BcmS3rdRegFlags mFlags;
    CscfRegID       mRegID;
    CscfURI         mPUID;
    SipTrsId        mTrsId; // the REGISTER's client transaction
    IFCReqType      mIfcReq;
    IFCResType      mIfcResp;
    Boolean         mNeedToReport_mOgtAddr;
    T_domainAddr    mOgtAddr;
    SipMsgId        mReqMsgId;
    SipMsgId        mRespMsgId;
    timeval         mTrTime[2]; // start, end
    AS_TRC_CALL_ID  mTrcJobs;
};
static_assert(bcmRelCause::isCtx<BcmS3rdRegCTX>());

struct BcmSRestCTX {
    BcmBcsmId          mCtxId;
    xui32              mRestorInfoCnt;
    CscfRestorInfo     mRestorInfo[BCM_MAX_REST_INFO];
    SipRegAssocUriList mIRSList;
};

using BcmSTrCtxMgr = GenUId<BcmSTrCTX>;
using BcmSTrCtxMgrEntry = GenUIdEntry<BcmSTrCTX>;
using BcmS3rdRegCtxMgr = GenUId<BcmS3rdRegCTX>;
using BcmS3rdRegCtxMgrEntry = GenUIdEntry<BcmS3rdRegCTX>;
using BcmSRestCtxMgr = GenUId<BcmSRestCTX>;
using BcmSRestCtxMgrEntry = GenUIdEntry<BcmSRestCTX>;

// --- Leg identifier -------------------------------------------------------------------

enum BcmLegType : xui8 {
    bcmLeg_physical = 1,
    bcmLeg_service = 2,
};

// Least significant bit first.
union BcmLegID {
    xui32 value;
    struct {
        xui32 mType : 8; // BcmLegType
        xui32 mLeg : 8;  // B_legType
        xui32 mID : 8;
        xui32 mForked : 1;
        xui32 mReserved : 7;
    };
};
static_assert(sizeof(BcmLegID) == 4);

// --- Printers -------------------------------------------------------------------------
// Into buff, or a static 8192-byte buffer when buff is null or buffLen 0;
// cut at the buffer's end; not reentrant. Stored counts are printed as they
// are, and only the legs and subscriptions their arrays hold are shown.

const xc8* STR_BcmSRegCTX(const BcmSRegCTX* pCTX, xc8* pBuff, xui32 buffLen);
const xc8* STR_BcmSCallCTX(const BcmSCallCTX* pCTX, xc8* pBuff, xui32 buffLen);
const xc8* STR_BcmSSubsCTX(const BcmSSubsCTX* pCTX, xc8* pBuff, xui32 buffLen);
const xc8* STR_BcmSTrCTX(const BcmSTrCTX* pCTX, xc8* pBuff, xui32 buffLen);
// "%s %s id(%u) forked(%u)" into a static 128-byte buffer.
const xc8* STR_BcmLegID(BcmLegID legID);

// --- The manager ----------------------------------------------------------------------

class GssEntity;
class SipRegCtxMgr;
class SipSubsCtxMgr;
class SipDlgShm;

struct BcmScscfParam {
    xui32      mMaxRegNum;   // rows per cluster part
    xui32      mMaxCallNum;  // rows per cluster part
    xui32      mMaxSubsNum;  // entries per cluster part; buckets from a quarter of it
    xui32      mInitTrsNum;  // 0: no transaction pool
    xui32      mShmKey;
    xi32       mRegTblId;    // -1: not replicated; an attacher then takes any id
    xi32       mCallTblId;
    xi32       mSubsTblId;
    xui32      mClustNum;    // at most 2
    xui32      mClustIDs[2]; // in the order of the parts
    Boolean    mIsMaster;    // may create the segment
    GssEntity* mGssEntity;   // null: nothing replicated
};

constexpr xui32 BCM_MAX_REG_ID = 5;

struct BcmRegIDList {
    xui8      mRegIDCnt;
    BcmBcsmId mRegIDList[BCM_MAX_REG_ID];
};

// Subscription keys are the public identity in a 128-byte key, four entries
// a bucket.
constexpr xui32 BCM_SCSCF_SUBS_KEY_LEN = 128;
constexpr xui32 BCM_SCSCF_SUBS_PER_BUCKET = 4;

class BcmScscfCtxMgr {
public:
    // The process's valid manager; null until a construction succeeds.
    static BcmScscfCtxMgr* sInstance;

    // Replication seams (gssAppAddTbl, gssAppSync); tests replace them.
    typedef Boolean (*AddTblFn)(GssEntity* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
    static AddTblFn           sAddTbl;
    static GenShmChgdNotifyFn sSync;

    UShmHandler*      mShmHandler;
    BcmSRegCtxMgr*    mRegMgr;
    BcmS3rdRegCtxMgr* m3rdRegMgr;
    BcmSCallCtxMgr*   mCallMgr;
    BcmSSubsCtxMgr*   mSubsMgr;
    BcmSTrCtxMgr*     mTrMgr; // null without transactions
    BcmScscfParam     mParam;
    Boolean           mIsValid;
    Boolean           mIsOnlyShm; // attach-only: no pools
    BcmSRestCtxMgr*   mRestMgr;
    xsize_t           mRegMgrOffset; // always 0
    xsize_t           mRegMgrSize;
    xsize_t           mCallMgrOffset;
    xsize_t           mCallMgrSize;
    xsize_t           mSubsMgrOffset;
    xsize_t           mSubsMgrSize;

    // Attach-only: the S-CSCF capacity's tables, not creator, nothing
    // replicated, no pools. The caller checks mIsValid.
    BcmScscfCtxMgr();
    // The full manager; a null param leaves every parameter 0.
    explicit BcmScscfCtxMgr(BcmScscfParam* param);
    ~BcmScscfCtxMgr();
    BcmScscfCtxMgr(const BcmScscfCtxMgr&) = delete;
    BcmScscfCtxMgr& operator=(const BcmScscfCtxMgr&) = delete;

    // Start-up only: an attacher waits for the segment and then for each
    // table, a UShmHandler::sSleep between two looks.
    Boolean mInit(Boolean isMaster);
    Boolean mOpenShm(Boolean isMaster);
    Boolean mInitShm(Boolean isMaster);
    Boolean mInitRegMgr(Boolean isCreated);
    Boolean mInitCallMgr(Boolean isCreated);
    Boolean mInitSubsMgr(Boolean isCreated);
    Boolean mInitLocalMgr();

    Boolean mFindReg(xc8* puid, xc8* prid, BcmSRegCTX** ppCTX, xui8 clustID);
    Boolean mFindRegByPUID(xc8* puid, BcmRegIDList* pList, xui8 clustID);
    Boolean mFindRegByPRID(xc8* prid, BcmRegIDList* pList, xui8 clustID);

    // The attach-only form's parameters: the S-CSCF capacity's counts and
    // clusters, the segment's key from the store, table ids -1, not master.
    // uFalse, with the parameters filled, for more clusters than the
    // record holds.
    static Boolean sCapaParam(BcmScscfParam* param);
};

// The SIP segments the queries read, set by bcmScscfCTXOpen; null until
// their attach succeeded.
extern SipRegCtxMgr*  g_RegShmMgr;
extern SipSubsCtxMgr* g_SubsShmMgr;
extern SipDlgShm*     g_DlgShmMgr;

// Opens the S-CSCF contexts as an attaching reader: the attach-only manager
// once, then the SIP registrar, subscription and dialog segments that are
// not open yet. uTrue only when all four are open; a later call retries
// what failed. Start-up only.
Boolean bcmScscfCTXOpen();

// The call model's context lookup of S-CSCF calls (bcmCtxGetInfo): set
// while a manager is the process's instance.
void bcmScscfCtxSetLookup(Boolean on);

// Growth lines of the pools: "<%s> %d --> %d" at MIN.
void bcmSTrCtxGrowNotifyFn(void* pGen, int oldMaxEleNum);
void bcmS3rdRegCtxGrowNotifyFn(void* pGen, int oldMaxEleNum);
void bcmSRestCtxGrowNotifyFn(void* pGen, int oldMaxEleNum);

// --- Queries over the registrar's bindings and the S-CSCF's subscriptions --------------
// Run on the event-loop thread after bcmScscfCTXOpen; they read the shared
// tables without a lock, copy what they read and change nothing in them.
// Identities are looked up exactly as given. A cluster of 0 means every
// cluster of the manager, in the order of its list.

constexpr xui32 BCM_MAX_BIND_INFO = 5;
constexpr xui32 BCM_MAX_SUBS_INFO = 5;
// A registration or expiry time as the time query writes it, with its NUL.
constexpr xui32 BCM_SCSCF_TIME_STR_LEN = 24;

// One binding joined with its registration context; the q value is left out.
struct BcmSRegBindInfo {
    BcmSRegCTX     mRegCTX;
    SipRegBindInfo mInfo;
};

struct BcmSRegBindInfoList {
    xui32           mBindCnt;
    BcmSRegBindInfo mBindInfo[BCM_MAX_BIND_INFO];
};

struct BcmSSubsInfoList {
    xui32       mSubsCnt;
    SipSubsInfo mSubsInfo[BCM_MAX_SUBS_INFO];
};

// The binding of puid that carries prid; with cluster 0 the last cluster
// holding one decides. *pInfo is written only by a match.
Boolean bcmScscfGetBindInfo(const xc8* puid, const xc8* prid, BcmSRegBindInfo* pInfo, xui8 clustId);
// uTrue when the binding exists, has its registration context and carries
// prid; *pInfo is then filled.
Boolean checkBindInfo(const xc8* prid, xui8 clustId, SipRegBindId bindId, BcmSRegBindInfo* pInfo);
// Up to five bindings of puid (of prid); uTrue once an index could be
// searched, also with an empty list.
Boolean bcmScscfGetBindInfo(const xc8* puid, BcmSRegBindInfoList* pList, xui8 clustId);
Boolean bcmScscfGetBindInfoByPrid(const xc8* prid, BcmSRegBindInfoList* pList, xui8 clustId);
// Appends one binding; a full list or a binding without its context adds
// nothing.
void insertBindInfo(BcmSRegBindInfoList* pList, xui8 clustId, SipRegBindId bindId);
// The SIP subscriptions the S-CSCF keeps for puid, each with its dialog;
// with cluster 0 the first cluster that lists one. uTrue when one is listed.
Boolean bcmScscfGetSubsInfo(const xc8* puid, BcmSSubsInfoList* pList, xui8 clustId);
// Appends one subscription, found in the cluster of its id.
void insertSubsInfo(BcmSSubsInfoList* pList, SipSubsId subsId);
// Registration contexts in state registered and in all; the second form
// counts one domain. They move the registration table's walk cursor.
Boolean bcmScscfGetBindNum(xui32* pRegBindNum, xui32* pTotalBindNum, xui8 clustId);
Boolean bcmScscfGetBindNum(xui32 domainID, xui32* pRegBindNum, xui32* pTotalBindNum, xui8 clustId);
// With a named cluster, the registration and expiry times of puid's last
// binding into the two texts (BCM_SCSCF_TIME_STR_LEN each); the list is
// never filled. With cluster 0 no text is written.
Boolean bcmScscfGetBindInfo_Time(const xc8* puid, BcmSRegBindInfoList* pList, xui8 clustId, xc8* initRegiTimeStr,
                                 xc8* expireRegiTimeStr);
