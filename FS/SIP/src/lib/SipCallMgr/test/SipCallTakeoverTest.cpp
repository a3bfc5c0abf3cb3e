// Take-over of a cluster's calls on the call manager's fixture: rows left in
// the pool as the replication copies them (count not marked), loaded, synced
// and cleared through the switch-over's hooks, alone and with the dialog
// layer's steps between them.
#include "SipCallMgrTestUtil.h"

#include "UTestSupport.h"

namespace {

using namespace calltest;

constexpr xui8 kClust = dlgtest::kClust;

class TakeoverTest : public CallTest {
protected:
    void SetUp() override
    {
        CallTest::SetUp();
        ASSERT_EQ(ent->mHaTable.mRegClust(kClust), sipRtn_OK);
        ASSERT_EQ(ent->mHaTable.mRegClust(dlgtest::kClust2), sipRtn_OK);
    }

    CallShmUId* pool() { return SipCallEntity::sInstance->mCallDataMgr->mCallCtxMgr->mShmUId; }
    xui32       held() { return pool()->mGetHoldEleNum(kClust); }
    // Rows written behind the table's back: the count says nothing of them.
    void copiedUnmarked() { pool()->sPart(kClust, "test")->mHead->mHoldNum = 0; }
    void standby() { ASSERT_EQ(sipSetHaStatus(ent, kClust, sipHaStatus_Standby), sipRtn_OK); }

