// Address texts, networks, paths, time stamps, result texts and traces.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <string>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Gen/GenUtil.h"
#include "BkTestUtil.h"

namespace {

// Builds an IPv4 address from text and a port in host order. Zeroing first gives the bytes that
// are not set below a known value.
BkAddr v4(const char* ip, xui16 port)
{
    BkAddr a;
    memset(&a, 0, sizeof(a));
    a.mIn4.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.mIn4.sin_addr);
    a.mIn4.sin_port = htons(port);
    return a;
}

// The port is converted to network order, but scope and flow are stored as given. That is why a
// flow of 0x1234 is expected to print as 0x1234.
BkAddr v6(const char* ip, xui16 port, xui32 scope = 0, xui32 flow = 0)
{
    BkAddr a;
    memset(&a, 0, sizeof(a));
    a.mIn6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip, &a.mIn6.sin6_addr);
    a.mIn6.sin6_port = htons(port);
    a.mIn6.sin6_scope_id = scope;
    a.mIn6.sin6_flowinfo = flow;
    return a;
}

// Formats the bare address without port or scope, using inet_ntop and not the library under test.
// The returned string copies the local buffer, and a family that inet_ntop does not know gives
// "?".
std::string text(BkAddr a)
{
    xc8 b[INET6_ADDRSTRLEN];
    const void* src = a.mFamily == AF_INET ? (const void*)&a.mIn4.sin_addr : (const void*)&a.mIn6.sin6_addr;
    return inet_ntop(a.mFamily, src, b, sizeof(b)) ? b : "?";
}

// Widens g_procMask to the application and library modules for the life of the capture and
// restores it afterwards, so one test's mask does not leak into the next.
class LogAll : public bkt::LogCapture {
public:
    LogAll() : mSavedMask(g_procMask) { g_procMask = MOD_APP | MOD_LIBBK; }
    ~LogAll() { g_procMask = mSavedMask; }

private:
    unsigned int mSavedMask;
};

TEST(BkUtilText, SocketAddresses)
{
    struct {
        BkAddr      a;
        Boolean     all;
        const char* want;
    } rows[] = {
        {v4("10.1.2.3", 5060), uFalse, "10.1.2.3/5060"},
        {v4("10.1.2.3", 5060), uTrue, "2:(a010203)10.1.2.3/5060"},
        {v4("0.0.0.0", 0), uFalse, "0.0.0.0/0"},
        {v6("::1", 0), uFalse, "::1"},
        {v6("::1", 80), uFalse, "::1/80"},
        {v6("fd00::1", 5060, 3, 0x1234), uTrue,
         "INET6:10/Flw:0x1234/fd00::1(fd000000.00000000.00000000.00000001)/P:5060/Scp:3"},
    };
    for (auto& r : rows) {
        // Each row runs twice: a null buffer makes the function return storage of its own, and a
        // given buffer must itself be returned.
        EXPECT_STREQ(bkUtilGetSockAddr(&r.a, r.all, nullptr), r.want);
        xc8 own[BK_UTIL_SOCKADDR_STR_SIZE];
        EXPECT_EQ(bkUtilGetSockAddr(&r.a, r.all, own), own);
        EXPECT_STREQ(own, r.want);
    }
    BkAddr none;
    memset(&none, 0, sizeof(none));
    // A zeroed address and a null pointer both give an empty string and not null, so the result
    // can be printed without a check.
    EXPECT_STREQ(bkUtilGetSockAddr(&none, uTrue, nullptr), "");
    EXPECT_STREQ(bkUtilGetSockAddr(nullptr, uTrue, nullptr), "");
}

