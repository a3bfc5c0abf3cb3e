// The instance's side of the exchange with the process manager: start-up
// mark, liveness ticks on the 100 ms wheel, adoption of the log level and
// mask, the version report and the process information. The process
// manager is the stand-in, run as another process.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "ScfgApiTestUtil.h"

using namespace scfgapitest;

namespace {

constexpr key_t kKeyLive = 0x5C0F0701;
constexpr key_t kKeyPeriod = 0x5C0F0702;

std::string hexWord(xui32 v)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%X", v);
    return b;
}

std::string changeLine(const char* what, xui32 from, xui32 to)
{
    char b[96];
    snprintf(b, sizeof(b), "[LOG] %s change (0x%08x) => (0x%08x)", what, from, to);
    return b;
}

class ScfgLive : public SimTest {
protected:
    ScfgLive() : SimTest(kKeyLive, "liveness.cfg") {}

    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
        ASSERT_EQ(scfgGetMyIpcID("ZOVE", 0, &id), scfgRtnSucc);
        w = newWorld();
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override
    {
        if (w != nullptr)
            dropWorld(w);
        SimTest::TearDown();
    }

    void setLog(xui32 lev, xui32 mask)
    {
        SimRun r = zure("set-log ZOVE/0 " + hexWord(lev) + " " + hexWord(mask));
        ASSERT_EQ(r.rc, 0) << r.out;
    }
    void sim(const std::string& args)
    {
        SimRun r = zure(args);
        ASSERT_EQ(r.rc, 0) << r.out;
    }

    IpcID    id{};
    BkWorld* w = nullptr;
};

} // namespace

TEST_F(ScfgLive, StartMarksAndTicksFollowTheManager)
{
    LogCapture log;
    xui32      lev0 = g_logLev;
    xui32      mask0 = g_procMask;
    ASSERT_EQ(showField("ZOVE/0", "comp"), "0");
    ASSERT_EQ(scfgStartTimestamp(w, id), scfgRtnSucc);
    EXPECT_EQ(showField("ZOVE/0", "comp"), "1");
    EXPECT_EQ(showField("ZOVE/0", "loglevel"), hexWord(lev0));
    EXPECT_EQ(showField("ZOVE/0", "logmask"), hexWord(mask0));
    EXPECT_TRUE(log.has("[DUMP][scfgSetBlkStartupComp] HostID[1] BlockID[12] InstID[0] startup complete OK"));
    EXPECT_TRUE(log.has("interval[1000]"));

    // The first tick comes one period after the start, the timer's first
    // slot rounded up on the wheel.
    const std::string tickLine = "[DUMP][scfgSetBlkTimestamp] HostID[1] BlockID[12] InstID[0] timestamp OK";
    int               slots = 0;
    while (!log.has(tickLine) && slots < 12) {
        turnWheel(w, 1);
        slots++;
    }
    EXPECT_GE(slots, 10);
    EXPECT_LE(slots, 11);

    // From then on the stamp is cleared once per period of ten slots.
    sim("set-stamp ZOVE/0 5");
    turnWheel(w, 9);
    EXPECT_EQ(showField("ZOVE/0", "stamp"), "5");
    turnWheel(w, 1);
    EXPECT_EQ(showField("ZOVE/0", "stamp"), "0");

    // A start-up mark the manager reset is set again.
    sim("set-comp ZOVE/0 0");
    turnWheel(w, 10);
    EXPECT_EQ(showField("ZOVE/0", "comp"), "1");
    EXPECT_TRUE(log.has("[DUMP][scfgSetBlkTimestamp] HostID[1] BlockID[12] InstID[0] complete \n"));

    // What the manager writes between ticks stays.
    sim("set-status ZOVE/0 FAIL");
    sim("set-stamp ZOVE/0 3");
    turnWheel(w, 10);
    EXPECT_EQ(showField("ZOVE/0", "status"), "FAIL");
    EXPECT_EQ(showField("ZOVE/0", "pid"), "4711");
    EXPECT_EQ(showField("ZOVE/0", "stamp"), "0");

    // A new level and mask are taken at the next tick.
    xui32 lev1 = lev0 | LOG_DEB1;
    xui32 mask1 = mask0 | MOD_LIBHA;
    setLog(lev1, mask1);
    turnWheel(w, 9);
    EXPECT_EQ(g_logLev, lev0);
    turnWheel(w, 1);
    EXPECT_EQ(g_logLev, lev1);
    EXPECT_EQ(g_procMask, mask1);
    EXPECT_TRUE(log.has(changeLine("level", lev0, lev1)));
    EXPECT_TRUE(log.has(changeLine("mask", mask0, mask1)));
    // The row keeps what the manager wrote.
    EXPECT_EQ(showField("ZOVE/0", "loglevel"), hexWord(lev1));
}

