// The BCSM engine and what it shares with the call model: the 64-bit
// context id, the BCSM type, direction and point in call, the head of every
// context record, events and their information, the context's one timer,
// charging ids and the release cause.
#pragma once

#include <cstddef>
#include <sys/time.h>
#include <type_traits>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Com/ComType.h"
#include "ENUM/CcEnumList.h"
#include "ENUM/CscfComENUM.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipCom/SipType.h"
#include "FS/SIP/SipRegCore/SipRegType.h"
#include "FS/SIP/SipSubsMgr/SipSubsType.h"
#include "MODE/CscfComType.h"

struct CSCF_Tran_RS;

// Context id, from the least significant bit: slot 0-31, creation second
// modulo 2^17 32-48, cluster 49-56, instance 57-59, BCSM type 60-62.
typedef xui64 BcmBcsmId;

#define BCM_BCSM_TYPE_LIST(X)  \
    X(BCSM_TYPE_call,     0)   \
    X(BCSM_TYPE_reg,      1)   \
    X(BCSM_TYPE_subs,     2)   \
    X(BCSM_TYPE_tr,       3)   \
    X(BCSM_TYPE_opt,      4)   \
    X(BCSM_TYPE_pa,       5)   \
    X(BCSM_TYPE_restored, 6)

enum B_bcsmType : xi32 {
    BCM_BCSM_TYPE_LIST(CC_ENUM_ITEM)
    BCSM_TYPE_max = 7,
};

#define BCM_BCSM_DIR_LIST(X)   \
    X(BCSM_DIR_originate, 0)   \
    X(BCSM_DIR_terminate, 1)

enum B_bcsmDir : xi32 {
    BCM_BCSM_DIR_LIST(CC_ENUM_ITEM)
    BCSM_DIR_max = 2,
};

#define BCM_BCSM_PIC_LIST(X)          \
    X(BCSM_PIC_O_Null,          0)    \
    X(BCSM_PIC_O_AuthAttempt,   1)    \
    X(BCSM_PIC_O_EvaliFC,       2)    \
    X(BCSM_PIC_O_AnalyzeNumber, 3)    \
    X(BCSM_PIC_O_SelectRoute,   4)    \
    X(BCSM_PIC_O_SendCall,      5)    \
    X(BCSM_PIC_O_Alerting,      6)    \
    X(BCSM_PIC_O_Active,        7)    \
    X(BCSM_PIC_O_Abandon,       8)    \
    X(BCSM_PIC_O_Disconnect,    9)    \
    X(BCSM_PIC_T_Null,          10)   \
    X(BCSM_PIC_T_AuthAttempt,   11)   \
    X(BCSM_PIC_T_EvaliFC,       12)   \
    X(BCSM_PIC_T_AnalyzeNumber, 13)   \
    X(BCSM_PIC_T_SelectRoute,   14)   \
    X(BCSM_PIC_T_SendCall,      15)   \
    X(BCSM_PIC_T_Alerting,      16)   \
    X(BCSM_PIC_T_Active,        17)   \
    X(BCSM_PIC_T_Abandon,       18)   \
    X(BCSM_PIC_T_Disconnect,    19)   \
    X(BCSM_PIC_B_PlayAnn,       20)

enum B_bcsmPic : xi32 {
    BCM_BCSM_PIC_LIST(CC_ENUM_ITEM)
    BCSM_PIC_max = 21,
};

static_assert(sizeof(B_bcsmType) == 4 && sizeof(B_bcsmDir) == 4 && sizeof(B_bcsmPic) == 4);

// The head of every context record.
struct BcsmCtx {
    BcmBcsmId mCtxId;
    B_bcsmDir mBcsmDir;
    B_bcsmPic mBcsmPic;
    xui32     mTimerId;   // the one running BCSM timer, 0 when none
};

inline xui8 bcmUtilGetClustId(BcmBcsmId id) { return (xui8)((id >> 49) & 0xff); }
inline xui8 bcmUtilGetInstId(BcmBcsmId id) { return (xui8)((id >> 57) & 0x7); }
inline B_bcsmType bcmUtilGetBcsmType(BcmBcsmId id) { return (B_bcsmType)((id >> 60) & 0x7); }
inline xi32 bcmUtilGetUId(BcmBcsmId id) { return (xi32)(xui32)(id & 0xffffffffu); }

