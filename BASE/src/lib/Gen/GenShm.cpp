// Shared-memory allocator, locks, change records and their printers.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "BASE/Gen/GenShm.h"
#include "BASE/Gen/GenSlist.h"

namespace {

// Carves aligned pieces out of a shared-memory buffer, guards data shared between processes, and
// turns table heads and change records into text. The allocator keeps its state in a header at the
// front of the buffer, so it has to be initialised once before pieces are taken. Both ways of
// taking a mutex pass their result through one helper, which takes over the lock of a dead holder.
// The semaphore calls share a set of three: 0 is the lock, 1 loses a unit per member, 2 covers
// closing. The indented printers append to a bounded buffer and return the length written, or 0 on
// failure.
constexpr xptrdiff_t kMatSize = sizeof(GenShmMat);
// Highest value mClose() accepts on semaphore 1 before it reports the set as invalid.
constexpr int        kSemMaxProc = 1000;
constexpr int        kIndentWidth = 5;

// Same operations as the semaphore set wrappers of the process library.
sembuf op_open[1]   = {{1, -1, SEM_UNDO}};
// semop() applies the three steps as one: wait until semaphore 2 is 0, raise it to 1, and give
// back the unit op_open took from semaphore 1. Open and close both carry SEM_UNDO, so their exit
// adjustments cancel out; with it on one side only, the count would drift when the process exits.
sembuf op_close[3]  = {{2, 0, 0}, {2, 1, SEM_UNDO}, {1, 1, SEM_UNDO}};
sembuf op_unlock[1] = {{2, -1, SEM_UNDO}};

// Adds amount to semaphore 0: -1 waits for a unit and takes it, 1 gives it back. With SEM_UNDO the
// kernel returns the unit if the holder exits without unlocking, so the others do not wait for
// ever.
xi32 semOp(xi32 id, short amount)
{
    sembuf op = {0, amount, SEM_UNDO};
    if (semop(id, &op, 1) < 0) {
        genErrSet("<sem_op()> semop() error(%s)", strerror(errno));
        return -1;
    }
    return 0;
}

// Indented line writer of the mPrint family: never writes past the buffer.
struct PrintBuf {
    xc8* buff;
    // Counts the text as wanted, not as stored, so it can pass cap after a cut title; the next
    // line() then fails.
    int  len;
    int  cap;

    void put(int indent, const char* fmt, ...) __attribute__((format(printf, 3, 4)))
    {
        va_list ap;
        va_start(ap, fmt);
        vput(indent, fmt, ap);
        va_end(ap);
    }
    // One field line when room (its width) is left at the indent; else the
    // overflow text names the field (only when errorData is empty).
    bool line(int indent, int room, const char* name, const char* fmt, ...) __attribute__((format(printf, 5, 6)))
    {
        if (len + indent * kIndentWidth + room >= cap) {
            if (errorData.string[0] == '\0')
                genErrSet("<mPrint> Exceed buffLen(%d) at %s", cap, name);
            return false;
        }
        va_list ap;
        va_start(ap, fmt);
        vput(indent, fmt, ap);
        va_end(ap);
        return true;
    }

private:
    void vput(int indent, const char* fmt, va_list ap)
    {
        if (len >= cap)
            return;
        // snprintf() returns the full length even when it had to cut, so len is checked again
        // before cap - len is used as a size. An indent of 2 pads 10 blanks.
        int n = snprintf(buff + len, cap - len, "%*s", indent * kIndentWidth, "");
        len += n;
        if (len >= cap)
            return;
        n = vsnprintf(buff + len, cap - len, fmt, ap);
        len += n;
    }
};

} // namespace

// --- GenShmMat --------------------------------------------------------------

