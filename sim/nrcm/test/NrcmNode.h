// One node of the number-routing stand-in's tests: this test process is the
// calling application (block ZOVE); the configuration store, the HA view,
// the messaging manager and relay and the stand-ins (NRCM instances, an
// NRSH instance) are those of one node, the stand-ins in processes of their
// own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CscfCom/CcIpc.h"
#include "CscfCom/CcNrcApp.h"
#include "CscfTestUtil.h"
#include "IpcLinkTestUtil.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "SimProc.h"

namespace nrcmtest {

using simproc::Proc;

constexpr xBlockID  kNrcm = 30;
constexpr xBlockID  kNrsh = 31;
constexpr xVClustID kCluster = 5;
constexpr xVClustID kNrshCluster = 6;
constexpr xui32     kOther = 0x01950e30; // any message other than a routing request

// Lines of p holding piece, waited for in real time.
inline bool waitCount(Proc& p, const std::string& piece, int n, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (p.count(piece) < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(5000);
    }
    return true;
}

inline std::string hex8(xui32 v)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%08x", v);
    return b;
}
inline std::string hex16(xui64 v)
{
    char b[24];
    snprintf(b, sizeof(b), "0x%016llx", (unsigned long long)v);
    return b;
}

// Every routing answer and domain-status message this process receives.
struct Answer {
    xui32       id, len, src;
    std::string body;
};
inline std::vector<Answer> gAnswers;

inline void onAnswer(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    gAnswers.push_back({m->mHead.mMsgID, m->mHead.mBodyLen, m->mHead.mSrcID.value,
                        std::string(m->mBody, m->mHead.mBodyLen)});
}
inline IpcMsgHandler gHandlers[] = {{"CSCF_rsTran", CSCF_rsTran, onAnswer, nullptr},
                                    {"CSCF_rqDomSts", CSCF_rqDomSts, onAnswer, nullptr},
                                    {"CSCF_rsDomSts", CSCF_rsDomSts, onAnswer, nullptr},
                                    {nullptr, 0, nullptr, nullptr}};

// One node: NRCM configured with `instances` instances in the store, in
// messaging and in HA cluster 5 whose active server is this host, NRSH with
// one instance in cluster 6; the manager and one relay running. nrcm(i)
// starts instance i of NRCM, nrsh() instance 0 of NRSH.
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
                             "block id=31 name=NRSH maxinst=1 hosts=1\n"
                             "instance block=ZOVE inst=0 host=1 status=NORM\n"
                             "instance block=NRSH inst=0 host=1 status=NORM\n";
        for (int i = 0; i < instances; i++)
            blocks += "instance block=NRCM inst=" + std::to_string(i) + " host=1 status=NORM\n";
        mStore = std::make_unique<cctest::Store>(storeKey, haKey, blocks);
        if (!mStore->ok())
            return;
        std::string h = ipctest::hostName();
        auto        port = [&](int k) { return std::to_string(base + k); };
        std::map<std::string, std::string> v = {
            {"X_HOST_L", h},
            {"H_" + h, "1 5 6 7 26 30 31"},
            {"X_BLOCK_L", "ICSM ICRD ZOVE NRCM NRSH"},
            {"B_ICSM", "6 " + port(0) + " 1"},
            {"B_ICRD", "7 " + port(10) + " 1"},
            {"B_ZOVE", "26 " + port(20) + " 1"},
            {"B_NRCM", "30 " + port(21) + " " + n},
            {"B_NRSH", "31 " + port(25) + " 1"},
            {"X_CLUST_L", "c5 c6"},
            {"C_c5", "5 ACT 1 1"},
            {"C_c6", "6 ACT 1 2"},
            {"X_SERVER_L", "s1 s2"},
            {"S_s1", "1 1 1 30"},
            {"S_s2", "2 1 1 31"},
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
        if (::testing::Test::HasFailure())
            for (Proc* p : {&mNrcm[0], &mNrcm[1], &mNrcm[2], &mNrcm[3], &mNrsh}) {
                p->pump();
                for (size_t i = p->lines.size() > 40 ? p->lines.size() - 40 : 0; i < p->lines.size(); i++)
                    fprintf(stderr, "stand-in %d: %s\n", (int)p->pid, p->lines[i].c_str());
            }
        if (mEnt != nullptr)
            ipcTerm(mEnt);
        mLoop.stop();
        for (Proc& p : mNrcm)
            if (p.pid > 0)
                p.stop();
        if (mNrsh.pid > 0)
            mNrsh.stop();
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
    bool               ok() const { return mOk; }
    const std::string& dir() const { return mDir; }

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
        std::vector<std::string> a;
        if (answer)
            a.push_back("--answer");
        return nrcm(i, a);
    }
    // Instance i with these options after "-i i".
    bool nrcm(int i, const std::vector<std::string>& options)
    {
        std::vector<std::string> a = {NRCM_SIM_PATH, "-i", std::to_string(i)};
        a.insert(a.end(), options.begin(), options.end());
        return mNrcm[i].start(a) && waitCount(mNrcm[i], "COMPLETE", 1);
    }
    bool nrsh(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> a = {NRCM_SIM_PATH, "-i", "0", "--role", "nrsh"};
        a.insert(a.end(), options.begin(), options.end());
        return mNrsh.start(a) && waitCount(mNrsh, "COMPLETE", 1);
    }
    // Whether messaging here takes a message for instance i of NRCM.
    bool reachable(int i)
    {
        IpcVirClustID d = ipcAddrOf<IpcVirClustID>(
            ipcAddrValue(IpcAddrChoice_VirClustAct, IPC_RDM_NOTSPEC, kCluster, kNrcm, (xui8)i));
        return ipcUtilIsDestOK(mEnt, d) == uTrue;
    }
    bool nrshReachable()
    {
        IpcVirClustID d = ipcAddrOf<IpcVirClustID>(
            ipcAddrValue(IpcAddrChoice_VirClustAct, IPC_RDM_NOTSPEC, kNrshCluster, kNrsh, 0));
        return ipcUtilIsDestOK(mEnt, d) == uTrue;
    }
    // Runs this process's messaging until done, about 10 s at most; the
    // stand-ins' lines are read meanwhile, so a full pipe never stops them.
    bool until(const std::function<bool()>& done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            mLoop.pass();
            for (Proc& p : mNrcm)
                p.pump();
            mNrsh.pump();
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
    Proc       mNrsh;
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

} // namespace nrcmtest
