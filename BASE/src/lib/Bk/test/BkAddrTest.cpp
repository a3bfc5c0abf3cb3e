// The socket address value, time arithmetic and stamps, name resolution and
// the executable path.
#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "BASE/Bk/BkStackTrace.h"
#include "BASE/Bk/BkType.h"
#include "BASE/Bk/BkUtil.h"
#include "BkTestUtil.h"

namespace {

// Builds an IPv4 value without going through mSetAddr, so the queries and setters are tested apart
// from name resolution. The port is given in host order and stored in network order, and the
// result of inet_pton is not looked at.
BkAddr v4(const char* text, xui16 port = 0)
{
    BkAddr a;
    // Clears the whole value, not just the IPv4 part, so the bytes that only the IPv6 view uses
    // are zero too.
    memset(&a, 0, sizeof(a));
    a.mIn4.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.mIn4.sin_addr);
    a.mIn4.sin_port = htons(port);
    return a;
}

// The IPv6 counterpart of v4(). The scope id is stored as given, with no byte swap, unlike the
// port.
BkAddr v6(const char* text, xui16 port = 0, xui32 scope = 0)
{
    BkAddr a;
    memset(&a, 0, sizeof(a));
    a.mIn6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.mIn6.sin6_addr);
    a.mIn6.sin6_port = htons(port);
    a.mIn6.sin6_scope_id = scope;
    return a;
}

// One row of expected answers. The text must come back both from the shared buffer and from a
// buffer of the caller's.
struct AddrCase {
    const char* name;
    BkAddr      addr;
    Boolean     isV4, isV6, isNull, isMulticast;
    BkIPvMode   mode;
    xui16       port;
    const char* text;
};

} // namespace

TEST(BkAddr, QueriesAcrossFamilies)
{
    BkAddr zero;
    memset(&zero, 0, sizeof(zero));
    const AddrCase cases[] = {
        {"zero", zero, uFalse, uFalse, uTrue, uFalse, bkIPvModeAll, 0, ""},
        {"224.0.0.1", v4("224.0.0.1"), uTrue, uFalse, uFalse, uTrue, bkIPvModeV4, 0, "224.0.0.1"},
        {"239.255.255.255", v4("239.255.255.255"), uTrue, uFalse, uFalse, uTrue, bkIPvModeV4, 0,
         "239.255.255.255"},
        {"223.255.255.255", v4("223.255.255.255"), uTrue, uFalse, uFalse, uFalse, bkIPvModeV4, 0,
         "223.255.255.255"},
        {"240.0.0.1", v4("240.0.0.1"), uTrue, uFalse, uFalse, uFalse, bkIPvModeV4, 0, "240.0.0.1"},
        {"0.0.0.0:5060", v4("0.0.0.0", 5060), uTrue, uFalse, uTrue, uFalse, bkIPvModeV4, 5060,
         "0.0.0.0"},
        {"ff02::1", v6("ff02::1"), uFalse, uTrue, uFalse, uTrue, bkIPvModeV6, 0, "ff02::1"},
        {"fe80::1", v6("fe80::1", 80), uFalse, uTrue, uFalse, uFalse, bkIPvModeV6, 80, "fe80::1"},
        {"::", v6("::", 1, 7), uFalse, uTrue, uTrue, uFalse, bkIPvModeV6, 1, "::"},
        {"::1", v6("::1"), uFalse, uTrue, uFalse, uFalse, bkIPvModeV6, 0, "::1"},
    };
    for (const AddrCase& c : cases) {
        SCOPED_TRACE(c.name);
        BkAddr a = c.addr;
        EXPECT_EQ(a.mIsIPv4(), c.isV4);
        EXPECT_EQ(a.mIsIPv6(), c.isV6);
        EXPECT_EQ(a.mIsNullAddr(), c.isNull);
        EXPECT_EQ(a.mIsMulticastAddr(), c.isMulticast);
        EXPECT_EQ(a.mGetIPvMode(), c.mode);
        EXPECT_EQ(a.mGetPort(), c.port);
        EXPECT_STREQ(a.mGetAddrStr(nullptr, 0), c.text);
        xc8 own[64];
        EXPECT_STREQ(a.mGetAddrStr(own, sizeof(own)), c.text);
    }
}

