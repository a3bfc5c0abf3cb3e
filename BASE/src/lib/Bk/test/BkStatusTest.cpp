// Status sensors, their exchange, and a world driven by a host's own loop.
#include <sys/epoll.h>

#include "BASE/Bk/BkSensorPoll.h"
#include "BkTestUtil.h"

using bkt::LogCapture;
using bkt::WorldTest;

namespace {

// Descriptors served by the status handler, in call order. The list outlives a test, so StatusTest
// clears it in SetUp.
std::vector<int> gStCalls;
void onSt(BkWorld*, BkSensorStFd* s)
{
    // Taking the byte out makes the descriptor unready again; otherwise the next pass would report
    // it once more and the call lists would grow.
    char buf[16];
    (void)read(s->mFd, buf, sizeof(buf));
    gStCalls.push_back(s->mFd);
}

// The same record for read sensors. Tests on the plain WorldTest fixture clear it themselves
// before they use it.
std::vector<int> gRdCalls;
void onRd(BkWorld*, BkSensorRdFd* s)
{
    char buf[16];
    (void)read(s->mFd, buf, sizeof(buf));
    gRdCalls.push_back(s->mFd);
}

int gTicks = 0;
void onTick(BkWorld*, BkSensorTimer*)
{
    gTicks++;
}

// A select world with status tables, on the fake clock.
class StatusTest : public WorldTest {
protected:
    // The world of the base fixture has no status tables, as StatusSensorNeedsStatusTables shows,
    // and the option is read when a world is built. So that world is dropped and another is made
    // with mIsUseStFdHandler set.
    void SetUp() override
    {
        WorldTest::SetUp();
        delete w;
        g_World = nullptr;
        BkWorldOpt o;
        bkWorldOptSetDefault(bkWorld_Select, &o);
        o.mIsUseStFdHandler = uTrue;
        w = makeWorld(&o);
        ASSERT_NE(w, nullptr);
        gStCalls.clear();
        gRdCalls.clear();
    }

    // A new status sensor starts parked in the disabled table. It is not waited for until
    // bkWorldExchange moves it, and the caller must go on with the handle the exchange returns.
    BkSensorStFd* addSt(int fd, xuc8 pri = 1)
    {
        BkSensorStFdOpt o;
        bkSensorStFdOptSetDefault(&o);
        o.mHandleStFd = onSt;
        o.mFd = fd;
        o.mPri = pri;
        BkSensorStFd* s = nullptr;
        EXPECT_EQ(bkWorldRegister(w, &o, &s), bkRtn_SUCCESS);
        return s;
    }

    // The byte written to the other end makes the descriptor readable at once, and it stays so
    // until a handler reads it.
    int readyFd()
    {
        int other = -1;
        int fd = pairFd(&other);
        EXPECT_EQ(write(other, "x", 1), 1);
        return fd;
    }
};

} // namespace

TEST_F(WorldTest, StatusSensorNeedsStatusTables)
{
    LogCapture log;
    BkSensorStFdOpt o;
    ASSERT_EQ(bkSensorStFdOptSetDefault(&o), bkRtn_SUCCESS);
    EXPECT_EQ(o.mFd, -1);
    EXPECT_EQ(o.mPri, 1);
    o.mFd = pairFd();
    BkSensorStFd* s = nullptr;
    // The default world was built without status tables, so the registration is refused as a lack
    // of room, not as a bad argument.
    EXPECT_EQ(bkWorldRegister(w, &o, &s), bkRtn_RLIMIT);
    std::string t = log.text();
    EXPECT_LT(t.find("Invalid NULL stFdArray[1] isEnable(0)"), t.find("bkWorldRegister : register fail")) << t;
    EXPECT_EQ(w->sStEnFdMaxFd, 0);
    EXPECT_EQ(bkSensorStFdOptSetDefault(nullptr), bkRtn_BADARG);
}

