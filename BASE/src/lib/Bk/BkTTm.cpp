// Timing wheels: building, starting, running, cancelling and looking up
// timers, and the service clock.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkUtil.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"

// Runs timers on rings of slots: each tick a wheel empties one slot, which holds the nodes due
// then. A sensor timer of the world drives the finest wheel, and that wheel turns the coarser one
// behind it whenever it comes round to slot 0, so far timers move inward as they come near. The
// wheel of a resolution must be built by bkTTmInit or bkMTmInit before a set can use it. Nodes
// come from one pool per world, whose id list leads cancel and lookup back to them. The world
// bound by bkTTmInit is kept in g_BkTTmWorld for the calls that take no world.
BkWorld*   g_BkTTmWorld = nullptr;
// Last clock reading in nanoseconds, 0 until there is one. Uncached reads and the building of a
// driving wheel refresh it; the ticks in mUnitTickHandle do not.
BkTTmClkHR g_CacheHighResClk = 0;

namespace {

const char* const kSrc = "BkTTm";

// When set, it replaces clock_gettime for the readings taken here. It must keep the same contract,
// 0 on success and errno set on failure, because bkTTmGetMonotonicLinux decides on errno.
BkTTmClockFn sClockFn = nullptr;
// Changes at most once, to CLOCK_REALTIME after an EINVAL, and then stays so for the life of the
// process.
clockid_t    sClkId = CLOCK_MONOTONIC;

// Far beyond the outermost wheel, yet small enough that the wheel sums
// cannot overflow.
constexpr BkTTmMsec64 kFarMsec = (BkTTmMsec64)1 << 56;

constexpr xui32       k100MsecSlots = 4096;
// Each span is the tick of the next coarser wheel: 4096 slots of 100 ms make 409600 ms, 512 slots
// of that make 209715200 ms, and 512 of those make 107374182400 ms, about 1242 days. A tick must
// stay equal to one full turn of the finer wheel, or the cascade at slot 0 falls out of step.
constexpr BkTTmMsec64 kSpan100 = 409600;
constexpr BkTTmMsec64 kSpan100c1 = 209715200;
constexpr BkTTmMsec64 kSpan100c2 = 107374182400LL;

int sReadClock(clockid_t id, timespec* tp)
{
    return sClockFn != nullptr ? sClockFn(id, tp) : clock_gettime(id, tp);
}

// Keeps the low 32 bits of a pointer, because the log prints it with %08x.
unsigned int hx(const void* p)
{
    return (unsigned int)(uintptr_t)p;
}

// Next multiple of tick at or after v: 1234 with a tick of 100 gives 1300, and 1300 stays 1300.
// tick must not be 0.
BkTTmMsec64 sRoundUp(BkTTmMsec64 v, BkTTmMsec64 tick)
{
    BkTTmMsec64 r = v % tick;
    return r == 0 ? v : v + (tick - r);
}

} // namespace

// ---------------------------------------------------------------------------
// Clock

void bkTTmSetClockFn(BkTTmClockFn fn)
{
    // A null fn brings clock_gettime back.
    sClockFn = fn;
}

// Returns 0 with tp filled, or -1. When the monotonic clock is refused with EINVAL, the id is
// swapped and read again in the same call, so the caller that meets the swap still gets a time.
int bkTTmGetMonotonicLinux(timespec* tp)
{
    if (tp == nullptr)
        return -1;
    if (sReadClock(sClkId, tp) == 0)
        return 0;
    // Saved before logging, since the log call may change errno.
    int e = errno;
    ULOG(LOG_CRIT, MOD_APP, kSrc, "bkTTmGetMonotonicLinux: clock_gettime clk_id=%d fail(%d):%s",
         (int)sClkId, e, strerror(e));
    if (sClkId != CLOCK_MONOTONIC || e != EINVAL)
        return -1;
    sClkId = CLOCK_REALTIME;
    ULOG(LOG_CRIT, MOD_APP, kSrc, "bkTTmGetMonotonicLinux: new clk_id=%d", (int)sClkId);
    if (sReadClock(sClkId, tp) != 0) {
        // Success here would hand out an unwritten reading.
        e = errno;
        ULOG(LOG_CRIT, MOD_APP, kSrc, "bkTTmGetMonotonicLinux: clock_gettime clk_id=%d fail(%d):%s",
             (int)sClkId, e, strerror(e));
        return -1;
    }
    return 0;
}

// Splits a reading into seconds and microseconds: a cached 5250000000 ns becomes 5 s and 250000
// us. With useCache no clock is read. A failed reading leaves both tv and the cache as they were.
xi32 bkTTmGetHighResClk(timeval* tv, Boolean useCache)
{
    if (tv == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "bkTTmGetHighResClk: tv is NULL");
        return -1;
    }
    if (useCache == uTrue) {
        tv->tv_sec = g_CacheHighResClk / 1000000000LL;
        tv->tv_usec = (g_CacheHighResClk % 1000000000LL) / 1000;
        return 0;
    }
    timespec ts;
    if (bkTTmGetMonotonicLinux(&ts) != 0)
        return -1;
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    g_CacheHighResClk = (BkTTmClkHR)ts.tv_sec * 1000000000LL + ts.tv_nsec;
    return 0;
}

// Returns nanoseconds. 0 stands for a failed reading, but with useCache it can also mean that the
// cache was never filled.
BkTTmClkHR bkTTmGetHighResClk(Boolean useCache)
{
    if (useCache == uTrue)
        return g_CacheHighResClk;
    timespec ts;
    if (bkTTmGetMonotonicLinux(&ts) != 0)
        return 0;
    g_CacheHighResClk = (BkTTmClkHR)ts.tv_sec * 1000000000LL + ts.tv_nsec;
    return g_CacheHighResClk;
}

