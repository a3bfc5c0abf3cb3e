// What a SIP peer gets back across the node for requests the I-CSCF cannot
// take as they are: the peer is this process's own socket on loopback, its
// texts go through ld-sim into the stack, the dialog layer and the BCSMs
// here, and the answers are read as they arrive on the peer's socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include "BcmCallKit.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmIpc.h"
#include "Bcm/BcmOpt.h"
#include "MSG/CscfMsgId.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveReg.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "BASE/Util/ULogTally.h"
#include "UDnsName.h"
#include "ULogTallyClock.h"
#include "UTestSupport.h"
#include "ZoveCallLdFixture.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;

constexpr key_t kDlgKey = 0x1C5C0B41;
constexpr key_t kCallKey = 0x1C5C0B42;
// The peer's own port: the node's namespace is private.
constexpr xui16 kPeerPort = 5071;

// A peer on kPeerPort (or port); a TCP one connects to ld-sim's SIP port.
class Peer : public trtest::LoopbackPeer {
public:
    explicit Peer(bool tcp, xui16 port = kPeerPort) : mTcp(tcp), mPort(port) {}

    bool open() { return LoopbackPeer::open(mPort, mTcp); }
    // The received message whose start line begins with start; "" if none.
    std::string answer(const std::string& start)
    {
        const std::string& s = in();
        size_t at = s.find(start);
        if (at == std::string::npos)
            return "";
        size_t end = s.find("\r\n\r\n", at);
        return s.substr(at, end == std::string::npos ? std::string::npos : end + 4 - at);
    }

private:
    bool  mTcp;
    xui16 mPort;
};

using trtest::header;

std::string request(const std::string& method, const std::string& transport, const std::string& callId,
                    const std::string& extra, const std::string& body = "", const std::string& to = "<sip:bob@home.test>")
{
    return method + " sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/" + transport + " 127.0.0.1:" +
           std::to_string(kPeerPort) + ";branch=z9hG4bK" + callId + "\r\nMax-Forwards: 70\r\nTo: " + to +
           "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + callId + "\r\nCSeq: 1 " + method + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// --- Calls: the dialog layer's own answers ----------------------------------------------------------

class ScscfPeer;

// I-CSCF contexts, calls, dialogs and transactions: heldAll() is what the
// node still holds.
class CallAnswerLd : public trtest::CallLdNodeTest {
protected:
    CallAnswerLd() : CallLdNodeTest(kDlgKey, kCallKey, trtest::kHeldOfCalls) {}

    void answer(const IpcSent& s) override { answerRouted(s); }
    // The S-CSCF answers the forwarded INVITE 200 with the path it got; the
    // answer comes back across the node with the path whole, the caller's
    // ACK and BYE (routed to the I-CSCF, whose value heads the path) go on
    // to the S-CSCF, and the BYE's answer comes back.
    void answeredAndEnded(ScscfPeer& scscf, Peer& peer, const std::string& fwd, const std::vector<std::string>& path,
                          const std::string& cid, size_t* done);
};

// The S-CSCF's side, on its port; answers go back to where each request
// came from.
class ScscfPeer : public trtest::LoopbackPeer {
public:
    bool open() { return LoopbackPeer::open(trtest::kLdScscfPort); }
    // Whether a datagram not yet taken holds piece; all are taken.
    bool saw(const std::string& piece)
    {
        const std::vector<Got>& g = got();
        bool                    found = false;
        for (; mTaken < g.size(); mTaken++)
            found = found || g[mTaken].text.find(piece) != std::string::npos;
        return found;
    }
};

// Every value of a header in a SIP text, in order, whether each stands on a
// line of its own or several share one.
std::vector<std::string> valuesOf(const std::string& msg, const std::string& name)
{
    std::vector<std::string> v;
    std::string              key = "\r\n" + name + ":";
    for (size_t at = msg.find(key); at != std::string::npos; at = msg.find(key, at + 2)) {
        size_t      from = at + key.size();
        std::string line = msg.substr(from, msg.find("\r\n", from) - from);
        int         depth = 0;
        std::string cur;
        for (char c : line + ",") {
            if (c == '<')
                depth++;
            else if (c == '>')
                depth--;
            if (c == ',' && depth == 0) {
                size_t b = cur.find_first_not_of(' '), e = cur.find_last_not_of(' ');
                v.push_back(b == std::string::npos ? "" : cur.substr(b, e - b + 1));
                cur.clear();
            } else {
                cur += c;
            }
        }
    }
    return v;
}

std::string lines(const std::string& name, const std::vector<std::string>& values)
{
    std::string t;
    for (const std::string& v : values)
        t += name + ": " + v + "\r\n";
    return t;
}

bool endsWith(const std::vector<std::string>& all, const std::vector<std::string>& tail)
{
    return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - (long)tail.size());
}

