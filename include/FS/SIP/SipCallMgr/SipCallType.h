// Records, ids and enumerations of the SIP call manager.
//
// SipCallCtx lives in the call pool: other instances of the block read it and
// the replication copies each row byte for byte to the mate, so it is plain
// data with explicit padding, its flags are one 32-bit word read through
// masks, and its layout is pinned below the struct.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <ctime>
#include <type_traits>

#include "FS/SIP/SipDlg/SipDlgType.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "call rows are little-endian words");

// --- The call id ------------------------------------------------------------------
// The SIP context id layout (SipDlgId): cluster 63-56, instance 55-48, low 16
// bits of the creation second 47-32, slot (from 1) 31-0; 0 is no call.
typedef xui64 SipCallId;

inline xui8  sipCallIdClustId(SipCallId id) { return (xui8)(id >> 56); }
inline xui8  sipCallIdInstId(SipCallId id) { return (xui8)((id >> 48) & 0xFF); }
inline xui16 sipCallIdSeq(SipCallId id) { return (xui16)((id >> 32) & 0xFFFF); }
inline xi32  sipCallIdUid(SipCallId id) { return (xi32)(xui32)(id & 0xFFFFFFFFull); }

// --- Enumerations ---------------------------------------------------------------------
// Each _Max closes its enumeration and is never stored.

enum SipCallType : xi32 {
    sipCallType_Orig = 0,
    sipCallType_Term = 1,
    sipCallType_Max  = 2,
};

enum SipCallMgrType : xi32 {
    sipCallMgrType_Message  = 0,
    sipCallMgrType_CallInfo = 1,
    sipCallMgrType_Max      = 2,
};

enum SipCallState : xi32 {
    sipCallState_Null        = 0,
    sipCallState_Trying      = 1,
    sipCallState_Proceeding  = 2,
    sipCallState_Early       = 3,
    sipCallState_Confirmed   = 4,
    sipCallState_Rejected    = 5,
    sipCallState_Canceled    = 6,
    sipCallState_Challenging = 7,
    sipCallState_Released    = 8,
    sipCallState_Terminated  = 9,
    sipCallState_Max         = 10,
};

enum SipCallRelLoc : xi32 {
    sipCallRelLoc_Unknown = 0,
    sipCallRelLoc_Local   = 1,
    sipCallRelLoc_Remote  = 2,
    sipCallRelLoc_Max     = 3,
};

enum SipCallRelCause : xi32 {
    sipCallRelCause_Unknown                  = 0,
    sipCallRelCause_Bye                      = 1,
    sipCallRelCause_Cancel                   = 2,
    sipCallRelCause_Error_response           = 3,
    sipCallRelCause_No_respond               = 4,
    sipCallRelCause_No_answer                = 5,
    sipCallRelCause_No_prack                 = 6,
    sipCallRelCause_Auth_await_timer_expired = 7,
    sipCallRelCause_Dialog_destroyed         = 8,
    sipCallRelCause_MaxAuthCntReached        = 9,
    sipCallRelCause_SessExpired              = 10,
    sipCallRelCause_Max                      = 11,
};

enum SipCallTimeId : xi32 {
    sipCallTimeId_Attempt = 0,
    sipCallTimeId_Setup   = 1,
    sipCallTimeId_Alert   = 2,
    sipCallTimeId_Answer  = 3,
    sipCallTimeId_Release = 4,
    sipCallTimeId_Max     = 5,
};

// _Max given to the cancel operation means every timer of the call.
enum SipCallTimerId : xi32 {
    sipCallTimerId_Respond_await        = 0,
    sipCallTimerId_Answer_await         = 1,
    sipCallTimerId_Call_auth_await      = 2,
    sipCallTimerId_Call_complete_await  = 3,
    sipCallTimerId_Sess_refresh_await   = 4,
    sipCallTimerId_Sess_expiration_await = 5,
    sipCallTimerId_Max                  = 6,
};

enum SipCallSessExpiredRsn : xi32 {
    sipCallSessExpiredRsn_Unknown        = 0,
    sipCallSessExpiredRsn_No_refresh     = 1,
    sipCallSessExpiredRsn_Error_response = 2,
    sipCallSessExpiredRsn_Trs_timeout    = 3,
    sipCallSessExpiredRsn_Max            = 4,
};

