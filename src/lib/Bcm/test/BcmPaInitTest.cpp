// Start-up of the announcement player on a node of the test's own: the
// table sized from the capacity of the system type under the store's key,
// both messages registered, the BCSM installed, and the refusals.
#include <cstring>

#include "BcmCfgTestUtil.h"
#include "BcmIpcKit.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmPa.h"
#include "Bcm/BcmUtil.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_BCM_PA.h"

#include "../BcmPaInt.h"

using namespace bcmtest;

namespace {

constexpr unsigned kPaKey = 0x5C0E0C31;

TEST(BcmPaInit, TheTableIsSizedFromTheCapacityAndTheMessagesRegistered)
{
    {
        ULogCapture log("bcm-pa-init", LOG_MIN, MOD_APP);
        EXPECT_EQ(bcmPaInit(), uFalse);
        EXPECT_TRUE(log.has("<bcmPaInit> : First, initialize BCM_INSTANCE")) << log.text();
    }
    CfgNode node({{}, {{"CSCF_BCM_PA_CONTEXT_SHMKEY", kPaKey}}}, false);
    ASSERT_TRUE(node.ok());
    utShmRemove((key_t)kPaKey);
    IpcKit   ipc;
    BcmMain* m = bcmMainMakeBlank();
    m->mSysType = SysType_icscf;
    m->mClustNum = 1;
    m->mClustInfo[0].mVClustID = 10;
    BcmCapaFactor fc;
    BcmCapaInfo   capa;
    bcmUtilGetCapaFactor(&fc, SysType_icscf);
    bcmUtilCalCapaInfo(fc, &capa);
    ASSERT_GT(capa.mMaxCallNum, 0u);

    ASSERT_EQ(bcmPaInit(), uTrue);
    EXPECT_EQ(utShmSize((key_t)kPaKey), bcmPaTblSize(1, capa.mMaxCallNum) + 32);
    EXPECT_NE(m->mBcsm[BCSM_TYPE_pa], nullptr);
    // The last call slot has its row; one more has none.
    BcmBcsmId last = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 10, 0, (xi32)capa.mMaxCallNum);
    EXPECT_NE(bcmPaAssignCTX(last), nullptr);
    EXPECT_EQ(bcmPaAssignCTX(last + 1), nullptr);
    // Both requests reach the player's handler.
    for (xui32 id : {CSCF_rqPlayAnn, CSCF_rqCancelAnn}) {
        ULogCapture log("bcm-pa-init", LOG_MIN, MOD_APP);
        xc8         body[8] = {};
        EXPECT_TRUE(ipc.inject(id, body, sizeof(body))) << std::hex << id;
        EXPECT_TRUE(log.has("<bcmPaIpcHandler> : drop msgId")) << log.text();
    }
    {
        ULogCapture log("bcm-pa-init", LOG_MIN, MOD_APP);
        EXPECT_EQ(bcmPaInit(), uFalse);
        EXPECT_TRUE(log.has("<bcmPaInit> : Already PaMgr initialized")) << log.text();
    }
    bcmPaCloseTbl();
    delete m->mBcsm[BCSM_TYPE_pa];
    m->mBcsm[BCSM_TYPE_pa] = nullptr;
    bcmMainDropBlank();
    utShmRemove((key_t)kPaKey);
}

} // namespace
