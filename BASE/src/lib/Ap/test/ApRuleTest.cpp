// Helpers of hand-written grammar rules: arena records, the literal pool and
// the bounded trace writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BASE/Ap/ApRule.h"
#include "BASE/Gen/GenSlist.h"

using namespace std::literals;

namespace {

struct Node {
    Node* next;
    xc8*  name;
};

// A state as a driver leaves it before a rule runs, over the arena.
ApGlb* prepared(std::vector<xc8>& arena, xui32 numOfPtr)
{
    EXPECT_TRUE(genSlistInit(arena.data(), (xui32)arena.size(), numOfPtr));
    static ApGlb g;
    memset(&g, 0, sizeof(g));
    g.mSList = arena.data();
    g.mPDUOffset = (xui16)genSlistGetOffset(arena.data());
    g.mErrNo = apErr_NOMATCH;
    g.mErrPtr = g.mErrMsg;
    return &g;
}

// Fields of a 128 KiB arena past 64 KiB are recorded where they are, so a
// copy re-pointed through the records reads the same.
TEST(ApRuleAlloc, FieldsPast64KiBAreRecordedAtTheirOffsets)
{
    std::vector<xc8> arena(131072);
    ApGlb* g = prepared(arena, 64);
    ASSERT_NE(genSlistNextPtr(arena.data(), 70000), nullptr);   // earlier records
    Node* head = static_cast<Node*>(genSlistNextPtr(arena.data(), sizeof(Node)));
    ASSERT_NE(head, nullptr);
    head->next = nullptr;
    Node* second = static_cast<Node*>(apAlloc(g, &head->next, sizeof(Node)));
    ASSERT_NE(second, nullptr);
    second->next = nullptr;
    const xuc8 text[] = "far away";
    ASSERT_EQ(apCopy(g, &second->name, text, 8), 0);
    head->name = nullptr;
    ASSERT_EQ(apCopy(g, &head->name, text, 3), 0);

    std::vector<xc8> copy(arena);
    memset(arena.data(), 0x5a, arena.size());   // the original is gone
    ASSERT_NE(genSlistModifyOffset(copy.data(), (xui32)copy.size(), uTrue), nullptr);
    const Node* h = reinterpret_cast<const Node*>(reinterpret_cast<const xc8*>(head) - arena.data() + copy.data());
    ASSERT_GE(reinterpret_cast<const xc8*>(h->next), copy.data());
    ASSERT_LT(reinterpret_cast<const xc8*>(h->next), copy.data() + copy.size());
    EXPECT_STREQ(h->name, "far");
    EXPECT_STREQ(h->next->name, "far away");
}

// An arena made without pointer records still hands out blocks.
TEST(ApRuleAlloc, ArenaWithoutRecordsHandsOutBlocks)
{
    std::vector<xc8> arena(1024);
    ApGlb* g = prepared(arena, 0);
    Node* n = static_cast<Node*>(genSlistNextPtr(arena.data(), sizeof(Node)));
    ASSERT_NE(n, nullptr);
    const xuc8 text[] = "abc";
    ASSERT_EQ(apCopy(g, &n->name, text, 3), 0);
    EXPECT_STREQ(n->name, "abc");
    xui16 len = 0;
    xc8* span = nullptr;
    ASSERT_EQ(apCopySpan(g, &len, &span, text, 2), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(std::string(span, 2), "ab");

    // full: error 20
    EXPECT_EQ(apAlloc(g, &n->next, 4096), nullptr);
    EXPECT_EQ(g->mErrNo, apErr_ARENAFULL);
    EXPECT_TRUE(apFatal(g));
}

constexpr std::string_view kItems[] = {""sv, "ab"sv, "\r\n"sv, "\\\0"sv};
static_assert(apCutPoolSize(kItems) == 4 + 0 + 2 + 2 + 2);
constexpr auto kPool = apCutPoolBuild<10>(kItems);
static_assert(kPool.pos[3] == 7 && kPool.v[7] == 2 && kPool.v[8] == '\\' && kPool.v[9] == '\0');

TEST(ApRulePut, PiecesAreWrittenWholeOrNotAtAll)
{
    std::vector<xc8> arena(1024);
    ApGlb* g = prepared(arena, 0);
    xc8 out[5];
    g->mEncStr = g->mEncPtr = out;
    g->mEncEnd = out + sizeof(out);
    EXPECT_TRUE(apPutCut(g, kPool, 1));
    EXPECT_TRUE(apPutCut(g, kPool, 3));
    EXPECT_FALSE(apPutCut(g, kPool, 2));   // one byte left
    EXPECT_EQ(g->mEncPtr - out, 4);
    EXPECT_STREQ(g->mErrMsg, "[Buffer Space too small] ");
    EXPECT_EQ(g->mErrNo, apErr_NOSPACE);
    EXPECT_EQ(apEncEnd(g), 0);
    EXPECT_EQ(std::string(out, 5), "ab\\\0\0"s);
}

TEST(ApRuleTrace, ByteLinesInTextAndHex)
{
    std::vector<xc8> arena(1024);
    ApGlb* g = prepared(arena, 0);
    xc8 trc[64];
    g->mTrcStr = g->mTrcPtr = trc;
    g->mTrcEnd = trc + sizeof(trc);
    g->mIsOctetPrintStr = uTrue;
    ASSERT_TRUE(apTrcOctets(g, 2, "mText", "A\nB", 3));
    g->mIsOctetPrintStr = uFalse;
    ASSERT_TRUE(apTrcOctets(g, 2, "mText", "AB", 2));
    EXPECT_EQ(std::string(trc, (size_t)(g->mTrcPtr - trc)), "  mText 'A\nB'\n  mText '4142'H\n");
    // a line that does not fit leaves nothing of itself
    g->mTrcEnd = g->mTrcPtr + 14;
    xc8* before = g->mTrcPtr;
    EXPECT_FALSE(apTrcOctets(g, 2, "mText", "AB", 2));
    EXPECT_EQ(g->mTrcPtr, before);
    EXPECT_STREQ(g->mErrMsg, "[Trace Space too small] ");
}

}  // namespace
