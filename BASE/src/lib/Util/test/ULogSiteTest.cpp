// Call sites at WARN and above: a flood through one site writes a line per
// interval and keeps every count; what a peer sent cannot break a line or
// make it long. On the tallies' clock seam.
#include <string>
#include <vector>

#include "BASE/Util/ULogEach.h"
#include "BASE/Util/ULogTally.h"
#include "ULogTestFixture.h"

namespace {

xi64& gNow = gULogNow;

int gEvaluated = 0;
int evaluated()
{
    return ++gEvaluated;
}

void floodSite(int i)
{
    ULOG(LOG_MIN, MOD_APP, "S", "flood %d seen %d", i, evaluated());
}
void otherSite() { ULOG(LOG_MIN, MOD_APP, "S", "other"); }
void infoSite() { ULOG(LOG_INFO, MOD_APP, "S", "info"); }
void levelSite(unsigned int lev) { ULOG(lev, MOD_APP, "S", "at %x", lev); }
void eachSite(unsigned int key) { ULOG_EACH(LOG_MAJ, MOD_APP, "S", key, "fact %u", key); }
void textSite(unsigned int lev, const std::string& t) { ULOG(lev, MOD_APP, "S", "got(%s)", t.c_str()); }

class ULogSiteTest : public ULogClockFixture {
protected:
    void SetUp() override
    {
        ULogClockFixture::SetUp();
        gEvaluated = 0;
    }
};

// 2,000 a second for 35 s through one site, the loop passing after each:
// the first line, then one line an interval carrying the count held since,
// and the rest told by the loop once the site is quiet. No count is lost,
// and a counted line evaluates none of its arguments.
TEST_F(ULogSiteTest, AFloodWritesOneLinePerIntervalAndKeepsEveryCount)
{
    int n = 0;
    for (int s = 0; s < 35; s++, gNow++)
        for (int i = 0; i < 2000; i++) {
            floodSite(n++);
            uLogTallyTick();
        }
    EXPECT_EQ(gEvaluated, 4);
    gNow += 2 * ULOG_SITE_SECS;
    uLogTallyTick();
    uLogTallyTick();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "flood 0 seen 1",
                           "flood 20000 seen 2 (and 19999 more like this in 10 s)",
                           "flood 40000 seen 3 (and 19999 more like this in 10 s)",
                           "flood 60000 seen 4 (and 19999 more like this in 10 s)",
                           "and 9999 more like this in 5 s",
                       }));
    // The count was the site's line: the next whole one comes an interval on.
    gNow += ULOG_SITE_SECS;
    floodSite(0);
    EXPECT_EQ(lines().back(), "flood 0 seen 5");
}

// Sites are apart; every level from WARN up is limited, INFO and the debug
// levels are not; a level or module that is off counts nothing; a clock
// that went back starts afresh; what is held is told at the end.
TEST_F(ULogSiteTest, SitesLevelsAndTheEnd)
{
    for (int i = 0; i < 3; i++) {
        otherSite();
        infoSite();
    }
    for (unsigned int lev : {LOG_WARN, LOG_MIN, LOG_MAJ, LOG_CRIT})
        levelSite(lev);
    g_logLev &= ~LOG_MIN;
    floodSite(7);
    g_logLev |= LOG_MIN;
    floodSite(8);
    floodSite(9);
    gNow -= 100;
    floodSite(10);
    floodSite(11);
    EXPECT_EQ(gEvaluated, 2);
    uLogTallyFlush();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "other",
                           "info",
                           "info",
                           "info",
                           "at 200",
                           "flood 8 seen 1",
                           "flood 10 seen 2 (and 1 more like this in 1 s)",
                           "and 1 more like this in 1 s",
                           "and 3 more like this in 1 s",
                           "and 2 more like this in 1 s",
                       }));
}

// A peer's text in a line at WARN or above: control bytes escaped, and a
// long text cut at a fixed length with the cut marked. INFO lines are as
// they were given.
TEST_F(ULogSiteTest, LimitedLinesEscapeAndCutThePeersText)
{
    textSite(LOG_MIN, "a\r\nVia: forged\x01\\");
    gNow += ULOG_SITE_SECS;
    textSite(LOG_MIN, std::string(5000, 'x'));
    gNow += ULOG_SITE_SECS;
    textSite(LOG_MIN, std::string(ULOG_LIMITED_TEXT_MAX - 5, 'y'));
    textSite(LOG_INFO, "a\tb");
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 4u);
    // A backslash stays one: text escaped before is not escaped again.
    EXPECT_EQ(got[0], "got(a\\r\\nVia: forged\\x01\\)");
    EXPECT_EQ(got[1], "got(" + std::string(ULOG_LIMITED_TEXT_MAX - 4, 'x') + "... (cut: 5005 bytes in all)");
    EXPECT_EQ(got[2], "got(" + std::string(ULOG_LIMITED_TEXT_MAX - 5, 'y') + ")");
    EXPECT_EQ(got[3], "got(a\tb)");
}

// A writer of distinct facts: a site per key, so one fact does not hide
// another; the same fact again is limited like any site.
TEST_F(ULogSiteTest, EachKeyIsASiteOfItsOwn)
{
    for (unsigned int key : {1u, 2u, 1u, 3u, 2u})
        eachSite(key);
    uLogTallyFlush();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "fact 1",
                           "fact 2",
                           "fact 3",
                           "and 1 more like this in 1 s",
                           "and 1 more like this in 1 s",
                       }));
}

} // namespace
