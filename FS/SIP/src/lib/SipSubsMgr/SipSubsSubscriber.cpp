// The subscriber's handlers: the user's SUBSCRIBE or REFER sent, the
// notifier's answers and NOTIFYs read and told to the user, the refresh at
// two thirds of the granted expiry and the un-SUBSCRIBE.
#include <cstring>

#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"
#include "FS/SIP/SipSubsMgr/SipSubsMsg.h"
#include "FS/SIP/SipSubsMgr/SipSubsTimer.h"
#include "SipSubsHdlr.h"
#include "SipSubsInt.h"
#include "SipSubsMachHdlr.h"

namespace sipsubs {

namespace {

const char kSrc[] = "SipSubsSubscriber.cpp";

constexpr xui32 kTermAwaitSec = 10;

void setTermAwait(SipSubsCtx* c) { sipSubsSetTimer(c, sipSubsTimerId_Term_await, kTermAwaitSec); }

// The expiry of a 2xx, or the default without one; the refresh is armed at
// two thirds of it (a REFER's stays off).
void acceptExpiry(SipSubsCtx* c, SipMsgId msgId)
{
    const xi64 v = getExpires(msgId);
    const xui32 grant =
        v < 0 ? c->scParm.mDefaultSubsExpires : (v > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (xui32)v);
    timeval now{};
    sipUtilGetTimeOfDay(&now);
    c->timeInfo.lastSubsTime = now;
    c->expires = grant;
    if (grant == 0)
        return;
    c->timeInfo.expireTime = now;
    c->timeInfo.expireTime.tv_sec += (time_t)grant;
    const xui32 refresh = (xui32)((xui64)grant * 2 / 3);
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "subsId:0x%lx) expires value(%d) refreshTime(%d)", sid(c), (int)grant,
         (int)refresh);
    sipSubsSetTimer(c, sipSubsTimerId_Subs_refresh, refresh);
}

// A valid answer to the subscription's first request; one of another
// method goes to the state's default handler.
bool answersFirstRequest(SipSubsBsmEvt* evt, SipSubsCtx* c)
{
    if (!validMsg(evt, c, kSrc))
        return false;
    if (evt->method == (isRefer(c) ? sipMethod_REFER : sipMethod_SUBSCRIBE))
        return true;
    procEvtSubscribing_S(evt, c);
    return false;
}

SipSubsStateVal stateValOf(const SipSubStateValue& v)
{
    switch (v.mSubStateVal) {
    case sipSubStateVal_active:
        return sipSubsStateVal_Active;
    case sipSubStateVal_pending:
        return sipSubsStateVal_Pending;
    case sipSubStateVal_terminated:
        return sipSubsStateVal_Terminated;
    default:
        return sipSubsStateVal_Unknown;
    }
}

// The checks of a received NOTIFY; false when it was answered 500 or 489
// here. A terminated state's reason and retry-after are kept.
bool readNotify(SipSubsBsmEvt* evt, SipSubsCtx* c, SipSubsStateVal* pState)
{
    if (!validMsg(evt, c, kSrc))
        return false;
    SipEventValue ev{};
    SipRtn        rtn = sipMsgGetValue(evt->msgId, sipMsgPDU_Event, &ev, sizeof(ev), 0);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx sipMsgPDU_Event)", sid(c),
             STR_SipRtn(rtn), (unsigned long)evt->msgId);
        answer(evt, c, 500, kSrc);
        return false;
    }
    if (strcmp(ev.mType, c->event) != 0) {
        xc8 pkg[sizeof(ev.mType) * 4];
        uLogEscape(ev.mType, (xui32)strlen(ev.mType), pkg, sizeof(pkg));
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid event package(msg:%s vs ctx:%s)", sid(c), pkg, c->event);
        answer(evt, c, 489, kSrc);
        return false;
    }
    SipSubStateValue st{};
    if ((rtn = sipMsgGetValue(evt->msgId, sipMsgPDU_SubState, &st, sizeof(st), 0)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx sipMsgPDU_SubState)",
             sid(c), STR_SipRtn(rtn), (unsigned long)evt->msgId);
        answer(evt, c, 500, kSrc);
        return false;
    }
    *pState = stateValOf(st);
    if (*pState == sipSubsStateVal_Terminated) {
        if (st.bit_mask & SipSubStateValue_reason_present)
            c->termRsn = eventRsnOf(st);
        if (st.bit_mask & SipSubStateValue_retryAfter_present)
            c->termRetryAfter = st.mRetryAfter;
    }
    return true;
}

