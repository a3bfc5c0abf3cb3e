// The client against the distributor stand-in over loopback: announcements,
// service events, watchdog ticks driven through the wheel on the world's
// clock, renewals, sending and receiving. The stand-in runs in real time and
// is muted, so that only what a test sends reaches the client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>

#include "BkTestUtil.h"
#include "BASE/Util/ULogTally.h"
#include "SimProc.h"
#include "SldcTestUtil.h"
#include "UTestSupport.h"

using namespace sldct;

namespace {

std::string hexOf(const void* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string       s;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<const unsigned char*>(p)[i];
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

std::string le32(xui32 v)
{
    return hexOf(&v, 4);
}

// A loopback TCP socket bound to port; listening or not.
int bindPort(xui16 port, bool listening)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, (sockaddr*)&a, sizeof(a)) != 0 || (listening && listen(s, 4) != 0)) {
        if (s >= 0)
            close(s);
        return -1;
    }
    return s;
}

// Header bytes as the distributor sends them.
std::string head(xui32 type, xui32 len, const char* mark = "536c64433200", const char* ver = "0102",
                 const char* src = "0301", const char* dst = "0000")
{
    return std::string(mark) + ver + le32(type) + le32(len) + le32(0) + src + dst;
}

// Set when a test replaces the connection request: calls and refusals.
int gReqCalls = 0;
int gReqRefuse = 0;

BkRtn refusingReq(BkCTCPEntity* e, BkIPvMode m, xc8* rh, xui16 rp, xc8* lh, xui16 lp, void* u, BkCTCPReqConnOpt* o,
                  BkCTCPConn** c)
{
    gReqCalls++;
    if (gReqRefuse > 0) {
        gReqRefuse--;
        return bkRtn_BADVAL;
    }
    return bkCTCPRequestConnection(e, m, rh, rp, lh, lp, u, o, c);
}

class SldcLink : public bkt::WorldTest {
protected:
    void SetUp() override
    {
        bkt::WorldTest::SetUp();
        bkt::gRealSelect = true;
    }
    void TearDown() override
    {
        if (HasFailure())
            for (auto& l : ld.lines)
                printf("ld-sim: %s\n", l.c_str());
        delete s;
        s = nullptr;
        // A clean end, sanitizers included.
        EXPECT_EQ(ld.stop(), 0);
        node.drop();
        bkMTmEntityDestroy(w);
        SldcEntity::sReqConn = bkCTCPRequestConnection;
        for (int fd : blockers)
            close(fd);
        bkt::WorldTest::TearDown();
    }

    // The stand-in with inst instance ports, slots in blocked refusing
    // connections; the client made on a node that names those ports.
    void start(xui32 inst, std::vector<int> blocked = {}, const char* answer = "on")
    {
        xui16 base = simproc::freePorts((int)inst + 2);
        ASSERT_NE(base, 0);
        hubPort = base;
        lpBase = (xui16)(base + 1);
        sipPort = (xui16)(base + 1 + inst);
        for (int b : blocked) {
            int fd = bindPort((xui16)(lpBase + b), false);
            ASSERT_GE(fd, 0);
            blockers.push_back(fd);
        }
        ASSERT_TRUE(tmp.ok());
        std::string logFile = tmp.file("ld-sim.log");
        ASSERT_TRUE(ld.start({LD_SIM_PATH, "--hub-port", std::to_string(hubPort), "--inst-port", std::to_string(lpBase),
                              "--inst", std::to_string(inst), "--sip-port", std::to_string(sipPort), "--src", "3/1",
                              "--log", logFile, "--verbose"}));
        ASSERT_TRUE(waitLd("ready"));
        ld.send("mute all");
        ld.send(std::string("answer ") + answer);
        ASSERT_TRUE(waitLd(std::string("ok answer ") + answer));
        NodeCfg c;
        c.lpInst = inst;
        c.params = {{"LDDH_PORT", std::to_string(hubPort)}, {"LDSH_PORT", std::to_string(lpBase)}};
        ASSERT_TRUE(node.make(0x5E001, c));
        SldcInitInfo i = owner.info(w, 2);
        s = sldcInit(&i);
        ASSERT_NE(s, nullptr);
    }