TEST(BkUtilText, LongestIPv6FormIsWholeAndShortBuffersCut)
{
    // The longest text the form can take: every field at its widest.
    BkAddr a = v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535, 0x80000000u, 0xffffffffu);
    // The scope prints as a signed number, so 0x80000000 becomes -2147483648, 11 characters
    // against 10 for the largest unsigned value. The whole text is 124 characters long.
    std::string want =
        "INET6:10/Flw:0xffffffff/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
        "(ffffffff.ffffffff.ffffffff.ffffffff)/P:65535/Scp:-2147483648";
    ASSERT_GT(want.size(), 110u);
    // Strictly less, because the terminator needs a byte as well.
    ASSERT_LT(want.size(), BK_UTIL_SOCKADDR_STR_SIZE);
    EXPECT_EQ(bkUtilGetSockAddr(&a, uTrue, nullptr), want);
    // A heap block of exactly the documented size lets a memory checker notice a write past its
    // end.
    xc8* heap = static_cast<xc8*>(malloc(BK_UTIL_SOCKADDR_STR_SIZE));
    EXPECT_EQ(bkUtilGetSockAddr(&a, uTrue, heap), want);
    free(heap);

    xc8 small[12];
    memset(small, 'x', sizeof(small));
    // A size of 10 leaves nine characters and the terminator, and "INET6:10/" is just nine. The
    // byte at index 10 must still hold its fill, which shows that the size passed in is respected.
    EXPECT_STREQ(bkUtilGetSockAddr(&a, uTrue, small, 10), "INET6:10/");
    EXPECT_EQ(small[10], 'x');
    BkAddr b = v4("10.1.2.3", 5060);
    EXPECT_STREQ(bkUtilGetSockAddr(&b, uFalse, small, 5), "10.1");
}

TEST(BkUtilText, UnixPaths)
{
    sockaddr_un un;
    // The fill makes sure that the terminator found at index 107 was written by the call and was
    // not there before.
    memset(&un, 0xAB, sizeof(un));
    // sun_path has 108 bytes, so 107 characters is the longest path that leaves room for the
    // terminator.
    std::string longest(107, 'p');
    un.sun_family = AF_UNIX;
    ASSERT_EQ(bkUtilSetAddrUn((xc8*)longest.c_str(), &un), bkRtn_SUCCESS);
    EXPECT_EQ(un.sun_path[107], '\0');
    EXPECT_EQ(bkUtilGetSockAddrUn(&un, uFalse, nullptr), longest);
    EXPECT_EQ(bkUtilGetSockAddrUn(&un, uTrue, nullptr), "1:" + longest);
    xc8 cut[8];
    // Eight bytes hold the two characters of "1:", five of the path and the terminator.
    EXPECT_STREQ(bkUtilGetSockAddrUn(&un, uTrue, cut, sizeof(cut)), "1:ppppp");

    // Too long for sun_path with its terminator: refused, nothing written.
    sockaddr_un before = un;
    // 108 is the first length that no longer fits. The comparison with the saved copy shows that a
    // refused path leaves the whole structure as it was.
    for (size_t len : {108u, 200u}) {
        LogAll log;
        std::string p(len, 'q');
        EXPECT_EQ(bkUtilSetAddrUn((xc8*)p.c_str(), &un), bkRtn_BADARG) << len;
        EXPECT_EQ(memcmp(&un, &before, sizeof(un)), 0);
    }
    // A path field without terminator still prints within its 108 bytes.
    memset(un.sun_path, 'z', sizeof(un.sun_path));
    EXPECT_EQ(strlen(bkUtilGetSockAddrUn(&un, uFalse, nullptr)), 108u);

    xc8 shortPath[] = "/tmp/x.sock";
    ASSERT_EQ(bkUtilSetAddrUn(shortPath, &un), bkRtn_SUCCESS);
    EXPECT_STREQ(un.sun_path, shortPath);
    // The field was full of 'z' just before, so a zero in the last byte shows that the call wrote
    // beyond the end of the short path.
    EXPECT_EQ(un.sun_path[107], '\0');
    LogAll log;
    EXPECT_EQ(bkUtilSetAddrUn(nullptr, &un), bkRtn_BADARG);
    EXPECT_TRUE(log.has("Invalid NULL Input for bkUtilSetAddrUn()"));
}

