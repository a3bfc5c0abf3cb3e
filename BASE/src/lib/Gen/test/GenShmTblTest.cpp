/*
 * Exercises the slot arrays, uid tables and hash tables that live in a flat memory region,
 * checking stored records, raw head fields and exact error texts together. A test sizes a region
 * with mGetRequiredSize, casts its start to the table type and calls mInit, which has to lay out
 * the head before records can be stored. Process-local regions serve the layout and slot rules,
 * while shared ones let a forked child race, die holding the lock or rewrite the head. The error
 * text is state shared by the calls of a process, so a test that expects it empty clears it first.
 * Many checks depend on counters left by earlier steps, so the order of calls within a test
 * matters.
 */
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include <new>

#include <gtest/gtest.h>

#include "BASE/Gen/GenShmTbl.h"
#include "BASE/Util/USysV.h"
#include "GenShmTblTestUtil.h"

using namespace shmtest;

namespace {

// Each of these keys belongs to one test. If two tests shared a key, running them at the same time
// would have them work on the same System V object.
constexpr key_t kKeyArraySem = 0x50500301;
constexpr key_t kKeyTwoWriters = 0x50500302;
constexpr key_t kKeyHashSem = 0x50500303;
constexpr key_t kKeyArrayTwo = 0x50500304;
constexpr key_t kKeyArrayDead = 0x50500305;
constexpr key_t kKeyHashKillRun = 0x50500306;
constexpr key_t kKeyHashDeadOld = 0x50500307;

// 76 bytes with 4-byte alignment, so it follows a 4-byte flag without padding. The offsets
// asserted below depend on both facts.
struct Rec76 {
    xui32 v[19];
};
// The 64-bit member raises the alignment to 8, which forces padding in front of the record inside
// an element.
struct Rec8 {
    xui64 a;
    xui32 b;
};

// A record with printer names, and one too big to dump.
struct Named {
    xui32 v[3];
};
// 2048 bytes is exactly the size at which the element printer stops dumping a record, so this type
// sits on the boundary.
struct Big {
    xc8 b[2048];
};

} // namespace

// A specialization has to stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed around it. It must also come before the first use that would instantiate the
// general template for Named.
template <>
struct GenShmArrayName<Named> {
    static constexpr const char* sTbl = "NamedList";
    static constexpr const char* sEle = "NamedListEle";
    static constexpr const char* sObj = "Named";
};

namespace {

using Array = GenShmArray<Rec76>;
using UId = GenShmUId<Rec76>;
using Hash = GenShmHash<Rec76>;
using HEntry = GenShmHashEntry<Rec76>;

// The 4-byte flag is followed directly by the 76-byte record, which puts mUserIdx at 4 + 76 = 80.
// With Rec8 the record moves to 8, the next multiple of its alignment. Other programs attach to
// the same bytes, so a shift here would break them.
static_assert(offsetof(GenShmArrayEle<Rec76>, mObj) == 4 && offsetof(GenShmArrayEle<Rec76>, mUserIdx) == 80);
static_assert(offsetof(GenShmArrayEle<Rec8>, mObj) == 8);
// The record starts at 20 and ends at 20 + 76 = 96, where the link mCdr follows, then mIdx at 100
// and mUserIdx at 104. The size of 112 is the stride used in the size sum of InsertFindDelete.
static_assert(offsetof(HEntry, mObj) == 20 && offsetof(HEntry, mCdr) == 96 && offsetof(HEntry, mIdx) == 100 &&
              offsetof(HEntry, mUserIdx) == 104 && sizeof(HEntry) == 112);
// An 8-aligned record cannot start at 20, so it moves up to 24.
static_assert(offsetof(GenShmHashEntry<Rec8>, mObj) == 24);

// Writes the tag into all 19 words. A record mixed from two writes would then hold unequal words,
// which the two-writer test looks for.
Rec76 rec(xui32 tag)
{
    Rec76 r{};
    for (auto& v : r.v)
        v = tag;
    return r;
}

// A slot array laid out with its mutex in process memory.
struct ArrayOf {
    // Fatal gtest assertions cannot be used in a constructor, so the result of mInit is kept in ok
    // for the test to check. The number 0x77 is the user argument that the print test finds again
    // as 119.
    explicit ArrayOf(xui32 n) : buf(Array::mGetRequiredSize(n)), a(static_cast<Array*>(buf.p()))
    {
        ok = a->mInit(Array::mGetRequiredSize(n), n, 0x77, nullptr);
    }
    // Has to be declared before a: members are initialized in declaration order, and a takes its
    // address from buf. The array pointer owns nothing and is valid only while buf lives.
    Buf     buf;
    Array*  a;
    Boolean ok;
};

// Sets the slots of a list through mISet.
void use(Array* a, std::initializer_list<xui32> slots)
{
    // ASSERT_NE returns from this helper only. After a failed store the test is marked as failed,
    // but the caller carries on with its next line.
    Rec76 r = rec(1);
    for (xui32 s : slots)
        ASSERT_NE(a->mISet(&r, s), nullptr) << s << ": " << err();
}

// Stored and compared with its full 12 bytes, not as a string that ends at the first zero.
struct Key {
    char b[12];
};

Key key(int n)
{
    // Zeroing first fixes the bytes behind the text. Calls pass sizeof(Key), so key(7) is "k7"
    // followed by ten zeros, and leftover stack bytes there would make two keys for the same
    // number differ.
    Key k{};
    snprintf(k.b, sizeof(k.b), "k%d", n);
    return k;
}

} // namespace

// Follows one array from layout through full, freed, overwritten and cleaned. A head of 168 bytes
// is followed by three 8-byte index entries, so the elements start at 168 + 24 = 192.
TEST(GenShmArray, ThreeSlots)
{
    ArrayOf t(3);
    ASSERT_TRUE(t.ok) << err();
    Array* a = t.a;
    EXPECT_EQ(a->mIsValid, uTrue);
    // An empty array already has 1 here. Once slots are used the value is one past the highest
    // used slot, so it is a bound for walks and not a count.
    EXPECT_EQ(a->mMaxEleId, 1u);
    EXPECT_EQ(a->mArrayOffset, 168);
    EXPECT_EQ(a->mObjOffset, 168 + 24);
    // The index holds byte offsets from the head, not pointers, so processes that map the region
    // at different addresses can share it. An element's 84 bytes take a stride of 88, giving 192,
    // 280 and 368.
    const xptrdiff_t* idx = reinterpret_cast<const xptrdiff_t*>(reinterpret_cast<xc8*>(a) + 168);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(idx[i], 192 + 88 * i);

    Rec76 r = rec(3);
    // 99 is no valid slot, so a store that failed to report its slot would show up in the
    // comparison.
    xui32 slot = 99;
    for (xui32 want = 0; want < 3; want++) {
        ASSERT_NE(a->mSet(&r, nullptr, &slot), nullptr) << err();
        EXPECT_EQ(slot, want);
    }
    EXPECT_EQ(a->mSet(&r, nullptr, &slot), nullptr);
    EXPECT_EQ(err(), "Array is Full. mMinEmptyId(3)==mMaxEleNum(3)");
    // Freeing slot 1 brings the lowest free slot down from 3 to 1. Without that the next mSet
    // would still take the array for full.
    ASSERT_TRUE(a->mReset(1));
    ASSERT_NE(a->mSet(&r, nullptr, &slot), nullptr);
    EXPECT_EQ(slot, 1u);

    EXPECT_EQ(a->mISet(&r, 5), nullptr);
    EXPECT_EQ(err(), "Out of Range (5)/(0,3)");
    Rec76* got;
    EXPECT_FALSE(a->mFind(3, &got));
    EXPECT_EQ(err(), "out of boundary (3)/(3)");
    EXPECT_FALSE(a->mReset(3));
    EXPECT_EQ(err(), "Out of range idx(3)/(3)");
    EXPECT_EQ(a->mISet(&r, 2), nullptr);
    EXPECT_EQ(err(), "Already Used idx(2)");
    Rec76 r9 = rec(9);
    // The last argument forces the store over a used slot. The record is replaced, but the hold
    // count stays at 3 because no further slot was taken.
    ASSERT_NE(a->mISet(&r9, 2, nullptr, uTrue), nullptr);
    EXPECT_EQ(a->mHoldNum, 3u);
    ASSERT_TRUE(a->mFind(2, &got));
    EXPECT_EQ(got->v[0], 9u);

    // Cleaning frees the slots and returns the counters to their state after mInit, including the
    // 1 in mMaxEleId.
    a->mClean();
    EXPECT_EQ(a->mMaxEleId, 1u);
    EXPECT_EQ(a->mMinEmptyId, 0u);
    EXPECT_EQ(a->mHoldNum, 0u);
    EXPECT_FALSE(a->mFind(2, &got));
    EXPECT_EQ(err(), "mArray[2] is not used");
}

