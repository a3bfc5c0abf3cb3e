// Counted log lines: the tallies holding events not yet told form one list,
// which the event loop looks at once a pass.
#include "BASE/Util/ULogTally.h"

#include <cstdlib>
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

xi64 readSiteSecs()
{
    const char* v = getenv("JQ_LOG_SITE_SECS");
    if (v == nullptr || *v == '\0')
        return ULOG_SITE_SECS;
    char* end = nullptr;
    long  n = strtol(v, &end, 10);
    return (*end == '\0' && n >= 1 && n <= 3600) ? (xi64)n : ULOG_SITE_SECS;
}

} // namespace

xi64 uLogSiteSecs()
{
    static const xi64 secs = readSiteSecs();
    return secs;
}

ULogSite* ULogSite::sHeld = nullptr;
xui32     ULogSite::sEpoch = 0;

xi64 uLogSiteNow()
{
    return nowSecs();
}

bool ULogSite::mAdmit(unsigned int lev, const char* src, int line)
{
    const xi64 now = nowSecs();
    // A clock that went back (a test's) starts afresh.
    if (!mTold || mEpoch != sEpoch || now < mLast || now - mLast >= uLogSiteSecs())
        return true;
    mHeld++;
    mLastHeld = now;
    if (!mListed) {
        mLev = lev;
        mSrc = src;
        mLine = line;
        mNext = sHeld;
        sHeld = this;
        mListed = true;
    }
    return false;
}

void ULogSite::mWrote(xi64 now, xui64* pHeld, xi64* pSecs)
{
    *pHeld = mHeld;
    *pSecs = mHeld != 0 ? mLastHeld - mLast + 1 : 0;
    mHeld = 0;
    mLast = now;
    mTold = true;
    mEpoch = sEpoch;
    mUnlist();
}

void ULogSite::mUnlist()
{
    if (!mListed)
        return;
    for (ULogSite** p = &sHeld; *p != nullptr; p = &(*p)->mNext) {
        if (*p == this) {
            *p = mNext;
            break;
        }
    }
    mNext = nullptr;
    mListed = false;
}

bool ULogSite::mSweep(xi64 now, bool force, xi64* pDue)
{
    if (mHeld == 0)
        return true;
    // Held lines lie within an interval of the last line, since a later
    // one is written in full with the count: the count is told here once
    // the site has been quiet an interval, so a steady flood still shows
    // its text and an idle process tells it on time. The interval of the
    // last line is over by then: the site's next line is written whole.
    const xi64 due = mLastHeld + uLogSiteSecs();
    if (!force && now >= mLastHeld && now < due) {
        if (*pDue < 0 || due < *pDue)
            *pDue = due;
        return false;
    }
    uLogGen(mLev, mSrc, mLine, "and %llu more like this in %lld s", (unsigned long long)mHeld,
            (long long)(mLastHeld - mLast + 1));
    mHeld = 0;
    return true;
}

void ULogSite::mRestartAll(xi64 now)
{
    mSweepAll(now, true);
    sEpoch++;
}

void uLogSiteRestart()
{
    ULogSite::mRestartAll(nowSecs());
}

xi64 ULogSite::mSweepAll(xi64 now, bool force)
{
    xi64 due = -1;
    for (ULogSite** p = &sHeld; *p != nullptr;) {
        ULogSite* s = *p;
        if (s->mSweep(now, force, &due)) {
            *p = s->mNext;
            s->mNext = nullptr;
            s->mListed = false;
        } else {
            p = &s->mNext;
        }
    }
    return due;
}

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

namespace {

// Counts of call sites still held are told at exit, not lost.
struct SitesAtExit {
    ~SitesAtExit() { ULogSite::mSweepAll(nowSecs(), true); }
} sSitesAtExit;

} // namespace

xi64 uLogTallyTick()
{
    if (__builtin_expect(sHeld == nullptr && !ULogSite::mAnyHeld(), 1))
        return -1;
    const xi64 now = nowSecs();
    xi64       due = ULogSite::mSweepAll(now, false);
    for (ULogTally* t = sHeld; t != nullptr;) {
        ULogTally* next = t->mNext;
        t->mTell(now, false);
        if (t->mHeld == 0) {
            t->mUnlist();
        } else if (due < 0 || t->mLast + ULOG_TALLY_SECS < due) {
            due = t->mLast + ULOG_TALLY_SECS;
        }
        t = next;
    }
    if (due < 0)
        return -1;
    return due > now ? due - now : 1;
}

void uLogTallyFlush()
{
    const xi64 now = nowSecs();
    ULogSite::mSweepAll(now, true);
    while (sHeld != nullptr) {
        ULogTally* t = sHeld;
        t->mTell(now, true);
        t->mUnlist();
    }
}
