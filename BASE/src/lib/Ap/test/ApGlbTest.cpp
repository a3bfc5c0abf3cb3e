// Entry points and generated-function drivers, over the hand-written grammar.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApTestUtil.h"
#include "ApTgGrammar.h"
#include "BASE/Ap/ApGlb.h"
#include "UAllocCountHooks.h"

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so apGlbClose never gets null from
// here, even when apGlbInit fails.
struct GlbDeleter {
    void operator()(ApGlb* g) const { apGlbClose(g); }
};
using GlbPtr = std::unique_ptr<ApGlb, GlbDeleter>;

// The cast is there because apGlbInit takes a pointer to non-const. All tests share this one
// descriptor, so a test that needs a different one must change a copy, as
// UnknownKindFailsEverythingSilently does.
GlbPtr makeGlb() { return GlbPtr(apGlbInit(const_cast<ApGlbEntry*>(&tg::TgGrammar_TG_Entry))); }

// Encodes into a fresh buffer of alloc bytes and returns the text up to the first NUL. The buffer
// is filled with 'Z' and strnlen stops at alloc, so output without a NUL shows up as trailing Zs
// instead of a read past the end. After a failed encode look at ok and used, not at the returned
// text.
std::string encodeText(ApGlb* g, xui16 rule, void* msg, xui16 alloc, Boolean* ok, xui16* used)
{
    std::vector<xc8> buf(alloc, 'Z');
    xc8* p = buf.data();
    *ok = apGlbEncode(g, rule, msg, &p, used, alloc);
    return std::string(buf.data(), strnlen(buf.data(), alloc));
}

TEST(ApGlbInit, CopiesTheDescriptorAndStartsClean)
{
    GlbPtr g = makeGlb();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->mGlbKind, apKind_SRC);
    EXPECT_EQ(g->mSrcArr, tg::kSrc);
    EXPECT_EQ(g->mCutArr, tg::kCut);
    EXPECT_EQ(g->mPDUArray, nullptr);
    EXPECT_EQ(g->mErrNo, 0);
    EXPECT_EQ(g->mErrMsg[0], '\0');

    // The sizes fit the expected strings exactly: 27 characters plus the NUL for release and
    // version, and 11 + 8 = 19 characters plus the NUL for date and time, which are joined without
    // a space.
    char rel[28], ver[28], tim[20];
    libApVer(rel, ver, tim);
    EXPECT_STREQ(rel, "this release is for testing");
    EXPECT_STREQ(ver, "this version is for testing");
    EXPECT_STREQ(tim, "Jul 16 202413:16:48");
}

