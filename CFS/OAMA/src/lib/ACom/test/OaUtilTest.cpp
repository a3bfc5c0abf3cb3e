// Addresses, keys, times and texts of the OAM utilities, against a store
// written by the process-manager stand-in.
#include <gtest/gtest.h>

#include <memory>

#include "AComTestUtil.h"
#include "CFS/OAMA/ACom/OaUtil.h"

namespace {

using acomtest::LogCapture;

// Puts the first byte in memory into the top bits, so expected addresses read in buffer order on
// any host: DE AD BE EF becomes 0xDEADBEEF.
xui32 bytesOf(const OaBlkPhy& a)
{
    xuc8 b[4];
    memcpy(b, &a, 4);
    return (xui32)b[0] << 24 | (xui32)b[1] << 16 | (xui32)b[2] << 8 | b[3];
}

// Used by the cases that need configured blocks, keys or a system id; the plain OaUtil cases below
// run without a store.
class OaUtilStore : public acomtest::StoreTest {};

TEST_F(OaUtilStore, BuildAddresses)
{
    struct Case {
        const char* name;
        xui32       inst;
        xui32       sys;
        xHostID     host;
        OaRtn       want;
        xui32       bytes; // in buffer order
    };
    // The bytes are host, block, instance and system. 0x03E72C07 is host 3, block 231 and system
    // 7, with instance 300 reduced to 300 - 256 = 44, or 0x2C. Host 0 and system 255 stand for the
    // own host and the configured SYSTEMID. System 0x109 is not 255, so it is simply cut to 9.
    const Case cases[] = {
        {"TRCM", 0, 7, 3, oaRtnSuccess, 0x03E70007}, // fallback id, not configured
        {"TRCM", 300, 7, 3, oaRtnSuccess, 0x03E72C07}, // instance cut to 8 bits
        {"PMIF", 1, 7, 5, oaRtnSuccess, 0x05280107},   // configured id 40
        {"TRCM", 0, 255, 0, oaRtnSuccess, 0x01E70007}, // own host 1, SYSTEMID 7
        {"TRCM", 0, 0x109, 3, oaRtnSuccess, 0x03E70009}, // low 8 bits of the system
        {"OMIF", 0, 7, 3, oaRtnFail, 0xDEADBEEF},
        {"trcm", 0, 7, 3, oaRtnFail, 0xDEADBEEF}, // the fallback names are exact
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " inst " + std::to_string(c.inst));
        OaIfBlkInfo bi{};
        snprintf(bi.mName, sizeof(bi.mName), "%s", c.name);
        bi.mInstId = c.inst;
        OaBlkPhy out;
        out.mValue = 0xEFBEADDE; // bytes DE AD BE EF: must stay on failure
        EXPECT_EQ(oaUtilBlkInfo2BlkPhy(&bi, &out, c.sys, c.host), c.want);
        EXPECT_EQ(bytesOf(out), c.bytes);
    }
    // OMIF is neither configured nor a fallback name, so its connection id cannot be built, in
    // line with the OMIF row above.
    OaConnId omif;
    EXPECT_EQ(oaUtilGetOmifConnId(&omif), oaRtnFail);
    EXPECT_EQ(oaUtilGetOmifConnId(nullptr), oaRtnInvalidParm);
    EXPECT_EQ(oaUtilBlkInfo2BlkPhy(nullptr, &omif, 7, 0), oaRtnInvalidParm);
}

TEST_F(OaUtilStore, BlockIds)
{
    // The id is both input and output: a private id goes in and the configured one replaces it. On
    // failure the caller's value stays, as 233 shows.
    xBlockID id = 226;
    EXPECT_EQ(oaUtilGetBlkIdByPrivateId(&id), oaRtnSuccess);
    EXPECT_EQ(id, 40); // the configured PMIF
    id = 233;
    EXPECT_EQ(oaUtilGetBlkIdByPrivateId(&id), oaRtnFail);
    EXPECT_EQ(id, 233);
    id = 231; // TRCM is in the table but not configured
    // The address builder accepts TRCM through its fallback id 231, but this lookup has no such
    // fallback and needs a configured block.
    EXPECT_EQ(oaUtilGetBlkIdByPrivateId(&id), oaRtnFail);
    EXPECT_EQ(oaUtilGetBlkIdByBlkName("OAMC", &id), oaRtnSuccess);
    EXPECT_EQ(id, 41);
    EXPECT_EQ(oaUtilGetBlkIdByBlkName(nullptr, &id), oaRtnInvalidParm);
    EXPECT_EQ(oaUtilGetBlkIdByBlkName("OAMC", nullptr), oaRtnInvalidParm);
}

