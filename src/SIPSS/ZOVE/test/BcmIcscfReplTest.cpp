// The I-CSCF's call table through the replication client and the daemon
// stand-in: every change of a row reaches the daemon with the table id and
// the row index, and the standby's part the daemon's sync writes is counted
// again by mRebuild.
#include "GssTestUtil.h"

#include "SIPSS/ZOVE/BcmIcscfCtx.h"

using namespace gsst;

namespace {

constexpr key_t kActive = 0x1C5CD001, kMate = 0x1C5CD002;
constexpr xui32 kClust = 4;
constexpr xi32  kTblId = (0x12 << 24) | 0xff0004;

BcmIcscfParam param(key_t key, GssEntity* gss)
{
    BcmIcscfParam p{};
    p.mMaxCallNum = 8;
    p.mShmKey = (xui32)key;
    p.mCallTblId = kTblId;
    p.mClustNum = 1;
    p.mClustIDs[0] = kClust;
    p.mIsMaster = uTrue;
    p.mGssEntity = gss;
    return p;
}

class IcscfRepl : public ClientTest {
protected:
    void SetUp() override
    {
        utShmRemove(kActive);
        utShmRemove(kMate);
    }
    void TearDown() override
    {
        delete mActive;
        delete mMate;
        ClientTest::TearDown();
        utShmRemove(kActive);
        utShmRemove(kMate);
    }
    BcmIcscfCtxMgr* mActive = nullptr;
    BcmIcscfCtxMgr* mMate = nullptr;
};

std::string chgText(GenShmOp op, xui32 idx)
{
    GenShmChgInfo c = chg((xui32)kTblId, kClust, op, idx);
    return genShmChgInfo2Str(&c);
}

TEST_F(IcscfRepl, RowsReachTheDaemonAndTheStandbyRebuildsWhatItWrote)
{
    makeStore(0x1C5CD201, portParam(47181));
    BcmIcscfParam mp = param(kMate, nullptr);
    mMate = new BcmIcscfCtxMgr(&mp);
    ASSERT_TRUE(mMate->mIsValid);
    char map[64];
    snprintf(map, sizeof(map), "0x%x=0x%x", (unsigned)kActive, (unsigned)kMate);
    Ridu d({"--mate", map});
    ASSERT_TRUE(d.waitFor("LISTEN"));
    GssEntity* e = init();
    ASSERT_TRUE(connected(e));
    BcmIcscfParam ap = param(kActive, e);
    mActive = new BcmIcscfCtxMgr(&ap);
    ASSERT_TRUE(mActive->mIsValid);
    char tbl[96];
    snprintf(tbl, sizeof(tbl), "shmKey(0x%08x) size(%lu) tblOffset(0)", (unsigned)kActive,
             (unsigned long)mActive->mCallMgrSize);

    // Rows taken, then each reported again, then one freed: the client
    // drops a notice that repeats the one before it.
    BcmICallCtxMgr* t = mActive->mCallMgr;
    xi32            ids[4] = {};
    for (xi32& id : ids) {
        BcmICallCTX* ctx = nullptr;
        ASSERT_TRUE(t->mPreSet(kClust, &id, &ctx));
        snprintf(ctx->mCallingURI, sizeof(ctx->mCallingURI), "sip:caller%d@example.com", id);
    }
    for (xi32 id : ids)
        ASSERT_TRUE(t->mSync(kClust, id));
    ASSERT_TRUE(t->mReset(kClust, ids[1]));
    ASSERT_TRUE(gssAppCommit(e));
    auto records = [&] {
        unsigned n = 0;
        for (auto& l : d.with("MSG CHG_INFO"))
            n += parseMsg(l).cnt;
        return n;
    };
    loop->pumpUntil([&] { return records() >= 9; });
    ASSERT_EQ(records(), 9u) << d.all();
    // Registered before its layout, the table is copied when it is complete
    // (at once, or before the first changes).
    EXPECT_NE(d.all().find(tbl), std::string::npos) << d.all();
    EXPECT_EQ(d.count("COPY tblId"), 1) << d.all();
    std::string all;
    for (auto& l : d.with("MSG CHG_INFO"))
        all += l + "\n";
    for (xi32 id : ids) {
        EXPECT_NE(all.find(chgText(genShmOp_Set, (xui32)id - 1)), std::string::npos) << id << all;
        EXPECT_NE(all.find(chgText(genShmOp_Update, (xui32)id - 1)), std::string::npos) << id << all;
    }
    EXPECT_NE(all.find(chgText(genShmOp_Reset, (xui32)ids[1] - 1)), std::string::npos) << all;
    EXPECT_FALSE(d.has("CHG FAIL")) << all;
    EXPECT_FALSE(d.has("VIOLATION")) << all;

    // The daemon writes the standby's rows with the rebuild mark: the count
    // and the free-row cursor follow only after mRebuild.
    d.cmd("sync");
    ASSERT_TRUE(d.waitFor("SYNC done")) << d.all();
    EXPECT_FALSE(d.has("SYNC FAIL")) << d.all();
    BcmICallCtxMgr* m = mMate->mCallMgr;
    BcmICallCTX*    ctx = nullptr;
    ASSERT_TRUE(m->mFind(kClust, ids[3], &ctx));
    EXPECT_STREQ(ctx->mCallingURI, "sip:caller4@example.com");
    EXPECT_EQ(m->mGetHoldEleNum(kClust), 0u);
    ASSERT_TRUE(m->mRebuild(kClust));
    EXPECT_EQ(m->mGetHoldEleNum(kClust), 3u);
    EXPECT_NE(m->sPart(kClust, "test")->mHead->mNeedRebuild, uTrue);
    xi32 next = 0;
    ASSERT_TRUE(m->mPreSet(kClust, &next, &ctx));
    EXPECT_EQ(next, 5);
}

} // namespace
