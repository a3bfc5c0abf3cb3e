// Lines gathered for one write: what reaches the file, when, and in how
// many writes.
#include <sys/wait.h>

#include <map>
#include <vector>

#include "ULogTestFixture.h"

namespace {

class ULogBatchTest : public ULogFixture {};

// Writes to the log files, counted; the bytes still reach the file.
int gWrites = 0;
ssize_t countingWrite(int fd, const void* p, size_t n)
{
    gWrites++;
    return write(fd, p, n);
}

std::string numbered(int i, size_t width)
{
    char head[32];
    snprintf(head, sizeof(head), "line %05d ", i);
    std::string s = head;
    s.resize(width, (char)('a' + i % 26));
    return s;
}

TEST_F(ULogBatchTest, HeldUntilFlushThenOneWrite)
{
    g_logLev = LOG_FILE | LOG_ONCEOPEN;
    g_logWriteFn = countingWrite;
    uLogBatch(uTrue);
    for (int i = 0; i < 5; i++)
        uLogGen(LOG_INFO, "S", i, "held %d", i);
    EXPECT_EQ(gWrites, 0);
    EXPECT_EQ(sRead(g_destFile), "");
    uLogFlush();
    EXPECT_EQ(gWrites, 1);
    std::string want;
    for (int i = 0; i < 5; i++)
        want += "09:41:07.5031 0 (S             , " + std::string(i < 10 ? "   " : "  ") + std::to_string(i) +
                ") INF held " + std::to_string(i) + "\n";
    EXPECT_EQ(sRead(g_destFile), want);
    uLogFlush();
    EXPECT_EQ(gWrites, 1) << "nothing held, nothing written";

    // Off again: what is held is written, later lines go at once.
    uLogGen(LOG_INFO, "S", 1, "last held");
    uLogBatch(uFalse);
    EXPECT_EQ(gWrites, 2);
    uLogGen(LOG_INFO, "S", 1, "at once");
    EXPECT_EQ(gWrites, 3);
    EXPECT_NE(sRead(g_destFile).find("last held\n09:41:07.5031 0 (S             ,    1) INF at once\n"),
              std::string::npos);
}

// A program that never turns batching on (tools, stand-ins, tests) and one
// whose log is not kept open: every line is in the file when uLogGen
// returns.
TEST_F(ULogBatchTest, WithoutBatchingOrAKeptFileEachLineIsWrittenAtOnce)
{
    g_logWriteFn = countingWrite;
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batching, file opened per line" : "no batching, kept file");
        uLogBatch(batch ? uTrue : uFalse);
        g_logLev = batch ? LOG_FILE : (LOG_FILE | LOG_ONCEOPEN);
        int before = gWrites;
        uLogGen(LOG_INFO, "S", 1, "one %d", batch);
        EXPECT_EQ(gWrites, before + 1);
        EXPECT_NE(sRead(g_destFile).find("one " + std::to_string(batch) + "\n"), std::string::npos);
    }
}

