// Tests of the handlers both subscription machines share: the default
// handler of every state, the final answers a subscriber awaits while it
// ends, the transaction timeouts and timers with the wait-for flags, the
// command send and the expiry of a message.
#include <gtest/gtest.h>

#include <cstring>

#include "../SipSubsHdlr.h"
#include "SipSubsMachineTestUtil.h"
#include "UTestSupport.h"

namespace {

using namespace sipsubs;
using substest::Event;
using substest::MachineTest;
using substest::SubsUsage;
using substest::User;

// Exercises the handlers and helper steps on contexts whose state and flags the tests set
// themselves. Some tests call a handler directly on an event they build, or on the peer's request
// as the usage callback recorded it, with the production engine kept off. Others run events
// through the engine on a small private table, so that ending a context and telling the user
// happen as they do after a handler returns. The helper steps are called on their own. Results are
// read from the event, the context row, the sent texts, the log and the user's event list.
class SubsHdlr : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // This has to follow the base SetUp, which turns the engine on. With it off, a peer
        // message is only recorded in sLastEvt, so the request is still unanswered when a test
        // hands it to a handler.
        SubsUsage::sRun = false;
    }
    void TearDown() override
    {
        // One test points this global hook at its own table; putting the real engine back here
        // keeps that from leaking into the next test, even when an assertion ended the test early.
        g_sipSubsTimerBsm = sipSubsBSM;
        MachineTest::TearDown();
    }

    // A notifier holding the peer's SUBSCRIBE; its event is in sLastEvt.
    SipSubsCtx* notifier(const std::string& callId)
    {
        return fromSubscriber("Event: reg\r\nExpires: 600\r\n", callId);
    }
    // A subscriber holding the peer's NOTIFY, its event in sLastEvt.
    SipSubsCtx* notified(const std::string& callId)
    {
        // The dialog needs a SUBSCRIBE sent and answered before the NOTIFY: the 200 is built from
        // the text just sent and brings the peer's tag pt, which the NOTIFY then carries together
        // with the local tag st1.
        SipSubsCtx* c = subscriber("reg", SIP_SUBS_NULL_EVT_ID, callId);
        if (c == nullptr)
            return nullptr;
        SipMsgId req = 0;
        EXPECT_TRUE(sipSubsMsgMakeRequest(c, sipMethod_SUBSCRIBE, &req));
        EXPECT_TRUE(sipSubsSendMsg(c->dlgId, req));
        EXPECT_EQ(fromPeer(dlgtest::peerRsp(200, lastSent(), "pt")), sipRtn_OK);
        EXPECT_EQ(fromPeer(dlgtest::peerReq("NOTIFY", "nfy" + callId, "pt", "st1", 1, callId,
                                            "Event: reg\r\nSubscription-State: active\r\n")),
                  sipRtn_OK);
        // The 200 also passed through the callback and was recorded, so this makes sure that the
        // event left behind is the NOTIFY's.
        EXPECT_EQ(SubsUsage::sLastEvt.evtId, (xui32)sipEvt_NOTIFY);
        return c;
    }
};

SipSubsBsmEvt evtOf(xui32 id, SipMethod m = (SipMethod)0, xui16 code = 0)
{
    SipSubsBsmEvt e{};
    e.evtId = id;
    e.method = m;
    e.rspCode = code;
    return e;
}

