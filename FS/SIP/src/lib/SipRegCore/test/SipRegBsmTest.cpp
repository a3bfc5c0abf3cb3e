// The binding state machine's engine and the binding timers on a
// registration segment of the test's own key and a 100 ms wheel driven
// slot by slot: user events, removals asked by a handler, the replaced
// binding, the row reported after each run, timer ids that are no longer a
// binding's, and expiries of live and removed bindings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegBsm.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegTimer.h"
#include "UTestSupport.h"

namespace {

// Events are fed to the binding engine either directly, through the real table or a small one
// built by the test, or by letting a timer expire on the wheel. What comes out is caught in
// globals: the user callback fills gUser and the change notification fills gUpdates, while log
// captures show the paths that leave no other trace. SetUp clears those globals and puts fake
// clocks and hooks in place before the segment is created, and TearDown puts the hooks back. Time
// moves only when a test calls run.
constexpr key_t kKey = 0x5E6B0201;
constexpr xui8  kClust = 2;
constexpr xui32 kBindings = 8;

// Rows the pool reported as changed, by index in the part.
std::vector<xui32> gUpdates;
// Takes the place of the table registration and reports success, so the data manager can
// initialize with no real client behind it.
Boolean addTbl(GssEntity*, key_t, xsize_t, xptrdiff_t) { return uTrue; }
Boolean sync(void*, void* info)
{
    const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
    // Other operations are dropped, so taking or freeing a row leaves no entry here unless it is
    // also reported as an update.
    if (c->mOp == genShmOp_Update)
        gUpdates.push_back(c->mIndex);
    return uTrue;
}

// A copy of what the callback saw. The state and reason are taken at that moment because the
// binding may be removed before the test looks.
struct UserEvt {
    SipRegBindId  id;
    SipRegBindEvt evt;
    SipMsgId      msgId;
    bool          withText;
    SipRegBindState state; // the binding's as the user saw it
    SipRegDeRegRsn  rsn;
};
std::vector<UserEvt> gUser;
bool                 gRemoveInCallback = false;

void user(SipRegBindId id, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo*, xc8* pEncMsg, xui32)
{
    SipRegBindCtx* b = nullptr;
    // The binding is looked up by id, as the callback is handed no pointer. The two _Max values
    // mark an event whose binding was already gone.
    bool           found = sipRegFindBindCtx(id, &b) && b != nullptr;
    gUser.push_back({id, evt, msgId, pEncMsg != nullptr, found ? b->bindState : sipRegBindState_Max,
                     found ? b->deRegRsn : sipRegDeRegRsn_Max});
    // The record is stored first, so the event is kept even when the callback then removes its
    // binding.
    if (gRemoveInCallback && found)
        sipRegRemoveBindCtx(b, uTrue);
}

// Nanoseconds, starting at 1,000,000 s. It is not reset between tests, so the time seen by the
// wheel never goes back.
BkTTmClkHR gTTmNs = 1000000LL * 1000000000LL;
int        fakeTTmClock(clockid_t, timespec* tp)
{
    // After one slot the count is 1,000,000,100,000,000 ns, which splits into 1,000,000 s and
    // 100,000,000 ns.
    tp->tv_sec = gTTmNs / 1000000000LL;
    tp->tv_nsec = gTTmNs % 1000000000LL;
    return 0;
}
int fakeWall(timeval* tv)
{
    *tv = timeval{1700000000, 0};
    return 0;
}

int     gForeignRuns = 0;
// A callback that is not the registration timers' own, for a timer that only borrows their
// argument type.
Boolean foreign(BkTTm*)
{
    gForeignRuns++;
    return uFalse;
}

// Handlers of the test's own table.
SipRegBindId gReplace = 0;
// Only asks for the removal through the event. The binding stays valid until the engine has told
// the user.
void         setEvtAndRemove(SipRegEvt* evt, SipRegBindCtx*)
{
    evt->bindEvt = sipRegBindEvt_RegisteringCanceled;
    evt->removeBind = uTrue;
}
// Frees the binding inside the handler, so the engine comes back to a pointer whose binding no
// longer exists.
void removeHere(SipRegEvt*, SipRegBindCtx* b) { sipRegRemoveBindCtx(b, uTrue); }
// The id goes into both the binding and the event. The tests then check that the binding's copy is
// back to 0 once the old binding has been dealt with.
void acceptReplacing(SipRegEvt* evt, SipRegBindCtx* b)
{
    b->bindState = sipRegBindState_Registered;
    b->replaceBindId = gReplace;
    evt->replaceBindId = gReplace;
}
void refreshed(SipRegEvt* evt, SipRegBindCtx*) { evt->bindEvt = sipRegBindEvt_Refreshed; }

class SipRegBsm : public ::testing::Test {
protected:
    BkWorld*               w = nullptr;
    BkMTmEntity*           tm = nullptr;
    SipRegEntity*          ent = nullptr;
    SipRegDataMgr*         dm = nullptr;
    // The hooks are static and shared by the whole process, so the values found at construction
    // are kept for TearDown.
    SipRegCtxMgr::AddTblFn savedAdd = SipRegCtxMgr::sAddTbl;
    GenShmChgdNotifyFn     savedSync = SipRegCtxMgr::sSync;