    // Passes on the real descriptors, the clock standing, until done or
    // maxMs of real time passed (only a failure waits the default: a loaded
    // host may take seconds to schedule ld-sim).
    bool pump(const std::function<bool()>& done, int maxMs = 20000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        do {
            runPasses(1);
            ld.pump();
            if (done())
                return true;
            usleep(1000);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    bool waitLd(const std::string& piece, size_t from = 0, int n = 1)
    {
        return pump([&] { return ld.count(piece, from) >= n; });
    }
    // A tick started at a slot boundary first runs ten or eleven slots on:
    // one slot after the start, each tick() below holds exactly one run.
    void align()
    {
        bkt::advanceMs(100);
        runPasses(1);
    }
    // One second of the world's clock in wheel slots: one run of each tick.
    void tick()
    {
        for (int i = 0; i < 10; i++) {
            bkt::advanceMs(100);
            runPasses(1);
        }
    }
    // Connected, announced and answered on the hub and every instance.
    void inService(xui32 inst)
    {
        size_t m = ld.mark();
        ASSERT_EQ(sldcConnect(s), bkRtn_SUCCESS);
        ASSERT_TRUE(waitLd("rx hub type=1 ", m));
        ASSERT_TRUE(pump([&] { return s->mFSState == sldcEventTypeInService; }));
        for (xui32 i = 0; i < inst; i++) {
            ASSERT_TRUE(pump([&] { return s->mLpConnected[i] == uTrue; })) << "slot " << i;
            ASSERT_TRUE(waitLd("rx inst " + std::to_string(i) + " type=1 ", m));
        }
        if (inst > 0) {
            // An instance's answer restarts the ticks and clears every count
            // whenever the client reads it. A count above 0 proves the frame
            // behind that link's answer was read, but an answer read later on
            // another link clears it again: feed such links anew until all
            // show at once, then one more answer on the hub leaves a known
            // state.
            auto allFed = [&] {
                for (xui32 i = 0; i < inst; i++)
                    if (s->mLpMsgCnt[i] == 0)
                        return false;
                return true;
            };
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!allFed()) {
                ASSERT_LT(std::chrono::steady_clock::now(), end) << "instance answers never all read";
                for (xui32 i = 0; i < inst; i++) {
                    if (s->mLpMsgCnt[i] != 0)
                        continue;
                    ASSERT_NO_FATAL_FAILURE(watchdogFrom("inst " + std::to_string(i)));
                }
                pump(allFed, 500);
            }
            size_t r = ld.mark();
            ld.send("raw hub " + head(2, 0));
            ASSERT_TRUE(waitLd("ok raw hub", r));
            ASSERT_TRUE(pump([&] {
                for (xui32 i = 0; i < inst; i++)
                    if (s->mLpMsgCnt[i] != 0)
                        return false;
                return s->mMsgCnt == 0;
            }));
        }
        align();
    }
    // Traffic the client counts on a connection before the next tick.
    void feed(const std::string& role)
    {
        ASSERT_NO_FATAL_FAILURE(watchdogFrom(role));
        xi32 idx = role == "hub" ? -1 : atoi(role.c_str() + 5);
        ASSERT_TRUE(pump([&] { return idx < 0 ? s->mMsgCnt > 0 : s->mLpMsgCnt[idx] > 0; }));
    }
    // A watchdog frame the stand-in has put on the role's link.
    void watchdogFrom(const std::string& role)
    {
        size_t m = ld.mark();
        ld.send("raw " + role + " " + head(21, 0));
        ASSERT_TRUE(waitLd("ok raw " + role, m));
    }
    // Gives what should not have been sent time to show: only for checks
    // that something did not happen.
    void settle() { pump([] { return false; }, 150); }

    // A UDP message of the whole text given.
    std::unique_ptr<SldMsg> outText(const std::string& text)
    {
        auto m = outSip(sldTpProtUDP, (xui32)text.size());
        memcpy(m->mOutMsg.mSIPMsg, text.data(), text.size());
        return m;
    }
    // The instance slot whose line holds the message of that Call-ID and
    // CSeq, from index from on (its line's index in at); -1 when none, -2
    // when several.
    int slotOf(const std::string& cid, const std::string& cseq, size_t from, size_t* line = nullptr)
    {
        int slot = -1;
        for (size_t i = from; i < ld.lines.size(); i++) {
            const std::string& l = ld.lines[i];
            size_t             at = l.find(" rx inst ");
            if (at == std::string::npos || l.find(" cid=" + cid + " cseq=" + cseq) == std::string::npos)
                continue;
            slot = slot == -1 ? atoi(l.c_str() + at + 9) : -2;
            if (line != nullptr)
                *line = i;
        }
        return slot;
    }

    std::unique_ptr<SldMsg> outSip(SldTpProt prot, xui32 textLen)
    {
        auto m = std::make_unique<SldMsg>();
        memset(m.get(), 0, sizeof(SldMsg));
        m->mHead.mMsgType = sldMsgTypeOutSIPMsg;
        m->mOutMsg.mProt = prot;
        m->mOutMsg.mIPver = bkIPvModeV4;
        snprintf(m->mOutMsg.mDest.mIPAddr, SLD_IP_ADDR_LEN, "127.0.0.1");
        m->mOutMsg.mDest.mPort = 9;
        std::string text = "OPTIONS sip:x@127.0.0.1 SIP/2.0\r\n";
        text.resize(textLen < SLD_MAX_SIP_MSG_LEN ? textLen : SLD_MAX_SIP_MSG_LEN, 'x');
        memcpy(m->mOutMsg.mSIPMsg, text.data(), text.size());
        m->mOutMsg.mSIPMsgLen = textLen;
        return m;
    }

    UTestDir         tmp{"sldclink"};
    Node             node;
    Owner            owner;
    simproc::Proc    ld;
    SldcEntity*      s = nullptr;
    xui16            hubPort = 0, lpBase = 0, sipPort = 0;
    std::vector<int> blockers;
};

} // namespace