// A message-like rule may stop before the body; only the caller's length
// rule turns the leftover into a failure.
TEST(ApGlbDecode, LeftoverInputFollowsTheLengthRule)
{
    GlbPtr g = makeGlb();
    ApArena arena;
    // The record takes 8 bytes and the two line ends 4, so decoding stops at 12. BODY brings the
    // length to 16. Both numbers come back in the log line checked below.
    const std::string in = "k=1;x=ab\r\n\r\nBODY";
    ApText text(in);
    void* rec = nullptr;

    ASSERT_TRUE(apGlbDecode(g.get(), tg::RULE_MSG, text.get(), text.len(), arena.get(), &rec));
    EXPECT_EQ(g->mInStrUsedLen, 12);
    EXPECT_EQ(std::string(text.get() + g->mInStrUsedLen), "BODY");
    EXPECT_EQ(g->mErrNo, 1);   // a generated decode leaves its preset
    auto* msg = static_cast<tg::Msg*>(rec);
    EXPECT_EQ(msg->mRec.mK, 1u);
    EXPECT_STREQ(msg->mRec.mX.mWord, "ab");
    EXPECT_EQ(std::string(text.get()), in);   // the NUL put after digits is gone again

    // The capture starts after the successful decode, so the counts below belong to the refused
    // call alone.
    ApLogCapture log;
    EXPECT_FALSE(apGlbDecodeByLenCmp(g.get(), tg::RULE_MSG, text.get(), text.len(), arena.get(), &rec, uTrue));
    EXPECT_EQ(g->mErrNo, apErr_LEFTOVER);
    EXPECT_EQ(g->mInStrUsedLen, 12);
    // The input's fault: below WARN.
    EXPECT_EQ(log.count("DB0"), 1);
    EXPECT_EQ(log.count("CRI"), 0);
    // Without a mask the input shows its line ends escaped.
    EXPECT_NE(log.text().find("ERROR:DecodePDU(2)Errno(36)inStrLen(16)UsedLen(12)[\nk=1;x=ab\\r\\n\\r\\nBODY]\n"
                              "k=1;x=ab\\r\\n\\r\\n]"),
              std::string::npos)
        << log.text();

    EXPECT_TRUE(apGlbDecodeByLenCmp(g.get(), tg::RULE_MSG, text.get(), text.len(), arena.get(), &rec, uFalse));

    // A whole-input rule refuses the same leftover unless the caller allows it.
    ApText recText("k=7;x=ab??");
    EXPECT_FALSE(apGlbDecode(g.get(), tg::RULE_REC, recText.get(), recText.len(), arena.get(), &rec));
    EXPECT_EQ(g->mErrNo, apErr_LEFTOVER);
    EXPECT_TRUE(apGlbDecodeByLenCmp(g.get(), tg::RULE_REC, recText.get(), recText.len(), arena.get(), &rec, uFalse));
    // "k=7;x=ab" is 8 of the 10 bytes; the two question marks are what is left over.
    EXPECT_EQ(g->mInStrUsedLen, 8);
}

// One set of entry points with the name prefix its log lines start with. Both sets have the same
// signatures, so a test can loop over kFamilies and hold each to the same behaviour.
struct Family {
    const char* prefix;
    Boolean (*decode)(ApGlb*, xui16, xc8*, xui16, xc8*, void**);
    Boolean (*decodeByLenCmp)(ApGlb*, xui16, xc8*, xui16, xc8*, void**, Boolean);
    Boolean (*encode)(ApGlb*, xui16, void*, xc8**, xui16*, xui16);
    Boolean (*trace)(ApGlb*, xui16, void*, xc8*, xui16, Boolean);
};

const Family kFamilies[] = {
    {"apGlb", apGlbDecode, apGlbDecodeByLenCmp, apGlbEncode, apGlbTrace},
    {"apQel", apQelDecode, apQelDecodeByLenCmp, apQelEncode, apQelTrace},
};

// Arguments for one call, valid except for glb, which the test sets. decMsg and used start with
// marker values, so a refused call that writes to them is noticed; the decMsg marker is only
// compared, never dereferenced. buf is left unset until a test fills it. encStr points into the
// object's own buf, so a copy would still point at the buffer of the original.
struct CallArgs {
    ApGlb*  glb;
    ApText  in{"k=1"};
    ApArena arena;
    void*   decMsg = reinterpret_cast<void*>(0x5a5a);
    tg::Rec rec{};
    xc8     buf[64];
    xc8*    encStr = buf;
    xui16   used = 777;
};

struct Refusal {
    const char* what;   // name in the refusal line, after the prefix
    std::function<Boolean(const Family&, CallArgs&)> call;
};

