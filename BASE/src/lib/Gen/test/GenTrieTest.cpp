/*
 * Checks a trie whose nodes, the planes, and whose values live in two tables addressed by ID. The
 * next key byte selects a cell in a plane, and a used cell leads either to a value or to the plane
 * below. The tests go through mSet, mFind and mReset but also look into cells and tables, since a
 * plane that was not released would not show in a find. Failed calls leave their text in the
 * shared errorData.string. Table growth, failing allocations and the lookup of recently found keys
 * have tests of their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BASE/Gen/GenTrie.h"
#include "UAllocFail.h"

namespace {

Boolean setStr(GenTrie& t, const std::string& key, const std::string& val, xui32* idx = nullptr)
{
    return t.mSet(key.data(), (xui32)key.size(), val.data(), (xui32)val.size(), idx);
}

// The stored value, or "<absent>".
std::string findStr(GenTrie& t, const std::string& key)
{
    void* v = nullptr;
    xui32 len = 0;
    if (!t.mFind(key.data(), (xui32)key.size(), &v, &len))
        return "<absent>";
    return std::string((const char*)v, len);
}

// The cast matters where char is signed: a byte of 0x80 or more would give a negative index.
const GenTrieCell& cellOf(GenTriePlane* p, char c)
{
    return p->mCells[(xuc8)c];
}

// Follows a plane cell to the plane it names. The expectations do not stop the test, since gtest's
// ASSERT macros cannot be used in a function that returns a value.
GenTriePlane* below(GenTrie& t, const GenTrieCell& c)
{
    EXPECT_TRUE(c.mIsUsed);
    EXPECT_EQ(genTrieCellTypePlane, c.mType);
    return t.sPlane(c.mKey);
}

TEST(GenTrieTest, ConstructionLimits)
{
    // A key length, plane count or value count of 0 is refused, while a value length of 0 is
    // allowed: such a trie keeps keys with empty values only, as the last one in this test shows.
    struct Case {
        xui32 keyLen, valLen, planes, values;
        bool  valid;
    } const cases[] = {
        {0, 24, 128, 128, false}, {64, 24, 0, 128, false}, {64, 24, 128, 0, false},
        {64, 0, 128, 128, true},  {64, 24, 128, 128, true},
    };
    for (const Case& c : cases) {
        GenTrie t(c.keyLen, c.valLen, c.planes, c.values);
        EXPECT_EQ(c.valid, t.mIsValid == uTrue) << c.keyLen << " " << c.planes << " " << c.values;
        if (!c.valid) {
            char expect[128];
            snprintf(expect, sizeof expect, "invalid input. maxKeyLen(%u) planeNum(%u) valueNum(%u)",
                     c.keyLen, c.planes, c.values);
            EXPECT_STREQ(expect, errorData.string);
            EXPECT_FALSE(setStr(t, "a", ""));
            EXPECT_EQ("<absent>", findStr(t, "a"));
            continue;
        }
        GenTriePlane* root = t.mGetRoot();
        ASSERT_NE(nullptr, root);
        EXPECT_EQ(0, root->mID);
        // The root's own place is marked as used with no value behind it (mKey is -1), so a root
        // without any key counts 1 and not 0.
        EXPECT_EQ(1u, root->mUsedNum);
        EXPECT_EQ(-1, root->mThis.mKey);
        EXPECT_EQ(uTrue, root->mThis.mIsUsed);
    }
    GenTrie empties(8, 0, 4, 4);
    EXPECT_TRUE(setStr(empties, "k", ""));
    EXPECT_FALSE(setStr(empties, "j", "x"));
    EXPECT_EQ("", findStr(empties, "k"));
}

TEST(GenTrieTest, OperationsInOrder)
{
    struct Op {
        char        op;     // S set, F find, R reset
        const char* key;
        const char* val;    // S: value to store; F: value expected
        bool        ok;
        const char* err;    // text left when !ok
    };
    // All steps run on one trie, so each relies on what the earlier ones left. A second set of a
    // stored key is refused and keeps the old value. A prefix such as ab is absent until it is
    // stored itself, and removing it leaves abc in place. Keys that differ only in case are
    // different keys.
    const Op ops[] = {
        {'S', "abc", "v-abc", true, nullptr},
        {'F', "abc", "v-abc", true, nullptr},
        {'F', "ab", nullptr, false, "not used key"},
        {'F', "a", nullptr, false, "not used key"},
        {'F', "abcd", nullptr, false, "not used key"},
        {'F', "abd", nullptr, false, "not used key"},
        {'S', "abc", "second", false, "already used value"},
        {'F', "abc", "v-abc", true, nullptr},
        {'S', "ab", "v-ab", true, nullptr},
        {'S', "ab", "again", false, "already used value"},
        {'F', "ab", "v-ab", true, nullptr},
        {'F', "abc", "v-abc", true, nullptr},
        {'S', "12345678", "max", true, nullptr},
        {'S', "123456789", "over", false,
         "keyLen(9) over maxKeyLen(8) or valLen(4) over maxValueLen(8)"},
        {'S', "k", "123456789", false,
         "keyLen(1) over maxKeyLen(8) or valLen(9) over maxValueLen(8)"},
        {'F', "123456789", nullptr, false, "keyLen(9) over maxKeyLen(8)"},
        {'F', "12345678", "max", true, nullptr},
        {'R', "ab", nullptr, true, nullptr},
        {'F', "ab", nullptr, false, "not used key"},
        {'F', "abc", "v-abc", true, nullptr},
        {'R', "ab", nullptr, false, "not used key"},
        {'R', "abcd", nullptr, false, "not used key"},
        {'R', "abc", nullptr, true, nullptr},
        {'F', "abc", nullptr, false, "not used key"},
        {'S', "ABC", "upper", true, nullptr},
        {'F', "abc", nullptr, false, "not used key"},
        {'F', "ABC", "upper", true, nullptr},
    };
    // Both length limits are 8 bytes. The tables start with two entries each, and abc, ab and
    // 12345678 are held at the same time, so the value table has to grow on the way.
    GenTrie t(8, 8, 2, 2);
    ASSERT_TRUE(t.mIsValid);
    int step = 0;
    for (const Op& o : ops) {
        SCOPED_TRACE(testing::Message() << "step " << step++ << " " << o.op << " " << o.key);
        Boolean r = uFalse;
        if (o.op == 'S') {
            r = setStr(t, o.key, o.val);
        } else if (o.op == 'R') {
            r = t.mReset(o.key, (xui32)strlen(o.key));
        } else {
            std::string got = findStr(t, o.key);
            r = got != "<absent>" ? uTrue : uFalse;
            if (o.ok) {
                EXPECT_EQ(o.val, got);
            }
        }
        EXPECT_EQ(o.ok, r == uTrue);
        if (!o.ok) {
            EXPECT_STREQ(o.err, errorData.string);
        }
    }
}

TEST(GenTrieTest, NullAndEmptyInputs)
{
    GenTrie t(8, 8, 4, 4);
    void* v = nullptr;
    xui32 len = 0;
    EXPECT_FALSE(t.mSet(nullptr, 1, "x", 1, nullptr));
    EXPECT_FALSE(t.mSet("a", 0, "x", 1, nullptr));
    EXPECT_FALSE(t.mSet("a", 1, nullptr, 1, nullptr));
    EXPECT_STREQ("invalid input. valLen(1) != 0 && val((nil)) == 0", errorData.string);
    EXPECT_FALSE(t.mFind("a", 1, nullptr, &len));
    EXPECT_FALSE(t.mFind("a", 1, &v, nullptr));
    EXPECT_FALSE(t.mFind(0u, nullptr, &len));
    EXPECT_FALSE(t.mReset(nullptr, 1));
    EXPECT_FALSE(t.mFind("", 0, &v, &len));
    EXPECT_EQ(1u, t.mPlanes->mGetHoldEntryNum());
    EXPECT_EQ(0u, t.mValues->mGetHoldEntryNum());
}

// A lone key sits in the root's cell for its first byte. Storing abd next to abc needs a plane
// below a and one below b, because the keys first differ at the third byte; with the root that
// makes three. The root then counts 2 (its own place and a), the plane below a counts 1, and the
// plane below b counts 2 (c and d).
TEST(GenTrieTest, SplitsDescendOnlyUntilKeysDiffer)
{
    GenTrie t(16, 8, 4, 4);
    ASSERT_TRUE(setStr(t, "abc", "1"));
    GenTriePlane* root = t.mGetRoot();
    EXPECT_EQ(genTrieCellTypeValue, cellOf(root, 'a').mType);
    EXPECT_EQ(2u, root->mUsedNum);
    EXPECT_EQ(1u, t.mPlanes->mGetHoldEntryNum());

    ASSERT_TRUE(setStr(t, "abd", "2"));  // splits at a and at b
    GenTriePlane* pa = below(t, cellOf(root, 'a'));
    ASSERT_NE(nullptr, pa);
    GenTriePlane* pb = below(t, cellOf(pa, 'b'));
    ASSERT_NE(nullptr, pb);
    EXPECT_EQ(1u, pa->mUsedNum);
    EXPECT_EQ(2u, pb->mUsedNum);
    EXPECT_EQ(genTrieCellTypeValue, cellOf(pb, 'c').mType);
    EXPECT_EQ(genTrieCellTypeValue, cellOf(pb, 'd').mType);
    EXPECT_EQ(3u, t.mPlanes->mGetHoldEntryNum());

    // Removing both releases the planes up to the root, which stays.
    ASSERT_TRUE(t.mReset("abd", 3));
    EXPECT_EQ(3u, t.mPlanes->mGetHoldEntryNum());  // a plane left with one value stays
    // This empties the plane below b, which in turn frees the only cell of the plane below a, so
    // both are released.
    ASSERT_TRUE(t.mReset("abc", 3));
    EXPECT_EQ(1u, t.mPlanes->mGetHoldEntryNum());
    EXPECT_EQ(0u, t.mValues->mGetHoldEntryNum());
    EXPECT_EQ(uFalse, cellOf(root, 'a').mIsUsed);
    EXPECT_EQ(1u, root->mUsedNum);
    EXPECT_EQ(root, t.mGetRoot());
    ASSERT_TRUE(setStr(t, "abc", "3"));
    EXPECT_EQ("3", findStr(t, "abc"));
}

// On arriving at the plane below b, the key ab has no byte left to choose a cell with, so its
// value goes to mThis of that plane. The plane below a holds no value of its own, which is why a
// stays absent.
TEST(GenTrieTest, KeyEndingInsideAnotherGoesToThePlaneItself)
{
    GenTrie t(16, 8, 4, 4);
    ASSERT_TRUE(setStr(t, "ab", "short"));
    ASSERT_TRUE(setStr(t, "abc", "long"));
    GenTriePlane* pa = below(t, cellOf(t.mGetRoot(), 'a'));
    GenTriePlane* pb = below(t, cellOf(pa, 'b'));
    ASSERT_NE(nullptr, pb);
    EXPECT_EQ(uTrue, pb->mThis.mIsUsed);
    EXPECT_EQ(genTrieCellTypeValue, pb->mThis.mType);
    EXPECT_EQ(genTrieCellTypeValue, cellOf(pb, 'c').mType);
    EXPECT_EQ("short", findStr(t, "ab"));
    EXPECT_EQ("long", findStr(t, "abc"));
    EXPECT_EQ("<absent>", findStr(t, "a"));
}

TEST(GenTrieTest, StoredKeyMustMatchToItsLastByte)
{
    // The value sits at the root's cell or below a split at half its
    // length; every other byte of the stored key is compared at the value.
    const std::string base = "Content-Disposition-Extra-Long-Header-Name";
    // The lengths lie on and around 8, 16 and 32, where a comparison in wider steps would leave
    // tails of different sizes.
    for (size_t len : {1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40}) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(testing::Message() << "len " << len << " split " << split);
            GenTrie t(64, 8, 4, 4);
            std::string key = base.substr(0, len);
            ASSERT_TRUE(setStr(t, key, "hit"));
            // For 9 bytes the other key is Cont#, which shares four bytes and so pushes the value
            // below four more planes. A single byte has no half to share.
            if (split && len > 1) {
                ASSERT_TRUE(setStr(t, key.substr(0, len / 2) + "#", "other"));
            }
            EXPECT_EQ("hit", findStr(t, key));
            for (size_t i = 1; i < len; i++) {
                std::string bad = key;
                bad[i] ^= 0x20;
                EXPECT_EQ("<absent>", findStr(t, bad)) << i;
                EXPECT_STREQ("not used key", errorData.string);
            }
            EXPECT_EQ("<absent>", findStr(t, key + "x"));
            if (len > 1) {
                EXPECT_EQ("<absent>", findStr(t, key.substr(0, len - 1)));
            }
        }
    }
}

// Entries are taken straight out of the two tables, so that cells are left with IDs that lead
// nowhere. A missing plane, a missing value and a missing root each have their own text. The root
// goes last, because without it no lookup gets as far as the other two.
TEST(GenTrieTest, DamagedCellsFailWithTheirText)
{
    GenTrie t(16, 8, 4, 4);
    ASSERT_TRUE(setStr(t, "abc", "1"));
    ASSERT_TRUE(setStr(t, "abd", "2"));
    ASSERT_TRUE(setStr(t, "x", "3"));
    GenTriePlane* root = t.mGetRoot();
    GenTrieCell& a = root->mCells[(xuc8)'a'];
    GenTrieCell& x = root->mCells[(xuc8)'x'];
    const xi32 plane = a.mKey;
    char expect[64];

    ASSERT_TRUE(t.mPlanes->mReset(plane));
    EXPECT_EQ("<absent>", findStr(t, "abc"));
    snprintf(expect, sizeof expect, "get next plane(%d) fail", plane);
    EXPECT_STREQ(expect, errorData.string);

    ASSERT_TRUE(t.mValues->mReset(x.mKey));
    EXPECT_EQ("<absent>", findStr(t, "x"));
    snprintf(expect, sizeof expect, "invalid value ID(%d)", x.mKey);
    EXPECT_STREQ(expect, errorData.string);

    ASSERT_TRUE(t.mPlanes->mReset(0));
    EXPECT_EQ("<absent>", findStr(t, "abc"));
    snprintf(expect, sizeof expect, "this MemoryMap(%p) is invalid. No have root plane", (void*)&t);
    EXPECT_STREQ(expect, errorData.string);
}

TEST(GenTrieTest, IndexFindsTheValue)
{
    GenTrie t(16, 8, 4, 4);
    xui32 idx = 99;
    ASSERT_TRUE(setStr(t, "Via", "via-key", &idx));
    void* v = nullptr;
    xui32 len = 0;
    ASSERT_TRUE(t.mFind(idx, &v, &len));
    EXPECT_EQ("via-key", std::string((const char*)v, len));
    ASSERT_TRUE(t.mReset("Via", 3));
    EXPECT_FALSE(t.mFind(idx, &v, &len));
    char expect[64];
    snprintf(expect, sizeof expect, "entry(%u) is Not Used", idx);
    EXPECT_STREQ(expect, errorData.string);
    EXPECT_FALSE(t.mFind(1000u, &v, &len));
    EXPECT_STREQ("Out of Range uid(1000)/(0,3)", errorData.string);

    // A value that carries its own index, as the header registry's does.
    struct HeaderKey {
        xui32 id;
        xui32 kind;
    } hk{0xFFFFFFFF, 7};
    xui32 hidx = 0;
    // hk.id is both part of the value and the place that receives the index. The index has to be
    // written before the value bytes are copied; otherwise the stored id would still be
    // 0xFFFFFFFF.
    ASSERT_TRUE(t.mSet("Route", 5, &hk, sizeof hk, &hk.id));
    ASSERT_TRUE(t.mFind("Route", 5, &v, &len));
    ASSERT_EQ(sizeof hk, len);
    HeaderKey stored;
    memcpy(&stored, v, sizeof stored);
    ASSERT_TRUE(t.mSet("r", 1, &hk, sizeof hk, &hidx));
    EXPECT_NE(0xFFFFFFFFu, stored.id);
    EXPECT_NE(hidx, stored.id);
    void* byIdx = nullptr;
    ASSERT_TRUE(t.mFind(stored.id, &byIdx, &len));
    EXPECT_EQ(v, byIdx);
}

TEST(GenTrieTest, TablesGrowWithBuffersPerValue)
{
    GenTrie t(64, 24, 128, 128);
    for (int i = 0; i < 129; i++)
        ASSERT_TRUE(setStr(t, "Header-" + std::to_string(i), "val" + std::to_string(i)));
    EXPECT_EQ(256u, t.mValues->mMaxBucketNum);
    EXPECT_EQ(129u, t.mValues->mGetHoldEntryNum());
    for (int i = 0; i < 129; i++)
        EXPECT_EQ("val" + std::to_string(i), findStr(t, "Header-" + std::to_string(i)));
    // Every entry, grown ones included, has buffers of its own.
    GenTrieValueUIDEntry* e127 = nullptr;
    GenTrieValueUIDEntry* e200 = nullptr;
    ASSERT_TRUE(t.mValues->mFindEntry(127, &e127));
    ASSERT_TRUE(t.mValues->mFindEntry(200, &e200));
    EXPECT_NE(nullptr, e200->mBase.mKey);
    EXPECT_NE(e127->mBase.mKey, e200->mBase.mKey);

    // Cleaning drops the keys but keeps the grown value table, and a root is there again for the
    // next set.
    t.mClean();
    EXPECT_EQ(1u, t.mPlanes->mGetHoldEntryNum());
    EXPECT_EQ(0u, t.mValues->mGetHoldEntryNum());
    EXPECT_EQ(256u, t.mValues->mMaxBucketNum);
    EXPECT_EQ("<absent>", findStr(t, "Header-5"));
    ASSERT_TRUE(setStr(t, "Header-5", "again"));
    EXPECT_EQ("again", findStr(t, "Header-5"));
}

TEST(GenTrieTest, AgreesWithAMapUnderRandomChanges)
{
    // A small alphabet makes shared prefixes, splits and releases common.
    GenTrie t(6, 8, 2, 2);
    std::map<std::string, std::string> ref;
    // The fixed seed makes a failing sequence repeatable. Three letters and up to six bytes allow
    // 3 + 9 + 27 + 81 + 243 + 729 = 1092 keys, so the 20000 steps often meet keys already stored.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 20000; i++) {
        std::string key;
        int len = 1 + (int)(rng() % 6);
        for (int k = 0; k < len; k++)
            key += (char)('a' + rng() % 3);
        int op = (int)(rng() % 3);
        if (op == 0) {
            std::string val = std::to_string(i);
            Boolean r = setStr(t, key, val);
            EXPECT_EQ(ref.count(key) == 0, r == uTrue) << key;
            // emplace leaves an existing entry alone, just as mSet refuses a stored key, so map
            // and trie stay in step.
            ref.emplace(key, val);
        } else if (op == 1) {
            EXPECT_EQ(ref.erase(key) == 1, t.mReset(key.data(), (xui32)key.size()) == uTrue)
                << key;
        } else {
            auto it = ref.find(key);
            EXPECT_EQ(it == ref.end() ? "<absent>" : it->second, findStr(t, key)) << key;
        }
    }
    EXPECT_EQ(ref.size(), t.mValues->mGetHoldEntryNum());
    // Removing the rest must also release every plane but the root; a leaked one would show in
    // this count and in no find.
    for (auto& [k, v] : ref)
        ASSERT_TRUE(t.mReset(k.data(), (xui32)k.size())) << k;
    EXPECT_EQ(1u, t.mPlanes->mGetHoldEntryNum());
    EXPECT_EQ(1u, t.mGetRoot()->mUsedNum);
}

// Names found again are served from the recent keys: every change of the
// trie must show in the next find, three names sharing a pair of slots
// must each find their own value, and a name too long to be kept is found
// by the walk every time.
TEST(GenTrieTest, KeysFoundAgainFollowEveryChange)
{
    GenTrie t(64, 16, 4, 4);
    // Three names of one slot pair: the third pushes out the oldest.
    std::vector<std::string> pair;
    const xui32 slot = GenTrie::sRecentSlot((const xuc8*)"Via", 3);
    // Tries numbered names until three share the slot of Via. The limit ends the search if they do
    // not turn up, and the check after the loop then fails.
    for (int i = 0; pair.size() < 3 && i < 100000; i++) {
        std::string k = "X-Name-" + std::to_string(i);
        if (GenTrie::sRecentSlot((const xuc8*)k.data(), (xui32)k.size()) == slot)
            pair.push_back(k);
    }
    ASSERT_EQ(3u, pair.size());
    const std::string longName(60, 'L');
    std::vector<std::string> keys = {"Via", "v", "Route", "Record-Route", longName};
    keys.insert(keys.end(), pair.begin(), pair.end());
    for (const std::string& k : keys)
        ASSERT_TRUE(setStr(t, k, "1:" + k.substr(0, 8))) << k;
    // Later rounds can be answered from the recent keys and must agree with the first.
    for (int round = 0; round < 3; round++)
        for (const std::string& k : keys)
            EXPECT_EQ("1:" + k.substr(0, 8), findStr(t, k)) << round << " " << k;

    // Each change builds on the one before it, and expect lists what finds must give right after
    // it. Values stored anew start with 2: or 3:, so an answer left over from before the change
    // can be told from the right one.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::map<std::string, std::string> expect;
    };
    auto reset = [&](const std::string& k) { ASSERT_TRUE(t.mReset(k.data(), (xui32)k.size())) << k; };
    // Vib shares its first byte with Via, so the value of Via moves from the root's cell to a
    // plane further down. Route-X goes on where Route ends, so Route moves to mThis of a plane.
    // Both keys must still be found after the move.
    const std::vector<Step> steps = {
        {"removed", [&] { reset("Route"); reset(pair[0]); reset(longName); },
         {{"Route", "<absent>"}, {pair[0], "<absent>"}, {longName, "<absent>"}, {"Via", "1:Via"},
          {pair[1], "1:" + pair[1].substr(0, 8)}}},
        {"stored again", [&] { setStr(t, "Route", "2:Route"); setStr(t, pair[0], "2:p0"); },
         {{"Route", "2:Route"}, {pair[0], "2:p0"}, {"Record-Route", "1:Record-R"}}},
        {"a new key splits the plane of a found one",
         [&] { setStr(t, "Vib", "2:Vib"); setStr(t, "Route-X", "2:RX"); },
         {{"Via", "1:Via"}, {"Vib", "2:Vib"}, {"Route", "2:Route"}, {"Route-X", "2:RX"}}},
        {"cleaned", [&] { t.mClean(); },
         {{"Via", "<absent>"}, {"Route", "<absent>"}, {pair[1], "<absent>"}, {"v", "<absent>"}}},
        {"stored after the clean", [&] { setStr(t, "Via", "3:Via"); },
         {{"Via", "3:Via"}, {"v", "<absent>"}}},
    };
    // The stamp tells a change from none; no other trie ever has it.
    GenTrie other(64, 16, 4, 4);
    EXPECT_NE(other.mStamp(), t.mStamp());
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The stamp is compared across the change and again after the finds: the change must alter
        // it, while finds, failed ones included, must not.
        const xui64 before = t.mStamp();
        s.change();
        const xui64 changed = t.mStamp();
        EXPECT_NE(changed, before);
        EXPECT_NE(changed, other.mStamp());
        for (int round = 0; round < 2; round++)
            for (const auto& [k, v] : s.expect) {
                EXPECT_EQ(v, findStr(t, k)) << round << " " << k;
                if (v == "<absent>") {
                    EXPECT_STREQ("not used key", errorData.string);
                }
            }
        EXPECT_EQ(t.mStamp(), changed);
    }
}

TEST(GenTrieTest, ValueEntryWithoutBuffers)
{
    // Two values, growth by two: the growth makes the pointer array, two
    // entries, then key and value buffers of each. The 6th allocation is the
    // key buffer of the second new entry.
    GenTrie t(8, 8, 2, 2);
    ASSERT_TRUE(setStr(t, "a", "1"));
    ASSERT_TRUE(setStr(t, "b", "2"));
    // Five allocations succeed and the sixth fails. The key c takes entry 2, whose buffers are
    // complete, so the set succeeds although entry 3 is left without any.
    uTestFailNothrowNewAfter(5);
    ASSERT_TRUE(setStr(t, "c", "3"));
    EXPECT_FALSE(uTestDisarmNothrowNew());
    GenTrieValueUIDEntry* e3 = nullptr;
    ASSERT_TRUE(t.mValues->mFindEntry(3, &e3));
    ASSERT_EQ(nullptr, e3->mBase.mKey);
    EXPECT_EQ(nullptr, e3->mBase.mValue);

    uTestFailNothrowNewAfter(0);  // the retry fails as well
    // The key d needs entry 3, whose missing buffers are requested again. When that fails too, the
    // entry is given back and the root's cell stays unused, so that d can be stored once memory is
    // there.
    EXPECT_FALSE(setStr(t, "d", "4"));
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_NE(nullptr, strstr(errorData.string, "memory allocation fail. mKey((nil)) = calloc(8)"))
        << errorData.string;
    EXPECT_EQ(3u, t.mValues->mGetHoldEntryNum());
    EXPECT_EQ("<absent>", findStr(t, "d"));
    EXPECT_EQ(uFalse, cellOf(t.mGetRoot(), 'd').mIsUsed);

    ASSERT_TRUE(setStr(t, "d", "4"));  // the entry gets its buffers now
    EXPECT_NE(nullptr, e3->mBase.mKey);
    EXPECT_EQ("4", findStr(t, "d"));

    // A split whose value cannot be had gives its plane back.
    GenTrie s(8, 8, 2, 1);
    ASSERT_TRUE(setStr(s, "xa", "1"));
    // The key xb needs a plane for the shared x and then a second value. The plane table has room
    // for the root and one more, so the first allocation is the growth of the one-entry value
    // table. Its failure must undo the split, leaving x with the value of xa directly in the
    // root's cell.
    uTestFailNothrowNewAfter(0);  // the value table's growth
    EXPECT_FALSE(setStr(s, "xb", "2"));
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_STREQ("new assign value fail", errorData.string);
    EXPECT_EQ(1u, s.mPlanes->mGetHoldEntryNum());
    EXPECT_EQ(genTrieCellTypeValue, cellOf(s.mGetRoot(), 'x').mType);
    EXPECT_EQ("1", findStr(s, "xa"));
    ASSERT_TRUE(setStr(s, "xb", "2"));
    EXPECT_EQ("2", findStr(s, "xb"));
}

}  // namespace
