// 2xx of forks of an INVITE the I-CSCF relayed, sent across ld-sim into
// the node: what the stack sends for forks nobody takes, and where; and the
// relayed INVITE sent back to the node, refused as a loop. The caller and
// the S-CSCF are this process's own sockets on loopback; a third socket
// stands for the address a forged 2xx names, a fourth, on another loopback
// address, for a forger elsewhere.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BcmCallKit.h"
#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "MSG/CscfMsgId.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "ULogTallyClock.h"
#include "UTestSupport.h"
#include "ZoveCallLdFixture.h"

namespace {

using trtest::valuesLines;

using bcmtest::IpcKit;
using bcmtest::IpcSent;
using trtest::header;

constexpr key_t kDlgKey = 0x1C5C0F41;
constexpr key_t kCallKey = 0x1C5C0F42;
constexpr xui16 kCallerPort = 5071;
// Where the forged 2xx's Contact and Record-Route point.
constexpr xui16 kElsewherePort = 5093;
// A forger on another loopback address, naming itself.
constexpr in_addr_t kForgerHost = INADDR_LOOPBACK + 1;
const std::string   kForgerAt = "127.0.0.2:" + std::to_string(kElsewherePort);
// Calls up at once: past any room of 32 the node might share among them.
constexpr int kManyCalls = 40;

class Sock : public trtest::LoopbackPeer {
public:
    explicit Sock(xui16 port, in_addr_t host = INADDR_LOOPBACK) : mPort(port), mHost(host) {}

