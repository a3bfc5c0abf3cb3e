// The select pass: wait from the nearest timer, run the due timers, then the
// ready write and read sensors by priority in bounded stages.
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <unistd.h>

#include "BASE/Bk/BkSensorPoll.h"
#include "BASE/Bk/BkUtil.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "BkWorldInt.h"

using namespace bkw;

namespace {

// While this is null the pass calls the system select; bkWorldSetSelectFn puts another function in
// its place for every world, as the pointer is shared by the whole process.
BkWorldSelectFn sSelectFn = nullptr;

// With a 64-bit fd_mask, 16 words hold 1024 bits, which is the span mNext walks.
constexpr int kFdSetWords = 16;

int sWait(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* timeout)
{
    if (sSelectFn != nullptr)
        return sSelectFn(nfds, rd, wr, ex, timeout);
    return select(nfds, rd, wr, ex, timeout);
}

template <class A>
inline xui32 sBound(const A* a)
{
    return a->mScanBound();
}

// Sets the bits of the enabled sensors of both priorities' tables (a table
// not made is skipped) and raises maxFd to the highest.
template <class A>
void sCollectEnabled(A* const (&tables)[2], fd_set* bits, xi32* maxFd)
{
    // The caller sets maxFd to -1 first, so a result of -1 means that no sensor was enabled. The
    // range test has to come before FD_SET, which would write outside the set for a descriptor
    // that does not fit.
    for (A* a : tables) {
        for (xui32 i = 0; a != nullptr && i < sBound(a); i++) {
            auto* e = a->mArray[i];
            if (e->mIsUsed != uTrue || e->mObj.mEnabled != 1 || !fdInSelectRange(e->mObj.mFd))
                continue;
            FD_SET(e->mObj.mFd, bits);
            if (e->mObj.mFd > *maxFd)
                *maxFd = e->mObj.mFd;
        }
    }
}

// The product is taken in 64 bits and then cut to 32, so the value wraps about every 49.7 days.
// Differences of two results stay right across a wrap as long as the times lie closer together
// than that. {5 s, 250999 us} gives 5250.
inline xui32 sToMs(const timeval& t)
{
    return (xui32)((xui64)t.tv_sec * 1000 + (xui64)(t.tv_usec / 1000));
}

} // namespace

// Passing null brings back the system select. Only the wait of the pass goes through this
// function; the probes made after an error call select directly.
void bkWorldSetSelectFn(BkWorldSelectFn fn)
{
    sSelectFn = fn;
}

// ---------------------------------------------------------------------------

void BkFdSetCheck::mInit(fd_set* set)
{
    mFdMask = reinterpret_cast<fd_mask*>(set);
    // -1 marks a walk not yet begun and -2 one that is finished. The set is not copied, so it must
    // outlive the walk.
    mFmIdx = -1;
    mFcIdx = 0;
    mFbIdx = 0;
}

// Returns the set bits in rising order, then -2 on this and each later call until mInit is called
// again. The position is kept as word, byte and bit: with 64-bit words, descriptor 70 is stored as
// 1, 0, 6, and the next search starts at 64 + 0 + 6 + 1 = 71.
xi32 BkFdSetCheck::mNext()
{
    if (mFmIdx == -2)
        return -2;
    constexpr xui32 kBits = 8 * sizeof(fd_mask);
    // Position just after the one last returned.
    xui32 pos = mFmIdx < 0 ? 0 : (xui32)mFmIdx * kBits + mFcIdx * 8 + mFbIdx + 1;
    while (pos < (xui32)kFdSetWords * kBits) {
        xui32 w = pos / kBits;
        // The shift drops the bits already passed, so the lowest bit left is the next descriptor.
        // The test for zero must stay ahead of __builtin_ctzll, whose result is undefined for
        // zero.
        xui64 word = (xui64)mFdMask[w] >> (pos % kBits);
        if (word == 0) {
            pos = (w + 1) * kBits;
            continue;
        }
        // Zero words and bytes go by in one step.
        xui32 inWord = pos % kBits + (xui32)__builtin_ctzll(word);
        mFmIdx = (xi32)w;
        mFcIdx = inWord / 8;
        mFbIdx = inWord % 8;
        return (xi32)(w * kBits + inWord);
    }
    mFmIdx = -2;
    return -2;
}

