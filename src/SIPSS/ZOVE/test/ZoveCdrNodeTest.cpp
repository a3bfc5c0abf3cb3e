// Charging records across processes: this test is the I-CSCF (block ZOVE,
// instance 0); the configuration store, the HA view, the messaging manager
// and relay and two instances of the charging block (1 and 2; instance 0
// configured but not running) are those of one node, each in a process of
// its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Bcm/BcmMain.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveCdr.h"
#include "icsm/SimNode.h"

using simnode::Proc;

namespace {

constexpr xBlockID  kCdrm = 31;
constexpr xVClustID kCluster = 5;
constexpr int       kWaitMs = 30000;

using simnode::hex16;

// One node: CDRM configured with three instances in the store and in
// messaging. peer(i) starts instance i.
class Node : public simnode::Node {
public:
    Node(key_t storeKey, key_t haKey)
        : simnode::Node(storeKey, haKey, {{"CDRM", kCdrm, 3}}, {{kCluster, 1, kCdrm}}, kWaitMs)
    {
    }
    bool peer(int i) { return start(mPeer[i], {CDRM_SIM_PATH, "-i", std::to_string(i)}); }
    // Whether messaging here takes a message for instance i of CDRM.
    bool reachable(int i) { return simnode::Node::reachable(kCdrm, (xui8)i); }

    const simnode::Procs<3> mPeer = standIns<3>();
};

// The process object and the application's globals of this process.
struct App {
    ZoveVar var{};
    App(IpcEntity* ent)
    {
        BcmMain* m = bcmMainMakeBlank();
        m->mInstID = 0;
        m->mSystemID = 7;
        m->mMyPhID.value = ent->mMyPhID.value;
        var.mMyIpcAddr.value = ent->mMyPhID.value;
        var.mCDRM = kCdrm;
        g_ZoveVar = &var;
    }
    ~App()
    {
        g_ZoveVar = nullptr;
        bcmMainDropBlank();
    }
};

} // namespace

// Instance 0 of CDRM is not running: a stand-alone record and a call's
// ATTEMPT fail there, go to instance 255 and are taken by a running one;
// the call's START and STOP go straight to the instance that took its
// ATTEMPT.
TEST(ZoveCdrNodeTest, RecordsFindARunningInstanceAndACallStaysWithIt)
{
    IPC_IN_NODE([&] {
        Node n(0x5D440001, 0x5D440002);
        ASSERT_TRUE(n.ok());
        ASSERT_TRUE(n.peer(1));
        ASSERT_TRUE(n.peer(2));
        ASSERT_TRUE(n.joinMessaging());
        ASSERT_TRUE(n.until([&] { return n.reachable(1) && n.reachable(2); }));
        EXPECT_FALSE(n.reachable(0));
        App         app(n.mEnt);
        ULogCapture log("zovecdrnode", LOG_MIN | LOG_DEB1, MOD_APP);
        auto        taken = [&](xui64 ctx, int want) {
            std::string piece = "ctx=" + hex16(ctx);
            int         at = -1;
            n.until([&] {
                int seen = n.mPeer[1].count(piece) + n.mPeer[2].count(piece);
                if (seen >= want)
                    at = n.mPeer[1].count(piece) > 0 ? 1 : 2;
                return seen >= want;
            });
            return at;
        };
        // The first try went to instance 0 on this host.
        IpcAddrID inst0;
        inst0.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, IPC_HOST_LOCAL, kCdrm, 0);
        const std::string to0 = ipcUtilAddrID2Str(inst0);
        auto              failed = [&](const char* kind, xui64 ctx) {
            char b[96];
            snprintf(b, sizeof(b), "%s:0x%llx) ", kind, (unsigned long long)ctx);
            return log.has(std::string(b) + "FAIL send CSCF_nfChargingInfo(0x3950e2a size:11848) to CDRM(" + to0 +
                           ")\\nTry to NOT_SPECIFIED INSTANCE ID"); // the break escaped
        };

        BcmITrCTX tr{};
        tr.mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, kCluster, 0, 11);
        zoveTrSendCDR(&tr, CallTicketType_EVENT, 0);
        EXPECT_TRUE(failed("trCtxId", tr.mBcsm.mCtxId)) << log.text();
        int trAt = taken(tr.mBcsm.mCtxId, 1);
        ASSERT_GT(trAt, 0) << "the stand-alone record arrived nowhere";
        std::string l = n.mPeer[trAt].find("ctx=" + hex16(tr.mBcsm.mCtxId));
        EXPECT_EQ(simproc::field(l, "type"), "1") << l;
        EXPECT_EQ(simproc::field(l, "len"), "11848") << l;
        EXPECT_EQ(simproc::field(l, "id"), "0x03950e2a") << l;
        EXPECT_EQ(strtoul(simproc::field(l, "src").c_str(), nullptr, 16) & 0x00ffffff, n.mEnt->mMyPhID.value & 0x00ffffff)
            << l << " comes from this process";
        EXPECT_EQ(strtoul(simproc::field(l, "dest").c_str(), nullptr, 16) & 0xffff, (xui32)kCdrm << 8 | trAt) << l;

        auto call = std::make_unique<BcmICallCTX>();
        call->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kCluster, 0, 12);
        uLogSiteRestart(); // the record's failure line shares its site with the first's
        zoveCallSendCDR(call.get(), CallTicketType_ATTEMPT, 0);
        EXPECT_TRUE(failed("callCtxId", call->mBcsm.mCtxId)) << log.text();
        int callAt = taken(call->mBcsm.mCtxId, 1);
        ASSERT_GT(callAt, 0) << "the ATTEMPT record arrived nowhere";
        EXPECT_EQ(call->mCDRMInstId, (xui32)callAt);

        size_t mark = log.text().size();
        zoveCallSendCDR(call.get(), CallTicketType_START, 0);
        zoveCallSendCDR(call.get(), CallTicketType_STOP, 0);
        EXPECT_EQ(taken(call->mBcsm.mCtxId, 3), callAt);
        std::string piece = "ctx=" + hex16(call->mBcsm.mCtxId);
        EXPECT_EQ(n.mPeer[callAt].count(piece), 3);
        EXPECT_EQ(n.mPeer[3 - callAt].count(piece), 0);
        std::string types;
        for (const std::string& line : n.mPeer[callAt].lines)
            if (line.find(piece) != std::string::npos)
                types += simproc::field(line, "type");
        EXPECT_EQ(types, "524");
        // Any line at MIN: a failure at the ATTEMPT's site is held back, told
        // only as its count.
        EXPECT_EQ(log.text().find(") MIN ", mark), std::string::npos) << log.text();
        EXPECT_EQ(call->mCDRMInstId, (xui32)callAt);
    });
}
