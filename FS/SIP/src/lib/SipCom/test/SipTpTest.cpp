// The SIP entity, the relay road, the statistics record and the transport
// API in relay mode, with the wheel driven tick by tick.
#include "SipTpTestUtil.h"

#include <cstdlib>
#include <vector>

#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "ULogTallyClock.h"

using namespace siptest;

namespace {

const SipTpInfo kFrom = tpInfo(sipProtocol_tcp, "10.9.9.9", 5060, "10.1.2.3", 5070, 1);

// --- Entity ---------------------------------------------------------------------

TEST_F(StackTest, InitRefusesMissingArgumentsAndBadClusterLists)
{
    // Each call leaves out one required argument. The fifth one is null in all of them and is not
    // what gets refused: later in this file sipInit succeeds with it null.
    SipEntity* out = nullptr;
    EXPECT_EQ(sipInit(nullptr, trsRecvNone, trsEventNone, &capa, nullptr, &out), sipRtn_BadArg);
    EXPECT_EQ(sipInit(w, nullptr, trsEventNone, &capa, nullptr, &out), sipRtn_BadArg);
    EXPECT_EQ(sipInit(w, trsRecvNone, nullptr, &capa, nullptr, &out), sipRtn_BadArg);
    EXPECT_EQ(sipInit(w, trsRecvNone, trsEventNone, nullptr, nullptr, &out), sipRtn_BadArg);
    EXPECT_EQ(sipInit(w, trsRecvNone, trsEventNone, &capa, nullptr, nullptr), sipRtn_BadArg);

    // The first row asks for three clusters with just two IDs written here, the second repeats ID
    // 5. Two different IDs are accepted in the next test, so a count of two is not the trouble in
    // the second row.
    struct Case {
        xui32 num;
        xui32 a, b;
    } cases[] = {{3, 1, 2}, {2, 5, 5}};
    for (const Case& c : cases) {
        capa.mClustNum = c.num;
        capa.mClustIDs[0] = c.a;
        capa.mClustIDs[1] = c.b;
        // Everything built on the way is freed again (ASan checks the leak).
        EXPECT_EQ(sipInit(w, trsRecvNone, trsEventNone, &capa, nullptr, &out), sipRtn_NotAlloc);
        EXPECT_EQ(out, nullptr);
    }
    // The cluster count goes back to 0 first, so the bad list left in capa by the loop cannot be
    // what fails here; the refusal has to come from the zero number of transports.
    capa.mClustNum = 0;
    capa.mInitTpNum = 0;
    EXPECT_EQ(sipInit(w, trsRecvNone, trsEventNone, &capa, nullptr, &out), sipRtn_NotAlloc);
    EXPECT_EQ(out, nullptr);
}

TEST_F(StackTest, ClustersStartInitAndMoveOnlyBetweenActiveAndStandby)
{
    capa.mClustNum = 2;
    capa.mClustIDs[0] = 3;
    capa.mClustIDs[1] = 0x104;   // only the low 8 bits count
    makeEntity(false);
    // Starts as Active so that reading Init below proves the call wrote the value.
    SipHaStatus s = sipHaStatus_Active;
    ASSERT_EQ(sipGetHaStatus(ent, 3, &s), sipRtn_OK);
    EXPECT_EQ(s, sipHaStatus_Init);
    // 0x104 was cut to its low 8 bits, so the second cluster answers to 4. ID 5 was not configured
    // and is not found.
    ASSERT_EQ(sipGetHaStatus(ent, 4, &s), sipRtn_OK);
    EXPECT_EQ(s, sipHaStatus_Init);
    EXPECT_EQ(sipGetHaStatus(ent, 5, &s), sipRtn_NotExist);
    EXPECT_EQ(sipGetHaStatus(ent, 3, nullptr), sipRtn_BadArg);

    // Order matters here. The refused rows come first, then the last two rows put cluster 3 into
    // Active and cluster 4 into Standby, which is what the reads after the loop expect. Note the
    // two kinds of refusal: status 0 is BadArg, while Init and the out-of-range 4 are InvalParam.
    struct Case {
        xui8        clust;
        SipHaStatus sts;
        SipRtn      rtn;
    } cases[] = {
        {3, sipHaStatus_Init, sipRtn_InvalParam},   {3, (SipHaStatus)4, sipRtn_InvalParam},
        {3, (SipHaStatus)0, sipRtn_BadArg},         {9, sipHaStatus_Active, sipRtn_NotExist},
        {3, sipHaStatus_Active, sipRtn_OK},         {4, sipHaStatus_Standby, sipRtn_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sipSetHaStatus(ent, c.clust, c.sts), c.rtn) << (int)c.clust << " " << c.sts;
    ASSERT_EQ(sipGetHaStatus(ent, 3, &s), sipRtn_OK);
    EXPECT_EQ(s, sipHaStatus_Active);
    ASSERT_EQ(sipGetHaStatus(ent, 4, &s), sipRtn_OK);
    EXPECT_EQ(s, sipHaStatus_Standby);

    // A null user pointer is refused and must leave the stored one alone, which is why the read
    // comes after the refused call.
    int user = 0;
    void* got = nullptr;
    ASSERT_EQ(sipSetUserPtr(ent, &user), sipRtn_OK);
    EXPECT_EQ(sipSetUserPtr(ent, nullptr), sipRtn_BadArg);
    ASSERT_EQ(sipGetUserPtr(ent, &got), sipRtn_OK);
    EXPECT_EQ(got, &user);
    // The transaction layer registered itself with the transport layer.
    ASSERT_EQ(sipGetTpEntityUserPtr(ent, &got), sipRtn_OK);
    EXPECT_EQ(got, ent->mTrsEntity);
}

TEST(SipPrinters, TextsOfResultsStatesAndRecords)
{
    // The texts are compared letter by letter, spelling included, so a change of wording in a
    // printer shows up here. Code 29 still has a text of its own; 30 and -1 lie outside the range
    // on either side and must reach the fallback instead of reading past a table.
    EXPECT_STREQ(STR_SipRtn(sipRtn_OK), "OK");
    EXPECT_STREQ(STR_SipRtn((SipRtn)18), "UNKNOWNN");
    EXPECT_STREQ(STR_SipRtn((SipRtn)29), "AUTHENTICATION ERROR");
    EXPECT_STREQ(STR_SipRtn((SipRtn)30), "Invalid RtnCode");
    EXPECT_STREQ(STR_SipRtn((SipRtn)-1), "Invalid RtnCode");
    EXPECT_STREQ(STR_SipHaStatus((SipHaStatus)4), "Not defined");
    EXPECT_STREQ(STR_SipTpState((SipTpState)9), "Unkwon State");
    EXPECT_STREQ(STR_SipTpState(sipTpStateBadData), "BADDATA");
    EXPECT_STREQ(STR_SipTpInfo(nullptr), "null");
    EXPECT_STREQ(STR_SipServerInfo(nullptr), "null");

    // Despite its name this function returns a SipRtn, not a text. Codes 0 to 7 each have their
    // own counterpart; 8 stands for a value beyond them and becomes Unknown.
    struct Map {
        xi32   bk;
        SipRtn sip;
    } maps[] = {{0, sipRtn_OK},           {1, sipRtn_BadArg},      {2, sipRtn_InvalParam},
                {3, sipRtn_ResourceLimit}, {4, sipRtn_BadState},    {5, sipRtn_SysOperFail},
                {6, sipRtn_NoApp},         {7, sipRtn_NotAlloc},    {8, sipRtn_Unknown}};
    for (const Map& m : maps)
        EXPECT_EQ(STR_BkRtn2SipRtn((BkRtn)m.bk), m.sip) << m.bk;

    // The expected part is searched for inside the result, so what the printer writes before or
    // after it is left open. Inside that part the spacing counts: there is no blank between
    // clustId(7) and IsSigComp.
    SipTpInfo i = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.2", 5080, 7);
    i.mIsSigComp = uTrue;
    std::string t = STR_SipTpInfo(&i);
    EXPECT_NE(t.find("Local Addr[sipHostType_IPv4[10.0.0.1] port(5060)] Remote Addr[sipHostType_IPv4[10.0.0.2] port(5080)] clustId(7)IsSigComp(YES)"),
              std::string::npos)
        << t;

    // The record starts zeroed, so fields not set here print as 0. One mClustID entry is printed
    // for each of the mClustNum clusters, and the key is shown in hex. Unlike the two printers
    // above, a null record gives an empty text, not "null".
    SipCapaInfo c{};
    c.mClustNum = 2;
    c.mClustIDs[0] = 1;
    c.mClustIDs[1] = 2;
    c.mRegShmKey = 0x77883301;
    c.mCreateShm = uTrue;
    std::string ct = STR_SipCapaInfo(&c);
    EXPECT_NE(ct.find("-mMaxBindNum[0] mRegShmKey[0x77883301] mRegTableId[0]\n"), std::string::npos);
    EXPECT_NE(ct.find("-mClustNum[2] mClustID[1] mClustID[2] mCreateShm[true]\n"), std::string::npos);
    EXPECT_STREQ(STR_SipCapaInfo(nullptr), "");
}

// --- Relay road -------------------------------------------------------------------

TEST_F(StackTest, RelayRoadNeedsRelayModeThenTheRelayTransport)
{
    // The entity is walked through three stages. Without relay mode a push is BadState; with relay
    // mode but no relay transport it is NotExist; only after sipMakeRelayTp can the transport be
    // fetched.
    makeEntity(false);
    std::string req = request("REGISTER", "SIP/2.0/TCP 10.1.2.3:5070;branch=z9hG4bKa");
    SipTpId id = 0;
    EXPECT_EQ(push(req, kFrom), sipRtn_BadState);
    EXPECT_EQ(sipMakeRelayTp(ent, &id), sipRtn_NotExist);
    EXPECT_EQ(sipTpTermAllTcp(ent), sipRtn_InternalErr);
    // The last argument is the instance number, read back from mInstNum below. Setting relay mode
    // does not create the transport, so the push after it still fails, now with NotExist.
    ASSERT_EQ(sipSetRelay(ent, onRelay, 7), sipRtn_OK);
    EXPECT_EQ(ent->mInstNum, 7);
    EXPECT_EQ(push(req, kFrom), sipRtn_NotExist);
    EXPECT_EQ(sipGetRelayTp(ent, &id), sipRtn_NotExist);

    ASSERT_EQ(sipMakeRelayTp(ent, &id), sipRtn_OK);
    EXPECT_EQ(id, 1u);
    // Asking again returns the transport that exists. The hold count of 1 below confirms that no
    // second slot was taken.
    SipTpId again = 0;
    ASSERT_EQ(sipMakeRelayTp(ent, &again), sipRtn_OK);
    EXPECT_EQ(again, 1u);
    ASSERT_EQ(sipGetRelayTp(ent, &again), sipRtn_OK);
    EXPECT_EQ(again, 1u);
    xui32 maxN = 0, hold = 0;
    // maxN reports the number of transport slots, which follows mInitTpNum in capa: the buffer
    // settings test below sets 9 and reads 9.
    ASSERT_EQ(sipTpGetTpNum(ent, &maxN, &hold), sipRtn_OK);
    EXPECT_EQ(maxN, 4u);
    EXPECT_EQ(hold, 1u);
    // Only the relay transport: nothing to terminate.
    EXPECT_EQ(sipTpTermAllTcp(ent), sipRtn_OK);
    ASSERT_EQ(sipTpGetTpNum(ent, &maxN, &hold), sipRtn_OK);
    EXPECT_EQ(hold, 1u);

    // A null text, a zero length and a null entity are each refused as BadArg. The const_cast is
    // needed because the API takes a non-const text pointer.
    EXPECT_EQ(sipTpPushMsg(ent, kFrom, nullptr, 5), sipRtn_BadArg);
    EXPECT_EQ(sipTpPushMsg(ent, kFrom, const_cast<xc8*>(req.data()), 0), sipRtn_BadArg);
    EXPECT_EQ(sipTpPushMsg(nullptr, kFrom, const_cast<xc8*>(req.data()), 5), sipRtn_BadArg);
}

TEST_F(StackTest, UndecodableTextIsCountedAndReportedOnce)
{
    makeEntity(true);
    ASSERT_EQ(sipTpRegCbForDF(ent, onDecodeFail), sipRtn_OK);
    std::string junk = "this is not SIP\r\n\r\n";
    EXPECT_EQ(push(junk, kFrom), sipRtn_DecodeErr);
    ASSERT_EQ(gDecodeFails.size(), 1u);
    // The failure is reported under id 1, the relay transport, as pushed texts belong to it and
    // not to a connection of their own.
    EXPECT_EQ(gDecodeFails[0].id, 1u);
    // memcmp covers the whole struct, unused host bytes included, so the address must reach the
    // callback byte for byte.
    EXPECT_EQ(memcmp(&gDecodeFails[0].info, &kFrom, sizeof(kFrom)), 0);
    EXPECT_EQ(gDecodeFails[0].text, junk);
    EXPECT_EQ(ent->mStatValue.mGeneral.mDecodingFail, 1u);
    EXPECT_TRUE(gRecv.empty());
}

// Keep-alives of a UE: a double CRLF is a ping, answered on a stream with
// one CRLF back to the sender and ignored in a datagram; empty lines before
// a start line are skipped, whatever their line ends, and the message is
// handed on from its start line. None of them is a decode failure or an
// event a live node logs.
TEST_F(StackTest, KeepAlivesAreAnsweredOnStreamsAndNeverDecodeFailures)
{
    makeEntity(true);
    ASSERT_EQ(sipTpRegCbForDF(ent, onDecodeFail), sipRtn_OK);
    const std::string req = request("OPTIONS", "SIP/2.0/TCP 10.1.2.3;branch=z9hG4bKa");
    // A pong is due when the text opens with exactly CR LF CR LF on TCP or TLS, whether or not a
    // request follows: with a request behind it the case expects both one pong and one delivery.
    // LF CR LF or LF LF in front of a request is merely skipped, and a single CRLF gets no answer.
    struct Case {
        SipProtocol prot;
        std::string text;
        size_t      pongs;
        bool        delivered;
    } cases[] = {
        {sipProtocol_tcp, "\r\n\r\n", 1, false},
        {sipProtocol_tls, "\r\n\r\n", 1, false},
        {sipProtocol_udp, "\r\n\r\n", 0, false},
        {sipProtocol_tcp, "\r\n", 0, false},
        {sipProtocol_udp, "\r\n", 0, false},
        {sipProtocol_tcp, "\r\n" + req, 0, true},
        {sipProtocol_tcp, "\r\n\r\n" + req, 1, true},
        {sipProtocol_udp, "\r\n\r\n" + req, 0, true},
        {sipProtocol_udp, "\n" + req, 0, true},
        {sipProtocol_tcp, "\r" + req, 0, true},
        {sipProtocol_udp, "\n\n" + req, 0, true},
        {sipProtocol_tcp, "\n\r\n" + req, 0, true},
        {sipProtocol_udp, "\r\r\n" + req, 0, true},
        {sipProtocol_tcp, "\n\n", 0, false},
        {sipProtocol_udp, "\r", 0, false},
    };
    // Takes in all modules at INFO and above but no debug levels, so the empty text checked after
    // the loop means that none of the cases logged at those levels.
    ULogCapture live("siptp-keepalive", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, 0xFFFFFFFFu);
    for (const Case& c : cases) {
        // Spells the leading line ends as CR and LF words, since raw ones would be invisible in
        // the trace of a failing case.
        std::string lead;
        for (size_t i = 0; i < c.text.size() && (c.text[i] == '\r' || c.text[i] == '\n'); i++)
            lead += c.text[i] == '\r' ? "CR " : "LF ";
        SCOPED_TRACE(std::to_string(c.prot) + " " + lead + (c.delivered ? "and a request" : "alone"));
        // Cleared per case because the expected numbers are per case. gDecodeFails is left to pile
        // up, so the one check after the loop covers all cases.
        gRelayed.clear();
        gRecv.clear();
        SipTpInfo in = kFrom;
        in.mProtocol = c.prot;
        EXPECT_EQ(push(c.text, in), sipRtn_OK);
        EXPECT_EQ(gRelayed.size(), c.pongs);
        for (const Relayed& r : gRelayed) {
            EXPECT_EQ(r.text, "\r\n");
            // The pong goes out with the very info that came in. Local and remote are not swapped:
            // the remote address is the peer in both directions.
            EXPECT_EQ(memcmp(&r.info, &in, sizeof(in)), 0);
        }
        EXPECT_EQ(gRecv.size(), c.delivered ? 1u : 0u);
        if (c.delivered && !gRecv.empty()) {
            // The delivered text begins at the start line; the line ends in front of it are gone.
            EXPECT_EQ(gRecv[0].text, req);
        }
    }
    EXPECT_TRUE(gDecodeFails.empty());
    EXPECT_EQ(ent->mStatValue.mGeneral.mDecodingFail, 0u);
    EXPECT_EQ(live.text(), "");
    // Starts at 99 so that 0 must come from the call. Nothing may be left in the store, neither
    // from the pings nor from the delivered requests.
    xui32 hold = 99, cap = 0;
    ASSERT_EQ(sipMsgGetHoldNum(&hold, &cap), sipRtn_OK);
    EXPECT_EQ(hold, 0u);
}

// 40 Record-Route values of a long route: a head that needs a large block.
std::string longRoutes()
{
    std::string rr;
    // As many as a request may carry, long enough that their values need a
    // large block.
    for (int i = 0; i < 30; i++)
        rr += "Record-Route: <sip:edge-proxy-" + std::to_string(10 + i) +
              ".roaming-partner-network.visited.example.net:5060;transport=tcp;lr;x=" + std::string(200, 'x') +
              ">\r\n";
    return rr;
}

// A text the message store has no room for (no block can be had, as when
// the memory is out) is no decoding failure: a request is asked to come
// again after the node's Retry-After, a response is dropped, each counted;
// a flood of them is told in one line per interval, not one each.
TEST_F(StackTest, NoRoomInTheStoreAnswersARequest503WithRetryAfter)
{
    makeEntity(true);
    // The value is looked for again as "Retry-After: 30" in the answer below.
    ASSERT_EQ(sipSetRetryAfter(ent, 30), sipRtn_OK);
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    ASSERT_NE(f, nullptr);
    // The factory is a shared instance, so the blocks taken here are remembered and must be given
    // back, or whatever uses the store afterwards finds it empty.
    std::vector<GenBlockId> taken;
    for (xui32 c : {0u, 1u})
        f->mBlocks.mSetStep(c, 0);
    // Drains the large blocks: the loop ends when no block can be had and the id comes back as 0.
    // The steps are set to 0 beforehand so that the store does not add blocks while it is being
    // emptied.
    while (GenBlockId b = f->mTakeBlockOf(sipMsgBlock_Large))
        taken.push_back(b);
    std::string req = request("INVITE", "SIP/2.0/TCP 10.1.2.3;branch=z9hG4bKnr", longRoutes());
    std::string rsp = response(200, "INVITE", "SIP/2.0/TCP 10.9.9.9:5060;branch=z9hG4bKc");
    // The routes are put in front of Content-Length, among the headers, so that the response needs
    // a large block just as the request does.
    rsp.insert(rsp.find("Content-Length"), longRoutes());
    constexpr int kFlood = 20;
    {
        ULogCapture    cap("sip-noroom", LOG_MIN, MOD_LIBPS);
        // Holds the tally's interval under the test's control, so the second summary line appears
        // at nextInterval and not after a real wait.
        ULogTallyClock clock;
        // A request that finds no room still returns OK, because it is answered with a 503. The
        // response pushed after the loop cannot be answered and returns ResourceLimit.
        for (int i = 0; i < kFlood; i++)
            EXPECT_EQ(push(req, kFrom), sipRtn_OK);
        EXPECT_EQ(push(rsp, kFrom), sipRtn_ResourceLimit);
        const std::string what = "SipTp::mReadPkt] messages the message store had no room for: ";
        EXPECT_EQ(cap.count("SipTp::mReadPkt]"), 1) << cap.text();
        EXPECT_EQ(cap.count(what + "1 ("), 1) << cap.text();
        clock.nextInterval();
        EXPECT_EQ(cap.count("SipTp::mReadPkt]"), 2) << cap.text();
        // The first request was logged at once as "1 (". The interval then gathers the other 19
        // requests and the one response, which makes 20 again and so happens to equal kFlood.
        EXPECT_EQ(cap.count(what + std::to_string(kFlood) + " in 10 s ("), 1) << cap.text();
    }
    // Twenty answers for 21 refused texts: the response got none.
    ASSERT_EQ(gRelayed.size(), (size_t)kFlood);
    const std::string& a = gRelayed[0].text;
    EXPECT_EQ(a.rfind("SIP/2.0 503 ", 0), 0u) << a;
    EXPECT_NE(a.find("\r\nRetry-After: 30\r\n"), std::string::npos) << a;
    // The answer carries the branch of the request's Via, by which the sender matches it to its
    // transaction.
    EXPECT_NE(a.find("branch=z9hG4bKnr"), std::string::npos) << a;
    // Counts requests and the response alike, 20 + 1 = 21, while the decode failure counter stays
    // at 0.
    EXPECT_EQ(ent->mTpEntity->mNoRoom, kFlood + 1u);
    EXPECT_EQ(ent->mStatValue.mGeneral.mDecodingFail, 0u);
    EXPECT_TRUE(gRecv.empty());
    // Blocks first, then the steps: both must be back before the same request is pushed again at
    // the end, which has to go through.
    for (GenBlockId b : taken)
        f->mBlocks.mGive(b);
    for (xui32 c : {0u, 1u})
        f->mBlocks.mSetStep(c, SIP_MSG_BLOCK_STEP);
    xui32 hold = 99;
    ASSERT_EQ(sipMsgGetHoldNum(&hold, nullptr), sipRtn_OK);
    EXPECT_EQ(hold, 0u);
    // Room again: the request goes on.
    EXPECT_EQ(push(req, kFrom), sipRtn_OK);
    EXPECT_EQ(gRecv.size(), 1u);
}

TEST_F(StackTest, OnlyUdpTcpAndTlsTextsAreDecoded)
{
    makeEntity(true);
    // The Via says UDP in all pushes below. What decides is mProtocol in the transport info, not
    // the text.
    std::string req = request("OPTIONS", "SIP/2.0/UDP 10.1.2.3;branch=z9hG4bKa");
    {
        // A text that is passed over also returns OK, so the return code cannot tell it from a
        // decoded one. The absence of the decoder's opening debug line does.
        ULogCapture cap("sip-nodecode", LOG_DEB1, MOD_LIBPSM);
        for (SipProtocol p : {sipProtocol_sctp, sipProtocol_unspec, (SipProtocol)0}) {
            SipTpInfo i = kFrom;
            i.mProtocol = p;
            EXPECT_EQ(push(req, i), sipRtn_OK);
        }
        EXPECT_FALSE(cap.has("<mDecode> begin"));
    }
    EXPECT_TRUE(gRecv.empty());
    for (SipProtocol p : {sipProtocol_udp, sipProtocol_tcp, sipProtocol_tls}) {
        SipTpInfo i = kFrom;
        i.mProtocol = p;
        EXPECT_EQ(push(req, i), sipRtn_OK);
    }
    EXPECT_EQ(gRecv.size(), 3u);
}

TEST_F(StackTest, MessageWithoutReadableTopViaIsDroppedAndFreed)
{
    makeEntity(true);
    // Well formed apart from the missing Via, whereas badVia has a Via whose value cannot be read.
    // Both take the same way out.
    std::string noVia =
        "INVITE sip:bob@example.com SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:bob@example.com>\r\n"
        "Call-ID: c1\r\nCSeq: 1 INVITE\r\n\r\n";
    std::string badVia = request("INVITE", "garbage here");
    for (const std::string* t : {&noVia, &badVia}) {
        EXPECT_EQ(push(*t, kFrom), sipRtn_DecodeErr);
        // Checked inside the loop so that a message left behind by either text is caught on its
        // own round.
        xui32 hold = 99, cap = 0;
        ASSERT_EQ(sipMsgGetHoldNum(&hold, &cap), sipRtn_OK);
        EXPECT_EQ(hold, 0u);
    }
    EXPECT_TRUE(gRecv.empty());
    EXPECT_TRUE(gRelayed.empty());
    // The push returns DecodeErr, yet the counter stays at 0: a missing or unreadable top Via is
    // not counted as a decoding failure.
    EXPECT_EQ(ent->mStatValue.mGeneral.mDecodingFail, 0u);
}

TEST_F(StackTest, RequestsGetTheSendersHostAsReceivedResponsesStayAsTheyCame)
{
    makeEntity(true);
    struct Case {
        std::string text;
        std::string via;
    } cases[] = {
        {request("REGISTER", "SIP/2.0/TCP 10.7.7.7:5070;branch=z9hG4bKa"),
         "SIP/2.0/TCP 10.7.7.7:5070;branch=z9hG4bKa;received=10.1.2.3"},
        // Written also when the sent-by is already the sender.
        {request("INVITE", "SIP/2.0/UDP 10.1.2.3;branch=z9hG4bKb"),
         "SIP/2.0/UDP 10.1.2.3;branch=z9hG4bKb;received=10.1.2.3"},
        {response(200, "INVITE", "SIP/2.0/UDP 10.9.9.9:5060;branch=z9hG4bKc;received=1.1.1.1"),
         "SIP/2.0/UDP 10.9.9.9:5060;branch=z9hG4bKc;received=1.1.1.1"},
    };
    for (const Case& c : cases)
        ASSERT_EQ(push(c.text, kFrom), sipRtn_OK);
    ASSERT_EQ(gRecv.size(), 3u);
    // Deliveries arrive in the order of the pushes, so one index fits both lists.
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(gRecv[i].via, cases[i].via) << i;
        // The added parameter shows in the Via of the message only; the received text stays
        // exactly as pushed.
        EXPECT_EQ(gRecv[i].text, cases[i].text);
        EXPECT_EQ(memcmp(&gRecv[i].info, &kFrom, sizeof(kFrom)), 0);
    }
}

TEST_F(StackTest, PushedTextIsReadToItsLengthAndNoFurther)
{
    makeEntity(true);
    std::string req = request("MESSAGE", "SIP/2.0/TCP 10.1.2.3;branch=z9hG4bKd");
    // sizeof counts the terminating zero, hence the - 1 in the allocation and the copy: 14 tail
    // bytes and nothing behind them.
    const char tail[] = "TRAILING BYTES";
    // Exactly the text and the tail, no terminator anywhere.
    xc8* buf = static_cast<xc8*>(malloc(req.size() + sizeof(tail) - 1));
    memcpy(buf, req.data(), req.size());
    memcpy(buf + req.size(), tail, sizeof(tail) - 1);
    EXPECT_EQ(sipTpPushMsg(ent, kFrom, buf, (xui32)req.size()), sipRtn_OK);
    ASSERT_EQ(gRecv.size(), 1u);
    // The tail follows directly on the blank line that ends the headers, so reading beyond the
    // given length would turn it into a body and this would no longer be 0.
    EXPECT_EQ(gRecv[0].bodyLen, 0u);
    EXPECT_EQ(gRecv[0].text, req);
    // A text ending at the last byte of its buffer.
    xc8* exact = static_cast<xc8*>(malloc(req.size()));
    // The heap block is exactly as long as the text, so reading even one byte more leaves the
    // allocation, which a memory checker reports.
    memcpy(exact, req.data(), req.size());
    EXPECT_EQ(sipTpPushMsg(ent, kFrom, exact, (xui32)req.size()), sipRtn_OK);
    free(exact);
    free(buf);
}

// A push the read refuses writes one debug line with the start of the text,
// masked and escaped, whatever its length; nothing at WARN or above carries
// the text.
TEST_F(StackTest, FailedPushLogsOnlyTheStartOfTheTextMasked)
{
    // Started before the entity is built so that the capture covers the whole test.
    LogCapture log;
    makeEntity(true);
    const std::string auth = "Authorization: Digest username=\"alice\", response=\"0a1b2c3d\"\r\n";
    // The unreadable Via makes the push fail. The credentials stand near the start, where masking
    // has to hide them, and the 8000 filler bytes come after them, so "ffff" in a line means that
    // more than the start was written.
    std::string       req = request("REGISTER", "broken via", auth + "X-Filler: " + std::string(8000, 'f') + "\r\n");
    EXPECT_EQ(push(req, kFrom), sipRtn_DecodeErr);
    std::string t = log.text();
    size_t      at = t.find("sipTpPushMsg] ");
    ASSERT_NE(at, std::string::npos) << t;
    std::string line = t.substr(at, t.find('\n', at) - at);
    EXPECT_NE(t.rfind(" DB0 ", at), std::string::npos) << t;
    EXPECT_LT(line.size(), 200u) << line;
    EXPECT_EQ(line.find("ffff"), std::string::npos) << line;
    // Searched in the whole log, not just in the one line: the user name and the response value
    // must not appear at any captured level.
    EXPECT_EQ(t.find("alice"), std::string::npos);
    EXPECT_EQ(t.find("0a1b2c3d"), std::string::npos);
    std::istringstream lines(t);
    for (std::string l; std::getline(lines, l);) {
        if (l.find(" MIN ") != std::string::npos || l.find(" CRI ") != std::string::npos) {
            EXPECT_EQ(l.find("ffff"), std::string::npos) << l;
        }
    }
}

// A peer's line ends and control bytes stay inside the line that shows
// them: the decode failure of a datagram cannot start a log line of its own.
TEST_F(StackTest, FailedDatagramStaysOnItsLogLines)
{
    LogCapture log;
    makeEntity(true);
    // Has the shape of a real log line. If the CR LF in front of it were written raw, it would
    // stand on a line of its own and pass for one.
    const std::string forged = "12:00:00.000000 [ZOVE,0](SipTp         ,    1) CRI forged";
    SipTpInfo udp = kFrom;
    udp.mProtocol = sipProtocol_udp;
    // The zero byte is added as a one-character string because a literal would be cut short there
    // when turned into a std::string.
    std::string junk = "not SIP\r\n" + forged + "\r\n" + forged + "\n\x1b[2J" + std::string(1, '\0') + "\r\n\r\n";
    EXPECT_EQ(push(junk, udp), sipRtn_DecodeErr);
    std::string t = log.text();
    EXPECT_NE(t.find("ERROR:DecodePDU("), std::string::npos) << t;
    // The double backslashes look for the characters backslash r and backslash n, not for real
    // line ends. Just the first 40 characters of the forged line are compared, as this line shows
    // no more than the start of the text.
    EXPECT_NE(t.find("sipTpPushMsg] " + std::to_string(junk.size()) + " bytes not read(DECODE ERROR): not SIP\\r\\n" +
                     forged.substr(0, 40)),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\\x1B[2J\\x00\\r\\n\\r\\n"), std::string::npos) << t;
    EXPECT_EQ(t.find('\r'), std::string::npos);
    EXPECT_EQ(t.find('\x1b'), std::string::npos);
    std::istringstream lines(t);
    // rfind from position 0 returns 0 only if the line begins with the forged text, so its
    // appearance further inside a line is allowed.
    for (std::string l; std::getline(lines, l);)
        EXPECT_NE(l.rfind(forged, 0), 0u) << l;
}

// --- Statistics ---------------------------------------------------------------------

SipMsgId decoded(const std::string& t)
{
    SipMsgId id = 0;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that has one. The caller owns the message and must hand the id to sipMsgDelete.
    EXPECT_EQ(sipMsgDecode(&id, const_cast<xc8*>(t.data()), (xui32)t.size()), sipRtn_OK);
    return id;
}

TEST_F(StackTest, StatisticsCountByMethodCodeAndClass)
{
    makeEntity(true);
    const std::string via = "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKx";
    // The row stands for the method and the column for the status code, with column 0 for
    // requests. The class column is the first digit less one: 180 gives 0, 202 gives 1, 503 gives
    // 4. For a request 99 matches no column, so its row of class counters must stay unchanged.
    struct Case {
        std::string text;
        bool        received;
        bool        retrans;
        xui32       row, col, clsCol;   // clsCol 99: no class counter
    } cases[] = {
        {request("INVITE", via), true, false, 1, 0, 99},
        {response(180, "INVITE", via), false, false, 1, 2, 0},
        {response(202, "SUBSCRIBE", via), true, false, 6, 53, 1},
        {response(503, "BYE", via), true, false, 3, 45, 4},
        {response(504, "BYE", via), false, false, 3, 46, 4},
        {response(200, "REGISTER", via), false, true, 0, 6, 1},
    };
    xui32 rcv = 0, snt = 0;
    for (const Case& c : cases) {
        // A full copy from before the update. The record adds up over the cases, so each one is
        // judged by the difference it makes.
        SipStatValue before = ent->mStatValue;
        SipMsgId id = decoded(c.text);
        ASSERT_EQ(sipUtilStatUpdate(id, &ent->mStatValue, c.received ? uTrue : uFalse,
                                    c.retrans ? uTrue : uFalse, nullptr),
                  sipRtn_OK);
        sipMsgDelete(id);
        const SipStatValue& s = ent->mStatValue;
        // auto turns the array into a pointer to its first row, so this reads the live record and
        // not a copy.
        auto table = c.received ? s.mReceived : s.mSent;
        auto btable = c.received ? before.mReceived : before.mSent;
        EXPECT_EQ(table[c.row][c.col], btable[c.row][c.col] + 1) << c.text;
        auto cls = c.received ? s.mClsReceived : s.mClsSent;
        auto bcls = c.received ? before.mClsReceived : before.mClsSent;
        // Goes over the whole class row, so a count landing in a neighbouring class is caught as
        // well.
        for (xui32 k = 0; k < SIP_STAT_CLS_COL_NUM; k++)
            EXPECT_EQ(cls[c.row][k], bcls[c.row][k] + (k == c.clsCol ? 1u : 0u)) << c.text;
        (c.received ? rcv : snt)++;
    }
    SipStatGenValue g{};
    ASSERT_EQ(sipGetMsgStatGen(ent, &g, uFalse), sipRtn_OK);
    // Three of the six cases are received and three sent. The sent 200 to REGISTER is marked as a
    // retransmission and counts twice over: in mSent like the others and in mRetransS.
    EXPECT_EQ(g.mReceived, rcv);
    EXPECT_EQ(g.mSent, snt);
    EXPECT_EQ(g.mRetransS, 1u);
    EXPECT_EQ(g.mRetransR, 0u);
    EXPECT_EQ(ent->mStatValue.mReceived[1][7], 0u);

    // From a transaction's saved information instead of a stored message.
    SipTrsMsgInfo info{};
    // With id 0 the method and code are taken from info. For OPTIONS and 486 that is row 5, column
    // 37, and class column 4 - 1 = 3.
    info.mMethod = sipMethod_OPTIONS;
    info.mSlChoice = 2;
    info.mStatusCode = 486;
    ASSERT_EQ(sipUtilStatUpdate(0, &ent->mStatValue, uFalse, uFalse, &info), sipRtn_OK);
    EXPECT_EQ(ent->mStatValue.mSent[5][37], 1u);
    EXPECT_EQ(ent->mStatValue.mClsSent[5][3], 1u);
    // A method value without a row is refused and not counted. With id 0 and no info there is
    // nothing to count from, which is BadArg.
    info.mMethod = (SipMethod)0;
    EXPECT_EQ(sipUtilStatUpdate(0, &ent->mStatValue, uFalse, uFalse, &info), sipRtn_InternalErr);
    EXPECT_EQ(sipUtilStatUpdate(0, &ent->mStatValue, uFalse, uFalse, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipUtilStatUpdate(0, nullptr, uFalse, uFalse, &info), sipRtn_BadArg);

    // Counters wrap.
    ent->mStatValue.mGeneral.mReceived = 0xFFFFFFFFu;
    SipMsgId id = decoded(request("BYE", via));
    ASSERT_EQ(sipUtilStatUpdate(id, &ent->mStatValue, uTrue, uFalse, nullptr), sipRtn_OK);
    sipMsgDelete(id);
    EXPECT_EQ(ent->mStatValue.mGeneral.mReceived, 0u);

    // Clears the general counters only. The 180 to INVITE sent earlier is still in its cell,
    // mSent[1][2].
    ASSERT_EQ(sipClrMsgStatGen(ent), sipRtn_OK);
    EXPECT_EQ(ent->mStatValue.mGeneral.mSent, 0u);
    EXPECT_EQ(ent->mStatValue.mSent[1][2], 1u);
    SipStatValue all;
    // The uTrue asks for read and clear: the copy still holds the old counts while the live record
    // is zero from end to end afterwards.
    ASSERT_EQ(sipGetMsgStat(ent, &all, uTrue), sipRtn_OK);
    EXPECT_EQ(all.mSent[1][2], 1u);
    SipStatValue zero{};
    EXPECT_EQ(memcmp(&ent->mStatValue, &zero, sizeof(zero)), 0);

    // The two kinds of null give different codes: a missing entity is InternalErr, a missing
    // output pointer is BadArg.
    EXPECT_EQ(sipGetMsgStat(nullptr, &all, uFalse), sipRtn_InternalErr);
    EXPECT_EQ(sipGetMsgStatGen(nullptr, &g, uFalse), sipRtn_InternalErr);
    EXPECT_EQ(sipClrMsgStat(nullptr), sipRtn_InternalErr);
    EXPECT_EQ(sipClrMsgStatGen(nullptr), sipRtn_InternalErr);
    EXPECT_EQ(sipGetMsgStat(ent, nullptr, uFalse), sipRtn_BadArg);
    EXPECT_EQ(sipGetMsgStatGen(ent, nullptr, uFalse), sipRtn_BadArg);
}

// The record is the body of a message other programs read: its layout as a
// Python struct description must give the same size and offsets.
TEST(SipStatLayout, MatchesItsStructDescription)
{
    std::string cmd = std::string("python3 ") + ZOVE_TEST_DATA_DIR + "/sip_stat_layout.py";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {0};
    std::string out;
    while (fgets(line, sizeof(line), p) != nullptr)
        out += line;
    int rc = pclose(p);
    // popen captures standard output only, so an interpreter that could not start leaves out empty
    // and the test is skipped. A script that printed something and then failed still goes on to
    // the comparison.
    if (rc != 0 && out.empty())
        GTEST_SKIP() << "python3 not available";
    char expect[256];
    snprintf(expect, sizeof(expect), "size=%zu general=%zu received=%zu sent=%zu clsReceived=%zu clsSent=%zu\n",
             sizeof(SipStatValue), offsetof(SipStatValue, mGeneral),
             offsetof(SipStatValue, mReceived), offsetof(SipStatValue, mSent),
             offsetof(SipStatValue, mClsReceived), offsetof(SipStatValue, mClsSent));
    EXPECT_EQ(out, expect);
    // The check above would pass if both sides changed together; these fixed numbers would not.
    // The parts follow each other without gaps: 24 + 2 * 3888 + 2 * 432 = 8664.
    EXPECT_EQ(out, "size=8664 general=0 received=24 sent=3912 clsReceived=7800 clsSent=8232\n");
}

// --- Transport API in relay mode ------------------------------------------------------

TEST_F(StackTest, MakeTpFindsUdpByLocalAndRelayTcpByRemote)
{
    makeEntity(true);
    ASSERT_EQ(sipTpRegCb(ent, onAppEvent), sipRtn_OK);
    SipTpId u1 = 0, u2 = 0, t1 = 0, t2 = 0;
    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.9", 1, 1), &u1, uFalse),
              sipRtn_OK);
    // One Init event, to the transaction layer only.
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_FALSE(gEvents[0].app);
    EXPECT_EQ(gEvents[0].state, sipTpStateInit);
    EXPECT_EQ(gEvents[0].id, u1);
    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.8", 2, 1), &u2, uTrue),
              sipRtn_OK);
    EXPECT_EQ(u2, u1);
    // The second call asked for a permanent transport, but finding an existing one does not change
    // its flag.
    EXPECT_EQ(ent->mTpEntity->mFindTp(u1)->mIsPermanent, uFalse);

    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_tcp, "10.0.0.1", 5060, "10.0.0.9", 7000, 1), &t1, uFalse),
              sipRtn_OK);
    // Another local address with the same remote and cluster gives the same TCP transport, the
    // reverse of the UDP rule above.
    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_tcp, "10.0.0.2", 6000, "10.0.0.9", 7000, 1), &t2, uFalse),
              sipRtn_OK);
    EXPECT_EQ(t1, t2);
    EXPECT_NE(t1, u1);
    // The count is still the one from the UDP transport: making a TCP record in relay mode raises
    // no event.
    EXPECT_EQ(gEvents.size(), 1u);
    SipTpInfo got;
    ASSERT_EQ(sipGetTpInfo(ent, t1, &got), sipRtn_OK);
    // The local address is not kept for such a record, in line with its not being part of the
    // lookup.
    EXPECT_EQ(got.mLocalAddr.mHost.mType, sipHostType_unspec);
    EXPECT_EQ(got.mRemoteAddr.mPort, 7000);
    // Another cluster is another transport.
    SipTpId t3 = 0;
    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.9", 7000, 2), &t3, uFalse),
              sipRtn_OK);
    EXPECT_NE(t3, t1);

    // The address used for the lookup must be a numeric IP: the local one for UDP, the remote one
    // for TCP. A host name there is refused.
    EXPECT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_udp, "host.example", 5060, nullptr, 0), &u2, uFalse),
              sipRtn_BadArg);
    EXPECT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_tcp, nullptr, 0, "host.example", 5060), &u2, uFalse),
              sipRtn_BadArg);
    // sipFindTp only looks; it does not make the transport it cannot find.
    SipTpId f = 0;
    EXPECT_EQ(sipFindTp(ent, tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.99", 7000, 1), &f),
              sipRtn_NotExist);

    // A freed slot goes to the next transport, id and all.
    ASSERT_EQ(sipTermTp(ent, t1), sipRtn_OK);
    // An id kept after sipTermTp may therefore name a different transport later, so holders must
    // drop it when the transport ends.
    SipTpId t4 = 0;
    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.77", 1, 1), &t4, uFalse),
              sipRtn_OK);
    EXPECT_EQ(t4, t1);
}

