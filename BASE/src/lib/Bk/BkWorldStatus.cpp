// Status sensors and their exchange between the enabled and the disabled
// table; the interface through which a host's own loop drives a world.
#include <cerrno>
#include <cstring>

#include "BASE/Bk/BkSensorPoll.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BkWorldInt.h"

using namespace bkw;

// Keeps status sensors in two tables per priority, one for enabled and one for disabled sensors,
// and lets a host run a world from its own loop. A sensor has the same slot index in both tables
// of its priority; sRegister picks it, and sExchange moves the sensor across under that index,
// keeping the select bit sets and the highest descriptor in step. For the host, bkWorldMakeRequest
// fills a BkFdsInfo, bkWorldWaitForEvents waits on it and bkWorldDispatchSensor delivers what was
// found. The three must run in that order on the same info, since each reads what the one before
// it left there.
BkSensorStFd::BkSensorStFd()
    : mWorld(nullptr), mId(BK_SENSOR_NO_ID), mHandleStFd(nullptr), mFd(-1), mPri(1), mEnabled(1),
      mIsEnable(uFalse), mUserPtr(nullptr)
{
}

BkSensorStFd::BkSensorStFd(BkWorld* pWorld, BkSensorHandleStFd handleStFd, xi32 fd, xuc8 pri,
                           void* userPtr)
    : mWorld(pWorld), mId(BK_SENSOR_NO_ID), mHandleStFd(handleStFd), mFd(fd), mPri(pri), mEnabled(1),
      mIsEnable(uFalse), mUserPtr(userPtr)
{
}

// Sets only the sensor's own mEnabled flag and asks for the status set to be rebuilt. The sensor
// stays in its table and mIsEnable is untouched; changing tables is the work of sExchange. The
// sensor must have been built with a world.
Boolean BkSensorStFd::mEnable()
{
    mEnabled = 1;
    mWorld->sStEnFdRedoFds = uTrue;
    return uTrue;
}

Boolean BkSensorStFd::mDisable()
{
    mEnabled = 0;
    mWorld->sStEnFdRedoFds = uTrue;
    // Its bit also sits in the read request.
    mWorld->sRdFdRedoFds = uTrue;
    return uTrue;
}

BkSensorStFd* BkWorld::sRegister(BkSensorStFd* sensor)
{
    // Only priorities 0 and 1 have tables, so a larger value leaves t null and is refused below.
    xuc8 pri = sensor->mPri;
    BkSensorStFdArray* t = nullptr;
    if (pri <= 1)
        t = sensor->mIsEnable == uTrue ? sStEnFdArray[pri] : sStDiFdArray[pri];
    if (t == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "Invalid NULL stFdArray[%d] isEnable(%d)", (int)pri,
             (int)sensor->mIsEnable);
        return nullptr;
    }
    // The slot index stays the sensor's in both tables of its priority, so
    // it must be free in both.
    BkSensorStFdArray* en = sStEnFdArray[pri];
    BkSensorStFdArray* di = sStDiFdArray[pri];
    // A table that is absent, or too short for the index, counts as free, so the search ends at
    // the latest just past the longer table. With slots 0 and 1 used among the enabled and slot 2
    // among the disabled, the result is 3.
    auto freeIn = [](BkSensorStFdArray* a, xui32 i) {
        return a == nullptr || i >= a->mMaxEleNum || a->mArray[i]->mIsUsed != uTrue;
    };
    xui32 idx = 0;
    while (!freeIn(en, idx) || !freeIn(di, idx))
        idx++;
    // From here on the work goes through the returned pointer: the sensor passed in may be a local
    // of the caller, as it is in bkWorldRegister.
    BkSensorStFd* r = t->mISet(sensor, idx, nullptr, uFalse);
    if (r == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorStFd[%x,%d] sRegister err(%s)", 0u, (int)idx,
             errorData.string);
        return nullptr;
    }
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "BkSensorStFd[%x,%d] sRegister", hx(r), (int)idx);
    // sUnregister and sExchange find the slot through this id, so it has to equal the index used
    // in the table.
    r->mId = idx;
    // Both constructors set mIsEnable to uFalse, so a newly built sensor lands in the disabled
    // table and gets no bit until sExchange moves it.
    if (r->mIsEnable == uTrue && fdInSelectRange(r->mFd)) {
        FD_SET(r->mFd, &sStEnFdBits);
        FD_SET(r->mFd, &sRdFdBits);
    }
    return r;
}