enum SipCallSessRefresher : xi32 {
    sipCallSessRefresher_None   = 0,
    sipCallSessRefresher_Local  = 1,
    sipCallSessRefresher_Remote = 2,
    sipCallSessRefresher_Max    = 3,
};

enum SipCallSessRefresherParm : xi32 {
    sipCallSessRefresherParm_None = 0,
    sipCallSessRefresherParm_Uac  = 1,
    sipCallSessRefresherParm_Uas  = 2,
    sipCallSessRefresherParm_Max  = 3,
};

// Events reported to the user.
enum SipCallEvtId : xi32 {
    sipCallEvtId_Unknown          = 0, // nothing to report
    sipCallEvtId_Initiated        = 1,
    sipCallEvtId_Accepted         = 2,
    sipCallEvtId_Rejected         = 3,
    sipCallEvtId_Answered         = 4,
    sipCallEvtId_Ack              = 5,
    sipCallEvtId_Canceled         = 6,
    sipCallEvtId_Released         = 7,
    sipCallEvtId_SubReq           = 8,
    sipCallEvtId_SubProvRsp       = 9,
    sipCallEvtId_SubSuccRsp       = 10,
    sipCallEvtId_SubFailRsp       = 11,
    sipCallEvtId_ReqTimeout       = 12,
    sipCallEvtId_InvalidStateReq  = 13,
    sipCallEvtId_Authenticated    = 14,
    sipCallEvtId_AuthFailed       = 15,
    sipCallEvtId_Terminated       = 16,
    sipCallEvtId_No2xxAck         = 17,
    sipCallEvtId_NeedSync         = 18,
    sipCallEvtId_GlareAnswered    = 19,
    sipCallEvtId_NoRespond        = 20,
    sipCallEvtId_NoAnswer         = 21,
    sipCallEvtId_SessExpired      = 22,
    sipCallEvtId_UpdateSess       = 23,
    sipCallEvtId_ServerTrsTimeout = 24,
    // A reliable provisional response of the call's was never acknowledged:
    // the user may answer the INVITE now (else the call manager's 500).
    sipCallEvtId_NoPrack          = 25,
    sipCallEvtId_Max              = 26,
};

// SIP message and transaction events of every SIP manager's state machine
// (the registration core and the subscription manager number theirs alike).
enum SipEvt : xui32 {
    sipEvt_Unknown               = 0,
    sipEvt_REGISTER              = 1,
    sipEvt_INVITE                = 2,
    sipEvt_ACK                   = 3,
    sipEvt_BYE                   = 4,
    sipEvt_CANCEL                = 5,
    sipEvt_OPTIONS               = 6,
    sipEvt_SUBSCRIBE             = 7,
    sipEvt_NOTIFY                = 8,
    sipEvt_REFER                 = 9,
    sipEvt_MESSAGE               = 10,
    sipEvt_INFO                  = 11,
    sipEvt_UPDATE                = 12,
    sipEvt_PUBLISH               = 13,
    sipEvt_PING                  = 14,
    sipEvt_PRACK                 = 15,
    sipEvt_Trying                = 16, // 100
    sipEvt_Ringing               = 17, // other 1xx
    sipEvt_Ok                    = 18, // 2xx
    sipEvt_Release               = 19, // 3xx to 6xx
    sipEvt_TrsTimeOut            = 20,
    sipEvt_TrsNoAck              = 21,
    sipEvt_TrsTrptErr            = 22,
    sipEvt_TrsProvRetransTimeOut = 23,
    sipEvt_TrsServerTimeOut      = 24,
    sipEvt_Max                   = 25,
};

// Commands of the call API; the top byte 0x21 marks a command.
enum SipCallCmdEvt : xui32 {
    sipCallCmdEvt_Unknown  = 0x21000000,
    sipCallCmdEvt_Initiate = 0x21000001,
    sipCallCmdEvt_Accept   = 0x21000002,
    sipCallCmdEvt_Answer   = 0x21000003,
    sipCallCmdEvt_Ack      = 0x21000004,
    sipCallCmdEvt_Reject   = 0x21000005,
    sipCallCmdEvt_Cancel   = 0x21000006,
    sipCallCmdEvt_Release  = 0x21000007,
    sipCallCmdEvt_SubReq   = 0x21000008,
    sipCallCmdEvt_SubRsp   = 0x21000009,
    sipCallCmdEvt_ReqAuth  = 0x2100000A,
};

