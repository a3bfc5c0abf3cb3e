// The agent log writers: received packs, requests, responses, and the
// texts of the API's enumerations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AComTestUtil.h"
#include "CFS/OAMA/Al/Oal/OalLog.h"
#include "OalTestUtil.h"

using oaltest::LogFile;
using oaltest::Pack;

namespace {

class OalLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // An exact-size heap copy: ASan sees any read past the pack.
    OalRtn recv(const std::vector<xuc8>& pack, xui32 len)
    {
        std::unique_ptr<xuc8[]> b(new xuc8[len > 0 ? len : 1]);
        memcpy(b.get(), pack.data(), len);
        return oalRecvMsgLogWrite(b.get(), len, &file.log);
    }
    OalRtn recv(const std::vector<xuc8>& pack) { return recv(pack, (xui32)pack.size()); }

    acomtest::LogCapture cap{MOD_LIBOAMA};
    LogFile              file;
};

std::vector<xuc8> bytes(size_t n, xuc8 v)
{
    return std::vector<xuc8>(n, v);
}

TEST_F(OalLog, PackChecksRefuseAndWriteNothing)
{
    Pack one;
    one.msg(oaMsgTypeAlService, oaModIdAlTrc, bytes(4, 1));
    std::vector<xuc8> good = one.bytes();
    const struct {
        const char*       what;
        std::vector<xuc8> pack;
        xui32             len;
        const char*       line;
    } cases[] = {
        {"15 bytes", good, 15, "invlaid parameter(buffLen:15)"},
        {"no bytes", good, 0, "invlaid parameter(buffLen:0)"},
        {"count 0", Pack().bytes(0, 0), 16, "invalid msg count(0)"},
        {"size one short", one.bytes(1, 27), (xui32)good.size(), "invalid msg size(pack:27!=recv:28)"},
    };
    for (const auto& c : cases) {
        cap.clear();
        EXPECT_EQ(recv(c.pack, c.len), oalRtn_Fail) << c.what;
        EXPECT_TRUE(cap.has(c.line)) << c.what << "\n" << cap.text();
        EXPECT_EQ(file.text(), "") << c.what;
    }
    std::vector<xuc8> nothing;
    EXPECT_EQ(oalRecvMsgLogWrite(nullptr, 16, &file.log), oalRtn_NullPointer);
    EXPECT_EQ(oalRecvMsgLogWrite(good.data(), 16, nullptr), oalRtn_NullPointer);
    EXPECT_TRUE(cap.has("Invalid NULL input"));
}

TEST_F(OalLog, PackBlockListsEveryWholeMessage)
{
    Pack p;
    p.msg(oaMsgTypeAlRegister, oaModIdAlTrc, bytes(4, 0));
    p.msg(oaMsgTypeRequest, oaModIdAlTst, {0xde, 0xad, 0xbe, 0xef, 0x01});
    ASSERT_EQ(recv(p.bytes()), oalRtn_Success);
    std::string t = file.text();
    EXPECT_NE(t.find("IN>\npack.mMsgNum:2\npack.mMsgSize:57\npack.mSeqId:fsn(3), bsn(4)\n"), std::string::npos) << t;
    EXPECT_NE(t.find("msg.mType:oaMsgTypeAlRegister\n"), std::string::npos) << t;
    EXPECT_NE(t.find("msg.mType:oaMsgTypeRequest\n"), std::string::npos) << t;
    EXPECT_NE(t.find("sys(41) host(1), blk(1), inst(0), mod:oaModIdAmApp)"), std::string::npos) << t;
    EXPECT_NE(t.find("sys(7) host(1), blk(12), inst(0), mod:oaModIdAlTst)"), std::string::npos) << t;
    EXPECT_NE(t.find("msg.mBodySize:5\nmsg.mBody(Dump):Hex Len (5)\ndeadbeef 01\n"), std::string::npos) << t;
}

