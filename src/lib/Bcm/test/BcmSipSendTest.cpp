// Requests and responses handed to the stack outside a dialog, on the
// call-model test kit: who holds the message after each outcome, the
// context id on the transaction, the text that leaves.
#include "Bcm/BcmSipSend.h"

#include <cstdint>

#include "BcmTestKit.h"

namespace {

using bcmtest::CallModelTest;
using bcmtest::dataPath;
using bcmtest::isHeld;
using siptest::gRelayed;

constexpr BcmBcsmId kCtx = 0x1234000000000042ULL;

class SipSendTest : public CallModelTest {
protected:
    void SetUp() override
    {
        CallModelTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(startNode(bcmtest::IpStack::v4));
    }
    SipTpInfo peer() const { return peerTp("127.0.0.2", 5060); }

    // A request from the peer, its server transaction handed to the user.
    SipTrsId serverTrs()
    {
        EXPECT_EQ(pushFile(dataPath("send/message_in.sip"), "127.0.0.2", 5060), sipRtn_OK);
        EXPECT_EQ(bcmtest::gAppRecv.size(), 1u);
        return bcmtest::gAppRecv.empty() ? 0 : bcmtest::gAppRecv.back().trsId;
    }
};

TEST_F(SipSendTest, RequestOfTheWrongKindOrArgumentsStaysWithTheCaller)
{
    SipMsgId  ok = loadFile(dataPath("send/ok.sip"));
    SipMsgId  req = loadFile(dataPath("send/message.sip"));
    SipTpInfo tp = peer();
    SipTrsId  trs = 77;
    struct Case {
        const char* name;
        SipEntity*  ent;
        SipMsgId    msg;
        SipTpInfo*  tp;
        SipTrsId*   trs;
    } cases[] = {
        {"response", ent, ok, &tp, &trs},
        {"no message id", ent, 0, &tp, &trs},
        {"no entity", nullptr, req, &tp, &trs},
        {"no transport", ent, req, nullptr, &trs},
        {"no id output", ent, req, &tp, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(bcmSndSipReq(c.ent, c.msg, c.tp, c.trs, kCtx, uTrue, nullptr));
        EXPECT_EQ(trs, 77u);
    }
    EXPECT_TRUE(isHeld(ok));
    EXPECT_TRUE(isHeld(req));
    EXPECT_TRUE(gRelayed.empty());
}

TEST_F(SipSendTest, SentRequestCarriesTheContextIdToItsAnswer)
{
    SipMsgId  req = loadFile(dataPath("send/message.sip"));
    SipTpInfo tp = peer();
    SipTrsId  trs = 0;
    ASSERT_TRUE(bcmSndSipReq(ent, req, &tp, &trs, kCtx, uTrue, nullptr));
    ASSERT_NE(trs, 0u);
    void* ptr = nullptr;
    ASSERT_EQ(sipTrsGetTrUserPtr(ent, trs, &ptr), sipRtn_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr), kCtx);
    ASSERT_EQ(gRelayed.size(), 1u);
    EXPECT_EQ(gRelayed[0].text.rfind("MESSAGE sip:bob@home.test SIP/2.0\r\n", 0), 0u) << gRelayed[0].text;
    EXPECT_EQ(std::string(gRelayed[0].info.mRemoteAddr.mHost.mValue), "127.0.0.2");

    // The answer finds the transaction, and through it the context.
    ASSERT_EQ(pushText(bcmtest::answerOf(gRelayed[0].text, 200, "OK"), "127.0.0.2", 5060), sipRtn_OK);
    ASSERT_EQ(bcmtest::gAppRecv.size(), 1u);
    EXPECT_EQ(bcmtest::gAppRecv[0].trsId, trs);
    ptr = nullptr;
    ASSERT_EQ(sipTrsGetTrUserPtr(ent, bcmtest::gAppRecv[0].trsId, &ptr), sipRtn_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr), kCtx);
}

// A send the stack refuses (a transport it has no way to) and a transaction
// it cannot create (no application handler): the message is gone only when
// the caller asked for it, and no transaction is left behind.
TEST_F(SipSendTest, FailedSendDeletesOnlyWhenAsked)
{
    auto heldTrs = [&] {
        xui32 max = 0, held = 0, keys = 0;
        EXPECT_EQ(sipTrsGetTrsNum(ent, &max, &held, &keys), sipRtn_OK);
        return held;
    };
    const xui32 before = heldTrs();
    struct Case {
        const char* name;
        bool        create;   // else the send fails
        Boolean     del;
    } cases[] = {
        {"send, delete", false, uTrue},
        {"send, keep", false, uFalse},
        {"create, delete", true, uTrue},
        {"create, keep", true, uFalse},
    };
    SipTrsEventFn events = ent->mTrsEntity->mTrsEventFn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SipMsgId  req = loadFile(dataPath("send/message.sip"));
        SipTpInfo tp = c.create ? peer() : peerTp("127.0.0.2", 5060, sipProtocol_sctp);
        if (c.create)
            ent->mTrsEntity->mTrsEventFn = nullptr;
        SipTrsId trs = 77;
        EXPECT_FALSE(bcmSndSipReq(ent, req, &tp, &trs, kCtx, c.del, nullptr));
        ent->mTrsEntity->mTrsEventFn = events;
        EXPECT_EQ(trs, 77u);
        EXPECT_EQ(heldTrs(), before);
        EXPECT_EQ(isHeld(req), !c.del);
        if (isHeld(req))
            sipMsgDelete(req);
    }
    EXPECT_TRUE(gRelayed.empty());
}

