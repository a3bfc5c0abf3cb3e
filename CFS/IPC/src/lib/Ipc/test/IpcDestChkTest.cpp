// Reachability over a segment laid out and written by a manager-role view,
// with the environment configuration source; the loopback decision.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "IpcLinkTestUtil.h"

using namespace ipclt;

namespace {

// The host line in setDestEnv spells this id as a literal 30, so a change here must be made there
// too.
constexpr xBlockID kBlkTst = 30;

// The node of setNodeEnv plus block TST (3 instances) on the own host, a
// virtual server 10 on host 1 with block 26 only, and a cluster 3 without
// servers.
void setDestEnv(const NodeCfg& cfg)
{
    // Has to come first: the setenv calls below pass 1 as their last argument, which overwrites,
    // so they win over any value setNodeEnv gave the same names.
    setNodeEnv(cfg);
    std::string h = ipctest::hostName();
    setenv("X_BLOCK_L", "ZOVE ICSM ICRD TST", 1);
    // With a base port of 20000 this yields "30 20005 3": block id, port and number of instances.
    setenv("B_TST", (std::to_string(kBlkTst) + " " + std::to_string(cfg.base + 5) + " 3").c_str(), 1);
    setenv(("H_" + h).c_str(), "1 4 26 6 7 30", 1);
    setenv("X_SERVER_L", "VS10", 1);
    setenv("S_VS10", "10 1 1 26", 1);
    setenv("X_CLUST_L", "CE", 1);
    setenv("C_CE", "3 single 0", 1);
}

// Files a local block record for host 1 under the key {blk, inst}. Callers go on changing the
// record through the returned pointer, so a test can set link states or counters after the insert.
// Whatever is not set here starts as zero.
IpcLBlkInfo* putL(IpcShm* m, xBlockID blk, xInstID inst, IpcBlkState st)
{
    IpcLBlkInfo v{};
    v.mPhID = phId(1, blk, inst);
    v.mState = st;
    IpcLBlkInfoKey k{blk, inst};
    return m->mShmLBlkInfoHash->mInsert(&k, sizeof(k), &v);
}

// Failure lines of the checks themselves (the source logs its own).
int minLines(const ipctest::LogCapture& log)
{
    // Both marks must be on the same line for it to count. The && binds tighter than +=, so each
    // line adds 0 or 1.
    std::istringstream in(log.text());
    int                n = 0;
    for (std::string l; std::getline(in, l);)
        n += l.find("IpcDestChk.cpp") != std::string::npos && l.find(" MIN ") != std::string::npos;
    return n;
}

} // namespace

