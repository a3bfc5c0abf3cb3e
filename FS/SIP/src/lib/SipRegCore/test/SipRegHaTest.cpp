// The registration core's take-over and release of a cluster: load keeps
// this instance's stable bindings and cleans its ids out of the indexes,
// sync indexes, re-arms and reports them, clear stops their timers. Rows of
// instance 1 are written by a second process on the same segment.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "FS/SIP/SipRegCore/SipRegTimer.h"
#include "SipRegApiFixture.h"

namespace {

using namespace regapitest;

class HaTest : public ApiTest {
protected:
    void SetUp() override
    {
        bindNum = 256; // slots 95 and 200 exist
        ApiTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only. Without this check
        // the lines below would go on to use a core that may not exist.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ent->mHaTable.mRegClust(kClust), sipRtn_OK);
        // The tests begin on standby, the side that takes over; on an active cluster a load would
        // do nothing.
        setStatus(sipHaStatus_Standby);
    }

    void setStatus(SipHaStatus s) { ASSERT_EQ(sipSetHaStatus(ent, kClust, s), sipRtn_OK); }

    BindShmUId* pool() { return reg->mRegDataMgr->mRegCtxMgr->mBindShmUId; }

    // Runs fn in a second process attached to the same segment as instance
    // 1; true when it reported success.
    static bool asInstance1(const std::function<bool()>& fn)
    {
        // The child inherits the attached segment, so rows it writes are seen by the parent.
        pid_t pid = fork();
        if (pid == 0) {
            SipRegEntity::sInstance->mInstId = 1;
            // _exit skips destructors and exit handlers, so the child cannot tear down the fixture
            // or report test results of its own.
            _exit(fn() ? 0 : 1);
        }
        int st = 0;
        // A failed fork, a failed wait or a crashed child counts as failure, just like a function
        // that returned false.
        return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }

    // A record of this instance written into a given slot.
    static SipRegBindId place(xi32 uid, SipRegBindState st, const char* user, xui32 expires, time_t initSec,
                              const char* prid = nullptr)
    {
        // The record is zeroed first, which leaves instId at 0, this instance, and the timer ids
        // empty. Tests then set what they need.
        SipRegBindCtx r;
        memset(static_cast<void*>(&r), 0, sizeof(r));
        SipRegBindIdType id;
        id.val = 0;
        // The id packs the slot, a fixed sequence number and the cluster, and the record is stored
        // under the same slot, so a lookup by id finds this row.
        id.s.idx = (xui32)uid;
        id.s.seq = 7;
        id.s.clustId = kClust;
        r.bindId = id.val;
        r.clustId = kClust;
        r.bindState = st;
        r.expires = expires;
        r.timeInfo.initRegiTime.tv_sec = initSec;
        snprintf(r.aor, sizeof(r.aor), "sip:%s@home.net", user);
        snprintf(r.canContact, sizeof(r.canContact), "sip:%s@10.0.0.9:5060", user);
        if (prid != nullptr) {
            r.flags.usePrid = 1;
            snprintf(r.prid, sizeof(r.prid), "%s", prid);
        }
        // Zero stands for failure, which lets callers check several ids in one ASSERT_TRUE.
        return sipRegSetBindCtx(kClust, uid, &r) ? r.bindId : 0;
    }

    // The list in an index entry can have zero ids in it. They are skipped, so the tests compare
    // just the bindings that are really listed.
    template <class V> static std::vector<SipRegBindId> idsOf(V* v)
    {
        std::vector<SipRegBindId> out;
        for (SipRegBindId id : v->mBindList)
            if (id != 0)
                out.push_back(id);
        return out;
    }
    static std::vector<SipRegBindId> aorIds(const char* aor)
    {
        SipRegAor2Bind* v = nullptr;
        return sipRegGetAor2Bind(aor, kClust, &v) ? idsOf(v) : std::vector<SipRegBindId>{};
    }
    static std::vector<SipRegBindId> pridIds(const char* prid)
    {
        SipRegPrid2Bind* v = nullptr;
        return sipRegGetPrid2Bind(prid, kClust, &v) ? idsOf(v) : std::vector<SipRegBindId>{};
    }
    // Gives the period the timer was armed with, not the time remaining, so results can be
    // compared exactly. Zero means that the id is empty or that no such timer exists.
    static xui32 timerMs(xui32 tmId)
    {
        BkTTm t{};
        return tmId != 0 && bkTTmGetUserTTm(tmId, &t) == bkRtn_SUCCESS ? (xui32)t.mGivenTimeMsec : 0;
    }
    std::vector<SipRegBindId> needSync() const
    {
        std::vector<SipRegBindId> out;
        for (const UserEvt& e : gUser)
            if (e.evt == sipRegBindEvt_NeedSync)
                out.push_back(e.id);
        return out;
    }

