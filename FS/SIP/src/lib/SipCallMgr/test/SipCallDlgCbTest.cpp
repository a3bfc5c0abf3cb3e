// The call manager's callbacks on the dialog layer and the stack's kit:
// events of received messages and transaction events, incoming calls,
// forked dialogs, dialogs restored by a take-over, traces, and the answers
// to requests for calls that are gone.
#include "SipCallMgrTestUtil.h"

#include "UTestSupport.h"

namespace {

using namespace calltest;
using dlgtest::headerOf;
using dlgtest::peerReq;
using dlgtest::peerRsp;
using dlgtest::Usages;
using siptest::gSent;

using DlgCbTest = CallTest;

TEST_F(DlgCbTest, AMessageBecomesTheEventOfItsKindWithItsCSeq)
{
    SipCallCtx* c = bare(sipCallType_Orig, sipCallState_Trying);
    ASSERT_NE(c, nullptr);
    User::sRunBsm = false;
    struct Case {
        std::string text;
        xui32       evtId;
        xui32       cseq;
    } cases[] = {
        {peerRsp(100, peerReq("INVITE", "b1", "ot", "", 1), ""), sipEvt_Trying, 0},
        {peerRsp(183, peerReq("INVITE", "b1", "ot", "", 1), "tt"), sipEvt_Ringing, 0},
        {peerRsp(199, peerReq("INVITE", "b1", "ot", "", 1), "tt"), sipEvt_Ringing, 0},
        {peerRsp(200, peerReq("INVITE", "b1", "ot", "", 1), "tt"), sipEvt_Ok, 0},
        {peerRsp(302, peerReq("INVITE", "b1", "ot", "", 1), "tt"), sipEvt_Release, 0},
        {peerRsp(603, peerReq("INVITE", "b1", "ot", "", 1), "tt"), sipEvt_Release, 0},
        {peerReq("INVITE", "b2", "rt", "ot", 4), sipEvt_INVITE, 4},
        {peerReq("NOTIFY", "b2", "rt", "ot", 5), sipEvt_NOTIFY, 5},
        {peerReq("PRACK", "b2", "rt", "ot", 6), sipEvt_PRACK, 6},
        {peerReq("REFER", "b2", "rt", "ot", 7), sipEvt_REFER, 7},
        {peerReq("UPDATE", "b2", "rt", "ot", 8), sipEvt_UPDATE, 8},
        {peerReq("PING", "b2", "rt", "ot", 9), sipEvt_PING, 9},
        {peerReq("FOO", "b2", "rt", "ot", 10), sipEvt_Unknown, 10},
    };
    SipTpInfo tp = peer();
    for (const Case& k : cases) {
        User::sDispatched.clear();
        SipMsgId id = msg(k.text);
        xc8      enc[] = "text";
        sipCallHandleDlgMsg(ent, 0x33, id, tp, c->callId, enc, 4);
        ASSERT_EQ(User::sDispatched.size(), 1u) << k.text;
        const SipCallBsmEvt& e = User::sDispatched[0];
        EXPECT_EQ(e.evtId, k.evtId) << k.text;
        EXPECT_EQ(e.cseq, k.cseq) << k.text;
        EXPECT_EQ(e.msgId, id);
        EXPECT_EQ(e.dlgId, 0x33u);
        EXPECT_EQ(e.pEncMsg, enc);
        EXPECT_EQ(e.encMsgLen, 4u);
        EXPECT_EQ(e.rslt, sipRtn_OK);
        EXPECT_EQ(e.callEvt.evtId, sipCallEvtId_Unknown);
    }
}

TEST_F(DlgCbTest, ATransactionEventKeepsTheCSeqOnlyForTheTwoTimeOuts)
{
    SipCallCtx* c = bare(sipCallType_Term, sipCallState_Early);
    ASSERT_NE(c, nullptr);
    User::sRunBsm = false;
    struct Case {
        SipTrsEvent event;
        xui32       evtId;
        xui32       cseq;
    } cases[] = {
        {sipTrsEventTimeOut, sipEvt_TrsTimeOut, 7},
        {sipTrsEventNoACK, sipEvt_TrsNoAck, 0},
        {sipTrsEventTransportErr, sipEvt_TrsTrptErr, 0},
        {sipTrsEventProvRetransTimeOut, sipEvt_TrsProvRetransTimeOut, 0},
        {sipTrsEventServerTimeOut, sipEvt_TrsServerTimeOut, 7},
        {(SipTrsEvent)9, sipEvt_Unknown, 0},
    };
    for (const Case& k : cases) {
        User::sDispatched.clear();
        sipCallHandleTrsEvt(ent, 0x44, SipDlgTrsEvent{k.event, sipMethod_UPDATE, 7}, c->callId);
        ASSERT_EQ(User::sDispatched.size(), 1u);
        const SipCallBsmEvt& e = User::sDispatched[0];
        EXPECT_EQ(e.evtId, k.evtId) << (int)k.event;
        EXPECT_EQ(e.cseq, k.cseq) << (int)k.event;
        EXPECT_EQ(e.dlgId, 0x44u);
        EXPECT_EQ(e.method, sipMethod_UPDATE);
        EXPECT_EQ(e.msgId, 0u);
    }
    // No dialog, no call value, or a call that is gone: nothing runs.
    User::sDispatched.clear();
    SipDlgTrsEvent ev{sipTrsEventTimeOut, sipMethod_BYE, 2};
    sipCallHandleTrsEvt(ent, 0, ev, c->callId);
    sipCallHandleTrsEvt(ent, 0x44, ev, 0);
    sipCallHandleTrsEvt(ent, 0x44, ev, c->callId + (1ull << 32));
    EXPECT_TRUE(User::sDispatched.empty());
}

TEST_F(DlgCbTest, AnIncomingInviteMakesATerminatingCallBoundToItsDialog)
{
    SipCallCtx* c = incoming();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->callType, sipCallType_Term);
    EXPECT_EQ(c->callState, sipCallState_Proceeding) << "the INVITE is taken and answered 100";
    EXPECT_EQ(c->clustId, dlgtest::kClust);
    EXPECT_EQ(c->dlgInfo.mDlgCnt, 1);
    const SipDlgId id = c->dlgInfo.dlgList[0].mDlgId;
    SipDlgCTX*     d = dialog(id);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->mCallBind);
    EXPECT_EQ(d->mCallUsage, c->callId);
    // The call records the peer's From tag beside the dialog's own To tag.
    EXPECT_STREQ(c->dlgInfo.dlgList[0].mServeTag, "rt");
    // Then the INVITE itself, with its CSeq.
    ASSERT_EQ(User::sDispatched.size(), 1u);
    EXPECT_EQ(User::sDispatched[0].evtId, (xui32)sipEvt_INVITE);
    EXPECT_EQ(User::sDispatched[0].cseq, 1u);
    EXPECT_EQ(User::sDispatched[0].dlgId, id);

    // A full pool: no call, nothing left behind.
    SipCallCtx* more[8] = {};
    int         n = 0;
    while (n < 8 && sipCallGetCtx(dlgtest::kClust, 0, &more[n]))
        n++;
    User::sDispatched.clear();
    EXPECT_EQ(fromPeer(peerReq("INVITE", "full", "rt2", "", 1, "c2@x.test")), sipRtn_OK);
    EXPECT_TRUE(User::sDispatched.empty());
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 500")) << lastSent();
    for (int i = 0; i < n; i++)
        sipCallRemoveCtxNoDlgUnbind(more[i], uTrue);
}

