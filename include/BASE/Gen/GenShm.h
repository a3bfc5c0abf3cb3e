// Building blocks of the shared-memory tables: the bump allocator that carves
// a table part out of a segment, the process-shared mutex and the System V
// semaphore handle that guard a part, the change record handed to the change
// function after each write, the rebuild records and the printers.
//
// Everything placed in a segment is read by sibling processes and the
// standby mate: those layouts are pinned below. Nothing here logs; failures
// leave their text in errorData.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenKeyFn.h"

// --- Bump allocator ---------------------------------------------------------

// Lies at the start of the buffer it manages: it is the first member of every
// part head, so the first request (always the part head) takes 56 bytes less.
// Offsets count from the buffer start.
struct GenShmMat {
    void*      mBuffAddr;       // as the initialising process saw it
    xsize_t    mBuffSize;
    xptrdiff_t mOffset;         // always 56
    xsize_t    mTotSize;        // size rounded up to 8, less 56
    xsize_t    mFreeSize;
    xptrdiff_t mCurOffset;      // next byte to hand out
    Boolean    mIsFirstNextPtr; // uTrue until the first request
    xui32      mPad;

    Boolean mInit(void* buff, xsize_t size);
    // Never hands out a byte at or beyond mBuffSize, even when the size was
    // not a multiple of 8.
    void* mNextPtr(void* buff, xsize_t dataSize);
    void  mClean(void* buff);
    static xsize_t mChkAlign(xsize_t size) { return (size + 7) & ~static_cast<xsize_t>(7); }
};
static_assert(sizeof(GenShmMat) == 56, "GenShmMat is a shared format");
static_assert(offsetof(GenShmMat, mBuffAddr) == 0);
static_assert(offsetof(GenShmMat, mBuffSize) == 8);
static_assert(offsetof(GenShmMat, mOffset) == 16);
static_assert(offsetof(GenShmMat, mTotSize) == 24);
static_assert(offsetof(GenShmMat, mFreeSize) == 32);
static_assert(offsetof(GenShmMat, mCurOffset) == 40);
static_assert(offsetof(GenShmMat, mIsFirstNextPtr) == 48);

// --- Locks ------------------------------------------------------------------

// Robust process-shared mutex placed in a segment: a holder that dies does
// not block the node. The next lock succeeds and says so through
// pIsRecovered, so that the caller can mark what the dead holder guarded for
// rebuild.
struct GenMutex {
    pthread_mutex_t mMutex;
    Boolean         mIsValid; // set by the table that initialised it
    xui32           mPad;

    Boolean mInit();
    Boolean mLock(Boolean* pIsRecovered = nullptr);
    Boolean mTryLock(Boolean* pIsRecovered = nullptr);
    Boolean mUnlock();
    int     mDestroy();
};
static_assert(sizeof(pthread_mutex_t) == 40);

// The same set-up and recovery for a bare mutex that lives in a record of
// its own layout. genShmMutexInit: process-shared and robust, default type
// otherwise; the POSIX result. genShmMutexTaken: the result of a lock or
// trylock; a dead holder's lock is made consistent and counts as taken (0,
// *pIsRecovered uTrue); any other result is handed back unchanged.
int genShmMutexInit(pthread_mutex_t* mtx);
int genShmMutexTaken(pthread_mutex_t* mtx, int rc, Boolean* pIsRecovered = nullptr);
static_assert(sizeof(GenMutex) == 48, "GenMutex is a shared format");
static_assert(offsetof(GenMutex, mMutex) == 0);
static_assert(offsetof(GenMutex, mIsValid) == 40);

// Handle of a three-semaphore set made by another process (see USysV.h);
// never creates or removes one. The owning table fills the fields from mOpen.
// Results: -1 on failure, with the text in errorData.
struct GenSem {
    key_t   mKey;
    xi32    mId;
    Boolean mIsValid;

    // Set id; key 0 and -1 give -1 without a text.
    xi32 mOpen(key_t key);
    xi32 mClose(xi32 id);
    xi32 mLock(xi32 id);
    xi32 mUnlock(xi32 id);
};
static_assert(sizeof(GenSem) == 12, "GenSem is a shared format");
static_assert(offsetof(GenSem, mKey) == 0);
static_assert(offsetof(GenSem, mId) == 4);
static_assert(offsetof(GenSem, mIsValid) == 8);

// --- Change records ---------------------------------------------------------

enum GenShmOp : xui32 {
    genShmOp_Set    = 1, // row added
    genShmOp_Reset  = 2, // row freed
    genShmOp_Update = 3, // row changed
    genShmOp_Clean  = 4, // whole part emptied
};

enum GenShmType : xui32 {
    genShmType_UId   = 1,
    genShmType_Hash  = 2,
    genShmType_Array = 3,
    genShmType_Tree  = 4,
};

enum GenShmChgRbld : xi32 {
    GenShmChgRbldCopy      = 0,
    GenShmChgRbldDel       = 1,
    GenShmChgRbldDelAllObj = 2,
};

struct GenShmChgInfo {
    xui32     mTblId;
    xui32     mClustId;
    GenShmOp  mOp;
    xui32     mIndex; // row index inside the part, from 0
};
static_assert(sizeof(GenShmChgInfo) == 16, "GenShmChgInfo is a shared format");
static_assert(offsetof(GenShmChgInfo, mTblId) == 0);
static_assert(offsetof(GenShmChgInfo, mClustId) == 4);
static_assert(offsetof(GenShmChgInfo, mOp) == 8);
static_assert(offsetof(GenShmChgInfo, mIndex) == 12);

