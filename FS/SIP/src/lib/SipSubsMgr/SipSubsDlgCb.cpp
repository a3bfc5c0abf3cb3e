// The Subscription usage of the dialog layer: received messages tied to
// their context (sets of up to three subscriptions on one dialog), dialog
// and transaction events, and the trace of sent messages.
#include "FS/SIP/SipSubsMgr/SipSubsDlgCb.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsMsg.h"
#include "SipSubsInt.h"

namespace {

using namespace sipsubs;
using ul = unsigned long;

const char kSrc[] = "SipSubsDlgCb.cpp";

// A dialog stores one 64-bit value per usage, which may name a subscription or a set. The instance
// byte decides: 0x0205123400000007 is a single subscription, 0x02FF123400000007 a set.
bool isSet(SipDlgUsageVal v) { return instOf((SipSubsId)v) == SIP_SUBS_MULTI_INST_ID; }

// The started manager; without one the callback drops what it got.
SipSubsEntity* manager(const char* fn)
{
    SipSubsEntity* ent = SipSubsEntity::valid();
    if (ent == nullptr)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subscription manager not initialized: %s dropped", fn);
    return ent;
}

bool validDlg(SipDlgId dlgId)
{
    if (dlgId == 0)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipDlgId is invalid");
    return dlgId != 0;
}

// Zero means that nothing is bound to the dialog. Only the Created event expects that; the other
// callbacks need a value to find their context.
bool validUsage(SipDlgUsageVal v)
{
    if (v == 0)
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "usageInfo");
    return v != 0;
}

// Turns a message into the event the state machine takes. Code 0 marks a request, which is mapped
// by its method; anything else is a response.
xui32 msgEvt(SipMethod method, SipRspCls cls, xui16 code)
{
    if (code == 0)
        return sipCallMethod2SipEvt(method);
    // Tested ahead of the class, since 100 is also a 1xx. So 100 gives Trying, 180 Ringing, 200
    // Ok, and 489, like every final code from 3xx to 6xx, Release.
    if (code == 100)
        return sipEvt_Trying;
    if (cls == sipRspCls_1xx)
        return sipEvt_Ringing;
    if (cls == sipRspCls_2xx)
        return sipEvt_Ok;
    return cls >= sipRspCls_3xx && cls <= sipRspCls_6xx ? sipEvt_Release : sipEvt_Unknown;
}

// Translates the transaction layer's events to the machine's numbering. Values not listed become
// Unknown, which sipSubsHandleTrsEvt refuses along with all but the two time-outs.
xui32 trsEvt(SipTrsEvent e)
{
    switch (e) {
    case sipTrsEventTimeOut: return sipEvt_TrsTimeOut;
    case sipTrsEventNoACK: return sipEvt_TrsNoAck;
    case sipTrsEventTransportErr: return sipEvt_TrsTrptErr;
    case sipTrsEventProvRetransTimeOut: return sipEvt_TrsProvRetransTimeOut;
    case sipTrsEventServerTimeOut: return sipEvt_TrsServerTimeOut;
    }
    return sipEvt_Unknown;
}

// Failure is logged and otherwise ignored, since the callers have nothing left to undo. The id
// serves the log line only.
void unbind(SipDlgId dlgId, SipSubsId id)
{
    SipRtn r = sipDlgUnbindUsage(dlgId, sipDlgUsage_Subscription);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipDlgUnbindUsage(dlgId:0x%lx rtn:%s)", (ul)id,
             (ul)dlgId, STR_SipRtn(r));
}

// The event id of a SUBSCRIBE, cut as the context stores it; "null" without
// one.
void evtIdOf(SipMsgId msgId, xc8 (&out)[SIP_SUBS_EVT_ID_LEN])
{
    SipEventValue ev{};
    // Bit 0x1 of the mask says that the header carried an id, so mID is read only then. The result
    // has the length of the context's own field, and an id too long for it is cut the same way in
    // both places and still compares equal.
    if (sipMsgGetValue(msgId, sipMsgPDU_Event, &ev, sizeof(ev), 0) == sipRtn_OK && (ev.bit_mask & 0x1))
        snprintf(out, sizeof(out), "%.*s", (int)sizeof(out) - 1, ev.mID);
    else
        snprintf(out, sizeof(out), "%s", SIP_SUBS_NULL_EVT_ID);
}

