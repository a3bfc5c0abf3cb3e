// Dumps of the messaging segment into the process log and one-line texts of
// its records. Lines are cut to their buffers; shared text fields are read
// bounded, as another process may be writing them.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcShm.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Turns segment records into text and writes the tables to the process log. The record printers
// format into static buffers and return a pointer to them; the host and RDM dumps hand such a
// printer to one shared template that walks the array. The local block hash dump works
// differently: it prints the table's counters, then follows the bucket chains and logs a record
// only if its key disagrees with it. No table lock is taken here, so counts and indexes from the
// segment are bounded before use.
static const char* const kSrc = "IpcShmDump.cpp";

namespace {

const xc8* const kSep = "------------------------------------------------------";

constexpr xsize_t kHostLine = 256;
// Much longer than the others because an RDM line can carry an entry for each of IPC_SHM_HOST_MAX
// peers.
constexpr xsize_t kRdmLine = 8192;
constexpr xsize_t kBlkLine = 512;

// One buffer per record type: a host text and an RDM text can be used side by side, but a second
// call of the same printer overwrites its first result. Copy the text if it must last.
xc8 sHostLine[kHostLine];
xc8 sRdmLine[kRdmLine];
xc8 sLBlkLine[kBlkLine];
xc8 sGBlkLine[kBlkLine];
xc8 sLBlkName[IPC_CFG_NAME_LEN];
xc8 sGBlkName[IPC_CFG_NAME_LEN];

// Appends to buf at *off, never past size; a cut line stays terminated.
void add(xc8* buf, xsize_t size, xsize_t* off, const xc8* fmt, ...) __attribute__((format(printf, 4, 5)));
// vsnprintf returns the length it wanted, not what it wrote, hence the clamp of *off. With size
// 256 and *off 250, a 10 character text leaves 5 characters and the terminator, and *off becomes
// 255; later calls then return at once.
void add(xc8* buf, xsize_t size, xsize_t* off, const xc8* fmt, ...)
{
    if (*off + 1 >= size)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *off, size - *off, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    *off = *off + (xsize_t)n < size ? *off + (xsize_t)n : size - 1;
}

// Tests the level and module the dump lines are logged with, so that a table is not walked and
// formatted for lines nobody would see.
inline Boolean dumpOn()
{
    return ULOG_ON(LOG_CRIT, MOD_APP) ? uTrue : uFalse;
}

// Leaves name as an empty string when the lookup fails, so the caller can print it either way.
// name must hold IPC_CFG_NAME_LEN bytes, as the last of them is always set to the terminator.
void blkName(xBlockID blk, xc8* name)
{
    name[0] = '\0';
    if (!ipcUtilConfig()->BlkID2Name(blk, name)) {
        name[0] = '\0';
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilPrintShmLBlkInfo> xCO_BlkID2Name(%d) Fail", (int)blk);
    }
    name[IPC_CFG_NAME_LEN - 1] = '\0';
}

template <class R>
xc8* blkLine(R* base, xc8* line, xc8* name, Boolean closing)
{
    // line must be kBlkLine bytes long, since add is told that size whatever buffer is passed.
    // Channels still in INIT are left out to keep the line short; closing adds the final bracket,
    // which only the local block text has.
    blkName(base->mPhID.mGetBlkID(), name);
    xsize_t off = 0;
    line[0] = '\0';
    add(line, kBlkLine, &off, "[%d,%d,%d,%-5s] port(%d) st(%s) rc: ", (int)base->mPhID.mGetHostID(),
        (int)base->mPhID.mGetBlkID(), (int)base->mPhID.mGetInstID(), name, (int)base->mPort,
        ipcUtilBlkState2Str(base->mState));
    for (xui32 i = 0; i < IPC_SHM_RDM_MAX; i++) {
        if (base->mRdmChState[i] != IpcConnState_INIT)
            add(line, kBlkLine, &off, "(%d,%s) ", (int)i, ipcUtilConnState2Str(base->mRdmChState[i]));
    }
    if (closing)
        add(line, kBlkLine, &off, "]");
    return line;
}

} // namespace

