// The MIME codec: creation and its failures, decoding whole bodies with both
// grammars, encoding records back into bodies, and the lifecycle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ApGrammarTestUtil.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "STK/MIME/Mime/Mime.h"
#include "UAllocCount.h"
#include "UAllocCountHooks.h"
#include "UAllocFail.h"
#include "UAllocFailHooks.h"
#include "UTestSupport.h"

using namespace std::literals;

namespace {

// Large enough that a part's room is set by a 16-bit count and not by the arena's size: 131072
// less 40 is 131032, which 16 bits keep as 65496.
constexpr xui32 kBuffLen = 0x20000;
constexpr xui32 kRoom = 65496;   // (kBuffLen - 40) as the runtime's 16-bit count

// Owns one codec entity for the length of a scope. Creation can give null, so tests that depend on
// it assert on e or on the decode result.
struct Codec {
    explicit Codec(xui32 parts = 4, Boolean first = uTrue) : e(mimeInit(parts, kBuffLen, first)) {}
    ~Codec() { mimeTerm(e); }
    // The parts of the returned record point into body, so the string must outlive the record and
    // stay unchanged while it is used. Taking it by non-const reference also keeps a temporary
    // from being passed.
    Mime* decode(std::string& body, const std::string& b = "b")
    {
        return mimeDecode(e, body.data(), (xui32)body.size(), b.data(), (xui32)b.size());
    }
    // The joined body, or "" with ok false.
    std::string encode(const Mime* m, const std::string& b = "b", xui32 max = 300000)
    {
        // At least one byte, so that out.data() has storage behind it even for a max of 0. The
        // codec is still told the real max.
        out.assign(max ? max : 1, '\0');
        xui32 n = 0;
        ok = mimeEncode(e, m, b.data(), (xui32)b.size(), out.data(), &n, max) == uTrue;
        return ok ? std::string(out.data(), n) : std::string();
    }
    MimeEntity* e;
    std::vector<xc8> out;
    bool ok = false;
};

// "--b" CR LF before each part, the close delimiter line after the last.
std::string join(const std::vector<std::string>& parts)
{
    // Adds no line end after a part, so each part must bring its own: {"X\r\n"} gives
    // "--b\r\nX\r\n--b--\r\n". Decoding counts that final CR LF as part of the body.
    std::string s;
    for (const std::string& p : parts)
        s += "--b\r\n" + p;
    return s + "--b--\r\n";
}

const std::string kSdpHdr = "Content-Type: application/sdp\r\n\r\n";
const std::string kSdpBody = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\n";
const std::string kIsupHdr =
    "Content-Type: application/isup;version=itu-t92+\r\nContent-Disposition: signal;handling=required\r\n\r\n";
// The s suffix keeps all 11 bytes. Built from a plain literal, the string would end at the first
// zero byte and hold a single byte.
const std::string kIsupBody = "\x01\x00\x49\x00\x00\x03\x02\x00\x07\r\n"s;

// The header text the full grammar's encoder makes of a header block.
std::string canonical(const std::string& hdr)
{
    // Decodes and encodes through the grammar's own rules, without the codec, so that the result
    // can serve as the expected header text for parts encoded from records. The form differs from
    // the input: the blank after a header's colon goes, for example.
    apGramTest::RuleRun run(&MimeMsg_MimeEntry, kBuffLen, MIME_ARENA_PTRS);
    void* rec = run.decode(MimePartHeader_PDU, hdr);
    EXPECT_TRUE(run.ok);
    return run.encode(MimePartHeader_PDU, rec, 16384);
}

// ---------------------------------------------------------------------------
// Creation.

TEST(MimeInit, MakesStatesArenasAndTheEncodeBuffer)
{
    for (Boolean first : {uTrue, uFalse}) {
        Codec c(4, first);
        ASSERT_NE(c.e, nullptr);
        EXPECT_EQ(c.e->mIsValid, uTrue);
        EXPECT_EQ(c.e->mDoFirstParsing, first);
        EXPECT_EQ(c.e->mMaxPartNum, 4u);
        EXPECT_EQ(c.e->mBuffLen, kBuffLen);
        ASSERT_NE(c.e->mApGlobal, nullptr);
        ASSERT_NE(c.e->m1stApGlobal, nullptr);   // made with first parsing off too
        EXPECT_NE(c.e->mApGlobal->mLogMask, nullptr);
        EXPECT_NE(c.e->m1stApGlobal->mLogMask, nullptr);
        EXPECT_NE(c.e->mEncBuff, nullptr);
        EXPECT_NE(c.e->mEmimeEntity, nullptr);
        ASSERT_NE(c.e->mMime, nullptr);
        EXPECT_EQ(c.e->mMime->mMaxPartNum, 4u);
        EXPECT_EQ(c.e->mMime->mPartNum, 0u);
        for (xui32 i = 0; i < 4; ++i) {
            ASSERT_NE(c.e->mBuffArray[i], nullptr);
            // An arena's list header takes 40 fixed bytes and 4 for each of its MIME_ARENA_PTRS
            // slots.
            EXPECT_EQ(genSlistGetHdrSize(c.e->mBuffArray[i]), 40u + 4 * MIME_ARENA_PTRS);
            // The first-pass pointer array exists in both modes, since its slots are read here.
            // With first parsing off the slots stay null.
            EXPECT_EQ(c.e->m1stBuffArray[i] != nullptr, first == uTrue);
        }
    }

    // First parsing off: decodes leave m1stHeader as it was.
    Codec c(4, uFalse);
    // The address serves as a marker and is compared, not read through. Being non-null, it shows
    // up both a decode that stores a record and one that clears the field.
    auto* mark = reinterpret_cast<Mime1stPartHeaderPL*>(&c);
    c.e->mMime->mPartArray[0].m1stHeader = mark;
    std::string body = join({kSdpHdr + kSdpBody});
    Mime* m = c.decode(body);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mPartArray[0].m1stHeader, mark);
}

