// Readings, trimming and the loaders of the two profile files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OamShmTestUtil.h"

namespace {

using namespace oamshmtest;

// Checks the small text helpers on their own, then the two loaders that build on such readings.
// The loader tests write a profile file into the temporary home, load it into a freshly laid out
// table and compare the rows. They fix how records and fields are split, what is cut or dropped,
// and what is logged when a file or setting is absent.
TEST(OamShmUtil, NumberReadings)
{
    struct Case {
        const char* text;
        xi32        want;
    };
    // In a hexadecimal reading a character that is no digit counts as zero: "10x" gives 0x100 =
    // 256 and "0x1G" gives 0x10 = 16. "1x0" is read as decimal and stops at the x. Only the low 32
    // bits are kept, so 0x123456789 becomes 0x23456789 and 0xFFFFFFFF becomes -1.
    const Case cases[] = {
        {"0x1F", 31}, {"0X10", 16}, {"10x", 256}, {"1x0", 1}, {"0x1G", 16}, {"42", 42},
        {"-5", -5},   {"", 0},      {"0xFFFFFFFF", -1}, {"0x123456789", 0x23456789},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chkNumVal(c.text), c.want) << c.text;
    EXPECT_EQ(chkNumVal(nullptr), 0);
    EXPECT_EQ(hex2Dec("1F"), 31);
    EXPECT_STREQ(osUtilEventType2Str(fltEventTypeStatus), "fltEventTypeStatus");
    EXPECT_STREQ(osUtilEventType2Str((FltEventType)7), "Unknown(7)");
}

TEST(OamShmUtil, Trimming)
{
    struct Case {
        const char* in;
        const char* right; // after rTrim
        const char* both;  // after rTrim then lTrim
    };
    // On the right, blanks, tabs, newlines and the record separator go, but a carriage return
    // stays. On the left, a single leading blank or tab is kept while two are removed.
    const Case cases[] = {
        {" a", " a", " a"},        {"  ab", "  ab", "ab"},   {"x;", "x", "x"},  {"x\r", "x\r", "x\r"},
        {"\tv \n", "\tv", "\tv"},    {"a ;\t", "a", "a"},      {"  ", "", ""},    {"q", "q", "q"},
        {"\t\tvw", "\t\tvw", "vw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        // The trims work in place, so each case needs a writable copy with its own end mark. lTrim
        // then sees what rTrim has left.
        std::vector<xc8> buf(s.begin(), s.end());
        buf.push_back(0);
        EXPECT_STREQ(rTrim(buf.data()), c.right);
        EXPECT_STREQ(lTrim(buf.data()), c.both);
    }
}

TEST(OamShmUtil, FieldSplitting)
{
    xc8                      text[] = "#1##3#";
    xc8*                     rest = text;
    std::vector<std::string> got;
    for (xc8* f = oamShmNextField(&rest, '#'); f != nullptr; f = oamShmNextField(&rest, '#'))
        got.push_back(f);
    // Leading, doubled and trailing separators yield no empty fields.
    EXPECT_EQ(got, (std::vector<std::string>{"1", "3"}));
}

class LoaderTest : public TableTest {
protected:
    // Loads a threshold file and gives back every row in id order.
    std::vector<ProfileTYPE> loadThreshold(const std::string& text, ShmRtn* rtn)
    {
        spit(home.data("FLT_THRESHOLD_PROFILE.data"), text);
        // Clears what the previous case stored, so the returned rows come from this file alone.
        memset(mShm, 0, ProfileShmUID::mGetRequiredSize(50));
        ProfileShmUID* t = layout<ProfileShmUID>(0, 50);
        *rtn = oamShmLoadThresholdPf(t);
        std::vector<ProfileTYPE> rows;
        for (xi32 id = 0; id < 50; id++) {
            ProfileTYPE* r = nullptr;
            // mFind fails on a free id, so only the used rows are collected.
            if (t->mFind(id, &r))
                rows.push_back(*r);
        }
        return rows;
    }
};

TEST_F(LoaderTest, RecordsAndColumns)
{
    struct Case {
        const char*               what;
        std::string               file;
        std::vector<xui32>        sysTypes; // column 0 of each row
        std::vector<xui64>        causes;   // column 1 of each row
    };
    // A record may run over several lines, but whatever follows its separator on the same line is
    // dropped, as is a last record without one. Empty fields move the later columns to the left:
    // in "1##3;" the 3 becomes column 1. The value 0x80000000 is read as a negative 32-bit number
    // and widens to 0xFFFFFFFF80000000.
    const Case cases[] = {
        {"eleven columns", "1#2#3#4#5#6#7#8#9#10#11#;\n", {1}, {2}},
        {"blanks and hexadecimal", " 0x1F # 0X10 #3;\n", {31}, {16}},
        {"empty fields vanish", "1##3;\n", {1}, {3}},
        {"a record over two lines", "5#\n6#7;\n", {5}, {6}},
        {"two records on one line", "1#2;3#4;\n", {1}, {2}},
        {"last line without separator", "1#2;\n3#4\n", {1}, {2}},
        {"an empty record takes a row", ";\n8#9;\n", {0, 8}, {0, 9}},
        {"a value of 2^31 and more widens with its sign", "1#0x80000000;\n", {1}, {0xFFFFFFFF80000000ull}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as Fail, so a Success can only have been set by the loader.
        ShmRtn rtn = shmRtn_Fail;
        auto   rows = loadThreshold(c.file, &rtn);
        EXPECT_EQ(rtn, shmRtn_Success);
        std::vector<xui32> st;
        std::vector<xui64> pc;
        for (const ProfileTYPE& r : rows) {
            st.push_back(r.sysType);
            pc.push_back(r.probableCause);
        }
        EXPECT_EQ(st, c.sysTypes);
        EXPECT_EQ(pc, c.causes);
    }
    ShmRtn rtn;
    // Eleven different values, so two swapped columns would show.
    auto   rows = loadThreshold("1#2#3#4#5#6#7#8#9#10#11;\n", &rtn);
    ASSERT_EQ(rows.size(), 1u);
    const ProfileTYPE& r = rows[0];
    EXPECT_EQ(r.specialProblem, 3u);
    EXPECT_EQ(r.orderType, 4);
    EXPECT_EQ(r.unitType, 5);
    EXPECT_EQ(r.chgRptDstFlag, 6);
    EXPECT_EQ(r.criVal, 7u);
    EXPECT_EQ(r.majVal, 8u);
    EXPECT_EQ(r.minVal, 9u);
    EXPECT_EQ(r.condType, 10);
    EXPECT_EQ(r.condVal, 11u);
}

TEST_F(LoaderTest, TooManyRecords)
{
    std::string file;
    // One record more than the 50 rows of the table.
    for (int i = 0; i < 51; i++)
        file += std::to_string(i) + "#1;\n";
    LogCapture log;
    ShmRtn     rtn = shmRtn_Success;
    auto       rows = loadThreshold(file, &rtn);
    EXPECT_EQ(rtn, shmRtn_Fail);
    // The failure does not undo the load: the first 50 records stay.
    EXPECT_EQ(rows.size(), 50u);
    EXPECT_TRUE(log.has("pInfo.pPfshmUID->mSet(50) Fail. err(Max Hold Num Over (50)/(50))"));
}

TEST_F(LoaderTest, LongRecordAndTextsAreCut)
{
    std::string ref(300, 'R');
    std::string cause(5000, 'c');
    // The 5000 characters of the cause push the record over the length limit, and the cut falls
    // inside that text. The columns before it are kept, and the solution after it is lost.
    spit(home.data("FLT_EVENT_PROFILE.data"),
         "1#2#3#0#0#0#0#0#name#0#0#0#0#0#0#0#0#0#0#0#0#0#0#" + ref + "#7#" + cause + "#sol;\n9#;\n");
    EventPfShmUID* t = layout<EventPfShmUID>(0, 500);
    LogCapture     log;
    // A cut record is logged but does not fail the load.
    ASSERT_EQ(oamShmLoadEventPf(t), shmRtn_Success);
    EXPECT_TRUE(log.has("record too long"));
    EventPfTYPE* r = nullptr;
    ASSERT_TRUE(t->mFind(0, &r));
    EXPECT_EQ(std::string(r->printRefNum), ref.substr(0, 6));
    EXPECT_EQ(r->eventId, 7u);
    EXPECT_EQ(strlen(r->cause), 255u);
    EXPECT_STREQ(r->solution, ""); // beyond the cut
    ASSERT_TRUE(t->mFind(1, &r));
    EXPECT_EQ(r->sysType, 9u); // the next record starts clean
}

TEST_F(LoaderTest, MissingHomeFileAndSeparators)
{
    EventPfShmUID* t = layout<EventPfShmUID>(0, 500);
    {
        LogCapture log;
        // The home is new and no profile was written into it, so the open fails and the log gives
        // the full path.
        EXPECT_EQ(oamShmLoadEventPf(t), shmRtn_Fail);
        EXPECT_TRUE(log.has("file open error: name(" + home.data("FLT_EVENT_PROFILE.data") + ")"));
    }
    unsetenv("JQ_HOME");
    {
        LogCapture log;
        EXPECT_EQ(oamShmLoadEventPf(t), shmRtn_Fail);
        EXPECT_TRUE(log.has("file open error: name(FLT_EVENT_PROFILE.data) e(JQ_HOME is not set)"));
        // Without a configuration both separators fall back to their defaults, and the log says
        // so.
        EXPECT_EQ(getLineSeparator(), ';');
        EXPECT_EQ(getFieldSeparator(), '#');
        EXPECT_TRUE(log.has("get Line Separator fail.[DEFAULT_LINE_SEPARATOR](ret=;)"));
        EXPECT_TRUE(log.has("use default[DEFAULT_FILED_SEPARATOR](ret=#)"));
    }
    setenv("JQ_HOME", home.dir().c_str(), 1);
}

} // namespace
