// Take-over of a cluster's dialogs: the rows of the active side are copied
// raw into a second segment (no rebuild mark, as the replication may copy
// them), the active side's dialogs go, and this process loads, syncs and
// clears the mate's rows as the side taking over.
#include "SipDlgLayerTestUtil.h"

#include <algorithm>

#include "UTestSupport.h"

using namespace dlgtest;

namespace {

constexpr key_t kMateKey = 0x5D160291;

// Raw copy of one cluster's rows; the part's count is left as it was.
void copyRows(SipDlgShm& from, SipDlgShm& to, xui8 clust)
{
    SipDlgShmUId_2_* a = from.mShmUId->sPart(clust, "test");
    SipDlgShmUId_2_* b = to.mShmUId->sPart(clust, "test");
    ASSERT_TRUE(a && b);
    for (xui32 i = 0; i < a->mHead->mMaxEleNum; i++) {
        SipDlgShmUId_2_Ele *ea = nullptr, *eb = nullptr;
        ASSERT_TRUE(a->mFindEle(i, &ea) && b->mFindEle(i, &eb));
        memcpy(static_cast<void*>(eb), ea, sizeof(*ea));
    }
}

SipDlgKey keyOf(SipDlgCTX* c)
{
    SipDlgKey k;
    c->mMakeHashKey(&k);
    return k;
}

// A key no dialog makes: a Call-ID of its own.
SipDlgKey fakeKey(const char* callId)
{
    SipDlgKey k;
    memset(&k, 0, sizeof(k));
    snprintf(k.mCallID, sizeof(k.mCallID), "%s", callId);
    return k;
}

class SipDlgTakeover : public LayerTest {
protected:
    SipDlgShm* active = nullptr;
    SipDlgShm* mate = nullptr;

    void SetUp() override
    {
        LayerTest::SetUp();
        removeSeg(kMateKey);
        ASSERT_EQ(ent->mHaTable.mRegClust(kClust), sipRtn_OK);
        ASSERT_EQ(ent->mHaTable.mRegClust(kClust2), sipRtn_OK);
        ASSERT_EQ(registerUsage<sipDlgUsage_Call>(ent), sipRtn_OK);
        active = mgr->mShm;
    }
    void TearDown() override
    {
        if (mate != nullptr) {
            mgr->mShm = active;
            g_sipDlgCtxEnv.mShm = active;
            Repl::sShm = active;
            delete mate;
            mate = nullptr;
        }
        removeSeg(kMateKey);
        LayerTest::TearDown();
    }

    // The mate's segment with the active rows of both clusters; the active
    // side's dialogs of this instance end (their contexts with them), and the
    // manager works on the mate's segment from then on.
    void becomeMate(std::vector<SipDlgId> activeDlgs)
    {
        mate = new SipDlgShm();
        SipDlgShmParam p = active->mParam;
        p.mShmKey = kMateKey;
        p.mGssEntity = nullptr;
        ASSERT_EQ(mate->mInit(&p, uTrue), sipRtn_OK);
        ASSERT_NO_FATAL_FAILURE(copyRows(*active, *mate, kClust));
        ASSERT_NO_FATAL_FAILURE(copyRows(*active, *mate, kClust2));
        for (SipDlgId id : activeDlgs)
            ASSERT_EQ(sipDlgTerm(id), sipRtn_OK);
        mgr->mShm = mate;
        g_sipDlgCtxEnv.mShm = mate;
        Repl::sShm = mate;
    }

    // A row of another instance of the cluster, established and in its hash.
    SipDlgCTX* otherInstance(SipDlgUsageVal val)
    {
        SipDlgCTX* c = nullptr;
        xi32       slot = 0;
        EXPECT_TRUE(mgr->mShm->mShmUId->mPreSet(kClust, &slot, &c));
        c->mClean();
        c->mDlgId = sipDlgUtilMakeDlgId(kClust, slot, 1);
        c->mDlgState = sipDlgState_Completed;
        c->mDlgType = sipDlgType_term;
        snprintf(c->mCallID, sizeof(c->mCallID), "other@x.test");
        c->bit_mask = SipDlgCTX_established | SipDlgCTX_inHash;
        c->mTDlgId = 1;
        c->mCallBind = uTrue;
        c->mCallUsage = val;
        c->mTpInfo = peer();
        return c;
    }

    // An INVITE answered 180 only: an early dialog.
    SipDlgId early(const std::string& callId)
    {
        EXPECT_EQ(fromPeer(peerReq("INVITE", "inv" + callId, "rt", "", 1, callId)), sipRtn_OK);
        SipDlgId id = Usages::of('m').back().dlgId;
        EXPECT_EQ(answer(id, sipMethod_INVITE, 180, 1), sipRtn_OK);
        return id;
    }

