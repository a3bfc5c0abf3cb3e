// The stream front end of the log.
#include <vector>

#include "BASE/Util/ULogStream.h"
#include "BASE/Util/ULogTally.h"
#include "ULogTestFixture.h"

namespace {

// Each test drives a LogStream and reads the log file back through mLines, so expected lines hold
// only source, line number, level and text. The destination, the fixed clock and the cleanup come
// from ULogFixture.
class ULogStreamTest : public ULogFixture {
protected:
    void SetUp() override
    {
        ULogFixture::SetUp();
        // Must follow the base SetUp, whose reset clears g_logLev. No level bit is set, yet the
        // tests expect INF and WAR lines: a put here does not depend on the level bits.
        g_logLev = LOG_FILE;
    }

    std::vector<std::string> mLines()
    {
        std::vector<std::string> out;
        std::istringstream       in(sRead(g_destFile));
        std::string              line;
        // The prefix only gives a length, 17 characters, as the fixed clock keeps its width
        // constant. A shorter line would make substr throw.
        while (std::getline(in, line))
            out.push_back(line.substr(strlen("09:41:07.5031 0 (")));
        return out;
    }
};

TEST_F(ULogStreamTest, FullBufferIsWrittenInLinesOfMaxSize)
{
    LogStream ls(4);
    // Ten characters through a buffer of four: abcd and efgh leave as lines of their own, each
    // with the full head, and ij waits for the put.
    ls.head(LOG_INFO, "Src", 10) << "abcdefghij";
    EXPECT_STREQ(ls.cstr(), "ij");
    ls << LS_put;
    EXPECT_STREQ(ls.cstr(), "");
    const std::vector<std::string> want = {"Src           ,   10) INF abcd",
                                           "Src           ,   10) INF efgh",
                                           "Src           ,   10) INF ij"};
    EXPECT_EQ(mLines(), want);
}

TEST_F(ULogStreamTest, PercentIsWrittenAsItStands)
{
    LogStream ls;
    // A percent sign must reach the file as data; taken as a format, %s and %n would read
    // arguments that were never passed.
    ls.head(LOG_WARN, "Src", 1) << "100%" << " %s%n" << LS_put;
    EXPECT_EQ(mLines().at(0), "Src           ,    1) WAR 100% %s%n");
}

TEST_F(ULogStreamTest, HeadKeepsTextOfAFreshStreamAndFlushesAnOldLine)
{
    LogStream ls(64);
    ls << "pre-";
    ls.head(LOG_INFO, "A", 1) << "one";
    ls.head(LOG_WARN, "B", 2) << "two" << LS_put;
    const std::vector<std::string> want = {"A             ,    1) INF pre-one",
                                           "B             ,    2) WAR two"};
    EXPECT_EQ(mLines(), want);

    // After clearAll the stream counts as fresh again.
    ls << "x";
    // Drops the pending x along with the old head, so only kept appears under C.
    ls.clearAll();
    ls << "kept";
    ls.head(LOG_INFO, "C", 3) << LS_put;
    EXPECT_EQ(mLines().back(), "C             ,    3) INF kept");
}

TEST_F(ULogStreamTest, PutRepeatsAndUnsetSourceIsNotInit)
{
    LogStream ls(32);
    ls << "same";
    // Unlike LS_put, put() leaves the buffer filled, so the second call writes the same text
    // again.
    ls.put();
    ls.put();
    EXPECT_STREQ(ls.cstr(), "same");
    const std::vector<std::string> want = {"NOT INIT      ,    0) ??? same",
                                           "NOT INIT      ,    0) ??? same"};
    EXPECT_EQ(mLines(), want);
}

TEST_F(ULogStreamTest, ValuesAsText)
{
    LogStream ls(256);
    struct Case {
        const char* want;
        void (*add)(LogStream&);
    };
    // Static, so the lambdas can use these arrays without capturing them and still convert to
    // plain function pointers.
    static char           text[] = "txt";
    static unsigned char  utext[] = "utx";
    static const char     withNul[] = "ab\0cd";
    const Case cases[] = {
        {"-5", [](LogStream& s) { s << -5; }},
        {"-5000000000", [](LogStream& s) { s << -5000000000L; }},
        {"4294967295", [](LogStream& s) { s << 4294967295u; }},
        {"18446744073709551615", [](LogStream& s) { s << 18446744073709551615UL; }},
        {"1.500000", [](LogStream& s) { s << 1.5f; }},
        {"-0.250000", [](LogStream& s) { s << -0.25; }},
        {"0x10", [](LogStream& s) { s << reinterpret_cast<void*>(0x10); }},
        {"True", [](LogStream& s) { s << uTrue; }},
        {"False", [](LogStream& s) { s << uFalse; }},
        {"True(7)", [](LogStream& s) { s << static_cast<Boolean>(7); }},
        {"true", [](LogStream& s) { s << true; }},
        {"false", [](LogStream& s) { s << false; }},
        {"c", [](LogStream& s) { s << 'c'; }},
        {"txtutx", [](LogStream& s) { s << text << utext; }},
        {"", [](LogStream& s) { s << static_cast<const char*>(nullptr); }},
        {"0xff", [](LogStream& s) { s << LogHex(255); }},
        {"0x00ff", [](LogStream& s) { s << LogHex(255, 4); }},
        {"3.14", [](LogStream& s) { s << LogFloat(3.14159f, 2); }},
        {"abc", [](LogStream& s) { s << LogStrn("abcdef", 3); }},
        {"ab", [](LogStream& s) { s << LogStrn(withNul, 5); }},
        {"", [](LogStream& s) { s << LogStrn("abc", -1); }},
    };
    for (const Case& c : cases) {
        // Without this each text would be appended to the one before.
        ls.clearBuf();
        c.add(ls);
        EXPECT_STREQ(ls.cstr(), c.want);
    }
    // Nothing was put and no text fills the 256-character buffer, so no log file was ever created.
    EXPECT_FALSE(sExists(g_destFile));
}

TEST_F(ULogStreamTest, InitLineAndInvalidActionFollowCritAndApp)
{
    g_logLev = LOG_FILE | LOG_CRIT;
    g_procMask = MOD_APP;
    LogStream ls(16);
    // 5 stands for a value that is no valid action; it is reported in the log.
    ls << static_cast<LogStreamAction>(5);
    ls.resize(32);
    ls.init(8);  // an earlier buffer is freed: the leak checker sees none
    EXPECT_EQ(ls.mMaxSize, 8);
    // The later init lines share the first one's site: counted, then told.
    uLogTallyFlush();
    const std::vector<std::string> want = {
        "ULog          , ", "LogStream::init: maxSize(16)", "LogStream::Invalid Action",
        "and 2 more like this in 1 s"};
    std::vector<std::string> lines = mLines();
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
        // rfind from position 0 tests that the line starts with the prefix; want[i + 1] is then
        // the text expected in line i.
        EXPECT_EQ(lines[i].rfind(want[0], 0), 0u);
        EXPECT_NE(lines[i].find(") CRI " + want[i + 1]), std::string::npos) << lines[i];
    }

    unlink(g_destFile);
    // LOG_CRIT stays on, so it is the module mask alone that silences both messages here.
    g_procMask = 0;
    ls << static_cast<LogStreamAction>(5);
    ls.resize(4);
    EXPECT_FALSE(sExists(g_destFile));
}

TEST_F(ULogStreamTest, SharedStreamIsUsable)
{
    g_LogStream.head(LOG_INFO, "G", 5) << "global " << 1 << LS_put;
    EXPECT_EQ(mLines().at(0), "G             ,    5) INF global 1");
    // The stream is shared and outlives this test, so its head and text are cleared for the next
    // user.
    g_LogStream.clearAll();
}

} // namespace
