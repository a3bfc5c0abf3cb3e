#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BASE/Sec/SecUtil.h"
#include "SecTestUtil.h"

namespace {

struct B64Case {
    const char* plain;
    const char* text;
};

const B64Case kRfc4648[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

// Decodes into a buffer filled with 0xAA so writes past the result show.
struct Decoded {
    Boolean           ok;
    xui32             len;
    std::vector<xuc8> buf;
};

Decoded decode(const std::string& text)
{
    Decoded d{uFalse, 0xDEAD, std::vector<xuc8>(text.size() + 8, 0xAA)};
    d.ok = secUtilBase64Decode(reinterpret_cast<const xuc8*>(text.data()),
                               static_cast<xui32>(text.size()), d.buf.data(), &d.len);
    return d;
}

} // namespace

TEST(SecBase64, Rfc4648VectorsBothWays)
{
    for (const auto& c : kRfc4648) {
        SCOPED_TRACE(c.plain);
        xuc8 buf[16];
        std::memset(buf, 0xAA, sizeof(buf));
        xui32 n = 99;
        ASSERT_TRUE(secUtilBase64Encode(reinterpret_cast<const xuc8*>(c.plain),
                                        static_cast<xui32>(std::strlen(c.plain)), buf, &n));
        EXPECT_EQ(n, std::strlen(c.text));
        EXPECT_STREQ(reinterpret_cast<char*>(buf), c.text);

        Decoded d = decode(c.text);
        if (*c.text == 0) {
            EXPECT_FALSE(d.ok);   // empty text is refused
            EXPECT_EQ(d.len, 0xDEADu);
            continue;
        }
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.len, std::strlen(c.plain));
        EXPECT_EQ(std::string(d.buf.begin(), d.buf.begin() + d.len), c.plain);
    }
}

TEST(SecBase64, RoundTripEveryLength)
{
    for (xui32 len = 0; len < 70; len++) {
        std::vector<xuc8> in(len + 1);   // never a null pointer, even for length 0
        for (xui32 i = 0; i < len; i++)
            in[i] = static_cast<xuc8>(i * 37 + len);
        std::vector<xuc8> text((len + 2) / 3 * 4 + 1);
        xui32 n = 0;
        ASSERT_TRUE(secUtilBase64Encode(in.data(), len, text.data(), &n));
        ASSERT_EQ(n, (len + 2) / 3 * 4);
        ASSERT_EQ(text[n], 0);
        if (len == 0)
            continue;
        std::vector<xuc8> out(n / 4 * 3);
        xui32 m = 0;
        ASSERT_TRUE(secUtilBase64Decode(text.data(), n, out.data(), &m));
        ASSERT_EQ(m, len);
        EXPECT_EQ(std::vector<xuc8>(out.begin(), out.begin() + m),
                  std::vector<xuc8>(in.begin(), in.begin() + len));
    }
}

TEST(SecBase64, LenientDecoding)
{
    // Leading blanks and trailing CR LF dropped.
    Decoded d = decode("  Zm9v\r\n");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.len, 3u);
    EXPECT_EQ(std::string(d.buf.begin(), d.buf.begin() + 3), "foo");

    // Trailing blanks, tabs and "-" are trimmed as well.
    d = decode("\tZm9v \t-");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(std::string(d.buf.begin(), d.buf.begin() + 3), "foo");

    // A byte with the top bit set reads as its low seven bits.
    std::string high = "Zm9v";
    high[1] = static_cast<char>('m' | 0x80);
    d = decode(high);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(std::string(d.buf.begin(), d.buf.begin() + 3), "foo");

    // "=" counts 0 wherever it stands, but only the last group shortens.
    d = decode("Zg==Zm9v");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.len, 6u);
    EXPECT_EQ(d.buf[0], 'f');
    EXPECT_EQ(d.buf[1], 0);
}

TEST(SecBase64, PaddedGroupWritesThreeBytes)
{
    struct {
        const char* text;
        xui32       len;
    } cases[] = {{"Zg==", 1}, {"Zm8=", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Decoded d = decode(c.text);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.len, c.len);
        EXPECT_EQ(d.buf[2], 0);       // written, as zero
        EXPECT_EQ(d.buf[3], 0xAA);                 // nothing beyond the group
    }
}

TEST(SecBase64, RefusalsAndTheirLines)
{
    SecLogFile log;

    Decoded d = decode("Zm9vY");
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(log.has("secUtilBase64Decode invalid length(5)"));

    d = decode("Zm9vZ*9v");
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.len, 0xDEADu);
    EXPECT_EQ(d.buf[0], 0xAA);   // nothing written before the bad group
    EXPECT_TRUE(log.has("secUtilBase64Decode invalid input(0x19 0xff 0x3d 0x2f) pos(8)"));

    // Offsets count from the start of the text, leading blanks included.
    log.clear();
    d = decode("  Zm9v*m9v");
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(log.has("pos(10)"));

    // Blanks only: nothing remains, refused as invalid input.
    log.clear();
    EXPECT_FALSE(decode("   ").ok);
    EXPECT_TRUE(log.has("secUtilBase64Decode invalid input("));

    // An embedded line feed is not trimmed.
    EXPECT_FALSE(decode("Zm9v\nZm9v").ok);

    xuc8 buf[8];
    xui32 n = 0;
    const xuc8 in[] = {'Z', 'g', '=', '='};
    // Each refusal writes its own line: a new interval before each.
    log.clear();
    EXPECT_FALSE(secUtilBase64Decode(nullptr, 4, buf, &n));
    uLogSiteRestart();
    EXPECT_FALSE(secUtilBase64Decode(in, 4, nullptr, &n));
    uLogSiteRestart();
    EXPECT_FALSE(secUtilBase64Decode(in, 4, buf, nullptr));
    EXPECT_EQ(log.count("secUtilBase64Decode : null input"), 3u);
    EXPECT_FALSE(secUtilBase64Encode(nullptr, 1, buf, &n));
    uLogSiteRestart();
    EXPECT_FALSE(secUtilBase64Encode(in, 1, nullptr, &n));
    uLogSiteRestart();
    EXPECT_FALSE(secUtilBase64Encode(in, 1, buf, nullptr));
    EXPECT_EQ(log.count("secUtilBase64Encode : null input"), 3u);
}