// The size is in bytes, and both buffers must hold that many. Bits already set in par are kept.
void makeFdsetBitwiseOR(xuc8* par, xuc8* src, int sz)
{
    for (int i = 0; i < sz; i++)
        par[i] |= src[i];
}

// ---------------------------------------------------------------------------

BkRtn bkWorldRun(BkWorld* world)
{
    if (world == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldRun : invalid input");
        return bkRtn_BADARG;
    }
    // For the types handled here the call blocks until the loop ends, so success means that the
    // world has stopped, not that it has started.
    switch (world->mType) {
    case bkWorld_Select:
    case bkWorld_DevPoll:
        world->run();
        return bkRtn_SUCCESS;
    case bkWorld_Poll:
        world->sRunPoll();
        return bkRtn_SUCCESS;
    default:
        return bkRtn_BADVAL;
    }
}

void BkWorld::run()
{
    // Set on entry, so clearing the flag before this call does not keep the loop from starting. A
    // handler that clears it ends the loop only after the current pass is complete.
    running = uTrue;
    while (running == uTrue)
        sOnePass();
    // Each pass flushes the log before its wait, so what the last pass logged would otherwise stay
    // unwritten.
    uLogFlush();
}

void BkWorld::sOnePass()
{
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    // kNoTimerWait is both the ceiling that the nearest timer lowers and the mark for no limit. If
    // nothing has changed it by the time of the wait, the wait gets a null timeout and blocks
    // until a descriptor is ready or a signal arrives.
    timeval timeout = kNoTimerWait;

    sCheckSignals();

    // Once timers have been dispatched the later reads keep the time current.
    if (sInvNum == 0)
        sReadClock();
    if (sTimerArray->mHoldNum > 0)
        sMakeSelectRequestSensorTimers(&timeout);
    // A remainder under a millisecond is rounded up, so 400 us becomes 1000 us and the timer is
    // due when the wait ends. An exact zero is left alone, because it means do not wait.
    if (timeout.tv_sec == 0 && timeout.tv_usec >= 1 && timeout.tv_usec <= 999)
        timeout.tv_usec = 1000;
    // Comes after the rounding and the timers, so that held sensors win over any timer wait.
    sHeldTimeout(&timeout);
    // What the last pass logged, and the counts due, are written before
    // the wait, which does not outlast the next count held.
    capToLogDue(&timeout, uLogTallyTick());
    uLogFlush();

    timeval* tp = &timeout;
    if (timeout.tv_sec == kNoTimerWait.tv_sec && timeout.tv_usec == kNoTimerWait.tv_usec)
        tp = nullptr;

    if (sSensorDevPoll != nullptr) {
        int n = sSensorDevPoll->mWaitForEvents(tp);
        if (n < 0) {
            // errno is saved before logging, which may change it. An interrupted wait is no error:
            // the pass just ends and the next one begins with sCheckSignals.
            int e = errno;
            ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "select rcvNum -1 (%d,%s)", e, strerror(e));
            if (e != EINTR)
                sDevPollError();
            return;
        }
        // Stream writes are held while handlers run. Every return above comes before the hold is
        // taken; a new return added between here and the release would have to give outer back
        // too.
        BkWorld* outer = holdStreamWrites(this);
        sSensorDevPoll->mDispatchSensors(n);
        sDispatchHeld();
        releaseStreamWrites(this, outer);
        return;
    }

    // The order matters: a rebuild of the read set copies over all of rd, so the status bits and
    // the wake pipe have to be added afterwards.
    sMakeSelectRequestRdFds(&rd, uTrue);
    sMakeSelectRequestWrFds(&wr, uTrue);
    if (sIsUseStFd == uTrue)
        sMakeSelectRequestStFds(&rd);

    // The status sensors' highest descriptor is kept apart from that of the read sensors, although
    // their bits share one set, so all three are compared. With nothing enabled all are -1, and
    // select gets a count of 0 unless the wake pipe is added.
    xi32 maxFd = sWrFdMaxFd;
    if (sRdFdMaxFd > maxFd)
        maxFd = sRdFdMaxFd;
    if (sStEnFdMaxFd > maxFd)
        maxFd = sStEnFdMaxFd;

    // HUP and INT write to this pipe, so one arriving just before the wait
    // still ends it.
    xi32 wk = wakeFd();
    if (fdInSelectRange(wk)) {
        FD_SET(wk, &rd);
        if (wk > maxFd)
            maxFd = wk;
    }

    int n = sWait(maxFd + 1, &rd, &wr, &ex, tp);
    // The wake pipe belongs to no sensor, so it is taken out of both the set and the count. If it
    // was the only one ready, n drops to 0 and no sensor stage runs; left in, it would keep a
    // stage from reaching n and stopping early.
    if (n > 0 && fdInSelectRange(wk) && FD_ISSET(wk, &rd)) {
        FD_CLR(wk, &rd);
        n--;
        drainWake();
    }
    if (n < 0) {
        int e = errno;
        ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "select rcvNum -1 (%d,%s)", e, strerror(e));
        if (e == EINTR)
            return;
        selectError();
        return;
    }
    // From here on every path reaches the release below. Timers go first, because
    // sDispatchSensorTimers also moves sPassNum on, and the marks that stop a sensor being served
    // twice in a pass are compared with that number.
    BkWorld* outer = holdStreamWrites(this);
    sDispatchSensorTimers();
    if (n > 0)
        sDispatchSensors(n, &rd, &wr);
    sDispatchHeld();
    releaseStreamWrites(this, outer);
}

