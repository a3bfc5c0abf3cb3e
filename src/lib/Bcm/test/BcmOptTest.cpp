// The OPTIONS domain-status service on the call-model test kit: NRSH's
// requests turned into OPTIONS and the peers' answers reported back, peers'
// OPTIONS reported to NRSH and answered as NRSH says, the context pool.
// The call model's SIP callbacks and messaging handler feed it; messaging
// is captured, SIP leaves through the relay, the stack's 100 ms wheel is
// driven.
#include "Bcm/BcmOpt.h"

#include <cstdint>
#include <regex>
#include <set>
#include <string>

#include "Bcm/BcmCb.h"
#include "Bcm/BcmIpc.h"
#include "BcmIpcKit.h"
#include "BcmTestKit.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "MSG/CscfMsgId.h"
#include "UTestSupport.h"

namespace {

using bcmtest::CallModelTest;
using bcmtest::headerOf;
using bcmtest::IpcKit;
using bcmtest::IpStack;
using siptest::gRelayed;

// The service's peer and its own address differ on purpose: reports are checked for kNrsh as
// destination and kMyPh as the sender field in the body, so a swap of the two would show.
constexpr xui32 kNrsh = ipcAddrValue(0, 15, 1, 0x21, 0);
constexpr xui32 kMyPh = ipcAddrValue(0, 15, 1, 0x30, bcmtest::kInstId);

// --- Fixture ------------------------------------------------------------------------------

class OptTest : public CallModelTest {
protected:
    std::unique_ptr<IpcKit> ipc;

    // A fatal assertion in the base SetUp only returns from that function, hence the explicit
    // check before bcm is touched. The addresses and the context pool are in place before the
    // messaging handler is registered, so a message handed to it finds both.
    void SetUp() override
    {
        CallModelTest::SetUp();
        if (HasFatalFailure())
            return;
        ipc = std::make_unique<IpcKit>();
        bcm->mNRSH.value = kNrsh;
        bcm->mMyPhID.value = kMyPh;
        ASSERT_TRUE(bcm->mInitOpt());
        ASSERT_TRUE(ipc->registerTable(defaultIpcMsgHandler));
    }
    // Undoes SetUp in reverse before the base class takes the call model down. The slot in mBcsm
    // is nulled after the delete so that nothing later follows a dangling pointer. GoogleTest also
    // runs this after a failed SetUp, where deleting a null entry does nothing.
    void TearDown() override
    {
        bcmOptDropMgr();
        delete bcm->mBcsm[BCSM_TYPE_opt];
        bcm->mBcsm[BCSM_TYPE_opt] = nullptr;
        ipc.reset();
        CallModelTest::TearDown();
    }
    // The node with the call model's SIP callbacks, which hand OPTIONS
    // traffic to the service.
    void start(IpStack s) { ASSERT_NO_FATAL_FAILURE(startNode(s, bcmSipTrsRecvMsgFn, bcmSipTrsEventFn)); }

    BcmOptMgr* pool() const { return bcm->mOptMgr; }

    // NRSH's request and answer, through the call model's messaging handler.
    void nrshRequest(const CSCF_DomSts_RQ& rq) { ASSERT_TRUE(ipc->inject(CSCF_rqDomSts, rq)); }
    // Fills in the index and the result alone and leaves the other fields zero, so the service has
    // to find the exchange by trIdx, the value it put in mTR_IDX of its own report.
    void nrshAnswer(xui64 trIdx, Boolean result)
    {
        CSCF_DomSts_RS rs{};
        rs.mTR_IDX = trIdx;
        rs.mResult = result;
        ASSERT_TRUE(ipc->inject(CSCF_rsDomSts, rs));
    }

    static CSCF_DomSts_RQ request(xui64 trIdx, const char* ip, xui16 port, B_chgDomStsType sts)
    {
        CSCF_DomSts_RQ rq{};
        rq.mTR_IDX = trIdx;
        rq.mIPVer = strchr(ip, ':') != nullptr ? ipVer_v6 : ipVer_v4;
        snprintf(rq.mIP, sizeof(rq.mIP), "%s", ip);
        rq.mPort = port;
        rq.mSts = sts;
        return rq;
    }

