// Settings reloaded when the data handler announces a changed table: the
// notice handed to the call model's messaging handler on the call-model
// kit, rows in a system-parameter segment of the test's own, and what the
// process object and the SIP stack hold afterwards.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BcmCfgTestUtil.h"
#include "BcmIpcKit.h"
#include "BcmTestKit.h"
#include "Bcm/BcmIpc.h"
#include "Bcm/BcmMain.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "MSG/MSG_FORMAT_PDHSS.h"
#include "ULogTallyClock.h"

using namespace bcmtest;

namespace {

// The node's key setting and the row's keys: none may reach the log.
const std::string kSettingKey = "Kx7-q2Lm9Pz4";
// 16 characters. The lengths of the keys matter, because the log is expected to give the length in
// place of the key.
const std::string kRowKey = "row-key-sixteen!";
const std::string kKey32 = "abcdefghijklmnopqrstuvwxyz012345";
// One character more than a row may hold; kKey32 is the longest that is taken.
const std::string kKey33 = kKey32 + "6";

// The values before a reload differ from what the rows give, 4444 against 1300 or 65536 and 0x11
// against 0xb8 or 0, so a kept setting can be told from a written one.
constexpr xui32 kUdpBefore = 4444;
constexpr xui8  kDscpBefore = 0x11;
const char      kPrefixBefore[] = "sentinel";
const char      kKeyBefore[] = "key-before";

// Different for each index, so a value written to the wrong timer is noticed too: index 1 gives
// 101, index 2 gives 102.
xui32 timerBefore(xui32 i)
{
    return 100 + i;
}

struct Row {
    B_systemInfoType type;
    const char*      value; // null: no such row
};
// A row added after baseRows() has removed the timer rows; the value counts in the given unit.
struct TimerRow {
    B_TimerType type;
    B_TimerUnit unit;
    xui32       value;
};

// A case writes rows to the segment, sets the process object and the stack to known values,
// injects a notice and then compares both. The checks ending in Kept say what a reload must leave
// alone, while udp() and trsTimers() read what it wrote to the stack.
class BcmReload : public CallModelTest {
protected:
    std::unique_ptr<CfgNode> node;
    std::unique_ptr<IpcKit>  ipc;

    void SetUp() override
    {
        CallModelTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(makeNode(kSettingKey.c_str()));
        ipc = std::make_unique<IpcKit>();
        ASSERT_TRUE(ipc->registerTable(defaultIpcMsgHandler));
        ASSERT_NO_FATAL_FAILURE(startNode(IpStack::v4));
        bcm->mSysType = SysType_icscf;
        // With a call capacity of 1 the call manager's parameters are read, which the timer case
        // needs to see mNoAnswerTimer and mMinSE change.
        bcm->mCapaInfo.mMaxCallNum = 1;
    }
    void TearDown() override
    {
        // Taken down in reverse of SetUp: the kit first, then the node, then the base fixture.
        ipc.reset();
        node.reset();
        CallModelTest::TearDown();
    }

    // The node, its store holding the key setting when one is given.
    void makeNode(const char* keySetting)
    {
        // The old node must go first. The assignment below on its own would build the new one
        // while the old one still stood.
        node.reset();
        CfgSpec spec;
        if (keySetting != nullptr)
            spec.params["CSCF_REG_TGRUU_KEY"] = keySetting;
        node = std::make_unique<CfgNode>(spec);
        ASSERT_TRUE(node->ok());
    }

    // Looks straight into the stack's transaction entity, so the checks see what arrived there and
    // not just what bcm keeps.
    SipTrsEntity* trs() const { return ent->mTrsEntity; }

