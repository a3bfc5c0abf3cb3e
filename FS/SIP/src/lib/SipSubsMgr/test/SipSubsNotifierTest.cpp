// The notifier machine through the dialog layer: the expiry granted to a
// SUBSCRIBE, the requests refused with their context, acceptance with the
// delayed Subscribed event, refreshes (one below the minimum leaves the
// subscription as it was), un-SUBSCRIBE, fetch, a rejected NOTIFY, and the
// challenge of the subscriber's credentials.
#include <gtest/gtest.h>

#include <cstring>

#include "BASE/Sec/SecDigest.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "SipSubsFlowTestUtil.h"

namespace {

using namespace substest;

class Notifier : public FlowTest {
protected:
    // A test that opens several subscriptions changes this first, so that each SUBSCRIBE starts a
    // dialog of its own.
    std::string callId = "n1@x.test";
    int         branch = 0;
    // Raised before each use, because requests inside a dialog need a growing CSeq: the first one
    // after the opening SUBSCRIBE carries 2.
    xui32       cseq = 1;

    // A SUBSCRIBE of the peer opening a dialog; its context, in Subscribing
    // when taken.
    SipSubsCtx* subscribe(const std::string& extra)
    {
        // Cleared before the request arrives, so the list holds what this SUBSCRIBE caused and
        // nothing older.
        User::sEvents.clear();
        SipSubsCtx* c = fromSubscriber(extra, callId);
        // The tests go by the id, as a pointer would dangle once the subscription has ended; a
        // lookup of the id then gives null. A refused SUBSCRIBE leaves 0.
        id = c != nullptr ? c->subsId : 0;
        return c;
    }

    std::string localTag()
    {
        SipDlgInfo info{};
        EXPECT_EQ(sipDlgGetInfo(ctx()->dlgId, &info), sipRtn_OK);
        return info.mLocalTag;
    }
    // A request of the peer inside the subscription's dialog.
    void inDialog(const std::string& method, const std::string& extra)
    {
        // The dialog's own tag goes in as the To tag; without it the request would count as one
        // opening a new dialog. The branch number grows so that each request is a new transaction
        // and no retransmission.
        ASSERT_EQ(fromPeer(peerReq(method, "in" + std::to_string(++branch), "ft", localTag(), ++cseq, callId, extra)),
                  sipRtn_OK);
    }