    bool open() { return LoopbackPeer::open(mPort, false, mHost); }
    bool toNode(const std::string& t) { return send(t); }
    // The requests received from index from on.
    std::vector<std::string> requests(size_t from)
    {
        std::vector<std::string> v;
        for (const std::string& t : since(from, ""))
            if (t.compare(0, 8, "SIP/2.0 ") != 0)
                v.push_back(t);
        return v;
    }

private:
    xui16     mPort;
    in_addr_t mHost;
};

// A final answer to a request, its Vias and dialog headers as they came.
std::string answerTo(const std::string& req, const std::string& status)
{
    return "SIP/2.0 " + status + "\r\n" + valuesLines("Via", req) + "To: " + header(req, "To") +
           "\r\nFrom: " + header(req, "From") + "\r\nCall-ID: " + header(req, "Call-ID") + "\r\nCSeq: " +
           header(req, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
}

// heldAll(): I-CSCF contexts, calls, dialogs and transactions.
class ForkLd : public trtest::CallLdNodeTest {
protected:
    Sock   caller{kCallerPort};
    Sock   scscf{trtest::kLdScscfPort};
    Sock   elsewhere{kElsewherePort};
    Sock   forger{kElsewherePort, kForgerHost};
    size_t done = 0;

    ForkLd() : CallLdNodeTest(kDlgKey, kCallKey, trtest::kHeldOfCalls)
    {
        storeCalls = kManyCalls + 2;
        callMgrCalls = 2 * storeCalls;
    }

    void answer(const IpcSent& s) override { answerRouted(s); }
    void SetUp() override
    {
        LdNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(caller.open());
        ASSERT_TRUE(scscf.open());
        ASSERT_TRUE(elsewhere.open());
        ASSERT_TRUE(forger.open());
        // The request checks as start-up sets them: the barrier's 483.
        ASSERT_EQ(sipCheckMaxForwards(ent, uTrue), sipRtn_OK);
    }
    SipTrsEntity* trs() { return ent->mTrsEntity; }
    // Waits for the first datagram at s from index from on that starts with
    // start; the node's clock held while holdClock is.
    bool        holdClock = false;
    std::string await(trtest::LoopbackPeer& s, size_t from, const std::string& start)
    {
        std::vector<std::string> v;
        loopUntil([&] {
            answerQueries(&done);
            return !(v = s.since(from, start)).empty();
        }, holdClock);
        return v.empty() ? "" : v[0];
    }
    // The caller's request in the call, sent as the hop before the I-CSCF;
    // extra before its Content-Length.
    std::string inDialog(const std::string& method, int cseq, const std::string& to, const std::string& extra = "")
    {
        return method + " sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(kCallerPort) +
               ";branch=z9hG4bK" + cid + method + "\r\nMax-Forwards: 70\r\nRoute: " + route + routeBeyond + "\r\nTo: " + to +
               "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid + "\r\nCSeq: " + std::to_string(cseq) +
               " " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }
    // A 2xx of the forwarded INVITE with the To tag given; the Record-Route
    // and Contact given or the S-CSCF's own.
    std::string okOf(const std::string& tag, const std::string& recordRoute, const std::string& contact)
    {
        return "SIP/2.0 200 OK\r\n" + valuesLines("Via", fwd) + recordRoute + "To: " + header(fwd, "To") +
               ";tag=" + tag + "\r\nFrom: " + header(fwd, "From") + "\r\nCall-ID: " + header(fwd, "Call-ID") +
               "\r\nCSeq: 1 INVITE\r\nContact: " + contact + "\r\nContent-Length: 0\r\n\r\n";
    }
    std::string cid;
    // Record-Route lines of the proxies: on the caller's INVITE (as a
    // P-CSCF's), and those the callee's side puts above the INVITE's on
    // the callee's 200 (as an S-CSCF's); none unless a test sets them.
    // The latter reversed follow the node's own value in the Route of the
    // caller's requests in the call (routeBeyond, each after ", ").
    std::string inviteRecordRoute, calleeRecordRoute, routeBeyond;
    std::string fwd;     // the INVITE as the S-CSCF got it
    std::string route;   // the I-CSCF's own Record-Route value
    std::string calleeTo;
    // Those of one call, for a test that keeps several up.
    struct Call {
        std::string cid, fwd, route, calleeTo;
    };
    Call current() const { return {cid, fwd, route, calleeTo}; }
    void resume(const Call& c)
    {
        cid = c.cid;
        fwd = c.fwd;
        route = c.route;
        calleeTo = c.calleeTo;
    }
    // The callee's 200 of the call, again.
    std::string calleeOk()
    {
        return okOf("sc1", calleeRecordRoute + valuesLines("Record-Route", fwd),
                    "<sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">");
    }
    // The caller's INVITE forwarded to the S-CSCF, answered 200 by it and,
    // unless asked not to, acknowledged across the node.
    void answeredCall(const std::string& callId, bool acked = true)
    {
        cid = callId;
        const size_t scFrom = scscf.got().size(), callerFrom = caller.got().size();
        ASSERT_TRUE(caller.toNode("INVITE sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                  std::to_string(kCallerPort) + ";branch=z9hG4bK" + cid +
                                  "\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>\r\nFrom: "
                                  "<sip:alice@home.test>;tag=ue1\r\nCall-ID: " +
                                  cid + "\r\nCSeq: 1 INVITE\r\n" + inviteRecordRoute +
                                  "Contact: <sip:alice@127.0.0.1:" + std::to_string(kCallerPort) +
                                  ">\r\nContent-Length: 0\r\n\r\n"));
        fwd = await(scscf, scFrom, "INVITE ");
        ASSERT_FALSE(fwd.empty()) << "INVITE not forwarded";
        const std::string rr = valuesLines("Record-Route", fwd);
        ASSERT_FALSE(rr.empty()) << fwd;
        route = header(fwd, "Record-Route");
        route = route.substr(0, route.find(','));
        ASSERT_TRUE(scscf.reply(calleeOk()));
        const std::string ok = await(caller, callerFrom, "SIP/2.0 200");
        ASSERT_FALSE(ok.empty()) << "200 not relayed";
        calleeTo = header(ok, "To");
        if (acked) {
            ASSERT_NO_FATAL_FAILURE(callerAcks());
        }
    }
    // The caller's ACK of the call's 200, relayed to the S-CSCF.
    void callerAcks()
    {
        const size_t mark = scscf.got().size();
        ASSERT_TRUE(caller.toNode(inDialog("ACK", 1, calleeTo)));
        std::string ack;
        ASSERT_TRUE(loopUntil([&] {
            for (const std::string& a : scscf.since(mark, "ACK "))
                if (header(a, "To").find(";tag=sc1") != std::string::npos)
                    ack = a;
            return !ack.empty();
        }, holdClock)) << "ACK not relayed";
    }
    // Turns the node's clock until everything is gone, 40 s at most.
    void settle()
    {
        for (int i = 0; i < 400 && heldAll() != 0; i++)
            tick();
        EXPECT_EQ(heldAll(), 0u);
    }
    // The caller's BYE of the call (cid, calleeTo), relayed and answered
    // 200 by the S-CSCF, the 200 back at the caller.
    void endCall(int cseq = 2)
    {
        const size_t scFrom = scscf.got().size(), callerFrom = caller.got().size();
        ASSERT_TRUE(caller.toNode(inDialog("BYE", cseq, calleeTo)));
        std::string bye;
        ASSERT_TRUE(loopUntil([&] {
            for (const std::string& b : scscf.since(scFrom, "BYE "))
                if (header(b, "Call-ID") == header(fwd, "Call-ID") && header(b, "To").find(";tag=sc1") != std::string::npos)
                    bye = b;
            return !bye.empty();
        }, true)) << "BYE not relayed";
        ASSERT_TRUE(scscf.reply(answerTo(bye, "200 OK")));
        ASSERT_FALSE(await(caller, callerFrom, "SIP/2.0 200").empty()) << "BYE's 200 not relayed";
    }
    // Waits until the node's sends so far have left ld-sim: the stack's own
    // 483 to the caller goes on the same link after them.
    void barrier()
    {
        static int n = 0;
        const std::string id = "barrier" + std::to_string(++n);
        const size_t      from = caller.got().size();
        std::string       m = trtest::peerRequest("MESSAGE", kCallerPort, id, false);
        const std::string mf = "Max-Forwards: 70";
        m.replace(m.find(mf), mf.size(), "Max-Forwards: 0");
        ASSERT_TRUE(caller.toNode(m));
        ASSERT_TRUE(loopUntil([&] { return !caller.since(from, "SIP/2.0 483").empty(); }, true)) << "no 483";
    }
    // The forks' 2xx as a forger elsewhere sends them: To tags tag0..,
    // Contact naming the forger and its Record-Route too unless bare, each
    // copies times.
    void forge(const std::string& tag, int forks, int copies, bool bare = false)
    {
        const xui32       before = ent->mStatValue.mGeneral.mReceived;
        const std::string rr = bare ? "" : "Record-Route: <sip:" + kForgerAt + ";lr>\r\n";
        for (int c = 0; c < copies; c++)
            for (int i = 0; i < forks; i++)
                ASSERT_TRUE(forger.toNode(okOf(tag + std::to_string(i), rr, "<sip:evil@" + kForgerAt + ">")));
        ASSERT_TRUE(loopUntil([&] {
            return ent->mStatValue.mGeneral.mReceived >= before + (xui32)(forks * copies);
        }, true));
    }
    // Requests for the forks forged with tag: at the S-CSCF, each aimed at
    // the forger by its Request-URI or Route, as the S-CSCF would forward it.
    std::vector<std::string> forkRequests(size_t scFrom, const std::string& tag)
    {
        std::vector<std::string> v;
        for (const std::string& t : scscf.requests(scFrom))
            if (header(t, "To").find(";tag=" + tag) != std::string::npos) {
                EXPECT_TRUE(t.find(" sip:evil@" + kForgerAt + " SIP/2.0\r\n") == t.find(' ') ||
                            header(t, "Route").find(kForgerAt) != std::string::npos)
                    << t;
                v.push_back(t);
            }
        return v;
    }
};

// A flood of 2xx with the relayed INVITE's branch, each with a new To tag,
// from another address, whose Contact and Record-Route name that address,
// while the call is up: a few of those forks are ended, each with one ACK
// and one BYE to its Contact sent to the S-CSCF the INVITE went to; the
// rest are dropped, counted, and told in one line. Nothing goes to the
// address the forged 2xx name, nothing to the caller.
TEST_F(ForkLd, AFloodOfForgedForksDrawsAFewEndsAllToTheInvitesNextHop)
{
    ULogCapture log("forkflood", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT);
    ULogTallyClock tallies;
    ASSERT_NO_FATAL_FAILURE(answeredCall("forkflood1"));
    const size_t       scMark = scscf.got().size(), callerMark = caller.got().size();
    const std::string  there = "127.0.0.1:" + std::to_string(kElsewherePort);
    constexpr int      kFlood = 40;
    const xui32        before = ent->mStatValue.mGeneral.mReceived;
    const xui64        dropped = trs()->mFork2xxDropped;
    for (int i = 0; i < kFlood; i++)
        ASSERT_TRUE(elsewhere.toNode(okOf("forged" + std::to_string(i), "Record-Route: <sip:" + there + ";lr>\r\n",
                                          "<sip:evil@" + there + ">")));
    ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived >= before + kFlood; }, true));
    // The caller's BYE leaves on the same link as the 2xx came: whatever
    // the node sent for them went out before it.
    ASSERT_TRUE(caller.toNode(inDialog("BYE", 2, calleeTo)));
    std::string bye;
    ASSERT_TRUE(loopUntil([&] {
        for (const std::string& b : scscf.since(scMark, "BYE "))
            if (header(b, "To").find(";tag=sc1") != std::string::npos)
                bye = b;
        return !bye.empty();
    }, true)) << "BYE not relayed";