    SipDlgCTX* row(SipDlgId id)
    {
        SipDlgShmUId_2_Ele* e = nullptr;
        SipDlgShmUId_2_*    p = mgr->mShm->mShmUId->sPart(sipDlgUtilGetClustId(id), "test");
        return p && p->mFindEle((xui32)sipDlgUtilGetUID(id) - 1, &e) ? &e->mBase : nullptr;
    }
    bool isUsed(SipDlgId id) { return mgr->mShm->mShmUId->mIsUsed(sipDlgUtilGetClustId(id), sipDlgUtilGetUID(id)); }

    bool inHash(SipDlgKey k, SipDlgId* pId = nullptr)
    {
        SipDlgShmHashObj* o = nullptr;
        if (!mgr->mShm->mShmHash->mLookup(kClust, &k, sizeof(k), &o, nullptr, nullptr, uFalse))
            return false;
        if (pId != nullptr)
            *pId = o->mDlgId;
        return true;
    }
    void putHash(SipDlgKey k, SipDlgId id)
    {
        SipDlgShmHashObj o{id};
        ASSERT_NE(mgr->mShm->mShmHash->mInsert(kClust, &k, sizeof(k), &o), nullptr);
    }

    std::vector<SipDlgId> needSyncs(SipDlgUsage u)
    {
        std::vector<SipDlgId> out;
        for (const UsageCall& c : Usages::of('c', u))
            out.push_back(c.dlgId);
        return out;
    }
};

TEST_F(SipDlgTakeover, KeepsEstablishedDialogsOfThisInstanceAndDropsEarlyOnes)
{
    SipDlgId   d1 = confirmed("c1@x.test"), d2 = confirmed("c2@x.test"), e1 = early("c3@x.test");
    SipDlgCTX* o = otherInstance(55);
    const SipDlgId other = o->mDlgId;
    const SipDlgKey k1 = keyOf(dialog(d1)), k2 = keyOf(dialog(d2)), ko = keyOf(o);
    const xui32 otherTCtx = o->mTDlgId;
    ASSERT_NO_FATAL_FAILURE(becomeMate({d1, d2, e1}));
    // Left in this node's hash: a stale entry of this instance and a live
    // one of the other.
    ASSERT_NO_FATAL_FAILURE(putHash(fakeKey("stale@x.test"), sipDlgUtilMakeDlgId(kClust, 90, 0)));
    ASSERT_NO_FATAL_FAILURE(putHash(fakeKey("live@x.test"), other));
    ASSERT_EQ(used(kClust), 0u) << "copied without the rebuild mark";
    ASSERT_EQ(sipSetHaStatus(ent, kClust, sipHaStatus_Standby), sipRtn_OK);
    Usages::reset();
    Usages::sBind = false;

    ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
    EXPECT_EQ(used(kClust), 3u);
    for (auto [id, key] : {std::pair{d1, k1}, std::pair{d2, k2}}) {
        SipDlgCTX* c = dialog(id);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->mTDlgId, 0u);
        SipDlgTCtx* t = tctx(c);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->mDlgId, id);
        EXPECT_TRUE(c->bit_mask & SipDlgCTX_inHash);
        SipDlgKey   k = key;
        SipDlgCTX*  found = nullptr;
        EXPECT_EQ(mgr->mFindDlg(&k, &found, kClust, uTrue), sipRtn_OK);
        EXPECT_EQ(found, c);
    }
    EXPECT_FALSE(isUsed(e1));
    static const SipDlgCTX zero{};
    EXPECT_EQ(memcmp(row(e1), &zero, sizeof(zero)), 0) << "a deleted row is zeroed";
    SipDlgCTX* oc = row(other);
    EXPECT_EQ(oc->mDlgId, other);
    EXPECT_EQ(oc->mTDlgId, otherTCtx);
    EXPECT_FALSE(inHash(ko));
    EXPECT_FALSE(inHash(fakeKey("stale@x.test")));
    SipDlgId live = 0;
    EXPECT_TRUE(inHash(fakeKey("live@x.test"), &live));
    EXPECT_EQ(live, other);

    ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
    EXPECT_EQ(needSyncs(sipDlgUsage_Call), (std::vector<SipDlgId>{d1, d2}));

    // The next dialog takes a free slot.
    SipDlgCTX* n = orig(kClust);
    ASSERT_NE(n, nullptr);
    for (SipDlgId id : {d1, d2, other})
        EXPECT_NE(sipDlgUtilGetUID(n->mDlgId), sipDlgUtilGetUID(id));
    EXPECT_EQ(used(kClust), 4u);
}

