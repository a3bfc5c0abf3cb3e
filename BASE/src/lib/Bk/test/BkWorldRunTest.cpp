// The select pass: waits, timer catch-up and clock guard, bounded dispatch,
// and recovery from a failing select.
#include <algorithm>

#include "../BkWorldInt.h"
#include "BkTestUtil.h"
#include "BASE/Util/ULogTally.h"
#include "ULogTallyClock.h"

using bkt::LogCapture;
using bkt::WorldTest;

namespace {

struct Call {
    char kind;   // 'T', 'R' or 'W'
    int  fd;
    int  tag;
};
std::vector<Call> gCalls;
std::vector<timeval> gFireTimes;
std::vector<xui32> gRemain;
std::vector<int> gAdjust;
long gStallMs = 0;

void onTimer(BkWorld* w, BkSensorTimer* t)
{
    gCalls.push_back({'T', -1, (int)t->mId});
    gFireTimes.push_back(w->eventTime);
    gRemain.push_back(t->mRemainNum);
    gAdjust.push_back(t->mIsAdjust);
    if (gStallMs != 0) {
        bkt::advanceMs(gStallMs);
        gStallMs = 0;
    }
}

void onTimerUnregisterSelf(BkWorld* w, BkSensorTimer* t)
{
    onTimer(w, t);
    if (t->mRemainNum == 0)
        bkWorldUnregister(w, t);
}

// Reads what is ready so that the descriptor goes quiet.
void onRead(BkWorld*, BkSensorRdFd* s)
{
    char buf[64];
    (void)read(s->mFd, buf, sizeof(buf));
    gCalls.push_back({'R', s->mFd, (int)(intptr_t)s->mUserPtr});
}

void onWrite(BkWorld*, BkSensorWrFd* s)
{
    gCalls.push_back({'W', s->mFd, (int)(intptr_t)s->mUserPtr});
}

// Disables the sensor its user pointer names.
void onReadDisableOther(BkWorld* w, BkSensorRdFd* s)
{
    onRead(w, s);
    bkSensorRdFdDisable(static_cast<BkSensorRdFd*>(s->mUserPtr));
}

class PassTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        gCalls.clear();
        gFireTimes.clear();
        gRemain.clear();
        gAdjust.clear();
        gStallMs = 0;
    }

    // A readable descriptor: the peer has written one byte.
    int readyFd()
    {
        int other = -1;
        int fd = pairFd(&other);
        EXPECT_EQ(write(other, "x", 1), 1);
        return fd;
    }

    std::vector<int> calledFds(char kind) const
    {
        std::vector<int> v;
        for (const Call& c : gCalls)
            if (c.kind == kind)
                v.push_back(c.fd);
        return v;
    }
};

} // namespace

