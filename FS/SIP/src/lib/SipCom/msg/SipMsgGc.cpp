// Garbage collection: messages older than a time-to-live are freed, a slice
// of the message table per run of a repeating timer.
#include "BASE/Bk/BkTTm.h"
#include "SipMsgOps.h"

namespace {

const char kSrc[] = "SipMsg.cpp";

// Follows gettimeofday: 0 means success, and mDoGarbageCollect gives up its run on anything else.
int wallClock(timeval* tv) { return gettimeofday(tv, nullptr); }

} // namespace

// The clock is reached through this pointer, so it can be exchanged. A replacement must fill the
// timeval, return 0 on success and count from the same origin as mStartTime, since ages are the
// difference of the two.
SipMsgClockFn sipMsgGetTimeOfDayFn = wallClock;

// Both times are in milliseconds. Switching on arms a repeating timer that calls
// sipMsgGarbageHandle with this factory as its user pointer, so the factory must live as long as
// the timer. Switching off cancels the timer, and succeeds if there is none.
SipRtn SipMsgFactory::mSetGarbageCollect(BkWorld* pWorld, Boolean on, xui32 ttl, xui32 checkTmr)
{
    if (pWorld == nullptr) {
        sipMsgOpsLogZero(kSrc, "mSetGarbageCollect", "pWorld");
        return sipRtn_InvalParam;
    }
    mDoGC = on;
    if (on) {
        xui32 tmId = 0;
        // The table is tested first, so no timer is armed without one. The period is counted in
        // units of 100 ms with the remainder dropped: 5000 gives 50, and so does 5050.
        if (mMsgUId == nullptr ||
            bkMTmSet(pWorld, (BkTTmMsec64)(checkTmr / 100), 0, sipMsgGarbageHandle, this, &tmId, nullptr, 0,
                     TTM_100Msec, 0) != bkRtn_SUCCESS ||
            tmId == 0) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "mSetGarbageCollect] bkMTmSet() Fail()");
            return sipRtn_InternalErr;
        }
        // Switched on again: the new timer replaces the running one, so
        // there is never more than one.
        if (mGCTmrId != 0)
            bkMTmCancel(mGCWorld, mGCTmrId);
        // Stored only after the new timer is running; had arming failed, the old timer's id and
        // settings would still be in place.
        mGCTmrId = tmId;
        mGCWorld = pWorld;
        mTTL4GC = ttl;
        mCheckTmr = checkTmr;
        // Sets how far one run advances through the ids. With 10000 buckets and checkTmr 5000 it
        // is 10000 / 50 = 200. A table of 30 buckets would give 0, and the sweep would never move
        // on, hence the minimum of 1.
        mSearchCnt = mMsgUId->mMaxBucketNum / (checkTmr / 100);
        if (mSearchCnt == 0)
            mSearchCnt = 1;
        mRestCnt = 1;
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "mSetGarbageCollect] mTTL4GC(%d), mCheckTmr(%d), mSearchCnt(%d), mRestCnt(%d)",
             (int)mTTL4GC, (int)mCheckTmr, (int)mSearchCnt, (int)mRestCnt);
        return sipRtn_OK;
    }
    if (mGCTmrId != 0) {
        // When the cancel fails the id is kept, so a later call can try again. Runs that still
        // come do nothing, because mDoGC is already off.
        if (bkMTmCancel(mGCWorld, mGCTmrId) != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "mSetGarbageCollect] bkTTmCancel(%d) Fail()", (int)mGCTmrId);
            return sipRtn_InternalErr;
        }
        // A cancelled id may later name another timer of the world.
        mGCTmrId = 0;
    }
    return sipRtn_OK;
}

SipRtn SipMsgFactory::mDoGarbageCollect()
{
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "mDoGarbageCollect] mDoGC(%s)", mDoGC ? "YES" : "NO");
    if (!mDoGC)
        return sipRtn_OK;
    if (mMsgUId == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mDoGarbageCollect : mMsgUId is null. first mInitMem()");
        return sipRtn_NotInit;
    }
    xui32 highest = (xui32)mMsgUId->mMaxBucketIndex;
    // The slice includes both ends. With mSearchCnt 200 and highest 450 the runs cover 1 to 201,
    // 201 to 401 and 401 to 450, then start over at 1. An id on a border is looked at twice.
    xui32 end = mRestCnt + mSearchCnt < highest ? mRestCnt + mSearchCnt : highest;
    timeval now{};
    if (sipMsgGetTimeOfDayFn(&now) != 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mDoGarbageCollect] gettimeofday() Fail");
        return sipRtn_SysOperFail;
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "mDoGarbageCollect] mRestCnt:%d, maxCnt:%d, mSearchCnt:%d", (int)mRestCnt,
         (int)end, (int)mSearchCnt);
    // Whole seconds only: a time-to-live of 1500 ms counts as 1 second, one below 1000 ms as 0.
    xui32 ttlSec = mTTL4GC / 1000;
    for (xui32 id = mRestCnt; id <= end; id++) {
        SipMsg* m = nullptr;
        if (!mMsgUId->mFind((xi32)id, &m))
            continue;
        // The fraction of a second is ignored, so the age can be off by almost one second. If the
        // clock was set back the age is negative, and the signed comparison keeps the message.
        long age = (long)(now.tv_sec - m->mStartTime.tv_sec);
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "mDoGarbageCollect] Diff:%d, TTLSecond:%d", (int)age, (int)ttlSec);
        if (age >= (long)ttlSec) {
            ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "mDoGarbageCollect] currTime:%d, startime:%d", (int)now.tv_sec,
                 (int)m->mStartTime.tv_sec);
            mDelete(id);
            ULOG(LOG_CRIT, MOD_LIBPS, kSrc, "mDoGarbageCollect] Msg[%d] is deleted", (int)id);
        }
    }
    mRestCnt = end >= highest ? 1 : mRestCnt + mSearchCnt;
    return sipRtn_OK;
}

Boolean sipMsgGarbageHandle(BkTTm* bkTTm)
{
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<sipMsgGarbageHandle]> begin ");
    if (bkTTm == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipMsgGarbageHandle] bkTTm is NULL");
        return uFalse;
    }
    auto* f = static_cast<SipMsgFactory*>(bkTTm->mUserPtr);
    // The return value tells the timer whether to go on: uTrue keeps it repeating, uFalse ends it.
    // Switched-off collection counts as success in mDoGarbageCollect.
    if (f == nullptr || f->mDoGarbageCollect() != sipRtn_OK) {
        // The id is cleared only if it still names this timer; otherwise it belongs to a newer
        // one, which must remain cancellable.
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipMsgGarbageHandle] mDoGarbageCollect() Fail()");
        // The timer ends with this run.
        if (f != nullptr && f->mGCTmrId == bkTTm->mTmID)
            f->mGCTmrId = 0;
        return uFalse;
    }
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<sipMsgGarbageHandle]> end ");
    return uTrue;
}

SipRtn sipMsgSetGarbageCollection(BkWorld* pWorld, Boolean on, xui32 ttl, xui32 checkTmr)
{
    if (pWorld == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipMsgSetGarbageCollection] pWorld is NULL");
        return sipRtn_BadArg;
    }
    SIP_MSG_OPS_FRAME(kSrc, mSetGarbageCollect(pWorld, on, ttl, checkTmr));
}
