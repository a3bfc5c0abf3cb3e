// The call pool across processes through the replication client and the
// daemon stand-in: two instances of the block, forked, each take calls in
// the same cluster; every change reaches the daemon, and after a sync the
// mate's rows equal the active pool byte for byte.
#include "GssTestUtil.h"

#include <poll.h>
#include <sys/wait.h>

#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"

using namespace gsst;

namespace {

constexpr key_t kActive = 0x5CA1A001, kMate = 0x5CA1A002;
constexpr xui8  kClust = 2;
constexpr xui32 kSlots = 128;
constexpr int   kPerInstance = 50;

SipCapaInfo capa(key_t key, void* gss, xui8 inst)
{
    SipCapaInfo c{};
    c.mMaxCallNum = kSlots;
    c.mCallShmKey = key;
    c.mCallTableId[0] = 0x21FF0020;
    c.mClustNum = 1;
    c.mClustIDs[0] = kClust;
    c.mGssHandler = gss;
    c.mInstID = inst;
    c.mCreateShm = inst == 0 ? uTrue : uFalse;
    return c;
}

void removeSeg(key_t key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Sum of the change records the daemon printed.
unsigned changes(Ridu& d)
{
    unsigned n = 0;
    for (auto& l : d.with("MSG CHG_INFO"))
        n += parseMsg(l).cnt;
    return n;
}

class SipCallRepl : public ClientTest {
protected:
    void TearDown() override
    {
        ClientTest::TearDown();
        removeSeg(kActive);
        removeSeg(kMate);
    }

    // One instance: its own client, the pool (instance 0 creates it), its
    // calls each taken, filled and reported; it stays until told to go and
    // leaves the segment behind, as a process that ends does.
    pid_t instance(xui8 inst, int stopFd)
    {
        pid_t pid = fork();
        if (pid != 0)
            return pid;
        GssEntity* e = init();
        if (e == nullptr || !connected(e))
            _exit(1);
        SipCallCtxMgr* m = new SipCallCtxMgr();
        SipCapaInfo    c = capa(kActive, e, inst);
        if (!m->mInit(&c) || !m->mOpen(c.mCreateShm))
            _exit(2);
        g_sipCallCtxEnv.mCtxMgr = m;
        // The client drops a notice of the row it reported last, so the
        // calls are taken first and filled after.
        SipCallCtx* ctx[kPerInstance] = {};
        for (int i = 0; i < kPerInstance; i++) {
            char tag[32];
            snprintf(tag, sizeof(tag), "i%u-%d", inst, i);
            if (!sipCallGetCtx(kClust, inst, &ctx[i]) ||
                !sipCallInitCtx(ctx[i], sipCallType_Term, 0x1000 + i, sipCallState_Confirmed, tag, "from"))
                _exit(3);
        }
        for (int i = 0; i < kPerInstance; i++) {
            snprintf(ctx[i]->origReqUri, sizeof(ctx[i]->origReqUri), "sip:user%d@example.com", i);
            if (!sipCallSyncCtx(ctx[i]))
                _exit(4);
        }
        if (!gssAppCommit(e))
            _exit(5);
        loop->pumpUntil([&] { return readable(stopFd); }, 60000);
        _exit(0);
    }
};

TEST_F(SipCallRepl, TwoInstancesReachTheMateRowForRow)
{
    removeSeg(kActive);
    removeSeg(kMate);
    makeStore(0x5CA1C201, portParam(47141));
    SipCallCtxMgr mate;
    SipCapaInfo   mc = capa(kMate, nullptr, 0);
    ASSERT_TRUE(mate.mInit(&mc));
    ASSERT_TRUE(mate.mOpen(uTrue));

    char map[64];
    snprintf(map, sizeof(map), "0x%x=0x%x", (unsigned)kActive, (unsigned)kMate);
    Ridu d({"--mate", map});
    ASSERT_TRUE(d.waitFor("LISTEN"));

    // The daemon serves one client at a time: instance 1 comes once
    // instance 0's changes are all in.
    unsigned want = 0;
    for (xui8 inst = 0; inst < 2; inst++) {
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        pid_t pid = instance(inst, stop[0]);
        ASSERT_GT(pid, 0);
        want += 2 * kPerInstance; // taken, filled
        bool all = d.waitFor("ACCEPT", inst + 1) && d.waitFor("COPY tblId", inst + 1);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealWaitMs);
        while (all && changes(d) < want && std::chrono::steady_clock::now() < end)
            usleep(1000);
        (void)!write(stop[1], "x", 1);
        int st = 0;
        waitpid(pid, &st, 0);
        close(stop[0]);
        close(stop[1]);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "instance " << (int)inst << " status " << st;
        ASSERT_TRUE(all) << d.all();
        ASSERT_EQ(changes(d), want) << d.all();
        ASSERT_TRUE(d.waitFor("CLOSED", inst + 1)) << d.all();
    }
    EXPECT_FALSE(d.has("VIOLATION")) << d.all();
    EXPECT_FALSE(d.has("CHG FAIL")) << d.all();
    EXPECT_FALSE(d.has("COPY FAIL")) << d.all();

    d.cmd("sync noflag");
    ASSERT_TRUE(d.waitFor("SYNC done")) << d.all();
    SipCallCtxMgr active;
    SipCapaInfo   ac = capa(kActive, nullptr, 1);
    ASSERT_TRUE(active.mInit(&ac));
    ASSERT_TRUE(active.mOpen(uFalse));
    EXPECT_EQ(active.mShmUId->mGetHoldEleNum(kClust), 2u * kPerInstance);
    CallShmUId_2_* a = active.mShmUId->sPart(kClust, "test");
    CallShmUId_2_* m = mate.mShmUId->sPart(kClust, "test");
    ASSERT_TRUE(a && m);
    int insts[2] = {0, 0};
    for (xui32 i = 0; i < kSlots; i++) {
        CallShmUId_2_Ele *ea = nullptr, *em = nullptr;
        ASSERT_TRUE(a->mFindEle(i, &ea) && m->mFindEle(i, &em));
        EXPECT_EQ(memcmp(ea, em, sizeof(*ea)), 0) << "row " << i;
        if (ea->mIsUsed)
            insts[ea->mBase.instId]++;
    }
    EXPECT_EQ(insts[0], kPerInstance);
    EXPECT_EQ(insts[1], kPerInstance);
    active.mTerm();
}

// The daemon copies rows with or without the rebuild mark; the take-over's
// load counts them alike, keeps the answered calls and the next call takes a
// free slot.
TEST_F(SipCallRepl, ALoadCountsRowsCopiedWithOrWithoutTheMark)
{
    removeSeg(kActive);
    removeSeg(kMate);
    makeStore(0x5CA1C202, portParam(47142));
    SipCallCtxMgr mate;
    SipCapaInfo   mc = capa(kMate, nullptr, 0);
    ASSERT_TRUE(mate.mInit(&mc));
    ASSERT_TRUE(mate.mOpen(uTrue));
    char map[64];
    snprintf(map, sizeof(map), "0x%x=0x%x", (unsigned)kActive, (unsigned)kMate);
    Ridu d({"--mate", map});
    ASSERT_TRUE(d.waitFor("LISTEN"));
    GssEntity* e = init();
    ASSERT_TRUE(connected(e));
    SipCallCtxMgr active;
    SipCapaInfo   ac = capa(kActive, e, 0);
    ASSERT_TRUE(active.mInit(&ac));
    ASSERT_TRUE(active.mOpen(uTrue));
    ASSERT_TRUE(d.waitFor("COPY tblId", 1, loop)) << d.all();
    g_sipCallCtxEnv.mCtxMgr = &active;
    const SipCallState states[] = {sipCallState_Confirmed, sipCallState_Early, sipCallState_Confirmed,
                                   sipCallState_Proceeding, sipCallState_Confirmed};
    // Taken first and filled after, as the client drops a repeated notice.
    SipCallCtx* taken[5] = {};
    for (SipCallCtx*& c : taken)
        ASSERT_TRUE(sipCallGetCtx(kClust, 0, &c));
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(sipCallInitCtx(taken[i], sipCallType_Term, 0x2000 + i, states[i], "tt", "ft"));
        ASSERT_TRUE(sipCallSyncCtx(taken[i]));
    }
    ASSERT_TRUE(gssAppCommit(e));
    // Each call taken, then filled.
    loop->pumpUntil([&] { return changes(d) >= 10; });
    ASSERT_EQ(changes(d), 10u) << d.all();

