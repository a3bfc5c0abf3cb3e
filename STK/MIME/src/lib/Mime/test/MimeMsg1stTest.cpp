// The first-pass part-header grammar, which keeps every header value raw:
// decoder, encoder and trace printer through the codec runtime, inputs and
// output areas in exact-size buffers.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "../MimeMsg1stInt.h"
#include "ApGrammarTestUtil.h"
#include "STK/MIME/Mime/MimeMsg1st.h"
#include "UTestSupport.h"

using namespace std::literals;

namespace {

// Keeps the decoded record together with the run that made it, so that a test can decode, look at
// the fields and encode the same record again.
struct Dec1 {
    Dec1() : run(&MimeMsg1st_Mime1stEntry, 131072, 128) {}
    bool decode(const std::string& s)
    {
        h = run.decode<Mime1stPartHeaderPL>(Mime1stPartHeaderPL_PDU, s);
        return run.ok;
    }
    // Needs a decode that succeeded, since it encodes whatever h points to.
    std::string enc(xui16 room = 4096) { return run.encode(Mime1stPartHeaderPL_PDU, h, room); }
    apGramTest::RuleRun run;
    Mime1stPartHeaderPL* h = nullptr;
};

// Payloads are counted and may hold line breaks from folded values, so the length decides where
// the text ends.
std::string raw(const Mime1stPayload& p) { return std::string(reinterpret_cast<const char*>(p.value), p.length); }

// Which header each line became (the record encoded again), the bytes
// consumed and the error number left.
TEST(Mime1stDec, HeaderBlocks)
{
    struct C {
        const char* name;
        std::string in;
        bool ok;
        // One bit for each kind of header present: 0x80 Content-Type, 0x20 Content-Description,
        // 0x10 Content-Disposition, 0x08 Content-Length and 0x04 the extension list. All three
        // kinds in one block give 0x80 + 0x08 + 0x04 = 0x8C.
        xuc8 mask;
        // Decoding stops behind the empty line: the first case uses 14 + 10 + 4 = 28 bytes and
        // leaves "BODY".
        size_t used;   // 0: the whole input
        // Checked for successes too, because a failed attempt leaves its number behind. A length
        // of 4294967296 doesn't fit 32 bits and leaves 25, yet the line is then kept as an
        // extension header and the block decodes.
        xui16 err;
        std::string enc;
    };
    // A line that fails as a known header is tried as an extension header, which keeps its name as
    // written. "Content-type" and "content-description" go that way, while the length and
    // disposition names match in other cases and are written back in their usual spelling. Eleven
    // digits are too many even for the value 1. An empty value fails both ways and refuses the
    // block.
    const C cases[] = {
        {"plain with body", "Content-Type: text/plain\r\n\r\nBODY", true, 0x80, 28, 1,
         "Content-Type:text/plain\r\n\r\n"},
        {"fold and trailing blanks stay", "Content-Type: text/plain;\r\n a=b  \r\n\r\n", true, 0x80, 0, 1,
         "Content-Type:text/plain;\r\n a=b  \r\n\r\n"},
        {"Content-type", "Content-type: a/b\r\n\r\n", true, 0x04, 0, 1, "Content-type:a/b\r\n\r\n"},
        {"content-description", "content-description: d\r\n\r\n", true, 0x04, 0, 1,
         "content-description:d\r\n\r\n"},
        {"Content-Description", "Content-Description: d\r\n\r\n", true, 0x20, 0, 1, "Content-Description:d\r\n\r\n"},
        {"content-disposition", "content-disposition: render\r\n\r\n", true, 0x10, 0, 1,
         "Content-Disposition:render\r\n\r\n"},
        {"CONTENT-LENGTH", "CONTENT-LENGTH: 5\r\n\r\n", true, 0x08, 0, 1, "Content-Length:5\r\n\r\n"},
        {"content-transfer-encoding", "content-transfer-encoding: 8bit\r\n\r\n", true, 0x04, 0, 1,
         "content-transfer-encoding:8bit\r\n\r\n"},
        {"largest length", "Content-Length: 4294967295\r\n\r\n", true, 0x08, 0, 1, "Content-Length:4294967295\r\n\r\n"},
        {"length one above", "Content-Length: 4294967296\r\n\r\n", true, 0x04, 0, 25, "Content-Length:4294967296\r\n\r\n"},
        {"eleven digits", "Content-Length: 00000000001\r\n\r\n", true, 0x04, 0, 25, "Content-Length:00000000001\r\n\r\n"},
        {"length of letters", "Content-Length: five\r\n\r\n", true, 0x04, 0, 1, "Content-Length:five\r\n\r\n"},
        {"LF line ends", "Content-Type: a/b\nX: 1\n\n", true, 0x84, 0, 1, "Content-Type:a/b\r\nX:1\r\n\r\n"},
        {"CR line ends", "Content-Type: a/b\rX: 1\r\r", true, 0x84, 0, 1, "Content-Type:a/b\r\nX:1\r\n\r\n"},
        {"known headers written first", "X: 1\r\nContent-Length: 2\r\nContent-Type: a/b\r\n\r\n", true, 0x8C, 0, 1,
         "Content-Type:a/b\r\nContent-Length:2\r\nX:1\r\n\r\n"},
        {"empty value", "X-A:\r\n\r\n", false, 0, 0, 1, ""},
        {"empty known value", "Content-Type: \r\n\r\n", false, 0, 0, 1, ""},
        {"starts with the empty line", "\r\nX: 1\r\n\r\n", false, 0, 0, 1, ""},
        {"no empty line", "X: 1\r\n", false, 0, 0, 1, ""},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        Dec1 d;
        ASSERT_EQ(d.decode(c.in), c.ok);
        // Compared before failing cases are skipped, so their error number is checked as well.
        EXPECT_EQ(d.run.g->mErrNo, c.err);
        if (!c.ok)
            continue;
        EXPECT_EQ(d.h->bit_mask, c.mask);
        EXPECT_EQ(d.run.used(), c.used != 0 ? c.used : c.in.size());
        EXPECT_EQ(d.enc(), c.enc);
    }

    Dec1 d;
    ASSERT_TRUE(d.decode("Content-Type: text/plain\r\nContent-Length: 4294967295\r\nX-A: 1\r\n 2 \r\n\r\n"));
    EXPECT_EQ(raw(d.h->mContTypePL.mPayload), "text/plain");
    EXPECT_EQ(d.h->mContLengPL, 4294967295u);
    ASSERT_NE(d.h->mExtHdrListPL, nullptr);
    EXPECT_STREQ(d.h->mExtHdrListPL->value.mHdrName, "X-A");
    // Only the blank after the colon is dropped. The fold and the trailing blank belong to the raw
    // value.
    EXPECT_EQ(raw(d.h->mExtHdrListPL->value.mHdrValue), "1\r\n 2 ");
    EXPECT_EQ(d.h->mExtHdrListPL->next, nullptr);
}

TEST(Mime1stDec, RepeatedKnownHeader)
{
    ULogCapture log("mime1st-dup", AP_LOG_DEC_FAIL | LOG_DEB3, MOD_APP);
    Dec1 d;
    ASSERT_TRUE(d.decode("Content-Type: a/b\r\nContent-Type: c/d\r\n\r\n"));
    // The decode succeeds although this number is set, so callers have to go by the result and not
    // by mErrNo.
    EXPECT_EQ(d.run.g->mErrNo, apErr_SETOPTDUP);
    EXPECT_EQ(log.count("ERROR: AP_SET_OPTIONAL_DUP mContTypePL"), 1);
    // The first line keeps the known field and the second goes into the extension list, so the
    // encoded block still has both values, in order.
    EXPECT_EQ(d.enc(), "Content-Type:a/b\r\nContent-Type:c/d\r\n\r\n");
    // the grammar's own trace lines
    for (const char* line : {"<_xdpMimeMsg1st_Mime1stPartHeaderPL start>", "<_xdMimeMsg1st_Mime1stContTypePL start [Content-Type]>",
                             "<_xdMimeMsg1st_Mime1stLWS start [ a/b\\r\\nConten]>",
                             "<_xdMimeMsg1st_Mime1stExtHdr1St end suc [\\r\\n]>",
                             "<_xdMimeMsg1st_Mime1stPayload_P_6 end err [\\r\\n\\r\\n]>",
                             "<_xdpMimeMsg1st_Mime1stPartHeaderPL end suc >"})
        EXPECT_TRUE(log.has(line)) << line;
}

// The record of a Content-Type text/plain and one extension header X-A 1.
struct Rec1 {
    Rec1()
    {
        // The mask tells the encoder what is present. A bit set for a list whose pointer is null
        // is an error, as one of the trails below shows.
        h.bit_mask = Mime1stPartHeaderPL_mContTypePL_present | Mime1stPartHeaderPL_mExtHdrListPL_present;
        // Points into this object's own strings, and 10 is the length of "text/plain". A copied
        // Rec1 would still point into the first one, so each test builds its own.
        h.mContTypePL.mPayload = {10, reinterpret_cast<xuc8*>(type.data())};
        node.next = nullptr;
        node.value.mHdrName = name.data();
        node.value.mHdrValue = {1, reinterpret_cast<xuc8*>(value.data())};
        h.mExtHdrListPL = &node;
    }
    std::string type = "text/plain", name = "X-A", value = "1";
    Mime1stExtHdrListPL_ node{};
    Mime1stPartHeaderPL h{};
};

TEST(Mime1stEnc, EncodeTraceAndTrails)
{
    Rec1 r;
    apGramTest::RuleRun run(&MimeMsg1st_Mime1stEntry);
    const std::string text = "Content-Type:text/plain\r\nX-A:1\r\n\r\n";
    // The encoder needs one byte more than the text: 25 + 7 + 2 = 34 bytes take a room of 35.
    EXPECT_EQ(run.encode(Mime1stPartHeaderPL_PDU, &r.h, (xui16)(text.size() + 1)), text);
    EXPECT_EQ(run.trace(Mime1stPartHeaderPL_PDU, &r.h, 4096, true),
              "value PartHeaderPL ::\n{\n  mContTypePL {\n    mPayload 'text/plain'\n  }\n  mExtHdrListPL {\n"
              "    mExtHdr1St {\n      mHdrName X-A\n      mHdrValue '1'\n    }\n  }\n}\n");
    // With the flag false, payloads print as hex digits: the value "1" becomes '31'H. Header names
    // stay readable.
    EXPECT_EQ(run.trace(Mime1stPartHeaderPL_PDU, &r.h, 4096, false),
              "value PartHeaderPL ::\n{\n  mContTypePL {\n    mPayload '746578742F706C61696E'H\n  }\n"
              "  mExtHdrListPL {\n    mExtHdr1St {\n      mHdrName X-A\n      mHdrValue '31'H\n    }\n  }\n}\n");

    // The message names the rule that failed first and then the rules around it, from the inside
    // out.
    struct Trail {
        xui16 room;
        bool nullList;
        std::string errMsg;
    };
    // The rooms follow from where each line ends: Content-Type at 25, X-A at 32, the empty line at
    // 34. So 10 stops in the first line, 29 in the second and 33 in the empty line, while 34 holds
    // the text but not the extra byte.
    for (const Trail& t : {Trail{(xui16)(text.size() - 5), false, "[Buffer Space too small] ExtHdr1St ExtHdrListPL PartHeaderPL "},
                           Trail{(xui16)(text.size() - 1), false, "[Buffer Space too small] PartHeaderPL "},
                           Trail{(xui16)text.size(), false, "[Enc Space too small] "},
                           Trail{10, false, "[Buffer Space too small] ContTypePL PartHeaderPL "},
                           Trail{100, true, "[extHdrListPL NULL] ExtHdrListPL PartHeaderPL "}}) {
        SCOPED_TRACE(t.errMsg);
        // A new record each time, since one case clears the list pointer.
        Rec1 rec;
        if (t.nullList)
            rec.h.mExtHdrListPL = nullptr;
        EXPECT_EQ(run.encode(Mime1stPartHeaderPL_PDU, &rec.h, t.room), "");
        EXPECT_FALSE(run.ok);
        EXPECT_STREQ(run.g->mErrMsg, t.errMsg.c_str());
    }
    // trace trails: an extension header's own line, and the closing line
    for (auto [room, msg] : {std::pair{(xui16)110, "[Trace Space too small] ExtHdr1St ExtHdrListPL PartHeaderPL "},
                             std::pair{(xui16)155, "[Trace Space too small] "}}) {
        // The whole trace is 156 bytes. Room 110 ends inside the mHdrName line, which runs from
        // 105 to 124, and 155 is one short at the closing brace, where no rule is left to name.
        EXPECT_EQ(run.trace(Mime1stPartHeaderPL_PDU, &r.h, room, true), "");
        EXPECT_STREQ(run.g->mErrMsg, msg);
    }
}

}  // namespace
