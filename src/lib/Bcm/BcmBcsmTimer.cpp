// The one guard timer of a context: a one-shot timer of the 100 ms wheel
// whose expiry becomes a timer-class event of the context's engine.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmMain.h"

namespace {
const char kSrc[] = "BcmBcsmTimer";
} // namespace

// Intervals are in milliseconds. The sequential forking one is read from the process object at
// each call and scaled by 1000, so a setting of 20 gives 20000, and a reloaded setting reaches the
// next timer set but not one already running. Without a process object it is 0.
BkTTmMsec64 BcmBcsm::sGetInterval(B_bcsmTimer timer)
{
    switch (timer) {
    case BCSM_TIMER_Terminated: return 1000;
    case BCSM_TIMER_RxQuery: return 3000;
    case BCSM_TIMER_SeqFork: return BcmMain::sInstance != nullptr ? (BkTTmMsec64)BcmMain::sInstance->mSeqForkIntv * 1000 : 0;
    default: return 5000;
    }
}

Boolean bcmBcsmSetTimer(void* pCTX, B_bcsmTimer timer, BkTTmHandle handle)
{
    return bcmBcsmSetTimerFor(pCTX, timer, BcmBcsm::sGetInterval(timer), handle);
}

// A context holds one timer id, so setting a timer replaces whichever one is running, whatever its
// kind. On uFalse the context is left with no timer id, except for a null context, which is
// refused before anything is touched.
Boolean bcmBcsmSetTimerFor(void* pCTX, B_bcsmTimer timer, BkTTmMsec64 interval, BkTTmHandle handle)
{
    if (pCTX == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : pCTX is NULL", __func__);
        return uFalse;
    }
    BcsmCtx* ctx = (BcsmCtx*)pCTX;
    if (ctx->mTimerId != 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(0x%lx:%lu) have timer(%u) %s. try cancel", __func__,
             (unsigned long)ctx->mCtxId, (unsigned long)ctx->mCtxId, (unsigned)ctx->mTimerId, STR_B_bcsmTimer(timer));
        // The result of the cancel is not examined. If the old timer's expiry still arrives, the
        // handler finds that its id differs from the context's and drops it.
        bkTTmCancel(ctx->mTimerId);
    }
    ctx->mTimerId = 0;

    // The kind travels as an xui32 because bcmBcsmTimerHandler accepts an argument of exactly that
    // size.
    xui32 kind = (xui32)timer;
    BkRtn rc = bkTTmSet(interval, 1, handle != nullptr ? handle : bcmBcsmTimerHandler, pCTX, &ctx->mTimerId, &kind,
                        (xui16)sizeof(kind), TTM_100Msec, 0);
    // An id of 0 means "no timer" throughout this code, so a timer reported with id 0 could not be
    // cancelled or matched later and counts as a failure.
    if (rc != bkRtn_SUCCESS || ctx->mTimerId == 0) {
        ctx->mTimerId = 0;
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(0x%lx:%lu) bkTTmSet(%u) fail. %s", __func__,
             (unsigned long)ctx->mCtxId, (unsigned long)ctx->mCtxId, (unsigned)interval, STR_B_bcsmTimer(timer));
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ctxId(0x%lx:%lu) %s set OK. interval(%u) timerID(%u)", __func__,
         (unsigned long)ctx->mCtxId, (unsigned long)ctx->mCtxId, STR_B_bcsmTimer(timer), (unsigned)interval,
         (unsigned)ctx->mTimerId);
    return uTrue;
}

// The timer argument only labels the log line: the context's current timer is cancelled whatever
// its kind. Having none running is also a success.
Boolean bcmBcsmCancelTimer(void* pCTX, B_bcsmTimer timer)
{
    if (pCTX == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : pCTX is NULL", __func__);
        return uFalse;
    }
    BcsmCtx* ctx = (BcsmCtx*)pCTX;
    if (ctx->mTimerId != 0) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ctxId(0x%lx:%lu) %s timer(%u) cleared", __func__,
             (unsigned long)ctx->mCtxId, (unsigned long)ctx->mCtxId, STR_B_bcsmTimer(timer), (unsigned)ctx->mTimerId);
        bkTTmCancel(ctx->mTimerId);
    }
    ctx->mTimerId = 0;
    return uTrue;
}

// Forgets the id without cancelling anything, so this suits a context being prepared, not one
// whose timer should stop.
Boolean bcmBcsmInitTimer(void* pCTX)
{
    if (pCTX == nullptr)
        return uFalse;
    ((BcsmCtx*)pCTX)->mTimerId = 0;
    return uTrue;
}

Boolean bcmBcsmTimerHandler(BkTTm* tm)
{
    if (tm == nullptr)
        return uFalse;
    if (tm->mArgSize != sizeof(xui32) || tm->mArg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Invalid ArgSize(%u)...timer(%u)", __func__, (unsigned)tm->mArgSize,
             (unsigned)tm->mTmID);
        return uFalse;
    }
    if (tm->mUserPtr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Invalid UserPtr..  timer(%u)", __func__, (unsigned)tm->mTmID);
        return uFalse;
    }
    BcsmCtx* ctx = (BcsmCtx*)tm->mUserPtr;
    // The context cancelled or restarted its timer, or was reused, since.
    if (ctx->mTimerId != tm->mTmID) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(0x%lx:%lu) have timer(%u). but expired timer(%u)", __func__,
             (unsigned long)ctx->mCtxId, (unsigned long)ctx->mCtxId, (unsigned)ctx->mTimerId, (unsigned)tm->mTmID);
        return uFalse;
    }
    xui32 kind;
    memcpy(&kind, tm->mArg, sizeof(kind));
    B_bcsmType type = bcmUtilGetBcsmType(ctx->mCtxId);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ctxId(0x%lx:%lu) %s timer(%u) expired", __func__,
         (unsigned long)ctx->mCtxId, (unsigned long)ctx->mCtxId, STR_B_bcsmTimer((B_bcsmTimer)kind),
         (unsigned)tm->mTmID);
    // Cleared before the engine runs, so that an action which sets a new timer neither cancels the
    // expired one nor has its new id wiped afterwards.
    ctx->mTimerId = 0;
    BcmMain* m = BcmMain::sInstance;
    // The unsigned comparison turns a negative type into a large number, so one test keeps the
    // index inside mBcsm at both ends.
    BcmBcsm* engine = m != nullptr && (xui32)type < (xui32)BCSM_TYPE_max ? m->mBcsm[type] : nullptr;
    if (engine == nullptr)
        return uTrue;
    // mSetEvent hands over the event and mProcPic then runs the engine, so the expiry is worked
    // off within this callback.
    engine->mSetEvent(ctx, bcmEvtId(bcmEvtClass_timer, kind), nullptr);
    engine->mProcPic();
    return uTrue;
}
