// The OAM agent's record files. Rotation sizes come from sparse files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "AComTestUtil.h"
#include "CFS/OAMA/ACom/OaLog.h"

namespace {

using acomtest::LogCapture;
using acomtest::TempHome;

// A file that can't be opened gives an empty string, the same as an empty file, so a check that
// must tell the two apart needs sizeOf.
std::string slurp(const std::string& path)
{
    std::ifstream     f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Returns the logical size, holes included, and -1 when stat fails, so a missing file is never
// mistaken for an empty one.
off_t sizeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// ftruncate sets the length without writing data, so a file of 40000000 bytes takes almost no disk
// space. A failed ASSERT here leaves only this helper: the calling test goes on.
void makeSparse(const std::string& path, off_t size)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

class OaLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pins the process mask so that the mode check in LongNameModeStampAndClose doesn't depend
        // on the shell that runs it. A mask of 077, for instance, would turn 0640 into 0600.
        umask(022);
        log = std::make_unique<OaLog>();
    }
    std::string path(const std::string& n) const { return home.dir() + "/" + n; }

    // Declared before log and therefore destroyed after it: the folder object outlives the logger
    // that has files open there.
    TempHome               home;
    std::unique_ptr<OaLog> log;
};

TEST_F(OaLogTest, SlotLimits)
{
    LogCapture cap;
    // Slots run from 0 to 255, so the last one must work through the whole cycle of name, open,
    // write and close.
    ASSERT_TRUE(log->mSetLogFileName(255, path("last.log").c_str()));
    ASSERT_TRUE(log->mOpenLogFile(255, uTrue));
    EXPECT_TRUE(log->mWriteStr(255, "x", uFalse));
    EXPECT_TRUE(log->mCloseLogFile(255));
    EXPECT_EQ(slurp(path("last.log")), "x");

    EXPECT_FALSE(log->mSetLogFileName(256, "n"));
    EXPECT_FALSE(log->mOpenLogFile(256, uTrue));
    EXPECT_FALSE(log->mWriteStr(256, "x", uTrue));
    EXPECT_FALSE(log->mWrite(256, "x", 1));
    EXPECT_FALSE(log->mCloseLogFile(256));
    EXPECT_TRUE(cap.has("OaLog::mSetLogFileName> FD idx(256) >= LOG_MAX_FD(256)"));
    EXPECT_TRUE(cap.has("OaLog::mWrite> FD idx(256) exceed LOG_MAX_FD(256)"));

    // Slot 0 gets no name from this refused call, and slot 1 was never given one, so opening slot
    // 1 fails for want of a name.
    EXPECT_FALSE(log->mSetLogFileName(0, nullptr));
    EXPECT_FALSE(log->mOpenLogFile(1, uTrue));
    EXPECT_TRUE(cap.has("OaLog::mOpenLogFile> LogFileName is Not set."));
    EXPECT_FALSE(log->mWriteStr(0, nullptr, uFalse));
    EXPECT_FALSE(log->mWrite(0, nullptr, 1));
    EXPECT_TRUE(cap.has("OaLog::mWriteStr> buff is NULL"));
    EXPECT_TRUE(log->mCloseLogFile(7)); // neither name nor descriptor
}

