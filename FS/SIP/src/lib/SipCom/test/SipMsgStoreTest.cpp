// The message store and the header registry.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Gen/GenSlist.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgParser.h"
#include "UAllocCountHooks.h"
#include "UTestSupport.h"
#include "ULogTallyClock.h"

#if defined(__SANITIZE_ADDRESS__)
// One compiler family defines a macro and the other answers through __has_feature. That test is
// nested because a preprocessor without __has_feature could not parse the call.
#define SIP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIP_TEST_ASAN 1
#endif
#endif
#if defined(SIP_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

const unsigned int kAllLev = ULogCapture::kAllLevels;
const unsigned int kAllMod = MOD_APP | MOD_LIBPS | MOD_LIBPSM;

// Each test starts on a store of its own. The old one stays reachable: the
// store is never destroyed.
SipMsgFactory* freshStore()
{
    // The vector is allocated and never freed, so the static pointer keeps the retired stores
    // reachable until the process ends, and a leak checker does not report them.
    static auto* retired = new std::vector<SipMsgFactory*>;
    if (SipMsgFactory::sFactory != nullptr)
        retired->push_back(SipMsgFactory::sFactory);
    // With the pointer cleared, sGetInstance builds another store instead of handing back the old
    // one.
    SipMsgFactory::sFactory = nullptr;
    return SipMsgFactory::sGetInstance();
}

// Exact lookup that turns any code other than sipRtn_OK into null. The name is copied because the
// lookup takes a non-const pointer.
SipMsgHeaderKey* keyOf(SipMsgFactory* f, const char* name)
{
    SipMsgHeaderKey* k = nullptr;
    std::string n(name);
    return sipMsgUtilHeaderToKey(f->mGetHeaderTable(), n.data(), &k) == sipRtn_OK ? k : nullptr;
}

// Uses EXPECT because an ASSERT cannot return from a function that has a result. If creation fails
// the test goes on with whatever id holds, which starts as 0.
SipMsgId create()
{
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgCreate(&id), sipRtn_OK);
    return id;
}

// Gives each test a store just built: ten slots, ids starting at 1 and 93 as the next header
// index. The tests rely on this when they write ids and indexes as literals.
class SipMsgStore : public ::testing::Test {
protected:
    SipMsgFactory* f = nullptr;
    void SetUp() override
    {
        f = freshStore();
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->mIsValid);
    }
};

// --- Registry -------------------------------------------------------------------

TEST_F(SipMsgStore, BuiltInNamesGetTheirIndexesAndOptions)
{
    // This is the next index to hand out, not a count of names: the first name registered on top
    // of the built-in ones gets 93.
    EXPECT_EQ(f->mRegHeaderNum, 93u);
    // The trie counts names, not headers. A full and a compact name are two entries with one
    // index, such as "Via" and "v", both 4.
    EXPECT_EQ(f->mHeaderTable->mValues->mHoldBucket, 101u);

    struct Case {
        const char* name;
        xui32       index;
        const char* opts;   // M H V O
    } cases[] = {
        {"StartLine", 1, "MO"}, {"Via", 4, "HV"},      {"v", 4, "HV"},         {"Event", 18, "O"},
        {"o", 18, "O"},         {"event", 22, "O"},    {"O", 22, "O"},         {"Accept", 23, "HV"},
        {"RSeq", 51, "O"},      {"Feature-Caps", 92, "HV"}, {"Call-ID", 6, "MO"}, {"i", 6, "MO"},
        {"Contact", 7, "MHV"},  {"P-Trc-Info", 86, "V"}, {"Supported", 46, "HV"}, {"Max-Forwards", 35, "MO"},
        {"Authorization", 12, "H"}, {"Diversion", 64, "H"}, {"Expires", 14, "O"}, {"Content-Length", 15, "O"},
        {"l", 15, "O"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SipMsgHeaderKey* k = keyOf(f, c.name);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->mIndex, c.index);
        std::string o = c.opts;
        // A letter missing from opts is checked too: the flag must then be uFalse, so an option
        // set by mistake fails as well as a lost one.
        EXPECT_EQ(k->mIsMandatory, o.find('M') != std::string::npos ? uTrue : uFalse);
        EXPECT_EQ(k->mIsMHeader, o.find('H') != std::string::npos ? uTrue : uFalse);
        EXPECT_EQ(k->mIsMValue, o.find('V') != std::string::npos ? uTrue : uFalse);
        EXPECT_EQ(k->mIsOnlyOne, o.find('O') != std::string::npos ? uTrue : uFalse);
        // The key carries the id of its own trie entry.
        void* val = nullptr;
        xui32 len = 0;
        // Going back through the trie id must reach the same key object, not merely an equal one.
        ASSERT_TRUE(f->mHeaderTable->mFind(k->mTrieID, &val, &len));
        EXPECT_EQ(val, (void*)k);
    }
    EXPECT_NE(keyOf(f, "Via")->mTrieID, keyOf(f, "v")->mTrieID);

    // Exact bytes only.
    for (const char* miss : {"VIA", "via", "Via ", "", "max-forwards", "startline"}) {
        SCOPED_TRACE(miss);
        std::string n(miss);
        SipMsgHeaderKey* k = nullptr;
        EXPECT_EQ(sipMsgUtilHeaderToKey(f->mHeaderTable, n.data(), &k), sipRtn_BadArg);
    }
    SipMsgHeaderKey* k = nullptr;
    xc8 via[] = "Via";
    EXPECT_EQ(sipMsgUtilHeaderToKey(nullptr, via, &k), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgUtilHeaderToKey(f->mHeaderTable, nullptr, &k), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgUtilHeaderToKey(f->mHeaderTable, via, nullptr), sipRtn_InvalParam);
}

