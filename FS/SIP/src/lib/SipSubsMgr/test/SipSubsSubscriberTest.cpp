// The subscriber machine through the dialog layer: the SUBSCRIBE sent, the
// expiry its 2xx grants and the refresh at two thirds of it, NOTIFYs read
// (refused ones not reported), a terminating NOTIFY before the 2xx, the
// un-SUBSCRIBE and the implicit subscription of a REFER; then a user
// callback re-entering the engine, a rejected notifier that still waits,
// and the replication of the stable state.
#include <gtest/gtest.h>

#include <cstring>

#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "SipSubsFlowTestUtil.h"

namespace {

using namespace substest;

// Plays both sides of one subscription: command() gives the machine the user's commands,
// fromPeer() the notifier's messages. start() comes first, since it sets the id and the request
// text that the other helpers and the tests work from. answer() then replies to a sent request,
// notifyIn() brings a NOTIFY and answerNotify() gives the user's response to it. A run of the
// machine may remove the context, so tests look it up again by id after each step instead of
// keeping the pointer.
class Subscriber : public FlowTest {
protected:
    // Shared by the first request and by the NOTIFYs of notifyIn(). A test with several
    // subscriptions changes it before each start(), so that no two share a Call-ID.
    std::string callId = "s1@x.test";
    // Counts on through the whole test, even where start() resets cseq, so no two NOTIFYs share a
    // branch.
    int         branch = 0;
    // The notifier's own CSeq count, raised before use: the first NOTIFY after start() carries 1.
    xui32       cseq = 0;
    // Kept as text because answers are built from the request they belong to; by then a later
    // message may be the last one sent.
    std::string firstReq;


