// Tick-unit periodic timers: durations in whole units (1 ms to one minute)
// on one world timer sensor per service. All timers of one tick value share
// one payload queue whose delta list counts down only its head, so a sensor
// period costs one step per tick value, not one per timer. Everything runs
// on the world's thread.
#pragma once

#include <cstddef>

#include "BASE/Bk/BkSensor.h"
#include "BASE/Bk/BkType.h"
#include "BASE/Gen/GenArray.h"
#include "BASE/Gen/GenPool.h"
#include "BASE/Gen/GenUId.h"

class BkWorld;
class BkPTmEntity;
class BkPTmEle;

enum BkPTmUnit : xui32 {
    BkPTmUnit10MSEC  = 0,
    BkPTmUnit50MSEC  = 1,
    BkPTmUnit100MSEC = 2,
    BkPTmUnitSEC     = 3,
    BkPTmUnitMIN     = 4,
    BkPTmUnit1MSEC   = 5,
};

enum BkPTmCmd : xui32 {
    BkPTmCmdChangeUnit  = 0,
    BkPTmCmdCreateTick  = 1,
    BkPTmCmdDestroyTick = 2,
    BkPTmCmdGetUnit     = 3,
};

constexpr xui32 BK_PTM_MAX_ARG = 1088;
constexpr xui32 BK_PTM_DATA_HEAD_LEN = 44;
// The element table does not grow: tick values run from 1 to 7199.
constexpr xui32 BK_PTM_MAX_TICK_NUM = 7200;

// The record a handler gets. It and the argument copy it points to are one
// static record of the process, overwritten by the next expiry of any
// service: copy what is needed after the handler returns.
struct BkPTm {
    BkPTmEle* mEle;
    xui32     mTmID;
    xi32      mRemainRpt;   // runs after this one; -1 endless
    void*     mUserPtr;
    void*     mArg;
    xui16     mArgSize;
};

// uTrue asks for the next run while runs remain; uFalse ends the timer.
typedef Boolean (*BkPTmHandle)(BkPTm* tm);

// A queued timer. Copied byte for byte into and out of its queue; only the
// fixed part and mArgSize argument bytes travel.
class BkPTmData {
public:
    BkPTmEntity* mEntity;
    BkPTmEle*    mEle;
    xui32        mUId;
    xi32         mRemainRpt;
    BkPTmHandle  mPTmHandle;
    void*        mUserPtr;
    xui32        mArgSize;
    xc8          mArg[BK_PTM_MAX_ARG];

    xui16 mGetPTmDataLen() const { return (xui16)(mArgSize + BK_PTM_DATA_HEAD_LEN); }
};
static_assert(offsetof(BkPTmData, mArg) == BK_PTM_DATA_HEAD_LEN,
              "the argument follows the 44-byte fixed part");

xui16 bkPTmDataLen(xui32 argSize);

// Id-table base record: the tick value and the id of the payload now
// queued for the timer.
class BkPTmID {
public:
    xi32 mTick = 0;
    xi32 mId = 0;
};

using BkPTmUID = GenUId<BkPTmID>;
using BkPTmUIDEntry = GenUIdEntry<BkPTmID>;
using BkPTmTickArray = GenArray<xui32>;
using BkPTmTickArrayEle = GenArrayEle<xui32>;
using BkPTmElePtrArray = GenArray<BkPTmEle*>;
using BkPTmElePtrArrayEle = GenArrayEle<BkPTmEle*>;

// One tick value: its queue has the tick's duration in sensor periods as
// time to live.
class BkPTmEle {
public:
    BkPTmEntity* mEntity = nullptr;
    Boolean      mIsActive = uFalse;
    xui32        mGivenTick = 0;
    xui32        mTickArrayIdx = 0;
    xui32        mUnitLoop = 0;
    GenPool*     mPool = nullptr;
    Boolean      mIsValid = uFalse;
    // Whether the newest queued timer waits one step more than its count
    // (set out of phase with the sensor), and the tick pass that last
    // stepped this queue.
    xuc8         mLastExtra = 0;
    xui32        mSteppedPass = 0;

