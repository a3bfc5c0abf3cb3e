// The call pool: sizes, creator and attachers, the completion wait, a
// restarted creator, replication registration and change records.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "SipCallTestUtil.h"
#include "UTestSupport.h"

namespace {

using namespace calltest;

int  gSleeps = 0;
void countSleep() { gSleeps++; }

// A shared memory segment outlives its process, so the key is cleared before and after each test.
// The sleep hook and the retry count are static and would otherwise leak into other tests.
class SipCallShm : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeSeg(kKey);
        gSleeps = 0;
        UShmHandler::sSleep = countSleep;
        SipCallCtxMgr::sMaxRetryCnt = 3;
    }
    void TearDown() override
    {
        UShmHandler::sSleep = mSavedSleep;
        SipCallCtxMgr::sMaxRetryCnt = 10;
        removeSeg(kKey);
    }
    // Initialised when the fixture is constructed, before SetUp replaces the hook, so it holds the
    // real sleep function.
    UShmHandler::SleepFn mSavedSleep = UShmHandler::sSleep;
};

TEST_F(SipCallShm, RegionIsHeadPlusOnePartPerCluster)
{
    // Each cluster takes 168 + 1504 * 100 = 150568 bytes; two of them and the 264 byte head make
    // 301400.
    EXPECT_EQ(SipCallCtxMgr::sTableSize(2, 100), 264u + 2u * (168u + 1504u * 100u));
    {
        Pool p;
        ASSERT_TRUE(p.open(capa(100, {3, 7}), uTrue));
        // The segment is 32 bytes larger than the table it holds: 301400 + 32 = 301432.
        EXPECT_EQ(segSize(kKey), 301432u);
        EXPECT_EQ(p.mgr.mTableSize, 301400u);
        SipCallCtx* c = nullptr;
        ASSERT_TRUE(sipCallGetCtx(7, 0, &c));
        EXPECT_EQ(sipCallIdClustId(c->callId), 7);
        // Slot numbers start at 1, not 0.
        EXPECT_EQ(sipCallIdUid(c->callId), 1);
        EXPECT_EQ(p.mgr.mShmUId->mGetHoldEleNum(7), 1u);
        EXPECT_FALSE(sipCallGetCtx(9, 0, &c)) << "a cluster without a part";
    }
    Pool p;
    ASSERT_TRUE(p.open(capa(100, {}), uTrue));
    EXPECT_EQ(p.mgr.mTableSize, 264u);
    EXPECT_EQ(segSize(kKey), 264u + 32u);
}

TEST_F(SipCallShm, AttacherWaitsForATableThatNeverCompletes)
{
    // A segment of the right size whose table is never laid out.
    UShmHandler h;
    // The size matches what the attacher expects for one cluster of 4 calls, so only the
    // unfinished layout can stop it.
    ASSERT_TRUE(h.mOpen(kKey, SipCallCtxMgr::sTableSize(1, 4), uTrue));
    ULogCapture   log("callshm", LOG_MAJ);
    SipCallCtxMgr m;
    SipCapaInfo   c = capa(4, {1});
    ASSERT_TRUE(m.mInit(&c));
    EXPECT_FALSE(m.mOpen(uFalse));
    EXPECT_TRUE(log.has("<SipCallCtxMgr::mOpen> polling timeout. err(")) << log.text();
    // One sleep for each retry that sMaxRetryCnt allows.
    EXPECT_EQ(gSleeps, 3);
    EXPECT_EQ(m.mShmUId, nullptr);
    EXPECT_EQ(m.mShm.mShmHead, nullptr) << "the handle is closed";
}

TEST_F(SipCallShm, AttacherOfAnotherTableIdTimesOut)
{
    Pool creator;
    ASSERT_TRUE(creator.open(capa(4, {1}), uTrue));
    SipCallCtxMgr m;
    // Everything agrees with the creator except the table id, which the attacher treats like a
    // table not yet complete and waits for.
    SipCapaInfo   c = capa(4, {1}, nullptr, kTblId + 1);
    ASSERT_TRUE(m.mInit(&c));
    EXPECT_FALSE(m.mOpen(uFalse));
    EXPECT_EQ(gSleeps, 3);
    // -1 takes whatever the creator stored.
    c = capa(4, {1}, nullptr, -1);
    ASSERT_TRUE(m.mInit(&c));
    EXPECT_TRUE(m.mOpen(uFalse));
    m.mTerm();
}

