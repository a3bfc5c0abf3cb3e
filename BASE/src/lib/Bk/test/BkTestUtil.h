// Shared test helpers: a log capture, a batched log file, a fake clock and a
// recording wait.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"

#include "UTestSupport.h"

namespace bkt {

// Lines of the process log, written to a file of our own.
class LogCapture : public ULogCapture {
public:
    // The mask takes in LOG_DEB0 and LOG_DEB3 as well, so tests can match debug lines and not just
    // errors.
    LogCapture() : ULogCapture("bktest", LOG_INFO | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 | LOG_DEB3) {}
};

// While it lives, the process log goes batched into the file at path, at
// MIN, and each write() of it is counted; then the former log comes back.
class BatchedLogFile {
public:
    // The level and file name are saved before they are overwritten, and batching is switched on
    // last, once destination, level and write hook are in place. The counter and the hook are
    // global, so two of these must not be alive at once.
    explicit BatchedLogFile(const std::string& path)
    {
        mLev = g_logLev;
        memcpy(mFile, g_destFile, sizeof(mFile));
        snprintf(g_destFile, sizeof(g_destFile), "%s", path.c_str());
        g_logLev = LOG_FILE | LOG_ONCEOPEN | LOG_MIN;
        g_logWriteFn = countWrite;
        sWrites = 0;
        uLogBatch(uTrue);
    }
    ~BatchedLogFile()
    {
        // Batching ends while the hook, level and file name are still this object's, so anything
        // written by this call is counted and goes to this file.
        uLogBatch(uFalse);
        g_logWriteFn = nullptr;
        // The descriptor belongs to the file at path. It must be gone before the former name comes
        // back, or later lines could still go through it.
        if (m_destFd >= 0)
            close(m_destFd);
        m_destFd = -1;
        g_logLev = mLev;
        memcpy(g_destFile, mFile, sizeof(mFile));
    }
    BatchedLogFile(const BatchedLogFile&) = delete;
    BatchedLogFile& operator=(const BatchedLogFile&) = delete;

    static int writes() { return sWrites; }

private:
    // Counts calls, not bytes or successes: a short or failed write adds one too.
    static ssize_t countWrite(int fd, const void* p, size_t n)
    {
        sWrites++;
        return write(fd, p, n);
    }
    // Static because the hook is a plain function pointer with no object to reach; the constructor
    // resets it.
    static inline int sWrites = 0;
    unsigned int      mLev;
    char              mFile[sizeof(g_destFile)];
};

// Occurrences of piece in the file at path.
inline int countInFile(const std::string& path, const std::string& piece)
{
    std::ifstream     f(path);
    std::stringstream s;
    // A file that is missing or empty leaves the text empty, so the result is 0 rather than an
    // error.
    s << f.rdbuf();
    std::string t = s.str();
    int         n = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" is found
    // twice in "aaa".
    for (size_t p = t.find(piece); p != std::string::npos; p = t.find(piece, p + 1))
        n++;
    return n;
}

inline timeval gNow{1700000000, 500000};
inline void fakeClock(timeval* t) { *t = gNow; }
// 1999 ms is added as 1 s and 999000 us. On top of the starting 500000 us that passes a full
// second, so the carry is up to the timeval operator+.
inline void advanceMs(long ms) { gNow = gNow + timeval{ms / 1000, (ms % 1000) * 1000}; }

// What one wait was asked for, taken before the sets are changed. Check unlimited first: tv is
// zero both for a wait without limit and for a plain poll.
struct WaitRec {
    bool    unlimited;
    timeval tv;
    int     nfds;
    fd_set  rd, wr;
};
inline std::vector<WaitRec> gWaits;
inline int      gPasses = 0;
// Compared with the running total in gPasses, so it is an absolute pass number, not a number of
// passes still to go.
inline int      gStopAfter = 1;
inline BkWorld* gRunWorld = nullptr;
// Real mode: select on the real descriptors without waiting. Fake mode: the
// wait "takes" its timeout on the fake clock and reports nothing ready.
inline bool     gRealSelect = false;

// Stands in for select() in the world's loop: it records the request, answers it in real or fake
// mode, then counts the pass and stops the world when the limit is reached.
inline int recSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* timeout)
{
    WaitRec r;
    r.unlimited = timeout == nullptr;
    r.tv = timeout ? *timeout : timeval{0, 0};
    r.nfds = nfds;
    // Copied before select() or FD_ZERO overwrites the sets with results. Both pointers must be
    // non-null here.
    r.rd = *rd;
    r.wr = *wr;
    gWaits.push_back(r);
    int rc;
    if (gRealSelect) {
        // The requested timeout is neither waited for nor added to gNow, so in real mode time
        // moves only through advanceMs().
        timeval zero{0, 0};
        rc = select(nfds, rd, wr, ex, &zero);
    } else {
        if (timeout != nullptr)
            gNow = gNow + *timeout;
        FD_ZERO(rd);
        FD_ZERO(wr);
        rc = 0;
    }
    // The caller may look at errno after a failed select(), so it is carried past the bookkeeping.
    int e = errno;
    // Clearing running is what lets bkWorldRun() return to runPasses(). With no gRunWorld set,
    // passes are only counted.
    if (++gPasses >= gStopAfter && gRunWorld != nullptr)
        gRunWorld->running = uFalse;
    errno = e;
    return rc;
}