// The announcement's bytes on each kind of connection, the service event
// and the distributor's address taken from its answer.
TEST_F(SldcLink, AnnouncementsAndTheAnswer)
{
    start(2, {}, "off");
    ASSERT_EQ(sldcConnect(s), bkRtn_SUCCESS);
    // Asked again while the first request is under way: still one hub.
    ASSERT_EQ(sldcConnect(s), bkRtn_SUCCESS);
    ASSERT_TRUE(waitLd("rx hub type=1 "));
    ASSERT_TRUE(waitLd("rx inst 1 type=1 "));
    ASSERT_TRUE(waitLd("rx inst 0 type=1 "));
    std::string body = le32(1) + le32(1) + "01" + hexOf("ZOVE", 4) + std::string(60 * 2, '0') + "000000";
    // The hub's source depends on which connection came up first; its
    // bytes are pinned where there are no instances.
    std::string hubLine = ld.find("rx hub type=1 len=76 ");
    EXPECT_NE(hubLine.find(" dst=1/0 hex=536c64433200010201000000" + le32(76) + le32(0)), std::string::npos) << hubLine;
    EXPECT_EQ(hubLine.substr(hubLine.size() - body.size() - 4), "0100" + body);
    for (int i = 0; i < 2; i++)
        EXPECT_NE(ld.find("rx inst " + std::to_string(i) + " type=1 len=76 src=0/2 dst=1/0 hex=" +
                          head(1, 76, "536c64433200", "0102", "0002", "0100") + body),
                  "");
    EXPECT_EQ(ld.count(" type=1 "), 3);
    EXPECT_TRUE(owner.events.empty());
    // Out of service only the announcement may go.
    SldMsg reg{};
    reg.mHead.mMsgType = sldMsgTypeReg;
    reg.mHead.mLen = sizeof(SldReg);
    EXPECT_EQ(sldcSend(s, &reg), bkRtn_BADARG);

    // The answer from 3/1: in service once, and the distributor is 3/1.
    size_t m = ld.mark();
    ld.send("raw hub " + head(2, 76) + body);
    ASSERT_TRUE(pump([&] { return !owner.events.empty(); }));
    align();
    EXPECT_EQ(owner.events, std::vector<SldcEventType>{sldcEventTypeInService});
    EXPECT_EQ(s->mInfo.mSIPLD.mVCID, 3);
    EXPECT_EQ(s->mInfo.mSIPLD.mInstID, 1);
    ASSERT_EQ(sldcSend(s, &reg), bkRtn_SUCCESS);
    ASSERT_TRUE(waitLd("rx hub type=22 len=128 src=0/0 dst=3/1", m));
    // A second answer, on an instance: no event.
    ld.send("raw inst 1 " + head(2, 76) + body);
    ASSERT_TRUE(waitLd("ok raw inst 1", m));
    ASSERT_TRUE(pump([&] { return s->mLpMsgCnt[1] == 0 && s->mMsgCnt == 0; }));
    align();
    settle();
    EXPECT_EQ(owner.events.size(), 1u);
    // Hub watchdogs carry the own address once an instance was announced.
    m = ld.mark();
    tick();
    ASSERT_TRUE(waitLd("rx hub type=21 len=0 src=0/2 dst=3/1 hex=" + head(21, 0, "536c64433200", "0102", "0002", "0301"),
                       m));
}

