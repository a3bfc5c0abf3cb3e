// A cluster's I-CSCF calls switched over between two processes of the
// node: A, behind ld-sim on the default keys, carries a SIPp call from the
// UE's side to the SIPp S-CSCF with its rows reported to the replication
// daemon stand-in, which copies them into B's segments (with the rebuild
// mark or without). B learns the cluster's status from the HA daemon
// stand-in: its first event (standby) leaves the copied rows as they are,
// the next (active) takes the call over, and B then carries it on: a BYE
// from the UE's side leaves on the S-CSCF's call and the call's STOP
// record is written.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SipAppNode.h"

namespace {

constexpr int kWaitMs = 60000;
// A's keys are the store's defaults; B's its own.
constexpr char kStoreKey[] = "0x77883306", kDlgKey[] = "0x77883304", kCallKey[] = "0x77883302";
constexpr char kMateStoreKey[] = "0x5D1A0031", kMateDlgKey[] = "0x5D1A0032", kMateCallKey[] = "0x5D1A0033";
constexpr xui16 kUePort = 5081, kScscfPort = 5090, kRefusedPort = 5083;
// The charging record of a call's end.
constexpr char kStopRecord[] = "CDR type=4 ";

using sipnode::field;
using sipnode::items;
using sipnode::listing;

// A segment's bytes, read from this namespace.
std::vector<char> segment(const char* key)
{
    int id = shmget((key_t)strtoul(key, nullptr, 0), 0, 0);
    if (id < 0)
        return {};
    shmid_ds ds{};
    void*    p = shmctl(id, IPC_STAT, &ds) == 0 ? shmat(id, nullptr, SHM_RDONLY) : (void*)-1;
    if (p == (void*)-1)
        return {};
    std::vector<char> v(static_cast<char*>(p), static_cast<char*>(p) + ds.shm_segsz);
    shmdt(p);
    return v;
}

class ZoveHaNode : public sipnode::SippTest<::testing::TestWithParam<const char*>> {
protected:
    simproc::Proc a, b, ue, scscf;

    void TearDown() override
    {
        if (HasFailure()) {
            for (auto* p : {&a, &b, &ue, &scscf}) {
                p->pump();
                const char* n = p == &a ? "A" : p == &b ? "B" : p == &ue ? "ue" : "scscf";
                for (auto& l : p->lines)
                    printf("%s: %s\n", n, l.c_str());
            }
            utRunCmd("tail -n 60 '" + node.dir + "'/a.log '" + node.dir + "'/b.log 2>&1 | cut -c1-300");
        }
        for (auto* p : {&ue, &scscf})
            if (p->pid > 0)
                p->stop(SIGKILL);
        for (auto* p : {&a, &b})
            if (p->pid > 0) {
                EXPECT_EQ(p->stop(), 0) << (p == &a ? "A" : "B");
            }
        SippTest::TearDown();
    }

