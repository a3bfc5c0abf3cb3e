// SIPp UEs through the distributor stand-in to the registrar of
// sip-test-app --reg and its scripted S-CSCF user, over UDP and over TCP:
// challenged, then accepted with their public identities and the service
// route, refreshed, de-registered one by one and by a star; refused when
// the expiry is too short, after too many wrong passwords and when the
// binding pool is full. Every answer dissects as SIP, and no secret of the
// users file reaches a log or an output file. Bad settings and users files
// end the program before it serves, as do bad settings of the subscription
// manager beside it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SipAppNode.h"
#include "SipAppRegUtil.h"

namespace {

class SipAppReg : public sipnode::SippTest<::testing::TestWithParam<const char*>> {
protected:
    regnode::Users users;

    // SIPp's run of a scenario for UE n (its own password unless one is
    // given); its exit status (0: the UE went as the scenario says).
    int run(const std::string& sc, int n, const std::string& password = "")
    {
        simproc::Proc s;
        const std::string ue = regnode::ueName(n);
        if (!s.start(regnode::sippArgs(sipp, node.dir, sc, GetParam(), ue,
                                       password.empty() ? regnode::Users::password(n) : password)))
            return -1;
        return regnode::finish(s, node.dir);
    }
    std::vector<std::string> logged(const std::string& sc, int n)
    {
        return sipnode::sippLogged(regnode::runFile(node.dir, sc, regnode::ueName(n), ".msg"));
    }
    std::vector<std::string> answers(const std::string& sc, int n) { return regnode::received(logged(sc, n)); }
    std::string count()
    {
        size_t m = node.app.mark();
        node.app.send("count");
        return node.app.waitFor("count clust=", sipnode::kWaitMs, m) ? node.app.find("count clust=", m) : "";
    }
};

TEST_P(SipAppReg, UesRegisterRefreshAndDeregisterOrAreRefused)
{
    ASSERT_TRUE(users.write(node.dir, regnode::kUsers));
    ASSERT_TRUE(node.start({"--reg", "--bindings", "16", "--create", "--users", users.file, "--service-route",
                            regnode::kRoute}));

    // Challenge and acceptance, refresh, de-registration; again, then a star.
    ASSERT_EQ(run("reg_auth.xml", 1), 0);
    std::vector<std::string> all = logged("reg_auth.xml", 1);
    std::vector<std::string> sent, got = regnode::received(all);
    for (const std::string& m : all)
        if (m.rfind("REGISTER ", 0) == 0)
            sent.push_back(m);
    ASSERT_EQ(regnode::codes(got), (std::vector<int>{401, 200, 200, 200, 401, 200, 200}));
    ASSERT_EQ(sent.size(), 7u);
    const std::string contact = sipnode::header(sent[1], "Contact");
    EXPECT_EQ(sipnode::header(got[1], "Contact"), contact + ";expires=3600") << got[1];
    EXPECT_EQ(sipnode::headers(got[1], "P-Associated-URI"),
              (std::vector<std::string>{"<sip:ue1@ims.test>", "<tel:+15550001>"}))
        << got[1];
    EXPECT_EQ(sipnode::header(got[1], "Service-Route"), std::string(" ") + regnode::kRoute) << got[1];
    EXPECT_EQ(sipnode::header(got[2], "Contact"), contact + ";expires=3600") << got[2];
    EXPECT_EQ(sipnode::header(got[3], "Contact"), "") << got[3];
    EXPECT_EQ(sipnode::header(got[5], "Contact"), contact + ";expires=3600") << got[5];
    EXPECT_EQ(count(), "count clust=1 binds=0");
    // The user's side: one line per event.
    for (const char* ev : {" Registering ", " Authenticated ", " Refreshed ", " Deregistered "})
        EXPECT_GE(node.app.count(ev), 1) << ev;

    // Too short an expiry.
    ASSERT_EQ(run("reg_short.xml", 2), 0);
    std::vector<std::string> shortRsp = answers("reg_short.xml", 2);
    ASSERT_EQ(shortRsp.size(), 1u);
    EXPECT_EQ(sipnode::header(shortRsp[0], "Min-Expires"), " 90") << shortRsp[0];

    // Four wrong answers: three more challenges, then 403 and no binding.
    ASSERT_EQ(run("reg_badpw.xml", 3, "not-the-password"), 0);
    EXPECT_EQ(regnode::codes(answers("reg_badpw.xml", 3)), (std::vector<int>{401, 401, 401, 401, 403}));
    EXPECT_EQ(count(), "count clust=1 binds=0");

    // Sixteen UEs fill the pool; the next one gets 500.
    std::vector<std::string> every = got;
    for (int n = 1; n <= regnode::kUsers; n++) {
        const char* sc = n < regnode::kUsers ? "reg_fill.xml" : "reg_full.xml";
        ASSERT_EQ(run(sc, n), 0) << n;
        for (const std::string& m : answers(sc, n))
            every.push_back(m);
    }
    EXPECT_EQ(count(), "count clust=1 binds=16");
    for (const std::string& m : answers("reg_short.xml", 2))
        every.push_back(m);
    for (const std::string& m : answers("reg_badpw.xml", 3))
        every.push_back(m);
    EXPECT_EQ(every.size(), 7u + 16 * 2 + 1 + 1 + 5);
    regnode::expectNoSecret(node, users);
    if (!sipnode::haveDissector())
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/deps.sh installs tshark)";
    sipnode::expectDissected(node.dir, every);
}