    // The relayed message whose text starts with start.
    const siptest::Relayed* relayed(const std::string& start) const
    {
        for (const siptest::Relayed& r : gRelayed)
            if (r.text.rfind(start, 0) == 0)
                return &r;
        return nullptr;
    }
    // The body starts four characters after the first CRLF CRLF. A text without that blank line
    // and a message with nothing behind it both give "".
    static std::string bodyOf(const std::string& text)
    {
        size_t at = text.find("\r\n\r\n");
        return at == std::string::npos ? "" : text.substr(at + 4);
    }

    // A peer's OPTIONS with the given body ("" for none).
    static std::string options(const std::string& body, const char* branch = "z9hG4bK-peer1")
    {
        // The branch is also the left part of the Call-ID, so a new branch makes a new transaction
        // and a new call, while a repeated one would look like a retransmission. To has no tag,
        // which leaves it to the answering side to add one.
        std::string t = std::string("OPTIONS sip:127.0.0.1:5070 SIP/2.0\r\n") + "Via: SIP/2.0/UDP 127.0.0.2:5090;branch=" +
                        branch + "\r\nMax-Forwards: 70\r\nFrom: <sip:peer.test>;tag=p1\r\nTo: <sip:127.0.0.1>\r\n" +
                        "Call-ID: " + branch + "@127.0.0.2\r\nCSeq: 1 OPTIONS\r\n";
        if (!body.empty())
            t += "Content-Type: text/plain\r\n";
        t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return t;
    }
};

// --- Originating ----------------------------------------------------------------------------

TEST_F(OptTest, StatusOfNrshDecidesTheBodyOfTheOptions)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::v4));
    struct Case {
        B_chgDomStsType sts;
        const char*     body;    // "" for none
        bool            minLine; // the status is not carried
    } cases[] = {
        {chgDomStsType_NORM, "", false},
        {chgDomStsType_DOMBLK, "Route-Inhibit: yes", false},
        {chgDomStsType_DOMUBLK, "Route-Inhibit: no", false},
        {chgDomStsType_DOMCRTE, "", true},
    };
    // Both patterns must match the whole text. Group 1 is the context's id in hex and group 2 the
    // random part, 16 hex digits for 64 bits, though the Call-ID puts the id before the 20 digits
    // and the tag puts it after them.
    std::regex tag("sip:127\\.0\\.0\\.1;tag=[0-9]{20}_([0-9a-f]+)_([0-9a-f]{16})_velna");
    std::regex callId("([0-9a-f]+)_[0-9]{20}_([0-9a-f]{16})@127\\.0\\.0\\.1");
    std::set<std::string> chance;   // the random parts of tags and Call-IDs
    int        cseq = 0;
    // Incremented before use, so the cases run with 0x5001 to 0x5004. They must differ, because a
    // request with an index still in progress ends the earlier exchange and the count of held
    // contexts at the end would fall short.
    xui64      trIdx = 0x5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(STR_B_chgDomStsType(c.sts));
        gRelayed.clear();
        ULogCapture log("opt", LOG_MIN, MOD_APP);
        ASSERT_NO_FATAL_FAILURE(nrshRequest(request(++trIdx, "127.0.0.2", 5090, c.sts)));
        ASSERT_EQ(gRelayed.size(), 1u);
        const std::string& t = gRelayed[0].text;
        // The Request-URI carries the host without a port. Port 5090 from the request appears only
        // in the transport address, checked further down.
        EXPECT_EQ(t.rfind("OPTIONS sip:127.0.0.2 SIP/2.0\r\n", 0), 0u) << t;
        EXPECT_EQ(headerOf(t, "To"), "sip:127.0.0.2");
        EXPECT_EQ(headerOf(t, "Max-Forwards"), "70");
        EXPECT_EQ(headerOf(t, "Contact"), "sip:127.0.0.1");
        std::smatch mt;
        std::string from = headerOf(t, "From");
        ASSERT_TRUE(std::regex_match(from, mt, tag)) << from;
        // The context's id names the exchange in the tag and the Call-ID;
        // 64 random bits beside it make each unguessable.
        std::smatch       mc;
        const std::string cid = headerOf(t, "Call-ID");
        ASSERT_TRUE(std::regex_match(cid, mc, callId)) << cid;
        EXPECT_EQ(mc[1].str(), mt[1].str());
        chance.insert(mt[2].str());
        chance.insert(mc[2].str());
        // One CSeq counter, one step per request.
        int n = std::stoi(headerOf(t, "CSeq"));
        EXPECT_EQ(headerOf(t, "CSeq"), std::to_string(n) + " OPTIONS");
        // Zero means no request has been seen yet; the start value of the counter is not
        // prescribed, only its step.
        if (cseq != 0) {
            EXPECT_EQ(n, cseq + 1);
        }
        cseq = n;
        EXPECT_EQ(bodyOf(t), c.body);
        if (*c.body != '\0') {
            EXPECT_EQ(headerOf(t, "Content-Type"), "text/plain");
            EXPECT_EQ(headerOf(t, "Content-Length"), std::to_string(strlen(c.body)));
        } else {
            EXPECT_EQ(t.find("Content-Type"), std::string::npos) << t;
        }
        // Compared with a flag rather than expected true, so the line must also be absent for the
        // statuses that are carried.
        EXPECT_EQ(log.has("NOT IMPLEMENTEDSts(chgDomStsType_DOMCRTE)"), c.minLine);
        // Remote side of the transport: the peer and its port; nothing to NRSH yet.
        EXPECT_STREQ(gRelayed[0].info.mRemoteAddr.mHost.mValue, "127.0.0.2");
        EXPECT_EQ(gRelayed[0].info.mRemoteAddr.mPort, 5090);
        EXPECT_EQ(gRelayed[0].info.mLocalAddr.mPort, bcmtest::kOrigPort);
        EXPECT_TRUE(IpcKit::sSent.empty());
    }
    // No peer answered, so all four exchanges still hold their contexts. The set has eight entries
    // only if the tag and Call-ID of each of the four requests got different random parts.
    EXPECT_EQ(pool()->mHoldNum, 4u);
    EXPECT_EQ(chance.size(), 8u);
}

