// The link manager: status merge, peer table, send routing by link type
// and the operations that depend on it.
#include "OaIfTestUtil.h"

using namespace oaiftest;

namespace {

// Drives the link manager mostly without real peers: report feeds transport events straight into
// the link's entity callback, send asks for a message to an address, and Agent records what gets
// through. Results are read from return codes, the agent's events, the peer table and counts of
// log lines, so the wording of those lines matters to the tests. SetUp brings up store, log and
// loop in that order, and start creates the link on them. A test that ends its link itself must
// set agent.oaIf to null, since TearDown terminates whatever link is still there.
class OaIfMgr : public acomtest::StoreTest {
protected:
    ipclt::Loop           loop;
    Agent                 agent;
    // A pointer, so that capture begins once the store is up and ends before the store goes down.
    acomtest::LogCapture* log = nullptr;

    void SetUp() override
    {
        StoreTest::SetUp();
        log = new acomtest::LogCapture(MOD_LIBOAMA);
        ASSERT_TRUE(loop.start());
    }
    void TearDown() override
    {
        // Runs while the loop is still alive, because the link was created on it.
        if (agent.oaIf != nullptr) {
            EXPECT_EQ(oaIfTerm(agent.oaIf), oaRtnSuccess);
        }
        agent.oaIf = nullptr;
        loop.stop();
        if (HasFailure())
            fprintf(stderr, "---- log ----\n%s\n", log->text().c_str());
        delete log;
        StoreTest::TearDown();
    }
    // A link without peers; the IPC transport gets no messaging entity.
    OaRtn start(OaIfType type)
    {
        OaIfInitOpt opt{};
        opt.mBk = loop.w;
        opt.mCbInfo = agent.cb();
        snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "ZOVE");
        opt.mIfType = type;
        // Port and listen flag stay zero from the initialiser, so the link does not ask for a
        // listening socket.
        snprintf(opt.mTcpInfo.mLocalHost.mName, sizeof(opt.mTcpInfo.mLocalHost.mName), "127.0.0.1");
        return oaIfInit(&opt, &agent.oaIf);
    }
    // Stands in for a transport: no connection exists, only the status the link is told about.
    void report(OaIfType transport, xui32 addr, OaIfEvent ev)
    {
        OaConnId id{};
        id.mValue = addr;
        OaIf::sEntityEventCb(transport, &id, ev, agent.oaIf);
    }
    OaRtn send(xui32 addr)
    {
        std::string b = bundle(oaMsgTypeResponse, addr, 513, 0, 256, "x");
        OaConnId    id{};
        id.mValue = addr;
        return oaIfSend(agent.oaIf, &id, reinterpret_cast<xuc8*>(b.data()), (xui32)b.size(), OA_IF_DEFAULT_MSG_ID);
    }
};

} // namespace

TEST_F(OaIfMgr, StatusMerge)
{
    ASSERT_EQ(start(oaIfTypeIpc_Tcp), oaRtnSuccess);
    const xui32 p = 0x07012903;
    struct Step {
        OaIfType  transport;
        OaIfEvent report;
        int       want; // event to the agent, -1 none
    };
    // The steps build on each other, so their order matters. With TCP connected, an IPC Init still
    // reaches the agent but the IPC Connected after it does not. Losing TCP stays silent while IPC
    // is connected, and only the loss of the second transport is passed on as Disconnected.
    const Step mixed[] = {
        {oaIfTypeTcp, oaIfEventInit, oaIfEventInit},
        {oaIfTypeTcp, oaIfEventConnected, oaIfEventConnected},
        {oaIfTypeIpc, oaIfEventInit, oaIfEventInit},
        {oaIfTypeIpc, oaIfEventConnected, -1},
        {oaIfTypeTcp, oaIfEventDisconnected, -1},
        {oaIfTypeIpc, oaIfEventDisconnected, oaIfEventDisconnected},
        // A repeated status changes nothing.
        {oaIfTypeIpc, oaIfEventDisconnected, -1},
        {oaIfTypeTcp, oaIfEventInit, oaIfEventInit},
        {oaIfTypeTcp, oaIfEventInit, -1},
    };
    for (size_t i = 0; i < sizeof(mixed) / sizeof(mixed[0]); i++) {
        size_t before = agent.events.size();
        report(mixed[i].transport, p, mixed[i].report);
        if (mixed[i].want < 0) {
            EXPECT_EQ(agent.events.size(), before) << "step " << i;
        } else {
            ASSERT_EQ(agent.events.size(), before + 1) << "step " << i;
            EXPECT_EQ(agent.events.back().event, (OaIfEvent)mixed[i].want) << "step " << i;
            EXPECT_EQ(agent.events.back().addr, p);
        }
    }
    EXPECT_EQ(log->count("same status(oaIfStatusDisconnected)"), 1);

    // Connected or Disconnected for a peer the table does not hold.
    const xui32 other = 0x07012904;
    // Init is the event that enters a peer into the table; these two must neither add one nor
    // reach the agent.
    report(oaIfTypeTcp, other, oaIfEventConnected);
    report(oaIfTypeIpc, other, oaIfEventDisconnected);
    OaConnId id{};
    id.mValue = other;
    EXPECT_EQ(agent.oaIf->mFindEntity(&id), nullptr);
    // Five of the nine steps above wanted an event, so the unknown peer has added none.
    EXPECT_EQ(agent.events.size(), 5u);
}

