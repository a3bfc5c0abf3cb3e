// The event world: creation, initialisation and the sensors.
#include "BASE/Bk/BkWorld.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BASE/Bk/BkSensorPoll.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "BkWorldInt.h"

using namespace bkw;

// Builds an event world, registers timer, read and write sensors in its tables, and tears it down
// again. bkWorldInit constructs a BkWorld, makes it the main world in g_World if there is none
// yet, and runs the initialiser for the chosen type; the caller gets the pointer once that has
// succeeded. The free functions check arguments and pass on to the sRegister, sUnregister, mEnable
// and mDisable methods, which keep a sensor's table slot in step with either the select state (fd
// sets, highest descriptor, rebuild flags) or the poll calls. Timers count from a cached eventTime
// rather than from the clock, and registration uses the main world's.
BkWorld* g_World = nullptr;

namespace {
// One clock for the whole process, not one per world. While it is null, clockNow falls back to
// gettimeofday.
BkWorldClockFn sClockFn = nullptr;
}

void bkw::clockNow(timeval* now)
{
    if (sClockFn != nullptr)
        sClockFn(now);
    else
        gettimeofday(now, nullptr);
}

// Null restores gettimeofday. Set the function before bkWorldInit if the first event time is to
// come from it, because init already reads the clock. Times cached in eventTime and mNextTo are
// not recomputed, so a switch while timers exist mixes two time bases.
void bkWorldSetClockFn(BkWorldClockFn fn)
{
    sClockFn = fn;
}

// ---------------------------------------------------------------------------
// Sensor defaults: what a slot that was never set holds.

BkSensorTimer::BkSensorTimer()
    : mWorld(nullptr), mId(BK_SENSOR_NO_ID), mHandleTimer(nullptr), mInitial(100), mReload(100),
      mRepeatNum(0), mRemainNum(0), mUserPtr(nullptr), mReloadTimeVal(msToTv(100)),
      mNextTo{0, 0}, mIsAdjust(0), mEnabled(1), mMinGuardTime(3000), mGuardTimeVal{0, 0},
      mGuardNum(3), mGen(0)
{
    // mWorld is still null here, so the base comes from the main world, or is zero when there is
    // none. sRegister overwrites both derived times once it has the caller's options.
    timeval base{0, 0};
    if (g_World != nullptr)
        base = g_World->eventTime;
    mNextTo = base + msToTv(mInitial);
    // The guard lies on top of the reload: 3000 + 100 gives 3100 ms, which as a timeval is 3 s and
    // 100000 us.
    mGuardTimeVal = msToTv(mMinGuardTime) + mReloadTimeVal;
}

// Descriptor 0 is a real one, so an unset slot holds -1. sRegister also starts from such an object
// on the stack before it fills in the options.
BkSensorRdFd::BkSensorRdFd()
    : mWorld(nullptr), mId(BK_SENSOR_NO_ID), mHandleRdFd(nullptr), mHandleCleanRdFd(nullptr),
      mFd(-1), mPri(1), mEnabled(1), mUserPtr(nullptr), mSensorRW(nullptr), mHeld(0),
      mServedPass(0)
{
}

// mEnableIdx is the sensor's entry in sWrFdEnableArray, with -1 for none. It has to start
// negative, since mEnable adds an entry only then and 0 is a usable index.
BkSensorWrFd::BkSensorWrFd()
    : mWorld(nullptr), mId(BK_SENSOR_NO_ID), mHandleWrFd(nullptr), mHandleCleanWrFd(nullptr),
      mFd(-1), mEnableIdx(-1), mPri(1), mEnabled(1), mUserPtr(nullptr), mSensorRW(nullptr)
{
}

// The numbers repeat those of the BkSensorTimer constructor, so a changed default belongs in both
// places.
BkRtn bkSensorTimerOptSetDefault(BkSensorTimerOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkSensorTimerOptSetDefault : null input");
        return bkRtn_BADARG;
    }
    opt->mHandleTimer = nullptr;
    opt->mInitial = 100;
    opt->mReload = 100;
    opt->mUserPtr = nullptr;
    opt->mRepeatNum = 0;
    opt->mMinGuardTime = 3000;
    opt->mGuardNum = 3;
    return bkRtn_SUCCESS;
}

// mFd is left at -1 for the caller to fill in; a select world refuses to register a sensor that
// still has it.
BkRtn bkSensorRdFdOptSetDefault(BkSensorRdFdOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkSensorRdFdOptSetDefault : null input");
        return bkRtn_BADARG;
    }
    opt->mHandleRdFd = nullptr;
    opt->mFd = -1;
    opt->mPri = 1;
    opt->mUserPtr = nullptr;
    opt->mHandleCleanRdFd = nullptr;
    return bkRtn_SUCCESS;
}

// mPri chooses one of the two write tables, so it may be 0 or 1; the default puts the sensor in
// the second.
BkRtn bkSensorWrFdOptSetDefault(BkSensorWrFdOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkSensorWrFdOptSetDefault : null input");
        return bkRtn_BADARG;
    }
    opt->mHandleWrFd = nullptr;
    opt->mFd = -1;
    opt->mPri = 1;
    opt->mUserPtr = nullptr;
    opt->mHandleCleanWrFd = nullptr;
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// The world.

