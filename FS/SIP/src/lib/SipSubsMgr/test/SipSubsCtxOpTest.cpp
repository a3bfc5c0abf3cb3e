// Subscription context and set operations on a segment of the test's own:
// ids on a fixed clock, finds of reused rows, replication, states, set
// membership and searches, and what removal does to the dialog's usage on
// the dialog layer over the stack's kit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SipDlgLayerTestUtil.h"
#include "SipSubsOpTestUtil.h"
#include "UTestSupport.h"

namespace {

using namespace substest;
using dlgtest::kClust;

// Exercises the context and set operations directly, without the state machine. Ids are built from
// cluster, instance, clock and row, so the first fixtures run on a fake clock that makes them
// predictable. Membership is stored twice, as subscription ids in the set and as the set's id in
// the context, and both sides must be written before a removal can follow them. Removing a context
// leads to its set, if it has one, and then to the dialog, whose usage is released by a lone
// subscription or by the last member of a set. The removal tests therefore run on the dialog
// layer's fixture, with real dialogs bound to a subscription or a set.
timeval gNow{0x0A0B5678, 0};
// Stands in for the system call: 0 reports success, and a test moves time by changing gNow.
int     fakeNow(timeval* tv)
{
    *tv = gNow;
    return 0;
}

class SubsOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set again for each test because some advance it. The low 16 bits of the seconds, 0x5678,
        // are what shows up in the ids.
        gNow = timeval{0x0A0B5678, 0};
        sipUtilSetTimeOfDayFn(fakeNow);
    }
    // The hook is global, so leaving it set would keep later tests on the fixed clock.
    void TearDown() override { sipUtilSetTimeOfDayFn(nullptr); }
};

