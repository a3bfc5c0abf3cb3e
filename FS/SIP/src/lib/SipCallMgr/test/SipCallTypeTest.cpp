// Call records: the layout the mate reads, the default parameters, the
// event numbering and the enumeration printers.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "UTestSupport.h"

namespace {

// Two lower-case digits per byte, so 05 b4 becomes "05b4"; b has room for both and the terminator.
// The unsigned cast matters: a negative char would be widened and give more than two digits.
std::string hex(const void* p, size_t n)
{
    std::string s;
    char        b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", static_cast<const unsigned char*>(p)[i]);
        s += b;
    }
    return s;
}

// Two independent descriptions of the records are compared: the text printed by the Python script
// and the text built here from sizeof and offsetof. A member moved on one side alone fails the
// test. The script also receives the default parameters as raw bytes, so their values and padding
// are checked along with the offsets.
TEST(SipCallLayout, RecordsAgreeWithTheStructDescription)
{
    SipCallParm parm;
    memset(&parm, 0xEE, sizeof(parm)); // padding must come back zero
    ASSERT_EQ(sipCallGetDefaultParm(&parm), sipRtn_OK);
    std::string out;
    // The script's output is captured in out and shown if it does not exit with 0.
    ASSERT_EQ(utRunCmd(std::string("python3 ") + ZOVE_TEST_DATA_DIR + "/sip_call_layout.py " +
                           hex(&parm, sizeof(parm)),
                       &out),
              0)
        << out;
    // The expected text has to match the script's output character by character, so a new field
    // needs the same label, order and spacing in both places.
    std::ostringstream w;
    w << "SipCallCtx size=" << sizeof(SipCallCtx) << " callId=" << offsetof(SipCallCtx, callId)
      << " callState=" << offsetof(SipCallCtx, callState) << " dlgInfo=" << offsetof(SipCallCtx, dlgInfo)
      << " origReqUri=" << offsetof(SipCallCtx, origReqUri) << " fromCanUri=" << offsetof(SipCallCtx, fromCanUri)
      << " toCanUri=" << offsetof(SipCallCtx, toCanUri) << " invCSeq=" << offsetof(SipCallCtx, invCSeq)
      << " callTime=" << offsetof(SipCallCtx, callTime) << " authCnt=" << offsetof(SipCallCtx, authCnt)
      << " relLoc=" << offsetof(SipCallCtx, relLoc) << " relCause=" << offsetof(SipCallCtx, relCause)
      << " timer=" << offsetof(SipCallCtx, timer) << " userPtr=" << offsetof(SipCallCtx, userPtr)
      << " ccParm=" << offsetof(SipCallCtx, ccParm) << " flags=" << offsetof(SipCallCtx, flags)
      << " cseqOfTermNOTIFY=" << offsetof(SipCallCtx, cseqOfTermNOTIFY)
      << " expireTimeOfReferEvt=" << offsetof(SipCallCtx, expireTimeOfReferEvt)
      << " sessExpiresVal=" << offsetof(SipCallCtx, sessExpiresVal)
      << " detSessRefresher=" << offsetof(SipCallCtx, detSessRefresher)
      << " reqSessRefresherParm=" << offsetof(SipCallCtx, reqSessRefresherParm)
      << " cseqOfSessRefreshReq=" << offsetof(SipCallCtx, cseqOfSessRefreshReq)
      << " sessExpirationTime=" << offsetof(SipCallCtx, sessExpirationTime)
      << " sessUpdateTime=" << offsetof(SipCallCtx, sessUpdateTime) << "\n"
      << "dlgList[i].mDlgId=" << offsetof(SipCallCtx, dlgInfo.dlgList[0].mDlgId) << "+"
      << offsetof(SipCallCtx, dlgInfo.dlgList[1].mDlgId) - offsetof(SipCallCtx, dlgInfo.dlgList[0].mDlgId)
      << "*i entry=" << sizeof(SipCallDlgEntry) << "\n"
      << "SipCallParm size=" << sizeof(SipCallParm) << " mMaxAuthCnt=" << offsetof(SipCallParm, mMaxAuthCnt)
      << " mSupportSessTimer=" << offsetof(SipCallParm, mSupportSessTimer)
      << " mMinSE=" << offsetof(SipCallParm, mMinSE) << "\n";
    // The flag as this side writes it, read back as a byte of the row.
    SipCallCtx ctx{};
    // The flag's place cannot be taken with offsetof, so it is found by setting it alone in a
    // zeroed context and looking for the byte that changed.
    sipCallFlagSet(&ctx.flags, sipCallFlag_needSyncWithDlg);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
    // Both stay -1 if the call sets nothing, which shows up in the comparison.
    int                  byte = -1, bit = -1;
    // The loop keeps the last non-zero byte, so it gives the right answer only while a single flag
    // is set. The zero test also guards __builtin_ctz, which is undefined for 0. A byte of 0x04
    // would give bit 2.
    for (int i = 0; i < (int)sizeof(ctx); i++)
        if (raw[i]) {
            byte = i;
            bit = __builtin_ctz(raw[i]);
        }
    // The last line lists the defaults in the order the parameter printer uses: respond 5, answer
    // 180, three switches on, 3 authentication attempts, session timer on, acting user agent off,
    // minimum 90.
    w << "needSyncWithDlg byte=" << byte << " bit=" << bit << "\n"
      << "row=" << sizeof(CallShmUId_2_Ele) << " mBase=" << offsetof(CallShmUId_2_Ele, mBase)
      << " mUserIdx=" << offsetof(CallShmUId_2_Ele, mUserIdx) << "\n"
      << "defaults 5 180 1 1 1 3 1 0 90\n";
    EXPECT_EQ(out, w.str());
    // A null target is refused with sipRtn_BadArg and not written through.
    EXPECT_EQ(sipCallGetDefaultParm(nullptr), sipRtn_BadArg);
}