// Each link coming up is told whole, the hub's and both instances' within
// one interval; what a listener or a peer's bytes can repeat is limited.
TEST_F(SldcLink, LinkEventsToldWholeRepeatsLimited)
{
    start(2, {}, "off");
    LogCapture log;
    ASSERT_EQ(sldcConnect(s), bkRtn_SUCCESS);
    ASSERT_TRUE(waitLd("rx hub type=1 "));
    ASSERT_TRUE(waitLd("rx inst 0 type=1 "));
    ASSERT_TRUE(waitLd("rx inst 1 type=1 "));
    EXPECT_EQ(log.count("sldcTCPEventHandle] [HubConn:"), 1) << log.text();
    EXPECT_EQ(log.count("sldcTCPEventHandle] [LpConn:"), 2) << log.text();

    log.clear();
    for (int i = 0; i < 5; i++) {
        sldcTCPEventHandle(s->mCTCPEnt, s->mConn, bkCTCPStateBADDATA);
        sldcTCPEventHandle(s->mCTCPEnt, s->mConn, bkCTCPStateFDMAX);
    }
    EXPECT_EQ(log.count("sldcTCPEventHandle] [HubConn:"), 1) << log.text();
    uLogTallyFlush();
    EXPECT_TRUE(log.has("and 9 more like this in")) << log.text();
}

// With nothing received, watchdogs go on three ticks; the fourth drops the
// hub, reports out of service once and asks again.
TEST_F(SldcLink, SilentHubIsRenewedOnTheFourthTick)
{
    start(0);
    inService(0);
    // Without instances the hub's announcement carries source 0/0: the
    // prepared message held nothing else.
    EXPECT_NE(ld.find("rx hub type=1 len=76 src=0/0 dst=1/0 hex=" + head(1, 76, "536c64433200", "0102", "0000", "0100") +
                      le32(1) + le32(1) + "01" + hexOf("ZOVE", 4) + std::string(60 * 2, '0') + "000000"),
              "");
    size_t m = ld.mark();
    for (int t = 1; t <= 3; t++) {
        tick();
        ASSERT_TRUE(waitLd("rx hub type=21 ", m, t)) << "tick " << t;
        EXPECT_EQ(s->mWatchdogCnt, (xui32)t);
    }
    EXPECT_EQ(ld.count("down hub", m), 0);
    // Anything received clears the count.
    feed("hub");
    tick();
    EXPECT_EQ(s->mWatchdogCnt, 0u);
    for (int t = 1; t <= 3; t++)
        tick();
    ASSERT_TRUE(waitLd("rx hub type=21 ", m, 6));
    settle();
    EXPECT_EQ(ld.count("rx hub type=21 ", m), 6);
    EXPECT_EQ(ld.count("down hub", m), 0);
    tick();
    ASSERT_TRUE(waitLd("down hub", m));
    // Renewed: announced again, in service again on the answer.
    ASSERT_TRUE(waitLd("up hub", m));
    ASSERT_TRUE(pump([&] { return owner.events.size() == 3; }));
    EXPECT_EQ(owner.events, (std::vector<SldcEventType>{sldcEventTypeInService, sldcEventTypeOutOfService,
                                                        sldcEventTypeInService}));
    EXPECT_EQ(ld.count("rx hub type=1 ", m), 1);
}

