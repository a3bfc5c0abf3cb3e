// The process object's start-up where it needs no node: the block-name
// limit, a refused memory lock, the HA status it keeps per own cluster, the
// load-distributor entity type, the table-control refusals and the
// extra information of the last load-distributor message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Bcm/BcmMain.h"
#include "CFS/HA/Ha/HaType.h"
#include "FS/SIP/SipRegCore/SipRegType.h"
#include "FS/SIPLD3/Sldc/SldMsg.h"
#include "UTestSupport.h"

namespace {

int gLockCalls = 0;
int lockRefused()
{
    gLockCalls++;
    return EPERM;
}
int lockGranted()
{
    gLockCalls++;
    return 0;
}

std::string readAll(const std::string& path)
{
    std::ifstream     f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class BcmMainStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = BcmMain::sMemLock;
        gLockCalls = 0;
    }
    void TearDown() override
    {
        BcmMain::sMemLock = saved;
        BcmMain::sInstance = nullptr;
    }
    int (*saved)() = nullptr;
    BcmCBList cb{};
};

// A name that does not fit the 63 characters stops the start-up before the
// process is touched.
TEST_F(BcmMainStart, BlockNameOf64CharactersStopsBeforeAnything)
{
    ULogCapture       log("bcm-start", ULogCapture::kAllLevels);
    const std::string name(64, 'Z');
    BcmMain::sMemLock = lockGranted;
    {
        BcmMain m(name.c_str(), 0, &cb);
        EXPECT_FALSE(m.mIsValid);
        EXPECT_EQ(BcmMain::sInstance, &m);
        EXPECT_EQ(m.mBlkName[0], '\0');
    }
    EXPECT_EQ(gLockCalls, 0);
    EXPECT_TRUE(log.has("<BcmMain> : Too Large BlkName(" + name + ")")) << log.text();
    EXPECT_FALSE(log.has("backup")) << log.text();
}

// 63 characters pass the name check and reach the memory lock; a refused
// lock prints its line and ends the process with the failure status, the
// same on every build whatever the real lock would do.
TEST_F(BcmMainStart, RefusedMemoryLockEndsTheProcessFailing)
{
    ULogCapture       log("bcm-start", ULogCapture::kAllLevels);
    UTestDir          dir("bcm-start-out");
    const std::string out = dir.path() + "/stdout";
    const std::string name(63, 'Z');
    EXPECT_EXIT(
        {
            if (freopen(out.c_str(), "w", stdout) == nullptr)
                _exit(3);
            BcmMain::sMemLock = lockRefused;
            BcmMain m(name.c_str(), 7, &cb);
            _exit(4);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(readAll(out), "mlockall(MCL_CURRENT |MCL_FUTURE) error (1:Operation not permitted)\n");
    EXPECT_TRUE(log.has("CRI <BcmMain> : mlockall(MCL_CURRENT |MCL_FUTURE) err(1:Operation not permitted)"))
        << log.text();
    EXPECT_TRUE(log.has("<BcmMain> : direct DB  backup")) << log.text();
    EXPECT_FALSE(log.has("Too Large")) << log.text();
    EXPECT_FALSE(log.has("mlockall(MCL_CURRENT |MCL_FUTURE) OK")) << log.text();
}

TEST(BcmMainSld, EntityTypeBySystemType)
{
    ULogCapture log("bcm-start", ULogCapture::kAllLevels);
    const struct {
        B_sysType        type;
        SldIMSEntityType ent;
    } cases[] = {
        {SysType_pcscf, sldIMSEntityPCSCF}, {SysType_icscf, sldIMSEntityICSCF}, {SysType_scscf, sldIMSEntitySCSCF},
        {SysType_bgcf, sldIMSEntityBGCF},   {SysType_none, (SldIMSEntityType)0}, {SysType_max, (SldIMSEntityType)0},
    };
    for (const auto& c : cases) {
        uLogSiteRestart();
        EXPECT_EQ(getSLDEntType(c.type), c.ent) << STR_B_sysType(c.type);
    }
    EXPECT_EQ(log.count("<getSLDEntType> : unknown["), 2) << log.text();
}

class BcmMainBlankStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = bcmMainMakeBlank();
        m->mClustNum = 2;
        m->mClustInfo[0].mVClustID = 10;
        m->mClustInfo[1].mVClustID = 11;
    }
    void TearDown() override { bcmMainDropBlank(); }

    static HaEvent statusEvent(HaEventType type, xVClustID vc, HaStatus oldSt, HaStatus cur)
    {
        HaEvent e;
        memset(&e, 0, sizeof(e));
        e.mType = type;
        e.u.mStatus.mVClustID = vc;
        e.u.mStatus.mOldStatus = oldSt;
        e.u.mStatus.mCurStatus = cur;
        return e;
    }

    BcmMain* m = nullptr;
};

