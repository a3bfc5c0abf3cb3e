// Registration of the dialog layer's usages and its receive path on the
// stack's transaction kit: new dialogs, the usage of a message, refusals,
// forked responses and dialogs named by a digest nonce.
#include "DlgRouteKit.h"
#include "UDnsName.h"
#include "SipDlgLayerTestUtil.h"

namespace {

using namespace dlgtest;
using siptest::gSent;

// --- Registration ---------------------------------------------------------------------------------

TEST_F(LayerTest, RegistrationHooksTheStackOnceAndKeepsTheFirstCallbacks)
{
    SipDlgEntity* layer = SipDlgEntity::sGetInstance();
    ASSERT_EQ(registerUsage<sipDlgUsage_Call>(ent), sipRtn_OK);
    EXPECT_EQ(layer->mSipEntity, ent);
    EXPECT_NE(te->mTrsRecvFn4D, nullptr);
    EXPECT_NE(te->mTrsTraceFn4D, nullptr);
    EXPECT_TRUE(te->mAutoAckReSend);
    EXPECT_TRUE(te->mAuto2xxReSend);
    // A second usage does not hook again.
    te->mTrsRecvFn4D = siptest::recvOf<sipUserType_Dialog>;
    EXPECT_EQ(registerUsage<sipDlgUsage_Subscription>(ent, false), sipRtn_OK);
    EXPECT_EQ(te->mTrsRecvFn4D, siptest::recvOf<sipUserType_Dialog>);
    EXPECT_TRUE(layer->mUsage[sipDlgUsage_Subscription].mIsUsed);
    EXPECT_EQ(layer->mUsage[sipDlgUsage_Subscription].mTraceFn, nullptr);

    // The same usage again keeps its first callbacks.
    EXPECT_EQ(sipDlgMgrInit(ent, sipDlgUsage_Call, Usages::onMsg<sipDlgUsage_Subscription>,
                            Usages::onEvent<sipDlgUsage_Call>, Usages::onTrsEvent<sipDlgUsage_Call>, nullptr),
              sipRtn_Already);
    EXPECT_EQ(layer->mUsage[sipDlgUsage_Call].mMsgRecvFn, Usages::onMsg<sipDlgUsage_Call>);
    // Another entity changes nothing.
    SipEntity* other = reinterpret_cast<SipEntity*>(&appPtr);
    EXPECT_EQ(registerUsage<sipDlgUsage_Call>(other), sipRtn_InvalParam);
    EXPECT_EQ(layer->mSipEntity, ent);

    for (SipDlgUsage u : {sipDlgUsage_None, sipDlgUsage_Max}) {
        EXPECT_EQ(sipDlgMgrInit(ent, u, Usages::onMsg<sipDlgUsage_Call>, Usages::onEvent<sipDlgUsage_Call>,
                                Usages::onTrsEvent<sipDlgUsage_Call>, nullptr),
                  sipRtn_BadArg);
        EXPECT_EQ(sipDlgMgrTerm(u), sipRtn_BadArg);
    }
    EXPECT_EQ(sipDlgMgrInit(ent, sipDlgUsage_Call, nullptr, Usages::onEvent<sipDlgUsage_Call>,
                            Usages::onTrsEvent<sipDlgUsage_Call>, nullptr),
              sipRtn_BadArg);

    // Off and on again.
    EXPECT_EQ(sipDlgMgrTerm(sipDlgUsage_Call), sipRtn_OK);
    EXPECT_FALSE(layer->mUsage[sipDlgUsage_Call].mIsUsed);
    EXPECT_EQ(registerUsage<sipDlgUsage_Call>(ent, false), sipRtn_OK);
    EXPECT_TRUE(layer->mUsage[sipDlgUsage_Call].mIsUsed);
}

TEST_F(LayerTest, AFailedHookLeavesNoEntitySoTheNextRegistrationRetries)
{
    // An entity without a transaction layer refuses the hook.
    SipTrsEntity* saved = ent->mTrsEntity;
    ent->mTrsEntity = nullptr;
    EXPECT_EQ(registerUsage<sipDlgUsage_Call>(ent), sipRtn_InternalErr);
    ent->mTrsEntity = saved;
    EXPECT_EQ(SipDlgEntity::sGetInstance()->mSipEntity, nullptr);
    EXPECT_FALSE(SipDlgEntity::sGetInstance()->mUsage[sipDlgUsage_Call].mIsUsed);
    ASSERT_EQ(registerUsage<sipDlgUsage_Call>(ent), sipRtn_OK);
    EXPECT_EQ(te->mUserPtr4D, SipDlgEntity::sGetInstance());
}

TEST_F(LayerTest, OperationsCheckTheirArgumentsAndTheirDialog)
{
    ASSERT_EQ(registerUsage<sipDlgUsage_Call>(ent), sipRtn_OK);
    SipDlgCreateInfo ci{};
    strcpy(ci.mCallID, "ops@x.test");
    strcpy(ci.mLocalTag, "me");
    SipDlgId id = 0;
    EXPECT_EQ(sipDlgCreate(nullptr, sipDlgUsage_Call, 1, peer(), &ci), sipRtn_BadArg);
    EXPECT_EQ(sipDlgCreate(&id, sipDlgUsage_None, 1, peer(), &ci), sipRtn_BadArg);
    ASSERT_EQ(sipDlgCreate(&id, sipDlgUsage_Call, 1, peer(), &ci), sipRtn_OK);
    EXPECT_EQ(sipDlgBindUsage(id, sipDlgUsage_Call, 9), sipRtn_Already);
    EXPECT_EQ(sipDlgBindUsage(id, sipDlgUsage_Max, 9), sipRtn_BadArg);
    EXPECT_EQ(sipDlgRebindUsage(id, sipDlgUsage_Call, 9), sipRtn_OK);
    EXPECT_EQ(dialog(id)->mCallUsage, 9u);
    SipDlgId copy = 0;
    EXPECT_EQ(sipDlgCopy(id, &copy, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipDlgCopy(id, nullptr, ci.mLocalTag), sipRtn_BadArg);
    EXPECT_EQ(used(kClust), 1u);
    SipMsgId   m = 0;
    SipDlgInfo info{};
    EXPECT_EQ(sipDlgMakeReq(id, sipMethod_INFO, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipDlgMakeResp(id, sipMethod_INFO, 200, nullptr, 1, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipDlgGetInfo(id, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipDlgSetLocalTargetURI(id, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipDlgSetLocalTag(id, nullptr), sipRtn_BadArg);

    // An id whose slot serves another dialog by now names no dialog.
    ASSERT_EQ(sipDlgTerm(id), sipRtn_OK);
    gSec++;
    SipDlgId other = 0;
    ASSERT_EQ(sipDlgCreate(&other, sipDlgUsage_Call, 2, peer(), &ci), sipRtn_OK);
    EXPECT_NE(other, id);
    EXPECT_EQ(sipDlgTerm(id), sipRtn_NotExist);
    EXPECT_EQ(sipDlgGetInfo(id, &info), sipRtn_NotExist);
    EXPECT_EQ(sipDlgMakeReq(id, sipMethod_INFO, &m), sipRtn_NotExist);
    EXPECT_EQ(sipDlgUnbindUsage(id, sipDlgUsage_Call), sipRtn_NotExist);
    EXPECT_EQ(sipDlgGetInfo(other, &info), sipRtn_OK);
    // Unbinding the last usage deletes the dialog.
    EXPECT_EQ(sipDlgUnbindUsage(other, sipDlgUsage_Call), sipRtn_OK);
    EXPECT_EQ(used(kClust), 0u);
}

// --- Receive: new dialogs and usages ------------------------------------------------------------------

class RecvTest : public LayerTest {
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        ASSERT_EQ(registerUsage<sipDlgUsage_Call>(ent), sipRtn_OK);
    }
    // What this side's own call to a@x.test, Call-ID callId, is created with.
    static SipDlgCreateInfo outgoing(const char* callId)
    {
        return createInfo(callId, "me", "<sip:b@10.0.0.1>", "<sip:a@x.test>", "<sip:b@10.0.0.1>", "sip:a@10.0.0.2");
    }
};

TEST_F(RecvTest, AnInitialInviteIsCreatedBoundBookedTracedThenDelivered)
{
    SipDlgTrs* bookedAtTrace = nullptr;
    Usages::sHook = [&](const UsageCall& c) {
        if (c.kind != 't')
            return;
        SipDlgCTX* d = dialog(c.dlgId);
        SipDlgTCtx* t = d != nullptr ? mgr->mOwnTCTX(d) : nullptr;
        bookedAtTrace = t != nullptr ? t->mFindTrs(sipMethod_INVITE, 1, uFalse) : nullptr;
    };
    ASSERT_EQ(fromPeer(peerReq("INVITE", "i1", "rt", "", 1)), sipRtn_OK);
    ASSERT_EQ(Usages::sCalls.size(), 3u);
    const UsageCall& created = Usages::sCalls[0];
    EXPECT_EQ(created.kind, 'c');
    EXPECT_EQ(created.val, 0u);
    EXPECT_EQ(created.localTag, "");
    EXPECT_EQ(created.remoteTag, "rt");
    EXPECT_EQ(Usages::sCalls[1].kind, 't');
    EXPECT_FALSE(Usages::sCalls[1].trace.mIsSend);
    EXPECT_NE(bookedAtTrace, nullptr);
    const UsageCall& msg = Usages::sCalls[2];
    EXPECT_EQ(msg.kind, 'm');
    EXPECT_EQ(msg.method, sipMethod_INVITE);
    EXPECT_EQ(msg.dlgId, created.dlgId);
    EXPECT_EQ(msg.val, 101u);
    EXPECT_EQ(used(kClust), 1u);
}

TEST_F(RecvTest, AnInviteWhoseUsageDoesNotBindGets500AndLeavesNoDialog)
{
    Usages::sBind = false;
    ASSERT_EQ(fromPeer(peerReq("INVITE", "i2", "rt", "", 1)), sipRtn_OK);
    EXPECT_EQ(Usages::of('c').size(), 1u);
    EXPECT_TRUE(Usages::of('m').empty());
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 500")) << lastSent();
    EXPECT_EQ(used(kClust), 0u);
    // The INVITE, then the 500 of a transaction that has no record.
    ASSERT_EQ(Usages::sUnusual.size(), 2u);
    EXPECT_FALSE(Usages::sUnusual[0].mIsSend);
    EXPECT_TRUE(Usages::sUnusual[1].mIsSend);
    EXPECT_EQ(heldTrs(), 0u);
}

TEST_F(RecvTest, ACreatedCallbackThatDeletesItsDialogGets500)
{
    Usages::sHook = [](const UsageCall& c) {
        if (c.kind == 'c')
            sipDlgTerm(c.dlgId);
    };
    ASSERT_EQ(fromPeer(peerReq("INVITE", "i3", "rt", "", 1)), sipRtn_OK);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 500")) << lastSent();
    EXPECT_EQ(used(kClust), 0u);
}

TEST_F(RecvTest, RequestsOfAnUnregisteredUsageGet501)
{
    ASSERT_EQ(fromPeer(peerReq("SUBSCRIBE", "s1", "rt", "", 1, "c1@x.test", "Event: presence\r\n")), sipRtn_OK);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 501")) << lastSent();
    EXPECT_TRUE(Usages::sCalls.empty());
    EXPECT_EQ(used(kClust), 0u);
    // An initial REFER is made a dialog, then refused as a subscription.
    ASSERT_EQ(fromPeer(peerReq("REFER", "r1", "rt2", "", 1, "c2@x.test", "Refer-To: <sip:c@x.test>\r\n")),
              sipRtn_OK);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 501")) << lastSent();
    EXPECT_TRUE(Usages::sCalls.empty());
    EXPECT_EQ(used(kClust), 0u);
    EXPECT_EQ(heldTrs(), 0u);
}

TEST_F(RecvTest, AReferInsideAConfirmedInviteDialogGoesToTheCallUsage)
{
    SipDlgId   id = confirmed();
    SipDlgInfo info{};
    ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
    EXPECT_EQ(info.mState, sipDlgState_Completed);
    Usages::sCalls.clear();
    ASSERT_EQ(fromPeer(peerReq("REFER", "r2", "rt", info.mLocalTag, 2, "c1@x.test", "Refer-To: <sip:c@x.test>\r\n")),
              sipRtn_OK);
    std::vector<UsageCall> m = Usages::of('m');
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].usage, sipDlgUsage_Call);
    EXPECT_EQ(m[0].method, sipMethod_REFER);
    EXPECT_EQ(m[0].dlgId, id);
}

TEST_F(RecvTest, NotifyGoesToTheUsageOfItsEvent)
{
    ASSERT_EQ(registerUsage<sipDlgUsage_Subscription>(ent), sipRtn_OK);
    SipDlgId   id = confirmed();
    SipDlgInfo info{};
    ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
    struct Row {
        const char* event; // null: no Event header
        bool        referBefore;
        SipDlgUsage want;
    } rows[] = {
        {"telephone-event", false, sipDlgUsage_Call},
        {"presence", false, sipDlgUsage_Subscription},
        {"telephone-event;rate=8000", false, sipDlgUsage_Subscription},
        {"refer", false, sipDlgUsage_Subscription},
        {"refer;id=1", false, sipDlgUsage_Subscription},
        {nullptr, false, sipDlgUsage_Call},
        {"refer", true, sipDlgUsage_Call},
        {"refer;id=1", true, sipDlgUsage_Subscription},
    };
    xui32 cseq = 2;
    for (const Row& r : rows) {
        if (r.referBefore && !(dialog(id)->bit_mask & SipDlgCTX_isRefer)) {
            ASSERT_EQ(fromPeer(peerReq("REFER", "rf" + std::to_string(cseq), "rt", info.mLocalTag, cseq,
                                       "c1@x.test", "Refer-To: <sip:c@x.test>\r\n")),
                      sipRtn_OK);
            cseq++;
        }
        Usages::sCalls.clear();
        std::string extra = r.event != nullptr ? std::string("Event: ") + r.event + "\r\n" : "";
        ASSERT_EQ(fromPeer(peerReq("NOTIFY", "n" + std::to_string(cseq), "rt", info.mLocalTag, cseq, "c1@x.test",
                                   extra + "Subscription-State: active\r\n")),
                  sipRtn_OK);
        cseq++;
        std::vector<UsageCall> m = Usages::of('m');
        ASSERT_EQ(m.size(), 1u) << (r.event ? r.event : "none");
        EXPECT_EQ(m[0].usage, r.want) << (r.event ? r.event : "none") << " refer " << r.referBefore;
        EXPECT_EQ(m[0].dlgId, id);
    }
}

// --- Refusals ---------------------------------------------------------------------------------------

TEST_F(RecvTest, MessagesWithoutTheirDialogAreRefusedOrOnlyTraced)
{
    const size_t sent0 = gSent.size();
    ASSERT_EQ(fromPeer(peerReq("BYE", "b1", "rt", "nobody", 5)), sipRtn_OK);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 481")) << lastSent();
    EXPECT_EQ(heldTrs(), 0u);
    const size_t sent1 = gSent.size();
    EXPECT_EQ(sent1, sent0 + 1);
    ASSERT_EQ(fromPeer(peerReq("ACK", "a1", "rt", "nobody", 5)), sipRtn_OK);
    EXPECT_EQ(gSent.size(), sent1);
    ASSERT_EQ(fromPeer(peerReq("CANCEL", "nosuchinvite", "rt", "", 5)), sipRtn_OK);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 481")) << lastSent();
    const size_t sent2 = gSent.size();
    const size_t unusual = Usages::sUnusual.size();
    // An INVITE response that matches no transaction of this side: a
    // provisional one is dropped by the stack; a 2xx is traced, and with no
    // dialog of this side to answer it, nothing is sent.
    std::string rsp = "SIP/2.0 183 X\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKnotours\r\n"
                      "From: <sip:b@y.test>;tag=x\r\nTo: <sip:a@x.test>;tag=y\r\nCall-ID: zz@x.test\r\n"
                      "CSeq: 1 INVITE\r\nContact: <sip:a@10.0.0.2>\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(fromPeer(rsp), sipRtn_OK);
    EXPECT_EQ(gSent.size(), sent2);
    EXPECT_EQ(Usages::sUnusual.size(), unusual);
    rsp.replace(0, 14, "SIP/2.0 200 OK");
    ASSERT_EQ(fromPeer(rsp), sipRtn_OK);
    EXPECT_EQ(gSent.size(), sent2);
    EXPECT_EQ(Usages::sUnusual.size(), unusual + 1);
    EXPECT_TRUE(Usages::sCalls.empty());
}

// A message traced as unusual is written whole only at a debug level: at
// every other level, a live node's among them, it is not.
TEST_F(RecvTest, UnusualMessagesAreWrittenWholeOnlyAtADebugLevel)
{
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "DEB0 on" : "every level but DEB0");
        ULogCapture  log("sipdlg-unusual", debug ? LOG_DEB0 : ULogCapture::kAllLevels & ~LOG_DEB0, 0xFFFFFFFFu);
        const size_t unusual = Usages::sUnusual.size();
        ASSERT_EQ(fromPeer("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKnotours" +
                           std::to_string(debug) +
                           "\r\nFrom: <sip:b@y.test>;tag=x\r\nTo: <sip:a@x.test>;tag=y\r\nCall-ID: zz@x.test\r\n"
                           "CSeq: 1 INVITE\r\nContact: <sip:a@10.0.0.2>\r\nContent-Length: 0\r\n\r\n"),
                  sipRtn_OK);
        ASSERT_EQ(Usages::sUnusual.size(), unusual + 1);
        EXPECT_EQ(log.has("<sipDlgUnusualTrace> : Receive"), debug) << log.text();
    }
}

// The layer answers as the UAS: a refusal carries a To tag of its own when
// the request's To has none, and keeps the one it has.
TEST_F(RecvTest, RefusalsTagTheToOfTheirRequest)
{
    struct Case {
        const char* what;
        std::function<std::string()> text;
        const char* status;
        const char* keptTag; // the request's To tag, or null
    } cases[] = {
        {"501 to a usage not registered",
         [] { return peerReq("SUBSCRIBE", "t1", "rt", "", 1, "t1@x.test", "Event: presence\r\n"); }, "SIP/2.0 501",
         nullptr},
        {"481 to a CANCEL of nothing", [] { return peerReq("CANCEL", "t2", "rt", "", 1, "t2@x.test"); },
         "SIP/2.0 481", nullptr},
        {"481 to a BYE of no dialog", [] { return peerReq("BYE", "t3", "rt", "", 1, "t3@x.test"); }, "SIP/2.0 481",
         nullptr},
        {"481 keeps the To tag", [] { return peerReq("BYE", "t4", "rt", "gone", 1, "t4@x.test"); }, "SIP/2.0 481",
         "gone"},
        {"500 to an INVITE not bound",
         [] {
             Usages::sBind = false;
             return peerReq("INVITE", "t5", "rt", "", 1, "t5@x.test");
         },
         "SIP/2.0 500", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Usages::sBind = true;
        ASSERT_EQ(fromPeer(c.text()), sipRtn_OK);
        std::string to = headerOf(lastSent(), "To");
        EXPECT_TRUE(startsWith(lastSent(), c.status)) << lastSent();
        size_t at = to.find(";tag=");
        ASSERT_NE(at, std::string::npos) << lastSent();
        if (c.keptTag != nullptr) {
            EXPECT_EQ(to.substr(at + 5), c.keptTag);
        } else {
            EXPECT_GT(to.size(), at + 5) << to;
        }
    }
    Usages::sBind = true;
    EXPECT_EQ(heldTrs(), 0u);
}

// A peer of RFC 2543 opens a dialog without a From tag, which leaves this
// side nothing to name the peer's end by: it is told what is missing, not
// that this side failed, and nothing of it stays.
TEST_F(RecvTest, ADialogOpenedWithoutAFromTagGets400NamingIt)
{
    const std::string text = peerReq("INVITE", "nt1", "rt", "", 1, "nt1@x.test");
    for (const std::string& from : {std::string("From: <sip:a@x.test>\r\n"), std::string("From: sip:a@x.test\r\n")}) {
        SCOPED_TRACE(from);
        Usages::sCalls.clear();
        std::string t = text;
        const size_t at = t.find("From: ");
        t.replace(at, t.find("\r\n", at) + 2 - at, from);
        ASSERT_EQ(fromPeer(t), sipRtn_OK);
        EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 400 Missing From Tag\r\n")) << lastSent();
        EXPECT_NE(headerOf(lastSent(), "To").find(";tag="), std::string::npos) << lastSent();
        EXPECT_TRUE(Usages::sCalls.empty());
        EXPECT_EQ(used(kClust), 0u);
    }
    EXPECT_EQ(heldTrs(), 0u);
}

// Paths through roaming networks and application servers run long: an
// INVITE's Record-Route set of up to 32 values makes a dialog that holds it
// whole and in order, and answers it back; one the dialog cannot hold (more
// values, or texts longer than its room) gets 500 naming the bound instead
// of a 481 as if it belonged to no dialog, never a set cut short.
TEST_F(RecvTest, ARecordRouteSetLongerThanADialogKeepsGets500NamingIt)
{
    struct Case {
        int         values;
        size_t      userLen; // of each value's user part, 0 for none
        size_t      more;    // characters the first value's user part has beyond userLen
        const char* refused; // the answer's start line, when refused
        size_t      hostLen = 0; // of each value's host name, when given
    } cases[] = {
        {11, 0, 0, nullptr},
        {20, 0, 0, nullptr},
        {32, 0, 0, nullptr},
        {32, 2, 0, nullptr},  // 1,142 bytes, their NULs counted
        {32, 2, 10, nullptr}, // 1,152: the bound exactly
        {32, 2, 11, "SIP/2.0 500 Record-Route Values Longer Than 1152 Bytes\r\n"},
        {33, 0, 0, "SIP/2.0 500 More Than 32 Record-Route Values\r\n"},
        {10, 110, 0, "SIP/2.0 500 Record-Route Values Longer Than 1152 Bytes\r\n"},
        // Within the record, but without room for this node's own value.
        {32, 4, 0, "SIP/2.0 500 Record-Route Values Longer Than 1152 Bytes\r\n"},
        // Host names up to DNS's bound; one past it fits no record, which is
        // the request's fault: 400 naming the header, not 500 or 481.
        {2, 0, 0, nullptr, 195},
        {2, 0, 0, nullptr, 253},
        {2, 0, 0, "SIP/2.0 400 Bad Record-Route Header\r\n", 254},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.values) + " values, user part of " + std::to_string(c.userLen) + " and " +
                     std::to_string(c.more) + " more, host of " + std::to_string(c.hostLen));
        Usages::sCalls.clear();
        std::vector<std::string> rr;
        std::string              hdrs;
        for (int i = 0; i < c.values; i++) {
            const size_t      userLen = c.userLen + (i == 0 ? c.more : 0);
            const std::string user = userLen != 0 ? std::string(userLen, 'u') + "@" : "";
            rr.push_back("<sip:" + user +
                         (c.hostLen != 0 ? utDnsName(c.hostLen, i) : "ibcf" + std::to_string(i) + ".visited.net") +
                         ":5060;lr>");
            hdrs += "Record-Route: " + rr.back() + "\r\n";
        }
        const std::string callId = "lr" + std::to_string(++n) + "@x.test";
        const xui32       trsBefore = heldTrs(); // the answered calls' last waits
        ASSERT_EQ(fromPeer(peerReq("INVITE", "lr" + std::to_string(n), "rt", "", 1, callId, hdrs)), sipRtn_OK);
        if (c.refused != nullptr) {
            EXPECT_TRUE(startsWith(lastSent(), c.refused)) << lastSent();
            EXPECT_NE(headerOf(lastSent(), "To").find(";tag="), std::string::npos) << lastSent();
            EXPECT_TRUE(Usages::sCalls.empty());
            EXPECT_EQ(used(kClust), 0u);
            EXPECT_EQ(heldTrs(), trsBefore);
            continue;
        }
        std::vector<UsageCall> m = Usages::of('m');
        ASSERT_EQ(m.size(), 1u) << lastSent();
        const SipDlgId id = m[0].dlgId;
        SipDlgInfo     info{};
        ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
        ASSERT_EQ(info.mRouteSetNum, (xui32)c.values);
        for (int i = 0; i < c.values; i++)
            EXPECT_EQ(dlgtest::routeAt(info.mRouteSet, (xui32)i), rr[(size_t)i]) << i;
        // Its 200 gives the path back, and the dialog is found by its key.
        ASSERT_EQ(answer(id, sipMethod_INVITE, 200, 1), sipRtn_OK);
        ASSERT_TRUE(startsWith(lastSent(), "SIP/2.0 200")) << lastSent();
        ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
        // The peer's requests name the path as the dialog's key does.
        std::string routes;
        for (const std::string& v : rr)
            routes += "Route: " + v + "\r\n";
        Usages::sCalls.clear();
        ASSERT_EQ(fromPeer(peerReq("ACK", "ack" + std::to_string(n), "rt", info.mLocalTag, 1, callId, routes)),
                  sipRtn_OK);
        ASSERT_EQ(Usages::of('m').size(), 1u) << lastSent();
        Usages::sCalls.clear();
        ASSERT_EQ(fromPeer(peerReq("BYE", "bye" + std::to_string(n), "rt", info.mLocalTag, 2, callId, routes)),
                  sipRtn_OK);
        m = Usages::of('m');
        ASSERT_EQ(m.size(), 1u) << lastSent();
        EXPECT_EQ(m[0].dlgId, id);
        ASSERT_EQ(answer(id, sipMethod_BYE, 200, 2), sipRtn_OK);
        ASSERT_NE(dialog(id), nullptr);
        ASSERT_EQ(mgr->mDeleteDlg(dialog(id)), sipRtn_OK);
        EXPECT_EQ(used(kClust), 0u);
    }
}