// With family 0 the setters have no address form to write to, so comparing all bytes must show no
// change, the port included. mGetAddrBin still returns a pointer, and for this value it is the
// IPv6 address field.
TEST(BkAddr, ZeroValueIgnoresSettersAndPointsAtIPv6Bytes)
{
    BkAddr a;
    memset(&a, 0, sizeof(a));
    a.mSetPort(5060);
    a.mSetNullAddr();
    BkAddr zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&a, &zero, sizeof(a)), 0);
    EXPECT_EQ((void*)a.mGetAddrBin(), (void*)&a.mIn6.sin6_addr);
    EXPECT_EQ(a.mGetFamily(), 0u);
}

TEST(BkAddr, PortAndNullAddressKeepTheOtherBytes)
{
    BkAddr a = v4("10.1.2.3");
    a.mSetPort(5060);
    // 5060 is 0x13C4, so network order puts 0x13 first. Looking at single bytes makes the check
    // hold whatever the byte order of the host.
    const xuc8* p = reinterpret_cast<const xuc8*>(&a.mIn4.sin_port);
    EXPECT_EQ(p[0], 0x13);
    EXPECT_EQ(p[1], 0xC4);
    EXPECT_EQ(a.mGetPort(), 5060);
    EXPECT_EQ((void*)a.mGetAddrBin(), (void*)&a.mIn4.sin_addr);

    BkAddr b = v6("2001:db8::5", 5060, 4);
    // v6() leaves the flow information at zero, so a non-zero value is put in by hand. Otherwise a
    // mSetNullAddr that cleared the whole structure would pass this check unnoticed.
    b.mIn6.sin6_flowinfo = htonl(0x12345);
    b.mSetNullAddr();
    EXPECT_EQ(b.mIsNullAddr(), uTrue);
    EXPECT_EQ(b.mGetPort(), 5060);
    EXPECT_EQ(b.mIn6.sin6_scope_id, 4u);
    EXPECT_EQ(b.mIn6.sin6_flowinfo, htonl(0x12345));
    EXPECT_EQ(b.mIsIPv6(), uTrue);
}

TEST(BkAddr, TextBuffers)
{
    BkAddr a = v4("10.1.2.3");
    BkAddr b = v6("2001:db8::1");
    // Both calls pass no buffer and get the same pointer, so the second text replaces the first. A
    // caller has to use or copy the text before the next such call.
    xc8* first = a.mGetAddrStr(nullptr, 0);
    xc8* second = b.mGetAddrStr(nullptr, 0);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "2001:db8::1");

    // Too small for the text: an empty string, and nothing beyond the buffer.
    xc8 small[8];
    // The fill makes an overrun visible. Only 4 of the 8 bytes are offered, so small[4] is the
    // first byte that must stay 'x', while the text would need 11 characters and a terminator.
    memset(small, 'x', sizeof(small));
    EXPECT_EQ(b.mGetAddrStr(small, 4), small);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(small[4], 'x');
}

TEST(BkAddr, DisplayLines)
{
    bkt::LogCapture log;
    BkAddr zero;
    memset(&zero, 0, sizeof(zero));
    zero.mDisplay();
    BkAddr a = v4("10.1.2.3", 5060);
    a.mDisplay();
    BkAddr b = v6("::1", 80);
    b.mDisplay();
    EXPECT_TRUE(log.has("(BkType")) << log.text();
    EXPECT_TRUE(log.has("unknown mode(0)")) << log.text();
    EXPECT_TRUE(log.has("mode(MODE_V4) addr(10.1.2.3) port(5060)")) << log.text();
    EXPECT_TRUE(log.has("mode(MODE_V6) addr(::1) port(80)")) << log.text();

    // Level off: nothing written and the shared buffer left alone.
    g_logLev = LOG_FILE;
    log.clear();
    BkAddr c = v4("10.9.9.9");
    xc8* buf = c.mGetAddrStr(nullptr, 0);
    b.mDisplay();
    EXPECT_STREQ(buf, "10.9.9.9");
    EXPECT_EQ(log.text(), "");
}

