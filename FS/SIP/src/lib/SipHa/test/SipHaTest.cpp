// The switch-over's order on a recording hook table: which hooks run for
// which managers, the status each hook sees, what a failing step stops, and
// the answers without an entity or a known cluster.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"
#include "FS/SIP/SipHa/SipHa.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "UTestSupport.h"
#include "ULogTallyClock.h"

namespace {

// The one cluster registered by SetUp, so kClust + 1 serves as an unknown one until a test
// registers it.
constexpr xui8 kClust = 5;

// Twelve of the hooks receive only the cluster number, so they reach the entity through this
// pointer. SetUp and TearDown keep it in step with the fixture.
SipEntity*                    gEnt = nullptr;
std::vector<std::string>      gCalls;   // "NAME@status"
std::map<std::string, SipRtn> gFail;    // hook name -> its answer

// Gives "?" when the lookup fails, so a hook called for an unregistered cluster leaves a visible
// mark in the record instead of a wrong status.
const char* stsName(SipEntity* pEntity, xui8 clustId)
{
    SipHaStatus s = sipHaStatus_Init;
    if (sipGetHaStatus(pEntity, clustId, &s) != sipRtn_OK)
        return "?";
    return s == sipHaStatus_Init ? "Init" : s == sipHaStatus_Active ? "Active" : "Standby";
}

// The call is noted before its answer is looked up, so a failing hook appears in the record too.
// Hooks without an entry in gFail answer OK, and find() leaves the map unchanged where operator[]
// would add an entry.
SipRtn record(const char* name, SipEntity* pEntity, xui8 clustId)
{
    gCalls.push_back(std::string(name) + "@" + stsName(pEntity, clustId));
    auto it = gFail.find(name);
    return it == gFail.end() ? sipRtn_OK : it->second;
}

// The hook table holds plain function pointers, which cannot carry a name with them. Making the
// name a template argument yields a separate function for each hook, all with the same signature.
template <const char* Name>
SipRtn hook(xui8 clustId)
{
    return record(Name, gEnt, clustId);
}

SipRtn termTrs(SipEntity* pEntity, xui8 clustId) { return record("TRS", pEntity, clustId); }

// A string literal cannot be a template argument, but an array with static storage can, hence
// these named arrays.
constexpr char kRegLoad[] = "REG load", kRegSync[] = "REG sync", kRegClear[] = "REG clear";
constexpr char kCallLoad[] = "CALL load", kCallSync[] = "CALL sync", kCallClear[] = "CALL clear";
constexpr char kSubsLoad[] = "SUBS load", kSubsSync[] = "SUBS sync", kSubsClear[] = "SUBS clear";
constexpr char kDlgLoad[] = "DIALOG load", kDlgSync[] = "DIALOG sync", kDlgClear[] = "DIALOG clear";

// Has to follow the field order of SipHaHooks, just as the managers' own table does. An entry in
// the wrong place would make the tests report a wrong order for code that is right.
const SipHaHooks kRecording = {
    hook<kRegLoad>,  hook<kRegSync>,  hook<kRegClear>,  hook<kCallLoad>, hook<kCallSync>,
    hook<kCallClear>, hook<kSubsLoad>, hook<kSubsSync>, hook<kSubsClear>, hook<kDlgLoad>,
    hook<kDlgSync>,  hook<kDlgClear>, termTrs,
};

// A stack entity with only its HA table (cluster 5 registered, Init), set as
// the dialog layer's entity; the managers exist as the test asks.
class SipHaTest : public ::testing::Test {
protected:
    SipHaTest() : mEnt(nullptr, nullptr, nullptr, static_cast<SipCapaInfo*>(nullptr), nullptr) {}

    // The record, the failures and the hook table are globals shared by all tests of the process,
    // so each test starts by resetting them. The dialog layer's own entity is saved before it is
    // replaced.
    void SetUp() override
    {
        ASSERT_EQ(mEnt.mHaTable.mRegClust(kClust), sipRtn_OK);
        gEnt = &mEnt;
        gCalls.clear();
        gFail.clear();
        mDlgEntity = SipDlgEntity::sGetInstance()->mSipEntity;
        SipDlgEntity::sGetInstance()->mSipEntity = &mEnt;
        g_sipHaHooks = &kRecording;
    }
    // Puts the dialog layer's entity back before mEnt is destroyed; the singleton outlives the
    // fixture and would otherwise keep a dangling pointer.
    void TearDown() override
    {
        g_sipHaHooks = &g_sipHaMgrHooks;
        SipDlgEntity::sGetInstance()->mSipEntity = mDlgEntity;
        gEnt = nullptr;
    }

