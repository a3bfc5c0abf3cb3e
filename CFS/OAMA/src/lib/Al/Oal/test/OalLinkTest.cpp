// The agent started from OAM_CFG.ini and the store: which libraries run
// and where they go, failed starts, and the whole agent against the
// collector stand-in over loopback TCP. This process is block ZOVE.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "CFS/OAMA/Al/Al/AlMgTrs.h"
#include "CFS/OAMA/Al/Oal/Oal.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "OaIfTestUtil.h"
#include "OalTestUtil.h"

using namespace oaiftest;

namespace {

constexpr key_t kSegKey = 0x0A5E2000;
constexpr key_t kSetKey = 0x0A5E2001;

// Looks the keys up without IPC_CREAT, so nothing is created just to be removed. A key that does
// not exist gives -1 and is skipped.
void removeKeys()
{
    int id = shmget(kSegKey, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    id = semget(kSetKey, 0, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
}

// Gives the number of current attachments to the segment, or -1 if there is none. The tests use it
// to see whether agents have let go of it.
int attachments()
{
    int          id = shmget(kSegKey, 0, 0);
    shmid_ds     ds{};
    return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 ? (int)ds.shm_nattch : -1;
}

// Counts this process's open sockets by the link targets of its descriptors, which read
// "socket:[...]". The loop's own sockets count too, so only the difference between two calls means
// anything.
int sockets()
{
    int  n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (dirent* e = readdir(d)) {
        char path[300], target[256];
        snprintf(path, sizeof(path), "/proc/self/fd/%s", e->d_name);
        // readlink() adds no NUL, so one byte is held back for the terminator set below.
        ssize_t l = readlink(path, target, sizeof(target) - 1);
        if (l > 0) {
            target[l] = '\0';
            n += strncmp(target, "socket:", 7) == 0;
        }
    }
    closedir(d);
    return n;
}

// Walks the cons list from its head; every cell is one TCP peer of the link.
int tcpEntities(OalEntity* e)
{
    int n = 0;
    for (OaIfTcpEntityCons* c = e->mOaIf->mTcp->mEntityList->head; c != nullptr; c = c->cdr)
        n++;
    return n;
}

// Gives each test its own store, home folder, ports and running loop. The tests start the agent
// themselves, and TearDown() ends the one in g_OalEntity if a test left it running.
class OalLink : public ::testing::Test {
protected:
    ipclt::Loop                         loop;
    std::unique_ptr<acomtest::TempHome> home;
    // First of two ports picked together. writeCfg() gives entry i the port port + i, so a test
    // may list two collectors at most.
    int                                 port = 0;

    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        char b[32];
        // Outside a private IPC namespace the key keeps this store apart.
        snprintf(b, sizeof(b), "0x%x", 0x5AE00000u + ((unsigned)getpid() & 0xFFFF));
        // Has to be set before the simulator runs and the store is opened, as both take the key
        // from the environment. For process id 0x1234 the key is 0x5AE01234.
        setenv(SCFG_SHMKEY_ENV, b, 1);
        // Repeated until the store reports closed, in case more than one open is outstanding.
        while (scfgIsOpen())
            scfgClose();
        // Ids remembered from an earlier test's store must not answer for this one.
        oaUtilClearIdCache();
        // Clears a store that an earlier run may have left under the same key; the result does not
        // matter.
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
        std::string out;
        ASSERT_EQ(acomtest::runCmd(std::string(ZURE_SIM_PATH) + " up " ZOVE_TEST_DATA_DIR "/oal_store.cfg", &out), 0)
            << out;
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
        removeKeys();
        home = std::make_unique<acomtest::TempHome>();
        mkdir((home->dir() + "/COMMON/log").c_str(), 0755);
        mkdir((home->dir() + "/COMMON/data").c_str(), 0755);
        spit("FLT_THRESHOLD_PROFILE.data", "1#1280#0#1#0#0#90#80#70#0#0;\n");
        spit("FLT_EVENT_PROFILE.data", "1#1280#0#0#0#0#1#0#CPU#1#0#0#0#0#0#0#0#0#0#0#0#0#0#A1#77#high load#check#;\n");
        port = ipclt::pickPorts(2);
        ASSERT_GT(port, 0);
        ASSERT_TRUE(loop.start());
    }
    void TearDown() override
    {
        // The agent was built on loop.w, so it ends before the loop stops. oalTerm() does not free
        // the entity, hence the delete, and the null lets the next ccOalInit() build a new one.
        if (g_OalEntity != nullptr) {
            oalTerm(g_OalEntity);
            delete g_OalEntity;
            g_OalEntity = nullptr;
        }
        loop.stop();
        home.reset();
        removeKeys();
        while (scfgIsOpen())
            scfgClose();
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
        unsetenv(SCFG_SHMKEY_ENV);
        oaUtilClearIdCache();
    }
    void spit(const std::string& name, const std::string& text)
    {
        std::ofstream f(home->dir() + "/COMMON/data/" + name, std::ios::trunc);
        f << text;
    }
    // IF_TCP and one OAMC_INFO line per entry ("OAMC 0 TRACE TEST").
    void writeCfg(const std::vector<std::string>& entries, const std::string& ifInfo = "IF_TYPE IF_TCP\n")
    {
        std::string t = "[IF_INFO]\n" + ifInfo + "[OAMC_INFO]\n";
        for (size_t i = 0; i < entries.size(); i++) {
            std::istringstream in(entries[i]);
            std::string        blk, inst, rest, w;
            in >> blk >> inst;
            while (in >> w)
                rest += " " + w;
            t += std::to_string(i) + " " + blk + " " + inst + " 127.0.0.1 " + std::to_string(port + (int)i) + rest +
                 "\n";
        }
        t += "[GENERAL]\nLINE_SEPARATOR ;\n";
        home->writeCfg(t);
    }
    // The address number the agent should hold for OAMC instance inst, worked out apart from the
    // agent for comparison.
    static xui32 collector(xui32 inst)
    {
        OaIfBlkInfo b{};
        snprintf(b.mName, sizeof(b.mName), "OAMC");
        b.mInstId = inst;
        OaBlkPhy a{};
        oaUtilBlkInfo2BlkPhy(&b, &a, 255, 0);
        return a.mValue;
    }
    std::string agentLog() const { return oaltest::readFile(home->dir() + "/COMMON/log/ZOVE_OAL.log"); }
    bool        wait(const std::function<bool()>& done) { return until(loop, done); }
};

// A library runs only if a resolved collector offers it, and the last such collector in the file
// serves it. Every resolved entry is connected, even one that serves no library.
TEST_F(OalLink, CollectorsChooseLibrariesAndDestinations)
{
    // Trace is bit 0x02 and test is bit 0x04, so 0x06 means both. An offered EVENT adds no bit in
    // the first row. In the second row instance 1, listed later, takes trace over from instance 0.
    const struct {
        const char*              what;
        std::vector<std::string> entries;
        xui32                    mask;
        int                      traceColl; // instance serving trace, -1 none
        int                      testColl;
    } cases[] = {
        {"trace and event offered", {"OAMC 0 TRACE EVENT"}, 0x02, 0, -1},
        {"two offer trace", {"OAMC 0 TRACE", "OAMC 1 TRACE"}, 0x02, 1, -1},
        {"one each", {"OAMC 0 TEST", "OAMC 1 TRACE"}, 0x06, 1, 0},
        {"later unresolved entry skipped", {"OAMC 1 TRACE TEST", "NOPE 0 TRACE"}, 0x06, 1, 1},
    };
    for (const auto& c : cases) {
        writeCfg(c.entries);
        ASSERT_EQ(ccOalInit(loop.w, "ZOVE", 0, nullptr, nullptr), uTrue) << c.what;
        OalEntity* e = g_OalEntity;
        ASSERT_NE(e, nullptr);
        AlMg* mg = e->mAlMg;
        EXPECT_EQ(mg->mLibMask, c.mask) << c.what;
        AlMgLib* trace = mg->mLibMnt[oalLib_Trace];
        AlMgLib* test = mg->mLibMnt[oalLib_Test];
        ASSERT_EQ(trace != nullptr, c.traceColl >= 0) << c.what;
        ASSERT_EQ(test != nullptr, c.testColl >= 0) << c.what;
        if (trace != nullptr) {
            EXPECT_EQ(trace->mTrsMnt->mDmId.mValue, collector((xui32)c.traceColl)) << c.what;
        }
        if (test != nullptr) {
            EXPECT_EQ(test->mTrsMnt->mDmId.mValue, collector((xui32)c.testColl)) << c.what;
        }
        // Every resolved entry is a peer of the link and a destination of
        // the transmit side.
        int resolved = 0;
        for (const std::string& entry : c.entries) {
            if (entry.rfind("OAMC", 0) != 0)
                continue;
            resolved++;
            AlDmId id{};
            // The character after "OAMC " is the instance digit.
            id.mValue = collector(entry[5] == '1' ? 1 : 0);
            EXPECT_NE(mg->mTrsMnt->mGetTrsEntity(&id), nullptr) << c.what;
        }
        EXPECT_EQ(tcpEntities(e), resolved) << c.what;
        EXPECT_EQ(oalTerm(e), oalRtn_Success);
        delete e;
        // Needed before the next case: with an agent still set, ccOalInit() would build nothing
        // and the checks would look at the old one.
        g_OalEntity = nullptr;
    }
}

// A start that fails at any of these points must leave no agent, no additional socket and no
// attachment behind.
TEST_F(OalLink, FailedStartsReleaseEverything)
{
    // The rows break the start at different points: no collector resolves, the interface type is
    // missing, the home variable is missing, the collector offers neither trace nor test, or the
    // log folder is gone.
    const struct {
        const char*              what;
        std::vector<std::string> entries;
        std::string              ifInfo;
        bool                     noHome;
        bool                     noLogDir;
        std::vector<const char*> lines;
    } cases[] = {
        {"all unresolved", {"NOPE 0 TRACE", "OAMX 1 TEST"}, "IF_TYPE IF_TCP\n", false, false,
         {"oalInit> dmList is 0"}},
        {"no link type", {"OAMC 0 TRACE"}, "", false, false, {"oalInit> get if-type fail"}},
        {"no JQ_HOME", {"OAMC 0 TRACE"}, "IF_TYPE IF_TCP\n", true, false, {"oalInit> get if-type fail"}},
        {"nothing asked is offered", {"OAMC 0 EVENT MSRMT"}, "IF_TYPE IF_TCP\n", false, false,
         {"oalInit> alInit() fail"}},
        {"agent log", {"OAMC 0 TRACE TEST"}, "IF_TYPE IF_TCP\n", false, true,
         {"mOaLog->mOpenLogFile() fail.", "oalInit> oalInitLog() fail"}},
    };
    for (const auto& c : cases) {
        acomtest::LogCapture cap{MOD_LIBOAMA};
        writeCfg(c.entries, c.ifInfo);
        std::string logDir = home->dir() + "/COMMON/log";
        if (c.noLogDir)
            rmdir(logDir.c_str());
        // Taken before the start, because the loop and the fixture may hold sockets of their own.
        int before = sockets();
        if (c.noHome)
            unsetenv("JQ_HOME");
        EXPECT_EQ(ccOalInit(loop.w, "ZOVE", 0, nullptr, nullptr), uFalse) << c.what;
        // Put back at once, since the later cases look for their configuration under this home.
        setenv("JQ_HOME", home->dir().c_str(), 1);
        EXPECT_EQ(g_OalEntity, nullptr) << c.what;
        for (const char* l : c.lines)
            EXPECT_TRUE(cap.has(l)) << c.what << ": " << l;
        EXPECT_TRUE(cap.has("ccOalInit init oal fail(Fail)")) << c.what;
        // Lets the loop handle pending work before the sockets are counted.
        loop.pass(10);
        EXPECT_EQ(sockets(), before) << c.what;
        // Attached only while a start was under way.
        EXPECT_LE(attachments(), 0) << c.what;
        // Restores the folder for the next case; where it was never removed, the call fails
        // harmlessly.
        mkdir(logDir.c_str(), 0755);
    }
}

// A repeated ccOalInit() returns uTrue but keeps the running agent and opens no socket.
TEST_F(OalLink, SecondStartBuildsNothing)
{
    writeCfg({"OAMC 0 TRACE TEST"});
    acomtest::LogCapture cap{MOD_LIBOAMA};
    ASSERT_EQ(ccOalInit(loop.w, "ZOVE", 0, nullptr, nullptr), uTrue);
    OalEntity* first = g_OalEntity;
    int        socks = sockets();
    EXPECT_EQ(ccOalInit(loop.w, "ZOVE", 0, nullptr, nullptr), uTrue);
    EXPECT_EQ(g_OalEntity, first);
    EXPECT_EQ(cap.count("ccOalInit> oal already running"), 1);
    EXPECT_EQ(sockets(), socks);

    // oalInit itself builds an agent of its own on every call.
    OalInitOpt opt{};
    opt.mBk = loop.w;
    snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "ZOVE");
    // Asks for test alone, although the collector offers trace as well; the mask of the new agent
    // must show just that.
    opt.mLibMask = 0x04;
    opt.mCallbackInfo.mCallback = ccOalCbFn;
    OalEntity* second = nullptr;
    ASSERT_EQ(oalInit(&opt, &second), oalRtn_Success);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->mAlMg->mLibMask, 0x04u);
    // One attachment for each agent. Ending the second must give back its own and leave the first
    // agent's in place.
    EXPECT_EQ(attachments(), 2);
    EXPECT_EQ(oalTerm(second), oalRtn_Success);
    delete second;
    EXPECT_EQ(attachments(), 1);
}