// Every value of a header in a text, in order, whether on lines of their
// own or joined by commas (outside angle brackets).
std::vector<std::string> valuesOf(const std::string& text, const std::string& name)
{
    std::vector<std::string> out;
    const std::string        key = "\r\n" + name + ":";
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 2)) {
        const size_t from = p + key.size();
        std::string  line = text.substr(from, text.find("\r\n", from) - from), v;
        int          depth = 0;
        for (size_t i = 0; i <= line.size(); i++) {
            const char c = i < line.size() ? line[i] : ',';
            depth += c == '<' ? 1 : c == '>' ? -1 : 0;
            if (c != ',' || depth != 0) {
                v += c;
                continue;
            }
            const size_t f = v.find_first_not_of(' ');
            out.push_back(f == std::string::npos ? "" : v.substr(f, v.find_last_not_of(' ') - f + 1));
            v.clear();
        }
    }
    return out;
}

// A route set keeps each Record-Route value as it came, every URI parameter
// with it (RFC 3261 12.1.1, 12.1.2), where proxies keep their state: the
// dialog's requests carry them in their Route, and the peer's requests
// naming them find the dialog. A display name and the header's own
// parameters are no part of a value. The INVITE's answers echo its path
// once, in its order: a 2xx the request's own Record-Route, a failure the
// route set. Both ways: a dialog made by a received INVITE, one by this
// side's INVITE and its 2xx.
TEST_F(RecvTest, ARouteSetKeepsEachValueWithEveryUriParameter)
{
    const std::vector<std::string> rr = {"<sip:pcscf.visited.net;lr;dlg=7f3a;dir=up>",
                                         "<sip:ibcf.visited.net:5070;lr;transport=tcp;x-flow=a1b2>"};
    const std::vector<std::string> sent = {rr[0], "\"Edge\" " + rr[1] + ";x-rr=1"};
    const std::string              hdrs = "Record-Route: " + sent[0] + "\r\nRecord-Route: " + sent[1] + "\r\n";
    ASSERT_EQ(fromPeer(peerReq("INVITE", "wh0", "rt", "", 1, "wh0@x.test", hdrs)), sipRtn_OK);
    ASSERT_EQ(Usages::of('m').size(), 1u) << lastSent();
    ASSERT_EQ(answer(Usages::of('m')[0].dlgId, sipMethod_INVITE, 486, 1), sipRtn_OK);
    ASSERT_TRUE(startsWith(lastSent(), "SIP/2.0 486")) << lastSent();
    EXPECT_EQ(valuesOf(lastSent(), "Record-Route"), rr) << lastSent();
    Usages::sCalls.clear();
    ASSERT_EQ(fromPeer(peerReq("INVITE", "wh1", "rt", "", 1, "wh1@x.test", hdrs)), sipRtn_OK);
    std::vector<UsageCall> m = Usages::of('m');
    ASSERT_EQ(m.size(), 1u) << lastSent();
    const SipDlgId id = m[0].dlgId;
    SipDlgInfo     info{};
    ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
    ASSERT_EQ(info.mRouteSetNum, 2u);
    EXPECT_EQ(routeAt(info.mRouteSet, 0), rr[0]);
    EXPECT_EQ(routeAt(info.mRouteSet, 1), rr[1]);
    ASSERT_EQ(answer(id, sipMethod_INVITE, 200, 1), sipRtn_OK);
    ASSERT_TRUE(startsWith(lastSent(), "SIP/2.0 200")) << lastSent();
    EXPECT_EQ(valuesOf(lastSent(), "Record-Route"), sent) << lastSent();
    ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
    const std::string routes = "Route: " + rr[0] + "\r\nRoute: " + rr[1] + "\r\n";
    Usages::sCalls.clear();
    ASSERT_EQ(fromPeer(peerReq("ACK", "wh1ack", "rt", info.mLocalTag, 1, "wh1@x.test", routes)), sipRtn_OK);
    m = Usages::of('m');
    ASSERT_EQ(m.size(), 1u) << lastSent();
    EXPECT_EQ(m[0].dlgId, id);
    ASSERT_EQ(request(id, sipMethod_BYE), sipRtn_OK);
    ASSERT_TRUE(startsWith(lastSent(), "BYE ")) << lastSent();
    EXPECT_EQ(valuesOf(lastSent(), "Route"), rr) << lastSent();

    // This side's INVITE: the 2xx's values above the INVITE's own, reversed.
    SipDlgCreateInfo ci = outgoing("wh2@x.test");
    SipDlgId out = 0;
    ASSERT_EQ(sipDlgCreate(&out, sipDlgUsage_Call, 7, peer(), &ci), sipRtn_OK);
    ASSERT_EQ(request(out, sipMethod_INVITE), sipRtn_OK);
    const std::string inv = lastSent();
    ASSERT_TRUE(startsWith(inv, "INVITE ")) << inv;
    Usages::sCalls.clear();
    ASSERT_EQ(fromPeer(peerRsp(200, inv, "A", "Record-Route: " + rr[1] + ", \"Edge\" " + rr[0] + ";x-rr=2\r\n")),
              sipRtn_OK);
    ASSERT_EQ(Usages::of('m').size(), 1u) << lastSent();
    ASSERT_EQ(sipDlgGetInfo(out, &info), sipRtn_OK);
    ASSERT_EQ(info.mRouteSetNum, 2u);
    EXPECT_EQ(routeAt(info.mRouteSet, 0), rr[0]);
    EXPECT_EQ(routeAt(info.mRouteSet, 1), rr[1]);
    ASSERT_EQ(request(out, sipMethod_BYE), sipRtn_OK);
    ASSERT_TRUE(startsWith(lastSent(), "BYE ")) << lastSent();
    EXPECT_EQ(valuesOf(lastSent(), "Route"), rr) << lastSent();
}