// A notifier context freshly taken for dlgId; null on failure (logged).
SipSubsCtx* newNotifier(xui8 clustId, SipDlgId dlgId, const xc8* evtId, SipSubsId logId, const char* idLabel)
{
    SipSubsCtx* c = nullptr;
    // Shared by joinSet and formSet. The context comes back initialized but neither in a set nor
    // bound to the dialog; both are left to the caller.
    if (!sipSubsGetCtx(clustId, SipSubsEntity::sInstance->mInstId, &c)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s:0x%lx) FAIL sipSubsGetCtx", idLabel, (ul)logId);
        return nullptr;
    }
    if (!sipSubsInitCtx(c, sipSubsType_Notifier, dlgId, sipSubsState_Null, evtId)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s:0x%lx) FAIL sipSubsInitCtx(subsId:0x%lx)", idLabel, (ul)logId,
             (ul)c->subsId);
        // Taken back without unbinding, because the dialog's usage belongs to the subscription or
        // set that was there before.
        sipSubsRemoveCtxNoDlgUnbind(c, uFalse);
        return nullptr;
    }
    return c;
}

// A new event id on a dialog held by a set: a new member.
SipSubsCtx* joinSet(SipMultiSubsId setId, SipDlgId dlgId, const xc8* evtId, xui32 cseq, xui8 clustId)
{
    // The set is looked up before a context is taken, so an unknown set costs no pool row.
    SipMultiSubsCtx* set = nullptr;
    if (!sipSubsFindMultiSubsCtx(setId, &set)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) FAIL sipSubsFindMultiSubsCtx", (ul)setId);
        return nullptr;
    }
    SipSubsCtx* c = newNotifier(clustId, dlgId, evtId, setId, "multiSubsId");
    if (c == nullptr)
        return nullptr;
    c->subsCSeq = cseq;
    // Fails when the set is already full. The new context does not carry the set's id yet, so its
    // removal leaves the set alone.
    if (!sipSubsUpdateMultiSubsCtxAddSubs(set, c->subsId)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) FAIL sipSubsUpdateMultiSubsCtxAddSubs(subsId:0x%lx)",
             (ul)setId, (ul)c->subsId);
        // The dialog's usage belongs to the set: leave it bound.
        sipSubsRemoveCtxNoDlgUnbind(c, uTrue);
        return nullptr;
    }
    // Written only after the slot is filled. From here on, removing the context also takes it out
    // of the set.
    c->multiSubsId = setId;
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "subsId:0x%lx) set multi-subscrition info(multiSubsId:0x%lx)", (ul)c->subsId,
         (ul)setId);
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "a new subscription context created(subsId:0x%lx dlgId:0x%lx evtId:%s)",
         (ul)c->subsId, (ul)dlgId, evtId);
    return c;
}

// A second event id on a dialog of one subscription: a set of the two.
SipSubsCtx* formSet(SipSubsCtx* old, SipDlgId dlgId, const xc8* evtId, xui32 cseq, xui8 clustId)
{
    // Works so that each failure leaves the old subscription as it was: the set and the new
    // context are built first, the dialog is rebound next, and the old record is changed last.
    SipSubsId        oldId = old->subsId;
    SipMultiSubsCtx* set = nullptr;
    if (!sipSubsGetMultiSubsCtx(clustId, &set)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsGetMultiSubsCtx", (ul)oldId);
        return nullptr;
    }
    SipMultiSubsId setId = set->multiSubsId;
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "subsId:0x%lx) a new multi-subscription context created(multiSubsId:0x%lx)",
         (ul)oldId, (ul)setId);
    SipSubsCtx* c = newNotifier(clustId, dlgId, evtId, oldId, "subsId");
    if (c == nullptr) {
        // The set has no members yet, so giving back its entry is all there is to undo.
        sipSubsRemoveMultiSubsCtx(set);
        return nullptr;
    }
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "subsId:0x%lx) a new subscription context created(subsId:0x%lx dlgId:0x%lx)",
         (ul)oldId, (ul)c->subsId, (ul)dlgId);
    const char* fail = nullptr;
    SipRtn      r = sipRtn_OK;
    // The existing subscription goes in first and the new one second. Should either call fail, the
    // dialog has not been touched.
    if (!sipSubsUpdateMultiSubsCtxAddSubs(set, oldId) || !sipSubsUpdateMultiSubsCtxAddSubs(set, c->subsId)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "subsId:0x%lx) FAIL sipSubsUpdateMultiSubsCtxAddSubs(multiSubsId:0x%lx subsId:0x%lx)", (ul)oldId,
             (ul)setId, (ul)c->subsId);
        fail = "add";
    } else if ((r = g_sipSubsRebindUsage(dlgId, sipDlgUsage_Subscription, setId)) != sipRtn_OK) {
        // Rebinding makes the dialog hand out the set's id instead of the old subscription's in
        // later callbacks. It is the last step that can fail.
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipDlgBindUsage(dlgId:0x%lx rtn:%s)", (ul)oldId,
             (ul)dlgId, STR_SipRtn(r));
        fail = "rebind";
    }
    if (fail != nullptr) {
        // The usage still belongs to the existing subscription: the new
        // context leaves without touching the dialog.
        sipSubsRemoveMultiSubsCtx(set);
        // Neither record names the set at this point, so the new context can go without a set
        // lookup and the old one carries on alone.
        sipSubsRemoveCtxNoDlgUnbind(c, uTrue);
        return nullptr;
    }
    // Both records get the set's id only once the dialog points at the set. Had the old one been
    // marked earlier, a failed rebind would leave it naming a set that no longer exists.
    for (SipSubsCtx* m : {old, c}) {
        m->multiSubsId = setId;
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "subsId:0x%lx) set multi-subscrition info(multiSubsId:0x%lx)",
             (ul)m->subsId, (ul)setId);
    }
    // Later responses and transaction events of this SUBSCRIBE find the member by this number.
    c->subsCSeq = cseq;
    return c;
}