// Enumerator names; "unknown B_bcsmType" and so on outside them.
const xc8* STR_B_bcsmType(B_bcsmType t);
const xc8* STR_B_bcsmDir(B_bcsmDir d);
const xc8* STR_B_bcsmPic(B_bcsmPic p);
// For logs, in static buffers (128 and 512 bytes); not reentrant.
const xc8* STR_BcmBcsmId(BcmBcsmId id);
const xc8* STR_BcsmCtx(const BcsmCtx* pCtx);

// --- Engine, events and timers -----------------------------------------------------

enum B_picResult : xi32 {
    RES_sigWait         = 0, // wait for the next event
    RES_basicTransition = 1, // run the PIC now, in this event
    RES_exception       = 2,
};

#define BCM_BCSM_TIMER_LIST(X)      \
    X(BCSM_TIMER_Unspecfied, 0)     \
    X(BCSM_TIMER_CxQeury,    1)     \
    X(BCSM_TIMER_NrcQeury,   2)     \
    X(BCSM_TIMER_RxQuery,    3)     \
    X(BCSM_TIMER_Terminated, 4)     \
    X(BCSM_TIMER_IpscQuery,  5)     \
    X(BCSM_TIMER_SeqFork,    6)     \
    X(BCSM_TIMER_AlgQeury,   7)

enum B_bcsmTimer : xi32 {
    BCM_BCSM_TIMER_LIST(CC_ENUM_ITEM)
    BCSM_TIMER_max = 8,
};

// The two legs of a context: the one this node answers on (facing the
// calling side) and the one it originates (facing the called side).
enum B_legType : xi32 {
    LEG_TYPE_term = 0,
    LEG_TYPE_orig = 1,
    LEG_TYPE_max  = 2,
};

static_assert(sizeof(B_picResult) == 4 && sizeof(B_bcsmTimer) == 4 && sizeof(B_legType) == 4);

const xc8* STR_B_picResult(B_picResult r);
const xc8* STR_B_bcsmTimer(B_bcsmTimer t);
const xc8* STR_B_legType(B_legType l);

// --- Event ids: the class in the upper 32 bits, the code in the lower ---------------

enum B_bcmEvtClass : xui32 {
    bcmEvtClass_tr    = 0x1,
    bcmEvtClass_reg   = 0x2,
    bcmEvtClass_subs  = 0x4,
    bcmEvtClass_call  = 0x8,
    bcmEvtClass_nrc   = 0x10,
    bcmEvtClass_timer = 0x20,
    bcmEvtClass_cx    = 0x40,
    bcmEvtClass_qm    = 0x80,
    bcmEvtClass_opt   = 0x100,
    bcmEvtClass_pa    = 0x200,
    bcmEvtClass_ipsec = 0x400,
    bcmEvtClass_alg   = 0x500, // not a single bit
};

constexpr xui64 bcmEvtId(xui32 cls, xui32 code) { return (xui64)cls << 32 | code; }
constexpr xui32 bcmEvtClassOf(xui64 evtId) { return (xui32)(evtId >> 32); }
constexpr xui32 bcmEvtCodeOf(xui64 evtId) { return (xui32)evtId; }
// Any of the four SIP class bits.
constexpr Boolean bcmEvtIsSip(xui64 evtId) { return (evtId >> 32 & 0xf) != 0 ? uTrue : uFalse; }

