// Release of an answered call through the engine and the dialog layer's
// callbacks: a BYE either way, the Released and Terminated states, the
// complete timer on the driven wheel and the REFER waits that hold a call.
#include <gtest/gtest.h>

#include "SipCallMgrTestUtil.h"

namespace {

using namespace calltest;
using dlgtest::headerOf;
using dlgtest::peerReq;
using dlgtest::peerRsp;
using siptest::gSent;

// Each test starts from a confirmed call, feeds it peer messages through fromPeer or user commands
// through sipCallBSM, and reads the outcome from the call context, the events in User::sEvts and
// the messages in gSent. answered() has to run first, because it fills the id, dialog and tag that
// the other helpers and the tests rely on. The call can end inside a single dispatch, so tests
// look it up again with call(id) before they use a saved pointer after such a step.
class ReleaseTest : public CallTest {
protected:
    SipCallId   id = 0;
    SipDlgId    dlg = 0;
    std::string lt; // this side's tag

    SipCallCtx* answered()
    {
        SipCallCtx* c = confirmedCall();
        if (c == nullptr)
            return nullptr;
        // Set directly, so that the tests start in this state whatever confirmedCall() left
        // behind.
        c->callState = sipCallState_Confirmed;
        id = c->callId;
        dlg = c->dlgInfo.dlgList[0].mDlgId;
        SipDlgInfo info{};
        EXPECT_EQ(sipDlgGetInfo(dlg, &info), sipRtn_OK);
        lt = info.mLocalTag;
        // Both logs are emptied last, so that the size and emptiness checks in the tests count
        // nothing from the call's setup.
        User::sEvts.clear();
        gSent.clear();
        return c;
    }
    // Runs one user command through the state machine and returns its verdict, which is how the
    // tests see a refusal such as sipRtn_BadState.
    SipRtn command(xui32 evtId, SipMsgId msgId)
    {
        SipCallCtx* c = call(id);
        if (c == nullptr)
            return sipRtn_InternalErr;
        SipCallBsmEvt e{};
        e.evtId = evtId;
        e.msgId = msgId;
        // Preset to OK, so an event whose handler leaves the result alone counts as accepted.
        e.rslt = sipRtn_OK;
        sipCallBSM(&e, c);
        // A refused message is still owned here and has to be deleted; after an accepted command
        // it is not touched again.
        if (e.rslt != sipRtn_OK)
            sipMsgDelete(msgId);
        return e.rslt;
    }
    // The request is built in the dialog before the call state is consulted, so a command that is
    // then refused has a message for command() to delete.
    SipRtn userReq(xui32 evtId, SipMethod m)
    {
        SipMsgId msg = 0;
        EXPECT_EQ(sipDlgMakeReq(dlg, m, &msg), sipRtn_OK);
        return command(evtId, msg);
    }
    // cseq names the request being answered: 2 answers a BYE that came with CSeq 2.
    SipRtn userRsp(SipMethod m, xui16 code, xui32 cseq)
    {
        SipMsgId msg = 0;
        EXPECT_EQ(sipDlgMakeResp(dlg, m, code, &msg, cseq, nullptr), sipRtn_OK);
        return command(sipCallCmdEvt_SubRsp, msg);
    }
    // A REFER of ours, accepted: the dialog hands the REFER's NOTIFYs to the call.
    void referAccepted(SipCallCtx* c)
    {
        ASSERT_EQ(userReq(sipCallCmdEvt_SubReq, sipMethod_REFER), sipRtn_OK);
        // The newest sent message is the REFER itself, and the 202 is built from its text.
        ASSERT_EQ(fromPeer(peerRsp(202, gSent.back().text, "")), sipRtn_OK);
        EXPECT_TRUE(heard(sipCallEvtId_SubSuccRsp));
        ASSERT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_waitTermNOTIFY));
        User::sEvts.clear();
    }
    // Looks for the event anywhere in the log for this call, ignoring order and repeats; tests
    // that need an exact count check the log's size instead.
    bool heard(SipCallEvtId e) const
    {
        for (const UserEvt& u : User::sEvts)
            if (u.callId == id && u.evt.evtId == e)
                return true;
        return false;
    }
};

using ConfirmedTest = ReleaseTest;