void BkWorld::sUnregister(BkSensorStFd* sensor)
{
    xuc8 pri = sensor->mPri;
    Boolean fromEnabled = sensor->mIsEnable;
    BkSensorStFdArray* t = nullptr;
    if (pri <= 1)
        t = fromEnabled == uTrue ? sStEnFdArray[pri] : sStDiFdArray[pri];
    // The bits go before the table is touched, so the descriptor has left both sets even when the
    // reset below fails.
    if (fromEnabled == uTrue && fdInSelectRange(sensor->mFd)) {
        FD_CLR(sensor->mFd, &sStEnFdBits);
        FD_CLR(sensor->mFd, &sRdFdBits);
    }
    if (t == nullptr) {
        genErrSet("Invalid NULL stFdArray[%d] isEnable(%d)", (int)pri, (int)fromEnabled);
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorStFd[%x,%d] sUnregister err(%s)", hx(sensor),
             (int)sensor->mId, errorData.string);
        return;
    }
    if (t->mReset(sensor->mId) != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorStFd[%x,%d] sUnregister err(%s)", hx(sensor),
             (int)sensor->mId, errorData.string);
        return;
    }
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "BkSensorStFd[%x,%d] sUnregister", hx(sensor), (int)sensor->mId);
    // Gives a read sensor on the same descriptor its bit back.
    if (fromEnabled == uTrue)
        sRdFdRedoFds = uTrue;
}

// Moves a sensor to the other table of its priority and returns its new place. The caller must go
// on with the returned pointer, because the old slot has been reset.
BkSensorStFd* BkWorld::sExchange(BkSensorStFd* sensor)
{
    if (sensor == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "Invalid NULL Input for BkWorld::sExchange()");
        return nullptr;
    }
    xuc8 pri = sensor->mPri;
    if (pri > 1) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "sensor pri(%d) Invalid", (int)pri);
        return nullptr;
    }
    // The direction comes from mIsEnable alone: a sensor now enabled goes to the disabled table,
    // and any other goes to the enabled one.
    Boolean toEnabled = sensor->mIsEnable == uTrue ? uFalse : uTrue;
    BkSensorStFdArray* target = toEnabled == uTrue ? sStEnFdArray[pri] : sStDiFdArray[pri];
    BkSensorStFdArray* source = toEnabled == uTrue ? sStDiFdArray[pri] : sStEnFdArray[pri];
    const char* targetName = toEnabled == uTrue ? "sStEnFdArray" : "sStDiFdArray";
    const char* sourceName = toEnabled == uTrue ? "sStDiFdArray" : "sStEnFdArray";
    if (target == nullptr || source == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "Invalid NULL stFdArray[%d] isEnable(%d)", (int)pri,
             (int)sensor->mIsEnable);
        return nullptr;
    }
    xui32 id = sensor->mId;
    BkSensorStFd copy = *sensor;
    // The target is filled before the source is reset, so a failure here leaves the sensor where
    // it was. The copy still carries the old mIsEnable, which is corrected on r further down.
    BkSensorStFd* r = target->mISet(&copy, id, nullptr, uFalse);
    if (r == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "%s[%d]->mISet(%d) Fail. err(%s)", targetName, (int)pri, (int)id,
             errorData.string);
        return nullptr;
    }
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "%s[%d]->mISet(%d) OK. hold(%d) max(%d)", targetName, (int)pri,
         (int)id, (int)target->mHoldNum, (int)target->mMaxEleId);
    if (source->mReset(id) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "srcFdArray->mReset(%d) Fail. err(%s)", (int)id, errorData.string);
        return nullptr;
    }
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "%s[%d]->mReset(%d) OK. hold(%d) max(%d)", sourceName, (int)pri,
         (int)id, (int)source->mHoldNum, (int)source->mMaxEleId);
    // The descriptor is read from r, since the source slot has been reset by now.
    bool inRange = fdInSelectRange(r->mFd);
    if (toEnabled == uTrue) {
        r->mIsEnable = uTrue;
        if (inRange) {
            FD_SET(r->mFd, &sRdFdBits);
            FD_SET(r->mFd, &sStEnFdBits);
            // Enabling can only raise the maximum: with 7 stored, descriptor 12 makes it 12 and
            // descriptor 5 leaves it at 7.
            if (r->mFd > sStEnFdMaxFd)
                sStEnFdMaxFd = r->mFd;
        }
        return r;
    }
    r->mIsEnable = uFalse;
    if (inRange) {
        FD_CLR(r->mFd, &sRdFdBits);
        FD_CLR(r->mFd, &sStEnFdBits);
    }
    // A read sensor on the same descriptor gets its bit back at the rebuild.
    sRdFdRedoFds = uTrue;
    // The sensor that left may have held the highest descriptor, so the maximum is worked out
    // afresh over both priorities, skipping sensors whose mEnabled is not 1. If 5 and 12 were
    // enabled and 12 leaves, the result is 5; with none left it stays -1.
    sStEnFdMaxFd = -1;
    for (int p = 0; p < 2; p++) {
        BkSensorStFdArray* a = sStEnFdArray[p];
        for (xui32 i = 0; i < a->mScanBound(); i++) {
            BkSensorStFdArrayEle* e = a->mArray[i];
            if (e->mIsUsed == uTrue && e->mObj.mEnabled == 1 && e->mObj.mFd > sStEnFdMaxFd)
                sStEnFdMaxFd = e->mObj.mFd;
        }
    }
    return r;
}

