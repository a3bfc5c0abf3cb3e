// The line writer: layout, destinations, rotation and the small writers.
#include <climits>
#include <map>
#include <vector>

#include "BASE/Util/ULogOpen.h"
#include "ULogTestFixture.h"

namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class ULogGenTest : public ULogFixture {};

// Builds the expected start of a line at the fixture's fixed time. The source name is padded on
// the right to 14 characters and the line number on the left to 4, so changing the writer's layout
// means changing this too.
std::string linePrefix(const char* src, int line, const char* tag)
{
    char buf[128];
    snprintf(buf, sizeof(buf), "09:41:07.5031 0 (%-14s, %4d) %3s ", src, line, tag);
    return buf;
}

TEST_F(ULogGenTest, SeventhSeqnoLineIsByteExact)
{
    g_logLev = LOG_FILE | LOG_SEQNO | LOG_YEAR | LOG_DATE | LOG_INFO;
    // The counter is raised before it is printed, so 6 here gives [7] in the line.
    m_seqNo = 6;
    EXPECT_EQ(uLogGen(LOG_INFO, "ULog", 612, "uLogClose"), 1);
    EXPECT_EQ(sRead(g_destFile), "[7] 20240305 09:41:07.5031 0 (ULog          ,  612) INF uLogClose\n");
}

