// The host, relay and block tables of the messaging segment: slot and hash
// rules, and readers that meet concurrent writers or a damaged segment.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "BASE/Gen/GenShmHash.h"
#include "CFS/IPC/Ipc/IpcShm.h"
#include "IpcTestUtil.h"

using namespace ipctest;

namespace {

// The fixture removes the segment of this key before and after each test. The key is not passed to
// IpcShm, so it has to match the one that IpcShm picks when it gets none.
constexpr key_t kDefKey = 61441;

// A manager-laid-out segment, removed at the end.
class ShmTbl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removes what an aborted run may have left behind, so that each test starts on newly laid
        // out tables.
        removeSeg(kDefKey);
        mgr = new IpcShm(nullptr, IpcEntityChoice_IPCSM, phId(1, 0, 0));
        ASSERT_TRUE(mgr->mIsValid);
        // These pointers lead into the segment and are valid only until mgr is deleted. Child
        // processes made by fork see the same memory through them.
        host = mgr->mShmHostInfoArray;
        rdm = mgr->mShmRdmInfoArray;
        lh = mgr->mShmLBlkInfoHash;
        gh = mgr->mShmGBlkInfoHash;
    }
    void TearDown() override
    {
        delete mgr;
        removeSeg(kDefKey);
    }
    static xui32 lBucket(xuc8 a, xuc8 b)
    {
        xuc8 k[2] = {a, b};
        return genShmHashBucketOf(genKeyMethodChoiceLightKey, k, 2, IPC_SHM_LBLK_BUCKETS);
    }
    // Inserts a record whose address repeats the key, which lets lFind() check that a hit is the
    // right record and not just any entry. Returns null when the insert is refused; idx, if given,
    // receives the entry's index.
    IpcLBlkInfo* lIns(xuc8 blk, xuc8 inst, xui32* idx = nullptr)
    {
        IpcLBlkInfoKey k{blk, inst};
        IpcLBlkInfo    v{};
        v.mPhID = phId(1, blk, inst);
        return lh->mInsert(&k, 2, &v, nullptr, idx);
    }
    bool lFind(xuc8 blk, xuc8 inst)
    {
        IpcLBlkInfoKey k{blk, inst};
        IpcLBlkInfo*   v = nullptr;
        // The record is read only after the lookup has succeeded. With uFalse as last argument a
        // miss leaves the error text alone, so this helper can be used between an error and its
        // check.
        return lh->mLookup(&k, 2, &v, nullptr, nullptr, uFalse) && v->mPhID.mGetBlkID() == blk &&
               v->mPhID.mGetInstID() == inst;
    }
    // The bucket heads lie at a fixed byte offset in the hash. Any change to the layout in front
    // of them has to be followed here. Each word holds the index of the first entry of its chain.
    xi32* lBuckets() { return reinterpret_cast<xi32*>(reinterpret_cast<xc8*>(lh) + 4504); }

    IpcShm*              mgr = nullptr;
    IpcHostInfoShmArray* host = nullptr;
    IpcRdmInfoShmArray*  rdm = nullptr;
    IpcLBlkInfoShmHash*  lh = nullptr;
    IpcGBlkInfoShmHash*  gh = nullptr;
};