void CallAnswerLd::answeredAndEnded(ScscfPeer& scscf, Peer& peer, const std::string& fwd,
                                    const std::vector<std::string>& path, const std::string& cid, size_t* done)
{
    const std::string scTo = header(fwd, "To") + ";tag=sc1";
    std::string       ok = "SIP/2.0 200 OK\r\n" + lines("Via", valuesOf(fwd, "Via")) + lines("Record-Route", path) +
                     "To: " + scTo + "\r\nFrom: " + header(fwd, "From") + "\r\nCall-ID: " + header(fwd, "Call-ID") +
                     "\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) +
                     ">\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(scscf.reply(ok));
    std::string got;
    EXPECT_TRUE(loopUntil([&] {
        answerQueries(done);
        return !(got = peer.answer("SIP/2.0 200")).empty();
    })) << peer.in();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(valuesOf(got, "Record-Route"), path) << got;
    // The caller's requests in the dialog, as the last hop before the
    // I-CSCF hands them on: the I-CSCF's own value is the Route left.
    const std::string to = header(got, "To");
    auto inDialog = [&](const std::string& method, int cseq) {
        return method + " sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(kPeerPort) +
               ";branch=z9hG4bK" + cid + method + "\r\nMax-Forwards: 70\r\nRoute: " + path[0] + "\r\nTo: " + to +
               "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid + "\r\nCSeq: " + std::to_string(cseq) +
               " " + method + "\r\nContent-Length: 0\r\n\r\n";
    };
    ASSERT_TRUE(peer.send(inDialog("ACK", 1)));
    std::string ack;
    EXPECT_TRUE(loopUntil([&] { return !(ack = scscf.next("ACK ")).empty(); })) << "ACK not relayed";
    ASSERT_TRUE(peer.send(inDialog("BYE", 2)));
    std::string bye;
    EXPECT_TRUE(loopUntil([&] { return !(bye = scscf.next("BYE ")).empty(); })) << "BYE not relayed";
    ASSERT_FALSE(bye.empty());
    std::string byeOk = "SIP/2.0 200 OK\r\n" + lines("Via", valuesOf(bye, "Via")) + "To: " + header(bye, "To") +
                        "\r\nFrom: " + header(bye, "From") + "\r\nCall-ID: " + header(bye, "Call-ID") +
                        "\r\nCSeq: " + header(bye, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(scscf.reply(byeOk));
    EXPECT_TRUE(loopUntil([&] {
        const std::string& in = peer.in();
        size_t             at = in.find("SIP/2.0 200 OK");
        at = at == std::string::npos ? at : in.find("SIP/2.0 200 OK", at + 1);
        return at != std::string::npos && in.find("CSeq: 2 BYE", at) != std::string::npos;
    })) << peer.in();
}

// 200s to INVITEs the node never sent, from an address it never sent to,
// each with an invented branch after the start every branch of the node's
// own requests has: nothing goes back for them, no line names them (at
// most one line tells of them all), and nothing of them stays. A BYE of
// the last one's Call-ID, which leaves on the same link as anything sent
// for it would, is answered 481: what came before it has come.
TEST_F(CallAnswerLd, Forged200sOfNoInviteSentDrawNothing)
{
    ULogCapture log("forged200", LOG_MIN | LOG_MAJ | LOG_CRIT);
    // The tally's clock stands still: one interval, one line.
    ULogTallyClock still;
    Peer        peer(false);
    ASSERT_TRUE(peer.open());
    xc8 mark[8];
    sipTrsRelayBranch(bcmtest::kClustId, ent->mInstNum, mark);
    constexpr int kForged = 5;
    const xui32   before = ent->mStatValue.mGeneral.mReceived;
    std::string   cid;
    for (int i = 0; i < kForged; i++) {
        cid = "forged" + std::to_string(i);
        ASSERT_TRUE(peer.send("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" + std::string(mark) +
                              "invented" + cid + "\r\nTo: <sip:bob@home.test>;tag=callee" + cid +
                              "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid +
                              "\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(kPeerPort) +
                              ">\r\nContent-Length: 0\r\n\r\n"));
    }
    ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived >= before + kForged; }));
    ASSERT_TRUE(peer.send(request("BYE", "UDP", cid, "", "", "<sip:bob@home.test>;tag=callee" + cid)));
    EXPECT_TRUE(loopUntil([&] { return !peer.answer("SIP/2.0 481").empty(); })) << peer.in();
    const std::string& in = peer.in();
    EXPECT_EQ(in.find("ACK "), std::string::npos) << in;
    EXPECT_EQ(in.find("BYE "), std::string::npos) << in;
    EXPECT_EQ(ent->mTrsEntity->mStray2xxDropped, (xui64)kForged);
    for (int i = 0; i + 1 < kForged; i++)
        EXPECT_EQ(log.count("forged" + std::to_string(i)), 0) << log.text();
    EXPECT_EQ(log.count("mDropStray2xx"), 1) << log.text();
    for (int i = 0; i < 400 && heldAll() != 0; i++)
        tick();
    EXPECT_EQ(heldAll(), 0u);
}

