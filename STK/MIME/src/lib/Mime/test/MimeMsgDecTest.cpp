// Decoder of the MIME part-header grammar, run through the codec runtime on
// inputs in exact-size buffers, with arenas as the codec makes them (128 KiB,
// 128 pointer records).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../MimeMsgInt.h"
#include "ApGrammarTestUtil.h"
#include "STK/MIME/Mime/MimeMsg.h"
#include "UAllocCount.h"
#include "UTestSupport.h"

using namespace std::literals;
using namespace mimeMsg;

namespace {

// ArenaCopyRepointed copies this many bytes out of the arena of a default Dec, so Dec's default
// size and this constant have to stay equal.
constexpr xui32 kArena = 131072;
constexpr xui32 kPtrs = 128;

const ApGlbEntry* entry() { return &MimeMsg_MimeEntry; }

// One codec run plus the record of its latest decode. h points into the run's arena, so it must
// not be used after the Dec is gone. A Dec can decode several times, and each call replaces h, so
// check a record before decoding the next one.
struct Dec {
    explicit Dec(xui32 arena = kArena, xui32 ptrs = kPtrs) : run(entry(), arena, ptrs) {}
    bool decode(const std::string& s)
    {
        // The result is run.ok and not h, so callers look at h only after a true return.
        h = run.decode<MimePartHeader>(MimePartHeader_PDU, s);
        return run.ok;
    }
    std::string enc() { return run.encode(MimePartHeader_PDU, h, 16384); }
    // Traces of two records are compared in the hex form by default; text true asks for the
    // readable form.
    std::string trc(bool text = false) { return run.trace(MimePartHeader_PDU, h, 32768, text); }
    // The number can be set although the decode succeeded: a Content-Length of eleven digits
    // leaves 25 behind while its line is kept as an extension header.
    xui16 err() const { return run.g->mErrNo; }

