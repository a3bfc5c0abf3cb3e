// Tick-unit periodic timers: opening and closing a service, setting and
// cancelling timers, the tick pass and the expiry of one timer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "BASE/Bk/BkPTm.h"
#include "BASE/Bk/BkUtil.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"

namespace {

const char* const kSrc = "BkPTm";

constexpr xui32 kDefaultTotalTmNum = 1024;
// Bytes, not timers: the queue size used by bkPTmNewEle when the length it is given is 0, as after
// mCreateTick with an mPerTmNum of 0.
constexpr xui32 kDefaultPoolLen = 1024;
// The queue refuses a record whose aligned length and head pass this.
constexpr xui32 kMaxPayload = 1024;

// The one record every expiry of every service is handed through.
BkPTmData staticPTmData;
// What a handler gets to see. Its mArg points into staticPTmData, and both are overwritten by the
// next expiry, so a handler must copy whatever it wants to keep. Sharing them also means that
// expiries must run one at a time.
BkPTm     staticBkPTm;

void bkPTmUnitTickHandle(BkWorld* world, BkSensorTimer* sensor);
void bkGenPoolTtlHandle(void* payload, xui16 plen, GenPool* pool);
void bkPTmPoolGrowNotifyFn(void* gen, xi32 oldSize);
void bkPTmUIDGrowNotifyFn(void* gen, xi32 oldNum);

// Ends a timer whose id entry still names this tick and payload: a
// cancelled timer's id may belong to another timer by now.
void sFreeIdIfOurs(BkPTmEntity* entity, xui32 uid, xui32 tick, xi32 payloadId)
{
    BkPTmID* pid = nullptr;
    if (entity->mTmUID->mFind((xi32)uid, &pid) != uTrue)
        return;
    // Both must match. If uid 7 now stands for tick 5 with payload 12, a leftover record of tick 5
    // with payload 9 does not free it.
    if (pid->mTick != (xi32)tick || pid->mId != payloadId)
        return;
    entity->mTmUID->mReset((xi32)uid);
}

// Gives the tick as the caller named it, which is also what the id table stores; mGivenTick is no
// use for that comparison because it is already multiplied into sensor periods. The 0 for a
// missing entry matches no set timer, since tick 0 is refused.
xui32 sTickOf(BkPTmEntity* entity, BkPTmEle* ele)
{
    xui32* tick = nullptr;
    if (entity->mTickArray->mFind(ele->mTickArrayIdx, &tick) != uTrue)
        return 0;
    return *tick;
}

// Tells whether any active queue still holds a record. mTickArray lists the ticks in use and
// mElePtrArray is indexed by the tick itself, so the lookup goes through both; indexes that hold
// nothing are skipped.
Boolean sAnyPending(BkPTmEntity* entity)
{
    for (xui32 i = 0; i < entity->mTickArray->mScanBound(); i++) {
        xui32* tick = nullptr;
        BkPTmEle** ep = nullptr;
        if (entity->mTickArray->mFind(i, &tick) != uTrue)
            continue;
        if (entity->mElePtrArray->mFind(*tick, &ep) != uTrue || *ep == nullptr)
            continue;
        if ((*ep)->mIsActive && (*ep)->mPool->mCurPCount > 0)
            return uTrue;
    }
    return uFalse;
}

// A running sensor is not re-phased by a set (that would starve the other
// timers of a service that sets often), so a timer set between two steps
// would get its first step early: it waits one step more, and so may run up
// to one period late but never early. A set is in phase when the sensor is
// started by it or stepped at the current event time (its queue already
// stepped, when inside the pass).
xuc8 sExtraStep(BkPTmEntity* entity, BkPTmEle* ele, bool sensorWasOff)
{
    // Inside a pass, a queue already marked with this pass number is not stepped again before the
    // next one, so its new timer gets a full first period. A queue not yet reached will still be
    // stepped in this pass, which would come too early, hence the extra step.
    if (entity->mInTickPass)
        return ele->mSteppedPass == entity->mPassNo ? 0 : 1;
    if (sensorWasOff)
        return 0;
    const BkSensorTimer* s = entity->mSensorTimer;
    timeval next = s->mNextTo;
    timeval left = next - s->mWorld->eventTime;
    // With a period of 20 ms and 12 ms left, a timer of 5 steps would end after 12 + 4 * 20 = 92
    // ms, short of the 100 asked for. The extra step makes it 112 ms. With the full 20 ms left no
    // extra is needed.
    bool fullPeriodLeft = left.tv_sec > s->mReloadTimeVal.tv_sec ||
                          (left.tv_sec == s->mReloadTimeVal.tv_sec &&
                           left.tv_usec >= s->mReloadTimeVal.tv_usec);
    return fullPeriodLeft ? 0 : 1;
}

// Queues a timer record; the queue holds deltas, so the newest record's
// extra step carries over to the ones set after it.
Boolean sQueue(BkPTmEle* ele, BkPTmData* d, xui16 len, xi32* payloadId, xuc8 extra)
{
    GenPool* pool = ele->mPool;
    // Must be read before the record is queued, because that raises mCurPCount. In an empty queue
    // there is no earlier record to carry an extra from, whatever mLastExtra still says.
    xi32 lastExtra = pool->mCurPCount > 0 ? ele->mLastExtra : 0;
    if (pool->mSetPayload(d, len, payloadId, bkGenPoolTtlHandle, 0) != uTrue)
        return uFalse;
    // Only the difference is applied. After a record with extra 1, another with 1 changes nothing
    // and one with 0 asks for -1. mAddLastTtl returns how far it really moved, and mLastExtra
    // follows that value rather than the wish.
    xi32 moved = extra != lastExtra ? pool->mAddLastTtl((xi32)extra - lastExtra) : 0;
    ele->mLastExtra = (xuc8)(lastExtra + moved);
    return uTrue;
}

} // namespace