Boolean GenShmMat::mInit(void* buff, xsize_t size)
{
    if (buff == nullptr) {
        genErrSet("Invalid NULL buff for mInit()\n");
        return uFalse;
    }
    if (size <= static_cast<xsize_t>(kMatSize)) {
        genErrSet("Invalid size(%lu/%lu/%lu) for mInit()\n",
                  static_cast<unsigned long>(size - kMatSize), static_cast<unsigned long>(size),
                  static_cast<unsigned long>(kMatSize));
        return uFalse;
    }
    // The state goes into the front of buff, where other processes that map the memory find it.
    // mBuffAddr holds this process's address, which may differ elsewhere, so mNextPtr() counts
    // from its own buff argument instead.
    GenShmMat* m = static_cast<GenShmMat*>(buff);
    m->mBuffAddr = buff;
    m->mBuffSize = size;
    // The point mClean() rewinds to; it lies behind the header, which therefore survives a clean.
    m->mOffset = kMatSize;
    m->mTotSize = mChkAlign(size) - kMatSize;
    m->mFreeSize = m->mTotSize;
    m->mCurOffset = kMatSize;
    m->mIsFirstNextPtr = uTrue;
    m->mPad = 0;
    return uTrue;
}

// Hands out the next piece by moving an offset forward; single pieces cannot be given back. It
// takes no lock, so callers that share the buffer must serialise their calls, or two of them could
// get the same piece.
void* GenShmMat::mNextPtr(void* buff, xsize_t dataSize)
{
    if (buff == nullptr) {
        genErrSet("Invalid NULL buff for mNextPtr()\n");
        return nullptr;
    }
    GenShmMat* m = static_cast<GenShmMat*>(buff);
    xsize_t    amount = mChkAlign(dataSize);
    // mTotSize counts the rounding past an odd-sized buffer; never hand that out.
    xsize_t left = m->mBuffSize - static_cast<xsize_t>(m->mCurOffset);
    // Takes the smaller of the two limits. If rounding were to 8 and 36 real bytes were left,
    // mFreeSize could say 40, and a request of 40 must fail.
    xsize_t avail = m->mFreeSize < left ? m->mFreeSize : left;
    bool    tooSmall = false;
    // The first size is meant to include the header, but the pointer returned lies behind it. With
    // a header of 64 bytes and a first request of 256, the offset moves from 64 by 192 to 256,
    // where the next piece starts.
    if (m->mIsFirstNextPtr) {
        // The part head starts with this allocator, already in place.
        if (amount < static_cast<xsize_t>(kMatSize))
            tooSmall = true;
        else
            amount -= kMatSize;
    }
    // Checked before anything is changed, so a refused request leaves the allocator as it was and
    // a smaller one can still succeed.
    if (tooSmall || amount > avail) {
        genErrSet("Invalid size(%lu/%lu/%lu) for gSNextPtr()\n", static_cast<unsigned long>(dataSize),
                  static_cast<unsigned long>(amount), static_cast<unsigned long>(avail));
        return nullptr;
    }
    void* p = static_cast<xc8*>(buff) + m->mCurOffset;
    m->mCurOffset += static_cast<xptrdiff_t>(amount);
    m->mFreeSize -= amount;
    m->mIsFirstNextPtr = uFalse;
    return p;
}

void GenShmMat::mClean(void* buff)
{
    if (buff == nullptr) {
        genErrSet("Invalid NULL for mClean()\n");
        return;
    }
    GenShmMat* m = static_cast<GenShmMat*>(buff);
    // Only the counters are rewound: the bytes keep their content, and pointers handed out earlier
    // will overlap the new pieces.
    m->mFreeSize = m->mTotSize;
    m->mCurOffset = m->mOffset;
}

// --- GenMutex ---------------------------------------------------------------

int genShmMutexInit(pthread_mutex_t* mtx)
{
    pthread_mutexattr_t attr;
    int                 rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        return rc;
    // Without this attribute the mutex may only be used by threads of the process that initialised
    // it. The robust attribute makes a dead holder show up as EOWNERDEAD instead of a wait without
    // end.
    rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (rc == 0)
        rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (rc == 0)
        rc = pthread_mutex_init(mtx, &attr);
    int drc = pthread_mutexattr_destroy(&attr);
    // The first failure wins; an error from destroying the attributes counts only when all before
    // it worked.
    return rc != 0 ? rc : drc;
}

