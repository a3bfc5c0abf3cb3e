// The data-handler stand-in across processes: the configuration store, the
// HA view of LCDH, the messaging stand-ins and the database file of a test
// of its own; cdh-sim creates and fills the system-parameter segment, the
// probe reads it as the call process does and collects the change notices.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BASE/Util/USysV.h"
#include "CscfCom/CcAuPkg.h"
#include "CscfCom/CcNrcApp.h"
#include "CscfCom/CcOvlc.h"
#include "CscfSegTestUtil.h"
#include "EmsqlTestUtil.h"
#include "IpcLinkTestUtil.h"
#include "SimProc.h"
#include "XdiTestUtil.h"

using simproc::Proc;

namespace {

// Keys of the configuration store and the HA view that Node builds for a test. kHaKey is also
// written into the store as HA_SHMKEY, so both sides must use the same constant.
constexpr key_t kStoreKey = 0x5D340001, kHaKey = 0x5D340002;
// Key under which the tests look for the system-parameter segment. They check with segInfo that it
// exists while cdh-sim runs and is gone after an orderly exit; ~Node removes it by this key if a
// test ended early.
constexpr key_t kSegKey = 0x3000;
constexpr key_t kFcKey = 0xb000;

// Twelve rows over eight tables: four of R_CSCF_SYSTEM_INFO, two of R_CSCF_HOME_DOMAIN and one of
// each other table. The tests depend on these counts and values. The text also exercises the
// fixture syntax: whole-line and trailing # comments, quoted text with doubled quotes inside, an
// empty quoted value, and rows without VCID, which belong to every local cluster.
const char* const kFixture = R"(# the node's system parameters
R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=1 C_VALUE=home.example.net C_DESCR="default home domain"
R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=2 C_VALUE=ioi-1
R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=29 C_VALUE=yes C_DESCR="100 on ""re-INVITE"""
R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=36 C_VALUE=k3y-value   # GRUU key
R_CSCF_TIMER_INFO C_TIMER_ID=10 C_VALUE_TYPE=4 C_VALUE=500 C_MIN_VALUE=100 C_MAX_VALUE=4000 C_DEF_VALUE=500
R_CSCF_AUTH_DATA C_AUTH_IDX=1 C_SIP_AUTH=Digest C_DIA_AUTH=SIP-Digest
R_CSCF_LD_INFO C_SYS_TYPE=2 C_IP_VER=2 C_SYSTEM_DOMAIN=icscf.home.example.net C_IP=10.0.0.2 C_PORT=5060 C_TERM_PORT=5070
R_CSCF_OVLD_CONF C_HOST_ID=1 C_METHOD=1 C_MAN_CPS=100 C_DESCR=""
R_CSCF_NUM_PLAN C_NUMPLAN_IDX=1 C_REQURI_NUM_TYPE=1 C_COUNTRY_CODE=82
R_CSCF_HOME_DOMAIN C_DOMAIN=home.example.net C_DOMAIN_SHM_IDX=3 C_DEF_AUTH_TYPE=1
R_CSCF_HOME_DOMAIN C_DOMAIN=other.example.net C_DOMAIN_SHM_IDX=4
R_CSCF_DIA_PEER C_SYS_TYPE=2 C_IDENTITY=hss1.home.example.net C_REALM=home.example.net C_PEER_TYPE=1 C_IS_DEFAULT_ROUTING=1 C_PORT=3868
)";

// The tables kFixture fills. The row-count checks loop over this list, so a table added to the
// fixture has to be added here too or a stray write to it goes unnoticed.
const char* const kTables[] = {"R_CSCF_SYSTEM_INFO", "R_CSCF_TIMER_INFO", "R_CSCF_AUTH_DATA", "R_CSCF_LD_INFO",
                               "R_CSCF_OVLD_CONF",   "R_CSCF_NUM_PLAN",   "R_CSCF_HOME_DOMAIN", "R_CSCF_DIA_PEER"};

