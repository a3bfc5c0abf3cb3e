// The agent's wire records as the compiler lays them out, against an
// independent description of the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "AlTestUtil.h"
#include "CFS/OAMA/ACom/OaMsgType.h"
#include "CFS/OAMA/Al/Oal/OalType.h"

namespace {

// One record is a name, a space, a decimal number and a newline: line("OalPara.mName", 0) gives
// "OalPara.mName 0". The script has to print exactly this form.
std::string line(const char* name, size_t v)
{
    return std::string(name) + " " + std::to_string(v) + "\n";
}

// The # operator prints the type and the member path as written, so nested members keep their full
// path: F(OaMsgBdAmRes, mRptFmt.mLen) prints "OaMsgBdAmRes.mRptFmt.mLen" and its offset. Renaming
// a member therefore changes the text as well.
#define F(T, P) line(#T "." #P, offsetof(T, P))
// sizeof counts padding at the end of a record, which no member offset would reveal.
#define SIZE(T) line(#T, sizeof(T))
// Lists the trace item members below the path P, for records that embed such an item. The
// expansion is a bare chain of additions without parentheses, so it fits only inside a longer sum
// of strings.
#define ITEM(T, P)                                                                                            \
    F(T, P.mCgDn) + F(T, P.mCdDn) + F(T, P.mSrcIP) + F(T, P.mDestIP) + F(T, P.mPrId) + F(T, P.mPuId) +       \
        F(T, P.mCgSvc) + F(T, P.mCdSvc)

// Order matters as much as the numbers, because the result is compared as one text. A member added
// here needs its line at the same place in the script's output.
std::string compiled()
{
    std::string s;
    s += F(OalTraceItem, mCgDn) + F(OalTraceItem, mCdDn) + F(OalTraceItem, mSrcIP) + F(OalTraceItem, mDestIP) +
         F(OalTraceItem, mPrId) + F(OalTraceItem, mPuId) + F(OalTraceItem, mCgSvc) + F(OalTraceItem, mCdSvc) +
         SIZE(OalTraceItem);
    s += F(OalTraceJobIdList, mCount) + F(OalTraceJobIdList, mIds) + SIZE(OalTraceJobIdList);
    s += F(OalPara, mName) + F(OalPara, mVal) + SIZE(OalPara);
    s += F(OalBigPara, mName) + F(OalBigPara, mVal) + SIZE(OalBigPara);
    // The alternatives of a union are listed one after another, each opening with the choice
    // member and closing with the size of the whole record. The choice and size lines of
    // OalTestReqInfo therefore appear three times, and the script has to repeat them too.
    s += F(OalTestReqInfo, mTestChoice) + F(OalTestReqInfo, u.mCall.mTestType) + F(OalTestReqInfo, u.mCall.mCalledDialNum) +
         F(OalTestReqInfo, u.mCall.mCallingDialNum) + SIZE(OalTestReqInfo);
    s += F(OalTestReqInfo, mTestChoice) + F(OalTestReqInfo, u.mCallPath.mTestType) + F(OalTestReqInfo, u.mCallPath.mCalledDialNum) +
         F(OalTestReqInfo, u.mCallPath.mOutRte) + F(OalTestReqInfo, u.mCallPath.mOutEntName) + F(OalTestReqInfo, u.mCallPath.mOutLocalId) +
         F(OalTestReqInfo, u.mCallPath.mOutOpc) + F(OalTestReqInfo, u.mCallPath.mOutDpc) + F(OalTestReqInfo, u.mCallPath.mOutCic) +
         F(OalTestReqInfo, u.mCallPath.mCallingDialNum) + F(OalTestReqInfo, u.mCallPath.mInRte) + F(OalTestReqInfo, u.mCallPath.mInEntName) +
         F(OalTestReqInfo, u.mCallPath.mInLocalId) + F(OalTestReqInfo, u.mCallPath.mInOpc) + F(OalTestReqInfo, u.mCallPath.mInDpc) +
         F(OalTestReqInfo, u.mCallPath.mInCic) + SIZE(OalTestReqInfo);
    s += F(OalTestReqInfo, mTestChoice) + F(OalTestReqInfo, u.mEntity.mIpAddr) + SIZE(OalTestReqInfo);
    s += F(OalTestResInfo, mTestChoice) + F(OalTestResInfo, u.mCall.mCallState) + F(OalTestResInfo, u.mCall.mCallFailReason) + SIZE(OalTestResInfo);
    s += F(OalTestResInfo, mTestChoice) + F(OalTestResInfo, u.mEntity.mIsAnswered) + F(OalTestResInfo, u.mEntity.mFailReason) + SIZE(OalTestResInfo);
    s += F(OalTraceReqInfo, mTraceChoice) + F(OalTraceReqInfo, u.mRqReg.mJobId) + ITEM(OalTraceReqInfo, u.mRqReg.mItem) + SIZE(OalTraceReqInfo);
    s += F(OalTraceReqInfo, mTraceChoice) + F(OalTraceReqInfo, u.mRqUnReg.mJobId) + SIZE(OalTraceReqInfo);
    s += F(OalTraceResInfo, mTraceChoice) + F(OalTraceResInfo, u.mRes.mJobId) + F(OalTraceResInfo, u.mRes.mResult) + F(OalTraceResInfo, u.mRes.mErrorCode) +
         F(OalTraceResInfo, u.mRes.mErrorInfoLen) + F(OalTraceResInfo, u.mRes.mErrorInfo) + SIZE(OalTraceResInfo);
    s += F(OalTraceResInfo, mTraceChoice) + F(OalTraceResInfo, u.mProtocol.mResult) + F(OalTraceResInfo, u.mProtocol.mResultMsg) +
         F(OalTraceResInfo, u.mProtocol.mJobIdList.mCount) + F(OalTraceResInfo, u.mProtocol.mJobIdList.mIds) +
         F(OalTraceResInfo, u.mProtocol.mProtocolType) + ITEM(OalTraceResInfo, u.mProtocol.mItem) + F(OalTraceResInfo, u.mProtocol.mMsgTimeSec) +
         F(OalTraceResInfo, u.mProtocol.mMsgTimeMcr) + F(OalTraceResInfo, u.mProtocol.mMsgBrief) + F(OalTraceResInfo, u.mProtocol.mMsgDetailLen) +
         F(OalTraceResInfo, u.mProtocol.mMsgDetail) + SIZE(OalTraceResInfo);
    s += F(OalTraceResInfo, mTraceChoice) + F(OalTraceResInfo, u.mJobReq.mSysId) + SIZE(OalTraceResInfo);
    // From here on come the message heads that surround the encoded records, in the same form.
    s += F(OaMsgBdAmReq, mId) + F(OaMsgBdAmReq, mReserved) + F(OaMsgBdAmReq, mRptFmt.mLen) +
         F(OaMsgBdAmReq, mRptFmt.mData) + SIZE(OaMsgBdAmReq);
    s += F(OaMsgBdAmRes, mId) + F(OaMsgBdAmRes, mReserved) + F(OaMsgBdAmRes, mIsLast) +
         F(OaMsgBdAmRes, mRptFmt.mLen) + F(OaMsgBdAmRes, mRptFmt.mData) + SIZE(OaMsgBdAmRes);
    s += F(OaMsgPackHeader, mMsgNum) + F(OaMsgPackHeader, mMsgSize) + F(OaMsgPackHeader, mSeqId.mFsn) +
         F(OaMsgPackHeader, mSeqId.mBsn) + SIZE(OaMsgPackHeader);
    return s;
}

TEST(AlLayout, MatchesIndependentDescription)
{
    std::string want;
    // A host without python3 skips the test, whereas a script that fails is a test failure below.
    if (utRunCmd("command -v python3") != 0)
        GTEST_SKIP() << "python3 missing: the independent description did not run";
    // Error output is merged into want, so the failure message shows why the script stopped. It
    // also means that a warning printed by a successful script would break the comparison.
    ASSERT_EQ(utRunCmd("python3 " ZOVE_TEST_DATA_DIR "/AlLayout.py 2>&1", &want), 0) << want;
    // For texts of several lines GoogleTest prints a diff, and its lines name the member that
    // moved.
    EXPECT_EQ(compiled(), want);
}

} // namespace