TEST_F(PassTest, WaitTimes)
{
    // No timer and no descriptor: no limit and nothing requested but the
    // pipe through which HUP and INT wake the wait.
    runPasses(1);
    ASSERT_EQ(bkt::gWaits.size(), 1u);
    EXPECT_TRUE(bkt::gWaits[0].unlimited);
    int wake = bkw::wakeFd();
    ASSERT_GE(wake, 0);
    EXPECT_EQ(bkt::gWaits[0].nfds, std::max(1, wake + 1));
    fd_set empty;
    FD_ZERO(&empty);
    fd_set onlyWake = empty;
    FD_SET(wake, &onlyWake);
    EXPECT_EQ(memcmp(&bkt::gWaits[0].rd, &onlyWake, sizeof(onlyWake)), 0);
    EXPECT_EQ(memcmp(&bkt::gWaits[0].wr, &empty, sizeof(empty)), 0);

    struct {
        const char* name;
        xui32       initial;     // ms after the event time
        long        clockUs;     // clock moved after registering
        bool        unlimited;
        long        waitUs;
    } cases[] = {
        {"due now", 0, 0, false, 0},
        {"overdue", 100, 100001, false, 0},
        {"300 us ahead", 1, 700, false, 1000},
        {"999 us ahead", 1, 1, false, 1000},
        {"12.5 ms ahead", 20, 7500, false, 12500},
        {"exactly the no-timer wait", 1000001000u, 1, true, 0},
        {"beyond the no-timer wait", 1500000000u, 0, true, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world: the clock guard is not applied before the first dispatch.
        delete w;
        g_World = nullptr;
        w = makeWorld();
        ASSERT_NE(w, nullptr);
        bkt::gWaits.clear();
        BkSensorTimer* t = addTimer(onTimer, c.initial, 100);
        ASSERT_NE(t, nullptr);
        bkt::gNow = bkt::gNow + timeval{c.clockUs / 1000000, c.clockUs % 1000000};
        runPasses(1);
        ASSERT_EQ(bkt::gWaits.size(), 1u);
        EXPECT_EQ(bkt::gWaits[0].unlimited, c.unlimited);
        if (!c.unlimited) {
            EXPECT_EQ(bkt::tvUs(bkt::gWaits[0].tv), c.waitUs);
        }
    }
}

TEST_F(PassTest, TimerCountsFromTheEventTimeOfInitialisation)
{
    timeval init = w->eventTime;
    bkt::advanceMs(30);
    BkSensorTimer* t = addTimer(onTimer, 100, 100);
    EXPECT_EQ(bkt::tvUs(t->mNextTo), bkt::tvUs(init) + 100000);
    runPasses(1);
    EXPECT_EQ(bkt::tvUs(bkt::gWaits[0].tv), 70000);
    ASSERT_EQ(gFireTimes.size(), 1u);
    EXPECT_EQ(bkt::tvUs(gFireTimes[0]), bkt::tvUs(init) + 100000);
}

TEST_F(PassTest, ShortStallIsReplayedOnePeriodPerPass)
{
    timeval e = w->eventTime;
    BkSensorTimer* t = addTimer(onTimer, 100, 100);
    gStallMs = 2000;              // the first handler stalls the process
    runPasses(24);
    // Pass 1 waits 100 ms; then 20 zero-wait passes fire once each.
    ASSERT_EQ(bkt::gWaits.size(), 24u);
    EXPECT_EQ(bkt::tvMs(bkt::gWaits[0].tv), 100);
    for (int i = 1; i <= 20; i++) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(bkt::gWaits[i].unlimited);
        EXPECT_EQ(bkt::tvUs(bkt::gWaits[i].tv), 0);
    }
    EXPECT_EQ(bkt::tvMs(bkt::gWaits[21].tv), 100);
    ASSERT_EQ(gFireTimes.size(), 24u);
    // Expiry k + 1 was due at e + 100 (k + 1) ms; the 20 catch-ups all ran at
    // e + 2100.
    for (int i = 1; i <= 20; i++)
        EXPECT_EQ(bkt::tvMs(gFireTimes[i]) - bkt::tvMs(e), 2100);
    EXPECT_EQ(bkt::tvMs(gFireTimes[21]) - bkt::tvMs(e), 2200);
    EXPECT_EQ(bkt::tvMs(t->mNextTo) - bkt::tvMs(e), 2500);
}

TEST_F(PassTest, LatenessBeyondTheGuardRestartsFromNow)
{
    struct {
        long stallMs;        // after the first expiry at e + 100
        long lateMs;         // lateness of the second expiry (due e + 200)
        bool restarts;
    } cases[] = {
        {5000, 4900, true},
        {3100, 3000, false},
        {3101, 3001, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.stallMs);
        delete w;
        g_World = nullptr;
        w = makeWorld();
        bkt::gWaits.clear();
        gFireTimes.clear();
        timeval e = w->eventTime;
        BkSensorTimer* t = addTimer(onTimer, 100, 100);
        gStallMs = c.stallMs;
        runPasses(2);
        ASSERT_EQ(gFireTimes.size(), 2u);
        long now = bkt::tvMs(w->eventTime) - bkt::tvMs(e);
        EXPECT_EQ(now, 100 + c.stallMs);
        EXPECT_EQ(now - 200, c.lateMs);
        long next = bkt::tvMs(t->mNextTo) - bkt::tvMs(e);
        EXPECT_EQ(next, c.restarts ? now + 100 : 300);
    }
}

