// How the outgoing call of an originating context ends as the S-CSCF sees
// it: the ACK of a failure answer, a CANCEL that waits for the first
// provisional response, a 2xx after the CANCEL, the 2xx of a second fork,
// also once the call has ended. Every case leaves no context, call, dialog
// or transaction behind.
#include <string>
#include <vector>

#include "ZoveOrigCallFixture.h"

namespace {

using bcmtest::headerOf;
using bcsmtest::startLine;

// Every value of the named header, over all its lines, in order.
std::vector<std::string> valuesOf(const std::string& msg, const std::string& name)
{
    std::vector<std::string> out;
    const std::string        key = "\r\n" + name + ": ";
    const size_t             end = msg.find("\r\n\r\n");
    for (size_t at = msg.find(key); at != std::string::npos && at < end; at = msg.find(key, at + 1)) {
        const size_t from = at + key.size();
        std::string  line = msg.substr(from, msg.find("\r\n", from) - from);
        for (size_t comma; (comma = line.find(',')) != std::string::npos; line.erase(0, comma + 1)) {
            out.push_back(line.substr(0, comma));
            while (line.size() > comma + 1 && line[comma + 1] == ' ')
                line.erase(comma + 1, 1);
        }
        out.push_back(line);
    }
    return out;
}

std::string branchOf(const std::string& msg)
{
    const std::string via = valuesOf(msg, "Via").front();
    const size_t      at = via.find("branch=");
    return at == std::string::npos ? "" : via.substr(at + 7, via.find(';', at) - at - 7);
}

std::string cseqNumber(const std::string& msg)
{
    const std::string c = headerOf(msg, "CSeq");
    return c.substr(0, c.find(' '));
}

class CallEnd : public origtest::OrigCall {
protected:
    // A Route of the P-CSCF's beyond the I-CSCF's own: the outgoing INVITE
    // carries two Route values.
    static constexpr const char* kFarRoute = "Route: <sip:far.proxy.test;lr>\r\n";

    void TearDown() override
    {
        if (!HasFatalFailure())
            expectAllFreed();
        OrigCall::TearDown();
    }