// ---------------------------------------------------------------------------
// One slot

void BkTTmTimingWheel::mInit(BkTTmEntity* entity)
{
    mEntity = entity;
    // The list and the count must agree: mUnitTickHandle loops on mNodeCnt, while mDeleteFirst
    // looks at mList.
    mList = nullptr;
    mNodeCnt = 0;
}

// Links node into the ring and makes it the head. After A and then B, mList is B and its mPrev is
// A, the one mDeleteFirst takes. The links are overwritten, so node must not sit in another slot.
void BkTTmTimingWheel::mInsert(BkTTmNode* node)
{
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mInsert: Before mNodeCnt=%d", (int)mNodeCnt);
    if (mList == nullptr) {
        // A lone node points at itself, which is how mDelete recognises the last one.
        node->mNext = node;
        node->mPrev = node;
    } else {
        node->mNext = mList;
        node->mPrev = mList->mPrev;
        mList->mPrev->mNext = node;
        mList->mPrev = node;
    }
    // The head is the newest, so its predecessor is the oldest.
    mList = node;
    mNodeCnt++;
    // Lets sCancel unlink the node without searching for its slot.
    node->mWheel = this;
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mInsert: mNodeCnt=%d", (int)mNodeCnt);
}

// node must be linked in this slot. Clearing mWheel marks it as being in no slot, and sCancel goes
// by that to choose between freeing and marking.
void BkTTmTimingWheel::mDelete(BkTTmNode* node)
{
    if (node->mNext == node) {
        mList = nullptr;
    } else {
        node->mPrev->mNext = node->mNext;
        node->mNext->mPrev = node->mPrev;
        if (mList == node)
            mList = node->mNext;
    }
    node->mNext = nullptr;
    node->mPrev = nullptr;
    node->mWheel = nullptr;
    mNodeCnt--;
}

BkTTmNode* BkTTmTimingWheel::mDeleteFirst()
{
    if (mList == nullptr)
        return nullptr;
    // Nodes leave a slot in the order they came in, whether they are run or passed on to a finer
    // wheel.
    BkTTmNode* oldest = mList->mPrev;
    mDelete(oldest);
    return oldest;
}

// ---------------------------------------------------------------------------
// Id resolution shared by cancel and lookup

namespace {

// Ends a timer in one of two ways: a node waiting in a slot is unlinked and freed at once, while a
// node outside a slot or in its callback is only marked. uFalse means that there is no pool or no
// such id.
Boolean sCancel(BkTTmMemPool* pool, xui32 tmId)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "mCancel id=%08x", tmId);
    if (pool == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mCancel : pool is null");
        return uFalse;
    }
    BkTTmTmID  id;
    id.mID = tmId;
    BkTTmNode* node = pool->mIdList.mGetBkTTmData(id);
    if (node == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mCancel id not found id=%08x", tmId);
        return uFalse;
    }
    // A repeated cancel during the same callback counts as done; the first mark is enough.
    if (node->mIsDeletePending != 0) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc,
             "mGetBkTTmData: Fail: mIsDeletePending is already set tmid=%08x mNext=%p mPrev=%p",
             tmId, (void*)node->mNext, (void*)node->mPrev);
        return uTrue;
    }
    // Freeing here would take the node, and the mArg given to the handler, from under
    // mUnitTickHandle. It reads the node again after the handler returns and frees it then.
    if (node->mIsCallbacking != 0) {
        ULOG(LOG_DEB3, MOD_LIBBK, kSrc,
             "mGetBkTTmData: OK: callbackstate set mIsDeletePending tmid=%08x mNext=%p mPrev=%p",
             tmId, (void*)node->mNext, (void*)node->mPrev);
        node->mIsDeletePending = 1;
        return uTrue;
    }
    if (node->mWheel != nullptr) {
        // Unlinking comes first, as the slot would otherwise still lead to a node that has gone
        // back to the pool.
        node->mWheel->mDelete(node);
        pool->mFree(node);
        ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mCancel END id=%08x", tmId);
        return uTrue;
    }
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc,
         "mGetBkTTmData: OK2: callbackstate set mIsDeletePending tmid=%08x mNext=%p mPrev=%p", tmId,
         (void*)node->mNext, (void*)node->mPrev);
    node->mIsDeletePending = 1;
    return uTrue;
}

// Returns the pool's own node, not a copy, so the pointer must not be kept past the end of the
// timer.
BkTTmNode* sGetNode(BkTTmMemPool* pool, xui32 tmId)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "id=%08x", tmId);
    if (pool == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetNode : pool is null");
        return nullptr;
    }
    BkTTmTmID id;
    id.mID = tmId;
    BkTTmNode* node = pool->mIdList.mGetBkTTmData(id);
    if (node == nullptr)
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mGetNode : id not found id=%08x", tmId);
    return node;
}

} // namespace

// ---------------------------------------------------------------------------
// One wheel

BkTTmEntity::BkTTmEntity()
    : mWorld(nullptr), mTickMsec(0), mGrowPercent(10), mTickArray(nullptr), mTickArrayCnt(0),
      mCurrentTick(0), mCurrentTickIdx(0), mIsValid(uFalse), mSensorTimer(nullptr),
      mCascadeRoot(nullptr), mCascadeParent(nullptr), mCascadeChild(nullptr), mMemPool(nullptr)
{
}

BkTTmEntity::~BkTTmEntity()
{
    // Only the slot array belongs to the wheel; nodes still linked in it belong to the pool.
    free(mTickArray);
}

