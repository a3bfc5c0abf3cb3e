// A cluster's switch-over between two processes of the node: A serves it
// with its rows reported to the replication daemon stand-in, B holds the
// mate's copy Standby without a distributor link. After the daemon's sync,
// A goes Standby and B Active: B then holds A's established calls and
// their dialogs and carries them on.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SipAppNode.h"

namespace {

using sipnode::Node;

constexpr char  kDlgKey[] = "0x5D1A0011", kCallKey[] = "0x5D1A0012";
constexpr char  kMateDlgKey[] = "0x5D1A0021", kMateCallKey[] = "0x5D1A0022";
constexpr char  kClust[] = "5";
constexpr xui16 kCalleePort = 5070;
constexpr int   kCalls = 3;
constexpr int   kWaitMs = 60000;

// The value of "name=" in a line of the app, up to the next blank.
std::string field(const std::string& line, const std::string& name)
{
    const std::string key = name + "=";
    size_t            at = line.rfind(key, 0) == 0 ? 0 : line.find(" " + key);
    if (at == std::string::npos)
        return "";
    size_t b = line.find('=', at) + 1;
    return line.substr(b, line.find(' ', b) - b);
}

// The lines of a listing ("calls", "dlgs"): those that begin with the item,
// up to its count line.
std::vector<std::string> listing(simproc::Proc& p, const std::string& cmd, const std::string& item)
{
    size_t m = p.mark();
    p.send(cmd);
    std::vector<std::string> out;
    if (!p.waitFor(cmd + " held=", kWaitMs, m))
        return out;
    for (size_t i = m; i < p.lines.size(); i++)
        if (p.lines[i].rfind(item + "=", 0) == 0)
            out.push_back(p.lines[i]);
    return out;
}

// A listing's lines without their last field, the flags (a row's hash
// mark is the process's own).
std::vector<std::string> withoutFlags(std::vector<std::string> v)
{
    for (std::string& l : v)
        l = l.substr(0, l.find(" flags="));
    return v;
}

class SipAppHa : public ::testing::TestWithParam<const char*> {
protected:
    Node          node;
    simproc::Proc mate;
    std::string   sipp;

    void SetUp() override
    {
        if (!node.enter())
            GTEST_SKIP() << "no private IPC and network namespaces here";
        sipp = sipnode::onPath("sipp");
        if (sipp.empty())
            GTEST_SKIP() << "sipp is not installed (scripts/deps.sh installs sip-tester)";
    }
    void TearDown() override
    {
        if (HasFailure()) {
            node.dump();
            mate.pump();
            for (auto& l : mate.lines)
                printf("mate: %s\n", l.c_str());
        }
        if (mate.pid > 0) {
            EXPECT_EQ(mate.stop(), 0) << "mate sip-test-app";
        }
        node.stop();
    }