TEST_F(SubsHdlr, EveryStatesDefaultRefusesCommandsAnswersRequestsAndDropsTheRest)
{
    // Seven states for each side, with procEvtTerminated serving both. The subscriber's
    // Challenging handler is the one row that neither refuses a command nor answers a request.
    const struct {
        SipSubsType          type;
        SipSubsState         st;
        SipSubsBsmEvtHandler hdlr;
        bool                 refuses; // commands BadState, requests 400
    } rows[] = {
        {sipSubsType_Notifier, sipSubsState_Null, procEvtNull_N, true},
        {sipSubsType_Notifier, sipSubsState_Subscribing, procEvtSubscribing_N, true},
        {sipSubsType_Notifier, sipSubsState_Subscribed, procEvtSubscribed_N, true},
        {sipSubsType_Notifier, sipSubsState_Unsubscribing, procEvtUnsubscribing_N, true},
        {sipSubsType_Notifier, sipSubsState_Rejected, procEvtRejected_N, true},
        {sipSubsType_Notifier, sipSubsState_Challenging, procEvtChallenging_N, true},
        {sipSubsType_Notifier, sipSubsState_Terminated, procEvtTerminated, true},
        {sipSubsType_Subscriber, sipSubsState_Null, procEvtNull_S, true},
        {sipSubsType_Subscriber, sipSubsState_Subscribing, procEvtSubscribing_S, true},
        {sipSubsType_Subscriber, sipSubsState_Subscribed, procEvtSubscribed_S, true},
        {sipSubsType_Subscriber, sipSubsState_Unsubscribing, procEvtUnsubscribing_S, true},
        {sipSubsType_Subscriber, sipSubsState_Rejected, procEvtRejected_S, true},
        {sipSubsType_Subscriber, sipSubsState_Challenging, procEvtChallenging_S, false},
        {sipSubsType_Subscriber, sipSubsState_Terminated, procEvtTerminated, true},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(STR_SipSubsType(r.type)) + " " + STR_SipSubsState(r.st));
        const std::string callId = "d" + std::to_string(n++) + "@x.test";
        SipSubsCtx* c = r.type == sipSubsType_Notifier ? notifier(callId) : notified(callId);
        ASSERT_NE(c, nullptr);
        // The state is written straight into the row instead of being reached by traffic. It is
        // set before the copy below, so the byte comparison also catches a handler that moves the
        // state.
        c->subsState = r.st;
        const SipSubsBsmEvt req = SubsUsage::sLastEvt;
        const SipSubsCtx    before = *c;
        // Counted after the set-up traffic, so that only what the handler itself sends makes a
        // difference.
        const size_t        sent = siptest::gSent.size();

        SipSubsBsmEvt cmd = evtOf(sipSubsCmdEvt_Accept);
        r.hdlr(&cmd, c);
        EXPECT_EQ(cmd.rslt, r.refuses ? sipRtn_BadState : sipRtn_OK);
        // A response of the peer and a timer event are dropped.
        SipSubsBsmEvt rsp = evtOf(sipEvt_Release, r.type == sipSubsType_Notifier ? sipMethod_NOTIFY : sipMethod_INFO,
                                  481);
        // With a real dialog and message in the event, a handler that took this response for a
        // request would have what it needs to answer it, and the sent count would show it. The
        // subscriber's method is INFO because its Unsubscribing handler does take final answers to
        // SUBSCRIBE and REFER.
        rsp.dlgId = c->dlgId;
        rsp.msgId = req.msgId;
        r.hdlr(&rsp, c);
        SipSubsBsmEvt tmr = evtOf(sipSubsTimerEvt_Notify_await);
        r.hdlr(&tmr, c);
        SipSubsBsmEvt trs = evtOf(sipEvt_TrsTimeOut, sipMethod_NOTIFY);
        r.hdlr(&trs, c);
        for (const SipSubsBsmEvt* e : {&cmd, &rsp, &tmr, &trs})
            EXPECT_EQ(e->subsEvt.evtId, sipSubsEvtId_Unknown);
        EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0);
        EXPECT_EQ(siptest::gSent.size(), sent);

        // The peer's request gets a 400 (the subscriber's Challenging lets it be).
        SipSubsBsmEvt in = req;
        // The handler works on a copy of the recorded event. Its transport pointer is still good,
        // since the callback aimed it at the static sLastTp and not at its own parameter.
        r.hdlr(&in, c);
        EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0);
        ASSERT_EQ(siptest::gSent.size(), sent + (r.refuses ? 1 : 0));
        if (r.refuses) {
            EXPECT_EQ(lastSent().compare(0, 11, "SIP/2.0 400"), 0) << lastSent();
        }
    }
    EXPECT_TRUE(User::sEvents.empty());
}

