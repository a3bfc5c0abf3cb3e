// Timing-wheel timers driven tick by tick: periods, cascades, limits,
// repeats, cancels, ids, building and the clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULogTally.h"
#include "BkTestUtil.h"
#include "ULogTallyClock.h"

namespace {

// The service clock through its seam: 1000000 s, not a multiple of the
// 409.6 s turn, so the 100 ms wheel starts in the middle of a turn.
BkTTmClkHR gClkNs = 1000000LL * 1000000000LL;
// Counts the reads, so that a test can tell a fresh reading from a cached one.
int        gClkReads = 0;

// Serves whichever clock is asked for and splits the nanoseconds: 1234567891000 becomes 1234 s and
// 567891000 ns. The time stands still unless a test changes gClkNs.
int fakeTTmClock(clockid_t, timespec* tp)
{
    gClkReads++;
    tp->tv_sec = gClkNs / 1000000000LL;
    tp->tv_nsec = gClkNs % 1000000000LL;
    return 0;
}

// What onTimer saw in one call, copied out because the timer may be gone once the callback has
// returned.
struct Fire {
    xui32       id;
    xi32        remain;
    BkTTmMsec64 given;
    BkTTmMsec64 wheelTime;   // time of the slot being run
    void*       user;
};

// What a callback sees and does; the user pointer of every test timer.
struct Probe {
    std::vector<Fire>           fires;
    std::function<Boolean(BkTTm*)> act;   // null: return uFalse
};

// The 100 ms wheel of the running fixture. It is null outside TTmTest, and onTimer then records a
// wheel time of -1.
BkTTmEntity* gRoot = nullptr;

// Every line of the timer service, whatever the module mask was.
class LogAll : public bkt::LogCapture {
public:
    // Lets the library's own lines through for as long as the object lives; the destructor
    // restores the mask, so a LogAll in one test does not change what a later one logs.
    LogAll() : mSavedMask(g_procMask) { g_procMask = MOD_APP | MOD_LIBBK; }
    ~LogAll() { g_procMask = mSavedMask; }

private:
    unsigned int mSavedMask;
};

std::string hex8(xui32 v)
{
    char b[16];
    snprintf(b, sizeof(b), "%08x", v);
    return b;
}

// Serves as the callback of the test timers. It records the call before running act, so an act
// that looks at fires.size() already counts the call it is in.
Boolean onTimer(BkTTm* t)
{
    Probe* p = static_cast<Probe*>(t->mUserPtr);
    p->fires.push_back({t->mTmID, t->mRemainRpt, t->mGivenTimeMsec,
                        gRoot != nullptr ? gRoot->mCurrentTick : -1, t->mUserPtr});
    return p->act ? p->act(t) : uFalse;
}

class TTmTest : public bkt::WorldTest {
protected:
    BkMTmEntity* ent = nullptr;

    // The clock has to be replaced before the init, because the wheels take their starting slots
    // from it. No main world may be left from an earlier test, or this init would not make w the
    // main one.
    void SetUp() override
    {
        bkt::WorldTest::SetUp();
        gClkNs = 1000000LL * 1000000000LL;
        gClkReads = 0;
        bkTTmSetClockFn(fakeTTmClock);
        ASSERT_EQ(g_BkTTmWorld, nullptr);
        ASSERT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
        ASSERT_EQ(bkWorldGetMTmEntity(w, &ent), bkRtn_SUCCESS);
        gRoot = ent->mTTmEnt100Msec;
    }
    // gRoot points into the world's entity, so it is cleared before the base fixture deletes the
    // world.
    void TearDown() override
    {
        gRoot = nullptr;
        bkTTmSetClockFn(nullptr);
        bkt::WorldTest::TearDown();
        // The world took its entity and the main world with it.
        EXPECT_EQ(g_BkTTmWorld, nullptr);
    }

    // Calls the sensor's handler directly instead of running the loop. Each call runs one slot and
    // moves the wheel on by one, while the fake clock stands still.
    void tick(int n = 1, BkTTmEntity* root = nullptr)
    {
        if (root == nullptr)
            root = gRoot;
        for (int i = 0; i < n; i++)
            bkTTmUnitTickHandle(w, root->mSensorTimer);
    }

    xui32 set(BkTTmMsec64 ms, xui32 rpt, Probe* p, BkTTmResolution res = TTM_100Msec,
              void* arg = nullptr, xui16 argSize = 0, xui16 chunk = 0)
    {
        xui32 id = 0xDEADBEEF;
        EXPECT_EQ(bkTTmSet(ms, rpt, onTimer, p, &id, arg, argSize, res, chunk), bkRtn_SUCCESS);
        EXPECT_NE(id, 0u);
        return id;
    }