TEST_F(SipSendTest, ResponseSendRefusesARequestWhateverTheFlag)
{
    SipTrsId trs = serverTrs();
    ASSERT_NE(trs, 0u);
    SipMsgId req = loadFile(dataPath("send/message.sip"));
    for (Boolean del : {uTrue, uFalse}) {
        EXPECT_FALSE(bcmSndSipRsp(ent, req, trs, del, nullptr));
        EXPECT_TRUE(isHeld(req));
    }
    EXPECT_FALSE(bcmSndSipRsp(ent, req, 0, uTrue, nullptr));
    EXPECT_TRUE(isHeld(req));
    EXPECT_TRUE(gRelayed.empty());
}

TEST_F(SipSendTest, FinalResponseByStatusCode)
{
    SipTrsId trs = serverTrs();
    ASSERT_NE(trs, 0u);
    xui32 held = 0;
    ASSERT_EQ(sipMsgGetHoldNum(&held, nullptr), sipRtn_OK);
    EXPECT_FALSE(bcmSndSipFinalRsp(ent, trs, 0, nullptr));
    EXPECT_FALSE(bcmSndSipFinalRsp(ent, 0, 483, nullptr));
    EXPECT_FALSE(bcmSndSipFinalRsp(nullptr, trs, 483, nullptr));
    xui32 after = 0;
    ASSERT_EQ(sipMsgGetHoldNum(&after, nullptr), sipRtn_OK);
    EXPECT_EQ(after, held);
    EXPECT_TRUE(gRelayed.empty());

    ASSERT_TRUE(bcmSndSipFinalRsp(ent, trs, 483, nullptr));
    ASSERT_EQ(gRelayed.size(), 1u);
    EXPECT_EQ(gRelayed[0].text.rfind("SIP/2.0 483 Too Many Hops\r\n", 0), 0u) << gRelayed[0].text;
    EXPECT_EQ(bcmtest::headerOf(gRelayed[0].text, "Call-ID"), "send-in-1@home.test");
    // Answered as the request's UAS: the To carries a tag of our own.
    EXPECT_NE(bcmtest::headerOf(gRelayed[0].text, "To").find(";tag="), std::string::npos) << gRelayed[0].text;
}

// A response the stack cannot send (too long for the transaction's buffer)
// is deleted only when asked.
TEST_F(SipSendTest, ResponseSendFailureDeletesWhenAsked)
{
    SipTrsId trs = serverTrs();
    ASSERT_NE(trs, 0u);
    std::string body(SIP_TRS_ENC_BUFF_LEN, 'b');
    for (Boolean del : {uTrue, uFalse}) {
        SipMsgId rsp = 0;
        ASSERT_EQ(sipTrsMakeResponse(ent, 500, trs, &rsp, nullptr), sipRtn_OK);
        ASSERT_EQ(sipMsgSetBody(rsp, SipMsgBody{body.data(), (xui32)body.size()}), sipRtn_OK);
        EXPECT_FALSE(bcmSndSipRsp(ent, rsp, trs, del, nullptr));
        EXPECT_EQ(isHeld(rsp), !del);
    }
    EXPECT_TRUE(gRelayed.empty());
}

// A second final answer, which the transaction no longer takes, is
// reported as not sent: deleted when asked, else left to the caller; the
// first answer stays the only one out.
TEST_F(SipSendTest, AnswerTheTransactionRefusesIsReportedNotSent)
{
    SipTrsId trs = serverTrs();
    ASSERT_NE(trs, 0u);
    ASSERT_TRUE(bcmSndSipFinalRsp(ent, trs, 486, nullptr));
    ASSERT_EQ(gRelayed.size(), 1u);
    for (Boolean del : {uTrue, uFalse}) {
        SipMsgId rsp = 0;
        ASSERT_EQ(sipTrsMakeResponse(ent, 200, trs, &rsp, nullptr), sipRtn_OK);
        EXPECT_FALSE(bcmSndSipRsp(ent, rsp, trs, del, nullptr));
        EXPECT_EQ(isHeld(rsp), !del);
        if (!del)
            sipMsgDelete(rsp);
    }
    EXPECT_EQ(gRelayed.size(), 1u);
}

// The node's own address toward a next hop of each family, on each stack:
// in single-stack IPv6 the address is mMyIP (mMyIP6 stays empty there); a
// family the node lacks gives mMyIP and one MIN line.
TEST_F(CallModelTest, OwnAddressByPeerFamily)
{
    ULogCapture log("bcmsend", LOG_MIN, MOD_APP);
    using bcmtest::IpStack;
    struct Case {
        IpStack     stack;
        B_ipVer     peer;
        const char* want;
        B_ipVer     wantVer;
    } cases[] = {
        {IpStack::v4, ipVer_v4, bcmtest::kMyIP4, ipVer_v4},
        {IpStack::dual, ipVer_v4, bcmtest::kMyIP4, ipVer_v4},
        {IpStack::dual, ipVer_v6, bcmtest::kMyIP6, ipVer_v6},
        {IpStack::v6, ipVer_v6, bcmtest::kMyIP6, ipVer_v6},
        {IpStack::v4, ipVer_v6, bcmtest::kMyIP4, ipVer_v4},
        {IpStack::v6, ipVer_v4, bcmtest::kMyIP6, ipVer_v6},
        {IpStack::v4, ipVer_v6, bcmtest::kMyIP4, ipVer_v4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.stack << " peer " << STR_B_ipVer(c.peer));
        setNode(c.stack);
        B_ipVer ver = ipVer_none;
        EXPECT_STREQ(bcmUtilGetMyIPForPeer(c.peer, &ver), c.want);
        EXPECT_EQ(ver, c.wantVer);
        EXPECT_STREQ(bcmUtilGetMyIPForPeer(c.peer), c.want);
    }
    EXPECT_EQ(log.count("<bcmUtilGetMyIPForPeer> : no own"), 1) << log.text();
}

} // namespace
