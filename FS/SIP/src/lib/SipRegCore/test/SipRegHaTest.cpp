// The registration core's take-over and release of a cluster: load keeps
// this instance's stable bindings and cleans its ids out of the indexes,
// sync indexes, re-arms and reports them, clear stops their timers. Rows of
// instance 1 are written by a second process on the same segment.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ent->mHaTable.mRegClust(kClust), sipRtn_OK);
        setStatus(sipHaStatus_Standby);
    }

    void setStatus(SipHaStatus s) { ASSERT_EQ(sipSetHaStatus(ent, kClust, s), sipRtn_OK); }

    BindShmUId* pool() { return reg->mRegDataMgr->mRegCtxMgr->mBindShmUId; }

    // Runs fn in a second process attached to the same segment as instance
    // 1; true when it reported success.
    static bool asInstance1(const std::function<bool()>& fn)
    {
        pid_t pid = fork();
        if (pid == 0) {
            SipRegEntity::sInstance->mInstId = 1;
            _exit(fn() ? 0 : 1);
        }
        int st = 0;
        return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }

    // A record of this instance written into a given slot.
    static SipRegBindId place(xi32 uid, SipRegBindState st, const char* user, xui32 expires, time_t initSec,
                              const char* prid = nullptr)
    {
        SipRegBindCtx r;
        memset(static_cast<void*>(&r), 0, sizeof(r));
        SipRegBindIdType id;
        id.val = 0;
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
        return sipRegSetBindCtx(kClust, uid, &r) ? r.bindId : 0;
    }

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
    SipRegBindCtx* c = row(0, sipRegBindState_Challenging);
    ASSERT_NE(c, nullptr);
    SipRegBindId id = c->bindId;
    setStatus(sipHaStatus_Active);
    EXPECT_EQ(sipRegLoadData(kClust), sipRtn_OK);
    EXPECT_NE(find(id), nullptr);
    for (auto hook : {sipRegLoadData, sipRegSyncWithUser, sipRegClearData})
        EXPECT_EQ(hook(kClust + 5), sipRtn_InternalErr);
}

void HaTest::loadKeepsStableBindings(bool staleCount)
{
    SipRegBindCtx* r = row(0, sipRegBindState_Registered);
    SipRegBindCtx* d = row(0, sipRegBindState_Deregistered);
    SipRegBindCtx* c = row(0, sipRegBindState_Challenging);
    ASSERT_TRUE(r && d && c);
    r->flags.isSameUERegistering = 1;
    r->flags.isChallengingInRegistered = 1;
    r->reqTrsId = 0x12345;
    r->userPtr = reinterpret_cast<void*>(0x77);
    const SipRegBindId rId = r->bindId, dId = d->bindId, cId = c->bindId;
    SipRegBindId       oId = 0;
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
    for (SipRegBindId id : {rId, dId})
        ASSERT_TRUE(sipRegInsertAorHash(id, "sip:own@home.net", kClust));
    ASSERT_TRUE(sipRegInsertPridHash(rId, "p@home.net", kClust));
    ASSERT_TRUE(sipRegInsertPridHash(dId, "q@home.net", kClust));
    ASSERT_EQ(aorIds("sip:shared@home.net").size(), 3u);
    if (staleCount)
        pool()->sPart(kClust, "test")->mHead->mHoldNum = 0; // rows written without the mark

    ASSERT_EQ(sipRegLoadData(kClust), sipRtn_OK);
    EXPECT_EQ(pool()->mGetHoldEleNum(kClust), 3u);
    ASSERT_NE(find(rId), nullptr);
    EXPECT_EQ(find(rId)->flags.isSameUERegistering, 0u);
    EXPECT_EQ(find(rId)->flags.isChallengingInRegistered, 0u);
    EXPECT_EQ(find(rId)->reqTrsId, 0u);
    EXPECT_EQ(find(rId)->userPtr, reinterpret_cast<void*>(0x77));
    EXPECT_NE(find(dId), nullptr);
    EXPECT_EQ(find(cId), nullptr);
    EXPECT_NE(find(oId), nullptr);
    EXPECT_EQ(aorIds("sip:shared@home.net"), std::vector<SipRegBindId>{oId});
    SipRegAor2Bind* own = nullptr;
    EXPECT_FALSE(sipRegGetAor2Bind("sip:own@home.net", kClust, &own));
    EXPECT_EQ(pridIds("p@home.net"), std::vector<SipRegBindId>{oId});
    SipRegPrid2Bind* q = nullptr;
    EXPECT_FALSE(sipRegGetPrid2Bind("q@home.net", kClust, &q));
}