    // The user's SUBSCRIBE (or REFER for the package "refer") sent.
    void start(const char* pkg = "reg", const char* paid = "")
    {
        SipSubsCtx* c = subscriber(pkg, SIP_SUBS_NULL_EVT_ID, callId);
        ASSERT_NE(c, nullptr);
        id = c->subsId;
        // Must be in place before the request is made and sent: the first test finds the URI given
        // here as fromCanUri.
        snprintf(c->paid, sizeof(c->paid), "%s", paid);
        const SipMethod m = strcmp(pkg, "refer") == 0 ? sipMethod_REFER : sipMethod_SUBSCRIBE;
        SipMsgId        msg = 0;
        ASSERT_TRUE(sipSubsMsgMakeRequest(c, m, &msg));
        ASSERT_EQ(command(c, sipSubsCmdEvt_Subscribe, msg), sipRtn_OK);
        firstReq = lastSent();
        ASSERT_TRUE(startsWith(firstReq, m == sipMethod_REFER ? "REFER " : "SUBSCRIBE ")) << firstReq;
        cseq = 0;
        EXPECT_EQ(c->subsState, sipSubsState_Subscribing);
    }
    // The notifier's answer to a request this side sent.
    void answer(int code, const std::string& req, const std::string& extra = "")
    {
        // The tag "pt1" is also the one notifyIn() sends from, which puts its NOTIFYs into the
        // dialog this answer set up.
        ASSERT_EQ(fromPeer(peerRsp(code, req, "pt1", extra)), sipRtn_OK);
    }
    // A NOTIFY of the notifier inside the dialog.
    void notifyIn(const std::string& extra)
    {
        ASSERT_EQ(fromPeer(peerReq("NOTIFY", "nt" + std::to_string(++branch), "pt1", "st1", ++cseq, callId, extra)),
                  sipRtn_OK);
    }
    // The user's answer to the pending NOTIFY.
    SipRtn answerNotify(xui32 cmd, xui16 code)
    {
        SipMsgId m = 0;
        // A response that cannot be built comes back as an error code, so the caller's comparison
        // with sipRtn_OK fails there.
        if (!sipSubsMsgMakeResponse(ctx(), sipMethod_NOTIFY, code, &m))
            return sipRtn_InternalErr;
        return command(ctx(), cmd, m);
    }
    // Subscribed with the 2xx's extra headers; events cleared.
    void subscribed(const std::string& extra = "")
    {
        // A failed ASSERT leaves only the function it stands in. Without this wrapper the caller
        // would go on with a context that was never made.
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(answer(200, firstReq, extra));
        ASSERT_EQ(ctx()->subsState, sipSubsState_Subscribed);
        // Drops the SubsAccepted of the 2xx, so a test's event list begins with what the test
        // itself causes.
        User::sEvents.clear();
    }
    bool refreshArmed() const { return running(sipSubsTimerId_Subs_refresh); }
    // Whether the refresh goes out between s - 1 and s seconds from now.
    void expectRefreshAt(xi64 s)
    {
        // For s = 60 the first run ends at 59,000 ms with nothing sent, the second at 60,100 ms
        // with the refresh out. The 100 ms past the second leave room for the tick on which the
        // timer falls due.
        const size_t sent = siptest::gSent.size();
        run((s - 1) * 1000);
        // From the second refresh on, the last SUBSCRIBE is the earlier refresh and no longer
        // firstReq, so the check then rests on nothing having been sent.
        EXPECT_TRUE(lastSentOf("SUBSCRIBE") == firstReq || sentSince(sent).empty());
        run(1100);
        std::vector<std::string> out = sentSince(sent);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(startsWith(out[0], "SUBSCRIBE ")) << out[0];
    }
};

TEST_F(Subscriber, TheFirstRequestCarriesTheSubscriptionAndItsUris)
{
    ASSERT_NO_FATAL_FAILURE(start("reg", "<sip:b@y.test>"));
    EXPECT_EQ(headerOf(firstReq, "Event"), "reg");
    EXPECT_EQ(headerOf(firstReq, "Expires"), "3600");
    EXPECT_STREQ(ctx()->origReqUri, "sip:a@10.0.0.2");
    EXPECT_STREQ(ctx()->toCanUri, "sip:a@x.test");
    EXPECT_STREQ(ctx()->fromCanUri, "sip:b@y.test");
    EXPECT_STREQ(ctx()->paid, "<sip:b@y.test>");
    // Message id 0 would give sipRtn_InvalidMsg in the Null state, as the next test shows.
    // BadState here means that the state is judged before the message.
    EXPECT_TRUE(events().empty());
    // A second Subscribe is not this state's.
    EXPECT_EQ(command(ctx(), sipSubsCmdEvt_Subscribe, 0), sipRtn_BadState);
}

TEST_F(Subscriber, AFailedFirstSendChangesNothing)
{
    SipSubsCtx* c = subscriber("reg", SIP_SUBS_NULL_EVT_ID, callId);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(command(c, sipSubsCmdEvt_Subscribe, 0), sipRtn_InvalidMsg);
    // A message the dialog cannot send: a response of no request.
    SipMsgId m = msg("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bKx\r\nFrom: <sip:a@x>;tag=1\r\n"
                     "To: <sip:b@y>\r\nCall-ID: zz\r\nCSeq: 1 SUBSCRIBE\r\nContent-Length: 0\r\n\r\n");
    msgs.clear(); // the send deletes it
    const xui32 before = held();
    EXPECT_EQ(command(c, sipSubsCmdEvt_Subscribe, m), sipRtn_TransportFail);
    // The count falls by exactly one: the message is consumed even though the send failed, so the
    // caller must not delete it again.
    EXPECT_EQ(held(), before - 1);
    // The state and the request URI are as they were before the command; a failed send leaves no
    // half-made subscription.
    EXPECT_EQ(c->subsState, sipSubsState_Null);
    EXPECT_STREQ(c->origReqUri, "");
}

// Without an Expires header the 3600 seconds asked for stand, 0 leaves nothing to refresh, and 90
// gives a refresh at 90 * 2 / 3 = 60 seconds.
TEST_F(Subscriber, The2xxGrantsTheExpiryAndTheRefreshRunsAtTwoThirds)
{
    struct Case {
        const char* extra;
        xui32       expires;
    } cases[] = {{"", 3600}, {"Expires: 0\r\n", 0}, {"Expires: 90\r\n", 90}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expires);
        callId = "g" + std::to_string(k.expires) + "@x.test";
        ASSERT_NO_FATAL_FAILURE(start());
        User::sEvents.clear();
        ASSERT_NO_FATAL_FAILURE(answer(200, firstReq, k.extra + std::string("Allow-Events: reg, presence\r\n")));
        ASSERT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_SubsAccepted});
        EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsAccepted.expires, k.expires);
        EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribed);
        EXPECT_EQ(ctx()->expires, k.expires);
        // The list is stored without the blank that followed the comma in the header.
        EXPECT_STREQ(ctx()->rmtAllowEvts, "reg,presence");
        EXPECT_EQ(ctx()->timeInfo.lastSubsTime.tv_sec, (time_t)gSec);
        // With an expiry of 0 no refresh may be armed, or it would renew a subscription that was
        // only a single fetch.
        EXPECT_EQ(refreshArmed(), k.expires != 0);
        if (k.expires != 0) {
            EXPECT_EQ(ctx()->timeInfo.expireTime.tv_sec, (time_t)gSec + k.expires);
        }
        if (k.expires == 90) {
            ASSERT_NO_FATAL_FAILURE(expectRefreshAt(60));
        }
        // Ends this case's subscription, so that the next start() works on a context of its own.
        sipSubsRemoveCtx(ctx(), uTrue);
    }
}

