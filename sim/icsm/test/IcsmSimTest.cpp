// End to end: the manager stand-in, two relay stand-ins and two test
// applications in separate processes of one node, on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "IcsmSimEnv.h"
#include "IpcLinkTestUtil.h"
#include "SimProc.h"

using namespace ipclt;
using icsmsim::LogDir;
using icsmsim::setSimEnv;

namespace {

using simproc::Proc;

// Bounds a wait for the stand-ins: only a failure waits this long, and a
// loaded host may take seconds to schedule them, longer with every log
// level on.
constexpr int kWaitMs = 60000;

int field(const std::string& line, const std::string& name)
{
    size_t p = line.find(name + "=");
    return p == std::string::npos ? -999 : atoi(line.c_str() + p + name.size() + 1);
}

// Until the application's peer takes messages: its relay channels reach
// the manager's table a little after the peer reports itself complete.
bool reachable(Proc& p)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::string line;
    while (std::chrono::steady_clock::now() < end) {
        p.send("reach");
        if (!p.waitLine("REACH", kWaitMs, &line))
            return false;
        if (line == "REACH 1")
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// The manager, both relays of the host and the applications TA and TB,
// each up, linked and reaching the other; aArgs are TA's own arguments.
bool startNode(Proc& sm, Proc& r0, Proc& r1, Proc& a, Proc& b,
               std::vector<std::string> aArgs = {"TA", "TB"})
{
    aArgs.insert(aArgs.begin(), TEST_APP_PATH);
    return sm.start({ICSM_SIM_PATH}) && sm.waitLine("READY", kWaitMs) &&
           r0.start({ICRD_SIM_PATH, "-i", "0"}) && r1.start({ICRD_SIM_PATH, "-i", "1"}) &&
           r0.waitLine("READY", kWaitMs) && r1.waitLine("READY", kWaitMs) && a.start(aArgs) &&
           b.start({TEST_APP_PATH, "TB", "TA"}) && a.waitLine("COMPLETE", kWaitMs) &&
           b.waitLine("COMPLETE", kWaitMs) && reachable(a) && reachable(b);
}

} // namespace

TEST(IcsmSimTest, NodeOfStandIns)
{
    IPC_IN_NODE([&] {
        LogDir logs;
        ASSERT_FALSE(logs.path.empty());
        setSimEnv(pickPorts(30), logs.path);
        Proc sm, r0, r1, a, b;
        ASSERT_TRUE(startNode(sm, r0, r1, a, b, {"TA", "TB", "TZ"}));

        std::string line;
        a.send("run 1000");
        ASSERT_TRUE(a.waitLine("DONE", kWaitMs, &line));
        EXPECT_EQ(field(line, "ok"), 1000) << line;
        EXPECT_EQ(field(line, "bad"), 0) << line;
        EXPECT_GT(field(line, "ch0"), 0) << line;
        EXPECT_GT(field(line, "ch1"), 0) << line;
        size_t size = 0;
        int    mode = 0;
        ASSERT_TRUE(ipctest::segInfo(IPC_SHM_DEFAULT_KEY, &size, &mode));
        EXPECT_EQ(size, 8203872u);
        EXPECT_EQ(mode, 0660);

        // Route traces: relay, B, relay, A; and a dead end at Z.
        a.send("trace");
        ASSERT_TRUE(a.waitLine("TRACE", kWaitMs, &line));
        EXPECT_GE(field(line, "final"), 0) << line;
        EXPECT_NE(line.find("hist=4 blocks=7,41,7,40"), std::string::npos) << line;
        a.send("trace2");
        ASSERT_TRUE(a.waitLine("TRACE", kWaitMs, &line));
        EXPECT_EQ(field(line, "final"), -1) << line;
        EXPECT_EQ(field(line, "finalDest"), 1) << line;

        sm.send("setlog TA 0 -INFO");
        EXPECT_TRUE(sm.waitLine("setlog result 1", kWaitMs));
        // A text the message body cannot hold is refused, not copied.
        sm.send("setlog TA 0 " + std::string(70000, 'x'));
        EXPECT_TRUE(sm.waitLine("setlog text too long", kWaitMs));

        // To every block of the host: each application once, whatever the
        // two relays do with it. The round trips after it let copies that
        // go round between the relays show.
        a.send("bcast");
        a.send("run 50");
        ASSERT_TRUE(a.waitLine("DONE", kWaitMs, &line));
        for (Proc* p : {&a, &b}) {
            p->send("heard");
            ASSERT_TRUE(p->waitLine("HEARD", kWaitMs, &line));
            EXPECT_EQ(line, "HEARD 1");
        }
        sm.send("hoststate 7 4");
        EXPECT_TRUE(a.waitLine("HOST 7 4", kWaitMs));

        // Relay 1 gone: A sees its link close, and every answer comes over 0.
        EXPECT_EQ(r1.stop(SIGKILL), 100 + SIGKILL);
        EXPECT_TRUE(a.waitLine("LINK rdm1", kWaitMs));
        a.send("run 100");
        ASSERT_TRUE(a.waitLine("DONE", kWaitMs, &line));
        EXPECT_EQ(field(line, "ok"), 100) << line;
        EXPECT_EQ(field(line, "ch1"), 0) << line;

        EXPECT_EQ(a.stop(), 0);
        EXPECT_EQ(b.stop(), 0);
        EXPECT_EQ(r0.stop(), 0);
        EXPECT_EQ(sm.stop(), 0);
        EXPECT_FALSE(ipctest::segInfo(IPC_SHM_DEFAULT_KEY, &size, &mode));
    });
}

namespace {

// Lines of a log file that contain every one of the words.
int countLines(const std::string& path, const std::vector<std::string>& words)
{
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return 0;
    int  n = 0;
    char l[4096];
    while (fgets(l, sizeof(l), f) != nullptr) {
        bool all = true;
        for (const std::string& w : words)
            all = all && strstr(l, w.c_str()) != nullptr;
        n += all ? 1 : 0;
    }
    fclose(f);
    return n;
}

} // namespace

// A relay files its link to the other relay of its host with the
// applications: when that relay dies and comes back, the link is released
// from and filed again into that same table, and traffic goes on.
TEST(IcsmSimTest, RelayOfTheSameHostComesBackAndIsFiledOnce)
{
    IPC_IN_NODE([&] {
        LogDir logs;
        ASSERT_FALSE(logs.path.empty());
        setSimEnv(pickPorts(30), logs.path);
        Proc sm, r0, r1, a, b;
        ASSERT_TRUE(startNode(sm, r0, r1, a, b));

        std::string line;
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            EXPECT_EQ(r0.stop(SIGKILL), 100 + SIGKILL);
            ASSERT_TRUE(r0.start({ICRD_SIM_PATH, "-i", "0"}));
            ASSERT_TRUE(r0.waitLine("READY", kWaitMs));
            // Both applications link to it again (the retry period itself is
            // checked on the fake clock of the messaging link tests).
            ASSERT_TRUE(a.waitLine("LINK rdm0 CONN", kWaitMs));
            ASSERT_TRUE(b.waitLine("LINK rdm0 CONN", kWaitMs));
            a.send("run 200");
            ASSERT_TRUE(a.waitLine("DONE", kWaitMs, &line));
            EXPECT_EQ(field(line, "ok"), 200) << line;
            EXPECT_GT(field(line, "ch0"), 0) << line;
        }
        EXPECT_EQ(a.stop(), 0);
        EXPECT_EQ(b.stop(), 0);
        EXPECT_EQ(r0.stop(), 0);
        EXPECT_EQ(r1.stop(), 0);
        EXPECT_EQ(sm.stop(), 0);
        std::string r1Log = logs.path + "/icrd-sim-1.log";
        EXPECT_EQ(countLines(r1Log, {"->mReset(", "Fail"}), 0);
        EXPECT_EQ(countLines(r1Log, {"->mISet(", "Fail"}), 0);
    });
}