// The handler keeps an own cluster's new status, so the service checks see
// it; other clusters and other events change nothing.
TEST_F(BcmMainBlankStart, HaStatusKeptPerOwnCluster)
{
    HaEvent e = statusEvent(haEventType_HA_STATUS_CHANGED, 11, haStatus_STANDBY, haStatus_ACTIVE);
    bcmHaEventHandler(&e);
    EXPECT_TRUE(m->mIsInService(11));
    EXPECT_FALSE(m->mIsInService(10));

    e = statusEvent(haEventType_HA_STATUS_CHANGED, 12, haStatus_UNKNOWN, haStatus_ACTIVE);
    bcmHaEventHandler(&e);
    e = statusEvent(haEventType_SERVICE, 10, haStatus_UNKNOWN, haStatus_ACTIVE);
    bcmHaEventHandler(&e);
    EXPECT_EQ(m->mClustInfo[0].mHaStatus, haStatus_UNKNOWN);

    e = statusEvent(haEventType_HA_STATUS_CHANGED, 11, haStatus_ACTIVE, haStatus_SBY_ALONE);
    bcmHaEventHandler(&e);
    EXPECT_FALSE(m->mIsInService(11));
    bcmHaEventHandler(nullptr);
}

// Every refusal comes before anything is built or sent (the blank object
// has no load-distributor link: a send would not survive).
TEST_F(BcmMainBlankStart, TableControlRefusals)
{
    ULogCapture        log("bcm-start", ULogCapture::kAllLevels);
    SipRegAssocUriList list;
    memset(&list, 0, sizeof(list));
    list.mAssocUriCnt = 2;
    const struct {
        bool               sld, nrc;
        xui8               count;
        SldCtrlType        type;
        bool               nullList;
        const char*        line;
    } cases[] = {
        {true, true, 2, sldCtrlTypeInsert, true, "assocList is NULL"},
        {false, true, 2, sldCtrlTypeInsert, false, "<mCtrlLDtbl> : Cannot use SLD service"},
        {true, false, 2, sldCtrlTypeDelete, false, "<mCtrlLDtbl> : Cannot use IPC service"},
        {true, true, 11, sldCtrlTypeInsert, false, "<mCtrlLDtbl> : input assocURI num(11) over max(10)"},
        {true, true, 2, sldCtrlTypeSearch, false, "<mCtrlLDtbl> : not support type(2)"},
    };
    for (const auto& c : cases) {
        log.clear();
        m->mSldcService = c.sld ? uTrue : uFalse;
        m->mNrcService = c.nrc ? uTrue : uFalse;
        list.mAssocUriCnt = c.count;
        EXPECT_FALSE(m->mCtrlLDtbl(c.type, 10, c.nullList ? nullptr : &list, "vdn")) << c.line;
        EXPECT_TRUE(log.has(c.line)) << log.text();
    }
}

TEST_F(BcmMainBlankStart, LoadDistributorExtraInfo)
{
    ULogCapture       log("bcm-start", ULogCapture::kAllLevels);
    const std::string longVdn(200, 'v');
    const struct {
        Boolean     wcard;
        const char* vdn;
        std::string want;
    } cases[] = {
        {uTrue, "vdn-1", "vdn-1"},
        {uFalse, nullptr, ""},
        {uTrue, "", ""},
        {uTrue, longVdn.c_str(), std::string(127, 'v')},
    };
    for (const auto& c : cases) {
        m->mSetSldExtInfo(uTrue, "stale");
        m->mSetSldExtInfo(c.wcard, c.vdn);
        BcmSldExtInfo got;
        memset(&got, 0x55, sizeof(got));
        m->mGetSldExtInfo(&got);
        EXPECT_EQ(got.mIsWCardMatched, c.wcard);
        EXPECT_EQ(std::string(got.mVDN), c.want);
    }
    m->mGetSldExtInfo(nullptr);
    EXPECT_TRUE(log.has("pExtInfo is NULL")) << log.text();
}

}  // namespace