TEST_F(SubsHdlr, ARequestTheSideNeverTakesStillGetsItsAnswer)
{
    // The peer of a notifier sends a NOTIFY on the dialog: its builder
    // answers no NOTIFY, a bare 400 goes.
    SipSubsCtx* c = notifier("x1@x.test");
    ASSERT_NE(c, nullptr);
    // The usage callback made the local tag from the subscription id, so it is read back here: the
    // peer's NOTIFY must carry it as its To tag to land on this dialog.
    SipDlgInfo info{};
    ASSERT_EQ(sipDlgGetInfo(c->dlgId, &info), sipRtn_OK);
    // The SUBSCRIBE, CSeq 1, is answered first, which leaves the NOTIFY with CSeq 2 as the request
    // still open.
    ASSERT_EQ(answer(c->dlgId, sipMethod_SUBSCRIBE, 200, 1), sipRtn_OK);
    ASSERT_EQ(fromPeer(dlgtest::peerReq("NOTIFY", "nn1", "ft", info.mLocalTag, 2, "x1@x.test",
                                        "Event: reg\r\nSubscription-State: active\r\n")),
              sipRtn_OK);
    SipSubsBsmEvt in = SubsUsage::sLastEvt;
    ASSERT_EQ(in.method, sipMethod_NOTIFY);
    const size_t sent = siptest::gSent.size();
    procEvtSubscribed_N(&in, c);
    ASSERT_EQ(siptest::gSent.size(), sent + 1);
    EXPECT_EQ(lastSent().compare(0, 11, "SIP/2.0 400"), 0) << lastSent();
    // The CSeq ties the 400 to the NOTIFY; an answer to the earlier SUBSCRIBE would read 1
    // SUBSCRIBE.
    EXPECT_EQ(dlgtest::headerOf(lastSent(), "CSeq"), "2 NOTIFY");
}

TEST_F(SubsHdlr, ASubscriberEndingItsSubscriptionTakesTheFinalAnswersItAwaits)
{
    SipSubsCtx* c = subscriber("reg");
    ASSERT_NE(c, nullptr);
    c->subsState = sipSubsState_Unsubscribing;
    // The flag that is up decides how an answer is reported: a 200 to the ending SUBSCRIBE gives
    // UnsubsAccepted, a 202 to an earlier one SubsAccepted. Only the refused unsubscribe, 481,
    // also drops the wait for a NOTIFY; the 603 to a REFER leaves it. A provisional 180 and an
    // answer to a NOTIFY change nothing.
    const struct {
        bool         unsubs; // waitRsp2UnSUBSCRIBE4Term set
        SipMethod    m;
        xui16        code;
        SipSubsEvtId evt;
        bool         waitNotifyAfter;
    } cases[] = {
        {true, sipMethod_SUBSCRIBE, 200, sipSubsEvtId_UnsubsAccepted, true},
        {true, sipMethod_SUBSCRIBE, 481, sipSubsEvtId_UnsubsRejected, false},
        {false, sipMethod_SUBSCRIBE, 202, sipSubsEvtId_SubsAccepted, true},
        {false, sipMethod_REFER, 603, sipSubsEvtId_SubsRejected, true},
        {true, sipMethod_SUBSCRIBE, 180, sipSubsEvtId_Unknown, true},
        {true, sipMethod_NOTIFY, 200, sipSubsEvtId_Unknown, true},
    };
    for (const auto& k : cases) {
        // All cases share one context, so the flags are set afresh each time, with exactly one of
        // the two response waits up.
        c->flags.waitRsp2UnSUBSCRIBE4Term = k.unsubs;
        c->flags.waitRsp2SUBSCRIBE4Term = !k.unsubs;
        c->flags.waitNOTIFY4Term = 1;
        // The event id follows the code's class, as for a received message: 180 gives Ringing, 202
        // gives Ok, 603 gives Release.
        SipSubsBsmEvt e = evtOf(k.code < 200 ? sipEvt_Ringing : k.code < 300 ? sipEvt_Ok : sipEvt_Release, k.m, k.code);
        procEvtUnsubscribing_S(&e, c);
        EXPECT_EQ(e.subsEvt.evtId, k.evt) << k.m << " " << k.code;
        EXPECT_EQ(e.subsEvt.evtInfo.subsAccepted.expires, 0u);
        const bool answered = k.evt != sipSubsEvtId_Unknown;
        // The awaited flag falls only on a final answer that was reported. After the 180 it must
        // stay up, or the real answer would find nobody waiting.
        EXPECT_EQ((bool)c->flags.waitRsp2UnSUBSCRIBE4Term, k.unsubs && !answered) << k.code;
        EXPECT_EQ((bool)c->flags.waitRsp2SUBSCRIBE4Term, !k.unsubs && !answered) << k.code;
        EXPECT_EQ((bool)c->flags.waitNOTIFY4Term, k.waitNotifyAfter) << k.code;
        EXPECT_EQ(e.rslt, sipRtn_OK);
    }
    // The handler reports and clears flags but leaves the state alone, whatever the answer was.
    EXPECT_EQ(c->subsState, sipSubsState_Unsubscribing);
}

