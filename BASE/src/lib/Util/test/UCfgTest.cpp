/*
 * Exercises the configuration reader and writer, its owning lists and its small helpers. The file
 * tests run in a fixture that makes a temporary directory and points the global log settings at a
 * file there, so a case can check the return code, the data and the logged reason together. Reads
 * use a shared sample file, while writes go to files inside the temporary directory. The log has
 * to be taken between cases, since each take returns what was written since the one before. The
 * list tests need no fixture and follow who owns each value.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BASE/Util/UCfg.h"
#include "BASE/Util/ULog.h"

namespace {

// Shared by the tests and never written: those that set values copy its text into their own
// directory first. Its contents are part of the expectations below, so editing it can break
// several tests.
const std::string kReadIni = std::string(ZOVE_TEST_DATA_DIR) + "/data/ucfg_read.ini";
// Serves both to split lines and, when a value is set, as the text written whole between field and
// value.
const char        kBlankTab[] = " \t";

std::string readFile(const std::string& path)
{
    // A missing file gives an empty string, which is how takeLog() reports that nothing was
    // logged.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    // The stream closes on return, so the text is on disk before the library opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Flattens a list for comparison, as in 1|2|three|4. An empty list and a list of one empty value
// both give an empty string, so callers check the return code as well.
std::string join(const UCfgStrList& list)
{
    std::string s;
    for (UCfgStrCons* c = list.head; c != nullptr; c = c->cdr) {
        if (!s.empty())
            s += '|';
        s += c->car->value;
    }
    return s;
}

// A private directory, and the MIN lines of the library sent to a file in it.
class UCfgFixture : public ::testing::Test {
protected:
    std::string  mDir;
    std::string  mLog;
    unsigned int mSavedLev = 0;
    unsigned int mSavedMask = 0;
    // Sized from the global itself, so the whole array can be saved and put back with one memcpy.
    char         mSavedDest[sizeof(g_destFile)];

    // The old settings are saved before being replaced, because they are process-wide and later
    // tests in the same program would inherit them.
    void SetUp() override
    {
        // mkdtemp() overwrites the X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/ucfgtestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        mLog = mDir + "/min.log";
        mSavedLev = g_logLev;
        mSavedMask = g_procMask;
        memcpy(mSavedDest, g_destFile, sizeof(mSavedDest));
        // Without the keep-open bit the log file is opened for each line, so takeLog() can delete
        // it and the next line creates it afresh.
        g_logLev = LOG_FILE | LOG_MIN;
        g_procMask = MOD_LIBCFG;
        snprintf(g_destFile, sizeof(g_destFile), "%s", mLog.c_str());
    }

    void TearDown() override
    {
        g_logLev = mSavedLev;
        g_procMask = mSavedMask;
        memcpy(g_destFile, mSavedDest, sizeof(mSavedDest));
        // With an error code the removal reports failure without throwing out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }

    // Returns the lines logged since the last call and removes the file, so one case never sees
    // the lines of another.
    std::string takeLog()
    {
        std::string s = readFile(mLog);
        unlink(mLog.c_str());
        // The next case's lines are read whole, whatever site they share.
        uLogSiteRestart();
        return s;
    }
};

}  // namespace

// Names match whatever their case, the first of two equal fields wins, and of two sections with
// one name the first alone is searched. A null section searches from the top of the file through
// its sections. A field absent from the file's last section is logged as a section failure, unlike
// one absent from an earlier section.
TEST_F(UCfgFixture, ReadFieldTable)
{
    struct Case {
        const char* section;
        const char* field;
        int         rc;
        const char* values;  // joined with '|'
        std::string logLine;
    } cases[] = {
        {"IF_INFO", "IF_TYPE", 1, "TCP", ""},
        {"if_info", "if_type", 1, "TCP", ""},
        {"IF_INFO", "HASH", 1, "ab#cd", ""},
        {"IF_INFO", "DUP", 1, "first", ""},
        {"IF_INFO", "EMPTYFIELD", 1, "", ""},
        {"IF_INFO", "NUMS", 1, "1|2|three|4", ""},
        {"IF_INFO", "MISSING", 0, "", "field find fail: file(" + kReadIni + ") field(MISSING)"},
        {"A", "only_in_second_a", 0, "",
         "field find fail: file(" + kReadIni + ") field(only_in_second_a)"},
        {"NOSUCH", "x", 0, "", "section find fail: file(" + kReadIni + ") section(NOSUCH)"},
        {"LAST", "tail_field", 1, "tail_value", ""},
        {"LAST", "absent", 0, "", "section find fail: file(" + kReadIni + ") section(LAST)"},
        {nullptr, "top_field", 1, "before_any_section", ""},
        {nullptr, "field_b", 1, "y", ""},
        {nullptr, "absent", 0, "", "field find fail: file(" + kReadIni + ") field(absent)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "<any>") + "/" + c.field);
        UCfgStrList list;
        EXPECT_EQ(uCfgGetStrs(kReadIni.c_str(), c.section, c.field, &list, kBlankTab), c.rc);
        EXPECT_EQ(join(list), c.values);
        std::string log = takeLog();
        // A successful read must log nothing at all. For a failure the newline in the search text
        // proves that the message ends where expected.
        if (c.logLine.empty())
            EXPECT_EQ(log, "");
        else
            EXPECT_NE(log.find(" MIN " + c.logLine + "\n"), std::string::npos) << log;
    }

    UCfgStrList list;
    EXPECT_EQ(uCfgGetStrs((mDir + "/none.ini").c_str(), "A", "x", &list, kBlankTab), 0);
    EXPECT_NE(takeLog().find("file open error: name(" + mDir + "/none.ini) e(No such file"),
              std::string::npos);
}

TEST_F(UCfgFixture, ReadFirstValueChecksSize)
{
    char value[8];
    // Seven characters and the terminator fill the eight bytes exactly, which is the largest value
    // that fits.
    EXPECT_EQ(uCfgGetStr(kReadIni.c_str(), "IF_INFO", "EXACT", value, 8, kBlankTab), 1);
    EXPECT_STREQ(value, "1234567");

    // A known text in the buffer shows that a refused read leaves the caller's data alone.
    strcpy(value, "keep");
    EXPECT_EQ(uCfgGetStr(kReadIni.c_str(), "IF_INFO", "LONGER", value, 8, kBlankTab), 0);
    EXPECT_STREQ(value, "keep");
    EXPECT_NE(takeLog().find("buf size too short: bufSize(8) strSize(9)"), std::string::npos);

    // uCfgGetStrs counts an empty value as found, but the single-value readers treat it as a
    // failure.
    EXPECT_EQ(uCfgGetStr(kReadIni.c_str(), "IF_INFO", "EMPTYFIELD", value, 8, kBlankTab), 0);
    EXPECT_STREQ(value, "keep");
    EXPECT_NE(takeLog().find("length too short: file(" + kReadIni + ") field(EMPTYFIELD) length(0)"),
              std::string::npos);

    int n = 7;
    EXPECT_EQ(uCfgGetInt(kReadIni.c_str(), "IF_INFO", "NUM", &n, kBlankTab), 1);
    EXPECT_EQ(n, -42);
    EXPECT_EQ(uCfgGetInt(kReadIni.c_str(), "IF_INFO", "EMPTYFIELD", &n, kBlankTab), 0);
    // Still the value from the read before, so a failed read does not reset the number to zero.
    EXPECT_EQ(n, -42);

    UCfgIntList ints;
    EXPECT_EQ(uCfgGetInts(kReadIni.c_str(), "IF_INFO", "NUMS", &ints, kBlankTab), 1);
    std::vector<int> got;
    for (UCfgIntCons* c = ints.head; c != nullptr; c = c->cdr)
        got.push_back(c->car->value);
    // The word three becomes 0 and keeps its place, so later numbers do not shift.
    EXPECT_EQ(got, (std::vector<int>{1, 2, 0, 4}));
}

TEST_F(UCfgFixture, LongLinesAndCallerDelimiters)
{
    std::string path = mDir + "/long.ini";
    // 2047 characters make one line; the rest of a longer line is read as the next.
    std::string value(2047 - 4, 'v');
    // The key and its delimiter take 4 characters and the value 2043, which makes 2047. The line
    // is split just before ZZ, and ZZ then reads as a field of its own.
    writeFile(path, "[S]\nkey=" + value + "ZZ next\nk2=a=b\n");
    char buf[4096];
    EXPECT_EQ(uCfgGetStr(path.c_str(), "S", "key", buf, sizeof(buf), "="), 1);
    EXPECT_EQ(strlen(buf), value.size() - 0u);
    EXPECT_EQ(uCfgGetStr(path.c_str(), "S", "ZZ", buf, sizeof(buf), " "), 1);
    EXPECT_STREQ(buf, "next");
    UCfgStrList list;
    // Each delimiter splits, so the second equals sign separates two values and is not part of
    // one.
    EXPECT_EQ(uCfgGetStrs(path.c_str(), "S", "k2", &list, "="), 1);
    EXPECT_EQ(join(list), "a|b");
}

TEST_F(UCfgFixture, ReadSectionEntries)
{
    UCfgEntryList list;
    ASSERT_EQ(uCfgGetSection(kReadIni.c_str(), "log", &list), 1);
    // Fatal on purpose: the loop below indexes want by position and would run past its four rows
    // if the list were longer.
    ASSERT_EQ(list.length, 4);

    struct Want {
        int         argc;
        const char* words;
    } want[] = {{3, "loglevel:|LOG_INFO|LOG_WARN"},
                {2, "key|value"},
                {3, "key2|=|value"},
                {2, "destaddr:|localhost:5000:TCP"}};
    int i = 0;
    for (UCfgEntryCons* c = list.head; c != nullptr; c = c->cdr, i++) {
        UCfgEntry* e = c->car;
        // The entry carries the name as spelled in the file, not the lower-case one asked for.
        EXPECT_STREQ(e->section, "LOG");
        EXPECT_EQ(e->argc, want[i].argc);
        std::string words;
        for (int k = 0; k < e->argc; k++) {
            words += k ? "|" : "";
            words += e->argv[k];
        }
        EXPECT_EQ(words, want[i].words);
        // The word array ends in a null pointer, as the argv of main() does, so it can be walked
        // without argc.
        EXPECT_EQ(e->argv[e->argc], nullptr);
    }

    // A repeated section is not read again.
    UCfgEntryList a;
    EXPECT_EQ(uCfgGetSection(kReadIni.c_str(), "A", &a), 1);
    ASSERT_EQ(a.length, 1);
    EXPECT_STREQ(a.head->car->argv[0], "other");

    // With no list to fill, the call just tells whether the section exists.
    EXPECT_EQ(uCfgGetSection(kReadIni.c_str(), "LAST", nullptr), 1);
    EXPECT_EQ(uCfgGetSection(kReadIni.c_str(), "NOSUCH", nullptr), 0);
    EXPECT_NE(takeLog().find("section find fail: file(" + kReadIni + ") section(NOSUCH)"),
              std::string::npos);

    // Every section, each entry carrying its own section's name.
    UCfgEntryList all;
    EXPECT_EQ(uCfgGetSection(kReadIni.c_str(), nullptr, &all), 1);
    ASSERT_NE(all.head, nullptr);
    // Lines above the first section header belong to a section with an empty name.
    EXPECT_STREQ(all.head->car->section, "");
    EXPECT_STREQ(all.head->car->argv[0], "top_field");
    EXPECT_STREQ(all.tail->car->section, "LAST");
    EXPECT_STREQ(all.tail->car->argv[1], "tail_value");
    // Counts the entries the sample file yields, so adding a line there may change this number.
    EXPECT_EQ(all.length, 18);
}

TEST_F(UCfgFixture, SetReplacesLineAndKeepsBackup)
{
    std::string path = mDir + "/set.ini";
    std::string original = readFile(kReadIni);
    writeFile(path, original);

    EXPECT_EQ(uCfgSetStr(path.c_str(), "IF_INFO", "if_type", "UDP", kBlankTab), 1);
    std::string now = readFile(path);
    // The rewritten line holds the field as the caller passed it, the delimiters, the value, the
    // delimiters again and then the old comment, which survives.
    EXPECT_NE(now.find("\nif_type \tUDP \t# comment\nHASH"), std::string::npos);
    // The backup holds the text from before the change.
    EXPECT_EQ(readFile(path + ".bak"), original);
    char value[16];
    EXPECT_EQ(uCfgGetStr(path.c_str(), "IF_INFO", "IF_TYPE", value, sizeof(value), kBlankTab), 1);
    EXPECT_STREQ(value, "UDP");

    // The first of two lines is replaced; the second and the unterminated
    // last line stay as they were.
    EXPECT_EQ(uCfgSetInt(path.c_str(), "IF_INFO", "DUP", 5, kBlankTab), 1);
    now = readFile(path);
    EXPECT_NE(now.find("\nDUP \t5\nDUP second\n"), std::string::npos);
    // The last 21 characters are the whole last line, 10 + 1 + 10, so no newline was added at the
    // end of the file.
    EXPECT_EQ(now.substr(now.size() - 21), "tail_field tail_value");

    EXPECT_EQ(uCfgSetInt(path.c_str(), nullptr, "top_field", -3, kBlankTab), 1);
    EXPECT_NE(readFile(path).find("\ntop_field \t-3\n"), std::string::npos);
}

// A file of secrets kept private by its owner stays private once a value is
// set, whatever the umask; an open one stays as open as it was.
TEST_F(UCfgFixture, SetKeepsTheFileRights)
{
    std::string path = mDir + "/set.ini";
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
        SCOPED_TRACE(mode);
        writeFile(path, "[DB]\nDB_PASSWD secret\n");
        // Rewriting an existing file keeps its old mode, so each round has to set its own.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        // With an empty umask nothing is masked off a newly created file, so the mode checked
        // below has to come from the library itself.
        mode_t old = umask(0);
        EXPECT_EQ(uCfgSetStr(path.c_str(), "DB", "DB_PASSWD", "other", kBlankTab), 1);
        umask(old);
        struct stat st;
        // Does not follow links, so a link left at the path would fail the regular-file check.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(readFile(path), "[DB]\nDB_PASSWD \tother\n");
    }
}

TEST_F(UCfgFixture, SetNeverAdds)
{
    std::string path = mDir + "/set.ini";
    std::string original = readFile(kReadIni);
    struct Case {
        const char* section;
        const char* field;
        std::string logLine;
    } cases[] = {
        {"NOSUCH", "IF_TYPE", "section find fail: file(" + path + ") section(NOSUCH)"},
        {"IF_INFO", "NOSUCH", "field find fail: file(" + path + ") field(NOSUCH)"},
        {"A", "only_in_second_a", "field find fail: file(" + path + ") field(only_in_second_a)"},
        {"LAST", "NOSUCH", "section find fail: file(" + path + ") section(LAST)"},
        {nullptr, "NOSUCH", "field find fail: file(" + path + ") field(NOSUCH)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        // Each row starts from the full sample text, so damage done by one row cannot hide in the
        // next.
        writeFile(path, original);
        EXPECT_EQ(uCfgSetStr(path.c_str(), c.section, c.field, "v", kBlankTab), 0);
        EXPECT_EQ(readFile(path), original);
        // A refused change leaves no backup behind either.
        EXPECT_NE(access((path + ".bak").c_str(), F_OK), 0);
        EXPECT_NE(takeLog().find(c.logLine), std::string::npos);
    }

    std::string missing = mDir + "/missing.ini";
    EXPECT_EQ(uCfgSetStr(missing.c_str(), "A", "x", "v", kBlankTab), 0);
    // The logged rename shows that setting a value begins by moving the file to its backup name,
    // and that is where a missing file is noticed.
    EXPECT_NE(takeLog().find("rename() error: fname(" + missing + "->" + missing + ".bak)"),
              std::string::npos);
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

TEST(UCfgTest, ListsOwnTheirCells)
{
    // Values come from the heap because the list frees those it still holds.
    auto mk = [](int v) { return new UCfgInt(v); };
    auto values = [](const UCfgIntList& l) {
        std::vector<int> v;
        for (UCfgIntCons* c = l.head; c != nullptr; c = c->cdr)
            v.push_back(c->car->value);
        return v;
    };

    UCfgIntList l;
    UCfgInt* a = mk(1);
    UCfgInt* b = mk(2);
    UCfgInt* c = mk(3);
    // Two goes in first, one is put before it and three after it, giving 1, 2, 3.
    EXPECT_TRUE(l.endPush(&b));
    EXPECT_TRUE(l.push(&a));
    EXPECT_TRUE(l.endPush(&c));
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(l.length, 3);

    UCfgInt* got = nullptr;
    // Positions start at zero, so 2 is the third value, while 3 and -1 are out of range.
    EXPECT_TRUE(l.nth(&got, 2));
    EXPECT_EQ(got, c);
    EXPECT_FALSE(l.nth(&got, 3));
    EXPECT_FALSE(l.nth(&got, -1));

    // Removing the tail must leave a tail that further pushes attach to.
    EXPECT_TRUE(l.deletePtr(&c));
    UCfgInt* d = mk(4);
    EXPECT_TRUE(l.endPush(&d));
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 4}));
    // Removes the 4 at position 2. The second call finds only two values left and fails, and the
    // tail has moved back to b.
    EXPECT_TRUE(l.deleteNth(2));
    EXPECT_FALSE(l.deleteNth(2));
    EXPECT_EQ(l.tail->car, b);

    // append and appendHead take the second list over and free it.
    auto* second = new UCfgIntList;
    UCfgInt* e = mk(5);
    second->endPush(&e);
    l.append(second);
    auto* front = new UCfgIntList;
    UCfgInt* f = mk(0);
    front->endPush(&f);
    l.appendHead(front);
    // An empty list changes nothing but is handed over all the same.
    l.append(new UCfgIntList);
    EXPECT_EQ(values(l), (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(l.length, 4);

    UCfgIntList empty;
    auto* only = new UCfgIntList;
    UCfgInt* g = mk(9);
    only->endPush(&g);
    // Putting a list before an empty one has to set the tail too, or the push that follows would
    // have nothing to attach to.
    empty.appendHead(only);
    UCfgInt* h = mk(10);
    empty.endPush(&h);
    EXPECT_EQ(values(empty), (std::vector<int>{9, 10}));

    // The popped value belongs to the caller from here on, hence the delete.
    EXPECT_TRUE(l.pop(&got));
    EXPECT_EQ(got, f);
    delete got;
    // Unlinks the cell but leaves the value alive, unlike deletePtr, so b is deleted by hand.
    EXPECT_TRUE(l.deletePtrOnly(&b));
    delete b;
    EXPECT_EQ(values(l), (std::vector<int>{1, 5}));
    l.freePtr();
    EXPECT_EQ(l.length, 0);
    EXPECT_FALSE(l.pop(&got));
}

TEST(UCfgTest, SortOrdersAndKeepsEqualsByComparator)
{
    // Pairs (key, tag): the tag shows where equal keys end up.
    auto build = [](UCfgIntList& l) {
        for (int v : {30, 11, 20, 12, 10}) {
            UCfgInt* p = new UCfgInt(v);
            l.endPush(&p);
        }
    };
    auto values = [](const UCfgIntList& l) {
        std::vector<int> v;
        for (UCfgIntCons* c = l.head; c != nullptr; c = c->cdr)
            v.push_back(c->car->value);
        return v;
    };
    // Compare by tens only, so 10, 11 and 12 are equal.
    UCfgIntList greater;
    build(greater);
    // A value moves past the sorted ones while the comparator is true. With a strict comparison 12
    // stops before 11, and 10 before 12, so equal keys end up in reverse order.
    greater.sort([](UCfgInt* n, UCfgInt* e) { return n->value / 10 > e->value / 10 ? uTrue : uFalse; });
    EXPECT_EQ(values(greater), (std::vector<int>{10, 12, 11, 20, 30}));
    UCfgInt* x = new UCfgInt(99);
    // Sorting relinks the cells, so a push afterwards proves that the tail still points at the
    // last one.
    greater.endPush(&x);
    EXPECT_EQ(greater.tail->car->value, 99);

    UCfgIntList greaterEq;
    build(greaterEq);
    // With greater-or-equal 12 passes 11 and 10 passes both, so equal keys keep the order in which
    // they were added.
    greaterEq.sort([](UCfgInt* n, UCfgInt* e) { return n->value / 10 >= e->value / 10 ? uTrue : uFalse; });
    EXPECT_EQ(values(greaterEq), (std::vector<int>{11, 12, 10, 20, 30}));
}

TEST(UCfgTest, EntryEnvAndFloatHelpers)
{
    UCfgEntry named("SEC");
    EXPECT_STREQ(named.section, "SEC");
    EXPECT_EQ(named.argc, 0);
    EXPECT_EQ(named.argv, nullptr);
    std::string longName(1024, 's');
    // A name of 1024 characters is dropped altogether, not cut to fit.
    UCfgEntry tooLong(longName.c_str());
    EXPECT_STREQ(tooLong.section, "");
    UCfgEntry unnamed(nullptr);
    EXPECT_STREQ(unnamed.section, "");

    unsetenv("UCFG_TEST_UNSET");
    // An unset variable reads as the current directory, never as null.
    EXPECT_STREQ(uCfgGetEnv("UCFG_TEST_UNSET"), ".");
    setenv("UCFG_TEST_SET", "/x", 1);
    EXPECT_STREQ(uCfgGetEnv("UCFG_TEST_SET"), "/x");
    unsetenv("UCFG_TEST_SET");

    float f = 1.0f;  // 0x3F800000
    float swapped = uHTONF(f);
    unsigned char b[4];
    memcpy(b, &swapped, 4);
    unsigned int bits;
    memcpy(&bits, &f, 4);
    // Byte 0 must be the highest one: for 0x3F800000 the bytes are 3F, 80, 00, 00. Shifting the
    // bits makes the check independent of the machine's own byte order.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(b[i], (bits >> (8 * (3 - i))) & 0xFF);
    EXPECT_EQ(uNTOHF(uHTONF(-2.5f)), -2.5f);
}
