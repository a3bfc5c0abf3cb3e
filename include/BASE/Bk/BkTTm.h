// Timing-wheel timers: one entity per world with a node pool and wheels at
// 1, 2, 5, 10 ms and a cascaded 100 ms chain. Every operation and callback
// runs on the loop's thread.
#pragma once

#include <ctime>
#include <sys/time.h>

#include "BASE/Bk/BkSensor.h"
#include "BASE/Bk/BkType.h"

class BkWorld;
class BkTTmEntity;
class BkTTmFreeList;
class BkTTmMemPool;
class BkTTmTimingWheel;

typedef xi64 BkTTmMsec64;   // periods and wheel ticks, ms
typedef xi64 BkTTmClkHR;    // a clock reading, ns

enum BkTTmResolution : xi32 {
    TTM_1Msec   = 1,
    TTM_2Msec   = 2,
    TTM_5Msec   = 5,
    TTM_10Msec  = 10,
    TTM_100Msec = 100,
};

// The view of a timer handed to its callback (built for that call only) and
// filled by bkTTmGetUserTTm.
class BkTTm {
public:
    xui32       mTmID;
    BkTTmMsec64 mGivenTimeMsec;   // period rounded up to the wheel's tick
    xi32        mRemainRpt;       // runs left including this one; 0 endless
    void*       mUserPtr;
    void*       mArg;             // the timer's own copy; valid while pending or running
    xui16       mArgSize;
    BkWorld*    mWorld;
};

// Returning exactly uTrue asks for another period while runs remain.
typedef Boolean (*BkTTmHandle)(BkTTm* tm);

struct BkTTmInfo {
    BkTTmMsec64     mTimeMsec;    // > 0
    xui32           mRepeatNum;   // 0 endless, 1 one-shot
    void*           mUserPtr;
    void*           mArg;         // copied into the timer; null: none
    xui16           mArgSize;     // at most 4096
    BkTTmHandle     mTTmHandle;
    BkTTmResolution mRes;
    xui16           mChunkSize;   // size-class hint; 0 none
};

// 24-bit node index and 8-bit magic (1..255, never 0).
union BkTTmTmID {
    xui32 mID;
    struct {
        xui32 mMagic : 8;
        xui32 mIndex : 24;
    };

    void mUpdateMagic() { mMagic = mMagic == 255 ? 1 : mMagic + 1; }
};
static_assert(sizeof(BkTTmTmID) == 4, "a timer id is 32 bits");

// One timer; a node of class i carries 16 x (i + 1) bytes of argument room
// behind the record.
class BkTTmNode {
public:
    BkTTmMsec64       mGivenTimeMsec;
    BkTTmMsec64       mExpireTick;
    BkTTmTimingWheel* mWheel;          // slot holding it, null when in none
    BkTTmFreeList*    mFreeList;       // its size class, for good
    BkTTmTmID         mTmID;
    xi32              mRemainRpt;
    BkTTmNode*        mPrev;
    BkTTmNode*        mNext;           // free: the class's stack
    BkTTmHandle       mTTmHandle;
    xui32             mArgSize;
    xc8               mIsCallbacking;
    xc8               mIsDeletePending;
    xc8               mIsInUse;        // taken from the pool: its id resolves
    void*             mUserPtr;
    xc8               mArg[4];

    void mInit(BkTTmTmID tmid, BkTTmFreeList* freeList);
};

// One size class.
class BkTTmFreeList {
public:
    BkTTmMemPool* mPool;
    xui32         mMaxArgSize;
    xui32         mNodeSize;
    xui32         mGrowPercent;
    BkTTmNode*    mFreeList;
    xui32         mFreeCnt;
    xui32         mAllocatedNodeCnt;
    xui32         mGrowCnt;