// An INVITE whose top Route does not parse is refused at once, with the
// header named; the refusals of the dialog layer carry a To tag of their
// own. Nothing of either stays.
TEST_F(CallAnswerLd, RefusalsNameTheBadRouteAndTagTheTo)
{
    struct Case {
        const char* what;
        std::string text;
        const char* status; // the one answer's start line
        bool        taggedBefore;
    } cases[] = {
        {"unreadable top Route", request("INVITE", "UDP", "badroute1", "Route: <sip:127.0.0.1:5060;lr\r\n"),
         "SIP/2.0 400 Bad Route Header", false},
        {"CANCEL of no INVITE", request("CANCEL", "UDP", "nocancel1", ""), "SIP/2.0 481 ", false},
        {"BYE of no dialog, To without tag", request("BYE", "UDP", "nobye1", ""), "SIP/2.0 481 ", false},
        {"BYE of no dialog, To tagged", request("BYE", "UDP", "nobye2", "", "", "<sip:bob@home.test>;tag=gone"),
         "SIP/2.0 481 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(false);
        ASSERT_TRUE(peer.open());
        ASSERT_TRUE(peer.send(c.text));
        std::string got;
        EXPECT_TRUE(loopUntil([&] { return !(got = peer.answer("SIP/2.0 ")).empty(); })) << "no answer";
        EXPECT_EQ(got.substr(0, strlen(c.status)), c.status) << got;
        std::string to = header(got, "To");
        EXPECT_NE(to.find(";tag="), std::string::npos) << got;
        if (c.taggedBefore) {
            EXPECT_EQ(to, "<sip:bob@home.test>;tag=gone");
        }
        EXPECT_TRUE(loopUntil([&] { return heldTrs() == 0; })) << heldTrs();
        // Nothing more, a 100 included.
        size_t answers = 0;
        for (size_t at = 0; (at = peer.in().find("SIP/2.0 ", at)) != std::string::npos; at++)
            answers++;
        EXPECT_EQ(answers, 1u) << peer.in();
    }
    EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
    EXPECT_TRUE(IpcKit::sSent.empty());
}

// Long paths through roaming networks and application servers: an INVITE
// with 12 or 32 Vias, or with 11, 20 or 32 Record-Route values, is forwarded
// with every value in order, its answer comes back the same way and, once
// answered, the call ends with a BYE across the node; one past the stack's
// bounds gets 500 naming the bound at once, counted apart from decoding
// failures. A Record-Route set whose texts pass the room a dialog has gets
// the dialog layer's 500 naming it. Record-Route host names up to DNS's 253
// characters go on and back whole. Nothing stays.
TEST_F(CallAnswerLd, LongPathsAreForwardedWholeAndPastTheBoundAnswered)
{
    struct Case {
        const char* what;
        int         recordRoutes;
        int         vias;   // below the peer's own
        const char* refused = nullptr;   // the answer's start line, when not forwarded
        bool        counted = true;      // a refusal at the stack's bounds
        size_t      userLen = 0;         // of each Record-Route value's user part
        size_t      hostLen = 0;         // of the host name of each Record-Route value, when given
    } cases[] = {
        {"12 Via", 0, 11},
        {"32 Via", 0, 31},
        {"11 Record-Route", 11, 0},
        {"20 Record-Route", 20, 0},
        {"32 Record-Route", 32, 0},
        {"33 Record-Route", 33, 0, "SIP/2.0 500 More Than 32 Record-Route Values"},
        {"33 Via", 0, 32, "SIP/2.0 500 More Than 32 Via Values"},
        {"10 Record-Route longer than a dialog's room", 10, 0,
         "SIP/2.0 500 Record-Route Values Longer Than 1152 Bytes", false, 110},
        {"32 Record-Route leaving no room for the I-CSCF's own", 32, 0,
         "SIP/2.0 500 Record-Route Values Longer Than 1152 Bytes", false, 5},
        // Host names as long as DNS allows: 63 and 64 about the longest a
        // label may be, 195 an operator's long site name, 253 DNS's bound.
        {"Record-Route host of 63", 2, 0, nullptr, true, 0, 63},
        {"Record-Route host of 64", 2, 0, nullptr, true, 0, 64},
        {"Record-Route host of 195", 2, 0, nullptr, true, 0, 195},
        {"Record-Route host of 253", 2, 0, nullptr, true, 0, 253},
        // Past DNS's bound no dialog is made: the header is named, and
        // not 481, for the request names no dialog.
        {"Record-Route host of 254", 2, 0, "SIP/2.0 400 Bad Record-Route Header", false, 0, 254},
    };
    ScscfPeer scscf;
    ASSERT_TRUE(scscf.open());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IpcKit::sSent.clear();
        xui32 refusedBefore = ent->mMsgValEntity->mBoundRefused;
        std::vector<std::string> rr, vias;
        for (int i = 0; i < c.recordRoutes; i++)
            rr.push_back("<sip:" + (c.userLen != 0 ? std::string(c.userLen, 'u') + "@" : std::string()) +
                         (c.hostLen != 0 ? utDnsName(c.hostLen, i)
                                         : "ibcf" + std::to_string(i) + ".visited" + std::to_string(i % 3) + ".net") +
                         ":5060;lr>");
        for (int i = 0; i < c.vias; i++)
            vias.push_back("SIP/2.0/UDP as" + std::to_string(i) + ".home.test:5060;branch=z9hG4bKas" +
                           std::to_string(i));
        std::string cid = "path" + std::to_string(++n);
        std::string text = request("INVITE", "UDP", cid,
                                   lines("Via", vias) + lines("Record-Route", rr) +
                                       "Contact: <sip:alice@127.0.0.1:5071>\r\n");
        Peer peer(false);
        ASSERT_TRUE(peer.open());
        ASSERT_TRUE(peer.send(text));
        size_t done = 0;
        if (c.refused != nullptr) {
            std::string got;
            const std::string code(c.refused, 9);
            EXPECT_TRUE(loopUntil([&] { return !(got = peer.answer(code)).empty(); })) << "no answer";
            EXPECT_EQ(trtest::startLine(got), c.refused) << got;
            EXPECT_EQ(ent->mMsgValEntity->mBoundRefused, refusedBefore + (c.counted ? 1 : 0));
            EXPECT_EQ(ent->mStatValue.mGeneral.mDecodingFail, 0u);
            EXPECT_TRUE(IpcKit::sSent.empty());
        } else {
            std::string fwd;
            EXPECT_TRUE(loopUntil([&] {
                answerQueries(&done);
                return !(fwd = scscf.next("INVITE ")).empty();
            })) << "not forwarded";
            ASSERT_FALSE(fwd.empty());
            // The I-CSCF's own Via and Record-Route on top, the path below
            // as it came.
            std::vector<std::string> sentVias = {"SIP/2.0/UDP 127.0.0.1:" + std::to_string(kPeerPort) +
                                                 ";branch=z9hG4bK" + cid};
            sentVias.insert(sentVias.end(), vias.begin(), vias.end());
            std::vector<std::string> gotVias = valuesOf(fwd, "Via");
            EXPECT_EQ(gotVias.size(), sentVias.size() + 1) << fwd;
            ASSERT_GE(gotVias.size(), sentVias.size());
            EXPECT_TRUE(std::equal(sentVias.begin() + 1, sentVias.end(), gotVias.end() - (long)vias.size()))
                << fwd;
            EXPECT_EQ(gotVias[gotVias.size() - sentVias.size()].substr(0, sentVias[0].size()), sentVias[0]);
            std::vector<std::string> gotRr = valuesOf(fwd, "Record-Route");
            EXPECT_EQ(gotRr.size(), rr.size() + 1) << fwd;
            EXPECT_TRUE(endsWith(gotRr, rr)) << fwd;
            if (!rr.empty()) {
                ASSERT_GE(gotRr.size(), 1u);
                answeredAndEnded(scscf, peer, fwd, gotRr, cid, &done);
            } else {
            // The S-CSCF refuses it; the refusal comes back across the node.
            std::string busy = "SIP/2.0 486 Busy Here\r\n" + lines("Via", gotVias) + "To: " + header(fwd, "To") +
                               ";tag=sc1\r\nFrom: " + header(fwd, "From") + "\r\nCall-ID: " +
                               header(fwd, "Call-ID") + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
            ASSERT_TRUE(scscf.reply(busy));
            std::string got;
            EXPECT_TRUE(loopUntil([&] { return !(got = peer.answer("SIP/2.0 486")).empty(); })) << peer.in();
            std::vector<std::string> backVias = valuesOf(got, "Via");
            ASSERT_EQ(backVias.size(), sentVias.size()) << got;
            EXPECT_TRUE(std::equal(sentVias.begin() + 1, sentVias.end(), backVias.begin() + 1)) << got;
            std::string ack = "ACK sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                              std::to_string(kPeerPort) + ";branch=z9hG4bK" + cid +
                              "\r\nMax-Forwards: 70\r\nTo: " + header(got, "To") +
                              "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid +
                              "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
            ASSERT_TRUE(peer.send(ack));
            }
        }
        // The I-CSCF's context ends with the exchange.
        EXPECT_TRUE(loopUntil([&] {
            answerQueries(&done);
            return store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId) == 0;
        }));
    }
    // Once the transactions' last waits have passed, nothing is left: calls,
    // dialogs, transactions. The wheel turns only now, so the link's
    // watchdogs never see a pause while the cases run.
    for (int i = 0; i < 400 && heldAll() != 0; i++)
        tick();
    EXPECT_EQ(heldAll(), 0u);
}

