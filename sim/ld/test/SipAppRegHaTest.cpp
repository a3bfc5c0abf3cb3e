// Registrations survive a switch-over: A (sip-test-app --reg) serves the
// cluster with its rows reported to the replication daemon stand-in, which
// writes them into a mate segment that sip-ctx-seg made. Three SIPp UEs
// register with A, each answering its challenge late, so that rows are
// reported while Challenging. After the daemon's sync (marked or not) the
// mate holds them Registered; A ends, B takes the mate segment over from
// Standby: one NeedSync a binding, then refreshes get 200 with their
// contact, and a de-REGISTER removes its binding.
#include <string>
#include <vector>

#include "SipAppNode.h"
#include "SipAppRegUtil.h"

namespace {

constexpr char kKey[] = "0x5E6C0011", kMateKey[] = "0x5E6C0021";
constexpr char kClust[] = "5", kTableId[] = "0x11FF0008", kBindings[] = "16";
constexpr int  kUes = 3;
constexpr int  kWaitMs = 60000;

class SipAppRegHa : public sipnode::SippTest<::testing::TestWithParam<const char*>> {
protected:
    simproc::Proc  seg, mate;
    regnode::Users users;

    void TearDown() override
    {
        if (HasFailure()) {
            for (auto* p : {&seg, &mate}) {
                p->pump();
                for (auto& l : p->lines)
                    printf("%s: %s\n", p == &seg ? "sip-ctx-seg" : "mate", l.c_str());
            }
        }
        if (mate.pid > 0) {
            EXPECT_EQ(mate.stop(), 0) << "mate sip-test-app";
        }
        if (seg.pid > 0) {
            seg.send("quit");
            EXPECT_EQ(seg.wait(kWaitMs), 0) << "sip-ctx-seg";
        }
        SippTest::TearDown();
    }