BkRtn bkSensorStFdOptSetDefault(BkSensorStFdOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkSensorStFdOptSetDefault : null input");
        return bkRtn_BADARG;
    }
    // The descriptor default of -1 is a placeholder: in a world that uses status sensors,
    // bkWorldRegister refuses it with bkRtn_BADVAL, so the caller has to set a real one.
    opt->mHandleStFd = nullptr;
    opt->mFd = -1;
    opt->mPri = 1;
    opt->mUserPtr = nullptr;
    return bkRtn_SUCCESS;
}

BkRtn bkWorldRegister(BkWorld* world, BkSensorStFdOpt* opt, BkSensorStFd** newStFd)
{
    if (world == nullptr || opt == nullptr || newStFd == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldRegister : invalid input(%p,%p,%p)", (void*)world,
             (void*)opt, (void*)newStFd);
        return bkRtn_BADARG;
    }
    // The descriptor is a bit of the select sets.
    if (world->sIsUseStFd == uTrue && (opt->mPri > 1 || !fdInSelectRange(opt->mFd))) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldRegister : invalid fd(%d) pri(%d)", (int)opt->mFd,
             (int)opt->mPri);
        return bkRtn_BADVAL;
    }
    // This sensor lives only for the duration of the call. What goes on to the caller is the
    // pointer sRegister returned, never the address of s.
    BkSensorStFd s(world, opt->mHandleStFd, opt->mFd, opt->mPri, opt->mUserPtr);
    return bkSensorOut(world->sRegister(&s), newStFd, "bkWorldRegister : register fail");
}

BkRtn bkWorldUnregister(BkWorld* world, BkSensorStFd* sensor)
{
    return bkSensorUnregister(world, sensor, "");
}

