// The notifier's and the subscriber's state tables: one row per state, each
// closed by the wildcard with the state's default handler.
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"

#include "SipSubsHdlr.h"

using namespace sipsubs;

const SipSubsBsmTbl g_NotifierBsmStateTbl = {
    // Null
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtNull_N},
    },
    // Subscribing
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtSubscribing_N},
    },
    // Subscribed
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtSubscribed_N},
    },
    // Unsubscribing
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtUnsubscribing_N},
    },
    // Rejected
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtRejected_N},
    },
    // Challenging
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtChallenging_N},
    },
    // Terminated
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtTerminated},
    },
};

const SipSubsBsmTbl g_SubscriberBsmStateTbl = {
    // Null
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtNull_S},
    },
    // Subscribing
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtSubscribing_S},
    },
    // Subscribed
    {
        {SIP_SUBS_BSM_WILDCARD, procEvtSubscribed_S},
    },
    // Unsubscribing
    {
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
