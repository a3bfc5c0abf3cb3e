#include <sys/sem.h>

#include <new>

#include <gtest/gtest.h>

#include "BASE/Gen/GenShmTbl.h"
#include "BASE/Util/USysV.h"
#include "GenShmTblTestUtil.h"

using namespace shmtest;

namespace {

constexpr key_t kKeyArraySem = 0x50500301;
constexpr key_t kKeyTwoWriters = 0x50500302;
constexpr key_t kKeyHashSem = 0x50500303;

struct Rec76 {
    xui32 v[19];
};
struct Rec8 {
    xui64 a;
    xui32 b;
};

using Array = GenShmArray<Rec76>;
using UId = GenShmUId<Rec76>;
using Hash = GenShmHash<Rec76>;
using HEntry = GenShmHashEntry<Rec76>;

static_assert(offsetof(GenShmArrayEle<Rec76>, mObj) == 4 && offsetof(GenShmArrayEle<Rec76>, mUserIdx) == 80);
static_assert(offsetof(GenShmArrayEle<Rec8>, mObj) == 8);
static_assert(offsetof(HEntry, mObj) == 20 && offsetof(HEntry, mCdr) == 96 && offsetof(HEntry, mIdx) == 100 &&
              offsetof(HEntry, mUserIdx) == 104 && sizeof(HEntry) == 112);
static_assert(offsetof(GenShmHashEntry<Rec8>, mObj) == 24);

Rec76 rec(xui32 tag)
{
    Rec76 r{};
    for (auto& v : r.v)
        v = tag;
    return r;
}

// A slot array laid out with its mutex in process memory.
struct ArrayOf {
    explicit ArrayOf(xui32 n) : buf(Array::mGetRequiredSize(n)), a(static_cast<Array*>(buf.p()))
    {
        ok = a->mInit(Array::mGetRequiredSize(n), n, 0x77, nullptr);
    }
    Buf     buf;
    Array*  a;
    Boolean ok;
};

// Sets the slots of a list through mISet.
void use(Array* a, std::initializer_list<xui32> slots)
{
    Rec76 r = rec(1);
    for (xui32 s : slots)
        ASSERT_NE(a->mISet(&r, s), nullptr) << s << ": " << err();
}

struct Key {
    char b[12];
};

Key key(int n)
{
    Key k{};
    snprintf(k.b, sizeof(k.b), "k%d", n);
    return k;
}

} // namespace

TEST(GenShmArray, ThreeSlots)
{
    ArrayOf t(3);
    ASSERT_TRUE(t.ok) << err();
    Array* a = t.a;
    EXPECT_EQ(a->mIsValid, uTrue);
    EXPECT_EQ(a->mMaxEleId, 1u);
    EXPECT_EQ(a->mArrayOffset, 168);
    EXPECT_EQ(a->mObjOffset, 168 + 24);
    const xptrdiff_t* idx = reinterpret_cast<const xptrdiff_t*>(reinterpret_cast<xc8*>(a) + 168);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(idx[i], 192 + 88 * i);

    Rec76 r = rec(3);
    xui32 slot = 99;
    for (xui32 want = 0; want < 3; want++) {
        ASSERT_NE(a->mSet(&r, nullptr, &slot), nullptr) << err();
        EXPECT_EQ(slot, want);
    }
    EXPECT_EQ(a->mSet(&r, nullptr, &slot), nullptr);
    EXPECT_EQ(err(), "Array is Full. mMinEmptyId(3)==mMaxEleNum(3)");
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
    ASSERT_NE(a->mISet(&r9, 2, nullptr, uTrue), nullptr);
    EXPECT_EQ(a->mHoldNum, 3u);
    ASSERT_TRUE(a->mFind(2, &got));
    EXPECT_EQ(got->v[0], 9u);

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
        use(t.a, {7});
        EXPECT_EQ(t.a->mMinEmptyId, 0u);
        EXPECT_EQ(t.a->mMaxEleId, 8u);
        ASSERT_NE(t.a->mSet(&r, nullptr, &slot), nullptr);
        EXPECT_EQ(slot, 0u);
    }
    {
        // mISet at mMinEmptyId with every slot above used: one above it.
        ArrayOf t(4);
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
        ASSERT_NE(t.a->mPreSet(&slot), nullptr);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(t.a->mMinEmptyId, 1u);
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
        ASSERT_TRUE(t.a->mReset(3));
        EXPECT_EQ(t.a->mMaxEleId, 4u);
        t.a->mRewind();
        Rec76* got;
        EXPECT_FALSE(t.a->mNext(&got, &slot));
        EXPECT_EQ(t.a->mRewindIdx, 4u);
        use(t.a, {0, 2, 5});
        ASSERT_TRUE(t.a->mReset(5));
        EXPECT_EQ(t.a->mMaxEleId, 3u);
        t.a->mRewind();
        std::vector<xui32> seen;
        while (t.a->mNext(&got, &slot))
            seen.push_back(slot);
        EXPECT_EQ(seen, (std::vector<xui32>{0, 2}));
        // Every slot, used or not.
        t.a->mRewind(4);
        GenShmArrayEle<Rec76>* e;
        ASSERT_TRUE(t.a->mNext(&e, &slot));
        EXPECT_EQ(slot, 4u);
        ASSERT_TRUE(t.a->mNext(&e, &slot));
        EXPECT_FALSE(t.a->mNext(&e, &slot));
    }
}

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
    new (region) Array();
    EXPECT_EQ(a->mIsValid, uTrue);
    EXPECT_EQ(a->mMutex.mIsValid, uTrue);
    ASSERT_NE(a->mSet(&r), nullptr) << err();
}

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
    EXPECT_EQ(semctl(semId, 0, GETVAL), 1);
    uSemDelete(semId);
    // With the set gone every write fails and changes nothing.
    EXPECT_EQ(a->mSet(&r), nullptr);
    EXPECT_EQ(err().rfind("mSem.mLock(" + std::to_string(semId) + ") Fail. err(", 0), 0u) << err();
    EXPECT_EQ(a->mHoldNum, 1u);
}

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
    for (xi32 bad : {0, 4}) {
        EXPECT_FALSE(u->mFind(bad, &got));
        EXPECT_EQ(err(), "Out of Range uid(" + std::to_string(bad) + ")/(1,3)");
    }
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
    int                  n = 0;
    while (u->mNext(&e, &id))
        n++;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(id, 3);
}