TEST(BkAddr, SetFromText)
{
    BkAddr a;
    // Starts from 0xAB bytes rather than zeros, so a field that mSetAddr fails to set shows up as
    // a wrong value.
    memset(&a, 0xAB, sizeof(a));
    xc8 ip4[] = "10.1.2.3";
    ASSERT_EQ(a.mSetAddr(bkIPvModeAll, ip4, 5060), bkRtn_SUCCESS);
    EXPECT_EQ(a.mIsIPv4(), uTrue);
    EXPECT_STREQ(a.mGetAddrStr(nullptr, 0), "10.1.2.3");
    const xuc8* p = reinterpret_cast<const xuc8*>(&a.mIn4.sin_port);
    EXPECT_EQ(p[0], 0x13);
    EXPECT_EQ(p[1], 0xC4);

    // A null host stands for the any-address of the given mode, here ::, and the scope id must
    // come out as 0.
    ASSERT_EQ(a.mSetAddr(bkIPvModeV6, nullptr, 5060), bkRtn_SUCCESS);
    EXPECT_EQ(a.mIsIPv6(), uTrue);
    EXPECT_EQ(a.mIsNullAddr(), uTrue);
    EXPECT_EQ(a.mIn6.sin6_scope_id, 0u);
    EXPECT_EQ(a.mGetPort(), 5060);

    xc8 ip6[] = "::1";
    ASSERT_EQ(a.mSetAddr(bkIPvModeAll, ip6, 80), bkRtn_SUCCESS);
    EXPECT_EQ(a.mIsIPv6(), uTrue);
    EXPECT_STREQ(a.mGetAddrStr(nullptr, 0), "::1");
    EXPECT_EQ(a.mGetPort(), 80);

    // V4 leaves the bytes it does not own; an empty name is the any-address.
    memset(&a, 0xAB, sizeof(a));
    xc8 empty[] = "";
    ASSERT_EQ(a.mSetAddr(bkIPvModeV4, empty, 7), bkRtn_SUCCESS);
    EXPECT_EQ(a.mIn4.sin_addr.s_addr, 0u);
    EXPECT_EQ(a.mIn4.sin_zero[0], 0xAB);

    // An unknown mode has to be refused before a byte is written, which the snapshot proves. The
    // failed V6 lookup further down behaves differently and wipes the value, so after
    // bkRtn_ESYSTEM the old address is gone.
    BkAddr before = a;
    EXPECT_EQ(a.mSetAddr(bkIPvModeMax, ip4, 1), bkRtn_BADVAL);
    EXPECT_EQ(memcmp(&a, &before, sizeof(a)), 0);

    // An IPv4 literal is no IPv6 name: a V6 failure leaves the value zeroed.
    EXPECT_EQ(a.mSetAddr(bkIPvModeV6, ip4, 1), bkRtn_ESYSTEM);
    BkAddr zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&a, &zero, sizeof(a)), 0);
}

TEST(BkUtilTime, Arithmetic)
{
    // The microseconds stay within 0 to 999999 in every row. 700000 + 400000 carries into 2 s and
    // 100000. 2 s less 1 microsecond borrows a second and gives 1 s and 999999. A negative result
    // keeps its sign in the seconds only: 0 less 1.000001 s is -2 s plus 999999 microseconds.
    struct {
        timeval a, b, sum, diff;
    } cases[] = {
        {{1, 700000}, {0, 400000}, {2, 100000}, {1, 300000}},
        {{1, 200000}, {0, 700000}, {1, 900000}, {0, 500000}},
        {{2, 0}, {0, 1}, {2, 1}, {1, 999999}},
        {{0, 0}, {1, 1}, {1, 1}, {-2, 999999}},
    };
    for (auto& c : cases) {
        timeval s = c.a + c.b;
        timeval d = c.a - c.b;
        EXPECT_EQ(s.tv_sec, c.sum.tv_sec);
        EXPECT_EQ(s.tv_usec, c.sum.tv_usec);
        EXPECT_EQ(d.tv_sec, c.diff.tv_sec);
        EXPECT_EQ(d.tv_usec, c.diff.tv_usec);
        // The compound form must give the same sum as operator+ and return its own left operand,
        // which is checked by address.
        timeval x = c.a;
        timeval& r = (x += c.b);
        EXPECT_EQ(&r, &x);
        EXPECT_EQ(x.tv_sec, c.sum.tv_sec);
        EXPECT_EQ(x.tv_usec, c.sum.tv_usec);
    }
}

