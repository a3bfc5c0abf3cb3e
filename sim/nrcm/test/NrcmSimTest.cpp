// Routing requests end to end: this test is the calling application (block
// ZOVE); the configuration store, the HA view, the messaging manager and
// relay and the number-routing instances are those of one node, the
// stand-ins in processes of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CscfCom/CcNrcApp.h"
#include "CscfTestUtil.h"
#include "IpcLinkTestUtil.h"
#include "SimProc.h"

using simproc::Proc;

namespace {

constexpr xBlockID  kNrcm = 30;
constexpr xVClustID kCluster = 5;
constexpr xui32     kOther = 0x01950e30; // any message other than a routing request

// Lines of p holding piece, waited for in real time.
bool waitCount(Proc& p, const std::string& piece, int n, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (p.count(piece) < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(5000);
    }
    return true;
}

std::string hex8(xui32 v)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%08x", v);
    return b;
}
std::string hex16(xui64 v)
{
    char b[24];
    snprintf(b, sizeof(b), "0x%016llx", (unsigned long long)v);
    return b;
}

struct Answer {
    xui32       id, len, src;
    std::string body;
};
std::vector<Answer> gAnswers;

void onRsTran(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    gAnswers.push_back({m->mHead.mMsgID, m->mHead.mBodyLen, m->mHead.mSrcID.value,
                        std::string(m->mBody, m->mHead.mBodyLen)});
}
IpcMsgHandler gHandlers[] = {{"CSCF_rsTran", CSCF_rsTran, onRsTran, nullptr}, {nullptr, 0, nullptr, nullptr}};

// One node: NRCM configured with `instances` instances in the store, in
// messaging and in HA cluster 5 whose active server is this host; the
// manager and one relay running. nrcm(i) starts instance i.
class Node {
public:
    Node(key_t storeKey, key_t haKey, int instances)
    {
        char t[] = "/tmp/nrcmsimXXXXXX";
        if (mkdtemp(t) == nullptr)
            return;
        mDir = t;
        int         base = ipclt::pickPorts(30);
        std::string n = std::to_string(instances);
        std::string blocks = "block id=30 name=NRCM maxinst=" + n +
                             " hosts=1\n"
                             "block id=26 name=ZOVE maxinst=1 hosts=1\n"
                             "instance block=ZOVE inst=0 host=1 status=NORM\n";
        for (int i = 0; i < instances; i++)
            blocks += "instance block=NRCM inst=" + std::to_string(i) + " host=1 status=NORM\n";
        mStore = std::make_unique<cctest::Store>(storeKey, haKey, blocks);
        if (!mStore->ok())
            return;
        std::string h = ipctest::hostName();
        auto        port = [&](int k) { return std::to_string(base + k); };
        std::map<std::string, std::string> v = {
            {"X_HOST_L", h},
            {"H_" + h, "1 4 6 7 26 30"},
            {"X_BLOCK_L", "ICSM ICRD ZOVE NRCM"},
            {"B_ICSM", "6 " + port(0) + " 1"},
            {"B_ICRD", "7 " + port(10) + " 1"},
            {"B_ZOVE", "26 " + port(20) + " 1"},
            {"B_NRCM", "30 " + port(21) + " " + n},
            {"X_CLUST_L", "c5"},
            {"C_c5", "5 ACT 1 1"},
            {"X_SERVER_L", "s1"},
            {"S_s1", "1 1 1 30"},
        };
        mHa = std::make_unique<cctest::HaView>(haKey, v);
        if (!mHa->ok())
            return;
        setenv("ICRD_SIM_LOG_DIR", mDir.c_str(), 1);
        setenv("ICSM_SIM_LOG", (mDir + "/icsm-sim.log").c_str(), 1);
        if (!mSm.start({ICSM_SIM_PATH}) || !waitCount(mSm, "READY", 1) || !mRd.start({ICRD_SIM_PATH, "-i", "0"}) ||
            !waitCount(mRd, "READY", 1))
            return;
        mOk = true;
    }
    ~Node()
    {
        if (mEnt != nullptr)
            ipcTerm(mEnt);
        mLoop.stop();
        for (Proc& p : mNrcm)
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
        gAnswers.clear();
    }
    bool ok() const { return mOk; }