// Shows that uLogGen does not compare the line's level with the level word: rows with no level bit
// set are still written. That filtering belongs to the ULOG macro.
TEST_F(ULogGenTest, PrefixBitsAndLevelTags)
{
    struct Case {
        unsigned int bits;
        unsigned int lev;
        const char*  expect;
    };
    const Case cases[] = {
        {LOG_YEAR, LOG_INFO, "202409:41:07.5031 0 (Src           ,   42) INF t\n"},
        {LOG_DATE, LOG_WARN, "0305 09:41:07.5031 0 (Src           ,   42) WAR t\n"},
        {0, LOG_MIN, "09:41:07.5031 0 (Src           ,   42) MIN t\n"},
        {0, LOG_MAJ, "09:41:07.5031 0 (Src           ,   42) MAJ t\n"},
        {0, LOG_CRIT, "09:41:07.5031 0 (Src           ,   42) CRI t\n"},
        {0, LOG_DEB0, "09:41:07.5031 0 (Src           ,   42) DB0 t\n"},
        {0, LOG_DEB1, "09:41:07.5031 0 (Src           ,   42) DB1 t\n"},
        {0, LOG_DEB2, "09:41:07.5031 0 (Src           ,   42) DB2 t\n"},
        {0, LOG_DEB3, "09:41:07.5031 0 (Src           ,   42) DB3 t\n"},
        {0, LOG_MSGHD, "09:41:07.5031 0 (Src           ,   42) MHD t\n"},
        {0, LOG_INFO | LOG_WARN, "09:41:07.5031 0 (Src           ,   42) ??? t\n"},
        {0, 0, "09:41:07.5031 0 (Src           ,   42) ??? t\n"},
        {0, LOG_FILE, "09:41:07.5031 0 (Src           ,   42) ??? t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        // Removed for each row, so the whole file can be compared and not just its end.
        unlink(g_destFile);
        g_logLev = LOG_FILE | c.bits;
        EXPECT_EQ(uLogGen(c.lev, "Src", 42, "%s", "t"), 1);
        EXPECT_EQ(sRead(g_destFile), c.expect);
    }
}

// Line a is written without a number and does not use one up, so b is number 1.
TEST_F(ULogGenTest, SeqnoCountsOnlyLinesWrittenWithIt)
{
    g_logLev = LOG_FILE;
    uLogGen(LOG_INFO, "S", 1, "a");
    g_logLev = LOG_FILE | LOG_SEQNO;
    uLogGen(LOG_INFO, "S", 1, "b");
    uLogGen(LOG_INFO, "S", 1, "c");
    std::string text = sRead(g_destFile);
    EXPECT_EQ(text, linePrefix("S", 1, "INF") + "a\n[1] " + linePrefix("S", 1, "INF") + "b\n[2] " +
                        linePrefix("S", 1, "INF") + "c\n");
}

// A tag set by uLogTag replaces the default one and null brings the default back. With both empty
// there is no extra space before the text.
TEST_F(ULogGenTest, TagAndDefaultTag)
{
    g_logLev = LOG_FILE;
    snprintf(m_defTag, sizeof(m_defTag), "DEF");
    uLogGen(LOG_INFO, "S", 1, "a");
    uLogTag("TAG");
    uLogGen(LOG_INFO, "S", 1, "b");
    uLogTag(nullptr);
    uLogGen(LOG_INFO, "S", 1, "c");
    m_defTag[0] = '\0';
    uLogGen(LOG_INFO, "S", 1, "d");
    std::string p = linePrefix("S", 1, "INF");
    EXPECT_EQ(sRead(g_destFile), p + "DEF a\n" + p + "TAG b\n" + p + "DEF c\n" + p + "d\n");

    uLogTag(std::string(200, 'x').c_str());
    // 79 characters are kept of the 200.
    EXPECT_EQ(std::string(m_tag), std::string(79, 'x'));
    m_tag[0] = '\0';
}

// A network descriptor is open and the terminal is captured, yet no destination gets the line. The
// call still returns 1, since writing nowhere is not a failure.
TEST_F(ULogGenTest, LevelWordZeroWritesNowhere)
{
    UdpListener coll;
    m_netFd = uLogNetEstablishClient("127.0.0.1", coll.port(), "ZOVE", 0);
    ASSERT_GE(m_netFd, 0);
    StdoutCapture out(mPath("stdout"));
    EXPECT_EQ(uLogGen(LOG_INFO, "S", 1, "nothing"), 1);
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(sExists(g_destFile));
    EXPECT_EQ(coll.recv(50), "");
}

// The increment sits in the argument list, so the counter tells whether the macro evaluated it. A
// disabled log line costs no formatting, and its arguments must not carry side effects the program
// needs.
TEST_F(ULogGenTest, FilteredSiteDoesNotEvaluateArguments)
{
    int calls = 0;
    g_logLev = LOG_FILE | LOG_INFO;
    g_procMask = MOD_APP;
    ULOG(LOG_DEB3, MOD_APP, "S", "%d", ++calls);      // level off
    ULOG(LOG_INFO, MOD_LIBPS, "S", "%d", ++calls);    // module off
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(sExists(g_destFile));
    ULOG(LOG_INFO, MOD_APP, "S", "%d", ++calls);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(sRead(g_destFile).find("INF 1\n"), std::string::npos);
}

TEST_F(ULogGenTest, TerminalReceivesTheLine)
{
    g_logLev = LOG_TTY;
    StdoutCapture out(mPath("stdout"));
    uLogGen(LOG_WARN, "S", 3, "to %s", "tty");
    EXPECT_EQ(out.text(), linePrefix("S", 3, "WAR") + "to tty\n");
    EXPECT_FALSE(sExists(g_destFile));
}

// Existing files before one line is written with a size limit of 10, and
// the files expected afterwards ("" = the new line alone, absent = gone).
TEST_F(ULogGenTest, RotationTable)
{
    // Marks where the new line belongs; it is replaced by the real text before comparing.
    const std::string kNew = "<new>";
    struct Case {
        const char*                        name;
        int                                bkupNo;
        std::map<std::string, std::string> before;
        std::map<std::string, std::string> after;
    };
    const std::string ten(10, 'a');
    const std::string eleven(11, 'b');
    // The limit is passed only by a larger file: 10 bytes stay and 11 rotate. With three copies O3
    // is dropped, O2 moves to .3, O1 to .2 and the current file to .old. When .2 is missing
    // nothing moves into .3, yet the old .3 is gone.
    const std::vector<Case> cases = {
        {"exactly at the limit", 1, {{"t.log", ten}}, {{"t.log", ten + kNew}}},
        {"one byte over", 1, {{"t.log", eleven}}, {{"t.log", kNew}, {"t.log.old", eleven}}},
        {"one copy replaces .old", 1, {{"t.log", eleven}, {"t.log.old", "O1"}},
         {{"t.log", kNew}, {"t.log.old", eleven}}},
        {"three copies, none yet", 3, {{"t.log", eleven}},
         {{"t.log", kNew}, {"t.log.old", eleven}}},
        {"three copies shift", 3,
         {{"t.log", eleven}, {"t.log.old", "O1"}, {"t.log.old.2", "O2"}, {"t.log.old.3", "O3"}},
         {{"t.log", kNew}, {"t.log.old", eleven}, {"t.log.old.2", "O1"}, {"t.log.old.3", "O2"}}},
        {"missing middle copy", 3, {{"t.log", eleven}, {"t.log.old", "O1"}, {"t.log.old.3", "O3"}},
         {{"t.log", kNew}, {"t.log.old", eleven}, {"t.log.old.2", "O1"}}},
    };
    // Each of these names is checked in every row, so a copy left over where none is expected is
    // caught too.
    const std::vector<std::string> names = {"t.log", "t.log.old", "t.log.old.2", "t.log.old.3"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& n : names)
            unlink(mPath(n).c_str());
        for (const auto& [n, text] : c.before)
            sWrite(mPath(n), text);
        g_logLev = LOG_FILE;
        g_logSize = 10;
        m_bkupNo = c.bkupNo;
        EXPECT_EQ(uLogGen(LOG_INFO, "S", 1, "x"), 1);
        const std::string line = linePrefix("S", 1, "INF") + "x\n";
        for (const std::string& n : names) {
            auto it = c.after.find(n);
            if (it == c.after.end()) {
                EXPECT_FALSE(sExists(mPath(n))) << n;
                continue;
            }
            std::string want = it->second;
            size_t      at = want.find(kNew);
            if (at != std::string::npos)
                want.replace(at, kNew.size(), line);
            EXPECT_EQ(sRead(mPath(n)), want) << n;
        }
    }
}

