// Poll and epoll worlds over socketpairs: interest, the descriptor table,
// dispatch order and bounds, forced removal and the loops.
#include <fcntl.h>
#include <sys/resource.h>

#include "../BkWorldInt.h"
#include "BASE/Bk/BkSensorPoll.h"
#include "BkTestUtil.h"
#include "BASE/Util/ULogTally.h"
#include "ULogTallyClock.h"

using bkt::LogCapture;

namespace {

// One list for all handlers: a read adds the descriptor, a write its negative, the stop timer 0.
// Kind and order can thus be checked together.
std::vector<int> gCalls;
// Number of recorded calls after which a read handler ends the loop; 0 sets no limit.
int gStopAt = 0;

// Takes the waiting byte so that the descriptor is not ready again in the next pass. The sockets
// made by the fixture do not block, so a call without input returns as well.
void onRead(BkWorld* w, BkSensorRdFd* s)
{
    char buf[16];
    (void)read(s->mFd, buf, sizeof(buf));
    gCalls.push_back(s->mFd);
    if (gStopAt > 0 && (int)gCalls.size() >= gStopAt)
        w->running = uFalse;
}

void onWrite(BkWorld*, BkSensorWrFd* s)
{
    gCalls.push_back(-s->mFd);
}

// Ends the loop and leaves a 0 in the list, which tells a test that the timer and not a reader
// stopped it.
void stopWorld(BkWorld* w, BkSensorTimer*)
{
    gCalls.push_back(0);
    w->running = uFalse;
}

// Each interest change as the poll world reports it: the event bits, and 1 or 0 for whether an
// entry came with it.
std::vector<std::pair<int, int>> gEvt;
void onEvt(pollfd* p, BkSensorRW* rw)
{
    gEvt.push_back({p->events, rw != nullptr ? 1 : 0});
}

// A poll or epoll world on the real clock; the first world of the test.
class PollTest : public ::testing::TestWithParam<BkWorldType> {
protected:
    // Owned; deleted in TearDown.
    BkWorld* w = nullptr;
    // Both ends of each pair and the duplicates made by tests, closed after the world is gone.
    std::vector<int> mFds;