// Brackets belong to the SIP text only: peer "::2" becomes "sip:[::2]" in the Request-URI and To,
// but stays "::2" in the transport address. On the dual-stack node the own address must switch
// with the peer's family, from ::1 to 127.0.0.1.
TEST_F(OptTest, PeerAddressIsBracketedForIPv6AndTheOwnAddressFollowsItsFamily)
{
    struct Case {
        const char* name;
        IpStack     node;
        const char* peer;
        const char* uri;      // Request-URI and To
        const char* local;    // own host of the transport
        const char* ownUri;   // own host in From and Contact
    } cases[] = {
        {"dual stack, IPv6 peer", IpStack::dual, "::2", "sip:[::2]", "::1", "sip:[::1]"},
        {"dual stack, IPv4 peer", IpStack::dual, "127.0.0.2", "sip:127.0.0.2", "127.0.0.1", "sip:127.0.0.1"},
        {"IPv6 node", IpStack::v6, "::2", "sip:[::2]", "::1", "sip:[::1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.node));
        gRelayed.clear();
        ASSERT_NO_FATAL_FAILURE(nrshRequest(request(0x77, c.peer, 5999, chgDomStsType_DOMBLK)));
        ASSERT_EQ(gRelayed.size(), 1u);
        const siptest::Relayed& r = gRelayed[0];
        EXPECT_EQ(r.text.rfind(std::string("OPTIONS ") + c.uri + " SIP/2.0\r\n", 0), 0u) << r.text;
        EXPECT_EQ(headerOf(r.text, "To"), c.uri);
        EXPECT_EQ(headerOf(r.text, "Contact"), c.ownUri);
        EXPECT_EQ(headerOf(r.text, "From").rfind(std::string(c.ownUri) + ";tag=", 0), 0u) << r.text;
        EXPECT_STREQ(r.info.mRemoteAddr.mHost.mValue, c.peer);
        EXPECT_EQ(r.info.mRemoteAddr.mPort, 5999);
        EXPECT_EQ(r.info.mRemoteAddr.mHost.mType, bcmtest::isIPv6(c.peer) ? sipHostType_IPv6 : sipHostType_IPv4);
        EXPECT_STREQ(r.info.mLocalAddr.mHost.mValue, c.local);
        EXPECT_EQ(r.info.mLocalAddr.mHost.mType, bcmtest::isIPv6(c.local) ? sipHostType_IPv6 : sipHostType_IPv4);
        EXPECT_EQ(r.info.mClusterId, bcmtest::kClustId);
        // Each case starts a node of its own, so the present one is ended here. Both pointers to
        // the entity are nulled, since they would otherwise outlive it, and the pool is emptied
        // because the exchange was never answered and the next case uses index 0x77 again.
        sipTerm(ent);
        ent = nullptr;
        bcm->mSipEntity = nullptr;
        bcm->mOptMgr->mClean();
    }
}

// Provisional answers such as 100 and 180 must leave the exchange open; the first final one closes
// it, with 200 reported as 1 and 404 or 503 as 0. A time-out frees the context but sends NRSH
// nothing.
TEST_F(OptTest, FinalAnswerOfThePeerIsReportedToNrshOnce)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::v4));
    struct Case {
        const char*      name;
        std::vector<int> codes; // answers of the peer, in order
        int              result; // mResult reported; -1: nothing reported
    } cases[] = {
        {"200", {200}, 1},
        {"404", {404}, 0},
        {"ringing, then 200", {180, 200}, 1},
        {"trying, then 503", {100, 503}, 0},
        {"time-out", {}, -1},
    };
    xui64 trIdx = 0x9100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcKit::sSent.clear();
        gRelayed.clear();
        CSCF_DomSts_RQ rq = request(++trIdx, "127.0.0.2", 5090, chgDomStsType_DOMUBLK);
        ASSERT_NO_FATAL_FAILURE(nrshRequest(rq));
        ASSERT_EQ(gRelayed.size(), 1u);
        // A copy, because the answers are built from this text and gRelayed may change while they
        // are processed. The answers need the real request, as its tag and Call-ID are generated
        // anew each time.
        const std::string req = gRelayed[0].text;
        for (int code : c.codes)
            ASSERT_EQ(pushText(bcmtest::answerOf(req, code), "127.0.0.2", 5090), sipRtn_OK);
        // With T1 at 500 ms this is 32 s, or 320 slots of 100 ms. The loop allows 400 and stops as
        // soon as the context is released.
        if (c.codes.empty()) {
            // The client transaction's time-out, 64 T1.
            for (int i = 0; i < 400 && pool()->mHoldNum != 0; i++)
                tick();
        }
        EXPECT_EQ(pool()->mHoldNum, 0u);
        std::vector<bcmtest::IpcSent> rs = IpcKit::of(CSCF_rsDomSts);
        if (c.result < 0) {
            EXPECT_TRUE(IpcKit::sSent.empty());
            continue;
        }
        // Counting all captured messages as well as those of the one id rules out both a second
        // report and a message of another kind.
        ASSERT_EQ(IpcKit::sSent.size(), 1u);
        ASSERT_EQ(rs.size(), 1u);
        // Pins the length that NRSH receives, so a field added to the message or resized in it
        // fails here.
        EXPECT_EQ(rs[0].body.size(), 96u);
        EXPECT_EQ(rs[0].dest, kNrsh);
        const CSCF_DomSts_RS& b = rs[0].as<CSCF_DomSts_RS>();
        EXPECT_EQ(b.mTR_IDX, trIdx);
        EXPECT_EQ(b.mResult, (Boolean)c.result);
        // The request left this field zero, so the service must have put in its own address. The
        // address, port and status that follow are those of the request, handed back unchanged.
        EXPECT_EQ(b.mSysIpcAddr.value, kMyPh);
        EXPECT_EQ(b.mIPVer, ipVer_v4);
        EXPECT_STREQ(b.mIP, "127.0.0.2");
        EXPECT_EQ(b.mPort, 5090);
        EXPECT_EQ(b.mSts, chgDomStsType_DOMUBLK);
    }
}