// Length of a record with just its used argument bytes, so short arguments take less room in the
// queue. The result is cut to 16 bits; bkPTmInternalSet checks the argument size against
// BK_PTM_MAX_ARG before it relies on this.
xui16 bkPTmDataLen(xui32 argSize)
{
    return (xui16)(argSize + BK_PTM_DATA_HEAD_LEN);
}

const xc8* bkPTmUnit2Str(BkPTmUnit unit)
{
    static xc8 invalid[32];
    switch (unit) {
    case BkPTmUnit10MSEC:  return "10MSEC";
    case BkPTmUnit50MSEC:  return "50MSEC";
    case BkPTmUnit100MSEC: return "100MSEC";
    case BkPTmUnitSEC:     return "SEC";
    case BkPTmUnitMIN:     return "MIN";
    case BkPTmUnit1MSEC:   return "1MSEC";
    }
    // The static buffer is shared, so this text lasts until the next invalid unit is printed.
    snprintf(invalid, sizeof(invalid), "invalid unit=%d", (int)unit);
    return invalid;
}

// Unit length in milliseconds. For an unknown unit *len is not written, so callers set it to 0
// beforehand.
static Boolean bkPTmUnitLen(BkPTmUnit unit, xui32* len)
{
    switch (unit) {
    case BkPTmUnit10MSEC:  *len = 10; return uTrue;
    case BkPTmUnit50MSEC:  *len = 50; return uTrue;
    case BkPTmUnit100MSEC: *len = 100; return uTrue;
    case BkPTmUnitSEC:     *len = 1000; return uTrue;
    case BkPTmUnitMIN:     *len = 60000; return uTrue;
    case BkPTmUnit1MSEC:   *len = 1; return uTrue;
    }
    return uFalse;
}

// The sensor period for a resolution argument (0: the unit's default);
// uFalse when the unit does not take it.
static Boolean sResolution(BkPTmUnit unit, xi32 resolution, xui32* used)
{
    // A negative argument turns into a very large number and fails the upper limits below, so it
    // needs no check of its own. BkPTmUnit1MSEC ignores the argument altogether.
    xui32 r = (xui32)resolution;
    xui32 lo, hi, step, def;
    switch (unit) {
    case BkPTmUnit10MSEC:
        // Here 1 is not taken literally: like 0 it selects a period of 2 ms, which gives five
        // sensor periods per unit.
        if (r == 0 || r == 1) {
            *used = 2;
            return uTrue;
        }
        if (r > 10)
            return uFalse;
        *used = r;
        return uTrue;
    case BkPTmUnit1MSEC:
        *used = 1;
        return uTrue;
    case BkPTmUnit50MSEC:  lo = 10;  hi = 50;    step = 10;  def = 10;  break;
    case BkPTmUnit100MSEC: lo = 10;  hi = 100;   step = 10;  def = 10;  break;
    case BkPTmUnitSEC:     lo = 10;  hi = 1000;  step = 10;  def = 100; break;
    case BkPTmUnitMIN:     lo = 100; hi = 60000; step = 100; def = 100; break;
    default:
        return uFalse;
    }
    if (r == 0) {
        *used = def;
        return uTrue;
    }
    if (r < lo || r > hi)
        return uFalse;
    // Rounded down to a multiple of the step: 255 for BkPTmUnitSEC becomes 250, and 250 for
    // BkPTmUnitMIN becomes 200.
    r -= r % step;
    if (r == 0)
        return uFalse;
    *used = r;
    return uTrue;
}

// ---------------------------------------------------------------------------
// Tick elements

BkPTmEle::~BkPTmEle()
{
    // Drops the queued records but not their ids. mDestroyTick gives those back before it deletes
    // an element, and the service's destructor deletes the whole id table anyway.
    delete mPool;
    mPool = nullptr;
}

// Builds the element that all timers of one tick value share, with its own queue. It is in no
// table yet: the caller has to pass it to bkPTmPlaceEle, which takes over freeing it on failure.
// Null is returned if either the element or its queue cannot be made.
static BkPTmEle* bkPTmNewEle(BkPTmEntity* entity, xui32 tick, xui32 poolLen, xui32 growLen,
                      xui32 uidNum, xi32 uidGrow)
{
    BkPTmEle* ele = new (std::nothrow) BkPTmEle();
    if (ele == nullptr)
        return nullptr;
    ele->mEntity = entity;
    ele->mIsActive = uTrue;
    // The lifetime in sensor periods. For BkPTmUnitSEC at the default 100 ms the multiple is 10,
    // so tick 3 lasts 30 steps. It is fixed at creation, so a later mChangeUnit does not alter
    // elements that exist.
    ele->mGivenTick = tick * entity->mUnitMultiple;
    xc8 label[64];
    snprintf(label, sizeof(label), "BkPTmPool_%s_%d", bkPTmUnit2Str(entity->mUnit), (int)tick);
    ele->mPool = new (std::nothrow)
        GenPool(poolLen ? poolLen : kDefaultPoolLen, ele->mGivenTick, growLen, uidNum, uidGrow, -1,
                label, 0, bkPTmPoolGrowNotifyFn, kMaxPayload);
    if (ele->mPool == nullptr || ele->mPool->mIsValid != uTrue) {
        delete ele;
        return nullptr;
    }
    // The way back from a queue to its element, used by bkGenPoolTtlHandle when a record's own
    // contents cannot be relied on.
    ele->mPool->mUserPtr = ele;
    ele->mIsValid = uTrue;
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc,
         "new BkPTmEle:tick(%d) maxTTL(%d) poolLen(%d) eleNum(%d)totalTmNum(%d) holdTmNum(%d)",
         (int)tick, (int)ele->mPool->mMaxTTL, (int)ele->mPool->mQueueSize, (int)entity->mPerTmNum,
         (int)entity->mTmUID->mMaxBucketNum, (int)entity->mTmUID->mGetHoldEntryNum());
    return ele;
}

