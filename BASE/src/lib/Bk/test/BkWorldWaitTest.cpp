// The select world's own wait (no select seam): what it asks of the kernel
// per pass, and that it reports what select would.
#include <algorithm>
#include <atomic>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

#include "../BkWorldInt.h"
#include "BkTestUtil.h"

using bkt::LogCapture;
using bkt::WorldTest;

namespace {

std::vector<std::pair<char, int>> gCalls;

void onRead(BkWorld*, BkSensorRdFd* s)
{
    char buf[64];
    (void)read(s->mFd, buf, sizeof(buf));
    gCalls.push_back({'R', s->mFd});
}

void onWrite(BkWorld*, BkSensorWrFd* s)
{
    gCalls.push_back({'W', s->mFd});
}

void onTick(BkWorld*, BkSensorTimer*) {}

class WaitTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        // The world's own wait; the fake clock stays.
        bkWorldSetSelectFn(nullptr);
        gCalls.clear();
    }

    // One pass; the calls it made.
    std::vector<std::pair<char, int>> pass()
    {
        gCalls.clear();
        w->sOnePass();
        return gCalls;
    }

    // Bounds a pass that has nothing ready: the fake clock never makes the
    // timer due, so each such wait is its 5 ms.
    void boundWaits() { addTimer(onTick, 5, 5); }

    bkw::SelectEpoll* ep() const { return bkw::selectEpollOf(w); }

    int udpFd()
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_GE(fd, 0);
        mFds.push_back(fd);
        return fd;
    }

    void dropFd(int fd)
    {
        close(fd);
        mFds.erase(std::find(mFds.begin(), mFds.end(), fd));
    }
};

using Calls = std::vector<std::pair<char, int>>;

} // namespace

// Many idle sensors: after the first pass told the kernel about them, a
// pass asks it nothing but the wait itself.
TEST_F(WaitTest, IdleDescriptorsCostNothingPerPass)
{
    for (int i = 0; i < 40; i++)
        addReader(udpFd(), 1, onRead);
    int peer = -1;
    int fd = pairFd(&peer);
    addReader(fd, 1, onRead);

    ASSERT_EQ(write(peer, "x", 1), 1);
    EXPECT_EQ(pass(), (Calls{{'R', fd}}));
    ASSERT_NE(ep(), nullptr);
    xui64 ctl = ep()->mCtlNum;
    xui64 sel = ep()->mSelectNum;
    EXPECT_GE(ctl, 41u);

    for (int k = 0; k < 20; k++) {
        ASSERT_EQ(write(peer, "x", 1), 1);
        EXPECT_EQ(pass(), (Calls{{'R', fd}})) << k;
    }
    EXPECT_EQ(ep()->mCtlNum, ctl);
    EXPECT_EQ(ep()->mSelectNum, sel);
    EXPECT_EQ(ep()->mWaitNum, 21u);
}