    // This process as block ZOVE, registered with the manager.
    bool joinMessaging()
    {
        if (!mLoop.start() ||
            ipcInit(mLoop.w, "ZOVE", 0, gHandlers, nullptr, IpcEntityChoice_App, &mEnt) != ipcRtn_SUCCESS)
            return false;
        return until([&] { return mEnt->mIsComplete == uTrue; });
    }
    bool nrcm(int i, bool answer = false)
    {
        std::vector<std::string> a = {NRCM_SIM_PATH, "-i", std::to_string(i)};
        if (answer)
            a.push_back("--answer");
        return mNrcm[i].start(a) && waitCount(mNrcm[i], "COMPLETE", 1);
    }
    // Whether messaging here takes a message for instance i of NRCM.
    bool reachable(int i)
    {
        IpcVirClustID d = ipcAddrOf<IpcVirClustID>(
            ipcAddrValue(IpcAddrChoice_VirClustAct, IPC_RDM_NOTSPEC, kCluster, kNrcm, (xui8)i));
        return ipcUtilIsDestOK(mEnt, d) == uTrue;
    }
    // Runs this process's messaging until done, about 10 s at most.
    bool until(const std::function<bool()>& done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            mLoop.pass();
            usleep(500);
        }
        return true;
    }
    // The first capture line of instance i holding piece, after running
    // messaging until it is there.
    std::string capture(int i, const std::string& piece)
    {
        until([&] { return mNrcm[i].count(piece) > 0; });
        return mNrcm[i].find(piece);
    }

    Proc       mNrcm[4];
    IpcEntity* mEnt = nullptr;

private:
    std::string                     mDir;
    std::unique_ptr<cctest::Store>  mStore;
    std::unique_ptr<cctest::HaView> mHa;
    Proc                            mSm, mRd;
    ipclt::Loop                     mLoop;
    bool                            mOk = false;
};

// A message whose first body bytes are the call id.
struct Msg {
    std::unique_ptr<IpcMsg> m{new IpcMsg};
    Msg() { memset(m->mBody, 0, sizeof(m->mBody)); }
    IpcMsg* call(xui64 id)
    {
        memcpy(m->mBody, &id, sizeof(id));
        return m.get();
    }
};

} // namespace

