// Starting call timers and turning an expiry into a timer event of the call.
#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipTimerArg.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "SipCallTimerInt.h"

namespace {
const char kSrc[] = "SipCallTimerSet.cpp";
} // namespace

Boolean sipCallSetTimer(SipCallCtx* pCallCtx, SipCallTimerId id, xui32 expires)
{
    if (pCallCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCallCtx");
        return uFalse;
    }
    if (expires == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "expires");
        return uFalse;
    }
    if (id < 0 || id >= sipCallTimerId_Max)
        return uFalse;
    xui32 cur = pCallCtx->timer.tmVal[id];
    if (cur != 0 && sipcall::isValidTimerId(pCallCtx->callId, id, cur)) {
        bkTTmCancel(cur);
        pCallCtx->timer.tmVal[id] = 0;
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bkTTmCancel(callId:0x%lx id:%s)", (unsigned long)pCallCtx->callId,
             STR_SipCallTimerId(id));
    }
    SipCallTimerArg arg{};
    arg.callId = pCallCtx->callId;
    arg.timerId = id;
    BkTTmInfo info{};
    info.mTimeMsec = (BkTTmMsec64)expires * 1000; // 64 bits: never wraps into a short timer
    info.mRepeatNum = 1;
    info.mUserPtr = nullptr;
    info.mArg = &arg;
    info.mArgSize = sizeof(arg);
    info.mTTmHandle = sipCallHandleTimer;
    info.mRes = TTM_100Msec;
    info.mChunkSize = 0;
    xui32 tmId = 0;
    if (bkTTmSet(info, &tmId) != bkRtn_SUCCESS || tmId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL bkTTmSet(callId:0x%lx SipCallTimerId:%s expires:%d)",
             (unsigned long)pCallCtx->callId, STR_SipCallTimerId(id), (int)expires);
        return uFalse;
    }
    pCallCtx->timer.tmVal[id] = tmId;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "OK bkTTmSet(callId:0x%lx SipCallTimerId:%s expires:%d tmVal:%u)",
         (unsigned long)pCallCtx->callId, STR_SipCallTimerId(id), (int)expires, tmId);
    return uTrue;
}

Boolean sipCallHandleTimer(BkTTm* pTTm)
{
    if (pTTm == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pTTm");
        return uFalse;
    }
    SipCallTimerArg a;
    if (!sipTimerArgOf(*pTTm, &a)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "pTTm->mArg is invalid");
        return uFalse;
    }
    // A call's own wait running out (the peer's answer or ACK not come, the
    // call's end) is the call's course, not a fault of the node.
    if (a.timerId != sipCallTimerId_Sess_refresh_await)
        ULOG(LOG_DEB0, MOD_APP, kSrc, "timerArg.callId:0x%lx timerArg.timerId:%s", (unsigned long)a.callId,
             STR_SipCallTimerId(a.timerId));
    // Routed by call id: a slot reused by a newer call is not found.
    SipCallCtx* c = nullptr;
    if (!sipCallFindCtx(a.callId, &c)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "no call context");
        return uFalse;
    }
    if (a.timerId < 0 || a.timerId >= sipCallTimerId_Max) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "invalid SipCallTimerId(%d)", (int)a.timerId);
        return uFalse;
    }
    // Only the timer the call holds acts, not one replaced uncancelled.
    if (c->timer.tmVal[a.timerId] != pTTm->mTmID) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) timer(%u) is not the call's %s(%u)", (unsigned long)a.callId,
             (unsigned)pTTm->mTmID, STR_SipCallTimerId(a.timerId), (unsigned)c->timer.tmVal[a.timerId]);
        return uFalse;
    }
    // Cleared first: the handler may start the same timer again.
    c->timer.tmVal[a.timerId] = 0;
    SipCallBsmEvt evt{};
    evt.evtId = sipCallTimerEvt_Respond_await_expired + (xui32)a.timerId;
    sipCallBSM(&evt, c);
    return uTrue;
}
