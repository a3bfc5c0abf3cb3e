// Sensors of the event world, their registration requests and the slot
// tables that hold them. A registered sensor lives inside its table slot;
// the slot's address is the handle given to the registrant and to every
// handler call.
#pragma once

#include <sys/time.h>

#include "BASE/Bk/BkType.h"
#include "BASE/Gen/GenArray.h"

class BkWorld;
class BkSensorTimer;
class BkSensorRdFd;
class BkSensorWrFd;
class BkSensorSig;
class BkSensorStFd;
class BkSensorRW;

typedef void (*BkSensorHandleTimer)(BkWorld* world, BkSensorTimer* sensor);
typedef void (*BkSensorHandleRdFd)(BkWorld* world, BkSensorRdFd* sensor);
typedef void (*BkSensorHandleCleanRdFd)(BkWorld* world, BkSensorRdFd* sensor);
typedef void (*BkSensorHandleWrFd)(BkWorld* world, BkSensorWrFd* sensor);
typedef void (*BkSensorHandleCleanWrFd)(BkWorld* world, BkSensorWrFd* sensor);
// A signal sensor's handler runs inside the signal handler: it may only do
// what is safe there (set a flag, write to a pipe).
typedef void (*BkSensorHandleSig)(BkWorld* world, BkSensorSig* sensor);
typedef void (*BkSensorHandleStFd)(BkWorld* world, BkSensorStFd* sensor);

constexpr xui32 BK_SENSOR_NO_ID = 0xFFFFFFFF;

// Plain data: the tables copy sensors byte by byte. The default values are
// what a slot that was never set holds.
class BkSensorTimer {
public:
    BkWorld*            mWorld;
    xui32               mId;
    BkSensorHandleTimer mHandleTimer;
    xui32               mInitial;        // ms to the first expiry
    xui32               mReload;         // period in ms
    xui32               mRepeatNum;      // 0 = endless
    xui32               mRemainNum;
    void*               mUserPtr;
    timeval             mReloadTimeVal;
    timeval             mNextTo;         // next expiry, wall clock
    xuc8                mIsAdjust;       // 1 after the clock-back guard restarted it
    xuc8                mEnabled;
    xui32               mMinGuardTime;   // ms late beyond which it restarts from now
    timeval             mGuardTimeVal;   // time left beyond this means the clock went back
    xui32               mGuardNum;
    // Changes on every register and unregister of the slot, so a pass can
    // tell whether a handler replaced the timer it was called for.
    xui32               mGen;

    BkSensorTimer();

    Boolean mEnable();
    Boolean mDisable();
    Boolean mChangeReload(xui32 reload);
};

class BkSensorRdFd {
public:
    BkWorld*                mWorld;
    xui32                   mId;
    BkSensorHandleRdFd      mHandleRdFd;
    BkSensorHandleCleanRdFd mHandleCleanRdFd;
    xi32                    mFd;
    xuc8                    mPri;
    xuc8                    mEnabled;
    void*                   mUserPtr;
    BkSensorRW*             mSensorRW;
    // The owner holds input it already read (bkSensorRdFdSetHeld): the
    // world serves the sensor in every pass until it lets go, readable or
    // not.
    xuc8                    mHeld;
    xui32                   mServedPass;    // the pass that last called it

    BkSensorRdFd();

    Boolean mEnable();
    Boolean mDisable();
};

class BkSensorWrFd {
public:
    BkWorld*                mWorld;
    xui32                   mId;
    BkSensorHandleWrFd      mHandleWrFd;
    BkSensorHandleCleanWrFd mHandleCleanWrFd;
    xi32                    mFd;
    xi32                    mEnableIdx;     // entry in the enable list, -1 when none
    xuc8                    mPri;
    xuc8                    mEnabled;
    void*                   mUserPtr;
    BkSensorRW*             mSensorRW;

    BkSensorWrFd();

    Boolean mEnable();
    Boolean mDisable();
};

