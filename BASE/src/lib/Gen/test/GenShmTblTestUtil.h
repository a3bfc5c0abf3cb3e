// Helpers of the shared-table tests: real System V segments, a change
// recorder that checks it runs with the part lock free, and fork plumbing.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BASE/Gen/GenShmHash.h"

namespace shmtest {

inline std::string err()
{
    return errorData.string;
}

inline void clearErr()
{
    errorData.string[0] = '\0';
}

// A private segment, removed with the object. attach() maps it again at
// another address, as a sibling process would see it.
struct Seg {
    Seg(key_t key, size_t size) : size(size)
    {
        id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
        addr = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
        if (addr == reinterpret_cast<void*>(-1))
            addr = nullptr;
    }
    ~Seg()
    {
        for (void* p : extra)
            shmdt(p);
        if (addr)
            shmdt(addr);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    void* attach()
    {
        void* p = shmat(id, nullptr, 0);
        if (p == reinterpret_cast<void*>(-1))
            return nullptr;
        extra.push_back(p);
        return p;
    }
    int                id = -1;
    size_t             size;
    void*              addr = nullptr;
    std::vector<void*> extra;
};

// 8-aligned heap bytes, for what needs no second process.
struct Buf {
    explicit Buf(size_t n, uint8_t fill = 0) : words(n / 8 + 2), size(n)
    {
        memset(words.data(), fill, words.size() * 8);
    }
    void*                 p() { return words.data(); }
    std::vector<uint64_t> words;
    size_t                size;
};

struct Change {
    xui32    tbl;
    xui32    clust;
    GenShmOp op;
    xui32    idx;
    bool operator==(const Change& o) const
    {
        return tbl == o.tbl && clust == o.clust && op == o.op && idx == o.idx;
    }
};

// Change and add-table function of the tests: records every report and
// whether the part lock was free when it came.
struct Recorder {
    std::vector<Change>                seen;
    int                                lockedCalls = 0;
    int                                addTblCalls = 0;
    std::function<GenMutex*(xui32)>    partMutex; // of a cluster

    static Boolean sChg(void* self, void* info)
    {
        Recorder*            r = static_cast<Recorder*>(self);
        const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
        r->seen.push_back({c->mTblId, c->mClustId, c->mOp, c->mIndex});
        if (r->partMutex) {
            GenMutex* m = r->partMutex(c->mClustId);
            if (m && m->mTryLock())
                m->mUnlock();
            else
                r->lockedCalls++;
        }
        return uTrue;
    }
    static Boolean sAddTbl(void* self, key_t, xsize_t, xptrdiff_t)
    {
        static_cast<Recorder*>(self)->addTblCalls++;
        return uTrue;
    }
};

inline int waitExit(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

// One-byte hand-over between two processes.
struct Pipe {
    Pipe() { (void)!pipe(fd); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void put() { (void)!write(fd[1], "x", 1); }
    bool get()
    {
        char c;
        return read(fd[0], &c, 1) == 1;
    }
    int fd[2];
};

} // namespace shmtest