// The trie's own answer for a name: what every lookup by name must give.
SipRtn trieKey(GenTrie* t, const std::string& n, SipMsgHeaderKey** k)
{
    void* val = nullptr;
    xui32 len = 0;
    // An empty name is refused before the trie is asked. On a miss *k stays untouched, so callers
    // set it to null beforehand.
    if (n.empty() || !t->mFind(n.data(), (xui32)n.size(), &val, &len))
        return sipRtn_BadArg;
    *k = static_cast<SipMsgHeaderKey*>(val);
    return sipRtn_OK;
}

// Every registry name in several spellings, asked for through one buffer
// that each name overwrites (a lookup that trusted a name's address would
// answer the name before) and through a fixed address per spelling, twice.
TEST_F(SipMsgStore, LookupsByNameGiveTheTriesKeyWhateverTheAddress)
{
    std::vector<std::string> names;
    for (const SipMsgPDU2HeaderName& r : g_PDU2Header)
        for (const xc8* n : {r.mFull, r.mCompact})
            if (n != nullptr)
                names.push_back(n);
    // 45 is the number of rows read from each of the two tables. It must not exceed their length,
    // or the loop reads past the end.
    for (const SipMsgHeaderRow* rows : {g_3261Header, g_ExtHeader})
        for (int i = 0; i < 45; i++)
            names.push_back(rows[i].mName);
    std::vector<std::string> spellings;
    for (const std::string& n : names) {
        std::string lower = n, upper = n;
        for (char& c : lower)
            c = (char)tolower((unsigned char)c);
        for (char& c : upper)
            c = (char)toupper((unsigned char)c);
        // Seven spellings per name. "Via" gives "Via", "via", "VIA", "Via ", "Viax", "Vi" and "
        // Via"; a one-letter name also yields the empty string.
        for (const std::string& v : {n, lower, upper, n + " ", n + "x", n.substr(0, n.size() - 1), " " + n})
            spellings.push_back(v);
    }
    // At seven spellings each this demands more than 100 names, so the test cannot pass on tables
    // that are nearly empty.
    ASSERT_GT(spellings.size(), 700u);
    GenTrie* t = f->mHeaderTable;
    unsigned int lev = g_logLev;
    g_logLev = 0;
    // One buffer per spelling, terminator included. All are filled before the first lookup, so a
    // spelling keeps its address through both rounds.
    std::vector<std::vector<xc8>> fixed;
    for (const std::string& v : spellings)
        fixed.emplace_back(v.c_str(), v.c_str() + v.size() + 1);
    // The longest spelling is one character over its name and needs a terminator, which the 8
    // extra bytes cover.
    xc8 shared[SIP_MSG_HEADER_NAME_MAX + 8];
    for (int round = 0; round < 2; round++) {
        for (size_t i = 0; i < spellings.size(); i++) {
            const std::string& v = spellings[i];
            SCOPED_TRACE(v);
            SipMsgHeaderKey* want = nullptr;
            // The trie's answer is taken first and serves as the expectation for the three lookups
            // below, for misses as well as hits.
            SipRtn           wantRtn = trieKey(t, v, &want);
            memcpy(shared, v.c_str(), v.size() + 1);
            SipMsgHeaderKey* got = nullptr;
            // Same address as the previous spelling but new content: an answer remembered by
            // address alone would show here.
            ASSERT_EQ(sipMsgUtilHeaderToKey(t, shared, &got), wantRtn);
            if (wantRtn == sipRtn_OK) {
                ASSERT_EQ(got, want);
            }
            got = nullptr;
            xui32 len = 0;
            // In the second round both address and content repeat, so a remembered answer has its
            // chance to be used and must still be right.
            ASSERT_EQ(sipMsgUtilHeaderToKey(t, fixed[i].data(), &got, &len), wantRtn);
            if (wantRtn == sipRtn_OK) {
                ASSERT_EQ(got, want);
                ASSERT_EQ(len, v.size());
            }
            got = nullptr;
            // This variant gets the length from the caller, so it is given v.size() instead of
            // finding the end itself.
            ASSERT_EQ(sipMsgUtilTextToKey(t, v.c_str(), (xui32)v.size(), &got), wantRtn);
            if (wantRtn == sipRtn_OK) {
                ASSERT_EQ(got, want);
            }
        }
    }
    g_logLev = lev;
}

// A name's key is found again after every change of the registry, and a
// name gone from the trie is not answered from what was found before.
TEST_F(SipMsgStore, LookupsByNameFollowChangesOfTheRegistry)
{
    unsigned int lev = g_logLev;
    g_logLev = 0;
    GenTrie*         t = f->mHeaderTable;
    xc8              late[] = "X-Zq-Late";
    xc8              via[] = "Via";
    SipMsgHeaderKey* k = nullptr;
    ASSERT_EQ(sipMsgUtilHeaderToKey(t, via, &k), sipRtn_OK);
    SipMsgHeaderKey* viaKey = k;
    // Asking before the name exists matters: if a miss were remembered, the lookup after the
    // registration would still fail.
    EXPECT_EQ(sipMsgUtilHeaderToKey(t, late, &k), sipRtn_BadArg);
    ASSERT_EQ(sipMsgRegHeader(late), sipRtn_OK);
    ASSERT_EQ(sipMsgUtilHeaderToKey(t, late, &k), sipRtn_OK);
    // The new name took the old counter value, and the counter then moved one past it.
    EXPECT_EQ(k->mIndex, f->mRegHeaderNum - 1);
    ASSERT_EQ(sipMsgUtilHeaderToKey(t, via, &k), sipRtn_OK);
    // Registering another name must leave the existing keys where they were, since the same
    // pointer is expected.
    EXPECT_EQ(k, viaKey);

    // Only the trie itself removes a name; the lookups must see it.
    ASSERT_TRUE(t->mReset(late, (xui32)strlen(late)));
    EXPECT_EQ(sipMsgUtilHeaderToKey(t, late, &k), sipRtn_BadArg);
    // Removing a built-in name touches just this test's store; the next test builds its own.
    ASSERT_TRUE(t->mReset(via, 3));
    EXPECT_EQ(sipMsgUtilHeaderToKey(t, via, &k), sipRtn_BadArg);

    // The same name asked for of another registry gets that registry's key.
    GenTrie other(SIP_MSG_HEADER_NAME_MAX, sizeof(SipMsgHeaderKey), 64, 16);
    // Index 7 differs from the 4 that "Via" has in the store's registry, so the answer shows which
    // registry it came from.
    SipMsgHeaderKey mine{};
    mine.mIndex = 7;
    ASSERT_TRUE(other.mSet(via, 3, &mine, sizeof(mine), &mine.mTrieID));
    // "Via" has already been removed from the store's trie, so a correct answer can come only from
    // the second one.
    ASSERT_EQ(sipMsgUtilHeaderToKey(&other, via, &k), sipRtn_OK);
    EXPECT_EQ(k->mIndex, 7u);
    // Back to the first registry with a name removed from it: the detour through the other trie
    // must not revive it.
    ASSERT_EQ(sipMsgUtilHeaderToKey(f->mHeaderTable, late, &k), sipRtn_BadArg);
    g_logLev = lev;
}