// A request whose top Route does not read gets 400 naming the header: on its
// transaction, or stateless when it came without one.
TEST_F(RecvTest, AnUnreadableTopRouteGets400NamingIt)
{
    const std::string text = peerReq("INVITE", "br1", "rt", "", 1, "br1@x.test", "Route: <sip:p1.x.test;lr\r\n");
    ASSERT_EQ(fromPeer(text), sipRtn_OK);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 400 Bad Route Header\r\n")) << lastSent();
    EXPECT_NE(headerOf(lastSent(), "To").find(";tag="), std::string::npos) << lastSent();
    EXPECT_TRUE(Usages::sCalls.empty());
    EXPECT_EQ(used(kClust), 0u);
    EXPECT_EQ(heldTrs(), 0u);

    SipMsgId id = 0;
    ASSERT_EQ(sipMsgDecode(&id, const_cast<xc8*>(text.data()), (xui32)text.size()), sipRtn_OK);
    const size_t sent = gSent.size();
    SipDlgEntity::sGetInstance()->mProcRecvMsg(0, id, peer(), const_cast<xc8*>(text.data()), (xui32)text.size());
    sipMsgDelete(id);
    ASSERT_EQ(gSent.size(), sent + 1);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 400 Bad Route Header\r\n")) << lastSent();
    EXPECT_EQ(heldTrs(), 0u);
}