    // Values no reload would write, in the object and the stack.
    void preset()
    {
        ASSERT_EQ(sipTrsSetUDPMaxMsgLen(ent, kUdpBefore), sipRtn_OK);
        ASSERT_EQ(sipTrsSetChgProtocol(ent, uTrue), sipRtn_OK);
        SipTrsCfgTime t{};
        // Index 0 stays 0, and timersKept() therefore begins at 1 as well.
        for (xui32 i = 1; i < sipTrsTimerMax; i++)
            t.mValue[i] = timerBefore(i);
        ASSERT_EQ(sipTrsSetCfgTime(ent, &t), sipRtn_OK);
        snprintf(bcm->mAnnmPrefix, sizeof(bcm->mAnnmPrefix), "%s", kPrefixBefore);
        // The flags are set opposite to the base rows: sequential forking, feature preference and
        // GRUU are off here and on in the rows, temporary GRUU the other way round.
        bcm->mIsSequentialFork = uFalse;
        bcm->mSvcFeatPref = uFalse;
        bcm->mDSCP = kDscpBefore;
        bcm->mSvcGruu = uFalse;
        bcm->mSvcTempGruu = uTrue;
        // Clears what a longer key may have left behind the terminator, since one case looks at
        // byte 32 itself.
        memset(bcm->mGruuEncryptKey, 0, sizeof(bcm->mGruuEncryptKey));
        snprintf(bcm->mGruuEncryptKey, sizeof(bcm->mGruuEncryptKey), "%s", kKeyBefore);
        bcm->mCallParm = SipCallParm{};
        bcm->mSeqForkIntv = 99;
    }

    // Every row a reload reads, each giving a value that differs from the
    // preset; no timer rows.
    static void baseRows()
    {
        const Row rows[] = {
            {systemInfoType_sipOverTcp, "no"},        {systemInfoType_udpMaxSize, "1300"},
            {systemInfoType_annm_prefix, "7"},        {systemInfoType_forkingMethod, "seq"},
            {systemInfoType_useFeaturePreference, "YES"}, {systemInfoType_dscpQosClass, "46"},
            {systemInfoType_useGruu, "yes"},          {systemInfoType_useTempGruu, "no"},
            {systemInfoType_gruuEncryptKey, kRowKey.c_str()},
        };
        for (const Row& r : rows)
            setRow(r);
        // Timer rows of an earlier case would otherwise still be in the segment. With none
        // present, T1, T2 and T4 come out as 500, 4000 and 5000 ms.
        for (B_TimerType t : {timerType_t1, timerType_t2, timerType_t4, timerType_alerting, timerType_MIN_SE,
                              timerType_seqForkingIntv})
            cscfDHDelTimerInfo(t);
    }

    // A row replaced (a null value: removed).
    static void setRow(const Row& r)
    {
        cscfDHDelSystemInfo(r.type);
        if (r.value != nullptr)
            CfgNode::sysInfo(r.type, r.value);
    }

    // Takes the same way as a real notice, through the registered handler, so the choice of what
    // to reload is tested along with the reload.
    void notice(B_sysParaType type)
    {
        CSCF_nfShmInfoType nf{type};
        ASSERT_TRUE(ipc->inject(CSCF_nfShmInfo, nf));
    }

