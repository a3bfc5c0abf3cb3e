/*
 * Checks a hash table that lives in one block of shared memory, split into a part per cluster,
 * each with its own mutex, buckets and entries. Most tests use OneCluster, which lays out a single
 * part in a private buffer and records the change notices; others fork, share a real segment, and
 * kill a process that holds the lock. Links between entries are indexes and offsets from the
 * part's head, so tests can copy, damage or relink them by hand. An attacher must give the
 * region's size and attach before its first look-up.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <type_traits>

#include "BASE/Gen/GenShmHash.h"
#include "GenShmTblTestUtil.h"

using namespace shmtest;

namespace {

// A key for each test that makes a real segment, so that they do not meet in the same one.
constexpr key_t kKeyTwoProc = 0x50500201;
constexpr key_t kKeyDeadHolder = 0x50500202;
constexpr key_t kKeyKillRun = 0x50500203;

// A 76-byte record gives a 104-byte entry; 140 bytes give 168.
struct Rec76 {
    xui32 v[19];
};
struct Rec140 {
    xui32 v[35];
};
// 12 bytes of fields, but 16 with alignment to 8. This checks the entry layout for a record that
// needs more alignment than the fields before it.
struct Rec8 {
    xui64 a;
    xui32 b;
};

using Tbl = GenShmHashTbl<Rec76>;
using Part = GenShmHash_2_<Rec76>;
using Entry = GenShmHash_2_Entry<Rec76>;

// Processes share these bytes, so offsets are fixed at compile time: 20 bytes of fields, 76 of
// record, then mID and mUserIdx make 104. For Rec8 the record moves from 20 to 24, giving 24 + 16
// + 8 = 48.
static_assert(sizeof(Entry) == 104);
static_assert(offsetof(Entry, mObj) == 20 && offsetof(Entry, mID) == 96 && offsetof(Entry, mUserIdx) == 100);
static_assert(sizeof(GenShmHash_2_Entry<Rec140>) == 168);
static_assert(offsetof(GenShmHash_2_Entry<Rec8>, mObj) == 24 && sizeof(GenShmHash_2_Entry<Rec8>) == 48);

constexpr xui32 kKeyLen = 16;

struct Key {
    char b[kKeyLen];
};

// Zero-filled first, because all 16 bytes are hashed and compared; stray bytes after the text
// would make two equal keys differ.
Key key(int n)
{
    Key k{};
    snprintf(k.b, sizeof(k.b), "key-%d", n);
    return k;
}

// Fills each word with the tag, so a test can check the first or the last word alone.
Rec76 rec(xui32 tag)
{
    Rec76 r{};
    for (auto& v : r.v)
        v = tag;
    return r;
}

// A table with one part in a private buffer, cluster 7 and table id 21 unless told otherwise. A
// failed mInit shows in ok, which tests check before they use part.
struct OneCluster {
    OneCluster(xui32 buckets, xui32 perB, xui32 keyLen = kKeyLen, xui32 clust = 7,
               GenKeyMethodChoice method = genKeyMethodChoiceUnDetermined)
        : size(Tbl::mGetRequiredSize(1, keyLen, buckets, perB)), buf(size), tbl(buf.p(), 0, size)
    {
        // Set before mInit so the recorder can find the part's mutex as soon as a notice arrives,
        // and can count notices that come while it is held.
        rc.partMutex = [this](xui32 c) {
            Part* p = tbl.sPart(c, "test");
            return p ? &p->mHead->mMutex : nullptr;
        };
        ok = tbl.mInit(size, keyLen, method, buckets, perB, nullptr, nullptr,
                       Recorder::sChg, 21, 1, &clust, &rc, uFalse);
        // Taken after mInit, which fills this slot; a test may use it only when ok is true.
        part = tbl.mShmVC[0];
    }
    // Returns the record inside the table, or null when the insert is refused. idx and exist may
    // be left out.
    Rec76* insert(int n, xui32 tag, xui32* idx = nullptr, Boolean* exist = nullptr)
    {
        Key   k = key(n);
        Rec76 r = rec(tag);
        return tbl.mInsert(7, &k, kKeyLen, &r, nullptr, idx, exist);
    }
    bool find(int n, xui32 tag)
    {
        Key    k = key(n);
        Rec76* got = nullptr;
        // Needs both the key and the expected tag, so a hit on a wrong record counts as not found.
        return tbl.mLookup(7, &k, kKeyLen, &got) && got->v[0] == tag;
    }
    // Keys from start on that fall in the bucket of the first of them.
    std::vector<int> sameBucket(int count, int start = 0)
    {
        // Tries key numbers upward and asks the table's own bucket function with the method the
        // part settled on. Without this, a test of chains could not know which keys collide. The
        // first number tried sets the bucket.
        std::vector<int> out;
        xui32            b0 = 0;
        for (int n = start; (int)out.size() < count; n++) {
            Key   k = key(n);
            xui32 b = genShmHashBucketOf(part->mHead->mMethodChoice, &k, kKeyLen, part->mHead->mMaxBucketNum);
            if (out.empty())
                b0 = b;
            if (b == b0)
                out.push_back(n);
        }
        return out;
    }
    // Members are built in this order: the size is needed for the buffer, and both are needed for
    // the table. Moving these lines would use values not yet set.
    xsize_t  size;
    Buf      buf;
    Tbl      tbl;
    Recorder rc;
    Boolean  ok;
    Part*    part = nullptr;
};

} // namespace

TEST(GenShmHash, LayoutSizesAndOffsets)
{
    // 100 buckets become the prime 101 and 5 per bucket give 505 entries. That is 184 + 101 * 8 +
    // 101 * 8 + 505 * 8 + 505 * (104 + 16) = 66440. A table adds 264 bytes for two such parts.
    EXPECT_EQ(Part::mGetRequiredSize(16, 100, 5), 66440u);
    EXPECT_EQ(Tbl::mGetRequiredSize(2, 16, 100, 5), 264u + 2 * 66440u);

    using HPart = GenShmHash_2_<Rec140>;
    xsize_t size = HPart::mGetRequiredSize(66, 10, 5);
    Buf     buf(size);
    HPart   p(buf.p(), 0);
    ASSERT_TRUE(p.mInit(size, nullptr, nullptr, 66, genKeyMethodChoiceUnDetermined, 10, 5, nullptr, 3, 1,
                        nullptr, uFalse)) << err();
    GenShmHash2Head* h = p.mHead;
    // 10 is raised to the prime 11, and the number of entries follows from it: 11 * 5 = 55.
    EXPECT_EQ(h->mMaxBucketNum, 11u);
    EXPECT_EQ(h->mMaxEleNum, 55u);
    EXPECT_EQ(h->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
    // The bucket offsets start at 184 and take 88 bytes, the buckets start at 272 and take 88, the
    // entry offsets start at 360 and take 440, and the entries start at 800.
    EXPECT_EQ(h->mBucketOffset, 184);
    EXPECT_EQ(h->mEntryOffset, 360);
    // 168 bytes of entry plus a key of 66 make 234, padded to 240.
    EXPECT_EQ(h->mEntrySize, 240u);
    EXPECT_EQ(h->mLastUsedKey, -1);
    const xc8*        base = reinterpret_cast<xc8*>(h);
    const xptrdiff_t* barr = reinterpret_cast<const xptrdiff_t*>(base + 184);
    const xptrdiff_t* earr = reinterpret_cast<const xptrdiff_t*>(base + 360);
    EXPECT_EQ(barr[0], 272);
    // A fresh bucket holds the end mark, not 0, since 0 is a valid entry index.
    EXPECT_EQ(reinterpret_cast<const GenShmHashBucket*>(base + barr[10])->mNextID, 0xFFFFFFFFu);
    for (int k = 0; k < 55; k++) {
        ASSERT_EQ(earr[k], 800 + 240 * k);
        const auto* e = reinterpret_cast<const GenShmHash_2_Entry<Rec140>*>(base + earr[k]);
        // The key lies directly behind the entry's fixed fields.
        ASSERT_EQ(e->mKeyOffset, 168);
        ASSERT_EQ(e->mID, k);
        ASSERT_EQ(e->mNextID, -1);
    }
}

// Keys of 16 bytes or more get one method and shorter ones another. The light method goes only to
// 4-byte keys with few buckets: 251 still has it, 257 does not.
TEST(GenShmHash, UndeterminedMethodIsSettledByKeyLengthAndBuckets)
{
    struct Case {
        xui32              keyLen;
        xui32              buckets;
        GenKeyMethodChoice want;
    } cases[] = {
        {66, 10, genKeyMethodChoiceDefOver16Byte}, {16, 10, genKeyMethodChoiceDefOver16Byte},
        {12, 10, genKeyMethodChoiceDefBelow16Byte}, {5, 10, genKeyMethodChoiceDefBelow16Byte},
        {4, 257, genKeyMethodChoiceDefBelow16Byte}, {4, 256, genKeyMethodChoiceDefBelow16Byte},
        {4, 251, genKeyMethodChoiceLightKey},       {4, 10, genKeyMethodChoiceLightKey},
    };
    for (const Case& c : cases) {
        // The choice is made on the prime, not on the number asked for: 256 becomes 257, which
        // puts it on the other side of the limit.
        xui32   b = genUtilGetPrimNum(c.buckets);
        EXPECT_EQ(genShmHashSettleMethod(genKeyMethodChoiceUnDetermined, c.keyLen, b), c.want)
            << c.keyLen << "/" << c.buckets;
    }
    // A method given by the creator stays.
    EXPECT_EQ(genShmHashSettleMethod(genKeyMethodChoiceLightKey, 66, 11), genKeyMethodChoiceLightKey);
}

TEST(GenShmHash, InsertRefusesDuplicatesAndFullParts)
{
    // Two buckets with one entry each: the third key meets a full part whatever bucket it falls
    // in.
    OneCluster t(2, 1);
    ASSERT_TRUE(t.ok) << err();
    // Starts as true, so the false expected below proves that the insert wrote it.
    Boolean exist = uTrue;
    ASSERT_NE(t.insert(1, 10, nullptr, &exist), nullptr) << err();
    EXPECT_FALSE(exist);
    EXPECT_EQ(t.insert(1, 11, nullptr, &exist), nullptr);
    EXPECT_TRUE(exist);
    EXPECT_EQ(err().rfind("Already data exist key len(16)(Hex Len (16)\n", 0), 0u) << err();
    // The refused duplicate neither counts as an entry nor replaces the stored value.
    EXPECT_EQ(t.tbl.mGetHoldEleNum(7), 1u);
    EXPECT_TRUE(t.find(1, 10));
    ASSERT_NE(t.insert(2, 20), nullptr) << err();
    // A full part, an unknown cluster: failures, but no duplicate.
    EXPECT_EQ(t.insert(3, 30, nullptr, &exist), nullptr);
    EXPECT_FALSE(exist);
    EXPECT_EQ(err(), "No emptry room (2)/(2)");
    Key   k = key(1);
    Rec76 r = rec(1);
    // Set to true again to show that even an unknown cluster, where no part is searched, clears
    // the answer.
    exist = uTrue;
    EXPECT_EQ(t.tbl.mInsert(8, &k, kKeyLen, &r, nullptr, nullptr, &exist), nullptr);
    EXPECT_FALSE(exist);
    EXPECT_EQ(t.tbl.mGetMaxEleNum(), 2u);
    EXPECT_EQ(t.rc.lockedCalls, 0);
    // Only the two successful inserts were reported.
    EXPECT_EQ(t.rc.seen.size(), 2u);
}

// The locked edit: the value is seen and changed under the lock, an
// absent key can be created and a present one deleted in the same step.
TEST(GenShmHash, EditChangesInsertsAndDeletesInOneLockedStep)
{
    OneCluster t(2, 1);
    ASSERT_TRUE(t.ok) << err();
    Key  k1 = key(1);
    bool sawLocked = false;
    // Probes the part's mutex without keeping it: a failed try means it is held, and a successful
    // one is released at once so that later steps do not block.
    auto isLocked = [&] {
        GenMutex* m = &t.part->mHead->mMutex;
        if (!m->mTryLock())
            return true;
        m->mUnlock();
        return false;
    };
    // Absent and kept: nothing created, nothing reported.
    ASSERT_TRUE(t.tbl.mEdit(7, &k1, kKeyLen, [&](Rec76* cur, Rec76*) {
        EXPECT_EQ(cur, nullptr);
        sawLocked = isLocked();
        return genShmHashEdit_Keep;
    }));
    EXPECT_TRUE(sawLocked);
    EXPECT_FALSE(t.find(1, 0));
    EXPECT_TRUE(t.rc.seen.empty());
    // Absent and inserted with the value the edit filled.
    ASSERT_TRUE(t.tbl.mEdit(7, &k1, kKeyLen, [](Rec76*, Rec76* fresh) {
        EXPECT_EQ(fresh->v[5], 0u);
        fresh->v[0] = 10;
        return genShmHashEdit_Insert;
    })) << err();
    EXPECT_TRUE(t.find(1, 10));
    // Present: changed in place.
    ASSERT_TRUE(t.tbl.mEdit(7, &k1, kKeyLen, [](Rec76* cur, Rec76*) {
        cur->v[0]++;
        return genShmHashEdit_Keep;
    }));
    EXPECT_TRUE(t.find(1, 11));
    // A full part refuses the insert and gives the lock back.
    ASSERT_NE(t.insert(2, 20), nullptr);
    Key k3 = key(3);
    // Two entries are in use, so the insert fails after the edit function has run. The error path
    // has to release the mutex, or the next operation would wait on it.
    EXPECT_FALSE(t.tbl.mEdit(7, &k3, kKeyLen, [](Rec76*, Rec76*) { return genShmHashEdit_Insert; }));
    EXPECT_EQ(err(), "No emptry room (2)/(2)");
    EXPECT_FALSE(isLocked());
    // Present and deleted: the key is gone, its entry free again.
    ASSERT_TRUE(t.tbl.mEdit(7, &k1, kKeyLen, [](Rec76*, Rec76*) { return genShmHashEdit_Delete; }));
    EXPECT_FALSE(t.find(1, 11));
    EXPECT_EQ(t.tbl.mGetHoldEleNum(7), 1u);
    ASSERT_NE(t.insert(3, 30), nullptr) << err();
    // Every change reported once, never under the lock; other clusters refused.
    std::vector<GenShmOp> ops;
    for (const Change& c : t.rc.seen)
        ops.push_back(c.op);
    // In order: key 1 inserted, changed, key 2 inserted, key 1 deleted, key 3 inserted. The kept
    // absent key and the refused insert left no notice.
    EXPECT_EQ(ops, (std::vector<GenShmOp>{genShmOp_Set, genShmOp_Update, genShmOp_Set, genShmOp_Reset,
                                          genShmOp_Set}));
    EXPECT_EQ(t.rc.lockedCalls, 0);
    EXPECT_FALSE(t.tbl.mEdit(8, &k1, kKeyLen, [](Rec76*, Rec76*) { return genShmHashEdit_Insert; }));
}

// An attacher that cannot say how large the region is cannot bound it.
static_assert(!std::is_constructible_v<Tbl, void*, key_t>);

TEST(GenShmHash, AttachFollowsOnlyPartsInsideTheRegion)
{
    OneCluster t(5, 2);
    ASSERT_TRUE(t.ok);
    ASSERT_NE(t.insert(1, 11), nullptr);
    Key    k = key(1);
    Rec76* got = nullptr;

    // A second table object over the same bytes. It knows nothing of the parts until mChgNtfyUser
    // attaches it, and then finds the record the first object stored.
    Tbl good(t.buf.p(), 0, t.size);
    ASSERT_TRUE(good.mChgNtfyUser(-1, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr)) << err();
    ASSERT_TRUE(good.mLookup(7, &k, kKeyLen, &got));
    EXPECT_EQ(got->v[0], 11u);

    // Only 8 bytes are missing, but the part no longer ends inside the stated region. It is
    // refused as a whole: its slot stays null and look-ups fail without touching it.
    Tbl small(t.buf.p(), 0, t.size - 8);
    EXPECT_FALSE(small.mChgNtfyUser(-1, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr));
    EXPECT_EQ(small.mShmVC[0], nullptr);
    EXPECT_FALSE(small.mLookup(7, &k, kKeyLen, &got));
}

TEST(GenShmHash, DuplicateOfALongKeyLeavesACutText)
{
    // The hex text of such a key needs more than 3000 characters, far more than the error text
    // holds. The message is cut at 1023 characters and keeps its beginning.
    constexpr xui32 kLong = 1540;
    using BigTbl = GenShmHashTbl<Rec76>;
    xsize_t size = BigTbl::mGetRequiredSize(1, kLong, 3, 1);
    Buf     buf(size);
    BigTbl  tbl(buf.p(), 0, size);
    xui32   clust = 1;
    ASSERT_TRUE(tbl.mInit(size, kLong, genKeyMethodChoiceUnDetermined, 3, 1, nullptr, nullptr, nullptr, 1, 1,
                          &clust, nullptr, uFalse));
    // 'd' is 0x64, which gives the 64646464 expected in the text.
    std::vector<char> k(kLong, 'd');
    Rec76             r = rec(1);
    ASSERT_NE(tbl.mInsert(1, k.data(), kLong, &r), nullptr);
    EXPECT_EQ(tbl.mInsert(1, k.data(), kLong, &r), nullptr);
    EXPECT_EQ(err().size(), 1023u);
    EXPECT_EQ(err().rfind("Already data exist key len(1540)(Hex Len (1540)\n64646464 ", 0), 0u);
    Rec76* got;
    // One different byte at the front is enough for a miss, and that message is cut at the same
    // length.
    k[0] = 'e';
    EXPECT_FALSE(tbl.mLookup(1, k.data(), kLong, &got));
    EXPECT_EQ(err().size(), 1023u);
}

TEST(GenShmHash, ChainsOfOneBucket)
{
    OneCluster t(5, 3);
    ASSERT_TRUE(t.ok);
    // Three keys that share a bucket, so that the tests below work on one chain of three entries.
    std::vector<int> same = t.sameBucket(3);
    for (int i = 0; i < 3; i++)
        ASSERT_NE(t.insert(same[i], 100 + i), nullptr) << err();
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(t.find(same[i], 100 + i));

    // Newest first along the chain.
    Key k = key(same[0]);
    // With a key, the walk covers only that key's bucket; with a null key, as further down, it
    // covers the whole part.
    ASSERT_TRUE(t.tbl.mRewind(7, &k, kKeyLen));
    std::vector<xui32> tags;
    void*              pk;
    xui32              ks;
    Rec76*             got;
    while (t.tbl.mNext(7, &pk, &ks, &got))
        tags.push_back(got->v[0]);
    EXPECT_EQ(tags, (std::vector<xui32>{102, 101, 100}));

    // Unlinking the middle and then the first keep the others findable.
    ASSERT_TRUE(t.tbl.mDelete(7, &(k = key(same[1])), kKeyLen));
    EXPECT_TRUE(t.find(same[0], 100));
    EXPECT_TRUE(t.find(same[2], 102));
    EXPECT_FALSE(t.find(same[1], 101));
    ASSERT_TRUE(t.tbl.mDelete(7, &(k = key(same[0])), kKeyLen));
    EXPECT_TRUE(t.find(same[2], 102));
    // k still holds the key just deleted, so this second delete finds nothing and says so.
    EXPECT_FALSE(t.tbl.mDelete(7, &k, kKeyLen));
    EXPECT_EQ(err().rfind("<GenShmHash::mDelete>key(Hex Len (16)\n", 0), 0u);
    EXPECT_EQ(t.tbl.mGetHoldEleNum(7), 1u);

    // A full walk sees what is left.
    ASSERT_TRUE(t.tbl.mRewind(7, nullptr, 0));
    int n = 0;
    while (t.tbl.mNext(7, &pk, &ks, &got))
        n++;
    EXPECT_EQ(n, 1);
}

TEST(GenShmHash, IdleEntrySearch)
{
    OneCluster t(2, 2); // 4 entries
    ASSERT_TRUE(t.ok);
    // Receives the index of the entry each insert took; 99 is no valid index here, so a value that
    // was not written would show.
    xui32 idx = 99;
    // Deleting the only entry starts the search at entry 0 again.
    ASSERT_NE(t.insert(1, 1, &idx), nullptr);
    EXPECT_EQ(idx, 0u);
    ASSERT_NE(t.insert(2, 2, &idx), nullptr);
    EXPECT_EQ(idx, 1u);
    Key k = key(1);
    ASSERT_TRUE(t.tbl.mDelete(7, &k, kKeyLen));
    ASSERT_TRUE(t.tbl.mDelete(7, &(k = key(2)), kKeyLen));
    // -1 means that no entry was taken last, so the next search begins at index 0 instead of 2.
    EXPECT_EQ(t.part->mHead->mLastUsedKey, -1);
    ASSERT_NE(t.insert(3, 3, &idx), nullptr);
    EXPECT_EQ(idx, 0u);

    // In a full part the entry taken last is found again once freed.
    for (int n = 4; n <= 6; n++)
        ASSERT_NE(t.insert(n, n, &idx), nullptr);
    // Keys 3 to 6 now fill indexes 0 to 3, and index 3 was taken last.
    EXPECT_EQ(idx, 3u);
    ASSERT_TRUE(t.tbl.mDelete(7, &(k = key(6)), kKeyLen));
    // The search starts behind index 3, wraps over the used 0, 1 and 2, and must come round to 3
    // itself. Stopping one step early would report a full part.
    ASSERT_NE(t.insert(7, 7, &idx), nullptr) << err();
    EXPECT_EQ(idx, 3u);
    // Otherwise the search goes on after the entry taken last.
    ASSERT_TRUE(t.tbl.mDelete(7, &(k = key(4)), kKeyLen));
    ASSERT_TRUE(t.tbl.mDelete(7, &(k = key(3)), kKeyLen));
    ASSERT_NE(t.insert(8, 8, &idx), nullptr);
    EXPECT_EQ(idx, 0u);
    ASSERT_NE(t.insert(9, 9, &idx), nullptr);
    EXPECT_EQ(idx, 1u);
}

// A key longer than the part was laid out for must be refused before it is hashed or copied, since
// the room behind each entry holds only 16 bytes.
TEST(GenShmHash, EveryKeyedOperationRefusesALongKey)
{
    OneCluster t(3, 2);
    ASSERT_TRUE(t.ok);
    // One byte longer than the limit, so that an operation reading the full length stays inside
    // this array.
    char   k[kKeyLen + 1] = {};
    Rec76  r = rec(1);
    Rec76* got;
    xui32  before = t.part->mHead->mHoldNum;
    std::vector<std::function<bool()>> ops = {
        [&] { return t.tbl.mInsert(7, k, kKeyLen + 1, &r) != nullptr; },
        [&] { return t.tbl.mPreInsert(7, k, kKeyLen + 1, &got) != nullptr; },
        [&] { return t.tbl.mUpdate(7, k, kKeyLen + 1, &r) == uTrue; },
        [&] { return t.tbl.mDelete(7, k, kKeyLen + 1) == uTrue; },
        [&] { return t.tbl.mLookup(7, k, kKeyLen + 1, &got) == uTrue; },
        [&] { return t.tbl.mSync(7, k, kKeyLen + 1) == uTrue; },
    };
    for (size_t i = 0; i < ops.size(); i++) {
        // Cleared each time, so each operation has to produce the message itself and cannot pass
        // on the text of the one before.
        clearErr();
        EXPECT_FALSE(ops[i]()) << i;
        EXPECT_EQ(err(), "too long key len(17)/(16)") << i;
    }
    // Nothing was stored and nothing was reported by the six refused calls.
    EXPECT_EQ(t.part->mHead->mHoldNum, before);
    EXPECT_TRUE(t.rc.seen.empty());
}

TEST(GenShmHash, ChangesAreReportedAfterTheUnlock)
{
    OneCluster t(3, 2);
    ASSERT_TRUE(t.ok);
    xui32  idx;
    ASSERT_NE(t.insert(1, 1, &idx), nullptr);
    Key    k = key(2);
    Rec76* pre = nullptr;
    // Creates the entry and hands out its record through pre, so the caller fills the value in
    // place afterwards.
    ASSERT_NE(t.tbl.mPreInsert(7, &k, kKeyLen, &pre), nullptr);
    pre->v[0] = 2;
    EXPECT_TRUE(t.find(2, 2));
    Rec76 r = rec(5);
    ASSERT_TRUE(t.tbl.mUpdate(7, &k, kKeyLen, &r));
    ASSERT_TRUE(t.tbl.mSync(7, &k, kKeyLen));
    // Reports entry 5 although nothing is stored there; syncing by index needs only an index below
    // the maximum of 6.
    ASSERT_TRUE(t.tbl.mSyncByRIdx(7, 5));
    ASSERT_TRUE(t.tbl.mDelete(7, &(k = key(1)), kKeyLen));
    ASSERT_TRUE(t.tbl.mClean(7));
    // Each row is table id, cluster, operation and entry index. A clean concerns no single entry
    // and is reported with 0xFFFFFFFF.
    std::vector<Change> want = {{21, 7, genShmOp_Set, 0},    {21, 7, genShmOp_Set, 1},
                                {21, 7, genShmOp_Update, 1}, {21, 7, genShmOp_Update, 1},
                                {21, 7, genShmOp_Update, 5}, {21, 7, genShmOp_Reset, 0},
                                {21, 7, genShmOp_Clean, 0xFFFFFFFF}};
    EXPECT_EQ(t.rc.seen, want);
    EXPECT_EQ(t.rc.lockedCalls, 0);
    EXPECT_EQ(t.tbl.mGetHoldEleNum(7), 0u);
    EXPECT_FALSE(t.find(2, 5));

    Rec76* none = &r;
    clearErr();
    // The last argument turns the error text off, and a miss leaves the caller's pointer as it
    // was.
    EXPECT_FALSE(t.tbl.mLookup(7, &k, kKeyLen, &none, nullptr, nullptr, uFalse));
    EXPECT_EQ(err(), "");
    EXPECT_EQ(none, &r);
    EXPECT_FALSE(t.tbl.mUpdate(7, &k, kKeyLen, &r));
    EXPECT_EQ(err().rfind("No Data for key(", 0), 0u);
    // 6 entries have the indexes 0 to 5, so the maximum itself is already out of range. The same
    // holds for the 3 buckets below.
    EXPECT_FALSE(t.tbl.mSyncByRIdx(7, 6));
    EXPECT_EQ(err(), "Invalid Resource Index(6) > max(6)");
    EXPECT_EQ(t.part->mGetEntry(6), nullptr);
    EXPECT_EQ(err(), "invalid resource index(6) > max(6)");
    EXPECT_EQ(t.part->mGetBucket(3), nullptr);
    EXPECT_EQ(err(), "invalid bucket index(3) > max(3)");
}

// Whatever the segment says, a walk stays inside the part and ends.
TEST(GenShmHash, DamagedChainsEndAsNotFound)
{
    OneCluster t(3, 2);
    ASSERT_TRUE(t.ok);
    std::vector<int> same = t.sameBucket(2);
    ASSERT_NE(t.insert(same[0], 1), nullptr);
    ASSERT_NE(t.insert(same[1], 2), nullptr);
    Key k = key(same[0]);
    // The bucket is found with the same function and method the part uses, to reach the chain from
    // outside.
    GenShmHashBucket* bk = t.part->mGetBucket(
        genShmHashBucketOf(t.part->mHead->mMethodChoice, &k, kKeyLen, t.part->mHead->mMaxBucketNum));
    // The newest entry, which is same[1]. The key looked for, same[0], lies behind it, so a broken
    // link here hides it.
    Entry* first = t.part->mGetEntry(bk->mNextID);
    xi32   keep = first->mNextID;
    // The last value is the index of first itself, so the entry points to itself and a walk
    // without a limit would never end.
    for (xi32 bad : {1000, -7, (xi32)bk->mNextID}) { // outside, outside, a cycle
        first->mNextID = bad;
        EXPECT_FALSE(t.find(same[0], 1)) << bad;
        ASSERT_TRUE(t.tbl.mRewind(7, &k, kKeyLen));
        void*  pk;
        xui32  ks;
        Rec76* got;
        int    steps = 0;
        // The part has 6 entries, so 100 steps are far beyond any proper walk; the limit keeps the
        // test from hanging if the walk does not end.
        while (t.tbl.mNext(7, &pk, &ks, &got) && steps < 100)
            steps++;
        EXPECT_LT(steps, 100) << bad;
    }
    // With the link restored the key is found again, so the failed look-ups and walks changed
    // nothing in the part.
    first->mNextID = keep;
    EXPECT_TRUE(t.find(same[0], 1));
    // Now the bucket itself points outside, so even the first entry of the chain cannot be
    // reached.
    bk->mNextID = 5000;
    EXPECT_FALSE(t.find(same[1], 2));

    // A part object over bytes nobody laid out finds nothing.
    Buf  zero(1024);
    Part p(zero.p(), 0);
    Rec76* got;
    // The object is built without mInit, so look-up, rewind and next have to cope with a head that
    // describes no buckets or entries.
    EXPECT_FALSE(p.mLookup(&k, kKeyLen, &got));
    p.mRewind(nullptr, 0);
    EXPECT_FALSE(p.mNext(nullptr, nullptr, &got));
}

// Integer keys have a look-up of their own when the part hashes with
// lookup2. Under every method a key must sit in the bucket the plain key
// function names and be found there, a 4-byte key must not match a longer
// key starting with the same bytes, and a damaged chain still ends.
TEST(GenShmHash, FourByteKeysUnderEveryMethod)
{
    struct Case {
        GenKeyMethodChoice method;
        xui32              keyLen, buckets, perB;
    };
    const Case cases[] = {
        {genKeyMethodChoiceUnDetermined, 4, 3, 40},    // settles on the light function
        {genKeyMethodChoiceUnDetermined, 4, 1009, 1},  // settles on lookup2
        {genKeyMethodChoiceDefBelow16Byte, 4, 3, 40},  // long chains
        {genKeyMethodChoiceDefBelow16Byte, 8, 3, 60},  // 4- and 8-byte keys side by side
        {genKeyMethodChoiceDefOver16Byte, 4, 7, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " keyLen " << c.keyLen << " buckets " << c.buckets);
        // The number of entries follows from the case: 3 buckets of 60 give 180, of which 90 hold
        // 4-byte keys and, with 8-byte keys allowed, up to 53 more hold long ones.
        OneCluster t(c.buckets, c.perB, c.keyLen, 7, c.method);
        ASSERT_TRUE(t.ok) << err();
        const GenShmHash2Head* h = t.part->mHead;
        xui32                  room = h->mMaxEleNum;

        // Edge values of both signed and unsigned 32-bit numbers, which a comparison of the wrong
        // kind could confuse.
        std::vector<xui32> keys = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
        // Seeded from the case, so each run uses the same keys and a failure can be repeated.
        std::mt19937       rng(c.buckets + c.keyLen);
        while (keys.size() < room / 2)
            keys.push_back((xui32)rng());
        // Sorted for the binary searches below, and made unique because a repeated key would be
        // refused by the insert.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        std::vector<xui32> idx(keys.size());
        for (size_t i = 0; i < keys.size(); i++) {
            // The tag is the key's position in the sorted list, which stays below 1000; the long
            // keys start at 1000. The tag alone tells which kind of key was found.
            Rec76 r = rec((xui32)i);
            ASSERT_NE(t.tbl.mInsert(7, &keys[i], 4, &r, nullptr, &idx[i]), nullptr) << err();
        }
        // Longer keys that begin with a stored key's bytes, or with bytes
        // no 4-byte key has.
        std::vector<std::array<xui32, 2>> longKeys;
        if (c.keyLen >= 8) {
            // Takes every second key as the first word and 0x55 as the second. The eight keys
            // after these use 0 to 7 as the second word, so no two long keys are equal.
            for (size_t i = 0; i < keys.size() && longKeys.size() < room / 4; i += 2)
                longKeys.push_back({keys[i], 0x55u});
            for (size_t i = 0; i < 8; i++)
                longKeys.push_back({(xui32)rng() | 1u, (xui32)i});
            for (size_t i = 0; i < longKeys.size(); i++) {
                Rec76 r = rec(1000 + (xui32)i);
                ASSERT_NE(t.tbl.mInsert(7, longKeys[i].data(), 8, &r), nullptr) << err();
            }
        }

        for (size_t i = 0; i < keys.size(); i++) {
            Rec76* got = nullptr;
            // All bits set is no valid index, so a look-up that does not write it is noticed.
            xui32  at = ~0u;
            ASSERT_TRUE(t.tbl.mLookup(7, &keys[i], 4, &got, nullptr, &at, uFalse)) << std::hex << keys[i];
            EXPECT_EQ(got->v[0], (xui32)i);
            EXPECT_EQ(at, idx[i]);
            // Where the plain key function puts it: the shared contract.
            xui32 b = genShmHashBucketOf(h->mMethodChoice, &keys[i], 4, h->mMaxBucketNum);
            bool  inChain = false;
            // Follows the links by hand from the bucket. The counter ends the loop after a full
            // part's worth of steps, so a cycle cannot hang the test.
            for (xui32 e = t.part->mGetBucket(b)->mNextID, n = 0; e != GEN_SHM_HASH_END && n <= room;
                 e = (xui32)t.part->mGetEntry(e)->mNextID, n++)
                inChain = inChain || e == idx[i];
            EXPECT_TRUE(inChain) << std::hex << keys[i];
        }
        for (size_t i = 0; i < longKeys.size(); i++) {
            Rec76* got = nullptr;
            ASSERT_TRUE(t.tbl.mLookup(7, longKeys[i].data(), 8, &got, nullptr, nullptr, uFalse));
            EXPECT_EQ(got->v[0], 1000 + (xui32)i);
            // A 4-byte look-up with the start of a long key may hit only if that 4-byte key was
            // stored itself. It must then return that key's record, with a tag below 1000.
            bool stored4 = std::binary_search(keys.begin(), keys.end(), longKeys[i][0]);
            EXPECT_EQ(t.tbl.mLookup(7, longKeys[i].data(), 4, &got, nullptr, nullptr, uFalse), stored4);
            if (stored4) {
                EXPECT_LT(got->v[0], 1000u);
            }
        }
        for (int i = 0; i < 200; i++) {
            xui32  k = (xui32)rng();
            Rec76* got = nullptr;
            // A random number may happen to be a stored key, and such numbers are skipped.
            if (!std::binary_search(keys.begin(), keys.end(), k)) {
                EXPECT_FALSE(t.tbl.mLookup(7, &k, 4, &got, nullptr, nullptr, uFalse)) << std::hex << k;
            }
        }
        // Shorter keys and a null key keep their checks.
        Rec76* got = nullptr;
        // The smallest key is 0, so these are three zero bytes. They must not match the stored
        // four, as the length is part of the key.
        EXPECT_FALSE(t.tbl.mLookup(7, &keys[0], 3, &got, nullptr, nullptr, uFalse));
        EXPECT_FALSE(t.tbl.mLookup(7, nullptr, 4, &got));
        EXPECT_EQ(err(), "Invalid NULL Input for GenShmHash key");

        // Every other key deleted: the rest still found, the deleted not.
        for (size_t i = 0; i < keys.size(); i += 2)
            ASSERT_TRUE(t.tbl.mDelete(7, &keys[i], 4)) << err();
        for (size_t i = 0; i < keys.size(); i++)
            EXPECT_EQ(t.tbl.mLookup(7, &keys[i], 4, &got, nullptr, nullptr, uFalse), i % 2 == 1) << i;

        // A chain pointing outside the part or back on itself ends as a miss.
        if (c.buckets == 3) {
            // keys[1] was not deleted, so its bucket has at least one entry whose link can be
            // damaged.
            xui32  b = genShmHashBucketOf(h->mMethodChoice, &keys[1], 4, h->mMaxBucketNum);
            Entry* first = t.part->mGetEntry(t.part->mGetBucket(b)->mNextID);
            ASSERT_NE(first, nullptr);
            xi32   keep = first->mNextID;
            xui32  absent = 0x12345u;
            // Looks for a key that was never stored but falls in the same bucket. Its look-up has
            // to run the whole chain and so reaches the damaged link; a stored key might be found
            // before it.
            while (std::binary_search(keys.begin(), keys.end(), absent) ||
                   genShmHashBucketOf(h->mMethodChoice, &absent, 4, h->mMaxBucketNum) != b)
                absent++;
            // As with the longer keys: outside the part, negative, and an entry that points to
            // itself.
            for (xi32 bad : {1000000, -7, (xi32)t.part->mGetBucket(b)->mNextID}) {
                first->mNextID = bad;
                EXPECT_FALSE(t.tbl.mLookup(7, &absent, 4, &got, nullptr, nullptr, uFalse)) << bad;
            }
            first->mNextID = keep;
            // A stored key is found again once the link is back.
            EXPECT_TRUE(t.tbl.mLookup(7, &keys[1], 4, &got, nullptr, nullptr, uFalse));
        }
    }
}

// The mate's part receives entries byte for byte, its head untouched.
TEST(GenShmHash, MateRebuildRelinksCopiedEntries)
{
    // Two parts of the same shape, so that an entry copied from one lands at the same index and
    // offset in the other.
    OneCluster act(5, 2);
    OneCluster mate(5, 2);
    ASSERT_TRUE(act.ok && mate.ok);
    for (int n = 0; n < 6; n++)
        ASSERT_NE(act.insert(n, n), nullptr);
    Key k = key(2);
    // Leaves a hole at index 2, between used entries.
    ASSERT_TRUE(act.tbl.mDelete(7, &k, kKeyLen));
    GenShmHash2Head* ah = act.part->mHead;
    GenShmHash2Head* mh = mate.part->mHead;
    xsize_t          entries = (xsize_t)ah->mMaxEleNum * ah->mEntrySize;
    // Only the entries are copied. The array of 10 offsets before them, 80 bytes, is skipped in
    // both parts, and so are the head and the buckets. The mate therefore holds records that no
    // bucket leads to.
    memcpy(reinterpret_cast<xc8*>(mh) + mh->mEntryOffset + GenShmMat::mChkAlign(ah->mMaxEleNum * 8),
           reinterpret_cast<xc8*>(ah) + ah->mEntryOffset + GenShmMat::mChkAlign(ah->mMaxEleNum * 8), entries);
    EXPECT_EQ(mh->mLastUsedKey, -1);
    EXPECT_FALSE(mate.find(0, 0)); // chains not linked yet
    // Asks for the relink. mRebuild then sets up the chains and the count from the entries
    // themselves and clears the mark.
    mh->mNeedRebuild = uTrue;
    ASSERT_TRUE(mate.tbl.mRebuild(7));
    EXPECT_EQ(mh->mNeedRebuild, uFalse);
    EXPECT_EQ(mate.tbl.mGetHoldEleNum(7), 5u);
    for (int n = 0; n < 6; n++)
        EXPECT_EQ(mate.find(n, n), n != 2) << n;
    // The next insert takes a free entry, never a used one.
    xui32 idx;
    // Indexes 0 and 1 are in use, so the search stops at the hole. The insert after it passes 3, 4
    // and 5 and takes 6.
    ASSERT_NE(mate.insert(10, 10, &idx), nullptr) << err();
    EXPECT_EQ(idx, 2u);
    ASSERT_NE(mate.insert(11, 11, &idx), nullptr) << err();
    EXPECT_EQ(idx, 6u);
    // A last check that the two new entries did not cut any relinked chain.
    for (int n : {0, 1, 3, 4, 5, 10, 11})
        EXPECT_TRUE(mate.find(n, n)) << n;
}

// Entries copied without the mark are linked by the forced rebuild.
TEST(GenShmHash, ForcedRebuildLinksEntriesCopiedWithoutTheMark)
{
    OneCluster act(5, 2);
    OneCluster mate(5, 2);
    ASSERT_TRUE(act.ok && mate.ok);
    for (int n = 0; n < 3; n++)
        ASSERT_NE(act.insert(n, n), nullptr);
    GenShmHash2Head* ah = act.part->mHead;
    GenShmHash2Head* mh = mate.part->mHead;
    // The offset array in front of the entries; it already fits the mate and is not copied.
    xsize_t          skip = GenShmMat::mChkAlign(ah->mMaxEleNum * 8);
    memcpy(reinterpret_cast<xc8*>(mh) + mh->mEntryOffset + skip, reinterpret_cast<xc8*>(ah) + ah->mEntryOffset + skip,
           (xsize_t)ah->mMaxEleNum * ah->mEntrySize);
    ASSERT_FALSE(mate.find(0, 0));
    // mNeedRebuild was not set here, so the call has to relink without it.
    ASSERT_TRUE(mate.tbl.mForceRebuild(7));
    EXPECT_EQ(mh->mNeedRebuild, uFalse);
    EXPECT_EQ(mate.tbl.mGetHoldEleNum(7), 3u);
    for (int n = 0; n < 3; n++)
        EXPECT_TRUE(mate.find(n, n)) << n;
    EXPECT_FALSE(mate.tbl.mForceRebuild(8));
}

// What an older writer or a damaged part may leave: an entry whose key an
// earlier entry holds, and a used entry with an empty key. The relink frees
// both and keeps a whole entry that was never linked.
TEST(GenShmHash, RelinkDropsRepeatedAndEmptyKeys)
{
    OneCluster t(5, 2);
    ASSERT_TRUE(t.ok);
    for (int n = 0; n < 4; n++)
        ASSERT_NE(t.insert(n, n), nullptr) << err();
    // Writes a used entry directly into the part, past the insert and its duplicate check, and
    // links it nowhere.
    auto plant = [&](xui32 idx, int n, xui32 keySize, xui32 tag) {
        Entry* e = t.part->mGetEntry(idx);
        Key    k = key(n);
        memcpy(e->mGetKeyPtr(), &k, kKeyLen);
        e->mKeySize = keySize;
        e->mObj = rec(tag);
        e->mIsUsed = uTrue;
    };
    // Indexes 0 to 3 hold keys 0 to 3, so this repeats the key at index 1 under another tag. The
    // look-up for key 1 with tag 1 below shows that the earlier entry is kept.
    plant(6, 1, kKeyLen, 99); // key 1 again
    plant(7, 2, 0, 98);       // empty key
    plant(8, 5, kKeyLen, 5);  // whole, never linked
    t.part->mHead->mNeedRebuild = uTrue;
    ASSERT_TRUE(t.tbl.mRebuild(7));
    // The four inserted entries plus the whole one at index 8.
    EXPECT_EQ(t.tbl.mGetHoldEleNum(7), 5u);
    for (int n : {0, 1, 2, 3, 5})
        EXPECT_TRUE(t.find(n, n)) << n;
    EXPECT_EQ(t.tbl.mGetGenBasePtrByIdx(7, 6), nullptr);
    EXPECT_EQ(t.tbl.mGetGenBasePtrByIdx(7, 7), nullptr);
    ASSERT_TRUE(t.tbl.mRewind(7, nullptr, 0));
    void*  pk;
    xui32  ks;
    Rec76* got;
    int    walked = 0;
    while (t.tbl.mNext(7, &pk, &ks, &got))
        walked++;
    EXPECT_EQ(walked, 5);
    // The freed entries are taken again.
    for (int n = 10; n < 15; n++)
        EXPECT_NE(t.insert(n, n), nullptr) << n << ": " << err();
}

TEST(GenShmHash, TwoProcessesShareEntries)
{
    xsize_t size = Tbl::mGetRequiredSize(1, kKeyLen, 7, 2);
    // A real segment, because the two processes have to see the same memory after the fork.
    Seg     seg(kKeyTwoProc, size);
    ASSERT_NE(seg.addr, nullptr);
    Pipe  ready, done;
    xui32 clust = 4;
    pid_t pid = fork();
    // The child creates the table and the parent attaches to it. The pipes order the steps: the
    // parent waits for ready before it attaches, and the child waits for done before it looks for
    // key 50.
    if (pid == 0) {
        void*    mine = seg.attach();
        Recorder rc;
        Tbl*     tbl = nullptr;
        GenShmSyncInfo si{};
        // Marks this side as the one that lays the table out. It therefore gives key length,
        // buckets and clusters, which the attaching parent leaves out.
        si.mIsCreated = uTrue;
        si.mShmPtr = mine;
        si.mTblId = 12;
        si.mTblSize = size;
        si.mClustCnt = 1;
        si.mClustIds = &clust;
        si.mHashKeyLen = kKeyLen;
        si.mHashNumBucket = 7;
        si.mHashMaxEperB = 2;
        si.mGssEntity = &rc;
        si.mShmChgNtfyFn = Recorder::sChg;
        si.mShmAddTblFn = Recorder::sAddTbl;
        if (mine == nullptr || !Tbl::sInitObj(&tbl, &si) || rc.addTblCalls != 1)
            _exit(1);
        rc.partMutex = [&](xui32 c) { return &tbl->sPart(c, "t")->mHead->mMutex; };
        for (int n = 0; n < 3; n++) {
            Key   k = key(n);
            Rec76 r = rec(n);
            if (!tbl->mInsert(4, &k, kKeyLen, &r))
                _exit(2);
        }
        // The third notice must name table 12, cluster 4 and entry 2, and none may have come while
        // the mutex was held.
        if (rc.seen.size() != 3 || rc.seen[2] != (Change{12, 4, genShmOp_Set, 2}) || rc.lockedCalls)
            _exit(3);
        ready.put();
        if (!done.get())
            _exit(4);
        Key    k = key(50);
        Rec76* got;
        // The count of 4 is the child's three entries plus the parent's one, which shows that both
        // work on the same head.
        if (!tbl->mLookup(4, &k, kKeyLen, &got) || got->v[0] != 50 || tbl->mGetHoldEleNum(4) != 4)
            _exit(5);
        _exit(0);
    }
    ASSERT_TRUE(ready.get());
    Recorder rc;
    Tbl*     tbl = nullptr;
    GenShmSyncInfo si{};
    si.mMaxRetryCnt = 100;
    si.mShmPtr = seg.addr;
    si.mTblId = 12;
    si.mTblSize = size;
    si.mGssEntity = &rc;
    si.mShmChgNtfyFn = Recorder::sChg;
    si.mShmAddTblFn = Recorder::sAddTbl;
    // Takes the layout from the segment itself; the parent never stated the key length or the
    // number of buckets.
    ASSERT_TRUE(Tbl::sInitObj(&tbl, &si)) << err();
    rc.partMutex = [&](xui32 c) { return &tbl->sPart(c, "t")->mHead->mMutex; };
    EXPECT_EQ(rc.addTblCalls, 1);
    for (int n = 0; n < 3; n++) {
        Key    k = key(n);
        Rec76* got = nullptr;
        ASSERT_TRUE(tbl->mLookup(4, &k, kKeyLen, &got)) << err();
        // The last word of the record, so a record that was only partly stored would be noticed.
        EXPECT_EQ(got->v[18], (xui32)n);
    }
    Key   k = key(50);
    Rec76 r = rec(50);
    xui32 idx = 0;
    ASSERT_NE(tbl->mInsert(4, &k, kKeyLen, &r, nullptr, &idx), nullptr);
    // The parent's recorder sees only its own insert; the child's three were reported in the
    // child.
    EXPECT_EQ(rc.seen, (std::vector<Change>{{12, 4, genShmOp_Set, idx}}));
    EXPECT_EQ(rc.lockedCalls, 0);
    // Only after the insert, or the child would look for key 50 too early.
    done.put();
    EXPECT_EQ(waitExit(pid), 0);
    delete tbl;
}

TEST(GenShmHash, AttachFailureStillHandsTheObjectOut)
{
    // A buffer of the right size in which no table was laid out, so the attach finds no finished
    // mInit.
    xsize_t size = Tbl::mGetRequiredSize(1, kKeyLen, 3, 1);
    Buf     buf(size);
    Recorder rc;
    GenShmSyncInfo si{};
    si.mMaxRetryCnt = 0;
    si.mShmPtr = buf.p();
    si.mTblId = 1;
    si.mTblSize = size;
    si.mGssEntity = &rc;
    si.mShmAddTblFn = Recorder::sAddTbl;
    Tbl* tbl = nullptr;
    // Returns false and still sets tbl, so the caller has to delete the object in this case too.
    // The table is not announced, and its calls fail with a message.
    EXPECT_FALSE(Tbl::sInitObj(&tbl, &si));
    EXPECT_EQ(err(), "<mChkInitCompleted> mInit is NOT Completed");
    ASSERT_NE(tbl, nullptr);
    EXPECT_EQ(rc.addTblCalls, 0);
    EXPECT_EQ(tbl->mGetMaxEleNum(), 0u);
    Rec76* got;
    Key    k = key(1);
    EXPECT_FALSE(tbl->mLookup(1, &k, kKeyLen, &got));
    EXPECT_EQ(err(), "mLookup> mGetVClusterIdx(1) fail.");
    delete tbl;
}

// A writer killed between taking an entry and linking it: the next writer
// relinks the chains and the entry is found.
TEST(GenShmHash, HolderKilledInsideTheLock)
{
    xsize_t size = Tbl::mGetRequiredSize(1, kKeyLen, 3, 2);
    Seg     seg(kKeyDeadHolder, size);
    ASSERT_NE(seg.addr, nullptr);
    xui32 clust = 1;
    Tbl   tbl(seg.addr, 0, size);
    // Done before the fork, so the child only attaches and both use one finished part.
    ASSERT_TRUE(tbl.mInit(size, kKeyLen, genKeyMethodChoiceUnDetermined, 3, 2, nullptr, nullptr, nullptr, 1, 1,
                          &clust, nullptr, uFalse));
    pid_t pid = fork();
    if (pid == 0) {
        Tbl mine(seg.addr, 0, size);
        // The child takes the mutex by hand and never gives it back.
        if (!mine.mChgNtfyUser(-1, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr) || !mine.mMutexLock(1))
            _exit(1);
        Key    k = key(9);
        Rec76  r = rec(9);
        Entry* e = mine.mShmVC[0]->mGetEntry(4);
        if (e == nullptr)
            _exit(2);
        // Fills entry 4 and marks it used, but no bucket links to it and the count does not
        // include it. This is the state between the two halves of an insert.
        e->mInit(&k, kKeyLen, &r, -1);
        // SIGKILL cannot be caught, so no handler or destructor can release the mutex on the way
        // out.
        kill(getpid(), SIGKILL);
    }
    // waitExit reports a death by signal as 100 plus the signal's number.
    EXPECT_EQ(waitExit(pid), 100 + SIGKILL);
    Key   k = key(1);
    Rec76 r = rec(1);
    // This insert meets the mutex of a dead holder and has to get past it. The count of 2 then
    // includes the entry the child left behind.
    ASSERT_NE(tbl.mInsert(1, &k, kKeyLen, &r), nullptr) << err();
    EXPECT_EQ(tbl.mGetHoldEleNum(1), 2u);
    Rec76* got;
    EXPECT_TRUE(tbl.mLookup(1, &(k = key(9)), kKeyLen, &got));
}

// Kills of a writer at random moments, inserts, updates and deletes mixed:
// after each, look-ups and a walk must agree and the count must too.
TEST(GenShmHash, WriterKilledAtRandomLeavesLookupsAndWalksAgreeing)
{
    using KTbl = GenShmHashTbl<KillRec>;
    // Gives killRun the calls it needs under common names, all on cluster 1.
    struct Ops {
        KTbl* tbl;
        bool  insert(const KillKey& k, KillRec& r) { return tbl->mInsert(1, k.b, k.size, &r) != nullptr; }
        bool  update(const KillKey& k, KillRec& r) { return tbl->mUpdate(1, k.b, k.size, &r); }
        bool  erase(const KillKey& k) { return tbl->mDelete(1, k.b, k.size); }
        const KillRec* find(const KillKey& k)
        {
            KillRec* got = nullptr;
            // Misses are expected here, so the error text is turned off.
            return tbl->mLookup(1, k.b, k.size, &got, nullptr, nullptr, uFalse) ? got : nullptr;
        }
        void walk(std::vector<KillWalked>& out)
        {
            void*    k = nullptr;
            xui32    size = 0;
            KillRec* got = nullptr;
            // Rewinds with a null key first, so the walk begins at the start of the part and
            // covers each bucket.
            tbl->mRewind(1, nullptr, 0);
            while (tbl->mNext(1, &k, &size, &got))
                out.push_back({static_cast<const xuc8*>(k), size, got});
        }
        xui32 hold() { return tbl->mGetHoldEleNum(1); }
        bool  lockOnce() { return tbl->mMutexLock(1) && tbl->mMutexUnlock(1); }
    };
    xsize_t size = KTbl::mGetRequiredSize(1, kKillKeyLen, 31, 2);
    Seg     seg(kKeyKillRun, size);
    ASSERT_NE(seg.addr, nullptr);
    xui32 clust = 1;
    KTbl  tbl(seg.addr, 0, size);
    ASSERT_TRUE(tbl.mInit(size, kKillKeyLen, genKeyMethodChoiceUnDetermined, 31, 2, nullptr, nullptr, nullptr, 1, 1,
                          &clust, nullptr, uFalse));
    Ops ops{&tbl};
    // An empty text means that no disagreement was found; otherwise the text appears in the
    // failure.
    EXPECT_EQ(killRun(ops, KillBudget{100, 12000}), "");
}

TEST(GenShmHash, PrintersStayInsideTheBuffer)
{
    OneCluster t(3, 1);
    ASSERT_TRUE(t.ok);
    ASSERT_NE(t.insert(1, 1), nullptr);
    char buf[4096];
    xui32 n = t.tbl.mPrint(buf, sizeof(buf), 0);
    ASSERT_GT(n, 0u);
    // The returned number is the length of the text without its terminator.
    EXPECT_EQ(strlen(buf), n);
    EXPECT_NE(std::string(buf).find("mHead->mMaxBucketNum = 0x3(3)\n"), std::string::npos);
    Entry* e = t.part->mGetEntry(0);
    ASSERT_GT(e->mPrint(buf, sizeof(buf), 1), 0u);
    EXPECT_NE(std::string(buf).find("mKeySize = 0x10(16)\n"), std::string::npos);
    clearErr();
    char small[120];
    // A buffer that is too small gives 0 and a message instead of a cut text, so a caller can tell
    // it from a short result.
    EXPECT_EQ(e->mPrint(small, sizeof(small), 0), 0u);
    EXPECT_EQ(err().rfind("<mPrint> Exceed buffLen(120) at ", 0), 0u) << err();
}

// Entries of records of 2048 bytes or more print their size instead of a
// dump, as the id-table rows do.
template <xsize_t N>
struct HashRecN {
    xuc8 b[N];
};

TEST(GenShmHash, EntryPrinterDumpsOnlyRecordsBelow2048Bytes)
{
    // Static because 64 KB is a lot for the stack; the hex dump of 2047 bytes needs several times
    // the record's size.
    static char                          buf[1 << 16];
    GenShmHash_2_Entry<HashRecN<2047>> small{};
    ASSERT_GT(small.mPrint(buf, sizeof(buf), 0), 0u);
    EXPECT_NE(std::string(buf).find("(GenBase)mObj Hex Dump Size = 2047\n"), std::string::npos);
    GenShmHash_2_Entry<HashRecN<2048>> big{};
    // A byte that would be easy to spot: if the record were dumped after all, its hex digits would
    // show in one of the two spellings searched for below.
    memset(big.mObj.b, 0xAB, sizeof(big.mObj.b));
    ASSERT_GT(big.mPrint(buf, sizeof(buf), 1), 0u);
    std::string s(buf);
    EXPECT_NE(s.find("          Size(2048) is too big(>= 2048)\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("Hex Dump"), std::string::npos) << s;
    EXPECT_EQ(s.find("ABAB"), std::string::npos) << s;
    EXPECT_EQ(s.find("abab"), std::string::npos) << s;
    // Leaving out the dump must not cut off the entry's other fields.
    EXPECT_NE(s.find("mNextID = 0x0(0)\n"), std::string::npos) << s;
}