// Each listed method has an event of its own. An extension method, and the value 0, fall to
// sipEvt_Unknown and so never pass as a real event.
TEST(SipCallType, MethodsMapToTheSharedEventNumbers)
{
    // Pairs of input and expected event. To cover another method, add a row; the loop prints the
    // method number of a row that fails.
    struct {
        SipMethod m;
        SipEvt    e;
    } cases[] = {{sipMethod_REGISTER, sipEvt_REGISTER}, {sipMethod_NOTIFY, sipEvt_NOTIFY},
                 {sipMethod_PRACK, sipEvt_PRACK},       {sipMethod_REFER, sipEvt_REFER},
                 {sipMethod_UPDATE, sipEvt_UPDATE},     {sipMethod_PING, sipEvt_PING},
                 {sipMethod_EXTENSION, sipEvt_Unknown}, {(SipMethod)0, sipEvt_Unknown}};
    for (auto& c : cases)
        EXPECT_EQ(sipCallMethod2SipEvt(c.m), c.e) << c.m;
}

// Each Max value is a bound and not an enumerator, so printing it must give the unknown text and
// not read past a name table. The real names checked next to it would come out wrong if a table
// were shifted against its enumeration.
TEST(SipCallType, PrintersNameEnumeratorsAndRefuseMax)
{
    EXPECT_STREQ(STR_SipCallState(sipCallState_Max), "unknown_SipCallState");
    // The low side of the range: -1 must be refused too, whether the enumeration is compared as
    // signed or unsigned.
    EXPECT_STREQ(STR_SipCallState((SipCallState)-1), "unknown_SipCallState");
    EXPECT_STREQ(STR_SipCallState(sipCallState_Terminated), "sipCallState_Terminated");
    EXPECT_STREQ(STR_SipCallEvtId(sipCallEvtId_Max), "unknown_SipCallEvtId");
    EXPECT_STREQ(STR_SipCallEvtId(sipCallEvtId_ServerTrsTimeout), "sipCallEvtId_ServerTrsTimeout");
    EXPECT_STREQ(STR_SipCallEvtId(sipCallEvtId_NoPrack), "sipCallEvtId_NoPrack");
    EXPECT_STREQ(STR_SipCallType(sipCallType_Max), "unknown_SipCallType");
    EXPECT_STREQ(STR_SipCallRelLoc(sipCallRelLoc_Max), "unknown_SipCallRelLoc");
    EXPECT_STREQ(STR_SipCallRelCause(sipCallRelCause_SessExpired), "sipCallRelCause_SessExpired");
    EXPECT_STREQ(STR_SipCallRelCause(sipCallRelCause_Max), "unknown_SipCallRelCause");
    EXPECT_STREQ(STR_SipCallTimeId(sipCallTimeId_Max), "unknown_SipCallTimeId");
    EXPECT_STREQ(STR_SipCallTimerId(sipCallTimerId_Max), "unknown_SipCallTimerId");
    EXPECT_STREQ(STR_SipCallSessExpiredRsn(sipCallSessExpiredRsn_Max), "unknown_SipCallSessExpiredRsn");
    EXPECT_STREQ(STR_SipCallSessRefresher(sipCallSessRefresher_Max), "unknown_SipCallSessRefresher");
    EXPECT_STREQ(STR_SipCallSessRefresherParm(sipCallSessRefresherParm_Uas), "sipCallSessRefresherParm_Uas");
}

} // namespace