// Builds maxTimeMsec / tickMsec slots, rounded up. With finer null this becomes a driving wheel,
// which registers a sensor timer and takes its start from the clock. Otherwise it hangs itself
// behind finer and starts from that wheel's time, so finer must be initialised first. After uFalse
// the caller has to drop the wheel, whose destructor releases the slots.
Boolean BkTTmEntity::mInit(xui32 tickMsec, BkTTmMsec64 maxTimeMsec, BkTTmEntity* finer)
{
    ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "BkTTmEntity::mInit: tickTimeMsec=%d maxTimeMsec=%lld",
              (int)tickMsec, (long long)maxTimeMsec);
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "this(%p)", (void*)this);
    if (tickMsec == 0)
        return uFalse;
    mTickMsec = tickMsec;
    xui64 cnt = (xui64)((maxTimeMsec + tickMsec - 1) / tickMsec);
    // No constructor runs on this memory, so the loop below has to set up each slot.
    mTickArray = static_cast<BkTTmTimingWheel*>(malloc(cnt * sizeof(BkTTmTimingWheel)));
    if (mTickArray == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "BkTTmTimingWheel Alloc fail");
        return uFalse;
    }
    mTickArrayCnt = (xui32)cnt;
    for (xui32 i = 0; i < mTickArrayCnt; i++)
        mTickArray[i].mInit(this);
    mCascadeChild = nullptr;
    mCascadeParent = finer;
    if (finer != nullptr) {
        finer->mCascadeChild = this;
        mCascadeRoot = finer->mCascadeRoot;
        // Starts at the next boundary the finer wheel will reach. With finer at 1000000 and a tick
        // of 409600 this gives 1228800, just when the finer wheel comes round to slot 0 and calls
        // on this one for the first time.
        mCurrentTick = sRoundUp(finer->mCurrentTick, tickMsec);
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "BkTTmEntity::mInit set cascade callback");
    } else {
        BkSensorTimerOpt opt;
        bkSensorTimerOptSetDefault(&opt);
        opt.mHandleTimer = bkTTmUnitTickHandle;
        opt.mUserPtr = this;
        opt.mInitial = 10;
        opt.mReload = tickMsec;
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "BkTTmEntity::mInit set sensor timer callback");
        // Needs mWorld, which sNewWheel sets before calling mInit.
        BkRtn rtn = bkWorldRegister(mWorld, &opt, &mSensorTimer);
        if (rtn != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBBK, kSrc, "BkTTmEntity::mInit : sensor timer register fail(%u)",
                 (unsigned)rtn);
            mSensorTimer = nullptr;
            return uFalse;
        }
        timespec ts;
        if (bkTTmGetMonotonicLinux(&ts) != 0) {
            // The sensor timer holds this as its user pointer and must not outlive a wheel whose
            // build failed.
            bkWorldUnregister(mWorld, mSensorTimer);
            mSensorTimer = nullptr;
            return uFalse;
        }
        g_CacheHighResClk = (BkTTmClkHR)ts.tv_sec * 1000000000LL + ts.tv_nsec;
        // Nanoseconds become milliseconds, rounded up to a whole tick. mCurrentTick stays a
        // multiple of the tick from here on, since mUnitTickHandle adds whole ticks.
        mCurrentTick = sRoundUp(g_CacheHighResClk / 1000000, tickMsec);
        mCascadeRoot = this;
    }
    // The index is the time within one turn, counted in ticks: 12345 ms on 2000 slots of 1 ms
    // gives 345. mInsert derives slots from the expiry by the same rule, so the two must be
    // changed together.
    mCurrentTickIdx = (xui32)((mCurrentTick % ((BkTTmMsec64)tickMsec * mTickArrayCnt)) / tickMsec);
    mIsValid = uTrue;
    return uTrue;
}

// Starts a timer and returns its id, or 0 on failure. The argument bytes are copied into the node,
// so the caller's buffer may go after the call. A repeatNum of 1 runs once and 3 runs up to three
// times, while 0 goes on until the handler returns something other than uTrue or the timer is
// cancelled.
xui32 BkTTmEntity::mSet(BkTTmMsec64 timeMsec, xui32 repeatNum, void* userPtr, void* arg,
                        xui16 argSize, BkTTmHandle handle, xui16 chunkSize)
{
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc,
         "mSet: timeMsec=%lld repeatNum=%d userPtr=%08x arg=%p argSize=%d tTmHandle=%p",
         (long long)timeMsec, (int)repeatNum, hx(userPtr), arg, (int)argSize, (void*)handle);
    // A world whose pool could not be made still has wheels, and they refuse each set here.
    if (mMemPool == nullptr || argSize > mMemPool->mMaxArgSize) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "BkTTmEntity::mSet invalid argSize=%d", (int)argSize);
        return 0;
    }
    if (timeMsec <= 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "BkTTmEntity::mSet(%p) invalid timeMsec=%d mTickMsec=%d",
             (void*)this, (int)timeMsec, (int)mTickMsec);
        return 0;
    }
    BkTTmNode* node = mMemPool->mAlloc(argSize > chunkSize ? argSize : chunkSize);
    if (node == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "BkTTmEntity::mSet node alloc fail");
        return 0;
    }
    BkTTmMsec64 period = timeMsec < kFarMsec ? timeMsec : kFarMsec;
    node->mRemainRpt = (xi32)repeatNum;
    node->mUserPtr = userPtr;
    // Rounds the period up to whole ticks: 250 ms on a 100 ms wheel becomes 300, and 300 stays
    // 300. The result is at least one tick, so a set made inside a handler cannot land in the slot
    // being emptied.
    node->mGivenTimeMsec = (BkTTmMsec64)mTickMsec * ((period - 1) / mTickMsec + 1);
    node->mExpireTick = mCurrentTick + node->mGivenTimeMsec;
    if (arg != nullptr) {
        memcpy(node->mArg, arg, argSize);
        node->mArgSize = argSize;
    } else {
        node->mArgSize = 0;
    }
    node->mTTmHandle = handle;
    xui32 id = mInsert(node);
    // mInsert leaves a node it could not place with its caller, so it is given back here.
    if (id == 0) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mSet: Fail");
        mMemPool->mFree(node);
        return 0;
    }
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc,
         "mSet: tmid=%08x timeMsec=%lld repeatNum=%d userPtr=%08x arg=%p argSize=%d tTmHandle=%p "
         "chunkSize=%d",
         id, (long long)timeMsec, (int)repeatNum, hx(userPtr), arg, (int)argSize, (void*)handle,
         (int)chunkSize);
    return id;
}