    // The user's answer to the pending SUBSCRIBE or un-SUBSCRIBE.
    SipRtn answerSubs(xui32 cmd, xui16 code)
    {
        SipMsgId m = 0;
        // When the builder fails it leaves no message, so there is nothing to delete before
        // returning.
        if (!sipSubsMsgMakeResponse(ctx(), sipMethod_SUBSCRIBE, code, &m))
            return sipRtn_InternalErr;
        return command(ctx(), cmd, m);
    }
    // The user's NOTIFY with the given state.
    SipRtn notify(SipSubsStateVal state, SipSubsEventRsnVal rsn = sipSubsEventRsnVal_Unknown)
    {
        // The default reason is enough for Active and Pending. Terminated needs a known one, or
        // the state header is refused and the result is InternalErr with nothing sent.
        SipMsgId m = 0;
        if (!sipSubsMsgMakeRequest(ctx(), sipMethod_NOTIFY, &m))
            return sipRtn_InternalErr;
        if (!sipSubsMsgAddSubsStateHdr(ctx(), m, state, rsn, 0)) {
            // A refused header leaves the message with the caller, so it has to be deleted here.
            sipMsgDelete(m);
            return sipRtn_InternalErr;
        }
        return command(ctx(), sipSubsCmdEvt_Notify, m);
    }
    // The peer's answer to the latest NOTIFY sent.
    void answerNotify(int code)
    {
        // Looks for the last NOTIFY and not the last message, since a response may have been sent
        // after it.
        const std::string n = lastSentOf("NOTIFY");
        ASSERT_FALSE(n.empty());
        ASSERT_EQ(fromPeer(peerRsp(code, n, "")), sipRtn_OK);
    }
    // A subscription accepted for 1800 s, its events cleared.
    void subscribed()
    {
        // 1800 lies between the minimum of 90 and the cap of 3600 and is therefore granted as
        // asked. A failed assertion leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(subscribe("Event: reg\r\nExpires: 1800\r\n"), nullptr);
        ASSERT_EQ(answerSubs(sipSubsCmdEvt_Accept, 200), sipRtn_OK);
        // Two ticks carry the clock past the 10 ms delay of the Subscribed event. Without them it
        // would arrive after the clearing below and turn up in the test's own list.
        tick10(2);
        ASSERT_EQ(ctx()->subsState, sipSubsState_Subscribed);
        User::sEvents.clear();
    }
    bool refreshWaitRunning() const { return running(sipSubsTimerId_Refresh_await); }
};

TEST_F(Notifier, GrantsTheRequestedExpiryWithinTheCap)
{
    // Without a header, or with 7200 while the flag is off, 3600 is granted. With the flag on,
    // 7200 is granted in full and 9000 is cut to 7200. The last row is exactly the minimum, which
    // is still accepted.
    struct Case {
        const char* expires; // nullptr: no header
        Boolean     apply;
        xui32       granted;
    } cases[] = {
        {nullptr, uFalse, 3600}, {"1800", uFalse, 1800}, {"7200", uFalse, 3600},
        {"7200", uTrue, 7200},   {"9000", uTrue, 7200},  {"90", uFalse, 90},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expires != nullptr ? k.expires : "none");
        SCOPED_TRACE(k.apply);
        parm().mApplyExpiresOfMsg = k.apply;
        // Another Call-ID for each row, so that the SUBSCRIBE opens a new dialog.
        callId = "g" + std::to_string(branch++) + "@x.test";
        std::string extra = "Event: reg\r\n";
        if (k.expires != nullptr)
            extra += std::string("Expires: ") + k.expires + "\r\n";
        SipSubsCtx* c = subscribe(extra);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->subsState, sipSubsState_Subscribing);
        EXPECT_EQ(c->expires, k.granted);
        ASSERT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Subscribing});
        EXPECT_STREQ(User::sEvents[0].evt.evtInfo.subsSubscribing.evtPkg, "reg");
        EXPECT_NE(User::sEvents[0].msgId, 0u);

        // A fixed time before the acceptance lets the expiry be checked exactly: for a grant of
        // 1800 it is 1700001800.
        gSec = 1700000000;
        ASSERT_EQ(answerSubs(sipSubsCmdEvt_Accept, 200), sipRtn_OK);
        EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 200")) << lastSent();
        EXPECT_EQ(headerOf(lastSent(), "Expires"), std::to_string(k.granted));
        EXPECT_EQ(c->subsState, sipSubsState_Subscribed);
        EXPECT_EQ(c->timeInfo.lastSubsTime.tv_sec, 1700000000);
        EXPECT_EQ(c->timeInfo.expireTime.tv_sec, 1700000000 + (time_t)k.granted);
        EXPECT_TRUE(refreshWaitRunning());
        // Removed by hand, since an accepted subscription would otherwise live on into the next
        // row.
        sipSubsRemoveCtx(c, uTrue);
    }
}

TEST_F(Notifier, ARefusedInitialSubscribeTakesItsContextWithoutAnEvent)
{
    // The three refusals are an expiry below 90, a package that is not served, and a SUBSCRIBE
    // without an Event header, which is answered like the second. Each answer names what would
    // have been accepted.
    struct Case {
        const char* extra;
        const char* status;
        const char* header;
        const char* value;
    } cases[] = {
        {"Event: reg\r\nExpires: 60\r\n", "SIP/2.0 423", "Min-Expires", "90"},
        {"Event: presence\r\nExpires: 1800\r\n", "SIP/2.0 489", "Allow-Events", "reg"},
        {"Expires: 1800\r\n", "SIP/2.0 489", "Allow-Events", "reg"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.extra);
        callId = "r" + std::to_string(branch++) + "@x.test";
        const size_t sent = siptest::gSent.size();
        User::sEvents.clear();
        EXPECT_EQ(fromSubscriber(k.extra, callId), nullptr);
        ASSERT_NE(SubsUsage::sLastDlg, 0u);
        SipDlgCTX* d = dialog(SubsUsage::sLastDlg);
        // The dialog may be gone or still winding up. If it is there, it must no longer be bound
        // to a subscription, as the context it would lead to has been freed.
        EXPECT_TRUE(d == nullptr || !d->mSubsBind);
        EXPECT_TRUE(User::sEvents.empty());
        std::vector<std::string> out = sentSince(sent);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(startsWith(out[0], k.status)) << out[0];
        EXPECT_EQ(headerOf(out[0], k.header), k.value);
    }
    // Every row taken was freed.
    EXPECT_EQ(Tables::count(genShmOp_Reset), Tables::count(genShmOp_Set));
    // One row was taken for each of the three cases, so a refusal comes after the context is made.
    // Without this check the equality above would also hold if no row had ever been taken.
    EXPECT_EQ(Tables::count(genShmOp_Set), 3u);
}

