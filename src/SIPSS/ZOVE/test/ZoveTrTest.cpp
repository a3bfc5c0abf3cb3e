// The stand-alone context helpers: a new context's id, direction and URIs,
// lookup by the whole id, a table that cannot grow, the saved copy of the
// request, the public user identity and the two legs.
#include <cstring>
#include <string>

#include "ZoveTrFixture.h"

namespace {

using bcmtest::dataPath;
using bcmtest::IpStack;

class ZoveTrCtxTest : public trtest::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (!HasFatalFailure())
            setNode(IpStack::v4);
    }
    SipMsgId stored(const char* file, const std::string& lines = "")
    {
        return loadText(bcmtest::withHeaders(bcmtest::readFile(dataPath(file)), lines));
    }
    SipTpInfo tp() const { return peerTp("127.0.0.2", 5060); }
};

// REGISTER is terminating whatever its Route says; another request is
// originating only when its top Route carries "orig". The id carries the
// type, the request's cluster, this instance and the slot; only the whole
// id finds the context, and an ended one is found no more.
TEST_F(ZoveTrCtxTest, NewContextTakesIdDirectionAndUris)
{
    struct Case {
        const char* file;
        const char* route;
        B_bcsmType  type;
        B_bcsmDir   dir;
        B_bcsmPic   pic;
        const char* reqUri;
        const char* called;
        const char* calling;
    } cases[] = {
        {"tr/register.sip", "Route: <sip:127.0.0.1;lr;orig>\r\n", BCSM_TYPE_reg, BCSM_DIR_terminate, BCSM_PIC_T_Null,
         "sip:home.test", "sip:alice@home.test", "sip:alice@home.test"},
        {"tr/message.sip", "Route: <sip:127.0.0.1;lr;orig>\r\n", BCSM_TYPE_tr, BCSM_DIR_originate, BCSM_PIC_O_Null,
         "sip:bob@home.test:5090;transport=udp", "sip:bob@home.test", "sip:alice@home.test"},
        {"tr/message.sip", "Route: <sip:127.0.0.1;lr>\r\n", BCSM_TYPE_tr, BCSM_DIR_terminate, BCSM_PIC_T_Null,
         "sip:bob@home.test:5090;transport=udp", "sip:bob@home.test", "sip:alice@home.test"},
        {"tr/message.sip", "", BCSM_TYPE_tr, BCSM_DIR_terminate, BCSM_PIC_T_Null,
         "sip:bob@home.test:5090;transport=udp", "sip:bob@home.test", "sip:alice@home.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.route);
        SipTpInfo  t = tp();
        BcmITrCTX* ctx = zoveTrAssignNew(c.type, 7, stored(c.file, c.route), &t);
        ASSERT_NE(ctx, nullptr);
        const BcmBcsmId id = ctx->mBcsm.mCtxId;
        EXPECT_EQ(bcmUtilGetBcsmType(id), c.type);
        EXPECT_EQ(bcmUtilGetClustId(id), bcmtest::kClustId);
        EXPECT_EQ(bcmUtilGetInstId(id), bcmtest::kInstId);
        BcmITrSlot* slot = nullptr;
        ASSERT_TRUE(store->mTrMgr->mFind(bcmUtilGetUId(id), &slot));
        EXPECT_EQ(slot->mCtx, ctx);
        EXPECT_EQ(ctx->mBcsm.mBcsmDir, c.dir);
        EXPECT_EQ(ctx->mBcsm.mBcsmPic, c.pic);
        EXPECT_EQ(ctx->mBcsm.mTimerId, 0u);
        EXPECT_EQ(memcmp(&ctx->mTpInfo, &t, sizeof(t)), 0);
        EXPECT_STREQ(ctx->mOrgReqURI, c.reqUri);
        EXPECT_STREQ(ctx->mCalledURI, c.called);
        EXPECT_STREQ(ctx->mCallingURI, c.calling);
        EXPECT_EQ(ctx->mSaveMsg, 0u);
        EXPECT_EQ(ctx->mLegId[LEG_TYPE_term], 0u);
        EXPECT_EQ(ctx->mFlags.value, 0u);

        EXPECT_EQ(zoveTrFindCTX(id), ctx);
        EXPECT_EQ(zoveTrFindCTX(id ^ (1ULL << 32)), nullptr) << "another second's id of the same slot";
        EXPECT_EQ(zoveTrFindCTX(bcmUtilChgInstId(id, bcmtest::kInstId + 1)), nullptr);
        const xui32 before = held();
        zoveTrTermCTX(ctx->mBcsm.mCtxId);
        EXPECT_EQ(held(), before - 1);
        EXPECT_EQ(zoveTrFindCTX(id), nullptr);
    }
    zoveTrTermCTX(0);
    EXPECT_EQ(zoveTrFindCTX(0), nullptr);
}

// A table that may not grow gives no context once full; a freed slot is
// taken again by the next request.
TEST_F(ZoveTrCtxTest, FullTableThatCannotGrowGivesNoContext)
{
    store->mTrMgr->mChangeGrowNum(0);
    SipMsgId   m = stored("tr/message.sip");
    SipTpInfo  t = tp();
    BcmITrCTX* first = nullptr;
    for (xui32 i = 0; i < trtest::kInitTrs; i++) {
        BcmITrCTX* c = zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &t);
        ASSERT_NE(c, nullptr) << i;
        if (first == nullptr)
            first = c;
    }
    EXPECT_EQ(zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &t), nullptr);
    EXPECT_EQ(held(), trtest::kInitTrs);
    zoveTrTermCTX(first->mBcsm.mCtxId);
    BcmITrCTX* again = zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &t);
    EXPECT_EQ(again, first);
    EXPECT_EQ(held(), trtest::kInitTrs);
}