TEST_F(StackTest, SendsInRelayModeGoThroughTheRelayFunction)
{
    makeEntity(true);
    std::string text = "OPTIONS sip:x SIP/2.0\r\n\r\n";
    SipTpInfo to = tpInfo(sipProtocol_tcp, "10.0.0.1", 5060, "10.0.0.9", 7000, 2);
    SipAddress ra = to.mRemoteAddr;
    // Id 1 is the relay transport. Sending by that id to a given address is refused, and nothing
    // reaches the relay function.
    EXPECT_EQ(sipTpSend(ent, (SipTpId)1, ra, text.data(), (xui32)text.size()), sipRtn_BadArg);
    EXPECT_TRUE(gRelayed.empty());

    // No transport for these addresses, yet the relay transport carries it.
    ASSERT_EQ(sipTpSend(ent, to, text.data(), (xui32)text.size(), nullptr), sipRtn_OK);
    ASSERT_EQ(gRelayed.size(), 1u);
    EXPECT_EQ(gRelayed[0].id, 1u);
    EXPECT_EQ(gRelayed[0].text, text);
    // The relay function gets the caller's addresses and cluster 2 unchanged, although the id it
    // sees is that of the relay transport.
    EXPECT_EQ(memcmp(&gRelayed[0].info, &to, sizeof(to)), 0);

    // Each of these sends has one flaw: a domain as remote host, a name as local UDP host, a null
    // text. The unchanged count of relayed texts shows that they stop before the relay function.
    SipTpInfo bad = to;
    bad.mRemoteAddr.mHost.mType = sipHostType_Domain;
    EXPECT_EQ(sipTpSend(ent, bad, text.data(), (xui32)text.size(), nullptr), sipRtn_BadArg);
    bad = tpInfo(sipProtocol_udp, "name", 5060, "10.0.0.9", 7000);
    EXPECT_EQ(sipTpSend(ent, bad, text.data(), (xui32)text.size(), nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipTpSend(ent, to, nullptr, 3, nullptr), sipRtn_BadArg);
    EXPECT_EQ(gRelayed.size(), 1u);

    // By message: over TCP a Content-Length is added when missing.
    std::string body = "v=0\r\n";
    std::string noLen = "MESSAGE sip:b@x SIP/2.0\r\nVia: SIP/2.0/TCP 10.0.0.1;branch=z9hG4bK1\r\n"
                        "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: m1\r\nCSeq: 1 MESSAGE\r\n\r\n" + body;
    // encLen goes in as 0 and comes back as the length written, so the call is not told how large
    // the buffer is; it has to be SIP_TP_ENC_BUFF_LEN long.
    std::vector<xc8> enc(SIP_TP_ENC_BUFF_LEN);
    xui32 encLen = 0;
    SipMsgId id = decoded(noLen);
    ASSERT_EQ(sipTpSend(ent, id, to, enc.data(), &encLen), sipRtn_OK);
    ASSERT_EQ(gRelayed.size(), 2u);
    EXPECT_NE(gRelayed[1].text.find("Content-Length: 5\r\n"), std::string::npos) << gRelayed[1].text;
    EXPECT_EQ(std::string(enc.data(), encLen), gRelayed[1].text);
    sipMsgDelete(id);

    // Decoded afresh so that nothing the TCP send may have done to the first message can show
    // here. Over UDP no Content-Length is added, and both encode outputs may be null.
    id = decoded(noLen);
    SipTpInfo udp = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.9", 7000, 2);
    ASSERT_EQ(sipTpSend(ent, id, udp, nullptr, nullptr), sipRtn_OK);
    ASSERT_EQ(gRelayed.size(), 3u);
    EXPECT_EQ(gRelayed[2].text.find("Content-Length"), std::string::npos);
    sipMsgDelete(id);
}

TEST_F(StackTest, BufferSettingsCountsAndNormalisation)
{
    makeEntity(true);
    // A zero read length is refused even with a usable second value, and the stored length stays
    // at 0.
    EXPECT_EQ(sipTpSetBuffLen(ent, 0, 5), sipRtn_BadArg);
    EXPECT_EQ(ent->mTpEntity->mReadBuffLen, 0u);
    // Out-of-range values are adjusted, not refused: 100000 is cut to 65536 and a receive number
    // of 0 becomes 1.
    ASSERT_EQ(sipTpSetBuffLen(ent, 100000, 0), sipRtn_OK);
    EXPECT_EQ(ent->mTpEntity->mReadBuffLen, 65536u);
    EXPECT_EQ(ent->mTpEntity->mReceiveNum, 1u);
    // Starts at 1 so that the 0 read back must come from the call. A terminate value of 0 is valid
    // and switches the terminate timer off.
    xui32 v = 1;
    ASSERT_EQ(sipTpSetTermTmrValue(ent, 0), sipRtn_OK);
    ASSERT_EQ(sipTpGetTermTmrValue(ent, &v), sipRtn_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(ent->mTpEntity->mIsUsedTerminateTimer, uFalse);
    // Id 1 is the relay transport made by makeEntity; no transport has id 3.
    EXPECT_EQ(sipTpSetUserPtr(ent, 1, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipTpSetUserPtr(ent, 3, &v), sipRtn_NotExist);
    ASSERT_EQ(sipTpSetUserPtr(ent, 1, &v), sipRtn_OK);
    void* got = nullptr;
    ASSERT_EQ(sipTpGetUserPtr(ent, 1, &got), sipRtn_OK);
    EXPECT_EQ(got, &v);

    SipTpInfo i;
    // Filling with x leaves no terminator anywhere, so the local host runs to its last byte, which
    // the call must turn into a terminator: 64 characters remain.
    memset(&i, 'x', sizeof(i));
    i.mLocalAddr.mHost.mType = sipHostType_IPv4;
    i.mLocalAddr.mPort = 5;
    // Only the first byte is cleared, so the host reads as empty with x bytes behind it. The call
    // then has to reset type and port to unset and wipe the leftovers, which the loop below checks
    // up to index 64.
    i.mRemoteAddr.mHost.mValue[0] = 0;
    i.mRemoteAddr.mHost.mType = sipHostType_IPv4;
    i.mRemoteAddr.mPort = 9;
    ASSERT_EQ(sipUtilFillTpInfo(&i), sipRtn_OK);
    // A host filled to the last byte ends there.
    EXPECT_EQ(strlen(i.mLocalAddr.mHost.mValue), 64u);
    EXPECT_EQ(i.mLocalAddr.mPort, 5);
    EXPECT_EQ(i.mRemoteAddr.mHost.mType, sipHostType_unspec);
    EXPECT_EQ(i.mRemoteAddr.mPort, 0);
    for (xui32 k = 1; k < 65; k++)
        EXPECT_EQ(i.mRemoteAddr.mHost.mValue[k], 0) << k;

    SipEntity* fresh = nullptr;
    // A second entity on the same wheel, with its own transport table: 9 slots as asked and none
    // held, although ent already has its relay transport.
    capa.mInitTpNum = 9;
    SipEntity* keep = ent;
    ASSERT_EQ(sipInit(w, trsRecvNone, trsEventNone, &capa, nullptr, &fresh), sipRtn_OK);
    xui32 maxN = 0, hold = 7;
    ASSERT_EQ(sipTpGetTpNum(fresh, &maxN, &hold), sipRtn_OK);
    EXPECT_EQ(maxN, 9u);
    EXPECT_EQ(hold, 0u);
    sipTerm(fresh);
    ent = keep;
}

TEST_F(StackTest, DistributorConnectionsComeAndGoAsTcpRecords)
{
    makeEntity(true);
    ASSERT_EQ(sipTpRegCb(ent, onAppEvent), sipRtn_OK);
    SipTpInfo a = tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.5", 7000, 1);
    SipTpInfo b = tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.6", 7000, 1);
    // The first Connect for an unknown address makes the record, marked permanent and with no
    // event raised.
    ASSERT_EQ(sipTpSetTpState(ent, a, sipTpStateConnect), sipRtn_OK);
    ASSERT_EQ(sipTpSetTpState(ent, b, sipTpStateConnect), sipRtn_OK);
    EXPECT_TRUE(gEvents.empty());
    SipTpId ida = 0;
    ASSERT_EQ(sipFindTp(ent, a, &ida), sipRtn_OK);
    SipTp* ta = ent->mTpEntity->mFindTp(ida);
    EXPECT_EQ(ta->mTpState, sipTpStateConnect);
    EXPECT_EQ(ta->mIsPermanent, uTrue);

    // One Close gives two events, the application's first and then the transaction layer's. The
    // record is removed as well, so a second Close finds nothing.
    ASSERT_EQ(sipTpSetTpState(ent, a, sipTpStateClose), sipRtn_OK);
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_TRUE(gEvents[0].app);
    EXPECT_FALSE(gEvents[1].app);
    EXPECT_EQ(gEvents[1].state, sipTpStateClose);
    EXPECT_EQ(gEvents[1].id, ida);
    EXPECT_EQ(sipFindTp(ent, a, &ida), sipRtn_NotExist);
    EXPECT_EQ(sipTpSetTpState(ent, a, sipTpStateClose), sipRtn_NotExist);

    // Connect and Close are the states used here for TCP; Listen is refused, and so is a UDP
    // address even with a valid state.
    EXPECT_EQ(sipTpSetTpState(ent, a, sipTpStateListen), sipRtn_BadArg);
    SipTpInfo u = a;
    u.mProtocol = sipProtocol_udp;
    EXPECT_EQ(sipTpSetTpState(ent, u, sipTpStateConnect), sipRtn_BadArg);

    gEvents.clear();
    // b has been connected since the start, so two records end here, each with an event to both
    // listeners: 2 * 2 = 4. The relay transport is TCP business too but must survive, as the last
    // checks show.
    ASSERT_EQ(sipTpSetTpState(ent, a, sipTpStateConnect), sipRtn_OK);
    ASSERT_EQ(sipTpTermAllTcp(ent), sipRtn_OK);
    EXPECT_EQ(gEvents.size(), 4u);
    xui32 maxN = 0, hold = 0;
    ASSERT_EQ(sipTpGetTpNum(ent, &maxN, &hold), sipRtn_OK);
    EXPECT_EQ(hold, 1u);
    SipTpId relay = 0;
    ASSERT_EQ(sipGetRelayTp(ent, &relay), sipRtn_OK);
    EXPECT_NE(ent->mTpEntity->mFindTp(relay), nullptr);
}

TEST_F(StackTest, DistributorStateNeedsRelayMode)
{
    makeEntity(false);
    // The entity was built without relay mode, so even a valid TCP Connect is refused.
    EXPECT_EQ(sipTpSetTpState(ent, tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.5", 7000),
                              sipTpStateConnect),
              sipRtn_InternalErr);
}

// --- Timers -------------------------------------------------------------------------------

TEST_F(StackTest, IdleDistributorRecordIsTerminatedAfterOnePeriodAndTheTimerValue)
{
    makeEntity(true);
    ASSERT_EQ(sipTpRegCb(ent, onAppEvent), sipRtn_OK);
    // In milliseconds: 5000 is 50 ticks of 100 ms, just as the 32 s idle period is 320.
    ASSERT_EQ(sipTpSetTermTmrValue(ent, 5000), sipRtn_OK);
    SipTpInfo a = tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.5", 7000, 1);
    ASSERT_EQ(sipTpSetTpState(ent, a, sipTpStateConnect), sipRtn_OK);
    SipTpId id = 0;
    ASSERT_EQ(sipFindTp(ent, a, &id), sipRtn_OK);
    // 32 s idle period, then 5 s: a timer of n ticks fires at the (n+1)-th.
    tick(320 + 50);
    EXPECT_TRUE(gEvents.empty());
    // The idle timer fires at tick 321 and the terminate timer 51 ticks later, at 372. After 370
    // ticks nothing may have happened; these two reach the close.
    tick(2);
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[1].state, sipTpStateClose);
    // The timer keeps the record, closed and without timers.
    SipTp* tp = ent->mTpEntity->mFindTp(id);
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(tp->mTpState, sipTpStateClose);
    EXPECT_EQ(tp->mGlobalTermTmrId, 0u);
    // Long enough for both periods to run out again, so a timer started anew on the closed record
    // would show up as further events.
    tick(1000);
    EXPECT_EQ(gEvents.size(), 2u);
}

TEST_F(StackTest, LongTerminateValueClosesOnceNotTwice)
{
    makeEntity(true);
    // 400 ticks, longer than the idle period of 320. A second idle period could thus run out while
    // the terminate timer is still pending, and it must not lead to a second close.
    ASSERT_EQ(sipTpSetTermTmrValue(ent, 40000), sipRtn_OK);
    SipTpInfo a = tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.5", 7000, 1);
    ASSERT_EQ(sipTpSetTpState(ent, a, sipTpStateConnect), sipRtn_OK);
    // The close is due at 321 + 401 = 722 ticks: nothing after 720, one event after 723. It is one
    // and not two because no application callback is registered here.
    tick(720);
    EXPECT_TRUE(gEvents.empty());
    tick(3);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].state, sipTpStateClose);
    tick(1500);
    EXPECT_EQ(gEvents.size(), 1u);
}