TEST_F(Notifier, APackageIsServedWhenItIsPartOfTheListText)
{
    // The list is searched as text: "re" is found in "reg".
    SipSubsCtx* c = subscribe("Event: re\r\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->subsState, sipSubsState_Subscribing);
    // The context keeps the name as the peer wrote it, not the entry of the list that it matched.
    EXPECT_STREQ(c->event, "re");
}

TEST_F(Notifier, AcceptanceTellsTheUserSubscribedTenMillisecondsLater)
{
    ASSERT_NE(subscribe("Event: reg\r\nExpires: 1800\r\nAllow-Events: presence, dialog\r\nAllow-Events: "
                        "message-summary\r\n"),
              nullptr);
    // Both Allow-Events headers end up in one list, in the order received, with the blanks after
    // the commas dropped.
    EXPECT_STREQ(ctx()->rmtAllowEvts, "presence,dialog,message-summary");
    EXPECT_STREQ(ctx()->fromCanUri, "sip:a@x.test");
    EXPECT_STREQ(ctx()->toCanUri, "sip:b@y.test");
    // The request URI differs from the To address here, so storing one in place of the other would
    // show.
    EXPECT_STREQ(ctx()->origReqUri, "sip:b@10.0.0.1");
    User::sEvents.clear();
    ASSERT_EQ(answerSubs(sipSubsCmdEvt_Accept, 200), sipRtn_OK);
    EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribed);
    // The state changes with the acceptance itself; only the event waits for the timer, so the
    // list is empty until the ticks.
    EXPECT_TRUE(events().empty());
    tick10(2);
    ASSERT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Subscribed});
    EXPECT_STREQ(User::sEvents[0].evt.evtInfo.subsSubscribing.evtPkg, "reg");

    // A refresh: reported, accepted, and Subscribed again 10 ms later.
    User::sEvents.clear();
    // Moving the clock separates the two starting points: the new expiry must be 100 + 1200 = 1300
    // s after the start, not 1200.
    gSec += 100;
    inDialog("SUBSCRIBE", "Event: reg\r\nExpires: 1200\r\n");
    EXPECT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Refreshed});
    EXPECT_EQ(ctx()->expires, 1200u);
    // The expiry moves when the refresh arrives, before the user has accepted it.
    EXPECT_EQ(ctx()->timeInfo.expireTime.tv_sec, (time_t)gSec + 1200);
    ASSERT_EQ(answerSubs(sipSubsCmdEvt_Accept, 200), sipRtn_OK);
    EXPECT_EQ(headerOf(lastSent(), "Expires"), "1200");
    tick10(2);
    // The list was not cleared in between, so it also shows that the acceptance added one event
    // and no second Refreshed.
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_Refreshed, sipSubsEvtId_Subscribed}));
    EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribed);
}

TEST_F(Notifier, ARefreshBelowTheMinimumIsRefusedAndTheSubscriptionStays)
{
    ASSERT_NO_FATAL_FAILURE(subscribed());
    // Timer value and expiry are kept from before the refresh. The same timer value afterwards
    // means the wait was neither stopped nor started again.
    const xui32   tm = ctx()->timer.tmVal[sipSubsTimerId_Refresh_await];
    const timeval expiry = ctx()->timeInfo.expireTime;
    const size_t  sent = siptest::gSent.size();
    inDialog("SUBSCRIBE", "Event: reg\r\nExpires: 60\r\n");
    std::vector<std::string> out = sentSince(sent);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(startsWith(out[0], "SIP/2.0 423")) << out[0];
    EXPECT_EQ(headerOf(out[0], "Min-Expires"), "90");
    ASSERT_NE(ctx(), nullptr);
    EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribed);
    EXPECT_EQ(ctx()->expires, 1800u);
    EXPECT_EQ(ctx()->timeInfo.expireTime.tv_sec, expiry.tv_sec);
    EXPECT_EQ(ctx()->timer.tmVal[sipSubsTimerId_Refresh_await], tm);
    EXPECT_TRUE(refreshWaitRunning());
    EXPECT_TRUE(events().empty());

    // A proper refresh afterwards is taken.
    inDialog("SUBSCRIBE", "Event: reg\r\nExpires: 600\r\n");
    // Shows that the refusal left nothing behind that would block the next refresh.
    EXPECT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Refreshed});
}