// A silent instance is renewed on its fourth tick; the hub and the other
// instance stay.
TEST_F(SldcLink, SilentInstanceRenewsItsSlotOnly)
{
    start(2);
    inService(2);
    size_t m = ld.mark();
    for (int t = 1; t <= 4; t++) {
        feed("hub");
        feed("inst 1");
        tick();
        if (t < 4) {
            ASSERT_TRUE(waitLd("rx inst 0 type=21 ", m, t)) << "tick " << t;
        }
    }
    ASSERT_TRUE(waitLd("down inst 0", m));
    ASSERT_TRUE(waitLd("rx inst 0 type=1 ", m));
    settle();
    EXPECT_EQ(ld.count("down hub", m), 0);
    EXPECT_EQ(ld.count("down inst 1", m), 0);
    EXPECT_EQ(ld.count("rx inst 1 type=21 ", m), 0);
    EXPECT_EQ(owner.events, std::vector<SldcEventType>{sldcEventTypeInService});
    ASSERT_TRUE(pump([&] { return s->mLpConnected[0] == uTrue; }));
}

// A distributor that takes the connection and never answers: the hub is
// dropped and asked again on the fifth tick after it connected.
TEST_F(SldcLink, UnansweredAnnouncementIsRenewedOnTheFifthTick)
{
    start(0, {}, "off");
    ASSERT_EQ(sldcConnect(s), bkRtn_SUCCESS);
    ASSERT_TRUE(waitLd("rx hub type=1 "));
    align();
    size_t m = ld.mark();
    for (int t = 1; t <= 4; t++)
        tick();
    settle();
    EXPECT_EQ(ld.count("down hub", m), 0);
    // Out of service the watchdogs are refused: none reaches the wire.
    EXPECT_EQ(ld.count("type=21", m), 0);
    tick();
    ASSERT_TRUE(waitLd("down hub", m));
    ASSERT_TRUE(waitLd("rx hub type=1 ", m));
    EXPECT_TRUE(owner.events.empty());
}

// A hub request the transport refuses at once is made again every second
// until it is taken.
TEST_F(SldcLink, RefusedHubRequestIsRepeatedEverySecond)
{
    start(0);
    SldcEntity::sReqConn = refusingReq;
    gReqCalls = 0;
    gReqRefuse = 3;
    EXPECT_EQ(sldcConnect(s), bkRtn_BADVAL);
    EXPECT_EQ(gReqCalls, 1);
    align();
    for (int t = 2; t <= 4; t++) {
        tick();
        EXPECT_EQ(gReqCalls, t);
    }
    ASSERT_TRUE(pump([&] { return s->mFSState == sldcEventTypeInService; }));
    tick();
    tick();
    EXPECT_EQ(gReqCalls, 4);
}