// Registering a known name succeeds but changes nothing, while a new name takes the counter's
// value as its index. Refused names use up no index, so the counter runs 93, 94, 95, 96 with no
// gaps.
TEST_F(SipMsgStore, RegistrationKeepsKnownNamesAndNumbersNewOnes)
{
    SipMsgHeaderOpt all = {uTrue, uTrue, uTrue, uTrue};
    xc8 supported[] = "Supported";
    // All four options are requested, yet "Supported" was built in as multi-header and multi-value
    // only. The two flags that stay false below show that the request was dropped.
    EXPECT_EQ(sipMsgRegHeader(supported, &all), sipRtn_OK);
    SipMsgHeaderKey* k = keyOf(f, "Supported");
    EXPECT_EQ(k->mIndex, 46u);
    EXPECT_FALSE(k->mIsMandatory);
    EXPECT_FALSE(k->mIsOnlyOne);
    EXPECT_TRUE(k->mIsMHeader);
    EXPECT_TRUE(k->mIsMValue);
    EXPECT_EQ(f->mRegHeaderNum, 93u);

    xc8 a[] = "P-Private-A";
    xc8 b[] = "P-Private-B";
    SipMsgHeaderOpt onlyOne = {uFalse, uFalse, uFalse, uTrue};
    EXPECT_EQ(sipMsgRegHeader(a), sipRtn_OK);
    EXPECT_EQ(sipMsgRegHeader(b, &onlyOne), sipRtn_OK);
    EXPECT_EQ(keyOf(f, "P-Private-A")->mIndex, 93u);
    EXPECT_EQ(keyOf(f, "P-Private-B")->mIndex, 94u);
    // A name registered without options is not limited to one occurrence.
    EXPECT_FALSE(keyOf(f, "P-Private-A")->mIsOnlyOne);
    EXPECT_TRUE(keyOf(f, "P-Private-B")->mIsOnlyOne);
    EXPECT_EQ(f->mRegHeaderNum, 95u);

    // The two sides of the length limit: 64 characters are accepted, 65 refused. The refused name
    // goes first, so index 95 for the other one also shows that the failure cost no number.
    std::string n64(64, 'x'), n65(65, 'y');
    EXPECT_EQ(sipMsgRegHeader(n65.data()), sipRtn_InternalErr);
    EXPECT_EQ(keyOf(f, n65.c_str()), nullptr);
    EXPECT_EQ(sipMsgRegHeader(n64.data()), sipRtn_OK);
    EXPECT_EQ(keyOf(f, n64.c_str())->mIndex, 95u);

    xc8 c[] = "P-Private-C";
    xc8 empty[] = "";
    EXPECT_EQ(sipMsgRegHeader(nullptr), sipRtn_InvalParam);
    // Null and empty are told apart: a null name is an invalid parameter, an empty one an internal
    // error.
    EXPECT_EQ(sipMsgRegHeader(empty), sipRtn_InternalErr);
    // An explicit null for the options is refused, unlike leaving the argument out, which worked
    // for "P-Private-A" above.
    EXPECT_EQ(sipMsgRegHeader(c, nullptr), sipRtn_InternalErr);
    EXPECT_EQ(keyOf(f, "P-Private-C"), nullptr);
    // The built-in path finds nothing for a name of neither table.
    EXPECT_EQ(f->mRegHeader(c, uFalse, nullptr), sipRtn_NotExist);
    // 93 plus the three names accepted here: A, B and the one of 64 characters.
    EXPECT_EQ(f->mRegHeaderNum, 96u);
}

// Each message slot has a header table of its own, indexed by registry index. A late registration
// therefore has to widen the tables of existing slots, or the new index would be out of range in
// messages already held.
TEST_F(SipMsgStore, NameRegisteredWhileMessagesAreHeldIsUsableInThem)
{
    std::vector<SipMsgId> held = {create(), create(), create()};
    // Capturing starts after the messages exist, so the counts below cover the registration alone.
    ULogCapture log("sipmsg", kAllLev, kAllMod);
    xc8 name[] = "P-Late-Header";
    ASSERT_EQ(sipMsgRegHeader(name), sipRtn_OK);
    xui32 idx = keyOf(f, "P-Late-Header")->mIndex;
    EXPECT_EQ(idx, 93u);
    // Every slot grows, held or not, with one line for all of them.
    for (xui32 i = 0; i < f->mMsgUId->mMaxBucketNum; i++)
        EXPECT_GE(f->mMsgUId->mEntry[i]->mBase.mHeaderUId->mMaxBucketIndex, (xi32)idx) << i;
    EXPECT_EQ(log.count("MsgHeaderUId  element grow"), 0);
    // 94 is the counter after the registration, one above the new index 93.
    EXPECT_EQ(log.count("AdjustMem. MaxHeaderIndex(94)"), 1);
    for (SipMsgId id : held) {
        SipMsg* m = nullptr;
        ASSERT_EQ(f->mFindMsg(id, &m), sipRtn_OK);
        SipMsgHeader* h = nullptr;
        // Taking and releasing the entry in a held message shows that the widened table works, not
        // just that its bound moved.
        EXPECT_TRUE(m->mHeaderUId->mPreISet((xi32)idx, &h));
        EXPECT_TRUE(m->mHeaderUId->mReset((xi32)idx));
    }
    // A slot made later comes with the whole registry.
    for (int i = 0; i < 8; i++)
        create();
    SipMsg* m = nullptr;
    // Three held and eight more make eleven messages for ten slots, so id 11 lies in the part
    // added by growth.
    ASSERT_EQ(f->mFindMsg(11, &m), sipRtn_OK);
    EXPECT_GE(m->mHeaderUId->mMaxBucketIndex, (xi32)idx);
}

