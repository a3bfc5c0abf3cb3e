// Helpers of the CSCF segment tests: the configuration store made by the
// process-manager stand-in, the HA view from the X_* test configuration, a
// log capture and segment looks.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/HA/Ha/HaConfig.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"

#include "UTestSupport.h"

namespace cctest {

inline std::string myHost()
{
    char b[HA_NAME_LEN + 1] = {};
    gethostname(b, HA_NAME_LEN);
    return b;
}

// Runs a command; its exit status, -1 when it did not end normally.
inline int run(const std::string& cmd)
{
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::string hexKey(unsigned key)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%x", key);
    return b;
}

// Bytes of the System V segment of key, 0 when there is none.
inline xsize_t segSize(key_t key)
{
    int      id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return 0;
    return ds.shm_segsz;
}

inline void removeSeg(key_t key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// Lines of APP and LIBHA at every level into a file of the test's own.
class Log : public ULogCapture {
public:
    Log() : ULogCapture("cctest", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 | LOG_DEB1 | LOG_DEB3, MOD_APP | MOD_LIBHA | MOD_LIBGS) {}
};

// The configuration store of a test, laid out by the process-manager
// stand-in on a key of the test's own and opened by this process. This host
// is host 1; "GCDH" is block 3 and "LCDH" block 20 with instance 0 here.
// extra adds description lines.
class Store {
public:
    Store(key_t key, key_t haKey, const std::string& extra = "", bool withGcdh = true) : mKey(key)
    {
        snprintf(mPath, sizeof(mPath), "/tmp/cctest-%d-%x.cfg", (int)getpid(), (unsigned)key);
        std::ofstream f(mPath);
        f << "host id=1 name=@self\n"
             "host id=2 name=cctest-peer\n"
          << (withGcdh ? "block id=3 name=GCDH maxinst=1 hosts=1\n" : "")
          << "block id=20 name=LCDH maxinst=1 hosts=1\n"
             "instance block=LCDH inst=0 host=1 status=NORM\n"
             "shmkey name=HA_SHMKEY key="
          << hexKey((unsigned)haKey) << "\n"
          << extra << "loading complete=yes signature=1\n";
        f.close();
        setenv(SCFG_SHMKEY_ENV, hexKey((unsigned)key).c_str(), 1);
        mUp = run(std::string(ZURE_SIM_PATH) + " --key " + hexKey((unsigned)key) + " up " + mPath) == 0;
        // Read once: gone at once, it stays behind from no test that dies.
        unlink(mPath);
        mOpen = mUp && scfgOpen() == scfgRtnSucc;
    }
    ~Store()
    {
        while (scfgIsOpen())
            scfgClose();
        removeSeg(mKey);
        unsetenv(SCFG_SHMKEY_ENV);
    }
    bool ok() const { return mUp && mOpen; }

private:
    key_t mKey;
    char  mPath[96];
    bool  mUp = false, mOpen = false;
};

// The HA view of a test: written from X_* variables on the key the store
// names, then opened for look-ups. Servers carry block 20 ("LCDH") unless
// given otherwise.
class HaView {
public:
    HaView(key_t haKey, const std::map<std::string, std::string>& vars) : mKey(haKey)
    {
        clearEnv();
        for (auto& kv : vars)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        for (auto& kv : vars)
            mSet.push_back(kv.first);
        haClose();
        haUtilConfigReset();
        mWriter = std::make_unique<HaShm>(uTrue, haKey);
        mOk = mWriter->mIsValid && mWriter->mInitLoading() && haOpen() == haRtn_SUCCESS;
    }
    ~HaView()
    {
        haClose();
        mWriter.reset();
        removeSeg(mKey);
        haUtilConfigReset();
        for (auto& n : mSet)
            unsetenv(n.c_str());
        clearEnv();
    }
    bool   ok() const { return mOk; }
    HaShm* writer() { return mWriter.get(); }
    static void clearEnv()
    {
        for (const char* n : {"X_CLUST_L", "X_SERVER_L", "X_HOST_L", "X_VIP_L", "X_LINKSET_L", "X_BLOCK_L"})
            unsetenv(n);
    }

private:
    key_t                    mKey;
    std::unique_ptr<HaShm>   mWriter;
    std::vector<std::string> mSet;
    bool                     mOk = false;
};

// Hosts and blocks of every HA test node: this host 1, the peer host 2.
inline std::map<std::string, std::string> haBase()
{
    return {
        {"X_HOST_L", myHost() + " cctest-peer"},
        {"H_" + myHost(), "1 2 3 20"},
        {"H_cctest-peer", "2 2 3 20"},
        {"X_BLOCK_L", "GCDH LCDH"},
        {"B_GCDH", "3 0"},
        {"B_LCDH", "20 0"},
    };
}

// haBase with block name (id) on both hosts and the given clusters of it,
// each with one server here; cluster 1 with server 1 serves "LCDH".
inline std::map<std::string, std::string> haOneBlock(const std::string& name, unsigned id,
                                                     const std::vector<unsigned>& clusters)
{
    auto              v = haBase();
    const std::string me = myHost();
    const std::string b = std::to_string(id);
    v["X_BLOCK_L"] = "GCDH LCDH " + name;
    v["B_" + name] = b + " 0";
    v["H_" + me] = "1 3 3 20 " + b;
    v["H_cctest-peer"] = "2 3 3 20 " + b;
    std::string clusts = "c1", servers = "s1";
    v["C_c1"] = "1 ACT 1 1";
    v["S_s1"] = "1 1 1 20";
    for (unsigned c : clusters) {
        const std::string cid = std::to_string(c);
        clusts += " z" + cid;
        servers += " t" + cid;
        v["C_z" + cid] = cid + " ACT 1 " + cid;
        v["S_t" + cid] = cid + " 1 1 " + b;
    }
    v["X_CLUST_L"] = clusts;
    v["X_SERVER_L"] = servers;
    return v;
}

} // namespace cctest