// Places node in this wheel if it is due within one turn, else in the coarser one. With the 100 ms
// wheel at 1000000, a timer of 500000 ms expires at 1500000, which is 5000 ticks ahead and past
// its 4096 slots; the next wheel, standing at 1228800, puts it in slot 3. Returns the id, or 0 if
// the expiry lies beyond the last wheel.
xui32 BkTTmEntity::mInsert(BkTTmNode* node)
{
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mInsert(%p)", (void*)this);
    BkTTmMsec64 diff = node->mExpireTick - mCurrentTick;
    // 64 bits: a far expiry must not wrap into a near slot.
    BkTTmMsec64 offset = diff / (BkTTmMsec64)mTickMsec;
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc,
         "mInsert(%p): mTickMsec=%d offset=%d given=%lld cur=%lld expire=%lld diff=%lld",
         (void*)this, (int)mTickMsec, (int)offset, (long long)node->mGivenTimeMsec,
         (long long)mCurrentTick, (long long)node->mExpireTick, (long long)diff);
    // A node already behind a coarser wheel's time goes back to the finer wheel. The driving wheel
    // has none to turn to and adjusts the offset instead.
    if (offset < 0) {
        if (mCascadeParent != nullptr) {
            ULOG(LOG_CRIT, MOD_APP, kSrc,
                 "mInsert(%p): expire??? offset=%d mTickMsec=%d given=%lld cur=%lld expire=%lld "
                 "diff=%lld",
                 (void*)this, (int)offset, (int)mTickMsec, (long long)node->mGivenTimeMsec,
                 (long long)mCurrentTick, (long long)node->mExpireTick, (long long)diff);
            if (ULOG_ON(LOG_CRIT, MOD_APP))
                mPrint(LOG_CRIT, kSrc, __LINE__, 0);
            return mCascadeParent->mInsert(node);
        }
        ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "mInsert(%p): ADJUST offset=%d arr=%d curidx=%d ch1idx=%d",
             (void*)this, (int)offset, (int)mTickArrayCnt, (int)mCurrentTickIdx,
             mCascadeChild != nullptr ? (int)mCascadeChild->mCurrentTickIdx : -1);
        // Runs an overdue node at the next tick. Its own expiry would map to a slot already
        // passed, which comes up again only later in the turn.
        offset = 1;
    }
    // An offset equal to the slot count would hit the current slot, a whole turn too soon. A
    // single wheel of 2000 slots at 1 ms therefore takes 1999 ms at most.
    if ((xui64)offset >= mTickArrayCnt) {
        if (mCascadeChild != nullptr) {
            ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mInsert(%p): cascaded offset=%d arr=%d", (void*)this,
                 (int)offset, (int)mTickArrayCnt);
            return mCascadeChild->mInsert(node);
        }
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mInsert(%p): No cascade, duration is out of range",
             (void*)this);
        return 0;
    }
    // Offset 0 yields the current slot. That suits a node cascading in, because the finer wheel
    // runs that slot right afterwards.
    xui32 slot;
    // Counted from the index, because an overdue node arrives with its offset forced to 1 and an
    // expiry that no longer fits. For other nodes both ways give the same slot.
    if (offset == 1)
        slot = (mCurrentTickIdx + 1) % mTickArrayCnt;
    else
        slot = (xui32)((node->mExpireTick % ((BkTTmMsec64)mTickArrayCnt * mTickMsec)) / mTickMsec);
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "idx=%d cur=%d offset=%d", (int)slot, (int)mCurrentTickIdx,
         (int)offset);
    mTickArray[slot].mInsert(node);
    return node->mTmID.mID;
}