// The first line alone is longer than 10 bytes, so the second one rotates. The descriptor has to
// move to the new file, or the second line would follow the first into .old.
TEST_F(ULogGenTest, OnceOpenKeepsDescriptorAcrossRotation)
{
    g_logLev = LOG_FILE | LOG_ONCEOPEN;
    g_logSize = 10;
    uLogGen(LOG_INFO, "S", 1, "first");
    ASSERT_GE(m_destFd, 0);
    uLogGen(LOG_INFO, "S", 1, "second");  // file is over the limit now
    ASSERT_GE(m_destFd, 0);
    EXPECT_EQ(sRead(g_destFile), linePrefix("S", 1, "INF") + "second\n");
    EXPECT_EQ(sRead(mPath("t.log.old")), linePrefix("S", 1, "INF") + "first\n");

    // A kept descriptor is still written after FILE is cleared.
    g_logLev = LOG_ONCEOPEN;
    uLogGen(LOG_INFO, "S", 1, "third");
    EXPECT_NE(sRead(g_destFile).find("third\n"), std::string::npos);
}

// The line clock of the kept-file tests: the fixed time, moved on by whole
// seconds.
int gLineSecond = 0;
// The seconds are added without carrying into minutes, so gLineSecond has to stay small: the base
// is 7, and the tests go up to 2.
void ulogSecondClock(struct tm* pLocal, long* pUsec)
{
    ulogFixedClock(pLocal, pUsec);
    pLocal->tm_sec += gLineSecond;
}

