// Helpers of hand-written grammar rules: arena records, the literal pool,
// the bounded trace writes and the word-at-a-time scans.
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

// The quoted-text scan one octet at a time, as the grammar defines it.
const xuc8* quotedScanByOctet(const xuc8* p, const xuc8* end)
{
    while (p < end) {
        if (*p == '\\') {
            if (p + 1 >= end || !apIsPairOctet(p[1]))
                break;
            p += 2;
        } else if (apIsQdOctet(*p)) {
            ++p;
        } else {
            break;
        }
    }
    return p;
}

// Each octet value at each place of the first words, alone or after a
// backslash, with the input ending on it, just after it or further on:
// the word-wise scan stops where the octet-wise one does. The inputs have
// their exact size, so a read past the end is a sanitizer report.
TEST(ApRuleScan, QuotedTextStopsWhereTheOctetScanStops)
{
    for (unsigned c = 0; c < 256; ++c) {
        for (size_t at = 0; at < 18; ++at) {
            for (bool pair : {false, true}) {
                for (size_t len : {at + 1, at + 2, at + 3, (size_t)27}) {
                    std::vector<xuc8> in(len, 'q');
                    if (pair && at + 1 < len) {
                        in[at] = '\\';
                        in[at + 1] = (xuc8)c;
                    } else {
                        in[at] = (xuc8)c;
                    }
                    const xuc8* b = in.data();
                    ASSERT_EQ(apQuotedScan(b, b + len) - b, quotedScanByOctet(b, b + len) - b)
                        << "octet " << c << " at " << at << " pair " << pair << " length " << len;
                }
            }
        }
    }
}

// A literal of up to eight octets, compared as a word when the input has
// eight octets left, matches where the octet-wise comparison does: each
// octet value in each place, with room for a word and without.
template <xui32 N>
void literalAsOctetWise(const char (&lit)[N])
{
    constexpr xui32 n = N - 1;
    static ApGlb g;
    for (unsigned c = 0; c < 256; ++c) {
        for (xui32 at = 0; at < n; ++at) {
            for (size_t len : {(size_t)n, (size_t)n + 1, (size_t)n + 8}) {
                std::vector<xuc8> in(len, '=');
                memcpy(in.data(), lit, n);
                in[at] = (xuc8)c;
                memset(&g, 0, sizeof(g));
                g.mInPtr = in.data();
                g.mEndPtr = in.data() + len;
                const bool byOctet = apLitCase(&g, lit, n);
                const xuc8* after = g.mInPtr;
                g.mInPtr = in.data();
                ASSERT_EQ(apLitCase(&g, lit), byOctet) << lit << " octet " << c << " at " << at << " length " << len;
                ASSERT_EQ(g.mInPtr, after);
            }
        }
    }
}

TEST(ApRuleLit, CaseBlindWordMatchesWhereTheOctetsMatch)
{
    literalAsOctetWise("q");
    literalAsOctetWise("md5");
    literalAsOctetWise("z@[`{");
    literalAsOctetWise("auth-int");
    literalAsOctetWise("username");
    literalAsOctetWise("akav1-md5");
}

}  // namespace
