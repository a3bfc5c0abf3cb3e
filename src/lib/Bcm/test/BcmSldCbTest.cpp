// The load-distributor joints against ld-sim over the real client: frames
// of the distributor into the stack (cluster checks, a text longer than its
// frame, the VDN), texts of the stack out as frames (limits of the record
// and of the link, service, IP version and DSCP), and the link's events.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "BASE/Util/ULogTally.h"
#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "Bcm/BcmIpc.h"
#include "Bcm/BcmOpt.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_NRCM_INT.h"

using namespace bcmtest;

namespace {

struct Log : ULogCapture {
    Log() : ULogCapture("bcm-sldcb", LOG_MIN | LOG_DEB0 | LOG_DEB3, MOD_APP | MOD_LIBPS) {}
};

class SldCbTest : public LdLinkTest {
protected:
    std::string reg = readFile(dataPath("cb/register.sip"));

    // A frame of the distributor as the client receives it: SIP from
    // 127.0.0.1:5090 to the node's port, for cluster vc.
    std::string frame(xVClustID vc, const std::string& text, xui32 claimedLen, const std::string& vdn,
                      Boolean wild = uFalse)
    {
        std::vector<char> buf(SLD_MSG_HEAD_LEN + SLD_IN_SIP_HEAD_LEN + text.size());
        SldMsg*           m = reinterpret_cast<SldMsg*>(buf.data());
        memcpy(m->mHead.mMsgVer.mMark, SLD_MSG_MARK, SLD_MSG_MARK_LEN);
        m->mHead.mMsgVer.mVerNum = SLD_MSG_VER;
        m->mHead.mMsgVer.mPatch = SLD_MSG_PATCH;
        m->mHead.mMsgType = sldMsgTypeInSIPMsg;
        m->mHead.mLen = SLD_IN_SIP_HEAD_LEN + (xui32)text.size();
        m->mHead.mSrc = {kLdClust, 0};
        m->mHead.mDest = {vc, 0};
        SldInSIPMsg* b = &m->mInMsg;
        b->mProt = sldTpProtUDP;
        b->mIPver = bkIPvModeV4;
        b->mSrc.mPort = 5090;
        snprintf(b->mSrc.mIPAddr, sizeof(b->mSrc.mIPAddr), "%s", "127.0.0.1");
        b->mDest.mPort = kTermPort;
        snprintf(b->mDest.mIPAddr, sizeof(b->mDest.mIPAddr), "%s", kMyIP4);
        b->mIsWCardMatch = wild;
        memcpy(b->mVDN, vdn.data(), std::min(vdn.size(), sizeof(b->mVDN)));
        b->mSIPMsgLen = claimedLen;
        memcpy(b->mSIPMsg, text.data(), text.size());
        return ldHex(buf.data(), buf.size());
    }
    std::string withCallId(const std::string& id) const
    {
        // A branch of its own too: the same one would be a retransmission.
        std::string t = reg;
        t.replace(t.find("ld-reg-1"), 8, id);
        return t.replace(t.find("z9hG4bK-ld-1"), 12, "z9hG4bK-" + id);
    }
    // The texts the application was handed, by Call-ID.
    bool received(const std::string& callId) const
    {
        for (const AppRecv& r : gAppRecv)
            if (headerOf(r.text, "Call-ID").find(callId) == 0)
                return true;
        return false;
    }
    // Transports the stack holds besides its relay transport.
    xui32 tcpTps() const
    {
        xui32 maxN = 0, hold = 0;
        EXPECT_EQ(sipTpGetTpNum(ent, &maxN, &hold), sipRtn_OK);
        return hold - 1;
    }
    // A TCP connection of the distributor the stack is told of.
    void tcpUp(xui16 port)
    {
        ASSERT_EQ(sipTpSetTpState(ent, peerTp("127.0.0.1", port, sipProtocol_tcp), sipTpStateConnect), sipRtn_OK);
    }
};

// A frame is handled when it reaches the application or its drop line is
// written.
TEST_F(SldCbTest, FramesReachTheStackOnlyForOwnActiveClustersAndWithinTheirBody)
{
    ASSERT_NO_FATAL_FAILURE(startLd());
    Log log;
    struct Case {
        const char* name;
        xVClustID   vc;
        HaStatus    status;
        int         lenFix;    // added to the text's length in mSIPMsgLen
        std::string vdn;       // as sent, 128 bytes at most
        Boolean     wild;
        bool        pushed;
        const char* line;      // MIN line of the drop
        const char* extVdn;    // mSldExtInfo after a push
    } cases[] = {
        {"active alone", kClustId, haStatus_ACT_ALONE, 0, "vdn.home.test", uTrue, true, nullptr, "vdn.home.test"},
        {"active", kClustId, haStatus_ACTIVE, 0, std::string("\0later", 6), uFalse, true, nullptr, ""},
        {"standby", kClustId, haStatus_STANDBY, 0, "", uFalse, false, "Cannot Service... ClustID(1)", nullptr},
        {"not served", 9, haStatus_ACTIVE, 0, "", uFalse, false, "I have no clustID(9)", nullptr},
        {"text past its body", kClustId, haStatus_ACTIVE, 1, "", uFalse, false, "SIP text does not fit the frame",
         nullptr},
        {"text of the record's size", kClustId, haStatus_ACTIVE, (int)SLD_MAX_SIP_MSG_LEN, "", uFalse, false,
         "SIP text does not fit the frame", nullptr},
        {"VDN filling its field", kClustId, haStatus_ACTIVE, 0, std::string(128, 'v'), uFalse, true, nullptr,
         nullptr},
    };
    int seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        gAppRecv.clear();
        bcm->mClustInfo[0].mHaStatus = c.status;
        bcm->mSldExtInfo = BcmSldExtInfo{};
        std::string id = "ld-case-" + std::to_string(seq++);
        std::string text = withCallId(id);
        xui32       claimed = (xui32)text.size() + (xui32)c.lenFix;
        if (c.lenFix == (int)SLD_MAX_SIP_MSG_LEN)
            claimed = SLD_MAX_SIP_MSG_LEN + 1;
        node.ld.send("raw hub " + frame(c.vc, text, claimed, c.vdn, c.wild));
        if (c.pushed) {
            ASSERT_TRUE(loopUntil([&] { return received(id); })) << log.text();
        } else {
            ASSERT_TRUE(loopUntil([&] { return log.has(c.line); })) << log.text();
            EXPECT_FALSE(received(id));
            EXPECT_EQ(log.count(c.line), 1) << log.text();
        }
        BcmSldExtInfo ext = bcm->mSldExtInfo;
        if (c.vc == 9) {
            EXPECT_TRUE(log.has("Cannot Service... ClustID(9)")) << log.text();
        }
        if (c.extVdn != nullptr) {
            EXPECT_STREQ(ext.mVDN, c.extVdn);
            EXPECT_EQ(ext.mIsWCardMatched, c.wild);
        }
        if (c.vdn.size() == 128) {
            // The field holds 127 characters and its end.
            EXPECT_EQ(std::string(ext.mVDN), std::string(127, 'v'));
        }
    }
    // The pushed text came with the transport of its frame.
    gAppRecv.clear();
    size_t m = node.ld.mark();
    node.ld.send("raw hub " + frame(kClustId, withCallId("ld-tp"), (xui32)withCallId("ld-tp").size(), ""));
    ASSERT_TRUE(ldSaid("ok raw hub", m));
    ASSERT_TRUE(loopUntil([&] { return received("ld-tp"); }));
    const SipTpInfo& tp = gAppRecv.back().info;
    EXPECT_EQ(tp.mProtocol, sipProtocol_udp);
    EXPECT_STREQ(tp.mRemoteAddr.mHost.mValue, "127.0.0.1");
    EXPECT_EQ(tp.mRemoteAddr.mPort, 5090);
    EXPECT_STREQ(tp.mLocalAddr.mHost.mValue, kMyIP4);
    EXPECT_EQ(tp.mLocalAddr.mPort, kTermPort);
    EXPECT_EQ(tp.mClusterId, kClustId);
}