    // System-information settings as the preset left them.
    void sysInfoKept() const
    {
        EXPECT_STREQ(bcm->mAnnmPrefix, kPrefixBefore);
        EXPECT_EQ(bcm->mIsSequentialFork, uFalse);
        EXPECT_EQ(bcm->mSvcFeatPref, uFalse);
        EXPECT_EQ(bcm->mDSCP, kDscpBefore);
        gruuKept();
        EXPECT_EQ(trs()->mUdpMaxMsgLen, kUdpBefore);
        EXPECT_EQ(trs()->mProtocolChg, uTrue);
    }
    void gruuKept() const
    {
        EXPECT_EQ(bcm->mSvcGruu, uFalse);
        EXPECT_EQ(bcm->mSvcTempGruu, uTrue);
        EXPECT_STREQ(bcm->mGruuEncryptKey, kKeyBefore);
    }
    // A later start lets trsTimers() skip the base timers, which it checks by value.
    void timersKept(xui32 from = 1) const
    {
        for (xui32 i = from; i < sipTrsTimerMax; i++)
            EXPECT_EQ(trs()->mTrsCfgTime.mValue[i], timerBefore(i)) << STR_SipTrsTimerType((SipTrsTimerType)i);
    }
    void udp(xui32 len, Boolean chg) const
    {
        EXPECT_EQ(trs()->mUdpMaxMsgLen, len);
        EXPECT_EQ(trs()->mProtocolChg, chg);
    }
    void trsTimers(xui32 t1, xui32 t2, xui32 t4) const
    {
        EXPECT_EQ(trs()->mTrsCfgTime.mValue[sipTrsTimerT1], t1);
        EXPECT_EQ(trs()->mTrsCfgTime.mValue[sipTrsTimerT2], t2);
        EXPECT_EQ(trs()->mTrsCfgTime.mValue[sipTrsTimerT4], t4);
        // The timers behind T4 keep their preset values even when T1, T2 and T4 are written.
        timersKept(sipTrsTimerT4 + 1);
        // The process object's copy and the stack's must agree in full, not just in the three
        // values named above.
        EXPECT_EQ(memcmp(&bcm->mCfgTime, &trs()->mTrsCfgTime, sizeof(SipTrsCfgTime)), 0);
    }
};

}  // namespace

