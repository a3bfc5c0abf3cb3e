// The binding state machine's engine: one event on one binding, the user
// event, the removals the handler asked for, and the row's report to the
// mate once the event is done.
#include "FS/SIP/SipRegCore/SipRegBsm.h"

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"

namespace {

// Runs one event through a binding: the handler for the current state acts first, then the user
// callback is told, then the removal or replacement requested in evt is carried out, and last the
// row is synced to the mate. Handler and callback may each free the row or let another binding
// take it, so the row's bindId is checked again after such steps before the row is touched.
const char kSrc[] = "SipRegBsm.cpp";

SipRegEvtHandler findHdlr(const SipRegBsmTbl& tbl, SipRegBindState state, xui32 evtId)
{
    // The unsigned cast makes a negative state fail this test too, so tbl is not indexed out of
    // range.
    if ((xui32)state >= (xui32)sipRegBindState_Max)
        return nullptr;
    // The first match wins, so a wildcard entry hides whatever is listed after it for that state.
    for (const BindStateTblType& e : tbl[state])
        if (e.evtId == SIP_REG_BSM_WILDCARD || e.evtId == evtId)
            return e.hdlr;
    return nullptr;
}

void report(SipRegBindId bindId, SipRegBindEvt bindEvt, const SipRegEvt* evt)
{
    SipRegEntity* ent = SipRegEntity::sInstance;
    if (ent == nullptr || ent->mRegEvtHandler == nullptr)
        return;
    // No event counts as a command, so deregisterReplaced can pass null. For commands and timers
    // the user gets zeros in place of the message fields.
    xui32 kind = evt != nullptr ? evt->evtId & SIP_REG_EVT_KIND_MASK : SIP_REG_EVT_KIND_CMD;
    if (kind == SIP_REG_EVT_KIND_CMD || kind == SIP_REG_EVT_KIND_TMR)
        ent->mRegEvtHandler(bindId, bindEvt, 0, nullptr, nullptr, 0);
    else
        ent->mRegEvtHandler(bindId, bindEvt, evt->msgId, evt->pTpInfo, evt->pEncMsg, evt->encMsgLen);
}

void removeBinding(SipRegBindCtx* pBinding, SipRegBindId bindId)
{
    if (!sipRegRemoveBindCtx(pBinding, uTrue))
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegRemoveBindCtx(bindId:0x%lx)", (unsigned long)bindId);
}

// The binding this one replaces leaves as deregistered by a new
// registration of the same UE.
void deregisterReplaced(SipRegBindId replaceId)
{
    SipRegBindCtx* r = nullptr;
    if (!sipRegFindBindCtx(replaceId, &r) || r == nullptr)
        return;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bindId:0x%lx) binding state changed(%s --> %s)", (unsigned long)replaceId,
         STR_SipRegBindState(r->bindState), STR_SipRegBindState(sipRegBindState_Deregistered));
    // Set before the report, so the user callback finds the final state and reason in the row.
    r->bindState = sipRegBindState_Deregistered;
    r->deRegRsn = sipRegDeRegRsn_New_registration_same_ue;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bindId:0x%lx) deregistration reason(%s)", (unsigned long)replaceId,
         STR_SipRegDeRegRsn(r->deRegRsn));
    report(replaceId, sipRegBindEvt_Deregistered, nullptr);
    // The user may have removed it, or its row may hold another binding now.
    if (r->bindId != replaceId)
        return;
    if (!sipRegRemoveBindCtx(r, uTrue)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegRemoveBindCtx(bindId:0x%lx)", (unsigned long)replaceId);
        // A row that could not be freed still has its new state sent to the mate.
        if (r->bindId == replaceId)
            sipRegSyncBindCtx(r);
    }
}

} // namespace

void sipRegBindBSM(SipRegEvt* evt, SipRegBindCtx* pBinding)
{
    sipRegBindBsmRun(evt, pBinding, g_RegBindStateTbl);
}

// The table is a parameter, so the same run works with one other than g_RegBindStateTbl. evt is
// input and output: bindEvt, removeBind and replaceBindId are read after the handler has run.
void sipRegBindBsmRun(SipRegEvt* evt, SipRegBindCtx* pBinding, const SipRegBsmTbl& tbl)
{
    if (evt == nullptr || pBinding == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", evt == nullptr ? "evt" : "pBinding");
        return;
    }
    // Saved now, because the row may be freed or changed by the time they are needed.
    const SipRegBindId    bindId = pBinding->bindId;
    const SipRegBindState oldState = pBinding->bindState;
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "bindId:0x%lx) %s event occurred at '%s'", (unsigned long)bindId,
         STR_SipRegEvt(evt->evtId), STR_SipRegBindState(oldState));

    SipRegEvtHandler hdlr = findHdlr(tbl, oldState, evt->evtId);
    if (hdlr != nullptr)
        hdlr(evt, pBinding);

    // Zero is what sipRegRemoveBindCtx leaves behind; a binding removed by its handler gets no
    // report and no sync.
    if (pBinding->bindId == 0) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "bindId:0x%lx) binding context removed", (unsigned long)bindId);
        return;
    }
    const SipRegBindState newState = pBinding->bindState;
    if (newState != oldState)
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "bindId:0x%lx) Binding state changed ('%s') ---> ('%s')",
             (unsigned long)bindId, STR_SipRegBindState(oldState), STR_SipRegBindState(newState));
    if (evt->bindEvt != sipRegBindEvt_Unknown)
        report(bindId, evt->bindEvt, evt);
    // The callback may have removed the binding, or its row may hold another.
    if (pBinding->bindId != bindId)
        return;
    if (evt->removeBind) {
        removeBinding(pBinding, bindId);
        // An unchanged id means the removal failed, so the row as it now stands goes to the mate.
        if (pBinding->bindId == bindId)
            sipRegSyncBindCtx(pBinding);
        return;
    }
    if (evt->replaceBindId != 0) {
        deregisterReplaced(evt->replaceBindId);
        // Without this reset, removing the binding later would search for the replaced one again.
        if (pBinding->bindId == bindId)
            pBinding->replaceBindId = 0;
    }
    // In-place changes reach the mate here, or a take-over would miss them.
    if (pBinding->bindId == bindId)
        sipRegSyncBindCtx(pBinding);
}

// Needs a nonzero bindId, as the cluster and row index for mSync are taken from it.
Boolean sipRegSyncBindCtx(SipRegBindCtx* pBinding)
{
    if (pBinding == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pBinding");
        return uFalse;
    }
    if (pBinding->bindId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipRegBindId is invalid");
        return uFalse;
    }
    SipRegEntity* ent = SipRegEntity::sInstance;
    SipRegCtxMgr* mgr = ent != nullptr && ent->mRegDataMgr != nullptr ? ent->mRegDataMgr->mRegCtxMgr : nullptr;
    BindShmUId*   pool = mgr != nullptr ? mgr->mBindShmUId : nullptr;
    SipRegBindId  id = pBinding->bindId;
    if (pool == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL REG_BIND_UID->mSync err(no registration core)",
             (unsigned long)id);
        return uFalse;
    }
    if (!pool->mSync(sipRegGetClustId(id), (xi32)sipRegGetUId(id))) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL REG_BIND_UID->mSync err(%s)", (unsigned long)id,
             errorData.string);
        return uFalse;
    }
    return uTrue;
}
