// Digest nonces that carry a key, their readers fed with what a client may
// send, the hexadecimal helpers and the digest-data printer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BASE/Sec/SecUtil.h"
#include "FS/SIP/SipCom/SipType.h"

namespace {

// The clock of the nonce tests stands still at this second. The MD5 text expected in
// PlainNoncesAndHexHelpers is built from it, so the two must change together.
const time_t kNow = 1700000000;   // 2023-11-14 22:13:20 UTC
int          fixedClock(timeval* tv)
{
    tv->tv_sec = kNow;
    tv->tv_usec = 0;
    return 0;
}

std::string b64(const std::vector<xuc8>& bytes)
{
    // The encoder is not told how large the output is, so there must be enough room beforehand.
    // Every 3 bytes become 4 characters, and the extra 8 cover a last incomplete group: 19 bytes
    // get a buffer of 32 and use 28.
    std::vector<xuc8> out(bytes.size() / 3 * 4 + 8);
    xui32             n = 0;
    EXPECT_TRUE(secUtilBase64Encode(bytes.data(), (xui32)bytes.size(), out.data(), &n));
    return std::string((const char*)out.data(), n);
}

std::vector<xuc8> unb64(const std::string& text)
{
    // The same precaution in the other direction: 28 characters get room for 24 bytes, and resize
    // then cuts the vector to the 19 that were decoded.
    std::vector<xuc8> out(text.size() / 4 * 3 + 3);
    xui32             n = 0;
    EXPECT_TRUE(secUtilBase64Decode((const xuc8*)text.data(), (xui32)text.size(), out.data(), &n));
    out.resize(n);
    return out;
}

// Bytes of an Ext nonce: prefix (time or authentication info), a key-length
// field that may lie, the key bytes actually present and the count.
std::vector<xuc8> packed(std::vector<xuc8> prefix, xui16 lenField, const std::string& key,
                         bool withCount = true)
{
    // The length goes in low byte first, as the reader expects it: 200 becomes C8 00. It is taken
    // from lenField and not from key.size(), so a test can announce more key than there is.
    prefix.push_back((xuc8)(lenField & 0xff));
    prefix.push_back((xuc8)(lenField >> 8));
    prefix.insert(prefix.end(), key.begin(), key.end());
    if (withCount)
        prefix.push_back(3);
    return prefix;
}

// Installs the fixed clock before each test that uses the fixture. TearDown hands back a null
// function so that the fixed clock does not stay in place for other tests.
class NonceTest : public ::testing::Test {
protected:
    void SetUp() override { sipUtilSetTimeOfDayFn(fixedClock); }
    void TearDown() override { sipUtilSetTimeOfDayFn(nullptr); }
};

} // namespace

