/*
 * Checks the GenPId hash table, here holding GenUInt values, from construction through insertion,
 * lookup, growth, reset and walking. A key selects a bucket, and the bucket holds a limited number
 * of entries. When room runs out, either one bucket gets more entries, which keeps addresses, or
 * the table gets more buckets, which moves elements. Tests that need a certain layout replace the
 * hash with bucketZero or byValue and record the growth and move callbacks through s_watch.
 * Failure cases also compare the text in errorData, which must be read before another call
 * replaces it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BASE/Gen/GenPId.h"
#include "UAllocFail.h"

namespace {

// Returns a copy as std::string, so the comparisons are made on the text and not on an address.
std::string err() { return errorData.string; }

// Every key in bucket 0: lets a test fill one bucket on purpose.
xui32 bucketZero(const void*, xui32, xui32) { return 0; }

// The key's first four bytes modulo the count: a spread the test controls.
xui32 byValue(const void* key, xui32, xui32 n)
{
    // Copying the bytes makes no demand on the key's alignment, but the key must have at least
    // four of them.
    xui32 v;
    memcpy(&v, key, 4);
    return v % n;
}

// Collects what the callbacks report. A key can have several moves when growth is nested or rolled
// back, so they are kept in order and the last one is the address that counts.
struct Watch {
    std::vector<xi32> growOld;
    std::map<xui32, std::vector<std::pair<void*, void*>>> moves;   // key -> (base, entry)
};
// The callbacks get no argument for test data, so they reach the recorder through this pointer. It
// must be set before a table with these callbacks can grow, since they use it without a null
// check.
Watch* s_watch = nullptr;

// oldCap is the entry capacity of the whole table before the growth, for example 8 for two buckets
// of four.
void onGrow(void*, xi32 oldCap) { s_watch->growOld.push_back(oldCap); }

void onMove(void* table, void* base, void* entry)
{
    auto* e = static_cast<GenUIntPIdEntry*>(entry);
    EXPECT_EQ(base, &e->mBase);
    // The table must still count its elements while they are being moved.
    EXPECT_EQ(static_cast<GenUIntPId*>(table)->mHoldEntry > 0, true);
    xui32 key;
    memcpy(&key, e->mKey, 4);
    s_watch->moves[key].push_back({base, entry});
}

// Returns the address of the stored value, or null when the table refuses the key. The value is
// copied in, since v ends with this call.
GenUInt* put(GenUIntPId& t, xui32 key, xui32 val)
{
    GenUInt v(val);
    return t.mSet(&key, &v, nullptr);
}

} // namespace

TEST(GenPId, ConstructionSizes)
{
    struct Case {
        xui32 maxBNum, maxBENum, buckets, perBucket;
    };
    // The requested bucket count is raised to a prime: 1 becomes 2, 100 becomes 101, 4096 becomes
    // 4099, and 2 stays. Zeros select the defaults, 131 buckets of 4. The entry count per bucket
    // is otherwise taken as given, so {100, 3} has room for 303 entries.
    const Case cases[] = {{0, 0, 131, 4}, {1, 2, 2, 2}, {100, 3, 101, 3}, {2, 1, 2, 1}, {4096, 4, 4099, 4}};
    for (const Case& c : cases) {
        GenUIntPId t(c.maxBNum, c.maxBENum, 8);
        ASSERT_TRUE(t.mIsValid);
        EXPECT_EQ(t.mMaxBucketNum, c.buckets) << c.maxBNum;
        EXPECT_EQ(t.mMaxBEntryNum, c.perBucket);
        EXPECT_EQ(t.mMaxEntryNum, c.buckets * c.perBucket);
        EXPECT_EQ(t.mGetMaxEntryPerBucket(), c.perBucket);
        EXPECT_EQ(t.mBEntry[c.buckets - 1]->mMaxBEntry, c.perBucket);
    }
    // The last two arguments are the growth steps for buckets and for entries. 0 forbids that kind
    // of growth, and a negative step means growing by the initial size: 4 entries here, and below
    // 11 buckets, the prime that 10 was raised to.
    GenUIntPId steps(10, 4, 4, "lbl", 0, -1);
    EXPECT_FALSE(steps.mBCanGrow);
    EXPECT_TRUE(steps.mBECanGrow);
    EXPECT_EQ(steps.mGrowBEntryNum, 4u);
    EXPECT_EQ(steps.mBEntry[3]->mLable, steps.mLable);
    GenUIntPId neg(10, 4, 4, nullptr, -1, 0);
    EXPECT_EQ(neg.mGrowBucketNum, 11u);
    EXPECT_FALSE(neg.mBECanGrow);

    // The default hash function depends on the key size, and 16 bytes still belongs to the short
    // form.
    EXPECT_EQ(GenUIntPId(7, 4, 16).mMethodFn, genKeyFnDefBelow16Byte);
    EXPECT_EQ(GenUIntPId(7, 4, 17).mMethodFn, genKeyFnDefOver16Byte);
    // A constructor cannot return a failure, so callers have to look at mIsValid before they use
    // the table.
    GenUIntPId bad(7, 4, 0);
    EXPECT_FALSE(bad.mIsValid);
    EXPECT_EQ(err(), "Invalid (0) keySize");
    std::string longLabel(400, 'p');
    GenUIntPId l(3, 1, 4, longLabel.c_str());
    // A label longer than 255 characters is cut, not refused.
    EXPECT_EQ(std::string(l.mLable), longLabel.substr(0, 255));
}

TEST(GenPId, KeysAndDuplicates)
{
    GenUIntPId t(13, 4, 8, "k", 0, 0);
    GenUInt a(1), b(2);
    GenUInt* h = t.mSet("abcdefgh", 8, &a, (void*)0x10);
    ASSERT_NE(h, nullptr);
    // A second insert does not overwrite: it returns null, and the value stored first stays as it
    // was.
    EXPECT_EQ(t.mSet("abcdefgh", 8, &b, nullptr), nullptr);
    EXPECT_EQ(err(), "same key already registered");
    EXPECT_EQ(h->mVal, 1u);
    // Cut to the key size: equal in the first eight bytes is the same key.
    EXPECT_EQ(t.mSet("abcdefghXYZ", 11, &b, nullptr), nullptr);
    EXPECT_EQ(err(), "same key already registered");
    GenUInt* got = nullptr;
    // Lookups cut the key in the same way as inserts, so these 14 bytes find the entry stored
    // under the first eight.
    ASSERT_TRUE(t.mFind("abcdefgh-other", 14, &got));
    EXPECT_EQ(got, h);
    ASSERT_TRUE(t.mFind("abcdefgh", &got));
    EXPECT_EQ(got, h);
    // A shorter key is its own key.
    ASSERT_NE(t.mSet("abc", 3, &b, nullptr), nullptr);
    ASSERT_TRUE(t.mFind("abc", 3, &got));
    EXPECT_EQ(got->mVal, 2u);
    GenUIntPIdEntry* e = nullptr;
    ASSERT_TRUE(t.mFindEntry("abcdefgh", &e));
    EXPECT_EQ(&e->mBase, h);
    EXPECT_EQ(e->mUserPtr, (void*)0x10);
    EXPECT_EQ(e->mKeySize, 8u);
    // Only "abcdefgh" and "abc" count; the refused duplicates took no entry.
    EXPECT_EQ(t.mGetHoldEntryNum(), 2u);

    EXPECT_EQ(t.mSet(nullptr, 3, &a, nullptr), nullptr);
    EXPECT_EQ(err(), "Invalid NULL Input for GenPId::mSet()");
    EXPECT_EQ(t.mSet("x", 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(err(), "Invalid NULL Input for GenPId::mSet()");
    EXPECT_EQ(t.mPreSet(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(err(), "Invalid NULL Input for GenPId::mSet()");
    EXPECT_FALSE(t.mFind("abc", 3, nullptr));
    EXPECT_EQ(err(), "Invalid NULL Input for BEntry::mFind()");
    EXPECT_FALSE(t.mFindEntry("abc", 3, nullptr));
    EXPECT_EQ(err(), "Invalid NULL pointer");

    // mPreSet() takes an entry for the key and returns its value without filling it. The key can
    // be found from then on, so the caller should write the value straight away.
    GenUInt* pre = t.mPreSet("pre", 3, nullptr, &e);
    ASSERT_NE(pre, nullptr);
    pre->mVal = 77;
    ASSERT_TRUE(t.mFind("pre", 3, &got));
    EXPECT_EQ(got->mVal, 77u);
}

TEST(GenPId, FullBucketWithoutGrowth)
{
    GenUIntPId t(1, 2, 4, "z", 0, 0, nullptr, nullptr, bucketZero);
    ASSERT_NE(put(t, 1, 1), nullptr);
    ASSERT_NE(put(t, 2, 2), nullptr);
    // The table has two buckets of two, but every key goes to bucket 0. The third key is refused
    // although bucket 1 is still empty, because keys do not spill over into another bucket.
    EXPECT_EQ(put(t, 3, 3), nullptr);
    EXPECT_EQ(err(), "should grow Bucket(2)/(4) BEntry(2)(2) but mBCanGrow(0) mBECanGrow(0)");
    EXPECT_EQ(t.mBEntry[1]->mHoldBEntry, 0u);

    GenUIntPId f(2, 1, 4, "f", 0, 0, nullptr, nullptr, byValue);
    put(f, 0, 0);
    put(f, 1, 1);
    // Key 2 belongs to bucket 0 (2 % 2), which is full, but so is the whole table. The message is
    // the one for a full table, not the one for a full bucket.
    EXPECT_EQ(put(f, 2, 2), nullptr);
    EXPECT_EQ(err(), "should grow (2)(2) but mBCanGrow(0)");
}

TEST(GenPId, LookupMissText)
{
    GenUIntPId t(1, 4, 4, "m", 0, 0, nullptr, nullptr, bucketZero);
    put(t, 5, 5);
    xui32 absent = 6;
    GenUInt* got = nullptr;
    EXPECT_FALSE(t.mFind(&absent, &got));
    EXPECT_EQ(err(), "GenPIdBEntry::mFindEntry() Fail (4), test_isUsed = 3");
    // Reset by key looks the key up first, so an absent key leaves the lookup's error text.
    EXPECT_FALSE(t.mReset(&absent));
    EXPECT_EQ(err(), "GenPIdBEntry::mFindEntry() Fail (4), test_isUsed = 3");
}

TEST(GenPId, EntryGrowthKeepsAddresses)
{
    Watch w;
    s_watch = &w;
    GenUIntPId t(1, 4, 4, "e", 0, 4, nullptr, nullptr, bucketZero, onGrow);
    std::vector<GenUInt*> handles;
    for (xui32 k = 0; k < 4; k++)
        handles.push_back(put(t, k, k * 10));
    // The fifth key finds bucket 0 full and extends it by the step, from 4 to 8 entries. Bucket 1
    // keeps its 4, so the table now has room for 12 and its capacity is no longer buckets times a
    // common size.
    GenUInt* fifth = put(t, 4, 40);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(t.mBEntry[0]->mMaxBEntry, 8u);
    EXPECT_EQ(w.growOld, std::vector<xi32>{8});
    EXPECT_EQ(t.mMaxEntryNum, 12u);
    EXPECT_EQ(t.mOldMaxEntryNum, 8u);
    EXPECT_EQ(t.mRealMaxBEntryNum, 8u);
    EXPECT_EQ(t.mGetMaxEntryPerBucket(), 8u);
    EXPECT_EQ(t.mMaxBucketNum, 2u);
    for (xui32 k = 0; k < 4; k++) {
        GenUInt* got = nullptr;
        ASSERT_TRUE(t.mFind(&k, &got));
        // Entry growth leaves existing entries where they are, so pointers from earlier inserts
        // stay usable. Bucket growth gives no such promise.
        EXPECT_EQ(got, handles[k]);
        EXPECT_EQ(got->mVal, k * 10);
    }
    s_watch = nullptr;
}

TEST(GenPId, EntryGrowthPastSixteenBits)
{
    GenUIntPId t(1, 65000, 4, "x", 0, 1000, nullptr, nullptr, bucketZero);
    ASSERT_TRUE(t.mIsValid);
    GenUIntPIdBEntry* b = t.mBEntry[0];
    // 65000 + 1000 would not fit in sixteen bits, so the bucket stays as it is. 65000 + 535 is
    // exactly 65535, the largest size allowed.
    EXPECT_FALSE(b->mGrowBEntry(4, 1000));
    EXPECT_EQ(err(), "Exceed xui16 limit mMaxBEntry(65000)  growNum(1000) for bidx(0)");
    EXPECT_TRUE(b->mGrowBEntry(4, 535));
    EXPECT_EQ(b->mMaxBEntry, 65535u);
    // A full bucket at the limit refuses the next key through the table.
    b->mHoldBEntry = b->mMaxBEntry;
    // The table's own count is still 0, so it does not see itself as full and the request reaches
    // the bucket's limit.
    EXPECT_EQ(put(t, 1, 1), nullptr);
    EXPECT_EQ(err(), "Exceed xui16 limit mMaxBEntry(65535)  growNum(1000) for bidx(0)");
    // The count was raised by hand without any entries in use, so it is put back before the table
    // is destroyed.
    b->mHoldBEntry = 0;
}

TEST(GenPId, BucketGrowthMovesEveryElementOnce)
{
    Watch w;
    s_watch = &w;
    GenUIntPId t(2, 2, 4, "b", -1, 0, nullptr, nullptr, byValue, onGrow, onMove);
    for (xui32 k = 0; k < 4; k++)
        ASSERT_NE(put(t, k, k + 100), nullptr);
    ASSERT_EQ(t.mGetHoldEntryNum(), t.mMaxEntryNum);
    // Keys 0 to 3 fill both buckets of two, so this insert has to enlarge the table before it can
    // store 9.
    ASSERT_NE(put(t, 9, 109), nullptr);
    EXPECT_EQ(t.mMaxBucketNum, 5u);   // next prime of 2 + 2
    EXPECT_EQ(t.mMaxEntryNum, 10u);
    EXPECT_EQ(t.mGetHoldEntryNum(), 5u);
    EXPECT_EQ(w.growOld, std::vector<xi32>{4});
    // Four and not five: key 9 is stored after the growth and so was never moved.
    ASSERT_EQ(w.moves.size(), 4u);
    for (auto& [key, list] : w.moves) {
        ASSERT_EQ(list.size(), 1u) << key;
        GenUInt* got = nullptr;
        ASSERT_TRUE(t.mFind(&key, &got));
        // The move callback must report the address at which the element can be found afterwards,
        // since an owner uses it to replace its saved pointer.
        EXPECT_EQ((void*)got, list[0].first);
        EXPECT_EQ(got->mVal, key + 100);
        EXPECT_EQ(t.mBEntry[key % 5]->mHoldBEntry >= 1, true);
    }
    s_watch = nullptr;
}

TEST(GenPId, NestedBucketGrowthDuringMove)
{
    // 0, 10 (even) and 5, 15 (odd) fill both buckets of two; in five
    // buckets all four fall into bucket 0 of capacity 2, so the move itself
    // grows the table again, to seven buckets.
    Watch w;
    s_watch = &w;
    GenUIntPId t(2, 2, 4, "n", -1, 0, nullptr, nullptr, byValue, onGrow, onMove);
    for (xui32 k : {0u, 10u, 5u, 15u})
        ASSERT_NE(put(t, k, k), nullptr);
    // The step is 2, so the counts go from 2 to 5 (the prime after 4) and then to 7 (5 + 2). In
    // seven buckets the old keys land in 0, 3, 5 and 1, and key 1 joins 15 in bucket 1, which just
    // fits.
    ASSERT_NE(put(t, 1, 1), nullptr);
    EXPECT_EQ(t.mMaxBucketNum, 7u);
    EXPECT_EQ(t.mGetHoldEntryNum(), 5u);
    EXPECT_EQ(w.growOld.size(), 2u);
    // The last report of each element is its live address.
    for (xui32 k : {0u, 10u, 5u, 15u}) {
        GenUInt* got = nullptr;
        ASSERT_TRUE(t.mFind(&k, &got));
        ASSERT_FALSE(w.moves[k].empty());
        EXPECT_EQ((void*)got, w.moves[k].back().first) << k;
    }
    // A full walk finds elements that the nested move lost or stored twice, which the held count
    // alone would not show.
    xui32 n = 0;
    GenUInt* base;
    t.mRewind();
    while (t.mNext(&base))
        n++;
    EXPECT_EQ(n, 5u);
    s_watch = nullptr;
}

TEST(GenPId, RefusedGrowthLeavesTableAsItWas)
{
    Watch w;
    s_watch = &w;
    GenUIntPId t(2, 2, 4, "r", -1, 0, nullptr, nullptr, byValue, onGrow, onMove);
    std::vector<GenUInt*> handles;
    for (xui32 k = 0; k < 4; k++)
        handles.push_back(put(t, k, k));
    GenUIntPIdBEntry** before = t.mBEntry;
    // With 0 the first allocation of the growth fails, which is the array for the five new
    // buckets.
    uTestFailNothrowNewAfter(0);
    EXPECT_EQ(put(t, 7, 7), nullptr);
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_EQ(err(), "new name2(GenPId,BEntry)*[5] Fail");
    // Five allocations succeed: the array, the bucket, its entry array, and the first entry with
    // its key. The next one fails, so a half-built bucket has to be undone.
    uTestFailNothrowNewAfter(5);   // array, bucket 0 (bucket, entries, 2 x (entry, key))
    EXPECT_EQ(put(t, 7, 7), nullptr);
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_EQ(err(), "mBEntry[0] = new name2(GenPId,BEntry)(2,4) Fail");
    // The same array pointer shows that the new buckets replace the old ones only after all of
    // them have been built. No move may have been reported either.
    EXPECT_EQ(t.mBEntry, before);
    EXPECT_EQ(t.mMaxBucketNum, 2u);
    EXPECT_EQ(t.mMaxEntryNum, 4u);
    EXPECT_EQ(t.mGetHoldEntryNum(), 4u);
    EXPECT_TRUE(w.moves.empty());

    // A move that fails half way puts the old buckets back and tells the
    // owner the old addresses again.
    GenUIntPId z(1, 4, 4, "z", -1, 4, nullptr, nullptr, bucketZero, onGrow, onMove);
    std::map<xui32, GenUInt*> old;
    for (xui32 k = 0; k < 5; k++)
        old[k] = put(z, k, k);
    ASSERT_EQ(z.mBEntry[0]->mMaxBEntry, 8u);
    // Drops earlier reports, so that the checks below see only the failed move and its return.
    w.moves.clear();
    GenUIntPIdBEntry** oldArr = z.mBEntry;
    xui32 oldNum = z.mMaxBucketNum;
    // Growth is done here in its two steps, so that an allocation can be made to fail between
    // them. mGrowBucket() installs empty buckets, and the old array, saved above, is handed to
    // mRearrangeBEntry().
    ASSERT_TRUE(z.mGrowBucket());
    EXPECT_EQ(z.mMaxBucketNum, 5u);
    uTestFailNothrowNewAfter(0);   // the entry growth for the fifth element
    // The new buckets have 4 entries each and all five keys go to bucket 0, so the fifth needs the
    // bucket to grow to 8, and that allocation fails.
    EXPECT_FALSE(z.mRearrangeBEntry(oldArr, oldNum));
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_EQ(err(), "new name2(GenPId,Entry) * [8] Fail");
    EXPECT_EQ(z.mBEntry, oldArr);
    EXPECT_EQ(z.mMaxBucketNum, 2u);
    EXPECT_EQ(z.mGetHoldEntryNum(), 5u);
    EXPECT_EQ(z.mMaxEntryNum, 12u);
    for (auto& [k, h] : old) {
        GenUInt* got = nullptr;
        ASSERT_TRUE(z.mFind(&k, &got));
        EXPECT_EQ(got, h);
        // Every key must have a report, even the one whose move failed, and the last must be its
        // old address. An owner that follows the callbacks therefore ends with valid pointers.
        EXPECT_EQ((void*)h, w.moves[k].back().first) << k;
    }
    s_watch = nullptr;
}

TEST(GenPId, ResetForms)
{
    GenUIntPId t(7, 4, 4, "r", 0, 0);
    GenUInt* a = put(t, 1, 1);
    put(t, 2, 2);
    put(t, 3, 3);
    GenUIntPIdEntry* e = nullptr;
    xui32 k2 = 2, k3 = 3;
    ASSERT_TRUE(t.mFindEntry(&k2, &e));
    // An element can be reset by its value pointer, by its entry, or by its key with or without a
    // size; all of them must lower the same counts.
    EXPECT_TRUE(t.mReset(a));
    EXPECT_TRUE(t.mReset(e));
    EXPECT_EQ(e->mKeySize, 0u);
    EXPECT_EQ(e->mUserPtr, nullptr);
    // The entry object stays in its bucket after a reset, so e can still be read and a second
    // reset is refused rather than counted twice.
    EXPECT_FALSE(t.mReset(e));
    EXPECT_EQ(err(), "Not used entry for GenPId::mReset");
    // The casts choose the overload, since a bare nullptr would fit more than one.
    EXPECT_FALSE(t.mReset((GenUIntPIdEntry*)nullptr));
    EXPECT_EQ(err(), "Invalid NULL for GenPId::mReset");
    EXPECT_FALSE(t.mReset((GenUInt*)nullptr));
    EXPECT_EQ(err(), "Invalid NULL for GenPId::mReset");
    EXPECT_TRUE(t.mReset(&k3, 4));
    EXPECT_EQ(t.mGetHoldEntryNum(), 0u);
    // The held counts of the buckets must fall together with the table's, or a bucket would seem
    // full while it has free entries.
    for (xui32 b = 0; b < t.mMaxBucketNum; b++)
        EXPECT_EQ(t.mBEntry[b]->mHoldBEntry, 0u);
}

TEST(GenPId, WalksAndClean)
{
    GenUIntPId t(5, 3, 4, "w", 0, 0, nullptr, nullptr, byValue);
    std::vector<xui32> keys = {0, 5, 10, 1, 3, 8, 4};
    for (xui32 k : keys)
        ASSERT_NE(put(t, k, k), nullptr);
    std::vector<xui32> seen;
    GenUInt* base = nullptr;
    GenUIntPIdEntry* e = nullptr;
    t.mRewind();
    while (t.mNext(&base, &e)) {
        EXPECT_EQ(&e->mBase, base);
        seen.push_back(base->mVal);
    }
    // Bucket order, then position: 0 5 10 | 1 | - | 3 8 | 4
    EXPECT_EQ(seen, (std::vector<xui32>{0, 5, 10, 1, 3, 8, 4}));
    EXPECT_FALSE(t.mNext(nullptr));
    EXPECT_EQ(err(), "Invalid NULL Input for GenPId::mNext()");

    xui32 k = 8;
    t.mRewind();
    // Places the walk on the key itself, so the next mNext() returns 8. Key 3 stands before it in
    // the same bucket and is skipped.
    ASSERT_TRUE(t.mRewindKey(&k, 4));
    seen.clear();
    while (t.mNext(&base))
        seen.push_back(base->mVal);
    EXPECT_EQ(seen, (std::vector<xui32>{8, 4}));
    EXPECT_FALSE(t.mRewindKey(&k, 0));
    EXPECT_EQ(err(), "bentry->mRewindKey() Fail");
    // 13 % 5 is 3, the bucket that holds 3 and 8, so the search has to compare keys and not just
    // find a filled bucket.
    xui32 absent = 13;
    EXPECT_FALSE(t.mRewindKey(&absent, 4));
    EXPECT_EQ(err(), "bentry->mRewindKey() Fail");

    EXPECT_TRUE(t.mClean());
    EXPECT_EQ(t.mGetHoldEntryNum(), 0u);
    // Bucket indexes end at the count minus one, so the walk position now stands past the last
    // bucket.
    EXPECT_EQ(t.mCurrent, t.mMaxBucketNum);
    // Growth is off and keys 0, 5 and 10 fill bucket 0 exactly, so an entry left behind by
    // mClean() would make one of these inserts fail.
    for (xui32 key : keys)
        EXPECT_NE(put(t, key, key), nullptr);
    EXPECT_EQ(t.mGetHoldEntryNum(), keys.size());
}

TEST(GenPId, BucketOperations)
{
    GenUIntPId t(3, 2, 4, "o", 0, 0);
    GenUIntPIdBEntry* b = nullptr;
    xui32 key = 42;
    // From here on the bucket is used directly. It takes any key it is given, so 43 and 44 go into
    // this one whatever bucket the table's hash would choose.
    ASSERT_TRUE(t.mFindBEntry(&key, 4, &b));
    GenUInt v(1);
    EXPECT_EQ(b->mSet(nullptr, 4, 0, &v, nullptr), nullptr);
    EXPECT_EQ(err(), "Invalid NULL Input for GenPIdBEntry::mSet()");
    EXPECT_EQ(b->mPreSet(nullptr, 4, 0, nullptr), nullptr);
    EXPECT_EQ(err(), "Invalid NULL Input for GenPIdBEntry::mPreSet()");
    ASSERT_NE(b->mSet(&key, 4, 0, &v, nullptr), nullptr);
    xui32 k2 = 43, k3 = 44;
    ASSERT_NE(b->mSet(&k2, 4, 0, &v, nullptr), nullptr);
    // The third argument is the growth step. With 0 a full bucket of two refuses the key; with 2
    // it grows to four entries and takes it.
    EXPECT_EQ(b->mSet(&k3, 4, 0, &v, nullptr), nullptr);
    EXPECT_EQ(err(), "NULL return from mGetEmptyEntry --> Fail");
    // With a step the bucket grows by itself.
    ASSERT_NE(b->mSet(&k3, 4, 2, &v, nullptr), nullptr);
    EXPECT_EQ(b->mMaxBEntry, 4u);
    EXPECT_EQ(b->mHoldBEntry, 3u);
    GenUIntPIdEntry* e = nullptr;
    EXPECT_FALSE(b->mGetEmptyEntry(nullptr));
    EXPECT_EQ(err(), "Invalid NULL pointer");
    ASSERT_TRUE(b->mGetEmptyEntry(&e));
    // Three keys fill positions 0 to 2, so the free entry is the one at index 3.
    EXPECT_EQ(e, b->mEntry[3]);
    EXPECT_FALSE(b->mRewindKey(nullptr, 4));
    EXPECT_EQ(err(), "Invalid Null Input");
    Boolean goNext;
    GenUInt* base;
    EXPECT_FALSE(b->mNext(&base, nullptr));
    EXPECT_EQ(err(), "Invalid Null Input for GenPIdBEntry::mNext()");

    // A bucket needs the table it belongs to; without one it is built but marked invalid.
    GenUIntPIdBEntry orphan(4, 4, "", nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(orphan.mIsValid);
    EXPECT_EQ(err(), "Invalid NULL GenPId for name2(GenPId,BEntry)::name2(GenPId,BEntry)");
    (void)goNext;
}