TEST_F(ShmTbl, SlotArrayRules)
{
    IpcHostInfo* h = nullptr;
    // The table has 253 slots, so 252 is the last valid index and 253 the first one refused. Each
    // failure leaves its own text in errorData.
    struct Find {
        xui32       idx;
        bool        nullOut;
        const char* err;
    } finds[] = {
        {0, false, "mArray[0] is not used"},
        {253, false, "out of boundary (253)/(253)"},
        {1, true, "Invalid NULL Input for GenShmArray::mFind()"},
    };
    for (const Find& f : finds) {
        EXPECT_FALSE(host->mFind(f.idx, f.nullOut ? nullptr : &h));
        EXPECT_STREQ(errorData.string, f.err);
    }

    IpcHostInfo v{};
    // Filling slot 5 leaves slot 0 as the lowest free one, and mMaxEleId becomes 6, one past the
    // highest slot used. The mSet() that follows takes the lowest free slot, 0, and moves
    // mMinEmptyId to 1.
    v.mHostID = 5;
    ASSERT_NE(host->mISet(&v, 5), nullptr);
    EXPECT_EQ(host->mMinEmptyId, 0u);
    EXPECT_EQ(host->mMaxEleId, 6u);
    xui32 idx = 99;
    ASSERT_NE(host->mSet(&v, nullptr, &idx), nullptr);
    EXPECT_EQ(idx, 0u);
    EXPECT_EQ(host->mMinEmptyId, 1u);

    // mISet of the slot mMinEmptyId names moves it on.
    ASSERT_NE(host->mISet(&v, 1), nullptr);
    EXPECT_EQ(host->mMinEmptyId, 2u);

    // Reset of a free slot; of the only used slot 4.
    EXPECT_FALSE(host->mReset(7));
    EXPECT_STREQ(errorData.string, "mArray[7] is not used");
    host->mClean();
    ASSERT_NE(host->mISet(&v, 4), nullptr);
    EXPECT_TRUE(host->mReset(4));
    // Freeing the highest slot does not pull mMaxEleId back: it stays at 5 although the table is
    // empty again. It bounds the used slots from above and need not be tight.
    EXPECT_EQ(host->mMaxEleId, 5u);
    EXPECT_EQ(host->mHoldNum, 0u);

    // Full relay table.
    IpcRdmInfo r{};
    for (int i = 0; i < 15; i++)
        ASSERT_NE(rdm->mSet(&r), nullptr) << i;
    EXPECT_EQ(rdm->mSet(&r), nullptr);
    EXPECT_STREQ(errorData.string, "Array is Full. mMinEmptyId(15)==mMaxEleNum(15)");
    EXPECT_EQ(rdm->mHoldNum, 15u);

    // The walk ends one past the last slot examined.
    rdm->mClean();
    ASSERT_NE(rdm->mISet(&r, 3), nullptr);
    // The walk skips the free slots 0 to 2, returns slot 3 and then finds no more.
    rdm->mRewind();
    IpcRdmInfo* got = nullptr;
    xui32       at = 0;
    EXPECT_TRUE(rdm->mNext(&got, &at));
    EXPECT_EQ(at, 3u);
    EXPECT_FALSE(rdm->mNext(&got, &at));
    EXPECT_EQ(rdm->mRewindIdx, 4u);
}

TEST_F(ShmTbl, HashBucketsAndChains)
{
    EXPECT_EQ(lBucket(3, 1), 7u);
    EXPECT_EQ(lBucket(0xFF, 0x01), 32u);
    xui32 i = 0;
    ASSERT_NE(lIns(3, 1, &i), nullptr);
    // The bucket word holds the index that the insert reported, so a new key becomes the head of
    // its chain.
    EXPECT_EQ(lBuckets()[7], (xi32)i);
    ASSERT_NE(lIns(0xFF, 0x01, &i), nullptr);
    EXPECT_EQ(lBuckets()[32], (xi32)i);

    EXPECT_EQ(lIns(3, 1), nullptr);
    // Asking rfind() for position 0 makes this a test of the start of the text; what follows the
    // key length is left open.
    EXPECT_EQ(std::string(errorData.string).rfind("Already data exist key len(2)(", 0), 0u) << errorData.string;

    // Three keys of one bucket: the middle one of the chain goes.
    std::vector<std::pair<int, int>> same;
    // Looks through all two-byte keys for two more that fall into bucket 7 beside (3, 1), so the
    // chain has three members whatever the hash function yields for other keys.
    for (int b = 0; b < 256 && same.size() < 2; b++)
        for (int n = 0; n < 256 && same.size() < 2; n++)
            if (lBucket((xuc8)b, (xuc8)n) == 7 && !(b == 3 && n == 1))
                same.push_back({b, n});
    ASSERT_EQ(same.size(), 2u);
    ASSERT_NE(lIns((xuc8)same[0].first, (xuc8)same[0].second), nullptr);
    ASSERT_NE(lIns((xuc8)same[1].first, (xuc8)same[1].second), nullptr);
    // Chain: newest first, so the middle is same[0].
    IpcLBlkInfoKey mid{(xuc8)same[0].first, (xuc8)same[0].second};
    // The chain is same[1], same[0], (3, 1). Deleting the middle one has to link same[1] to (3,
    // 1); if that link were lost, (3, 1) could no longer be found. A second delete of the same key
    // fails.
    EXPECT_TRUE(lh->mDelete(&mid, 2));
    EXPECT_FALSE(lFind(mid.mBlkID, mid.mInstID));
    EXPECT_TRUE(lFind(3, 1));
    EXPECT_TRUE(lFind((xuc8)same[1].first, (xuc8)same[1].second));
    EXPECT_FALSE(lh->mDelete(&mid, 2));

    // Empty again: mLastUsedKey -1, the next insert takes entry 0.
    IpcLBlkInfoKey rest[] = {{3, 1}, {0xFF, 0x01}, {(xuc8)same[1].first, (xuc8)same[1].second}};
    for (IpcLBlkInfoKey& k : rest)
        EXPECT_TRUE(lh->mDelete(&k, 2));
    EXPECT_EQ(lh->mHoldNum, 0u);
    EXPECT_EQ(lh->mLastUsedKey, -1);
    ASSERT_NE(lIns(9, 9, &i), nullptr);
    EXPECT_EQ(i, 0u);
}