// With re-registration checks on, a captured answer sent again (a higher
// CSeq, Expires 0) through the distributor is refused: the binding stays.
TEST_P(SipAppReg, AReplayedAnswerDoesNotDeregister)
{
    users.qop = "auth";
    ASSERT_TRUE(users.write(node.dir, regnode::kUsers));
    ASSERT_TRUE(node.start({"--reg", "--bindings", "16", "--create", "--users", users.file, "--auth-rereg"}));
    ASSERT_EQ(run("reg_replay.xml", 1), 0);
    std::vector<std::string> sent;
    for (const std::string& m : logged("reg_replay.xml", 1))
        if (m.rfind("REGISTER ", 0) == 0)
            sent.push_back(m);
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_NE(sipnode::header(sent[1], "Authorization").find("nc="), std::string::npos) << sent[1];
    EXPECT_EQ(count(), "count clust=1 binds=1");

    // The captured REGISTER again, from a socket of the test's own.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(me);
    ASSERT_EQ(bind(s, (sockaddr*)&me, sizeof(me)), 0);
    ASSERT_EQ(getsockname(s, (sockaddr*)&me, &len), 0);
    std::string replay = sent[1];
    size_t via = replay.find("\r\nVia:") + 2;
    replay.replace(via, replay.find("\r\n", via) - via,
                   "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(ntohs(me.sin_port)) + ";branch=z9hG4bK-replay");
    size_t cseq = replay.find("CSeq: 2 REGISTER");
    ASSERT_NE(cseq, std::string::npos);
    replay.replace(cseq, 16, "CSeq: 3 REGISTER");
    size_t exp = replay.find("Expires: 3600");
    ASSERT_NE(exp, std::string::npos);
    replay.replace(exp, 13, "Expires: 0");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sipnode::kSipPort);
    ASSERT_EQ(sendto(s, replay.data(), replay.size(), 0, (sockaddr*)&to, sizeof(to)), (ssize_t)replay.size());
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1) << "no answer";
    char    buf[4096];
    ssize_t n = recv(s, buf, sizeof(buf) - 1, 0);
    close(s);
    ASSERT_GT(n, 12);
    EXPECT_EQ(std::string(buf, 12), "SIP/2.0 403 ") << std::string(buf, (size_t)n);
    EXPECT_EQ(count(), "count clust=1 binds=1");
}

// The mode's settings as the program starts: refused options end it with
// the usage (2), refused parameters and users files with a "fail:" line
// (1) that names no secret of the file.
class SipAppRegStart : public sipnode::SippTest<::testing::Test, false> {};