// Runs one tick: empties the current slot, then steps on. The driving wheel calls the handlers,
// while a coarser wheel hands its nodes to the finer one. Time moves by one tick per call without
// a look at the clock, so wheel time follows the number of calls.
void BkTTmEntity::mUnitTickHandle()
{
    if (mCascadeParent != nullptr)
        ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mUnitTickHandle(%p): mTickMsec=%d cur=%lld", (void*)this,
             (int)mTickMsec, (long long)mCurrentTick);
    // The coarser wheel drops the nodes of the coming turn in before slot 0 runs.
    if (mCurrentTickIdx == 0 && mCascadeChild != nullptr)
        mCascadeChild->mUnitTickHandle();

    BkTTmTimingWheel* slot = &mTickArray[mCurrentTickIdx];
    if (mCascadeParent != nullptr && slot->mNodeCnt != 0)
        ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "CASCADE CNT=%d", (int)slot->mNodeCnt);
    // The count is read afresh on each pass, because a handler may cancel other timers waiting in
    // this slot.
    while (slot->mNodeCnt != 0) {
        BkTTmNode* node = slot->mDeleteFirst();
        if (node == nullptr) {
            ULOG(LOG_CRIT, MOD_APP, kSrc,
                 "=======================================================\nmUnitTickHandle: "
                 "mDeleteFirst error NodeCnt=%d mList=%p\n"
                 "=======================================================",
                 (int)slot->mNodeCnt, (void*)slot->mList);
            // Both are reset together, so that the next turn does not meet a count without a list
            // again.
            slot->mList = nullptr;
            slot->mNodeCnt = 0;
            break;
        }
        ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mUnitTickHandle: CB begin TicknodeCnt=%d TmID=0x%08x",
             (int)slot->mNodeCnt, node->mTmID.mID);
        if (mCascadeParent != nullptr) {
            ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mUnitTickHandle(%p): cascade", (void*)this);
            // The finer wheel stands at slot 0 of the turn now starting. An expiry of 1500000 seen
            // from 1228800 is 2712 ticks of 100 ms ahead and goes to slot 2712. A node that cannot
            // be placed is freed, and its timer ends without a run.
            if (mCascadeParent->mInsert(node) == 0)
                mMemPool->mFree(node);
            continue;
        }
        for (;;) {
            // The handler gets a copy of the fields, so writing to the view does not alter the
            // timer. mArg still refers to the node's own buffer. mRemainRpt counts the present run
            // as well.
            BkTTm view;
            view.mTmID = node->mTmID.mID;
            view.mGivenTimeMsec = node->mGivenTimeMsec;
            view.mRemainRpt = node->mRemainRpt;
            view.mUserPtr = node->mUserPtr;
            view.mArg = node->mArg;
            view.mArgSize = (xui16)node->mArgSize;
            view.mWorld = mWorld;
            // While this is set, sCancel marks the node instead of freeing it. The mark is cleared
            // along with it, so that only a cancel made during this run counts.
            node->mIsCallbacking = 1;
            node->mIsDeletePending = 0;
            ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mUnitTickHandle(%p): expire=%lld cur=%lld",
                 (void*)this, (long long)node->mExpireTick, (long long)mCurrentTick);
            // A timer without a handler is treated as having returned uFalse and ends at its first
            // expiry.
            Boolean ret = node->mTTmHandle != nullptr ? node->mTTmHandle(&view) : uFalse;
            node->mIsCallbacking = 0;
            // A cancel during the run, a result other than uTrue, or the last repeat ends the
            // timer. With repeatNum 3 the handler sees 3, 2 and 1, and the third run is not
            // followed by another. 0 passes this test and is never counted down.
            if (node->mIsDeletePending == 0 && ret == uTrue && node->mRemainRpt != 1) {
                ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mUnitTickHandle: Set Again TmID=0x%08x remain=%d ret=%d",
                     node->mTmID.mID, (int)node->mRemainRpt, (int)ret);
                if (node->mRemainRpt > 0)
                    node->mRemainRpt--;
                // Added to the planned expiry and not to the current time, so the period does not
                // drift. With a period of 300, an expiry of 700 and the wheel at 1500, the handler
                // runs again for 1000 and for 1300, and at 1600 the node goes back into a slot.
                node->mExpireTick += node->mGivenTimeMsec;
                // Fallen behind: catch up within this tick.
                if (node->mExpireTick < mCurrentTick)
                    continue;
                if (mInsert(node) != 0)
                    break;
            }
            node->mIsDeletePending = 0;
            ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "mUnitTickHandle: Cancel TmID=0x%08x remain=%d ret=%d",
                 node->mTmID.mID, (int)node->mRemainRpt, (int)ret);
            // Reached when the timer is over or could not be placed again. This is the last use of
            // the node, after the handler and the log have finished with it.
            mMemPool->mFree(node);
            break;
        }
    }
    // Moves on only once the slot is empty, so a set or re-arm from a handler counts from the tick
    // being run. Time and index step together to keep the relation set up in mInit.
    mCurrentTick += mTickMsec;
    mCurrentTickIdx = (mCurrentTickIdx + 1) % mTickArrayCnt;
}

Boolean BkTTmEntity::mCancel(BkTTmMemPool* pool, xui32 tmId)
{
    return sCancel(pool, tmId);
}

BkTTmNode* BkTTmEntity::mGetNode(BkTTmMemPool* pool, xui32 tmId)
{
    return sGetNode(pool, tmId);
}

// Logs this wheel and the coarser ones behind it; detail adds the filled slots of this wheel
// alone. pFile and line let the log entry name the caller's place.
void BkTTmEntity::mPrint(unsigned int lev, const char* pFile, const int line, xui32 detail)
{
    if ((g_logLev & lev) == 0)
        return;
    for (BkTTmEntity* e = this; e != nullptr; e = e->mCascadeChild) {
        ULOG_AT(lev, MOD_APP, pFile, line,
                "BkTTmEntity: this=%p ticMsec=%d arrCnt=%d curTick=%lld curTickIdx=%d\n\t\t"
                "mIsValid=%d growPercent=%d mTickArray=%p mMemPool=%p mSensorTimer=%p "
                "mCascadeParent=%p mCascadeChild=%p mCascadeRoot=%p",
                (void*)e, (int)e->mTickMsec, (int)e->mTickArrayCnt, (long long)e->mCurrentTick,
                (int)e->mCurrentTickIdx, (int)e->mIsValid, (int)e->mGrowPercent,
                (void*)e->mTickArray, (void*)e->mMemPool, (void*)e->mSensorTimer,
                (void*)e->mCascadeParent, (void*)e->mCascadeChild, (void*)e->mCascadeRoot);
        if (e != this || detail == 0 || e->mTickArray == nullptr)
            continue;
        xui64 sum = 0;
        for (xui32 i = 0; i < e->mTickArrayCnt; i++) {
            if (e->mTickArray[i].mList == nullptr)
                continue;
            ULOG_AT(lev, MOD_APP, pFile, line, "wheel[%d]: nodeCnt=%d", (int)i,
                    (int)e->mTickArray[i].mNodeCnt);
            sum += e->mTickArray[i].mNodeCnt;
        }
        ULOG_AT(lev, MOD_APP, pFile, line, " nodeCount=%d", (int)sum);
    }
}

