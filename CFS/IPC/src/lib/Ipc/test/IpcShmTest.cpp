// The messaging segment as other programs see it: layout by raw offsets,
// key choice, and a reader and the manager in two processes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CFS/IPC/Ipc/IpcShm.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "IpcTestUtil.h"

using namespace ipctest;

namespace {

// Checks the shared memory segment that IpcShm opens, both through the view's own tables and by
// raw byte offsets from a second attach. The manager role (IpcEntityChoice_IPCSM) lays out and
// clears the tables when it opens; the application role leaves a fresh segment zeroed and sees
// what a manager writes later. The tests share key 61441, which the log lines print as 0xf001,
// except where a store row supplies another. Each test frees that key before it opens a view, so
// they cannot run alongside each other or another user of the key.
constexpr key_t kDefKey = 61441;

// Frees the key at the start too, so that a segment left by an aborted run cannot lend its size or
// contents to the test. Declare it before the views: locals are destroyed in reverse order, so the
// views go first and the removal comes last.
struct RemoveAtEnd {
    explicit RemoveAtEnd(key_t k) : key(k) { removeSeg(k); }
    ~RemoveAtEnd() { removeSeg(key); }
    key_t key;
};

TEST(IpcShm, ManagerLayoutReadFromOutside)
{
    RemoveAtEnd rm(kDefKey);
    IpcShm      v(nullptr, IpcEntityChoice_IPCSM, phId(3, 12, 0));
    ASSERT_TRUE(v.mIsValid);
    EXPECT_EQ(v.mTotalShmSize, 8203872u);
    EXPECT_EQ(v.mRetryTimerID, 0u);

    size_t size = 0;
    int    mode = 0;
    ASSERT_TRUE(segInfo(kDefKey, &size, &mode));
    EXPECT_EQ(size, 8203872u);
    EXPECT_EQ(mode, 0660);

    // A second attach of its own, as another program would look.
    int   id = shmget(kDefKey, 0, 0);
    // shmat reports failure as (void*)-1 and not as null, hence the comparison below. With
    // SHM_RDONLY a stray write through raw would fault instead of changing the tables.
    xc8*  raw = static_cast<xc8*>(shmat(id, nullptr, SHM_RDONLY));
    ASSERT_NE(raw, reinterpret_cast<xc8*>(-1));
    EXPECT_EQ(rd<xui32>(raw, 120), 253u);   // host slots
    EXPECT_EQ(rd<xui32>(raw, 116), 152u);   // record size
    EXPECT_EQ(rd<xui32>(raw, 128), 1u);     // mMaxEleId
    EXPECT_EQ(rd<xi64>(raw, 144), 168);     // offset list
    // The offset list has 253 entries of 8 bytes, so slot 0 starts at 168 + 2024 = 2192. A slot
    // takes 160 bytes, 8 more than its record, and the table ends at 2192 + 253 * 160 = 42672, the
    // base of the next one.
    EXPECT_EQ(rd<xi64>(raw, 152), 2192);    // slot 0
    EXPECT_EQ(rd<xi64>(raw, 168 + 8 * 252), 2192 + 252 * 160);
    // Here the slots start at 42672 + 168 + 15 * 8 = 42960 and lie 18232 bytes apart. The end,
    // 42960 + 15 * 18232 = 316440, is the base of the first hash table.
    EXPECT_EQ(rd<xui32>(raw, 42672 + 120), 15u);
    EXPECT_EQ(rd<xui32>(raw, 42672 + 116), 18224u);
    // In both rows m is four times p (268 = 4 * 67, 64772 = 4 * 16193), and that 4 is itself read
    // at offset 184. The k values are the key lengths passed to the lookups and inserts further
    // down.
    struct Hash {
        size_t at;
        xui32  m, p, k;
    } hashes[] = {{316440, 268, 67, 2}, {366240, 64772, 16193, 4}};
    for (const Hash& h : hashes) {
        EXPECT_EQ(rd<xui32>(raw, h.at + 116), h.m);
        EXPECT_EQ(rd<xui32>(raw, h.at + 120), 0u);  // held
        EXPECT_EQ(rd<xi32>(raw, h.at + 124), -1);   // mLastUsedKey
        EXPECT_EQ(rd<xui32>(raw, h.at + 168), h.k);
        EXPECT_EQ(rd<xui32>(raw, h.at + 172), 8u);
        EXPECT_EQ(rd<xui32>(raw, h.at + 176), 1u);  // light key for both
        EXPECT_EQ(rd<xui32>(raw, h.at + 180), h.p);
        EXPECT_EQ(rd<xui32>(raw, h.at + 184), 4u);
    }
    // Two runs of 268 * 8 = 2144 bytes follow the start at 216, giving 2360 and 4504. Then 67
    // entries of 4 bytes end at 4772, rounded up to 4776 for 8-byte alignment. The rest of the
    // 49800 bytes is room for 268 slots of 168.
    EXPECT_EQ(rd<xi64>(raw, 316440 + 136), 216);
    EXPECT_EQ(rd<xi64>(raw, 316440 + 144), 2360);
    EXPECT_EQ(rd<xi64>(raw, 316440 + 152), 4504);
    EXPECT_EQ(rd<xi64>(raw, 316440 + 160), 4776);
    EXPECT_EQ(rd<xi64>(raw, 316440 + 192), 4504);
    EXPECT_EQ(rd<xui64>(raw, 316440 + 128), 49800u);
    // The same sums with the larger counts: 216 + 2 * 8 * 64772 = 1036568, and 4 * 16193 more
    // gives 1101340, rounded up to 1101344.
    EXPECT_EQ(rd<xi64>(raw, 366240 + 152), 1036568);
    EXPECT_EQ(rd<xi64>(raw, 366240 + 160), 1101344);
    // This is the last of the 16193 entries. A fresh segment is all zeros, so -1 here shows that
    // the fill ran to the end of the list.
    EXPECT_EQ(rd<xi32>(raw, 366240 + 1036568 + 4 * 16192), -1);

    // Own host INIT, every other slot NULL, nothing in use anywhere.
    int used = 0, init = 0, other = 0;
    for (int i = 0; i < 253; i++) {
        size_t slot = 2192 + (size_t)i * 160;
        used += rd<xi32>(raw, slot) != 0;
        // The in-use flag takes the first 4 bytes of a slot, and the state sits at byte 84 of the
        // record behind it. Slot 3 belongs to the host the view was opened with: its state is INIT
        // while its flag is still 0.
        xi32 st = rd<xi32>(raw, slot + 4 + 84);
        if (i == 3)
            init += st == IpcHostState_INIT;
        else
            other += st != IpcHostState_NULL;
    }
    for (int i = 0; i < 15; i++)
        used += rd<xi32>(raw, 42960 + (size_t)i * 18232) != 0;
    for (int i = 0; i < 268; i++)
        used += rd<xi32>(raw, 316440 + 216 + (size_t)i * 8) != 0;
    EXPECT_EQ(used, 0);
    EXPECT_EQ(init, 1);
    EXPECT_EQ(other, 0);
    shmdt(raw);
}

TEST(IpcShm, KeyFromTheStoreOrTheDefault)
{
    LogCapture log;
    {
        RemoveAtEnd rm(kDefKey);
        IpcShm      v(nullptr, IpcEntityChoice_App, phId(1, 1, 0));
        EXPECT_TRUE(v.mIsValid);
        EXPECT_EQ(v.mKey, 61441u);
        EXPECT_TRUE(log.has("<IpcShm::mReadShmKeys> ipcUtilReadShmKey(IPC_SHMKEY) Fail"));
        EXPECT_TRUE(log.has("<IpcShm::mReadShmKeys> Using Default SHMKEY(61441)"));
    }

    // A store with an "IPC_SHMKEY" row.
    constexpr key_t kStore = 0x1C0F0201;
    constexpr key_t kRow = 0x1C0F0202;
    char            b[32];
    snprintf(b, sizeof(b), "0x%x", (unsigned)kStore);
    // Must be set before the store is opened. The messaging key is then found in two steps:
    // 0x1C0F0201 leads to the store, and its IPC_SHMKEY row holds 0x1C0F0202.
    setenv(SCFG_SHMKEY_ENV, b, 1);
    {
        CfgSHMMng zure;
        ASSERT_TRUE(zure.mOpenSHM(CFGDA_ZURE_MODE));
        ShmKeyInfo ki{};
        ki.mKey = kRow;
        snprintf(ki.mName, sizeof(ki.mName), "IPC_SHMKEY");
        ASSERT_TRUE(zure.mSetShmKeyInfo(ki, uFalse));
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
        // The first block logged the default-key line, so without this the check for its absence
        // below would fail.
        log.clear();
        {
            RemoveAtEnd rm(kRow);
            IpcShm      v(nullptr, IpcEntityChoice_App, phId(1, 1, 0));
            EXPECT_TRUE(v.mIsValid);
            EXPECT_EQ(v.mKey, (xui32)kRow);
            EXPECT_FALSE(log.has("Using Default SHMKEY"));
        }
        scfgClose();
        zure.mCloseSHM();
    }
    removeSeg(kStore);
    unsetenv(SCFG_SHMKEY_ENV);
}

TEST(IpcShm, ReaderFirstThenManagerInAChild)
{
    LogCapture  log;
    RemoveAtEnd rm(kDefKey);
    IpcShm      app(nullptr, IpcEntityChoice_App, phId(3, 12, 0));
    ASSERT_TRUE(app.mIsValid);
    size_t size = 0;
    int    mode = 0;
    // An application view that finds no segment makes one of the full size, so the manager may
    // start second.
    ASSERT_TRUE(segInfo(kDefKey, &size, &mode));
    EXPECT_EQ(size, 8203872u);
    bool zero = true;
    // Samples one byte in every 4096, about two thousand reads instead of eight million, and stops
    // at the first that is not zero.
    for (size_t i = 0; i < size && zero; i += 4096)
        zero = app.mShm[i] == 0;
    EXPECT_TRUE(zero);

    // Nothing laid out yet: every find and lookup fails cleanly.
    IpcHostInfo* h = nullptr;
    // The table is still all zeros and reports a bound of 0, so even index 0 is refused below.
    EXPECT_FALSE(app.mShmHostInfoArray->mFind(3, &h));
    EXPECT_STREQ(errorData.string, "out of boundary (3)/(0)");
    IpcRdmInfo* r = nullptr;
    EXPECT_FALSE(app.mShmRdmInfoArray->mFind(0, &r));
    EXPECT_STREQ(errorData.string, "out of boundary (0)/(0)");
    IpcLBlkInfoKey lk{12, 0};
    IpcLBlkInfo*   lb = nullptr;
    EXPECT_FALSE(app.mShmLBlkInfoHash->mLookup(&lk, 2, &lb));
    IpcPhysicalID gk = phId(3, 12, 0);
    IpcGBlkInfo*  gb = nullptr;
    EXPECT_FALSE(app.mShmGBlkInfoHash->mLookup(&gk, 4, &gb));

    // Failed gtest checks in a forked child would not reach the parent's results, so each step has
    // its own exit code. A child ended by a signal gives 100 plus the signal number.
    int rc = inChild([] {
        IpcShm mgr(nullptr, IpcEntityChoice_IPCSM, phId(3, 0, 0));
        if (!mgr.mIsValid)
            return 1;
        IpcHostInfo hi{};
        hi.mHostID = 3;
        hi.mState = IpcHostState_AVAIL;
        if (mgr.mShmHostInfoArray->mISet(&hi, 3) == nullptr)
            return 2;
        IpcLBlkInfo    li{};
        IpcLBlkInfoKey key{12, 0};
        li.mPhID = phId(3, 12, 0);
        li.mState = IpcBlkState_ACTIVE;
        if (mgr.mShmLBlkInfoHash->mInsert(&key, 2, &li) == nullptr)
            return 3;
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(log.has("<IpcShm::mCreateShms> mKey has already created, key(0xf001)"));

    // The view was opened before anything was laid out and is not opened again: it reads the
    // child's writes straight from the shared pages.
    ASSERT_TRUE(app.mShmHostInfoArray->mFind(3, &h));
    EXPECT_EQ(h->mState, IpcHostState_AVAIL);
    ASSERT_TRUE(app.mShmLBlkInfoHash->mLookup(&lk, 2, &lb));
    EXPECT_EQ(lb->mState, IpcBlkState_ACTIVE);
    EXPECT_EQ(lb->mPhID.mGetBlkID(), 12);

    // A manager's start clears every table.
    {
        // This start already clears the child's host and block entries. The two tables the child
        // left alone are filled here, so that the next start has something to clear in them.
        IpcShm mgr(nullptr, IpcEntityChoice_IPCSM, phId(3, 0, 0));
        ASSERT_TRUE(mgr.mIsValid);
        IpcGBlkInfo gi{};
        gi.mPhID = gk;
        ASSERT_NE(mgr.mShmGBlkInfoHash->mInsert(&gk, 4, &gi), nullptr);
        IpcRdmInfo ri{};
        ASSERT_NE(mgr.mShmRdmInfoArray->mISet(&ri, 2), nullptr);
    }
    {
        IpcShm mgr(nullptr, IpcEntityChoice_IPCSM, phId(3, 0, 0));
        ASSERT_TRUE(mgr.mIsValid);
    }
    EXPECT_FALSE(app.mShmHostInfoArray->mFind(3, &h));
    EXPECT_FALSE(app.mShmRdmInfoArray->mFind(2, &r));
    EXPECT_FALSE(app.mShmLBlkInfoHash->mLookup(&lk, 2, &lb));
    EXPECT_FALSE(app.mShmGBlkInfoHash->mLookup(&gk, 4, &gb));
    EXPECT_EQ(app.mShmLBlkInfoHash->mHoldNum, 0u);
}

TEST(IpcShm, SegmentTooSmallMakesTheViewInvalid)
{
    LogCapture  log;
    RemoveAtEnd rm(kDefKey);
    // One byte less than needed. shmget refuses a size above that of the existing segment, and
    // Linux compares the bytes asked for, not whole pages.
    ASSERT_GE(shmget(kDefKey, 8203871, IPC_CREAT | 0600), 0);
    for (IpcEntityChoice role : {IpcEntityChoice_App, IpcEntityChoice_IPCSM}) {
        IpcShm v(nullptr, role, phId(1, 1, 0));
        EXPECT_FALSE(v.mIsValid);
        EXPECT_EQ(v.mShm, nullptr);
    }
    EXPECT_TRUE(log.has("<ipcShmOpenShms> uShmOpen(mKey0x0000f001,8203872) Fail"));
    EXPECT_TRUE(log.has("<IpcShm::IpcShm> mOpenShms() Fail"));
}

TEST(IpcShm, DeleteRemovesTheSegment)
{
    LogCapture  log;
    RemoveAtEnd rm(kDefKey);
    IpcShm      v(nullptr, IpcEntityChoice_IPCSM, phId(1, 1, 0));
    ASSERT_TRUE(v.mIsValid);
    EXPECT_TRUE(log.has("uShmCreate(mKeyInfo,0xf001,8203872)="));
    // The view is still attached here. IPC_RMID frees the key at once, while the memory lasts
    // until the last detach, so segInfo finds nothing even though v is alive.
    EXPECT_TRUE(v.mDeleteShms());
    EXPECT_TRUE(log.has("<ipcsmUtilDelShms> uShmDelete(IPC_SHM,0xf001) ssize(8203872) OK"));
    size_t size;
    int    mode;
    EXPECT_FALSE(segInfo(kDefKey, &size, &mode));
}

// The manager deletes the segment when it ends and makes a new one when it
// starts again: a reader left on the removed one moves to the new one, once,
// and not before one stands under the key.
TEST(IpcShm, ReaderFollowsTheSegmentMadeAnew)
{
    LogCapture  log;
    RemoveAtEnd rm(kDefKey);
    IpcShm      app(nullptr, IpcEntityChoice_App, phId(3, 12, 0));
    ASSERT_TRUE(app.mIsValid);
    EXPECT_FALSE(app.mReattachIfRemoved());
    const xi32  first = app.mShmID;
    IpcHostInfo hi{};
    hi.mHostID = 3;
    hi.mState = IpcHostState_AVAIL;
    {
        IpcShm mgr(nullptr, IpcEntityChoice_IPCSM, phId(3, 0, 0));
        ASSERT_TRUE(mgr.mIsValid);
        // Equal ids prove that the manager took over the reader's segment, so deleting it below
        // pulls the key from under the reader.
        ASSERT_EQ(mgr.mShmID, first);
        ASSERT_NE(mgr.mShmHostInfoArray->mISet(&hi, 3), nullptr);
        EXPECT_FALSE(mgr.mReattachIfRemoved());
        ASSERT_TRUE(mgr.mDeleteShms());
    }
    // Nothing under the key yet: the view keeps what it reads.
    EXPECT_FALSE(app.mReattachIfRemoved());
    IpcHostInfo* h = nullptr;
    ASSERT_TRUE(app.mShmHostInfoArray->mFind(3, &h));
    EXPECT_EQ(h->mState, IpcHostState_AVAIL);

    IpcShm mgr(nullptr, IpcEntityChoice_IPCSM, phId(3, 0, 0));
    ASSERT_TRUE(mgr.mIsValid);
    // The reader's attach keeps the removed segment alive and its id taken, so the new segment
    // must get another one.
    ASSERT_NE(mgr.mShmID, first);
    // Differs from the AVAIL left in the old segment, so the state read after the move tells which
    // segment the reader is on.
    hi.mState = IpcHostState_INCOMP;
    ASSERT_NE(mgr.mShmHostInfoArray->mISet(&hi, 3), nullptr);
    IpcLBlkInfo    li{};
    IpcLBlkInfoKey lk{12, 0};
    li.mState = IpcBlkState_ACTIVE;
    ASSERT_NE(mgr.mShmLBlkInfoHash->mInsert(&lk, 2, &li), nullptr);
    log.clear();
    EXPECT_TRUE(app.mReattachIfRemoved());
    EXPECT_EQ(app.mShmID, mgr.mShmID);
    EXPECT_EQ(log.count("<IpcShm::mReattachIfRemoved> segment key(0x0000f001)"), 1);
    ASSERT_TRUE(app.mShmHostInfoArray->mFind(3, &h));
    EXPECT_EQ(h->mState, IpcHostState_INCOMP);
    IpcLBlkInfo* lb = nullptr;
    ASSERT_TRUE(app.mShmLBlkInfoHash->mLookup(&lk, 2, &lb));
    EXPECT_EQ(lb->mState, IpcBlkState_ACTIVE);
    // The table pointers must move along with mShm, or they would still point into the old
    // mapping; 366240 is the second hash table's base from the layout test.
    EXPECT_EQ(reinterpret_cast<xc8*>(app.mShmGBlkInfoHash) - app.mShm, 366240);
    EXPECT_FALSE(app.mReattachIfRemoved());
}

} // namespace