// The user asked for 3600 seconds and the 2xx named no other value, so the refresh is due at 3600
// * 2 / 3 = 2400.
TEST_F(Subscriber, ARefreshWithoutExpiresGoesOutAt2400Seconds)
{
    ASSERT_NO_FATAL_FAILURE(subscribed());
    ASSERT_NO_FATAL_FAILURE(expectRefreshAt(2400));
    const std::string refresh = lastSent();
    EXPECT_EQ(headerOf(refresh, "Expires"), "3600");
    // While a refresh is unanswered no further one is armed; only its 2xx does that.
    EXPECT_FALSE(refreshArmed());
    // Its 2xx arms the next one from the expiry it grants.
    gSec += 2400;
    // expireTime is taken from the wall clock gSec, which the test itself moves on by the 2400
    // seconds before this answer.
    ASSERT_NO_FATAL_FAILURE(answer(200, refresh, "Expires: 600\r\n"));
    EXPECT_EQ(ctx()->expires, 600u);
    EXPECT_EQ(ctx()->timeInfo.expireTime.tv_sec, (time_t)gSec + 600);
    EXPECT_TRUE(refreshArmed());
    // The user hears of the first 2xx only; a refresh that succeeds raises no event.
    EXPECT_TRUE(events().empty());
    // The new grant counts, not the old one: 600 * 2 / 3 = 400.
    ASSERT_NO_FATAL_FAILURE(expectRefreshAt(400));
    // An error answer to a refresh ends the subscription.
    ASSERT_NO_FATAL_FAILURE(answer(481, lastSent()));
    EXPECT_EQ(ctxOf(id), nullptr);
    // No SubsRejected comes first, as it does for the first request: the subscription had already
    // been accepted.
    EXPECT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Terminated});
    EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Protocol_error_response);
}

TEST_F(Subscriber, AnErrorAnswerToTheFirstRequestEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    User::sEvents.clear();
    ASSERT_NO_FATAL_FAILURE(answer(403, firstReq));
    EXPECT_EQ(ctxOf(id), nullptr);
    // The order matters to the user: the rejection is reported while the subscription is ending,
    // and Terminated is the last event for it.
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_SubsRejected, sipSubsEvtId_Terminated}));
    // The reason tells this case from a failed refresh, which ends with Protocol_error_response.
    EXPECT_EQ(endReason(), sipSubsUnsubsRsn_RejectByNotifier);
}

// Another package than the subscribed one is answered 489 and a missing Subscription-State 500,
// both by the machine alone. The other two go to the user, whose answer is then the one sent.
TEST_F(Subscriber, NotifiesAreReportedUnlessRefused)
{
    ASSERT_NO_FATAL_FAILURE(subscribed());
    struct Case {
        const char*     extra;
        const char*     answer; // the machine's own, or null: reported
        // Compared only for a reported NOTIFY; a refused one leaves the loop before state and
        // reason are looked at.
        SipSubsStateVal state;
        SipSubsEventRsnVal rsn;
    } cases[] = {
        {"Event: presence\r\nSubscription-State: active\r\n", "SIP/2.0 489", sipSubsStateVal_Unknown,
         sipSubsEventRsnVal_Unknown},
        {"Event: reg\r\n", "SIP/2.0 500", sipSubsStateVal_Unknown, sipSubsEventRsnVal_Unknown},
        {"Event: reg\r\nSubscription-State: active;expires=600\r\n", nullptr, sipSubsStateVal_Active,
         sipSubsEventRsnVal_Unknown},
        {"Event: reg\r\nSubscription-State: pending\r\n", nullptr, sipSubsStateVal_Pending,
         sipSubsEventRsnVal_Unknown},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.extra);
        User::sEvents.clear();
        const size_t sent = siptest::gSent.size();
        ASSERT_NO_FATAL_FAILURE(notifyIn(k.extra));
        std::vector<std::string> out = sentSince(sent);
        if (k.answer != nullptr) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_TRUE(startsWith(out[0], k.answer)) << out[0];
            EXPECT_TRUE(events().empty());
            continue;
        }
        // Nothing goes out by itself for a reported NOTIFY, since its answer is the user's to
        // choose.
        EXPECT_TRUE(out.empty());
        ASSERT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Notified});
        EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsNotified.state, k.state);
        EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsNotified.rsn, k.rsn);
        // Answers this NOTIFY before the next case brings another, so that only one is pending at
        // a time.
        ASSERT_EQ(answerNotify(sipSubsCmdEvt_AcceptNotify, 200), sipRtn_OK);
        EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 200")) << lastSent();
    }
    // Neither the refused NOTIFYs nor the pending state moved the subscription or stopped its
    // refresh.
    EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribed);
    EXPECT_TRUE(refreshArmed());
}