// Each row spoils one argument and leaves the others usable, so a refusal can be put down to that
// argument. A zero input length or buffer size counts as missing, just like a null pointer. Rows
// share names, which is why the trace message in the test adds the index.
const Refusal kRefusals[] = {
    {"Decode", [](const Family& f, CallArgs& a) { return f.decode(nullptr, 0, a.in.get(), 3, a.arena.get(), &a.decMsg); }},
    {"Decode", [](const Family& f, CallArgs& a) { return f.decode(a.glb, 0, nullptr, 3, a.arena.get(), &a.decMsg); }},
    {"Decode", [](const Family& f, CallArgs& a) { return f.decode(a.glb, 0, a.in.get(), 0, a.arena.get(), &a.decMsg); }},
    {"Decode", [](const Family& f, CallArgs& a) { return f.decode(a.glb, 0, a.in.get(), 3, nullptr, &a.decMsg); }},
    {"Decode", [](const Family& f, CallArgs& a) { return f.decode(a.glb, 0, a.in.get(), 3, a.arena.get(), nullptr); }},
    {"DecodeByLenCmp",
     [](const Family& f, CallArgs& a) {
         return f.decodeByLenCmp(nullptr, 0, a.in.get(), 3, a.arena.get(), &a.decMsg, uTrue);
     }},
    {"DecodeByLenCmp",
     [](const Family& f, CallArgs& a) {
         return f.decodeByLenCmp(a.glb, 0, a.in.get(), 0, a.arena.get(), &a.decMsg, uFalse);
     }},
    {"Encode", [](const Family& f, CallArgs& a) { return f.encode(nullptr, 0, &a.rec, &a.encStr, &a.used, 64); }},
    {"Encode", [](const Family& f, CallArgs& a) { return f.encode(a.glb, 0, nullptr, &a.encStr, &a.used, 64); }},
    {"Encode", [](const Family& f, CallArgs& a) { return f.encode(a.glb, 0, &a.rec, nullptr, &a.used, 64); }},
    {"Encode", [](const Family& f, CallArgs& a) { return f.encode(a.glb, 0, &a.rec, &a.encStr, nullptr, 64); }},
    {"Encode", [](const Family& f, CallArgs& a) { return f.encode(a.glb, 0, &a.rec, &a.encStr, &a.used, 0); }},
    {"Trace", [](const Family& f, CallArgs& a) { return f.trace(nullptr, 0, &a.rec, a.buf, 64, uTrue); }},
    {"Trace", [](const Family& f, CallArgs& a) { return f.trace(a.glb, 0, nullptr, a.buf, 64, uTrue); }},
    {"Trace", [](const Family& f, CallArgs& a) { return f.trace(a.glb, 0, &a.rec, nullptr, 64, uTrue); }},
    {"Trace", [](const Family& f, CallArgs& a) { return f.trace(a.glb, 0, &a.rec, a.buf, 0, uTrue); }},
};

// Runs every refusal through both families. The whole ApGlb is copied as bytes before the call and
// compared afterwards, so even a changed mErrNo fails the test: a refused call reports through its
// return value and the log only. The arena's used size is compared as well.
TEST(ApGlbEntry, RefusesMissingArgumentsWithOneLineAndNoChange)
{
    GlbPtr g = makeGlb();
    std::vector<xuc8> before(sizeof(ApGlb));
    for (const Family& f : kFamilies) {
        for (size_t i = 0; i < std::size(kRefusals); ++i) {
            SCOPED_TRACE(std::string(f.prefix) + kRefusals[i].what + " case " + std::to_string(i));
            CallArgs a;
            a.glb = g.get();
            strcpy(a.buf, "untouched");
            memcpy(before.data(), g.get(), sizeof(ApGlb));
            xui32 arenaUsed = genSlistGetUsedSize(a.arena.get());

            ApLogCapture log;
            EXPECT_FALSE(kRefusals[i].call(f, a));
            EXPECT_EQ(log.count("MIN"), 1) << log.text();
            // For the first row and the first family this gives "apGlbDecode : null input glb(".
            std::string head = std::string(f.prefix) + kRefusals[i].what + " : null input glb(";
            EXPECT_NE(log.text().find(head), std::string::npos) << log.text();
            EXPECT_EQ(a.decMsg, reinterpret_cast<void*>(0x5a5a));
            EXPECT_EQ(a.used, 777);
            EXPECT_STREQ(a.buf, "untouched");
            EXPECT_EQ(genSlistGetUsedSize(a.arena.get()), arenaUsed);
            EXPECT_EQ(memcmp(before.data(), g.get(), sizeof(ApGlb)), 0);
        }
    }
}

