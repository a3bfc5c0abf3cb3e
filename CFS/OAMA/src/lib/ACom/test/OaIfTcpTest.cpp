// The TCP transport under the manager: register frames, reconnection,
// refused connection requests, sizes and the listening side.
#include "OaIfTestUtil.h"

using namespace oaiftest;

namespace {

class OaIfTcpLink : public acomtest::StoreTest {
protected:
    ipclt::Loop               loop;
    Agent                     agent;
    acomtest::LogCapture*     log = nullptr;
    std::vector<OaIfConnInfo> conns;

    void SetUp() override
    {
        StoreTest::SetUp();
        log = new acomtest::LogCapture(MOD_LIBOAMA);
        ASSERT_TRUE(loop.start());
    }
    void TearDown() override
    {
        if (agent.oaIf != nullptr) {
            EXPECT_EQ(oaIfTerm(agent.oaIf), oaRtnSuccess);
        }
        agent.oaIf = nullptr;
        oaIfTcpSetReqConnFn(nullptr);
        loop.stop();
        if (HasFailure())
            fprintf(stderr, "---- log ----\n%s\n", log->text().c_str());
        delete log;
        StoreTest::TearDown();
    }

    void addColl(const char* host, int port)
    {
        OaIfConnInfo c{};
        snprintf(c.mBlkInfo.mName, sizeof(c.mBlkInfo.mName), "OAMC");
        c.mBlkInfo.mInstId = (xui32)conns.size() % 2;
        snprintf(c.mHostInfo.mName, sizeof(c.mHostInfo.mName), "%s", host);
        c.mHostInfo.mPort = (xui16)port;
        c.mSysId = 255;
        conns.push_back(c);
    }
    xui32 collAddr(size_t i)
    {
        OaBlkPhy a{};
        EXPECT_EQ(oaUtilBlkInfo2BlkPhy(&conns[i].mBlkInfo, &a, 255, 0), oaRtnSuccess);
        return a.mValue;
    }
    xui32 myAddr()
    {
        OaIfBlkInfo b{};
        snprintf(b.mName, sizeof(b.mName), "ZOVE");
        OaBlkPhy a{};
        EXPECT_EQ(oaUtilBlkInfo2BlkPhy(&b, &a, 255, 0), oaRtnSuccess);
        return a.mValue;
    }
    OaRtn start(OaIfType type, bool listen = false, int lport = 0)
    {
        OaIfInitOpt opt{};
        opt.mBk = loop.w;
        opt.mCbInfo = agent.cb();
        snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "ZOVE");
        opt.mConnList.mConnNum = (xui32)conns.size();
        opt.mConnList.mConnInfo = conns.data();
        opt.mIfType = type;
        snprintf(opt.mTcpInfo.mLocalHost.mName, sizeof(opt.mTcpInfo.mLocalHost.mName), "127.0.0.1");
        opt.mTcpInfo.mLocalHost.mPort = (xui16)lport;
        opt.mTcpInfo.mIsListen = listen ? uTrue : uFalse;
        return oaIfInit(&opt, &agent.oaIf);
    }
    OaRtn sendTo(xui32 addr, const std::string& b)
    {
        OaIfTxBuffer tx{};
        EXPECT_EQ(oaIfGetTxBuffer(agent.oaIf, &tx), oaRtnSuccess);
        EXPECT_EQ(tx.mBuffLen, OA_IF_TX_BUFF_LEN);
        memcpy(tx.mBuff, b.data(), b.size());
        OaConnId id{};
        id.mValue = addr;
        return oaIfSend(agent.oaIf, &id, tx.mBuff, (xui32)b.size(), OA_IF_DEFAULT_MSG_ID);
    }
    bool wait(const std::function<bool()>& done, int passes = 2000) { return until(loop, done, passes); }
};

// A response body of n bytes: an empty report and filler behind it.
std::string resBody(size_t n)
{
    return std::string(sizeof(OaMsgBdAmRes), '\0') + pattern(n - sizeof(OaMsgBdAmRes));
}

// What the TCP transport reports, before the manager merges it.
std::vector<Event> tcpReports;
OaRtn spyEvent(OaIfType type, OaConnId* id, OaIfEvent ev, void* up)
{
    tcpReports.push_back({id->mValue, ev});
    return OaIf::sEntityEventCb(type, id, ev, up);
}

bool refuseAll = false;
BkRtn refusingReq(BkCTCPEntity* e, BkIPvMode m, xc8* host, xui16 port, xc8* lh, xui16 lp, void* up,
                  BkCTCPReqConnOpt* opt, BkCTCPConn** pp)
{
    if (refuseAll)
        return bkRtn_BADVAL;
    return bkCTCPRequestConnection(e, m, host, port, lh, lp, up, opt, pp);
}

} // namespace