    Boolean    mInit(BkTTmMemPool* pool, xui32 maxArgSize, xui32 growPercent);
    BkTTmNode* mAlloc();
    BkTTmNode* mDeleteFromList();
    Boolean    mFree(BkTTmNode* node);
    Boolean    mInsertToList(BkTTmNode* node);
    // growCount 0: the growth rule (allocated x percent / 100 + 1).
    Boolean    mGrow(xui32 growCount);
    void       mPrint(unsigned int lev, const char* pFile, const int line, xui32 idx);
};

constexpr xui32 BK_TTM_ID_TABLES      = 256;
constexpr xui32 BK_TTM_ID_TABLE_SIZE  = 65536;
constexpr xui32 BK_TTM_MAX_INDEX_NUM  = BK_TTM_ID_TABLES * BK_TTM_ID_TABLE_SIZE;

// Id to node in two array reads.
class BkTTmIdList {
public:
    BkTTmNode** mIdList[BK_TTM_ID_TABLES];
    xui32       mIdCnt;      // nodes indexed; the next index

    // index << 8 | 1, or 0 when the table cannot grow or is full.
    xui32      mGetNewBkTTmTmID(BkTTmNode* node);
    // The node of a pending or running timer, or null.
    BkTTmNode* mGetBkTTmData(BkTTmTmID tmid);
};

class BkTTmMemPool {
public:
    xui32          mMaxArgSize;
    BkTTmFreeList* mList;
    xui32          mNodeCnt;    // classes
    BkTTmIdList    mIdList;

    BkTTmMemPool(xui32 maxArgSize, xui32 growPercent);
    ~BkTTmMemPool();
    BkTTmMemPool(const BkTTmMemPool&) = delete;
    BkTTmMemPool& operator=(const BkTTmMemPool&) = delete;

    BkTTmNode* mAlloc(xui32 argSize);
    Boolean    mFree(BkTTmNode* node);
    Boolean    mGrow(xui32 argSize, xui32 growCount);
    void       mPrint(unsigned int lev, const char* pFile, const int line, xui32 detail);

    // Blocks kept only to be released with the pool.
    Boolean mKeepBlock(void* block);

private:
    void** mBlocks;
    xui32  mBlockCnt;
    xui32  mBlockCap;
};

// One slot: a circular list whose head is the newest node.
class BkTTmTimingWheel {
public:
    BkTTmEntity* mEntity;
    BkTTmNode*   mList;
    xui32        mNodeCnt;

    void       mInit(BkTTmEntity* entity);
    void       mInsert(BkTTmNode* node);
    void       mDelete(BkTTmNode* node);
    // The oldest node, or null.
    BkTTmNode* mDeleteFirst();
};

// One wheel.
class BkTTmEntity {
public:
    BkWorld*          mWorld;
    xui32             mTickMsec;
    xi32              mGrowPercent;
    BkTTmTimingWheel* mTickArray;
    xui32             mTickArrayCnt;
    BkTTmMsec64       mCurrentTick;       // time of the next slot to run
    xui32             mCurrentTickIdx;
    Boolean           mIsValid;
    BkSensorTimer*    mSensorTimer;       // root only
    BkTTmEntity*      mCascadeRoot;
    BkTTmEntity*      mCascadeParent;     // finer
    BkTTmEntity*      mCascadeChild;      // coarser
    BkTTmMemPool*     mMemPool;

    BkTTmEntity();
    ~BkTTmEntity();
    BkTTmEntity(const BkTTmEntity&) = delete;
    BkTTmEntity& operator=(const BkTTmEntity&) = delete;

    Boolean    mInit(xui32 tickMsec, BkTTmMsec64 maxTimeMsec, BkTTmEntity* finer);
    // The new timer's id, or 0.
    xui32      mSet(BkTTmMsec64 timeMsec, xui32 repeatNum, void* userPtr, void* arg, xui16 argSize,
                    BkTTmHandle handle, xui16 chunkSize);
    xui32      mInsert(BkTTmNode* node);
    void       mUnitTickHandle();
    Boolean    mCancel(BkTTmMemPool* pool, xui32 tmId);
    BkTTmNode* mGetNode(BkTTmMemPool* pool, xui32 tmId);
    void       mPrint(unsigned int lev, const char* pFile, const int line, xui32 detail);
};