TEST_F(Notifier, AnUnsubscribeEndsOnceItsAnswerAndTheFinalNotifyAreDone)
{
    ASSERT_NO_FATAL_FAILURE(subscribed());
    inDialog("SUBSCRIBE", "Event: reg\r\nExpires: 0\r\n");
    EXPECT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Unsubscribing});
    EXPECT_EQ(ctx()->subsState, sipSubsState_Unsubscribing);
    // No further refresh is expected from a subscriber that is leaving, so this wait must not end
    // the subscription first.
    EXPECT_FALSE(refreshWaitRunning());
    ASSERT_EQ(answerSubs(sipSubsCmdEvt_Accept, 200), sipRtn_OK);
    // The answer alone does not free the context: the final NOTIFY still has to be sent through it
    // and answered.
    ASSERT_NE(ctx(), nullptr);
    ASSERT_EQ(notify(sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout), sipRtn_OK);
    ASSERT_NE(ctx(), nullptr);
    EXPECT_EQ(ctx()->termRsn, sipSubsEventRsnVal_Timeout);
    answerNotify(200);
    EXPECT_EQ(ctxOf(id), nullptr);
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_Unsubscribing, sipSubsEvtId_NotifyAccepted,
                                                   sipSubsEvtId_Terminated}));
    // The end reason tells who ended the subscription. It is the subscriber here, although the
    // NOTIFY and termRsn say Timeout.
    EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Subscriber);
}

TEST_F(Notifier, AFetchGoesToUnsubscribingAndEndsWhenItsNotifyIsAnswered)
{
    ASSERT_NE(subscribe("Event: reg\r\nExpires: 0\r\n"), nullptr);
    EXPECT_EQ(ctx()->expires, 0u);
    // An opening SUBSCRIBE with an expiry of 0 asks for the state once; the flag records that the
    // subscription ends with the NOTIFY still to be sent.
    EXPECT_TRUE(ctx()->flags.waitSndNOTIFY4Term);
    User::sEvents.clear();
    ASSERT_EQ(answerSubs(sipSubsCmdEvt_Accept, 200), sipRtn_OK);
    EXPECT_EQ(headerOf(lastSent(), "Expires"), "0");
    ASSERT_NE(ctx(), nullptr);
    EXPECT_EQ(ctx()->subsState, sipSubsState_Unsubscribing);
    EXPECT_FALSE(refreshWaitRunning());
    // Three ticks are more than the 10 ms after which an ordinary acceptance reports Subscribed,
    // so an empty list means no such event was scheduled.
    tick10(3);
    EXPECT_TRUE(events().empty());
    // The state sent is Active, yet the answer ends the subscription, because the context is
    // already in Unsubscribing.
    ASSERT_EQ(notify(sipSubsStateVal_Active), sipRtn_OK);
    ASSERT_NE(ctx(), nullptr);
    answerNotify(200);
    EXPECT_EQ(ctxOf(id), nullptr);
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_NotifyAccepted, sipSubsEvtId_Terminated}));
    EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Subscriber);
}

TEST_F(Notifier, AnErrorAnswerToANotifyEndsTheSubscription)
{
    ASSERT_NO_FATAL_FAILURE(subscribed());
    ASSERT_EQ(notify(sipSubsStateVal_Active), sipRtn_OK);
    // The context takes over the CSeq number of the NOTIFY just sent.
    EXPECT_EQ(ctx()->cseq, (xui32)std::stoul(headerOf(lastSent(), "CSeq")));
    answerNotify(481);
    EXPECT_EQ(ctxOf(id), nullptr);
    // The rejection is reported before the end, so the user hears the cause first. An Active
    // NOTIFY answered with 481 is enough to end a running subscription.
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_NotifyRejected, sipSubsEvtId_Terminated}));
    EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Protocol_error_response);
}

