// Table interpreter: decode program, encode and trace over the abstract
// syntax, and the unescaping helper.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ApMapGrammar.h"
#include "ApTestUtil.h"
#include "BASE/Ap/ApGlb.h"

namespace {

// Runs hand-built grammar tables through a parser handle and checks decode, encode and trace
// against exact texts, error numbers and log lines. A typical test opens a handle, decodes a text
// into an arena, then passes the resulting record to the encode and trace helpers, which need the
// same PDU id. The record's pointers lead into the arena, so the arena has to stay alive and in
// place while the record is read. The handle carries state from call to call: error number,
// message and consumed length describe the latest call and must be read before the next one.
struct GlbDeleter {
    void operator()(ApGlb* g) const { apGlbClose(g); }
};
using GlbPtr = std::unique_ptr<ApGlb, GlbDeleter>;

// The cast is there because apGlbInit takes a non-const entry. Tests with their own entry declare
// it, and the tables behind it, before the handle, so that reverse destruction closes the handle
// first.
GlbPtr makeGlb(const ApGlbEntry& e = mg::grammar().entry) { return GlbPtr(apGlbInit(const_cast<ApGlbEntry*>(&e))); }

struct Encoded {
    Boolean     ok;
    xui16       used;
    std::string text;
};

// Encodes into a buffer one byte longer than the size it announces. The extra byte holds 'Z', so a
// write at index alloc shows up as a failed expectation.
Encoded encode(ApGlb* g, xui16 pdu, void* msg, xui16 alloc = 512)
{
    std::vector<xc8> buf(alloc + 1, 'Z');
    xc8* p = buf.data();
    Encoded r;
    // A start value that differs from the 0 expected after a failed encode, which shows that the
    // encoder really sets the length.
    r.used = 999;
    r.ok = apGlbEncode(g, pdu, msg, &p, &r.used, alloc);
    EXPECT_EQ(buf[alloc], 'Z');
    // The read is bounded because a failed encode need not have left a NUL in the buffer.
    r.text.assign(buf.data(), strnlen(buf.data(), alloc));
    return r;
}

// Uses the same guard byte as encode. asText selects how octet fields are printed, and the result
// goes to ok only when the caller passes a pointer, as the cut and failure tests do.
std::string trace(ApGlb* g, xui16 pdu, void* msg, Boolean asText = uTrue, xui16 alloc = 1024, Boolean* ok = nullptr)
{
    std::vector<xc8> buf(alloc + 1, 'Z');
    Boolean r = apGlbTrace(g, pdu, msg, buf.data(), alloc, asText);
    if (ok)
        *ok = r;
    EXPECT_EQ(buf[alloc], 'Z');
    return std::string(buf.data(), strnlen(buf.data(), alloc));
}

// Fills every optional part of the record. The items cover a one-digit value, a missing value and
// 65535, the largest a 16-bit field holds.
const char kFull[] = "0042/bob:green#c0de(a1b22c3)=x.1,yy,zzz.65535";

// The number is printed with its leading zeros and the colour by name, although the record stores
// them as 42 and 1. The second item has no mVal line because its presence bit is clear.
const char kFullTrace[] = "value MRec ::=\n"
                          "{\n"
                          "  mNum 0042\n"
                          "  mName \"bob\"\n"
                          "  mColor green\n"
                          "  mOct 'c0de'\n"
                          "  mSet  {\n"
                          "    mA 1\n"
                          "    mB 22\n"
                          "    mC 3\n"
                          "  }\n"
                          "  mItems\n"
                          "    item  {\n"
                          "      mKey \"x\"\n"
                          "      mVal 1\n"
                          "    }\n"
                          "    item  {\n"
                          "      mKey \"yy\"\n"
                          "    }\n"
                          "    item  {\n"
                          "      mKey \"zzz\"\n"
                          "      mVal 65535\n"
                          "    }\n"
                          "  }\n"
                          "}\n";

TEST(ApMapDecode, FillsRecordSetListAndPresenceBits)
{
    GlbPtr g = makeGlb();
    ApArena arena;
    ApText in(kFull);
    void* out = nullptr;
    ASSERT_TRUE(apGlbDecode(g.get(), mg::PDU_REC, in.get(), in.len(), arena.get(), &out)) << g->mErrNo;
    EXPECT_EQ(g->mErrNo, 0);
    EXPECT_EQ(g->mInStrUsedLen, in.len());

    auto* r = static_cast<mg::MRec*>(out);
    // Mandatory fields have no presence bit: mNum and mColor were decoded too, yet the mask is
    // exactly the four optional parts. The set below follows the same rule, with a bit for mB but
    // none for mA and mC.
    EXPECT_EQ(r->mMask, mg::REC_NAME | mg::REC_OCT | mg::REC_SET | mg::REC_ITEMS);
    EXPECT_EQ(r->mNum, 42u);
    EXPECT_STREQ(r->mName, "bob");
    EXPECT_EQ(r->mColor, 1u);
    // The octets are stored as the four characters read, not converted to two bytes, and are
    // compared by length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->mOct.mPtr), r->mOct.mLen), "c0de");
    EXPECT_EQ(r->mSet.mMask, mg::SET_B);
    EXPECT_EQ(r->mSet.mA, 1u);
    EXPECT_EQ(r->mSet.mB, 22);
    EXPECT_EQ(r->mSet.mC, 3u);

    struct Item {
        const char* key;
        bool        hasVal;
        xui16       val;
    };
    const Item want[] = {{"x", true, 1}, {"yy", false, 0}, {"zzz", true, 65535}};
    const mg::MItem* it = r->mItems;
    for (const Item& w : want) {
        // Has to be an ASSERT, since the next lines dereference the node.
        ASSERT_NE(it, nullptr);
        EXPECT_STREQ(it->mKey, w.key);
        EXPECT_EQ((it->mMask & mg::ITEM_VAL) != 0, w.hasVal) << w.key;
        // Without the presence bit the value has no meaning, so it is not compared.
        if (w.hasVal) {
            EXPECT_EQ(it->mVal, w.val);
        }
        it = it->mNext;
    }
    EXPECT_EQ(it, nullptr);
}

TEST(ApMapRoundTrip, DecodeThenEncodeGivesTheText)
{
    struct Case {
        xui16       pdu;
        const char* in;
        const char* out;   // null: the input itself
    };
    // Most rows must come back unchanged, including 4294967295, the largest 32-bit value, and a
    // key of seven characters, which with its NUL fills eight bytes. In the last row the count 5
    // covers the raw bytes a, %, 4, 1, b. Unescaping shortens the data to three, but the stored
    // count is written back as it was read.
    const Case cases[] = {
        {mg::PDU_REC, "0000:red", nullptr},
        {mg::PDU_REC, kFull, nullptr},
        {mg::PDU_REC, "0007:blue(a4294967295c0)", nullptr},
        {mg::PDU_REC, "0100:red(c3a1b2)", "0100:red(a1b2c3)"},   // a set in any order
        {mg::PDU_REC, "0001:red=abcdefg.7", nullptr},
        {mg::PDU_ITEMS, "ab.7,cd", nullptr},
        {mg::PDU_SKIP, "5:hello", nullptr},
        {mg::PDU_SKIP, "5:a%41b", "5:aAb"},
    };
    // One handle serves all rows, so state left by one decode or encode must not disturb the next.
    GlbPtr g = makeGlb();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        ApArena arena;
        ApText in(c.in);
        void* out = nullptr;
        ASSERT_TRUE(apGlbDecode(g.get(), c.pdu, in.get(), in.len(), arena.get(), &out)) << g->mErrNo;
        Encoded e = encode(g.get(), c.pdu, out);
        EXPECT_TRUE(e.ok) << g->mErrNo;
        EXPECT_EQ(e.text, c.out ? c.out : c.in);
        // The reported length leaves out the terminating NUL.
        EXPECT_EQ(e.used, e.text.size());
    }
}