TEST(ApGlbEntry, UnknownKindFailsEverythingSilently)
{
    ApGlbEntry e = tg::TgGrammar_TG_Entry;
    // A kind other than those the entry points handle. The input and the record are valid, which
    // leaves the kind as the only reason to fail. If apGlbInit returned null for it, the calls
    // would be refused with a MIN line, as in the test above, and the check for an empty log would
    // catch that.
    e.mGlbKind = 3;
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.prefix);
        GlbPtr g(apGlbInit(&e));
        CallArgs a;
        a.glb = g.get();
        a.rec.mK = 1;
        ApLogCapture log(LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_INFO);
        EXPECT_FALSE(f.decode(g.get(), 0, a.in.get(), a.in.len(), a.arena.get(), &a.decMsg));
        EXPECT_FALSE(f.decodeByLenCmp(g.get(), 0, a.in.get(), a.in.len(), a.arena.get(), &a.decMsg, uFalse));
        EXPECT_FALSE(f.encode(g.get(), 0, &a.rec, &a.encStr, &a.used, 64));
        EXPECT_FALSE(f.trace(g.get(), 0, &a.rec, a.buf, 64, uTrue));
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(a.decMsg, reinterpret_cast<void*>(0x5a5a));
        EXPECT_EQ(a.used, 777);
    }
}

TEST(ApGlbDecode, ArenaWithoutRoomForTheRecordGives60)
{
    GlbPtr g = makeGlb();
    std::vector<xc8> small(40 + 16);   // header and 16 data bytes; the record needs 32
    ASSERT_TRUE(genSlistInit(small.data(), (xui32)small.size(), 0));
    ApText in("k=1");
    void* rec = reinterpret_cast<void*>(0x5a5a);

    ApLogCapture log;
    EXPECT_FALSE(apGlbDecode(g.get(), tg::RULE_REC, in.get(), in.len(), small.data(), &rec));
    EXPECT_EQ(g->mErrNo, apErr_NOARENA);
    EXPECT_EQ(g->mInStrUsedLen, 0);
    // With no room for the record the caller's pointer is left alone. This differs from a decode
    // that fails later, on the input: there the pointer is set, as the next test shows.
    EXPECT_EQ(rec, reinterpret_cast<void*>(0x5a5a));
    EXPECT_EQ(log.count("DB0"), 1);
    EXPECT_NE(log.text().find("ERROR:DecodePDU(0)Errno(60)inStrLen(3)UsedLen(0)[\nk=1]"), std::string::npos)
        << log.text();
}

TEST(ApGlbDecode, FailedDecodeStillHandsOutTheRecord)
{
    struct Case {
        const char* in;
        xui16       errNo;
        xui16       used;
    };
    // The first two values do not fit 32 bits and must not wrap: modulo 2^32 they would turn into
    // 0 and 1215752191. They stop at 2, after "k=", because the digits of a refused value do not
    // count as used. "x=1" fails on its first byte, and "k=1;x=(7" uses all 8 bytes before the
    // closing parenthesis turns out to be missing.
    const Case cases[] = {
        {"k=4294967296", apErr_VALUE, 2},
        {"k=99999999999", apErr_VALUE, 2},
        {"x=1", apErr_NOMATCH, 0},
        {"k=1;x=(7", apErr_NOMATCH, 8},
    };
    GlbPtr g = makeGlb();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        ApArena arena;
        ApText in(c.in);
        void* rec = nullptr;
        // The offset is taken before the decode, so the check below proves that the record is the
        // first thing the decode puts into the arena.
        xui32 recOff = genSlistGetOffset(arena.get());
        EXPECT_FALSE(apGlbDecode(g.get(), tg::RULE_REC, in.get(), in.len(), arena.get(), &rec));
        EXPECT_EQ(g->mErrNo, c.errNo);
        EXPECT_EQ(g->mInStrUsedLen, c.used);
        EXPECT_EQ(rec, genSlistGetDataPtr(arena.get(), recOff));
    }

    ApArena arena;
    // The largest 32-bit value, one below the first failing case, must still pass.
    ApText max("k=4294967295");
    void* rec = nullptr;
    ASSERT_TRUE(apGlbDecode(g.get(), tg::RULE_REC, max.get(), max.len(), arena.get(), &rec));
    EXPECT_EQ(static_cast<tg::Rec*>(rec)->mK, 4294967295u);
}