// --- Stand-alone requests: a message too large to forward ------------------------------------------

class TrAnswerLd : public trtest::LdNodeTest {
protected:
    TrAnswerLd() : LdNodeTest(BCSM_TYPE_tr, trPICFunc, ZOVE_TR_PIC_NUM, "tr") {}

    void answer(const IpcSent& s) override { answerRouted(s); }
};

// A MESSAGE over TCP that cannot be forwarded gets 513 at once, with no
// query, whether it arrives larger than the forwarding encoder holds or
// only its forwarded copy (the I-CSCF's own Via, Route and more) would be.
// The own answer's P-Charging-Vector keeps the values as they came.
TEST_F(TrAnswerLd, MessageTooLargeToForwardGets513)
{
    const std::string pcv = "icid-value=pcscf-icid-1;orig-ioi=visited.ioi";
    struct Case {
        const char* what;
        size_t      textLen; // the whole MESSAGE as sent
    } cases[] = {
        {"20,000-byte body", 0},
        {"forwarded copy too large", SIP_TRS_ENC_BUFF_LEN - 40},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IpcKit::sSent.clear();
        Peer peer(true);
        ASSERT_TRUE(peer.open());
        std::string cid = "big" + std::to_string(++n);
        auto        text = [&](size_t body) {
            return request("MESSAGE", "TCP", cid, "P-Charging-Vector: " + pcv + "\r\nContent-Type: text/plain\r\n",
                           std::string(body, 'x'));
        };
        size_t body = 20000;
        if (c.textLen != 0) {
            // Four digits more in the Content-Length than for no body.
            body = c.textLen - text(0).size() - 4;
            ASSERT_EQ(text(body).size(), c.textLen);
        }
        ASSERT_TRUE(peer.send(text(body)));
        size_t      done = 0;
        std::string got;
        EXPECT_TRUE(loopUntil([&] {
            answerQueries(&done);
            return !(got = peer.answer("SIP/2.0 ")).empty() && store->mTrMgr->mGetHoldEntryNum() == 0;
        })) << got;
        EXPECT_EQ(got.substr(0, 12), "SIP/2.0 513 ") << got;
        EXPECT_NE(header(got, "To").find(";tag="), std::string::npos) << got;
        std::string own = header(got, "P-Charging-Vector");
        EXPECT_EQ(own.substr(0, pcv.size()), pcv) << got;
        EXPECT_EQ(own.find('"'), std::string::npos) << got;
        EXPECT_TRUE(IpcKit::of(CSCF_rqTran).empty());
        EXPECT_TRUE(IpcKit::of(CSCF_rqCxUserLocation).empty());
        EXPECT_EQ(IpcKit::of(CSCF_nfChargingInfo).size(), 1u);
    }
    EXPECT_EQ(store->mTrMgr->mGetHoldEntryNum(), 0u);
}

