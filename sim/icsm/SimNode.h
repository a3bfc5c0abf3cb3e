// One node for the stand-ins' tests: this test process is block ZOVE; the
// configuration store, the HA view, the messaging manager and a relay are
// those of the node, each stand-in runs in a process of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CscfTestUtil.h"
#include "IpcLinkTestUtil.h"
#include "SimProc.h"

namespace simnode {

using simproc::Proc;

// A stand-in block, every instance in service on this host.
struct Block {
    std::string name;
    xBlockID    id;
    int         instances;
};
// An HA cluster active here: its server runs block.
struct Cluster {
    xVClustID id;
    int       server;
    xBlockID  block;
};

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

// Stand-ins by instance.
template <size_t N>
struct Procs {
    Proc* p[N];
    Proc& operator[](size_t i) const { return *p[i]; }
};

// The node; waitMs bounds every wait of it. A stand-in is a standIn() of
// the node, so messaging reads its lines and the node stops it.
class Node {
public:
    Node(key_t storeKey, key_t haKey, const std::vector<Block>& blocks, const std::vector<Cluster>& clusters,
         int waitMs)
        : mWaitMs(waitMs)
    {
        if (!mDir.ok())
            return;
        int         total = 0;
        std::string store = "block id=26 name=ZOVE maxinst=1 hosts=1\n";
        std::string inst = "instance block=ZOVE inst=0 host=1 status=NORM\n";
        for (const Block& b : blocks) {
            total += b.instances;
            store += "block id=" + std::to_string(b.id) + " name=" + b.name +
                     " maxinst=" + std::to_string(b.instances) + " hosts=1\n";
            for (int i = 0; i < b.instances; i++)
                inst += "instance block=" + b.name + " inst=" + std::to_string(i) + " host=1 status=NORM\n";
        }
        mStore = std::make_unique<cctest::Store>(storeKey, haKey, store + inst);
        if (!mStore->ok())
            return;
        // The manager, the relays and ZOVE below 21, the stand-ins after.
        int         base = ipclt::pickPorts(std::max(30, 21 + total));
        auto        port = [&](int k) { return std::to_string(base + k); };
        std::string h = ipctest::hostName();
        std::string onHost = "6 7 26", names = "ICSM ICRD ZOVE", clist, slist;
        std::map<std::string, std::string> v = {
            {"B_ICSM", "6 " + port(0) + " 1"},
            {"B_ICRD", "7 " + port(10) + " 1"},
            {"B_ZOVE", "26 " + port(20) + " 1"},
        };
        int at = 21;
        for (const Block& b : blocks) {
            onHost += " " + std::to_string(b.id);
            names += " " + b.name;
            v["B_" + b.name] = std::to_string(b.id) + " " + port(at) + " " + std::to_string(b.instances);
            at += b.instances;
        }
        for (const Cluster& c : clusters) {
            std::string id = std::to_string(c.id), s = std::to_string(c.server);
            clist += (clist.empty() ? "c" : " c") + id;
            slist += (slist.empty() ? "s" : " s") + s;
            v["C_c" + id] = id + " ACT 1 " + s;
            v["S_s" + s] = s + " 1 1 " + std::to_string(c.block);
        }
        v["X_HOST_L"] = h;
        v["H_" + h] = "1 " + std::to_string(3 + blocks.size()) + " " + onHost;
        v["X_BLOCK_L"] = names;
        v["X_CLUST_L"] = clist;
        v["X_SERVER_L"] = slist;
        mHa = std::make_unique<cctest::HaView>(haKey, v);
        if (!mHa->ok())
            return;
        setenv("ICRD_SIM_LOG_DIR", mDir.path().c_str(), 1);
        setenv("ICSM_SIM_LOG", mDir.file("icsm-sim.log").c_str(), 1);
        mOk = mSm.start({ICSM_SIM_PATH}) && mSm.waitFor("READY", mWaitMs) && mRd.start({ICRD_SIM_PATH, "-i", "0"}) &&
              mRd.waitFor("READY", mWaitMs);
    }
    ~Node()
    {
        if (::testing::Test::HasFailure())
            for (Proc& p : mStandIns) {
                p.pump();
                for (size_t i = p.lines.size() > 40 ? p.lines.size() - 40 : 0; i < p.lines.size(); i++)
                    fprintf(stderr, "stand-in %d: %s\n", (int)p.pid, p.lines[i].c_str());
            }
        if (mEnt != nullptr)
            ipcTerm(mEnt);
        mLoop.stop();
        for (size_t i = 0; i < mStandIns.size(); i++)
            if (mStandIns[i].pid > 0)
                mStandIns[i].stop(mStopSig[i]);
        if (mRd.pid > 0)
            mRd.stop();
        if (mSm.pid > 0)
            mSm.stop();
        mHa.reset();
        mStore.reset();
        unsetenv("ICRD_SIM_LOG_DIR");
        unsetenv("ICSM_SIM_LOG");
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    bool               ok() const { return mOk; }
    const std::string& dir() const { return mDir.path(); }
    int                waitMs() const { return mWaitMs; }

    // A stand-in's process, stopped with sig when the node goes.
    Proc& standIn(int sig = SIGINT)
    {
        mStopSig.push_back(sig);
        return mStandIns.emplace_back();
    }
    template <size_t N>
    Procs<N> standIns()
    {
        Procs<N> r;
        for (Proc*& p : r.p)
            p = &standIn();
        return r;
    }
    // Starts p with args and waits for it to register with the manager.
    bool start(Proc& p, const std::vector<std::string>& args)
    {
        return p.start(args) && waitCount(p, "COMPLETE", 1, mWaitMs);
    }

    // This process as block ZOVE, registered with the manager; once.
    bool joinMessaging(IpcMsgHandler* handlers = nullptr)
    {
        static IpcMsgHandler none[] = {{nullptr, 0, nullptr, nullptr}};
        if (mEnt != nullptr)
            return true;
        if (!mLoop.start() || ipcInit(mLoop.w, "ZOVE", 0, handlers != nullptr ? handlers : none, nullptr,
                                      IpcEntityChoice_App, &mEnt) != ipcRtn_SUCCESS)
            return false;
        return until([&] { return mEnt->mIsComplete == uTrue; });
    }
    // Whether messaging here takes a message for instance inst of block on
    // this host.
    bool reachable(xBlockID block, xui8 inst)
    {
        return ipcUtilIsDestOK(mEnt, ipcAddrOf<IpcPhysicalID>(ipcAddrValue(
                                         IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, mEnt->mMyPhID.mGetHostID(), block,
                                         inst))) == uTrue;
    }
    bool reachable(IpcVirClustID d) { return ipcUtilIsDestOK(mEnt, d) == uTrue; }

    // Runs this process's messaging until done, waitMs at most; the
    // stand-ins' lines are read meanwhile, so a full pipe never stops them.
    bool until(const std::function<bool()>& done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(mWaitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            mLoop.pass();
            for (Proc& p : mStandIns)
                p.pump();
            usleep(500);
        }
        return true;
    }

    IpcEntity* mEnt = nullptr;

private:
    int                             mWaitMs;
    UTestDir                        mDir{"simnode"};
    std::unique_ptr<cctest::Store>  mStore;
    std::unique_ptr<cctest::HaView> mHa;
    Proc                            mSm, mRd;
    std::deque<Proc>                mStandIns; // a deque: the tests hold references
    std::vector<int>                mStopSig;
    ipclt::Loop                     mLoop;
    bool                            mOk = false;
};

} // namespace simnode