TEST_F(OptTest, SecondRequestOfTheSameIndexEndsTheFirstWhichNeverAnswers)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::v4));
    ASSERT_NO_FATAL_FAILURE(nrshRequest(request(0x42, "127.0.0.2", 5090, chgDomStsType_DOMBLK)));
    // Another index is left alone.
    ASSERT_NO_FATAL_FAILURE(nrshRequest(request(0x43, "127.0.0.3", 5090, chgDomStsType_DOMBLK)));
    // Same index as the first request but another peer and status, so the report shows which of
    // the two it belongs to. Three requests are relayed, yet only two contexts remain held.
    ASSERT_NO_FATAL_FAILURE(nrshRequest(request(0x42, "127.0.0.4", 5090, chgDomStsType_DOMUBLK)));
    ASSERT_EQ(gRelayed.size(), 3u);
    EXPECT_EQ(pool()->mHoldNum, 2u);
    const std::string first = gRelayed[0].text, other = gRelayed[1].text, second = gRelayed[2].text;

    // The stack accepts this answer to the ended exchange without an error, but it must lead to no
    // report.
    ASSERT_EQ(pushText(bcmtest::answerOf(first, 200), "127.0.0.2", 5090), sipRtn_OK);
    EXPECT_TRUE(IpcKit::sSent.empty());
    ASSERT_EQ(pushText(bcmtest::answerOf(second, 200), "127.0.0.4", 5090), sipRtn_OK);
    ASSERT_EQ(pushText(bcmtest::answerOf(other, 404), "127.0.0.3", 5090), sipRtn_OK);
    ASSERT_EQ(IpcKit::sSent.size(), 2u);
    const CSCF_DomSts_RS& a = IpcKit::sSent[0].as<CSCF_DomSts_RS>();
    EXPECT_EQ(a.mTR_IDX, 0x42u);
    EXPECT_STREQ(a.mIP, "127.0.0.4");
    EXPECT_EQ(a.mResult, uTrue);
    EXPECT_EQ(IpcKit::sSent[1].as<CSCF_DomSts_RS>().mTR_IDX, 0x43u);
    EXPECT_EQ(pool()->mHoldNum, 0u);
}

