// The wire records against an independent struct description, and the
// frame checks every owner of a received or outgoing SIP frame relies on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "FS/SIPLD3/Sldc/SldMsg.h"
#include "UTestSupport.h"

namespace {

// Expands to a space, the member path as written, "=" and the byte offset, so mMsgVer.mMark prints
// with its dot. It begins with a string literal and has no outer parentheses, so it must follow a
// std::string, as it does after REC.
#define F(rec, field) " " #field "=" + std::to_string(offsetof(rec, field))
// Starts each line with the record's name and size. The explicit std::string makes the chain of
// F() terms after it string concatenation.
#define REC(rec) std::string(#rec " size=") + std::to_string(sizeof(rec))

// Line by line what sld_layout.py prints, from the compiler's layout.
std::string compiled()
{
    std::string out;
    // One record per line, each ended by a newline. The result is compared as one text, so the
    // order of records and of fields within them matters as much as the numbers.
    auto line = [&](const std::string& s) { out += s + "\n"; };
    // Nested members are named by their full path here; plain() later turns these paths into the
    // flat names the script prints.
    line(REC(SldMsgHeader) + F(SldMsgHeader, mMsgVer.mMark) + F(SldMsgHeader, mMsgVer.mVerNum) +
         F(SldMsgHeader, mMsgVer.mPatch) + F(SldMsgHeader, mMsgType) + F(SldMsgHeader, mLen) +
         F(SldMsgHeader, mUserIdx) + F(SldMsgHeader, mSrc.mVC) + F(SldMsgHeader, mSrc.mInst) +
         F(SldMsgHeader, mDest.mVC) + F(SldMsgHeader, mDest.mInst));
    line(REC(SldTpAddr) + F(SldTpAddr, mPort) + F(SldTpAddr, mIPAddr));
    line(REC(SldPrcInfo) + F(SldPrcInfo, mPrcType) + F(SldPrcInfo, mIMSEntType) + F(SldPrcInfo, mHostID) +
         F(SldPrcInfo, mBlkName));
    line(REC(SldSetDomain) + F(SldSetDomain, mIMSEntType) + F(SldSetDomain, mDomain));
    line(REC(SldCtrlLocExtTp) + F(SldCtrlLocExtTp, mIsUE) + F(SldCtrlLocExtTp, mIsSigComp) +
         F(SldCtrlLocExtTp, mIsAcceptAll) + F(SldCtrlLocExtTp, mIMSEntType) + F(SldCtrlLocExtTp, mProt) +
         F(SldCtrlLocExtTp, mIPver) + F(SldCtrlLocExtTp, mClose) + F(SldCtrlLocExtTp, mListen));
    line(REC(SldCtrlLocExtTpRes) + F(SldCtrlLocExtTpRes, mResult) + F(SldCtrlLocExtTpRes, mInfo));
    line(REC(SldTblKeyInfo) + F(SldTblKeyInfo, mIsWCard) + F(SldTblKeyInfo, mKey) + F(SldTblKeyInfo, mVDN));
    line(REC(SldCtrlTbl) + F(SldCtrlTbl, mCtrlType) + F(SldCtrlTbl, mSIPFS) + F(SldCtrlTbl, mKeyNum) +
         F(SldCtrlTbl, mKeyInfo));
    line(REC(SldTblKeyInfoRes) + F(SldTblKeyInfoRes, mResult) + F(SldTblKeyInfoRes, mIsWCard) +
         F(SldTblKeyInfoRes, mAlreadySIPFS) + F(SldTblKeyInfoRes, mKey) + F(SldTblKeyInfoRes, mVDN));
    line(REC(SldCtrlTblRes) + F(SldCtrlTblRes, mCtrlType) + F(SldCtrlTblRes, mSIPFS) + F(SldCtrlTblRes, mKeyNum) +
         F(SldCtrlTblRes, mKeyInfoRes));
    line(REC(SldCtrlAllowIP) + F(SldCtrlAllowIP, mIMSEntType) + F(SldCtrlAllowIP, mIsSet) +
         F(SldCtrlAllowIP, mNum) + F(SldCtrlAllowIP, mIPver) + F(SldCtrlAllowIP, mIPAddr));
    line(REC(SldCtrlAllowIPRes) + F(SldCtrlAllowIPRes, mIMSEntType) + F(SldCtrlAllowIPRes, mIsSet) +
         F(SldCtrlAllowIPRes, mNum) + F(SldCtrlAllowIPRes, mResult) + F(SldCtrlAllowIPRes, mIPver) +
         F(SldCtrlAllowIPRes, mIPAddr));
    line(REC(SldCtrlExtTCPTp) + F(SldCtrlExtTCPTp, mIsConnect) + F(SldCtrlExtTCPTp, mIsUE) +
         F(SldCtrlExtTCPTp, mIsSigComp) + F(SldCtrlExtTCPTp, mIMSEntType) + F(SldCtrlExtTCPTp, mIPver) +
         F(SldCtrlExtTCPTp, mSrc) + F(SldCtrlExtTCPTp, mDest));
    line(REC(SldCtrlExtTCPTpRes) + F(SldCtrlExtTCPTpRes, mResult) + F(SldCtrlExtTCPTpRes, mInfo));
    line(REC(SldCtrlThreshold) + F(SldCtrlThreshold, mREGLimit) + F(SldCtrlThreshold, mInitREQLimit) +
         F(SldCtrlThreshold, mDuration) + F(SldCtrlThreshold, mCongOnset) + F(SldCtrlThreshold, mCongAbatement));
    line(REC(SldCtrlThresholdRes) + F(SldCtrlThresholdRes, mResult) + F(SldCtrlThresholdRes, mInfo));
    line(REC(SldExtTpStats) + F(SldExtTpStats, mMethod) + F(SldExtTpStats, mDiscardCnt));
    line(REC(SldExtTpStatsInfo) + F(SldExtTpStatsInfo, mProt) + F(SldExtTpStatsInfo, mIPver) +
         F(SldExtTpStatsInfo, mSrc) + F(SldExtTpStatsInfo, mDest) + F(SldExtTpStatsInfo, mStatsNum) +
         F(SldExtTpStatsInfo, mStats));
    line(REC(SldGetExtTpStatsRes) + F(SldGetExtTpStatsRes, mIsLast) + F(SldGetExtTpStatsRes, mExtTpNum) +
         F(SldGetExtTpStatsRes, mExtTp));
    line(REC(SldExtTCPStatus) + F(SldExtTCPStatus, mIsClient) + F(SldExtTCPStatus, mIsConnect) +
         F(SldExtTCPStatus, mIsUE) + F(SldExtTCPStatus, mIsSigComp) + F(SldExtTCPStatus, mIsDeleted) +
         F(SldExtTCPStatus, mIMSEntType) + F(SldExtTCPStatus, mIPver) + F(SldExtTCPStatus, mSrc) +
         F(SldExtTCPStatus, mDest));
    line(REC(SldCongStatus) + F(SldCongStatus, mIsCongestion) + F(SldCongStatus, mIsREGISTER) +
         F(SldCongStatus, mTime.mSec) + F(SldCongStatus, mTime.mUSec));
    line(REC(SldInSIPMsg) + F(SldInSIPMsg, mProt) + F(SldInSIPMsg, mIPver) + F(SldInSIPMsg, mSrc) +
         F(SldInSIPMsg, mDest) + F(SldInSIPMsg, mIMSEntType) + F(SldInSIPMsg, mIsOrig) +
         F(SldInSIPMsg, mIsExistXDI) + F(SldInSIPMsg, mIsSigComp) + F(SldInSIPMsg, mIsWCardMatch) +
         F(SldInSIPMsg, mVDN) + F(SldInSIPMsg, mSIPMsgLen) + F(SldInSIPMsg, mSIPMsg));
    line(REC(SldOutSIPMsg) + F(SldOutSIPMsg, mProt) + F(SldOutSIPMsg, mIPver) + F(SldOutSIPMsg, mSrc) +
         F(SldOutSIPMsg, mDest) + F(SldOutSIPMsg, mIsSigComp) + F(SldOutSIPMsg, mDSCP) +
         F(SldOutSIPMsg, mSIPMsgLen) + F(SldOutSIPMsg, mSIPMsg));
    line(REC(SldReg) + F(SldReg, mSubs));
    line(REC(SldSetLdParams) + F(SldSetLdParams, mTcpMinKeepTime));
    return out;
}

// The compiler's record names and member paths read as the script's.
std::string plain(std::string s)
{
    // Drops the outer member's name. "mMsgVer." goes whole, while of "mTime.m" only six characters
    // go, because the last m belongs to the inner name: mTime.mSec becomes mSec.
    for (const char* from : {"mMsgVer.", "mTime.m"}) {
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.erase(at, strlen(from) - (from[1] == 'T' ? 1 : 0));
    }
    // Runs after the prefixes are gone, since mSec= and mUSec= only appear then. The "=" ties
    // those two to the end of a name. No replacement contains its own pattern, otherwise the
    // search below would never end.
    for (auto [from, to] : {std::pair{"mSrc.mVC", "mSrcVC"}, {"mSrc.mInst", "mSrcInst"}, {"mDest.mVC", "mDestVC"},
                            {"mDest.mInst", "mDestInst"}, {"mSec=", "mTimeSec="}, {"mUSec=", "mTimeUSec="}}) {
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, strlen(from), to);
    }
    return s;
}

} // namespace

