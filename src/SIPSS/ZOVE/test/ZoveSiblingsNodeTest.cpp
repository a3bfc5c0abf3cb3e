// The I-CSCF program with the stand-ins of its sibling blocks on the node of
// stand-ins: the routing block and the domain-status block (nrcm-sim), the
// Diameter block (difm-sim) and the charging block (cdrm-sim) answer and
// record from tables of the test's own; SIPp plays the P-CSCF, the S-CSCF
// and a peer domain through ld-sim.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZoveNode.h"

namespace {

using zovenode::kWaitMs;
using zovenode::readAll;

constexpr char kScscf[] = "sip:scscf1.home.example.net";
constexpr int  kScscfPort = 5090;
constexpr int  kPeerPort = 5075;
constexpr int  kLdSipPort = 15060; // ld-sim's SIP side

class SiblingsTest : public zovenode::NodeTest {
protected:
    std::string   sipp;
    simproc::Proc difm, nrcm, nrsh, cdrm;

    void SetUp() override
    {
        NodeTest::SetUp();
        if (IsSkipped())
            return;
        if (utRunCmd("command -v sipp", &sipp) == 0)
            sipp.erase(sipp.find_last_not_of("\n") + 1);
        if (sipp.empty())
            GTEST_SKIP() << "sipp is not installed (scripts/deps.sh installs sip-tester)";
    }
    void TearDown() override
    {
        const char*    names[] = {"difm-sim", "nrcm-sim", "nrsh", "cdrm-sim"};
        simproc::Proc* procs[] = {&difm, &nrcm, &nrsh, &cdrm};
        for (size_t i = 0; i < std::size(procs); i++) {
            if (HasFailure()) {
                procs[i]->pump();
                for (const std::string& l : procs[i]->lines)
                    printf("%s: %s\n", names[i], l.substr(0, 400).c_str());
            }
            if (procs[i]->pid > 0)
                procs[i]->stop();
        }
        NodeTest::TearDown();
    }