// Registered with the main world only; its handler is called from within
// the signal handler of its signal (see BkSensorHandleSig).
class BkSensorSig {
public:
    xui32             mId = 0;
    BkSensorHandleSig mHandleSig = nullptr;
    xuc8              mSignal = 0;
    void*             mUserPtr = nullptr;
};

// A status sensor: read readiness of a select world's descriptor (0 to
// 1023), waited for only while it sits in the enabled table of its
// priority. It keeps its slot index when it is exchanged between the
// enabled and the disabled table, but each exchange gives a new handle.
class BkSensorStFd {
public:
    BkWorld*           mWorld;
    xui32              mId;
    BkSensorHandleStFd mHandleStFd;
    xi32               mFd;
    xuc8               mPri;
    xuc8               mEnabled;       // counts when the status request is rebuilt
    Boolean            mIsEnable;      // sits in the enabled table
    void*              mUserPtr;

    BkSensorStFd();
    BkSensorStFd(BkWorld* pWorld, BkSensorHandleStFd handleStFd, xi32 fd, xuc8 pri, void* userPtr);

    Boolean mEnable();
    Boolean mDisable();
};

// The read and the write sensor of one descriptor of a poll or epoll world.
class BkSensorRW {
public:
    BkSensorRdFd* mSensorRd = nullptr;
    BkSensorWrFd* mSensorWr = nullptr;
};

struct BkSensorTimerOpt {
    BkSensorHandleTimer mHandleTimer;
    xui32               mInitial;
    xui32               mReload;
    void*               mUserPtr;
    xui32               mRepeatNum;
    xui32               mMinGuardTime;
    xui32               mGuardNum;      // not read by registration
};

struct BkSensorRdFdOpt {
    BkSensorHandleRdFd      mHandleRdFd;
    xi32                    mFd;
    xuc8                    mPri;
    void*                   mUserPtr;
    BkSensorHandleCleanRdFd mHandleCleanRdFd;
};

struct BkSensorWrFdOpt {
    BkSensorHandleWrFd      mHandleWrFd;
    xi32                    mFd;
    xuc8                    mPri;
    void*                   mUserPtr;
    BkSensorHandleCleanWrFd mHandleCleanWrFd;
};

struct BkSensorSigOpt {
    BkSensorHandleSig mHandleSig;
    xuc8              mSig;
    void*             mUserPtr;
};

struct BkSensorStFdOpt {
    BkSensorHandleStFd mHandleStFd;
    xi32               mFd;
    xuc8               mPri;
    void*              mUserPtr;
};

BkRtn bkSensorTimerOptSetDefault(BkSensorTimerOpt* opt);
BkRtn bkSensorSigOptSetDefault(BkSensorSigOpt* opt);
BkRtn bkSensorStFdOptSetDefault(BkSensorStFdOpt* opt);
BkRtn bkSensorRdFdOptSetDefault(BkSensorRdFdOpt* opt);
BkRtn bkSensorWrFdOptSetDefault(BkSensorWrFdOpt* opt);

using BkSensorTimerArray     = GenArray<BkSensorTimer>;
using BkSensorTimerArrayEle  = GenArrayEle<BkSensorTimer>;
using BkSensorSigArray       = GenArray<BkSensorSig>;
using BkSensorSigArrayEle    = GenArrayEle<BkSensorSig>;
using BkSensorRdFdArray      = GenArray<BkSensorRdFd>;
using BkSensorRdFdArrayEle   = GenArrayEle<BkSensorRdFd>;
using BkSensorWrFdArray      = GenArray<BkSensorWrFd>;
using BkSensorWrFdArrayEle   = GenArrayEle<BkSensorWrFd>;
// Per priority, the slot numbers of the enabled write sensors.
using BkSensorEnableArray    = GenArray<xui32>;
using BkSensorEnableArrayEle = GenArrayEle<xui32>;
using BkSensorStFdArray      = GenArray<BkSensorStFd>;
using BkSensorStFdArrayEle   = GenArrayEle<BkSensorStFd>;
// Indexed by descriptor (poll and epoll worlds).
using BkSensorRWArray        = GenArray<BkSensorRW>;
using BkSensorRWArrayEle     = GenArrayEle<BkSensorRW>;