// The walk stops at a message the pack does not hold whole; what came
// before is still written.
TEST_F(OalLog, PackCutShortEndsTheBlock)
{
    const struct {
        const char* what;
        xui32       secondHead; // bytes of the second message's header present
        const char* line;
    } cases[] = {
        {"header without body", 24, "not enougnt msg-len(bufflen:24<msglen:34)"},
        {"part of a header", 10, "not enougnt msg-len(bufflen:10<msgheader:24)"},
    };
    for (const auto& c : cases) {
        cap.clear();
        LogFile f;
        Pack    p;
        p.msg(oaMsgTypeAlService, oaModIdAlTrc, bytes(4, 1));
        Pack second;
        second.msg(oaMsgTypeRequest, oaModIdAlTst, bytes(10, 2));
        p.msgs.insert(p.msgs.end(), second.msgs.begin(), second.msgs.begin() + c.secondHead);
        std::vector<xuc8> b = p.bytes(2, (xui32)p.msgs.size());
        std::unique_ptr<xuc8[]> copy(new xuc8[b.size()]);
        memcpy(copy.get(), b.data(), b.size());
        EXPECT_EQ(oalRecvMsgLogWrite(copy.get(), (xui32)b.size(), &f.log), oalRtn_Success) << c.what;
        std::string t = f.text();
        EXPECT_EQ(oaltest::count(t, "msg.mType:"), 1) << c.what << t;
        EXPECT_NE(t.find("msg.mType:oaMsgTypeAlService"), std::string::npos) << c.what;
        EXPECT_TRUE(cap.has(c.line)) << c.what << cap.text();
    }
}

// Many messages whose dumps overflow the block: cut at its end.
TEST_F(OalLog, LongPackIsCutAtTheEndOfTheBlock)
{
    Pack p;
    while (p.msgs.size() + 24 + 1000 <= 65536 - 16)
        p.msg(oaMsgTypeRequest, oaModIdAlTst, bytes(1000, 0xAB));
    ASSERT_GT(p.num, 60u);
    ASSERT_EQ(recv(p.bytes()), oalRtn_Success);
    std::string t = file.text();
    // The time stamp goes before the block: "\nMMDD hh:mm:ss.uuuuuu ".
    size_t stamp = t.find(' ', t.find(' ') + 1) + 1;
    EXPECT_EQ(t.size() - stamp, (size_t)OAL_LOG_BLOCK_LEN);
    EXPECT_LT(oaltest::count(t, "msg.mType:"), (int)p.num);

    // The next block starts afresh.
    LogFile f2;
    Pack    small;
    small.msg(oaMsgTypeAlService, oaModIdAlTrc, bytes(4, 1));
    std::vector<xuc8> b = small.bytes();
    ASSERT_EQ(oalRecvMsgLogWrite(b.data(), (xui32)b.size(), &f2.log), oalRtn_Success);
    EXPECT_EQ(oaltest::count(f2.text(), "msg.mType:"), 1);
}