// A held sensor has work to do although its descriptor may never turn ready, so the pass must not
// sleep while one exists.
void BkWorld::sHeldTimeout(timeval* timeout) const
{
    if (sRdHeldNum != 0)
        *timeout = timeval{0, 0};
}

// Setting the same state twice changes nothing, which keeps sRdHeldNum equal to the number of
// marked sensors. A count left too high would make every wait zero and the loop spin.
void BkWorld::sSetHeld(BkSensorRdFd* sensor, bool held)
{
    if ((sensor->mHeld != 0) == held)
        return;
    sensor->mHeld = held ? 1 : 0;
    if (held)
        sRdHeldNum++;
    else if (sRdHeldNum > 0)
        sRdHeldNum--;
}

// Runs after the ready sensors and skips those already served in this pass, so a held sensor that
// was also ready gets one call, not two. It stays held until sSetHeld lets it go, and is called
// again in the next pass.
xui32 BkWorld::sDispatchHeld()
{
    xui32 c = 0;
    for (xuc8 pri = 0; pri < 2 && sRdHeldNum != 0; pri++) {
        BkSensorRdFdArray* a = sRdFdArray[pri];
        // Handlers may let go or unregister: the bound is read each turn.
        for (xui32 i = 0; i < sBound(a) && sRdHeldNum != 0; i++) {
            BkSensorRdFdArrayEle* e = a->mArray[i];
            BkSensorRdFd*         s = &e->mObj;
            if (e->mIsUsed != uTrue || s->mHeld == 0 || s->mEnabled != 1 || s->mServedPass == sPassNum)
                continue;
            s->mServedPass = sPassNum;
            ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "RdH[%x] Id(%d) fd(%d) Inv[%d]", hx(s), (int)s->mId, (int)s->mFd,
                 (int)sInvNum++);
            if (s->mHandleRdFd != nullptr)
                s->mHandleRdFd(this, s);
            // The call that takes the count past sDispatchNum is still made: a bound of 10 allows
            // 11. Sensors not reached stay held, so the next pass does not wait.
            if (++c > sDispatchNum)
                return c;
        }
    }
    return c;
}