// Call numbers start at 1, because the counters go up before they are compared. A fail-at value of
// 0 therefore matches no call and lets them all through.
int gCallocFailAt = 0, gCallocCalls = 0, gApInitFailAt = 0, gApInitCalls = 0;

// Only the call whose number matches fails. Calls before and after it reach the real calloc, so a
// single step of the creation is hit.
void* failingCalloc(size_t n, size_t size) { return ++gCallocCalls == gCallocFailAt ? nullptr : calloc(n, size); }
ApQelGlobal* failingApInit(void* entry) { return ++gApInitCalls == gApInitFailAt ? nullptr : apQelInit(entry); }

// Puts the counting functions in place for one scope. The hooks are static, shared by all
// entities, so creation has to run while this object lives and two such objects must not overlap.
struct Seams {
    Seams(int callocAt, int apInitAt)
    {
        gCallocFailAt = callocAt;
        gApInitFailAt = apInitAt;
        gCallocCalls = gApInitCalls = 0;
        MimeEntity::sCalloc = failingCalloc;
        MimeEntity::sApInit = failingApInit;
    }
    ~Seams()
    {
        // Restored even when an assertion leaves the scope early, so that later tests create their
        // entities with the real functions.
        MimeEntity::sCalloc = calloc;
        MimeEntity::sApInit = apQelInit;
    }
};

