// The subscription manager's HA hooks on a started manager: load by the
// cluster's status, sync of the contexts whose dialogs came back with fresh
// timers and the set index rebuilt, clear, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "SipSubsApiFixture.h"

namespace {

using namespace substest;

// Tests the three HA hooks, load, sync and clear, on contexts mostly placed straight into the pool
// with row(), without any SIP exchange. Load keeps the cluster's own Subscribed contexts and flags
// them needSyncWithDlg; a NeedSync event from the dialog layer clears the flag; sync then drops
// what is still flagged, arms fresh timers, rebuilds the set index and tells the user NeedSync for
// each context kept. That order matters, and the take-over tests further down run it with real
// dialogs as well.
class HaTest : public ApiTest {
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        if (HasFatalFailure())
            return;
        // Starts from an empty HA table holding just the test cluster, so any other cluster number
        // is unknown to the hooks.
        ent->mHaTable.mClear();
        ASSERT_EQ(ent->mHaTable.mRegClust(dlgtest::kClust), sipRtn_OK);
        User::sEvents.clear();
    }

    // An own (or another instance's) context of the cluster in a state.
    static SipSubsCtx* row(SipSubsType type, SipSubsState st, xui32 expires = 600, xui8 instId = 0)
    {
        // Takes a context from the pool and sets its type and state directly. The dialog id 0x55
        // is only a number here. An instId of 0 makes it this instance's own, another value some
        // other instance's; null comes back when a step fails.
        SipSubsCtx* c = nullptr;
        if (!sipSubsGetCtx(dlgtest::kClust, instId, &c) || !sipSubsInitCtx(c, type, 0x55, st, nullptr))
            return nullptr;
        c->expires = expires;
        return c;
    }
    static timeval now()
    {
        timeval t{};
        sipUtilGetTimeOfDay(&t);
        return t;
    }
    // The period of a running timer of a context, in seconds; -1 when none.
    static long long period(const SipSubsCtx* c, SipSubsTimerId id)
    {
        BkTTm tm{};
        // A stored id of 0 means no timer was set. An id that the timer service no longer knows
        // gives -1 too, so a cancelled timer and a missing one look the same.
        if (c->timer.tmVal[id] == 0 || bkTTmGetUserTTm(c->timer.tmVal[id], &tm) != bkRtn_SUCCESS)
            return -1;
        // Milliseconds to whole seconds: 103000 gives 103.
        return tm.mGivenTimeMsec / 1000;
    }
    static SubsShmUId* pool() { return SipSubsEntity::sInstance->mSubsDataMgr->mSubsCtxMgr->mSubsShmUId; }
    // Ids of the contexts for which the user got NeedSync, in the order of the events.
    std::vector<SipSubsId> needSyncs() const
    {
        std::vector<SipSubsId> out;
        for (const Event& e : User::sEvents)
            if (e.evt.evtId == sipSubsEvtId_NeedSync)
                out.push_back(e.subsId);
        return out;
    }
};

TEST_F(HaTest, LoadOnlyFromInitOrStandbyKeepsSubscribedOwnContexts)
{
    SipSubsCtx* subscribing = row(sipSubsType_Subscriber, sipSubsState_Subscribing);
    SipSubsCtx* unsubscribing = row(sipSubsType_Notifier, sipSubsState_Unsubscribing);
    SipSubsCtx* subscribed = row(sipSubsType_Notifier, sipSubsState_Subscribed);
    // In a state that load drops for its own contexts, but under instance 3, so it must survive.
    SipSubsCtx* other = row(sipSubsType_Notifier, sipSubsState_Subscribing, 600, 3);
    ASSERT_TRUE(subscribing && unsubscribing && subscribed && other);
    // Copied now because load removes some of the contexts, and their pointers must not be read
    // after that.
    SipSubsId ids[] = {subscribing->subsId, unsubscribing->subsId, subscribed->subsId, other->subsId};
    // For an Active cluster load answers OK yet changes nothing: all four contexts stay and no
    // flag is set.
    ASSERT_EQ(sipSetHaStatus(ent, dlgtest::kClust, sipHaStatus_Active), sipRtn_OK);
    EXPECT_EQ(sipSubsLoadData(dlgtest::kClust), sipRtn_OK);
    for (SipSubsId id : ids)
        ASSERT_NE(ctxOf(id), nullptr);
    EXPECT_EQ(subscribed->flags.needSyncWithDlg, 0u);

    // From Standby the same call does its work: the Subscribing and Unsubscribing contexts go, and
    // the Subscribed one stays with its flag set until its dialog is heard from.
    ASSERT_EQ(sipSetHaStatus(ent, dlgtest::kClust, sipHaStatus_Standby), sipRtn_OK);
    EXPECT_EQ(sipSubsLoadData(dlgtest::kClust), sipRtn_OK);
    EXPECT_EQ(ctxOf(ids[0]), nullptr);
    EXPECT_EQ(ctxOf(ids[1]), nullptr);
    ASSERT_NE(ctxOf(ids[2]), nullptr);
    EXPECT_EQ(ctxOf(ids[2])->flags.needSyncWithDlg, 1u);
    EXPECT_NE(ctxOf(ids[3]), nullptr); // another instance's
    EXPECT_TRUE(User::sEvents.empty());
}

