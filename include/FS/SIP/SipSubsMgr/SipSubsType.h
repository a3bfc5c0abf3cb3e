// Public records of the subscription manager: the subscription id, type and
// state, the events given to the user and their record, the Subscription-State
// values, the end reasons, the parameter record, the create, info and
// local-info records, the callback types and the printers; the timer slots.
// The state machine's event ids are in SipSubsBsm.h.
#pragma once

#include <sys/time.h>

#include "FS/SIP/SipCom/SipType.h"
#include "FS/SIP/SipDlg/SipDlgType.h"

// The SIP context id layout: cluster 63-56, instance 55-48, low 16 bits of
// the creation second 47-32, slot of the pool (from 1) 31-0; 0 is no
// subscription.
typedef xui64 SipSubsId;
// A set of subscriptions on one dialog: the same layout, instance byte 255.
typedef xui64 SipMultiSubsId;

constexpr xui8 SIP_SUBS_MULTI_INST_ID = 0xFF;

union SipSubsIdType {
    SipSubsId val;
    struct {
        xui64 idx : 32;
        xui64 seq : 16;
        xui64 instId : 8;
        xui64 clustId : 8;
    } bits;
};
static_assert(sizeof(SipSubsIdType) == 8);

// Bits 63-56; checks nothing.
inline xui8 sipSubsGetClustId(SipSubsId subsId) { return (xui8)(subsId >> 56); }

enum SipSubsType : xi32 {
    sipSubsType_Subscriber = 0, // sends SUBSCRIBE or REFER, receives NOTIFY
    sipSubsType_Notifier   = 1,
    sipSubsType_Max        = 2,
};

enum SipSubsState : xi32 {
    sipSubsState_Null          = 0,
    sipSubsState_Subscribing   = 1,
    sipSubsState_Subscribed    = 2,
    sipSubsState_Unsubscribing = 3,
    sipSubsState_Rejected      = 4,
    sipSubsState_Challenging   = 5,
    sipSubsState_Terminated    = 6,
    sipSubsState_Max           = 7,
};

// Unknown is never reported; _Max closes the enumeration.
enum SipSubsEvtId : xi32 {
    sipSubsEvtId_Unknown            = 0,
    sipSubsEvtId_SubsAccepted       = 1,
    sipSubsEvtId_SubsRejected       = 2,
    sipSubsEvtId_UnsubsAccepted     = 3,
    sipSubsEvtId_UnsubsRejected     = 4,
    sipSubsEvtId_Notified           = 5,
    sipSubsEvtId_Subscribing        = 6,
    sipSubsEvtId_Refreshed          = 7,
    sipSubsEvtId_Unsubscribing      = 8,
    sipSubsEvtId_NotifyAccepted     = 9,
    sipSubsEvtId_NotifyRejected     = 10,
    sipSubsEvtId_Authenticated      = 11,
    sipSubsEvtId_AuthFailed         = 12,
    sipSubsEvtId_Terminated         = 13,
    sipSubsEvtId_NeedSync           = 14,
    sipSubsEvtId_ServerTrsTimeout   = 15,
    sipSubsEvtId_RefreshSubsExpired = 16,
    sipSubsEvtId_Subscribed         = 17,
    sipSubsEvtId_Max                = 18,
};

// Substate of a Subscription-State header.
enum SipSubsStateVal : xi32 {
    sipSubsStateVal_Unknown    = 0,
    sipSubsStateVal_Active     = 1,
    sipSubsStateVal_Pending    = 2,
    sipSubsStateVal_Terminated = 3,
    sipSubsStateVal_Max        = 4,
};

// Reason parameter of a Subscription-State header; Unknown is none.
enum SipSubsEventRsnVal : xi32 {
    sipSubsEventRsnVal_Unknown     = 0,
    sipSubsEventRsnVal_Deactivated = 1,
    sipSubsEventRsnVal_Probation   = 2,
    sipSubsEventRsnVal_Rejected    = 3,
    sipSubsEventRsnVal_Timeout     = 4,
    sipSubsEventRsnVal_Giveup      = 5,
    sipSubsEventRsnVal_Noresource  = 6,
    sipSubsEventRsnVal_Max         = 7,
};