// Each step that fails logs its line and leaves nothing allocated (the
// leak checker runs at exit).
TEST(MimeInit, EachFailingStepLogsItsLine)
{
    // callocAt and apInitAt are call numbers from 1, with 0 for no failure. newAt counts
    // differently: it is the number of nothrow allocations let through before one fails, with -1
    // for none.
    struct Step {
        int callocAt, apInitAt, newAt;
        std::string line;
    };
    const std::string arena = "calloc(" + std::to_string(kBuffLen) + ",1) Fail";
    // The calloc numbers follow the order of creation: 1 is the entity, 2 and 3 the two pointer
    // arrays, 4 to 11 the eight arenas (two for each of four parts), 12 the encode buffer, 13 the
    // record and 14 its part array. A new allocation in mimeInit shifts the numbers behind it and
    // changes the count of 14 checked below.
    const Step steps[] = {
        {1, 0, -1, "calloc(" + std::to_string(sizeof(MimeEntity)) + ",1) Fail"},
        // The line's tab is escaped in the log.
        {0, 0, 0, "emimeInit(4) Fail\\t"},
        {0, 0, 1, "emimeInit(4) Fail\\t"},
        {0, 1, -1, "bpQelInit(MIME,uFalse) Fail"},
        {0, 2, -1, "apQelInit(MimeMsg1st,uFalse) Fail"},
        {2, 0, -1, "mBuffArray calloc(8,4) Fail"},
        {3, 0, -1, "m1stBuffArray calloc(8,4) Fail"},
        {4, 0, -1, arena},
        {5, 0, -1, arena},
        {11, 0, -1, arena},
        {12, 0, -1, arena},   // the encode buffer
        {13, 0, -1, "calloc(" + std::to_string(sizeof(Mime)) + ",1) Fail"},
        {14, 0, -1, "calloc(" + std::to_string(sizeof(MimePart)) + ",4) Fail"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line + " at " + std::to_string(s.callocAt) + "/" + std::to_string(s.apInitAt));
        // A new capture for each step, so the count of 1 below covers this step's line alone,
        // though several steps expect the same text.
        ULogCapture log("mime-init", LOG_MIN, MOD_APP);
        Seams seams(s.callocAt, s.apInitAt);
        if (s.newAt >= 0)
            uTestFailNothrowNewAfter(s.newAt);
        EXPECT_EQ(mimeInit(4, kBuffLen, uTrue), nullptr);
        // Disarmed before anything else allocates, so that a failure left armed can't strike the
        // log check or the next step.
        uTestDisarmNothrowNew();
        EXPECT_EQ(log.count(s.line), 1);
    }
    {
        // Failing call 15 is one past the last, so creation succeeds. The count of 14 then shows
        // that the table reaches the final allocation.
        Seams seams(15, 0);
        MimeEntity* e = mimeInit(4, kBuffLen, uTrue);
        EXPECT_NE(e, nullptr);
        EXPECT_EQ(gCallocCalls, 14);
        mimeTerm(e);
    }
    ULogCapture log("mime-init", LOG_MIN, MOD_APP);
    // Here the memory is granted, but an arena of 100 bytes is refused when its list is set up, a
    // failure that none of the steps above reaches.
    EXPECT_EQ(mimeInit(1, 100, uFalse), nullptr);
    EXPECT_TRUE(log.has("genSlistInit Fail(")) << log.text();
    EXPECT_TRUE(log.has(",100). err("));
}

// ---------------------------------------------------------------------------
// Decoding.

TEST(MimeDecode, PartsWithHeadersRawValuesAndBodies)
{
    Codec c;
    std::string body = join({kSdpHdr + kSdpBody, kIsupHdr + kIsupBody});
    Mime* m = c.decode(body);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->mPartNum, 2u);
    const std::string hdrs[] = {kSdpHdr, kIsupHdr}, bodies[] = {kSdpBody, kIsupBody};
    // The first part begins after "--b\r\n", which is 5 bytes.
    size_t at = 5;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const MimePart& p = m->mPartArray[i];
        ASSERT_NE(p.mHeader, nullptr);
        ASSERT_NE(p.m1stHeader, nullptr);
        ASSERT_NE(p.mEmimeMsg, nullptr);
        EXPECT_EQ(p.mHeader->bit_mask & MimePartHeader_mContType_present, MimePartHeader_mContType_present);
        EXPECT_EQ(p.m1stHeader->bit_mask & Mime1stPartHeaderPL_mContTypePL_present,
                  Mime1stPartHeaderPL_mContTypePL_present);
        // The raw part starts at its header block inside the caller's own string. Comparing
        // addresses, not text, shows that nothing was copied.
        EXPECT_EQ(reinterpret_cast<xc8*>(p.mEmimeMsg->mBuff), body.data() + at);
        EXPECT_EQ(p.mBody, body.data() + at + hdrs[i].size());
        EXPECT_EQ(std::string(p.mBody, p.mBodyLen), bodies[i]);
        // Steps over this part and the next delimiter line. The first part has 33 header and 31
        // body bytes, so the second starts at 5 + 33 + 31 + 5 = 74.
        at += hdrs[i].size() + bodies[i].size() + 5;
    }
    // The raw value is counted and comes without the blank that followed the colon.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m->mPartArray[1].m1stHeader->mContDispPL.mPayload.value),
                          m->mPartArray[1].m1stHeader->mContDispPL.mPayload.length),
              "signal;handling=required");

    ULogCapture log("mime-dec", LOG_MIN, MOD_APP);
    // The first part is good and the second starts with a blank where a header name belongs. One
    // bad part refuses the whole body, and the part count goes back to 0 instead of staying at 1.
    std::string bad = join({kSdpHdr + kSdpBody, " Content-Type: a/b\r\n\r\nx\r\n"});
    EXPECT_EQ(c.decode(bad), nullptr);
    EXPECT_EQ(c.e->mMime->mPartNum, 0u);
    EXPECT_TRUE(log.has("bpQelDecode Fail err(1,")) << log.text();
}

