// System V segment wrappers.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USysV.h"

namespace {

// Wraps the System V shared memory calls so that a failure comes back as USYSV_FAIL. The functions
// that open a segment find or create it by key and attach it; they differ in whether they may
// create, how strictly they check the size and where they attach. No list of segments is kept
// here: the caller holds the id for uShmDelete() and the pointer for uShmClose(), and detaching
// does not delete.
const char* const kSrc = "UShm";

// Attaches anywhere; a failure is logged with the caller's text and leaves
// *ptr null.
xi32 attachAnywhere(xi32 id, void** ptr, const char* who)
{
    void* p = shmat(id, nullptr, 0);
    // shmat() reports failure as the address -1, not as null, so a plain null test would let it
    // through.
    if (p == reinterpret_cast<void*>(-1)) {
        int err = errno;
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s()> shmat() error(%s)", who, strerror(err));
        *ptr = nullptr;
        return USYSV_FAIL;
    }
    *ptr = p;
    return id;
}

} // namespace

int uSysVMode()
{
    // The environment is read on the first call only; a later change of JQ_IPC_MODE has no effect
    // in this process.
    static const int sMode = [] {
        const char* v = getenv("JQ_IPC_MODE");
        char*       end = nullptr;
        long        m = v != nullptr ? strtol(v, &end, 8) : -1;
        // The text is read as octal and must be used up whole: "660" gives 0660, while "689" stops
        // at the 8 and "1777" exceeds 0777, so both fall back to the default. The null test comes
        // first because end is set only when strtol() ran.
        if (v == nullptr || *v == '\0' || *end != '\0' || m < 0 || m > 0777) {
            if (v != nullptr)
                ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSysVMode> JQ_IPC_MODE(%.16s) is no mode: 0%o", v, USYSV_DEFAULT_MODE);
            return USYSV_DEFAULT_MODE;
        }
        return (int)m;
    }();
    return sMode;
}

xi32 uShmIsExist(key_t key)
{
    // Size 0 and no IPC_CREAT make this a pure lookup that matches an existing segment of whatever
    // size.
    int id = shmget(key, 0, 0);
    return id < 0 ? USYSV_FAIL : id;
}

xi32 uShmCreate(key_t key, xsize_t size)
{
    // IPC_EXCL makes the call fail when the key is taken, so an id returned here means that this
    // call made the segment. It is not attached yet.
    int id = shmget(key, size, IPC_CREAT | IPC_EXCL | uSysVMode());
    if (id < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmCreate()> shmget() error(%s)", strerror(errno));
        return USYSV_FAIL;
    }
    // The lock keeps the pages from being swapped out. Its failure is only logged, since the
    // segment works without it.
    if (shmctl(id, SHM_LOCK, nullptr) < 0)
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmCreate() shmctl(SHM_LOCK) error(%s)", strerror(errno));
    return id;
}

xi32 uShmDelete(xi32 id)
{
    // The segment is marked for removal: processes still attached keep using it, and its memory
    // goes when the last one detaches.
    if (shmctl(id, IPC_RMID, nullptr) < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmDelete()> shmctl() error(%s)", strerror(errno));
        return USYSV_FAIL;
    }
    return 0;
}

xi32 uShmOpen(key_t key, xsize_t size, void** ptr)
{
    *ptr = nullptr;
    // Finds or creates, without telling which. An existing segment may be larger than size; a
    // smaller one makes shmget() fail.
    int id = shmget(key, size, IPC_CREAT | uSysVMode());
    if (id < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpen()> shmget() error(%s)", strerror(errno));
        return USYSV_FAIL;
    }
    if (shmctl(id, SHM_LOCK, nullptr) < 0)
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpen() shmctl(SHM_LOCK) error(%s)", strerror(errno));
    return attachAnywhere(id, ptr, "uShmOpen");
}