// (sync user pointer, GenShmChgInfo*); the result is not looked at.
typedef Boolean (*GenShmChgdNotifyFn)(void* syncUserPtr, void* chgInfo);
// (replication entity, segment key, segment size, table offset in it).
typedef Boolean (*GenShmAddTblFn)(void* gssEntity, key_t shmKey, xsize_t shmSize,
                                  xptrdiff_t tblOffset);

// The indented printers below write at most buffLen bytes, return the length
// written, and on overflow return 0 leaving a text in errorData only when it
// is empty (callers clear it first).
struct GenShmChgdValRbld {
    xi32          mIdx;
    GenShmChgRbld mTag;

    int mPrint(xc8* buff, int buffLen, int indent);
};

constexpr int GEN_SHM_CHGD_RBLD_MAX = 256;

struct GenShmChgInfoRbldVC {
    xi32              mTblId;
    xui32             mVClusterId;
    xi32              mChgdNum; // entries of mChgdInfo in use
    GenShmChgdValRbld mChgdInfo[GEN_SHM_CHGD_RBLD_MAX];

    int mPrint(xc8* buff, int buffLen, int indent);
};

struct GenBaseObj {
    xc8      baseChar[1024];
    xc8*     basePtr;
    int      baseInt;
    unsigned priority;

    int mPrint(xc8* buff, int buffLen, int indent);
};

// --- Heads of the shared table families ----------------------------------
// Only their printers live here; the families lay them out.

struct VClusterInfo {
    xui32      mVClusterId; // 0: slot free
    xui32      mPad;
    xsize_t    mSize;
    xptrdiff_t mOffset;     // of the part from the table start
};
static_assert(sizeof(VClusterInfo) == 24, "VClusterInfo is a shared format");
static_assert(offsetof(VClusterInfo, mSize) == 8);
static_assert(offsetof(VClusterInfo, mOffset) == 16);

struct GenShmUId2Head {
    GenShmMat  mShmMat;
    GenMutex   mMutex;
    GenSem     mSem;
    xui32      mTblId;
    xui32      mClustId;
    xui32      mMaxEleNum;
    xi32       mMinEleIndex;
    xi32       mMaxEleIndex;
    xui32      mHoldNum;
    xui32      mLastEle;
    xptrdiff_t mArrayOffset;
    xui32      mObjSize;
    xui32      mEntrySize;
    Boolean    mNeedRebuild;
    xui32      mPad;
};
static_assert(sizeof(GenShmUId2Head) == 168, "GenShmUId2Head is a shared format");
static_assert(offsetof(GenShmUId2Head, mMutex) == 56);
static_assert(offsetof(GenShmUId2Head, mSem) == 104);
static_assert(offsetof(GenShmUId2Head, mTblId) == 116);
static_assert(offsetof(GenShmUId2Head, mLastEle) == 140);
static_assert(offsetof(GenShmUId2Head, mArrayOffset) == 144);
static_assert(offsetof(GenShmUId2Head, mObjSize) == 152);
static_assert(offsetof(GenShmUId2Head, mNeedRebuild) == 160);

struct GenShmHash2Head {
    GenShmMat          mShmMat;
    GenMutex           mMutex;
    GenSem             mSem;
    xui32              mTblId;
    xui32              mClustId;
    xui32              mMaxEleNum;
    xui32              mKeyLen;
    GenKeyMethodChoice mMethodChoice;
    xptrdiff_t         mBucketOffset;
    xui32              mMaxBucketNum;
    xui32              mMaxEntPerBucket;
    xui32              mHoldNum;
    xi32               mLastUsedKey;
    xptrdiff_t         mEntryOffset;
    xui32              mObjSize;
    xui32              mEntrySize;
    Boolean            mNeedRebuild;
    xui32              mPad;
};
static_assert(sizeof(GenShmHash2Head) == 184, "GenShmHash2Head is a shared format");
static_assert(offsetof(GenShmHash2Head, mTblId) == 116);
static_assert(offsetof(GenShmHash2Head, mMethodChoice) == 132);
static_assert(offsetof(GenShmHash2Head, mBucketOffset) == 136);
static_assert(offsetof(GenShmHash2Head, mLastUsedKey) == 156);
static_assert(offsetof(GenShmHash2Head, mEntryOffset) == 160);
static_assert(offsetof(GenShmHash2Head, mNeedRebuild) == 176);

// How a shared table is opened and reports its changes (process-local).
struct GenShmSyncInfo {
    Boolean            mIsCreated;   // this process created the segment
    xui32              mMaxRetryCnt; // polls while waiting for the creator
    void*              mShmPtr;
    key_t              mShmKey;
    xsize_t            mShmSize;
    xui32              mClustCnt;
    xui32*             mClustIds;
    xptrdiff_t         mTblOffset;
    void*              mGssEntity;
    xui32              mTblId;
    xui32              mTuMax;       // rows per part
    xsize_t            mTblSize;
    xui32              mHashKeyLen;
    GenKeyMethodChoice mHashKeyMetChoice;
    xui32              mHashNumBucket;
    xui32              mHashMaxEperB;
    GenShmChgdNotifyFn mShmChgNtfyFn;
    GenShmAddTblFn     mShmAddTblFn;
    void*              mUserArg;
};

// Formats a segment as a flat buffer with no pointer slots.
Boolean genShmInit(void* segment, xsize_t size);

// Printers: static buffers, overwritten by the next call of the same one.
const xc8* genShmOp2Str(GenShmOp op);
const xc8* genShmType2Str(GenShmType type);
const xc8* genShmChgInfo2Str(const GenShmChgInfo* info);
const xc8* genShmVClusterInfo2Str(const VClusterInfo* info);
// Into buff (at least 512 bytes), or a static buffer when it is null.
const xc8* GenShmUId2Head2Str(const GenShmUId2Head* head, xc8* buff);
const xc8* GenShmHash2Head2Str(const GenShmHash2Head* head, xc8* buff);