// Each change line is tested against the level and mask as they stand
// before that word changes: the level line against the old level and mask,
// the mask line against the new level and the old mask.
TEST_F(ScfgLive, LogChangeLines)
{
    LogCapture   log;
    const xui32 L = LOG_FILE | LOG_WARN | LOG_CRIT | LOG_DEB2;
    const xui32 LM = L | LOG_MAJ;
    const xui32 AN = MOD_APP | MOD_LIBNCFG;
    struct Case {
        xui32 oldLev, oldMask, newLev, newMask;
        bool  levelLine, maskLine;
    };
    const Case cases[] = {
        {LM, AN, LM | LOG_DEB0, AN, true, false},
        {L, AN, LM, AN | MOD_LIBHA, false, true},
        {LM, MOD_LIBNCFG, LM, AN, false, false},
        {LM, AN, L, MOD_APP | MOD_LIBHA, true, false},
        {LM, AN, LM, MOD_LIBHA, false, true},
    };
    for (const Case& c : cases) {
        setLog(c.newLev, c.newMask);
        log.clear();
        g_logLev = c.oldLev;
        g_procMask = c.oldMask;
        ASSERT_EQ(scfgSetBlkTimestamp(id, uTrue), scfgRtnSucc);
        EXPECT_EQ(g_logLev, c.newLev);
        EXPECT_EQ(g_procMask, c.newMask);
        std::string what = hexWord(c.oldLev) + "/" + hexWord(c.oldMask);
        EXPECT_EQ(log.has(changeLine("level", c.oldLev, c.newLev)), c.levelLine) << what;
        EXPECT_EQ(log.has(changeLine("mask", c.oldMask, c.newMask)), c.maskLine) << what;
    }

    // Without the log check the words stay whatever the row holds.
    setLog(LM | LOG_DEB3, AN | MOD_LIBHA);
    sim("set-stamp ZOVE/0 8");
    g_logLev = LM;
    g_procMask = AN;
    ASSERT_EQ(scfgSetBlkTimestamp(id, uFalse), scfgRtnSucc);
    EXPECT_EQ(g_logLev, LM);
    EXPECT_EQ(g_procMask, AN);
    EXPECT_EQ(showField("ZOVE/0", "stamp"), "0");
    EXPECT_EQ(showField("ZOVE/0", "comp"), "1");
}

// The manager keeps writing its fields while the instance ticks: no tick
// may put back a value the manager had already replaced.
TEST_F(ScfgLive, TicksNeverRevertTheManagersWrites)
{
    constexpr int kRounds = 1500;
    int           go[2], ticked[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ticked), 0);
    pid_t pid = fork();
    if (pid == 0) {
        CfgSHMMng pm;
        char      c;
        if (read(go[0], &c, 1) != 1 || !pm.mOpenSHM(CFGDA_APP_MODE))
            _exit(1);
        BlkSts v{};
        BlkSts row{};
        for (int i = 1; i <= kRounds; i++) {
            // Half way the manager waits for a tick, so that ticks meet its
            // writes however the two processes are scheduled.
            if (i == kRounds / 2 && read(ticked[0], &c, 1) != 1)
                _exit(4);
            // A tick that wrote back a stale copy would show an older level.
            if (!pm.mGetBlkSts(id, &row) || row.mLogLevel != (xui32)(i - 1))
                _exit(2);
            v.mBlkSts = i % 2 ? BLK_ALVE_STS : BLK_NORM_STS;
            v.mLogLevel = (xui32)i;
            if (!pm.mUpdateBlkSts(id, v, CFG_BLKSTS_LOGLEVEL | CFG_BLKSTS_BLKSTS))
                _exit(3);
        }
        _exit(0);
    }
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int ticks = 0;
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        ASSERT_EQ(scfgSetBlkTimestamp(id, uFalse), scfgRtnSucc);
        if (++ticks == 1) {
            ASSERT_EQ(write(ticked[1], "t", 1), 1);
        }
    }
    for (int fd : {go[0], go[1], ticked[0], ticked[1]})
        close(fd);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(showField("ZOVE/0", "loglevel"), hexWord(kRounds));
    EXPECT_EQ(showField("ZOVE/0", "status"), "NORM");
}

