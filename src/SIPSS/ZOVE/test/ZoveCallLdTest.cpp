// An originating call across real sockets: SIPp as the calling UE's side
// sends its INVITE to ld-sim, the call BCSM in this process asks the
// routing block and the HSS (answers injected in-process) and forwards it
// through ld-sim to SIPp as the S-CSCF, which answers and later hangs up;
// every message of the dialog crosses the node.
#include <memory>
#include <string>

#include "BcmCallKit.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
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

    // Calls, dialogs and transactions the node still holds.
    xui32 heldSip() const
    {
        const xui32    clust = bcmtest::kClustId;
        SipCallEntity* ce = SipCallEntity::sInstance;
        SipCallCtxMgr* cm = ce != nullptr && ce->mCallDataMgr != nullptr ? ce->mCallDataMgr->mCallCtxMgr : nullptr;
        SipDlgDataMgr* dm = SipDlgDataMgr::sGetInstance();
        return (cm != nullptr ? cm->mShmUId->mGetHoldEleNum(clust) : 0) +
               (dm != nullptr && dm->mShm != nullptr ? dm->mShm->mShmUId->mGetHoldEleNum(clust) : 0) +
               ent->mTrsEntity->mTrsUID->mGetHoldEntryNum();
    }
    // Once both scenarios ended and the context is gone, the wheel turned
    // past the transactions' last wait: nothing is left.
    void expectAllFreed()
    {
        EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
        for (int i = 0; i < 400 && heldSip() != 0; i++)
            tick();
        EXPECT_EQ(heldSip(), 0u);
    }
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

// The S-CSCF refuses the call, or it is cancelled while it rings: the ACK of
// the failure answer reaches the S-CSCF with the INVITE's Route (its
// scenario checks it) and the call leaves nothing behind.
TEST_F(CallLdTest, AckOfFailureCarriesTheInvitesRoute)
{
    for (const char* kind : {"busy", "cancelled"}) {
        SCOPED_TRACE(kind);
        simproc::Proc scscf, ue;
        const std::string sc = std::string("scscf_") + kind + "_call.xml";
        const std::string u = std::string("ue_") + kind + "_call.xml";
        ASSERT_TRUE(start(scscf, {"-p", std::to_string(trtest::kLdScscfPort)}, sc.c_str()));
        ASSERT_TRUE(start(ue, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, u.c_str()));
        runBoth(ue, "ue", scscf, [&] { return store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId) == 0; });
        expectAllFreed();
    }
}

} // namespace
