// The notifier's and the subscriber's state tables: one row per state, each
// closed by the wildcard with the state's default handler.
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"

#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "SipSubsHdlr.h"
#include "SipSubsMachHdlr.h"

using namespace sipsubs;

// Maps a state and an event id to the handler the engine calls, with one table for the notifier
// and one for the subscriber. The engine indexes the outer array with the numeric state, so the
// rows must stay in the order of the state values. Within a row the first match wins, which is why
// the wildcard has to stay last. One handler can serve several states: procNotifyEvt takes the
// Notify command in Subscribing, Subscribed, Unsubscribing and Challenging. The same event can
// also change its meaning with the state: Accept runs procAcceptSubs while Subscribing but
// procAcceptUnsubs while Unsubscribing.
const SipSubsBsmTbl g_NotifierBsmStateTbl = {
    // Null
    {
        {sipEvt_SUBSCRIBE, procSubsInitiated},
        {sipEvt_REFER, procSubsInitiated},
        {SIP_SUBS_BSM_WILDCARD, procEvtNull_N},
    },
    // Subscribing
    {
        {sipSubsCmdEvt_Accept, procAcceptSubs},
        {sipSubsCmdEvt_Reject, procRejectSubs},
        {sipSubsCmdEvt_Notify, procNotifyEvt},
        {sipEvt_Ok, procOkRsp2Notify},
        {sipEvt_Release, procErrRsp2Notify},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {sipSubsCmdEvt_ReqAuth, procChallengeSubs},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_SUBS_BSM_WILDCARD, procEvtSubscribing_N},
    },
    // Subscribed
    {
        {sipSubsCmdEvt_Notify, procNotifyEvt},
        {sipSubsCmdEvt_Accept, procAcceptSubs},
        {sipEvt_SUBSCRIBE, procReUnSubscribing},
        {sipEvt_Ok, procOkRsp2Notify},
        {sipEvt_Release, procErrRsp2Notify},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {sipSubsTimerEvt_Refresh_await_expired, procSubsTimerEvt},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {sipSubsTimerEvt_Notify_await, procSubsTimerEvt},
        {SIP_SUBS_BSM_WILDCARD, procEvtSubscribed_N},
    },
    // Unsubscribing
    {
        {sipSubsCmdEvt_Accept, procAcceptUnsubs},
        {sipSubsCmdEvt_Reject, procRejectUnsubs},
        {sipSubsCmdEvt_Notify, procNotifyEvt},
        {sipEvt_Ok, procOkRsp2Notify},
        {sipEvt_Release, procErrRsp2Notify},
        {sipSubsTimerEvt_Term_await_expired, procSubsTimerEvt},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_SUBS_BSM_WILDCARD, procEvtUnsubscribing_N},
    },
    // Rejected
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtRejected_N},
    },
    // Challenging
    {
        {sipEvt_SUBSCRIBE, procAuthenSubs},
        {sipEvt_REFER, procAuthenSubs},
        {sipSubsCmdEvt_ReqAuth, procChallengeSubs},
        {sipSubsCmdEvt_Accept, procAcceptSubs},
        {sipSubsCmdEvt_Reject, procRejectSubs},
        {sipSubsCmdEvt_Notify, procNotifyEvt},
        {sipSubsTimerEvt_Auth_await_expired, procSubsTimerEvt},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_SUBS_BSM_WILDCARD, procEvtChallenging_N},
    },
    // Terminated
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtTerminated},
    },
};

// An event that a row does not list goes to that row's default: Unsubscribe is listed only under
// Subscribed, so during Subscribing it reaches procEvtSubscribing_S. Ok and Release have separate
// handlers while Subscribing, but share procRspRefreshSubs once Subscribed, so that handler has to
// tell them apart itself if it treats them differently. NOTIFY already has an entry under
// Subscribing, because a notification can arrive before the response to the SUBSCRIBE. Under
// Unsubscribing, Ok, Release and TrsTimeOut all fall to procEvtUnsubscribing_S. Rejected,
// Challenging and Terminated hold just the wildcard, so one handler sees whatever arrives there.
const SipSubsBsmTbl g_SubscriberBsmStateTbl = {
    // Null
    {
        {sipSubsCmdEvt_Subscribe, procInitiateSubs},
        {SIP_SUBS_BSM_WILDCARD, procEvtNull_S},
    },
    // Subscribing
    {
        {sipEvt_Trying, procSubsTrying},
        {sipEvt_Ok, procSubsAccepted},
        {sipEvt_Release, procSubsRejected},
        {sipEvt_NOTIFY, procEvtNotifiedSubscribing},
        {sipSubsCmdEvt_AcceptNotify, procAcceptNotify},
        {sipSubsCmdEvt_RejectNotify, procRejectNotify},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {SIP_SUBS_BSM_WILDCARD, procEvtSubscribing_S},
    },
    // Subscribed
    {
        {sipEvt_NOTIFY, procEvtNotified},
        {sipSubsCmdEvt_AcceptNotify, procAcceptNotify},
        {sipSubsCmdEvt_RejectNotify, procRejectNotify},
        {sipSubsCmdEvt_Unsubscribe, procTerminateSubs},
        {sipSubsTimerEvt_Subs_refresh, procRefreshSubs},
        {sipEvt_Ok, procRspRefreshSubs},
        {sipEvt_Release, procRspRefreshSubs},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_SUBS_BSM_WILDCARD, procEvtSubscribed_S},
    },
    // Unsubscribing
    {
        {sipEvt_NOTIFY, procEvtNotified},
        {sipSubsCmdEvt_AcceptNotify, procAcceptNotify},
        {sipSubsCmdEvt_RejectNotify, procRejectNotify},
        {sipSubsTimerEvt_Term_await_expired, procSubsTimerEvt},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_SUBS_BSM_WILDCARD, procEvtUnsubscribing_S},
    },
    // Rejected
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtRejected_S},
    },
    // Challenging
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtChallenging_S},
    },
    // Terminated
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtTerminated},
    },
};