    void SetUp() override
    {
        // A segment left under this key by an interrupted run would otherwise be met by the create
        // below.
        utShmRemove(kKey);
        gUpdates.clear();
        gUser.clear();
        gRemoveInCallback = false;
        gForeignRuns = 0;
        // Both clocks are replaced before the world and the wheel are built, so no start time is
        // taken from the real clock.
        sipUtilSetTimeOfDayFn(fakeWall);
        bkTTmSetClockFn(fakeTTmClock);
        g_World = nullptr;
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        char  a0[] = "/usr/local/bin/proc";
        char* argv[] = {a0, nullptr};
        ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &w), bkRtn_SUCCESS);
        ASSERT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
        ASSERT_EQ(bkWorldGetMTmEntity(w, &tm), bkRtn_SUCCESS);

        // Both hooks have to be in place before mInitialize, which sets up the table with them.
        SipRegCtxMgr::sAddTbl = addTbl;
        SipRegCtxMgr::sSync = sync;
        SipCapaInfo c{};
        c.mMaxBindNum = kBindings;
        c.mRegShmKey = kKey;
        c.mRegTableId[0] = 0x21FF0201;
        c.mClustNum = 1;
        c.mClustIDs[0] = kClust;
        c.mCreateShm = uTrue;
        static char fakeGss;
        c.mGssHandler = &fakeGss; // the seams above stand for the client
        ent = new SipRegEntity();
        dm = new SipRegDataMgr();
        ASSERT_TRUE(dm->mInitialize(&c));
        // The engine and the timers reach the segment through the entity, so bindings can be used
        // only after this link is made.
        ent->mRegDataMgr = dm;
        ent->mClustCnt = 1;
        ent->mClustInfo[0].mId = kClust;
        ent->mRegEvtHandler = user;
    }
    void TearDown() override
    {
        // The fixture deletes both objects itself. The link is cut first so the entity never
        // points to a deleted manager.
        if (ent != nullptr)
            ent->mRegDataMgr = nullptr;
        delete dm;
        delete ent;
        SipRegCtxMgr::sAddTbl = savedAdd;
        SipRegCtxMgr::sSync = savedSync;
        delete w;
        g_World = nullptr;
        bkTTmSetClockFn(nullptr);
        sipUtilSetTimeOfDayFn(nullptr);
        utShmRemove(kKey);
    }

    // The wheel's 100 ms slots.
    void run(xi64 ms)
    {
        for (xi64 i = 0; i < ms / 100; i++) {
            // The clock moves before the tick, so the wheel handles each slot at that slot's time.
            gTTmNs += 100000000LL;
            bkTTmUnitTickHandle(w, tm->mTTmEnt100Msec->mSensorTimer);
        }
    }
    // Asks the wheel itself rather than trusting the id stored in a binding. Zero means no timer
    // and is not looked up.
    bool pending(xui32 tmId)
    {
        BkTTm t{};
        return tmId != 0 && bkTTmGetUserTTm(tmId, &t) == bkRtn_SUCCESS;
    }
    // Puts a new binding straight into the wanted state without running the engine, so no user
    // event or timer comes from the setup.
    SipRegBindCtx* bind(const char* aor, SipRegBindState st)
    {
        SipRegBindCtx* b = nullptr;
        // EXPECT is used because a fatal assertion cannot stand in a function that returns a
        // value. The null check then ends the setup.
        EXPECT_TRUE(sipRegGetBindCtx(kClust, 0, &b));
        if (b == nullptr)
            return nullptr;
        snprintf(b->aor, sizeof(b->aor), "%s", aor);
        b->bindState = st;
        // Forgets whatever taking the row reported, so a test sees only the changes it causes
        // afterwards. Changes noted for earlier bindings are lost too.
        gUpdates.clear();
        return b;
    }
    // The unit id counts from 1 and the reported index from 0, so unit id 1 is row 0.
    static xui32 rowOf(const SipRegBindCtx* b) { return sipRegGetUId(b->bindId) - 1; }
};