// Covers both ways from a typed index to its names. Indexes 0 and 23 have no name and give null.
// Index 24 differs between the two functions: one returns an empty string, the other writes null.
TEST_F(SipMsgStore, TypedNamesByIndex)
{
    struct Case {
        xui32       pdu;
        const char* full;
        const char* compact;
    } cases[] = {{6, "Call-ID", "i"}, {1, "StartLine", nullptr}, {22, "event", "O"},
                 {0, nullptr, nullptr}, {23, nullptr, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pdu);
        xc8* n = sipMsgPDU2HeaderName((SipMsgPDU)c.pdu);
        if (c.full == nullptr) {
            EXPECT_EQ(n, nullptr);
        } else {
            EXPECT_STREQ(n, c.full);
        }
        // Both start as a non-null dummy, so a null afterwards proves that the function wrote it.
        xc8* full = (xc8*)"x";
        xc8* compact = (xc8*)"x";
        getSipMsgPDU2Name((SipMsgPDU)c.pdu, &full, &compact);
        EXPECT_EQ(full == nullptr, c.full == nullptr);
        EXPECT_EQ(compact == nullptr, c.compact == nullptr);
        if (c.compact != nullptr) {
            EXPECT_STREQ(compact, c.compact);
        }
    }
    EXPECT_STREQ(sipMsgPDU2HeaderName((SipMsgPDU)24), "");
    xc8* full = (xc8*)"x";
    // The compact name is optional: a null pointer is accepted for it.
    getSipMsgPDU2Name((SipMsgPDU)24, &full, nullptr);
    EXPECT_EQ(full, nullptr);
}

