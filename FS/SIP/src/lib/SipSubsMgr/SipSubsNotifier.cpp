// The notifier's handlers: a received SUBSCRIBE or REFER checked and told to
// the user, and the user's accept, reject, challenge and NOTIFY sent on the
// subscription's dialog with the state, timers and end reason they imply.
#include <cstring>

#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsMsg.h"
#include "FS/SIP/SipSubsMgr/SipSubsTimer.h"
#include "SipSubsHdlr.h"
#include "SipSubsInt.h"
#include "SipSubsMachHdlr.h"

namespace sipsubs {

namespace {

const char kSrc[] = "SipSubsNotifier.cpp";

constexpr xui32 kTermAwaitSec = 10;
constexpr xui32 kAuthAwaitSec = 5;
constexpr xui32 kNotifyAwaitMs = 10;

// The expiry granted to a SUBSCRIBE, or false when it is below the minimum:
// the request has then been answered 423. *pFetch: it asked for 0.
bool grantExpires(SipSubsBsmEvt* evt, SipSubsCtx* c, xui32* pGrant, bool* pFetch = nullptr)
{
    const SipSubsParm& p = c->scParm;
    const xi64         asked = getExpires(evt->msgId);
    xui32              grant = 0;
    if (asked < 0) {
        grant = p.mDefaultSubsExpires;
    } else if (asked > 0) {
        const xui32 v = asked > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (xui32)asked;
        if (v < p.mMinSubsExpires) {
            answer(evt, c, 423, kSrc);
            return false;
        }
        const xui32 cap = p.mApplyExpiresOfMsg ? p.mMaxSubsExpires : p.mDefaultSubsExpires;
        grant = v < cap ? v : cap;
    }
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "subsId:0x%lx) a determined expires val(%u)", sid(c), grant);
    *pGrant = grant;
    if (pFetch != nullptr)
        *pFetch = asked == 0;
    return true;
}

// A request refused outright takes its context with it, without an event.
void refuse(SipSubsBsmEvt* evt, SipSubsCtx* c, xui16 rspCode)
{
    if (rspCode != 0)
        answer(evt, c, rspCode, kSrc);
    sipSubsRemoveCtx(c, uTrue);
}

void setTermAwait(SipSubsCtx* c) { sipSubsSetTimer(c, sipSubsTimerId_Term_await, kTermAwaitSec); }

} // namespace

void procSubsInitiated(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procSubsInitiated", __LINE__);
    if (!validMsg(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    xui32       grant = 0;
    bool        fetch = false;
    if (!grantExpires(evt, c, &grant, &fetch)) {
        refuse(evt, c, 0);
        return;
    }
    SipEventValue ev{};
    if (sipMsgGetValue(evt->msgId, sipMsgPDU_Event, &ev, sizeof(ev), 0) != sipRtn_OK || ev.mType[0] == '\0') {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) no readable Event header", sid(c));
        refuse(evt, c, 489);
        return;
    }
    if (fetch)
        c->flags.isInitSubsOfZeroExpires = 1;
    c->expires = grant;
    strncpy(c->event, ev.mType, sizeof(c->event) - 1);
    c->event[sizeof(c->event) - 1] = '\0';
    // The list is searched as text: a part of a listed name is served too.
    const SipSubsEntity* ent = SipSubsEntity::sInstance;
    if (ent == nullptr || strstr(ent->mEvtPkgList, c->event) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) event package not served", sid(c));
        refuse(evt, c, 489);
        return;
    }
    if (isRefer(c))
        c->flags.dontRefresh = 1;
    readAllowEvents(c, evt->msgId, kSrc);
    readReqUris(c, evt->msgId, c->origReqUri, c->fromCanUri, c->toCanUri, kSrc);
    sipSubsSetState(c, sipSubsState_Subscribing);
    SipSubsEvt& e = raise(evt, sipSubsEvtId_Subscribing);
    memcpy(e.evtInfo.subsSubscribing.evtPkg, c->event, sizeof(e.evtInfo.subsSubscribing.evtPkg));
    // A fetch ends only once its single NOTIFY went out.
    if (c->flags.isInitSubsOfZeroExpires)
        c->flags.waitSndNOTIFY4Term = 1;
}

void procAcceptSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procAcceptSubs", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    // Read before the response belongs to the dialog layer.
    const xi64 msgExpires = evt->msgId != 0 ? getExpires(evt->msgId) : -1;
    if (evt->msgId != 0 && c->dlgId != 0)
        c->authCnt = 0;
    if (!sendCmdMsg(evt, c, kSrc))
        return;
    if (msgExpires >= 0) {
        const xui32 v = msgExpires > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (xui32)msgExpires;
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "subsId:0x%lx) expires check(ctx:%u VS msg:%u)", sid(c), c->expires, v);
        c->expires = v;
    }
    if (c->expires != 0) {
        stampExpiry(c, c->expires);
        sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, c->expires);
    }
    if (c->flags.isInitSubsOfZeroExpires) {
        sipSubsSetState(c, sipSubsState_Unsubscribing);
        setTermAwait(c);
        setUnsubsRsn(c, sipSubsUnsubsRsn_Subscriber, kSrc);
    } else {
        sipSubsSetState(c, sipSubsState_Subscribed);
        sipSubsSetTimer_MSec(c, sipSubsTimerId_Notify_await, kNotifyAwaitMs);
    }
}

void procRejectSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procRejectSubs", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc) || !sendCmdMsg(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    sipSubsSetState(c, sipSubsState_Rejected);
    setUnsubsRsn(c, sipSubsUnsubsRsn_RejectByNotifier, kSrc);
    // No NOTIFY follows a rejected fetch.
    if (c->flags.isInitSubsOfZeroExpires)
        c->flags.waitSndNOTIFY4Term = 0;
}

void procChallengeSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procChallengeSubs", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    if (c->dlgId == 0)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid dlgId(0x%lx)", sid(c), (unsigned long)c->dlgId);
    if (!sendCmdMsg(evt, c, kSrc))
        return;
    sipSubsSetTimer(c, sipSubsTimerId_Auth_await, kAuthAwaitSec);
    sipSubsSetState(c, sipSubsState_Challenging);
    // Held at the top: a wrapped count would lift the limit.
    if (c->authCnt < 0xFF)
        c->authCnt++;
}

void procAuthenSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procAuthenSubs", __LINE__);
    if (!validMsg(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    sipSubsCancelTimer(c, sipSubsTimerId_Auth_await);
    if (sipDlgCheckAuth(evt->dlgId, evt->msgId) == sipRtn_OK) {
        if (c->scParm.mSendTrying2SUBSCRIBE) {
            const SipMethod m = isRefer(c) ? sipMethod_REFER : sipMethod_SUBSCRIBE;
            if (!sipSubsSendRsp(evt->dlgId, m, 100))
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
                     sid(c), (unsigned long)evt->dlgId, STR_SipMethod(m, uTrue), 100);
        }
        c->flags.isAuthed = 1;
        raise(evt, sipSubsEvtId_Authenticated);
        return;
    }
    const xui8 maxCnt = c->scParm.mMaxAuthCnt;
    if (maxCnt != 0 && maxCnt < c->authCnt) {
        answer(evt, c, 403, kSrc);
        sipSubsSetState(c, sipSubsState_Rejected);
        setUnsubsRsn(c, sipSubsUnsubsRsn_MaxAuthCntReached, kSrc);
        return;
    }
    // The credentials wait runs again only with the next challenge.
    raise(evt, sipSubsEvtId_AuthFailed);
}

