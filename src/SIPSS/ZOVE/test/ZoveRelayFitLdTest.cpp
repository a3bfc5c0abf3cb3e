// Answers near the stack's send buffer through ld-sim into the node: each is
// measured as its send writes it, over the transport it leaves on (its
// request's), so one that fits is relayed whole and one a byte past it gets
// the request's sender the node's 502 at once, with no line at WARN or
// above and nothing held.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BcmCfgTestUtil.h"
#include "BcmIpcKit.h"
#include "MSG/CscfMsgId.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "MSG/MSG_FORMAT_PDHSS.h"
#include "UTestSupport.h"
#include "ZoveCallLdFixture.h"
#include "ZoveDialogLdFixture.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;
using trtest::header;
using trtest::valuesLines;
using dlgtest::answerSized;
using dlgtest::answerTo;
using dlgtest::joined;
using dlgtest::kBound;
using dlgtest::kProbe;
using dlgtest::warnLines;

constexpr key_t kDlgKey = 0x1C5C0F81;
constexpr key_t kCallKey = 0x1C5C0F82;
constexpr xui16 kSenderPort = 5075;

const char kTally[] = "messages too large to relay";

// The S-CSCF's To tag for an answer to req: its own where req starts a
// dialog, none where req's To has one.
std::string tagOf(const std::string& req) { return header(req, "To").find(";tag=") == std::string::npos ? "sc1" : ""; }

// A peer on loopback over UDP or over its own TCP connection; messages()
// reads what it got whole.
class Side : public trtest::LoopbackPeer {
public:
    Side(xui16 port, bool tcp) : mPort(port), mTcp(tcp) {}
    bool open() { return LoopbackPeer::open(mPort, mTcp); }
    bool tcp() const { return mTcp; }
    const char* transport() const { return mTcp ? "TCP" : "UDP"; }

private:
    xui16 mPort;
    bool  mTcp;
};

// A call from side c, answered by the S-CSCF and acknowledged across the
// node: its Call-ID, the node's Record-Route and the To the caller sees.
struct Call {
    std::string cid, route, calleeTo;
    std::string inv; // the INVITE as the S-CSCF got it
};

// The caller's request in call c from side s, to the node's Record-Route.
std::string inDialog(const Side& s, const Call& c, const std::string& method, int cseq)
{
    return method + " sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + " SIP/2.0\r\nVia: SIP/2.0/" +
           s.transport() + " 127.0.0.1:" + std::to_string(kSenderPort) + ";branch=z9hG4bK" + method +
           std::to_string(cseq) + c.cid + "\r\nMax-Forwards: 70\r\nRoute: " + c.route + "\r\nTo: " + c.calleeTo +
           "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + c.cid + "\r\nCSeq: " + std::to_string(cseq) +
           " " + method + "\r\nContent-Length: 0\r\n\r\n";
}

// The node with the call BCSM and the stand-alone ones beside it: contexts
// of calls and of requests, calls, dialogs, transactions and the mate's
// rows are what heldAll() counts.
class RelayFitLd : public trtest::WholeNodeLdTest {
protected:
    Side   scscf{trtest::kLdScscfPort, false};
    size_t done = 0;

    RelayFitLd() : WholeNodeLdTest(kDlgKey, kCallKey, trtest::kHeldButOptions) {}