// The lowest-free rules that the configuration segment's writers share.
TEST(GenShmArray, LowestFreeSlotRules)
{
    Rec76 r = rec(1);
    xui32 slot;
    {
        // A set far up leaves the lowest free slot where it was.
        ArrayOf t(10);
        // Slot 7 puts mMaxEleId at 8, while slot 0 is still the lowest free one and is handed out
        // next.
        use(t.a, {7});
        EXPECT_EQ(t.a->mMinEmptyId, 0u);
        EXPECT_EQ(t.a->mMaxEleId, 8u);
        ASSERT_NE(t.a->mSet(&r, nullptr, &slot), nullptr);
        EXPECT_EQ(slot, 0u);
    }
    {
        // mISet at mMinEmptyId with every slot above used: one above it.
        ArrayOf t(4);
        // With 1, 2 and 3 taken, storing into 0 moves mMinEmptyId to 1 although that slot is used.
        // The value is therefore a place to start searching, not a promise of a free slot. The
        // failing mSet below searches, finds nothing and sets it to 4.
        use(t.a, {1, 2, 3, 0});
        EXPECT_EQ(t.a->mMinEmptyId, 1u);
        EXPECT_EQ(t.a->mSet(&r, nullptr, &slot), nullptr);
        EXPECT_EQ(err(), "Array is Full. mMinEmptyId(4)==mMaxEleNum(4)");
        ASSERT_TRUE(t.a->mReset(2));
        ASSERT_NE(t.a->mSet(&r, nullptr, &slot), nullptr);
        EXPECT_EQ(slot, 2u);
    }
    {
        // mPreSet never hands out a used slot.
        ArrayOf t(4);
        use(t.a, {1, 2, 3});
        // mPreSet takes a slot without being given a record. The slot counts as used from then on,
        // so later calls have to skip it.
        ASSERT_NE(t.a->mPreSet(&slot), nullptr);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(t.a->mMinEmptyId, 1u);
        // mMinEmptyId stands at 1, which is used, when slot 2 is freed. The next mPreSet has to
        // pass over slot 1 and return 2.
        ASSERT_TRUE(t.a->mReset(2));
        ASSERT_NE(t.a->mPreSet(&slot), nullptr);
        EXPECT_EQ(slot, 2u);
        EXPECT_EQ(t.a->mPreSet(&slot), nullptr);
        EXPECT_EQ(err(), "Array is Full. mMinEmptyId(4)==mMaxEleNum(4)");
    }
    {
        // mReset of the only used slot keeps mMaxEleId; the walk stops
        // there, one past the last slot it looked at.
        ArrayOf t(6);
        use(t.a, {3});
        // No used slot is left below to lower the bound to, so mMaxEleId stays at 4. The walk then
        // looks at slots 0 to 3 and leaves the cursor at 4.
        ASSERT_TRUE(t.a->mReset(3));
        EXPECT_EQ(t.a->mMaxEleId, 4u);
        t.a->mRewind();
        Rec76* got;
        EXPECT_FALSE(t.a->mNext(&got, &slot));
        EXPECT_EQ(t.a->mRewindIdx, 4u);
        use(t.a, {0, 2, 5});
        // Slot 5 had raised the bound to 6. After it is freed the highest used slot is 2, so the
        // bound drops to 3 and a walk need not look at slots 3 to 5.
        ASSERT_TRUE(t.a->mReset(5));
        EXPECT_EQ(t.a->mMaxEleId, 3u);
        t.a->mRewind();
        std::vector<xui32> seen;
        while (t.a->mNext(&got, &slot))
            seen.push_back(slot);
        EXPECT_EQ(seen, (std::vector<xui32>{0, 2}));
        // Every slot, used or not.
        t.a->mRewind(4);
        // The overload taking an element pointer runs up to the capacity and not to mMaxEleId.
        // From slot 4 of 6 it gives 4 and 5, although both are free and the bound is 3.
        GenShmArrayEle<Rec76>* e;
        ASSERT_TRUE(t.a->mNext(&e, &slot));
        EXPECT_EQ(slot, 4u);
        ASSERT_TRUE(t.a->mNext(&e, &slot));
        EXPECT_FALSE(t.a->mNext(&e, &slot));
    }
}

// Covers a capacity of zero, a region one byte too small and a lock added after the layout. An
// array without slots is just its 168-byte head, and it reports both full and out of range.
TEST(GenShmArray, LayoutEdges)
{
    ArrayOf empty(0);
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(Array::mGetRequiredSize(0), 168u);
    Rec76 r = rec(1);
    EXPECT_EQ(empty.a->mSet(&r), nullptr);
    EXPECT_EQ(err(), "Array is Full. mMinEmptyId(0)==mMaxEleNum(0)");
    Rec76* got;
    EXPECT_FALSE(empty.a->mFind(0, &got));
    EXPECT_EQ(err(), "out of boundary (0)/(0)");

    // The size is 168 for the head, 3 * 8 for the index and 3 * 88 for the elements, 456 in all. A
    // region of 455 bytes has to be refused.
    xsize_t need = Array::mGetRequiredSize(3);
    Buf     buf(need);
    Array*  a = static_cast<Array*>(buf.p());
    EXPECT_FALSE(a->mInitBase(need - 1, 3, 0, nullptr));
    EXPECT_EQ(err(), "too small assigned shm (" + std::to_string(need) + ")/(" + std::to_string(need - 1) + ")");

    // Laid out without a lock, then locked by the constructor in place.
    xsize_t used = 0;
    ASSERT_TRUE(a->mInitBase(need, 3, 0, &used));
    EXPECT_EQ(used, need);
    EXPECT_EQ(a->mIsValid, uFalse);
    EXPECT_EQ(a->mShmMat.mFreeSize, 0u);
    // Through a pointer the compiler cannot tie to the layout's stores.
    void* volatile region = a;
    // Placement new runs the default constructor over bytes that already hold a layout. It has to
    // leave the capacity and offsets alone and only set up the mutex, or the mSet below would find
    // no slots.
    new (region) Array();
    EXPECT_EQ(a->mIsValid, uTrue);
    EXPECT_EQ(a->mMutex.mIsValid, uTrue);
    ASSERT_NE(a->mSet(&r), nullptr) << err();
}

