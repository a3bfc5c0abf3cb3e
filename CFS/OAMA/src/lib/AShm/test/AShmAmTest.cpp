// The OAMC registration access object, with the places where it differs
// from the alarm class.
#include <gtest/gtest.h>

#include <vector>

#include "CFS/OAMA/AShm/AShmAm.h"
#include "OamShmTestUtil.h"

namespace {

using namespace oamshmtest;

// Each test gets a fresh table from layout, reached through t, while the access objects are made
// inside the tests, so nothing selected in one test carries into the next.
class RegTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        t = layout<RegInfoShmUID>(0, 500);
    }
    void TearDown() override
    {
        // The hook is static and shared by all access objects; left set, it would make inserts
        // fail in the tests that follow.
        SHM_OAMC_REG_INFO::sPreISetFails = nullptr;
        TableTest::TearDown();
    }
    // Returns the index of the record just written. The tests rely on a fresh table filling from
    // index 0 upwards.
    xi32 insert(xui32 blk, xui32 mod, xui32 st = 0)
    {
        SHM_OAMC_REG_INFO o;
        o.blkPhy = blk;
        o.modId = mod;
        o.svcStatus = st;
        EXPECT_EQ(o.mInsert(t), shmRtn_Success);
        return o.mGetRID();
    }
    std::string file() const { return slurp(home.data("OAMC_REG_INFO.data")); }

    RegInfoShmUID* t = nullptr;
};

TEST_F(RegTest, EmptyTable)
{
    SHM_OAMC_REG_INFO o;
    o.blkPhy = 5;
    o.modId = 6;
    LogCapture log;
    EXPECT_EQ(o.mSelect(t), shmRtn_Fail);
    EXPECT_TRUE(log.has("No Data : blkPhy[5], modId[6]"));
    EXPECT_EQ(o.mSelect(t, 7u, 8u), shmRtn_Fail);
    EXPECT_TRUE(log.has("No Data : blkPhy[7], modId[8]"));
    EXPECT_EQ(o.mSelect(t, 7u), shmRtn_Fail);
    EXPECT_TRUE(log.has("No Data : blkPhy[7]"));
    // The cast picks the overload that takes a record index; an unsigned argument such as 7u
    // selects by blkPhy.
    EXPECT_EQ(o.mSelect(t, (xi32)0), shmRtn_Fail);
    EXPECT_TRUE(log.has("No Data : recvIdx [0]"));
    EXPECT_EQ(o.mSelectNext(t), shmRtn_NoData);
    EXPECT_EQ(o.mDeleteAll(t), shmRtn_Fail);
    EXPECT_TRUE(log.has("There is No Data to Delete"));
    EXPECT_EQ(o.writeFile(t), shmRtn_Success);
    EXPECT_EQ(file(), "");
    EXPECT_EQ(o.mGetRID(), -1);
}

TEST_F(RegTest, DeleteAllLeavesEmptyFile)
{
    // All three rounds use the same table, so the second and third also show that a table emptied
    // by mDeleteAll can be filled again.
    for (int n : {2, 4, 500}) {
        SCOPED_TRACE(n);
        for (int i = 0; i < n; i++) {
            RegInfoTYPE r{(xui32)i, 1, 0};
            xi32        uid;
            ASSERT_NE(t->mSet(&uid, &r), nullptr);
        }
        SHM_OAMC_REG_INFO o;
        // Rows set straight into the table bypass mInsert, so the file has to be written
        // explicitly before the delete can be seen to empty it.
        ASSERT_EQ(o.writeFile(t), shmRtn_Success);
        ASSERT_NE(file(), "");
        EXPECT_EQ(o.mDeleteAll(t), shmRtn_Success);
        EXPECT_EQ(t->mHoldNum, 0u);
        EXPECT_EQ(file(), "");
        EXPECT_TRUE(childTakesSemNow());
    }
}