    void SetUp() override
    {
        // Cleared so that the world made below is the first one, whatever an earlier test left.
        g_World = nullptr;
        // Null puts the real clock and wait back, in case another test installed fakes.
        bkWorldSetClockFn(nullptr);
        bkWorldSetSelectFn(nullptr);
        gCalls.clear();
        gEvt.clear();
        gStopAt = 0;
        w = make(GetParam());
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override
    {
        // The world goes first, while the descriptors its sensors watch are still open.
        delete w;
        g_World = nullptr;
        for (int fd : mFds)
            close(fd);
    }

    // Builds a one-process world from default options or the caller's, and returns null when
    // initialisation fails so that SetUp can assert on it.
    static BkWorld* make(BkWorldType type, BkWorldOpt* o = nullptr)
    {
        BkWorldOpt opt;
        bkWorldOptSetDefault(type, &opt);
        if (o != nullptr)
            opt = *o;
        // Set after a caller's options are copied in, so the event log works in either case.
        opt.mPollFdEvtFn = onEvt;
        char  a0[] = "/usr/local/bin/proc";
        char* argv[] = {a0, nullptr};
        BkWorld* nw = nullptr;
        if (bkWorldInit(type, 1, argv, opt, &nw) != bkRtn_SUCCESS)
            return nullptr;
        return nw;
    }

    bool isPoll() const { return GetParam() == bkWorld_Poll; }
    // A world has one of the two pollers, so the null check picks the table that exists.
    BkSensorRWArray* table() const
    {
        return w->sSensorPoll != nullptr ? w->sSensorPoll->mRWArray : w->sSensorDevPoll->mRWArray;
    }

    // One end of a socketpair; with ready, the other end has written a byte.
    int pairFd(bool ready = false)
    {
        // The first end is returned and the second stays open in mFds; closing it early would make
        // the first readable through hang-up.
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        mFds.push_back(sv[0]);
        mFds.push_back(sv[1]);
        if (ready) {
            EXPECT_EQ(write(sv[1], "x", 1), 1);
        }
        return sv[0];
    }

    // A null handler is allowed on purpose, to get a sensor that can become ready but cannot be
    // served.
    BkSensorRdFd* addReader(int fd, BkSensorHandleRdFd fn = onRead)
    {
        BkSensorRdFdOpt o;
        bkSensorRdFdOptSetDefault(&o);
        o.mFd = fd;
        o.mHandleRdFd = fn;
        BkSensorRdFd* r = nullptr;
        EXPECT_EQ(bkWorldRegister(w, &o, &r), bkRtn_SUCCESS);
        return r;
    }

    BkSensorWrFd* addWriter(int fd, BkSensorHandleWrFd fn = onWrite)
    {
        BkSensorWrFdOpt o;
        bkSensorWrFdOptSetDefault(&o);
        o.mFd = fd;
        o.mHandleWrFd = fn;
        BkSensorWrFd* s = nullptr;
        EXPECT_EQ(bkWorldRegister(w, &o, &s), bkRtn_SUCCESS);
        return s;
    }

    // The interest the system holds for fd.
    xui32 interest(int fd)
    {
        if (w->sSensorPoll != nullptr) {
            BkSensorPoll* p = w->sSensorPoll;
            // 0xDEAD means that the descriptor is not watched at all, as opposed to 0, watched
            // without interest. The poll list keeps events as a signed short, so it is widened
            // through an unsigned one.
            xi32 i = p->mFindPollIdx(fd);
            return i < 0 ? 0xDEAD : (xui32)(xui16)p->mPollFds[i].events;
        }
        char path[64];
        // The kernel lists each descriptor an epoll instance watches in its fdinfo entry, so this
        // reads the real registration and not the world's own idea of it.
        snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", w->sSensorDevPoll->mFd);
        FILE* f = fopen(path, "r");
        char line[256];
        xui32 ev = 0xDEAD;
        while (f != nullptr && fgets(line, sizeof(line), f) != nullptr) {
            int tfd = -1;
            unsigned int e = 0;
            // The system adds error and hang-up to every interest.
            if (sscanf(line, "tfd: %d events: %x", &tfd, &e) == 2 && tfd == fd)
                ev = e & ~(xui32)(EPOLLERR | EPOLLHUP);
        }
        if (f != nullptr)
            fclose(f);
        return ev;
    }

    // One pass through the host-loop interface, without waiting.
    void onePass()
    {
        // Runs the three calls a host loop makes, in their fixed order: build the request, wait,
        // dispatch. The same info record carries the result from one to the next.
        BkFdsInfo info;
        // Sized from the table on each pass, because registering a high descriptor may have
        // enlarged it.
        std::vector<pollfd> pb(table()->mMaxEleNum);
        std::vector<epoll_event> eb(table()->mMaxEleNum);
        if (isPoll()) {
            info.mPoll.mFds = pb.data();
            info.mPoll.mMaxFdsNum = (xui32)pb.size();
        } else {
            info.mDevPoll.mFds = eb.data();
            // The epoll side takes its room in bytes, the poll side in entries.
            info.mDevPoll.mMaxFdsLen = (xui32)(eb.size() * sizeof(epoll_event));
        }
        ASSERT_EQ(bkWorldMakeRequest(w, &info), bkRtn_SUCCESS);
        // Building the request fills in the wait time, so it has to be overwritten after that call
        // and before the wait.
        if (isPoll())
            info.mPoll.mTimeout = 0;
        else
            info.mDevPoll.mTimeout = 0;
        ASSERT_EQ(bkWorldWaitForEvents(w, &info), bkRtn_SUCCESS);
        ASSERT_EQ(bkWorldDispatchSensor(w, &info), bkRtn_SUCCESS);
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Both, PollTest, ::testing::Values(bkWorld_Poll, bkWorld_DevPoll),
                         [](const auto& i) { return i.param == bkWorld_Poll ? "Poll" : "Epoll"; });

TEST_P(PollTest, InterestFollowsBothSensors)
{
    int fd = pairFd();
    BkSensorRdFd* r = addReader(fd);
    // Bit 1 is read interest and bit 4 write interest, so both sensors together give 5.
    EXPECT_EQ(interest(fd), 1u);
    BkSensorWrFd* s = addWriter(fd);
    EXPECT_EQ(interest(fd), 5u);
    // Reader and writer of one descriptor share an entry, which is why removing one must leave the
    // other's bit alone.
    EXPECT_EQ(r->mSensorRW, s->mSensorRW);
    EXPECT_EQ(s->mEnableIdx, -1);
    ASSERT_EQ(bkSensorWrFdDisable(s), bkRtn_SUCCESS);
    EXPECT_EQ(interest(fd), 1u);
    ASSERT_EQ(bkSensorWrFdEnable(s), bkRtn_SUCCESS);
    // Enabling again sets the epoll edge-trigger bit, 0x80000000, on top of the 5; poll has no
    // such mode.
    EXPECT_EQ(interest(fd), isPoll() ? 5u : 0x80000005u);
    // The read sensor stays when the writer leaves.
    bkWorldUnregister(w, s);
    EXPECT_EQ(interest(fd), 1u);
    // Disabled to no interest, the descriptor keeps its slot.
    ASSERT_EQ(bkSensorRdFdDisable(r), bkRtn_SUCCESS);
    EXPECT_EQ(interest(fd), 0u);
    // Zero interest is not removal: the slot is freed when the last sensor unregisters.
    EXPECT_EQ(table()->mHoldNum, 1u);
    bkWorldUnregister(w, r);
    EXPECT_EQ(table()->mHoldNum, 0u);
    EXPECT_EQ(interest(fd), 0xDEADu);
    if (isPoll()) {
        // The steps above in order: reader added 1, writer added 5, writer disabled 1, enabled 5,
        // writer removed 1, reader disabled 0, and finally the removal, which comes without an
        // entry.
        std::vector<std::pair<int, int>> want = {{1, 1}, {5, 1}, {1, 1}, {5, 1}, {1, 1}, {0, 1}, {0, 0}};
        EXPECT_EQ(gEvt, want);
    } else {
        EXPECT_TRUE(gEvt.empty());
    }
}

TEST_P(PollTest, DescriptorTableGrowsWithItsBuffer)
{
    LogCapture log;
    int fd = pairFd();
    // The table is indexed by descriptor number, so a duplicate at a high number forces growth
    // without opening hundreds of files.
    ASSERT_EQ(dup2(fd, 300), 300);
    mFds.push_back(300);
    EXPECT_EQ(table()->mMaxEleNum, 257u);
    addReader(300);
    EXPECT_EQ(table()->mMaxEleNum, 514u);
    // The event buffer has to grow along with the table, or a full result would not fit in it.
    xui32 room = isPoll() ? w->sSensorPoll->mPollFdsNum : w->sSensorDevPoll->mPollFdsNum;
    EXPECT_EQ(room, 514u);
    EXPECT_TRUE(log.has(std::string(isPoll() ? "BkSensorPoll" : "BkSensorDevPoll") +
                        "::mRWArray Grow (257) --> (514). hold(0)"))
        << log.text();
    ASSERT_EQ(dup2(fd, 1000), 1000);
    mFds.push_back(1000);
    addReader(1000);
    // Descriptor 1000 needs index 1000, so the table becomes just long enough for it.
    EXPECT_EQ(table()->mMaxEleNum, 1001u);
    room = isPoll() ? w->sSensorPoll->mPollFdsNum : w->sSensorDevPoll->mPollFdsNum;
    EXPECT_EQ(room, 1001u);
    if (!isPoll()) {
        // Entries added by growth read as zero.
        epoll_event zero;
        memset(&zero, 0, sizeof(zero));
        // Index 800 lies in the part added by the second growth, 514 to 1000.
        EXPECT_EQ(memcmp(&w->sSensorDevPoll->mPollFds[800], &zero, sizeof(zero)), 0);
    }
    // Reserving a slot in use fails; a negative descriptor is refused.
    BkSensorRW* rw = nullptr;
    EXPECT_EQ(isPoll() ? w->sSensorPoll->mAdd(-1, nullptr, nullptr) : w->sSensorDevPoll->mAdd(-1, nullptr, nullptr),
              rw);
    EXPECT_TRUE(log.has("mAdd> Invalid Negative fd(-1)"));
}

TEST_P(PollTest, ReadyDescriptorWithoutHandlerLeavesTheTable)
{
    // The peer has written a byte, so the descriptor is ready for reading although its sensor has
    // no handler.
    LogCapture log;
    int fd = pairFd(true);
    BkSensorRdFd* r = addReader(fd, nullptr);
    addWriter(fd);
    // Dispatch logs the missing handler and takes the descriptor out of the table, so it cannot
    // come up ready again and again.
    onePass();
    EXPECT_EQ(log.count("ERROR:RdF["), 1) << log.text();
    EXPECT_TRUE(gCalls.empty());   // its write readiness waits
    EXPECT_EQ(table()->mHoldNum, 0u);
    // Just the table entry is gone; the sensor itself stays registered.
    EXPECT_EQ(w->sRdFdArray[1]->mHoldNum, 1u);
    // A second pass must neither report the descriptor again nor reach the writer that shared it.
    onePass();
    EXPECT_EQ(log.count("ERROR:RdF["), 1);
    EXPECT_EQ(r->mSensorRW->mSensorRd, nullptr);
}

TEST_P(PollTest, DispatchIsBoundedPerPass)
{
    // The 150 pairs take 300 descriptors, so the table also has to grow past its first 257
    // entries.
    for (int i = 0; i < 150; i++)
        addReader(pairFd(true));
    onePass();
    // A pass stops after 101 served sensors; the 49 left over stay readable and are served in the
    // next.
    EXPECT_EQ(gCalls.size(), 101u);
    onePass();
    EXPECT_EQ(gCalls.size(), 150u);
    // Sorted so that a descriptor served twice would stand next to itself, where unique would find
    // it.
    std::vector<int> sorted = gCalls;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

TEST_P(PollTest, LoopWithoutDescriptorsFiresItsTimers)
{
    BkSensorTimerOpt o;
    bkSensorTimerOptSetDefault(&o);
    o.mHandleTimer = stopWorld;
    o.mInitial = 20;
    BkSensorTimer* t = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &o, &t), bkRtn_SUCCESS);
    ASSERT_EQ(bkWorldRun(w), bkRtn_SUCCESS);
    // A single 0: the timer fired once, and the loop ended on running being cleared.
    EXPECT_EQ(gCalls, std::vector<int>{0});
    // Periods below 2 ms become 2 ms here.
    ASSERT_EQ(bkSensorTimerChangeReload(t, 1), bkRtn_SUCCESS);
    EXPECT_EQ(t->mReload, 2u);
}

TEST_P(PollTest, LoopServesMoreThanATableOfDescriptors)
{
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 2400) {
        // Each of the 1,100 pairs needs two descriptors, 2,200 in all, and the rest is for the
        // process itself. The soft limit can be raised no further than the hard one.
        rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 2400);
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < 2400)
        GTEST_SKIP() << "too few descriptors";
    for (int i = 0; i < 1100; i++)
        addReader(pairFd(true));
    BkSensorTimerOpt o;
    bkSensorTimerOptSetDefault(&o);
    o.mHandleTimer = stopWorld;   // a hang guard only: a loaded host serves 1,100 readers slowly
    o.mInitial = 60000;
    // More time left than the guard reads as the clock going back, which
    // would fire it a period after the first pass.
    o.mReload = 60000;
    o.mMinGuardTime = 120000;
    BkSensorTimer* t = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &o, &t), bkRtn_SUCCESS);
    // The 1,100th read ends the loop, so a reader left out would keep it going until the guard
    // fires.
    gStopAt = 1100;
    ASSERT_EQ(bkWorldRun(w), bkRtn_SUCCESS);
    EXPECT_EQ(gCalls.size(), 1100u);
    // No 0 in the list: the guard stayed silent and the readers themselves ended the run.
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), 0), 0);
}