TEST_F(SubsOps, NewContextHasItsIdsOnAZeroedRowAndInstance255IsRefused)
{
    Tables t(5, {1, 2});
    ASSERT_TRUE(t.open());
    SipSubsCtx* c = nullptr;
    // Takes all five rows, so c ends on row 5 and a row freed later is the only one to be had.
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(sipSubsGetCtx(1, 2, &c));
    // Read from the top: cluster 0x01, instance 0x02, sequence 0x5678, row 0x00000005.
    EXPECT_EQ(c->subsId, 0x0102567800000005ull);
    EXPECT_EQ(c->clustId, 1);
    EXPECT_EQ(c->instId, 2);

    // A freed row keeps its bytes with subsId 0; taking it again clears them.
    memset(reinterpret_cast<xui8*>(c) + 16, 0xA5, sizeof(*c) - 16);
    // The fill would otherwise read as a set to leave and as timers to stop when the context is
    // removed.
    c->multiSubsId = 0;
    c->timer = SipSubsTimer{};
    ASSERT_TRUE(sipSubsRemoveCtxNoDlgUnbind(c, uFalse));
    EXPECT_EQ(c->subsId, 0u);
    EXPECT_EQ(static_cast<xui8>(c->origReqUri[0]), 0xA5);
    SipSubsCtx* again = nullptr;
    ASSERT_TRUE(sipSubsGetCtx(1, 2, &again));
    ASSERT_EQ(again, c) << "the only free row";
    SipSubsCtx zero{};
    zero.clustId = 1;
    zero.instId = 2;
    zero.idSeq = 0x5679; // the same second: the one after the row's last id
    zero.subsId = 0x0102567900000005ull;
    // Compares the whole row, so a single 0xA5 left in a field or in padding fails.
    EXPECT_EQ(memcmp(&zero, again, sizeof(zero)), 0);

    // Gives a row back first, so the refusal below cannot come from a full pool.
    ASSERT_TRUE(sipSubsRemoveCtxNoDlgUnbind(again, uFalse));
    ULogCapture log("subsget", LOG_MIN, ~0u);
    SipSubsCtx* none = nullptr;
    // 255 is 0xFF, the instance byte that set ids carry; a context with it would have an id shaped
    // like a set's.
    EXPECT_FALSE(sipSubsGetCtx(1, 255, &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(t.mgr()->mSubsShmUId->mGetHoldEleNum(1), 4u) << "no row taken for instance 255";
    EXPECT_TRUE(log.has("invalid instId(255)")) << log.text();
    EXPECT_FALSE(sipSubsGetCtx(3, 0, &none)) << "a cluster the pool does not hold";
    EXPECT_TRUE(log.has("FAIL SUBS_SHM_UID->mPreSet err(")) << log.text();
}

TEST_F(SubsOps, FindComparesTheStoredIdAndSyncReportsAnUpdate)
{
    Tables t(1, {1});
    ASSERT_TRUE(t.open());
    SipSubsCtx* c = newCtx(1);
    ASSERT_NE(c, nullptr);
    SipSubsId   old = c->subsId;
    SipSubsCtx* f = nullptr;
    ASSERT_TRUE(sipSubsFindCtx(old, &f));
    EXPECT_EQ(f, c);

    Tables::sSeen.clear();
    ASSERT_TRUE(sipSubsSyncCtx(c));
    ASSERT_EQ(Tables::sSeen.size(), 1u);
    EXPECT_EQ(Tables::sSeen[0].op, genShmOp_Update);
    EXPECT_EQ(Tables::sSeen[0].clust, 1u);

    ASSERT_TRUE(sipSubsRemoveCtxNoDlgUnbind(c, uFalse));
    // Removal left subsId at 0, and without an id there is nothing to replicate.
    EXPECT_FALSE(sipSubsSyncCtx(c)) << "a removed record has no id";
    // The sequence part moves from 0x5678 to 0x5679 while the row part stays 1. The old id
    // therefore still points at an occupied row, and just the comparison of the full ids tells the
    // two apart.
    gNow.tv_sec++;
    SipSubsCtx* n = newCtx(1);
    ASSERT_EQ(n, c) << "the one row again";
    ULogCapture log("subsfind", LOG_MIN, ~0u);
    // The earlier find filled f; cleared, it shows that a failed find hands out nothing.
    f = nullptr;
    EXPECT_FALSE(sipSubsFindCtx(old, &f));
    EXPECT_EQ(f, nullptr);
    char want[96];
    snprintf(want, sizeof(want), "different subsId(0x%lx VS 0x%lx)", (unsigned long)old, (unsigned long)n->subsId);
    EXPECT_TRUE(log.has(want)) << log.text();
    EXPECT_TRUE(sipSubsFindCtx(n->subsId, &f));
    // Row 1 exists and is in use, so the cluster in the top byte is what fails this find.
    EXPECT_FALSE(sipSubsFindCtx((SipSubsId)3 << 56 | 1, &f)) << "a cluster the pool does not hold";
}

// A row freed and taken again within one second gives another id: a late
// command with the old id finds nothing.
TEST_F(SubsOps, AReusedRowNeverRepeatsAnId)
{
    // With one row and a clock that stands still, the ids can differ in the sequence alone:
    // 0x5678, 0x5679, 0x567A, 0x567B.
    Tables t(1, {1});
    ASSERT_TRUE(t.open());
    std::vector<SipSubsId> ids;
    for (int i = 0; i < 4; i++) {
        SipSubsCtx* c = newCtx(1);
        ASSERT_NE(c, nullptr);
        // Checks against the whole list, so a sequence that swings between two values would be
        // caught too.
        for (SipSubsId old : ids)
            EXPECT_NE(c->subsId, old);
        ids.push_back(c->subsId);
        ASSERT_TRUE(sipSubsRemoveCtxNoDlgUnbind(c, uFalse));
        SipSubsCtx* f = nullptr;
        EXPECT_FALSE(sipSubsFindCtx(ids.back(), &f));
    }
    EXPECT_EQ(ids.size(), 4u);
}

TEST_F(SubsOps, OnlyUnsubscribingAndRejectedMarkTheSubscriptionAsEnding)
{
    Tables t;
    ASSERT_TRUE(t.open());
    SipSubsCtx* c = newCtx(1);
    ASSERT_NE(c, nullptr);
    const struct {
        SipSubsState state;
        bool         terminating;
    } cases[] = {
        {sipSubsState_Subscribing, false}, {sipSubsState_Subscribed, false}, {sipSubsState_Challenging, false},
        {sipSubsState_Terminated, false},  {sipSubsState_Unsubscribing, true}, {sipSubsState_Rejected, true},
    };
    for (const auto& k : cases) {
        // isTerminating is sticky, so without this reset a case after Unsubscribing would pass on
        // the flag left by it.
        c->flags = SipSubsFlags{};
        sipSubsSetState(c, k.state);
        EXPECT_EQ(c->subsState, k.state);
        EXPECT_EQ((bool)c->flags.isTerminating, k.terminating) << STR_SipSubsState(k.state);
    }
    // Once set, no state clears it.
    sipSubsSetState(c, sipSubsState_Subscribed);
    EXPECT_TRUE(c->flags.isTerminating);
}

// --- Sets ------------------------------------------------------------------------------------------

class SubsSets : public SubsOps {
public: // the cases name the members
    Tables           t{16, {1, 2}};
    SipMultiSubsCtx* set = nullptr;
    SipSubsCtx*      a = nullptr;
    SipSubsCtx*      b = nullptr;

    void SetUp() override
    {
        SubsOps::SetUp();
        ASSERT_TRUE(t.open());
        ASSERT_TRUE(sipSubsGetMultiSubsCtx(1, &set));
        // a has an event id and b has none, which the searches by event id tell apart.
        a = newCtx(1, 0x10, "e1");
        b = newCtx(1, 0x10, nullptr);
        ASSERT_TRUE(a != nullptr && b != nullptr);
    }
    // Writes both sides of the membership: the add fills a slot in the set, and the context gets
    // the set's id here. A fatal assertion leaves just this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void join(SipSubsCtx* c)
    {
        ASSERT_TRUE(sipSubsUpdateMultiSubsCtxAddSubs(set, c->subsId));
        c->multiSubsId = set->multiSubsId;
    }
};

TEST_F(SubsSets, ASetIdCarriesInstance255AndHoldsThreeDistinctMembers)
{
    // Cluster 0x01, instance 0xFF, sequence 0x5678, entry 1.
    EXPECT_EQ(set->multiSubsId, 0x01FF567800000001ull);
    ASSERT_NO_FATAL_FAILURE(join(a));
    ASSERT_NO_FATAL_FAILURE(join(b));
    EXPECT_TRUE(sipSubsUpdateMultiSubsCtxAddSubs(set, a->subsId));
    EXPECT_EQ(set->subsCnt, 2) << "a member held already changes nothing";
    SipSubsCtx* c = newCtx(1);
    SipSubsCtx* d = newCtx(1);
    // The third member fills the set, so d finds no slot.
    ASSERT_NO_FATAL_FAILURE(join(c));
    SipMultiSubsCtx before = *set;
    ULogCapture     log("subsset", LOG_MIN, MOD_APP);
    EXPECT_FALSE(sipSubsUpdateMultiSubsCtxAddSubs(set, d->subsId));
    EXPECT_TRUE(log.has("no resource for multi-subscription")) << log.text();
    EXPECT_EQ(memcmp(&before, set, sizeof(before)), 0);
    EXPECT_FALSE(sipSubsUpdateMultiSubsCtxAddSubs(set, 0));
}

TEST_F(SubsSets, FindByEventIdIsExactAndNullFindsMembersWithoutOne)
{
    ASSERT_NO_FATAL_FAILURE(join(a));
    ASSERT_NO_FATAL_FAILURE(join(b));
    const struct {
        const char* evtId;
        // A pointer to member lets the table name a or b without an object; it is resolved through
        // this->* in the loop.
        SipSubsCtx* SubsSets::*want;
    } cases[] = {
        {"e1", &SubsSets::a}, {"null", &SubsSets::b}, {"E1", nullptr}, {"e", nullptr}, {"e10", nullptr}, {"", nullptr},
    };
    // "e" and "e10" would match under a prefix comparison and "E1" under one that ignores case.
    // The empty string is an event id like others and does not stand for a missing one.
    for (const auto& k : cases) {
        SipSubsCtx* f = nullptr;
        EXPECT_EQ(sipSubsFindCtx(set->multiSubsId, k.evtId, &f) == uTrue, k.want != nullptr) << k.evtId;
        EXPECT_EQ(f, k.want != nullptr ? this->*k.want : nullptr) << k.evtId;
    }
    SipSubsCtx* f = nullptr;
    // The text "null" asks for a member without an event id; a null pointer is no such request and
    // finds nothing, although b would fit. The cast gives the argument the string type.
    EXPECT_FALSE(sipSubsFindCtx(set->multiSubsId, static_cast<const xc8*>(nullptr), &f));
}

TEST_F(SubsSets, FindByCSeqReadsSubscribeOrNotifyNumbersAndRefusesOtherMethods)
{
    {
        ULogCapture log("subsempty", LOG_MIN, ~0u);
        // Neither context has joined yet, so the set exists but is empty.
        SipSubsCtx* f = nullptr;
        EXPECT_FALSE(sipSubsFindCtx(set->multiSubsId, sipMethod_SUBSCRIBE, 10, &f));
        EXPECT_TRUE(log.has("no subscription")) << log.text();
    }
    ASSERT_NO_FATAL_FAILURE(join(a));
    ASSERT_NO_FATAL_FAILURE(join(b));
    // The numbers are crossed: SUBSCRIBE compares subsCSeq and NOTIFY compares cseq, so 10 gives a
    // for the one and b for the other. Reading the wrong field would return the other member
    // instead of nothing.
    a->subsCSeq = 10;
    a->cseq = 20;
    b->subsCSeq = 20;
    b->cseq = 10;
    const struct {
        SipMethod   method;
        xui32       cseq;
        SipSubsCtx* SubsSets::*want;
    } cases[] = {
        {sipMethod_SUBSCRIBE, 10, &SubsSets::a}, {sipMethod_SUBSCRIBE, 20, &SubsSets::b},
        {sipMethod_NOTIFY, 10, &SubsSets::b},    {sipMethod_NOTIFY, 20, &SubsSets::a},
        {sipMethod_SUBSCRIBE, 30, nullptr},      {sipMethod_INVITE, 10, nullptr},
        {sipMethod_NOTIFY, 0, nullptr},
    };
    for (const auto& k : cases) {
        SipSubsCtx* f = nullptr;
        EXPECT_EQ(sipSubsFindCtx(set->multiSubsId, k.method, k.cseq, &f) == uTrue, k.want != nullptr)
            << STR_SipMethod(k.method, uTrue) << " " << k.cseq;
        EXPECT_EQ(f, k.want != nullptr ? this->*k.want : nullptr);
    }
    ULogCapture log("subsmethod", LOG_MIN, ~0u);
    SipSubsCtx* f = nullptr;
    // 20 is held by both members, in different fields, so the refusal is due to the method.
    EXPECT_FALSE(sipSubsFindCtx(set->multiSubsId, sipMethod_INFO, 20, &f));
    EXPECT_TRUE(log.has("invalid SIP method(INFO)")) << log.text();
}

TEST_F(SubsSets, TheLastMemberLeavingFreesTheSetAndSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(join(a));
    ASSERT_NO_FATAL_FAILURE(join(b));
    SipMultiSubsId id = set->multiSubsId;
    MultiSubsUId*  idx = t.mgr()->mMultiSubsCtxUId[0];
    ASSERT_EQ(idx->mGetHoldEntryNum(), 1u);

    // Starts as true so that the failing call below must write false itself.
    Boolean removed = uTrue;
    EXPECT_FALSE(sipSubsUpdateMultiSubsCtxDelSubs(set, a->subsId + 99, &removed));
    EXPECT_FALSE(removed) << "not a member";
    EXPECT_TRUE(sipSubsUpdateMultiSubsCtxDelSubs(set, a->subsId, &removed));
    EXPECT_FALSE(removed);
    EXPECT_EQ(set->subsCnt, 1);
    // A slot freed in the middle is taken again and counted.
    SipSubsCtx* c = newCtx(1);
    SipSubsCtx* d = newCtx(1);
    ASSERT_NO_FATAL_FAILURE(join(c));
    ASSERT_NO_FATAL_FAILURE(join(d));
    EXPECT_EQ(set->subsCnt, 3);
    // The caller may pass null when it does not need to know whether the set was freed.
    EXPECT_TRUE(sipSubsUpdateMultiSubsCtxDelSubs(set, c->subsId, nullptr));
    // The count falls from 2 to 1 here, so the set stays; b's removal after it empties the set.
    EXPECT_TRUE(sipSubsUpdateMultiSubsCtxDelSubs(set, d->subsId, &removed));
    EXPECT_FALSE(removed);
    EXPECT_TRUE(sipSubsUpdateMultiSubsCtxDelSubs(set, b->subsId, &removed));
    EXPECT_TRUE(removed);
    EXPECT_EQ(set->subsCnt, 0);
    EXPECT_EQ(set->multiSubsId, 0u);
    EXPECT_EQ(idx->mGetHoldEntryNum(), 0u);
    SipMultiSubsCtx* gone = nullptr;
    EXPECT_FALSE(sipSubsFindMultiSubsCtx(id, &gone));
}

TEST_F(SubsSets, AClusterWithoutAnIndexHasNoSets)
{
    SipMultiSubsCtx* s = nullptr;
    // The tables were opened for clusters 1 and 2, so 2 has an index and 3 has none.
    EXPECT_TRUE(sipSubsGetMultiSubsCtx(2, &s));
    EXPECT_FALSE(sipSubsGetMultiSubsCtx(3, &s));
    SipMultiSubsCtx copy{};
    // A well-formed set id, 0x03FF000000000001, so the calls below fail for the cluster and not
    // for the shape of the id.
    copy.multiSubsId = (SipMultiSubsId)3 << 56 | (SipMultiSubsId)0xFF << 48 | 1;
    EXPECT_FALSE(sipSubsSetMultiSubsCtx(3, 1, &copy));
    EXPECT_FALSE(sipSubsFindMultiSubsCtx(copy.multiSubsId, &s));
    EXPECT_FALSE(sipSubsRemoveMultiSubsCtx(&copy));
    SipSubsCtx* f = nullptr;
    EXPECT_FALSE(sipSubsFindCtx(copy.multiSubsId, "null", &f));
    EXPECT_EQ(copy.multiSubsId >> 56, 3u) << "nothing freed";

    // Stored at a given entry, as a rebuild after take-over does.
    copy.multiSubsId = (SipMultiSubsId)1 << 56 | (SipMultiSubsId)0xFF << 48 | 7;
    copy.subsCnt = 1;
    // The one member sits in the second slot with the first empty. A search that stopped after
    // subsCnt slots would miss it, yet "e1" must still find a.
    copy.subsId[1] = a->subsId;
    // Entry 7 equals the low part of the id, which is how the find below reaches it.
    ASSERT_TRUE(sipSubsSetMultiSubsCtx(1, 7, &copy));
    ASSERT_TRUE(sipSubsFindMultiSubsCtx(copy.multiSubsId, &s));
    EXPECT_EQ(memcmp(s, &copy, sizeof(copy)), 0);
    EXPECT_TRUE(sipSubsFindCtx(copy.multiSubsId, "e1", &f));
    EXPECT_EQ(f, a);
}

// --- Removal and the dialog's usage ----------------------------------------------------------------

class SubsRemoval : public dlgtest::LayerTest {
protected:
    // Held by pointer so that the tables open after the dialog layer is up and go before it is
    // taken down.
    std::unique_ptr<Tables> t;

    void SetUp() override
    {
        LayerTest::SetUp();
        t = std::make_unique<Tables>(16, std::vector<xui32>{kClust});
        ASSERT_TRUE(t->open());
        // Both usages are needed: the dialogs are created under Call, and the subscription is
        // bound to them as a second usage.
        ASSERT_EQ(dlgtest::registerUsage<sipDlgUsage_Call>(ent), sipRtn_OK);
        ASSERT_EQ(dlgtest::registerUsage<sipDlgUsage_Subscription>(ent), sipRtn_OK);
    }
    void TearDown() override
    {
        t.reset();
        LayerTest::TearDown();
    }
    // A confirmed dialog of the Call usage, its Subscription usage bound to val.
    SipDlgId dialogFor(SipSubsId val, const std::string& callId)
    {
        SipDlgId d = confirmed(callId);
        EXPECT_EQ(sipDlgBindUsage(d, sipDlgUsage_Subscription, val), sipRtn_OK);
        return d;
    }
    // A dialog that cannot be found also gives false, so tests assert true before a removal that
    // should turn it false.
    bool subsBound(SipDlgId d)
    {
        SipDlgCTX* c = dialog(d);
        return c != nullptr && c->mSubsBind;
    }
};

TEST_F(SubsRemoval, ASubscriptionOfItsOwnUnbindsTheUsageAndFreesItsRow)
{
    // The 1 just fills the dialog id for now: the binding needs the subscription's id, so the
    // context must exist before its dialog.
    SipSubsCtx* c = newCtx(kClust, 1);
    ASSERT_NE(c, nullptr);
    c->dlgId = dialogFor(c->subsId, "c1@x.test");
    ASSERT_TRUE(subsBound(c->dlgId));
    SipSubsId id = c->subsId;
    Tables::sSeen.clear();
    ASSERT_TRUE(sipSubsRemoveCtx(id, uTrue));
    // The freed row keeps its bytes apart from the id, so dlgId can still be read.
    EXPECT_FALSE(subsBound(c->dlgId));
    EXPECT_EQ(c->subsId, 0u);
    EXPECT_EQ(Tables::count(genShmOp_Reset), 1u);
    EXPECT_FALSE(sipSubsRemoveCtx(id, uTrue)) << "gone";

    // An unbind that fails does not stop the removal.
    SipSubsCtx* lost = newCtx(kClust, 0x7777);
    ULogCapture log("subsunbind", LOG_MIN, ~0u);
    EXPECT_TRUE(sipSubsRemoveCtx(lost, uFalse));
    EXPECT_EQ(lost->subsId, 0u);
    EXPECT_TRUE(log.has("FAIL sipDlgUnbindUsage(rtn:")) << log.text();
}

TEST_F(SubsRemoval, ASetKeepsTheUsageUntilItsLastMemberLeaves)
{
    SipMultiSubsCtx* set = nullptr;
    ASSERT_TRUE(sipSubsGetMultiSubsCtx(kClust, &set));
    SipDlgId    d = dialogFor(set->multiSubsId, "c2@x.test");
    // One more than the three a set holds, so the last add is refused.
    SipSubsCtx* m[4] = {};
    for (SipSubsCtx*& c : m) {
        c = newCtx(kClust, d);
        ASSERT_NE(c, nullptr);
        // The fourth context gets the set's id as well, though it will not be a member; its
        // removal must look the set up and find itself absent.
        c->multiSubsId = set->multiSubsId;
    }
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(sipSubsUpdateMultiSubsCtxAddSubs(set, m[i]->subsId));
    // The refused fourth leaves: its set is found, it is no member.
    EXPECT_FALSE(sipSubsUpdateMultiSubsCtxAddSubs(set, m[3]->subsId));
    // Had the removal taken "not a member" for "set is empty", the usage would be lost here with
    // three members still in place.
    EXPECT_TRUE(sipSubsRemoveCtx(m[3], uTrue));
    EXPECT_TRUE(subsBound(d));
    EXPECT_EQ(set->subsCnt, 3);

    // The count goes 3, 2, 1 through both kinds of removal, and neither may release the usage yet.
    EXPECT_TRUE(sipSubsRemoveCtx(m[0], uTrue));
    EXPECT_TRUE(sipSubsRemoveCtxNoDlgUnbind(m[1], uTrue));
    EXPECT_TRUE(subsBound(d));
    EXPECT_EQ(set->subsCnt, 1);
    EXPECT_TRUE(sipSubsRemoveCtx(m[2], uTrue));
    EXPECT_FALSE(subsBound(d)) << "the emptied set gave the usage up";
    EXPECT_EQ(set->multiSubsId, 0u);
    EXPECT_EQ(t->mgr()->mMultiSubsCtxUId[0]->mGetHoldEntryNum(), 0u);
}

TEST_F(SubsRemoval, ASetThatIsGoneLeavesTheUsageToTheSubscription)
{
    SipSubsCtx* c = newCtx(kClust, 1);
    c->dlgId = dialogFor(c->subsId, "c3@x.test");
    // Names entry 9, which was never taken, so the lookup of the set fails and the removal falls
    // back to the subscription's own unbind.
    c->multiSubsId = (SipMultiSubsId)kClust << 56 | (SipMultiSubsId)0xFF << 48 | 9;
    ULogCapture log("subsgone", LOG_MIN, ~0u);
    ASSERT_TRUE(sipSubsRemoveCtx(c, uTrue));
    EXPECT_TRUE(log.has("not existed")) << log.text();
    EXPECT_FALSE(subsBound(c->dlgId));
}

TEST_F(SubsRemoval, RemovalWithoutUnbindNeverTouchesTheDialog)
{
    // A lone subscription and the last member of a set are the two cases that would release the
    // usage under sipSubsRemoveCtx.
    SipSubsCtx* own = newCtx(kClust, 1);
    own->dlgId = dialogFor(own->subsId, "c4@x.test");
    SipMultiSubsCtx* set = nullptr;
    ASSERT_TRUE(sipSubsGetMultiSubsCtx(kClust, &set));
    SipDlgId    d = dialogFor(set->multiSubsId, "c5@x.test");
    SipSubsCtx* last = newCtx(kClust, d);
    last->multiSubsId = set->multiSubsId;
    ASSERT_TRUE(sipSubsUpdateMultiSubsCtxAddSubs(set, last->subsId));

    EXPECT_TRUE(sipSubsRemoveCtxNoDlgUnbind(own, uTrue));
    EXPECT_TRUE(sipSubsRemoveCtxNoDlgUnbind(last, uTrue));
    // The contexts and the set are gone, while both dialogs keep their Subscription usage.
    EXPECT_TRUE(subsBound(own->dlgId));
    EXPECT_TRUE(subsBound(d));
    EXPECT_EQ(set->multiSubsId, 0u) << "the set still goes with its last member";
    EXPECT_EQ(own->subsId, 0u);
    EXPECT_EQ(last->subsId, 0u);
}

} // namespace
