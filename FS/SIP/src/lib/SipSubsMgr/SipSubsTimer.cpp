// Subscription timers: arming, cancelling, the ownership check of a stored
// timer id, and the expiry that becomes a timer event of the engine.
#include "FS/SIP/SipSubsMgr/SipSubsTimer.h"

#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "FS/SIP/SipCom/SipTimerArg.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"
#include "SipSubsInt.h"

namespace {

const char kSrc[] = "SipSubsTimer.cpp";

// uTrue when timer tmVal is still this subscription's timer of slot id: the
// wheel reuses ids once a timer has ended.
Boolean isValidTimerId(SipSubsId subsId, SipSubsTimerId id, xui32 tmVal)
{
    if (subsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipSubsId is invalid");
        return uFalse;
    }
    if (tmVal == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "tmVal");
        return uFalse;
    }
    BkTTm t{};
    if (bkTTmGetUserTTm(tmVal, &t) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL bkTTmGetUserTTm", (unsigned long)subsId);
        return uFalse;
    }
    SipSubsTimerArg a{};
    if (!sipTimerArgOf(t, &a)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) bkTTm.mArg is invalid", (unsigned long)subsId);
        return uFalse;
    }
    if (a.subsId == subsId && a.timerId == id)
        return uTrue;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc,
         "subsId:0x%lx) invalid SipSubsTimerArg(subsId:0x%lx timerId:%s) subsCtx(subsId:0x%lx timerId:%s)",
         (unsigned long)subsId, (unsigned long)a.subsId, STR_SipSubsTimerId(a.timerId), (unsigned long)subsId,
         STR_SipSubsTimerId(id));
    return uFalse;
}

Boolean sipSubsHandleTimer(BkTTm* pTTm)
{
    SipFnSpan span(kSrc, "sipSubsHandleTimer", __LINE__);
    if (pTTm == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pTTm");
        return uFalse;
    }
    SipSubsTimerArg a{};
    if (!sipTimerArgOf(*pTTm, &a)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "pTTm->mArg is invalid");
        return uFalse;
    }
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "timerArg.subsId:0x%lx timerArg.timerId:%s", (unsigned long)a.subsId,
         STR_SipSubsTimerId(a.timerId));
    // By id: a row taken meanwhile by another subscription is not found.
    SipSubsCtx* c = nullptr;
    if (!sipSubsFindCtx(a.subsId, &c)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "no subs context");
        return uFalse;
    }
    if (a.timerId < 0 || a.timerId >= sipSubsTimerId_Max) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid SipSubsTimerId(%d)", (int)a.timerId);
        return uFalse;
    }
    // Only the timer the context holds acts, not one replaced uncancelled.
    if (c->timer.tmVal[a.timerId] != pTTm->mTmID) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) timer(%u) is not the context's %s(%u)", (unsigned long)a.subsId,
             (unsigned)pTTm->mTmID, STR_SipSubsTimerId(a.timerId), (unsigned)c->timer.tmVal[a.timerId]);
        return uFalse;
    }
    // Cleared first: the handler may arm the same timer again.
    c->timer.tmVal[a.timerId] = 0;
    SipSubsBsmEvt evt{};
    evt.evtId = sipSubsTimerEvt_Subs_refresh + (xui32)a.timerId;
    g_sipSubsTimerBsm(&evt, c);
    return uTrue;
}

Boolean setTimer(SipSubsCtx* c, SipSubsTimerId id, xui32 expires, BkTTmMsec64 msec, BkTTmResolution res,
                 const char* fn)
{
    SipFnSpan span(kSrc, fn, __LINE__);
    if (c == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pSubsCtx");
        return uFalse;
    }
    if (expires == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "expires");
        return uFalse;
    }
    if (id < 0 || id >= sipSubsTimerId_Max)
        return uFalse;
    // The implicit subscription of a REFER is never refreshed.
    if (c->flags.dontRefresh && (id == sipSubsTimerId_Subs_refresh || id == sipSubsTimerId_Refresh_await))
        return uTrue;
    if (c->timer.tmVal[id] != 0)
        sipSubsCancelTimer(c, id);
    SipSubsTimerArg arg{};
    arg.subsId = c->subsId;
    arg.timerId = id;
    BkTTmInfo info{};
    info.mTimeMsec = msec;
    info.mRepeatNum = 1;
    info.mUserPtr = nullptr;
    info.mArg = &arg;
    info.mArgSize = sizeof(arg);
    info.mTTmHandle = sipSubsHandleTimer;
    info.mRes = res;
    info.mChunkSize = 0;
    xui32 tmId = 0;
    if (bkTTmSet(info, &tmId) != bkRtn_SUCCESS || tmId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL bkTTmSet(subsId:0x%lx SipSubsTimerId:%s expires:%d)",
             (unsigned long)c->subsId, STR_SipSubsTimerId(id), (int)expires);
        return uFalse;
    }
    c->timer.tmVal[id] = tmId;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "OK bkTTmSet(subsId:0x%lx SipSubsTimerId:%s expires:%d tmVal:%u)",
         (unsigned long)c->subsId, STR_SipSubsTimerId(id), (int)expires, tmId);
    return uTrue;
}

} // namespace

Boolean sipSubsSetTimer(SipSubsCtx* pSubsCtx, SipSubsTimerId id, xui32 expires)
{
    // 64-bit milliseconds: a long expiry never wraps into a short timer.
    return setTimer(pSubsCtx, id, expires, (BkTTmMsec64)expires * 1000, TTM_100Msec, "sipSubsSetTimer");
}

Boolean sipSubsSetTimer_MSec(SipSubsCtx* pSubsCtx, SipSubsTimerId id, xui32 expires)
{
    return setTimer(pSubsCtx, id, expires, (BkTTmMsec64)expires, TTM_10Msec, "sipSubsSetTimer_MSec");
}

Boolean sipSubsCancelTimer(SipSubsCtx* pSubsCtx, SipSubsTimerId id)
{
    SipFnSpan span(kSrc, "sipSubsCancelTimer", __LINE__);
    if (pSubsCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pSubsCtx");
        return uFalse;
    }
    if (id < 0 || id > sipSubsTimerId_Max)
        return uFalse;
    const int first = id == sipSubsTimerId_Max ? 0 : id;
    const int last = id == sipSubsTimerId_Max ? sipSubsTimerId_Max - 1 : id;
    for (int i = first; i <= last; i++) {
        xui32 tm = pSubsCtx->timer.tmVal[i];
        if (tm == 0 || !isValidTimerId(pSubsCtx->subsId, (SipSubsTimerId)i, tm))
            continue;
        bkTTmCancel(tm);
        pSubsCtx->timer.tmVal[i] = 0;
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bkTTmCancel(subsId:0x%lx id:%s)", (unsigned long)pSubsCtx->subsId,
             STR_SipSubsTimerId((SipSubsTimerId)i));
    }
    return uTrue;
}

Boolean sipSubsTimerIsOwn(const SipSubsCtx* pSubsCtx, SipSubsTimerId id)
{
    if (pSubsCtx == nullptr || id < 0 || id >= sipSubsTimerId_Max || pSubsCtx->timer.tmVal[id] == 0)
        return uFalse;
    BkTTm           t{};
    SipSubsTimerArg a{};
    return bkTTmGetUserTTm(pSubsCtx->timer.tmVal[id], &t) == bkRtn_SUCCESS && sipTimerArgOf(t, &a) &&
                   a.subsId == pSubsCtx->subsId && a.timerId == id
               ? uTrue
               : uFalse;
}