TEST(ApMapTrace, ExactLayoutInBothOctetForms)
{
    GlbPtr g = makeGlb();
    ApArena arena;
    ApText in(kFull);
    void* out = nullptr;
    ASSERT_TRUE(apGlbDecode(g.get(), mg::PDU_REC, in.get(), in.len(), arena.get(), &out));
    EXPECT_EQ(trace(g.get(), mg::PDU_REC, out, uTrue), kFullTrace);

    std::string hex = kFullTrace;
    // Six characters are replaced, the four octets and their two quotes. The hex form prints the
    // character codes: c is 63, 0 is 30, d is 64 and e is 65.
    hex.replace(hex.find("'c0de'"), 6, "'63306465'H");
    EXPECT_EQ(trace(g.get(), mg::PDU_REC, out, uFalse), hex);

    // Here the PDU is the list itself, so the heading says "pointer" instead of "value" and the
    // items sit directly inside the outer braces. The second decode goes into the same arena
    // without cleaning it.
    ApText items("ab.7,cd");
    ASSERT_TRUE(apGlbDecode(g.get(), mg::PDU_ITEMS, items.get(), items.len(), arena.get(), &out));
    EXPECT_EQ(trace(g.get(), mg::PDU_ITEMS, out),
              "pointer MItemList ::=\n{\n  item  {\n    mKey \"ab\"\n    mVal 7\n  }\n  item  {\n    mKey \"cd\"\n  }\n}\n");
}

