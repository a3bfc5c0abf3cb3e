// Node-wide admission control. The overload segment (key "CSCF_OVLD",
// default 0x7000) holds one row of limits and counters and one lock row,
// shared by every call process of the node; another process of the node
// creates it and writes the caps, the CPU-grade gaps and the grade. Each
// call process attaches it once at start-up (ccInitOvldShm) and from then on
// counts and decides every new INVITE (and REGISTER) on uid 1 of the first
// cluster under the one lock. A value of 0 in the row means unset.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstddef>

#include "BASE/Gen/GenShmUId.h"
#include "CscfCom/CcGenShm.h"
#include "CscfCom/CcMutex.h"

struct t_keepData {
    float   cpuLoad;
    xui32   mCpuAllSz;
    xui32   mCpuTopSz;
    xui32   misCritical;
    xui32   mGrade;
    xui32   CallAttemptCount;
    xui32   CallPassCount;
    xui32   RegisterAttemptCount;
    xui32   RegisterPassCount;
    xui32   mRefCallCnt;
    xui32   mRefRegCnt;
    Boolean mOverloadCall_Flag;
    Boolean mOverloadRegi_Flag;

    void  mInit();
    // One line in a static 256-character buffer, overwritten by the next call.
    char* mPutStat();
};
static_assert(sizeof(t_keepData) == 52, "t_keepData is a shared format");

constexpr xui32 CC_OVLD_KEEP_CNT = 5;

struct T_OVLD_BCM {
    xui32      mmiLevel;
    xui32      mmiCPS;   // INVITE cap, first choice
    xui32      mmiRPS;   // REGISTER cap, first choice
    xui32      mCPS;     // INVITE cap when mmiCPS is 0
    xui32      mRPS;     // REGISTER cap when mmiRPS is 0
    xui32      mCallGap;
    time_t     mLastCallTime; // second of the INVITE counters; 0: none begun
    time_t     mLastRegTime;
    xui32      peakCps;  // highest INVITE attempts of a completed second
    xui32      mMinGap;  // every N-th INVITE of a second refused at grade 1
    xui32      mMajGap;  // grade 2
    xui32      mCriGap;  // grade 3
    xui32      mCpuGRADE;
    xui32      secCallAttemptCount;
    xui32      secCallPassCount;
    xui32      secRegisterAttemptCount;
    xui32      secRegisterPassCount;
    xui32      CallAttemptCount;
    xui32      CallPassCount;
    xui32      RegisterAttemptCount;
    xui32      RegisterPassCount;
    Boolean    mOverloadCall_Flag;
    Boolean    mOverloadRegi_Flag;
    t_keepData mKeep[CC_OVLD_KEEP_CNT];

    void  mInit();
    void  mSetPeakCPS() { peakCps = secCallAttemptCount; }
    void  mResetPeakCPS();
    // The counters in a static 128-character buffer, overwritten by the next call.
    char* putStatAll();
};
static_assert(sizeof(T_OVLD_BCM) == 360, "T_OVLD_BCM is a shared format");
static_assert(offsetof(T_OVLD_BCM, mmiCPS) == 4 && offsetof(T_OVLD_BCM, mmiRPS) == 8);
static_assert(offsetof(T_OVLD_BCM, mCPS) == 12 && offsetof(T_OVLD_BCM, mRPS) == 16);
static_assert(offsetof(T_OVLD_BCM, mLastCallTime) == 24 && offsetof(T_OVLD_BCM, mLastRegTime) == 32);
static_assert(offsetof(T_OVLD_BCM, peakCps) == 40 && offsetof(T_OVLD_BCM, mMinGap) == 44);
static_assert(offsetof(T_OVLD_BCM, mMajGap) == 48 && offsetof(T_OVLD_BCM, mCriGap) == 52);
static_assert(offsetof(T_OVLD_BCM, mCpuGRADE) == 56 && offsetof(T_OVLD_BCM, secCallAttemptCount) == 60);
static_assert(offsetof(T_OVLD_BCM, secCallPassCount) == 64 && offsetof(T_OVLD_BCM, secRegisterAttemptCount) == 68);
static_assert(offsetof(T_OVLD_BCM, secRegisterPassCount) == 72 && offsetof(T_OVLD_BCM, CallAttemptCount) == 76);
static_assert(offsetof(T_OVLD_BCM, CallPassCount) == 80 && offsetof(T_OVLD_BCM, RegisterAttemptCount) == 84);
static_assert(offsetof(T_OVLD_BCM, RegisterPassCount) == 88 && offsetof(T_OVLD_BCM, mOverloadCall_Flag) == 92);
static_assert(offsetof(T_OVLD_BCM, mOverloadRegi_Flag) == 96 && offsetof(T_OVLD_BCM, mKeep) == 100);

struct T_OVLD_LOCK {
    xui32     used; // 1 once lock was initialised where it lies
    T_MtxLock lock;