TEST_F(PassTest, ClockSetBackRestartsOnePeriodFromNow)
{
    timeval e = w->eventTime;
    BkSensorTimer* t = addTimer(onTimer, 100, 100);
    runPasses(1);                  // fires at e + 100: the guard is armed from now on
    ASSERT_EQ(gFireTimes.size(), 1u);
    bkt::advanceMs(-10000);
    runPasses(1);
    // Restarted one period from the set-back clock, and fired when due.
    EXPECT_EQ(bkt::tvMs(bkt::gWaits.back().tv), 100);
    ASSERT_EQ(gFireTimes.size(), 2u);
    EXPECT_EQ(bkt::tvMs(gFireTimes[1]), bkt::tvMs(e) + 100 - 10000 + 100);
    EXPECT_EQ(gAdjust[1], 1);
    EXPECT_EQ(t->mIsAdjust, 0);

    // Set back within the guard: the timer just waits longer.
    bkt::advanceMs(-1000);
    runPasses(1);
    EXPECT_EQ(bkt::tvUs(bkt::gWaits.back().tv), 1100000);
    ASSERT_EQ(gAdjust.size(), 3u);
    EXPECT_EQ(gAdjust[2], 0);
}

TEST_F(PassTest, CountedTimers)
{
    LogCapture log;
    BkSensorTimer* once = addTimer(onTimer, 10, 10, 1);
    xui32 id = once->mId;
    runPasses(1);
    ASSERT_EQ(gRemain.size(), 1u);
    EXPECT_EQ(gRemain[0], 0u);
    EXPECT_EQ(w->sTimerArray->mArray[id]->mIsUsed, uFalse);
    char line[64];
    snprintf(line, sizeof(line), "BkSensorTimer[%x,%d] sUnregister", (unsigned)(uintptr_t)once, (int)id);
    EXPECT_TRUE(log.has(line)) << log.text();

    log.clear();
    gRemain.clear();
    addTimer(onTimerUnregisterSelf, 0, 10, 3);
    runPasses(5);
    EXPECT_EQ(gRemain, (std::vector<xui32>{2, 1, 0}));
    // The handler freed the slot itself: the pass leaves it alone.
    EXPECT_EQ(log.count("ERROR:BkSensorTimer["), 0) << log.text();
    EXPECT_EQ(w->sTimerArray->mHoldNum, 0u);
}

namespace {
BkSensorTimer* gReplacement = nullptr;

// The last expiry of a counted timer hands its slot to an endless one.
void onTimerReplaceSelf(BkWorld* w, BkSensorTimer* t)
{
    onTimer(w, t);
    if (t->mRemainNum != 0)
        return;
    bkWorldUnregister(w, t);
    BkSensorTimerOpt o;
    bkSensorTimerOptSetDefault(&o);
    o.mHandleTimer = onTimer;
    o.mInitial = 50;
    o.mReload = 50;
    o.mRepeatNum = 0;
    EXPECT_EQ(bkWorldRegister(w, &o, &gReplacement), bkRtn_SUCCESS);
}
} // namespace

TEST_F(PassTest, HandlerReplacingItsTimerKeepsTheNewOne)
{
    for (xui32 repeat : {1u, 2u}) {
        SCOPED_TRACE(repeat);
        gFireTimes.clear();
        gCalls.clear();
        gReplacement = nullptr;
        BkSensorTimer* t = addTimer(onTimerReplaceSelf, 10, 10, repeat);
        xui32 id = t->mId;
        timeval start = w->eventTime;
        runPasses(10);
        ASSERT_NE(gReplacement, nullptr);
        // Same slot, still registered, and firing every 50 ms from the
        // moment it was registered.
        EXPECT_EQ(gReplacement, t);
        EXPECT_EQ(w->sTimerArray->mArray[id]->mIsUsed, uTrue);
        ASSERT_GE(gFireTimes.size(), repeat + 3u);
        long replacedAt = bkt::tvMs(start) + 10 * repeat;
        for (size_t k = repeat; k < repeat + 3u; k++)
            EXPECT_EQ(bkt::tvMs(gFireTimes[k]), replacedAt + 50 * (long)(k - repeat + 1));
        bkWorldUnregister(w, gReplacement);
        EXPECT_EQ(w->sTimerArray->mHoldNum, 0u);
    }
}

TEST_F(PassTest, NullTimerHandlerKeepsItsSchedule)
{
    LogCapture log;
    timeval e = w->eventTime;
    BkSensorTimer* t = addTimer(nullptr, 100, 100);
    runPasses(3);
    // One site: the first pass's line whole, the others counted.
    EXPECT_EQ(log.count("ERROR:Tm["), 1) << log.text();
    EXPECT_TRUE(log.has("] Inv[1] NULL")) << log.text();
    uLogTallyFlush();
    EXPECT_TRUE(log.has("and 2 more like this")) << log.text();
    EXPECT_EQ(w->sTimerArray->mHoldNum, 1u);
    EXPECT_EQ(bkt::tvMs(t->mNextTo) - bkt::tvMs(e), 400);
}