    void loadKeepsStableBindings(bool staleCount);
};

TEST_F(HaTest, LoadOnAnActiveClusterDoesNothingAndAnUnknownClusterIsRefused)
{
    // On a standby cluster a load drops a binding still being challenged. Its survival here shows
    // that the load left an active cluster alone.
    SipRegBindCtx* c = row(0, sipRegBindState_Challenging);
    ASSERT_NE(c, nullptr);
    SipRegBindId id = c->bindId;
    setStatus(sipHaStatus_Active);
    EXPECT_EQ(sipRegLoadData(kClust), sipRtn_OK);
    EXPECT_NE(find(id), nullptr);
    // The three calls share one signature. The cluster number is one that was never registered
    // with the core.
    for (auto hook : {sipRegLoadData, sipRegSyncWithUser, sipRegClearData})
        EXPECT_EQ(hook(kClust + 5), sipRtn_InternalErr);
}

// Shared by two tests. With staleCount set, the pool's count of held rows is zeroed before the
// load, which must still keep the same rows and arrive at the same count.
void HaTest::loadKeepsStableBindings(bool staleCount)
{
    SipRegBindCtx* r = row(0, sipRegBindState_Registered);
    SipRegBindCtx* d = row(0, sipRegBindState_Deregistered);
    SipRegBindCtx* c = row(0, sipRegBindState_Challenging);
    ASSERT_TRUE(r && d && c);
    // These flags and reqTrsId belong to a request in progress on the side that ran the binding,
    // and the load must clear them. The user pointer set below must survive; its value is a marker
    // that is compared but not followed.
    r->flags.isSameUERegistering = 1;
    r->flags.isChallengingInRegistered = 1;
    r->reqTrsId = 0x12345;
    r->userPtr = reinterpret_cast<void*>(0x77);
    // The ids are copied now because the load removes the row behind c, after which that pointer
    // must not be used.
    const SipRegBindId rId = r->bindId, dId = d->bindId, cId = c->bindId;
    SipRegBindId       oId = 0;
    // The child works on its own copy of the test's variables, so an id assigned there would be
    // lost. The parent therefore searches the shared pool afterwards for the row with instId 1.
    ASSERT_TRUE(asInstance1([&] {
        SipRegBindCtx* o = row(1, sipRegBindState_Registered);
        return o != nullptr && sipRegInsertAorHash(o->bindId, "sip:shared@home.net", kClust) &&
               sipRegInsertPridHash(o->bindId, "p@home.net", kClust);
    }));
    // The other process took the next free row.
    SipRegBindCtx* o = nullptr;
    for (xi32 uid = 1; uid <= 8 && oId == 0; uid++)
        if (pool()->mFind(kClust, uid, &o) && o != nullptr && o->instId == 1)
            oId = o->bindId;
    ASSERT_NE(oId, 0u);
    for (SipRegBindId id : {rId, dId})
        ASSERT_TRUE(sipRegInsertAorHash(id, "sip:shared@home.net", kClust));
    // This AOR lists ids of this instance alone, unlike the shared one, so cleaning must remove
    // the entry itself.
    for (SipRegBindId id : {rId, dId})
        ASSERT_TRUE(sipRegInsertAorHash(id, "sip:own@home.net", kClust));
    ASSERT_TRUE(sipRegInsertPridHash(rId, "p@home.net", kClust));
    ASSERT_TRUE(sipRegInsertPridHash(dId, "q@home.net", kClust));
    ASSERT_EQ(aorIds("sip:shared@home.net").size(), 3u);
    if (staleCount)
        pool()->sPart(kClust, "test")->mHead->mHoldNum = 0; // rows written without the mark

    ASSERT_EQ(sipRegLoadData(kClust), sipRtn_OK);
    // Three rows remain: the registered and the deregistered one of this instance and the one of
    // instance 1. The count must be right even when it was zeroed before the load.
    EXPECT_EQ(pool()->mGetHoldEleNum(kClust), 3u);
    ASSERT_NE(find(rId), nullptr);
    EXPECT_EQ(find(rId)->flags.isSameUERegistering, 0u);
    EXPECT_EQ(find(rId)->flags.isChallengingInRegistered, 0u);
    EXPECT_EQ(find(rId)->reqTrsId, 0u);
    EXPECT_EQ(find(rId)->userPtr, reinterpret_cast<void*>(0x77));
    EXPECT_NE(find(dId), nullptr);
    EXPECT_EQ(find(cId), nullptr);
    EXPECT_NE(find(oId), nullptr);
    // The load takes this instance's ids out of the indexes although their rows stay, because the
    // sync puts them back. The id of instance 1 must not be touched.
    EXPECT_EQ(aorIds("sip:shared@home.net"), std::vector<SipRegBindId>{oId});
    SipRegAor2Bind* own = nullptr;
    // An entry that loses its last id is deleted, so the lookup fails instead of returning an
    // empty list.
    EXPECT_FALSE(sipRegGetAor2Bind("sip:own@home.net", kClust, &own));
    EXPECT_EQ(pridIds("p@home.net"), std::vector<SipRegBindId>{oId});
    SipRegPrid2Bind* q = nullptr;
    EXPECT_FALSE(sipRegGetPrid2Bind("q@home.net", kClust, &q));
}

TEST_F(HaTest, LoadKeepsStableBindingsAndCleansOwnIdsOutOfTheIndexes) { loadKeepsStableBindings(false); }

TEST_F(HaTest, RowsCopiedWithoutTheRebuildMarkLoadAlike) { loadKeepsStableBindings(true); }

TEST_F(HaTest, SyncIndexesRearmsAndReportsEachKeptBinding)
{
    // An expiry of 0 forces the sync to choose a term itself; the checks below expect 90 seconds.
    const SipRegBindId s200 = place(200, sipRegBindState_Registered, "s200", 0, 1000);
    const SipRegBindId s95 = place(95, sipRegBindState_Registered, "s95", 3600, 1000);
    // This record and the next share AOR and contact and differ by one second in their first
    // registration, which makes them the same binding stored twice.
    const SipRegBindId older = place(10, sipRegBindState_Registered, "dup", 3600, 1000);
    const SipRegBindId younger = place(11, sipRegBindState_Registered, "dup", 3600, 1001);
    const SipRegBindId dereg = place(20, sipRegBindState_Deregistered, "gone", 3600, 1000, "gone@home.net");
    // A row of the other instance lies in the same pool. It has no place in the expected reports
    // below, so the sync must pass over it.
    ASSERT_TRUE(asInstance1([&] { return row(1, sipRegBindState_Registered, "sip:other@home.net") != nullptr; }));
    ASSERT_TRUE(s200 && s95 && older && younger && dereg);
    // The stale refresh timer id of the other side is never cancelled here.
    find(s95)->refresh_await_timer = 0xDEAD;

    ASSERT_EQ(sipRegLoadData(kClust), sipRtn_OK);
    // Events from the set-up and the load are dropped, so what is counted below comes from the
    // sync.
    gUser.clear();
    gUpdates.clear();
    ULogCapture log("sipregsync", LOG_MIN, MOD_LIBPS);
    ASSERT_EQ(sipRegSyncWithUser(kClust), sipRtn_OK);
    // The line of the pair dumps the two; at MIN it is cut at the limit,
    // within the first dump.
    char head[128], dumpY[64], dumpO[64];
    snprintf(head, sizeof(head), "@@@ FIND a same binding(bindId:0x%lx VS bindId:0x%lx)", (unsigned long)younger,
             (unsigned long)older);
    snprintf(dumpY, sizeof(dumpY), "bindId(0x%lx-", (unsigned long)younger);
    snprintf(dumpO, sizeof(dumpO), "bindId(0x%lx-", (unsigned long)older);
    EXPECT_TRUE(log.has(head)) << log.text();
    EXPECT_TRUE(log.has(dumpY)) << log.text();
    EXPECT_TRUE(log.has("\\n\\tcanContact(sip:dup@")) << log.text();
    EXPECT_TRUE(log.has(" bytes in all)")) << log.text();
    EXPECT_FALSE(log.has(dumpO)) << log.text();

    EXPECT_EQ(find(older), nullptr);
    // Of the pair, the one first registered later, at 1001 against 1000, is kept, and the AOR
    // index lists it alone.
    ASSERT_NE(find(younger), nullptr);
    EXPECT_EQ(aorIds("sip:dup@home.net"), std::vector<SipRegBindId>{younger});
    SipRegBindCtx* b = find(s200);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->expires, 90u);
    // The spread of the slot is taken off the term and 3 seconds are added: 90 - 20 + 3 = 73 for
    // slot 200. Slot 95, checked below, gets 3600 - 5 + 3 = 3598. The spread keeps bindings taken
    // over together from expiring together.
    EXPECT_EQ(timerMs(b->refresh_await_timer), 73000u);
    // No expiry recorded: a full term from now; the timer has the spread.
    EXPECT_EQ(b->timeInfo.expireTime.tv_sec, 1700000000 + 90);
    EXPECT_EQ(b->timeInfo.expireTime.tv_usec, 250000);
    EXPECT_EQ(timerMs(find(s95)->refresh_await_timer), 3598000u);
    // A deregistered binding has no registration left to expire, so it gets no timer, yet it is
    // still indexed and reported like the rest.
    EXPECT_EQ(find(dereg)->refresh_await_timer, 0u);
    EXPECT_EQ(aorIds("sip:gone@home.net"), std::vector<SipRegBindId>{dereg});
    EXPECT_EQ(pridIds("gone@home.net"), std::vector<SipRegBindId>{dereg});
    EXPECT_EQ(aorIds("sip:s200@home.net"), std::vector<SipRegBindId>{s200});

