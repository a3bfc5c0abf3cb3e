// The stand-alone BCSMs' tests: the entry's fixture (the real stack in relay
// mode, the context store on a key of the test's own) with the node's
// settings and fail-code rows, every send to NRCM, DIFM and CDRM captured,
// answers injected through the application's message table, and the
// 100 ms wheel driven by the test.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BcmCfgTestUtil.h"
#include "BcmIpcKit.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmIpc.h"
#include "CscfCom/CcNrcApp.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "ZoveTrFixture.h"

namespace bcsmtest {

constexpr const char* kPeer = "127.0.0.2";   // the P-CSCF
constexpr const char* kScscf = "127.0.0.3";  // an S-CSCF
constexpr xBlockID    kDifm = 0x21;
constexpr xBlockID    kCdrm = 41;
constexpr xui32       kMyAddr = 0x0f011e01;
constexpr const char* kType2Ioi = "ioi.home.test";
constexpr xui16       kScscfPort = 5090;

// N is deduced from the destination array, so the bound always matches the field: a longer string
// is cut to N - 1 characters and still terminated. A plain pointer does not compile here.
template <size_t N>
void put(xc8 (&dst)[N], const char* s)
{
    snprintf(dst, N, "%s", s);
}

// A routing answer for context ctxId: the next hop is the S-CSCF scscfDomain,
// the sender a trusted visited network.
inline CSCF_Tran_RS scscfRoute(BcmBcsmId ctxId, B_nrcReq kind, B_todoNrc todo, const char* scscfDomain)
{
    CSCF_Tran_RS rs;
    // Whatever is not set below stays zero, so a test that needs another field sets it on the
    // returned copy.
    memset(&rs, 0, sizeof(rs));
    rs.mCallID = ctxId;
    rs.mSysType = SysType_icscf;
    rs.mNrcRequested = kind;
    rs.mTodoNrc = todo;
    rs.mIncAddr.mIsTrust = uTrue;
    put(rs.mIncAddr.mDomain, "visited.test");
    put(rs.mOgtAddr.mIP, kScscf);
    put(rs.mOgtAddr.mDomain, scscfDomain);
    rs.mOgtAddr.mIPVer = ipVer_v4;
    rs.mOgtAddr.mPort = kScscfPort;
    return rs;
}

// A fail code, its Q.850 cause and SIP status.
struct FcRow {
    B_failCode      fc;
    B_q850Cause     q850;
    B_sipStatusCode sip;
};
// The cause alone does not give the status: CS_NETWORK_OUT_OF_ORDER stands in two rows, with 500
// for FC_routing_fail and 503 for FC_trk_out_of_order. A test that expects a given status needs
// its fail code listed here.
inline const FcRow kFcRows[] = {
    {FC_routing_fail, CS_NETWORK_OUT_OF_ORDER, SC_500_Server_Internal_Error},
    {FC_internal_communication_problem, CS_TEMPORARY_FAILURE, SC_500_Server_Internal_Error},
    {FC_interworking_unspecified, CS_INTERWORKING_UNSPECIFIED, SC_500_Server_Internal_Error},
    {FC_recovery_on_time_expiry, CS_RECOVERY_ON_TIME_EXPIRY, SC_480_Temporarily_Unavailable},
    {FC_no_circuit_available, CS_NO_CIRCUIT_CHANNEL_AVAILABLE, SC_503_Service_Unavailable},
    {FC_trk_out_of_order, CS_NETWORK_OUT_OF_ORDER, SC_503_Service_Unavailable},
    {FC_wrong_number, CS_NO_ROUTE_TO_DESTINATION, SC_404_Not_Found},
    {FC_called_barring, CS_CALL_REJECTED, SC_403_Forbidden},
};

// A test feeds an answer in with routing() or userAuth(), which goes through tbl to the
// application's handler, then reads what the node sent with records(), routings(), userAuths() or
// sipSince().
class BcsmTest : public trtest::StoreTest {
protected:
    std::unique_ptr<bcmtest::CfgNode> node;
    std::unique_ptr<bcmtest::IpcKit>  ipc;
    ZoveVar                           var{};
    ZoveVar*                          savedVar = nullptr;
    IpcMsgHandler                     tbl[ZOVE_IPC_ROWS]{};

