#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BASE/Sec/SecDES.h"
#include "BASE/Sec/SecMD5.h"
#include "BASE/Sec/SecUtil.h"
#include "SecTestUtil.h"

// data/rsa-des3.pem: openssl genrsa 1024, then openssl rsa -des3 -traditional
// with the pass phrase below; data/rsa-plain.pem: openssl rsa -traditional;
// data/rsa.der: openssl rsa -traditional -outform DER of the same key.

namespace {

const char kPass[] = "zove-pem-pass";

std::string readFile(const char* name)
{
    std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct PassSource {
    std::string pass = kPass;
    bool        forceLen = false;
    xi32        len = 0;
    xuc8*       seenBuf = nullptr;
    int         calls = 0;
};

void passCallback(xuc8* buf, xi32* len, void* user)
{
    auto* src = static_cast<PassSource*>(user);
    src->seenBuf = buf;
    src->calls++;
    std::memcpy(buf, src->pass.data(), src->pass.size());
    *len = src->forceLen ? src->len : static_cast<xi32>(src->pass.size());
}

bool allZero(const xuc8* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

struct PemResult {
    Boolean           ok;
    xui32             readLen;
    std::vector<xuc8> buf;
};

PemResult decode(const std::string& pem, PassSource* src, xui32 bufLen = 8192)
{
    PemResult r{uFalse, 0xDEADBEEF, std::vector<xuc8>(bufLen + 16, 0xAA)};
    r.ok = secUtilPemDecode(pem.data(), static_cast<xui32>(pem.size()), r.buf.data(), bufLen,
                            &r.readLen, src != nullptr ? passCallback : nullptr, src);
    if (src != nullptr && src->seenBuf != nullptr) {
        EXPECT_TRUE(allZero(src->seenBuf, SEC_PEM_PASS_MAX)) << "pass phrase left behind";
    }
    return r;
}

std::string base64(const std::vector<xuc8>& in)
{
    std::vector<xuc8> out((in.size() + 2) / 3 * 4 + 1);
    xui32 n = 0;
    EXPECT_TRUE(secUtilBase64Encode(in.data(), static_cast<xui32>(in.size()), out.data(), &n));
    return std::string(out.begin(), out.begin() + n);
}

std::string wrap(const std::string& b64, size_t width, const char* eol = "\n")
{
    std::string out;
    for (size_t i = 0; i < b64.size(); i += width)
        out += b64.substr(i, width) + eol;
    return out;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

std::string replaceOnce(std::string s, const std::string& from, const std::string& to)
{
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos)
        s.replace(p, from.size(), to);
    return s;
}

// An encrypted block made here, for cipher texts no tool would write: the
// key follows the same derivation the openssl fixture proves.
std::string encryptedPem(const std::vector<xuc8>& plainWithPad, const std::string& ivHex,
                         const std::string& pass = kPass)
{
    std::vector<xuc8> iv = hexBytes(ivHex);
    std::vector<xuc8> material(pass.begin(), pass.end());
    material.insert(material.end(), iv.begin(), iv.begin() + 8);
    xuc8 x[16], y[16];
    secMD5(material.data(), static_cast<xui32>(material.size()), x);
    std::vector<xuc8> second(x, x + 16);
    second.insert(second.end(), material.begin(), material.end());
    secMD5(second.data(), static_cast<xui32>(second.size()), y);
    xuc8 key[24];
    std::memcpy(key, x, 16);
    std::memcpy(key + 16, y, 8);
    DesKS ks[3];
    for (int i = 0; i < 3; i++) {
        DesBlock k;
        std::memcpy(k, key + 8 * i, 8);
        secDESetParity(&k);
        EXPECT_EQ(secDESetKey(&k, &ks[i], uFalse), 0);
    }
    DesBlock chain;
    std::memcpy(chain, iv.data(), 8);
    std::vector<xuc8> cipher(plainWithPad.size());
    EXPECT_NE(sec3DES(plainWithPad.data(), static_cast<xi32>(plainWithPad.size()), ks[0], ks[1],
                      ks[2], 1, &chain, cipher.data(), DES_EDE_CBC),
              nullptr);
    return "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC," +
           ivHex + "\n\n" + wrap(base64(cipher), 64) + "-----END RSA PRIVATE KEY-----\n";
}

std::vector<xuc8> padded(size_t len, xuc8 last)
{
    std::vector<xuc8> v(len);
    for (size_t i = 0; i < len; i++)
        v[i] = static_cast<xuc8>(i * 13 + 1);
    v[len - 1] = last;
    return v;
}

} // namespace

TEST(SecPem, DecodesOpensslFixtures)
{
    std::string der = readFile("rsa.der");
    ASSERT_EQ(der.size(), 609u);

    PassSource src;
    PemResult r = decode(readFile("rsa-des3.pem"), &src);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(src.calls, 1);
    ASSERT_EQ(r.readLen, der.size());
    EXPECT_EQ(std::string(r.buf.begin(), r.buf.begin() + r.readLen), der);

    // A plain block needs no callback.
    r = decode(readFile("rsa-plain.pem"), nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.readLen, der.size());
    EXPECT_EQ(std::string(r.buf.begin(), r.buf.begin() + r.readLen), der);

    // Text before and after the block is ignored.
    r = decode("junk\n" + readFile("rsa-plain.pem") + "trailer", nullptr);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.readLen, der.size());
}

TEST(SecPem, LayoutsItRefuses)
{
    SecLogFile log;
    std::string plain = readFile("rsa-plain.pem");
    std::string enc = readFile("rsa-des3.pem");

    // 76-character body lines.
    size_t bodyStart = plain.find('\n') + 1;
    size_t bodyEnd = plain.find("-----END ");
    std::string body = replaceAll(plain.substr(bodyStart, bodyEnd - bodyStart), "\n", "");
    std::string longLines = plain.substr(0, bodyStart) + wrap(body, 76) + plain.substr(bodyEnd);
    EXPECT_FALSE(decode(longLines, nullptr).ok);
    EXPECT_TRUE(log.has("secUtilPemDecode : base64 Decode fail"));

    // CR LF line ends: no LF LF blank line, so the header is taken as Base64.
    log.clear();
    PassSource src;
    EXPECT_FALSE(decode(replaceAll(enc, "\n", "\r\n"), &src).ok);
    EXPECT_EQ(src.calls, 0);
    EXPECT_TRUE(log.has("searchPemInfo : Need Only Base64 Decoding"));
    EXPECT_TRUE(log.has("secUtilPemDecode : base64 Decode fail"));
    // A plain block with CR LF decodes.
    EXPECT_TRUE(decode(replaceAll(plain, "\n", "\r\n"), nullptr).ok);

    const struct {
        const char* name;
        std::string pem;
        const char* line;
    } cases[] = {
        {"no Proc-Type", replaceOnce(enc, "Proc-Type: 4,ENCRYPTED", "Proc-Type: 4,PLAINTEXT"),
         "searchPemInfo : (Proc-Type: ) search fail"},
        {"no DEK-Info", replaceOnce(enc, "DEK-Info: ", "DEK-Info:"), "searchPemInfo : (DEK-Info: ) search fail"},
        {"no comma", replaceOnce(enc, "DES-EDE3-CBC,", "DES-EDE3-CBC "), "searchPemInfo : Algo(,)IV search fail"},
        {"no BEGIN", replaceOnce(plain, "-----BEGIN ", "-----BEGIN:"), "searchPemInfo : begin(-----BEGIN) search fail"},
        {"no start bar", plain.substr(0, plain.find("KEY-----") + 3), "searchPemInfo : start bar(-----) search fail"},
        {"no END", replaceOnce(plain, "-----END ", "-----END:"), "searchPemInfo : end(-----END) search fiail"},
        {"no end bar", plain.substr(0, plain.rfind("-----")), "searchPemInfo : end bar(-----) search fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        PassSource s;
        PemResult r = decode(c.pem, &s);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.readLen, 0xDEADBEEFu);
        EXPECT_EQ(s.calls, 0);
        EXPECT_TRUE(log.has(c.line));
        EXPECT_TRUE(log.has("secUtilPemDecode : searchPemInfo fail"));
    }

    log.clear();
    EXPECT_FALSE(decode(plain, nullptr, 400).ok);
    EXPECT_TRUE(log.has("secUtilPemDecode : buffer short ( "));
}

TEST(SecPem, PassPhraseHandling)
{
    SecLogFile log;
    std::string enc = readFile("rsa-des3.pem");

    EXPECT_FALSE(decode(enc, nullptr).ok);
    EXPECT_TRUE(log.has("secUtilPemDecode : need callback fn"));

    const struct {
        const char* name;
        xi32        len;
        const char* line;
    } lens[] = {
        {"no pass phrase", -1, "secUtilPemDecode : callback fail"},
        {"over the buffer", 257, "secUtilPemDecode : callback length(257)"},
        {"negative", -2, "secUtilPemDecode : callback length(-2)"},
    };
    for (const auto& c : lens) {
        SCOPED_TRACE(c.name);
        log.clear();
        PassSource src;
        src.forceLen = true;
        src.len = c.len;
        PemResult r = decode(enc, &src);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(src.calls, 1);
        EXPECT_TRUE(log.has(c.line));
    }

    // A wrong pass phrase ends in a bad padding count here; nothing decrypted
    // is left in the buffer.
    log.clear();
    PassSource wrong;
    wrong.pass = "not-the-pass";
    PemResult r = decode(enc, &wrong);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.readLen, 0xDEADBEEFu);
    EXPECT_TRUE(log.has("secUtilPemDecode : decrypt fail"));
    EXPECT_FALSE(log.has("not-the-pass"));