// --- Engine ---------------------------------------------------------------

TEST_F(SipRegBsm, UnexpectedEventsByClass)
{
    // A Deregistered binding takes only Respond and the server time-out.
    SipRegBindCtx* b = bind("sip:bobby@homedomain", sipRegBindState_Deregistered);
    ASSERT_NE(b, nullptr);
    xc8 text[] = "REGISTER sip:homedomain SIP/2.0\r\n\r\n";
    // Three outcomes are covered: an unexpected REGISTER is passed to the user, an unexpected
    // command is refused through its result, and an unexpected expiry or time-out is dropped with
    // sipRtn_OK.
    struct Case {
        xui32         evtId;
        SipRegBindEvt userEvt; // 0: none
        SipRtn        rslt;
    } cases[] = {
        {sipEvt_REGISTER, sipRegBindEvt_InvalidReg, sipRtn_OK},
        {sipRegCmdEvt_AcceptBinding, sipRegBindEvt_Unknown, sipRtn_Unexpected},
        {sipRegCmdEvt_ReqAuth, sipRegBindEvt_Unknown, sipRtn_Unexpected},
        {sipRegTimerEvt_Refresh_await_expired, sipRegBindEvt_Unknown, sipRtn_OK},
        {sipEvt_TrsTimeOut, sipRegBindEvt_Unknown, sipRtn_OK},
    };
    for (const Case& c : cases) {
        gUser.clear();
        gUpdates.clear();
        // The engine writes its result into the event, so each case starts from a zeroed one.
        SipRegEvt evt{};
        evt.evtId = c.evtId;
        evt.msgId = 77;
        evt.pEncMsg = text;
        // The length leaves out the terminating zero of the array.
        evt.encMsgLen = sizeof(text) - 1;
        sipRegBindBSM(&evt, b);
        EXPECT_EQ(evt.rslt, c.rslt) << STR_SipRegEvt(c.evtId);
        // Fatal, because the checks below read gUser[0].
        ASSERT_EQ(gUser.size(), c.userEvt ? 1u : 0u) << STR_SipRegEvt(c.evtId);
        if (c.userEvt) {
            EXPECT_EQ(gUser[0].evt, c.userEvt);
            EXPECT_EQ(gUser[0].msgId, 77u) << "a received REGISTER travels with its event";
            EXPECT_TRUE(gUser[0].withText);
        }
        EXPECT_EQ(b->bindState, sipRegBindState_Deregistered);
        // The binding still exists: its row reaches the mate.
        EXPECT_EQ(gUpdates, std::vector<xui32>{rowOf(b)}) << STR_SipRegEvt(c.evtId);
    }
}

TEST_F(SipRegBsm, RemovalAskedByTheHandlerComesAfterTheUserEvent)
{
    SipRegBsmTbl tbl = {};
    // The timer event matches the first row exactly. Any other event in this state, such as the
    // REGISTER used later, falls to the wildcard row.
    tbl[sipRegBindState_Challenging][0] = {sipRegTimerEvt_Reg_await_expired, setEvtAndRemove};
    tbl[sipRegBindState_Challenging][1] = {SIP_REG_BSM_WILDCARD, removeHere};
    SipRegBindCtx* b = bind("sip:bobby@homedomain", sipRegBindState_Challenging);
    // Kept aside because the binding can no longer supply its id once it is removed.
    SipRegBindId   id = b->bindId;
    SipRegEvt      evt{};
    evt.evtId = sipRegTimerEvt_Reg_await_expired;
    evt.msgId = 5; // a timer's event carries no message to the user
    sipRegBindBsmRun(&evt, b, tbl);
    ASSERT_EQ(gUser.size(), 1u);
    EXPECT_EQ(gUser[0].evt, sipRegBindEvt_RegisteringCanceled);
    EXPECT_EQ(gUser[0].msgId, 0u);
    // The callback could still find the binding and read its state, which proves that the removal
    // came after the call.
    EXPECT_EQ(gUser[0].state, sipRegBindState_Challenging) << "removed after the user heard of it";
    SipRegBindCtx* f = nullptr;
    EXPECT_FALSE(sipRegFindBindCtx(id, &f));
    EXPECT_TRUE(gUpdates.empty()) << "a freed row is not reported as changed";

    // A handler that removes the binding itself: no user event.
    b = bind("sip:bobby@homedomain", sipRegBindState_Challenging);
    gUser.clear();
    // Clears the user event and the removal request that the first run left in the event.
    evt = SipRegEvt{};
    evt.evtId = sipEvt_REGISTER;
    ULogCapture log("sipregbsm", LOG_DEB0, MOD_LIBPS);
    id = b->bindId;
    sipRegBindBsmRun(&evt, b, tbl);
    EXPECT_TRUE(gUser.empty());
    char line[64];
    snprintf(line, sizeof(line), "bindId:0x%lx) binding context removed", (unsigned long)id);
    EXPECT_TRUE(log.has(line)) << log.text();
}