// A dead holder's lock is handed over: make it usable again and tell.
int genShmMutexTaken(pthread_mutex_t* mtx, int rc, Boolean* pIsRecovered)
{
    if (pIsRecovered != nullptr)
        *pIsRecovered = uFalse;
    if (rc != EOWNERDEAD)
        return rc; // 0, ENOTRECOVERABLE, EBUSY, EINVAL...
    // EOWNERDEAD means the caller already holds the lock. It must be marked consistent before it
    // is unlocked, otherwise the mutex becomes unusable for everyone with ENOTRECOVERABLE.
    int crc = pthread_mutex_consistent(mtx);
    if (crc != 0) {
        pthread_mutex_unlock(mtx);
        return crc;
    }
    // The lock is good again, but the dead holder may have left the data half changed. The caller
    // has to look at this flag and check; passing null loses the notice.
    if (pIsRecovered != nullptr)
        *pIsRecovered = uTrue;
    return 0;
}

Boolean GenMutex::mInit()
{
    return genShmMutexInit(&mMutex) == 0 ? uTrue : uFalse;
}

Boolean GenMutex::mLock(Boolean* pIsRecovered)
{
    return genShmMutexTaken(&mMutex, pthread_mutex_lock(&mMutex), pIsRecovered) == 0 ? uTrue : uFalse;
}

// uFalse covers both a lock held by someone else and a real error; the result does not tell them
// apart.
Boolean GenMutex::mTryLock(Boolean* pIsRecovered)
{
    return genShmMutexTaken(&mMutex, pthread_mutex_trylock(&mMutex), pIsRecovered) == 0 ? uTrue : uFalse;
}

Boolean GenMutex::mUnlock()
{
    return pthread_mutex_unlock(&mMutex) == 0 ? uTrue : uFalse;
}

// Returns the raw pthread code, so 0 means success here, unlike in the Boolean methods beside it.
int GenMutex::mDestroy()
{
    return pthread_mutex_destroy(&mMutex);
}

// --- GenSem -----------------------------------------------------------------

xi32 GenSem::mOpen(key_t key)
{
    // 0 is IPC_PRIVATE, which would not name a shared set, and -1 is what ftok() returns on
    // failure. No error text is set for these.
    if (key == 0 || key == -1)
        return -1;
    // Without IPC_CREAT this only attaches to an existing set, which must have at least 3
    // semaphores.
    int id = semget(key, 3, 0);
    if (id < 0) {
        genErrSet("<GenSem::mOpen()> semget() error(%s)", strerror(errno));
        return -1;
    }
    // Joins as a member; this waits while semaphore 1 is 0.
    if (semop(id, op_open, 1) < 0) {
        genErrSet("<GenSem::mOpen()> Can't Open semop() error(%s)", strerror(errno));
        return -1;
    }
    return id;
}

xi32 GenSem::mClose(xi32 id)
{
    if (semop(id, op_close, 3) < 0) {
        genErrSet("<GenSem::mClose()> semop() error(%s)", strerror(errno));
        return -1;
    }
    int cnt = semctl(id, 1, GETVAL);
    if (cnt < 0 || cnt > kSemMaxProc) {
        // The semop() below may overwrite errno, so the cause is kept first.
        int err = errno;
        // Give the create lock back, or every other member blocks.
        semop(id, op_unlock, 1);
        if (cnt < 0)
            genErrSet("<GenSem::mClose()> Can't GETVAL semctl() error(%s)", strerror(err));
        else
            genErrSet("<GenSem::mClose()> Invalid Stats(semval > IPC_SEM_MAXPROC_NUM");
        return -1;
    }
    // Never removed here, even as the last member: the creator owns the set.
    if (semop(id, op_unlock, 1) < 0) {
        genErrSet("<GenSem::mClose()> Can't Unlock semop() error(%s)", strerror(errno));
        return -1;
    }
    return 0;
}

xi32 GenSem::mLock(xi32 id)
{
    return semOp(id, -1);
}

xi32 GenSem::mUnlock(xi32 id)
{
    return semOp(id, 1);
}

// --- Indented printers ------------------------------------------------------