    const xui32 bound = SipTrsEntity::kEndedForkNum;
    std::vector<std::string> acks = scscf.since(scMark, "ACK "), byes;
    for (const std::string& b : scscf.since(scMark, "BYE "))
        if (b != bye)
            byes.push_back(b);
    EXPECT_EQ(acks.size(), bound);
    EXPECT_EQ(byes.size(), bound);
    EXPECT_LE(scscf.got().size() - scMark, 2 * bound + 1);
    for (const std::vector<std::string>* m : {&acks, &byes})
        for (const std::string& t : *m) {
            EXPECT_EQ(t.find(" sip:evil@" + there + " SIP/2.0\r\n"), t.find(' ')) << t;
            EXPECT_NE(header(t, "To").find(";tag=forged"), std::string::npos) << t;
        }
    EXPECT_TRUE(elsewhere.got().empty()) << elsewhere.got()[0].text;
    EXPECT_EQ(trs()->mFork2xxDropped, dropped + kFlood - bound);
    // The forks' BYEs answered as the S-CSCF would, then the call's.
    for (const std::string& b : byes)
        ASSERT_TRUE(scscf.reply(answerTo(b, "481 Call/Transaction Does Not Exist")));
    ASSERT_TRUE(scscf.reply(answerTo(bye, "200 OK")));
    EXPECT_TRUE(loopUntil([&] { return !caller.since(callerMark, "SIP/2.0 200").empty(); }));
    for (const std::string& m : caller.since(callerMark, ""))
        EXPECT_NE(m.find("CSeq: 2 BYE"), std::string::npos) << m;
    for (int i = 0; i < kFlood; i++)
        EXPECT_EQ(log.count("forged" + std::to_string(i)), 0) << log.text();
    EXPECT_EQ(log.count("past the bounds of forks"), 1) << log.text();
    settle();
}

// Once the call is over, copies of a 2xx with the relayed INVITE's branch
// and a new To tag that name another request (another Call-ID, From tag or
// CSeq) are none of that INVITE's forks: each is dropped and counted, with
// nothing sent and no room of the INVITE's forks taken. A genuine second
// device's 200 then still gets its ACK and its BYE.
TEST_F(ForkLd, CopiesNamingAnotherRequestTakeNoneOfTheInvitesForks)
{
    ASSERT_NO_FATAL_FAILURE(answeredCall("othernames1"));
    ASSERT_NO_FATAL_FAILURE(endCall());
    const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
    const xui64  stray = trs()->mStray2xxDropped;
    const std::string rr = "Record-Route: <sip:" + kForgerAt + ";lr>\r\n", evil = "<sip:evil@" + kForgerAt + ">";
    struct Change {
        const char* name;
        std::string from, to;
    } changes[] = {
        {"another Call-ID", "Call-ID: " + cid, "Call-ID: " + cid + "x"},
        {"another From tag", ";tag=ue1", ";tag=ue2"},
        {"another CSeq", "CSeq: 1 INVITE", "CSeq: 2 INVITE"},
    };
    const int forks = (int)SipTrsEntity::kEndedForkNum;
    int       sent = 0;
    for (const Change& k : changes)
        for (int i = 0; i < forks; i++) {
            std::string ok = okOf("other" + std::to_string(sent++), rr, evil);
            ok.replace(ok.find(k.from), k.from.size(), k.to);
            ASSERT_TRUE(forger.toNode(ok)) << k.name;
        }
    EXPECT_TRUE(loopUntil([&] { return trs()->mStray2xxDropped >= stray + (xui64)sent; }, true))
        << trs()->mStray2xxDropped - stray << " of " << sent << " dropped";
    EXPECT_EQ(forkRequests(scMark, "other").size(), 0u) << "a copy naming another request drew a request";

    const std::string device = "<sip:bob2@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">";
    ASSERT_TRUE(scscf.toNode(okOf("dev2", valuesLines("Record-Route", fwd), device)));
    std::string ack, bye;
    ASSERT_NO_FATAL_FAILURE(ackedAndEnded(scscf, scMark, &ack, &bye));
    for (const std::string* t : {&ack, &bye})
        EXPECT_NE(header(*t, "To").find(";tag=dev2"), std::string::npos) << *t;
    ASSERT_TRUE(scscf.reply(answerTo(bye, "200 OK")));
    settle();
    EXPECT_TRUE(caller.since(callerMark, "").empty()) << caller.since(callerMark, "")[0];
}