// The runtime takes 16-bit lengths: a part of 65535 bytes decodes, one of
// 65536 is refused rather than cut.
TEST(MimeDecode, PartLengthLimit)
{
    Codec c;
    const std::string hdr = "Content-Type: a/b\r\n\r\n";
    for (size_t len : {65535u, 65536u}) {
        SCOPED_TRACE(len);
        ULogCapture log("mime-long", LOG_MIN, MOD_APP);
        // The filler makes the whole part, header block and closing CR LF included, exactly len
        // bytes. The header is 21 bytes, so 65535 takes 65512 filler bytes and leaves a body of
        // 65514.
        std::string body = join({hdr + std::string(len - hdr.size() - 2, 'x') + "\r\n"});
        Mime* m = c.decode(body);
        if (len == 65535) {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->mPartArray[0].mBodyLen, len - hdr.size());
        } else {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(c.e->mMime->mPartNum, 0u);
            // In 16 bits a length of 65536 would become 0, so the check has to use the full
            // length, and the line logs it uncut.
            EXPECT_EQ(log.count("part[0] of 65536 bytes is longer than decoding takes (65535)"), 1);
        }
    }
}

// A real SIP message: its body and boundary through the message store, the
// body a view into the message text.
TEST(MimeDecode, SipMessageWithTwoBodies)
{
    // Binary mode keeps the CR LF pairs and the zero bytes of the second part as they are in the
    // file. A file that can't be opened leaves text empty and stops the test at the assertion
    // below.
    std::ifstream f(ZOVE_SIP_TORTURE_DIR "/multibody01.dat", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    ASSERT_FALSE(text.empty());
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgDecode(&id, text.data(), (xui32)text.size()), sipRtn_OK);
    SipMsgBody body{};
    ASSERT_EQ(sipMsgGetBody(id, &body), sipRtn_OK);
    xc8* b = nullptr;
    xui32 blen = 0;
    ASSERT_EQ(sipMsgGetExtParm(id, sipMsgPDU_ContType, const_cast<xc8*>("boundary"), &b, &blen, 0), sipRtn_OK);
    ASSERT_EQ(std::string(b, blen), "7a9cbec02ceef655");
    // The parameter comes as a pointer and a length, so it is copied by count into a string of its
    // own.
    const std::string boundary(b, blen);

    Codec c;
    Mime* m = mimeDecode(c.e, body.mValue, body.mLength, boundary.data(), (xui32)boundary.size());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->mPartNum, 2u);
    const MimePart& p0 = m->mPartArray[0];
    const MimePart& p1 = m->mPartArray[1];
    EXPECT_EQ(p0.mHeader->mContType.mMType.u.mBasicMType, MimeBasicMType_text);
    EXPECT_EQ(p0.mHeader->mContEnc.u.mBasicEncoding, MimeBasicEncoding_binary);
    EXPECT_EQ(std::string(p0.mBody, p0.mBodyLen), "Hello\r\n");
    EXPECT_EQ(p1.mHeader->mContType.mMType.u.mBasicMType, MimeBasicMType_application);
    // The subtype is compared as a terminated string, while bodies are taken by pointer and
    // length.
    EXPECT_STREQ(p1.mHeader->mContType.mMSubType, "octet-stream");
    EXPECT_GT(p1.mBodyLen, 300u);
    // The second body contains zero bytes, so anything that reads it as a terminated string would
    // cut it short.
    EXPECT_NE(std::string(p1.mBody, p1.mBodyLen).find('\0'), std::string::npos);
    // Both ends of the body lie within text, so text must stay in place for as long as the parts
    // are used.
    EXPECT_GE(p1.mBody, text.data());
    EXPECT_LE(p1.mBody + p1.mBodyLen, text.data() + text.size());
    // The store's view and the text it points into are one.
    EXPECT_EQ(c.encode(m, boundary), std::string(body.mValue, body.mLength));
    // Deleted last, because the body compared just above was handed out by the store under this
    // id.
    sipMsgDelete(id);
}