    bool startNode()
    {
        node.withApp = false;
        node.riduArgs = {"--mate", std::string(kStoreKey) + "=" + kMateStoreKey,
                         "--mate", std::string(kDlgKey) + "=" + kMateDlgKey,
                         "--mate", std::string(kCallKey) + "=" + kMateCallKey};
        if (!node.start())
            return false;
        // B first: its segments are there before A's rows are copied.
        if (!b.start({ZOVE_HA_PEER_PATH, "--store-key", kMateStoreKey, "--dlg-key", kMateDlgKey, "--call-key",
                      kMateCallKey, "--ha", "--log", node.dir + "/b.log"}) ||
            !b.waitFor("ready ", kWaitMs))
            return false;
        return a.start({ZOVE_HA_PEER_PATH, "--gss", "--ld", sipnode::kLd, "--log", node.dir + "/a.log"}) &&
               a.waitFor("sldc in service", kWaitMs) && node.ridu.waitFor("ACCEPT", kWaitMs);
    }
    bool runSipp(simproc::Proc& p, const std::vector<std::string>& extra, const char* scenario)
    {
        std::vector<std::string> args = {this->sipp};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const char* s : {"-t", "u1", "-m", "1", "-i", "127.0.0.1", "-nostdin", "-timeout", "60s",
                              "-timeout_error"})
            args.push_back(s);
        args.push_back("-sf");
        args.push_back(std::string(SIPP_SCENARIO_DIR) + "/" + scenario);
        return p.start(args);
    }
    std::string log(const char* name)
    {
        std::ifstream f(node.dir + "/" + name);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // The header lines B printed for the first text sent after mark whose
    // start line holds start, once B printed them all.
    std::string sentHeaders(size_t mark, const std::string& start)
    {
        size_t at = mark;
        while (at < b.lines.size() && !(b.lines[at].rfind("nold send ", 0) == 0 &&
                                        b.lines[at].find(start) != std::string::npos))
            at++;
        std::string head;
        if (at == b.lines.size() || !b.waitFor("nold end", kWaitMs, at))
            return head;
        for (size_t i = at + 1; i < b.lines.size() && b.lines[i].rfind("nold | ", 0) == 0; i++)
            head += b.lines[i].substr(7) + "\n";
        return head;
    }

    // A call from the UE's side through A to the S-CSCF, held once both
    // scenarios ended: A's call and dialog rows, copied to B.
    void holdCall(const std::string& ueLog, std::vector<std::string>* calls, std::vector<std::string>* dlgs)
    {
        ASSERT_TRUE(runSipp(scscf, {"-p", std::to_string(kScscfPort)}, "scscf_held_call.xml"));
        ASSERT_TRUE(runSipp(ue,
                            {"127.0.0.1:" + std::to_string(sipnode::kSipPort), "-p", std::to_string(kUePort),
                             "-trace_msg", "-message_file", ueLog},
                            "ue_held_call.xml"));
        // Both scenarios end once the ACK reached the S-CSCF.
        ASSERT_EQ(ue.wait(kWaitMs), 0);
        ASSERT_EQ(scscf.wait(kWaitMs), 0);
        *calls = items(listing(a, "calls", "call", kWaitMs));
        *dlgs = items(listing(a, "dlgs", "dlg", kWaitMs));
        ASSERT_EQ(calls->size(), 1u);
        EXPECT_NE((*calls)[0].find(" pic=BCSM_PIC_O_Active "), std::string::npos) << (*calls)[0];
        ASSERT_EQ(dlgs->size(), 2u);
        ASSERT_TRUE(node.syncUntil(GetParam(), [&] {
            return items(listing(b, "calls", "call", kWaitMs)) == *calls &&
                   items(listing(b, "dlgs", "dlg", kWaitMs)) == *dlgs;
        }));
    }
};

TEST_P(ZoveHaNode, TheMateKeepsTheCopiedCallAtStartUpThenTakesItOverAndEndsIt)
{
    ASSERT_TRUE(startNode()) << node.why;
    const std::string        ueLog = node.dir + "/ue.msg";
    std::vector<std::string> calls, dlgs;
    ASSERT_NO_FATAL_FAILURE(holdCall(ueLog, &calls, &dlgs));

    // Standby at start-up: the mate's rows untouched, nothing sent.
    const char* keys[] = {kMateStoreKey, kMateDlgKey, kMateCallKey};
    std::vector<std::vector<char>> before;
    for (const char* k : keys) {
        before.push_back(segment(k));
        ASSERT_FALSE(before.back().empty()) << k;
    }
    size_t m = b.mark();
    node.ha.send("status 1 STANDBY");
    ASSERT_TRUE(b.waitFor("ha cluster=1 status=STANDBY", kWaitMs, m));
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_TRUE(segment(keys[i]) == before[i]) << keys[i] << " changed";
    EXPECT_EQ(b.count("nold send ", m), 0);
    EXPECT_NE(log("b.log").find("@@@ CALLs:1 left to the active side. (clustId:1 instId:0)"), std::string::npos);
    std::vector<std::string> now = listing(b, "calls", "call", kWaitMs);
    EXPECT_EQ(items(now), calls);
    EXPECT_NE(now.back().find(" sip=Standby"), std::string::npos) << now.back();

    // Active: the call is kept, as it was.
    m = b.mark();
    node.ha.send("status 1 ACTIVE");
    ASSERT_TRUE(b.waitFor("ha cluster=1 status=ACTIVE", kWaitMs, m));
    EXPECT_NE(log("b.log").find("@@@ CALLs(1) LOADING COMPLETED. RELEASED CALLs(0)"), std::string::npos);
    EXPECT_EQ(b.count("nold send ", m), 0);
    now = listing(b, "calls", "call", kWaitMs);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(field(now[0], "call"), field(calls[0], "call"));
    EXPECT_NE(now[0].find(" pic=BCSM_PIC_O_Active "), std::string::npos) << now[0];
    EXPECT_NE(now.back().find(" sip=Active"), std::string::npos) << now.back();

    // The UE's side hangs up through B, in the dialog as its ACK went.
    std::string ack;
    for (const std::string& t : sipnode::sippLogged(ueLog))
        if (t.rfind("ACK ", 0) == 0)
            ack = t;
    ASSERT_NE(ack, "");
    // SIPp tags: "<pid>ue1" the UE's side, "<pid>sc1" the S-CSCF's.
    std::string in, out;
    for (const std::string& d : dlgs) {
        const std::string tag = field(d, "remote-tag");
        (tag.find("ue1") != std::string::npos ? in : out) = d;
    }
    ASSERT_NE(in, "");
    ASSERT_NE(out, "");
    const std::string uePeer = "127.0.0.1:" + std::to_string(kUePort);
    const std::string bye = "BYE " + ack.substr(4, ack.find(' ', 4) - 4) + " SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP " + uePeer + ";branch=z9hG4bK-ha-bye-1\r\n"
                            "Max-Forwards: 70\r\n"
                            "Route:" + sipnode::header(ack, "Route") + "\r\n"
                            "From: <sip:alice@home.test>;tag=" + field(in, "remote-tag") + "\r\n"
                            "To: <sip:bob@home.test>;tag=" + field(in, "local-tag") + "\r\n"
                            "Call-ID: " + field(in, "call-id") + "\r\n"
                            "CSeq: " + std::to_string(std::stoul(field(in, "remote-seq")) + 1) + " BYE\r\n"
                            "Content-Length: 0\r\n\r\n";
    m = b.mark();
    b.send("push " + node.file("bye", bye) + " " + uePeer);
    ASSERT_TRUE(b.waitFor("nold send udp 127.0.0.1:" + std::to_string(kScscfPort) + " BYE ", kWaitMs, m));
    const std::string head = "\n" + sentHeaders(m, " BYE ");
    EXPECT_EQ(sipnode::header(head, "Call-ID"), " " + field(out, "call-id")) << head;
    EXPECT_NE(sipnode::header(head, "From").find(";tag=" + field(out, "local-tag")), std::string::npos) << head;
    EXPECT_NE(sipnode::header(head, "To").find(";tag=" + field(out, "remote-tag")), std::string::npos) << head;
    EXPECT_EQ(sipnode::header(head, "CSeq"), " " + std::to_string(std::stoul(field(out, "local-seq")) + 1) + " BYE")
        << head;
    EXPECT_TRUE(b.waitFor(kStopRecord + std::string("ctx=") + field(calls[0], "call"), kWaitMs, m));
}

// INVITEs that A refuses at its entry (a Request-URI the routing query
// cannot hold, a header it cannot hold, one too large to forward) beside a
// held call: the mate's copy holds the call's rows only, and B, made
// active, holds the call's two dialogs and nothing else.
TEST_P(ZoveHaNode, RefusedInvitesLeaveNoRowInTheMatesCopy)
{
    ASSERT_TRUE(startNode()) << node.why;
    std::vector<std::string> calls, dlgs;
    ASSERT_NO_FATAL_FAILURE(holdCall(node.dir + "/ue.msg", &calls, &dlgs));

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(kRefusedPort);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    const std::string by = "127.0.0.1:" + std::to_string(kRefusedPort);
    struct Case {
        const char* cid;
        std::string host, extra;
        const char* answer;
    } cases[] = {
        {"refused-ruri", std::string(64, 'h'), "", "SIP/2.0 414 "},
        {"refused-pvni", "home.test", "P-Visited-Network-ID: " + std::string(70, 'v') + "\r\n", "SIP/2.0 400 "},
        {"refused-size", "home.test", "X-Filler: " + std::string(18000, 'f') + "\r\n", "SIP/2.0 513 "},
    };
    at.sin_port = htons(sipnode::kSipPort);
    for (const Case& c : cases) {
        const std::string t = "INVITE sip:bob@" + c.host + " SIP/2.0\r\nVia: SIP/2.0/UDP " + by +
                              ";branch=z9hG4bK" + c.cid + "\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>\r\n"
                              "From: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + c.cid +
                              "\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@" + by + ">\r\n" + c.extra +
                              "Content-Length: 0\r\n\r\n";
        ASSERT_EQ(sendto(fd, t.data(), t.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof(at)), (ssize_t)t.size());
    }
    // Every refusal's final answer, as the peer would have it.
    std::string got;
    pollfd      p{fd, POLLIN, 0};
    auto        answered = [&] {
        for (const Case& c : cases)
            if (got.find(c.answer) == std::string::npos)
                return false;
        return true;
    };
    for (int waited = 0; !answered() && waited < kWaitMs && poll(&p, 1, 100) >= 0; waited += 100) {
        char    buf[4096];
        ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, (size_t)n);
    }
    close(fd);
    ASSERT_TRUE(answered()) << got;

    // The call's rows alone, and B's count of them once its part is recounted.
    ASSERT_TRUE(node.syncUntil(GetParam(), [&] {
        return items(listing(b, "calls", "call", kWaitMs)) == calls &&
               items(listing(b, "dlgs", "dlg", kWaitMs)) == dlgs;
    }));
    size_t m = b.mark();
    node.ha.send("status 1 ACTIVE");
    ASSERT_TRUE(b.waitFor("ha cluster=1 status=ACTIVE", kWaitMs, m));
    EXPECT_NE(log("b.log").find("@@@ CALLs(1) LOADING COMPLETED. RELEASED CALLs(0)"), std::string::npos);
    const std::vector<std::string> now = listing(b, "dlgs", "dlg", kWaitMs);
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now.back(), "dlgs held=2");
    EXPECT_EQ(items(now).size(), 2u);
}

// The daemon's copy with the mate's parts marked for rebuild, and without.
INSTANTIATE_TEST_SUITE_P(Sync, ZoveHaNode, ::testing::Values("sync", "sync noflag"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == "sync" ? std::string("Marked")
                                                                   : std::string("Unmarked");
                         });

} // namespace