// Drops the part below a millisecond: {1 s, 999999 us} gives 1999. Use tvUs() where that matters.
inline long tvMs(const timeval& t) { return t.tv_sec * 1000 + t.tv_usec / 1000; }
inline long tvUs(const timeval& t) { return t.tv_sec * 1000000 + t.tv_usec; }

// A select world on the fake clock and the recording wait.
class WorldTest : public ::testing::Test {
protected:
    BkWorld* w = nullptr;

    // The globals outlive a test, so each one is reset here. The clock and select hooks go in
    // before the world is made, so that its setup already runs on them.
    void SetUp() override
    {
        g_World = nullptr;
        gNow = timeval{1700000000, 500000};
        gWaits.clear();
        gPasses = 0;
        gRealSelect = false;
        bkWorldSetClockFn(fakeClock);
        bkWorldSetSelectFn(recSelect);
        w = makeWorld();
        ASSERT_NE(w, nullptr);
    }
    // The world is deleted before the descriptors from pairFd() are closed, so its sensors never
    // outlive their descriptors.
    void TearDown() override
    {
        bkWorldSetClockFn(nullptr);
        bkWorldSetSelectFn(nullptr);
        gRunWorld = nullptr;
        delete w;
        g_World = nullptr;
        for (int fd : mFds)
            close(fd);
    }

public:
    // A given o replaces the defaults as a whole, so the caller must have filled in every field.
    // The caller owns the result, which is null when the setup fails.
    static BkWorld* makeWorld(BkWorldOpt* o = nullptr)
    {
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        if (o != nullptr)
            opt = *o;
        char  a0[] = "/usr/local/bin/proc";
        char* argv[] = {a0, nullptr};
        BkWorld* nw = nullptr;
        if (bkWorldInit(bkWorld_Select, 1, argv, opt, &nw) != bkRtn_SUCCESS)
            return nullptr;
        return nw;
    }

protected:
    void runPasses(int k)
    {
        // After 3 passes, runPasses(2) sets the limit to 5, and the fifth wait stops the loop.
        gStopAfter = gPasses + k;
        gRunWorld = w;
        ASSERT_EQ(bkWorldRun(w), bkRtn_SUCCESS);
    }

    // A socketpair whose first end is returned; both ends close at teardown.
    int pairFd(int* other = nullptr)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        mFds.push_back(sv[0]);
        mFds.push_back(sv[1]);
        if (other != nullptr)
            *other = sv[1];
        return sv[0];
    }

    BkSensorTimer* addTimer(BkSensorHandleTimer fn, xui32 initial, xui32 reload, xui32 repeat = 0,
                            void* user = nullptr)
    {
        BkSensorTimerOpt o;
        bkSensorTimerOptSetDefault(&o);
        o.mHandleTimer = fn;
        o.mInitial = initial;
        o.mReload = reload;
        o.mRepeatNum = repeat;
        o.mUserPtr = user;
        BkSensorTimer* t = nullptr;
        // A refused registration fails the test but does not end it; the same holds for
        // addReader() and addWriter().
        EXPECT_EQ(bkWorldRegister(w, &o, &t), bkRtn_SUCCESS);
        return t;
    }

    BkSensorRdFd* addReader(int fd, xuc8 pri, BkSensorHandleRdFd fn, void* user = nullptr)
    {
        BkSensorRdFdOpt o;
        bkSensorRdFdOptSetDefault(&o);
        o.mFd = fd;
        o.mPri = pri;
        o.mHandleRdFd = fn;
        o.mUserPtr = user;
        BkSensorRdFd* r = nullptr;
        EXPECT_EQ(bkWorldRegister(w, &o, &r), bkRtn_SUCCESS);
        return r;
    }

    BkSensorWrFd* addWriter(int fd, xuc8 pri, BkSensorHandleWrFd fn, void* user = nullptr)
    {
        BkSensorWrFdOpt o;
        bkSensorWrFdOptSetDefault(&o);
        o.mFd = fd;
        o.mPri = pri;
        o.mHandleWrFd = fn;
        o.mUserPtr = user;
        BkSensorWrFd* s = nullptr;
        EXPECT_EQ(bkWorldRegister(w, &o, &s), bkRtn_SUCCESS);
        return s;
    }

    // TearDown() closes these, so a test must not close one itself: the number could by then
    // belong to another descriptor.
    std::vector<int> mFds;
};

} // namespace bkt