TEST_F(OptTest, EleventhExchangeGrowsThePoolByFive)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::v4));
    ULogCapture log("opt", LOG_CRIT, MOD_APP);
    for (xui64 i = 1; i <= 11; i++) {
        ASSERT_NO_FATAL_FAILURE(nrshRequest(request(i, "127.0.0.2", 5090, chgDomStsType_NORM)));
        // Ten contexts fit the initial pool, so the size stays 10 up to the tenth request and
        // becomes 15 with the eleventh. None is answered meanwhile, otherwise a freed slot would
        // be used again and the pool would not grow.
        EXPECT_EQ(pool()->mMaxEleNum, i <= 10 ? 10u : 15u) << i;
    }
    EXPECT_EQ(log.count("BcmOptMgr Grow (10) => (15)"), 1);
    EXPECT_EQ(pool()->mHoldNum, 11u);
    ASSERT_EQ(gRelayed.size(), 11u);
    // The texts are copied first, since pushing answers while iterating over gRelayed could
    // invalidate the loop if the stack relays anything.
    std::vector<std::string> sent;
    for (const siptest::Relayed& r : gRelayed)
        sent.push_back(r.text);
    for (const std::string& t : sent)
        ASSERT_EQ(pushText(bcmtest::answerOf(t, 200), "127.0.0.2", 5090), sipRtn_OK);
    std::vector<bcmtest::IpcSent> rs = IpcKit::of(CSCF_rsDomSts);
    ASSERT_EQ(rs.size(), 11u);
    // Answers went in by order of request, so report i - 1 belongs to index i. This also shows
    // that the contexts created before the growth survived it and are still found by their
    // answers.
    for (xui64 i = 1; i <= 11; i++)
        EXPECT_EQ(rs[i - 1].as<CSCF_DomSts_RS>().mTR_IDX, i);
    EXPECT_EQ(pool()->mHoldNum, 0u);
}

TEST_F(OptTest, AddressFillingItsFieldIsReadWithinIt)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::v4));
    CSCF_DomSts_RQ rq = request(0x61, "", 5090, chgDomStsType_NORM);
    // Overwrites the whole field, terminator included, so a reader that relies on a closing null
    // would run on into the fields behind it. The version stays ipVer_v4, chosen by request() from
    // the empty string.
    memset(rq.mIP, '7', sizeof(rq.mIP));
    ASSERT_NO_FATAL_FAILURE(nrshRequest(rq));
    // Whatever the stack makes of such a host, nothing past the field is read.
    for (const siptest::Relayed& r : gRelayed)
        EXPECT_EQ(r.text.find(std::string(65, '7')), std::string::npos);
}

// --- Terminating ----------------------------------------------------------------------------

