// Subscriptions survive a switch-over: A (sip-test-app --reg --subs)
// notifies a SIPp UE subscribed twice on one dialog (a set of two), its
// subscription and dialog rows reported to the replication daemon stand-in,
// which writes them into B's segments. After the daemon's sync (marked or
// not) A ends and B, Standby until then, is activated: it loads and syncs
// the subscriptions around the dialogs in the switch-over's order, reports
// each subscription with NeedSync, and answers a refresh of each with 200
// and a NOTIFY of its own event id.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SipAppNode.h"
#include "SipAppRegUtil.h"

namespace {

constexpr char kDlgKey[] = "0x5D1A0031", kMateDlgKey[] = "0x5D1A0041";
constexpr char kSubsKey[] = "0x5E6C0031", kMateSubsKey[] = "0x5E6C0041";
constexpr char kRegKey[] = "0x5E6C0051", kMateRegKey[] = "0x5E6C0061";
constexpr char kClust[] = "5", kUe[] = "ue1";
constexpr int  kWaitMs = 60000;

class SipAppSubsHa : public sipnode::SippTest<::testing::TestWithParam<const char*>> {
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

    static std::vector<std::string> appArgs(const char* regKey, const char* subsKey, const char* dlgKey)
    {
        return {"--reg",    "--bindings", "16",    "--no-auth", "--reg-key", regKey,    "--cluster", kClust,
                "--inst",   "0",          "--subs", "16",       "--subs-key", subsKey, "--dlg-key", dlgKey};
    }
    std::string subsInfo(simproc::Proc& p, const std::string& id)
    {
        size_t m = p.mark();
        p.send("subs-info " + id);
        return p.waitFor("subs-info", kWaitMs, m) ? p.find("subs-info", m) : "";
    }
    // The address:port of a request's Via.
    static std::string peerOf(const std::string& req)
    {
        std::string via = sipnode::header(req, "Via");
        std::string at = via.substr(via.find(' ', 1) + 1);
        return at.substr(0, at.find(';'));
    }
    // A SUBSCRIBE of the UE as B receives it: one SIPp sent, with the next
    // CSeq, a new branch and the notifier's tag in its To.
    static std::string again(const std::string& sent, int cseq, const std::string& toTag, const std::string& branch)
    {
        std::string out;
        for (size_t at = 0; at < sent.size();) {
            size_t      e = sent.find("\r\n", at);
            std::string l = sent.substr(at, e - at);
            at = e == std::string::npos ? sent.size() : e + 2;
            if (l.empty())
                break;
            if (l.rfind("CSeq:", 0) == 0)
                l = "CSeq: " + std::to_string(cseq) + " SUBSCRIBE";
            else if (l.rfind("To:", 0) == 0)
                l = l.substr(0, l.find(";tag=")) + ";tag=" + toTag;
            else if (l.rfind("Via:", 0) == 0)
                l = l.substr(0, l.find(";branch=")) + ";branch=z9hG4bK-" + branch;
            out += l + "\r\n";
        }
        return out + "\r\n";
    }
    std::string mateLog()
    {
        std::ifstream f(node.dir + "/mate.log");
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

TEST_P(SipAppSubsHa, TheMateTakesASetOfSubscriptionsOverAndServesIt)
{
    node.ldArgs = {"--serve-vc", kClust};
    node.riduArgs = {"--mate", std::string(kSubsKey) + "=" + kMateSubsKey, "--mate",
                     std::string(kDlgKey) + "=" + kMateDlgKey};
    std::vector<std::string> a = appArgs(kRegKey, kSubsKey, kDlgKey);
    a.insert(a.end(), {"--gss", "on"});
    ASSERT_TRUE(node.start(a));
    ASSERT_TRUE(node.ridu.waitFor("ACCEPT", kWaitMs));
    std::vector<std::string> b = appArgs(kMateRegKey, kMateSubsKey, kMateDlgKey);
    b.insert(b.begin(), SIP_TEST_APP_PATH);
    b.insert(b.end(), {"--ld", sipnode::kLd, "--gss", "off", "--standby", "--no-ld", "--log", node.dir + "/mate.log",
                       "--verbose"});
    ASSERT_TRUE(mate.start(b));
    ASSERT_TRUE(mate.waitFor("ready ", kWaitMs));

    // Two subscriptions of the UE on one dialog, both notified.
    simproc::Proc ue;
    ASSERT_TRUE(ue.start(regnode::sippArgs(sipp, node.dir, "subs_held.xml", "u1", kUe, "unused")));
    ASSERT_EQ(regnode::finish(ue, node.dir), 0);
    std::vector<std::string> sent, tags;
    for (const std::string& m : sipnode::sippLogged(regnode::runFile(node.dir, "subs_held.xml", kUe, ".msg"))) {
        if (m.rfind("SUBSCRIBE ", 0) == 0)
            sent.push_back(m);
        else if (m.rfind("SIP/2.0 200", 0) == 0 && sipnode::header(m, "CSeq").find("SUBSCRIBE") != std::string::npos)
            tags.push_back(sipnode::header(m, "To").substr(sipnode::header(m, "To").find(";tag=") + 5));
    }
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(tags.size(), 2u);
    ASSERT_EQ(tags[0], tags[1]);
    ASSERT_TRUE(node.app.waitFor(" Subscribing state=", kWaitMs, 0, 2));
    std::vector<std::string> ids;
    for (const std::string& l : node.app.lines)
        if (l.find(" Subscribing state=") != std::string::npos)
            ids.push_back(simproc::field(" " + l, "id"));
    ASSERT_EQ(ids.size(), 2u);
    for (const std::string& id : ids)
        ASSERT_TRUE(node.app.waitFor("subs event id=" + id + " NotifyAccepted ", kWaitMs)) << id;

    // The daemon writes its copies until B holds both subscriptions.
    ASSERT_TRUE(node.syncUntil(GetParam(), [&] {
        for (const std::string& id : ids)
            if (subsInfo(mate, id).find(" state=Subscribed ") == std::string::npos)
                return false;
        return true;
    }));

    // A ends; B takes the cluster over.
    EXPECT_EQ(node.app.stop(), 0);
    size_t m = mate.mark();
    mate.send("activate");
    ASSERT_TRUE(mate.waitFor("ok activate", kWaitMs, m));
    for (const std::string& id : ids)
        EXPECT_EQ(mate.count("subs event id=" + id + " NeedSync state=Subscribed", m), 1) << id;
    const std::string log = mateLog();
    const size_t      loaded = log.find("[SUBS] DATA LOADED"), dlgSynced = log.find("[DIALOG] SYNC COMPLETED"),
                 synced = log.find("[SUBS] SYNC COMPLETED");
    ASSERT_NE(loaded, std::string::npos) << log;
    ASSERT_NE(dlgSynced, std::string::npos) << log;
    ASSERT_NE(synced, std::string::npos) << log;
    EXPECT_LT(loaded, dlgSynced);
    EXPECT_LT(dlgSynced, synced);

    // A refresh of each, from the UE's address: 200, then a NOTIFY of its event.
    const std::string peer = peerOf(sent[0]);
    for (int i = 0; i < 2; i++) {
        m = mate.mark();
        mate.send("push " + node.file("refresh" + std::to_string(i), again(sent[i], 3 + i, tags[0], "r" + std::to_string(i))) +
                  " " + peer + " udp");
        ASSERT_TRUE(mate.waitFor("nold send udp " + peer + " SIP/2.0 200 OK", kWaitMs, m)) << sent[i];
        ASSERT_TRUE(mate.waitFor(" NOTIFY sip:", kWaitMs, m));
        EXPECT_TRUE(mate.waitFor(i == 0 ? "nold | Event: reg" : "nold | Event: reg;id=2", kWaitMs, m));
        EXPECT_TRUE(mate.waitFor("subs event id=" + ids[i] + " Refreshed ", kWaitMs, m));
        EXPECT_TRUE(mate.waitFor("nold | Subscription-State: active", kWaitMs, m));
    }
}

INSTANTIATE_TEST_SUITE_P(Sync, SipAppSubsHa, ::testing::Values("sync", "sync noflag"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == "sync" ? std::string("Marked")
                                                                   : std::string("Unmarked");
                         });

} // namespace