// A burst of MESSAGEs larger than a small message block, more than the
// large blocks the store makes for the load's 7,365 message slots (one per
// 16 and four: 464), all held at once while their first query waits: each
// gets a final answer, none is lost for want of a block. The node's clock is
// held meanwhile: on a slow machine the burst outlasts the contexts' timers.
TEST_F(TrAnswerLd, ABurstOfLargeRequestsEachGetsAFinalAnswer)
{
    constexpr xui32 kLoadSlots = 7365;
    constexpr int   kBurst = 500;
    xui32           slots = 0, hold = 0;
    ASSERT_EQ(sipMsgGetHoldNum(&hold, &slots), sipRtn_OK);
    if (slots < kLoadSlots) {
        ASSERT_EQ(sipMsgGrow(kLoadSlots - slots), sipRtn_OK);
    }
    std::string extra;
    for (int i = 0; i < 9; i++)
        extra += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a' + i) + "\r\n";
    Peer peer(true);
    ASSERT_TRUE(peer.open());
    IpcKit::sSent.clear();
    for (int i = 0; i < kBurst; i++) {
        std::string text = request("MESSAGE", "TCP", "burst" + std::to_string(i), extra);
        ASSERT_GT(text.size(), (size_t)SIP_MSG_SMALL_LEN);
        ASSERT_TRUE(peer.send(text));
        ASSERT_TRUE(loopUntil([&] { return store->mTrMgr->mGetHoldEntryNum() == (xui32)i + 1; }, true))
            << i << ": " << store->mTrMgr->mGetHoldEntryNum() << " held, " << ent->mTpEntity->mNoRoom << " without room";
    }
    // Every one refused by the routing block now: a final answer each.
    size_t done = 0;
    auto   finals = [&] {
        size_t n = 0;
        const std::string& in = peer.in();
        for (size_t at = 0; (at = in.find("SIP/2.0 ", at)) != std::string::npos; at += 8) {
            if (in.compare(at + 8, 1, "1") != 0)
                n++;
        }
        return n;
    };
    EXPECT_TRUE(loopUntil([&] {
        for (; done < IpcKit::sSent.size(); done++) {
            if (IpcKit::sSent[done].id != CSCF_rqTran)
                continue;
            CSCF_Tran_RS rs = trtest::routeAnswer(IpcKit::sSent[done].as<CSCF_Tran_RQ>(), "127.0.0.1",
                                                  trtest::kLdScscfPort);
            rs.mTodoNrc = TodoNrc_fail;
            ipc->inject(CSCF_rsTran, rs);
        }
        return finals() == (size_t)kBurst && store->mTrMgr->mGetHoldEntryNum() == 0;
    }, true)) << finals() << " final answers";
    for (int i = 0; i < kBurst; i++)
        EXPECT_NE(peer.in().find("Call-ID: burst" + std::to_string(i) + "\r\n"), std::string::npos) << i;
}

// --- The node's own answers tell where they end --------------------------------------------------

// The stand-alone entry with the OPTIONS service beside it: NRSH answers
// each peer's OPTIONS as the case says, the routing block refuses every
// request it is asked about.
class OwnAnswerLd : public TrAnswerLd {
protected:
    Boolean nrshResult = uTrue;

    void SetUp() override
    {
        TrAnswerLd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        bcm->mNRSH.value = ipcAddrValue(0, 15, 1, 0x21, 0);
        ASSERT_TRUE(bcm->mInitOpt());
    }
    void TearDown() override
    {
        if (bcm != nullptr && bcm->mOptMgr != nullptr) {
            bcmOptDropMgr();
            delete bcm->mBcsm[BCSM_TYPE_opt];
            bcm->mBcsm[BCSM_TYPE_opt] = nullptr;
        }
        TrAnswerLd::TearDown();
    }
    void answer(const IpcSent& s) override
    {
        if (s.id == CSCF_rqDomSts) {
            CSCF_DomSts_RS rs{};
            rs.mTR_IDX = s.as<CSCF_DomSts_RQ>().mTR_IDX;
            rs.mResult = nrshResult;
            ipc->inject(CSCF_rsDomSts, rs);
        } else if (s.id == CSCF_rqTran) {
            CSCF_Tran_RS rs = trtest::routeAnswer(s.as<CSCF_Tran_RQ>(), "127.0.0.1", trtest::kLdScscfPort);
            rs.mTodoNrc = TodoNrc_fail;
            ipc->inject(CSCF_rsTran, rs);
        } else {
            TrAnswerLd::answer(s);
        }
    }
};