TEST_F(HaTest, SyncReArmsKeptContextsAndRebuildsTheSetIndex)
{
    // The expiry times below and the expected results are both counted from this one reading.
    const timeval t = now();
    User::sEvents.clear();
    SipSubsCtx* live = row(sipSubsType_Notifier, sipSubsState_Subscribed);
    // 100 seconds left. Sync adds a margin of 3, so timer and expiry time both come out at 103.
    live->timeInfo.expireTime = timeval{t.tv_sec + 100, 0};
    SipSubsCtx* late = row(sipSubsType_Notifier, sipSubsState_Subscribed);
    // Already expired by 5 seconds. Such a context is not dropped but waits subsId % 10 + 3
    // seconds, which is 3 to 12; an id ending in 7 gives 10.
    late->timeInfo.expireTime = timeval{t.tv_sec - 5, 0};
    SipSubsCtx* sub = row(sipSubsType_Subscriber, sipSubsState_Subscribed, 3600);
    // A timer id copied from the mate means nothing on this side. It is not 0, yet sync has to
    // replace it with a timer of its own.
    sub->timer.tmVal[sipSubsTimerId_Subs_refresh] = 0x7777; // the mate's id
    SipSubsCtx* refer = row(sipSubsType_Subscriber, sipSubsState_Subscribed, 600);
    // Subscribed and kept, but with this flag no timer may be armed for it.
    refer->flags.dontRefresh = 1;
    // An expiry of 0 leaves nothing to keep, so sync removes this context.
    SipSubsCtx* zero = row(sipSubsType_Notifier, sipSubsState_Subscribed, 0);
    SipSubsCtx* m1 = row(sipSubsType_Notifier, sipSubsState_Subscribed);
    SipSubsCtx* m2 = row(sipSubsType_Notifier, sipSubsState_Subscribed);
    // A set id put together by hand: the cluster in the top byte, 0xFF below it as the mark of a
    // set, then a number. The two members share it, and no index entry exists yet.
    const SipMultiSubsId set = ((SipMultiSubsId)dlgtest::kClust << 56) | ((SipMultiSubsId)0xFF << 48) | 5;
    m1->multiSubsId = m2->multiSubsId = set;
    m1->timeInfo.expireTime = m2->timeInfo.expireTime = timeval{t.tv_sec + 50, 0};
    // A subscriber whose dialog did not come back: removed, dialog untouched.
    SipSubsId   lost = created();
    SipSubsCtx* l = ctxOf(lost);
    ASSERT_NE(l, nullptr);
    // Kept for the checks after the sync, when the context that holds it is gone.
    SipDlgId ld = l->dlgId;
    l->subsState = sipSubsState_Subscribed;
    // Still set when sync runs, the flag says that no NeedSync came for the dialog, and that is
    // why this context is dropped.
    l->flags.needSyncWithDlg = 1;
    SipSubsId zeroId = zero->subsId, referId = refer->subsId;

    ASSERT_EQ(sipSubsSyncWithUser(dlgtest::kClust), sipRtn_OK);
    EXPECT_EQ(ctxOf(lost), nullptr);
    // Dropping the context leaves the dialog alone, its binding included.
    ASSERT_NE(dialog(ld), nullptr);
    EXPECT_TRUE(dialog(ld)->mSubsBind);
    EXPECT_EQ(ctxOf(zeroId), nullptr);

    EXPECT_EQ(period(live, sipSubsTimerId_Refresh_await), 103);
    EXPECT_EQ(live->timeInfo.expireTime.tv_sec, t.tv_sec + 103);
    const long long lateWait = (long long)(late->subsId % 10) + 3;
    EXPECT_EQ(period(late, sipSubsTimerId_Refresh_await), lateWait);
    EXPECT_EQ(late->timeInfo.expireTime.tv_sec, t.tv_sec + lateWait);
    // A subscriber refreshes after two thirds of its expiry: 3600 gives 2400. Its expiry time is
    // counted anew as the full 3600 from now.
    EXPECT_EQ(period(sub, sipSubsTimerId_Subs_refresh), 2400);
    EXPECT_EQ(sub->timeInfo.expireTime.tv_sec, t.tv_sec + 3600);
    for (int i = 0; i < sipSubsTimerId_Max; i++)
        EXPECT_EQ(period(ctxOf(referId), (SipSubsTimerId)i), -1) << i;

    // The six contexts that were kept. The one without its dialog and the one with expiry 0 are
    // missing here, and the event count below shows that the user was told nothing about them.
    std::vector<SipSubsId> want{live->subsId, late->subsId, sub->subsId, referId, m1->subsId, m2->subsId};
    std::vector<SipSubsId> got = needSyncs();
    // Both lists are sorted so that the test does not depend on the order in which sync walks the
    // pool.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(User::sEvents.size(), want.size());

    SipMultiSubsCtx* s = nullptr;
    // Sync has built the index entry from the set id stored in the two members.
    ASSERT_TRUE(sipSubsFindMultiSubsCtx(set, &s));
    EXPECT_EQ(s->subsCnt, 2);
    std::vector<SipSubsId> members(s->subsId, s->subsId + SIP_SUBS_MULTI_MAX);
    EXPECT_NE(std::find(members.begin(), members.end(), m1->subsId), members.end());
    EXPECT_NE(std::find(members.begin(), members.end(), m2->subsId), members.end());
}

