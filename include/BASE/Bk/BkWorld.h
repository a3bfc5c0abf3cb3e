// The event world: the one loop of a process. Timers and descriptors are
// registered as sensors; bkWorldRun waits in one select per pass and calls
// the handlers of the due timers and the ready descriptors.
#pragma once

#include <csignal>
#include <poll.h>
#include <sys/select.h>
#include <sys/time.h>

#include "BASE/Bk/BkSensor.h"
#include "BASE/Bk/BkStackTrace.h"
#include "BASE/Bk/BkType.h"

class BkSensorPoll;
class BkSensorDevPoll;
class BkMTmEntity;

enum BkWorldType : xui32 {
    bkWorld_Select  = 1,
    bkWorld_Poll    = 2,
    bkWorld_DevPoll = 3,
};

typedef void (*BkWorldPollFdEvtFn)(pollfd* pfd, BkSensorRW* rw);

struct BkWorldOpt {
    Boolean            mIsUseSignalHandler;
    xui32              mMaxEleNum0;      // timer table, priority-0 tables, both enable lists
    xui32              mGrowNum0;
    xui32              mMaxEleNum1;      // priority-1 read and write tables
    xui32              mGrowNum1;
    xui32              mDispatchNum;     // handler bound of a stage and of a pass
    Boolean            mIsUseStFdHandler;
    Boolean            mIsDisplaySelTime;
    xi32               mMaxPollFdVal;
    BkWorldPollFdEvtFn mPollFdEvtFn;
};

// Iterates over the set bits of an fd_set in increasing order, skipping
// zero words and zero bytes.
class BkFdSetCheck {
public:
    fd_mask* mFdMask;
    xi32     mFmIdx;     // word; -1 not started, -2 finished
    xui32    mFcIdx;     // byte within the word
    xui32    mFbIdx;     // bit within the byte

    void mInit(fd_set* set);
    // The next descriptor, or -2 once the set is exhausted.
    xi32 mNext();
};

void makeFdsetBitwiseOR(xuc8* par, xuc8* src, int sz);

// The request and results of one pass driven by a host's own loop; one view
// per world type. The host supplies mFds and its size for poll and epoll.
struct BkFdsSelect {
    fd_set  mRdFds;
    fd_set  mWrFds;
    fd_set  mExFds;
    timeval mTimeout;
    xui32   mMaxFdId;     // largest descriptor requested, 0xFFFFFFFF for none
    xi32    mEventNum;
};

struct BkFdsDevPoll {
    void* mFds;           // epoll_event results
    xui32 mMaxFdsLen;     // bytes
    xui32 mFdNum;
    xi32  mTimeout;       // ms
    xi32  mEventNum;
};

struct BkFdsPoll {
    pollfd* mFds;
    xui32   mMaxFdsNum;   // entries
    xui32   mFdNum;
    xi32    mTimeout;     // ms
    xi32    mEventNum;
};

union BkFdsInfo {
    BkFdsSelect  mSelect;
    BkFdsDevPoll mDevPoll;
    BkFdsPoll    mPoll;
};

class BkWorld {
public:
    BkWorldType         mType;
    timeval             eventTime;
    Boolean             running;
    char*               progName;
    BkWorld*            world;
    Boolean             mIsValid;
    BkSensorPoll*       sSensorPoll;
    BkWorldPollFdEvtFn  sPollFdEvtFn;
    xui32               sInvNum;
    Boolean             sIsDisplaySelTime;
    xui32               sDispatchNum;
    BkSensorTimerArray* sTimerArray;
    BkSensorRdFdArray*  sRdFdArray[2];
    xi32                sRdFdMaxFd;
    fd_set              sRdFdBits;
    Boolean             sRdFdRedoFds;
    BkSensorWrFdArray*  sWrFdArray[2];
    BkSensorEnableArray* sWrFdEnableArray[2];
    xi32                sWrFdMaxFd;
    fd_set              sWrFdBits;
    Boolean             sWrFdRedoFds;
    BkSensorSigArray*   sSigArray;
    xui32               sSignals;
    Boolean             sHoldingSignals;
    Boolean             sIsInvokedSig;
    xi32                sInvokedSigId;
    sigset_t            sSigMask;
    BkSensorStFdArray*  sStEnFdArray[2];
    xi32                sStEnFdMaxFd;
    fd_set              sStEnFdBits;
    Boolean             sStEnFdRedoFds;
    BkSensorStFdArray*  sStDiFdArray[2];
    Boolean             sIsUseStFd;
    xi32*               sFd2RdArrayIdxArray[2];
    xui32               sFd2RdArrayIdxArrayMaxNum;
    xui32               sFd2RdArrayIdxArrayHoldNum[2];
    BkSensorDevPoll*    sSensorDevPoll;
    BkStackTrace*       mStackTrace;
    BkMTmEntity*        mMTmEntity;
    xui32               sPassNum;      // counted at each timer dispatch
    xui32               sRdHeldNum;    // read sensors marked held