TEST_F(Notifier, ATerminatingNotifyEndsWhenItIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(subscribed());
    ASSERT_EQ(notify(sipSubsStateVal_Terminated, sipSubsEventRsnVal_Noresource), sipRtn_OK);
    ASSERT_NE(ctx(), nullptr);
    // The state changes when the NOTIFY goes out, while the context stays until the answer comes.
    EXPECT_EQ(ctx()->subsState, sipSubsState_Unsubscribing);
    answerNotify(200);
    EXPECT_EQ(ctxOf(id), nullptr);
    // Differs from the reason after an un-SUBSCRIBE, since here the notifier's own NOTIFY started
    // the end.
    EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Notifier);
}

TEST_F(Notifier, CommandsTheStateDoesNotTakeAndBrokenMessagesChangeNothing)
{
    ASSERT_NE(subscribe("Event: reg\r\n"), nullptr);
    // No message, or a NOTIFY without Subscription-State.
    EXPECT_EQ(command(ctx(), sipSubsCmdEvt_Accept, 0), sipRtn_InvalidMsg);
    SipMsgId m = 0;
    ASSERT_TRUE(sipSubsMsgMakeRequest(ctx(), sipMethod_NOTIFY, &m));
    EXPECT_EQ(command(ctx(), sipSubsCmdEvt_Notify, m), sipRtn_InvalidMsg);
    // The refused command did not take the message, so it is still the test's to delete.
    sipMsgDelete(m);
    EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribing);
    // Unsubscribe is a subscriber's command.
    EXPECT_EQ(command(ctx(), sipSubsCmdEvt_Unsubscribe, 0), sipRtn_BadState);
    ASSERT_EQ(answerSubs(sipSubsCmdEvt_Accept, 200), sipRtn_OK);
    // The message is missing here as it was for Accept above, but the result is BadState and not
    // InvalidMsg: the state is looked at first.
    EXPECT_EQ(command(ctx(), sipSubsCmdEvt_Reject, 0), sipRtn_BadState);
    EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribed);
}

// --- Challenge -----------------------------------------------------------------------------------------

constexpr char kUser[] = "alice@x.test";
constexpr char kRealm[] = "x.test";
// User, realm and URI go into both the digest and the Authorization header; if the two differed,
// correct credentials would fail.
constexpr char kUri[] = "sip:b@10.0.0.1";

// RFC 2617 without qop, for a SUBSCRIBE to kUri.
std::string digest(const std::string& nonce, const char* password)
{
    // Three hashes: HA1 over user, realm and password, HA2 over method and URI, and the response
    // over HA1, nonce and HA2. Without qop no client nonce or nonce count enters the last one.
    SecDigestCalHA1_IN h1{};
    h1.algo = secDigestAlgo_MD5;
    h1.userName = const_cast<xc8*>(kUser);
    h1.userNameLen = (xui32)strlen(kUser);
    h1.realm = const_cast<xc8*>(kRealm);
    h1.realmLen = (xui32)strlen(kRealm);
    h1.passwd = const_cast<xc8*>(password);
    h1.passwdLen = (xui32)strlen(password);
    SecDigestCalHA2_IN h2{};
    h2.algo = secDigestAlgo_MD5;
    h2.qop = secDigestQoP_none;
    h2.method = const_cast<xc8*>("SUBSCRIBE");
    // The length of "SUBSCRIBE"; it has to change together with the method.
    h2.methodLen = 9;
    h2.uri = const_cast<xc8*>(kUri);
    h2.uriLen = (xui32)strlen(kUri);
    SecDigestCal_IN r{};
    r.algo = secDigestAlgo_MD5;
    r.qop = secDigestQoP_none;
    r.nonce = const_cast<xc8*>(nonce.c_str());
    r.nonceLen = (xui32)nonce.size();
    // An MD5 digest is 32 hex digits, and the last byte stays zero as the terminator.
    char out[33] = {};
    // The order is needed: the first two calls fill ha1 and ha2 in r, which the third reads. If
    // one fails the rest are skipped and the result is empty.
    if (!secDigestCalHA1(&h1, r.ha1) || !secDigestCalHA2(&h2, r.ha2) || !secDigestCal(&r, out))
        return "";
    return out;
}

SipAuthInfo authInfo()
{
    SipAuthInfo a;
    memset(&a, 0, sizeof(a));
    strcpy(a.mPrid, kUser);
    strcpy(a.mRealm, kRealm);
    a.mAlg = sipDigestAlg_MD5;
    // Goes with the mPasswd member of the union filled in below. That password is the one a test
    // must pass to repeat() to be authenticated.
    a.u.digestMD5.mChosen = 0;
    strcpy(a.u.digestMD5.u.mPasswd, "secret");
    return a;
}

