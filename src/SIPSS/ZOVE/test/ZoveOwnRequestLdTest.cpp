// Every request the node makes itself, through ld-sim into the node: the
// ACK of a failure and of a 2xx, the CANCEL and the BYE, each header read
// whole against its rule in RFC 3261 (17.1.1.3, 13.2.2.4, 9.1, 12.2.1.1).
// The rows of an answered call run after a re-INVITE the node answered 408
// was retried, so that two INVITEs of the node's are open toward the
// answerer; the caller's dialog goes over UDP or over a TCP connection of
// its own. CONTRIBUTING keeps the table (the I-CSCF's test seams), which
// row stands for which.
#include <string>
#include <vector>

#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "MSG/MSG_FORMAT_PDHSS.h"
#include "ZoveDialogLdFixture.h"

namespace {

using namespace dlgtest;

constexpr key_t kDlgKey = 0x1C5C0FB1;
constexpr key_t kCallKey = 0x1C5C0FB2;

// What a row drives. The initial INVITE's rows first, then those of an
// answered call, whose re-INVITE (the caller's or the callee's) the node
// answered 408 and its sender retried.
enum Kind {
    kRefused,           // the callee refuses the INVITE
    kCallerCancels,     // the caller cancels it, the callee answers 487
    kCancelCrossed,     // the callee's 200 crosses the caller's CANCEL
    kNoAnswer,          // the callee rings past the node's wait, then 487
    kReliablePast,      // a reliable 183 past the relay's bound, then 487
    kRetryRefused,      // the retry refused
    kRetryReliablePast, // a reliable 183 to the retry past the bound, then 487
    kRetryCancelled,    // the retry rung, then cancelled by its sender
    kRetryOkPast,       // the retry's 200 past the bound
    kLateOk,            // the retry answered 200, then the first one's 200
    kLateOkAfterBye,    // the same once the sender's BYE ended the call
    kOperator,          // the retry answered 200, then the operator's release
};

// A row of an answered call, run with either party's re-INVITE.
struct Row {
    Kind        kind;
    const char* status; // the answer the row turns on
};

const char* kindText(Kind k)
{
    static const char* const kText[] = {"the INVITE refused",
                                        "the INVITE cancelled by the caller",
                                        "the caller's CANCEL crossed by the callee's 200",
                                        "the INVITE unanswered",
                                        "a reliable 183 to the INVITE past the bound",
                                        "the retried re-INVITE refused",
                                        "a reliable 183 to the retried re-INVITE past the bound",
                                        "the retried re-INVITE cancelled by its sender",
                                        "the retried re-INVITE's 200 past the bound",
                                        "the first re-INVITE's 200 after the retry's",
                                        "the first re-INVITE's 200 after the sender's BYE",
                                        "the operator's release after the retry's 200"};
    return kText[k];
}

// The Request-URI of a request.
std::string requestUri(const std::string& req)
{
    const size_t at = req.find(' ') + 1;
    return req.substr(at, req.find(' ', at) - at);
}

std::vector<std::string> values(const std::string& m, const char* name) { return sipnode::headers(m, name); }

xui32 cseqNumber(const std::string& m) { return (xui32)std::stoul(header(m, "CSeq")); }

std::string branch(const std::string& via)
{
    const size_t at = via.find(";branch=");
    return at == std::string::npos ? "" : via.substr(at + 8, via.find(';', at + 8) - at - 8);
}

// How a run of the table goes: the caller's dialog over TCP or UDP; the
// calls through record-routing proxies on either side or not.
struct Way {
    bool tcp;
    bool proxied;
};

class OwnRequestLd : public StreamDialogLdTest, public ::testing::WithParamInterface<Way> {
protected:
    OwnRequestLd() : StreamDialogLdTest(kDlgKey, kCallKey, false)
    {
        mCallerTcp = GetParam().tcp;
        mProxied = GetParam().proxied;
    }