// A body that decodes gives parts whose text, built again from their header
// records, decodes to the same parts: the same count, bodies and header
// records (the second rebuild writes the first's text). A part's body is
// written after a header block ending in CR LF, so a body whose first line
// is a delimiter line (behind a block ending in a bare LF or CR) would split
// there: such a part is refused when decoded, not lost when rebuilt.
TEST(MimeDecode, DecodedPartsRebuiltDecodeToTheSameParts)
{
    // Accepted cases rest on what counts as a delimiter line: it must stand behind CR LF, so
    // "body\n--b\r\n" stays body text, and "--bc" is a longer line, not a delimiter. Trailing
    // blanks don't stop one from counting, as in "--b  \r\n". The refused cases, apart from the
    // empty part, have such a line first in the body: in "C:l\n\n--b--\r\n" a rebuilt header would
    // end in CR LF and turn "--b--" into the close.
    struct Case {
        const char* name;
        std::string boundary;
        std::string body;
        xui32       parts;   // 0: refused
    } cases[] = {
        {"CR LF", "b", join({kSdpHdr + kSdpBody, kIsupHdr + kIsupBody}), 2},
        {"LF only", "b", "--b\r\nContent-Type: text/plain\nX-A: 1\n\nhello\nworld\r\n--b--\r\n", 1},
        {"CR only", "b", "--b\r\nX-A: 1\r\rhello\r\n--b--\r\n", 1},
        {"mixed, a delimiter behind a bare LF in the body", "b",
         "--b\r\nContent-Type: a/b\r\nX-A: 1\n\r\nbody\n--b\r\n\r\n--b\r\nX-B: 2\n\r\nB\r\n--b--\r\n", 2},
        {"folded value", "b", "--b\r\nX-A: one\n two\r\n\tthree\n\nB\r\n--b--\r\n", 1},
        {"headers and an empty body", "b", "--b\r\nContent-Type: a/b\r\n\r\n--b--\r\n", 1},
        {"preamble and epilogue", "b", "pre\r\n--b\r\nX-A: 1\r\n\r\nB\r\n--b--\r\nepi --b\r\n", 1},
        {"body line like a delimiter but longer", "b", "--b\r\nX-A: 1\n\n--bc\r\n--b--\r\n", 1},
        {"empty part", "b", "--b\r\n--b--\r\n", 0},
        {"delimiter line behind LF LF", "unique-boundary-1",
         "--unique-boundary-1\r\nC:l\n\n--unique-boundary-1\r\n--unique-boundary-1--\r\n", 0},
        {"padded delimiter line behind CR CR", "b", "--b\r\nC:l\r\r--b  \r\nX: y\r\n\r\n--b--\r\n", 0},
        {"close delimiter line behind LF LF", "b", "--b\r\nC:l\n\n--b--\r\n--b--\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Codec first;
        // The table is const and decoding wants a writable string, so each case works on a copy
        // that lives as long as its parts.
        std::string body = c.body;
        Mime* m = first.decode(body, c.boundary);
        if (c.parts == 0) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->mPartNum, c.parts);
        std::vector<std::string> bodies;
        for (xui32 i = 0; i < m->mPartNum; ++i) {
            bodies.emplace_back(m->mPartArray[i].mBody, m->mPartArray[i].mBodyLen);
            // With the raw message gone, the encoder has to build the part from mHeader and mBody.
            // Left in place, it would write the original bytes back and the rebuild would not be
            // tested.
            m->mPartArray[i].mEmimeMsg = nullptr;
        }
        std::string text = first.encode(m, c.boundary);
        ASSERT_TRUE(first.ok);

        Codec second;
        // The second decode gets a copy, which leaves text as the reference for the last
        // comparison.
        std::string again = text;
        Mime* m2 = second.decode(again, c.boundary);
        ASSERT_NE(m2, nullptr) << text;
        ASSERT_EQ(m2->mPartNum, c.parts) << text;
        for (xui32 i = 0; i < m2->mPartNum; ++i) {
            EXPECT_EQ(std::string(m2->mPartArray[i].mBody, m2->mPartArray[i].mBodyLen), bodies[i]) << i;
            m2->mPartArray[i].mEmimeMsg = nullptr;
        }
        // Header records are compared through their text: if the second rebuild equals the first,
        // the records behind both say the same.
        EXPECT_EQ(second.encode(m2, c.boundary), text);
    }
}