// A sync run again (a take-over tried again) cancels the timers the first
// run armed: one timer per context, the first gone, the rows all kept.
TEST_F(HaTest, ASecondSyncLeavesNoTimerOfTheFirstBehind)
{
    const timeval t = now();
    SipSubsCtx* notifier = row(sipSubsType_Notifier, sipSubsState_Subscribed);
    notifier->timeInfo.expireTime = timeval{t.tv_sec + 100, 0};
    SipSubsCtx* subscriber = row(sipSubsType_Subscriber, sipSubsState_Subscribed, 3600);
    ASSERT_TRUE(notifier && subscriber);
    // The number of contexts before the first sync; neither run may lose one or add one.
    const xui32 rows = pool()->mGetHoldEleNum(dlgtest::kClust);
    ASSERT_EQ(sipSubsSyncWithUser(dlgtest::kClust), sipRtn_OK);
    const xui32 first[] = {notifier->timer.tmVal[sipSubsTimerId_Refresh_await],
                           subscriber->timer.tmVal[sipSubsTimerId_Subs_refresh]};
    ASSERT_GT(period(notifier, sipSubsTimerId_Refresh_await), 0);
    ASSERT_GT(period(subscriber, sipSubsTimerId_Subs_refresh), 0);
    ASSERT_EQ(sipSubsSyncWithUser(dlgtest::kClust), sipRtn_OK);
    const xui32 second[] = {notifier->timer.tmVal[sipSubsTimerId_Refresh_await],
                            subscriber->timer.tmVal[sipSubsTimerId_Subs_refresh]};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        BkTTm tm{};
        // The second run may be given the same timer id again. A lookup of the old id would then
        // find the new timer, so the old one is checked only when the two differ.
        if (first[i] != second[i]) {
            EXPECT_NE(bkTTmGetUserTTm(first[i], &tm), bkRtn_SUCCESS) << "the first run's timer still runs";
        }
        EXPECT_EQ(bkTTmGetUserTTm(second[i], &tm), bkRtn_SUCCESS);
    }
    EXPECT_EQ(pool()->mGetHoldEleNum(dlgtest::kClust), rows);
}

