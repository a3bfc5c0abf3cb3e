// Calls through ld-sim into the node, the caller and the S-CSCF this
// process's own sockets on loopback (UDP, and TCP connections of their own
// when a table asks): a re-INVITE whose sender the node has answered itself
// (its 502, its 408) while the other party still answers it, one its
// sender cancels or acknowledges before its answer, and the Reason of the
// node's answers in a call.
#include <set>
#include <string>
#include <vector>

#include "BASE/Util/ULogTally.h"
#include "ZoveDialogLdFixture.h"

namespace {

using namespace dlgtest;

constexpr key_t kDlgKey = 0x1C5C1A31;
constexpr key_t kCallKey = 0x1C5C1A32;

class ReInviteLd : public StreamDialogLdTest {
protected:
    ReInviteLd() : StreamDialogLdTest(kDlgKey, kCallKey, false) {}

    // The answerer's own 2xx to the re-INVITE req, with its Contact.
    std::string own2xx(const std::string& req, bool fromCaller)
    {
        return answerTo(req, "200 OK", "", "Contact: <sip:" + sidesOf(fromCaller).answererAt + ">\r\n");
    }
    // The BYE transactions at s from index from on, each counted once
    // however often it was sent.
    size_t byeTransactions(Sock& s, size_t from)
    {
        std::set<std::string> vias;
        for (const std::string& t : s.since(from, "BYE "))
            vias.insert(header(t, "Via"));
        return vias.size();
    }
    // The node's 502 in the answerer's place: a Q.850 cause as the node's
    // other 502s carry.
    void nodes502(const std::string& rsp, const std::string& cseq)
    {
        EXPECT_EQ(trtest::startLine(rsp), "SIP/2.0 502 Bad Gateway");
        EXPECT_EQ(header(rsp, "CSeq"), cseq);
        EXPECT_NE(header(rsp, "Reason").find("Q.850;cause=111"), std::string::npos) << rsp;
    }
};

// A reliable provisional answer (Require: 100rel) to a re-INVITE either
// way: at the relay's bound it is relayed whole and the call goes on; one
// byte past it the re-INVITE's sender cannot acknowledge it, so it gets the
// node's 502 at once and the answerer a CANCEL of that re-INVITE. The
// answerer's copies of its 183, sent until acknowledged, draw nothing more;
// its 487 is acknowledged and goes no further, and the call goes on both
// ways. A 200 that crossed the CANCEL changed the session on one side only:
// acknowledged, and the call ended both ways. Nothing at WARN or above;
// nothing held after.
TEST_F(ReInviteLd, AReliableProvisionalAnswerPastTheBoundGets502AndACancelAndTheCallGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    enum Row { kAtBound, kPast487, kPastCrossing200 };
    int k = 0;
    // Twice: the first pass grows the node's tables to what a row takes,
    // the second is read for lines.
    for (int pass = 0; pass < 2; pass++) {
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        for (const bool fromCaller : {true, false}) {
            for (const Row r : {kAtBound, kPast487, kPastCrossing200}) {
                SCOPED_TRACE(std::string(fromCaller ? "the caller's" : "the callee's") +
                             (r == kAtBound ? ", at the bound" : r == kPast487 ? ", past it, 487" : ", past it, 200"));
                const Sides s = sidesOf(fromCaller);
                Call        c;
                ASSERT_NO_FATAL_FAILURE(up(&c, "relreinv" + std::to_string(++k)));
                int cseq = fromCaller ? 2 : 1000;
                // The probe: what the relay adds to a 183 of the re-INVITE.
                std::string reinv = reInvite(c, fromCaller, cseq, "Supported: 100rel\r\n", branchOf(c, cseq));
                ASSERT_FALSE(reinv.empty()) << "re-INVITE not relayed";
                const std::string contact = "Contact: <sip:" + s.answererAt + ">\r\n";
                size_t            senderMark = s.sender.got().size();
                const std::string probe = answerSized(reinv, "183 Session Progress", "", contact, kProbe);
                ASSERT_TRUE(s.answerer.send(probe));
                const std::string probeGot = await(s.sender, senderMark, "SIP/2.0 183");
                ASSERT_FALSE(probeGot.empty()) << "183 not relayed";
                const long delta = (long)probeGot.size() - (long)probe.size();
                ASSERT_TRUE(s.answerer.send(own2xx(reinv, fromCaller)));
                ASSERT_FALSE(await(s.sender, senderMark, "SIP/2.0 200").empty()) << "200 not relayed";
                size_t ansMark = s.answerer.got().size();
                ASSERT_TRUE(s.sender.send(sized(c, fromCaller, "ACK", cseq, 0, "", branchOf(c, cseq) + "ack")));
                ASSERT_FALSE(await(s.answerer, ansMark, "ACK ").empty()) << "ACK not relayed";

                const int m = ++cseq;
                const std::string mCseq = std::to_string(m) + " INVITE";
                ansMark = s.answerer.got().size();
                reinv = reInvite(c, fromCaller, m, "Supported: 100rel\r\n", branchOf(c, m));
                ASSERT_FALSE(reinv.empty()) << "re-INVITE not relayed";
                senderMark = s.sender.got().size();
                const std::string extra = contact + kReliable;
                const long head = (long)answerSized(reinv, "183 Session Progress", "", extra, kProbe).size() - (long)kProbe;
                const std::string reliable = answerSized(reinv, "183 Session Progress", "", extra,
                                                         (size_t)((long)kBound - delta - head + (r == kAtBound ? 0 : 1)));
                ASSERT_TRUE(s.answerer.send(reliable));
                if (r == kAtBound) {
                    EXPECT_EQ(await(s.sender, senderMark, "SIP/2.0 183").size(), kBound) << "the 183 not relayed whole";
                    ASSERT_TRUE(s.answerer.send(own2xx(reinv, fromCaller)));
                    ASSERT_FALSE(await(s.sender, senderMark, "SIP/2.0 200").empty()) << "200 not relayed";
                    ASSERT_TRUE(s.sender.send(sized(c, fromCaller, "ACK", m, 0, "", branchOf(c, m) + "ack")));
                    EXPECT_FALSE(await(s.answerer, ansMark, "ACK ").empty()) << "ACK not relayed";
                } else {
                    const std::string refused = await(s.sender, senderMark, "SIP/2.0 5");
                    nodes502(refused, mCseq);
                    EXPECT_TRUE(s.sender.since(senderMark, "SIP/2.0 18").empty()) << "relayed past the bound";
                    ASSERT_TRUE(s.sender.send(failureAck(c, fromCaller, m)));
                    const std::string cancel = await(s.answerer, ansMark, "CANCEL ");
                    ASSERT_NO_FATAL_FAILURE(cancelsRequest(cancel, reinv)) << "the re-INVITE not cancelled";
                    // The 183 again, as its sender sends it until acknowledged.
                    ASSERT_TRUE(s.answerer.send(reliable));
                    ASSERT_TRUE(s.answerer.send(answerTo(cancel, "200 OK")));
                    if (r == kPast487) {
                        ASSERT_TRUE(s.answerer.send(answerTo(reinv, "487 Request Terminated")));
                        const std::string ack = await(s.answerer, ansMark, "ACK ");
                        EXPECT_EQ(header(ack, "CSeq"), std::to_string(m) + " ACK") << "the 487 not acknowledged";
                    } else {
                        ASSERT_TRUE(s.answerer.send(own2xx(reinv, fromCaller)));
                        const std::string ack = await(s.answerer, ansMark, "ACK ");
                        EXPECT_EQ(header(ack, "CSeq"), std::to_string(m) + " ACK") << "the 200 not acknowledged";
                        ASSERT_NO_FATAL_FAILURE(endedBothWays(s.answerer, ansMark, s.sender, senderMark));
                    }
                }
                if (r != kPastCrossing200) {
                    ASSERT_NO_FATAL_FAILURE(stillUp(c, fromCaller, ++cseq));
                    EXPECT_TRUE(s.answerer.since(ansMark, "BYE ").empty()) << "the call ended";
                    EXPECT_TRUE(s.sender.since(senderMark, "BYE ").empty()) << "the call ended";
                    ASSERT_NO_FATAL_FAILURE(stillUp(c, !fromCaller, fromCaller ? 1001 : 2));
                    ASSERT_NO_FATAL_FAILURE(hangUp(c, fromCaller ? ++cseq : 3));
                }
                ASSERT_NO_FATAL_FAILURE(settle());
                EXPECT_EQ(finalsOf(s.sender, senderMark, mCseq).size(), 1u) << "one final answer to the re-INVITE";
                if (r != kAtBound) {
                    EXPECT_TRUE(s.sender.since(senderMark, "SIP/2.0 18").empty()) << "a 183 reached the sender";
                }
            }
        }
        if (pass == 1) {
            EXPECT_EQ(joined(faultLines(log.text())), "");
        }
    }
}

// The table runs once with the caller's messages over UDP and once over a
// TCP connection of its own.
class ReInviteWayLd : public ReInviteLd, public ::testing::WithParamInterface<bool> {
protected:
    ReInviteWayLd() { mCallerTcp = GetParam(); }
    // A side's message, the caller's its own way.
    bool sideSends(bool byCaller, const std::string& text)
    {
        return sends(byCaller ? caller : scscf, byCaller && mCallerTcp, text);
    }
};

// A party's CANCEL of its own re-INVITE, either way (RFC 3261 9.2): the
// node answers it 200 and cancels the re-INVITE where it relayed it, with a
// CANCEL built from the re-INVITE as sent, once the other party has
// answered that provisionally (RFC 3261 9.1); the sender gets the other
// party's 487, or its 200 when that crossed the CANCEL, as any answer to a
// re-INVITE, and the call goes on. A 200 before any provisional answer
// leaves no CANCEL to send, then or with a later re-INVITE. A waiting
// CANCEL is of its own re-INVITE: a retry of one the node answered 408,
// cancelled before any answer, is cancelled on the retry's first
// provisional answer, not on a late one to the re-INVITE before it. A
// CANCEL of a re-INVITE already answered gets 481 and goes no further.
// Nothing at WARN or above; nothing held after.
TEST_P(ReInviteWayLd, APartysCancelOfItsReInviteIsAnsweredAndPassedOn)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    enum Kind { kTerminated, kCrossing200, kBefore100, kBefore200, kAnsweredBefore, kRetried };
    struct Row {
        const char* name;
        bool        fromCaller;
        Kind        kind;
    } rows[] = {
        {"the caller's, the callee's 487", true, kTerminated},
        {"the callee's, the caller's 487", false, kTerminated},
        {"the caller's, the callee's 200 crossing it", true, kCrossing200},
        {"the callee's, the caller's 200 crossing it", false, kCrossing200},
        {"the caller's before the callee's 100, its 487", true, kBefore100},
        {"the callee's before the caller's 100, its 487", false, kBefore100},
        {"the caller's before any answer, the callee's 200", true, kBefore200},
        {"the callee's before any answer, the caller's 200", false, kBefore200},
        {"the caller's, of a re-INVITE answered", true, kAnsweredBefore},
        {"the callee's, of a re-INVITE answered", false, kAnsweredBefore},
        {"the caller's retry after the node's 408, before the callee's 100, a late 180 to the first", true, kRetried},
        {"the callee's retry after the node's 408, before the caller's 100, a late 180 to the first", false, kRetried},
    };
    int n = 0;
    // Twice: the first pass grows the node's tables to what a row takes,
    // the second is read for lines.
    for (int pass = 0; pass < 2; pass++) {
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            const bool  by = r.fromCaller;
            const Sides s = sidesOf(by);
            Call        c;
            ASSERT_NO_FATAL_FAILURE(upWay(&c, "cancelreinv" + std::to_string(++n), mCallerTcp));
            int cseq = by ? 2 : 1000;
            // The re-INVITE the node answered 408 at its time-out, still
            // waiting for a late answer when its sender retries it.
            std::string first;
            if (r.kind == kRetried) {
                first = reInvite(c, by, cseq, "", branchOf(c, cseq));
                ASSERT_FALSE(first.empty()) << "re-INVITE not relayed";
                const size_t m = s.sender.got().size();
                advance(40);
                ASSERT_EQ(trtest::startLine(awaitFinal(s.sender, m)), "SIP/2.0 408 Request Timeout");
                const xui32 received = ent->mStatValue.mGeneral.mReceived;
                ASSERT_TRUE(sideSends(by, failureAck(c, by, cseq)));
                ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
                ++cseq;
            }
            const bool        before100 = r.kind == kBefore100 || r.kind == kRetried;
            const std::string inviteCseq = std::to_string(cseq) + " INVITE";
            const std::string cancelCseq = std::to_string(cseq) + " CANCEL";
            const size_t      senderMark = s.sender.got().size();
            size_t            ansMark = s.answerer.got().size();
            const std::string reinv = reInvite(c, by, cseq, "", branchOf(c, cseq));
            ASSERT_FALSE(reinv.empty()) << "re-INVITE not relayed";
            if (r.kind == kAnsweredBefore) {
                ASSERT_TRUE(answers(s.answerer, reinv, own2xx(reinv, by)));
                ASSERT_FALSE(await(s.sender, senderMark, "SIP/2.0 200").empty()) << "200 not relayed";
                ASSERT_TRUE(sideSends(by, sized(c, by, "ACK", cseq, 0, "", branchOf(c, cseq) + "ack")));
                ASSERT_FALSE(await(s.answerer, ansMark, "ACK ").empty()) << "ACK not relayed";
            } else if (!before100 && r.kind != kBefore200) {
                // The answerer's 100 first: the node may cancel the copy
                // (RFC 3261 9.1).
                const xui32 received = ent->mStatValue.mGeneral.mReceived;
                ASSERT_TRUE(answers(s.answerer, reinv, answerTo(reinv, "100 Trying")));
                ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
            }
            ansMark = s.answerer.got().size();
            const size_t cancelMark = s.sender.got().size();
            ASSERT_TRUE(sideSends(by, sized(c, by, "CANCEL", cseq, 0, "", branchOf(c, cseq))));
            std::vector<std::string> toCancel;
            ASSERT_TRUE(loopUntil([&] {
                answerQueries(&done);
                return !(toCancel = finalsOf(s.sender, cancelMark, cancelCseq)).empty();
            })) << "the CANCEL not answered";
            if (by) {
                EXPECT_EQ(caller.cameOnStream(toCancel[0]), mCallerTcp) << "not answered the way it came";
            }
            if (r.kind == kAnsweredBefore) {
                EXPECT_EQ(trtest::startLine(toCancel[0]).substr(0, 11), "SIP/2.0 481") << toCancel[0];
            } else {
                EXPECT_EQ(trtest::startLine(toCancel[0]), "SIP/2.0 200 OK");
                if (before100 || r.kind == kBefore200) {
                    ASSERT_NO_FATAL_FAILURE(drain(s.answerer, by ? trtest::kLdScscfPort : kCallerPort, c.cid));
                    EXPECT_TRUE(s.answerer.since(ansMark, "CANCEL ").empty()) << "cancelled before any answer";
                }
                if (r.kind == kRetried) {
                    // A provisional answer to the re-INVITE before the
                    // retry: nothing of the retry's to cancel yet.
                    ASSERT_TRUE(answers(s.answerer, first, answerTo(first, "180 Ringing")));
                    ASSERT_NO_FATAL_FAILURE(drain(s.answerer, by ? trtest::kLdScscfPort : kCallerPort, c.cid));
                    EXPECT_TRUE(s.answerer.since(ansMark, "CANCEL ").empty()) << "cancelled on another's answer";
                }
                if (r.kind != kBefore200) {
                    if (before100) {
                        ASSERT_TRUE(answers(s.answerer, reinv, answerTo(reinv, "100 Trying")));
                    }
                    const std::string cancel = await(s.answerer, ansMark, "CANCEL ");
                    ASSERT_NO_FATAL_FAILURE(cancelsRequest(cancel, reinv));
                    if (!by) {
                        EXPECT_EQ(caller.cameOnStream(cancel), mCallerTcp) << "not the caller's dialog's way";
                    }
                    ASSERT_TRUE(answers(s.answerer, cancel, answerTo(cancel, "200 OK")));
                }
                const bool crossed = r.kind == kCrossing200 || r.kind == kBefore200;
                ASSERT_TRUE(answers(s.answerer, reinv,
                                    crossed ? own2xx(reinv, by) : answerTo(reinv, "487 Request Terminated")));
                std::vector<std::string> finals;
                ASSERT_TRUE(loopUntil([&] { return !(finals = finalsOf(s.sender, cancelMark, inviteCseq)).empty(); }))
                    << "the re-INVITE's answer not relayed";
                EXPECT_EQ(trtest::startLine(finals[0]), crossed ? "SIP/2.0 200 OK" : "SIP/2.0 487 Request Terminated");
                ASSERT_TRUE(sideSends(by, crossed ? sized(c, by, "ACK", cseq, 0, "", branchOf(c, cseq) + "ack")
                                                  : failureAck(c, by, cseq)));
                // The 487 acknowledged by the node, the 200 by its sender.
                const std::string ack = await(s.answerer, ansMark, "ACK ");
                EXPECT_EQ(header(ack, "CSeq"), std::to_string(cseq) + " ACK") << "the answer not acknowledged";
                if (r.kind == kBefore200) {
                    const size_t laterMark = s.sender.got().size();
                    ++cseq;
                    const std::string later = reInvite(c, by, cseq, "", branchOf(c, cseq));
                    ASSERT_FALSE(later.empty()) << "a later re-INVITE not relayed";
                    ASSERT_TRUE(answers(s.answerer, later, answerTo(later, "100 Trying")));
                    ASSERT_TRUE(answers(s.answerer, later, own2xx(later, by)));
                    ASSERT_FALSE(await(s.sender, laterMark, "SIP/2.0 200").empty()) << "200 not relayed";
                    const size_t ackMark = s.answerer.got().size();
                    ASSERT_TRUE(sideSends(by, sized(c, by, "ACK", cseq, 0, "", branchOf(c, cseq) + "ack")));
                    ASSERT_FALSE(await(s.answerer, ackMark, "ACK ").empty()) << "ACK not relayed";
                }
            }
            ASSERT_NO_FATAL_FAILURE(stillUp(c, by, ++cseq, by && mCallerTcp));
            ASSERT_NO_FATAL_FAILURE(stillUp(c, !by, by ? 1001 : 2, !by && mCallerTcp));
            ASSERT_NO_FATAL_FAILURE(hangUp(c, by ? ++cseq : 3, mCallerTcp));
            ASSERT_NO_FATAL_FAILURE(settle());
            EXPECT_EQ(finalsOf(s.sender, senderMark, inviteCseq).size(), 1u) << "one final answer to the re-INVITE";
            EXPECT_EQ(finalsOf(s.sender, cancelMark, cancelCseq).size(), 1u) << "one answer to the CANCEL";
            if (r.kind == kAnsweredBefore || r.kind == kBefore200) {
                EXPECT_TRUE(s.answerer.since(ansMark, "CANCEL ").empty()) << "a CANCEL with nothing to cancel";
            }
            for (const std::string& k : s.answerer.since(ansMark, "CANCEL "))
                EXPECT_EQ(header(k, "CSeq"), cancelCseq) << "a CANCEL of another re-INVITE";
        }
        if (pass == 1) {
            EXPECT_EQ(joined(faultLines(log.text())), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CallerWay, ReInviteWayLd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "OverTcp" : "OverUdp"; });

// An ACK naming a re-INVITE the node has not answered yet, either way,
// acknowledges nothing: dropped where it came, counted, and the re-INVITE
// goes on to its answer, relayed and acknowledged as any. Nothing at WARN
// or above but the count; nothing held after.
TEST_F(ReInviteLd, AnAckOfAReInviteNotYetAnsweredIsDroppedAndTheReInviteGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    // The tally's clock stands still: one interval, one line.
    ULogTallyClock still;
    ULogCapture    log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    int            n = 0;
    for (const bool fromCaller : {true, false}) {
        SCOPED_TRACE(fromCaller ? "the caller's" : "the callee's");
        const Sides s = sidesOf(fromCaller);
        Call        c;
        ASSERT_NO_FATAL_FAILURE(up(&c, "earlyack" + std::to_string(++n)));
        int               cseq = fromCaller ? 2 : 1000;
        const std::string inviteCseq = std::to_string(cseq) + " INVITE";
        const size_t      senderMark = s.sender.got().size();
        const size_t      ansMark = s.answerer.got().size();
        const std::string reinv = reInvite(c, fromCaller, cseq, "", branchOf(c, cseq));
        ASSERT_FALSE(reinv.empty()) << "re-INVITE not relayed";
        const xui32 received = ent->mStatValue.mGeneral.mReceived;
        ASSERT_TRUE(s.sender.send(sized(c, fromCaller, "ACK", cseq, 0, "", branchOf(c, cseq) + "early")));
        ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
        ASSERT_TRUE(s.answerer.send(own2xx(reinv, fromCaller)));
        std::vector<std::string> finals;
        ASSERT_TRUE(loopUntil([&] { return !(finals = finalsOf(s.sender, senderMark, inviteCseq)).empty(); }))
            << "the re-INVITE's answer not relayed";
        EXPECT_EQ(trtest::startLine(finals[0]), "SIP/2.0 200 OK");
        EXPECT_TRUE(s.answerer.since(ansMark, "ACK ").empty()) << "the early ACK passed on";
        ASSERT_TRUE(s.sender.send(sized(c, fromCaller, "ACK", cseq, 0, "", branchOf(c, cseq) + "ack")));
        EXPECT_EQ(header(await(s.answerer, ansMark, "ACK "), "CSeq"), std::to_string(cseq) + " ACK")
            << "the 200's ACK not relayed";
        ASSERT_NO_FATAL_FAILURE(stillUp(c, fromCaller, ++cseq));
        ASSERT_NO_FATAL_FAILURE(stillUp(c, !fromCaller, fromCaller ? 1001 : 2));
        ASSERT_NO_FATAL_FAILURE(hangUp(c, fromCaller ? ++cseq : 3));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(finalsOf(s.sender, senderMark, inviteCseq).size(), 1u) << "one final answer to the re-INVITE";
    }
    uLogTallyFlush();
    EXPECT_EQ(joined(faultLines(log.text())), "");
    EXPECT_NE(log.text().find("ACKs dropped, of an INVITE not answered yet"), std::string::npos) << log.text();
}

// A final answer in the call that the relay cannot pass on (past its bound)
// is replaced by the node's 502 to the request's sender, either way: with
// the Q.850 cause the node's other 502s carry. The call goes on; nothing at
// WARN or above.
TEST_F(ReInviteLd, TheNodes502InTheCallCarriesTheReasonOfItsOther502s)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    struct Row {
        const char* method;
        const char* answer;
    } rows[] = {{"INFO", "200 OK"}, {"INVITE", "488 Not Acceptable Here"}};
    ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    int         k = 0;
    // Twice: the first pass grows the node's tables to what a row takes,
    // the second is read for lines.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1)
            log.clear();
        for (const bool fromCaller : {true, false}) {
            for (const Row& r : rows) {
                const std::string method = r.method;
                SCOPED_TRACE(method + (fromCaller ? " from the caller" : " from the callee"));
                const Sides s = sidesOf(fromCaller);
                Call        c;
                ASSERT_NO_FATAL_FAILURE(up(&c, "reason" + std::to_string(++k)));
                const int    cseq = fromCaller ? 2 : 1000;
                const size_t ansMark = s.answerer.got().size();
                ASSERT_TRUE(s.sender.send(sized(c, fromCaller, method, cseq, 0,
                                                method == "INVITE" ? "Contact: <sip:" + s.senderAt + ">\r\n" : "",
                                                branchOf(c, cseq))));
                const std::string relayed = await(s.answerer, ansMark, method + " ");
                ASSERT_FALSE(relayed.empty()) << "not relayed";
                const size_t senderMark = s.sender.got().size();
                ASSERT_TRUE(s.answerer.send(answerSized(relayed, r.answer, "", "", kBound)));
                const std::string refused = await(s.sender, senderMark, "SIP/2.0 5");
                nodes502(refused, std::to_string(cseq) + " " + method);
                if (method == "INVITE") {
                    ASSERT_TRUE(s.sender.send(failureAck(c, fromCaller, cseq)));
                }
                ASSERT_NO_FATAL_FAILURE(stillUp(c, fromCaller, cseq + 1));
                ASSERT_NO_FATAL_FAILURE(hangUp(c, fromCaller ? cseq + 2 : 3));
                ASSERT_NO_FATAL_FAILURE(settle());
            }
        }
    }
    EXPECT_EQ(joined(faultLines(log.text())), "");
}