// Why a subscription ended.
enum SipSubsUnsubsRsn : xi32 {
    sipSubsUnsubsRsn_Unknown                  = 0,
    sipSubsUnsubsRsn_Subscriber               = 1,
    sipSubsUnsubsRsn_Notifier                 = 2,
    sipSubsUnsubsRsn_RejectByNotifier         = 3,
    sipSubsUnsubsRsn_Protocol_error_response  = 4,
    sipSubsUnsubsRsn_Protocol_timeout         = 5,
    sipSubsUnsubsRsn_Subs_refresh_timeout     = 6,
    sipSubsUnsubsRsn_Auth_await_timer_expired = 7,
    sipSubsUnsubsRsn_MaxAuthCntReached        = 8,
    sipSubsUnsubsRsn_DialogDestroyed          = 9,
    sipSubsUnsubsRsn_Max                      = 10,
};

constexpr xui32 SIP_SUBS_EVT_PKG_LEN = 20;

struct SipSubsSubscribingInfo {
    xc8 evtPkg[SIP_SUBS_EVT_PKG_LEN]; // NUL-terminated
};
struct SipSubsAcceptedInfo {
    xui32 expires; // seconds granted by the notifier
};
struct SipSubsNotifiedInfo {
    SipSubsStateVal    state;
    SipSubsEventRsnVal rsn;
};
struct SipSubsTerminatedInfo {
    SipSubsUnsubsRsn rsn;
};
struct SipSubsSrvTrsTimeoutInfo {
    SipMethod method;
};

// Passed by value; the raiser clears it whole, so what the event does not
// fill is zero.
struct SipSubsEvt {
    SipSubsEvtId evtId;
    union {
        SipSubsSubscribingInfo   subsSubscribing;
        SipSubsAcceptedInfo      subsAccepted;
        SipSubsNotifiedInfo      subsNotified;
        SipSubsTerminatedInfo    subsTerminated;
        SipSubsSrvTrsTimeoutInfo srvTrsTimeout;
    } evtInfo;
};
static_assert(sizeof(SipSubsEvt) == 24);

// The manager's parameters; every new subscription takes a copy.
struct SipSubsParm {
    xui32   mDefaultSubsExpires; // seconds, when none is given
    xui32   mMinSubsExpires;     // seconds
    xui32   mMaxSubsExpires;     // seconds
    Boolean mApplyExpiresOfMsg;
    Boolean mSendTrying2SUBSCRIBE;
    xui8    mMaxAuthCnt; // 0: no bound
};

static_assert(sizeof(SipSubsParm) == 24, "SipSubsParm is part of the shared context row");

constexpr xui32 SIP_SUBS_URI_LEN       = 128;
constexpr xui32 SIP_SUBS_TAG_LEN       = 64;
constexpr xui32 SIP_SUBS_ACCEPT_LEN    = 32;
// A subscription's route set is its dialog's, packed the same way
// (SipDlgType.h).
constexpr xui32 SIP_SUBS_MAX_ROUTE_NUM = SIP_DLG_MAX_ROUTE;
constexpr xui32 SIP_SUBS_ROUTE_ROOM    = SIP_DLG_ROUTE_ROOM;

// What sipSubsCreate needs for a subscriber and its dialog; texts
// NUL-terminated.
struct SipSubsCreateInfo {
    xc8   mCallId[SIP_SUBS_URI_LEN];
    xc8   mFromUri[SIP_SUBS_URI_LEN];
    xc8   mFromTag[SIP_SUBS_TAG_LEN];
    xc8   mToUri[SIP_SUBS_URI_LEN];
    xc8   mContactUri[SIP_SUBS_URI_LEN];
    xc8   mReqUri[SIP_SUBS_URI_LEN];
    xui32 mCSeq;                           // 0: 1
    xc8   mEvtPkg[SIP_SUBS_EVT_PKG_LEN];   // "refer" makes the first request a REFER
    xc8   mAccept[SIP_SUBS_ACCEPT_LEN];    // empty: none
    xui32 mInitialExpires;                 // 0: the context's default
};

// bit_mask of SipSubsInfo: which of the dialog's fields are present.
constexpr xui32 SIP_SUBS_INFO_LOCAL_URI     = 0x1;
constexpr xui32 SIP_SUBS_INFO_LOCAL_TAG     = 0x2;
constexpr xui32 SIP_SUBS_INFO_REMOTE_URI    = 0x4;
constexpr xui32 SIP_SUBS_INFO_REMOTE_TAG    = 0x8;
constexpr xui32 SIP_SUBS_INFO_CALL_ID       = 0x10;
constexpr xui32 SIP_SUBS_INFO_ORIG_REQ_URI  = 0x20;
constexpr xui32 SIP_SUBS_INFO_LOCAL_TARGET  = 0x40;
constexpr xui32 SIP_SUBS_INFO_REMOTE_TARGET = 0x80;
constexpr xui32 SIP_SUBS_INFO_LOCAL_SEQ     = 0x100;
constexpr xui32 SIP_SUBS_INFO_REMOTE_SEQ    = 0x200;
constexpr xui32 SIP_SUBS_INFO_NEXT_HOP      = 0x400;
constexpr xui32 SIP_SUBS_INFO_ROUTE_SET     = 0x800;

