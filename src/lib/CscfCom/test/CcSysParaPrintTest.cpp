// Printed form of the system-parameter tables: names, indentation, room.
#include <sstream>
#include <vector>

#include "CscfSegTestUtil.h"

using namespace cctest;

namespace {

// Checks the text that mPrint writes for rows, hash entries, parts and whole tables, along with
// its handling of short and null buffers. Tables are laid over heap memory, so no segment is
// needed; a dump goes into a local buffer and is split into lines or searched for fixed pieces.
// The room checks take the place of a line from a good dump and derive the buffer length at which
// printing must fail. Error texts are read from the global errorData, which is cleared where an
// older text would stay.
std::vector<std::string> lines(const std::string& t)
{
    std::vector<std::string> out;
    std::stringstream        s(t);
    std::string              l;
    while (std::getline(s, l))
        out.push_back(l);
    return out;
}

// Gives the number of leading spaces, or npos when the line holds nothing else.
size_t lead(const std::string& l)
{
    return l.find_first_not_of(' ');
}

// A table over heap memory with parts for the given clusters.
template <class Tbl, class Init>
struct Heap {
    // Words of 8 bytes keep the table memory aligned, and size / 8 + 1 rounds up: 124 bytes would
    // get 16 words, 128 bytes. Declared before tbl, the memory outlives the table that points into
    // it.
    std::vector<xui64> mem;
    std::unique_ptr<Tbl> tbl;
    Heap(xsize_t size, Init init) : mem(size / 8 + 1)
    {
        tbl = std::make_unique<Tbl>(mem.data(), 0, size);
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(init(*tbl, size), uTrue) << errorData.string;
    }
};

auto sysInfoHeap(std::vector<xui32> vcs)
{
    // Room for 50 rows in each cluster's part; the same count must go to mInit, which is also
    // given the size.
    xsize_t size = R_CSCF_SYSTEM_INFOShmUId::mGetRequiredSize((xui32)vcs.size(), 50);
    auto    init = [vcs](R_CSCF_SYSTEM_INFOShmUId& t, xsize_t sz) {
        return t.mInit(sz, 0, 50, nullptr, nullptr, nullptr, 0x31E01, (xui32)vcs.size(), vcs.data(), nullptr, uFalse);
    };
    return std::make_unique<Heap<R_CSCF_SYSTEM_INFOShmUId, decltype(init)>>(size, init);
}

} // namespace