    log.clear();
    PassSource src;
    EXPECT_FALSE(decode(replaceOnce(enc, "DES-EDE3-CBC,", "DES-CBC,"), &src).ok);
    EXPECT_TRUE(log.has("secUtilPemDecode : algorithm search fail"));
    EXPECT_FALSE(log.has(kPass));
}

TEST(SecPem, CipherTextLimitsAndPadding)
{
    SecLogFile log;
    const char iv[] = "0011223344556677";

    // 4096 bytes of cipher text fill the work buffer exactly.
    PassSource src;
    PemResult r = decode(encryptedPem(padded(4096, 8), iv), &src);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.readLen, 4088u);
    EXPECT_EQ(r.buf[0], 1);

    // One block more is refused before the callback and without overflow.
    log.clear();
    PassSource over;
    r = decode(encryptedPem(padded(4104, 8), iv), &over, 8192);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(over.calls, 0);
    EXPECT_TRUE(log.has("secUtilPemDecode : decoded data over 4096 bytes"));

    const struct {
        size_t      len;
        xuc8        last;
        const char* line;
    } bad[] = {
        {16, 0, "pemDecrypt : invalid padding(0) len(16)"},
        {16, 9, "pemDecrypt : invalid padding(9) len(16)"},
        {8, 255, "pemDecrypt : invalid padding(255) len(8)"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.line);
        log.clear();
        PassSource s;
        r = decode(encryptedPem(padded(c.len, c.last), iv), &s);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.readLen, 0xDEADBEEFu);
        EXPECT_TRUE(allZero(r.buf.data(), c.len));
        EXPECT_TRUE(log.has(c.line));
        EXPECT_TRUE(log.has("secUtilPemDecode : decrypt fail"));
    }

    // A full block of padding leaves nothing.
    PassSource s8;
    r = decode(encryptedPem(padded(8, 8), iv), &s8);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.readLen, 0u);

    // Cipher text that is not whole blocks (here 12 bytes) is never decrypted.
    log.clear();
    std::string pem = encryptedPem(padded(16, 4), iv);
    size_t b = pem.find("\n\n") + 2;
    pem.replace(b, pem.find('\n', b) - b, base64(padded(12, 4)));
    PassSource s12;
    EXPECT_FALSE(decode(pem, &s12).ok);
    EXPECT_TRUE(log.has("pemDecrypt : invalid cipher length(12)"));
}