TEST_F(SipDlgTakeover, BothUsagesAreToldUnlessTheCallUsageDeletesTheDialog)
{
    ASSERT_EQ(registerUsage<sipDlgUsage_Subscription>(ent), sipRtn_OK);
    SipDlgId kept = confirmed("c1@x.test"), gone = confirmed("c2@x.test"), callOnly = confirmed("c3@x.test");
    ASSERT_EQ(sipDlgBindUsage(kept, sipDlgUsage_Subscription, 9), sipRtn_OK);
    ASSERT_EQ(sipDlgBindUsage(gone, sipDlgUsage_Subscription, 10), sipRtn_OK);
    ASSERT_NO_FATAL_FAILURE(becomeMate({kept, gone, callOnly}));
    ASSERT_EQ(sipSetHaStatus(ent, kClust, sipHaStatus_Standby), sipRtn_OK);
    ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
    Usages::reset();
    Usages::sBind = false;
    Usages::sHook = [&](const UsageCall& c) {
        if (c.usage == sipDlgUsage_Call && c.dlgId == gone) {
            EXPECT_EQ(sipDlgTerm(gone), sipRtn_OK);
        }
    };
    ULogCapture log("dlgsync", LOG_MAJ, MOD_APP);

    ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
    EXPECT_EQ(needSyncs(sipDlgUsage_Call), (std::vector<SipDlgId>{kept, gone, callOnly}));
    EXPECT_EQ(needSyncs(sipDlgUsage_Subscription), (std::vector<SipDlgId>{kept}));
    EXPECT_EQ(dialog(gone), nullptr);
    EXPECT_NE(log.text().find("ClustID(1) Inst(0) SyncDialog (2)"), std::string::npos) << log.text();
}

TEST_F(SipDlgTakeover, ClearEndsOnlyThisProcesssContextsAndKeepsEveryRow)
{
    SipDlgId   d1 = confirmed("c1@x.test");
    SipDlgCTX* other2 = orig(kClust2); // a live dialog of the other cluster
    ASSERT_NE(other2, nullptr);
    const xui32 liveTCtx = other2->mTDlgId;
    // Rows of this cluster naming that context: the mate's numbers.
    SipDlgCTX* estab = otherInstance(0);
    estab->mDlgId = sipDlgUtilMakeDlgId(kClust, sipDlgUtilGetUID(estab->mDlgId), 0);
    estab->bit_mask = SipDlgCTX_established;
    estab->mTDlgId = liveTCtx;
    SipDlgCTX* earlyRow = otherInstance(0);
    earlyRow->mDlgId = sipDlgUtilMakeDlgId(kClust, sipDlgUtilGetUID(earlyRow->mDlgId), 0);
    earlyRow->bit_mask = 0;
    earlyRow->mTDlgId = liveTCtx;
    const SipDlgId estabId = estab->mDlgId;
    ASSERT_NO_FATAL_FAILURE(becomeMate({d1}));
    ASSERT_EQ(sipSetHaStatus(ent, kClust, sipHaStatus_Standby), sipRtn_OK);

    // The mate's number is dropped, never ended: neither a clear, the early
    // row's deletion nor the established row's new context touches it.
    ASSERT_EQ(sipDlgClearData(kClust), sipRtn_OK);
    ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
    SipDlgTCtx* t = nullptr;
    ASSERT_EQ(mgr->mFindTCTX(liveTCtx, &t), sipRtn_OK);
    EXPECT_EQ(t->mDlgId, other2->mDlgId);
    SipDlgCTX* kept = dialog(d1);
    ASSERT_NE(kept, nullptr);
    const xui32 keptTCtx = kept->mTDlgId;
    ASSERT_NE(tctx(kept), nullptr);
    ASSERT_NE(keptTCtx, liveTCtx);
    const xui32 estabTCtx = row(estabId)->mTDlgId;
    ASSERT_NE(estabTCtx, 0u);
    ASSERT_NE(estabTCtx, liveTCtx);
    EXPECT_FALSE(isUsed(earlyRow->mDlgId));

    // Going standby again: contexts of this cluster end, rows stay.
    const xui32 before = used(kClust);
    ASSERT_EQ(sipDlgClearData(kClust), sipRtn_OK);
    EXPECT_EQ(used(kClust), before);
    EXPECT_TRUE(isUsed(d1));
    EXPECT_TRUE(isUsed(estabId));
    EXPECT_EQ(mgr->mFindTCTX(keptTCtx, &t), sipRtn_NotExist);
    EXPECT_EQ(mgr->mFindTCTX(estabTCtx, &t), sipRtn_NotExist);
    ASSERT_EQ(mgr->mFindTCTX(liveTCtx, &t), sipRtn_OK);
    EXPECT_EQ(t->mDlgId, other2->mDlgId);
}

