// What a peer's floods make the I-CSCF write: malformed requests and stray
// answers, each kind two hundred times across ld-sim into the node in this
// process, on the node's shipped data. Whatever line the process writes at
// WARN or above meanwhile is read, not only the phrases expected: only the
// tallies' lines may be there.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "BcmCallKit.h"
#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmIpc.h"
#include "Bcm/BcmOpt.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "MSG/CscfMsgId.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveReg.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "CscfSegTestUtil.h"
#include "UDnsName.h"
#include "ULogTallyClock.h"
#include "UTestSupport.h"
#include "ZoveCallLdFixture.h"
#include "ZoveNodeData.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;

constexpr key_t kDlgKey = 0x1C5C0B51;
constexpr key_t kCallKey = 0x1C5C0B52;
constexpr xui16 kPeerPort = 5073;
constexpr int   kEach = 200;
// Longer than any line the node writes of its own; a line echoing a
// message would pass it.
constexpr size_t kLineMax = 400;

// A UDP peer on kPeerPort, talking to ld-sim's SIP port.
class UdpPeer : public trtest::LoopbackPeer {
public:
    bool open() { return LoopbackPeer::open(kPeerPort); }
    // Datagrams received since the last call whose start line begins so.
    int take(const char* start)
    {
        const size_t n = got().size();
        const int    found = (int)since(mTaken, start).size();
        mTaken = n;
        return found;
    }
};

std::string tail(const std::string& cid, const std::string& method)
{
    return "Max-Forwards: 70\r\nTo: <sip:bob@home.test>\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid +
           "\r\nCSeq: 1 " + method + "\r\n";
}

std::string via(const std::string& cid, const std::string& host = "127.0.0.1")
{
    return "Via: SIP/2.0/UDP " + host + ":" + std::to_string(kPeerPort) + ";branch=z9hG4bK" + cid + "\r\n";
}

std::string message(const std::string& cid, const std::string& extra = "", const std::string& body = "")
{
    return trtest::peerRequest("MESSAGE", kPeerPort, cid, false, extra, body);
}

std::string stray(const char* status, const char* method, const std::string& cid)
{
    return std::string("SIP/2.0 ") + status + "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKnever" + cid +
           "\r\nTo: <sip:bob@home.test>;tag=far" + cid + "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " +
           cid + "\r\nCSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n";
}

std::string lines(const char* name, int n, const std::function<std::string(int)>& value)
{
    std::string t;
    for (int i = 0; i < n; i++)
        t += std::string(name) + ": " + value(i) + "\r\n";
    return t;
}