    BkWorld(int argc, char** argv);
    ~BkWorld();
    BkWorld(const BkWorld&) = delete;
    BkWorld& operator=(const BkWorld&) = delete;

    Boolean init(Boolean isUseSignalHandler, xui32 maxEleNum0, xui32 growNum0, xui32 maxEleNum1,
                 xui32 growNum1, xui32 dispatchNum, Boolean isUseStFdHandler,
                 Boolean isDisplaySelTime, xi32 maxPollFdVal);

    // Registration without input checks; null (after the CRIT line) when a
    // table refuses.
    BkSensorTimer* sRegister(BkSensorTimerOpt* opt);
    BkSensorRdFd*  sRegister(BkSensorRdFdOpt* opt);
    BkSensorWrFd*  sRegister(BkSensorWrFdOpt* opt);
    void           sUnregister(BkSensorTimer* sensor);
    void           sUnregister(BkSensorRdFd* sensor);
    void           sUnregister(BkSensorWrFd* sensor);
    // Main world only.
    BkSensorSig*   sRegister(BkSensorSigOpt* opt);
    void           sUnregister(BkSensorSig* sensor);
    BkSensorStFd*  sRegister(BkSensorStFd* sensor);
    void           sUnregister(BkSensorStFd* sensor);
    // Moves the sensor to the other table of its priority: the new handle,
    // or null.
    BkSensorStFd*  sExchange(BkSensorStFd* sensor);

    // Poll world creation (bkWorldInit for bkWorld_Poll).
    Boolean sInitPoll(Boolean isUseSignalHandler, xui32 maxEleNum0, xui32 growNum0,
                      xui32 maxEleNum1, xui32 growNum1, xui32 dispatchNum,
                      Boolean isUseStFdHandler, Boolean isDisplaySelTime, xi32 maxPollFdVal,
                      BkWorldPollFdEvtFn pollFdEvtFn);

    // Signals. Holding blocks HUP, INT, PIPE, ALRM, USR1, USR2, CHLD and IO;
    // uFalse when the world already is in the asked state.
    Boolean sHoldSignals();
    Boolean sReleaseSignals();
    // Default actions of 1 to 64 and the saved mask (main world, start-up).
    void    sSetUpSignals();
    // Start of a pass: the handlers of signals caught for signal sensors,
    // then an orderly exit asked by HUP or INT.
    void    sCheckSignals();
    static void sUseDefaultSignalHandler(xi32 sig);
    // Records a sensor's signal and wakes the loop; sCheckSignals runs the
    // sensors' handlers (sServeSignal) and re-arms the signal.
    static void sHandleSignal(xi32 sig);
    void    sServeSignal(xi32 sig);
    // HUP and INT: the handler only records the signal; the loop runs the
    // clean-up handlers at the start of its next pass and exits with 0.
    // Only the loop acts on them: one that arrives before bkWorldRun is
    // held until its first pass, and a process that never runs the loop
    // does not end on them.
    static void sDoCleanUp(xi32 sig);
    static void sMakeCore(xi32 sig);
    static void sDoIgnore(xi32 sig);
    // Frees the tables and the poll or epoll object; the first form then
    // ends the process.
    [[noreturn]] void cleanUp(int exitCode);
    void cleanUp();

