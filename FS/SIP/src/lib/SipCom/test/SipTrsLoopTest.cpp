// A request that comes back to the entity that sent it on: a loop when what
// routes it is unchanged (482 on its own server transaction, no user hears
// of it), a spiral when anything of it changed (a new request like any
// other, for the user).
#include "SipTrsTestUtil.h"

using namespace siptest;

namespace {

// What the user sends on: an INVITE along one Route, with a Proxy-Require and
// credentials for the next hop.
const std::string kSent =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Route: <sip:next.example.com;lr;orig>\r\n"
    "From: <sip:a@example.com>;tag=f1\r\nTo: <sip:bob@example.com>\r\nCall-ID: CALLID\r\n"
    "CSeq: 5 INVITE\r\nMax-Forwards: 70\r\nProxy-Require: sec-agree\r\n"
    "Proxy-Authorization: Digest username=\"a\", realm=\"example.com\", nonce=\"n1\", "
    "uri=\"sip:bob@example.com\", response=\"0123456789abcdef0123456789abcdef\"\r\n"
    "Content-Length: 0\r\n\r\n";

void replace(std::string& s, const std::string& from, const std::string& to)
{
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

class LoopTest : public TrsTest {};

TEST_F(LoopTest, ARequestBackUnchangedIsALoopAndChangedASpiral)
{
    const struct {
        const char* name;
        const char* from;   // a text of the sent request...
        const char* to;     // ...replaced by this one on its way back
        bool        loop;
    } cases[] = {
        {"unchanged", "", "", true},
        {"lower Max-Forwards", "Max-Forwards: 70", "Max-Forwards: 60", true},
        {"own Route in front", "Route: ", "Route: <sip:10.0.0.1:5060;lr>\r\nRoute: ", true},
        {"own Route, port left out", "Route: ", "Route: <sip:10.0.0.1;lr>,", true},
        {"own Route alone", "<sip:next.example.com;lr;orig>", "<sip:10.0.0.1:5060;lr>", false},
        {"Route of another port", "Route: ", "Route: <sip:10.0.0.1:5070;lr>\r\nRoute: ", false},
        {"other Route", "<sip:next.example.com;lr;orig>", "<sip:next.example.com;lr>", false},
        {"no Route", "Route: <sip:next.example.com;lr;orig>\r\n", "", false},
        {"Request-URI", "INVITE sip:bob@", "INVITE sip:carol@", false},
        {"To tag", "To: <sip:bob@example.com>", "To: <sip:bob@example.com>;tag=t9", false},
        {"From tag", "tag=f1", "tag=f2", false},
        {"CSeq", "CSeq: 5 ", "CSeq: 6 ", false},
        {"Proxy-Require", "sec-agree", "sec-agree, other", false},
        {"Proxy-Authorization", "nonce=\"n1\"", "nonce=\"n2\"", false},
    };
    start();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string callId = "loop-" + std::to_string(++n);
        std::string       sent = kSent;
        replace(sent, "CALLID", callId);
        SipTrsId cli = 0;
        ASSERT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &cli, sipUserType_App), sipRtn_OK);
        SipMsgId m = 0;
        ASSERT_EQ(sipMsgDecode(&m, sent.data(), (xui32)sent.size()), sipRtn_OK);
        ASSERT_EQ(sipTrsSend(ent, cli, m, nullptr, nullptr, nullptr), sipRtn_OK);
        std::string back = gSent.back().text;
        if (c.from[0] != '\0') {
            ASSERT_NO_FATAL_FAILURE(replace(back, c.from, c.to));
        }
        const std::string peerVia = "Via: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKpeer" + std::to_string(n) + "\r\n";
        back.insert(back.find("\r\n") + 2, peerVia);
        gCalls.clear();
        size_t sentBefore = gSent.size();
        ASSERT_EQ(push(back, info(sipProtocol_udp)), sipRtn_OK);
        bool answered = gSent.size() > sentBefore && gSent.back().text.rfind("SIP/2.0 482 ", 0) == 0;
        EXPECT_EQ(answered, c.loop);
        EXPECT_EQ(calls('r').size(), c.loop ? 0u : 1u);
        // The spiral's own server transaction, and the request sent on, end here.
        for (const UserCall& r : calls('r'))
            sipTermTrs(ent, r.trsId, uTrue);
        sipTermTrs(ent, cli, uTrue);
    }
    // A loop's server transaction ends by itself once its 482 is done with.
    run(40000);
    EXPECT_EQ(te->mTrsUID->mGetHoldEntryNum(), 0u);
}

} // namespace