TEST_F(HaTest, LoadKeepsStableBindingsAndCleansOwnIdsOutOfTheIndexes) { loadKeepsStableBindings(false); }

TEST_F(HaTest, RowsCopiedWithoutTheRebuildMarkLoadAlike) { loadKeepsStableBindings(true); }

TEST_F(HaTest, SyncIndexesRearmsAndReportsEachKeptBinding)
{
    const SipRegBindId s200 = place(200, sipRegBindState_Registered, "s200", 0, 1000);
    const SipRegBindId s95 = place(95, sipRegBindState_Registered, "s95", 3600, 1000);
    const SipRegBindId older = place(10, sipRegBindState_Registered, "dup", 3600, 1000);
    const SipRegBindId younger = place(11, sipRegBindState_Registered, "dup", 3600, 1001);
    const SipRegBindId dereg = place(20, sipRegBindState_Deregistered, "gone", 3600, 1000, "gone@home.net");
    ASSERT_TRUE(asInstance1([&] { return row(1, sipRegBindState_Registered, "sip:other@home.net") != nullptr; }));
    ASSERT_TRUE(s200 && s95 && older && younger && dereg);
    // The stale refresh timer id of the other side is never cancelled here.
    find(s95)->refresh_await_timer = 0xDEAD;

    ASSERT_EQ(sipRegLoadData(kClust), sipRtn_OK);
    gUser.clear();
    gUpdates.clear();
    ULogCapture log("sipregsync", LOG_MIN, MOD_LIBPS);
    ASSERT_EQ(sipRegSyncWithUser(kClust), sipRtn_OK);
    // The line of the pair dumps each of the two.
    char head[128], dumpY[64], dumpO[64];
    snprintf(head, sizeof(head), "@@@ FIND a same binding(bindId:0x%lx VS bindId:0x%lx)", (unsigned long)younger,
             (unsigned long)older);
    snprintf(dumpY, sizeof(dumpY), "bindId(0x%lx-", (unsigned long)younger);
    snprintf(dumpO, sizeof(dumpO), "bindId(0x%lx-", (unsigned long)older);
    EXPECT_TRUE(log.has(head)) << log.text();
    EXPECT_TRUE(log.has(dumpY)) << log.text();
    EXPECT_TRUE(log.has(dumpO)) << log.text();

    EXPECT_EQ(find(older), nullptr);
    ASSERT_NE(find(younger), nullptr);
    EXPECT_EQ(aorIds("sip:dup@home.net"), std::vector<SipRegBindId>{younger});
    SipRegBindCtx* b = find(s200);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->expires, 90u);
    EXPECT_EQ(timerMs(b->refresh_await_timer), 73000u);
    EXPECT_EQ(b->timeInfo.expireTime.tv_sec, 1700000000 + 73);
    EXPECT_EQ(b->timeInfo.expireTime.tv_usec, 250000);
    EXPECT_EQ(timerMs(find(s95)->refresh_await_timer), 3598000u);
    EXPECT_EQ(find(dereg)->refresh_await_timer, 0u);
    EXPECT_EQ(aorIds("sip:gone@home.net"), std::vector<SipRegBindId>{dereg});
    EXPECT_EQ(pridIds("gone@home.net"), std::vector<SipRegBindId>{dereg});
    EXPECT_EQ(aorIds("sip:s200@home.net"), std::vector<SipRegBindId>{s200});

    std::vector<SipRegBindId> want{younger, dereg, s95, s200}; // slot order
    EXPECT_EQ(needSync(), want);
    for (SipRegBindId id : want)
        EXPECT_NE(std::count(gUpdates.begin(), gUpdates.end(), rowOf(id)), 0) << std::hex << id;
    for (const UserEvt& e : gUser) {
        EXPECT_EQ(e.msgId, 0u);
        EXPECT_FALSE(e.hasTp);
    }
}

TEST_F(HaTest, ClearCancelsTimersAndKeepsTheBindings)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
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

} // namespace