// A Route value whose host is past DNS's bound fits no dialog key wherever
// it stands: 400 naming the header, on the transaction or stateless, and
// nothing kept; one at the bound makes its dialog.
TEST_F(RecvTest, ARouteHostPastDnssBoundGets400NamingIt)
{
    int n = 0;
    for (size_t len : {253u, 254u}) {
        const std::string name = utDnsName(len);
        for (const std::string& routes :
             {"Route: <sip:" + name + ";lr>\r\n", "Route: <sip:p1.x.test;lr>, <sip:" + name + ";lr>\r\n",
              "Route: <sip:p1.x.test;lr>\r\nRoute: <sip:p2.x.test;lr>\r\nRoute: <sip:" + name + ";lr>\r\n"}) {
            SCOPED_TRACE(std::to_string(len) + " characters in " + routes.substr(0, 40));
            Usages::sCalls.clear();
            const std::string id = "rh" + std::to_string(++n);
            const std::string text = peerReq("INVITE", id, "rt", "", 1, id + "@x.test", routes);
            ASSERT_EQ(fromPeer(text), sipRtn_OK);
            if (len == 253) {
                std::vector<UsageCall> m = Usages::of('m');
                ASSERT_EQ(m.size(), 1u) << lastSent();
                ASSERT_NE(dialog(m[0].dlgId), nullptr);
                ASSERT_EQ(mgr->mDeleteDlg(dialog(m[0].dlgId)), sipRtn_OK);
                EXPECT_EQ(used(kClust), 0u);
                continue;
            }
            EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 400 Bad Route Header\r\n")) << lastSent();
            EXPECT_NE(headerOf(lastSent(), "To").find(";tag="), std::string::npos) << lastSent();
            EXPECT_TRUE(Usages::sCalls.empty());
            EXPECT_EQ(used(kClust), 0u);

            SipMsgId msg = 0;
            ASSERT_EQ(sipMsgDecode(&msg, const_cast<xc8*>(text.data()), (xui32)text.size()), sipRtn_OK);
            const size_t sent = gSent.size();
            SipDlgEntity::sGetInstance()->mProcRecvMsg(0, msg, peer(), const_cast<xc8*>(text.data()),
                                                       (xui32)text.size());
            sipMsgDelete(msg);
            ASSERT_EQ(gSent.size(), sent + 1);
            EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 400 Bad Route Header\r\n")) << lastSent();
        }
    }
}