void raiseNotified(SipSubsBsmEvt* evt, const SipSubsCtx* c, SipSubsStateVal state)
{
    SipSubsEvt& e = raise(evt, sipSubsEvtId_Notified);
    e.evtInfo.subsNotified.state = state;
    if (state == sipSubsStateVal_Terminated)
        e.evtInfo.subsNotified.rsn = c->termRsn;
}

} // namespace

void procInitiateSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procInitiateSubs", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    if (evt->msgId == 0 || c->dlgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid request(dlgId:0x%lx msgId:0x%lx)", sid(c),
             (unsigned long)c->dlgId, (unsigned long)evt->msgId);
        evt->rslt = sipRtn_InvalidMsg;
        return;
    }
    // Read before the request belongs to the dialog layer, kept once it went.
    xc8 reqUri[SIP_SUBS_URI_LEN], from[SIP_SUBS_URI_LEN], to[SIP_SUBS_URI_LEN], paid[SIP_SUBS_URI_LEN];
    memcpy(reqUri, c->origReqUri, sizeof(reqUri));
    memcpy(from, c->fromCanUri, sizeof(from));
    memcpy(to, c->toCanUri, sizeof(to));
    memcpy(paid, c->paid, sizeof(paid));
    readReqUris(c, evt->msgId, reqUri, from, to, kSrc);
    xc8            paidName[] = "P-Asserted-Identity";
    SipMsgHdrValue v{};
    if (sipMsgGetHdrValue(evt->msgId, paidName, &v, 0) == sipRtn_OK && v.mValue != nullptr) {
        const xui32 n = v.mLength < sizeof(paid) - 1 ? v.mLength : (xui32)sizeof(paid) - 1;
        memcpy(paid, v.mValue, n);
        paid[n] = '\0';
    }
    if (!sipSubsSendMsg(c->dlgId, evt->msgId)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsSendMsg(dlgId:0x%lx msgId:0x%lx)", sid(c),
             (unsigned long)c->dlgId, (unsigned long)evt->msgId);
        evt->rslt = sipRtn_TransportFail;
        return;
    }
    memcpy(c->origReqUri, reqUri, sizeof(reqUri));
    memcpy(c->fromCanUri, from, sizeof(from));
    memcpy(c->toCanUri, to, sizeof(to));
    memcpy(c->paid, paid, sizeof(paid));
    if (isRefer(c))
        c->flags.dontRefresh = 1;
    sipSubsSetState(c, sipSubsState_Subscribing);
}

void procSubsTrying(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procSubsTrying", __LINE__);
    validMsg(evt, pSubsCtx, kSrc);
}

void procSubsAccepted(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procSubsAccepted", __LINE__);
    if (!answersFirstRequest(evt, pSubsCtx))
        return;
    SipSubsCtx* c = pSubsCtx;
    readAllowEvents(c, evt->msgId, kSrc);
    acceptExpiry(c, evt->msgId);
    raise(evt, sipSubsEvtId_SubsAccepted).evtInfo.subsAccepted.expires = c->expires;
    sipSubsSetState(c, sipSubsState_Subscribed);
}

void procSubsRejected(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procSubsRejected", __LINE__);
    if (!answersFirstRequest(evt, pSubsCtx))
        return;
    SipSubsCtx* c = pSubsCtx;
    sipSubsSetState(c, sipSubsState_Rejected);
    setUnsubsRsn(c, sipSubsUnsubsRsn_RejectByNotifier, kSrc);
    raise(evt, sipSubsEvtId_SubsRejected);
}