TEST_F(ReleaseTest, AnUnansweredByeEndsTheCallAtTheCompleteTimer)
{
    SipCallCtx* c = answered();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fromPeer(peerReq("BYE", "bye1", "rt", lt, 2)), sipRtn_OK);
    // Proves the context is still in the pool before the checks below read through c.
    ASSERT_EQ(call(id), c);
    EXPECT_EQ(c->callState, sipCallState_Released);
    EXPECT_TRUE(heard(sipCallEvtId_Released));
    EXPECT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_waitSndRsp2BYE));
    EXPECT_EQ(c->relLoc, sipCallRelLoc_Remote);
    EXPECT_EQ(c->relCause, sipCallRelCause_Bye);

    // 9.5 s and then 1 s more bracket the 10 s complete timer: the call must be there at 9.5 s and
    // gone at 10.5 s.
    run(9500);
    ASSERT_EQ(call(id), c) << "the user still has time to answer";
    EXPECT_FALSE(heard(sipCallEvtId_Terminated));
    run(1000);
    EXPECT_EQ(call(id), nullptr);
    EXPECT_TRUE(heard(sipCallEvtId_Terminated));
}

TEST_F(ReleaseTest, TheUsersAnswerToAByeEndsTheCallInOneDispatch)
{
    ASSERT_NE(answered(), nullptr);
    ASSERT_EQ(fromPeer(peerReq("BYE", "bye1", "rt", lt, 2)), sipRtn_OK);
    gSent.clear();
    // No run() follows, so the call's end comes from this dispatch and not from the timer.
    EXPECT_EQ(userRsp(sipMethod_BYE, 200, 2), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(headerOf(gSent.back().text, "CSeq"), "2 BYE");
    EXPECT_EQ(call(id), nullptr);
    EXPECT_TRUE(heard(sipCallEvtId_Terminated));
}

TEST_F(ReleaseTest, OnlyNotifyAndByeAnswersPassAReleasedCallAndOtherRequestsGet481)
{
    SipCallCtx* c = answered();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(userReq(sipCallCmdEvt_Release, sipMethod_BYE), sipRtn_OK);
    EXPECT_EQ(c->callState, sipCallState_Released);
    EXPECT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_waitRsp2BYE));
    EXPECT_EQ(c->relLoc, sipCallRelLoc_Local);
    // Copied because gSent is cleared below, while the peer's 200 at the end must still be built
    // from this BYE.
    const std::string bye = gSent.back().text;

    // Incremented before each use, so the four requests carry CSeq 11 to 14, rising as requests
    // within a dialog must.
    xui32 cseq = 10;
    for (const char* m : {"MESSAGE", "OPTIONS", "INFO", "UPDATE"}) {
        SCOPED_TRACE(m);
        gSent.clear();
        ASSERT_EQ(fromPeer(peerReq(m, std::string("r") + m, "rt", lt, ++cseq)), sipRtn_OK);
        ASSERT_EQ(gSent.size(), 1u);
        // rfind from position 0 matches only at the start, which makes this a prefix test on the
        // status line.
        EXPECT_EQ(gSent.back().text.rfind("SIP/2.0 481", 0), 0u) << gSent.back().text;
        EXPECT_EQ(headerOf(gSent.back().text, "CSeq"), std::to_string(cseq) + " " + m);
    }
    gSent.clear();
    ASSERT_EQ(fromPeer(peerReq("ACK", "rack", "rt", lt, 1)), sipRtn_OK);
    EXPECT_TRUE(gSent.empty()) << "an ACK is never answered";

    // Commands but a NOTIFY or an answer to NOTIFY or BYE are refused, nothing sent.
    gSent.clear();
    EXPECT_EQ(userReq(sipCallCmdEvt_SubReq, sipMethod_INFO), sipRtn_BadState);
    EXPECT_EQ(userReq(sipCallCmdEvt_Release, sipMethod_BYE), sipRtn_BadState);
    EXPECT_TRUE(gSent.empty());

    // With no REFER pending, the answer to the BYE is the last thing awaited, so it is reported
    // and the call ends at once.
    ASSERT_EQ(fromPeer(peerRsp(200, bye, "")), sipRtn_OK);
    EXPECT_TRUE(heard(sipCallEvtId_SubSuccRsp));
    EXPECT_EQ(call(id), nullptr);
    EXPECT_TRUE(heard(sipCallEvtId_Terminated));
}