TEST_F(OptTest, BodyOfAPeersOptionsGivesTheStatusReportedToNrsh)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::v4));
    // Name and value are compared with case, while a run of colons, blanks and tabs between them
    // counts as one separator, so "Route-Inhibit:\t ::yes" blocks. Whatever is not recognised is
    // reported as chgDomStsType_NORM and logged; an empty body gives the same status without a log
    // line.
    struct Case {
        const char*     body;
        B_chgDomStsType sts;
        const char*     minLine; // "" for none
    } cases[] = {
        {"Route-Inhibit:\t ::yes", chgDomStsType_DOMBLK, ""},
        {"Route-Inhibit: yes\r\n", chgDomStsType_DOMBLK, ""},
        {"Route-Inhibit: no", chgDomStsType_DOMUBLK, ""},
        {"route-inhibit: yes", chgDomStsType_NORM, "unknown body (route-inhibit: yes)"},
        {"Route-Inhibit: maybe", chgDomStsType_NORM, "unknown body(Route-Inhibit:maybe)"},
        {"Route-Inhibit: YES", chgDomStsType_NORM, "unknown body("},
        {"Route-Inhibit", chgDomStsType_NORM, "unknown body("},
        {"", chgDomStsType_NORM, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        IpcKit::sSent.clear();
        ULogCapture log("opt", LOG_MIN, MOD_APP);
        // A new branch for each case, as the earlier exchanges are still waiting for NRSH and a
        // repeated branch would be absorbed as a retransmission, with no new report.
        std::string branch = "z9hG4bK-b" + std::to_string(++n);
        ASSERT_EQ(pushText(options(c.body, branch.c_str()), "127.0.0.2", 5090), sipRtn_OK);
        ASSERT_EQ(IpcKit::sSent.size(), 1u);
        const bcmtest::IpcSent& s = IpcKit::sSent[0];
        EXPECT_EQ(s.id, CSCF_rqDomSts);
        EXPECT_EQ(s.dest, kNrsh);
        ASSERT_EQ(s.body.size(), 88u);
        const CSCF_DomSts_RQ& rq = s.as<CSCF_DomSts_RQ>();
        EXPECT_EQ(rq.mSts, c.sts);
        EXPECT_STREQ(rq.mIP, "127.0.0.2");
        EXPECT_EQ(rq.mIPVer, ipVer_v4);
        EXPECT_EQ(rq.mPort, 5090);
        EXPECT_EQ(rq.mSysIpcAddr.value, kMyPh);
        // The index names the exchange: NRSH's answer finds it.
        BcmOptCTX* ctx = bcmOptFindCTX(rq.mTR_IDX);
        // The point T_SendCall is the state of an exchange that has been reported and now waits
        // for NRSH's answer.
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
        if (*c.minLine != '\0') {
            EXPECT_TRUE(log.has(c.minLine)) << log.text();
        } else {
            EXPECT_FALSE(log.has("unknown body")) << log.text();
        }
    }
}

TEST_F(OptTest, PeersAddressOfEitherFamilyReachesNrsh)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::dual));
    struct Case {
        const char* host;
        xui16       port;
        B_ipVer     ver;
    } cases[] = {
        {"::2", 5999, ipVer_v6},
        {"127.0.0.2", 5090, ipVer_v4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        IpcKit::sSent.clear();
        std::string branch = "z9hG4bK-f" + std::to_string(++n);
        ASSERT_EQ(pushText(options("Route-Inhibit: yes", branch.c_str()), c.host, c.port), sipRtn_OK);
        ASSERT_EQ(IpcKit::sSent.size(), 1u);
        const CSCF_DomSts_RQ& rq = IpcKit::sSent[0].as<CSCF_DomSts_RQ>();
        EXPECT_STREQ(rq.mIP, c.host);
        EXPECT_EQ(rq.mIPVer, c.ver);
        EXPECT_EQ(rq.mPort, c.port);
        EXPECT_EQ(rq.mSts, chgDomStsType_DOMBLK);
    }
}