TEST(ApMapTrace, LongerThanTheBufferIsCutAndSucceeds)
{
    GlbPtr g = makeGlb();
    ApArena arena;
    ApText in(kFull);
    void* out = nullptr;
    ASSERT_TRUE(apGlbDecode(g.get(), mg::PDU_REC, in.get(), in.len(), arena.get(), &out));
    // One byte of the buffer goes to the NUL: size 1 gives an empty string, size 40 gives 39
    // characters. The last size equals the full text length, so exactly the final newline is lost.
    // Unlike encode, trace counts a cut text as success.
    for (xui16 alloc : {(xui16)1, (xui16)2, (xui16)40, (xui16)100, (xui16)(sizeof(kFullTrace) - 1)}) {
        SCOPED_TRACE(alloc);
        Boolean ok = uFalse;
        std::string t = trace(g.get(), mg::PDU_REC, out, uTrue, alloc, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(t, std::string(kFullTrace, alloc - 1));
    }
}

TEST(ApMapDecode, ArenaMovedAfterDecodeIsRelocated)
{
    GlbPtr g = makeGlb();
    ApArena a;
    ApText in(kFull);
    void* out = nullptr;
    ASSERT_TRUE(apGlbDecode(g.get(), mg::PDU_REC, in.get(), in.len(), a.get(), &out));
    // The pointer in out leads into the old buffer, so the record's place is kept as an offset,
    // which holds in a copy as well.
    xui32 recOff = g->mPDUOffset;

    std::vector<xc8> moved(a.mBuf);
    // Overwriting the source makes a pointer that was not moved read 0xEE bytes, so it cannot pass
    // by still finding the old data.
    std::fill(a.mBuf.begin(), a.mBuf.end(), (xc8)0xEE);   // the old copy is gone
    // Re-points the pointers recorded in the arena to the new buffer. This must come before the
    // record is followed, because the copied bytes still hold addresses of the old one.
    ASSERT_NE(genSlistModifyOffset(moved.data(), (xui32)moved.size(), uTrue), nullptr);
    void* rec = genSlistGetDataPtr(moved.data(), recOff);

    Encoded e = encode(g.get(), mg::PDU_REC, rec);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.text, kFull);
    EXPECT_EQ(trace(g.get(), mg::PDU_REC, rec), kFullTrace);
}

