/*
 * Drives GenUIntArray through setting, reserving, finding, resetting, cleaning and printing, and
 * compares its public counters after each step. Refusals are checked by their text in
 * errorData.string, which later calls overwrite, so err() has to follow directly on the call it
 * judges. Growth is watched through a callback that writes to a GrowLog, and an allocation hook
 * forces the paths where memory runs out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "BASE/Gen/GenArray.h"
#include "UAllocFailHooks.h"

namespace {

// One entry per growth: the capacity before it, as passed to the callback, and the capacity the
// table itself shows at that moment.
struct GrowLog {
    std::vector<xi32> oldCaps;
    std::vector<xui32> capsSeen;
};

// The log travels as the table's mUserArg. Reading mMaxEleNum here shows that the new capacity is
// already in force when the callback runs.
void recordGrow(void* table, xi32 oldCap)
{
    auto* t = static_cast<GenUIntArray*>(table);
    auto* log = static_cast<GrowLog*>(t->mUserArg);
    log->oldCaps.push_back(oldCap);
    log->capsSeen.push_back(t->mMaxEleNum);
}

// Tags every record with its own address so that the tests can see that
// user pointers stay with their slots.
void tagRecord(void* rec, void*)
{
    auto* e = static_cast<GenUIntArrayEle*>(rec);
    e->mPtr = e;
}

// Returns a copy, so a later call that changes the error text does not alter it.
std::string err() { return errorData.string; }

GenUInt u(xui32 v) { return GenUInt(v); }

} // namespace

TEST(GenArray, FullTableWithoutStepRefusesFifthSet)
{
    GenUIntArray a(4, 0);
    ASSERT_TRUE(a.mIsValid);
    for (xui32 i = 0; i < 4; i++) {
        GenUInt v = u(100 + i);
        // Starts at a value no slot here can have, so an index left unwritten would show.
        xui32 idx = 99;
        GenUInt* got = a.mSet(&v, nullptr, &idx);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(idx, i);
        EXPECT_EQ(got->mVal, 100 + i);
    }
    // All four slots are taken and the step is 0, so setting and reserving both have to refuse and
    // leave the counters as they were.
    GenUInt v = u(5);
    EXPECT_EQ(a.mSet(&v), nullptr);
    EXPECT_EQ(err(), "mMinEmptyId(4)==mMaxEleNum(4) but mGrowNum(0)");
    EXPECT_EQ(a.mPreSet(nullptr), nullptr);
    EXPECT_EQ(a.mHoldNum, 4u);
    EXPECT_EQ(a.mMaxEleNum, 4u);
}

TEST(GenArray, SetGrowsByStepAndNotifiesOldCapacity)
{
    GrowLog log;
    GenUIntArray a(4, 10, tagRecord, &log, recordGrow);
    std::vector<GenUInt*> handles;
    for (xui32 i = 0; i < 4; i++) {
        GenUInt v = u(i);
        handles.push_back(a.mSet(&v));
    }
    // The fifth set finds the table of 4 full and grows it by the step of 10 to 14. The callback
    // gets 4 and already sees 14, while mOrgMaxEleNum keeps the starting capacity.
    GenUInt v = u(4);
    void* ptr = nullptr;
    xui32 idx = 0;
    GenUInt* fifth = a.mSet(&v, &ptr, &idx);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(idx, 4u);
    EXPECT_EQ(ptr, a.mArray[4]);
    EXPECT_EQ(a.mMaxEleNum, 14u);
    EXPECT_EQ(a.mOrgMaxEleNum, 4u);
    ASSERT_EQ(log.oldCaps, std::vector<xi32>{4});
    EXPECT_EQ(log.capsSeen, std::vector<xui32>{14});
    // The scan bound is one past the highest slot used, here slot 4.
    EXPECT_EQ(a.mMaxEleId, 5u);
    EXPECT_EQ(a.mMinEmptyId, 5u);
    EXPECT_EQ(a.mHoldNum, 5u);
    // Handles taken before the growth reach the same objects and user
    // pointers after it; every new record got its callback.
    for (xui32 i = 0; i < 4; i++) {
        GenUInt* found = nullptr;
        void* p = nullptr;
        ASSERT_TRUE(a.mFind(i, &found, &p));
        EXPECT_EQ(found, handles[i]);
        EXPECT_EQ(found->mVal, i);
        EXPECT_EQ(p, a.mArray[i]);
    }
    // Runs over all 14 records, including the nine unused ones, as growth tags each record when it
    // is made.
    for (xui32 i = 0; i < a.mMaxEleNum; i++)
        EXPECT_EQ(a.mArray[i]->mPtr, a.mArray[i]);
}

TEST(GenArray, IndexedSetGrowthRules)
{
    struct Case {
        xui32 cap, step, idx;
        Boolean forced;
        xui32 capAfter;   // 0: refused
        const char* text;
    };
    // When one step is enough the table grows by the step: index 5 gives 4 + 10 = 14. Index 30
    // lies beyond 14, so the capacity becomes 30 + 1 = 31. With a step of 0 only a forced set
    // grows, again to index + 1, so 7 gives 8.
    const Case cases[] = {
        {4, 0, 7, uFalse, 0, "Out of Range (7)/(0,4,4)"},
        {4, 0, 7, uTrue, 8, nullptr},
        {4, 10, 30, uFalse, 31, nullptr},
        {4, 10, 5, uFalse, 14, nullptr},
        {4, 10, 4, uFalse, 14, nullptr},
        {0, 0, 0, uTrue, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cap << "," << c.step << " idx " << c.idx);
        GrowLog log;
        GenUIntArray a(c.cap, c.step, nullptr, &log, recordGrow);
        GenUInt v = u(77);
        GenUInt* got = a.mISet(&v, c.idx, nullptr, c.forced);
        if (c.capAfter == 0) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(err(), c.text);
            EXPECT_EQ(a.mMaxEleNum, c.cap);
            EXPECT_TRUE(log.oldCaps.empty());
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got, &a.mArray[c.idx]->mObj);
        EXPECT_EQ(got->mVal, 77u);
        EXPECT_EQ(a.mMaxEleNum, c.capAfter);
        // Exactly one entry: even the jump from 4 to 31 is a single growth.
        EXPECT_EQ(log.oldCaps, std::vector<xi32>{(xi32)c.cap});
        EXPECT_EQ(a.mHoldNum, 1u);
        // One growth raised the bound from 1 to 2 before the slot was set.
        EXPECT_EQ(a.mMaxEleId, std::max(c.idx + 1, 2u));
        // Only the slot asked for is in use; those that growth added around it stay free.
        for (xui32 i = 0; i < a.mMaxEleNum; i++)
            EXPECT_EQ((bool)a.mArray[i]->mIsUsed, i == c.idx) << i;
    }
}

TEST(GenArray, IndexedSetOnUsedSlot)
{
    GenUIntArray a(4, 0);
    GenUInt one = u(1), two = u(2);
    GenUInt* h = a.mISet(&one, 2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(a.mISet(&two, 2), nullptr);
    EXPECT_EQ(err(), "Already Used idx(2)");
    EXPECT_EQ(a.mPreISet(2), nullptr);
    EXPECT_EQ(err(), "Already Used idx(2)");
    // Forcing a used slot overwrites the object in place: the handle is the same and mHoldNum
    // still counts it once.
    EXPECT_EQ(a.mISet(&two, 2, nullptr, uTrue), h);
    EXPECT_EQ(h->mVal, 2u);
    EXPECT_EQ(a.mHoldNum, 1u);
    // A null source is refused even though slot 1 is free.
    EXPECT_EQ(a.mISet(nullptr, 1), nullptr);
    EXPECT_EQ(err(), "Invalid NULL base ptr");
    EXPECT_EQ(a.mSet(nullptr), nullptr);
    EXPECT_EQ(err(), "Invalid NULL base ptr");
}

TEST(GenArray, IndexedSetAtLowestFreeSkipsUsedSlotsAbove)
{
    for (xui32 step : {0u, 3u}) {
        SCOPED_TRACE(step);
        GenUIntArray a(4, step);
        GenUInt v = u(9);
        // Slots 1 to 3 are filled first, so 0 remains the lowest free one. Filling it must carry
        // mMinEmptyId past the used slots to 4, the capacity; stopping at 1 would offer a slot in
        // use.
        for (xui32 i = 1; i < 4; i++)
            ASSERT_NE(a.mISet(&v, i), nullptr);
        EXPECT_EQ(a.mMinEmptyId, 0u);
        ASSERT_NE(a.mISet(&v, 0), nullptr);
        EXPECT_EQ(a.mMinEmptyId, 4u);
        xui32 idx = 0;
        GenUInt* got = a.mSet(&v, nullptr, &idx);
        if (step == 0) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(err(), "mMinEmptyId(4)==mMaxEleNum(4) but mGrowNum(0)");
        } else {
            // With a step of 3 the next set grows the table to 7 and lands in slot 4.
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(idx, 4u);
            EXPECT_EQ(a.mMaxEleNum, 7u);
            EXPECT_EQ(a.mHoldNum, 5u);
        }
    }
}

TEST(GenArray, PreSetHandsOutSlotWithoutCopy)
{
    GenUIntArray a(2, 2);
    GenUInt v = u(42);
    GenUInt* h = a.mSet(&v);
    ASSERT_TRUE(a.mReset(h));
    // The object keeps its bytes through a reset and a reservation.
    xui32 idx = 9;
    GenUInt* again = a.mPreSet(&idx);
    EXPECT_EQ(again, h);
    EXPECT_EQ(idx, 0u);
    EXPECT_EQ(again->mVal, 42u);
    // Index 3 is outside the capacity of 2, so the reservation grows the table by its step to 4.
    // The new object reads 0, unlike the reused one with its old 42.
    GenUInt* fresh = a.mPreISet(3);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->mVal, 0u);
    EXPECT_EQ(a.mMaxEleNum, 4u);
    // Slots 0 and 3: a reservation counts as held.
    EXPECT_EQ(a.mHoldNum, 2u);
}

TEST(GenArray, ResetMovesScanBound)
{
    // The last constructor argument decides whether a reset may lower the scan bound.
    for (Boolean iSetOnly : {uFalse, uTrue}) {
        SCOPED_TRACE(iSetOnly);
        GenUIntArray a(8, 0, nullptr, nullptr, nullptr, iSetOnly);
        GenUInt v = u(1);
        a.mISet(&v, 1);
        a.mISet(&v, 5);
        ASSERT_EQ(a.mMaxEleId, 6u);
        ASSERT_TRUE(a.mReset(5u));
        // With slot 5 gone, slot 1 is the highest in use, so the bound falls from 6 to 2; with the
        // flag set it stays at 6.
        EXPECT_EQ(a.mMaxEleId, iSetOnly ? 6u : 2u);
        ASSERT_TRUE(a.mReset(1u));
        // No slot left in use: the bound stays where it was.
        EXPECT_EQ(a.mMaxEleId, iSetOnly ? 6u : 2u);
        EXPECT_EQ(a.mMinEmptyId, 0u);
        EXPECT_EQ(a.mHoldNum, 0u);
    }
}

TEST(GenArray, ResetAndFindFailures)
{
    GenUIntArray a(4, 0);
    GenUInt v = u(3);
    GenUInt* h = a.mSet(&v);
    // Has the same value as the stored object but lies outside the table, which shows that mReset
    // matches by address and not by value.
    GenUInt outside = u(3);

    EXPECT_FALSE(a.mReset(&outside));
    EXPECT_EQ(err(), "cannot find obj for base");
    // This address does belong to the table, but its slot is unused, so it gets the same refusal
    // as a foreign one.
    EXPECT_FALSE(a.mReset(&a.mArray[1]->mObj));
    EXPECT_EQ(err(), "cannot find obj for base");
    // The cast selects the overload that takes an object; a bare null could also mean an index.
    EXPECT_FALSE(a.mReset((GenUInt*)nullptr));
    EXPECT_EQ(err(), "cannot find obj for base");
    EXPECT_FALSE(a.mReset(4u));
    EXPECT_EQ(err(), "Out of range idx(4)/(4)");
    EXPECT_FALSE(a.mReset(2u));
    EXPECT_EQ(err(), "mArray[2] is not used");

    GenUInt* found = nullptr;
    EXPECT_FALSE(a.mFind(4, &found));
    EXPECT_EQ(err(), "Too big idx (4)/(4)");
    EXPECT_FALSE(a.mFind(1, &found));
    EXPECT_EQ(err(), "mArray[1] is not used");
    EXPECT_FALSE(a.mFind(0, nullptr));
    EXPECT_EQ(err(), "Invalid NULL Input for GenArray::mFind()");
    ASSERT_TRUE(a.mFind(0, &found));
    EXPECT_EQ(found, h);

    ASSERT_TRUE(a.mReset(h));
    // A second reset of the same handle is refused, so the count stays at 0 and does not wrap.
    EXPECT_FALSE(a.mReset(h));
    EXPECT_EQ(a.mHoldNum, 0u);
}

TEST(GenArray, CapacityZeroTableStaysInBounds)
{
    GenUIntArray a(0, 0);
    ASSERT_TRUE(a.mIsValid);
    // mMaxEleId starts at 1 even with no slot at all. mScanBound gives 0 here, so a loop that uses
    // it stays within the capacity.
    EXPECT_EQ(a.mMaxEleId, 1u);
    EXPECT_EQ(a.mScanBound(), 0u);
    GenUInt v = u(1);
    EXPECT_FALSE(a.mReset(&v));
    EXPECT_FALSE(a.mReset(0u));
    EXPECT_EQ(err(), "Out of range idx(0)/(0)");
    // mPrint writes its list to the error text, so with nothing in use the text is empty.
    a.mPrint();
    EXPECT_EQ(err(), "");
    a.mClean();
    EXPECT_EQ(a.mSet(&v), nullptr);
    EXPECT_EQ(err(), "mMinEmptyId(0)==mMaxEleNum(0) but mGrowNum(0)");

    // Grown by one slot, the bound (now 2) still runs above the capacity.
    GenUIntArray g(0, 1);
    GenUInt* h = g.mSet(&v);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g.mMaxEleNum, 1u);
    EXPECT_EQ(g.mMaxEleId, 2u);
    EXPECT_EQ(g.mScanBound(), 1u);
    EXPECT_TRUE(g.mReset(h));
    g.mClean();
}

TEST(GenArray, CleanClearsOnlyBelowScanBound)
{
    // Six records, each tagged when it is made, and only two of them set, so the bound is 2.
    GenUIntArray a(6, 0, tagRecord, nullptr, nullptr, uFalse);
    GenUInt v = u(8);
    a.mSet(&v);
    a.mSet(&v);
    ASSERT_EQ(a.mMaxEleId, 2u);
    a.mClean();
    EXPECT_EQ(a.mHoldNum, 0u);
    EXPECT_EQ(a.mMaxEleId, 1u);
    EXPECT_EQ(a.mMinEmptyId, 0u);
    for (xui32 i = 0; i < 6; i++) {
        EXPECT_FALSE(a.mArray[i]->mIsUsed);
        // Slots 0 and 1 lose their user pointer, while 2 to 5 lie above the bound and keep their
        // tag.
        EXPECT_EQ(a.mArray[i]->mPtr, i < 2 ? nullptr : (void*)a.mArray[i]) << i;
    }
    // Cleaning frees the slot but leaves the bytes of the object.
    EXPECT_EQ(a.mArray[0]->mObj.mVal, 8u);
}

TEST(GenArray, PrintListsUsedSlotsWithinLimit)
{
    GenUIntArray a(200, 0);
    a.mPrint();
    EXPECT_EQ(err(), "");
    GenUInt v = u(1);
    a.mISet(&v, 3);
    a.mPrint();
    char want[64];
    snprintf(want, sizeof(want), "[3,%p]", (void*)&a.mArray[3]->mObj);
    EXPECT_EQ(err(), want);
    // Forced, because slot 3 is already in use.
    for (xui32 i = 0; i < 200; i++)
        a.mISet(&v, i, nullptr, uTrue);
    a.mPrint();
    std::string text = err();
    // 200 entries do not fit, so the list stops short of the limit. Ending in ']' shows that only
    // whole entries are written.
    EXPECT_LE(text.size(), 1020u);
    EXPECT_GT(text.size(), 1000u);
    EXPECT_EQ(text.substr(0, 3), "[0,");
    EXPECT_EQ(text.back(), ']');
}

TEST(GenArray, RefusedGrowthLeavesTableAsItWas)
{
    GrowLog log;
    GenUIntArray a(2, 3, nullptr, &log, recordGrow);
    GenUInt v = u(1);
    a.mSet(&v);
    GenUInt* h = a.mSet(&v);
    // Kept to show that a refused growth leaves the very same pointer table in place.
    GenUIntArrayEle** before = a.mArray;
    // 0: the new pointer table; 2: the second new record.
    for (int failAt : {0, 2}) {
        // Every nothrow new counts down the hook, so it is armed directly before the call under
        // test. A false from the disarm call then proves that the failure really happened.
        uTestFailNothrowNewAfter(failAt);
        EXPECT_EQ(a.mSet(&v), nullptr);
        EXPECT_FALSE(uTestDisarmNothrowNew());
        EXPECT_EQ(err(), "mGrow() Fail");
        uTestFailNothrowNewAfter(failAt);
        EXPECT_EQ(a.mPreISet(9, nullptr, uTrue), nullptr);
        EXPECT_FALSE(uTestDisarmNothrowNew());
        EXPECT_EQ(err(), "mGrow() Fail");
        EXPECT_EQ(a.mArray, before);
        EXPECT_EQ(a.mMaxEleNum, 2u);
        EXPECT_EQ(a.mMaxEleId, 2u);
        EXPECT_EQ(a.mHoldNum, 2u);
        // The callback must not run for a growth that did not take place.
        EXPECT_TRUE(log.oldCaps.empty());
    }
    GenUIntArray z(2, 0);
    uTestFailNothrowNewAfter(0);
    EXPECT_EQ(z.mISet(&v, 5, nullptr, uTrue), nullptr);
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_EQ(err(), "mGrow(3) Fail");
    EXPECT_EQ(z.mMaxEleNum, 2u);

    // A step of 2^31 or more is negative as a signed step.
    GenUIntArray huge(0, 0x80000000u);
    EXPECT_EQ(huge.mSet(&v), nullptr);
    EXPECT_EQ(err(), "mGrow() Fail");
    EXPECT_EQ(huge.mMaxEleNum, 0u);

    // Once memory is there again the same table grows normally.
    xui32 idx = 0;
    ASSERT_NE(a.mSet(&v, nullptr, &idx), nullptr);
    EXPECT_EQ(idx, 2u);
    // The capacity goes from 2 by the step of 3 to 5; the failed tries before have added nothing.
    EXPECT_EQ(a.mMaxEleNum, 5u);
    EXPECT_EQ(log.oldCaps, std::vector<xi32>{2});
    GenUInt* found = nullptr;
    ASSERT_TRUE(a.mFind(1, &found));
    EXPECT_EQ(found, h);
}

TEST(GenArray, FailedConstructionIsInvalidButSafe)
{
    // The fourth nothrow allocation fails when two records are made, so mMaxEleNum reads 2, not
    // the 8 asked for, and mIsValid tells the caller.
    uTestFailNothrowNewAfter(3);
    GenUIntArray a(8, 4);
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_FALSE(a.mIsValid);
    EXPECT_EQ(a.mMaxEleNum, 2u);
}