// The whole agent against the collector stand-in.
TEST_F(OalLink, RunsAgainstTheCollector)
{
    writeCfg({"OAMC 0 TRACE TEST"});
    std::string record = home->dir() + "/record.txt";
    Proc        sim;
    // Started before the agent and waited for, so that the first connection finds a listener. With
    // "--svc none" the service changes come from the "svc in" commands below.
    ASSERT_TRUE(sim.start({OAMC_SIM_PATH, "--svc", "none", "--record", record}));
    ASSERT_TRUE(waitCount(sim, "READY n=1", 1));
    acomtest::LogCapture cap{MOD_LIBOAMA};

    ASSERT_EQ(ccOalInit(loop.w, "ZOVE", 0, nullptr, nullptr), uTrue);
    OalEntity* e = g_OalEntity;
    ASSERT_NE(e, nullptr);
    xui32 coll = collector(0), me = e->mAlMg->mMyBlkPhy.mValue;
    char  want[128];

    // Register frame, then one registration per library to the collector.
    auto regs = [&](int n) {
        return wait([&] { return sim.count("oaMsgTypeAlRegister src=") >= n; });
    };
    ASSERT_TRUE(regs(2)) << cap.text();
    snprintf(want, sizeof(want), "REG t=");
    EXPECT_EQ(sim.count(want), 1);
    // The register frame must carry the agent's own address as eight hex digits.
    EXPECT_NE(lastLine(sim, "REG t=").find("agent=0x" + [&] {
        char b[16];
        snprintf(b, sizeof(b), "%08x", me);
        return std::string(b);
    }()), std::string::npos);
    // 257 is trace and 258 is test. Each sends exactly one registration to module 512 of the
    // collector.
    for (int mod : {257, 258}) {
        snprintf(want, sizeof(want), "[oaMsgTypeAlRegister src=0x%08x:%d dst=0x%08x:512 size=0]", me, mod, coll);
        EXPECT_EQ(sim.count(want), 1) << want;
    }

    // Registered (answered by the stand-in), then in service on command.
    sim.send("reg ok");
    sim.send("svc in 257");
    sim.send("svc in 258");
    // Two lines are expected, one for each library.
    ASSERT_TRUE(wait([&] { return cap.count("status changed(InService)") == 2; })) << cap.text();

    // A test request reaches the default callback and stays unanswered.
    int packs = sim.count("PACK t=");
    sim.send("req test 7 call 5551234 5550000");
    ASSERT_TRUE(wait([&] { return cap.has("notify reguest(RequestReport)"); }));
    // An absent message cannot be waited for, so the loop gets 50 passes in which a wrong answer
    // could show up.
    for (int i = 0; i < 50; i++)
        loop.pass(10);
    EXPECT_EQ(sim.count("PACK t="), packs);
    std::string log = agentLog();
    // Two registration answers, two service messages, one request.
    EXPECT_EQ(oaltest::count(log, "pack.mMsgNum:1\n"), 5) << log;
    EXPECT_NE(log.find("msg.mType:oaMsgTypeRequest\n"), std::string::npos);
    // The agent hands the request to the application under its own id 0; the collector's id 7
    // comes back only in the answer.
    EXPECT_NE(log.find("IN>\n- request Id:0\n"), std::string::npos) << log;

    // The application's answer for local id 0 carries the collector's id.
    OalRes res{};
    res.mId = 0;
    res.mIsLast = uTrue;
    res.u.mTestResInfo.mTestChoice = OalTestChoice_Call;
    res.u.mTestResInfo.u.mCall.mCallState = OalCallState_Answer;
    ASSERT_EQ(oalReport(e, oalLib_Test, &res, oalPriLvlMiddle), oalRtn_Success);
    ASSERT_TRUE(wait([&] { return sim.count("PACK t=") == packs + 1; }));
    // The answer goes to module 515, while the registrations went to 512.
    snprintf(want, sizeof(want), "n=1 [oaMsgTypeResponse src=0x%08x:258 dst=0x%08x:515", me, coll);
    EXPECT_EQ(sim.count(want), 1) << want;
    // The body line follows its pack line.
    EXPECT_TRUE(waitCount(sim, "  id=7 rsv=0 last=1 len=16 f0=12:", 1)) << lastLine(sim, "id=7");
    // The agent log keeps the local id 0, although id 7 is what was sent.
    EXPECT_NE(agentLog().find("OUT>\n- response Id:0\n- isLast:1\n"), std::string::npos);

    // Reports refused before they are written or sent.
    std::unique_ptr<OalRes> big(new OalRes{});
    // Every data slot gets a valid value, so the count alone decides the outcome below.
    char                    item[] = "42";
    for (OalData& d : big->u.mMsrmtResInfo.mData)
        d = OalData{2, item};
    big->u.mMsrmtResInfo.mNum = 21;
    // Drops the lines captured so far, so the two checks below see only this refusal.
    cap.clear();
    EXPECT_EQ(oalReport(e, oalLib_Msrmt, big.get(), oalPriLvlLow), oalRtn_Fail);
    EXPECT_TRUE(cap.has("oalReport> data number(21) too big (<20)"));
    EXPECT_TRUE(cap.has("oalReport> alMgReport() fail"));
    // The count is checked before the agent log is written, so the refused report leaves no trace
    // there.
    EXPECT_EQ(agentLog().find("- data num"), std::string::npos);
    // 20 is still allowed, despite the "<20" in the message. The report gets past the count and
    // into the agent log, then fails because that library is not running.
    big->u.mMsrmtResInfo.mNum = 20;
    EXPECT_EQ(oalReport(e, oalLib_Msrmt, big.get(), oalPriLvlLow), oalRtn_NotExist);
    EXPECT_NE(agentLog().find("- data num:20\n- data[42]\n"), std::string::npos);
    big->u.mRscmtResInfo.mNum = 21;
    EXPECT_EQ(oalReport(e, oalLib_Rscmt, big.get(), oalPriLvlLow), oalRtn_Fail);

    std::unique_ptr<OalRes> conf(new OalRes{});
    // Starts as BigPara to show that oalReport() writes to the caller's record: the type reads
    // ParaList afterwards, even though the report is refused.
    conf->u.mConfResInfo.mParaType = oalParaType_BigPara;
    conf->u.mConfResInfo.mParaList.mNum = 97;
    EXPECT_EQ(oalReport(e, oalLib_Conf, conf.get(), oalPriLvlLow), oalRtn_Fail);
    EXPECT_EQ(conf->u.mConfResInfo.mParaType, oalParaType_ParaList);
    EXPECT_TRUE(cap.has("oalReport> Para number(97) too big (<96)"));
    EXPECT_EQ(oalConfReport(e, conf.get(), oalPriLvlLow), oalRtn_Fail);
    EXPECT_TRUE(cap.has("oalConfReport> Para number(97) too big (<96)"));
    // Within the limit of 96, so this time the refusal comes from the step after the count check.
    conf->u.mConfResInfo.mParaList.mNum = 1;
    EXPECT_EQ(oalConfReport(e, conf.get(), oalPriLvlLow), oalRtn_Fail);
    EXPECT_TRUE(cap.has("oalConfReport> alCfgReport() fail"));
    // A library past the known ones goes on to the manager, which refuses.
    EXPECT_EQ(oalReport(e, (OalLib)7, &res, oalPriLvlLow), oalRtn_NotExist);
    EXPECT_TRUE(cap.has("oalReport> libType not found(Unknown[7])"));
    for (int i = 0; i < 30; i++)
        loop.pass(10);
    // Still only the one answer sent earlier: none of the refused reports reached the collector.
    EXPECT_EQ(sim.count("PACK t="), packs + 1);

    // TCP only: the link keeps no endpoint; handing one changes nothing.
    IpcEntity* ipc = reinterpret_cast<IpcEntity*>(&res);
    EXPECT_EQ(oalSetIpcEntity(e, ipc), oalRtn_Success);
    EXPECT_EQ(e->mOaIf->mIpc->mIpc, nullptr);
    EXPECT_EQ(oalGetIpcEntity(e, &ipc), oalRtn_Fail);

    // Dropped: the link comes back and both libraries register again.
    sim.send("drop");
    // The second register frame shows that the agent reconnected by itself, without another
    // ccOalInit().
    ASSERT_TRUE(wait([&] { return sim.count("REG t=") == 2; }));
    ASSERT_TRUE(regs(4));
    for (int mod : {257, 258}) {
        snprintf(want, sizeof(want), "[oaMsgTypeAlRegister src=0x%08x:%d dst=0x%08x:512 size=0]", me, mod, coll);
        // The counts include the first round, so 2 means that each library registered once more.
        EXPECT_EQ(sim.count(want), 2) << want;
    }
    EXPECT_EQ(sim.stop(SIGINT), 0);
}

} // namespace