void procEvtNotifiedSubscribing(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan       span(kSrc, "procEvtNotifiedSubscribing", __LINE__);
    SipSubsStateVal state = sipSubsStateVal_Unknown;
    if (!readNotify(evt, pSubsCtx, &state))
        return;
    SipSubsCtx* c = pSubsCtx;
    if (state == sipSubsStateVal_Terminated) {
        // The SUBSCRIBE is still unanswered: its answer is awaited too.
        sipSubsSetState(c, sipSubsState_Unsubscribing);
        setTermAwait(c);
        c->flags.waitRsp2SUBSCRIBE4Term = 1;
        c->flags.waitSndRsp2NOTIFY4Term = 1;
        setUnsubsRsn(c, sipSubsUnsubsRsn_Notifier, kSrc);
    }
    raiseNotified(evt, c, state);
}

void procEvtNotified(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan       span(kSrc, "procEvtNotified", __LINE__);
    SipSubsStateVal state = sipSubsStateVal_Unknown;
    if (!readNotify(evt, pSubsCtx, &state))
        return;
    SipSubsCtx* c = pSubsCtx;
    if (state == sipSubsStateVal_Terminated) {
        if (c->subsState == sipSubsState_Subscribed) {
            sipSubsCancelTimer(c, sipSubsTimerId_Subs_refresh);
            setUnsubsRsn(c, sipSubsUnsubsRsn_Notifier, kSrc);
            sipSubsSetState(c, sipSubsState_Unsubscribing);
            c->flags.waitSndRsp2NOTIFY4Term = 1;
            setTermAwait(c);
        } else if (c->subsState == sipSubsState_Unsubscribing) {
            c->flags.waitNOTIFY4Term = 0;
            c->flags.waitSndRsp2NOTIFY4Term = 1;
        }
    }
    raiseNotified(evt, c, state);
}

void procAcceptNotify(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procAcceptNotify", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc) || !sendCmdMsg(evt, pSubsCtx, kSrc))
        return;
    if (pSubsCtx->subsState == sipSubsState_Unsubscribing)
        pSubsCtx->flags.waitSndRsp2NOTIFY4Term = 0;
}

void procRejectNotify(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procRejectNotify", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc) || !sendCmdMsg(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    setUnsubsRsn(c, sipSubsUnsubsRsn_Protocol_error_response, kSrc);
    if (c->subsState == sipSubsState_Unsubscribing)
        c->flags.waitSndRsp2NOTIFY4Term = 0;
    else
        sipSubsSetState(c, sipSubsState_Rejected);
}

void procTerminateSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procTerminateSubs", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc) || !sendCmdMsg(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    sipSubsCancelTimer(c, sipSubsTimerId_Subs_refresh);
    setUnsubsRsn(c, sipSubsUnsubsRsn_Subscriber, kSrc);
    sipSubsSetState(c, sipSubsState_Unsubscribing);
    c->flags.waitNOTIFY4Term = 1;
    c->flags.waitRsp2UnSUBSCRIBE4Term = 1;
    setTermAwait(c);
}

void procRefreshSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procRefreshSubs", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    // Not retried: the refresh wait of the notifier decides then.
    SipMsgId msgId = 0;
    if (!sipSubsMsgMakeRequest(c, sipMethod_SUBSCRIBE, &msgId)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsMsgMakeRequest(sipMethod_SUBSCRIBE)", sid(c));
        return;
    }
    if (!sipSubsSendMsg(c->dlgId, msgId))
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsSendMsg(rspCode:200)", sid(c));
}

void procRspRefreshSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procRspRefreshSubs", __LINE__);
    if (!validMsg(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    if (evt->method != sipMethod_SUBSCRIBE) {
        procEvtSubscribed_S(evt, c);
        return;
    }
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "subsId:0x%lx) response(%d) of (re)SUBSCRIBE received", sid(c),
         (int)evt->rspCode);
    if (evt->evtId == sipEvt_Ok) {
        acceptExpiry(c, evt->msgId);
        return;
    }
    // Nothing is awaited in Subscribed: the engine ends it in this run.
    c->flags.isTerminating = 1;
    setUnsubsRsn(c, sipSubsUnsubsRsn_Protocol_error_response, kSrc);
}

} // namespace sipsubs
