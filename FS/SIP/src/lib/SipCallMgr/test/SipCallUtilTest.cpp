// Option-tag masks read from decoded messages, the canonical URI and the
// record printers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "SipMsgOpsTestUtil.h"

namespace {

// Gives the tests a message id for a stored SIP text, using the decoder of the base fixture.
class SipCallTags : public opst::OpsTest {
protected:
    // Binary mode keeps the CR LF line ends as they are on disk. An unreadable file is reported by
    // name but does not stop the test, which then goes on with an empty text.
    SipMsgId load(const std::string& name)
    {
        std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/tags/" + name + ".sip", std::ios::binary);
        EXPECT_TRUE(f.good()) << name;
        return decodeText(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
    }
};

// Getting adds the bits of the tags found and clearing removes them; other bits of the mask stay.
// In the "mixed" row 0x1 is set beforehand and is still there in the result 0xB1, and in the
// "timer" row clearing takes 0x3 to 0x1.
TEST_F(SipCallTags, MasksFollowTheListedTags)
{
    struct Case {
        const char* file;
        const char* header;
        bool        set;
        xui32       before, after;
    } cases[] = {
        {"supported", "Supported", true, 0, 0x3},
        {"caps", "Supported", true, 0, 0},          // tags compare case and all
        {"timer", "Supported", false, 0x3, 0x1},
        {"supported", "Require", true, 0x5, 0x5},   // absent header
        {"supported", "Require", false, 0x5, 0x5},
        {"mixed", "Supported", true, 0x1, 0x1 | 0x10 | 0x20 | 0x80},
        {"split", "Supported", true, 0, 0x1 | 0x8}, // values of two header lines
    };
    for (const Case& c : cases) {
        // Each row starts from its own mask, so no result leaks into the next.
        xui32 mask = c.before;
        if (c.set)
            sipCallUtilGetTagBit(load(c.file), c.header, &mask);
        else
            sipCallUtilClrTagBit(load(c.file), c.header, &mask);
        EXPECT_EQ(mask, c.after) << c.file << " " << c.header << (c.set ? " get" : " clear");
    }
    // A mask with one bit set shows both kinds of mistake: a cleared mask and added bits. Message
    // id 0, an empty header name and a null one must each leave it at 0x40.
    xui32 mask = 0x40;
    sipCallUtilGetTagBit(0, "Supported", &mask);
    sipCallUtilGetTagBit(load("supported"), "", &mask);
    sipCallUtilGetTagBit(load("supported"), nullptr, &mask);
    EXPECT_EQ(mask, 0x40u);
    // Nothing to compare here: the call must simply return when there is no mask to write.
    sipCallUtilGetTagBit(load("supported"), "Supported", nullptr);
    // The length is passed separately, and 24 is the full length of this tag. Its bit is 1 << 23,
    // or 0x800000.
    EXPECT_EQ(sipCallUtilTagBit("recipient-list-subscribe", 24), 0x800000u);
    // With length 4 the text seen is "time", the beginning of a known tag, which must not match.
    EXPECT_EQ(sipCallUtilTagBit("timer", 4), 0u) << "whole values only";
}

// The display name, angle brackets, port and parameters are dropped from the result. Input that is
// no URI, null pointers and a buffer too small for the result all give false.
TEST_F(SipCallTags, CanonicalUriKeepsSchemeUserAndHost)
{
    char buf[128];
    ASSERT_TRUE(sipCallUtilMakeCanonicalUri("\"Al\" <sip:alice@example.com:5070;transport=tcp>", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "sip:alice@example.com");
    // A known filler, so a write into the buffer of stated size 0 would show.
    memset(buf, 'Z', sizeof(buf));
    EXPECT_FALSE(sipCallUtilMakeCanonicalUri("sip:alice@example.com", buf, 0));
    EXPECT_EQ(buf[0], 'Z') << "a 0-size buffer is not touched";
    // The result has 21 characters and needs 22 bytes with its terminator; 8 are offered, and a
    // shortened URI must not pass as success.
    EXPECT_FALSE(sipCallUtilMakeCanonicalUri("sip:alice@example.com", buf, 8)) << "does not fit";
    EXPECT_FALSE(sipCallUtilMakeCanonicalUri("not a uri", buf, sizeof(buf)));
    EXPECT_FALSE(sipCallUtilMakeCanonicalUri("", buf, sizeof(buf)));
    EXPECT_FALSE(sipCallUtilMakeCanonicalUri(nullptr, buf, sizeof(buf)));
    EXPECT_FALSE(sipCallUtilMakeCanonicalUri("sip:alice@example.com", nullptr, 8));
}

// The printers are given records as another process may have left them: counts out of range,
// unknown enumerators and text without a terminator. They must stay inside the record and still
// print the rest.
TEST(SipCallStr, RecordPrinters)
{
    SipCallTime t{};
    // 250,000 microseconds must appear as ".250". Of the date only the leading "20" is checked, so
    // the local time zone does not matter.
    t.time[sipCallTimeId_Attempt] = timeval{1700000000, 250000};
    std::string s = STR_SipCallTime(&t);
    EXPECT_NE(s.find("\n\t\tsipCallTimeId_Attempt:20"), std::string::npos) << s;
    EXPECT_NE(s.find(".250"), std::string::npos) << s;
    EXPECT_NE(s.find("\n\t\tsipCallTimeId_Alert:-"), std::string::npos) << s;
    EXPECT_STREQ(STR_SipCallTime(nullptr), "");

    // Call id 0 marks a context not in use, so a zeroed record prints as nothing.
    SipCallCtx c{};
    EXPECT_STREQ(STR_SipCallCtx(&c), "") << "a removed context";
    EXPECT_STREQ(STR_SipCallCtx(nullptr), "");
    c.callId = 0x0104000000000007ull;
    c.callType = sipCallType_Term;
    c.callState = (SipCallState)77;
    // The record has five dialog entries, so the count cannot be used as a loop bound unchecked.
    // Entries 0 to 4 are printed and entry 5 is not.
    c.dlgInfo.mDlgCnt = 9; // written by another process
    // All 128 bytes are filled, so the printer has to stop at the field size; otherwise the text
    // would run on into fromCanUri, which is expected to be empty.
    memset(c.origReqUri, 'u', sizeof(c.origReqUri)); // not terminated
    sipCallFlagSet(&c.flags, sipCallFlag_needSyncWithDlg);
    c.timer.tmVal[sipCallTimerId_Answer_await] = 0x1234;
    s = STR_SipCallCtx(&c);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // id appears in hex without its leading zero and then in decimal.
    EXPECT_EQ(s.rfind("CALL INFO :: callId(0x104000000000007-73183493944770567) instId(0) clustId(0)", 0), 0u) << s;
    EXPECT_NE(s.find("callType(sipCallType_Term) callState(unknown_SipCallState)"), std::string::npos);
    EXPECT_NE(s.find("dlgList[4]"), std::string::npos);
    EXPECT_EQ(s.find("dlgList[5]"), std::string::npos) << "five entries at most";
    EXPECT_NE(s.find("origReqUri(" + std::string(128, 'u') + ") fromCanUri()"), std::string::npos);
    EXPECT_NE(s.find("isAuthed(F)needSyncWithDlg(T) isGlareAnswered(F)"), std::string::npos);
    EXPECT_NE(s.find("sipCallTimerId_Answer_await:0x1234 "), std::string::npos);
    EXPECT_NE(s.find("\tsessExpirationTime()\n"), std::string::npos);
    EXPECT_NE(s.find("detSessRefresher(sipCallSessRefresher_None)"), std::string::npos);

    SipCallParm p{};
    sipCallGetDefaultParm(&p);
    EXPECT_STREQ(STR_SipCallParm(&p), "mNoRespondTimer(5) mNoAnswerTimer(180) mSendTrying2INVITE(T) "
                                      "mSendACK2Non2xx(T) mSend2xx2CANCEL(T) mMaxAuthCnt(3) mSupportSessTimer(T) "
                                      "mActUAOnSessTimer(F) mMinSE(90)");

    SipCallInfo info{};
    info.mRouteSetNum = 2;
    // Two 8-character routes with a terminator each make 18 bytes; the second terminator is the
    // literal's own. The printer finds route two by stepping over the first one's terminator,
    // mRouteSetNum times in all.
    memcpy(info.mRouteSet, "<sip:p1>\0<sip:p2>", 18); // packed as a dialog's
    s = STR_SipCallInfo(&info);
    EXPECT_NE(s.find("mRouteSetNum(2) \n\tmRouteSet( <sip:p1> <sip:p2> ) "), std::string::npos) << s;
    EXPECT_NE(s.find("\n\tmCallTime ( sipCallTimeId_Attempt:- sipCallTimeId_Setup:- sipCallTimeId_Alert:- "
                     "sipCallTimeId_Answer:- sipCallTimeId_Release:- "),
              std::string::npos)
        << s;
    EXPECT_STREQ(STR_SipCallInfo(nullptr), "");
}

} // namespace