TEST_F(SldcLink, SendingSpreadsUdpOverInstancesAndTheRestOnTheHub)
{
    start(3, {1});
    ASSERT_EQ(sldcConnect(s), bkRtn_SUCCESS);
    ASSERT_TRUE(pump([&] { return s->mFSState == sldcEventTypeInService && s->mLpConnected[0] && s->mLpConnected[2]; }));
    EXPECT_FALSE(s->mLpConnected[1]);
    size_t m = ld.mark();
    auto   udp = outSip(sldTpProtUDP, 40);
    for (int k = 0; k < 4; k++)
        ASSERT_EQ(sldcSend(s, udp.get()), bkRtn_SUCCESS);
    auto tcp = outSip(sldTpProtTCP, 40);
    ASSERT_EQ(sldcSend(s, tcp.get()), bkRtn_SUCCESS);
    EXPECT_EQ(tcp->mHead.mLen, 156u);
    ASSERT_TRUE(waitLd("type=20", m, 5));
    // One text, one Call-ID (none): one slot in service, whichever.
    EXPECT_EQ(ld.count("rx inst 0 type=20 ", m) + ld.count("rx inst 2 type=20 ", m), 4);
    EXPECT_TRUE(ld.count("rx inst 0 type=20 ", m) == 0 || ld.count("rx inst 2 type=20 ", m) == 0);
    EXPECT_EQ(ld.count("rx hub type=20 ", m), 1);
    EXPECT_NE(ld.find("prot=UDP from=:0 to=127.0.0.1:9 line=OPTIONS sip:x@127.0.0.1 SIP/2.0", m), "");

    // Refused with nothing written: a text over the largest, a frame over
    // what the link carries.
    m = ld.mark();
    auto big = outSip(sldTpProtUDP, SLD_MAX_SIP_MSG_LEN + 1);
    EXPECT_EQ(sldcSend(s, big.get()), bkRtn_BADARG);
    big = outSip(sldTpProtTCP, BK_CTCP_MAX_MSG_LEN - SLD_MSG_HEAD_LEN - SLD_OUT_SIP_HEAD_LEN + 1);
    EXPECT_NE(sldcSend(s, big.get()), bkRtn_SUCCESS);
    big = outSip(sldTpProtUDP, SLD_MAX_SIP_MSG_LEN);
    EXPECT_NE(sldcSend(s, big.get()), bkRtn_SUCCESS);
    EXPECT_EQ(big->mHead.mLen, 131188u);
    // The largest that fits goes.
    big = outSip(sldTpProtTCP, BK_CTCP_MAX_MSG_LEN - SLD_MSG_HEAD_LEN - SLD_OUT_SIP_HEAD_LEN);
    EXPECT_EQ(sldcSend(s, big.get()), bkRtn_SUCCESS);
    ASSERT_TRUE(waitLd("type=20", m));
    settle();
    EXPECT_EQ(ld.count("type=20", m), 1);
    EXPECT_NE(ld.find("rx hub type=20 len=64976 ", m), "");

    // Table and address lists: their lengths from their counts.
    SldMsg* t = new SldMsg{};
    t->mHead.mMsgType = sldMsgTypeCtrlTbl;
    t->mCtrlTbl.mKeyNum = 0;
    EXPECT_EQ(sldcSend(s, t), bkRtn_SUCCESS);
    EXPECT_EQ(t->mHead.mLen, 12u);
    t->mCtrlTbl.mKeyNum = 11;
    EXPECT_EQ(sldcSend(s, t), bkRtn_BADARG);
    t->mHead.mMsgType = sldMsgTypeCtrlAllowIP;
    t->mCtrlAllowIP.mNum = 32;
    EXPECT_EQ(sldcSend(s, t), bkRtn_SUCCESS);
    EXPECT_EQ(t->mHead.mLen, 16u + 46u * 32u);
    t->mCtrlAllowIP.mNum = 33;
    EXPECT_EQ(sldcSend(s, t), bkRtn_BADARG);
    delete t;
}