TEST_F(ShmTbl, HashLimitsAndKeys)
{
    // Each n up to 267 gives a different pair, the last being (16, 11), so the inserts fill the
    // table without meeting a duplicate. The key (200, 200) is new as well, which means that its
    // refusal is due to lack of room.
    for (int n = 0; n < 268; n++)
        ASSERT_NE(lIns((xuc8)(n / 16), (xuc8)(n % 16)), nullptr) << n;
    EXPECT_EQ(lIns(200, 200), nullptr);
    EXPECT_STREQ(errorData.string, "No emptry room (268)/(268)");
    for (int n = 0; n < 268; n += 37)
        EXPECT_TRUE(lFind((xuc8)(n / 16), (xuc8)(n % 16)));

    // errNotify decides whether a miss leaves a text.
    xuc8         absent[2] = {250, 250};
    IpcLBlkInfo* v = nullptr;
    // A known text is planted first, so a silent miss shows as the text being unchanged.
    genErrSet("marker");
    EXPECT_FALSE(lh->mLookup(absent, 2, &v, nullptr, nullptr, uFalse));
    EXPECT_STREQ(errorData.string, "marker");
    EXPECT_FALSE(lh->mLookup(absent, 2, &v, nullptr, nullptr, uTrue));
    EXPECT_EQ(std::string(errorData.string).rfind("No Data for key(", 0), 0u);

    // A key longer than the key slot is refused, never stored.
    xuc8        three[3] = {1, 2, 3};
    IpcLBlkInfo val{};
    lh->mClean();
    EXPECT_EQ(lh->mInsert(three, 3, &val), nullptr);
    EXPECT_STREQ(errorData.string, "too long key len(3)/(2)");
    EXPECT_FALSE(lh->mLookup(three, 3, &v));
    EXPECT_EQ(lh->mHoldNum, 0u);

    // After mClean nothing is found.
    for (int n = 0; n < 268; n += 37)
        EXPECT_FALSE(lFind((xuc8)(n / 16), (xuc8)(n % 16)));

    // A 2-byte and a 4-byte key never match, even with the same first bytes.
    xuc8        k4[4] = {1, 2, 0, 0};
    xuc8        k2[2] = {1, 2};
    IpcGBlkInfo g{};
    IpcGBlkInfo* gv = nullptr;
    ASSERT_NE(gh->mInsert(k4, 4, &g), nullptr);
    EXPECT_FALSE(gh->mLookup(k2, 2, &gv, nullptr, nullptr, uFalse));
    ASSERT_NE(gh->mInsert(k2, 2, &g), nullptr);
    EXPECT_EQ(gh->mHoldNum, 2u);
    EXPECT_TRUE(gh->mDelete(k2, 2));
    EXPECT_TRUE(gh->mLookup(k4, 4, &gv));
}