// On the mate the set index is empty: nothing replicates it. The dialogs'
// NeedSync runs between load and sync and must find a set's members, or
// sync drops them as never synced.
TEST_F(HaTest, ASetWhoseDialogComesBackSurvivesTheTakeOver)
{
    const timeval t = now();
    SipSubsCtx*   m1 = row(sipSubsType_Notifier, sipSubsState_Subscribed);
    SipSubsCtx*   m2 = row(sipSubsType_Notifier, sipSubsState_Subscribed);
    ASSERT_TRUE(m1 && m2);
    const SipMultiSubsId set = ((SipMultiSubsId)dlgtest::kClust << 56) | ((SipMultiSubsId)0xFF << 48) | 7;
    m1->multiSubsId = m2->multiSubsId = set;
    m1->timeInfo.expireTime = m2->timeInfo.expireTime = timeval{t.tv_sec + 50, 0};
    const SipSubsId ids[] = {m1->subsId, m2->subsId};
    SipMultiSubsCtx* s = nullptr;
    // Confirms the starting point: the members carry the set id, but nothing has been indexed
    // under it.
    ASSERT_FALSE(sipSubsFindMultiSubsCtx(set, &s));

    ASSERT_EQ(sipSetHaStatus(ent, dlgtest::kClust, sipHaStatus_Standby), sipRtn_OK);
    ASSERT_EQ(sipSubsLoadData(dlgtest::kClust), sipRtn_OK);
    // Stands in for the dialog layer's event, with the set as the usage value. It has to come
    // after load, which sets the flags, and before sync, which drops contexts still flagged.
    sipSubsHandleDlgEvt(ent, m1->dlgId, sipDlgEvent_NeedSync, peer(), set, nullptr, nullptr);
    for (SipSubsId id : ids) {
        ASSERT_NE(ctxOf(id), nullptr);
        EXPECT_EQ(ctxOf(id)->flags.needSyncWithDlg, 0u);
    }
    ASSERT_EQ(sipSubsSyncWithUser(dlgtest::kClust), sipRtn_OK);
    for (SipSubsId id : ids)
        EXPECT_NE(ctxOf(id), nullptr);
    std::vector<SipSubsId> got = needSyncs(), want(std::begin(ids), std::end(ids));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    ASSERT_TRUE(sipSubsFindMultiSubsCtx(set, &s));
    EXPECT_EQ(s->subsCnt, 2);
}

// --- Take-over of subscriptions the mate ran, with their dialogs --------------------------------

// How the take-over runs: once; its syncs run twice; failed after the
// dialogs' steps and tried again from the start.
enum class TakeOver { Once, SyncTwice, Retried };

class HaTakeOver : public HaTest, public ::testing::WithParamInterface<TakeOver> {
protected:
    xui32 branch = 0;

    // A request of the peer in the dialog of callId (local tag nt1).
    void inDialog(const std::string& callId, xui32 cseq, const std::string& extra)
    {
        // The caller passes the CSeq because the test works with two dialogs, and each counts for
        // itself.
        ASSERT_EQ(fromPeer(dlgtest::peerReq("SUBSCRIBE", "in" + std::to_string(++branch), "ft", "nt1", cseq, callId,
                                            extra)),
                  sipRtn_OK);
    }
    // The peer's subscription on its own dialog, accepted: Subscribed.
    SipSubsId accepted(const std::string& callId)
    {
        // Checks with EXPECT because a function that returns a value cannot use ASSERT. A failed
        // subscription shows as id 0, which the test asserts on.
        SipSubsId id = peerSubscribes("Event: reg;id=1\r\nExpires: 600\r\n", callId);
        SipSubsLocalInfo li{};
        li.bit_mask = SIP_SUBS_LOCAL_TARGET | SIP_SUBS_LOCAL_TAG;
        strcpy(li.mLocalTarget, "<sip:b@10.0.0.1>");
        // The same tag that inDialog() puts into its requests.
        strcpy(li.mLocalTag, "nt1");
        EXPECT_EQ(sipSubsSetLocalInfo(id, &li), sipRtn_OK);
        EXPECT_EQ(sipSubsAccept(id, 200, 0), sipRtn_OK);
        tick10(2);
        return id;
    }
    static xui32 subsRows() { return pool()->mGetHoldEleNum(dlgtest::kClust); }
    // The switch-over's steps for this manager over the dialog layer.
    void steps(bool subsSync)
    {
        // Load flags the contexts, the dialog layer's sync reports the dialogs that came back, and
        // the manager's own sync comes last to drop what stayed flagged. With subsSync false the
        // last step is left out, as in a take-over that failed before it.
        ASSERT_EQ(sipSubsLoadData(dlgtest::kClust), sipRtn_OK);
        ASSERT_EQ(sipDlgLoadData(dlgtest::kClust), sipRtn_OK);
        ASSERT_EQ(sipDlgSyncWithUser(dlgtest::kClust), sipRtn_OK);
        if (subsSync) {
            ASSERT_EQ(sipSubsSyncWithUser(dlgtest::kClust), sipRtn_OK);
        }
    }
};

