// Helpers of the messaging tests: a log capture, fork plumbing and raw looks
// at the messaging segment.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcShm.h"

#include "UTestSupport.h"

namespace ipctest {

// Every level of the messaging and application lines into a file of the
// test's own, which forked children append to as well.
struct LogCapture : ULogCapture {
    LogCapture()
        : ULogCapture("ipctest", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 | LOG_DEB3, MOD_LIBIPCA | MOD_APP | MOD_LIBHA)
    {
    }
};

// Exit code of a child, or 100 + the signal that ended it.
inline int waitExit(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

// Runs fn in a child and gives its exit code; fn returns the code.
template <class F>
int inChild(F fn)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    return waitExit(pid);
}

inline void removeSeg(key_t key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// Size and mode of a key's segment; false when there is none.
inline bool segInfo(key_t key, size_t* size, int* mode)
{
    int      id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return false;
    *size = ds.shm_segsz;
    *mode = ds.shm_perm.mode & 0777;
    return true;
}

template <class T>
T rd(const xc8* base, size_t off)
{
    T v;
    memcpy(&v, base + off, sizeof(v));
    return v;
}

inline IpcPhysicalID phId(xui8 host, xui8 blk, xui8 inst, xui8 rdm = IPC_RDM_NOTSPEC)
{
    return ipcAddrOf<IpcPhysicalID>(ipcAddrValue(IpcAddrChoice_Physical, rdm, host, blk, inst));
}

} // namespace ipctest