TEST_F(StatusTest, ExchangeDecidesWhatIsWaitedFor)
{
    LogCapture log;
    bkt::gRealSelect = true;
    int fd = readyFd();
    BkSensorStFd* s = addSt(fd);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mIsEnable, uFalse);
    EXPECT_EQ(s->mEnabled, 1);
    EXPECT_EQ(w->sStDiFdArray[1]->mHoldNum, 1u);
    EXPECT_TRUE(log.has("BkSensorStFd["));

    // Parked: not requested, not dispatched.
    runPasses(1);
    // The descriptor has had a byte waiting from the start. An unset bit and an empty call list
    // therefore show that parking holds the sensor back, not a lack of data.
    EXPECT_FALSE(FD_ISSET(fd, &bkt::gWaits.back().rd));
    EXPECT_TRUE(gStCalls.empty());

    BkSensorStFd* en = nullptr;
    ASSERT_EQ(bkWorldExchange(w, s, &en), bkRtn_SUCCESS);
    // The exchange moves the sensor to a slot of the other table: the handle changes while the id
    // stays. The old pointer now designates a free slot and must not be used as the sensor any
    // more.
    EXPECT_NE(en, s);
    EXPECT_EQ(en->mId, s->mId);
    EXPECT_EQ(en->mIsEnable, uTrue);
    EXPECT_EQ(w->sStEnFdMaxFd, fd);
    EXPECT_EQ(w->sStDiFdArray[1]->mHoldNum, 0u);
    EXPECT_TRUE(log.has("sStEnFdArray[1]->mISet(0) OK. hold(1) max(1)")) << log.text();
    EXPECT_TRUE(log.has("sStDiFdArray[1]->mReset(0) OK. hold(0)"));
    runPasses(1);
    EXPECT_TRUE(FD_ISSET(fd, &bkt::gWaits.back().rd));
    EXPECT_EQ(gStCalls, std::vector<int>{fd});
    EXPECT_TRUE(log.has("StF["));

    // A second enabled sensor, then parking the larger one lowers the bound.
    int fd2 = readyFd();
    // This one goes in at priority 0 while the first has priority 1, so the bound checked below
    // has to cover both tables.
    BkSensorStFd* s2 = addSt(fd2, 0);
    BkSensorStFd* en2 = nullptr;
    ASSERT_EQ(bkWorldExchange(w, s2, &en2), bkRtn_SUCCESS);
    // Which of the two numbers is larger is not known beforehand, so the test sorts them. With fd
    // 5 and fd2 7, en2 is parked first and the bound falls from 7 to 5; parking en then brings it
    // to -1, the value for no enabled sensor.
    int hi = std::max(fd, fd2), lo = std::min(fd, fd2);
    EXPECT_EQ(w->sStEnFdMaxFd, hi);
    BkSensorStFd* back = nullptr;
    ASSERT_EQ(bkWorldExchange(w, hi == fd ? en : en2, &back), bkRtn_SUCCESS);
    EXPECT_EQ(back->mIsEnable, uFalse);
    EXPECT_EQ(w->sStEnFdMaxFd, lo);
    BkSensorStFd* back2 = nullptr;
    ASSERT_EQ(bkWorldExchange(w, hi == fd ? en2 : en, &back2), bkRtn_SUCCESS);
    EXPECT_EQ(w->sStEnFdMaxFd, -1);

    // An old handle designates a free slot: exchanging it fails.
    log.clear();
    BkSensorStFd* none = nullptr;
    // en was parked above, so its slot in the enabled table is free. The stale handle is answered
    // with bkRtn_RLIMIT, a null one with bkRtn_BADARG.
    EXPECT_EQ(bkWorldExchange(w, en, &none), bkRtn_RLIMIT);
    EXPECT_TRUE(log.has("bkWorldExchange : exchange fail")) << log.text();
    EXPECT_EQ(bkWorldExchange(w, nullptr, &none), bkRtn_BADARG);
}