    // Finds the node through the pool's index table and tells which wheel holds it now, which is
    // how the cascade tests see a timer move. Null when the id does not resolve or the node is on
    // no wheel.
    BkTTmEntity* wheelOf(xui32 id)
    {
        BkTTmTmID t;
        t.mID = id;
        BkTTmNode* n = ent->mMemPool->mIdList.mGetBkTTmData(t);
        return n != nullptr && n->mWheel != nullptr ? n->mWheel->mEntity : nullptr;
    }
};

// ---------------------------------------------------------------------------

TEST_F(TTmTest, WheelsStartFromTheServiceClock)
{
    BkTTmEntity* c1 = ent->mTTmEnt100Msec1;
    BkTTmEntity* c2 = ent->mTTmEnt100Msec2;
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    // One turn of the root is 4096 x 100 = 409600 ms, which is one slot of the middle wheel. Its
    // 512 slots span 209715200 ms, one slot of the last wheel, whose own 512 slots reach about 3.4
    // years.
    EXPECT_EQ(gRoot->mTickArrayCnt, 4096u);
    EXPECT_EQ(c1->mTickArrayCnt, 512u);
    EXPECT_EQ(c2->mTickArrayCnt, 512u);
    EXPECT_EQ(gRoot->mCurrentTick, 1000000000LL);
    // 2441 whole turns make 999833600 ms and leave 166400, so the root starts in slot 1664.
    EXPECT_EQ(gRoot->mCurrentTickIdx, (xui32)((1000000000LL % 409600) / 100));
    // Each coarser wheel starts where its finer wheel next reaches slot 0.
    EXPECT_EQ(c1->mCurrentTick, 2442LL * 409600);
    // The middle wheel starts at 2442 x 409600 = 1000243200 ms. The first multiple of 209715200
    // from there on is the fifth, 1048576000, since the fourth is only 838860800.
    EXPECT_EQ(c2->mCurrentTick, 5LL * 209715200);
    EXPECT_EQ(gRoot->mCascadeChild, c1);
    EXPECT_EQ(c1->mCascadeParent, gRoot);
    EXPECT_EQ(c2->mCascadeRoot, gRoot);
    // Only the root has a sensor of the world. The coarser wheels are moved on by the finer one
    // when it comes round.
    EXPECT_EQ(c1->mSensorTimer, nullptr);
    ASSERT_NE(gRoot->mSensorTimer, nullptr);
    xui32 reload = 0;
    ASSERT_EQ(bkSensorTimerGetReload(gRoot->mSensorTimer, &reload), bkRtn_SUCCESS);
    EXPECT_EQ(reload, 100u);
    EXPECT_EQ(g_CacheHighResClk, gClkNs);
}

TEST_F(TTmTest, OneMsecPeriodIsOneTickAndFiresAtTheSecondTick)
{
    Probe p;
    BkTTmMsec64 setAt = gRoot->mCurrentTick;
    xui32 id = set(1, 1, &p);
    BkTTm v;
    ASSERT_EQ(bkTTmGetUserTTm(id, &v), bkRtn_SUCCESS);
    EXPECT_EQ(v.mGivenTimeMsec, 100);
    // The period of 1 ms was rounded up to one tick of 100. The slot of the current time has not
    // run yet, so the first call runs that one and the second reaches the timer.
    tick();
    EXPECT_TRUE(p.fires.empty());
    tick();
    ASSERT_EQ(p.fires.size(), 1u);
    EXPECT_EQ(p.fires[0].wheelTime, setAt + 100);
    EXPECT_EQ(bkTTmGetUserTTm(id, &v), bkRtn_BADARG);

    // Set from a callback: the next tick.
    Probe inner;
    Probe outer;
    outer.act = [&](BkTTm*) {
        set(1, 1, &inner);
        return uFalse;
    };
    set(100, 1, &outer);
    tick(2);
    ASSERT_EQ(outer.fires.size(), 1u);
    EXPECT_TRUE(inner.fires.empty());
    // Inside the callback the current slot was already being run, so a single call now reaches the
    // slot after it.
    tick();
    ASSERT_EQ(inner.fires.size(), 1u);
    EXPECT_EQ(inner.fires[0].wheelTime, outer.fires[0].wheelTime + 100);
}

TEST_F(TTmTest, LongPeriodsCascadeAndFireAtTheirExpiry)
{
    Probe stay, down;
    BkTTmMsec64 setAt = gRoot->mCurrentTick;
    // 409500 ms is 4095 ticks, the longest way ahead within the root's 4096 slots. 409501 rounds
    // up to 4096 ticks, a whole turn, which would land in the current slot again; it goes to the
    // middle wheel instead.
    xui32 a = set(409500, 1, &stay);
    xui32 b = set(409501, 1, &down);
    EXPECT_EQ(wheelOf(a), gRoot);
    EXPECT_EQ(wheelOf(b), ent->mTTmEnt100Msec1);

    // Down to the root when it reaches slot 0, not before.
    int toSlot0 = (int)(4096 - gRoot->mCurrentTickIdx);
    // From slot 1664 these 2432 calls run the slots up to 4095. The call after them runs slot 0,
    // and only there does the middle wheel hand its nodes down.
    tick(toSlot0);
    EXPECT_EQ(wheelOf(b), ent->mTTmEnt100Msec1);
    tick();
    EXPECT_EQ(wheelOf(b), gRoot);

    // Completes 4096 calls since the set: 2432, then 1, then 1663. The last one runs the slot of
    // setAt + 409500, so the shorter timer has fired and the longer one is a single call away.
    tick(4095 - toSlot0);
    ASSERT_EQ(stay.fires.size(), 1u);
    EXPECT_EQ(stay.fires[0].wheelTime, setAt + 409500);
    EXPECT_TRUE(down.fires.empty());
    tick();
    ASSERT_EQ(down.fires.size(), 1u);
    EXPECT_EQ(down.fires[0].wheelTime, setAt + 409600);
    EXPECT_EQ(down.fires[0].given, 409600);
}

TEST_F(TTmTest, TwoLevelCascadeFiresAtItsExpiry)
{
    // Past the middle wheel's span: 209715200 ms plus one turn of the root.
    Probe p;
    BkTTmMsec64 setAt = gRoot->mCurrentTick;
    xui32 id = set(209715200 + 409600, 1, &p);
    EXPECT_EQ(wheelOf(id), ent->mTTmEnt100Msec2);
    // Call k runs the slot of setAt + (k - 1) x 100.
    BkTTmMsec64 ticks = (209715200 + 409600) / 100;
    // These 2101248 calls end with the slot 100 ms before the expiry. By then the node has come
    // down through both coarser wheels to the root but has not fired.
    tick((int)ticks);
    EXPECT_TRUE(p.fires.empty());
    EXPECT_EQ(wheelOf(id), gRoot);
    tick();
    ASSERT_EQ(p.fires.size(), 1u);
    EXPECT_EQ(p.fires[0].wheelTime, setAt + 209715200 + 409600);
}

// A node a coarser wheel gets past its expiry (a late cascade) goes on to
// the root; the dump of the wheels that tells it runs per node, so it is a
// limited line: many such nodes write it once an interval.
TEST_F(TTmTest, OverdueNodesDumpTheWheelsOnceAnInterval)
{
    LogAll         log;
    ULogTallyClock clock;
    BkTTmEntity*   mid = ent->mTTmEnt100Msec1;
    std::vector<Probe> probes(5);
    for (Probe& p : probes) {
        xui32 id = set(409501, 1, &p);
        ASSERT_EQ(wheelOf(id), mid);
        BkTTmTmID t;
        t.mID = id;
        BkTTmNode* n = ent->mMemPool->mIdList.mGetBkTTmData(t);
        // The node is taken off its wheel before its expiry is set one middle tick into the past,
        // and is then inserted again by hand. That gives the state of a late cascade without
        // having to run one.
        n->mWheel->mDelete(n);
        n->mExpireTick = mid->mCurrentTick - mid->mTickMsec;
        EXPECT_EQ(mid->mInsert(n), id);
        EXPECT_EQ(wheelOf(id), gRoot);
    }
    EXPECT_EQ(log.count("expire???"), 1) << log.text();
    EXPECT_EQ(log.count("BkTTmEntity: this="), 1) << log.text();
    // Put in the root's next slot: the second tick runs it.
    tick(2);
    for (const Probe& p : probes)
        EXPECT_EQ(p.fires.size(), 1u);
}

TEST_F(TTmTest, ZeroPeriodAt100MsecLeavesTheIdAlone)
{
    LogAll log;
    Probe p;
    for (BkTTmMsec64 ms : {0LL, -5LL}) {
        // The value has to come back unchanged: at 100 ms a period of zero or less is refused
        // before the id is written. The 10 ms rows of the Limits test differ, as their refusals
        // set the id to 0.
        xui32 id = 0x1234;
        EXPECT_EQ(bkTTmSet(ms, 1, onTimer, &p, &id, nullptr, 0, TTM_100Msec, 0), bkRtn_BADVAL);
        EXPECT_EQ(id, 0x1234u);
    }
    EXPECT_FALSE(log.has("invalid timeMsec"));
}

TEST_F(TTmTest, Limits)
{
    for (BkTTmResolution r : {TTM_1Msec, TTM_2Msec, TTM_5Msec, TTM_10Msec})
        ASSERT_EQ(bkMTmInit(w, r), bkRtn_SUCCESS);
    // As long as the largest argument size in the table, so that no row names more bytes than the
    // buffer has.
    static char big[4097];
    // Periods are rounded up to whole ticks before the range check. On the 10 ms wheel with its
    // 1000 slots, 9990 is 999 ticks and fits, while 9991 becomes 1000 ticks and is refused. In the
    // last row 4097 bytes round up to 4112, and 4112 / 16 - 1 = 256 is one past the last size
    // class.
    struct Row {
        const char*     what;
        BkTTmResolution res;
        BkTTmMsec64     ms;
        xui16           argSize;
        xui16           chunk;
        bool            ok;
        const char*     line;   // written when refused
    } rows[] = {
        {"1 ms longest", TTM_1Msec, 1999, 0, 0, true, nullptr},
        {"1 ms beyond", TTM_1Msec, 2000, 0, 0, false, "No cascade, duration is out of range"},
        {"2 ms longest", TTM_2Msec, 1998, 0, 0, true, nullptr},
        {"2 ms beyond", TTM_2Msec, 1999, 0, 0, false, "No cascade, duration is out of range"},
        {"5 ms longest", TTM_5Msec, 4995, 0, 0, true, nullptr},
        {"5 ms beyond", TTM_5Msec, 4996, 0, 0, false, "No cascade, duration is out of range"},
        {"10 ms longest", TTM_10Msec, 9990, 0, 0, true, nullptr},
        {"10 ms beyond", TTM_10Msec, 9991, 0, 0, false, "No cascade, duration is out of range"},
        {"10 ms zero", TTM_10Msec, 0, 0, 0, false, "invalid timeMsec=0 mTickMsec=10"},
        {"10 ms negative", TTM_10Msec, -1, 0, 0, false, "invalid timeMsec=-1 mTickMsec=10"},
        {"100 ms three years", TTM_100Msec, 100000000000LL, 0, 0, true, nullptr},
        // Would wrap into a near slot in 32 bits.
        {"100 ms 2^31+1 ticks", TTM_100Msec, ((1LL << 31) + 1) * 100, 0, 0, false,
         "No cascade, duration is out of range"},
        {"100 ms far", TTM_100Msec, 1LL << 62, 0, 0, false, "No cascade, duration is out of range"},
        {"argument 4096", TTM_100Msec, 100, 4096, 0, true, nullptr},
        {"argument 4097", TTM_100Msec, 100, 4097, 0, false, "BkTTmEntity::mSet invalid argSize=4097"},
        {"chunk 4096", TTM_100Msec, 100, 4, 4096, true, nullptr},
        {"chunk 4097", TTM_100Msec, 100, 4, 4097, false,
         "BkTTmMemPool::mAlloc: size too large max=4096 request=4097 size=4112 idx=256 mNodeCnt=256"},
    };
    Probe p;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LogAll log;
        // Filled with ones so that the 0 a refusal writes can be seen.
        xui32 id = 0xFFFFFFFF;
        BkRtn rc = bkTTmSet(r.ms, 1, onTimer, &p, &id, big, r.argSize, r.res, r.chunk);
        if (r.ok) {
            EXPECT_EQ(rc, bkRtn_SUCCESS);
            EXPECT_NE(id, 0u);
            // Accepted timers are taken back at once, so anything that fires in the run below must
            // come from a refused row.
            EXPECT_EQ(bkTTmCancel(id), bkRtn_SUCCESS);
        } else {
            EXPECT_EQ(rc, bkRtn_BADVAL);
            EXPECT_EQ(id, 0u);
            EXPECT_TRUE(log.has(r.line)) << log.text();
        }
    }
    // Nothing refused was left pending: ten turns of the root run nothing.
    tick(40960);
    EXPECT_TRUE(p.fires.empty());
}

