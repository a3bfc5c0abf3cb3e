// The I-CSCF program started on a node of stand-ins: a start-up that makes
// it valid and what the node's processes see of it, the start-up failures
// that end it, and its end on a signal.
#include <sys/mount.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "ZoveNode.h"

namespace {

using zovenode::NodeTest;
using zovenode::kWaitMs;
using zovenode::readAll;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#else
constexpr bool kAsan = false;
#endif

constexpr char kGruuKey[] = "Gr00vyKeyText42";

// The shared-table id of running number n of block ZOVE.
std::string tblId(unsigned n)
{
    return "tblId(" + std::to_string((12u << 24) | (0xffu << 16) | n) + ")";
}

// The log files of the run's directory (the program's and the stand-ins')
// holding text.
std::string logsHolding(const std::string& dir, const std::string& text)
{
    std::string out;
    utRunCmd("grep -rlF --include='*.log' --include='*.log.*' --include='*.msg' --include='*.history' -- '" + text +
                 "' '" + dir + "' 2>/dev/null",
             &out);
    return out;
}

TEST_F(NodeTest, StartsValidAndShowsItselfToTheNode)
{
    node.spec.rows += std::string("R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=36 C_VALUE=") + kGruuKey + "\n";
    node.spec.params.push_back("CSCF_RETRY_AFTER 30");
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(node.waitValid());
    EXPECT_NE(node.show().find("VESKA_IMS_V1.3.0"), std::string::npos) << node.show();

    // Its process information on the distributor's hub.
    EXPECT_TRUE(node.ld.waitFor("rx hub type=1 ", kWaitMs));
    // The segments of the SIP calls, the dialogs and the I-CSCF calls
    // described to the replication daemon, each copied by its table head:
    // the SIP call table 0, the dialogs' first table 1 (its hash tables 2
    // and 3 live in the same segment), the I-CSCF call table 4.
    EXPECT_TRUE(node.ridu.waitFor("MSG TBL_INFO", kWaitMs));
    for (const char* key : {"shmKey(0x77883302)", "shmKey(0x77883304)", "shmKey(0x77883306)"})
        EXPECT_NE(node.ridu.find("MSG TBL_INFO").find(key), std::string::npos) << key;
    for (unsigned n : {0u, 1u, 4u})
        EXPECT_TRUE(node.ridu.waitFor("COPY " + tblId(n), kWaitMs)) << tblId(n);

    // The call table of 720 rows, with the segment's own head.
    EXPECT_EQ(utShmSize(0x77883306), 6088752 + 32);

    if (!kAsan) {
        std::string st = readAll("/proc/" + std::to_string(node.zove.pid) + "/status");
        size_t      at = st.find("VmLck:");
        ASSERT_NE(at, std::string::npos) << st;
        EXPECT_GT(atol(st.c_str() + at + 6), 0) << st.substr(at, 40);
    }

    std::string log = node.zoveLog();
    EXPECT_NE(log.find("TableID for UID(218038273) Hash(218038274)"), std::string::npos);
    // Every row of the start-up listing is written, the key's masked; no
    // line holds the key (below).
    EXPECT_NE(log.find("<mInitCscfWare> : systemInfoType_"), std::string::npos);
    EXPECT_NE(log.find("<mInitCscfWare> : systemInfoType_gruuEncryptKey = ****."), std::string::npos) << log;
    EXPECT_NE(log.find("<BcmMain> : direct DB  backup"), std::string::npos);
    // The node's one Retry-After, handed to the stack as well.
    EXPECT_NE(log.find("RETRY AFTER = 30"), std::string::npos);
    EXPECT_EQ(log.find("sipSetRetryAfter"), std::string::npos);
    EXPECT_EQ(log.find("<BcmMain> : mInit"), std::string::npos) << "no step failed";
    EXPECT_EQ(logsHolding(node.dir, kGruuKey), "");
    EXPECT_EQ(node.zove.count(kGruuKey), 0);
}

// Once HA makes its cluster active, a UE's REGISTER with Max-Forwards 0
// gets 483 through the distributor.
TEST_F(NodeTest, SpentMaxForwardsGets483ThroughTheDistributor)
{
    std::string path;
    if (utRunCmd("command -v sipp", &path) != 0 || path.empty())
        GTEST_SKIP() << "sipp is not installed (scripts/deps.sh installs sip-tester)";
    path.erase(path.find_last_not_of("\n") + 1);
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(node.waitValid());
    ASSERT_TRUE(node.ld.waitFor("up hub", kWaitMs));
    size_t m = node.ha.mark();
    node.ha.send("status 1 ACTIVE");
    ASSERT_TRUE(node.ha.waitFor("DONE status", kWaitMs, m));
    simproc::Proc sipp;
    ASSERT_TRUE(sipp.start({path, "127.0.0.1:15060", "-sf", std::string(SIPP_SCENARIO_DIR) + "/ue_register_mf0.xml",
                            "-t", "u1", "-m", "1", "-i", "127.0.0.1", "-nostdin", "-timeout", "20s", "-timeout_error",
                            "-trace_err", "-error_file", node.dir + "/sipp-errors.log"}));
    EXPECT_EQ(sipp.wait(kWaitMs * 2), 0) << readAll(node.dir + "/sipp-errors.log");
}

// One start-up failure: what the node lacks and the lines the program
// writes before it ends with 255.
struct Failure {
    const char* what;
    const char* dropBlock;    // a block the store does not know
    const char* dropCluster;  // a cluster HA does not list
    const char* addCluster;   // one more cluster
    const char* rows;         // database rows instead of the default ones
    const char* line;         // the step's own line
    const char* ctorLine;     // the constructor's line; "" for the init callback
    const char* param = "";   // a system parameter "NAME VALUE" more; its value is logged nowhere
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.what; }

class NodeFailure : public NodeTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(NodeFailure, EndsWithItsLines)
{
    const Failure& f = GetParam();
    auto           drop = [](std::vector<std::string>* v, const char* what) {
        for (auto it = v->begin(); it != v->end(); ++it)
            if (it->find(what) != std::string::npos) {
                v->erase(it);
                return;
            }
    };
    if (f.dropBlock[0] != '\0')
        drop(&node.spec.blocks, f.dropBlock);
    if (f.dropCluster[0] != '\0')
        drop(&node.spec.clusters, f.dropCluster);
    for (std::istringstream add(f.addCluster); add.good();) {
        std::string c;
        std::getline(add, c);
        if (!c.empty())
            node.spec.clusters.push_back(c);
    }
    if (f.rows != nullptr)
        node.spec.rows = f.rows;
    if (f.param[0] != '\0')
        node.spec.params.push_back(f.param);
    ASSERT_TRUE(node.start());
    EXPECT_EQ(node.zove.wait(kWaitMs * 2), 255);
    std::string log = node.zoveLog();
    EXPECT_NE(log.find(f.line), std::string::npos) << f.line;
    if (f.ctorLine[0] != '\0') {
        EXPECT_NE(log.find(f.ctorLine), std::string::npos) << f.ctorLine;
        EXPECT_NE(log.find("<main> : new BcmMain(ZOVE:0) fail"), std::string::npos);
    }
    if (f.param[0] != '\0') {
        const std::string value = std::string(f.param).substr(std::string(f.param).find(' ') + 1);
        EXPECT_EQ(logsHolding(node.dir, value), "");
        EXPECT_EQ(node.zove.count(value), 0);
    }
}

const char kNoLdRow[] = "R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=20 C_VALUE=1234\n"
                        "R_CSCF_LD_INFO C_SYS_TYPE=3 C_IP_VER=2 C_IP=127.0.0.1 C_PORT=5060 C_TERM_PORT=5070\n";
const char kNoPrefix[] = "R_CSCF_LD_INFO C_SYS_TYPE=2 C_IP_VER=2 C_SYSTEM_DOMAIN=icscf.home.example.net "
                         "C_IP=127.0.0.1 C_PORT=5060 C_TERM_PORT=5070\n";

const Failure kFailures[] = {
    {"NoLcsh", "LCSH", "", "", nullptr, "<mInitEtc> : scfgGetBlkID(LCSH) fail.", "<BcmMain> : mInitExt() fail"},
    {"NoNrsh", "NRSH", "NRSH", "", nullptr, "<mInitEtc> : scfgGetBlkID(NRSH) fail.", "<BcmMain> : mInitExt() fail"},
    {"NoDifm", "DIFM", "", "", nullptr, "<zoveUserInitFn> : get DIFM BlockID fail", ""},
    {"NoCdrm", "CDRM", "", "", nullptr, "<zoveUserInitFn> : get CDRM BlockID fail", ""},
    {"NoLdRow", "", "", "", kNoLdRow, "<mInitCscfWare> : cscfDHGetLDInfo(SysType_icscf) fail",
     "<BcmMain> : mInitCscfWare() fail"},
    {"NoPrefix", "", "", "", kNoPrefix, "<mInitPA> : mUpdatePA() fail", "<BcmMain> : mInitPA() fail"},
    {"ThreeClusters", "", "", "6 ZOVE\n7 ZOVE", nullptr, "<mInitClustInfo> : ClustNuM(3) over Max(2)",
     "<BcmMain> : mInitConfig() fail"},
    {"NoOwnCluster", "", "ZOVE", "", nullptr, "<mInitCapaInfo> : invalid capacity factor.",
     "<BcmMain> : mInitConfig() fail"},
    // A key the mate does not share would leave its late answers unacknowledged.
    {"MalformedBranchKey", "", "", "", nullptr,
     "<mInitEtc> : CSCF_BRANCH_KEY is not 32 hexadecimal digits: start refused", "<BcmMain> : mInitExt() fail",
     "CSCF_BRANCH_KEY 5a6f7665b7a3c1d24e9f08a61c3d5e7"},
};

INSTANTIATE_TEST_SUITE_P(Zove, NodeFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.what); });