// A file that cannot be opened gives an empty string, not an error, so the log dump in ~Node works
// even when a program never got as far as writing its log.
std::string readFile(const std::string& path)
{
    std::ifstream     f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A program run to its end: its exit status and output.
int runTool(const std::string& cmd, std::string* out)
{
    // The command goes through the shell with stderr joined to stdout, so a message is found in
    // the output whichever stream it was written to.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    // Cleared first because callers reuse one string over several runs; otherwise the text of an
    // earlier case could satisfy the next search.
    out->clear();
    char b[512];
    // Reading up to end of file before pclose lets the tool write more than a pipe holds without
    // blocking or losing its reader.
    while (p != nullptr && fgets(b, sizeof(b), p))
        *out += b;
    // A failed popen leaves -1 as the status. That value does not count as a normal exit, so the
    // function returns -1 for it, just as for a tool ended by a signal.
    int st = p != nullptr ? pclose(p) : -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Polls every 10 ms until the piece shows up in the output from position `from` on. The default of
// 20000 ms makes 2000 rounds. Pass a mark taken before the action when the same text may have been
// printed earlier, as with repeated notices.
bool waitFor(Proc& p, const std::string& piece, size_t from = 0, int ms = 20000)
{
    for (int i = 0; i < ms / 10; i++) {
        if (p.count(piece, from) > 0)
            return true;
        usleep(10000);
    }
    // One more look after the last sleep, so output that arrived during it still counts. With ms
    // below 10 the loop does not run and this is the whole check.
    return p.count(piece, from) > 0;
}

// The answer of one command: the first line from the mark that starts with
// one of the prefixes.
std::string ask(Proc& p, const std::string& cmd, const std::vector<std::string>& prefixes = {"ok", "fail"})
{
    // The mark is taken before the command is sent, so a quick answer cannot land ahead of it and
    // answers to earlier commands are not taken for this one.
    size_t m = p.mark();
    p.send(cmd);
    for (int i = 0; i < 2000; i++) {
        p.pump();
        // Every round scans again from the mark, since other lines may come in between. A notice
        // such as "nfShmInfo 1" matches none of the prefixes and is passed over.
        for (size_t k = m; k < p.lines.size(); k++)
            for (const std::string& pre : prefixes)
                if (p.lines[k].compare(0, pre.size(), pre) == 0)
                    return p.lines[k];
        usleep(10000);
    }
    // After about 20 seconds the caller gets this text in place of an answer. It matches no
    // expected reply, so the comparison fails and its message names the command.
    return "(no answer to " + cmd + ")";
}

// The probe answers with a row line starting with VCID=, with null for a row that is not there, or
// with unknown, so its replies need other prefixes than the ok and fail of cdh-sim.
std::string probe(Proc& p, const std::string& cmd)
{
    return ask(p, cmd, {"VCID=", "null", "unknown"});
}

// One node: database file, configuration store, HA view (this host carries
// LCDH in `clusters` clusters) and, with messaging, the manager and a relay.
struct Node {
    // Declared first and therefore destroyed last: the store, the HA view and the two helper
    // processes go before the home directory that holds their files.
    emsqltest::Home               home;
    std::unique_ptr<xditest::Store> store;
    std::unique_ptr<cctest::HaView> ha;
    Proc                          sm, rd;
    std::string                   dbFile, fixture;
    // Stays false when the constructor returns early. A constructor cannot use the fatal
    // assertions, so a test has to check this before it uses the node.
    bool                          ok = false;

    // Builds the parts in the order they need each other: database, configuration store, HA view,
    // then the messaging helpers. The first step that fails ends it with ok still false. With
    // messaging off no helper is started, and cdh-sim is then run with --no-ipc.
    explicit Node(int clusters = 1, bool messaging = true)
    {
        if (home.path.empty() || !emsqlCtlCreateDb("127.0.0.1", 5000))
            return;
        dbFile = emsqlCtlDbFile("127.0.0.1", 5000);
        // Thirty ports are picked because the block lines below use offsets 0, 10, 20, 21 and 22
        // from the base. Without messaging no helper is started, so a fixed base will do.
        int base = messaging ? ipclt::pickPorts(30) : 20000;
        // The port and host must match the database created above. The two passwords are
        // distinctive on purpose: the first test searches the cdh-sim log for them.
        std::map<std::string, std::string> params = {
            {"DB_IP_VERSION", "IPv4"}, {"DB_USER_ID", "zove"},     {"DB_USER_PASSWD", "userSecret1"},
            {"DB_SYS_ID", "sysuser"},  {"DB_SYS_PASSWD", "sysSecret2"}, {"DB_HOST1", "127.0.0.1"},
            {"DB_HOST2", "127.0.0.1"}, {"DB_PORT", "5000"}};
        // Block ids and names have to agree with the B_ entries of the HA view below: 3 for GCDH,
        // 20 for LCDH and 26 for ZOVE. The shmkey line leads readers of the store to the HA view
        // at kHaKey.
        std::string extra = "block id=3 name=GCDH maxinst=1 hosts=1\n"
                            "block id=20 name=LCDH maxinst=1 hosts=1\n"
                            "block id=26 name=ZOVE maxinst=1 hosts=1\n"
                            "instance block=LCDH inst=0 host=1 status=NORM\n"
                            "shmkey name=HA_SHMKEY key=" +
                            cctest::hexKey((unsigned)kHaKey) + "\n";
        // The store has to be there before scfgOpen, which opens it for this process; hence the
        // order of the two checks.
        store = std::make_unique<xditest::Store>(kStoreKey, params, extra);
        if (!store->ok() || scfgOpen() != scfgRtnSucc)
            return;

        ipctest::clearCfgEnv();
        std::string h = ipctest::hostName();
        auto        port = [&](int n) { return std::to_string(base + n); };
        // The c2 and s2 entries are present in both setups, but take part only when X_CLUST_L and
        // X_SERVER_L name them. The cluster count therefore changes the two lists and nothing
        // else.
        std::map<std::string, std::string> v = {
            {"X_HOST_L", h},
            {"H_" + h, "1 5 3 6 7 20 26"},
            {"X_BLOCK_L", "ICSM ICRD ZOVE LCDH GCDH"},
            {"B_ICSM", "6 " + port(0) + " 1"},
            {"B_ICRD", "7 " + port(10) + " 1"},
            {"B_ZOVE", "26 " + port(20) + " 1"},
            {"B_LCDH", "20 " + port(21) + " 1"},
            {"B_GCDH", "3 " + port(22) + " 1"},
            {"X_CLUST_L", clusters == 1 ? "c1" : "c1 c2"},
            {"C_c1", "1 ACT 1 1"},
            {"C_c2", "2 ACT 1 2"},
            {"X_SERVER_L", clusters == 1 ? "s1" : "s1 s2"},
            {"S_s1", "1 1 1 20"},
            {"S_s2", "2 1 1 20"},
        };
        ha = std::make_unique<cctest::HaView>(kHaKey, v);
        if (!ha->ok())
            return;
        // Set before the helpers start so that their environment already carries it. The
        // destructor unsets both, or a later test in this process would point at a directory that
        // is gone.
        setenv("ICRD_SIM_LOG_DIR", home.path.c_str(), 1);
        setenv("ICSM_SIM_LOG", (home.path + "/icsm-sim.log").c_str(), 1);
        if (messaging) {
            // The relay is started only after the manager has reported READY; the short-circuit
            // chain keeps that order and stops at the first failure.
            if (!sm.start({ICSM_SIM_PATH}) || !waitFor(sm, "READY") || !rd.start({ICRD_SIM_PATH, "-i", "0"}) ||
                !waitFor(rd, "READY"))
                return;
        }
        ok = true;
    }
    // Runs after the Proc objects a test declared behind its Node have been destroyed, and before
    // the home directory goes, so the logs can still be read here.
    ~Node()
    {
        // On a failed test the end of both logs is printed, at most 6000 characters of each,
        // because the files go away with the node. HasFailure is also true for a failed EXPECT,
        // not just for a fatal one.
        if (::testing::Test::HasFailure()) {
            for (const char* f : {"cdh.log", "probe.log"}) {
                std::string t = readFile(path(f));
                fprintf(stderr, "---- %s ----\n%s\n", f, t.size() > 6000 ? t.substr(t.size() - 6000).c_str() : t.c_str());
            }
        }
        // A pid that is not positive means the helper was not started, as with messaging off or
        // after an early return. The relay stops before the manager, the reverse of the start.
        if (rd.pid > 0)
            rd.stop();
        if (sm.pid > 0)
            sm.stop();
        // First this process lets go of its own views, then the segments are removed by key. That
        // matters when an ASSERT left the test before cdh-sim was stopped in an orderly way: a
        // leftover segment would be met by the next test under the same fixed key.
        cctest::dropSysParaShm();
        cctest::dropFailCodeShm();
        cctest::removeSeg(kSegKey);
        cctest::removeSeg(kFcKey);
        unsetenv("ICRD_SIM_LOG_DIR");
        unsetenv("ICSM_SIM_LOG");
    }
    std::string path(const std::string& name) const { return home.path + "/" + name; }
    // Writes the text to the fixture file, replacing that of an earlier call, and runs cdh-sim
    // db-init on it. Returns the exit status and leaves the tool's output in `out`.
    int dbInit(const std::string& text, std::string* out)
    {
        fixture = path("fixture.txt");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the tool opens the file.
        std::ofstream(fixture) << text;
        return runTool(std::string(CDH_SIM_PATH) + " db-init " + fixture, out);
    }
    // Goes straight to the database file and not through cdh-sim. Tests use it both to confirm
    // what a command wrote and to change rows without cdh-sim knowing.
    std::string sql(const std::string& q) const { return emsqltest::cli(dbFile, q); }
    // Asks for the system-parameter segment in every case; `more` adds options behind that, such
    // as --no-ipc or --failcode. Returning true says only that the process was started, so wait
    // for "ready" before touching the segment.
    bool startCdh(Proc& p, std::vector<std::string> more = {})
    {
        std::vector<std::string> a = {CDH_SIM_PATH, "--sysparam", "--log", path("cdh.log"), "--verbose"};
        a.insert(a.end(), more.begin(), more.end());
        return p.start(a);
    }
    bool startProbe(Proc& p) { return p.start({PROBE_PATH, "--log", path("probe.log")}); }
};

// Whole lines plus what has come in of an unfinished last line, so a failure message also shows
// output cut off in the middle.
std::string outputOf(Proc& p)
{
    p.pump();
    std::string s;
    for (const std::string& l : p.lines)
        s += l + "\n";
    return s + p.buf;
}

} // namespace

// Fill, live changes seen in place by an attached reader, notices, the
// GRUU key kept out of every output, a lost database and an orderly exit.
TEST(CdhSimTest, FillsTheSegmentAndAnnouncesLiveChanges)
{
    IPC_IN_NODE([&] {
        Node n;
        ASSERT_TRUE(n.ok);
        std::string out;
        // The database is filled before cdh-sim starts, since it loads the rows into the segment
        // on its way to "ready".
        ASSERT_EQ(n.dbInit(kFixture, &out), 0) << out;
        EXPECT_NE(out.find("ok 12 rows"), std::string::npos) << out;
        for (const char* t : kTables)
            EXPECT_EQ(n.sql(std::string("SELECT COUNT(*) FROM ") + t), t == std::string("R_CSCF_SYSTEM_INFO") ? "4"
                                                                        : t == std::string("R_CSCF_HOME_DOMAIN") ? "2"
                                                                                                                 : "1")
                << t;
        // The fixture writes the inner quotes doubled, \"\"re-INVITE\"\"; the database holds them
        // single.
        EXPECT_EQ(n.sql("SELECT C_DESCR FROM R_CSCF_SYSTEM_INFO WHERE C_SYSTEMINFO_TYPE = 29"),
                  "100 on \"re-INVITE\"");

        Proc cdh, pr;
        ASSERT_TRUE(n.startCdh(cdh));
        ASSERT_TRUE(waitFor(cdh, "ready")) << outputOf(cdh);
        // A row left out during loading is reported on a line beginning with "load ". None may
        // appear here, so all twelve rows went in.
        EXPECT_EQ(cdh.count("load "), 0) << outputOf(cdh);
        size_t size = 0;
        int    mode = 0;
        ASSERT_TRUE(ipctest::segInfo(kSegKey, &size, &mode));
        // Pins the layout for one cluster. Attached readers in other processes rely on the same
        // layout, so a changed size means the structures changed. Fatal, because the row checks
        // below would then mean little.
        ASSERT_EQ(size, 138824u);
        EXPECT_EQ(mode, USYSV_DEFAULT_MODE);
        ASSERT_TRUE(n.startProbe(pr));
        // Both ends of the messaging must be up before the first change; a notice sent earlier
        // could be missed and the wait for it would run into its time limit.
        ASSERT_TRUE(waitFor(pr, "attached") && waitFor(pr, "ipc ready") && waitFor(cdh, "ipc ready"))
            << outputOf(pr) << outputOf(cdh);

        // What the fixture holds, read across processes.
        std::string l = probe(pr, "get sysinfo 29");
        EXPECT_NE(l.find("C_VALUE=\"yes\""), std::string::npos) << l;
        l = probe(pr, "get timer 10");
        EXPECT_NE(l.find("C_VALUE_TYPE=4 C_VALUE=500"), std::string::npos) << l;
        l = probe(pr, "get ld 2");
        EXPECT_NE(l.find("C_IP=\"10.0.0.2\" C_PORT=5060"), std::string::npos) << l;
        l = probe(pr, "get numplan 1");
        EXPECT_NE(l.find("C_COUNTRY_CODE=\"82\""), std::string::npos) << l;
        l = probe(pr, "defdomain");
        EXPECT_NE(l.find("C_DOMAIN=\"home.example.net\""), std::string::npos) << l;
        EXPECT_NE(l.find("C_DOMAIN_SHM_IDX=3"), std::string::npos) << l;
        EXPECT_NE(probe(pr, "ldip 10.0.0.2").find("C_SYS_TYPE=2"), std::string::npos);

        // Live changes: database first, the reader sees the row change in
        // place, and each table announces its own type.
        size_t m = pr.mark();
        EXPECT_EQ(ask(cdh, "sp set R_CSCF_SYSTEM_INFO 29 C_VALUE=no"), "ok updated R_CSCF_SYSTEM_INFO 29");
        EXPECT_EQ(n.sql("SELECT C_VALUE FROM R_CSCF_SYSTEM_INFO WHERE C_SYSTEMINFO_TYPE = 29"), "no");
        EXPECT_TRUE(waitFor(pr, "nfShmInfo 1", m));
        // The command named C_VALUE alone, so C_DESCR has to survive the update. The probe prints
        // inner quotes doubled, hence the four escaped pairs in the expected text.
        EXPECT_NE(probe(pr, "get sysinfo 29").find("C_VALUE=\"no\" C_DESCR=\"100 on \"\"re-INVITE\"\"\""),
                  std::string::npos);
        m = pr.mark();
        // Two columns change in one command. C_MIN_VALUE=100 in the check below shows that columns
        // not named keep what the fixture gave them.
        EXPECT_EQ(ask(cdh, "sp set R_CSCF_TIMER_INFO 10 C_VALUE=2 C_VALUE_TYPE=1"), "ok updated R_CSCF_TIMER_INFO 10");
        EXPECT_TRUE(waitFor(pr, "nfShmInfo 2", m));
        l = probe(pr, "get timer 10");
        EXPECT_NE(l.find("C_VALUE_TYPE=1 C_VALUE=2 C_MIN_VALUE=100"), std::string::npos) << l;
        m = pr.mark();
        // This table has a two-part key, C_DOMAIN and C_DOMAIN_SHM_IDX joined by a slash. A
        // command must give both parts.
        EXPECT_EQ(ask(cdh, "sp del R_CSCF_HOME_DOMAIN home.example.net/3"),
                  "ok deleted R_CSCF_HOME_DOMAIN home.example.net/3");
        EXPECT_TRUE(waitFor(pr, "nfShmInfo 5", m));
        // other.example.net is still in the table, as the count of 1 shows, yet it is not handed
        // out as the default domain.
        EXPECT_EQ(probe(pr, "defdomain"), "null");
        EXPECT_EQ(n.sql("SELECT COUNT(*) FROM R_CSCF_HOME_DOMAIN"), "1");
        m = pr.mark();
        // There is no row with this key yet, so the same set command inserts, and the answer says
        // "inserted" where the earlier ones said "updated".
        EXPECT_EQ(ask(cdh, "sp set R_CSCF_DIA_PEER hss2.home.example.net/2 C_PEER_TYPE=1 C_PORT=3869"),
                  "ok inserted R_CSCF_DIA_PEER hss2.home.example.net/2");
        EXPECT_TRUE(waitFor(pr, "nfShmInfo 6", m));
        l = probe(pr, "peer 2 hss2.home.example.net");
        EXPECT_NE(l.find("C_PORT=3869"), std::string::npos) << l;
        EXPECT_EQ(probe(pr, "peer 1 hss2.home.example.net"), "null") << "the system type is part of the key";

        // A value that tries to close the literal stays one value.
        EXPECT_EQ(ask(cdh, "sp set R_CSCF_SYSTEM_INFO 2 C_DESCR=\"x', C_VALUE = 'pwned\""),
                  "ok updated R_CSCF_SYSTEM_INFO 2");
        EXPECT_EQ(n.sql("SELECT C_DESCR FROM R_CSCF_SYSTEM_INFO WHERE C_SYSTEMINFO_TYPE = 2"), "x', C_VALUE = 'pwned");
        EXPECT_EQ(n.sql("SELECT COUNT(*) FROM R_CSCF_SYSTEM_INFO WHERE C_VALUE = 'pwned'"), "0");
        // The whole column in the order of types 1, 2, 29 and 36: only type 29 differs from the
        // fixture, through the set command above. No other row was touched.
        EXPECT_EQ(n.sql("SELECT C_VALUE FROM R_CSCF_SYSTEM_INFO ORDER BY C_SYSTEMINFO_TYPE"),
                  "home.example.net\nioi-1\nno\nk3y-value");
        // A show of one row is answered with the row itself, so the wait is for VCID= and not for
        // ok or fail.
        l = ask(cdh, "sp show R_CSCF_SYSTEM_INFO 2", {"VCID="});
        EXPECT_NE(l.find("C_VALUE=\"ioi-1\" C_DESCR=\"x', C_VALUE = 'pwned\""), std::string::npos) << l;

        // Rows changed behind the stand-in's back come in with a reload.
        n.sql("UPDATE R_CSCF_NUM_PLAN SET C_COUNTRY_CODE = '49'");
        m = pr.mark();
        EXPECT_EQ(ask(cdh, "sp reload R_CSCF_NUM_PLAN"), "ok reloaded R_CSCF_NUM_PLAN");
        // Number-plan changes are announced as type 9; a reload of everything, below, is announced
        // as type 11.
        EXPECT_TRUE(waitFor(pr, "nfShmInfo 9", m));
        EXPECT_NE(probe(pr, "get numplan 1").find("C_COUNTRY_CODE=\"49\""), std::string::npos);
        m = pr.mark();
        EXPECT_EQ(ask(cdh, "sp reload all"), "ok reloaded all");
        EXPECT_TRUE(waitFor(pr, "nfShmInfo 11", m));
        EXPECT_NE(probe(pr, "get sysinfo 29").find("C_VALUE=\"no\""), std::string::npos);

        // The GRUU key: only the segment and the database hold it.
        l = ask(cdh, "sp show R_CSCF_SYSTEM_INFO 36", {"VCID="});
        EXPECT_NE(l.find("C_VALUE=\"****\""), std::string::npos) << l;
        l = probe(pr, "get sysinfo 36");
        EXPECT_NE(l.find("C_VALUE=\"****\""), std::string::npos) << l;
        // This process attaches as a plain reader to see the real value, because both cdh-sim and
        // the probe print it as ****. The view is dropped again once it has been compared.
        ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
        R_CSCF_SYSTEM_INFO* key = cscfDHGetSystemInfo(systemInfoType_gruuEncryptKey);
        ASSERT_NE(key, nullptr);
        EXPECT_STREQ(key->C_VALUE, "k3y-value");
        cctest::dropSysParaShm();

        // Database lost: nothing changes and nothing is announced.
        emsqlCtlSetDown("127.0.0.1", 5000, true);
        m = pr.mark();
        EXPECT_EQ(ask(cdh, "sp set R_CSCF_SYSTEM_INFO 29 C_VALUE=maybe"), "fail xdiRtn_DISCONNECTED");
        EXPECT_EQ(ask(cdh, "sp del R_CSCF_SYSTEM_INFO 29"), "fail xdiRtn_DISCONNECTED");
        // Acts as a fence. The notice asked for here is sent after the two failed commands, so
        // once type 3 has arrived, a notice wrongly sent by them would be in the output too.
        // Exactly one nfShmInfo since the mark means they sent none.
        EXPECT_EQ(ask(cdh, "notify 3"), "ok notified 3");
        EXPECT_TRUE(waitFor(pr, "nfShmInfo 3", m));
        EXPECT_EQ(pr.count("nfShmInfo", m), 1) << outputOf(pr);
        // The segment still has "no": neither the refused "maybe" nor the refused delete reached
        // it.
        EXPECT_NE(probe(pr, "get sysinfo 29").find("C_VALUE=\"no\""), std::string::npos);
        emsqlCtlSetDown("127.0.0.1", 5000, false);
        EXPECT_EQ(ask(cdh, "sp set R_CSCF_SYSTEM_INFO 29 C_VALUE=yes"), "ok updated R_CSCF_SYSTEM_INFO 29")
            << "the connection comes back";

        EXPECT_EQ(pr.stop(), 0);
        // Ends by signal, yet the expected exit status is 0: cdh-sim handles INT, removes its
        // segment and leaves normally.
        EXPECT_EQ(cdh.stop(SIGINT), 0);
        EXPECT_FALSE(ipctest::segInfo(kSegKey, &size, &mode)) << "removed on INT";
        // Searched only now, after both processes have ended, so that nothing more can be added to
        // the output or the logs. `out` still holds what db-init printed when it read the key from
        // the fixture.
        for (const std::string& text : {outputOf(cdh), outputOf(pr), readFile(n.path("cdh.log")),
                                        readFile(n.path("probe.log")), readFile(n.path("cdh-sim.log")), out})
            EXPECT_EQ(text.find("k3y-value"), std::string::npos) << text;
        // The upper-case spelling is searched as well, so a password that was folded to capitals
        // before being logged would be caught.
        for (const char* pw : {"userSecret1", "sysSecret2", "USERSECRET1"})
            EXPECT_EQ(readFile(n.path("cdh.log")).find(pw), std::string::npos) << pw;

        // A new start finds no leftover; quit ends it as INT does.
        Proc again;
        ASSERT_TRUE(n.startCdh(again, {"--no-ipc"}));
        ASSERT_TRUE(waitFor(again, "ready")) << outputOf(again);
        again.send("quit");
        int st = 0;
        // Waits directly and sends no signal, since the point is that quit alone ends the process.
        waitpid(again.pid, &st, 0);
        // The child has been reaped, so its pid may be given to another process; clearing it keeps
        // the number from being used when `again` is destroyed.
        again.pid = -1;
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        EXPECT_FALSE(ipctest::segInfo(kSegKey, &size, &mode));
    });
}

// A reader that attaches while the segment is being filled waits on the
// initialising mark and reads complete rows.
TEST(CdhSimTest, ReaderStartedFirstWaitsForTheFill)
{
    IPC_IN_NODE([&] {
        Node n;
        ASSERT_TRUE(n.ok);
        std::string out;
        ASSERT_EQ(n.dbInit(kFixture, &out), 0) << out;
        Proc pr, cdh;
        // The probe starts while there is no segment at all, so it has to keep trying until
        // cdh-sim creates one.
        ASSERT_TRUE(n.startProbe(pr));
        // The mark is held longer than one attach step of the reader, so one
        // of its steps falls inside.
        ASSERT_TRUE(n.startCdh(cdh, {"--hold-ms", "1500"}));
        ASSERT_TRUE(waitFor(cdh, "ready")) << outputOf(cdh);
        ASSERT_TRUE(waitFor(pr, "attached")) << outputOf(pr);
        // This log line proves that the reader really met the segment during filling. Without it
        // the test could pass merely because the reader attached after the fill was over.
        EXPECT_NE(readFile(n.path("probe.log")).find("<T_GenShm::AttachShm> wait init Complete(0)"),
                  std::string::npos);
        std::string l = probe(pr, "get sysinfo 29");
        EXPECT_NE(l.find("C_VALUE=\"yes\""), std::string::npos) << l;
        EXPECT_EQ(pr.stop(), 0);
        // HUP is expected to end cdh-sim in the same orderly way as INT, with status 0.
        EXPECT_EQ(cdh.stop(SIGHUP), 0);
    });
}

// Every fixture fault names its line and column, never the value, and
// writes nothing.
TEST(CdhSimTest, BadFixtureWritesNothing)
{
    IPC_IN_NODE([&] {
        Node n(1, false);
        ASSERT_TRUE(n.ok);
        std::string out;
        ASSERT_EQ(n.dbInit(kFixture, &out), 0) << out;
        const std::string good = "R_CSCF_AUTH_DATA C_AUTH_IDX=7 C_SIP_AUTH=a C_DIA_AUTH=b\n";
        const struct {
            std::string line, expect;
        } cases[] = {
            {"R_CSCF_TIMER_INFO C_TIMER_ID=3 C_BOGUS=secret-1", "line 2 column C_BOGUS: unknown column"},
            {"R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=5 C_VALUE=" + std::string(41, 's'),
             "line 2 column C_VALUE: text over its width"},
            {"R_CSCF_TIMER_INFO C_TIMER_ID=3 C_VALUE=4294967296", "line 2 column C_VALUE: number out of range"},
            {"R_CSCF_TIMER_INFO C_TIMER_ID=3 C_VALUE=12s", "line 2 column C_VALUE: not a number"},
            {"R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=50", "line 2 column C_SYSTEMINFO_TYPE: out of range"},
            {"R_CSCF_AUTH_DATA C_AUTH_IDX=7 C_SIP_AUTH=c", "line 2 column C_AUTH_IDX: key given twice"},
            {"R_CSCF_HOME_DOMAIN C_DOMAIN=x C_DOMAIN=y C_DOMAIN_SHM_IDX=1", "line 2 column C_DOMAIN: given twice"},
            {"R_CSCF_DIA_PEER C_IDENTITY=h", "line 2 column C_SYS_TYPE: key missing"},
            {"R_CSCF_NOPE C_X=1", "line 2: unknown table"},
            {"R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=5 C_VALUE=\"open", "line 2: unterminated quote"},
        };
        // Row counts of all fixture tables in one string, so a single comparison covers a write to
        // any of them.
        auto counts = [&] {
            std::string s;
            for (const char* t : kTables)
                s += n.sql(std::string("SELECT COUNT(*) FROM ") + t) + " ";
            return s;
        };
        std::string before = counts();
        for (auto& c : cases) {
            EXPECT_NE(n.dbInit(good + c.line + "\n", &out), 0) << c.line;
            EXPECT_NE(out.find(c.expect), std::string::npos) << c.line << " -> " << out;
            EXPECT_EQ(out.find("secret-1"), std::string::npos) << out;
            // Four letters are enough to detect even a shortened piece of the 41-character value;
            // the ordinary messages contain no such run.
            EXPECT_EQ(out.find("ssss"), std::string::npos) << out;
        }
        // A row the database refuses rolls back the rows before it.
        EXPECT_NE(n.dbInit(good + "R_CSCF_AUTH_DATA C_AUTH_IDX=1 C_SIP_AUTH=a C_DIA_AUTH=b\n", &out), 0);
        // Key 1 is already in the database from kFixture. The fixture text itself is faultless, so
        // the refusal comes from the insert, after the row with key 7 has gone in; the unchanged
        // counts show that it was taken back.
        EXPECT_NE(out.find("fail insert R_CSCF_AUTH_DATA 1"), std::string::npos) << out;
        EXPECT_EQ(counts(), before);

        // Run with no options at all, cdh-sim has nothing to create and must say so and fail, not
        // sit there as a process without a segment.
        EXPECT_NE(runTool(CDH_SIM_PATH, &out), 0) << "no segment asked for";
        EXPECT_NE(out.find("no segment"), std::string::npos) << out;
    });
}

// Two local clusters: every table has two parts; a row of VCID 0 goes into
// both, a row of one cluster only into that one. Commands that are refused
// change nothing.
TEST(CdhSimTest, TwoClustersAndRefusedCommands)
{
    IPC_IN_NODE([&] {
        Node n(2, false);
        ASSERT_TRUE(n.ok);
        std::string out;
        // Adds one row for local cluster 2 and one for cluster 7, which this node does not have.
        // The fixture rows give no VCID and so count as VCID 0.
        std::string fix = std::string(kFixture) +
                          "R_CSCF_SYSTEM_INFO VCID=2 C_SYSTEMINFO_TYPE=5 C_VALUE=net-2\n"
                          "R_CSCF_SYSTEM_INFO VCID=7 C_SYSTEMINFO_TYPE=6 C_VALUE=elsewhere\n";
        ASSERT_EQ(n.dbInit(fix, &out), 0) << out;
        Proc cdh;
        ASSERT_TRUE(n.startCdh(cdh, {"--no-ipc"}));
        ASSERT_TRUE(waitFor(cdh, "ready")) << outputOf(cdh);
        // The row for cluster 7 is reported once and skipped; it does not stop the start.
        EXPECT_EQ(cdh.count("load R_CSCF_SYSTEM_INFO 6: cluster 7 not local"), 1) << outputOf(cdh);
        size_t size = 0;
        int    mode = 0;
        ASSERT_TRUE(ipctest::segInfo(kSegKey, &size, &mode));
        // The second cluster adds 275504 - 138824 = 136680 bytes. That is 2144 less than a full
        // doubling, which fits a part of the layout that is not repeated per cluster.
        ASSERT_EQ(size, 275504u);

        ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
        R_CSCF_SYSTEM_INFOShmUId* t = gSysParaShm->mR_SYSTEM_INFOUId;
        R_CSCF_SYSTEM_INFO*       r = nullptr;
        // mFind takes the cluster first and the key second, and sets r when it finds the row. Type
        // 29 has VCID 0, so it must be found in both parts.
        EXPECT_TRUE(t->mFind(1, 29, &r) && t->mFind(2, 29, &r));
        EXPECT_FALSE(t->mFind(1, 5, &r));
        ASSERT_TRUE(t->mFind(2, 5, &r));
        EXPECT_STREQ(r->C_VALUE, "net-2");
        // Both lookups have to fail: the row for cluster 7 must be in neither part.
        EXPECT_FALSE(t->mFind(1, 6, &r) || t->mFind(2, 6, &r));

        // Moving a row to one cluster takes it out of the other.
        EXPECT_EQ(ask(cdh, "sp set R_CSCF_SYSTEM_INFO 29 VCID=1"), "ok updated R_CSCF_SYSTEM_INFO 29");
        // The table pointer was taken before the command, so this reads the change through a
        // mapping that already existed, with no new attach.
        EXPECT_TRUE(t->mFind(1, 29, &r));
        EXPECT_FALSE(t->mFind(2, 29, &r));

        // Each command breaks one rule: an unknown table or column, a key column changed by set, a
        // VCID of 256, key 50 of 0..49, half of a two-part key, a delete without a row, a line
        // longer than 4096 characters, an unknown verb. The answer names the broken rule, so the
        // exact text is compared.
        const struct {
            std::string cmd, answer;
        } refused[] = {
            {"sp set R_CSCF_NOPE 1 C_VALUE=x", "fail unknown table R_CSCF_NOPE"},
            {"sp set R_CSCF_SYSTEM_INFO 29 C_SYSTEMINFO_TYPE=30", "fail key column C_SYSTEMINFO_TYPE"},
            {"sp set R_CSCF_SYSTEM_INFO 29 C_NOPE=1", "fail unknown column C_NOPE"},
            {"sp set R_CSCF_SYSTEM_INFO 29 VCID=256", "fail VCID: number out of range"},
            {"sp set R_CSCF_SYSTEM_INFO 50 C_VALUE=x", "fail key out of range (0..49)"},
            {"sp set R_CSCF_HOME_DOMAIN nodomain C_DESCR=x", "fail key must be C_DOMAIN/C_DOMAIN_SHM_IDX"},
            {"sp del R_CSCF_SYSTEM_INFO 33", "fail xdiRtn_NO_DATA"},
            {"sp set R_CSCF_SYSTEM_INFO 29 C_VALUE=\"" + std::string(4100, 'v') + "\"",
             "fail line over 4096 characters"},
            {"sp frob R_CSCF_SYSTEM_INFO", "fail unknown command"},
        };
        // Whole rows are compared before and after, not counts, so a refused command that altered
        // just one column would show.
        std::string before = n.sql("SELECT * FROM R_CSCF_SYSTEM_INFO");
        for (auto& c : refused)
            EXPECT_EQ(ask(cdh, c.cmd), c.answer) << c.cmd;
        EXPECT_EQ(n.sql("SELECT * FROM R_CSCF_SYSTEM_INFO"), before);
        ASSERT_TRUE(t->mFind(1, 29, &r));
        EXPECT_STREQ(r->C_VALUE, "yes");
        // The four fixture types 1, 2, 29 and 36. Type 5 belongs to cluster 2, and type 29 counts
        // because the move above left it in cluster 1.
        EXPECT_EQ(ask(cdh, "sp show R_CSCF_SYSTEM_INFO"), "ok 4 rows") << "the first cluster's part";
        // The pointers t and r lead into the segment, so nothing may use them from here on.
        cctest::dropSysParaShm();

        EXPECT_EQ(cdh.stop(SIGINT), 0);
        EXPECT_FALSE(ipctest::segInfo(kSegKey, &size, &mode));
    });
}

// A row written around the runtime with a value wider than its column (45
// characters in a VARCHAR(40)) is left out with its load line: the rest of
// the table loads and the stand-in serves, at start and at a reload.
TEST(CdhSimTest, RowWiderThanItsColumnIsSkipped)
{
    IPC_IN_NODE([&] {
        Node n(1, false);
        ASSERT_TRUE(n.ok);
        std::string out;
        ASSERT_EQ(n.dbInit(kFixture, &out), 0) << out;
        // Written directly to the database, since both db-init and the set command check widths
        // and would refuse the value. An empty answer means the update ran without an error
        // message.
        ASSERT_EQ(n.sql("UPDATE R_CSCF_SYSTEM_INFO SET C_VALUE = '" + std::string(45, 'w') +
                        "' WHERE C_SYSTEMINFO_TYPE = 2"),
                  "");
        Proc cdh;
        ASSERT_TRUE(n.startCdh(cdh, {"--no-ipc"}));
        ASSERT_TRUE(waitFor(cdh, "ready")) << outputOf(cdh);
        const std::string line = "load R_CSCF_SYSTEM_INFO 2: a value wider than its column";
        EXPECT_EQ(cdh.count(line), 1) << outputOf(cdh);
        // Together with the count above this shows that the wide row is the only one reported.
        EXPECT_EQ(cdh.count("load "), 1) << outputOf(cdh);

        ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
        R_CSCF_SYSTEM_INFOShmUId* t = gSysParaShm->mR_SYSTEM_INFOUId;
        R_CSCF_SYSTEM_INFO*       r = nullptr;
        EXPECT_FALSE(t->mFind(1, 2, &r));
        ASSERT_TRUE(t->mFind(1, 29, &r)) << "the row after it";
        EXPECT_STREQ(r->C_VALUE, "yes");
        // Three of the four system rows: type 2 is missing and nothing else.
        EXPECT_EQ(ask(cdh, "sp show R_CSCF_SYSTEM_INFO"), "ok 3 rows");

        EXPECT_EQ(ask(cdh, "sp reload R_CSCF_SYSTEM_INFO"), "ok reloaded R_CSCF_SYSTEM_INFO");
        // Counted over the whole output since the start, so 2 means one report from the start and
        // one more from the reload.
        EXPECT_EQ(cdh.count(line), 2) << outputOf(cdh);
        cctest::dropSysParaShm();
        EXPECT_EQ(cdh.stop(SIGINT), 0);
    });
}

// Five rows. Code 299 is the highest key the table takes and has no announcement id, which the
// play-request check needs. SIP code 486 maps to fail code 6 although no row for 6 exists, so that
// mapping must come from the SIP table itself.
const char* const kFcFixture = R"(# release causes
R_CSCF_FAIL_CODE C_FAIL_CODE=5 C_Q850_CAUSE=16 C_SIP_STATUS_CODE=480 C_ANNM_ID=ANN-BUSY
R_CSCF_FAIL_CODE C_FAIL_CODE=299 C_Q850_CAUSE=31 C_SIP_STATUS_CODE=500
R_CSCF_Q850_CAUSE C_Q850_CAUSE=16 C_FAIL_CODE=5 C_SIP_STATUS_CODE=480
R_CSCF_SIP_STATUS_CODE C_SIP_STATUS_CODE=486 C_FAIL_CODE=6 C_Q850_CAUSE=17
R_CSCF_ANNM_CODE C_ANNM_ID=ANN-BUSY C_LANG_1=1 C_LANG_2=2 C_ITERATION=2 C_INTERVAL=3 C_MRF_ANNM_ID=mrf-17 C_DESC_ANNM="user busy"
)";