TEST_F(BcmReload, ANoticeReloadsTheSettingsOfItsTable)
{
    struct Case {
        const char*                 what;
        B_sysParaType               type;
        std::vector<Row>            rows;   // over the base rows
        std::vector<TimerRow>       timers;
        std::function<void()>       check;
        const char*                 log;    // a line that must be written, or null
    };
    const Case cases[] = {
        {"system information, SIP over TCP no",
         sysParaType_systemInfo,
         {},
         {},
         [&] {
             // With SIP over TCP off, the size row of 1300 is passed over: the limit becomes 65536
             // and the change of protocol is switched off. A size of 0 ends the same way even with
             // TCP on.
             udp(65536, uFalse);
             // A short prefix is filled up with zeros to 8 characters; the 9 characters of the
             // long prefix case stay as they are.
             EXPECT_STREQ(bcm->mAnnmPrefix, "70000000");
             EXPECT_EQ(bcm->mIsSequentialFork, uTrue);
             EXPECT_EQ(bcm->mSvcFeatPref, uTrue);
             // The code point sits in the upper six bits of the byte: 46 shifted left by two is
             // 184, or 0xb8.
             EXPECT_EQ(bcm->mDSCP, 0xb8);
             EXPECT_EQ(bcm->mSvcGruu, uTrue);
             EXPECT_EQ(bcm->mSvcTempGruu, uFalse);
             EXPECT_EQ(bcm->mGruuEncryptKey, kRowKey);
             timersKept();
         },
         "mGruuEncrypt[set from row, 16 characters]"},
        {"SIP over TCP yes with 1300", sysParaType_systemInfo, {{systemInfoType_sipOverTcp, "Yes"}}, {},
         [&] { udp(1300, uTrue); }, "C_UDP_MAX_SIZE(1300) OK"},
        {"SIP over TCP yes with 0", sysParaType_systemInfo,
         {{systemInfoType_sipOverTcp, "yes"}, {systemInfoType_udpMaxSize, "0"}}, {}, [&] { udp(65536, uFalse); },
         nullptr},
        {"no size row", sysParaType_systemInfo, {{systemInfoType_udpMaxSize, nullptr}}, {},
         [&] {
             // A missing size row leaves both transport settings alone, but the reload goes on, as
             // the new DSCP shows.
             udp(kUdpBefore, uTrue);
             EXPECT_EQ(bcm->mDSCP, 0xb8);
         },
         nullptr},
        {"timer information, T1 of 1000 ms",
         sysParaType_timerInfo,
         {},
         {{timerType_t1, timerUnit_msec, 1000}, {timerType_alerting, timerUnit_sec, 60},
          {timerType_seqForkingIntv, timerUnit_sec, 4}},
         [&] {
             // T1 comes from its row; T2 and T4 have none and take 4000 and 5000 ms. The next case
             // gives seconds, so 2 and 6 become 2000 and 6000.
             trsTimers(1000, 4000, 5000);
             // These are kept in seconds, and they are stored in the process object although the
             // stack refuses them here.
             EXPECT_EQ(bcm->mCallParm.mNoAnswerTimer, 60u);
             EXPECT_EQ(bcm->mCallParm.mMinSE, 90u);
             EXPECT_EQ(bcm->mSeqForkIntv, 4u);
             sysInfoKept();
         },
         // The kit runs no call manager.
         "sipCallSetCallParm() fail. err("},
        {"T1 and T4 in seconds", sysParaType_timerInfo, {},
         {{timerType_t1, timerUnit_sec, 2}, {timerType_t4, timerUnit_sec, 6}},
         [&] { trsTimers(2000, 4000, 6000); }, "sipTrsSetCfgTime() OK"},
        // The lookup gives 0 for a unit beyond milliseconds; 0 is never applied.
        {"T1 in unit 5", sysParaType_timerInfo, {}, {{timerType_t1, (B_TimerUnit)5, 1000}},
         [&] { trsTimers(500, 4000, 5000); }, "T1 of 0 msec not applied. default(500 msec)"},
        {"all tables", sysParaType_all, {}, {{timerType_t1, timerUnit_msec, 1000}},
         [&] {
             // The T1 row of 1000 ms is in the segment, yet this notice applies neither it nor the
             // system information; it leaves a log line.
             sysInfoKept();
             timersKept();
         },
         "sysParaType_all"},
        {"home domains", sysParaType_homeDomain, {}, {{timerType_t1, timerUnit_msec, 1000}},
         [&] {
             sysInfoKept();
             timersKept();
         },
         nullptr},
        {"long prefix", sysParaType_systemInfo, {{systemInfoType_annm_prefix, "123456789"}}, {},
         [&] { EXPECT_STREQ(bcm->mAnnmPrefix, "123456789"); }, "mAnnmPrefix[123456789]"},
        {"no prefix row", sysParaType_systemInfo, {{systemInfoType_annm_prefix, nullptr}}, {},
         [&] {
             EXPECT_STREQ(bcm->mAnnmPrefix, kPrefixBefore);
             EXPECT_EQ(bcm->mDSCP, 0xb8);
         },
         "cscfDHGetSystemInfo(systemInfoType_annm_prefix) fail"},
        {"DSCP 0", sysParaType_systemInfo, {{systemInfoType_dscpQosClass, "0"}}, {},
         [&] { EXPECT_EQ(bcm->mDSCP, 0); }, nullptr},
        {"GRUU key of 33 characters", sysParaType_systemInfo, {{systemInfoType_gruuEncryptKey, kKey33.c_str()}},
         {}, [&] { EXPECT_EQ(bcm->mGruuEncryptKey, kSettingKey); },
         "GRUU Encryption Key is too long! Set Default Value:[set from CSCF_REG_TGRUU_KEY, 12 characters]"},
        {"GRUU key of 32 characters", sysParaType_systemInfo, {{systemInfoType_gruuEncryptKey, kKey32.c_str()}},
         {},
         [&] {
             // A key of 32 characters fills the part that counts, so the length is bounded by 32
             // and the byte after it is checked to be the terminator.
             EXPECT_EQ(std::string(bcm->mGruuEncryptKey, strnlen(bcm->mGruuEncryptKey, 32)), kKey32);
             EXPECT_EQ(bcm->mGruuEncryptKey[32], 0);
         },
         "mGruuEncrypt[set from row, 32 characters]"},
        {"no GRUU key row", sysParaType_systemInfo, {{systemInfoType_gruuEncryptKey, nullptr}}, {},
         [&] { EXPECT_EQ(bcm->mGruuEncryptKey, kSettingKey); },
         "gruuEncryptKey) fail. Set Default Value:[set from CSCF_REG_TGRUU_KEY, 12 characters]"},
        {"no useGruu row", sysParaType_systemInfo, {{systemInfoType_useGruu, nullptr}}, {},
         [&] {
             // Without the useGruu row the temporary GRUU flag and the key are left alone too,
             // although their own rows are there.
             gruuKept();
             EXPECT_EQ(bcm->mDSCP, 0xb8);
         },
         "cscfDHGetSystemInfo(systemInfoType_useGruu) fail"},
        // The flags follow their rows.
        {"useGruu no, useTempGruu yes", sysParaType_systemInfo,
         {{systemInfoType_useGruu, "NO"}, {systemInfoType_useTempGruu, "yes"}}, {},
         [&] {
             EXPECT_EQ(bcm->mSvcGruu, uFalse);
             EXPECT_EQ(bcm->mSvcTempGruu, uTrue);
             // The key is taken from its row even when useGruu is off.
             EXPECT_EQ(bcm->mGruuEncryptKey, kRowKey);
         },
         "mSvcGruu[0], mSvcTempGruu[1]"},
        {"no useTempGruu row", sysParaType_systemInfo, {{systemInfoType_useTempGruu, nullptr}}, {},
         [&] {
             EXPECT_EQ(bcm->mSvcGruu, uTrue);
             // A missing useTempGruu row writes uFalse over the preset uTrue, whereas a missing
             // useGruu row leaves the old values.
             EXPECT_EQ(bcm->mSvcTempGruu, uFalse);
         },
         "useTempGruu) fail, Set Default:[NO]"},
        {"no forking-method row", sysParaType_systemInfo, {{systemInfoType_forkingMethod, nullptr}}, {},
         [&] {
             EXPECT_EQ(bcm->mIsSequentialFork, uFalse);
             // The feature preference is not reached without the forking method: its row says YES
             // and the flag still stays off. The DSCP after it is read again.
             EXPECT_EQ(bcm->mSvcFeatPref, uFalse);
             EXPECT_EQ(bcm->mDSCP, 0xb8);
         },
         "cscfDHGetSystemInfo(systemInfoType_forkingMethod) fail"},
        {"no feature-preference row", sysParaType_systemInfo, {{systemInfoType_useFeaturePreference, nullptr}}, {},
         [&] {
             // The other way round the method is applied first, so it changes although the
             // preference row is missing.
             EXPECT_EQ(bcm->mIsSequentialFork, uTrue);
             EXPECT_EQ(bcm->mSvcFeatPref, uFalse);
         },
         "cscfDHGetSystemInfo(systemInfoType_useFeaturePreference) fail"},
    };
    // Listens to all modules and not just MOD_APP, so that a key written by another module would
    // be found as well.
    ULogCapture log("bcm-reload", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(baseRows());
        for (const Row& r : c.rows)
            ASSERT_NO_FATAL_FAILURE(setRow(r));
        for (const TimerRow& t : c.timers)
            CfgNode::timer(t.type, t.unit, t.value);
        ASSERT_NO_FATAL_FAILURE(preset());
        // Drops what writing the rows and the preset may have logged; the text checked below comes
        // from the reload alone.
        log.clear();
        ASSERT_NO_FATAL_FAILURE(notice(c.type));
        c.check();
        const std::string text = log.text();
        if (c.log != nullptr) {
            EXPECT_NE(text.find(c.log), std::string::npos) << text;
        }
        // Checked for every case, including those that refuse a key or fall back to the default.
        for (const std::string& secret : {kSettingKey, kRowKey, kKey32, kKey33})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// Without a usable row the key is the node's setting when it holds 1 to 31
// characters, else the built-in one.
TEST_F(BcmReload, TheDefaultGruuKeyIsTheSettingElseTheBuiltInOne)
{
    // The longest setting that is taken. The limit is one below that of a row, where 32 characters
    // still pass.
    const std::string k31 = kKey32.substr(0, 31);
    struct Case {
        const char* setting; // null: none
        std::string key;
        const char* log;
    } cases[] = {
        {nullptr, SIP_REG_DEFAULT_GRUU_KEY, "Set Default Value:[set from built-in default, 11 characters]"},
        {k31.c_str(), k31, "Set Default Value:[set from CSCF_REG_TGRUU_KEY, 31 characters]"},
        {kKey32.c_str(), SIP_REG_DEFAULT_GRUU_KEY, "CSCF_REG_TGRUU_KEY refused: 32 characters (1 to 31)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "none");
        ASSERT_NO_FATAL_FAILURE(makeNode(c.setting));
        ASSERT_NO_FATAL_FAILURE(baseRows());
        // Removes the row that baseRows() has just written, as a usable row would win over the
        // setting.
        ASSERT_NO_FATAL_FAILURE(setRow({systemInfoType_gruuEncryptKey, nullptr}));
        ULogCapture log("bcm-gruu", ULogCapture::kAllLevels, 0xFFFFFFFFu);
        ASSERT_NO_FATAL_FAILURE(notice(sysParaType_systemInfo));
        EXPECT_EQ(bcm->mGruuEncryptKey, c.key);
        const std::string text = log.text();
        EXPECT_NE(text.find(c.log), std::string::npos) << text;
        // Both long settings begin with these 20 characters, so a key that was cut before being
        // logged would be found too.
        EXPECT_EQ(text.find(kKey32.substr(0, 20)), std::string::npos);
    }
}

// The managers' parameters are read for the managers the capacities start.
TEST_F(BcmReload, ManagerParametersFollowTheCapacities)
{
    // The pcscf case has a capacity for one binding and still expects no registration parameters,
    // so the capacity alone does not decide; the system type counts as well.
    struct Case {
        B_sysType type;
        xui32     binds, calls, subs;
        bool      reg, call, sub; // filled
    } cases[] = {
        {SysType_icscf, 0, 1, 0, false, true, false},
        {SysType_scscf, 1, 1, 1, true, true, true},
        {SysType_pcscf, 1, 0, 0, false, false, false},
    };
    ASSERT_NO_FATAL_FAILURE(baseRows());
    CfgNode::timer(timerType_seqForkingIntv, timerUnit_sec, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(STR_B_sysType(c.type));
        bcm->mSysType = c.type;
        bcm->mCapaInfo.mMaxBindNum = c.binds;
        bcm->mCapaInfo.mMaxCallNum = c.calls;
        bcm->mCapaInfo.mMaxSubsNum = c.subs;
        // A pattern no parameter takes: a block that was not filled still reads 0xA5A5A5A5,
        // whereas zero could pass for a value read.
        memset(&bcm->mRegParm, 0xA5, sizeof(bcm->mRegParm));
        memset(&bcm->mCallParm, 0xA5, sizeof(bcm->mCallParm));
        memset(&bcm->mSubsParm, 0xA5, sizeof(bcm->mSubsParm));
        bcm->mSeqForkIntv = 0;
        ASSERT_EQ(bcm->mInitSipParm(), uTrue);
        // The default rows: registration and subscription expiries 1800
        // (600 to 3600, 60 to 3600), alerting 30, MIN_SE 90.
        if (c.reg) {
            EXPECT_EQ(bcm->mRegParm.mDefaultRegiExpires, 1800u);
            EXPECT_EQ(bcm->mRegParm.mMinRegiExpires, 600u);
            EXPECT_EQ(bcm->mRegParm.mMaxRegiExpires, 3600u);
            EXPECT_EQ(bcm->mRegParm.mApplyExpiresOfUE, uTrue);
        } else {
            EXPECT_EQ(bcm->mRegParm.mDefaultRegiExpires, 0xA5A5A5A5u);
        }
        if (c.call) {
            EXPECT_EQ(bcm->mCallParm.mNoAnswerTimer, 30u);
            EXPECT_EQ(bcm->mCallParm.mMinSE, 90u);
            EXPECT_EQ(bcm->mCallParm.mMaxAuthCnt, 3);
        } else {
            EXPECT_EQ(bcm->mCallParm.mNoAnswerTimer, 0xA5A5A5A5u);
        }
        if (c.sub) {
            EXPECT_EQ(bcm->mSubsParm.mDefaultSubsExpires, 1800u);
            EXPECT_EQ(bcm->mSubsParm.mMinSubsExpires, 60u);
            EXPECT_EQ(bcm->mSubsParm.mMaxSubsExpires, 3600u);
            EXPECT_EQ(bcm->mSubsParm.mApplyExpiresOfMsg, uTrue);
        } else {
            EXPECT_EQ(bcm->mSubsParm.mDefaultSubsExpires, 0xA5A5A5A5u);
        }
        // Read for all three types, also for the pcscf, which starts no call manager here.
        EXPECT_EQ(bcm->mSeqForkIntv, 3u);
    }
}

// Without a stack the timers are not touched; a reload goes on.
TEST_F(BcmReload, TimersWaitForTheStack)
{
    ASSERT_NO_FATAL_FAILURE(baseRows());
    ULogCapture log("bcm-trs", ULogCapture::kAllLevels, MOD_APP);
    bcm->mSipEntity = nullptr;
    // Called directly first, to see its own result; the notice below then shows what a whole
    // reload does without the stack.
    EXPECT_EQ(bcm->mUpdateSipTrsTimer(), uFalse);
    EXPECT_TRUE(log.has("<mUpdateSipTrsTimer> : First initialzie mSipEntity")) << log.text();
    ASSERT_NO_FATAL_FAILURE(notice(sysParaType_systemInfo));
    // 65536 because the base rows have SIP over TCP off. The refused call does not end the reload,
    // and the prefix after it is still set.
    EXPECT_TRUE(log.has("sipTrsSetUDPMaxMsgLen(65536) fail. err(")) << log.text();
    EXPECT_STREQ(bcm->mAnnmPrefix, "70000000");
    // Given back before TearDown, which works on the same process object.
    bcm->mSipEntity = ent;
}

// The timers' listing, at start and at every reload: every timer's row is
// written at the shipped levels, none a count behind the first.
TEST_F(BcmReload, TheTimersListingWritesEveryRow)
{
    ASSERT_NO_FATAL_FAILURE(baseRows());
    // Listens at the listed levels instead of kAllLevels, so a row written at a lower level would
    // be missing from the count.
    ULogCapture    log("bcm-trs", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP);
    ULogTallyClock clock;
    for (int pass = 0; pass < 2; pass++)
        ASSERT_EQ(bcm->mUpdateSipTrsTimer(), uTrue);
    // Brings out a count that is still held back, so that the last check would see it.
    uLogTallyFlush();
    // Index 0 has a row too, hence sipTrsTimerMax rows per pass and twice that for the two passes.
    EXPECT_EQ(log.count("<mUpdateSipTrsTimer> : Timer("), 2 * (int)sipTrsTimerMax) << log.text();
    for (xui32 i = 0; i < sipTrsTimerMax; i++) {
        // Built from the values the reload left in mCfgTime, so name and value must stand together
        // in one line, once per pass.
        const std::string row = std::string("Timer(") + STR_SipTrsTimerType((SipTrsTimerType)i) + ").... Value(" +
                                std::to_string(bcm->mCfgTime.mValue[i]) + " msec)";
        EXPECT_EQ(log.count(row), 2) << row;
    }
    EXPECT_FALSE(log.has("more like this")) << log.text();
}