// Lowers timeout to the time left on the nearest enabled timer. An overdue timer ends the search
// at once with zero, as no other can shorten the wait further.
void BkWorld::sMakeSelectRequestSensorTimers(timeval* timeout)
{
    sReadClock();
    for (xui32 i = 0; i < sBound(sTimerArray); i++) {
        BkSensorTimerArrayEle* e = sTimerArray->mArray[i];
        if (e->mIsUsed != uTrue || e->mObj.mEnabled == 0)
            continue;
        BkSensorTimer* t = &e->mObj;
        if (tvLess(t->mNextTo, eventTime)) {
            timeout->tv_sec = 0;
            timeout->tv_usec = 0;
            return;
        }
        timeval d = t->mNextTo - eventTime;
        // Example: with a reload of 2 s and a guard of 3 s, a clock set back by a minute leaves
        // over 60 s to go, so the timer is set to 2 s from now. Before the first dispatch sInvNum
        // is 0 and the check is skipped.
        if (tvLess(t->mGuardTimeVal, d) && sInvNum != 0) {
            // More time left than the guard allows: the clock went back.
            timeval pre = t->mNextTo;
            t->mNextTo = eventTime + t->mReloadTimeVal;
            t->mIsAdjust = 1;
            if (ULOG_ON(LOG_DEB3, MOD_LIBBK)) {
                xc8 a[40], b[40];
                bkUtilGetTimeStr(a, &pre, uFalse);
                bkUtilGetTimeStr(b, &t->mNextTo, uFalse);
                ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "TimeBack, Pre(%s) Pos(%s)", a, b);
            }
            d = t->mNextTo - eventTime;
        }
        if (tvLess(d, *timeout))
            *timeout = d;
    }
}

void BkWorld::sMakeSelectRequestRdFds(fd_set* rd, Boolean isFdSetNoBits)
{
    // The bits are kept from pass to pass and rebuilt from the tables only when this flag is up.
    // The caller gets a copy, since select overwrites the sets it is given.
    if (sRdFdRedoFds == uTrue) {
        sRdFdRedoFds = uFalse;
        sRdFdMaxFd = -1;
        FD_ZERO(&sRdFdBits);
        sCollectEnabled(sRdFdArray, &sRdFdBits, &sRdFdMaxFd);
        // The status bits are brought up to date before they are merged, so sRdFdBits covers both
        // kinds of sensor. sSelectErrorStFds relies on this, as it looks for bad descriptors in
        // that set.
        if (sIsUseStFd == uTrue)
            sRebuildStFdBits();
        if (sIsUseStFd == uTrue)
            makeFdsetBitwiseOR(reinterpret_cast<xuc8*>(&sRdFdBits),
                               reinterpret_cast<xuc8*>(&sStEnFdBits), sizeof(fd_set));
        // After a rebuild rd is replaced whole, even if the caller asked for the bits to be added.
        isFdSetNoBits = uTrue;
    }
    if (isFdSetNoBits == uTrue)
        memcpy(rd, &sRdFdBits, sizeof(fd_set));
    else
        makeFdsetBitwiseOR(reinterpret_cast<xuc8*>(rd), reinterpret_cast<xuc8*>(&sRdFdBits),
                           sizeof(fd_set));
}

