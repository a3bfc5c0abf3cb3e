// Counted log lines: the tallies holding events not yet told form one list,
// which the event loop looks at once a pass.
#include "BASE/Util/ULogTally.h"

#include <ctime>

ULogTallyClockFn g_logTallyClockFn = nullptr;

namespace {

ULogTally* sHeld = nullptr;

xi64 nowSecs()
{
    if (g_logTallyClockFn != nullptr)
        return g_logTallyClockFn();
    // The coarse clock is read without a system call.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return (xi64)t.tv_sec;
}

} // namespace

ULogTally::~ULogTally()
{
    // A static's count is told at exit, not lost.
    if (mHeld != 0)
        mTell(nowSecs(), true);
    mUnlist();
}

void ULogTally::mUnlist()
{
    if (!mListed)
        return;
    for (ULogTally** p = &sHeld; *p != nullptr; p = &(*p)->mNext) {
        if (*p == this) {
            *p = mNext;
            break;
        }
    }
    mNext = nullptr;
    mListed = false;
}

void ULogTally::mAdd()
{
    mAll++;
    mHeld++;
    mTell(nowSecs(), false);
    if (mHeld != 0 && !mListed) {
        mNext = sHeld;
        sHeld = this;
        mListed = true;
    }
}

void ULogTally::mTell(xi64 now, bool force)
{
    if (mHeld == 0)
        return;
    // A clock that went back (a test's) starts a spell.
    const bool spell = !mTold || now < mLast || now - mLast >= 2 * ULOG_TALLY_SECS;
    if (!force && !spell && now - mLast < ULOG_TALLY_SECS)
        return;
    if (ULOG_ON(mLev, mMod)) {
        if (spell)
            uLogGen(mLev, mSrc, mLine, "%s: %llu (%llu in all; more are counted, a line each %lld s)", mWhat,
                    (unsigned long long)mHeld, (unsigned long long)mAll, (long long)ULOG_TALLY_SECS);
        else
            uLogGen(mLev, mSrc, mLine, "%s: %llu in %lld s (%llu in all)", mWhat, (unsigned long long)mHeld,
                    (long long)(now - mLast), (unsigned long long)mAll);
    }
    mHeld = 0;
    mLast = now;
    mTold = true;
}

void uLogTallyTick()
{
    if (__builtin_expect(sHeld == nullptr, 1))
        return;
    const xi64 now = nowSecs();
    for (ULogTally* t = sHeld; t != nullptr;) {
        ULogTally* next = t->mNext;
        t->mTell(now, false);
        if (t->mHeld == 0)
            t->mUnlist();
        t = next;
    }
}

void uLogTallyFlush()
{
    const xi64 now = nowSecs();
    while (sHeld != nullptr) {
        ULogTally* t = sHeld;
        t->mTell(now, true);
        t->mUnlist();
    }
}
