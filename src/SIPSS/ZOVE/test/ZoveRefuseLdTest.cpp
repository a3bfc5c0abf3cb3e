// Requests the I-CSCF refuses while it is busy or cannot ask, sent through
// ld-sim into the node in this process: messaging not up, the bound of
// requests in progress reached, the call table full, a routing query that
// cannot be sent. Each gets its final answer at once; once the node's clock
// has passed the transactions' last waits nothing of it is held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "BcmCallKit.h"
#include "Bcm/BcmCb.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "MSG/CscfMsgId.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveReg.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "CscfSegTestUtil.h"
#include "UTestSupport.h"
#include "ZoveCallLdFixture.h"
#include "ZoveNodeData.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;
using trtest::header;
using trtest::startLine;

constexpr key_t kDlgKey = 0x1C5C0F51;
constexpr key_t kCallKey = 0x1C5C0F52;
constexpr xui16 kPeerPort = 5077;
constexpr xui32 kRetryAfter = 45;

// A UDP peer on kPeerPort talking to ld-sim's SIP port.
class Peer : public trtest::LoopbackPeer {
public:
    bool open() { return LoopbackPeer::open(kPeerPort); }
    // The final answers of the Call-ID received so far.
    std::vector<std::string> finals(const std::string& cid)
    {
        std::vector<std::string> out;
        for (const Got& g : got())
            if (g.text.compare(0, 8, "SIP/2.0 ") == 0 && g.text.compare(0, 9, "SIP/2.0 1") != 0 &&
                header(g.text, "Call-ID") == cid)
                out.push_back(g.text);
        return out;
    }
};

std::string branch(const std::string& cid)
{
    return "z9hG4bK" + cid;
}

std::string request(const std::string& method, const std::string& cid)
{
    std::string t = method + " sip:" + (method == "REGISTER" ? "home.test" : "bob@home.test") +
                    " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(kPeerPort) + ";branch=" + branch(cid) +
                    "\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>\r\nFrom: <sip:alice@home.test>;tag=ue1\r\n"
                    "Call-ID: " +
                    cid + "\r\nCSeq: 1 " + method + "\r\n";
    if (method != "MESSAGE")
        t += "Contact: <sip:alice@127.0.0.1:" + std::to_string(kPeerPort) + ">\r\n";
    return t + "Content-Length: 0\r\n\r\n";
}

// The ACK of a final answer to an INVITE, on the INVITE's branch.
std::string ackOf(const std::string& cid, const std::string& answer)
{
    return "ACK sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(kPeerPort) +
           ";branch=" + branch(cid) + "\r\nMax-Forwards: 70\r\nTo: " + header(answer, "To") +
           "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid +
           "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
}

// held(): I-CSCF contexts (calls, requests), calls, dialogs and
// transactions.
class RefuseLd : public trtest::CallLdNodeTest {
protected:
    RefuseLd() : CallLdNodeTest(kDlgKey, kCallKey, trtest::kHeldButOptions)
    {
        useNodeData();
    }

    // Calls, stand-alone requests and registrations as the program's
    // start-up sets them, on the node's release-cause rows.
    void startKits() override
    {
        ASSERT_NO_FATAL_FAILURE(startNodeRows());
        ASSERT_NO_FATAL_FAILURE(startCalls());
        ASSERT_NO_FATAL_FAILURE(startServices(false));
        mSavedRetryAfter = bcm->mRetryAfter;
        bcm->mRetryAfter = kRetryAfter;
    }
    void stopKits() override
    {
        zoveTrSetWaitMax(0);
        IpcKit::sRefuse = 0;
        if (bcm != nullptr)
            bcm->mRetryAfter = mSavedRetryAfter;
        stopServices();
        calls.stop();
        stopNodeRows();
    }
    // The routing block refuses every request: the I-CSCF answers it itself.
    void answer(const IpcSent& s) override
    {
        if (s.id != CSCF_rqTran)
            return;
        CSCF_Tran_RS rs = trtest::routeAnswer(s.as<CSCF_Tran_RQ>(), "127.0.0.1", trtest::kLdScscfPort);
        rs.mTodoNrc = TodoNrc_fail;
        rs.mFailCode = FC_routing_fail;
        ipc->inject(CSCF_rsTran, rs);
    }

private:
    xui32 mSavedRetryAfter = 0;
};