TEST_F(ReleaseTest, AnAcceptedReferHoldsTheReleasedCallUntilItsTerminatingNotifyIsAnswered)
{
    SipCallCtx* c = answered();
    ASSERT_NE(c, nullptr);
    referAccepted(c);
    ASSERT_EQ(userReq(sipCallCmdEvt_Release, sipMethod_BYE), sipRtn_OK);
    ASSERT_EQ(fromPeer(peerRsp(200, gSent.back().text, "")), sipRtn_OK);
    // The same 200 ends a call without a REFER; here waitTermNOTIFY is still set and keeps the
    // context.
    ASSERT_EQ(call(id), c);
    EXPECT_EQ(c->callState, sipCallState_Released);

    // A NOTIFY of another package leaves the wait.
    ASSERT_EQ(fromPeer(peerReq("NOTIFY", "n1", "rt", lt, 3, "c1@x.test",
                               "Event: telephone-event\r\nSubscription-State: terminated\r\n")),
              sipRtn_OK);
    EXPECT_TRUE(heard(sipCallEvtId_SubReq));
    EXPECT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_waitTermNOTIFY));
    EXPECT_EQ(userRsp(sipMethod_NOTIFY, 200, 3), sipRtn_OK);

    // The terminating NOTIFY swaps one wait for another: the call now waits for the user's answer
    // to CSeq 4, so it survives until that is sent.
    ASSERT_EQ(fromPeer(peerReq("NOTIFY", "n2", "rt", lt, 4, "c1@x.test",
                               "Event: refer\r\nSubscription-State: terminated;reason=noresource\r\n")),
              sipRtn_OK);
    EXPECT_FALSE(sipCallFlagIsSet(c->flags, sipCallFlag_waitTermNOTIFY));
    EXPECT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_waitSndRsp2TermNOTIFY));
    EXPECT_EQ(c->cseqOfTermNOTIFY, 4u);
    ASSERT_EQ(call(id), c);
    EXPECT_EQ(userRsp(sipMethod_NOTIFY, 200, 4), sipRtn_OK);
    EXPECT_EQ(call(id), nullptr);
    EXPECT_TRUE(heard(sipCallEvtId_Terminated));
}

TEST_F(ReleaseTest, AnnouncedReferExpiryReArmsTheCompleteTimerOnce)
{
    SipCallCtx* c = answered();
    ASSERT_NE(c, nullptr);
    referAccepted(c);
    ASSERT_EQ(userReq(sipCallCmdEvt_Release, sipMethod_BYE), sipRtn_OK);
    ASSERT_EQ(fromPeer(peerRsp(200, gSent.back().text, "")), sipRtn_OK);
    ASSERT_EQ(fromPeer(peerReq("NOTIFY", "n1", "rt", lt, 3, "c1@x.test",
                               "Event: refer\r\nSubscription-State: active;expires=30\r\n")),
              sipRtn_OK);
    // The relative expires=30 is stored as an absolute time on the test clock.
    EXPECT_EQ(c->expireTimeOfReferEvt, (time_t)dlgtest::gSec + 30);
    EXPECT_EQ(userRsp(sipMethod_NOTIFY, 200, 3), sipRtn_OK);

    // The complete timer at 10 s: the expiry lies 20 s ahead, so 23 s more.
    dlgtest::gSec += 10;
    // The test clock and the timer wheel are moved separately. At the 10 s expiry 20 of the 30 s
    // remain, and the timer is armed again for 23 s, to about 33 s.
    run(10500);
    ASSERT_EQ(call(id), c);
    // The stored expiry is cleared on re-arming, so the next expiry finds nothing to extend the
    // call.
    EXPECT_EQ(c->expireTimeOfReferEvt, 0);
    // 10.5 + 22 = 32.5 s, just short of the second expiry; the 1.5 s that follow reach 34 s and
    // pass it.
    run(22000);
    ASSERT_EQ(call(id), c);
    run(1500);
    EXPECT_EQ(call(id), nullptr) << "re-armed once only: the waits are dropped";
    EXPECT_TRUE(heard(sipCallEvtId_Terminated));
}

TEST_F(ReleaseTest, TimeOutsAndTimersBecomeTheirUserEvents)
{
    SipCallCtx* c = answered();
    ASSERT_NE(c, nullptr);
    // Marks CSeq 7 as the session refresh, so a timeout of 7 means an expired session while one of
    // 8 is an ordinary request timeout.
    c->cseqOfSessRefreshReq = 7;
    struct Case {
        xui32        evtId;
        xui32        cseq;
        SipCallEvtId want;
        // -1 means that the event's reason is not checked.
        int          reason;
    } cases[] = {
        {sipEvt_TrsTimeOut, 7, sipCallEvtId_SessExpired, sipCallSessExpiredRsn_Trs_timeout},
        {sipEvt_TrsTimeOut, 8, sipCallEvtId_ReqTimeout, -1},
        {sipEvt_TrsServerTimeOut, 9, sipCallEvtId_ServerTrsTimeout, -1},
        {sipCallTimerEvt_Sess_refresh_await_expired, 0, sipCallEvtId_UpdateSess, -1},
        {sipCallTimerEvt_Sess_expiration_await_expired, 0, sipCallEvtId_SessExpired, sipCallSessExpiredRsn_No_refresh},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(STR_SipCallBsmEvt(k.evtId));
        User::sEvts.clear();
        SipCallBsmEvt e{};
        e.evtId = k.evtId;
        e.cseq = k.cseq;
        e.dlgId = dlg;
        e.method = sipMethod_UPDATE;
        // Called directly and not through command(), since these events carry no message.
        sipCallBSM(&e, c);
        ASSERT_EQ(User::sEvts.size(), 1u);
        EXPECT_EQ(User::sEvts[0].evt.evtId, k.want);
        if (k.reason >= 0) {
            EXPECT_EQ((int)User::sEvts[0].evt.evtInfo.sessExpired.reason, k.reason);
        }
        // None of these events releases the call by itself, which also lets every case start from
        // the same state.
        EXPECT_EQ(c->callState, sipCallState_Confirmed);
    }
}