// The kernel hears of a descriptor only when what is wanted of it changes,
// and a pass reports what select would have.
TEST_F(WaitTest, WantedEventsFollowTheSensors)
{
    boundWaits();
    int peer = -1;
    int fd = pairFd(&peer);
    BkSensorRdFd* r = addReader(fd, 0, onRead);
    BkSensorWrFd* wr = addWriter(fd, 0, onWrite);

    struct Step {
        const char*          what;
        std::function<void()> act;
        bool                 byte;   // the peer writes one before the pass
        Calls                calls;
        int                  ctls;   // -1: not counted
    };
    std::vector<Step> steps = {
        // The wake pipe may come in with it.
        {"registered: writable at once", [] {}, false, {{'W', fd}}, -1},
        {"write disabled", [&] { bkSensorWrFdDisable(wr); }, true, {{'R', fd}}, 1},
        {"nothing changed", [] {}, true, {{'R', fd}}, 0},
        {"read disabled too", [&] { bkSensorRdFdDisable(r); }, true, {}, 1},
        {"read enabled: the byte left waiting", [&] { bkSensorRdFdEnable(r); }, false, {{'R', fd}}, 1},
        {"off and on between passes", [&] {
             bkSensorRdFdDisable(r);
             bkSensorRdFdEnable(r);
         }, true, {{'R', fd}}, 0},
        {"write enabled again", [&] { bkSensorWrFdEnable(wr); }, true, {{'W', fd}, {'R', fd}}, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        if (s.byte) {
            ASSERT_EQ(write(peer, "x", 1), 1);
        }
        xui64 before = ep() != nullptr ? ep()->mCtlNum : 0;
        EXPECT_EQ(pass(), s.calls);
        ASSERT_NE(ep(), nullptr);
        if (s.ctls >= 0) {
            EXPECT_EQ(ep()->mCtlNum - before, (xui64)s.ctls);
        }
    }
}

// A sensor that leaves with its descriptor, and a new descriptor on the
// same number before the next pass: the new one is waited for.
TEST_F(WaitTest, NumberTakenAgainBetweenPasses)
{
    boundWaits();
    int peer = -1;
    int fd = pairFd(&peer);
    BkSensorRdFd* r = addReader(fd, 1, onRead);
    BkSensorWrFd* wr = addWriter(fd, 1, onWrite);
    bkSensorWrFdDisable(wr);
    ASSERT_EQ(write(peer, "x", 1), 1);
    EXPECT_EQ(pass(), (Calls{{'R', fd}}));

    bkWorldUnregister(w, r);
    bkWorldUnregister(w, wr);
    dropFd(fd);
    dropFd(peer);
    int peer2 = -1;
    int fd2 = pairFd(&peer2);
    ASSERT_EQ(std::min(fd2, peer2), std::min(fd, peer)) << "the numbers come back";
    BkSensorRdFd* r2 = addReader(fd2, 1, onRead);
    ASSERT_EQ(write(peer2, "y", 1), 1);
    EXPECT_EQ(pass(), (Calls{{'R', fd2}}));

    // Gone without a new owner: an idle pass.
    bkWorldUnregister(w, r2);
    ASSERT_EQ(write(peer2, "z", 1), 1);
    EXPECT_EQ(pass(), Calls{});
}

// A descriptor closed under its sensor: the recovery select gives, once
// the wait finds out; epoll drops such a descriptor silently, so a lone
// select over the request looks once a second.
TEST_F(WaitTest, ClosedDescriptorIsRecoveredFrom)
{
    struct Case {
        const char* what;
        bool        seenFirst;   // a pass ran before the close
    };
    for (Case c : {Case{"closed before any wait", false}, Case{"closed while waited for", true}}) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        LogCapture log;
        // Passes read the clock before their wait.
        boundWaits();
        int peer = -1;
        int bad = pairFd();
        int good = pairFd(&peer);
        addReader(bad, 0, onRead);
        addReader(bad, 1, onRead);
        addReader(good, 1, onRead);
        if (c.seenFirst) {
            ASSERT_EQ(write(peer, "x", 1), 1);
            EXPECT_EQ(pass(), (Calls{{'R', good}}));
        }
        dropFd(bad);
        ASSERT_EQ(write(peer, "x", 1), 1);
        if (c.seenFirst) {
            // Within the second the wait does not know yet.
            EXPECT_EQ(pass(), (Calls{{'R', good}}));
            bkt::advanceMs(1000);
            ASSERT_EQ(write(peer, "x", 1), 1);
        }
        EXPECT_EQ(pass(), Calls{});
        char line[64];
        snprintf(line, sizeof(line), "ERROR: In selectError rd fd(%d)", bad);
        EXPECT_EQ(log.count(line), 1) << log.text();
        snprintf(line, sizeof(line), "ERROR:selectError rd fd(%d)", bad);
        EXPECT_EQ(log.count(line), 2);
        snprintf(line, sizeof(line), "ERROR:In valid  rd fd(%d)", good);
        EXPECT_EQ(log.count(line), 1);
        EXPECT_EQ(w->sRdFdArray[0]->mHoldNum, 0u);
        EXPECT_EQ(w->sRdFdArray[1]->mHoldNum, 1u);

        EXPECT_EQ(pass(), (Calls{{'R', good}}));
    }
}