// A call answered and acknowledged, then ended by the callee's BYE; a
// second fork's 200 of the same INVITE comes a second later, while the
// stack still keeps the INVITE's transaction: the stack acknowledges it
// and ends that fork with one BYE, both to the S-CSCF; the caller hears
// nothing of it. Its retransmission, as the callee spaces them, gets its
// ACK again and no BYE.
TEST_F(ForkLd, AForksTwoHundredAfterTheCallEndedIsAcknowledgedAndEnded)
{
    ASSERT_NO_FATAL_FAILURE(answeredCall("latefork1"));
    const std::string rr = valuesLines("Record-Route", fwd);
    const std::string scContact = "<sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">";
    // The callee's BYE along the route set of the 200 it sent.
    const std::string bye = "BYE sip:alice@127.0.0.1:" + std::to_string(kCallerPort) +
                            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(trtest::kLdScscfPort) +
                            ";branch=z9hG4bKcalleebye\r\nMax-Forwards: 70\r\nRoute: " + route +
                            "\r\nFrom: " + header(fwd, "To") + ";tag=sc1\r\nTo: " + header(fwd, "From") +
                            "\r\nCall-ID: " + header(fwd, "Call-ID") +
                            "\r\nCSeq: 1 BYE\r\nContent-Length: 0\r\n\r\n";
    size_t scMark = scscf.got().size(), callerMark = caller.got().size();
    ASSERT_TRUE(scscf.toNode(bye));
    const std::string got = await(caller, callerMark, "BYE ");
    ASSERT_FALSE(got.empty()) << "BYE not relayed";
    ASSERT_TRUE(caller.reply(answerTo(got, "200 OK")));
    ASSERT_FALSE(await(scscf, scMark, "SIP/2.0 200").empty()) << "BYE's 200 not relayed";

    advance(1);
    scMark = scscf.got().size();
    callerMark = caller.got().size();
    const std::string late = okOf("sc2", rr, scContact);
    ASSERT_TRUE(scscf.toNode(late));
    std::string ownAck, ownBye;
    ASSERT_NO_FATAL_FAILURE(ackedAndEnded(scscf, scMark, &ownAck, &ownBye));
    for (const std::string* t : {&ownAck, &ownBye}) {
        EXPECT_EQ(t->find(" sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + " SIP/2.0\r\n"),
                  t->find(' '))
            << *t;
        EXPECT_NE(header(*t, "To").find(";tag=sc2"), std::string::npos) << *t;
        EXPECT_EQ(header(*t, "Call-ID"), header(fwd, "Call-ID")) << *t;
    }
    EXPECT_EQ(header(ownAck, "CSeq"), "1 ACK");
    EXPECT_EQ(header(ownBye, "CSeq"), "2 BYE");

    // The BYE answered; the 2xx again a second later, as its callee would
    // resend it: the ACK again, no second BYE.
    const xui32 received = ent->mStatValue.mGeneral.mReceived;
    ASSERT_TRUE(scscf.reply(answerTo(ownBye, "200 OK")));
    EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
    advance(1);
    ASSERT_TRUE(scscf.toNode(late));
    EXPECT_TRUE(loopUntil([&] { return scscf.since(scMark, "ACK ").size() == 2; }, true));
    settle();
    EXPECT_EQ(scscf.since(scMark, "BYE ").size(), 1u);
    EXPECT_EQ(scscf.since(scMark, "ACK ").size(), 2u);
    EXPECT_TRUE(caller.since(callerMark, "").empty()) << caller.since(callerMark, "")[0];
}

// In a network of record-routing proxies: the caller's INVITE came through
// a P-CSCF, and the callee's side answers through an S-CSCF that
// record-routes twice, each value with parameters of its own. A second
// device's 200 of the INVITE (its own To tag) while the call is up: the
// node's ACK and BYE to that fork carry the route set its dialog would
// have had, the S-CSCF's values alone, reversed, each whole; neither the
// node's own value nor the P-CSCF's, which lead back to the caller.
TEST_F(ForkLd, ASecondForksAckAndByeCarryTheCalleesSideOfItsRecordRouteWhole)
{
    const std::string sc = "127.0.0.1:" + std::to_string(trtest::kLdScscfPort);
    const std::string pcscf = "<sip:127.0.0.1:" + std::to_string(kCallerPort) + ";lr;dlg=7f3a;dir=up>";
    const std::string scFirst = "<sip:" + sc + ";lr;dlg=7f3a;dir=dn>", scLast = "<sip:" + sc + ";lr;dlg=8c1e;dir=term>";
    inviteRecordRoute = "Record-Route: " + pcscf + "\r\n";
    calleeRecordRoute = "Record-Route: " + scLast + ", " + scFirst + "\r\n";
    routeBeyond = ", " + scFirst + ", " + scLast;
    ASSERT_NO_FATAL_FAILURE(answeredCall("rrfork1"));
    ASSERT_EQ(sipnode::headers(fwd, "Record-Route"), (std::vector<std::string>{route, pcscf})) << fwd;
    const size_t      scMark = scscf.got().size(), callerMark = caller.got().size();
    const std::string device = "sip:bob2@" + sc;
    {
        ULogCapture log("rrfork", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT);
        ASSERT_TRUE(
            scscf.toNode(okOf("dev2", calleeRecordRoute + valuesLines("Record-Route", fwd), "<" + device + ">")));
        std::string ack, bye;
        ASSERT_NO_FATAL_FAILURE(ackedAndEnded(scscf, scMark, &ack, &bye));
        for (const std::string* t : {&ack, &bye}) {
            EXPECT_EQ(trtest::startLine(*t), t->substr(0, 4) + device + " SIP/2.0");
            EXPECT_NE(header(*t, "To").find(";tag=dev2"), std::string::npos) << *t;
            EXPECT_EQ(sipnode::headers(*t, "Route"), (std::vector<std::string>{scFirst, scLast})) << *t;
        }
        ASSERT_TRUE(scscf.reply(answerTo(bye, "200 OK")));
        ASSERT_NO_FATAL_FAILURE(barrier());
        for (const std::string& e : trtest::logEntries(log.text()))
            EXPECT_TRUE(utIsTallyLine(e)) << e;
    }
    ASSERT_NO_FATAL_FAILURE(endCall());
    settle();
    EXPECT_TRUE(caller.requests(callerMark).empty()) << caller.requests(callerMark)[0];
}

// A call whose route set toward the callee names the S-CSCF, its value
// with parameters of its own. The caller's re-INVITE goes to the S-CSCF
// with that Route (the node adds no Record-Route to a re-INVITE it
// relays); the caller's BYE is relayed and answered before the
// re-INVITE's 200, which comes without Record-Route. The stack's ACK and
// BYE of that 200 carry the re-INVITE's Route as the node sent it.
TEST_F(ForkLd, AReInvitesTwoHundredAfterItsCallEndedIsEndedAlongTheReInvitesRoute)
{
    const std::string sc = "127.0.0.1:" + std::to_string(trtest::kLdScscfPort);
    const std::string scValue = "<sip:" + sc + ";lr;dlg=7f3a;dir=dn>";
    calleeRecordRoute = "Record-Route: " + scValue + "\r\n";
    routeBeyond = ", " + scValue;
    ASSERT_NO_FATAL_FAILURE(answeredCall("rrreinvite1"));
    size_t            scMark = scscf.got().size(), callerMark = caller.got().size();
    const std::string reInvite =
        inDialog("INVITE", 2, calleeTo, "Contact: <sip:alice@127.0.0.1:" + std::to_string(kCallerPort) + ">\r\n");
    ASSERT_TRUE(caller.toNode(reInvite));
    const std::string relayed = await(scscf, scMark, "INVITE ");
    ASSERT_FALSE(relayed.empty()) << "re-INVITE not relayed";
    const std::vector<std::string> sentRoute = sipnode::headers(relayed, "Route");
    ASSERT_EQ(sentRoute, std::vector<std::string>{scValue}) << relayed;
    EXPECT_TRUE(header(relayed, "Record-Route").empty()) << relayed;
    ASSERT_NO_FATAL_FAILURE(endCall(3));
    // The re-INVITE's sender told it ended with its call.
    const std::string ended = await(caller, callerMark, "SIP/2.0 487");
    ASSERT_FALSE(ended.empty()) << "the re-INVITE not answered 487";
    std::string ack487 = reInvite;
    ack487.replace(0, 6, "ACK");
    ack487.replace(ack487.find("CSeq: 2 INVITE"), 14, "CSeq: 2 ACK");
    ASSERT_TRUE(caller.toNode(ack487));

    scMark = scscf.got().size();
    {
        ULogCapture log("rrreinvite", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT);
        std::string ok = answerTo(relayed, "200 OK");
        ok.insert(ok.find("Content-Length"), "Contact: <sip:bob@" + sc + ">\r\n");
        ASSERT_TRUE(scscf.toNode(ok));
        std::string ack, bye;
        ASSERT_NO_FATAL_FAILURE(ackedAndEnded(scscf, scMark, &ack, &bye));
        for (const std::string* t : {&ack, &bye}) {
            EXPECT_EQ(header(*t, "Call-ID"), header(relayed, "Call-ID")) << *t;
            EXPECT_EQ(sipnode::headers(*t, "Route"), sentRoute) << *t;
        }
        EXPECT_EQ(header(ack, "CSeq"), "2 ACK");
        ASSERT_TRUE(scscf.reply(answerTo(bye, "481 Call/Transaction Does Not Exist")));
        ASSERT_NO_FATAL_FAILURE(barrier());
        for (const std::string& e : trtest::logEntries(log.text()))
            EXPECT_TRUE(utIsTallyLine(e)) << e;
    }
    settle();
    EXPECT_TRUE(caller.requests(callerMark).empty()) << caller.requests(callerMark)[0];
}

// The S-CSCF sends the relayed INVITE back unchanged but for its own Via,
// over UDP or over a TCP connection of its own, and never acknowledges the
// 482 the node refuses it with: the refusal's transaction ends at timer H
// all the same. The call itself ends as usual, with the S-CSCF's 486.
TEST_F(ForkLd, ALoopsRefusalNeverAcknowledgedEndsAtTimerH)
{
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "over TCP" : "over UDP");
        const std::string id = tcp ? "looptcp" : "loopudp";
        const size_t      scMark = scscf.got().size(), callerMark = caller.got().size();
        ASSERT_TRUE(caller.toNode("INVITE sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                  std::to_string(kCallerPort) + ";branch=z9hG4bK" + id +
                                  "\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>\r\nFrom: "
                                  "<sip:alice@home.test>;tag=ue1\r\nCall-ID: " +
                                  id + "\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@127.0.0.1:" +
                                  std::to_string(kCallerPort) + ">\r\nContent-Length: 0\r\n\r\n"));
        const std::string relayed = await(scscf, scMark, "INVITE ");
        ASSERT_FALSE(relayed.empty()) << "INVITE not forwarded";
        trtest::LoopbackPeer back;
        if (tcp) {
            ASSERT_TRUE(back.open(trtest::kLdScscfPort, true));
        }
        trtest::LoopbackPeer& sender = tcp ? back : scscf;
        const std::string     looped =
            relayed.substr(0, relayed.find("\r\n") + 2) + "Via: SIP/2.0/" + (tcp ? "TCP" : "UDP") +
            " 127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ";branch=z9hG4bK-sc-" + id + "\r\n" +
            valuesLines("Via", relayed) + "Max-Forwards: 68\r\n" + valuesLines("Route", relayed) +
            valuesLines("Record-Route", relayed) + "From: " + header(relayed, "From") + "\r\nTo: " +
            header(relayed, "To") + "\r\nCall-ID: " + header(relayed, "Call-ID") +
            "\r\nCSeq: 1 INVITE\r\nContact: " + header(relayed, "Contact") + "\r\nContent-Length: 0\r\n\r\n";
        // A few, each on a branch of its own: a transaction each.
        constexpr int kLoops = 3;
        for (int i = 0; i < kLoops; i++) {
            std::string l = looped;
            l.replace(l.find("-sc-" + id), 4 + id.size(), "-sc-" + id + std::to_string(i));
            ASSERT_TRUE(sender.send(l));
        }
        // Over TCP the answers may come in one piece.
        EXPECT_TRUE(loopUntil([&] {
            const std::string& in = sender.in();
            int                n = 0;
            for (size_t at = in.find("SIP/2.0 482 "); at != std::string::npos; at = in.find("SIP/2.0 482 ", at + 1))
                n++;
            return n >= kLoops;
        })) << "loop not refused";
        EXPECT_GE(heldTrs(), (xui32)kLoops);

        const std::string busy = answerTo(relayed, "486 Busy Here");
        ASSERT_TRUE(scscf.reply(busy.substr(0, busy.find("\r\nFrom:")) + ";tag=sc-" + id +
                                busy.substr(busy.find("\r\nFrom:"))));
        const std::string refused = await(caller, callerMark, "SIP/2.0 486");
        ASSERT_FALSE(refused.empty()) << "486 not relayed";
        ASSERT_TRUE(caller.toNode("ACK sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                  std::to_string(kCallerPort) + ";branch=z9hG4bK" + id +
                                  "\r\nMax-Forwards: 70\r\nTo: " + header(refused, "To") +
                                  "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + id +
                                  "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n"));
        // 64*T1 and the waits after it, on the node's clock.
        EXPECT_TRUE(advance(40, [&] { return heldAll() == 0; })) << heldText();
    }
}

} // namespace