// Puts a new element at its tick in both tables; the element is freed on
// failure. withErr: the element-table line carries the container's text.
static Boolean bkPTmPlaceEle(BkPTmEntity* entity, xui32 tick, BkPTmEle* ele, Boolean withErr)
{
    if (entity->mElePtrArray->mISet(&ele, tick) == nullptr) {
        if (withErr)
            ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mPTmElePtrArray->mISet(%d) Fail. err(%s)",
                 (int)tick, errorData.string);
        else
            ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mPTmElePtrArray->mISet(%d) Fail", (int)tick);
        delete ele;
        return uFalse;
    }
    xui32 idx = 0;
    // This second table lets the pass walk the ticks in use instead of every possible tick value.
    // If the entry cannot be made, the first one is taken back, so that no table points to a freed
    // element.
    if (entity->mTickArray->mSet(&tick, nullptr, &idx) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mTickArray->mSet(%d) Fail. err(%s)", (int)tick,
             errorData.string);
        delete ele;
        entity->mElePtrArray->mReset(tick);
        return uFalse;
    }
    // mDestroyTick and sTickOf reach the tick entry through this index, without a search.
    ele->mTickArrayIdx = idx;
    return uTrue;
}

// ---------------------------------------------------------------------------
// Grow notices

namespace {

void bkPTmPoolGrowNotifyFn(void* gen, xi32 oldSize)
{
    if (gen == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid NULL for bkPTmPoolGrowNotifyFn()");
        return;
    }
    GenPool* pool = static_cast<GenPool*>(gen);
    // The pool's fields already hold the state after the growth; only the old size has to be
    // passed in.
    ULOG(LOG_CRIT, MOD_APP, kSrc, "GenPool(%s) grow (%d)->(%d) cur_pcount=%d", pool->mLable,
         (int)oldSize, (int)pool->mQueueSize, (int)pool->mCurPCount);
}

void bkPTmUIDGrowNotifyFn(void* gen, xi32 oldNum)
{
    if (gen == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid NULL for bkPTmUIDGrowNotifyFn()");
        return;
    }
    BkPTmUID* uid = static_cast<BkPTmUID*>(gen);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "%s Grow (%d)->(%d)", uid->mLable, (int)oldNum,
         (int)uid->mMaxBucketNum);
}

} // namespace

// ---------------------------------------------------------------------------
// Opening and closing