// Garbage in a hash head or chain never leads a lookup outside the table nor
// into an endless walk.
TEST_F(ShmTbl, DamagedHashFailsLookupsInBoundedTime)
{
    IpcPhysicalID keys[8];
    for (int n = 0; n < 8; n++) {
        keys[n] = phId(2, (xui8)n, 0);
        IpcGBlkInfo g{};
        g.mPhID = keys[n];
        ASSERT_NE(gh->mInsert(&keys[n], 4, &g), nullptr);
    }
    xc8*  base = reinterpret_cast<xc8*>(gh);
    // The positions of the bucket heads and the entries are fixed byte offsets and not taken from
    // the hash header, because the header is one of the things damaged below.
    xi32* bk = reinterpret_cast<xi32*>(base + 1036568);
    auto* ent = reinterpret_cast<IpcGBlkInfoShmHashEntry*>(base + 1101344);
    xui32 b0 = genShmHashBucketOf(1, &keys[0], 4, IPC_SHM_GBLK_BUCKETS);
    // The head of the bucket of keys[0]; the damage is applied to this chain, so at least that
    // key's lookups run into it.
    xi32  e0 = bk[b0];
    ASSERT_GE(e0, 0);

    // A writer in a child cycles through the damage while we look up; it
    // goes on until we have looked up at least once, however slow we are.
    int go[2], looked[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(looked), 0);
    // Empties the stdio buffers, so the child does not start with a copy of pending output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(go[0]);
        close(looked[1]);
        // The child polls this pipe in each round; a blocking read would stop the damage until the
        // parent had written.
        fcntl(looked[0], F_SETFL, O_NONBLOCK);
        bool seen = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        xui32 nb = gh->mNumBuckets;
        for (int round = 0; std::chrono::steady_clock::now() < end || !seen; round++) {
            char l;
            seen = seen || read(looked[0], &l, 1) == 1;
            switch (round % 5) {
            case 0: bk[b0] = 70000; break;
            case 1: bk[b0] = e0; ent[e0].mCdr = e0; break; // a cycle
            // These two header words are not put back by any later round, so from here on the
            // lookups have to work without relying on them.
            case 2: ent[e0].mCdr = -1; gh->mKeyEntry = 0x7FFFFFFFFFFF; gh->mKeyBEntry = -4096; break;
            case 3: gh->mNumBuckets = 0; break;
            default: gh->mNumBuckets = nb; gh->mMaxEleNum = 0xFFFFFFF0; break;
            }
            // Sent after the first damage is in place, so the parent's first lookup already meets
            // a broken table.
            if (round == 0 && write(go[1], "g", 1) != 1)
                _exit(2);
            if (round % 5 == 4)
                gh->mMaxEleNum = 64772;
        }
        _exit(0);
    }
    close(go[1]);
    close(looked[0]);
    char c;
    ASSERT_EQ(read(go[0], &c, 1), 1);
    close(go[0]);
    int          calls = 0;
    IpcGBlkInfo* v = nullptr;
    IpcPhysicalID miss = phId(9, 9, 9);
    int st = 0;
    // Returns 0 while the child is running. A lookup caught in a cycle would keep this loop from
    // ever ending, which is how an endless walk would show.
    while (waitpid(pid, &st, WNOHANG) == 0) {
        for (const IpcPhysicalID& k : keys) {
            // A miss is allowed while the table is damaged; a hit must be the record of the key
            // asked for.
            if (gh->mLookup(&k, 4, &v, nullptr, nullptr, uFalse)) {
                EXPECT_EQ(v->mPhID.value, k.value);
            }
            calls++;
        }
        gh->mLookup(&miss, 4, &v, nullptr, nullptr, uFalse);
        // The counter equals 8 only after the first pass, so the byte is written exactly once.
        if (calls == (int)std::size(keys)) {
            EXPECT_EQ(write(looked[1], "l", 1), 1);
        }
    }
    close(looked[1]);
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    // Each damage alone: the lookup fails or finds the right record.
    struct Damage {
        const char* what;
        void (*apply)(IpcGBlkInfoShmHash*, xi32*, IpcGBlkInfoShmHashEntry*, xui32, xi32);
    } damages[] = {
        {"bucket head 70000", [](IpcGBlkInfoShmHash*, xi32* b, IpcGBlkInfoShmHashEntry*, xui32 x, xi32) { b[x] = 70000; }},
        {"chain cycle",
         [](IpcGBlkInfoShmHash*, xi32* b, IpcGBlkInfoShmHashEntry* e, xui32 x, xi32 i) {
             b[x] = i;
             e[i].mCdr = i;
             e[i].mIsUsed = uFalse;
         }},
        {"no buckets", [](IpcGBlkInfoShmHash* h, xi32*, IpcGBlkInfoShmHashEntry*, xui32, xi32) { h->mNumBuckets = 0; }},
        {"no entries", [](IpcGBlkInfoShmHash* h, xi32*, IpcGBlkInfoShmHashEntry*, xui32, xi32) { h->mMaxEleNum = 0; }},
        {"bigger table",
         [](IpcGBlkInfoShmHash* h, xi32*, IpcGBlkInfoShmHashEntry*, xui32, xi32) {
             // The three values agree with each other, 4 × 1000003 = 4000012 with the matching
             // size, but describe a table far larger than the real one. Checking the header only
             // against itself would accept it.
             h->mNumBuckets = 1000003;
             h->mMaxEleNum = 4000012;
             h->mUsedSize = IpcGBlkInfoShmHash::mGetRequiredSize(4, 1000003, 4);
         }},
        {"key length", [](IpcGBlkInfoShmHash* h, xi32*, IpcGBlkInfoShmHashEntry*, xui32, xi32) { h->mKeyLen = 4000; }},
    };
    for (const Damage& d : damages) {
        // The table is laid out anew for each row, which also undoes the child's damage, so only
        // the one damage of this row is present.
        mgr->mInitGBlkInfoHash();
        IpcGBlkInfo g{};
        g.mPhID = keys[0];
        ASSERT_NE(gh->mInsert(&keys[0], 4, &g), nullptr);
        xi32 at = bk[b0];
        d.apply(gh, bk, ent, b0, at);
        EXPECT_FALSE(gh->mLookup(&miss, 4, &v, nullptr, nullptr, uFalse)) << d.what;
        if (gh->mLookup(&keys[0], 4, &v, nullptr, nullptr, uFalse)) {
            EXPECT_EQ(v->mPhID.value, keys[0].value) << d.what;
        }
    }

    // A host table whose capacity word was rewritten reads as empty.
    host->mMaxEleNum = 100000;
    IpcHostInfo* h = nullptr;
    EXPECT_FALSE(host->mFind(99999, &h));
    EXPECT_FALSE(host->mFind(3, &h));
    // Gives the host table its real capacity back before the fixture is taken down.
    host->mMaxEleNum = 253;
}

