// Provisional re-send of a server transaction and the collection of idle
// transactions, on the 100 ms wheel and the stack's clock seam.
#include "SipTrsTestUtil.h"

using namespace siptest;

namespace {

std::vector<xi64> sendTimes()
{
    std::vector<xi64> out;
    for (const Sent& s : gSent)
        out.push_back(s.atMs);
    return out;
}

// The chain is started between two slots, so every time is one slot later
// than its period from the start (see the machine timelines).
const std::vector<xi64> kProvSends = {600, 1600, 3600, 7600, 15600, 31600};

time_t gSec = 1700000000;
int    clockAt(timeval* tv)
{
    tv->tv_sec = gSec;
    tv->tv_usec = 0;
    return 0;
}

} // namespace

TEST_F(TrsTest, ProvisionalResendDoublesFromT1UntilTheTimeOutTellsTheOwner)
{
    start();
    SipTrs* t = server(invite("z9hG4bKprov1"));
    ASSERT_NE(t, nullptr);
    store(t, "SIP/2.0 183 Session Progress\r\n\r\n");
    ASSERT_EQ(sipTrsSetProvRetrans(ent, t->mTrsIdx), sipRtn_OK);
    run(32000);
    EXPECT_EQ(sendTimes(), kProvSends);
    for (const Sent& s : gSent) {
        EXPECT_EQ(s.text, "SIP/2.0 183 Session Progress\r\n\r\n");
        EXPECT_STREQ(s.info.mRemoteAddr.mHost.mValue, "10.0.0.2");
    }
    EXPECT_TRUE(calls('e').empty());
    run(100);
    auto ev = calls('e');
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, sipTrsEventProvRetransTimeOut);
    EXPECT_EQ(ev[0].trsId, t->mTrsIdx);
    EXPECT_EQ(ev[0].state, t->mTrsState);
    EXPECT_EQ(ev[0].atMs, 32100);
    EXPECT_EQ(t->mProvRetransTmrId, 0u);
    run(70000);
    EXPECT_EQ(gSent.size(), kProvSends.size());
    EXPECT_EQ(calls('e').size(), 1u);
    // The expired time-out is still recorded: one reset is OK, the next is not.
    EXPECT_EQ(sipTrsResetProvRetrans(ent, t->mTrsIdx), sipRtn_OK);
    EXPECT_EQ(t->mProvRetransTmOutTmrId, 0u);
    EXPECT_EQ(sipTrsResetProvRetrans(ent, t->mTrsIdx), sipRtn_BadState);
}

TEST_F(TrsTest, ProvisionalResendStopsOnResetRestartAndDeletion)
{
    start();
    SipTrs* t = server(invite("z9hG4bKprov2"));
    ASSERT_NE(t, nullptr);
    store(t, "SIP/2.0 180 Ringing\r\n\r\n");
    SipTrsId id = t->mTrsIdx;

    EXPECT_EQ(sipTrsResetProvRetrans(ent, id), sipRtn_BadState);   // never started
    ASSERT_EQ(sipTrsSetProvRetrans(ent, id), sipRtn_OK);
    run(400);
    EXPECT_EQ(sipTrsResetProvRetrans(ent, id), sipRtn_OK);
    EXPECT_EQ(sipTrsResetProvRetrans(ent, id), sipRtn_BadState);
    run(40000);
    EXPECT_TRUE(gSent.empty());
    EXPECT_TRUE(calls('e').empty());

    // A second start replaces the running chain instead of adding one.
    gNowMs = 0;
    ASSERT_EQ(sipTrsSetProvRetrans(ent, id), sipRtn_OK);
    run(1000);
    ASSERT_EQ(sipTrsSetProvRetrans(ent, id), sipRtn_OK);
    run(40000);
    std::vector<xi64> restarted;
    restarted.push_back(600);
    for (xi64 at : kProvSends)
        restarted.push_back(1000 + at);
    EXPECT_EQ(sendTimes(), restarted);
    ASSERT_EQ(calls('e').size(), 1u);
    EXPECT_EQ(calls('e')[0].atMs, 1000 + 32100);

    // Deleting the transaction stops both timers.
    gSent.clear();
    gCalls.clear();
    ASSERT_EQ(sipTrsSetProvRetrans(ent, id), sipRtn_OK);
    run(1000);
    EXPECT_EQ(gSent.size(), 1u);
    ASSERT_EQ(sipTermTrs(ent, id, uTrue), sipRtn_OK);
    run(40000);
    EXPECT_EQ(gSent.size(), 1u);
    EXPECT_TRUE(calls('e').empty());
}

TEST_F(TrsTest, ProvisionalResendArguments)
{
    start();
    EXPECT_EQ(sipTrsSetProvRetrans(nullptr, 1), sipRtn_BadArg);
    EXPECT_EQ(sipTrsSetProvRetrans(ent, 0), sipRtn_BadArg);
    EXPECT_EQ(sipTrsResetProvRetrans(nullptr, 1), sipRtn_BadArg);
    EXPECT_EQ(sipTrsResetProvRetrans(ent, 0), sipRtn_BadArg);
    EXPECT_EQ(sipTrsSetProvRetrans(ent, 7), sipRtn_NotExist);
    EXPECT_EQ(sipTrsResetProvRetrans(ent, 7), sipRtn_NotExist);
    EXPECT_EQ(sipSetGarbageCollection(nullptr, uTrue, 1000, 1000), sipRtn_InternalErr);
}