BkPTmEntity::BkPTmEntity(BkWorld* world, BkPTmUnit unit, xui32 totalTmNum, xui32 perTmNum,
                         xui32 perTmArgSize, xi32 totalGrowNum, xi32 perGrowNum, xi32 resolution)
{
    // Each early return below leaves mIsValid unset, which is the only sign of failure a
    // constructor can give here; bkPTmOpen then deletes the service. With 0 for both counts and -1
    // for both growths, the service starts with 1024 ids, sizes each queue for 1024 timers and
    // grows by 1024.
    xui32 total = totalTmNum ? totalTmNum : kDefaultTotalTmNum;
    xui32 per = perTmNum ? perTmNum : total;
    // Negative means grow by the starting amount. A 0 is passed on as it is.
    mTotalGrowNum = totalGrowNum < 0 ? (xi32)total : totalGrowNum;
    mPerGrowNum = perGrowNum < 0 ? (xi32)per : perGrowNum;
    mUnit = unit;
    mPerTmNum = per;
    if (world == nullptr)
        return;

    xui32 len = bkPTmDataLen(perTmArgSize);
    mPerGrowLen = (xi32)(len * (xui32)mPerGrowNum);
    // Bytes for one queue: every record is stored behind a GenPayloadHead, so the head is counted
    // once per timer.
    mTmPoolLen = (len + sizeof(GenPayloadHead)) * per;

    mTickArray = new (std::nothrow) BkPTmTickArray(100, 100);
    if (mTickArray == nullptr || mTickArray->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc,
             "<BkPTmEntity::BkPTmEntity> mTickArray = new BkPTmTickArray(%d,%d) Fail. err(%s)", 100,
             100, errorData.string);
        return;
    }
    mElePtrArray = new (std::nothrow) BkPTmElePtrArray(BK_PTM_MAX_TICK_NUM, 0);
    if (mElePtrArray == nullptr || mElePtrArray->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc,
             "<BkPTmEntity::BkPTmEntity> mTickArray = new BkPTmTickArray(%d,%d) Fail. err(%s)",
             (int)BK_PTM_MAX_TICK_NUM, 0, errorData.string);
        return;
    }
    xc8 label[64];
    snprintf(label, sizeof(label), "BkPTmUID_%s", bkPTmUnit2Str(unit));
    // No timer may have id 0: bkPTmSet returns it for failure, and mRunningUId holds it while no
    // handler runs.
    mTmUID = new (std::nothrow)
        BkPTmUID(1, total, label, mTotalGrowNum, nullptr, this, bkPTmUIDGrowNotifyFn);
    if (mTmUID == nullptr || mTmUID->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "new BkPTmUID(1,%d,%d) Fail. Not Valid", (int)total,
             (int)mTotalGrowNum);
        return;
    }
    // Scratch record in which bkPTmInternalSet puts a new timer together. It is separate from
    // staticPTmData because a handler may set timers while its own record there is still waiting
    // to be queued again.
    mTmData = new (std::nothrow) BkPTmData();
    if (mTmData == nullptr)
        return;
    mTmData->mEntity = this;

    xui32 used = 0;
    xui32 unitLen = 0;
    if (bkPTmUnitLen(unit, &unitLen) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "Undefined BkPTmUnit(%d)", (int)unit);
    // An undefined unit has left unitLen at 0 and is refused here too, after its own log line.
    if (unitLen == 0 || sResolution(unit, resolution, &used) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid Resolution for this Unit. u(%d)/r(%d)", (int)unit,
             (int)resolution);
        return;
    }
    // Sensor periods per unit, by integer division. BkPTmUnitSEC at 100 ms gives 10. At 300 ms it
    // gives 3, so one tick is counted as 900 ms; choose a resolution that divides the unit where
    // the length matters.
    mUnitMultiple = unitLen / used;

    BkSensorTimerOpt opt;
    bkSensorTimerOptSetDefault(&opt);
    opt.mHandleTimer = bkPTmUnitTickHandle;
    opt.mInitial = 100;
    opt.mReload = used;
    opt.mUserPtr = this;
    opt.mRepeatNum = 0;
    opt.mMinGuardTime = 3000;
    opt.mGuardNum = 3;
    BkSensorTimer* sensor = nullptr;
    if (bkWorldRegister(world, &opt, &sensor) != bkRtn_SUCCESS || sensor == nullptr)
        return;
    mSensorTimer = sensor;
    mWorld = world;
    // A service without timers needs no passes. bkPTmInternalSet enables the sensor for the first
    // timer, and the tick pass disables it again once all queues are empty.
    bkSensorTimerDisable(mSensorTimer);
    mIsValid = uTrue;
}

// Also has to cope with a service whose constructor stopped half way, hence the null checks.
// Timers still pending end without a call to their handlers.
BkPTmEntity::~BkPTmEntity()
{
    delete mTickArray;
    mTickArray = nullptr;
    if (mElePtrArray != nullptr) {
        // The table holds plain pointers, so the elements must be deleted one by one before the
        // table that leads to them.
        for (xui32 i = 0; i < mElePtrArray->mScanBound(); i++) {
            BkPTmEle** ep = nullptr;
            if (mElePtrArray->mFind(i, &ep) == uTrue)
                delete *ep;
        }
        delete mElePtrArray;
        mElePtrArray = nullptr;
    }
    delete mTmUID;
    mTmUID = nullptr;
    delete mTmData;
    mTmData = nullptr;
    if (mSensorTimer != nullptr)
        bkWorldUnregister(mWorld, mSensorTimer);
    mSensorTimer = nullptr;
}

// Returns a ready service or null; one that was only partly built is deleted here, so the caller
// has nothing to clean up after a failure.
BkPTmEntity* bkPTmOpen(BkWorld* world, BkPTmUnit unit, xui32 totalTmNum, xui32 perTmNum,
                       xui32 perTmArgSize, xi32 totalGrowNum, xi32 perGrowNum, xi32 resolution)
{
    BkPTmEntity* entity = new (std::nothrow) BkPTmEntity(
        world, unit, totalTmNum, perTmNum, perTmArgSize, totalGrowNum, perGrowNum, resolution);
    if (entity == nullptr || entity->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "new BkPTmEntity() Fail");
        delete entity;
        return nullptr;
    }
    return entity;
}

// The caller must treat the service as gone after this call. When called from a handler, the
// deletion waits for the end of the pass, and until then new sets are refused and further expiries
// are skipped.
void bkPTmClose(BkPTmEntity* entity)
{
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid NULL Input for bkPTmClose()");
        return;
    }
    // The pass still walks this service's queues: it closes it when done.
    if (entity->mInTickPass) {
        entity->mClosePending = uTrue;
        return;
    }
    delete entity;
}

// ---------------------------------------------------------------------------
// Setting and cancelling