TEST_F(OptTest, AnswerOfNrshOrItsAbsenceAnswersThePeer)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::v4));
    struct Case {
        const char* name;
        int         result;   // NRSH's mResult; -1: no answer
        bool        refused;  // the report cannot be sent
        int         code;     // answer to the peer
        int         ticks;    // wheel slots before it leaves
    } cases[] = {
        {"NRSH accepts", 1, false, 200, 0},
        {"NRSH refuses", 0, false, 503, 0},
        {"no answer of NRSH", -1, false, 500, 320},
        {"report not sent", -1, true, 500, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcKit::sSent.clear();
        gRelayed.clear();
        // Set before the OPTIONS is pushed, because the report is sent while pushText runs. It is
        // written for every case so that a refusal never carries over into the next.
        IpcKit::sRefuse = c.refused ? 1 : 0;
        std::string branch = "z9hG4bK-a" + std::to_string(++n);
        ASSERT_EQ(pushText(options("Route-Inhibit: yes", branch.c_str()), "127.0.0.2", 5090), sipRtn_OK);
        if (c.result >= 0) {
            ASSERT_EQ(IpcKit::sSent.size(), 1u);
            // Echoes the index from the report, as NRSH has no other handle on the exchange.
            ASSERT_NO_FATAL_FAILURE(nrshAnswer(IpcKit::sSent[0].as<CSCF_DomSts_RQ>().mTR_IDX, (Boolean)c.result));
        }
        // For 320 slots, 300 pass first and must stay silent; up to 100 more may follow, so the
        // 500 has to leave between slots 301 and 400.
        if (c.ticks > 0) {
            // Not before the server transaction gives up.
            tick(c.ticks - 20);
            EXPECT_TRUE(gRelayed.empty());
            for (int i = 0; i < 100 && gRelayed.empty(); i++)
                tick();
        }
        ASSERT_EQ(gRelayed.size(), 1u);
        EXPECT_EQ(gRelayed[0].text.rfind("SIP/2.0 " + std::to_string(c.code) + " ", 0), 0u) << gRelayed[0].text;
        EXPECT_EQ(headerOf(gRelayed[0].text, "CSeq"), "1 OPTIONS");
        // The peer's To had no tag, so this one was added on the answering side, also when the
        // stack or a failed report is behind the answer.
        EXPECT_NE(headerOf(gRelayed[0].text, "To").find(";tag="), std::string::npos) << gRelayed[0].text;
        EXPECT_EQ(pool()->mHoldNum, 0u);
    }
}

TEST_F(OptTest, LateAnswerOfNrshFindsNoExchange)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::v4));
    ASSERT_EQ(pushText(options("Route-Inhibit: no"), "127.0.0.2", 5090), sipRtn_OK);
    ASSERT_EQ(IpcKit::sSent.size(), 1u);
    const xui64 trIdx = IpcKit::sSent[0].as<CSCF_DomSts_RQ>().mTR_IDX;
    ASSERT_NO_FATAL_FAILURE(nrshAnswer(trIdx, uTrue));
    ASSERT_EQ(gRelayed.size(), 1u);
    // A new exchange in the freed slot is not the one answered again.
    ASSERT_EQ(pushText(options("Route-Inhibit: no", "z9hG4bK-late2"), "127.0.0.2", 5090), sipRtn_OK);
    ASSERT_EQ(IpcKit::sSent.size(), 2u);
    ULogCapture log("opt", LOG_MIN, MOD_APP);
    // Flipping bit 40 keeps the low 32 bits, which select the slot. The lookup therefore reaches
    // the occupied slot and must turn the index down on the remaining bits, leaving the new
    // exchange waiting and the peer without an answer.
    ASSERT_NO_FATAL_FAILURE(nrshAnswer(trIdx ^ (1ULL << 40), uTrue));
    EXPECT_EQ(gRelayed.size(), 1u);
    EXPECT_EQ(pool()->mHoldNum, 1u);
    EXPECT_TRUE(log.has("Invalid bcsmId")) << log.text();
}