TEST_F(SipRegBsm, ReplacedBindingIsDeregisteredThenRemoved)
{
    SipRegBsmTbl tbl = {};
    tbl[sipRegBindState_Authenticated][0] = {sipRegCmdEvt_AcceptBinding, acceptReplacing};
    // Both bindings share one address of record, and the older one is the registration being
    // replaced.
    SipRegBindCtx* old = bind("sip:bobby@homedomain", sipRegBindState_Registered);
    SipRegBindCtx* b = bind("sip:bobby@homedomain", sipRegBindState_Authenticated);
    SipRegBindId   oldId = old->bindId;
    gReplace = oldId;
    SipRegEvt evt{};
    evt.evtId = sipRegCmdEvt_AcceptBinding;
    sipRegBindBsmRun(&evt, b, tbl);
    ASSERT_EQ(gUser.size(), 1u);
    EXPECT_EQ(gUser[0].id, oldId);
    EXPECT_EQ(gUser[0].evt, sipRegBindEvt_Deregistered);
    EXPECT_EQ(gUser[0].msgId, 0u);
    // The old binding is moved to Deregistered before the user is told and freed only afterwards,
    // so the callback still finds it with its reason set.
    EXPECT_EQ(gUser[0].state, sipRegBindState_Deregistered);
    EXPECT_EQ(gUser[0].rsn, sipRegDeRegRsn_New_registration_same_ue);
    SipRegBindCtx* f = nullptr;
    EXPECT_FALSE(sipRegFindBindCtx(oldId, &f));
    EXPECT_EQ(b->replaceBindId, 0u);
    EXPECT_EQ(b->bindState, sipRegBindState_Registered);
    // Exactly one row is reported. The old binding also changed state, but it was freed before the
    // end of the run.
    EXPECT_EQ(gUpdates, std::vector<xui32>{rowOf(b)}) << "the move to Registered reaches the mate";

    // The user removes the replaced binding in its callback: nothing left to do.
    old = bind("sip:bobby@homedomain", sipRegBindState_Registered);
    // The first half left this binding Registered, and the table has a row only for Authenticated.
    b->bindState = sipRegBindState_Authenticated;
    gReplace = old->bindId;
    gUser.clear();
    gRemoveInCallback = true;
    evt = SipRegEvt{};
    evt.evtId = sipRegCmdEvt_AcceptBinding;
    sipRegBindBsmRun(&evt, b, tbl);
    // The engine must notice that the callback already freed the old binding: no second event
    // follows, and the replace id is still cleared.
    EXPECT_EQ(gUser.size(), 1u);
    EXPECT_EQ(b->replaceBindId, 0u);
}

TEST_F(SipRegBsm, UserRemovingTheBindingInItsCallbackEndsTheEvent)
{
    SipRegBsmTbl tbl = {};
    tbl[sipRegBindState_Registered][0] = {SIP_REG_BSM_WILDCARD, refreshed};
    SipRegBindCtx* b = bind("sip:bobby@homedomain", sipRegBindState_Registered);
    gRemoveInCallback = true;
    SipRegEvt evt{};
    evt.evtId = sipEvt_REGISTER;
    evt.msgId = 9;
    sipRegBindBsmRun(&evt, b, tbl);
    ASSERT_EQ(gUser.size(), 1u);
    // Unlike a timer's event, a REGISTER passes its message id on to the user.
    EXPECT_EQ(gUser[0].msgId, 9u);
    // The row stays mapped in the segment, so it can be read after the removal. A bindId of 0
    // shows that it was freed.
    EXPECT_EQ(b->bindId, 0u);
    // With the binding gone, the engine must not report its row after the callback returns.
    EXPECT_TRUE(gUpdates.empty());
}