struct DecodeCase {
    xui16       pdu;
    std::string in;
    xui16       errNo;
    const char* line;   // expected in the log, or null
};

TEST(ApMapDecode, ErrorsAndTheirLines)
{
    // Duplicates and missing members are told apart by kind: a repeated b is an optional
    // duplicate, a repeated a a mandatory one. An optional b does not help a missing c, so (a1)
    // and (a1b2) log the same numbers. The number rows sit one past the limit, 4294967296 and
    // 65536. In "0001:red(x1)" the bracket is optional and does not match, so decoding ends after
    // 8 of 12 bytes and the rest is reported as left over.
    const DecodeCase cases[] = {
        {mg::PDU_DEEP, std::string(300, '('), apErr_STACKFULL, "ERROR:STACK_INC_ERROR"},
        {mg::PDU_REC, "0001:red(b1b2a1c1)", apErr_SETOPTDUP, "ERROR: AP_SET_OPTIONAL_DUP mB pos(0)val(1)"},
        {mg::PDU_REC, "0001:red(a1a2c1)", apErr_SETMANDUP, "ERROR: AP_SET_MANDATORY_DUP mA pos(0)val(1)"},
        {mg::PDU_REC, "0001:red(a1)", apErr_SETMANMISSING, "ERROR:AP_SET_MANDATORY_MISSING mBraMan(1) Val(3)"},
        {mg::PDU_REC, "0001:red(a1b2)", apErr_SETMANMISSING, "ERROR:AP_SET_MANDATORY_MISSING mBraMan(1) Val(3)"},
        {mg::PDU_REC, "0001:red(a4294967296c1)", apErr_VALUE, "ERROR:AP_UINT value too large(4294967296)"},
        {mg::PDU_REC, "0001:red(a12345678901c1)", apErr_VALUE, "ERROR:AP_UINT value too large(12345678901)"},
        {mg::PDU_REC, "0001:red=ab.65536", apErr_VALUE, "ERROR:AP_USHORT value too large(65536)"},
        {mg::PDU_REC, "0001:red=abcdefgh", apErr_CHARNUMLARGE, "ERROR:AP_CHARNUM_Has_LargeData"},
        {mg::PDU_SKIP, "70000:abc", apErr_SELTOOLONG, "ERROR:DecodePDU(2)Errno(35)"},
        {mg::PDU_BAD, "x", apErr_BADNODE, "ERROR:DecodePDU(4)Errno(4)byteId("},
        {mg::PDU_REC, "0001:pink", apErr_NOMATCH, "ERROR:DecodePDU(0)Errno(1)inStrLen(9)"},
        {mg::PDU_REC, "12:red", apErr_NOMATCH, nullptr},
        {mg::PDU_REC, "0001:red(x1)", apErr_LEFTOVER, "ERROR:DecodePDU(0)Errno(36)inStrLen(12)UsedLen(8)"},
        {mg::PDU_SKIP, "3:hello", apErr_LEFTOVER, nullptr},
    };
    GlbPtr g = makeGlb();
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 40));
        ApArena arena;
        ApText in(c.in);
        // Sets each 16-bit entry to 0xA5A5 before the decode, so that a stack write running over
        // into this array can be seen afterwards.
        memset(g->mLstVal, 0xA5, sizeof(g->mLstVal));
        void* out = nullptr;
        ApLogCapture log;
        EXPECT_FALSE(apGlbDecode(g.get(), c.pdu, in.get(), in.len(), arena.get(), &out));
        EXPECT_EQ(g->mErrNo, c.errNo);
        EXPECT_NE(out, nullptr);   // handed out even after a failure
        if (c.line) {
            EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        }
        if (c.errNo == apErr_STACKFULL) {
            // 300 open brackets nest deeper than the stack allows. The push that would exceed it
            // is refused, and the index stays at AP_STK_LEN - 1.
            EXPECT_EQ(g->mStkCur, AP_STK_LEN - 1);
            for (xui16 v : g->mLstVal)   // the neighbour of the stack
                ASSERT_EQ(v, 0xA5A5);
        }
    }
}

