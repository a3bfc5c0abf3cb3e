// RFC 4475 torture messages injected through the distributor stand-in into
// the stack with the Content-Length check on: each ends as it does at the
// stack's own receive path (SipCom's torture table), seen from outside.
#include <fstream>
#include <iterator>
#include <string>

#include "SipAppNode.h"

namespace {

using sipnode::Node;

class SipAppTorture : public ::testing::Test {
protected:
    Node node;

    void SetUp() override
    {
        if (!node.enter())
            GTEST_SKIP() << "no private IPC and network namespaces here";
    }
    void TearDown() override
    {
        if (HasFailure())
            node.dump();
        node.stop();
    }

    std::string appLog()
    {
        std::ifstream f(node.dir + "/sip-test-app.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

    // A REGISTER behind the message: once its 200 is out and ld-sim has
    // answered a command after it, whatever the message caused has come.
    bool barrier(int n)
    {
        std::string b = "z9hG4bKbar" + std::to_string(n);
        std::string text = "REGISTER sip:ims.test SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=" + b + "\r\nMax-Forwards: 70\r\n"
                           "From: <sip:ue@ims.test>;tag=b\r\nTo: <sip:ue@ims.test>\r\n"
                           "Call-ID: " + b + "\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
        size_t ll = node.ld.mark();
        node.ld.send("inject " + node.file(b + ".sip", text) + " udp 127.0.0.1:5070");
        if (!node.ld.waitFor("line=SIP/2.0 200 OK", sipnode::kWaitMs, ll))
            return false;
        node.ld.send("answer on");
        return node.ld.waitFor("ok answer on", sipnode::kWaitMs, ll);
    }
};

TEST_F(SipAppTorture, InjectedMessagesEndAsAtTheStack)
{
    ASSERT_TRUE(node.start({"--cl"}));
    struct Case {
        const char* file;
        const char* answer;   // the one answer, null: nothing leaves
        const char* logged;   // what the app's log shows, null: nothing asked
    } cases[] = {
        // Reaches the SIP user, which here is the select function: it takes
        // only REGISTER, so the stack refuses the INVITE.
        {"wsinv", "SIP/2.0 501 Not Implemented", nullptr},
        // Its top Via does not parse: dropped, counted by the stack's tally
        // (not in the app's modules).
        {"badinv01", nullptr, nullptr},
        {"unkscm", "SIP/2.0 416 Unsupported URI Scheme", nullptr},
        // Decodes; its body falls short of its Content-Length.
        {"clerr", "SIP/2.0 400 Bad Request", nullptr},
        // The decoder refuses it; its Via tells where the 400 goes.
        {"baddn", "SIP/2.0 400 Bad Display Name in From", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        size_t      ll = node.ld.mark(), la = node.app.mark(), logAt = appLog().size();
        std::string path = std::string(SIP_TORTURE_DIR) + "/" + c.file + ".dat";
        node.ld.send("inject " + path + " udp 127.0.0.1:5070");
        ASSERT_TRUE(barrier(++n));
        int answers = c.answer != nullptr ? node.ld.count(std::string("line=") + c.answer, ll) : 0;
        // An INVITE's final answer is repeated until its ACK: the first counts.
        EXPECT_EQ(answers > 0, c.answer != nullptr);
        EXPECT_EQ(node.ld.count("type=20", ll), answers + 1);
        EXPECT_EQ(node.app.count("recv trs=", la), 1);   // the barrier's
        if (c.logged != nullptr) {
            EXPECT_NE(appLog().find(c.logged, logAt), std::string::npos);
        }
    }
}

} // namespace