    // Poll and epoll worlds.
    void  sRunPoll();
    xui32 sDispatchPoll(pollfd* pollFds, xi32 rcvNum);
    void  sPollError();
    void  sDevPollError();
    void  sMakePollRequest(pollfd* pollFds, xui32* nfdsPtr, xi32* pollTout);
    xui32 sDispatchDevPoll(void* pollfds, xi32 rcvNum);
    // Reports a descriptor's new interest to sPollFdEvtFn (poll worlds).
    void  sNotifyPollFdEvt(xi32 fd, xui32 events, BkSensorRW* rw);
    // The sensor side of registration, unregistration, enabling and
    // disabling in a poll or epoll world: one of rd and wr is given.
    Boolean sPollAdd(BkSensorRdFd* rd, BkSensorWrFd* wr);
    Boolean sPollDel(BkSensorRdFd* rd, BkSensorWrFd* wr);
    Boolean sPollEnable(BkSensorRdFd* rd, BkSensorWrFd* wr);
    Boolean sPollDisable(BkSensorRdFd* rd, BkSensorWrFd* wr);

    // A select world serves descriptors 0 to 1023 only.
    Boolean mIsSelectWorld() const { return sSensorPoll == nullptr && sSensorDevPoll == nullptr ? uTrue : uFalse; }

    // The loop and the steps of one pass.
    void    run();
    void    sOnePass();
    void    sMakeSelectRequestSensorTimers(timeval* timeout);
    void    sMakeSelectRequestRdFds(fd_set* rd, Boolean isFdSetNoBits);
    void    sMakeSelectRequestWrFds(fd_set* wr, Boolean isFdSetNoBits);
    void    sMakeSelectRequestStFds(fd_set* rd);
    // Rebuilds the status request when it is marked.
    void    sRebuildStFdBits();
    void    sDispatchSensorTimers();
    void    sDispatchSensors(int n, fd_set* rd, fd_set* wr);
    xui32   sDispatchSensorWrFds(xuc8 pri, int n, fd_set* wr);
    xui32   sDispatchSensorRdFdsFromArrayFirst(xuc8 pri, int n, fd_set* rd);
    xui32   sDispatchSensorRdFdsFromFdFirst(xuc8 pri, int n, fd_set* rd);
    xui32   sDispatchSensorStFds(xuc8 pri, int n, fd_set* rd);
    void    selectError();
    void    sSelectErrorStFds();
    void    sReadClock();
    // Held read sensors: a pass does not wait while one is marked, and
    // each one its stages did not call is called once at the end.
    void    sHeldTimeout(timeval* timeout) const;
    xui32   sDispatchHeld();
    void    sSetHeld(BkSensorRdFd* sensor, bool held);
};

// The main world: the first world created successfully.
extern BkWorld* g_World;

BkRtn bkWorldOptSetDefault(BkWorldType type, BkWorldOpt* opt);
BkRtn bkWorldInit(BkWorldType type, int argc, char** argv, BkWorldOpt opt, BkWorld** newWorld);
BkRtn bkWorldGetEventTime(BkWorld* world, timeval* eventTime);
BkRtn bkWorldGetRunningFlag(BkWorld* world, Boolean** running);
BkRtn bkWorldRun(BkWorld* world);

BkRtn bkWorldRegister(BkWorld* world, BkSensorTimerOpt* opt, BkSensorTimer** newTimer);
BkRtn bkWorldUnregister(BkWorld* world, BkSensorTimer* sensor);
BkRtn bkSensorTimerEnable(BkSensorTimer* timer);
BkRtn bkSensorTimerDisable(BkSensorTimer* timer);
BkRtn bkSensorTimerChangeReload(BkSensorTimer* timer, xui32 reload);
BkRtn bkSensorTimerGetUserPtr(BkSensorTimer* timer, void** userPtr);
BkRtn bkSensorTimerGetReload(BkSensorTimer* timer, xui32* reload);