const char* methodText(SipMethod m) { return STR_SipMethod(m, uTrue); }

// *pNoEvent: the request reached a Null notifier without a readable Event
// header; that notifier is in *ppSubsCtx.
Boolean determineCtx(SipSubsId subsId, SipDlgId dlgId, SipMsgId msgId, SipMethod method, xui16 rspCode,
                     xui8 clustId, SipSubsCtx** ppSubsCtx, bool* pNoEvent)
{
    // Finds or makes the context a received message belongs to. For example, a dialog holding
    // event id "1" that gets a SUBSCRIBE with id "2" becomes a set through formSet; a further id
    // "3" then joins through joinSet, while a repeated "1" finds its existing member. False means
    // that no context may handle the message.
    SipFnSpan span(kSrc, "sipSubsDetermineSubsCtx", __LINE__);
    if (subsId == 0 || dlgId == 0 || msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s is invalid",
             subsId == 0 ? "SipSubsId" : dlgId == 0 ? "SipDlgId" : "SipMsgId");
        return uFalse;
    }
    // The CSeq is read for every message: it selects the member for responses and is stored with
    // each SUBSCRIBE for later matching.
    SipCSeqValue cs{};
    if (sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cs, sizeof(cs), 0) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipMsgGetValue(msgId:0x%lx, sipMsgPDU_CSeq)", (ul)subsId,
             (ul)msgId);
        return uFalse;
    }
    xui32 cseq = cs.mCount;
    xc8   evtId[SIP_SUBS_EVT_ID_LEN];
    if (isSet(subsId)) {
        // A response repeats the CSeq number of its request, so the NOTIFY it answers identifies
        // the member. Sets are formed only on the notifier side, which is why no other method is
        // expected.
        if (rspCode != 0) {
            if (method != sipMethod_NOTIFY) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) unexpected SIP method(%s)", (ul)subsId,
                     methodText(method));
                return uFalse;
            }
            if (!sipSubsFindCtx(subsId, sipMethod_NOTIFY, cseq, ppSubsCtx)) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) FAIL sipSubsFindCtx(cseq:%d of NOTIFY)",
                     (ul)subsId, (int)cseq);
                return uFalse;
            }
            return uTrue;
        }
        if (method != sipMethod_SUBSCRIBE) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) unexpected SIP method(%s)", (ul)subsId,
                 methodText(method));
            return uFalse;
        }
        evtIdOf(msgId, evtId);
        // A known event id means a refresh or an end of that member. Its number is moved on to
        // this SUBSCRIBE, so the transaction that follows can be matched; an unknown id goes on to
        // joinSet.
        if (sipSubsFindCtx((SipMultiSubsId)subsId, evtId, ppSubsCtx)) {
            (*ppSubsCtx)->subsCSeq = cseq;
            return uTrue;
        }
        SipSubsCtx* c = joinSet(subsId, dlgId, evtId, cseq, clustId);
        if (c == nullptr)
            return uFalse;
        *ppSubsCtx = c;
        return uTrue;
    }
    SipSubsCtx* c = nullptr;
    if (!sipSubsFindCtx(subsId, &c)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipSubsFindCtx(subsId:0x%lx)", (ul)subsId);
        return uFalse;
    }
    // A subscriber's context is taken as it is, for requests and responses alike, without
    // comparing event ids.
    if (c->subsType == sipSubsType_Subscriber) {
        *ppSubsCtx = c;
        return uTrue;
    }
    // Null is the state dlgCreated leaves behind, before any event is known. The first message
    // therefore supplies the event type and id instead of being compared with them.
    if (c->subsState == sipSubsState_Null) {
        SipEventValue ev{};
        if (sipMsgGetValue(msgId, sipMsgPDU_Event, &ev, sizeof(ev), 0) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) no readable Event header", (ul)subsId);
            *ppSubsCtx = c;
            *pNoEvent = true;
            return uFalse;
        }
        snprintf(c->event, sizeof(c->event), "%.*s", (int)sizeof(c->event) - 1, ev.mType);
        // Without an id in the header, the value given by sipSubsInitCtx stays in place.
        if (ev.bit_mask & 0x1)
            snprintf(c->evtId, sizeof(c->evtId), "%.*s", (int)sizeof(c->evtId) - 1, ev.mID);
        c->subsCSeq = cseq;
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "subsId:0x%lx) subsCSeq:%d", (ul)subsId, (int)cseq);
        *ppSubsCtx = c;
        return uTrue;
    }
    // Only one subscription uses this dialog, so a response needs no matching by CSeq.
    if (rspCode != 0) {
        *ppSubsCtx = c;
        return uTrue;
    }
    if (method != sipMethod_SUBSCRIBE) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) unexpected SIP method(%s)", (ul)subsId, methodText(method));
        return uFalse;
    }
    evtIdOf(msgId, evtId);
    // The same event id refreshes this subscription; a different one asks for a second
    // subscription on the same dialog and leads to formSet.
    if (strncmp(evtId, c->evtId, sizeof(c->evtId)) == 0) {
        c->subsCSeq = cseq;
        *ppSubsCtx = c;
        return uTrue;
    }
    SipSubsCtx* n = formSet(c, dlgId, evtId, cseq, clustId);
    if (n == nullptr)
        return uFalse;
    *ppSubsCtx = n;
    return uTrue;
}

