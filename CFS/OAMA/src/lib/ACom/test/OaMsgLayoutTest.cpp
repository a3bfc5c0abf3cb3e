// The wire records as the compiler lays them out, against an independent
// description of the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "AComTestUtil.h"
#include "CFS/OAMA/ACom/OaMsgType.h"

namespace {

// Produces one line such as "OaBlkPhy.mBlkId 1". The result is compared as text with the script's
// output, so spacing and line ends count.
std::string line(const char* name, size_t v)
{
    return std::string(name) + " " + std::to_string(v) + "\n";
}

// The field name is both printed and passed to offsetof, so renaming a member changes the text and
// the script has to follow.
#define FIELD(T, F) line(#T "." #F, offsetof(T, F))
#define SIZE(T) line(#T, sizeof(T))

// The order of records and fields is part of the comparison: a new field has to be added here and
// in the script at the same place.
std::string compiled()
{
    std::string s;
    s += FIELD(OaBlkPhy, mHostId) + FIELD(OaBlkPhy, mBlkId) + FIELD(OaBlkPhy, mInstId) + FIELD(OaBlkPhy, mSysId) +
         SIZE(OaBlkPhy);
    s += FIELD(OaMsgId, mBlk) + FIELD(OaMsgId, mMod) + SIZE(OaMsgId);
    s += FIELD(OaMsgHeader, mType) + FIELD(OaMsgHeader, mDstId) + FIELD(OaMsgHeader, mSrcId) +
         FIELD(OaMsgHeader, mBodySize) + SIZE(OaMsgHeader);
    s += FIELD(OaMsgPackHeader, mMsgNum) + FIELD(OaMsgPackHeader, mMsgSize) + FIELD(OaMsgPackHeader, mSeqId) +
         SIZE(OaMsgPackHeader);
    s += FIELD(OaMsgStr, mLen) + FIELD(OaMsgStr, mData) + SIZE(OaMsgStr);
    s += FIELD(OaMsgBdAmReq, mId) + FIELD(OaMsgBdAmReq, mReserved) + FIELD(OaMsgBdAmReq, mRptFmt) +
         SIZE(OaMsgBdAmReq);
    s += FIELD(OaMsgBdAmRes, mId) + FIELD(OaMsgBdAmRes, mReserved) + FIELD(OaMsgBdAmRes, mIsLast) +
         FIELD(OaMsgBdAmRes, mRptFmt) + SIZE(OaMsgBdAmRes);
    s += FIELD(OaMsgBdAmNf, mReserved) + FIELD(OaMsgBdAmNf, mIsLast) + FIELD(OaMsgBdAmNf, mRptFmt) +
         SIZE(OaMsgBdAmNf);
    s += FIELD(OaMsgBdOmifReq, mXmlType) + FIELD(OaMsgBdOmifReq, mMsgId) + FIELD(OaMsgBdOmifReq, mNeId) +
         FIELD(OaMsgBdOmifReq, mXmlText) + SIZE(OaMsgBdOmifReq);
    s += FIELD(OaMsgBdOmifRes, mXmlType) + FIELD(OaMsgBdOmifRes, mMsgId) + FIELD(OaMsgBdOmifRes, mNeId) +
         FIELD(OaMsgBdOmifRes, mIsLast) + FIELD(OaMsgBdOmifRes, mXmlText) + SIZE(OaMsgBdOmifRes);
    s += FIELD(OaMsgBdOmifNf, mXmlType) + FIELD(OaMsgBdOmifNf, mNeId) + FIELD(OaMsgBdOmifNf, mIsLast) +
         FIELD(OaMsgBdOmifNf, mXmlText) + SIZE(OaMsgBdOmifNf);
    // For these three records the offset is a fixed 0 under a made-up field label; only the size
    // is taken from the compiler.
    s += line("OaMsgBdRet.value", 0) + SIZE(OaMsgBdRet);
    s += line("OaMsgBdSvc.value", 0) + SIZE(OaMsgBdSvc);
    s += line("OaMsgBdOammSt.value", 0) + SIZE(OaMsgBdOammSt);
    s += FIELD(OaMsgFmt, mHeader) + FIELD(OaMsgFmt, mBody) + SIZE(OaMsgFmt);
    return s;
}

TEST(OaMsgLayout, MatchesIndependentDescription)
{
    std::string want;
    if (acomtest::runCmd("command -v python3") != 0)
        GTEST_SKIP() << "python3 missing: the independent description did not run";
    // On failure the script's own output becomes the message, and the ASSERT keeps partial output
    // from being compared.
    ASSERT_EQ(acomtest::runCmd("python3 " ZOVE_TEST_DATA_DIR "/OaMsgLayout.py", &want), 0) << want;
    EXPECT_EQ(compiled(), want);
}

TEST(OaMsgLayout, AddressBytes)
{
    OaBlkPhy a{};
    a.mHostId = 3;
    a.mBlkId = 231;
    a.mInstId = 0;
    a.mSysId = 7;
    xuc8 b[4];
    // Copying the bytes shows their order in memory, which is what goes on the wire, whereas
    // mValue read as a number depends on the host's byte order. 231 is 14 * 16 + 7, hence 0xE7 in
    // the second byte.
    memcpy(b, &a, sizeof(b));
    EXPECT_EQ(b[0], 0x03);
    EXPECT_EQ(b[1], 0xE7);
    EXPECT_EQ(b[2], 0x00);
    EXPECT_EQ(b[3], 0x07);
    OaBlkPhy other = a;
    other.mSysId = 8; // only the system byte differs: another party
    // mValue overlays the four byte fields. On a little-endian host the two values are 0x0700E703
    // and 0x0800E703.
    EXPECT_NE(a.mValue, other.mValue);
}

} // namespace