TEST_F(ScfgLive, StartFailures)
{
    LogCapture log;
    EXPECT_EQ(scfgStartTimestamp(nullptr, id), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgStartTimestamp]PTR IS NULL. pWorld("));

    // No status row: no mark and no timer.
    EXPECT_EQ(scfgStartTimestamp(w, ipcId(1, 12, 2)), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[ERR][scfgStartTimestamp]scfgStartTimestamp : startup complete fail. "
                        "IpcID[HostID[1] BlockID[12] InstID[2]]. Err[5:NOT_EXIST]"));
    EXPECT_TRUE(log.has("[WARN][scfgSetBlkStartupComp] invalid ipcID HostID[1] BlockID[12] InstID[2]"));
    EXPECT_EQ(w->mMTmEntity, nullptr);
    EXPECT_EQ(g_BkTTmWorld, nullptr);

    // Another world already drives the timers: the mark stays made.
    ASSERT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
    BkWorld* other = newWorld();
    ASSERT_NE(other, nullptr);
    IpcID id1 = ipcId(1, 12, 1);
    ASSERT_EQ(showField("ZOVE/1", "comp"), "0");
    EXPECT_EQ(scfgStartTimestamp(other, id1), scfgRtnFail);
    EXPECT_TRUE(log.has("[ERR][scfgStartTimestamp][ZureBlkMng Init Fail]"));
    EXPECT_EQ(showField("ZOVE/1", "comp"), "1");
    delete other;

    ASSERT_EQ(scfgClose(), scfgRtnSucc);
    EXPECT_EQ(scfgStartTimestamp(w, id), scfgRtnNotOpen);
    EXPECT_EQ(scfgSetBlkTimestamp(id, uTrue), scfgRtnNotOpen);
    EXPECT_EQ(scfgPutVersion(id, "1.0", "now"), scfgRtnNotOpen);
}

TEST_F(ScfgLive, VersionAndProcessInformation)
{
    LogCapture  log;
    std::string rel63(63, 'r');
    std::string time = "Dec 12 2025 15:04:05";
    ASSERT_EQ(scfgPutVersion(id, rel63.c_str(), time.c_str()), scfgRtnSucc);
    EXPECT_TRUE(log.has("[VERSION] " + rel63 + " " + time));
    EXPECT_EQ(showField("ZOVE/0", "version"), rel63);
    EXPECT_EQ(showField("ZOVE/0", "compiletime"), time);

    std::string rel64(64, 's');
    EXPECT_EQ(scfgPutVersion(id, rel64.c_str(), "later"), scfgRtnFail);
    EXPECT_TRUE(log.has("[WARN][scfgPutVersion] too large version_release(" + rel64 + ") > max(63)"));
    EXPECT_EQ(scfgPutVersion(id, "2.0", std::string(64, 't').c_str()), scfgRtnFail);
    EXPECT_TRUE(log.has("[WARN][scfgPutVersion] too large version_time("));
    EXPECT_EQ(showField("ZOVE/0", "version"), rel63);
    EXPECT_EQ(showField("ZOVE/0", "compiletime"), time);
    EXPECT_EQ(scfgPutVersion(ipcId(1, 12, 2), "1", "2"), scfgRtnNotExist);
    EXPECT_EQ(scfgPutVersion(id, nullptr, "2"), scfgRtnBadArg);

    ASSERT_EQ(scfgSetBlkInfo(id, 4242, 1700000000), scfgRtnSucc);
    EXPECT_EQ(showField("ZOVE/0", "pid"), "4242");
    EXPECT_EQ(showField("ZOVE/0", "loadtime"), "1700000000");
    EXPECT_EQ(showField("ZOVE/0", "status"), "NORM");
    EXPECT_EQ(showField("ZOVE/0", "version"), rel63);
    EXPECT_EQ(scfgSetBlkInfo(ipcId(1, 12, 2), 1, 1), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[ERR][scfgSetBlkInfo]fail to get blk sts. HostID[1] BlockID[12] InstID[2]"));
}

// A real instance: its own process opens the store, starts the time stamp
// with the default period and runs its loop; the stand-in sees the stamp
// it set cleared by the instance's ticks (their period is checked slot by
// slot above; here a loaded host may take seconds).
TEST_F(ScfgLive, AcrossProcesses)
{
    ASSERT_EQ(scfgClose(), scfgRtnSucc);
    dropWorld(w);
    w = nullptr;
    pid_t pid = fork();
    if (pid == 0) {
        IpcID me{};
        if (scfgOpen() != scfgRtnSucc || scfgGetMyIpcID("ZOVE", 0, &me) != scfgRtnSucc)
            _exit(1);
        BkWorld* cw = newWorld();
        if (cw == nullptr || scfgStartTimestamp(cw, me) != scfgRtnSucc)
            _exit(2);
        bkWorldRun(cw);
        _exit(3);
    }
    using Clock = std::chrono::steady_clock;
    auto waitFor = [](const char* key, const char* want, int ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (showField("ZOVE/0", key) != want) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    EXPECT_TRUE(waitFor("comp", "1", 20000));
    SimRun r = zure("set-stamp ZOVE/0 5");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(waitFor("stamp", "0", 20000));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st)) << "instance ended early: " << WEXITSTATUS(st);
}