TEST_F(Subscriber, ATerminatingNotifyEndsOnceTheUserAnswersIt)
{
    ASSERT_NO_FATAL_FAILURE(subscribed());
    ASSERT_NO_FATAL_FAILURE(notifyIn("Event: reg\r\nSubscription-State: terminated;reason=noresource;retry-after=30\r\n"));
    ASSERT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Notified});
    EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsNotified.state, sipSubsStateVal_Terminated);
    EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsNotified.rsn, sipSubsEventRsnVal_Noresource);
    ASSERT_NE(ctx(), nullptr);
    // The state changes and the refresh stops as soon as the NOTIFY arrives, but the context has
    // to stay: the user's answer is still to be sent through it.
    EXPECT_EQ(ctx()->subsState, sipSubsState_Unsubscribing);
    EXPECT_EQ(ctx()->termRetryAfter, 30u);
    EXPECT_FALSE(refreshArmed());
    ASSERT_EQ(answerNotify(sipSubsCmdEvt_AcceptNotify, 200), sipRtn_OK);
    EXPECT_EQ(ctxOf(id), nullptr);
    EXPECT_EQ(events().back(), sipSubsEvtId_Terminated);
    // The end is put down to the notifier although the user's own command completed it.
    EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Notifier);
}

TEST_F(Subscriber, ATerminatingNotifyBeforeThe2xxWaitsForItAndTheUsersAnswer)
{
    ASSERT_NO_FATAL_FAILURE(start());
    User::sEvents.clear();
    // A provisional answer with the notifier's tag confirms the dialog here,
    // so that a NOTIFY may come before the 2xx.
    ASSERT_NO_FATAL_FAILURE(answer(183, firstReq));
    EXPECT_TRUE(events().empty());
    ASSERT_NO_FATAL_FAILURE(notifyIn("Event: reg\r\nSubscription-State: terminated\r\n"));
    ASSERT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Notified});
    // Without a reason the one held is reported.
    EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsNotified.rsn, sipSubsEventRsnVal_Unknown);
    ASSERT_NE(ctx(), nullptr);
    EXPECT_EQ(ctx()->subsState, sipSubsState_Unsubscribing);
    ASSERT_EQ(answerNotify(sipSubsCmdEvt_AcceptNotify, 200), sipRtn_OK);
    // The NOTIFY is answered, but the SUBSCRIBE is not. Removing the context now would leave its
    // 2xx without an owner.
    ASSERT_NE(ctx(), nullptr);
    ASSERT_NO_FATAL_FAILURE(answer(200, firstReq, "Expires: 600\r\n"));
    EXPECT_EQ(ctxOf(id), nullptr);
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_Notified, sipSubsEvtId_SubsAccepted,
                                                   sipSubsEvtId_Terminated}));
    const SipSubsEvt* a = last(sipSubsEvtId_SubsAccepted);
    ASSERT_NE(a, nullptr);
    // The 2xx grants 600 seconds, yet the user is told 0, because the subscription was already
    // terminated when it came.
    EXPECT_EQ(a->evtInfo.subsAccepted.expires, 0u);
    EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Notifier);
}