namespace {

// Forged forks of a call's INVITE from a forger on another address, each
// 2xx sent three times and again at 1 s and 4 s, while the S-CSCF (the next
// hop, where every request for them goes) never answers a BYE; the node's
// clock through timers E, F and H. Whatever the forger sends, the node's
// own requests for the forks of one INVITE are at most 16 over their whole
// life: the ACK, one re-ACK and two sends of the BYE for each of four
// forks. Every one is aimed at the forger by its Request-URI or Route (the
// S-CSCF would forward it there); nothing reaches the forger itself or
// the caller. The forks' BYEs count in the node's bound of them under way,
// whether the call manager ends them (the call up) or the stack (the call
// already ended), and a BYE never answered is given up at timer F without
// a line of its own.
TEST_F(ForkLd, ForgedForksWithASilentNextHopDrawAtMostSixteenRequestsPerInvite)
{
    struct Case {
        int  forks;
        bool callUp;
    };
    const xui32 bound = SipTrsEntity::kEndedForkNum;
    int         k = 0;
    for (const Case& c : {Case{4, true}, Case{20, true}, Case{4, false}, Case{20, false}}) {
        SCOPED_TRACE(std::to_string(c.forks) + (c.callUp ? " forks, call up" : " forks, call ended"));
        const std::string tag = "s" + std::to_string(++k) + "x";
        ASSERT_NO_FATAL_FAILURE(answeredCall("silent" + std::to_string(k)));
        if (!c.callUp) {
            ASSERT_NO_FATAL_FAILURE(endCall());
        }
        const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
        const size_t forgerMark = forger.got().size(), elsewhereMark = elsewhere.got().size();
        const xui64  unanswered = trs()->mForkByeUnanswered;
        const xui32  ended = std::min((xui32)c.forks, bound);

        const std::string logTag = "forksilent" + std::to_string(k);
        ULogCapture       log(logTag.c_str(), LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT);
        ULogTallyClock tallies;
        ASSERT_NO_FATAL_FAILURE(forge(tag, c.forks, 3));
        ASSERT_NO_FATAL_FAILURE(barrier());
        EXPECT_EQ(trs()->mOwnByeNum, ended);
        if (c.callUp) {
            ASSERT_NO_FATAL_FAILURE(endCall());
        }
        for (int sec = 1; sec <= 40; sec++) {
            advance(1);
            if (sec == 1 || sec == 4) {
                ASSERT_NO_FATAL_FAILURE(forge(tag, c.forks, 1));
            }
        }
        settle();
        ASSERT_NO_FATAL_FAILURE(barrier());

        const std::vector<std::string> reqs = forkRequests(scMark, tag);
        EXPECT_LE(reqs.size(), 4 * bound);
        // Each fork: its ACK, its re-ACK at 1 s, its BYE twice.
        std::vector<std::string> byeBranches;
        size_t                   acks = 0, byes = 0;
        for (const std::string& t : reqs) {
            if (t.compare(0, 4, "ACK ") == 0) {
                acks++;
                continue;
            }
            ASSERT_EQ(t.compare(0, 4, "BYE "), 0) << t;
            byes++;
            const std::string via = header(t, "Via");
            const std::string branch = via.substr(via.find("branch="));
            if (std::find(byeBranches.begin(), byeBranches.end(), branch) == byeBranches.end())
                byeBranches.push_back(branch);
        }
        EXPECT_EQ(byeBranches.size(), ended);
        EXPECT_EQ(acks, (1 + SipTrsEntity::kForkReAcks) * ended);
        EXPECT_EQ(byes, SipTrsEntity::kForkByeSends * ended);
        // Nothing else went anywhere: the S-CSCF got only the call's own.
        for (const std::string& t : scscf.requests(scMark))
            if (std::find(reqs.begin(), reqs.end(), t) == reqs.end()) {
                EXPECT_NE(header(t, "To").find(";tag=sc1"), std::string::npos) << t;
            }
        EXPECT_TRUE(caller.requests(callerMark).empty()) << caller.requests(callerMark)[0];
        EXPECT_EQ(forger.got().size(), forgerMark);
        EXPECT_EQ(elsewhere.got().size(), elsewhereMark);
        EXPECT_EQ(trs()->mOwnByeNum, 0u);
        EXPECT_EQ(trs()->mForkByeUnanswered, unanswered + ended);
        EXPECT_EQ(log.count("trObj"), 0) << log.text();
        EXPECT_EQ(heldAll(), 0u);
    }
}

// Forged forks of an answered call from a forger elsewhere naming itself,
// the S-CSCF (the INVITE's next hop, where every request for them goes)
// never answering their BYEs: with the forger's Record-Route or none, sent
// before the caller's ACK or after it, twenty 2xx or two hundred (each tag
// ten times at once). Every request the node sends for them, whatever it
// is, is one of at most four forks' ACK, re-ACK and two sends of BYE:
// sixteen at most. None of it reaches the call: the caller's ACK is
// relayed, the caller gets nothing else, and no line is written at WARN or
// above but the tally's.
TEST_F(ForkLd, ForgedForksOfAnAnsweredCallStayWithinTheirBoundAndWriteNoFaultLine)
{
    struct Case {
        bool bare, ackedFirst;
        int  copies;
    };
    const xui32 bound = SipTrsEntity::kEndedForkNum;
    int         k = 0;
    // The node's timers grown to what such a run takes, as a node that has
    // served calls has them.
    ASSERT_NO_FATAL_FAILURE(answeredCall("boundwarm"));
    ASSERT_NO_FATAL_FAILURE(forge("warm", 20, 1));
    for (int sec = 0; sec < 40; sec++)
        advance(1);
    ASSERT_NO_FATAL_FAILURE(endCall());
    settle();
    for (const Case& c : {Case{false, true, 1}, Case{false, true, 10}, Case{true, true, 1}, Case{true, true, 10},
                          Case{false, false, 1}, Case{true, false, 1}, Case{true, false, 10}}) {
        SCOPED_TRACE(std::string(c.bare ? "no Record-Route" : "the forger's Record-Route") +
                     (c.ackedFirst ? ", after the caller's ACK, " : ", before the caller's ACK, ") +
                     std::to_string(20 * c.copies) + " 2xx");
        const std::string tag = "w" + std::to_string(++k) + "x";
        ASSERT_NO_FATAL_FAILURE(answeredCall("bounded" + std::to_string(k), c.ackedFirst));
        const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
        const size_t forgerMark = forger.got().size(), elsewhereMark = elsewhere.got().size();
        {
            // Counts of the runs before are told before the capture.
            ULogTallyClock    tallies;
            const std::string logTag = "forkbound" + std::to_string(k);
            ULogCapture       log(logTag.c_str(), LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT);
            ASSERT_NO_FATAL_FAILURE(forge(tag, 20, c.copies, c.bare));
            if (!c.ackedFirst) {
                ASSERT_NO_FATAL_FAILURE(callerAcks());
            }
            ASSERT_NO_FATAL_FAILURE(barrier());
            for (int sec = 0; sec < 40; sec++)
                advance(1);
            ASSERT_NO_FATAL_FAILURE(barrier());
            for (const std::string& e : trtest::logEntries(log.text()))
                EXPECT_TRUE(utIsTallyLine(e)) << e;
        }
        std::vector<std::string> forks;
        size_t                   acks = 0, byes = 0;
        for (const std::string& t : scscf.requests(scMark)) {
            if (header(t, "To").find(";tag=sc1") != std::string::npos) {
                EXPECT_EQ(t.compare(0, 4, "ACK "), 0) << "the call's own: " << t;
                continue;
            }
            ASSERT_NE(header(t, "To").find(";tag=" + tag), std::string::npos) << t;
            EXPECT_EQ(t.find(" sip:evil@" + kForgerAt + " SIP/2.0\r\n"), t.find(' ')) << t;
            const std::string fork = header(t, "To");
            if (std::find(forks.begin(), forks.end(), fork) == forks.end())
                forks.push_back(fork);
            acks += t.compare(0, 4, "ACK ") == 0;
            byes += t.compare(0, 4, "BYE ") == 0;
        }
        EXPECT_EQ(forks.size(), bound);
        EXPECT_GE(acks, bound);
        EXPECT_LE(acks, (1u + SipTrsEntity::kForkReAcks) * bound);
        EXPECT_GE(byes, bound);
        EXPECT_LE(byes, SipTrsEntity::kForkByeSends * bound);
        EXPECT_LE(acks + byes, 16u);
        EXPECT_TRUE(caller.requests(callerMark).empty()) << caller.requests(callerMark)[0];
        EXPECT_EQ(forger.got().size(), forgerMark);
        EXPECT_EQ(elsewhere.got().size(), elsewhereMark);
        ASSERT_NO_FATAL_FAILURE(endCall());
        settle();
    }
}

// Forty calls up at once, each callee resending its 200 once as if its
// ACK were lost: every one gets its ACK again, whatever the other calls
// hold, and none is counted as dropped. The last callee goes on resending
// as a callee spaces its resends, a second and two more later: an ACK for
// each copy. The calls then end as usual.
TEST_F(ForkLd, EveryCallOfDozensUpAtOnceGetsItsAckAgain)
{
    std::vector<Call> up;
    holdClock = true;
    for (int k = 0; k < kManyCalls; k++) {
        ASSERT_NO_FATAL_FAILURE(answeredCall("resent" + std::to_string(k)));
        up.push_back(current());
    }
    const size_t scMark = scscf.got().size();
    const xui64  dropped = trs()->mReAckDropped;
    const xui32  received = ent->mStatValue.mGeneral.mReceived;
    for (const Call& c : up) {
        resume(c);
        ASSERT_TRUE(scscf.toNode(calleeOk()));
    }
    ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived >= received + kManyCalls; }, true));
    ASSERT_NO_FATAL_FAILURE(barrier());
    const std::vector<std::string> acks = scscf.since(scMark, "ACK ");
    EXPECT_EQ(acks.size(), (size_t)kManyCalls);
    for (const Call& c : up) {
        const std::string callId = header(c.fwd, "Call-ID");
        EXPECT_EQ(std::count_if(acks.begin(), acks.end(),
                                [&](const std::string& a) {
                                    return header(a, "Call-ID") == callId &&
                                           header(a, "To").find(";tag=sc1") != std::string::npos;
                                }),
                  1)
            << c.cid;
    }
    EXPECT_EQ(trs()->mReAckDropped, dropped);
    const std::string lastId = header(up.back().fwd, "Call-ID");
    auto              lastAcks = [&] {
        const std::vector<std::string> a = scscf.since(scMark, "ACK ");
        return std::count_if(a.begin(), a.end(), [&](const std::string& t) { return header(t, "Call-ID") == lastId; });
    };
    for (int gap : {1, 2}) {
        advance(gap);
        ASSERT_TRUE(scscf.toNode(calleeOk()));
        EXPECT_TRUE(loopUntil([&] { return lastAcks() == (gap == 1 ? 2 : 3); }, true)) << gap << " s on";
    }
    EXPECT_EQ(trs()->mReAckDropped, dropped);
    holdClock = false;
    for (const Call& c : up) {
        resume(c);
        ASSERT_NO_FATAL_FAILURE(endCall());
    }
    settle();
}

