// Control words: uLogSet in both forms, uLogGet and uLogGetInfo.
#include <vector>

#include "ULogTestFixture.h"

namespace {

// Checks control words through their effect on the two bit words, the error text and the lines
// uLogSet logs about itself.
class ULogSetTest : public ULogFixture {
protected:
    // Texts of the lines in the log file, after the level tag.
    std::vector<std::string> mTexts(const char* tag)
    {
        std::vector<std::string> out;
        std::istringstream       in(sRead(g_destFile));
        std::string              line;
        // The closing parenthesis of the source field is part of the mark, so "(Src, 1) WAR text"
        // yields "text" and lines of other levels are left out.
        const std::string        mark = std::string(") ") + tag + " ";
        while (std::getline(in, line)) {
            size_t at = line.find(mark);
            if (at != std::string::npos)
                out.push_back(line.substr(at + mark.size()));
        }
        return out;
    }
};

TEST_F(ULogSetTest, ControlWordTable)
{
    struct Case {
        const char*  cmd;
        unsigned int lev, mask;          // before
        unsigned int wantLev, wantMask;  // after
        Boolean      ok;
        const char*  err;
    };
    const unsigned int all = 0xFFFFFFFF;
    // A word without a sign counts as plus, case is ignored, and blanks, commas, tabs and newlines
    // separate words. STK stands for two mask bits, 0x102, set and cleared together. In the BOGUS
    // row +INFO stays applied but -TTY is never reached, and a lone sign is an unknown word with
    // an empty name.
    const Case cases[] = {
        {"+DEB1", 0, all, LOG_DEB1, all, uTrue, ""},
        {"DEB1", 0, all, LOG_DEB1, all, uTrue, ""},
        {"deb1", 0, all, LOG_DEB1, all, uTrue, ""},
        {"-DEB1", LOG_DEB1 | LOG_INFO, all, LOG_INFO, all, uTrue, ""},
        {"STK", 0, 0, 0, 0x102, uTrue, ""},
        {"-stk", 0, all, 0, all & ~0x102u, uTrue, ""},
        {"Onceopen +seqno", 0, all, LOG_ONCEOPEN | LOG_SEQNO, all, uTrue, ""},
        {"FILE,NET\tTTY\n-APP", 0, all, LOG_FILE | LOG_NET | LOG_TTY, all & ~MOD_APP, uTrue, ""},
        {"+INFO BOGUS -TTY", LOG_TTY, all, LOG_TTY | LOG_INFO, all, uFalse,
         "'BOGUS' UNKNOWN PARAMETER"},
        {"-", LOG_INFO, all, LOG_INFO, all, uFalse, "'' UNKNOWN PARAMETER"},
        {"+", LOG_INFO, all, LOG_INFO, all, uFalse, "'' UNKNOWN PARAMETER"},
        {"", LOG_INFO, 0x5, LOG_INFO, 0x5, uTrue, ""},
        {" \t ,\n", LOG_INFO, 0x5, LOG_INFO, 0x5, uTrue, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        // Both words are set again for each row, since uLogSet changes them and one row would
        // otherwise leak into the next.
        g_logLev = c.lev;
        g_procMask = c.mask;
        char           err[ULOG_SET_ERR_SIZE] = "";
        // Some rows have TTY on, so uLogSet's own lines would land in the test output without
        // this.
        StdoutCapture  out(mPath("stdout"));
        EXPECT_EQ(uLogSet(c.cmd, err), c.ok);
        EXPECT_EQ(g_logLev, c.wantLev);
        EXPECT_EQ(g_procMask, c.wantMask);
        EXPECT_STREQ(err, c.err);
    }
}

TEST_F(ULogSetTest, WithoutErrorBufferUnknownWordsAreSkipped)
{
    g_logLev = LOG_FILE | LOG_TTY;
    StdoutCapture out(mPath("stdout"));
    EXPECT_EQ(uLogSet("+INFO BOGUS -TTY", nullptr), uTrue);
    // Without an error buffer the unknown word is only logged and the scan goes on: 0x5 gains INFO
    // 0x100 and loses TTY 0x4, giving 0x101.
    EXPECT_EQ(g_logLev, LOG_FILE | LOG_INFO);
    const std::vector<std::string> want = {
        "uLogSet() cmd   :: +INFO BOGUS -TTY",
        "uLogSet() fail  :: unknown BOGUS",
        "uLogSet() done   : OLD logLev=0x00000005, procMask=0xffffffff",
        "uLogSet() done   : NEW logLev=0x00000101, procMask=0xffffffff",
    };
    EXPECT_EQ(mTexts("WAR"), want);
}

TEST_F(ULogSetTest, UnknownWordWithErrorBufferStopsBeforeTheSummary)
{
    g_logLev = LOG_FILE;
    char err[ULOG_SET_ERR_SIZE];
    EXPECT_EQ(uLogSet("INFO nope WARN", err), uFalse);
    // INFO came before the unknown word and is not rolled back; WARN came after it and is not
    // applied. The early return also skips the two "done" lines.
    EXPECT_EQ(g_logLev, LOG_FILE | LOG_INFO);
    const std::vector<std::string> want = {"uLogSet() cmd   :: INFO nope WARN",
                                           "uLogSet() fail  :: unknown nope"};
    EXPECT_EQ(mTexts("WAR"), want);
}

TEST_F(ULogSetTest, BlankCommandStillWritesItsLines)
{
    g_logLev = LOG_FILE;
    EXPECT_EQ(uLogSet("   ", nullptr), uTrue);
    // The three blanks are echoed as given, and OLD equals NEW because no word was found.
    const std::vector<std::string> want = {
        "uLogSet() cmd   ::    ",
        "uLogSet() done   : OLD logLev=0x00000001, procMask=0xffffffff",
        "uLogSet() done   : NEW logLev=0x00000001, procMask=0xffffffff",
    };
    EXPECT_EQ(mTexts("WAR"), want);
}

TEST_F(ULogSetTest, ClearingMsgbdOrAppClosesKeptDescriptors)
{
    // With ONCEOPEN the log file stays open between lines, so the two lines below leave one
    // descriptor each for uLogSet to close.
    g_logLev = LOG_FILE | LOG_ONCEOPEN | LOG_MSGBD;
    uLogGen(LOG_MSGBD, "S", 1, "body");
    uLogGen(LOG_INFO, "S", 1, "line");
    ASSERT_GE(m_msgFd, 0);
    ASSERT_GE(m_destFd, 0);
    // Remembered because the global is reset to -1 later, and the number is needed to ask the
    // kernel about it.
    int destFd = m_destFd;

    EXPECT_EQ(uLogSet("-MSGBD", nullptr), uTrue);
    EXPECT_EQ(m_msgFd, -1);
    EXPECT_EQ(m_destFd, destFd);

    // Opens the message file again, so that clearing APP has both descriptors to close.
    uLogSet("+MSGBD", nullptr);
    uLogGen(LOG_MSGBD, "S", 1, "body");
    ASSERT_GE(m_msgFd, 0);
    // FILE goes too, so that the summary lines do not reopen the log file.
    EXPECT_EQ(uLogSet("-APP -FILE", nullptr), uTrue);
    EXPECT_EQ(m_msgFd, -1);
    EXPECT_EQ(m_destFd, -1);
    // F_GETFD fails on a closed descriptor, which shows a real close and not just a reset
    // variable.
    EXPECT_EQ(fcntl(destFd, F_GETFD), -1);
}

TEST_F(ULogSetTest, OverlongCommandAndWordAreCut)
{
    g_logLev = LOG_FILE;
    // 600 + 1 + 199399 characters make 200000, so both the first word and the whole command are
    // far over the limit.
    const std::string cmd = std::string(600, 'Z') + " " + std::string(200000 - 601, 'y');
    char              err[ULOG_SET_ERR_SIZE];
    EXPECT_EQ(uLogSet(cmd.c_str(), err), uFalse);
    EXPECT_EQ(std::string(err), "'" + std::string(ULOG_SET_CMD_MAX, 'Z') + "' UNKNOWN PARAMETER");
    EXPECT_LT(strlen(err), ULOG_SET_ERR_SIZE);
    // A line at WARN quotes only the start of what it was given.
    const std::string echo = "uLogSet() cmd   :: " + std::string(ULOG_SET_CMD_MAX, 'Z');
    // The byte count in the note is that of the already shortened command plus its prefix, not of
    // the 200000 bytes passed in.
    EXPECT_EQ(mTexts("WAR").at(0), echo.substr(0, ULOG_LIMITED_TEXT_MAX) + "... (cut: " +
                                       std::to_string(echo.size()) + " bytes in all)");

    char small[32];
    memset(small, 'Q', sizeof(small));
    EXPECT_EQ(uLogSetN(cmd.c_str(), small, 16), uFalse);
    // A size of 16 holds the opening quote, 14 letters and the NUL. The untouched Q at index 17
    // shows that nothing was written past the limit.
    EXPECT_EQ(std::string(small), "'" + std::string(14, 'Z'));
    EXPECT_EQ(small[17], 'Q');

    memset(small, 'Q', sizeof(small));
    EXPECT_EQ(uLogSetN("bogus", small, 0), uFalse);
    // With size 0 not even a terminator is stored, yet the unknown word still makes the call fail.
    EXPECT_EQ(small[0], 'Q');

    // A word beyond the cut is never looked at.
    g_logLev = 0;
    EXPECT_EQ(uLogSet((std::string(600, ' ') + "DEB1").c_str(), nullptr), uTrue);
    EXPECT_EQ(g_logLev, 0u);
}

TEST_F(ULogSetTest, CallerWordsFormTouchesNoGlobalAndClosesNothing)
{
    g_logLev = LOG_FILE | LOG_MSGBD;
    uLogGen(LOG_MSGBD, "S", 1, "body");
    ASSERT_GE(m_msgFd, 0);
    unsigned int lev = LOG_INFO;
    unsigned int mask = MOD_APP;
    // This form works on the caller's words: 0x100 becomes 0x10000 and mask 0x1 becomes 0x2. The
    // unknown "bogus" and the lone "-" are passed over without a log line, and the call still
    // returns 1.
    EXPECT_EQ(uLogSet("+DEB0 -INFO bogus LIBPS - -APP -MSGBD", &lev, &mask), 1);
    EXPECT_EQ(lev, LOG_DEB0);
    EXPECT_EQ(mask, MOD_LIBPS);
    EXPECT_EQ(g_logLev, LOG_FILE | LOG_MSGBD);
    EXPECT_EQ(g_procMask, 0xFFFFFFFFu);
    // -MSGBD cleared a bit in the caller's word only, so the open message file is left alone.
    EXPECT_GE(m_msgFd, 0);
    const std::vector<std::string> want = {
        "uLogSet() done   : OLD logLev=0x00000100, procMask=0x00000001",
        "uLogSet() done   : NEW logLev=0x00010000, procMask=0x00000002",
    };
    EXPECT_EQ(mTexts("INF"), want);
    EXPECT_TRUE(mTexts("WAR").empty());
}

TEST_F(ULogSetTest, GetNamesTheBitsInTableOrder)
{
    struct Case {
        unsigned int lev, mask;
        const char*  want;
    };
    // Names come in table order, not by bit value: 0x301 prints WARN (0x200) before FILE (0x1).
    // One of the two STK bits is enough to name it, so 0x2 gives "LIBPS STK " and 0x100 gives
    // "LIBPD STK ". Each name is followed by a blank, the last one too.
    const Case cases[] = {
        {0x301, 0x1, "INFO WARN FILE APP "},
        {0, 0x2, "LIBPS STK "},
        {0, 0, ""},
        {0x200000 | 0x80 | 0x4, 0x100000, "MSGBD ONCEOPEN TTY LIBCE "},
        {0, 0x100, "LIBPD STK "},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(uLogGet(c.lev, c.mask), c.want) << std::hex << c.lev << " " << c.mask;

    std::string everything = uLogGet(0xFFFFFFFF, 0xFFFFFFFF);
    // rfind with start 0 can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(everything.rfind("INFO WARN MIN MAJ CRIT DEB0 ", 0), 0u);
    EXPECT_EQ(everything.substr(everything.size() - 10), "LIBCE STK ");
}

TEST_F(ULogSetTest, GetInfoHandsOutTheLiveSettings)
{
    // Each setting gets a different value, so two swapped output pointers would show up.
    g_logLev = 0x1234;
    g_logSize = 777;
    g_procMask = 0x55;
    m_portNum = 5000;
    unsigned int lev = 0, mask = 0;
    int          size = 0, port = 0;
    char*        file = nullptr;
    char*        addr = nullptr;
    uLogGetInfo(&lev, &size, &mask, &file, &addr, &port);
    EXPECT_EQ(lev, 0x1234u);
    EXPECT_EQ(size, 777);
    EXPECT_EQ(mask, 0x55u);
    EXPECT_EQ(port, 5000);
    // Comparing char pointers checks the address, not the text: the caller receives the global
    // buffers themselves, and later changes to them show through.
    EXPECT_EQ(file, g_destFile);
    EXPECT_EQ(addr, g_destAddr);
}

} // namespace
