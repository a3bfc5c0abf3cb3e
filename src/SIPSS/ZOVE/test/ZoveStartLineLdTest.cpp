// Requests whose lines the SIP stack cannot take as they are, sent through
// ld-sim into the I-CSCF over UDP and TCP: a request line of another shape
// than Method SP Request-URI SP SIP-Version, a NUL byte among the headers,
// a dialog opened without a From tag, a host name past DNS's 253
// characters. Each gets the stack's answer naming its fault before the
// I-CSCF asks anything, and leaves nothing behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "BcmCallKit.h"
#include "Bcm/BcmCb.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveReg.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "UDnsName.h"
#include "ZoveCallLdFixture.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;

constexpr key_t kDlgKey = 0x1C5C0E61;
constexpr key_t kCallKey = 0x1C5C0E62;
// The peer's own port: the node's namespace is private.
constexpr xui16 kPeerPort = 5071;

// A peer on kPeerPort; a TCP one connects to ld-sim's SIP port. What came
// is kept, NUL bytes and all.
class Peer : public trtest::LoopbackPeer {
public:
    explicit Peer(bool tcp) : mTcp(tcp) {}

    bool open() { return LoopbackPeer::open(kPeerPort, mTcp); }
    // The first final answer received so far, its header section; "" if none.
    std::string finalAnswer()
    {
        const std::string& s = in();
        for (size_t at = 0; (at = s.find("SIP/2.0 ", at)) != std::string::npos; at += 8) {
            if (at + 9 > s.size() || s[at + 8] == '1')
                continue;
            size_t end = s.find("\r\n\r\n", at);
            return s.substr(at, end == std::string::npos ? std::string::npos : end + 4 - at);
        }
        return "";
    }
    // The start lines of the answers received so far, in order.
    std::vector<std::string> answerLines()
    {
        std::vector<std::string> v;
        const std::string&       s = in();
        for (size_t at = 0; (at = s.find("SIP/2.0 ", at)) != std::string::npos; at += 8)
            v.push_back(s.substr(at, s.find("\r\n", at) - at));
        return v;
    }

private:
    bool mTcp;
};