TEST_F(OalLog, RequestBlocks)
{
    std::unique_ptr<OalReq> req(new OalReq{});
    req->mId = 3;
    OalConfReqInfo& c = req->u.mConfReqInfo;
    c.mCmdNum = 2;
    c.mSrcFlag = oalConfSrcFlagGUI;
    c.mParaList.mNum = 2;
    strcpy(c.mParaList.mPara[0].mName, "Db_Port");
    strcpy(c.mParaList.mPara[0].mVal, "5432");
    strcpy(c.mParaList.mPara[1].mName, "db_user_passwd");
    strcpy(c.mParaList.mPara[1].mVal, "hunter2");
    ASSERT_EQ(oalReqLogWrite(oalLib_Conf, req.get(), &file.log), oalRtn_Success);
    std::string t = file.text();
    EXPECT_NE(t.find("IN>\n- request Id:3\n- cmd num:2\n- src flag:FlagGUI\n- para num:2\n"
                     "- para name :[Db_Port]\n- para value:[5432]\n"
                     "- para name :[db_user_passwd]\n- para value:[****]\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("hunter2"), std::string::npos);
    EXPECT_EQ(req->u.mConfReqInfo.mParaList.mPara[1].mVal, std::string("hunter2"));

    LogFile m;
    std::unique_ptr<OalReq> mr(new OalReq{});
    mr->mId = 4;
    mr->u.mMsrmtReqInfo.mKeyList.mNum = 2;
    mr->u.mMsrmtReqInfo.mKeyList.mKey[0] = 11;
    mr->u.mMsrmtReqInfo.mKeyList.mKey[1] = 12;
    // A start time filling its field without a NUL.
    memset(mr->u.mMsrmtReqInfo.mStime, '9', sizeof(mr->u.mMsrmtReqInfo.mStime));
    ASSERT_EQ(oalReqLogWrite(oalLib_Msrmt, mr.get(), &m.log), oalRtn_Success);
    EXPECT_NE(m.text().find("- key num:2\n- key data[11]\n- key data[12]\n- stime:" + std::string(32, '9') + "\n"),
              std::string::npos)
        << m.text();

    LogFile other;
    ASSERT_EQ(oalReqLogWrite(oalLib_Test, mr.get(), &other.log), oalRtn_Success);
    EXPECT_TRUE(cap.has("no log libType(Test)"));
    EXPECT_NE(other.text().find("IN>\n- request Id:4\n"), std::string::npos);
    EXPECT_EQ(other.text().find("- key"), std::string::npos);
    EXPECT_EQ(oalReqLogWrite(oalLib_Test, nullptr, &other.log), oalRtn_NullPointer);
}

TEST_F(OalLog, ResponseBlocks)
{
    std::unique_ptr<OalRes> res(new OalRes{});
    res->mId = 9;
    res->mIsLast = uTrue;
    OalConfResInfo& c = res->u.mConfResInfo;
    c.mResult = uTrue;
    c.mErrorCode = 5;
    c.mParaList.mNum = 2;
    strcpy(c.mParaList.mPara[0].mName, "DB_USER_PASSWD");
    strcpy(c.mParaList.mPara[0].mVal, "hunter2");
    strcpy(c.mParaList.mPara[1].mName, "api_Key_file");
    strcpy(c.mParaList.mPara[1].mVal, "/etc/k");
    ASSERT_EQ(oalResLogWrite(oalLib_Conf, res.get(), &file.log), oalRtn_Success);
    std::string t = file.text();
    EXPECT_NE(t.find("OUT>\n- response Id:9\n- isLast:1\n- result:1\n- para num:2\n"
                     "- para name :[DB_USER_PASSWD]\n- para value:[****]\n"
                     "- para name :[api_Key_file]\n- para value:[****]\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("errorCode"), std::string::npos);

    LogFile f2;
    c.mResult = uFalse;
    c.mParaList.mNum = 0;
    ASSERT_EQ(oalResLogWrite(oalLib_Conf, res.get(), &f2.log), oalRtn_Success);
    EXPECT_NE(f2.text().find("- result:0\n- errorCode:5\n- errorInfoLen:0\n- para num:0\n"), std::string::npos)
        << f2.text();
    EXPECT_EQ(f2.text().find("errorInfo:"), std::string::npos);

    // An error text is printed by its length, not beyond.
    LogFile f3;
    char    err[] = {'b', 'a', 'd', 'X', 'X'};
    c.mErrorInfo = err;
    c.mErrorInfoLen = 3;
    ASSERT_EQ(oalResLogWrite(oalLib_Conf, res.get(), &f3.log), oalRtn_Success);
    EXPECT_NE(f3.text().find("- errorInfoLen:3\n- errorInfo:bad\n"), std::string::npos) << f3.text();

    LogFile                 f4;
    std::unique_ptr<OalRes> tr(new OalRes{});
    tr->mId = 2;
    OalTraceResInfo& ti = tr->u.mTraceResInfo;
    ti.mTraceChoice = OalTraceResChoice_Protocol;
    ti.u.mProtocol.mResult = uFalse;
    ti.u.mProtocol.mJobIdList.mCount = 2;
    ti.u.mProtocol.mJobIdList.mIds[0] = 17;
    ti.u.mProtocol.mJobIdList.mIds[1] = 18;
    strcpy(ti.u.mProtocol.mItem.mCgDn, "5551234");
    memset(ti.u.mProtocol.mItem.mCdDn, 'd', sizeof(ti.u.mProtocol.mItem.mCdDn)); // no NUL
    strcpy(ti.u.mProtocol.mResultMsg, "timeout");
    ASSERT_EQ(oalResLogWrite(oalLib_Trace, tr.get(), &f4.log), oalRtn_Success);
    std::string p = f4.text();
    EXPECT_NE(p.find("- trace choice:2\n- jobId:17\n- jobId:18\n- protocolType:0\n- cgDn:5551234\n- cdDn:" +
                     std::string(32, 'd') + "\n- srcIP:\n"),
              std::string::npos)
        << p;
    EXPECT_NE(p.find("- result:fail\n- result msg:timeout\n"), std::string::npos) << p;

    LogFile f5;
    ti.mTraceChoice = OalTraceResChoice_JobReq;
    ASSERT_EQ(oalResLogWrite(oalLib_Trace, tr.get(), &f5.log), oalRtn_Success);
    EXPECT_TRUE(cap.has("invalid mTraceChoice(3)"));
    EXPECT_NE(f5.text().find("- trace choice:3\n"), std::string::npos);
    EXPECT_EQ(f5.text().find("jobId"), std::string::npos);

    LogFile                 f6;
    std::unique_ptr<OalRes> ev(new OalRes{});
    OalEventResInfo&        e = ev->u.mEventResInfo;
    e.mEventId = 1280;
    e.mIsAlarmOn = uTrue;
    char info[] = "cpu high";
    e.mInfo = info;
    e.mInfoLen = 3;
    e.mOccurTime = 1700000000;
    e.mVClusterId = 2;
    ASSERT_EQ(oalResLogWrite(oalLib_Event, ev.get(), &f6.log), oalRtn_Success);
    std::string et = f6.text();
    EXPECT_EQ(et.find("response Id"), std::string::npos);
    EXPECT_NE(et.find("OUT>\n- event id:  1280\n- threshold: 0\n- isAlarmOn: 1\n- info len:  3\n- info:[cpu]\n"
                      "- proc key len:0\n- proc key:[]\n- occurTime: 1700000000 (20231114221320)\n- vCluster id: 2\n"),
              std::string::npos)
        << et;
}

TEST(OalTexts, UnknownValuesShareOneBuffer)
{
    EXPECT_STREQ(oalRtn2Str(oalRtn_AlreadyExist), "AlreadyExist");
    EXPECT_STREQ(oalLib2Str(oalLib_Rscmt), "Rscmt");
    EXPECT_STREQ(oalNotify2Str(oalNotify_StatusChanged), "StatusChanged");
    EXPECT_STREQ(oalStatus2Str(oalStatus_OutOfService), "OutOfService");
    EXPECT_STREQ(oalConfSrc2Str(oalConfSrcFlagCSSI), "FlagCSSI");
    EXPECT_STREQ(oalTraceChoice2Str(OalTraceReqChoice_Unreg), "Unreg");
    const xc8* nine = oalLib2Str((OalLib)9);
    EXPECT_STREQ(nine, "Unknown[9]");
    EXPECT_STREQ(oalStatus2Str(oalStatus_InService), "InService");
    EXPECT_STREQ(nine, "Unknown[9]");
    oalTraceChoice2Str((OalTraceReqChoice)-1);
    EXPECT_STREQ(nine, "Unknown[-1]");
}

} // namespace