    static SipCallCtx* of(xui8 inst, SipCallState state)
    {
        SipCallCtx* c = nullptr;
        EXPECT_TRUE(sipCallGetCtx(kClust, inst, &c));
        if (c != nullptr) {
            EXPECT_TRUE(sipCallInitCtx(c, sipCallType_Term, 0x0100000000000001ull, sipCallState_Null, "tt", "ft"));
            c->callState = state;
        }
        return c;
    }
    std::vector<SipCallId> needSyncs()
    {
        std::vector<SipCallId> out;
        for (const UserEvt& e : User::sEvts)
            if (e.evt.evtId == sipCallEvtId_NeedSync)
                out.push_back(e.callId);
        return out;
    }
};

TEST_F(TakeoverTest, LoadKeepsConfirmedCallsOfThisInstanceAndSyncDropsThoseNoDialogClaimed)
{
    SipCallCtx* confirmed = of(0, sipCallState_Confirmed);
    SipCallCtx* early = of(0, sipCallState_Early);
    SipCallCtx* other = of(1, sipCallState_Proceeding);
    ASSERT_TRUE(confirmed && early && other);
    // The user's id of its context, as the mate set it.
    void* const userId = reinterpret_cast<void*>(uintptr_t{0x0002000100000007});
    confirmed->userPtr = userId;
    const SipCallId keptId = confirmed->callId, earlyId = early->callId;
    SipCallCtx      otherBefore = *other;
    copiedUnmarked();
    standby();
    ULogCapture log("calltakeover", LOG_MAJ, MOD_LIBPS);

    ASSERT_EQ(sipCallLoadData(kClust), sipRtn_OK);
    EXPECT_EQ(held(), 2u);
    EXPECT_TRUE(log.has("@@@ stable call count:1 unstable call count:1 (clusterId:1 instId:0) ")) << log.text();
    ASSERT_EQ(call(keptId), confirmed);
    EXPECT_TRUE(sipCallFlagIsSet(confirmed->flags, sipCallFlag_needSyncWithDlg));
    EXPECT_EQ(confirmed->userPtr, userId) << "the user finds its context by it at NeedSync";
    EXPECT_EQ(call(earlyId), nullptr);
    EXPECT_EQ(memcmp(other, &otherBefore, sizeof(otherBefore)), 0);

    // No dialog reported the kept call.
    ASSERT_EQ(sipCallSyncWithUser(kClust), sipRtn_OK);
    EXPECT_EQ(call(keptId), nullptr);
    EXPECT_TRUE(User::sEvts.empty());
    EXPECT_TRUE(log.has("total sync call(0) total unsynced call(1)")) << log.text();
    EXPECT_EQ(memcmp(other, &otherBefore, sizeof(otherBefore)), 0);
    EXPECT_EQ(held(), 1u);

    // The next call takes a free slot.
    SipCallCtx* next = of(0, sipCallState_Null);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(sipCallIdUid(next->callId), sipCallIdUid(otherBefore.callId));
    EXPECT_EQ(held(), 2u);
}

// The delays, with the time of day at 1700000000: a session expired 10 s
// ago gets (id & 31) + 3 s, one due in 60 s gets 65 s; refresh only by a
// local refresher with mActUAOnSessTimer set.
TEST_F(TakeoverTest, SyncRearmsTheSessionTimersAndTellsTheUser)
{
    struct Case {
        const char*          name;
        bool                 sessTimer;
        xi64                 expiresIn; // from now
        xi64                 updateIn;
        SipCallSessRefresher refresher;
        bool                 actUA;
        int                  wantExp; // -1: by id, 0: none
        int                  wantRef;
    };
    const Case cases[] = {
        {"expired, local refresher", true, -10, -20, sipCallSessRefresher_Local, true, -1, -1},
        {"due in 60 s", true, 60, 30, sipCallSessRefresher_Local, true, 65, 35},
        {"remote refresher", true, 60, 30, sipCallSessRefresher_Remote, true, 65, 0},
        {"UA not acting", true, 60, 30, sipCallSessRefresher_Local, false, 65, 0},
        {"no session timer", false, 60, 30, sipCallSessRefresher_Local, true, 0, 0},
    };
    const xi64               now = dlgtest::gSec;
    std::vector<SipCallCtx*> ctx;
    std::vector<SipCallId>   ids;
    for (const Case& k : cases) {
        SipCallCtx* c = of(0, sipCallState_Confirmed);
        ASSERT_NE(c, nullptr);
        if (k.sessTimer)
            sipCallFlagSet(&c->flags, sipCallFlag_isSessTimer);
        c->sessExpiresVal = 1800;
        c->sessExpirationTime = now + k.expiresIn;
        c->sessUpdateTime = now + k.updateIn;
        c->detSessRefresher = k.refresher;
        c->ccParm.mActUAOnSessTimer = k.actUA ? uTrue : uFalse;
        c->cseqOfSessRefreshReq = 7;
        c->timer.tmVal[sipCallTimerId_Sess_expiration_await] = 4242; // the mate's
        c->userPtr = &ctx;
        ctx.push_back(c);
        ids.push_back(c->callId);
    }
    standby();
    ASSERT_EQ(sipCallLoadData(kClust), sipRtn_OK);
    // What the dialog layer's sync does for each restored dialog.
    for (SipCallCtx* c : ctx)
        sipCallFlagClr(&c->flags, sipCallFlag_needSyncWithDlg);
    std::vector<void*> ptrAtEvent;
    User::sHook = [&](const UserEvt& e) {
        SipCallCtx* c = call(e.callId);
        ptrAtEvent.push_back(c != nullptr ? c->userPtr : &ptrAtEvent);
    };

    ASSERT_EQ(sipCallSyncWithUser(kClust), sipRtn_OK);
    EXPECT_EQ(needSyncs(), ids);
    EXPECT_EQ(ptrAtEvent, std::vector<void*>(ids.size(), &ctx));
    for (size_t i = 0; i < ctx.size(); i++) {
        const Case& k = cases[i];
        SipCallCtx* c = ctx[i];
        SCOPED_TRACE(k.name);
        const xui32* tm = c->timer.tmVal;
        if (k.wantExp == 0) {
            EXPECT_EQ(tm[sipCallTimerId_Sess_expiration_await], 0u);
            EXPECT_EQ(c->sessExpirationTime, now + k.expiresIn);
            EXPECT_EQ(c->cseqOfSessRefreshReq, 7u);
        } else {
            xi64 d = k.wantExp < 0 ? (xi64)(c->callId & 31) + 3 : k.wantExp;
            EXPECT_NE(tm[sipCallTimerId_Sess_expiration_await], 0u);
            EXPECT_NE(tm[sipCallTimerId_Sess_expiration_await], 4242u);
            EXPECT_EQ(c->sessExpirationTime, now + d);
            EXPECT_EQ(c->cseqOfSessRefreshReq, 0u);
        }
        if (k.wantRef == 0) {
            EXPECT_EQ(tm[sipCallTimerId_Sess_refresh_await], 0u);
            EXPECT_EQ(c->sessUpdateTime, now + k.updateIn);
        } else {
            xi64 d = k.wantRef < 0 ? (xi64)(c->callId % 5) + 3 : k.wantRef;
            EXPECT_NE(tm[sipCallTimerId_Sess_refresh_await], 0u);
            EXPECT_EQ(c->sessUpdateTime, now + d);
        }
    }
}

// A sync run again (a take-over tried again) cancels the session timers the
// first run armed: none of them is left running beside the new ones.
TEST_F(TakeoverTest, ASecondSyncLeavesNoTimerOfTheFirstBehind)
{
    const xi64  now = dlgtest::gSec;
    SipCallCtx* c = of(0, sipCallState_Confirmed);
    ASSERT_NE(c, nullptr);
    sipCallFlagSet(&c->flags, sipCallFlag_isSessTimer);
    c->sessExpiresVal = 1800;
    c->sessExpirationTime = now + 60;
    c->sessUpdateTime = now + 30;
    c->detSessRefresher = sipCallSessRefresher_Local;
    c->ccParm.mActUAOnSessTimer = uTrue;
    standby();
    ASSERT_EQ(sipCallLoadData(kClust), sipRtn_OK);
    sipCallFlagClr(&c->flags, sipCallFlag_needSyncWithDlg);
    ASSERT_EQ(sipCallSyncWithUser(kClust), sipRtn_OK);
    const xui32 first[] = {c->timer.tmVal[sipCallTimerId_Sess_expiration_await],
                           c->timer.tmVal[sipCallTimerId_Sess_refresh_await]};
    ASSERT_EQ(sipCallSyncWithUser(kClust), sipRtn_OK);
    const xui32 second[] = {c->timer.tmVal[sipCallTimerId_Sess_expiration_await],
                            c->timer.tmVal[sipCallTimerId_Sess_refresh_await]};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        BkTTm tm{};
        ASSERT_NE(first[i], 0u);
        if (first[i] != second[i]) {
            EXPECT_NE(bkTTmGetUserTTm(first[i], &tm), bkRtn_SUCCESS) << "the first run's timer still runs";
        }
        EXPECT_EQ(bkTTmGetUserTTm(second[i], &tm), bkRtn_SUCCESS);
    }
}