TEST_F(OaLogTest, LongNameModeStampAndClose)
{
    // path("") ends in a slash, and the padding brings the whole path to 300 characters. As the
    // folder counts towards the 254 that are kept, the last component stays below the usual limit
    // of 255 bytes for a file name.
    std::string name = path("");
    name += std::string(300 - name.size(), 'n');
    ASSERT_TRUE(log->mSetLogFileName(0, name.c_str()));
    // The name is cut although the call reports success, so the file has to be looked up under the
    // shortened name from here on.
    EXPECT_EQ(std::string(log->mFileNameArr[0]), name.substr(0, 254));
    ASSERT_TRUE(log->mOpenLogFile(0, uTrue));
    struct stat st;
    ASSERT_EQ(stat(name.substr(0, 254).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // owner and group only

    ASSERT_TRUE(log->mWriteStr(0, "first", uTrue));
    ASSERT_TRUE(log->mWriteStr(0, "second", uTrue));
    std::string text = slurp(name.substr(0, 254));
    // regex_match has to cover the whole text: the newline comes before each stamp, and nothing
    // follows the last record.
    EXPECT_TRUE(std::regex_match(text, std::regex("\n\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{6} first"
                                                  "\n\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{6} second")))
        << text;

    LogCapture cap;
    // The first close gives up the descriptor but the slot was named, so a second close is an
    // error. Slot 7 in SlotLimits, which has neither, closes with success.
    EXPECT_TRUE(log->mCloseLogFile(0));
    EXPECT_FALSE(log->mCloseLogFile(0));
    EXPECT_TRUE(cap.has("is already closed"));
}

TEST_F(OaLogTest, OverwriteAndReopen)
{
    const std::string a = path("a.log"), b = path("b.log");
    {
        std::ofstream f(a);
        f << "0123456789";
    }
    ASSERT_TRUE(log->mSetLogFileName(3, a.c_str()));
    ASSERT_TRUE(log->mOpenLogFile(3, uFalse));
    ASSERT_TRUE(log->mWriteStr(3, "ab", uFalse));
    EXPECT_EQ(slurp(a), "ab23456789"); // written from the start, not truncated

    // Naming and opening again leaves the first descriptor open.
    int first = log->mFdArr[3];
    ASSERT_TRUE(log->mSetLogFileName(3, b.c_str()));
    ASSERT_TRUE(log->mOpenLogFile(3, uTrue));
    EXPECT_NE(log->mFdArr[3], first);
    // fcntl returns -1 for a closed descriptor, so a result of 0 or more proves that the first
    // file is still open.
    EXPECT_GE(fcntl(first, F_GETFD), 0);
    ASSERT_TRUE(log->mWriteStr(3, "new", uFalse));
    EXPECT_EQ(slurp(b), "new");
    // The slot now holds only the descriptor of b.log, so the test itself has to close the earlier
    // one.
    close(first);
}

// The record files may live in a folder others write: whatever is planted
// at the name is neither opened nor written through.
TEST_F(OaLogTest, PlantedFilesAreRefused)
{
    const std::string victim = path("victim");
    {
        std::ofstream(victim) << "keep";
    }
    // rootOnly marks plants that need chown to another user, which an ordinary account may not do.
    // The plant functions are plain pointers, so their lambdas can't capture and get both paths as
    // arguments.
    struct Case {
        const char* what;
        bool        rootOnly;
        void (*plant)(const std::string& at, const std::string& victim);
    };
    const Case cases[] = {
        {"link to another file", false,
         [](const std::string& at, const std::string& v) { ASSERT_EQ(symlink(v.c_str(), at.c_str()), 0); }},
        {"fifo", false, [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
        {"file of another user", true,
         [](const std::string& at, const std::string&) {
             std::ofstream(at) << "theirs";
             ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
         }},
    };
    int slot = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && geteuid() != 0)
            continue;
        // The slot number makes each planted name unique: 10 for the link, 11 for the fifo and 12
        // for the foreign file.
        const std::string at = path(std::string("planted") + std::to_string(slot));
        c.plant(at, victim);
        ASSERT_TRUE(log->mSetLogFileName(slot, at.c_str()));
        // The name stays set after a refusal, so both open modes are tried on the same plant, and
        // each must leave the slot at -1.
        for (Boolean append : {uTrue, uFalse}) {
            EXPECT_FALSE(log->mOpenLogFile(slot, append));
            EXPECT_EQ(log->mFdArr[slot], -1);
        }
        slot++;
    }
    EXPECT_EQ(slurp(victim), "keep");
    if (geteuid() == 0) {
        // The name follows from the order of the cases: the foreign file is third, hence 10 + 2.
        // Inserting a case before it changes this number.
        EXPECT_EQ(slurp(path("planted12")), "theirs");
    }
}

TEST_F(OaLogTest, Rotation)
{
    const std::string f = path("rot.log"), old = f + ".old";
    makeSparse(f, 40000000);
    {
        // The old generation exists beforehand so that the test shows it being replaced, not
        // merely created. The block closes the stream, which flushes the text before the logger
        // runs.
        std::ofstream o(old);
        o << "older generation";
    }
    ASSERT_TRUE(log->mSetLogFileName(0, f.c_str()));
    ASSERT_TRUE(log->mOpenLogFile(0, uTrue));
    // Exactly the limit is kept and appended to.
    ASSERT_TRUE(log->mWriteStr(0, "x", uFalse));
    // The size is compared before the write, so a file may end up beyond the limit by the record
    // just added.
    EXPECT_EQ(sizeOf(f), 40000001);
    EXPECT_EQ(slurp(old), "older generation");
    // The next write finds it larger: it moves aside, replacing the old one.
    ASSERT_TRUE(log->mWriteStr(0, "fresh", uFalse));
    EXPECT_EQ(sizeOf(old), 40000001);
    EXPECT_EQ(slurp(f), "fresh");
    // The rotating write also opened the new file, as the test never calls mOpenLogFile again.
    EXPECT_GE(log->mFdArr[0], 0);
}

TEST_F(OaLogTest, FailedRenameLeavesSlotClosed)
{
    const std::string f = path("stuck.log"), old = f + ".old";
    // One byte over the limit, so the very first write has to rotate.
    makeSparse(f, 40000001);
    // A non-empty directory of the old name can be neither removed nor
    // replaced, even by root.
    ASSERT_EQ(mkdir(old.c_str(), 0755), 0);
    {
        std::ofstream o(old + "/keep");
        o << "k";
    }
    ASSERT_TRUE(log->mSetLogFileName(0, f.c_str()));
    // Opening succeeds on an oversized file because the size only matters when something is
    // written.
    ASSERT_TRUE(log->mOpenLogFile(0, uTrue));
    LogCapture cap;
    EXPECT_FALSE(log->mWriteStr(0, "a", uTrue));
    EXPECT_TRUE(cap.has("OaLog::mWriteStr> rename("));
    EXPECT_EQ(log->mFdArr[0], -1);
    // Emptied so that the messages checked next can only come from the second write.
    cap.clear();
    EXPECT_FALSE(log->mWriteStr(0, "b", uFalse));
    // The slot isn't reopened by a later write: it passes -1 down, and both mWrite and its caller
    // mWriteStr log the failure.
    EXPECT_TRUE(cap.has("OaLog::mWrite> write(mFdArr[0][-1],"));
    EXPECT_TRUE(cap.has("OaLog::mWriteStr> mWrite(0,"));
    // The unchanged size shows that neither record reached the file.
    EXPECT_EQ(sizeOf(f), 40000001);
}

TEST_F(OaLogTest, PrintInfoLongestDump)
{
    // 254 characters is the longest name a slot keeps, as LongNameModeStampAndClose shows.
    std::string name(254, 'q');
    for (xui32 i = 0; i < LOG_MAX_FD; i++) {
        ASSERT_TRUE(log->mSetLogFileName(i, name.c_str()));
        log->mFdArr[i] = -2147483647 - 1; // widest number the dump can show
    }
    // Without a buffer the call still returns the length of the dump, which is used below to size
    // one.
    xui32 n = log->mPrintInfo(nullptr);
    EXPECT_GT(n, 256u * 254u);
    // The same dump into a caller's buffer of its exact size.
    std::vector<xc8> buf(n + 1);
    EXPECT_EQ(log->mPrintInfo(buf.data()), n);
    std::string s(buf.data(), n);
    // The closing rule is a newline and 64 dashes, 65 characters, so finding it at size - 65 means
    // that nothing comes after it.
    EXPECT_EQ(s.rfind("\n" + std::string(64, '-')), s.size() - 65);
    EXPECT_EQ(s.find("\n----------------------- OaLog -------------------------\nmIsValid[YES]\nTHIS["), 0u);
    EXPECT_NE(s.find("mFdArr[255](-2147483648) mFileNameArr[255](" + name + ")\n"), std::string::npos);
    // The numbers were never real descriptors. The slots go back to the closed value before the
    // fixture destroys the logger.
    for (xui32 i = 0; i < LOG_MAX_FD; i++)
        log->mFdArr[i] = -1;
}

} // namespace