BkWorld::BkWorld(int argc, char** argv)
{
    // Every field zero or null; fd_set and sigset_t included.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    // Assignments have to come after the memset, which would wipe them. For the same reason a
    // member that sets itself up in its own constructor would lose that state here.
    world = this;
    // Keeps the part after the last slash: "/usr/bin/app" gives "app", and a name without a slash
    // stays whole. With no argv[0] the name is empty rather than null.
    const char* name = "";
    if (argc >= 1 && argv != nullptr && argv[0] != nullptr) {
        name = argv[0];
        const char* slash = strrchr(name, '/');
        if (slash != nullptr)
            name = slash + 1;
    }
    // The world needs its own copy, as name points into argv or at a literal. strdup allocates
    // with malloc, hence free and not delete in the destructor.
    progName = strdup(name);
    mStackTrace = BkStackTrace::create(argc, argv);
    if (mStackTrace != nullptr) {
        ULOG(LOG_DEB0, MOD_LIBBK, "BkWorld", "bkStackTrace: stkTrc&=0x%08x stkTrc=0x%08x",
             hx(&mStackTrace), hx(mStackTrace));
        // Without a stack trace object mIsValid keeps the zero from the memset, and bkWorldInit
        // turns the world away.
        running = uFalse;
        mIsValid = uTrue;
    }
}

// Also runs for a world whose init stopped half way. The constructor zeroed the pointers, and
// deleting a null pointer does nothing, so tables that were not reached need no special case.
BkWorld::~BkWorld()
{
    // Comes first, while the world's tables still exist.
    bkMTmEntityDestroy(this);
    delete sTimerArray;
    for (int p = 0; p < 2; p++) {
        delete sRdFdArray[p];
        delete sWrFdArray[p];
        delete sWrFdEnableArray[p];
        // A plain array made with new[] in init, unlike the table objects around it, so it needs
        // delete[].
        delete[] sFd2RdArrayIdxArray[p];
    }
    delete sSigArray;
    for (int p = 0; p < 2; p++) {
        delete sStEnFdArray[p];
        delete sStDiFdArray[p];
    }
    delete sSensorDevPoll;
    delete sSensorPoll;
    delete mStackTrace;
    free(progName);
}