// A re-INVITE either way answered 408 by the node once its transaction ran
// out (no answer, or only another To tag's 200). Its own 200 that comes
// after all: the parties no longer agree on the session, and the 408 ended
// the sender's dialog; the 200 is acknowledged and the call ended both ways
// with the node's BYE, the 200 never reaching the sender. A failure that
// comes after is acknowledged and goes no further; with that, or nothing
// more, the call goes on. Nothing at WARN or above; nothing held after.
TEST_F(ReInviteLd, AnAnswerAfterTheSendersTimeOutIsAcknowledgedAndA200EndsTheCall)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    struct Case {
        const char* name;
        bool        fromCaller, otherTag;
        const char* late; // "" for none
    } cases[] = {
        {"the caller's, no answer before, 200", true, false, "200 OK"},
        {"the callee's, no answer before, 200", false, false, "200 OK"},
        {"the caller's, another tag's 200 before, 200", true, true, "200 OK"},
        {"the callee's, another tag's 200 before, 200", false, true, "200 OK"},
        {"the caller's, no answer before, 486", true, false, "486 Busy Here"},
        {"the callee's, no answer before, none", false, false, ""},
        {"the caller's, another tag's 200 before, none", true, true, ""},
    };
    int n = 0;
    // Twice: the first pass grows the node's tables and timers to what a
    // row takes, the second is read for lines.
    for (int pass = 0; pass < 2; pass++) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            const bool  watched = pass == 1;
            const bool  ends = std::string(k.late) == "200 OK";
            ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
            Call        c;
            ASSERT_NO_FATAL_FAILURE(up(&c, "late2xx" + std::to_string(++n)));
            const Sides       s = sidesOf(k.fromCaller);
            int               cseq = k.fromCaller ? 2 : 1000;
            const size_t      senderMark = s.sender.got().size();
            size_t            ansMark = s.answerer.got().size();
            const std::string reinv = reInvite(c, k.fromCaller, cseq, "", branchOf(c, cseq));
            ASSERT_FALSE(reinv.empty()) << "re-INVITE not relayed";
            if (k.otherTag) {
                std::string other = answerTo(reinv, "200 OK", "", "Contact: <sip:dev2" + s.answererAt + ">\r\n");
                other.replace(other.find(";tag=" + s.ownTag), 5 + s.ownTag.size(), ";tag=dev2");
                ASSERT_TRUE(s.answerer.send(other));
                std::string ack, bye;
                ASSERT_NO_FATAL_FAILURE(ackedAndEnded(s.answerer, ansMark, &ack, &bye));
                ASSERT_TRUE(s.answerer.send(answerTo(bye, "200 OK")));
            }
            advance(40);
            const std::string timedOut = awaitFinal(s.sender, senderMark);
            ASSERT_EQ(trtest::startLine(timedOut), "SIP/2.0 408 Request Timeout");
            // The ACK taken before the node's clock moves on.
            const xui32 received = ent->mStatValue.mGeneral.mReceived;
            ASSERT_TRUE(s.sender.send(failureAck(c, k.fromCaller, cseq)));
            ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
            ansMark = s.answerer.got().size();
            const size_t lateMark = s.sender.got().size();
            if (*k.late != '\0') {
                ASSERT_TRUE(s.answerer.send(ends ? own2xx(reinv, k.fromCaller) : answerTo(reinv, k.late)));
                const std::string ack = await(s.answerer, ansMark, "ACK ");
                EXPECT_FALSE(ack.empty()) << "the late answer not acknowledged";
                EXPECT_EQ(header(ack, "CSeq"), std::to_string(cseq) + " ACK");
                EXPECT_NE(header(ack, "To").find(";tag=" + s.ownTag), std::string::npos) << ack;
            } else {
                // Past the time the node waits for a late answer.
                advance(40);
            }
            if (ends) {
                ASSERT_NO_FATAL_FAILURE(endedBothWays(s.answerer, ansMark, s.sender, lateMark));
                ASSERT_NO_FATAL_FAILURE(settle());
                EXPECT_EQ(byeTransactions(s.answerer, ansMark), 1u);
                EXPECT_EQ(byeTransactions(s.sender, lateMark), 1u);
            }
            for (const std::string& f : finalsOf(s.sender, senderMark, std::to_string(cseq) + " INVITE"))
                EXPECT_EQ(trtest::startLine(f), "SIP/2.0 408 Request Timeout") << "the late answer reached the sender";
            if (!ends) {
                ASSERT_NO_FATAL_FAILURE(stillUp(c, k.fromCaller, ++cseq));
                ASSERT_NO_FATAL_FAILURE(stillUp(c, !k.fromCaller, k.fromCaller ? 1001 : 2));
                EXPECT_TRUE(s.answerer.since(ansMark, "BYE ").empty()) << "the call ended";
                EXPECT_TRUE(s.sender.since(lateMark, "BYE ").empty()) << "the call ended";
                ASSERT_NO_FATAL_FAILURE(hangUp(c, k.fromCaller ? ++cseq : 3));
                ASSERT_NO_FATAL_FAILURE(settle());
            }
            if (watched) {
                EXPECT_EQ(joined(faultLines(log.text())), "");
            }
        }
    }
}

} // namespace
