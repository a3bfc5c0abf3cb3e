// A request still in flight when its call ends, through ld-sim into the
// node: every in-dialog request the call relay passes on, ended by its
// sender, by the other party or by the node's own release (in the early
// dialog: the caller's CANCEL or the callee's failure), the other party
// answering it before the ending request is answered, after, or never. The
// sender always gets a final answer: the other party's while its
// transaction is open, else the node's 487; never a 500, and no line at
// WARN or above but a tally's. Every answer to an INVITE is acknowledged,
// also after the end. A BYE never answered gets its sender 408.
// CONTRIBUTING keeps the table (the I-CSCF's test seams).
#include <algorithm>
#include <string>
#include <vector>

#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_PDHSS.h"
#include "ZoveDialogLdFixture.h"

namespace {

using namespace dlgtest;

constexpr key_t kDlgKey = 0x1C5C0FA1;
constexpr key_t kCallKey = 0x1C5C0FA2;

// When the other party answers the request in flight: before the request
// that ends the call is answered, after it, or never.
enum When { kBefore, kAfter, kNever };

// The stack's tallies: of answers it took after their session ended, of
// BYEs it answered 408, of the requests in flight it answered 487.
const char kLateTaken[] = "final answers that came after their session ended, taken here";
const char kByeUnanswered[] = "BYEs the other party never answered, answered 408 by the stack";
const char kInFlight[] = "requests in flight when their session ended";

const char* whenText(When w)
{
    return w == kBefore ? "answered before the end is" : w == kAfter ? "answered after the end is" : "never answered";
}

// Who ends the call: the request's sender or the other party by BYE, or
// the node itself, by the operator's order, with a BYE to each party.
enum Ender { kSender, kOther, kOperator };

const char* enderText(Ender e)
{
    return e == kSender ? "its sender hangs up" : e == kOther ? "the other party hangs up" : "the operator releases it";
}

// A request of an answered call: its method and own headers, who sends it,
// who ends the call, when and how the other party answers it.
struct UpRow {
    const char* method;
    const char* extra;
    bool        fromCaller;
    Ender       ender;
    When        when;
    const char* status; // the other party's answer (kNever: none)
};

// A request of the caller's in the early dialog (a reliable 183 taken),
// the call ended by the caller's CANCEL or the callee's failure.
struct EarlyRow {
    const char* method;
    bool        cancel;
    When        when;
    const char* status;
};

// How a run of the table goes: the caller's messages over UDP or a TCP
// connection of its own; the calls through record-routing proxies on
// either side or not.
struct Way {
    bool tcp;
    bool proxied;
};

class CallEndLd : public StreamDialogLdTest, public ::testing::WithParamInterface<Way> {
protected:
    CallEndLd() : StreamDialogLdTest(kDlgKey, kCallKey, false)
    {
        mCallerTcp = GetParam().tcp;
        mProxied = GetParam().proxied;
    }

