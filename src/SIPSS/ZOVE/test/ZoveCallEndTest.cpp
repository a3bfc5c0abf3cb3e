// How the outgoing call of an originating context ends as the S-CSCF sees
// it: the ACK of a failure answer, a CANCEL that waits for the first
// provisional response, a 2xx after the CANCEL. Every case leaves no
// context, call, dialog or transaction behind.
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

} // namespace