void BkWorld::sMakeSelectRequestWrFds(fd_set* wr, Boolean isFdSetNoBits)
{
    if (sWrFdRedoFds == uTrue) {
        sWrFdRedoFds = uFalse;
        sWrFdMaxFd = -1;
        FD_ZERO(&sWrFdBits);
        for (int p = 0; p < 2; p++) {
            BkSensorEnableArray* en = sWrFdEnableArray[p];
            BkSensorWrFdArray* a = sWrFdArray[p];
            // The enable list holds slot numbers of the write table, so the walk touches just the
            // listed sensors. A number beyond the table, or one whose slot is free, is skipped.
            for (xui32 i = 0; i < sBound(en); i++) {
                BkSensorEnableArrayEle* ee = en->mArray[i];
                if (ee->mIsUsed != uTrue || ee->mObj >= a->mMaxEleNum)
                    continue;
                BkSensorWrFdArrayEle* e = a->mArray[ee->mObj];
                if (e->mIsUsed != uTrue || e->mObj.mEnabled != 1 || !fdInSelectRange(e->mObj.mFd))
                    continue;
                FD_SET(e->mObj.mFd, &sWrFdBits);
                if (e->mObj.mFd > sWrFdMaxFd)
                    sWrFdMaxFd = e->mObj.mFd;
            }
        }
        isFdSetNoBits = uTrue;
    }
    if (isFdSetNoBits == uTrue)
        memcpy(wr, &sWrFdBits, sizeof(fd_set));
    else
        makeFdsetBitwiseOR(reinterpret_cast<xuc8*>(wr), reinterpret_cast<xuc8*>(&sWrFdBits),
                           sizeof(fd_set));
}

void BkWorld::sDispatchSensorTimers()
{
    // Moved on even when there are no timers, because the read stages and sDispatchHeld use it to
    // tell this pass from the last.
    sPassNum++;
    if (sInvNum == 0)
        sInvNum = 1;
    // The wait has taken time. With the reading made before it, the timer that ended the wait
    // would still look too early.
    sReadClock();
    if (sTimerArray->mHoldNum == 0)
        return;
    xui32 fired = 0;
    // Handlers may register and unregister: the bound is read again each turn.
    for (xui32 i = 0; i < sBound(sTimerArray); i++) {
        BkSensorTimerArrayEle* e = sTimerArray->mArray[i];
        if (e->mIsUsed != uTrue || e->mObj.mEnabled == 0)
            continue;
        BkSensorTimer* t = &e->mObj;
        if (tvLess(eventTime, t->mNextTo))
            continue;
        // Example with a reload of 100 ms and a guard of 1000 ms: a timer due at 10.0 s and seen
        // at 10.25 s moves to 10.1 s, so it is due again in the next pass. Seen at 12.5 s it is
        // 2500 ms late and moves to 12.6 s, which drops the periods between. The new time is set
        // before the handler runs, so a handler may change it.
        xui32 late = sToMs(eventTime) - sToMs(t->mNextTo);
        if (t->mRemainNum != 0)
            ULOG(LOG_INFO, MOD_LIBBK, "BkWorld",
                 "<sDispatchSensorTimers> sensorTimer->mReload(%u) sensorTimer->mRemainNum(%u) "
                 "sensorTimer->mRepeatNum(%u) sensorTimer->mReloadTimerVal(%u.%u) "
                 "sTimerArray->mMaxEleId(%u)diffTimer(%u) sensorTimer->mMinGuardTime(%u)"
                 "sensorTimer->mNextTo(%u,%u)eventTime(%u,%u)",
                 t->mReload, t->mRemainNum, t->mRepeatNum, (unsigned)t->mReloadTimeVal.tv_sec,
                 (unsigned)t->mReloadTimeVal.tv_usec, sTimerArray->mMaxEleId, late,
                 t->mMinGuardTime, (unsigned)t->mNextTo.tv_sec, (unsigned)t->mNextTo.tv_usec,
                 (unsigned)eventTime.tv_sec, (unsigned)eventTime.tv_usec);
        // Far behind: drop the missed periods. Otherwise one period on, so a
        // short stall is replayed one expiry per pass.
        if (late > t->mMinGuardTime)
            t->mNextTo = eventTime + t->mReloadTimeVal;
        else
            t->mNextTo += t->mReloadTimeVal;

        fired++;
        // A handler may unregister its timer and register another into the
        // same slot: what follows the call belongs to the timer it was for.
        xui32 gen = t->mGen;
        // A timer with a count of runs is logged more often and goes once spent.
        bool counted = t->mRepeatNum != 0;
        // Counted before the call, so the handler sees the runs left after this one. Starting from
        // 3, the third call sees 0 and the timer is unregistered once it returns.
        if (counted)
            t->mRemainNum--;
        if (t->mHandleTimer != nullptr)
            t->mHandleTimer(this, t);
        else
            ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:Tm[%x] Inv[%d] NULL", hx(t), (int)sInvNum++);
        if (t->mGen != gen)
            continue;
        t->mIsAdjust = 0;
        if (fired >= (counted ? 10000u : 100000u)) {
            ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "Tm[%x] Id(%d) Inv[%d]", hx(t), (int)t->mId, (int)sInvNum++);
            fired = 0;
        }
        if (counted && t->mRemainNum == 0)
            sUnregister(t);
    }
}