Boolean BkWorld::init(Boolean isUseSignalHandler, xui32 maxEleNum0, xui32 growNum0,
                      xui32 maxEleNum1, xui32 growNum1, xui32 dispatchNum,
                      Boolean isUseStFdHandler, Boolean isDisplaySelTime, xi32 maxPollFdVal)
{
    running = uTrue;

    sTimerArray = new (std::nothrow) BkSensorTimerArray(maxEleNum0, growNum0);
    sRdFdArray[0] = new (std::nothrow) BkSensorRdFdArray(maxEleNum0, growNum0);
    sRdFdArray[1] = new (std::nothrow) BkSensorRdFdArray(maxEleNum1, growNum1);
    // -1 means no descriptor yet. The zero left by the constructor would read as descriptor 0
    // being in use.
    sRdFdMaxFd = -1;
    FD_ZERO(&sRdFdBits);
    sRdFdRedoFds = uFalse;
    sWrFdArray[0] = new (std::nothrow) BkSensorWrFdArray(maxEleNum0, growNum0);
    sWrFdArray[1] = new (std::nothrow) BkSensorWrFdArray(maxEleNum1, growNum1);
    // Both enable lists take the priority-0 sizes.
    sWrFdEnableArray[0] = new (std::nothrow) BkSensorEnableArray(maxEleNum0, growNum0);
    sWrFdEnableArray[1] = new (std::nothrow) BkSensorEnableArray(maxEleNum0, growNum0);
    sWrFdMaxFd = -1;
    FD_ZERO(&sWrFdBits);
    sWrFdRedoFds = uFalse;
    sSigArray = new (std::nothrow) BkSensorSigArray(65, 10);

    // A table can fail in two ways: its own allocation returns null, or the object exists but
    // could not set itself up. On failure init just returns; what was already made is released by
    // the destructor when bkWorldInit drops the world.
    auto bad = [](auto* t) { return t == nullptr || t->mIsValid != uTrue; };
    if (bad(sTimerArray) || bad(sRdFdArray[0]) || bad(sRdFdArray[1]) || bad(sWrFdArray[0]) ||
        bad(sWrFdArray[1]) || bad(sWrFdEnableArray[0]) || bad(sWrFdEnableArray[1]) ||
        bad(sSigArray))
        return uFalse;

    // Restricted to the main world, so a second world does not set up signals again. The test
    // works because bkWorldInit assigns g_World before it calls init.
    if (isUseSignalHandler == uTrue && g_World == this)
        sSetUpSignals();

    sDispatchNum = dispatchNum;
    // Registering a timer adds its initial delay to eventTime, so this first reading must be in
    // place before then; otherwise the first expiry would be counted from zero.
    sReadClock();
    if (ULOG_ON(LOG_DEB3, MOD_LIBBK)) {
        xc8 t[40];
        bkUtilGetTimeStr(t, &eventTime, uFalse);
        ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "init eventTime(%s)", t);
    }

    // These four tables are optional. sIsUseStFd is set to uTrue after they have been checked, so
    // the flag implies that they are usable.
    if (isUseStFdHandler == uTrue) {
        sStEnFdArray[0] = new (std::nothrow) BkSensorStFdArray(maxEleNum0, growNum0);
        sStEnFdArray[1] = new (std::nothrow) BkSensorStFdArray(maxEleNum1, growNum1);
        sStDiFdArray[0] = new (std::nothrow) BkSensorStFdArray(maxEleNum0, growNum0);
        sStDiFdArray[1] = new (std::nothrow) BkSensorStFdArray(maxEleNum1, growNum1);
        if (bad(sStEnFdArray[0]) || bad(sStEnFdArray[1]) || bad(sStDiFdArray[0]) ||
            bad(sStDiFdArray[1]))
            return uFalse;
        sIsUseStFd = uTrue;
    } else {
        sIsUseStFd = uFalse;
    }
    sStEnFdRedoFds = uFalse;
    sIsDisplaySelTime = isDisplaySelTime;

    // A limit below 1 skips this block and gives the select set-up. A failed allocation ends init,
    // while an object that reports itself invalid does not.
    if (maxPollFdVal >= 1) {
        sSensorDevPoll = new (std::nothrow) BkSensorDevPoll(this, maxPollFdVal);
        if (sSensorDevPoll == nullptr) {
            ULOG(LOG_CRIT, MOD_APP, "BkWorld", "sSensorDevPoll = new BkSensorDevPoll(%d) Fail",
                 (int)maxPollFdVal);
            return uFalse;
        }
        if (sSensorDevPoll->mIsValid != uTrue) {
            // Carries on as a select world.
            ULOG(LOG_CRIT, MOD_APP, "BkWorld", "sSensorDevPoll->mIsValid is uFalse. maxFd(%d)",
                 (int)maxPollFdVal);
            delete sSensorDevPoll;
            sSensorDevPoll = nullptr;
        } else {
            // The descriptor lookup tables stay null on this path. A size of 0 makes the range
            // check in sUnregister fail for every descriptor, so they are not indexed.
            sFd2RdArrayIdxArrayMaxNum = 0;
            return uTrue;
        }
    }

    // Maps priority and descriptor to a slot in sRdFdArray. If descriptor 7 with priority 1 sits
    // in slot 3, entry [1][7] holds 3.
    sFd2RdArrayIdxArrayMaxNum = kFd2RdIdxNum;
    for (int p = 0; p < 2; p++) {
        sFd2RdArrayIdxArray[p] = new (std::nothrow) xi32[kFd2RdIdxNum];
        if (sFd2RdArrayIdxArray[p] == nullptr)
            return uFalse;
        // Needs an explicit fill, because 0 would point to slot 0; -1 stands for no sensor.
        for (xui32 i = 0; i < kFd2RdIdxNum; i++)
            sFd2RdArrayIdxArray[p][i] = -1;
        sFd2RdArrayIdxArrayHoldNum[p] = 0;
    }
    return uTrue;
}

// Refreshes the cached time. Timer deadlines set between two readings share the same base, however
// long the code in between takes.
void BkWorld::sReadClock()
{
    clockNow(&eventTime);
}

// Both checks come before the first write, so opt is untouched on an error. The type is not stored
// in opt, and bkWorldInit has to be given the same one again.
BkRtn bkWorldOptSetDefault(BkWorldType type, BkWorldOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldOptSetDefault : null input");
        return bkRtn_BADARG;
    }
    if (type != bkWorld_Select && type != bkWorld_Poll && type != bkWorld_DevPoll) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldOptSetDefault : unknown type[%u]", (unsigned)type);
        return bkRtn_BADVAL;
    }
    opt->mIsUseSignalHandler = uTrue;
    opt->mMaxEleNum0 = 256;
    opt->mGrowNum0 = 10;
    opt->mMaxEleNum1 = 256;
    opt->mGrowNum1 = 10;
    opt->mDispatchNum = 100;
    opt->mIsUseStFdHandler = uFalse;
    opt->mIsDisplaySelTime = uFalse;
    // init makes a BkSensorDevPoll from a limit of 1 upwards. Options prepared for Select carry 0,
    // so using them with bkWorld_DevPoll would make none.
    opt->mMaxPollFdVal = type == bkWorld_Select ? 0 : 256;
    opt->mPollFdEvtFn = nullptr;
    return bkRtn_SUCCESS;
}

namespace {

// A world that did not come up is destroyed; it must not stay the main world.
void sDropWorld(BkWorld* w)
{
    // Cleared before the delete, so g_World does not dangle. When another world is the main one,
    // it stays in place and only w goes.
    if (g_World == w)
        g_World = nullptr;
    delete w;
}

} // namespace