xc8* ipcUtilPrintShmHostInfo(IpcHostInfo* base)
{
    if (base == nullptr) {
        sHostLine[0] = '\0';
        return sHostLine;
    }
    // One byte longer than the shared field, so the copy is terminated even when the field is
    // filled to its end or is being rewritten meanwhile.
    xc8 name[sizeof(base->mHostName) + 1];
    memcpy(name, base->mHostName, sizeof(base->mHostName));
    name[sizeof(base->mHostName)] = '\0';
    xsize_t off = 0;
    sHostLine[0] = '\0';
    add(sHostLine, kHostLine, &off, "host_id(%d) host_name(%s) state(%s) maxRdmNum(%d) rdm_port[", (int)base->mHostID,
        name, ipcUtilHostState2Str(base->mState), (int)base->mMaxRdmNum);
    // The count comes from shared memory and may exceed the port array, so it is cut to
    // IPC_SHM_RDM_MAX before it bounds the loop.
    xui32 n = base->mMaxRdmNum < IPC_SHM_RDM_MAX ? base->mMaxRdmNum : IPC_SHM_RDM_MAX;
    for (xui32 i = 0; i < n; i++)
        add(sHostLine, kHostLine, &off, "%d,", (int)base->mRdmPort[i]);
    add(sHostLine, kHostLine, &off, "]");
    return sHostLine;
}

xc8* ipcUtilPrintShmRdmInfo(IpcRdmInfo* rinfo)
{
    sRdmLine[0] = '\0';
    if (rinfo == nullptr)
        return sRdmLine;
    xsize_t off = 0;
    add(sRdmLine, kRdmLine, &off, "rdm[%d,%d] mb(%s) rem(c,b) ", (int)rinfo->mHostID, (int)rinfo->mChID,
        ipcUtilBlkState2Str(rinfo->mState));
    for (xui32 i = 0; i < IPC_SHM_HOST_MAX; i++) {
        // Both states are copied first, so the values tested are the values printed even if
        // another process changes them in between.
        IpcConnState cs = rinfo->mPeerHostRdmConnState[i];
        IpcBlkState  bs = rinfo->mPeerHostRdmBlkState[i];
        if (cs == 0 && bs == 0)
            continue;
        add(sRdmLine, kRdmLine, &off, "[%d](%s,", (int)i, ipcUtilConnState2Str(cs));
        add(sRdmLine, kRdmLine, &off, "%s) ", ipcUtilBlkState2Str(bs));
    }
    return sRdmLine;
}

xc8* ipcUtilPrintShmLBlkInfo(IpcLBlkInfo* base)
{
    if (base == nullptr) {
        sLBlkLine[0] = '\0';
        return sLBlkLine;
    }
    return blkLine(base, sLBlkLine, sLBlkName, uTrue);
}

xc8* ipcUtilPrintShmGBlkInfo(IpcGBlkInfo* base)
{
    if (base == nullptr) {
        sGBlkLine[0] = '\0';
        return sGBlkLine;
    }
    return blkLine(base, sGBlkLine, sGBlkName, uFalse);
}

// One segment array: title, its counters, then a line per used element.
template <class Arr, class Rec>
static void sPrintShmArray(const xc8* what, xsize_t size, Arr* a, xui32 cap, xc8* (*line)(Rec*))
{
    ULOG(LOG_CRIT, MOD_APP, kSrc, "%s", kSep);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "\t\tIPC %s Information", what);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "%s", kSep);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "size(%d) max(%d) hold(%d)", (int)size, (int)a->mMaxEleNum, (int)a->mHoldNum);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "%s", kSep);
    // mMaxEleId is read from the segment on each round; cap, a compiled limit, ends the loop
    // should that value be too large. Elements mFind does not return are passed over.
    for (xui32 i = 0; i < a->mMaxEleId && i < cap; i++) {
        Rec* r = nullptr;
        if (a->mFind(i, &r))
            ULOG(LOG_CRIT, MOD_APP, kSrc, "%s", line(r));
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "%s", kSep);
}

void ipcUtilPrintShmHostInfoArray(IpcEntity* entity)
{
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilPrintShmHostInfoArray> Invalid NULL Input");
        return;
    }
    if (!dumpOn() || entity->mShm == nullptr || entity->mShm->mShmHostInfoArray == nullptr)
        return;
    sPrintShmArray("Hosttem", entity->mShm->mSizeShmHostInfo, entity->mShm->mShmHostInfoArray, IPC_SHM_HOST_MAX,
                   ipcUtilPrintShmHostInfo);
}