// Ends one subscription whose dialog is gone, without the machine.
Boolean terminateSingleCtx(SipSubsId subsId, SipDlgId dlgId)
{
    // The user is told first and the record goes afterwards, so the callback can still look the
    // subscription up. dlgTerminated uses it for a single subscription and for each member of a
    // set.
    SipFnSpan span(kSrc, "sipSubsTerminateSingleCtx", __LINE__);
    if (subsId == 0 || dlgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s is invalid", subsId == 0 ? "SipSubsId" : "SipDlgId");
        return uFalse;
    }
    SipSubsCtx* c = nullptr;
    if (!sipSubsFindCtx(subsId, &c)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsFindCtx", (ul)subsId);
        return uFalse;
    }
    // A record that names another dialog is not ended by this one's termination.
    if (c->dlgId != dlgId) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) dlgId mismatched(0x%lx vs 0x%lx)", (ul)subsId, (ul)c->dlgId,
             (ul)dlgId);
        return uFalse;
    }
    // A reason recorded earlier says more than the loss of the dialog, so it is kept and passed
    // on; only an unknown one is replaced.
    if (c->unsubsRsn == sipSubsUnsubsRsn_Unknown) {
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "subsId:0x%lx) unsubscription reason(%s)", (ul)subsId,
             STR_SipSubsUnsubsRsn(sipSubsUnsubsRsn_DialogDestroyed));
        c->unsubsRsn = sipSubsUnsubsRsn_DialogDestroyed;
    }
    // Set ahead of the callback, so a user who reads the state from there already sees Terminated.
    sipSubsSetState(c, sipSubsState_Terminated);
    SipSubsEvt evt;
    memset(&evt, 0, sizeof(evt));
    evt.evtId = sipSubsEvtId_Terminated;
    evt.evtInfo.subsTerminated.rsn = c->unsubsRsn;
    SipSubsEntity::sInstance->mSubsEvtHandler(subsId, evt, 0, nullptr, nullptr, 0);
    // The user may have removed it from the callback.
    if (sipSubsFindCtx(subsId, &c))
        sipSubsRemoveCtx(c, uTrue);
    return uTrue;
}