// The fail-code segment from the database, attached by this process as the
// call model does; rows changed with the fc commands show in place.
TEST(CdhSimTest, FailCodeSegmentFromTheDatabase)
{
    IPC_IN_NODE([&] {
        Node n(1, false);
        ASSERT_TRUE(n.ok);
        std::string out;
        ASSERT_EQ(n.dbInit(kFcFixture, &out), 0) << out;
        EXPECT_NE(out.find("ok 5 rows"), std::string::npos) << out;
        EXPECT_EQ(n.sql("SELECT C_DESC_ANNM FROM R_CSCF_ANNM_CODE"), "user busy");
        EXPECT_EQ(n.sql("SELECT COUNT(*) FROM R_CSCF_FAIL_CODE"), "2");

        Proc cdh;
        ASSERT_TRUE(n.startCdh(cdh, {"--failcode", "--no-ipc"}));
        ASSERT_TRUE(waitFor(cdh, "ready")) << outputOf(cdh);
        EXPECT_EQ(cdh.count("load "), 0) << outputOf(cdh);
        size_t size = 0;
        int    mode = 0;
        ASSERT_TRUE(ipctest::segInfo(kFcKey, &size, &mode));
        // Size of the fail-code segment with its four tables; like the offsets below it pins a
        // layout that separate processes have to agree on.
        EXPECT_EQ(size, 112032u);

        ASSERT_EQ(ccInitFailCodeShm(nullptr, nullptr, uFalse), uTrue);
        const xui32      ids[] = {0x36301, 0x36302, 0x36303, 0x36304};
        // Where each table starts, so the gaps are the table sizes: the first takes 17232 bytes,
        // the second 22464 - 17232 = 5232 and the third 45296 - 22464 = 22832.
        const xptrdiff_t offs[] = {0, 17232, 22464, 45296};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(gFailCodeShm->tblShm[i].TbId, ids[i]);
            EXPECT_EQ(gFailCodeShm->tblShm[i].OffSet, offs[i]);
        }
        R_CSCF_FAIL_CODE* f = cscfDHGetFailCode((B_failCode)5);
        ASSERT_NE(f, nullptr) << errorData.string;
        EXPECT_EQ(f->C_Q850_CAUSE, 16);
        EXPECT_STREQ(f->C_ANNM_ID, "ANN-BUSY");
        // A second lookup gives the same address, so the caller gets the row in the segment and
        // not a copy. The check further down that reads a changed status through f depends on
        // this.
        EXPECT_EQ(cscfDHGetFailCode((B_failCode)5), f);
        EXPECT_NE(cscfDHGetFailCode((B_failCode)299), nullptr);
        // Read from the cause and status tables, not from the fail-code table: cause 16 leads to 5
        // and status 486 to 6.
        EXPECT_EQ(ccQ850Cause2FailCode((B_q850Cause)16), 5);
        EXPECT_EQ(ccSipCode2FailCode((B_sipStatusCode)486), 6);
        // Sixteen characters and the terminating zero. The refused commands below include a key of
        // 17 letters, one too many for this column.
        xc8 id[17] = "ANN-BUSY";
        R_CSCF_ANNM_CODE* a = cscfDHGetAnnmCode(id);
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->C_MRF_ANNM_ID, "mrf-17");
        EXPECT_EQ(a->C_ITERATION, 2u);

        // The play request of a fail code, from the rows another process wrote.
        AuPkgInfo_t pkg;
        ASSERT_EQ(ccGetAuPkg_byFailCode((B_failCode)5, &pkg), uTrue);
        // Built from two rows: fail code 5 names ANN-BUSY, whose row gives the MRF id mrf-17, the
        // iteration count 2 and the interval 3, which comes out as iv=30.
        EXPECT_STREQ(pkg.mAuPkg, "pa(an=mrf-17, it=2 iv=30)");
        EXPECT_EQ(ccChkMRFAnnmID_byFC((B_failCode)5), uTrue);
        EXPECT_EQ(ask(cdh, "fc set R_CSCF_ANNM_CODE ANN-BUSY C_LANG_2=1 C_ITERATION=4"),
                  "ok updated R_CSCF_ANNM_CODE ANN-BUSY");
        ASSERT_EQ(ccGetAuPkg_byFailCode((B_failCode)5, &pkg), uTrue);
        // After the command both language columns are 1 and the iteration count is 4. The request
        // follows at once, so it is built from the current row at every call; the comma seen
        // before is gone.
        EXPECT_STREQ(pkg.mAuPkg, "pa(an=mrf-17 it=4 iv=30)");
        EXPECT_EQ(ccGetAuPkg_byFailCode((B_failCode)299, &pkg), uFalse) << "no announcement id";

        // Database first, then the row in place.
        EXPECT_EQ(ask(cdh, "fc set R_CSCF_FAIL_CODE 5 C_SIP_STATUS_CODE=486"), "ok updated R_CSCF_FAIL_CODE 5");
        EXPECT_EQ(n.sql("SELECT C_SIP_STATUS_CODE FROM R_CSCF_FAIL_CODE WHERE C_FAIL_CODE = 5"), "486");
        // Read through the pointer obtained before the command. The new status appears there
        // because the row was changed where it lies and not put in another place.
        EXPECT_EQ(f->C_SIP_STATUS_CODE, 486);
        EXPECT_EQ(ccFailCode2SipCode((B_failCode)5), 486);
        EXPECT_EQ(ask(cdh, "fc del R_CSCF_Q850_CAUSE 16"), "ok deleted R_CSCF_Q850_CAUSE 16");
        EXPECT_EQ(cscfDHGetQ850Cause((B_q850Cause)16), nullptr);
        EXPECT_EQ(ask(cdh, "fc set R_CSCF_ANNM_CODE ANN-NEW C_ITERATION=3 C_LANG_1=2"),
                  "ok inserted R_CSCF_ANNM_CODE ANN-NEW");
        xc8 nid[17] = "ANN-NEW";
        ASSERT_NE(cscfDHGetAnnmCode(nid), nullptr);
        EXPECT_EQ(cscfDHGetAnnmCode(nid)->C_ITERATION, 3u);
        // The complete line is compared, which fixes the order of the columns and the quoting:
        // text in quotes, numbers without. It also shows both earlier changes next to the columns
        // that were left alone.
        std::string l = ask(cdh, "fc show R_CSCF_ANNM_CODE ANN-BUSY", {"VCID="});
        EXPECT_EQ(l, "VCID=0 C_ANNM_ID=\"ANN-BUSY\" C_LANG_1=1 C_LANG_2=1 C_ITERATION=4 C_INTERVAL=3 "
                     "C_MRF_ANNM_ID=\"mrf-17\" C_DESC_ANNM=\"user busy\"");

        // Rows changed behind the stand-in's back come in with a reload.
        n.sql("UPDATE R_CSCF_FAIL_CODE SET C_Q850_CAUSE = 41 WHERE C_FAIL_CODE = 299");
        EXPECT_EQ(ask(cdh, "fc reload all"), "ok reloaded all");
        // The new cause was written to the database alone, so 41 can only have come in through the
        // reload.
        EXPECT_EQ(ccFailCode2Q850Cause((B_failCode)299), 41);

        // The sp and fc commands each accept just the tables of their own segment, so a table of
        // the other one is unknown to them. Key 300 is one past the last of 0..299.
        const struct {
            std::string cmd, answer;
        } refused[] = {
            {"fc set R_CSCF_FAIL_CODE 300 C_Q850_CAUSE=1", "fail key out of range (0..299)"},
            {"fc set R_CSCF_ANNM_CODE ABCDEFGHIJKLMNOPQ C_ITERATION=1", "fail key C_ANNM_ID: text over its width"},
            {"fc set R_CSCF_SYSTEM_INFO 1 C_VALUE=x", "fail unknown table R_CSCF_SYSTEM_INFO"},
            {"sp show R_CSCF_FAIL_CODE", "fail unknown table R_CSCF_FAIL_CODE"},
            {"fc del R_CSCF_SIP_STATUS_CODE 487", "fail xdiRtn_NO_DATA"},
        };
        for (auto& c : refused)
            EXPECT_EQ(ask(cdh, c.cmd), c.answer) << c.cmd;
        cctest::dropFailCodeShm();
        EXPECT_EQ(cdh.stop(SIGINT), 0);
        EXPECT_FALSE(ipctest::segInfo(kFcKey, &size, &mode));
    });
}