// The named event ids: name, class, code.
#define BCM_EVT_ID_LIST(X)                                   \
    X(bcmTrEvtId_TimeOut,                  0x1, 0)           \
    X(bcmTrEvtId_NoACK,                    0x1, 1)           \
    X(bcmTrEvtId_TransportErr,             0x1, 2)           \
    X(bcmTrEvtId_ProvRetransTimeOut,       0x1, 3)           \
    X(bcmTrEvtId_ServerTimeOut,            0x1, 4)           \
    X(bcmTrEvtId_RecvReq,                  0x1, 5)           \
    X(bcmTrEvtId_RecvProvRsp,              0x1, 6)           \
    X(bcmTrEvtId_RecvSuccRsp,              0x1, 7)           \
    X(bcmTrEvtId_RecvFailRsp,              0x1, 8)           \
    X(bcmRegEvtId_Unknown,                 0x2, 0)           \
    X(bcmRegEvtId_Registering,             0x2, 1)           \
    X(bcmRegEvtId_Deregistered,            0x2, 2)           \
    X(bcmRegEvtId_Refreshed,               0x2, 3)           \
    X(bcmRegEvtId_Authenticated,           0x2, 4)           \
    X(bcmRegEvtId_AuthFailed,              0x2, 5)           \
    X(bcmRegEvtId_InvalidReg,              0x2, 6)           \
    X(bcmRegEvtId_RegisteringCanceled,     0x2, 7)           \
    X(bcmRegEvtId_MaxAuthCntReached,       0x2, 8)           \
    X(bcmRegEvtId_NeedSync,                0x2, 9)           \
    X(bcmRegEvtId_ServerTrTimeOut,         0x2, 10)          \
    X(bcmRegEvtId_Max,                     0x2, 11)          \
    X(bcmSubsEvtId_Unknown,                0x4, 0)           \
    X(bcmSubsEvtId_SubsAccepted,           0x4, 1)           \
    X(bcmSubsEvtId_SubsRejected,           0x4, 2)           \
    X(bcmSubsEvtId_UnsubsAccepted,         0x4, 3)           \
    X(bcmSubsEvtId_UnsubsRejected,         0x4, 4)           \
    X(bcmSubsEvtId_Notified,               0x4, 5)           \
    X(bcmSubsEvtId_Subscribing,            0x4, 6)           \
    X(bcmSubsEvtId_Refreshed,              0x4, 7)           \
    X(bcmSubsEvtId_Unsubscribing,          0x4, 8)           \
    X(bcmSubsEvtId_NotifyAccepted,         0x4, 9)           \
    X(bcmSubsEvtId_NotifyRejected,         0x4, 10)          \
    X(bcmSubsEvtId_Authenticated,          0x4, 11)          \
    X(bcmSubsEvtId_AuthFailed,             0x4, 12)          \
    X(bcmSubsEvtId_Terminated,             0x4, 13)          \
    X(bcmSubsEvtId_NeedSync,               0x4, 14)          \
    X(bcmSubsEvtId_ServerTrsTimeout,       0x4, 15)          \
    X(bcmSubsEvtId_RefreshSubsExpired,     0x4, 16)          \
    X(bcmSubsEvtId_InitiateSubs,           0x4, 19)          \
    X(bcmSubsEvtId_ReleaseSubs,            0x4, 20)          \
    X(bcmSubsEvtId_Max,                    0x4, 28)          \
    X(bcmCallEvtId_Unknown,                0x8, 0)           \
    X(bcmCallEvtId_Initiated,              0x8, 1)           \
    X(bcmCallEvtId_Accepted,               0x8, 2)           \
    X(bcmCallEvtId_Rejected,               0x8, 3)           \
    X(bcmCallEvtId_Answered,               0x8, 4)           \
    X(bcmCallEvtId_Ack,                    0x8, 5)           \
    X(bcmCallEvtId_Canceled,               0x8, 6)           \
    X(bcmCallEvtId_Released,               0x8, 7)           \
    X(bcmCallEvtId_SubReq,                 0x8, 8)           \
    X(bcmCallEvtId_SubProvRsp,             0x8, 9)           \
    X(bcmCallEvtId_SubSuccRsp,             0x8, 10)          \
    X(bcmCallEvtId_SubFailRsp,             0x8, 11)          \
    X(bcmCallEvtId_ReqTimeout,             0x8, 12)          \
    X(bcmCallEvtId_InvalidStateReq,        0x8, 13)          \
    X(bcmCallEvtId_Authenticated,          0x8, 14)          \
    X(bcmCallEvtId_AuthFailed,             0x8, 15)          \
    X(bcmCallEvtId_Terminated,             0x8, 16)          \
    X(bcmCallEvtId_No2xxAck,               0x8, 17)          \
    X(bcmCallEvtId_NeedSync,               0x8, 18)          \
    X(bcmCallEvtId_GlareAnswered,          0x8, 19)          \
    X(bcmCallEvtId_NoRespond,              0x8, 20)          \
    X(bcmCallEvtId_NoAnswer,               0x8, 21)          \
    X(bcmCallEvtId_SessExpired,            0x8, 22)          \
    X(bcmCallEvtId_UpdateSess,             0x8, 23)          \
    X(bcmCallEvtId_ServerTrsTimeout,       0x8, 24)          \
    X(bcmCallEvtId_NoPrack,                0x8, 25)          \
    X(bcmCallEvtId_ReleaseCall,            0x8, 26)          \
    X(bcmCallEvtId_ReleaseCallByOper,      0x8, 27)          \
    X(bcmCallEvtId_Max,                    0x8, 35)          \
    X(bcmNrcEvtId_rqTran,                  0x10, 0x01950e2e) \
    X(bcmNrcEvtId_rqDomSts,                0x10, 0x01950e32) \
    X(bcmNrcEvtId_rsTran,                  0x10, 0x02950e2e) \
    X(bcmNrcEvtId_rsDomSts,                0x10, 0x02950e32) \
    X(bcmTimerEvtId_CxQuery,               0x20, 1)          \
    X(bcmTimerEvtId_NrcQuery,              0x20, 2)          \
    X(bcmTimerEvtId_RxQuery,               0x20, 3)          \
    X(bcmTimerEvtId_AlgQuery,              0x20, 7)          \
    X(bcmCxEvtId_rqCxNetworkDereg,         0x40, 0x01950bcc) \
    X(bcmCxEvtId_rqCxUserProfileUpdate,    0x40, 0x01950bce) \
    X(bcmCxEvtId_rsCxUserRegStatus,        0x40, 0x02950bc9) \
    X(bcmCxEvtId_rsCxRegNotify,            0x40, 0x02950bca) \
    X(bcmCxEvtId_rsCxDeRegNotify,          0x40, 0x02950bcb) \
    X(bcmCxEvtId_rsCxUserLocation,         0x40, 0x02950bcd) \
    X(bcmCxEvtId_rsCxAuthentication,       0x40, 0x02950bcf) \
    X(bcmQmEvtId_rqRxAuth,                 0x80, 0x01950e48) \
    X(bcmQmEvtId_rqRxSessionTermination,   0x80, 0x01950e49) \
    X(bcmQmEvtId_rqRxAbortSession,         0x80, 0x01950e4a) \
    X(bcmQmEvtId_rqRxReleaseSession,       0x80, 0x01950e4b) \
    X(bcmQmEvtId_rqRxGetSessionInfo,       0x80, 0x01950e4c) \
    X(bcmQmEvtId_rsRxAuth,                 0x80, 0x02950e48) \
    X(bcmQmEvtId_rsRxSessionTermination,   0x80, 0x02950e49) \
    X(bcmQmEvtId_rsRxAbortSession,         0x80, 0x02950e4a) \
    X(bcmQmEvtId_rsRxReleaseSession,       0x80, 0x02950e4b) \
    X(bcmQmEvtId_rsRxGetSessionInfo,       0x80, 0x02950e4c) \
    X(bcmQmEvtId_rqSbiSessionTermination,  0x80, 0x01950fa3) \
    X(bcmQmEvtId_rsSbiSessionTermination,  0x80, 0x02950fa3) \
    X(bcmQmEvtId_rsSbiReleaseSession,      0x80, 0x02950f5e) \
    X(bcmQmEvtId_rsSbiAbortSession,        0x80, 0x02950f5f) \
    X(bcmQmEvtId_rqSbiReleaseSession,      0x80, 0x03950f5e) \
    X(bcmQmEvtId_rqSbiAbortSession,        0x80, 0x03950f5f) \
    X(bcmOptEvtId_rqDomSts,                0x100, 0x01950e32) \
    X(bcmOptEvtId_rsDomSts,                0x100, 0x02950e32) \
    X(bcmPaEvtId_rqPlayAnn,                0x200, 0x01950e26) \
    X(bcmPaEvtId_rqCancelAnn,              0x200, 0x01950e27) \
    X(bcmPaEvtId_nfSessEstablished,        0x200, 0x03950e28) \
    X(bcmPaEvtId_nfOperComplete,           0x200, 0x03950e29) \
    X(bcmIPSecEvtId_rsCtrlSa,              0x400, 0x02950e25) \
    X(bcmAlgEvtId_rqCtrlTerm,              0x500, 0x01950fb6) \
    X(bcmAlgEvtId_rqSubTerm,               0x500, 0x01950fb7) \
    X(bcmAlgEvtId_rqAudit,                 0x500, 0x01950fb8) \
    X(bcmAlgEvtId_rqAuditCapa,             0x500, 0x01950fb9) \
    X(bcmAlgEvtId_rqNotify,                0x500, 0x01950fba) \
    X(bcmAlgEvtId_rsCtrlTerm,              0x500, 0x02950fb6) \
    X(bcmAlgEvtId_rsSubTerm,               0x500, 0x02950fb7) \
    X(bcmAlgEvtId_rsAudit,                 0x500, 0x02950fb8) \
    X(bcmAlgEvtId_rsAuditCapa,             0x500, 0x02950fb9) \
    X(bcmAlgEvtId_rsNotify,                0x500, 0x02950fba)

