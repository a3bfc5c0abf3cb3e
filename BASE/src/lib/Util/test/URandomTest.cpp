#include <gtest/gtest.h>

#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "BASE/Util/URandom.h"
#include "UTestSupport.h"

namespace {

// A source of known bytes: byte k of the whole stream is kStream(k). Each
// call may be cut short or interrupted, as the system call may.
xuc8 streamByte(size_t k) { return (xuc8)(k * 7 + k / 256); }

struct FakeSource {
    static inline size_t sNext = 0;     // stream position
    static inline int    sCalls = 0;
    static inline size_t sShort = 0;    // at most this many bytes a call (0: all)
    static inline int    sInterruptEvery = 0;
    static inline size_t sFailAfter = SIZE_MAX; // stream position from which it fails
    static inline int    sErrno = ENOSYS;

    static ssize_t get(void* buf, size_t n, unsigned int)
    {
        sCalls++;
        if (sInterruptEvery != 0 && sCalls % sInterruptEvery == 0) {
            errno = EINTR;
            return -1;
        }
        if (sNext >= sFailAfter) {
            errno = sErrno;
            return -1;
        }
        if (sShort != 0 && n > sShort)
            n = sShort;
        if (sFailAfter != SIZE_MAX && sNext + n > sFailAfter)
            n = sFailAfter - sNext;
        for (size_t i = 0; i < n; i++)
            static_cast<xuc8*>(buf)[i] = streamByte(sNext++);
        return (ssize_t)n;
    }
    static void reset()
    {
        sNext = 0;
        sCalls = 0;
        sShort = 0;
        sInterruptEvery = 0;
        sFailAfter = SIZE_MAX;
        sErrno = ENOSYS;
    }
};

class URandomTest : public ::testing::Test {
protected:
    void SetUp() override { FakeSource::reset(); }
    void TearDown() override { uRandSetSource(nullptr, nullptr); }

    // n bytes drawn in pieces of step.
    static std::vector<xuc8> draw(size_t n, size_t step)
    {
        std::vector<xuc8> out(n);
        for (size_t at = 0; at < n; at += step)
            uRandFill(out.data() + at, std::min(step, n - at));
        return out;
    }
    static std::vector<xuc8> stream(size_t from, size_t n)
    {
        std::vector<xuc8> s(n);
        for (size_t i = 0; i < n; i++)
            s[i] = streamByte(from + i);
        return s;
    }
};

} // namespace

// 10,000 draws of 64 bits from the real source: none twice, and each bit
// position set in about half of them (5000, sd 50; the bound is 6 sd).
TEST_F(URandomTest, DrawsAreDistinctAndBitsBalanced)
{
    ASSERT_TRUE(uRandReady());
    constexpr int    kDraws = 10000;
    std::set<xui64>  seen;
    std::vector<int> ones(64, 0);
    for (int i = 0; i < kDraws; i++) {
        xui64 v = uRandU64();
        seen.insert(v);
        for (int b = 0; b < 64; b++)
            ones[b] += (int)((v >> b) & 1);
    }
    EXPECT_EQ(seen.size(), (size_t)kDraws);
    for (int b = 0; b < 64; b++)
        EXPECT_NEAR(ones[b], kDraws / 2, 300) << "bit " << b;
}

// Draws of any size across several batches give the source's bytes in
// order, none twice and none skipped, one read per batch; interrupted and
// short reads of the source only take more calls.
TEST_F(URandomTest, BatchesFollowTheSourceOneReadEach)
{
    struct Case {
        const char* what;
        size_t      step;
        size_t      shortReads;
        int         interruptEvery;
    } cases[] = {
        {"8-byte draws", 8, 0, 0},
        {"5-byte draws, cut across batches", 5, 0, 0},
        {"draws larger than a batch", U_RAND_POOL_LEN + 3, 0, 0},
        {"short reads", 8, 1000, 0},
        {"interrupted reads", 8, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSource::reset();
        FakeSource::sShort = c.shortReads;
        FakeSource::sInterruptEvery = c.interruptEvery;
        uRandSetSource(FakeSource::get, nullptr);
        const size_t n = 3 * U_RAND_POOL_LEN;
        EXPECT_EQ(draw(n, c.step), stream(0, n));
        if (c.shortReads == 0 && c.interruptEvery == 0) {
            EXPECT_EQ(FakeSource::sCalls, 3);
        }
    }
}

// getrandom failing, from the start or half-way through a batch: the rest
// comes from the fallback file; with neither the source is refused.
TEST_F(URandomTest, FallsBackToTheFileAndRefusesWithoutEither)
{
    UTestDir dir("urandom");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("random");
    {
        std::ofstream f(path, std::ios::binary);
        for (size_t k = 0; k < 2 * U_RAND_POOL_LEN; k++)
            f.put((char)(xuc8)(255 - k % 251));
    }
    auto fileBytes = [](size_t from, size_t n) {
        std::vector<xuc8> s(n);
        for (size_t i = 0; i < n; i++)
            s[i] = (xuc8)(255 - (from + i) % 251);
        return s;
    };

    FakeSource::sFailAfter = 0;
    uRandSetSource(FakeSource::get, path.c_str());
    EXPECT_TRUE(uRandReady());
    EXPECT_EQ(draw(U_RAND_POOL_LEN, 8), fileBytes(0, U_RAND_POOL_LEN));

    FakeSource::reset();
    FakeSource::sFailAfter = 1000;
    FakeSource::sErrno = EIO;
    uRandSetSource(FakeSource::get, path.c_str());
    std::vector<xuc8> want = stream(0, 1000), rest = fileBytes(0, U_RAND_POOL_LEN - 1000);
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(draw(U_RAND_POOL_LEN, 8), want);

    ULogCapture log("urandom", LOG_CRIT);
    FakeSource::reset();
    FakeSource::sFailAfter = 0;
    const std::string none = dir.file("none");
    uRandSetSource(FakeSource::get, none.c_str());
    EXPECT_FALSE(uRandReady());
    EXPECT_TRUE(log.has("neither getrandom nor " + none + " gives random bytes")) << log.text();
    EXPECT_DEATH(uRandU64(), "");
}

// A child after fork draws other bytes than its parent goes on to draw,
// though both start from the same pool.
TEST_F(URandomTest, ChildAfterForkDrawsItsOwnBytes)
{
    (void)uRandU64();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        xui64 v[8];
        uRandFill(v, sizeof(v));
        ssize_t w = write(fds[1], v, sizeof(v));
        _exit(w == (ssize_t)sizeof(v) ? 0 : 1);
    }
    close(fds[1]);
    xui64   child[8] = {};
    ssize_t got = 0;
    while (got < (ssize_t)sizeof(child)) {
        ssize_t r = read(fds[0], (char*)child + got, sizeof(child) - got);
        if (r <= 0)
            break;
        got += r;
    }
    close(fds[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    ASSERT_EQ(got, (ssize_t)sizeof(child));
    xui64 parent[8];
    uRandFill(parent, sizeof(parent));
    EXPECT_NE(memcmp(parent, child, sizeof(parent)), 0);
}