// Uses a System V semaphore as the table's lock in place of the mutex in its head. The set has to
// exist before mInit, which looks it up by key.
TEST(GenShmArray, SemaphoreLock)
{
    xi32 semId = uSemCreate(kKeyArraySem, 1);
    ASSERT_GE(semId, 0);
    xsize_t need = Array::mGetRequiredSize(2);
    Buf     buf(need);
    Array*  a = static_cast<Array*>(buf.p());
    key_t   k = kKeyArraySem;
    ASSERT_TRUE(a->mInit(&k, need, 2, 0, nullptr)) << err();
    EXPECT_EQ(a->mSem.mIsValid, uTrue);
    EXPECT_EQ(a->mMutex.mIsValid, uFalse);
    Rec76 r = rec(1);
    ASSERT_NE(a->mSet(&r), nullptr) << err();
    // The value is back at 1 after the store, which shows that mSet released the lock on its way
    // out.
    EXPECT_EQ(semctl(semId, 0, GETVAL), 1);
    uSemDelete(semId);
    // With the set gone every write fails and changes nothing.
    EXPECT_EQ(a->mSet(&r), nullptr);
    EXPECT_EQ(err().rfind("mSem.mLock(" + std::to_string(semId) + ") Fail. err(", 0), 0u) << err();
    EXPECT_EQ(a->mHoldNum, 1u);
}

// Prints more slots than the text can list. The lower bound on the length makes sure the list
// filled the text and was cut at the limit, not that it merely came out short.
TEST(GenShmArray, PrintListsUsedSlotsWithinTheText)
{
    ArrayOf t(200);
    ASSERT_TRUE(t.ok);
    Rec76 r = rec(1);
    for (int i = 0; i < 200; i++)
        ASSERT_NE(t.a->mSet(&r), nullptr);
    t.a->mPrint();
    std::string s = err();
    EXPECT_LE(s.size(), 1020u);
    EXPECT_EQ(s.rfind("[0,", 0), 0u);
    EXPECT_GT(s.size(), 900u);
    char buf[1024];
    EXPECT_GT(t.a->mPrint(buf, sizeof(buf), 0), 0u);
    EXPECT_NE(std::string(buf).find("     mUserArg = 0x77(119)\n"), std::string::npos);
}

// Uids start at the minimum given to mInit, here 1, so uids 1 to 3 stand for slots 0 to 2. That is
// why mLastEle is 2 for a table of three rows.
TEST(GenShmUIdSingle, ThreeRowsWithoutReports)
{
    xsize_t need = UId::mGetRequiredSize(3);
    Buf     buf(need);
    UId*    u = static_cast<UId*>(buf.p());
    ASSERT_TRUE(u->mInit(need, 1, 3, 0, nullptr)) << err();
    EXPECT_EQ(u->mLastEle, 2u);
    EXPECT_EQ(u->mArrayOffset, 168);
    Rec76 r = rec(1);
    xi32  id;
    for (xi32 want = 1; want <= 3; want++) {
        ASSERT_NE(u->mSet(&id, &r), nullptr) << err();
        EXPECT_EQ(id, want);
    }
    EXPECT_EQ(u->mSet(&id, &r), nullptr);
    EXPECT_EQ(err(), "Max Hold Num Over (3)/(3)");
    ASSERT_TRUE(u->mReset(2));
    ASSERT_NE(u->mSet(&id, &r), nullptr);
    EXPECT_EQ(id, 2);
    Rec76* got;
    // 0 and 4 lie directly outside the valid range of 1 to 3, so an error of one at either end
    // shows.
    for (xi32 bad : {0, 4}) {
        EXPECT_FALSE(u->mFind(bad, &got));
        EXPECT_EQ(err(), "Out of Range uid(" + std::to_string(bad) + ")/(1,3)");
    }
    // This text carries 3 for uid 4, the uid less the minimum id, whereas mFind reports the uid as
    // it was passed.
    EXPECT_FALSE(u->mISet(4, &r));
    EXPECT_EQ(err(), "Out of Range uid(3)");
    Rec76 r9 = rec(9);
    ASSERT_TRUE(u->mISet(1, &r9, nullptr, uTrue));
    EXPECT_EQ(u->mHoldNum, 3u);
    ASSERT_TRUE(u->mClean());
    EXPECT_EQ(u->mHoldNum, 0u);
    u->mRewind();
    EXPECT_FALSE(u->mNext(&got, &id));
    // Every slot, used or not.
    GenShmUIdEle<Rec76>* e;
    // There is no mRewind between the two walks. The element walk can still give three slots only
    // if the failed record walk left the cursor at the start.
    int                  n = 0;
    while (u->mNext(&e, &id))
        n++;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(id, 3);
}

TEST(GenShmHashSingle, InsertFindDelete)
{
    // Capacity is 5 buckets times 3 entries, 15 in all. The pieces add up to 216 + 120 + 240 + 24
    // + 1680 = 2280 bytes, where a 12-byte key takes 16 because keys are kept at a multiple of 8.
    xsize_t need = Hash::mGetRequiredSize(sizeof(Key), 5, 3);
    // The five pieces: head, key list, key area, buckets, entries.
    EXPECT_EQ(need, 216u + 15 * 8 + 15 * 16 + 24 + 15 * sizeof(HEntry));
    Buf   buf(need);
    Hash* h = static_cast<Hash*>(buf.p());
    xsize_t used = 0;
    ASSERT_TRUE(h->mInit(need, &used, sizeof(Key), genKeyMethodChoiceUnDetermined, 5, 3)) << err();
    EXPECT_EQ(used, need);
    EXPECT_EQ(h->mUsedSize, need);
    EXPECT_EQ(h->mNumBuckets, 5u);
    EXPECT_EQ(h->mMaxEleNum, 15u);
    EXPECT_EQ(h->mKeyAllignLen, 16u);
    // mInit was given no method, so it picks one from the key length and records it in the head.
    // Later hashing has to use the recorded method, or keys would be sought in other buckets.
    EXPECT_EQ(h->mMethodChoice, genKeyMethodChoiceDefBelow16Byte);
    EXPECT_EQ(h->mFirst, h->mKeyBEntry);

    // Three keys of one bucket.
    std::vector<int> same;
    xui32            b0 = 0;
    for (int n = 0; same.size() < 3; n++) {
        Key   k = key(n);
        xui32 b = genShmHashBucketOf(h->mMethodChoice, &k, sizeof(Key), 5);
        if (same.empty())
            b0 = b;
        if (b == b0)
            same.push_back(n);
    }
    for (int i = 0; i < 3; i++) {
        Key   k = key(same[i]);
        Rec76 r = rec(10 + i);
        ASSERT_NE(h->mInsert(&k, sizeof(Key), &r), nullptr) << err();
    }
    Key   k = key(same[0]);
    Rec76 r = rec(99);
    EXPECT_EQ(h->mInsert(&k, sizeof(Key), &r), nullptr);
    EXPECT_EQ(err().rfind("Already data exist key len(12)(", 0), 0u);
    EXPECT_EQ(h->mHoldNum, 3u);

    // The second of three keys sits in the middle of the chain whether new entries go to the front
    // or the back. Deleting it tests that its neighbours are joined, and the loop below then finds
    // both.
    k = key(same[1]);
    ASSERT_TRUE(h->mDelete(&k, sizeof(Key)));
    EXPECT_FALSE(h->mDelete(&k, sizeof(Key)));
    for (int i : {0, 2}) {
        Key    kk = key(same[i]);
        Rec76* got = nullptr;
        ASSERT_TRUE(h->mLookup(&kk, sizeof(Key), &got)) << i;
        EXPECT_EQ(got->v[0], 10u + i);
    }
    Rec76* got;
    EXPECT_FALSE(h->mLookup(&k, sizeof(Key), &got));
    EXPECT_EQ(err().rfind("No Data for key(", 0), 0u);

    // One byte over the key length given to mInit. The insert is refused as a whole, so the hold
    // count stays at 2.
    char longKey[sizeof(Key) + 1] = {};
    EXPECT_EQ(h->mInsert(longKey, sizeof(longKey), &r), nullptr);
    EXPECT_EQ(err(), "too long key len(13)/(12)");
    EXPECT_EQ(h->mHoldNum, 2u);

    // Full walk and clean.
    h->mRewind(nullptr, 0);
    void*  pk;
    xui32  ks;
    int    n = 0;
    while (h->mNext(&pk, &ks, &got))
        n++;
    EXPECT_EQ(n, 2);
    h->mClean();
    EXPECT_EQ(h->mHoldNum, 0u);
    EXPECT_EQ(h->mLastUsedKey, -1);
    // The assignment inside the argument yields k itself, so its address is valid. It also leaves
    // key same[0] in k for the calls on the unlaid table below.
    EXPECT_FALSE(h->mLookup(&(k = key(same[0])), sizeof(Key), &got));

    // Bytes nobody laid out hold nothing.
    Buf   zero(need);
    Hash* z = static_cast<Hash*>(zero.p());
    // Setting the key length lets the 12-byte key pass the length limit, so the refusals have to
    // come from the rest of the head.
    z->mKeyLen = sizeof(Key);
    EXPECT_FALSE(z->mLookup(&k, sizeof(Key), &got, nullptr, nullptr, uFalse));
    EXPECT_EQ(z->mInsert(&k, sizeof(Key), &r), nullptr);
}