    // Slots 11, 20, 95 and 200. The records were placed in another order, so this shows that the
    // sync walks the pool by slot.
    std::vector<SipRegBindId> want{younger, dereg, s95, s200}; // slot order
    EXPECT_EQ(needSync(), want);
    for (SipRegBindId id : want)
        EXPECT_NE(std::count(gUpdates.begin(), gUpdates.end(), rowOf(id)), 0) << std::hex << id;
    for (const UserEvt& e : gUser) {
        // No request lies behind these reports, so they carry neither a message nor transport
        // data, and the receiver must not expect any.
        EXPECT_EQ(e.msgId, 0u);
        EXPECT_FALSE(e.hasTp);
    }
}

TEST_F(HaTest, ClearCancelsTimersAndKeepsTheBindings)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    // The timer id is saved because the clear zeroes it in the binding. The two checks after the
    // call then look at the timer itself and at the binding's field separately.
    xui32 tm = find(id)->refresh_await_timer;
    ASSERT_NE(timerMs(tm), 0u);
    xui32 before = 0;
    ASSERT_EQ(sipRegGetBindingCnt(kClust, &before), sipRtn_OK);
    ASSERT_EQ(sipRegClearData(kClust), sipRtn_OK);
    EXPECT_EQ(timerMs(tm), 0u);
    EXPECT_EQ(find(id)->refresh_await_timer, 0u);
    xui32 after = 0;
    ASSERT_EQ(sipRegGetBindingCnt(kClust, &after), sipRtn_OK);
    EXPECT_EQ(after, before);
    EXPECT_EQ(find(id)->bindState, sipRegBindState_Registered);
}