int GenShmChgdValRbld::mPrint(xc8* buff, int buffLen, int indent)
{
    if (buff == nullptr) {
        genErrSet("<GenShmChgdValRbld::mPrint> buff is NULL");
        return 0;
    }
    PrintBuf pb{buff, 0, buffLen};
    pb.put(indent, "<GenShmChgdValRbld::mPrint>\n");
    // The width 32 is the longest text plus its NUL: "mIdx = 0x80000000(-2147483648)" and the
    // newline make 31. At indent 0 the title has 28 characters, so 28 + 5 + 32 = 65 and buffLen
    // must be at least 66 to get past this check.
    if (!pb.line(indent + 1, 32, "mIdx", "mIdx = 0x%X(%d)\n", static_cast<unsigned>(mIdx), mIdx))
        return 0;
    if (!pb.line(indent + 1, 32, "mTag", "mTag = 0x%X(%d)\n", static_cast<unsigned>(mTag), static_cast<int>(mTag)))
        return 0;
    return pb.len;
}

int GenShmChgInfoRbldVC::mPrint(xc8* buff, int buffLen, int indent)
{
    if (buff == nullptr) {
        genErrSet("<GenShmChgInfoRbldVC::mPrint> buff is NULL");
        return 0;
    }
    PrintBuf pb{buff, 0, buffLen};
    pb.put(indent, "<GenShmChgInfoRbldVC::mPrint>\n");
    if (!pb.line(indent + 1, 34, "mTblId", "mTblId = 0x%X(%d)\n", static_cast<unsigned>(mTblId), mTblId))
        return 0;
    if (!pb.line(indent + 1, 39, "mVClusterId", "mVClusterId = 0x%X(%d)\n", mVClusterId, static_cast<int>(mVClusterId)))
        return 0;
    if (!pb.line(indent + 1, 36, "mChgdNum", "mChgdNum = 0x%X(%d)\n", static_cast<unsigned>(mChgdNum), mChgdNum))
        return 0;
    // A corrupt count never reads past the array.
    int n = mChgdNum < 0 ? 0 : (mChgdNum > GEN_SHM_CHGD_RBLD_MAX ? GEN_SHM_CHGD_RBLD_MAX : mChgdNum);
    for (int printLoopIdx = 0; printLoopIdx < n; ++printLoopIdx) {
        if (!pb.line(indent + 1, 25, "mChgdInfo", "mChgdInfo Index = %4d\n", printLoopIdx))
            return 0;
        // The nested record writes over the NUL at the current end and sees only the space left.
        // Its title alone gives a length above 0, so 0 can only mean failure.
        int w = mChgdInfo[printLoopIdx].mPrint(buff + pb.len, buffLen - pb.len, indent + 1);
        if (w == 0) {
            // Keeps the more exact text if the nested printer has already set one.
            if (errorData.string[0] == '\0')
                genErrSet("<mChgdInfo[printLoopIdx]::mPrint> Error");
            return 0;
        }
        pb.len += w;
    }
    return pb.len;
}

int GenBaseObj::mPrint(xc8* buff, int buffLen, int indent)
{
    if (buff == nullptr) {
        genErrSet("<GenBaseObj::mPrint> buff is NULL");
        return 0;
    }
    PrintBuf pb{buff, 0, buffLen};
    pb.put(indent, "<GenBaseObj::mPrint>\n");
    if (!pb.line(indent + 1, 21, "basePtr", "basePtr = %p\n", static_cast<void*>(basePtr)))
        return 0;
    if (!pb.line(indent + 1, 35, "baseInt", "baseInt = 0x%X(%d)\n", static_cast<unsigned>(baseInt), baseInt))
        return 0;
    if (!pb.line(indent + 1, 36, "priority", "priority = 0x%X(%d)\n", priority, static_cast<int>(priority)))
        return 0;
    return pb.len;
}

// --- Segment formatting and printers -----------------------------------------

Boolean genShmInit(void* segment, xsize_t size)
{
    // The flat-buffer header counts in 32 bits.
    if (size > UINT32_MAX) {
        genErrSet("Invalid size(%lu) for genShmInit()\n", static_cast<unsigned long>(size));
        return uFalse;
    }
    return genSlistInit(static_cast<xc8*>(segment), static_cast<xui32>(size), 0);
}