// The mutex-free variant of the hash table. After an insert and a delete the semaphore value is 1
// again, so both calls gave the lock back.
TEST(GenShmHashSingle, SemaphoreLockedTable)
{
    xi32 semId = uSemCreate(kKeyHashSem, 1);
    ASSERT_GE(semId, 0);
    xsize_t need = Hash::mGetRequiredSize(sizeof(Key), 3, 2);
    Buf     buf(need);
    Hash*   h = static_cast<Hash*>(buf.p());
    key_t   sk = kKeyHashSem;
    ASSERT_TRUE(h->mInit(&sk, need, nullptr, sizeof(Key), genKeyMethodChoiceUnDetermined, 3, 2)) << err();
    EXPECT_EQ(h->mSem.mIsValid, uTrue);
    Key   k = key(1);
    Rec76 r = rec(1);
    ASSERT_NE(h->mInsert(&k, sizeof(Key), &r), nullptr) << err();
    ASSERT_TRUE(h->mDelete(&k, sizeof(Key)));
    EXPECT_EQ(semctl(semId, 0, GETVAL), 1);
    uSemDelete(semId);

    // No semaphore set is made under this key in these tests, so opening it has to fail before the
    // table is laid out.
    key_t missing = 0x505003FF;
    EXPECT_FALSE(h->mInit(&missing, need, nullptr, sizeof(Key), genKeyMethodChoiceUnDetermined, 3, 2));
    EXPECT_EQ(err().rfind("mSem->mOpen(0x505003ff) Fail. err(", 0), 0u);
    EXPECT_FALSE(h->mInit(need - 8, nullptr, sizeof(Key), genKeyMethodChoiceUnDetermined, 3, 2));
    EXPECT_EQ(err(), "<GenShmHash::mInit> initSize(" + std::to_string(need - 8) + ") < mUsedSize(" +
                         std::to_string(need) + ")");
}

// Two writers in two processes race on the same keys, more of them than
// the table holds: full and duplicate are judged under the lock, so the
// table ends exactly full, every key in it once.
TEST(GenShmHashSingle, TwoWritersEndWithTheExactCount)
{
    // The table holds 31 * 4 = 124 entries, and 372 keys compete for them. Each writer makes 2 *
    // 372 * 2 = 1488 attempts, so most of them meet a full table or a duplicate.
    constexpr xui32 kBuckets = 31, kPerB = 4, kCap = kBuckets * kPerB;
    constexpr int   kKeys = 3 * (int)kCap;
    xsize_t         need = Hash::mGetRequiredSize(sizeof(Key), kBuckets, kPerB);
    Seg             seg(kKeyTwoWriters, need);
    ASSERT_NE(seg.addr, nullptr);
    Hash* h = static_cast<Hash*>(seg.addr);
    ASSERT_TRUE(h->mInit(need, nullptr, sizeof(Key), genKeyMethodChoiceUnDetermined, kBuckets, kPerB));
    // Each pass tries every key twice in a row; the count of stores made.
    auto writer = [&]() {
        int stored = 0;
        for (int round = 0; round < 2; round++) {
            for (int n = 0; n < kKeys; n++) {
                Key   k = key(n);
                Rec76 r = rec((xui32)n);
                for (int again = 0; again < 2; again++)
                    if (h->mInsert(&k, sizeof(Key), &r) != nullptr)
                        stored++;
            }
        }
        return stored;
    };
    // The child's count has to travel through a pipe, because its variables are copies after the
    // fork and an exit status is too narrow for a general count.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int stored = writer();
        // _exit skips destructors, so the child does not run the cleanup of seg while the parent
        // is still using it.
        _exit(write(p[1], &stored, sizeof(stored)) == (ssize_t)sizeof(stored) ? 0 : 1);
    }
    int mine = writer();
    // Waiting first means that the table no longer changes and that the child's number is already
    // in the pipe, which keeps its data after the writer has gone.
    EXPECT_EQ(waitExit(pid), 0);
    int theirs = -1;
    EXPECT_EQ(read(p[0], &theirs, sizeof(theirs)), (ssize_t)sizeof(theirs));
    close(p[0]);
    close(p[1]);

    EXPECT_EQ(h->mHoldNum, kCap);
    // Each successful insert was counted by one writer. A sum above 124 would mean that two
    // writers both believed they had stored the same entry.
    EXPECT_EQ(mine + theirs, (int)kCap);
    std::set<std::string> seen;
    h->mRewind(nullptr, 0);
    void*  k = nullptr;
    xui32  size = 0;
    Rec76* got = nullptr;
    while (h->mNext(&k, &size, &got)) {
        ASSERT_EQ(size, sizeof(Key));
        std::string text(static_cast<const char*>(k), size);
        // Inserting into the set fails for a key already seen, which exposes a key stored in two
        // entries.
        EXPECT_TRUE(seen.insert(text).second) << "stored twice: " << text.c_str();
        Rec76* found = nullptr;
        ASSERT_TRUE(h->mLookup(k, size, &found));
        EXPECT_EQ(found, got);
        // Rebuilds the record from its first word. If the two writers' copies had been mixed, some
        // of the other 18 words would differ.
        Rec76 want = rec(found->v[0]);
        EXPECT_EQ(memcmp(found, &want, sizeof(Rec76)), 0);
    }
    EXPECT_EQ(seen.size(), (size_t)kCap);
}

