/*
 * Drives a GenPool, a queue of variable-size records with times to live and optional uids, and
 * checks its fields to the byte after sets, takes, ticks, growth and clones. Expiry callbacks
 * write into the global g_exp, which the fixture empties before each test. tick counts up
 * g_exp.tick before calling mHandleTtl, so an expiry recorded at 3 belongs to the third tick since
 * the last reset. The expected sizes follow one rule: a 40-byte header, then payload and argument,
 * each padded to a multiple of 8.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BASE/Gen/GenPool.h"

namespace {

// What the expiry callbacks saw: payload text and the tick it came in.
struct Expiries {
    // Stays 0 until the first tick, so anything recorded with 0 ran outside a tick.
    int                                      tick = 0;
    std::vector<std::pair<std::string, int>> seen;
    // Filled by recordArg only, so it can be shorter than seen, and its indexes match those of
    // seen only when no plain callback ran.
    std::vector<std::string>                 args;
    std::vector<GenPool*>                    pools;
};
// Global because the callbacks are plain functions and have no other place to leave their results.
Expiries g_exp;

void recordPlain(void* payload, xui16 len, GenPool* pool)
{
    // The length counts the terminator that setText sends, hence the minus one. A length of 0
    // gives an empty text; without the check, -1 would become a huge count.
    g_exp.seen.emplace_back(std::string((const char*)payload, len > 0 ? len - 1 : 0), g_exp.tick);
    g_exp.pools.push_back(pool);
}

void recordArg(void* payload, xui16 len, void* arg, xui16 argLen, GenPool*)
{
    g_exp.seen.emplace_back(std::string((const char*)payload, len > 0 ? len - 1 : 0), g_exp.tick);
    // An argument is raw bytes without a terminator, so its whole length is used here. A null
    // argument is noted as "-" to tell it from an empty one.
    g_exp.args.emplace_back(arg ? std::string((const char*)arg, argLen) : std::string("-"));
}

// Queues text together with its terminator, which getText and walk strip again. A ttl of 0 asks
// for the pool's own default, and a null uid means the caller does not want it.
Boolean setText(GenPool& p, const char* text, xui32 ttl = 0, xi32* uid = nullptr,
                GenPoolTtlHandle cb = recordPlain)
{
    return p.mSetPayload(text, (xui16)(strlen(text) + 1), uid, cb, ttl);
}

Boolean tick(GenPool& p)
{
    // Counted before the call because the callbacks run inside mHandleTtl and read this number.
    g_exp.tick++;
    return p.mHandleTtl();
}

std::string getText(GenPool& p)
{
    void* pl = nullptr;
    xui16 len = 0;
    if (!p.mGetPayload(&pl, &len, nullptr, nullptr))
        return "<none>";
    return std::string((const char*)pl, len - 1);
}

// Collects the texts from oldest to newest without removing them. mRewind must come first, since
// mNextPayload goes on from the position it sets; a pool that cannot be rewound gives an empty
// list.
std::vector<std::string> walk(GenPool& p)
{
    std::vector<std::string> out;
    if (!p.mRewind())
        return out;
    void* pl;
    xui16 len;
    while (p.mNextPayload(&pl, &len, nullptr, nullptr, nullptr))
        out.emplace_back((const char*)pl, len - 1);
    return out;
}

class GenPoolTest : public ::testing::Test {
protected:
    // A fresh object also puts the tick back to 0; otherwise the expiry ticks expected by a test
    // would depend on which tests ran before it.
    void SetUp() override { g_exp = Expiries{}; }
};

// ---------------------------------------------------------------------------

TEST_F(GenPoolTest, ConstructionDefaultsAndRecordSizes)
{
    // Zeros ask for the defaults, but not everywhere: a growth step of 0 forbids growth, and a uid
    // table of 0 leaves mMyID null. A payload limit of 0 goes with no local buffer.
    GenPool d(0, 0, 0, 0, -1, 0, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(d.mIsValid);
    EXPECT_EQ(100u, d.mQueueSize);
    EXPECT_EQ(100u, d.mRemSpace);
    EXPECT_EQ(10u, d.mMaxTTL);
    EXPECT_EQ(100, d.mMaxProcessingTtlCount);
    EXPECT_EQ(65536000u, d.mMaxGrowSize);
    EXPECT_STREQ("GenPool", d.mLable);
    EXPECT_EQ(nullptr, d.mMyID);
    EXPECT_EQ(nullptr, d.mLocalBuffer);

    char thirteen[13] = "twelve chars";
    // The 13 bytes are padded to 16, so 56 of the 100 bytes go. The next payload of 8 needs 48,
    // finds 44, and fails because the pool may not grow.
    ASSERT_TRUE(d.mSetPayload(thirteen, 13, nullptr, nullptr, 0));
    EXPECT_EQ(44u, d.mRemSpace);  // 40 + 13 + 3
    EXPECT_EQ(3, d.mFirstPPtr->mPayloadPendingInfo);
    // 40 + 16: the place where an argument would start, set even though this record has none.
    EXPECT_EQ(56u, d.mFirstPPtr->mArgPtr);
    EXPECT_FALSE(d.mSetPayload("eight b", 8, nullptr, nullptr, 0));
    EXPECT_STREQ("Grow Flag is uFalse", errorData.string);
    EXPECT_EQ(1u, d.mCurPCount);

    // A label is cut at 15 characters: the prefix "GenPool_" takes 8, which leaves 7 of
    // "abcdefghij".
    struct {
        const char* label;
        const char* expect;
    } const labels[] = {{"abcdefghij", "GenPool_abcdefg"}, {"abc", "GenPool_abc"},
                        {"", "GenPool_"}};
    for (auto& c : labels) {
        GenPool p(64, 1, 0, 4, -1, -1, c.label, 0, nullptr, 0);
        EXPECT_STREQ(c.expect, p.mLable);
        EXPECT_STREQ(c.expect, p.mMyID->mLable);
        EXPECT_EQ(4u, p.mMyID->mGrowNum);  // negative growth: the table size
        EXPECT_EQ(-1, p.mMaxProcessingTtlCount);
    }

    // The limit of 64 covers the padded record with its header, not the payload alone. 24 bytes
    // give 40 + 24 = 64 and pass; 25 bytes are padded to 32, giving the 72 in the message.
    GenPool limited(1000, 0, 0, 0, -1, 0, nullptr, 0, nullptr, 64);
    char body[32] = {};
    EXPECT_TRUE(limited.mSetPayload(body, 24, nullptr, nullptr, 0));  // 64 exactly
    EXPECT_FALSE(limited.mSetPayload(body, 25, nullptr, nullptr, 0));
    EXPECT_STREQ("Invalid payload lengthInput payload length(72), Max payload length(64)",
                 errorData.string);
}

TEST_F(GenPoolTest, ValueFormAndArgumentLayout)
{
    // The 6 is the longest argument this pool takes: 5 bytes pass and 8 are refused below.
    GenPool p(400, 0, 0, 8, -1, 0, nullptr, 6, nullptr, 0);
    xi32 uid = 0;
    ASSERT_TRUE(p.mSetPayload(0xCAFEF00Du, &uid, nullptr));
    EXPECT_EQ(1, uid);
    ASSERT_TRUE(p.mSetPayload("pay", "argum", 4, 5, &uid, recordArg, 0));
    EXPECT_EQ(2, uid);
    EXPECT_FALSE(p.mSetPayload("pay", "too long", 4, 8, &uid, recordArg, 0));
    // The refused set left neither a record nor a change in the free space behind.
    EXPECT_EQ(2u, p.mCurPCount);
    EXPECT_EQ(400u - 48 - 56, p.mRemSpace);  // 40+4+4, then 40+4+4+5+3

    xui32 v = 0;
    ASSERT_TRUE(p.mGetPayload(&v));
    EXPECT_EQ(0xCAFEF00Du, v);
    void* pl = nullptr;
    void* arg = nullptr;
    xui16 len = 0, argLen = 0;
    // Looks up by uid 2. The record with uid 1 has just been taken, so this one is also the
    // oldest.
    ASSERT_TRUE(p.mPeekPayload(&pl, &len, 2, &arg, &argLen));
    EXPECT_STREQ("pay", (const char*)pl);
    EXPECT_EQ(5, argLen);
    EXPECT_EQ(0, memcmp("argum", arg, 5));
    // The 4 payload bytes are padded to 8 before the argument starts.
    EXPECT_EQ((char*)pl + 8, (char*)arg);
    // The first call takes the "pay" record and the second meets an empty pool. If the first
    // failed, && would skip the second, and the message checked next would not match.
    EXPECT_FALSE(p.mGetPayload(&v) && p.mGetPayload(&v));
    EXPECT_STREQ("mCurPCount == 0", errorData.string);
}

// ---------------------------------------------------------------------------
// Delta time to live, tick by tick.

struct TtlScript {
    const char* name;
    Boolean     rule;      // mDoHappenSetPayloadInTic
    const char* steps;     // S<name><ttl> plain set, A<name> argument set, T tick, G take oldest
    std::vector<std::pair<std::string, int>> expect;
};

// A record holds only the ticks it waits after the one before it. With "Sa3 T Sb0", a has 3 and b
// gets 1 for the single tick since the last set, so b expires at 3 + 1 = 4; the ttl passed for b
// is not used, as the queue was not empty. Taking a after that tick hands its remaining 2 to b,
// which then waits 3 and still expires at 4.
TEST_F(GenPoolTest, DeltaTimeToLive)
{
    const TtlScript scripts[] = {
        {"empty pool takes ttl", uFalse, "Sa3 T T T T", {{"a", 3}}},
        {"ttl 0 takes the default", uFalse, "Sa0 T T T T T", {{"a", 5}}},
        {"later set expires max ticks after it", uFalse, "Sa3 T Sb9 T T T T",
         {{"a", 3}, {"b", 4}}},
        {"two sets between the same ticks", uFalse, "Sa3 T Sb0 Sc7 T T T T",
         {{"a", 3}, {"b", 4}, {"c", 4}}},
        {"ticks are counted since the last set", uFalse, "Sa3 T T Sb0 T T T T",
         {{"a", 3}, {"b", 5}}},
        {"taking the oldest keeps the next expiry", uFalse, "Sa3 T Sb0 G T T T T", {{"b", 4}}},
        {"taking the oldest keeps the ones after it", uFalse, "Sa3 T Sb0 T Sc0 G G T T T",
         {{"c", 5}}},
        {"refilled pool takes ttl again", uFalse, "Sa1 T Sb2 T T", {{"a", 1}, {"b", 3}}},
        {"argument set, rule 0: ticks counted", uFalse, "Sa3 T Ab T T T T",
         {{"a", 3}, {"b", 4}}},
        {"argument set, rule 1: the default ttl", (Boolean)1, "Sa3 T Ab T T T T T T T",
         {{"a", 3}, {"b", 8}}},
        {"argument set, rule 2: the previous delta", (Boolean)2, "Sa3 T Ab T T T T",
         {{"a", 3}, {"b", 3}}},
        {"rule 2 leaves the tick counted", (Boolean)2, "Sa3 T Ab Sc0 T T T T",
         {{"a", 3}, {"b", 3}, {"c", 4}}},
        {"argument set without a tick", (Boolean)1, "Sa3 Ab T T T", {{"a", 3}, {"b", 3}}},
    };
    // The pool has a default of 5 ticks. Under rule 1 the argument set stores that 5 as its delta,
    // giving 3 + 5 = 8. Under rule 2 it gets 0 here and leaves the counted tick to the next set,
    // so c expires at 4.
    for (const TtlScript& s : scripts) {
        SCOPED_TRACE(s.name);
        g_exp = Expiries{};
        GenPool p(1000, 5, 0, 16, -1, -1, nullptr, 8, nullptr, 256);
        // Set before the first step, because it decides which delta an argument set stores.
        p.mDoHappenSetPayloadInTic = s.rule;
        std::vector<std::string> names;  // payload texts outlive the set only by copy
        for (const char* c = s.steps; *c; c++) {
            switch (*c) {
            case 'S': {
                std::string n(1, c[1]);
                // The ttl is a single digit, so a script can ask for 0 to 9 ticks.
                ASSERT_TRUE(setText(p, n.c_str(), (xui32)(c[2] - '0')));
                c += 2;
                break;
            }
            case 'A': {
                std::string n(1, c[1]);
                ASSERT_TRUE(p.mSetPayload(n.c_str(), "x", 2, 1, nullptr, recordArg, 0));
                c += 1;
                break;
            }
            case 'T':
                // A tick on an empty pool succeeds too; several scripts go on ticking after their
                // last expiry.
                ASSERT_TRUE(tick(p));
                break;
            case 'G':
                EXPECT_NE("<none>", getText(p));
                break;
            default:
                break;
            }
        }
        // Compares texts, ticks and order together, so an extra or a missing expiry fails as well.
        EXPECT_EQ(s.expect, g_exp.seen);
    }
}

// ---------------------------------------------------------------------------
// One tick.

TEST_F(GenPoolTest, PerTickLimitCountsPlainCallbacks)
{
    // The callback limit is compared after counting, so a limit of n lets n + 1 plain callbacks
    // run in a tick. What is left over stays due: 150 records under limit 100 give 101, then 49.
    struct Case {
        const char* name;
        xi32        limit;
        int         due;
        int         cancelled;  // the first ones lose their plain callback
        // The last entry is 0 in each case, which checks that a drained pool calls nothing more.
        std::vector<int> perTick;
    };
    const Case cases[] = {
        {"limit 0: one a tick", 0, 3, 0, {1, 1, 1, 0}},
        {"limit 100: 101 a tick", 100, 150, 0, {101, 49, 0}},
        {"no limit", -1, 150, 0, {150, 0}},
        {"cancelled ones do not count", 0, 4, 2, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_exp = Expiries{};
        // 64 bytes hold a single 48-byte record, and the uid table starts with 8 entries, so the
        // larger cases also make both the queue and the table grow.
        GenPool p(64, 1, 64, 8, -1, -1, nullptr, 0, nullptr, 64);
        p.mMaxProcessingTtlCount = c.limit;  // a 0 at construction means 100
        std::vector<xi32> uids(c.due);
        // The first record waits 1 tick and the rest get a delta of 0, as no tick lies between the
        // sets. They are therefore due together.
        for (int i = 0; i < c.due; i++)
            ASSERT_TRUE(setText(p, std::to_string(i).c_str(), 1, &uids[i]));
        for (int i = 0; i < c.cancelled; i++)
            ASSERT_TRUE(p.mCancelPayload(uids[i]));
        std::vector<int> perTick;
        size_t before = 0;
        // With two of four cancelled and limit 0, the first tick passes both silent records and
        // still runs one callback, hence 1, 1, 0.
        for (size_t t = 0; t < c.perTick.size(); t++) {
            ASSERT_TRUE(tick(p));
            perTick.push_back((int)(g_exp.seen.size() - before));
            before = g_exp.seen.size();
        }
        EXPECT_EQ(c.perTick, perTick);
        // Cancelled records are removed on expiry like the others: space and uids come back
        // although no callback ran.
        EXPECT_EQ(0u, p.mCurPCount);
        EXPECT_EQ(p.mQueueSize, p.mRemSpace);
        EXPECT_EQ(0u, p.mMyID->mGetHoldEntryNum());
        // In order, the cancelled ones silent.
        for (size_t i = 0; i < g_exp.seen.size(); i++)
            EXPECT_EQ(std::to_string(i + c.cancelled), g_exp.seen[i].first);
    }
}

// Cancelling silences only the plain callback. The record stays queued, and one set with an
// argument still reports its expiry.
TEST_F(GenPoolTest, CancelKeepsTheArgumentCallback)
{
    GenPool p(400, 2, 0, 8, -1, -1, nullptr, 8, nullptr, 128);
    xi32 plain = 0, withArg = 0;
    ASSERT_TRUE(setText(p, "plain", 0, &plain));
    ASSERT_TRUE(p.mSetPayload("witharg", "A", 8, 1, &withArg, recordArg, 0));
    EXPECT_TRUE(p.mCancelPayload(plain));
    EXPECT_TRUE(p.mCancelPayload(withArg));
    // 77 lies outside the table of 8 uids and leaves a message, while a free uid inside the table
    // fails without one.
    EXPECT_FALSE(p.mCancelPayload(77));
    EXPECT_STREQ("Out of Range uid(77)", errorData.string);
    // Plants a known text, since a failing call that writes nothing would otherwise leave the old
    // message and prove nothing.
    strcpy(errorData.string, "before");
    EXPECT_FALSE(p.mCancelPayload(3));  // in range, not in use: no text
    EXPECT_STREQ("before", errorData.string);
    // Both records fall due on the second tick: the first has the default of 2 and the other a
    // delta of 0.
    ASSERT_TRUE(tick(p));
    ASSERT_TRUE(tick(p));
    ASSERT_EQ(1u, g_exp.seen.size());
    EXPECT_EQ("witharg", g_exp.seen[0].first);
    EXPECT_EQ(std::vector<std::string>{"A"}, g_exp.args);
}

// Re-queues itself into the same pool, then checks its bytes survived.
std::string g_reqExpect;
// Written inside the callback and read after the tick, so the test clears it before ticking.
bool        g_reqIntact;
void requeue(void* payload, xui16 len, GenPool* pool)
{
    recordPlain(payload, len, pool);
    char big[200];
    memset(big, 'Z', sizeof big);
    big[sizeof big - 1] = 0;
    // A failed assertion returns from this callback only. g_reqIntact then stays false and the
    // test still notices.
    ASSERT_TRUE(pool->mSetPayload(big, sizeof big, nullptr, nullptr, 1));
    g_reqIntact = len == g_reqExpect.size() + 1 && memcmp(payload, g_reqExpect.c_str(), len) == 0;
}

// The expired record takes 40 + 152 = 192 bytes and the new one 240, and the pool cannot grow
// beyond 256. The set can only succeed if the old record is removed before the callback runs, and
// the payload can only survive it if the callback works on a copy.
TEST_F(GenPoolTest, CallbackMaySetIntoTheSamePool)
{
    // Fixed size: the new record lands where the expired one lay.
    GenPool p(256, 1, 0, 4, -1, -1, nullptr, 0, nullptr, 256);
    g_reqExpect = std::string(150, 'q');
    ASSERT_TRUE(setText(p, g_reqExpect.c_str(), 1, nullptr, requeue));
    g_reqIntact = false;
    ASSERT_TRUE(tick(p));
    EXPECT_TRUE(g_reqIntact);
    ASSERT_EQ(1u, g_exp.seen.size());
    EXPECT_EQ(1u, p.mCurPCount);  // queued, not expired in the same tick
    // The new record starts at the very beginning of the queue, over the bytes the callback was
    // reading about.
    EXPECT_EQ(p.mQueue, (char*)p.mFirstPPtr);
}

// ---------------------------------------------------------------------------
// Growth, wrap and walks.

std::vector<std::pair<void*, xi32>> g_grown;
// Notes each growth with the size the queue had before it.
void noteGrowth(void* pool, xi32 oldSize)
{
    g_grown.emplace_back(pool, oldSize);
}

TEST_F(GenPoolTest, GrowthKeepsOrderAndUids)
{
    g_grown.clear();
    // One 56-byte record leaves 44 of 100 bytes, so the second forces one growth step of 100 and
    // the queue becomes 200.
    GenPool p(100, 0, 100, 4, -1, 0, nullptr, 0, noteGrowth, 0);
    xi32 u1 = 0, u2 = 0;
    ASSERT_TRUE(setText(p, "first-record", 0, &u1));  // 13 bytes: a 56-byte record
    ASSERT_TRUE(setText(p, "second-recor", 0, &u2));
    EXPECT_EQ(200u, p.mQueueSize);
    ASSERT_EQ(1u, g_grown.size());
    EXPECT_EQ((void*)&p, g_grown[0].first);
    EXPECT_EQ(100, g_grown[0].second);
    EXPECT_EQ(200u - 112, p.mRemSpace);
    // Uids given out before the growth must lead to the records in the larger queue, so both are
    // looked up again.
    for (auto [uid, text] : {std::pair{u1, "first-record"}, std::pair{u2, "second-recor"}}) {
        void* pl = nullptr;
        xui16 len = 0;
        ASSERT_TRUE(p.mPeekPayload(&pl, &len, uid, nullptr, nullptr));
        EXPECT_STREQ(text, (const char*)pl);
    }
    EXPECT_EQ((std::vector<std::string>{"first-record", "second-recor"}), walk(p));
    EXPECT_EQ("first-record", getText(p));
    EXPECT_EQ("second-recor", getText(p));
}

TEST_F(GenPoolTest, GrowthStopsAtTheCeiling)
{
    char body[64] = {};
    // 50 + 65535950 reaches the ceiling of 65536000 exactly, which is still allowed.
    GenPool atLimit(50, 0, 65536000 - 50, 0, -1, 0, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(atLimit.mSetPayload(body, 40, nullptr, nullptr, 0));  // 80 > 50: grows
    EXPECT_EQ(65536000u, atLimit.mQueueSize);

    // 100 + 65535901 is one byte above the ceiling. The first record fits without growth; the
    // second needs it and is refused.
    GenPool over(100, 0, 65536000 - 99, 0, -1, 0, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(over.mSetPayload(body, 13, nullptr, nullptr, 0));
    EXPECT_FALSE(over.mSetPayload(body, 13, nullptr, nullptr, 0));
    EXPECT_STREQ("[GenPool::mSetPayload] Grow Fail QSize*2(200)tlength(56)", errorData.string);
    // A refused growth leaves the size and the queued record as they were.
    EXPECT_EQ(100u, over.mQueueSize);
    EXPECT_EQ(1u, over.mCurPCount);
}

// 200 bytes, 56-byte records: a, b, c fill 168; taking a frees 56 before
// them, so d wraps to the start and the last 32 bytes are abandoned.
class GenPoolWrapTest : public GenPoolTest {
protected:
    // Leaves b, c, d queued with d at the start of the buffer. It needs a pool of exactly 200
    // bytes with a uid table; other sizes fail its own checks.
    void wrap(GenPool& p)
    {
        for (const char* t : {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"})
            ASSERT_TRUE(setText(p, t, 0, &mUid[t[0] - 'a']));
        // Frees the 56 bytes at the start that d needs; the 32 at the end are too few for it.
        ASSERT_EQ("aaaaaaaaaaaa", getText(p));
        ASSERT_TRUE(setText(p, "dddddddddddd", 0, &mUid[3]));
        ASSERT_EQ(p.mQueue, (char*)p.mLastPPtr);
        ASSERT_EQ(32u, p.mRemButNotUsed);
        ASSERT_EQ(0u, p.mRemSpace);
    }
    // Indexed by letter: 0 for a up to 4 for e.
    xi32 mUid[8] = {};
};

TEST_F(GenPoolWrapTest, WalkCrossesTheEndAndTheTailComesBack)
{
    GenPool p(200, 0, 0, 8, -1, 0, nullptr, 0, nullptr, 0);
    wrap(p);
    EXPECT_EQ((std::vector<std::string>{"bbbbbbbbbbbb", "cccccccccccc", "dddddddddddd"}),
              walk(p));
    void* pl = nullptr;
    xui16 len = 0;
    ASSERT_TRUE(p.mPeekPayload(&pl, &len, mUid[3], nullptr, nullptr));
    EXPECT_STREQ("dddddddddddd", (const char*)pl);
    // Uid 0 names no record but asks for the oldest one.
    ASSERT_TRUE(p.mPeekPayload(&pl, &len, 0, nullptr, nullptr));
    EXPECT_STREQ("bbbbbbbbbbbb", (const char*)pl);
    EXPECT_EQ(3u, p.mCurPCount);

    EXPECT_FALSE(setText(p, "e"));  // full, no growth
    // Taking b gives back its own 56 bytes only. The 32 at the end stay out of use while c still
    // lies before them.
    EXPECT_EQ("bbbbbbbbbbbb", getText(p));
    EXPECT_EQ(56u, p.mRemSpace);
    EXPECT_EQ(32u, p.mRemButNotUsed);
    // With c gone, d is alone at the start, and everything behind it is one free piece: 56 + 56 +
    // 32 = 144.
    EXPECT_EQ("cccccccccccc", getText(p));  // newest at the wrap: the tail is back
    EXPECT_EQ(0u, p.mRemButNotUsed);
    EXPECT_EQ(144u, p.mRemSpace);
    EXPECT_EQ(144u, p.mRemRightSpace);
    ASSERT_TRUE(setText(p, "eeeeeeeeeeee"));
    // Uses the regained end: 144 - 2 * 56 = 32 bytes remain.
    ASSERT_TRUE(setText(p, "ffffffffffff"));
    EXPECT_EQ((std::vector<std::string>{"dddddddddddd", "eeeeeeeeeeee", "ffffffffffff"}),
              walk(p));
    EXPECT_EQ(32u, p.mRemSpace);
}

TEST_F(GenPoolWrapTest, GrowthOfAWrappedQueue)
{
    g_grown.clear();
    // Growing by 100 has to straighten the queue: the records are laid out again from oldest to
    // newest, so no unused end is left between c and d.
    GenPool p(200, 0, 100, 8, -1, 0, nullptr, 0, noteGrowth, 0);
    wrap(p);
    ASSERT_TRUE(setText(p, "eeeeeeeeeeee", 0, &mUid[4]));
    EXPECT_EQ(300u, p.mQueueSize);
    EXPECT_EQ(300u - 4 * 56, p.mRemSpace);
    EXPECT_EQ(0u, p.mRemButNotUsed);
    EXPECT_EQ((std::vector<std::string>{"bbbbbbbbbbbb", "cccccccccccc", "dddddddddddd",
                                        "eeeeeeeeeeee"}),
              walk(p));
    // Starts at 1 because a was taken in wrap and its uid no longer belongs to a record.
    for (int i = 1; i <= 4; i++) {
        void* pl = nullptr;
        xui16 len = 0;
        ASSERT_TRUE(p.mPeekPayload(&pl, &len, mUid[i], nullptr, nullptr));
        EXPECT_EQ(std::string(12, (char)('a' + i)), (const char*)pl);
    }
}

TEST_F(GenPoolTest, CloneAndRebuild)
{
    GenPool src(400, 7, 0, 8, -1, 0, "abcdefghij", 0, nullptr, 128);
    src.mSetTtlHandle(recordPlain);
    src.mUserPtr = &src;
    // "one" waits 4 ticks, and after the next tick 3 are left. "two" then gets a delta of 1.
    ASSERT_TRUE(setText(src, "one", 4));
    ASSERT_TRUE(tick(src));
    ASSERT_TRUE(setText(src, "two"));
    // Two records of 40 + 8 bytes make 96, the smallest size a clone may have.
    xui32 used = src.mQueueSize - src.mRemSpace;
    ASSERT_EQ(96u, used);

    GenPool* c = nullptr;
    // One byte too few is refused before an object is handed out, so c stays null.
    EXPECT_FALSE(src.mClone(&c, used - 1));
    EXPECT_STREQ("clone pool size > [96]", errorData.string);
    EXPECT_EQ(nullptr, c);

    // A size of 0 means the size of the source. The clone belongs to the caller, who deletes it
    // below.
    ASSERT_TRUE(src.mClone(&c, 0));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(400u, c->mQueueSize);
    EXPECT_EQ(7u, c->mMaxTTL);
    // The prefix is put before the source's own label "GenPool_abcdefg", and the result is cut at
    // 15 characters again.
    EXPECT_STREQ("GenPool_GenPool", c->mLable);
    EXPECT_EQ((void*)&src, c->mUserPtr);
    EXPECT_EQ(recordPlain, c->mTtlHandle);
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), walk(*c));
    EXPECT_EQ(walk(src), walk(*c));
    // The clone has a uid table of its own, with both uids in use.
    EXPECT_EQ(2u, c->mMyID->mGetHoldEntryNum());
    EXPECT_EQ(3u, c->mFirstPPtr->mTtl);  // the oldest keeps the ticks it has left
    delete c;

    // Exactly the 96 bytes in use: mRebuild needs no spare room, and the target needs no uid
    // table.
    GenPool exact(96, 0, 0, 0, -1, 0, nullptr, 0, nullptr, 0);
    EXPECT_TRUE(src.mRebuild(&exact));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), walk(exact));
    EXPECT_EQ(0u, exact.mRemSpace);
    EXPECT_FALSE(src.mRebuild(nullptr));
    EXPECT_STREQ("<GenPool::mRebuild> Fail!!", errorData.string);
    // Cloning and rebuilding only read the source; its two records are still queued.
    EXPECT_EQ(2u, src.mCurPCount);
}

TEST_F(GenPoolTest, CleanedPoolKeepsWorking)
{
    // Cleaning drops the records without calling their callbacks, and gives back space and uids.
    // The uFalse in mIsValid afterwards does not stop later sets.
    GenPool p(200, 2, 0, 8, -1, 0, nullptr, 0, nullptr, 128);
    for (const char* t : {"a", "b", "c"})
        ASSERT_TRUE(setText(p, t));
    ASSERT_TRUE(tick(p));
    ASSERT_TRUE(p.mClean());
    EXPECT_EQ(0u, p.mCurPCount);
    EXPECT_EQ(200u, p.mRemSpace);
    // In an empty pool the whole buffer counts as free on both sides, so the left and right spaces
    // are not parts of a sum here. The first set brings the left one to 0.
    EXPECT_EQ(200u, p.mRemRightSpace);
    EXPECT_EQ(200u, p.mRemLeftSpace);
    EXPECT_EQ(0u, p.mMyID->mGetHoldEntryNum());
    EXPECT_EQ(uFalse, p.mIsValid);

    xi32 uid = 0;
    ASSERT_TRUE(setText(p, "after", 0, &uid));
    EXPECT_EQ(0u, p.mRemLeftSpace);
    ASSERT_TRUE(setText(p, "again"));
    // "after" had 2 ticks left, and taking it passes them on to "again", whose own delta was 0.
    EXPECT_EQ("after", getText(p));
    ASSERT_TRUE(tick(p));
    ASSERT_TRUE(tick(p));
    // One tick before the clean and two after it make 3. That a, b and c are missing shows that
    // the clean called nothing.
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"again", 3}}), g_exp.seen);
}

TEST_F(GenPoolTest, WithoutUidTable)
{
    // The fourth argument of 0 leaves the pool without a uid table. Sets and takes by age still
    // work, while calls that need a uid fail.
    GenPool p(200, 0, 0, 0, -1, 0, nullptr, 0, nullptr, 0);
    xi32 uid = 12345;
    ASSERT_TRUE(setText(p, "x", 0, &uid));
    EXPECT_EQ(12345, uid);  // not written without a table
    EXPECT_EQ(0, p.mFirstPPtr->mUId);
    void* pl = nullptr;
    xui16 len = 0;
    EXPECT_FALSE(p.mPeekPayload(&pl, &len, 3, nullptr, nullptr));
    EXPECT_EQ(nullptr, pl);
    EXPECT_FALSE(p.mCancelPayload(3));
    EXPECT_FALSE(p.mGetUId(&uid));
    // Uid 0 asks for the oldest record and needs no table.
    EXPECT_TRUE(p.mPeekPayload(&pl, &len, 0, nullptr, nullptr));
    // Ticks are refused when the pool was built with a payload limit of 0, even with a record
    // queued.
    EXPECT_FALSE(p.mHandleTtl());
    EXPECT_STREQ("mMaxPayloadSize setted zero", errorData.string);
}

// Frees uids directly in the table, so the pool meets records whose uid is no longer in use. Each
// is dropped with a failure instead of blocking the queue.
TEST_F(GenPoolTest, UidLostBehindThePoolsBack)
{
    GenPool p(400, 1, 0, 8, -1, -1, nullptr, 0, nullptr, 128);
    xi32 u1 = 0, u2 = 0, u3 = 0;
    ASSERT_TRUE(setText(p, "one", 0, &u1));
    ASSERT_TRUE(setText(p, "two", 0, &u2));
    ASSERT_TRUE(setText(p, "three", 0, &u3));
    xi32 oldest = 0;
    ASSERT_TRUE(p.mGetUId(&oldest));
    EXPECT_EQ(u1, oldest);

    void* pl = nullptr;
    xui16 len = 0;
    EXPECT_FALSE(p.mPeekPayload(&pl, &len, 99, nullptr, nullptr));
    EXPECT_STREQ("mMyID->mIsUsed Fail (Out of Range uid(99))", errorData.string);

    // The take reports failure but still removes "one", so a caller cannot read a false as an
    // unchanged queue.
    ASSERT_TRUE(p.mMyID->mReset(u1));
    EXPECT_FALSE(p.mGetPayload(&pl, &len, nullptr, nullptr));  // dropped all the same
    EXPECT_EQ(2u, p.mCurPCount);
    ASSERT_TRUE(p.mMyID->mReset(u2));
    // "two" inherited the tick of "one" and is now due. Its uid cannot be released, so the tick
    // fails, drops the record without a callback, and leaves "three" for later although it is due
    // as well.
    EXPECT_FALSE(tick(p));
    EXPECT_NE(nullptr, strstr(errorData.string, "mMyID->mReset(2) Fail"));
    EXPECT_EQ(1u, p.mCurPCount);
    EXPECT_EQ("three", getText(p));
    EXPECT_EQ(400u, p.mRemSpace);
    EXPECT_TRUE(g_exp.seen.empty());
}

// Calls the removal step directly. It takes out the oldest record and returns the next one, or
// null when nothing is left or when the record given is not the oldest.
TEST_F(GenPoolTest, RemovalStepFreesTheWholeBufferAtTheEnd)
{
    GenPool p(200, 3, 0, 0, -1, 0, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(setText(p, "one", 5));
    ASSERT_TRUE(setText(p, "two"));
    GenPayload* second = p.mLastPPtr;
    xui32 freed = 0;
    EXPECT_EQ(nullptr, p.mGetNextPayloadPtr(second, p.mLastPPtr, &freed));  // not the oldest
    EXPECT_EQ(second, p.mGetNextPayloadPtr(p.mFirstPPtr, p.mLastPPtr, &freed));
    EXPECT_EQ(48u, freed);
    // mGetPayload does pass the remaining time on, as the G scripts show; this step alone does
    // not.
    EXPECT_EQ(0u, second->mTtl);  // no time carried over
    // Removing the last record puts the first pointer back to the start of the buffer, so the next
    // record has the full 200 bytes in one piece.
    EXPECT_EQ(nullptr, p.mGetNextPayloadPtr(p.mFirstPPtr, p.mLastPPtr, &freed));
    EXPECT_EQ(0u, p.mCurPCount);
    EXPECT_EQ(200u, p.mRemSpace);
    EXPECT_EQ(200u, p.mRemRightSpace);
    EXPECT_EQ(p.mQueue, (char*)p.mFirstPPtr);
}

}  // namespace
