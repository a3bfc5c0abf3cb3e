// What the S-CSCF reads about a user: bindings joined with their
// registration contexts, subscriptions joined with their SIP subscriptions
// and dialogs, counts, times, registration contexts by identity and a call's
// texts for the context lookup, over crafted rows of segments of the test's
// own (registrar, subscriptions, dialogs, S-CSCF contexts) on two clusters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmCtxInfo.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmScscfCTX.h"
#include "Bcm/BcmUtil.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "UTestSupport.h"

namespace {

constexpr key_t kRegKey = 0x5E7D0001;
constexpr key_t kSubsKey = 0x5E7D0002;
constexpr key_t kDlgKey = 0x5E7D0003;
constexpr key_t kCtxKey = 0x5E7D0004;
constexpr xui8  kC1 = 7;
constexpr xui8  kC2 = 9;

// Every level of the modules the queries write under.
class Log : public ULogCapture {
public:
    Log() : ULogCapture("scscfqry", kAllLevels, MOD_APP | MOD_LIBPS) {}
};

// The four segments, the manager of the S-CSCF contexts and a registrar
// core without stack over the registration segment (for the lookups that go
// through the registrar's functions), the globals pointing at them.
class Node {
public:
    Node()
    {
        SipCapaInfo c{};
        c.mMaxBindNum = 16;
        c.mRegShmKey = kRegKey;
        c.mRegTableId[0] = -1;
        c.mMaxCallNum = 4;
        c.mMaxSubsNum = 8;
        c.mSubsShmKey = kSubsKey;
        c.mSubsTableId[0] = -1;
        c.mDlgShmKey = kDlgKey;
        c.mDlgTableId[0] = c.mDlgTableId[1] = c.mDlgTableId[2] = -1;
        c.mClustNum = 2;
        c.mClustIDs[0] = kC1;
        c.mClustIDs[1] = kC2;
        c.mCreateShm = uTrue;
        mOk = mDm.mInitialize(&c) == uTrue;
        mEnt.mRegDataMgr = &mDm;
        mEnt.mClustCnt = 2;
        mEnt.mClustInfo[0].mId = kC1;
        mEnt.mClustInfo[1].mId = kC2;
        mOk = mOk && mSubs.mInit(&c) && mSubs.mOpen(uTrue, uFalse);
        SipDlgShmParam d{};
        d.mShmKey = kDlgKey;
        d.mMaxEleNum = 12;
        d.mUIdTableId = d.mHashTableId = -1;
        d.mClustNum = 2;
        d.mClustIDs[0] = kC1;
        d.mClustIDs[1] = kC2;
        mOk = mOk && mDlg.mInit(&d, uTrue) == sipRtn_OK;
        BcmScscfParam p{};
        p.mMaxRegNum = 16;
        p.mMaxCallNum = 4;
        p.mMaxSubsNum = 8;
        p.mShmKey = kCtxKey;
        p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
        p.mClustNum = 2;
        p.mClustIDs[0] = kC1;
        p.mClustIDs[1] = kC2;
        p.mIsMaster = uTrue;
        mMgr = std::make_unique<BcmScscfCtxMgr>(&p);
        mOk = mOk && mMgr->mIsValid;
        g_RegShmMgr = mDm.mRegCtxMgr;
        g_SubsShmMgr = &mSubs;
        g_DlgShmMgr = &mDlg;
    }
    ~Node()
    {
        g_RegShmMgr = nullptr;
        g_SubsShmMgr = nullptr;
        g_DlgShmMgr = nullptr;
        mMgr.reset();
        mEnt.mRegDataMgr = nullptr;
        mDm.mTerminate();
        mSubs.mTerm();
        for (key_t k : {kRegKey, kSubsKey, kDlgKey, kCtxKey})
            utShmRemove(k);
    }
    bool ok() const { return mOk; }

    // A binding of aor in cluster c with its AOR and private-identity
    // entries, and the registration context its user pointer names.
    SipRegBindCtx* bind(xui8 c, const char* aor, const char* prid, const char* contact,
                        SipRegBindState st = sipRegBindState_Registered, xui32 domain = 0)
    {
        SipRegBindCtx* b = nullptr;
        if (!sipRegGetBindCtx(c, 0, &b) || b == nullptr)
            return nullptr;
        snprintf(b->aor, sizeof(b->aor), "%s", aor);
        snprintf(b->prid, sizeof(b->prid), "%s", prid);
        snprintf(b->contact, sizeof(b->contact), "%s", contact);
        snprintf(b->sipCallId, sizeof(b->sipCallId), "call-%s", contact);
        b->bindState = st;
        // A q value the snapshot must leave out.
        b->qval = 0.5f;
        b->contactInfoFlag = SIP_REG_CONTACT_HAS_Q;
        const xi32 uid = (xi32)sipRegGetUId(b->bindId);
        auto       reg = std::make_unique<BcmSRegCTX>();
        snprintf(reg->mPUID, sizeof(reg->mPUID), "%s", aor);
        reg->mBindId = b->bindId;
        reg->mState = st;
        reg->mDomainID = domain;
        if (mMgr->mRegMgr->mSet(c, uid, reg.get()) == nullptr)
            return nullptr;
        b->userPtr = (void*)(uintptr_t)bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, c, 0, uid);
        if (!sipRegInsertAorHash(b->bindId, aor, c))
            return nullptr;
        if (prid[0] != '\0' && !sipRegInsertPridHash(b->bindId, prid, c))
            return nullptr;
        return b;
    }