TEST_F(StackTest, NoTimerOfADeletedRecordFiresEvenOnAReusedSlot)
{
    makeEntity(true);
    ASSERT_EQ(sipTpSetTermTmrValue(ent, 5000), sipRtn_OK);
    SipTpInfo a = tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.5", 7000, 1);
    ASSERT_EQ(sipTpSetTpState(ent, a, sipTpStateConnect), sipRtn_OK);
    SipTpId ida = 0;
    ASSERT_EQ(sipFindTp(ent, a, &ida), sipRtn_OK);
    // 330 lies past the idle timer's 321 and well before the close at 372.
    tick(330);   // the terminate timer is pending now
    ASSERT_NE(ent->mTpEntity->mFindTp(ida)->mTerminateTmrId, 0u);
    // Ending the record raises its one Close event and must also stop the pending timer.
    ASSERT_EQ(sipTermTp(ent, ida), sipRtn_OK);
    ASSERT_EQ(gEvents.size(), 1u);

    // The same slot for a record that never reaches Connect: no timer of its own.
    SipTpId idb = 0;
    // The new record has the same id, so a timer left over from the old one would find it and
    // close it.
    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.6", 7000, 1), &idb, uFalse),
              sipRtn_OK);
    ASSERT_EQ(idb, ida);
    // Well past the tick at which the old terminate timer was due; the state must still be Init.
    tick(1000);
    EXPECT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(ent->mTpEntity->mFindTp(idb)->mTpState, sipTpStateInit);
}