// Every failure line that shows the input shows it through the user's mask.
xui32 hideLetters(const xc8* in, xui32 inLen, xc8* out, xui32 outLen)
{
    xui32 n = 0;
    // Stops one short of outLen to leave room for the NUL. Each input byte gives one output byte,
    // so positions in the masked text match the input. The cast is needed because isalpha is
    // undefined for negative char values.
    for (; n < inLen && n + 1 < outLen; n++)
        out[n] = isalpha((unsigned char)in[n]) ? '#' : in[n];
    out[n] = '\0';
    return n;
}

TEST(ApMapDecode, FailureLinesShowTheInputThroughTheMask)
{
    // The left-over row logs two texts, the whole input and the 8 bytes used, and both must be
    // masked.
    const DecodeCase cases[] = {
        {mg::PDU_BAD, "xy", apErr_BADNODE, "UsedLen(0)[\n##]"},
        {mg::PDU_REC, "0001:pink", apErr_NOMATCH, "inStrLen(9)UsedLen(4)[\n0001:####]"},
        {mg::PDU_REC, "0001:red(x1)", apErr_LEFTOVER, "UsedLen(8)[\n0001:###(#1)]\n0001:###]"},
    };
    GlbPtr g = makeGlb();
    g->mLogMask = hideLetters;
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.in);
        ApArena arena;
        ApText in(c.in);
        void* out = nullptr;
        ApLogCapture log;
        EXPECT_FALSE(apGlbDecode(g.get(), c.pdu, in.get(), in.len(), arena.get(), &out));
        EXPECT_EQ(g->mErrNo, c.errNo);
        std::string t = log.text();
        EXPECT_NE(t.find(c.line), std::string::npos) << t;
        // Searches the whole log, so an unmasked word in some other line is caught too.
        EXPECT_EQ(t.find("pink"), std::string::npos) << t;
        EXPECT_EQ(t.find("red"), std::string::npos) << t;
    }
}

TEST(ApMapDecode, SkipTakesTheCountedBytes)
{
    GlbPtr g = makeGlb();
    ApArena arena;
    void* out = nullptr;

    ApText exact("5:hello");
    ASSERT_TRUE(apGlbDecode(g.get(), mg::PDU_SKIP, exact.get(), exact.len(), arena.get(), &out));
    EXPECT_EQ(static_cast<mg::MSkip*>(out)->mCount, 5u);
    EXPECT_STREQ(static_cast<mg::MSkip*>(out)->mData, "hello");

    // Fewer bytes than counted: the rest is taken and the decode ends there.
    ApText shortIn("9:abc");
    EXPECT_TRUE(apGlbDecode(g.get(), mg::PDU_SKIP, shortIn.get(), shortIn.len(), arena.get(), &out));
    EXPECT_EQ(g->mInStrUsedLen, shortIn.len());

    // A count of 64999 is accepted even with three bytes present, while 70000 in the error table
    // is refused as too long.
    ApText limit("64999:abc");
    EXPECT_TRUE(apGlbDecode(g.get(), mg::PDU_SKIP, limit.get(), limit.len(), arena.get(), &out));
}