// A request for a call that is gone is answered 500 on its own transaction,
// while an older request of the method still waits for its answer.
TEST_F(DlgCbTest, ARequestForAGoneCallIsAnsweredOnItsOwnTransaction)
{
    SipCallCtx* c = confirmedCall();
    ASSERT_NE(c, nullptr);
    const SipDlgId id = c->dlgInfo.dlgList[0].mDlgId;
    SipDlgInfo     info{};
    ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
    const std::string lt = info.mLocalTag;
    ASSERT_EQ(fromPeer(peerReq("INFO", "info2", "rt", lt, 2)), sipRtn_OK);
    ASSERT_EQ(request(id, sipMethod_INFO), sipRtn_OK);
    const std::string ourInfo = lastSent();

    // The call goes, its dialog stays bound to the old id.
    ASSERT_TRUE(sipCallRemoveCtxNoDlgUnbind(c, uTrue));
    gSent.clear();
    Usages::sUnusual.clear();
    ASSERT_EQ(fromPeer(peerReq("INFO", "info3", "rt", lt, 3)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 500")) << lastSent();
    EXPECT_EQ(headerOf(lastSent(), "CSeq"), "3 INFO");
    // The unusual trace sees the request, then the answer sent for no call.
    ASSERT_EQ(Usages::sUnusual.size(), 2u);
    EXPECT_FALSE(Usages::sUnusual[0].mIsSend);
    EXPECT_EQ(Usages::sUnusual[0].mUserPtr, nullptr);
    EXPECT_TRUE(Usages::sUnusual[1].mIsSend);

    // An ACK and a response are traced as unusual and dropped.
    gSent.clear();
    Usages::sUnusual.clear();
    ASSERT_EQ(fromPeer(peerReq("ACK", "ack9", "rt", lt, 1)), sipRtn_OK);
    ASSERT_EQ(fromPeer(peerRsp(200, ourInfo, "")), sipRtn_OK);
    EXPECT_TRUE(gSent.empty()) << lastSent();
    EXPECT_EQ(Usages::sUnusual.size(), 2u);
}

TEST_F(DlgCbTest, AForkJoinsAnEarlyCallOnlyAndTakesTheFirstDialogsLocalTags)
{
    SipCallCtx* c = outgoing();
    ASSERT_NE(c, nullptr);
    const std::string inv = lastSent();
    c->dlgInfo.dlgList[0].mLocSupportedTagBit = SIP_CALL_TAG_100rel | SIP_CALL_TAG_timer;
    c->dlgInfo.dlgList[0].mLocRequireTagBit = SIP_CALL_TAG_100rel;
    ASSERT_EQ(fromPeer(peerRsp(180, inv, "t1")), sipRtn_OK);
    ASSERT_NE(byRemoteTag("t1"), nullptr);

    // Early: the next slot, the fork's To tag and this side's From tag.
    c->callState = sipCallState_Early;
    ASSERT_EQ(fromPeer(peerRsp(183, inv, "t2")), sipRtn_OK);
    SipDlgCTX* d = byRemoteTag("t2");
    ASSERT_NE(d, nullptr);
    const SipDlgId fork = d->mDlgId;
    EXPECT_TRUE(d->mCallBind);
    EXPECT_EQ(d->mCallUsage, c->callId);
    ASSERT_EQ(c->dlgInfo.mDlgCnt, 2);
    const SipCallDlgEntry& e = c->dlgInfo.dlgList[1];
    EXPECT_EQ(e.mDlgId, fork);
    EXPECT_STREQ(e.mTag, "t2");
    EXPECT_STREQ(e.mServeTag, "ot");
    EXPECT_EQ(e.mLocSupportedTagBit, SIP_CALL_TAG_100rel | SIP_CALL_TAG_timer);
    EXPECT_EQ(e.mLocRequireTagBit, SIP_CALL_TAG_100rel);
    EXPECT_EQ(e.mRmtSupportedTagBit, 0u);

    // All five slots taken: the fork is let go (its dialog, without usage,
    // is deleted), the call unchanged.
    c->dlgInfo.mDlgCnt = 5;
    for (int i = 2; i < 5; i++)
        c->dlgInfo.dlgList[i].mDlgId = 0x0100000000000100ull + i;
    SipCallDlgInfo before = c->dlgInfo;
    ASSERT_EQ(fromPeer(peerRsp(183, inv, "t3")), sipRtn_OK);
    EXPECT_EQ(byRemoteTag("t3"), nullptr);
    EXPECT_EQ(memcmp(&before, &c->dlgInfo, sizeof(before)), 0);

    // Proceeding: the fork is let go.
    SipCallCtx* c2 = outgoing("o2@x.test");
    ASSERT_NE(c2, nullptr);
    const std::string inv2 = lastSent();
    ASSERT_EQ(fromPeer(peerRsp(180, inv2, "u1")), sipRtn_OK);
    c2->callState = sipCallState_Proceeding;
    ASSERT_EQ(fromPeer(peerRsp(180, inv2, "u2")), sipRtn_OK);
    EXPECT_EQ(byRemoteTag("u2"), nullptr);
    EXPECT_EQ(c2->dlgInfo.mDlgCnt, 1);
}

TEST_F(DlgCbTest, ARestoredDialogKeepsItsCallOnlyWhenItIsTheCallsOwn)
{
    SipCallCtx* c = confirmedCall();
    ASSERT_NE(c, nullptr);
    const SipCallId id = c->callId;
    const SipDlgId  own = c->dlgInfo.dlgList[0].mDlgId;
    sipCallFlagSet(&c->flags, sipCallFlag_needSyncWithDlg);
    User::sEvts.clear();
    sipCallHandleDlgEvt(ent, own, sipDlgEvent_NeedSync, peer(), id, nullptr, nullptr);
    EXPECT_FALSE(sipCallFlagIsSet(c->flags, sipCallFlag_needSyncWithDlg));
    EXPECT_EQ(call(id), c);
    EXPECT_TRUE(dialog(own)->mCallBind);

    // Another dialog that names the call: both go, the user hears nothing.
    SipCallCtx* c2 = confirmedCall("c2@x.test");
    ASSERT_NE(c2, nullptr);
    const SipDlgId other = c2->dlgInfo.dlgList[0].mDlgId;
    User::sEvts.clear();
    sipCallFlagSet(&c->flags, sipCallFlag_needSyncWithDlg);
    ULogCapture log("cb", LOG_MIN, MOD_LIBPS);
    sipCallHandleDlgEvt(ent, other, sipDlgEvent_NeedSync, peer(), id, nullptr, nullptr);
    EXPECT_EQ(call(id), nullptr);
    EXPECT_EQ(dialog(other), nullptr) << "its only usage gone, the dialog is deleted";
    EXPECT_TRUE(dialog(own)->mCallBind) << "the call's own dialog is left to the dialog layer";
    EXPECT_TRUE(User::sEvts.empty());
    EXPECT_TRUE(log.has("So, call/dialog silently discarded")) << log.text();

    // A call that is gone: the dialog is let go. No call value: ignored.
    sipCallHandleDlgEvt(ent, own, sipDlgEvent_NeedSync, peer(), id, nullptr, nullptr);
    EXPECT_EQ(dialog(own), nullptr);
    SipCallCtx* c3 = confirmedCall("c3@x.test");
    ASSERT_NE(c3, nullptr);
    const SipDlgId d3 = c3->dlgInfo.dlgList[0].mDlgId;
    sipCallFlagSet(&c3->flags, sipCallFlag_needSyncWithDlg);
    sipCallHandleDlgEvt(ent, d3, sipDlgEvent_NeedSync, peer(), 0, nullptr, nullptr);
    EXPECT_TRUE(sipCallFlagIsSet(c3->flags, sipCallFlag_needSyncWithDlg));
    EXPECT_TRUE(dialog(d3)->mCallBind);
}

TEST_F(DlgCbTest, EachMessageIsTracedOnceWithTheCallsUserPointer)
{
    ASSERT_EQ(sipCallSetTraceFn(User::onTrc), sipRtn_OK);
    SipCallCtx* c = confirmedCall();
    ASSERT_NE(c, nullptr);
    int mark = 0;
    c->userPtr = &mark;
    const SipDlgId id = c->dlgInfo.dlgList[0].mDlgId;
    SipDlgInfo     info{};
    ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
    User::sTrcs.clear();

    // A received INFO: one trace, before the state machine runs.
    size_t before = User::sDispatched.size();
    ASSERT_EQ(fromPeer(peerReq("INFO", "tinfo", "rt", info.mLocalTag, 2)), sipRtn_OK);
    ASSERT_EQ(User::sDispatched.size(), before + 1);
    ASSERT_EQ(User::sTrcs.size(), 1u);
    EXPECT_EQ(User::sTrcs[0].callId, c->callId);
    EXPECT_FALSE(User::sTrcs[0].trc.mIsSend);
    EXPECT_EQ(User::sTrcs[0].trc.mUserPtr, &mark);
    EXPECT_EQ(User::sTrcs[0].msgId, User::sDispatched.back().msgId);

    // What this side sends: traced by the trace callback.
    User::sTrcs.clear();
    ASSERT_EQ(answer(id, sipMethod_INFO, 200, 2), sipRtn_OK);
    ASSERT_EQ(User::sTrcs.size(), 1u);
    EXPECT_TRUE(User::sTrcs[0].trc.mIsSend);
    EXPECT_EQ(User::sTrcs[0].trc.mUserPtr, &mark);
    EXPECT_TRUE(startsWith(std::string(User::sTrcs[0].trc.mEncMsg, User::sTrcs[0].trc.mEncMsgLen), "SIP/2.0 200"));

    // A received, first-time message reaching the trace callback is dropped.
    User::sTrcs.clear();
    SipTraceInfo t{};
    xc8          text[] = "INFO";
    t.mEncMsg = text;
    t.mEncMsgLen = 4;
    sipCallHandleTrc(ent, id, t, c->callId, 9);
    EXPECT_TRUE(User::sTrcs.empty());
    t.mIsRetrans = uTrue;
    sipCallHandleTrc(ent, id, t, c->callId, 9);
    EXPECT_EQ(User::sTrcs.size(), 1u);
    // For a gone call the stack's unusual trace gets it unchanged.
    Usages::sUnusual.clear();
    t.mUserPtr = &mark;
    sipCallHandleTrc(ent, id, t, c->callId + (1ull << 32), 9);
    ASSERT_EQ(Usages::sUnusual.size(), 1u);
    EXPECT_EQ(Usages::sUnusual[0].mUserPtr, &mark);
}

TEST_F(DlgCbTest, SendHelpersRefuseZerosAndDeleteOnlyWhatTheyBuilt)
{
    SipCallCtx* c = confirmedCall();
    ASSERT_NE(c, nullptr);
    const SipDlgId id = c->dlgInfo.dlgList[0].mDlgId;
    EXPECT_FALSE(sipCallSendRsp(0, sipMethod_INFO, 200, 0));
    EXPECT_FALSE(sipCallSendRsp(id, sipMethod_INFO, 0, 0));
    EXPECT_FALSE(sipCallSendReq(0, sipMethod_INFO));
    EXPECT_FALSE(sipCallSendMsg(0, 5));
    EXPECT_FALSE(sipCallSendMsg(id, 0));
    // Nothing pending to answer.
    EXPECT_FALSE(sipCallSendRsp(id, sipMethod_INFO, 200, 0));

    gSent.clear();
    EXPECT_TRUE(sipCallSendReq(id, sipMethod_BYE));
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_TRUE(startsWith(lastSent(), "BYE ")) << lastSent();

    // A message the dialog refuses stays the caller's.
    SipMsgId m = msg(peerReq("INFO", "x", "rt", "zz", 3));
    EXPECT_FALSE(sipCallSendMsg(id + 1, m));
    SipMethod method;
    EXPECT_EQ(sipMsgGetType(m, &method, nullptr, nullptr), sipRtn_OK);
}

} // namespace