// The timers of one world.
class BkMTmEntity {
public:
    BkTTmMemPool* mMemPool;
    BkTTmEntity*  mTTmEnt1Msec;
    BkTTmEntity*  mTTmEnt2Msec;
    BkTTmEntity*  mTTmEnt5Msec;
    BkTTmEntity*  mTTmEnt10Msec;
    BkTTmEntity*  mTTmEnt100Msec;
    BkTTmEntity*  mTTmEnt100Msec1;
    BkTTmEntity*  mTTmEnt100Msec2;

    BkMTmEntity();
    ~BkMTmEntity();
    BkMTmEntity(const BkMTmEntity&) = delete;
    BkMTmEntity& operator=(const BkMTmEntity&) = delete;
};

// The main world: fixed by the first bkTTmInit, null until then.
extern BkWorld* g_BkTTmWorld;
// The last clock reading, ns.
extern BkTTmClkHR g_CacheHighResClk;

// The world's entity, made on first demand.
BkRtn bkWorldGetMTmEntity(BkWorld* world, BkMTmEntity** ppEntity);
// Releases a world's entity when the world goes; the main world is unset
// when it is that world.
void  bkMTmEntityDestroy(BkWorld* world);

BkRtn bkTTmInit(BkWorld* world, BkTTmResolution res);
BkRtn bkMTmInit(BkWorld* world, BkTTmResolution res);

// The id is written through tmId: 0 when the timer was refused.
BkRtn bkTTmSet(BkTTmInfo info, xui32* tmId);
BkRtn bkTTmSet(BkTTmMsec64 timeMsec, xui32 repeatNum, BkTTmHandle handle, void* userPtr,
               xui32* tmId, void* arg, xui16 argSize, BkTTmResolution res, xui16 chunkSize);
BkRtn bkMTmSet(BkWorld* world, BkTTmInfo info, xui32* tmId);
BkRtn bkMTmSet(BkWorld* world, BkTTmMsec64 timeMsec, xui32 repeatNum, BkTTmHandle handle,
               void* userPtr, xui32* tmId, void* arg, xui16 argSize, BkTTmResolution res,
               xui16 chunkSize);

// Success also for ids that have ended, are stale or unknown. A running
// timer's own cancel takes effect when its callback returns.
BkRtn bkTTmCancel(xui32 tmID);
BkRtn bkMTmCancel(BkWorld* world, xui32 tmID);

BkRtn bkTTmGetUserTTm(xui32 tmID, BkTTm* pTTm);
BkRtn bkMTmGetUserTTm(BkWorld* world, xui32 tmID, BkTTm* pTTm);

// Made at start: its lines are start-up rows, written whole.
BkRtn bkTTmPreAllocNode(xui32 size, xui32 preAllocCnt);
BkRtn bkMTmPreAllocNode(BkWorld* world, xui32 size, xui32 preAllocCnt);

// The timer-sensor callback of a root wheel: one slot per call.
void bkTTmUnitTickHandle(BkWorld* world, BkSensorTimer* sensor);

// The service clock: CLOCK_MONOTONIC, or CLOCK_REALTIME for good once the
// system refuses the former with EINVAL.
int        bkTTmGetMonotonicLinux(timespec* tp);
xi32       bkTTmGetHighResClk(timeval* tv, Boolean useCache);
BkTTmClkHR bkTTmGetHighResClk(Boolean useCache);

// Seam: the clock read. Null restores clock_gettime.
typedef int (*BkTTmClockFn)(clockid_t clkId, timespec* tp);
void bkTTmSetClockFn(BkTTmClockFn fn);