TEST_P(HaTakeOver, TheMatesSubscriptionsAndDialogsStayWithTheirExpiry)
{
    const SipSubsId a = accepted("t1@x.test");
    const SipSubsId b = accepted("t2@x.test");
    ASSERT_TRUE(a && b);
    // A second subscription on b's dialog: a set of two.
    User::sEvents.clear();
    // Goes to the second dialog with a new event id, so it becomes a second subscription there.
    // CSeq 2 follows the 1 of the opening request.
    ASSERT_NO_FATAL_FAILURE(inDialog("t2@x.test", 2, "Event: reg;id=2\r\nExpires: 300\r\n"));
    ASSERT_FALSE(User::sEvents.empty());
    const SipSubsId b2 = User::sEvents.back().subsId;
    ASSERT_EQ(sipSubsAccept(b2, 200, 0), sipRtn_OK);
    tick10(2);
    const std::vector<SipSubsId> ids{a, b, b2};
    // The expiry times as the mate knew them, to be compared with those after the take-over.
    std::vector<time_t>          expiry;
    for (SipSubsId id : ids) {
        ASSERT_NE(ctxOf(id), nullptr);
        ASSERT_EQ(ctxOf(id)->subsState, sipSubsState_Subscribed);
        expiry.push_back(ctxOf(id)->timeInfo.expireTime.tv_sec);
    }
    const SipMultiSubsId set = ctxOf(b2)->multiSubsId;
    ASSERT_NE(set, 0u);
    // Three subscriptions lie on two dialogs, as b and b2 share one.
    const xui32 mateSubs = subsRows(), mateDlgs = used(dlgtest::kClust);
    ASSERT_EQ(mateDlgs, 2u);

    // This side as the standby the mate's rows reached: no timer and no
    // transaction context of its own.
    ASSERT_EQ(sipSubsClearData(dlgtest::kClust), sipRtn_OK);
    ASSERT_EQ(sipDlgClearData(dlgtest::kClust), sipRtn_OK);
    // With no transaction context left, those counted after the take-over must have been made by
    // it.
    ASSERT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), 0u);
    ASSERT_EQ(sipSetHaStatus(ent, dlgtest::kClust, sipHaStatus_Standby), sipRtn_OK);
    User::sEvents.clear();

    // The retried case stops short of the manager's sync here, then runs the whole sequence again
    // below, load included, which finds contexts already treated once.
    ASSERT_NO_FATAL_FAILURE(steps(GetParam() != TakeOver::Retried));
    if (GetParam() == TakeOver::SyncTwice) {
        ASSERT_EQ(sipDlgSyncWithUser(dlgtest::kClust), sipRtn_OK);
        ASSERT_EQ(sipSubsSyncWithUser(dlgtest::kClust), sipRtn_OK);
    }
    if (GetParam() == TakeOver::Retried) {
        ASSERT_NO_FATAL_FAILURE(steps(true));
    }
    // Set last, since load does its work only while the cluster is not yet Active.
    ASSERT_EQ(sipSetHaStatus(ent, dlgtest::kClust, sipHaStatus_Active), sipRtn_OK);

    // The mate's rows, no more, no fewer; one context per dialog.
    EXPECT_EQ(subsRows(), mateSubs);
    EXPECT_EQ(used(dlgtest::kClust), mateDlgs);
    EXPECT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), mateDlgs);
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(i);
        SipSubsCtx* c = ctxOf(ids[i]);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->flags.needSyncWithDlg, 0u);
        ASSERT_NE(dialog(c->dlgId), nullptr);
        EXPECT_TRUE(dialog(c->dlgId)->mSubsBind);
        // The time it had left, plus the take-over's margin.
        EXPECT_GE(c->timeInfo.expireTime.tv_sec, expiry[i]);
        // The margin is 3 seconds, with 1 more for the clock moving on during the test. The bound
        // also holds when sync ran twice: a margin added twice would be 6 and fail.
        EXPECT_LE(c->timeInfo.expireTime.tv_sec, expiry[i] + 3 + 1);
        // The timer must agree with the stored expiry time to within a second, so that neither is
        // updated without the other.
        EXPECT_NEAR((double)period(c, sipSubsTimerId_Refresh_await),
                    (double)(c->timeInfo.expireTime.tv_sec - now().tv_sec), 1.0);
    }
    SipMultiSubsCtx* s = nullptr;
    ASSERT_TRUE(sipSubsFindMultiSubsCtx(set, &s));
    EXPECT_EQ(s->subsCnt, 2);
    // The dialog is still bound to the set, not to one of its two members.
    EXPECT_EQ(dialog(ctxOf(b)->dlgId)->mSubsUsage, set);

    // They still serve: a refresh of a reaches its own context.
    User::sEvents.clear();
    // The first dialog has seen CSeq 1 alone, so 2 is its next. The refresh must reach a and not
    // make a new context.
    ASSERT_NO_FATAL_FAILURE(inDialog("t1@x.test", 2, "Event: reg;id=1\r\nExpires: 600\r\n"));
    ASSERT_FALSE(User::sEvents.empty());
    EXPECT_EQ(User::sEvents.back().subsId, a);
    EXPECT_EQ(User::sEvents.back().evt.evtId, sipSubsEvtId_Refreshed);
}