// On success the handle in sensor is spent and the one delivered through newSt takes its place.
BkRtn bkWorldExchange(BkWorld* world, BkSensorStFd* sensor, BkSensorStFd** newSt)
{
    if (world == nullptr || sensor == nullptr || newSt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldExchange : invalid input(%p,%p,%p)", (void*)world,
             (void*)sensor, (void*)newSt);
        return bkRtn_BADARG;
    }
    return bkSensorOut(world->sExchange(sensor), newSt, "bkWorldExchange : exchange fail");
}

BkRtn bkSensorStFdEnable(BkSensorStFd* stFd)
{
    return bkSensorSwitch(stFd, "bkSensorStFdEnable", true);
}

BkRtn bkSensorStFdDisable(BkSensorStFd* stFd)
{
    return bkSensorSwitch(stFd, "bkSensorStFdDisable", false);
}

BkRtn bkSensorStFdGetUserPtr(BkSensorStFd* stfd, void** userPtr)
{
    if (stfd == nullptr || userPtr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkSensorStFdGetUserPtr : invalid input(%p)", (void*)stfd);
        return bkRtn_BADARG;
    }
    *userPtr = stfd->mUserPtr;
    return bkRtn_SUCCESS;
}

BkRtn bkSensorStFdGetFd(BkSensorStFd* stfd, xi32* fd)
{
    return bkSensorGet(stfd, &BkSensorStFd::mFd, fd, "bkSensorStFdGetFd", "");
}

// ---------------------------------------------------------------------------
// A host's own loop. A world is served by the objects it has: an epoll
// world whose epoll object could not be made is served as a select world.

namespace {

enum class Kind { Select, Poll, DevPoll };

// The order matters if a world has both objects: epoll is then chosen before poll. mType plays no
// part here; the entry points use it only to refuse unknown types.
inline Kind sKind(const BkWorld* w)
{
    if (w->sSensorDevPoll != nullptr)
        return Kind::DevPoll;
    if (w->sSensorPoll != nullptr)
        return Kind::Poll;
    return Kind::Select;
}

inline bool sKnownType(const BkWorld* w)
{
    return w->mType == bkWorld_Select || w->mType == bkWorld_Poll || w->mType == bkWorld_DevPoll;
}

// The clock and the timers' timeout from the no-timer wait, in ms.
xi32 sTimerMsec(BkWorld* w)
{
    // kNoTimerWait stands when no timer is held. sHeldTimeout comes last so that it works on the
    // timers' result.
    timeval t = kNoTimerWait;
    w->sReadClock();
    if (w->sTimerArray->mHoldNum > 0)
        w->sMakeSelectRequestSensorTimers(&t);
    w->sHeldTimeout(&t);
    return tvToMsec(t);
}

} // namespace