// A collector of the node's own making, written in Python, sees the 44-byte
// register frame first and its hand-made bundle reaches the agent unchanged.
TEST_F(OaIfTcpLink, RegisterFrameToIndependentCollector)
{
    if (acomtest::runCmd("command -v python3") != 0)
        GTEST_SKIP() << "python3 missing";
    int port = ipclt::pickPorts(1);
    addColl("127.0.0.1", port);
    std::string mine = bundle(oaMsgTypeRequest, myAddr(), oaModIdAlTst, collAddr(0), 515, pattern(37), 9);
    Proc        py;
    ASSERT_TRUE(py.start({"/usr/bin/env", "python3", ZOVE_TEST_DATA_DIR "/OaIfPyCollector.py", std::to_string(port), hexOf(mine)}));
    ASSERT_TRUE(waitCount(py, "READY", 1));
    ASSERT_EQ(start(oaIfTypeTcp), oaRtnSuccess);
    ASSERT_TRUE(wait([&] { return agent.recvs.size() == 1; })) << lastLine(py, "");
    char want[160];
    snprintf(want, sizeof(want), "HEAD 0300002c WORDS 1 24 0 0 6 %u 2048 %u 2048 0", collAddr(0), myAddr());
    EXPECT_EQ(lastLine(py, "HEAD"), want);
    EXPECT_EQ(lastLine(py, "EXTRA"), "EXTRA 0");
    EXPECT_EQ(agent.recvs[0].bundle, mine);
    EXPECT_EQ(agent.recvs[0].msgId, 0xFFFFFFFFu);
    EXPECT_EQ(agent.recvs[0].addr, collAddr(0));
    ASSERT_EQ(agent.events.size(), 2u);
    EXPECT_EQ(agent.events[0].event, oaIfEventInit);
    EXPECT_EQ(agent.events[1].event, oaIfEventConnected);
    py.send("end");
}

// Two collectors, one accepting: events, a fresh register frame on every
// connection, sends during a loss and the size limit of a frame.
TEST_F(OaIfTcpLink, ReconnectsAndRegistersOnEveryConnection)
{
    int base = ipclt::pickPorts(2);
    addColl("127.0.0.1", base);
    addColl("127.0.0.1", base + 1);
    Proc a, b;
    char addrA[16], addrB[16];
    snprintf(addrA, sizeof(addrA), "0x%08x", collAddr(0));
    snprintf(addrB, sizeof(addrB), "0x%08x", collAddr(1));
    ASSERT_TRUE(a.start({OAMC_SIM_PATH, "--listen", std::to_string(base), "--addr", addrA}));
    ASSERT_TRUE(b.start({OAMC_SIM_PATH, "--listen", std::to_string(base + 1), "--addr", addrB}));
    ASSERT_TRUE(waitCount(a, "READY", 1) && waitCount(b, "READY", 1));
    b.send("close");
    ASSERT_TRUE(waitCount(b, "CMD ok close", 1));

    ASSERT_EQ(start(oaIfTypeTcp), oaRtnSuccess);
    EXPECT_EQ(agent.count(collAddr(0), oaIfEventInit), 1);
    EXPECT_EQ(agent.count(collAddr(1), oaIfEventInit), 1);
    ASSERT_TRUE(wait([&] { return agent.count(collAddr(0), oaIfEventConnected) == 1; }));
    ASSERT_TRUE(waitCount(a, "REG t=", 1));
    EXPECT_EQ(agent.count(collAddr(1), oaIfEventConnected), 0);
    // Never connected yet.
    EXPECT_EQ(sendTo(collAddr(1), bundle(oaMsgTypeResponse, collAddr(1), 513, myAddr(), 256, "x")), oaRtnInvalidState);

    // A loss, then a new connection with a new register frame and no Init.
    a.send("drop");
    ASSERT_TRUE(wait([&] { return agent.count(collAddr(0), oaIfEventDisconnected) == 1; }));
    ASSERT_TRUE(wait([&] { return agent.count(collAddr(0), oaIfEventConnected) == 2; }));
    ASSERT_TRUE(waitCount(a, "REG t=", 2));
    EXPECT_EQ(a.count("CONN t="), 2);
    EXPECT_EQ(agent.count(collAddr(0), oaIfEventInit), 1);

    // Between close and listen: the entity is established, the stream is down.
    a.send("close");
    ASSERT_TRUE(wait([&] { return agent.count(collAddr(0), oaIfEventDisconnected) == 2; }));
    EXPECT_EQ(sendTo(collAddr(0), bundle(oaMsgTypeResponse, collAddr(0), 513, myAddr(), 256, "x")), oaRtnFail);
    a.send("listen");
    ASSERT_TRUE(wait([&] { return agent.count(collAddr(0), oaIfEventConnected) == 3; }, 5000));
    ASSERT_TRUE(waitCount(a, "REG t=", 3));

    // Unknown address: nothing leaves.
    EXPECT_EQ(sendTo(0x01020304, bundle(oaMsgTypeResponse, 0x01020304, 513, myAddr(), 256, "x")), oaRtnNotExist);

    // The largest frame body arrives whole; one byte more is refused.
    std::string big = bundle(oaMsgTypeResponse, collAddr(0), 513, myAddr(), 256, resBody(OA_IF_TCP_BUNDLE_MAX - 40), 2);
    ASSERT_EQ(big.size(), 64996u);
    EXPECT_EQ(sendTo(collAddr(0), big), oaRtnSuccess);
    std::string tooBig = bundle(oaMsgTypeResponse, collAddr(0), 513, myAddr(), 256, resBody(64997 - 40), 3);
    EXPECT_EQ(sendTo(collAddr(0), tooBig), oaRtnFail);
    // A bundle outside the transmit buffer is copied in.
    std::string outside = bundle(oaMsgTypeResponse, collAddr(0), 513, myAddr(), 256, resBody(64), 4);
    OaConnId    id{};
    id.mValue = collAddr(0);
    EXPECT_EQ(oaIfSend(agent.oaIf, &id, reinterpret_cast<xuc8*>(outside.data()), (xui32)outside.size(),
                       OA_IF_DEFAULT_MSG_ID),
              oaRtnSuccess);
    ASSERT_TRUE(wait([&] { return a.count("PACK t=") == 2; }));
    usleep(100000);
    EXPECT_EQ(a.count("PACK t="), 2);
    EXPECT_NE(a.lines.end(), std::find_if(a.lines.begin(), a.lines.end(), [](const std::string& l) {
                  return l.find("fsn=2") != std::string::npos && l.find("size=64956]") != std::string::npos;
              }));
    EXPECT_NE(lastLine(a, "PACK t=").find("fsn=4"), std::string::npos);
    EXPECT_EQ(a.count("BAD t="), 0) << lastLine(a, "BAD t=");
    EXPECT_EQ(a.stop(), 0);
    EXPECT_EQ(b.stop(), 0);
}