// Callback of the sensor timer. mInit registers driving wheels only, with the wheel as user
// pointer; the coarser ones are turned from inside mUnitTickHandle.
void bkTTmUnitTickHandle(BkWorld* world, BkSensorTimer* sensor)
{
    (void)world;
    if (sensor == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "Invalid NULL Input for sensor");
        return;
    }
    void* user = nullptr;
    bkSensorTimerGetUserPtr(sensor, &user);
    if (user == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "Invalid NULL mUserPtr from BkSensorTimer");
        return;
    }
    static_cast<BkTTmEntity*>(user)->mUnitTickHandle();
}

// ---------------------------------------------------------------------------
// The world's entity

BkMTmEntity::BkMTmEntity()
    : mMemPool(nullptr), mTTmEnt1Msec(nullptr), mTTmEnt2Msec(nullptr), mTTmEnt5Msec(nullptr),
      mTTmEnt10Msec(nullptr), mTTmEnt100Msec(nullptr), mTTmEnt100Msec1(nullptr),
      mTTmEnt100Msec2(nullptr)
{
    // All wheels of the world share this pool, so an id is enough to cancel or look up a timer,
    // whatever its resolution.
    mMemPool = new (std::nothrow) BkTTmMemPool(4096, 10);
    if (mMemPool == nullptr)
        ULOG(LOG_CRIT, MOD_APP, kSrc, "mempool grow malloc fail");
}

BkMTmEntity::~BkMTmEntity()
{
    // Resolutions that were never built are null here, and deleting null does nothing.
    delete mTTmEnt1Msec;
    delete mTTmEnt2Msec;
    delete mTTmEnt5Msec;
    delete mTTmEnt10Msec;
    delete mTTmEnt100Msec;
    delete mTTmEnt100Msec1;
    delete mTTmEnt100Msec2;
    delete mMemPool;
}

// Creates the entity on first demand and leaves it owned by the world. A set or cancel before any
// init therefore finds an entity without wheels, not a null one.
BkRtn bkWorldGetMTmEntity(BkWorld* world, BkMTmEntity** ppEntity)
{
    if (world == nullptr || ppEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "BkWorld", "bkWorldGetMTmEntity : null input[%p,%p]", (void*)world,
             (void*)ppEntity);
        return bkRtn_BADARG;
    }
    if (world->mMTmEntity == nullptr) {
        BkMTmEntity* e = new (std::nothrow) BkMTmEntity();
        if (e == nullptr) {
            ULOG(LOG_MIN, MOD_APP, "BkWorld", "bkWorldGetMTmEntity : new BkMTmEntity() Fail");
            return bkRtn_RLIMIT;
        }
        world->mMTmEntity = e;
        ULOG(LOG_MIN, MOD_APP, "BkWorld", "bkWorldGetMTmEntity : new BkMTmEntity(%p) in BkWorld(%p) OK",
             (void*)e, (void*)world);
    }
    *ppEntity = world->mMTmEntity;
    return bkRtn_SUCCESS;
}

void bkMTmEntityDestroy(BkWorld* world)
{
    if (world == nullptr)
        return;
    // Lifts the binding, so that a later bkTTmInit may bind another world.
    if (g_BkTTmWorld == world)
        g_BkTTmWorld = nullptr;
    delete world->mMTmEntity;
    world->mMTmEntity = nullptr;
}

// ---------------------------------------------------------------------------
// Building wheel sets

namespace {

// Stores the new wheel in *where before mInit runs, so that sDropSet can find it after a failure.
// A null result can thus leave *where filled, and the caller has to drop the set.
BkTTmEntity* sNewWheel(BkMTmEntity* ent, BkWorld* world, BkTTmEntity** where, const char* line,
                       xui32 tick, BkTTmMsec64 span, BkTTmEntity* finer)
{
    BkTTmEntity* e = new (std::nothrow) BkTTmEntity();
    if (e == nullptr)
        return nullptr;
    *where = e;
    ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "%s", line);
    e->mWorld = world;
    Boolean ok = e->mInit(tick, span, finer);
    e->mMemPool = ent->mMemPool;
    return ok == uTrue ? e : nullptr;
}

// A set that could not be built leaves nothing behind, so a later init may
// try again and sets meanwhile find no wheel.
void sDropSet(BkWorld* world, BkTTmEntity** w0, BkTTmEntity** w1, BkTTmEntity** w2)
{
    BkTTmEntity** all[3] = {w0, w1, w2};
    for (BkTTmEntity** pp : all) {
        if (pp == nullptr || *pp == nullptr)
            continue;
        // The sensor timer points at the wheel, so it is unregistered before the wheel is deleted.
        if ((*pp)->mSensorTimer != nullptr)
            bkWorldUnregister(world, (*pp)->mSensorTimer);
        delete *pp;
        *pp = nullptr;
    }
}

