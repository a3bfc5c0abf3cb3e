// Multipart splitter and joiner. Bodies sit in exact-size heap buffers, so
// that ASan sees any read past their end, and every case runs with the
// failure and padding lines on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "STK/MIME/Mime/EmimeEntity.h"
#include "UAllocCount.h"
#include "UTestSupport.h"

using namespace std::literals;

namespace {

struct EntityDeleter {
    // unique_ptr does not call the deleter on a null pointer, so a failed emimeInit never reaches
    // emimeTerm here.
    void operator()(EmimeEntity* e) const { emimeTerm(e); }
};
using EntityPtr = std::unique_ptr<EmimeEntity, EntityDeleter>;

// The body with nothing after it.
struct Body {
    explicit Body(const std::string& s) : len(s.size()), buf(new xuc8[s.size() ? s.size() : 1])
    {
        memcpy(buf.get(), s.data(), s.size());
    }
    size_t                  len;
    std::unique_ptr<xuc8[]> buf;
};

const xuc8* key(const std::string& s) { return reinterpret_cast<const xuc8*>(s.data()); }

// The parts of body, or none when the split fails.
bool split(EmimeEntity* e, const std::string& boundary, const Body& body, std::vector<std::string>* parts)
{
    EmimeMsg* list = nullptr;
    xui32     num = 0;
    if (emimeDecode(e, key(boundary), (xui32)boundary.size(), body.buf.get(), (xui32)body.len, &list, &num) != uTrue)
        return false;
    parts->clear();
    for (xui32 i = 0; i < num; ++i) {
        // The parts are views into the caller's body, not copies, so both ends must lie inside the
        // buffer; an end equal to the buffer's end is allowed. The strings built below copy the
        // bytes and may outlive the body.
        EXPECT_GE(list[i].mBuff, body.buf.get());
        EXPECT_LE(list[i].mBuff + list[i].mLen, body.buf.get() + body.len);
        parts->emplace_back(reinterpret_cast<const char*>(list[i].mBuff), list[i].mLen);
    }
    return true;
}

// Restores the process-wide boundary set a test changed.
struct BCharSetGuard {
    BCharSetGuard() : saved(g_EmimeDataBoundary) {}
    ~BCharSetGuard() { g_EmimeDataBoundary = saved; }
    std::array<xuc8, EMIME_BCHAR_SET_SIZE> saved;
};

constexpr unsigned kLevels = LOG_INFO | LOG_MIN;

// An empty vector can stand for failure because a successful split gives at least one part: a
// delimiter line followed directly by the close line yields one part of zero bytes, not an empty
// list.
struct SplitCase {
    const char*              name;
    std::string              body;
    std::vector<std::string> parts;   // none: the split fails
    const char*              log;     // a line it writes, or null
};

TEST(EmimeDecode, SplitsAtDelimiterLinesOnly)
{
    // A part starts after the delimiter line and runs through the line end before the next one, so
    // A and its CRLF make a part of 3 bytes, not 1. A delimiter must stand at a line start and
    // have nothing but blanks before its CRLF; a lookalike such as --bc is logged and the search
    // goes on.
    const SplitCase cases[] = {
        {"one part", "--b\r\nA\r\n--b--\r\n", {"A\r\n"}, nullptr},
        {"preamble and epilogue", "pre --b\r\n--b\r\nA\r\n--b--\r\nepi --b\r\n", {"A\r\n"}, nullptr},
        {"empty part", "--b\r\n--b--\r\n", {""}, nullptr},
        {"two parts", "--b\r\nA\r\n--b\r\n\r\nB\r\n--b--\r\n", {"A\r\n", "\r\nB\r\n"}, nullptr},
        {"padding", "--b   \r\nA\r\n--b-- \r\n", {"A\r\n"}, nullptr},
        {"delimiter inside a line", "--b\r\nx--b\r\n--b--\r\n", {"x--b\r\n"}, nullptr},
        {"tab is no padding", "--b\t\r\nX\r\n--b\r\nA\r\n--b--\r\n", {"A\r\n"},
         "<EmimeEntity::mFindDelimiter> Invalid trpadding (\\t\\r\\nX"},
        {"longer boundary", "--bc\r\nX\r\n--b\r\nA\r\n--b--\r\n", {"A\r\n"},
         "<EmimeEntity::mFindDelimiter> Invalid trpadding (c\\r\\nX"},
        {"not at a line start", "x--b\r\nX\r\n--b\r\nA\r\n--b--\r\n", {"A\r\n"}, nullptr},
        {"close delimiter first", "--b--\r\n--b\r\nA\r\n--b--\r\n", {},
         "<EmimeEntity::mDecode> Invalid Close Delimiter Start"},
        {"ends after a delimiter line", "--b\r\nA\r\n--b\r\n", {}, "<EmimeEntity::mDecode> Close Delimiter Find Fail"},
        {"no close line", "--b\r\nA\r\n", {}, "<EmimeEntity::mDecode> mFindBegDelimiter() Fail. cur(A\\\\r\\\\n)"},
        {"close without line end", "--b\r\nA\r\n--b--", {}, "<EmimeEntity::mDecode> mFindBegDelimiter() Fail. cur("},
        {"close with blanks only", "--b\r\nA\r\n--b--  ", {}, "<EmimeEntity::mFindDelimiter> strstr("},
        {"delimiter at the second byte", " --b\r\nA\r\n", {},
         "<EmimeEntity::mDecode> mFindDelimiter() Fail. cur( --b\\\\r\\\\nA\\\\r\\\\n)"},
        {"no delimiter", "plain text", {}, "<EmimeEntity::mFindDelimiter> strstr(plain text,--b) Fail"},
        {"four parts", "--b\r\n1\r\n--b\r\n2\r\n--b\r\n3\r\n--b\r\n4\r\n--b--\r\n", {"1\r\n", "2\r\n", "3\r\n", "4\r\n"},
         nullptr},
        {"five parts", "--b\r\n1\r\n--b\r\n2\r\n--b\r\n3\r\n--b\r\n4\r\n--b\r\n5\r\n--b--\r\n", {},
         "<EmimeEntity::mDecode> too many multipart. max(4)"},
    };
    // Room for 4 parts, so the four-part case fills the list and the five-part case meets the
    // max(4) refusal. One entity serves all the cases, so a failed split must leave it fit for the
    // next.
    EntityPtr e(emimeInit(4));
    ASSERT_NE(e, nullptr);
    for (const SplitCase& c : cases) {
        ULogCapture log("emime", kLevels, MOD_APP);
        Body body(c.body);
        std::vector<std::string> parts;
        bool ok = split(e.get(), "b", body, &parts);
        EXPECT_EQ(ok, !c.parts.empty()) << c.name;
        if (ok) {
            EXPECT_EQ(parts, c.parts) << c.name;
        } else {
            EXPECT_TRUE(log.has("<emimeDecode> entity->mDecode() Fail")) << c.name;
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(log.has(c.log)) << c.name << "\n" << log.text();
        }
    }
}

// NUL bytes are ordinary body bytes; a delimiter counts only at a line
// start.
TEST(EmimeDecode, BinaryPartsSplitOnlyAtDelimiterLines)
{
    EntityPtr e(emimeInit(4));
    ULogCapture log("emime", kLevels, MOD_APP);
    // The s suffix keeps the NULs; a plain literal would end at the first one, right after the
    // opening delimiter line. The first part is 14 bytes: --b follows an x in its first line and a
    // NUL in its second, so neither counts as a delimiter.
    Body body("--b\r\n\0x--b\0\r\n\0--b\r\n--b\r\n\0\0\r\n--b--\r\n"s);
    std::vector<std::string> parts;
    ASSERT_TRUE(split(e.get(), "b", body, &parts)) << log.text();
    EXPECT_EQ(parts, (std::vector<std::string>{"\0x--b\0\r\n\0--b\r\n"s, "\0\0\r\n"s}));
}

// A part's text reaches the log masked and escaped: a message/sipfrag part
// may carry credentials, and no body byte may start a line.
TEST(EmimeDecode, QuotedBodyTextIsMaskedAndEscaped)
{
    EntityPtr e(emimeInit(4));
    ULogCapture log("emime", kLevels, MOD_APP);
    // The last line is --bc, which is no delimiter for the boundary b, so the split fails and
    // quotes the text after the first line.
    Body body("--b\r\nINVITE sip:a@b SIP/2.0\r\nAuthorization: Digest username=\"u\", response=\"d41d8cd98f\"\r\n"
              "\r\n--bc\r\n");
    std::vector<std::string> parts;
    EXPECT_FALSE(split(e.get(), "b", body, &parts));
    std::string t = log.text();
    EXPECT_NE(t.find("mFindBegDelimiter() Fail. cur(INVITE sip:a@b SIP/2.0\\\\r\\\\nAuthorization: ****"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("d41d8cd98f"), std::string::npos) << t;
    // one line per entry, none started by body text
    EXPECT_EQ(t.find("\nAuthorization"), std::string::npos);
}

// A quote stops at 1,500 bytes of the body.
TEST(EmimeDecode, QuotesAreCutAt1500Bytes)
{
    EntityPtr e(emimeInit(4));
    ULogCapture log("emime", kLevels, MOD_APP);
    Body body("--b\r\n" + std::string(3000, 'x'));
    std::vector<std::string> parts;
    EXPECT_FALSE(split(e.get(), "b", body, &parts));
    // The line itself is cut shorter; its length in all shows the quote's.
    const std::string head = "<EmimeEntity::mDecode> mFindBegDelimiter() Fail. cur(";
    // The quote is measured by the cut note: 53 bytes of head, 1,500 of body and the closing
    // bracket make 1,554 in all. The x's kept before the dots are what ULOG_LIMITED_TEXT_MAX
    // leaves after the head.
    EXPECT_TRUE(log.has(head + std::string(ULOG_LIMITED_TEXT_MAX - head.size(), 'x') + "... (cut: " +
                        std::to_string(head.size() + 1500 + 1) + " bytes in all)"))
        << log.text().substr(0, 300);
}

std::string join(EmimeEntity* e, const std::string& boundary, const std::vector<std::string>& parts, xui32 room,
                 bool* ok, xui32* eLen)
{
    std::vector<EmimeMsg> list;
    for (const std::string& p : parts)
        list.push_back({reinterpret_cast<xuc8*>(const_cast<char*>(p.data())), (xui32)p.size()});
    // The output buffer is exactly room bytes, so a write past the stated size shows up under
    // ASan. With no parts the list goes in as null with a count of 0.
    std::unique_ptr<xuc8[]> buf(new xuc8[room]);
    *ok = emimeEncode(e, key(boundary), (xui32)boundary.size(), list.empty() ? nullptr : list.data(),
                      (xui32)list.size(), buf.get(), eLen, room) == uTrue;
    return *ok ? std::string(reinterpret_cast<char*>(buf.get()), *eLen) : std::string();
}

TEST(EmimeEncode, JoinsPartsIntoTheBufferTheCallerGives)
{
    EntityPtr e(emimeInit(4));
    ULogCapture log("emime", kLevels, MOD_APP);
    bool ok = false;
    xui32 len = 99;
    // No parts still gives an opening and a close line, 5 + 7 = 12 bytes, which is exactly the
    // room. len starts at 99, so the 12 below proves that it was written.
    EXPECT_EQ(join(e.get(), "b", {}, 12, &ok, &len), "--b\r\n--b--\r\n");
    EXPECT_EQ(len, 12u);

    // a split part comes back byte for byte
    const std::string whole = "--b\r\nA\r\n--b--\r\n";
    Body body(whole);
    std::vector<std::string> parts;
    ASSERT_TRUE(split(e.get(), "b", body, &parts));
    EXPECT_EQ(join(e.get(), "b", parts, 15, &ok, &len), whole);

    const std::vector<std::string> two = {"A\r\n", "BB\r\n"};
    // The parts bring their own line ends and the joiner adds none after them: 7 + 3 + 7 + 4 + 9 =
    // 30 bytes.
    const std::string joined = "--bnd\r\nA\r\n--bnd\r\nBB\r\n--bnd--\r\n";
    EXPECT_EQ(join(e.get(), "bnd", two, (xui32)joined.size(), &ok, &len), joined);
    // One byte short, 29 for 30: the join fails and len keeps the 7 put in here, so a caller may
    // use the length after success alone.
    len = 7;
    join(e.get(), "bnd", two, (xui32)joined.size() - 1, &ok, &len);
    EXPECT_FALSE(ok);
    EXPECT_EQ(len, 7u);
    EXPECT_TRUE(log.has("<EmimeEntity::mEncode> ebuff over (" + std::to_string(joined.size()) + ")/(" +
                        std::to_string(joined.size() - 1) + ")"));
    EXPECT_TRUE(log.has("<emimeEncode> entity->mEncode() Fail"));
    // a part that alone overruns the room (the same site: a new interval)
    uLogSiteRestart();
    // The first line and part take 7 + 3 = 10 of the 12 bytes and fit; the second line and part
    // bring the total to 10 + 7 + 4 = 21, the figure in the log.
    join(e.get(), "bnd", two, 12, &ok, &len);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.has("<EmimeEntity::mEncode> ebuff over (21)/(12)")) << log.text();
}

TEST(EmimeApi, RefusesMissingArguments)
{
    EntityPtr e(emimeInit(2));
    ULogCapture log("emime", kLevels, MOD_APP);
    xuc8 buf[32] = {};
    xui32 len = 0;
    EmimeMsg* list = nullptr;
    xui32 num = 0;
    // Each refusal writes its own line: a new interval before each.
    EXPECT_FALSE(emimeEncode(e.get(), key("b"), 1, nullptr, 0, buf, nullptr, sizeof(buf)));
    uLogSiteRestart();
    EXPECT_FALSE(emimeEncode(e.get(), key("b"), 0, nullptr, 0, buf, &len, sizeof(buf)));
    uLogSiteRestart();
    EXPECT_FALSE(emimeEncode(nullptr, key("b"), 1, nullptr, 0, buf, &len, sizeof(buf)));
    EXPECT_EQ(log.count("<emimeEncode> Invalid NULL Input"), 3);
    uLogSiteRestart();
    EXPECT_FALSE(emimeDecode(e.get(), key("b"), 1, buf, 0, &list, &num));
    uLogSiteRestart();
    EXPECT_FALSE(emimeDecode(e.get(), key("b"), 1, buf, sizeof(buf), nullptr, &num));
    EXPECT_EQ(log.count("<emimeDecode> Invalid NULL Input"), 2);
    uLogSiteRestart();
    EXPECT_FALSE(emimeTerm(nullptr));
    uLogSiteRestart();
    EXPECT_FALSE(emimeRegisterBoundaryChar(nullptr, 'a'));
    uLogSiteRestart();
    EXPECT_FALSE(emimeCleanBoundaryCharSet(nullptr));
    EXPECT_TRUE(log.has("<emimeTerm> Invalid NULL Input"));
    EXPECT_TRUE(log.has("<emimeRegisterBoundaryChar> Invalid NULL Input"));
    EXPECT_TRUE(log.has("<emimeCleanBoundaryCharSet> Invalid NULL Input"));
}

// Boundaries outside the set or over 69 characters are logged and used.
TEST(EmimeBoundary, StrangeBoundariesAreLoggedAndUsed)
{
    struct Case {
        std::string boundary;
        const char* log;
    };
    const Case cases[] = {
        {"a b", "<EmimeEntity::mIsValidKey> unregistered bchar(0x20) char( )"},
        {"a\xF5", "<EmimeEntity::mIsValidKey> unregistered bchar(0xf5) char("},
        {"a\nb", "<EmimeEntity::mIsValidKey> unregistered bchar(0xa) char(\\\\n)"},
        {std::string(70, 'k'), "<EmimeEntity::mIsValidKey> too Long keyLen(70)/(69)"},
        {std::string(125, 'k'), "<EmimeEntity::mIsValidKey> too Long keyLen(125)/(69)"},
    };
    EntityPtr e(emimeInit(4));
    for (const Case& c : cases) {
        ULogCapture log("emime", kLevels, MOD_APP);
        bool ok = false;
        xui32 len = 0;
        std::string body = join(e.get(), c.boundary, {"A\r\n"}, 512, &ok, &len);
        // A doubtful boundary must still work in both directions: the joined body carries it
        // unchanged and the split finds the part again.
        ASSERT_TRUE(ok) << c.log;
        EXPECT_EQ(body, "--" + c.boundary + "\r\nA\r\n--" + c.boundary + "--\r\n");
        Body b(body);
        std::vector<std::string> parts;
        EXPECT_TRUE(split(e.get(), c.boundary, b, &parts)) << c.log;
        EXPECT_EQ(parts, std::vector<std::string>{"A\r\n"});
        EXPECT_TRUE(log.has(c.log)) << log.text();
        if (c.boundary.size() <= 69) {
            EXPECT_TRUE(log.has("<EmimeEntity::mMakeDelimiter> mIsValidKey() Fail. key(")) << log.text();
            // For the boundary with a line feed in it, an unescaped log would put b) keyLen at the
            // start of a line.
            EXPECT_EQ(log.text().find("\nb) keyLen"), std::string::npos);
        }
    }
}

// The delimiter buffer holds boundaries of up to 125 characters; a longer
// one is refused before anything is written.
TEST(EmimeBoundary, OverlongBoundaryIsRefused)
{
    EntityPtr e(emimeInit(4));
    ULogCapture log("emime", kLevels, MOD_APP);
    const std::string b(126, 'k');
    const xc8* del = nullptr;
    xui32 dlen = 0;
    EXPECT_FALSE(e->mMakeDelimiter(key(b), (xui32)b.size(), &del, &dlen));
    EXPECT_TRUE(log.has("<EmimeEntity::mMakeDelimiter> keyLen(126) over the delimiter buffer's max(125)"));
    // 125 is the last length that fits: 2 dashes + 125 = 127. Reading del as a C string below also
    // shows that a NUL ends it, which dlen does not count.
    ASSERT_TRUE(e->mMakeDelimiter(key(b), 125, &del, &dlen));
    EXPECT_EQ(dlen, 127u);
    EXPECT_EQ(std::string(del), "--" + b.substr(0, 125));

    bool ok = true;
    xui32 len = 5;
    join(e.get(), b, {"A\r\n"}, 1024, &ok, &len);
    EXPECT_FALSE(ok);
    EXPECT_EQ(len, 5u);
    EXPECT_TRUE(log.has("<emimeEncode> entity->mEncode() Fail"));
    // The body is well formed for this boundary, so the boundary's length alone makes the split
    // fail.
    Body body("--" + b + "\r\nA\r\n--" + b + "--\r\n");
    std::vector<std::string> parts;
    EXPECT_FALSE(split(e.get(), b, body, &parts));
    EXPECT_TRUE(log.has("<emimeDecode> entity->mDecode() Fail"));
}

TEST(EmimeBoundary, RegisterAndCleanChangeTheSharedSet)
{
    // Declared before the entities, so it is destroyed after them and puts the set back last;
    // without it the cleaned set would reach the tests that run later in this process.
    BCharSetGuard guard;
    EntityPtr e(emimeInit(4)), other(emimeInit(1));
    ULogCapture log("emime", kLevels, MOD_APP);
    int members = 0;
    for (xuc8 v : g_EmimeDataBoundary)
        members += v;
    EXPECT_EQ(members, 75);
    EXPECT_EQ(g_EmimeDataBoundary['@'], 1);
    EXPECT_EQ(g_EmimeDataBoundary[' '], 0);

    EXPECT_TRUE(emimeRegisterBoundaryChar(e.get(), ' '));
    // Registered through e and seen through other: the set belongs to the process, not to an
    // entity. Below, 0xEF is accepted and 0xF0 refused, the upper edge of what can be registered.
    EXPECT_TRUE(other->mIsValidKey(key("a b"), 3));
    EXPECT_TRUE(emimeRegisterBoundaryChar(e.get(), 0xEF));
    EXPECT_FALSE(emimeRegisterBoundaryChar(e.get(), 0xF0));
    EXPECT_TRUE(log.has("<emimeRegisterBoundaryChar> entity->mRegisterBoundaryChar(0xf0) Fail. char("))
        << log.text();

    EXPECT_TRUE(emimeCleanBoundaryCharSet(other.get()));
    // Cleaning through other empties the set for e too, so even b is unregistered; the join below
    // still works, since an unregistered character is logged and not refused.
    EXPECT_FALSE(e->mIsValidKey(key("b"), 1));
    bool ok = false;
    xui32 len = 0;
    EXPECT_EQ(join(e.get(), "b", {}, 64, &ok, &len), "--b\r\n--b--\r\n");
    EXPECT_TRUE(log.has("<EmimeEntity::mIsValidKey> unregistered bchar(0x62) char(b)"));
}

// After init, splitting and joining take nothing from the heap.
TEST(EmimeAlloc, DecodeAndEncodeAllocateNothing)
{
    EntityPtr e(emimeInit(4));
    Body body("--b\r\n1\r\n--b\r\n2\r\n--b--\r\n");
    std::vector<xuc8> out(256);
    EmimeMsg* list = nullptr;
    xui32 num = 0, len = 0;
    // The counter is read after the entity, the body and the output buffer exist, so their
    // allocations stay out of the difference.
    long before = uTestAllocs();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(emimeDecode(e.get(), key("b"), 1, body.buf.get(), (xui32)body.len, &list, &num));
        // The list goes straight from the split into the join, so part pointers into body feed an
        // output that must equal the input, 5 + 3 + 5 + 3 + 7 = 23 bytes.
        ASSERT_TRUE(emimeEncode(e.get(), key("b"), 1, list, num, out.data(), &len, (xui32)out.size()));
    }
    EXPECT_EQ(uTestAllocs() - before, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), len), "--b\r\n1\r\n--b\r\n2\r\n--b--\r\n");
}

}  // namespace