// --- Wait-for flags, transaction timeouts and timers through the engine ---------------------------

// A test handler that finishes one awaited exchange.
void clearRsp2Notify(SipSubsBsmEvt*, SipSubsCtx* c) { c->flags.waitRsp2NOTIFY4Term = 0; }

// The Notify command's id is borrowed as a trigger; in this table it runs clearRsp2Notify, so no
// message is needed or sent.
constexpr xui32 kDone = sipSubsCmdEvt_Notify;
// Timeouts and timers go to the handlers under test. Subs_refresh is listed although
// procSubsTimerEvt has no report for it, which lets a test reach its unexpected-event branch.
constexpr SubsStateTblType kRow[SIP_SUBS_BSM_ROW_LEN] = {
    {sipEvt_TrsTimeOut, procTrsTimeout},
    {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
    {sipSubsTimerEvt_Term_await_expired, procSubsTimerEvt},
    {sipSubsTimerEvt_Auth_await_expired, procSubsTimerEvt},
    {sipSubsTimerEvt_Refresh_await_expired, procSubsTimerEvt},
    {sipSubsTimerEvt_Notify_await, procSubsTimerEvt},
    {sipSubsTimerEvt_Subs_refresh, procSubsTimerEvt},
    {kDone, clearRsp2Notify},
    {SIP_SUBS_BSM_WILDCARD, procEvtSubscribed_N},
};
// Only the third row is filled, the one for Subscribed, so a context must be put in that state
// before a run. The entries are copied one by one because an array member cannot be initialised
// from another array.
const SipSubsBsmTbl kTbl = {{}, {}, {kRow[0], kRow[1], kRow[2], kRow[3], kRow[4], kRow[5], kRow[6], kRow[7], kRow[8]}};

// The same table is passed for both sides, so the outcome does not depend on the context's type.
void runOn(SipSubsBsmEvt* e, SipSubsCtx* c) { sipSubsBsmRun(e, c, kTbl, kTbl); }
// The event is returned by value, so its result can be checked even when the run has ended the
// context.
SipSubsBsmEvt runOn(SipSubsCtx* c, xui32 evtId, SipMethod m = (SipMethod)0)
{
    SipSubsBsmEvt e = evtOf(evtId, m);
    runOn(&e, c);
    return e;
}

TEST_F(SubsHdlr, ATransactionTimeoutEndsTheSubscriptionOnceNothingIsAwaited)
{
    SipSubsCtx* c = substest::newCtx(dlgtest::kClust, 7);
    ASSERT_NE(c, nullptr);
    c->subsState = sipSubsState_Subscribed;
    const SipSubsId id = c->subsId;

    // Nothing awaited: the timeout ends it in the same run.
    runOn(c, sipEvt_TrsTimeOut);
    ASSERT_EQ(User::sEvents.size(), 1u);
    EXPECT_EQ(User::sEvents[0].evt.evtId, sipSubsEvtId_Terminated);
    EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Protocol_timeout);
    // The row lives in the subscription table, so the pointer can still be read after the end; a
    // zero id shows that the row was given back.
    EXPECT_EQ(c->subsId, 0u);
    (void)id;

    // A NOTIFY's answer awaited: it ends when that answer comes.
    User::sEvents.clear();
    c = substest::newCtx(dlgtest::kClust, 7);
    ASSERT_NE(c, nullptr);
    c->subsState = sipSubsState_Subscribed;
    // One wait flag is enough to hold the end back: the run only marks the context as terminating
    // and keeps the reason.
    c->flags.waitRsp2NOTIFY4Term = 1;
    runOn(c, sipEvt_TrsTimeOut);
    EXPECT_TRUE(User::sEvents.empty());
    EXPECT_NE(c->subsId, 0u);
    EXPECT_TRUE(c->flags.isTerminating);
    // A second cause arrives while the first end is pending. It must neither replace the reason
    // nor force the end past the flag.
    runOn(c, sipSubsTimerEvt_Auth_await_expired);
    EXPECT_EQ(c->unsubsRsn, sipSubsUnsubsRsn_Protocol_timeout) << "the first reason wins";
    EXPECT_TRUE(User::sEvents.empty());
    // The handler only clears the flag; the engine then finds nothing awaited on a terminating
    // context and ends it in the same run.
    runOn(c, kDone);
    ASSERT_EQ(User::sEvents.size(), 1u);
    EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Protocol_timeout);
    EXPECT_EQ(c->subsId, 0u);
}