// Expiries of the six call timers, in SipCallTimerId order; top byte 0x22.
enum SipCallTimerEvt : xui32 {
    sipCallTimerEvt_Unknown                      = 0x22000000,
    sipCallTimerEvt_Respond_await_expired        = 0x22000001,
    sipCallTimerEvt_Answer_await_expired         = 0x22000002,
    sipCallTimerEvt_Call_auth_await_expired      = 0x22000003,
    sipCallTimerEvt_Call_complete_await_expired  = 0x22000004,
    sipCallTimerEvt_Sess_refresh_await_expired   = 0x22000005,
    sipCallTimerEvt_Sess_expiration_await_expired = 0x22000006,
};

constexpr xui32 SIP_CALL_EVT_KIND_MASK = 0xFF000000;
constexpr xui32 SIP_CALL_EVT_KIND_CMD  = 0x21000000;
constexpr xui32 SIP_CALL_EVT_KIND_TMR  = 0x22000000;

// SipEvt of a method: 1 to 8 keep their number, PRACK is 15, 10 to 15 move
// down by one, others 0.
SipEvt sipCallMethod2SipEvt(SipMethod method);

// --- Sizes ------------------------------------------------------------------------------

constexpr xui32 SIP_CALL_MAX_DLG  = 5;
constexpr xui32 SIP_CALL_URI_LEN  = 128;
// A tag as long as the stack reads it (64 characters), with its NUL: a
// dialog's tag is held whole, never a prefix another fork could share.
constexpr xui32 SIP_CALL_TAG_LEN  = 65;
// A call's route set is its dialog's, packed the same way (SipDlgType.h).
constexpr xui32 SIP_CALL_MAX_ROUTE  = SIP_DLG_MAX_ROUTE;
constexpr xui32 SIP_CALL_ROUTE_ROOM = SIP_DLG_ROUTE_ROOM;

// --- Flags ---------------------------------------------------------------------------------
// One little-endian 32-bit word at offset 1428: bit 0 is the low bit of byte
// 1428, bit 20 (needSyncWithDlg) bit 4 of byte 1430. Read through the masks.
typedef xui32 SipCallFlags;

constexpr xui32 sipCallFlag_isAck2InitialINVITE   = 1u << 0;
constexpr xui32 sipCallFlag_isTerminating         = 1u << 1;
constexpr xui32 sipCallFlag_mustBeTerminated      = 1u << 2;
constexpr xui32 sipCallFlag_isNotAckPR            = 1u << 3;
constexpr xui32 sipCallFlag_isNoPrack             = 1u << 4;
constexpr xui32 sipCallFlag_isSndRefer            = 1u << 5;
constexpr xui32 sipCallFlag_isRcvRefer            = 1u << 6;
constexpr xui32 sipCallFlag_waitRsp2BYE           = 1u << 7;
constexpr xui32 sipCallFlag_waitRsp2CANCEL        = 1u << 8;
constexpr xui32 sipCallFlag_waitFinalRsp4Rel      = 1u << 9;
constexpr xui32 sipCallFlag_waitACK4Rel           = 1u << 10;
constexpr xui32 sipCallFlag_waitSndFinalRsp4Rel   = 1u << 11;
constexpr xui32 sipCallFlag_waitSndRsp2BYE        = 1u << 12;
constexpr xui32 sipCallFlag_waitSndACK4Rel        = 1u << 13;
constexpr xui32 sipCallFlag_waitSndRsp2CANCEL     = 1u << 14;
constexpr xui32 sipCallFlag_waitTermNOTIFY        = 1u << 15;
constexpr xui32 sipCallFlag_waitSndTermNOTIFY     = 1u << 16;
constexpr xui32 sipCallFlag_waitRsp2TermNOTIFY    = 1u << 17;
constexpr xui32 sipCallFlag_waitSndRsp2TermNOTIFY = 1u << 18;
constexpr xui32 sipCallFlag_isAuthed              = 1u << 19;
constexpr xui32 sipCallFlag_needSyncWithDlg       = 1u << 20;
constexpr xui32 sipCallFlag_isGlareAnswered       = 1u << 21;
constexpr xui32 sipCallFlag_isSessTimer           = 1u << 22;
// The user's CANCEL of the call's INVITE came before any provisional
// response: it goes once one comes (RFC 3261 9.1). One of a re-INVITE waits
// on that re-INVITE's record in the dialog (sipDlgHoldCancel).
constexpr xui32 sipCallFlag_isCancelPending       = 1u << 23;
// The twelve wait flags (bits 7 to 18): an exchange still open.
constexpr xui32 sipCallFlag_waitMask = 0x0007FF80;
static_assert(sipCallFlag_waitMask == (sipCallFlag_waitRsp2BYE | sipCallFlag_waitRsp2CANCEL |
                                       sipCallFlag_waitFinalRsp4Rel | sipCallFlag_waitACK4Rel |
                                       sipCallFlag_waitSndFinalRsp4Rel | sipCallFlag_waitSndRsp2BYE |
                                       sipCallFlag_waitSndACK4Rel | sipCallFlag_waitSndRsp2CANCEL |
                                       sipCallFlag_waitTermNOTIFY | sipCallFlag_waitSndTermNOTIFY |
                                       sipCallFlag_waitRsp2TermNOTIFY | sipCallFlag_waitSndRsp2TermNOTIFY));

