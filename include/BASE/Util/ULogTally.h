// Counted log lines for events a peer can cause once per message (a
// request refused, a message the store has no room for): a line each would
// make a flood of them a log storm of its own.
#pragma once

#include "BASE/Com/ComType.h"
#include "BASE/Util/ULog.h"

// Seconds between two lines of one tally.
constexpr xi64 ULOG_TALLY_SECS = 10;

// One kind of event, counted. The first of a spell is told at once; after
// that one line per interval gives the count since the last line and the
// total, written by the next event or by the event loop's pass once the
// interval is over (uLogTallyTick). A spell ends with an interval without
// one. Level, module and source are ULOG's; what names the event.
// Declare one static per kind: it is built at compile time, and counting
// costs an add and a look at the coarse clock.
class ULogTally {
public:
    constexpr ULogTally(unsigned int lev, unsigned int mod, const char* src, const char* what,
                        int line = __builtin_LINE())
        : mLev(lev), mMod(mod), mSrc(src), mWhat(what), mLine(line)
    {
    }
    ~ULogTally();
    ULogTally(const ULogTally&) = delete;
    ULogTally& operator=(const ULogTally&) = delete;

    void mAdd();
    // Events since start, told or not.
    xui64 mTotal() const { return mAll; }

    // Writes the line when the interval since the last one is over (or
    // force), and leaves the list of held tallies when nothing is held.
    void mTell(xi64 now, bool force);

private:
    friend xi64 uLogTallyTick();
    friend void uLogTallyFlush();
    void mUnlist();
    unsigned int mLev;
    unsigned int mMod;
    const char*  mSrc;
    const char*  mWhat;
    int          mLine;
    xui64        mAll = 0;
    xui64        mHeld = 0;
    // Second of the last line; none yet when mTold is false.
    xi64         mLast = 0;
    bool         mTold = false;
    bool         mListed = false;
    ULogTally*   mNext = nullptr;
};

// The event loop calls this once a pass: a tally or call site holding
// events whose interval is over writes its line. Returns the seconds until
// the next held count is due (at least 1), or -1 when nothing is held: the
// loop's wait ends then, so an idle process tells its counts on time. One
// test when nothing is held.
xi64 uLogTallyTick();
// Writes every held count now (for tests; at exit through uLogBatch's
// handler or the sites' and tallies' own ends).
void uLogTallyFlush();

// Monotonic seconds of the tallies. Null (the default) reads the coarse
// monotonic clock; tests install their own.
typedef xi64 (*ULogTallyClockFn)();
extern ULogTallyClockFn g_logTallyClockFn;
