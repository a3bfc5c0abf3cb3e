// The process log as a test captures it (ULogCapture): a reader asserting
// that no line at WARN or above was written sees every call of a limited
// call site, whether the site wrote it or held it back, on whatever part of
// the text it reads; a tally's count stays a count.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "BASE/Util/ULogTally.h"
#include "ULogTallyClock.h"
#include "UTestSupport.h"

namespace {

// A fault every row of a table meets, and an outcome every row counts.
void rowFault(int row)
{
    ULOG(LOG_MIN, MOD_APP, "CapRow", "row %d failed", row);
}
void rowOutcome()
{
    static ULogTally t(LOG_MIN, MOD_APP, "CapRow", "rows refused");
    t.mAdd();
}

struct Read {
    int calls = 0;  // of the fault's site: a line each, or the count told
    int others = 0; // any other line at WARN or above but a tally's
};

// What a text at WARN and above tells, read line by line as the ld tests'
// "no line" helpers read it.
Read readLines(const std::string& text)
{
    static const std::regex held(" MIN and (\\d+) more like this in \\d+ s$");
    Read                    r;
    utEachLine(text, [&](const std::string& l) {
        std::smatch m;
        if (utIsTallyLine(l))
            return;
        if (l.find("(CapRow") == std::string::npos)
            r.others++;
        else if (std::regex_search(l, m, held))
            r.calls += std::stoi(m[1]);
        else if (l.find(" MIN row ") != std::string::npos)
            r.calls++;
        else
            r.others++;
    });
    return r;
}

// A table run in two passes, the second read for lines: whichever way the
// reader marks where the second pass begins, each row's call of the fault
// is seen there and nothing of the first pass is, and the rows' tally
// writes no line that is not a count. The clock stands still, so every
// call after a site's first is one the limit holds back.
TEST(ULogCaptureTest, ASecondPassSeesEveryCallOfASiteItsFirstPassAlreadyWrote)
{
    constexpr int kRows = 4;
    const struct {
        const char*                               how;
        std::function<size_t(const ULogCapture&)> mark;
    } cases[] = {
        {"the capture cleared", [](const ULogCapture& log) { log.clear(); return (size_t)0; }},
        {"read from where the text ended", [](const ULogCapture& log) { return log.text().size(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ULogCapture    log("ulogcap", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        ULogTallyClock clock;
        size_t         from = 0;
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1)
                from = c.mark(log);
            for (int row = 0; row < kRows; row++) {
                rowFault(row);
                rowOutcome();
            }
        }
        const std::string t = log.text();
        ASSERT_LE(from, t.size());
        const Read second = readLines(t.substr(from));
        EXPECT_EQ(second.calls, kRows) << t;
        EXPECT_EQ(second.others, 0) << t;
        // Read again: nothing is told twice.
        EXPECT_EQ(readLines(log.text().substr(from)).calls, kRows) << log.text();
    }
}

} // namespace