// "a" "b" behind a look-ahead for "a": the look-ahead consumes nothing.
TEST(ApMapDecode, LookAheadConsumesNothing)
{
    // The tables reach this struct through sizeof and offsetof, so the builder calls below must be
    // kept in step with its fields.
    struct Text {
        xuc8 mMask;
        xc8* mText;
    };
    mg::Builder b;
    xui16 eText = b.ele("STRING", "mText", apVar_STRING, offsetof(Text, mText));
    xui16 rule = b.rule("Text", sizeof(Text), apRule_RECORD, 1, b.list({b.gen(eText)}));
    // Node ids are reserved before any node is filled in, because nodes name their successors and
    // the closing node refers back to the group.
    xui16 g0 = b.node(), la = b.node(), ca = b.node(), cb = b.node(), st = b.node(), fin = b.node();
    b.group(g0, la);
    // If the look-ahead consumed the 'a', the literal "a" after it would meet 'b' and "ab" would
    // fail.
    b.look(la, 'a', ca);
    b.lit(ca, "a", false, cb);
    b.lit(cb, "b", false, st);
    b.single(st, eText, fin);
    b.close(fin, g0);
    b.pdu(g0, rule, true);
    ApGlbEntry e = b.entry();
    GlbPtr g = makeGlb(e);

    ApArena arena;
    void* out = nullptr;
    ApText ab("ab");
    ASSERT_TRUE(apGlbDecode(g.get(), 0, ab.get(), ab.len(), arena.get(), &out)) << g->mErrNo;
    EXPECT_STREQ(static_cast<Text*>(out)->mText, "ab");

    ApText xb("xb");
    EXPECT_FALSE(apGlbDecode(g.get(), 0, xb.get(), xb.len(), arena.get(), &out));
    EXPECT_EQ(g->mErrNo, apErr_NOMATCH);

    // The rule's group closes with text left: only the whole-input rule minds.
    ApText abc("abc");
    // The same input and tables give two results: with uTrue the unread 'c' is an error, with
    // uFalse the decode succeeds and reports 2 bytes used.
    EXPECT_FALSE(apGlbDecodeByLenCmp(g.get(), 0, abc.get(), abc.len(), arena.get(), &out, uTrue));
    EXPECT_EQ(g->mErrNo, apErr_LEFTOVER);
    EXPECT_TRUE(apGlbDecodeByLenCmp(g.get(), 0, abc.get(), abc.len(), arena.get(), &out, uFalse));
    EXPECT_EQ(g->mInStrUsedLen, 2);
}

// (look a, look b, "ab") | (look a, "ac"): the second way looks from where
// the first began, not from where its look-ahead stopped.
TEST(ApMapDecode, AlternativeRestartsTheLookAhead)
{
    struct Text {
        xuc8 mMask;
        xc8* mText;
    };
    mg::Builder b;
    xui16 eText = b.ele("STRING", "mText", apVar_STRING, offsetof(Text, mText));
    xui16 rule = b.rule("Text", sizeof(Text), apRule_RECORD, 1, b.list({b.gen(eText)}));
    xui16 g0 = b.node(), la1 = b.node(), lb1 = b.node(), c1 = b.node(), la2 = b.node(), c2 = b.node(),
          st = b.node(), fin = b.node();
    // The group names la2 as its second way. Both ways join again at st, so the matched text is
    // stored by the same step whichever one succeeds.
    b.group(g0, la1, apPtr_HASALT, la2);
    b.look(la1, 'a', lb1);
    b.look(lb1, 'b', c1);
    b.lit(c1, "ab", false, st);
    b.look(la2, 'a', c2);
    b.lit(c2, "ac", false, st);
    b.single(st, eText, fin);
    b.close(fin, g0);
    b.pdu(g0, rule, true);
    ApGlbEntry e = b.entry();
    GlbPtr g = makeGlb(e);

    // "ac" is the telling row: the first way sees 'a', then fails on 'c' where it wants 'b'.
    // Looking on from there, the second way would test 'c' against 'a' and fail as well. "ad"
    // passes the second look-ahead but not its literal, and "bc" fails at the first look of both
    // ways.
    struct {
        const char* in;
        bool        ok;
    } cases[] = {{"ab", true}, {"ac", true}, {"ad", false}, {"bc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        ApArena arena;
        void*   out = nullptr;
        ApText  t(c.in);
        EXPECT_EQ(apGlbDecode(g.get(), 0, t.get(), t.len(), arena.get(), &out), c.ok ? uTrue : uFalse)
            << g->mErrNo;
        if (c.ok)
            EXPECT_STREQ(static_cast<Text*>(out)->mText, c.in);
        else
            EXPECT_EQ(g->mErrNo, apErr_NOMATCH);
    }
}

TEST(ApMapDecode, ArenaWithoutRoomForTheRecordGives60)
{
    GlbPtr g = makeGlb();
    std::vector<xc8> small(40 + 32);   // the record needs 64
    ASSERT_TRUE(genSlistInit(small.data(), (xui32)small.size(), 0));
    ApText in("0042:red");
    // A recognisable value shows that out is left untouched when no record could be allocated.
    // Failures after the record exists do hand it out.
    void* out = reinterpret_cast<void*>(0x5a5a);
    EXPECT_FALSE(apGlbDecode(g.get(), mg::PDU_REC, in.get(), in.len(), small.data(), &out));
    EXPECT_EQ(g->mErrNo, apErr_NOARENA);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x5a5a));
}

