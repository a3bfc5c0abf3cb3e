// The subscription row and its parts are read byte for byte by other
// processes and by the mate: the compiled layout must match an independent
// struct description, the flag word its bit order, the id overlay the id
// layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "UTestSupport.h"

namespace {

// Checks the compiled memory layout of the subscription types against values obtained without the
// compiler. Sizes and member offsets are written out as text and compared as one string with the
// output of a Python script. Bit fields have no offset to print, so their places are checked
// apart, by setting each one and reading the whole word or id as a number.
struct Field {
    const char* name;
    size_t      off;
};

// Gives one text line per struct: a struct X of 8 bytes with a at 0 and b at 4 becomes "X size=8
// a=0 b=4" and a newline.
std::string line(const char* name, size_t size, std::vector<Field> fields)
{
    std::string s = std::string(name) + " size=" + std::to_string(size);
    for (const Field& f : fields)
        s += std::string(" ") + f.name + "=" + std::to_string(f.off);
    return s + "\n";
}

// The member's name is turned into text by the same macro that takes its offset, so the label
// cannot drift from the member measured.
#define F(T, m) Field{#m, offsetof(T, m)}

std::string compiledLayout()
{
    using Ctx = SipSubsCtx;
    using Row = SubsShmUId_2_Ele;
    using P = SipSubsParm;
    // The order of structs and of members counts, since the whole text is compared; a member added
    // here needs its match in the script.
    std::string s;
    s += line("SipSubsTime", sizeof(SipSubsTime),
              {F(SipSubsTime, initSubsTime), F(SipSubsTime, lastSubsTime), F(SipSubsTime, expireTime)});
    s += line("SipSubsTimer", sizeof(SipSubsTimer), {F(SipSubsTimer, tmVal)});
    // offsetof cannot be applied to a bit field, so the flag word is entered by hand as one field
    // at offset 0.
    s += line("SipSubsFlags", sizeof(SipSubsFlags), {{"bits", 0}});
    s += line("SipSubsParm", sizeof(P),
              {F(P, mDefaultSubsExpires), F(P, mMinSubsExpires), F(P, mMaxSubsExpires), F(P, mApplyExpiresOfMsg),
               F(P, mSendTrying2SUBSCRIBE), F(P, mMaxAuthCnt)});
    s += line("SipSubsCtx", sizeof(Ctx),
              {F(Ctx, clustId),        F(Ctx, instId),         F(Ctx, idSeq),          F(Ctx, subsId),
               F(Ctx, subsType),       F(Ctx, subsState),      F(Ctx, dlgId),
               F(Ctx, origReqUri),     F(Ctx, fromCanUri),     F(Ctx, toCanUri),
               F(Ctx, event),          F(Ctx, evtId),          F(Ctx, cseq),
               F(Ctx, subsCSeq),       F(Ctx, expires),        F(Ctx, multiSubsId),
               F(Ctx, rmtAllowEvts),   F(Ctx, acceptCont),     F(Ctx, paid),
               F(Ctx, defaultSubsExpires), F(Ctx, minSubsExpires), F(Ctx, maxSubsExpires),
               F(Ctx, timeInfo),       F(Ctx, authCnt),        F(Ctx, timer),
               F(Ctx, userPtr),        F(Ctx, scParm),         F(Ctx, flags),
               F(Ctx, termRsn),        F(Ctx, termRetryAfter), F(Ctx, unsubsRsn)});
    s += line("PoolRow", sizeof(Row), {F(Row, mIsUsed), F(Row, mBase), F(Row, mUserIdx)});
    return s;
}

TEST(SipSubsLayout, MatchesItsStructDescription)
{
    std::string out;
    int         rc = utRunCmd(std::string("python3 ") + ZOVE_TEST_DATA_DIR + "/sip_subs_layout.py", &out);
    // Only a failure without any output counts as a missing python3. A script that fails with a
    // message goes on to the assertion, which shows that text.
    if (rc != 0 && out.empty())
        GTEST_SKIP() << "python3 not available";
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, compiledLayout());
}

