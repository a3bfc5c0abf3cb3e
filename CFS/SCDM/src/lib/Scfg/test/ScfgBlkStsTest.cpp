/*
 * Checks the block-status table of the configuration segment, first from one process and then from
 * two. Each test has a Zure create the segment on the same key and remove it at the end, so the
 * tests cannot run side by side. Rows go in through the manager's calls, while raw() gives a
 * second mapping through which a test moves the table's bound or takes its lock. Forked children
 * leave by _exit or a signal, so their copy of the Zure is not destroyed and the parent's segment
 * stays.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include "ScfgTestUtil.h"

using namespace scfgtest;

namespace {

constexpr key_t kKeyBlkSts = 0x5C0F0201;
// Byte offset of the block-status table from the segment start. It depends on the size of the
// tables before it, so a layout change must be carried over here or the raw casts below hit other
// data.
constexpr xui32 kBlkStsAt = 0x48AC00;

} // namespace

TEST(ScfgBlkSts, WholeRecordWriter)
{
    Zure z(kKeyBlkSts);
    ASSERT_TRUE(z.ok);
    CfgSHMMng& m = z.mng;
    IpcID      id = ipcId(1, 12, 0);
    BlkSts     s = blkSts(id, "ZOVE");
    s.mBlkSts = BLK_NORM_STS;
    ASSERT_TRUE(m.mSetBlkSts(s, uFalse));
    BlkSts other = blkSts(ipcId(1, 12, 1), "ZOVE");
    ASSERT_TRUE(m.mSetBlkSts(other, uFalse));

    LogCapture log;
    // With uFalse the writer refuses an instance that already has a row and leaves that row as it
    // was. The logged ID packs host, block and instance: 1, 12 and 0 give 0x00010c00.
    s.mBlkSts = BLK_FAIL_STS;
    EXPECT_FALSE(m.mSetBlkSts(s, uFalse));
    EXPECT_EQ(err(), "Already Used idx(0)");
    EXPECT_TRUE(log.has("[ERR][mSetBlkSts][FAIL][ID 0x00010c00 SET]"));
    BlkSts got{};
    ASSERT_TRUE(m.mGetBlkSts(id, &got));
    EXPECT_EQ(got.mBlkSts, BLK_NORM_STS);

    ASSERT_TRUE(m.mSetBlkSts(s, uTrue));
    ASSERT_TRUE(m.mGetBlkSts(id, &got));
    EXPECT_EQ(got.mBlkSts, BLK_FAIL_STS);
    xui32 hold = 0, maxId = 0;
    ASSERT_TRUE(m.mGetMaxHoldNum(CFGSHM_BLK_STS, &hold));
    ASSERT_TRUE(m.mGetMaxEleID(CFGSHM_BLK_STS, &maxId));
    // Replacing a row adds none. Two instances fill slots 0 and 1, and the bound is one past the
    // highest used slot, so both numbers are 2.
    EXPECT_EQ(hold, 2u);
    EXPECT_EQ(maxId, 2u);

    // A free slot below the bound.
    BlkStsList* t = reinterpret_cast<BlkStsList*>(z.raw() + kBlkStsAt);
    // Slot 6 keeps the bound at 7 once slot 5 is emptied, so reading slot 5 passes the range check
    // and fails because the slot is free.
    ASSERT_TRUE(t->mISet(&other, 5));
    ASSERT_TRUE(t->mReset(5) == uTrue);
    ASSERT_TRUE(t->mISet(&other, 6));
    EXPECT_FALSE(m.mGetBlkSts((xui32)5, &got));
    EXPECT_TRUE(log.has("[ERR][mGetBlkSts][IDX: 5][ DON'T FIND]"));

    // A header bound beyond the capacity stops the writer.
    t->mMaxEleId = SCFG_BLK_STS_MAX + 1;
    EXPECT_FALSE(m.mSetBlkSts(s, uTrue));
    EXPECT_TRUE(log.has("OVERFLOW MAX BLOCK INSTANCE NUMBER"));
    // This index equals the capacity but is below the damaged bound, so a comparison with the
    // bound alone would let it through.
    EXPECT_FALSE(m.mGetBlkSts((xui32)SCFG_BLK_STS_MAX, &got));
    t->mMaxEleId = 7;
    z.unmapRaw();
}

// The process manager changes its fields of a row while the instance
// updates its own: each update re-reads the row under the lock, so neither
// side's change is lost.
TEST(ScfgBlkSts, OwnFieldsUpdateKeepsTheOtherSidesChange)
{
    constexpr int kRounds = 2000;
    Zure          z(kKeyBlkSts);
    ASSERT_TRUE(z.ok);
    IpcID id = ipcId(1, 12, 0);
    ASSERT_TRUE(z.mng.mSetBlkSts(blkSts(id, "ZOVE"), uTrue));

    pid_t pid = fork();
    if (pid == 0) {
        CfgSHMMng pm;
        if (!pm.mOpenSHM(CFGDA_APP_MODE))
            _exit(1);
        BlkSts v{};
        for (int i = 1; i <= kRounds; i++) {
            v.mLogLevel = 0x3F0000u + (xui32)i;
            v.mBlkSts = i % 2 ? BLK_ALVE_STS : BLK_NORM_STS;
            // The mask names the fields taken from v. The zero mStamp in this v must not reach the
            // row, or the parent's count would be lost.
            if (!pm.mUpdateBlkSts(id, v, CFG_BLKSTS_LOGLEVEL | CFG_BLKSTS_BLKSTS))
                _exit(2);
        }
        _exit(0);
    }
    CfgSHMMng me;
    ASSERT_TRUE(me.mOpenSHM(CFGDA_APP_MODE));
    BlkSts v{};
    BlkSts after{};
    for (int i = 1; i <= kRounds; i++) {
        v.mComp = uTrue;
        v.mStamp = (xui32)i;
        ASSERT_TRUE(me.mUpdateBlkSts(id, v, CFG_BLKSTS_COMP | CFG_BLKSTS_STAMP, &after));
        EXPECT_EQ(after.mStamp, (xui32)i);
    }
    ASSERT_EQ(waitExit(pid), 0);
    BlkSts row{};
    ASSERT_TRUE(me.mGetBlkSts(id, &row));
    EXPECT_EQ(row.mComp, uTrue);
    EXPECT_EQ(row.mStamp, (xui32)kRounds);
    EXPECT_EQ(row.mLogLevel, 0x3F0000u + kRounds);
    // The last round, 2000, is even, so the child's final status is BLK_NORM_STS.
    EXPECT_EQ(row.mBlkSts, BLK_NORM_STS);
    EXPECT_STREQ(row.mName, "ZOVE");

    // Text fields stay terminated whatever the caller passes.
    memset(v.mVersion, 'x', sizeof(v.mVersion));
    ASSERT_TRUE(me.mUpdateBlkSts(id, v, CFG_BLKSTS_VERSION, &after));
    EXPECT_EQ(strlen(after.mVersion), 63u);
    // Instance 9 has no row, and an update does not create one.
    EXPECT_FALSE(me.mUpdateBlkSts(ipcId(1, 12, 9), v, CFG_BLKSTS_STAMP));
    me.mCloseSHM();
}

// A writer killed while holding the block-status lock does not block the
// next one, which logs the take-over.
TEST(ScfgBlkSts, DeadLockHolderIsRecovered)
{
    Zure z(kKeyBlkSts);
    ASSERT_TRUE(z.ok);
    IpcID id = ipcId(1, 12, 0);
    ASSERT_TRUE(z.mng.mSetBlkSts(blkSts(id, "ZOVE"), uTrue));
    int   sync[2];
    ASSERT_EQ(pipe(sync), 0);
    pid_t pid = fork();
    if (pid == 0) {
        BlkStsList* t = reinterpret_cast<BlkStsList*>(z.raw() + kBlkStsAt);
        if (!t->mLock())
            _exit(1);
        (void)!write(sync[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    // The child writes its byte after mLock() succeeded, so the kill below strikes while the lock
    // is held.
    ASSERT_EQ(read(sync[0], &c, 1), 1);
    kill(pid, SIGKILL);
    waitExit(pid);
    close(sync[0]);
    close(sync[1]);

    LogCapture log;
    BlkSts     v{};
    v.mStamp = 9;
    ASSERT_TRUE(z.mng.mUpdateBlkSts(id, v, CFG_BLKSTS_STAMP));
    EXPECT_TRUE(log.has("[ERR][mUpdateBlkSts]mMutex.mLock() recovered the lock of a dead holder"));
    ASSERT_TRUE(z.mng.mSetBlkSts(blkSts(ipcId(1, 12, 1), "ZOVE"), uTrue));
    z.unmapRaw();
}