inline Boolean sipCallFlagIsSet(SipCallFlags flags, xui32 mask) { return (flags & mask) != 0 ? uTrue : uFalse; }
inline void    sipCallFlagSet(SipCallFlags* flags, xui32 mask) { *flags |= mask; }
inline void    sipCallFlagClr(SipCallFlags* flags, xui32 mask) { *flags &= ~mask; }

// --- Option-tag bits of Supported and Require -------------------------------------------------
constexpr xui32 SIP_CALL_TAG_100rel  = 0x1;
constexpr xui32 SIP_CALL_TAG_timer   = 0x2;

// --- Records of the call context -----------------------------------------------------------------

// One dialog of a call; mDlgId 0 marks a free or released slot.
struct SipCallDlgEntry {
    xc8      mTag[SIP_CALL_TAG_LEN];      // To tag
    xc8      mServeTag[SIP_CALL_TAG_LEN]; // From tag recorded with it
    xui8     mPad[6];
    SipDlgId mDlgId;
    xui32    mLocSupportedTagBit;
    xui32    mLocRequireTagBit;
    xui32    mRmtSupportedTagBit;
    xui32    mRmtRequireTagBit;
    Boolean  mRequiredPRACK;
    xui32    mRSeq;
};
static_assert(sizeof(SipCallDlgEntry) == 168, "a call's dialog entry is a shared format");
static_assert(offsetof(SipCallDlgEntry, mServeTag) == 65 && offsetof(SipCallDlgEntry, mDlgId) == 136 &&
              offsetof(SipCallDlgEntry, mLocSupportedTagBit) == 144 &&
              offsetof(SipCallDlgEntry, mRequiredPRACK) == 160 && offsetof(SipCallDlgEntry, mRSeq) == 164);

// Forks of an originating INVITE each take a slot. mDlgCnt and mDetDlgIdx
// may come from another process: bound them before use.
struct SipCallDlgInfo {
    xui8            mDlgCnt;    // slots handed out, 1 to 5
    xui8            mDetDlgIdx; // the current dialog
    xui8            mPad[6];
    SipCallDlgEntry dlgList[SIP_CALL_MAX_DLG];
};
static_assert(sizeof(SipCallDlgInfo) == 848 && offsetof(SipCallDlgInfo, dlgList) == 8);

// Seconds 0: the moment has not come yet.
struct SipCallTime {
    timeval time[sipCallTimeId_Max];
};
static_assert(sizeof(SipCallTime) == 80);

// Running timing-wheel timer ids; 0 none. Meaningful only in the process
// that started them.
struct SipCallTimer {
    xui32 tmVal[sipCallTimerId_Max];
};
static_assert(sizeof(SipCallTimer) == 24);