// Without the trace manager the process runs untraced.
TEST_F(NodeTest, RunsWithoutTheTraceManager)
{
    auto& b = node.spec.blocks;
    for (auto it = b.begin(); it != b.end(); ++it)
        if (it->rfind("TRCB", 0) == 0) {
            b.erase(it);
            break;
        }
    node.withTrcb = false;
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(node.waitValid());
    EXPECT_NE(node.zoveLog().find("<zoveUserInitFn> : mInitTrc fail"), std::string::npos);
}

// The application's message table wins over the call model's default row;
// the trace manager's registration request gets the trace interest.
TEST_F(NodeTest, ApplicationTableKeepsItsHandler)
{
    node.program = WIRING_APP_PATH;
    node.zoveArgs.clear();
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(node.waitValid());
    EXPECT_NE(node.zoveLog().find("<mInitComWare>: ipcRegMsgHandler(CSCF_nfOperComplete) fail"), std::string::npos);
    // The messaging route to the program may still be forming: send again
    // until one arrives.
    ASSERT_TRUE(node.until([&] {
        node.trcb.send("raw ZOVE 0 0x03950e29 0102030405060708");
        return node.zove.waitFor("nfOperComplete reached", 1000);
    }));
    EXPECT_EQ(node.zove.find("nfOperComplete reached"), "nfOperComplete reached len=8");

    size_t m = node.trcb.mark();
    node.trcb.send("rereg ZOVE 0");
    EXPECT_TRUE(node.trcb.waitFor("trcKeyFlag=1 trcType=2 dtype0=SIP", kWaitMs, m));
}