    ~BkPTmEle();
};

struct BkPTmCreateTickPara {
    xui32 mTick;
    xui32 mPerTmNum;
    xui32 mPerTmArgSize;
    xi32  mPerGrowNum;
};

union BkPTmCtrlPara {
    BkPTmUnit           mUnit;
    BkPTmCreateTickPara mCrtTickPara;
    xui32               mDstTickPara;
};

struct BkPTmCtrl {
    BkPTmCmd      mCmd;
    BkPTmCtrlPara mPara;
};

class BkPTmEntity {
public:
    BkWorld*          mWorld = nullptr;
    BkPTmUnit         mUnit = BkPTmUnitSEC;
    xui32             mResolution = 0;
    xui32             mPerTmNum = 0;
    xi32              mTotalGrowNum = 0;
    xi32              mPerGrowLen = 0;
    xi32              mPerGrowNum = 0;
    xui32             mUnitMultiple = 0;
    xui32             mTmPoolLen = 0;
    BkPTmUID*         mTmUID = nullptr;
    BkPTmTickArray*   mTickArray = nullptr;
    BkPTmElePtrArray* mElePtrArray = nullptr;
    BkPTmData*        mTmData = nullptr;
    BkSensorTimer*    mSensorTimer = nullptr;
    Boolean           mIsValid = uFalse;

    // Guards of the tick pass: the queue being stepped is never freed under
    // it, and a close asked for by a handler waits for the pass to end.
    Boolean           mInTickPass = uFalse;
    Boolean           mClosePending = uFalse;
    BkPTmEle*         mSteppingEle = nullptr;
    xui32             mRunningUId = 0;   // timer whose handler is running
    xui32             mPassNo = 0;       // tick passes run

    BkPTmEntity(BkWorld* world, BkPTmUnit unit, xui32 totalTmNum, xui32 perTmNum,
                xui32 perTmArgSize, xi32 totalGrowNum, xi32 perGrowNum, xi32 resolution);
    ~BkPTmEntity();
    BkPTmEntity(const BkPTmEntity&) = delete;
    BkPTmEntity& operator=(const BkPTmEntity&) = delete;

    Boolean mChangeUnit(BkPTmUnit unit);
    Boolean mCreateTick(BkPTmCreateTickPara* para);
    Boolean mDestroyTick(xui32 tick);
};

// The unit's text: "10MSEC", "50MSEC", "100MSEC", "SEC", "MIN", "1MSEC", or
// "invalid unit=%d" in one static buffer.
const xc8* bkPTmUnit2Str(BkPTmUnit unit);

// resolution in ms, 0 for the unit's default; totalTmNum 0 means 1024,
// perTmNum 0 the total; a negative growth means the matching count.
BkPTmEntity* bkPTmOpen(BkWorld* world, BkPTmUnit unit, xui32 totalTmNum, xui32 perTmNum,
                       xui32 perTmArgSize, xi32 totalGrowNum, xi32 perGrowNum, xi32 resolution);
// No handler is called for the timers dropped. From inside a handler of the
// same service the close takes effect when the tick pass ends.
void bkPTmClose(BkPTmEntity* entity);
// tick 1 to 7199 units; repeatNum 0 endless; argSize at most 940 in
// practice (the queue's payload limit). bkPTm: the calling handler's record
// or null. The timer id, 0 on failure.
xui32 bkPTmSet(BkPTmEntity* entity, xui32 tick, xui32 repeatNum, void* userPtr, void* arg,
               xui16 argSize, BkPTmHandle pTmHandle, BkPTm* bkPTm);
// bkPTm: the calling handler's record, whose timer then ends after it.
Boolean bkPTmCancel(BkPTmEntity* entity, xui32 uid, BkPTm* bkPTm);
Boolean bkPTmControl(BkPTmEntity* entity, BkPTmCtrl* ctrl);