#define BCM_EVT_ID_ITEM(name, cls, code) name = (xui64)(cls) << 32 | (xui64)(code),
enum BcmEvtId : xui64 {
    BCM_EVT_ID_LIST(BCM_EVT_ID_ITEM)
};
#undef BCM_EVT_ID_ITEM

// The name of a listed id, else "0x%016lx" in a static buffer (not reentrant).
const xc8* STR_BcmEvtId(xui64 evtId);

// The transaction event of a received response; 0 for a 100 Trying (it must
// not stop a guard timer) and for a message that is no response.
constexpr xui64 bcmTrRspEvtId(SipRspCls cls, xui16 code)
{
    switch (cls) {
    case sipRspCls_1xx: return code == 100 ? xui64{0} : xui64{bcmTrEvtId_RecvProvRsp};
    case sipRspCls_2xx: return bcmTrEvtId_RecvSuccRsp;
    case sipRspCls_3xx:
    case sipRspCls_4xx:
    case sipRspCls_5xx:
    case sipRspCls_6xx: return bcmTrEvtId_RecvFailRsp;
    default: return 0;
    }
}

// --- Event information ---------------------------------------------------------------

// Which member of BcmEvtInfo::u is filled.
enum B_bcmEvtInfoChosen : xui32 {
    bcmEvtInfo_SipTr_Chosen   = 1,
    bcmEvtInfo_SipReg_Chosen  = 2,
    bcmEvtInfo_SipCall_Chosen = 3,
    bcmEvtInfo_SipSubs_Chosen = 4,
    bcmEvtInfo_Nrc_Chosen     = 5,
    bcmEvtInfo_Qm_Chosen      = 6,
    bcmEvtInfo_Cx_Chosen      = 7,
    bcmEvtInfo_Opt_Chosen     = 8,
    bcmEvtInfo_Pa_Chosen      = 9,
    bcmEvtInfo_Timer_Chosen   = 10,
    bcmEvtInfo_Alg_Chosen     = 11,
};