TEST_F(RecvTest, ARequestWhoseCSeqTheDialogRefusesGets500AndTheDialogStays)
{
    SipDlgId   id = confirmed();
    SipDlgInfo info{};
    ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
    ASSERT_EQ(fromPeer(peerReq("INFO", "in5", "rt", info.mLocalTag, 5)), sipRtn_OK);
    ASSERT_EQ(answer(id, sipMethod_INFO, 200, 5), sipRtn_OK);
    Usages::sCalls.clear();
    ASSERT_EQ(fromPeer(peerReq("INFO", "in4", "rt", info.mLocalTag, 4)), sipRtn_OK);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 500")) << lastSent();
    EXPECT_TRUE(Usages::of('m').empty());
    EXPECT_NE(dialog(id), nullptr);
}

// --- Forks ----------------------------------------------------------------------------------------------

TEST_F(RecvTest, ForkedResponsesGoToTheirOwnCopies)
{
    SipDlgCreateInfo ci = outgoing("fork@x.test");
    SipDlgId first = 0;
    ASSERT_EQ(sipDlgCreate(&first, sipDlgUsage_Call, 7, peer(), &ci), sipRtn_OK);
    ASSERT_EQ(request(first, sipMethod_INVITE), sipRtn_OK);
    const std::string inv = lastSent();
    ASSERT_TRUE(startsWith(inv, "INVITE ")) << inv;

    ASSERT_EQ(fromPeer(peerRsp(180, inv, "A")), sipRtn_OK);
    ASSERT_EQ(Usages::of('m').size(), 1u);
    EXPECT_EQ(Usages::of('m')[0].dlgId, first);
    ASSERT_EQ(fromPeer(peerRsp(180, inv, "B")), sipRtn_OK);
    std::vector<UsageCall> c = Usages::of('c');
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].val, 7u); // the source's value, while not bound
    EXPECT_EQ(c[0].remoteTag, "B");
    const SipDlgId copyB = c[0].dlgId;
    EXPECT_NE(copyB, first);
    EXPECT_EQ(Usages::of('m').back().dlgId, copyB);

    // The stack passes the first 2xx of a client transaction and absorbs
    // later ones: the rows before the last are provisional.
    struct Row {
        int         code;
        const char* tag;
        SipDlgId    want; // 0: a new copy
    } rows[] = {{183, "A", first}, {183, "B", copyB}, {183, "C", 0}, {200, "B", copyB}};
    for (const Row& r : rows) {
        Usages::sCalls.clear();
        ASSERT_EQ(fromPeer(peerRsp(r.code, inv, r.tag)), sipRtn_OK);
        std::vector<UsageCall> m = Usages::of('m');
        ASSERT_EQ(m.size(), 1u) << r.code << r.tag;
        EXPECT_EQ(m[0].code, r.code) << r.tag;
        if (r.want != 0) {
            EXPECT_EQ(m[0].dlgId, r.want) << r.tag;
            EXPECT_TRUE(Usages::of('c').empty()) << r.tag;
        } else {
            ASSERT_EQ(Usages::of('c').size(), 1u);
            EXPECT_EQ(Usages::of('c')[0].val, 7u);
            EXPECT_NE(m[0].dlgId, first);
            EXPECT_NE(m[0].dlgId, copyB);
        }
    }

    // A response to a BYE belongs to the BYE's dialog whatever its To tag.
    ASSERT_EQ(request(copyB, sipMethod_BYE), sipRtn_OK);
    const std::string bye = lastSent();
    ASSERT_TRUE(startsWith(bye, "BYE ")) << bye;
    Usages::sCalls.clear();
    ASSERT_EQ(fromPeer(peerRsp(200, bye, "Z")), sipRtn_OK);
    std::vector<UsageCall> m = Usages::of('m');
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].dlgId, copyB);
    EXPECT_EQ(m[0].method, sipMethod_BYE);
}

