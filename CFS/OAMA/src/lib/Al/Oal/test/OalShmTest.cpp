// The agent's read paths into segments other processes write: the
// trace-job table and its matcher, the CPU-load record, and the
// statistics tables of the measurement library.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "AComTestUtil.h"
#include "BASE/Util/ULogTally.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/USysV.h"
#include "CFS/HA/Ha/HaShm.h"
#include "CFS/OAMA/Al/Al/AlMsr.h"
#include "CFS/OAMA/Al/Oal/Oal.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/lib/OamShm/OamShmBase.h"
#include "HaTestUtil.h"

namespace {

constexpr key_t kCommonSeg = 0x0A5E3000, kCommonSem = 0x0A5E3001;
constexpr key_t kJobs = 0x0A5E3002, kCpu = 0x0A5E3003, kCpuSem = 0x0A5E3004;
constexpr key_t kMsrShm = 0x0A5E3010, kMsrSem = 0x0A5E3011;

void removeShm(key_t k)
{
    int id = shmget(k, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}
void removeSem(key_t k)
{
    int id = semget(k, 0, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
}
void removeAll()
{
    for (key_t k : {kCommonSeg, kJobs, kCpu, kMsrShm})
        removeShm(k);
    for (key_t k : {kCommonSem, kCpuSem, kMsrSem})
        removeSem(k);
}

time_t gNow = 1800000000;
time_t fakeTime(time_t* t)
{
    if (t != nullptr)
        *t = gNow;
    return gNow;
}

class OalShm : public ::testing::Test {
protected:
    std::unique_ptr<acomtest::TempHome> home;
    std::unique_ptr<OalEntity>          ent{new OalEntity()};
    AlMg                                mg;
    std::vector<void*>                  mine; // the test's own attachments

    void SetUp() override
    {
        char b[32];
        snprintf(b, sizeof(b), "0x%x", 0x5AE10000u + ((unsigned)getpid() & 0xFFFF));
        setenv(SCFG_SHMKEY_ENV, b, 1);
        while (scfgIsOpen())
            scfgClose();
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
        std::string out;
        ASSERT_EQ(acomtest::runCmd(std::string(ZURE_SIM_PATH) + " up " ZOVE_TEST_DATA_DIR "/oal_shm_store.cfg", &out),
                  0)
            << out;
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
        removeAll();
        home = std::make_unique<acomtest::TempHome>();
        mkdir((home->dir() + "/COMMON/data").c_str(), 0755);
        home->writeCfg("[GENERAL]\nLINE_SEPARATOR ;\n");
        ent->mAlMg = &mg;
        oalSetTimeFn(fakeTime);
    }
    void TearDown() override
    {
        oalSetTimeFn(nullptr);
        for (int i = 0; i < oalLib_Max; i++)
            if (ent->mShmPtr[i] != nullptr)
                shmdt(ent->mShmPtr[i]);
        for (void* p : mine)
            shmdt(p);
        if (mg.mShmInfo.pShm != nullptr)
            closeShm(mg.mShmInfo.pShm);
        for (AlMgLib*& h : mg.mLibMnt)
            h = nullptr;
        ent->mAlMg = nullptr;
        home.reset();
        removeAll();
        while (scfgIsOpen())
            scfgClose();
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
        unsetenv(SCFG_SHMKEY_ENV);
    }
    // The trace-job table as its writer leaves it.
    xc8* jobTable()
    {
        void* p = nullptr;
        EXPECT_GE(uShmOpen(kJobs, OAL_TRACE_JOB_SHM_SIZE, &p), 0);
        mine.push_back(p);
        return static_cast<xc8*>(p);
    }
    // The OAM common segment built from one threshold profile line.
    void profiles(const std::string& line)
    {
        if (mg.mShmInfo.pShm != nullptr)
            closeShm(mg.mShmInfo.pShm);
        removeShm(kCommonSeg);
        removeSem(kCommonSem);
        std::ofstream(home->dir() + "/COMMON/data/FLT_THRESHOLD_PROFILE.data", std::ios::trunc) << line;
        std::ofstream(home->dir() + "/COMMON/data/FLT_EVENT_PROFILE.data", std::ios::trunc)
            << "1#1280#0#0#0#0#1#0#CPU#1#0#0#0#0#0#0#0#0#0#0#0#0#0#A1#77#high load#check#;\n";
        memset(&mg.mShmInfo, 0, sizeof(mg.mShmInfo));
        ASSERT_EQ(initShm(&mg.mShmInfo), shmRtn_Success);
    }
};

struct Job {
    int         slot;
    xui32       id;
    const char* cgDn = "";
    const char* cdDn = "";
    const char* srcIP = "";
    const char* destIP = "";
    const char* prId = "";
    const char* cgSvc = "";
};

void put(xc8* table, const Job& j)
{
    OalTraceReqRegData d{};
    d.mJobId = j.id;
    strcpy(d.mItem.mCgDn, j.cgDn);
    strcpy(d.mItem.mCdDn, j.cdDn);
    strcpy(d.mItem.mSrcIP, j.srcIP);
    strcpy(d.mItem.mDestIP, j.destIP);
    strcpy(d.mItem.mPrId, j.prId);
    strcpy(d.mItem.mCgSvc, j.cgSvc);
    memcpy(table + j.slot * sizeof(d), &d, sizeof(d));
}

OalTraceItem call(const char* cgDn, const char* srcIP = "", const char* cgSvc = "", const char* prId = "")
{
    OalTraceItem i{};
    strcpy(i.mCgDn, cgDn);
    strcpy(i.mSrcIP, srcIP);
    strcpy(i.mCgSvc, cgSvc);
    strcpy(i.mPrId, prId);
    return i;
}

TEST_F(OalShm, TraceJobMatcher)
{
    xc8* table = jobTable();
    const struct {
        const char*        what;
        std::vector<Job>   jobs;
        xui32              type;
        OalTraceItem       item;
        std::vector<xui32> ids; // empty: NotExist
    } cases[] = {
        {"source only, same", {{0, 5, "", "", "10.0.0.1"}}, 1, call("999", "10.0.0.1"), {5}},
        {"source only, longer", {{0, 5, "", "", "10.0.0.1"}}, 1, call("999", "10.0.0.12"), {}},
        {"calling contained", {{0, 6, "1234"}}, 1, call("0012345"), {6}},
        {"calling not contained", {{0, 6, "1234"}}, 4, call("0012335"), {}},
        {"nothing set", {{0, 6}}, 16, call("1"), {}},
        {"identity contained", {{0, 9, "", "", "", "", "alice"}}, 2, call("", "", "", "sip:alice@x"), {9}},
        {"service only", {{0, 7, "", "", "", "", "", "voice"}}, 32, call("555", "", "video"), {7}},
        {"number and service", {{0, 8, "555", "", "", "", "", "voice"}}, 64, call("555", "", "voice"), {8}},
        {"number, other service", {{0, 8, "555", "", "", "", "", "voice"}}, 64, call("555", "", "video"), {}},
        {"number, other number", {{0, 8, "555", "", "", "", "", "voice"}}, 64, call("5550", "", "voice"), {}},
        {"slot order", {{7, 70, "12"}, {2, 20, "1"}}, 1, call("123"), {20, 70}},
        {"empty table", {}, 1, call("123"), {}},
    };
    for (const auto& c : cases) {
        memset(table, 0, OAL_TRACE_JOB_SHM_SIZE);
        for (const Job& j : c.jobs)
            put(table, j);
        OalTraceJobIdList list;
        memset(&list, 0xFF, sizeof(list));
        OalRtn r = oalGetTraceJob(ent.get(), c.type, &c.item, &list);
        EXPECT_EQ(r, c.ids.empty() ? oalRtn_NotExist : oalRtn_Success) << c.what;
        ASSERT_EQ(list.mCount, c.ids.size()) << c.what;
        for (size_t i = 0; i < c.ids.size(); i++)
            EXPECT_EQ(list.mIds[i], c.ids[i]) << c.what;
    }

    // An unknown protocol type: one site for every occupied slot, the
    // first written whole, the next counted.
    memset(table, 0, OAL_TRACE_JOB_SHM_SIZE);
    put(table, {1, 11, "1"});
    put(table, {4, 44, "2"});
    acomtest::LogCapture cap{MOD_LIBOAMA};
    OalTraceItem         any = call("1");
    OalTraceJobIdList    list{};
    EXPECT_EQ(oalGetTraceJob(ent.get(), 3, &any, &list), oalRtn_NotExist);
    EXPECT_EQ(cap.count("Unknown prototype [3:0x03]"), 1);
    uLogTallyFlush();
    EXPECT_TRUE(cap.has("and 1 more like this"));

    // The listing copies occupied slots in slot order.
    OalTraceReqRegData jobs[OAL_TRACE_JOB_MAX];
    xui32              n = 99;
    ASSERT_EQ(oalGetTraceJob(ent.get(), jobs, &n), oalRtn_Success);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(jobs[0].mJobId, 11u);
    EXPECT_EQ(jobs[1].mJobId, 44u);
    memset(table, 0, OAL_TRACE_JOB_SHM_SIZE);
    ASSERT_EQ(oalGetTraceJob(ent.get(), jobs, &n), oalRtn_Success);
    EXPECT_EQ(n, 0u);
}

// A writer may leave every text without its NUL.
TEST_F(OalShm, TraceJobsFillingTheirFields)
{
    xc8*               table = jobTable();
    OalTraceReqRegData d;
    memset(&d, 'A', sizeof(d));
    d.mJobId = 3;
    memcpy(table + 9 * sizeof(d), &d, sizeof(d));
    acomtest::LogCapture cap{MOD_LIBOAMA};
    g_logLev |= LOG_DEB3;
    EXPECT_EQ(oalPrintTraceJob(ent.get()), oalRtn_Success);
    EXPECT_TRUE(cap.has("mJobId(3) mCgDn(" + std::string(32, 'A') + ") mCdDn("));
    OalTraceItem c;
    memset(&c, 'A', sizeof(c));
    OalTraceJobIdList list{};
    // Every pattern equal to (and so contained in) the call's field.
    EXPECT_EQ(oalGetTraceJob(ent.get(), 1, &c, &list), oalRtn_Success);
    EXPECT_EQ(list.mCount, 1u);
    EXPECT_EQ(oalGetTraceJob(ent.get(), 64, &c, &list), oalRtn_Success);
}

TEST_F(OalShm, TraceJobRefusals)
{
    acomtest::LogCapture cap{MOD_LIBOAMA};
    OalTraceItem         item{};
    OalTraceJobIdList    list{};
    // No table written yet.
    EXPECT_EQ(oalGetTraceJob(ent.get(), 1, &item, &list), oalRtn_Fail);
    EXPECT_TRUE(cap.has("uShmAttach(0xa5e3002, 5440) is fail"));
    // Each refusal writes its own line: a new interval before each.
    uLogSiteRestart();
    EXPECT_EQ(oalGetTraceJob(nullptr, 1, &item, &list), oalRtn_NullPointer);
    uLogSiteRestart();
    EXPECT_EQ(oalGetTraceJob(ent.get(), 1, nullptr, &list), oalRtn_NullPointer);
    uLogSiteRestart();
    EXPECT_EQ(oalGetTraceJob(ent.get(), 1, &item, nullptr), oalRtn_NullPointer);
    xui32 n;
    uLogSiteRestart();
    EXPECT_EQ(oalGetTraceJob(ent.get(), nullptr, &n), oalRtn_NullPointer);
    EXPECT_TRUE(cap.has("invalid parameter(pJobIdList=null)"));
    EXPECT_TRUE(cap.has("invalid parameter(jobInfo=null)"));
    // Attached on the next call once the table is there.
    jobTable();
    EXPECT_EQ(oalAttachTraceJobShm(ent.get()), oalRtn_Success);
    EXPECT_EQ(ent->mIsShmAttach[oalLib_Trace], uTrue);
}

// The record is written by another process, as on the node.
void writeCpu(xi64 stamp, xf32 idle)
{
    pid_t kid = fork();
    if (kid == 0) {
        void* p = nullptr;
        if (uShmOpen(kCpu, 1024, &p) < 0)
            _exit(1);
        memcpy(p, &stamp, 8);
        memcpy(static_cast<char*>(p) + 8, &idle, 4);
        _exit(0);
    }
    int st = 0;
    waitpid(kid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST_F(OalShm, CpuLoadAndLevel)
{
    acomtest::LogCapture cap{MOD_LIBOAMA};
    writeCpu(gNow, 12.5f);
    ASSERT_LT(semget(kCpuSem, 0, 0), 0);
    const struct {
        const char*   what;
        std::string   profile;
        FltAlarmLevel level;
    } cases[] = {
        {"high is bad", "1#1280#0#1#0#0#90#80#70#0#0;\n", fltAlarmLevelMaj},
        {"low is bad", "1#1280#0#0#0#0#90#80#70#0#0;\n", fltAlarmLevelCri},
        {"high is bad, below all", "1#1280#0#1#0#0#99#98#97#0#0;\n", fltAlarmLevelNor},
        {"no profile", "1#1281#0#1#0#0#90#80#70#0#0;\n", fltAlarmLevelMax},
    };
    for (const auto& c : cases) {
        profiles(c.profile);
        xf32          load = 0;
        FltAlarmLevel level = fltAlarmLevelNor;
        ASSERT_EQ(oalGetCpuLoad(ent.get(), &load, &level, 5), oalRtn_Success) << c.what;
        EXPECT_FLOAT_EQ(load, 87.5f);
        EXPECT_EQ(level, c.level) << c.what;
    }
    EXPECT_TRUE(cap.has("threshold profile not exist"));
    // The first call made the semaphore set, free.
    int sem = semget(kCpuSem, 0, 0);
    ASSERT_GE(sem, 0);
    EXPECT_EQ(semctl(sem, 0, GETVAL), 1);

    // Exactly the allowed age passes, one second more does not; a stamp
    // in the future passes.
    xf32          load = 0;
    FltAlarmLevel level;
    writeCpu(gNow - 5, 50.0f);
    EXPECT_EQ(oalGetCpuLoad(ent.get(), &load, &level, 5), oalRtn_Success);
    writeCpu(gNow - 6, 50.0f);
    load = -1;
    EXPECT_EQ(oalGetCpuLoad(ent.get(), &load, &level, 5), oalRtn_Fail);
    EXPECT_EQ(load, -1.0f);
    EXPECT_TRUE(cap.has("invalid time"));
    EXPECT_TRUE(cap.has("time shm-"));
    writeCpu(gNow + 100, 50.0f);
    EXPECT_EQ(oalGetCpuLoad(ent.get(), &load, &level, 5), oalRtn_Success);
    EXPECT_EQ(oalGetCpuLoad(ent.get(), &load, nullptr, 5), oalRtn_NullPointer);
    EXPECT_TRUE(cap.has("invalid parameter(pLevel=null)"));
    EXPECT_EQ(oalGetCpuLoad(ent.get(), nullptr, &level, 5), oalRtn_NullPointer);
}

TEST_F(OalShm, CpuLoadWithoutItsSegment)
{
    acomtest::LogCapture cap{MOD_LIBOAMA};
    xf32                 load;
    FltAlarmLevel        level;
    EXPECT_EQ(oalGetCpuLoad(ent.get(), &load, &level, 5), oalRtn_Fail);
    EXPECT_TRUE(cap.has("uShmAttach() is fail("));
    EXPECT_EQ(ent->mIsShmAttach[oalLib_Rscmt], uFalse);
}

// Statistics tables and their lock go through the measurement library.
TEST_F(OalShm, StatisticsNeedTheMeasurementLibrary)
{
    acomtest::LogCapture cap{MOD_LIBOAMA};
    xc8*                 p = nullptr;
    EXPECT_EQ(oalGetShmStatTable(ent.get(), 1, "CALLS", 1, &p), oalRtn_Fail);
    EXPECT_TRUE(cap.has("alMsrGetShmStatTable() is fail"));
    EXPECT_EQ(oalSemLock(ent.get()), oalRtn_Fail);
    EXPECT_TRUE(cap.has("alMsrSemLock() is fail"));
    EXPECT_EQ(oalSemUnlock(ent.get()), oalRtn_Fail);
    EXPECT_TRUE(cap.has("alMsrSemUnlock() is fail"));
    EXPECT_EQ(oalGetShmStatTable(ent.get(), 1, nullptr, 1, &p), oalRtn_NullPointer);
    EXPECT_EQ(oalSemLock(nullptr), oalRtn_NullPointer);

    // With one: ZOVE is in two own clusters of the HA view.
    hatest::Env env(hatest::nodeVars());
    haClose();
    haUtilConfigReset();
    HaShm ha(uTrue, HA_SHM_KEY_DEFAULT);
    ASSERT_TRUE(ha.mInitLoading());
    g_World = nullptr;
    BkWorldOpt wopt;
    bkWorldOptSetDefault(bkWorld_Select, &wopt);
    wopt.mIsUseSignalHandler = uFalse;
    char     a0[] = "oaltest";
    char*    argv[] = {a0, nullptr};
    BkWorld* w = nullptr;
    ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, wopt, &w), bkRtn_SUCCESS);
    ASSERT_EQ(haOpen(w, "ZOVE", 0), haRtn_SUCCESS);
    StatField                 f[] = {{SDT_XUI32, uFalse, 0}, {SDT_DATA_TYPE_NOUSE, uFalse, 0}};
    StatTable                 t[] = {{1, "CALLS", SPT_SHM, 4, uFalse, f}, {0, nullptr, SPT_MSG, 0, uFalse, nullptr}};
    StatTableInfo             info{"v1", t};
    std::unique_ptr<OaMsgFmt> msg(new OaMsgFmt());
    AlMsr*                    lib = nullptr;
    ASSERT_EQ(alMsrInit(w, AlMgDsb::sLibNtfyCb, nullptr, msg.get(), kMsrShm, kMsrSem, &info, &lib), oaRtnSuccess);
    haClose();
    haUtilConfigReset();
    AlMgLib holder;
    holder.mEntity = lib;
    mg.mLibMnt[oalLib_Msrmt] = &holder;
    ASSERT_EQ(oalSemLock(ent.get()), oalRtn_Success);
    EXPECT_EQ(semctl(lib->mSemId, 0, GETVAL), 0);
    ASSERT_EQ(oalSemUnlock(ent.get()), oalRtn_Success);
    EXPECT_EQ(semctl(lib->mSemId, 0, GETVAL), 1);
    ASSERT_EQ(oalGetShmStatTable(ent.get(), 1, "CALLS", 2, &p), oalRtn_Success);
    EXPECT_EQ(p, lib->mShmPtr + 36 + 96 + 64 + 12); // cluster 2's block follows cluster 1's 96 bytes
    holder.mEntity = nullptr;
    mg.mLibMnt[oalLib_Msrmt] = nullptr;
    mine.push_back(lib->mShmPtr);
    alMsrTerm(lib);
    delete w;
    g_World = nullptr;
}

} // namespace