TEST(ApMapEncode, BufferMustKeepOneByteForTheNul)
{
    GlbPtr g = makeGlb();
    ApArena arena;
    ApText in("0042:red");
    void* out = nullptr;
    ASSERT_TRUE(apGlbDecode(g.get(), mg::PDU_REC, in.get(), in.len(), arena.get(), &out));

    ApLogCapture log;
    // The text has 8 characters. After "0042:" 5 bytes are used, and "red" would fill all 8 with
    // no place for the NUL, so the piece is refused and the length reported is 0 despite the bytes
    // already written.
    Encoded full = encode(g.get(), mg::PDU_REC, out, 8);
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(g->mErrNo, apErr_ENCSPACE);
    EXPECT_EQ(full.used, 0);
    EXPECT_NE(log.text().find("ERROR:mEncStrAllocLen(8)mEncStrUsedLen(5)len(3)"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("ERROR:EncodePDU(0)ErrNo(55)"), std::string::npos) << log.text();

    // Nine bytes hold the 8 characters and the NUL. The handle works again after the failure
    // without being reopened.
    Encoded fits = encode(g.get(), mg::PDU_REC, out, 9);
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.text, "0042:red");
    EXPECT_EQ(fits.used, 8);
}

TEST(ApMapEncode, InconsistentValuesAndTables)
{
    const mg::Grammar& gr = mg::grammar();
    struct Case {
        const char* what;
        xui16       colorRule;   // value rule of the enumeration field
        xui32       color;
        bool        fullKey;     // mKey without a NUL inside
        xui16       errNo;
        const char* line;
    };
    // Rows with rule 5 get as far as the values: colour 7 fails in the enumeration itself, while
    // colour 0 passes and the key without a NUL fails later. The other two rows point the colour
    // field at a rule that cannot serve as an enumeration.
    const Case cases[] = {
        {"enum index out of range", 5, 7, false, apErr_ENUMVALUE, "ERROR:Enum(mColor)offset(16)GenRule(5)"},
        {"value rule of three elements", 2, 0, false, apErr_ELELEN, "ERROR:eleLen(3)"},
        {"value rule without choice", 9, 0, false, apErr_ENUMCHOICE, "ERROR:mGenEleArray["},
        {"array without NUL", 5, 0, true, apErr_CHARNUMOVER, "ERROR:len(8) mAstEleArray["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The grammar is shared by the tests, so the altered reference goes into a copy of the
        // element table, and a copied entry is pointed at it.
        std::vector<ApGlbAstEle> ast(gr.b.mAst);
        ast[gr.eleColor].mRefId = c.colorRule;
        ApGlbEntry e = gr.entry;
        e.mAstEleArray = ast.data();
        GlbPtr g = makeGlb(e);

        mg::MItem item{};
        // Four bytes include the NUL of "abc"; eight bytes fill the key completely and leave none.
        memcpy(item.mKey, c.fullKey ? "abcdefgh" : "abc", c.fullKey ? 8 : 4);
        mg::MRec r{};
        r.mNum = 1;
        r.mColor = c.color;
        r.mItems = &item;
        // With only this bit set, the zeroed name, octets and set are skipped and their null
        // pointers are not followed.
        r.mMask = mg::REC_ITEMS;

        ApLogCapture log;
        Encoded en = encode(g.get(), mg::PDU_REC, &r);
        EXPECT_FALSE(en.ok);
        EXPECT_EQ(en.used, 0);
        EXPECT_EQ(g->mErrNo, c.errNo);
        Boolean ok = uTrue;
        // Trace checks the same tables and values, so it has to stop with the same error number as
        // encode. The log capture spans both calls.
        trace(g.get(), mg::PDU_REC, &r, uTrue, 1024, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(g->mErrNo, c.errNo);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("ERROR:DumpPDU(0)ErrNo("), std::string::npos) << log.text();
    }
}

TEST(ApMapEncode, RuleOfAnotherKindGives56)
{
    GlbPtr g = makeGlb();
    xuc8 rec[8] = {};
    Encoded e = encode(g.get(), mg::PDU_ODD, rec);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(g->mErrNo, apErr_RULEKIND);
    // The message is compared right after each call, because the trace below replaces it with its
    // own.
    EXPECT_STREQ(g->mErrMsg, "ruleId(8) VarType(7) not support encode");
    Boolean ok;
    trace(g.get(), mg::PDU_ODD, rec, uTrue, 64, &ok);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(g->mErrMsg, "ruleId(8) VarType(7) not support dump");
}

TEST(ApMapAlloc, NoHeapAllocationAfterInit)
{
    GlbPtr g = makeGlb();
    ApArena arena;
    ApText in(kFull);
    char out[256];
    char trc[1024];
    // Counted after the handle, arena and input exist. The loop calls the library directly with
    // stack buffers, since the encode and trace helpers above allocate vectors and strings
    // themselves.
    long before = uTestAllocs();
    for (int i = 0; i < 50; ++i) {
        // Empties the arena on each round, so that 50 records do not pile up in it.
        genSlistClean(arena.get());
        void* rec;
        ASSERT_TRUE(apGlbDecode(g.get(), mg::PDU_REC, in.get(), in.len(), arena.get(), &rec));
        xc8* p = out;
        xui16 used;
        ASSERT_TRUE(apGlbEncode(g.get(), mg::PDU_REC, rec, &p, &used, sizeof(out)));
        ASSERT_TRUE(apGlbTrace(g.get(), mg::PDU_REC, rec, trc, sizeof(trc), uFalse));
    }
    EXPECT_EQ(uTestAllocs(), before);
}

TEST(ApDecChangeEsc, UnescapesPrintableHexOnce)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // The rows pin the range at both ends: %1F and %80 stay, %20 and %7F are converted. In "%2541"
    // the % that comes out of %25 is not read again, so the result is "%41". In "%20%%41" the
    // middle % starts no valid escape and is kept, and the %41 behind it still becomes A.
    const Case cases[] = {
        {"a%41b", "aAb"}, {"%2541", "%41"}, {"ab%4", "ab%4"}, {"ab%", "ab%"},  {"%1F", "%1F"},
        {"%zz", "%zz"},   {"%7e", "~"},     {"%7F", "\x7f"},  {"%80", "%80"}, {"%20%%41", " %A"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The helper rewrites the text in place, so it needs a writable copy. Copying the NUL too
        // keeps the buffer non-empty for the empty input.
        std::vector<xuc8> buf(c.in, c.in + strlen(c.in) + 1);
        xui16 n = apDecChangeEsc(buf.data(), (xui16)strlen(c.in));
        EXPECT_EQ(n, strlen(c.out));
        // Built from the returned length, so the check does not depend on a NUL after the
        // shortened text.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), n), c.out);
    }
}

}  // namespace