void ipcUtilPrintShmRdmInfoArray(IpcEntity* entity)
{
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilPrintShmRDM2Idx> Invalid NULL Input");
        return;
    }
    if (!dumpOn() || entity->mShm == nullptr || entity->mShm->mShmRdmInfoArray == nullptr)
        return;
    sPrintShmArray("RDM", entity->mShm->mSizeShmRdmInfo, entity->mShm->mShmRdmInfoArray, IPC_SHM_RDM_MAX,
                   ipcUtilPrintShmRdmInfo);
}

// A consistency check more than a listing: for a table in order it logs just the heading and
// counters.
void ipcUtilPrintShmLBlkInfoHash(IpcEntity* entity)
{
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilPrintShmLBlkInfoHash> Invalid NULL Input");
        return;
    }
    // Either level is enough to go on, because a mismatch is logged under LOG_MIN of the library
    // while the heading uses LOG_CRIT of the application.
    if ((!dumpOn() && !ULOG_ON(LOG_MIN, MOD_LIBIPCA)) || entity->mShm == nullptr ||
        entity->mShm->mShmLBlkInfoHash == nullptr)
        return;
    IpcLBlkInfoShmHash* h = entity->mShm->mShmLBlkInfoHash;
    ULOG(LOG_CRIT, MOD_APP, kSrc, "%s", kSep);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "\t\tIPC Local Block Information");
    ULOG(LOG_CRIT, MOD_APP, kSrc, "%s", kSep);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "size(%d) (b,e)/(%d,%d) hold(%d)", (int)entity->mShm->mSizeShmLBlkInfo,
         (int)h->mNumBuckets, (int)h->mMaxEntPerBucket, (int)h->mHoldNum);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "%s", kSep);
    // The table's geometry is pinned to the one layout (a head that differs
    // reads as empty); every index taken from the segment is checked and a
    // chain is followed at most M steps, so a torn or looping chain ends.
    // The bucket array is found where the checked layout puts it, right
    // before the entries; the head's own offset word is not trusted.
    IpcLBlkInfoShmHashEntry* ent = nullptr;
    // The number of entries the compiled layout has, used both as index limit and as step limit.
    const xui32              m = IPC_SHM_LBLK_BUCKETS * IPC_SHM_ENT_PER_BKT;
    if (!h->mGetEntryPtr(&ent)) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "head disagrees with the table's layout: shown as empty");
    } else {
        // Steps back by the aligned size of the bucket array, not its bare size, since padding may
        // lie between the array and the first entry.
        const xi32* bkt = reinterpret_cast<const xi32*>(reinterpret_cast<const xc8*>(ent) -
                                                        GenShmMat::mChkAlign(sizeof(xi32) * IPC_SHM_LBLK_BUCKETS));
        xui32       steps = 0;
        for (xui32 b = 0; b < IPC_SHM_LBLK_BUCKETS; b++) {
            // A negative index ends a chain. steps runs on across all buckets: a sound table links
            // no entry twice, so m steps are enough for the whole table, and once they are used up
            // the remaining buckets are skipped too.
            for (xi32 i = bkt[b]; i >= 0 && (xui32)i < m && steps < m; i = ent[i].mCdr, steps++) {
                void* key = nullptr;
                xui32 size = 0;
                if (!h->mGetKeyByIdx((xui32)i, &key, &size) || size != sizeof(IpcLBlkInfoKey))
                    continue;
                // Key and id are copied out, so the comparison and the log line below work on the
                // same values.
                IpcLBlkInfoKey k;
                memcpy(&k, key, sizeof(k));
                IpcPhysicalID my = ent[i].mObj.mPhID;
                // Only block and instance are compared: key (0x12,1) against a record holding
                // (0x12,2) is reported. The first mismatch ends the dump.
                if (k.mBlkID != my.mGetBlkID() || k.mInstID != my.mGetInstID()) {
                    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Not equal key(0x%x,%d) and my(0x%x,%d)", (unsigned)k.mBlkID,
                         (int)k.mInstID, (unsigned)my.mGetBlkID(), (int)my.mGetInstID());
                    ULOG(LOG_CRIT, MOD_APP, kSrc, "%s", kSep);
                    return;
                }
            }
        }
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "%s", kSep);
}