TEST_F(SubsHdlr, TheTerminationWaitLogsAndClearsTheSevenFlags)
{
    // The timer's expiry goes through this hook, so it runs on the private table and not on the
    // production ones.
    g_sipSubsTimerBsm = runOn;
    SipSubsCtx* c = substest::newCtx(dlgtest::kClust, 7);
    ASSERT_NE(c, nullptr);
    c->subsState = sipSubsState_Subscribed;
    // Two waits that nothing in this test answers, so only the timer can finish the termination.
    c->flags.waitRsp2NOTIFY4Term = 1;
    c->flags.waitSndRsp2UnSUBSCRIBE4Term = 1;
    runOn(c, sipEvt_TrsTimeOut);
    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Term_await, 10));
    // The two runs bracket the 10 second timer: 9900 ms falls short of it, and 200 ms more makes
    // 10100 ms, just past it.
    run(9900);
    EXPECT_TRUE(User::sEvents.empty());
    EXPECT_NE(c->subsId, 0u);
    ULogCapture log("substerm", ULogCapture::kAllLevels, MOD_LIBPS);
    run(200);
    // The two waits must still read T, so the line has to be written before the flags are cleared.
    EXPECT_TRUE(log.has("term-flag(waitSndNOTIFY4Term:F waitRsp2NOTIFY4Term:T waitNOTIFY4Term:F "
                        "waitRsp2SUBSCRIBE4Term:F waitRsp2UnSUBSCRIBE4Term:F waitSndRsp2NOTIFY4Term:F "
                        "waitSndRsp2UnSUBSCRIBE4Term:T)"))
        << log.text();
    ASSERT_EQ(User::sEvents.size(), 1u);
    EXPECT_EQ(User::sEvents[0].evt.evtId, sipSubsEvtId_Terminated);
    // The reason is still the one stored by the transaction timeout, not one set by this timer.
    EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Protocol_timeout);
    EXPECT_EQ(c->subsId, 0u);
}