// Every answer the node makes itself, over UDP as over TCP, carries a
// Content-Length giving the length of its body, none here; nothing of the
// exchanges stays.
TEST_F(OwnAnswerLd, EachOwnAnswerCarriesContentLength)
{
    std::string vias;
    for (int i = 0; i < 32; i++)
        vias += "Via: SIP/2.0/UDP as" + std::to_string(i) + ".home.test:5060;branch=z9hG4bKv" + std::to_string(i) +
                "\r\n";
    struct Case {
        const char* what;
        bool        tcp;
        std::string text;
        const char* status;   // the answer's start line begins so
        Boolean     nrsh = uTrue;
    } cases[] = {
        {"200 to OPTIONS", false, request("OPTIONS", "UDP", "opt1", ""), "SIP/2.0 200 "},
        {"503 to OPTIONS NRSH refuses", false, request("OPTIONS", "UDP", "opt2", ""), "SIP/2.0 503 ", uFalse},
        {"200 to OPTIONS over TCP", true, request("OPTIONS", "TCP", "opt3", ""), "SIP/2.0 200 "},
        {"the I-CSCF's refusal of a MESSAGE it cannot route", false, request("MESSAGE", "UDP", "msg1", ""),
         "SIP/2.0 "},
        {"the same over TCP", true, request("MESSAGE", "TCP", "msg2", ""), "SIP/2.0 "},
        {"stateless 400: start line refused", false,
         [] {
             std::string t = request("MESSAGE", "UDP", "sl1", "");
             return t.replace(0, t.find("\r\n"), "MESSAGE  sip:bob@home.test SIP/2.0");
         }(),
         "SIP/2.0 400 "},
        {"stateless 500: 33 Vias", false, request("MESSAGE", "UDP", "via1", vias), "SIP/2.0 500 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nrshResult = c.nrsh;
        Peer peer(c.tcp);
        ASSERT_TRUE(peer.open());
        ASSERT_TRUE(peer.send(c.text));
        size_t      done = 0;
        std::string got;
        EXPECT_TRUE(loopUntil([&] {
            answerQueries(&done);
            got = peer.answer(c.status);
            return !got.empty() && got.compare(8, 1, "1") != 0;
        })) << peer.in();
        ASSERT_FALSE(got.empty());
        size_t lines = 0;
        for (size_t at = got.find("\r\nContent-Length: "); at != std::string::npos;
             at = got.find("\r\nContent-Length: ", at + 2))
            lines++;
        EXPECT_EQ(lines, 1u) << got;
        EXPECT_EQ(header(got, "Content-Length"), "0") << got;
        EXPECT_TRUE(loopUntil([&] {
            answerQueries(&done);
            return store->mTrMgr->mGetHoldEntryNum() == 0 && bcm->mOptMgr->mHoldNum == 0;
        }));
    }
    for (int i = 0; i < 400 && heldTrs() != 0; i++)
        tick();
    EXPECT_EQ(heldTrs(), 0u);
}

} // namespace

// --- Torture messages: every request read gets its answer ------------------------------------------

namespace {
namespace torture {

std::string fileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool nameIs(const std::string& line, const char* name, char compact)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos || line.empty() || line[0] == ' ' || line[0] == '\t')
        return false;
    std::string n = line.substr(0, colon);
    n.erase(n.find_last_not_of(" \t") + 1);
    return strcasecmp(n.c_str(), name) == 0 || (compact != 0 && n.size() == 1 && (n[0] | 0x20) == compact);
}

// The header lines of a text named as one of the answer's headers, as they
// stand: an answer made of them matches its request whatever the request's
// spelling.
std::string answerLines(const std::string& req)
{
    static const struct {
        const char* name;
        char        compact;
    } kKept[] = {{"Via", 'v'}, {"From", 'f'}, {"To", 't'}, {"Call-ID", 'i'}, {"CSeq", 0}};
    std::string out;
    size_t      p = req.find("\r\n");
    while (p != std::string::npos) {
        size_t e = req.find("\r\n", p + 2);
        if (e == std::string::npos || e == p + 2)
            break;
        std::string l = req.substr(p + 2, e - p - 2);
        for (const auto& k : kKept) {
            if (!nameIs(l, k.name, k.compact))
                continue;
            if (k.compact == 't' && l.find("tag=") == std::string::npos)
                l += ";tag=sc1";
            out += l + "\r\n";
        }
        p = e;
    }
    return out;
}

// The raw value of the first line of a header, "" without one.
std::string rawValue(const std::string& text, const char* name, char compact)
{
    size_t p = text.find("\r\n");
    while (p != std::string::npos) {
        size_t e = text.find("\r\n", p + 2);
        if (e == std::string::npos || e == p + 2)
            break;
        std::string l = text.substr(p + 2, e - p - 2);
        if (nameIs(l, name, compact)) {
            size_t v = l.find_first_not_of(" \t", l.find(':') + 1);
            return v == std::string::npos ? "" : l.substr(v);
        }
        p = e;
    }
    return "";
}

// The port of the top Via's sent-by, where an answer over UDP goes.
xui16 viaPort(const std::string& text)
{
    std::string v = rawValue(text, "Via", 'v');
    size_t      sp = v.find_first_of(" \t");
    size_t      host = v.find_first_not_of(" \t", sp);
    if (sp == std::string::npos || host == std::string::npos)
        return 5060;
    size_t end = v.find_first_of(";, \t", host);
    std::string by = v.substr(host, end == std::string::npos ? std::string::npos : end - host);
    size_t colon = by.rfind(':');
    if (colon == std::string::npos || by.find(']', colon) != std::string::npos)
        return 5060;
    return (xui16)atoi(by.c_str() + colon + 1);
}

