// A reliable provisional answer of the callee's relayed to the caller,
// through ld-sim into the node, the caller's messages over UDP and over a
// TCP connection of its own. Acknowledged however late the test's PRACK is
// in real time: the node's clock, the test's, waits for it. Never
// acknowledged: the node sends it again on its clock until 64·T1, then
// ends the attempt as RFC 3262 asks: the caller, the INVITE's sender, gets
// the node's 500 in the early dialog, the callee, whose answer it was, a
// CANCEL as when a caller cancels; counted, and nothing held after.
#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipTrs.h"
#include "ZoveDialogLdFixture.h"

namespace {

using namespace dlgtest;

constexpr key_t kDlgKey = 0x1C5C1B71;
constexpr key_t kCallKey = 0x1C5C1B72;

// The dialog layer's count of answers no PRACK acknowledged.
const char kNoPrack[] = "reliable provisional answers no PRACK acknowledged in time";

class NoPrackLd : public StreamDialogLdTest, public ::testing::WithParamInterface<bool> {
protected:
    NoPrackLd() : StreamDialogLdTest(kDlgKey, kCallKey, false) { mCallerTcp = GetParam(); }

    // The caller's INVITE (the caller offers 100rel) forwarded, and the
    // callee's reliable 183 relayed to the caller: the 183 as it got it.
    std::string rungReliably(Call* c, const std::string& cid)
    {
        forwarded(c, cid, "Supported: 100rel\r\n", mCallerTcp);
        if (c->fwd.empty())
            return "";
        return calleeAnswers(c, "183 Session Progress", kReliable);
    }
    // The lines at WARN or above but a tally's, the node's growth notices
    // and those of the two sites that tell a reliable provisional answer's
    // resends and its end unacknowledged (kept, each bounded by its site's
    // limit), their counts among them.
    static std::vector<std::string> beyondResends(const std::string& text)
    {
        static const std::regex  site("^\\S+ -?\\d+ (\\([^)]*\\)) ");
        std::vector<std::string> lines = faultLines(aboveInfo(text));
        std::vector<std::string> sites;
        std::smatch              m;
        for (const std::string& l : lines)
            if ((l.find("<sipTrsProvRetransFn> : dialog(") != std::string::npos ||
                 l.find("<sipTrsProvRetransTmOutFn> : dialog(") != std::string::npos) &&
                l.find(") TIMEOUT") != std::string::npos && std::regex_search(l, m, site))
                sites.push_back(m[1].str());
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) {
                                       return std::regex_search(l, m, site) &&
                                              std::find(sites.begin(), sites.end(), m[1].str()) != sites.end();
                                   }),
                    lines.end());
        return lines;
    }
    // Nothing held within 40 s of the node's clock; the count told or not.
    void ended(ULogCapture& log, bool counted)
    {
        EXPECT_TRUE(advance(40, [&] {
            answerQueries(&done);
            return heldAll() == 0;
        })) << heldText();
        uLogTallyFlush();
        const std::string text = log.text();
        EXPECT_EQ(text.find(kNoPrack) != std::string::npos, counted) << kNoPrack;
    }
};

// On a slow machine the test's PRACK comes later than T1 in real time: the
// node's clock stands still while it waits, so the 183 is not sent again
// and no line is written.
TEST_P(NoPrackLd, APrackLateInRealTimeFindsTheReliableAnswerNotSentAgain)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture log("noprack-late-ld", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    Call         c;
    const size_t callerMark = caller.got().size();
    ASSERT_FALSE(rungReliably(&c, "lateprack1").empty()) << "183 not relayed";
    xui32 t1 = 0;
    ASSERT_EQ(sipTrsGetTimeVal(ent, sipTrsTimerT1, &t1), sipRtn_OK);
    // Three times T1 of real time between the 183 and its PRACK, the test's
    // waits turning the loop meanwhile, as a busy machine's would.
    const auto late = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * t1);
    loopUntil([&] { return std::chrono::steady_clock::now() >= late; });
    const size_t scMark = scscf.got().size(), prackMark = caller.got().size();
    ASSERT_TRUE(sends(caller, mCallerTcp, inDialog(c, "PRACK", 2, "RAck: 1 1 INVITE\r\n")));
    const std::string prack = await(scscf, scMark, "PRACK ");
    ASSERT_FALSE(prack.empty()) << "PRACK not relayed";
    ASSERT_TRUE(answers(scscf, prack, answerTo(prack, "200 OK")));
    ASSERT_FALSE(awaitCSeq(caller, prackMark, "SIP/2.0 200", "2 PRACK").empty()) << "PRACK's 200 not relayed";
    ASSERT_FALSE(calleeAnswers(&c, "200 OK", "").empty()) << "200 not relayed";
    ASSERT_TRUE(sends(caller, mCallerTcp, inDialog(c, "ACK", 1)));
    ASSERT_FALSE(await(scscf, scMark, "ACK ").empty()) << "ACK not relayed";
    ASSERT_NO_FATAL_FAILURE(hangUp(c, 3, mCallerTcp));
    EXPECT_EQ(caller.since(callerMark, "SIP/2.0 183").size(), 1u) << "the 183 sent again";
    ASSERT_NO_FATAL_FAILURE(ended(log, false));
    EXPECT_EQ(joined(faultLines(aboveInfo(log.text()))), "");
}