// The four SIP kinds keep mMsgId in one place, so a consumer reads it from
// any of them. Pointers are valid during the dispatch only.
struct BcmSipTrEvtInfo {
    SipTrsId   mTrsId;
    SipMsgId   mMsgId;    // 0 when the event carries no message
    SipTpInfo* mTpInfo;
    SipMethod  mMethod;
    xui16      mRspCode;  // 0 for a request
    SipRspCls  mRspCls;   // sipRspCls_none for a request
};
struct BcmSipRegEvtInfo {
    SipRegBindId mBindId;
    SipMsgId     mMsgId;
    SipTpInfo*   mTpInfo;
    SipMethod    mMethod;
    xui16        mRspCode;
    SipRspCls    mRspCls;
};
struct BcmSipCallEvtInfo {
    SipCallId  mCallId;
    SipMsgId   mMsgId;
    SipTpInfo* mTpInfo;
    SipMethod  mMethod;
    xui16      mRspCode;
    SipRspCls  mRspCls;
    void*      mCallEvtInfo;
    xui32      mCSeq; // of a transaction's time-out: its request's
};
struct BcmSipSubsEvtInfo {
    SipSubsId  mSubsId;
    SipMsgId   mMsgId;
    SipTpInfo* mTpInfo;
    SipMethod  mMethod;
    xui16      mRspCode;
    SipRspCls  mRspCls;
    void*      mSubsEvtInfo;
    BcmBcsmId  mBindId;
};
// Received IPC bodies; the event id tells which body mMsg points at.
struct BcmNrcEvtInfo {
    CSCF_Tran_RS* mMsg;
};
struct BcmQmEvtInfo {
    void*   mMsg;
    xui32   mSeqNum;
    Boolean isCallforReg;
};
struct BcmCxEvtInfo {
    void* mMsg;
};
struct BcmOptEvtInfo {
    void* mMsg;
};
struct BcmPaEvtInfo {
    void* mMsg;
};
struct BcmAlgEvtInfo {
    void* mMsg;
};
// Timer events are dispatched with no event information at all.
struct BcmTimerEvtInfo {
};