TEST(CscfPrint, RowOfIdTable)
{
    auto                h = sysInfoHeap({1});
    R_CSCF_SYSTEM_INFOShmUId_2_* p = h->tbl->mShmVC[0];
    R_CSCF_SYSTEM_INFOShmUId_2_Ele* e = nullptr;
    ASSERT_EQ(p->mFindEle(3, &e), uTrue);
    R_CSCF_SYSTEM_INFO r = sysInfo(3, "ioi-3");
    memcpy(&e->mBase, &r, sizeof(r)); // bytes only: the row stays free
    char        buf[4096];
    // Depth 2 indents by 5 spaces a level: 10 before the title and 15 before the fields.
    xui32       n = e->mPrint(buf, sizeof(buf), 2);
    std::string t(buf);
    ASSERT_EQ(n, t.size());
    auto ls = lines(t);
    ASSERT_EQ(ls.size(), 10u); // header, used, hex title, 6 hex lines, mUserIdx
    EXPECT_EQ(ls[0], "          <name2(R_CSCF_SYSTEM_INFOShmUId,_2_)Ele> Size[124]");
    EXPECT_EQ(ls[1], "               mIsUsed = uFalse");
    EXPECT_EQ(ls[2], "               (R_CSCF_SYSTEM_INFO)mBase Hex Dump Size =  116");
    for (int i = 3; i < 9; i++)
        EXPECT_EQ(lead(ls[i]), 0u) << i; // hex lines are not indented
    // The dump shows bytes in memory order: cluster 1 and item 3 as little-endian words, then 69
    // 6f 69 2d, the letters "ioi-".
    EXPECT_EQ(ls[3].rfind("01000000 03000000 696f692d", 0), 0u) << ls[3];
    EXPECT_EQ(ls[9], "               mUserIdx = 0x0(0)");

    // The room of the mUserIdx line: at its reserve it fails, one more fits.
    size_t at = t.find("               mUserIdx");
    // The line needs its indent of 15 plus a reserve of 36, and the space left must be larger than
    // that; equal is not enough.
    xui32  edge = (xui32)(at + 15 + 36);
    std::vector<char> small(edge);
    errorData.string[0] = '\0';
    EXPECT_EQ(e->mPrint(small.data(), edge, 2), 0u);
    EXPECT_EQ(std::string(errorData.string), "<mPrint> Exceed buffLen(" + std::to_string(edge) + ") at mUserIdx");
    std::vector<char> fits(edge + 1);
    EXPECT_EQ(e->mPrint(fits.data(), edge + 1, 2), n);
    // A text already there stays.
    genErrSet("earlier");
    // A room error does not replace a text already set, so the first cause is kept; this is why
    // errorData is emptied before the other room checks.
    EXPECT_EQ(e->mPrint(small.data(), edge, 2), 0u);
    EXPECT_STREQ(errorData.string, "earlier");

    // A buffer smaller than the title: nothing written past it.
    for (xui32 len : {1u, 20u, 10u + 50u}) {
        // The title reserves 50 after its indent of 10, so a length of 60 is the largest that
        // still fails.
        std::vector<char> tiny(len, 'Z');
        errorData.string[0] = '\0';
        EXPECT_EQ(e->mPrint(tiny.data(), len, 2), 0u);
        EXPECT_EQ(std::string(errorData.string), "<mPrint> Exceed buffLen(" + std::to_string(len) + ") at title");
    }
    // The null message does replace the text left by the loop above, unlike a room error.
    EXPECT_EQ(e->mPrint(nullptr, 10, 0), 0u);
    EXPECT_STREQ(errorData.string, "<name2(R_CSCF_SYSTEM_INFOShmUId,_2_)Ele::mPrint> buff is NULL");
}

