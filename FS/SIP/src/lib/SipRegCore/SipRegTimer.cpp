// The binding timers: arming, cancelling, and the expiry as a timer event
// of the binding state machine. Timer ids are reused by the wheel, so a
// stored id is acted on only while the live timer's argument names this
// binding and kind.
#include "FS/SIP/SipRegCore/SipRegTimer.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipTimerArg.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegBsm.h"
#include "SipRegSpan.h"

namespace {

const char kSrc[] = "SipRegTimer.cpp";

// Indexed by the value of SipRegTimerId, so the order has to follow the enum. A new kind also
// needs a case in field, sipRegCancelTimer and sipRegHandleTimer.
const xc8* const kTimerIdNames[] = {
    "sipRegTimerId_unknown",
    "sipRegTimerId_reg_await",
    "sipRegTimerId_refresh_await",
    "sipRegTimerId_all",
};

// Gives the place in the row where the id of this kind of timer is kept; zero there means none is
// armed. sipRegTimerId_all has no field and gives nullptr, so callers must narrow the kind first
// or check the result.
xui32* field(SipRegBindCtx* pBinding, SipRegTimerId id)
{
    switch (id) {
    case sipRegTimerId_reg_await:
        return &pBinding->reg_await_timer;
    case sipRegTimerId_refresh_await:
        return &pBinding->refresh_await_timer;
    default:
        return nullptr;
    }
}

Boolean isValidTimerId(SipRegBindId bindId, SipRegTimerId id, xui32 tmVal)
{
    SipRegSpan span(kSrc, "isValidTimerId", __LINE__);
    if (bindId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipRegBindId is invalid");
        return uFalse;
    }
    if (tmVal == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "tmVal");
        return uFalse;
    }
    // The live timer is looked up by its id, and the argument it carries is then compared with
    // what the caller expects.
    BkTTm t{};
    if (bkTTmGetUserTTm(tmVal, &t) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) FAIL bkTTmGetUserTTm", (unsigned long)bindId);
        return uFalse;
    }
    SipRegTimerArg a;
    if (!sipTimerArgOf(t, &a)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) bkTTm.mArg is invalid", (unsigned long)bindId);
        return uFalse;
    }
    // Both parts must match. Say the row holds id 40, but 40 now belongs to a timer of another
    // binding: the argument names that binding, the answer is uFalse, and the other timer keeps
    // running.
    if (a.bindId == bindId && a.timerId == id)
        return uTrue;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc,
         "bindId:0x%lx) invalid SipRegTimerArg(bindId:0x%lx timerId:%s) bindCtx(bindId:0x%lx timerId:%s)",
         (unsigned long)bindId, (unsigned long)a.bindId, STR_SipRegTimerId(a.timerId), (unsigned long)bindId,
         STR_SipRegTimerId(id));
    return uFalse;
}

void cancelOne(SipRegBindCtx* pBinding, SipRegTimerId id)
{
    // f is used unchecked because sipRegCancelTimer passes only the two kinds that have a field.
    xui32* f = field(pBinding, id);
    // If the id no longer names this binding's timer, nothing is cancelled and the field keeps its
    // old value.
    if (*f == 0 || !isValidTimerId(pBinding->bindId, id, *f))
        return;
    bkTTmCancel(*f);
    *f = 0;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bindId:0x%lx) %s canceled", (unsigned long)pBinding->bindId,
         STR_SipRegTimerId(id));
}

} // namespace

const xc8* STR_SipRegTimerId(SipRegTimerId id)
{
    // The cast to unsigned turns a negative value into a large one, so a single comparison covers
    // both ends of the table.
    return (xui32)id < sizeof(kTimerIdNames) / sizeof(kTimerIdNames[0]) ? kTimerIdNames[id] : "unknown_SipRegTimerId";
}

