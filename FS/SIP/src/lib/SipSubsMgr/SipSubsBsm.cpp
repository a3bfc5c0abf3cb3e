// The subscription engine: one event on one context, then replication, the
// termination decision and the user's events.
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"

#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "SipSubsHdlr.h"
#include "SipSubsInt.h"

namespace {

// Runs one event through a state table chosen by the subscription type and the current state, then
// acts on what the handler left in the context. The row can be freed or reused by a handler or by
// the user's callback, so the id read at entry is compared again after such a call before the row
// is used further. Flags in the row tell the engine when the subscription is over; it then sets
// the final state, reports it and removes the row.
const char kSrc[] = "SipSubsBsm.cpp";

// Drops the event when there is no entity or no user handler. A null evt marks an event made by
// the engine itself and counts as a command; commands and timers carry no message, so the message
// arguments go out as 0 and null. The last branch can therefore rely on evt not being null.
void report(SipSubsId subsId, const SipSubsEvt& subsEvt, const SipSubsBsmEvt* evt)
{
    SipSubsEntity* ent = SipSubsEntity::sInstance;
    if (ent == nullptr || ent->mSubsEvtHandler == nullptr)
        return;
    const xui32 kind = evt != nullptr ? evt->evtId & SIP_SUBS_EVT_KIND_MASK : SIP_SUBS_EVT_KIND_CMD;
    if (kind == SIP_SUBS_EVT_KIND_CMD || kind == SIP_SUBS_EVT_KIND_TMR)
        ent->mSubsEvtHandler(subsId, subsEvt, 0, nullptr, nullptr, 0);
    else // the decoder refuses texts over 65535 bytes: the length fits
        ent->mSubsEvtHandler(subsId, subsEvt, evt->msgId, evt->pTpInfo, evt->pEncMsg, (xui16)evt->encMsgLen);
}

// The first match wins, so entries placed after the wildcard are not reached. Null means that the
// row has neither the id nor a wildcard.
SipSubsBsmEvtHandler find(const SubsStateTblType (&row)[SIP_SUBS_BSM_ROW_LEN], xui32 evtId)
{
    for (const SubsStateTblType& e : row)
        if (e.evtId == evtId || e.evtId == SIP_SUBS_BSM_WILDCARD)
            return e.hdlr;
    return nullptr;
}

} // namespace

void sipSubsBSM(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    sipSubsBsmRun(evt, pSubsCtx, g_SubscriberBsmStateTbl, g_NotifierBsmStateTbl);
}

void sipSubsBsmRun(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx, const SipSubsBsmTbl& subscriberTbl,
                   const SipSubsBsmTbl& notifierTbl)
{
    SipFnSpan span(kSrc, "sipSubsBSM", __LINE__);
    if (evt == nullptr || pSubsCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", evt == nullptr ? "evt" : "pSubsCtx");
        return;
    }
    // Kept by value, because the row's own field may change during the run and this copy is what
    // it is checked against.
    const SipSubsId subsId = pSubsCtx->subsId;
    if (subsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipSubsId is invalid");
        return;
    }
    const SipSubsState oldState = pSubsCtx->subsState;
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "subsId:0x%lx) @@@ SUBSCRIPTION BSM(%s) BEGIN - %s event orrurred at '%s'",
         (unsigned long)subsId, STR_SipSubsType(pSubsCtx->subsType), STR_SipSubsBsmEvt(evt->evtId),
         STR_SipSubsState(oldState));

    const SipSubsBsmTbl* tbl = nullptr;
    if (pSubsCtx->subsType == sipSubsType_Subscriber)
        tbl = &subscriberTbl;
    else if (pSubsCtx->subsType == sipSubsType_Notifier)
        tbl = &notifierTbl;
    if (tbl == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid subscription type(%d)", (unsigned long)subsId,
             (int)pSubsCtx->subsType);
        return;
    }
    // The row comes from shared memory: a state no table has selects none.
    if ((xui32)oldState >= SIP_SUBS_BSM_ROW_NUM) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid subscription state(%d)", (unsigned long)subsId,
             (int)oldState);
        return;
    }
    // The index is in range here: the unsigned cast in the check above makes a negative state fail
    // too. With a null handler the run still goes on to replication and the termination decision.
    SipSubsBsmEvtHandler hdlr = find((*tbl)[oldState], evt->evtId);
    if (hdlr != nullptr)
        hdlr(evt, pSubsCtx);

    // The row no longer belongs to this subscription, so the run stops without replicating it or
    // reporting evt's event.
    if (pSubsCtx->subsId != subsId) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "subsId:0x%lx) subscription context removed", (unsigned long)subsId);
        return;
    }
    const SipSubsState newState = pSubsCtx->subsState;
    if (newState != oldState)
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "subsId:0x%lx) Subscription State changed ('%s') ---> ('%s')",
             (unsigned long)subsId, STR_SipSubsState(oldState), STR_SipSubsState(newState));
    // Covers entering, staying in and leaving Subscribed. A step from Subscribing to Rejected, for
    // example, is not replicated here.
    if (oldState == sipSubsState_Subscribed || newState == sipSubsState_Subscribed)
        sipSubsSyncCtx(pSubsCtx);

    // Decided before the user hears the handler's event: a run the callback
    // starts on the same context finds the latch set and decides nothing.
    bool terminate = false;
    // A reference into the row, so the latch set below is visible at once to a nested run. While
    // something is still waited for, the decision is left to a later run.
    SipSubsFlags& f = pSubsCtx->flags;
    if (f.isTerminating && !sipsubs::waitingFor(f) && !f.mustBeTerminated) {
        f.mustBeTerminated = 1;
        terminate = true;
    }
    if (evt->subsEvt.evtId != sipSubsEvtId_Unknown)
        report(subsId, evt->subsEvt, evt);

    // The callback may have ended the subscription, and its row may now hold
    // another one.
    if (terminate && pSubsCtx->subsId == subsId) {
        // State and reason are settled before the callback, since the row may be gone once it
        // returns; that is also why the id is tested again before removal.
        sipSubsSetState(pSubsCtx, sipSubsState_Terminated);
        SipSubsEvt term{};
        term.evtId = sipSubsEvtId_Terminated;
        term.evtInfo.subsTerminated.rsn = pSubsCtx->unsubsRsn;
        report(subsId, term, nullptr);
        if (pSubsCtx->subsId == subsId)
            sipSubsRemoveCtx(pSubsCtx, uTrue);
    }
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "subsId:0x%lx) @@@ SUBSCRIPTION BSM END", (unsigned long)subsId);
}