const xc8* genShmOp2Str(GenShmOp op)
{
    // Shared by all calls: the next unknown value overwrites the text returned for this one.
    static xc8 buff[32];
    switch (op) {
    case genShmOp_Set:    return "genShmOp_Set";
    case genShmOp_Reset:  return "genShmOp_Reset";
    case genShmOp_Update: return "genShmOp_Update";
    case genShmOp_Clean:  return "genShmOp_Clean";
    }
    snprintf(buff, sizeof(buff), "uknown(%u)", static_cast<unsigned>(op));
    return buff;
}

const xc8* genShmType2Str(GenShmType type)
{
    static xc8 buff[32];
    switch (type) {
    case genShmType_UId:   return "genShmType_UId";
    case genShmType_Hash:  return "genShmType_Hash";
    case genShmType_Array: return "genShmType_Array";
    case genShmType_Tree:  return "genShmType_Tree";
    }
    snprintf(buff, sizeof(buff), "uknown(%u)", static_cast<unsigned>(type));
    return buff;
}

const xc8* genShmChgInfo2Str(const GenShmChgInfo* info)
{
    static xc8 buff[256];
    if (info == nullptr)
        return "NULL";
    // genShmOp2Str() has a static buffer of its own, so its result does not overlap the one being
    // written.
    snprintf(buff, sizeof(buff), "tblId(%u) clustId(%u) %s index(%u)", info->mTblId, info->mClustId,
             genShmOp2Str(info->mOp), info->mIndex);
    return buff;
}

const xc8* genShmVClusterInfo2Str(const VClusterInfo* info)
{
    static xc8 buff[256];
    buff[0] = '\0';
    if (info == nullptr)
        return buff;
    snprintf(buff, sizeof(buff), "vclustId(%u) size(%lu) offset(%lu)", info->mVClusterId,
             static_cast<unsigned long>(info->mSize), static_cast<unsigned long>(info->mOffset));
    return buff;
}

namespace {
// Callers that pass their own buffer must provide this many bytes, since no length is handed over.
// Longer text is cut at 511 characters.
constexpr size_t kHeadStrLen = 512;
}

const xc8* GenShmUId2Head2Str(const GenShmUId2Head* head, xc8* buff)
{
    static xc8 sBuff[kHeadStrLen];
    // Without a buffer the result lives in static memory and lasts until the next such call.
    xc8*       out = buff != nullptr ? buff : sBuff;
    out[0] = '\0';
    if (head == nullptr)
        return out;
    snprintf(out, kHeadStrLen,
             "TblID[%u] ClustID[%u] MaxEleNum[%u] MinEleIndex[%i] MaxEleIndex[%i] HoldNum[%u] "
             "LastEle[%u] ArrayOffset[%lu] ObjSize[%u] EntrySize[%u] NeedRebuild[%s]",
             head->mTblId, head->mClustId, head->mMaxEleNum, head->mMinEleIndex, head->mMaxEleIndex,
             head->mHoldNum, head->mLastEle, static_cast<unsigned long>(head->mArrayOffset),
             head->mObjSize, head->mEntrySize, head->mNeedRebuild == 1 ? "uTrue" : "uFalse");
    return out;
}

const xc8* GenShmHash2Head2Str(const GenShmHash2Head* head, xc8* buff)
{
    static xc8 sBuff[kHeadStrLen];
    xc8*       out = buff != nullptr ? buff : sBuff;
    out[0] = '\0';
    if (head == nullptr)
        return out;
    snprintf(out, kHeadStrLen,
             "TblID[%u] ClustID[%u] MaxEleNum[%u] KeyLen[%u] MethodChoice[%i] BucketOffest[%lu] "
             "MaxBucketNum[%u] MaxEntPerBucket[%u] HoldNum[%u] LastUsedKey[%u] EntryOffset[%lu] "
             "ObjSize[%u] EntrySize[%u] NeedRebuild[%s]",
             head->mTblId, head->mClustId, head->mMaxEleNum, head->mKeyLen,
             static_cast<int>(head->mMethodChoice), static_cast<unsigned long>(head->mBucketOffset),
             head->mMaxBucketNum, head->mMaxEntPerBucket, head->mHoldNum,
             static_cast<unsigned>(head->mLastUsedKey), static_cast<unsigned long>(head->mEntryOffset),
             head->mObjSize, head->mEntrySize, head->mNeedRebuild == 1 ? "uTrue" : "uFalse");
    return out;
}