// Each flag is one bit of the word, isAuthed the lowest.
TEST(SipSubsLayout, FlagBitsFromTheLowest)
{
    // Each case sets its flag through a function, because a bit field has no address and cannot be
    // named by a member pointer. The last case fills the 19 reserved bits: 0x7FFFF shifted up by
    // 13 is 0xFFFFE000, so together with the 13 flags the word is full.
    struct Case {
        void (*set)(SipSubsFlags&);
        xui32 word;
    } cases[] = {
        {[](SipSubsFlags& f) { f.isAuthed = 1; }, 1u << 0},
        {[](SipSubsFlags& f) { f.dontRefresh = 1; }, 1u << 1},
        {[](SipSubsFlags& f) { f.isTerminating = 1; }, 1u << 2},
        {[](SipSubsFlags& f) { f.mustBeTerminated = 1; }, 1u << 3},
        {[](SipSubsFlags& f) { f.isInitSubsOfZeroExpires = 1; }, 1u << 4},
        {[](SipSubsFlags& f) { f.waitSndNOTIFY4Term = 1; }, 1u << 5},
        {[](SipSubsFlags& f) { f.waitRsp2NOTIFY4Term = 1; }, 1u << 6},
        {[](SipSubsFlags& f) { f.waitNOTIFY4Term = 1; }, 1u << 7},
        {[](SipSubsFlags& f) { f.waitRsp2SUBSCRIBE4Term = 1; }, 1u << 8},
        {[](SipSubsFlags& f) { f.waitRsp2UnSUBSCRIBE4Term = 1; }, 1u << 9},
        {[](SipSubsFlags& f) { f.waitSndRsp2NOTIFY4Term = 1; }, 1u << 10},
        {[](SipSubsFlags& f) { f.waitSndRsp2UnSUBSCRIBE4Term = 1; }, 1u << 11},
        {[](SipSubsFlags& f) { f.needSyncWithDlg = 1; }, 1u << 12},
        {[](SipSubsFlags& f) { f.reserved = 0x7FFFF; }, 0xFFFFE000u},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        SipSubsFlags f;
        // Starting from all zeros, comparing the whole word also shows that no other bit was
        // touched.
        memset(&f, 0, sizeof(f));
        cases[i].set(f);
        xui32 w;
        // Copying the bytes reads the bits as a number without accessing the struct through a
        // foreign type.
        memcpy(&w, &f, sizeof(w));
        EXPECT_EQ(w, cases[i].word) << "case " << i;
    }
}

// Slot 5 of cluster 1, instance 2, second 0x...5678; a set's instance 255.
TEST(SipSubsLayout, IdOverlayPlacesClusterInstanceSecondAndSlot)
{
    SipSubsIdType id;
    // Clears all 64 bits first, so the value below consists of the four parts alone.
    id.val = 0;
    id.bits.clustId = 1;
    id.bits.instId = 2;
    id.bits.seq = 0x5678;
    id.bits.idx = 5;
    // From the top: 01 is the cluster, 02 the instance, 5678 the 16 bits of seq, and 00000005 the
    // slot in the low 32 bits.
    EXPECT_EQ(id.val, 0x0102567800000005ull);
    id.bits.instId = SIP_SUBS_MULTI_INST_ID;
    // Dropping the low 48 bits leaves cluster and instance; 255 fills its byte, FF, and does not
    // spill into the cluster's 01.
    EXPECT_EQ(id.val >> 48, 0x01FFull);
    // All lower bits set, then all clear: the cluster comes from the top byte alone.
    EXPECT_EQ(sipSubsGetClustId(0x02FFFFFFFFFFFFFFull), 2);
    EXPECT_EQ(sipSubsGetClustId(0x0200000000000000ull), 2);
}

} // namespace