// Fills the segment through mgr and asks the questions through app, so each answer depends on what
// app reads from the shared records. The cases share one set of records; a case that needs another
// state changes it in its setup, and the loop undoes that before the next one.
TEST(DestChkTest, RulesAsOneTable)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        NodeCfg cfg;
        cfg.base = pickPorts(30);
        setDestEnv(cfg);
        // The manager view must exist before the application entity, which needs a segment to
        // attach to; the check on app->mShm below depends on it.
        IpcShm mgr(nullptr, IpcEntityChoice_IPCSM, phId(1, kBlkSm, 0));
        ASSERT_TRUE(mgr.mIsValid);
        Loop L;
        ASSERT_TRUE(L.start());
        IpcEntity* app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
        ASSERT_TRUE(app->mIsValid && app->mShm != nullptr);

        IpcLBlkInfo* own = putL(&mgr, kBlkApp, 0, IpcBlkState_ACTIVE);
        ASSERT_NE(own, nullptr);
        // The only channel set to CONNECTED for this block. The NotSpec case, which names no
        // channel, can succeed only by finding this one.
        own->mRdmChState[0] = IpcConnState_CONNECTED;
        ASSERT_NE(putL(&mgr, kBlkRdm, 0, IpcBlkState_ACTIVE), nullptr);
        // The three TST instances are chosen for the All case on channel 2. Instance 0 is SUSP and
        // passed over, instance 1 is the first ACTIVE one but its channel 2 is still INIT, and
        // instance 2 would pass. The expected answer is false, so the search must stop at instance
        // 1.
        ASSERT_NE(putL(&mgr, kBlkTst, 0, IpcBlkState_SUSP), nullptr);
        ASSERT_NE(putL(&mgr, kBlkTst, 1, IpcBlkState_ACTIVE), nullptr);
        IpcLBlkInfo* t2 = putL(&mgr, kBlkTst, 2, IpcBlkState_ACTIVE);
        ASSERT_NE(t2, nullptr);
        t2->mRdmChState[2] = IpcConnState_CONNECTED;
        // Host 2 through relay channel 0.
        IpcHostInfo hv{};
        hv.mHostID = 2;
        hv.mState = IpcHostState_INCOMP;
        IpcHostInfo* h2 = mgr.mShmHostInfoArray->mISet(&hv, 2, nullptr, uTrue);
        ASSERT_NE(h2, nullptr);
        // Relay 0 of host 1 is recorded as having an ACTIVE, connected counterpart on host 2. Both
        // peer arrays are indexed by host id, hence index 2. The remote cases need this path as
        // well as the host record.
        IpcRdmInfo* rv = new IpcRdmInfo{};
        rv->mHostID = 1;
        rv->mState = IpcBlkState_ACTIVE;
        rv->mPeerHostRdmBlkState[2] = IpcBlkState_ACTIVE;
        rv->mPeerHostRdmConnState[2] = IpcConnState_CONNECTED;
        ASSERT_NE(mgr.mShmRdmInfoArray->mISet(rv, 0, nullptr, uTrue), nullptr);
        delete rv;
        IpcGBlkInfo gv{};
        gv.mPhID = phId(2, kBlkApp, 0);
        gv.mState = IpcBlkState_ACTIVE;
        gv.mRdmChState[0] = IpcConnState_CONNECTED;
        // This table is keyed by the 4-byte value of the physical ID, host included, unlike the
        // local table with its {blk, inst} key.
        xui32 gk = gv.mPhID.value;
        ASSERT_NE(mgr.mShmGBlkInfoHash->mInsert(&gk, 4, &gv), nullptr);

        // The meaning of id follows choice: a host for 0, a virtual server for 1, a cluster for 2.
        // Among the special values used below, channel 15 is NotSpec, instance 254 is All and host
        // 253 means the own host.
        auto addr = [](xui8 choice, xui8 rdm, xui8 id, xui8 blk, xui8 inst) {
            return ipcAddrOf<IpcAddrID>(ipcAddrValue(choice, rdm, id, blk, inst));
        };
        // One question and its expected answer. A false answer with a null line must also be
        // silent, as for the server that lacks the block.
        struct Case {
            const char* name;
            IpcAddrID   a;
            std::function<void()> setup;
            bool        want;
            const char* line; // a line that must appear, or null
        } cases[] = {
            {"host 253 is local", addr(0, 0, 253, kBlkApp, 0), nullptr, true, nullptr},
            {"own host id is local", addr(0, 0, 1, kBlkApp, 0), nullptr, true, nullptr},
            {"NotSpec without relays", addr(0, 15, 1, kBlkApp, 0), [&] { app->mRdmConnMaxNum = 0; }, false,
             "for any of rdm ch, the dest["},
            {"NotSpec finds channel 0", addr(0, 15, 1, kBlkApp, 0), nullptr, true, nullptr},
            {"relay block once ACTIVE", addr(0, 1, 1, kBlkRdm, 0), nullptr, true, nullptr},
            {"instance All tests the first ACTIVE", addr(0, 2, 1, kBlkTst, 254), nullptr, false,
             "rdmChState[2](INIT) is Not CONNECTED"},
            {"remote INCOMP", addr(0, 0, 2, kBlkApp, 0), nullptr, true, nullptr},
            {"remote DISCONN", addr(0, 0, 2, kBlkApp, 0), [&] { h2->mState = IpcHostState_DISCONN; }, false,
             "state is Not available st(DISC)"},
            {"server without the block", addr(1, 0, 10, kBlkTst, 0), nullptr, false, nullptr},
            {"server with the block", addr(1, 0, 10, kBlkApp, 0), nullptr, true, nullptr},
            {"empty cluster, given", addr(2, 0, 3, kBlkApp, 0), nullptr, true, nullptr},
            {"empty cluster, All", addr(2, 0, 254, kBlkApp, 0), nullptr, true, nullptr},
            {"empty cluster, NotSpec", addr(2, 0, 255, kBlkApp, 0), nullptr, false, "is not OK"},
        };
        // Kept because one case sets the relay count to 0. Restoring it and the state of host 2
        // before each case makes the cases independent of their order.
        xui16 relays = app->mRdmConnMaxNum;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            app->mRdmConnMaxNum = relays;
            h2->mState = IpcHostState_INCOMP;
            // An empty std::function tests as false, so cases without a setup run on the restored
            // state.
            if (c.setup)
                c.setup();
            // Cleared for each case, so the count of exactly 1 below cannot include a line from an
            // earlier case.
            log.clear();
            EXPECT_EQ((bool)ipcUtilIsDestOK(app, c.a), c.want);
            if (c.line != nullptr) {
                EXPECT_EQ(log.count(c.line), 1) << c.line;
            }
            // A case that expects a particular line is left out here, since that line may itself
            // be one that minLines counts.
            if (c.want || c.line == nullptr) {
                EXPECT_EQ(minLines(log), 0);
            }
        }
        app->mRdmConnMaxNum = relays;
        // The router's form: the records given are judged alone.
        Boolean isLocal = uFalse;
        // Host 9 is not filed in the segment, so the address alone could not succeed. The answer
        // comes from own, which is ACTIVE with channel 0 CONNECTED, and isLocal is turned from
        // false to true.
        EXPECT_TRUE(ipcUtilIsDestOK(app, phId(9, kBlkApp, 0), 0, own, nullptr, &isLocal));
        EXPECT_TRUE(isLocal);
        dumpLogOnFailure(log);
        // The entity goes first, as it was built on the world of L and uses the segment that mgr
        // deletes last.
        delete app;
        L.stop();
        mgr.mDeleteShms();
    });
}