// newWorld is written on success alone; after an error the caller's pointer keeps its old value
// and there is nothing to free. The first world to get past its constructor becomes the main
// world, and later ones leave g_World as it is.
BkRtn bkWorldInit(BkWorldType type, int argc, char** argv, BkWorldOpt opt, BkWorld** newWorld)
{
    if (argc == 0 || argv == nullptr || newWorld == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldInit : invalid input (%u, %p, %p)",
             (unsigned)argc, (void*)argv, (void*)newWorld);
        return bkRtn_BADARG;
    }
    BkWorld* w = new (std::nothrow) BkWorld(argc, argv);
    // g_World does not yet refer to w here, so a plain delete will do, and it is harmless if w is
    // null.
    if (w == nullptr || w->mIsValid != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldInit : new BkWorld() Fail");
        delete w;
        return bkRtn_BADARG;
    }
    // Before init: making the timer table reads the main world's event time.
    if (g_World == nullptr)
        g_World = w;

    const char* typeName = nullptr;
    switch (type) {
    case bkWorld_Select:
        // The last argument is 0 whatever opt.mMaxPollFdVal says, so init goes straight to the
        // select set-up.
        if (w->init(opt.mIsUseSignalHandler, opt.mMaxEleNum0, opt.mGrowNum0, opt.mMaxEleNum1,
                    opt.mGrowNum1, opt.mDispatchNum, opt.mIsUseStFdHandler, opt.mIsDisplaySelTime,
                    0) != uTrue) {
            ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldInit : world->init() Fail");
            sDropWorld(w);
            return bkRtn_BADVAL;
        }
        typeName = "Select";
        break;
    case bkWorld_DevPoll:
        if (w->init(opt.mIsUseSignalHandler, opt.mMaxEleNum0, opt.mGrowNum0, opt.mMaxEleNum1,
                    opt.mGrowNum1, opt.mDispatchNum, opt.mIsUseStFdHandler, opt.mIsDisplaySelTime,
                    opt.mMaxPollFdVal) != uTrue) {
            ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldInit : world->init() Fail");
            sDropWorld(w);
            return bkRtn_BADVAL;
        }
        typeName = "DevPoll";
        break;
    case bkWorld_Poll:
        if (w->sInitPoll(opt.mIsUseSignalHandler, opt.mMaxEleNum0, opt.mGrowNum0, opt.mMaxEleNum1,
                         opt.mGrowNum1, opt.mDispatchNum, opt.mIsUseStFdHandler,
                         opt.mIsDisplaySelTime, opt.mMaxPollFdVal, opt.mPollFdEvtFn) != uTrue) {
            ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldInit : world->init() Fail");
            sDropWorld(w);
            return bkRtn_BADVAL;
        }
        typeName = "Poll";
        break;
    default:
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldInit : unknown type[%u]", (unsigned)type);
        sDropWorld(w);
        return bkRtn_BADVAL;
    }
    // init does not set mType, so it is filled in here, after the switch has let a successful
    // world through.
    w->mType = type;
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkWorldInit : type[%s] OK", typeName);
    *newWorld = w;
    return bkRtn_SUCCESS;
}

// Gives a copy of the cached time from the last clock reading, not the present time.
BkRtn bkWorldGetEventTime(BkWorld* world, timeval* eventTime)
{
    if (world == nullptr || eventTime == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldGetEventTime : null input[%p,%p]", (void*)world,
             (void*)eventTime);
        return bkRtn_BADARG;
    }
    *eventTime = world->eventTime;
    return bkRtn_SUCCESS;
}

// Hands out the address of the world's own flag, not a copy. Writing through it changes the world,
// and the pointer is valid only as long as the world exists.
BkRtn bkWorldGetRunningFlag(BkWorld* world, Boolean** running)
{
    if (world == nullptr || running == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldGetRunningFlag : null input[%p,%p]", (void*)world,
             (void*)running);
        return bkRtn_BADARG;
    }
    *running = &world->running;
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Timer sensors.

BkSensorTimer* BkWorld::sRegister(BkSensorTimerOpt* opt)
{
    // Filled in on the stack first, so a full table leaves no half-written slot behind.
    BkSensorTimer s;
    s.mWorld = this;
    s.mId = BK_SENSOR_NO_ID;
    s.mHandleTimer = opt->mHandleTimer;
    s.mInitial = opt->mInitial;
    s.mReload = opt->mReload;
    s.mUserPtr = opt->mUserPtr;
    s.mRepeatNum = opt->mRepeatNum;
    // mRemainNum starts as a copy of the repeat count; mRepeatNum keeps the configured value.
    s.mRemainNum = opt->mRepeatNum;
    // New timers start from the main world's event time, not the clock.
    BkWorld* mainWorld = g_World != nullptr ? g_World : this;
    // The first expiry uses mInitial, not mReload. With an event time of 50.000000 s and mInitial
    // 100, mNextTo is 50.100000 s.
    s.mNextTo = mainWorld->eventTime + msToTv(s.mInitial);
    s.mReloadTimeVal = msToTv(s.mReload);
    s.mMinGuardTime = opt->mMinGuardTime;
    s.mGuardTimeVal = msToTv(s.mMinGuardTime) + s.mReloadTimeVal;
    s.mIsAdjust = 0;
    s.mEnabled = 1;
    s.mGuardNum = 3;

    xui32 idx = BK_SENSOR_NO_ID;
    // The slot's old contents are still needed after this call, for the generation below. That is
    // why the timer is copied in by hand instead of being passed to the table as the descriptor
    // sensors are.
    BkSensorTimer* t = sTimerArray->mPreSet(&idx);
    if (t == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorTimer[%x,%d] sRegister err(%s)", hx(&s),
             (int)s.mId, errorData.string);
        return nullptr;
    }
    // A free slot keeps its last occupant's generation.
    s.mGen = t->mGen + 1;
    *t = s;
    // The copy above has just put BK_SENSOR_NO_ID into the slot, so the real index has to be
    // written after it.
    t->mId = idx;
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "BkSensorTimer[%x,%d] sRegister", hx(t), (int)idx);
    return t;
}