class Challenge : public Notifier {
protected:
    void SetUp() override
    {
        Notifier::SetUp();
        ASSERT_NE(subscribe("Event: reg\r\nExpires: 1800\r\n"), nullptr);
        // The credentials belong to the dialog, so they can be set only once the SUBSCRIBE has
        // opened it. A test that subscribes again has to set them again if it wants an answer
        // checked.
        ASSERT_EQ(sipDlgSetAuthInfo(ctx()->dlgId, authInfo()), sipRtn_OK);
        User::sEvents.clear();
    }
    // The user's challenge; the nonce it carries.
    std::string challenge(xui16 code = 401)
    {
        EXPECT_EQ(answerSubs(sipSubsCmdEvt_ReqAuth, code), sipRtn_OK);
        std::string h = headerOf(lastSent(), code == 401 ? "WWW-Authenticate" : "Proxy-Authenticate");
        // The search text is 7 characters long, hence the step of 7 to the first character of the
        // nonce; the value runs to the next quote. A header without a nonce gives an empty string,
        // which callers assert against.
        size_t      p = h.find("nonce=\"");
        if (p == std::string::npos)
            return "";
        p += 7;
        return h.substr(p, h.find('"', p) - p);
    }
    // The SUBSCRIBE repeated with credentials of that password, outside any
    // dialog as after a failure: the nonce leads it to the challenged one.
    void repeat(const std::string& nonce, const char* password)
    {
        std::string cred = "Authorization: Digest username=\"" + std::string(kUser) + "\", realm=\"" + kRealm +
                           "\", nonce=\"" + nonce + "\", uri=\"" + kUri + "\", response=\"" +
                           digest(nonce, password) + "\", algorithm=MD5\r\n";
        // The To tag is empty, so the request names no dialog. The same Call-ID, a higher CSeq and
        // the nonce are what tie it to the earlier SUBSCRIBE.
        ASSERT_EQ(fromPeer(peerReq("SUBSCRIBE", "au" + std::to_string(++branch), "ft", "", ++cseq, callId,
                                   "Event: reg\r\nExpires: 1800\r\n" + cred)),
                  sipRtn_OK);
    }
};

TEST_F(Challenge, TheChallengeIsSentAndItsWaitEndsTheSubscription)
{
    for (xui16 code : {401, 407}) {
        SCOPED_TRACE(code);
        // The 401 round uses the subscription made in SetUp and ends it, so the 407 round needs a
        // new one. No credentials arrive in this test, so none are set on its dialog.
        if (code == 407) {
            callId = "c407@x.test";
            ASSERT_NE(subscribe("Event: reg\r\n"), nullptr);
            User::sEvents.clear();
        }
        EXPECT_EQ(answerSubs(sipSubsCmdEvt_ReqAuth, code), sipRtn_OK);
        EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 " + std::to_string(code))) << lastSent();
        ASSERT_NE(ctx(), nullptr);
        EXPECT_EQ(ctx()->subsState, sipSubsState_Challenging);
        EXPECT_EQ(ctx()->authCnt, 1);
        // The context is still there after 4800 and gone after 400 more, so the wait for
        // credentials ends between 4800 and 5200.
        run(4800);
        ASSERT_NE(ctx(), nullptr);
        run(400);
        EXPECT_EQ(ctxOf(id), nullptr);
        EXPECT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Terminated});
        EXPECT_EQ(endReason(), sipSubsUnsubsRsn_Auth_await_timer_expired);
    }
}