// The same long run of lines, across several full buffers and rotations,
// with and without batching: every file byte for byte the same, no line
// lost, split or reordered, in far fewer writes.
TEST_F(ULogBatchTest, FullBufferAndRotationKeepEveryLineAndTheSameFiles)
{
    constexpr int kLines = 400;
    auto run = [&](bool batch, int* writes) {
        for (const auto& e : std::filesystem::directory_iterator(mDir))
            std::filesystem::remove(e.path());
        ulogCloseFd(m_destFd);
        g_logLev = LOG_FILE | LOG_ONCEOPEN | LOG_SEQNO;
        m_seqNo = 0;
        g_logSize = 60000;
        m_bkupNo = 9;
        g_logWriteFn = countingWrite;
        gWrites = 0;
        uLogBatch(batch ? uTrue : uFalse);
        for (int i = 0; i < kLines; i++)
            uLogGen(LOG_INFO, "S", 1, "%s", numbered(i, 300 + (i * 37) % 900).c_str());
        uLogBatch(uFalse);
        *writes = gWrites;
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(mDir))
            files[e.path().filename().string()] = sRead(e.path().string());
        return files;
    };
    int  plainWrites = 0;
    int  batchWrites = 0;
    auto plain = run(false, &plainWrites);
    auto batched = run(true, &batchWrites);
    ASSERT_GE(plain.size(), 5u) << "the run rotates several times";
    ASSERT_LT(plain.size(), 10u) << "no copy is dropped";
    EXPECT_EQ(plainWrites, kLines);
    EXPECT_LT(batchWrites, kLines / 10);
    for (const auto& [name, text] : plain) {
        SCOPED_TRACE(name);
        ASSERT_EQ(batched.count(name), 1u);
        EXPECT_EQ(batched[name].size(), text.size());
        EXPECT_TRUE(batched[name] == text);
    }
    EXPECT_EQ(batched.size(), plain.size());

    // Oldest copy first: every line once, whole, in order.
    std::string all;
    for (int c = (int)batched.size() - 1; c >= 2; c--)
        all += batched["t.log.old." + std::to_string(c)];
    all += batched["t.log.old"] + batched["t.log"];
    size_t at = 0;
    for (int i = 0; i < kLines; i++) {
        std::string line = ") INF " + numbered(i, 300 + (i * 37) % 900) + "\n";
        size_t      p = all.find(line, at);
        ASSERT_NE(p, std::string::npos) << i;
        at = p + line.size();
    }
    for (const auto& [name, text] : batched)
        EXPECT_LE(text.size(), 60000u + 1300u) << name;
}

// Lines held when the process ends through exit() or a return from main
// reach the file.
TEST_F(ULogBatchTest, HeldLinesAreWrittenAtExit)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        g_logLev = LOG_FILE | LOG_ONCEOPEN;
        uLogBatch(uTrue);
        uLogGen(LOG_INFO, "S", 1, "said just before exit");
        exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_NE(sRead(g_destFile).find("said just before exit\n"), std::string::npos);
}

// Ends at exit, as the product's tallies do, after whatever was registered
// at run time.
ULogTally gExitTally(LOG_MIN, MOD_APP, "S", "refused at exit");

// Counts held at exit, of a call site and of a tally, reach the file after
// the lines held with them, batching on as the node runs its log.
TEST_F(ULogBatchTest, CountsHeldAtExitAreWrittenWithBatchingOn)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        g_logLev = LOG_FILE | LOG_ONCEOPEN | LOG_MIN;
        uLogSiteRestart();
        uLogBatch(uTrue);
        for (int i = 0; i < 3; i++) {
            ULOG(LOG_MIN, MOD_APP, "S", "site line %d", i);
            gExitTally.mAdd();
        }
        exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    const std::string got = sRead(g_destFile);
    const size_t      line = got.find("site line 0\n");
    EXPECT_NE(line, std::string::npos) << got;
    EXPECT_GT(got.find("and 2 more like this in"), line) << got;
    EXPECT_NE(got.find("refused at exit: 2 in"), std::string::npos) << got;
}

// The descriptor closed or swapped by the control words or a rotation: the
// held lines go to the file they were written for, first.
TEST_F(ULogBatchTest, HeldLinesPrecedeClosingAndTheOtherWriters)
{
    g_logLev = LOG_FILE | LOG_ONCEOPEN;
    uLogBatch(uTrue);
    uLogGen(LOG_INFO, "S", 1, "before raw");
    uLogRaw("hdr", "raw text\n");
    uLogGen(LOG_INFO, "S", 1, "before -APP");
    ASSERT_TRUE(uLogSet("-APP", nullptr));
    std::string text = sRead(g_destFile);
    size_t      a = text.find("before raw\n");
    size_t      b = text.find("raw text\n");
    size_t      c = text.find("before -APP\n");
    ASSERT_NE(a, std::string::npos) << text;
    ASSERT_NE(b, std::string::npos) << text;
    ASSERT_NE(c, std::string::npos) << text;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

} // namespace