// --- Take-over after the other side ran the bindings --------------------------

time_t gWallSec = 1700000000;
// Reads a variable, so a test can move the wall time while the core runs. The fraction stays at
// 250000, the same as in the expiries that mate writes.
int    movableWall(timeval* tv)
{
    *tv = timeval{gWallSec, 250000};
    return 0;
}

// A timer existing under the id is not enough, as it could belong to something else. Its argument
// must also name this binding and the refresh timer.
bool liveTimerOf(xui32 tmId, SipRegBindId id)
{
    BkTTm t{};
    if (tmId == 0 || bkTTmGetUserTTm(tmId, &t) != bkRtn_SUCCESS || t.mArg == nullptr)
        return false;
    // Copied out instead of cast, so nothing is assumed about the alignment of the stored
    // argument.
    SipRegTimerArg a{};
    memcpy(&a, t.mArg, sizeof(a));
    return a.bindId == id && a.timerId == sipRegTimerId_refresh_await;
}

// How the take-over runs: once; its sync run twice; failed after the
// registrar's steps and tried again (load and sync again).
enum class TakeOver { Once, SyncTwice, Retried };

class HaTakeOver : public HaTest, public ::testing::WithParamInterface<TakeOver> {
protected:
    static constexpr time_t kT0 = 1700000000;