TEST_F(PassTest, DisabledTimerIsSkipped)
{
    BkSensorTimer* t = addTimer(onTimer, 0, 100);
    bkSensorTimerDisable(t);
    runPasses(2);
    EXPECT_TRUE(gFireTimes.empty());
    EXPECT_TRUE(bkt::gWaits.back().unlimited);
}

TEST_F(PassTest, StagesAreBounded)
{
    bkt::gRealSelect = true;
    std::vector<int> fds;
    for (int i = 0; i < 150; i++) {
        fds.push_back(readyFd());
        addReader(fds.back(), 1, onRead);
    }
    runPasses(1);
    EXPECT_EQ(gCalls.size(), 101u);
    // Descriptor order: the lowest 101.
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(calledFds('R'), std::vector<int>(fds.begin(), fds.begin() + 101));
    runPasses(1);
    EXPECT_EQ(gCalls.size(), 150u);
    runPasses(1);
    EXPECT_EQ(gCalls.size(), 150u);
}

TEST_F(PassTest, PassTotalSkipsTheRemainingStages)
{
    bkt::gRealSelect = true;
    // 101 ready priority-0 readers fill the pass; the priority-1 one waits.
    for (int i = 0; i < 101; i++)
        addReader(readyFd(), 0, onRead);
    int late = readyFd();
    addReader(late, 1, onRead);
    runPasses(1);
    EXPECT_EQ(gCalls.size(), 101u);
    std::vector<int> called = calledFds('R');
    EXPECT_EQ(std::count(called.begin(), called.end(), late), 0);
    runPasses(1);
    EXPECT_EQ(calledFds('R').back(), late);
}