TEST(SldLayout, RecordsMatchTheirStructDescription)
{
    std::string out;
    int rc = utRunCmd(std::string("python3 ") + ZOVE_TEST_DATA_DIR + "/sld_layout.py", &out);
    // Only a failed run that printed nothing counts as a lacking interpreter. A script that fails
    // with output goes on to the assertion below, which shows that output.
    if (rc != 0 && out.empty())
        GTEST_SKIP() << "python3 not available";
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(plain(compiled()), out);
    // The figures other programs know the messages by.
    EXPECT_EQ(sizeof(SldMsg), 131352u);
    // The header takes 24 bytes and SldPrcInfo 76, the body length an announcement carries.
    EXPECT_EQ(SLD_MSG_HEAD_LEN + sizeof(SldPrcInfo), 100u);
}

namespace {

// Builds a zeroed frame whose body length and text length are set independently, so a test can
// make them contradict each other. Only the type, mLen and the text length are filled in.
std::unique_ptr<SldMsg> sipFrame(SldMsgType type, xui32 mLen, xui32 textLen)
{
    auto m = std::make_unique<SldMsg>();
    memset(m.get(), 0, sizeof(SldMsg));
    m->mHead.mMsgType = type;
    m->mHead.mLen = mLen;
    // The two records keep their text length at different offsets, so it has to be written through
    // the member that matches the type.
    if (type == sldMsgTypeInSIPMsg)
        m->mInMsg.mSIPMsgLen = textLen;
    else
        m->mOutMsg.mSIPMsgLen = textLen;
    return m;
}

} // namespace