static xui32 bkPTmInternalSet(BkPTmEntity* entity, xui32 tick, xui32 repeatNum, void* userPtr,
                              void* arg, xui16 argSize, BkPTmHandle pTmHandle)
{
    // A repeatNum of 0 means without end, stored as -1. The expiry lowers only positive counts and
    // stops only at 0, so -1 stays as it is.
    xi32 remain = repeatNum ? (xi32)repeatNum : -1;
    if (tick == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid tick(%d) or repeatNum(%d) for bkPTmSet()", (int)tick,
             (int)remain);
        return 0;
    }
    if (entity->mClosePending) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkPTmSet() on a closing service");
        return 0;
    }
    // The expiry calls the handler without looking.
    if (pTmHandle == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid NULL handler for bkPTmSet()");
        return 0;
    }

    BkPTmEle* ele = nullptr;
    BkPTmEle** ep = nullptr;
    if (entity->mElePtrArray->mFind(tick, &ep) == uTrue) {
        if (*ep == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mPTmElePtrArray->mFind(%d) Fail", (int)tick);
            return 0;
        }
        ele = *ep;
    } else {
        // The first set of a tick creates its queue with the sizes given to bkPTmOpen. A tick that
        // needs other sizes must be made with mCreateTick beforehand. The element stays for later
        // sets, even if this one fails further down.
        ele = bkPTmNewEle(entity, tick, entity->mTmPoolLen, (xui32)entity->mPerGrowLen,
                          entity->mPerTmNum, entity->mPerGrowNum);
        if (ele == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "new BkPTmEle(%d) Fail. err(%s)", (int)tick,
                 errorData.string);
            return 0;
        }
        if (bkPTmPlaceEle(entity, tick, ele, uTrue) != uTrue)
            return 0;
    }

    if (argSize > BK_PTM_MAX_ARG) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Too Big argSize (%d)/(%d)", (int)argSize, (int)BK_PTM_MAX_ARG);
        return 0;
    }
    // Without bytes there is nothing to hand back: never ship the scratch
    // record's leftovers of an earlier timer.
    if (arg == nullptr)
        argSize = 0;

    BkPTmUID* ids = entity->mTmUID;
    xi32 uid = 0;
    // The id is chosen before queuing because the record must contain it, while its table entry
    // needs the payload id that only queuing yields. Hence the order: choose the id, queue the
    // record, then fill the entry.
    if (ids->mGetNextEntryId(&uid) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc,
             "entity->mTmUID->mGetNextEntryId() tick(%d) Fail mMaxBucketNum(%d) mHoldBucket(%d) "
             "mLastBucket(%d) err(%s)mGrowNum(%d)",
             (int)tick, (int)ids->mMaxBucketNum, (int)ids->mHoldBucket, (int)ids->mLastBucket,
             errorData.string, (int)ids->mGrowNum);
        return 0;
    }

    BkPTmData* d = entity->mTmData;
    d->mEntity = entity;
    d->mEle = ele;
    d->mUId = (xui32)uid;
    d->mRemainRpt = remain;
    d->mPTmHandle = pTmHandle;
    d->mUserPtr = userPtr;
    d->mArgSize = argSize;
    if (argSize != 0)
        memcpy(d->mArg, arg, argSize);

    xui16 len = bkPTmDataLen(argSize);
    xi32 payloadId = 0;
    // Taken once, before the sensor can be touched: it decides on the extra step now and on the
    // enabling below, and the two must agree.
    bool sensorWasOff = entity->mSensorTimer->mEnabled == 0;
    if (sQueue(ele, d, len, &payloadId, sExtraStep(entity, ele, sensorWasOff)) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "ele->mPool->mSetPayload(%d) Fail", (int)len);
        return 0;
    }
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "pool->mSetPayload() tmID(%d)", (int)payloadId);

    BkPTmID base;
    base.mTick = (xi32)tick;
    base.mId = payloadId;
    if (ids->mSet(uid, &base) == nullptr) {
        // The queued copy must not run without an id behind it.
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mTmUID->mSet(%d) Fail. err(%s)", (int)uid,
             errorData.string);
        ele->mPool->mCancelPayload(payloadId);
        return 0;
    }

    // Enabled only after the record and its id are both in place. A running sensor is left alone
    // so that its phase does not move.
    if (sensorWasOff) {
        bkSensorTimerEnable(entity->mSensorTimer);
        ULOG(LOG_INFO, MOD_LIBBK, kSrc, "<bkPTmInternalSet> entity->mSensorTimer->mEnable()");
    }
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "<bkPTmInternalSet> entity->mTmUID->mSet(%d) OK. (%d)/(%d)",
         (int)uid, (int)ids->mGetHoldEntryNum(), (int)ids->mMaxBucketNum);
    return (xui32)uid;
}

xui32 bkPTmSet(BkPTmEntity* entity, xui32 tick, xui32 repeatNum, void* userPtr, void* arg,
               xui16 argSize, BkPTmHandle pTmHandle, BkPTm* bkPTm)
{
    (void)bkPTm;
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid NULL Input for bkPTmSet()");
        return 0;
    }
    xui32 uid = bkPTmInternalSet(entity, tick, repeatNum, userPtr, arg, argSize, pTmHandle);
    if (uid == 0)
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkPTmInternalSet(%d) Fail", (int)tick);
    return uid;
}