struct SipCallParm {
    xui32   mNoRespondTimer;   // s; 0: none
    xui32   mNoAnswerTimer;    // s; 0: none
    Boolean mSendTrying2INVITE;
    Boolean mSendACK2Non2xx;
    Boolean mSend2xx2CANCEL;
    xui8    mMaxAuthCnt;       // 0: no limit
    xui8    mPad[3];
    Boolean mSupportSessTimer;
    Boolean mActUAOnSessTimer;
    xui32   mMinSE;            // s
};
static_assert(sizeof(SipCallParm) == 36, "SipCallParm is a shared format");
static_assert(offsetof(SipCallParm, mMaxAuthCnt) == 20 && offsetof(SipCallParm, mSupportSessTimer) == 24 &&
              offsetof(SipCallParm, mMinSE) == 32);

// One call, a row of the call pool.
struct SipCallCtx {
    xui8                     clustId;
    xui8                     instId;
    xui8                     mPad1[6];
    SipCallId                callId; // 0: free or removed
    SipCallType              callType;
    SipCallState             callState;
    SipCallDlgInfo           dlgInfo;
    xc8                      origReqUri[SIP_CALL_URI_LEN];
    xc8                      fromCanUri[SIP_CALL_URI_LEN];
    xc8                      toCanUri[SIP_CALL_URI_LEN];
    xui32                    invCSeq;
    xui8                     mPad2[4];
    SipCallTime              callTime;
    xui8                     authCnt;
    xui8                     mPad3[3];
    SipCallRelLoc            relLoc;
    SipCallRelCause          relCause; // set once
    SipCallTimer             timer;
    xui8                     mPad4[4];
    void*                    userPtr; // process-local
    SipCallParm              ccParm;
    SipCallFlags             flags;
    xui32                    cseqOfTermNOTIFY;
    xui8                     mPad5[4];
    time_t                   expireTimeOfReferEvt;
    xui32                    sessExpiresVal; // s; 0 none
    SipCallSessRefresher     detSessRefresher;
    SipCallSessRefresherParm reqSessRefresherParm;
    xui32                    cseqOfSessRefreshReq; // 0 none
    time_t                   sessExpirationTime;
    time_t                   sessUpdateTime;
};
static_assert(sizeof(SipCallCtx) == 1480 && alignof(SipCallCtx) == 8, "SipCallCtx is a shared format");
static_assert(sizeof(time_t) == 8 && sizeof(timeval) == 16 && sizeof(void*) == 8 && sizeof(Boolean) == 4);
static_assert(offsetof(SipCallCtx, callId) == 8);
static_assert(offsetof(SipCallCtx, callType) == 16);
static_assert(offsetof(SipCallCtx, callState) == 20);
static_assert(offsetof(SipCallCtx, dlgInfo) == 24);
static_assert(offsetof(SipCallCtx, dlgInfo.dlgList[0].mDlgId) == 168 &&
              offsetof(SipCallCtx, dlgInfo.dlgList[4].mDlgId) == 168 + 168 * 4);
static_assert(offsetof(SipCallCtx, origReqUri) == 872);
static_assert(offsetof(SipCallCtx, fromCanUri) == 1000);
static_assert(offsetof(SipCallCtx, toCanUri) == 1128);
static_assert(offsetof(SipCallCtx, invCSeq) == 1256);
static_assert(offsetof(SipCallCtx, callTime) == 1264);
static_assert(offsetof(SipCallCtx, authCnt) == 1344);
static_assert(offsetof(SipCallCtx, relLoc) == 1348);
static_assert(offsetof(SipCallCtx, relCause) == 1352);
static_assert(offsetof(SipCallCtx, timer) == 1356);
static_assert(offsetof(SipCallCtx, userPtr) == 1384);
static_assert(offsetof(SipCallCtx, ccParm) == 1392);
static_assert(offsetof(SipCallCtx, flags) == 1428);
static_assert(offsetof(SipCallCtx, cseqOfTermNOTIFY) == 1432);
static_assert(offsetof(SipCallCtx, expireTimeOfReferEvt) == 1440);
static_assert(offsetof(SipCallCtx, sessExpiresVal) == 1448);
static_assert(offsetof(SipCallCtx, detSessRefresher) == 1452);
static_assert(offsetof(SipCallCtx, reqSessRefresherParm) == 1456);
static_assert(offsetof(SipCallCtx, cseqOfSessRefreshReq) == 1460);
static_assert(offsetof(SipCallCtx, sessExpirationTime) == 1464);
static_assert(offsetof(SipCallCtx, sessUpdateTime) == 1472);
static_assert(std::is_trivially_copyable<SipCallCtx>::value && std::is_standard_layout<SipCallCtx>::value,
              "a call row holds plain data only");