TEST_F(NonceTest, ExtNoncesCarryTheKeyBackAndRespectTheCallersBuffers)
{
    const xc8 key[] = "DLGID\x01\x02\x03";   // 8 bytes
    xc8       nonce[128];
    // The nonce is Base64 over 8 bytes of time, 2 of key length, 8 of key and 1 of count. That
    // makes 19 bytes, or seven groups of four characters, which is the 28 checked next.
    ASSERT_EQ(sipUtilMake2617NonceExt(key, 8, 5, nonce, sizeof(nonce)), sipRtn_OK);
    EXPECT_EQ(strlen(nonce), 28u);
    std::vector<xuc8> plain = unb64(nonce);
    ASSERT_EQ(plain.size(), 19u);
    xi64 t;
    // The time is copied out with memcpy in the machine's own byte order, since the vector's bytes
    // need not be read as an xi64 in place.
    memcpy(&t, plain.data(), 8);
    EXPECT_EQ(t, (xi64)kNow);
    EXPECT_EQ(plain[8] | plain[9] << 8, 8);
    EXPECT_EQ(memcmp(plain.data() + 10, key, 8), 0);
    EXPECT_EQ(plain[18], 5);

    xc8   got[128];
    xui16 gotLen = 0;
    ASSERT_EQ(sipUtilGetKeyValFrom2617Nonce(nonce, got, sizeof(got), &gotLen), sipRtn_OK);
    ASSERT_EQ(gotLen, 8);
    EXPECT_EQ(memcmp(got, key, 8), 0);

    xc8 info[32];
    for (int i = 0; i < 32; i++)
        info[i] = (xc8)(0xA0 + i);
    xc8 aka[61];
    memset(aka, 'x', sizeof(aka));
    // Here the packed bytes are 32 + 2 + 8 + 1 = 43, which gives 60 characters, so 61 is the
    // smallest buffer that works. One byte less is refused and the filler stays. This maker
    // reports InternalErr for it, while the 2617 one further down reports ResourceLimit.
    EXPECT_EQ(sipUtilMake3310NonceExt(key, 8, info, 32, 0, aka, 60), sipRtn_InternalErr);
    EXPECT_EQ(aka[0], 'x');
    ASSERT_EQ(sipUtilMake3310NonceExt(key, 8, info, 32, 0, aka, 61), sipRtn_OK);
    EXPECT_EQ(strlen(aka), 60u);
    plain = unb64(aka);
    ASSERT_EQ(plain.size(), 43u);
    EXPECT_EQ(memcmp(plain.data(), info, 32), 0);
    gotLen = 0;
    // The nonce does not say how long its authentication info is. The caller must pass the same 32
    // used in making it, because the key-length field is looked for right after that many bytes.
    ASSERT_EQ(sipUtilGetKeyValFrom3310Nonce(aka, 32, got, sizeof(got), &gotLen), sipRtn_OK);
    ASSERT_EQ(gotLen, 8);
    EXPECT_EQ(memcmp(got, key, 8), 0);

    // Too small a key buffer: ResourceLimit, nothing written.
    memset(got, 'k', sizeof(got));
    // The value 99 cannot come from this nonce, whose key has 8 bytes, so finding it afterwards
    // shows that the length was not written either.
    gotLen = 99;
    EXPECT_EQ(sipUtilGetKeyValFrom2617Nonce(nonce, got, 7, &gotLen), sipRtn_ResourceLimit);
    EXPECT_EQ(sipUtilGetKeyValFrom3310Nonce(aka, 32, got, 7, &gotLen), sipRtn_ResourceLimit);
    EXPECT_EQ(got[0], 'k');
    EXPECT_EQ(gotLen, 99);

    // The text must leave room for its NUL; a null key packs length 0.
    xc8 small[29];
    EXPECT_EQ(sipUtilMake2617NonceExt(key, 8, 0, small, 28), sipRtn_ResourceLimit);
    EXPECT_EQ(sipUtilMake2617NonceExt(key, 8, 0, small, 29), sipRtn_OK);
    // The length argument is 8 but the pointer is null, and the pointer wins. What is packed is 8
    // + 2 + 0 + 1 = 11 bytes, and reading it back succeeds with an empty key.
    ASSERT_EQ(sipUtilMake2617NonceExt(nullptr, 8, 0, nonce, sizeof(nonce)), sipRtn_OK);
    EXPECT_EQ(unb64(nonce).size(), 11u);
    ASSERT_EQ(sipUtilGetKeyValFrom2617Nonce(nonce, got, sizeof(got), &gotLen), sipRtn_OK);
    EXPECT_EQ(gotLen, 0);

    // The largest nonce of the work areas, and one byte more.
    std::string big(64, 'K');
    // The packed bytes are 64 + 2 + 64 + 1 = 131, which is 44 groups or 176 characters, too many
    // for the 128 bytes of nonce.
    ASSERT_EQ(sipUtilMake3310NonceExt(big.data(), 64, big.data(), 64, 0, nonce, sizeof(nonce)),
              sipRtn_InternalErr);   // 176 characters need 178 bytes here
    xc8 wide[200];
    ASSERT_EQ(sipUtilMake3310NonceExt(big.data(), 64, big.data(), 64, 0, wide, sizeof(wide)),
              sipRtn_OK);
    EXPECT_EQ(strlen(wide), 176u);
    ASSERT_EQ(sipUtilGetKeyValFrom3310Nonce(wide, 64, got, sizeof(got), &gotLen), sipRtn_OK);
    EXPECT_EQ(gotLen, 64);
    // The buffer is the one that has just been large enough, so BadArg is about the key: 64 bytes
    // is the limit for both makers.
    EXPECT_EQ(sipUtilMake3310NonceExt(big.data(), 65, big.data(), 64, 0, wide, sizeof(wide)),
              sipRtn_BadArg);
    EXPECT_EQ(sipUtilMake2617NonceExt(big.data(), 65, 0, wide, sizeof(wide)), sipRtn_BadArg);
}