void BkWorld::sUnregister(BkSensorTimer* sensor)
{
    if (sTimerArray->mReset(sensor->mId) != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorTimer[%x,%d] sUnregister err(%s)",
             hx(sensor), (int)sensor->mId, errorData.string);
        return;
    }
    // Together with the step in sRegister this moves the number twice per reuse: a timer with
    // generation 5 leaves 6 behind, and the slot's next one gets 7. A generation noted earlier
    // therefore stops matching as soon as the timer is unregistered. A failed unregister leaves it
    // alone.
    sensor->mGen++;
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "BkSensorTimer[%x,%d] sUnregister", hx(sensor),
         (int)sensor->mId);
}

BkRtn bkWorldRegister(BkWorld* world, BkSensorTimerOpt* opt, BkSensorTimer** newTimer)
{
    if (world == nullptr || opt == nullptr || newTimer == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldRegister : invalid input(%p,%p,%p)",
             (void*)world, (void*)opt, (void*)newTimer);
        return bkRtn_BADARG;
    }
    return bkSensorOut(world->sRegister(opt), newTimer, "bkWorldRegister : register fail");
}

BkRtn bkWorldUnregister(BkWorld* world, BkSensorTimer* sensor)
{
    return bkSensorUnregister(world, sensor, " ");
}

// Restarts a full reload period from the event time, without regard to mInitial or to what was
// left when the timer was disabled.
Boolean BkSensorTimer::mEnable()
{
    mNextTo = mWorld->eventTime + mReloadTimeVal;
    mEnabled = 1;
    return uTrue;
}

Boolean BkSensorTimer::mDisable()
{
    mEnabled = 0;
    return uTrue;
}

// Sets a new period and restarts the current one from the event time. mEnabled is not touched, so
// a disabled timer stays disabled.
Boolean BkSensorTimer::mChangeReload(xui32 reload)
{
    // A select world accepts a reload of 1; in the other kinds it is raised to 2.
    if (mWorld->mIsSelectWorld() != uTrue && reload < 2) {
        ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "the minimum reload(%d) value is 2", (int)reload);
        reload = 2;
    }
    mReload = reload;
    // Computed in 64 bits because 3 * 2000000000 is 6000000000, which does not fit in 32; such a
    // result is capped at 4294967295.
    xui64 g = (xui64)mGuardNum * reload;
    if (g > 0xFFFFFFFFull)
        g = 0xFFFFFFFFull;
    // The guard only ever rises, and then it is g alone.
    if (mMinGuardTime < g) {
        // With mGuardNum 3 and a guard of 3000, a reload of 2000 gives g = 6000 and raises the
        // guard to 6000 ms. A reload of 500 gives 1500 and leaves both guard fields as they were.
        mMinGuardTime = (xui32)g;
        mGuardTimeVal = msToTv((xui32)g);
    }
    mReloadTimeVal = msToTv(reload);
    mNextTo = mWorld->eventTime + mReloadTimeVal;
    return uTrue;
}

BkRtn bkSensorTimerEnable(BkSensorTimer* timer)
{
    // mEnable reads the event time through mWorld, so a timer that belongs to no world is refused.
    if (timer == nullptr || timer->mWorld == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkSensorTimerEnable : invalid input(%p)", (void*)timer);
        return bkRtn_BADARG;
    }
    timer->mEnable();
    return bkRtn_SUCCESS;
}

BkRtn bkSensorTimerDisable(BkSensorTimer* timer)
{
    // No mWorld check is needed, since mDisable only clears the timer's own flag.
    if (timer == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkSensorTimerDisable invalid input(%p)", (void*)timer);
        return bkRtn_BADARG;
    }
    timer->mDisable();
    return bkRtn_SUCCESS;
}

BkRtn bkSensorTimerChangeReload(BkSensorTimer* timer, xui32 reload)
{
    // A reload of 0 is refused here for all kinds of world, before mChangeReload applies its own
    // minimum.
    if (timer == nullptr || reload == 0 || timer->mWorld == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkSensorTimerChangeReload : invalid input(%p,%p)",
             (void*)timer, (void*)(uintptr_t)reload);
        return bkRtn_BADARG;
    }
    timer->mChangeReload(reload);
    return bkRtn_SUCCESS;
}

BkRtn bkSensorTimerGetUserPtr(BkSensorTimer* timer, void** userPtr)
{
    // The getters pass a pointer to the member, so one shared helper can serve sensor types and
    // fields of different kinds.
    return bkSensorGet(timer, &BkSensorTimer::mUserPtr, userPtr, "bkSensorTimerGetUserPtr", " ");
}