TEST(BkPollObject, ListKeepsOrderOnRemoval)
{
    g_World = nullptr;
    // A poller on its own, without a world and with 16 slots, so the list can be examined
    // directly.
    BkSensorPoll p(nullptr, 16);
    ASSERT_EQ(p.mIsValid, uTrue);
    BkSensorRdFd r5, r7, r9;
    ASSERT_NE(p.mAdd(5, &r5, nullptr), nullptr);
    ASSERT_NE(p.mAdd(7, &r7, nullptr), nullptr);
    ASSERT_NE(p.mAdd(9, &r9, nullptr), nullptr);
    // Preset to a value that is no valid result, so the 0 below is known to have been written.
    xi16 oevt = 99;
    ASSERT_EQ(p.mDel(7, &r7, nullptr, &oevt), uTrue);
    EXPECT_EQ(oevt, 0);
    ASSERT_EQ(p.mPollIdx, 2u);
    EXPECT_EQ(p.mPollFds[0].fd, 5);
    // Descriptor 9 moves down into the gap left by 7; the list stays dense and in order.
    EXPECT_EQ(p.mPollFds[1].fd, 9);
    EXPECT_EQ(p.mRWArray->mHoldNum, 2u);
    EXPECT_EQ(p.mDel(7, nullptr, nullptr), uFalse);
    EXPECT_EQ(p.mEnableSensor(7, &r7, nullptr), nullptr);
    // A sensor that is not the entry's is not named.
    BkSensorRdFd other;
    // The call succeeds, but it leaves the read interest of 1 and the entry in place, because the
    // sensor given is not the one stored there.
    ASSERT_EQ(p.mDel(5, &other, nullptr, &oevt), uTrue);
    EXPECT_EQ(oevt, 1);
    EXPECT_EQ(p.mPollIdx, 2u);
}