// Lookup without regard to case. Names that fold to the same form compete and the lowest index
// wins: "o" belongs to index 18 and "O" to 22, so either spelling finds 18. "StartLine" is not
// found this way in any spelling, although the exact lookup knows it.
TEST_F(SipMsgStore, FoldedIndexFindsTheLowestIndexOfAName)
{
    struct Case {
        const char* name;
        xui32       index;   // 0: not found
    } cases[] = {{"max-forwards", 35}, {"MAX-FORWARDS", 35}, {"EVENT", 18}, {"event", 18}, {"O", 18},
                 {"V", 4},             {"call-id", 6},       {"startline", 0}, {"StartLine", 0}, {"X-None", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SipMsgHeaderKey* k = nullptr;
        SipRtn r = f->mFindFoldedKey(c.name, (xui32)strlen(c.name), &k);
        if (c.index == 0) {
            EXPECT_EQ(r, sipRtn_BadArg);
        } else {
            ASSERT_EQ(r, sipRtn_OK);
            EXPECT_EQ(k->mIndex, c.index);
        }
    }
    // The exact lookup is not folded.
    EXPECT_EQ(keyOf(f, "event")->mIndex, 22u);
    EXPECT_EQ(keyOf(f, "max-forwards"), nullptr);

    // Every registration feeds it, the first of a folded form wins.
    xc8 upper[] = "X-Mixed-Case";
    xc8 lower[] = "x-mixed-case";
    // The order decides the outcome: the mixed-case name is registered first and gets 93, the
    // lower-case one gets 94, and the folded form stays with 93.
    ASSERT_EQ(sipMsgRegHeader(upper), sipRtn_OK);
    ASSERT_EQ(sipMsgRegHeader(lower), sipRtn_OK);
    SipMsgHeaderKey* k = nullptr;
    ASSERT_EQ(f->mFindFoldedKey("X-MIXED-CASE", 12, &k), sipRtn_OK);
    EXPECT_EQ(k->mIndex, 93u);
    EXPECT_EQ(keyOf(f, "x-mixed-case")->mIndex, 94u);
    // It hands out the exact entry's trie id.
    EXPECT_EQ(k->mTrieID, keyOf(f, "X-Mixed-Case")->mTrieID);

    // Lengths outside 1 to 64 are bad arguments, while a null name is an invalid parameter.
    std::string longName(65, 'a');
    EXPECT_EQ(f->mFindFoldedKey(longName.data(), 65, &k), sipRtn_BadArg);
    EXPECT_EQ(f->mFindFoldedKey("via", 0, &k), sipRtn_BadArg);
    EXPECT_EQ(f->mFindFoldedKey(nullptr, 3, &k), sipRtn_InvalParam);
}

// --- Messages -------------------------------------------------------------------

TEST_F(SipMsgStore, IdsAreHandedOutRoundRobinAndTheTableGrowsByTen)
{
    // Starts at 99 so that the 0 expected below must have been written by the call.
    xui32 hold = 99, cap = 0;
    ASSERT_EQ(sipMsgGetHoldNum(&hold, &cap), sipRtn_OK);
    EXPECT_EQ(hold, 0u);
    EXPECT_EQ(cap, 10u);

    for (SipMsgId want = 1; want <= 5; want++)
        EXPECT_EQ(create(), want);
    // A freed id is not reused at once. The search goes on from the last one handed out, so 6 to
    // 10 come first and 2 returns only after the wrap.
    EXPECT_EQ(sipMsgDelete(2), sipRtn_OK);
    EXPECT_EQ(create(), 6u);
    for (SipMsgId want = 7; want <= 10; want++)
        EXPECT_EQ(create(), want);
    EXPECT_EQ(create(), 2u);   // the search went round
    EXPECT_EQ(sipMsgDelete(3), sipRtn_OK);
    // The other nine are held, so the search has to reach 3 wherever it starts.
    EXPECT_EQ(create(), 3u);
    ASSERT_EQ(sipMsgGetHoldNum(&hold, &cap), sipRtn_OK);
    EXPECT_EQ(hold, 10u);
    EXPECT_EQ(cap, 10u);

    // All ten slots are held at this point, so the next creation has to enlarge the table, and the
    // capture sees just that one growth.
    ULogCapture log("sipmsg", kAllLev, kAllMod);
    EXPECT_EQ(create(), 11u);
    EXPECT_EQ(log.count("MsgUId  element grow   (10) => (20)"), 1);
    ASSERT_EQ(sipMsgGetHoldNum(&hold, nullptr), sipRtn_OK);
    EXPECT_EQ(hold, 11u);
    EXPECT_EQ(f->mMsgUId->mMaxBucketNum, 20u);
    // The capacity pointer may be null, as in the call above, but the pointer for the number held
    // may not.
    EXPECT_EQ(sipMsgGetHoldNum(nullptr, &cap), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgCreate(nullptr), sipRtn_InvalParam);
}

// A start as the program makes it: the store built, sized by its
// configuration, then the application's own names registered. None of it
// is growth under load, so none writes a grow notice; a slot the store
// takes on by itself when every one is held still does.
TEST(SipMsgStoreStart, AStartWritesNoGrowNotice)
{
    // The capture has to exist before the store is built, so that notices from construction count
    // too. That is why this test does not use the fixture, whose SetUp would build the store
    // first.
    ULogCapture log("sipmsg-start", kAllLev, kAllMod);
    SipMsgFactory* f = freshStore();
    ASSERT_NE(f, nullptr);
    // Adds 300 slots to the initial 10 and also makes 300 the step for later growth.
    ASSERT_EQ(sipMsgGrow(300), sipRtn_OK);
    ASSERT_EQ(sipMsgRegHeader(const_cast<xc8*>("X-Start-Test")), sipRtn_OK);
    ASSERT_EQ(sipMsgRegHeader(const_cast<xc8*>("X-Start-Test-2")), sipRtn_OK);
    EXPECT_EQ(log.count("element grow"), 0);
    EXPECT_EQ(log.count("mGrow : message table (10) => (310)"), 1);
    for (xui32 i = 0; i < f->mMsgUId->mMaxBucketNum; i++)
        ASSERT_GE(f->mMsgUId->mEntry[i]->mBase.mHeaderUId->mMaxBucketIndex, (xi32)f->mRegHeaderNum) << i;

    std::vector<SipMsgId> held;
    // One more than the 310 slots. The last creation finds none free and the table grows by the
    // step: 310 + 300 = 610.
    for (xui32 i = 0; i < 311; i++)
        held.push_back(create());
    EXPECT_EQ(log.count("MsgUId  element grow   (310) => (610)"), 1);
    // Slots added under load get header tables of full size when they are made, so there is no
    // second kind of notice.
    EXPECT_EQ(log.count("MsgHeaderUId  element grow"), 0);
    for (SipMsgId id : held)
        sipMsgDelete(id);
}

// sipMsgGrow does two things: it adds slots now and sets the step for growth on demand. With 0 it
// adds none and switches that growth off, so a full store refuses messages.
TEST_F(SipMsgStore, GrowSetsTheStepAndZeroStopsGrowth)
{
    ASSERT_EQ(sipMsgGrow(50), sipRtn_OK);
    xui32 hold = 99, cap = 0;
    ASSERT_EQ(sipMsgGetHoldNum(&hold, &cap), sipRtn_OK);
    EXPECT_EQ(hold, 0u);
    EXPECT_EQ(cap, 60u);
    EXPECT_EQ(f->mMsgUId->mGrowNum, 50u);
    // Every new slot is a ready message and brings its blocks: one small
    // each, one large per 16 and for each of the first four; and kept
    // records, one per 4 and for each of the first four.
    for (xui32 i = 0; i < cap; i++)
        EXPECT_NE(f->mMsgUId->mEntry[i]->mBase.mHeaderUId, nullptr);
    EXPECT_EQ(f->mBlocks.mCount(sipMsgBlock_Small), 60u);
    // 60 / 16 rounds down to 3, plus one for each of the first four slots, which makes 7.
    EXPECT_EQ(f->mBlocks.mCount(sipMsgBlock_Large), 4u + 3u);
    EXPECT_EQ(f->mBlocks.mFreeNum(sipMsgBlock_Small), 60u);
    EXPECT_EQ(f->mBlocks.mFreeNum(sipMsgBlock_Large), 7u);
    // 60 / 4 = 15, plus the four for the first slots, which makes 19. Nothing is in use yet, so
    // all are free.
    EXPECT_EQ(f->mKeptPool.mCount(0), 4u + 15u);
    EXPECT_EQ(f->mKeptPool.mFreeNum(0), 19u);

    // Capacity stays at 60, so the sixty creations below fill the store exactly and the one after
    // them must fail.
    ASSERT_EQ(sipMsgGrow(0), sipRtn_OK);
    for (xui32 i = 0; i < 60; i++)
        create();
    ULogCapture    log("sipmsg", kAllLev, kAllMod);
    ULogTallyClock clock;
    SipMsgId       id = 0;
    EXPECT_EQ(sipMsgCreate(&id), sipRtn_ResourceLimit);
    EXPECT_EQ(log.count("mCreate : messages refused for want of a free slot or block: 1 ("), 1) << log.text();
    // The highest id in use does not make a zero step fail.
    EXPECT_EQ(sipMsgGrow(0), sipRtn_OK);
    ASSERT_EQ(sipMsgGetHoldNum(&hold, &cap), sipRtn_OK);
    EXPECT_EQ(hold, 60u);
    EXPECT_EQ(cap, 60u);
}

// A lookup remembers its message in mCachedMsg. Deletion has to drop that, and later lookups of
// the id must fail. Deleting an id that is already free, or outside the table, still answers OK.
TEST_F(SipMsgStore, DeletedIdsAreNotFoundAndDeleteTwiceIsHarmless)
{
    SipMsgId a = create();
    SipMsgId b = create();
    SipMsg* m = nullptr;
    ASSERT_EQ(f->mFindMsg(a, &m), sipRtn_OK);
    EXPECT_EQ(f->mCachedMsg, m);
    EXPECT_EQ(m->mId, a);

    ULogCapture log("sipmsg", kAllLev, kAllMod);
    EXPECT_EQ(sipMsgDelete(a), sipRtn_OK);
    // A pointer left here would let the next lookup of the same id be answered with a released
    // message.
    EXPECT_EQ(f->mCachedMsg, nullptr);
    EXPECT_EQ(f->mFindMsg(a, &m), sipRtn_BadArg);
    // The failed lookup leaves its reason in errorData. The id is 1 because it was the first one
    // created in this store.
    EXPECT_STREQ(errorData.string, "entry(1) is Not Used");
    EXPECT_EQ(sipMsgDelete(a), sipRtn_OK);
    EXPECT_EQ(log.count("mDelete : release msgID(1) OK"), 1);
    EXPECT_EQ(log.count("mDelete : already msgID(1) is released"), 1);
    EXPECT_EQ(sipMsgDelete(999), sipRtn_OK);

    // 0 and 11 lie just outside the valid range of 1 to 10. A null err means that the text is not
    // checked. The last id is 2 plus 2^32, which a lookup cutting ids to 32 bits would take for 2.
    struct Miss {
        SipMsgId    id;
        const char* err;
    } misses[] = {{0, "Out of Range uid(0)/(1,10)"}, {11, "Out of Range uid(11)/(1,10)"}, {a, nullptr},
                  // Shares its low bits with a message in use.
                  {b + 0x100000000ull, nullptr}};
    for (const Miss& x : misses) {
        SCOPED_TRACE(x.id);
        EXPECT_EQ(f->mFindMsg(x.id, &m), sipRtn_BadArg);
        if (x.err != nullptr) {
            EXPECT_STREQ(errorData.string, x.err);
        }
    }
    EXPECT_EQ(f->mFindMsg(b, &m), sipRtn_OK);
    EXPECT_EQ(f->mFindMsg(b, nullptr), sipRtn_InvalParam);
}

// Fills a message by hand, deletes it, and brings its slot round again. Fields left over from the
// old message would point into memory that has been given back.
TEST_F(SipMsgStore, AReusedSlotComesBackEmpty)
{
    SipMsgId id = 0;
    SipMsg* m = nullptr;
    ASSERT_EQ(f->mCreate(&id, &m), sipRtn_OK);
    // Leave everything a message can hold behind, over a byte pattern.
    void* blk = m->mAlloc(20000);
    // 20000 bytes do not fit the 8152 data bytes of a small block, so the message must reach
    // beyond it. mMoreNum being 0 at the end shows that the extra was let go.
    ASSERT_NE(blk, nullptr);
    memset(blk, 0xA5, 20000);
    for (xui32 idx : {4u, 46u, 2u}) {
        SipMsgHeader* h = nullptr;
        ASSERT_TRUE(m->mHeaderUId->mPreISet((xi32)idx, &h));
        h->mCount = 1;
        // The entries are set directly, so the list of used indexes has to be kept in step by
        // hand.
        m->mUsedHeader[m->mUsedHeaderNum++] = idx;
    }
    m->mSipMessage = blk;
    m->mExtHdrList = blk;
    m->mBody.mValue = (xc8*)blk;
    m->mBody.mLength = 100;
    m->mGetTypeCache = 0x1F;
    // Zeroed so that the check of tv_sec below can pass only if the new creation sets the time.
    m->mStartTime = timeval{0, 0};
    ASSERT_EQ(sipMsgDelete(id), sipRtn_OK);

    // Round robin: the slot comes back after the nine others.
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(sipMsgDelete(create()), sipRtn_OK);
    SipMsg* again = nullptr;
    // The nine pairs above used ids 2 to 10, so the search wraps and gives id 1 again, with the
    // same message object.
    ASSERT_EQ(f->mCreate(&id, &again), sipRtn_OK);
    ASSERT_EQ(again, m);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(m->mId, 1u);
    EXPECT_EQ(m->mHeaderUId->mHoldBucket, 0u);
    EXPECT_EQ(m->mUsedHeaderNum, 0u);
    EXPECT_EQ(m->mSipMessage, nullptr);
    EXPECT_EQ(m->mExtHdrList, nullptr);
    EXPECT_EQ(m->mBody.mValue, nullptr);
    EXPECT_EQ(m->mBody.mLength, 0u);
    EXPECT_EQ(m->mGetTypeCache, 0u);
    EXPECT_EQ(genSlistGetDataSize(m->mSList), 0u);
    EXPECT_EQ(m->mMoreNum, 0u);
    EXPECT_NE(m->mStartTime.tv_sec, 0);
    // Creation also puts the new message in the cache, without any lookup before it.
    EXPECT_EQ(f->mCachedMsg, m);
}

TEST_F(SipMsgStore, ArenasOfTheWorkAreasAndOfBothBlockSizes)
{
    // 10 + 5 = 15 slots. That gives 15 small blocks, and 4 large ones: 15 / 16 rounds to 0, plus
    // one for each of the first four slots.
    ASSERT_EQ(sipMsgGrow(5), sipRtn_OK);
    std::vector<GenBlockId> small, large;
    // With step 0 the pools do not grow, so the two loops below run until the existing blocks are
    // gone and then end on id 0.
    for (xui32 c : {0u, 1u})
        f->mBlocks.mSetStep(c, 0);
    while (GenBlockId b = f->mTakeBlockOf(sipMsgBlock_Small))
        small.push_back(b);
    while (GenBlockId b = f->mTakeBlockOf(sipMsgBlock_Large))
        large.push_back(b);
    EXPECT_EQ(small.size(), 15u);
    EXPECT_EQ(large.size(), 4u);
    // No pointer records: nothing moves an arena, and a list of any length
    // needs none.
    struct Want {
        // The data area is the arena size less 40 bytes: 32768 gives 32728 and 8192 gives 8152.
        xui32 size, ptrs, data;
    } work{SIP_MSG_WORK_LEN, 0, SIP_MSG_WORK_LEN - 40}, big{32768, 0, 32728}, little{8192, 0, 8152};
    // The three work areas belong to the store itself and are ready to use, whereas a block has to
    // be opened through its id first.
    std::vector<std::pair<xc8*, Want>> arenas = {
        {f->mSList, work}, {f->mSList4Dec, work}, {f->mSList4Msg, work}};
    for (GenBlockId b : small)
        arenas.push_back({f->mOpenArena(b), little});
    for (GenBlockId b : large)
        arenas.push_back({f->mOpenArena(b), big});
    for (auto& [a, w] : arenas) {
        ASSERT_NE(a, nullptr);
        GenSlistPrim* p = reinterpret_cast<GenSlistPrim*>(a);
        EXPECT_EQ(p->mBuffSize, w.size);
        EXPECT_EQ(p->mNumOfPtr, w.ptrs);
        EXPECT_EQ(p->mTotSlistSize, w.data);
    }
    // The highest number in use at once: all 15 small blocks were out together.
    EXPECT_EQ(f->mBlocks.mHighUsed(sipMsgBlock_Small), 15u);
    // Blocks go back by id, not by arena pointer. The free counts below must match what was taken.
    for (GenBlockId b : small)
        f->mBlocks.mGive(b);
    for (GenBlockId b : large)
        f->mBlocks.mGive(b);
    EXPECT_EQ(f->mBlocks.mFreeNum(sipMsgBlock_Small), 15u);
    EXPECT_EQ(f->mBlocks.mFreeNum(sipMsgBlock_Large), 4u);
}

#if defined(SIP_TEST_ASAN)
// In the sanitizer build a message's arena is readable only as far as it
// was handed out, and nothing of a deleted message is.
TEST_F(SipMsgStore, TheSanitizerSeesPastAnArenaPieceAndADeletedMessage)
{
    SipMsgId id = 0;
    SipMsg*  m = nullptr;
    ASSERT_EQ(f->mCreate(&id, &m), sipRtn_OK);
    // The 20 bytes asked for are rounded up to 24, so a + 23 is the last readable byte and a + 24
    // the first poisoned one.
    xc8* a = static_cast<xc8*>(m->mAlloc(20));
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(__asan_address_is_poisoned(a));
    EXPECT_FALSE(__asan_address_is_poisoned(a + 23));
    EXPECT_TRUE(__asan_address_is_poisoned(a + 24));
    // A piece that needs a further block.
    xc8* b = static_cast<xc8*>(m->mAlloc(7000));
    // The first 7000 bytes still fit behind the 24 in a small block of 8152, these do not: 24 +
    // 14000 = 14024. They go into a further block, counted in mMoreNum.
    xc8* c = static_cast<xc8*>(m->mAlloc(7000));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(m->mMoreNum, 1u);
    EXPECT_FALSE(__asan_address_is_poisoned(c + 6999));
    // 7000 is a multiple of 8, so nothing is added by rounding and poison starts right behind the
    // piece.
    EXPECT_TRUE(__asan_address_is_poisoned(c + 7000));
    ASSERT_EQ(sipMsgDelete(id), sipRtn_OK);
    // a and b lie in the first block and c in the further one, so this covers both kinds of block
    // after deletion.
    for (const xc8* p : {a, b, c})
        EXPECT_TRUE(__asan_address_is_poisoned(p));
}
#endif

// Builds a message by hand, with two registered headers and two unregistered ones, then reads the
// dump. Masking must apply to both lists, and must hide a whole value or just one parameter
// depending on the header.
TEST_F(SipMsgStore, DebugDumpMasksSecrets)
{
    SipMsgId id = 0;
    SipMsg* m = nullptr;
    ASSERT_EQ(f->mCreate(&id, &m), sipRtn_OK);
    // The indexes are those of the registry, 12 for "Authorization" and 46 for "Supported",
    // because the dump is expected to print the index as the key.
    struct Hdr {
        xui32       idx;
        const char* name;
        const char* value;
    } hdrs[] = {{12, "Authorization", "Digest username=\"bob\", response=\"0123456789abcdef\""},
                {46, "Supported", "timer;ik=secretkey"}};
    for (const Hdr& h : hdrs) {
        SipMsgHeader* slot = nullptr;
        ASSERT_TRUE(m->mHeaderUId->mPreISet((xi32)h.idx, &slot));
        // The value node and its text both come from the message's own arena, so they go away with
        // the message and need no freeing here.
        auto* c = static_cast<SipMsgHdrValueCons*>(genSlistNextPtr(m->mSList, sizeof(SipMsgHdrValueCons)));
        xc8* text = static_cast<xc8*>(genSlistNextPtr(m->mSList, (xui32)strlen(h.value) + 1));
        strcpy(text, h.value);
        *c = SipMsgHdrValueCons{nullptr, nullptr, {text, (xui32)strlen(text)}};
        *slot = SipMsgHeader{const_cast<xc8*>(h.name), 1, c, c, 0};
        // An entry set in mHeaderUId is also listed here, the same pairing as in the reuse test
        // above.
        m->mUsedHeader[m->mUsedHeaderNum++] = h.idx;
    }
    // Unregistered headers, one without value.
    xc8 extName[] = "X-Keys";
    // 14 characters, the length given in the list entry below.
    xc8 extValue[] = "a;ck=cipherkey";
    xc8 bareName[] = "X-Bare";
    auto* bare = static_cast<FS_ExtHdrList_*>(genSlistNextPtr(m->mSList, sizeof(FS_ExtHdrList_)));
    auto* ext = static_cast<FS_ExtHdrList_*>(genSlistNextPtr(m->mSList, sizeof(FS_ExtHdrList_)));
    *bare = FS_ExtHdrList_{nullptr, FS_ExtHdr{0, bareName, {0, nullptr}}};
    *ext = FS_ExtHdrList_{bare, FS_ExtHdr{FS_ExtHdr_mHdrValue_present, extName, {14, extValue}}};
    // The list starts at ext, which links to bare, so the dump meets a header with a value and one
    // without.
    m->mExtHdrList = ext;
    ULogCapture log("sipmsg", LOG_DEB3, MOD_LIBPSM);
    m->mDebug();
    EXPECT_TRUE(log.has("[MSG DEBUG] ID(1)")) << log.text();
    EXPECT_TRUE(log.has("[MSG DEBUG] Header(Authorization) Count(1) key(12)"));
    EXPECT_TRUE(log.has("[MSG DEBUG] Authorization : ****"));
    // Just the value of ik is hidden and the rest stays readable, unlike "Authorization", where
    // the whole value is replaced.
    EXPECT_TRUE(log.has("[MSG DEBUG] Supported : timer;ik=****"));
    // Finding the masked line is not enough: the secret could still appear in another line of the
    // dump.
    EXPECT_FALSE(log.has("0123456789abcdef"));
    EXPECT_FALSE(log.has("secretkey"));
    EXPECT_TRUE(log.has("[MSG_DEBUG] X-Keys : a;ck=****"));
    EXPECT_FALSE(log.has("cipherkey"));
    // The line break in the expected text proves that nothing follows the colon when the value is
    // absent.
    EXPECT_TRUE(log.has("[MSG_DEBUG] X-Bare :\n"));
    EXPECT_TRUE(log.has("[MSG_DEBUG] Body : 0"));
}

// The store's codec state logs an undecodable message without its secrets.
TEST_F(SipMsgStore, DecodeFailureLineMasksSecrets)
{
    // The text repeats Call-ID and carries an Authorization header after it, so the failure line
    // has a secret to hide.
    std::string in = "REGISTER sip:home.net SIP/2.0\r\nCall-ID: a\r\nCall-ID: b\r\n"
                     "Authorization: Digest username=\"bob\", response=\"0123456789abcdef\"\r\n\r\n";
    // A writable copy without a terminator; the decoder is told the length.
    std::vector<xc8> text(in.begin(), in.end());
    SipMsgId id = 0;
    SipMsg*  m = nullptr;
    ASSERT_EQ(f->mCreate(&id, &m), sipRtn_OK);
    void* out = nullptr;
    ULogCapture log("sipmsg", AP_LOG_DEC_FAIL, MOD_APP);
    // Decoding uses the message's own arena, so deleting the message is all the clean-up the test
    // needs.
    EXPECT_FALSE(apGlbDecode(f->mApGlb, FS_SipMessage_PDU, text.data(), (xui16)text.size(), m->mSList, &out));
    EXPECT_TRUE(log.has("ERROR:DecodePDU(0)")) << log.text();
    EXPECT_TRUE(log.has("Authorization: ****")) << log.text();
    EXPECT_FALSE(log.has("0123456789abcdef")) << log.text();
    EXPECT_EQ(f->mDelete(id), sipRtn_OK);
}

// Creation, lookup, deletion and lookups by name reach no heap once the
// slots exist.
TEST_F(SipMsgStore, NoHeapAllocationAfterWarmUp)
{
    std::vector<SipMsgId> held;
    for (int i = 0; i < 10; i++)
        held.push_back(create());
    // The eleventh message forces the growth to 20 slots before counting starts. Once it is
    // deleted, ten free slots are left for the loop.
    SipMsgId extra = create();   // grows the table once
    sipMsgDelete(extra);
    xc8 names[][24] = {"Via", "v", "Call-ID", "P-Asserted-Identity", "Feature-Caps"};
    unsigned int lev = g_logLev;
    // Switches logging off so that it cannot add to the count. The level is restored only after
    // the second reading.
    g_logLev = 0;
    long before = uTestAllocs();
    // 200 rounds over ten free slots hand out each free id 20 times, so reuse of slots is measured
    // as well as first use.
    for (int round = 0; round < 200; round++) {
        SipMsgId id = 0;
        SipMsg* m = nullptr;
        ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
        ASSERT_EQ(f->mFindMsg(id, &m), sipRtn_OK);
        // Looks up a different message from the one just created, so the cached pointer cannot
        // answer both lookups.
        ASSERT_EQ(f->mFindMsg(held[round % 10], &m), sipRtn_OK);
        ASSERT_EQ(sipMsgDelete(id), sipRtn_OK);
        for (auto& n : names) {
            SipMsgHeaderKey* k = nullptr;
            ASSERT_EQ(sipMsgUtilHeaderToKey(f->mHeaderTable, n, &k), sipRtn_OK);
            ASSERT_EQ(f->mFindFoldedKey(n, (xui32)strlen(n), &k), sipRtn_OK);
        }
    }
    // Read before the log level and the checks that follow, so that nothing outside the loop is
    // counted.
    long after = uTestAllocs();
    g_logLev = lev;
    EXPECT_EQ(after - before, 0);
}

} // namespace