// Gives a new dialog its notifier context and binds it. The context stays in Null without an event
// until the first request arrives, and determineCtx fills it in from there.
void dlgCreated(SipSubsEntity* ent, SipDlgId dlgId, SipTpInfo& tpInfo, SipDlgUsageVal usage)
{
    if (usage != 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) unexpected dialog event(sipDlgEvent_Created)", (ul)usage);
        return;
    }
    SipSubsCtx* c = nullptr;
    if (!sipSubsGetCtx(tpInfo.mClusterId, ent->mInstId, &c)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipSubsGetCtx");
        return;
    }
    if (!sipSubsInitCtx(c, sipSubsType_Notifier, dlgId, sipSubsState_Null, nullptr)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipSubsInitCtx(subsId:0x%lx)", (ul)c->subsId);
        sipSubsRemoveCtxNoDlgUnbind(c, uTrue);
        return;
    }
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "a new subscription context created(subsId:0x%lx dlgId:0x%lx)", (ul)c->subsId,
         (ul)dlgId);
    // The bound value is the subscription's id; the dialog layer hands it back as the usage
    // argument of the later callbacks.
    SipRtn r = sipDlgBindUsage(dlgId, sipDlgUsage_Subscription, c->subsId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipDlgBindUsage(dlgId:0x%lx rtn:%s)", (ul)dlgId, STR_SipRtn(r));
        // Never bound: nothing to unbind.
        sipSubsRemoveCtxNoDlgUnbind(c, uTrue);
    }
}

void dlgTerminated(SipDlgId dlgId, SipDlgUsageVal usage)
{
    if (!validUsage(usage))
        return;
    if (!isSet(usage)) {
        terminateSingleCtx(usage, dlgId);
        // terminateSingleCtx can return before removing anything, for an unknown id or a record of
        // another dialog. Unbinding here keeps the usage from outliving the dialog in those cases
        // too.
        unbind(dlgId, usage);
        return;
    }
    SipMultiSubsCtx* set = nullptr;
    if (!sipSubsFindMultiSubsCtx(usage, &set))
        return;
    // The ids are copied because each removal zeroes its slot in the set, and the last one frees
    // the entry being read.
    SipSubsId members[SIP_SUBS_MULTI_MAX];
    memcpy(members, set->subsId, sizeof(members));
    for (SipSubsId m : members)
        if (m != 0)
            terminateSingleCtx(m, dlgId);
    // The last member's removal frees the set and unbinds the usage.
    if (sipSubsFindMultiSubsCtx(usage, &set)) {
        // Still found only if some member could not be removed above, for instance because its
        // record was gone. The set and the usage are then released directly.
        sipSubsRemoveMultiSubsCtx(set);
        unbind(dlgId, usage);
    }
}

// Compares what the dialog has bound with the subscription tables. Contexts that still exist get
// their needSyncWithDlg flag cleared; bindings that lead nowhere are dropped.
void dlgNeedSync(SipDlgId dlgId, SipDlgUsageVal usage)
{
    if (!validUsage(usage))
        return;
    if (isSet(usage)) {
        SipMultiSubsCtx* set = nullptr;
        if (!sipSubsFindMultiSubsCtx(usage, &set)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) FAIL sipSubsFindMultiSubsCtx", (ul)usage);
            unbind(dlgId, usage);
            return;
        }
        SipSubsId members[SIP_SUBS_MULTI_MAX];
        memcpy(members, set->subsId, sizeof(members));
        // With two members whose records are both gone, the first deletion leaves removed false
        // and the second empties the set and makes it true. After that the set pointer is no
        // longer valid, so further deletions are skipped.
        Boolean removed = uFalse;
        for (SipSubsId m : members) {
            SipSubsCtx* c = nullptr;
            if (m == 0)
                continue;
            if (sipSubsFindCtx(m, &c))
                c->flags.needSyncWithDlg = 0;
            else if (!removed)
                sipSubsUpdateMultiSubsCtxDelSubs(set, m, &removed);
        }
        // Unbinds only when the set itself has gone; a single surviving member keeps the usage
        // bound.
        if (removed)
            unbind(dlgId, usage);
        return;
    }
    SipSubsCtx* c = nullptr;
    if (!sipSubsFindCtx(usage, &c)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsFindCtx", (ul)usage);
        unbind(dlgId, usage);
        return;
    }
    // The id exists and names this dialog, so both sides agree and nothing else has to change.
    if (c->dlgId == dlgId) {
        c->flags.needSyncWithDlg = 0;
        return;
    }
    // The record names a different dialog. It is removed without touching that one's usage, and
    // the stale binding is then taken off the dialog that raised the event.
    sipSubsRemoveCtxNoDlgUnbind(c, uTrue);
    unbind(dlgId, usage);
}

