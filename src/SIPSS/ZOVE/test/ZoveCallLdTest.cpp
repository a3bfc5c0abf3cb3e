// An originating call across real sockets: SIPp as the calling UE's side
// sends its INVITE to ld-sim, the call BCSM in this process asks the
// routing block and the HSS (answers injected in-process) and forwards it
// through ld-sim to SIPp as the S-CSCF, which answers and later hangs up;
// every message of the dialog crosses the node.
#include <memory>
#include <string>

#include "BcmCallKit.h"
#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "Bcm/BcmIpc.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "ZoveLdFixture.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;

constexpr key_t kDlgKey = 0x1C5C0B31;
constexpr key_t kCallKey = 0x1C5C0B32;

class CallLdTest : public trtest::LdNodeTest {
protected:
    bcmtest::CallMgrKit calls;

    CallLdTest() : LdNodeTest(BCSM_TYPE_call, callPICFunc, ZOVE_CALL_PIC_NUM, "call") {}

    void startKits() override
    {
        ASSERT_NO_FATAL_FAILURE(calls.start(ent, bcmtest::kInstId, bcmtest::kClustId, kDlgKey, kCallKey));
    }
    void stopKits() override { calls.stop(); }
    void answer(const IpcSent& s) override
    {
        if (s.id == CSCF_rqTran) {
            CSCF_Tran_RS rs = tranAnswer(s.as<CSCF_Tran_RQ>());
            rs.mSysType = SysType_icscf;
            rs.mIncAddr.mIsTrust = uTrue;
            ipc->inject(CSCF_rsTran, rs);
        } else if (s.id == CSCF_rqCxUserLocation) {
            injectServerName<CSCF_rqCxUserLocationStruct, CSCF_rsCxUserLocationStruct>(
                s, CSCF_rsCxUserLocation, CSCF_rsCxUserLocation_ServerName_present);
        }
    }
};

TEST_F(CallLdTest, OriginatingCallCompletesAcrossTheNode)
{
    simproc::Proc scscf, ue;
    ASSERT_TRUE(start(scscf, {"-p", std::to_string(trtest::kLdScscfPort)}, "scscf_orig_call.xml"));
    ASSERT_TRUE(start(ue, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "ue_orig_call.xml"));
    runBoth(ue, "ue", scscf, [&] { return store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId) == 0; });
    std::vector<xui32> kinds;
    for (const IpcSent& r : IpcKit::of(CSCF_nfChargingInfo))
        kinds.push_back((xui32)r.as<CSCF_ChargingInfo_NF>().mCallTicketType);
    EXPECT_EQ(kinds, (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_START, CallTicketType_STOP}));
    EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
}

} // namespace