TEST_F(OaIfMgr, PeerTableGrowsAndComparesWholeAddress)
{
    ASSERT_EQ(start(oaIfTypeTcp), oaRtnSuccess);
    std::vector<OaIfEntity*> first;
    for (xui32 i = 0; i < 21; i++) {
        report(oaIfTypeTcp, 0x07012900 + i, oaIfEventInit);
        OaConnId id{};
        id.mValue = 0x07012900 + i;
        first.push_back(agent.oaIf->mFindEntity(&id));
        // Fatal, because a null kept here would equal a null found later and hide a lost peer.
        ASSERT_NE(first.back(), nullptr) << i;
    }
    // Room for 22 after 21 peers; the peer added further down fills the table exactly.
    EXPECT_EQ(agent.oaIf->mEntityList->mMaxEleNum, 22u);
    // Growth moved no peer.
    for (xui32 i = 0; i < 21; i++) {
        OaConnId id{};
        id.mValue = 0x07012900 + i;
        EXPECT_EQ(agent.oaIf->mFindEntity(&id), first[i]);
    }
    // The system byte alone tells two peers apart.
    report(oaIfTypeTcp, 0x08012900, oaIfEventInit);
    EXPECT_EQ(agent.count(0x08012900, oaIfEventInit), 1);
    EXPECT_EQ(agent.oaIf->mEntityList->mHoldNum, 22u);
}

// One table over the link types: which transports a send tries and whose
// result comes back. IPC has no messaging entity, TCP no collector.
TEST_F(OaIfMgr, SendRouting)
{
    struct Case {
        OaIfType    type;
        bool        known; // the peer is in the table
        OaRtn       want;
        int         ipcTries, tcpTries;
        const char* line;
    };
    // An unknown peer is refused before a transport is tried. With both transports in use, each is
    // tried once and the result is that of the one named second: Ipc_Tcp gives NotExist from TCP,
    // Tcp_Ipc gives InvalidState from IPC.
    const Case cases[] = {
        {oaIfTypeIpc, false, oaRtnFail, 0, 0, "not connected(connid:"},
        {oaIfTypeIpc, true, oaRtnInvalidState, 1, 0, nullptr},
        {oaIfTypeIpc_Tcp, false, oaRtnFail, 0, 0, "not connected(connid:"},
        {oaIfTypeIpc_Tcp, true, oaRtnNotExist, 1, 1, nullptr},
        {oaIfTypeTcp, false, oaRtnNotExist, 0, 0, "not exist (connid:"},
        {oaIfTypeTcp, true, oaRtnNotExist, 0, 1, nullptr},
        {oaIfTypeTcp_Ipc, false, oaRtnFail, 0, 0, "not connected(connid:"},
        {oaIfTypeTcp_Ipc, true, oaRtnInvalidState, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(oaUtilOaIfType2Str(c.type)) + (c.known ? " known" : " unknown"));
        ASSERT_EQ(start(c.type), oaRtnSuccess);
        if (c.known)
            report(c.type == oaIfTypeIpc ? oaIfTypeIpc : oaIfTypeTcp, 0x07012903, oaIfEventInit);
        // Drops the lines written by start and report, so the counts below belong to the send
        // alone.
        log->clear();
        EXPECT_EQ(send(0x07012903), c.want);
        // Each transport logs its own refusal, which makes the line count a count of tries.
        EXPECT_EQ(log->count("invalid ipc status("), c.ipcTries);
        EXPECT_EQ(log->count("not exist connid"), c.tcpTries);
        if (c.line != nullptr) {
            EXPECT_EQ(log->count(c.line), 1);
        }
        EXPECT_EQ(oaIfTerm(agent.oaIf), oaRtnSuccess);
        agent.oaIf = nullptr;
    }
}

