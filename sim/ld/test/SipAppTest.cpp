// Real SIP through the distributor stand-in into the stack and back: texts
// injected by ld-sim, and SIPp as the UE and as the S-CSCF, over UDP and
// TCP.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include "SipAppNode.h"

namespace {

// Tests that do without SIPp run without it.
class SipApp : public sipnode::SippTest<::testing::Test, false> {
protected:
    void needSipp()
    {
        if (sipp.empty())
            GTEST_SKIP() << "sipp is not installed (scripts/deps.sh installs sip-tester)";
    }

    static std::string scenario(const char* name) { return std::string(SIPP_SCENARIO_DIR) + "/" + name; }

    // SIPp as a UE against the distributor's SIP port, run to its end: its
    // exit status (0: every call went as the scenario says).
    int ue(const char* sc, const char* transport, int calls, std::string* screen = nullptr)
    {
        return runSipp({"127.0.0.1:" + std::to_string(sipnode::kSipPort), "-sf", scenario(sc), "-t", transport, "-m",
                        std::to_string(calls)},
                       screen);
    }

    int runSipp(std::vector<std::string> args, std::string* screen = nullptr, simproc::Proc* p = nullptr)
    {
        simproc::Proc own;
        simproc::Proc& s = p != nullptr ? *p : own;
        if (p == nullptr && !start(s, args))
            return -1;
        int rc = s.wait(30000);
        if (rc < 0)
            s.stop(SIGKILL);
        std::string all;
        for (auto& l : s.lines)
            all += l + "\n";
        if (screen != nullptr)
            *screen = all;
        if (rc != 0)
            printf("sipp %d:\n%s", rc, all.c_str());
        return rc;
    }

    bool start(simproc::Proc& s, std::vector<std::string> args)
    {
        args.insert(args.begin(), sipp);
        for (const char* a : {"-i", "127.0.0.1", "-nostdin", "-timeout", "20s", "-timeout_error", "-trace_err"})
            args.push_back(a);
        args.push_back("-error_file");
        args.push_back(node.dir + "/sipp-errors.log");
        return s.start(args);
    }

    // SIPp as the S-CSCF on 127.0.0.1:5999, listening once this returns.
    bool scscf(simproc::Proc& s, const char* sc, const char* transport)
    {
        if (!start(s, {"-sf", scenario(sc), "-t", transport, "-p", "5999", "-m", "1"}))
            return false;
        int  type = transport[0] == 'u' ? SOCK_DGRAM : SOCK_STREAM;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(sipnode::kWaitMs);
        while (!sipnode::portTaken(5999, type)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            usleep(10000);
        }
        return true;
    }

    // The app's "sent trs=N" line for the command; "" when none came.
    std::string sendFromApp(const std::string& cmd)
    {
        size_t      m = node.app.mark();
        std::string line;
        node.app.send(cmd);
        if (!node.app.waitFor("sent trs=", sipnode::kWaitMs, m))
            return "";
        line = node.app.find("sent trs=", m);
        return line.substr(5, line.find(' ', 5) - 5);
    }