TEST_F(SipRegBsm, NothingWithoutACore)
{
    SipRegBindCtx* b = bind("sip:bobby@homedomain", sipRegBindState_Registered);
    // Cuts the path from a binding to its segment while the binding itself stays intact, so the
    // same call can succeed once the link is back.
    ent->mRegDataMgr = nullptr;
    ULogCapture log("sipregbsm", LOG_MIN, MOD_APP | MOD_LIBPS);
    EXPECT_FALSE(sipRegSyncBindCtx(b));
    EXPECT_EQ(log.count("FAIL REG_BIND_UID->mSync"), 1) << log.text();
    ent->mRegDataMgr = dm;
    EXPECT_TRUE(sipRegSyncBindCtx(b));
    EXPECT_FALSE(sipRegSyncBindCtx(nullptr));
}

// --- Timers ---------------------------------------------------------------

TEST_F(SipRegBsm, ArmingTwiceLeavesOneAndZeroIsRefused)
{
    SipRegBindCtx* b = bind("sip:bobby@homedomain", sipRegBindState_Registered);
    ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_refresh_await, 3600));
    xui32 first = b->refresh_await_timer;
    ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_refresh_await, 3600));
    xui32 second = b->refresh_await_timer;
    // Arming again cancels the earlier timer. Otherwise the old one would still expire and cut the
    // new period short.
    EXPECT_FALSE(pending(first));
    EXPECT_TRUE(pending(second));

    ULogCapture log("sipregtm", LOG_DEB2 | LOG_MIN, MOD_LIBPS);
    EXPECT_FALSE(sipRegSetTimer(b, sipRegTimerId_refresh_await, 0));
    EXPECT_TRUE(log.has("expires is zero")) << log.text();
    // The zero is refused before the running timer is touched, so a rejected call does not leave
    // the binding without one.
    EXPECT_EQ(b->refresh_await_timer, second);
    EXPECT_TRUE(pending(second));
    // The value for all timers is meant for cancelling and names no single timer to arm.
    EXPECT_FALSE(sipRegSetTimer(b, sipRegTimerId_all, 5));
    EXPECT_FALSE(sipRegSetTimer(nullptr, sipRegTimerId_reg_await, 5));
    EXPECT_TRUE(log.has("invalid timer id(3)")) << log.text();

    // Only the refresh timer runs: cancelling both leaves reg-await at 0.
    sipRegCancelTimer(b, sipRegTimerId_all);
    EXPECT_EQ(b->refresh_await_timer, 0u);
    EXPECT_EQ(b->reg_await_timer, 0u);
    EXPECT_FALSE(pending(second));
}

TEST_F(SipRegBsm, StoredIdsNotThisBindingsAreLeftAlone)
{
    SipRegBindCtx* b = bind("sip:bobby@homedomain", sipRegBindState_Challenging);
    // An id the wheel does not know, as replicated from the mate.
    b->reg_await_timer = 0x7FFF1234;
    ULogCapture log("sipregtm", LOG_MIN, MOD_LIBPS);
    sipRegCancelTimer(b, sipRegTimerId_reg_await);
    // The id stays in the binding when the wheel cannot confirm it, and the failed lookup is
    // logged.
    EXPECT_EQ(b->reg_await_timer, 0x7FFF1234u);
    char line[80];
    snprintf(line, sizeof(line), "bindId:0x%lx) FAIL bkTTmGetUserTTm", (unsigned long)b->bindId);
    EXPECT_TRUE(log.has(line)) << log.text();

    // An id that now belongs to another component's timer, and one of
    // another kind of this binding.
    SipRegTimerArg other{b->bindId + 1, sipRegTimerId_reg_await, {}};
    xui32          fid = 0;
    // Set for 60 s, and this test never turns the wheel, so the timer can disappear only by being
    // cancelled.
    ASSERT_EQ(bkTTmSet(60000, 1, foreign, nullptr, &fid, &other, sizeof(other), TTM_100Msec, 0), bkRtn_SUCCESS);
    b->reg_await_timer = fid;
    ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_refresh_await, 600));
    // The opposite mismatch: the timer belongs to this binding but is of the refresh kind, so
    // cancelling reg-await must not stop it.
    b->reg_await_timer = b->refresh_await_timer;
    sipRegCancelTimer(b, sipRegTimerId_reg_await);
    EXPECT_TRUE(pending(b->reg_await_timer));
    b->reg_await_timer = fid;
    uLogSiteRestart();
    sipRegCancelTimer(b, sipRegTimerId_reg_await);
    EXPECT_EQ(b->reg_await_timer, fid);
    EXPECT_TRUE(pending(fid));
    // One refusal for the wrong kind and one for the wrong owner.
    EXPECT_EQ(log.count("invalid SipRegTimerArg"), 2) << log.text();
    // Arming over a foreign id starts a timer of its own and leaves the other.
    ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_reg_await, SIP_REG_AWAIT_SEC));
    EXPECT_NE(b->reg_await_timer, fid);
    EXPECT_TRUE(pending(fid));
}

