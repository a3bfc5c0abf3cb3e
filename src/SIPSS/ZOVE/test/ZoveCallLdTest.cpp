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
#include "ZoveTrFixture.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;

constexpr xui16 kScscfPort = 5090;
constexpr key_t kDlgKey = 0x1C5C0B31;
constexpr key_t kCallKey = 0x1C5C0B32;

class CallLdTest : public bcmtest::LdLinkTest {
protected:
    std::unique_ptr<IpcKit> ipc;
    bcmtest::CallMgrKit     calls;
    std::string             sipp;
    BcmIcscfCtxMgr*         store = nullptr;
    ZoveVar                 var{};
    ZoveVar*                savedVar = nullptr;
    IpcMsgHandler           tbl[ZOVE_IPC_ROWS]{};

    void SetUp() override
    {
        LdLinkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        sipp = sipnode::onPath("sipp");
        if (sipp.empty())
            GTEST_SKIP() << "sipp is not installed (scripts/deps.sh installs sip-tester)";
        ipc = std::make_unique<IpcKit>();
        zoveFillIpcTable(tbl);
        ASSERT_TRUE(ipc->registerOver(tbl, defaultIpcMsgHandler));
        ASSERT_NO_FATAL_FAILURE(startLd(bcmSipTrsRecvMsgFn, bcmSipTrsEventFn));
        zoveFillCBList(&bcm->mCBList, tbl);
        store = trtest::makeStore();
        ASSERT_TRUE(store->mIsValid);
        savedVar = g_ZoveVar;
        var.mDIFM = 0x21;
        var.mCDRM = 41;
        var.mMyIpcAddr.value = 0x0f011e01;
        g_ZoveVar = &var;
        ASSERT_NO_FATAL_FAILURE(calls.start(ent, bcmtest::kInstId, bcmtest::kClustId, kDlgKey, kCallKey));
        ASSERT_TRUE(bcm->mInitBcsm(BCSM_TYPE_call, callPICFunc, ZOVE_CALL_PIC_NUM));
    }
    void TearDown() override
    {
        if (bcm != nullptr) {
            delete bcm->mBcsm[BCSM_TYPE_call];
            bcm->mBcsm[BCSM_TYPE_call] = nullptr;
        }
        calls.stop();
        g_ZoveVar = savedVar;
        delete store;
        store = nullptr;
        utShmRemove(trtest::kStoreKey);
        ipc.reset();
        LdLinkTest::TearDown();
    }

    bool start(simproc::Proc& p, const std::vector<std::string>& extra, const char* scenario)
    {
        std::vector<std::string> a = {sipp};
        a.insert(a.end(), extra.begin(), extra.end());
        for (const std::string& s :
             {std::string("-sf"), std::string(ZOVE_TEST_DATA_DIR) + "/data/call/" + scenario, std::string("-t"),
              std::string("u1"), std::string("-m"), std::string("1"), std::string("-i"), std::string("127.0.0.1"),
              std::string("-nostdin"), std::string("-timeout"), std::string("20s"), std::string("-timeout_error")})
            a.push_back(s);
        return p.start(a);
    }
    // The answers of the routing block and the HSS to each new query.
    void answerQueries(size_t* done)
    {
        for (; *done < IpcKit::sSent.size(); (*done)++) {
            const IpcSent s = IpcKit::sSent[*done];
            if (s.id == CSCF_rqTran) {
                const CSCF_Tran_RQ& rq = s.as<CSCF_Tran_RQ>();
                CSCF_Tran_RS        rs;
                memset(&rs, 0, sizeof(rs));
                rs.mCallID = rq.mCallID;
                rs.mSysType = SysType_icscf;
                rs.mNrcRequested = rq.mNrcReq;
                rs.mTodoNrc = rq.mNrcReq == NrcReq_i_routing ? TodoNrc_routeTo : TodoNrc_chkAllowed;
                rs.mIncAddr.mIsTrust = uTrue;
                snprintf(rs.mOgtAddr.mDomain, sizeof(rs.mOgtAddr.mDomain), "%s", "scscf1.home.test");
                snprintf(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), "%s", "127.0.0.1");
                rs.mOgtAddr.mIPVer = ipVer_v4;
                rs.mOgtAddr.mPort = kScscfPort;
                ipc->inject(CSCF_rsTran, rs);
            } else if (s.id == CSCF_rqCxUserLocation) {
                CSCF_rsCxUserLocationStruct a;
                memset(&a, 0, sizeof(a));
                a.mCallID = s.as<CSCF_rqCxUserLocationStruct>().mCallID;
                a.mResult = uTrue;
                a.bit_mask = CSCF_rsCxUserLocation_ServerName_present;
                snprintf(a.mServerName, sizeof(a.mServerName), "%s", "sip:scscf1.home.test");
                ipc->inject(CSCF_rsCxUserLocation, a);
            }
        }
    }
};

TEST_F(CallLdTest, OriginatingCallCompletesAcrossTheNode)
{
    simproc::Proc scscf, ue;
    ASSERT_TRUE(start(scscf, {"-p", std::to_string(kScscfPort)}, "scscf_orig_call.xml"));
    ASSERT_TRUE(start(ue, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "ue_orig_call.xml"));
    size_t done = 0;
    int    rcU = -1, rcS = -1;
    EXPECT_TRUE(loopUntil([&] {
        answerQueries(&done);
        if (rcU < 0)
            rcU = ue.wait(0);
        if (rcS < 0)
            rcS = scscf.wait(0);
        return rcU >= 0 && rcS >= 0 && store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId) == 0;
    }));
    if (rcU < 0)
        ue.stop(SIGKILL);
    if (rcS < 0)
        scscf.stop(SIGKILL);
    EXPECT_EQ(rcS, 0);
    EXPECT_EQ(rcU, 0);
    if (rcU != 0 || rcS != 0) {
        for (const std::string& l : ue.lines)
            printf("ue: %s\n", l.c_str());
        for (const std::string& l : scscf.lines)
            printf("scscf: %s\n", l.c_str());
    }
    std::vector<xui32> kinds;
    for (const IpcSent& r : IpcKit::of(CSCF_nfChargingInfo))
        kinds.push_back((xui32)r.as<CSCF_ChargingInfo_NF>().mCallTicketType);
    EXPECT_EQ(kinds, (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_START, CallTicketType_STOP}));
    EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
}

} // namespace