// expires is in seconds. A zero is refused before the old timer is touched, so it does not work as
// a way to cancel. An armed timer of the same kind is cancelled first, and the field takes the new
// id only once the new timer is set.
Boolean sipRegSetTimer(SipRegBindCtx* pBinding, SipRegTimerId id, xui32 expires)
{
    SipRegSpan span(kSrc, "sipRegSetTimer", __LINE__);
    if (pBinding == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pBinding");
        return uFalse;
    }
    if (expires == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "expires");
        return uFalse;
    }
    xui32* f = field(pBinding, id);
    if (f == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid timer id(%d)", (int)id);
        return uFalse;
    }
    if (*f != 0)
        sipRegCancelTimer(pBinding, id);
    SipRegTimerArg arg{};
    arg.bindId = pBinding->bindId;
    arg.timerId = id;
    BkTTmInfo info{};
    // For example, 5,000,000 seconds are 5,000,000,000 ms, more than the 4,294,967,295 that 32
    // bits can hold.
    info.mTimeMsec = (BkTTmMsec64)expires * 1000; // 64 bits: a long expiry never wraps
    info.mRepeatNum = 1;
    info.mUserPtr = nullptr;
    info.mArg = &arg;
    info.mArgSize = sizeof(arg);
    info.mTTmHandle = sipRegHandleTimer;
    info.mRes = TTM_100Msec;
    info.mChunkSize = 0;
    xui32 tmId = 0;
    // An id of zero counts as a failure even with a success code, because zero in the row means
    // that no timer is armed.
    if (bkTTmSet(info, &tmId) != bkRtn_SUCCESS || tmId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL bkTTmSet(bindId:0x%lx SipRegTimerId:%s expires:%d)",
             (unsigned long)pBinding->bindId, STR_SipRegTimerId(id), (int)expires);
        return uFalse;
    }
    *f = tmId;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "OK bkTTmSet(bindId:0x%lx SipRegTimerId:%s expires:%d)",
         (unsigned long)pBinding->bindId, STR_SipRegTimerId(id), (int)expires);
    return uTrue;
}

void sipRegCancelTimer(SipRegBindCtx* pBinding, SipRegTimerId id)
{
    SipRegSpan span(kSrc, "sipRegCancelTimer", __LINE__);
    if (pBinding == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pBinding");
        return;
    }
    switch (id) {
    case sipRegTimerId_reg_await:
    case sipRegTimerId_refresh_await:
        cancelOne(pBinding, id);
        return;
    case sipRegTimerId_all:
        // Each kind is checked and cancelled by itself, so a stale id in one field does not keep
        // the other timer from being cancelled.
        cancelOne(pBinding, sipRegTimerId_reg_await);
        cancelOne(pBinding, sipRegTimerId_refresh_await);
        return;
    default:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid timer id(%d)", (int)id);
        return;
    }
}

// Runs when a timer set by sipRegSetTimer expires. The binding is found again from the id in the
// argument, the kind is turned into an event, and the state machine does the rest. uFalse means
// that no event was delivered.
Boolean sipRegHandleTimer(BkTTm* pTTm)
{
    SipRegSpan span(kSrc, "sipRegHandleTimer", __LINE__);
    if (pTTm == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pTTm");
        return uFalse;
    }
    SipRegTimerArg a;
    if (!sipTimerArgOf(*pTTm, &a)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "pTTm->mArg is invalid");
        return uFalse;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) timerArg.timerId(%s)", (unsigned long)a.bindId,
         STR_SipRegTimerId(a.timerId));
    // Found by id: a row taken again by a newer binding is not this one.
    SipRegBindCtx* b = nullptr;
    if (!sipRegFindBindCtx(a.bindId, &b) || b == nullptr) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "no binding context");
        return uFalse;
    }
    SipRegEvt evt{};
    switch (a.timerId) {
    case sipRegTimerId_reg_await:
        evt.evtId = sipRegTimerEvt_Reg_await_expired;
        break;
    case sipRegTimerId_refresh_await:
        evt.evtId = sipRegTimerEvt_Refresh_await_expired;
        break;
    // sipRegTimerId_all ends here too. Only kinds with a field get past the switch, which is why
    // the result of field is used below without a null check.
    default:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid SipRegTimerId(%d)", (int)a.timerId);
        return uFalse;
    }
    // Only the timer the binding holds acts: one replaced without being
    // cancelled must not end a binding refreshed since.
    xui32* f = field(b, a.timerId);
    // If the row holds 52 and timer 40 expires, 40 is an older one and is dropped. The field stays
    // as it is, so timer 52 still counts.
    if (*f != pTTm->mTmID) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) timer(%u) is not the binding's %s(%u)", (unsigned long)a.bindId,
             (unsigned)pTTm->mTmID, STR_SipRegTimerId(a.timerId), (unsigned)*f);
        return uFalse;
    }
    // Cleared first: the handler may arm the same kind again.
    *f = 0;
    // The binding is not touched after this call, so the state machine is free to remove it. Its
    // outcome does not change the return value.
    sipRegBindBSM(&evt, b);
    return uTrue;
}