// Messages of one call leave on one link, so a peer gets them in the order
// sent; calls spread over every link, and only the calls of a link out of
// service move, to the next link in service.
TEST_F(SldcLink, UdpOfOneCallKeepsToOneLink)
{
    start(3);
    inService(3);
    // The Call-ID as the encoder writes it, in its compact form and with
    // blanks around the value: the same call.
    auto text = [](const std::string& cid, int form, const char* method, int cseq) {
        std::string h = form == 0 ? "Call-ID: " + cid : form == 1 ? "i:" + cid : "call-id  :  " + cid + " ";
        return std::string(method) + " sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" +
               cid + "\r\nIdentity: x\r\ni-x: y\r\n" + h + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
               "\r\nContent-Length: 0\r\n\r\n";
    };
    const int kCalls = 24;
    auto      sendAll = [&](size_t& m, int round) {
        m = ld.mark();
        for (int c = 0; c < kCalls; c++) {
            std::string cid = "call" + std::to_string(c) + "@h";
            ASSERT_EQ(sldcSend(s, outText(text(cid, (c + round) % 3, "ACK", 1 + 2 * round)).get()), bkRtn_SUCCESS);
            ASSERT_EQ(sldcSend(s, outText(text(cid, (c + round + 1) % 3, "BYE", 2 + 2 * round)).get()),
                      bkRtn_SUCCESS);
        }
        ASSERT_TRUE(waitLd(" rx inst ", m, 2 * kCalls));
    };
    std::vector<int> first(kCalls), seen(SLDC_MAX_LP_NUM);
    size_t           m = 0;
    ASSERT_NO_FATAL_FAILURE(sendAll(m, 0));
    for (int c = 0; c < kCalls; c++) {
        std::string cid = "call" + std::to_string(c) + "@h";
        size_t ack = 0, bye = 0;
        first[c] = slotOf(cid, "1 ACK", m, &ack);
        ASSERT_GE(first[c], 0) << cid;
        EXPECT_EQ(slotOf(cid, "2 BYE", m, &bye), first[c]) << cid;
        EXPECT_LT(ack, bye) << cid;
        seen[first[c]]++;
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);

    // Slot 1 out of service: its calls go to slot 2, the others stay.
    s->mLpConnected[1] = uFalse;
    ASSERT_NO_FATAL_FAILURE(sendAll(m, 1));
    s->mLpConnected[1] = uTrue;
    for (int c = 0; c < kCalls; c++) {
        std::string cid = "call" + std::to_string(c) + "@h";
        int         want = first[c] == 1 ? 2 : first[c];
        EXPECT_EQ(slotOf(cid, "3 ACK", m), want) << cid;
        EXPECT_EQ(slotOf(cid, "4 BYE", m), want) << cid;
    }
    EXPECT_EQ(ld.count(" rx inst 1 ", m), 0);
}

TEST_F(SldcLink, UdpWithoutInstancesIsRefused)
{
    start(0);
    inService(0);
    size_t m = ld.mark();
    auto   udp = outSip(sldTpProtUDP, 40);
    EXPECT_EQ(sldcSend(s, udp.get()), bkRtn_BADARG);
    auto tcp = outSip(sldTpProtTCP, 40);
    EXPECT_EQ(sldcSend(s, tcp.get()), bkRtn_SUCCESS);
    ASSERT_TRUE(waitLd("type=20", m));
    settle();
    EXPECT_EQ(ld.count("type=20", m), 1);
}