// Number normalisation over plan row 1 as another process wrote it, and
// the same numbers again once the row changed in place.
TEST(CdhSimTest, NumberingPlanFromTheDatabase)
{
    IPC_IN_NODE([&] {
        Node n(1, false);
        ASSERT_TRUE(n.ok);
        std::string out;
        // The plan the numbers are traced against: country code 49, toll code 0, international
        // code 00 and video code *.
        ASSERT_EQ(n.dbInit("R_CSCF_NUM_PLAN C_NUMPLAN_IDX=1 C_REQURI_NUM_TYPE=1 C_COUNTRY_CODE=49 "
                           "C_TOLL_ACCESS_CODE=0 C_INTL_ACCESS_CODE=00 C_VIDEO_ACCESS_CODE=*\n",
                           &out),
                  0)
            << out;
        Proc cdh;
        ASSERT_TRUE(n.startCdh(cdh, {"--no-ipc"}));
        ASSERT_TRUE(waitFor(cdh, "ready")) << outputOf(cdh);
        ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);

        // One conversion: its direction, the number given, the number expected and the phone
        // context expected beside it. An empty context means that none may be set.
        struct Case {
            bool        global2Local;
            std::string in, out, context;
        };
        auto check = [](const std::vector<Case>& cases) {
            for (const Case& c : cases) {
                // Both structures start zeroed, so an output field that the conversion leaves
                // alone compares as empty.
                T_addrInfo i{}, o{};
                snprintf(i.mUserInfo, sizeof(i.mUserInfo), "%s", c.in.c_str());
                Boolean r = c.global2Local ? ccNumberNormalize_Global2Local(&o, &i)
                                           : ccNumberNormalize_Local2Global(&o, &i);
                EXPECT_EQ(r, uTrue) << c.in;
                EXPECT_STREQ(o.mUserInfo, c.out.c_str()) << c.in;
                EXPECT_STREQ(o.mPhoneContext, c.context.c_str()) << c.in;
            }
        };
        // Going local, +49 is replaced by the toll code 0 and kept as context; * stays in front of
        // the toll code; +1 is foreign, so + becomes 00 and there is no context. Going global,
        // hyphens are dropped and 0 becomes +49. In 001555123 the code 00 has to be recognised
        // before the toll code 0, or the number would be taken for a national one.
        check({
            {true, "+49301234567", "0301234567", "+49"},
            {true, "+49*301234", "*0301234", "+49"},
            {true, "+1555123", "001555123", ""},
            {false, "030-123-4567", "+49301234567", ""},
            {false, "*0301234", "+49*301234", ""},
            {false, "001555123", "+1555123", ""},
        });

        // No toll code: the national number alone; no international code:
        // every number is international as it stands.
        EXPECT_EQ(ask(cdh, "sp set R_CSCF_NUM_PLAN 1 C_TOLL_ACCESS_CODE=\"\" C_INTL_ACCESS_CODE=\"\""),
                  "ok updated R_CSCF_NUM_PLAN 1");
        // The same national number with both codes empty: 301234567 gets no 0 in front, while the
        // local 0301234567 merely gets a + and keeps its 0. The context is still +49, because the
        // country code was not changed.
        check({
            {true, "+49301234567", "301234567", "+49"},
            {false, "0301234567", "+0301234567", ""},
        });
        cctest::dropSysParaShm();
        EXPECT_EQ(cdh.stop(SIGINT), 0);
    });
}