BkRtn bkSensorTimerGetReload(BkSensorTimer* timer, xui32* reload)
{
    return bkSensorGet(timer, &BkSensorTimer::mReload, reload, "bkSensorTimerGetReload", " ");
}

// ---------------------------------------------------------------------------
// Read and write sensors (select world).

BkSensorRdFd* BkWorld::sRegister(BkSensorRdFdOpt* opt)
{
    // sRegisterFd must have checked the options already: mPri indexes a pair of tables, and in a
    // select world mFd indexes the lookup table and goes into FD_SET.
    BkSensorRdFd s;
    s.mWorld = this;
    s.mId = BK_SENSOR_NO_ID;
    s.mHandleRdFd = opt->mHandleRdFd;
    s.mHandleCleanRdFd = opt->mHandleCleanRdFd;
    s.mFd = opt->mFd;
    s.mPri = opt->mPri;
    s.mUserPtr = opt->mUserPtr;
    s.mEnabled = 1;
    s.mSensorRW = nullptr;

    xui32 idx = BK_SENSOR_NO_ID;
    BkSensorRdFd* r = sRdFdArray[s.mPri]->mSet(&s, nullptr, &idx);
    if (r == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorRdFd[%x,%d] sRegister err(%s)", hx(&s),
             (int)s.mId, errorData.string);
        return nullptr;
    }
    // The index is known only after mSet has chosen the slot. It must be stored before sPollAdd is
    // handed the sensor.
    r->mId = idx;
    if (mIsSelectWorld() != uTrue) {
        if (sPollAdd(r, nullptr) != uTrue) {
            // Gives the slot back when the poll side refuses the descriptor, so the table does not
            // keep a sensor the caller has no pointer to.
            sRdFdArray[s.mPri]->mReset(idx);
            return nullptr;
        }
        ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "BkSensorRdFd[%x,%d] sRegister", hx(r), (int)idx);
        return r;
    }
    // The maximum can only rise here. Starting from -1, even descriptor 0 raises it.
    if (r->mFd > sRdFdMaxFd)
        sRdFdMaxFd = r->mFd;
    sFd2RdArrayIdxArray[r->mPri][r->mFd] = (xi32)idx;
    sFd2RdArrayIdxArrayHoldNum[r->mPri]++;
    FD_SET(r->mFd, &sRdFdBits);
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "BkSensorRdFd[%x,%d] sRegister", hx(r), (int)idx);
    return r;
}

void BkWorld::sUnregister(BkSensorRdFd* sensor)
{
    // Done first, while the sensor still owns its slot.
    sSetHeld(sensor, false);
    // The lookup confirms that the id is still in the table, so unregistering the same sensor
    // twice does not ask the poll side to remove it again. cur itself is not used.
    BkSensorRdFd* cur = nullptr;
    if (mIsSelectWorld() != uTrue && sensor->mPri <= 1 &&
        sRdFdArray[sensor->mPri]->mFind(sensor->mId, &cur) == uTrue)
        sPollDel(sensor, nullptr);
    // mPri is tested before it is used as an index, since the tables exist for 0 and 1 only. The
    // error text is set by hand in that case because mReset did not run.
    if (sensor->mPri > 1 || sRdFdArray[sensor->mPri]->mReset(sensor->mId) != uTrue) {
        if (sensor->mPri > 1)
            genErrSet("mPri(%d) out of range", (int)sensor->mPri);
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorRdFd[%x,%d] sUnregister err(%s)",
             hx(sensor), (int)sensor->mId, errorData.string);
        return;
    }
    // The descriptor's bit in sRdFdBits is still set at this point; the flag asks for the rebuild
    // that drops it.
    sRdFdRedoFds = uTrue;
    if (mIsSelectWorld() == uTrue && sensor->mFd >= 0 &&
        (xui32)sensor->mFd < sFd2RdArrayIdxArrayMaxNum) {
        // mPri and mFd are read after mReset, so the table must leave a freed slot's contents in
        // place.
        sFd2RdArrayIdxArray[sensor->mPri][sensor->mFd] = -1;
        if (sFd2RdArrayIdxArrayHoldNum[sensor->mPri] > 0)
            sFd2RdArrayIdxArrayHoldNum[sensor->mPri]--;
    }
}