// A holder dies over what an older writer may leave: an entry whose key an
// earlier entry holds, a used entry with an empty key, an entry taken but
// never marked, and a whole entry never linked. The next writer relinks:
// the whole one is found, the others are free again, and the count agrees.
TEST(GenShmHashSingle, DeadHolderLeavesRepeatedAndEmptyKeysBehind)
{
    constexpr xui32 kBuckets = 5, kPerB = 2;
    xsize_t         need = Hash::mGetRequiredSize(sizeof(Key), kBuckets, kPerB);
    Seg             seg(kKeyHashDeadOld, need);
    ASSERT_NE(seg.addr, nullptr);
    Hash* h = static_cast<Hash*>(seg.addr);
    ASSERT_TRUE(h->mInit(need, nullptr, sizeof(Key), genKeyMethodChoiceUnDetermined, kBuckets, kPerB));
    for (int n = 0; n < 4; n++) {
        Key   k = key(n);
        Rec76 r = rec((xui32)n);
        ASSERT_NE(h->mInsert(&k, sizeof(Key), &r), nullptr) << err();
    }
    // The test writes into the table's pieces directly, since mInsert would not produce such
    // states. mKeyList and mKeyStr are byte offsets from the head and have to be added to its
    // address.
    HEntry*              ent = nullptr;
    ASSERT_TRUE(h->mGetEntryPtr(&ent));
    GenShmHashEntryList* list = reinterpret_cast<GenShmHashEntryList*>(reinterpret_cast<xc8*>(h) + h->mKeyList);
    xc8*                 keys = reinterpret_cast<xc8*>(h) + h->mKeyStr;
    // An entry has two flags: the one in the list reserves it, and the one in the entry marks it
    // as filled. This sets the first in any case and the second on request, without touching
    // bucket chains or mHoldNum. The key for entry 5 goes to byte 5 * 16 = 80 of the key area.
    auto plant = [&](xui32 idx, int n, xui32 keySize, bool used) {
        Key k = key(n);
        memcpy(keys + idx * h->mKeyAllignLen, &k, sizeof(Key));
        ent[idx].mKeySize = keySize;
        ent[idx].mObj = rec((xui32)n);
        ent[idx].mIsUsed = used ? uTrue : uFalse;
        list[idx].mIsUsed = uTrue;
    };
    plant(5, 1, sizeof(Key), true);  // key 1 again
    plant(6, 2, 0, true);            // empty key
    plant(7, 7, sizeof(Key), false); // taken, never marked
    plant(8, 8, sizeof(Key), true);  // whole, never linked
    pid_t pid = fork();
    if (pid == 0) {
        // The child kills itself while holding the mutex, so no unlocking code runs. waitExit
        // reports a death by signal as 100 plus the signal number.
        h->mMutex.mLock();
        kill(getpid(), SIGKILL);
    }
    ASSERT_EQ(waitExit(pid), 100 + SIGKILL);
    Key k = key(9);
    // Key 9 was never stored, so the delete has nothing to remove and returns false. It is called
    // for its side effect: taking the lock from the dead holder starts the relinking.
    ASSERT_FALSE(h->mDelete(&k, sizeof(Key))); // takes the lock
    // Four inserted keys plus the whole entry for key 8. The second copy of key 1 does not count.
    EXPECT_EQ(h->mHoldNum, 5u);
    for (int n : {0, 1, 2, 3, 8}) {
        Rec76* got = nullptr;
        ASSERT_TRUE(h->mLookup(&(k = key(n)), sizeof(Key), &got)) << n;
        EXPECT_EQ(got->v[0], (xui32)n);
    }
    // Both flags have to be clear. An entry whose list flag stayed set could not be taken again,
    // although nothing holds it.
    for (xui32 i : {5u, 6u, 7u})
        EXPECT_TRUE(!ent[i].mIsUsed && !list[i].mIsUsed) << i;
    int walked = 0;
    h->mRewind(nullptr, 0);
    while (h->mNext(nullptr, nullptr, nullptr))
        walked++;
    EXPECT_EQ(walked, 5);
}

// Kills of a writer at random moments, inserts, updates and deletes mixed:
// after each, look-ups and a walk must agree, the count must too, and no
// entry may stay taken that nothing holds.
TEST(GenShmHashSingle, WriterKilledAtRandomLeavesLookupsAndWalksAgreeing)
{
    using KHash = GenShmHash<KillRec>;
    // Adapts the table to the calls that killRun makes, so the kill logic need not know the
    // table's key and record signatures.
    struct Ops {
        KHash* h;
        bool   insert(const KillKey& k, KillRec& r) { return h->mInsert(k.b, k.size, &r) != nullptr; }
        bool   update(const KillKey& k, KillRec& r) { return h->mUpdate(k.b, k.size, &r); }
        bool   erase(const KillKey& k) { return h->mDelete(k.b, k.size); }
        // Returns the address inside the table, not a copy, so the caller sees the record as it is
        // in shared memory at that moment.
        const KillRec* find(const KillKey& k)
        {
            KillRec* got = nullptr;
            return h->mLookup(k.b, k.size, &got, nullptr, nullptr, uFalse) ? got : nullptr;
        }
        void walk(std::vector<KillWalked>& out)
        {
            void*    k = nullptr;
            xui32    size = 0;
            KillRec* got = nullptr;
            h->mRewind(nullptr, 0);
            while (h->mNext(&k, &size, &got))
                out.push_back({static_cast<const xuc8*>(k), size, got});
        }
        xui32 hold() { return h->mHoldNum; }
        // A delete of a key never stored takes the lock and leaves no text
        // unless the lock fails.
        bool lockOnce()
        {
            // Older text left in the buffer would look like a lock failure, so it is cleared
            // before the call.
            clearErr();
            h->mDelete("", 0);
            return err().empty();
        }
    };
    constexpr xui32 kBuckets = 31, kPerB = 2;
    xsize_t         need = KHash::mGetRequiredSize(kKillKeyLen, kBuckets, kPerB);
    Seg             seg(kKeyHashKillRun, need);
    ASSERT_NE(seg.addr, nullptr);
    KHash* h = static_cast<KHash*>(seg.addr);
    ASSERT_TRUE(h->mInit(need, nullptr, kKillKeyLen, genKeyMethodChoiceUnDetermined, kBuckets, kPerB));
    Ops ops{h};
    // Without the repair it failed within 120 rounds.
    EXPECT_EQ(killRun(ops, KillBudget{100, 3000}), "");
    // Every entry not holding a key can still be taken.
    xui32 taken = 0;
    // Counts reserved entries from the list itself, not from a counter. An entry reserved by a
    // killed insert and never given back would make this sum larger than mHoldNum.
    for (xui32 i = 0; i < h->mMaxEleNum; i++)
        taken += reinterpret_cast<GenShmHashEntryList*>(reinterpret_cast<xc8*>(h) + h->mKeyList)[i].mIsUsed;
    EXPECT_EQ(taken, h->mHoldNum);
}