// A table the creator left incomplete: the attacher still starts, names the
// table once, and only that table misses.
TEST(CdhSimTest, FailCodeTableLeftIncomplete)
{
    IPC_IN_NODE([&] {
        Node n(1, false);
        ASSERT_TRUE(n.ok);
        std::string out;
        ASSERT_EQ(n.dbInit(kFcFixture, &out), 0) << out;
        Proc cdh;
        // The option picks the second table, the one with id 0x36302, which holds the Q.850
        // causes.
        ASSERT_TRUE(n.startCdh(cdh, {"--failcode", "--failcode-incomplete", "2", "--no-ipc"}));
        ASSERT_TRUE(waitFor(cdh, "ready")) << outputOf(cdh);
        cctest::Sleeps sleeps;
        // Set up before the attach so that the messages written during it are captured.
        cctest::Log    log;
        ASSERT_EQ(ccInitFailCodeShm(nullptr, nullptr, uFalse), uTrue);
        EXPECT_EQ(log.count("open fail"), 1u) << log.text();
        EXPECT_TRUE(log.has("tbl(0x36302) open fail. err(<mChkInitCompleted> mInit is NOT Completed)")) << log.text();
        R_CSCF_Q850_CAUSE q{};
        // The fixture has a row for cause 16, so null here comes from the unusable table and not
        // from missing data. Set, delete and change must report failure in the same way.
        EXPECT_EQ(cscfDHGetQ850Cause((B_q850Cause)16), nullptr);
        EXPECT_EQ(cscfDHSetQ850Cause(&q), uFalse);
        EXPECT_EQ(cscfDHDelQ850Cause((B_q850Cause)16), uFalse);
        EXPECT_EQ(cscfDHChgQ850Cause((B_q850Cause)16, &q), uFalse);
        // With its table out of use the conversion falls back to FC_none. The opposite direction
        // on the next line reads the fail-code table and therefore still gives 16.
        EXPECT_EQ(ccQ850Cause2FailCode((B_q850Cause)16), FC_none);
        EXPECT_EQ(ccFailCode2Q850Cause((B_failCode)5), 16);
        EXPECT_EQ(ccSipCode2FailCode((B_sipStatusCode)486), 6);
        xc8 id[17] = "ANN-BUSY";
        EXPECT_NE(cscfDHGetAnnmCode(id), nullptr);
        cctest::dropFailCodeShm();
        EXPECT_EQ(cdh.stop(SIGINT), 0);
    });
}