    // A on the node's distributor, its rows reported; the daemon maps its
    // segments onto B's.
    bool startActive()
    {
        node.ldArgs = {"--serve-vc", kClust};
        node.riduArgs = {"--mate", std::string(kDlgKey) + "=" + kMateDlgKey, "--mate",
                         std::string(kCallKey) + "=" + kMateCallKey};
        return node.start({"--call", "--cluster", kClust, "--inst", "0", "--dlg-key", kDlgKey, "--call-key", kCallKey,
                           "--gss", "on"}) &&
               node.ridu.waitFor("ACCEPT", kWaitMs);
    }
    // B: the same instance and cluster on the mate segments, Standby, no
    // distributor; the take-over's counts logged too.
    bool startMate()
    {
        return mate.start({SIP_TEST_APP_PATH, "--ld", sipnode::kLd, "--call", "--cluster", kClust, "--inst", "0",
                           "--dlg-key", kMateDlgKey, "--call-key", kMateCallKey, "--gss", "off", "--standby",
                           "--no-ld", "--log", node.dir + "/mate.log", "--verbose"},
                          [] { setenv("SIM_LOG_SET", "+LIBPS", 1); }) &&
               mate.waitFor("ready ", kWaitMs);
    }
    bool startCallee(simproc::Proc& s)
    {
        return s.start({sipp, "-sf", std::string(SIPP_SCENARIO_DIR) + "/call_callee.xml", "-t", "u1", "-p",
                        std::to_string(kCalleePort), "-m", std::to_string(kCalls), "-i", "127.0.0.1", "-nostdin",
                        "-timeout", "120s"});
    }
    // A call from A to the SIPp callee; its id.
    std::string placeCall()
    {
        const std::string callee = "127.0.0.1:" + std::to_string(kCalleePort);
        size_t            m = node.app.mark();
        node.app.send("call sip:bob@" + callee + " " + callee + " udp");
        if (!node.app.waitFor("ok call=", kWaitMs, m))
            return "";
        return field(node.app.find("ok call=", m), "call");
    }
    // The daemon writes its copies to B until B's rows show every call of A
    // as A lists it: the last change may still be on its way at a sync.
    bool syncUntilMateHas(const std::vector<std::string>& calls)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            size_t m = node.ridu.mark();
            node.ridu.send(GetParam());
            if (!node.ridu.waitFor("SYNC done", kWaitMs, m))
                return false;
            if (listing(mate, "calls", "call") == calls)
                return true;
            usleep(100 * 1000);
        }
        return false;
    }
    std::string mateLog()
    {
        std::ifstream f(node.dir + "/mate.log");
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

TEST_P(SipAppHa, TheMateTakesOverEstablishedCallsAndCarriesThemOn)
{
    ASSERT_TRUE(startActive());
    ASSERT_TRUE(startMate());
    simproc::Proc callee;
    ASSERT_TRUE(startCallee(callee));
    std::vector<std::string> ids;
    size_t                   m = node.app.mark();
    for (int i = 0; i < kCalls; i++) {
        ids.push_back(placeCall());
        ASSERT_NE(ids.back(), "");
    }
    for (const std::string& id : ids)
        ASSERT_TRUE(node.app.waitFor("event call=" + id + " Answered", kWaitMs, m)) << id;

    const std::vector<std::string> calls = listing(node.app, "calls", "call");
    const std::vector<std::string> dlgs = listing(node.app, "dlgs", "dlg");
    ASSERT_EQ(calls.size(), (size_t)kCalls);
    ASSERT_EQ(dlgs.size(), (size_t)kCalls);
    for (const std::string& c : calls)
        EXPECT_NE(c.find(" state=Confirmed "), std::string::npos) << c;
    ASSERT_TRUE(syncUntilMateHas(calls));

    m = node.app.mark();
    node.app.send("standby");
    ASSERT_TRUE(node.app.waitFor("ok standby", kWaitMs, m));
    size_t b = mate.mark();
    mate.send("activate");
    ASSERT_TRUE(mate.waitFor("ok activate", kWaitMs, b));

    // B lists A's calls and dialogs as A did.
    EXPECT_EQ(listing(mate, "calls", "call"), calls);
    EXPECT_EQ(withoutFlags(listing(mate, "dlgs", "dlg")), withoutFlags(dlgs));
    for (const std::string& d : dlgs)
        EXPECT_NE(d.find(" state=Completed "), std::string::npos) << d;
    // One NeedSync per kept call, and the four steps in order.
    for (const std::string& id : ids)
        EXPECT_EQ(mate.count("event call=" + id + " NeedSync", b), 1) << id;
    const std::string log = mateLog();
    size_t            at = 0;
    for (const char* l : {"[CALL] DATA LOADED", "[DIALOG] DATA LOADED", "[DIALOG] SYNC COMPLETED",
                          "[CALL] SYNC COMPLETED", "Cluster(5) end to change sipHaStatus_Active"}) {
        at = log.find(l, at);
        ASSERT_NE(at, std::string::npos) << l << "\n" << log;
    }
    EXPECT_NE(log.find("stable call count:" + std::to_string(kCalls) + " unstable call count:0"),
              std::string::npos);

    // The callee's BYE for the first call, pushed into B: released, answered
    // 200 by the user, ended.
    const std::string& first = calls[0];
    const std::string  id = field(first, "call"), dlg = field(first, "dlg");
    std::string        callId;
    for (const std::string& d : dlgs)
        if (field(d, "dlg") == dlg)
            callId = field(d, "call-id");
    ASSERT_NE(callId, "");
    const std::string bye = "BYE sip:sip-test-app@127.0.0.1:15060 SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-ha-bye-1\r\n"
                            "Max-Forwards: 70\r\n"
                            "From: <sip:bob@127.0.0.1:5070>;tag=" +
                            field(first, "remote-tag") + "\r\nTo: <sip:sip-test-app@127.0.0.1>;tag=" +
                            field(first, "local-tag") + "\r\nCall-ID: " + callId + "\r\nCSeq: " +
                            std::to_string(std::stoul(field(first, "remote-seq")) + 1) +
                            " BYE\r\nContent-Length: 0\r\n\r\n";
    b = mate.mark();
    mate.send("push " + node.file("bye", bye) + " 127.0.0.1:5070 udp");
    const std::string ev = "event call=" + id + " ";
    ASSERT_TRUE(mate.waitFor(ev + "Terminated", kWaitMs, b));
    EXPECT_EQ(mate.count(ev + "Released", b), 1);
    EXPECT_EQ(mate.count("nold send udp 127.0.0.1:5070 SIP/2.0 200 OK", b), 1);

    // A BYE of no dialog gets 481.
    std::string       stray = bye;
    const std::string rt = ";tag=" + field(first, "remote-tag");
    stray.insert(stray.find(rt) + rt.size(), "x");
    stray.replace(stray.find("ha-bye-1"), 8, "ha-bye-2");
    b = mate.mark();
    mate.send("push " + node.file("stray", stray) + " 127.0.0.1:5070 udp");
    EXPECT_TRUE(mate.waitFor("nold send udp 127.0.0.1:5070 SIP/2.0 481", kWaitMs, b));

    // A BYE from B in another call: its dialog's Call-ID, tags and CSeq.
    const std::string& second = calls[1];
    std::string        secondCallId;
    for (const std::string& d : dlgs)
        if (field(d, "dlg") == field(second, "dlg"))
            secondCallId = field(d, "call-id");
    b = mate.mark();
    mate.send("bye " + field(second, "call"));
    ASSERT_TRUE(mate.waitFor("ok bye " + field(second, "call"), kWaitMs, b));
    // The header lines of the first BYE printed.
    std::string head;
    bool        in = false;
    for (size_t i = b; i < mate.lines.size(); i++) {
        const std::string& l = mate.lines[i];
        if (l.find("nold send ") != std::string::npos) {
            if (in)
                break;
            in = l.find(" BYE ") != std::string::npos;
        } else if (in && l.find("nold | ") != std::string::npos) {
            head += l.substr(l.find("nold | ") + 7) + "\n";
        }
    }
    EXPECT_NE(head.find("Call-ID: " + secondCallId + "\n"), std::string::npos) << head;
    EXPECT_NE(head.find(";tag=" + field(second, "local-tag")), std::string::npos) << head;
    EXPECT_NE(head.find(";tag=" + field(second, "remote-tag")), std::string::npos) << head;
    EXPECT_NE(head.find("CSeq: " + std::to_string(std::stoul(field(second, "local-seq")) + 1) + " BYE\n"),
              std::string::npos)
        << head;
    callee.stop(SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Sync, SipAppHa, ::testing::Values("sync", "sync noflag"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == "sync" ? std::string("Marked")
                                                                   : std::string("Unmarked");
                         });

} // namespace