// --- Dialogs named by a nonce ---------------------------------------------------------------------------

std::string nonceFor(const void* key, xui16 len, bool aka = false)
{
    xc8 buff[256];
    if (aka) {
        xc8 auth[32];
        memset(auth, 0x5A, sizeof(auth));
        EXPECT_EQ(sipUtilMake3310NonceExt(static_cast<const xc8*>(key), len, auth, sizeof(auth), 0, buff,
                                          sizeof(buff)),
                  sipRtn_OK);
    } else {
        EXPECT_EQ(sipUtilMake2617NonceExt(static_cast<const xc8*>(key), len, 0, buff, sizeof(buff)), sipRtn_OK);
    }
    return buff;
}

std::string credential(const std::string& nonce, const char* alg)
{
    std::string a = alg != nullptr ? std::string(", algorithm=") + alg : "";
    return "Authorization: Digest username=\"u@x.test\", realm=\"x.test\", nonce=\"" + nonce +
           "\", uri=\"sip:b@10.0.0.1\", response=\"0123456789abcdef0123456789abcdef\"" + a + "\r\n";
}

TEST_F(RecvTest, AnInviteWhoseNonceNamesItsDialogRestartsThatDialog)
{
    // Until a dialog was given credentials to ask for, this side has issued
    // no nonce: a request's credentials are not read, whatever they name.
    sipDlgNoteChallenger(false);
    SipDlgId id = confirmed("n1@x.test");
    Usages::sCalls.clear();
    ASSERT_EQ(fromPeer(peerReq("INVITE", "au-none", "rt", "", 2, "n1@x.test", credential(nonceFor(&id, 8), "MD5"))),
              sipRtn_OK);
    ASSERT_EQ(Usages::of('m').size(), 1u);
    EXPECT_NE(Usages::of('m')[0].dlgId, id);
    EXPECT_EQ(dialog(id)->mDlgState, sipDlgState_Completed);
    // From here on, as a node whose dialogs challenge.
    sipDlgNoteChallenger();
    ASSERT_EQ(dialog(id)->mDlgState, sipDlgState_Completed);
    const size_t dialogs = used(kClust);
    struct Row {
        std::string nonce;
        const char* alg;
        const char* callId;
        int         want; // 0: the named dialog, 403, or 1: a new dialog
    };
    SipDlgId gone = id ^ (1ull << 32); // the dialog's slot under another second: outdated
    std::vector<Row> rows = {
        {nonceFor(&id, 8), "MD5", "n1@x.test", 0},
        {nonceFor(&id, 8, true), "AKAv1-MD5", "n1@x.test", 0},
        {nonceFor(&id, 8), "MD5", "other@x.test", 403},
        {nonceFor(&id, 7), "MD5", "k7@x.test", 1},
        {nonceFor(&gone, 8), "MD5", "k8@x.test", 1},
        {nonceFor(&id, 8), nullptr, "k9@x.test", 1},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(n);
        Usages::sCalls.clear();
        ASSERT_EQ(fromPeer(peerReq("INVITE", "au" + std::to_string(n++), "rt", "", 2, r.callId, credential(r.nonce, r.alg))),
                  sipRtn_OK);
        std::vector<UsageCall> m = Usages::of('m');
        if (r.want == 403) {
            EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 403")) << lastSent();
            EXPECT_NE(headerOf(lastSent(), "To").find(";tag="), std::string::npos) << lastSent();
            EXPECT_TRUE(m.empty());
            EXPECT_EQ(used(kClust), dialogs);
            continue;
        }
        ASSERT_EQ(m.size(), 1u);
        if (r.want == 0) {
            EXPECT_EQ(m[0].dlgId, id);
            EXPECT_TRUE(Usages::of('c').empty());
            // From Null, the INVITE starts the dialog again.
            EXPECT_EQ(dialog(id)->mDlgState, sipDlgState_Trying);
            EXPECT_EQ(answer(id, sipMethod_INVITE, 200, 2), sipRtn_OK);
        } else {
            EXPECT_NE(m[0].dlgId, id);
            EXPECT_EQ(Usages::of('c').size(), 1u);
        }
    }
}

