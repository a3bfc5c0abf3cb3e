// Character classes, numbers, lexical units, trace lines and methods of the
// SIP grammar.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "SipGrammarTestRule.h"
#include "SipGrammarTestUtil.h"
#include "UAllocCountHooks.h"

using namespace sipMsgParser;
using namespace sipGramTest;

namespace {

// Calls the lowest layer of the grammar directly: character tables, number and blank scanning,
// quoted strings, raw values, trace output and methods. Most tests load one input into an
// InnerState, run one scanner and compare its return code, where 0 is a match, with the number of
// octets consumed; the refused rows consume nothing. The port test goes through the whole decoder
// instead, because its input has to lie at the end of a page. This helper sums a table, which
// gives the member count as long as the entries are 0 or 1.
unsigned members(const Cls& t)
{
    unsigned n = 0;
    for (xuc8 v : t)
        n += v;
    return n;
}

TEST(SipGrammarLex, CharacterClassesHoldTheirMembers)
{
    // The total catches a changed character that the samples do not name. Token has 62 letters and
    // digits plus 10 marks, 72 in all; TokenAt adds the @ for 73, and TokenNodot drops the dot for
    // 71.
    struct {
        const Cls*  table;
        unsigned    count;
        const char* some;   // members
        const char* none;   // non-members
    } cases[] = {
        {&_tokSipMsgParser_Token_P_1, 72, "aZ9-.!%*_+'~`", "@:;\"(), \t"},
        {&_tokSipMsgParser_TokenAt_P_1, 73, "a@`", ":;"},
        {&_tokSipMsgParser_UserInfo, 220, "a:;,/%?=\x80\xff", "<>@ \t"},
        {&_tokSipMsgParser_AuthorityNP_P_2, 250, "a:@>", ",/;?\r\n"},
        {&_tokSipMsgParser_Authority_P_2, 251, "a:@,;", "/>?\r\n"},
        {&_tokSipMsgParser_TokenNodot_P_1, 71, "a-", "."},
        {&_tokSipMsgParser_TokenEChar, 204, " \t\r\na\x80", "@:;"},
        {&_tokSipMsgParser_HostName_P_1, 67, "a#*+-.", "_:["},
        {&_tokSipMsgParser_UUID_P_3, 23, "0aF-", "g:"},
        {&_tokSipMsgParser_LHEX, 16, "0af", "A"},
        {&_tokSipMsgParser_HEXDIG, 22, "0aF", "g"},
        {&_tokSipMsgParser_Scheme_P_2, 65, "a+-.", "_:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(members(*c.table), c.count) << c.some;
        // The cast keeps an octet such as 0x80 from turning into a negative index where char is
        // signed. The loop ends at the terminator, so octet 0 is covered by the total alone.
        for (const char* p = c.some; *p; ++p)
            EXPECT_TRUE((*c.table)[(xuc8)*p]) << c.some << " lacks " << (int)(xuc8)*p;
        for (const char* p = c.none; *p; ++p)
            EXPECT_FALSE((*c.table)[(xuc8)*p]) << c.some << " has " << (int)(xuc8)*p;
    }
}

TEST(SipGrammarLex, NumbersAreBoundedAndNeverWriteTheInput)
{
    // Overflow and a missing digit both return 1 and differ in the error number. A 32-bit sum that
    // wrapped would read 12345678901 as 3755744309, so the refusal has to come before the wrap is
    // taken for a result.
    struct {
        const char* in;
        xui16       rc;
        xui16       errNo;
        xui32       value;
        size_t      used;
    } cases[] = {
        {"4294967295", 0, apErr_NOMATCH, 4294967295u, 10},
        {"4294967296", 1, apErr_VALUE, 0, 0},
        {"12345678901", 1, apErr_VALUE, 0, 0},
        {"99999999999999", 1, apErr_VALUE, 0, 0},
        {"0000000001", 0, apErr_NOMATCH, 1, 10},
        {"0", 0, apErr_NOMATCH, 0, 1},
        {"5060;x", 0, apErr_NOMATCH, 5060, 4},
        {"x1", 1, apErr_NOMATCH, 0, 0},
    };
    InnerState s;
    for (const auto& c : cases) {
        s.begin<xui32>(c.in);
        xui32 v = 7;
        EXPECT_EQ(sipNumU32(s.g, &v), c.rc) << c.in;
        EXPECT_EQ(s.g->mErrNo, c.errNo) << c.in;
        EXPECT_EQ(s.used(), c.used) << c.in;
        // The result is compared after a match only; a failed scan is held to its return code,
        // error number and cursor.
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << c.in;
        }
        // The text has to be unchanged after the scan, so a number may not be terminated in place.
        EXPECT_EQ(std::string(s.mText->get(), s.mText->len()), c.in);
    }
}

// The port ends a URI on the last octet of a read-only page with nothing
// mapped after it: a write or a read past the end would fault.
TEST(SipGrammarLex, PortAtTheEndOfReadOnlyInput)
{
    long page = sysconf(_SC_PAGESIZE);
    auto* map = static_cast<xc8*>(mmap(nullptr, (size_t)page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    // The second page becomes the barrier: touching its first octet faults.
    ASSERT_EQ(mprotect(map + page, (size_t)page, PROT_NONE), 0);
    for (const std::string text : {"sip:h:5060", "sip:10.0.0.1:4294967295"}) {
        // Places the last character on the last octet of the first page. With pages of 4096
        // octets, the 10 characters of sip:h:5060 start at offset 4086.
        xc8* in = map + page - text.size();
        memcpy(in, text.data(), text.size());
        // The page is locked after the copy and before the decoder starts, so a write into the
        // input faults too.
        ASSERT_EQ(mprotect(map, (size_t)page, PROT_READ), 0);

        ApGlb* g = apGlbInit(const_cast<ApGlbEntry*>(&kEntry));
        Arena arena;
        void* out = nullptr;
        ASSERT_EQ(apGlbDecode(g, 0, in, (xui16)text.size(), arena.get(), &out), uTrue) << text;
        auto* u = static_cast<FS_SipUri*>(out);
        EXPECT_EQ(g->mInStrUsedLen, text.size());
        // The presence bit tells a decoded port from a field that was not set.
        EXPECT_TRUE(u->mHostPort.bit_mask & FS_HostPort_mPort_present);
        EXPECT_EQ(u->mHostPort.mPort, text == "sip:h:5060" ? 5060u : 4294967295u);
        apGlbClose(g);
        // The next row copies its text into the same page, which therefore has to be writable
        // again.
        ASSERT_EQ(mprotect(map, (size_t)page, PROT_READ | PROT_WRITE), 0);
    }
    munmap(map, (size_t)page * 2);
}

// Selects the scanner for a row. RAW and RAW_LIST call the same function; the flag makes a comma
// outside quotes end the value.
enum Unit { LWS, QSTR_UNITS, QSTR, RAW, RAW_LIST, LWS_O_1 };

TEST(SipGrammarLex, LexicalUnits)
{
    // A line end counts as a fold only when a blank follows: CR LF and a blank before the a
    // consume 3 octets, CR LF alone none. LWS_O_1 stops at 3 in its first row, leaving the tab
    // after the line end unread.
    struct {
        Unit        unit;
        const char* in;
        xui16       rc;
        size_t      used;   // where the cursor stands afterwards
    } cases[] = {
        {LWS, " a", 0, 1},
        {LWS, "\t a", 0, 2},
        {LWS, "\r\n a", 0, 3},
        {LWS, "\r a", 0, 2},
        {LWS, "\n\ta", 0, 2},
        {LWS, " \t\r\n \t a", 0, 7},
        {LWS, "\r\na", 1, 0},
        {LWS, " \r\na", 0, 1},   // the blank alone is LWS; the line end is not a fold
        {LWS, "a", 1, 0},
        {LWS, "", 1, 0},
        {LWS_O_1, " \r\n\tx", 0, 3},
        {LWS_O_1, "\r\nx", 1, 0},
        // quoted-string units run until one fails
        {QSTR_UNITS, "ab\\\ncd", 0, 2},
        {QSTR_UNITS, "a\\\x80", 0, 1},
        {QSTR_UNITS, "a\\\"b\xc3\xa9", 0, 6},
        {QSTR_UNITS, "a\"b", 0, 1},
        {QSTR_UNITS, "a\\", 0, 1},   // a backslash at the very end is no pair
        // a quoted string folds, but never runs into the next line
        {QSTR, "\"a\r\n\tb\" c", 0, 7},
        {QSTR, "\"a\r\nb\" c", 1, 0},
        {QSTR, "\"a\nb\"", 1, 0},
        {QSTR, "\"a\\\r\n b\"", 1, 0},   // a line end is no quoted pair
        {RAW, "   ", 1, 0},
        {RAW, " a", 1, 0},
        {RAW, "a b \r\n", 0, 4},
        {RAW, "a\r\n b\r\nc", 0, 5},
        {RAW, "a\r \tb", 0, 5},
        {RAW, "a,b", 0, 3},
        {RAW_LIST, "a,b", 0, 1},
        {RAW_LIST, "\"a,b\" x,c", 0, 7},
        {RAW_LIST, "x\"a,b", 0, 1},   // an unclosed quote ends the element
        {RAW_LIST, ",a", 1, 0},
        {RAW_LIST, "x\"a\r\nb\", c", 0, 1},
    };
    InnerState s;
    for (const auto& c : cases) {
        s.begin<xui32>(c.in);
        // QSTR_UNITS does not set the code, so its rows expect 0 and are told apart by the cursor.
        xui16 rc = 0;
        switch (c.unit) {
        case LWS: rc = _xdSipMsgParser_FS_LWS(s.g); break;
        case LWS_O_1: rc = _xdSipMsgParser_FS_LWS_O_1(s.g); break;
        case QSTR_UNITS:
            // A failing unit gives back what it looked at. With a backslash before a line feed
            // after ab, the cursor stays at 2, in front of the backslash.
            while (_xdSipMsgParser_FS_QStr_P_2(s.g) == 0) {
            }
            break;
        case QSTR: rc = sipQuotedString(s.g); break;
        case RAW: rc = sipRawValue(s.g, false); break;
        case RAW_LIST: rc = sipRawValue(s.g, true); break;
        }
        EXPECT_EQ(rc, c.rc) << c.unit << " " << c.in;
        EXPECT_EQ(s.used(), c.used) << c.unit << " " << c.in;
    }
}

TEST(SipGrammarLex, OctetLinesAsTextOrHex)
{
    InnerState s;
    s.begin<xui32>("");
    // The last argument chooses between quoted text and hexadecimal digits.
    s.beginOut(0, 64, true);
    ASSERT_TRUE(sipTrcOctets(s.g, 2, "mPayload", "a\x01", 2));
    EXPECT_EQ(s.trc(), "  mPayload 'a\\x01'\n");   // escaped for the log
    s.beginOut(0, 64, false);
    ASSERT_TRUE(sipTrcOctets(s.g, 2, "mPayload", "a\xff", 2));
    EXPECT_EQ(s.trc(), "  mPayload '61FF'H\n");
    // The hexadecimal line takes 19 octets: 2 for the indent, 8 for the name, 1 blank, 4 digits, 2
    // quotes, the H and the line feed.
    s.beginOut(0, 18, false);   // one octet short
    EXPECT_FALSE(sipTrcOctets(s.g, 2, "mPayload", "a\xff", 2));
    EXPECT_EQ(s.g->mErrNo, apErr_NOSPACE);
    EXPECT_STREQ(s.g->mErrMsg, "[Trace Space too small] ");
}

TEST(SipGrammarLex, ErrorTextStopsAt1024)
{
    InnerState s;
    s.beginOut(0);
    // The text has 25 characters, so 100 calls offer 2500 and overrun the message buffer; its last
    // octet stays reserved for the terminator.
    for (int i = 0; i < 100; ++i)
        sipErr(s.g, "[Buffer Space too small] ");
    EXPECT_EQ(strlen(s.g->mErrMsg), AP_ERRMSG_LEN - 1);
}

TEST(SipGrammarMethod, DecodeBaseAndExtensionMethods)
{
    // Choice 1 is a listed method and 2 an extension kept as a string. Matching respects case and
    // takes the whole token, so invite and INFORM are extensions, the latter not being cut to
    // INFO. NONE is a listed method as well as the filler in the extension rows.
    struct {
        const char*   in;
        xui16         rc;
        xui16         choice;
        FS_BaseMethod base;
        const char*   ext;
        size_t        used;
    } cases[] = {
        {"INVITE", 0, 1, FS_BM_INVITE, nullptr, 6},
        {"invite", 0, 2, FS_BM_NONE, "invite", 6},
        {"FOO", 0, 2, FS_BM_NONE, "FOO", 3},
        {"NONE", 0, 1, FS_BM_NONE, nullptr, 4},
        {"NOTIFY", 0, 1, FS_BM_NOTIFY, nullptr, 6},
        {"INFO", 0, 1, FS_BM_INFO, nullptr, 4},
        {"DO", 0, 1, FS_BM_DO, nullptr, 2},
        {"PING sip:x", 0, 1, FS_BM_PING, nullptr, 4},
        {"INFORM", 0, 2, FS_BM_NONE, "INFORM", 6},
        {"DOIT", 0, 2, FS_BM_NONE, "DOIT", 4},
        {"PUBLISHX", 0, 2, FS_BM_NONE, "PUBLISHX", 8},
        {"ACK.x y", 0, 2, FS_BM_NONE, "ACK.x", 5},
        {" INVITE", 1, 0, FS_BM_NONE, nullptr, 0},
        {"", 1, 0, FS_BM_NONE, nullptr, 0},
    };
    InnerState s;
    for (const auto& c : cases) {
        FS_Method* m = s.begin<FS_Method>(c.in);
        ASSERT_EQ(sipDecMethod(s.g, m), c.rc) << c.in;
        EXPECT_EQ(s.used(), c.used) << c.in;
        if (c.rc != 0)
            continue;
        EXPECT_EQ(m->choice, c.choice) << c.in;
        // Both forms share a union, so only the member named by choice may be read.
        if (c.choice == 1) {
            EXPECT_EQ(m->u.mBaseMethod, c.base) << c.in;
        } else {
            EXPECT_STREQ(m->u.mExtMethod, c.ext);
        }
    }
}

TEST(SipGrammarMethod, EncodeAndTrace)
{
    InnerState s;
    s.begin<xui32>("");
    FS_Method m{};
    m.choice = 1;
    m.u.mBaseMethod = FS_BM_NONE;
    s.beginOut(16);
    ASSERT_EQ(_xeSipMsgParser_FS_Method(s.g, &m), 0);
    EXPECT_EQ(s.out(), "NONE");

    // 18 has no method name. The error number is the one for missing space although 16 octets are
    // free; the message text is what identifies the bad choice.
    m.u.mBaseMethod = (FS_BaseMethod)18;
    s.beginOut(16, 16);
    EXPECT_EQ(_xeSipMsgParser_FS_Method(s.g, &m), 1);
    EXPECT_EQ(s.g->mErrNo, apErr_NOSPACE);
    EXPECT_STREQ(s.g->mErrMsg, "[Method choice] ");
    s.beginOut(16, 16);
    EXPECT_EQ(_xtSipMsgParser_FS_Method(s.g, &m, 2), 1);
    EXPECT_STREQ(s.g->mErrMsg, "[Method choice] ");

    xc8 foo[] = "foo";
    m.choice = 2;
    m.u.mExtMethod = foo;
    // Three octets are just enough for foo, so the encoder needs no room for a terminator; with
    // two it fails.
    s.beginOut(3);
    ASSERT_EQ(_xeSipMsgParser_FS_Method(s.g, &m), 0);
    EXPECT_EQ(s.out(), "foo");
    s.beginOut(2);
    EXPECT_EQ(_xeSipMsgParser_FS_Method(s.g, &m), 1);
    EXPECT_STREQ(s.g->mErrMsg, "[Buffer Space too small] ");

    m.choice = 1;
    m.u.mBaseMethod = FS_BM_PRACK;
    s.beginOut(0, 64);
    ASSERT_EQ(_xtSipMsgParser_FS_Method(s.g, &m, 4), 0);
    // The trace prints the enumerator name behind an indent of 4, not the word sent on the wire.
    EXPECT_EQ(s.trc(), "    BM_PRACK\n");
}

}  // namespace
