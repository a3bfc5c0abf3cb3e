// World creation, the sensor tables and the sensor operations.
#include "BkTestUtil.h"

using bkt::LogCapture;
using bkt::WorldTest;

namespace {

void noTimer(BkWorld*, BkSensorTimer*) {}
void noRead(BkWorld*, BkSensorRdFd*) {}
void noWrite(BkWorld*, BkSensorWrFd*) {}

BkRtn initWorld(BkWorldType type, int argc, char** argv, BkWorld** out)
{
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    return bkWorldInit(type, argc, argv, opt, out);
}

} // namespace

TEST(BkWorldCreate, OptionDefaults)
{
    BkWorldOpt o;
    memset(&o, 0x5A, sizeof(o));
    ASSERT_EQ(bkWorldOptSetDefault(bkWorld_Select, &o), bkRtn_SUCCESS);
    EXPECT_EQ(o.mIsUseSignalHandler, uTrue);
    EXPECT_EQ(o.mMaxEleNum0, 256u);
    EXPECT_EQ(o.mGrowNum0, 10u);
    EXPECT_EQ(o.mMaxEleNum1, 256u);
    EXPECT_EQ(o.mGrowNum1, 10u);
    EXPECT_EQ(o.mDispatchNum, 100u);
    EXPECT_EQ(o.mIsUseStFdHandler, uFalse);
    EXPECT_EQ(o.mIsDisplaySelTime, uFalse);
    EXPECT_EQ(o.mMaxPollFdVal, 0);
    EXPECT_EQ(o.mPollFdEvtFn, nullptr);
    ASSERT_EQ(bkWorldOptSetDefault(bkWorld_DevPoll, &o), bkRtn_SUCCESS);
    EXPECT_EQ(o.mMaxPollFdVal, 256);

    BkWorldOpt before = o;
    EXPECT_EQ(bkWorldOptSetDefault((BkWorldType)0, &o), bkRtn_BADVAL);
    EXPECT_EQ(memcmp(&o, &before, sizeof(o)), 0);
    EXPECT_EQ(bkWorldOptSetDefault(bkWorld_Select, nullptr), bkRtn_BADARG);

    BkSensorTimerOpt t;
    ASSERT_EQ(bkSensorTimerOptSetDefault(&t), bkRtn_SUCCESS);
    EXPECT_EQ(t.mHandleTimer, nullptr);
    EXPECT_EQ(t.mInitial, 100u);
    EXPECT_EQ(t.mReload, 100u);
    EXPECT_EQ(t.mRepeatNum, 0u);
    EXPECT_EQ(t.mMinGuardTime, 3000u);
    EXPECT_EQ(t.mGuardNum, 3u);
    BkSensorRdFdOpt r;
    ASSERT_EQ(bkSensorRdFdOptSetDefault(&r), bkRtn_SUCCESS);
    EXPECT_EQ(r.mFd, -1);
    EXPECT_EQ(r.mPri, 1);
    BkSensorWrFdOpt wo;
    ASSERT_EQ(bkSensorWrFdOptSetDefault(&wo), bkRtn_SUCCESS);
    EXPECT_EQ(wo.mFd, -1);
    EXPECT_EQ(wo.mPri, 1);
    EXPECT_EQ(bkSensorTimerOptSetDefault(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorRdFdOptSetDefault(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorWrFdOptSetDefault(nullptr), bkRtn_BADARG);
}

TEST(BkWorldCreate, MainWorldAndFailures)
{
    LogCapture log;
    g_World = nullptr;
    char  a0[] = "bin/proc";
    char  empty[] = "";
    char* argv[] = {a0, nullptr};
    char* emptyArgv[] = {empty, nullptr};
    BkWorld* w = nullptr;

    EXPECT_EQ(initWorld(bkWorld_Select, 0, argv, &w), bkRtn_BADARG);
    EXPECT_EQ(initWorld(bkWorld_Select, 1, nullptr, &w), bkRtn_BADARG);
    EXPECT_EQ(initWorld(bkWorld_Select, 1, argv, nullptr), bkRtn_BADARG);
    EXPECT_TRUE(log.has("bkWorldInit : invalid input (0, ")) << log.text();

    EXPECT_EQ(initWorld(bkWorld_Select, 1, emptyArgv, &w), bkRtn_BADARG);
    std::string t = log.text();
    size_t first = t.find("bkStackTrace: argc & argv should be given at first time");
    size_t second = t.find("bkWorldInit : new BkWorld() Fail");
    ASSERT_NE(first, std::string::npos) << t;
    ASSERT_NE(second, std::string::npos) << t;
    EXPECT_LT(first, second);
    EXPECT_EQ(g_World, nullptr);

    // A first world that fails is not left as the main world.
    EXPECT_EQ(initWorld((BkWorldType)7, 1, argv, &w), bkRtn_BADVAL);
    EXPECT_TRUE(log.has("bkWorldInit : unknown type[7]"));
    EXPECT_EQ(g_World, nullptr);
    // Every type is served; the first of them becomes the main world.
    for (BkWorldType t : {bkWorld_Poll, bkWorld_DevPoll}) {
        w = nullptr;
        // Each type's line is its own: a new interval.
        uLogSiteRestart();
        ASSERT_EQ(initWorld(t, 1, argv, &w), bkRtn_SUCCESS);
        EXPECT_EQ(g_World, w);
        EXPECT_EQ(w->mType, t);
        delete w;
        g_World = nullptr;
    }
    EXPECT_TRUE(log.has("bkWorldInit : type[Poll] OK"));
    EXPECT_TRUE(log.has("bkWorldInit : type[DevPoll] OK"));

    BkWorld* first_w = nullptr;
    BkWorld* second_w = nullptr;
    uLogSiteRestart();
    ASSERT_EQ(initWorld(bkWorld_Select, 1, argv, &first_w), bkRtn_SUCCESS);
    ASSERT_EQ(initWorld(bkWorld_Select, 1, argv, &second_w), bkRtn_SUCCESS);
    EXPECT_EQ(g_World, first_w);
    EXPECT_TRUE(log.has("bkWorldInit : type[Select] OK"));
    EXPECT_TRUE(log.has("BkStackTrace::create: initialize OK! exec["));
    EXPECT_EQ(first_w->mType, bkWorld_Select);
    EXPECT_EQ(first_w->world, first_w);
    EXPECT_EQ(first_w->running, uTrue);
    EXPECT_EQ(first_w->mIsValid, uTrue);
    EXPECT_STREQ(first_w->progName, "proc");
    EXPECT_EQ(first_w->mMTmEntity, nullptr);
    EXPECT_EQ(first_w->sFd2RdArrayIdxArrayMaxNum, 2048u);
    EXPECT_EQ(first_w->sFd2RdArrayIdxArray[1][2047], -1);
    EXPECT_EQ(first_w->sRdFdMaxFd, -1);
    EXPECT_EQ(first_w->sWrFdMaxFd, -1);
    EXPECT_EQ(first_w->sStEnFdMaxFd, 0);
    EXPECT_EQ(first_w->sIsUseStFd, uFalse);
    delete second_w;
    delete first_w;
    g_World = nullptr;
}

TEST(BkWorldCreate, Getters)
{
    g_World = nullptr;
    BkWorld* w = WorldTest::makeWorld();
    ASSERT_NE(w, nullptr);
    timeval t;
    EXPECT_EQ(bkWorldGetEventTime(w, &t), bkRtn_SUCCESS);
    EXPECT_EQ(t.tv_sec, w->eventTime.tv_sec);
    EXPECT_EQ(bkWorldGetEventTime(nullptr, &t), bkRtn_BADARG);
    EXPECT_EQ(bkWorldGetEventTime(w, nullptr), bkRtn_BADARG);
    Boolean* running = nullptr;
    EXPECT_EQ(bkWorldGetRunningFlag(w, &running), bkRtn_SUCCESS);
    EXPECT_EQ(running, &w->running);
    EXPECT_EQ(bkWorldGetRunningFlag(nullptr, &running), bkRtn_BADARG);
    EXPECT_EQ(bkWorldGetRunningFlag(w, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkWorldRun(nullptr), bkRtn_BADARG);
    delete w;
    g_World = nullptr;
}

TEST_F(WorldTest, TablesAndNeverSetSlots)
{
    EXPECT_EQ(w->sTimerArray->mMaxEleNum, 256u);
    EXPECT_EQ(w->sSigArray->mMaxEleNum, 65u);
    BkSensorTimer* t0 = &w->sTimerArray->mArray[0]->mObj;
    EXPECT_EQ(t0->mId, 0xFFFFFFFFu);
    EXPECT_EQ(t0->mEnabled, 1);
    EXPECT_EQ(t0->mMinGuardTime, 3000u);
    EXPECT_EQ(bkt::tvUs(t0->mGuardTimeVal), 3100000);
    EXPECT_EQ(bkt::tvUs(t0->mReloadTimeVal), 100000);
    EXPECT_EQ(w->sRdFdArray[0]->mArray[5]->mObj.mFd, -1);
    EXPECT_EQ(w->sRdFdArray[1]->mArray[0]->mObj.mPri, 1);
    EXPECT_EQ(w->sWrFdArray[1]->mArray[7]->mObj.mFd, -1);
    EXPECT_EQ(w->sWrFdArray[0]->mArray[7]->mObj.mEnableIdx, -1);

    // A slot made by growth gets its first expiry from the main world.
    int fd = pairFd();
    for (int i = 0; i < 256; i++)
        addReader(fd, 0, noRead);
    EXPECT_EQ(w->sRdFdArray[0]->mMaxEleNum, 256u);
    addReader(fd, 0, noRead);
    EXPECT_EQ(w->sRdFdArray[0]->mMaxEleNum, 266u);
    for (int i = 0; i < 10; i++)
        addReader(fd, 0, noRead);
    EXPECT_EQ(w->sRdFdArray[0]->mMaxEleNum, 276u);
    EXPECT_EQ(w->sRdFdArray[1]->mMaxEleNum, 256u);

    BkSensorSig s;
    for (int i = 0; i < 65; i++)
        ASSERT_NE(w->sSigArray->mSet(&s), nullptr);
    EXPECT_EQ(w->sSigArray->mMaxEleNum, 65u);
    ASSERT_NE(w->sSigArray->mSet(&s), nullptr);
    EXPECT_EQ(w->sSigArray->mMaxEleNum, 75u);
}

TEST(BkWorldTables, PriorityOneEnableListTakesPriorityZeroSizes)
{
    g_World = nullptr;
    BkWorldOpt o;
    bkWorldOptSetDefault(bkWorld_Select, &o);
    o.mMaxEleNum0 = 8;
    o.mGrowNum0 = 2;
    o.mMaxEleNum1 = 20;
    o.mGrowNum1 = 5;
    BkWorld* w = WorldTest::makeWorld(&o);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->sTimerArray->mMaxEleNum, 8u);
    EXPECT_EQ(w->sRdFdArray[1]->mMaxEleNum, 20u);
    EXPECT_EQ(w->sWrFdArray[1]->mGrowNum, 5u);
    for (int p = 0; p < 2; p++) {
        EXPECT_EQ(w->sWrFdEnableArray[p]->mMaxEleNum, 8u);
        EXPECT_EQ(w->sWrFdEnableArray[p]->mGrowNum, 2u);
    }
    delete w;
    g_World = nullptr;
}

TEST_F(WorldTest, TimerRegistrationAndPeriodChange)
{
    LogCapture log;
    timeval initTime = w->eventTime;
    bkt::advanceMs(50);   // the clock moves; new timers still count from the event time
    BkSensorTimerOpt o;
    bkSensorTimerOptSetDefault(&o);
    o.mHandleTimer = noTimer;
    o.mInitial = 250;
    o.mReload = 40;
    o.mRepeatNum = 2;
    o.mGuardNum = 10;
    int user = 0;
    o.mUserPtr = &user;
    BkSensorTimer* t = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &o, &t), bkRtn_SUCCESS);
    EXPECT_EQ(t->mId, 0u);
    EXPECT_EQ(t->mWorld, w);
    EXPECT_EQ(t->mRemainNum, 2u);
    EXPECT_EQ(t->mGuardNum, 3u);
    EXPECT_EQ(bkt::tvUs(t->mNextTo), bkt::tvUs(initTime) + 250000);
    EXPECT_EQ(bkt::tvUs(t->mGuardTimeVal), 3040000);
    EXPECT_TRUE(log.has("sRegister")) << log.text();

    void* up = nullptr;
    EXPECT_EQ(bkSensorTimerGetUserPtr(t, &up), bkRtn_SUCCESS);
    EXPECT_EQ(up, &user);
    xui32 reload = 0;
    EXPECT_EQ(bkSensorTimerGetReload(t, &reload), bkRtn_SUCCESS);
    EXPECT_EQ(reload, 40u);

    // Guard of 3 x period, never lowered, then the guard alone.
    EXPECT_EQ(bkSensorTimerChangeReload(t, 0), bkRtn_BADARG);
    EXPECT_EQ(bkSensorTimerChangeReload(nullptr, 5), bkRtn_BADARG);
    EXPECT_EQ(bkSensorTimerChangeReload(t, 1), bkRtn_SUCCESS);
    EXPECT_EQ(t->mReload, 1u);
    EXPECT_EQ(bkt::tvUs(t->mReloadTimeVal), 1000);
    EXPECT_EQ(t->mMinGuardTime, 3000u);
    EXPECT_EQ(bkSensorTimerChangeReload(t, 2000), bkRtn_SUCCESS);
    EXPECT_EQ(t->mMinGuardTime, 6000u);
    EXPECT_EQ(t->mGuardTimeVal.tv_sec, 6);
    EXPECT_EQ(t->mGuardTimeVal.tv_usec, 0);
    EXPECT_EQ(bkt::tvUs(t->mNextTo), bkt::tvUs(w->eventTime) + 2000000);
    EXPECT_EQ(bkSensorTimerChangeReload(t, 1000), bkRtn_SUCCESS);
    EXPECT_EQ(t->mMinGuardTime, 6000u);

    // Enable restarts from the world's event time, not the clock.
    EXPECT_EQ(bkSensorTimerDisable(t), bkRtn_SUCCESS);
    EXPECT_EQ(t->mEnabled, 0);
    EXPECT_EQ(bkSensorTimerEnable(t), bkRtn_SUCCESS);
    EXPECT_EQ(t->mEnabled, 1);
    EXPECT_EQ(bkt::tvUs(t->mNextTo), bkt::tvUs(w->eventTime) + 1000000);

    EXPECT_EQ(bkWorldUnregister(w, t), bkRtn_SUCCESS);
    EXPECT_TRUE(log.has("BkSensorTimer["));
    EXPECT_EQ(w->sTimerArray->mHoldNum, 0u);
    log.clear();
    EXPECT_EQ(bkWorldUnregister(w, t), bkRtn_SUCCESS);
    EXPECT_TRUE(log.has("sUnregister err(mArray[0] is not used)")) << log.text();

    EXPECT_EQ(bkWorldRegister(nullptr, &o, &t), bkRtn_BADARG);
    EXPECT_EQ(bkWorldRegister(w, (BkSensorTimerOpt*)nullptr, &t), bkRtn_BADARG);
    EXPECT_EQ(bkWorldUnregister(w, (BkSensorTimer*)nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorTimerEnable(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorTimerDisable(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorTimerGetUserPtr(t, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorTimerGetReload(nullptr, &reload), bkRtn_BADARG);
}

TEST_F(WorldTest, ReadSensorsKeepBitsAndIndex)
{
    int fdA = pairFd();
    int fdB = pairFd();
    int user = 0;
    BkSensorRdFd* a = addReader(fdA, 0, noRead, &user);
    BkSensorRdFd* a2 = addReader(fdA, 0, noRead);
    BkSensorRdFd* b = addReader(fdB, 1, noRead);
    EXPECT_EQ(a->mId, 0u);
    EXPECT_EQ(a2->mId, 1u);
    EXPECT_EQ(b->mId, 0u);
    EXPECT_TRUE(FD_ISSET(fdA, &w->sRdFdBits));
    EXPECT_EQ(w->sRdFdMaxFd, std::max(fdA, fdB));
    EXPECT_EQ(w->sFd2RdArrayIdxArray[0][fdA], 1);   // the last registered
    EXPECT_EQ(w->sFd2RdArrayIdxArray[1][fdB], 0);
    EXPECT_EQ(w->sFd2RdArrayIdxArrayHoldNum[0], 2u);

    void* up = nullptr;
    xi32 fd = -5;
    EXPECT_EQ(bkSensorRdFdGetUserPtr(a, &up), bkRtn_SUCCESS);
    EXPECT_EQ(up, &user);
    EXPECT_EQ(bkSensorRdFdGetFd(b, &fd), bkRtn_SUCCESS);
    EXPECT_EQ(fd, fdB);
    EXPECT_EQ(bkSensorRdFdGetFd(nullptr, &fd), bkRtn_BADARG);
    EXPECT_EQ(bkSensorRdFdGetUserPtr(a, nullptr), bkRtn_BADARG);

    // Disable only marks the rebuild; the bit goes at the next pass.
    EXPECT_EQ(bkSensorRdFdDisable(b), bkRtn_SUCCESS);
    EXPECT_EQ(b->mEnabled, 0);
    EXPECT_TRUE(FD_ISSET(fdB, &w->sRdFdBits));
    EXPECT_EQ(w->sRdFdRedoFds, uTrue);
    runPasses(1);
    EXPECT_FALSE(FD_ISSET(fdB, &bkt::gWaits.back().rd));
    EXPECT_TRUE(FD_ISSET(fdA, &bkt::gWaits.back().rd));
    EXPECT_EQ(bkSensorRdFdEnable(b), bkRtn_SUCCESS);
    EXPECT_TRUE(FD_ISSET(fdB, &w->sRdFdBits));

    // Unregistering one reader of a descriptor clears its index entry for both.
    EXPECT_EQ(bkWorldUnregister(w, a), bkRtn_SUCCESS);
    EXPECT_EQ(w->sFd2RdArrayIdxArray[0][fdA], -1);
    EXPECT_EQ(w->sFd2RdArrayIdxArrayHoldNum[0], 1u);
    EXPECT_EQ(w->sRdFdArray[0]->mArray[1]->mIsUsed, uTrue);
    EXPECT_EQ(bkWorldUnregister(w, (BkSensorRdFd*)nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorRdFdEnable(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorRdFdDisable(nullptr), bkRtn_BADARG);
}

// A reader whose owner holds input is served once in every pass, readable
// or not, and the pass does not wait while one is held.
std::vector<int> gHeldCalls;
void heldRead(BkWorld*, BkSensorRdFd* s)
{
    gHeldCalls.push_back(s->mFd);
    char b[8];
    while (read(s->mFd, b, sizeof(b)) > 0) {
    }
}

TEST_F(WorldTest, HeldReaderIsServedOncePerPassWithoutWaiting)
{
    gHeldCalls.clear();
    bkt::gRealSelect = true;
    int peer = -1;
    int fd = pairFd(&peer);
    int quiet = pairFd();
    BkSensorRdFd* r = addReader(fd, 0, heldRead);
    BkSensorRdFd* q = addReader(quiet, 1, heldRead);
    runPasses(1);
    EXPECT_TRUE(bkt::gWaits.back().unlimited);
    EXPECT_TRUE(gHeldCalls.empty());

    ASSERT_EQ(bkSensorRdFdSetHeld(r, uTrue), bkRtn_SUCCESS);
    ASSERT_EQ(bkSensorRdFdSetHeld(r, uTrue), bkRtn_SUCCESS);
    EXPECT_EQ(w->sRdHeldNum, 1u);
    runPasses(2);
    EXPECT_EQ(gHeldCalls, std::vector<int>({fd, fd}));
    EXPECT_FALSE(bkt::gWaits.back().unlimited);
    EXPECT_EQ(bkt::tvUs(bkt::gWaits.back().tv), 0);

    // Readable and held: still one call in the pass.
    ASSERT_EQ(write(peer, "x", 1), 1);
    runPasses(1);
    EXPECT_EQ(gHeldCalls.size(), 3u);

    // A disabled reader is not served; letting go ends the calls and the
    // wait is unlimited again.
    ASSERT_EQ(bkSensorRdFdDisable(r), bkRtn_SUCCESS);
    runPasses(1);
    EXPECT_EQ(gHeldCalls.size(), 3u);
    ASSERT_EQ(bkSensorRdFdEnable(r), bkRtn_SUCCESS);
    ASSERT_EQ(bkSensorRdFdSetHeld(r, uFalse), bkRtn_SUCCESS);
    runPasses(1);
    EXPECT_EQ(gHeldCalls.size(), 3u);
    EXPECT_TRUE(bkt::gWaits.back().unlimited);

    // Unregistering lets go too, and the slot's next occupant starts clear.
    ASSERT_EQ(bkSensorRdFdSetHeld(q, uTrue), bkRtn_SUCCESS);
    EXPECT_EQ(bkWorldUnregister(w, q), bkRtn_SUCCESS);
    EXPECT_EQ(w->sRdHeldNum, 0u);
    BkSensorRdFd* q2 = addReader(quiet, 1, heldRead);
    EXPECT_EQ(q2, q);
    EXPECT_EQ(q2->mHeld, 0);
    EXPECT_EQ(bkSensorRdFdSetHeld(nullptr, uTrue), bkRtn_BADARG);
}

TEST_F(WorldTest, DescriptorsOutsideTheSetAreRefused)
{
    LogCapture log;
    for (int bad : {-1, 1024, 5000}) {
        SCOPED_TRACE(bad);
        BkSensorRdFdOpt r;
        bkSensorRdFdOptSetDefault(&r);
        r.mFd = bad;
        BkSensorRdFd* rs = nullptr;
        EXPECT_EQ(bkWorldRegister(w, &r, &rs), bkRtn_BADVAL);
        EXPECT_EQ(rs, nullptr);
        BkSensorWrFdOpt wo;
        bkSensorWrFdOptSetDefault(&wo);
        wo.mFd = bad;
        BkSensorWrFd* ws = nullptr;
        EXPECT_EQ(bkWorldRegister(w, &wo, &ws), bkRtn_BADVAL);
        EXPECT_EQ(ws, nullptr);
    }
    EXPECT_EQ(w->sRdFdArray[1]->mHoldNum, 0u);
    EXPECT_EQ(w->sWrFdArray[1]->mHoldNum, 0u);
    EXPECT_EQ(w->sRdFdMaxFd, -1);
    EXPECT_TRUE(log.has("bkWorldRegister : invalid fd(-1)")) << log.text();

    BkSensorRdFdOpt r;
    bkSensorRdFdOptSetDefault(&r);
    r.mFd = 3;
    r.mPri = 2;
    BkSensorRdFd* rs = nullptr;
    EXPECT_EQ(bkWorldRegister(w, &r, &rs), bkRtn_BADVAL);

    int fd = pairFd();
    BkSensorRdFd* rd = addReader(fd, 0, noRead);
    BkSensorWrFd* wr = addWriter(fd, 0, noWrite);
    rd->mFd = 1024;
    wr->mFd = -1;
    EXPECT_EQ(bkSensorRdFdEnable(rd), bkRtn_BADVAL);
    EXPECT_EQ(bkSensorWrFdEnable(wr), bkRtn_BADVAL);
    EXPECT_EQ(w->sRdFdMaxFd, fd);
    EXPECT_EQ(w->sWrFdMaxFd, fd);
}

TEST_F(WorldTest, WriteSensorsAndTheEnableList)
{
    int fdA = pairFd();
    int fdB = pairFd();
    BkSensorWrFd* a = addWriter(fdA, 0, noWrite);
    BkSensorWrFd* b = addWriter(fdB, 0, noWrite);
    // Enabled at registration.
    EXPECT_EQ(a->mEnableIdx, 0);
    EXPECT_EQ(b->mEnableIdx, 1);
    EXPECT_TRUE(FD_ISSET(fdB, &w->sWrFdBits));
    xi32 fd = -1;
    EXPECT_EQ(bkSensorWrFdGetFd(a, &fd), bkRtn_SUCCESS);
    EXPECT_EQ(fd, fdA);

    EXPECT_EQ(bkSensorWrFdDisable(a), bkRtn_SUCCESS);
    EXPECT_EQ(bkSensorWrFdDisable(b), bkRtn_SUCCESS);
    EXPECT_EQ(a->mEnableIdx, -1);
    EXPECT_EQ(w->sWrFdEnableArray[0]->mHoldNum, 0u);
    runPasses(1);
    EXPECT_FALSE(FD_ISSET(fdA, &bkt::gWaits.back().wr));
    EXPECT_FALSE(FD_ISSET(fdB, &bkt::gWaits.back().wr));
    EXPECT_EQ(w->sWrFdMaxFd, -1);

    // Re-enabled sensors take the lowest free entry, in the order enabled.
    EXPECT_EQ(bkSensorWrFdEnable(b), bkRtn_SUCCESS);
    EXPECT_EQ(bkSensorWrFdEnable(a), bkRtn_SUCCESS);
    EXPECT_EQ(b->mEnableIdx, 0);
    EXPECT_EQ(a->mEnableIdx, 1);
    EXPECT_EQ(w->sWrFdEnableArray[0]->mArray[0]->mObj, b->mId);
    // Enabling twice keeps the one entry.
    EXPECT_EQ(bkSensorWrFdEnable(a), bkRtn_SUCCESS);
    EXPECT_EQ(w->sWrFdEnableArray[0]->mHoldNum, 2u);

    EXPECT_EQ(bkWorldUnregister(w, b), bkRtn_SUCCESS);
    EXPECT_EQ(w->sWrFdEnableArray[0]->mHoldNum, 1u);
    EXPECT_EQ(w->sWrFdRedoFds, uTrue);
    // A stale handle finds nothing to free.
    LogCapture log;
    EXPECT_EQ(bkWorldUnregister(w, b), bkRtn_SUCCESS);
    EXPECT_TRUE(log.has("ERROR:BkSensorWrFd[")) << log.text();
    EXPECT_EQ(w->sWrFdEnableArray[0]->mHoldNum, 1u);
    EXPECT_EQ(bkSensorWrFdEnable(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorWrFdDisable(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkSensorWrFdGetUserPtr(nullptr, nullptr), bkRtn_BADARG);
}

TEST(BkWorldTables, FullTablesRefuseRegistration)
{
    LogCapture log;
    g_World = nullptr;
    BkWorldOpt o;
    bkWorldOptSetDefault(bkWorld_Select, &o);
    o.mMaxEleNum0 = 2;
    o.mGrowNum0 = 0;
    o.mMaxEleNum1 = 4;
    o.mGrowNum1 = 0;
    BkWorld* w = WorldTest::makeWorld(&o);
    ASSERT_NE(w, nullptr);

    BkSensorTimerOpt t;
    bkSensorTimerOptSetDefault(&t);
    BkSensorTimer* ts = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &t, &ts), bkRtn_SUCCESS);
    ASSERT_EQ(bkWorldRegister(w, &t, &ts), bkRtn_SUCCESS);
    ts = nullptr;
    EXPECT_EQ(bkWorldRegister(w, &t, &ts), bkRtn_RLIMIT);
    EXPECT_EQ(ts, nullptr);
    EXPECT_TRUE(log.has("sRegister err(mMinEmptyId(2)==mMaxEleNum(2) but mGrowNum(0))")) << log.text();
    EXPECT_TRUE(log.has("bkWorldRegister : register fail"));

    // The priority-1 write table has room, its enable list (priority-0 size) not.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    BkSensorWrFdOpt wo;
    bkSensorWrFdOptSetDefault(&wo);
    wo.mFd = sv[0];
    BkSensorWrFd* ws = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &wo, &ws), bkRtn_SUCCESS);
    ASSERT_EQ(bkWorldRegister(w, &wo, &ws), bkRtn_SUCCESS);
    log.clear();
    EXPECT_EQ(bkWorldRegister(w, &wo, &ws), bkRtn_RLIMIT);
    EXPECT_TRUE(log.has("ERROR:BkWorld::sWrFdEnableArray[1]->mSet(2)Fail. err(")) << log.text();
    EXPECT_EQ(w->sWrFdArray[1]->mHoldNum, 3u);
    EXPECT_EQ(w->sWrFdArray[1]->mArray[2]->mObj.mEnableIdx, -1);
    EXPECT_TRUE(FD_ISSET(sv[0], &w->sWrFdBits));
    delete w;
    g_World = nullptr;
    close(sv[0]);
    close(sv[1]);
}