// Fills only the member of info that belongs to the world's kind, and does so anew for each pass
// of the loop.
BkRtn bkWorldMakeRequest(BkWorld* world, BkFdsInfo* info)
{
    if (world == nullptr || info == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldMakeRequest : invalid input (%p, %p)", (void*)world,
             (void*)info);
        return bkRtn_BADARG;
    }
    if (!sKnownType(world))
        return bkRtn_BADVAL;
    switch (sKind(world)) {
    case Kind::Select: {
        BkFdsSelect* s = &info->mSelect;
        // select overwrites its sets with the result, so each request starts from empty ones.
        // mExFds stays empty.
        FD_ZERO(&s->mRdFds);
        FD_ZERO(&s->mWrFds);
        FD_ZERO(&s->mExFds);
        s->mTimeout = kNoTimerWait;
        // With the count at 0, a dispatch without a wait in between finds no descriptor events.
        s->mEventNum = 0;
        world->sCheckSignals();
        if (world->sInvNum == 0)
            world->sReadClock();
        if (world->sTimerArray->mHoldNum > 0)
            world->sMakeSelectRequestSensorTimers(&s->mTimeout);
        // A short wait is lifted to one millisecond: 250 microseconds become 1000, while 1500 stay
        // as they are. Zero is left alone, so a timer already due still means no waiting. This
        // comes before sHeldTimeout, whose result is therefore not rounded.
        if (s->mTimeout.tv_sec == 0 && s->mTimeout.tv_usec >= 1 && s->mTimeout.tv_usec <= 1000)
            s->mTimeout.tv_usec = 1000;
        world->sHeldTimeout(&s->mTimeout);
        world->sMakeSelectRequestRdFds(&s->mRdFds, uTrue);
        world->sMakeSelectRequestWrFds(&s->mWrFds, uTrue);
        if (world->sIsUseStFd == uTrue)
            world->sMakeSelectRequestStFds(&s->mRdFds);
        // select needs the highest descriptor of all sets: with 4 for writing, 9 for reading and 6
        // for status, 9 is stored.
        xi32 maxFd = world->sWrFdMaxFd;
        if (world->sRdFdMaxFd > maxFd)
            maxFd = world->sRdFdMaxFd;
        // Without status tables its value is no descriptor.
        if (world->sIsUseStFd == uTrue && world->sStEnFdMaxFd > maxFd)
            maxFd = world->sStEnFdMaxFd;
        // A maximum of -1 is stored as the largest unsigned value; the + 1 in bkWorldWaitForEvents
        // wraps it to 0, and select then waits for the timeout alone.
        s->mMaxFdId = (xui32)maxFd;
        return bkRtn_SUCCESS;
    }
    case Kind::DevPoll: {
        BkFdsDevPoll* d = &info->mDevPoll;
        d->mEventNum = 0;
        // The host's buffer is measured in bytes and must hold the table's full capacity, not just
        // the entries now in use. The test stands before sCheckSignals, so a refused request has
        // not handled signals.
        xui32 need = (xui32)(world->sSensorDevPoll->mRWArray->mMaxEleNum * sizeof(epoll_event));
        if (d->mMaxFdsLen < need) {
            ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldMakeRequest : it need more buffer(%u) > max(%u)", need,
                 d->mMaxFdsLen);
            return bkRtn_RLIMIT;
        }
        world->sCheckSignals();
        d->mTimeout = sTimerMsec(world);
        d->mFdNum = world->sSensorDevPoll->mRWArray->mHoldNum;
        return bkRtn_SUCCESS;
    }
    case Kind::Poll: {
        BkFdsPoll* p = &info->mPoll;
        p->mEventNum = 0;
        world->sCheckSignals();
        p->mTimeout = sTimerMsec(world);
        BkSensorPoll* sp = world->sSensorPoll;
        // Here the limit counts pollfd entries, not bytes. Signals have been checked and the
        // timeout is filled in by this point, even when the request is refused.
        if (p->mMaxFdsNum < sp->mRWArray->mMaxEleNum) {
            ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldMakeRequest : it need more buffer(%u) > max(%u)",
                 sp->mRWArray->mMaxEleNum, p->mMaxFdsNum);
            return bkRtn_RLIMIT;
        }
        // The host waits on its own copy of the entries in use. mNFds is then set to the same
        // count and mBPos to 0, so both agree with that copy.
        memcpy(p->mFds, sp->mPollFds, (size_t)sp->mPollIdx * sizeof(pollfd));
        p->mFdNum = sp->mPollIdx;
        sp->mBPos = 0;
        sp->mNFds = sp->mPollIdx;
        return bkRtn_SUCCESS;
    }
    }
    return bkRtn_BADVAL;
}