// --- The period --------------------------------------------------------------------------

namespace {

class ScfgPeriod : public ApiTest {
protected:
    ScfgPeriod() : ApiTest(kKeyPeriod) {}
};

} // namespace

// ZURE_TIMESTAMP_INTV in whole seconds; anything that is not 1 to the
// longest period whose milliseconds fit 32 bits takes the 1 s default.
TEST_F(ScfgPeriod, FromTheSystemParameter)
{
    addBlock(12, "ZOVE", 0);
    addHost(1, myHost(), {12}, {ipcId(1, 12, 0)});
    addInst(ipcId(1, 12, 0), "ZOVE", BLK_NORM_STS);
    addParam("ZURE_TIMESTAMP_INTV", "1");
    open();
    SysParam* p = nullptr;
    ASSERT_TRUE(table<SysParamShmHash>(kSysParamAt)->mFind(0, &p));

    struct Case {
        const char* value; // null: no such parameter
        xui32       ms;
    };
    const Case cases[] = {
        {nullptr, 1000},  {"0", 1000},        {"", 1000},         {"abc", 1000},         {"5", 5000},
        {" 7", 7000},     {"2.5", 2000},      {"3s", 3000},       {"+4", 4000},          {"-1", 1000},
        {"-0", 1000},     {"4294968", 1000},  {"99999999999999999999", 1000},            {"4294967", 4294967000u},
    };
    for (const Case& c : cases) {
        snprintf(p->mName, sizeof(p->mName), "%s", c.value ? "ZURE_TIMESTAMP_INTV" : "ZURE_TIMESTAMP_OFF");
        snprintf(p->mValue, sizeof(p->mValue), "%s", c.value ? c.value : "");
        LogCapture log;
        BkWorld*   w = newWorld();
        ASSERT_NE(w, nullptr);
        std::string what = c.value ? std::string("'") + c.value + "'" : "missing";
        EXPECT_EQ(scfgStartTimestamp(w, ipcId(1, 12, 0)), scfgRtnSucc) << what;
        EXPECT_TRUE(log.has("interval[" + std::to_string(c.ms) + "]")) << what;
        bool def = c.ms == 1000;
        EXPECT_EQ(log.has("[WARN][scfgStartTimestamp]get system paramter[ZURE_TIMESTAMP_INTV] Fail"), def) << what;
        EXPECT_EQ(log.has("[WARN][scfgStartTimestamp]set def blk timestamp intv(1)"), def) << what;
        EXPECT_EQ(log.has("[WARN][scfgGetSysParamValue] param(ZURE_TIMESTAMP_INTV) not exist"), c.value == nullptr)
            << what;
        dropWorld(w);
    }
}