// Ends a waiting timer by its id. uTrue is returned only when the queued record and the id have
// both been released.
Boolean bkPTmCancel(BkPTmEntity* entity, xui32 uid, BkPTm* bkPTm)
{
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid NULL Input for bkPTmCancel()");
        return uFalse;
    }
    // This is how a handler stops its own timer: it passes the BkPTm it was given, and
    // bkGenPoolTtlHandle sees the 0 after the handler returns, queues nothing and frees the id.
    // The call still returns uFalse in that case, because the running timer is refused below. The
    // count is cleared before uid is looked up, so pass the BkPTm only along with its own id.
    if (bkPTm != nullptr)
        bkPTm->mRemainRpt = 0;

    BkPTmUID* ids = entity->mTmUID;
    BkPTmID* pid = nullptr;
    if (ids->mFind((xi32)uid, &pid) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mTmUID->mFind(%d) Fail. err(%s) (%d)/(%d)", (int)uid,
             errorData.string, (int)ids->mGetHoldEntryNum(), (int)ids->mMaxBucketNum);
        return uFalse;
    }
    if (pid->mTick == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "ptmID->mTick(0)");
        return uFalse;
    }
    BkPTmEle** ep = nullptr;
    if (entity->mElePtrArray->mFind((xui32)pid->mTick, &ep) != uTrue || *ep == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mElePtrArray->mFind(%d) uid(%d) Fail",
             (int)pid->mTick, (int)uid);
        return uFalse;
    }
    BkPTmEle* ele = *ep;
    // The running timer's payload has left its queue; its old payload id may
    // already name a timer set by the handler.
    if (uid == entity->mRunningUId) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "ele->mPool->mCancelPayload(%d) Fail err(%s)", (int)pid->mId,
             "running");
        return uFalse;
    }
    // The queued record goes before the id. If it cannot be cancelled the id stays, so no queued
    // timer is left with an id that could be given to another.
    if (ele->mPool->mCancelPayload(pid->mId) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "ele->mPool->mCancelPayload(%d) Fail err(%s)", (int)pid->mId,
             errorData.string);
        return uFalse;
    }
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "pool->mCancelPayload(%d) OK", (int)pid->mId);
    if (ids->mReset((xi32)uid) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mTmUID->mReset(%d) Fail err(%s)", (int)uid,
             errorData.string);
        return uFalse;
    }
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "<bkPTmCancel> entity->mTmUID->mReset(%d) OK (%d)/(%d)",
         (int)uid, (int)ids->mGetHoldEntryNum(), (int)ids->mMaxBucketNum);
    return uTrue;
}

// ---------------------------------------------------------------------------
// The tick pass and one expiry

namespace {

// The queue calls this for an expired record, from mHandleTtl. It runs the handler once, then
// either queues the timer again under the same id or frees the id.
void bkGenPoolTtlHandle(void* payload, xui16 plen, GenPool* pool)
{
    if (payload == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid NULL Input for bkGenPoolTtlHandle()");
        return;
    }
    BkPTmData& d = staticPTmData;
    xui32 copyLen = plen < sizeof(BkPTmData) ? plen : (xui32)sizeof(BkPTmData);
    // Copied out before the handler runs, since the handler may set timers on this very queue and
    // the record is needed again afterwards.
    memcpy(&d, payload, copyLen);
    // A record must be exactly the fixed part plus the argument bytes it claims. The short case is
    // tested first, because then the size field itself may not have arrived.
    if (plen < BK_PTM_DATA_HEAD_LEN || plen != d.mGetPTmDataLen()) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "payload Len is not consistent(%d)/(%d)", (int)plen,
             (int)d.mGetPTmDataLen());
        // The fixed part arrived: end the timer rather than keep its id for
        // ever.
        BkPTmEle* ele = pool ? static_cast<BkPTmEle*>(pool->mUserPtr) : nullptr;
        if (plen >= BK_PTM_DATA_HEAD_LEN && ele != nullptr && ele->mEntity != nullptr) {
            BkPTmEntity* entity = ele->mEntity;
            BkPTmID* pid = nullptr;
            // The tick is compared so that an id now used for a timer of another tick is not freed
            // by mistake.
            if (entity->mTmUID->mFind((xi32)d.mUId, &pid) == uTrue &&
                pid->mTick == (xi32)sTickOf(entity, ele))
                entity->mTmUID->mReset((xi32)d.mUId);
        }
        return;
    }

    BkPTmEntity* entity = d.mEntity;
    // Closed by an earlier handler of this pass.
    if (entity->mClosePending)
        return;
    // For a timer set with repeatNum 3 the handler sees 2, 1 and 0 and the timer ends after the
    // third call. The endless -1 is not touched.
    if (d.mRemainRpt > 0)
        d.mRemainRpt--;

    memset(&staticBkPTm, 0, sizeof(staticBkPTm));
    staticBkPTm.mEle = d.mEle;
    staticBkPTm.mTmID = d.mUId;
    staticBkPTm.mRemainRpt = d.mRemainRpt;
    staticBkPTm.mUserPtr = d.mUserPtr;
    staticBkPTm.mArg = d.mArg;
    staticBkPTm.mArgSize = (xui16)d.mArgSize;

    // Tells bkPTmCancel that this timer is no longer in its queue while its handler runs.
    entity->mRunningUId = d.mUId;
    Boolean again = d.mPTmHandle(&staticBkPTm);
    entity->mRunningUId = 0;
    // The handler closed the service. The object still exists, because bkPTmClose only marks it
    // during a pass, but nothing may be queued again.
    if (entity->mClosePending)
        return;

    BkPTmUID* ids = entity->mTmUID;
    // To go on, a timer needs both uTrue from its handler and a count other than 0. An endless
    // timer therefore runs until the handler returns something else or cancels it.
    if (again == uTrue && staticBkPTm.mRemainRpt != 0) {
        BkPTmID* pid = nullptr;
        // Looked up after the handler and not before, because the handler may have set or
        // cancelled timers and so changed the id table.
        if (ids->mFind((xi32)d.mUId, &pid) != uTrue) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mTmUID->mFind(%d) Fail holdUID(%d)", (int)d.mUId,
                 (int)ids->mGetHoldEntryNum());
            return;
        }
        if (d.mEle->mPool != pool) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "poo is not same to gpool");
            return;
        }
        xi32 payloadId = 0;
        // The same record goes back, so argument bytes that the handler changed through mArg are
        // kept for the next expiry. Changes to mUserPtr in the BkPTm are not, and of its
        // mRemainRpt only a 0 has an effect: the count carried on is the one in d.
        if (sQueue(d.mEle, &d, plen, &payloadId, sExtraStep(entity, d.mEle, false)) != uTrue) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "ele->mPool->mSetPayload() Fail");
            return;
        }
        // Queuing gives a new payload id. The id entry must follow, or bkPTmCancel would look for
        // the old record.
        pid->mId = payloadId;
        return;
    }
    // The id is held until the last handler call has returned. It may be unused by now, so that is
    // checked before the reset.
    if (ids->mIsUsed((xi32)d.mUId) == uTrue) {
        ids->mReset((xi32)d.mUId);
        ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "entity->mTmUID->mReset(%d) OK hold(%d)", (int)d.mUId,
             (int)ids->mGetHoldEntryNum());
    }
}