// An un-SUBSCRIBE that is accepted waits for two things, its answer and the final NOTIFY; one that
// is refused ends with the answer alone.
TEST_F(Subscriber, UnsubscribeEndsAfterItsAnswerAndTheFinalNotify)
{
    struct Case {
        int                       code;   // the notifier's answer to the un-SUBSCRIBE
        std::vector<SipSubsEvtId> seen;
    } cases[] = {
        {200, {sipSubsEvtId_UnsubsAccepted, sipSubsEvtId_Notified, sipSubsEvtId_Terminated}},
        // No final NOTIFY will come: nothing is left to wait for.
        {481, {sipSubsEvtId_UnsubsRejected, sipSubsEvtId_Terminated}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        callId = "u" + std::to_string(k.code) + "@x.test";
        ASSERT_NO_FATAL_FAILURE(subscribed());
        // The request takes its Expires from the context, so this must be set before the message
        // is made.
        ctx()->expires = 0;
        SipMsgId m = 0;
        ASSERT_TRUE(sipSubsMsgMakeRequest(ctx(), sipMethod_SUBSCRIBE, &m));
        ASSERT_EQ(command(ctx(), sipSubsCmdEvt_Unsubscribe, m), sipRtn_OK);
        const std::string unsub = lastSent();
        EXPECT_EQ(headerOf(unsub, "Expires"), "0");
        EXPECT_EQ(ctx()->subsState, sipSubsState_Unsubscribing);
        EXPECT_FALSE(refreshArmed());
        ASSERT_NO_FATAL_FAILURE(answer(k.code, unsub));
        if (k.code == 200) {
            ASSERT_NE(ctx(), nullptr);
            ASSERT_NO_FATAL_FAILURE(notifyIn("Event: reg\r\nSubscription-State: terminated;reason=timeout\r\n"));
            // Still there after the final NOTIFY, because the user has not answered it yet.
            ASSERT_NE(ctx(), nullptr);
            ASSERT_EQ(answerNotify(sipSubsCmdEvt_AcceptNotify, 200), sipRtn_OK);
        }
        EXPECT_EQ(ctxOf(id), nullptr);
        EXPECT_EQ(events(), k.seen);
        // The final NOTIFY gives timeout as its reason, but the end stays with the side that asked
        // for it first.
        EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Subscriber);
    }
}

TEST_F(Subscriber, RejectingANotifyEndsTheSubscription)
{
    ASSERT_NO_FATAL_FAILURE(subscribed());
    ASSERT_NO_FATAL_FAILURE(notifyIn("Event: reg\r\nSubscription-State: active\r\n"));
    // Unlike an accepted NOTIFY, a rejected one removes the context within this command, with no
    // un-SUBSCRIBE and no final NOTIFY awaited.
    ASSERT_EQ(answerNotify(sipSubsCmdEvt_RejectNotify, 400), sipRtn_OK);
    EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 400")) << lastSent();
    EXPECT_EQ(ctxOf(id), nullptr);
    EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Protocol_error_response);
}

TEST_F(Subscriber, AReferSubscriptionIsNeverRefreshed)
{
    ASSERT_NO_FATAL_FAILURE(start("refer"));
    // Set by sending the REFER itself; the test does not touch the flag.
    EXPECT_TRUE(ctx()->flags.dontRefresh);
    // A SUBSCRIBE's answer is not the REFER's: ignored.
    User::sEvents.clear();
    std::string asSubscribe = firstReq;
    // The leading blank and the line end match the method in the CSeq line, not the one that opens
    // the request. The 8 is the length of the text searched for, line end included.
    asSubscribe.replace(asSubscribe.find(" REFER\r\n"), 8, " SUBSCRIBE\r\n");
    ASSERT_NO_FATAL_FAILURE(answer(200, asSubscribe));
    EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribing);
    ASSERT_NO_FATAL_FAILURE(answer(202, firstReq, "Expires: 90\r\n"));
    EXPECT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_SubsAccepted});
    EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribed);
    EXPECT_FALSE(refreshArmed());
    const size_t sent = siptest::gSent.size();
    // An expiry of 90 would put a refresh at 60 seconds, so 120 seconds of silence show that none
    // was armed.
    run(120 * 1000);
    EXPECT_TRUE(sentSince(sent).empty());
}

// --- Re-entry and replication ----------------------------------------------------------------------------