// ---------------------------------------------------------------------------
// Encoding.

TEST(MimeEncode, RawPartsComeBackByteForByte)
{
    Codec c;
    std::string body = join({kSdpHdr + kSdpBody, kIsupHdr + kIsupBody});
    const std::string copy = body;
    Mime* m = c.decode(body);
    ASSERT_NE(m, nullptr);
    // Both parts still have their raw message, so even the blank after "Content-Type:" survives,
    // which encoding from the records would drop.
    EXPECT_EQ(c.encode(m), copy);
    EXPECT_EQ(body, copy);   // the codec never writes into the body
}

// A header text over 512 bytes, encoded from its records: the records lie in
// the arena the part text is built in.
TEST(MimeEncode, LongHeaderFromItsRecords)
{
    std::string hdr = "Content-Type: text/plain;charset=utf-8\r\n";
    // Thirty lines of 31 or 33 bytes come to 970 bytes, well over 512 even after the encoder drops
    // a blank from each.
    for (int i = 0; i < 30; ++i)
        hdr += "X-Extension-" + std::to_string(i) + ": value number " + std::to_string(i) + "\r\n";
    hdr += "\r\n";
    const std::string canon = canonical(hdr);
    // Guards the test itself: with a shorter text it would pass without reaching the case it is
    // for.
    ASSERT_GT(canon.size(), 512u);

    Codec c;
    std::string body = join({kSdpHdr + kSdpBody, hdr + kIsupBody});
    Mime* m = c.decode(body);
    ASSERT_NE(m, nullptr);
    // Only the second part loses its raw message, so one call writes a raw part and a rebuilt one,
    // and the expected text has the new header form in the second alone.
    m->mPartArray[1].mEmimeMsg = nullptr;
    EXPECT_EQ(c.encode(m), join({kSdpHdr + kSdpBody, canon + kIsupBody}));
}

struct Fresh {
    // A record of its own: one part from a header block and a body.
    Fresh(const std::string& hdr, const std::string& body, xui32 max = 1) : run(&MimeMsg_MimeEntry, kBuffLen, 128),
                                                                               mBody(body)
    {
        // Gives a record and a part array as two blocks, both released in the destructor. The
        // array goes first there, since its address is kept in the record.
        m = mimeNewAlloc(max);
        auto* h = run.decode<MimePartHeader>(MimePartHeader_PDU, hdr);
        EXPECT_TRUE(run.ok);
        // All parts share one header record and one body. The two null pointers leave them without
        // a raw message, so encoding goes through the header record.
        for (xui32 i = 0; i < max; ++i)
            m->mPartArray[i] = {0, h, nullptr, mBody.data(), (xui32)mBody.size(), nullptr};
        m->mPartNum = max;
    }
    ~Fresh()
    {
        free(m->mPartArray);
        free(m);
    }
    apGramTest::RuleRun run;
    // The parts point into this string, so a Fresh must stay where it was built: a copy's parts
    // would still refer to the first object's string.
    std::string mBody;
    Mime* m;
};

TEST(MimeEncode, BodiesAreCopiedWholeWithinTheRoom)
{
    Codec c;
    // Already in the encoder's form, with no blank after the colon, so it comes out as the same 20
    // bytes and the sizes below can be exact.
    const std::string hdr = "Content-Type:a/b\r\n\r\n";
    {
        Fresh f(kIsupHdr, kIsupBody);
        EXPECT_EQ(c.encode(f.m), join({canonical(kIsupHdr) + kIsupBody}));
    }
    {
        // 65496 - 20 = 65476 body bytes fill the room to the last byte. The output limit of 70000
        // is beyond the joined text, so only the part's room is tested.
        Fresh f(hdr, std::string(kRoom - hdr.size(), 'y'));
        EXPECT_EQ(c.encode(f.m, "b", 70000), join({hdr + f.mBody}));
    }
    ULogCapture log("mime-enc", LOG_MIN, MOD_APP);
    // One byte more makes 20 + 65477 = 65497, and the part is refused whole.
    Fresh f(hdr, std::string(kRoom - hdr.size() + 1, 'y'));
    EXPECT_EQ(c.encode(f.m, "b", 70000), "");
    EXPECT_EQ(log.count("Too Long message. buffLen(65496) header(20) body(65477)"), 1);
}