    // A binding as the other side left it: its expiry, the other side's
    // timer id, its Call-ID.
    SipRegBindId mate(xi32 uid, SipRegBindState st, const char* user, time_t expireAt)
    {
        // The record goes in first and is then completed through the pointer from find, which
        // writes directly to the row in the pool.
        SipRegBindId id = place(uid, st, user, 3600, kT0 - 500);
        SipRegBindCtx* b = id != 0 ? find(id) : nullptr;
        if (b == nullptr)
            return 0;
        b->timeInfo.expireTime = timeval{expireAt, 250000};
        b->timeInfo.lastRegiTime = timeval{expireAt - 3600, 250000};
        // Not zero, but not a timer of this process either. The take-over must replace it with a
        // timer of its own.
        b->refresh_await_timer = 0xBEEF00 + (xui32)uid;
        b->cseq = 1;
        b->defaultRegiExpires = 3600;
        b->minRegiExpires = 90;
        b->maxRegiExpires = 7200;
        // The Call-ID and the cseq of 1 must agree with the later refresh, which uses "call-a" and
        // cseq 2 to continue the same registration.
        snprintf(b->sipCallId, sizeof(b->sipCallId), "call-%s", user);
        return id;
    }

    // Load must come first: it takes this instance's ids out of the indexes, and sync puts them
    // back. A failed assertion ends just this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void takeOver()
    {
        ASSERT_EQ(sipRegLoadData(kClust), sipRtn_OK);
        ASSERT_EQ(sipRegSyncWithUser(kClust), sipRtn_OK);
    }

    size_t told(SipRegBindId id, SipRegBindEvt evt) const
    {
        size_t n = 0;
        for (const UserEvt& e : gUser)
            n += e.id == id && e.evt == evt ? 1 : 0;
        return n;
    }
};