// A context ended twice gives its record back once: the second end finds
// its id free and leaves the pool alone, so two new requests get two
// records. Ended again after another context took its record (the one
// given back last is taken first), it leaves that context whole: its slot,
// record, timer and saved message.
TEST_F(ZoveTrCtxTest, ContextEndedTwiceGivesItsRecordOnce)
{
    SipMsgId        m = stored("tr/message.sip");
    SipTpInfo       t = tp();
    BcmITrCTX*      c = zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &t);
    ASSERT_NE(c, nullptr);
    const BcmBcsmId cid = c->mBcsm.mCtxId;
    zoveTrTermCTX(cid);
    zoveTrTermCTX(cid);
    EXPECT_EQ(held(), 0u);
    EXPECT_EQ(store->mTrPool->mGetFreeNum(), store->mTrPool->mGetSize());
    BcmITrCTX* a = zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &t);
    BcmITrCTX* b = zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &t);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    zoveTrTermCTX(a->mBcsm.mCtxId);
    zoveTrTermCTX(b->mBcsm.mCtxId);

    BcmITrCTX* first = zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &t);
    ASSERT_NE(first, nullptr);
    const BcmBcsmId firstId = first->mBcsm.mCtxId;
    zoveTrTermCTX(firstId);
    BcmITrCTX* now = zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &t);
    ASSERT_EQ(now, first) << "the record given back last is taken first";
    const BcmBcsmId nowId = now->mBcsm.mCtxId;
    ASSERT_NE(nowId, firstId);
    zoveTrSaveMsg(now, m);
    now->mBcsm.mTimerId = 0x4242;   // an end cancels it and clears the id
    const SipMsgId saved = now->mSaveMsg;
    ASSERT_NE(saved, 0u);

    zoveTrTermCTX(firstId);
    EXPECT_EQ(zoveTrFindCTX(nowId), now);
    EXPECT_EQ(held(), 1u);
    EXPECT_EQ(store->mTrPool->mGetFreeNum(), store->mTrPool->mGetSize() - 1) << "its record stays out";
    EXPECT_EQ(now->mSaveMsg, saved);
    EXPECT_TRUE(bcmtest::isHeld(saved));
    EXPECT_EQ(now->mBcsm.mTimerId, 0x4242u);
    zoveTrTermCTX(nowId);
    EXPECT_EQ(held(), 0u);
    EXPECT_FALSE(bcmtest::isHeld(saved));
    EXPECT_EQ(store->mTrPool->mGetFreeNum(), store->mTrPool->mGetSize());
}