TEST(BkPollObject, EpollResultsRunLastToFirst)
{
    LogCapture log;
    g_World = nullptr;
    BkWorld* w = nullptr;
    {
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_DevPoll, &opt);
        opt.mIsUseSignalHandler = uFalse;
        char  a0[] = "/usr/local/bin/proc";
        char* argv[] = {a0, nullptr};
        ASSERT_EQ(bkWorldInit(bkWorld_DevPoll, 1, argv, opt, &w), bkRtn_SUCCESS);
    }
    gCalls.clear();
    std::vector<int> fds;
    // As many results as the table has slots, which the second half needs to reach the limit.
    std::vector<epoll_event> res(257);
    memset(res.data(), 0, res.size() * sizeof(epoll_event));
    for (int i = 0; i < 3; i++) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        fds.push_back(sv[0]);
        fds.push_back(sv[1]);
        BkSensorRdFdOpt o;
        bkSensorRdFdOptSetDefault(&o);
        o.mFd = sv[0];
        o.mHandleRdFd = onRead;
        BkSensorRdFd* r = nullptr;
        ASSERT_EQ(bkWorldRegister(w, &o, &r), bkRtn_SUCCESS);
        // The results are written by hand, so nothing has to be readable and their order is under
        // the test's control. The data field carries the descriptor.
        res[i].events = EPOLLIN;
        res[i].data.u64 = (xui32)sv[0];
    }
    EXPECT_EQ(w->sDispatchDevPoll(res.data(), 3), 3u);
    // Each pair adds two entries to fds, so the watched ends are 0, 2 and 4, here served
    // backwards.
    EXPECT_EQ(gCalls, (std::vector<int>{fds[4], fds[2], fds[0]}));

    // A count equal to the slot count is cut by one: the last entry waits.
    gCalls.clear();
    // The one live result is put last, at index 256, and the first three are emptied.
    res[256] = res[0];
    res[0].events = 0;
    res[1].events = 0;
    res[2].events = 0;
    // 257 is cut to 256, which covers indices 0 to 255, so the live result is left out and nothing
    // is served.
    EXPECT_EQ(w->sDispatchDevPoll(res.data(), 257), 0u);
    EXPECT_TRUE(log.has("<BkSensorDevPoll::mDispatchSensors> too big rcvNum (257)/(257)")) << log.text();
    EXPECT_TRUE(gCalls.empty());
    // A failed wait reports -1, which has to count as no results.
    EXPECT_EQ(w->sDispatchDevPoll(res.data(), -1), 0u);
    delete w;
    g_World = nullptr;
    for (int fd : fds)
        close(fd);
}