    // A SIP subscription in slot uid of cluster c with its dialog in the same
    // slot of the dialog table; its id.
    SipSubsId subs(xui8 c, xi32 uid, const char* tag, xui32 routes = 0, SipProtocol nextHop = sipProtocol_udp)
    {
        auto s = std::make_unique<SipSubsCtx>();
        s->clustId = c;
        s->subsId = (SipSubsId)c << 56 | (xui32)uid;
        s->subsType = sipSubsType_Notifier;
        s->subsState = sipSubsState_Subscribed;
        s->dlgId = (SipDlgId)c << 56 | (xui32)uid;
        snprintf(s->event, sizeof(s->event), "reg");
        s->expires = 600;
        if (mSubs.mSubsShmUId->mSet(c, uid, s.get()) == nullptr)
            return 0;
        auto d = std::make_unique<SipDlgCTX>();
        d->mDlgId = s->dlgId;
        snprintf(d->mCallID, sizeof(d->mCallID), "dlg-%s", tag);
        snprintf(d->mLocalTag, sizeof(d->mLocalTag), "lt-%s", tag);
        snprintf(d->mRemoteTag, sizeof(d->mRemoteTag), "rt-%s", tag);
        snprintf(d->mRemoteURI, sizeof(d->mRemoteURI), "sip:%s@ue", tag);
        d->mTpInfo.mProtocol = nextHop;
        d->mRouteNum = routes;
        xui32 used = 0;
        for (xui32 i = 0; i < routes && i < SIP_DLG_MAX_ROUTE; i++) {
            const std::string v = "<sip:p" + std::to_string(i) + "." + tag + ";lr>";
            sipDlgRouteSetAdd(d->mRouteSet, SIP_DLG_ROUTE_ROOM, &used, v.c_str(), (xui32)v.size());
        }
        if (mDlg.mShmUId->mSet(c, uid, d.get()) == nullptr)
            return 0;
        return s->subsId;
    }

    // The S-CSCF's subscription context of puid with the given ids and
    // stored count.
    bool subsCtx(xui8 c, const char* puid, std::vector<SipSubsId> ids, xui32 storedCnt)
    {
        auto ctx = std::make_unique<BcmSSubsCTX>();
        snprintf(ctx->mPUID, sizeof(ctx->mPUID), "%s", puid);
        for (size_t i = 0; i < ids.size() && i < BCM_MAX_SCSCF_SUBS; i++)
            ctx->mSubs[i].mSubsId = ids[i];
        ctx->mSubsCnt = storedCnt;
        return mMgr->mSubsMgr->mInsert(c, puid, (xui32)strlen(puid), ctx.get()) != nullptr;
    }

    BcmScscfCtxMgr* mgr() { return mMgr.get(); }

private:
    bool                            mOk = false;
    SipRegEntity                    mEnt;
    SipRegDataMgr                   mDm;
    SipSubsCtxMgr                   mSubs;
    SipDlgShm                       mDlg;
    std::unique_ptr<BcmScscfCtxMgr> mMgr;
};

class ScscfQry : public ::testing::Test {
protected:
    void SetUp() override
    {
        BcmScscfCtxMgr::sInstance = nullptr;
        node = std::make_unique<Node>();
        ASSERT_TRUE(node->ok());
    }
    void TearDown() override { node.reset(); }

    std::unique_ptr<Node> node;
};

} // namespace

