// Counted log lines: a flood of one event writes one line per interval
// with the counts, on the tallies' clock seam.
#include <string>
#include <vector>

#include "BASE/Util/ULogTally.h"
#include "ULogTestFixture.h"

namespace {

xi64& gNow = gULogNow;

// Only MIN on: a tally at INFO counts and writes nothing.
class ULogTallyTest : public ULogClockFixture {
protected:
    void SetUp() override
    {
        ULogClockFixture::SetUp();
        g_logLev = LOG_FILE | LOG_MIN;
    }
};

// Every event of a flood is counted; the log gets the first at once and
// then one line per interval, whatever the rate, and none once it stops.
TEST_F(ULogTallyTest, AFloodWritesOneLinePerInterval)
{
    static ULogTally t(LOG_MIN, MOD_LIBPS, "S", "503 no room");
    const xui64      before = t.mTotal();
    // 2,000 a second for 35 s, the loop passing after each.
    for (int s = 0; s < 35; s++, gNow++)
        for (int i = 0; i < 2000; i++) {
            t.mAdd();
            uLogTallyTick();
        }
    EXPECT_EQ(t.mTotal() - before, 70000u);
    // The flood is over: the loop's next passes tell the rest once.
    gNow += ULOG_TALLY_SECS;
    uLogTallyTick();
    uLogTallyTick();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "503 no room: 1 (1 in all; more are counted, a line each 10 s)",
                           "503 no room: 20000 in 10 s (20001 in all)",
                           "503 no room: 20000 in 10 s (40001 in all)",
                           "503 no room: 20000 in 10 s (60001 in all)",
                           "503 no room: 9999 in 15 s (70000 in all)",
                       }));
}

// After a quiet spell the next one is told at once again; a tally whose
// level or module is off counts and writes nothing; a tally that ends
// (a program's exit) tells what it held.
TEST_F(ULogTallyTest, QuietSpellsLevelsAndTheEnd)
{
    {
        ULogTally a(LOG_MIN, MOD_APP, "S", "a");
        ULogTally off(LOG_INFO, MOD_APP, "S", "off");
        a.mAdd();
        off.mAdd();
        off.mAdd();
        EXPECT_EQ(off.mTotal(), 2u);
        gNow += 3 * ULOG_TALLY_SECS;
        uLogTallyTick();
        a.mAdd();
        a.mAdd();
    }
    gNow += ULOG_TALLY_SECS;
    uLogTallyTick();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "a: 1 (1 in all; more are counted, a line each 10 s)",
                           "a: 1 (2 in all; more are counted, a line each 10 s)",
                           "a: 1 in 0 s (3 in all)",
                       }));
}

} // namespace