// A successful decode does not clear mErrMsg, so the text may belong to an earlier encode. Code
// that reads it has to go by the result of the call it just made.
TEST(ApGlbDecode, KeepsTheTextOfThePrecedingEncode)
{
    GlbPtr g = makeGlb();
    tg::Rec bad{};
    bad.mK = 1;
    bad.mMask = tg::REC_X;
    bad.mX.mChoice = 9;
    Boolean ok;
    xui16 used;
    encodeText(g.get(), tg::RULE_REC, &bad, 64, &ok, &used);
    ASSERT_FALSE(ok);
    ASSERT_STREQ(g->mErrMsg, "[Val choice] Val Rec ");

    ApArena arena;
    ApText in("k=2");
    void* rec;
    ASSERT_TRUE(apGlbDecode(g.get(), tg::RULE_REC, in.get(), in.len(), arena.get(), &rec));
    EXPECT_STREQ(g->mErrMsg, "[Val choice] Val Rec ");
}

TEST(ApGlbEncode, KeepsTheLastByteForTheNul)
{
    GlbPtr g = makeGlb();
    tg::Rec r{};
    r.mK = 1;
    r.mMask = tg::REC_X;
    r.mX.mChoice = 2;
    r.mX.mWord = const_cast<xc8*>("ab");
    tg::Fill fill{const_cast<xc8*>("abcd")};

    struct Case {
        xui16       rule;
        void*       msg;
        xui16       alloc;
        bool        ok;
        const char* text;
    };
    // Each rule is tried with a buffer as long as its text and with one byte more. "k=1;x=ab" has
    // 8 characters and needs 9 bytes, "abcd" has 4 and needs 5.
    const Case cases[] = {
        {tg::RULE_REC, &r, 8, false, nullptr},   // the encoder keeps the byte
        {tg::RULE_REC, &r, 9, true, "k=1;x=ab"},
        {tg::RULE_FILL, &fill, 4, false, nullptr},   // the driver checks it
        {tg::RULE_FILL, &fill, 5, true, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alloc);
        // Eight spare bytes follow the size the encoder is told, so a write just past the end
        // lands in owned memory and can be checked. used starts at 999 to show that a failure sets
        // it to 0.
        std::vector<xc8> buf(c.alloc + 8, 'Z');
        xc8* p = buf.data();
        xui16 used = 999;
        EXPECT_EQ(apGlbEncode(g.get(), c.rule, c.msg, &p, &used, c.alloc), c.ok ? uTrue : uFalse);
        if (c.ok) {
            EXPECT_EQ(used, strlen(c.text));
            EXPECT_EQ(std::string(buf.data()), c.text);
        } else {
            EXPECT_EQ(g->mErrNo, apErr_NOSPACE);
            EXPECT_EQ(used, 0);
        }
        EXPECT_EQ(buf[c.alloc], 'Z');   // nothing past the buffer
    }
}

