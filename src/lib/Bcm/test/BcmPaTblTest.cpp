// The announcement context table: its size, the creator's layout and the
// attacher's wait, and the contexts kept in the slot of their call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "BASE/Util/ULogTally.h"
#include "BASE/Util/UShmHandler.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmPa.h"
#include "UTestSupport.h"

#include "../BcmPaInt.h"

namespace {

// Exercises the announcement context table in a real shared memory segment under a key of its own.
// The fixture builds a blank BcmMain with two clusters, freezes the clock and replaces the wait
// between polling rounds with a counter, so time never passes for real. A test then either lays
// the table out itself through create(), or prepares a raw segment and opens the table as an
// attacher. Contexts are assigned, found and freed through the bcmPa functions, while the manager
// in bcm->mPaMgr is read directly to check the count of used rows.
constexpr key_t kKey = 0x5B0A0401;
constexpr xui8  kClust = 3;
constexpr xui8  kClust2 = 4;
constexpr xui8  kInst = 2;
constexpr xui32 kRows = 10;

// Ids carry the clock's second; the tests make them again to compare.
void stillClock(timeval* tv)
{
    *tv = timeval{1765000000, 0};
}

// Slots count from 1 and rows from 0: with kRows at 10, slots 1 to 10 have a row, while slot 0
// gives uid -1 and slot 11 gives uid 10, both out of range.
BcmBcsmId callId(xi32 slot, xui8 clust = kClust, xui8 inst = kInst)
{
    return bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, clust, inst, slot);
}

class PaTblTest : public ::testing::Test {
protected:
    BcmMain* bcm = nullptr;
    void (*savedSleep)() = nullptr;
    // Static because the sleep hook is a plain function pointer, whose lambda cannot capture the
    // fixture.
    static inline int sSleeps = 0;
    static inline std::function<void()> sOnSleep;

    void SetUp() override
    {
        // Drops a segment left under the key by an aborted run, which could otherwise be attached
        // with stale contents.
        utShmRemove(kKey);
        bcm = bcmMainMakeBlank();
        bcm->mInstID = kInst;
        bcm->mClustNum = 2;
        bcm->mClustInfo[0].mVClustID = kClust;
        bcm->mClustInfo[1].mVClustID = kClust2;
        // With the second fixed, an id made later in a test equals the one stored in the row.
        bcmUtilSetClockFn(stillClock);
        savedSleep = UShmHandler::sSleep;
        sSleeps = 0;
        sOnSleep = nullptr;
        UShmHandler::sSleep = [] {
            sSleeps++;
            if (sOnSleep)
                sOnSleep();
        };
    }
    void TearDown() override
    {
        // Close the table while BcmMain still exists, since its manager is reached through
        // bcm->mPaMgr.
        bcmPaCloseTbl();
        bcmUtilSetClockFn(nullptr);
        bcmMainDropBlank();
        UShmHandler::sSleep = savedSleep;
        // The callback may hold references to locals of the finished test, so it must not outlive
        // it.
        sOnSleep = nullptr;
        utShmRemove(kKey);
    }

    // This process as creator of the table.
    void create(xui32 clusts = 2, xui32 rows = kRows)
    {
        // Instance 0 opens the table as creator and any other attaches. The id is put back
        // afterwards because the ids the tests build carry kInst, and lookups refuse a foreign
        // instance.
        xui8 inst = bcm->mInstID;
        bcm->mInstID = 0;
        ASSERT_TRUE(bcmPaOpenTbl("test", kKey, clusts, rows));
        bcm->mInstID = inst;
    }
};