void procNotifyEvt(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procNotifyEvt", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx*      c = pSubsCtx;
    SipCSeqValue     cseq{};
    SipSubStateValue st{};
    // What the NOTIFY says is read before it belongs to the dialog layer.
    if (evt->msgId != 0 && c->dlgId != 0 &&
        (sipMsgGetValue(evt->msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0) != sipRtn_OK ||
         sipMsgGetValue(evt->msgId, sipMsgPDU_SubState, &st, sizeof(st), 0) != sipRtn_OK)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) NOTIFY without readable CSeq or Subscription-State(msgId:0x%lx)",
             sid(c), (unsigned long)evt->msgId);
        evt->rslt = sipRtn_InvalidMsg;
        return;
    }
    if (!sendCmdMsg(evt, c, kSrc))
        return;
    c->cseq = cseq.mCount;
    if (st.mSubStateVal == sipSubStateVal_terminated) {
        if (st.bit_mask & SipSubStateValue_reason_present)
            c->termRsn = eventRsnOf(st);
        if (c->subsState != sipSubsState_Unsubscribing) {
            setUnsubsRsn(c, sipSubsUnsubsRsn_Notifier, kSrc);
            sipSubsSetState(c, sipSubsState_Unsubscribing);
            setTermAwait(c);
            c->flags.waitRsp2NOTIFY4Term = 1;
        }
    } else if (c->subsState == sipSubsState_Challenging) {
        sipSubsSetState(c, sipSubsState_Subscribing);
    }
    if (c->flags.waitSndNOTIFY4Term) {
        c->flags.waitSndNOTIFY4Term = 0;
        c->flags.waitRsp2NOTIFY4Term = 1;
    }
}

namespace {

void rsp2Notify(SipSubsBsmEvt* evt, SipSubsCtx* c, bool ok)
{
    if (!validMsg(evt, c, kSrc))
        return;
    if (evt->method != sipMethod_NOTIFY) {
        switch (c->subsState) {
        case sipSubsState_Subscribing:
            procEvtSubscribing_N(evt, c);
            break;
        case sipSubsState_Subscribed:
            procEvtSubscribed_N(evt, c);
            break;
        case sipSubsState_Unsubscribing:
            procEvtUnsubscribing_N(evt, c);
            break;
        default:
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) unexpected SIP response message(method:%s rspCode:%d)",
                 sid(c), STR_SipMethod(evt->method, uTrue), (int)evt->rspCode);
            break;
        }
        return;
    }
    if (c->subsState == sipSubsState_Unsubscribing) {
        c->flags.waitRsp2NOTIFY4Term = 0;
    } else if (!ok) {
        sipSubsSetState(c, sipSubsState_Rejected);
        setUnsubsRsn(c, sipSubsUnsubsRsn_Protocol_error_response, kSrc);
    }
    raise(evt, ok ? sipSubsEvtId_NotifyAccepted : sipSubsEvtId_NotifyRejected);
}

} // namespace

void procOkRsp2Notify(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procOkRsp2Notify", __LINE__);
    rsp2Notify(evt, pSubsCtx, true);
}

void procErrRsp2Notify(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procErrRsp2Notify", __LINE__);
    rsp2Notify(evt, pSubsCtx, false);
}

void procReUnSubscribing(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procReUnSubscribing", __LINE__);
    if (!validMsg(evt, pSubsCtx, kSrc))
        return;
    SipSubsCtx* c = pSubsCtx;
    xui32       grant = 0;
    // A refresh below the minimum leaves the subscription as it was after
    // its 423: the subscriber may still refresh it properly.
    if (!grantExpires(evt, c, &grant))
        return;
    c->expires = grant;
    sipSubsCancelTimer(c, sipSubsTimerId_Refresh_await);
    if (grant != 0) {
        stampExpiry(c, grant);
        sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, grant);
        raise(evt, sipSubsEvtId_Refreshed);
        return;
    }
    setUnsubsRsn(c, sipSubsUnsubsRsn_Subscriber, kSrc);
    sipSubsSetState(c, sipSubsState_Unsubscribing);
    c->flags.waitSndNOTIFY4Term = 1;
    c->flags.waitSndRsp2UnSUBSCRIBE4Term = 1;
    setTermAwait(c);
    raise(evt, sipSubsEvtId_Unsubscribing);
}

namespace {

void answerUnsubs(SipSubsBsmEvt* evt, SipSubsCtx* c)
{
    if (!valid(evt, c, kSrc) || !sendCmdMsg(evt, c, kSrc))
        return;
    c->flags.waitSndRsp2UnSUBSCRIBE4Term = 0;
}

} // namespace

void procAcceptUnsubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procAcceptUnsubs", __LINE__);
    answerUnsubs(evt, pSubsCtx);
}

void procRejectUnsubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procRejectUnsubs", __LINE__);
    answerUnsubs(evt, pSubsCtx);
}

} // namespace sipsubs
