// Helpers of the configuration segment tests: a segment on a key of the
// test's own, the record makers, a log capture and fork plumbing.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "BASE/Util/ULog.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"

#include "UTestSupport.h"

namespace scfgtest {

inline std::string err()
{
    return errorData.string;
}

// Points the segment key setting at key for the life of the object.
struct KeyEnv {
    explicit KeyEnv(key_t key)
    {
        char b[32];
        snprintf(b, sizeof(b), "0x%x", (unsigned)key);
        setenv(SCFG_SHMKEY_ENV, b, 1);
    }
    ~KeyEnv() { unsetenv(SCFG_SHMKEY_ENV); }
};

// A segment laid out by a creator on the test's key; removed at the end.
struct Zure {
    explicit Zure(key_t key) : env(key), key(key) { ok = mng.mOpenSHM(CFGDA_ZURE_MODE); }
    ~Zure()
    {
        if (mng.mIsOpen())
            mng.mCloseSHM();
    }
    // The segment as another process maps it, for raw looks.
    xc8* raw()
    {
        if (rawAddr == nullptr) {
            int id = shmget(key, 0, 0);
            void* p = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
            rawAddr = p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<xc8*>(p);
        }
        return rawAddr;
    }
    void unmapRaw()
    {
        if (rawAddr)
            shmdt(rawAddr);
        rawAddr = nullptr;
    }
    KeyEnv    env;
    key_t     key;
    CfgSHMMng mng;
    Boolean   ok;
    xc8*      rawAddr = nullptr;
};

inline int attachCount(key_t key)
{
    int          id = shmget(key, 0, 0);
    shmid_ds     ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return -1;
    return (int)ds.shm_nattch;
}

inline void name(xc8* dst, const char* s)
{
    snprintf(dst, SCFG_NAME_LEN, "%s", s);
}

inline HostInfo host(xHostID id, const char* n)
{
    HostInfo h{};
    h.mID = id;
    name(h.mName, n);
    return h;
}

inline IpcID ipcId(xHostID host, xBlockID blk, xInstID inst)
{
    IpcID id{};
    id.ipcid_s.mHostID = host;
    id.ipcid_s.mBlkID = blk;
    id.ipcid_s.mInstID = inst;
    return id;
}

inline BlkSts blkSts(IpcID id, const char* n)
{
    BlkSts s{};
    s.mIpcID = id;
    name(s.mName, n);
    return s;
}

// Sends the configuration store's lines at every level to a file.
struct LogCapture : ULogCapture {
    LogCapture() : ULogCapture("scfgtest", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 | LOG_DEB2 | LOG_DEB3, MOD_LIBNCFG | MOD_APP) {}
};

inline int waitExit(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

} // namespace scfgtest