BkSensorWrFd* BkWorld::sRegister(BkSensorWrFdOpt* opt)
{
    BkSensorWrFd s;
    s.mWorld = this;
    s.mId = BK_SENSOR_NO_ID;
    s.mHandleWrFd = opt->mHandleWrFd;
    s.mHandleCleanWrFd = opt->mHandleCleanWrFd;
    s.mFd = opt->mFd;
    s.mEnableIdx = -1;
    s.mPri = opt->mPri;
    s.mUserPtr = opt->mUserPtr;
    s.mEnabled = 1;
    s.mSensorRW = nullptr;

    xui32 idx = BK_SENSOR_NO_ID;
    BkSensorWrFd* w = sWrFdArray[s.mPri]->mSet(&s, nullptr, &idx);
    if (w == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorWrFd[%x,%d] sRegister err(%s)", hx(&s),
             (int)s.mId, errorData.string);
        return nullptr;
    }
    w->mId = idx;
    // The other kinds of world return from this block, so their write sensors get no entry in the
    // enable list and mEnableIdx stays -1.
    if (mIsSelectWorld() != uTrue) {
        if (sPollAdd(nullptr, w) != uTrue) {
            sWrFdArray[s.mPri]->mReset(idx);
            return nullptr;
        }
        ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "BkSensorWrFd[%x,%d] sRegister", hx(w), (int)idx);
        return w;
    }
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "BkSensorWrFd[%x,%d] sRegister", hx(w), (int)idx);
    if (w->mFd > sWrFdMaxFd)
        sWrFdMaxFd = w->mFd;
    // Enabled at once; owners that write on demand disable it next.
    FD_SET(w->mFd, &sWrFdBits);
    xui32 entry = 0;
    // The entry stores the sensor's slot index, not a pointer, and mEnableIdx remembers where the
    // entry is. The two refer to each other, which lets sUnregister check that they still belong
    // together.
    if (sWrFdEnableArray[w->mPri]->mSet(&idx, nullptr, &entry) == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkWorld::sWrFdEnableArray[%d]->mSet(%d)Fail. err(%s)",
             (int)w->mPri, (int)idx, errorData.string);
        return nullptr;
    }
    w->mEnableIdx = (xi32)entry;
    return w;
}

void BkWorld::sUnregister(BkSensorWrFd* sensor)
{
    BkSensorWrFd* cur = nullptr;
    if (mIsSelectWorld() != uTrue && sensor->mPri <= 1 &&
        sWrFdArray[sensor->mPri]->mFind(sensor->mId, &cur) == uTrue)
        sPollDel(nullptr, sensor);
    if (sensor->mPri > 1 || sWrFdArray[sensor->mPri]->mReset(sensor->mId) != uTrue) {
        if (sensor->mPri > 1)
            genErrSet("mPri(%d) out of range", (int)sensor->mPri);
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorWrFd[%x,%d] sUnregister err(%s)",
             hx(sensor), (int)sensor->mId, errorData.string);
        return;
    }
    sWrFdRedoFds = uTrue;
    if (sensor->mEnableIdx >= 0) {
        BkSensorEnableArray* en = sWrFdEnableArray[sensor->mPri];
        // The entry is freed only if it is in range, in use and still names this sensor. If entry
        // 4 now holds slot 9 while this sensor is slot 7, it belongs to someone else and stays.
        if ((xui32)sensor->mEnableIdx < en->mMaxEleNum &&
            en->mArray[sensor->mEnableIdx]->mIsUsed == uTrue &&
            en->mArray[sensor->mEnableIdx]->mObj == sensor->mId) {
            en->mReset((xui32)sensor->mEnableIdx);
        }
        // A stale handle must not free the entry of the slot's next owner.
        sensor->mEnableIdx = -1;
    }
}

namespace {

// The read and write sensors' register entry.
template <class Opt, class S>
BkRtn sRegisterFd(BkWorld* world, Opt* opt, S** out)
{
    // Serves both sensor types: the type of opt selects the matching sRegister overload below. The
    // null test has to come first, as the later checks read world and opt.
    if (world == nullptr || opt == nullptr || out == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldRegister : invalid input(%p,%p,%p)",
             (void*)world, (void*)opt, (void*)out);
        return bkRtn_BADARG;
    }
    // sRegister uses mPri as an index without testing it again, so this check has to stay ahead of
    // the call.
    if (opt->mPri > 1) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldRegister : invalid pri(%d)", (int)opt->mPri);
        return bkRtn_BADVAL;
    }
    // fd_set holds descriptors 0 to 1023 only.
    if (world->mIsSelectWorld() == uTrue && !fdInSelectRange(opt->mFd)) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldRegister : invalid fd(%d)", (int)opt->mFd);
        return bkRtn_BADVAL;
    }
    return bkSensorOut(world->sRegister(opt), out, "bkWorldRegister : register fail");
}

} // namespace

BkRtn bkWorldRegister(BkWorld* world, BkSensorRdFdOpt* opt, BkSensorRdFd** newRdFd)
{
    return sRegisterFd(world, opt, newRdFd);
}

BkRtn bkWorldRegister(BkWorld* world, BkSensorWrFdOpt* opt, BkSensorWrFd** newWrFd)
{
    return sRegisterFd(world, opt, newWrFd);
}

BkRtn bkWorldUnregister(BkWorld* world, BkSensorRdFd* sensor)
{
    return bkSensorUnregister(world, sensor, "");
}

BkRtn bkWorldUnregister(BkWorld* world, BkSensorWrFd* sensor)
{
    return bkSensorUnregister(world, sensor, "");
}

// In a select world the bit is set at once, so no rebuild is needed to start watching. A
// descriptor out of range returns uFalse with mEnabled unchanged.
Boolean BkSensorRdFd::mEnable()
{
    if (mWorld->mIsSelectWorld() != uTrue) {
        mEnabled = 1;
        return mWorld->sPollEnable(this, nullptr);
    }
    if (!fdInSelectRange(mFd))
        return uFalse;
    FD_SET(mFd, &mWorld->sRdFdBits);
    if (mFd > mWorld->sRdFdMaxFd)
        mWorld->sRdFdMaxFd = mFd;
    mEnabled = 1;
    return uTrue;
}