// The storing, freeing and walking rules, case by case: each case lays a
// table out, marks some slots used with mISet, runs its steps and checks
// the counters.
TEST(GenShmArray, RulesTable)
{
    // One call on the array. The same idx field serves as an argument for calls that take a slot
    // and as the expected answer for mSet, mPreSet and mNext.
    struct Step {
        char        op;    // S mSet, P mPreSet, I mISet, F forced mISet, Q mPreISet, R mReset, C mClean,
                           // W mRewind(idx), N record mNext
        xui32       idx;   // argument, or the slot a store must take
        // The word "none" stands for a failure whose text is not compared, as with a walk that has
        // simply ended.
        const char* fails; // expected errorData text, or null for success
    };
    // used is applied in the order listed, which matters because each mISet may move mMinEmptyId.
    // The four last numbers are the expected counters after the final step.
    struct Case {
        const char*                 name;
        xui32                       cap;
        std::vector<xui32>          used;
        std::vector<Step>           steps;
        xui32                       minEmpty, maxEle, hold, rewind;
    };
    const char* full4 = "Array is Full. mMinEmptyId(4)==mMaxEleNum(4)";
    // In the case that examines nothing, slot 3 is used and freed, so mMaxEleId is 4. A cursor at
    // 5 is already past it, mNext looks at no slot and the cursor stays at 5. In the case that
    // rewinds to N, the cursor is first set to 2, then 4 is refused for a capacity of 4 and the 2
    // remains.
    const std::vector<Case> cases = {
        {"empty table stores in slot 0", 4, {}, {{'S', 0, nullptr}}, 1, 1, 1, 0},
        {"full table", 3, {0, 1, 2}, {{'S', 0, "Array is Full. mMinEmptyId(3)==mMaxEleNum(3)"}}, 3, 3, 3, 0},
        {"reset slot is taken next", 4, {0, 1, 2, 3}, {{'R', 2, nullptr}, {'S', 2, nullptr}}, 4, 4, 4, 0},
        {"forced overwrite keeps the count", 4, {1}, {{'I', 1, "Already Used idx(1)"}, {'F', 1, nullptr}}, 0, 2, 1, 0},
        {"set far up, then lowest", 10, {}, {{'I', 7, nullptr}, {'S', 0, nullptr}}, 1, 8, 2, 0},
        {"set moves to the next free above, else N", 4, {2},
         {{'S', 0, nullptr}, {'S', 1, nullptr}, {'S', 3, nullptr}}, 4, 4, 4, 0},
        {"preset after a reset never hands out a used slot", 4, {0, 1, 2, 3},
         {{'R', 1, nullptr}, {'P', 1, nullptr}, {'P', 0, full4}}, 4, 4, 4, 0},
        {"preset takes the slot and names the one above", 4, {0, 2, 3}, {{'P', 1, nullptr}}, 2, 4, 4, 0},
        {"iset on mMinEmptyId with all above used", 4, {1, 2, 3}, {{'I', 0, nullptr}}, 1, 4, 4, 0},
        {"then set searches from 0 and finds none", 4, {1, 2, 3}, {{'I', 0, nullptr}, {'S', 0, full4}}, 4, 4, 4, 0},
        {"preiset on mMinEmptyId with all above used", 4, {1, 2, 3}, {{'Q', 0, nullptr}}, 1, 4, 4, 0},
        {"walk stops at mMaxEleId", 6, {3}, {{'R', 3, nullptr}, {'W', 0, nullptr}, {'N', 0, "none"}}, 0, 4, 0, 4},
        {"walk runs out at N", 4, {3}, {{'R', 3, nullptr}, {'W', 0, nullptr}, {'N', 0, "none"}}, 0, 4, 0, 4},
        {"walk that examines nothing keeps the cursor", 6, {3},
         {{'R', 3, nullptr}, {'W', 5, nullptr}, {'N', 0, "none"}}, 0, 4, 0, 5},
        {"walk hands out the used slots", 6, {1, 4}, {{'W', 0, nullptr}, {'N', 1, nullptr}, {'N', 4, nullptr}}, 0, 5,
         2, 5},
        {"rewind to N changes nothing", 4, {}, {{'W', 2, nullptr}, {'W', 4, nullptr}}, 0, 1, 0, 2},
        {"reset of the only used slot keeps mMaxEleId", 6, {3}, {{'R', 3, nullptr}}, 0, 4, 0, 0},
        {"clean sets mMaxEleId back to 1", 6, {3, 5}, {{'C', 0, nullptr}}, 0, 1, 0, 0},
        {"reset of a free slot", 4, {}, {{'R', 1, "mArray[1] is not used"}}, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayOf t(c.cap);
        ASSERT_TRUE(t.ok);
        Array* a = t.a;
        for (xui32 u : c.used)
            use(a, {u});
        Rec76 r = rec(5);
        for (const Step& s : c.steps) {
            clearErr();
            // 999 is no slot of any case, so a store that succeeds without reporting its slot
            // fails the comparison.
            xui32  got = 999;
            Rec76* obj = nullptr;
            bool   ok = true;
            switch (s.op) {
            case 'S': ok = a->mSet(&r, nullptr, &got) != nullptr; break;
            case 'P': ok = a->mPreSet(&got) != nullptr; break;
            // Calls that report no slot copy the argument into got, which makes the shared
            // comparison below hold for them.
            case 'I': ok = a->mISet(&r, s.idx) != nullptr; got = s.idx; break;
            case 'F': ok = a->mISet(&r, s.idx, nullptr, uTrue) != nullptr; got = s.idx; break;
            case 'Q': ok = a->mPreISet(s.idx) != nullptr; got = s.idx; break;
            case 'R': ok = a->mReset(s.idx); got = s.idx; break;
            case 'C': a->mClean(); got = s.idx; break;
            case 'W': a->mRewind(s.idx); got = s.idx; break;
            case 'N': ok = a->mNext(&obj, &got); break;
            }
            if (s.fails == nullptr) {
                EXPECT_TRUE(ok) << s.op << s.idx << ": " << err();
                EXPECT_EQ(got, s.idx) << s.op;
            } else {
                EXPECT_FALSE(ok) << s.op << s.idx;
                if (std::string(s.fails) != "none") {
                    EXPECT_EQ(err(), s.fails);
                }
            }
        }
        EXPECT_EQ(a->mMinEmptyId, c.minEmpty);
        EXPECT_EQ(a->mMaxEleId, c.maxEle);
        EXPECT_EQ(a->mHoldNum, c.hold);
        EXPECT_EQ(a->mRewindIdx, c.rewind);
        // Counts the used flags one by one. This catches a counter that matches the expected
        // number while the slots themselves say something else.
        xui32 flags = 0;
        for (xui32 i = 0; i < c.cap; i++) {
            GenShmArrayEle<Rec76>* e = a->mGetEle(i);
            ASSERT_NE(e, nullptr);
            flags += e->mIsUsed ? 1 : 0;
        }
        EXPECT_EQ(flags, a->mHoldNum);
    }
}

// An index entry written by another program that does not name its slot's
// own place makes that slot unusable, never a way out of the table.
TEST(GenShmArray, DamagedIndexEntryMakesTheSlotUnusable)
{
    ArrayOf t(4);
    ASSERT_TRUE(t.ok);
    Array* a = t.a;
    use(a, {0, 1});
    // Four index entries place the elements at 168 + 32 = 200, so slot 1 belongs at 288 and slot 2
    // at 376.
    xptrdiff_t* idx = reinterpret_cast<xptrdiff_t*>(reinterpret_cast<xc8*>(a) + 168);
    // The four values are far outside, in front of the head, inside the right slot but 4 bytes off
    // at 292, and the start of a neighbouring slot at 376. The last is a valid element, so a plain
    // range check would accept it and slot 1 would alias slot 2.
    for (xptrdiff_t bad : {xptrdiff_t(1) << 40, xptrdiff_t(-8), idx[1] + 4, idx[2]}) {
        SCOPED_TRACE(bad);
        xptrdiff_t keep = idx[1];
        idx[1] = bad;
        Rec76* got = nullptr;
        EXPECT_FALSE(a->mFind(1, &got));
        EXPECT_EQ(err(), "mArray[1] offset(" + std::to_string(bad) + ") is off its slot");
        EXPECT_EQ(a->mGetEle(1), nullptr);
        EXPECT_FALSE(a->mReset(1));
        Rec76 r = rec(2);
        // Even a forced store is refused, since writing through the bad offset could hit another
        // slot or foreign memory.
        EXPECT_EQ(a->mISet(&r, 1, nullptr, uTrue), nullptr);
        a->mRewind();
        std::vector<xui32> seen;
        xui32              slot;
        while (a->mNext(&got, &slot))
            seen.push_back(slot);
        EXPECT_EQ(seen, std::vector<xui32>{0});
        // Restoring the entry makes slot 1 usable again and gives the next value the same starting
        // point.
        idx[1] = keep;
    }
    // A damaged free slot is never handed out.
    idx[2] = 0;
    Rec76 r = rec(3);
    xui32 slot;
    ASSERT_NE(a->mSet(&r, nullptr, &slot), nullptr);
    EXPECT_EQ(slot, 3u);
    EXPECT_EQ(a->mSet(&r, nullptr, &slot), nullptr);
    EXPECT_EQ(err(), "Array is Full. mMinEmptyId(4)==mMaxEleNum(4)");
}

TEST(GenShmArray, PrintersNameTheClassAndStayInTheBuffer)
{
    using NList = GenShmArray<Named>;
    xsize_t need = NList::mGetRequiredSize(2);
    Buf     buf(need);
    NList*  n = static_cast<NList*>(buf.p());
    ASSERT_TRUE(n->mInit(need, 2, 7, nullptr));
    Named v{{1, 2, 3}};
    ASSERT_NE(n->mSet(&v), nullptr);

    char out[2048];
    ASSERT_GT(n->mPrint(out, sizeof(out), 1), 0u);
    // Depth 1 indents the title by five spaces and the fields by ten. The name comes from the
    // specialization for Named.
    EXPECT_EQ(std::string(out).rfind("     <NamedList> Size[168]\n          mSizeOfGenBase = 0xC(12)\n", 0), 0u);
    EXPECT_EQ(n->mPrint(nullptr, 10, 0), 0u);
    EXPECT_EQ(err(), "<NamedList::mPrint> buff is NULL");

    GenShmArrayEle<Named>* e = n->mGetEle(0);
    // The element is 4 + 12 + 4 = 20 bytes. The dump shows memory byte by byte, so the value 1
    // appears as 01000000 on a little-endian machine.
    ASSERT_GT(e->mPrint(out, sizeof(out), 0), 0u);
    EXPECT_EQ(std::string(out), "<NamedListEle> Size[20]\n     mIsUsed = uTrue\n"
                                "     (Named)mObj Hex Dump Size =   12\n01000000 02000000 03000000\n"
                                "     mUserIdx = 0x0(0)\n");
    EXPECT_EQ(e->mPrint(nullptr, 10, 0), 0u);
    EXPECT_EQ(err(), "<NamedListEle::mPrint> buff is NULL");

    // Too short for the indentation and title: 0, and not a byte written
    // past the given length (the heap copy lets ASan see an overrun).
    for (xui32 len : {0u, 1u, 10u, 26u, 27u}) {
        // At depth 1 the list title is 27 characters with its newline, and the closing zero needs
        // a 28th byte. 27 is therefore the largest length that still has to fail for it. The
        // element title is 29 characters long.
        SCOPED_TRACE(len);
        std::vector<char> small(len);
        clearErr();
        EXPECT_EQ(n->mPrint(small.data(), len, 1), 0u);
        EXPECT_EQ(e->mPrint(small.data(), len, 1), 0u);
    }
    clearErr();
    // Without indentation the title still takes 22 characters, two more than the buffer holds.
    std::vector<char> small(20);
    EXPECT_EQ(n->mPrint(small.data(), 20, 0), 0u);
    EXPECT_EQ(err(), "<mPrint> Exceed buffLen(20) at title");
    // A title that fits, a first line that does not.
    clearErr();
    // The title's 22 characters fit, but the first field line adds 30, and 52 is more than 40.
    std::vector<char> mid(40);
    EXPECT_EQ(n->mPrint(mid.data(), 40, 0), 0u);
    EXPECT_EQ(err(), "<mPrint> Exceed buffLen(40) at mSizeOfGenBase");

    // A record of 2048 bytes or more is described, not dumped.
    using BList = GenShmArray<Big>;
    xsize_t bneed = BList::mGetRequiredSize(1);
    Buf     bbuf(bneed);
    BList*  b = static_cast<BList*>(bbuf.p());
    ASSERT_TRUE(b->mInit(bneed, 1, 0, nullptr));
    ASSERT_GT(b->mGetEle(0)->mPrint(out, sizeof(out), 0), 0u);
    EXPECT_EQ(std::string(out), "<GenShmArrayEle> Size[2056]\n     mIsUsed = uFalse\n"
                                "      Size(2048) is too big(>= 2048)\n     mUserIdx = 0x0(0)\n");
}

// Two processes store and free on one table; the lock keeps the count and
// the used flags in step.
TEST(GenShmArray, TwoWritersKeepTheCount)
{
    constexpr int   kOps = 10000;
    // Each writer keeps at most 16 slots, so the two never need more than 32 of the 64. No store
    // may fail for lack of room, and any failure counts as an error.
    constexpr xui32 kKeep = 16;
    xsize_t         need = Array::mGetRequiredSize(64);
    Seg             seg(kKeyArrayTwo, need);
    ASSERT_NE(seg.addr, nullptr);
    Array* a = static_cast<Array*>(seg.addr);
    ASSERT_TRUE(a->mInit(need, 64, 0, nullptr));
    auto writer = [&](Array* t, xui32 tag) {
        // Remembers the slots this writer holds, in a circle. At i = 16 position 0 still has the
        // slot stored first; it is freed, and the new slot takes its place. A writer thus frees
        // only slots it stored itself.
        xui32 ring[kKeep];
        xui32 n = 0;
        int   fails = 0;
        Rec76 r = rec(tag);
        for (int i = 0; i < kOps; i++) {
            if (n == kKeep) {
                if (!t->mReset(ring[i % kKeep]))
                    fails++;
                n--;
            }
            xui32 slot;
            if (t->mSet(&r, nullptr, &slot) == nullptr) {
                fails++;
                continue;
            }
            ring[i % kKeep] = slot;
            n++;
        }
        return fails;
    };
    pid_t pid = fork();
    // The child attaches the segment on its own and does not use the inherited address, so the
    // table has to work through the offsets in its head. Its exit status tells whether any call
    // failed.
    if (pid == 0)
        _exit(writer(static_cast<Array*>(seg.attach()), 2) == 0 ? 0 : 1);
    EXPECT_EQ(writer(a, 1), 0);
    EXPECT_EQ(waitExit(pid), 0);
    xui32 flags = 0;
    for (xui32 i = 0; i < 64; i++)
        flags += a->mGetEle(i)->mIsUsed ? 1 : 0;
    EXPECT_EQ(a->mHoldNum, flags);
    EXPECT_EQ(flags, 2 * kKeep);
}

// A writer that dies holding the table's lock blocks nobody: the next
// writer takes the lock over and says so in errorData.
TEST(GenShmArray, DeadHolderDoesNotBlock)
{
    xsize_t need = Array::mGetRequiredSize(4);
    Seg     seg(kKeyArrayDead, need);
    ASSERT_NE(seg.addr, nullptr);
    Array* a = static_cast<Array*>(seg.addr);
    ASSERT_TRUE(a->mInit(need, 4, 0, nullptr));
    pid_t pid = fork();
    if (pid == 0) {
        Array* t = static_cast<Array*>(seg.attach());
        // Exits with the lock held and without unlocking. Status 0 confirms that the lock was
        // really taken, without which the takeover below would not be tested.
        _exit(t->mLock() ? 0 : 1);
    }
    ASSERT_EQ(waitExit(pid), 0);
    clearErr();
    Rec76 r = rec(1);
    // The store succeeds although it leaves text behind, so a non-empty error text alone does not
    // mean that a call failed.
    ASSERT_NE(a->mSet(&r), nullptr);
    EXPECT_EQ(err(), "mMutex.mLock() recovered the lock of a dead holder");
    clearErr();
    // The takeover happens once. The second store finds an ordinary lock and reports nothing.
    ASSERT_NE(a->mSet(&r), nullptr);
    EXPECT_EQ(err(), "");
    EXPECT_EQ(a->mHoldNum, 2u);
}

// Tables pinned to one geometry: a head whose words differ reads as empty,
// so another process's rewrite can never move a read out of the area.
namespace {
struct Pinned {
    xui32 v[4];
};
} // namespace

// Like the other two bounds, this has to be seen before a table of Pinned is first instantiated.
// The limits become compile-time constants, which no write to shared memory can change.
template <>
struct GenShmArrayBound<Pinned> {
    static constexpr xui32 sMaxEleNum = 5;
};
template <>
struct GenShmUIdBound<Pinned> {
    static constexpr xui32 sMaxEleNum = 3;
};
template <>
struct GenShmHashBound<Pinned> {
    static constexpr xui32 sKeyLen = 2;
    static constexpr xui32 sNumBuckets = 7;
    static constexpr xui32 sMaxEntPerBucket = 2;
};

namespace {

// A region shared with a second process and followed by a page nothing
// may touch: a read past the table's end faults.
class GuardedRegion {
public:
    explicit GuardedRegion(size_t need)
    {
        long pg = sysconf(_SC_PAGESIZE);
        // Rounds up to whole pages. With 4096-byte pages a need of 1001 gives a span of 4096, and
        // the guard page makes the mapping 8192 bytes long.
        size_t span = (need + (size_t)pg - 1) / (size_t)pg * (size_t)pg;
        mLen = span + (size_t)pg;
        // MAP_SHARED keeps the pages common after a fork. With a private mapping the child's
        // changes would stay in its own copy.
        void* m = mmap(nullptr, mLen, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        mMap = static_cast<xc8*>(m);
        mprotect(mMap + span, (size_t)pg, PROT_NONE);
        // 8-aligned, ending as close to the guard page as that allows.
        mAt = mMap + ((span - need) & ~(size_t)7);
    }
    ~GuardedRegion()
    {
        if (mMap != nullptr)
            munmap(mMap, mLen);
    }
    void* at() const { return mAt; }

private:
    xc8*   mMap = nullptr;
    xc8*   mAt = nullptr;
    size_t mLen = 0;
};

// Rewrites the head in a child process, as another program would.
template <class T>
void rewriteElsewhere(T* head, const std::function<void(T*)>& change)
{
    // The head has to lie in a shared mapping for the change to reach the parent. Waiting for the
    // child means the change is complete when this returns.
    pid_t c = fork();
    if (c == 0) {
        change(head);
        _exit(0);
    }
    int st = 0;
    waitpid(c, &st, 0);
}

template <class X>
void expectEveryReadInside(GenShmUId<X>* u, xi32 minId, xi32 farId, const X& r)
{
    X*   got = nullptr;
    xi32 id = 0;
    // With the values 1 and 100000 this tries uids 1, 3, 4, 99999 and 100000. Uid 3 holds a
    // record, yet it must not be found while the head disagrees with itself.
    for (xi32 uid : {minId, minId + 2, minId + 3, farId - 1, farId})
        EXPECT_FALSE(u->mFind(uid, &got)) << uid;
    EXPECT_FALSE(u->mIsUsed(farId - 1));
    u->mRewind();
    EXPECT_FALSE(u->mNext(&got, &id));
    // The element walk would also give free slots, so its failure shows that the table reads as
    // having no slots at all, not merely no used ones.
    GenShmUIdEle<X>* e = nullptr;
    u->mRewind();
    EXPECT_FALSE(u->mNext(&e, &id));
    // The storing calls take a pointer to a record that is not const, so they get a copy.
    X copy = r;
    EXPECT_EQ(u->mSet(&id, &copy), nullptr);
    EXPECT_FALSE(u->mISet(farId - 1, &copy));
    EXPECT_FALSE(u->mReset(farId - 1));
}

TEST(GenShmUIdSingle, RewrittenHeadKeepsEveryReadInsideTheRegion)
{
    // Unpinned: a capacity that disagrees with the rest of the head.
    {
        xsize_t       need = UId::mGetRequiredSize(3);
        GuardedRegion g(need);
        ASSERT_NE(g.at(), nullptr);
        auto* u = static_cast<UId*>(g.at());
        ASSERT_TRUE(u->mInit(need, 1, 3, 0, nullptr)) << err();
        Rec76 r = rec(5);
        ASSERT_TRUE(u->mISet(3, &r));
        rewriteElsewhere<UId>(u, [](UId* h) {
            // Both capacity words change together, but the region size and the data offset still
            // describe three rows. That mismatch is what the table has to notice.
            h->mMaxEleNum = 100000;
            h->mMaxEleIndex = 100000;
        });
        expectEveryReadInside(u, 1, 100000, r);
        rewriteElsewhere<UId>(u, [](UId* h) {
            h->mMaxEleNum = 3;
            h->mMaxEleIndex = 3;
        });
        // Once the words are put back the record is readable and unchanged, so the refusals were
        // not remembered and the refused writes left it alone.
        Rec76* got = nullptr;
        ASSERT_TRUE(u->mFind(3, &got));
        EXPECT_EQ(got->v[0], 5u);
    }
    // Pinned: even a head rewritten whole and consistently reads as empty.
    {
        using PUId = GenShmUId<Pinned>;
        xsize_t       need = PUId::mGetRequiredSize(3);
        GuardedRegion g(need);
        ASSERT_NE(g.at(), nullptr);
        auto* u = static_cast<PUId*>(g.at());
        ASSERT_TRUE(u->mInit(need, 1, 3, 0, nullptr)) << err();
        Pinned r{{1, 2, 3, 4}};
        ASSERT_TRUE(u->mISet(3, &r));
        rewriteElsewhere<PUId>(u, [](PUId* h) {
            // Size and data offset are recomputed for 100000 rows as well, so the head agrees with
            // itself. Only the compile-time bound of 3 can reveal that the region is smaller.
            xui32 n = 100000;
            h->mMaxEleNum = n;
            h->mMaxEleIndex = (xi32)n;
            h->mShmMat.mBuffSize = PUId::mGetRequiredSize(n);
            h->mObjOffset = (xptrdiff_t)GenShmUIdCore<Pinned, GenShmUIdHead>::sDataStart(n);
        });
        expectEveryReadInside(u, 1, 100000, r);
    }
}

TEST(GenShmTblBound, RewrittenHeadReadsAsEmpty)
{
    using PArray = GenShmArray<Pinned>;
    using PHash = GenShmHash<Pinned>;
    Buf ab(PArray::mGetRequiredSize(5));
    auto* a = static_cast<PArray*>(ab.p());
    ASSERT_TRUE(a->mInit(ab.size, 5, 0, nullptr));
    Pinned  r{{1, 2, 3, 4}};
    Pinned* got = nullptr;
    ASSERT_NE(a->mISet(&r, 4), nullptr);
    ASSERT_TRUE(a->mFind(4, &got));
    a->mMaxEleNum = 6; // more slots than the area holds
    EXPECT_FALSE(a->mFind(4, &got));
    // The 0 in the text is the capacity as the table sees it: a head with 6 slots against a bound
    // of 5 counts as empty. So even slot 4, which holds a record, is out of range.
    EXPECT_EQ(err(), "out of boundary (4)/(0)");
    EXPECT_FALSE(a->mFind(5, &got));
    a->mMaxEleNum = 5;
    EXPECT_TRUE(a->mFind(4, &got));

    Buf hb(PHash::mGetRequiredSize(2, 7, 2));
    auto* h = static_cast<PHash*>(hb.p());
    ASSERT_TRUE(h->mInit(hb.size, nullptr, 2, genKeyMethodChoiceLightKey, 7, 2));
    // Two bytes long, which matches the pinned key length exactly.
    xuc8 k[2] = {3, 1};
    ASSERT_NE(h->mInsert(k, 2, &r), nullptr);
    ASSERT_TRUE(h->mLookup(k, 2, &got));
    struct Change {
        xui32* word;
        xui32  value;
    } changes[] = {{&h->mNumBuckets, 11}, {&h->mMaxEntPerBucket, 3}, {&h->mKeyLen, 4}, {&h->mNumBuckets, 0}};
    for (const Change& c : changes) {
        xui32 old = *c.word;
        *c.word = c.value;
        EXPECT_FALSE(h->mLookup(k, 2, &got, nullptr, nullptr, uFalse)) << c.value;
        *c.word = old;
        EXPECT_TRUE(h->mLookup(k, 2, &got));
    }
    // A key longer than the pinned length is never compared.
    xuc8 k4[4] = {3, 1, 0, 0};
    // The head now permits 4 bytes, and the first two bytes of k4 equal the stored key. The lookup
    // still has to fail, because the pinned length is 2 and comparing 4 bytes would run past the
    // key.
    h->mKeyLen = 4;
    EXPECT_FALSE(h->mLookup(k4, 4, &got, nullptr, nullptr, uFalse));
    h->mKeyLen = 2;
}

} // namespace