// Nine calls up, each answered by four forged forks besides its callee (the
// forger naming itself, the S-CSCF never answering their BYEs): each fork
// draws its ACK and its BYE, all under way at once. A tenth call's second
// device then answers 200 too: that genuine fork gets its ACK and its BYE,
// and its 200 resent a second later its ACK again. Nothing is dropped.
TEST_F(ForkLd, AGenuineForksTwoHundredGetsItsAckAndByeWhateverForgedForksHold)
{
    constexpr int     kForged = 9;
    const int         forks = (int)SipTrsEntity::kEndedForkNum;
    const std::string device = "<sip:bob2@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">";
    const xui64       dropped = trs()->mFork2xxDropped, reAckDropped = trs()->mReAckDropped;
    std::vector<Call> up;
    holdClock = true;
    const size_t scMark = scscf.got().size();
    for (int k = 0; k < kForged; k++) {
        ASSERT_NO_FATAL_FAILURE(answeredCall("forged" + std::to_string(k)));
        up.push_back(current());
        ASSERT_NO_FATAL_FAILURE(forge("g" + std::to_string(k) + "x", forks, 1));
    }
    ASSERT_NO_FATAL_FAILURE(barrier());
    for (int k = 0; k < kForged; k++)
        EXPECT_EQ(forkRequests(scMark, "g" + std::to_string(k) + "x").size(), 2u * forks) << "call " << k;
    EXPECT_EQ(trs()->mOwnByeNum, (xui32)(kForged * forks));

    ASSERT_NO_FATAL_FAILURE(answeredCall("genuine"));
    up.push_back(current());
    const size_t      devMark = scscf.got().size();
    const std::string second = okOf("dev2", valuesLines("Record-Route", fwd), device);
    auto              toDevice = [&](const std::string& method) {
        std::vector<std::string> v;
        for (const std::string& t : scscf.since(devMark, method))
            if (header(t, "To").find(";tag=dev2") != std::string::npos) {
                EXPECT_EQ(t.find(" sip:bob2@127.0.0.1:" + std::to_string(trtest::kLdScscfPort)), t.find(' ')) << t;
                v.push_back(t);
            }
        return v;
    };
    ASSERT_TRUE(scscf.toNode(second));
    EXPECT_TRUE(loopUntil([&] { return !toDevice("ACK ").empty() && !toDevice("BYE ").empty(); }, true))
        << "the second device's 200 is neither acknowledged nor ended";
    EXPECT_EQ(toDevice("ACK ").size(), 1u);
    const std::vector<std::string> byes = toDevice("BYE ");
    ASSERT_EQ(byes.size(), 1u);
    advance(1);
    ASSERT_TRUE(scscf.toNode(second));
    EXPECT_TRUE(loopUntil([&] { return toDevice("ACK ").size() == 2; }, true)) << "its 200 again drew no ACK";
    ASSERT_TRUE(scscf.reply(answerTo(byes[0], "200 OK")));
    EXPECT_EQ(trs()->mFork2xxDropped, dropped);
    EXPECT_EQ(trs()->mReAckDropped, reAckDropped);
    holdClock = false;
    for (const Call& c : up) {
        resume(c);
        ASSERT_NO_FATAL_FAILURE(endCall());
    }
    advance(40);
    settle();
    EXPECT_EQ(trs()->mOwnByeNum, 0u);
}