    // Where each party's messages of the row begin.
    size_t callerFrom = 0, calleeFrom = 0;

    // What each request of the node's carries whatever it is: its own Via
    // alone, Max-Forwards 70, and over TCP a Content-Length.
    void anyOwnRequest(Sock& to, const std::string& m)
    {
        EXPECT_EQ(values(m, "Via").size(), 1u);
        EXPECT_EQ(header(m, "Max-Forwards"), "70");
        if (&to == &caller && mCallerTcp) {
            EXPECT_EQ(header(m, "Content-Length"), "0");
        }
    }
    // RFC 3261 17.1.1.3: the ACK of the failure ans to inv (the INVITE as
    // the node sent it) is inv's but for its To, the answer's.
    void expectFailureAck(Sock& to, const std::string& ack, const std::string& inv, const std::string& ans)
    {
        SCOPED_TRACE("the ACK of " + trtest::startLine(ans) + ":\n" + ack);
        ASSERT_FALSE(ack.empty()) << "not acknowledged";
        EXPECT_EQ(trtest::startLine(ack), "ACK " + requestUri(inv) + " SIP/2.0");
        EXPECT_EQ(values(ack, "Via"), std::vector<std::string>{values(inv, "Via")[0]});
        EXPECT_EQ(header(ack, "From"), header(inv, "From"));
        EXPECT_EQ(header(ack, "To"), header(ans, "To"));
        EXPECT_EQ(header(ack, "Call-ID"), header(inv, "Call-ID"));
        EXPECT_EQ(header(ack, "CSeq"), std::to_string(cseqNumber(inv)) + " ACK");
        EXPECT_EQ(values(ack, "Route"), values(inv, "Route"));
        anyOwnRequest(to, ack);
    }
    // 9.1: a CANCEL names its request whole: its Request-URI, top Via,
    // From, To, Call-ID, CSeq number and Route.
    void expectCancel(Sock& to, const std::string& cancel, const std::string& inv)
    {
        SCOPED_TRACE("the CANCEL:\n" + cancel);
        ASSERT_NO_FATAL_FAILURE(cancelsRequest(cancel, inv));
        anyOwnRequest(to, cancel);
    }
    // The dialog's remote target, tags and route set toward party to of
    // call c.
    struct Dialog {
        std::string target, from, to;
        std::vector<std::string> route;
    };
    Dialog dialogTo(Sock& to, const Call& c)
    {
        const std::string alice = "<sip:alice@home.test>;tag=ue1";
        if (&to == &caller)
            return {"sip:alice@127.0.0.1:" + std::to_string(kCallerPort), c.calleeTo, alice, routeSetTo(true)};
        return {"sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort), alice, c.calleeTo, routeSetTo(false)};
    }
    // 13.2.2.4: the ACK of the 2xx ok to inv: the dialog's target and route
    // set, inv's CSeq number, a branch of its own.
    void expectOkAck(Sock& to, const std::string& ack, const std::string& inv, const std::string& ok, const Dialog& d)
    {
        SCOPED_TRACE("the ACK of " + trtest::startLine(ok) + ":\n" + ack);
        ASSERT_FALSE(ack.empty()) << "not acknowledged";
        EXPECT_EQ(trtest::startLine(ack), "ACK " + d.target + " SIP/2.0");
        EXPECT_NE(branch(header(ack, "Via")), branch(values(inv, "Via")[0]));
        EXPECT_EQ(header(ack, "From"), d.from);
        EXPECT_EQ(header(ack, "To"), header(ok, "To"));
        EXPECT_EQ(header(ack, "Call-ID"), header(inv, "Call-ID"));
        EXPECT_EQ(header(ack, "CSeq"), std::to_string(cseqNumber(inv)) + " ACK");
        EXPECT_EQ(values(ack, "Route"), d.route);
        anyOwnRequest(to, ack);
    }
    // 12.2.1.1: the node's BYE to party to of call c: the dialog's target,
    // tags and route set, a CSeq above every request the node sent that
    // party in the call. Answered 200.
    void expectOwnBye(Sock& to, size_t from, const Call& c)
    {
        const std::string bye = await(to, from, "BYE ");
        SCOPED_TRACE(std::string("the BYE to the ") + (&to == &caller ? "caller" : "callee") + ":\n" + bye);
        ASSERT_FALSE(bye.empty()) << "not ended";
        const Dialog d = dialogTo(to, c);
        EXPECT_EQ(trtest::startLine(bye), "BYE " + d.target + " SIP/2.0");
        EXPECT_EQ(header(bye, "From"), d.from);
        EXPECT_EQ(header(bye, "To"), d.to);
        EXPECT_EQ(header(bye, "Call-ID"), c.cid);
        EXPECT_EQ(values(bye, "Route"), d.route);
        const std::string cseq = header(bye, "CSeq");
        EXPECT_EQ(cseq.substr(cseq.find(' ') + 1), "BYE");
        xui32 above = 0;
        for (const std::string& m : to.since(&to == &caller ? callerFrom : calleeFrom, ""))
            if (m.compare(0, 8, "SIP/2.0 ") != 0 && header(m, "Call-ID") == c.cid &&
                header(m, "Via") != header(bye, "Via"))
                above = std::max(above, cseqNumber(m));
        EXPECT_GT(cseqNumber(bye), above) << "a CSeq the dialog used";
        anyOwnRequest(to, bye);
        EXPECT_TRUE(answers(to, bye, answerTo(bye, "200 OK")));
    }

    // The context of the last call routed (what the operator's release
    // order names).
    BcmBcsmId lastCall() { return IpcKit::of(CSCF_rqTran).back().as<CSCF_Tran_RQ>().mCallID; }

    void inviteRow(Kind kind, const std::string& cid);
    void callRow(const Row& r, bool fromCaller, const std::string& cid);
};

void OwnRequestLd::inviteRow(Kind kind, const std::string& cid)
{
    Call c;
    ASSERT_NO_FATAL_FAILURE(forwarded(&c, cid, kind == kReliablePast ? "Supported: 100rel\r\n" : "", mCallerTcp));
    ASSERT_FALSE(calleeAnswers(&c, "180 Ringing", "").empty()) << "180 not relayed";
    const size_t callerMark = caller.got().size();
    size_t       scMark = scscf.got().size();
    std::string  cancel;
    switch (kind) {
    case kRefused: {
        const std::string busy = answerTo(c.fwd, "486 Busy Here", "sc1");
        ASSERT_TRUE(answers(scscf, c.fwd, busy));
        expectFailureAck(scscf, await(scscf, scMark, "ACK "), c.fwd, busy);
        break;
    }
    case kCallerCancels:
    case kCancelCrossed: {
        ASSERT_TRUE(peerSends(caller, inviteCancel(c.cid)));
        cancel = await(scscf, scMark, "CANCEL ");
        break;
    }
    case kNoAnswer: {
        // The node's clock up to the slot where the ring ends and no
        // further: the CANCEL is out, its answers come on the real clock.
        const BcmBcsmId    id = lastCall();
        const BcmICallCTX* x = zoveCallFindCTX(id);
        ASSERT_NE(x, nullptr);
        const B_bcsmPic ringing = x->mBcsm.mBcsmPic;
        EXPECT_TRUE(advance(190, [&] {
            x = zoveCallFindCTX(id);
            return x == nullptr || x->mBcsm.mBcsmPic != ringing;
        })) << "the call still rings";
        cancel = await(scscf, scMark, "CANCEL ");
        break;
    }
    default:
        ASSERT_TRUE(answers(scscf, c.fwd,
                            answerSized(c.fwd, "183 Session Progress", "sc1",
                                        recordRoute(c.fwd) + calleeContact + kReliable, kBound)));
        cancel = await(scscf, scMark, "CANCEL ");
        break;
    }
    if (kind != kRefused) {
        ASSERT_NO_FATAL_FAILURE(expectCancel(scscf, cancel, c.fwd));
        ASSERT_TRUE(answers(scscf, cancel, answerTo(cancel, "200 OK")));
        scMark = scscf.got().size();
        if (kind == kCancelCrossed) {
            const std::string ok =
                answerTo(c.fwd, "200 OK", "sc1", recordRoute(c.fwd) + calleeContact);
            ASSERT_TRUE(answers(scscf, c.fwd, ok));
            c.calleeTo = header(ok, "To");
            expectOkAck(scscf, await(scscf, scMark, "ACK "), c.fwd, ok, dialogTo(scscf, c));
            expectOwnBye(scscf, scMark, c);
        } else {
            const std::string ended = answerTo(c.fwd, "487 Request Terminated", "sc1");
            ASSERT_TRUE(answers(scscf, c.fwd, ended));
            expectFailureAck(scscf, await(scscf, scMark, "ACK "), c.fwd, ended);
        }
    }
    ASSERT_NO_FATAL_FAILURE(callerAcks(c, callerMark));
}

void OwnRequestLd::callRow(const Row& r, bool fromCaller, const std::string& cid)
{
    Call c;
    ASSERT_NO_FATAL_FAILURE(upWay(&c, cid, mCallerTcp));
    const Sides       s = sidesOf(fromCaller);
    const std::string contact = "Contact: <sip:" + s.answererAt + ">\r\n";
    const std::string extra = r.kind == kRetryReliablePast ? "Supported: 100rel\r\n" : "";
    // The re-INVITE the node answers 408, acknowledged, and its retry.
    int               cseq = fromCaller ? 2 : 1000;
    const std::string first = reInvite(c, fromCaller, cseq, extra, branchOf(c, cseq));
    ASSERT_FALSE(first.empty()) << "re-INVITE not relayed";
    size_t senderMark = s.sender.got().size();
    advance(40);
    ASSERT_EQ(trtest::startLine(awaitFinal(s.sender, senderMark)), "SIP/2.0 408 Request Timeout");
    const xui32 received = ent->mStatValue.mGeneral.mReceived;
    ASSERT_TRUE(peerSends(s.sender, failureAck(c, fromCaller, cseq)));
    ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
    const int         n = ++cseq;
    const std::string nInvite = std::to_string(n) + " INVITE";
    const std::string retry = reInvite(c, fromCaller, n, extra, branchOf(c, n));
    ASSERT_FALSE(retry.empty()) << "the retry not relayed";
    size_t ansMark = s.answerer.got().size();
    senderMark = s.sender.got().size();
    bool goesOn = true;
    switch (r.kind) {
    case kRetryRefused: {
        const std::string no = answerTo(retry, r.status);
        ASSERT_TRUE(answers(s.answerer, retry, no));
        expectFailureAck(s.answerer, await(s.answerer, ansMark, "ACK "), retry, no);
        EXPECT_EQ(trtest::startLine(awaitCSeq(s.sender, senderMark, "SIP/2.0 4", nInvite)),
                  std::string("SIP/2.0 ") + r.status);
        ASSERT_TRUE(peerSends(s.sender, failureAck(c, fromCaller, n)));
        break;
    }
    case kRetryReliablePast: {
        ASSERT_TRUE(answers(s.answerer, retry,
                            answerSized(retry, "183 Session Progress", "", contact + kReliable, kBound)));
        const std::string cancel = await(s.answerer, ansMark, "CANCEL ");
        ASSERT_NO_FATAL_FAILURE(expectCancel(s.answerer, cancel, retry));
        EXPECT_EQ(trtest::startLine(awaitCSeq(s.sender, senderMark, "SIP/2.0 5", nInvite)), "SIP/2.0 502 Bad Gateway");
        ASSERT_TRUE(peerSends(s.sender, failureAck(c, fromCaller, n)));
        ASSERT_TRUE(answers(s.answerer, cancel, answerTo(cancel, "200 OK")));
        ansMark = s.answerer.got().size();
        const std::string ended = answerTo(retry, "487 Request Terminated");
        ASSERT_TRUE(answers(s.answerer, retry, ended));
        expectFailureAck(s.answerer, await(s.answerer, ansMark, "ACK "), retry, ended);
        break;
    }
    case kRetryCancelled: {
        // The sender's CANCEL is answered by the node and passed on as the
        // node's own of the retry as relayed; the answerer's 487 goes back.
        ASSERT_TRUE(answers(s.answerer, retry, answerTo(retry, "180 Ringing", "", contact)));
        ASSERT_FALSE(awaitCSeq(s.sender, senderMark, "SIP/2.0 180", nInvite).empty()) << "180 not relayed";
        ASSERT_TRUE(peerSends(s.sender, sized(c, fromCaller, "CANCEL", n, 0, "", branchOf(c, n))));
        EXPECT_EQ(trtest::startLine(awaitCSeq(s.sender, senderMark, "SIP/2.0 ", std::to_string(n) + " CANCEL")),
                  "SIP/2.0 200 OK");
        const std::string cancel = await(s.answerer, ansMark, "CANCEL ");
        ASSERT_NO_FATAL_FAILURE(expectCancel(s.answerer, cancel, retry));
        ASSERT_TRUE(answers(s.answerer, cancel, answerTo(cancel, "200 OK")));
        ansMark = s.answerer.got().size();
        const std::string ended = answerTo(retry, "487 Request Terminated");
        ASSERT_TRUE(answers(s.answerer, retry, ended));
        expectFailureAck(s.answerer, await(s.answerer, ansMark, "ACK "), retry, ended);
        EXPECT_EQ(trtest::startLine(awaitCSeq(s.sender, senderMark, "SIP/2.0 4", nInvite)),
                  "SIP/2.0 487 Request Terminated");
        ASSERT_TRUE(peerSends(s.sender, failureAck(c, fromCaller, n)));
        break;
    }
    case kRetryOkPast: {
        const std::string ok = answerSized(retry, "200 OK", "", contact, kBound);
        ASSERT_TRUE(answers(s.answerer, retry, ok));
        expectOkAck(s.answerer, await(s.answerer, ansMark, "ACK "), retry, ok, dialogTo(s.answerer, c));
        EXPECT_EQ(trtest::startLine(awaitCSeq(s.sender, senderMark, "SIP/2.0 5", nInvite)), "SIP/2.0 502 Bad Gateway");
        ASSERT_TRUE(peerSends(s.sender, failureAck(c, fromCaller, n)));
        expectOwnBye(s.answerer, ansMark, c);
        expectOwnBye(s.sender, senderMark, c);
        goesOn = false;
        break;
    }
    default: {
        const std::string ok = answerTo(retry, "200 OK", "", contact);
        ASSERT_TRUE(answers(s.answerer, retry, ok));
        ASSERT_FALSE(awaitCSeq(s.sender, senderMark, "SIP/2.0 200", nInvite).empty()) << "200 not relayed";
        ASSERT_TRUE(peerSends(s.sender, sized(c, fromCaller, "ACK", n, 0, "", branchOf(c, n) + "ack")));
        ASSERT_FALSE(await(s.answerer, ansMark, "ACK ").empty()) << "ACK not relayed";
        ansMark = s.answerer.got().size();
        senderMark = s.sender.got().size();
        if (r.kind == kOperator) {
            ASSERT_TRUE(ipc->inject(CSCF_nfRelCall, CSCF_nfRelCallType{lastCall()}));
            expectOwnBye(s.answerer, ansMark, c);
            expectOwnBye(s.sender, senderMark, c);
            goesOn = false;
            break;
        }
        if (r.kind == kLateOkAfterBye) {
            const std::string bye = sized(c, fromCaller, "BYE", n + 1, 0, "", "bye" + tail(c.cid));
            ASSERT_TRUE(peerSends(s.sender, bye));
            const std::string relayed = await(s.answerer, ansMark, "BYE ");
            ASSERT_FALSE(relayed.empty()) << "BYE not relayed";
            ASSERT_TRUE(answers(s.answerer, relayed, answerTo(relayed, "200 OK")));
            ASSERT_FALSE(awaitCSeq(s.sender, senderMark, "SIP/2.0 200", std::to_string(n + 1) + " BYE").empty());
            ansMark = s.answerer.got().size();
        }
        const std::string late = answerTo(first, "200 OK", "", contact);
        ASSERT_TRUE(answers(s.answerer, first, late));
        expectOkAck(s.answerer, await(s.answerer, ansMark, "ACK "), first, late, dialogTo(s.answerer, c));
        if (r.kind == kLateOkAfterBye) {
            // The stack's own, the dialog gone: numbered past the BYE that
            // ended it.
            expectOwnBye(s.answerer, ansMark, c);
        } else {
            expectOwnBye(s.answerer, ansMark, c);
            expectOwnBye(s.sender, senderMark, c);
        }
        goesOn = false;
        break;
    }
    }
    if (goesOn) {
        ASSERT_NO_FATAL_FAILURE(hangUp(c, fromCaller ? n + 1 : 2, mCallerTcp));
    }
}

} // namespace

// The table: each row's messages read whole, nothing held after each row,
// no line at WARN or above but a tally's (and the operator's order, told
// at MIN).
TEST_P(OwnRequestLd, EveryRequestTheNodeMakesItselfKeepsItsRule)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture log("own-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    int k = 0;
    for (const Kind kind : {kRefused, kCallerCancels, kCancelCrossed, kNoAnswer, kReliablePast}) {
        SCOPED_TRACE(kindText(kind));
        const std::string cid = "own" + std::to_string(++k);
        callerFrom = caller.got().size();
        calleeFrom = scscf.got().size();
        ASSERT_NO_FATAL_FAILURE(inviteRow(kind, cid));
        routesWhole(callerFrom, calleeFrom);
        ASSERT_NO_FATAL_FAILURE(rowEnd(log, cid));
    }
    // Either way; the failures a re-INVITE meets most (486 stands for any
    // other); a reliable 183 past the bound brings 487 too. A further kind
    // of row (a party's CANCEL of its re-INVITE, passed on) is a Kind, its
    // text, its case in callRow and a line here.
    const Row rows[] = {
        {kRetryRefused, "486 Busy Here"},
        {kRetryRefused, "488 Not Acceptable Here"},
        {kRetryRefused, "491 Request Pending"},
        {kRetryReliablePast, ""},
        {kRetryCancelled, ""},
        {kRetryOkPast, ""},
        {kLateOk, ""},
        {kLateOkAfterBye, ""},
        {kOperator, ""},
    };
    for (const bool fromCaller : {true, false})
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(kindText(r.kind)) + " " + r.status +
                         (fromCaller ? ", the caller's re-INVITE" : ", the callee's re-INVITE"));
            const std::string cid = "own" + std::to_string(++k);
            callerFrom = caller.got().size();
            calleeFrom = scscf.got().size();
            ASSERT_NO_FATAL_FAILURE(callRow(r, fromCaller, cid));
            routesWhole(callerFrom, calleeFrom);
            ASSERT_NO_FATAL_FAILURE(rowEnd(log, cid));
        }
}

INSTANTIATE_TEST_SUITE_P(CallerWay, OwnRequestLd,
                         ::testing::Values(Way{false, false}, Way{true, false}, Way{false, true}, Way{true, true}),
                         [](const ::testing::TestParamInfo<Way>& i) {
                             return std::string(i.param.tcp ? "OverTcp" : "OverUdp") +
                                    (i.param.proxied ? "ThroughProxies" : "");
                         });