// What the distributor sends: version checks, lengths the transport will
// not frame, incoming SIP whose text does not fit its frame.
TEST_F(SldcLink, Receiving)
{
    start(1);
    inService(1);
    LogCapture log;
    std::string subs = hexOf("sub", 3) + std::string(125 * 2, '0');
    struct Case {
        std::string what, bytes;
        bool        delivered;
    } cases[] = {
        {"version 1 patch 2", head(22, 128) + subs, true},
        {"another mark", head(22, 128, "585858585800") + subs, true},
        {"version 2", head(22, 128, "536c64433200", "0202") + subs, false},
        {"patch 1", head(22, 128, "536c64433200", "0101") + subs, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        owner.msgs.clear();
        size_t m = ld.mark();
        ld.send("raw hub " + c.bytes);
        ASSERT_TRUE(waitLd("ok raw hub", m));
        // A watchdog behind it shows the frame before was read.
        xui32 before = s->mMsgCnt;
        ld.send("raw hub " + head(21, 0));
        ASSERT_TRUE(pump([&] { return s->mMsgCnt > before; }));
        EXPECT_EQ(owner.msgs.size(), c.delivered ? 1u : 0u);
    }
    EXPECT_TRUE(log.has("SldMsg version is different [Ver=0x2][Patch=2]"));

    // Incoming SIP: the owner's check refuses a text that runs past mLen.
    std::string fixed(SLD_IN_SIP_HEAD_LEN * 2 - 8, '0');
    std::string text = hexOf("OPTIONS", 7);
    for (auto [textLen, ok] : {std::pair{7u, true}, std::pair{8u, false}, std::pair{200000u, false}}) {
        owner.msgs.clear();
        owner.sipOk.clear();
        ld.send("raw hub " + head(19, SLD_IN_SIP_HEAD_LEN + 7) + fixed + le32(textLen) + text);
        ASSERT_TRUE(pump([&] { return owner.sipOk.size() == 1; }));
        EXPECT_EQ(owner.sipOk[0], ok) << textLen;
    }

    // Lengths the transport does not frame end the connection; it is
    // renewed. Instances are renewed alone.
    for (xui32 len : {70000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(len);
        size_t m = ld.mark();
        ld.send("raw hub " + head(22, len));
        ASSERT_TRUE(waitLd("down hub", m));
        ASSERT_TRUE(waitLd("up hub", m));
        ASSERT_TRUE(pump([&] { return s->mFSState == sldcEventTypeInService; }));
        m = ld.mark();
        ld.send("raw inst 0 " + head(22, len));
        ASSERT_TRUE(waitLd("down inst 0", m));
        ASSERT_TRUE(waitLd("rx inst 0 type=1 ", m));
        EXPECT_EQ(ld.count("down hub", m), 0);
    }
    EXPECT_EQ(owner.events, (std::vector<SldcEventType>{sldcEventTypeInService, sldcEventTypeOutOfService,
                                                        sldcEventTypeInService, sldcEventTypeOutOfService,
                                                        sldcEventTypeInService}));

    // A queue that keeps overflowing is logged sparingly.
    log.clear();
    for (int i = 0; i < 1000; i++)
        sldcTCPEventHandle(s->mCTCPEnt, s->mConn, bkCTCPStateOVERFLOW);
    // Every 500th is offered to the log, whose site writes the first and
    // counts the second.
    EXPECT_EQ(log.count("sldcTCPEventHandle] [HubConn:"), 1);
    uLogTallyFlush();
    EXPECT_TRUE(log.has("and 1 more like this in")) << log.text();
    sldcTCPEventHandle(s->mCTCPEnt, s->mConn, (BkCTCPState)10);
    EXPECT_TRUE(log.has("sldcTCPEventHandle] unknwon event(10)"));
}

namespace {

int gReads = 0;

ssize_t countedRead(int fd, void* buf, size_t len)
{
    gReads++;
    return read(fd, buf, len);
}

} // namespace

// SIP the distributor sent together is taken in one read and handed up in
// the same pass, in order: a pass costs one read however many requests
// came, not one or two per request.
TEST_F(SldcLink, WhatArrivedTogetherIsReadOnce)
{
    start(0);
    inService(0);
    std::string fixed(SLD_IN_SIP_HEAD_LEN * 2 - 8, '0');
    std::string burst;
    const int   n = 12;
    for (int i = 0; i < n; i++) {
        // About the size of an INVITE or its 200 as the I-CSCF receives them.
        std::string text = "MESSAGE sip:u" + std::to_string(i) + "@home.test SIP/2.0\r\n";
        text.resize(900, 'x');
        burst += head(19, SLD_IN_SIP_HEAD_LEN + (xui32)text.size()) + fixed + le32((xui32)text.size()) +
                 hexOf(text.data(), text.size());
    }
    const int total = (int)burst.size() / 2;
    owner.msgs.clear();
    size_t m = ld.mark();
    ld.send("raw hub " + burst);
    // Everything is in the socket before the pass that reads it: no pass
    // runs meanwhile.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int  queued = 0;
    while ((ld.count("ok raw hub", m) == 0 || ioctl(s->mConn->mFd, FIONREAD, &queued) != 0 || queued < total) &&
           std::chrono::steady_clock::now() < end) {
        ld.pump();
        usleep(1000);
    }
    ASSERT_EQ(queued, total);

    gReads = 0;
    bkCTCPSetReadFn(countedRead);
    runPasses(1);
    bkCTCPSetReadFn(nullptr);
    EXPECT_EQ(gReads, 1);
    ASSERT_EQ(owner.msgs.size(), (size_t)n);
    for (int i = 0; i < n; i++) {
        const SldMsg* got = reinterpret_cast<const SldMsg*>(owner.msgs[(size_t)i].data());
        std::string   want = "MESSAGE sip:u" + std::to_string(i) + "@";
        EXPECT_EQ(std::string(got->mInMsg.mSIPMsg, want.size()), want) << i;
    }
}