// --- Records exchanged with the user -----------------------------------------------------------------

struct SipCallReqTimeoutInfo {
    SipMethod method;
    xui32     cseq; // the request's CSeq number
};
struct SipCallSessExpiredInfo {
    SipCallSessExpiredRsn reason;
    SipMethod             method;
};
struct SipCallSrvTrsTimeoutInfo {
    SipMethod method;
    xui32     cseq; // the unanswered request's CSeq number
};

// evtInfo is zero but for ReqTimeout, SessExpired and ServerTrsTimeout.
struct SipCallEvt {
    SipCallEvtId evtId;
    union {
        SipCallReqTimeoutInfo    reqTimeout;
        SipCallSessExpiredInfo   sessExpired;
        SipCallSrvTrsTimeoutInfo srvTrsTimeout;
    } evtInfo;
};
static_assert(sizeof(SipCallEvt) == 12);

// For an event of a received message the last four arguments describe it;
// otherwise 0, null, null, 0. Texts are never longer than 65535 bytes (the
// decoder refuses them), so the length fits.
typedef void (*SipCallEvtRecvFn)(SipCallId callId, SipCallEvt evt, SipMsgId msgId, SipTpInfo* pTpInfo,
                                 xc8* pEncMsg, xui16 encMsgLen);
typedef void (*SipCallTraceFn)(SipCallId callId, SipTraceInfo trcInfo, SipMsgId msgId);

// A new originating call.
struct SipCallCreateInfo {
    xc8   mCallId[SIP_CALL_URI_LEN]; // Call-ID
    xc8   mFromUri[SIP_CALL_URI_LEN];
    xc8   mFromTag[SIP_CALL_TAG_LEN];
    xc8   mToUri[SIP_CALL_URI_LEN];
    xc8   mContactUri[SIP_CALL_URI_LEN];
    xc8   mReqUri[SIP_CALL_URI_LEN];
    xui32 mCSeq; // 0 means 1
};

constexpr xui32 SipCallLocalInfo_mLocalTarget_present = 0x1;
constexpr xui32 SipCallLocalInfo_mLocalTag_present    = 0x2;
constexpr xui32 SipCallLocalInfo_mLocalSeq_present    = 0x4;

struct SipCallLocalInfo {
    xui32 bit_mask;
    xc8   mLocalTarget[SIP_CALL_URI_LEN];
    xc8   mLocalTag[SIP_CALL_TAG_LEN];
    xui32 mLocalSeq;
};

constexpr xui32 SipCallInfo_mLocalUri_present     = 0x1;
constexpr xui32 SipCallInfo_mLocalTag_present     = 0x2;
constexpr xui32 SipCallInfo_mRemoteUri_present    = 0x4;
constexpr xui32 SipCallInfo_mRemoteTag_present    = 0x8;
constexpr xui32 SipCallInfo_mSipCallId_present    = 0x10;
constexpr xui32 SipCallInfo_mLocalTarget_present  = 0x40;
constexpr xui32 SipCallInfo_mRemoteTarget_present = 0x80;
constexpr xui32 SipCallInfo_mLocalSeq_present     = 0x100;
constexpr xui32 SipCallInfo_mRemoteSeq_present    = 0x200;
constexpr xui32 SipCallInfo_mNextHop_present      = 0x400;
constexpr xui32 SipCallInfo_mRouteSet_present     = 0x800;
constexpr xui32 SipCallInfo_mOrigReqUri_present   = 0x1000;