    // Every final answer at s from index from on to CSeq cseq, a start
    // line each.
    std::vector<std::string> answersTo(Sock& s, size_t from, const std::string& cseq)
    {
        std::vector<std::string> v;
        for (const std::string& t : finalsOf(s, from, cseq))
            v.push_back(trtest::startLine(t));
        return v;
    }
    // A BYE of a dialog s has already ended (the stack ends a 2xx that came
    // too late so): answered 481, as a user agent does.
    void refuseLateByes(Sock& s, size_t from, const std::string& except)
    {
        for (const std::string& b : s.since(from, "BYE "))
            if (b != except) {
                EXPECT_TRUE(answers(s, b, answerTo(b, "481 Call/Transaction Does Not Exist")));
            }
    }
    // The other party answers the request in flight (answer()) before the
    // call's end is answered, when the row says so: relayed to its sender
    // (at s, whose messages of the row start at mark).
    template <typename Answer>
    void answeredBefore(When when, const Answer& answer, Sock& s, size_t mark, const std::string& cseq)
    {
        if (when != kBefore)
            return;
        ASSERT_TRUE(answer());
        ASSERT_FALSE(awaitCSeq(s, mark, "SIP/2.0 ", cseq).empty()) << "the answer not relayed";
    }
    // Once the end is answered: the other party answers after it, when the
    // row says so; the sender's final answer (returned) is the other
    // party's given before, else the node's 487.
    template <typename Answer>
    std::string senderFinal(When when, const char* status, const Answer& answer, Sock& s, size_t mark,
                            const std::string& cseq)
    {
        if (when == kAfter) {
            // The sender's transaction has its answer by now: the call is over.
            EXPECT_FALSE(awaitCSeq(s, mark, "SIP/2.0 ", cseq).empty()) << "no final answer";
            EXPECT_TRUE(answer());
        }
        const std::string got = awaitCSeq(s, mark, "SIP/2.0 ", cseq);
        EXPECT_EQ(trtest::startLine(got),
                  when == kBefore ? std::string("SIP/2.0 ") + status : "SIP/2.0 487 Request Terminated");
        return got;
    }
    // The I-CSCF context of the call whose routing query was the first
    // sent from index from of the node's messages on.
    BcmBcsmId contextSince(size_t from)
    {
        for (size_t k = from; k < IpcKit::sSent.size(); k++)
            if (IpcKit::sSent[k].id == CSCF_rqTran)
                return IpcKit::sSent[k].as<CSCF_Tran_RQ>().mCallID;
        return 0;
    }
    // A call's end as its ender starts it: the ending BYE as the party
    // that did not send it got it; the node's own to the sender too when
    // the operator ends the call.
    struct Ending {
        Sock*       ender = nullptr;
        Sock*       endee = nullptr;
        size_t      enderMark = 0;
        int         byeCSeq = 0;
        std::string bye, ownBye;
    };
    void startEnd(Ender who, Call& c, bool fromCaller, size_t sentMark, Ending* e);
    // Every BYE of the end answered 200.
    void answerEnd(Ender who, const Ending& e);

