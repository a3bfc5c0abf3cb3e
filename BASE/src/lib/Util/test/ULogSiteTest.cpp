// Call sites at WARN and above: a flood through one site writes a line per
// interval and keeps every count; what a peer sent cannot break a line or
// make it long. On the tallies' clock seam.
#include <string>
#include <vector>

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
void nodeSite(unsigned int lev, unsigned int key)
{
    ULOG_NODE(lev, MOD_APP, "S", "fact %u%s", key, (lev & LOG_LIMITED) ? "\n" : "");
}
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
    // The last line's interval is over: the next is written whole at once.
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

// A peer's text in a line at WARN or above: control bytes, C1 controls,
// bytes that are no UTF-8 and the backslash escaped, valid UTF-8 kept, and
// a long text cut at a fixed length, never inside a character, with the cut
// marked. INFO lines are as they were given.
TEST_F(ULogSiteTest, LimitedLinesEscapeAndCutThePeersText)
{
    const std::string euro = "\xE2\x82\xAC";
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"C0, DEL", "a\r\nVia: forged\x01\x7F", "a\\r\\nVia: forged\\x01\\x7F"},
        {"backslash, escapes given", "\\ and \\r\\n", "\\\\ and \\\\r\\\\n"},
        {"C1 as UTF-8", "x\xC2\x85y\xC2\x9F", "x\\xC2\\x85y\\xC2\\x9F"},
        {"valid UTF-8 kept", "\xC2\xA0" + euro + "\xF0\x9F\x98\x80\xED\x9F\xBF", "\xC2\xA0" + euro + "\xF0\x9F\x98\x80\xED\x9F\xBF"},
        {"lone C1 bytes", "\x85\x9Bz", "\\x85\\x9Bz"},
        {"broken and overlong", "\xE2\x82z\xC0\xAF\xE0\x80\x80\xED\xA0\x80\xF4\x90\x80\x80\xFF\xE2",
         "\\xE2\\x82z\\xC0\\xAF\\xE0\\x80\\x80\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80\\xFF\\xE2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uLogSiteRestart();
        textSite(LOG_MIN, c.text);
        EXPECT_EQ(lines().back(), "got(" + c.shown + ")");
    }
    uLogSiteRestart();
    textSite(LOG_MIN, std::string(5000, 'x'));
    uLogSiteRestart();
    textSite(LOG_MIN, std::string(ULOG_LIMITED_TEXT_MAX - 5, 'y'));
    // A character across the cut is left out whole.
    uLogSiteRestart();
    textSite(LOG_MIN, std::string(ULOG_LIMITED_TEXT_MAX - 5, 'e') + euro + euro);
    textSite(LOG_INFO, "a\tb\\\x85");
    const std::vector<std::string> got = lines();
    ASSERT_GE(got.size(), 4u);
    const auto* last = got.data() + got.size() - 4;
    EXPECT_EQ(last[0], "got(" + std::string(ULOG_LIMITED_TEXT_MAX - 4, 'x') + "... (cut: 5005 bytes in all)");
    EXPECT_EQ(last[1], "got(" + std::string(ULOG_LIMITED_TEXT_MAX - 5, 'y') + ")");
    EXPECT_EQ(last[2], "got(" + std::string(ULOG_LIMITED_TEXT_MAX - 5, 'e') + "... (cut: " +
                           std::to_string(ULOG_LIMITED_TEXT_MAX + 6) + " bytes in all)");
    EXPECT_EQ(last[3], "got(a\tb\\\x85)");
}

// Facts of the node itself: every one written whole when it happens, at
// every level, with a limited line's escaping; none becomes a count.
TEST_F(ULogSiteTest, FactsOfTheNodeAreEachWrittenWhole)
{
    for (unsigned int lev : {LOG_MIN, LOG_CRIT, LOG_INFO})
        for (unsigned int key : {1u, 2u, 1u})
            nodeSite(lev, key);
    g_logLev &= ~LOG_MAJ;
    nodeSite(LOG_MAJ, 9);
    uLogTallyFlush();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "fact 1\\n",
                           "fact 2\\n",
                           "fact 1\\n",
                           "fact 1\\n",
                           "fact 2\\n",
                           "fact 1\\n",
                           "fact 1",
                           "fact 2",
                           "fact 1",
                       }));
}

// A site's held count is told once the site has been quiet an interval,
// by the loop's pass, which learns from it when to pass again.
TEST_F(ULogSiteTest, AHeldCountIsToldAnIntervalAfterTheSiteWentQuiet)
{
    EXPECT_EQ(uLogTallyTick(), -1) << "nothing held: the loop may wait for ever";
    floodSite(1);
    gNow += 3;
    floodSite(2);
    EXPECT_EQ(uLogTallyTick(), ULOG_SITE_SECS);
    gNow += ULOG_SITE_SECS - 1;
    EXPECT_EQ(uLogTallyTick(), 1);
    EXPECT_EQ(lines().size(), 1u);
    gNow += 1;
    EXPECT_EQ(uLogTallyTick(), -1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"flood 1 seen 1", "and 1 more like this in 4 s"}));
}

} // namespace