TEST_F(RegTest, PartyModuleUpdatesAndDeletes)
{
    insert(100, 1); // 0
    insert(200, 1); // 1
    insert(100, 2); // 2
    insert(100, 1); // 3
    insert(100, 1); // 4
    SHM_OAMC_REG_INFO o;
    o.svcStatus = 9;
    // Records 0, 3 and 4 match both keys. The object ends on the last one updated, hence index 4.
    ASSERT_EQ(o.mUpdate(t, 100u, 1u), shmRtn_Success);
    EXPECT_EQ(o.mGetRID(), 4);
    std::vector<xui32> st;
    for (xi32 i = 0; i < 5; i++) {
        RegInfoTYPE* r = nullptr;
        ASSERT_TRUE(t->mFind(i, &r));
        st.push_back(r->svcStatus);
    }
    // Record 1 has the module but another blkPhy, and record 2 has the blkPhy but another module,
    // so both keep status 0.
    EXPECT_EQ(st, (std::vector<xui32>{9, 0, 0, 9, 9}));

    ASSERT_EQ(o.mSelect(t, 100u), shmRtn_Success);
    EXPECT_EQ(o.mGetRID(), 0);
    // The search goes on from index 0 and passes over record 1, whose blkPhy is 200. Record 2
    // counts although its module differs, because the select named only blkPhy.
    ASSERT_EQ(o.mSelectNext(t), shmRtn_Success);
    EXPECT_EQ(o.mGetRID(), 2);
    EXPECT_EQ(o.modId, 2u);

    SHM_OAMC_REG_INFO p;
    ASSERT_EQ(p.mSelect(t, (xi32)1), shmRtn_Success);
    EXPECT_EQ(p.blkPhy, 200u);
    EXPECT_EQ(p.mGetRID(), -1); // the select by index leaves it
    ASSERT_EQ(o.mDelete(t, 100u), shmRtn_Success); // every module of the party
    EXPECT_EQ(t->mHoldNum, 1u);
    EXPECT_TRUE(t->mIsUsed(1));
    // Record 1 has module 1, so the pair 200 and 7 matches nothing and the record is still there
    // for the next delete.
    EXPECT_EQ(o.mDelete(t, 200u, 7u), shmRtn_Fail);
    EXPECT_EQ(o.mDelete(t, 200u, 1u), shmRtn_Success);
}

// Answers uTrue whatever index it is given, which mInsert takes as a failed pre-set.
Boolean failFirst(xi32)
{
    return uTrue;
}

TEST_F(RegTest, InsertHasNoSecondTry)
{
    insert(1, 1);
    SHM_OAMC_REG_INFO::sPreISetFails = failFirst;
    SHM_OAMC_REG_INFO o;
    LogCapture        log;
    EXPECT_EQ(o.mInsert(t), shmRtn_Fail);
    // Record 0 is taken, so index 1 is the slot tried, and no other slot follows it.
    EXPECT_TRUE(log.has("mPreISet Fail IDX : [1]"));
    EXPECT_EQ(t->mHoldNum, 1u);
    EXPECT_TRUE(childTakesSemNow());
    SHM_OAMC_REG_INFO::sPreISetFails = nullptr;

    // Adds 499 rows to the one already held, filling all 500 places, so the next insert fails with
    // a different log text.
    for (int i = 1; i < 500; i++) {
        RegInfoTYPE r{};
        xi32        uid;
        ASSERT_NE(t->mSet(&uid, &r), nullptr);
    }
    log.clear();
    EXPECT_EQ(o.mInsert(t), shmRtn_Fail);
    EXPECT_TRUE(log.has("mPreSet Fail"));
    EXPECT_TRUE(childTakesSemNow());
}

TEST_F(RegTest, GoldenFile)
{
    insert(0x8001E703u, 512, 1);
    insert(0x0701E703u, 516, 0);
    // No writeFile call is needed here, since mInsert has already written the file.
    EXPECT_EQ(file(), slurp(ZOVE_TEST_DATA_DIR "/reg_golden.data"));
    SHM_OAMC_REG_INFO o;
    LogCapture        log;
    EXPECT_EQ(o.mCreateTable(t), shmRtn_Success);
    EXPECT_EQ(log.count("Find idx("), 2);
}

} // namespace
