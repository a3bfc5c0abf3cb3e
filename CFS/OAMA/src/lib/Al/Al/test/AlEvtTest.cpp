// The event library on a real OAM common segment: alarm processing on the
// shared current-alarm table, levels from threshold profiles, the network
// element of an event, and the events the manager sends.
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AComTestUtil.h"
#include "AlTestUtil.h"
#include "AlTrsTestUtil.h"
#include "CFS/HA/Ha/HaShm.h"
#include "CFS/OAMA/Al/Al/AlEvt.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/lib/OamShm/OamShmBase.h"
#include "HaTestUtil.h"

namespace {

// removeKeys() deletes whatever exists under these fixed keys, so two runs of these tests on one
// host would disturb each other.
constexpr key_t kSeg = 0x0A5E5000, kSem = 0x0A5E5001;
// Given both to dm0 and to the event library's mDmId, and expected again as the destination block
// of a sent message.
constexpr xui32 kDm = 0x29000101;

void removeKeys()
{
    // Size 0 without IPC_CREAT only looks up an existing segment. A missing one gives -1 and is
    // skipped, so this can run before anything has been created.
    int id = shmget(kSeg, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    id = semget(kSem, 0, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
}

// 1800000000 is 2027-01-15 08:00:00 UTC, the "20270115080000" expected below. The value is shared
// by the tests in the process, and RaiseRepeatChangeAndClear, which moves it on, relies on this
// start.
time_t gNow = 1800000000;
// Keeps the contract of time(): the value is returned and also stored when the pointer is not
// null.
time_t fakeTime(time_t* t)
{
    if (t != nullptr)
        *t = gNow;
    return gNow;
}

// One event profile line: the columns the library reads, the rest 0.
std::string profile(xui32 id, xui32 pc, xui32 sp, int type, int thr, int level, const char* ref, int infoFlag = 0,
                    int keyFlag = 0, int onlyPc = 0, int inhibit = 0)
{
    char b[256];
    // The columns do not follow the parameter order: keyFlag is printed before infoFlag, and id
    // appears twice. Profile 106 with infoFlag 1 starts "1#2006#0#0#0#0#0#0#E106#2#0#1#".
    snprintf(b, sizeof(b), "1#%u#%u#0#0#%d#%d#0#E%u#%d#%d#%d#0#0#0#0#%d#0#0#0#0#%d#0#%s#%u#c#s#;\n", pc, sp, type, thr,
             id, level, keyFlag, infoFlag, onlyPc, inhibit, ref, id);
    return b;
}

// Runs a complete agent with the event library. SetUp() builds the layers in the order they depend
// on each other: simulated store, shared configuration, profile files, OAM segment, HA data and
// then the agent. TearDown() takes them down from the agent outwards. Tests report through the
// agent and then look at the alarm table in the segment and at the messages collected in
// link.packs.
class AlEvtLib : public altest::TrsTest {
protected:
    std::unique_ptr<acomtest::TempHome> home;
    std::unique_ptr<hatest::Env>        env;
    std::unique_ptr<HaShm>              ha;
    BaseTYPE                            base{};
    // No bundling, because the tests count one entry in link.packs for each event sent.
    AlDmInfo                            dm0 = dm(kDm, alMsgBdlTypeNone);
    AlMg*                               agent = nullptr;
    // Borrowed from the agent's library table, so TearDown() ends only the agent.
    AlEvt*                              evt = nullptr;

    void SetUp() override
    {
        altest::TrsTest::SetUp();
        // The expected occurTime texts are in UTC; without a fixed zone they would depend on the
        // host's settings. tzset() makes the change take effect.
        setenv("TZ", "UTC", 1);
        tzset();
        char b[32];
        // The low 16 bits of the process id go into the key: process 0x1234 gets 0x5ad31234. Runs
        // side by side therefore tend to use different configuration segments.
        snprintf(b, sizeof(b), "0x%x", 0x5AD30000u + ((unsigned)getpid() & 0xFFFF));
        setenv(SCFG_SHMKEY_ENV, b, 1);
        // Closes until nothing is open, so that scfgOpen() below starts afresh with the new key.
        while (scfgIsOpen())
            scfgClose();
        oaUtilClearIdCache();
        // Takes down a store left by a run that never reached TearDown(). The result is ignored
        // because usually none is there.
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
        std::string out;
        ASSERT_EQ(acomtest::runCmd(std::string(ZURE_SIM_PATH) + " up " ZOVE_TEST_DATA_DIR "/evt_store.cfg", &out), 0)
            << out;
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
        removeKeys();
        home = std::make_unique<acomtest::TempHome>();
        mkdir((home->dir() + "/COMMON/data").c_str(), 0755);
        // Matches the ";" that ends each record in the two profile files written below.
        home->writeCfg("[GENERAL]\nLINE_SEPARATOR ;\n");
        // Some profiles work as pairs. 101 and 102 share cause 2001 and specific problem 1 but
        // differ in level; 104 and 105 share cause 2004 but differ in specific problem, with
        // onlyPc set. 103 is inhibited, 106 compares info, 113 compares the process key, and 111
        // and 112 have types other than 0. The temporary stream closes at the end of the
        // statement, so the file is complete before the agent starts.
        std::ofstream(home->dir() + "/COMMON/data/FLT_EVENT_PROFILE.data")
            << profile(101, 2001, 1, 0, 0, 2, "A10101") << profile(102, 2001, 1, 0, 0, 1, "A10102")
            << profile(103, 2003, 0, 0, 0, 2, "A10103", 0, 0, 0, 1) << profile(104, 2004, 5, 0, 0, 2, "A10104", 0, 0, 1)
            << profile(105, 2004, 6, 0, 0, 2, "A10105", 0, 0, 1) << profile(106, 2006, 0, 0, 0, 2, "A10106", 1)
            << profile(107, 2007, 0, 0, 0, 2, "A10107") << profile(108, 2008, 0, 0, 1, 0, "A10108")
            << profile(109, 2009, 0, 0, 1, 0, "A10109") << profile(110, 1027, 0, 0, 0, 0, "A40300")
            << profile(111, 2011, 0, 1, 0, 0, "A10111") << profile(112, 2012, 0, 2, 0, 0, "A10112")
            << profile(113, 2013, 0, 0, 0, 2, "A10113", 0, 1);
        // Thresholds for causes 2008 and 2009, used by events 108 and 109. The fourth column gives
        // the direction: 1 where high values are bad, 0 where low ones are.
        std::ofstream(home->dir() + "/COMMON/data/FLT_THRESHOLD_PROFILE.data")
            << "1#2008#0#1#0#0#90#80#70#0#0;\n1#2009#0#0#0#0#10#20#30#0#0;\n";
        ASSERT_EQ(initShm(&base), shmRtn_Success);

        // ZOVE runs in clusters 1 and 2 of this host; cluster 3 only on the peer.
        auto vars = hatest::nodeVars();
        vars["X_CLUST_L"] = "c1 c2 c3";
        vars["C_c3"] = "3 ACT 1 4";
        vars["X_SERVER_L"] = "s1 s2 s3 s4";
        vars["S_s4"] = "4 2 1 7";
        env = std::make_unique<hatest::Env>(vars);
        // Drops HA state left from before, so that haOpen() works from the variables set just
        // above.
        haClose();
        haUtilConfigReset();
        ha = std::make_unique<HaShm>(uTrue, HA_SHM_KEY_DEFAULT);
        ASSERT_TRUE(ha->mInitLoading());
        ASSERT_EQ(haOpen(w, "ZOVE", 0), haRtn_SUCCESS);

        // Installed before the agent starts, so event times come from gNow.
        alEvtUtilSetTimeFn(fakeTime);
        AlInitOpt opt{};
        opt.mBk = w;
        opt.mShmInfo = base;
        strcpy(opt.mBlkInfo.mName, "ZOVE");
        opt.mLibMask = 0x01;
        opt.mNtfyCb = {altest::Link::sCb, &link};
        opt.mAppTx = txInfo;
        opt.mDmList = {1, &dm0};
        opt.mLibInfo[oalLib_Event].mDmId.mValue = kDm;
        ASSERT_EQ(alMgInit(&opt, &agent), oaRtnSuccess);
        // mEntity is untyped here; the cast holds because this is the slot of the event library.
        evt = static_cast<AlEvt*>(agent->mLibMnt[oalLib_Event]->mEntity);
        ASSERT_NE(evt, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown() even after a fatal failure in SetUp(), so the agent may not
        // exist yet. The same goes for base.pShm below.
        if (agent != nullptr)
            alMgTerm(agent);
        alEvtUtilSetTimeFn(nullptr);
        haClose();
        haUtilConfigReset();
        ha.reset();
        env.reset();
        hatest::Env::clearAll();
        if (base.pShm != nullptr)
            closeShm(base.pShm);
        // Comes after closeShm(), so this process has let go of the segment before its key is
        // removed.
        removeKeys();
        home.reset();
        while (scfgIsOpen())
            scfgClose();
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
        unsetenv(SCFG_SHMKEY_ENV);
        oaUtilClearIdCache();
        altest::TrsTest::TearDown();
    }
    // Fills the event fields and sends them through alMgReport(). A caller passes keep to preset
    // fields this function does not write, such as the process key, or to read back what the agent
    // stored in the record.
    OaRtn report(xui32 id, bool on, xi32 value = 0, const char* info = "", xui32 vc = 0, OalRes* keep = nullptr)
    {
        OalRes  local{};
        OalRes& res = keep != nullptr ? *keep : local;
        res.u.mEventResInfo.mEventId = id;
        res.u.mEventResInfo.mIsAlarmOn = on ? uTrue : uFalse;
        res.u.mEventResInfo.mThresholdVal = value;
        res.u.mEventResInfo.mInfo = const_cast<xc8*>(info);
        res.u.mEventResInfo.mInfoLen = (xui32)strlen(info);
        res.u.mEventResInfo.mVClusterId = vc;
        return alMgReport(agent, oalLib_Event, &res, oalPriLvlMiddle);
    }
    OaRtn reportKey(xui32 id, bool on, const char* key)
    {
        OalRes res{};
        // Set before report(), which receives this record as keep and leaves both key fields
        // alone.
        res.u.mEventResInfo.mProcKey = const_cast<xc8*>(key);
        res.u.mEventResInfo.mProcKeyLen = (xui32)strlen(key);
        return report(id, on, 0, "", 0, &res);
    }
    // The current alarms of a cause with specific problem 0.
    int count(xui32 pc)
    {
        SHM_OAMA_FLT_CUR_ALARM a;
        int                    n = 0;
        // mSelect() starts the search and mSelectNext() continues it; any code other than success
        // ends the count. Alarms of cause 2001 carry specific problem 1 and would not be counted
        // here.
        for (ShmRtn r = a.mSelect(base.pAlarmShmUID, (xi32)pc, 0); r == shmRtn_Success;
             r = a.mSelectNext(base.pAlarmShmUID))
            n++;
        return n;
    }
    // The current alarm of a cause on this host, any specific problem.
    bool row(xui32 pc, SHM_OAMA_FLT_CUR_ALARM& a, xui32 vc = 0, xui32 vs = 0)
    {
        // The fixed 1 is the host id, so rows of other hosts do not match. With several matches
        // this shows just one of them; count() tells how many there are.
        return a.mSelect(base.pAlarmShmUID, (xi32)pc, -1, 1, vc, vs, "notUse", "notUse") == shmRtn_Success;
    }
    bool present(xui32 pc)
    {
        SHM_OAMA_FLT_CUR_ALARM a;
        return row(pc, a);
    }
};

TEST_F(AlEvtLib, RaiseRepeatChangeAndClear)
{
    ASSERT_EQ(report(101, true, 5), oaRtnSuccess);
    EXPECT_EQ(link.packs.size(), 1u);
    SHM_OAMA_FLT_CUR_ALARM a;
    ASSERT_TRUE(row(2001, a));
    // Level 2 in the profile is minor; profile 102 with level 1 gives major below.
    EXPECT_EQ(a.alarmLevel, fltAlarmLevelMin);
    EXPECT_EQ(a.thresholdVal, 5u);
    EXPECT_EQ(a.seqNo, 0u);
    EXPECT_STREQ(a.printRefNum, "A10101");
    EXPECT_STREQ(a.occurTime, "20270115080000");
    EXPECT_EQ(a.mIpcId, 0x0F010C00u);
    EXPECT_EQ(a.specialProblem, 1);

    // Same level and same value: the repeat is refused and no message goes out.
    EXPECT_EQ(report(101, true, 5), oaRtnAlreadyExist);
    EXPECT_EQ(link.packs.size(), 1u);

    gNow += 60;
    // A new value at the same level updates the row and is sent, but the row keeps the time of the
    // first report although the clock has moved by a minute.
    ASSERT_EQ(report(101, true, 7), oaRtnSuccess);
    SHM_OAMA_FLT_CUR_ALARM b;
    ASSERT_TRUE(row(2001, b));
    EXPECT_EQ(b.thresholdVal, 7u);
    EXPECT_STREQ(b.occurTime, "20270115080000");

    // At major: the row is replaced, with the time of this report.
    gNow += 60;
    ASSERT_EQ(report(102, true, 7), oaRtnSuccess);
    SHM_OAMA_FLT_CUR_ALARM c;
    ASSERT_TRUE(row(2001, c));
    EXPECT_EQ(c.alarmLevel, fltAlarmLevelMaj);
    // Two steps of 60 seconds after 08:00:00.
    EXPECT_STREQ(c.occurTime, "20270115080200");
    EXPECT_STREQ(c.printRefNum, "A10102");

    // Event 101 clears the row that event 102 wrote last: cause and specific problem identify the
    // alarm, not the event id.
    ASSERT_EQ(report(101, false), oaRtnSuccess);
    EXPECT_FALSE(present(2001));
    EXPECT_EQ(report(101, false), oaRtnNotExist);
    // Raise, new value, new level and clear; the refused repeat and the second clear add nothing.
    EXPECT_EQ(link.packs.size(), 4u);

    // Inhibited: refused, nothing stored or sent.
    EXPECT_EQ(report(103, true, 1), oaRtnFail);
    EXPECT_FALSE(present(2003));
    EXPECT_EQ(link.packs.size(), 4u);
}

TEST_F(AlEvtLib, IdentityOfAnAlarm)
{
    // Any specific problem for a profile that uses only the cause.
    ASSERT_EQ(report(104, true), oaRtnSuccess);
    // Raised with specific problem 5 and cleared with 6. The match works because both profiles set
    // onlyPc.
    EXPECT_EQ(report(105, false), oaRtnSuccess);
    EXPECT_FALSE(present(2004));

    // Info: the whole text when the profile asks for it, ignored otherwise.
    ASSERT_EQ(report(106, true, 0, "link-7/port-2"), oaRtnSuccess);
    EXPECT_EQ(report(106, false, 0, "link-8"), oaRtnNotExist);
    // "link-7" is only the beginning of the stored text, so a prefix must not be enough to clear
    // it.
    EXPECT_EQ(report(106, false, 0, "link-7"), oaRtnNotExist);
    EXPECT_EQ(report(106, false, 0, "link-7/port-2"), oaRtnSuccess);
    ASSERT_EQ(report(107, true, 0, "abc"), oaRtnSuccess);
    // Profile 107 does not set infoFlag, so "xyz" clears the alarm raised with "abc".
    EXPECT_EQ(report(107, false, 0, "xyz"), oaRtnSuccess);
    EXPECT_FALSE(present(2007));
}

// "link-1" and "link-10" are two alarms, by info and by process key.
TEST_F(AlEvtLib, InfoAndProcessKeyAreWholeTexts)
{
    struct Case {
        const char* what;
        xui32       id, pc;
        bool        byKey;
    };
    const Case cases[] = {{"info", 106, 2006, false}, {"process key", 113, 2013, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sends the same text as info or as process key, so both cases go through identical steps.
        auto rep = [&](bool on, const char* text) {
            return c.byKey ? reportKey(c.id, on, text) : report(c.id, on, 0, text);
        };
        // link.packs keeps growing over the two cases, so the count is taken relative to this
        // point.
        size_t sent = link.packs.size();
        // The longer text goes first: a lookup that compared only the length of "link-1" would
        // take this row for it and answer oaRtnAlreadyExist.
        ASSERT_EQ(rep(true, "link-10"), oaRtnSuccess);
        EXPECT_EQ(rep(true, "link-1"), oaRtnSuccess);
        EXPECT_EQ(count(c.pc), 2);
        EXPECT_EQ(link.packs.size(), sent + 2);
        EXPECT_EQ(rep(false, "link-1"), oaRtnSuccess);
        SHM_OAMA_FLT_CUR_ALARM a;
        // Only one row is left at this point, so the one selected must be the survivor.
        ASSERT_TRUE(row(c.pc, a));
        EXPECT_STREQ(c.byKey ? a.procKey : a.info, "link-10");
        EXPECT_EQ(rep(false, "link-1"), oaRtnNotExist);
        EXPECT_EQ(rep(false, "link-10"), oaRtnSuccess);
        EXPECT_EQ(count(c.pc), 0);
    }
}

// A process key longer than a row holds: stored and looked up as the same
// cut text, so a repeat is found and a clear removes the row.
TEST_F(AlEvtLib, LongProcessKeyIsCutOnceForStoreAndLookup)
{
    // 128 plus 72 makes 200 characters, with the cut exactly where the letter changes; a single
    // 'x' in the stored key would show a wrong length.
    const std::string key = std::string(128, 'k') + std::string(72, 'x');
    altest::LogCapture log(LOG_MIN);
    ASSERT_EQ(reportKey(113, true, key.c_str()), oaRtnSuccess);
    EXPECT_EQ(log.count("process key of 200 characters cut to 128"), 1) << log.text();
    SHM_OAMA_FLT_CUR_ALARM a;
    ASSERT_TRUE(row(2013, a));
    // Building a string from procKey reads up to a zero, so the row must hold the 128 characters
    // and a terminator.
    EXPECT_EQ(std::string(a.procKey), key.substr(0, 128));
    // Each report's line is its own: a new interval before each.
    uLogSiteRestart();
    EXPECT_EQ(reportKey(113, true, key.c_str()), oaRtnAlreadyExist);
    EXPECT_EQ(count(2013), 1);
    uLogSiteRestart();
    EXPECT_EQ(reportKey(113, false, key.c_str()), oaRtnSuccess);
    EXPECT_EQ(count(2013), 0);
    // One message for the raise and one for the clear; the repeat sent none.
    EXPECT_EQ(link.packs.size(), 2u);
    // A key the row holds whole is not cut.
    uLogSiteRestart();
    EXPECT_EQ(reportKey(113, true, key.substr(0, 128).c_str()), oaRtnSuccess);
    // Still the three lines of the earlier long keys. The restart before this report makes sure a
    // fourth line would not have been held back.
    EXPECT_EQ(log.count("cut to 128"), 3) << log.text();
}

TEST_F(AlEvtLib, SystemDownClearTakesEveryHost)
{
    const struct {
        xui32       host, vc;
        const char* ref;
    } rows[] = {{1, 0, "A40300"}, {2, 1, "A40300"}, {3, 2, "A40300"}, {1, 0, "A10101"}};
    for (const auto& r : rows) {
        SHM_OAMA_FLT_CUR_ALARM a;
        a.probableCause = r.ref[2] == '3' ? 1027 : 2001;
        a.hostId = r.host;
        a.vClusterId = r.vc;
        strcpy(a.printRefNum, r.ref);
        strcpy(a.occurTime, "20260101000000");
        // Written straight into the table, because the agent's own reports are stored under this
        // host and could not produce rows for hosts 2 and 3.
        ASSERT_EQ(a.mInsert(base.pAlarmShmUID), shmRtn_Success);
    }
    altest::LogCapture log(LOG_CRIT | LOG_DEB0);
    ASSERT_EQ(report(110, false), oaRtnSuccess);
    EXPECT_TRUE(log.has("system down alarm clear"));
    EXPECT_TRUE(log.has("system Down Clear Alarm"));
    SHM_OAMA_FLT_CUR_ALARM a;
    EXPECT_NE(a.mSelect(base.pAlarmShmUID, 1027, -1), shmRtn_Success);
    EXPECT_TRUE(present(2001));
    // The direct inserts send nothing, so the one message belongs to the clear.
    EXPECT_EQ(link.packs.size(), 1u);
}

TEST_F(AlEvtLib, LevelsFromThresholdProfiles)
{
    // Values sit on both sides of each limit, and a limit belongs to the worse level: for 108, 79
    // is minor and 80 major; for 109, 20 is major and 21 minor. 0xFFFFFFFF must count as a huge
    // value and not as -1.
    const struct {
        xui32         id; // 108: high is bad 90/80/70; 109: low is bad 10/20/30
        xui32         value;
        FltAlarmLevel level;
    } cases[] = {
        {108, 69, fltAlarmLevelNor}, {108, 70, fltAlarmLevelMin}, {108, 79, fltAlarmLevelMin},
        {108, 80, fltAlarmLevelMaj}, {108, 89, fltAlarmLevelMaj}, {108, 90, fltAlarmLevelCri},
        {108, 0xFFFFFFFF, fltAlarmLevelCri}, {109, 0, fltAlarmLevelCri}, {109, 10, fltAlarmLevelCri},
        {109, 11, fltAlarmLevelMaj}, {109, 20, fltAlarmLevelMaj}, {109, 21, fltAlarmLevelMin},
        {109, 30, fltAlarmLevelMin}, {109, 31, fltAlarmLevelNor},
    };
    for (const auto& c : cases) {
        OaRtn       r;
        AlEventInfo info(evt, &r);
        ASSERT_EQ(info.mInitEventPf(c.id), oaRtnSuccess);
        info.mAlarm.mThresholdVal = c.value;
        // Starts as the opposite of the expected result, so the check below passes only if
        // mGetAlarmLevel() sets the mode itself.
        info.mAlarm.mOnOff = c.level == fltAlarmLevelNor ? fltAlarmModeOn : fltAlarmModeOff;
        // A level no case expects, so an output left unwritten is noticed.
        FltAlarmLevel lvl = fltAlarmLevelMax;
        ASSERT_EQ(evt->mEvtThreshold->mGetAlarmLevel(&info, &lvl), oaRtnSuccess);
        EXPECT_EQ(lvl, c.level) << c.id << " " << c.value;
        EXPECT_EQ(info.mAlarm.mOnOff, c.level == fltAlarmLevelNor ? fltAlarmModeOff : fltAlarmModeOn);
    }
    // Normal is a clear, whatever the application said.
    ASSERT_EQ(report(109, true, 25), oaRtnSuccess);
    ASSERT_TRUE(present(2009));
    // 40 is above the last limit of 30, so the level is normal and the report acts as a clear
    // although it says "on".
    EXPECT_EQ(report(109, true, 40), oaRtnSuccess);
    EXPECT_FALSE(present(2009));
    EXPECT_EQ(report(109, true, 40), oaRtnNotExist);
}

TEST_F(AlEvtLib, NetworkElementOfAnEvent)
{
    // Reported for virtual cluster 2; the row is then found under virtual server 3, still on host
    // 1.
    ASSERT_EQ(report(107, true, 0, "", 2), oaRtnSuccess);
    SHM_OAMA_FLT_CUR_ALARM a;
    ASSERT_TRUE(row(2007, a, 2, 3));
    EXPECT_EQ(a.hostId, 1u);
    EXPECT_EQ(a.mIpcId, 0x1F030C00u);
    altest::LogCapture log(LOG_MIN);
    // No server of cluster 3 runs on this host, so the report fails before it reaches the table or
    // the link.
    EXPECT_EQ(report(104, true, 0, "", 3), oaRtnFail);
    EXPECT_TRUE(log.has("not found vServerID(vc=3)")) << log.text();
    EXPECT_EQ(link.packs.size(), 1u);
}

TEST_F(AlEvtLib, EventsTheManagerSends)
{
    // Fault and status events leave the table alone.
    memset(agent->mTrsMnt->mComMsg.mBody.mBuff, 0xFF, 64);
    std::unique_ptr<OalRes> res(new OalRes{});
    // A wrong time on purpose: the agent has to replace it with the clock's value, also in the
    // caller's record.
    res->u.mEventResInfo.mOccurTime = 12345;
    ASSERT_EQ(report(111, true, 3, "", 0, res.get()), oaRtnSuccess);
    ASSERT_EQ(report(112, false), oaRtnSuccess);
    EXPECT_FALSE(present(2011));
    EXPECT_FALSE(present(2012));
    ASSERT_EQ(link.packs.size(), 2u);
    EXPECT_EQ(res->u.mEventResInfo.mOccurTime, (xui64)gNow);

    const std::vector<xuc8>& m = link.packs[0].bytes;
    OaMsgHeader              h;
    oaMsgGetHeader(m.data(), &h);
    EXPECT_EQ(h.mType, oaMsgTypeResponse);
    EXPECT_EQ(h.mSrcId.mMod, oaModIdAlEvt);
    EXPECT_EQ(h.mDstId.mMod, oaModIdAmEvt);
    EXPECT_EQ(h.mDstId.mBlk.mValue, kDm);
    const xuc8* body = m.data() + OA_MSG_HEADER_SIZE;
    xui32       len = oaMsgGetU32(body, offsetof(OaMsgBdAmRes, mRptFmt.mLen));
    // The body is a head of 32 bytes followed by len bytes of encoded report.
    EXPECT_EQ(h.mBodySize, len + 32);
    EXPECT_EQ(oaMsgGetU32(body, 0), 0u);
    EXPECT_EQ(oaMsgGetU32(body, 8), (xui32)uTrue);
    // Bytes 12 to 15 and 20 to 31 are the unused part of the head. The gap at 16 to 19 holds the
    // length read above.
    for (int i : {12, 13, 14, 15, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31})
        EXPECT_EQ(body[i], 0) << i;
    // The occurrence time of the call travels in the message.
    xui64       t = (xui64)gNow;
    // The time is searched for as its 8 bytes in host order, which avoids tying the test to a
    // position inside the encoded report.
    std::string enc((const char*)body + 32, len);
    EXPECT_NE(enc.find(std::string((const char*)&t, 8)), std::string::npos);

    altest::LogCapture log(LOG_DEB0 | LOG_MIN);
    // Event 999 is in no profile, so it fails at the profile lookup and nothing is sent.
    EXPECT_EQ(report(999, true), oaRtnFail);
    EXPECT_TRUE(log.has("init eventPf fail(id:999)"));
    EXPECT_TRUE(log.has("nfEvent process fail"));
    EXPECT_EQ(link.packs.size(), 2u);

    AlDmId d{};
    d.mValue = kDm;
    // The event library accepts an incoming message without answering it; only null arguments are
    // refused.
    EXPECT_EQ(alEvtRecvMsg(evt, &d, &agent->mTrsMnt->mComMsg), oaRtnSuccess);
    EXPECT_EQ(alEvtRecvMsg(evt, nullptr, &agent->mTrsMnt->mComMsg), oaRtnInvalidParm);
    EXPECT_EQ(link.packs.size(), 2u);
    AlEvt* none = nullptr;
    // A refused start is reported as oaRtnAllocErr, with the real reason in the log, and the
    // output pointer stays null.
    EXPECT_EQ(alEvtInit(nullptr, &none), oaRtnAllocErr);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.has("invalid parameter(pMgInfo=null)"));
    EXPECT_EQ(alEvtTerm(nullptr), oaRtnInvalidParm);
}

} // namespace