    // The ACK of the failure answer rsp to the INVITE out: one Via with the
    // INVITE's branch, its Request-URI, Route values, Call-ID, From and
    // CSeq number, the answer's To.
    void expectAckOfFailure(const std::string& ack, const std::string& rsp)
    {
        EXPECT_EQ(startLine(ack), "ACK " + reqUri(out) + " SIP/2.0");
        EXPECT_EQ(valuesOf(ack, "Route"), valuesOf(out, "Route")) << ack;
        EXPECT_EQ(valuesOf(out, "Route").size(), 2u);
        EXPECT_EQ(valuesOf(ack, "Via").size(), 1u);
        EXPECT_EQ(branchOf(ack), branchOf(out));
        EXPECT_EQ(headerOf(ack, "Call-ID"), headerOf(out, "Call-ID"));
        EXPECT_EQ(headerOf(ack, "From"), headerOf(out, "From"));
        EXPECT_EQ(headerOf(ack, "To"), headerOf(rsp, "To"));
        EXPECT_EQ(headerOf(ack, "CSeq"), cseqNumber(out) + " ACK");
    }
    // The P-CSCF's INVITE ends with the one final answer code, which it
    // acknowledges.
    void expectCallerGot(size_t mark, int code)
    {
        std::vector<std::string> f = finalsToPeer(mark);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(startLine(f[0]).compare(0, 11, "SIP/2.0 " + std::to_string(code)), 0) << startLine(f[0]);
        ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
    }
};

// The ACK of a 486, of the 487 of a cancelled INVITE and of a 486 that came
// twice: routed as the INVITE was, so a stateless element on its route
// sends it on the same way.
TEST_F(CallEnd, AckOfFailureTakesTheInvitesRoute)
{
    enum class Way { busy, cancelled, busyTwice };
    const struct {
        const char* name;
        Way         way;
    } cases[] = {{"486", Way::busy}, {"cancelled", Way::cancelled}, {"486 twice", Way::busyTwice}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(forward(kFarRoute));
        const size_t mark = siptest::gRelayed.size();
        std::string  rsp = answer(out, 486);
        if (k.way == Way::cancelled) {
            ASSERT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
            ASSERT_EQ(fromPeer(cancelFromPeer()), sipRtn_OK);
            std::vector<std::string> cancels = sentSince(mark, "CANCEL");
            ASSERT_EQ(cancels.size(), 1u);
            EXPECT_EQ(valuesOf(cancels[0], "Route"), valuesOf(out, "Route"));
            EXPECT_EQ(branchOf(cancels[0]), branchOf(out));
            ASSERT_EQ(fromScscf(answer(cancels[0], 200)), sipRtn_OK);
            rsp = answer(out, 487);
        }
        ASSERT_EQ(fromScscf(rsp), sipRtn_OK);
        if (k.way == Way::busyTwice) {
            ASSERT_EQ(fromScscf(rsp), sipRtn_OK);
        }
        std::vector<std::string> acks = sentSince(mark, "ACK");
        ASSERT_EQ(acks.size(), k.way == Way::busyTwice ? 2u : 1u);
        for (const std::string& ack : acks)
            expectAckOfFailure(ack, rsp);
        ASSERT_NO_FATAL_FAILURE(expectCallerGot(mark, k.way == Way::cancelled ? 487 : 486));
        EXPECT_EQ(ctx(), nullptr);
    }
}

// The caller cancels before the S-CSCF answered at all: no CANCEL leaves
// until its first provisional response (the S-CSCF may hold no transaction
// yet), and the caller's INVITE gets its 487 at once. What the S-CSCF does
// next ends the outgoing call: a 180 brings the CANCEL, a 486 or a 2xx
// makes it needless (the 2xx is acknowledged and released), silence ends
// it when the INVITE times out. Nothing of it reaches the caller.
TEST_F(CallEnd, CancelWaitsForTheFirstProvisional)
{
    enum class Next { ringing, busy, answered, silence };
    const struct {
        const char* name;
        Next        next;
    } cases[] = {{"180", Next::ringing}, {"486", Next::busy}, {"200", Next::answered}, {"silence", Next::silence}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(forward(kFarRoute));
        const size_t mark = siptest::gRelayed.size();
        ASSERT_EQ(fromPeer(cancelFromPeer()), sipRtn_OK);
        EXPECT_TRUE(sentSince(mark, "CANCEL").empty());
        std::vector<std::string> f = finalsToPeer(mark);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(startLine(f[0]).compare(0, 11, "SIP/2.0 487"), 0) << startLine(f[0]);
        ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
        switch (k.next) {
        case Next::ringing: {
            ASSERT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
            std::vector<std::string> cancels = sentSince(mark, "CANCEL");
            ASSERT_EQ(cancels.size(), 1u);
            EXPECT_EQ(startLine(cancels[0]), "CANCEL " + reqUri(out) + " SIP/2.0");
            EXPECT_EQ(branchOf(cancels[0]), branchOf(out));
            EXPECT_EQ(valuesOf(cancels[0], "Route"), valuesOf(out, "Route"));
            ASSERT_EQ(fromScscf(answer(cancels[0], 200)), sipRtn_OK);
            const std::string rsp = answer(out, 487);
            ASSERT_EQ(fromScscf(rsp), sipRtn_OK);
            std::vector<std::string> acks = sentSince(mark, "ACK");
            ASSERT_EQ(acks.size(), 1u);
            expectAckOfFailure(acks[0], rsp);
            break;
        }
        case Next::busy: {
            const std::string rsp = answer(out, 486);
            ASSERT_EQ(fromScscf(rsp), sipRtn_OK);
            std::vector<std::string> acks = sentSince(mark, "ACK");
            ASSERT_EQ(acks.size(), 1u);
            expectAckOfFailure(acks[0], rsp);
            break;
        }
        case Next::answered: {
            ASSERT_EQ(fromScscf(withSdp(answer(out, 200))), sipRtn_OK);
            std::vector<std::string> acks = sentSince(mark, "ACK");
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_EQ(headerOf(acks[0], "CSeq"), cseqNumber(out) + " ACK");
            std::vector<std::string> bye = sentSince(mark, "BYE");
            ASSERT_EQ(bye.size(), 1u);
            EXPECT_EQ(headerOf(bye[0], "Call-ID"), headerOf(out, "Call-ID"));
            ASSERT_EQ(fromScscf(answer(bye[0], 200)), sipRtn_OK);
            break;
        }
        case Next::silence:
            for (int i = 0; i < 400 && ctx() != nullptr; i++)
                tick();
            for (size_t i = mark; i < siptest::gRelayed.size(); i++)
                if (std::string(siptest::gRelayed[i].info.mRemoteAddr.mHost.mValue) == calltest::kScscf) {
                    EXPECT_EQ(siptest::gRelayed[i].text, out);
                }
            break;
        }
        EXPECT_TRUE(sentSince(mark, "CANCEL").size() == (k.next == Next::ringing ? 1u : 0u));
        EXPECT_EQ(finalsToPeer(mark).size(), 1u);
        expectAllFreed();
        EXPECT_EQ(ctx(), nullptr);
    }
}

// A CANCEL the S-CSCF answers 481 (it knew no INVITE yet, though it had
// sent 100): the caller's INVITE gets its 487 at once, and the CANCEL goes
// again with the next provisional response, which brings the 487.
TEST_F(CallEnd, CancelRefusedWith481GoesAgainAfterTheNextProvisional)
{
    ASSERT_NO_FATAL_FAILURE(forward(kFarRoute));
    ASSERT_EQ(fromScscf(answer(out, 100)), sipRtn_OK);
    const size_t mark = siptest::gRelayed.size();
    ASSERT_EQ(fromPeer(cancelFromPeer()), sipRtn_OK);
    std::vector<std::string> cancels = sentSince(mark, "CANCEL");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_TRUE(finalsToPeer(mark).empty());
    ASSERT_EQ(fromScscf(answer(cancels[0], 481)), sipRtn_OK);
    std::vector<std::string> f = finalsToPeer(mark);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(startLine(f[0]).compare(0, 11, "SIP/2.0 487"), 0) << startLine(f[0]);
    ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);