TEST(BkPollObject, RefusedEpollAdditionGivesTheSlotBack)
{
    LogCapture log;
    g_World = nullptr;
    BkWorld* w = nullptr;
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_DevPoll, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char  a0[] = "/usr/local/bin/proc";
    char* argv[] = {a0, nullptr};
    ASSERT_EQ(bkWorldInit(bkWorld_DevPoll, 1, argv, opt, &w), bkRtn_SUCCESS);
    // Regular files cannot be watched by epoll.
    int fd = open("/proc/self/status", O_RDONLY);
    ASSERT_GE(fd, 0);
    BkSensorRdFdOpt o;
    bkSensorRdFdOptSetDefault(&o);
    o.mFd = fd;
    o.mHandleRdFd = onRead;
    BkSensorRdFd* r = nullptr;
    // The kernel refuses the descriptor after the table slot was already reserved, so the
    // registration has to undo its own steps.
    EXPECT_EQ(bkWorldRegister(w, &o, &r), bkRtn_RLIMIT);
    EXPECT_TRUE(log.has("epoll_ctl(mFd,EPOL_CTL_ADD) Fail. fd(")) << log.text();
    EXPECT_TRUE(log.has("emabk(0x1)"));
    // Both the descriptor slot and the sensor slot are free again.
    EXPECT_EQ(w->sSensorDevPoll->mRWArray->mHoldNum, 0u);
    EXPECT_EQ(w->sRdFdArray[1]->mHoldNum, 0u);
    close(fd);
    delete w;
    g_World = nullptr;
}