// Each refusal answers 503 with the node's Retry-After, takes nothing that
// outlives the transaction's last wait, and sends no query but the one that
// could not go.
TEST_F(RefuseLd, EachRefusalIsAnsweredAndLeavesNothingHeld)
{
    Peer peer;
    ASSERT_TRUE(peer.open());
    const xui32 maxCalls = store->mParam.mMaxCallNum;
    struct Case {
        const char*           what;
        const char*           method;
        std::function<void()> on;  // the cause in force
        std::function<void()> off; // and ended
    };
    auto linksDown = [&] { bcm->mNrcService = uFalse; };
    auto linksUp = [&] { bcm->mNrcService = uTrue; };
    // Every instance of the routing block refuses it.
    auto noSend = [] { IpcKit::sRefuse = 1000; };
    auto send = [] { IpcKit::sRefuse = 0; };
    // One request waits for its routing answer, held back, and the bound
    // is the one in progress.
    std::string holder;
    auto        atBound = [&] {
        holder = "holder" + std::to_string(IpcKit::sSent.size());
        ASSERT_TRUE(peer.send(request("MESSAGE", holder)));
        ASSERT_TRUE(loopUntil([&] { return store->mTrMgr->mGetHoldEntryNum() == 1; }, true));
        zoveTrSetWaitMax(1);
    };
    auto belowBound = [&] {
        zoveTrSetWaitMax(0);
        ASSERT_TRUE(loopUntil([&] {
            answerQueries(&answered);
            return !peer.finals(holder).empty();
        }, true)) << "no answer to the held request";
    };
    const Case cases[] = {
        {"messaging not up", "MESSAGE", linksDown, linksUp},
        {"messaging not up", "REGISTER", linksDown, linksUp},
        {"messaging not up", "INVITE", linksDown, linksUp},
        {"as many requests in progress as the bound", "MESSAGE", atBound, belowBound},
        {"as many requests in progress as the bound", "REGISTER", atBound, belowBound},
        {"the call table full", "INVITE", [&] { store->mParam.mMaxCallNum = 0; },
         [&] { store->mParam.mMaxCallNum = maxCalls; }},
        {"the routing query not sent", "MESSAGE", noSend, send},
        {"the routing query not sent", "REGISTER", noSend, send},
        {"the routing query not sent", "INVITE", noSend, send},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.method);
        const std::string cid = "refused" + std::to_string(n++);
        // What a row left is its own fault, not the next row's.
        const std::vector<xui32> before = held();
        ASSERT_NO_FATAL_FAILURE(c.on());
        const size_t sent = IpcKit::sSent.size();
        ASSERT_TRUE(peer.send(request(c.method, cid)));
        std::vector<std::string> got;
        EXPECT_TRUE(loopUntil([&] { return !(got = peer.finals(cid)).empty(); }, true)) << "no answer";
        // The refused request sent no query that went.
        EXPECT_EQ(IpcKit::sSent.size(), sent);
        ASSERT_NO_FATAL_FAILURE(c.off());
        if (!got.empty()) {
            EXPECT_EQ(startLine(got[0]).substr(0, 11), "SIP/2.0 503") << got[0];
            EXPECT_EQ(header(got[0], "Retry-After"), std::to_string(kRetryAfter)) << got[0];
            if (std::string(c.method) == "INVITE") {
                EXPECT_TRUE(peer.send(ackOf(cid, got[0])));
            }
        }
        EXPECT_TRUE(advance(40, [&] { return held() == before; })) << heldText();
    }
    EXPECT_EQ(heldAll(), 0u) << heldText();
}

} // namespace

namespace {

// Refusals at the bound, the admissions between them and the routing
// block's refusal of every admitted request are the peers' load and the
// routing block's word, not faults of the node: nothing at WARN or above
// but the tallies' lines, through the answers and the transactions' last
// waits.
TEST_F(RefuseLd, RefusalsAndAdmissionsInTurnWriteOnlyTallies)
{
    Peer peer;
    ASSERT_TRUE(peer.open());
    ULogCapture log("refusals", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    int         n = 0;
    for (int round = 0; round < 3; round++) {
        for (const char* method : {"MESSAGE", "REGISTER", "INVITE"}) {
            SCOPED_TRACE(std::string(method) + " round " + std::to_string(round));
            // One request waits for its routing answer, held back; it is
            // the bound.
            const std::string holder = "holds" + std::to_string(n++);
            ASSERT_TRUE(peer.send(request("MESSAGE", holder)));
            ASSERT_TRUE(loopUntil([&] { return store->mTrMgr->mGetHoldEntryNum() == 1; }, true));
            zoveTrSetWaitMax(1);
            const std::string refused = "bound" + std::to_string(n++);
            if (std::string(method) != "INVITE") {
                ASSERT_TRUE(peer.send(request(method, refused)));
                std::vector<std::string> got;
                EXPECT_TRUE(loopUntil([&] { return !(got = peer.finals(refused)).empty(); }, true));
                if (!got.empty()) {
                    EXPECT_EQ(startLine(got[0]).substr(0, 11), "SIP/2.0 503") << got[0];
                }
            }
            // Below the bound again: admitted, and refused by the routing block.
            zoveTrSetWaitMax(2);
            const std::string admitted = "admit" + std::to_string(n++);
            ASSERT_TRUE(peer.send(request(method, admitted)));
            std::vector<std::string> got;
            EXPECT_TRUE(loopUntil([&] {
                answerQueries(&answered);
                return !(got = peer.finals(admitted)).empty() && !peer.finals(holder).empty();
            }, true)) << "no answer";
            if (!got.empty() && std::string(method) == "INVITE") {
                EXPECT_TRUE(peer.send(ackOf(admitted, got[0])));
            }
            zoveTrSetWaitMax(0);
            EXPECT_TRUE(advance(40, [&] { return heldAll() == 0; })) << heldText();
        }
    }
    // The I-CSCF's and the call model's lines; the SIP layers below have
    // theirs checked on their own.
    static const std::regex ours("^\\S+ -?\\d+ \\((Zove|Bcm|Cc)");
    for (const std::string& e : trtest::logEntries(log.text()))
        if (std::regex_search(e, ours) && !utIsTallyLine(e))
            ADD_FAILURE() << "a line at WARN or above: " << e.substr(0, 300);
}

} // namespace
