// Charging records across processes: this test is the I-CSCF (block ZOVE,
// instance 0); the configuration store, the HA view, the messaging manager
// and relay and two instances of the charging block (1 and 2; instance 0
// configured but not running) are those of one node, each in a process of
// its own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Bcm/BcmMain.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CscfTestUtil.h"
#include "IpcLinkTestUtil.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveCdr.h"
#include "SimProc.h"

using simproc::Proc;

namespace {

constexpr xBlockID  kCdrm = 31;
constexpr xVClustID kCluster = 5;
constexpr int       kWaitMs = 30000;

std::string hex16(xui64 v)
{
    char b[24];
    snprintf(b, sizeof(b), "0x%016llx", (unsigned long long)v);
    return b;
}

// Runs f until it holds, in real time; only a failure waits the whole time.
bool waitUntil(const std::function<bool()>& f, int ms = kWaitMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(2000);
    }
    return true;
}

// One node: CDRM configured with three instances in the store and in
// messaging; the manager and one relay running. peer(i) starts instance i.
class Node {
public:
    Node(key_t storeKey, key_t haKey)
    {
        char t[] = "/tmp/zovecdrXXXXXX";
        if (mkdtemp(t) == nullptr)
            return;
        mDir = t;
        int         base = ipclt::pickPorts(30);
        std::string blocks = "block id=31 name=CDRM maxinst=3 hosts=1\n"
                             "block id=26 name=ZOVE maxinst=1 hosts=1\n"
                             "instance block=ZOVE inst=0 host=1 status=NORM\n"
                             "instance block=CDRM inst=0 host=1 status=NORM\n"
                             "instance block=CDRM inst=1 host=1 status=NORM\n"
                             "instance block=CDRM inst=2 host=1 status=NORM\n";
        mStore = std::make_unique<cctest::Store>(storeKey, haKey, blocks);
        if (!mStore->ok())
            return;
        std::string h = ipctest::hostName();
        auto        port = [&](int k) { return std::to_string(base + k); };
        std::map<std::string, std::string> v = {
            {"X_HOST_L", h},
            {"H_" + h, "1 4 6 7 26 31"},
            {"X_BLOCK_L", "ICSM ICRD ZOVE CDRM"},
            {"B_ICSM", "6 " + port(0) + " 1"},
            {"B_ICRD", "7 " + port(10) + " 1"},
            {"B_ZOVE", "26 " + port(20) + " 1"},
            {"B_CDRM", "31 " + port(21) + " 3"},
            {"X_CLUST_L", "c5"},
            {"C_c5", "5 ACT 1 1"},
            {"X_SERVER_L", "s1"},
            {"S_s1", "1 1 1 31"},
        };
        mHa = std::make_unique<cctest::HaView>(haKey, v);
        if (!mHa->ok())
            return;
        setenv("ICRD_SIM_LOG_DIR", mDir.c_str(), 1);
        setenv("ICSM_SIM_LOG", (mDir + "/icsm-sim.log").c_str(), 1);
        if (!mSm.start({ICSM_SIM_PATH}) || !mSm.waitFor("READY", kWaitMs) ||
            !mRd.start({ICRD_SIM_PATH, "-i", "0"}) || !mRd.waitFor("READY", kWaitMs))
            return;
        mOk = true;
    }
    ~Node()
    {
        if (mEnt != nullptr)
            ipcTerm(mEnt);
        mLoop.stop();
        for (Proc& p : mPeer)
            if (p.pid > 0)
                p.stop();
        if (mRd.pid > 0)
            mRd.stop();
        if (mSm.pid > 0)
            mSm.stop();
        mHa.reset();
        mStore.reset();
        unsetenv("ICRD_SIM_LOG_DIR");
        unsetenv("ICSM_SIM_LOG");
        if (!mDir.empty())
            cctest::run("rm -rf '" + mDir + "'");
    }
    bool ok() const { return mOk; }

    // This process as block ZOVE, registered with the manager.
    bool joinMessaging()
    {
        static IpcMsgHandler none[] = {{nullptr, 0, nullptr, nullptr}};
        if (!mLoop.start() || ipcInit(mLoop.w, "ZOVE", 0, none, nullptr, IpcEntityChoice_App, &mEnt) != ipcRtn_SUCCESS)
            return false;
        return until([&] { return mEnt->mIsComplete == uTrue; });
    }
    bool peer(int i)
    {
        return mPeer[i].start({CDRM_SIM_PATH, "-i", std::to_string(i)}) && mPeer[i].waitFor("COMPLETE", kWaitMs);
    }
    // Whether messaging here takes a message for instance i of CDRM.
    bool reachable(int i)
    {
        IpcPhysicalID d = ipcAddrOf<IpcPhysicalID>(
            ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, mEnt->mMyPhID.mGetHostID(), kCdrm, (xui8)i));
        return ipcUtilIsDestOK(mEnt, d) == uTrue;
    }
    // Runs this process's messaging until done.
    bool until(const std::function<bool()>& done)
    {
        return waitUntil([&] {
            mLoop.pass();
            return done();
        });
    }

    Proc       mPeer[3];
    IpcEntity* mEnt = nullptr;

private:
    std::string                     mDir;
    std::unique_ptr<cctest::Store>  mStore;
    std::unique_ptr<cctest::HaView> mHa;
    Proc                            mSm, mRd;
    ipclt::Loop                     mLoop;
    bool                            mOk = false;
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
                           ")\nTry to NOT_SPECIFIED INSTANCE ID");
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
        EXPECT_EQ(log.text().find("FAIL send", mark), std::string::npos) << log.text();
        EXPECT_EQ(call->mCDRMInstId, (xui32)callAt);
    });
}