TEST_F(SubsHdlr, ServerTransactionTimeoutAndTimersReportTheirEvents)
{
    SipSubsCtx* c = substest::newCtx(dlgtest::kClust, 7);
    ASSERT_NE(c, nullptr);
    c->subsState = sipSubsState_Subscribed;
    // The package fills its field: the event carries 19 characters.
    memcpy(c->event, "abcdefghijklmnopqrstuvwxyz", sizeof(c->event));
    {
        // The line tests the application's bit, not the stack's.
        ULogCapture log("subssrv", LOG_MIN, MOD_APP);
        SipSubsBsmEvt e = runOn(c, sipEvt_TrsServerTimeOut, sipMethod_SUBSCRIBE);
        EXPECT_TRUE(log.has("sipEvt_TrsServerTimeOut occurred! (state:")) << log.text();
        EXPECT_EQ(e.subsEvt.evtId, sipSubsEvtId_ServerTrsTimeout);
        EXPECT_EQ(e.subsEvt.evtInfo.srvTrsTimeout.method, sipMethod_SUBSCRIBE);
    }
    SipSubsBsmEvt e = runOn(c, sipSubsTimerEvt_Notify_await);
    EXPECT_EQ(e.subsEvt.evtId, sipSubsEvtId_Subscribed);
    // The letters a to s are 19 characters. The copy into the event must be cut and terminated by
    // its own bound, since the source field was filled to its last byte.
    EXPECT_STREQ(e.subsEvt.evtInfo.subsSubscribing.evtPkg, "abcdefghijklmnopqrs");
    {
        ULogCapture log("substmr", LOG_MIN, MOD_LIBPS);
        // No user event comes from this run, which is why four runs up to the check below leave
        // only three entries.
        e = runOn(c, sipSubsTimerEvt_Subs_refresh);
        EXPECT_EQ(e.subsEvt.evtId, sipSubsEvtId_Unknown);
        EXPECT_TRUE(log.has("unexpected timer event(")) << log.text();
    }
    // The expiry stores a reason but does not mark the context as terminating, so the subscription
    // stays in place after the user is told.
    e = runOn(c, sipSubsTimerEvt_Refresh_await_expired);
    EXPECT_EQ(e.subsEvt.evtId, sipSubsEvtId_RefreshSubsExpired);
    EXPECT_EQ(c->unsubsRsn, sipSubsUnsubsRsn_Subs_refresh_timeout);
    EXPECT_EQ(c->subsState, sipSubsState_Subscribed) << "ending it is the user's call";
    EXPECT_FALSE(c->flags.isTerminating);
    // Each event the user heard, and nothing ended.
    ASSERT_EQ(User::sEvents.size(), 3u);
    EXPECT_EQ(User::sEvents[0].evt.evtId, sipSubsEvtId_ServerTrsTimeout);
    EXPECT_EQ(User::sEvents[1].evt.evtId, sipSubsEvtId_Subscribed);
    EXPECT_EQ(User::sEvents[2].evt.evtId, sipSubsEvtId_RefreshSubsExpired);

    // The credentials wait ends it.
    e = runOn(c, sipSubsTimerEvt_Auth_await_expired);
    ASSERT_EQ(User::sEvents.size(), 4u);
    EXPECT_EQ(User::sEvents[3].evt.evtId, sipSubsEvtId_Terminated);
    // The credentials timer ended it, yet the reason reported is the refresh timeout stored a step
    // earlier, as a stored reason is not overwritten.
    EXPECT_EQ(User::sEvents[3].evt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Subs_refresh_timeout);
    EXPECT_EQ(c->subsId, 0u);
}

// --- Steps the handlers share ---------------------------------------------------------------------