// The timer entity of world; needInit also asks that bkTTmInit ran. fn names
// the caller in the log.
BkRtn sEntityOf(BkWorld* world, const char* fn, Boolean needInit, BkMTmEntity** ent)
{
    BkRtn rtn = bkWorldGetMTmEntity(world, ent);
    if (rtn != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : bkWorldGetMTmEntity() fail. err(%u:%s)", fn, (unsigned)rtn,
             bkUtilRtn2Str(rtn));
        // Callers get this code whatever the lookup returned; the original one appears only in the
        // log.
        return bkRtn_RLIMIT;
    }
    if (needInit == uTrue && *ent == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : you first call bkTTmInit()", fn);
        return bkRtn_BADARG;
    }
    return bkRtn_SUCCESS;
}

// The wheel slot of a resolution, and the line that names it; null for a
// resolution not known.
inline BkTTmEntity** sWheelSlot(BkMTmEntity* ent, BkTTmResolution res, const char** line)
{
    // For 100 ms only the driving wheel is given out, since the two coarser ones are reached
    // through mCascadeChild.
    switch (res) {
    case TTM_1Msec:
        *line = "bkTTmInit: TTM_1Msec";
        return &ent->mTTmEnt1Msec;
    case TTM_2Msec:
        *line = "bkTTmInit: TTM_2Msec";
        return &ent->mTTmEnt2Msec;
    case TTM_5Msec:
        *line = "bkTTmInit: TTM_5Msec";
        return &ent->mTTmEnt5Msec;
    case TTM_10Msec:
        *line = "bkTTmInit: TTM_10Msec";
        return &ent->mTTmEnt10Msec;
    case TTM_100Msec:
        *line = "bkTTmInit: TTM_100Msec";
        return &ent->mTTmEnt100Msec;
    default:
        return nullptr;
    }
}

} // namespace

// Builds the wheels of one resolution. One that already exists is left alone, timers included, and
// reported as success, so repeated calls do no harm. Each resolution gets its own sensor timer.
BkRtn bkMTmInit(BkWorld* world, BkTTmResolution res)
{
    if (world == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkMTmInit() : null input()");
        return bkRtn_BADVAL;
    }
    BkMTmEntity* ent = nullptr;
    BkRtn        rtn = sEntityOf(world, "bkMTmInit()", uFalse, &ent);
    if (rtn != bkRtn_SUCCESS)
        return rtn;
    const char*   line = nullptr;
    BkTTmEntity** where = sWheelSlot(ent, res, &line);
    if (where != nullptr && *where != nullptr)
        return bkRtn_SUCCESS;
    if (where == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "bkTTmInit: unknown resolution=%d", (int)res);
        return bkRtn_BADVAL;
    }
    if (res != TTM_1Msec)
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "%s", line);

    if (res != TTM_100Msec) {
        // 2 s at 1 ms, else 1000 slots.
        BkTTmMsec64 span = res == TTM_1Msec ? 2000 : (BkTTmMsec64)res * 1000;
        // The enum value itself serves as the tick, so the values of BkTTmResolution must equal
        // the tick lengths in milliseconds.
        if (sNewWheel(ent, world, where, line, (xui32)res, span, nullptr) == nullptr) {
            sDropSet(world, where, nullptr, nullptr);
            return bkRtn_RLIMIT;
        }
        return bkRtn_SUCCESS;
    }
    // Built from fine to coarse, because each wheel takes its start time from the finer one and
    // links itself behind it. A failure skips the remaining wheels, so testing c2 covers all
    // three.
    BkTTmEntity* root = sNewWheel(ent, world, &ent->mTTmEnt100Msec, line, 100, kSpan100, nullptr);
    BkTTmEntity* c1 = root == nullptr ? nullptr
                                      : sNewWheel(ent, world, &ent->mTTmEnt100Msec1, line,
                                                  (xui32)kSpan100, kSpan100c1, root);
    BkTTmEntity* c2 = c1 == nullptr ? nullptr
                                    : sNewWheel(ent, world, &ent->mTTmEnt100Msec2, line,
                                                (xui32)kSpan100c1, kSpan100c2, c1);
    if (c2 == nullptr) {
        sDropSet(world, &ent->mTTmEnt100Msec, &ent->mTTmEnt100Msec1, &ent->mTTmEnt100Msec2);
        return bkRtn_RLIMIT;
    }
    static_assert(kSpan100 / 100 == k100MsecSlots, "the 100 ms wheel has 4096 slots");
    return bkRtn_SUCCESS;
}

// Binds the first world given and refuses others until bkMTmEntityDestroy lifts the binding. It is
// made before the build and stays if the build fails, so a retry has to name the same world.
BkRtn bkTTmInit(BkWorld* world, BkTTmResolution res)
{
    if (g_BkTTmWorld == nullptr) {
        g_BkTTmWorld = world;
    } else if (world != g_BkTTmWorld) {
        ULOG(LOG_MIN, MOD_APP, kSrc,
             "bkTTmInit : already initialized(%p). but other world(%p).If you have multi-world, "
             "you must call bkMTmInit()",
             (void*)g_BkTTmWorld, (void*)world);
        return bkRtn_BADSTATE;
    }
    return bkMTmInit(world, res);
}

// ---------------------------------------------------------------------------
// Starting, cancelling, looking up