TEST_F(PaTblTest, SizesFollowTheFamilyLayout)
{
    // Size is 264 + clusters * (168 + 120 * rows): for 2 x 10 that is 264 + 2 * 1368 = 3000, and
    // for 1 x 1 it is 264 + 288 = 552.
    struct Case {
        xui32   clusts, rows;
        xsize_t bytes;
    } cases[] = {
        {2, 10, 3000},
        {1, 1, 552},
        {2, 1000, 264 + 2 * (168 + 120 * 1000)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bcmPaTblSize(c.clusts, c.rows), c.bytes) << c.clusts << " x " << c.rows;
    create();
    // The segment head comes on top of the table.
    EXPECT_EQ(utShmSize(kKey), 3000u + 32u);
}

TEST_F(PaTblTest, AnAttacherWaitsForTheLayoutAndGivesUpAfterSixtyRounds)
{
    // A segment of the right size, never laid out.
    UShmHandler raw;
    // Creates the segment but runs no mInit on it, so the attacher finds the right size and no
    // finished layout.
    ASSERT_TRUE(raw.mOpen(kKey, bcmPaTblSize(2, kRows), uTrue));
    {
        ULogCapture log("patbl", LOG_MIN, MOD_APP);
        EXPECT_FALSE(bcmPaOpenTbl("test", kKey, 2, kRows));
        EXPECT_EQ(sSleeps, 60);
        EXPECT_TRUE(log.has("<test> BCM_PA_MGR Initialize fail. (polling timeout)"));
        // A line per round from one site: the first written, the rest counted.
        EXPECT_TRUE(log.has("<test> : Wait for Initialize. count(1/60) "));
        EXPECT_FALSE(log.has("count(2/60)"));
        // The repeats are only counted until the flush writes their summary: 60 rounds less the
        // one line written leaves 59.
        uLogTallyFlush();
        EXPECT_TRUE(log.has("and 59 more like this in")) << log.text();
        EXPECT_EQ(bcm->mPaMgr, nullptr);
    }
    // Laid out during the third round: the attacher goes on with it.
    sSleeps = 0;
    // A second manager over the same memory plays the creator's part within this process.
    BcmPaMgr creator(raw.mShmPtr, 0, bcmPaTblSize(2, kRows));
    xui32    ids[] = {kClust, kClust2};
    // Runs inside the attacher's own wait, so the layout appears between two of its checks; the
    // count staying at 3 shows that the next check succeeds.
    sOnSleep = [&] {
        if (sSleeps == 3) {
            EXPECT_TRUE(creator.mInit(bcmPaTblSize(2, kRows), 1, kRows, nullptr, nullptr, nullptr, -1, 2, ids,
                                      nullptr, uFalse));
        }
    };
    ASSERT_TRUE(bcmPaOpenTbl("test", kKey, 2, kRows));
    EXPECT_EQ(sSleeps, 3);
    // Assigned through the attached table and then found through the creator's manager, which
    // proves that both work on one segment.
    ASSERT_NE(bcmPaAssignCTX(callId(5, kClust2)), nullptr);
    BcmPaCTX* row = nullptr;
    EXPECT_TRUE(creator.mFind(kClust2, 5, &row));
}

TEST_F(PaTblTest, ASegmentOfAnotherSizeIsRefused)
{
    UShmHandler raw;
    // Eight bytes short of the 3000 the attacher asks for. The instance is still kInst, hence
    // isMaster(0) in the line.
    ASSERT_TRUE(raw.mOpen(kKey, bcmPaTblSize(2, kRows) - 8, uTrue));
    ULogCapture log("patbl", LOG_MIN, MOD_APP);
    EXPECT_FALSE(bcmPaOpenTbl("test", kKey, 2, kRows));
    EXPECT_TRUE(log.has("<test> : Open shared memory fail. key(0x5b0a0401) size(3000) isMaster(0)"));
}

TEST_F(PaTblTest, AContextLivesInTheSlotOfItsCall)
{
    create();
    BcmPaCTX* c = bcmPaAssignCTX(callId(7));
    ASSERT_NE(c, nullptr);
    BcmBcsmId paId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_pa, kClust, kInst, 7);
    EXPECT_EQ(c->mBcsm.mCtxId, paId);
    EXPECT_EQ(c->mBcsm.mBcsmDir, BCSM_DIR_originate);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Null);
    EXPECT_EQ(c->mCallID, callId(7));
    EXPECT_EQ(bcmPaFindCTX(paId), c);
    EXPECT_EQ(bcmPaFindCTXByCallID(callId(7)), c);
    EXPECT_EQ(bcm->mPaMgr->mGetHoldEleNum(kClust), 1u);

    // A second play for the call replaces the context in place.
    c->mFC = FC_no_answer;
    // The same pointer with mFC back at 0 shows the row was cleared and reused, and the count of 1
    // that it was not taken twice.
    BcmPaCTX* again = bcmPaAssignCTX(callId(7));
    ASSERT_EQ(again, c);
    EXPECT_EQ(again->mFC, (B_failCode)0);
    EXPECT_EQ(bcm->mPaMgr->mGetHoldEleNum(kClust), 1u);

    bcmPaTermCTX(c);
    // The pointer stays readable after the release because the row belongs to the table; an id of
    // 0 marks it free.
    EXPECT_EQ(c->mBcsm.mCtxId, 0u);
    EXPECT_EQ(bcm->mPaMgr->mGetHoldEleNum(kClust), 0u);
    EXPECT_EQ(bcmPaFindCTX(paId), nullptr);
}