    void upRow(const UpRow& r, const std::string& cid);
    void byeRow(bool fromCaller, const std::string& cid);
    void ackRow(bool fromCaller, Ender ender, bool ackFirst, const std::string& cid);
    void earlyRow(const EarlyRow& r, const std::string& cid);
};

void CallEndLd::startEnd(Ender who, Call& c, bool fromCaller, size_t sentMark, Ending* e)
{
    const bool senderEnds = who == kSender;
    e->ender = senderEnds == fromCaller ? &caller : &scscf;
    e->endee = senderEnds == fromCaller ? &scscf : &caller;
    const bool   enderIsCaller = e->ender == &caller;
    const size_t endeeMark = e->endee->got().size();
    e->enderMark = e->ender->got().size();
    e->byeCSeq = enderIsCaller ? 3 : 1001;
    if (who == kOperator) {
        const BcmBcsmId ctx = contextSince(sentMark);
        ASSERT_NE(ctx, 0u) << "no context";
        ASSERT_TRUE(ipc->inject(CSCF_nfRelCall, CSCF_nfRelCallType{ctx}));
    } else {
        ASSERT_TRUE(peerSends(*e->ender, sized(c, enderIsCaller, "BYE", e->byeCSeq, 0, "", "end" + tail(c.cid))));
    }
    e->bye = await(*e->endee, endeeMark, "BYE ");
    ASSERT_FALSE(e->bye.empty()) << "BYE not relayed";
    e->ownBye = who == kOperator ? await(*e->ender, e->enderMark, "BYE ") : "";
    ASSERT_EQ(e->ownBye.empty(), who != kOperator) << "the sender not ended";
}

void CallEndLd::answerEnd(Ender who, const Ending& e)
{
    ASSERT_TRUE(answers(*e.endee, e.bye, answerTo(e.bye, "200 OK")));
    if (who == kOperator) {
        ASSERT_TRUE(answers(*e.ender, e.ownBye, answerTo(e.ownBye, "200 OK")));
    } else {
        EXPECT_EQ(
            trtest::startLine(awaitCSeq(*e.ender, e.enderMark, "SIP/2.0 ", std::to_string(e.byeCSeq) + " BYE")),
            "SIP/2.0 200 OK")
            << "the BYE not answered";
    }
}

void CallEndLd::upRow(const UpRow& r, const std::string& cid)
{
    Call         c;
    const size_t sentMark = IpcKit::sSent.size();
    ASSERT_NO_FATAL_FAILURE(upWay(&c, cid, mCallerTcp));
    Sock&             from = r.fromCaller ? caller : scscf;
    Sock&             to = r.fromCaller ? scscf : caller;
    const std::string method = r.method;
    const bool        invite = method == "INVITE";
    const bool        refresh = invite || method == "UPDATE";
    const int         cseq = r.fromCaller ? 2 : 1000;
    const std::string reqCSeq = std::to_string(cseq) + " " + method;
    const std::string branch = "inflight" + tail(c.cid);
    const size_t      fromMark = from.got().size(), toMark = to.got().size();
    ASSERT_TRUE(peerSends(from, sized(c, r.fromCaller, method, cseq, 0,
                                      r.extra + std::string(refresh ? (r.fromCaller ? callerContact : calleeContact) : ""),
                                      branch)));
    const std::string relayed = await(to, toMark, method + " ");
    ASSERT_FALSE(relayed.empty()) << "not relayed";
    const bool senderEnds = r.ender == kSender;
    Ending     end;
    ASSERT_NO_FATAL_FAILURE(startEnd(r.ender, c, r.fromCaller, sentMark, &end));
    const std::string &bye = end.bye, &ownBye = end.ownBye;
    // A 2xx that refreshes the target or starts the REFER's subscription
    // names its sender's Contact.
    const std::string ansExtra = (refresh || method == "REFER") && r.status[0] == '2'
                                     ? (r.fromCaller ? calleeContact : callerContact)
                                     : "";
    const std::string answer = answerTo(relayed, r.status, "", ansExtra);
    auto              answerRequest = [&] { return answers(to, relayed, answer); };
    ASSERT_NO_FATAL_FAILURE(answeredBefore(r.when, answerRequest, from, fromMark, reqCSeq));
    ASSERT_NO_FATAL_FAILURE(answerEnd(r.ender, end));
    const std::string got = senderFinal(r.when, r.status, answerRequest, from, fromMark, reqCSeq);
    if (invite && !got.empty()) {
        std::string ack = sized(c, r.fromCaller, "ACK", cseq, 0, "", branch);
        ack.replace(ack.find("\r\nTo: ") + 6, header(ack, "To").size(), header(got, "To"));
        ASSERT_TRUE(peerSends(from, ack));
    }
    // Each answer of the answerer's is acknowledged, whoever's ACK it is,
    // the ACK's To the answer's; a failure sent again (over UDP, where it
    // would be) draws the same ACK again. A 2xx after the end also gets
    // the stack's BYE.
    if (invite && r.when != kNever) {
        const std::string ackCSeq = std::to_string(cseq) + " ACK";
        const std::string ack = awaitCSeq(to, toMark, "ACK ", ackCSeq);
        EXPECT_FALSE(ack.empty()) << "the answer not acknowledged";
        EXPECT_EQ(header(ack, "To"), header(answer, "To")) << ack;
        size_t acks = 1;
        if (r.status[0] != '2' && !to.cameOnStream(relayed)) {
            ASSERT_TRUE(answerRequest());
            acks++;
            EXPECT_TRUE(loopUntil([&] {
                answerQueries(&done);
                return to.since(toMark, "ACK ").size() >= acks;
            })) << "the failure sent again not acknowledged";
        }
        advance(1);
        for (const std::string& a : to.since(toMark, "ACK "))
            EXPECT_EQ(a, ack) << "not the same ACK";
        EXPECT_EQ(to.since(toMark, "ACK ").size(), acks) << "one ACK for each answer";
        if (r.when == kAfter && r.status[0] == '2') {
            std::string late;
            EXPECT_TRUE(loopUntil([&] {
                answerQueries(&done);
                for (const std::string& b : to.since(toMark, "BYE "))
                    if (b != bye && b != ownBye)
                        late = b;
                return !late.empty();
            })) << "the late 2xx's dialog not ended";
            // Numbered past every request the answerer got in the call
            // (RFC 3261 12.2.1.1), the ending BYE's among them.
            const long lateSeq = late.empty() ? 0 : std::stol(header(late, "CSeq"));
            int        before = 0;
            for (const auto& m : to.got())
                if (m.text.compare(0, 8, "SIP/2.0 ") != 0 && m.text != late && header(m.text, "Call-ID") == c.cid &&
                    header(m.text, "CSeq").find(" ACK") == std::string::npos) {
                    EXPECT_GT(lateSeq, std::stol(header(m.text, "CSeq"))) << late;
                    before++;
                }
            EXPECT_GE(before, r.ender == kOther ? 1 : 2) << "the re-INVITE and the ending BYE";
        }
    }
    advance(1);
    EXPECT_EQ(joined(answersTo(from, fromMark, reqCSeq)), trtest::startLine(got) + "\n") << "one final answer";
    refuseLateByes(to, toMark, senderEnds ? bye : r.ender == kOperator ? ownBye : "");
    refuseLateByes(from, fromMark, senderEnds ? "" : bye);
}

// A BYE the other party never answers: its sender gets the node's 408 once
// the call is released.
void CallEndLd::byeRow(bool fromCaller, const std::string& cid)
{
    Call c;
    ASSERT_NO_FATAL_FAILURE(upWay(&c, cid, mCallerTcp));
    Sock&             from = fromCaller ? caller : scscf;
    Sock&             to = fromCaller ? scscf : caller;
    const size_t      fromMark = from.got().size(), toMark = to.got().size();
    const int         cseq = fromCaller ? 3 : 1001;
    const std::string byeCSeq = std::to_string(cseq) + " BYE";
    ASSERT_TRUE(peerSends(from, sized(c, fromCaller, "BYE", cseq, 0, "", "end" + tail(c.cid))));
    ASSERT_FALSE(await(to, toMark, "BYE ").empty()) << "BYE not relayed";
    // Its answer leaves once the call is released, and comes through ld-sim.
    EXPECT_TRUE(advance(40, [&] {
        answerQueries(&done);
        return held()[1] == 0;
    })) << heldText();
    EXPECT_EQ(trtest::startLine(awaitCSeq(from, fromMark, "SIP/2.0 ", byeCSeq)), "SIP/2.0 408 Request Timeout");
    advance(1);
    EXPECT_EQ(joined(answersTo(from, fromMark, byeCSeq)), "SIP/2.0 408 Request Timeout\n") << "one final answer";
}

// A re-INVITE answered 200 and relayed before the call ends, its sender's
// ACK coming after the ending BYE: before that BYE is answered (ackFirst)
// or after. The answerer gets one ACK of its 200, the sender's passed on
// while the answerer's call still takes it, else the node's own once it
// ended; the 200 sent again draws that ACK again and no BYE past the
// ending ones.
void CallEndLd::ackRow(bool fromCaller, Ender ender, bool ackFirst, const std::string& cid)
{
    Call         c;
    const size_t sentMark = IpcKit::sSent.size();
    ASSERT_NO_FATAL_FAILURE(upWay(&c, cid, mCallerTcp));
    Sock&             from = fromCaller ? caller : scscf;
    Sock&             to = fromCaller ? scscf : caller;
    const int         cseq = fromCaller ? 2 : 1000;
    const std::string branch = "acked" + tail(c.cid);
    const size_t      fromMark = from.got().size(), toMark = to.got().size();
    ASSERT_TRUE(peerSends(from, sized(c, fromCaller, "INVITE", cseq, 0, fromCaller ? callerContact : calleeContact,
                                      branch)));
    const std::string relayed = await(to, toMark, "INVITE ");
    ASSERT_FALSE(relayed.empty()) << "not relayed";
    const std::string ok = answerTo(relayed, "200 OK", "", fromCaller ? calleeContact : callerContact);
    ASSERT_TRUE(answers(to, relayed, ok));
    ASSERT_FALSE(awaitCSeq(from, fromMark, "SIP/2.0 200", std::to_string(cseq) + " INVITE").empty())
        << "the 200 not relayed";
    Ending end;
    ASSERT_NO_FATAL_FAILURE(startEnd(ender, c, fromCaller, sentMark, &end));
    const std::string &bye = end.bye, &ownBye = end.ownBye;
    const std::string ackCSeq = std::to_string(cseq) + " ACK";
    const std::string senderAck = sized(c, fromCaller, "ACK", cseq, 0, "", branch + "ack");
    if (ackFirst) {
        ASSERT_TRUE(peerSends(from, senderAck));
        EXPECT_FALSE(awaitCSeq(to, toMark, "ACK ", ackCSeq).empty()) << "the sender's ACK not passed on";
    }
    ASSERT_NO_FATAL_FAILURE(answerEnd(ender, end));
    if (!ackFirst) {
        ASSERT_TRUE(peerSends(from, senderAck));
    }
    const std::string ack = awaitCSeq(to, toMark, "ACK ", ackCSeq);
    ASSERT_FALSE(ack.empty()) << "the 200 not acknowledged";
    EXPECT_EQ(header(ack, "To"), header(ok, "To")) << ack;
    // The 200 again, as its sender sends it until acknowledged (RFC 3261
    // 13.3.1.4, over any transport): the same ACK again, nothing more.
    ASSERT_TRUE(answers(to, relayed, ok));
    EXPECT_TRUE(loopUntil([&] {
        answerQueries(&done);
        return to.since(toMark, "ACK ").size() >= 2;
    })) << "the 200 sent again not acknowledged";
    advance(1);
    for (const std::string& a : to.since(toMark, "ACK "))
        EXPECT_EQ(a, ack) << "not the same ACK";
    EXPECT_EQ(to.since(toMark, "ACK ").size(), 2u) << "one ACK for each 200";
    for (const std::string& b : to.since(toMark, "BYE "))
        EXPECT_TRUE(b == bye || b == ownBye) << "a BYE past the call's end: " << b;
    EXPECT_EQ(joined(answersTo(from, fromMark, std::to_string(cseq) + " INVITE")), "SIP/2.0 200 OK\n")
        << "one final answer";
}

void CallEndLd::earlyRow(const EarlyRow& r, const std::string& cid)
{
    Call c;
    ASSERT_NO_FATAL_FAILURE(forwarded(&c, cid, "Supported: 100rel\r\n", mCallerTcp));
    size_t callerMark = caller.got().size(), scMark = scscf.got().size();
    ASSERT_TRUE(answers(scscf, c.fwd,
                        answerTo(c.fwd, "183 Session Progress", "sc1",
                                 recordRoute(c.fwd) + calleeContact + kReliable)));
    const std::string ringing = await(caller, callerMark, "SIP/2.0 183");
    ASSERT_FALSE(ringing.empty()) << "183 not relayed";
    c.calleeTo = header(ringing, "To");
    const std::string method = r.method;
    int               cseq = 2;
    // The 183 acknowledged first, unless the request in flight is its PRACK.
    if (method != "PRACK") {
        ASSERT_TRUE(peerSends(caller, inDialog(c, "PRACK", cseq++, "RAck: 1 1 INVITE\r\n")));
        const std::string prack = await(scscf, scMark, "PRACK ");
        ASSERT_FALSE(prack.empty()) << "PRACK not relayed";
        ASSERT_TRUE(answers(scscf, prack, answerTo(prack, "200 OK")));
        ASSERT_FALSE(awaitCSeq(caller, callerMark, "SIP/2.0 200", "2 PRACK").empty()) << "PRACK's 200 not relayed";
    }
    const std::string reqCSeq = std::to_string(cseq) + " " + method;
    callerMark = caller.got().size();
    scMark = scscf.got().size();
    ASSERT_TRUE(peerSends(caller, inDialog(c, method, cseq,
                                           method == "PRACK"    ? "RAck: 1 1 INVITE\r\n"
                                           : method == "UPDATE" ? callerContact
                                                                : "",
                                           "inflight")));
    const std::string relayed = await(scscf, scMark, method + " ");
    ASSERT_FALSE(relayed.empty()) << "not relayed";
    auto answerRequest = [&] {
        return answers(scscf, relayed,
                       answerTo(relayed, r.status, "", method == "UPDATE" && r.status[0] == '2' ? calleeContact : ""));
    };
    // The end: the caller's CANCEL (answered by the node, and the callee
    // then answers the INVITE 487), or the callee's own failure.
    if (r.cancel) {
        ASSERT_TRUE(peerSends(caller, inviteCancel(c.cid, "Supported: 100rel\r\n")));
        ASSERT_FALSE(await(scscf, scMark, "CANCEL ").empty()) << "CANCEL not relayed";
    }
    const std::string ending = r.cancel ? "487 Request Terminated" : "486 Busy Here";
    ASSERT_NO_FATAL_FAILURE(answeredBefore(r.when, answerRequest, caller, callerMark, reqCSeq));
    ASSERT_TRUE(answers(scscf, c.fwd, answerTo(c.fwd, ending, "sc1")));
    const std::string final = awaitCSeq(caller, callerMark, "SIP/2.0 4", "1 INVITE");
    ASSERT_EQ(trtest::startLine(final), "SIP/2.0 " + ending) << "the INVITE's end not relayed";
    ASSERT_TRUE(peerSends(caller, ackOf(c, final)));
    EXPECT_FALSE(awaitCSeq(scscf, scMark, "ACK ", "1 ACK").empty()) << "the INVITE's end not acknowledged";
    const std::string got = senderFinal(r.when, r.status, answerRequest, caller, callerMark, reqCSeq);
    advance(1);
    EXPECT_EQ(joined(answersTo(caller, callerMark, reqCSeq)), trtest::startLine(got) + "\n") << "one final answer";
}

TEST_P(CallEndLd, ARequestInFlightWhenItsCallEndsGetsItsAnswerOr487)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    // From INFO on: the stack's tallies tell what it took after the end.
    ULogCapture log("call-end-ld", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    // The other party's answers that each timing stands for.
    const std::vector<std::pair<When, const char*>> timings = {
        {kBefore, "200 OK"}, {kBefore, "487 Request Terminated"}, {kBefore, "481 Call/Transaction Does Not Exist"},
        {kAfter, "200 OK"},  {kAfter, "487 Request Terminated"},  {kNever, ""},
    };
    struct Request {
        const char* method;
        const char* extra;
        const char* ok; // its success
    } const requests[] = {
        {"INFO", "", "200 OK"},
        {"INVITE", "", "200 OK"},
        {"UPDATE", "", "200 OK"},
        {"REFER", "Refer-To: <sip:carol@home.test>\r\n", "202 Accepted"},
        {"NOTIFY", "Event: telephone-event\r\nSubscription-State: active\r\n", "200 OK"},
    };
    // Through the proxies INFO stands for UPDATE, REFER and NOTIFY (one
    // relay of a request in the call, one route set toward each party) and
    // the early dialog's PRACK for its UPDATE.
    const bool proxied = GetParam().proxied;
    int        k = 0;
    // Where each party's messages of a row begin: each request they get
    // is read against the route set toward them at the row's end.
    size_t     callerFrom = 0, calleeFrom = 0;
    auto       rowStart = [&] {
        callerFrom = caller.got().size();
        calleeFrom = scscf.got().size();
    };
    for (const Request& q : requests)
        for (const bool fromCaller : {true, false})
            for (const Ender ender : {kSender, kOther, kOperator})
                for (const auto& [when, status] : timings) {
                    if (proxied && std::string(q.method) != "INFO" && std::string(q.method) != "INVITE")
                        continue;
                    const char* s = std::string(status) == "200 OK" ? q.ok : status;
                    const UpRow r{q.method, q.extra, fromCaller, ender, when, s};
                    SCOPED_TRACE(std::string(q.method) + (fromCaller ? " from the caller, " : " from the callee, ") +
                                 enderText(ender) + ", " + whenText(when) +
                                 (when == kNever ? "" : std::string(" ") + s));
                    const std::string cid = "up" + std::to_string(++k);
                    rowStart();
                    ASSERT_NO_FATAL_FAILURE(upRow(r, cid));
                    routesWhole(callerFrom, calleeFrom);
                    ASSERT_NO_FATAL_FAILURE(
                        rowEnd(log, cid, r.method == std::string("INVITE") && when == kAfter ? kLateTaken : ""));
                }
    // A BYE the other party never answers is no request in flight.
    for (const bool fromCaller : {true, false}) {
        SCOPED_TRACE(fromCaller ? "the caller's BYE never answered" : "the callee's BYE never answered");
        const std::string cid = "bye" + std::to_string(++k);
        rowStart();
        ASSERT_NO_FATAL_FAILURE(byeRow(fromCaller, cid));
        routesWhole(callerFrom, calleeFrom);
        ASSERT_NO_FATAL_FAILURE(rowEnd(log, cid, kByeUnanswered, kInFlight));
    }
    for (const char* method : {"PRACK", "UPDATE"})
        for (const bool cancel : {true, false})
            for (const auto& [when, status] : timings) {
                if (proxied && std::string(method) != "PRACK")
                    continue;
                const EarlyRow r{method, cancel, when, status};
                SCOPED_TRACE(std::string(method) + " in the early dialog" +
                             (cancel ? ", the caller cancels" : ", the callee refuses the call") + ", " +
                             whenText(when) + (when == kNever ? "" : std::string(" ") + status));
                const std::string cid = "early" + std::to_string(++k);
                rowStart();
                ASSERT_NO_FATAL_FAILURE(earlyRow(r, cid));
                routesWhole(callerFrom, calleeFrom);
                ASSERT_NO_FATAL_FAILURE(rowEnd(log, cid));
            }
    // A re-INVITE's 200 relayed before the end, its ACK after the ending BYE.
    for (const bool fromCaller : {true, false})
        for (const Ender ender : {kSender, kOther, kOperator})
            for (const bool ackFirst : {true, false}) {
                SCOPED_TRACE(std::string(fromCaller ? "the caller's" : "the callee's") +
                             " re-INVITE answered 200 before the end, " + enderText(ender) + ", its ACK " +
                             (ackFirst ? "before the end is answered" : "after the end is answered"));
                const std::string cid = "acked" + std::to_string(++k);
                ASSERT_NO_FATAL_FAILURE(ackRow(fromCaller, ender, ackFirst, cid));
                ASSERT_NO_FATAL_FAILURE(rowEnd(log, cid));
            }
}

INSTANTIATE_TEST_SUITE_P(CallerWay, CallEndLd,
                         ::testing::Values(Way{false, false}, Way{true, false}, Way{false, true}, Way{true, true}),
                         [](const ::testing::TestParamInfo<Way>& i) {
                             return std::string(i.param.tcp ? "OverTcp" : "OverUdp") +
                                    (i.param.proxied ? "ThroughProxies" : "");
                         });

} // namespace