    // Makes the managers of the mask exist (bits as in the used word).
    void use(xui32 mask)
    {
        // The mask only adds managers and never removes one that an earlier call made. The
        // registration core is given the entity because getSipEntity() asks it first and does not
        // fall back to the dialog layer. The other two are not asked for an entity and get none.
        if (mask & SIP_HA_USED_REG) {
            mReg = std::make_unique<SipRegEntity>();
            mReg->mSipEntity = &mEnt;
        }
        if (mask & SIP_HA_USED_CALL)
            mCall = std::make_unique<SipCallEntity>();
        if (mask & SIP_HA_USED_SUBS)
            mSubs = std::make_unique<SipSubsEntity>();
    }
    // An ASSERT in a helper leaves the helper only, so after a failure here the test body goes on.
    void setStatus(SipHaStatus s) { ASSERT_EQ(sipSetHaStatus(&mEnt, kClust, s), sipRtn_OK); }
    std::string status() { return stsName(&mEnt, kClust); }

    // Declared before the managers and so destroyed after them, which keeps the entity alive for
    // as long as the registration core points to it.
    SipEntity                      mEnt;
    SipEntity*                     mDlgEntity = nullptr;
    std::unique_ptr<SipRegEntity>  mReg;
    std::unique_ptr<SipCallEntity> mCall;
    std::unique_ptr<SipSubsEntity> mSubs;
};

using Seq = std::vector<std::string>;

// One row of the order table: the managers that exist, the status before, the operation, and the
// exact hook sequence expected. The sequence is compared whole, so an extra call fails just as a
// missing one does.
struct OrderCase {
    const char* name;
    xui32       used;
    SipHaStatus from;
    bool        active; // sipHaSetActive, else sipHaSetStandby
    Seq         calls;  // each with the status it ran under
};

// The status noted with each hook shows that the change comes last. For the call manager from Init
// to Active all four entries end in "@Init", although the cluster is Active once the call returns.
TEST_F(SipHaTest, EachManagerMixRunsItsHooksInTheFixedOrderUnderTheOldStatus)
{
    const xui32 R = SIP_HA_USED_REG, C = SIP_HA_USED_CALL, S = SIP_HA_USED_SUBS;
    // Moving to Standby from Init leaves "TRS@Init" alone, whichever managers exist, while from
    // Active the clears come first. With no manager at all, activation runs no hook and still
    // changes the status.
    const OrderCase cases[] = {
        {"call manager, Init to Active", C, sipHaStatus_Init, true,
         {"CALL load@Init", "DIALOG load@Init", "DIALOG sync@Init", "CALL sync@Init"}},
        {"call manager, Standby to Active", C, sipHaStatus_Standby, true,
         {"CALL load@Standby", "DIALOG load@Standby", "DIALOG sync@Standby", "CALL sync@Standby"}},
        {"call manager, Active to Standby", C, sipHaStatus_Active, false,
         {"CALL clear@Active", "DIALOG clear@Active", "TRS@Active"}},
        {"call manager, Init to Standby", C, sipHaStatus_Init, false, {"TRS@Init"}},
        {"subscription manager alone runs the dialog steps", S, sipHaStatus_Standby, true,
         {"SUBS load@Standby", "DIALOG load@Standby", "DIALOG sync@Standby", "SUBS sync@Standby"}},
        {"subscription manager to Standby", S, sipHaStatus_Active, false,
         {"SUBS clear@Active", "DIALOG clear@Active", "TRS@Active"}},
        {"registration core alone runs no dialog step", R, sipHaStatus_Init, true,
         {"REG load@Init", "REG sync@Init"}},
        {"registration core to Standby", R, sipHaStatus_Active, false, {"REG clear@Active", "TRS@Active"}},
        {"all three", R | C | S, sipHaStatus_Standby, true,
         {"REG load@Standby", "REG sync@Standby", "CALL load@Standby", "SUBS load@Standby", "DIALOG load@Standby",
          "DIALOG sync@Standby", "CALL sync@Standby", "SUBS sync@Standby"}},
        {"all three to Standby", R | C | S, sipHaStatus_Active, false,
         {"REG clear@Active", "CALL clear@Active", "SUBS clear@Active", "DIALOG clear@Active", "TRS@Active"}},
        {"all three, Init to Standby", R | C | S, sipHaStatus_Init, false, {"TRS@Init"}},
        {"no manager: the status alone", 0, sipHaStatus_Init, true, {}},
    };
    for (const OrderCase& c : cases) {
        // Managers left from the case before would add their hooks to this one, since use() does
        // not take any away.
        mReg.reset();
        mCall.reset();
        mSubs.reset();
        use(c.used);
        // The case before left the cluster Active or Standby. Clearing the table and registering
        // the cluster again brings it back to Init, and that is why setStatus is skipped for cases
        // that start there.
        mEnt.mHaTable.mClear();
        ASSERT_EQ(mEnt.mHaTable.mRegClust(kClust), sipRtn_OK);
        if (c.from != sipHaStatus_Init)
            setStatus(c.from);
        gCalls.clear();
        EXPECT_EQ(c.active ? sipHaSetActive(kClust) : sipHaSetStandby(kClust), sipRtn_OK) << c.name;
        EXPECT_EQ(gCalls, c.calls) << c.name;
        EXPECT_EQ(status(), c.active ? "Active" : "Standby") << c.name;
        // The same operation again changes nothing.
        gCalls.clear();
        // The cluster now has the status asked for, so the second call must answer OK without
        // running a single hook, the transaction end included.
        EXPECT_EQ(c.active ? sipHaSetActive(kClust) : sipHaSetStandby(kClust), sipRtn_OK) << c.name;
        EXPECT_TRUE(gCalls.empty()) << c.name;
    }
}

TEST_F(SipHaTest, ActivationLogsEachStepInOrder)
{
    use(SIP_HA_USED_CALL);
    // All levels are captured because the expected lines are of different weight: those of getUsed
    // are informational and the closing "end" is a debug line.
    ULogCapture log("sipha", ULogCapture::kAllLevels, MOD_APP | MOD_LIBPS);
    ASSERT_EQ(sipHaSetActive(kClust), sipRtn_OK);
    std::string t = log.text();
    const char* lines[] = {
        "<sipHaSetActive> : Cluster(5) sipHaStatus_Init start to change Active",
        "<getUsed> : SipCallMgr(",
        "<getUsed> : flag(0x00000002)",
        "<sipHaSetActive> : [CALL] DATA LOADED",
        "<sipHaSetActive> : [DIALOG] DATA LOADED",
        "<sipHaSetActive> : [DIALOG] SYNC COMPLETED",
        "<sipHaSetActive> : [CALL] SYNC COMPLETED",
        "<sipHaSetActive> : Cluster(5) end to change sipHaStatus_Active",
        "<sipHaSetActive> end ",
    };
    // Each search starts where the last line was found, so the lines must come in this order,
    // though other text may stand between them. Searching from the start each time would accept
    // any order.
    size_t at = 0;
    for (const char* l : lines) {
        size_t p = t.find(l, at);
        ASSERT_NE(p, std::string::npos) << l << "\n" << t;
        at = p;
    }
    // The log is emptied first, so the "no action" line can only come from the second call.
    log.clear();
    ASSERT_EQ(sipHaSetActive(kClust), sipRtn_OK);
    EXPECT_TRUE(log.has("<sipHaSetActive> : Cluster(5) is already sipHaStatus_Active. no action")) << log.text();
}

// Two clusters each going Standby then Active again within one interval of
// the log's call sites: at the shipped levels every step of every change is
// written whole, in order, and none is a count behind another.
TEST_F(SipHaTest, EveryStepOfEveryChangeIsWrittenAtTheShippedLevels)
{
    use(SIP_HA_USED_CALL);
    constexpr xui8 kOther = kClust + 1;
    ASSERT_EQ(mEnt.mHaTable.mRegClust(kOther), sipRtn_OK);
    // Set directly on the entity and before the capture starts, so that both clusters begin Active
    // without a switch-over adding lines of its own.
    for (xui8 c : {kClust, kOther})
        ASSERT_EQ(sipSetHaStatus(&mEnt, c, sipHaStatus_Active), sipRtn_OK);
    // Without the INFO and DEB levels the begin, end and getUsed lines are absent, which is why
    // the list below holds the step lines only.
    ULogCapture    log("sipha", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP | MOD_LIBPS);
    ULogTallyClock clock;
    for (xui8 c : {kClust, kOther}) {
        ASSERT_EQ(sipHaSetStandby(c), sipRtn_OK);
        ASSERT_EQ(sipHaSetActive(c), sipRtn_OK);
    }
    // Repeats still held back as a count would be written only later, so they are forced out
    // before the text is read. Otherwise the last check could pass while a count was still
    // pending.
    uLogTallyFlush();
    const std::string t = log.text();
    size_t            at = 0;
    // The position carries over from one cluster to the next, so all nine lines of cluster 5 must
    // come before those of cluster 6. Step lines do not name their cluster, and only this order
    // ties them to it.
    for (int c : {kClust, kOther}) {
        const std::string cl = "Cluster(" + std::to_string(c) + ") ";
        // Plain literals are wrapped in std::string because a braced list in a range-for needs one
        // element type. The call clear has no line here, since a clear that succeeds is logged for
        // the dialogs alone.
        for (const std::string& l : {"<sipHaSetStandby> : " + cl + "sipHaStatus_Active start to change Standby",
                                      std::string("<sipHaSetStandby> : [DIALOG] Cleared Data OK"),
                                      "<sipHaSetStandby> : " + cl + "end to change sipHaStatus_Standby",
                                      "<sipHaSetActive> : " + cl + "sipHaStatus_Standby start to change Active",
                                      std::string("<sipHaSetActive> : [CALL] DATA LOADED"),
                                      std::string("<sipHaSetActive> : [DIALOG] DATA LOADED"),
                                      std::string("<sipHaSetActive> : [DIALOG] SYNC COMPLETED"),
                                      std::string("<sipHaSetActive> : [CALL] SYNC COMPLETED"),
                                      "<sipHaSetActive> : " + cl + "end to change sipHaStatus_Active"}) {
            const size_t p = t.find(l, at);
            ASSERT_NE(p, std::string::npos) << l << "\n" << t;
            at = p;
        }
    }
    // This phrase marks a line that stands for a count of suppressed ones; finding it would mean
    // that a step was not written out.
    EXPECT_EQ(t.find("more like this"), std::string::npos) << t;
}

TEST_F(SipHaTest, AFailingLoadOrSyncStopsEverythingAndKeepsTheStatus)
{
    use(SIP_HA_USED_REG | SIP_HA_USED_CALL | SIP_HA_USED_SUBS);
    ULogCapture log("sipha", LOG_MIN | LOG_MAJ, MOD_APP | MOD_LIBPS);
    // Fails the third of eight steps, so the record ends with the failing load itself. The
    // subscription and dialog steps, which would come next, must be missing.
    gFail["CALL load"] = sipRtn_InternalErr;
    EXPECT_EQ(sipHaSetActive(kClust), sipRtn_InternalErr);
    EXPECT_EQ(gCalls, (Seq{"REG load@Init", "REG sync@Init", "CALL load@Init"}));
    EXPECT_EQ(status(), "Init");
    EXPECT_TRUE(log.has("<sipHaSetActive> : [CALL] Load Data Fail. err(19:")) << log.text();

    // The next call reruns it all.
    gFail.clear();
    // A failure further on, after all loads are done. The sync of calls and subscriptions must not
    // follow it, and the status is still Init although five steps have succeeded.
    gFail["DIALOG sync"] = sipRtn_NotInit;
    gCalls.clear();
    EXPECT_EQ(sipHaSetActive(kClust), sipRtn_NotInit);
    EXPECT_EQ(gCalls.back(), "DIALOG sync@Init");
    EXPECT_EQ(status(), "Init");
    EXPECT_TRUE(log.has("<sipHaSetActive> : [DIALOG] Sync Data Fail. err(10:")) << log.text();

    gFail.clear();
    gCalls.clear();
    EXPECT_EQ(sipHaSetActive(kClust), sipRtn_OK);
    // Load and sync for registration, calls, subscriptions and dialogs make eight. Steps that
    // succeeded in the earlier attempts run again, since nothing remembers how far those got.
    EXPECT_EQ(gCalls.size(), 8u);
    EXPECT_EQ(status(), "Active");
}

TEST_F(SipHaTest, FailingClearsAndTransactionEndStillEndInStandby)
{
    use(SIP_HA_USED_REG | SIP_HA_USED_CALL | SIP_HA_USED_SUBS);
    setStatus(sipHaStatus_Active);
    ULogCapture log("sipha", LOG_MIN | LOG_MAJ, MOD_APP | MOD_LIBPS);
    // Every hook on the way to standby fails, and still all five are called and the answer is OK.
    // A cluster that stayed Active because of a failed clear could end up served by both nodes.
    for (const char* h : {"REG clear", "CALL clear", "SUBS clear", "DIALOG clear", "TRS"})
        gFail[h] = sipRtn_InternalErr;
    EXPECT_EQ(sipHaSetStandby(kClust), sipRtn_OK);
    EXPECT_EQ(gCalls, (Seq{"REG clear@Active", "CALL clear@Active", "SUBS clear@Active", "DIALOG clear@Active",
                           "TRS@Active"}));
    EXPECT_EQ(status(), "Standby");
    for (const char* l : {"[REG] Clear Data fail. err(19:", "[CALL] Clear Data fail. err(19:",
                          "[SUBS] Clear Data fail. err(19:", "[DIALOG] Clear Data fail. err(19:",
                          "[TRS} Clear Data fail. err(19:"})
        EXPECT_TRUE(log.has(std::string("<sipHaSetStandby> : ") + l)) << l << "\n" << log.text();
    EXPECT_FALSE(log.has("Cleared Data OK"));

    // Set back to Active by hand, as a second standby call on a cluster in Standby would end
    // before any clear and write no success line.
    setStatus(sipHaStatus_Active);
    gFail.clear();
    log.clear();
    EXPECT_EQ(sipHaSetStandby(kClust), sipRtn_OK);
    EXPECT_TRUE(log.has("<sipHaSetStandby> : [DIALOG] Cleared Data OK")) << log.text();
}

TEST_F(SipHaTest, WithoutEntityOrKnownClusterNothingRuns)
{
    use(SIP_HA_USED_CALL);
    // Unknown cluster: the stack's answer, nothing else.
    EXPECT_EQ(sipHaSetActive(kClust + 1), sipRtn_NotExist);
    // The code comes from the status lookup and is passed on unchanged, so an unknown cluster can
    // be told apart from a missing entity, which gives sipRtn_NotInit.
    EXPECT_EQ(sipHaSetStandby(kClust + 1), sipRtn_NotExist);
    // A registration core without entity decides, even beside a dialog layer
    // that has one.
    use(SIP_HA_USED_REG);
    // use() has just given the core an entity, so it is taken away again to get a core that exists
    // without one. The dialog layer still points to mEnt at this moment.
    mReg->mSipEntity = nullptr;
    EXPECT_EQ(getSipEntity(), nullptr);
    EXPECT_EQ(sipHaSetActive(kClust), sipRtn_NotInit);
    EXPECT_EQ(sipHaSetStandby(kClust), sipRtn_NotInit);
    // Once the core is gone the dialog layer is asked, and the same entity is found again. The
    // call manager has existed throughout and plays no part in this lookup.
    mReg.reset();
    EXPECT_EQ(getSipEntity(), &mEnt);
    // A dialog layer without entity and no registration core.
    SipDlgEntity::sGetInstance()->mSipEntity = nullptr;
    EXPECT_EQ(getSipEntity(), nullptr);
    EXPECT_EQ(sipHaSetActive(kClust), sipRtn_NotInit);
    // Covers all the calls above: neither the unknown cluster nor the missing entity let a hook
    // run, the transaction end included.
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(status(), "Init");
}

TEST_F(SipHaTest, UsedWordFollowsWhichManagersExist)
{
    // A null pointer must be accepted without a write.
    getUsed(nullptr);
    // All bits are set beforehand, so a result of 0 proves that the word is overwritten and not
    // merely added to.
    xui32 used = 0xFFFFFFFF;
    getUsed(&used);
    EXPECT_EQ(used, 0u);
    use(SIP_HA_USED_SUBS);
    getUsed(&used);
    EXPECT_EQ(used, SIP_HA_USED_SUBS);
    // The subscription manager from before still exists, so the word now has all three bits
    // although this mask names only two.
    use(SIP_HA_USED_REG | SIP_HA_USED_CALL);
    getUsed(&used);
    EXPECT_EQ(used, SIP_HA_USED_REG | SIP_HA_USED_CALL | SIP_HA_USED_SUBS);
}

TEST_F(SipHaTest, ManagersOwnHooksStopATakeOverOfACoreWithoutItsSegment)
{
    // A registration core object that never opened its segment cannot load.
    g_sipHaHooks = &g_sipHaMgrHooks;
    // The core gets its entity here, so the start of the switch-over succeeds and the failure
    // comes from the manager's own hook. That is why the answer is sipRtn_InternalErr and not
    // sipRtn_NotInit.
    use(SIP_HA_USED_REG);
    EXPECT_EQ(sipHaSetActive(kClust), sipRtn_InternalErr);
    EXPECT_EQ(status(), "Init");
}

} // namespace