// Copies of a 2xx get their ACK again no closer than the callee resends
// them (T1, then doubling): 50 copies at once draw one ACK, not 50. The
// call's own 200, while the INVITE's transaction keeps its ACK, at 0, 1 and
// 3 s: one ACK each time. A fork the call manager ended: its ACK, then one
// re-ACK at most (the copies at once come too soon after that ACK). Once
// the INVITE's transaction is gone, past the callee's 64*T1, copies of the
// call's 200 draw nothing. Every copy refused is counted.
TEST_F(ForkLd, CopiesOfATwoHundredDrawTheirAckAgainOnlyAsTheCalleeSpacesThem)
{
    ASSERT_NO_FATAL_FAILURE(answeredCall("reack1"));
    const std::string own = calleeOk();
    const size_t scMark = scscf.got().size();
    ASSERT_NO_FATAL_FAILURE(forge("r", 1, 1));
    ASSERT_NO_FATAL_FAILURE(barrier());
    ASSERT_EQ(forkRequests(scMark, "r").size(), 2u);
    const xui64 dropped = trs()->mReAckDropped;
    auto ownAcks = [&] {
        size_t a = 0;
        for (const std::string& t : scscf.since(scMark, "ACK "))
            a += header(t, "To").find(";tag=sc1") != std::string::npos;
        return a;
    };
    auto flood = [&] {
        const xui32 before = ent->mStatValue.mGeneral.mReceived;
        for (int i = 0; i < 50; i++) {
            ASSERT_TRUE(scscf.toNode(own));
            ASSERT_TRUE(forger.toNode(okOf("r0", "Record-Route: <sip:" + kForgerAt + ";lr>\r\n",
                                           "<sip:evil@" + kForgerAt + ">")));
        }
        ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived >= before + 100; }, true));
        ASSERT_NO_FATAL_FAILURE(barrier());
    };
    size_t forkAcks = 1;
    for (int at : {0, 1, 3}) {
        SCOPED_TRACE("copies at " + std::to_string(at) + " s");
        if (at != 0)
            advance(at == 1 ? 1 : 2);
        ASSERT_NO_FATAL_FAILURE(flood());
        EXPECT_EQ(ownAcks(), (size_t)(at == 0 ? 1 : at == 1 ? 2 : 3));
        size_t a = 0;
        for (const std::string& t : forkRequests(scMark, "r"))
            a += t.compare(0, 4, "ACK ") == 0;
        EXPECT_LE(a, 1 + (size_t)SipTrsEntity::kForkReAcks);
        forkAcks = a;
    }
    EXPECT_EQ(forkAcks, 1 + (size_t)SipTrsEntity::kForkReAcks);
    EXPECT_GE(trs()->mReAckDropped, dropped + 3 * 100 - 3 - SipTrsEntity::kForkReAcks);

    advance(33);
    ASSERT_NO_FATAL_FAILURE(flood());
    EXPECT_EQ(ownAcks(), 3u);
    ASSERT_NO_FATAL_FAILURE(endCall());
    settle();
}

