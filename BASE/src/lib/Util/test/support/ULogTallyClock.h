// A clock of the test for the log tallies.
#pragma once

#include "BASE/Util/ULogTally.h"

// The tallies' clock (ULogTally.h) while alive: it begins a spell of its
// own, whatever earlier tests counted, and moves only by advance. What is
// held is told at its end: declare it after the capture that reads it.
// One made while another lives (a test's inside its fixture's) shares its
// time and hands the tallies back to it at its end.
class ULogTallyClock {
public:
    ULogTallyClock() : mPrev(g_logTallyClockFn)
    {
        uLogTallyFlush();
        sNow() += 1000 * ULOG_TALLY_SECS;
        g_logTallyClockFn = sRead;
    }
    ~ULogTallyClock()
    {
        uLogTallyFlush();
        g_logTallyClockFn = mPrev;
    }
    ULogTallyClock(const ULogTallyClock&) = delete;
    ULogTallyClock& operator=(const ULogTallyClock&) = delete;

    void advance(xi64 secs) { sNow() += secs; }
    // An interval later, the event loop's pass.
    void nextInterval()
    {
        advance(ULOG_TALLY_SECS);
        uLogTallyTick();
    }

private:
    // Far past the monotonic clock the tallies read otherwise.
    static xi64& sNow()
    {
        static xi64 now = 1000000000;
        return now;
    }
    static xi64 sRead() { return sNow(); }

    ULogTallyClockFn mPrev;
};