// One sensor period for one service: each active queue is stepped once and expired timers run from
// inside that step. Afterwards the service is deleted if a handler closed it, or its sensor is
// stopped if nothing is pending.
void bkPTmUnitTickHandle(BkWorld* world, BkSensorTimer* sensor)
{
    (void)world;
    if (sensor == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid NULL Input for sensor");
        return;
    }
    void* user = nullptr;
    bkSensorTimerGetUserPtr(sensor, &user);
    BkPTmEntity* entity = static_cast<BkPTmEntity*>(user);
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid NULL mUserPtr from BkSensorTimer");
        return;
    }

    // Set for the whole walk: bkPTmClose then defers the deletion, and sExtraStep judges by pass
    // number instead of by the time left.
    entity->mInTickPass = uTrue;
    entity->mPassNo++;
    Boolean left = uFalse;
    // The bound is read again after every queue: a tick a handler adds
    // further on is stepped in this pass.
    for (xui32 i = 0; i < entity->mTickArray->mScanBound() && !entity->mClosePending; i++) {
        xui32* tick = nullptr;
        BkPTmEle** ep = nullptr;
        if (entity->mTickArray->mFind(i, &tick) != uTrue)
            continue;
        if (entity->mElePtrArray->mFind(*tick, &ep) != uTrue || *ep == nullptr)
            continue;
        BkPTmEle* ele = *ep;
        if (!ele->mIsActive)
            continue;
        // While this is set mDestroyTick refuses the element, so ele can still be used after its
        // handlers have run.
        entity->mSteppingEle = ele;
        // Marked before the step, so that a timer set on this queue by one of its own handlers
        // counts as in phase and gets no extra step.
        ele->mSteppedPass = entity->mPassNo;
        if (ele->mPool->mHandleTtl() != uTrue)
            ULOG(LOG_MIN, MOD_APP, kSrc, "ele->mPool->mHandleTtl() tick(%d) mMaxTTL(%d) Fail (%s)",
                 (int)ele->mGivenTick, (int)ele->mPool->mMaxTTL, errorData.string);
        entity->mSteppingEle = nullptr;
        if (ele->mPool->mCurPCount > 0)
            left = uTrue;
    }
    entity->mInTickPass = uFalse;

    // A handler closed the service: this is the deferred deletion, and the entity must not be
    // touched after it.
    if (entity->mClosePending) {
        delete entity;
        return;
    }
    // A handler of a later queue may have set a timer on an earlier one.
    if (!left && !sAnyPending(entity)) {
        bkSensorTimerDisable(entity->mSensorTimer);
        ULOG(LOG_INFO, MOD_LIBBK, kSrc, "bkPTmUnitTickHandle : entity->mSensorTimer->mDisable()");
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Control

Boolean BkPTmEntity::mChangeUnit(BkPTmUnit unit)
{
    xui32 unitLen = 0;
    if (bkPTmUnitLen(unit, &unitLen) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Undefined BkPTmUnit(%d)", (int)unit);
        return uFalse;
    }
    // Counted in the sensor's own periods, whatever resolution it runs at.
    xui32 period = 0;
    if (bkSensorTimerGetReload(mSensorTimer, &period) != bkRtn_SUCCESS || period == 0)
        return uFalse;
    // With a period of 100 ms, BkPTmUnitMIN gives 600, while BkPTmUnit50MSEC gives 0 and is
    // refused because the sensor cannot count that finely.
    xui32 multiple = unitLen / period;
    if (multiple == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "unit(%s) is shorter than the period(%d)", bkPTmUnit2Str(unit),
             (int)period);
        return uFalse;
    }
    // Changed only after all checks have passed. The new multiple applies to elements created from
    // now on; a tick that already has its element keeps the old duration, also for timers set
    // later.
    mUnitMultiple = multiple;
    mUnit = unit;
    return uTrue;
}