// A failed wait still returns bkRtn_SUCCESS: the caller sees it as -1 in mEventNum, with the
// reason in errno.
BkRtn bkWorldWaitForEvents(BkWorld* world, BkFdsInfo* info)
{
    if (world == nullptr || info == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldWaitForEvents : invalid input (%p,%p)", (void*)world,
             (void*)info);
        return bkRtn_BADARG;
    }
    if (!sKnownType(world))
        return bkRtn_BADVAL;
    switch (sKind(world)) {
    case Kind::Select: {
        BkFdsSelect* s = &info->mSelect;
        // Plain select is called here, not selectWait, so this path does not use the world's epoll
        // instance.
        s->mEventNum = select((int)(s->mMaxFdId + 1), &s->mRdFds, &s->mWrFds, &s->mExFds, &s->mTimeout);
        break;
    }
    case Kind::DevPoll: {
        BkFdsDevPoll* d = &info->mDevPoll;
        // At least one event: with no descriptor the wait still ends.
        xui32 room = d->mMaxFdsLen / (xui32)sizeof(epoll_event);
        // epoll_wait refuses a maximum of 0, hence the floor of 1. The buffer sets the ceiling: 50
        // descriptors with room for 20 events ask for 20.
        xui32 n = d->mFdNum > 0 ? d->mFdNum : 1;
        if (n > room)
            n = room;
        d->mEventNum = epoll_wait(world->sSensorDevPoll->mFd, static_cast<epoll_event*>(d->mFds), (int)n,
                                  d->mTimeout);
        break;
    }
    case Kind::Poll: {
        BkFdsPoll* p = &info->mPoll;
        p->mEventNum = poll(p->mFds, p->mFdNum, p->mTimeout);
        break;
    }
    }
    return bkRtn_SUCCESS;
}

// Takes the outcome of the wait from info, so it is to be called after bkWorldWaitForEvents with
// the same one.
BkRtn bkWorldDispatchSensor(BkWorld* world, BkFdsInfo* info)
{
    if (world == nullptr || info == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldDispatchSensor : invalid input(%p,%p)", (void*)world,
             (void*)info);
        return bkRtn_BADARG;
    }
    if (!sKnownType(world))
        return bkRtn_BADVAL;
    switch (sKind(world)) {
    case Kind::Select: {
        BkFdsSelect* s = &info->mSelect;
        // Timers run even when the wait timed out or failed. The sets are read only for a positive
        // count, because after a failed select they may still hold the request and would make
        // every descriptor look ready.
        world->sDispatchSensorTimers();
        if (s->mEventNum > 0)
            world->sDispatchSensors(s->mEventNum, &s->mRdFds, &s->mWrFds);
        break;
    }
    case Kind::DevPoll:
        // The count is handed on as it is, here and for poll, so both dispatch methods also run on
        // 0 and on -1.
        world->sDispatchDevPoll(info->mDevPoll.mFds, info->mDevPoll.mEventNum);
        break;
    case Kind::Poll:
        world->sDispatchPoll(info->mPoll.mFds, info->mPoll.mEventNum);
        break;
    }
    // Runs after the descriptors for every kind; it is the counterpart of sHeldTimeout in the
    // request.
    world->sDispatchHeld();
    return bkRtn_SUCCESS;
}

BkRtn bkWorldMakeRequestTime(BkWorld* world, timeval* seltout)
{
    if (world == nullptr || seltout == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldMakeRequestTime : invalid input (%p,%p)", (void*)world,
             (void*)seltout);
        return bkRtn_BADARG;
    }
    // Unlike bkWorldMakeRequest, this neither reads the clock nor checks that a timer is held, and
    // it gives seltout no starting value. The other callers here put kNoTimerWait in before the
    // same call.
    world->sMakeSelectRequestSensorTimers(seltout);
    return bkRtn_SUCCESS;
}

BkRtn bkWorldDispatchSensorTimers(BkWorld* world)
{
    if (world == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldDispatchSensorTimers : invalid input (%p)", (void*)world);
        return bkRtn_BADARG;
    }
    // Serves timers only: descriptors and sDispatchHeld are left to bkWorldDispatchSensor.
    world->sDispatchSensorTimers();
    return bkRtn_SUCCESS;
}

xi32 bkWorldTimeval2msec(timeval tout)
{
    return tvToMsec(tout);
}

BkRtn bkWorldCleanUp(BkWorld* world)
{
    if (world == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldCleanUp : invalid input");
        return bkRtn_BADARG;
    }
    // Only the contents are cleaned up; the world object itself is not deleted here.
    world->cleanUp();
    return bkRtn_SUCCESS;
}