// A REGISTER through the bridge, as a UE sends it, reaches the application.
TEST_F(SldCbTest, InjectedTextReachesTheApplication)
{
    ASSERT_NO_FATAL_FAILURE(startLd());
    UTestDir    dir("bcm-sldcb");
    std::string file = dir.path() + std::string("/reg.sip");
    FILE*       f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(reg.data(), 1, reg.size(), f);
    fclose(f);
    node.ld.send("inject " + file + " udp 127.0.0.1:5090");
    ASSERT_TRUE(loopUntil([&] { return received("ld-reg-1"); }));
}

TEST_F(SldCbTest, TextsLeaveAsOneFrameWithinTheLimits)
{
    ASSERT_NO_FATAL_FAILURE(startLd());
    Log log;
    // Texts of the sizes given; only the start line matters to ld-sim.
    auto text = [](size_t n) {
        std::string t = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
        t.resize(n, 'x');
        return t;
    };
    struct Case {
        const char* name;
        size_t      len;
        const char* peer;
        xui8        dscp;
        const char* ldLine;   // what ld-sim prints of the frame, "" none
        const char* logLine;  // MIN line of the drop, "" none
    } cases[] = {
        {"small, IPv4", 200, "127.0.0.1", 0, "type=20 len=316 src=1/1 dst=1/0 ipver=2 dscp=0x00 prot=UDP", ""},
        {"IPv6 peer, DSCP 46", 200, "::1", 0xb8, "type=20 len=316 src=1/1 dst=1/0 ipver=1 dscp=0xb8 prot=UDP", ""},
        {"largest the link carries", 64860, "127.0.0.1", 0, "type=20 len=64976 ", ""},
        {"one byte more", 64861, "127.0.0.1", 0, "", "sldcSend Fail() err("},
        {"record's size", SLD_MAX_SIP_MSG_LEN + 1, "127.0.0.1", 0, "",
         "Too large message length(131073) > max(131072)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        bcm->mDSCP = c.dscp;
        std::string t = text(c.len);
        SipTpInfo   tp = peerTp(c.peer, 5090);
        size_t      m = node.ld.mark();
        bcmSipTpRelayFn(ent, 0, tp, t.data(), (xui32)t.size());
        if (*c.ldLine != '\0') {
            ASSERT_TRUE(ldSaid(c.ldLine, m));
        }
        // A sentinel: the texts that never left would have left before it.
        std::string s = text(100);
        bcmSipTpRelayFn(ent, 0, peerTp("127.0.0.1", 5091), s.data(), (xui32)s.size());
        ASSERT_TRUE(ldSaid("type=20 len=216 ", m));
        EXPECT_EQ(node.ld.count("type=20 ", m), *c.ldLine != '\0' ? 2 : 1);
        if (*c.logLine != '\0') {
            EXPECT_EQ(log.count(c.logLine), 1) << log.text();
            EXPECT_EQ(log.count("Drop message Tp("), *c.logLine == 'T' ? 1 : 0) << log.text();
        } else {
            EXPECT_FALSE(log.has("Drop message")) << log.text();
        }
    }
    // Out of service every text is dropped with its two lines.
    log.clear();
    bcm->mSldcService = uFalse;
    size_t      m = node.ld.mark();
    std::string t = text(300);
    for (int i = 0; i < 3; i++)
        bcmSipTpRelayFn(ent, 0, peerTp("127.0.0.1", 5090), t.data(), (xui32)t.size());
    // Each of the two from its own site: the first drop's lines written,
    // the other two drops counted.
    EXPECT_EQ(log.count("Sldc is NOT serviceable"), 1);
    EXPECT_EQ(log.count("Drop message Tp("), 1);
    // Only the first 100 characters of a dropped text are shown.
    const size_t shown = 100 - std::string("SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n").size();
    EXPECT_TRUE(log.has(std::string(shown, 'x'))) << log.text();
    EXPECT_FALSE(log.has(std::string(shown + 1, 'x'))) << log.text();
    uLogTallyFlush();
    EXPECT_EQ(log.count("and 2 more like this in"), 2) << log.text();
    bcm->mSldcService = uTrue;
    std::string s = text(100);
    bcmSipTpRelayFn(ent, 0, peerTp("127.0.0.1", 5091), s.data(), (xui32)s.size());
    ASSERT_TRUE(ldSaid("type=20 len=216 ", m));
    EXPECT_EQ(node.ld.count("type=20 ", m), 1);
}

// A UE's keep-alives through the distributor, as the node's start-up wires
// the stack: a double CRLF in a datagram is dropped, on a TCP connection
// answered with one CRLF. Neither is a decode failure or an event a live
// node logs. A REGISTER behind each ping shows that it was handled.
TEST_F(SldCbTest, KeepAlivesOfAUeAreAnsweredOnTcpAndLogNothing)
{
    ASSERT_NO_FATAL_FAILURE(startLd());
    ASSERT_EQ(sipTpRegCbForDF(ent, bcmSipTpDecodeFailEvent), sipRtn_OK);
    ULogCapture       live("bcm-keepalive", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT,
                           MOD_APP | MOD_LIBPS | MOD_LIBPSM);
    const std::string ping = "\r\n\r\n";
    sockaddr_in       ld{};
    ld.sin_family = AF_INET;
    ld.sin_port = htons(sipnode::kSipPort);
    ld.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    int u = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(u, 0);
    const std::string regU = withCallId("ka-udp");
    EXPECT_EQ(sendto(u, ping.data(), ping.size(), 0, (sockaddr*)&ld, sizeof(ld)), (ssize_t)ping.size());
    EXPECT_EQ(sendto(u, regU.data(), regU.size(), 0, (sockaddr*)&ld, sizeof(ld)), (ssize_t)regU.size());
    EXPECT_TRUE(loopUntil([&] { return received("ka-udp"); }));
    close(u);

    int t = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(t, 0);
    ASSERT_EQ(::connect(t, (sockaddr*)&ld, sizeof(ld)), 0);
    std::string back;
    auto        readBack = [&] {
        char    buf[64];
        ssize_t n = recv(t, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0)
            back.append(buf, (size_t)n);
    };
    EXPECT_EQ(send(t, ping.data(), ping.size(), 0), (ssize_t)ping.size());
    EXPECT_TRUE(loopUntil([&] {
        readBack();
        return !back.empty();
    }));
    const std::string regT = withCallId("ka-tcp");
    EXPECT_EQ(send(t, regT.data(), regT.size(), 0), (ssize_t)regT.size());
    EXPECT_TRUE(loopUntil([&] { return received("ka-tcp"); }));
    readBack();
    close(t);
    EXPECT_EQ(back, "\r\n");
    EXPECT_EQ(ent->mStatValue.mGeneral.mDecodingFail, 0u);
    EXPECT_EQ(live.text(), "");
}

// Either link event ends every TCP transport of the stack and sets the
// service flag.
TEST_F(SldCbTest, LinkEventsEndTcpTransportsAndSetTheService)
{
    Log log;
    ASSERT_NO_FATAL_FAILURE(startLd());
    ASSERT_NO_FATAL_FAILURE(tcpUp(5090));
    ASSERT_NO_FATAL_FAILURE(tcpUp(5091));
    ASSERT_EQ(tcpTps(), 2u);
    size_t m = node.ld.mark();
    // The hub may come back within one loop turn, so the event is waited for
    // by its line, not by the flag it sets for a moment.
    const char* outLine = "<bcmSldcEventHandler> : Out of Service";
    const int   outs = log.count(outLine);
    node.ld.send("drop hub");
    ASSERT_TRUE(loopUntil([&] { return log.count(outLine) > outs; })) << log.text();
    EXPECT_EQ(tcpTps(), 0u);
    ASSERT_TRUE(ldSaid("ok drop hub", m));

    ASSERT_NO_FATAL_FAILURE(tcpUp(5092));
    ASSERT_EQ(tcpTps(), 1u);
    bcmSldcEventHandler(sldc, sldcEventTypeInService, nullptr);
    EXPECT_EQ(bcm->mSldcService, uTrue);
    EXPECT_EQ(tcpTps(), 0u);

    // A link going out and in again within one interval of the log's call
    // sites says so every time.
    const char* inLine = "<bcmSldcEventHandler> : In Service";
    const int   ins = log.count(inLine);
    const int   outsNow = log.count(outLine);
    for (int i = 0; i < 2; i++) {
        bcmSldcEventHandler(sldc, sldcEventTypeOutOfService, nullptr);
        bcmSldcEventHandler(sldc, sldcEventTypeInService, nullptr);
    }
    EXPECT_EQ(log.count(outLine), outsNow + 2) << log.text();
    EXPECT_EQ(log.count(inLine), ins + 2) << log.text();
    EXPECT_EQ(bcm->mSldcService, uTrue);
}


// --- The whole path with SIPp ---------------------------------------------------------

constexpr xui32 kNrsh = ipcAddrValue(0, 15, 1, 0x21, 0);
constexpr xui32 kMyPh = ipcAddrValue(0, 15, 1, 0x30, kInstId);

// The node with the call model's transaction callbacks and OPTIONS service,
// NRSH the kit's messaging capture; SIPp as a UE or peer against ld-sim's
// SIP port.
class SippNodeTest : public LdLinkTest {
protected:
    std::unique_ptr<IpcKit> ipc;
    std::string             sipp;

    void SetUp() override
    {
        LdLinkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        sipp = sipnode::onPath("sipp");
        if (sipp.empty())
            GTEST_SKIP() << "sipp is not installed (scripts/deps.sh installs sip-tester)";
        ipc = std::make_unique<IpcKit>();
        ASSERT_TRUE(ipc->registerTable(defaultIpcMsgHandler));
        ASSERT_NO_FATAL_FAILURE(startLd(bcmSipTrsRecvMsgFn, bcmSipTrsEventFn));
        // The stack's own check is off: the call model answers.
        ASSERT_EQ(sipCheckMaxForwards(ent, uFalse), sipRtn_OK);
        bcm->mCBList.mTrsRecvHandler = appRecv;
        bcm->mNRSH.value = kNrsh;
        bcm->mMyPhID.value = kMyPh;
        ASSERT_TRUE(bcm->mInitOpt());
    }
    void TearDown() override
    {
        if (bcm != nullptr) {
            bcmOptDropMgr();
            delete bcm->mBcsm[BCSM_TYPE_opt];
            bcm->mBcsm[BCSM_TYPE_opt] = nullptr;
        }
        ipc.reset();
        LdLinkTest::TearDown();
    }

    // One call of the scenario, the loop turning and meanwhile() run on
    // each pass until SIPp ends; its exit status.
    int sippRun(const char* scenario, const std::function<void()>& meanwhile)
    {
        simproc::Proc p;
        if (!p.start({sipp, "127.0.0.1:" + std::to_string(sipnode::kSipPort), "-sf",
                      std::string(SIPP_SCENARIO_DIR) + "/" + scenario, "-t", "u1", "-m", "1", "-i", "127.0.0.1",
                      "-nostdin", "-timeout", "20s", "-timeout_error", "-trace_err", "-error_file",
                      node.dir + "/sipp-errors.log"}))
            return -1;
        int rc = -1;
        if (!loopUntil([&] {
                meanwhile();
                return (rc = p.wait(0)) >= 0;
            }))
            p.stop(SIGKILL);
        if (rc != 0)
            for (const std::string& l : p.lines)
                printf("sipp: %s\n", l.c_str());
        return rc;
    }
};

TEST_F(SippNodeTest, UeAndPeerGetTheCallModelsOwnAnswers)
{
    struct Case {
        const char* name;
        const char* scenario;
        int         refuse;   // sends to NRSH refused
        bool        answer;   // NRSH answers each request with mResult 1
    } cases[] = {
        {"REGISTER, Max-Forwards 0: 483", "ue_register_mf0.xml", 0, false},
        {"OPTIONS, nothing reaches NRSH: 500", "ue_options_500.xml", 1, false},
        {"OPTIONS, NRSH answers 1: 200", "ue_options_200.xml", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcKit::sSent.clear();
        IpcKit::sRefuse = c.refuse;
        size_t answered = 0;
        EXPECT_EQ(sippRun(c.scenario,
                          [&] {
                              std::vector<IpcSent> rq = IpcKit::of(CSCF_rqDomSts);
                              for (; c.answer && answered < rq.size(); answered++) {
                                  CSCF_DomSts_RS rs{};
                                  rs.mTR_IDX = rq[answered].as<CSCF_DomSts_RQ>().mTR_IDX;
                                  rs.mResult = uTrue;
                                  ipc->inject(CSCF_rsDomSts, rs);
                              }
                          }),
                  0);
        if (c.answer) {
            EXPECT_EQ(answered, 1u);
        }
    }
    EXPECT_TRUE(gAppRecv.empty());
}

} // namespace
