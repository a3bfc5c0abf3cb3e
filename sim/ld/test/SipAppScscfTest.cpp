// The S-CSCF's queries on real registrations: SIPp UEs register through
// the distributor stand-in with sip-test-app --reg --subs --scscf, which
// keeps a registration row per binding and a subscription context per
// subscribed address, and scscf-ctx --open reads them as the S-CSCF would:
// the bindings of a public and of a private identity, the binding of both,
// its registration context, the contexts' ids, the subscription with its
// dialog, the counts; a de-registration takes its binding out.
#include <string>
#include <vector>

#include "SipAppNode.h"
#include "SipAppRegUtil.h"

namespace {

constexpr char kCluster[] = "1"; // SBCM's cluster in node_scscf.cfg, the distributor's

class SipAppScscf : public sipnode::SippTest<> {
protected:
    simproc::Proc reader;

    void TearDown() override
    {
        if (reader.pid > 0) {
            reader.send("quit");
            EXPECT_EQ(reader.wait(sipnode::kWaitMs), 0) << "scscf-ctx";
        }
        if (HasFailure()) {
            reader.pump();
            for (const std::string& l : reader.lines)
                printf("scscf-ctx: %s\n", l.c_str());
        }
        sipnode::SippTest<>::TearDown();
    }

    // alice with two private identities (the registrar keeps one binding
    // per public and private identity: a later one of the same pair is the
    // UE's new start and replaces it), bob with one.
    std::string usersFile()
    {
        std::string text;
        for (const char* u : {"alice1 alice", "alice2 alice", "bob bob"}) {
            const std::string w = u, prid = w.substr(0, w.find(' ')), impu = w.substr(w.find(' ') + 1);
            text += "prid=" + prid + "@ims.test realm=ims.test alg=md5 password=" + password(prid) +
                    " impu=sip:" + impu + "@ims.test\n";
        }
        return node.file("users.txt", text);
    }
    static std::string password(const std::string& prid) { return "pw-" + prid; }

    // A SIPp run of a scenario for the UE of public identity ue and private
    // identity prid, from a port of its own.
    int run(const std::string& sc, const std::string& ue, const std::string& prid, const char* port,
            const char* expires = "3600")
    {
        simproc::Proc            s;
        std::vector<std::string> a = regnode::sippArgs(sipp, node.dir, sc, "u1", ue, password(prid));
        for (size_t i = 0; i + 1 < a.size(); i++)
            if (a[i] == "-au")
                a[i + 1] = prid + "@ims.test";
        const std::vector<std::string> more = {"-p", port, "-key", "expires", expires, "-key", "prid", prid + "@ims.test"};
        a.insert(a.end(), more.begin(), more.end());
        if (!s.start(a))
            return -1;
        return regnode::finish(s, node.dir);
    }