// How the take-over runs: once; its sync run twice; failed after the
// dialog steps and tried again (load and sync again).
enum class TakeOver { Once, SyncTwice, Retried };

class SipDlgTakeoverRuns : public SipDlgTakeover, public ::testing::WithParamInterface<TakeOver> {};

// Whatever the run, the mate's established dialogs are this side's, each
// with one context of this process: no row and no context more or less.
TEST_P(SipDlgTakeoverRuns, TheRowsAreTheMatesAndEachHasOneContext)
{
    ASSERT_EQ(registerUsage<sipDlgUsage_Subscription>(ent), sipRtn_OK);
    std::vector<SipDlgId> kept{confirmed("c1@x.test"), confirmed("c2@x.test"), confirmed("c3@x.test")};
    ASSERT_EQ(sipDlgBindUsage(kept[1], sipDlgUsage_Subscription, 9), sipRtn_OK);
    const SipDlgId e1 = early("c4@x.test");
    std::vector<SipDlgId> all = kept;
    all.push_back(e1);
    ASSERT_NO_FATAL_FAILURE(becomeMate(all));
    ASSERT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), 0u);
    ASSERT_EQ(sipSetHaStatus(ent, kClust, sipHaStatus_Standby), sipRtn_OK);
    Usages::reset();
    Usages::sBind = false;

    ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
    ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
    if (GetParam() == TakeOver::SyncTwice) {
        ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
    }
    if (GetParam() == TakeOver::Retried) {
        ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
        ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
    }
    ASSERT_EQ(sipSetHaStatus(ent, kClust, sipHaStatus_Active), sipRtn_OK);

    EXPECT_EQ(used(kClust), (xui32)kept.size());
    EXPECT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), (xui32)kept.size());
    for (SipDlgId id : kept) {
        SipDlgCTX* c = dialog(id);
        ASSERT_NE(c, nullptr);
        SipDlgTCtx* t = tctx(c);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->mDlgId, id);
        SipDlgKey  k = keyOf(c);
        SipDlgCTX* found = nullptr;
        EXPECT_EQ(mgr->mFindDlg(&k, &found, kClust, uTrue), sipRtn_OK);
        EXPECT_EQ(found, c);
    }
    EXPECT_FALSE(isUsed(e1));
    // Each usage heard of each of its dialogs.
    std::vector<SipDlgId> told = needSyncs(sipDlgUsage_Call);
    for (SipDlgId id : kept)
        EXPECT_NE(std::find(told.begin(), told.end(), id), told.end());
    told = needSyncs(sipDlgUsage_Subscription);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), kept[1]);

    // Each dialog goes with its context: nothing stays behind.
    for (SipDlgId id : kept)
        ASSERT_EQ(sipDlgTerm(id), sipRtn_OK);
    EXPECT_EQ(used(kClust), 0u);
    EXPECT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, SipDlgTakeoverRuns,
                         ::testing::Values(TakeOver::Once, TakeOver::SyncTwice, TakeOver::Retried),
                         [](const ::testing::TestParamInfo<TakeOver>& i) {
                             return i.param == TakeOver::Once        ? std::string("Once")
                                    : i.param == TakeOver::SyncTwice ? std::string("SyncTwice")
                                                                     : std::string("FailedThenRetried");
                         });

TEST_F(SipDlgTakeover, ActiveClusterIsLeftAndNoRegistrationMeansNotInit)
{
    SipDlgId d1 = confirmed("c1@x.test");
    ASSERT_NO_FATAL_FAILURE(becomeMate({d1}));
    const xui32 mateTCtx = row(d1)->mTDlgId;
    ASSERT_NE(mateTCtx, 0u);
    ASSERT_EQ(sipSetHaStatus(ent, kClust, sipHaStatus_Active), sipRtn_OK);
    EXPECT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
    EXPECT_EQ(used(kClust), 0u);
    EXPECT_EQ(row(d1)->mTDlgId, mateTCtx);
    EXPECT_EQ(sipDlgLoadData(77), sipRtn_NotExist);

    unregisterAll();
    EXPECT_EQ(sipDlgLoadData(kClust), sipRtn_NotInit);
    EXPECT_EQ(sipDlgSyncWithUser(kClust), sipRtn_NotInit);
    EXPECT_EQ(sipDlgClearData(kClust), sipRtn_NotInit);
}

} // namespace