// The list queries collect up to five bindings over the clusters in order,
// each a copy of its registration context and of the binding without its q
// value; a named cluster that does not know the key fails, cluster 0 gives
// an empty list.
TEST_F(ScscfQry, BindingListsOverClusters)
{
    const char* aor = "sip:alice@home.test";
    for (int i = 0; i < 3; i++)
        ASSERT_NE(node->bind(kC1, aor, "alice@priv", ("ue1-" + std::to_string(i)).c_str()), nullptr);
    for (int i = 0; i < 3; i++)
        ASSERT_NE(node->bind(kC2, aor, i == 0 ? "alice@priv" : "", ("ue2-" + std::to_string(i)).c_str()), nullptr);
    // The last listed context stores an implicit set count past its array.
    BcmSRegCTX* irs = nullptr;
    ASSERT_TRUE(node->mgr()->mRegMgr->mFind(kC2, 2, &irs));
    irs->mIRS.mAssocUriCnt = 200;

    Log  log;
    auto list = std::make_unique<BcmSRegBindInfoList>();
    ASSERT_EQ(bcmScscfGetBindInfo(aor, list.get(), 0), uTrue);
    ASSERT_EQ(list->mBindCnt, 5u);
    const char* contacts[] = {"ue1-0", "ue1-1", "ue1-2", "ue2-0", "ue2-1"};
    for (xui32 i = 0; i < 5; i++) {
        const BcmSRegBindInfo& e = list->mBindInfo[i];
        SCOPED_TRACE(i);
        EXPECT_STREQ(e.mInfo.mContact, contacts[i]);
        EXPECT_EQ(e.mInfo.mClustId, i < 3 ? kC1 : kC2);
        EXPECT_STREQ(e.mRegCTX.mPUID, aor);
        EXPECT_EQ(e.mRegCTX.mBindId & 0xFFFFFFFFull, e.mInfo.mClustId == kC1 ? i + 1 : i - 2);
        EXPECT_EQ(e.mInfo.mQval, 0.0f);
        EXPECT_EQ(e.mInfo.bit_mask & SipRegBindInfo_mQval_present, 0u);
        EXPECT_EQ(e.mInfo.mBindState, sipRegBindState_Registered);
        EXPECT_EQ(e.mInfo.bit_mask, i == 4 ? 0u : SipRegBindInfo_mPrid_present) << "only what the binding has";
    }
    EXPECT_EQ(list->mBindInfo[4].mRegCTX.mIRS.mAssocUriCnt, 200u);
    // Printed from the end of the list's own block: only the array is read.
    EXPECT_NE(strstr(STR_BcmSRegCTX(&list->mBindInfo[4].mRegCTX, nullptr, 0), "200"), nullptr);
    EXPECT_EQ(log.count("<insertBindInfo> : too many bindInfo..max(5)"), 1) << log.text();
    EXPECT_TRUE(log.has("<bcmScscfGetBindInfo> : AoR(sip:alice@home.test) BindCnt(5) OK"));

    struct Case {
        const char* name;
        const char* key;
        bool        byPrid;
        xui8        clust;
        Boolean     rtn;
        xui32       cnt;
        const char* line;
    } cases[] = {
        {"one cluster", aor, false, kC2, uTrue, 3, "AoR(sip:alice@home.test) BindCnt(3) OK"},
        {"by private identity", "alice@priv", true, 0, uTrue, 4, "Prid(alice@priv) BindCnt(4) OK"},
        {"key as given, not canonical", "sip:Alice@home.test", false, 0, uTrue, 0,
         "AoR(sip:Alice@home.test) BindCnt(0) OK"},
        {"unknown, named cluster", "sip:nobody@home.test", false, kC1, uFalse, 0,
         "<bcmScscfGetBindInfo> : pAorShmHash->mLookup(7,sip:nobody@home.test) fail."},
        {"unknown private identity, named", "nobody@priv", true, kC2, uFalse, 0,
         "<bcmScscfGetBindInfoByPrid> : pPridShmHash->mLookup(9,nobody@priv) fail."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        log.clear();
        list->mBindCnt = 99;
        Boolean r = k.byPrid ? bcmScscfGetBindInfoByPrid(k.key, list.get(), k.clust)
                             : bcmScscfGetBindInfo(k.key, list.get(), k.clust);
        EXPECT_EQ(r, k.rtn);
        EXPECT_EQ(list->mBindCnt, k.cnt);
        EXPECT_TRUE(log.has(k.line)) << log.text();
    }
}

// The single query: the binding of the public identity that carries the
// private identity, the later cluster's with cluster 0; one without private
// identity never matches.
TEST_F(ScscfQry, SingleBindingByBothIdentities)
{
    const char* aor = "sip:bob@home.test";
    ASSERT_NE(node->bind(kC1, aor, "", "bob-anon"), nullptr);
    ASSERT_NE(node->bind(kC1, aor, "bob@priv", "bob-1"), nullptr);
    ASSERT_NE(node->bind(kC2, aor, "bob@priv", "bob-2"), nullptr);

    struct Case {
        const char* name;
        const char* prid;
        xui8        clust;
        Boolean     rtn;
        const char* contact; // null: not written
        const char* line;
    } cases[] = {
        {"cluster 0: the later cluster's", "bob@priv", 0, uTrue, "bob-2",
         "PRID(bob@priv) PUID(sip:bob@home.test) have bindingInfo"},
        {"named cluster", "bob@priv", kC1, uTrue, "bob-1", "<checkBindInfo> : have other prid()"},
        {"another private identity", "eve@priv", 0, uFalse, nullptr,
         "PRID(eve@priv) PUID(sip:bob@home.test) have no bindingInfo"},
        {"empty private identity", "", kC1, uFalse, nullptr, "<checkBindInfo> : have other prid()"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Log  log;
        auto info = std::make_unique<BcmSRegBindInfo>();
        snprintf(info->mInfo.mContact, sizeof(info->mInfo.mContact), "untouched");
        EXPECT_EQ(bcmScscfGetBindInfo(aor, k.prid, info.get(), k.clust), k.rtn);
        EXPECT_STREQ(info->mInfo.mContact, k.contact != nullptr ? k.contact : "untouched");
        if (k.contact != nullptr) {
            EXPECT_STREQ(info->mInfo.mPrid, "bob@priv");
            EXPECT_EQ(info->mInfo.bit_mask, SipRegBindInfo_mPrid_present);
        }
        EXPECT_TRUE(log.has(k.line)) << log.text();
    }
}

// A binding whose registration context or row is gone is left out of the
// list, with the line of the failing step.
TEST_F(ScscfQry, BindingWithoutItsContextIsLeftOut)
{
    const char*    aor = "sip:carol@home.test";
    SipRegBindCtx* gone = node->bind(kC1, aor, "carol@priv", "c-1");
    ASSERT_NE(gone, nullptr);
    ASSERT_NE(node->bind(kC1, aor, "carol@priv", "c-2"), nullptr);
    const xi32 regUid = bcmUtilGetUId((BcmBcsmId)(uintptr_t)gone->userPtr);
    ASSERT_TRUE(node->mgr()->mRegMgr->mReset(kC1, regUid));

    Log  log;
    auto list = std::make_unique<BcmSRegBindInfoList>();
    EXPECT_EQ(bcmScscfGetBindInfo(aor, list.get(), kC1), uTrue);
    ASSERT_EQ(list->mBindCnt, 1u);
    EXPECT_STREQ(list->mBindInfo[0].mInfo.mContact, "c-2");
    EXPECT_TRUE(log.has("<insertBindInfo> : mRegMgr->mFind(7," + std::to_string(regUid) + ") fail.")) << log.text();
}

// An index entry that outlived its binding names a slot another user's
// binding now holds: every query by identity finds nothing for it.
TEST_F(ScscfQry, StaleIndexEntryFindsNoOtherUsersBinding)
{
    SipRegBindCtx* bob = node->bind(kC1, "sip:bob@home.test", "bob@priv", "bob-1");
    ASSERT_NE(bob, nullptr);
    bob->timeInfo.initRegiTime = {1700000000, 0};
    // Same slot, another id: what a freed binding leaves in the indexes.
    const SipRegBindId stale = bob->bindId ^ ((SipRegBindId)1 << 32);
    ASSERT_EQ(sipRegGetUId(stale), sipRegGetUId(bob->bindId));
    const char* aor = "sip:alice@home.test";
    ASSERT_TRUE(sipRegInsertAorHash(stale, aor, kC1));
    ASSERT_TRUE(sipRegInsertPridHash(stale, "alice@priv", kC1));

    auto list = std::make_unique<BcmSRegBindInfoList>();
    EXPECT_EQ(bcmScscfGetBindInfo(aor, list.get(), kC1), uTrue);
    EXPECT_EQ(list->mBindCnt, 0u);
    EXPECT_EQ(bcmScscfGetBindInfoByPrid("alice@priv", list.get(), kC1), uTrue);
    EXPECT_EQ(list->mBindCnt, 0u);
    auto info = std::make_unique<BcmSRegBindInfo>();
    EXPECT_EQ(bcmScscfGetBindInfo(aor, "bob@priv", info.get(), kC1), uFalse);
    xc8 init[BCM_SCSCF_TIME_STR_LEN] = "none";
    xc8 exp[BCM_SCSCF_TIME_STR_LEN] = "none";
    EXPECT_EQ(bcmScscfGetBindInfo_Time(aor, list.get(), kC1, init, exp), uTrue);
    EXPECT_STREQ(init, "none");
    EXPECT_STREQ(exp, "none");
    // Bob's own entries still find his binding.
    EXPECT_EQ(bcmScscfGetBindInfo("sip:bob@home.test", list.get(), kC1), uTrue);
    ASSERT_EQ(list->mBindCnt, 1u);
    EXPECT_STREQ(list->mBindInfo[0].mInfo.mContact, "bob-1");
}

// Counting walks the registration table of the named cluster or of all:
// registered and total, by domain in the second form.
TEST_F(ScscfQry, Counts)
{
    for (int i = 0; i < 10; i++)
        ASSERT_NE(node->bind(kC1, ("sip:u" + std::to_string(i) + "@d").c_str(), "", "x",
                             i < 7 ? sipRegBindState_Registered : sipRegBindState_Registering, i < 4 ? 30 : 31),
                  nullptr);
    ASSERT_NE(node->bind(kC2, "sip:v@d", "", "x", sipRegBindState_Registered, 30), nullptr);

    struct Case {
        const char* name;
        bool        byDomain;
        xui32       domain;
        xui8        clust;
        xui32       reg, total;
    } cases[] = {
        {"one cluster", false, 0, kC1, 7, 10},
        {"all clusters", false, 0, 0, 8, 11},
        {"a domain", true, 30, kC1, 4, 4},
        {"a domain in all clusters", true, 30, 0, 5, 5},
        {"a domain no context has", true, 99, 0, 0, 0},
        {"a cluster the table does not have", false, 0, 3, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Log   log;
        xui32 reg = 77, total = 77;
        Boolean r = k.byDomain ? bcmScscfGetBindNum(k.domain, &reg, &total, k.clust)
                               : bcmScscfGetBindNum(&reg, &total, k.clust);
        EXPECT_EQ(r, uTrue);
        EXPECT_EQ(reg, k.reg);
        EXPECT_EQ(total, k.total);
        EXPECT_TRUE(log.has("<bcmScscfGetBindNum> : TotalBindNum(" + std::to_string(k.total) + ") RegNum(" +
                            std::to_string(k.reg) + ")"));
        if (k.byDomain) {
            EXPECT_TRUE(log.has("<bcmScscfGetBindNum> : GetHoldEleNum(")) << log.text();
        }
    }
}

// The time query keeps the texts of the last binding of a named cluster, "-"
// for a time not set; with cluster 0 it writes nothing.
TEST_F(ScscfQry, TimesOfTheLastBinding)
{
    const char*    aor = "sip:dave@home.test";
    SipRegBindCtx* b1 = node->bind(kC1, aor, "", "d-1");
    SipRegBindCtx* b2 = node->bind(kC1, aor, "", "d-2");
    ASSERT_TRUE(b1 != nullptr && b2 != nullptr);
    b1->timeInfo.initRegiTime = {1700000000, 0};
    b1->timeInfo.expireTime = {1700003600, 0};
    b2->timeInfo.initRegiTime = {1700000100, 250000};
    b2->timeInfo.expireTime = {0, 0};
    xc8 want[BCM_TIME_STR_LEN];
    bcmUtilGetTimeStr(b2->timeInfo.initRegiTime, want, sizeof(want));

    auto list = std::make_unique<BcmSRegBindInfoList>();
    xc8  init[BCM_SCSCF_TIME_STR_LEN] = "";
    xc8  exp[BCM_SCSCF_TIME_STR_LEN] = "";
    list->mBindCnt = 3;
    ASSERT_EQ(bcmScscfGetBindInfo_Time(aor, list.get(), kC1, init, exp), uTrue);
    EXPECT_EQ(list->mBindCnt, 0u);
    EXPECT_STREQ(init, want);
    EXPECT_EQ(strlen(init), BCM_SCSCF_TIME_STR_LEN - 1);
    EXPECT_STREQ(exp, "-");

    xc8 init0[BCM_SCSCF_TIME_STR_LEN] = "none";
    xc8 exp0[BCM_SCSCF_TIME_STR_LEN] = "none";
    EXPECT_EQ(bcmScscfGetBindInfo_Time(aor, list.get(), 0, init0, exp0), uTrue);
    EXPECT_STREQ(init0, "none");
    EXPECT_STREQ(exp0, "none");
    EXPECT_EQ(bcmScscfGetBindInfo_Time("sip:nobody@x", list.get(), kC2, init0, exp0), uFalse);
}

// The subscriptions of an identity: each joined with its SIP subscription and
// dialog; the first cluster that lists one ends a search over all; stored
// counts past the array read only the array; five empty places find nothing.
TEST_F(ScscfQry, SubscriptionsJoinedWithTheirDialogs)
{
    const SipSubsId a = node->subs(kC1, 1, "a", 2);
    const SipSubsId b = node->subs(kC1, 2, "b", 0, sipProtocol_unspec);
    const SipSubsId other = node->subs(kC2, 1, "c");
    ASSERT_TRUE(a != 0 && b != 0 && other != 0);
    ASSERT_TRUE(node->subsCtx(kC1, "sip:alice@home.test", {a, 0, b}, 3));
    ASSERT_TRUE(node->subsCtx(kC2, "sip:alice@home.test", {other}, 1));

    Log  log;
    auto list = std::make_unique<BcmSSubsInfoList>();
    ASSERT_EQ(bcmScscfGetSubsInfo("sip:alice@home.test", list.get(), 0), uTrue);
    ASSERT_EQ(list->mSubsCnt, 2u) << "only the first cluster's";
    const SipSubsInfo& x = list->mSubsInfo[0];
    EXPECT_EQ(x.mSubsId, a);
    EXPECT_EQ(x.mType, sipSubsType_Notifier);
    EXPECT_EQ(x.mState, sipSubsState_Subscribed);
    EXPECT_STREQ(x.mEvtPkg, "reg");
    EXPECT_EQ(x.mExpires, 600u);
    EXPECT_STREQ(x.mLocalTag, "lt-a");
    EXPECT_STREQ(x.mRemoteTag, "rt-a");
    EXPECT_STREQ(x.mSipCallId, "dlg-a");
    EXPECT_EQ(x.bit_mask, SIP_SUBS_INFO_LOCAL_TAG | SIP_SUBS_INFO_REMOTE_URI | SIP_SUBS_INFO_REMOTE_TAG |
                              SIP_SUBS_INFO_CALL_ID | SIP_SUBS_INFO_NEXT_HOP | SIP_SUBS_INFO_ROUTE_SET);
    EXPECT_EQ(x.mRouteSetNum, 2u);
    EXPECT_STREQ(sipDlgRouteNext(x.mRouteSet), "<sip:p1.a;lr>");
    EXPECT_TRUE(log.has("1) route[<sip:p1.a;lr>]"));
    const SipSubsInfo& y = list->mSubsInfo[1];
    EXPECT_EQ(y.mSubsId, b);
    EXPECT_EQ(y.bit_mask & (SIP_SUBS_INFO_NEXT_HOP | SIP_SUBS_INFO_ROUTE_SET), 0u);
    EXPECT_TRUE(log.has("<bcmScscfGetSubsInfo> : puid(sip:alice@home.test) clustId(7) infoCnt(2) OK"));

    list->mSubsCnt = 0;
    ASSERT_EQ(bcmScscfGetSubsInfo("sip:alice@home.test", list.get(), kC2), uTrue);
    ASSERT_EQ(list->mSubsCnt, 1u);
    EXPECT_EQ(list->mSubsInfo[0].mSubsId, other);

    // Five real subscriptions behind a stored count of 9: five listed, no
    // id read from past the array.
    std::vector<SipSubsId> five;
    for (xi32 uid = 3; uid <= 7; uid++) {
        const std::string n = std::to_string(uid); // named: "f" + a temporary draws a false -Wrestrict from g++ 12
        five.push_back(node->subs(kC1, uid, ("f" + n).c_str()));
    }
    ASSERT_TRUE(node->subsCtx(kC1, "sip:five@home.test", five, 9));
    log.clear();
    ASSERT_EQ(bcmScscfGetSubsInfo("sip:five@home.test", list.get(), kC1), uTrue);
    EXPECT_EQ(list->mSubsCnt, 5u);
    for (xui32 i = 0; i < 5; i++)
        EXPECT_EQ(list->mSubsInfo[i].mSubsId, five[i]);
    EXPECT_FALSE(log.has("mFind(")) << log.text();
    // A full list refuses more.
    insertSubsInfo(list.get(), a);
    EXPECT_EQ(list->mSubsCnt, 5u);
    EXPECT_TRUE(log.has("<insertSubsInfo> : too many insert subsInfo(5) >= max(5)"));

    struct Case {
        const char* name;
        const char* puid;
        xui8        clust;
        const char* line;
    } cases[] = {
        {"five empty places", "sip:empty@home.test", kC2, "<bcmScscfGetSubsInfo> : puid(sip:empty@home.test) clustId(9) find fail"},
        {"unknown, named cluster", "sip:nobody@home.test", kC1,
         "<bcmScscfGetSubsInfo> : pSubsCtxMgr->mLookup(7, sip:nobody@home.test) fail."},
        {"unknown, all clusters", "sip:nobody@home.test", 0,
         "<bcmScscfGetSubsInfo> : puid(sip:nobody@home.test) clustId(9) find fail"},
        {"a subscription that is gone", "sip:gone@home.test", kC2,
         "<insertSubsInfo> :  pSubsUId->mFind(9, 5) fail."},
    };
    ASSERT_TRUE(node->subsCtx(kC2, "sip:empty@home.test", {0, 0, 0, 0, 0}, 5));
    ASSERT_TRUE(node->subsCtx(kC2, "sip:gone@home.test", {(SipSubsId)kC2 << 56 | 5}, 1));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        log.clear();
        list->mSubsCnt = 3;
        EXPECT_EQ(bcmScscfGetSubsInfo(k.puid, list.get(), k.clust), uFalse);
        EXPECT_EQ(list->mSubsCnt, 0u);
        EXPECT_TRUE(log.has(k.line)) << log.text();
    }
}

// Every query checks its arguments and the segments it reads first: a null
// one is named and answered uFalse; the inserts add nothing.
TEST_F(ScscfQry, MissingArgumentsAndSegments)
{
    ASSERT_NE(node->bind(kC1, "sip:e@d", "e@priv", "e-1"), nullptr);
    auto          info = std::make_unique<BcmSRegBindInfo>();
    auto          list = std::make_unique<BcmSRegBindInfoList>();
    auto          subs = std::make_unique<BcmSSubsInfoList>();
    xui32         n1 = 0, n2 = 0;
    SipRegCtxMgr* reg = g_RegShmMgr;
    SipSubsCtxMgr* sub = g_SubsShmMgr;
    SipDlgShm*    dlg = g_DlgShmMgr;
    struct Case {
        const char*                 name;
        std::function<Boolean()>    run;
        std::function<void()>       arrange;
        const char*                 line;
    } cases[] = {
        {"puid", [&] { return bcmScscfGetBindInfo(nullptr, "e@priv", info.get(), 0); }, [] {}, "puid is NULL"},
        {"prid", [&] { return bcmScscfGetBindInfo("sip:e@d", nullptr, info.get(), 0); }, [] {}, "prid is NULL"},
        {"pInfo", [&] { return bcmScscfGetBindInfo("sip:e@d", "e@priv", nullptr, 0); }, [] {}, "pInfo is NULL"},
        {"pList", [&] { return bcmScscfGetBindInfo("sip:e@d", (BcmSRegBindInfoList*)nullptr, 0); }, [] {},
         "pList is NULL"},
        {"registrar", [&] { return bcmScscfGetBindInfo("sip:e@d", list.get(), 0); }, [] { g_RegShmMgr = nullptr; },
         "g_RegShmMgr is NULL"},
        {"registrar by prid", [&] { return bcmScscfGetBindInfoByPrid("e@priv", list.get(), 0); },
         [] { g_RegShmMgr = nullptr; }, "g_RegShmMgr is NULL"},
        {"time", [&] { return bcmScscfGetBindInfo_Time("sip:e@d", list.get(), kC1, nullptr, nullptr); },
         [] { g_RegShmMgr = nullptr; }, "g_RegShmMgr is NULL"},
        {"counts", [&] { return bcmScscfGetBindNum(nullptr, &n2, 0); }, [] {}, "pRegBindNum is NULL"},
        {"counts by domain", [&] { return bcmScscfGetBindNum(1, &n1, nullptr, 0); }, [] {}, "pTotalBindNum is NULL"},
        {"subscriptions", [&] { return bcmScscfGetSubsInfo("sip:e@d", nullptr, 0); }, [] {}, "pList is NULL"},
        {"no manager", [&] { return bcmScscfGetBindNum(&n1, &n2, 0); }, [] { BcmScscfCtxMgr::sInstance = nullptr; },
         "BCM_SCSCF_CTX_MGR is NULL"},
        {"no manager, subscriptions", [&] { return bcmScscfGetSubsInfo("sip:e@d", subs.get(), 0); },
         [] { BcmScscfCtxMgr::sInstance = nullptr; }, "<bcmScscfGetSubsInfo> : BCM_SCSCF_CTX_MGR->mSubsMgr is NULL"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BcmScscfCtxMgr* m = BcmScscfCtxMgr::sInstance;
        k.arrange();
        Log log;
        EXPECT_EQ(k.run(), uFalse);
        EXPECT_TRUE(log.has(k.line)) << log.text();
        g_RegShmMgr = reg;
        BcmScscfCtxMgr::sInstance = m;
    }
    // The inserts add nothing without their segments.
    for (int which = 0; which < 2; which++) {
        Log log;
        subs->mSubsCnt = 0;
        if (which == 0)
            g_SubsShmMgr = nullptr;
        else
            g_DlgShmMgr = nullptr;
        insertSubsInfo(subs.get(), (SipSubsId)kC1 << 56 | 1);
        EXPECT_EQ(subs->mSubsCnt, 0u);
        EXPECT_TRUE(log.has(which == 0 ? "g_SubsShmMgr is NULL" : "g_DlgShmMgr is NULL")) << log.text();
        g_SubsShmMgr = sub;
        g_DlgShmMgr = dlg;
    }
}

// The registration contexts by identity go through the registrar: the
// context of the last binding that carries the private identity, in the
// first cluster that knows the public one; the ids of an identity's
// bindings.
TEST_F(ScscfQry, RegistrationContextsByIdentity)
{
    const char*    aor = "sip:frank@home.test";
    SipRegBindCtx* b1 = node->bind(kC1, aor, "frank@priv", "f-1");
    SipRegBindCtx* b2 = node->bind(kC1, aor, "frank@priv", "f-2");
    ASSERT_NE(node->bind(kC2, aor, "frank@other", "f-3"), nullptr);
    ASSERT_TRUE(b1 != nullptr && b2 != nullptr);
    BcmScscfCtxMgr* m = node->mgr();
    const BcmBcsmId id2 = (BcmBcsmId)(uintptr_t)b2->userPtr;
    BcmSRegCTX*     row2 = nullptr;
    ASSERT_TRUE(m->mRegMgr->mFind(kC1, bcmUtilGetUId(id2), &row2));

    Log         log;
    BcmSRegCTX* ctx = nullptr;
    xc8         puid[64], prid[64], other[64];
    snprintf(puid, sizeof(puid), "%s", aor);
    snprintf(prid, sizeof(prid), "frank@priv");
    snprintf(other, sizeof(other), "frank@other");
    EXPECT_EQ(m->mFindReg(puid, prid, &ctx, 0), uTrue) << log.text();
    EXPECT_EQ(ctx, row2) << "the later binding's row, in place";
    // Only the first cluster that knows the identity is searched.
    ctx = nullptr;
    EXPECT_EQ(m->mFindReg(puid, other, &ctx, 0), uFalse);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_TRUE(log.has("<mFindReg> : PUID(sip:frank@home.test) PRID(frank@other) have no binding information. "
                        "clustID(7)"));
    EXPECT_EQ(m->mFindReg(puid, other, &ctx, kC2), uTrue);
    EXPECT_EQ(m->mFindReg(nullptr, other, &ctx, kC2), uFalse);
    EXPECT_TRUE(log.has("<mFindReg> null input puid("));

    BcmRegIDList ids{};
    EXPECT_EQ(m->mFindRegByPUID(puid, &ids, 0), uTrue);
    ASSERT_EQ(ids.mRegIDCnt, 2u);
    EXPECT_EQ(ids.mRegIDList[0], (BcmBcsmId)(uintptr_t)b1->userPtr);
    EXPECT_EQ(ids.mRegIDList[1], id2);
    EXPECT_EQ(m->mFindRegByPRID(other, &ids, 0), uTrue);
    EXPECT_EQ(ids.mRegIDCnt, 1u);
    xc8 nobody[] = "nobody@priv";
    EXPECT_EQ(m->mFindRegByPRID(nobody, &ids, kC1), uFalse);
    EXPECT_EQ(ids.mRegIDCnt, 0u);
    EXPECT_TRUE(log.has("<mFindRegByPRID> : PRID(nobody@priv) have no binding information. clustID(7)"));
}

// The call model's context lookup in an S-CSCF: pointers into the call row,
// a freed row's find failure, and no manager.
TEST_F(ScscfQry, ContextLookupOfCalls)
{
    BcmMain* main = bcmMainMakeBlank();
    main->mSysType = SysType_scscf;
    auto call = std::make_unique<BcmSCallCTX>();
    snprintf(call->mCallingURI, sizeof(call->mCallingURI), "sip:caller@home.test");
    snprintf(call->mCalledURI, sizeof(call->mCalledURI), "sip:callee@home.test");
    snprintf(call->mLocalSDP, sizeof(call->mLocalSDP), "v=0\r\n");
    BcmScscfCtxMgr* m = node->mgr();
    ASSERT_NE(m->mCallMgr->mSet(kC2, 3, call.get()), nullptr);
    BcmSCallCTX* row = nullptr;
    ASSERT_TRUE(m->mCallMgr->mFind(kC2, 3, &row));
    const BcmBcsmId id = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kC2, 0, 3);

    BcmCtxInfo info{};
    ASSERT_EQ(bcmCtxGetInfo(id, &info), uTrue);
    EXPECT_EQ(info.mCallingURI, row->mCallingURI);
    EXPECT_EQ(info.mCalledURI, row->mCalledURI);
    EXPECT_EQ(info.mLocalSDP, row->mLocalSDP);
    snprintf(row->mLocalSDP, sizeof(row->mLocalSDP), "v=1\r\n");
    EXPECT_STREQ(info.mLocalSDP, "v=1\r\n") << "a later change is seen";

    ASSERT_TRUE(m->mCallMgr->mReset(kC2, 3));
    {
        Log        log;
        BcmCtxInfo kept = info;
        EXPECT_EQ(bcmCtxGetInfo(id, &info), uFalse);
        EXPECT_EQ(info.mLocalSDP, kept.mLocalSDP);
        EXPECT_TRUE(log.has("<bcmCtxGetInfo> : BCM_SCSCF_CALL_CTX->mFind(9,3) fail. err(")) << log.text();
    }
    node.reset();
    {
        Log log;
        EXPECT_EQ(bcmCtxGetInfo(id, &info), uFalse);
        EXPECT_TRUE(log.has("<bcmCtxGetInfo> : BCM_SCSCF_CTX_MGR is not initialized")) << log.text();
    }
    bcmMainDropBlank();
}