TEST(GenShmHashSingle, InsertFindDelete)
{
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
    EXPECT_FALSE(h->mLookup(&(k = key(same[0])), sizeof(Key), &got));

    // Bytes nobody laid out hold nothing.
    Buf   zero(need);
    Hash* z = static_cast<Hash*>(zero.p());
    z->mKeyLen = sizeof(Key);
    EXPECT_FALSE(z->mLookup(&k, sizeof(Key), &got, nullptr, nullptr, uFalse));
    EXPECT_EQ(z->mInsert(&k, sizeof(Key), &r), nullptr);
}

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

    key_t missing = 0x505003FF;
    EXPECT_FALSE(h->mInit(&missing, need, nullptr, sizeof(Key), genKeyMethodChoiceUnDetermined, 3, 2));
    EXPECT_EQ(err().rfind("mSem->mOpen(0x505003ff) Fail. err(", 0), 0u);
    EXPECT_FALSE(h->mInit(need - 8, nullptr, sizeof(Key), genKeyMethodChoiceUnDetermined, 3, 2));
    EXPECT_EQ(err(), "<GenShmHash::mInit> initSize(" + std::to_string(need - 8) + ") < mUsedSize(" +
                         std::to_string(need) + ")");
}

// Two writers in two processes: full and duplicate are judged under the
// lock, so the count comes out exact.
TEST(GenShmHashSingle, TwoWritersEndWithTheExactCount)
{
    constexpr int kEach = 300;
    xsize_t       need = Hash::mGetRequiredSize(sizeof(Key), 101, 8);
    Seg           seg(kKeyTwoWriters, need);
    ASSERT_NE(seg.addr, nullptr);
    Hash* h = static_cast<Hash*>(seg.addr);
    ASSERT_TRUE(h->mInit(need, nullptr, sizeof(Key), genKeyMethodChoiceUnDetermined, 101, 8));
    auto writer = [&](int from) {
        int fails = 0;
        for (int n = from; n < from + kEach; n++) {
            Key   k = key(n);
            Rec76 r = rec((xui32)n);
            if (!h->mInsert(&k, sizeof(Key), &r))
                fails++;
            // Every key is inserted twice; only one may stay.
            if (h->mInsert(&k, sizeof(Key), &r))
                fails++;
        }
        return fails;
    };
    pid_t pid = fork();
    if (pid == 0)
        _exit(writer(0) == 0 ? 0 : 1);
    int fails = writer(kEach);
    EXPECT_EQ(fails, 0);
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_EQ(h->mHoldNum, 2u * kEach);
    for (int n = 0; n < 2 * kEach; n++) {
        Key    k = key(n);
        Rec76* got = nullptr;
        ASSERT_TRUE(h->mLookup(&k, sizeof(Key), &got)) << n;
        ASSERT_EQ(got->v[0], (xui32)n);
    }
}
