// The Max-Forwards check of incoming requests and the trace banner, on
// stored messages.
#include <gtest/gtest.h>

#include <string>

#include "Bcm/BcmUtil.h"
#include "SipMsgOpsTestUtil.h"
#include "UTestSupport.h"

namespace {

std::string readUtilData(const std::string& name)
{
    std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/util/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The stored text with its Max-Forwards line replaced by lines ("" drops it).
std::string withMaxForwards(const std::string& name, const std::string& lines)
{
    std::string       t = readUtilData(name);
    const std::string mf = "Max-Forwards: 70\r\n";
    size_t            p = t.find(mf);
    EXPECT_NE(p, std::string::npos);
    return t.replace(p, mf.size(), lines);
}

struct UtilSipMsg : public opst::OpsTest {};

// Counts the lines formatted: uLogGen stamps each with the clock.
int gStamped = 0;
void countingClock(struct tm* pLocal, long* pUsec)
{
    ++gStamped;
    memset(pLocal, 0, sizeof(*pLocal));
    pLocal->tm_year = 126;
    pLocal->tm_mday = 1;
    *pUsec = 0;
}

}  // namespace

TEST_F(UtilSipMsg, MaxForwardsCheckAndDecrement)
{
    const Boolean untouched = (Boolean)7;
    struct Case {
        const char* file;
        std::string lines;   // Max-Forwards lines of the stored message
        Boolean     rc;
        Boolean     isZero;
        std::string first, second;   // the values afterwards
    } cases[] = {
        {"invite.sip", "Max-Forwards: 70\r\n", uTrue, uFalse, "69", "<none>"},
        {"invite.sip", "Max-Forwards: 0\r\n", uTrue, uTrue, "0", "<none>"},
        {"invite.sip", "Max-Forwards: 1\r\n", uTrue, uFalse, "0", "<none>"},
        {"invite.sip", "Max-Forwards: abc\r\n", uTrue, uTrue, "abc", "<none>"},
        {"invite.sip", "Max-Forwards: 12abc\r\n", uTrue, uFalse, "11", "<none>"},
        {"invite.sip", "", uFalse, untouched, "<none>", "<none>"},
        // The store keeps the first of a header meant to occur once.
        {"invite.sip", "Max-Forwards: 5\r\nMax-Forwards: 9\r\n", uTrue, uFalse, "4", "<none>"},
        {"ok.sip", "Max-Forwards: 70\r\n", uFalse, untouched, "70", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.lines);
        SipMsgId id = decodeText(withMaxForwards(c.file, c.lines));
        Boolean  isZero = untouched;
        EXPECT_EQ(bcmUtilChkNDecMaxForwards(id, &isZero), c.rc);
        EXPECT_EQ(isZero, c.isZero);
        EXPECT_EQ(opst::raw(id, "Max-Forwards", 0), c.first);
        EXPECT_EQ(opst::raw(id, "Max-Forwards", 1), c.second);
    }
    // No flag asked for: the decrement still happens.
    SipMsgId id = decodeText(withMaxForwards("invite.sip", "Max-Forwards: 2\r\n"));
    EXPECT_TRUE(bcmUtilChkNDecMaxForwards(id, nullptr));
    EXPECT_EQ(opst::raw(id, "Max-Forwards"), "1");

    ULogCapture log("bcm-util-mf", ULogCapture::kAllLevels, MOD_APP);
    Boolean     isZero = untouched;
    EXPECT_FALSE(bcmUtilChkNDecMaxForwards(0x7777, &isZero));
    EXPECT_EQ(isZero, untouched);
    EXPECT_TRUE(log.has("FAIL sipMsgGetType(msgId:0x7777) rtn(")) << log.text();
}

TEST_F(UtilSipMsg, TraceBannerMasksCredentials)
{
    std::string text = readUtilData("register_auth.sip");
    SipTraceInfo trc;
    memset(&trc, 0, sizeof(trc));
    trc.mEncMsg = text.data();
    trc.mEncMsgLen = (xui32)text.size();
    trc.mIsSend = uTrue;
    trc.mIsRetrans = uTrue;
    trc.mTpInfo.mProtocol = sipProtocol_udp;
    bcmUtilSetSipAddress(&trc.mTpInfo.mLocalAddr, "127.0.0.1", 5060, ipVer_v4);
    bcmUtilSetSipAddress(&trc.mTpInfo.mRemoteAddr, "127.0.0.2", 5070, ipVer_v4);
    trc.mTpInfo.mClusterId = 3;

    ULogTimeFn saved = g_logTimeFn;
    g_logTimeFn = countingClock;
    {
        // DEB0 off, every other level on (a live node's among them): not a
        // line, not a part of one, is formatted.
        ULogCapture log("bcm-util-trc", ULogCapture::kAllLevels & ~LOG_DEB0, MOD_APP);
        gStamped = 0;
        bcmUtilTrcLog(&trc, "REG");
        EXPECT_EQ(gStamped, 0);
        EXPECT_EQ(log.text(), "");
    }
    {
        ULogCapture log("bcm-util-trc", LOG_DEB0, MOD_APP);
        gStamped = 0;
        bcmUtilTrcLog(&trc, "REG");
        EXPECT_EQ(gStamped, 3);
        std::string l = log.text();
        const std::string rule(70, '=');
        size_t            banner = l.find("[SND(retrans)] SIP REG MESSAGE (");
        ASSERT_NE(banner, std::string::npos) << l;
        EXPECT_LT(l.find(rule), banner);
        EXPECT_NE(l.find("--->"), std::string::npos) << l;
        EXPECT_NE(l.find(" cluster(3)", banner), std::string::npos) << l;
        EXPECT_NE(l.find(rule + "\n\nREGISTER sip:home.test SIP/2.0", banner), std::string::npos) << l;
        EXPECT_NE(l.find("Authorization: ****"), std::string::npos) << l;
        for (const char* secret : {"abc0123456789def", "c0ffee", "beef00", "username=\"u\""})
            EXPECT_EQ(l.find(secret), std::string::npos) << secret << "\n" << l;
        // The text handed in is the stack's: left as it was.
        EXPECT_EQ(std::string(trc.mEncMsg, trc.mEncMsgLen), readUtilData("register_auth.sip"));
    }
    g_logTimeFn = saved;
}