BkRtn bkWorldRegister(BkWorld* world, BkSensorRdFdOpt* opt, BkSensorRdFd** newRdFd);
BkRtn bkWorldUnregister(BkWorld* world, BkSensorRdFd* sensor);
BkRtn bkWorldRegister(BkWorld* world, BkSensorWrFdOpt* opt, BkSensorWrFd** newWrFd);
BkRtn bkWorldUnregister(BkWorld* world, BkSensorWrFd* sensor);
BkRtn bkSensorRdFdEnable(BkSensorRdFd* rdfd);
BkRtn bkSensorRdFdDisable(BkSensorRdFd* rdfd);
BkRtn bkSensorWrFdEnable(BkSensorWrFd* wrfd);
BkRtn bkSensorWrFdDisable(BkSensorWrFd* wrfd);
// For an owner that reads ahead of what it hands on: while held, the
// sensor is served in every pass as if its descriptor were readable.
BkRtn bkSensorRdFdSetHeld(BkSensorRdFd* rdfd, Boolean held);
BkRtn bkSensorRdFdGetUserPtr(BkSensorRdFd* rdfd, void** userPtr);
BkRtn bkSensorRdFdGetFd(BkSensorRdFd* rdfd, xi32* fd);
BkRtn bkSensorWrFdGetUserPtr(BkSensorWrFd* wrfd, void** userPtr);
BkRtn bkSensorWrFdGetFd(BkSensorWrFd* wrfd, xi32* fd);

BkRtn bkSensorSigOptSetDefault(BkSensorSigOpt* opt);
BkRtn bkWorldRegister(BkWorld* world, BkSensorSigOpt* opt, BkSensorSig** newSig);
BkRtn bkWorldUnregister(BkWorld* world, BkSensorSig* sensor);
BkRtn bkSensorSigGetUserPtr(BkSensorSig* sig, void** userPtr);
BkRtn bkSensorSigGetSigNum(BkSensorSig* sig, xuc8* sigNum);
BkRtn bkWorldHoldSignals(BkWorld* world);
BkRtn bkWorldReleaseSignals(BkWorld* world);
// The signal's name ("UNKNOWN" for numbers without one) in buf, or in one
// static buffer of 32 characters when buf is null.
xc8*  bkSig2Str(int sig, xc8* buf);

BkRtn bkSensorStFdOptSetDefault(BkSensorStFdOpt* opt);
BkRtn bkWorldRegister(BkWorld* world, BkSensorStFdOpt* opt, BkSensorStFd** newStFd);
BkRtn bkWorldUnregister(BkWorld* world, BkSensorStFd* sensor);
BkRtn bkWorldExchange(BkWorld* world, BkSensorStFd* sensor, BkSensorStFd** newSt);
BkRtn bkSensorStFdEnable(BkSensorStFd* stFd);
BkRtn bkSensorStFdDisable(BkSensorStFd* stFd);
BkRtn bkSensorStFdGetUserPtr(BkSensorStFd* stfd, void** userPtr);
BkRtn bkSensorStFdGetFd(BkSensorStFd* stfd, xi32* fd);

// A host's own loop: request, wait (or the host's own wait on the same
// request), dispatch, repeated. Not to be mixed with bkWorldRun.
BkRtn bkWorldMakeRequest(BkWorld* world, BkFdsInfo* info);
BkRtn bkWorldWaitForEvents(BkWorld* world, BkFdsInfo* info);
BkRtn bkWorldDispatchSensor(BkWorld* world, BkFdsInfo* info);
BkRtn bkWorldMakeRequestTime(BkWorld* world, timeval* seltout);
BkRtn bkWorldDispatchSensorTimers(BkWorld* world);
xi32  bkWorldTimeval2msec(timeval tout);
BkRtn bkWorldCleanUp(BkWorld* world);

// Paths of the crash log and of the stack printer run on a fatal signal;
// null restores "/tmp/XCRITLOG" and "/usr/bin/pstack". For tests.
void bkWorldSetCrashLogPath(const char* path);
void bkWorldSetStackPrinterPath(const char* path);

// Seams, process-wide: the clock every world reads and the wait of the
// select pass. Null restores gettimeofday and select.
typedef void (*BkWorldClockFn)(timeval* now);
typedef int (*BkWorldSelectFn)(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* timeout);
void bkWorldSetClockFn(BkWorldClockFn fn);
void bkWorldSetSelectFn(BkWorldSelectFn fn);