TEST(SecPem, InitialisationVectorDigits)
{
    SecLogFile log;
    std::string enc = readFile("rsa-des3.pem");
    size_t ivAt = enc.find("DES-EDE3-CBC,") + 13;
    std::string iv = enc.substr(ivAt, 16);

    const struct {
        const char* name;
        std::string ivText;
    } cases[] = {
        {"15 digits", iv.substr(0, 15)},
        {"not hexadecimal", iv.substr(0, 15) + "G"},
        {"blank inside", iv.substr(0, 8) + " " + iv.substr(9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::string pem = enc;
        pem.replace(ivAt, 16, c.ivText);
        PassSource src;
        EXPECT_FALSE(decode(pem, &src).ok);
        EXPECT_EQ(src.calls, 0);
        EXPECT_TRUE(log.has("searchPemInfo : invalid IV("));
    }

    // Lower-case digits are read as well.
    std::string lower = enc;
    for (size_t i = ivAt; i < ivAt + 16; i++)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    PassSource src;
    EXPECT_TRUE(decode(lower, &src).ok);
}

TEST(SecPem, NullInput)
{
    SecLogFile log;
    xuc8 buf[8];
    xui32 n = 0;
    const char text[] = "-----BEGIN X-----\n-----END X-----\n";
    // Each refusal writes its own line: a new interval before each.
    EXPECT_FALSE(secUtilPemDecode(nullptr, 10, buf, 8, &n, nullptr, nullptr));
    uLogSiteRestart();
    EXPECT_FALSE(secUtilPemDecode(text, sizeof(text) - 1, nullptr, 8, &n, nullptr, nullptr));
    uLogSiteRestart();
    EXPECT_FALSE(secUtilPemDecode(text, sizeof(text) - 1, buf, 8, nullptr, nullptr, nullptr));
    EXPECT_EQ(log.count("secUtilPemDecode : null input"), 3u);
    // An empty plain block decodes to nothing.
    EXPECT_TRUE(secUtilPemDecode(text, sizeof(text) - 1, buf, 8, &n, nullptr, nullptr));
    EXPECT_EQ(n, 0u);
}