TEST_F(Subscriber, AUserEndingTheSubscriptionFromItsCallbackSeesOneTerminated)
{
    ASSERT_NO_FATAL_FAILURE(subscribed());
    // The callback answers the terminating NOTIFY at once: that run ends it.
    User::sHook = [](SipSubsId subsId, const SipSubsEvt& e) {
        SipSubsCtx* c = ctxOf(subsId);
        // Acts on Notified alone. The command below raises Terminated through this same hook, and
        // that nested call has to return here.
        if (e.evtId != sipSubsEvtId_Notified || c == nullptr)
            return;
        SipMsgId m = 0;
        if (sipSubsMsgMakeResponse(c, sipMethod_NOTIFY, 200, &m))
            command(c, sipSubsCmdEvt_AcceptNotify, m);
    };
    ASSERT_NO_FATAL_FAILURE(notifyIn("Event: reg\r\nSubscription-State: terminated;reason=giveup\r\n"));
    User::sHook = nullptr;
    EXPECT_EQ(ctxOf(id), nullptr);
    // The run that delivered the NOTIFY comes back from the callback to a context already gone,
    // and must neither touch it nor report a second Terminated.
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_Notified, sipSubsEvtId_Terminated}));
    EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Notifier);
}

// Here this side is the notifier, and the 481 comes from the subscriber.
TEST_F(Subscriber, ARejectedNotifierStillWaitingStaysUntilRemoved)
{
    // A fetch whose NOTIFY went out before the SUBSCRIBE was accepted, and
    // was refused.
    SipSubsCtx* c = fromSubscriber("Event: reg\r\nExpires: 0\r\n", "f1@x.test");
    ASSERT_NE(c, nullptr);
    id = c->subsId;
    SipMsgId m = 0;
    ASSERT_TRUE(sipSubsMsgMakeRequest(c, sipMethod_NOTIFY, &m));
    ASSERT_TRUE(sipSubsMsgAddSubsStateHdr(c, m, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0));
    ASSERT_EQ(command(c, sipSubsCmdEvt_Notify, m), sipRtn_OK);
    // The fetch is to end with the answer to this NOTIFY, and the flag records that it is still
    // awaited.
    EXPECT_TRUE(c->flags.waitRsp2NOTIFY4Term);
    User::sEvents.clear();
    ASSERT_EQ(fromPeer(peerRsp(481, lastSentOf("NOTIFY"), "")), sipRtn_OK);
    ASSERT_EQ(ctxOf(id), c);
    EXPECT_EQ(c->subsState, sipSubsState_Rejected);
    EXPECT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_NotifyRejected});
    // Neither half a minute nor further ticks of the short wheel take the rejected context away;
    // it needs the explicit removal below.
    run(30 * 1000);
    tick10(5);
    EXPECT_EQ(ctxOf(id), c);
    EXPECT_TRUE(sipSubsRemoveCtx(c, uTrue));
    EXPECT_EQ(ctxOf(id), nullptr);
    // Removing the context by hand adds no Terminated to the events.
    EXPECT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_NotifyRejected});
}

// Counts table updates around each single step. A run that begins or ends in Subscribed writes one
// update, whatever else it does.
TEST_F(Subscriber, EachRunInOrOutOfSubscribedIsReplicatedOnce)
{
    const auto updates = [] { return Tables::count(genShmOp_Update); };
    ASSERT_NO_FATAL_FAILURE(start());
    size_t n = updates();
    ASSERT_NO_FATAL_FAILURE(answer(200, firstReq)); // enters
    EXPECT_EQ(updates(), n + 1);
    n = updates();
    ASSERT_NO_FATAL_FAILURE(notifyIn("Event: reg\r\nSubscription-State: active\r\n")); // stays
    EXPECT_EQ(updates(), n + 1);
    n = updates();
    ASSERT_EQ(answerNotify(sipSubsCmdEvt_AcceptNotify, 200), sipRtn_OK); // stays
    EXPECT_EQ(updates(), n + 1);
    n = updates();
    ctx()->expires = 0;
    SipMsgId m = 0;
    ASSERT_TRUE(sipSubsMsgMakeRequest(ctx(), sipMethod_SUBSCRIBE, &m));
    ASSERT_EQ(command(ctx(), sipSubsCmdEvt_Unsubscribe, m), sipRtn_OK); // leaves
    EXPECT_EQ(updates(), n + 1);
    n = updates();
    ASSERT_NO_FATAL_FAILURE(answer(200, lastSent())); // neither
    // This answer finds the machine in Unsubscribing and leaves it there, so nothing is written.
    EXPECT_EQ(updates(), n);
}

} // namespace