// No PRACK at all: the resends on the node's clock, then at 64·T1 the
// node's 500 to the caller in the early dialog and its CANCEL to the
// callee; the callee's 487 acknowledged, the caller's ACK taken.
TEST_P(NoPrackLd, AReliableAnswerNeverAcknowledgedGetsTheCaller500AndTheCalleeACancel)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture  log("noprack-ld", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    Call         c;
    const size_t callerMark = caller.got().size();
    const std::string rung = rungReliably(&c, "noprack1");
    ASSERT_FALSE(rung.empty()) << "183 not relayed";
    const size_t scMark = scscf.got().size();
    xui32        t1 = 0, limit = 0;
    ASSERT_EQ(sipTrsGetTimeVal(ent, sipTrsTimerT1, &t1), sipRtn_OK);
    ASSERT_EQ(sipTrsGetTimeVal(ent, sipTrsTimerProvRetrans, &limit), sipRtn_OK);
    ASSERT_EQ(limit, 64 * t1);
    ASSERT_EQ(limit % 1000, 0u);

    // A second short of the limit the node still waits.
    advance((int)(limit / 1000) - 1);
    ASSERT_NO_FATAL_FAILURE(drain(caller, kCallerPort, c.cid));
    ASSERT_NO_FATAL_FAILURE(drain(scscf, trtest::kLdScscfPort, c.cid));
    EXPECT_TRUE(finalsOf(caller, callerMark, "1 INVITE").empty()) << "the INVITE answered before 64*T1";
    EXPECT_TRUE(scscf.since(scMark, "CANCEL ").empty()) << "the callee cancelled before 64*T1";

    advance(2);
    std::string refused;
    loopUntil([&] {
        const std::vector<std::string> f = finalsOf(caller, callerMark, "1 INVITE");
        return !(refused = f.empty() ? "" : f[0]).empty();
    });
    EXPECT_EQ(trtest::startLine(refused), "SIP/2.0 500 Server Internal Error") << refused;
    ASSERT_FALSE(refused.empty());
    // The INVITE's answer in its early dialog: the 183's Via, To (the
    // callee's tag), From, Call-ID and CSeq.
    EXPECT_EQ(valuesLines("Via", refused), valuesLines("Via", rung));
    for (const char* name : {"To", "From", "Call-ID", "CSeq"})
        EXPECT_EQ(header(refused, name), header(rung, name)) << name;
    EXPECT_EQ(header(refused, "To"), c.calleeTo);
    EXPECT_EQ(header(refused, "CSeq"), "1 INVITE");
    // As any own answer of the node's: why, and the call's charging vector.
    EXPECT_NE(header(refused, "Reason").find("Q.850;cause=111"), std::string::npos) << refused;
    EXPECT_FALSE(header(refused, "P-Charging-Vector").empty()) << refused;
    // T1, 3, 7, 15, 31 and 63 times T1 after the first: six more before
    // the node gives up at 64.
    EXPECT_EQ(caller.since(callerMark, "SIP/2.0 183").size(), 7u) << "the 183's resends";

    const std::string cancel = await(scscf, scMark, "CANCEL ");
    ASSERT_NO_FATAL_FAILURE(cancelsRequest(cancel, c.fwd));
    ASSERT_TRUE(answers(scscf, cancel, answerTo(cancel, "200 OK")));
    ASSERT_TRUE(answers(scscf, c.fwd, answerTo(c.fwd, "487 Request Terminated", "sc1")));
    const std::string ack = await(scscf, scMark, "ACK ");
    ASSERT_FALSE(ack.empty()) << "the 487 not acknowledged";
    EXPECT_EQ(header(ack, "CSeq"), "1 ACK");
    ASSERT_TRUE(sends(caller, mCallerTcp, ackOf(c, refused)));
    // The callee's 487 goes no further: the caller has its answer.
    ASSERT_NO_FATAL_FAILURE(ended(log, true));
    ASSERT_NO_FATAL_FAILURE(drain(caller, kCallerPort, c.cid));
    EXPECT_EQ(finalsOf(caller, callerMark, "1 INVITE").size(), 1u) << "more than one final answer";
    EXPECT_EQ(joined(beyondResends(log.text())), "");
}

INSTANTIATE_TEST_SUITE_P(CallerWay, NoPrackLd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "OverTcp" : "OverUdp"; });

} // namespace