// A SUBSCRIBE repeated with credentials after its dialog's 401 opens no
// dialog of its own: its nonce names the challenged one, which starts again.
// An established subscription's dialog or a call's is not taken so.
TEST_F(RecvTest, ASubscribeRepeatedWithCredentialsReachesItsChallengedDialog)
{
    // As a node whose dialogs challenge.
    sipDlgNoteChallenger();
    ASSERT_EQ(registerUsage<sipDlgUsage_Subscription>(ent), sipRtn_OK);
    auto subscribe = [&](const std::string& callId, xui32 cseq, const std::string& extra) {
        Usages::sCalls.clear();
        EXPECT_EQ(fromPeer(peerReq("SUBSCRIBE", "s" + callId + std::to_string(cseq), "rt", "", cseq, callId,
                                   "Event: presence\r\n" + extra)),
                  sipRtn_OK);
        std::vector<UsageCall> m = Usages::of('m');
        return m.size() == 1 ? m[0].dlgId : 0;
    };
    // Challenged: the notifier's 401 ends the dialog's first exchange.
    const SipDlgId challenged = subscribe("ch@x.test", 1, "");
    ASSERT_NE(challenged, 0u);
    ASSERT_EQ(answer(challenged, sipMethod_SUBSCRIBE, 401, 1), sipRtn_OK);
    // Established by its 2xx.
    const SipDlgId established = subscribe("es@x.test", 1, "");
    ASSERT_NE(established, 0u);
    ASSERT_EQ(answer(established, sipMethod_SUBSCRIBE, 200, 1, "Expires", "600"), sipRtn_OK);
    // A call's dialog.
    const SipDlgId call = confirmed("ca@x.test");
    const xui32    dialogs = used(kClust);

    struct Row {
        SipDlgId    named;
        const char* callId;
        int         want; // 0: the named dialog, 403, or 1: a new dialog
    } rows[] = {
        {challenged, "ch@x.test", 0},
        {challenged, "other@x.test", 403},
        {established, "es@x.test", 1},
        {call, "ca@x.test", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.callId);
        SipDlgId    named = r.named;
        const xui32 before = used(kClust);
        SipDlgId    got = subscribe(r.callId, 2, credential(nonceFor(&named, 8), "MD5"));
        if (r.want == 403) {
            EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 403")) << lastSent();
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(used(kClust), before);
        } else if (r.want == 0) {
            EXPECT_EQ(got, named);
            EXPECT_TRUE(Usages::of('c').empty());
            EXPECT_EQ(used(kClust), before);
            EXPECT_EQ(dialog(named)->mDlgState, sipDlgState_Trying);
            ASSERT_EQ(answer(named, sipMethod_SUBSCRIBE, 200, 2, "Expires", "600"), sipRtn_OK);
            EXPECT_EQ(dialog(named)->mDlgState, sipDlgState_Completed);
        } else {
            EXPECT_NE(got, 0u);
            EXPECT_NE(got, named);
            EXPECT_EQ(Usages::of('c').size(), 1u);
            EXPECT_EQ(used(kClust), before + 1);
            EXPECT_EQ(dialog(named)->mDlgState, sipDlgState_Completed);
        }
    }
    EXPECT_EQ(used(kClust), dialogs + 2);
}

// --- A NOTIFY before the 2xx to its SUBSCRIBE ------------------------------------------------------------

