// The notifier's and the subscriber's state tables: one row per state, each
// closed by its wildcard.
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"

#include "FS/SIP/SipSubsMgr/SipSubsCtx.h"
#include "SipSubsInt.h"

namespace {

const char kSrc[] = "SipSubsBsmTbl.cpp";

// Until the states' handlers exist every event is seen and nothing changes.
void procEvtAny(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "subsId:0x%lx) SUBSCRIPTION BSM event(%s-0x%lx)", (unsigned long)pSubsCtx->subsId,
         STR_SipSubsBsmEvt(evt->evtId), (unsigned long)evt->evtId);
}

} // namespace

const SipSubsBsmTbl g_NotifierBsmStateTbl = {
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Null
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Subscribing
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Subscribed
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Unsubscribing
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Rejected
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Challenging
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Terminated
};

const SipSubsBsmTbl g_SubscriberBsmStateTbl = {
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Null
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Subscribing
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Subscribed
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Unsubscribing
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Rejected
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Challenging
    {{SIP_SUBS_BSM_WILDCARD, procEvtAny}}, // Terminated
};