// The CSeq number and method of a sent text; false when the header cannot
// be read (a token over 15 characters included).
bool sentCSeq(const xc8* text, xui32 len, xui32* pNum, xc8 (&method)[16], bool* pHasHeader)
{
    // The text comes with a length and need not end in a zero, hence a search bounded by len
    // instead of strstr.
    static const char kName[] = "CSeq:";
    const void*       at = memmem(text, len, kName, sizeof(kName) - 1);
    *pHasHeader = at != nullptr;
    if (at == nullptr)
        return false;
    const xc8* p = static_cast<const xc8*>(at);
    // sscanf needs a terminated string, so at most 63 characters from the header on are copied and
    // closed here. Whatever lies beyond is not parsed.
    xc8        line[64];
    size_t     n = len - (size_t)(p - text);
    if (n > sizeof(line) - 1)
        n = sizeof(line) - 1;
    memcpy(line, p, n);
    line[n] = '\0';
    xc8      name[16];
    unsigned num = 0;
    int      nameEnd = 0, end = 0;
    // "CSeq: 12 NOTIFY" gives nameEnd 5, num 12 and method "NOTIFY". The %n conversions are not
    // counted in the result of 3, so end is checked separately to show that the scan reached the
    // last one.
    if (sscanf(line, "%15s%n %u %15s%n", name, &nameEnd, &num, method, &end) != 3 || end == 0)
        return false;
    auto blank = [](char ch) { return ch == '\0' || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    // The %15s limits stop in the middle of a longer word. A non-blank character at either stop
    // position shows that the name or method was cut, and the header is refused.
    if (!blank(line[nameEnd]) || !blank(line[end]))
        return false;
    *pNum = num;
    return true;
}

// The first request of a dialog without a readable Event header: 489, and
// the notifier its dialog made goes, taking the dialog (its only usage).
void refuseWithoutEvent(SipEntity* pEntity, SipDlgId dlgId, SipMethod method, SipSubsCtx* c)
{
    // The id is copied so the context can be looked up afresh after the answer has been sent,
    // without relying on the pointer still being good.
    const SipSubsId id = c->subsId;
    SipMsgId        rsp = 0;
    // A failure to build or send the answer is only logged; the context is removed either way, so
    // no half-made notifier stays behind.
    if (!sipSubsMsgMakeResponse(c, method, 489, &rsp)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsMsgMakeResponse(method:%s rspCode:%d)",
             (ul)c->subsId, methodText(method), 489);
    } else {
        (void)sipTagAnswerTo(pEntity, rsp);
        if (!sipSubsSendMsg(dlgId, rsp))
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipSubsSendRsp(dlgId:0x%lx method:%s rspCode:%d)", (ul)dlgId,
                 methodText(method), 489);
    }
    if (sipSubsFindCtx(id, &c))
        sipSubsRemoveCtx(c, uTrue);
}

} // namespace