// After the call's ACK, a forger's copy of the callee's 200 comes first:
// the relayed INVITE's branch and the callee's To tag, another Call-ID.
// It draws nothing and is counted; the callee's own copies, a second and
// two more later, each get the ACK again. The call then ends as usual.
TEST_F(ForkLd, AForgedCopyOfTheCallsTwoHundredFirstLeavesTheCalleesCopiesTheirAckAgain)
{
    holdClock = true;
    ASSERT_NO_FATAL_FAILURE(answeredCall("forgedcopy1"));
    const std::string own = calleeOk(), callId = header(fwd, "Call-ID");
    std::string       forged = own;
    forged.replace(forged.find("Call-ID: " + callId), 9 + callId.size(), "Call-ID: x" + callId);
    const size_t scMark = scscf.got().size(), forgerMark = forger.got().size();
    const xui64  dropped = trs()->mReAckDropped;
    auto         ownAcks = [&] {
        size_t a = 0;
        for (const std::string& t : scscf.since(scMark, "ACK "))
            a += header(t, "Call-ID") == callId && header(t, "To").find(";tag=sc1") != std::string::npos;
        return a;
    };
    const xui32 received = ent->mStatValue.mGeneral.mReceived;
    ASSERT_TRUE(forger.toNode(forged));
    ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
    ASSERT_NO_FATAL_FAILURE(barrier());
    EXPECT_EQ(ownAcks(), 0u);
    EXPECT_EQ(trs()->mReAckDropped, dropped + 1);
    for (size_t k : {1u, 2u}) {
        advance((int)k);
        ASSERT_TRUE(scscf.toNode(own));
        EXPECT_TRUE(loopUntil([&] { return ownAcks() == k; }, true)) << "the callee's copy " << k << " drew no ACK";
    }
    ASSERT_NO_FATAL_FAILURE(barrier());
    EXPECT_EQ(ownAcks(), 2u);
    EXPECT_EQ(scscf.requests(scMark).size(), 2u);
    EXPECT_EQ(forger.got().size(), forgerMark);
    EXPECT_EQ(trs()->mReAckDropped, dropped + 1);
    holdClock = false;
    ASSERT_NO_FATAL_FAILURE(endCall());
    settle();
}

} // namespace