    void SetUp() override
    {
        LdNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(scscf.open());
    }
    // The first message at side s from index from on that starts with
    // start, the node's queries answered meanwhile; "" if none came.
    std::string await(Side& s, size_t from, const std::string& start)
    {
        std::string got;
        loopUntil([&] {
            answerQueries(&done);
            const std::vector<std::string> v = s.messages();
            for (size_t i = from; i < v.size() && got.empty(); i++)
                if (v[i].compare(0, start.size(), start) == 0)
                    got = v[i];
            return !got.empty();
        });
        return got;
    }
    // Nothing held once the transactions' waits are over.
    void settle()
    {
        ASSERT_TRUE(advance(40, [&] {
            answerQueries(&done);
            return heldAll() == 0;
        })) << heldText();
    }
    // A new spell of the tallies: the next count is written at once.
    void newSpell()
    {
        tallyClock.advance(2 * std::max<xi64>(uLogSiteSecs(), ULOG_TALLY_SECS));
        uLogTallyTick();
    }
    // One answer of the S-CSCF's at the bound and one past it, each to a
    // request of its own: first a probe of kProbe bytes of body shows what
    // the node's copy adds. send(n) sends the n-th request and returns it as
    // the S-CSCF got it; answer(fwd, bodyLen) is the S-CSCF's answer.
    // The caller's INVITE of call cid from side s, with a body of body bytes.
    static std::string invite(const Side& s, const std::string& cid, size_t body)
    {
        const std::string at = "127.0.0.1:" + std::to_string(kSenderPort);
        return "INVITE sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/" + std::string(s.transport()) + " " + at +
               ";branch=z9hG4bK" + cid + "inv\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>\r\n"
               "From: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid +
               "\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@" + at + (s.tcp() ? ";transport=tcp" : "") + ">\r\n" +
               (body == 0 ? "" : "Content-Type: application/sdp\r\n") + "Content-Length: " + std::to_string(body) +
               "\r\n\r\n" + std::string(body, 'v');
    }
    // A call from the caller on side s (its INVITE with a body of body
    // bytes), answered 200 by the S-CSCF the way the INVITE came and
    // acknowledged across the node (unless ack is false).
    void up(Side& s, Call* c, const std::string& cid, bool ack = true, size_t body = 0)
    {
        c->cid = cid;
        size_t scMark = scscf.messages().size(), callerMark = s.messages().size();
        ASSERT_TRUE(s.send(invite(s, cid, body)));
        const std::string inv = await(scscf, scMark, "INVITE ");
        ASSERT_FALSE(inv.empty()) << "INVITE not forwarded";
        c->inv = inv;
        c->route = header(inv, "Record-Route");
        c->route = c->route.substr(0, c->route.find(','));
        ASSERT_TRUE(scscf.replyTo(inv, answerTo(inv, "200 OK", tagOf(inv),
                                                valuesLines("Record-Route", inv) + "Contact: <sip:bob@127.0.0.1:" +
                                                    std::to_string(trtest::kLdScscfPort) + ">\r\n")));
        const std::string ok = await(s, callerMark, "SIP/2.0 200");
        ASSERT_FALSE(ok.empty()) << "200 not relayed";
        c->calleeTo = header(ok, "To");
        if (!ack)
            return;
        scMark = scscf.messages().size();
        ASSERT_TRUE(s.send(inDialog(s, *c, "ACK", 1)));
        ASSERT_FALSE(await(scscf, scMark, "ACK ").empty()) << "ACK not relayed";
    }
    // The caller's BYE on side s relayed and answered.
    void hangUp(Side& s, const Call& c, int cseq)
    {
        const size_t scMark = scscf.messages().size(), callerMark = s.messages().size();
        ASSERT_TRUE(s.send(inDialog(s, c, "BYE", cseq)));
        const std::string bye = await(scscf, scMark, "BYE ");
        ASSERT_FALSE(bye.empty()) << "BYE not relayed";
        ASSERT_TRUE(scscf.send(answerTo(bye, "200 OK", tagOf(bye), "")));
        ASSERT_FALSE(await(s, callerMark, "SIP/2.0 200").empty()) << "BYE's 200 not relayed";
    }
    // A call with a few INFOs, ended: the node's timers grown to what the
    // calls of a test take, as a node that has served calls has them.
    void warmUp()
    {
        Side caller(kSenderPort, false);
        ASSERT_TRUE(caller.open());
        Call c;
        ASSERT_NO_FATAL_FAILURE(up(caller, &c, "warmup"));
        for (int cseq = 2; cseq < 6; cseq++) {
            const size_t scMark = scscf.messages().size(), callerMark = caller.messages().size();
            ASSERT_TRUE(caller.send(inDialog(caller, c, "INFO", cseq)));
            const std::string info = await(scscf, scMark, "INFO ");
            ASSERT_FALSE(info.empty()) << "INFO not relayed";
            ASSERT_TRUE(scscf.send(answerTo(info, "200 OK", tagOf(info), "")));
            ASSERT_FALSE(await(caller, callerMark, "SIP/2.0 200").empty()) << "INFO's 200 not relayed";
        }
        ASSERT_NO_FATAL_FAILURE(hangUp(caller, c, 6));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    // What the node's copy of an answer adds to it (less its own Via, plus
    // what the send adds), as the last probe showed.
    long relayDelta = 0;
    // One answer of the S-CSCF's at the bound and one past it, each to a
    // request of its own: first a probe of kProbe bytes of body shows what
    // the node's copy adds. send(n) sends the n-th request and returns it as
    // the S-CSCF got it; answer(fwd, bodyLen) is the S-CSCF's answer of
    // status; before(past), when given, runs just before it is sent. A
    // request alone (standAlone) leaves nothing held after each, and its
    // 502 carries a Reason.
    void atAndPast(Side& sender, const std::function<std::string(int)>& send,
                   const std::function<std::string(const std::string&, size_t)>& answer, const std::string& status,
                   const std::function<void(const std::string& fwd, int past)>& before = nullptr,
                   bool standAlone = true)
    {
        for (int step = 0; step < 3; step++) {
            const int past = step - 1; // -1 the probe
            SCOPED_TRACE(past < 0 ? "probe" : past == 0 ? "at the bound" : "a byte past it");
            const size_t      mark = sender.messages().size();
            const std::string fwd = send(step);
            ASSERT_FALSE(fwd.empty()) << "request not forwarded";
            const size_t head = answer(fwd, kProbe).size() - kProbe;
            const size_t body = past < 0 ? kProbe : (size_t)((long)kBound - relayDelta - (long)head + past);
            ULogCapture  log("relay-fit", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
            newSpell();
            if (before && past >= 0) {
                ASSERT_NO_FATAL_FAILURE(before(fwd, past));
            }
            const size_t      records = IpcKit::of(CSCF_nfChargingInfo).size();
            const std::string a = answer(fwd, body);
            ASSERT_TRUE(scscf.send(a));
            const std::string got = await(sender, mark, "SIP/2.0 " + std::string(past > 0 ? "5" : status));
            ASSERT_FALSE(got.empty()) << "no answer";
            if (past < 0) {
                relayDelta = (long)got.size() - (long)a.size();
            } else if (past == 0) {
                EXPECT_EQ(got.size(), kBound) << "not relayed whole";
            } else {
                EXPECT_EQ(trtest::startLine(got), "SIP/2.0 502 Bad Gateway");
                // As the node's own final answers to a request alone.
                if (standAlone) {
                    EXPECT_NE(header(got, "Reason").find("Q.850;cause=111"), std::string::npos) << got;
                }
                EXPECT_NE(header(got, "To").find(";tag="), std::string::npos) << got;
                EXPECT_EQ(header(got, "CSeq"), header(fwd, "CSeq"));
                const std::vector<std::string> v = sender.messages();
                for (size_t i = mark; i < v.size(); i++)
                    EXPECT_NE(v[i].compare(0, 11, "SIP/2.0 " + status.substr(0, 3)), 0)
                        << "the answer past the bound relayed: " << v[i].substr(0, 200);
                EXPECT_NE(log.text().find(kTally), std::string::npos) << "not counted";
            }
            // A stand-alone request's record, if any: of what its sender got.
            const std::vector<IpcSent> r = IpcKit::of(CSCF_nfChargingInfo);
            EXPECT_LE(r.size(), records + 1);
            if (r.size() > records) {
                EXPECT_EQ(r.back().as<CSCF_ChargingInfo_NF>().mSIPResponse,
                          (xui32)std::stoul(trtest::startLine(got).substr(8, 3)));
            }
            EXPECT_EQ(joined(warnLines(log.text())), "");
            if (standAlone) {
                ASSERT_NO_FATAL_FAILURE(settle());
            }
        }
    }
};

// A request as a peer on side s sends it: extra before its Content-Length.
std::string request(const Side& s, const std::string& method, const std::string& uri, const std::string& to,
                    const std::string& cid, const std::string& extra)
{
    return method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/" + s.transport() + " 127.0.0.1:" +
           std::to_string(kSenderPort) + ";branch=z9hG4bK" + cid + "\r\nMax-Forwards: 70\r\nTo: " + to +
           "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid + "\r\nCSeq: 1 " + method + "\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

// Each stand-alone request the node forwards, answered 200 at the bound
// (relayed whole) and a byte past it: the sender gets the node's 502 at
// once (Reason, To tag, the request's CSeq), its charging record says 502,
// the relay's tally counts it, no line at WARN or above, nothing held. Over
// TCP the measure is the stream's (the S-CSCF's 200 came without a
// Content-Length, which the stream's send adds); a provisional answer past
// the bound is dropped, counted, before the final one.
TEST_F(RelayFitLd, AStandAloneRequestsAnswerPastTheBoundGetsItsSenderA502)
{
    struct Row {
        const char* what;
        bool        tcp;
        const char* method;
        const char* uri;
        const char* to;
        const char* extra;
        bool        cl;     // the S-CSCF's answers carry a Content-Length
        const char* prov;   // a provisional answer the S-CSCF sends first
    } rows[] = {
        {"MESSAGE", false, "MESSAGE", "sip:bob@home.test", "<sip:bob@home.test>", "", true, nullptr},
        {"MESSAGE over TCP, answered without Content-Length", true, "MESSAGE", "sip:bob@home.test",
         "<sip:bob@home.test>", "", false, nullptr},
        {"MESSAGE, a provisional answer first", false, "MESSAGE", "sip:bob@home.test", "<sip:bob@home.test>", "",
         true, "182 Queued"},
        {"REGISTER", false, "REGISTER", "sip:home.test", "<sip:alice@home.test>",
         "Contact: <sip:alice@127.0.0.1:5075>\r\nExpires: 600\r\n", true, nullptr},
        {"NOTIFY outside any subscription", false, "NOTIFY", "sip:bob@home.test", "<sip:bob@home.test>",
         "Event: presence\r\nSubscription-State: active\r\nContact: <sip:alice@127.0.0.1:5075>\r\n", true, nullptr},
        {"NOTIFY of a call's dialog, of no subscription", false, "NOTIFY", "sip:bob@home.test",
         "<sip:bob@home.test>;tag=sc1", "Event: refer\r\nSubscription-State: active\r\nContact: "
         "<sip:alice@127.0.0.1:5075>\r\n", true, nullptr},
        {"SUBSCRIBE", false, "SUBSCRIBE", "sip:bob@home.test", "<sip:bob@home.test>",
         "Event: presence\r\nExpires: 600\r\nContact: <sip:alice@127.0.0.1:5075>\r\n", true, nullptr},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Side sender(kSenderPort, r.tcp);
        ASSERT_TRUE(sender.open());
        n++;
        const std::string extra = r.extra;
        auto send = [&](int step) {
            const std::string cid = "fit" + std::to_string(n) + "s" + std::to_string(step);
            const size_t      mark = scscf.messages().size();
            EXPECT_TRUE(sender.send(request(sender, r.method, r.uri, r.to, cid, extra)));
            return await(scscf, mark, std::string(r.method) + " ");
        };
        auto answer = [&](const std::string& fwd, size_t body) {
            return answerSized(fwd, "200 OK", tagOf(fwd), "", body, r.cl);
        };
        // The provisional answer at the bound relayed whole, past it dropped.
        std::function<void(const std::string&, int)> before;
        if (r.prov != nullptr)
            before = [&](const std::string& fwd, int past) {
                const size_t head = answerSized(fwd, r.prov, tagOf(fwd), "", kProbe).size() - kProbe;
                const size_t mark = sender.messages().size();
                ASSERT_TRUE(scscf.send(answerSized(fwd, r.prov, tagOf(fwd), "", (size_t)((long)kBound - relayDelta - (long)head + past))));
                if (past == 0) {
                    EXPECT_EQ(await(sender, mark, std::string("SIP/2.0 ") + r.prov).size(), kBound)
                        << "provisional answer not relayed whole";
                }
            };
        ASSERT_NO_FATAL_FAILURE(atAndPast(sender, send, answer, "200", before));
        if (r.prov != nullptr) {
            size_t provs = 0;
            for (const std::string& m : sender.messages())
                provs += m.compare(0, 11, std::string("SIP/2.0 ") + std::string(r.prov, 3)) == 0;
            EXPECT_EQ(provs, 1u) << "the one at the bound only";
        }
    }
}

// An in-dialog answer leaves over the transport its request came on, which
// need not be the call's (a peer moves a request over 1,300 bytes to TCP):
// it is measured there. A caller's INFO over TCP in a call over UDP, and
// over UDP in a call over TCP, answered by a 200 without a Content-Length
// (the stream's send adds one): at the bound it is relayed whole, a byte
// past it the INFO's sender gets the node's 502 and the call goes on; no
// line at WARN or above, nothing held once the call is over.
TEST_F(RelayFitLd, AnInDialogAnswerIsMeasuredOverTheTransportItsRequestCameOn)
{
    struct Row {
        const char* what;
        bool        callTcp, requestTcp;
    } rows[] = {
        {"the INFO over TCP, the call over UDP", false, true},
        {"the INFO over UDP, the call over TCP", true, false},
    };
    ASSERT_NO_FATAL_FAILURE(warmUp());
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Side caller(kSenderPort, r.callTcp), other(kSenderPort, r.requestTcp);
        ASSERT_TRUE(caller.open());
        ASSERT_TRUE(other.open());
        Call c;
        ASSERT_NO_FATAL_FAILURE(up(caller, &c, "infofit" + std::to_string(++n)));
        auto send = [&](int step) {
            const size_t mark = scscf.messages().size();
            EXPECT_TRUE(other.send(inDialog(other, c, "INFO", 2 + step)));
            return await(scscf, mark, "INFO ");
        };
        auto answer = [&](const std::string& fwd, size_t body) { return answerSized(fwd, "200 OK", tagOf(fwd), "", body, false); };
        ASSERT_NO_FATAL_FAILURE(atAndPast(other, send, answer, "200", nullptr, false));

        // The call went on: the caller's BYE ends it.
        ASSERT_NO_FATAL_FAILURE(hangUp(caller, c, 5));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

// With requests too large for UDP moved to TCP, the ACK of a 2xx still
// leaves over UDP, without the Content-Length a stream needs: a caller's
// ACK with a body and no Content-Length is measured so. At the bound it
// reaches the S-CSCF whole; a byte past it the S-CSCF gets the node's own
// ACK, and since the ACK carried the session's answer the call ends with
// the node's BYE both ways. No line at WARN or above, nothing held.
TEST_F(RelayFitLd, AnAckOverUdpIsMeasuredUnmovedWhenRequestsMoveToTcp)
{
    ASSERT_EQ(sipTrsSetChgProtocol(ent, uTrue), sipRtn_OK);
    ASSERT_EQ(sipTrsSetUDPMaxMsgLen(ent, 1300), sipRtn_OK);
    ASSERT_NO_FATAL_FAILURE(warmUp());
    Side caller(kSenderPort, false);
    ASSERT_TRUE(caller.open());
    long delta = 0;
    for (int step = 0; step < 3; step++) {
        const int past = step - 1; // -1 the probe
        SCOPED_TRACE(past < 0 ? "probe" : past == 0 ? "at the bound" : "a byte past it");
        Call c;
        ASSERT_NO_FATAL_FAILURE(up(caller, &c, "ackfit" + std::to_string(step), false));
        // The ACK without its Content-Length, the body the rest of the datagram.
        auto ack = [&](size_t body) {
            std::string t = inDialog(caller, c, "ACK", 1);
            t.replace(t.find("Content-Length: 0\r\n"), 19, "Content-Type: application/octet-stream\r\n");
            return t + std::string(body, 'x');
        };
        const size_t      head = ack(kProbe).size() - kProbe;
        const std::string sent = ack(past < 0 ? kProbe : (size_t)((long)kBound - delta - (long)head + past));
        ULogCapture       log("relay-fit", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        newSpell();
        const size_t scMark = scscf.messages().size(), callerMark = caller.messages().size();
        ASSERT_TRUE(caller.send(sent));
        const std::string got = await(scscf, scMark, "ACK ");
        ASSERT_FALSE(got.empty()) << "no ACK";
        if (past < 0) {
            delta = (long)got.size() - (long)sent.size();
        } else if (past == 0) {
            EXPECT_EQ(got.size(), kBound) << "not relayed whole";
        } else {
            EXPECT_LT(got.size(), (size_t)kProbe) << "the node's own ACK";
            EXPECT_NE(log.text().find(kTally), std::string::npos) << "not counted";
        }
        if (past > 0) {
            // The node's BYE both ways, each answered.
            const std::string byeOut = await(scscf, scMark, "BYE ");
            const std::string byeIn = await(caller, callerMark, "BYE ");
            ASSERT_FALSE(byeOut.empty()) << "no BYE to the S-CSCF";
            ASSERT_FALSE(byeIn.empty()) << "no BYE to the caller";
            ASSERT_TRUE(scscf.send(answerTo(byeOut, "200 OK", tagOf(byeOut), "")));
            ASSERT_TRUE(caller.send(answerTo(byeIn, "200 OK", tagOf(byeIn), "")));
        } else {
            ASSERT_NO_FATAL_FAILURE(hangUp(caller, c, 2));
        }
        EXPECT_EQ(joined(warnLines(log.text())), "");
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

} // namespace

// With the system-information rows for SIP over TCP ("yes") and the UDP
// maximum (1300) set, as README's settings say, and the data handler's
// notice of the change: an INVITE toward the S-CSCF of 1,300 bytes leaves
// over UDP, one of 1,301 over TCP (RFC 3261 18.1.1), and either call goes
// on as any other.
TEST_F(RelayFitLd, WithTheRowsOfSipOverTcpSetAnInvitePast1300BytesReachesTheScscfOverTcp)
{
    bcmtest::CfgNode::sysInfo(systemInfoType_sipOverTcp, "yes");
    bcmtest::CfgNode::sysInfo(systemInfoType_udpMaxSize, "1300");
    ASSERT_TRUE(ipc->inject(CSCF_nfShmInfo, CSCF_nfShmInfoType{sysParaType_systemInfo}));
    ASSERT_TRUE(scscf.openStreams());
    Side caller(kSenderPort, false);
    ASSERT_TRUE(caller.open());
    constexpr size_t kMax = 1300, kProbeBody = 500;
    long             delta = 0; // what the node adds to the INVITE it forwards
    for (int step = 0; step < 3; step++) {
        const int past = step - 1; // -1 the probe
        SCOPED_TRACE(past < 0 ? "probe" : past == 0 ? "1,300 bytes" : "1,301 bytes");
        const std::string cid = "tcprows" + std::to_string(step);
        const long        head = (long)invite(caller, cid, kProbeBody).size() - (long)kProbeBody;
        const size_t      body = past < 0 ? kProbeBody : (size_t)((long)kMax - delta - head + past);
        Call              c;
        ASSERT_NO_FATAL_FAILURE(up(caller, &c, cid, true, body));
        if (past < 0) {
            delta = (long)c.inv.size() - (long)invite(caller, cid, body).size();
        } else {
            EXPECT_EQ(c.inv.size(), kMax + (size_t)past);
            EXPECT_EQ(scscf.cameOnStream(c.inv), past > 0) << "over " << (past > 0 ? "UDP" : "TCP");
            EXPECT_NE(header(c.inv, "Via").find(past > 0 ? "SIP/2.0/TCP" : "SIP/2.0/UDP"), std::string::npos)
                << header(c.inv, "Via");
        }
        ASSERT_NO_FATAL_FAILURE(hangUp(caller, c, 2));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}
