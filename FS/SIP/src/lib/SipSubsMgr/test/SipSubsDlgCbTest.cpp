// The dialog layer's Subscription usage: received messages tied to their
// context (the first SUBSCRIBE, sets of up to three, the automatic 100 and
// 500), dialog events, transaction events and the trace of sent messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "SipSubsApiFixture.h"

namespace {

using namespace substest;
using dlgtest::headerOf;
using dlgtest::peerReq;

// Runs the dialog layer's callbacks two ways: peer requests pushed in as text through fromPeer,
// and direct calls of the sipSubsHandle functions with made-up events. A test usually calls
// established() first, which leaves in first a subscription accepted on the dialog of callId, and
// then sends more requests on that dialog with inDialog(). The members callId, cseq and branch
// carry the dialog's state from one request to the next. Results are read from shared records,
// User::sEvents, siptest::gSent and Traces::sIds, so a test clears the record or notes its size
// just before the step it checks.
class DlgCbTest : public ApiTest {
protected:
    std::string callId = "m1@x.test";
    // Starts at the number of the opening SUBSCRIBE. inDialog() raises it before sending, so the
    // first request inside the dialog carries CSeq 2.
    xui32       cseq = 1;
    // Gives each in-dialog request a new branch ("in1", "in2"), so that it is taken as a new
    // transaction and not as a repeat of the one before.
    int         branch = 0;
    SipSubsId   first = 0;

    void SetUp() override
    {
        ApiTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be asked for here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(sipSubsSetTraceFn(Traces::onTrace), sipRtn_OK);
    }