TEST(ApGlbEncode, ListRuleTakesTheAddressOfItsRecord)
{
    GlbPtr g = makeGlb();
    ApArena arena;
    ApText in("1,22,333");
    void* rec = nullptr;
    ASSERT_TRUE(apGlbDecode(g.get(), tg::RULE_LIST, in.get(), in.len(), arena.get(), &rec));
    // For a list rule the record is a pointer to the first node, not the node itself. Encode and
    // trace below take the same rec, the address of that pointer.
    ASSERT_NE(*static_cast<tg::Node**>(rec), nullptr);

    Boolean ok;
    xui16 used;
    EXPECT_EQ(encodeText(g.get(), tg::RULE_LIST, rec, 64, &ok, &used), "1,22,333");
    EXPECT_TRUE(ok);

    char trc[128];
    ASSERT_TRUE(apGlbTrace(g.get(), tg::RULE_LIST, rec, trc, sizeof(trc), uTrue));
    EXPECT_STREQ(trc, "pointer List ::\n{\n  mV 1\n  mV 22\n  mV 333\n}\n");
}

TEST(ApGlbEncode, ChoiceOutsideTheAlternativesNamesThePath)
{
    GlbPtr g = makeGlb();
    // The path reads from the inside out: the inner Val with choice 4 fails first, then the Val
    // around it, Rec and Msg each append their name. That gives "Val Val Rec Msg ".
    tg::Val inner{};
    inner.mChoice = 4;
    tg::Msg m{};
    m.mRec.mK = 3;
    m.mRec.mMask = tg::REC_X;
    m.mRec.mX.mChoice = 3;
    m.mRec.mX.mNested = &inner;

    ApLogCapture log;
    Boolean ok;
    xui16 used = 1;
    encodeText(g.get(), tg::RULE_MSG, &m, 64, &ok, &used);
    EXPECT_FALSE(ok);
    EXPECT_EQ(used, 0);
    // A bad choice gives the same number as a full buffer, although 64 bytes are plenty here. The
    // text in mErrMsg tells the two apart.
    EXPECT_EQ(g->mErrNo, apErr_NOSPACE);
    EXPECT_STREQ(g->mErrMsg, "[Val choice] Val Val Rec Msg ");
    EXPECT_EQ(log.count("CRI"), 1);
    EXPECT_NE(log.text().find("ERROR:EncodePDU(2)ErrNo(5)ErrMsg([Val choice] Val Val Rec Msg )mEncStrUsedLen(0)"),
              std::string::npos)
        << log.text();
}

TEST(ApGlbEncode, LongRulePathIsCutAtTheEndOfTheText)
{
    GlbPtr g = makeGlb();
    // 400 names of 4 characters make about 1600, which has to exceed AP_ERRMSG_LEN for the cut to
    // happen. r.mX is a copy of chain[0], but its mNested still leads to chain[1], so the depth
    // stays 400. Only the last link has a bad choice, and the 4000-byte buffer keeps lack of space
    // from ending the encode earlier.
    std::vector<tg::Val> chain(400);
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        chain[i].mChoice = 3;
        chain[i].mNested = &chain[i + 1];
    }
    chain.back().mChoice = 0;
    tg::Rec r{};
    r.mMask = tg::REC_X;
    r.mX = chain[0];

    Boolean ok;
    xui16 used;
    encodeText(g.get(), tg::RULE_REC, &r, 4000, &ok, &used);
    EXPECT_FALSE(ok);
    EXPECT_EQ(strlen(g->mErrMsg), AP_ERRMSG_LEN - 1);
    // "[Val choice] " is 13 characters and two names add 8, which makes 21. The start of the text
    // survives and the outer end of the path is lost.
    EXPECT_EQ(std::string(g->mErrMsg, 21), "[Val choice] Val Val ");

    // Appending to a full text changes nothing.
    apGlbErrAppend(g.get(), "more");
    EXPECT_EQ(strlen(g->mErrMsg), AP_ERRMSG_LEN - 1);
}