// Entry point for received messages. It identifies the message, finds or creates its context,
// shows it to the user's trace handler, answers 100 if configured and then runs the state machine.
// Whatever fails before a context is found goes to the unusual trace instead, since no
// subscription can be named for it.
void sipSubsHandleDlgMsg(SipEntity*, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tpInfo, SipDlgUsageVal usage,
                         xc8* encMsg, xui32 encMsgLen)
{
    SipFnSpan      span(kSrc, "sipSubsHandleDlgMsg", __LINE__);
    SipSubsEntity* ent = manager("received message");
    if (ent == nullptr || !validDlg(dlgId))
        return;
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgId is invalid");
        return;
    }
    if (!validUsage(usage))
        return;
    // Built before anything is parsed, because the failure paths below need it as well.
    SipTraceInfo trc = sipTraceOfReceived(encMsg, encMsgLen, tpInfo, nullptr);
    SipMethod    method = sipMethod_INVITE;
    SipRspCls    cls = sipRspCls_none;
    xui16        code = 0;
    if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetType(msgId:0x%lx)", (ul)msgId);
        sipUnusualTrace(ent->mSipEntity, trc);
        return;
    }
    sipTrsLogReceived(kSrc, __LINE__, method, cls, code, tpInfo, encMsg, encMsgLen);
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "object info :: dlgId(0x%lx) msgId(0x%lx) subsId(0x%lx,%s) ", (ul)dlgId,
         (ul)msgId, (ul)usage, isSet(usage) ? "multi" : "single");
    SipSubsCtx* c = nullptr;
    bool        noEvent = false;
    if (!determineCtx(usage, dlgId, msgId, method, code, tpInfo.mClusterId, &c, &noEvent)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipSubsDetermineSubsId(subsId:0x%lx dlgId:0x%lx)", (ul)usage,
             (ul)dlgId);
        sipUnusualTrace(ent->mSipEntity, trc);
        // c is set in this case, although determineCtx reported failure: it is the Null notifier
        // to be refused and removed.
        if (noEvent) {
            refuseWithoutEvent(ent->mSipEntity, dlgId, method, c);
            return;
        }
        // Only a request, code 0, is answered with 500, as SIP has no answer to a response.
        if (code == 0 && !sipSubsSendRsp(dlgId, method, 500))
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipSubsSendRsp(dlgId:0x%lx method:%s rspCode:%d)", (ul)dlgId,
                 methodText(method), 500);
        return;
    }
    // The handler gets a copy with the subscription's user pointer filled in, so the original
    // trace record stays unchanged.
    if (ent->mSubsTrcHandler != nullptr) {
        SipTraceInfo user = trc;
        user.mUserPtr = c->userPtr;
        ent->mSubsTrcHandler(c->subsId, user);
    }
    // The option belongs to the context, so the early 100 can go out only after the context is
    // known, and it goes ahead of whatever the state machine sends.
    if (code == 0 && method == sipMethod_SUBSCRIBE && c->scParm.mSendTrying2SUBSCRIBE &&
        !sipSubsSendRsp(dlgId, sipMethod_SUBSCRIBE, 100))
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
             (ul)c->subsId, (ul)dlgId, methodText(method), 100);
    SipSubsBsmEvt evt;
    // The event lives on this stack frame and points to the local tpInfo and the caller's buffer,
    // so those pointers must not be kept beyond the sipSubsBSM call.
    memset(&evt, 0, sizeof(evt));
    evt.evtId = msgEvt(method, cls, code);
    evt.msgId = msgId;
    evt.dlgId = dlgId;
    evt.pTpInfo = &tpInfo;
    evt.method = method;
    evt.rspCls = cls;
    evt.rspCode = code;
    evt.pEncMsg = encMsg;
    evt.encMsgLen = encMsgLen;
    sipSubsBSM(&evt, c);
}

void sipSubsHandleDlgEvt(SipEntity*, SipDlgId dlgId, SipDlgEvent event, SipTpInfo tpInfo, SipDlgUsageVal usage,
                         xc8*, xc8*)
{
    SipFnSpan      span(kSrc, "sipSubsHandleDlgEvt", __LINE__);
    SipSubsEntity* ent = manager("dialog event");
    if (ent == nullptr || !validDlg(dlgId))
        return;
    // Each case returns, so the line after the switch is reached only by a value outside the three
    // events.
    switch (event) {
    case sipDlgEvent_Created: dlgCreated(ent, dlgId, tpInfo, usage); return;
    case sipDlgEvent_Terminated: dlgTerminated(dlgId, usage); return;
    case sipDlgEvent_NeedSync: dlgNeedSync(dlgId, usage); return;
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid dialog event(%d)", (int)event);
}

// Passes a time-out of a SUBSCRIBE or NOTIFY transaction to the state machine of the subscription
// concerned. For a set, the usage value does not say which member it is, so the event's method and
// CSeq decide.
void sipSubsHandleTrsEvt(SipEntity*, SipDlgId dlgId, SipDlgTrsEvent event, SipDlgUsageVal usage)
{
    SipFnSpan span(kSrc, "sipSubsHandleTrsEvt", __LINE__);
    if (manager("transaction event") == nullptr || !validDlg(dlgId) || !validUsage(usage))
        return;
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, ">>> SIP transaction event(%s-%s) received", STR_SipTrsEvent(event.mEvent),
         methodText(event.mMethod));
    SipSubsCtx* c = nullptr;
    if (isSet(usage)) {
        if (!sipSubsFindCtx((SipMultiSubsId)usage, event.mMethod, event.mCSeq, &c)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) FAIL sipSubsFindCtx(method:%s cseq:%d)", (ul)usage,
                 methodText(event.mMethod), (int)event.mCSeq);
            return;
        }
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) OK sipSubsFindCtx(method:%s cseq:%d))", (ul)usage,
             methodText(event.mMethod), (int)event.mCSeq);
    } else {
        if (!sipSubsFindCtx((SipSubsId)usage, &c)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsFindCtx", (ul)usage);
            return;
        }
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "subsId:0x%lx) OK sipSubsFindCtx", (ul)usage);
    }
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "subsId:0x%lx) object info : dlgId(0x%lx)", (ul)c->subsId, (ul)dlgId);
    // Stops an event of one dialog from driving a subscription that is recorded under another.
    if (c->dlgId != dlgId) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) dlgId mismatched(0x%lx vs 0x%lx)", (ul)c->subsId,
             (ul)c->dlgId, (ul)dlgId);
        return;
    }
    xui32 e = trsEvt(event.mEvent);
    // Only the client and server time-outs go on to the machine; the other transaction events end
    // here with a log line.
    if (e != sipEvt_TrsTimeOut && e != sipEvt_TrsServerTimeOut) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) unexptected sipEvt(%s-%d)", (ul)c->subsId,
             STR_SipSubsBsmEvt(e), (int)e);
        return;
    }
    SipSubsBsmEvt evt;
    // No message belongs to a time-out, so the message id, response code and buffer fields stay
    // zero.
    memset(&evt, 0, sizeof(evt));
    evt.evtId = e;
    evt.dlgId = dlgId;
    evt.method = event.mMethod;
    sipSubsBSM(&evt, c);
}