// Within each priority the order is write, read, status, and all of priority 0 comes before
// priority 1. Once the total passes sDispatchNum the pass stops here; descriptors not served are
// still ready, and the next select reports them again.
void BkWorld::sDispatchSensors(int n, fd_set* rd, fd_set* wr)
{
    xui32 total = 0;
    for (xuc8 pri = 0; pri < 2; pri++) {
        total += sDispatchSensorWrFds(pri, n, wr);
        if (total > sDispatchNum)
            return;
        BkSensorRdFdArray* a = sRdFdArray[pri];
        // A small table is cheapest to walk whole. Otherwise the ready bits lead: with 200 sensors
        // and 3 ready, three lookups replace 200 visits. The order differs too: entry order here,
        // rising descriptor order in the other.
        if (a->mMaxEleId <= 32 && n <= 16)
            total += sDispatchSensorRdFdsFromArrayFirst(pri, n, rd);
        else
            total += sDispatchSensorRdFdsFromFdFirst(pri, n, rd);
        if (total > sDispatchNum)
            return;
        if (sIsUseStFd == uTrue) {
            total += sDispatchSensorStFds(pri, n, rd);
            if (total > sDispatchNum)
                return;
        }
    }
}

namespace {

// The stage stops right after the call that takes its count past the bound
// or to the number of ready descriptors.
inline bool sStageDone(xui32 c, xui32 dispatchNum, int n)
{
    // n counts read and write readiness together, so a stage that serves one kind may never reach
    // it and then walks to its end.
    return c > dispatchNum || c == (xui32)n;
}

// Hands one ready sensor to its handler, tag naming its kind in the log;
// true once the stage is done.
template <class S, class H>
bool sInvoke(BkWorld* w, S* s, H handle, const char* tag, xui32* c, int n)
{
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "%s[%x] Id(%d) fd(%d) Inv[%d]", tag, hx(s), (int)s->mId, (int)s->mFd,
         (int)w->sInvNum++);
    // Marked before the call, because the handler may unregister the sensor; for the same reason s
    // is not touched after it. sDispatchHeld reads this mark.
    if constexpr (std::is_same_v<S, BkSensorRdFd>)
        s->mServedPass = w->sPassNum;
    if (handle != nullptr)
        handle(w, s);
    else
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:%s[%x] Inv[%d]", tag, hx(s), (int)w->sInvNum++);
    (*c)++;
    return sStageDone(*c, w->sDispatchNum, n);
}

// The ready sensors of one table in entry order; Handle is the sensor's
// handler member.
template <auto Handle, class A>
inline xui32 sDispatchInEntryOrder(BkWorld* w, A* a, const char* tag, int n, fd_set* ready)
{
    xui32 c = 0;
    // The bound is read each turn, since a handler may register or unregister sensors during the
    // walk.
    for (xui32 i = 0; i < sBound(a); i++) {
        auto* e = a->mArray[i];
        if (e->mIsUsed != uTrue)
            continue;
        auto* s = &e->mObj;
        if (!fdInSelectRange(s->mFd) || !FD_ISSET(s->mFd, ready))
            continue;
        if (sInvoke(w, s, s->*Handle, tag, &c, n))
            break;
    }
    return c;
}

} // namespace

