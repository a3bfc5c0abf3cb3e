// A cluster's switch-over between two processes of the node: A serves it
// with its rows reported to the replication daemon stand-in, B holds the
// mate's copy Standby without a distributor link. A answers three SIPp
// callers (one with a session timer), leaves a fourth ringing and places a
// call of its own; after the daemon's sync (marked or not), A goes Standby
// and B Active: B then holds the four established calls and their dialogs
// as A had them, re-arms the session timer and carries the calls on.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SipAppNode.h"

namespace {

constexpr char  kDlgKey[] = "0x5D1A0011", kCallKey[] = "0x5D1A0012";
constexpr char  kMateDlgKey[] = "0x5D1A0021", kMateCallKey[] = "0x5D1A0022";
constexpr char  kClust[] = "5";
constexpr xui16 kCalleePort = 5070;
// SIPp callers: two answered, one answered with a session timer, one left
// ringing (its reliable 180 never acknowledged).
constexpr xui16 kCallerPort = 5081, kSessCallerPort = 5082, kRingingPort = 5083;
constexpr int   kAnswered = 4; // the three callers' and A's own call
constexpr int   kWaitMs = 60000;

using sipnode::field;

// A listing's item lines ("calls", "dlgs").
std::vector<std::string> listing(simproc::Proc& p, const std::string& cmd, const std::string& item)
{
    return sipnode::items(sipnode::listing(p, cmd, item, kWaitMs));
}

// A listing's lines without their last field, the flags (a row's hash
// mark is the process's own).
std::vector<std::string> withoutFlags(std::vector<std::string> v)
{
    for (std::string& l : v)
        l = l.substr(0, l.find(" flags="));
    return v;
}

class SipAppHa : public sipnode::SippTest<::testing::TestWithParam<const char*>> {
protected:
    simproc::Proc mate;

    void TearDown() override
    {
        if (HasFailure()) {
            mate.pump();
            for (auto& l : mate.lines)
                printf("mate: %s\n", l.c_str());
        }
        if (mate.pid > 0) {
            EXPECT_EQ(mate.stop(), 0) << "mate sip-test-app";
        }
        SippTest::TearDown();
    }