namespace {

// Time for the call-gap checks. It moves only when the test changes it, so the number of calls
// within one second does not depend on how fast the machine is.
time_t gOvldNow = 5000;
int    ovldClock(struct timeval* tv)
{
    tv->tv_sec = gOvldNow;
    tv->tv_usec = 0;
    return 0;
}

// Frees this process's objects for the overload segment. The two table objects are reached through
// g_ovldShm and so must go first. The row pointers are cleared as well, since they would otherwise
// lead into a mapping no longer in use. Calling it with nothing attached does no harm.
void dropOvld()
{
    if (g_ovldShm != nullptr) {
        delete g_ovldShm->mOVLD_BCM;
        delete g_ovldShm->mOVLD_LOCK;
        delete g_ovldShm;
    }
    g_ovldShm = nullptr;
    g_BCMOVLD = nullptr;
    g_OVLDLOCK = nullptr;
}

} // namespace

// The overload segment made by the stand-in: a call process attaches while
// the lock is held there, the limits it writes are seen at the next check,
// and a holder killed in it does not stop the checks.
TEST(CdhSimTest, OverloadSegmentSharedWithACallProcess)
{
    IPC_IN_NODE([&] {
        Node n(1, false);
        ASSERT_TRUE(n.ok);
        cctest::Log log;
        Proc        cdh;
        // Started directly and not through startCdh, which would ask for the system-parameter
        // segment too. Nothing is loaded from the database here, so there is no db-init either.
        ASSERT_TRUE(cdh.start({CDH_SIM_PATH, "--ovld", "both", "--no-ipc", "--log", n.path("cdh.log")}));
        ASSERT_TRUE(waitFor(cdh, "ready")) << outputOf(cdh);
        size_t size = 0;
        int    mode = 0;
        ASSERT_TRUE(ipctest::segInfo(0x7000, &size, &mode));
        EXPECT_EQ(size, 3056u);
        EXPECT_EQ(mode, USYSV_DEFAULT_MODE);

        // Attach while the stand-in holds the lock: the rows are used as
        // they are, nothing in the segment is written.
        ASSERT_TRUE(ccAttachOvldShm(nullptr, uFalse));
        ccOpenOvldShm();
        // The upper half of the id is 20, the number the store gives LCDH; the lower half tells
        // the two tables apart.
        EXPECT_EQ(g_ovldShm->tblShm[0].TbId, (20u << 16) + 0x3C01);
        EXPECT_EQ(g_ovldShm->tblShm[1].TbId, (20u << 16) + 0x3C02);
        T_OVLD_LOCK* l = nullptr;
        ASSERT_TRUE(g_ovldShm->mOVLD_LOCK->mFind(g_ovldShm->mClustIds[0], 1, &l));
        // Sent without waiting for the answer, because that comes only when the 1500 ms are over
        // and the checks below must run while the lock is held.
        cdh.send("ovld hold 1500");
        bool held = false;
        for (int i = 0; i < 2000 && !held; i++) {
            // Taking the lock means cdh-sim does not have it yet, so it is given back at once;
            // keeping it would block the very hold being waited for. A failed try means the other
            // process is in.
            if (l->lock.mTryLock() == 0)
                l->Unlock();
            else
                held = true;
            if (!held)
                usleep(10000);
        }
        ASSERT_TRUE(held);
        // A byte copy of the whole segment taken while the lock is held, to compare after the rows
        // have been opened.
        std::vector<xc8> before(g_ovldShm->shmPtr, g_ovldShm->shmPtr + g_ovldShm->sizeall);
        ASSERT_EQ(ccOvldRows(), uTrue);
        EXPECT_EQ(g_OVLDLOCK, l);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), g_ovldShm->shmPtr));
        // Still busy after the rows were opened. This works only while the hold lasts, so the
        // steps since the lock was seen held must stay short against 1500 ms.
        EXPECT_EQ(g_OVLDLOCK->lock.mTryLock(), EBUSY) << "the held lock was initialised again";
        EXPECT_TRUE(waitFor(cdh, "ok held 1500")) << outputOf(cdh);

        // Kept so that the real clock can be put back below. Until then the checks run at second
        // 5000.
        CcSysTimeFn clock = ccGetSysTimeFn;
        ccGetSysTimeFn = ovldClock;
        EXPECT_EQ(ask(cdh, "ovld set mCPS 2"), "ok mCPS=2");
        // With a limit of 2 per second and the clock standing still, the first two calls pass and
        // the third is turned away.
        EXPECT_EQ(ccCallGap_INVITE(), uTrue);
        EXPECT_EQ(ccCallGap_INVITE(), uTrue);
        EXPECT_EQ(ccCallGap_INVITE(), uFalse);
        // A bad number and a field that may not be set are both refused; the limit of 2 shown
        // further down is unaffected.
        EXPECT_EQ(ask(cdh, "ovld set mCPS x"), "fail bad value for mCPS");
        EXPECT_EQ(ask(cdh, "ovld set CallPassCount 1"), "fail unknown field CallPassCount");

        EXPECT_EQ(ask(cdh, "ovld die-holding"), "ok died holding");
        log.clear();
        // A new second begins, so the call is refused neither for the full previous second nor for
        // the lock whose owner died. The single log message shows that the lock was recovered
        // once.
        gOvldNow++;
        EXPECT_EQ(ccCallGap_INVITE(), uTrue);
        EXPECT_EQ(log.count("The last owner of  this  mutex  died"), 1);
        // The other side takes the lock again after the recovery, so it works for both processes
        // and not just for the one that recovered it.
        EXPECT_EQ(ask(cdh, "ovld hold 0"), "ok held 0");
        std::string show = ask(cdh, "ovld show");
        EXPECT_NE(show.find(" mCPS=2 "), std::string::npos) << show;
        // Three attempts in second 5000 and one in 5001 make 4; two and one of them passed, which
        // makes 3. The peak of 3 is the number of attempts in the first second, including the one
        // turned away.
        EXPECT_NE(show.find(" CallAttemptCount=4 CallPassCount=3 "), std::string::npos) << show;
        EXPECT_NE(show.find(" peakCps=3 "), std::string::npos) << show;
        ccGetSysTimeFn = clock;

        cdh.send("quit");
        cdh.stop();
        dropOvld();
        EXPECT_FALSE(ipctest::segInfo(0x7000, &size, &mode));
    });
}