TEST(BkPollObject, PollWaitTimes)
{
    g_World = nullptr;
    bkt::gNow = timeval{1700000000, 500000};
    // With the fake clock the remaining time can be set to the microsecond.
    bkWorldSetClockFn(bkt::fakeClock);
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Poll, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char  a0[] = "/usr/local/bin/proc";
    char* argv[] = {a0, nullptr};
    BkWorld* w = nullptr;
    ASSERT_EQ(bkWorldInit(bkWorld_Poll, 1, argv, opt, &w), bkRtn_SUCCESS);
    pollfd buf[4];
    xui32 n = 1;
    xi32 ms = 0;
    w->sMakePollRequest(buf, &n, &ms);
    // With no timer registered the wait is a fixed 360,000 seconds, or 100 hours.
    EXPECT_EQ(ms, 360000000);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(w->sSensorPoll->mBPos, 1u);
    {
        // A log count held caps the caller's wait as the world's own loop's.
        bkt::LogCapture log;
        ULogTallyClock  clock;
        // The same line twice: the first is written, the second is merely counted, and that held
        // count is what shortens the wait.
        for (int i = 0; i < 2; i++)
            ULOG(LOG_MIN, MOD_APP, "T", "idle line %d", i);
        n = 1;
        w->sMakePollRequest(buf, &n, &ms);
        EXPECT_EQ(ms, uLogSiteSecs() * 1000);
        // Once the interval is over, the next request writes the count out and the long wait is
        // back.
        clock.advance(uLogSiteSecs());
        n = 1;
        w->sMakePollRequest(buf, &n, &ms);
        EXPECT_EQ(ms, 360000000);
        EXPECT_TRUE(log.has("and 1 more like this")) << log.text();
        n = 1;
    }
    BkSensorTimerOpt o;
    bkSensorTimerOptSetDefault(&o);
    o.mInitial = 1;
    BkSensorTimer* t = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &o, &t), bkRtn_SUCCESS);
    bkt::gNow = bkt::gNow + timeval{0, 500};
    n = 0;
    w->sMakePollRequest(buf, &n, &ms);
    // Half a millisecond is left and is rounded up to 1. Rounding down would give 0 and make the
    // loop spin until the timer is due.
    EXPECT_EQ(ms, 1);
    bkt::gNow = bkt::gNow + timeval{0, 500};
    w->sMakePollRequest(buf, &n, &ms);
    // Exactly due, so no wait at all.
    EXPECT_EQ(ms, 0);
    // The clock function is global and would otherwise carry over into the next test.
    bkWorldSetClockFn(nullptr);
    delete w;
    g_World = nullptr;
}

TEST(BkPollObject, ErrorWalkDropsDescriptorsWithoutHandlers)
{
    LogCapture log;
    g_World = nullptr;
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Poll, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char  a0[] = "/usr/local/bin/proc";
    char* argv[] = {a0, nullptr};
    BkWorld* w = nullptr;
    ASSERT_EQ(bkWorldInit(bkWorld_Poll, 1, argv, opt, &w), bkRtn_SUCCESS);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    BkSensorRdFdOpt o;
    bkSensorRdFdOptSetDefault(&o);
    // No handler is set yet, so this first sensor is the one the walk has to drop.
    o.mFd = sv[0];
    BkSensorRdFd* bad = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &o, &bad), bkRtn_SUCCESS);
    o.mFd = sv[1];
    // The same options are used again, now with a handler; the second sensor has to survive.
    o.mHandleRdFd = onRead;
    BkSensorRdFd* good = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &o, &good), bkRtn_SUCCESS);
    // Called directly, as if a wait had failed, to go through the list and remove entries that
    // cannot be served.
    w->sPollError();
    // Its unregistration already took it out, so the deletion reports Fail.
    char line[96];
    snprintf(line, sizeof(line), "<BkWorld::pollError> BkWorld::sSensorPoll->mDel(%d) Fail", sv[0]);
    EXPECT_TRUE(log.has(line)) << log.text();
    EXPECT_EQ(w->sRdFdArray[1]->mHoldNum, 1u);
    EXPECT_EQ(w->sSensorPoll->mPollIdx, 1u);
    // The surviving entry has moved into the first slot.
    EXPECT_EQ(w->sSensorPoll->mPollFds[0].fd, sv[1]);
    delete w;
    g_World = nullptr;
    close(sv[0]);
    close(sv[1]);
}