    // A on the node's distributor, its rows reported; the daemon maps its
    // segments onto B's. A received call is answered (reliably when the
    // caller supports it), and a reliable 180 is sent again for minutes.
    bool startActive()
    {
        node.ldArgs = {"--serve-vc", kClust};
        node.riduArgs = {"--mate", std::string(kDlgKey) + "=" + kMateDlgKey, "--mate",
                         std::string(kCallKey) + "=" + kMateCallKey};
        if (!node.start({"--call", "--cluster", kClust, "--inst", "0", "--dlg-key", kDlgKey, "--call-key", kCallKey,
                         "--gss", "on", "--answer", "auto", "--100rel"}) ||
            !node.ridu.waitFor("ACCEPT", kWaitMs))
            return false;
        size_t m = node.app.mark();
        node.app.send("timers 500 4000 500 32000 32000 300000");
        return node.app.waitFor("ok timers", kWaitMs, m);
    }
    // B: the same instance and cluster on the mate segments, Standby, no
    // distributor; the take-over's counts and timers logged too.
    bool startMate()
    {
        return mate.start({SIP_TEST_APP_PATH, "--ld", sipnode::kLd, "--call", "--cluster", kClust, "--inst", "0",
                           "--dlg-key", kMateDlgKey, "--call-key", kMateCallKey, "--gss", "off", "--standby",
                           "--no-ld", "--log", node.dir + "/mate.log", "--verbose"},
                          [] { setenv("SIM_LOG_SET", "+LIBPS +DEB1", 1); }) &&
               mate.waitFor("ready ", kWaitMs);
    }
    bool startCallee(simproc::Proc& s)
    {
        return s.start({sipp, "-sf", std::string(SIPP_SCENARIO_DIR) + "/call_callee.xml", "-t", "u1", "-p",
                        std::to_string(kCalleePort), "-m", "1", "-i", "127.0.0.1", "-nostdin", "-timeout", "600s"});
    }
    bool startCaller(simproc::Proc& s, const char* sc, xui16 port, int calls)
    {
        return s.start({sipp, "127.0.0.1:" + std::to_string(sipnode::kSipPort), "-sf",
                        std::string(SIPP_SCENARIO_DIR) + "/" + sc, "-t", "u1", "-p", std::to_string(port), "-m",
                        std::to_string(calls), "-i", "127.0.0.1", "-nostdin", "-timeout", "600s"});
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
    // as A lists it.
    bool syncUntilMateHas(const std::vector<std::string>& calls)
    {
        return node.syncUntil(GetParam(), [&] { return listing(mate, "calls", "call") == calls; });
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
    simproc::Proc callee, callers, sessCaller, ringing;
    ASSERT_TRUE(startCallee(callee));
    size_t            m = node.app.mark();
    const std::string own = placeCall();
    ASSERT_NE(own, "");
    ASSERT_TRUE(node.app.waitFor("event call=" + own + " Answered", kWaitMs, m));
    ASSERT_TRUE(startCaller(callers, "ha_caller.xml", kCallerPort, 2));
    ASSERT_TRUE(startCaller(sessCaller, "ha_caller_se.xml", kSessCallerPort, 1));
    ASSERT_TRUE(node.app.waitFor(" Ack state=Confirmed", kWaitMs, m, 3));
    size_t r = node.app.mark();
    ASSERT_TRUE(startCaller(ringing, "dlg_noprack.xml", kRingingPort, 1));
    ASSERT_TRUE(node.app.waitFor("SIP/2.0 180", kWaitMs, r));

    // A's calls: the answered ones Confirmed, the ringing one not.
    const std::vector<std::string> all = listing(node.app, "calls", "call");
    const std::vector<std::string> dlgsAll = listing(node.app, "dlgs", "dlg");
    ASSERT_EQ(all.size(), (size_t)kAnswered + 1);
    std::vector<std::string> calls, dlgs;
    for (const std::string& c : all)
        if (c.find(" state=Confirmed ") != std::string::npos)
            calls.push_back(c);
    ASSERT_EQ(calls.size(), (size_t)kAnswered);
    for (const std::string& d : dlgsAll)
        for (const std::string& c : calls)
            if (field(d, "dlg") == field(c, "dlg"))
                dlgs.push_back(d);
    ASSERT_EQ(dlgs.size(), (size_t)kAnswered);
    ASSERT_TRUE(syncUntilMateHas(all));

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
    for (const std::string& c : calls)
        EXPECT_EQ(mate.count("event call=" + field(c, "call") + " NeedSync", b), 1) << c;
    EXPECT_EQ(mate.count(" NeedSync ", b), kAnswered);
    const std::string log = mateLog();
    size_t            at = 0;
    for (const char* l : {"[CALL] DATA LOADED", "[DIALOG] DATA LOADED", "[DIALOG] SYNC COMPLETED",
                          "[CALL] SYNC COMPLETED", "Cluster(5) end to change sipHaStatus_Active"}) {
        at = log.find(l, at);
        ASSERT_NE(at, std::string::npos) << l << "\n" << log;
    }
    EXPECT_NE(log.find("stable call count:" + std::to_string(kAnswered) + " unstable call count:1"),
              std::string::npos);
    // The session-timer call's expiration timer runs again from the sync,
    // for the 1800 s it had left and 5 s more.
    const std::string sessTag = std::to_string(sessCaller.pid) + "ue1";
    std::string       sessId;
    for (const std::string& c : calls)
        if (field(c, "remote-tag") == sessTag)
            sessId = field(c, "call");
    ASSERT_NE(sessId, "");
    const std::string armed = "OK bkTTmSet(callId:" + sessId + " SipCallTimerId:sipCallTimerId_Sess_expiration_await expires:18";
    EXPECT_NE(log.find(armed, log.find("[CALL] DATA LOADED")), std::string::npos) << armed;

    // The caller's BYE for one of its calls, pushed into B: released,
    // answered 200 by the user, ended.
    std::string first;
    for (const std::string& c : calls)
        if (field(c, "remote-tag").rfind(std::to_string(callers.pid) + "ue", 0) == 0)
            first = c;
    ASSERT_NE(first, "");
    const std::string  id = field(first, "call"), dlg = field(first, "dlg");
    std::string        callId;
    for (const std::string& d : dlgs)
        if (field(d, "dlg") == dlg)
            callId = field(d, "call-id");
    ASSERT_NE(callId, "");
    const std::string caller = "127.0.0.1:" + std::to_string(kCallerPort);
    const std::string bye = "BYE sip:sip-test-app@127.0.0.1:15060 SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP " +
                            caller +
                            ";branch=z9hG4bK-ha-bye-1\r\n"
                            "Max-Forwards: 70\r\n"
                            "From: <sip:ue@ims.test>;tag=" +
                            field(first, "remote-tag") + "\r\nTo: <sip:bob@ims.test>;tag=" +
                            field(first, "local-tag") + "\r\nCall-ID: " + callId + "\r\nCSeq: " +
                            std::to_string(std::stoul(field(first, "remote-seq")) + 1) +
                            " BYE\r\nContent-Length: 0\r\n\r\n";
    b = mate.mark();
    mate.send("push " + node.file("bye", bye) + " " + caller + " udp");
    const std::string ev = "event call=" + id + " ";
    ASSERT_TRUE(mate.waitFor(ev + "Terminated", kWaitMs, b));
    EXPECT_EQ(mate.count(ev + "Released", b), 1);
    EXPECT_EQ(mate.count("nold send udp " + caller + " SIP/2.0 200 OK", b), 1);

    // A BYE of no dialog gets 481.
    std::string       stray = bye;
    const std::string rt = ";tag=" + field(first, "remote-tag");
    stray.insert(stray.find(rt) + rt.size(), "x");
    stray.replace(stray.find("ha-bye-1"), 8, "ha-bye-2");
    b = mate.mark();
    mate.send("push " + node.file("stray", stray) + " " + caller + " udp");
    EXPECT_TRUE(mate.waitFor("nold send udp " + caller + " SIP/2.0 481", kWaitMs, b));

    // A BYE from B in the call A placed: its dialog's Call-ID, tags and CSeq.
    std::string second;
    for (const std::string& c : calls)
        if (field(c, "call") == own)
            second = c;
    ASSERT_NE(second, "");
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
    for (simproc::Proc* p : {&callee, &callers, &sessCaller, &ringing})
        p->stop(SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Sync, SipAppHa, ::testing::Values("sync", "sync noflag"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == "sync" ? std::string("Marked")
                                                                   : std::string("Unmarked");
                         });

} // namespace