// The names each instance gives its dumps.
TEST(CscfPrint, NamesOfEveryInstance)
{
    // Returns the error text of a null-buffer call, which carries the instance name without
    // needing a filled table.
    auto nullText = [](auto&& obj) {
        obj.mPrint(nullptr, 0, 0);
        return std::string(errorData.string);
    };
    xui64 dummy[8] = {};
    EXPECT_EQ(nullText(R_CSCF_TIMER_INFOShmUId_2_Ele{}), "<name2(R_CSCF_TIMER_INFOShmUId,_2_)Ele::mPrint> buff is NULL");
    EXPECT_EQ(nullText(R_CSCF_AUTH_DATAShmUId_2_Ele{}), "<name2(R_CSCF_AUTH_DATAShmUId,_2_)Ele::mPrint> buff is NULL");
    EXPECT_EQ(nullText(R_CSCF_LD_INFOShmUId_2_Ele{}), "<name2(R_CSCF_LD_INFOShmUId,_2_)Ele::mPrint> buff is NULL");
    EXPECT_EQ(nullText(R_CSCF_OVLD_CONFShmUId_2_Ele{}), "<name2(R_CSCF_OVLD_CONFShmUId,_2_)Ele::mPrint> buff is NULL");
    EXPECT_EQ(nullText(R_CSCF_NUM_PLANShmUId_2_Ele{}), "<name2(R_CSCF_NUM_PLANShmUId,_2_)Ele::mPrint> buff is NULL");
    EXPECT_EQ(nullText(R_CSCF_DIA_PEERShmHash_2_Entry{}),
              "<name2(R_CSCF_DIA_PEERShmHash,_2_)Entry::mPrint> buff is NULL");
    EXPECT_EQ(nullText(R_CSCF_HOME_DOMAINShmHash_2_Entry{}),
              "<name2(R_CSCF_HOME_DOMAINShmHash,_2_)Entry::mPrint> buff is NULL");
    EXPECT_EQ(nullText(R_CSCF_SYSTEM_INFOShmUId_2_(dummy, 0)),
              "<name2(R_CSCF_SYSTEM_INFOShmUId,_2_)::mPrint> buff is NULL");
    EXPECT_EQ(nullText(R_CSCF_DIA_PEERShmHash_2_(dummy, 0)), "<name2(R_CSCF_DIA_PEERShmHash,_2_)::mPrint> buff is NULL");

    // Entry and part of a hash instance, with the hex-line reserves.
    xui32   vc = 1;
    xsize_t size = R_CSCF_DIA_PEERShmHash::mGetRequiredSize(1, 68, 50, 5);
    std::vector<xui64>     mem(size / 8 + 1);
    R_CSCF_DIA_PEERShmHash t(mem.data(), 0, size);
    ASSERT_EQ(t.mInit(size, 68, genKeyMethodChoiceUnDetermined, 50, 5, nullptr, nullptr, nullptr, 0x31E06, 1, &vc,
                      nullptr, uFalse),
              uTrue);
    char buf[8192];
    ASSERT_GT(t.mShmVC[0]->mGetEntry(0)->mPrint(buf, sizeof(buf), 0), 0u);
    auto ls = lines(buf);
    EXPECT_EQ(ls[0], "<name2(R_CSCF_DIA_PEERShmHash,_2_)Entry> Size[288]");
    EXPECT_EQ(ls[4], "     (R_CSCF_DIA_PEER)mObj Hex Dump Size =  260");
    std::string s(buf);
    size_t      at = s.find("     (R_CSCF_DIA_PEER)mObj");
    errorData.string[0] = '\0';
    // The indent is 5 at depth 0 and the reserve is 46, so a buffer ending 51 bytes after the line
    // start is just too small.
    EXPECT_EQ(t.mShmVC[0]->mGetEntry(0)->mPrint(buf, (xui32)(at + 5 + 46), 0), 0u);
    EXPECT_EQ(std::string(errorData.string), "<mPrint> Exceed buffLen(" + std::to_string(at + 51) + ") at mObj");
    ASSERT_GT(t.mShmVC[0]->mPrint(buf, sizeof(buf), 1), 0u);
    EXPECT_EQ(std::string(buf).rfind("     <name2(R_CSCF_DIA_PEERShmHash,_2_)> Size[", 0), 0u) << buf;
    // The table was asked for 50 buckets and holds 53, so the head shows the adjusted number.
    EXPECT_NE(std::string(buf).find("          mHead->mMaxBucketNum = 0x35(53)\n"), std::string::npos);
}

// A table dump lays its parts one after the other; a part that does not
// fit counts nothing and leaves nothing behind.
TEST(CscfPrint, TableDumpOfTwoParts)
{
    auto h = sysInfoHeap({1, 2});
    auto& t = *h->tbl;
    char  one[4096];
    xui32 n1 = t.mShmVC[0]->mPrint(one, sizeof(one), 0);
    ASSERT_GT(n1, 0u);
    char  all[8192];
    xui32 n = t.mPrint(all, sizeof(all), 0);
    EXPECT_GT(n, n1);
    EXPECT_EQ(std::string(all).substr(0, n1), std::string(one));
    EXPECT_NE(std::string(all).find("<name2(R_CSCF_SYSTEM_INFOShmUId,_2_)>", n1), std::string::npos);

    // After the first part 150 bytes are left, too few for the second. The error names this
    // remainder, not the full buffer length.
    std::vector<char> room(n1 + 150);
    errorData.string[0] = '\0';
    EXPECT_EQ(t.mPrint(room.data(), (xui32)room.size(), 0), n1);
    // The text must end where the first part ended, although printing of the second had begun.
    EXPECT_EQ(std::string(room.data()), std::string(one));
    EXPECT_EQ(std::string(errorData.string).rfind("<mPrint> Exceed buffLen(150) at ", 0), 0u) << errorData.string;
}