struct SipCallInfo {
    SipCallId    mCallId;
    SipCallType  mType;
    SipCallState mState;
    Boolean      mIsMultiDialog;
    timeval      mCallTime[sipCallTimeId_Max];
    xui32        bit_mask;
    SipDlgURI    mLocalUri; // the dialog's URIs whole
    xc8          mLocalTag[SIP_CALL_TAG_LEN];
    SipDlgURI    mRemoteUri;
    xc8          mRemoteTag[SIP_CALL_TAG_LEN];
    xc8          mSipCallId[SIP_CALL_URI_LEN];
    SipDlgURI    mLocalTarget;
    SipDlgURI    mRemoteTarget;
    xui32        mLocalSeq;
    xui32        mRemoteSeq;
    SipTpInfo    mNextHop;
    xc8          mRouteSet[SIP_CALL_ROUTE_ROOM]; // packed, mRouteSetNum values
    xui8         mRouteSetNum;
    xc8          mOrigReqUri[SIP_CALL_URI_LEN];
    xui32        mInitInvCSeq;
};

// --- The state machine's event record (process-local) -----------------------------------------------
// One per dispatch, zeroed by its producer. callEvt.evtId 0 reports nothing;
// rslt is the handler's verdict on a command.
struct SipCallBsmEvt {
    xui32      evtId; // SipEvt, SipCallCmdEvt or SipCallTimerEvt
    SipMsgId   msgId;
    SipDlgId   dlgId;
    SipTpInfo* pTpInfo;
    SipMethod  method;
    SipRspCls  rspCls;
    xui16      rspCode;
    xui32      cseq; // of a received request or a timed-out transaction; 0: none
    xc8*       pEncMsg;
    xui32      encMsgLen;
    SipCallEvt callEvt;
    SipRtn     rslt;
};

// The argument every call timer carries.
struct SipCallTimerArg {
    SipCallId      callId;
    SipCallTimerId timerId;
};

// --- Parameters -----------------------------------------------------------------------------------------

// 5, 180, T, T, T, 3, T, F, 90, padding zero. BadArg for null.
SipRtn sipCallGetDefaultParm(SipCallParm* pParm);

// --- Printers ---------------------------------------------------------------------------------------------
// Enumerator names from constant storage; "unknown_<Type>" out of range and
// for _Max.
const xc8* STR_SipCallType(SipCallType type);
const xc8* STR_SipCallState(SipCallState state);
const xc8* STR_SipCallEvtId(SipCallEvtId evtId);
const xc8* STR_SipCallRelLoc(SipCallRelLoc loc);
const xc8* STR_SipCallRelCause(SipCallRelCause cause);
const xc8* STR_SipCallTimeId(SipCallTimeId id);
const xc8* STR_SipCallTimerId(SipCallTimerId id);
const xc8* STR_SipCallSessExpiredRsn(SipCallSessExpiredRsn rsn);
const xc8* STR_SipCallSessRefresher(SipCallSessRefresher r);
const xc8* STR_SipCallSessRefresherParm(SipCallSessRefresherParm r);

// Record printers: one static buffer each, not reentrant; a null record
// (or a context of id 0) gives "". STR_SipCallCtx fills the buffers of the
// part printers too.
xc8* STR_SipCallInfo(SipCallInfo* pInfo);
xc8* STR_SipCallDlgInfo(SipCallDlgInfo* pInfo);
xc8* STR_SipCallTime(SipCallTime* pTime);
xc8* STR_SipCallTimer(SipCallTimer* pTimer);
xc8* STR_SipCallFlags(SipCallFlags* pFlags);
xc8* STR_SipCallParm(SipCallParm* pParm);
xc8* STR_SipCallCtx(SipCallCtx* pCtx);

// --- Utilities -------------------------------------------------------------------------------------------

// ORs into (Get) or clears from (Clr) *pTagBit the bit of every option tag
// the message lists in header ("Supported", "Require"); tags compare whole
// and case-sensitive. An absent header leaves the mask.
void sipCallUtilGetTagBit(SipMsgId msgId, const char* header, xui32* pTagBit);
void sipCallUtilClrTagBit(SipMsgId msgId, const char* header, xui32* pTagBit);
// The bit of one tag text; 0 for an unlisted one.
xui32 sipCallUtilTagBit(const char* tag, xui32 len);
// Decodes a URI text and writes its canonical form (no port forced).
Boolean sipCallUtilMakeCanonicalUri(const char* uri, char* canUri, xui16 canUriSize);
