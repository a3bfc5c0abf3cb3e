/*
 * Checks an allocator that hands out blocks front to back from one caller-supplied buffer. The
 * buffer begins with a 40-byte header, followed by a table of 4-byte offsets and then the data
 * area. The offsets name pointer fields inside that area, so that after a byte copy
 * genSlistModifyOffset can make those fields point into the copy. Buf supplies the memory, and
 * refusals are read from the shared errorData.string, which is cleared before the call whose text
 * is compared.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BASE/Gen/GenSlist.h"

namespace {

// Heap buffer of exactly the given size, so that the sanitizer sees any
// byte touched beyond it; 8-aligned like every real owner's buffer.
struct Buf {
    // The storage is counted in 8-byte words, so 47 bytes take (47 + 7) / 8 = 6 words, while only
    // the n requested bytes get the fill.
    explicit Buf(size_t n, unsigned char fill = 0xAB) : size(n), mem(new uint64_t[(n + 7) / 8])
    {
        memset(mem.get(), fill, n);
    }
    xc8* p() { return reinterpret_cast<xc8*>(mem.get()); }
    GenSlistPrim* prim() { return reinterpret_cast<GenSlistPrim*>(mem.get()); }
    size_t                      size;
    std::unique_ptr<uint64_t[]> mem;
};

std::string err()
{
    return errorData.string;
}

// Without this, a text left by an earlier call could satisfy the next check.
void clearErr()
{
    errorData.string[0] = '\0';
}

} // namespace

// The header takes 40 + 4 * numOfPtr bytes, and the rest is rounded down to a multiple of 8: 100
// bytes with 3 entries give a header of 52 and an area of 48. At least 8 bytes must remain. The
// first number of a refusal is the size less the header and those 8 bytes, as in 47 - 40 - 8 = -1.
TEST(GenSlist, InitLaysOutHeaderAndDataArea)
{
    struct {
        xui32       buffSize, numOfPtr;
        bool        ok;
        xui32       hdr, tot;
        const char* text;
    } cases[] = {
        {47, 0, false, 0, 0, "Invalid size(-1/47/40) for genSlistInit()\n"},
        {48, 0, true, 40, 8, nullptr},
        {55, 0, true, 40, 8, nullptr},
        {32768, 0, true, 40, 32728, nullptr},
        {32768, 128, true, 552, 32216, nullptr},
        {559, 128, false, 0, 0, "Invalid size(-1/559/552) for genSlistInit()\n"},
        {20, 0, false, 0, 0, "Invalid size(-28/20/40) for genSlistInit()\n"},
        {100, 3, true, 52, 48, nullptr},
    };
    for (const auto& c : cases) {
        Buf b(c.buffSize);
        clearErr();
        ASSERT_EQ(genSlistInit(b.p(), c.buffSize, c.numOfPtr), c.ok ? uTrue : uFalse) << c.buffSize;
        if (!c.ok) {
            EXPECT_EQ(err(), c.text);
            continue;
        }
        GenSlistPrim* p = b.prim();
        EXPECT_EQ(p->mBuffAddr, b.p());
        EXPECT_EQ(p->mBuffSize, c.buffSize);
        EXPECT_EQ(p->mSlistOffset, c.hdr);
        // mCurOffset counts from the start of the buffer, so it begins at the header size;
        // genSlistGetOffset counts from the data area instead.
        EXPECT_EQ(p->mCurOffset, c.hdr);
        EXPECT_EQ(p->mTotSlistSize, c.tot);
        EXPECT_EQ(p->mFreeSlistSize, c.tot);
        EXPECT_EQ(p->mNumOfPtr, c.numOfPtr);
        EXPECT_EQ(p->mNumOfUsedPtr, 0u);
        EXPECT_EQ(p->mIsValid, uTrue);
        EXPECT_EQ(genSlistGetHdrSize(b.p()), c.hdr);
        EXPECT_EQ(genSlistGetUsedSize(b.p()), c.hdr);
        EXPECT_EQ(genSlistGetDataPtr(b.p(), 0), b.p() + c.hdr);
    }
}

TEST(GenSlist, BlocksAreRoundedAndNeverOverrunTheArea)
{
    Buf b(40 + 64);
    ASSERT_EQ(genSlistInit(b.p(), 104, 0), uTrue);
    xc8* data = b.p() + 40;

    // A request of 0 returns the current position without moving it, so the next block starts
    // there too.
    EXPECT_EQ(genSlistNextPtr(b.p(), 0), data);
    EXPECT_EQ(genSlistNextPtr(b.p(), 13), data);
    EXPECT_EQ(genSlistGetOffset(b.p()), 16u);
    EXPECT_EQ(genSlistGetDataSize(b.p()), 16u);
    EXPECT_EQ(genSlistNextPtr(b.p(), 8), data + 16);
    EXPECT_EQ(genSlistNextPtr(b.p(), 40), data + 24); // exact fit
    EXPECT_EQ(b.prim()->mFreeSlistSize, 0u);

    clearErr();
    EXPECT_EQ(genSlistNextPtr(b.p(), 1), nullptr);
    EXPECT_EQ(err(), "Invalid size(1/8/0) for gSNextPtr()\n");
    // Adding 7 to 0xFFFFFFFF in 32 bits would wrap to 6 and then round down to 0, a size that
    // would seem to fit even a full area.
    EXPECT_EQ(genSlistNextPtr(b.p(), 0xFFFFFFFFu), nullptr); // no wrap in rounding
    EXPECT_EQ(genSlistNextPtr(b.p(), 0), data + 64);
    EXPECT_EQ(b.prim()->mCurOffset, 104u);

    // The allocator never writes into the data area.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(static_cast<unsigned char>(data[i]), 0xAB) << i;

    genSlistClean(b.p());
    EXPECT_EQ(genSlistGetOffset(b.p()), 0u);
    EXPECT_EQ(genSlistNextPtr(b.p(), 1), data);
}

// This variant takes the exact byte count: 3 bytes put the next block at 40 + 3 = 43, and 3 + 5
// leave 8 of the 16 bytes free. The refused 9 moves nothing.
TEST(GenSlist, UnroundedBlocksLeaveTheGrid)
{
    Buf b(40 + 16);
    ASSERT_EQ(genSlistInit(b.p(), 56, 0), uTrue);
    EXPECT_EQ(genSlistNextPtrNoChkAlign(b.p(), 3), b.p() + 40);
    EXPECT_EQ(genSlistNextPtrNoChkAlign(b.p(), 5), b.p() + 43);
    EXPECT_EQ(b.prim()->mFreeSlistSize, 8u);
    clearErr();
    EXPECT_EQ(genSlistNextPtrNoChkAlign(b.p(), 9), nullptr);
    EXPECT_EQ(err(), "Invalid size(9/8) for gSNextPtrNoChkAlign()\n");
    EXPECT_EQ(b.prim()->mCurOffset, 48u);
}

// The third argument of the longer genSlistNextPtr is the data-area offset of a pointer field to
// record, not the place of the returned block. Entry and block go together: if either cannot be
// had, neither is taken.
TEST(GenSlist, RecordingAllocationRecordsAndAllocatesTogether)
{
    Buf b(40 + 4 * 2 + 64);
    ASSERT_EQ(genSlistInit(b.p(), 112, 2), uTrue);
    GenSlistPrim* p = b.prim();
    const xui32*  tbl = reinterpret_cast<const xui32*>(b.p() + 40);
    xc8*          data = b.p() + 48;
    ASSERT_EQ(p->mTotSlistSize, 64u);

    // Refused offsets hand nothing out.
    struct {
        // A field takes 8 bytes and must lie inside the 64-byte area: 4 is inside but no multiple
        // of 8, 64 starts past the end, and 60 would reach to 68.
        xui32       offset;
        const char* text;
    } refused[] = {
        {4, "Invalid offset(4/64/8)\n"},
        {64, "Invalid offset(64/64/8)\n"},
        {60, "Invalid offset(60/64/8)\n"},
    };
    for (const auto& r : refused) {
        clearErr();
        EXPECT_EQ(genSlistNextPtr(b.p(), 8, r.offset, uFalse), nullptr);
        EXPECT_EQ(err(), r.text);
        EXPECT_EQ(p->mCurOffset, 48u);
        EXPECT_EQ(p->mNumOfUsedPtr, 0u);
    }

    // A block that does not fit records nothing.
    clearErr();
    EXPECT_EQ(genSlistNextPtr(b.p(), 72, 0, uFalse), nullptr);
    EXPECT_EQ(err(), "Invalid size(72/72/64) for gSNextPtr()\n");
    EXPECT_EQ(p->mNumOfUsedPtr, 0u);

    EXPECT_EQ(genSlistNextPtr(b.p(), 8, 56, uFalse), data); // last 8 bytes: accepted
    EXPECT_EQ(genSlistNextPtr(b.p(), 8, 0, uTrue), data + 8);
    ASSERT_EQ(p->mNumOfUsedPtr, 2u);
    EXPECT_EQ(tbl[0], 56u);
    EXPECT_EQ(tbl[1], 0u);

    // Full table: a known offset still passes with isCheck, a new one not.
    EXPECT_EQ(genSlistNextPtr(b.p(), 8, 56, uTrue), data + 16);
    EXPECT_EQ(p->mNumOfUsedPtr, 2u);
    clearErr();
    EXPECT_EQ(genSlistNextPtr(b.p(), 8, 56, uFalse), nullptr);
    EXPECT_EQ(err(), "Invalid NumOfPtr(2/2)\n");
    EXPECT_EQ(genSlistAddOffset(p, 8), uFalse);
    EXPECT_EQ(p->mCurOffset, 72u);

    // Without isCheck the same offset takes a second entry.
    ASSERT_EQ(genSlistDelOffset(b.p()), uTrue);
    EXPECT_EQ(genSlistNextPtr(b.p(), 8, 56, uFalse), data + 24);
    EXPECT_EQ(tbl[1], 56u);

    ASSERT_EQ(genSlistDelOffset(b.p()), uTrue);
    ASSERT_EQ(genSlistDelOffset(b.p()), uTrue);
    clearErr();
    EXPECT_EQ(genSlistDelOffset(b.p()), uFalse);
    EXPECT_EQ(err(), "Invalid NumOfUsedPtr(0)\n");

    // Cleaning must drop the entries with the blocks, or a later relocation would adjust fields
    // that no longer hold pointers.
    EXPECT_EQ(genSlistAddOffset(p, 16), uTrue);
    genSlistClean(b.p());
    EXPECT_EQ(p->mNumOfUsedPtr, 0u);
    EXPECT_EQ(genSlistNextPtr(b.p(), 1), data);
}

// The check works from the mBuffAddr stored in the header, not from the buffer address passed in.
// A plain byte copy keeps the old value, so the copy accepts addresses in a and refuses its own.
TEST(GenSlist, ValidityUsesTheRecordedAddress)
{
    Buf a(200), copy(200);
    ASSERT_EQ(genSlistInit(a.p(), 200, 0), uTrue);
    memcpy(copy.p(), a.p(), 200);

    struct {
        xc8* addr;
        bool ok;
    } cases[] = {
        {a.p(), false},
        {a.p() + 39, false},
        {a.p() + 40, true},
        {a.p() + 200, true}, // one past the end is accepted
        {a.p() + 201, false},
        {copy.p() + 100, false}, // the copy still names the original
    };
    for (const auto& c : cases)
        EXPECT_EQ(genSlistChkValidity(copy.p(), c.addr), c.ok ? uTrue : uFalse) << (c.addr - a.p());

    clearErr();
    genSlistChkValidity(a.p(), a.p() + 8);
    EXPECT_EQ(err().rfind("Invalid pData(0x", 0), 0u);
    EXPECT_NE(err().find("), mSlistOffset(40), mBuffSize(200)"), std::string::npos);
    clearErr();
    EXPECT_EQ(genSlistChkValidity(a.p(), nullptr), uFalse);
    EXPECT_NE(err().find("for genSlistChkValidity()\n"), std::string::npos);
}

namespace {

// A small decoded record: a chain of nodes whose pointer fields are recorded.
struct Node {
    Node* next;
    char* text;
};

// Builds three nodes with texts in b and returns the data-area offset of the
// first node.
xui32 buildChain(xc8* buff)
{
    // With 8-byte pointers a node takes 16 bytes and its text 6, rounded to 8, so the nodes lie at
    // 0, 24 and 48. Five fields are recorded: the texts at 8, 32 and 56 and the next fields at 0
    // and 24. The last next stays null and needs no entry.
    xui32 first = genSlistGetOffset(buff);
    Node* prev = nullptr;
    xui32 prevOff = 0;
    for (int i = 0; i < 3; ++i) {
        // The offset has to be read before the allocation moves it, because fields are recorded by
        // offset and not by address.
        xui32 off = genSlistGetOffset(buff);
        Node* n = static_cast<Node*>(genSlistNextPtr(buff, sizeof(Node)));
        n->next = nullptr;
        n->text = static_cast<char*>(
            genSlistNextPtr(buff, 6, off + static_cast<xui32>(offsetof(Node, text)), uFalse));
        snprintf(n->text, 6, "node%d", i);
        if (prev != nullptr) {
            genSlistAddOffset(reinterpret_cast<GenSlistPrim*>(buff),
                              prevOff + static_cast<xui32>(offsetof(Node, next)));
            prev->next = n;
        }
        prev = n;
        prevOff = off;
    }
    return first;
}

// Walks the chain from its offset. The source buffer is still alive in the callers, so a pointer
// left unadjusted would read the right text from the wrong buffer; the range check on each node
// and text catches that.
void expectChainIn(xc8* buff, xui32 first, size_t size)
{
    Node* n = static_cast<Node*>(genSlistGetDataPtr(buff, first));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(n, nullptr);
        for (const void* q : {static_cast<const void*>(n), static_cast<const void*>(n->text)}) {
            EXPECT_GE(q, static_cast<const void*>(buff));
            EXPECT_LT(q, static_cast<const void*>(buff + size));
        }
        EXPECT_EQ(std::string(n->text), "node" + std::to_string(i));
        n = n->next;
    }
    EXPECT_EQ(n, nullptr);
}

} // namespace

TEST(GenSlist, RelocationRepointsEveryRecordedFieldIntoTheCopy)
{
    for (xui32 numOfPtr : {128u, 6u}) {
        Buf a(1024);
        ASSERT_EQ(genSlistInit(a.p(), 1024, numOfPtr), uTrue);
        xui32 first = buildChain(a.p());
        xui32 used = genSlistGetUsedSize(a.p());
        xui32 oldTot = a.prim()->mTotSlistSize, oldFree = a.prim()->mFreeSlistSize;

        Buf big(2048);
        // Only the used part is copied: header, table and blocks. The copied header still holds
        // the address of a, which the relocation needs to work out how far the pointers have to
        // move.
        memcpy(big.p(), a.p(), used);
        xc8* data = static_cast<xc8*>(genSlistModifyOffset(big.p(), 2048, uFalse));
        ASSERT_EQ(data, big.p() + a.prim()->mSlistOffset) << numOfPtr;
        EXPECT_EQ(big.prim()->mBuffAddr, big.p());
        EXPECT_EQ(big.prim()->mBuffSize, 2048u);
        EXPECT_EQ(big.prim()->mTotSlistSize - oldTot, big.prim()->mFreeSlistSize - oldFree);
        EXPECT_EQ(big.prim()->mCurOffset, used);
        expectChainIn(big.p(), first, 2048);
        expectChainIn(a.p(), first, 1024); // the source is untouched

        // Too short for the used part: refused, the copy stays as it was.
        Buf small(used - 1);
        memcpy(small.p(), a.p(), used - 1);
        // The snapshot includes the header, because a refused copy must keep its old mBuffAddr to
        // be relocatable later.
        std::vector<char> before(small.p(), small.p() + small.size);
        clearErr();
        EXPECT_EQ(genSlistModifyOffset(small.p(), used - 1, uTrue), nullptr);
        EXPECT_EQ(err(), "Invalid size(" + std::to_string(used) + "/" + std::to_string(used - 1) +
                             ") for gSModifyOffset()\n");
        EXPECT_EQ(memcmp(before.data(), small.p(), small.size), 0);
    }
}

TEST(GenSlist, RelocationMovesFieldsOffThe8ByteGrid)
{
    // An odd entry count puts the data area, and so every field, 4 bytes off
    // the grid of the buffer.
    Buf a(256);
    ASSERT_EQ(genSlistInit(a.p(), 256, 3), uTrue);
    ASSERT_EQ(a.prim()->mSlistOffset, 52u);
    xc8* field = static_cast<xc8*>(genSlistNextPtr(a.p(), 8, 0, uFalse));
    xc8* target = static_cast<xc8*>(genSlistNextPtr(a.p(), 8));
    // The field lies at 52, which is not a multiple of 8, so the pointer is moved in and out by
    // memcpy and not through a misaligned xc8* access.
    memcpy(field, &target, sizeof(target));

    Buf copy(256);
    memcpy(copy.p(), a.p(), 256);
    ASSERT_EQ(genSlistModifyOffset(copy.p(), 256, uTrue), copy.p() + 52);
    xc8* moved;
    memcpy(&moved, copy.p() + 52, sizeof(moved));
    EXPECT_EQ(moved, copy.p() + (target - a.p()));
}

// The header is 64 bytes and the chain takes 72, so used is 136, and the copy has 144 bytes with
// an area of 80. The field at 800 fits the old area of 960 but not the new one. It is reported and
// skipped, while the relocation still succeeds for the other five.
TEST(GenSlist, RelocationSkipsFieldsBeyondASmallerArea)
{
    for (Boolean isCheck : {uFalse, uTrue}) {
        Buf a(1024);
        ASSERT_EQ(genSlistInit(a.p(), 1024, 6), uTrue);
        xui32 first = buildChain(a.p());
        // A field recorded far beyond what is handed out.
        ASSERT_EQ(genSlistAddOffset(a.prim(), 800), uTrue);
        xui32 used = genSlistGetUsedSize(a.p());

        // Exactly sized: a write to the far field would be caught by ASan.
        Buf copy(used + 8);
        memcpy(copy.p(), a.p(), used);
        clearErr();
        ASSERT_NE(genSlistModifyOffset(copy.p(), used + 8, isCheck), nullptr);
        EXPECT_EQ(err().rfind("Invalid pData(0x", 0), 0u) << err();
        EXPECT_NE(err().find(") mSlistOffset(64) mBuffSize(" + std::to_string(used + 8) + ")"),
                  std::string::npos)
            << err();
        expectChainIn(copy.p(), first, used + 8);
        EXPECT_EQ(copy.prim()->mFreeSlistSize, copy.prim()->mTotSlistSize - (used - 64));
    }
}

// The used size is 40 + 13 = 53. The free size must be held at 0, since 8 - 13 = -5 taken as an
// unsigned number would look like a huge free area.
TEST(GenSlist, RelocationNeverLeavesANegativeFreeSize)
{
    Buf a(40 + 24);
    ASSERT_EQ(genSlistInit(a.p(), 64, 0), uTrue);
    ASSERT_NE(genSlistNextPtrNoChkAlign(a.p(), 13), nullptr);
    Buf copy(53);
    memcpy(copy.p(), a.p(), 53);
    // 13 bytes used, but the rounded new area holds only 8.
    ASSERT_NE(genSlistModifyOffset(copy.p(), 53, uFalse), nullptr);
    EXPECT_EQ(copy.prim()->mTotSlistSize, 8u);
    EXPECT_EQ(copy.prim()->mFreeSlistSize, 0u);
    EXPECT_EQ(genSlistNextPtr(copy.p(), 1), nullptr);

    // The empty list uses 40 bytes and would fit into 47, but the area must have at least 8 bytes,
    // as in genSlistInit().
    Buf tiny(47);
    ASSERT_EQ(genSlistInit(a.p(), 64, 0), uTrue);
    memcpy(tiny.p(), a.p(), 47);
    clearErr();
    EXPECT_EQ(genSlistModifyOffset(tiny.p(), 47, uFalse), nullptr);
    EXPECT_EQ(err(), "Invalid size(-1/47/40) for genSlistModifyOffset()\n");

    Buf raw(64, 0);
    clearErr();
    EXPECT_EQ(genSlistModifyOffset(raw.p(), 64, uFalse), nullptr);
    EXPECT_EQ(err(), "Invalid buff, mIsValid(0), mBuffAddr((nil))\n");
}

TEST(GenSlist, DebugTextFitsErrorData)
{
    Buf b(48);
    ASSERT_EQ(genSlistInit(b.p(), 48, 0), uTrue);
    std::string rule(62, '=');
    genSlistDebug(b.p(), nullptr);
    char addr[32];
    snprintf(addr, sizeof(addr), "%p", static_cast<void*>(b.p()));
    EXPECT_EQ(err(), "\n" + rule + "\n[Debug]\nmBuffAddr(0x" + addr +
                         ") mBuffSize(48)\nmSlistOffset(40) mTotSlistSize(8) mFreeSlistSize(8)\n"
                         "mCurOffset(40)\tmNumOfPtr(0) mNumOfUsedPtr(0) mIsValid(1)\n" +
                         rule + "\n");

    std::string title(3000, 't');
    // An overlong title must not push out the closing rule: the last 64 characters are the 62
    // equal signs with a line break on either side.
    genSlistDebug(b.p(), title.c_str());
    std::string text = err();
    EXPECT_LT(text.size(), sizeof(errorData.string));
    EXPECT_EQ(text.substr(text.size() - 64), "\n" + rule + "\n");
}

// Lambdas without captures convert to plain function pointers, so calls with different signatures
// fit into one table.
TEST(GenSlist, NullBufferTexts)
{
    struct {
        const char* text;
        void (*call)();
    } cases[] = {
        {"Invalid NULL buff for genSlistInit()\n", [] { genSlistInit(nullptr, 64, 0); }},
        {"Invalid NULL buff for genSlistNextPtr()\n", [] { genSlistNextPtr(nullptr, 8); }},
        {"Invalid NULL buff for genSlistNextPtr()\n", [] { genSlistNextPtr(nullptr, 8, 0, uTrue); }},
        {"Invalid NULL for gSNextPtrNoChkAlign()\n", [] { genSlistNextPtrNoChkAlign(nullptr, 8); }},
        {"Invalid NULL for genSlistDelOffset()\n", [] { genSlistDelOffset(nullptr); }},
        {"Invalid NULL for genSlistModifyOffset()\n", [] { genSlistModifyOffset(nullptr, 64, uTrue); }},
        {"Invalid NULL for genSlistGetUsedSize()\n", [] { genSlistGetUsedSize(nullptr); }},
        {"Invalid NULL for genSlistGetHdrSize()\n", [] { genSlistGetHdrSize(nullptr); }},
        {"Invalid NULL for genSlistGetDataSize()\n", [] { genSlistGetDataSize(nullptr); }},
        {"Invalid NULL for genSlistGetOffset()\n", [] { genSlistGetOffset(nullptr); }},
        {"Invalid NULL for genSlistGetDataPtr()\n", [] { genSlistGetDataPtr(nullptr, 0); }},
        {"Invalid NULL for genSlistClean()\n", [] { genSlistClean(nullptr); }},
        {"Invalid NULL for genSlistDebug()\n", [] { genSlistDebug(nullptr, "x"); }},
    };
    for (const auto& c : cases) {
        clearErr();
        c.call();
        EXPECT_EQ(err(), c.text);
    }
}