TEST_F(TakeoverTest, ClearCancelsThisInstancesTimersAndKeepsTheCalls)
{
    SipCallCtx* mine = of(0, sipCallState_Confirmed);
    SipCallCtx* other = of(1, sipCallState_Confirmed);
    ASSERT_TRUE(mine && other);
    ASSERT_TRUE(sipCallSetTimer(mine, sipCallTimerId_Sess_expiration_await, 90));
    ASSERT_TRUE(sipCallSetTimer(mine, sipCallTimerId_Call_complete_await, 10));
    ASSERT_TRUE(sipCallSetTimer(other, sipCallTimerId_Sess_expiration_await, 90));
    const xui32 otherTm = other->timer.tmVal[sipCallTimerId_Sess_expiration_await];

    ASSERT_EQ(sipCallClearData(kClust), sipRtn_OK);
    for (xui32 v : mine->timer.tmVal)
        EXPECT_EQ(v, 0u);
    EXPECT_EQ(other->timer.tmVal[sipCallTimerId_Sess_expiration_await], otherTm);
    EXPECT_EQ(held(), 2u);
    EXPECT_NE(call(mine->callId), nullptr);
    sipCallCancelTimer(other, sipCallTimerId_Max);
}

TEST_F(TakeoverTest, HooksAnswerForAMissingManagerAnUnknownClusterAndAnActiveOne)
{
    SipCallCtx* c = of(0, sipCallState_Early);
    ASSERT_NE(c, nullptr);
    copiedUnmarked();
    ASSERT_EQ(sipSetHaStatus(ent, kClust, sipHaStatus_Active), sipRtn_OK);
    EXPECT_EQ(sipCallLoadData(kClust), sipRtn_OK);
    EXPECT_EQ(held(), 0u) << "nothing done for an active cluster";
    EXPECT_NE(call(c->callId), nullptr);

    for (auto hook : {sipCallLoadData, sipCallSyncWithUser, sipCallClearData})
        EXPECT_EQ(hook(9), sipRtn_InternalErr);
    // A cluster of the manager the stack does not know.
    ent->mHaTable.mClear();
    EXPECT_EQ(sipCallLoadData(kClust), sipRtn_InternalErr);

    ASSERT_EQ(sipCallMgrTerm(), sipRtn_OK);
    delete SipCallEntity::sInstance;
    for (auto hook : {sipCallLoadData, sipCallSyncWithUser, sipCallClearData})
        EXPECT_EQ(hook(kClust), sipRtn_NotExist);
}