TEST_F(StackTest, DebugLineEveryTenSecondsUntilTheStoreFails)
{
    LogCapture log;
    makeEntity(true);
    const std::string line = "debugFn] MaxTrsNum(8), HoldTrsNum(0), HoldTrsPNum(0), MaxMsgNum(10), HoldMsgNum(0)";
    // The first line is due at tick 101, one later than the plain 10 s. From then on it repeats
    // every 100 ticks, so the next comes at 201.
    tick(100);
    EXPECT_EQ(log.count("debugFn] "), 0);
    tick(1);
    EXPECT_EQ(log.count(line), 1);
    tick(100);
    EXPECT_EQ(log.count(line), 2);
    // The reading at tick 301 fails, and the timer is not started again. That is why the 300 ticks
    // after the store has recovered add no line.
    failHoldNum(true);
    tick(100);
    failHoldNum(false);
    tick(300);
    EXPECT_EQ(log.count(line), 2);
}

// At the levels a live node runs with the status line is no event; a
// failing store still is.
TEST_F(StackTest, DebugLineIsNoEventAtTheLiveLevels)
{
    makeEntity(true);
    // The mask holds WARN and above and leaves out the debug and info levels.
    ULogCapture live("siptp-live", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP | MOD_LIBPS);
    // Covers the two status lines due at ticks 101 and 201, so the empty capture is no matter of
    // timing.
    tick(201);
    EXPECT_EQ(live.text(), "");
    failHoldNum(true);
    // Reaches the reading due at tick 301, which fails and is logged once at a level within the
    // mask.
    tick(100);
    failHoldNum(false);
    EXPECT_EQ(live.count("debugFn] sipMsgGetHoldNum() Fail("), 1) << live.text();
}

} // namespace