// A regular file cannot be in an epoll set; select reports it ready at
// once, and so does the world.
TEST_F(WaitTest, RegularFileIsReadyAsWithSelect)
{
    UTestDir dir("bkwaitfile");
    ASSERT_TRUE(dir.ok());
    int f = open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(f, 0);
    mFds.push_back(f);
    addReader(f, 1, onRead);
    EXPECT_EQ(pass(), (Calls{{'R', f}}));
    EXPECT_EQ(pass(), (Calls{{'R', f}}));
    EXPECT_EQ(ep()->mWaitNum, 0u);
}

namespace {
void onUsr1(int) {}
} // namespace

// A signal during the wait ends the pass with nothing called; the next
// pass waits as before.
TEST_F(WaitTest, InterruptedWaitEndsThePass)
{
    struct sigaction sa {}, old{};
    sa.sa_handler = onUsr1;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    int peer = -1;
    int fd = pairFd(&peer);
    addReader(fd, 1, onRead);

    // The wait has no limit: only a signal ends it. One that comes
    // before the wait ends nothing, so they come until the pass is over.
    std::atomic<bool> over{false};
    pthread_t         self = pthread_self();
    std::thread       t([self, &over] {
        for (int i = 0; i < 2000 && !over.load(); i++) {
            pthread_kill(self, SIGUSR1);
            usleep(5000);
        }
    });
    gCalls.clear();
    w->sOnePass();
    over = true;
    gCalls.push_back({'X', 0});
    t.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(gCalls, (Calls{{'X', 0}}));
    ASSERT_NE(ep(), nullptr);
    EXPECT_FALSE(ep()->lost());

    ASSERT_EQ(write(peer, "x", 1), 1);
    EXPECT_EQ(pass(), (Calls{{'R', fd}}));
}

// No descriptor left for the epoll instance: the world says so and waits
// with select.
TEST_F(WaitTest, NoInstanceFallsBackToSelect)
{
    LogCapture log;
    // The log keeps its file open: no descriptor is left to open it with.
    g_logLev |= LOG_ONCEOPEN;
    ULOG(LOG_CRIT, MOD_APP, "T", "log open");
    delete w;
    g_World = nullptr;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = (rlim_t)lowest;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    w = makeWorld();
    setrlimit(RLIMIT_NOFILE, &saved);
    close(m_destFd);
    m_destFd = -1;
    g_logLev &= ~LOG_ONCEOPEN;
    ASSERT_NE(w, nullptr);

    int peer = -1;
    int fd = pairFd(&peer);
    addReader(fd, 1, onRead);
    ASSERT_EQ(write(peer, "x", 1), 1);
    EXPECT_EQ(pass(), (Calls{{'R', fd}}));
    EXPECT_EQ(ep(), nullptr);
    EXPECT_TRUE(bkw::selectEpollOff(w));
    EXPECT_EQ(log.count("epoll_create1 Fail"), 1) << log.text();
    ASSERT_EQ(write(peer, "x", 1), 1);
    EXPECT_EQ(pass(), (Calls{{'R', fd}}));
}

// A forked child that goes on with the world gets an instance of its own:
// what it changes does not reach the parent's waits.
TEST_F(WaitTest, ForkedChildLeavesTheParentsWaitAlone)
{
    boundWaits();
    int peer = -1;
    int fd = pairFd(&peer);
    BkSensorRdFd* r = addReader(fd, 1, onRead);
    ASSERT_EQ(write(peer, "x", 1), 1);
    EXPECT_EQ(pass(), (Calls{{'R', fd}}));

    int cpeer = -1;
    int cfd = pairFd(&cpeer);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bkWorldUnregister(w, r);
        addReader(cfd, 1, onRead);
        if (write(cpeer, "c", 1) != 1)
            _exit(2);
        _exit(pass() == Calls{{'R', cfd}} ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);

    ASSERT_EQ(write(peer, "x", 1), 1);
    EXPECT_EQ(pass(), (Calls{{'R', fd}}));
}