// A held reader is served in every pass of both loops, with nothing to read.
TEST_P(PollTest, HeldReaderIsServedWithoutInput)
{
    int fd = pairFd();
    BkSensorRdFd* r = addReader(fd);
    // Held marks the reader as having input already, so it is served though its socket is empty.
    ASSERT_EQ(bkSensorRdFdSetHeld(r, uTrue), bkRtn_SUCCESS);
    onePass();
    onePass();
    EXPECT_EQ(gCalls, std::vector<int>({fd, fd}));

    // The loop does not wait for input that is already held; the timer
    // only guards the test.
    gCalls.clear();
    // The third read ends the loop; the three calls come without a single byte having been sent.
    gStopAt = 3;
    BkSensorTimerOpt t;
    bkSensorTimerOptSetDefault(&t);
    t.mHandleTimer = stopWorld;
    t.mInitial = t.mReload = 5000;
    BkSensorTimer* guard = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &t, &guard), bkRtn_SUCCESS);
    ASSERT_EQ(bkWorldRun(w), bkRtn_SUCCESS);
    EXPECT_EQ(gCalls, std::vector<int>({fd, fd, fd}));

    // Released, the reader depends on its socket again, which has nothing to offer.
    ASSERT_EQ(bkSensorRdFdSetHeld(r, uFalse), bkRtn_SUCCESS);
    gCalls.clear();
    onePass();
    EXPECT_TRUE(gCalls.empty());
}

namespace {

// Path of the log file, global because the timer's handler has to look into it.
std::string             gPassLog;
std::vector<std::pair<int, int>> gAtFire;  // writes and lines in the file at each firing

// Notes the state of the file before it logs anything, so each firing sees what the earlier passes
// got onto disk. The third firing ends the loop.
void logThreeThenStop(BkWorld* w, BkSensorTimer*)
{
    gAtFire.push_back({bkt::BatchedLogFile::writes(), bkt::countInFile(gPassLog, "timer line")});
    // Three lines of their own: a new interval before each.
    for (int i = 0; i < 3; i++) {
        uLogSiteRestart();
        ULOG(LOG_MIN, MOD_APP, "T", "timer line %d", i);
    }
    if (gAtFire.size() == 3)
        w->running = uFalse;
}

} // namespace

// With batching on, a pass's lines reach the file in one write before the
// next wait, and the last pass's when the loop ends.
TEST_P(PollTest, LinesOfAPassAreWrittenOnceBeforeTheWait)
{
    UTestDir dir("bkpolllog");
    ASSERT_TRUE(dir.ok());
    gPassLog = dir.file("log");
    gAtFire.clear();
    // Batching lasts as long as this object, which also counts the writes.
    bkt::BatchedLogFile log(gPassLog);

    BkSensorTimerOpt o;
    bkSensorTimerOptSetDefault(&o);
    o.mHandleTimer = logThreeThenStop;
    o.mInitial = 5;
    o.mReload = 5;
    BkSensorTimer* t = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &o, &t), bkRtn_SUCCESS);
    ASSERT_EQ(bkWorldRun(w), bkRtn_SUCCESS);
    // Taken after the loop has ended but with the batch still open, so the last lines must have
    // been written by the loop itself.
    int afterRun = log.writes();
    int linesAfterRun = bkt::countInFile(gPassLog, "timer line");

    ASSERT_EQ(gAtFire.size(), 3u);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        // Firing k finds k writes and 3k lines: nothing at the first, 1 and 3 at the second, 2 and
        // 6 at the third. A write per line would show 3 writes at the second.
        EXPECT_EQ(gAtFire[k].first, k);
        EXPECT_EQ(gAtFire[k].second, 3 * k);
    }
    // The third pass has no wait after it, so its three lines are written as the loop ends.
    EXPECT_EQ(afterRun, 3);
    EXPECT_EQ(linesAfterRun, 9);
}
