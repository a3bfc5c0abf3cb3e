/*
 * Checks GenBlockPool, which hands out blocks of a few fixed sizes under ids made of a size class,
 * an index and a generation. The tests take, give and grow, then look at which block came back and
 * at the pool's counters. Much of it is about old ids: a block gets a new id with each take, so an
 * id given back must never work again. With AddressSanitizer on, further tests check that bytes
 * not in use are poisoned.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "BASE/Gen/GenBlockPool.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The second test is
// nested because a compiler without __has_feature could not parse its call in one combined
// condition.
#define GEN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GEN_TEST_ASAN 1
#endif
#endif
#if defined(GEN_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Block sizes of classes 0, 1 and 2 in rising order, used by every pool in these tests.
const xui32 kSize[3] = {64, 200, 1024};

// Derives from the pool to reach its id layout and generation counters, so that tests can forge
// ids and age a block.
struct Pool : GenBlockPool {
    static constexpr xui64 kLastGen = kGenMax;

    Pool(xui32 a, xui32 b, xui32 c, const xui32* step = nullptr)
    {
        const xui32 count[3] = {a, b, c};
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and does not
        // compile in a constructor.
        EXPECT_TRUE(mBuild(3, kSize, count, step));
    }
    // Swaps the index and keeps class and generation, which gives an id that differs from a real
    // one in a single part.
    static GenBlockId withIdx(GenBlockId id, xui32 idx) { return (id & ~(GenBlockId)kIdxMask) | idx; }
    static GenBlockId withClass(GenBlockId id, xui32 cls)
    {
        // Clears the class bits before setting the new class. Using kMaxClass - 1 as the mask
        // relies on kMaxClass being a power of two.
        return (id & ~((GenBlockId)(kMaxClass - 1) << kClassShift)) | (GenBlockId)cls << kClassShift;
    }
    // The block of a free id has been taken gen times.
    void age(GenBlockId id, xui64 gen) { mGenOf(sClass(id), (xui32)id & kIdxMask) = gen; }
};

TEST(GenBlockPool, TakesTheSmallestSizeThatFitsAndIsFree)
{
    Pool p(1, 1, 1);
    struct Case {
        xui32 len;
        xui32 cls;   // kMaxClass: refused
    };
    // Each take holds its block, so a size once out sends the next take up.
    const Case cases[] = {{1, 0}, {1, 1}, {1, 2}, {1, GenBlockPool::kMaxClass}};
    for (const Case& c : cases) {
        GenBlockId id = p.mTake(c.len);
        if (c.cls == GenBlockPool::kMaxClass) {
            EXPECT_EQ(id, 0u);
            continue;
        }
        ASSERT_NE(id, 0u);
        EXPECT_EQ(GenBlockPool::sClass(id), c.cls);
        EXPECT_EQ(p.mRoom(id), kSize[c.cls]);
    }
    EXPECT_EQ(p.mRefused, 1u);
    EXPECT_EQ(p.mFreeNum(), 0u);

    Pool q(4, 4, 4);
    // The edges of a size: 65 is one too many for class 0, 200 still fits class 1 exactly and 201
    // goes on to class 2.
    EXPECT_EQ(GenBlockPool::sClass(q.mTake(65)), 1u);
    EXPECT_EQ(GenBlockPool::sClass(q.mTake(200)), 1u);
    EXPECT_EQ(GenBlockPool::sClass(q.mTake(201)), 2u);
    EXPECT_EQ(q.mTake(1025), 0u);
    // mTakeOf names the size itself, so 65 bytes are refused by class 0 instead of moving up. With
    // the 1025 above, which no size holds, that makes two refusals.
    EXPECT_EQ(q.mTakeOf(0, 65), 0u);
    EXPECT_EQ(q.mRefused, 2u);
    EXPECT_EQ(q.mHighUsed(1), 2u);
}

TEST(GenBlockPool, TheBlockGivenLastIsTakenFirstAndBlocksNeverMove)
{
    // Only class 0 may grow by itself, two blocks at a time.
    const xui32 step[3] = {2, 0, 0};
    Pool        p(2, 1, 0, step);
    GenBlockId  a = p.mTake(10), b = p.mTake(10);
    xc8*        at = p.mAt(a);
    memcpy(at, "kept", 5);
    ASSERT_TRUE(p.mGive(b));
    // The block just given back comes out again at the same address, but under another id.
    GenBlockId b2 = p.mTake(10);
    EXPECT_EQ(p.mAt(b2), p.mAt(b));
    EXPECT_NE(b2, b) << "a new take is a new generation";

    // Out: the size grows by its step in a chunk of its own; what is out
    // stays where it is.
    size_t     before = p.mBytes();
    // Both blocks of class 0 are out, so this take has to grow the size from 2 to 4.
    GenBlockId c = p.mTakeOf(0, 10);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(p.mGrownEmpty, 1u);
    EXPECT_EQ(p.mCount(0), 4u);
    EXPECT_GT(p.mBytes(), before);
    EXPECT_EQ(p.mAt(a), at);
    EXPECT_STREQ(p.mAt(a), "kept");

    // No step: the size never grows by itself, a larger one serves.
    GenBlockId d = p.mTakeOf(1, 100), e = p.mTakeOf(1, 100);
    EXPECT_NE(d, 0u);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(p.mRefused, 1u);
    const xui32 more[3] = {0, 3, 0};
    ASSERT_TRUE(p.mGrow(more));
    EXPECT_NE(p.mTakeOf(1, 100), 0u);
    // Class 0 has 2 + 2 blocks, class 1 has 1 + 3 and class 2 none.
    EXPECT_EQ(p.mCount(), 4u + 4u);

    // Every block of every chunk is distinct and 16-aligned.
    std::set<const xc8*> seen;
    std::vector<GenBlockId> ids;
    // Without this, class 0 would go on growing and the loop below would not end.
    p.mSetStep(0, 0);
    while (GenBlockId id = p.mTake(1))
        ids.push_back(id);
    for (GenBlockId id : ids) {
        EXPECT_TRUE(seen.insert(p.mAt(id)).second);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.mAt(id)) % 16, 0u);
    }
}

TEST(GenBlockPool, AGiveOfAnIdNotOutIsRefused)
{
    Pool       p(2, 0, 0);
    GenBlockId a = p.mTake(8);
    ASSERT_TRUE(p.mGive(a));
    GenBlockId a2 = p.mTake(8);   // the same block, for a new owner
    ASSERT_EQ(p.mAt(a2), p.mAt(a));
    struct Case {
        const char* what;
        GenBlockId  id;
    };
    // The first id has an old generation, the third an index beyond the blocks, the last a class
    // that was not built.
    const Case cases[] = {
        {"stale: taken again since", a},
        {"none", 0},
        {"never made", Pool::withIdx(a, 0xFFFF)},
        {"a size the pool lacks", Pool::withClass(a, 5)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(p.mGive(c.id)) << c.what;
    EXPECT_EQ(p.mStale, 3u) << "0 is no block: giving it is no fault";
    // One of two blocks is free, so none of the refused gives has released the block held under
    // a2.
    EXPECT_EQ(p.mFreeNum(0), 1u) << "the new owner keeps its block";
    EXPECT_TRUE(p.mGive(a2));
    EXPECT_FALSE(p.mGive(a2)) << "twice";
    EXPECT_EQ(p.mFreeNum(0), 2u);
}

// However many takes of its block lie between, an old id stays refused and
// the block's owner keeps it.
TEST(GenBlockPool, AStaleIdIsRefusedAfterAnyNumberOfRetakes)
{
    for (xui32 retakes : {1u, 31u, 32u, 100000u}) {
        SCOPED_TRACE(retakes);
        Pool       p(2, 0, 0);
        GenBlockId first = p.mTake(8);
        ASSERT_TRUE(p.mGive(first));
        GenBlockId now = 0;
        for (xui32 i = 0; i < retakes; i++) {
            // Giving back before each take leaves one block moving in and out, and since the last
            // one given is taken first, it is the same block each round.
            if (now != 0) {
                ASSERT_TRUE(p.mGive(now));
            }
            now = p.mTake(8);
            ASSERT_EQ(p.mAt(now), p.mAt(first));
        }
        EXPECT_NE(now, first);
        EXPECT_FALSE(p.mGive(first));
        EXPECT_EQ(p.mStale, 1u);
        EXPECT_EQ(p.mFreeNum(0), 1u) << "the owner keeps its block";
        EXPECT_TRUE(p.mGive(now));
    }
}

// A block whose generation is used up is given back for good: no id of it
// comes round again.
TEST(GenBlockPool, ABlockWhoseGenerationIsUsedUpIsRetired)
{
    Pool       p(1, 0, 0);
    GenBlockId a = p.mTake(8);
    ASSERT_TRUE(p.mGive(a));
    // Sets the generation to one below its maximum, in place of all the takes it would need to get
    // there; the next take then gets the last one.
    p.age(a, Pool::kLastGen - 1);
    GenBlockId last = p.mTake(8);
    ASSERT_NE(last, 0u);
    EXPECT_NE(last, a);
    // The give succeeds, but the block goes to mRetired and not to the free list, as another take
    // would have to repeat a generation.
    EXPECT_TRUE(p.mGive(last));
    EXPECT_EQ(p.mRetired, 1u);
    EXPECT_EQ(p.mFreeNum(0), 0u);
    EXPECT_EQ(p.mTake(8), 0u) << "no step: nothing to take";
    EXPECT_FALSE(p.mGive(last));
    EXPECT_FALSE(p.mGive(a));
}

TEST(GenBlockPool, AnIdIsFoundFromItsBlockWhileOut)
{
    const xui32 step[3] = {1, 1, 1};
    Pool        p(1, 1, 1, step);
    GenBlockId  a = p.mTake(64), b = p.mTake(1000), c = p.mTake(64);   // c in a grown chunk
    for (GenBlockId id : {a, b, c})
        EXPECT_EQ(p.mIdOf(p.mAt(id)), id);
    // An address inside a block is not rounded down to its start.
    EXPECT_EQ(p.mIdOf(p.mAt(a) + 8), 0u) << "not a block's start";
    int onStack = 0;
    EXPECT_EQ(p.mIdOf(&onStack), 0u);
    // Read before the give, while the id is still good.
    const xc8* freed = p.mAt(b);
    ASSERT_TRUE(p.mGive(b));
    EXPECT_EQ(p.mIdOf(freed), 0u);
}

#if defined(GEN_TEST_ASAN)

TEST(GenBlockPool, TheSanitizerSeesFreeBlocksAndTheBytesPastALength)
{
    Pool       p(2, 1, 0);
    // 10 bytes of a 64-byte block: bytes 0 to 9 may be touched, and 10 to 63 are poisoned although
    // they belong to the block.
    GenBlockId a = p.mTake(10);
    xc8*       b = p.mAt(a);
    EXPECT_FALSE(__asan_address_is_poisoned(b));
    EXPECT_FALSE(__asan_address_is_poisoned(b + 9));
    EXPECT_TRUE(__asan_address_is_poisoned(b + 10));
    EXPECT_TRUE(__asan_address_is_poisoned(b + 63));
    // mSetUsed moves the edge both ways: growing to 40 opens bytes up to 39, shrinking to 12
    // closes them again from 12 on.
    p.mSetUsed(a, 40);
    EXPECT_FALSE(__asan_address_is_poisoned(b + 39));
    EXPECT_TRUE(__asan_address_is_poisoned(b + 40));
    p.mSetUsed(a, 12);
    EXPECT_TRUE(__asan_address_is_poisoned(b + 12));
    // The block next to it is free.
    GenBlockId n = p.mTake(64);
    xc8*       nb = p.mAt(n);
    ASSERT_TRUE(p.mGive(n));
    EXPECT_TRUE(__asan_address_is_poisoned(nb));
    ASSERT_TRUE(p.mGive(a));
    EXPECT_TRUE(__asan_address_is_poisoned(b));
    const xui32 more[3] = {1, 0, 0};
    ASSERT_TRUE(p.mGrow(more));
    EXPECT_EQ(p.mFreeNum(0), 3u);
    // Three takes cover all blocks of class 0. Taken for 0 bytes, even the first byte of each has
    // to stay poisoned.
    for (xui32 i = 0; i < 3; i++)
        EXPECT_TRUE(__asan_address_is_poisoned(p.mAt(p.mTake(0))));
}

// Reads byte at of a block taken for len bytes, after giving it back when
// give is set.
void readOf(xui32 len, xui32 at, bool give)
{
    Pool                p(2, 0, 0);
    GenBlockId          a = p.mTake(len);
    // volatile keeps the compiler from dropping a read whose value is not used.
    const volatile xc8* b = p.mAt(a);
    if (give)
        p.mGive(a);
    (void)b[at];
}

using GenBlockPoolDeathTest = ::testing::Test;

TEST_F(GenBlockPoolDeathTest, AReadPastATakenBlockOrOfAGivenOneIsReported)
{
    // The threadsafe style runs the test binary anew for each death check instead of only forking,
    // which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        xui32       len, at;
        bool        give;
    };
    // Offset 64 is just past a full block. Offset 20 is inside the block but past the length
    // taken, so only the poisoning by length can catch it.
    const Case cases[] = {
        {"one past a whole block", 64, 64, false},
        {"one past the length taken", 20, 20, false},
        {"a block given back", 64, 0, true},
    };
    // Each read ends a child process, so the loop goes on to the next case; the second argument
    // must match what the child printed.
    for (const Case& c : cases)
        EXPECT_DEATH(readOf(c.len, c.at, c.give), "AddressSanitizer") << c.what;
}

#endif

} // namespace