    // A SUBSCRIBE of the peer inside the dialog of first.
    void inDialog(const std::string& method, const std::string& extra)
    {
        // The tag "nt1" is the local tag established() gives the subscription; a request with it
        // finds the dialog only after that has run.
        ASSERT_EQ(fromPeer(peerReq(method, "in" + std::to_string(++branch), "ft", "nt1", ++cseq, callId, extra)),
                  sipRtn_OK);
    }
    // The first subscription of the dialog, tagged by its user and accepted;
    // Subscribed when subscribed.
    void established(bool subscribed = true, const std::string& event = "Event: reg;id=1\r\nExpires: 600\r\n")
    {
        // Overwrites first. A test that calls this twice must keep the earlier id itself, as the
        // NeedSync test does with its variable a.
        first = peerSubscribes(event, callId);
        ASSERT_NE(first, 0u);
        SipSubsLocalInfo li{};
        // The mask names the two fields filled in below. The tag must stay the same as the one
        // inDialog() writes into its requests.
        li.bit_mask = SIP_SUBS_LOCAL_TARGET | SIP_SUBS_LOCAL_TAG;
        strcpy(li.mLocalTarget, "<sip:b@10.0.0.1>");
        strcpy(li.mLocalTag, "nt1");
        ASSERT_EQ(sipSubsSetLocalInfo(first, &li), sipRtn_OK);
        ASSERT_EQ(sipSubsAccept(first, 200, 0), sipRtn_OK);
        // With subscribed false the ticks are left out and the state is not checked, so the caller
        // sees the context as it stands right after the accept.
        if (subscribed) {
            tick10(2);
            ASSERT_EQ(ctxOf(first)->subsState, sipSubsState_Subscribed);
        }
    }
    // Reads the context of first, so it may be called only while that context exists. After a step
    // that removes it, the dialog id must come from a copy taken earlier.
    SipDlgId dlg() const { return ctxOf(first)->dlgId; }
    // Contexts held in the shared-memory pool for the test cluster. Compared before and after a
    // step, it shows a context left behind.
    static xui32 subsRows()
    {
        return SipSubsEntity::sInstance->mSubsDataMgr->mSubsCtxMgr->mSubsShmUId->mGetHoldEleNum(dlgtest::kClust);
    }
    // What the dialog is bound to: the subscription's own id while there is one, the id of the set
    // once a second has joined.
    SipDlgUsageVal usage() { return dialog(dlg())->mSubsUsage; }
    // Keeps the order of arrival, so comparing the result with a whole vector checks the number,
    // the kind and the order of the events together.
    static std::vector<SipSubsEvtId> eventsOf(SipSubsId id)
    {
        std::vector<SipSubsEvtId> out;
        for (const Event& e : User::sEvents)
            if (e.subsId == id)
                out.push_back(e.evt.evtId);
        return out;
    }
    // Counts matches among the texts sent after the mark from; startsWith adds 1 for a match and 0
    // otherwise.
    size_t sentCount(const std::string& start, size_t from) const
    {
        size_t n = 0;
        for (const std::string& t : sentSince(from))
            n += startsWith(t, start);
        return n;
    }
};

TEST_F(DlgCbTest, FirstSubscribeBindsANullNotifierThatItsHeadersFill)
{
    // This Event header has no id parameter, so the context keeps the null event id, while the
    // second subscription below carries id=abc and must show "abc".
    ASSERT_NO_FATAL_FAILURE(established(false, "Event: reg\r\nExpires: 600\r\n"));
    SipSubsCtx* c = ctxOf(first);
    EXPECT_EQ(c->subsType, sipSubsType_Notifier);
    EXPECT_STREQ(c->event, "reg");
    EXPECT_STREQ(c->evtId, SIP_SUBS_NULL_EVT_ID);
    EXPECT_EQ(c->subsCSeq, 1u);
    EXPECT_EQ(usage(), first);
    ASSERT_EQ(eventsOf(first).front(), sipSubsEvtId_Subscribing);

    // A new Call-ID makes this a dialog of its own; on the old one the request would have joined
    // first in a set.
    callId = "m2@x.test";
    SipSubsId withId = peerSubscribes("Event: reg;id=abc\r\nExpires: 600\r\n", callId);
    ASSERT_NE(withId, 0u);
    EXPECT_STREQ(ctxOf(withId)->evtId, "abc");
    // The machine ran on the filled context: the user was told.
    EXPECT_EQ(eventsOf(withId), std::vector<SipSubsEvtId>{sipSubsEvtId_Subscribing});
    // Each received message was handed to the user's trace once.
    EXPECT_EQ(std::count(Traces::sIds.begin(), Traces::sIds.end(), withId), 1);
}

TEST_F(DlgCbTest, NewEventIdsFormASetOfThreeAndAFourthIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(established());
    SipDlgId d = dlg();
    std::vector<SipSubsId> members{first};
    for (int id = 2; id <= 3; id++) {
        User::sEvents.clear();
        // The id differs from those already held, which makes this a new subscription and not a
        // refresh. Ids 2 and 3 join id 1 from established().
        inDialog("SUBSCRIBE", "Event: reg;id=" + std::to_string(id) + "\r\nExpires: 600\r\n");
        ASSERT_FALSE(User::sEvents.empty());
        // The test learns the new context's id from the user event, the same way the application
        // does.
        SipSubsId n = User::sEvents.back().subsId;
        ASSERT_NE(n, first);
        EXPECT_EQ(User::sEvents.back().evt.evtId, sipSubsEvtId_Subscribing);
        EXPECT_EQ(ctxOf(n)->subsCSeq, cseq);
        EXPECT_EQ(ctxOf(n)->dlgId, d);
        members.push_back(n);
    }
    SipDlgUsageVal set = usage();
    // The byte at bits 48 to 55 tells a set id from a single subscription's id. The cast drops the
    // cluster byte above it: 0x01FF000000000005 shifted by 48 is 0x01FF, and the cast leaves 0xFF.
    EXPECT_EQ((xui8)(set >> 48), SIP_SUBS_MULTI_INST_ID);
    for (SipSubsId m : members)
        EXPECT_EQ(ctxOf(m)->multiSubsId, set);
    // A refresh of the first member is its own, with the CSeq kept.
    User::sEvents.clear();
    // Sent with id=1, which belongs to first. The CSeq is now 4: the opening request had 1, and
    // ids 2 and 3 took 2 and 3.
    inDialog("SUBSCRIBE", "Event: reg;id=1\r\nExpires: 600\r\n");
    EXPECT_EQ(eventsOf(first), std::vector<SipSubsEvtId>{sipSubsEvtId_Refreshed});
    EXPECT_EQ(ctxOf(first)->subsCSeq, cseq);
    // A fourth: 500, no context left behind.
    User::sEvents.clear();
    size_t from = siptest::gSent.size();
    inDialog("SUBSCRIBE", "Event: reg;id=4\r\nExpires: 600\r\n");
    EXPECT_TRUE(User::sEvents.empty());
    ASSERT_EQ(sentSince(from).size(), 1u);
    EXPECT_TRUE(startsWith(sentSince(from)[0], "SIP/2.0 500")) << sentSince(from)[0];
    SipMultiSubsCtx* s = nullptr;
    ASSERT_TRUE(sipSubsFindMultiSubsCtx(set, &s));
    // The count is still 3 and the dialog is still bound to the same set, so the refusal changed
    // nothing for the members.
    EXPECT_EQ(s->subsCnt, 3);
    EXPECT_EQ(usage(), set);
}

// A set that cannot be completed takes its new context away without the
// dialog: the existing subscription keeps its usage and is still answered.
TEST_F(DlgCbTest, AFailedRebindLeavesTheExistingSubscriptionBound)
{
    ASSERT_NO_FATAL_FAILURE(established());
    // The step from a single id to a set id goes through this function pointer. Replacing it makes
    // just that step fail, after the second SUBSCRIBE has been received.
    g_sipSubsRebindUsage = [](SipDlgId, SipDlgUsage, SipDlgUsageVal) -> SipRtn { return sipRtn_InternalErr; };
    size_t from = siptest::gSent.size();
    User::sEvents.clear();
    inDialog("SUBSCRIBE", "Event: reg;id=2\r\nExpires: 600\r\n");
    EXPECT_EQ(sentCount("SIP/2.0 500", from), 1u);
    EXPECT_TRUE(User::sEvents.empty());
    ASSERT_NE(dialog(dlg()), nullptr);
    EXPECT_TRUE(dialog(dlg())->mSubsBind);
    EXPECT_EQ(usage(), first);
    // Zero means that first belongs to no set, so the half-built set has not left its id behind.
    EXPECT_EQ(ctxOf(first)->multiSubsId, 0u);
    // The pointer is global and would stay replaced beyond this test, so the real function goes
    // back before the next request.
    g_sipSubsRebindUsage = sipDlgRebindUsage;
    inDialog("SUBSCRIBE", "Event: reg;id=1\r\nExpires: 600\r\n");
    EXPECT_EQ(eventsOf(first), std::vector<SipSubsEvtId>{sipSubsEvtId_Refreshed});
}

TEST_F(DlgCbTest, RequestsNoContextTakesAreAnswered500)
{
    ASSERT_NO_FATAL_FAILURE(established());
    size_t from = siptest::gSent.size();
    // The one context on this dialog is a notifier for reg with id 1, so a NOTIFY for plain reg
    // has no taker.
    inDialog("NOTIFY", "Event: reg\r\nSubscription-State: active\r\n");
    EXPECT_EQ(sentCount("SIP/2.0 500", from), 1u);
}

// A request opening a dialog without an Event header: 489 with the packages
// served, and neither its notifier nor its dialog stays. Repeated, the pools
// do not fill.
TEST_F(DlgCbTest, ADialogOpenedWithoutEventIsAnswered489AndLeavesNoRows)
{
    // Starting values of the three pools. Subscriptions and dialogs are compared after every
    // round; transactions only at the end, because they outlive their answer.
    const xui32 subsBefore = subsRows(), dlgBefore = used(dlgtest::kClust), trsBefore = heldTrs();
    struct Case {
        const char* method;
        const char* extra;
    } cases[] = {{"SUBSCRIBE", "Expires: 600\r\n"}, {"REFER", "Refer-To: <sip:c@x.test>\r\n"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        for (int i = 0; i < 3; i++) {
            callId = std::string(k.method) + std::to_string(i) + "@x.test";
            size_t from = siptest::gSent.size();
            User::sEvents.clear();
            // The empty tag places the request outside any dialog, and CSeq 1 suits an opening
            // request. cseq and inDialog() are left out of it.
            ASSERT_EQ(fromPeer(peerReq(k.method, "noevt" + callId, "ft", "", 1, callId, k.extra)), sipRtn_OK);
            std::vector<std::string> sent = sentSince(from);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_TRUE(startsWith(sent[0], "SIP/2.0 489")) << sent[0];
            EXPECT_EQ(headerOf(sent[0], "Allow-Events"), "reg") << sent[0];
            // The request had no To tag, so a tag in the answer was added by this side.
            EXPECT_NE(headerOf(sent[0], "To").find(";tag="), std::string::npos) << sent[0];
            EXPECT_TRUE(User::sEvents.empty());
            EXPECT_EQ(subsRows(), subsBefore);
            EXPECT_EQ(used(dlgtest::kClust), dlgBefore);
        }
    }
    // The server transactions end once their answers need no repeating.
    run(40000);
    EXPECT_EQ(heldTrs(), trsBefore);
}

TEST_F(DlgCbTest, TryingGoesOutBeforeEverySubscribeWhenAsked)
{
    // Reads the current parameters first, so that writing them back changes the one flag and keeps
    // the rest.
    SipSubsParm p;
    ASSERT_EQ(sipSubsGetSubsParm(&p), sipRtn_OK);
    p.mSendTrying2SUBSCRIBE = uTrue;
    ASSERT_EQ(sipSubsSetSubsParm(&p), sipRtn_OK);
    // Taken before established(), because the 100 for the opening SUBSCRIBE is sent inside it.
    size_t from = siptest::gSent.size();
    ASSERT_NO_FATAL_FAILURE(established());
    std::vector<std::string> sent = sentSince(from);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_TRUE(startsWith(sent[0], "SIP/2.0 100")) << sent[0];
    EXPECT_TRUE(startsWith(sent[1], "SIP/2.0 200")) << sent[1];
    from = siptest::gSent.size();
    // Expires: 0 asks to end the subscription; this SUBSCRIBE too must be preceded by a 100.
    inDialog("SUBSCRIBE", "Event: reg;id=1\r\nExpires: 0\r\n");
    ASSERT_FALSE(sentSince(from).empty());
    EXPECT_TRUE(startsWith(sentSince(from)[0], "SIP/2.0 100")) << sentSince(from)[0];
}

TEST_F(DlgCbTest, DialogTerminatedEndsItsSubscription)
{
    ASSERT_NO_FATAL_FAILURE(established());
    SipDlgId d = dlg();
    User::sEvents.clear();
    ULogCapture log("subs-term", LOG_MIN, MOD_LIBPS);
    // The event comes by direct call, with first as the usage value. No reason was recorded in the
    // context, so the user is told DialogDestroyed.
    sipSubsHandleDlgEvt(ent, d, sipDlgEvent_Terminated, peer(), first, nullptr, nullptr);
    ASSERT_EQ(User::sEvents.size(), 1u);
    EXPECT_EQ(User::sEvents[0].evt.evtId, sipSubsEvtId_Terminated);
    EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_DialogDestroyed);
    EXPECT_EQ(ctxOf(first), nullptr);
    // The removal unbound the usage: the handler's own unbind fails, logged.
    EXPECT_EQ(log.count("FAIL sipDlgUnbindUsage"), 1) << log.text();

    callId = "m2@x.test";
    ASSERT_NO_FATAL_FAILURE(established());
    // A reason already in the context is kept: the user is told Subscriber, not DialogDestroyed.
    ctxOf(first)->unsubsRsn = sipSubsUnsubsRsn_Subscriber;
    User::sEvents.clear();
    sipSubsHandleDlgEvt(ent, dlg(), sipDlgEvent_Terminated, peer(), first, nullptr, nullptr);
    ASSERT_EQ(User::sEvents.size(), 1u);
    EXPECT_EQ(User::sEvents[0].evt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Subscriber);
}

TEST_F(DlgCbTest, DialogTerminatedEndsASetInSlotOrderAndFreesItOnce)
{
    ASSERT_NO_FATAL_FAILURE(established());
    inDialog("SUBSCRIBE", "Event: reg;id=2\r\nExpires: 600\r\n");
    SipDlgUsageVal set = usage();
    ASSERT_EQ((xui8)(set >> 48), SIP_SUBS_MULTI_INST_ID);
    SipMultiSubsCtx* s = nullptr;
    ASSERT_TRUE(sipSubsFindMultiSubsCtx(set, &s));
    std::vector<SipSubsId> slots;
    // A slot holding 0 is empty. The ids are copied out in slot order now, since the set and its
    // members are gone after the event, and the user events are compared with this order.
    for (SipSubsId m : s->subsId)
        if (m != 0)
            slots.push_back(m);
    ASSERT_EQ(slots.size(), 2u);
    User::sEvents.clear();
    ULogCapture log("subs-term-set", LOG_MIN, MOD_LIBPS);
    sipSubsHandleDlgEvt(ent, dlg(), sipDlgEvent_Terminated, peer(), set, nullptr, nullptr);
    ASSERT_EQ(User::sEvents.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(User::sEvents[i].subsId, slots[i]);
        EXPECT_EQ(User::sEvents[i].evt.evtId, sipSubsEvtId_Terminated);
        EXPECT_EQ(ctxOf(slots[i]), nullptr);
    }
    EXPECT_FALSE(sipSubsFindMultiSubsCtx(set, &s));
    // Unlike the single subscription above, whose handler logs one failed unbind, ending a set
    // logs none, and nothing looks up a member or set that is already gone.
    EXPECT_EQ(log.count("FAIL sipDlgUnbindUsage"), 0) << log.text();
    EXPECT_EQ(log.count("not existed"), 0) << log.text();
    // A set already gone: nothing happens.
    sipSubsHandleDlgEvt(ent, 0x77, sipDlgEvent_Terminated, peer(), set, nullptr, nullptr);
    EXPECT_EQ(User::sEvents.size(), 2u);
}

TEST_F(DlgCbTest, NeedSyncClearsTheFlagOrUnbindsWhatWasNotTakenOver)
{
    ASSERT_NO_FATAL_FAILURE(established());
    SipDlgId d1 = dlg();
    SipSubsId a = first;
    // Sets by hand the flag that loading sets on a kept context. The event names a on its own
    // dialog, so the two match and the flag is cleared.
    ctxOf(a)->flags.needSyncWithDlg = 1;
    sipSubsHandleDlgEvt(ent, d1, sipDlgEvent_NeedSync, peer(), a, nullptr, nullptr);
    EXPECT_EQ(ctxOf(a)->flags.needSyncWithDlg, 0u);
    EXPECT_TRUE(dialog(d1)->mSubsBind);

    callId = "m2@x.test";
    ASSERT_NO_FATAL_FAILURE(established());
    SipDlgId d2 = dlg();
    // The usage of d2 names a, which lies on d1: a goes, d1 untouched.
    User::sEvents.clear();
    sipSubsHandleDlgEvt(ent, d2, sipDlgEvent_NeedSync, peer(), a, nullptr, nullptr);
    EXPECT_EQ(ctxOf(a), nullptr);
    // Removal through NeedSync is silent, while a Terminated event would have told the user.
    EXPECT_TRUE(User::sEvents.empty());
    ASSERT_NE(dialog(d1), nullptr);
    // d1 stays bound to a, which no longer exists. The last step of this test starts from exactly
    // that state.
    EXPECT_TRUE(dialog(d1)->mSubsBind);
    // Either the dialog is gone or it is there without the binding; the null test comes first so
    // that a missing dialog is not read.
    EXPECT_TRUE(dialog(d2) == nullptr || !dialog(d2)->mSubsBind);

    // No context at all: d1's usage unbound.
    sipSubsHandleDlgEvt(ent, d1, sipDlgEvent_NeedSync, peer(), a, nullptr, nullptr);
    EXPECT_TRUE(dialog(d1) == nullptr || !dialog(d1)->mSubsBind);
}

TEST_F(DlgCbTest, TransactionEventsReachTheMachineOnlyForTheTwoTimeOuts)
{
    ASSERT_NO_FATAL_FAILURE(established());
    User::sEvents.clear();
    ULogCapture log("subs-trs", LOG_MIN, MOD_LIBPS | MOD_APP);
    // NoACK is not one of the two time-outs, so it is logged and goes no further.
    sipSubsHandleTrsEvt(ent, dlg(), SipDlgTrsEvent{sipTrsEventNoACK, sipMethod_SUBSCRIBE, 1}, first);
    EXPECT_TRUE(log.has("unexptected sipEvt")) << log.text();
    EXPECT_TRUE(User::sEvents.empty());
    // A server time-out is reported to the user but does not end the subscription, which the steps
    // below still use.
    sipSubsHandleTrsEvt(ent, dlg(), SipDlgTrsEvent{sipTrsEventServerTimeOut, sipMethod_SUBSCRIBE, 1}, first);
    ASSERT_EQ(User::sEvents.size(), 1u);
    EXPECT_EQ(User::sEvents[0].evt.evtId, sipSubsEvtId_ServerTrsTimeout);
    // Another dialog's event for this subscription is dropped.
    sipSubsHandleTrsEvt(ent, dlg() + 1, SipDlgTrsEvent{sipTrsEventTimeOut, sipMethod_NOTIFY, 1}, first);
    EXPECT_TRUE(log.has("dlgId mismatched")) << log.text();
    EXPECT_EQ(User::sEvents.size(), 1u);
    // A time-out of a NOTIFY of a set member ends that member only.
    inDialog("SUBSCRIBE", "Event: reg;id=2\r\nExpires: 600\r\n");
    SipDlgUsageVal set = usage();
    SipSubsId      second = User::sEvents.back().subsId;
    // The usage value names the set, not a member, so the time-out finds its member by CSeq. The
    // event below carries 41, and planting 41 here makes first the match.
    ctxOf(first)->cseq = 41;
    User::sEvents.clear();
    sipSubsHandleTrsEvt(ent, ctxOf(first)->dlgId, SipDlgTrsEvent{sipTrsEventTimeOut, sipMethod_NOTIFY, 41}, set);
    ASSERT_FALSE(User::sEvents.empty());
    EXPECT_EQ(User::sEvents.back().subsId, first);
    EXPECT_EQ(User::sEvents.back().evt.evtId, sipSubsEvtId_Terminated);
    EXPECT_EQ(User::sEvents.back().evt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Protocol_timeout);
    EXPECT_EQ(ctxOf(first), nullptr);
    EXPECT_NE(ctxOf(second), nullptr);
}

TEST_F(DlgCbTest, SentMessagesOfASetAreTracedByTheirCSeq)
{
    ASSERT_NO_FATAL_FAILURE(established());
    inDialog("SUBSCRIBE", "Event: reg;id=2\r\nExpires: 600\r\n");
    SipDlgUsageVal set = usage();
    SipSubsId      second = User::sEvents.back().subsId;
    // Two counters are in play: cseq for requests this side sends and subsCSeq for the peer's
    // SUBSCRIBE it answers. So a NOTIFY with 5 belongs to second, and a 200 to SUBSCRIBE 3 belongs
    // to first.
    ctxOf(second)->cseq = 5;
    ctxOf(first)->subsCSeq = 3;
    // Clears both records before the call, so each check sees the result of the latest message
    // alone. The text is taken by value because its buffer is handed on as a writable pointer.
    auto trace = [&](std::string text, bool send = true) {
        Traces::sIds.clear();
        dlgtest::Usages::sUnusual.clear();
        SipTraceInfo t{};
        t.mEncMsg = text.data();
        t.mEncMsgLen = (xui32)text.size();
        t.mIsSend = send ? uTrue : uFalse;
        sipSubsHandleTrc(ent, dlg(), t, set, 0);
    };
    trace("NOTIFY sip:a@10.0.0.2 SIP/2.0\r\nCSeq: 5 NOTIFY\r\n\r\n");
    EXPECT_EQ(Traces::sIds, std::vector<SipSubsId>{second});
    trace("SIP/2.0 200 OK\r\nCSeq: 3 SUBSCRIBE\r\n\r\n");
    EXPECT_EQ(Traces::sIds, std::vector<SipSubsId>{first});
    // The same text as before, now marked as received: this path traces sent messages only.
    trace("SIP/2.0 200 OK\r\nCSeq: 3 SUBSCRIBE\r\n\r\n", false);
    EXPECT_TRUE(Traces::sIds.empty());
    // Without a CSeq header no member can be found. The message is passed over, and it does not
    // count as unusual either.
    trace("SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(Traces::sIds.empty());
    EXPECT_TRUE(dlgtest::Usages::sUnusual.empty());
    // Tokens longer than the fields: an unusual trace, read within bounds.
    trace("SIP/2.0 200 OK\r\nCSeq: " + std::string(40, 'x') + " " + std::string(40, 'y') + "\r\n\r\n");
    EXPECT_TRUE(Traces::sIds.empty());
    EXPECT_EQ(dlgtest::Usages::sUnusual.size(), 1u);
    // The number 5 would match second, but the method does not fit its field, so the message is
    // reported as unusual and not traced.
    trace("NOTIFY sip:a SIP/2.0\r\nCSeq: 5 " + std::string(40, 'N') + "\r\n\r\n");
    EXPECT_TRUE(Traces::sIds.empty());
    EXPECT_EQ(dlgtest::Usages::sUnusual.size(), 1u);
    // This CSeq reads well but belongs to no member, which also counts as unusual.
    trace("NOTIFY sip:a SIP/2.0\r\nCSeq: 9 NOTIFY\r\n\r\n");
    EXPECT_EQ(dlgtest::Usages::sUnusual.size(), 1u);
}

} // namespace
