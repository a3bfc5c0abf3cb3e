// The call pool of a test: a segment of the test's own key, the context
// operations pointed at it, and the replication seams recording.
#pragma once

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <vector>

#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"

namespace calltest {

// Fixed rather than IPC_PRIVATE, so a second process can open the same segment by key. The segment
// outlives a process that dies, which is why fixtures call removeSeg(kKey) before they open a
// pool.
constexpr key_t kKey = 0x5CA11001;
constexpr xi32  kTblId = 0x21FF0002;

// Value-initialised first, so any field not set here is zero. Pass a non-null gss, such as
// fakeGss(), to give the manager a replication handler.
inline SipCapaInfo capa(xui32 n, std::vector<xui32> clusts, void* gss = nullptr, xi32 tblId = kTblId)
{
    SipCapaInfo c{};
    c.mMaxCallNum = n;
    c.mCallShmKey = kKey;
    c.mCallTableId[0] = tblId;
    c.mClustNum = (xui32)clusts.size();
    for (size_t i = 0; i < clusts.size() && i < 2; i++)
        c.mClustIDs[i] = clusts[i];
    c.mGssHandler = gss;
    return c;
}

inline xsize_t segSize(key_t key)
{
    // Size 0 with no IPC_CREAT only looks the key up. A missing segment gives a negative id and so
    // a size of 0, without creating one as a side effect.
    int      id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return 0;
    return ds.shm_segsz;
}

inline void removeSeg(key_t key)
{
    // A missing segment is ignored, so this can run before as well as after a test. IPC_RMID lets
    // the memory go once the last process has detached.
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

struct Change {
    xui32    clust;
    GenShmOp op;
    xui32    idx;
};

// The replication seams, recording; restored on destruction.
struct Repl {
    // The seams are plain function pointers that carry no object, so what they record has to be
    // static. Two recorders alive at once would share it.
    static inline std::vector<Change> sSeen;
    static inline int                 sAddCalls = 0;
    static inline key_t               sAddKey = 0;
    static inline xsize_t             sAddSize = 0;
    static inline xptrdiff_t          sAddOff = -1;
    static inline bool                sAddAfterLayout = false;
    static inline SipCallCtxMgr*      sMgr = nullptr;

    static Boolean addTbl(GssEntity*, key_t key, xsize_t size, xptrdiff_t off)
    {
        sAddCalls++;
        sAddKey = key;
        sAddSize = size;
        sAddOff = off;
        // Taken at the moment of the call, because a check made after open could not tell whether
        // the table was registered before or after the layout was complete.
        sAddAfterLayout = sMgr != nullptr && sMgr->mShmUId != nullptr && sMgr->mShmUId->mChkInitCompleted(-1);
        return uTrue;
    }
    static Boolean sync(void*, void* info)
    {
        const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
        sSeen.push_back({c->mClustId, c->mOp, c->mIndex});
        return uTrue;
    }
    explicit Repl(SipCallCtxMgr* mgr)
    {
        sSeen.clear();
        sAddCalls = 0;
        sAddOff = -1;
        sAddAfterLayout = false;
        sMgr = mgr;
        SipCallCtxMgr::sAddTbl = addTbl;
        SipCallCtxMgr::sSync = sync;
    }
    ~Repl()
    {
        SipCallCtxMgr::sAddTbl = mSavedAdd;
        SipCallCtxMgr::sSync = mSavedSync;
        sMgr = nullptr;
    }
    // These default initialisers run before the constructor body, so they hold the old seams by
    // the time the body installs the recording ones.
    SipCallCtxMgr::AddTblFn mSavedAdd = SipCallCtxMgr::sAddTbl;
    GenShmChgdNotifyFn      mSavedSync = SipCallCtxMgr::sSync;
};

// A non-null handle to pass around and compare. There is no object at this address, so it must not
// be dereferenced.
inline GssEntity* fakeGss() { return reinterpret_cast<GssEntity*>(0x1000); }

// A pool opened by this process; the context operations use it.
struct Pool {
    SipCallCtxMgr mgr;
    bool open(const SipCapaInfo& c, Boolean master)
    {
        if (!mgr.mInit(&c) || !mgr.mOpen(master))
            return false;
        // Published last, so a pool that failed to open is not seen by the context operations.
        g_sipCallCtxEnv.mCtxMgr = &mgr;
        return true;
    }
    ~Pool()
    {
        // Reset before mTerm, so the operations do not keep a pointer to a closed manager. The
        // comparison leaves the environment alone if another pool has since taken it over.
        if (g_sipCallCtxEnv.mCtxMgr == &mgr)
            g_sipCallCtxEnv = SipCallCtxEnv{};
        mgr.mTerm();
        removeSeg(kKey);
    }
};

// Bounded waits for another process: only a failure waits that long.
struct Pipe {
    Pipe() { (void)!pipe(fd); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void putU64(xui64 v) { (void)!write(fd[1], &v, sizeof(v)); }
    // A timeout, an error and a short read all give false. This object holds its own write end
    // open, so a peer that dies produces no end of file and the timeout is what ends the wait.
    bool getU64(xui64* v, int ms = 30000)
    {
        pollfd p{fd[0], POLLIN, 0};
        return poll(&p, 1, ms) == 1 && read(fd[0], v, sizeof(*v)) == (ssize_t)sizeof(*v);
    }
    int fd[2];
};

} // namespace calltest