// Hands the trace of a sent or retransmitted message to the user under the right subscription. If
// none can be found, the trace goes to the unusual trace instead.
void sipSubsHandleTrc(SipEntity*, SipDlgId dlgId, SipTraceInfo trcInfo, SipDlgUsageVal usage, SipMsgId)
{
    SipFnSpan      span(kSrc, "sipSubsHandleTrc", __LINE__);
    SipSubsEntity* ent = manager("trace");
    if (ent == nullptr || !validDlg(dlgId) || !validUsage(usage))
        return;
    // Received messages are traced on the receive path.
    if (trcInfo.mEncMsg == nullptr || trcInfo.mEncMsgLen == 0 || (!trcInfo.mIsSend && !trcInfo.mIsRetrans))
        return;
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "subsId:0x%lx) object info : dlgId(0x%lx)", (ul)usage, (ul)dlgId);
    SipSubsCtx* c = nullptr;
    if (isSet(usage)) {
        xui32 num = 0;
        xc8   method[16] = "";
        bool  hasHeader = false;
        // The usage names only the set, so the member is found through the CSeq in the sent text.
        // A NOTIFY with number 12 is looked up among the members' own cseq values; a response sent
        // to a SUBSCRIBE carries that request's number and is looked up in subsCSeq.
        if (!sentCSeq(trcInfo.mEncMsg, trcInfo.mEncMsgLen, &num, method, &hasHeader)) {
            if (!hasHeader) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "no CSeq header");
                return;
            }
            // c stays null here, as it does for a method other than the two below, so the message
            // ends up in the unusual trace.
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid CSeq header format");
        } else if (strcmp(method, "NOTIFY") == 0) {
            if (!sipSubsFindCtx((SipMultiSubsId)usage, sipMethod_NOTIFY, num, &c))
                ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                     "multiSubsId:0x%lx) FAIL sipSubsFindCtx(methodL:sipMethod_NOTIFY cseq:%d)", (ul)usage, (int)num);
        } else if (strcmp(method, "SUBSCRIBE") == 0) {
            if (!sipSubsFindCtx((SipMultiSubsId)usage, sipMethod_SUBSCRIBE, num, &c))
                ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                     "multiSubsId:0x%lx) FAIL sipSubsFindCtx(method:sipMethod_SUBSCRIBE cseq:%d)", (ul)usage,
                     (int)num);
        }
        if (c != nullptr)
            ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) OK sipSubsFindCtx() --> subsId(0x%lx)", (ul)usage,
                 (ul)c->subsId);
    } else if (!sipSubsFindCtx((SipSubsId)usage, &c)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsFindCtx", (ul)usage);
        c = nullptr;
    }
    if (c == nullptr) {
        sipUnusualTrace(ent->mSipEntity, trcInfo);
        return;
    }
    // As on the receive path, the user pointer is added to a copy, and without a registered
    // handler the trace ends here.
    if (ent->mSubsTrcHandler != nullptr) {
        SipTraceInfo user = trcInfo;
        user.mUserPtr = c->userPtr;
        ent->mSubsTrcHandler(c->subsId, user);
    }
}
