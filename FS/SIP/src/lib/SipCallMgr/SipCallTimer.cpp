// Stopping call timers and telling whether a stored id is still the call's.
#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipTimerArg.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "SipCallTimerInt.h"

namespace {
const char kSrc[] = "SipCallTimer.cpp";
} // namespace

// Looks the timer up by its number and compares the argument sipCallSetTimer stored in it with the
// caller's pair; a failed lookup or an unreadable argument counts as not the call's.
Boolean sipcall::isValidTimerId(SipCallId callId, SipCallTimerId id, xui32 tmVal)
{
    if (callId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipCallId is invalid");
        return uFalse;
    }
    if (tmVal == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "tmVal");
        return uFalse;
    }
    BkTTm t{};
    if (bkTTmGetUserTTm(tmVal, &t) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL bkTTmGetUserTTm", (unsigned long)callId);
        return uFalse;
    }
    SipCallTimerArg a;
    if (!sipTimerArgOf(t, &a)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) bkTTm.mArg is invalid", (unsigned long)callId);
        return uFalse;
    }
    // Both parts must match: if a number kept in the refresh slot now belongs to the same call's
    // expiration timer, callId agrees but timerId does not, and the result is uFalse.
    if (a.callId == callId && a.timerId == id)
        return uTrue;
    ULOG(LOG_MIN, MOD_APP, kSrc,
         "callId:0x%lx) invalid SipCallTimerArg(callId:0x%lx timerId:%s) callCtx(callId:0x%lx timerId:%s)",
         (unsigned long)callId, (unsigned long)a.callId, STR_SipCallTimerId(a.timerId), (unsigned long)callId,
         STR_SipCallTimerId(id));
    return uFalse;
}

void sipCallCancelTimer(SipCallCtx* pCallCtx, SipCallTimerId id)
{
    if (pCallCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCallCtx");
        return;
    }
    int first = id, last = id;
    // sipCallTimerId_Max names no timer of its own but asks for all of them, slots 0 to Max - 1,
    // as mUnloadCallCtx does.
    if (id == sipCallTimerId_Max) {
        first = 0;
        last = sipCallTimerId_Max - 1;
    } else if (id < 0 || id > sipCallTimerId_Max) {
        return;
    }
    for (int i = first; i <= last; i++) {
        xui32 tm = pCallCtx->timer.tmVal[i];
        // bkTTmCancel gets only the number, so a reused one would stop a stranger's timer; a stale
        // number stays in its slot until sipCallSetTimer overwrites it.
        if (tm == 0 || !sipcall::isValidTimerId(pCallCtx->callId, (SipCallTimerId)i, tm))
            continue;
        bkTTmCancel(tm);
        // With the slot at 0, sipCallHandleTimer turns away a late expiry of this timer, since its
        // id no longer matches.
        pCallCtx->timer.tmVal[i] = 0;
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bkTTmCancel(callId:0x%lx id:%s)", (unsigned long)pCallCtx->callId,
             STR_SipCallTimerId((SipCallTimerId)i));
    }
}
