// Library and module ids, header filling, texts, data-type sizes and the
// notification path to the application.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "AlTestUtil.h"
#include "AlTrsTestUtil.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Al/AlUtil.h"

namespace {

// Each pair is checked in both directions, so the two lookups have to be inverses for the real
// libraries. Modules without a library map to oalLib_Max.
TEST(AlUtil, LibraryAndModuleIds)
{
    struct {
        OalLib  lib;
        OaModId mod;
    } table[] = {
        {oalLib_Event, oaModIdAlEvt}, {oalLib_Msrmt, oaModIdAlMsrmt}, {oalLib_Conf, oaModIdAlCfg},
        {oalLib_Rscmt, oaModIdAlRscmt}, {oalLib_Trace, oaModIdAlTrc},   {oalLib_Test, oaModIdAlTst},
    };
    for (auto& c : table) {
        EXPECT_EQ(alUtilGetModId(c.lib), c.mod) << c.lib;
        EXPECT_EQ(alUtilGetLibType(c.mod), c.lib) << c.mod;
    }
    EXPECT_EQ(alUtilGetLibType(oaModIdAmTrc), oalLib_Max);
    EXPECT_EQ(alUtilGetLibType((OaModId)0), oalLib_Max);
    // The two ends out of range differ: oalLib_Max still yields a number, while a negative library
    // yields oaModIdMax.
    EXPECT_EQ(alUtilGetModId(oalLib_Max), 2049);
    EXPECT_EQ(alUtilGetModId((OalLib)-1), oaModIdMax);
}

// Walks over a mask go by index, not by bit value.
TEST(AlUtil, LibraryMaskWalkOrder)
{
    // Returns the indices whose bit is in the mask, in rising index order. Mask 0x06 holds the
    // bits 0x02 and 0x04 and gives "45", so those two bits belong to the last two libraries.
    auto walk = [](xui32 mask) {
        std::string s;
        for (int i = oalLib_Event; i < oalLib_Max; i++)
            if (mask & g_LibMask[i])
                s += std::to_string(i);
        return s;
    };
    EXPECT_EQ(walk(0x06), "45");
    EXPECT_EQ(walk(0x3F), "012345");
    // The sum is 0x39, the bits left over from 0x06 in 0x3F, and they fall to the first four
    // indices.
    EXPECT_EQ(walk(0x01 | 0x10 | 0x08 | 0x20), "0123");
}

TEST(AlUtil, SizeOfDataType)
{
    altest::LogCapture log;
    // The type is kept as int so that values outside the enum can be listed; they are cast at the
    // call and must give -1.
    struct {
        int  type;
        xi32 size;
    } table[] = {{SDT_XC8, 1},   {SDT_XUC8, 1},  {SDT_XI8, 1},    {SDT_XUI8, 1},  {SDT_XI16, 2},
                 {SDT_XUI16, 2}, {SDT_XI32, 4},  {SDT_XUI32, 4},  {SDT_XF32, 4},  {SDT_XI64, 8},
                 {SDT_XUI64, 8}, {SDT_XF64, 8},  {0, -1},         {13, -1},       {-5, -1}};
    for (auto& c : table) {
        // Each refused type writes its own line: a new interval.
        uLogSiteRestart();
        EXPECT_EQ(alUtilSizeOfDataType((STAT_DATA_TYPE)c.type), c.size) << c.type;
    }
    EXPECT_TRUE(log.has("Invalid SDT_DATA_TYPE(13)"));
    EXPECT_TRUE(log.has("Invalid SDT_DATA_TYPE(0)"));
}

TEST(AlUtil, Texts)
{
    EXPECT_STREQ(alUtilConnectSt2Str(alConnStDisconnecting), "alConnStDisconnecting");
    EXPECT_STREQ(alUtilRegProcSt2Str(alRegProcStReqUnreg), "alRegProcStReqUnreg");
    EXPECT_STREQ(alUtilRegSt2Str(alRegStRegisterd), "alRegStRegisterd");
    EXPECT_STREQ(alUtilSvcSt2Str(alSvcStIn), "alSvcStIn");
    EXPECT_STREQ(alUtilMsgBdlType2Str(alMsgBdlTypeTime), "alMsgBdlTypeTime");
    EXPECT_STREQ(alUtilLibType2Str(oalLib_Test), "oalLib_Test");
    EXPECT_STREQ(alUtilNtfyType2Str(alNtfySndMgMsg), "alNtfySndMgMsg");
    // The Max enumerators are no states of their own, so they come out as unknown, with their
    // number in the text.
    EXPECT_STREQ(alUtilSvcSt2Str(alSvcStMax), "Unknown(2)");
    EXPECT_STREQ(alUtilRegProcSt2Str(alRegProcMax), "Unknown(3)");

    // One shared buffer: two unknown texts in one line show the later one.
    char        line[128];
    // lib points at "Unknown(6)" only until the next call, which writes "Unknown(9)" into the same
    // place before snprintf reads either pointer.
    const char* lib = alUtilLibType2Str((OalLib)6);
    const char* ntfy = alUtilNtfyType2Str((AlNtfy)9);
    snprintf(line, sizeof(line), "%s %s", lib, ntfy);
    EXPECT_STREQ(line, "Unknown(9) Unknown(9)");

    OalBlkInfo b{};
    snprintf(b.mName, sizeof(b.mName), "ZOVE");
    EXPECT_STREQ(alUtilBlkInfo2Str(&b), "blkname:ZOVE, instid:0");
    AlDmId d;
    d.mValue = 0x01020304;
    EXPECT_STREQ(alUtilDmId2Str(&d), oaUtilBlkPhy2Str(&d));
}

// Borrows the transmit fixture because the message helpers take the destination from a real
// transmit entity, and the notification test needs link as the application.
class AlUtilMsg : public altest::TrsTest {};

// The destination block must come from the transmit entity behind the library, here 0x11223344,
// and the source block from the manager's own address.
TEST_F(AlUtilMsg, HeaderOfALibraryMessage)
{
    AlMgTrsEntity* ent = make({dm(0x11223344, alMsgBdlTypeNone)});
    ASSERT_NE(ent, nullptr);
    // Lives on the stack while mg outlives the test body, so its slot has to be emptied before the
    // end. If an ASSERT returns early, TearDown does that.
    AlMgLib holder;
    holder.mType = oalLib_Trace;
    holder.mTrsMnt = ent;
    mg.mLibMnt[oalLib_Trace] = &holder;

    // m() leaves another type, destination block and destination module in the header, so the
    // values expected below show that the call replaced them.
    OaMsgFmt* out = m(1, 12);
    ASSERT_EQ(alUtilMakeMsg(&mg, oaMsgTypeAlRegister, oalLib_Trace, oaModIdAmApp, out), oaRtnSuccess);
    EXPECT_EQ(out->mHeader.mType, oaMsgTypeAlRegister);
    // A literal, so that a renumbering of the module ids shows up here.
    EXPECT_EQ(out->mHeader.mSrcId.mMod, 257);
    EXPECT_EQ(out->mHeader.mSrcId.mBlk.mValue, 0x01020304u);
    EXPECT_EQ(out->mHeader.mDstId.mBlk.mValue, 0x11223344u);
    EXPECT_EQ(out->mHeader.mDstId.mMod, oaModIdAmApp);
    EXPECT_EQ(out->mHeader.mBodySize, 12u); // the caller's

    // Re-addressing keeps the type and both modules.
    out->mHeader.mType = oaMsgTypeResponse;
    // Both addresses are wiped first; the expected values can then only come from alUtilModifyMsg.
    out->mHeader.mSrcId.mBlk.mValue = 0;
    out->mHeader.mDstId.mBlk.mValue = 0;
    out->mHeader.mDstId.mMod = oaModIdAmTrc;
    ASSERT_EQ(alUtilModifyMsg(&mg, oalLib_Trace, out), oaRtnSuccess);
    EXPECT_EQ(out->mHeader.mType, oaMsgTypeResponse);
    EXPECT_EQ(out->mHeader.mSrcId.mBlk.mValue, 0x01020304u);
    EXPECT_EQ(out->mHeader.mDstId.mBlk.mValue, 0x11223344u);
    EXPECT_EQ(out->mHeader.mDstId.mMod, oaModIdAmTrc);

    // A library that was not started has no destination.
    EXPECT_EQ(alUtilMakeMsg(&mg, oaMsgTypeAlRegister, oalLib_Test, oaModIdAmApp, out), oaRtnInvalidState);
    // A missing manager counts as a bad parameter, unlike the library without a destination above,
    // which is a bad state.
    EXPECT_EQ(alUtilModifyMsg(nullptr, oalLib_Trace, out), oaRtnInvalidParm);
    mg.mLibMnt[oalLib_Trace] = nullptr;
}

// Whatever the application's callback returns has to reach the caller of mAppNtfy unchanged, and a
// refusal has to be logged as well.
TEST_F(AlUtilMsg, AppNotification)
{
    altest::LogCapture log;
    // A pack of one empty message.
    xuc8 pack[16 + 24] = {};
    // These two bytes make the header announce one message of 24 bytes, which the checks in
    // Link::sCb demand: 24 + 16 equals the 40 bytes of mBuffLen. The message itself stays zero, so
    // its body size is 0.
    pack[0] = 1;
    pack[4] = 24;
    AlNtfyParm p{};
    p.mSndAppMsg.mBuffLen = sizeof(pack);
    p.mSndAppMsg.mBuff = pack;
    EXPECT_EQ(dsb.mAppNtfy(oalLib_Max, alNtfySndAppMsg, &p), oaRtnSuccess);
    link.failNext = 1;
    link.failCode = oaRtnInvalidState;
    EXPECT_EQ(dsb.mAppNtfy(oalLib_Max, alNtfySndAppMsg, &p), oaRtnInvalidState);
    // The refused call counts too. Its library value 6 is oalLib_Max, hence "Unknown(6)" in the
    // log line.
    ASSERT_EQ(link.libs.size(), 2u);
    EXPECT_EQ(link.libs[0], 6);
    EXPECT_TRUE(log.has("lib(Unknown(6)) ntfy type:alNtfySndAppMsg"));

    // Without a callback the call must fail before it reaches the application, so libs keeps its
    // two entries.
    dsb.mNtfyCb.mCb = nullptr;
    EXPECT_EQ(dsb.mAppNtfy(oalLib_Trace, alNtfySvcSt, &p), oaRtnInvalidParm);
    EXPECT_TRUE(log.has("invalid parameter(mNtfyCb.mCb=null)"));
    EXPECT_EQ(link.libs.size(), 2u);
}

} // namespace