TEST_F(OaUtilStore, IpcAddressConversions)
{
    OaConnId c;
    // Host 3, block 231, instance 2 and system 7, written as bytes so that the host's byte order
    // plays no part.
    const xuc8 raw[4] = {0x03, 0xE7, 0x02, 0x07};
    memcpy(&c, raw, 4);
    IpcPhysicalID ipc{};
    ASSERT_EQ(oaUtilConnId2IpcId(&c, &ipc), oaRtnSuccess);
    EXPECT_EQ(ipc.mGetInstID(), 2);
    EXPECT_EQ(ipc.mGetBlkID(), 231);
    EXPECT_EQ(ipc.mGetHostID(), 3);
    // The address has no field for this; the conversion sets 15 itself.
    EXPECT_EQ(ipc.mGetRdmID(), 15);
    EXPECT_EQ(ipc.mGetChoice(), IpcAddrChoice_Physical);

    OaConnId back;
    back.mValue = 0;
    // The system of the result comes from the third argument. With 255 it is read from the store,
    // which gives 7 again and makes the round trip exact; with 9 below only that byte changes.
    ASSERT_EQ(oaUtilIpcId2ConnId(&ipc, &back, 255), oaRtnSuccess);
    EXPECT_EQ(back.mValue, c.mValue);
    ASSERT_EQ(oaUtilIpcId2ConnId(&ipc, &back, 9), oaRtnSuccess);
    EXPECT_EQ(back.mSysId, 9);
}

TEST_F(OaUtilStore, MissingSystemId)
{
    // Replaces the fixture's store by one without SYSTEMID, so this has to come before the first
    // lookup.
    upStore("oam_store_nosys.cfg");
    LogCapture log;
    xui32      sys = 99;
    EXPECT_EQ(oaUtilGetSystemId(&sys), oaRtnFail);
    EXPECT_EQ(sys, 99u);
    EXPECT_TRUE(log.has("oaUtilGetSystemId> scfgGetSysParamValue(SYSTEMID) Fail"));

    OaIfBlkInfo bi{};
    // TRCM resolves through the fallback id, so the block part succeeds and the failure below can
    // only come from the system.
    snprintf(bi.mName, sizeof(bi.mName), "TRCM");
    OaBlkPhy out;
    out.mValue = 1;
    // Drops the earlier lines, so that the next match must come from this call.
    log.clear();
    EXPECT_EQ(oaUtilBlkInfo2BlkPhy(&bi, &out, 255, 3), oaRtnFail);
    EXPECT_EQ(out.mValue, 1u);
    EXPECT_TRUE(log.has("oaUtilGetSystemId() fail"));
    // A fixed system needs no SYSTEMID.
    EXPECT_EQ(oaUtilBlkInfo2BlkPhy(&bi, &out, 7, 3), oaRtnSuccess);

    IpcPhysicalID ipc{};
    // The same dependency in the other direction: system 255 needs SYSTEMID here too.
    EXPECT_EQ(oaUtilIpcId2ConnId(&ipc, &out, 255), oaRtnFail);

    key_t key = 0;
    log.clear();
    EXPECT_EQ(oaUtilGetShmKey(231, 0, &key), oaRtnFail);
    EXPECT_TRUE(log.has("scfgGetShmKey() is fail(5)"));
    // Both fail through one writer: a new interval.
    uLogSiteRestart();
    EXPECT_EQ(oaUtilGetSemKey(231, 0, &key), oaRtnFail);
    EXPECT_TRUE(log.has("scfgGetSemKey() is fail(5)"));
}

