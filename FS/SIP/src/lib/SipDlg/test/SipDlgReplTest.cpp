// The dialog table through the replication client and the daemon stand-in:
// registered before it is laid out, behind the segment's handler head, its
// rows reach the mate's segment on sync.
#include "GssTestUtil.h"

#include <vector>

#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "DlgRouteKit.h"

using namespace gsst;

namespace {

constexpr key_t kActive = 0x5D16A001, kMate = 0x5D16A002;

// The hook has the fixed signature of sAddTbl, so it reaches the test's loop and daemon through
// these. Both must be set before the hook is installed.
Loop* gLoop = nullptr;
Ridu* gRidu = nullptr;

// The registration goes out and is seen by the daemon before the creator
// lays the table out.
Boolean addTblAndWait(GssEntity* e, key_t key, xsize_t size, xptrdiff_t off)
{
    if (!gssAppAddTbl(e, key, size, off))
        return uFalse;
    // If the daemon does not report the pending copy, the hook returns uFalse, just as for a
    // refused registration.
    return gRidu->waitFor("COPY PENDING", 1, gLoop) ? uTrue : uFalse;
}

SipDlgShmParam param(key_t key, GssEntity* gss)
{
    // Both sides share slots, clusters and table ids and differ in key and entity, so their rows
    // have the same layout and can be compared byte for byte.
    SipDlgShmParam p{};
    p.mShmKey = key;
    p.mMaxEleNum = 8;
    p.mUIdTableId = 0x11FF0010;
    p.mHashTableId = 0x11FF0011;
    p.mClustNum = 2;
    p.mClustIDs[0] = 1;
    p.mClustIDs[1] = 2;
    p.mGssEntity = gss;
    return p;
}

SipDlgShmUId_2_Ele* rowOf(SipDlgShm& shm, xui32 vc, xi32 uid)
{
    SipDlgShmUId_2_Ele* e = nullptr;
    SipDlgShmUId_2_*    p = shm.mShmUId->sPart(vc, "test");
    // Uids start at 1 and slots at 0: uid 1 is read from slot 0.
    return p && p->mFindEle((xui32)uid - 1, &e) ? e : nullptr;
}

class SipDlgRepl : public ClientTest {
protected:
    void TearDown() override
    {
        // The daemon object lived in the test body and is already destroyed here, so the hook and
        // the pointer to it must not outlast the test.
        SipDlgShm::sAddTbl = gssAppAddTbl;
        gRidu = nullptr;
        gLoop = nullptr;
        ClientTest::TearDown();
    }
};

TEST_F(SipDlgRepl, MateRowEqualsTheActiveRowAfterSync)
{
    makeStore(0x5D16C201, portParam(47131));
    SipDlgShm      mateShm;
    SipDlgShmParam mp = param(kMate, nullptr);
    ASSERT_EQ(mateShm.mInit(&mp, uTrue), sipRtn_OK);

    char mate[64];
    // Gives 0x5d16a001=0x5d16a002, the active key followed by the mate's.
    snprintf(mate, sizeof(mate), "0x%x=0x%x", (unsigned)kActive, (unsigned)kMate);
    Ridu d({"--mate", mate});
    ASSERT_TRUE(d.waitFor("LISTEN"));
    GssEntity* e = init();
    ASSERT_TRUE(connected(e));
    gRidu = &d;
    gLoop = loop;
    SipDlgShm::sAddTbl = addTblAndWait;

    SipDlgShm      shm;
    SipDlgShmParam p = param(kActive, e);
    ASSERT_EQ(shm.mInit(&p, uTrue), sipRtn_OK);
    EXPECT_FALSE(d.has("COPY FAIL")) << d.all();

    xi32       uid = 0;
    SipDlgCTX* ctx = nullptr;
    ASSERT_TRUE(shm.mShmUId->mPreSet(2, &uid, &ctx));
    ctx->mClean();
    ctx->mDlgId = sipDlgUtilMakeDlgId(2, uid, 0);
    ctx->mDlgState = sipDlgState_Completed;
    snprintf(ctx->mCallID, sizeof(ctx->mCallID), "repl-call@10.0.0.1");
    // A path as long as a dialog keeps, packed: the mate reads it whole.
    std::vector<std::string> path;
    // Carries the packed length from one add to the next; after the loop it is the number of bytes
    // to copy into the record-route set.
    xui32                    used = 0;
    for (xui32 i = 0; i < SIP_DLG_MAX_ROUTE; i++) {
        path.push_back("<sip:ibcf" + std::to_string(i) + ".visited.net:5060;lr>");
        ASSERT_TRUE(sipDlgRouteSetAdd(ctx->mRouteSet, SIP_DLG_ROUTE_ROOM, &used, path.back().c_str(),
                                      (xui32)path.back().size()));
    }
    ctx->mRouteNum = SIP_DLG_MAX_ROUTE;
    memcpy(ctx->mRecRouteSet, ctx->mRouteSet, used);
    ctx->mRecRouteNum = SIP_DLG_MAX_ROUTE;
    // Writing through ctx reports nothing by itself, so the filled row must be reported before the
    // commit.
    ASSERT_TRUE(shm.mShmUId->mSync(2, uid));
    ASSERT_TRUE(gssAppCommit(e));
    ASSERT_TRUE(d.waitFor("MSG CHG_INFO", 1, loop)) << d.all();
    EXPECT_TRUE(d.has("COPY tblId(" + std::to_string(p.mUIdTableId) + ") parts(2)")) << d.all();

    SipDlgShmUId_2_* matePart = mateShm.mShmUId->sPart(2, "test");
    ASSERT_NE(matePart, nullptr);
    d.cmd("sync noflag");
    ASSERT_TRUE(d.waitFor("SYNC done")) << d.all();
    SipDlgShmUId_2_Ele *a = rowOf(shm, 2, uid), *m = rowOf(mateShm, 2, uid);
    ASSERT_TRUE(a && m);
    EXPECT_EQ(memcmp(a, m, sizeof(SipDlgShmUId_2_Ele)), 0);
    EXPECT_EQ(matePart->mHead->mNeedRebuild, uFalse);

    // Unlike the noflag form, this sync marks the mate's part for rebuilding. The wait asks for a
    // second SYNC done, as the first is still in the output.
    d.cmd("sync");
    ASSERT_TRUE(d.waitFor("SYNC done", 2)) << d.all();
    EXPECT_EQ(matePart->mHead->mNeedRebuild, uTrue);
    mateShm.mShmUId->mRebuild(2);
    SipDlgCTX* found = nullptr;
    ASSERT_TRUE(mateShm.mShmUId->mFind(2, uid, &found));
    EXPECT_STREQ(found->mCallID, "repl-call@10.0.0.1");
    SipDlgInfo info{};
    ASSERT_EQ(found->mGetInfo(&info), sipRtn_OK);
    ASSERT_EQ(info.mRouteSetNum, SIP_DLG_MAX_ROUTE);
    for (xui32 i = 0; i < SIP_DLG_MAX_ROUTE; i++)
        EXPECT_EQ(dlgtest::routeAt(info.mRouteSet, i), path[i]) << i;
    // The mate keys the dialog as the active side does.
    SipDlgKey activeKey, mateKey;
    ASSERT_EQ(ctx->mMakeHashKey(&activeKey), sipRtn_OK);
    ASSERT_EQ(found->mMakeHashKey(&mateKey), sipRtn_OK);
    EXPECT_EQ(mateKey.mRouteNum, SIP_DLG_MAX_ROUTE);
    // The whole struct is compared, so bytes behind the used text and routes must match too.
    EXPECT_EQ(memcmp(&activeKey, &mateKey, sizeof(SipDlgKey)), 0);
    EXPECT_EQ(mateShm.mShmUId->mGetHoldEleNum(2), 1u);
    EXPECT_FALSE(d.has("SYNC FAIL")) << d.all();
    EXPECT_FALSE(d.has("CHG FAIL")) << d.all();
    EXPECT_FALSE(d.has("VIOLATION")) << d.all();
}

} // namespace