namespace {

std::string hexOf(const std::string& s)
{
    std::string h;
    char        b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof(b), "%02x", c);
        h += b;
    }
    return h;
}

// Where a message went missing: each log's last lines and what the two
// applications printed.
void dumpTails(const std::string& dir, const Proc& a, const Proc& b)
{
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        std::ifstream            in(f.path());
        std::vector<std::string> tail;
        for (std::string l; std::getline(in, l);) {
            tail.push_back(l);
            if (tail.size() > 40)
                tail.erase(tail.begin());
        }
        fprintf(stderr, "---- %s ----\n", f.path().filename().c_str());
        for (const std::string& l : tail)
            fprintf(stderr, "%s\n", l.substr(0, 300).c_str());
    }
    for (const Proc* p : {&a, &b}) {
        fprintf(stderr, "---- %s stdout ----\n", p == &a ? "TA" : "TB");
        for (const std::string& l : p->lines)
            fprintf(stderr, "%s\n", l.c_str());
    }
}

} // namespace

// Every stand-in of the node logging at every level and for every module:
// no parameter secret, key or digest response reaches a log, neither as
// text nor as the hex of a dump.
TEST(IcsmSimTest, NodeAtEveryLogLevelKeepsSecretsOut)
{
    IPC_IN_NODE([&] {
        LogDir logs;
        ASSERT_FALSE(logs.path.empty());
        setSimEnv(pickPorts(30), logs.path);
        setenv("X_PARAM_L", "DB_PASSWD SIP_Secret API_KEY", 1);
        setenv("P_DB_PASSWD", "s3cr3tPw", 1);
        setenv("P_SIP_Secret", "sh4redS3c", 1);
        setenv("P_API_KEY", "k3yV4lue", 1);
        std::string all = "+INFO +WARN +MIN +MAJ +CRIT +DEB0 +DEB1 +DEB2 +DEB3 +MSGHD +MSGBD";
        for (int i = 0; m_keyword[i].name[0] != '\0'; i++)
            if (m_keyword[i].holder == ULOG_PROCMASK)
                all += std::string(" +") + m_keyword[i].name;
        setenv("SIM_LOG_SET", all.c_str(), 1);
        const std::string response = "6629fae49393a05397450978507c4ef1";
        Proc sm, r0, r1, a, b;
        ASSERT_TRUE(startNode(sm, r0, r1, a, b));
        std::string note = "Authorization: Digest username=\"alice\", realm=\"ims\", nonce=\"abc\", "
                           "uri=\"sip:ims\", response=\"" + response + "\"";
        a.send("note " + note);
        std::string line;
        if (!b.waitLine("NOTE", kWaitMs, &line)) {
            dumpTails(logs.path, a, b);
            FAIL() << "the note did not reach TB";
        }
        EXPECT_EQ(line, "NOTE " + std::to_string(note.size()));
        a.send("run 20");
        ASSERT_TRUE(a.waitLine("DONE", kWaitMs, &line));
        EXPECT_EQ(a.stop(), 0);
        EXPECT_EQ(b.stop(), 0);
        EXPECT_EQ(r0.stop(), 0);
        EXPECT_EQ(r1.stop(), 0);
        EXPECT_EQ(sm.stop(), 0);
        unsetenv("SIM_LOG_SET");

        size_t logged = 0;
        for (const auto& f : std::filesystem::directory_iterator(logs.path)) {
            std::ifstream in(f.path());
            std::string   text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            logged += text.size();
            std::string flat; // hex dumps group bytes with blanks between
            for (char c : text)
                if (c != ' ' && c != '\n')
                    flat += c;
            for (const std::string& secret : {std::string("s3cr3tPw"), std::string("sh4redS3c"),
                                              std::string("k3yV4lue"), response}) {
                SCOPED_TRACE(f.path().string() + ": " + secret);
                EXPECT_EQ(text.find(secret), std::string::npos);
                EXPECT_EQ(flat.find(hexOf(secret.substr(0, 8))), std::string::npos);
            }
        }
        // The levels were on: the logs are not empty.
        EXPECT_GT(logged, 10000u);
    });
}