TEST_F(PassTest, ReadOrderFollowsTableSizeAndReadyCount)
{
    bkt::gRealSelect = true;
    struct {
        const char* name;
        int         sensors;
        int         ready;
        bool        slotOrder;
    } cases[] = {
        {"20 sensors, 5 ready", 20, 5, true},
        {"40 sensors, 5 ready", 40, 5, false},
        {"20 sensors, 20 ready", 20, 20, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        delete w;
        g_World = nullptr;
        w = makeWorld();
        gCalls.clear();
        // Registered from the highest descriptor down, so slot order is the
        // reverse of descriptor order.
        std::vector<std::pair<int, int>> pairs;    // (watched end, peer)
        for (int i = 0; i < c.sensors; i++) {
            int other = -1;
            int fd = pairFd(&other);
            pairs.push_back({fd, other});
        }
        std::sort(pairs.rbegin(), pairs.rend());
        for (auto& p : pairs)
            addReader(p.first, 0, onRead);
        std::vector<int> readyOnes;
        for (int i = 0; i < c.ready; i++) {
            auto& p = pairs[i * c.sensors / c.ready];
            ASSERT_EQ(write(p.second, "x", 1), 1);
            readyOnes.push_back(p.first);
        }
        runPasses(1);
        std::vector<int> want = readyOnes;    // slot order: descending descriptors
        if (!c.slotOrder)
            std::sort(want.begin(), want.end());
        EXPECT_EQ(calledFds('R'), want);
    }
}

TEST_F(PassTest, WriteBeforeReadAndPriorityZeroFirst)
{
    bkt::gRealSelect = true;
    int r1 = readyFd(), r0 = readyFd();
    int w1 = pairFd(), w0 = pairFd();
    addReader(r1, 1, onRead);
    addWriter(w1, 1, onWrite);
    addReader(r0, 0, onRead);
    addWriter(w0, 0, onWrite);
    runPasses(1);
    ASSERT_EQ(gCalls.size(), 4u);
    EXPECT_EQ(gCalls[0].kind, 'W');
    EXPECT_EQ(gCalls[0].fd, w0);
    EXPECT_EQ(gCalls[1].fd, r0);
    EXPECT_EQ(gCalls[2].fd, w1);
    EXPECT_EQ(gCalls[3].fd, r1);
}

TEST_F(PassTest, WriteDispatchFollowsTheEnableList)
{
    bkt::gRealSelect = true;
    int fa = pairFd(), fb = pairFd();
    BkSensorWrFd* a = addWriter(fa, 0, onWrite);
    BkSensorWrFd* b = addWriter(fb, 0, onWrite);
    bkSensorWrFdDisable(a);
    bkSensorWrFdDisable(b);
    bkSensorWrFdEnable(b);
    bkSensorWrFdEnable(a);
    runPasses(1);
    EXPECT_EQ(calledFds('W'), (std::vector<int>{fb, fa}));

    // Disabled only by the flag, still in the list: it is still called.
    gCalls.clear();
    a->mEnabled = 0;
    runPasses(1);
    EXPECT_EQ(calledFds('W'), (std::vector<int>{fb, fa}));
}

TEST_F(PassTest, SensorDisabledEarlierInThePassIsStillCalled)
{
    bkt::gRealSelect = true;
    int fa = readyFd(), fb = readyFd();
    BkSensorRdFd* b = nullptr;
    BkSensorRdFd* a = addReader(fa, 0, onReadDisableOther);
    b = addReader(fb, 0, onRead);
    a->mUserPtr = b;
    runPasses(1);
    EXPECT_EQ(calledFds('R'), (std::vector<int>{fa, fb}));
    runPasses(1);
    EXPECT_FALSE(FD_ISSET(fb, &bkt::gWaits.back().rd));
    EXPECT_TRUE(FD_ISSET(fa, &bkt::gWaits.back().rd));
}

TEST_F(PassTest, TwoReadersOnOneDescriptor)
{
    bkt::gRealSelect = true;
    for (bool descriptorOrder : {false, true}) {
        SCOPED_TRACE(descriptorOrder);
        delete w;
        g_World = nullptr;
        w = makeWorld();
        gCalls.clear();
        if (descriptorOrder) {
            int idle = pairFd();
            for (int i = 0; i < 40; i++)      // a scan bound above 32
                addReader(idle, 0, onRead, (void*)(intptr_t)100);
        }
        int other = -1;
        int fd = pairFd(&other);
        ASSERT_EQ(write(other, "xy", 2), 2);
        addReader(fd, 0, onRead, (void*)(intptr_t)1);
        addReader(fd, 0, onRead, (void*)(intptr_t)2);
        // A second ready descriptor: with n = 1 the stage would stop after
        // its first call whatever the walk.
        addReader(readyFd(), 1, onRead, (void*)(intptr_t)3);
        runPasses(1);
        std::vector<int> tags;
        for (const Call& c : gCalls)
            tags.push_back(c.tag);
        std::vector<int> want = descriptorOrder ? std::vector<int>{2, 3} : std::vector<int>{1, 2, 3};
        EXPECT_EQ(tags, want);
    }
}

TEST_F(PassTest, NullReadHandlerIsReportedAndCounted)
{
    LogCapture log;
    bkt::gRealSelect = true;
    addReader(readyFd(), 0, nullptr);
    runPasses(2);
    // One site: the first pass's line whole, the second counted.
    EXPECT_EQ(log.count("ERROR:RdF["), 1) << log.text();
    EXPECT_EQ(log.count("] Id(0) fd("), 2);
    uLogTallyFlush();
    EXPECT_TRUE(log.has("and 1 more like this")) << log.text();
    EXPECT_EQ(w->sRdFdArray[0]->mHoldNum, 1u);
}

TEST_F(PassTest, ClosedDescriptorIsRecoveredFrom)
{
    LogCapture log;
    bkt::gRealSelect = true;
    int bad = pairFd();
    int good = readyFd();
    addReader(bad, 0, onRead);
    addReader(bad, 1, onRead);
    BkSensorRdFd* g = addReader(good, 1, onRead);
    // The owner closes behind the world's back.
    close(bad);
    mFds.erase(std::find(mFds.begin(), mFds.end(), bad));
    runPasses(1);
    EXPECT_TRUE(gCalls.empty());
    char line[64];
    snprintf(line, sizeof(line), "ERROR: In selectError rd fd(%d)", bad);
    EXPECT_EQ(log.count(line), 1) << log.text();
    // Both sensors of the closed descriptor are told by one site: the
    // second is counted.
    snprintf(line, sizeof(line), "ERROR:selectError rd fd(%d)", bad);
    EXPECT_EQ(log.count(line), 1);
    snprintf(line, sizeof(line), "ERROR:In valid  rd fd(%d)", good);
    EXPECT_EQ(log.count(line), 1);
    EXPECT_TRUE(log.has("MAJ"));
    EXPECT_EQ(w->sRdFdArray[0]->mHoldNum, 0u);
    EXPECT_EQ(w->sRdFdArray[1]->mHoldNum, 1u);
    EXPECT_EQ(w->sFd2RdArrayIdxArray[0][bad], -1);

    runPasses(1);
    EXPECT_EQ(calledFds('R'), std::vector<int>{good});
    EXPECT_EQ(g->mFd, good);
    EXPECT_FALSE(FD_ISSET(bad, &bkt::gWaits.back().rd));
}

TEST(BkFdSetCheck, WalksSetBitsInOrder)
{
    fd_set s;
    FD_ZERO(&s);
    std::vector<int> in = {0, 7, 8, 63, 64, 200, 511, 1023};
    for (int fd : in)
        FD_SET(fd, &s);
    BkFdSetCheck it;
    it.mInit(&s);
    std::vector<int> out;
    for (xi32 fd = it.mNext(); fd >= 0; fd = it.mNext())
        out.push_back(fd);
    EXPECT_EQ(out, in);
    EXPECT_EQ(it.mNext(), -2);

    FD_ZERO(&s);
    it.mInit(&s);
    EXPECT_EQ(it.mNext(), -2);

    fd_set a, b;
    FD_ZERO(&a);
    FD_ZERO(&b);
    FD_SET(3, &a);
    FD_SET(900, &b);
    makeFdsetBitwiseOR(reinterpret_cast<xuc8*>(&a), reinterpret_cast<xuc8*>(&b), sizeof(fd_set));
    EXPECT_TRUE(FD_ISSET(3, &a));
    EXPECT_TRUE(FD_ISSET(900, &a));
}

namespace {

void logThree(BkWorld*, BkSensorTimer*)
{
    // Three lines of their own: a new interval before each.
    for (int i = 0; i < 3; i++) {
        uLogSiteRestart();
        ULOG(LOG_MIN, MOD_APP, "T", "timer line %d", i);
    }
}

struct SeenAtWait {
    int writes;
    int lines;
};
std::vector<SeenAtWait> gSeen;
std::string gLogPath;

int seeWait(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* timeout)
{
    gSeen.push_back({bkt::BatchedLogFile::writes(), bkt::countInFile(gLogPath, "timer line")});
    return bkt::recSelect(nfds, rd, wr, ex, timeout);
}

} // namespace

// With batching on, what a pass logs is in the file, in one write, before
// the loop waits again, and what the last pass logged when the loop ends.
TEST_F(PassTest, LinesOfAPassAreWrittenOnceBeforeTheWait)
{
    UTestDir dir("bkpasslog");
    ASSERT_TRUE(dir.ok());
    gLogPath = dir.file("log");
    gSeen.clear();
    bkt::BatchedLogFile log(gLogPath);

    addTimer(logThree, 10, 10);
    bkWorldSetSelectFn(seeWait);
    runPasses(4);
    int afterRun = log.writes();
    int linesAfterRun = bkt::countInFile(gLogPath, "timer line");

    ASSERT_EQ(gSeen.size(), 4u);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(gSeen[k].writes, k);
        EXPECT_EQ(gSeen[k].lines, 3 * k);
    }
    EXPECT_EQ(afterRun, 4);
    EXPECT_EQ(linesAfterRun, 12);
}

// A process idle after a line whose site holds a count (the standby after
// start): the wait ends when the count is due, and that pass writes it; with
// nothing held the wait is the timers' alone again.
TEST_F(PassTest, TheWaitEndsWhenAHeldLogCountIsDue)
{
    LogCapture     log;
    ULogTallyClock clock;
    for (int i = 0; i < 2; i++)
        ULOG(LOG_MIN, MOD_APP, "T", "idle line %d", i);
    runPasses(1);
    ASSERT_EQ(bkt::gWaits.size(), 1u);
    EXPECT_FALSE(bkt::gWaits[0].unlimited) << "a count is held: the wait must end";
    EXPECT_EQ(bkt::tvUs(bkt::gWaits[0].tv), uLogSiteSecs() * 1000000);
    // As the log wrote it: reading the capture would tell the count itself.
    EXPECT_EQ(log.raw().find("and 1 more like this"), std::string::npos);

    clock.advance(uLogSiteSecs());
    runPasses(1);
    ASSERT_EQ(bkt::gWaits.size(), 2u);
    EXPECT_TRUE(bkt::gWaits[1].unlimited);
    EXPECT_TRUE(log.has("idle line 0")) << log.text();
    EXPECT_TRUE(log.has("and 1 more like this")) << log.text();
}