TEST_F(OaUtilStore, Keys)
{
    key_t key = 0;
    // A key is prefix * 65536 + block * 256 + instance. Shared memory has prefix 3 here and
    // semaphores 5, so equal block and instance still give different keys: this one is 196608 +
    // 59136 + 99 = 255843.
    ASSERT_EQ(oaUtilGetShmKey(231, 99, &key), oaRtnSuccess);
    EXPECT_EQ(key, 3 * 65536 + 231 * 256 + 99);
    // Only the low 16 bits of the prefix reach the key.
    ASSERT_EQ(oaUtilGetSemKey(231, 2, &key), oaRtnSuccess);
    EXPECT_EQ(key, 5 * 65536 + 231 * 256 + 2);
    // The top bits of a large block id do not overflow.
    ASSERT_EQ(oaUtilGetShmKey(255, 0, &key), oaRtnSuccess);
    // The largest 8-bit block gives 65280, still below 65536, so it cannot carry into the prefix.
    EXPECT_EQ(key, 3 * 65536 + 255 * 256);

    LogCapture log;
    // A marker value: refused instances must leave it as it is. Instance 99 was accepted above and
    // 100 is the first one refused.
    key = 77;
    EXPECT_EQ(oaUtilGetShmKey(231, 100, &key), oaRtnFail);
    EXPECT_TRUE(log.has("oaUtilGetShmKey> invalid instId(100)"));
    uLogSiteRestart();
    EXPECT_EQ(oaUtilGetSemKey(231, 200, &key), oaRtnFail);
    EXPECT_TRUE(log.has("oaUtilGetSemKey> invalid instId(200)"));
    EXPECT_EQ(key, 77);
    // A null key pointer gives oaRtnFail here, not the oaRtnInvalidParm that the address functions
    // return.
    EXPECT_EQ(oaUtilGetShmKey(231, 0, nullptr), oaRtnFail);
    EXPECT_TRUE(log.has("invalid NULL input"));
}

TEST(OaUtil, TimeTexts)
{
    // The texts are in local time, so the zone is fixed first; tzset makes the C library read the
    // changed TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    // Fourteen digits and the NUL need exactly 15 bytes.
    xc8 buf[15];
    ASSERT_EQ(oaUtilTime2Str(0, buf, sizeof(buf)), oaRtnSuccess);
    EXPECT_STREQ(buf, "19700101000000");
    // One byte short. The call has to fail before it writes, which the first 'x' shows.
    xc8 small[14];
    memset(small, 'x', sizeof(small));
    EXPECT_EQ(oaUtilTime2Str(0, small, sizeof(small)), oaRtnFail);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(oaUtilTime2Str(0, nullptr, 15), oaRtnInvalidParm);

    // Starts at 5 because the expected result is 0; a call that wrote nothing would otherwise
    // pass.
    xui64 t = 5;
    ASSERT_EQ(oaUtilStr2Time("19700101000000", t), oaRtnSuccess);
    EXPECT_EQ(t, 0u);
    ASSERT_EQ(oaUtilTime2Str(1700000000, buf, sizeof(buf)), oaRtnSuccess);
    ASSERT_EQ(oaUtilStr2Time(buf, t), oaRtnSuccess);
    EXPECT_EQ(t, 1700000000u);
    t = 5;
    // Letters in the month field are refused, and the output keeps its value.
    EXPECT_EQ(oaUtilStr2Time("2024ab01000000", t), oaRtnFail);
    EXPECT_EQ(t, 5u);
    EXPECT_EQ(oaUtilStr2Time(nullptr, t), oaRtnInvalidParm);
}

