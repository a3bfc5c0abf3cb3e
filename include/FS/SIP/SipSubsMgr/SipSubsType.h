// Public records of the subscription manager: the subscription id, the
// events given to the user and their record, the parameter record and the
// callback types.
#pragma once

#include "FS/SIP/SipCom/SipType.h"

// The SIP context id layout: cluster 63-56, instance 55-48, low 16 bits of
// the creation second 47-32, slot of the pool (from 1) 31-0; 0 is no
// subscription.
typedef xui64 SipSubsId;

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

// For an event of a received message the last four arguments describe it;
// otherwise 0, null, null, 0. They are valid during the call only.
typedef void (*SipSubsEvtRecvFn)(SipSubsId subsId, SipSubsEvt subsEvt, SipMsgId msgId, SipTpInfo* pTpInfo,
                                 xc8* encMsg, xui16 encMsgLen);
typedef void (*SipSubsTraceFn)(SipSubsId subsId, SipTraceInfo traceInfo);