TEST_F(SubsHdlr, ACommandsMessageIsSentOrItsFailureSaysWhy)
{
    SipSubsCtx* c = notifier("c1@x.test");
    ASSERT_NE(c, nullptr);
    const xui32 before = held();
    SipMsgId    m = 0;

    // The event carries no message id, and that alone makes the send fail with InvalidMsg.
    SipSubsBsmEvt e = evtOf(sipSubsCmdEvt_Notify);
    EXPECT_FALSE(sendCmdMsg(&e, c, "t"));
    EXPECT_EQ(e.rslt, sipRtn_InvalidMsg);

    ASSERT_TRUE(sipSubsMsgMakeRequest(c, sipMethod_NOTIFY, &m));
    e = evtOf(sipSubsCmdEvt_Notify);
    e.msgId = m;
    const SipDlgId d = c->dlgId;
    // With no dialog id the send is not tried and the message stays held, so the same one can
    // serve the next case.
    c->dlgId = 0;
    EXPECT_FALSE(sendCmdMsg(&e, c, "t"));
    EXPECT_EQ(e.rslt, sipRtn_InternalErr);
    EXPECT_EQ(held(), before + 1) << "the user's message is left";

    // Flipping two bits keeps the id non-zero, so it passes the check for a missing dialog and
    // fails in the send itself.
    c->dlgId = d ^ 0x5; // a dialog that is gone
    // The event is reused and still holds InternalErr; resetting it makes sure that the next
    // result is a new one.
    e.rslt = sipRtn_OK;
    EXPECT_FALSE(sendCmdMsg(&e, c, "t"));
    EXPECT_EQ(e.rslt, sipRtn_TransportFail);
    EXPECT_EQ(held(), before) << "deleted once the send failed";

    c->dlgId = d;
    // The failed send deleted the earlier message, so the good case needs a new one.
    ASSERT_TRUE(sipSubsMsgMakeRequest(c, sipMethod_NOTIFY, &m));
    e = evtOf(sipSubsCmdEvt_Notify);
    e.msgId = m;
    const size_t sent = siptest::gSent.size();
    EXPECT_TRUE(sendCmdMsg(&e, c, "t"));
    EXPECT_EQ(e.rslt, sipRtn_OK);
    ASSERT_EQ(siptest::gSent.size(), sent + 1);
    EXPECT_EQ(lastSent().compare(0, 7, "NOTIFY "), 0);
}

TEST_F(SubsHdlr, ExpiresOfAMessage)
{
    // A missing header gives -1, to keep it apart from Expires: 0, which is a real value. The last
    // case, 2^32 - 1, needs the 64-bit result: in a signed 32-bit one it would turn into -1 and
    // look like a missing header.
    const struct {
        const char* extra;
        xi64        expires;
    } cases[] = {
        {"", -1},
        {"Expires: 600\r\n", 600},
        {"Expires: 0\r\n", 0},
        {"Expires: 4294967295\r\n", 4294967295LL},
    };
    for (const auto& k : cases) {
        SipMsgId id = msg(dlgtest::peerReq("SUBSCRIBE", "e", "ft", "", 1, "e@x.test", k.extra));
        EXPECT_EQ(getExpires(id), k.expires) << k.extra;
    }
    // Id 0 means no message and reads the same as a message without the header.
    EXPECT_EQ(getExpires(0), -1);
}

TEST_F(SubsHdlr, TheFirstEndReasonWins)
{
    SipSubsCtx* c = substest::newCtx(dlgtest::kClust, 7);
    ASSERT_NE(c, nullptr);
    // Both calls name a different reason, so the check fails if the later one overwrites the
    // first.
    setUnsubsRsn(c, sipSubsUnsubsRsn_Notifier, "t");
    setUnsubsRsn(c, sipSubsUnsubsRsn_Protocol_timeout, "t");
    EXPECT_EQ(c->unsubsRsn, sipSubsUnsubsRsn_Notifier);
}

} // namespace