TEST_P(HaTakeOver, EachBindingKeepsItsExpiryAndNoneIsLost)
{
    sipUtilSetTimeOfDayFn(movableWall);
    gWallSec = kT0;
    // Four cases at the moment of take-over: 200 seconds left, 30 seconds left, expired a minute
    // ago, and already deregistered.
    const SipRegBindId a = mate(10, sipRegBindState_Registered, "a", kT0 + 200);
    const SipRegBindId b = mate(20, sipRegBindState_Registered, "b", kT0 + 30);
    const SipRegBindId gone = mate(30, sipRegBindState_Registered, "gone", kT0 - 60);
    const SipRegBindId d = mate(40, sipRegBindState_Deregistered, "d", kT0 - 600);
    ASSERT_TRUE(a && b && gone && d);
    const xui32 mateRows = pool()->mGetHoldEleNum(kClust);
    gUser.clear();

    ASSERT_NO_FATAL_FAILURE(takeOver());
    // Kept so that a second run can be checked for leaving the first run's timer alive next to its
    // own.
    const xui32 firstA = find(a)->refresh_await_timer;
    if (GetParam() == TakeOver::SyncTwice) {
        ASSERT_EQ(sipRegSyncWithUser(kClust), sipRtn_OK);
    }
    if (GetParam() == TakeOver::Retried) {
        ASSERT_NO_FATAL_FAILURE(takeOver());
    }
    // The cluster becomes active only now. Had it been active earlier, the load of the retried run
    // would have done nothing.
    setStatus(sipHaStatus_Active);

    // None lost: the rows are the other side's, each told of once.
    xui32 cnt = 0;
    ASSERT_EQ(sipRegGetBindingCnt(kClust, &cnt), sipRtn_OK);
    EXPECT_EQ(cnt, mateRows);
    for (SipRegBindId id : {a, b, gone, d}) {
        ASSERT_NE(find(id), nullptr) << std::hex << id;
        // Exactly one report is expected for each of the three ways to run, so a repeated sync
        // must not tell the user of a binding again.
        EXPECT_EQ(told(id, sipRegBindEvt_NeedSync), 1u) << std::hex << id;
    }
    // The time each has left, less its spread by slot, plus 3 s; the
    // expiry stays the one granted.
    struct Left {
        SipRegBindId id;
        time_t       expireAt;
        // The spread equals the slot here, 10 for a and 20 for b, which gives 200 - 10 + 3 = 193
        // and 30 - 20 + 3 = 13 seconds. A full 3600-second term would let a binding outlive the
        // expiry it was granted.
        xui32        timerSec;
    } left[] = {{a, kT0 + 200, 200 - 10 + 3}, {b, kT0 + 30, 30 - 20 + 3}};
    for (const Left& l : left) {
        SipRegBindCtx* r = find(l.id);
        EXPECT_EQ(r->bindState, sipRegBindState_Registered);
        EXPECT_EQ(r->timeInfo.expireTime.tv_sec, l.expireAt);
        EXPECT_TRUE(liveTimerOf(r->refresh_await_timer, l.id));
        EXPECT_NEAR((double)timerMs(r->refresh_await_timer), l.timerSec * 1000.0, 1000.0);
    }
    // Run out on the other side: ended at once, after it was told of.
    SipRegBindCtx* g = find(gone);
    EXPECT_EQ(g->bindState, sipRegBindState_Deregistered);
    EXPECT_EQ(g->deRegRsn, sipRegDeRegRsn_Refresh_timer_expired);
    EXPECT_EQ(g->refresh_await_timer, 0u);
    EXPECT_EQ(told(gone, sipRegBindEvt_Deregistered), 1u);
    std::vector<SipRegBindEvt> goneEvts;
    for (const UserEvt& e : gUser)
        if (e.id == gone)
            goneEvts.push_back(e.evt);
    // The order matters as well as the number: the user has to know of the binding before being
    // told that it ended.
    EXPECT_EQ(goneEvts, (std::vector<SipRegBindEvt>{sipRegBindEvt_NeedSync, sipRegBindEvt_Deregistered}));
    EXPECT_EQ(find(d)->refresh_await_timer, 0u);
    // A second run left no timer of the first behind.
    if (GetParam() != TakeOver::Once && firstA != find(a)->refresh_await_timer) {
        EXPECT_FALSE(liveTimerOf(firstA, a));
    }

    // The UE of a refreshes: its binding outlives the time it had left.
    gWallSec = kT0 + 100;
    Reg r;
    r.user = "a";
    r.callId = "call-a";
    r.contact = "<sip:a@10.0.0.9:5060>";
    r.cseq = 2;
    push(r);
    // The request must be matched to the row taken over and reported as a refresh; a new binding
    // would mean that the indexes were not rebuilt properly.
    ASSERT_EQ(gUser.back().id, a);
    ASSERT_EQ(gUser.back().evt, sipRegBindEvt_Refreshed);
    ASSERT_EQ(sipRegAcceptBinding(a, 200, 0), sipRtn_OK);
    gUser.clear();
    // 250 seconds go past both timers of the take-over, 193 for a and 13 for b. That a stays
    // registered shows that the refresh replaced its timer, while b, never refreshed, ends with a
    // single report.
    run(250 * 1000);
    EXPECT_EQ(find(a)->bindState, sipRegBindState_Registered);
    EXPECT_EQ(told(a, sipRegBindEvt_Deregistered), 0u);
    EXPECT_EQ(find(b)->bindState, sipRegBindState_Deregistered);
    EXPECT_EQ(told(b, sipRegBindEvt_Deregistered), 1u);
}

INSTANTIATE_TEST_SUITE_P(Runs, HaTakeOver, ::testing::Values(TakeOver::Once, TakeOver::SyncTwice, TakeOver::Retried),
                         [](const ::testing::TestParamInfo<TakeOver>& i) {
                             return i.param == TakeOver::Once        ? std::string("Once")
                                    : i.param == TakeOver::SyncTwice ? std::string("SyncTwice")
                                                                     : std::string("FailedThenRetried");
                         });

// A timer the binding no longer holds does nothing when it fires.
TEST_F(HaTest, ATimerTheBindingNoLongerHoldsDoesNothing)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    SipRegBindCtx* b = find(id);
    // Armed again without the first being cancelled, as a replaced id is.
    b->refresh_await_timer = 0;
    ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_refresh_await, 5));
    b->refresh_await_timer = 0;
    ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_refresh_await, 3600));
    gUser.clear();
    // Six seconds let the 5-second timer fire. Its argument names this binding, but the binding
    // now holds the id of the 3600-second timer, so nothing may change and no event may be sent.
    run(6000);
    EXPECT_EQ(find(id)->bindState, sipRegBindState_Registered);
    EXPECT_TRUE(gUser.empty());
}

} // namespace