    std::vector<std::string> regArgs(const char* key)
    {
        return {"--reg",    "--cluster",  kClust, "--inst",  "0",          "--bindings",   kBindings, "--reg-key",
                key,        "--table-id", kTableId, "--users", users.file, "--service-route", regnode::kRoute};
    }
    // The mate segment's rows of the cluster, as the daemon wrote them.
    std::vector<std::string> mateRows()
    {
        size_t m = seg.mark();
        seg.send(std::string("binds ") + kClust);
        std::vector<std::string> out;
        if (!seg.waitFor("binds done", kWaitMs, m))
            return out;
        for (size_t i = m; i < seg.lines.size(); i++)
            if (seg.lines[i].find("bind=") != std::string::npos)
                out.push_back(seg.lines[i].substr(seg.lines[i].find("bind=")));
        return out;
    }
    // The daemon writes its copies until the mate holds every UE Registered.
    bool syncUntilRegistered()
    {
        return node.syncUntil(GetParam(), [&] {
            std::vector<std::string> rows = mateRows();
            size_t                   reg = 0;
            for (const std::string& r : rows)
                reg += r.find(" state=sipRegBindState_Registered ") != std::string::npos;
            return rows.size() == (size_t)kUes && reg == rows.size();
        });
    }
    // The address:port of a request's Via.
    static std::string peerOf(const std::string& req)
    {
        std::string via = sipnode::header(req, "Via");
        std::string at = via.substr(via.find(' ', 1) + 1);
        return at.substr(0, at.find(';'));
    }
    // A REGISTER of a UE as B receives it from the UE's address: the one
    // SIPp sent last, with the next CSeq, a new branch and the expiry.
    std::string again(const std::string& last, int cseq, const std::string& expires, const std::string& branch)
    {
        std::string out;
        for (size_t at = 0; at < last.size();) {
            size_t      e = last.find("\r\n", at);
            std::string l = last.substr(at, e - at);
            at = e == std::string::npos ? last.size() : e + 2;
            if (l.empty())
                break;
            if (l.rfind("CSeq:", 0) == 0)
                l = "CSeq: " + std::to_string(cseq) + " REGISTER";
            else if (l.rfind("Expires:", 0) == 0)
                l = "Expires: " + expires;
            else if (l.rfind("Authorization:", 0) == 0)
                continue;
            else if (l.rfind("Via:", 0) == 0)
                l = l.substr(0, l.find(";branch=")) + ";branch=z9hG4bK-" + branch;
            out += l + "\r\n";
        }
        return out + "\r\n";
    }
};

TEST_P(SipAppRegHa, TheMateTakesRegistrationsOverAndServesThem)
{
    ASSERT_TRUE(users.write(node.dir, regnode::kUsers));
    ASSERT_TRUE(seg.start({SIP_CTX_SEG_PATH, "--reg", "--create", "--key", kMateKey, "--bindings", kBindings,
                           "--clusters", kClust, "--table-id", kTableId, "--log", node.dir + "/sip-ctx-seg.log"}));
    ASSERT_TRUE(seg.waitLine("ready", kWaitMs));
    node.ldArgs = {"--serve-vc", kClust};
    node.riduArgs = {"--mate", std::string(kKey) + "=" + kMateKey};
    std::vector<std::string> a = regArgs(kKey);
    a.insert(a.end(), {"--create", "--gss", "on"});
    ASSERT_TRUE(node.start(a));
    ASSERT_TRUE(node.ridu.waitFor("ACCEPT", kWaitMs));

    // Three UEs, each answering its challenge 300 ms late.
    std::vector<std::string> sent;
    for (int n = 1; n <= kUes; n++) {
        simproc::Proc     ue;
        const std::string name = regnode::ueName(n);
        ASSERT_TRUE(ue.start(regnode::sippArgs(sipp, node.dir, "reg_fill.xml", "u1", name,
                                               regnode::Users::password(n), 300)));
        ASSERT_EQ(regnode::finish(ue, node.dir), 0);
        for (const std::string& m : sipnode::sippLogged(regnode::runFile(node.dir, "reg_fill.xml", name, ".msg")))
            if (m.rfind("REGISTER ", 0) == 0 && sipnode::header(m, "CSeq") == " 2 REGISTER")
                sent.push_back(m);
    }
    ASSERT_EQ(sent.size(), (size_t)kUes);
    ASSERT_TRUE(syncUntilRegistered());

    // A ends; B takes the mate segment over.
    EXPECT_EQ(node.app.stop(), 0);
    std::vector<std::string> b = regArgs(kMateKey);
    b.insert(b.end(), {"--ld", sipnode::kLd, "--gss", "off", "--standby", "--no-ld", "--log",
                       node.dir + "/mate.log", "--verbose"});
    b.insert(b.begin(), SIP_TEST_APP_PATH);
    ASSERT_TRUE(mate.start(b));
    ASSERT_TRUE(mate.waitFor("ready ", kWaitMs));
    size_t m = mate.mark();
    mate.send("activate");
    ASSERT_TRUE(mate.waitFor("ok activate", kWaitMs, m));
    EXPECT_EQ(mate.count(" NeedSync ", m), kUes);
    m = mate.mark();
    mate.send(std::string("count ") + kClust);
    ASSERT_TRUE(mate.waitFor("count clust=", kWaitMs, m));
    EXPECT_EQ(mate.find("count clust=", m), std::string("count clust=") + kClust + " binds=3");

    // A refresh of each UE on its Call-ID gets 200 with its contact.
    for (int i = 0; i < kUes; i++) {
        const std::string& last = sent[i];
        const std::string  peer = peerOf(last);
        m = mate.mark();
        mate.send("push " + node.file("refresh" + std::to_string(i), again(last, 3, "3600", "r" + std::to_string(i))) +
                  " " + peer + " udp");
        ASSERT_TRUE(mate.waitFor("nold send udp " + peer + " SIP/2.0 200 OK", kWaitMs, m)) << last;
        EXPECT_TRUE(mate.waitFor("nold | Contact:" + sipnode::header(last, "Contact") + ";expires=3600", kWaitMs, m));
        EXPECT_EQ(mate.count(" Refreshed ", m), 1);
    }

    // The console on the taken-over bindings: a binding's data, the
    // lookup by private identity, the hooks on the now Active cluster.
    const std::string second = regnode::ueName(2), clust = kClust;
    const std::vector<std::pair<std::string, std::string>> asked = {
        {"findprid " + second + "@ims.test " + clust, "findprid " + second + "@ims.test count=1 ids=0x5"},
        {"find sip:" + second + "@ims.test", "find sip:" + second + "@ims.test count=1 ids=0x5"},
        {"load", "ok load clust=5"},
        {"clear", "ok clear clust=5"},
        {"count", "count clust=5 binds=3"},
        {"load 9", "fail: load clust=9 (INTERNAL ERROR)"},
    };
    for (const auto& [cmd, want] : asked) {
        m = mate.mark();
        mate.send(cmd);
        EXPECT_TRUE(mate.waitFor(want, kWaitMs, m)) << cmd;
    }
    const std::string found = mate.find("findprid " + second);
    const std::string id = found.substr(found.find("ids=") + 4);
    m = mate.mark();
    mate.send("info " + id);
    ASSERT_TRUE(mate.waitFor("info bind=" + id + " ", kWaitMs, m));
    const std::string info = mate.find("info bind=", m);
    EXPECT_NE(info.find(" state=Registered aor=sip:" + second + "@ims.test contact=" +
                        sipnode::header(sent[1], "Contact").substr(1) + " expires=3600 "),
              std::string::npos)
        << info;
    EXPECT_NE(info.find(" prid=" + second + "@ims.test"), std::string::npos) << info;

    // A de-REGISTER of the first: 200, and its binding is gone.
    const std::string& first = sent[0];
    const std::string  peer = peerOf(first);
    m = mate.mark();
    mate.send("push " + node.file("dereg", again(first, 4, "0", "d0")) + " " + peer + " udp");
    ASSERT_TRUE(mate.waitFor("nold send udp " + peer + " SIP/2.0 200 OK", kWaitMs, m));
    const std::string aor = sipnode::header(first, "To").substr(2, sipnode::header(first, "To").find('>') - 2);
    m = mate.mark();
    mate.send("find " + aor + " " + kClust);
    EXPECT_TRUE(mate.waitFor("fail: find " + aor + " (NOT EXIST)", kWaitMs, m));
    m = mate.mark();
    mate.send(std::string("count ") + kClust);
    ASSERT_TRUE(mate.waitFor("count clust=", kWaitMs, m));
    EXPECT_EQ(mate.find("count clust=", m), std::string("count clust=") + kClust + " binds=2");

    regnode::expectNoSecret(node, users, {&seg, &mate});
}

INSTANTIATE_TEST_SUITE_P(Sync, SipAppRegHa, ::testing::Values("sync", "sync noflag"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == "sync" ? std::string("Marked")
                                                                   : std::string("Unmarked");
                         });

} // namespace