BkRtn bkMTmSet(BkWorld* world, BkTTmMsec64 timeMsec, xui32 repeatNum, BkTTmHandle handle,
               void* userPtr, xui32* tmId, void* arg, xui16 argSize, BkTTmResolution res,
               xui16 chunkSize)
{
    if (world == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkMTmInit() : null input()");
        return bkRtn_BADVAL;
    }
    BkMTmEntity* ent = nullptr;
    BkRtn        rtn = sEntityOf(world, "bkMTmInit()", uFalse, &ent);
    if (rtn != bkRtn_SUCCESS)
        return rtn;
    if (tmId == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkTTmSet : invalid input(%p)", (void*)tmId);
        return bkRtn_BADARG;
    }
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkTTmSet : you first call bkTTmInit()");
        return bkRtn_BADARG;
    }
    const char*   line = nullptr;
    BkTTmEntity** slot = sWheelSlot(ent, res, &line);
    if (slot == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "bkTTmSet: invalid resolution=%d", (int)res);
        return bkRtn_BADVAL;
    }
    BkTTmEntity* wheel = *slot;
    // mSet would refuse such a time too, but on this path *tmId is left untouched.
    if (res == TTM_100Msec && wheel != nullptr && timeMsec <= 0)
        return bkRtn_BADVAL;
    // The world has an entity, but this resolution was not built.
    if (wheel == nullptr)
        return bkRtn_NOTALLOC;
    xui32 id = wheel->mSet(timeMsec, repeatNum, userPtr, arg, argSize, handle, chunkSize);
    *tmId = id;
    // 0 covers each failure in mSet: a time not above 0, too large an argument, no node, or an
    // expiry beyond the wheels. The caller's *tmId is then 0 as well.
    return id != 0 ? bkRtn_SUCCESS : bkRtn_BADVAL;
}

BkRtn bkMTmSet(BkWorld* world, BkTTmInfo info, xui32* tmId)
{
    return bkMTmSet(world, info.mTimeMsec, info.mRepeatNum, info.mTTmHandle, info.mUserPtr, tmId,
                    info.mArg, info.mArgSize, info.mRes, info.mChunkSize);
}

BkRtn bkTTmSet(BkTTmInfo info, xui32* tmId)
{
    // Before bkTTmInit the world is null, and bkMTmSet answers with bkRtn_BADVAL.
    return bkMTmSet(g_BkTTmWorld, info, tmId);
}

BkRtn bkTTmSet(BkTTmMsec64 timeMsec, xui32 repeatNum, BkTTmHandle handle, void* userPtr,
               xui32* tmId, void* arg, xui16 argSize, BkTTmResolution res, xui16 chunkSize)
{
    return bkMTmSet(g_BkTTmWorld, timeMsec, repeatNum, handle, userPtr, tmId, arg, argSize, res,
                    chunkSize);
}

BkRtn bkMTmCancel(BkWorld* world, xui32 tmID)
{
    if (world == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkMTmCancel : null input()");
        return bkRtn_BADVAL;
    }
    BkMTmEntity* ent = nullptr;
    BkRtn        rtn = sEntityOf(world, "bkMTmCancel", uTrue, &ent);
    if (rtn != bkRtn_SUCCESS)
        return rtn;
    // The result is not passed on, so an id that is not found also yields success.
    sCancel(ent->mMemPool, tmID);
    return bkRtn_SUCCESS;
}

BkRtn bkTTmCancel(xui32 tmID)
{
    return bkMTmCancel(g_BkTTmWorld, tmID);
}

// Copies the state of a timer into pTTm. mArg keeps pointing at the node's buffer, so it may be
// used only while the timer lives.
BkRtn bkMTmGetUserTTm(BkWorld* world, xui32 tmID, BkTTm* pTTm)
{
    if (world == nullptr || pTTm == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkMTmGetUserPtr : null input()");
        return bkRtn_BADVAL;
    }
    BkMTmEntity* ent = nullptr;
    BkRtn        rtn = sEntityOf(world, "bkMTmGetUserPtr", uTrue, &ent);
    if (rtn != bkRtn_SUCCESS)
        return rtn;
    BkTTmNode* node = sGetNode(ent->mMemPool, tmID);
    if (node == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkMTmGetUserPtr : pNode is NULL");
        return bkRtn_BADARG;
    }
    pTTm->mTmID = node->mTmID.mID;
    pTTm->mGivenTimeMsec = node->mGivenTimeMsec;
    pTTm->mRemainRpt = node->mRemainRpt;
    pTTm->mUserPtr = node->mUserPtr;
    pTTm->mArg = node->mArg;
    pTTm->mArgSize = (xui16)node->mArgSize;
    pTTm->mWorld = world;
    return bkRtn_SUCCESS;
}

BkRtn bkTTmGetUserTTm(xui32 tmID, BkTTm* pTTm)
{
    return bkMTmGetUserTTm(g_BkTTmWorld, tmID, pTTm);
}

BkRtn bkMTmPreAllocNode(BkWorld* world, xui32 size, xui32 preAllocCnt)
{
    ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "bkTTmPreAllocNode: size=%d preAllocCnt=%d", (int)size,
              (int)preAllocCnt);
    if (world == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkMTmPreAllocNode : null input()");
        return bkRtn_BADVAL;
    }
    BkMTmEntity* ent = nullptr;
    BkRtn        rtn = sEntityOf(world, "bkMTmPreAllocNode", uTrue, &ent);
    if (rtn != bkRtn_SUCCESS)
        return rtn;
    // The pool serves all resolutions, so nodes can be made ready before or after the wheels are
    // built.
    if (ent->mMemPool != nullptr)
        ent->mMemPool->mGrow(size, preAllocCnt);
    return bkRtn_SUCCESS;
}

BkRtn bkTTmPreAllocNode(xui32 size, xui32 preAllocCnt)
{
    return bkMTmPreAllocNode(g_BkTTmWorld, size, preAllocCnt);
}