// The saved copy is the context's own: a second save deletes the first
// copy, a failed copy leaves none, and the end of the context deletes it.
TEST_F(ZoveTrCtxTest, SavedCopyIsReplacedAndEndsWithTheContext)
{
    SipMsgId    m = stored("tr/message.sip");
    SipTpInfo   t = tp();
    BcmITrCTX*  c = zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &t);
    ASSERT_NE(c, nullptr);
    const xui32 base = storedMsgs();

    zoveTrSaveMsg(c, m);
    const SipMsgId first = c->mSaveMsg;
    ASSERT_NE(first, 0u);
    EXPECT_NE(first, m);
    EXPECT_EQ(storedMsgs(), base + 1);

    zoveTrSaveMsg(c, m);
    EXPECT_NE(c->mSaveMsg, 0u);
    EXPECT_FALSE(bcmtest::isHeld(first) && first != c->mSaveMsg) << "the first copy is still held";
    EXPECT_EQ(storedMsgs(), base + 1);

    zoveTrSaveMsg(c, 0);
    EXPECT_EQ(c->mSaveMsg, 0u);
    EXPECT_EQ(storedMsgs(), base);

    zoveTrSaveMsg(c, m);
    EXPECT_EQ(storedMsgs(), base + 1);
    zoveTrTermCTX(c->mBcsm.mCtxId);
    EXPECT_EQ(storedMsgs(), base);
    EXPECT_TRUE(bcmtest::isHeld(m));
}

// Originating: the first P-Asserted-Identity, canonical and without port;
// terminating: the Request-URI, canonical. A failure leaves mPUID empty.
TEST_F(ZoveTrCtxTest, PublicUserIdentityByDirection)
{
    struct Case {
        B_bcsmDir   dir;
        const char* lines;
        bool        ok;
        const char* puid;
    } cases[] = {
        {BCSM_DIR_originate, "P-Asserted-Identity: \"Alice\" <sip:alice@home.test:5061;user=phone>, <tel:+155512>\r\n",
         true, "sip:alice@home.test"},
        {BCSM_DIR_originate, "P-Asserted-Identity: <tel:+15551234>\r\nP-Asserted-Identity: <sip:a2@home.test>\r\n",
         true, "tel:+15551234"},
        {BCSM_DIR_originate, "P-Asserted-Identity: sip:plain@home.test\r\n", true, "sip:plain@home.test"},
        {BCSM_DIR_originate, "", false, ""},
        {BCSM_DIR_originate, "P-Asserted-Identity: no uri here\r\n", false, ""},
        {BCSM_DIR_terminate, "P-Asserted-Identity: <sip:alice@home.test>\r\n", true, "sip:bob@home.test"},
    };
    SipTpInfo t = tp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        SipMsgId   m = stored("tr/message.sip", c.lines);
        BcmITrCTX* ctx = zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &t);
        ASSERT_NE(ctx, nullptr);
        ctx->mBcsm.mBcsmDir = c.dir;
        strcpy(ctx->mPUID, "sip:stale@home.test");
        EXPECT_EQ(zoveTrSavePUID(ctx, m) == uTrue, c.ok);
        EXPECT_STREQ(ctx->mPUID, c.puid);
        zoveTrTermCTX(ctx->mBcsm.mCtxId);
    }
    EXPECT_EQ(zoveTrSavePUID(nullptr, 0), uFalse);
}