TEST_F(PaTblTest, LookupsAndAssignmentsThatFail)
{
    create();
    BcmPaCTX* c = bcmPaAssignCTX(callId(2));
    ASSERT_NE(c, nullptr);
    BcmBcsmId paId = c->mBcsm.mCtxId;
    struct Case {
        const char*            name;
        std::function<bool()>  fails;
        const char*            line;
    } cases[] = {
        {"slot 0", [] { return bcmPaAssignCTX(callId(0)) == nullptr; }, "Out of Range uid(-1)"},
        {"slot past the rows", [] { return bcmPaAssignCTX(callId(kRows + 1)) == nullptr; },
         "Out of Range uid(10)"},
        {"unknown cluster", [] { return bcmPaAssignCTX(callId(2, 9)) == nullptr; }, "mPreISet> mGetVClusterIdx(9) fail."},
        {"free row", [] { return bcmPaFindCTXByCallID(callId(3)) == nullptr; }, "ele(3) is Not Used"},
        {"other id in the slot", [&] { return bcmPaFindCTX(paId + (1ull << 32)) == nullptr; }, "is not equal"},
        {"other instance", [] { return bcmPaFindCTXByCallID(callId(2, kClust, 5)) == nullptr; },
         "InstID(5) != MyInstID(2)"},
    };
    for (const Case& k : cases) {
        // A fresh capture per case keeps a line logged by an earlier one from satisfying this
        // check.
        ULogCapture log("patbl", LOG_MIN | LOG_DEB0, MOD_APP);
        EXPECT_TRUE(k.fails()) << k.name;
        EXPECT_TRUE(log.has(k.line)) << k.name << "\n" << log.text();
    }
    // The row the failures met is still the context's.
    EXPECT_EQ(bcmPaFindCTX(paId), c);
    BcmPaCTX* row = nullptr;
    ULogCapture log("patbl", LOG_MIN, MOD_APP);
    // Taking a used row directly is refused, unlike bcmPaAssignCTX, which replaces the context of
    // the same call.
    EXPECT_FALSE(bcm->mPaMgr->mPreISet(kClust, 2, &row));
    EXPECT_STREQ(errorData.string, "Already Used uid(2)");
}

TEST_F(PaTblTest, TheTableIsNeverReportedAndPrintsItsRows)
{
    create();
    for (BcmPaMgr_2_* part : bcm->mPaMgr->mShmVC)
        EXPECT_TRUE(part == nullptr || part->mShmChgNtfyFn == nullptr);
    EXPECT_EQ(bcm->mPaMgr->mHead->mTblId, 0xffffffffu);

    ASSERT_NE(bcmPaAssignCTX(callId(1)), nullptr);
    static xc8 buf[64 * 1024];
    ASSERT_GT(bcm->mPaMgr->mPrint(buf, sizeof(buf), 0), 0u);
    std::string text(buf);
    EXPECT_NE(text.find("<name2(BcmPaMgr,_2_)> Size["), std::string::npos) << text.substr(0, 400);
    BcmPaMgr_2_Ele* row = nullptr;
    // mFindEle counts from 0, so this is the row of call slot 1 assigned above.
    ASSERT_TRUE(bcm->mPaMgr->mShmVC[0]->mFindEle(0, &row));
    ASSERT_GT(row->mPrint(buf, sizeof(buf), 0), 0u);
    text = buf;
    EXPECT_NE(text.find("mIsUsed = "), std::string::npos) << text;
    EXPECT_NE(text.find("(BcmPaCTX)mBase Hex Dump Size =   96"), std::string::npos) << text;
}

} // namespace