    // The reader's answer to a command.
    std::string ask(const std::string& cmd)
    {
        std::string line;
        reader.send(cmd);
        const std::string name = cmd.substr(0, cmd.find(' '));
        for (;;) {
            if (!reader.waitLine("", sipnode::kWaitMs, &line))
                return "";
            if (line.rfind(name + " ", 0) == 0 || line.rfind("fail: ", 0) == 0)
                return line;
        }
    }
};

// The entries of a list answer, "[...]" each.
std::vector<std::string> entries(const std::string& line)
{
    std::vector<std::string> out;
    for (size_t b = line.find('['); b != std::string::npos; b = line.find('[', b + 1))
        out.push_back(line.substr(b, line.find(']', b) - b + 1));
    return out;
}

TEST_F(SipAppScscf, QueriesReadRegistrationsAndSubscriptions)
{
    node.cfg = std::string(SIPP_SCENARIO_DIR) + "/node_scscf.cfg";
    ASSERT_TRUE(node.start({"--reg", "--scscf", "--users", usersFile(), "--subs", "16", "--cluster", kCluster}));
    ASSERT_EQ(run("scscf_reg.xml", "alice", "alice1", "5071"), 0);
    ASSERT_EQ(run("scscf_reg.xml", "alice", "alice2", "5072"), 0);
    ASSERT_EQ(run("scscf_reg.xml", "bob", "bob", "5073"), 0);
    ASSERT_EQ(run("scscf_subs.xml", "alice", "alice1", "5074"), 0);

    ASSERT_TRUE(reader.start({SCSCF_CTX_PATH, "--open", "--log", node.dir + "/scscf-ctx.log"}));
    ASSERT_TRUE(reader.waitLine("ready", sipnode::kWaitMs));

    const std::string alice = "sip:alice@ims.test";
    std::string       l = ask("bind " + alice);
    ASSERT_EQ(l.rfind("bind ok n=2 ", 0), 0u) << l;
    std::vector<std::string> e = entries(l);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NE(e[0].find("@127.0.0.1:5071;"), std::string::npos) << e[0];
    EXPECT_NE(e[0].find(" prid=alice1@ims.test "), std::string::npos) << e[0];
    EXPECT_NE(e[1].find("@127.0.0.1:5072;"), std::string::npos) << e[1];
    EXPECT_NE(e[1].find(" prid=alice2@ims.test "), std::string::npos) << e[1];
    for (const std::string& x : e) {
        EXPECT_NE(x.find("[puid=" + alice + " "), std::string::npos) << x;
        EXPECT_NE(x.find(" state=4 qval=0 mask=0x1]"), std::string::npos) << "no q value, no bit 0x10: " << x;
    }
    const std::string later = e[1].substr(e[1].find("bindId="), e[1].find(" clust=") - e[1].find("bindId="));

    l = ask("one " + alice + " alice2@ims.test");
    EXPECT_EQ(entries(l), std::vector<std::string>{e[1]}) << l;
    l = ask("bindprid alice1@ims.test");
    EXPECT_EQ(entries(l), std::vector<std::string>{e[0]}) << l;
    l = ask("findreg " + alice + " alice2@ims.test");
    EXPECT_EQ(l, "findreg ok puid=" + alice + " " + later + " state=4");
    l = ask("regids puid " + alice);
    EXPECT_EQ(l.rfind("regids ok n=2 0x", 0), 0u) << l;
    l = ask("regids prid bob@ims.test");
    EXPECT_EQ(l.rfind("regids ok n=1 0x", 0), 0u) << l;

    l = ask("subs " + alice);
    ASSERT_EQ(l.rfind("subs ok n=1 [", 0), 0u) << l;
    EXPECT_NE(l.find(" event=reg "), std::string::npos) << l;
    EXPECT_EQ(l.find(" ltag= "), std::string::npos) << l;
    EXPECT_EQ(l.find(" rtag= "), std::string::npos) << l;
    EXPECT_EQ(l.find(" callid= "), std::string::npos) << l;
    const unsigned long mask = strtoul(l.substr(l.find("mask=") + 5).c_str(), nullptr, 0);
    EXPECT_EQ(mask & 0x1A, 0x1Au) << "tags and Call-ID: " << l;
    EXPECT_EQ(mask & 0x400, 0x400u) << "the next hop: " << l;

    EXPECT_EQ(ask("count"), "count ok registered=3 total=3");
    EXPECT_EQ(ask("bind sip:nobody@ims.test"), "bind ok n=0");
    EXPECT_EQ(ask("bind sip:nobody@ims.test " + std::string(kCluster)), "fail: bind");

    // One UE of alice de-registers its contact.
    ASSERT_EQ(run("scscf_reg.xml", "alice", "alice1", "5071", "0"), 0);
    l = ask("bind " + alice);
    ASSERT_EQ(l.rfind("bind ok n=1 ", 0), 0u) << l;
    EXPECT_NE(l.find("@127.0.0.1:5072;"), std::string::npos) << l;
    EXPECT_EQ(ask("count"), "count ok registered=2 total=2");
}

} // namespace