TEST_F(OptTest, ReleaseOfAClusterEndsEveryExchangeOfItAlone)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::v4));
    ASSERT_EQ(pushText(options("Route-Inhibit: yes", "z9hG4bK-r1"), "127.0.0.2", 5090), sipRtn_OK);
    ASSERT_EQ(pushText(options("Route-Inhibit: no", "z9hG4bK-r2"), "127.0.0.3", 5090), sipRtn_OK);
    ASSERT_NO_FATAL_FAILURE(nrshRequest(request(0x11, "127.0.0.4", 5090, chgDomStsType_DOMBLK)));
    // An exchange of another cluster.
    BcmOptCTX* other = bcmOptAssignNewCTX(BCSM_DIR_terminate, 2);
    ASSERT_NE(other, nullptr);
    const BcmBcsmId otherId = other->mBcsm.mCtxId;
    // Collects the SIP transactions of the exchanges before the release, as their ids cannot be
    // read from the pool afterwards. The context of cluster 2 was assigned without any SIP message
    // and has mTrsId 0, so three ids stand against four held contexts.
    std::vector<SipTrsId> trs;
    for (xui32 i = 0; i < pool()->mScanBound(); i++)
        if (pool()->mArray[i]->mIsUsed && pool()->mArray[i]->mObj.mTrsId != 0)
            trs.push_back(pool()->mArray[i]->mObj.mTrsId);
    ASSERT_EQ(trs.size(), 3u);
    ASSERT_EQ(pool()->mHoldNum, 4u);

    bcmOptReleaseCTX(bcmtest::kClustId);
    EXPECT_EQ(pool()->mHoldNum, 1u);
    EXPECT_NE(bcmOptFindCTX(otherId), nullptr);
    // Freeing the contexts is not enough: the stack must have dropped the transactions too, or
    // they would go on retransmitting or time out into a context that is gone.
    for (SipTrsId t : trs) {
        SipTrsState st{};
        EXPECT_EQ(sipTrsGetState(ent, t, &st), sipRtn_NotExist) << t;
    }
    // Nothing is answered or reported on the way out.
    gRelayed.clear();
    IpcKit::sSent.clear();
    // 400 slots outlast the 320 after which an unanswered OPTIONS gets its 500, so a transaction
    // left behind would show up as relayed traffic.
    for (int i = 0; i < 400; i++)
        tick();
    EXPECT_TRUE(gRelayed.empty());
    EXPECT_TRUE(IpcKit::sSent.empty());
}

TEST_F(OptTest, PoolFindsOnlyTheExactContext)
{
    ASSERT_NO_FATAL_FAILURE(start(IpStack::v4));
    BcmOptCTX* c = bcmOptAssignNewCTX(BCSM_DIR_originate, bcmtest::kClustId);
    ASSERT_NE(c, nullptr);
    // Kept by value, since the slot is freed and assigned again below and the context then carries
    // the id of its new exchange.
    const BcmBcsmId id = c->mBcsm.mCtxId;
    EXPECT_EQ(bcmUtilGetBcsmType(id), BCSM_TYPE_opt);
    EXPECT_EQ(bcmUtilGetClustId(id), bcmtest::kClustId);
    EXPECT_EQ(bcmUtilGetInstId(id), bcmtest::kInstId);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Null);
    EXPECT_EQ(bcmOptFindCTX(id), c);
    // One capture spans the three failing lookups. Each fails on a different ground: an occupied
    // slot with another id, a slot not in use, and an index beyond the ten slots, which must be
    // caught before the array is read.
    ULogCapture log("opt", LOG_MIN, MOD_APP);
    EXPECT_EQ(bcmOptFindCTX(id ^ (1ULL << 40)), nullptr);            // another second
    uLogSiteRestart();
    EXPECT_EQ(bcmOptFindCTX((id & ~0xffffffffULL) | 3), nullptr);    // a free slot
    uLogSiteRestart();
    EXPECT_EQ(bcmOptFindCTX((id & ~0xffffffffULL) | 99), nullptr);   // past the pool
    EXPECT_TRUE(log.has("Invalid bcsmId"));
    EXPECT_TRUE(log.has("mArray[3] is not used"));
    EXPECT_TRUE(log.has("Too big idx (99)/(10)"));
    // After this the old id finds nothing, although the object itself stays in the pool. The next
    // assignment returns the same pointer, so an exchange has to be remembered by its id and not
    // by its address.
    bcmOptTermCTX(c);
    EXPECT_EQ(bcmOptFindCTX(id), nullptr);
    EXPECT_EQ(pool()->mHoldNum, 0u);
    // The lowest free slot again, at the point of its direction.
    BcmOptCTX* d = bcmOptAssignNewCTX(BCSM_DIR_terminate, bcmtest::kClustId);
    EXPECT_EQ(d, c);
    EXPECT_EQ(d->mBcsm.mBcsmPic, BCSM_PIC_T_Null);
}

} // namespace