TEST_F(NonceTest, ArgumentsAreRefusedBeforeAnythingIsWritten)
{
    xc8   buf[128] = "untouched";
    xc8   key[8] = {};
    xui16 len = 0;
    // The calls run while the table is being built, so all of them are over before the first
    // comparison. The check of buf after the loop therefore covers every row that was given it.
    struct Case {
        const char* what;
        SipRtn      got;
    } cases[] = {
        {"2617 ext null buff", sipUtilMake2617NonceExt(key, 8, 0, nullptr, 128)},
        {"2617 ext size 0", sipUtilMake2617NonceExt(key, 8, 0, buf, 0)},
        {"3310 ext null info", sipUtilMake3310NonceExt(key, 8, nullptr, 32, 0, buf, 128)},
        {"3310 ext info 0", sipUtilMake3310NonceExt(key, 8, key, 0, 0, buf, 128)},
        {"3310 ext size 0", sipUtilMake3310NonceExt(key, 8, key, 8, 0, buf, 0)},
        {"3310 null info", sipUtilMake3310Nonce(1, nullptr, 32, 0, buf, 128)},
        {"2617 null buff", sipUtilMake2617Nonce(1, 0, nullptr, 64)},
        {"read null nonce", sipUtilGetKeyValFrom2617Nonce(nullptr, key, 8, &len)},
        {"read buffLen 0", sipUtilGetKeyValFrom2617Nonce("AAAA", key, 0, &len)},
        {"read null len", sipUtilGetKeyValFrom2617Nonce("AAAA", key, 8, nullptr)},
        {"read 3310 info 0", sipUtilGetKeyValFrom3310Nonce("AAAA", 0, key, 8, &len)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, sipRtn_BadArg) << c.what;
    EXPECT_STREQ(buf, "untouched");
}

TEST_F(NonceTest, PlainNoncesAndHexHelpers)
{
    // The hashed text holds the time as calendar digits, which depend on the time zone. Pinning it
    // to UTC, with tzset to make the change take effect, gives the same digest on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    xc8 nonce[33];
    // The nonce is 32 hexadecimal digits, so 33 bytes are needed with the NUL. In the hashed text
    // the time is 20231114221320, the count 1 and the key 2345, joined without separators.
    EXPECT_EQ(sipUtilMake2617Nonce(2345, 1, nonce, 32), sipRtn_ResourceLimit);
    ASSERT_EQ(sipUtilMake2617Nonce(2345, 1, nonce, 33), sipRtn_OK);
    // MD5 of "2023111422132012345": time, count, key.
    EXPECT_STREQ(nonce, "e385f6dfc9508d6b4264ffb6ed5afa8b");

    xc8 info[32];
    memset(info, 0x5A, sizeof(info));
    xc8 aka[64];
    // Unlike the hashed 2617 nonce, this one can be decoded again. It packs 32 bytes of info, 8 of
    // key and 1 of count, 41 in all and 56 characters, so the size of 56 tried below leaves no
    // room for the NUL.
    ASSERT_EQ(sipUtilMake3310Nonce(0x0102030405060708ull, info, 32, 9, aka, sizeof(aka)),
              sipRtn_OK);
    std::vector<xuc8> plain = unb64(aka);
    ASSERT_EQ(plain.size(), 41u);
    EXPECT_EQ(memcmp(plain.data(), info, 32), 0);
    xui64 key;
    memcpy(&key, plain.data() + 32, 8);
    EXPECT_EQ(key, 0x0102030405060708ull);
    EXPECT_EQ(plain[40], 9);
    EXPECT_EQ(sipUtilMake3310Nonce(1, info, 32, 9, aka, 56), sipRtn_ResourceLimit);

    xc8 hex[8];
    sipUtilHash2Hex("\xAB\x01", 2, hex);
    EXPECT_STREQ(hex, "ab01");
    // The buffer still holds "ab01" from the call before, so an empty text proves that the NUL is
    // written for zero bytes too.
    sipUtilHash2Hex("", 0, hex);
    EXPECT_STREQ(hex, "");
    xc8   bytes[4] = {};
    xui16 n = 0;
    // Five digits make three bytes. The odd last digit becomes the upper half of its byte, so f
    // gives 0xF0. Upper and lower case may be mixed.
    sipUtilHex2Hash("aB01f", bytes, &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ((xuc8)bytes[0], 0xAB);
    EXPECT_EQ((xuc8)bytes[1], 0x01);
    EXPECT_EQ((xuc8)bytes[2], 0xF0);

    EXPECT_STREQ(STR_SipDigestAlg((SipDigestAlg)7), "Unknown");
    EXPECT_STREQ(STR_SipDigestAlg(sipDigestAlg_Unknown), "Unknown");
    EXPECT_STREQ(STR_SipDigestAlg(sipDigestAlg_AKAv1_MD5_sess), "AKAv1_MD5_sess");
    EXPECT_STREQ(STR_SipDigestQop(sipDigestQop_Max), "Unknown");
    EXPECT_STREQ(STR_SipDigestQop(sipDigestQop_Auth_int), "auth-int");
}

// A returned nonce is the client's text: whatever it holds, a reader either
// gives back a key that lies inside the decoded bytes or fails and writes
// nothing.
TEST_F(NonceTest, ReadersNeverGoPastTheDecodedBytes)
{
    std::vector<xuc8> time8(8, 0x11), info32(32, 0x22);
    // A key is acceptable when prefix, 2 length bytes and the announced key all fit in the decoded
    // bytes. In the second row 8 + 2 + 60 = 70 exceeds the 19 there are. The largest field gives 8
    // + 2 + 65535 = 65545, which in 16 bits would wrap to 9 and seem to fit into 11 bytes. The
    // count byte is not needed for success. Bad Base64 gives InternalErr, and a decoded nonce that
    // does not add up gives InvalidMsg.
    struct Case {
        const char* what;
        std::string nonce;
        xui16       infoLen;   // 0: the 2617 reader
        SipRtn      want;
    } cases[] = {
        {"shorter than the length field", b64(std::vector<xuc8>(9, 0x11)), 0, sipRtn_InvalidMsg},
        {"key announced, not there", b64(packed(time8, 60, "12345678")), 0, sipRtn_InvalidMsg},
        {"3310 key announced, not there", b64(packed(info32, 200, "12")), 32, sipRtn_InvalidMsg},
        {"3310 info longer than the nonce", b64(packed(info32, 0, "")), 60, sipRtn_InvalidMsg},
        {"largest key field", b64(packed(time8, 0xFFFF, "")), 0, sipRtn_InvalidMsg},
        {"key without count byte", b64(packed(time8, 4, "abcd", false)), 0, sipRtn_OK},
        {"longer than the work area", std::string(180, 'A'), 0, sipRtn_InvalidMsg},
        {"not a multiple of 4", "AAAAA", 0, sipRtn_InternalErr},
        {"outside the alphabet", "AAA!AAAAAAAAAAAA", 0, sipRtn_InternalErr},
        {"padding in the middle", "AA==AAAAAAAAAAAA", 0, sipRtn_InternalErr},
        {"blank first", " AAAAAAAAAAAAAAA", 0, sipRtn_InternalErr},
        {"empty", "", 0, sipRtn_InternalErr},
    };
    for (const Case& c : cases) {
        xc8   key[128];
        xui16 len = 777;
        memset(key, 'k', sizeof(key));
        SipRtn r = c.infoLen == 0
                       ? sipUtilGetKeyValFrom2617Nonce(c.nonce.c_str(), key, sizeof(key), &len)
                       : sipUtilGetKeyValFrom3310Nonce(c.nonce.c_str(), c.infoLen, key,
                                                       sizeof(key), &len);
        EXPECT_EQ(r, c.want) << c.what;
        // A caller may have its own data in these variables, so a failing reader must leave both
        // the key and the length as they were.
        if (r != sipRtn_OK) {
            EXPECT_EQ(len, 777) << c.what;
            EXPECT_EQ(key[0], 'k') << c.what;
        }
    }

    // Truncations and random texts, in and out of the alphabet.
    std::mt19937       rnd(20261213);
    const std::string  alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> texts;
    xc8 made[200];
    std::string key64(64, 'Q');
    ASSERT_EQ(sipUtilMake3310NonceExt(key64.data(), 64, key64.data(), 64, 0, made, sizeof(made)),
              sipRtn_OK);
    // Cuts a valid nonce at every place, from the empty text to the full 176 characters, so that
    // each part of it is missing once.
    for (size_t n = 0; n <= strlen(made); n++)
        texts.push_back(std::string(made, n));
    for (int i = 0; i < 3000; i++) {
        size_t      n = rnd() % 200;
        std::string t;
        // In one text out of three the characters are any byte from 1 to 255. Zero is left out
        // because the readers take a C string and would see a shorter text than intended. The
        // others stay within the alphabet, so more of them get past decoding.
        for (size_t j = 0; j < n; j++)
            t += (i % 3 == 0) ? (char)(rnd() % 255 + 1) : alpha[rnd() % alpha.size()];
        // A closing '=' brings padding into the mix, which the alphabet above does not contain.
        if (i % 5 == 0 && n >= 2)
            t[n - 1] = '=';
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        // Reading one text with several info lengths moves the place where the key length is
        // looked for, so random bytes are taken as a length in different positions. Zero stands
        // for the 2617 reader.
        for (xui16 infoLen : {(xui16)0, (xui16)8, (xui16)32, (xui16)64}) {
            // Room for every key a nonce of the work area can hold.
            xc8   key[200];
            xui16 len = 777;
            memset(key, 'k', sizeof(key));
            SipRtn r = infoLen == 0
                           ? sipUtilGetKeyValFrom2617Nonce(t.c_str(), key, sizeof(key), &len)
                           : sipUtilGetKeyValFrom3310Nonce(t.c_str(), infoLen, key, sizeof(key),
                                                           &len);
            // Offset of the key-length field: after the 8 bytes of time, or after the info. The
            // key starts 2 bytes further on.
            xui32 at = infoLen == 0 ? 8 : infoLen;
            if (r == sipRtn_OK) {
                std::vector<xuc8> plain = unb64(t);
                // The text is decoded a second time here, apart from the reader, and the key must
                // lie inside that result. ASSERT ends the test at the first fault, since there are
                // over 12,000 reads to report on.
                ASSERT_GE(plain.size(), at + 2u + len) << t;
                EXPECT_EQ(memcmp(key, plain.data() + at + 2, len), 0) << t;
            } else {
                ASSERT_EQ(len, 777) << t;
                ASSERT_EQ(key[0], 'k') << t;
            }
        }
    }
}

TEST(SipAuthInfoText, ShowsWhetherSecretsAreSetNeverTheirValues)
{
    // Clears the record and its union byte by byte and fills what all algorithms share. The caller
    // then fills the member of the union that belongs to the algorithm, because the printer picks
    // the member by mAlg.
    auto base = [](SipDigestAlg alg) {
        SipAuthInfo a;
        memset(&a, 0, sizeof(a));
        strcpy(a.mPrid, "alice@ims.example.net");
        strcpy(a.mRealm, "ims.example.net");
        a.mAlg = alg;
        a.mQopCnt = 1;
        a.mQop[0] = sipDigestQop_Auth;
        return a;
    };
    SipAuthInfo pw = base(sipDigestAlg_MD5);
    // mChosen is still 0 from the clearing, which marks the password as the valid member. The next
    // record sets 1 for the HA1. Its value 2, tried at the end, fits neither and gives an empty
    // text.
    strcpy(pw.u.digestMD5.u.mPasswd, "s3cr3tPw");
    SipAuthInfo ha1 = base(sipDigestAlg_MD5_sess);
    ha1.u.digestMD5.mChosen = 1;
    strcpy(ha1.u.digestMD5.u.mHA1, "0123456789abcdef0123456789abcdef");
    SipAuthInfo aka = base(sipDigestAlg_AKAv1_MD5);
    memset(aka.u.digestAKA.mAuthInfo, 0x11, 32);
    aka.u.digestAKA.mAuthInfoLen = 32;
    // Each secret is filled with a byte of its own, so a leak in hexadecimal would appear as dede,
    // bebe or cfcf and tell which field it came from. The authentication info may be shown and is
    // looked for as 1111.
    memset(aka.u.digestAKA.mXres, 0xDE, 16);
    aka.u.digestAKA.mXresLen = 16;
    memset(aka.u.digestAKA.mIk, 0xBE, 16);
    aka.u.digestAKA.mIkLen = 16;
    memset(aka.u.digestAKA.mCk, 0xCF, 16);
    aka.u.digestAKA.mCkLen = 16;
    SipAuthInfo zq = base(sipDigestAlg_MD5_ZQ);
    memcpy(zq.u.digestMD5ZQ.mNonce, "\x12\x34", 2);
    zq.u.digestMD5ZQ.mNonceLen = 2;
    strcpy(zq.u.digestMD5ZQ.mResponse, "fedcba9876543210fedcba9876543210");

    // The text must contain every fragment in shown and none in hidden. Fragments keep the rows
    // independent of the rest of the line.
    struct Case {
        SipAuthInfo*             info;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    } cases[] = {
        {&pw, {"prid(alice@ims.example.net) MD5 realm(ims.example.net) qopCnt(1) qop(auth,None)",
               "passwd(set, len 8)"}, {"s3cr3tPw"}},
        {&ha1, {"MD5_sess", "HA1(set)"}, {"0123456789abcdef"}},
        {&aka, {"AKAv1_MD5", "authInfo(1111", "xres(len 16)"}, {"dede", "bebe", "cfcf"}},
        {&zq, {"nonce(1234/2)", "response(set)"}, {"fedcba98"}},
    };
    for (const Case& c : cases) {
        xc8         buf[1024];
        std::string text = STR_SipAuthInfo(c.info, buf, sizeof(buf));
        for (const std::string& s : c.shown)
            EXPECT_NE(text.find(s), std::string::npos) << text << " lacks " << s;
        for (const std::string& s : c.hidden)
            EXPECT_EQ(text.find(s), std::string::npos) << text << " shows " << s;
    }
    // The static buffer, and what is not printable.
    EXPECT_NE(std::string(STR_SipAuthInfo(&pw, nullptr, 0)).find("passwd(set"), std::string::npos);
    // Bad input gives an empty text and not a null pointer, so the result can go straight into a
    // log line.
    EXPECT_STREQ(STR_SipAuthInfo(nullptr, nullptr, 0), "");
    pw.u.digestMD5.mChosen = 2;
    EXPECT_STREQ(STR_SipAuthInfo(&pw, nullptr, 0), "");
    pw.mAlg = (SipDigestAlg)9;
    EXPECT_STREQ(STR_SipAuthInfo(&pw, nullptr, 0), "");
}