struct BcmEvtInfo_ {
    xui32 mChosen; // B_bcmEvtInfoChosen
    union {
        BcmSipTrEvtInfo   mSipTr;
        BcmSipRegEvtInfo  mSipReg;
        BcmSipCallEvtInfo mSipCall;
        BcmSipSubsEvtInfo mSipSubs;
        BcmNrcEvtInfo     mNrc;
        BcmQmEvtInfo      mQm;
        BcmCxEvtInfo      mCx;
        BcmOptEvtInfo     mOpt;
        BcmPaEvtInfo      mPa;
        BcmAlgEvtInfo     mAlg;
        BcmTimerEvtInfo   mTimer;
    } u;
};
typedef BcmEvtInfo_ BcmEvtInfo;

static_assert(offsetof(BcmSipTrEvtInfo, mMsgId) == offsetof(BcmSipRegEvtInfo, mMsgId) &&
              offsetof(BcmSipTrEvtInfo, mMsgId) == offsetof(BcmSipCallEvtInfo, mMsgId) &&
              offsetof(BcmSipTrEvtInfo, mMsgId) == offsetof(BcmSipSubsEvtInfo, mMsgId));

// --- The engine ------------------------------------------------------------------------

// The event being dispatched.
struct BcsmEvent_ {
    B_bcsmDir   mDir;
    B_bcsmPic   mPic;       // PIC whose handler runs
    B_bcsmPic   mPicPrev;   // PIC left by the last transition
    B_picResult mPicResult; // what the handler asks of the engine
    void*       mCTXp;      // the context record (its BcsmCtx head)
    // The context's id when the event was loaded: once the context ends its
    // record may serve another, whose id the record then holds.
    BcmBcsmId   mCtxId;
    xui64       mEvtId;
    BcmEvtInfo* mEvtInfo;   // may be null; the caller's, valid during the dispatch
};
typedef BcsmEvent_ BcsmEvent;

typedef void (*BcsmPicFunc)(BcsmEvent* event);

// Runs one BCSM's PIC table. One event record per engine: a dispatch
// started from a handler of the same engine is logged and run on a saved
// copy, so the outer chain goes on with its own event.
class BcmBcsm {
public:
    B_bcsmType         mBcsmType;
    const BcsmPicFunc* mBcsmPicFuncTbl; // not owned; null entry: no such PIC
    BcsmEvent          mEvent;

    BcmBcsm();
    ~BcmBcsm() = default;
    BcmBcsm(const BcmBcsm&) = delete;
    BcmBcsm& operator=(const BcmBcsm&) = delete;