TEST_F(StatusTest, DisableRebuildsTheRequestAndUnregisterTwiceIsHarmless)
{
    LogCapture log;
    int fd = pairFd();
    BkSensorStFd* s = addSt(fd, 0);
    BkSensorStFd* en = nullptr;
    ASSERT_EQ(bkWorldExchange(w, s, &en), bkRtn_SUCCESS);
    runPasses(1);
    EXPECT_TRUE(FD_ISSET(fd, &bkt::gWaits.back().rd));
    // Unlike an exchange, disabling keeps the handle: the same en is enabled again below. Each
    // change has to reach the next request, which the bit in the last recorded wait shows.
    ASSERT_EQ(bkSensorStFdDisable(en), bkRtn_SUCCESS);
    runPasses(1);
    EXPECT_FALSE(FD_ISSET(fd, &bkt::gWaits.back().rd));
    ASSERT_EQ(bkSensorStFdEnable(en), bkRtn_SUCCESS);
    runPasses(1);
    EXPECT_TRUE(FD_ISSET(fd, &bkt::gWaits.back().rd));

    // A read sensor on the same descriptor keeps its bit once the status
    // sensor leaves.
    BkSensorRdFd* r = addReader(fd, 1, onRd);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(bkWorldUnregister(w, en), bkRtn_SUCCESS);
    EXPECT_EQ(w->sStEnFdArray[0]->mHoldNum, 0u);
    runPasses(1);
    // Select has one read bit per descriptor, shared by the sensors on it. Clearing it along with
    // the status sensor would silence the reader too.
    EXPECT_TRUE(FD_ISSET(fd, &bkt::gWaits.back().rd));

    log.clear();
    // A second unregister finds the slot unused, logs that and still answers success, so a caller
    // cannot learn from the result that the sensor had already gone.
    EXPECT_EQ(bkWorldUnregister(w, en), bkRtn_SUCCESS);
    EXPECT_TRUE(log.has("sUnregister err(mArray[0] is not used)")) << log.text();
    EXPECT_TRUE(log.has("ERROR:BkSensorStFd["));

    // Starts as its own address, which is not null, so the null found below proves that the getter
    // wrote it.
    void* up = &up;
    xi32 got = -1;
    EXPECT_EQ(bkSensorStFdGetUserPtr(en, &up), bkRtn_SUCCESS);
    EXPECT_EQ(up, nullptr);
    // The freed slot still gives its old descriptor, so an answer from a getter does not prove
    // that the sensor is registered.
    EXPECT_EQ(bkSensorStFdGetFd(en, &got), bkRtn_SUCCESS);
    EXPECT_EQ(got, fd);
    EXPECT_EQ(bkSensorStFdGetFd(nullptr, &got), bkRtn_BADARG);
    EXPECT_EQ(bkSensorStFdEnable(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorStFdDisable(nullptr), bkRtn_BADARG);
    // bkWorldUnregister is overloaded on the sensor type; the cast picks the status form, which a
    // bare nullptr could not do.
    EXPECT_EQ(bkWorldUnregister(w, (BkSensorStFd*)nullptr), bkRtn_BADARG);
}

TEST_F(StatusTest, FailingDescriptorLeavesTheEnabledTable)
{
    LogCapture log;
    // The closed descriptor has to make a real select fail, since that failure is what starts the
    // search for the bad sensor.
    bkt::gRealSelect = true;
    int bad = pairFd();
    BkSensorStFd* s = addSt(bad, 1);
    BkSensorStFd* en = nullptr;
    ASSERT_EQ(bkWorldExchange(w, s, &en), bkRtn_SUCCESS);
    int good = pairFd();
    BkSensorStFd* g = addSt(good, 1);
    BkSensorStFd* gen = nullptr;
    ASSERT_EQ(bkWorldExchange(w, g, &gen), bkRtn_SUCCESS);
    close(bad);
    // The test has closed this descriptor itself, so it comes off the fixture's list, lest the
    // same number be closed a second time.
    mFds.erase(std::find(mFds.begin(), mFds.end(), bad));
    runPasses(1);
    char line[64];
    // After the failed wait each descriptor is tested by itself: the closed one is logged as an
    // error and loses its place, the good one is logged as valid and stays. That leaves one sensor
    // in the table.
    snprintf(line, sizeof(line), "ERROR:selectError stRd fd(%d)", bad);
    EXPECT_EQ(log.count(line), 1) << log.text();
    snprintf(line, sizeof(line), "ERROR:In valid  stRd fd(%d)", good);
    EXPECT_EQ(log.count(line), 1);
    EXPECT_EQ(w->sStEnFdArray[1]->mHoldNum, 1u);
    runPasses(1);
    EXPECT_FALSE(FD_ISSET(bad, &bkt::gWaits.back().rd));
    EXPECT_TRUE(FD_ISSET(good, &bkt::gWaits.back().rd));
}

// ---------------------------------------------------------------------------
// A host's own loop.

TEST_F(WorldTest, HostLoopOnASelectWorld)
{
    LogCapture log;
    BkFdsInfo info;
    ASSERT_EQ(bkWorldMakeRequest(w, &info), bkRtn_SUCCESS);
    EXPECT_EQ(info.mSelect.mTimeout.tv_sec, 1000000);
    EXPECT_EQ(info.mSelect.mTimeout.tv_usec, 999999);
    // The field is unsigned, so the -1 of an empty request reads as 0xFFFFFFFF. With no sensor at
    // all the timeout is the largest the world asks for.
    EXPECT_EQ(info.mSelect.mMaxFdId, 0xFFFFFFFFu);
    EXPECT_EQ(info.mSelect.mEventNum, 0);

    // One round: request, wait, dispatch.
    gRdCalls.clear();
    gTicks = 0;
    int other = -1;
    int fd = pairFd(&other);
    ASSERT_EQ(write(other, "x", 1), 1);
    addReader(fd, 0, onRd);
    addTimer(onTick, 0, 1000);
    ASSERT_EQ(bkWorldMakeRequest(w, &info), bkRtn_SUCCESS);
    EXPECT_EQ(info.mSelect.mMaxFdId, (xui32)fd);
    EXPECT_TRUE(FD_ISSET(fd, &info.mSelect.mRdFds));
    // The timer is due at once, so the host must not sleep even if no descriptor were ready.
    EXPECT_EQ(bkt::tvUs(info.mSelect.mTimeout), 0);
    ASSERT_EQ(bkWorldWaitForEvents(w, &info), bkRtn_SUCCESS);
    EXPECT_EQ(info.mSelect.mEventNum, 1);
    ASSERT_EQ(bkWorldDispatchSensor(w, &info), bkRtn_SUCCESS);
    EXPECT_EQ(gRdCalls, std::vector<int>{fd});
    EXPECT_EQ(gTicks, 1);

    // After a failed wait only the timers run.
    ASSERT_EQ(write(other, "x", 1), 1);
    bkt::advanceMs(1000);
    ASSERT_EQ(bkWorldMakeRequest(w, &info), bkRtn_SUCCESS);
    // Plays a wait that failed. The descriptor sets then say nothing about readiness, so the
    // reader must not run although a byte is waiting; the clock has moved by one period, so the
    // timer must.
    info.mSelect.mEventNum = -1;
    ASSERT_EQ(bkWorldDispatchSensor(w, &info), bkRtn_SUCCESS);
    EXPECT_EQ(gRdCalls.size(), 1u);
    EXPECT_EQ(gTicks, 2);

    EXPECT_EQ(bkWorldMakeRequest(nullptr, &info), bkRtn_BADARG);
    EXPECT_EQ(bkWorldWaitForEvents(w, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkWorldDispatchSensor(nullptr, &info), bkRtn_BADARG);
    EXPECT_TRUE(log.has("bkWorldMakeRequest : invalid input ("));
}

TEST_F(WorldTest, TimerOnlyRequestAndConversions)
{
    struct {
        xui32 dueMs;
        long  leftMs;
    } cases[] = {{2000, 2000}, {7000, 5000}, {0, 0}};
    // The request can only shorten the timeout the caller brings, here 5 s. A timer due in 2000 ms
    // cuts it to 2000, one due in 7000 ms leaves 5000, and one due now gives 0.
    for (auto& c : cases) {
        SCOPED_TRACE(c.dueMs);
        BkSensorTimer* t = addTimer(onTick, c.dueMs, 100000);
        timeval tout{5, 0};
        ASSERT_EQ(bkWorldMakeRequestTime(w, &tout), bkRtn_SUCCESS);
        EXPECT_EQ(bkt::tvMs(tout), c.leftMs);
        // Removed before the next row, whose timeout it would otherwise shorten.
        bkWorldUnregister(w, t);
    }
    gTicks = 0;
    addTimer(onTick, 0, 100000);
    bkt::advanceMs(1);
    ASSERT_EQ(bkWorldDispatchSensorTimers(w), bkRtn_SUCCESS);
    EXPECT_EQ(gTicks, 1);
    EXPECT_EQ(bkWorldDispatchSensorTimers(nullptr), bkRtn_BADARG);
    timeval tv{};
    EXPECT_EQ(bkWorldMakeRequestTime(w, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkWorldMakeRequestTime(nullptr, &tv), bkRtn_BADARG);

    struct {
        timeval tv;
        xi32    ms;
    } conv[] = {{{2, 999999}, 2999}, {{0, 500}, 0}, {{0, 1000}, 1}, {{1000000, 999999}, 1000000999}};
    // Microseconds are cut off, not rounded: 2 s and 999999 us give 2000 + 999 = 2999, and 500 us
    // give 0. The last row is the select world's longest timeout, which the poll and epoll worlds
    // below report as 1000000999 ms.
    for (auto& c : conv)
        EXPECT_EQ(bkWorldTimeval2msec(c.tv), c.ms);
}

namespace {

// Builds a world of the given type with default options. The caller deletes it and gets null if
// the init fails.
BkWorld* pollWorld(BkWorldType type)
{
    BkWorldOpt o;
    bkWorldOptSetDefault(type, &o);
    char  a0[] = "/usr/local/bin/proc";
    char* argv[] = {a0, nullptr};
    BkWorld* nw = nullptr;
    if (bkWorldInit(type, 1, argv, o, &nw) != bkRtn_SUCCESS)
        return nullptr;
    return nw;
}

} // namespace

TEST_F(WorldTest, HostLoopOnPollAndEpollWorlds)
{
    LogCapture log;
    bkWorldSetClockFn(nullptr);
    gRdCalls.clear();

    BkWorld* p = pollWorld(bkWorld_Poll);
    ASSERT_NE(p, nullptr);
    int other = -1;
    int fd = pairFd(&other);
    ASSERT_EQ(write(other, "x", 1), 1);
    BkSensorRdFdOpt ro;
    bkSensorRdFdOptSetDefault(&ro);
    ro.mFd = fd;
    ro.mHandleRdFd = onRd;
    BkSensorRdFd* r = nullptr;
    ASSERT_EQ(bkWorldRegister(p, &ro, &r), bkRtn_SUCCESS);
    std::vector<pollfd> buf(257);
    BkFdsInfo info;
    info.mPoll.mFds = buf.data();
    info.mPoll.mMaxFdsNum = 256;
    // The demand follows the room in the world's tables, not the sensors in use: one reader is
    // registered, yet 257 entries are asked for and 256 are refused.
    EXPECT_EQ(bkWorldMakeRequest(p, &info), bkRtn_RLIMIT);
    EXPECT_TRUE(log.has("bkWorldMakeRequest : it need more buffer(257) > max(256)")) << log.text();
    info.mPoll.mMaxFdsNum = 257;
    ASSERT_EQ(bkWorldMakeRequest(p, &info), bkRtn_SUCCESS);
    EXPECT_EQ(info.mPoll.mFdNum, 1u);
    EXPECT_EQ(info.mPoll.mTimeout, 1000000999);
    EXPECT_EQ(buf[0].fd, fd);
    ASSERT_EQ(bkWorldWaitForEvents(p, &info), bkRtn_SUCCESS);
    EXPECT_EQ(info.mPoll.mEventNum, 1);
    ASSERT_EQ(bkWorldDispatchSensor(p, &info), bkRtn_SUCCESS);
    EXPECT_EQ(gRdCalls, std::vector<int>{fd});
    EXPECT_EQ(bkWorldCleanUp(p), bkRtn_SUCCESS);
    // The clean-up clears the pointers to what it released, and the world itself still has to be
    // deleted afterwards.
    EXPECT_EQ(p->sSensorPoll, nullptr);
    EXPECT_EQ(p->sTimerArray, nullptr);
    EXPECT_EQ(p->sRdFdArray[0], nullptr);
    EXPECT_EQ(bkWorldCleanUp(nullptr), bkRtn_BADARG);
    delete p;

    gRdCalls.clear();
    BkWorld* e = pollWorld(bkWorld_DevPoll);
    ASSERT_NE(e, nullptr);
    // The poll round read the first byte, so the epoll round needs a new one. The options in ro
    // are used again and still name the same descriptor and handler.
    ASSERT_EQ(write(other, "y", 1), 1);
    ASSERT_EQ(bkWorldRegister(e, &ro, &r), bkRtn_SUCCESS);
    std::vector<epoll_event> ebuf(257);
    info.mDevPoll.mFds = ebuf.data();
    // This limit counts bytes, not entries. Where an epoll_event takes 12 bytes, as on x86-64
    // Linux, 257 entries need 257 x 12 = 3084, so 3083 is one byte short.
    info.mDevPoll.mMaxFdsLen = 3083;
    EXPECT_EQ(bkWorldMakeRequest(e, &info), bkRtn_RLIMIT);
    EXPECT_TRUE(log.has("bkWorldMakeRequest : it need more buffer(3084) > max(3083)"));
    info.mDevPoll.mMaxFdsLen = 3084;
    ASSERT_EQ(bkWorldMakeRequest(e, &info), bkRtn_SUCCESS);
    EXPECT_EQ(info.mDevPoll.mFdNum, 1u);
    EXPECT_EQ(info.mDevPoll.mTimeout, 1000000999);
    // The world would allow a wait of many days; one second makes a missing event fail the test
    // instead of hanging it.
    info.mDevPoll.mTimeout = 1000;
    ASSERT_EQ(bkWorldWaitForEvents(e, &info), bkRtn_SUCCESS);
    EXPECT_EQ(info.mDevPoll.mEventNum, 1);
    ASSERT_EQ(bkWorldDispatchSensor(e, &info), bkRtn_SUCCESS);
    EXPECT_EQ(gRdCalls, std::vector<int>{fd});
    delete e;
}