TEST(OaUtil, RoundTripInSummerTime)
{
    // 1 July 2024 12:00 UTC is in summer time in Berlin.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    xc8   buf[15];
    xui64 t = 0;
    ASSERT_EQ(oaUtilTime2Str(1719835200, buf, sizeof(buf)), oaRtnSuccess);
    // Berlin is two hours ahead of UTC in July, so 12:00 reads 14:00. Without zone data the text
    // differs and the case is skipped, but only after TZ is set back, since it applies to the
    // whole process.
    if (strcmp(buf, "20240701140000") != 0) {
        setenv("TZ", "UTC", 1);
        tzset();
        GTEST_SKIP() << "no zone data on this machine";
    }
    // The text says nothing about summer time, so the conversion must find it from the date. Taken
    // as winter time, 14:00 would give 1719838800, one hour too late.
    ASSERT_EQ(oaUtilStr2Time(buf, t), oaRtnSuccess);
    EXPECT_EQ(t, 1719835200u);
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(OaUtil, EnumerationTexts)
{
    // Each text is compared at once: unknown values share one buffer.
    auto check = [](const xc8* got, const xc8* want) { EXPECT_STREQ(got, want); };
    // A value with a text returns its enumerator name, any other returns Unknown with the decimal
    // value. Being a named enumerator is not enough: oaRtnCfgGetErr, shmRtn_NoData and some XML
    // types have no text, so adding one changes the expectations here.
    check(oaUtilOaRtn2Str(oaRtnSuccess), "oaRtnSuccess");
    check(oaUtilOaRtn2Str(oaRtnNotEnoughtMemory), "oaRtnNotEnoughtMemory");
    check(oaUtilOaRtn2Str(oaRtnCfgGetErr), "Unknown(265)");
    check(oaUtilOaRtn2Str((OaRtn)1), "Unknown(1)");
    check(oaUtilShmRtn2Str(shmRtn_Fail), "shmRtn_Fail");
    check(oaUtilShmRtn2Str(shmRtn_NoData), "Unknown(2)");
    check(oaUtilBkRtn2Str(bkRtn_NOTALLOC), "bkRtn_NOTALLOC");
    check(oaUtilBkRtn2Str((BkRtn)8), "Unknown(8)");
    check(oaUtilTCPState2Str(bkCTCPStateCONNECTED), "bkCTCPStateCONNECTED");
    check(oaUtilTCPState2Str(bkCTCPStateRSVD), "bkCTCPStateRSVD");
    check(oaUtilTCPState2Str((BkCTCPState)10), "Unknown(10)");
    check(oaUtilMsgType2Str(oaMsgTypeOammStatus), "oaMsgTypeOammStatus");
    check(oaUtilMsgType2Str(oaMsgTypeMax), "Unknown(8)");
    check(oaUtilXmlType2Str(oaMsgXmlTypeTrcJobReg), "oaMsgXmlTypeTrcJobReg");
    check(oaUtilXmlType2Str(oaMsgXmlTypeEvtPfUpdate), "Unknown(2)");
    check(oaUtilXmlType2Str(oaMsgXmlTypeTrcJobReqNotify), "Unknown(7)");
    check(oaUtilXmlType2Str(oaMsgXmlTypeCfg), "oaMsgXmlTypeCfg");
    check(oaUtilXmlType2Str(oaMsgXmlTypeEvtAlarmQuery), "Unknown(14)");
    check(oaUtilModId2Str(oaModIdIf), "oaModIdIf");
    check(oaUtilModId2Str(oaModIdMax), "Unknown(2049)");
    check(oaUtilOaIfType2Str(oaIfTypeTcp_Ipc), "oaIfTypeTcp_Ipc");
    check(oaUtilOaIfEvent2Str(oaIfEventConnected), "oaIfEventConnected");
    check(oaUtilOaIfStatus2Str(oaIfStatusMax), "Unknown(3)");
    check(oaUtilSvcSt2Str(oaMsgBdSvcIn), "oaMsgBdSvcIn");
    check(oaUtilMsgBdRet2Str(oaMsgBdRetFail), "oaMsgBdRetFail");
    check(oaUtilOammSt2Str(OaMsgBdOammStUnavailable), "OaMsgBdOammStUnavailable");

    OaBlkPhy a{};
    a.mHostId = 3;
    a.mBlkId = 231;
    a.mInstId = 2;
    a.mSysId = 7;
    // Only the tail is compared, because the text begins with a further part in front of the
    // closing bracket.
    std::string got = oaUtilBlkPhy2Str(&a);
    EXPECT_NE(got.find(") sys(7) host(3), blk(231), inst(2)"), std::string::npos) << got;
    // Null in gives null out, not a text.
    EXPECT_EQ(oaUtilConnId2Str(nullptr), nullptr);
}

TEST(OaUtil, MessageLogLines)
{
    auto msg = std::make_unique<OaMsgFmt>();
    memset(msg.get(), 0, sizeof(*msg));
    msg->mHeader.mType = oaMsgTypeResponse;
    msg->mHeader.mDstId.mMod = oaModIdOmif;
    msg->mHeader.mSrcId.mMod = oaModIdAlEvt;
    msg->mHeader.mBodySize = 40;
    // Both views of the body get id 17, so the printed name shows which view was chosen.
    msg->mBody.mOammRes.mMsgId = 17;
    msg->mBody.mAmRes.mId = 17;
    {
        LogCapture log;
        EXPECT_EQ(oaUtilPrintMsgFmt(msg.get(), uTrue), oaRtnSuccess);
        EXPECT_TRUE(log.has("msg.mType:oaMsgTypeResponse"));
        EXPECT_TRUE(log.has("mod:oaModIdAlEvt)"));
        EXPECT_TRUE(log.has("msg.mBody.mOammRes.mMsgId:17"));
        EXPECT_FALSE(log.has("mAmRes"));
    }
    // Only the destination module changes, and with it the same response is printed through mAmRes
    // instead of mOammRes.
    msg->mHeader.mDstId.mMod = oaModIdAmCfg;
    {
        LogCapture log;
        oaUtilPrintMsgFmt(msg.get(), uTrue);
        EXPECT_TRUE(log.has("msg.mBody.mAmRes.mId:17"));
        EXPECT_TRUE(log.has("msg.mBody.mAmRes.mIsLast:0"));
        EXPECT_FALSE(log.has("mOammRes"));
    }
    {
        LogCapture log;
        // With uFalse the header is still printed, but no body.
        oaUtilPrintMsgFmt(msg.get(), uFalse);
        EXPECT_TRUE(log.has("msg.mBodySize:40"));
        EXPECT_FALSE(log.has("msg.mBody.mAm"));
    }
    {
        // A declared body beyond the record is dumped only as far as the
        // record goes: a heap record of exact size lets ASan see any more.
        LogCapture log;
        // The body buffer has 65024 bytes, so the dump stops there, while the header text still
        // shows the declared 70000.
        msg->mHeader.mBodySize = 70000;
        oaUtilPrintMsgFmt(msg.get(), uTrue);
        EXPECT_TRUE(log.has("msg.mBody.mBuffer:Hex Len (65024)"));
        std::string s = oaUtilMsgFmt2Str(msg.get());
        EXPECT_NE(s.find("Fmt.mBodySize(70000)\n"), std::string::npos);
    }
    {
        LogCapture log;
        // An unknown type is reported by number. The size goes back to 4 after the oversized body
        // above.
        msg->mHeader.mType = (OaMsgType)9;
        msg->mHeader.mBodySize = 4;
        oaUtilPrintMsgFmt(msg.get(), uTrue);
        EXPECT_TRUE(log.has("unknown msg-type(9)"));
    }
    OaMsgPackHeader p{2, 80, {65535, 0}};
    // An exact comparison, so the blank at the end belongs to the text.
    EXPECT_STREQ(oaUtilMsgPack2Str(&p), "Header.mMsgNum(2) Header.mMsgSize(80) Header.mSeqId:fsn(65535), bsn(0) ");
    LogCapture log;
    oaUtilPrintMsgPack(&p);
    EXPECT_TRUE(log.has("pack.mSeqId:fsn(65535), bsn(0)"));
}

// Leading blanks and a minus sign are accepted, reading stops at the first other character, and no
// digits give 0. The long number is 2^64 + 7, of which the low bits are 7.
TEST(OaUtil, AtolReading)
{
    EXPECT_EQ(oaUtilAtol("  42abc"), 42);
    EXPECT_EQ(oaUtilAtol("-7"), -7);
    EXPECT_EQ(oaUtilAtol("x1"), 0);
    EXPECT_EQ(oaUtilAtol(""), 0);
    // Past 64 bits the low bits are kept instead of undefined behaviour.
    EXPECT_EQ((xui32)oaUtilAtol("18446744073709551623"), 7u);
}

} // namespace