// The first final answer in what a peer received, "" if none yet.
std::string finalAnswer(const std::string& in)
{
    for (size_t at = 0; (at = in.find("SIP/2.0 ", at)) != std::string::npos; at += 8) {
        if (at + 9 > in.size() || in[at + 8] == '1')
            continue;
        size_t end = in.find("\r\n\r\n", at);
        return in.substr(at, end == std::string::npos ? std::string::npos : end + 4 - at);
    }
    return "";
}

enum class Ends {
    Forwarded,   // reaches the S-CSCF; its answer comes back
    Answered,    // answered by the node with the status and reason given
    Silent,      // nothing comes back and nothing is asked
};

struct Case {
    const char* file;
    Ends        udp;
    Ends        tcp;
    int         code = 0;               // the answer's status when answered
    const char* reason = nullptr;       // a fragment of its reason phrase
};

} // namespace torture

class TortureLd : public trtest::CallLdNodeTest {
protected:
    TortureLd() : CallLdNodeTest(kDlgKey, kCallKey, trtest::kHeldEvery) {}

    // The I-CSCF's three kinds of session, the OPTIONS service (whose shadow
    // accepts a peer's OPTIONS), the program's own choice of user, the
    // request checks and the stray answer's ACK.
    void startKits() override
    {
        ASSERT_NO_FATAL_FAILURE(startCalls());
        ASSERT_NO_FATAL_FAILURE(startServices(true));
        ASSERT_NO_FATAL_FAILURE(startRequestChecks(true));
    }
    void stopKits() override
    {
        stopServices();
        calls.stop();
    }
    void answer(const IpcSent& s) override
    {
        if (s.id == CSCF_rqDomSts) {
            CSCF_DomSts_RS rs{};
            rs.mTR_IDX = s.as<CSCF_DomSts_RQ>().mTR_IDX;
            rs.mResult = uTrue;
            ipc->inject(CSCF_rsDomSts, rs);
        } else
            answerRouted(s);
    }

    // One request sent alone over UDP or TCP, and how it ends.
    void expectEnds(const std::string& what, const std::string& text, bool tcp, torture::Ends ends, int code,
                    const char* reason, ScscfPeer& scscf);
    int barriers = 0;
};

void TortureLd::expectEnds(const std::string& what, const std::string& text, bool tcp, torture::Ends ends,
                           int code, const char* reason, ScscfPeer& scscf)
{
    using torture::Ends;
    SCOPED_TRACE(what + (tcp ? " over TCP" : " over UDP"));
    scscf.drain();
    IpcKit::sSent.clear();
    answered = 0;
    // The answer over UDP goes to the top Via's port.
    const xui16 port = torture::viaPort(text);
    Peer        peer(tcp, port);
    ASSERT_TRUE(peer.open());
    ASSERT_TRUE(peer.send(text));
    std::string got;
    if (ends == Ends::Forwarded) {
        std::string fwd;
        EXPECT_TRUE(loopUntil([&] {
            answerQueries(&answered);
            return !(fwd = scscf.next(text.substr(0, text.find(' ') + 1))).empty();
        })) << "not forwarded: " << peer.in();
        if (!fwd.empty()) {
            bool invite = fwd.compare(0, 7, "INVITE ") == 0;
            ASSERT_TRUE(scscf.reply(std::string(invite ? "SIP/2.0 486 Busy Here\r\n" : "SIP/2.0 200 OK\r\n") +
                                    torture::answerLines(fwd) + "Content-Length: 0\r\n\r\n"));
            // A stream may carry a second request, answered on its own.
            const std::string status = invite ? "SIP/2.0 486 " : "SIP/2.0 200 ";
            EXPECT_TRUE(loopUntil([&] { return peer.in().find(status) != std::string::npos; })) << peer.in();
        }
    } else if (ends == Ends::Answered) {
        EXPECT_TRUE(loopUntil([&] {
            answerQueries(&answered);
            return !(got = torture::finalAnswer(peer.in())).empty();
        })) << "no answer";
        std::string status = "SIP/2.0 " + std::to_string(code) + " ";
        EXPECT_EQ(got.substr(0, status.size()), status) << got;
        if (reason != nullptr) {
            EXPECT_NE(trtest::startLine(got).find(reason), std::string::npos) << got;
        }
        // The request's To as it was written, white space and all, with a tag.
        EXPECT_TRUE(std::regex_search(torture::rawValue(got, "To", 't'), std::regex(";\\s*tag\\s*="))) << got;
        std::string cid = torture::rawValue(text, "Call-ID", 'i');
        EXPECT_FALSE(!cid.empty() && scscf.saw(cid)) << "forwarded as well";
    } else {
        // A request the stack answers at once, on the link the message took:
        // once its answer is back, whatever the message caused has come.
        std::string cid = torture::rawValue(text, "Call-ID", 'i');
        std::string b = "z9hG4bKbarrier" + std::to_string(++barriers);
        std::string barrier = "MESSAGE sip:barrier@home.test SIP/2.0\r\nVia: SIP/2.0/" +
                              std::string(tcp ? "TCP" : "UDP") + " 127.0.0.1:" + std::to_string(port) +
                              ";branch=" + b + "\r\nMax-Forwards: 0\r\nTo: <sip:b@home.test>\r\n"
                              "From: <sip:a@home.test>;tag=b\r\nCall-ID: " + (cid.empty() ? b : cid) +
                              "\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
        // A stream that waits for the end of the message (its empty line,
        // the body its Content-Length announces) would take the barrier into
        // it, and one it cannot frame is closed: the barrier goes on a
        // connection of its own.
        Peer  apart(tcp, port);
        bool  unframed = text.find("\r\n\r\n") == std::string::npos || what == "clerr" || what == "ncl";
        Peer& on = tcp && unframed ? apart : peer;
        if (&on == &apart) {
            ASSERT_TRUE(apart.open());
        }
        ASSERT_TRUE(on.send(barrier));
        EXPECT_TRUE(loopUntil([&] { return on.in().find("SIP/2.0 483 ") != std::string::npos; })) << on.in();
        EXPECT_EQ(torture::finalAnswer(peer.in()).substr(0, 12), &on == &peer ? "SIP/2.0 483 " : "")
            << peer.in();
        EXPECT_TRUE(IpcKit::sSent.empty()) << IpcKit::sSent.size() << " queries";
    }
    // Each message in a session of its own: the next meets nothing of it.
    EXPECT_TRUE(advance(40, [&] { return heldAll() == 0; })) << heldAll() << " held";
}