    std::vector<std::vector<SipCallId>> loaded;
    for (const char* mode : {"sync noflag", "sync"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(mate.mShmUId->mClean(kClust));
        d.cmd(mode);
        ASSERT_TRUE(d.waitFor("SYNC done", (int)loaded.size() + 1)) << d.all();
        g_sipCallCtxEnv.mCtxMgr = &mate;
        SipCallDataMgr dm;
        dm.mCallCtxMgr = &mate;
        dm.mLoadCallCtx(kClust, 0);
        dm.mCallCtxMgr = nullptr;
        EXPECT_EQ(mate.mShmUId->mGetHoldEleNum(kClust), 3u);
        std::vector<SipCallId> ids;
        std::vector<xi32>      used;
        SipCallCtx*            c = nullptr;
        xi32                   uid = 0;
        mate.mShmUId->mRewind(kClust);
        while (mate.mShmUId->mNext(kClust, &c, &uid)) {
            ids.push_back(c->callId);
            used.push_back(uid);
            EXPECT_EQ(c->callState, sipCallState_Confirmed);
        }
        loaded.push_back(ids);
        SipCallCtx* next = nullptr;
        ASSERT_TRUE(sipCallGetCtx(kClust, 0, &next));
        EXPECT_EQ(std::find(used.begin(), used.end(), sipCallIdUid(next->callId)), used.end());
        EXPECT_EQ(mate.mShmUId->mGetHoldEleNum(kClust), 4u);
    }
    EXPECT_EQ(loaded[0], loaded[1]);
    EXPECT_FALSE(d.has("SYNC FAIL")) << d.all();
    g_sipCallCtxEnv.mCtxMgr = nullptr;
    active.mTerm();
}

} // namespace