class EarlyNotifyTest : public RecvTest {
protected:
    void SetUp() override
    {
        RecvTest::SetUp();
        ASSERT_EQ(registerUsage<sipDlgUsage_Subscription>(ent), sipRtn_OK);
    }
    // A dialog this side opens with a SUBSCRIBE (or INVITE) that is sent.
    SipDlgId opened(const char* callId, SipDlgUsage usage = sipDlgUsage_Subscription)
    {
        SipDlgCreateInfo ci =
            createInfo(callId, "st1", "<sip:b@y.test>", "<sip:a@x.test>", "<sip:b@10.0.0.1>", "sip:a@10.0.0.2");
        SipDlgId id = 0;
        EXPECT_EQ(sipDlgCreate(&id, usage, 7, peer(), &ci), sipRtn_OK);
        EXPECT_EQ(request(id, usage == sipDlgUsage_Subscription ? sipMethod_SUBSCRIBE : sipMethod_INVITE), sipRtn_OK);
        return id;
    }
    // The notifier's NOTIFY: the dialog it reached, 0 when none.
    SipDlgId notify(const char* callId, const char* notifierTag, xui32 cseq,
                    const std::string& extra = "Record-Route: <sip:p1@10.0.0.7;lr>\r\n")
    {
        Usages::sCalls.clear();
        EXPECT_EQ(fromPeer(peerReq("NOTIFY", std::string("n") + callId + notifierTag + std::to_string(cseq),
                                   notifierTag, "st1", cseq, callId,
                                   "Event: presence\r\nSubscription-State: active\r\n" + extra)),
                  sipRtn_OK);
        std::vector<UsageCall> m = Usages::of('m');
        return m.size() == 1 && m[0].usage == sipDlgUsage_Subscription ? m[0].dlgId : 0;
    }
    // Whether the hash still holds the key of the subscriber's tag alone.
    bool earlyKeyIn(const char* callId)
    {
        SipDlgKey k;
        memset(&k, 0, sizeof(k));
        snprintf(k.mCallID, sizeof(k.mCallID), "%s", callId);
        snprintf(k.mLocalTag, sizeof(k.mLocalTag), "st1");
        SipDlgShmHashObj* o = nullptr;
        return mgr->mShm->mShmHash->mLookup(kClust, &k, sizeof(k), &o, nullptr, nullptr, uFalse);
    }
};

TEST_F(EarlyNotifyTest, ItMakesTheSubscribersDialogWhichThe2xxThenFinds)
{
    const SipDlgId id = opened("e1@x.test");
    const std::string subscribe = lastSent();
    ASSERT_TRUE(startsWith(subscribe, "SUBSCRIBE ")) << subscribe;
    const xui32 dialogs = used(kClust);

    EXPECT_EQ(notify("e1@x.test", "nt9", 1), id);
    EXPECT_EQ(lastSent(), subscribe) << "the layer answered the NOTIFY itself";
    SipDlgCTX* d = dialog(id);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mDlgState, sipDlgState_Completed);
    EXPECT_STREQ(d->mRemoteTag, "nt9");
    EXPECT_STREQ(d->mRemoteTargetURI, "sip:a@10.0.0.2");
    ASSERT_EQ(d->mRouteNum, 1u);
    EXPECT_EQ(dlgtest::routeAt(d->mRouteSet, 0), "<sip:p1@10.0.0.7;lr>");
    EXPECT_FALSE(earlyKeyIn("e1@x.test"));
    EXPECT_EQ(used(kClust), dialogs);

    // The 2xx and the next NOTIFY find the dialog the NOTIFY made.
    Usages::sCalls.clear();
    ASSERT_EQ(fromPeer(peerRsp(200, subscribe, "nt9", "Expires: 600\r\n")), sipRtn_OK);
    ASSERT_EQ(Usages::of('m').size(), 1u);
    EXPECT_EQ(Usages::of('m')[0].dlgId, id);
    EXPECT_EQ(notify("e1@x.test", "nt9", 2, ""), id);
    EXPECT_EQ(dialog(id)->mDlgState, sipDlgState_Completed);
    // Another notifier's NOTIFY makes no second dialog.
    EXPECT_EQ(notify("e1@x.test", "nt8", 1), 0u);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 481")) << lastSent();
    EXPECT_EQ(used(kClust), dialogs);
}

TEST_F(EarlyNotifyTest, OnlyASubscriptionStillWaitingTakesIt)
{
    // An INVITE's early dialog: not a subscription.
    opened("e2@x.test", sipDlgUsage_Call);
    EXPECT_EQ(notify("e2@x.test", "nt9", 1), 0u);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 481")) << lastSent();
    // A SUBSCRIBE refused: the early key goes with its hope.
    const SipDlgId refused = opened("e3@x.test");
    const std::string subscribe = lastSent();
    EXPECT_TRUE(earlyKeyIn("e3@x.test"));
    ASSERT_EQ(fromPeer(peerRsp(403, subscribe, "nt9")), sipRtn_OK);
    EXPECT_FALSE(earlyKeyIn("e3@x.test"));
    EXPECT_EQ(notify("e3@x.test", "nt9", 1), 0u);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 481")) << lastSent();
    // Another Call-ID.
    const SipDlgId waiting = opened("e4@x.test");
    EXPECT_EQ(notify("e5@x.test", "nt9", 1), 0u);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 481")) << lastSent();
    // A dialog deleted while it waits takes its early key along.
    ASSERT_EQ(sipDlgTerm(waiting), sipRtn_OK);
    EXPECT_FALSE(earlyKeyIn("e4@x.test"));
    EXPECT_EQ(notify("e4@x.test", "nt9", 1), 0u);
    ASSERT_EQ(sipDlgTerm(refused), sipRtn_OK);
    EXPECT_EQ(used(kClust), 1u); // the INVITE's
}

// --- Masking ----------------------------------------------------------------------------------------------

TEST_F(RecvTest, AReceivedMessageDumpedWithEveryBitOnShowsNoCredential)
{
    ULogCapture log("sipdlg-mask", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    const std::string secret = "feedfacecafebeef0123456789abcdef";
    std::string       cred = "Authorization: Digest username=\"u@x.test\", realm=\"x.test\", nonce=\"bm9uY2U=\", "
                             "uri=\"sip:b@10.0.0.1\", response=\"" + secret + "\", algorithm=MD5\r\n";
    ASSERT_EQ(fromPeer(peerReq("INVITE", "mask", "rt", "", 1, "m1@x.test", cred)), sipRtn_OK);
    ASSERT_EQ(Usages::of('m').size(), 1u);
    EXPECT_TRUE(log.has("[RECV]"));
    EXPECT_FALSE(log.has(secret));
}

} // namespace