// The switch-over's order: calls load, dialogs load and sync (telling the
// calls theirs came back), calls sync. The side went standby first, which
// ended its dialogs' contexts and its timers.
TEST_F(TakeoverTest, WithTheDialogLayerOnlyCallsWhoseDialogCameBackAreKept)
{
    SipCallCtx* kept = confirmedCall("k1@x.test");
    SipCallCtx* lost = confirmedCall("l1@x.test");
    SipCallCtx* ringing = incoming("r1@x.test");
    ASSERT_TRUE(kept && lost && ringing);
    // Answered as the user's Answer leaves them.
    kept->callState = lost->callState = sipCallState_Confirmed;
    const SipCallId keptId = kept->callId, lostId = lost->callId, ringingId = ringing->callId;
    const SipDlgId  keptDlg = kept->dlgInfo.dlgList[0].mDlgId;
    ASSERT_EQ(sipSetHaStatus(ent, kClust, sipHaStatus_Active), sipRtn_OK);
    ASSERT_EQ(sipCallClearData(kClust), sipRtn_OK);
    ASSERT_EQ(sipDlgClearData(kClust), sipRtn_OK);
    standby();
    // The lost call's dialog reads as never established.
    dialog(lost->dlgInfo.dlgList[0].mDlgId)->bit_mask &= ~SipDlgCTX_established;
    User::reset();

    ASSERT_EQ(sipCallLoadData(kClust), sipRtn_OK);
    EXPECT_EQ(call(ringingId), nullptr);
    ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
    ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
    ASSERT_EQ(sipCallSyncWithUser(kClust), sipRtn_OK);
    EXPECT_EQ(needSyncs(), std::vector<SipCallId>{keptId});
    EXPECT_EQ(call(lostId), nullptr);
    ASSERT_EQ(call(keptId), kept);
    EXPECT_FALSE(sipCallFlagIsSet(kept->flags, sipCallFlag_needSyncWithDlg));
    EXPECT_NE(dialog(keptDlg), nullptr);
    EXPECT_EQ(held(), 1u);

    // The kept call goes on: the peer's BYE releases it.
    SipDlgInfo info{};
    ASSERT_EQ(sipDlgGetInfo(keptDlg, &info), sipRtn_OK);
    ASSERT_EQ(fromPeer(dlgtest::peerReq("BYE", "byek1", "rt", info.mLocalTag, 2, "k1@x.test")), sipRtn_OK);
    EXPECT_EQ(kept->callState, sipCallState_Released);
}

} // namespace
