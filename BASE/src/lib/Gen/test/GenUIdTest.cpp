/*
 * Pins down how GenUId tables hand out ids, grow, walk and behave when input or allocation fails.
 * An id is a position plus the table's minimum, so a table built with (1, 4) has ids 1 to 4 at
 * positions 0 to 3, and the expectations switch between the two. Failure texts are read from the
 * shared errorData, so each is compared before another failing call can replace it. Tables with
 * callbacks carry an Owner as user pointer, in which the callbacks record what was reported. The
 * last tests keep a 16 KB record in blocks and compare allocation and page fault counts taken
 * before and after a step.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BASE/Gen/GenUId.h"
#include "UAllocFail.h"

namespace {

// Returns a copy, so a text already fetched stays as it was when a later call writes the shared
// buffer.
std::string err() { return errorData.string; }

struct Owner {
    // Capacity before each growth reported to onGrow; an empty vector means the callback did not
    // run.
    std::vector<xi32> growOld;
    std::vector<xui32> newEntries;   // positions, in call order
};

// The table must have been built with an Owner as its user pointer, since the cast is unchecked.
// The entry's own address goes into its mUserPtr so that a later mFind() can prove the value
// stayed with that entry.
void onNewEntry(void* entry, void* table)
{
    auto* e = static_cast<GenUIntUIdEntry*>(entry);
    auto* t = static_cast<GenUIntUId*>(table);
    static_cast<Owner*>(t->mUserPtr)->newEntries.push_back(e->mEntryId);
    e->mUserPtr = e;
}

void onGrow(void* table, xi32 oldCap)
{
    auto* t = static_cast<GenUIntUId*>(table);
    static_cast<Owner*>(t->mUserPtr)->growOld.push_back(oldCap);
}

// Lets the table choose the id. A failed insertion gives -999, which lies outside the id range of
// the tables used here and so cannot be mistaken for a result.
xi32 takeFree(GenUIntUId& t, xui32 val)
{
    GenUInt v(val);
    xi32 id = -999;
    return t.mSet(&id, &v) ? id : -999;
}

} // namespace

TEST(GenUId, RoundRobinIds)
{
    GenUIntUId t(1, 3);
    ASSERT_TRUE(t.mIsValid);
    EXPECT_EQ(takeFree(t, 10), 1);
    EXPECT_EQ(takeFree(t, 20), 2);
    EXPECT_EQ(takeFree(t, 30), 3);
    // Id 3 was handed out last, so the search wraps, passes 1 as used and reaches the freed 2.
    ASSERT_TRUE(t.mReset(2));
    EXPECT_EQ(takeFree(t, 21), 2);

    // Ids 1 and 3 freed with 4 handed out last: the search wraps to 1, then 3.
    GenUIntUId u(1, 4);
    for (int i = 0; i < 4; i++)
        takeFree(u, i);
    u.mReset(1);
    u.mReset(3);
    EXPECT_EQ(takeFree(u, 0), 1);
    EXPECT_EQ(takeFree(u, 0), 3);
    EXPECT_EQ(u.mGetHoldEntryNum(), 4u);
}

TEST(GenUId, FullTable)
{
    // No growth step is given, so a full table stays at four entries and all three ways of asking
    // for an id fail with the same text.
    GenUIntUId t(1, 4);
    for (int i = 0; i < 4; i++)
        takeFree(t, i);
    EXPECT_EQ(takeFree(t, 9), -999);
    EXPECT_EQ(err(), "Max Hold Num Over (4)/(4)");
    xi32 id = 0;
    GenUInt* base = nullptr;
    EXPECT_FALSE(t.mPreSet(&id, &base));
    EXPECT_EQ(err(), "Max Hold Num Over (4)/(4)");
    EXPECT_FALSE(t.mGetNextEntryId(&id));
    EXPECT_EQ(err(), "Max Hold Num Over (4)/(4)");

    // With a step the full table grows once and hands out the first new id.
    Owner o;
    GenUIntUId g(0, 4, "grow", 3, onNewEntry, &o, onGrow);
    std::vector<GenUInt*> handles;
    for (int i = 0; i < 4; i++) {
        GenUInt v(i);
        handles.push_back(g.mSet(&id, &v));
    }
    g.mReset(1);
    // Refills id 1 by number, which leaves the round robin where it was. The next mSet() therefore
    // meets a full table whose last position handed out is still 3.
    g.mISet(1, handles[0]);   // full again, mLastBucket still 3
    GenUInt v(4);
    GenUInt* h = g.mSet(&id, &v);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(id, 4);
    // Four entries plus the step of 3 make 7, and with a minimum of 0 the highest id is 6.
    EXPECT_EQ(g.mMaxBucketNum, 7u);
    EXPECT_EQ(g.mMaxBucketIndex, 6);
    EXPECT_EQ(o.growOld, std::vector<xi32>{4});
    // Positions 0 to 3 were reported at construction and 4 to 6 by the growth; no old entry is
    // reported twice.
    EXPECT_EQ(o.newEntries, (std::vector<xui32>{0, 1, 2, 3, 4, 5, 6}));
    for (int i = 0; i < 4; i++) {
        GenUInt* found = nullptr;
        void* up = nullptr;
        ASSERT_TRUE(g.mFind(i, &found, &up));
        // Growth must not move records: callers keep the pointers that mSet() returned.
        EXPECT_EQ(found, handles[i]);
        EXPECT_EQ(up, g.mEntry[i]);
    }
}

TEST(GenUId, ConstructionDefaults)
{
    Owner o;
    // A capacity of 0 and a step of -1 both end up as 128, and a null label as an empty one. The
    // highest id is 5 + 128 - 1 = 132.
    GenUIntUId t(5, 0, nullptr, -1, onNewEntry, &o, onGrow);
    EXPECT_EQ(t.mMaxBucketNum, 128u);
    EXPECT_EQ(t.mGrowNum, 128u);
    EXPECT_EQ(t.mMinBucketIndex, 5);
    EXPECT_EQ(t.mMaxBucketIndex, 132);
    EXPECT_STREQ(t.mLable, "");
    EXPECT_EQ(o.newEntries.size(), 128u);
    // Called directly, growth adds 128 entries, yet onGrow stays silent.
    ASSERT_TRUE(t.mGrowBucket());
    EXPECT_EQ(t.mMaxBucketNum, 256u);
    // Only insertions notify.
    EXPECT_TRUE(o.growOld.empty());
    EXPECT_EQ(t.mEntry[200]->mEntryId, 200u);

    std::string longLabel(300, 'x');
    GenUIntUId l(0, 2, longLabel.c_str());
    // The label is cut to 255 characters instead of being refused.
    EXPECT_EQ(std::string(l.mLable), longLabel.substr(0, 255));
}

TEST(GenUId, ISetGrowsExactlyToId)
{
    Owner o;
    GenUIntUId t(1, 4, "t", 2, onNewEntry, &o, onGrow);
    GenUInt v(7);
    GenUIntUIdEntry* e = nullptr;
    // Id 100 is position 99, so the table needs 100 entries. It gets there in a single growth,
    // reported once with the old capacity 4, and the step itself stays 2.
    ASSERT_TRUE(t.mISet(100, &v, &e));
    EXPECT_EQ(t.mMaxBucketIndex, 100);
    EXPECT_EQ(t.mMaxBucketNum, 100u);
    EXPECT_EQ(t.mGrowNum, 2u);
    EXPECT_EQ(o.growOld, std::vector<xi32>{4});
    EXPECT_EQ(e->mEntryId, 99u);
    EXPECT_EQ(t.mGetHoldEntryNum(), 1u);
    // The round robin is not moved by mISet.
    EXPECT_EQ(t.mLastBucket, 3u);
    EXPECT_EQ(takeFree(t, 1), 5);   // position 4, after the last one handed out

    GenUIntUId z(1, 4);
    EXPECT_FALSE(z.mISet(5, &v));
    EXPECT_EQ(err(), "Out of Range uid(5), max(4) min(1)");
    // The text shows the position, -2 - 1 = -3, while the one for id 5 above shows the id itself.
    EXPECT_FALSE(z.mISet(-2, &v));
    EXPECT_EQ(err(), "Out of Range uid(-3)");
    EXPECT_FALSE(z.mISet(1, nullptr));
    EXPECT_EQ(err(), "Invalid NULL Input for GenUId::mISet()");
    EXPECT_FALSE(z.mPreISet(1, nullptr));
    EXPECT_EQ(err(), "Invalid NULL Input for GenUId::mPreISet()");
}

TEST(GenUId, ForcedISetKeepsCount)
{
    GenUIntUId t(0, 4);
    GenUInt a(1), b(2);
    ASSERT_TRUE(t.mISet(2, &a));
    EXPECT_FALSE(t.mISet(2, &b));
    EXPECT_EQ(err(), "Already Used uid(2)");
    // The last argument forces the overwrite of a used entry. The entry was counted when first
    // taken, so the count must stay 1.
    ASSERT_TRUE(t.mISet(2, &b, nullptr, nullptr, uTrue));
    EXPECT_EQ(t.mGetHoldEntryNum(), 1u);
    GenUInt* got = nullptr;
    ASSERT_TRUE(t.mFind(2, &got));
    EXPECT_EQ(got->mVal, 2u);
    GenUInt* pre = nullptr;
    // mPreISet() takes the id at once and returns the record for the caller to fill in place; the
    // later mFind() sees what was written through that pointer.
    ASSERT_TRUE(t.mPreISet(3, &pre));
    pre->mVal = 33;
    ASSERT_TRUE(t.mFind(3, &got));
    EXPECT_EQ(got->mVal, 33u);
    EXPECT_EQ(t.mGetHoldEntryNum(), 2u);
}

TEST(GenUId, NextEntryIdDoesNotTakeTheId)
{
    GenUIntUId t(1, 3);
    xi32 a = 0, b = 0;
    // Each call moves the search position on without marking the entry used, which is why two
    // calls in a row give 1 and 2 while the count stays 0.
    ASSERT_TRUE(t.mGetNextEntryId(&a));
    ASSERT_TRUE(t.mGetNextEntryId(&b));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(t.mGetHoldEntryNum(), 0u);
    GenUInt v(5);
    ASSERT_NE(t.mSet(a, &v), nullptr);
    // The search goes on after id 2, so 3 comes next. Setting id 1 by number did not pull it back;
    // otherwise 2 would have been returned.
    EXPECT_EQ(takeFree(t, 6), 3);
    // Only id 2 is free now: the same id twice.
    ASSERT_TRUE(t.mGetNextEntryId(&a));
    ASSERT_TRUE(t.mGetNextEntryId(&b));
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);
    EXPECT_FALSE(t.mGetNextEntryId(nullptr));
    EXPECT_EQ(err(), "Invalid NULL input for GenUId::mGetNextEntryId()");
}

TEST(GenUId, FailureTexts)
{
    // Ids run from 10 to 13 and only 10 is in use, so 11 serves as the free id, 9 as too small and
    // 14 as the first one too large.
    GenUIntUId t(10, 4);
    GenUInt v(1);
    GenUInt* got = nullptr;
    xi32 id = 0;
    takeFree(t, 1);   // id 10
    // Each text is checked right after its own call.
    struct Run {
        std::function<bool()> call;
        const char* text;
    };
    // The number in a text is sometimes the position and sometimes the id: mSet(14) reports 14 -
    // 10 = 4 and mModify(20) reports 10, but mReset(14) and mFind(14) report 14.
    const Run runs[] = {
        {[&] { return t.mSet(9, &v) != nullptr; }, "too small uid(9)/min(10)"},
        {[&] { return t.mSet(14, &v) != nullptr; }, "Out of Range uid(4)"},
        {[&] { return t.mSet(10, &v) != nullptr; }, "mEntry[10] is Already used"},
        {[&] { return t.mSet(11, nullptr) != nullptr; }, "Invalid NULL Input for GenUId::mSet()"},
        {[&] { return t.mSet(&id, nullptr) != nullptr; }, "Invalid NULL Input for GenUId::mSet()"},
        {[&] { return (bool)t.mPreSet(nullptr, &got); }, "Invalid NULL Input for GenUId::mPreSet()"},
        {[&] { return (bool)t.mReset(14); }, "Out of Range uid(14)"},
        {[&] { return (bool)t.mReset(11); }, "Not Used"},
        {[&] { return (bool)t.mModify(11, &v); }, "Not Used"},
        {[&] { return (bool)t.mModify(9, &v); }, "too small uid(9)/min(10)"},
        {[&] { return (bool)t.mModify(20, &v); }, "Out of Range uid(10)"},
        {[&] { return (bool)t.mModify(10, nullptr); }, "Invalid NULL Input for GenUId::mModify()"},
        {[&] { return (bool)t.mFind(11, &got); }, "entry(11) is Not Used"},
        {[&] { return (bool)t.mFind(14, &got); }, "Out of Range uid(14)/(10,13)"},
        {[&] { return (bool)t.mFind(10, nullptr); }, "Invalid NULL Input for GenUId::mFind()"},
        {[&] { return (bool)t.mIsUsed(3); }, "Out of Range uid(3)"},
        {[&] { GenUIntUIdEntry* e; return (bool)t.mFindEntry(4, &e); }, "Out of Range uid(4)"},
        {[&] { return (bool)t.mFindEntry(0, nullptr); }, "Invalid NULL Input for GenUId::mFindEntry()"},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.text);
        // Cleared so that a call that fails silently cannot pass on the previous text; two
        // neighbouring cases both expect "Not Used".
        errorData.string[0] = 0;
        EXPECT_FALSE(r.call());
        EXPECT_EQ(err(), r.text);
    }
    EXPECT_EQ(t.mGetHoldEntryNum(), 1u);
    GenUIntUIdEntry* e = nullptr;
    // mFindEntry() takes a position, so 1 is the entry of id 11. It succeeds on a free entry,
    // where mFind(11) fails.
    ASSERT_TRUE(t.mFindEntry(1, &e));
    EXPECT_FALSE(e->mIsUsed);
}

TEST(GenUId, WalkAndClean)
{
    GenUIntUId t(1, 8);
    GenUInt v(0);
    // Inserted out of order on purpose: the walk follows positions and must return 2, 5, 7.
    for (xi32 id : {7, 2, 5}) {
        v.mVal = (xui32)id * 10;
        t.mISet(id, &v);
    }
    std::vector<xi32> ids;
    GenUInt* base = nullptr;
    xi32 id = 0;
    GenUIntUIdEntry* e = nullptr;
    t.mRewind();
    while (t.mNext(&base, &id, &e)) {
        ids.push_back(id);
        EXPECT_EQ(base->mVal, (xui32)id * 10);
        EXPECT_EQ(e->mEntryId, (xui32)(id - 1));
    }
    EXPECT_EQ(ids, (std::vector<xi32>{2, 5, 7}));
    EXPECT_FALSE(t.mNext(nullptr, &id));

    // The walk restarts at the given id itself, not after it.
    t.mRewindKey(5);
    ASSERT_TRUE(t.mNext(&base, &id));
    EXPECT_EQ(id, 5);
    // A start outside ids 1 to 8, on either side, leaves nothing to walk although three entries
    // are in use.
    for (xi32 outside : {0, 9, -100}) {
        t.mRewindKey(outside);
        EXPECT_FALSE(t.mNext(&base, &id)) << outside;
    }

    EXPECT_TRUE(t.mClean());
    EXPECT_EQ(t.mGetHoldEntryNum(), 0u);
    // Cleaning stops once the last used entry is freed: position 6 holds id 7, so mCurrent is 7
    // and position 7 is not visited.
    EXPECT_EQ(t.mCurrent, 7u);   // after position 6, the last entry freed
    EXPECT_FALSE(t.mIsUsed(7));
    // Cleaning marks the entry free but leaves the old record in it.
    EXPECT_EQ(t.mEntry[6]->mBase.mVal, 70u);
    GenUIntUId empty(0, 2);
    EXPECT_TRUE(empty.mClean());
    EXPECT_EQ(empty.mCurrent, 0u);
}

TEST(GenUId, ModifyAndEntryOperations)
{
    GenUIntUId t(0, 2);
    GenUInt a(1), b(2);
    // Starts as a non-null value so that the null written by mSet() can be noticed.
    void* up = (void*)1;
    GenUInt* h = t.mSet(0, &a, &up);
    EXPECT_EQ(up, nullptr);
    ASSERT_TRUE(t.mModify(0, &b));
    // The pointer from mSet() leads to the stored record, so it shows the modified value without
    // another lookup.
    EXPECT_EQ(h->mVal, 2u);
    // Entry operations leave the table's count to the owner.
    GenUIntUIdEntry* e = nullptr;
    ASSERT_TRUE(t.mFindEntry(1, &e));
    // Setting the entry directly makes id 1 used, but the table's count stays at 1; the second
    // attempt is refused because the entry is already taken.
    EXPECT_TRUE(e->mSet(&a, nullptr));
    EXPECT_FALSE(e->mSet(&a, nullptr));
    EXPECT_EQ(t.mGetHoldEntryNum(), 1u);
    EXPECT_TRUE(t.mIsUsed(1));
    EXPECT_TRUE(e->mReset());
    EXPECT_FALSE(e->mReset());
    EXPECT_FALSE(e->mModify(&a, nullptr));
}

// An instance under another name leaves the family's own texts.
struct TraceRec {
    xui32 mA;
    xc8   mB[12];
};
using TraceRecUID = GenUId<TraceRec>;

TEST(GenUId, OtherInstanceSameTexts)
{
    // With room for one record, the second mSet() already finds the table full.
    TraceRecUID t(0, 1);
    TraceRec r{7, "x"};
    xi32 id = 0;
    ASSERT_NE(t.mSet(&id, &r), nullptr);
    EXPECT_EQ(t.mSet(&id, &r), nullptr);
    EXPECT_EQ(err(), "Max Hold Num Over (1)/(1)");
    EXPECT_EQ(t.mSet(&id, nullptr), nullptr);
    EXPECT_EQ(err(), "Invalid NULL Input for GenUId::mSet()");
    TraceRec* got = nullptr;
    EXPECT_FALSE(t.mFind(0, nullptr));
    EXPECT_EQ(err(), "Invalid NULL Input for GenUId::mFind()");
    ASSERT_TRUE(t.mFind(0, &got));
    EXPECT_STREQ(got->mB, "x");
}

TEST(GenUId, AllocationFailures)
{
    uTestFailNothrowNewAfter(0);
    GenUIntUId a(0, 5);
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_FALSE(a.mIsValid);
    EXPECT_EQ(err(), "new name2(GenUId,Entry) * [5] Fail");

    // Three allocations succeed: the pointer array and the entries at positions 0 and 1. The one
    // for position 2 fails, and mMaxBucketNum then counts the two entries that were built.
    uTestFailNothrowNewAfter(3);
    GenUIntUId b(0, 5);
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_FALSE(b.mIsValid);
    EXPECT_EQ(err(), "mEntry[2] = new name2(GenUId,Entry)(2) Fail");
    EXPECT_EQ(b.mMaxBucketNum, 2u);

    Owner o;
    GenUIntUId c(1, 2, "c", 4, onNewEntry, &o, onGrow);
    takeFree(c, 1);
    takeFree(c, 2);
    // Drops the positions reported at construction, so an empty list at the end proves that failed
    // growths reported nothing.
    o.newEntries.clear();
    // 0 fails the new pointer array, 2 fails the second new entry after the first was built.
    // Either way capacity, highest id and count must keep their old values. mSet() and mISet()
    // report the same failure with different texts.
    for (int failAt : {0, 2}) {
        uTestFailNothrowNewAfter(failAt);
        EXPECT_EQ(takeFree(c, 3), -999);
        EXPECT_FALSE(uTestDisarmNothrowNew());
        EXPECT_EQ(err(), "mGrowBucket Fail");
        uTestFailNothrowNewAfter(failAt);
        GenUInt v(1);
        EXPECT_FALSE(c.mISet(40, &v));
        EXPECT_FALSE(uTestDisarmNothrowNew());
        EXPECT_EQ(err(), "malloc Fail");
        EXPECT_EQ(c.mMaxBucketNum, 2u);
        EXPECT_EQ(c.mMaxBucketIndex, 2);
        EXPECT_EQ(c.mGetHoldEntryNum(), 2u);
    }
    EXPECT_TRUE(o.growOld.empty());
    EXPECT_TRUE(o.newEntries.empty());
    // The failed attempts leave the table able to grow: once allocation works again, the next id
    // is 3.
    EXPECT_EQ(takeFree(c, 3), 3);
}

// --- Entries in blocks -----------------------------------------------------------

namespace {
// A large record whose constructor leaves it alone, as a transaction's does.
struct BigRec {
    xui32 mA;
    xc8   mText[16384];
    BigRec() {}
};
} // namespace

// Must stand before anything instantiates GenUId<BigRec>, because a specialization has to be
// declared before its first use.
template <>
struct GenUIdInBlocks<BigRec> {
    static constexpr bool value = true;
};

namespace {
using BigRecUId = GenUId<BigRec>;

// The counter covers the whole process since its start, so only the difference between two
// readings is of use.
long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Whole records written, as a transaction's first use would.
void writeAll(BigRecUId& t, xui32 from, xui32 to)
{
    // The bounds are positions, not ids, and the upper one is excluded.
    for (xui32 p = from; p < to; p++)
        memset(static_cast<void*>(&t.mEntry[p]->mBase), 0x5A, sizeof(BigRec));
}
} // namespace

TEST(GenUId, BlocksAreAllocatedAndWrittenWhenBuiltOrGrown)
{
    long      news = uTestNothrowNews();
    BigRecUId t(1, 64, "big", 16);
    ASSERT_TRUE(t.mIsValid);
    EXPECT_EQ(uTestNothrowNews() - news, 2) << "pointer array and one block";
    for (xui32 p = 0; p < 64; p++) {
        ASSERT_EQ(t.mEntry[p]->mEntryId, p);
        // Neighbouring entries lie exactly one entry size apart, as they must when they share a
        // block.
        EXPECT_EQ((char*)t.mEntry[p], (char*)t.mEntry[0] + p * sizeof(BigRecUId::Entry));
        const xc8* b = reinterpret_cast<const xc8*>(&t.mEntry[p]->mBase);
        // The record's constructor sets nothing, so the zero bytes can only come from the table.
        EXPECT_TRUE(std::all_of(b, b + sizeof(BigRec), [](xc8 c) { return c == 0; })) << p;
    }
    // 64 records of 16 KB untouched would fault in about 256 pages here.
    long faults = minorFaults();
    writeAll(t, 0, 64);
    // Far fewer faults than pages shows that the memory was already touched when the table was
    // built.
    EXPECT_LT(minorFaults() - faults, 32);

    xi32    id = 0;
    BigRec* rec = nullptr;
    for (int i = 0; i < 64; i++)
        ASSERT_TRUE(t.mPreSet(&id, &rec));
    BigRecUId::Entry* first = t.mEntry[0];
    news = uTestNothrowNews();
    // All 64 ids are taken, so this call grows the table by its step to 80 and returns id 65.
    ASSERT_TRUE(t.mPreSet(&id, &rec));
    EXPECT_EQ(id, 65);
    EXPECT_EQ(uTestNothrowNews() - news, 2) << "new pointer array and one block";
    EXPECT_EQ(t.mMaxBucketNum, 80u);
    EXPECT_EQ(t.mEntry[0], first);
    // The pattern written earlier is still there: neither mPreSet() nor growth cleared or copied
    // over the old record.
    EXPECT_EQ(t.mEntry[0]->mBase.mA, 0x5A5A5A5Au);
    // Measured from position 64, the first of the new block; the two blocks need not be adjacent.
    EXPECT_EQ((char*)t.mEntry[79], (char*)t.mEntry[64] + 15 * sizeof(BigRecUId::Entry));
    faults = minorFaults();
    writeAll(t, 64, 80);
    // Sixteen records of 16 KB cover 64 pages of 4 KB, so a limit of 32 still tells touched memory
    // from untouched.
    EXPECT_LT(minorFaults() - faults, 32);
}

TEST(GenUId, BlockAllocationFailures)
{
    // The pointer array succeeds and the block fails. As the block carries the four entries
    // together, none exists and the capacity is 0.
    uTestFailNothrowNewAfter(1);
    BigRecUId a(0, 4);
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_FALSE(a.mIsValid);
    EXPECT_EQ(err(), "mEntry[0] = new name2(GenUId,Entry)(0) Fail");
    EXPECT_EQ(a.mMaxBucketNum, 0u);

    BigRecUId b(1, 2, "b", 3);
    xi32      id = 0;
    BigRec*   rec = nullptr;
    ASSERT_TRUE(b.mPreSet(&id, &rec));
    ASSERT_TRUE(b.mPreSet(&id, &rec));
    // A growth here makes two allocations, so 0 fails the pointer array and 1 fails the block.
    for (int failAt : {0, 1}) {
        uTestFailNothrowNewAfter(failAt);
        EXPECT_FALSE(b.mPreSet(&id, &rec));
        EXPECT_FALSE(uTestDisarmNothrowNew());
        EXPECT_EQ(err(), "mGrowBucket Fail");
        EXPECT_EQ(b.mMaxBucketNum, 2u);
        EXPECT_EQ(b.mGetHoldEntryNum(), 2u);
    }
    ASSERT_TRUE(b.mPreSet(&id, &rec));
    EXPECT_EQ(id, 3);
}