xui32 BkWorld::sDispatchSensorWrFds(xuc8 pri, int n, fd_set* wr)
{
    xui32 c = 0;
    BkSensorEnableArray* en = sWrFdEnableArray[pri];
    BkSensorWrFdArray* a = sWrFdArray[pri];
    // Entry order; mEnabled is not looked at, the enable list decides.
    for (xui32 i = 0; i < sBound(en); i++) {
        BkSensorEnableArrayEle* ee = en->mArray[i];
        if (ee->mIsUsed != uTrue || ee->mObj >= a->mMaxEleNum)
            continue;
        BkSensorWrFdArrayEle* e = a->mArray[ee->mObj];
        if (e->mIsUsed != uTrue)
            continue;
        BkSensorWrFd* s = &e->mObj;
        if (!fdInSelectRange(s->mFd) || !FD_ISSET(s->mFd, wr))
            continue;
        if (sInvoke(this, s, s->mHandleWrFd, "WrF", &c, n))
            break;
    }
    return c;
}

xui32 BkWorld::sDispatchSensorRdFdsFromArrayFirst(xuc8 pri, int n, fd_set* rd)
{
    return sDispatchInEntryOrder<&BkSensorRdFd::mHandleRdFd>(this, sRdFdArray[pri], "RdF", n, rd);
}

xui32 BkWorld::sDispatchSensorRdFdsFromFdFirst(xuc8 pri, int n, fd_set* rd)
{
    xui32 c = 0;
    BkSensorRdFdArray* a = sRdFdArray[pri];
    xi32* index = sFd2RdArrayIdxArray[pri];
    BkFdSetCheck it;
    it.mInit(rd);
    for (xi32 fd = it.mNext(); fd >= 0; fd = it.mNext()) {
        // The set also carries descriptors of the other priority and of status sensors. A negative
        // slot means that this priority has no read sensor there.
        xi32 slot = index[fd];
        if (slot < 0 || (xui32)slot >= a->mMaxEleNum)
            continue;
        BkSensorRdFdArrayEle* e = a->mArray[slot];
        if (e->mIsUsed != uTrue)
            continue;
        BkSensorRdFd* s = &e->mObj;
        if (sInvoke(this, s, s->mHandleRdFd, "RdF", &c, n))
            break;
    }
    return c;
}

// ---------------------------------------------------------------------------

namespace {

// A lone zero-time select on fd: false when the descriptor is bad.
bool sProbe(int fd, bool forRead)
{
    fd_set s;
    FD_ZERO(&s);
    FD_SET(fd, &s);
    timeval zero{0, 0};
    int rc = forRead ? select(FD_SETSIZE, &s, nullptr, nullptr, &zero)
                     : select(FD_SETSIZE, nullptr, &s, nullptr, &zero);
    return rc >= 0;
}

// Closes each descriptor of bits that a lone select refuses and unregisters
// the sensors of both tables on it; kind and sensorLine make the log lines.
template <class A>
void sDropRefused(BkWorld* w, const fd_set* bits, A* const (&tables)[2], bool forRead, const char* kind,
                  const char* sensorLine)
{
    for (int fd = 0; fd <= kSelectMaxFd; fd++) {
        if (!FD_ISSET(fd, bits) || sProbe(fd, forRead))
            continue;
        ULOG(LOG_MAJ, MOD_APP, "BkWorld", "ERROR: In selectError %s fd(%d)", kind, fd);
        close(fd);
        // The search goes on after a match, so every sensor sharing the descriptor is dropped, in
        // both priorities.
        for (A* a : tables) {
            for (xui32 i = 0; i < sBound(a); i++) {
                auto* e = a->mArray[i];
                if (e->mIsUsed != uTrue || e->mObj.mFd != fd)
                    continue;
                ULOG(LOG_MAJ, MOD_APP, "BkWorld", "%s fd(%d)", sensorLine, fd);
                w->sUnregister(&e->mObj);
            }
        }
    }
}

// Logs the descriptors still in use in both tables.
template <class A>
void sLogLeft(A* const (&tables)[2], const char* kind)
{
    for (A* a : tables)
        for (xui32 i = 0; i < sBound(a); i++)
            if (a->mArray[i]->mIsUsed == uTrue)
                ULOG(LOG_MAJ, MOD_APP, "BkWorld", "ERROR:In valid  %s fd(%d)", kind, (int)a->mArray[i]->mObj.mFd);
}

} // namespace