// Changes one condition at a time on a single message: first the destination address, then the
// connection passed in, then the presence of the loopback link.
TEST(DestChkTest, LoopbackAndStateMapping)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        NodeCfg cfg;
        Loop    L;
        ASSERT_TRUE(startNode(cfg, L));
        IpcEntity* app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
        ASSERT_TRUE(app->mIsValid && app->mLoopConn != nullptr);
        std::unique_ptr<IpcMsg> m(new IpcMsg);
        memset(&m->mHead, 0, sizeof(m->mHead));
        m->mHead.mDestID.value = ipcAddrValue(0, 3, 1, kBlkApp, 0);
        EXPECT_TRUE(ipcUtilIsForLoopBack(app, nullptr, m.get()));
        m->mHead.mDestID.value = ipcAddrValue(0, 3, 253, kBlkApp, 0);
        EXPECT_TRUE(ipcUtilIsForLoopBack(app, nullptr, m.get()));
        // Instance 254 means All. It covers this application too, but must not be short-circuited
        // to it alone.
        m->mHead.mDestID.value = ipcAddrValue(0, 3, 1, kBlkApp, 254);
        EXPECT_FALSE(ipcUtilIsForLoopBack(app, nullptr, m.get()));
        m->mHead.mDestID.value = ipcAddrValue(1, 3, 1, kBlkApp, 0);
        EXPECT_FALSE(ipcUtilIsForLoopBack(app, nullptr, m.get()));
        // The address is the virtual one just refused; passing the loopback connection itself
        // decides the matter whatever the address says.
        EXPECT_TRUE(ipcUtilIsForLoopBack(app, app->mLoopConn, m.get()));
        // Back to an address that was accepted above, so the false result below can only come from
        // the missing loopback link.
        m->mHead.mDestID.value = ipcAddrValue(0, 3, 1, kBlkApp, 0);
        IpcConn* loop = app->mLoopConn;
        app->mLoopConn = nullptr;
        EXPECT_FALSE(ipcUtilIsForLoopBack(app, nullptr, m.get()));
        // Put back so that the entity is deleted with the link it owned.
        app->mLoopConn = loop;

        log.clear();
        EXPECT_EQ(ipcUtilBkCTCPSt2IpcSt(bkCTCPStateBADDATA), IpcConnState_INIT);
        EXPECT_EQ(ipcUtilBkCTCPSt2IpcSt(bkCTCPStateFDMAX), IpcConnState_FDMAX);
        // One line for two conversions: BADDATA falls back to INIT and logs, FDMAX is mapped
        // silently. The logged function name differs from the one called here.
        EXPECT_EQ(log.count("<ipcUtilSkTCPSt2IpcSt> Invalid SkTCPState("), 1);
        EXPECT_EQ(ipcUtilGetMaxRdmNum4HostFromCfg(), 2u);
        delete app;
        L.stop();
    });
}