TEST(MimeEncode, RefusedRecords)
{
    Codec c;
    ULogCapture log("mime-enc", LOG_MIN, MOD_APP);
    {
        Fresh f(kSdpHdr, kSdpBody);
        // The part now has neither a header record nor a raw message, so there is nothing to write
        // its header from.
        f.m->mPartArray[0].mHeader = nullptr;
        EXPECT_EQ(c.encode(f.m), "");
        EXPECT_EQ(log.count("invalid mime part elemenet[0]. header(00 msg(0) body("), 1);
        mimeClean(f.m);
        EXPECT_EQ(f.m->mPartNum, 0u);
        // A record without parts encodes, but to an opening delimiter followed at once by the
        // close. Decoding refuses that same text as an empty part.
        EXPECT_EQ(c.encode(f.m), "--b\r\n--b--\r\n");
    }
    {
        // Nine parts are refused for their number alone. Five pass that check once the record's
        // own maximum allows them, and then stop at the arena.
        Fresh nine(kSdpHdr, kSdpBody, 9);
        EXPECT_EQ(c.encode(nine.m), "");
        Fresh five(kSdpHdr, kSdpBody, 5);
        five.m->mMaxPartNum = 4;
        // Each refusal writes its own line: a new interval.
        uLogSiteRestart();
        EXPECT_EQ(c.encode(five.m), "");
        EXPECT_EQ(log.count("mimeEncode too many parts."), 2);
        // The codec was made for four parts and has arenas 0 to 3, so the fifth part, index 4,
        // finds none.
        five.m->mMaxPartNum = 5;
        EXPECT_EQ(c.encode(five.m), "");
        EXPECT_EQ(log.count("mimeEncode no arena for part[4]. max(4)"), 1);
    }
    Fresh f(kSdpHdr, kSdpBody);
    EXPECT_EQ(c.encode(f.m, ""), "");
    uLogSiteRestart();
    // The body alone is 31 bytes, so 20 can't hold the text. The count of 2 below takes in the
    // refusal of the empty boundary too.
    EXPECT_EQ(c.encode(f.m, "b", 20), "");
    EXPECT_EQ(log.count("emimeEncode Fail"), 2);
    EXPECT_EQ(c.encode(nullptr), "");
    EXPECT_EQ(log.count("mimeEncode invalid input entity("), 1);
}

// ---------------------------------------------------------------------------
// Lifecycle.

TEST(MimeLifecycle, CyclesVersionAndNoAllocationAfterInit)
{
    for (int round = 0; round < 3; ++round) {
        Codec c;
        ASSERT_NE(c.e, nullptr);
        std::string body = join({kSdpHdr + kSdpBody, kIsupHdr + kIsupBody});
        // Allocated before the count is taken. The encode helper is passed over for the same
        // reason: it fills a vector and builds strings, which would count as allocations.
        std::vector<xc8> out(4096);
        const long before = uTestAllocs();
        Mime* m = c.decode(body);
        ASSERT_NE(m, nullptr);
        // One part is rebuilt and the other written raw, so both ways of encoding are held to zero
        // allocations.
        m->mPartArray[0].mEmimeMsg = nullptr;
        xui32 n = 0;
        EXPECT_EQ(mimeEncode(c.e, m, "b", 1, out.data(), &n, (xui32)out.size()), uTrue);
        EXPECT_EQ(uTestAllocs() - before, 0);
    }
    // Terminating a null entity must be harmless, which the Codec destructor relies on when
    // creation failed.
    mimeTerm(nullptr);
    // Each array fits its text and the closing zero exactly: 27 + 1, 27 + 1 and 19 + 1. A longer
    // version text needs larger arrays here.
    char rel[28], ver[28], tim[20];
    libMimeVer(rel, ver, tim);
    EXPECT_STREQ(rel, "this release is for testing");
    EXPECT_STREQ(ver, "this version is for testing");
    EXPECT_STREQ(tim, "Jul 16 202413:16:48");
}

}  // namespace