TEST_F(ReleaseTest, TerminatedTakesNothing)
{
    SipCallCtx* c = answered();
    ASSERT_NE(c, nullptr);
    // Only the state is forced; the context stays in the pool, so the test can show that later
    // input is refused without removing it.
    c->callState = sipCallState_Terminated;
    EXPECT_EQ(userReq(sipCallCmdEvt_SubReq, sipMethod_INFO), sipRtn_BadState);
    gSent.clear();
    ASSERT_EQ(fromPeer(peerReq("OPTIONS", "o1", "rt", lt, 5)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent.back().text.rfind("SIP/2.0 481", 0), 0u) << gSent.back().text;
    gSent.clear();
    ASSERT_EQ(fromPeer(peerReq("ACK", "a1", "rt", lt, 1)), sipRtn_OK);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(call(id), c);
}

TEST_F(ConfirmedTest, RequestsTheStateDoesNotCarryGet400AndTheRestReachTheUser)
{
    ASSERT_NE(answered(), nullptr);
    xui32 cseq = 10;
    for (const char* m : {"MESSAGE", "OPTIONS"}) {
        SCOPED_TRACE(m);
        gSent.clear();
        // In the confirmed state the refusal is a 400, where a released call gives 481; either way
        // the engine answers without the user.
        ASSERT_EQ(fromPeer(peerReq(m, std::string("r") + m, "rt", lt, ++cseq)), sipRtn_OK);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(gSent.back().text.rfind("SIP/2.0 400", 0), 0u) << gSent.back().text;
        EXPECT_EQ(headerOf(gSent.back().text, "CSeq"), std::to_string(cseq) + " " + m);
    }
    EXPECT_TRUE(User::sEvts.empty());
    gSent.clear();
    ASSERT_EQ(fromPeer(peerReq("INFO", "i1", "rt", lt, ++cseq)), sipRtn_OK);
    EXPECT_TRUE(heard(sipCallEvtId_SubReq));
    EXPECT_TRUE(gSent.empty()) << "the user answers it";
    // cseq is 13 by now, after 11 and 12 for the refused requests, and the answer must name the
    // INFO's number.
    EXPECT_EQ(userRsp(sipMethod_INFO, 200, cseq), sipRtn_OK);
    EXPECT_EQ(gSent.size(), 1u);
    // A MESSAGE of the user is refused and not sent.
    gSent.clear();
    // The refusal is sipRtn_InvalidMsg, not the sipRtn_BadState that released and terminated calls
    // return.
    EXPECT_EQ(userReq(sipCallCmdEvt_SubReq, sipMethod_MESSAGE), sipRtn_InvalidMsg);
    EXPECT_TRUE(gSent.empty());
}

TEST_F(ConfirmedTest, AReInvitesTryingRaisesNothingItsRingingAndAnswerDo)
{
    ASSERT_NE(answered(), nullptr);
    ASSERT_EQ(userReq(sipCallCmdEvt_SubReq, sipMethod_INVITE), sipRtn_OK);
    const std::string inv = gSent.back().text;
    ASSERT_EQ(fromPeer(peerRsp(100, inv, "")), sipRtn_OK);
    // Checked before the 180 arrives, as that response does raise an event.
    EXPECT_TRUE(User::sEvts.empty());
    ASSERT_EQ(fromPeer(peerRsp(180, inv, "")), sipRtn_OK);
    EXPECT_TRUE(heard(sipCallEvtId_SubProvRsp));
    ASSERT_EQ(fromPeer(peerRsp(200, inv, "")), sipRtn_OK);
    EXPECT_TRUE(heard(sipCallEvtId_SubSuccRsp));
    EXPECT_EQ(call(id)->callState, sipCallState_Confirmed);
}

} // namespace