// A saved leg carries the context's id as its transaction's user pointer;
// the leg lookups answer by the transaction; ending a leg ends its
// transaction and clears it.
TEST_F(ZoveTrCtxTest, LegsHoldTransactionsThatPointBackAtTheContext)
{
    ASSERT_NO_FATAL_FAILURE(startNode(IpStack::v4));
    ASSERT_EQ(pushFile(dataPath("tr/register.sip"), "127.0.0.2", 5060), sipRtn_OK);
    ASSERT_EQ(pushFile(dataPath("tr/message.sip"), "127.0.0.2", 5060), sipRtn_OK);
    ASSERT_EQ(bcmtest::gAppRecv.size(), 2u);
    const SipTrsId term = bcmtest::gAppRecv[0].trsId, orig = bcmtest::gAppRecv[1].trsId;
    ASSERT_NE(term, orig);
    SipTpInfo  t = tp();
    BcmITrCTX* c = zoveTrAssignNew(BCSM_TYPE_reg, term, bcmtest::gAppRecv[0].msgId, &t);
    ASSERT_NE(c, nullptr);

    zoveTrSaveLeg(c, LEG_TYPE_term, term);
    zoveTrSaveLeg(c, LEG_TYPE_orig, orig);
    zoveTrSaveLeg(c, LEG_TYPE_max, 999);
    for (SipTrsId id : {term, orig}) {
        void* p = nullptr;
        ASSERT_EQ(sipTrsGetTrUserPtr(ent, id, &p), sipRtn_OK);
        EXPECT_EQ(static_cast<BcmBcsmId>(reinterpret_cast<uintptr_t>(p)), c->mBcsm.mCtxId);
    }
    EXPECT_EQ(zoveTrGetTrsId(c, LEG_TYPE_term), term);
    EXPECT_EQ(zoveTrGetTrsId(c, LEG_TYPE_orig), orig);
    EXPECT_EQ(zoveTrGetTrsId(c, LEG_TYPE_max), 0u);
    EXPECT_EQ(zoveTrGetTrsId(nullptr, LEG_TYPE_term), 0u);

    struct Case {
        BcmITrCTX* ctx;
        SipTrsId   trs;
        B_legType  leg;
        B_legType  opp;
    } cases[] = {
        {c, term, LEG_TYPE_term, LEG_TYPE_orig},
        {c, orig, LEG_TYPE_orig, LEG_TYPE_term},
        {c, 999, LEG_TYPE_max, LEG_TYPE_term},
        {c, 0, LEG_TYPE_max, LEG_TYPE_term},
        {nullptr, term, LEG_TYPE_max, LEG_TYPE_max},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.trs);
        EXPECT_EQ(zoveTrGetLegType(k.ctx, k.trs), k.leg);
        EXPECT_EQ(zoveTrGetOppLegType(k.ctx, k.trs), k.opp);
    }

    // The term leg's request, never answered here, gets the stack's 500 and
    // its transaction no longer names the context.
    zoveTrTermLeg(c, LEG_TYPE_term);
    EXPECT_EQ(c->mLegId[LEG_TYPE_term], 0u);
    void* p = &p;
    EXPECT_TRUE(sipTrsGetTrUserPtr(ent, term, &p) != sipRtn_OK || p == nullptr);
    EXPECT_EQ(zoveTrGetLegType(c, 0), LEG_TYPE_max) << "an empty leg holds no transaction";
    zoveTrTermLeg(c, LEG_TYPE_term);
    zoveTrTermLeg(c, LEG_TYPE_max);
    EXPECT_EQ(c->mLegId[LEG_TYPE_orig], orig);
    zoveTrTermLeg(c, LEG_TYPE_orig);
    EXPECT_EQ(c->mLegId[LEG_TYPE_orig], 0u);
    zoveTrTermCTX(c->mBcsm.mCtxId);
}

} // namespace