// A refused connection request keeps the collector and is issued again every
// second, at start-up and after a loss.
TEST_F(OaIfTcpLink, RefusedRequestsAreRetried)
{
    int port = ipclt::pickPorts(1);
    addColl("127.0.0.1", port);
    addColl(std::string(60, 'h').c_str(), port);
    Proc a;
    char addr[16];
    snprintf(addr, sizeof(addr), "0x%08x", collAddr(0));
    ASSERT_TRUE(a.start({OAMC_SIM_PATH, "--listen", std::to_string(port), "--addr", addr}));
    ASSERT_TRUE(waitCount(a, "READY", 1));

    refuseAll = true;
    oaIfTcpSetReqConnFn(refusingReq);
    ASSERT_EQ(start(oaIfTypeTcp), oaRtnSuccess);
    EXPECT_EQ(agent.count(collAddr(0), oaIfEventInit), 1);
    EXPECT_EQ(agent.count(collAddr(1), oaIfEventInit), 1);
    EXPECT_EQ(sendTo(collAddr(0), bundle(oaMsgTypeResponse, collAddr(0), 513, myAddr(), 256, "x")), oaRtnInvalidState);
    loop.advance(3000);
    EXPECT_EQ(agent.count(collAddr(0), oaIfEventConnected), 0);

    refuseAll = false;
    // The next expiry issues the request; the stream layer's first attempt follows.
    ASSERT_TRUE(wait([&] { return agent.count(collAddr(0), oaIfEventConnected) == 1; }, 400));
    ASSERT_TRUE(waitCount(a, "REG t=", 1));

    refuseAll = true;
    a.send("drop");
    ASSERT_TRUE(wait([&] { return agent.count(collAddr(0), oaIfEventDisconnected) == 1; }));
    loop.advance(2000);
    EXPECT_EQ(agent.count(collAddr(0), oaIfEventConnected), 1);
    EXPECT_EQ(sendTo(collAddr(0), bundle(oaMsgTypeResponse, collAddr(0), 513, myAddr(), 256, "x")), oaRtnFail);
    refuseAll = false;
    ASSERT_TRUE(wait([&] { return agent.count(collAddr(0), oaIfEventConnected) == 2; }, 400));
    ASSERT_TRUE(waitCount(a, "REG t=", 2));
    EXPECT_EQ(agent.count(collAddr(0), oaIfEventInit), 1);
    // The name the stream layer never takes is logged once, however often tried.
    loop.advance(3000);
    EXPECT_EQ(log->count("host name too long"), 1);
    EXPECT_EQ(a.stop(), 0);
}