TEST_F(ShmTbl, TwoWritersOfOneKeyExactlyOneWins)
{
    for (int round = 0; round < 20; round++) {
        // Serves as a starting gate: both children wait in read() until the parent writes two
        // bytes, one for each, so their inserts overlap as closely as scheduling allows.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t kids[2];
        for (pid_t& k : kids) {
            fflush(nullptr);
            k = fork();
            if (k == 0) {
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 1)
                    _exit(3);
                // The exit status carries the outcome: 0 for a successful insert, 1 for a refused
                // one. Leaving through _exit() keeps the child from running the fixture's cleanup
                // and removing the segment under the parent.
                _exit(lIns((xuc8)round, 7) != nullptr ? 0 : 1);
            }
        }
        close(go[0]);
        ASSERT_EQ(write(go[1], "gg", 2), 2);
        close(go[1]);
        int won = (waitExit(kids[0]) == 0) + (waitExit(kids[1]) == 0);
        EXPECT_EQ(won, 1) << round;
    }
    // One key per round for 20 rounds, so the count also shows that a refused insert does not add
    // to it.
    EXPECT_EQ(lh->mHoldNum, 20u);
}

TEST_F(ShmTbl, ManyInsertDeletePairsKeepTheCount)
{
    for (int n = 0; n < 10; n++)
        ASSERT_NE(lIns(100, (xuc8)n), nullptr);
    // Half way the writer waits until we have looked up once, so that the
    // reads meet the writes however the two processes are scheduled.
    int looked[2];
    ASSERT_EQ(pipe(looked), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(looked[1]);
        for (int n = 0; n < 10000; n++) {
            char l;
            if (n == 5000 && read(looked[0], &l, 1) != 1)
                _exit(3);
            // The changing keys have blocks 0 to 49 and never equal the ten lasting keys of block
            // 100, but they can share buckets with them. Each insert is deleted at once, so
            // neither call may fail and the count must return to 10.
            if (lIns((xuc8)(n % 50), (xuc8)(n % 7)) == nullptr)
                _exit(1);
            IpcLBlkInfoKey k{(xuc8)(n % 50), (xuc8)(n % 7)};
            if (!lh->mDelete(&k, 2))
                _exit(2);
        }
        _exit(0);
    }
    // Lock-free reads may miss a key while its chain is rewritten (an entry
    // freed under the reader ends its walk); what they find is right.
    int looks = 0;
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        for (int n = 0; n < 10; n++) {
            IpcLBlkInfoKey k{100, (xuc8)n};
            IpcLBlkInfo*   v = nullptr;
            if (lh->mLookup(&k, 2, &v, nullptr, nullptr, uFalse)) {
                EXPECT_EQ(v->mPhID.mGetBlkID(), 100);
            }
        }
        if (++looks == 1) {
            EXPECT_EQ(write(looked[1], "l", 1), 1);
        }
    }
    // Both ends stay open in the parent until the child is gone. Otherwise the write above could
    // meet a pipe without a reader and end the test with a signal.
    close(looked[0]);
    close(looked[1]);
    EXPECT_GT(looks, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    for (int n = 0; n < 10; n++)
        EXPECT_TRUE(lFind(100, (xuc8)n));
    IpcLBlkInfoShmHashEntry* e = nullptr;
    xui32                    used = 0;
    // Starts the walk at the first entry. The entries marked as used are counted one by one and
    // must agree with the counter that 10000 inserts and deletes have changed.
    lh->mPosOfEntry = 0;
    while (lh->mNext(&e))
        used += e->mIsUsed ? 1 : 0;
    EXPECT_EQ(used, lh->mHoldNum);
    EXPECT_EQ(lh->mHoldNum, 10u);
}

} // namespace