INSTANTIATE_TEST_SUITE_P(Runs, HaTakeOver, ::testing::Values(TakeOver::Once, TakeOver::SyncTwice, TakeOver::Retried),
                         [](const ::testing::TestParamInfo<TakeOver>& i) {
                             // Gives the three runs readable names in place of numbers; gtest
                             // accepts letters, digits and underscores here.
                             return i.param == TakeOver::Once        ? std::string("Once")
                                    : i.param == TakeOver::SyncTwice ? std::string("SyncTwice")
                                                                     : std::string("FailedThenRetried");
                         });

TEST_F(HaTest, ClearCancelsTimersOnlyAndUnknownClustersAreRefused)
{
    SipSubsCtx* c = row(sipSubsType_Notifier, sipSubsState_Subscribed);
    // Armed by hand, so that clear has a running timer to cancel.
    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, 60));
    ASSERT_GT(period(c, sipSubsTimerId_Refresh_await), 0);
    SipSubsId id = c->subsId;
    EXPECT_EQ(sipSubsClearData(dlgtest::kClust), sipRtn_OK);
    // The very same context is still in the pool with its state unchanged: clear stops the timer
    // on this side and leaves the shared data alone.
    ASSERT_EQ(ctxOf(id), c);
    EXPECT_EQ(period(c, sipSubsTimerId_Refresh_await), -1);
    EXPECT_EQ(c->subsState, sipSubsState_Subscribed);
    EXPECT_TRUE(User::sEvents.empty());

    // Cluster 9 was not registered in SetUp, so the three hooks refuse it with InternalErr.
    EXPECT_EQ(sipSubsLoadData(9), sipRtn_InternalErr);
    EXPECT_EQ(sipSubsSyncWithUser(9), sipRtn_InternalErr);
    EXPECT_EQ(sipSubsClearData(9), sipRtn_InternalErr);
    // Once the manager has been stopped, even the known cluster gets NotExist instead.
    ASSERT_EQ(sipSubsMgrTerm(), sipRtn_OK);
    EXPECT_EQ(sipSubsLoadData(dlgtest::kClust), sipRtn_NotExist);
}

} // namespace