    const size_t again = siptest::gRelayed.size();
    ASSERT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
    cancels = sentSince(again, "CANCEL");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(branchOf(cancels[0]), branchOf(out));
    ASSERT_EQ(fromScscf(answer(cancels[0], 200)), sipRtn_OK);
    const std::string rsp = answer(out, 487);
    ASSERT_EQ(fromScscf(rsp), sipRtn_OK);
    std::vector<std::string> acks = sentSince(again, "ACK");
    ASSERT_EQ(acks.size(), 1u);
    expectAckOfFailure(acks[0], rsp);
    EXPECT_EQ(finalsToPeer(mark).size(), 1u);
}

// The S-CSCF's text as a second fork writes it: its own To tag and Contact.
std::string ofFork(std::string t)
{
    const size_t tag = t.find(";tag=peer");
    if (tag != std::string::npos)
        t.replace(tag, 9, ";tag=fork2");
    const size_t contact = t.find("<sip:peer@");
    if (contact != std::string::npos)
        t.replace(contact, 10, "<sip:peer2@");
    return t;
}

// A second fork answers the INVITE after the first one did: its 2xx is
// acknowledged and its dialog ended with BYE, both to its Contact, and the
// caller hears nothing of it; the same 2xx again, T1 later as its callee
// would resend it, gets its ACK again and no second BYE. The first 2xx sent again is still answered with the caller's
// ACK alone. Whether the fork rang first and whether its 2xx (and the same
// 2xx again) comes before or after the caller's ACK, the call goes on.
TEST_F(CallEnd, SecondForkAnswerIsAcknowledgedAndEndedAlone)
{
    enum class At { beforeAck, afterAck };
    const struct {
        const char* name;
        bool        rang;
        At          fork, again;
    } cases[] = {
        {"after the caller's ACK", false, At::afterAck, At::afterAck},
        {"before the caller's ACK, again after it", false, At::beforeAck, At::afterAck},
        {"before the caller's ACK, again before it", false, At::beforeAck, At::beforeAck},
        {"the fork rang first", true, At::afterAck, At::afterAck},
    };
    const std::string toFork = "sip:peer2@" + std::string(calltest::kScscf) + ":";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(forward());
        ASSERT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
        if (k.rang) {
            ASSERT_EQ(fromScscf(ofFork(answer(out, 180))), sipRtn_OK);
        }
        const std::string first200 = withSdp(answer(out, 200));
        const std::string fork200 = ofFork(first200);
        size_t            mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(first200), sipRtn_OK);
        std::vector<std::string> sent = sentSince(mark, "SIP/2.0 200");
        ASSERT_EQ(sent.size(), 1u);
        ok200 = sent[0];

        std::string callerAck;
        auto        ackOfCaller = [&] {
            const size_t m = siptest::gRelayed.size();
            ASSERT_EQ(ackFromPeer(), sipRtn_OK);
            std::vector<std::string> a = sentSince(m, "ACK");
            ASSERT_EQ(a.size(), 1u);
            EXPECT_NE(headerOf(a[0], "To").find(";tag=peer"), std::string::npos) << a[0];
            callerAck = a[0];
        };
        std::string bye;
        auto        forkAnswers = [&](bool again) {
            if (again)
                tick(5);
            const size_t m = siptest::gRelayed.size();
            ASSERT_EQ(fromScscf(fork200), sipRtn_OK);
            std::vector<std::string> acks = sentSince(m, "ACK");
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_EQ(startLine(acks[0]).rfind("ACK " + toFork, 0), 0u) << acks[0];
            EXPECT_NE(headerOf(acks[0], "To").find(";tag=fork2"), std::string::npos) << acks[0];
            EXPECT_EQ(headerOf(acks[0], "CSeq"), cseqNumber(out) + " ACK");
            EXPECT_TRUE(sentSince(m, "SIP/2.0").empty());
            std::vector<std::string> byes = sentSince(m, "BYE");
            ASSERT_EQ(byes.size(), again ? 0u : 1u);
            if (!again)
                bye = byes[0];
        };
        if (k.fork == At::afterAck) {
            ASSERT_NO_FATAL_FAILURE(ackOfCaller());
        }
        ASSERT_NO_FATAL_FAILURE(forkAnswers(false));
        EXPECT_EQ(startLine(bye).rfind("BYE " + toFork, 0), 0u) << bye;
        EXPECT_NE(headerOf(bye, "To").find(";tag=fork2"), std::string::npos) << bye;
        EXPECT_EQ(headerOf(bye, "CSeq"), std::to_string(std::stoi(cseqNumber(out)) + 1) + " BYE");
        if (k.fork == At::beforeAck && k.again == At::afterAck) {
            ASSERT_NO_FATAL_FAILURE(ackOfCaller());
        }
        ASSERT_NO_FATAL_FAILURE(forkAnswers(true));
        if (callerAck.empty()) {
            ASSERT_NO_FATAL_FAILURE(ackOfCaller());
        }
        std::string ok = bcmtest::answerOf(bye, 200, "OK");
        ok.replace(ok.find(";tag=fork2;tag=peer"), 19, ";tag=fork2");
        ASSERT_EQ(fromScscf(ok), sipRtn_OK);

        mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(first200), sipRtn_OK);
        EXPECT_EQ(sentSince(mark), std::vector<std::string>{callerAck});
        ASSERT_NE(ctx(), nullptr);
        EXPECT_EQ(ctx()->mBcsm.mBcsmPic, BCSM_PIC_O_Active);

        mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(inDialogFromScscf("BYE", 2)), sipRtn_OK);
        std::vector<std::string> relayed = sentSince(mark, "BYE");
        ASSERT_EQ(relayed.size(), 1u);
        ASSERT_EQ(fromPeer(bcmtest::answerOf(relayed[0], 200, "OK")), sipRtn_OK);
        EXPECT_EQ(ctx(), nullptr);
        expectAllFreed();
    }
}