TEST(TTmPool, SizeClassesAndGrowth)
{
    // 4096 bytes in steps of 16 make the 256 size classes.
    BkTTmMemPool pool(4096, 10);
    ASSERT_EQ(pool.mNodeCnt, 256u);
    struct {
        // The class is the size rounded up to a multiple of 16, divided by 16, less one: 17
        // becomes 32 and gives class 1, 4081 becomes 4096 and gives 255. Size 0 shares class 0.
        xui32 size;
        long  cls;
    } rows[] = {{0, 0}, {1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {4081, 255}, {4096, 255}};
    for (auto& r : rows) {
        BkTTmNode* n = pool.mAlloc(r.size);
        ASSERT_NE(n, nullptr) << r.size;
        EXPECT_EQ(n->mFreeList - pool.mList, r.cls) << r.size;
        EXPECT_GE(n->mFreeList->mMaxArgSize, r.size);
        pool.mFree(n);
    }
    EXPECT_EQ(pool.mAlloc(4097), nullptr);
    // Growing refuses size 0, although an allocation of size 0 is served from class 0.
    EXPECT_EQ(pool.mGrow(0, 5), uFalse);
    EXPECT_EQ(pool.mGrow(4097, 5), uFalse);

    // Growth steps of a class that is drained one node at a time.
    BkTTmFreeList* fl = &pool.mList[3];
    std::vector<xui32> steps;
    for (int i = 0; i < 120; i++) {
        xui32 before = fl->mAllocatedNodeCnt;
        ASSERT_NE(pool.mAlloc(60), nullptr);
        if (fl->mAllocatedNodeCnt != before)
            steps.push_back(fl->mAllocatedNodeCnt - before);
    }
    // 1 node each up to 10, then 2.
    ASSERT_GE(steps.size(), 11u);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(steps[i], 1u);
    // The steps agree with a tenth of the nodes held, plus one: 0 / 10 + 1 = 1, 10 / 10 + 1 = 2,
    // and 100 / 10 + 1 = 11 in the next part.
    EXPECT_EQ(steps[10], 2u);

    // A class holding 100 nodes grows by 11.
    BkTTmFreeList* big = &pool.mList[9];
    ASSERT_EQ(pool.mGrow(150, 100), uTrue);
    for (int i = 0; i < 100; i++)
        ASSERT_NE(pool.mAlloc(150), nullptr);
    EXPECT_EQ(big->mFreeCnt, 0u);
    ASSERT_NE(pool.mAlloc(150), nullptr);
    EXPECT_EQ(big->mAllocatedNodeCnt, 111u);
    EXPECT_EQ(big->mGrowCnt, 2u);
}

// Building a pool and its pre-allocation are start-up rows, each told
// whole; growth under load, which traffic drives, stays limited.
TEST(TTmPool, StartUpRowsWholeGrowthLimited)
{
    LogAll       log;
    BkTTmMemPool a(4096, 10);
    BkTTmMemPool b(4096, 10);
    ASSERT_EQ(a.mGrow(16, 3), uTrue);
    ASSERT_EQ(a.mGrow(32, 3), uTrue);
    const std::string classes = "@@@@@@@@@@@@@@@@@@@@ SIZE(" + std::to_string(256 * sizeof(BkTTmFreeList)) + ")\n";
    EXPECT_EQ(log.count(classes), 2) << log.text();
    EXPECT_EQ(log.count("BkTTmMemPool Grow."), 2) << log.text();
    EXPECT_EQ(log.count("mGrow: curAlloc=0 growCount=3\n"), 2) << log.text();
    // Both classes' blocks, and the index table the first one opened.
    EXPECT_EQ(log.count("@@@@@@@@@@@@@@@@@@@@ SIZE("), 5) << log.text();
    EXPECT_FALSE(log.has("more like this")) << log.text();

    log.clear();
    // The first ten growths add one node each, so this loop grows the class many times over, yet
    // just one line may be written for it.
    for (int i = 0; i < 30; i++)
        ASSERT_NE(b.mAlloc(60), nullptr);
    // Writes out what the limiter still holds back as a count, which is the text looked for below.
    uLogTallyFlush();
    EXPECT_EQ(log.count("mGrow: curAlloc="), 1) << log.text();
    EXPECT_TRUE(log.has("more like this")) << log.text();
}

TEST(TTmPool, FullIndexTableStopsGrowth)
{
    LogAll log;
    BkTTmMemPool pool(4096, 10);
    // One index left before the 24-bit limit.
    pool.mIdList.mIdCnt = BK_TTM_MAX_INDEX_NUM - 1;
    ASSERT_EQ(pool.mGrow(16, 3), uTrue);
    EXPECT_EQ(pool.mList[0].mAllocatedNodeCnt, 1u);
    EXPECT_EQ(pool.mList[0].mFreeCnt, 1u);
    EXPECT_TRUE(log.has("id list full"));
    BkTTmNode* n = pool.mAlloc(16);
    ASSERT_NE(n, nullptr);
    // An id holds the index in its upper 24 bits and the magic in its lower 8, which is where the
    // limit on indexes comes from.
    EXPECT_EQ(n->mTmID.mIndex, BK_TTM_MAX_INDEX_NUM - 1);
    EXPECT_EQ(n->mTmID.mMagic, 3u);
    // No unindexed node is ever handed out.
    EXPECT_EQ(pool.mAlloc(16), nullptr);
    EXPECT_EQ(pool.mList[0].mAllocatedNodeCnt, 1u);
    pool.mFree(n);
}

TEST_F(TTmTest, RepeatsKeepTheirId)
{
    Probe three;
    three.act = [](BkTTm*) { return uTrue; };
    xui32 id = set(100, 3, &three);
    tick(10);
    ASSERT_EQ(three.fires.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(three.fires[i].id, id);
        // The count given to the callback includes the running call, so three repeats show 3, 2
        // and 1. An endless timer shows 0 each time.
        EXPECT_EQ(three.fires[i].remain, 3 - i);
        EXPECT_EQ(three.fires[i].user, &three);
    }
    EXPECT_EQ(three.fires[1].wheelTime - three.fires[0].wheelTime, 100);

    // Endless while the callback says so.
    Probe endless;
    // The running call is already in the list, so the calls 1 to 4 answer uTrue and the fifth ends
    // the timer.
    endless.act = [&](BkTTm*) { return endless.fires.size() < 5 ? uTrue : uFalse; };
    xui32 e = set(200, 0, &endless);
    tick(30);
    ASSERT_EQ(endless.fires.size(), 5u);
    for (auto& f : endless.fires) {
        EXPECT_EQ(f.remain, 0);
        EXPECT_EQ(f.id, e);
    }
    BkTTm v;
    EXPECT_EQ(bkTTmGetUserTTm(e, &v), bkRtn_BADARG);

    // A callback result other than exactly uTrue ends the timer.
    Probe odd;
    odd.act = [](BkTTm*) { return (Boolean)2; };
    set(100, 0, &odd);
    tick(5);
    EXPECT_EQ(odd.fires.size(), 1u);
}

TEST_F(TTmTest, CancelsFromCallbacks)
{
    LogAll log;

    // Its own cancel, twice, then uTrue: never called again.
    Probe self;
    // While its callback runs, a cancelled timer is only marked; the node is let go after the
    // return. So the second cancel also succeeds and leaves just a log line, the id still
    // resolves, and the uTrue at the end cannot revive the timer.
    self.act = [&](BkTTm* t) {
        EXPECT_EQ(bkTTmCancel(t->mTmID), bkRtn_SUCCESS);
        EXPECT_EQ(bkTTmCancel(t->mTmID), bkRtn_SUCCESS);
        // Still resolvable while it runs.
        BkTTm v;
        EXPECT_EQ(bkTTmGetUserTTm(t->mTmID, &v), bkRtn_SUCCESS);
        return uTrue;
    };
    xui32 selfId = set(100, 0, &self);
    tick(6);
    EXPECT_EQ(self.fires.size(), 1u);
    EXPECT_TRUE(log.has("mGetBkTTmData: Fail: mIsDeletePending is already set tmid=" + hex8(selfId)));

    // Timers of one slot run in the order set; a run timer can cancel a later one.
    std::vector<int> order;
    Probe a, b, c;
    // Taken by reference in the callback below, because the third timer is set only after that
    // callback is built.
    xui32 idC = 0;
    a.act = [&](BkTTm*) {
        order.push_back(1);
        // The third timer waits in the very slot that is being run, so the run has to notice a
        // cancel made halfway through it.
        EXPECT_EQ(bkTTmCancel(idC), bkRtn_SUCCESS);
        return uFalse;
    };
    b.act = [&](BkTTm*) {
        order.push_back(2);
        return uFalse;
    };
    c.act = [&](BkTTm*) {
        order.push_back(3);
        return uFalse;
    };
    set(300, 1, &a);
    set(300, 1, &b);
    idC = set(300, 1, &c);
    // A period of 300 ms is reached by the fourth call; the fifth would show a timer that runs too
    // late.
    tick(5);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(c.fires.empty());
}

TEST_F(TTmTest, ArgumentIsTheTimersOwnCopy)
{
    char arg[40];
    for (int i = 0; i < 40; i++)
        arg[i] = (char)i;
    Probe p;
    std::vector<char> seen;
    p.act = [&](BkTTm* t) {
        EXPECT_EQ(t->mArgSize, 40);
        EXPECT_NE(t->mArg, (void*)arg);
        seen.assign((char*)t->mArg, (char*)t->mArg + t->mArgSize);
        EXPECT_EQ(t->mWorld, w);
        return uFalse;
    };
    xui32 id = set(100, 1, &p, TTM_100Msec, arg, 40);
    // Wiped after the set, so the values the callback sees can only come from the timer's own
    // copy.
    memset(arg, 0, sizeof(arg));
    BkTTm v;
    ASSERT_EQ(bkTTmGetUserTTm(id, &v), bkRtn_SUCCESS);
    EXPECT_EQ(v.mArgSize, 40);
    EXPECT_EQ(v.mUserPtr, &p);
    EXPECT_EQ(v.mWorld, w);
    tick(2);
    ASSERT_EQ(seen.size(), 40u);
    EXPECT_EQ(seen[39], 39);
    // A null argument records no size whatever was asked.
    xui32 id2 = set(100, 1, &p, TTM_100Msec, nullptr, 12);
    // This second timer is never ticked, since the callback of p expects 40 bytes; it is still
    // pending when the world goes down.
    ASSERT_EQ(bkTTmGetUserTTm(id2, &v), bkRtn_SUCCESS);
    EXPECT_EQ(v.mArgSize, 0);
}

TEST_F(TTmTest, IdsOfAFreshWorld)
{
    LogAll log;
    // Id 0 while the pool has no node.
    EXPECT_EQ(bkTTmCancel(0), bkRtn_SUCCESS);
    EXPECT_TRUE(log.has("mGetBkTTmData: invalid index range tmid=00000000 idCnt=0"));

    Probe p;
    xui32 first = set(100, 1, &p);
    // Index 0 in the upper 24 bits and a first magic of 3 in the lower 8.
    EXPECT_EQ(first, 0x00000003u);
    log.clear();
    EXPECT_EQ(bkTTmCancel(first), bkRtn_SUCCESS);
    EXPECT_FALSE(log.has("mCancel id not found"));
    xui32 second = set(100, 1, &p);
    // The cancelled node is used again and its magic moves on by 2, from 3 to 5. The magic thus
    // stays odd, so id 0, with its magic of 0, matches no node.
    EXPECT_EQ(second, 0x00000005u);

    log.clear();
    EXPECT_EQ(bkTTmCancel(0), bkRtn_SUCCESS);
    EXPECT_TRUE(log.has("mGetBkTTmData: magic mismatch -> deleted already tmid=00000000 nodeid=00000005"));
    EXPECT_EQ(bkTTmCancel(second), bkRtn_SUCCESS);
}

TEST_F(TTmTest, EndedIdsStayEndedAlsoWhenTheMagicComesRound)
{
    LogAll log;
    Probe p;
    xui32 ended = set(100, 1, &p);
    tick(2);
    ASSERT_EQ(p.fires.size(), 1u);
    BkTTm v;
    // An odd magic in 8 bits has 128 values. After the ended id, 127 further uses of the same node
    // run through all the others and bring the first one back. The old id is tried at both ends:
    // right after the timer ended and when the magic is equal again.
    for (int uses = 0; uses <= 127; uses++) {
        if (uses == 0 || uses == 127) {
            SCOPED_TRACE(uses);
            log.clear();
            EXPECT_EQ(bkTTmCancel(ended), bkRtn_SUCCESS);
            EXPECT_TRUE(log.has("mGetBkTTmData: magic mismatch -> deleted already"));
            EXPECT_TRUE(log.has("mCancel id not found"));
            EXPECT_EQ(bkTTmGetUserTTm(ended, &v), bkRtn_BADARG);
        }
        if (uses < 127) {
            xui32 id = set(100, 1, &p);
            // Equal upper 24 bits mean that the same node is used each time; with changing nodes
            // the magic would not come round.
            EXPECT_EQ(id >> 8, ended >> 8);
            EXPECT_NE(id, ended);
            bkTTmCancel(id);
        }
    }
    // The node now lies free with the ended id's magic, and stays usable.
    BkTTmTmID t;
    t.mID = ended;
    BkTTmNode* n = ent->mMemPool->mIdList.mIdList[0][t.mIndex];
    EXPECT_EQ(n->mTmID.mMagic, t.mMagic);
    // The cancel of the old id must not mark the free node as pending delete, as the mark would
    // carry over to the next timer that takes the node.
    EXPECT_EQ(n->mIsDeletePending, 0);
    Probe q;
    set(100, 1, &q);
    tick(2);
    EXPECT_EQ(q.fires.size(), 1u);
}

TEST_F(TTmTest, PreAllocatedNodesAreTakenLastFirst)
{
    ASSERT_EQ(bkTTmPreAllocNode(4, 1000), bkRtn_SUCCESS);
    EXPECT_EQ(ent->mMemPool->mList[0].mAllocatedNodeCnt, 1000u);
    EXPECT_EQ(ent->mMemPool->mList[0].mGrowCnt, 1u);
    Probe p;
    // 0x3E7 is index 999, the last of the 1000 nodes, with the first magic of 3.
    EXPECT_EQ(set(100, 1, &p, TTM_100Msec, nullptr, 4), 0x0003E703u);
    // Too large or zero: only logged.
    EXPECT_EQ(bkTTmPreAllocNode(4097, 10), bkRtn_SUCCESS);
    EXPECT_EQ(bkTTmPreAllocNode(0, 10), bkRtn_SUCCESS);
    EXPECT_EQ(bkMTmPreAllocNode(nullptr, 4, 1), bkRtn_BADVAL);
}

TEST_F(TTmTest, InitAndResolutions)
{
    Probe p;
    xui32 id = 0;
    EXPECT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
    EXPECT_EQ(ent->mTTmEnt100Msec, gRoot);

    BkWorld* other = makeWorld();
    ASSERT_NE(other, nullptr);
    // There is one main world at a time, and a second is refused while the first lives. A null
    // world gets the same bkRtn_BADSTATE here, but bkRtn_BADVAL when no main world is set, as
    // SetBeforeAnyInit shows.
    EXPECT_EQ(bkTTmInit(other, TTM_100Msec), bkRtn_BADSTATE);
    EXPECT_EQ(bkTTmInit(nullptr, TTM_100Msec), bkRtn_BADSTATE);
    EXPECT_EQ(g_BkTTmWorld, w);
    // Other worlds use the per-world forms and their own pool.
    EXPECT_EQ(bkMTmInit(other, TTM_10Msec), bkRtn_SUCCESS);
    EXPECT_EQ(bkMTmSet(other, 50, 1, onTimer, &p, &id, nullptr, 0, TTM_10Msec, 0), bkRtn_SUCCESS);
    // The same value as the first id of any fresh world: ids come from each world's own pool and
    // mean nothing in another.
    EXPECT_EQ(id, 0x00000003u);
    delete other;
    EXPECT_EQ(g_BkTTmWorld, w);

    // The main world has only its 100 ms wheels so far. Each resolution needs an init of its own
    // before a timer can use it.
    EXPECT_EQ(bkTTmSet(50, 1, onTimer, &p, &id, nullptr, 0, TTM_10Msec, 0), bkRtn_NOTALLOC);
    EXPECT_EQ(bkMTmInit(w, TTM_10Msec), bkRtn_SUCCESS);
    EXPECT_EQ(bkTTmSet(50, 1, onTimer, &p, &id, nullptr, 0, TTM_10Msec, 0), bkRtn_SUCCESS);
    EXPECT_EQ(ent->mTTmEnt10Msec->mTickArrayCnt, 1000u);

    BkTTmInfo info{};
    info.mTimeMsec = 100;
    info.mRepeatNum = 1;
    info.mTTmHandle = onTimer;
    info.mUserPtr = &p;
    // The cast forces in a value that is no resolution, which the set must refuse before it looks
    // for a wheel.
    info.mRes = (BkTTmResolution)3;
    EXPECT_EQ(bkTTmSet(info, &id), bkRtn_BADVAL);
    info.mRes = TTM_100Msec;
    EXPECT_EQ(bkTTmSet(info, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkTTmSet(info, &id), bkRtn_SUCCESS);
    EXPECT_EQ(bkMTmInit(w, (BkTTmResolution)7), bkRtn_BADVAL);
    EXPECT_EQ(bkMTmInit(nullptr, TTM_10Msec), bkRtn_BADVAL);
    EXPECT_EQ(bkMTmCancel(nullptr, id), bkRtn_BADVAL);
    BkTTm v;
    EXPECT_EQ(bkMTmGetUserTTm(nullptr, id, &v), bkRtn_BADVAL);
    EXPECT_EQ(bkTTmGetUserTTm(id, nullptr), bkRtn_BADVAL);
    EXPECT_EQ(bkWorldGetMTmEntity(nullptr, &ent), bkRtn_BADARG);
    EXPECT_EQ(bkWorldGetMTmEntity(w, nullptr), bkRtn_BADARG);
}

// Worlds of their own: no main world yet.
class TTmBareTest : public bkt::WorldTest {
protected:
    void SetUp() override
    {
        // Replaces the clock as TTmTest does but makes no timer entity, so these tests see the
        // service before its first init.
        bkt::WorldTest::SetUp();
        bkTTmSetClockFn(fakeTTmClock);
    }
    void TearDown() override
    {
        bkTTmSetClockFn(nullptr);
        bkt::WorldTest::TearDown();
    }
};

TEST_F(TTmBareTest, SetBeforeAnyInit)
{
    LogAll log;
    Probe p;
    xui32 id = 7;
    EXPECT_EQ(bkTTmSet(100, 1, onTimer, &p, &id, nullptr, 0, TTM_100Msec, 0), bkRtn_BADVAL);
    EXPECT_TRUE(log.has("bkMTmInit() : null input()"));
    // The refusal leaves the caller's id as it was.
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(bkTTmCancel(3), bkRtn_BADVAL);
    // A null world leaves the main world unset.
    EXPECT_EQ(bkTTmInit(nullptr, TTM_100Msec), bkRtn_BADVAL);
    EXPECT_EQ(g_BkTTmWorld, nullptr);
}

// Building the 100 ms set tells each of its three wheels whole, none held
// as a count behind another.
TEST_F(TTmBareTest, WheelSetIsToldWholeAtInit)
{
    LogAll log;
    ASSERT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
    // Makes the limiter write any count it holds, so that the check for held lines at the end
    // cannot pass just because nothing was written yet.
    uLogTallyFlush();
    const struct {
        const char* line;
        int         n;
    } rows[] = {
        {"bkTTmInit: TTM_100Msec\n", 4},
        {"BkTTmEntity::mInit: tickTimeMsec=100 maxTimeMsec=409600\n", 1},
        {"BkTTmEntity::mInit: tickTimeMsec=409600 ", 1},
        {"BkTTmEntity::mInit: tickTimeMsec=209715200 ", 1},
        {"BkTTmEntity::mInit set cascade callback\n", 2},
        {"BkTTmEntity::mInit set sensor timer callback\n", 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(log.count(r.line), r.n) << r.line << "\n" << log.text();
    EXPECT_FALSE(log.has("more like this")) << log.text();
}

TEST_F(TTmBareTest, RefusedSensorBuildsNothing)
{
    LogAll log;
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    // Leaves room for a single sensor timer and no growth. The filler takes that place, so the
    // wheel's own sensor is refused.
    opt.mMaxEleNum0 = 1;
    opt.mGrowNum0 = 0;
    BkWorld* small = makeWorld(&opt);
    ASSERT_NE(small, nullptr);
    BkSensorTimerOpt o;
    bkSensorTimerOptSetDefault(&o);
    o.mHandleTimer = [](BkWorld*, BkSensorTimer*) {};
    BkSensorTimer* filler = nullptr;
    ASSERT_EQ(bkWorldRegister(small, &o, &filler), bkRtn_SUCCESS);

    EXPECT_EQ(bkMTmInit(small, TTM_100Msec), bkRtn_RLIMIT);
    EXPECT_TRUE(log.has("BkTTmEntity::mInit : sensor timer register fail(3)"));
    BkMTmEntity* ent = small->mMTmEntity;
    ASSERT_NE(ent, nullptr);
    // The coarser wheels depend on the root, so a refused sensor must leave none of the three
    // behind. The entity itself stays and serves the later init.
    EXPECT_EQ(ent->mTTmEnt100Msec, nullptr);
    EXPECT_EQ(ent->mTTmEnt100Msec1, nullptr);
    EXPECT_EQ(bkMTmInit(small, TTM_5Msec), bkRtn_RLIMIT);
    EXPECT_EQ(ent->mTTmEnt5Msec, nullptr);
    Probe p;
    xui32 id = 9;
    EXPECT_EQ(bkMTmSet(small, 100, 1, onTimer, &p, &id, nullptr, 0, TTM_100Msec, 0),
              bkRtn_NOTALLOC);

    // Once room is made, a later init builds the set.
    ASSERT_EQ(bkWorldUnregister(small, filler), bkRtn_SUCCESS);
    EXPECT_EQ(bkMTmInit(small, TTM_100Msec), bkRtn_SUCCESS);
    EXPECT_EQ(bkMTmSet(small, 100, 1, onTimer, &p, &id, nullptr, 0, TTM_100Msec, 0),
              bkRtn_SUCCESS);
    delete small;
}

// ---------------------------------------------------------------------------
// Clock

int gMonoReads = 0, gRealReads = 0;

// Refuses the monotonic clock with EINVAL and answers others with 5 s and 7000 ns, that is
// 5000007000 ns, counting both kinds of read.
int einvalMonotonic(clockid_t id, timespec* tp)
{
    if (id == CLOCK_MONOTONIC) {
        gMonoReads++;
        errno = EINVAL;
        return -1;
    }
    gRealReads++;
    tp->tv_sec = 5;
    tp->tv_nsec = 7000;
    return 0;
}

// Exit 0 when the fallback holds for every later read.
void fallBackAndExit()
{
    bkTTmSetClockFn(einvalMonotonic);
    timespec ts{};
    // The first read tries the monotonic clock once and falls back. The second must go straight to
    // the other clock, so the monotonic count stays at 1 while the other rises to 2.
    bool ok = bkTTmGetMonotonicLinux(&ts) == 0 && ts.tv_sec == 5 && gMonoReads == 1 &&
              gRealReads == 1;
    ok = ok && bkTTmGetHighResClk(uFalse) == 5000007000LL && gMonoReads == 1 && gRealReads == 2;
    // _exit ends the child without running the exit handlers it inherited from the test program.
    _exit(ok ? 0 : 1);
}

TEST(TTmClock, MonotonicRefusedWithEinvalSwitchesForGood)
{
    // The switch lasts for the process: run it in a child.
    EXPECT_EXIT(fallBackAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(TTmClock, CachedReadingAndFailures)
{
    gClkNs = 1234LL * 1000000000LL + 567891000;
    gClkReads = 0;
    bkTTmSetClockFn(fakeTTmClock);
    EXPECT_EQ(bkTTmGetHighResClk(uFalse), gClkNs);
    timeval tv{};
    ASSERT_EQ(bkTTmGetHighResClk(&tv, uFalse), 0);
    EXPECT_EQ(tv.tv_sec, 1234);
    EXPECT_EQ(tv.tv_usec, 567891);
    EXPECT_EQ(gClkReads, 2);
    BkTTmClkHR cached = gClkNs;
    // The clock moves on 5 s, so an answer with the old time can only come from the cache; the
    // count of 2 reads confirms it.
    gClkNs += 5000000000LL;
    EXPECT_EQ(bkTTmGetHighResClk(uTrue), cached);
    tv = timeval{};
    ASSERT_EQ(bkTTmGetHighResClk(&tv, uTrue), 0);
    EXPECT_EQ(tv.tv_sec, 1234);
    EXPECT_EQ(tv.tv_usec, 567891);
    EXPECT_EQ(gClkReads, 2);
    EXPECT_EQ(bkTTmGetHighResClk(nullptr, uTrue), -1);

    // Another failure keeps the monotonic clock and reports it.
    bkTTmSetClockFn([](clockid_t id, timespec*) {
        EXPECT_EQ(id, CLOCK_MONOTONIC);
        errno = EPERM;
        return -1;
    });
    timespec ts;
    EXPECT_EQ(bkTTmGetMonotonicLinux(&ts), -1);
    // The two forms report a failure differently: the nanosecond form gives 0, the timeval form
    // -1.
    EXPECT_EQ(bkTTmGetHighResClk(uFalse), 0);
    EXPECT_EQ(bkTTmGetHighResClk(&tv, uFalse), -1);
    // Asked again to show that the failure switched nothing: the check inside the lambda still has
    // to see CLOCK_MONOTONIC.
    EXPECT_EQ(bkTTmGetMonotonicLinux(&ts), -1);
    // The replaced clock lasts beyond the test, so it is taken out here for whatever runs next.
    bkTTmSetClockFn(nullptr);
    EXPECT_EQ(bkTTmGetMonotonicLinux(&ts), 0);
}

} // namespace
