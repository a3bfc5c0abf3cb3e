// 2xx of forks of an INVITE the I-CSCF relayed, sent across ld-sim into
// the node: what the stack sends for forks nobody takes, and where; and the
// relayed INVITE sent back to the node, refused as a loop. The caller and
// the S-CSCF are this process's own sockets on loopback; a third socket
// stands for the address a forged 2xx names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

using bcmtest::IpcKit;
using bcmtest::IpcSent;
using trtest::header;

constexpr key_t kDlgKey = 0x1C5C0F41;
constexpr key_t kCallKey = 0x1C5C0F42;
constexpr xui16 kCallerPort = 5071;
// Where the forged 2xx's Contact and Record-Route point.
constexpr xui16 kElsewherePort = 5093;

class Sock : public trtest::LoopbackPeer {
public:
    explicit Sock(xui16 port) : mPort(port) {}

    bool open() { return LoopbackPeer::open(mPort); }
    bool toNode(const std::string& t) { return send(t); }

private:
    xui16 mPort;
};

std::string valuesLines(const std::string& name, const std::string& msg)
{
    std::string t, key = "\r\n" + name + ":";
    for (size_t at = msg.find(key); at != std::string::npos; at = msg.find(key, at + 2)) {
        size_t from = at + key.size();
        t += name + ":" + msg.substr(from, msg.find("\r\n", from) - from) + "\r\n";
    }
    return t;
}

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
    size_t done = 0;

    ForkLd() : CallLdNodeTest(kDlgKey, kCallKey, trtest::kHeldOfCalls) {}

    void answer(const IpcSent& s) override { answerRouted(s); }
    void SetUp() override
    {
        LdNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(caller.open());
        ASSERT_TRUE(scscf.open());
        ASSERT_TRUE(elsewhere.open());
    }
    SipTrsEntity* trs() { return ent->mTrsEntity; }
    // Waits for the first datagram at s from index from on that starts with start.
    std::string await(trtest::LoopbackPeer& s, size_t from, const std::string& start)
    {
        std::vector<std::string> v;
        loopUntil([&] {
            answerQueries(&done);
            return !(v = s.since(from, start)).empty();
        });
        return v.empty() ? "" : v[0];
    }
    // The caller's request in the call, sent as the hop before the I-CSCF.
    std::string inDialog(const std::string& method, int cseq, const std::string& to)
    {
        return method + " sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(kCallerPort) +
               ";branch=z9hG4bK" + cid + method + "\r\nMax-Forwards: 70\r\nRoute: " + route + "\r\nTo: " + to +
               "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid + "\r\nCSeq: " + std::to_string(cseq) +
               " " + method + "\r\nContent-Length: 0\r\n\r\n";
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
    std::string fwd;     // the INVITE as the S-CSCF got it
    std::string route;   // the I-CSCF's own Record-Route value
    std::string calleeTo;
    // The caller's INVITE forwarded to the S-CSCF, answered 200 by it and
    // acknowledged across the node.
    void answeredCall(const std::string& callId)
    {
        cid = callId;
        ASSERT_TRUE(caller.toNode("INVITE sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                  std::to_string(kCallerPort) + ";branch=z9hG4bK" + cid +
                                  "\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>\r\nFrom: "
                                  "<sip:alice@home.test>;tag=ue1\r\nCall-ID: " +
                                  cid + "\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@127.0.0.1:" +
                                  std::to_string(kCallerPort) + ">\r\nContent-Length: 0\r\n\r\n"));
        fwd = await(scscf, 0, "INVITE ");
        ASSERT_FALSE(fwd.empty()) << "INVITE not forwarded";
        const std::string rr = valuesLines("Record-Route", fwd);
        ASSERT_FALSE(rr.empty()) << fwd;
        route = header(fwd, "Record-Route");
        route = route.substr(0, route.find(','));
        ASSERT_TRUE(scscf.reply(
            okOf("sc1", rr, "<sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">")));
        const std::string ok = await(caller, 0, "SIP/2.0 200");
        ASSERT_FALSE(ok.empty()) << "200 not relayed";
        calleeTo = header(ok, "To");
        const size_t mark = scscf.got().size();
        ASSERT_TRUE(caller.toNode(inDialog("ACK", 1, calleeTo)));
        ASSERT_FALSE(await(scscf, mark, "ACK ").empty()) << "ACK not relayed";
    }
    // Turns the node's clock until everything is gone, 40 s at most.
    void settle()
    {
        for (int i = 0; i < 400 && heldAll() != 0; i++)
            tick();
        EXPECT_EQ(heldAll(), 0u);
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

// A call answered and acknowledged, then ended by the callee's BYE; a
// second fork's 200 of the same INVITE comes a second later, while the
// stack still keeps the INVITE's transaction: the stack acknowledges it
// and ends that fork with one BYE, both to the S-CSCF; the caller hears
// nothing of it. A retransmission of it gets its ACK again and no BYE.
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
    std::vector<std::string> acks, byes;
    EXPECT_TRUE(loopUntil([&] {
        acks = scscf.since(scMark, "ACK ");
        byes = scscf.since(scMark, "BYE ");
        return !acks.empty() && !byes.empty();
    }, true)) << "the late fork is neither acknowledged nor ended";
    ASSERT_EQ(acks.size(), 1u);
    ASSERT_EQ(byes.size(), 1u);
    for (const std::string* t : {&acks[0], &byes[0]}) {
        EXPECT_EQ(t->find(" sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + " SIP/2.0\r\n"),
                  t->find(' '))
            << *t;
        EXPECT_NE(header(*t, "To").find(";tag=sc2"), std::string::npos) << *t;
        EXPECT_EQ(header(*t, "Call-ID"), header(fwd, "Call-ID")) << *t;
    }
    EXPECT_EQ(header(acks[0], "CSeq"), "1 ACK");
    EXPECT_EQ(header(byes[0], "CSeq"), "2 BYE");

    // Its retransmission: the ACK again, no second BYE.
    ASSERT_TRUE(scscf.toNode(late));
    EXPECT_TRUE(loopUntil([&] { return scscf.since(scMark, "ACK ").size() == 2; }, true));
    const xui32 received = ent->mStatValue.mGeneral.mReceived;
    ASSERT_TRUE(scscf.reply(answerTo(byes[0], "200 OK")));
    EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
    settle();
    EXPECT_EQ(scscf.since(scMark, "BYE ").size(), 1u);
    EXPECT_EQ(scscf.since(scMark, "ACK ").size(), 2u);
    EXPECT_TRUE(caller.since(callerMark, "").empty()) << caller.since(callerMark, "")[0];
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
