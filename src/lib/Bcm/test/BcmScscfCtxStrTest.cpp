// Texts of the S-CSCF's contexts: the leg identifier, the transaction's
// two times, the head's two id texts, and stored counts beyond their arrays
// printed as stored while only the array's elements are shown (records on
// the heap at their exact size, texts without terminator).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Bcm/BcmScscfCTX.h"
#include "Bcm/BcmUtil.h"
#include "BcmCtxTestUtil.h"

namespace {

using bcmtest::onHeap;

// Fixes which byte of the 32-bit value feeds which word: the low byte is 1 for physical, the next
// gives the leg type (0 term, 1 orig), then come the id and the fork flag. So 0x00020102 prints as
// service, orig, id 2, not forked. A low byte of 0 also prints as service, leg type 5 as unknown,
// and a top byte of 0xFE as forked(0).
TEST(ScscfCtxStr, LegIdTexts)
{
    struct Case {
        xui32       value;
        const char* text;
    } cases[] = {
        {0x01030001u, "physical LEG_TYPE_term id(3) forked(1)"},
        {0x00020102u, "service LEG_TYPE_orig id(2) forked(0)"},
        {0x00000000u, "service LEG_TYPE_term id(0) forked(0)"},
        {0xFE000501u, "physical unknown B_legType id(0) forked(0)"},
        {0x00FF0001u, "physical LEG_TYPE_term id(255) forked(0)"},
    };
    for (const Case& c : cases) {
        BcmLegID id;
        id.value = c.value;
        EXPECT_STREQ(STR_BcmLegID(id), c.text) << std::hex << c.value;
    }
}

TEST(ScscfCtxStr, TransactionTimesEachInTheirOwnBuffer)
{
    struct Case {
        time_t start, end;
    } cases[] = {{0, 0}, {1700000000, 0}, {1700000000, 1700000123}, {1600000000, 1700000000}};
    for (const Case& c : cases) {
        auto tr = std::make_unique<BcmSTrCTX>();
        tr->mTrTime[0] = {c.start, 250000};
        tr->mTrTime[1] = {c.end, 999000};
        // Two buffers are needed because both texts are alive in one expression and may be built
        // in either order; in a shared one both places would show the time written last.
        xc8 a[BCM_TIME_STR_LEN], b[BCM_TIME_STR_LEN];
        std::string want = std::string("\tTR_START [") + bcmUtilGetTimeStr(tr->mTrTime[0], a, sizeof(a)) +
                           "]  TR_END[" + bcmUtilGetTimeStr(tr->mTrTime[1], b, sizeof(b)) + "]\n";
        if (c.start != c.end) {
            EXPECT_STRNE(a, b);
        }
        std::string text = STR_BcmSTrCTX(tr.get(), nullptr, 0);
        // Without legs the text ends with the times.
        ASSERT_GE(text.size(), want.size());
        // The size check above keeps this subtraction from wrapping below zero.
        EXPECT_EQ(text.substr(text.size() - want.size()), want) << c.start << " " << c.end;
    }
}

TEST(ScscfCtxStr, HeadShowsTheRegistrationIdNotTheContextId)
{
    // The two ids have different digits, so the wanted text is found only if the head prints the
    // registration id after RegID.
    BcmBcsmId ctxId = 0x3002000000000007ull, regId = 0x1004000000000009ull;
    std::string regText = STR_BcmBcsmId(regId);
    auto        call = std::make_unique<BcmSCallCTX>();
    call->mBcsm.mCtxId = ctxId;
    call->mRegID = regId;
    auto tr = std::make_unique<BcmSTrCTX>();
    tr->mBcsm.mCtxId = ctxId;
    tr->mRegID = regId;
    std::string want = "RegID(" + std::string("1004000000000009..") + regText + ")";
    std::string callText = STR_BcmSCallCTX(call.get(), nullptr, 0);
    std::string trText = STR_BcmSTrCTX(tr.get(), nullptr, 0);
    EXPECT_NE(callText.find(want), std::string::npos) << callText;
    EXPECT_NE(trText.find(want), std::string::npos) << trText;
    EXPECT_NE(callText.find(STR_BcmBcsmId(ctxId)), std::string::npos);
}

TEST(ScscfCtxStr, StoredCountsBeyondTheArraysArePrintedNotFollowed)
{
    // One buffer serves the four printers; each text is copied into a std::string before the next
    // call overwrites the buffer.
    static xc8 buff[256 * 1024];

    auto reg = onHeap<BcmSRegCTX>('a');
    reg->mIRS.mAssocUriCnt = 200;
    std::string text = STR_BcmSRegCTX(reg.get(), buff, sizeof(buff));
    EXPECT_NE(text.find("IRSCnt(200)"), std::string::npos);
    // The head repeats the stored 200, but the list stops at SIP_REG_MAX_ASSOC_URI entries; a loop
    // bounded by the stored count would read past the array.
    EXPECT_EQ(utCount(text, "\t\tIRS#"), SIP_REG_MAX_ASSOC_URI);
    EXPECT_EQ(utCount(text, "IRS#9 = ["), 1u);

    auto call = onHeap<BcmSCallCTX>('a');
    call->mIFCSet.mLegCnt = 9;
    call->mForkSet.mLegCnt = 9;
    text = STR_BcmSCallCTX(call.get(), buff, sizeof(buff));
    EXPECT_EQ(utCount(text, "\tIFCLeg "), BCM_MAX_IFC_LEG);
    EXPECT_EQ(utCount(text, "\tForkLeg "), BCM_MAX_FORK_LEG);
    EXPECT_EQ(utCount(text, "IFCLeg 4th"), 1u);

    auto tr = onHeap<BcmSTrCTX>('a');
    tr->mIFCSet.mLegCnt = 9;
    text = STR_BcmSTrCTX(tr.get(), buff, sizeof(buff));
    EXPECT_EQ(utCount(text, "\tIFCLeg "), BCM_MAX_IFC_LEG);

    auto subs = onHeap<BcmSSubsCTX>('a');
    subs->mSubsCnt = 9;
    text = STR_BcmSSubsCTX(subs.get(), buff, sizeof(buff));
    EXPECT_NE(text.find("SubsCnt(9)"), std::string::npos);
    EXPECT_EQ(utCount(text, "\tSubsId#"), BCM_MAX_SCSCF_SUBS);
}

TEST(ScscfCtxStr, RegistrationTargetsOnlyWhenTheirAddressIsSet)
{
    auto reg = std::make_unique<BcmSRegCTX>();
    reg->mIRS.mAssocUriCnt = 1;
    strcpy(reg->mIRS.mAssocUriList[0], "sip:alice@home");
    std::string text = STR_BcmSRegCTX(reg.get(), nullptr, 0);
    EXPECT_EQ(text.find("\tDomain("), std::string::npos);
    EXPECT_EQ(text.find("\tPsDomain("), std::string::npos);
    EXPECT_NE(text.find("IRSCnt(1)\n\t\tIRS#0 = [sip:alice@home]\n"), std::string::npos) << text;

    // The first target gets a domain, the second just an address, a port and a URI. Its line must
    // appear all the same, as PsDomain() with nothing inside: the address decides, not the domain.
    strcpy(reg->mOgtAddr.mDomain, "as.home");
    strcpy(reg->mOgtAddr.mIP, "127.0.0.9");
    reg->mOgtAddr.mIsTrust = uTrue;
    reg->mOgtAddr.mIPVer = ipVer_v4;
    reg->mOgtAddr.mPort = 5070;
    reg->mCSeq = 7;
    strcpy(reg->mAsSipUri, "sip:as.home");
    strcpy(reg->mPsAddr.mIP, "127.0.0.10");
    reg->mPsAddr.mPort = 5080;
    strcpy(reg->mPsSipUri, "sip:ps.home");
    text = STR_BcmSRegCTX(reg.get(), nullptr, 0);
    EXPECT_NE(text.find("\tDomain(as.home) Trust(1) IP(127.0.0.9) IPVer(ipVer_v4) Port(5070), CSEQ(7), "
                        "ASURI(sip:as.home)\tPsDomain() Trust(0) PsIP(127.0.0.10) PsPort(5080) ASURI(sip:ps.home)"
                        "\t\tIRS#0"),
              std::string::npos)
        << text;
}

TEST(ScscfCtxStr, TextIsCutAtTheCallersBuffer)
{
    auto call = onHeap<BcmSCallCTX>('a');
    call->mIFCSet.mLegCnt = 5;
    // One byte more than the size passed on: with 40 given, 39 characters and the NUL end at
    // small[39], and small[40] must keep its 'z'.
    xc8 small[41];
    memset(small, 'z', sizeof(small));
    const xc8* text = STR_BcmSCallCTX(call.get(), small, 40);
    EXPECT_EQ(text, small);
    EXPECT_EQ(strlen(small), 39u);
    EXPECT_EQ(small[40], 'z');
}

} // namespace

namespace {

TEST(ScscfCtxStr, SubscriptionEntryDumpShowsOnlyTheRecordSize)
{
    static xc8             buf[1 << 14];
    BcmSSubsCtxMgr_2_Entry e{};
    ASSERT_GT(e.mPrint(buf, sizeof(buf), 0), 0u);
    std::string s(buf);
    // rfind at position 0 tests for a prefix. The entry takes 3568 bytes, 32 more than the 3536 of
    // the second line; as 3536 is over the 2048 limit, a note stands where the hex dump would be.
    EXPECT_EQ(s.rfind("<name2(BcmSSubsCtxMgr,_2_)Entry> Size[3568]\n", 0), 0u) << s;
    EXPECT_NE(s.find("     Size(3536) is too big(>= 2048)\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("Hex Dump"), std::string::npos) << s;
}

} // namespace
