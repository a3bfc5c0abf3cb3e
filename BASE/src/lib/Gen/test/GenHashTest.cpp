/*
 * Exercises the chained hash tables that come with integer or text keys and with values held in
 * the entry or by pointer. The tests run from set-up and growth through walks and deletion to
 * failed allocations. Much is checked from inside, by reading bucket counts and iterator state
 * next to the results of insert, lookup and next. Constructor arguments are the bucket count, the
 * entries allowed per bucket, the growth step and the bucket function, with 0 or null asking for a
 * default. Messages and bucket statistics arrive in the shared errorData.string, so a test reads
 * them before another call can replace them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BASE/Gen/GenHash.h"
#include "UAllocFail.h"

namespace {

// A bucket index that puts every key in bucket 0, so chain order is visible.
xui32 oneBucketFn(const void*, xui32, xui32)
{
    return 0;
}

// A count of 0 becomes 128 buckets. With no function given, tables below 256 buckets get the light
// one and 256 switches to the other, while a function passed in is kept even at 1000 buckets.
TEST(GenHashSetUp, DefaultsAndKeyFunctionChoice)
{
    struct Case {
        xui32          n;
        GenKeyMethodFn method;
        xui32          buckets;
        GenKeyMethodFn expect;
    };
    const Case cases[] = {
        {0, nullptr, 128, genKeyFnLight},
        {255, nullptr, 255, genKeyFnLight},
        {256, nullptr, 256, genKeyFnDefBelow16Byte},
        {1000, genKeyFnLight, 1000, genKeyFnLight},
    };
    for (const Case& c : cases) {
        GenUIntUOHash t(c.n, 0, 0, c.method);
        EXPECT_EQ(c.buckets, t.numBuckets) << c.n;
        EXPECT_EQ(c.expect, t.mMethodFn) << c.n;
        EXPECT_EQ(127u, t.mGrowNum);
        EXPECT_EQ(4u, t.maxEntriesPerBucket);
        // The bucket range is half open: last lies one past the final bucket.
        EXPECT_EQ(t.first + t.numBuckets, t.last);
    }
    // nBits is the number of bits that can index all buckets: 128 needs 7 (mask 127) and 129 needs
    // 8 (mask 255). A single bucket still gets 1 bit, not 0.
    GenUIntUOHash t128;
    EXPECT_EQ(7u, t128.nBits);
    EXPECT_EQ(127u, t128.mask);
    GenUIntUOHash t1(1, 0, 0, nullptr);
    EXPECT_EQ(1u, t1.nBits);
    EXPECT_EQ(1u, t1.mask);
    GenUIntUOHash t129(129, 0, 0, nullptr);
    EXPECT_EQ(8u, t129.nBits);
    EXPECT_EQ(255u, t129.mask);
}

// No bucket is in use here, so the mean has nothing to divide by and must come out as 0.
TEST(GenHashSetUp, CheckBucketsOnNewTable)
{
    GenUIntUPHash t;
    t.checkBuckets();
    EXPECT_STREQ("bkt128 Hold:0 zero:128 mean:0 max:0 <5:0 <9:0 <13:0 <17:0 >=17:0",
                 errorData.string);
}

TEST(GenHashSetUp, CheckBucketsCountsChains)
{
    // Up to 4 * 100 entries fit before growth, so the 23 inserts leave the bucket count at 4 and
    // the hashes noted along the way stay valid.
    GenUIntUOHash t(4, 100, 0, nullptr);
    // Expected chain lengths come from the table's own key function.
    std::map<xui32, int> perBucket;
    for (xui32 k = 0; k < 23; k++) {
        GenUInt v(k);
        ASSERT_TRUE(t.insert(k, &v, uFalse));
        perBucket[t.keyHash(k)]++;
    }
    // The map holds just the buckets that were hit, so the rest of the 4 are the empty ones.
    int zero = 4 - (int)perBucket.size(), maxLen = 0, lt5 = 0, lt9 = 0, lt13 = 0, lt17 = 0,
        ge17 = 0;
    // Each chain is counted in one class, the first whose bound exceeds its length: 4 goes to <5,
    // 5 to <9. The conditional yields the counter itself, which is then incremented.
    for (auto& [b, n] : perBucket) {
        maxLen = std::max(maxLen, n);
        (n < 5 ? lt5 : n < 9 ? lt9 : n < 13 ? lt13 : n < 17 ? lt17 : ge17)++;
    }
    char expect[200];
    // The mean is taken over non-empty buckets and rounded down, for example 23 / 4 = 5 when all
    // four are hit.
    snprintf(expect, sizeof expect,
             "bkt4 Hold:23 zero:%d mean:%d max:%d <5:%d <9:%d <13:%d <17:%d >=17:%d", zero,
             23 / (int)perBucket.size(), maxLen, lt5, lt9, lt13, lt17, ge17);
    t.checkBuckets();
    EXPECT_STREQ(expect, errorData.string);
}

// Growth happens inside the insert that finds the table full. 128 buckets of 4 take 512 entries,
// so the 513th brings 128 + 127 = 255 buckets; those take 1020, and the 1021st brings 382.
TEST(GenHashGrowth, DefaultTableGrowsByFixedStep)
{
    GenUIntUOHash t;
    for (xui32 k = 1; k <= 1021; k++) {
        GenUInt v(k);
        ASSERT_TRUE(t.insert(k, &v, uTrue));
        if (k == 512) {
            EXPECT_EQ(128u, t.numBuckets);
        } else if (k == 513 || k == 1020) {
            EXPECT_EQ(255u, t.numBuckets);
        }
    }
    EXPECT_EQ(382u, t.numBuckets);
    EXPECT_EQ(1021u, t.numEntries);
    // Two rehashes have moved the entries by now, so each key is looked up again to show that none
    // was lost or mixed up.
    for (xui32 k = 1; k <= 1021; k++) {
        GenUInt* p = nullptr;
        ASSERT_TRUE(t.lookup(k, &p)) << k;
        EXPECT_EQ(k, p->mVal);
    }
}

// Which duplicate a lookup finds depends on chain order. An insert goes to the front, but growth
// relinks the chain in reverse, so callers can't count on the newest one after a growth.
TEST(GenHashGrowth, DuplicatesNewestFirstUntilGrowthReversesThem)
{
    GenUIntUOHash t(2, 1, 1, oneBucketFn);
    GenUInt older(1), newer(2);
    ASSERT_TRUE(t.insert(7, &older, uFalse));
    ASSERT_TRUE(t.insert(7, &newer, uFalse));  // 2 entries in 2 buckets: no growth
    EXPECT_EQ(2u, t.numBuckets);
    GenUInt* p = nullptr;
    ASSERT_TRUE(t.lookup(7, &p));
    EXPECT_EQ(2u, p->mVal);

    GenUInt other(3);
    ASSERT_TRUE(t.insert(9, &other, uFalse));  // third entry grows to 3 buckets
    EXPECT_EQ(3u, t.numBuckets);
    // The chain for key 7 was 2, 1 before the growth and is 1, 2 after it, so the older value is
    // now found first.
    ASSERT_TRUE(t.lookup(7, &p));
    EXPECT_EQ(1u, p->mVal);

    // A refused duplicate adds nothing.
    EXPECT_FALSE(t.insert(7, &other, uTrue));
    EXPECT_EQ(3u, t.numEntries);
}

// Growth relinks entries and does not copy them, so a pointer from lookup stays usable. With one
// entry per bucket and a step of 1, each of the 48 later inserts grows the table.
TEST(GenHashGrowth, ValueAddressSurvivesGrowth)
{
    GenUIntUOHash t(1, 1, 1, nullptr);
    GenUInt v(42);
    ASSERT_TRUE(t.insert(1, &v, uTrue));
    GenUInt* before = nullptr;
    ASSERT_TRUE(t.lookup(1, &before));
    for (xui32 k = 2; k < 50; k++) {
        GenUInt w(k);
        ASSERT_TRUE(t.insert(k, &w, uTrue));
    }
    GenUInt* after = nullptr;
    ASSERT_TRUE(t.lookup(1, &after));
    EXPECT_EQ(before, after);
    EXPECT_EQ(42u, after->mVal);
}

// ---------------------------------------------------------------------------
// Iteration, over both key kinds.

template <class T>
struct KeyOf;
// Gives the typed tests one way to make key i and to turn a key back into its number as text,
// whatever the key type.
template <>
struct KeyOf<GenUIntUOHash> {
    xui32 operator()(int i) { return (xui32)i; }
    static std::string str(xui32 k) { return std::to_string(k); }
};
template <>
struct KeyOf<GenUIntSOHash> {
    // A deque leaves existing elements in place on push_back, so the pointers handed out earlier
    // stay valid. A vector could move the strings and leave them dangling.
    std::deque<std::string> keep;
    const char* operator()(int i)
    {
        keep.push_back("key-" + std::to_string(i));
        return keep.back().c_str();
    }
    // Drops the four characters of "key-", so "key-12" gives "12".
    static std::string str(const char* k) { return std::string(k).substr(4); }
};

template <class T>
class GenHashIterTest : public ::testing::Test {};
using IterTables = ::testing::Types<GenUIntUOHash, GenUIntSOHash>;
TYPED_TEST_SUITE(GenHashIterTest, IterTables);

// Deleting the entry just delivered must not lose the walk's place. The limit of 3 * 50 entries is
// far above 40, so no growth restarts the walk.
TYPED_TEST(GenHashIterTest, DeleteEachRightAfterNextVisitsAllOnce)
{
    // Few buckets and long chains, so successors in the chain and in later
    // buckets both occur.
    TypeParam t(3, 50, 0, nullptr);
    KeyOf<TypeParam> key;
    const int n = 40;
    for (int i = 0; i < n; i++) {
        GenUInt v((xui32)i);
        ASSERT_TRUE(t.insert(key(i), &v, uTrue));
    }
    std::set<xui32> seen;
    typename TypeParam::KeyType k{};
    GenUInt* p = nullptr;
    t.rewind();
    while (t.next(&k, &p)) {
        EXPECT_TRUE(seen.insert(p->mVal).second) << "twice: " << p->mVal;
        EXPECT_EQ(std::to_string(p->mVal), KeyOf<TypeParam>::str(k));
        // p points into the entry about to be released, so the value to match is copied out first.
        GenUInt copy = *p;
        ASSERT_TRUE(t.deleteObj(k, &copy, uTrue, nullptr));
    }
    EXPECT_EQ((size_t)n, seen.size());
    EXPECT_EQ(0u, t.numEntries);
    EXPECT_EQ(IterAfter, t.iterState.state);
}

// Three entries share key 5, mixed with other keys that may fall into the same of the 4 buckets.
// The key walk must pass over those and give the duplicates newest first.
TYPED_TEST(GenHashIterTest, KeyWalkDeliversEveryDuplicate)
{
    TypeParam t(4, 10, 0, nullptr);
    KeyOf<TypeParam> key;
    for (xui32 v = 1; v <= 3; v++) {
        GenUInt x(v);
        ASSERT_TRUE(t.insert(key(5), &x, uFalse));
        GenUInt y(100 + v);
        ASSERT_TRUE(t.insert(key(6 + (int)v), &y, uFalse));
    }
    std::vector<xui32> got;
    GenUInt* p = nullptr;
    t.rewindKey(key(5));
    while (t.next(nullptr, &p))
        got.push_back(p->mVal);
    EXPECT_EQ((std::vector<xui32>{3, 2, 1}), got);

    // Deleting during a key walk keeps the walk on the next duplicate.
    got.clear();
    // The first next delivers 3 and the delete removes that very entry, so the walk has to go on
    // with 2.
    t.rewindKey(key(5));
    ASSERT_TRUE(t.next(nullptr, &p));
    got.push_back(p->mVal);
    ASSERT_TRUE(t.deleteObj(key(5), nullptr, uFalse, nullptr));  // the newest: the one delivered
    while (t.next(nullptr, &p))
        got.push_back(p->mVal);
    EXPECT_EQ((std::vector<xui32>{3, 2, 1}), got);

    // A walk on an absent key ends at its first step.
    t.rewindKey(key(999));
    EXPECT_FALSE(t.next(nullptr, &p));
    t.rewind();
}

// Growth changes the chain order and the buckets, so a walk under way can't be continued. It is
// set back to the start and becomes a walk over the whole table, even if it was on one key.
TYPED_TEST(GenHashIterTest, GrowthDuringWalkRestartsFromBucketZero)
{
    TypeParam t(2, 2, 2, nullptr);
    KeyOf<TypeParam> key;
    int next = 0;
    for (; next < 4; next++) {
        GenUInt v((xui32)next);
        ASSERT_TRUE(t.insert(key(next), &v, uTrue));
    }
    GenUInt* p = nullptr;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 0)
            t.rewind();
        else
            t.rewindKey(key(1));
        ASSERT_TRUE(t.next(nullptr, &p));
        xui32 before = t.numBuckets;
        // Inserts until the table grows. The first pass starts full with 4 entries in 2 buckets,
        // so one insert is enough; the second starts with 5 entries in 4 buckets and grows at the
        // ninth.
        while (t.numBuckets == before) {
            ASSERT_EQ(IterDuring, t.iterState.state);
            GenUInt v((xui32)next);
            ASSERT_TRUE(t.insert(key(next++), &v, uTrue));
        }
        EXPECT_EQ(before + 2, t.numBuckets);
        EXPECT_EQ(IterBefore, t.iterState.state);
        EXPECT_EQ(uFalse, t.iterState.onKey);
        // -1 stands before bucket 0, so the next step begins with the first bucket.
        EXPECT_EQ(-1, t.iterState.bucket);
        std::set<xui32> seen;
        while (t.next(nullptr, &p))
            seen.insert(p->mVal);
        // The restarted walk gives every entry, including the one delivered before the growth, so
        // a caller that inserts while walking can meet entries twice.
        EXPECT_EQ(t.numEntries, seen.size());
    }
}

TYPED_TEST(GenHashIterTest, EndedWalkStaysEndedUntilRewind)
{
    TypeParam t;
    KeyOf<TypeParam> key;
    GenUInt* p = nullptr;
    t.rewind();
    EXPECT_FALSE(t.next(nullptr, &p));
    GenUInt v(1);
    ASSERT_TRUE(t.insert(key(1), &v, uTrue));
    // The walk had already ended on the empty table, and the new entry does not revive it.
    EXPECT_FALSE(t.next(nullptr, &p));
    t.rewind();
    ASSERT_TRUE(t.next(nullptr, &p));
    EXPECT_EQ(1u, p->mVal);

    // Freeing the table mid-walk ends the walk instead of leaving it on a
    // released entry.
    t.freeMember();
    ASSERT_TRUE(t.insert(key(2), &v, uTrue));
    EXPECT_FALSE(t.next(nullptr, &p));
}

// ---------------------------------------------------------------------------
// Pointer tables and value matching.

Boolean sameVal(GenUInt** a, GenUInt** b)
{
    // The table passes the addresses of the stored pointers, hence the double dereference. Neither
    // pointer may be null.
    return (*a)->mVal == (*b)->mVal ? uTrue : uFalse;
}

// A null pointer is an ordinary value here, so whether a key exists is told by the result of
// lookup and not by the pointer it delivers.
TEST(GenHashPtr, NullValueIsStoredAndNeverReleased)
{
    GenUIntUPHash t;
    GenUInt* none = nullptr;
    ASSERT_TRUE(t.insert(1, &none, uTrue));
    GenUInt* owned = new GenUInt(5);
    ASSERT_TRUE(t.insert(2, &owned, uTrue));
    // Starts out non-null, so the null seen below must have been written by lookup.
    GenUInt* p = owned;
    ASSERT_TRUE(t.lookup(1, &p));
    EXPECT_EQ(nullptr, p);
    t.freePtr();  // releases 'owned' (LeakSanitizer checks), skips the null
    EXPECT_EQ(0u, t.numEntries);
    ASSERT_TRUE(t.insert(1, &none, uTrue));
    EXPECT_TRUE(t.deletePtr(1, &none, uTrue, nullptr));
}

// With no comparison function a pointer matches by identity. The stranger holds the same value 1
// and still finds nothing.
TEST(GenHashPtr, DeleteMatchesThePointerOrTheComparison)
{
    GenUIntUPHash t;
    GenUInt* a = new GenUInt(1);
    GenUInt* b = new GenUInt(1);
    ASSERT_TRUE(t.insert(3, &a, uFalse));
    ASSERT_TRUE(t.insert(3, &b, uFalse));

    // Marks the text, since these two failed deletes must leave errorData alone, unlike deleteObj,
    // which writes a message.
    strcpy(errorData.string, "untouched");
    GenUInt* stranger = new GenUInt(1);
    EXPECT_FALSE(t.deletePtr(3, &stranger, uTrue, nullptr));
    EXPECT_FALSE(t.deletePtr(4, &a, uFalse, nullptr));
    EXPECT_STREQ("untouched", errorData.string);

    // The very pointer: only a goes, b stays.
    EXPECT_TRUE(t.deletePtrOnly(3, &a, uTrue, nullptr));
    GenUInt* p = nullptr;
    ASSERT_TRUE(t.lookup(3, &p));
    EXPECT_EQ(b, p);
    EXPECT_EQ(1u, a->mVal);  // deletePtrOnly left the object to us
    delete a;

    // The comparison: equal values match another object.
    EXPECT_TRUE(t.deletePtr(3, &stranger, uTrue, sameVal));
    // The match released b, the table's object. The stranger served just for comparing and still
    // belongs to the test.
    EXPECT_FALSE(t.lookup(3, &p));
    delete stranger;
}

TEST(GenHashPtr, StringObjectsAreReleasedWithTheirText)
{
    GenStringUPHash t;
    for (xui32 k = 0; k < 10; k++) {
        GenString* s = new GenString("some text that lives on the heap");
        ASSERT_TRUE(t.insert(k, &s, uTrue));
    }
    GenString* s = nullptr;
    ASSERT_TRUE(t.lookup(4, &s));
    // Releases the object too, so s must not be used after this call.
    EXPECT_TRUE(t.deletePtr(4, &s, uTrue, nullptr));
    // the destructor releases the other nine (LeakSanitizer checks)
}

// With no comparison function all 256 bytes count, also those behind the terminator. Two values
// that read the same as text can therefore differ.
TEST(GenHashObj, DeleteObjComparesTheWholeValue)
{
    GenStrUOHash t;
    GenStr stored;
    memset(stored.mVal, 'x', sizeof stored.mVal);
    strcpy(stored.mVal, "same");
    ASSERT_TRUE(t.insert(1, &stored, uTrue));

    GenStr probe;
    memset(probe.mVal, 'y', sizeof probe.mVal);
    strcpy(probe.mVal, "same");
    EXPECT_FALSE(t.deleteObj(1, &probe, uTrue, nullptr));
    EXPECT_STREQ("No Data exist for the key", errorData.string);
    probe.mVal[255] = 'x';
    // "same" and its terminator take 5 bytes; the other 251 must equal the stored filler before
    // the delete can match.
    memset(probe.mVal + 5, 'x', 251);
    EXPECT_TRUE(t.deleteObj(1, &probe, uTrue, nullptr));
    EXPECT_EQ(0u, t.numEntries);

    // The table is empty now, so a delete that ignores the value fails with the same message.
    EXPECT_FALSE(t.deleteObj(1, &probe, uFalse, nullptr));
    EXPECT_STREQ("No Data exist for the key", errorData.string);
}

// ---------------------------------------------------------------------------
// Text keys.

TEST(GenHashText, KeysAreCopiedAndComparedByteForByte)
{
    GenUIntSOHash t;
    char buf[32];
    strcpy(buf, "Via");
    GenUInt v(1);
    ASSERT_TRUE(t.insert(buf, &v, uTrue));
    strcpy(buf, "via");  // the caller reuses its buffer
    GenUInt w(2);
    ASSERT_TRUE(t.insert(buf, &w, uTrue));  // case differs: another key
    GenUInt e(3);
    ASSERT_TRUE(t.insert("", &e, uTrue));
    // Wipes the buffer the keys came from. Lookups can succeed after this just because the table
    // kept its own copies.
    memset(buf, 0, sizeof buf);

    struct Case {
        const char* key;
        bool        found;
        xui32       val;
    } const cases[] = {{"Via", true, 1}, {"via", true, 2}, {"", true, 3}, {"VIA", false, 0},
                       {"Vi", false, 0}};
    for (const Case& c : cases) {
        GenUInt* p = nullptr;
        EXPECT_EQ(c.found, t.lookup(c.key, &p) == uTrue) << c.key;
        if (c.found) {
            EXPECT_EQ(c.val, p->mVal) << c.key;
        }
    }
    // The same text at another address is still a duplicate, so keys are compared by content.
    char other[8] = "Via";
    EXPECT_FALSE(t.insert(other, &v, uTrue));
    EXPECT_EQ(3u, t.numEntries);
    EXPECT_EQ(genKeyFnLight("", 0, t.numBuckets), t.keyHash(""));
}

// The key from next points to the table's copy, not to the caller's text, and must not be used
// after its entry is deleted.
TEST(GenHashText, NextHandsOutTheEntrysOwnKey)
{
    GenUIntSPHash t;
    GenUInt* obj = new GenUInt(8);
    char key[] = "Contact";
    ASSERT_TRUE(t.insert(key, &obj, uTrue));
    t.rewind();
    char* k = nullptr;
    GenUInt* p = nullptr;
    ASSERT_TRUE(t.next(&k, &p));
    EXPECT_STREQ("Contact", k);
    EXPECT_NE(key, k);
    EXPECT_EQ(obj, p);
    EXPECT_TRUE(t.deletePtrOnly("Contact", &p, uTrue, nullptr));
    EXPECT_EQ(8u, obj->mVal);  // the object stays the caller's
    delete obj;
}

// rewindKey keeps its own copy of the key. Each later rewind has to release the copy before it,
// also when the key, such as "b", is not in the table.
TEST(GenHashText, IteratorKeyCopiesAreReleased)
{
    GenStrSOHash t;
    GenStr v;
    strcpy(v.mVal, "x");
    ASSERT_TRUE(t.insert("a", &v, uTrue));
    t.rewindKey("a");
    t.rewindKey("b");
    t.rewind();
    EXPECT_EQ(nullptr, t.iterState.key);

    // A growth during a key walk releases its copy and walks everything.
    GenStrSOHash small(1, 1, 1, nullptr);
    ASSERT_TRUE(small.insert("a", &v, uTrue));
    small.rewindKey("a");
    ASSERT_TRUE(small.insert("b", &v, uTrue));
    EXPECT_EQ(uFalse, small.iterState.onKey);
    EXPECT_EQ(nullptr, small.iterState.key);
    int n = 0;
    GenStr* p = nullptr;
    while (small.next(nullptr, &p))
        n++;
    EXPECT_EQ(2, n);
    small.rewindKey("b");  // the destructor releases this copy
}

// keyMAssign makes a copy that keyDelete must release, while keyAssign shares the pointer, so just
// one of copy and alias may be deleted. keyDelete accepts null.
TEST(GenHashText, StaticKeyOperations)
{
    char* copy = nullptr;
    ASSERT_TRUE(GenUIntSPHash::keyMAssign(&copy, "Route"));
    EXPECT_STREQ("Route", copy);
    char* alias = nullptr;
    GenUIntSPHash::keyAssign(&alias, copy);
    EXPECT_EQ(copy, alias);
    EXPECT_TRUE(GenUIntSPHash::keyEqual(copy, "Route"));
    EXPECT_FALSE(GenUIntSPHash::keyEqual(copy, "route"));
    GenUIntSPHash::keyDelete(copy);
    GenUIntSPHash::keyDelete(nullptr);
}

// ---------------------------------------------------------------------------
// Allocation failures leave the table as it was.

TEST(GenHashAlloc, RefusedInsertChangesNothing)
{
    // Two entries fill 2 buckets of one entry each, so the next insert has to grow by 2 before it
    // can add.
    GenUIntSOHash t(2, 1, 2, nullptr);
    GenUInt v(1);
    ASSERT_TRUE(t.insert("one", &v, uTrue));
    ASSERT_TRUE(t.insert("two", &v, uTrue));
    t.rewind();
    GenUInt* p = nullptr;
    ASSERT_TRUE(t.next(nullptr, &p));
    auto* const firstBefore = t.first;

    // The bucket array of the due growth; then, grown, the entry (its key
    // copy lives in the same block); then that block with no growth due.
    struct Step {
        int   failAt;
        xui32 buckets;
    } const steps[] = {{0, 2}, {1, 4}, {0, 4}};
    // The steps build on each other: the second leaves the table grown to 4 buckets although its
    // entry was refused, and that is why no growth is due in the third.
    for (const Step& st : steps) {
        SCOPED_TRACE(st.failAt);
        uTestFailNothrowNewAfter(st.failAt);
        EXPECT_FALSE(t.insert("three", &v, uTrue));
        EXPECT_FALSE(uTestDisarmNothrowNew());
        EXPECT_EQ(2u, t.numEntries);
        EXPECT_EQ(st.buckets, t.numBuckets);
        EXPECT_FALSE(t.lookup("three", &p));
        // When the bucket array itself can't be had, the old array and the walk stay. A growth
        // that succeeded has already restarted the walk.
        if (st.buckets == 2) {
            EXPECT_EQ(firstBefore, t.first);
            EXPECT_EQ(IterDuring, t.iterState.state);  // the walk was not disturbed
        }
    }
    EXPECT_TRUE(t.insert("three", &v, uTrue));
    EXPECT_EQ(4u, t.numBuckets);
    for (const char* k : {"one", "two", "three"})
        EXPECT_TRUE(t.lookup(k, &p)) << k;

    // The key copy can't be allocated, so the walk must end at once and not turn into a walk over
    // the whole table.
    uTestFailNothrowNewAfter(0);
    t.rewindKey("one");
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_FALSE(t.next(nullptr, &p));
    EXPECT_EQ(nullptr, t.iterState.key);
}

}  // namespace