TEST_F(Challenge, CorrectCredentialsAuthenticateAndTheUserThenAccepts)
{
    parm().mSendTrying2SUBSCRIBE = uTrue;
    // The context was created in SetUp and has its own copy of the parameters, so changing the
    // manager's alone would not reach it.
    ctx()->scParm.mSendTrying2SUBSCRIBE = uTrue;
    const std::string nonce = challenge();
    ASSERT_FALSE(nonce.empty());
    // Counted after the challenge, so that the 401 is not among the messages checked below. The
    // dialog and subscription counts are taken before the repeat to show that it adds none.
    const size_t   sent = siptest::gSent.size();
    const SipDlgId dlgId = ctx()->dlgId;
    const xui32    dialogs = used(dlgtest::kClust);
    const xui32    subs = tables->mgr()->mSubsShmUId->mGetHoldEleNum(dlgtest::kClust);
    repeat(nonce, "secret");
    ASSERT_NE(ctx(), nullptr);
    // No dialog and no subscription of its own.
    EXPECT_EQ(ctx()->dlgId, dlgId);
    EXPECT_EQ(used(dlgtest::kClust), dialogs);
    EXPECT_EQ(tables->mgr()->mSubsShmUId->mGetHoldEleNum(dlgtest::kClust), subs);
    EXPECT_EQ(Lost::sMsgs, 0);
    EXPECT_EQ(events(), std::vector<SipSubsEvtId>{sipSubsEvtId_Authenticated});
    // Correct credentials do not change the state. The flag marks the success, and the
    // subscription waits for the user's decision.
    EXPECT_EQ(ctx()->subsState, sipSubsState_Challenging);
    EXPECT_TRUE(ctx()->flags.isAuthed);
    std::vector<std::string> out = sentSince(sent);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(startsWith(out[0], "SIP/2.0 100")) << out[0];
    // The credentials wait is off.
    EXPECT_EQ(ctx()->timer.tmVal[sipSubsTimerId_Auth_await], 0u);
    ASSERT_EQ(answerSubs(sipSubsCmdEvt_Accept, 200), sipRtn_OK);
    EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribed);
    // The acceptance clears the count of challenges.
    EXPECT_EQ(ctx()->authCnt, 0);
}

TEST_F(Challenge, WrongCredentialsFailUntilTheLimitIsPassed)
{
    // With a limit of 3 the first three wrong answers are reported as AuthFailed and the fourth
    // ends the subscription, so the limit must be passed and not just reached. With 0 all six
    // rounds go on, as no limit applies.
    struct Case {
        xui8 maxAuthCnt;
        int  rounds;     // challenges answered wrongly
        bool rejected;   // after the last round
    } cases[] = {{3, 4, true}, {0, 6, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.maxAuthCnt);
        if (k.maxAuthCnt == 0) {
            callId = "c0@x.test";
            ASSERT_NE(subscribe("Event: reg\r\n"), nullptr);
            ASSERT_EQ(sipDlgSetAuthInfo(ctx()->dlgId, authInfo()), sipRtn_OK);
            User::sEvents.clear();
        }
        // Set in the context, since it works with its own copy of the parameters.
        ctx()->scParm.mMaxAuthCnt = k.maxAuthCnt;
        for (int i = 1; i <= k.rounds; i++) {
            SCOPED_TRACE(i);
            // A new challenge each round, so every wrong answer carries the latest nonce and fails
            // for its password.
            const std::string nonce = challenge();
            ASSERT_FALSE(nonce.empty());
            repeat(nonce, "wrong");
            if (i < k.rounds || !k.rejected) {
                ASSERT_NE(ctx(), nullptr);
                EXPECT_EQ(ctx()->subsState, sipSubsState_Challenging);
                EXPECT_EQ(events().back(), sipSubsEvtId_AuthFailed);
            }
        }
        if (k.rejected) {
            // The 403 is sent without a command from the user, who learns of the end through the
            // event and its reason.
            EXPECT_TRUE(startsWith(lastSent(), "SIP/2.0 403")) << lastSent();
            EXPECT_EQ(ctxOf(id), nullptr);
            EXPECT_EQ(events().back(), sipSubsEvtId_Terminated);
            EXPECT_EQ(endReason(), sipSubsUnsubsRsn_MaxAuthCntReached);
        } else {
            // Parentheses make this a vector of six equal events; the full comparison also rules
            // out a Terminated among them.
            EXPECT_EQ(events(), std::vector<SipSubsEvtId>(k.rounds, sipSubsEvtId_AuthFailed));
        }
    }
}

TEST_F(Challenge, AnActiveNotifyReturnsToSubscribing)
{
    ASSERT_FALSE(challenge().empty());
    // The user can send a NOTIFY without waiting for credentials. With a Pending state it goes out
    // and takes the subscription out of Challenging.
    ASSERT_EQ(notify(sipSubsStateVal_Pending), sipRtn_OK);
    EXPECT_TRUE(startsWith(lastSent(), "NOTIFY ")) << lastSent();
    EXPECT_EQ(ctx()->subsState, sipSubsState_Subscribing);
}

} // namespace