TEST_F(OaIfMgr, OperationsByLinkType)
{
    ASSERT_EQ(start(oaIfTypeTcp), oaRtnSuccess);
    // An invalid address that must never be dereferenced; it serves to show whether the link keeps
    // it.
    IpcEntity* e = reinterpret_cast<IpcEntity*>(0x1000);
    EXPECT_EQ(oaIfSetIpcEntity(agent.oaIf, e), oaRtnSuccess);
    // The call succeeds on a TCP link, yet the pointer is not stored.
    EXPECT_EQ(agent.oaIf->mIpc->mIpc, nullptr);
    IpcEntity* got = nullptr;
    EXPECT_EQ(oaIfGetIpcEntity(agent.oaIf, &got), oaRtnInvalidState);
    EXPECT_EQ(log->count("invaid state(only ipc mode)"), 1);
    EXPECT_EQ(oaIfAddIpcMsgId(agent.oaIf, const_cast<xc8*>("X"), 5), oaRtnInvalidState);

    // A peer without a TCP connection: the table changes, then NotExist.
    const xui32 p = 0x07012903;
    report(oaIfTypeTcp, p, oaIfEventInit);
    OaConnId id{};
    id.mValue = p;
    // Only the low byte of the new host id goes into the address: 0x105 leaves 0x05, so 0x07012903
    // becomes 0x07012905.
    EXPECT_EQ(oaIfChgHostId(agent.oaIf, &id, 0x105), oaRtnNotExist);
    EXPECT_EQ(log->count("oaIf->mTcp->mFindEntity("), 1);
    EXPECT_EQ(agent.oaIf->mFindEntity(&id), nullptr);
    OaConnId moved{};
    moved.mValue = 0x07012905;
    EXPECT_NE(agent.oaIf->mFindEntity(&moved), nullptr);
    // id still holds the old address, which is no longer in the table after the change.
    EXPECT_EQ(oaIfChgHostId(agent.oaIf, &id, 5), oaRtnNotExist);
    EXPECT_EQ(oaIfTerm(agent.oaIf), oaRtnSuccess);
    agent.oaIf = nullptr;

    // Forwarded on a link that also uses IPC: the transport has no entity.
    ASSERT_EQ(start(oaIfTypeTcp_Ipc), oaRtnSuccess);
    log->clear();
    EXPECT_EQ(oaIfGetIpcEntity(agent.oaIf, &got), oaRtnInvalidState);
    EXPECT_EQ(log->count("invalid ipc status(oaIfStatusInit)"), 1);
    EXPECT_EQ(oaIfSetIpcEntity(agent.oaIf, e), oaRtnSuccess);
    EXPECT_EQ(agent.oaIf->mIpc->mIpc, nullptr);

    EXPECT_EQ(oaIfSend(nullptr, &id, nullptr, 0, 0), oaRtnInvalidParm);
    EXPECT_EQ(oaIfTerm(nullptr), oaRtnInvalidParm);
    EXPECT_EQ(oaIfInit(nullptr, nullptr), oaRtnInvalidParm);
}

TEST_F(OaIfMgr, TermLeavesNothing)
{
    int port = ipclt::pickPorts(1);
    // The log keeps its descriptor once it has written.
    EXPECT_EQ(oaIfTerm(nullptr), oaRtnInvalidParm);
    // Taken before the link and the client socket exist, as the baseline for the count at the end.
    int fds = openFds();
    // Listening, one accepted peer and one collector that never answers.
    OaIfConnInfo c{};
    snprintf(c.mBlkInfo.mName, sizeof(c.mBlkInfo.mName), "OAMC");
    snprintf(c.mHostInfo.mName, sizeof(c.mHostInfo.mName), "127.0.0.1");
    c.mHostInfo.mPort = (xui16)(port + 1);
    c.mSysId = 255;
    OaIfInitOpt opt{};
    opt.mBk = loop.w;
    opt.mCbInfo = agent.cb();
    snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "ZOVE");
    opt.mConnList = OaIfConnList{1, &c, nullptr};
    opt.mIfType = oaIfTypeTcp_Ipc;
    snprintf(opt.mTcpInfo.mLocalHost.mName, sizeof(opt.mTcpInfo.mLocalHost.mName), "127.0.0.1");
    opt.mTcpInfo.mLocalHost.mPort = (xui16)port;
    opt.mTcpInfo.mIsListen = uTrue;
    ASSERT_EQ(oaIfInit(&opt, &agent.oaIf), oaRtnSuccess);
    // The client may connect only once the listening socket is up.
    ASSERT_TRUE(listening(loop, agent.oaIf));
    int peer = tcpConnect(port);
    ASSERT_GE(peer, 0);
    // The configured collector and the accepted peer; both must exist before the link ends, or
    // there would be less to release.
    ASSERT_TRUE(until(loop, [&] { return agent.oaIf->mTcp->mEntityList->length == 2; }, 200));
    EXPECT_EQ(oaIfTerm(agent.oaIf), oaRtnSuccess);
    agent.oaIf = nullptr;
    // The test's own socket has to go too before descriptors are compared.
    close(peer);
    EXPECT_EQ(openFds(), fds);
    // No timer of the link runs on.
    size_t n = agent.events.size();
    loop.advance(12000);
    EXPECT_EQ(agent.events.size(), n);
}