TEST(BkUtilNet, Networks)
{
    BkAddr a4 = v4("10.1.2.5", 5060);
    BkAddr a6 = v6("fd00:1:2:3:4:5:6:7", 5060);
    struct {
        const char* what;
        BkAddr*     a;
        int         prefix;        // -1: use the mask
        const char* mask;
        bool        ok;
        const char* want;
    } rows[] = {
        {"/17", &a4, 17, nullptr, true, "10.1.0.0"},
        {"/24", &a4, 24, nullptr, true, "10.1.2.0"},
        {"/32", &a4, 32, nullptr, true, "10.1.2.5"},
        {"/0", &a4, 0, nullptr, true, "0.0.0.0"},
        {"/33", &a4, 33, nullptr, false, nullptr},
        {"mask text", &a4, -1, "255.255.128.0", true, "10.1.0.0"},
        {"bad mask text", &a4, -1, "no mask", true, "0.0.0.0"},
        {"v6 /64", &a6, 64, nullptr, true, "fd00:1:2:3::"},
        {"v6 /52", &a6, 52, nullptr, true, "fd00:1:2::"},
        {"v6 /128", &a6, 128, nullptr, true, "fd00:1:2:3:4:5:6:7"},
        {"v6 /129", &a6, 129, nullptr, false, nullptr},
        {"v6 mask text", &a6, -1, "ffff:ffff::", true, "fd00:1::"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        LogAll log;
        BkAddr nw;
        // The fill proves that the host bits and the port in the result were cleared by the call.
        memset(&nw, 0xAB, sizeof(nw));
        // The casts choose the overload: an unsigned number is a prefix length and a character
        // pointer is a mask text.
        Boolean ok = r.prefix >= 0 ? bkUtilGetNetwork(r.a, (xui32)r.prefix, &nw)
                                   : bkUtilGetNetwork(r.a, (xc8*)r.mask, &nw);
        EXPECT_EQ(ok == uTrue, r.ok);
        if (!r.ok) {
            EXPECT_TRUE(log.has("invalid prefix length")) << log.text();
            continue;
        }
        EXPECT_EQ(nw.mFamily, r.a->mFamily);
        // The inputs carry port 5060, but a network has no port.
        EXPECT_EQ(nw.mGetPort(), 0);
        EXPECT_EQ(text(nw), r.want);
    }
    BkAddr mask = v4("255.255.128.0", 0);
    BkAddr nw;
    // The third overload takes the mask as an address and must agree with the row that gives the
    // same mask as text.
    ASSERT_EQ(bkUtilGetNetwork(&a4, &mask, &nw), uTrue);
    EXPECT_EQ(text(nw), "10.1.0.0");
    EXPECT_EQ(bkUtilGetNetwork(&a4, 24u, nullptr), uFalse);
    BkAddr none;
    memset(&none, 0, sizeof(none));
    LogAll log;
    // A zeroed address has family 0, which has no network to compute and is refused with a log
    // line.
    EXPECT_EQ(bkUtilGetNetwork(&none, 8u, &nw), uFalse);
    EXPECT_TRUE(log.has("Not Support Family(0)"));
}

TEST(BkUtilNet, NamesAndModes)
{
    BkAddr a;
    memset(&a, 0xAB, sizeof(a));
    xc8 lit[] = "10.1.2.3";
    ASSERT_EQ(bkUtilSetAddrFromHostName(bkIPvModeAll, lit, &a, 5060), bkRtn_SUCCESS);
    EXPECT_EQ(a.mFamily, AF_INET);
    const xuc8* port = reinterpret_cast<const xuc8*>(&a.mIn4.sin_port);
    // 5060 is 0x13C4. Reading the bytes one by one checks the network order, high byte first,
    // whatever the order of the host.
    EXPECT_EQ(port[0], 0x13);
    EXPECT_EQ(port[1], 0xC4);
    // Without a name the result is the wildcard address of the mode. The variable still holds the
    // fill and the earlier IPv4 address, so the zero scope also shows that old content was
    // cleared.
    ASSERT_EQ(bkUtilSetAddrFromHostName(bkIPvModeV6, nullptr, &a, 1), bkRtn_SUCCESS);
    EXPECT_EQ(a.mFamily, AF_INET6);
    EXPECT_EQ(text(a), "::");
    EXPECT_EQ(a.mIn6.sin6_scope_id, 0u);

    struct {
        const char* ip;
        BkIPvMode   mode;
        const char* addr;
    } rows[] = {{"10.1.2.3", bkIPvModeV4, "10.1.2.3"}, {"::1", bkIPvModeV6, "::1"}};
    for (auto& r : rows) {
        // The start value is no mode that a row expects, so a call that leaves m unset is caught.
        BkIPvMode m = bkIPvModeMax;
        BkAddr    got;
        memset(&got, 0, sizeof(got));
        ASSERT_EQ(bkUtilGetIPvMode((xc8*)r.ip, &m, &got), bkRtn_SUCCESS) << r.ip;
        EXPECT_EQ(m, r.mode);
        EXPECT_EQ(text(got), r.addr);
        // The address is optional: with null the mode alone is looked up.
        EXPECT_EQ(bkUtilGetIPvMode((xc8*)r.ip, &m, nullptr), bkRtn_SUCCESS);
    }
    // localhost: one IPv4 answer, or an IPv6 and an IPv4 answer.
    BkIPvMode m = bkIPvModeMax;
    BkAddr    got;
    xc8       lh[] = "localhost";
    ASSERT_EQ(bkUtilGetIPvMode(lh, &m, &got), bkRtn_SUCCESS);
    // The resolver of the host decides which answers localhost has. When both families answer, the
    // IPv6 address is the one expected.
    if (m == bkIPvModeAll)
        EXPECT_EQ(text(got), "::1");
    else
        EXPECT_EQ(text(got), "127.0.0.1");
    EXPECT_EQ(bkUtilGetIPvMode(nullptr, &m, &got), bkRtn_BADARG);

    xui32 ip6[4];
    inet_pton(AF_INET6, "fd00::9", ip6);
    xui32 ip4;
    inet_pton(AF_INET, "10.9.8.7", &ip4);
    xc8 buf[INET6_ADDRSTRLEN];
    ASSERT_EQ(bkUtilInetNtop(bkIPvModeV6, ip6, buf, sizeof(buf)), bkRtn_SUCCESS);
    EXPECT_STREQ(buf, "fd00::9");
    ASSERT_EQ(bkUtilInetNtop(bkIPvModeV4, &ip4, buf, sizeof(buf)), bkRtn_SUCCESS);
    EXPECT_STREQ(buf, "10.9.8.7");
    // bkIPvModeAll does not say which family the raw bytes belong to, so it is refused as a value.
    EXPECT_EQ(bkUtilInetNtop(bkIPvModeAll, &ip4, buf, sizeof(buf)), bkRtn_BADVAL);
    EXPECT_EQ(bkUtilInetNtop(bkIPvModeV4, &ip4, buf, 4), bkRtn_BADARG);

    // Interface lookups never fail.
    BkAddr four = v4("127.0.0.1", 0);
    // 0 stands for no index here, both for an IPv4 address and for null.
    EXPECT_EQ(bkUtilGetIfIndex(&four), 0);
    EXPECT_EQ(bkUtilGetIfIndex(nullptr), 0);
    EXPECT_EQ(bkUtilGetIfIndexByPeerAddr(&four), 0);
    LogAll log;
    EXPECT_EQ(bkUtilGetIfIndexByPeerAddr(nullptr), 0);
    EXPECT_TRUE(log.has("pAddr is NULL"));
}

TEST(BkUtilTime, SubtractInPlaceAndUtcStamp)
{
    // The first two rows borrow one second: 1200000 less 700000 leaves 500000. The third has more
    // than a second in its microseconds: 4 seconds less 3000000 microseconds is 1 second, so a
    // single borrow would not do.
    struct {
        timeval a, b, diff;
    } rows[] = {
        {{1, 200000}, {0, 700000}, {0, 500000}},
        {{2, 0}, {0, 1}, {1, 999999}},
        {{5, 100}, {1, 3000100}, {1, 0}},
    };
    for (auto& r : rows) {
        timeval  x = r.a;
        timeval& ref = (x -= r.b);
        // The operator must return the left operand itself, not a copy.
        EXPECT_EQ(&ref, &x);
        EXPECT_EQ(x.tv_sec, r.diff.tv_sec);
        EXPECT_EQ(x.tv_usec, r.diff.tv_usec);
    }

    const char* old = getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. After this, old serves just to
    // tell whether TZ was set.
    std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new zone. The stamp is in local time, so the expected text
    // holds in UTC alone.
    tzset();
    timeval t{1709802303, 42};   // 2024-03-07 09:05:03 UTC
    xc8     buf[32];
    ASSERT_EQ(bkUtilGetTimeStr(buf, &t, uFalse), bkRtn_SUCCESS);
    // The microseconds are padded to six digits, so 42 becomes 000042. The uTrue form below puts
    // month and day in front.
    EXPECT_STREQ(buf, "090503_000042");
    ASSERT_EQ(bkUtilGetTimeStr(buf, &t, uTrue), bkRtn_SUCCESS);
    EXPECT_STREQ(buf, "0307_090503_000042");
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(BkUtilText, ResultTextsAndVersions)
{
    // Codes 0 to 7 have texts of their own. 8 and -1 lie just outside on either side and must give
    // the fallback text.
    struct {
        int         rtn;
        const char* text;
    } rows[] = {{0, "SUCCESS"},          {1, "INVALID ARGUMENT"},      {2, "INVALID VALUE"},
                {3, "EXCEED RESOURCE LIMIT"}, {4, "INVALID STATE"}, {5, "FAILED SYSTEM CALL"},
                {6, "NO APPLICATION"},   {7, "NOT BE ALLOCATED"},      {8, "UNKNWON RTN"},
                {-1, "UNKNWON RTN"}};
    for (auto& r : rows)
        EXPECT_STREQ(bkUtilRtn2Str((BkRtn)r.rtn), r.text) << r.rtn;

    using VerFn = void (*)(char*, char*, char*);
    for (VerFn fn : {libBkVer, libBk_LDVer}) {
        // The sizes are exact: both sentences have 27 characters and the time text has 19, each
        // plus a terminator.
        char rel[28], ver[28], tim[20];
        fn(rel, ver, tim);
        EXPECT_STREQ(rel, "this release is for testing");
        EXPECT_STREQ(ver, "this version is for testing");
        EXPECT_STREQ(tim, "Apr  9 202117:09:34");
    }

    xc8 bytes[] = {1, 2, 3, 4, 5};
    // The first dump is copied into a string before the second call, so the comparison is sound
    // even if both functions should use the same storage.
    std::string gen = genUtilGetHexDump(bytes, 5, uTrue);
    EXPECT_EQ(bkUtilGetHexDump(bytes, 5, uTrue), gen);
}

TEST(BkUtilTrace, DurationChecksReportEveryCount)
{
    LogAll log;
    xc8 name[] = "decode";
    // A reference to the static slot that the calls below change through id 7. The counts start
    // from zero, so no earlier test in the process may have used this id.
    BkUtilDurBase& d = BkUtilDur::sDurArray[7];
    for (int i = 0; i < 201; i++) {
        BkUtilDur::sSet(7);
        BkUtilDur::sGetDiff(7);
        // Each report is a line of its own: a new interval.
        uLogSiteRestart();
        // With an interval of 100, the 201 calls report at the counts 0, 100 and 200, which makes
        // three lines. The count goes up on each call, so it ends at 201.
        BkUtilDur::sDoCheck(7, 100, name);
    }
    EXPECT_EQ(d.mCount, 201u);
    EXPECT_EQ(log.count("===== [decode              ](cnt:"), 3);
    EXPECT_TRUE(log.has("(cnt:000000)"));
    EXPECT_TRUE(log.has("(cnt:000100)"));
    EXPECT_TRUE(log.has("(cnt:000200)"));
    // The last report cleared the difference; the sum keeps growing.
    EXPECT_TRUE(d.mDiffTime.tv_sec == 0 && d.mDiffTime.tv_usec == 0);
    EXPECT_GE(d.mSumTime.tv_sec * 1000000L + d.mSumTime.tv_usec, 0L);

    log.clear();
    // Four calls with a bad argument: two with an id out of range for sSet and sGetDiff, one with
    // such an id for the check and one with an interval of 0. None may touch slot 7 or print a
    // report.
    BkUtilDur::sDoCheck(20, 100, name);
    BkUtilDur::sDoCheck(7, 0, name);
    BkUtilDur::sSet(99);
    BkUtilDur::sGetDiff(99);
    EXPECT_EQ(d.mCount, 201u);
    EXPECT_EQ(log.count("===== ["), 0);
    EXPECT_TRUE(log.has("invalid id(20)"));
    EXPECT_TRUE(log.has("invalid cntNum(0)"));

    // Called directly, the slot prints one line at once, without regard to an interval.
    d.mPrint(name);
    EXPECT_EQ(log.count("===== [decode"), 1);
}

TEST(BkUtilTrace, MemoryTraceWritesBothLines)
{
    LogAll log;
    // pmap writes to standard output: keep it out of the test report.
    fflush(stdout);
    // Keeps the real standard output under a second descriptor. The flush before it matters, since
    // text still buffered would otherwise end up in /dev/null.
    int savedOut = dup(1);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    xc8 f[] = "here.cpp";
    bkChkMemoryPrint(f, 12);
    EXPECT_TRUE(log.has("FILE(here.cpp) LN(12) sbrk(0) vale is 0x"));
    // Both lines of one call carry the same file and line, hence two matches.
    EXPECT_EQ(log.count("FILE(here.cpp) LN(12)"), 2);
    xc8 b[] = "ZOVE";
    bkChkMemoryPrint_blk(b, getpid());
    // Text buffered during the calls must leave while descriptor 1 still points to /dev/null.
    // Flushed after the dup2, it would show up in the test report.
    fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
    close(devNull);
    EXPECT_EQ(log.count("blk(ZOVE) pid("), 2);
}

// pmap runs without a shell and its report is filtered here: a stand-in
// pmap first on the path is all that runs (no grep there, no pipeline).
TEST(BkUtilTrace, MemoryTraceRunsPmapWithoutAShell)
{
    char dir[] = "/tmp/bkpmapXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string tool = std::string(dir) + "/pmap";
    {
        std::ofstream f(tool);
        f << "#!/bin/sh\necho \"args $*\"\necho \"0001 8 8 anon one\"\necho \"0002 4 4 libc.so\"\n"
             "echo \"0003 8 8 anon two\"\n";
    }
    ASSERT_EQ(chmod(tool.c_str(), 0700), 0);
    const char* oldPath = getenv("PATH");
    std::string saved = oldPath != nullptr ? oldPath : "";
    // The path holds nothing but the new directory. The script still runs because its interpreter
    // has an absolute path and echo is built into the shell.
    setenv("PATH", dir, 1);
    char out[] = "/tmp/bkpmapoutXXXXXX";
    int  o = mkstemp(out);
    ASSERT_GE(o, 0);
    fflush(stdout);
    int savedOut = dup(1);
    // Descriptor 1 now points to the file, so what a child process writes is collected as well as
    // the output of this process.
    dup2(o, 1);
    xc8 b[] = "ZOVE";
    bkChkMemoryPrint_blk(b, 4242);
    fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
    close(o);
    // The old path is restored before the result is checked, so a failed expectation cannot leave
    // later tests without their tools.
    setenv("PATH", saved.c_str(), 1);
    std::ifstream in(out);
    std::string   text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An exact comparison: it fixes which lines are kept, their order and that nothing else is
    // printed.
    EXPECT_EQ(text, "0001 8 8 anon one\n0003 8 8 anon two\n");
    unlink(out);
    unlink(tool.c_str());
    rmdir(dir);
}

} // namespace