// A text may end exactly at the end of the body, never past it or past
// the largest text; the length field must itself lie inside the body.
TEST(SldFrame, SipTextMustLieInsideTheBody)
{
    // The text starts 256 bytes into an incoming body and 116 into an outgoing one. With mLen 356,
    // 100 bytes of text end exactly at the body's end and 101 run over. A body of 255 cuts off the
    // last byte of the length field, so even an empty text is refused. 131073 fits its body but
    // exceeds the largest text. 256 + 0xFFFFFF00 is 0 in 32 bits, so a plain sum would seem to
    // fit.
    struct Case {
        SldMsgType type;
        xui32      mLen, textLen;
        bool       ok;
    } cases[] = {
        {sldMsgTypeInSIPMsg, 256, 0, true},
        {sldMsgTypeInSIPMsg, 256 + 100, 100, true},
        {sldMsgTypeInSIPMsg, 256 + 100, 101, false},
        {sldMsgTypeInSIPMsg, 255, 0, false},
        {sldMsgTypeInSIPMsg, 256 + 131072, 131072, true},
        {sldMsgTypeInSIPMsg, 256 + 131073, 131073, false},
        {sldMsgTypeInSIPMsg, 0xFFFFFFFF, 0xFFFFFF00, false},
        {sldMsgTypeOutSIPMsg, 116 + 10, 10, true},
        {sldMsgTypeOutSIPMsg, 116 + 10, 11, false},
        {sldMsgTypeOutSIPMsg, 115, 0, false},
        {sldMsgTypeOutSIPMsg, 116 + 131073, 131073, false},
    };
    for (auto& c : cases) {
        // Names the case in any failure below, as all cases share the same assertion.
        SCOPED_TRACE(std::to_string(c.type) + " mLen " + std::to_string(c.mLen) + " text " + std::to_string(c.textLen));
        auto m = sipFrame(c.type, c.mLen, c.textLen);
        Boolean got = c.type == sldMsgTypeInSIPMsg ? sldChkInSIPMsg(m.get()) : sldChkOutSIPMsg(m.get());
        EXPECT_EQ(got, c.ok ? uTrue : uFalse);
    }
    // A frame of the other kind is never taken for one.
    auto m = sipFrame(sldMsgTypeOutSIPMsg, 300, 10);
    // The body is long enough for an incoming record and the bytes at that record's text length
    // are zero, so the type alone must cause the refusal.
    EXPECT_EQ(sldChkInSIPMsg(m.get()), uFalse);
    EXPECT_EQ(sldChkInSIPMsg(nullptr), uFalse);
    EXPECT_EQ(sldChkOutSIPMsg(nullptr), uFalse);
}

TEST(SldFrame, DeliveredLengthMustHoldTheAnnouncedBody)
{
    // Only a bare header stands behind the SldMsg pointer, so the length check may read nothing
    // beyond the header.
    SldMsgHeader h{};
    // 24 header bytes and 76 of body need 100 delivered bytes: 99 is one short, while surplus
    // bytes, as with 120, are accepted.
    h.mLen = 76;
    auto* m = reinterpret_cast<SldMsg*>(&h);
    EXPECT_EQ(sldMsgChkLen(m, 100), uTrue);
    EXPECT_EQ(sldMsgChkLen(m, 120), uTrue);
    EXPECT_EQ(sldMsgChkLen(m, 99), uFalse);
    // Fewer bytes than the header itself; subtracting 24 from 10 without a sign would wrap to a
    // huge body length.
    EXPECT_EQ(sldMsgChkLen(m, 10), uFalse);
    // 24 + 0xFFFFFFFF wraps to 23 in 32 bits, which would wrongly fit into 100.
    h.mLen = 0xFFFFFFFF;
    EXPECT_EQ(sldMsgChkLen(m, 100), uFalse);
    xc8 head[SLD_MSG_HEAD_LEN] = {};
    xui32 v = 0x01020304;
    // The body length follows 6 bytes of mark, 2 of version and 4 of type. It is copied in host
    // byte order and must come back unchanged; four different byte values reveal a wrong offset or
    // a swapped order.
    memcpy(head + 12, &v, 4);
    EXPECT_EQ(sldMsgHeadBodyLen(head), v);
}