// Finds the descriptors that made select fail, removes them with their sensors, and has all the
// sets built anew on the next pass.
void BkWorld::selectError()
{
    // The wake pipe is in every wait but is no sensor: the walk below
    // would never find it.
    renewWakeIfLost();
    sDropRefused(this, &sRdFdBits, sRdFdArray, true, "rd", "ERROR:selectError rd");
    sDropRefused(this, &sWrFdBits, sWrFdArray, false, "wr", "selectError wr");
    // Must run before the sets are cleared below, since it finds its candidates in sRdFdBits.
    if (sIsUseStFd == uTrue)
        sSelectErrorStFds();

    FD_ZERO(&sRdFdBits);
    FD_ZERO(&sWrFdBits);
    FD_ZERO(&sStEnFdBits);
    sLogLeft(sRdFdArray, "rd");
    sLogLeft(sWrFdArray, "wr");
    if (sIsUseStFd == uTrue)
        sLogLeft(sStEnFdArray, "stRd");
    // The sets are now empty, and without these flags the next pass would wait on no sensor at
    // all.
    sRdFdRedoFds = uTrue;
    sWrFdRedoFds = uTrue;
    sStEnFdRedoFds = uTrue;
}

// ---------------------------------------------------------------------------
// Status sensors in the pass.

void BkWorld::sMakeSelectRequestStFds(fd_set* rd)
{
    sRebuildStFdBits();
    makeFdsetBitwiseOR(reinterpret_cast<xuc8*>(rd), reinterpret_cast<xuc8*>(&sStEnFdBits), sizeof(fd_set));
}

// Called from both the read rebuild and the status request; whichever comes first does the work
// and lowers the flag for the other.
void BkWorld::sRebuildStFdBits()
{
    if (sStEnFdRedoFds == uTrue) {
        sStEnFdRedoFds = uFalse;
        sStEnFdMaxFd = -1;
        FD_ZERO(&sStEnFdBits);
        sCollectEnabled(sStEnFdArray, &sStEnFdBits, &sStEnFdMaxFd);
    }
}

xui32 BkWorld::sDispatchSensorStFds(xuc8 pri, int n, fd_set* rd)
{
    BkSensorStFdArray* a = sStEnFdArray[pri];
    // The status tables may not have been made, so a missing one counts as nothing dispatched.
    if (a == nullptr)
        return 0;
    return sDispatchInEntryOrder<&BkSensorStFd::mHandleStFd>(this, a, "StF", n, rd);
}

void BkWorld::sSelectErrorStFds()
{
    for (int fd = 0; fd <= kSelectMaxFd; fd++) {
        if (!FD_ISSET(fd, &sRdFdBits) || sProbe(fd, true))
            continue;
        ULOG(LOG_MAJ, MOD_APP, "BkWorld", "ERROR: In selectError rd fd(%d)", fd);
        close(fd);
        for (int p = 0; p < 2; p++) {
            BkSensorStFdArray* a = sStEnFdArray[p];
            for (xui32 i = 0; a != nullptr && i < sBound(a); i++) {
                BkSensorStFdArrayEle* e = a->mArray[i];
                if (e->mIsUsed != uTrue || e->mObj.mFd != fd)
                    continue;
                // The bit is cleared from both sets, because the status bits were merged into the
                // read bits. The slot is then reset in the table directly, not through
                // sUnregister.
                FD_CLR(fd, &sStEnFdBits);
                FD_CLR(fd, &sRdFdBits);
                ULOG(LOG_MAJ, MOD_APP, "BkWorld", "ERROR:selectError stRd fd(%d)", fd);
                a->mReset(i);
            }
        }
    }
}