    // picNum: entries in the table (PICs at or past it have no handler).
    // uFalse and nothing stored for a null table.
    Boolean mInit(B_bcsmType type, const BcsmPicFunc* pPicFuncTbl, xui32 picNum = BCSM_PIC_max);
    // Loads the context, its direction and id and the information; mPic,
    // mPicPrev and mPicResult stay. uFalse for a null context. Callers load
    // a context they have just found or made, so its id is its own.
    Boolean mSetEvent(void* pCTX, xui64 evtId, BcmEvtInfo* pEvtInfo);
    // Dispatches the loaded event from the context's PIC.
    void    mProcPic();
    // Moves the context to dir and pic and dispatches from there.
    void    mProcPic(B_bcsmDir dir, B_bcsmPic pic);
    // Only the loop, from the event's mPic.
    void    mHandleEvent();

    // A handler's last action: the transition to pic.
    static void    mProcNext(BcsmEvent* event, B_bcsmPic pic);
    // A handler's first action: uTrue when the PIC was just entered (the
    // result is consumed).
    static Boolean mIsBasicTransition(BcsmEvent* event);
    // Interval of a timer kind, ms.
    static BkTTmMsec64 sGetInterval(B_bcsmTimer timer);

private:
    xui32     mPicNum;
    xui32     mDepth;      // dispatches running on this engine
    Boolean   mHasPending; // mPending was loaded while a dispatch ran
    BcsmEvent mPending;

    void mDispatch(Boolean forced, B_bcsmDir dir, B_bcsmPic pic);
    void mDispatch1(Boolean forced, B_bcsmDir dir, B_bcsmPic pic);
    void mLoop();
};

// --- Context operations (the context record by its BcsmCtx head) -----------------

Boolean bcmBcsmInitCtx(void* pCTX, B_bcsmDir dir, B_bcsmPic pic);
// One timer per context: a new start replaces the running one. handle null:
// the engine's expiry, bcmBcsmTimerHandler.
Boolean bcmBcsmSetTimer(void* pCTX, B_bcsmTimer timer, BkTTmHandle handle);
// The same with an interval of the caller's, ms.
Boolean bcmBcsmSetTimerFor(void* pCTX, B_bcsmTimer timer, BkTTmMsec64 interval, BkTTmHandle handle);
Boolean bcmBcsmCancelTimer(void* pCTX, B_bcsmTimer timer);
// Forgets the timer id without cancelling (an id of another process).
Boolean bcmBcsmInitTimer(void* pCTX);
// Expiry: a stale one (the context's id differs) is ignored; otherwise the
// context's engine gets the timer-class event 0x20 << 32 | kind.
Boolean bcmBcsmTimerHandler(BkTTm* tm);

// --- Identifiers -----------------------------------------------------------------------

BcmBcsmId bcmUtilMakeBcmBcsmId(B_bcsmType type, xui8 clustId, xui8 instId, xi32 uid);
// Bits 57-59 replaced by instId modulo 8.
BcmBcsmId bcmUtilChgInstId(BcmBcsmId id, xui8 instId);
// uTrue when the id was made by this process's instance; otherwise logs the
// mismatch under fn. A context of the mate's instance is never ours to run.
Boolean   bcmUtilIsMyInst(const xc8* fn, BcmBcsmId id);
// Writes a new 40-character charging id; uTrue.
Boolean   bcmUtilGenerateICID(CscfICID* pICID, BcmBcsmId bcsmId);

// Seam: the wall clock of the ids' time field and the charging id's
// microseconds. Null restores gettimeofday.
typedef void (*BcmUtilClockFn)(timeval* tv);
void bcmUtilSetClockFn(BcmUtilClockFn fn);

// --- Release cause ---------------------------------------------------------------------

struct BcmRelCauseInd {
    B_causeType     mType;   // causeType_unknown: none held yet
    B_causeLoc1     mLoc1;   // who released
    B_causeLoc2     mLoc2;   // where in the model
    B_sipStatusCode mSipStatusCode;
    B_failCode      mFailCode;
    B_q850Cause     mQ850;
};

// "type:%s loc1:%s loc2:%s sipStatusCode:%s failCode:%s q850:%s", static
// buffer, not reentrant.
const xc8* STR_BcmRelCauseInd(const BcmRelCauseInd* pCause);