// The listening side: the register bundle names the peer; other first
// bundles are dropped; silent peers are closed after 10 s.
TEST_F(OaIfTcpLink, AcceptedPeersRegister)
{
    int port = ipclt::pickPorts(1);
    ASSERT_EQ(start(oaIfTypeTcp, true, port), oaRtnSuccess);
    ASSERT_TRUE(listening(loop, agent.oaIf));
    agent.oaIf->mTcp->mCbInfo.mEventCb = spyEvent;
    tcpReports.clear();
    const xui32 peer = 0x07012903;
    std::string reg = u32s({1, 24, 0, 0, 6, myAddr(), 2048, peer, 2048, 0});

    int a = tcpConnect(port), silent = tcpConnect(port), quitter = tcpConnect(port), shorty = tcpConnect(port);
    ASSERT_TRUE(a >= 0 && silent >= 0 && quitter >= 0 && shorty >= 0);
    wait([&] { return false; }, 20);
    EXPECT_TRUE(agent.events.empty());

    // Short frames are dropped before anything is read from them; one
    // site tells them, so each is read in an interval of its own.
    int shortSeen = 0;
    for (size_t n : {0, 20, 39}) {
        uLogSiteRestart();
        ASSERT_TRUE(sendTpkt(shorty, pattern(n)));
        ++shortSeen;
        wait([&] { return log->count("short register bundle") == shortSeen; }, 200);
    }
    ASSERT_TRUE(sendTpkt(a, bundle(oaMsgTypeResponse, 0, 513, peer, 256, "abc")));
    wait([&] { return log->count("invalid msgType") == 1 && log->count("short register bundle") == 3; }, 200);
    EXPECT_EQ(log->count("invalid msgType(oaMsgTypeResponse)"), 1);
    EXPECT_EQ(log->count("short register bundle"), 3);
    EXPECT_TRUE(agent.events.empty());

    // The transport reports the loss with address 0; the manager knows no
    // such peer and tells the agent nothing.
    close(quitter);
    ASSERT_TRUE(wait([&] { return tcpReports.size() == 1; }, 100));
    EXPECT_EQ(tcpReports[0].addr, 0u);
    EXPECT_EQ(tcpReports[0].event, oaIfEventDisconnected);
    EXPECT_TRUE(agent.events.empty());

    loop.advance(5000);
    ASSERT_TRUE(sendTpkt(a, reg));
    ASSERT_TRUE(wait([&] { return agent.count(peer, oaIfEventConnected) == 1; }));
    ASSERT_EQ(agent.events.size(), 2u);
    EXPECT_EQ(agent.events[0].event, oaIfEventInit);
    EXPECT_EQ(agent.events[0].addr, peer);
    std::string later = bundle(oaMsgTypeResponse, myAddr(), 513, peer, 256, "later");
    ASSERT_TRUE(sendTpkt(a, later));
    ASSERT_TRUE(sendTpkt(a, reg));
    ASSERT_TRUE(wait([&] { return agent.recvs.size() == 2; }));
    EXPECT_EQ(agent.recvs[0].bundle, later);
    EXPECT_EQ(agent.recvs[1].bundle, reg);

    // 10 s after the accept the unregistered peers are closed, without event.
    loop.advance(5200);
    ASSERT_TRUE(wait([&] { return peerClosed(silent) == 1 && peerClosed(shorty) == 1; }, 100));
    EXPECT_EQ(agent.events.size(), 2u);
    EXPECT_EQ(tcpReports.size(), 3u);
    EXPECT_EQ(peerClosed(a), 0);
    // The registered peer is answered over its connection.
    EXPECT_EQ(sendTo(peer, bundle(oaMsgTypeRequest, peer, 256, myAddr(), 513, "q")), oaRtnSuccess);

    close(a);
    ASSERT_TRUE(wait([&] { return agent.count(peer, oaIfEventDisconnected) == 1; }));
    EXPECT_EQ(sendTo(peer, bundle(oaMsgTypeRequest, peer, 256, myAddr(), 513, "q")), oaRtnNotExist);
    close(silent);
    close(shorty);
}