TEST_F(TortureLd, EveryTortureRequestGetsTheAnswerItsRfcAsks)
{
    using torture::Ends;
    const Ends F = Ends::Forwarded, A = Ends::Answered, S = Ends::Silent;
    const torture::Case cases[] = {
        // Valid messages.
        {"wsinv", A, A, 481},   // its To is tagged: no dialog of the I-CSCF's
        {"intmeth", A, A, 501},
        {"esc01", F, F},
        {"escnull", F, F},
        {"esc02", F, F},
        {"lwsdisp", A, A, 200},
        {"longreq", A, A, 500, "More Than 32 Via Values"},
        {"dblreq", F, F},
        {"semiuri", A, A, 200},
        {"transports", A, A, 200},
        {"multibody01", F, F},
        {"unreason", S, S},
        {"noreason", S, S},
        // Invalid messages.
        {"badinv01", S, S},
        {"clerr", A, S, 400},
        {"ncl", A, S, 400, "Bad Content-Length"},
        {"scalar02", A, A, 400},
        {"scalarlg", S, S},
        {"quotbal", A, A, 400},
        {"ltgtruri", A, A, 400},
        {"lwsruri", A, A, 400},
        {"lwsstart", A, A, 400},
        {"trws", A, A, 400},
        {"escruri", F, F},
        {"baddate", F, F},
        {"regbadct", F, F},
        {"badaddr", A, A, 400},
        {"baddn", A, S, 400, "Bad Display Name in From"},
        {"badvers", A, A, 505},
        {"mismatch01", A, A, 400, "CSeq Method Does Not Match"},
        {"mismatch02", A, A, 400, "CSeq Method Does Not Match"},
        {"bigcode", S, S},
        // Transaction layer.
        {"badbranch", A, A, 200},
        // Application layer.
        {"insuf", A, A, 400, "Missing Call-ID, From, To"},
        {"unkscm", A, A, 416},
        {"novelsc", A, A, 416},
        {"unksm2", A, A, 400},
        {"bext01", A, A, 200},
        {"invut", F, F},
        {"regaut01", F, F},
        {"multi01", A, A, 400, "Multiple Call-ID Values"},
        {"mcl01", A, A, 400, "Multiple Content-Length Values"},
        {"bcast", S, S},   // a 200 of no transaction
        {"zeromf", A, A, 200},
        {"cparam01", F, F},
        {"cparam02", F, F},
        {"regescrt", F, F},
        {"sdp01", F, F},
        // Backward compatibility.
        {"inv2543", A, A, 400, "Missing From Tag"},   // the dialog layer cannot name the peer's end
    };
    ASSERT_EQ(std::size(cases), 49u);
    ScscfPeer scscf;
    ASSERT_TRUE(scscf.open());
    for (const torture::Case& c : cases) {
        std::string text = torture::fileText(std::string(SIP_TORTURE_DIR) + "/" + c.file + ".dat");
        for (bool tcp : {false, true}) {
            ASSERT_NO_FATAL_FAILURE(expectEnds(c.file, text, tcp, tcp ? c.tcp : c.udp, c.code, c.reason, scscf));
        }
    }
    EXPECT_EQ(heldAll(), 0u);
}


// IPv6 references (RFC 5118) in the Request-URI, the top Via's sent-by and
// Contact: a valid one goes on as any other request, an address without
// its brackets is refused naming what does not parse.
TEST_F(TortureLd, IPv6ReferencesAreForwardedAndBareAddressesRefused)
{
    using torture::Ends;
    const Ends F = Ends::Forwarded, A = Ends::Answered;
    const torture::Case cases[] = {
        {"ruri-port", F, F},
        {"ruri", F, F},
        {"ruri-port-inside", F, F},
        {"ruri-no-brackets", A, A, 400},
        {"via", F, F},
        {"via-port", F, F},
        {"contact", F, F},
        {"contact-invite", F, F},
        {"contact-no-brackets", A, A, 400, "Invalid Contact"},
    };
    ScscfPeer scscf;
    ASSERT_TRUE(scscf.open());
    for (const torture::Case& c : cases) {
        std::string text = torture::fileText(std::string(ZOVE_TEST_DATA_DIR) + "/data/ipv6/" + c.file + ".sip");
        for (bool tcp : {false, true}) {
            ASSERT_NO_FATAL_FAILURE(expectEnds(c.file, text, tcp, tcp ? c.tcp : c.udp, c.code, c.reason, scscf));
        }
    }
    EXPECT_EQ(heldAll(), 0u);
}

} // namespace