// The child fills three slots and dies without closing the pool. The parent then opens the same
// key as creator and must find the calls intact.
TEST_F(SipCallShm, RestartedCreatorKeepsTheCalls)
{
    Pipe  ids;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SipCallCtxMgr* m = new SipCallCtxMgr(); // never closed: the process dies
        SipCapaInfo    c = capa(4, {1});
        if (!m->mInit(&c) || !m->mOpen(uTrue))
            _exit(1);
        // sipCallGetCtx reaches the pool through this global, so it must be set before the first
        // call is taken.
        g_sipCallCtxEnv.mCtxMgr = m;
        for (int i = 0; i < 3; i++) {
            SipCallCtx* ctx = nullptr;
            if (!sipCallGetCtx(1, 0, &ctx))
                _exit(2);
            ids.putU64(ctx->callId);
        }
        // Leaves without running destructors or exit handlers, so nothing cleans up the segment.
        // Codes 1 and 2 tell a failed open from a failed allocation.
        _exit(0);
    }
    std::vector<SipCallId> want(3);
    for (auto& id : want)
        ASSERT_TRUE(ids.getU64(&id));
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    Pool p;
    ASSERT_TRUE(p.open(capa(4, {1}), uTrue));
    // Although opened as creator, the pool attaches to the segment already there, and the count of
    // used slots survives with it.
    EXPECT_FALSE(p.mgr.mShm.mIsCreated);
    EXPECT_EQ(p.mgr.mShmUId->mGetHoldEleNum(1), 3u);
    for (SipCallId id : want) {
        SipCallCtx* c = nullptr;
        EXPECT_TRUE(sipCallFindCtx(id, &c)) << std::hex << id;
    }
}

TEST_F(SipCallShm, ReplicationIsRegisteredAfterLayoutAndSeesEveryChange)
{
    {
        Pool p;
        // Set up before the pool opens, because the registration happens during the open.
        Repl r(&p.mgr);
        ASSERT_TRUE(p.open(capa(4, {2}, fakeGss()), uTrue));
        EXPECT_EQ(Repl::sAddCalls, 1);
        EXPECT_EQ(Repl::sAddKey, kKey);
        EXPECT_EQ(Repl::sAddSize, SipCallCtxMgr::sTableSize(1, 4));
        EXPECT_EQ(Repl::sAddOff, 0);
        EXPECT_TRUE(Repl::sAddAfterLayout);
        SipCallCtx* c = nullptr;
        ASSERT_TRUE(sipCallGetCtx(2, 0, &c));
        // Writing the field alone records no change; sipCallSyncCtx reports it as the Update.
        c->callState = sipCallState_Confirmed;
        ASSERT_TRUE(sipCallSyncCtx(c));
        ASSERT_TRUE(sipCallRemoveCtxNoDlgUnbind(c, uFalse));
        ASSERT_EQ(Repl::sSeen.size(), 3u);
        // Taking, syncing and removing a call leave one record each, in this order.
        const GenShmOp ops[] = {genShmOp_Set, genShmOp_Update, genShmOp_Reset};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(Repl::sSeen[i].op, ops[i]);
            EXPECT_EQ(Repl::sSeen[i].clust, 2u);
            EXPECT_EQ(Repl::sSeen[i].idx, 0u) << "slot 1 is row 0";
        }
    }
    Pool p;
    Repl r(&p.mgr);
    // Without the handle in the capacity info nothing is registered, yet syncing still succeeds.
    ASSERT_TRUE(p.open(capa(4, {2}), uTrue));
    SipCallCtx* c = nullptr;
    ASSERT_TRUE(sipCallGetCtx(2, 0, &c));
    EXPECT_TRUE(sipCallSyncCtx(c));
    EXPECT_EQ(Repl::sAddCalls, 0);
    EXPECT_TRUE(Repl::sSeen.empty());
}

TEST_F(SipCallShm, StoringOverAUsedSlotFailsAndKeepsIt)
{
    Pool p;
    ASSERT_TRUE(p.open(capa(4, {2}), uTrue));
    SipCallCtx* c = nullptr;
    ASSERT_TRUE(sipCallGetCtx(2, 0, &c));
    SipCallCtx before = *c;
    SipCallCtx other = *c;
    // Flips bits 32 to 39 only, so the record differs from the stored one while the low half of
    // the id stays the same.
    other.callId ^= 0xFF00000000ull;
    other.callState = sipCallState_Released;
    EXPECT_FALSE(sipCallSetCtx(2, sipCallIdUid(c->callId), &other));
    EXPECT_EQ(memcmp(c, &before, sizeof(before)), 0);
    // A free slot takes the whole record.
    EXPECT_TRUE(sipCallSetCtx(2, 3, &other));
    SipCallCtx* got = nullptr;
    ASSERT_TRUE(p.mgr.mShmUId->mFind(2, 3, &got));
    EXPECT_EQ(memcmp(got, &other, sizeof(other)), 0);
}

} // namespace