// A second fork answers after the answered call has ended: a second later,
// while the outgoing INVITE's transaction still absorbs the first 2xx, and
// once that transaction has ended too. No dialog of the I-CSCF takes the
// 2xx. While the INVITE is kept the stack acknowledges it and ends it with
// BYE, both to the fork's Contact, and the same 2xx again (T1 later, as its
// callee would resend it) gets only its ACK again; once the INVITE is gone
// nothing is sent for it. The caller hears
// nothing of it.
TEST_F(CallEnd, AFork2xxAfterTheCallEndedIsAcknowledgedAndEndedByTheStack)
{
    const struct {
        const char* name;
        int         ticks;   // 100 ms each, after the call's end
        const char* tag;
        bool        kept;    // the outgoing INVITE's transaction still kept
    } cases[] = {
        {"a second after the call ended", 10, "fork2", true},
        {"after the INVITE's transaction ended", 400, "fork3", false},
    };
    const std::string toFork = "sip:peer2@" + std::string(calltest::kScscf) + ":";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(forward());
        ASSERT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
        const std::string first200 = withSdp(answer(out, 200));
        std::string       fork200 = ofFork(first200);
        fork200.replace(fork200.find(";tag=fork2"), 10, std::string(";tag=") + k.tag);
        ASSERT_EQ(fromScscf(first200), sipRtn_OK);
        std::vector<std::string> sent = sentSince(0, "SIP/2.0 200");
        ASSERT_FALSE(sent.empty());
        ok200 = sent.back();
        ASSERT_EQ(ackFromPeer(), sipRtn_OK);
        size_t mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(inDialogFromScscf("BYE", 2)), sipRtn_OK);
        std::vector<std::string> relayed = sentSince(mark, "BYE");
        ASSERT_EQ(relayed.size(), 1u);
        ASSERT_EQ(fromPeer(bcmtest::answerOf(relayed[0], 200, "OK")), sipRtn_OK);
        ASSERT_EQ(ctx(), nullptr);
        tick(k.ticks);

        mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(fork200), sipRtn_OK);
        sent = sentSince(mark);
        if (!k.kept) {
            EXPECT_TRUE(sent.empty()) << sent[0];
            ASSERT_EQ(fromScscf(fork200), sipRtn_OK);
            EXPECT_TRUE(sentSince(mark).empty());
            expectAllFreed();
            continue;
        }
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(startLine(sent[0]).rfind("ACK " + toFork, 0), 0u) << sent[0];
        EXPECT_EQ(startLine(sent[1]).rfind("BYE " + toFork, 0), 0u) << sent[1];
        for (const std::string& m : sent) {
            EXPECT_NE(headerOf(m, "To").find(std::string(";tag=") + k.tag), std::string::npos) << m;
            EXPECT_EQ(headerOf(m, "Call-ID"), headerOf(out, "Call-ID")) << m;
        }
        EXPECT_EQ(headerOf(sent[0], "CSeq"), cseqNumber(out) + " ACK");
        EXPECT_EQ(headerOf(sent[1], "CSeq"), std::to_string(std::stoi(cseqNumber(out)) + 1) + " BYE");
        const std::string bye = sent[1];

        tick(5);
        mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(fork200), sipRtn_OK);
        sent = sentSince(mark);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(startLine(sent[0]).rfind("ACK " + toFork, 0), 0u) << sent[0];

        std::string byeOk = bcmtest::answerOf(bye, 200, "OK");
        byeOk.erase(byeOk.find(";tag=peer"), 9);
        mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(byeOk), sipRtn_OK);
        EXPECT_TRUE(sentSince(mark).empty());
        expectAllFreed();
    }
}

} // namespace