    std::string file(const char* name, const std::string& text)
    {
        std::string p = node.dir + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
    // The four stand-ins of the siblings, registered with messaging.
    bool startSiblings(const std::string& difmTable, const std::string& nrcmTable)
    {
        struct {
            simproc::Proc*           p;
            std::vector<std::string> args;
        } all[] = {
            {&difm, {DIFM_SIM_PATH, "-i", "0", "--strict", "--table", file("difm.tbl", difmTable)}},
            {&nrcm, {NRCM_SIM_PATH, "-i", "0", "--strict", "--table", file("nrcm.tbl", nrcmTable)}},
            {&nrsh, {NRCM_SIM_PATH, "-i", "0", "--strict", "--role", "nrsh", "--zove", "0"}},
            {&cdrm, {CDRM_SIM_PATH, "-i", "0", "--strict", "--file", node.dir + "/cdr.json"}},
        };
        for (auto& s : all)
            if (!s.p->start(s.args))
                return false;
        for (auto& s : all)
            if (!s.p->waitFor("COMPLETE", kWaitMs))
                return false;
        return true;
    }
    // The node, its siblings answering from the tables, and the clusters the
    // I-CSCF needs active: ready for SIP.
    void up(const std::string& difmTable, const std::string& nrcmTable)
    {
        ASSERT_TRUE(node.start());
        ASSERT_TRUE(startSiblings(difmTable, nrcmTable));
        ASSERT_TRUE(node.waitValid());
        ASSERT_TRUE(node.ld.waitFor("up hub", kWaitMs));
        // Its registration with the trace manager is the first message it
        // sends: its messaging link is up, so the queries can leave.
        ASSERT_TRUE(node.trcb.waitFor("REG ", kWaitMs));
        // Its own cluster, the routing block's and the domain-status block's
        // active here.
        for (const char* vs : {"1", "4", "5"}) {
            size_t m = node.ha.mark();
            node.ha.send(std::string("status ") + vs + " ACTIVE");
            ASSERT_TRUE(node.ha.waitFor("DONE status", kWaitMs, m)) << vs;
        }
    }
    // A SIPp run on 127.0.0.1 unless extra gives its "-i".
    bool sippRun(simproc::Proc& p, const std::vector<std::string>& extra, const std::string& scenario)
    {
        std::vector<std::string> a = {sipp};
        a.insert(a.end(), extra.begin(), extra.end());
        if (std::find(extra.begin(), extra.end(), "-i") == extra.end())
            for (const char* s : {"-i", "127.0.0.1"})
                a.push_back(s);
        for (const char* s : {"-t", "u1", "-m", "1", "-nostdin", "-timeout", "20s", "-timeout_error", "-trace_err"})
            a.push_back(s);
        a.push_back("-sf");
        a.push_back(std::string(ZOVE_TEST_DATA_DIR) + "/data/" + scenario);
        a.push_back("-error_file");
        a.push_back(node.dir + "/sipp-" + std::to_string(mSipps++) + "-errors.log");
        return p.start(a);
    }
    // Waits for a SIPp run's end; its status, its lines and errors shown
    // when it failed.
    int sippEnd(simproc::Proc& p, const char* name)
    {
        int rc = p.wait(kWaitMs * 2);
        if (rc < 0)
            p.stop(SIGKILL);
        if (rc != 0)
            for (const std::string& l : p.lines)
                printf("%s: %s\n", name, l.c_str());
        return rc;
    }

private:
    int mSipps = 0;
};

// A REGISTER of a user the HSS places on an S-CSCF by name reaches that
// S-CSCF and its 200 the P-CSCF, with one EVENT record naming it; the
// domain-status block's DOMBLK becomes an OPTIONS saying "Route-Inhibit:
// yes" to the peer, whose 200 comes back as result 1. None of the siblings
// saw a message that breaks its layout.
TEST_F(SiblingsTest, RegisterByNameAndADomainBlockedThroughTheSiblings)
{
    ASSERT_NO_FATAL_FAILURE(up("uar sip:alice@home.example.net ok name=" + std::string(kScscf) + "\n",
                               "roam * allow\n"
                               "route *scscf1.home.example.net ogt=scscf1.home.example.net,127.0.0.1," +
                                   std::to_string(kScscfPort) + "\n"));

    simproc::Proc scscf, pcscf;
    ASSERT_TRUE(sippRun(scscf, {"-p", std::to_string(kScscfPort)}, "reg/scscf_register.xml"));
    ASSERT_TRUE(sippRun(pcscf, {"127.0.0.1:" + std::to_string(kLdSipPort)}, "node/pcscf_register.xml"));
    EXPECT_EQ(sippEnd(pcscf, "pcscf"), 0);
    EXPECT_EQ(sippEnd(scscf, "scscf"), 0);

    // The record goes out before the relayed 200.
    ASSERT_TRUE(cdrm.waitFor("CDR ", kWaitMs));
    std::string l = cdrm.find("CDR ");
    EXPECT_EQ(simproc::field(l, "type"), "1") << l;
    std::ifstream            f(node.dir + "/cdr.json");
    std::vector<std::string> records;
    for (std::string s; std::getline(f, s);)
        records.push_back(s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("\"mCallTicketType\":1,"), std::string::npos) << records[0].substr(0, 300);
    EXPECT_NE(records[0].find("\"mServerNameNum\":1,\"mServerName\":[\"" + std::string(kScscf) + "\","),
              std::string::npos);
    EXPECT_NE(records[0].find("\"mSIPResponse\":200,"), std::string::npos);
    EXPECT_EQ(difm.count("TX CSCF_rsCxUserRegStatus"), 1);

    // The peer's OPTIONS and its answer; one sent before SIPp listens is
    // sent again by its transaction.
    simproc::Proc peer;
    ASSERT_TRUE(sippRun(peer, {"-p", std::to_string(kPeerPort)}, "node/peer_options_blk.xml"));
    size_t m = nrsh.mark();
    nrsh.send("domsts 7 127.0.0.1 " + std::to_string(kPeerPort) + " DOMBLK");
    ASSERT_TRUE(nrsh.waitFor("TX CSCF_rqDomSts", kWaitMs, m));
    std::string tx = nrsh.find("TX CSCF_rqDomSts", m);
    EXPECT_EQ(simproc::field(tx, "tr"), "7") << tx;
    EXPECT_EQ(simproc::field(tx, "sts"), "2") << tx;
    EXPECT_EQ(sippEnd(peer, "peer"), 0);
    ASSERT_TRUE(nrsh.waitFor("RX CSCF_rsDomSts", kWaitMs, m));
    std::string rx = nrsh.find("RX CSCF_rsDomSts", m);
    EXPECT_EQ(simproc::field(rx, "tr"), "7") << rx;
    EXPECT_EQ(simproc::field(rx, "result"), "1") << rx;
    EXPECT_EQ(simproc::field(rx, "port"), std::to_string(kPeerPort)) << rx;

    for (simproc::Proc* p : {&difm, &nrcm, &nrsh, &cdrm})
        EXPECT_EQ(p->count("VIOLATION"), 0);
    for (simproc::Proc* p : {&difm, &nrcm, &nrsh, &cdrm})
        EXPECT_EQ(p->stop(SIGINT), 0) << "--strict: no violation";
}

// A peer's request is trusted by the address it came from, never by the
// Via it wrote: a MESSAGE from 127.0.0.2 whose Via names the trusted
// 127.0.0.1 is untrusted, and reaches the S-CSCF without any header only
// the trust domain sets, its charging vector and record carrying an
// icid-value of the node's own; from 127.0.0.1 itself it is trusted and
// they all go on as written.
TEST_F(SiblingsTest, TrustFollowsTheSourceAddressNotTheVia)
{
    ASSERT_NO_FATAL_FAILURE(up("lir sip:bob@home.example.net ok name=" + std::string(kScscf) + "\n",
                               "trust 127.0.0.1 trusted\ntrust * untrusted\n"
                               "route *scscf1.home.example.net ogt=scscf1.home.example.net,127.0.0.1," +
                                   std::to_string(kScscfPort) + "\n"));
    const char* const kTrustDomainHdrs[] = {"P-Asserted-Identity", "P-Access-Network-Info",
                                            "P-Charging-Function-Addresses", "P-Asserted-Service",
                                            "P-Served-User", "P-Profile-Key"};
    const struct {
        const char* name;
        const char* ip;
        int         port;
        bool        trusted;
    } cases[] = {
        {"from 127.0.0.2, its Via naming 127.0.0.1", "127.0.0.2", 5093, false},
        {"from 127.0.0.1 itself", "127.0.0.1", 5094, true},
    };
    int run = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t      nm = nrcm.mark(), cm = cdrm.mark();
        const std::string seenFile = node.dir + "/scscf-" + std::to_string(run++) + "-messages.log";
        simproc::Proc     scscf, peer;
        ASSERT_TRUE(sippRun(scscf, {"-p", std::to_string(kScscfPort), "-trace_msg", "-message_file", seenFile},
                            "node/scscf_message.xml"));
        ASSERT_TRUE(sippRun(peer,
                            {"127.0.0.1:" + std::to_string(kLdSipPort), "-i", k.ip, "-p", std::to_string(k.port),
                             "-key", "via_host", "127.0.0.1"},
                            "node/peer_message.xml"));
        EXPECT_EQ(sippEnd(peer, "peer"), 0);
        EXPECT_EQ(sippEnd(scscf, "scscf"), 0);

        // The trust question is the first one asked.
        ASSERT_TRUE(nrcm.waitFor("TX CSCF_rsTran", kWaitMs, nm));
        const std::string tx = nrcm.find("TX CSCF_rsTran", nm);
        EXPECT_EQ(simproc::field(tx, "kind"), "8") << tx;
        EXPECT_EQ(simproc::field(tx, "trust"), k.trusted ? "1" : "0") << tx;

        const std::string seen = readAll(seenFile);
        const size_t      at = seen.find("MESSAGE sip:bob@home.example.net SIP/2.0");
        ASSERT_NE(at, std::string::npos) << seen;
        const std::string fwd = seen.substr(at, seen.find("hello", at) - at);
        for (const char* h : kTrustDomainHdrs)
            EXPECT_EQ(fwd.find(std::string("\n") + h + ":") != std::string::npos, k.trusted) << h << "\n" << fwd;
        EXPECT_NE(fwd.find("\nP-Charging-Vector:"), std::string::npos) << fwd;
        EXPECT_EQ(fwd.find("peer-icid-1") != std::string::npos, k.trusted) << fwd;

        ASSERT_TRUE(cdrm.waitFor("CDR ", kWaitMs, cm));
        std::ifstream f(node.dir + "/cdr.json");
        std::string   last;
        for (std::string l; std::getline(f, l);)
            last = l;
        EXPECT_EQ(last.find("\"mICID\":\"peer-icid-1\"") != std::string::npos, k.trusted) << last.substr(0, 400);
    }
    for (simproc::Proc* p : {&difm, &nrcm, &nrsh, &cdrm})
        EXPECT_EQ(p->count("VIOLATION"), 0);
}

// A call that ends normally is no event: from the first SIP message on,
// the I-CSCF writes nothing at MIN and above. A terminating call placed on
// the HSS's S-CSCF by name, answered and ended by the callee; the same call
// refused by the S-CSCF, busy or unknown (a refusal carries no
// Record-Route). The node holds the rows of what its calls meet.
TEST_F(SiblingsTest, CallsEndedNormallyWriteNothingAtMinAndAbove)
{
    node.spec.rows += "R_CSCF_SIP_STATUS_CODE C_SIP_STATUS_CODE=200 C_FAIL_CODE=0 C_Q850_CAUSE=16\n"
                      "R_CSCF_SIP_STATUS_CODE C_SIP_STATUS_CODE=486 C_FAIL_CODE=8 C_Q850_CAUSE=17\n"
                      "R_CSCF_SIP_STATUS_CODE C_SIP_STATUS_CODE=404 C_FAIL_CODE=1 C_Q850_CAUSE=1\n"
                      "R_CSCF_Q850_CAUSE C_Q850_CAUSE=16 C_FAIL_CODE=0 C_SIP_STATUS_CODE=200\n";
    ASSERT_NO_FATAL_FAILURE(up("lir sip:bob@home.example.net ok name=" + std::string(kScscf) + "\n",
                               "trust 127.0.0.1 trusted\n"
                               "route *scscf1.home.example.net ogt=scscf1.home.example.net,127.0.0.1," +
                                   std::to_string(kScscfPort) + "\n"));
    const struct {
        const char* name;
        const char* scscf;
        const char* ue;
        int         records; // charging records of the call
    } cases[] = {
        {"answered, ended by the callee", "call/scscf_orig_call.xml", "node/ue_term_call.xml", 3},
        {"refused busy", "node/scscf_busy_term_call.xml", "node/ue_refused_term_call.xml", 2},
        {"refused unknown", "node/scscf_unknown_term_call.xml", "node/ue_refused_term_call.xml", 2},
    };
    // The start-up's lines end with those of the last cluster's activation.
    std::string started;
    ASSERT_TRUE(node.until([&] {
        started = node.zoveLog();
        return started.find("VServer[5:VS5] status[UNKNOWN => ACTIVE]") != std::string::npos;
    }));
    const size_t from = started.size();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t  cm = cdrm.mark();
        simproc::Proc scscf, ue;
        ASSERT_TRUE(sippRun(scscf, {"-p", std::to_string(kScscfPort)}, k.scscf));
        ASSERT_TRUE(sippRun(ue, {"127.0.0.1:" + std::to_string(kLdSipPort)}, k.ue));
        EXPECT_EQ(sippEnd(ue, "ue"), 0);
        EXPECT_EQ(sippEnd(scscf, "scscf"), 0);
        EXPECT_TRUE(cdrm.waitFor("CDR ", kWaitMs, cm, k.records));
    }
    // Each call's context is freed a second after both of its legs ended.
    std::string log;
    EXPECT_TRUE(node.until([&] {
        log = node.zoveLog().substr(from);
        size_t n = 0;
        for (size_t at = log.find("Terminate all context"); at != std::string::npos;
             at = log.find("Terminate all context", at + 1))
            n++;
        return n >= std::size(cases);
    }));
    const std::vector<std::string> high = zovenode::highLinesOfWindow(node.zoveLog(), from);
    EXPECT_TRUE(high.empty()) << high.size() << " lines, the first: " << (high.empty() ? "" : high[0]);
    for (const std::string& l : high)
        printf("%s\n", l.substr(0, 300).c_str());
}

} // namespace