TEST_F(SipRegBsm, ExpiryOfALiveBindingRunsTheEngineAndReportsTheRow)
{
    // A refresh expiry is not one a Challenging binding takes: the engine
    // runs, the binding stays.
    SipRegBindCtx* b = bind("sip:bobby@homedomain", sipRegBindState_Challenging);
    ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_refresh_await, SIP_REG_AWAIT_SEC));
    ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_reg_await, 3600));
    ULogCapture log("sipregtm", LOG_DEB0 | LOG_MIN, MOD_LIBPS | MOD_APP);
    // Stops one slot short of 5 s, to show that the timer does not expire early.
    run(4900);
    EXPECT_NE(b->refresh_await_timer, 0u);
    EXPECT_TRUE(gUpdates.empty());
    // Two more slots bring the total to 5.1 s, past the expiry.
    run(200);
    // Expiry clears only the field of the timer that ran out. The reg-await timer keeps its id and
    // goes on running.
    EXPECT_EQ(b->refresh_await_timer, 0u);
    EXPECT_NE(b->reg_await_timer, 0u);
    EXPECT_EQ(b->bindState, sipRegBindState_Challenging);
    EXPECT_TRUE(gUser.empty());
    EXPECT_TRUE(log.has("sipRegTimerEvt_Refresh_await_expired event occurred at 'sipRegBindState_Challenging'"))
        << log.text();
    EXPECT_TRUE(log.has("unexpected case")) << log.text();
    // The row is reported although the state did not change, since the cleared timer id is itself
    // a change to the row.
    EXPECT_EQ(gUpdates, std::vector<xui32>{rowOf(b)});
}

TEST_F(SipRegBsm, ExpiryOfARemovedBindingFindsNone)
{
    SipRegBindCtx* b = bind("sip:bobby@homedomain", sipRegBindState_Challenging);
    ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_reg_await, SIP_REG_AWAIT_SEC));
    // uFalse leaves the timer on the wheel with the removed binding's id in its argument.
    ASSERT_TRUE(sipRegRemoveBindCtx(b, uFalse));
    // The slot taken again by a newer binding is not the timer's.
    SipRegBindCtx* again = bind("sip:alice@homedomain", sipRegBindState_Challenging);
    ULogCapture    log("sipregtm", LOG_INFO | LOG_MIN, MOD_LIBPS | MOD_APP);
    run(5100);
    // The timer looks for the id it was armed with, so the newer binding is not mistaken for its
    // owner.
    EXPECT_EQ(log.count("no binding context"), 1) << log.text();
    // With no binding found the engine does not run, so no row is reported.
    EXPECT_TRUE(gUpdates.empty());
    EXPECT_EQ(again->reg_await_timer, 0u);
    // Removing with its timers stops them.
    ASSERT_TRUE(sipRegSetTimer(again, sipRegTimerId_refresh_await, 60));
    // Read before the removal, since the row cannot be relied on to hold the id afterwards.
    xui32 t = again->refresh_await_timer;
    ASSERT_TRUE(sipRegRemoveBindCtx(again, uTrue));
    EXPECT_FALSE(pending(t));
}

TEST_F(SipRegBsm, LongExpiryDoesNotWrap)
{
    SipRegBindCtx* b = bind("sip:bobby@homedomain", sipRegBindState_Registered);
    // In milliseconds this is 4,300,000,000, while 32 bits hold at most 4,294,967,295.
    ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_refresh_await, 4300000)); // over 2^32 ms
    run(1000);
    EXPECT_TRUE(pending(b->refresh_await_timer));
}

} // namespace