// What happens to a kept file's path between two lines of one second, and
// where those lines and the line of the next second go: the path is looked
// at once a second, and a file found there is opened only when it passes
// the owner, type and link checks.
TEST_F(ULogGenTest, OnceOpenLooksAtThePathOnceASecond)
{
    const std::string victim = mPath("victim");
    // The action runs between the first and the second line. An empty file name expects the line
    // in neither file, since it equals no name in the final loop.
    struct Case {
        const char* name;
        void (*act)(const std::string& log, const std::string& victim);
        const char* sameSecondIn;  // file holding the second line; "" lost
        const char* nextSecondIn;  // file holding the third line; "" none
    };
    const Case cases[] = {
        {"left alone", [](const std::string&, const std::string&) {}, "t.log", "t.log"},
        {"moved away by a rotating tool",
         [](const std::string& log, const std::string&) { ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0); },
         "t.log.1", "t.log"},
        {"removed", [](const std::string& log, const std::string&) { ASSERT_EQ(unlink(log.c_str()), 0); }, "",
         "t.log"},
        {"replaced by a link to another file",
         [](const std::string& log, const std::string& v) {
             ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
             ASSERT_EQ(symlink(v.c_str(), log.c_str()), 0);
         },
         "t.log.1", ""},
        {"replaced by a second name of another file",
         [](const std::string& log, const std::string& v) {
             ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
             ASSERT_EQ(link(v.c_str(), log.c_str()), 0);
         },
         "t.log.1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the descriptor kept by the previous row, which would otherwise still point at
        // that row's file.
        ulogCloseFd(m_destFd);
        for (const char* n : {"t.log", "t.log.1", "victim"})
            unlink(mPath(n).c_str());
        sWrite(victim, "theirs\n");
        g_logTimeFn = ulogSecondClock;
        gLineSecond = 0;
        g_logLev = LOG_FILE | LOG_ONCEOPEN;
        uLogGen(LOG_INFO, "S", 1, "line one");
        // Kept to prove below that the second line went through the same open descriptor. That is
        // why it follows a renamed file and is lost with a removed one.
        int fd = m_destFd;
        ASSERT_GE(fd, 0);
        c.act(g_destFile, victim);
        uLogGen(LOG_INFO, "S", 2, "line two");
        EXPECT_EQ(m_destFd, fd) << "the path is not looked at again within the second";
        // The next second brings a new look at the path. A missing file is created again, while a
        // link of either kind is refused and the line is not written.
        gLineSecond = 1;
        uLogGen(LOG_INFO, "S", 3, "line three");
        for (const char* n : {"t.log", "t.log.1"}) {
            std::string text = sRead(mPath(n));
            EXPECT_EQ(text.find("line two") != std::string::npos, strcmp(n, c.sameSecondIn) == 0) << n;
            EXPECT_EQ(text.find("line three") != std::string::npos, strcmp(n, c.nextSecondIn) == 0) << n;
        }
        // Neither kind of link lets a line reach the file it leads to.
        EXPECT_EQ(sRead(victim), "theirs\n");
        if (strcmp(c.name, "left alone") == 0) {
            // An unchanged path keeps its descriptor even after the look.
            EXPECT_EQ(m_destFd, fd);
        }
    }
    // A refusal's note, if one is left, goes with the next line that
    // reaches a file: here, not into another test's file.
    unlink(g_destFile);
    // One second further on, so the path is looked at again and the file removed above is replaced
    // by a new one.
    gLineSecond = 2;
    uLogGen(LOG_INFO, "S", 4, "own file again");
}

// The kept file's size is counted from the lines written; what others do
// to the file counts from the next look: at the next second or when the
// counted size says a rotation is due.
TEST_F(ULogGenTest, OnceOpenCountsTheSizeAndLooksBeforeRotating)
{
    g_logTimeFn = ulogSecondClock;
    gLineSecond = 0;
    g_logLev = LOG_FILE | LOG_ONCEOPEN;
    // The texts passed here are two characters long, so the lines have equal length and the limit
    // can be counted in lines.
    auto at = [](int second, const char* text) {
        char buf[128];
        snprintf(buf, sizeof(buf), "09:41:%02d.5031 0 (S             ,    1) INF %s\n", 7 + second, text);
        return std::string(buf);
    };
    const size_t line = at(0, "l1").size();
    // Room for two lines; a rotation needs a file larger than that.
    g_logSize = (int)(2 * line);
    uLogGen(LOG_INFO, "S", 1, "l1");
    // Another writer's bytes: not seen within this second.
    const std::string theirs(3 * line, 'x');
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the next log line.
        std::ofstream(g_destFile, std::ios::app) << theirs;
    }
    // One line has been counted and the limit is two, so nothing prompts a look at the file, which
    // really holds four.
    uLogGen(LOG_INFO, "S", 1, "l2");
    EXPECT_FALSE(sExists(mPath("t.log.old")));
    gLineSecond = 1;
    // The look in the new second finds five lines' worth of bytes, so the file is rotated before
    // l3 is written.
    uLogGen(LOG_INFO, "S", 1, "l3");
    EXPECT_EQ(sRead(mPath("t.log.old")), at(0, "l1") + theirs + at(0, "l2"));
    EXPECT_EQ(sRead(g_destFile), at(1, "l3"));

    // Emptied by a copying tool: the count says rotate, the look says no.
    uLogGen(LOG_INFO, "S", 1, "l4");
    ASSERT_EQ(truncate(g_destFile, 0), 0);
    // The count is two lines here, which is at the limit, so l5 is written without a look and the
    // count becomes three.
    uLogGen(LOG_INFO, "S", 1, "l5");
    // Three counted lines are over the limit, but the look finds l5 alone in the emptied file. The
    // count drops to one and l6 follows without a rotation.
    uLogGen(LOG_INFO, "S", 1, "l6");
    EXPECT_EQ(sRead(mPath("t.log.old")), at(0, "l1") + theirs + at(0, "l2"));
    EXPECT_EQ(sRead(g_destFile), at(1, "l5") + at(1, "l6"));
    // Counted on from the look: at the limit a line is still written, one
    // more rotates.
    uLogGen(LOG_INFO, "S", 1, "l7");
    EXPECT_EQ(sRead(g_destFile), at(1, "l5") + at(1, "l6") + at(1, "l7"));
    // The count is three again, and this time the file really holds l5, l6 and l7, so it is
    // rotated.
    uLogGen(LOG_INFO, "S", 1, "l8");
    EXPECT_EQ(sRead(g_destFile), at(1, "l8"));
    EXPECT_EQ(sRead(mPath("t.log.old")), at(1, "l5") + at(1, "l6") + at(1, "l7"));
}

