// Registration utilities over decoded REGISTER requests: the requested and
// the granted expiry, whole-value header search, the instance identifier of
// a Contact, and the names of the state machine's events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FS/SIP/SipRegCore/SipRegBsm.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "SipMsgOpsTestUtil.h"

namespace {

// A REGISTER with the given header lines (each ending in CRLF).
std::string reg(const std::string& lines)
{
    // The given lines go between CSeq and Content-Length, so a case decides alone whether Expires,
    // Contact or Supported is present. A line without its CRLF would run into Content-Length and
    // spoil both headers.
    return "REGISTER sip:homedomain SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-reg1\r\n"
           "From: <sip:bobby@homedomain>;tag=1\r\n"
           "To: <sip:bobby@homedomain>\r\n"
           "Call-ID: reg-util-1\r\n"
           "CSeq: 1 REGISTER\r\n" +
           lines + "Content-Length: 0\r\n\r\n";
}

// Adds nothing to the base fixture and only gives these tests a suite name of their own. The event
// name test at the end decodes no message and so does without it.
class SipRegUtil : public opst::OpsTest {};

// Each good row must give the expiry as a signed number, with -1 when the request asks for none.
// Each bad row must be refused by both readers of the expiry, not read as "none asked".
TEST_F(SipRegUtil, RequestedExpiryContactParameterWinsOverHeader)
{
    // A Contact parameter beats the header: 600 with expires=120 gives 120. In the row ending in
    // 70, the expires=1 inside the quoted name and the expires=7 inside the angle brackets do not
    // belong to the Contact itself, so the capitalised, spaced one after them counts. Without
    // angle brackets, as in the last row, a parameter belongs to the Contact.
    struct Case {
        const char* lines;
        xi32        expires;
    } cases[] = {
        {"Expires: 600\r\nContact: <sip:bobby@10.0.0.1>;expires=120\r\n", 120},
        {"Contact: <sip:bobby@10.0.0.1>\r\n", -1},
        {"Expires: 600\r\nContact: *\r\n", 600},
        {"Expires: 300\r\nContact: <sip:bobby@10.0.0.1>\r\n", 300},
        {"Contact: <sip:bobby@10.0.0.1>;expires=0\r\n", 0},
        {"Expires: 4294967296\r\nContact: <sip:bobby@10.0.0.1>\r\n", -1}, // 2^32-1, read as none here
        {"Contact: \"a;expires=1 <x>\" <sip:bobby@10.0.0.1;expires=7>;q=0.5; Expires = 70\r\n", 70},
        {"Contact: sip:bobby@10.0.0.1;expires=80\r\n", 80},
    };
    for (const Case& c : cases) {
        // No row expects 12345, so a call that returns true without writing its output fails the
        // next check.
        xi32 e = 12345;
        EXPECT_TRUE(sipRegDetermineExpires(decodeText(reg(c.lines)), &e)) << c.lines;
        EXPECT_EQ(e, c.expires) << c.lines;
    }
    // Not delta-seconds: refused, naming the header.
    struct Bad {
        // The second field is the header the refusal must name. In the last row a valid Expires of
        // 60 does not rescue the empty Contact parameter: the faulty parameter is reported instead
        // of falling back to the header.
        const char* lines;
        const char* hdr;
    } bad[] = {
        {"Expires: -1\r\nContact: <sip:bobby@10.0.0.1>\r\n", "Expires"},
        {"Expires: abc\r\nContact: <sip:bobby@10.0.0.1>\r\n", "Expires"},
        {"Expires: 12 0\r\nContact: *\r\n", "Expires"},
        {"Contact: <sip:bobby@10.0.0.1>;expires=0x10\r\n", "Contact"},
        {"Expires: 60\r\nContact: <sip:bobby@10.0.0.1>;expires=\r\n", "Contact"},
    };
    for (const Bad& c : bad) {
        xi32        e = 12345;
        SipRegAsked a{uTrue, 5};
        const xc8*  hdr = nullptr;
        // One decoded message serves both calls, so the detailed reader and the plain one are held
        // to the same verdict.
        SipMsgId    m = decodeText(reg(c.lines));
        EXPECT_FALSE(sipRegRequestedExpires(m, &a, &hdr)) << c.lines;
        EXPECT_STREQ(hdr, c.hdr) << c.lines;
        EXPECT_FALSE(sipRegDetermineExpires(m, &e)) << c.lines;
        // A refusal must leave the caller's variable alone, hence the starting value is expected
        // back.
        EXPECT_EQ(e, 12345) << c.lines;
    }
    // Digits beyond 32 bits are valid but saturate: 99999999999 becomes 0xFFFFFFFF with given set.
    // The unsigned result keeps this apart from "none asked", which the signed -1 above cannot do.
    // The call also shows that the header output may be null.
    SipRegAsked big{};
    ASSERT_TRUE(sipRegRequestedExpires(decodeText(reg("Contact: <sip:bobby@10.0.0.1>;expires=99999999999\r\n")),
                                       &big, nullptr));
    EXPECT_TRUE(big.given);
    EXPECT_EQ(big.value, 0xFFFFFFFFu);
    // Without a Contact there is nothing to read: the output stays as it was.
    xi32 e = 12345;
    EXPECT_FALSE(sipRegDetermineExpires(decodeText(reg("Expires: 600\r\n")), &e));
    EXPECT_EQ(e, 12345);
    // Three shapes are tried: a star, an address and no Contact at all. The last must give a plain
    // false.
    EXPECT_TRUE(sipRegIsStarContact(decodeText(reg("Expires: 0\r\nContact: *\r\n"))));
    EXPECT_FALSE(sipRegIsStarContact(decodeText(reg("Contact: <sip:bobby@10.0.0.1>\r\n"))));
    EXPECT_FALSE(sipRegIsStarContact(decodeText(reg(""))));
}

// Covers the order of decisions: no request takes the default, zero is reported as its own
// outcome, a value below the minimum is refused, and the rest depends on the UE switch. With the
// switch on, the asked value is granted up to the maximum; with it off, the default is granted.
TEST_F(SipRegUtil, GrantByTheBindingsLimitsAndTheUESwitch)
{
    // With these limits and the switch on, 120 is granted as 120 and 100000 is cut to 7200. With
    // it off, both give 3600.
    SipRegBindCtx b{};
    b.defaultRegiExpires = 3600;
    b.minRegiExpires = 90;
    b.maxRegiExpires = 7200;
    SipRegBindCtx shortDefault = b; // a default below the minimum
    // With 60 against a minimum of 90, the first registration still gets 60, while a later one
    // that asks for nothing is refused as below the minimum.
    shortDefault.defaultRegiExpires = 60;
    struct Case {
        const SipRegBindCtx* b;
        xi32                 asked;
        bool                 initial, applyUE;
        SipRegGrant          grant;
        xui32                granted;
    } cases[] = {
        {&b, -1, true, false, sipRegGrant_OK, 3600},
        {&b, -1, false, true, sipRegGrant_OK, 3600},
        {&shortDefault, -1, true, true, sipRegGrant_OK, 60}, // no test of the default at first
        {&shortDefault, -1, false, true, sipRegGrant_BelowMin, 0},
        {&b, 0, true, false, sipRegGrant_Zero, 0},
        {&b, 0, false, true, sipRegGrant_Zero, 0},
        {&b, 30, true, true, sipRegGrant_BelowMin, 0},
        {&b, 30, false, false, sipRegGrant_BelowMin, 0},
        {&b, 89, true, true, sipRegGrant_BelowMin, 0},
        {&b, 90, true, true, sipRegGrant_OK, 90},
        {&b, 100000, true, false, sipRegGrant_OK, 3600},
        {&b, 100000, true, true, sipRegGrant_OK, 7200},
        {&b, 120, false, true, sipRegGrant_OK, 120},
        {&b, 120, false, false, sipRegGrant_OK, 3600},
        {&b, -5, true, true, sipRegGrant_OK, 7200}, // negative counts as very large
        {&b, -5, false, false, sipRegGrant_OK, 3600},
    };
    for (const Case& c : cases) {
        // Starting at zero lets the refused and zero rows expect 0, whether the function writes
        // that value or leaves the output alone.
        xui32 g = 0;
        EXPECT_EQ(sipRegGrantExpires(c.b, c.asked, c.initial ? uTrue : uFalse, c.applyUE ? uTrue : uFalse, &g),
                  c.grant)
            << c.asked << (c.initial ? " initial" : " later") << (c.applyUE ? " UE" : "");
        EXPECT_EQ(g, c.granted) << c.asked << (c.initial ? " initial" : " later") << (c.applyUE ? " UE" : "");
    }
}

// A match needs the whole value in the same case. What counts as one value depends on the header,
// as the Supported and Diversion rows show for the same text.
TEST_F(SipRegUtil, HeaderSearchComparesWholeValuesWithCase)
{
    // The rows "gruux" and "gru" rule out a prefix match in either direction. An empty or null
    // header name and an empty parameter must give false even though the message does carry gruu.
    struct Case {
        const char* lines;
        const char* header;
        const char* param;
        bool        found;
    } cases[] = {
        {"Supported: gruu\r\n", "Supported", "gruu", true},
        {"Supported: GRUU\r\n", "Supported", "gruu", false},
        {"Supported: path\r\nSupported: gruu\r\n", "Supported", "gruu", true},
        // Supported is a list: each element is a value of its own; a header
        // kept whole per line is one value "gruu, path".
        {"Supported: gruu, path\r\n", "Supported", "gruu", true},
        {"Diversion: gruu, path\r\n", "Diversion", "gruu", false},
        {"Diversion: path\r\nDiversion: gruu\r\n", "Diversion", "gruu", true},
        {"Supported: gruux\r\n", "Supported", "gruu", false},
        {"Supported: gru\r\n", "Supported", "gruu", false},
        {"", "Supported", "gruu", false},
        {"Supported: gruu\r\n", "Require", "gruu", false},
        {"Supported: gruu\r\n", "", "gruu", false},
        {"Supported: gruu\r\n", "Supported", "", false},
        {"Supported: gruu\r\n", nullptr, "gruu", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sipRegCheckPrmFromHeader(decodeText(reg(c.lines)), c.header, c.param) != uFalse, c.found)
            << c.lines << (c.header ? c.header : "(null)") << " " << c.param;
    // Message id 0 stands for no message and must give false too.
    EXPECT_FALSE(sipRegCheckPrmFromHeader(0, "Supported", "gruu"));
}

TEST_F(SipRegUtil, InstanceIdentifierOfAContact)
{
    // 70 characters must be refused and not cut short, while 63 must come back complete. With its
    // terminator the latter needs 64 bytes, so SIP_REG_INSTANCE_LEN cannot go below that.
    const std::string long70(70, 'a');
    const std::string long63(63, 'b');
    // The separator after uuid may be a colon or its coded form %3A. The end is a literal '>': in
    // the third row the coded %3E does not close the identifier, so the value runs on through the
    // final quote. Text with no closing '>' at all, or with nothing before it, gives none. The id
    // of the long row points into long63, which must outlive the table.
    struct Case {
        std::string contact;
        const char* id; // null: none
    } cases[] = {
        {"<sip:bobby@10.0.0.1>;+sip.instance=\"<urn:uuid:0123>\"", "0123"},
        {"<sip:bobby@10.0.0.1>;+sip.instance=\"<urn:uuid%3A0123>\"", "0123"},
        {"<sip:bobby@10.0.0.1>;+sip.instance=\"%3Curn:uuid%3A0123%3E\"", "0123%3E\""},
        {"<sip:uuid@10.0.0.1>;expires=600", nullptr}, // "uuid" without "sip.instance"
        {"<sip:bobby@10.0.0.1>;+sip.instance=\"<urn:x>\"", nullptr},
        {"<sip:bobby@10.0.0.1>;+sip.instance=<urn:uuid:>", nullptr},
        {"<sip:bobby@10.0.0.1>;+sip.instance=\"<urn:uuid", nullptr},
        {"<sip:bobby@10.0.0.1>;+sip.instance=\"<urn:uuid:" + long70 + ">\"", nullptr},
        {"<sip:bobby@10.0.0.1>;+sip.instance=\"<urn:uuid:" + long63 + ">\"", long63.c_str()},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        xc8 buf[SIP_REG_INSTANCE_LEN];
        // Filling the buffer with 'x' leaves no terminator in it, so the function has to write its
        // own.
        memset(buf, 'x', sizeof(buf));
        Boolean ok = sipRegUtilGetSipInsValue(c.contact.c_str(), buf);
        // This must be an ASSERT: after an unexpected failure the buffer may hold no terminator,
        // and the string comparison below would read past its end.
        ASSERT_EQ(ok != uFalse, c.id != nullptr) << c.contact;
        if (c.id != nullptr) {
            EXPECT_STREQ(buf, c.id) << c.contact;
        }
    }
    EXPECT_FALSE(sipRegUtilGetSipInsValue(nullptr, nullptr));
    // The Contact is valid here, so the refusal can only come from the null output.
    EXPECT_FALSE(sipRegUtilGetSipInsValue("<sip:b@h>;+sip.instance=\"<urn:uuid:1>\"", nullptr));
}

TEST_F(SipRegUtil, CanonicalUriDropsPortAndParameters)
{
    // The same URI succeeds first and is then refused with size 0 and with a null output, which
    // pins those two refusals on the output arguments.
    xc8 uri[] = "sip:bobby@homedomain:5070;transport=tcp";
    xc8 out[SIP_REG_URI_LEN];
    ASSERT_TRUE(sipRegUtilMakeCanonicalUri(uri, out, sizeof(out)));
    EXPECT_STREQ(out, "sip:bobby@homedomain");
    xc8 bad[] = "not a uri";
    EXPECT_FALSE(sipRegUtilMakeCanonicalUri(bad, out, sizeof(out)));
    EXPECT_FALSE(sipRegUtilMakeCanonicalUri(uri, out, 0));
    EXPECT_FALSE(sipRegUtilMakeCanonicalUri(uri, nullptr, sizeof(out)));
}

TEST(SipRegEvtNames, ThreeRanges)
{
    // Each family is tried with its first name, names further on, its Max value and a value
    // beyond. The unknown ones still get their family's text, and the wildcard falls to the timer
    // family. 0x13000000 belongs to none of the three and gets the SipEvt text.
    struct Case {
        xui32       evt;
        const char* name;
    } cases[] = {
        {sipEvt_Unknown, "sipEvt_Unknown"},
        {sipEvt_REGISTER, "sipEvt_REGISTER"},
        {sipEvt_TrsServerTimeOut, "sipEvt_TrsServerTimeOut"},
        {sipEvt_Max, "unknown_SipEvt"},
        {0x10FFFFFF, "unknown_SipEvt"},
        {sipRegCmdEvt_Unknown, "sipRegCmdEvt_Unknown"},
        {sipRegCmdEvt_AcceptBinding, "sipRegCmdEvt_AcceptBinding"},
        {sipRegCmdEvt_Respond, "sipRegCmdEvt_Respond"},
        {sipRegCmdEvt_Max, "unknown_SipRegCmdEvt"},
        {0x11FFFFFF, "unknown_SipRegCmdEvt"},
        {sipRegTimerEvt_Unknown, "sipRegTimerEvt_Unknown"},
        {sipRegTimerEvt_Reg_await_expired, "sipRegTimerEvt_Reg_await_expired"},
        {sipRegTimerEvt_Refresh_await_expired, "sipRegTimerEvt_Refresh_await_expired"},
        {sipRegTimerEvt_Max, "unknown_SipRegTimerEvt"},
        {SIP_REG_BSM_WILDCARD, "unknown_SipRegTimerEvt"},
        {0x13000000, "unknown_SipEvt"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(STR_SipRegEvt(c.evt), c.name) << std::hex << c.evt;
}

} // namespace