    T_OVLD_LOCK();
    // For a row that is not in a segment (the start-up's temporary).
    void Destroy() { lock.mDestroy(); }
    // Initialises lock in place, once.
    void InitLock();
    int  Lock() { return lock.mLock(); }
    int  Unlock() { return lock.mUnlock(); }
};
static_assert(sizeof(T_OVLD_LOCK) == 96, "T_OVLD_LOCK is a shared format");
static_assert(offsetof(T_OVLD_LOCK, lock) == 8);

template <>
struct GenShmUIdName<T_OVLD_BCM> {
    static constexpr const char* sTbl = "T_OVLD_BCMShmUId";
    static constexpr const char* sObj = "T_OVLD_BCM";
    static constexpr xui32       sObjReserve = 40;
};
template <>
struct GenShmUIdName<T_OVLD_LOCK> {
    static constexpr const char* sTbl = "T_OVLD_LOCKShmUId";
    static constexpr const char* sObj = "T_OVLD_LOCK";
    static constexpr xui32       sObjReserve = 41;
};

using T_OVLD_BCMShmUId       = GenShmUIdTbl<T_OVLD_BCM, CscfShmPolicy>;
using T_OVLD_BCMShmUId_2_    = GenShmUId_2_<T_OVLD_BCM, CscfShmPolicy>;
using T_OVLD_BCMShmUId_2_Ele = GenShmUId_2_Ele<T_OVLD_BCM>;
using T_OVLD_LOCKShmUId       = GenShmUIdTbl<T_OVLD_LOCK, CscfShmPolicy>;
using T_OVLD_LOCKShmUId_2_    = GenShmUId_2_<T_OVLD_LOCK, CscfShmPolicy>;
using T_OVLD_LOCKShmUId_2_Ele = GenShmUId_2_Ele<T_OVLD_LOCK>;
static_assert(sizeof(T_OVLD_BCMShmUId_2_Ele) == 376 && sizeof(T_OVLD_LOCKShmUId_2_Ele) == 112);

constexpr xui32 CC_OVLD_TBL_BCM = 0x3C01;
constexpr xui32 CC_OVLD_TBL_LOCK = 0x3C02;
constexpr xui32 CC_OVLD_BCM_ROWS = 5;
constexpr xui32 CC_OVLD_LOCK_ROWS = 2;
constexpr xi32  CC_OVLD_UID = 1; // the row every call process uses
constexpr xui32 CC_OVLD_SHMKEY_DEF = 0x7000;

// The 8-bit block id of a block name, 0 when the store knows none.
xui32 CC_GET_BLKID(const xc8* blkName);

class T_ovldShm : public T_GenShm {
public:
    T_OVLD_BCMShmUId*  mOVLD_BCM = nullptr;
    T_OVLD_LOCKShmUId* mOVLD_LOCK = nullptr;

    T_ovldShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster);
    // Table objects live for the life of the process and are not freed.
    ~T_ovldShm() = default;

    // Open one table: built by the process that created the segment, else
    // awaited (the handler's retry limit) and attached.
    Boolean mInit_T_OVLD_BCMShmUId(xui32 tbl_id, void** mPtr);
    Boolean mInit_T_OVLD_LOCKShmUId(xui32 tbl_id, void** mPtr);
};

// Process-local; set once by ccInitOvldShm, never freed.
extern T_ovldShm*   g_ovldShm;
extern T_OVLD_BCM*  g_BCMOVLD;
extern T_OVLD_LOCK* g_OVLDLOCK;

// Builds g_ovldShm, attaches the segment and finds (or creates) uid 1 of
// both tables into g_BCMOVLD and g_OVLDLOCK. uFalse ends the caller's
// start-up: no segment, or a row neither found nor made.
Boolean ccInitOvldShm(BkWorld* pWorld, Boolean isMaster);
// Its pieces, for a creator, which sets the initialising mark between the
// first two: describe the tables and attach ...
Boolean ccAttachOvldShm(BkWorld* pWorld, Boolean isMaster);
// ... open both tables ...
void ccOpenOvldShm();
// ... and find or create the rows.
Boolean ccOvldRows();

// A refusal of this process not yet reported in the shared flag.
extern int cps_ovld_flag;
extern int regi_ovld_flag;

// Checks of one new attempt: uTrue admits it. Without a segment they admit.
Boolean ccCallGap_INVITE();
Boolean ccCallGap_REGISTER();
Boolean ccCpuGap_INVITE();
// Both INVITE checks, always both; uTrue when both admit.
Boolean ccOverload();

// Wall clock of the checks; tests replace it.
typedef int (*CcSysTimeFn)(struct timeval* tv);
extern CcSysTimeFn ccGetSysTimeFn;
int  ccGetSysTime(struct timeval* tv);
// Monotonic nanoseconds, 0 when the clock cannot be read.
xi64 Linux_gethrtime();