// INT ends the loop in order: clean-ups, exit 0, the connections of the
// replication daemon and of the messaging relay closed.
TEST_F(NodeTest, InterruptEndsInOrder)
{
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(node.waitValid());
    ASSERT_TRUE(node.ridu.waitFor("ACCEPT", kWaitMs));
    size_t m = node.ridu.mark();
    EXPECT_EQ(node.zove.stop(SIGINT), 0);
    EXPECT_TRUE(node.ridu.waitFor("CLOSED", kWaitMs, m));
}

// A fault leaves a stack trace in the crash log and no success status.
TEST_F(NodeTest, SegmentationFaultLeavesAStackTrace)
{
    // The program's crash log is /tmp/XCRITLOG and its stack printer
    // /usr/bin/pstack: in a mount namespace of its own, its /tmp is the
    // run's directory (whose own name leads back to itself) and the
    // printer the stand-in.
    const std::string name = node.dir.substr(node.dir.rfind('/') + 1);
    ASSERT_EQ(symlink(".", (node.dir + "/" + name).c_str()), 0);
    for (const char* d : {"/bin-up", "/bin-work"})
        ASSERT_EQ(mkdir((node.dir + d).c_str(), 0755), 0);
    ASSERT_EQ(utRunCmd("cp '" PSTACK_PATH "' '" + node.dir + "/bin-up/pstack'"), 0);
    // The bind over /tmp hides a build tree that lives below /tmp: the
    // program runs from the run's directory, which the mount keeps in reach.
    ASSERT_EQ(utRunCmd("cp '" + node.program + "' '" + node.dir + "/zove'"), 0);
    node.program = node.dir + "/zove";
    node.zoveInChild = [dir = node.dir] {
        const std::string ov = "lowerdir=/usr/bin,upperdir=" + dir + "/bin-up,workdir=" + dir + "/bin-work";
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("overlay", "/usr/bin", "overlay", 0, ov.c_str()) != 0 ||
            mount(dir.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0)
            _exit(90);
    };
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(node.waitValid());
    int st = node.zove.stop(SIGSEGV);
    EXPECT_EQ(st, 100 + SIGSEGV);
    std::string crash = readAll(node.dir + "/XCRITLOG");
    EXPECT_NE(crash.find("\"zove\")"), std::string::npos) << crash;
    EXPECT_NE(crash.find("#0 "), std::string::npos) << crash;
    EXPECT_NE(node.zoveLog().find("BkWorld::sMakeCore Caught Signal "), std::string::npos);
}

}  // namespace
