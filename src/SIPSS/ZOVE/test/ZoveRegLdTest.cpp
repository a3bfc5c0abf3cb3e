// A REGISTER across real sockets: SIPp as the P-CSCF sends it to ld-sim,
// the registration BCSM in this process chooses the S-CSCF by name (the
// routing and User-Authorization answers injected in-process) and forwards
// it through ld-sim to SIPp as the S-CSCF, whose 200 reaches the P-CSCF.
#include <memory>
#include <string>

#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "Bcm/BcmIpc.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveReg.h"
#include "ZoveLdFixture.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;

class RegLdTest : public trtest::LdNodeTest {
protected:
    RegLdTest() : LdNodeTest(BCSM_TYPE_reg, regPICFunc, ZOVE_REG_PIC_NUM, "reg") {}

    void answer(const IpcSent& s) override
    {
        if (s.id == CSCF_rqTran)
            ipc->inject(CSCF_rsTran, tranAnswer(s.as<CSCF_Tran_RQ>()));
        else if (s.id == CSCF_rqCxUserRegStatus)
            injectServerName<CSCF_rqCxUserRegStatusStruct, CSCF_rsCxUserRegStatusStruct>(
                s, CSCF_rsCxUserRegStatus, CSCF_rsCxUserRegStatus_ServerName_present);
    }
};

TEST_F(RegLdTest, RegisterByNameReachesTheScscfAndItsAnswerThePcscf)
{
    simproc::Proc scscf, pcscf;
    ASSERT_TRUE(start(scscf, {"-p", std::to_string(trtest::kLdScscfPort)}, "scscf_register.xml"));
    ASSERT_TRUE(start(pcscf, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "pcscf_register.xml"));
    runBoth(pcscf, "pcscf", scscf, [] { return true; });
    std::vector<IpcSent> r = IpcKit::of(CSCF_nfChargingInfo);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].as<CSCF_ChargingInfo_NF>().mSIPResponse, 200u);
    EXPECT_EQ(store->mTrMgr->mGetHoldEntryNum(), 0u);
}

} // namespace