// Snapshot filled by sipSubsGetInfo; an absent field stays zero.
struct SipSubsInfo {
    SipSubsId    mSubsId;
    SipSubsType  mType;
    SipSubsState mState;
    xc8          mEvtPkg[SIP_SUBS_EVT_PKG_LEN];
    timeval      mInitSubsTime;
    timeval      mLastSubsTime;
    timeval      mExpireTime;
    xui32        mExpires;
    xui32        bit_mask;
    xc8          mLocalUri[SIP_SUBS_URI_LEN];
    xc8          mLocalTag[SIP_SUBS_TAG_LEN];
    xc8          mRemoteUri[SIP_SUBS_URI_LEN];
    xc8          mRemoteTag[SIP_SUBS_TAG_LEN];
    xc8          mSipCallId[SIP_SUBS_URI_LEN];
    xc8          mLocalTarget[SIP_SUBS_URI_LEN];
    xc8          mRemoteTarget[SIP_SUBS_URI_LEN];
    xui32        mLocalSeq;
    xui32        mRemoteSeq;
    SipTpInfo    mNextHop;
    xc8          mRouteSet[SIP_SUBS_ROUTE_ROOM]; // packed, mRouteSetNum values
    xui8         mRouteSetNum;
    xc8          mOrigReqUri[SIP_SUBS_URI_LEN];
};

// bit_mask of SipSubsLocalInfo.
constexpr xui32 SIP_SUBS_LOCAL_TARGET = 0x1;
constexpr xui32 SIP_SUBS_LOCAL_TAG    = 0x2;
constexpr xui32 SIP_SUBS_LOCAL_SEQ    = 0x4;

// What sipSubsSetLocalInfo changes in a notifier's dialog.
struct SipSubsLocalInfo {
    xui32 bit_mask;
    xc8   mLocalTarget[SIP_SUBS_URI_LEN];
    xc8   mLocalTag[SIP_SUBS_TAG_LEN];
    xui32 mLocalSeq;
};

// A context's five timer slots; _Max stands for all five when cancelling.
enum SipSubsTimerId : xi32 {
    sipSubsTimerId_Subs_refresh  = 0,
    sipSubsTimerId_Refresh_await = 1,
    sipSubsTimerId_Term_await    = 2,
    sipSubsTimerId_Auth_await    = 3,
    sipSubsTimerId_Notify_await  = 4,
    sipSubsTimerId_Max           = 5,
};

// For an event of a received message the last four arguments describe it;
// otherwise 0, null, null, 0. They are valid during the call only.
// encMsgLen never wraps: the decoder refuses texts over 65535 bytes and the
// encoder stops at SIP_MSG_ENC_BUFF_LEN.
typedef void (*SipSubsEvtRecvFn)(SipSubsId subsId, SipSubsEvt subsEvt, SipMsgId msgId, SipTpInfo* pTpInfo,
                                 xc8* encMsg, xui16 encMsgLen);
typedef void (*SipSubsTraceFn)(SipSubsId subsId, SipTraceInfo traceInfo);

// Names of the values; any other value gives "unknown_<Type>".
const xc8* STR_SipSubsType(SipSubsType type);
const xc8* STR_SipSubsEvtId(SipSubsEvtId evtId);
const xc8* STR_SipSubsState(SipSubsState state);
const xc8* STR_SipSubsUnsubsRsn(SipSubsUnsubsRsn rsn);
const xc8* STR_SipSubsStateVal(SipSubsStateVal val);
const xc8* STR_SipSubsEventRsnVal(SipSubsEventRsnVal rsn);
const xc8* STR_SipSubsTimerId(SipSubsTimerId id);
// Command, timer or SIP event name (SipSubsBsm.h).
const xc8* STR_SipSubsBsmEvt(xui32 evt);
// One static buffer, overwritten by the next call; null gives "". Times in
// local time, "-" when unset.
const xc8* STR_SipSubsInfo(SipSubsInfo* pInfo);