// Four instances: by call id, then round robin; the answer comes back; with
// one instance gone the request goes to another on the second attempt.
TEST(NrcmSimTest, RoutingRequestsReachTheInstanceOfTheirCall)
{
    IPC_IN_NODE([&] {
        Node n(0x5D430001, 0x5D430002, 4);
        ASSERT_TRUE(n.ok());
        for (int i = 0; i < 4; i++)
            ASSERT_TRUE(n.nrcm(i, true)) << i;
        ASSERT_TRUE(n.joinMessaging());
        ASSERT_TRUE(n.until([&] { return n.reachable(0) && n.reachable(1) && n.reachable(2) && n.reachable(3); }));
        ccNrcAppReset();

        Msg         msg;
        const xui64 call7 = 0x0000abcd00000007ULL;
        ASSERT_EQ(nrcAppSend(CSCF_rqTran, 3320, msg.call(call7)), uTrue);
        std::string l = n.capture(3, "call=" + hex16(call7));
        ASSERT_NE(l, "");
        EXPECT_EQ(simproc::field(l, "id"), "0x01950e2e") << l;
        EXPECT_EQ(simproc::field(l, "len"), "3320") << l;
        EXPECT_EQ(simproc::field(l, "dest"), hex8(ipcAddrValue(IpcAddrChoice_VirClustAct, IPC_RDM_NOTSPEC, kCluster,
                                                               kNrcm, 3)))
            << l;
        xui32 src = (xui32)strtoul(simproc::field(l, "src").c_str(), nullptr, 16);
        EXPECT_EQ(src & 0x00FFFFFF, n.mEnt->mMyPhID.value & 0x00FFFFFF) << l << " comes from this process";

        // The answer: 2176 bytes, the call id, then zeros.
        ASSERT_TRUE(n.until([] { return !gAnswers.empty(); }));
        ASSERT_EQ(gAnswers.size(), 1u);
        EXPECT_EQ(gAnswers[0].id, CSCF_rsTran);
        ASSERT_EQ(gAnswers[0].len, 2176u);
        xui64 echoed = 0;
        memcpy(&echoed, gAnswers[0].body.data(), 8);
        EXPECT_EQ(echoed, call7);
        EXPECT_EQ(gAnswers[0].body.find_first_not_of('\0', 8), std::string::npos);
        EXPECT_EQ(gAnswers[0].src & 0xFFFF, (xui32)kNrcm << 8 | 3) << std::hex << gAnswers[0].src;

        // Another message: round robin after 3 is 0, and it is not answered.
        ASSERT_EQ(nrcAppSend(kOther, 8, msg.call(0x99)), uTrue);
        l = n.capture(0, "call=" + hex16(0x99));
        EXPECT_EQ(simproc::field(l, "id"), hex8(kOther)) << l;
        EXPECT_EQ(simproc::field(l, "len"), "8") << l;
        EXPECT_EQ(simproc::field(l, "inst"), "0") << l;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(n.mNrcm[i].count("MSG "), i == 0 || i == 3 ? 1 : 0) << i;

        // Instance 3 gone: refused there, taken by a running one on the retry.
        EXPECT_EQ(n.mNrcm[3].stop(SIGINT), 0);
        ASSERT_TRUE(n.until([&] { return !n.reachable(3); }));
        ULogCapture log("nrcmsim", LOG_DEB2 | LOG_MAJ, MOD_APP);
        const xui64 again = 0x0000beef00000007ULL;
        gAnswers.clear();
        ASSERT_EQ(nrcAppSend(CSCF_rqTran, 3320, msg.call(again)), uTrue);
        EXPECT_TRUE(n.until([] { return !gAnswers.empty(); }));
        int got = 0;
        for (int i = 0; i < 3; i++)
            got += n.mNrcm[i].count("call=" + hex16(again));
        EXPECT_EQ(got, 1);
        std::string t = log.text();
        size_t      first = t.find("ipcSend2VC: vc = 5 blk = 30 instId = 3\n");
        EXPECT_NE(first, std::string::npos) << t;
        EXPECT_NE(t.find("ipcSend2VC: vc = 5 blk = 30 instId = 255", first), std::string::npos) << t;
        EXPECT_EQ(t.find("Fail vc("), std::string::npos) << t;

        EXPECT_EQ(n.mNrcm[2].stop(SIGHUP), 0);
        EXPECT_EQ(n.mNrcm[1].stop(SIGINT), 0);
        EXPECT_EQ(n.mNrcm[0].stop(SIGINT), 0);
    });
}

// No instance running: refused twice and said so. Three instances and only
// other messages: round robin from the start.
TEST(NrcmSimTest, NoInstanceThenRoundRobinOverThree)
{
    IPC_IN_NODE([&] {
        Node n(0x5D430011, 0x5D430012, 3);
        ASSERT_TRUE(n.ok());
        ASSERT_TRUE(n.joinMessaging());
        ccNrcAppReset();
        Msg msg;
        {
            ULogCapture log("nrcmsim", LOG_MAJ, MOD_APP);
            EXPECT_EQ(nrcAppSend(CSCF_rqTran, 3320, msg.call(0)), uFalse);
            EXPECT_TRUE(log.has("<nrcAppSend> Fail vc(5) blk(30) msgID(1950e2e)")) << log.text();
        }

        for (int i = 0; i < 3; i++)
            ASSERT_TRUE(n.nrcm(i)) << i;
        ASSERT_TRUE(n.until([&] { return n.reachable(0) && n.reachable(1) && n.reachable(2); }));
        for (xui64 k = 1; k <= 4; k++)
            ASSERT_EQ(nrcAppSend(kOther, 8, msg.call(k)), uTrue) << k;
        std::vector<int> inst;
        for (xui64 k = 1; k <= 4; k++) {
            int where = -1;
            n.until([&] {
                for (int i = 0; i < 3; i++)
                    if (n.mNrcm[i].count("call=" + hex16(k)) > 0)
                        where = i;
                return where >= 0;
            });
            inst.push_back(where);
        }
        EXPECT_EQ(inst, (std::vector<int>{1, 2, 0, 1}));
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(n.mNrcm[i].count("ANSWER"), 0);
    });
}