TEST(DestChkTest, SmallPredicates)
{
    // Only INIT tells the roles apart: a host in that state counts as running for relays and the
    // manager, but not for an application. The relay column serves both of those roles.
    struct {
        IpcHostState st;
        bool         app, relay;
    } hosts[] = {
        {IpcHostState_NULL, false, false},   {IpcHostState_INIT, false, true},     {IpcHostState_AVAIL, true, true},
        {IpcHostState_INCOMP, true, true},   {IpcHostState_DISCONN, false, false}, {IpcHostState_UNAVAIL, false, false},
    };
    for (auto& c : hosts) {
        IpcHostInfo h{};
        h.mState = c.st;
        EXPECT_EQ((bool)ipcUtilIsHostRunning(&h, IpcEntityChoice_App), c.app) << c.st;
        EXPECT_EQ((bool)ipcUtilIsHostRunning(&h, IpcEntityChoice_IPCRDM), c.relay) << c.st;
        EXPECT_EQ((bool)ipcUtilIsHostRunning(&h, IpcEntityChoice_IPCSM), c.relay) << c.st;
    }
    // Indexed by the numeric value of IpcBlkState, 0 to 4, so reordering or inserting an
    // enumerator means changing this table.
    bool running[] = {false, false, true, true, true};
    for (int s = 0; s < 5; s++)
        EXPECT_EQ((bool)ipcUtilIsBlkRunningSt((IpcBlkState)s), running[s]) << s;
    EXPECT_FALSE(ipcUtilIsVirtualAddr(ipcAddrOf<IpcAddrID>(ipcAddrValue(0, 1, 2, 3, 4))));
    EXPECT_TRUE(ipcUtilIsVirtualAddr(ipcAddrOf<IpcAddrID>(ipcAddrValue(2, 1, 2, 3, 4))));
}

// Counters and states sit in the same records, so the test gives both nonzero values and checks
// that only the counters go back to zero. The records are written through mgr and reset through
// app, which works because both see one segment.
TEST(DestChkTest, ResetShmStatisticsClearsCountersOnly)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        cfg.base = pickPorts(30);
        setNodeEnv(cfg);
        IpcShm mgr(nullptr, IpcEntityChoice_IPCSM, phId(1, kBlkSm, 0));
        ASSERT_TRUE(mgr.mIsValid);
        Loop L;
        ASSERT_TRUE(L.start());
        IpcEntity* app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
        ASSERT_TRUE(app->mIsValid);
        IpcHostInfo hv{};
        hv.mHostID = 1;
        hv.mState = IpcHostState_AVAIL;
        hv.mTxByte = hv.mSumRxPkt = 9;
        IpcHostInfo* h = mgr.mShmHostInfoArray->mISet(&hv, 1, nullptr, uTrue);
        IpcLBlkInfo* own = putL(&mgr, kBlkApp, 0, IpcBlkState_ACTIVE);
        ASSERT_TRUE(h != nullptr && own != nullptr);
        own->mStat.mRxPkt = 5;
        // A record filed under another key keeps its counters.
        IpcLBlkInfo* odd = putL(&mgr, kBlkApp, 1, IpcBlkState_ACTIVE);
        ASSERT_NE(odd, nullptr);
        // The key still says instance 1 while the content now says instance 2. The counter of 6
        // must survive the reset.
        odd->mPhID = phId(1, kBlkApp, 2);
        odd->mStat.mRxPkt = 6;
        ipcUtilResetShmStatistics(app);
        EXPECT_EQ(h->mTxByte, 0u);
        EXPECT_EQ(h->mSumRxPkt, 0u);
        EXPECT_EQ(h->mState, IpcHostState_AVAIL);
        EXPECT_EQ(own->mStat.mRxPkt, 0u);
        EXPECT_EQ(own->mState, IpcBlkState_ACTIVE);
        EXPECT_EQ(odd->mStat.mRxPkt, 6u);
        delete app;
        L.stop();
        mgr.mDeleteShms();
    });
}