TEST_F(ULogGenTest, NegativeSizeNeverRotates)
{
    sWrite(g_destFile, std::string(1000, 'a'));
    g_logLev = LOG_FILE;
    g_logSize = -1;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(uLogGen(LOG_INFO, "S", 1, "x"), 1);
    EXPECT_FALSE(sExists(mPath("t.log.old")));
    // The 2 stands for the text x and its newline.
    EXPECT_EQ(sRead(g_destFile).size(), 1000 + 3 * (linePrefix("S", 1, "INF").size() + 2));
}

TEST_F(ULogGenTest, FailedRotationDropsTheLine)
{
    // A non-empty directory in place of .old: the rename fails with EISDIR.
    ASSERT_EQ(mkdir(mPath("t.log.old").c_str(), 0700), 0);
    // Keeps the directory from being empty, so it cannot simply be replaced.
    sWrite(mPath("t.log.old/keep"), "k");
    sWrite(g_destFile, std::string(20, 'a'));
    g_logLev = LOG_FILE | LOG_TTY | LOG_ONCEOPEN;
    g_logSize = 10;
    StdoutCapture out(mPath("stdout"));
    // A failed rotation gives up the whole line: the call returns 0, the terminal gets nothing,
    // and the kept descriptor is closed.
    EXPECT_EQ(uLogGen(LOG_INFO, "S", 1, "dropped"), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(m_destFd, -1);
    EXPECT_EQ(sRead(g_destFile), std::string(20, 'a'));
}

TEST_F(ULogGenTest, OpenFailureStillReachesTerminal)
{
    snprintf(g_destFile, sizeof(g_destFile), "%s/no/such/dir/t.log", mDir.c_str());
    g_logLev = LOG_FILE | LOG_TTY;
    StdoutCapture out(mPath("stdout"));
    // Unlike a failed rotation, a file that cannot be opened does not stop the line from reaching
    // the terminal, and the call returns 1.
    EXPECT_EQ(uLogGen(LOG_INFO, "S", 1, "still"), 1);
    EXPECT_EQ(out.text(), linePrefix("S", 1, "INF") + "still\n");
}

TEST_F(ULogGenTest, OverlongTextIsCutAndEndsWithNewline)
{
    const std::string big(200000, 'x');
    g_logLev = LOG_FILE | LOG_SEQNO | LOG_YEAR | LOG_DATE;
    EXPECT_EQ(uLogGen(LOG_INFO, "S", 1, "%s", big.c_str()), 1);
    std::string text = sRead(g_destFile);
    // The cut counts the prefix as part of the 99916 characters, and the newline is added after
    // it. A longer prefix therefore leaves less room for the text.
    ASSERT_EQ(text.size(), 99916u + 1);
    EXPECT_EQ(text.back(), '\n');
    // A search from the end limited to position 0 is a test for how the text starts.
    EXPECT_EQ(text.rfind("[1] 20240305 " + linePrefix("S", 1, "INF") + "xxx", 0), 0u);

    unlink(g_destFile);
    g_logLev = LOG_FILE;
    EXPECT_EQ(uLogRaw("HDR", "%s", big.c_str()), 1);
    // Raw text is cut at the same length but gets no newline.
    EXPECT_EQ(sRead(g_destFile), std::string(99916, 'x'));
}

TEST_F(ULogGenTest, RawWritesTextUnchangedAndRotatesOnce)
{
    g_logLev = LOG_FILE;
    g_logSize = 10;
    m_bkupNo = 3;  // uLogRaw keeps one copy whatever this says
    sWrite(g_destFile, std::string(11, 'a'));
    sWrite(mPath("t.log.old"), "older");
    // Eleven bytes are over the limit, so the file moves to .old first and replaces the older
    // copy. The header argument does not appear in the file, and no prefix or newline is added.
    EXPECT_EQ(uLogRaw("HDR", "raw %d%%", 5), 1);
    EXPECT_EQ(sRead(g_destFile), "raw 5%");
    EXPECT_EQ(sRead(mPath("t.log.old")), std::string(11, 'a'));
    EXPECT_FALSE(sExists(mPath("t.log.old.2")));

    g_logLev = 0;
    // With no destination set the call succeeds without writing.
    EXPECT_EQ(uLogRaw("HDR", "not written"), 1);
    EXPECT_EQ(sRead(g_destFile), "raw 5%");
}

// Message bodies go to their own file and leave the main log untouched. Its descriptor stays open
// between lines even though the keep-open bit is not set.
TEST_F(ULogGenTest, MessageBodiesGoToTheKeptDumpFile)
{
    g_logLev = LOG_FILE | LOG_MSGBD;
    uLogGen(LOG_MSGBD, "S", 1, "body1");
    ASSERT_GE(m_msgFd, 0);
    char link[256] = {};
    // On Linux this entry links to the path behind the descriptor, which shows what file was
    // really opened.
    std::string fdPath = "/proc/self/fd/" + std::to_string(m_msgFd);
    // readlink() adds no terminator; the zeroed buffer and the spare byte provide it.
    ASSERT_GT(readlink(fdPath.c_str(), link, sizeof(link) - 1), 0);
    EXPECT_EQ(std::string(link), std::string(m_msgFile));
    uLogGen(LOG_MSGBD, "S", 1, "body2");
    EXPECT_EQ(sRead(m_msgFile),
              linePrefix("S", 1, "MBD") + "body1\n" + linePrefix("S", 1, "MBD") + "body2\n");
    EXPECT_FALSE(sExists(g_destFile));
    EXPECT_EQ(m_destFd, -1);
}

// The dump file is opened only when the file destination is on, so here the body goes to the
// terminal and neither file is created.
TEST_F(ULogGenTest, MessageBodiesWithoutFileReachOnlyTerminal)
{
    g_logLev = LOG_TTY | LOG_MSGBD;
    StdoutCapture out(mPath("stdout"));
    uLogGen(LOG_MSGBD, "S", 1, "body");
    EXPECT_EQ(out.text(), linePrefix("S", 1, "MBD") + "body\n");
    EXPECT_EQ(m_msgFd, -1);
    EXPECT_FALSE(sExists(m_msgFile));
    EXPECT_FALSE(sExists(g_destFile));
}

TEST_F(ULogGenTest, MessageDumpFileRotatesByTheSameLimit)
{
    g_logLev = LOG_FILE;
    g_logSize = 10;
    sWrite(m_msgFile, std::string(11, 'm'));
    // The level word lacks the message-body bit, yet the line goes to the dump file: the level
    // passed in chooses the file. The 11 bytes already there are over the limit and move to .old
    // first.
    uLogGen(LOG_MSGBD, "S", 1, "b");
    EXPECT_GE(m_msgFd, 0);
    EXPECT_EQ(sRead(m_msgFile), linePrefix("S", 1, "MBD") + "b\n");
    EXPECT_EQ(sRead(std::string(m_msgFile) + ".old"), std::string(11, 'm'));
}

TEST_F(ULogGenTest, FileOpenMovesAnOversizedFileToOld)
{
    const std::string path = mPath("crit");
    sWrite(path, std::string(100, 'a'));
    sWrite(path + ".old", "older");
    // The 100 bytes exceed the limit of 50, so the file is renamed over the older copy and the
    // returned stream starts an empty one.
    FILE* fp = uLogFileOpen(path.c_str(), 50);
    ASSERT_NE(fp, nullptr);
    fputs("fresh", fp);
    // Closing flushes the stream, so the text can be read back on the next line.
    uLogFileClose(fp);
    EXPECT_EQ(sRead(path), "fresh");
    EXPECT_EQ(sRead(path + ".old"), std::string(100, 'a'));

    fp = uLogFileOpen(path.c_str(), 50);  // within the limit: appends
    ASSERT_NE(fp, nullptr);
    fputs("+more", fp);
    uLogFileClose(fp);
    EXPECT_EQ(sRead(path), "fresh+more");

    EXPECT_EQ(uLogFileOpen(mPath("no/such/file").c_str(), 50), nullptr);
    // A null stream is accepted, so a caller may pass on the result of a failed open.
    uLogFileClose(nullptr);
}

TEST_F(ULogGenTest, CloseWritesItsLineAndClosesNothing)
{
    g_logLev = LOG_FILE | LOG_ONCEOPEN;
    EXPECT_EQ(uLogClose(), 1);
    EXPECT_GE(m_destFd, 0);
    std::string text = sRead(g_destFile);
    // The line number is left out of the check because it moves whenever the writer's source is
    // edited. The start of the line and its last 14 characters are compared instead.
    EXPECT_EQ(text.rfind("09:41:07.5031 0 (ULog          , ", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 14), "INF uLogClose\n");
}

} // namespace