    // Milliseconds of ld-sim's lines from index from holding piece.
    std::vector<long> ldTimes(const std::string& piece, size_t from)
    {
        std::vector<long> t;
        node.ld.pump();
        for (size_t i = from; i < node.ld.lines.size(); i++)
            if (node.ld.lines[i].find(piece) != std::string::npos)
                t.push_back(atol(node.ld.lines[i].c_str()));
        return t;
    }
};

const std::string kRegister = "REGISTER sip:ims.test SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinj1\r\n"
                              "Max-Forwards: 70\r\n"
                              "From: <sip:ue@ims.test>;tag=i1\r\nTo: <sip:ue@ims.test>\r\n"
                              "Call-ID: inj1@test\r\nCSeq: 1 REGISTER\r\n"
                              "Contact: <sip:ue@127.0.0.1:5070>\r\nContent-Length: 0\r\n\r\n";

// Four body bytes where the header announces ten.
const std::string kShortBody = "REGISTER sip:ims.test SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinj3\r\n"
                               "Max-Forwards: 70\r\n"
                               "From: <sip:ue@ims.test>;tag=i3\r\nTo: <sip:ue@ims.test>\r\n"
                               "Call-ID: inj3@test\r\nCSeq: 1 REGISTER\r\nContent-Length: 10\r\n\r\nabcd";

// The UE's end of what the distributor sends to a loopback port.
class UeSocket {
public:
    ~UeSocket()
    {
        if (fd >= 0)
            close(fd);
    }
    bool open(xui16 port)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd >= 0 && bind(fd, (sockaddr*)&a, sizeof(a)) == 0;
    }
    // The next datagram, "" when none comes within ms.
    std::string next(int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return "";
        std::string buf(70000, '\0');
        ssize_t     n = recv(fd, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? (size_t)n : 0);
        return buf;
    }

private:
    int fd = -1;
};