class TrsCollectTest : public TrsTest {
protected:
    void SetUp() override
    {
        TrsTest::SetUp();
        gSec = 1700000000;
        sipUtilSetTimeOfDayFn(clockAt);
    }
    void TearDown() override
    {
        if (ent != nullptr)
            sipSetGarbageCollection(ent, uFalse, 0, 0);
        TrsTest::TearDown();
    }
    SipTrsId add()
    {
        SipTrsId id = 0;
        EXPECT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &id, sipUserType_App),
                  sipRtn_OK);
        te->mFindTrs(id)->mMsgInfo.mMethod = sipMethod_INVITE;
        return id;
    }
};

TEST_F(TrsCollectTest, RunsWalkTheTableInSlicesAndDeleteIdleTransactionsSilently)
{
    capa.mInitTrsNum = 2000;
    start();
    ASSERT_EQ(te->mTrsUID->mMaxBucketIndex, 2000);
    SipTrsId fresh = add();   // measured from its creation
    SipTrsId used = add();    // measured from its last message
    gSec += 100;
    te->mFindTrs(used)->mIsUsed = uTrue;
    te->mFindTrs(used)->mUsedTime = timeval{gSec, 0};

    ASSERT_EQ(sipSetGarbageCollection(ent, uTrue, 600000, 1000), sipRtn_OK);
    EXPECT_EQ(te->mSearchCnt, 200u);
    // Started between two slots: the first run comes on the second slot.
    std::vector<xui32> starts{te->mRestCnt};
    run(200);
    for (int i = 0; i < 11; i++) {
        starts.push_back(te->mRestCnt);
        run(100);
    }
    EXPECT_EQ(starts, (std::vector<xui32>{1, 201, 401, 601, 801, 1001, 1201, 1401, 1601, 1801, 1,
                                          201}));

    gSec += 499;   // 599 s after the creation
    run(1000);
    EXPECT_NE(te->mFindTrs(fresh), nullptr);
    gSec += 1;
    run(1000);
    EXPECT_EQ(te->mFindTrs(fresh), nullptr);
    EXPECT_NE(te->mFindTrs(used), nullptr);
    gSec += 100;
    run(1000);
    EXPECT_EQ(te->mFindTrs(used), nullptr);
    EXPECT_TRUE(calls('e').empty());

    // Off stops the runs; on again restarts the walk at id 1.
    ASSERT_EQ(sipSetGarbageCollection(ent, uFalse, 0, 0), sipRtn_OK);
    xui32 at = te->mRestCnt;
    run(500);
    EXPECT_EQ(te->mRestCnt, at);
    ASSERT_EQ(sipSetGarbageCollection(ent, uTrue, 600000, 1000), sipRtn_OK);
    EXPECT_EQ(te->mRestCnt, 1u);
}

TEST_F(TrsCollectTest, SwitchingTakesTheMessageStoreAlongAndRestartsInsteadOfAdding)
{
    start();
    SipMsgFactory* store = SipMsgFactory::sGetInstance();
    ASSERT_EQ(sipSetGarbageCollection(ent, uTrue, 1500, 1000), sipRtn_OK);
    EXPECT_NE(store->mGCTmrId, 0u);
    EXPECT_TRUE(store->mDoGC);
    xui32 first = te->mGarbageTmrId;
    ASSERT_EQ(sipSetGarbageCollection(ent, uTrue, 1500, 1000), sipRtn_OK);
    EXPECT_NE(te->mGarbageTmrId, first);
    BkTTm tm;
    EXPECT_NE(bkMTmGetUserTTm(w, first, &tm), bkRtn_SUCCESS);
    // 16 entries over 10 runs: one id per run, each run starting where the
    // last ended; a second timer would advance two slices per slot.
    EXPECT_EQ(te->mSearchCnt, 1u);
    run(200);
    EXPECT_EQ(te->mRestCnt, 2u);
    run(100);
    EXPECT_EQ(te->mRestCnt, 3u);

    // ttl 1500 counts whole seconds: collected once the seconds moved by 1.
    SipTrsId id = add();
    run(2000);
    EXPECT_NE(te->mFindTrs(id), nullptr);
    gSec += 1;
    run(2000);
    EXPECT_EQ(te->mFindTrs(id), nullptr);

    ASSERT_EQ(sipSetGarbageCollection(ent, uFalse, 0, 0), sipRtn_OK);
    EXPECT_EQ(te->mGarbageTmrId, 0u);
    EXPECT_EQ(store->mGCTmrId, 0u);
    EXPECT_FALSE(store->mDoGC);
}

TEST_F(TrsCollectTest, ACheckPeriodBelowOneSlotStartsNothing)
{
    start();
    EXPECT_EQ(sipSetGarbageCollection(ent, uTrue, 600000, 50), sipRtn_InvalParam);
    EXPECT_EQ(te->mGarbageTmrId, 0u);
    EXPECT_TRUE(te->mDoGarbageCollect);
    EXPECT_EQ(SipMsgFactory::sGetInstance()->mGCTmrId, 0u);
    EXPECT_EQ(sipSetGarbageCollection(ent, uFalse, 0, 0), sipRtn_OK);
    EXPECT_FALSE(te->mDoGarbageCollect);
}