std::string request(const std::string& method, bool tcp, const std::string& callId, const std::string& extra = "")
{
    const bool reg = method == "REGISTER";
    return method + (reg ? " sip:home.test" : " sip:bob@home.test") + " SIP/2.0\r\nVia: SIP/2.0/" +
           (tcp ? "TCP" : "UDP") + " 127.0.0.1:" + std::to_string(kPeerPort) + ";branch=z9hG4bK" + callId +
           "\r\nMax-Forwards: 70\r\nTo: <sip:" + (reg ? "alice" : "bob") +
           "@home.test>\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + callId + "\r\nCSeq: 1 " + method +
           "\r\nContact: <sip:alice@127.0.0.1:5071>\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// text with its first from replaced by to.
std::string edited(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string withNul(const std::string& before, const std::string& after)
{
    return before + '\0' + after;
}

// heldAll(): I-CSCF contexts (of calls and of stand-alone requests),
// calls, dialogs and transactions.
class StartLineLd : public trtest::CallLdNodeTest {
protected:
    StartLineLd() : CallLdNodeTest(kDlgKey, kCallKey, trtest::kHeldButOptions) {}

    // REGISTER and MESSAGE beside the INVITE's call BCSM.
    void startKits() override
    {
        ASSERT_NO_FATAL_FAILURE(startCalls());
        ASSERT_NO_FATAL_FAILURE(startRegTr());
        ASSERT_NO_FATAL_FAILURE(startRequestChecks(false));
    }
    void stopKits() override
    {
        stopServices();
        calls.stop();
    }
    // Nothing here is to reach a query; one that does gets no answer.
    void answer(const IpcSent&) override {}

    // text sent alone, over TCP or UDP: its final answer's start line is
    // status, its To tagged, no query asked, and nothing of it held once its
    // last wait is over.
    void expectRefused(const std::string& text, bool tcp, const std::string& status)
    {
        IpcKit::sSent.clear();
        Peer peer(tcp);
        ASSERT_TRUE(peer.open());
        ASSERT_TRUE(peer.send(text));
        std::string got;
        EXPECT_TRUE(loopUntil([&] { return !(got = peer.finalAnswer()).empty(); })) << "no answer";
        EXPECT_EQ(trtest::startLine(got), status) << got;
        EXPECT_NE(trtest::header(got, "To").find(";tag="), std::string::npos) << got;
        EXPECT_TRUE(IpcKit::sSent.empty()) << IpcKit::sSent.size() << " queries";
        EXPECT_TRUE(advance(40, [&] { return heldAll() == 0; })) << heldAll() << " held";
    }
    // text sent alone, over TCP or UDP: the I-CSCF asks its query, no answer
    // coming before it, and once the unanswered query's waits are over
    // nothing of it is held.
    void expectServed(const std::string& text, bool tcp)
    {
        IpcKit::sSent.clear();
        Peer peer(tcp);
        ASSERT_TRUE(peer.open());
        ASSERT_TRUE(peer.send(text));
        std::string got;
        EXPECT_TRUE(loopUntil([&] { return !IpcKit::sSent.empty() || !(got = peer.finalAnswer()).empty(); }));
        EXPECT_FALSE(IpcKit::sSent.empty()) << "answered " << trtest::startLine(got);
        EXPECT_TRUE(advance(60, [&] { return heldAll() == 0; })) << heldAll() << " held";
    }
};

// Each request is answered 400 with the reason given, its To tagged, over
// UDP and TCP alike; no query is asked and nothing of it stays.
TEST_F(StartLineLd, ARequestTheStackCannotTakeAsItIsGets400NamingWhy)
{
    struct Case {
        const char* what;
        std::string (*text)(bool tcp);
        const char* status;
    } cases[] = {
        {"a blank before the method",
         [](bool tcp) { return " " + request("INVITE", tcp, "sl1"); }, "SIP/2.0 400 Bad Request Line"},
        {"tabs between the parts",
         [](bool tcp) { return edited(request("INVITE", tcp, "sl2"), "INVITE sip:bob@home.test SIP/2.0",
                                      "INVITE\tsip:bob@home.test\tSIP/2.0"); },
         "SIP/2.0 400 Bad Request Line"},
        {"a tab before the version",
         [](bool tcp) { return edited(request("MESSAGE", tcp, "sl3"), "home.test SIP/2.0", "home.test\tSIP/2.0"); },
         "SIP/2.0 400 Bad Request Line"},
        {"two spaces after the method",
         [](bool tcp) { return edited(request("REGISTER", tcp, "sl4"), "REGISTER sip", "REGISTER  sip"); },
         "SIP/2.0 400 Bad Request Line"},
        {"a NUL byte in the Call-ID",
         [](bool tcp) { return edited(request("INVITE", tcp, "nul1"), "Call-ID: nul1", withNul("Call-ID: nu", "l1")); },
         "SIP/2.0 400 NUL Byte in Header"},
        {"a NUL byte in the Subject",
         [](bool tcp) { return request("MESSAGE", tcp, "nul2", withNul("Subject: a", "b\r\n")); },
         "SIP/2.0 400 NUL Byte in Header"},
        {"an INVITE without a From tag",
         [](bool tcp) { return edited(request("INVITE", tcp, "notag1"), ";tag=ue1", ""); },
         "SIP/2.0 400 Missing From Tag"},
    };
    for (const Case& c : cases) {
        for (bool tcp : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (tcp ? " over TCP" : " over UDP"));
            ASSERT_NO_FATAL_FAILURE(expectRefused(c.text(tcp), tcp, c.status));
        }
    }
}

// Empty lines before the start line, whatever their line ends, change
// nothing: a request the stack cannot take gets its 400 and never reaches
// the I-CSCF; an ACK or a response is never answered, whatever its faults.
// Each text is followed by a request answered at once, whose answer shows
// that the one before was read.
TEST_F(StartLineLd, EmptyLinesBeforeTheStartLineChangeNoAnswer)
{
    static const char* const kPrefixes[] = {"", "\r\n", "\n", "\r", "\n\n", "\n\r\n", "\r\r\n", "\r\n\r\n"};
    const char* const        kNul = "SIP/2.0 400 NUL Byte in Header";
    const char* const        kBadLine = "SIP/2.0 400 Bad Request Line";
    struct Kind {
        const char* what;
        std::string (*text)(bool tcp, const std::string& cid);
        const char* status; // nullptr: never answered
    } kinds[] = {
        {"an INVITE with a NUL byte in its Call-ID",
         [](bool tcp, const std::string& cid) {
             return edited(request("INVITE", tcp, cid), "Call-ID: " + cid, withNul("Call-ID: " + cid, "x"));
         },
         kNul},
        {"an INVITE with two spaces after the method",
         [](bool tcp, const std::string& cid) { return edited(request("INVITE", tcp, cid), "INVITE sip", "INVITE  sip"); },
         kBadLine},
        {"an ACK with two spaces after the method",
         [](bool tcp, const std::string& cid) { return edited(request("ACK", tcp, cid), "ACK sip", "ACK  sip"); },
         nullptr},
        {"an ACK with a tab after the method",
         [](bool tcp, const std::string& cid) { return edited(request("ACK", tcp, cid), "ACK sip", "ACK\tsip"); },
         nullptr},
        {"an ACK with a NUL byte in its Call-ID",
         [](bool tcp, const std::string& cid) {
             return edited(request("ACK", tcp, cid), "Call-ID: " + cid, withNul("Call-ID: " + cid, "x"));
         },
         nullptr},
        {"a response with a NUL byte in its Call-ID",
         [](bool, const std::string& cid) {
             return withNul("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" + cid +
                                "\r\nTo: <sip:bob@home.test>;tag=b1\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " +
                                cid,
                            "x\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n");
         },
         nullptr},
        {"a response whose status line does not read",
         [](bool, const std::string& cid) {
             return "SIP/2.0 2x0 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" + cid +
                    "\r\nTo: <sip:bob@home.test>;tag=b1\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid +
                    "\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
         },
         nullptr},
    };
    int n = 0;
    for (const Kind& k : kinds) {
        for (const char* prefix : kPrefixes) {
            for (bool tcp : {false, true}) {
                std::string shown;
                for (const char* c = prefix; *c != 0; c++)
                    shown += *c == '\r' ? "CR " : "LF ";
                SCOPED_TRACE(std::string(k.what) + ", after " + (shown.empty() ? "nothing " : shown) +
                             (tcp ? "over TCP" : "over UDP"));
                const std::string cid = "el" + std::to_string(++n);
                IpcKit::sSent.clear();
                Peer peer(tcp);
                ASSERT_TRUE(peer.open());
                ASSERT_TRUE(peer.send(prefix + k.text(tcp, cid)));
                ASSERT_TRUE(peer.send(edited(request("MESSAGE", tcp, cid + "after"), "MESSAGE sip", "MESSAGE  sip")));
                EXPECT_TRUE(loopUntil([&] { return peer.in().find("Call-ID: " + cid + "after") != std::string::npos; }))
                    << "no answer to the request sent after";
                std::vector<std::string> want;
                if (k.status != nullptr)
                    want.push_back(k.status);
                want.push_back(kBadLine);
                EXPECT_EQ(peer.answerLines(), want);
                EXPECT_TRUE(IpcKit::sSent.empty()) << IpcKit::sSent.size() << " queries";
                EXPECT_TRUE(advance(40, [&] { return heldAll() == 0; })) << heldAll() << " held";
            }
        }
    }
}

// A host one past DNS's 253 characters fits no record of the stack or of the
// dialog an INVITE opens: the request is refused naming where it stands, one
// whose Via holds it answered where it came from. One at the bound is served.
TEST_F(StartLineLd, AHostPastDnssBoundIsRefusedNamingItsHeader)
{
    const std::string name = utDnsName(254);
    const struct {
        const char* where;
        const char* from;
        std::string to;
        const char* status;
    } cases[] = {
        {"Request-URI", "home.test SIP/2.0", name + " SIP/2.0", "SIP/2.0 414 Request-URI Too Long"},
        {"Via", " 127.0.0.1:", " " + name + ":", "SIP/2.0 400 Bad Via Header"},
        {"From", "<sip:alice@home.test>;tag", "<sip:alice@" + name + ">;tag", "SIP/2.0 400 Bad From Header"},
        {"To", "@home.test>\r\nFrom", "@" + name + ">\r\nFrom", "SIP/2.0 400 Bad To Header"},
    };
    int n = 0;
    for (const char* method : {"INVITE", "MESSAGE", "REGISTER"}) {
        for (const auto& c : cases) {
            for (bool tcp : {false, true}) {
                SCOPED_TRACE(std::string(method) + ", in " + c.where + (tcp ? " over TCP" : " over UDP"));
                std::string text = request(method, tcp, "long" + std::to_string(++n));
                const size_t at = text.find(c.from);
                ASSERT_NE(at, std::string::npos);
                text.replace(at, strlen(c.from), c.to);
                ASSERT_NO_FATAL_FAILURE(expectRefused(text, tcp, c.status));
            }
        }
    }
    // The route sets an INVITE's dialog holds, and a Contact, at the bound
    // and one past it; the refused first, so that no late answer to a served
    // one is read as theirs.
    const struct {
        const char* where;
        const char* method;
        const char* extra;   // HOST stands for the name
        const char* status;
    } held[] = {
        {"Record-Route", "INVITE", "Record-Route: <sip:HOST;lr>\r\n", "SIP/2.0 400 Bad Record-Route Header"},
        {"a later Record-Route", "INVITE", "Record-Route: <sip:pcscf.home.test;lr>, <sip:HOST;lr>\r\n",
         "SIP/2.0 400 Bad Record-Route Header"},
        {"the top Route", "INVITE", "Route: <sip:HOST;lr>\r\n", "SIP/2.0 400 Bad Route Header"},
        {"a later Route", "INVITE", "Route: <sip:icscf.home.test;lr>\r\nRoute: <sip:HOST;lr>\r\n",
         "SIP/2.0 400 Bad Route Header"},
        {"Contact", "INVITE", "", "SIP/2.0 400 Invalid Contact"},
        {"Contact", "MESSAGE", "", "SIP/2.0 400 Invalid Contact"},
        {"Contact", "REGISTER", "", "SIP/2.0 400 Invalid Contact"},
    };
    for (size_t len : {254u, 253u}) {
        const std::string host = utDnsName(len);
        for (const auto& h : held) {
            for (bool tcp : {false, true}) {
                SCOPED_TRACE(std::string(h.method) + ", " + std::to_string(len) + " characters in " + h.where +
                             (tcp ? " over TCP" : " over UDP"));
                std::string extra = h.extra;
                if (!extra.empty())
                    extra.replace(extra.find("HOST"), 4, host);
                std::string text = request(h.method, tcp, "held" + std::to_string(++n), extra);
                if (extra.empty())
                    text = edited(text, "alice@127.0.0.1:5071", "alice@" + host + ":5071");
                if (len == 254)
                    ASSERT_NO_FATAL_FAILURE(expectRefused(text, tcp, h.status));
                else
                    ASSERT_NO_FATAL_FAILURE(expectServed(text, tcp));
            }
        }
    }
}

} // namespace