TEST_F(SipAppRegStart, BadSettingsAndUsersFilesEndTheProgram)
{
    const std::string dir = node.dir + "/in";
    std::filesystem::create_directories(dir);
    const std::string good = node.file("in/good.txt", "prid=ue1@ims.test realm=ims.test alg=md5 password=Kq3-s1 "
                                                      "impu=sip:ue1@ims.test\n");
    struct Case {
        std::vector<std::string> args;
        int                      rc;
        std::string              line; // the last line printed
    } cases[] = {
        {{"--bindings", "4"}, 2, ""},
        {{"--reg"}, 2, ""},
        {{"--reg", "--bindings", "4", "--dialog"}, 2, ""},
        {{"--reg", "--bindings", "4", "--max-auth", "x"}, 2, ""},
        {{"--reg", "--bindings", "4", "--create", "--max-auth", "0"}, 1, "fail: sipRegCoreInit (INVALID PARAMETER)"},
        {{"--reg", "--bindings", "4", "--create", "--min-exp", "30"}, 1, "fail: sipRegCoreInit (INVALID PARAMETER)"},
        {{"--reg", "--bindings", "4", "--create", "--users", dir + "/none.txt"}, 1,
         "fail: users " + dir + "/none.txt (cannot read the file)"},
        {{"--reg", "--bindings", "4", "--create", "--users",
          node.file("in/alg.txt", "# one user\nprid=ue1@ims.test realm=ims.test alg=sha password=Kq3-s2 "
                                  "impu=sip:ue1@ims.test\n")},
         1, "(bad alg or secret fields)"},
        {{"--reg", "--bindings", "4", "--create", "--users",
          node.file("in/ha1.txt", "prid=ue1@ims.test realm=ims.test alg=md5 ha1=Kq3-s3 impu=sip:ue1@ims.test\n")},
         1, "(bad alg or secret fields)"},
        {{"--reg", "--bindings", "4", "--create", "--users",
          node.file("in/word.txt", "prid=ue1@ims.test realm=ims.test alg=md5 password=Kq3-s4 Kq3-s5\n")},
         1, "(a word without '=')"},
        {{"--reg", "--bindings", "4", "--create", "--users",
          node.file("in/impu.txt",
                    "prid=ue1@ims.test realm=ims.test alg=md5 password=Kq3-s6 impu=sip:a@b default=1\n")},
         1, "(no impu or bad default)"},
        {{"--reg", "--bindings", "4", "--create", "--users", good}, 0, "ready "},
        // The subscription manager beside the registrar only.
        {{"--subs", "4"}, 2, ""},
        {{"--reg", "--bindings", "4", "--subs", "0"}, 2, ""},
        {{"--reg", "--bindings", "4", "--pkgs", "reg"}, 2, ""},
        {{"--reg", "--bindings", "4", "--subs", "4", "--subs-key", "x"}, 2, ""},
        {{"--reg", "--bindings", "4", "--subs", "4", "--pkgs", "a-package-name-of-20,reg"}, 2, ""},
        {{"--reg", "--bindings", "4", "--subs", "4", "--pkgs", ",reg"}, 2, ""},
        {{"--reg", "--bindings", "4", "--create", "--users", good, "--subs", "4", "--pkgs", "reg,presence"}, 0,
         "ready "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> a = {SIP_TEST_APP_PATH, "--ld", sipnode::kLd, "--no-ld", "--log",
                                      node.dir + "/app.log"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        simproc::Proc p;
        ASSERT_TRUE(p.start(a));
        std::string all;
        if (c.rc == 0) {
            EXPECT_TRUE(p.waitFor(c.line, sipnode::kWaitMs)) << a.back();
            EXPECT_EQ(p.stop(), 0);
        } else {
            EXPECT_EQ(p.wait(sipnode::kWaitMs), c.rc) << a.back();
            ASSERT_FALSE(c.rc == 1 && p.lines.empty()) << a.back();
            if (c.rc == 1) {
                EXPECT_NE(p.lines.back().find(c.line), std::string::npos) << p.lines.back();
            }
        }
        for (const std::string& l : p.lines)
            all += l + "\n";
        EXPECT_EQ(all.find("Kq3-"), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, SipAppReg, ::testing::Values("u1", "t1"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == "u1" ? std::string("Udp") : std::string("Tcp");
                         });

} // namespace