TEST(BkUtilTime, Stamp)
{
    struct tm lt;
    memset(&lt, 0, sizeof(lt));
    lt.tm_year = 2024 - 1900;
    lt.tm_mon = 2;
    lt.tm_mday = 7;
    lt.tm_hour = 9;
    lt.tm_min = 5;
    lt.tm_sec = 3;
    // Lets mktime decide on daylight saving. The time is built from local fields and the stamp is
    // expected in local time, so the test holds in any time zone.
    lt.tm_isdst = -1;
    timeval t{mktime(&lt), 42};
    xc8 buf[40];
    ASSERT_EQ(bkUtilGetTimeStr(buf, &t, uFalse), bkRtn_SUCCESS);
    EXPECT_STREQ(buf, "090503_000042");
    ASSERT_EQ(bkUtilGetTimeStr(buf, &t, uTrue), bkRtn_SUCCESS);
    // The date prefix is month and day without the year. tm_mon counts from 0, so 2 prints as 03,
    // and 42 microseconds are padded to six digits.
    EXPECT_STREQ(buf, "0307_090503_000042");
    EXPECT_EQ(bkUtilGetTimeStr(nullptr, &t, uTrue), bkRtn_BADARG);
    // A missing time is accepted, unlike a missing buffer. The text cannot be foretold then, so
    // only its length is checked: 6 digits, an underscore and 6 digits make 13.
    ASSERT_EQ(bkUtilGetTimeStr(buf, nullptr, uFalse), bkRtn_SUCCESS);
    EXPECT_EQ(strlen(buf), 13u);
}

TEST(BkStackTrace, ExecutablePath)
{
    // Longer than the 255 characters that fit in the 256-byte output beside the terminator, so
    // both the joined and the absolute path have to be cut.
    std::string longName(300, 'p');
    std::string longAbs = "/" + longName;
    struct {
        const char* cwd;
        const char* argv0;
        std::string want;
    } cases[] = {
        {"/opt/app", "bin/proc", "/opt/app/bin/proc"},
        {"/opt/app", "/usr/local/bin/proc", "/usr/local/bin/proc"},
        {"/opt/app", "", ""},
        {"/opt/app", longName.c_str(), ("/opt/app/" + longName).substr(0, 255)},
        {"/opt/app", longAbs.c_str(), longAbs.substr(0, 255)},
    };
    // An absolute argv0 is taken as it stands, a relative one is joined to the directory with a
    // slash, and an empty one gives an empty path rather than the bare directory.
    for (auto& c : cases) {
        xc8 out[256];
        // With no zero byte beforehand, the string compared below ends in the right place only if
        // sFormPath writes the terminator itself.
        memset(out, 'z', sizeof(out));
        BkStackTrace::sFormPath(c.cwd, c.argv0, out);
        EXPECT_EQ(std::string(out), c.want);
    }

    // The record itself joins the real working directory.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    char a0[] = "bin/proc";
    char* argv[] = {a0, nullptr};
    BkStackTrace t(1, argv);
    EXPECT_EQ(std::string(t.mExecutableFileName), (std::string(cwd) + "/bin/proc").substr(0, 255));

    // argv still holds bin/proc here, so the empty name shows that the count is respected before
    // argv[0] is used.
    BkStackTrace none(0, argv);
    EXPECT_STREQ(none.mExecutableFileName, "");
}