// A request inside a dialog this side never had.
std::string inDialog(const std::string& method, const std::string& cid, const std::string& extra)
{
    return method + " sip:bob@127.0.0.1:" + std::to_string(kPeerPort) + " SIP/2.0\r\n" + via(cid) +
           "Max-Forwards: 70\r\nTo: <sip:bob@home.test>;tag=gone" + cid +
           "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid + "\r\nCSeq: 2 " + method + "\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

std::string invite(const std::string& cid, const std::string& extra)
{
    return trtest::peerRequest("INVITE", kPeerPort, cid, true, extra);
}

// The log's entries (a line with its prefix, and any lines a peer's
// newline made of it).
std::vector<std::string> entries(const std::string& text)
{
    static const std::regex  start("^\\d\\d:\\d\\d:\\d\\d\\.\\S+ -?\\d+ \\(");
    std::vector<std::string> out;
    size_t                   at = 0;
    while (at < text.size()) {
        size_t      nl = text.find('\n', at);
        std::string l = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (out.empty() || std::regex_search(l, start))
            out.push_back(l);
        else
            out.back() += "\n" + l;
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// A tally's first line of a spell: what it counts, before ": N (".
bool tallyLine(const std::string& e, std::string* what)
{
    static const std::regex tally("\\) +\\w+ (.*): \\d+ \\(\\d+ in all; more are counted, a line each \\d+ s\\)$");
    std::smatch             m;
    if (!std::regex_search(e, m, tally))
        return false;
    *what = m[1];
    return true;
}

class LogFloodLd : public trtest::CallLdNodeTest {
protected:
    LogFloodLd() : CallLdNodeTest(kDlgKey, kCallKey, trtest::kHeldEvery)
    {
        useNodeData();
    }

    // The node's release-cause rows, the program's users, request checks
    // and stray answer's ACK, as its start-up sets them.
    void startKits() override
    {
        ASSERT_NO_FATAL_FAILURE(startNodeRows());
        ASSERT_NO_FATAL_FAILURE(startCalls());
        ASSERT_NO_FATAL_FAILURE(startServices(true));
        ASSERT_NO_FATAL_FAILURE(startRequestChecks(true));
    }
    void stopKits() override
    {
        stopServices();
        calls.stop();
        stopNodeRows();
    }
    // The routing block refuses every request: the I-CSCF answers it itself.
    void answer(const IpcSent& s) override
    {
        if (s.id == CSCF_rqTran) {
            CSCF_Tran_RS rs = trtest::routeAnswer(s.as<CSCF_Tran_RQ>(), "127.0.0.1", trtest::kLdScscfPort);
            rs.mTodoNrc = TodoNrc_fail;
            ipc->inject(CSCF_rsTran, rs);
        } else if (s.id == CSCF_rqDomSts) {
            CSCF_DomSts_RS rs{};
            rs.mTR_IDX = s.as<CSCF_DomSts_RQ>().mTR_IDX;
            rs.mResult = uTrue;
            ipc->inject(CSCF_rsDomSts, rs);
        }
    }
    // Sends the texts, a few at a time so that no socket on the way
    // overflows: after each few a request the stack refuses at once (no
    // Max-Forwards left) on the same link, and the wait for its answer.
    void flood(UdpPeer& peer, const std::function<std::string(int)>& text, size_t size, bool answerQueriesToo)
    {
        const int batch = size > 8000 ? 1 : 10;
        for (int i = 0; i < kEach; i++) {
            ASSERT_TRUE(peer.send(text(i))) << i;
            if ((i + 1) % batch != 0 && i + 1 != kEach)
                continue;
            const std::string b = "barrier" + std::to_string(++mBarriers);
            std::string       m = message(b);
            m.replace(m.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
            ASSERT_TRUE(peer.send(m));
            ASSERT_TRUE(loopUntil([&] {
                if (answerQueriesToo)
                    answerQueries(&answered);
                mBarriersBack += peer.take("SIP/2.0 483 ");
                return mBarriersBack == mBarriers;
            }, true)) << "no 483 to " << b;
        }
    }

    int mRound = 0;

private:
    int mBarriers = 0;
    int mBarriersBack = 0;
};

// Each kind of malformed request and stray answer, 200 times: the only lines
// at WARN or above are the tallies' first lines, one per kind of event at
// most, none long enough to carry a message; once the wheel has turned past
// the transactions' waits nothing of them is held.
TEST_F(LogFloodLd, FloodsOfMalformedRequestsAndStrayAnswersWriteOnlyTallies)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.open());
    const std::string host254 = utDnsName(254);
    const std::string big(64700 - message("big00000").size() - 3, 'b');
    const std::string filler = "X-Filler: " + std::string(8000, 'f') + "\r\n";
    struct Kind {
        const char*                      what;
        std::function<std::string(int)> text;
        bool                             fillTable = false;
    };
    auto cid = [](const char* k, int i) { return std::string(k) + std::to_string(i); };
    std::vector<Kind> kinds = {
        {"two agreeing Content-Length values",
         [&](int i) { return message(cid("twocl", i), "Content-Length: 0\r\n"); }},
        {"a request line with a trailing space",
         [&](int i) {
             std::string t = message(cid("trail", i));
             return t.replace(0, t.find("\r\n"), "MESSAGE sip:bob@home.test SIP/2.0 ");
         }},
        {"a Content-Length past the datagram",
         [&](int i) {
             std::string t = message(cid("short", i), "Content-Type: text/plain\r\n", "hello");
             return t.replace(t.find("Content-Length: 5"), 17, "Content-Length: 50");
         }},
        {"a 254-character host in the Request-URI",
         [&](int i) {
             std::string t = message(cid("ruri", i));
             return t.replace(0, t.find("\r\n"), "MESSAGE sip:bob@" + host254 + " SIP/2.0");
         }},
        {"a 254-character host in the Via",
         [&](int i) {
             std::string c = cid("viahost", i);
             return "MESSAGE sip:bob@home.test SIP/2.0\r\n" + via(c, host254) + tail(c, "MESSAGE") +
                    "Content-Length: 0\r\n\r\n";
         }},
        {"a 64,700-byte datagram",
         [&](int i) {
             char c[16];
             snprintf(c, sizeof(c), "big%05d", i);
             return message(c, "", big);
         }},
        {"a stray 486 to an INVITE never sent", [&](int i) { return stray("486 Busy Here", "INVITE", cid("s486", i)); }},
        {"a stray 603 to an INVITE never sent", [&](int i) { return stray("603 Decline", "INVITE", cid("s603", i)); }},
        {"a 200 to a MESSAGE that matches nothing", [&](int i) { return stray("200 OK", "MESSAGE", cid("s200", i)); }},
        {"a request with no Via",
         [&](int i) {
             std::string t = message(cid("novia", i));
             return t.erase(t.find("Via: "), via(cid("novia", i)).size());
         }},
        {"an 8 KB request with no Via",
         [&](int i) {
             std::string t = message(cid("novia8k", i), filler);
             return t.erase(t.find("Via: "), via(cid("novia8k", i)).size());
         }},
        {"33 Vias",
         [&](int i) {
             return message(cid("vias", i), lines("Via", 32, [](int k) {
                                return "SIP/2.0/UDP as" + std::to_string(k) + ".home.test:5060;branch=z9hG4bKv" +
                                       std::to_string(k);
                            }));
         }},
        {"33 Record-Route values",
         [&](int i) {
             return invite(cid("rr", i), lines("Record-Route", 33, [](int k) {
                               return "<sip:ibcf" + std::to_string(k) + ".visited.net:5060;lr>";
                           }));
         }},
        {"Record-Route values past a dialog's room",
         [&](int i) {
             return invite(cid("rroom", i), lines("Record-Route", 10, [](int k) {
                               return "<sip:" + std::string(110, 'u') + "@ibcf" + std::to_string(k) +
                                      ".visited.net:5060;lr>";
                           }));
         }},
        {"a BYE of no dialog", [&](int i) { return inDialog("BYE", cid("nodlgbye", i), ""); }},
        {"a re-INVITE of no dialog",
         [&](int i) {
             return inDialog("INVITE", cid("nodlginv", i),
                             "Contact: <sip:alice@127.0.0.1:" + std::to_string(kPeerPort) + ">\r\n");
         }},
        // Last: the table stays unable to grow.
        {"the request table full", [&](int i) { return message(cid("full", i)); }, true},
    };

    // The full table first: the requests it holds go before the others'.
    std::rotate(kinds.begin(), kinds.end() - 1, kinds.end());
    auto run = [&](const Kind& k) {
        if (k.fillTable) {
            // Requests held, waiting for their routing query, fill a table
            // that cannot grow.
            store->mTrMgr->mChangeGrowNum(0);
            const xui32 room = store->mTrMgr->mMaxBucketNum - store->mTrMgr->mGetHoldEntryNum();
            for (xui32 i = 0; i < room; i++)
                ASSERT_TRUE(peer.send(message(cid("hold", (int)i) + std::to_string(mRound))));
            ASSERT_TRUE(loopUntil([&] { return store->mTrMgr->mGetHoldEntryNum() == store->mTrMgr->mMaxBucketNum; },
                                  true));
        }
        ASSERT_NO_FATAL_FAILURE(flood(peer, k.text, k.text(0).size(), !k.fillTable));
    };
    // What the held requests and transactions leave: the table growing
    // again, the held requests answered, and nothing held once the
    // transactions' last waits are over.
    auto settle = [&](const Kind& k) {
        if (k.fillTable) {
            store->mTrMgr->mChangeGrowNum(BCM_ICSCF_TR_GROW);
            ASSERT_TRUE(loopUntil([&] {
                answerQueries(&answered);
                return store->mTrMgr->mGetHoldEntryNum() == 0;
            }, true));
        }
        ASSERT_TRUE(advance(40, [&] { return heldAll() == 0; })) << heldText();
    };
    // A first round, not read, grows the tables to what each flood holds at
    // once, as a node under load has them.
    for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string("first round: ") + k.what);
        ASSERT_NO_FATAL_FAILURE(run(k));
        ASSERT_NO_FATAL_FAILURE(settle(k));
    }
    mRound++;

    ULogCapture    log("logflood", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    ULogTallyClock clock;
    std::map<std::string, int> told;   // tally lines by what they count
    std::vector<std::string>   others; // any other entry, with its kind
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        log.clear();
        ASSERT_NO_FATAL_FAILURE(run(k));
        for (const std::string& e : entries(log.text())) {
            std::string what;
            if (tallyLine(e, &what))
                told[what]++;
            else
                others.push_back(std::string(k.what) + ": " + e.substr(0, kLineMax));
            EXPECT_LE(e.size(), kLineMax) << e.substr(0, kLineMax);
        }
        ASSERT_NO_FATAL_FAILURE(settle(k));
    }
    for (const std::string& o : others)
        ADD_FAILURE() << "a line at WARN or above: " << o;
    for (const auto& [what, n] : told)
        EXPECT_EQ(n, 1) << what;
    EXPECT_LE(told.size(), kinds.size());
    EXPECT_EQ(heldAll(), 0u) << heldText();
}

} // namespace