namespace {

// Follows links and gives an empty string for a file that cannot be opened.
std::string fileOf(const std::string& path)
{
    std::ifstream     in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// Log files sit in shared folders: what another user plants at a log path
// receives nothing and is not read, and a new log file is not for others.
TEST_F(ULogGenTest, PlantedLogPathsAreNeitherWrittenNorRead)
{
    g_logLev = LOG_FILE | LOG_INFO;
    std::string victim = mDir + "/root-only";
    {
        // The block closes the stream, so the text is on disk before the links are made.
        std::ofstream(victim) << "secret\n";
    }
    chmod(victim.c_str(), 0600);
    std::string path = g_destFile;

    // A link to someone's file, a FIFO nobody reads.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    uLogGen(LOG_INFO, "Src", 1, "through a link");
    EXPECT_EQ(fileOf(victim), "secret\n");
    // Reading the history is refused on the same grounds as writing, so the linked file's text
    // cannot leak out that way.
    EXPECT_FALSE(uLogFnHistory(path.c_str()));
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    uLogGen(LOG_INFO, "Src", 2, "into a fifo"); // returns: nothing blocks
    unlink(path.c_str());
    // A hard link to a file of ours: neither written, read nor emptied.
    ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
    uLogGen(LOG_INFO, "Src", 2, "through a hard link");
    EXPECT_FALSE(uLogFnHistory(path.c_str()));
    // The truncate flag is the point here: the file has to be checked before it is emptied,
    // because a refusal afterwards would come too late for its contents.
    EXPECT_EQ(uLogOpenOwn(path.c_str(), O_WRONLY | O_TRUNC), -1);
    EXPECT_EQ(fileOf(victim), "secret\n");
    unlink(path.c_str());

    // Our own new file: owner and group only.
    uLogGen(LOG_INFO, "Src", 3, "own");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Neither the execute bits nor any right for others is set.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(fileOf(path).find(") INF own"), std::string::npos);
    // The first line that reaches a log tells of the refused file, once.
    std::string refused = "[uLog] \"" + path + "\" was not a regular file of this user: not written\n";
    // Position 0 means that the note comes before the line that carried it. Several refusals
    // happened above, but they share one note.
    EXPECT_EQ(fileOf(path).find(refused), 0u) << fileOf(path);
    uLogGen(LOG_INFO, "Src", 3, "own again");
    // Searching from position 1 skips the note at the start, so a second one would be found.
    EXPECT_EQ(fileOf(path).find(refused, 1), std::string::npos);

    // Giving a file to another user takes root, so the remaining checks are skipped for anyone
    // else.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file of another user";
    unlink(path.c_str());
    {
        std::ofstream(path) << "theirs\n";
    }
    // The file is regular and has a single name, so its owner is the one thing left to refuse it
    // for.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    uLogGen(LOG_INFO, "Src", 4, "into theirs");
    EXPECT_EQ(fileOf(path), "theirs\n");
    EXPECT_FALSE(uLogFnHistory(path.c_str()));
}