    apGramTest::RuleRun run;
    MimePartHeader* h = nullptr;
};

// std::string cannot be built from a null pointer, so a missing string becomes a word that fails
// the comparison without a crash.
std::string str(const xc8* s) { return s != nullptr ? s : "(null)"; }
// For length-counted values, which may hold line breaks or NUL bytes; the length decides the end,
// not a terminator.
std::string bytes(const xuc8* p, xui16 n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Gives the extension headers in list order as name=value. The presence bit decides whether the
// list pointer is read at all, so a record without extension headers gives an empty vector.
std::vector<std::string> extNames(const MimePartHeader* h)
{
    std::vector<std::string> v;
    if (h->bit_mask & MimePartHeader_mExtHdrList_present)
        for (const MimeExtHdrList_* n = h->mExtHdrList; n != nullptr; n = n->next)
            v.push_back(str(n->value.mHdrName) + "=" + bytes(n->value.mHdrValue.value, n->value.mHdrValue.length));
    return v;
}

// ---------------------------------------------------------------------------
// Header blocks: which header each line became, what the block re-encodes
// to, how much it consumed and the error number left.

struct BlockCase {
    // Shown by SCOPED_TRACE, so a failing row can be found by its words.
    const char* name;
    std::string in;
    bool ok;
    // As the rows show, 0x80 is the type, 0x40 the transfer encoding, 0x20 the description, 0x10
    // the disposition, 0x08 the length and 0x04 the extension list. A type line followed by X-A
    // therefore gives 0x84.
    xuc8 mask;          // bit_mask
    size_t used;        // 0: the whole input
    // Expected after success as well as after failure. The rows that overflow a length succeed
    // with 25, the others leave 1.
    xui16 err;
    std::string enc;    // the record encoded again
};

TEST(MimeMsgDec, HeaderBlocks)
{
    // A known header whose name or value does not fit its rule is not an error: the line becomes
    // an extension header, mask 0x04, and is written back under the name it came with. Names
    // differ in strictness: type and transfer encoding need the exact case, length and description
    // do not. In the first row the header takes 24 bytes and the two line ends 4, so 28 are used
    // and BODY stays unread. In the LF row it is 25 + 7 + 1 = 33, which leaves B.
    const BlockCase cases[] = {
        {"plain with body", "Content-Type: text/plain\r\n\r\nBODY\r\n", true, 0x80, 28, 1,
         "Content-Type:text/plain\r\n\r\n"},
        {"basic type any case, subtype as written", "Content-Type: Text/Plain\r\n\r\n", true, 0x80, 0, 1,
         "Content-Type:text/Plain\r\n\r\n"},
        {"word then no slash", "Content-Type: textual/plain\r\n\r\n", true, 0x04, 0, 1,
         "Content-Type:textual/plain\r\n\r\n"},
        {"name in lower case", "content-type: text/plain\r\n\r\n", true, 0x04, 0, 1,
         "content-type:text/plain\r\n\r\n"},
        {"name with lower t", "Content-type: text/plain\r\n\r\n", true, 0x04, 0, 1,
         "Content-type:text/plain\r\n\r\n"},
        {"length in capitals", "CONTENT-LENGTH: 5\r\n\r\n", true, 0x08, 0, 1, "Content-Length:5\r\n\r\n"},
        {"LF line ends", "Content-Type: text/plain\nX-A: 1\n\nB", true, 0x84, 33, 1,
         "Content-Type:text/plain\r\nX-A:1\r\n\r\n"},
        {"CR line ends", "Content-Type: text/plain\rX-A: 1\r\rB", true, 0x84, 33, 1,
         "Content-Type:text/plain\r\nX-A:1\r\n\r\n"},
        {"space after the subtype", "Content-Type: text/plain \r\n\r\n", true, 0x04, 0, 1,
         "Content-Type:text/plain \r\n\r\n"},
        {"blank before the colon", "X-A \t: 1\r\n\r\n", true, 0x04, 0, 1, "X-A:1\r\n\r\n"},
        {"folded value", "X-A: 1\r\n 2\r\n\r\n", true, 0x04, 0, 1, "X-A:1\r\n 2\r\n\r\n"},
        {"fold right after the colon", "X-A:\r\n\t1\r\n\r\n", true, 0x04, 0, 1, "X-A:1\r\n\r\n"},
        {"parameters", "Content-Type: application/sdp ; charset = utf-8;x=\"a b\" \r\n\r\n", true, 0x80, 0, 1,
         "Content-Type:application/sdp;charset=utf-8;x=\"a b\"\r\n\r\n"},
        {"folded parameter", "Content-Type: text/plain;\r\n charset=x\r\n\r\n", true, 0x80, 0, 1,
         "Content-Type:text/plain;charset=x\r\n\r\n"},
        {"encoding word any case", "Content-Transfer-Encoding: BASE64\r\n\r\n", true, 0x40, 0, 1,
         "Content-Transfer-Encoding:base64\r\n\r\n"},
        {"encoding name exact only", "content-transfer-encoding: binary\r\n\r\n", true, 0x04, 0, 1,
         "content-transfer-encoding:binary\r\n\r\n"},
        {"description any case", "content-DESCRIPTION: two words \r\n\r\n", true, 0x20, 0, 1,
         "Content-Description:two words \r\n\r\n"},
        {"disposition", "Content-Disposition: signal;handling=required\r\n\r\n", true, 0x10, 0, 1,
         "Content-Disposition:signal;handling=required\r\n\r\n"},
        {"all five and an extension",
         "Content-Type: a/b\r\nContent-Transfer-Encoding: 8bit\r\nContent-Description: d\r\n"
         "Content-Disposition: icon\r\nContent-Length: 0\r\nX: y\r\n\r\n",
         true, 0xFC, 0, 1,
         "Content-Type:a/b\r\nContent-Transfer-Encoding:8bit\r\nContent-Description:d\r\n"
         "Content-Disposition:icon\r\nContent-Length:0\r\nX:y\r\n\r\n"},
        {"largest length", "Content-Length: 4294967295\r\n\r\n", true, 0x08, 0, 1,
         "Content-Length:4294967295\r\n\r\n"},
        {"length one above", "Content-Length: 4294967296\r\n\r\n", true, 0x04, 0, 25,
         "Content-Length:4294967296\r\n\r\n"},
        {"eleven digits", "Content-Length: 00000000001\r\n\r\n", true, 0x04, 0, 25,
         "Content-Length:00000000001\r\n\r\n"},
        {"ten digits with zeros", "Content-Length: 0000000001\r\n\r\n", true, 0x08, 0, 1,
         "Content-Length:1\r\n\r\n"},
        {"length of letters", "Content-Length: ab\r\n\r\n", true, 0x04, 0, 1, "Content-Length:ab\r\n\r\n"},
        {"digits then letters, no number error", "Content-Length: 123456789012x\r\n\r\n", true, 0x04, 0, 1,
         "Content-Length:123456789012x\r\n\r\n"},
        {"starts with the empty line", "\r\nContent-Type: text/plain\r\n\r\n", false, 0, 0, 1, ""},
        {"empty extension value", "X-A:\r\n\r\n", false, 0, 0, 1, ""},
        {"blank extension value", "X-A: \r\n\r\n", false, 0, 0, 1, ""},
        {"empty description", "Content-Description: \r\n\r\n", false, 0, 0, 1, ""},
        {"no empty line", "X-A: 1\r\n", false, 0, 0, 1, ""},
        {"line starting with a blank", " X-A: 1\r\n\r\n", false, 0, 0, 1, ""},
        {"name without colon", "X-A 1\r\n\r\n", false, 0, 0, 1, ""},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Dec for each row, so that an error number left by one row cannot satisfy the next.
        Dec d;
        // ASSERT because the checks below read h; it also ends the whole test, so later rows do
        // not run after a mismatch here.
        ASSERT_EQ(d.decode(c.in), c.ok);
        EXPECT_EQ(d.err(), c.err);
        // For refused input only the error number is compared; mask, used and enc of those rows
        // are fillers.
        if (!c.ok)
            continue;
        EXPECT_EQ(d.h->bit_mask, c.mask);
        // Zero can stand for the whole input because no accepted row uses up nothing.
        EXPECT_EQ(d.run.used(), c.used != 0 ? c.used : c.in.size());
        // The encoder writes one canonical form: no blank after the colon, CRLF line ends, known
        // words in their fixed spelling and numbers without leading zeros. 0000000001 comes back
        // as 1.
        EXPECT_EQ(d.enc(), c.enc);
    }
}

// Looks at the single fields of the record, which the block table above sees only through the
// encoder.
TEST(MimeMsgDec, PlainTextFields)
{
    Dec d;
    ASSERT_TRUE(d.decode("Content-Type: text/plain\r\n\r\n"));
    const MimeContType& ct = d.h->mContType;
    EXPECT_EQ(d.h->bit_mask, MimePartHeader_mContType_present);
    // The choice is checked before the union member it selects is read.
    EXPECT_EQ(ct.mMType.choice, MimeMType_mBasicMType_chosen);
    EXPECT_EQ(ct.mMType.u.mBasicMType, MimeBasicMType_text);
    EXPECT_EQ(str(ct.mMSubType), "plain");
    // Absence shows twice, in the clear presence bit and in the null list pointer.
    EXPECT_EQ(ct.bit_mask & MimeContType_mMPrmList_present, 0);
    EXPECT_EQ(ct.mMPrmList, nullptr);

    // The reference ct belongs to the first record and is not used past this second decode on the
    // same Dec.
    ASSERT_TRUE(d.decode("X-A: 1\r\n 2 \r\nContent-Description: 13 bytes long\r\n\r\n"));
    // The blank after the colon is dropped, but the fold and the trailing blank stay part of the
    // value.
    EXPECT_EQ(extNames(d.h), std::vector<std::string>{"X-A=1\r\n 2 "});
    // The digits at the start of the text are plain description bytes; the stored length is 13.
    EXPECT_EQ(bytes(d.h->mContDesc.mText.value, d.h->mContDesc.mText.length), "13 bytes long");
}

// A second known header: error 32 and one line below WARN (a peer's text),
// the first value kept, the line kept as an extension header, the decode a
// success.
TEST(MimeMsgDec, RepeatedKnownHeader)
{
    // The capture has to exist before the decode whose log lines it counts. It lives for the whole
    // test, so its counts add up over all decodes below.
    ULogCapture log("mime-dup", AP_LOG_DEC_FAIL, MOD_APP);
    Dec d;
    ASSERT_TRUE(d.decode("Content-Type: text/plain;a=1\r\nX: 1\r\nContent-Type: text/html;b=2\r\n\r\n"));
    EXPECT_EQ(d.err(), apErr_SETOPTDUP);
    EXPECT_EQ(log.count("ERROR: AP_SET_OPTIONAL_DUP mContType"), 1);
    // The second type line comes back complete with its own parameter b=2, behind X, because it
    // was appended to the extension list after X. The first value with a=1 is untouched.
    EXPECT_EQ(d.enc(), "Content-Type:text/plain;a=1\r\nX:1\r\nContent-Type:text/html;b=2\r\n\r\n");

    struct Dup {
        // The header line that is sent twice, and the name of its record field as the log line
        // gives it.
        std::string line, field;
    };
    // One Dec and one log serve all four rounds. Every field name is repeated in a single round,
    // so its count stays 1 although the log keeps growing.
    for (const Dup& c : {Dup{"Content-Transfer-Encoding: 7bit", "mContEnc"}, Dup{"Content-Description: x", "mContDesc"},
                         Dup{"Content-Disposition: render", "mContDisp"}, Dup{"Content-Length: 1", "mContLeng"}}) {
        ASSERT_TRUE(d.decode(c.line + "\r\n" + c.line + "\r\n\r\n")) << c.line;
        EXPECT_EQ(d.err(), apErr_SETOPTDUP);
        EXPECT_EQ(log.count("ERROR: AP_SET_OPTIONAL_DUP " + c.field), 1) << c.field;
        // Just the second line is moved to the extension list; the first one fills the known
        // field.
        EXPECT_EQ(extNames(d.h).size(), 1u);
    }
}

// ---------------------------------------------------------------------------
// Quoted strings, through a media-type parameter.

TEST(MimeMsgDec, QuotedStrings)
{
    struct Q {
        // A single parameter without the semicolon before it, as the parameter rule expects it.
        std::string in;
        bool ok;
        // The bytes between the quotes as they were received, with backslashes kept. Empty and
        // unused where ok is false.
        std::string value;
    };
    // The longest value the rule takes. The limit counts the bytes between the quotes, so one more
    // q is refused.
    const std::string q80(80, 'q');
    // A backslash pair is kept as two bytes and not resolved. The byte after a backslash may be a
    // quote, a backslash or a letter, but not LF, CR or 0x80. A fold of CRLF and a blank is fine
    // inside the quotes, while a bare control byte such as 0x01 or a missing end quote refuses the
    // string.
    const Q cases[] = {
        {"x=\"" + q80 + "\"", true, q80},
        {"x=\"" + q80 + "q\"", false, ""},
        {"x=\"a\\\"b\\\\c\\d\"", true, "a\\\"b\\\\c\\d"},
        {"x=\"\"", true, ""},
        {"x=\"a;b\r\n c\"", true, "a;b\r\n c"},
        {"x=\"a\\\nb\"", false, ""},
        {"x=\"a\\\rb\"", false, ""},
        {"x=\"a\\\x80\"", false, ""},
        {"x=\"a\x01\"", false, ""},
        {"x=\"open", false, ""},
    };
    // Drives a single inner rule without the header rules around it; begin sets up the input of
    // each case anew.
    apGramTest::InnerState st(entry(), kArena, kPtrs);
    for (const Q& c : cases) {
        SCOPED_TRACE(c.in);
        MimeMPrm* p = st.begin<MimeMPrm>(c.in);
        // A rule returns 0 for a match, hence the comparison before it is held against ok.
        ASSERT_EQ(_xdMimeMsg_MimeMPrm(st.g, p) == 0, c.ok);
        if (!c.ok) {
            // A refused rule has to leave the input position at its start, otherwise a caller
            // trying another alternative would go on in the middle of the text.
            EXPECT_EQ(st.used(), 0u);
            continue;
        }
        EXPECT_EQ(p->choice, MimeMPrm_mMValueQStr_chosen);
        // The stored value excludes the two quote characters.
        EXPECT_EQ(bytes(p->u.mMValueQStr.value, p->u.mMValueQStr.length), c.value);
    }

    // An 81-byte value makes the whole line an extension header.
    Dec d;
    ASSERT_TRUE(d.decode("Content-Type: a/b;x=\"" + q80 + "q\"\r\n\r\n"));
    EXPECT_EQ(d.h->bit_mask, MimePartHeader_mExtHdrList_present);
    // The number left by the failed attempt stays visible although the decode as a whole
    // succeeded.
    EXPECT_EQ(d.err(), apErr_NOMATCH);
}

// ---------------------------------------------------------------------------
// Content-Disposition types and parameters.

TEST(MimeMsgDec, Disposition)
{
    using Check = std::function<void(const MimeContDisp&)>;
    struct D {
        // The text after the header name, parameters included.
        std::string value;
        Check check;   // null: the line is an extension header
    };
    // Returns the first parameter, so each row of the table carries at most one. The checks are
    // EXPECT because gtest's ASSERT macros need a function that returns void.
    auto prm = [](const MimeContDisp& d) -> const MimeDispPrm& {
        EXPECT_NE(d.bit_mask & MimeContDisp_mDispPrmList_present, 0);
        EXPECT_NE(d.mDispPrmList, nullptr);
        return d.mDispPrmList->value;
    };
    // Goes one step further than prm, to the generic parameter; the union member is meaningful
    // only for this choice.
    auto gen = [&](const MimeContDisp& d) -> const MimeGenPrm& {
        const MimeDispPrm& p = prm(d);
        EXPECT_EQ(p.choice, MimeDispPrm_mGenPrm_chosen);
        return p.u.mGenPrm;
    };
    // Builds a checker for an address in brackets. want is captured by value because the returned
    // function outlives this call; gen is captured by reference and lives to the end of the test.
    auto hexPart = [&](const char* want) {
        return [&, want](const MimeContDisp& d) {
            const MimeGenPrm& g = gen(d);
            ASSERT_EQ(g.mGenPrmValue.choice, MimeGenVal_mHostVal_chosen);
            ASSERT_EQ(g.mGenPrmValue.u.mHostVal.choice, MimeHostVal_mIpv6_chosen);
            EXPECT_EQ(str(g.mGenPrmValue.u.mHostVal.u.mIpv6.mHexPart), want);
            EXPECT_EQ(g.mGenPrmValue.u.mHostVal.u.mIpv6.bit_mask & MimeIpv6_mIpv4_present, 0);
        };
    };
    const D cases[] = {
        {"attachment",
         [](const MimeContDisp& d) {
             EXPECT_EQ(d.mDispType.choice, MimeDispType_mOtherDispType_chosen);
             EXPECT_EQ(str(d.mDispType.u.mOtherDispType), "attachment");
             // A zero mask means that no parameter list follows the type.
             EXPECT_EQ(d.bit_mask, 0);
         }},
        {"Early-Session",
         [](const MimeContDisp& d) {
             EXPECT_EQ(d.mDispType.choice, MimeDispType_mBasicDispType_chosen);
             // The basic words match in any case, so Early-Session is stored as the enum value and
             // not as text.
             EXPECT_EQ(d.mDispType.u.mBasicDispType, MimeBasicDispType_early_session);
         }},
        {"attachment; filename=report.pdf",
         [&](const MimeContDisp& d) {
             const MimeGenPrm& g = gen(d);
             EXPECT_EQ(str(g.mGenPrmName), "filename");
             // The value is optional, so its bit is checked before its choice and its string are
             // read.
             ASSERT_NE(g.bit_mask & MimeGenPrm_mGenPrmValue_present, 0);
             ASSERT_EQ(g.mGenPrmValue.choice, MimeGenVal_mHostVal_chosen);
             ASSERT_EQ(g.mGenPrmValue.u.mHostVal.choice, MimeHostVal_mHostNameVal_chosen);
             EXPECT_EQ(str(g.mGenPrmValue.u.mHostVal.u.mHostNameVal), "report.pdf");
         }},
        {"attachment;filename=report_pdf",
         [&](const MimeContDisp& d) {
             const MimeGenPrm& g = gen(d);
             ASSERT_EQ(g.mGenPrmValue.choice, MimeGenVal_mToken_chosen);
             EXPECT_EQ(str(g.mGenPrmValue.u.mToken), "report_pdf");
         }},
        {"attachment;filename=report.pdf_x", nullptr},
        {"attachment;ip=192.0.2.1",
         [&](const MimeContDisp& d) {
             const MimeGenPrm& g = gen(d);
             ASSERT_EQ(g.mGenPrmValue.u.mHostVal.choice, MimeHostVal_mIpv4_chosen);
             EXPECT_EQ(str(g.mGenPrmValue.u.mHostVal.u.mIpv4), "192.0.2.1");
         }},
        {"attachment;q=\"a b\"",
         [&](const MimeContDisp& d) {
             const MimeGenPrm& g = gen(d);
             ASSERT_EQ(g.mGenPrmValue.choice, MimeGenVal_mQStr_chosen);
             EXPECT_EQ(bytes(g.mGenPrmValue.u.mQStr.value, g.mGenPrmValue.u.mQStr.length), "a b");
         }},
        {"render;handling",
         [&](const MimeContDisp& d) {
             const MimeGenPrm& g = gen(d);
             EXPECT_EQ(str(g.mGenPrmName), "handling");
             // Without an equals sign the value bit stays clear. The name handling alone is no
             // handling parameter and ends up as a generic one.
             EXPECT_EQ(g.bit_mask & MimeGenPrm_mGenPrmValue_present, 0);
         }},
        {"render; HANDLING = Required",
         [&](const MimeContDisp& d) {
             // The parameter name and the word match in any case, and blanks around the equals
             // sign are skipped.
             const MimeDispPrm& p = prm(d);
             ASSERT_EQ(p.choice, MimeDispPrm_mHandlingPrm_chosen);
             ASSERT_EQ(p.u.mHandlingPrm.choice, MimeHandlingPrm_mBasicHandling_chosen);
             EXPECT_EQ(p.u.mHandlingPrm.u.mBasicHandling, MimeBasicHandling_required);
         }},
        {"render;handling=later",
         [&](const MimeContDisp& d) {
             const MimeDispPrm& p = prm(d);
             ASSERT_EQ(p.u.mHandlingPrm.choice, MimeHandlingPrm_mOtherHandling_chosen);
             // A word outside the basic set is kept as text under the handling parameter, not as a
             // generic one.
             EXPECT_EQ(str(p.u.mHandlingPrm.u.mOtherHandling), "later");
         }},
        {"session;a=[::1]", hexPart("::1")},
        {"session;a=[1:2::3:4]", hexPart("1:2::3:4")},
        {"session;a=[fe80::]", hexPart("fe80::")},
        {"session;a=[::ffff:192.0.2.1]", nullptr},
        {"session;a=[12345::1]", nullptr},
        {"session;a=[::1", nullptr},
        {"session;a=", nullptr},
        {"session;", nullptr},
    };
    for (const D& c : cases) {
        SCOPED_TRACE(c.value);
        Dec d;
        // True for every row: a bad value costs the line its known field, not the whole block its
        // decode.
        ASSERT_TRUE(d.decode("Content-Disposition: " + c.value + "\r\n\r\n"));
        if (!c.check) {
            // Equality, not a bit test: the failed attempt must not leave the disposition bit set.
            EXPECT_EQ(d.h->bit_mask, MimePartHeader_mExtHdrList_present);
            continue;
        }
        ASSERT_EQ(d.h->bit_mask, MimePartHeader_mContDisp_present);
        c.check(d.h->mContDisp);
    }
}

// ---------------------------------------------------------------------------
// Arena: every stored pointer is recorded once, so a moved copy of the arena
// holds the same records; a refusal ends the decode with error 20.

const std::string kRich =
    "Content-Type: text/plain \r\n"   // fails after taking blocks: an extension header
    "Content-Type: application/isup; version=itu-t92+; base=\"x y\"\r\n"
    "Content-Type: text/html\r\n"     // a repetition, decoded and dropped
    "Content-Transfer-Encoding: x-enc\r\n"
    "Content-Description: note\r\n"
    "Content-Disposition: signal;handling=required;a=[1::2];h=a.b;i=1.2.3.4;t=tok;q=\"v\";n\r\n"
    "X-A: 1\r\n"
    "X-B: folded\r\n value\r\n"
    "X-C: 1\r\n 2\r\n"
    "\r\n";

TEST(MimeMsgDec, ArenaCopyRepointed)
{
    Dec d;
    ASSERT_TRUE(d.decode(kRich));
    // Both forms are taken before the original is overwritten, as they are the reference for the
    // copy.
    const std::string trace = d.trc(), text = d.enc();
    // An empty trace would make the comparison below pass without showing anything.
    ASSERT_FALSE(trace.empty());

    std::vector<xc8> copy(kArena);
    memcpy(copy.data(), d.run.arena.get(), kArena);
    // Turns every recorded pointer in the copy to the copy's own address. A stored pointer without
    // a record would keep its old value here, and one recorded twice would be moved twice.
    ASSERT_NE(genSlistModifyOffset(copy.data(), kArena, uFalse), nullptr);
    // The record sits at the same distance from the start in both arenas, so this offset finds it
    // in the copy.
    const size_t at = reinterpret_cast<xc8*>(d.h) - d.run.arena.get();
    // The original is scrubbed: a pointer the copy still holds into it shows.
    memset(d.run.arena.get() + genSlistGetHdrSize(d.run.arena.get()), 0xA5,
           kArena - genSlistGetHdrSize(d.run.arena.get()));
    // From here on trc and enc walk the copy, while the run itself still belongs to the original
    // arena.
    d.h = reinterpret_cast<MimePartHeader*>(copy.data() + at);
    EXPECT_EQ(d.trc(), trace);
    EXPECT_EQ(d.enc(), text);
}

// Whatever the arena's size or its count of pointer records, a decode either
// gives the whole record or fails with 20 (60 when not even the record
// fits); it never succeeds with a header moved to the extension list.
TEST(MimeMsgDec, ArenaRefusalEndsDecode)
{
    // The default arena is large enough for kRich, so its trace is the complete record every
    // smaller arena is measured against.
    Dec full;
    ASSERT_TRUE(full.decode(kRich));
    const std::string want = full.trc();
    int refused = 0;
    auto check = [&](xui32 size, xui32 ptrs) {
        SCOPED_TRACE(testing::Message() << "size " << size << " ptrs " << ptrs);
        Dec d(size, ptrs);
        if (d.decode(kRich)) {
            // The full trace is compared because a header that slipped into the extension list
            // would still give a true result.
            EXPECT_EQ(d.trc(), want);
        } else {
            EXPECT_TRUE(d.err() == apErr_ARENAFULL || d.err() == apErr_NOARENA) << d.err();
            ++refused;
        }
    };
    // Steps of 8 move the end of the arena through the decode, so the refusal falls on many
    // different allocations in turn.
    for (xui32 size = 552 + 8; size <= 4096; size += 8)
        check(size, kPtrs);
    // The same idea with room to spare and too few pointer records, so that recording a pointer is
    // what fails.
    for (xui32 ptrs = 2; ptrs <= 44; ptrs += 2)   // even: the data area stays 8-aligned
        check(kArena, ptrs);
    // Keeps the loops honest. The pointer loop makes 22 runs, so more than 100 refusals means that
    // at least 79 of them come from the size loop.
    EXPECT_GT(refused, 100);

    // Each extension header takes three records: 43 need more than 128.
    std::string many;
    // 43 headers with three records each make 129, one above the 128 available.
    for (int i = 0; i < 43; ++i)
        many += "X-" + std::to_string(i) + ": v\r\n";
    Dec d;
    EXPECT_FALSE(d.decode(many + "\r\n"));
    EXPECT_EQ(d.err(), apErr_ARENAFULL);
    // Starting at X-1 drops the first header. The other 42 need 126 records and fit, which also
    // shows that the same Dec can decode again after a refusal.
    EXPECT_TRUE(d.decode(many.substr(many.find("X-1:")) + "\r\n"));
}

// ---------------------------------------------------------------------------
// Realistic part headers: decode, encode, decode again gives equal records;
// a header already in canonical form encodes to itself. No heap allocation.

TEST(MimeMsgDec, CorpusRoundTrip)
{
    const std::filesystem::path dir = std::filesystem::path(ZOVE_TEST_DATA_DIR) / "data" / "parthdr";
    int files = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        // Other files may lie in the directory; they are not counted either.
        if (f.path().extension() != ".hdr")
            continue;
        ++files;
        SCOPED_TRACE(f.path().filename().string());
        // Binary, so that the CR and LF bytes reach the decoder as they are stored.
        std::ifstream in(f.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();

        Dec d;
        std::string enc;
        // Runs the round trip once under the allocation counter and hands the encoded text back in
        // enc.
        EXPECT_EQ(d.run.roundTripAllocs(MimePartHeader_PDU, text, &enc), 0);
        ASSERT_TRUE(d.run.ok);
        // Decoded once more through Dec, because the call above does not set d.h, which trc needs.
        ASSERT_TRUE(d.decode(text));
        // A corpus file is a header block and nothing else, so no byte may be left over.
        EXPECT_EQ(d.run.used(), text.size());
        const std::string trace = d.trc();
        // A second codec and arena, so the comparison cannot profit from anything the first decode
        // left behind.
        Dec again;
        ASSERT_TRUE(again.decode(enc));
        EXPECT_EQ(again.trc(), trace);
        // Encoding what was encoded changes nothing more: one pass reaches the canonical form.
        EXPECT_EQ(again.enc(), enc);
        // rfind with position 0 tests for a prefix. Only files named canon- are promised to be
        // canonical already.
        if (f.path().filename().string().rfind("canon-", 0) == 0) {
            EXPECT_EQ(enc, text);
        }
    }
    // Without a lower bound, a directory with no matching files would pass the test.
    EXPECT_GE(files, 10);
}

// ---------------------------------------------------------------------------
// Input handling: the decoder never writes into its input, and its trace
// lines never read past the end.

TEST(MimeMsgDec, ReadOnlyInputEndingAtPageEnd)
{
    const long page = sysconf(_SC_PAGESIZE);
    // Two neighbouring pages: the first takes the input, the second becomes the barrier behind it.
    void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    const std::string text = "Content-Length: 42\r\nContent-Type: a/b;c=d\r\n\r\n";
    // The text ends on the last byte of the first page. Its 45 bytes start at offset 4051 if a
    // page has 4096, and a read one byte too far lands in the second page.
    xc8* in = static_cast<xc8*>(m) + page - text.size();
    memcpy(in, text.data(), text.size());
    // After the memcpy, which still needs to write. From now on a write to the input or a read
    // behind it stops the process with a signal.
    ASSERT_EQ(mprotect(m, page, PROT_READ), 0);
    ASSERT_EQ(mprotect(static_cast<xc8*>(m) + page, page, PROT_NONE), 0);

    // The level must be high enough for the rule trace lines, since their look ahead at the input
    // is part of what is tested.
    ULogCapture log("mime-ro", LOG_DEB3, MOD_APP);
    apGramTest::Arena arena(kArena, kPtrs);
    ApGlb* g = apQelInit(MimeMsg);
    void* out = nullptr;
    // Calls the runtime directly, so the decoder works on the mapped pages themselves.
    EXPECT_EQ(apQelDecode(g, MimePartHeader_PDU, in, (xui16)text.size(), arena.get(), &out), uTrue);
    // out points into the arena, not into the mapping.
    EXPECT_EQ(static_cast<MimePartHeader*>(out)->mContLeng, 42u);
    apQelClose(g);
    munmap(m, 2 * page);
    EXPECT_TRUE(log.has("<_xdpMimeMsg_MimePartHeader start>"));
    EXPECT_TRUE(log.has("<_xdMimeMsg_MimeContLeng start [Content-Leng]>"));
    // An excerpt from the middle of the input: one blank, two digits, CRLF and seven letters are
    // the 12 bytes shown.
    EXPECT_TRUE(log.has("<_xdMimeMsg_MimeLWS start [ 42\\r\\nContent]>"));
    // With the whole input used up, the excerpt is empty and nothing behind the text is read.
    EXPECT_TRUE(log.has("<_xdMimeMsg_MimePartHeader end suc []>"));
    EXPECT_TRUE(log.has("<_xdpMimeMsg_MimePartHeader end suc >"));
}

// The rule trace lines: the rules of the table, at most 12 bytes escaped,
// nothing without both the level and the module bit.
TEST(MimeMsgDec, TraceLines)
{
    // The bracketed address and the lone quote put bytes in the excerpts that need care: CR and LF
    // appear escaped, the quote as it is.
    const std::string text = "Content-Disposition: render;a=[::1]\r\nX: \"q\r\n\r\n";
    {
        ULogCapture log("mime-trc", LOG_DEB3, MOD_APP);
        Dec d;
        ASSERT_TRUE(d.decode(text));
        // The lines show rules entered, matched and failed. MimeHexSeq fails on ::1 while MimeIpv6
        // around it succeeds, so an err line does not mean a failed decode. Near the end of the
        // input the excerpts are shorter than 12 bytes.
        for (const char* line :
             {"<_xdMimeMsg_MimePartHeader_B_1 start [Content-Disp]>", "<_xdMimeMsg_MimeContDisp start [Content-Disp]>",
              "<_xdMimeMsg_MimeDispType_1 end suc [;a=[::1]\\r\\nX:]>", "<_xdMimeMsg_MimeIpv6 start [[::1]\\r\\nX: \"q]>",
              "<_xdMimeMsg_MimeHexSeq end err [::1]\\r\\nX: \"q\\r]>", "<_xdMimeMsg_MimeIpv6 end suc [\\r\\nX: \"q\\r\\n\\r\\n]>",
              "<_xdMimeMsg_MimeExtHdrList_P_1 end suc [\\r\\n]>", "<_xdMimeMsg_MimePayload_P_6 end err [\\r\\n\\r\\n]>"})
            EXPECT_TRUE(log.has(line)) << line;
        // The input has a hex part and a quote, yet these two names must not appear in the log.
        EXPECT_FALSE(log.has("MimeHexPart start"));
        EXPECT_FALSE(log.has("MimeQStr start"));
    }
    // Each pair lacks one of the two conditions: the first has the module but a lower level, the
    // second the level but another module bit.
    for (auto [lev, mod] : {std::pair{LOG_DEB2, MOD_APP}, std::pair{LOG_DEB3, 0x2u}}) {
        ULogCapture log("mime-trc-off", lev, mod);
        Dec d;
        ASSERT_TRUE(d.decode(text));
        EXPECT_EQ(log.text(), "");
    }
}

}  // namespace