Boolean BkSensorRdFd::mDisable()
{
    if (mWorld->mIsSelectWorld() != uTrue) {
        mEnabled = 0;
        return mWorld->sPollDisable(this, nullptr);
    }
    // The bit goes at the rebuild before the next wait.
    mWorld->sRdFdRedoFds = uTrue;
    mEnabled = 0;
    return uTrue;
}

// Besides the fd_set bit, a write sensor in a select world needs an entry in the enable list of
// its priority.
Boolean BkSensorWrFd::mEnable()
{
    if (mWorld->mIsSelectWorld() != uTrue) {
        mEnabled = 1;
        return mWorld->sPollEnable(nullptr, this);
    }
    if (!fdInSelectRange(mFd))
        return uFalse;
    if (mPri > 1)
        return uFalse;
    FD_SET(mFd, &mWorld->sWrFdBits);
    if (mFd > mWorld->sWrFdMaxFd)
        mWorld->sWrFdMaxFd = mFd;
    mEnabled = 1;
    // A sensor that already has an entry keeps it, so enabling twice does not list it twice.
    if (mEnableIdx < 0) {
        xui32 slot = mId;
        xui32 entry = 0;
        if (mWorld->sWrFdEnableArray[mPri]->mSet(&slot, nullptr, &entry) == nullptr)
            ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkWorld::sWrFdEnableArray[%d]->mSet(%d) Fail. err(%s)",
                 (int)mPri, (int)slot, errorData.string);
        else
            mEnableIdx = (xi32)entry;
    }
    return uTrue;
}

// The list entry goes at once, while the fd_set bit waits for the rebuild that sWrFdRedoFds
// requests.
Boolean BkSensorWrFd::mDisable()
{
    if (mWorld->mIsSelectWorld() != uTrue) {
        mEnabled = 0;
        return mWorld->sPollDisable(nullptr, this);
    }
    mWorld->sWrFdRedoFds = uTrue;
    mEnabled = 0;
    if (mEnableIdx >= 0 && mPri <= 1) {
        if (mWorld->sWrFdEnableArray[mPri]->mReset((xui32)mEnableIdx) != uTrue)
            ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:sWrFdEnableArray[%d]->mReset(%d) Fail. err(%s)",
                 (int)mPri, (int)mEnableIdx, errorData.string);
        // Forgetting the index makes the next mEnable add a fresh entry, and keeps sUnregister
        // from looking at one that may have been reused.
        mEnableIdx = -1;
    }
    return uTrue;
}

// The four switch functions share one helper; the flag chooses between enabling and disabling, and
// the name is passed along as text.
BkRtn bkSensorRdFdEnable(BkSensorRdFd* rdfd)
{
    return bkSensorSwitch(rdfd, "bkSensorRdFdEnable", true);
}

BkRtn bkSensorRdFdDisable(BkSensorRdFd* rdfd)
{
    return bkSensorSwitch(rdfd, "bkSensorRdFdDisable", false);
}

BkRtn bkSensorWrFdEnable(BkSensorWrFd* wrfd)
{
    return bkSensorSwitch(wrfd, "bkSensorWrFdEnable", true);
}

BkRtn bkSensorWrFdDisable(BkSensorWrFd* wrfd)
{
    return bkSensorSwitch(wrfd, "bkSensorWrFdDisable", false);
}

BkRtn bkSensorRdFdSetHeld(BkSensorRdFd* rdfd, Boolean held)
{
    if (rdfd == nullptr || rdfd->mWorld == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkSensorRdFdSetHeld : invalid input(%p)", (void*)rdfd);
        return bkRtn_BADARG;
    }
    // Comparing with uTrue turns the Boolean into a bool, so a value other than uTrue counts as
    // releasing the sensor.
    rdfd->mWorld->sSetHeld(rdfd, held == uTrue);
    return bkRtn_SUCCESS;
}

BkRtn bkSensorRdFdGetUserPtr(BkSensorRdFd* rdfd, void** userPtr)
{
    return bkSensorGet(rdfd, &BkSensorRdFd::mUserPtr, userPtr, "bkSensorRdFdGetUserPtr", "");
}

BkRtn bkSensorRdFdGetFd(BkSensorRdFd* rdfd, xi32* fd)
{
    return bkSensorGet(rdfd, &BkSensorRdFd::mFd, fd, "bkSensorRdFdGetFd", "");
}

BkRtn bkSensorWrFdGetUserPtr(BkSensorWrFd* wrfd, void** userPtr)
{
    return bkSensorGet(wrfd, &BkSensorWrFd::mUserPtr, userPtr, "bkSensorWrFdGetUserPtr", "");
}

BkRtn bkSensorWrFdGetFd(BkSensorWrFd* wrfd, xi32* fd)
{
    return bkSensorGet(wrfd, &BkSensorWrFd::mFd, fd, "bkSensorWrFdGetFd", "");
}