// The setters' bodies, on the context head and its cause.
namespace bcmRelCause {
void setSipRel(const BcsmCtx* c, BcmRelCauseInd* r, B_sipStatusCode status, B_legType leg, Boolean overwrite);
void setFail(const BcsmCtx* c, BcmRelCauseInd* r, B_failCode fc, B_causeLoc1 loc1, Boolean overwrite);
void setFail4Nrc(const BcsmCtx* c, BcmRelCauseInd* r, B_failCode fc, Boolean overwrite);
void setQ850(const BcsmCtx* c, BcmRelCauseInd* r, B_q850Cause q850, B_causeLoc1 loc1, Boolean overwrite);
void setSipNQ850(const BcsmCtx* c, BcmRelCauseInd* r, B_sipStatusCode status, B_q850Cause q850, B_causeLoc1 loc1,
                 Boolean overwrite);
void setSipNFail(const BcsmCtx* c, BcmRelCauseInd* r, B_sipStatusCode status, B_failCode fc, B_causeLoc1 loc1,
                 Boolean overwrite);

// A context record: BcsmCtx mBcsm first, BcmRelCauseInd mRelCauseInd right
// after it.
template <class CTX>
constexpr bool isCtx()
{
    static_assert(std::is_standard_layout_v<CTX>, "a context record is plain data");
    static_assert(offsetof(CTX, mBcsm) == 0 && offsetof(CTX, mRelCauseInd) == sizeof(BcsmCtx),
                  "a context record begins with BcsmCtx and BcmRelCauseInd");
    return true;
}
} // namespace bcmRelCause

// First cause wins: a held cause changes only with overwrite set.
template <class CTX>
inline void bcmSetSipRelCause(CTX* pCTX, B_sipStatusCode status, B_legType leg, Boolean overwrite)
{
    static_assert(bcmRelCause::isCtx<CTX>());
    if (pCTX == nullptr)
        return;
    bcmRelCause::setSipRel(&pCTX->mBcsm, &pCTX->mRelCauseInd, status, leg, overwrite);
}
template <class CTX>
inline void bcmSetFailCause(CTX* pCTX, B_failCode fc, B_causeLoc1 loc1, Boolean overwrite)
{
    static_assert(bcmRelCause::isCtx<CTX>());
    if (pCTX == nullptr)
        return;
    bcmRelCause::setFail(&pCTX->mBcsm, &pCTX->mRelCauseInd, fc, loc1, overwrite);
}
template <class CTX>
inline void bcmSetFailCause4Nrc(CTX* pCTX, B_failCode fc, Boolean overwrite)
{
    static_assert(bcmRelCause::isCtx<CTX>());
    if (pCTX == nullptr)
        return;
    bcmRelCause::setFail4Nrc(&pCTX->mBcsm, &pCTX->mRelCauseInd, fc, overwrite);
}
template <class CTX>
inline void bcmSetQ850Cause(CTX* pCTX, B_q850Cause q850, B_causeLoc1 loc1, Boolean overwrite)
{
    static_assert(bcmRelCause::isCtx<CTX>());
    if (pCTX == nullptr)
        return;
    bcmRelCause::setQ850(&pCTX->mBcsm, &pCTX->mRelCauseInd, q850, loc1, overwrite);
}
template <class CTX>
inline void bcmSetSipNQ850Cause(CTX* pCTX, B_sipStatusCode status, B_q850Cause q850, B_causeLoc1 loc1,
                                Boolean overwrite)
{
    static_assert(bcmRelCause::isCtx<CTX>());
    if (pCTX == nullptr)
        return;
    bcmRelCause::setSipNQ850(&pCTX->mBcsm, &pCTX->mRelCauseInd, status, q850, loc1, overwrite);
}
template <class CTX>
inline void bcmSetSipNFailCause(CTX* pCTX, B_sipStatusCode status, B_failCode fc, B_causeLoc1 loc1,
                                Boolean overwrite)
{
    static_assert(bcmRelCause::isCtx<CTX>());
    if (pCTX == nullptr)
        return;
    bcmRelCause::setSipNFail(&pCTX->mBcsm, &pCTX->mRelCauseInd, status, fc, loc1, overwrite);
}