std::string tortureText(const char* name)
{
    std::ifstream f(std::string(SIP_TORTURE_DIR) + "/" + name + ".dat", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A REGISTER like kRegister with its own branch and Call-ID, the top Via's
// transport, lines after Max-Forwards and a body after the header section.
std::string registerWith(int n, const std::string& transport, const std::string& lines, const std::string& body = "")
{
    std::string b = "z9hG4bKreq" + std::to_string(n);
    return "REGISTER sip:ims.test SIP/2.0\r\nVia: SIP/2.0/" + transport + " 127.0.0.1:5070;branch=" + b +
           "\r\nMax-Forwards: 70\r\n" + lines + "From: <sip:ue@ims.test>;tag=r" + std::to_string(n) +
           "\r\nTo: <sip:ue@ims.test>\r\nCall-ID: " + b + "@test\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n" +
           body;
}

// The same request with method FOO.
std::string asFoo(std::string text)
{
    text.replace(0, 8, "FOO");
    text.replace(text.find("CSeq: 1 REGISTER"), 16, "CSeq: 1 FOO");
    return text;
}

// --- Texts injected through the distributor ------------------------------------------------

TEST_F(SipApp, InjectedRegisterIsAnsweredAndOtherMethodsRefusedByTheStack)
{
    ASSERT_TRUE(node.start());
    struct Case {
        std::string text;
        std::string appLine;  // "" when the application must not see it
        std::string answer;
    } cases[] = {
        {kRegister, "recv trs=", "line=SIP/2.0 200 OK"},
        {"FOO sip:ims.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinj2\r\nMax-Forwards: 70\r\n"
         "From: <sip:ue@ims.test>;tag=i2\r\nTo: <sip:ims.test>\r\nCall-ID: inj2@test\r\nCSeq: 1 FOO\r\n"
         "Content-Length: 0\r\n\r\n",
         "", "line=SIP/2.0 501 Not Implemented"},
        // A datagram's body falls short of its Content-Length, checked or not.
        {kShortBody, "", "line=SIP/2.0 400 Bad Request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, c.text.find('\r')));
        size_t la = node.app.mark(), ll = node.ld.mark();
        node.ld.send("inject " + node.file("in.sip", c.text) + " udp 127.0.0.1:5070");
        EXPECT_TRUE(node.ld.waitFor("prot=UDP from=127.0.0.1:15060 to=127.0.0.1:5070 " + c.answer, sipnode::kWaitMs, ll));
        EXPECT_EQ(node.ld.count("type=20", ll), 1);
        if (!c.appLine.empty())
            EXPECT_EQ(node.app.count(c.appLine, la), 1);
        else
            EXPECT_EQ(node.app.count("recv trs=", la), 0);
    }
}

// By default the application counts what it handles once a second instead
// of a line per message on its output and in its log; "verbose on" brings
// both back.
TEST_F(SipApp, QuietApplicationCountsInsteadOfALinePerMessage)
{
    node.appVerbose = false;
    ASSERT_TRUE(node.start());
    // Each a transaction of its own.
    auto inject = [this](int i) {
        std::string text = kRegister;
        text.replace(text.find("inj1"), 4, "q" + std::to_string(i));
        text.replace(text.find("inj1"), 4, "q" + std::to_string(i));
        node.ld.send("inject " + node.file("q" + std::to_string(i) + ".sip", text) + " udp 127.0.0.1:5070");
    };
    size_t ll = node.ld.mark();
    inject(1);
    inject(2);
    EXPECT_TRUE(node.app.waitFor("stats requests=2 responses=0 answered=2 out=2 drop=0", 20000));
    // ld-sim prints the second answer on its own time.
    EXPECT_TRUE(node.ld.waitFor("line=SIP/2.0 200 OK", sipnode::kWaitMs, ll, 2));
    EXPECT_EQ(node.ld.count("line=SIP/2.0 200 OK", ll), 2);
    EXPECT_EQ(node.app.count("recv trs="), 0);
    std::ifstream log(node.dir + "/sip-test-app.log");
    std::string   text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("RECV"), std::string::npos) << text;

    node.app.send("verbose on");
    ASSERT_TRUE(node.app.waitFor("ok verbose on", 20000));
    inject(3);
    EXPECT_TRUE(node.app.waitFor("recv trs=", 20000));
    EXPECT_TRUE(node.app.waitFor("stats requests=3 ", 20000));
}

// --- The application ends what it answered ---------------------------------------------------

// A burst three times the table it was built for is answered, and every
// transaction goes once its timer J has run: the table serves again.
TEST_F(SipApp, AnsweredTransactionsAreFreedByTheStacksTimers)
{
    // One request a second: a table of 33 transactions.
    ASSERT_TRUE(node.start({"--capacity", "1"}));
    node.app.send("trs");
    ASSERT_TRUE(node.app.waitFor("trs max=33 held=0 keys=0", 10000));
    node.app.send("timers 500 4000 500 32000 1000");
    ASSERT_TRUE(node.app.waitFor("ok timers", 10000));
    auto burst = [&](int from, int n) {
        size_t ll = node.ld.mark();
        for (int i = from; i < from + n; i++) {
            std::string t = kRegister, tag = "b";
            tag += std::to_string(i);
            t.replace(t.find("z9hG4bKinj1"), 11, "z9hG4bK" + tag);
            t.replace(t.find("inj1@test"), 9, tag + "@test");
            node.ld.send("inject " + node.file(tag + ".sip", t) + " udp 127.0.0.1:5070");
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (node.ld.count("line=SIP/2.0 200 OK", ll) < n && std::chrono::steady_clock::now() < end)
            usleep(50000);
        EXPECT_EQ(node.ld.count("line=SIP/2.0 200 OK", ll), n);
    };
    // The held count falls to 0 once every timer J has run (1 s each).
    auto drained = [&]() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            size_t la = node.app.mark();
            node.app.send("trs");
            if (node.app.waitFor("trs max=", 10000, la) && node.app.count(" held=0 keys=0", la) == 1)
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            usleep(200000);
        }
    };
    burst(0, 100);
    EXPECT_TRUE(drained());
    burst(100, 50);
    EXPECT_TRUE(drained());
    EXPECT_EQ(node.app.count("fail:"), 0);
}

// A comma inside a comment or a quoted string does not split the
// User-Agent the application reads.
TEST_F(SipApp, UserAgentReachesTheApplicationCutOnlyBetweenItsProducts)
{
    ASSERT_TRUE(node.start());
    std::string text = kRegister;
    text.insert(text.find("Content-Length"), "User-Agent: Foo/1.0 (bar, (baz, q)), Qux/2 \"x, (y\"\r\n");
    size_t la = node.app.mark(), ll = node.ld.mark();
    node.ld.send("inject " + node.file("ua.sip", text) + " udp 127.0.0.1:5070");
    EXPECT_TRUE(node.ld.waitFor("line=SIP/2.0 200 OK", sipnode::kWaitMs, ll));
    EXPECT_TRUE(node.app.waitFor("user-agent[0] [Foo/1.0 (bar, (baz, q))]", sipnode::kWaitMs, la));
    EXPECT_TRUE(node.app.waitFor("user-agent[1] [Qux/2 \"x, (y\"]", sipnode::kWaitMs, la));
    EXPECT_EQ(node.app.count("user-agent[", la), 2);
}

// What the stack could not take before: another transport in the top Via,
// a datagram with more than its message, and requests its records or store
// cannot hold, which get the stack's own answer. Every answer reaching the
// UE carries a To tag, the application's 200 included.
TEST_F(SipApp, InjectedRequestsAtTheStacksLimitsGetTaggedAnswers)
{
    ASSERT_TRUE(node.start());
    // Answers go where the top Via says: dblreq's names no port.
    UeSocket ue, ue5060;
    ASSERT_TRUE(ue.open(5070));
    ASSERT_TRUE(ue5060.open(5060));
    std::string vias, ext, moreExt;
    for (int i = 0; i < 32; i++)
        vias += "Via: SIP/2.0/UDP 10.9.9." + std::to_string(i) + ";branch=z9hG4bKv" + std::to_string(i) + "\r\n";
    for (int i = 0; i < 300; i++)
        ext += "X-E" + std::to_string(i) + ": v\r\n";
    // A header section longer than any text the stack sends.
    for (int i = 0; i < 2000; i++)
        moreExt += "X-E" + std::to_string(i) + ": v\r\n";
    struct Case {
        const char* name;
        std::string text;
        bool        toApp;
        std::string answer;
    } cases[] = {
        {"WS", registerWith(1, "WS", ""), true, "SIP/2.0 200 OK"},
        {"TLS-SCTP", registerWith(2, "TLS-SCTP", ""), true, "SIP/2.0 200 OK"},
        {"dblreq", tortureText("dblreq"), true, "SIP/2.0 200 OK"},
        {"bytes past the body", registerWith(3, "UDP", "", "INVITE sip:x SIP/2.0\r\n\r\n"), true, "SIP/2.0 200 OK"},
        // The stack's own 501: the application takes only REGISTER.
        {"no user takes it", asFoo(registerWith(6, "UDP", "")), false, "SIP/2.0 501 Not Implemented"},
        {"intmeth", tortureText("intmeth"), false, "SIP/2.0 501 Not Implemented"},
        {"33 Via", registerWith(4, "UDP", vias), false, "SIP/2.0 500 More Than 32 Via Values"},
        {"300 extension headers", registerWith(5, "UDP", ext), true, "SIP/2.0 200 OK"},
        {"2,000 extension headers", registerWith(7, "UDP", moreExt), false, "SIP/2.0 513 Message Too Large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t la = node.app.mark(), ll = node.ld.mark();
        node.ld.send("inject " + node.file("in.sip", c.text) + " udp 127.0.0.1:5070");
        EXPECT_TRUE(node.ld.waitFor("line=" + c.answer, sipnode::kWaitMs, ll));
        std::string got = (c.name == std::string("dblreq") ? ue5060 : ue).next(sipnode::kWaitMs);
        EXPECT_EQ(got.substr(0, got.find("\r\n")), c.answer);
        size_t to = got.find("\r\nTo: ");
        EXPECT_TRUE(to != std::string::npos &&
                    got.substr(to, got.find("\r\n", to + 2) - to).find(";tag=") != std::string::npos)
            << got;
        EXPECT_EQ(node.app.count("recv trs=", la), c.toApp ? 1 : 0);
        EXPECT_EQ(node.ld.count("type=20", ll), 1);
    }
}

TEST_F(SipApp, ContentLengthCheckedWhenAskedFor)
{
    ASSERT_TRUE(node.start({"--cl"}));
    size_t la = node.app.mark(), ll = node.ld.mark();
    node.ld.send("inject " + node.file("in.sip", kShortBody) + " udp 127.0.0.1:5070");
    EXPECT_TRUE(node.ld.waitFor("to=127.0.0.1:5070 line=SIP/2.0 400 Bad Request", sipnode::kWaitMs, ll));
    EXPECT_EQ(node.ld.count("type=20", ll), 1);
    EXPECT_EQ(node.app.count("recv trs=", la), 0);
}

TEST_F(SipApp, NothingLeavesWhileTheDistributorIsOutOfService)
{
    ASSERT_TRUE(node.start());
    // Unanswered announcements keep the renewed hub out of service.
    node.ld.send("answer off");
    ASSERT_TRUE(node.ld.waitFor("ok answer off", sipnode::kWaitMs));
    // An answer to an announcement brings the client back in service on any
    // link. Answers sent before "answer off" may still wait in the app's
    // sockets: a frame behind them on each link, seen by the app, shows they
    // were read.
    size_t la = node.app.mark();
    const char* links[] = {"hub", "inst 0", "inst 1"};
    for (int i = 0; i < 3; i++) {
        // A watchdog's frame with the type byte made 16, 17, 18.
        std::string hex = "536c64433200010215000000000000000000000000000100";
        hex.replace(16, 2, i == 0 ? "10" : i == 1 ? "11" : "12");
        node.ld.send(std::string("raw ") + links[i] + " " + hex);
    }
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(node.app.waitFor("ld type " + std::to_string(16 + i) + " ignored", sipnode::kWaitMs, la));
    la = node.app.mark();
    node.ld.send("drop hub");
    ASSERT_TRUE(node.app.waitFor("sldc out of service", sipnode::kWaitMs, la));
    size_t ll = node.ld.mark();
    node.app.send("send OPTIONS sip:scscf@127.0.0.1 127.0.0.1:5999 udp");
    EXPECT_TRUE(node.app.waitFor("out drop: not in service udp OPTIONS sip:scscf@127.0.0.1 SIP/2.0", sipnode::kWaitMs, la));
    EXPECT_EQ(node.ld.count("type=20", ll), 0);

    node.ld.send("answer on");
    node.ld.send("drop hub");
    EXPECT_TRUE(node.app.waitFor("sldc in service", sipnode::kWaitMs, la));
}

// --- SIPp as the UE --------------------------------------------------------------------------

TEST_F(SipApp, UeRegistersAndGetsTheStacksOwnRefusals)
{
    needSipp();
    ASSERT_TRUE(node.start());
    for (const char* t : {"u1", "t1"}) {
        SCOPED_TRACE(t);
        std::string prot = t[0] == 'u' ? "UDP" : "TCP";
        size_t      ll = node.ld.mark(), la = node.app.mark();
        std::string screen;
        ASSERT_EQ(ue("register.xml", t, 3, &screen), 0);
        // Each REGISTER went once and was answered once: nothing retransmitted.
        EXPECT_EQ(node.ld.count("in " + prot + " 127.0.0.1:", ll) , 3);
        EXPECT_EQ(node.ld.count("prot=" + prot + " from=127.0.0.1:15060 to=127.0.0.1:", ll), 3);
        EXPECT_EQ(node.ld.count("line=SIP/2.0 200 OK", ll), 3);
        EXPECT_EQ(node.app.count("recv trs=", la), 3);
        EXPECT_NE(screen.find("REGISTER ---------->         3         0"), std::string::npos) << screen;

        // The scenario checks each code and, for 501, the phrase.
        ll = node.ld.mark();
        EXPECT_EQ(ue("ue_refused.xml", t, 1), 0);
        for (const char* a : {"501 Not Implemented", "483 Too Many Hops", "416 Unsupported URI Scheme"})
            EXPECT_GE(node.ld.count(std::string("line=SIP/2.0 ") + a, ll), 1) << a;
        EXPECT_EQ(node.app.count("recv trs=", la), 3);
    }
}

TEST_F(SipApp, MethodOutsideTheAllowListGets405NamingTheList)
{
    needSipp();
    ASSERT_TRUE(node.start({"--allow", "REGISTER"}));
    for (const char* t : {"u1", "t1"}) {
        SCOPED_TRACE(t);
        size_t ll = node.ld.mark();
        EXPECT_EQ(ue("ue_not_allowed.xml", t, 1), 0);
        EXPECT_EQ(node.ld.count("line=SIP/2.0 405 Method Not Allowed", ll), 1);
    }
}

// --- SIPp as the S-CSCF ----------------------------------------------------------------------

TEST_F(SipApp, ScscfAnswerEndsTheClientTransactionItStarted)
{
    needSipp();
    ASSERT_TRUE(node.start());
    for (const char* t : {"u1", "t1"}) {
        SCOPED_TRACE(t);
        simproc::Proc s;
        ASSERT_TRUE(scscf(s, "scscf_answer.xml", t));
        size_t      la = node.app.mark();
        std::string trs = sendFromApp(std::string("send OPTIONS sip:scscf@127.0.0.1 127.0.0.1:5999 ") +
                                      (t[0] == 'u' ? "udp" : "tcp"));
        ASSERT_NE(trs, "");
        EXPECT_TRUE(node.app.waitFor("resp " + trs + " ", sipnode::kWaitMs, la)) << trs;
        EXPECT_NE(node.app.find("resp " + trs + " ", la).find("SIP/2.0 200 OK"), std::string::npos);
        EXPECT_EQ(runSipp({}, nullptr, &s), 0);
        EXPECT_EQ(node.app.count("event ", la), 0);
    }
}

TEST_F(SipApp, SilentScscfGetsSevenCopiesThenTheApplicationATimeOut)
{
    needSipp();
    ASSERT_TRUE(node.start());
    node.app.send("timers 100 400 100 2000");
    ASSERT_TRUE(node.app.waitFor("ok timers", sipnode::kWaitMs));
    simproc::Proc s;
    ASSERT_TRUE(scscf(s, "scscf_silent.xml", "u1"));
    // ld-sim stamps its lines with its own milliseconds: a line it writes
    // before the request is asked for is where the times count from.
    size_t ll = node.ld.mark(), la = node.app.mark();
    node.ld.send("answer on");
    ASSERT_TRUE(node.ld.waitFor("ok answer on", sipnode::kWaitMs, ll));
    long asked = atol(node.ld.find("ok answer on", ll).c_str());
    auto t0 = std::chrono::steady_clock::now();
    std::string trs = sendFromApp("send OPTIONS sip:scscf@127.0.0.1 127.0.0.1:5999 udp");
    ASSERT_NE(trs, "");
    ASSERT_TRUE(node.app.waitFor("event TimeOut " + trs + " ", sipnode::kWaitMs, la));
    // Seen after it happened: never less than the time it took.
    auto timedOut = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // A request sent now passes ld-sim behind every copy sent before the
    // timeout, however late ld-sim reads them.
    ASSERT_NE(sendFromApp("send OPTIONS sip:behind@127.0.0.1 127.0.0.1:5998 udp"), "");
    ASSERT_TRUE(node.ld.waitFor("line=OPTIONS sip:behind@127.0.0.1", sipnode::kWaitMs, ll));
    std::vector<long> at = ldTimes("to=127.0.0.1:5999 line=OPTIONS sip:scscf@127.0.0.1", ll);
    ASSERT_EQ(at.size(), 7u);
    // A loaded host holds copies back, the wheel never sends one early: each
    // comes no sooner than its due time after the request was asked for,
    // less one slot of the 100 ms wheel, and the timeout no sooner than its
    // own.
    const long want[] = {0, 100, 300, 700, 1100, 1500, 1900};
    for (size_t i = 0; i < at.size(); i++) {
        EXPECT_GE(at[i], i > 0 ? at[i - 1] : asked) << "copy " << i;
        EXPECT_GE(at[i] - asked, want[i] - 100) << "copy " << i;
    }
    EXPECT_GE(timedOut.count(), 2000 - 100);
    s.stop(SIGKILL);
}

} // namespace