    void SetUp() override
    {
        StoreTest::SetUp();
        // A fatal assertion in the base's SetUp only returns from that function, so without this
        // check the set-up would go on over a half-built store.
        if (HasFatalFailure())
            return;
        node = std::make_unique<bcmtest::CfgNode>();
        ASSERT_TRUE(node->ok());
        bcmtest::CfgNode::sysInfo(systemInfoType_defHomeDomain, "home.test");
        bcmtest::CfgNode::sysInfo(systemInfoType_type2Ioi, kType2Ioi);
        ASSERT_EQ(ccAttachFailCodeShm(nullptr, uTrue), uTrue);
        ccOpenFailCodeShm();
        gFailCodeShm->mSetInitComplete();
        // The macro carries a failure inside the helper out to SetUp; a bare call would go on to
        // the next row.
        for (const FcRow& r : kFcRows)
            ASSERT_NO_FATAL_FAILURE(cctest::failCodeRow(r.fc, r.q850, r.sip));
        ipc = std::make_unique<bcmtest::IpcKit>();
        savedVar = g_ZoveVar;
        // The block ids and the node's own address are filled in before g_ZoveVar points at them
        // and before the stack starts, so its callbacks find them set.
        var.mDIFM = kDifm;
        var.mCDRM = kCdrm;
        var.mMyIpcAddr.value = kMyAddr;
        g_ZoveVar = &var;
        ASSERT_NO_FATAL_FAILURE(startNode(bcmtest::IpStack::v4, bcmSipTrsRecvMsgFn, bcmSipTrsEventFn));
        // One table serves both the callback list and the IPC registration, so it is filled before
        // either gets it.
        zoveFillIpcTable(tbl);
        zoveFillCBList(&bcm->mCBList, tbl);
        ASSERT_TRUE(ipc->registerOver(tbl, defaultIpcMsgHandler));
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, so bcm may still be null. The BCSMs go
        // first, while g_ZoveVar, the captured IPC and the node's settings are still there;
        // deleting an empty slot does nothing.
        if (bcm != nullptr)
            for (B_bcsmType t : {BCSM_TYPE_reg, BCSM_TYPE_tr}) {
                delete bcm->mBcsm[t];
                bcm->mBcsm[t] = nullptr;
            }
        // var dies with the fixture, so the global must not keep pointing at it.
        g_ZoveVar = savedVar;
        ipc.reset();
        cctest::dropFailCodeShm();
        node.reset();
        StoreTest::TearDown();
    }

    std::string text(const char* file, const std::string& lines = "")
    {
        return bcmtest::withHeaders(bcmtest::readFile(bcmtest::dataPath(file)), lines);
    }

    // --- Captured sends --------------------------------------------------------------

    static std::vector<bcmtest::IpcSent> records() { return bcmtest::IpcKit::of(CSCF_nfChargingInfo); }
    static std::vector<bcmtest::IpcSent> routings() { return bcmtest::IpcKit::of(CSCF_rqTran); }
    static std::vector<bcmtest::IpcSent> userAuths() { return bcmtest::IpcKit::of(CSCF_rqCxUserRegStatus); }
    static CSCF_ChargingInfo_NF record(size_t i = 0)
    {
        CSCF_ChargingInfo_NF r;
        memset(&r, 0, sizeof(r));
        std::vector<bcmtest::IpcSent> s = records();
        // The size must match exactly before the copy. A missing record or one of another length
        // comes back all zero, so check records().size() as well when zero is a value the test
        // expects.
        if (i < s.size() && s[i].body.size() == sizeof(r))
            memcpy(&r, s[i].body.data(), sizeof(r));
        return r;
    }

    // SIP texts sent since mark.
    static std::vector<std::string> sipSince(size_t mark)
    {
        std::vector<std::string> out;
        // mark is the size of siptest::gRelayed noted before the step under test; with nothing
        // sent since, the result is empty.
        for (size_t i = mark; i < siptest::gRelayed.size(); i++)
            out.push_back(siptest::gRelayed[i].text);
        return out;
    }

    // --- Injected answers ------------------------------------------------------------

    bool routing(BcmBcsmId id, const CSCF_Tran_RS& rs)
    {
        CSCF_Tran_RS r = rs;
        // The id argument replaces the one scscfRoute() put in, so one prepared answer can serve
        // several contexts.
        r.mCallID = id;
        return ipc->inject(CSCF_rsTran, r);
    }
    bool userAuth(BcmBcsmId id, const CSCF_rsCxUserRegStatusStruct& a)
    {
        CSCF_rsCxUserRegStatusStruct r = a;
        r.mCallID = id;
        // The length is the one the application's own utility gives for this message id, not the
        // size of the struct.
        return ipc->inject(CSCF_rsCxUserRegStatus, &r, (xui32)bcmUtilGetCxMsgLen(CSCF_rsCxUserRegStatus));
    }
};

using trtest::header;
using trtest::startLine;

} // namespace bcsmtest
