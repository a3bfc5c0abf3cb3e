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
#include "ZoveTrFixture.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;

constexpr xui16 kScscfPort = 5090;

class RegLdTest : public bcmtest::LdLinkTest {
protected:
    std::unique_ptr<IpcKit> ipc;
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
        ASSERT_TRUE(bcm->mInitBcsm(BCSM_TYPE_reg, regPICFunc, ZOVE_REG_PIC_NUM));
    }
    void TearDown() override
    {
        if (bcm != nullptr) {
            delete bcm->mBcsm[BCSM_TYPE_reg];
            bcm->mBcsm[BCSM_TYPE_reg] = nullptr;
        }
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
             {std::string("-sf"), std::string(ZOVE_TEST_DATA_DIR) + "/data/reg/" + scenario, std::string("-t"),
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
                rs.mNrcRequested = rq.mNrcReq;
                rs.mTodoNrc = rq.mNrcReq == NrcReq_i_routing ? TodoNrc_routeTo : TodoNrc_chkAllowed;
                snprintf(rs.mOgtAddr.mDomain, sizeof(rs.mOgtAddr.mDomain), "%s", "scscf1.home.test");
                snprintf(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), "%s", "127.0.0.1");
                rs.mOgtAddr.mIPVer = ipVer_v4;
                rs.mOgtAddr.mPort = kScscfPort;
                ipc->inject(CSCF_rsTran, rs);
            } else if (s.id == CSCF_rqCxUserRegStatus) {
                CSCF_rsCxUserRegStatusStruct a;
                memset(&a, 0, sizeof(a));
                a.mCallID = s.as<CSCF_rqCxUserRegStatusStruct>().mCallID;
                a.mResult = uTrue;
                a.bit_mask = CSCF_rsCxUserRegStatus_ServerName_present;
                snprintf(a.mServerName, sizeof(a.mServerName), "%s", "sip:scscf1.home.test");
                ipc->inject(CSCF_rsCxUserRegStatus, a);
            }
        }
    }
};

TEST_F(RegLdTest, RegisterByNameReachesTheScscfAndItsAnswerThePcscf)
{
    simproc::Proc scscf, pcscf;
    ASSERT_TRUE(start(scscf, {"-p", std::to_string(kScscfPort)}, "scscf_register.xml"));
    ASSERT_TRUE(start(pcscf, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "pcscf_register.xml"));
    size_t done = 0;
    int    rcP = -1, rcS = -1;
    EXPECT_TRUE(loopUntil([&] {
        answerQueries(&done);
        if (rcP < 0)
            rcP = pcscf.wait(0);
        if (rcS < 0)
            rcS = scscf.wait(0);
        return rcP >= 0 && rcS >= 0;
    }));
    if (rcP < 0)
        pcscf.stop(SIGKILL);
    if (rcS < 0)
        scscf.stop(SIGKILL);
    EXPECT_EQ(rcS, 0);
    EXPECT_EQ(rcP, 0);
    if (rcP != 0 || rcS != 0) {
        for (const std::string& l : pcscf.lines)
            printf("pcscf: %s\n", l.c_str());
        for (const std::string& l : scscf.lines)
            printf("scscf: %s\n", l.c_str());
    }
    std::vector<IpcSent> r = IpcKit::of(CSCF_nfChargingInfo);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].as<CSCF_ChargingInfo_NF>().mSIPResponse, 200u);
    EXPECT_EQ(store->mTrMgr->mGetHoldEntryNum(), 0u);
}

} // namespace
