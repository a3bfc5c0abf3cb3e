// Helpers of the shared-table tests: real System V segments, a change
// recorder that checks it runs with the part lock free, and fork plumbing.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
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

// --- Writer killed at random ----------------------------------------------------

// A record names the key it was written for in every word, so a row left
// with another key's record, or half of one, shows. Its length widens the
// window between writing a key and writing its record.
struct KillRec {
    xui32 n;
    xui32 seq;
    xui32 fill[62];
};

constexpr xui32 kKillKeyLen = 12;
constexpr int   kKillKeys = 40;

// Key n is 4 to 12 bytes long and starts with the byte n.
struct KillKey {
    xuc8  b[kKillKeyLen];
    xui32 size;
    explicit KillKey(int n) : b()
    {
        size = 4 + (xui32)n % 9;
        for (xui32 i = 0; i < size; i++)
            b[i] = (xuc8)(n + 37 * (int)i);
    }
};

inline KillRec killRec(int n, xui32 seq)
{
    KillRec r;
    r.n = (xui32)n;
    r.seq = seq;
    for (auto& f : r.fill)
        f = (xui32)n;
    return r;
}

struct KillWalked {
    const xuc8*    key;
    xui32          size;
    const KillRec* rec;
};

// How long a kill run goes on: rounds until budgetMs of real time is spent,
// and at least minRounds, so that a slow machine runs fewer rounds instead of
// running out of time. GEN_SHM_KILL_ROUNDS sets a fixed count instead. A round
// costs a fork, about 6 ms under the sanitizers.
struct KillBudget {
    int minRounds;
    int budgetMs;
};

// What look-ups and a walk of the table say, in words; empty when they
// agree: every walked entry found by its own key with its own record, no
// key twice, no key found that the walk missed, and the count the walk's
// length. T gives find, walk and hold.
template <class T>
std::string killCheck(T& t)
{
    std::vector<KillWalked> w;
    t.walk(w);
    bool seen[kKillKeys] = {};
    char text[160];
    for (const KillWalked& e : w) {
        int n = e.size > 0 ? e.key[0] : -1;
        if (e.size == 0)
            return "an entry with an empty key";
        KillKey k(n < kKillKeys ? n : 0);
        if (n >= kKillKeys || e.size != k.size || memcmp(e.key, k.b, k.size) != 0)
            return "an entry with a key never stored";
        if (seen[n]) {
            snprintf(text, sizeof(text), "key %d walked twice", n);
            return text;
        }
        seen[n] = true;
        bool own = e.rec->n == (xui32)n;
        for (xui32 f : e.rec->fill)
            own = own && f == (xui32)n;
        if (!own) {
            snprintf(text, sizeof(text), "key %d holds the record of %u", n, e.rec->n);
            return text;
        }
        if (t.find(k) != e.rec) {
            snprintf(text, sizeof(text), "key %d walked but found elsewhere or not at all", n);
            return text;
        }
    }
    for (int n = 0; n < kKillKeys; n++) {
        if (!seen[n] && t.find(KillKey(n)) != nullptr) {
            snprintf(text, sizeof(text), "key %d found but not walked", n);
            return text;
        }
    }
    if (t.hold() != w.size()) {
        snprintf(text, sizeof(text), "count %u, walk %zu", t.hold(), w.size());
        return text;
    }
    return "";
}

// A writer child inserts, updates and deletes at random until it is killed
// at a random moment; then this process takes the lock (and so repairs what
// a dead holder left) and checks the table. Returns the first disagreement
// with its round, or empty; prints the rounds run. T gives insert, update,
// erase, find, walk, hold and lockOnce.
template <class T>
std::string killRun(T& t, KillBudget budget)
{
    const char* fixed = getenv("GEN_SHM_KILL_ROUNDS");
    int         rounds = fixed != nullptr ? atoi(fixed) : 0;
    timespec    t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    auto spentMs = [&t0] {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - t0.tv_sec) * 1000L + (now.tv_nsec - t0.tv_nsec) / 1000000L;
    };
    auto more = [&](int round) {
        if (rounds > 0)
            return round < rounds;
        return round < budget.minRounds || spentMs() < budget.budgetMs;
    };
    std::mt19937 rng(0x5eed);
    int          round = 0;
    for (; more(round); round++) {
        Pipe  started;
        xui32 seed = rng();
        pid_t pid = fork();
        if (pid == 0) {
            std::mt19937 mine(seed);
            xui32        seq = 0;
            for (bool first = true;; first = false) {
                int     n = (int)(mine() % kKillKeys);
                KillKey k(n);
                KillRec r = killRec(n, ++seq);
                if (t.find(k) == nullptr)
                    t.insert(k, r);
                else if (mine() & 1)
                    t.erase(k);
                else
                    t.update(k, r);
                if (first)
                    started.put();
            }
        }
        if (pid < 0)
            return "fork failed";
        bool ok = started.get();
        struct timespec ts = {0, (long)(rng() % 400) * 1000};
        nanosleep(&ts, nullptr);
        kill(pid, SIGKILL);
        if (waitExit(pid) != 100 + SIGKILL || !ok)
            return "the writer did not run until killed";
        if (!t.lockOnce())
            return "the lock did not come back: " + err();
        std::string bad = killCheck(t);
        if (!bad.empty())
            return "round " + std::to_string(round) + ": " + bad;
    }
    printf("[   INFO   ] %d kill rounds in %ld ms\n", round, spentMs());
    fflush(stdout);
    return "";
}

} // namespace shmtest