TEST(ApGlbTrace, DumpLayoutAndTooSmallBuffer)
{
    GlbPtr g = makeGlb();
    ApArena arena;
    ApText in("k=5;x=(ab)");
    void* rec;
    ASSERT_TRUE(apGlbDecode(g.get(), tg::RULE_REC, in.get(), in.len(), arena.get(), &rec));

    char trc[256];
    ASSERT_TRUE(apGlbTrace(g.get(), tg::RULE_REC, rec, trc, sizeof(trc), uTrue));
    EXPECT_STREQ(trc, "value Rec ::\n{\n  mK 5\n  mX {\n    mNested {\n      mWord 'ab'\n    }\n  }\n}\n");
    // The last argument picks how strings are shown: uTrue prints 'ab', uFalse prints the bytes in
    // hex as '6162'H.
    ASSERT_TRUE(apGlbTrace(g.get(), tg::RULE_REC, rec, trc, sizeof(trc), uFalse));
    EXPECT_NE(std::string(trc).find("      mWord '6162'H\n"), std::string::npos) << trc;

    ApLogCapture log;
    char small[40];
    // The array has 40 bytes but the call is told 30, so small[30] is the first byte that must
    // keep its 'Z'.
    memset(small, 'Z', sizeof(small));
    EXPECT_FALSE(apGlbTrace(g.get(), tg::RULE_REC, rec, small, 30, uTrue));
    EXPECT_EQ(g->mErrNo, apErr_NOSPACE);
    EXPECT_EQ(std::string(g->mErrMsg).rfind("[Trace Space too small] ", 0), 0u) << g->mErrMsg;
    EXPECT_EQ(small[30], 'Z');
    EXPECT_EQ(log.count("CRI"), 1);
    EXPECT_NE(log.text().find("ERROR:DumpPDU(0)ErrNo(5)ErrMsg([Trace Space too small] "), std::string::npos)
        << log.text();
}

TEST(ApGlbRoundTrip, DecodeThenEncodeGivesTheInputBack)
{
    // The output is compared with the input text, so a new entry must already be in the form the
    // encoder writes.
    const char* inputs[] = {"k=0", "k=12;x=345", "k=1;x=word", "k=9;x=(((x)))"};
    GlbPtr g = makeGlb();
    for (const char* s : inputs) {
        SCOPED_TRACE(s);
        ApArena arena;
        ApText in(s);
        void* rec;
        ASSERT_TRUE(apGlbDecode(g.get(), tg::RULE_REC, in.get(), in.len(), arena.get(), &rec));
        Boolean ok;
        xui16 used;
        EXPECT_EQ(encodeText(g.get(), tg::RULE_REC, rec, 64, &ok, &used), s);
        EXPECT_TRUE(ok);
    }
}

TEST(ApGlbAlloc, NoHeapAllocationAfterInit)
{
    GlbPtr g = makeGlb();
    ApArena arena;
    ApText in("k=1;x=((abc))\r\n\r\nBODY");
    char out[128];
    char trc[256];

    long before = uTestAllocs();
    // volatile keeps the compiler from removing the malloc and free pair. Without this probe a
    // counter that never moves would let the test pass.
    void* volatile probe = malloc(16);   // the counter does count
    free(probe);
    ASSERT_EQ(uTestAllocs(), before + 1);
    // Everything from here to the last check is counted, the assertions included, so nothing that
    // allocates, such as SCOPED_TRACE with a built string, may be added to the loop.
    before = uTestAllocs();
    for (int i = 0; i < 50; ++i) {
        // Empties the arena each round, so 50 decodes need no more room than one.
        genSlistClean(arena.get());
        void* rec;
        ASSERT_TRUE(apGlbDecode(g.get(), tg::RULE_MSG, in.get(), in.len(), arena.get(), &rec));
        xc8* p = out;
        xui16 used;
        ASSERT_TRUE(apGlbEncode(g.get(), tg::RULE_MSG, rec, &p, &used, sizeof(out)));
        ASSERT_TRUE(apGlbTrace(g.get(), tg::RULE_MSG, rec, trc, sizeof(trc), uFalse));
    }
    EXPECT_EQ(uTestAllocs(), before);
}

}  // namespace