Boolean BkPTmEntity::mCreateTick(BkPTmCreateTickPara* para)
{
    xui32 tick = para->mTick;
    if (tick == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid (0) tick for BkPTmEntity::mCreateTicks()");
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mCreateTick() Fail");
        return uFalse;
    }
    BkPTmEle** ep = nullptr;
    // An existing tick counts as success, and the sizes in para are not applied to it. To resize a
    // tick, destroy it first.
    if (mElePtrArray->mFind(tick, &ep) == uTrue && *ep != nullptr)
        return uTrue;

    // Room for one timer in the queue: the record with its arguments plus the head stored in front
    // of it.
    xui32 footprint = bkPTmDataLen(para->mPerTmArgSize) + sizeof(GenPayloadHead);
    xui32 poolLen = para->mPerTmNum * footprint;
    // Growth is in bytes. With a footprint of 64 and 100 timers the queue starts at 6400; an
    // mPerGrowNum of 10 adds 640 at a time, a negative one adds another 6400, and 0 is passed on
    // as 0.
    xui32 growLen = para->mPerGrowNum >= 0 ? footprint * (xui32)para->mPerGrowNum
                                           : footprint * para->mPerTmNum;
    // Without ids of its own a queue could not disarm a cancelled timer.
    xui32 uidNum = para->mPerTmNum ? para->mPerTmNum : mPerTmNum;
    BkPTmEle* ele = bkPTmNewEle(this, tick, poolLen, growLen, uidNum, para->mPerGrowNum);
    if (ele == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "new BkPTmEle(%d) Fail. err(%s)", (int)tick, errorData.string);
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mCreateTick() Fail");
        return uFalse;
    }
    if (bkPTmPlaceEle(this, tick, ele, uFalse) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mCreateTick() Fail");
        return uFalse;
    }
    return uTrue;
}

// Takes the tick out of both tables, frees the ids of its timers and then deletes the element. The
// handlers of dropped timers are not called. A handler may destroy other ticks, but not the one
// being stepped.
Boolean BkPTmEntity::mDestroyTick(xui32 tick)
{
    if (tick == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid (0) tick for BkPTmEntity::mCreateTicks()");
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mDestroyTick() Fail");
        return uFalse;
    }
    BkPTmEle** ep = nullptr;
    if (mElePtrArray->mFind(tick, &ep) != uTrue || *ep == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mElePtrArray->mFind(%d) Fail. err(%s)", (int)tick,
             errorData.string);
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mDestroyTick() Fail");
        return uFalse;
    }
    BkPTmEle* ele = *ep;
    // Its queue is inside its own step: freeing it would pull the ring from
    // under the step.
    if (ele == mSteppingEle) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "tick(%d) is being served: not destroyed", (int)tick);
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mDestroyTick() Fail");
        return uFalse;
    }
    // The table entries go before the element, so a pass that is under way no longer finds the
    // tick when it moves on.
    if (mElePtrArray->mReset(tick) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mPTmElePtrArray->mReset(%d) Fail", (int)tick);
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mDestroyTick() Fail");
        return uFalse;
    }
    if (mTickArray->mReset(ele->mTickArrayIdx) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mTickArray->mReset(%d,%d) Fail. err(%s)",
             (int)ele->mTickArrayIdx, (int)tick, errorData.string);
        ULOG(LOG_MIN, MOD_APP, kSrc, "entity->mDestroyTick() Fail");
        return uFalse;
    }

    // The dropped timers end here: their ids must not reach a later element
    // of the same tick.
    GenPool* pool = ele->mPool;
    if (pool->mRewind() == uTrue) {
        void* payload = nullptr;
        xui16 plen = 0;
        GenPayloadHead* head = nullptr;
        while (pool->mNextPayload(&payload, &plen, nullptr, nullptr, &head) == uTrue) {
            // Too short to contain an id, so there is nothing to free.
            if (plen < BK_PTM_DATA_HEAD_LEN)
                continue;
            xui32 uid = 0;
            // Copied by offset instead of read through a BkPTmData pointer, so no alignment of the
            // payload inside the queue is assumed.
            memcpy(&uid, static_cast<xc8*>(payload) + offsetof(BkPTmData, mUId), sizeof(uid));
            // The head's mUId is compared as the payload id, unlike the timer id in the record.
            // The walk has to finish before the element is deleted, because payload and head point
            // into its queue.
            sFreeIdIfOurs(this, uid, tick, head->mUId);
        }
    }
    delete ele;
    return uTrue;
}

// The command decides which member of mPara is used. BkPTmCmdGetUnit is the one that writes back,
// putting the unit into mPara.mUnit of the caller's structure.
Boolean bkPTmControl(BkPTmEntity* entity, BkPTmCtrl* ctrl)
{
    if (entity == nullptr || ctrl == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Invalid NULL Input for bkPTmControl()");
        return uFalse;
    }
    switch (ctrl->mCmd) {
    case BkPTmCmdChangeUnit:
        return entity->mChangeUnit(ctrl->mPara.mUnit);
    case BkPTmCmdCreateTick:
        return entity->mCreateTick(&ctrl->mPara.mCrtTickPara);
    case BkPTmCmdDestroyTick:
        return entity->mDestroyTick(ctrl->mPara.mDstTickPara);
    case BkPTmCmdGetUnit:
        ctrl->mPara.mUnit = entity->mUnit;
        return uTrue;
    }
    // Reached only by a command outside the cases above, as each of them returns.
    ULOG(LOG_MIN, MOD_APP, kSrc, "Undefine cmd(%d) for bkPTmControl()", (int)ctrl->mCmd);
    return uFalse;
}