xi32 uShmAttach(key_t key, xsize_t size, void** ptr)
{
    *ptr = nullptr;
    // Without IPC_CREAT a missing segment is a failure, which lets a caller poll for one that
    // another process has to make.
    int id = shmget(key, size, uSysVMode());
    if (id < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmAttach(key=%x)> shmget() error(%s)",
             static_cast<unsigned>(key), strerror(errno));
        return USYSV_FAIL;
    }
    if (shmctl(id, SHM_LOCK, nullptr) < 0)
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmAttach() shmctl(SHM_LOCK) error(%s)", strerror(errno));
    return attachAnywhere(id, ptr, "uShmAttach");
}

xi32 uShmOpenBySize(key_t key, xsize_t size, void** ptr, Boolean* isReuse)
{
    *ptr = nullptr;
    // Looked up with size 0 so that a segment of another size is found too and can be refused
    // below by exact comparison.
    int id = shmget(key, 0, 0);
    if (id >= 0) {
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) < 0) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpenBySize()> shmctl() error(%s): id(%d) key(%d)",
                 strerror(errno), id, static_cast<int>(key));
            return USYSV_FAIL;
        }
        // shmget() itself refuses only a segment that is too small. With 4096 requested and 8192
        // present, uShmOpen() would attach; this function fails.
        if (ds.shm_segsz != size) {
            ULOG(LOG_MAJ, MOD_APP, kSrc,
                 "<uShmOpenBySize()> shm size error: request size(%d) != current size(%d)",
                 static_cast<int>(size), static_cast<int>(ds.shm_segsz));
            return USYSV_FAIL;
        }
        *isReuse = uTrue;
    } else {
        id = shmget(key, size, IPC_CREAT | uSysVMode());
        if (id < 0) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpenBySize()> shmget() error(%s)", strerror(errno));
            return USYSV_FAIL;
        }
        *isReuse = uFalse;
    }
    if (shmctl(id, SHM_LOCK, nullptr) < 0)
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpenBySize() shmctl(SHM_LOCK) error(%s)", strerror(errno));
    return attachAnywhere(id, ptr, "uShmOpenBySize");
}

xi32 uShmOpenByAddr(key_t key, xsize_t size, void** ptr, void* baseAddr)
{
    *ptr = nullptr;
    int   id;
    void* p;
    // With a base address the segment must exist already, and size is not looked at; without one
    // it is created if needed.
    if (baseAddr != nullptr) {
        id = shmget(key, 0, 0);
        if (id < 0) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpen()> shmget() error(%s)", strerror(errno));
            return USYSV_FAIL;
        }
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpenByAddr(id=%d)> Try baseAddr(%p)", id, baseAddr);
        // SHM_REMAP replaces whatever is mapped in the range from baseAddr on, so the caller must
        // have that range to spare.
        p = shmat(id, baseAddr, SHM_REMAP);
    } else {
        id = shmget(key, size, IPC_CREAT | uSysVMode());
        if (id < 0) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpenByAddr()> shmget() error(%s)", strerror(errno));
            return USYSV_FAIL;
        }
        if (shmctl(id, SHM_LOCK, nullptr) < 0)
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpen() shmctl(SHM_LOCK) error(%s)", strerror(errno));
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpenByAddr(id=%d)>", id);
        p = shmat(id, nullptr, 0);
    }
    if (p == reinterpret_cast<void*>(-1)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpenByAddr()> shmat() error(%s)", strerror(errno));
        return USYSV_FAIL;
    }
    if (baseAddr != nullptr)
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpenByAddr(id=%d key=%x)> attach(%p) <--(%p)", id,
             static_cast<unsigned>(key), p, baseAddr);
    else
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmOpenByAddr(id=%d key=%x)> attach(%p)", id,
             static_cast<unsigned>(key), p);
    *ptr = p;
    return id;
}

xi32 uShmClose(void* ptr)
{
    // ptr has to be the address the attach gave, not one inside the segment.
    if (shmdt(ptr) < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uShmClose()> shmdt() error(%s)", strerror(errno));
        return USYSV_FAIL;
    }
    return 0;
}
