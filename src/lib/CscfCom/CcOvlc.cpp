// The overload segment and the admission checks on its shared row.
#include "CscfCom/CcOvlc.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CscfCom/CcCfgApp.h"
#include "CcSegTbl.h"

namespace {
const char kSrc[] = "CcOvlc";
}

// --- Rows ---------------------------------------------------------------------

void t_keepData::mInit()
{
    *this = t_keepData{};
}

// The text sits in one static buffer shared by every row, so it holds until the next call. A
// caller that wants two rows in one line must copy the first text.
char* t_keepData::mPutStat()
{
    static char buf[256];
    // The output is cut at 255 characters plus the NUL. Pairs such as call(%u/%u) give passed
    // before attempted.
    snprintf(buf, sizeof(buf),
             "cpuLoad(%.2f) all(%u) top(%u) critical(%u) grade(%u) call(%u/%u) regi(%u/%u) ref(%u/%u) "
             "flag(%d/%d)",
             (double)cpuLoad, mCpuAllSz, mCpuTopSz, misCritical, mGrade, CallPassCount, CallAttemptCount,
             RegisterPassCount, RegisterAttemptCount, mRefCallCnt, mRefRegCnt, (int)mOverloadCall_Flag,
             (int)mOverloadRegi_Flag);
    return buf;
}

void T_OVLD_BCM::mInit()
{
    *this = T_OVLD_BCM{};
}

void T_OVLD_BCM::mResetPeakCPS()
{
    peakCps = 0;
}

// The static buffer is overwritten by the next call. The cps value follows the same precedence as
// capOf: mmiCPS when it is non-zero, else mCPS, so 0 and 200 print cps(200).
char* T_OVLD_BCM::putStatAll()
{
    static char buf[128];
    snprintf(buf, sizeof(buf), "cps(%u) peak(%u) call(%u/%u) regi(%u/%u) grade(%u) flag(%d/%d)",
             mmiCPS != 0 ? mmiCPS : mCPS, peakCps, CallPassCount, CallAttemptCount, RegisterPassCount,
             RegisterAttemptCount, mCpuGRADE, (int)mOverloadCall_Flag, (int)mOverloadRegi_Flag);
    return buf;
}

T_OVLD_LOCK::T_OVLD_LOCK() : used(0)
{
}

// used guards the lock: a second call returns before mInit, so a lock that may already be held is
// not initialised again.
void T_OVLD_LOCK::InitLock()
{
    if (used != 0)
        return;
    used = 1;
    lock.mInit();
}

// --- Segment ------------------------------------------------------------------

T_ovldShm*   g_ovldShm = nullptr;
// This pointer and g_OVLDLOCK are set together by ccOvldRows, or both left null. The checks test
// them through noSegment before touching a row.
T_OVLD_BCM*  g_BCMOVLD = nullptr;
T_OVLD_LOCK* g_OVLDLOCK = nullptr;

// Gives the low byte of the block id, or 0 for an unknown name. Callers shift it left by 16 and
// add the table number: block 0x0112 becomes 0x12, and its tables start at 0x120000.
xui32 CC_GET_BLKID(const xc8* blkName)
{
    xBlockID blk = 0;
    if (scfgGetBlkID(blkName, &blk) != scfgRtnSucc)
        blk = 0;
    return (xui32)(blk & 0xFF);
}

T_ovldShm::T_ovldShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster)
{
    InitEnv(pWorld, pGssEntity, isMaster);
}

Boolean T_ovldShm::mInit_T_OVLD_BCMShmUId(xui32 tbl_id, void** mPtr)
{
    return ccseg::initTbl<T_OVLD_BCMShmUId>(this, tbl_id, mPtr, kSrc);
}

Boolean T_ovldShm::mInit_T_OVLD_LOCKShmUId(xui32 tbl_id, void** mPtr)
{
    return ccseg::initTbl<T_OVLD_LOCKShmUId>(this, tbl_id, mPtr, kSrc);
}

// First of the three set-up steps: it registers both tables and attaches the segment, but opens
// neither table. ccOpenOvldShm and then ccOvldRows must follow before the checks limit anything.
Boolean ccAttachOvldShm(BkWorld* pWorld, Boolean isMaster)
{
    // A second set-up replaces the object; the first stays, as its rows may
    // still be in use.
    T_ovldShm* seg = new T_ovldShm(pWorld, nullptr, isMaster);
    // The object is published before the attach is known to work. With the two row pointers
    // cleared below, the checks admit everything until ccOvldRows has found the new rows.
    g_ovldShm = seg;
    g_BCMOVLD = nullptr;
    g_OVLDLOCK = nullptr;
    seg->SetKey((key_t)ccGetShmFromSysParam("CSCF_OVLD", CC_OVLD_SHMKEY_DEF));
    if (!seg->chkCluster("LCDH")) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s> g_ovldShm->chkCluster(LCDH) fail", "ccInitOvldShm");
        return uFalse;
    }
    // Read only after chkCluster has succeeded, because the cluster count goes into the size of
    // both tables.
    xui32 n = seg->mClustCnt;
    // uFalse registers the table as not synchronised, unlike the tables that go through
    // ccseg::addIdTbl.
    seg->AddTable((CC_GET_BLKID("LCDH") << 16) + CC_OVLD_TBL_BCM, uFalse, CC_OVLD_BCM_ROWS,
                  T_OVLD_BCMShmUId::mGetRequiredSize(n, CC_OVLD_BCM_ROWS));
    seg->AddTable((CC_GET_BLKID("LCDH") << 16) + CC_OVLD_TBL_LOCK, uFalse, CC_OVLD_LOCK_ROWS,
                  T_OVLD_LOCKShmUId::mGetRequiredSize(n, CC_OVLD_LOCK_ROWS));
    if (!seg->AttachShm()) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s> g_ovldShm->AttachShm() fail", "ccInitOvldShm");
        return uFalse;
    }
    return uTrue;
}

// The results of the init calls are dropped on purpose: a table without a slot or an unattached
// segment leaves obj null, and ccOvldRows turns a null table into a failure.
void ccOpenOvldShm()
{
    T_ovldShm* s = g_ovldShm;
    if (s == nullptr)
        return;
    xui32 blk = CC_GET_BLKID("LCDH") << 16;
    void* obj = nullptr;
    (void)s->mInit_T_OVLD_BCMShmUId(blk + CC_OVLD_TBL_BCM, &obj);
    s->mOVLD_BCM = static_cast<T_OVLD_BCMShmUId*>(obj);
    // Cleared so that a failed second open cannot store the first table's object as the lock
    // table.
    obj = nullptr;
    (void)s->mInit_T_OVLD_LOCKShmUId(blk + CC_OVLD_TBL_LOCK, &obj);
    s->mOVLD_LOCK = static_cast<T_OVLD_LOCKShmUId*>(obj);
}

namespace {

// uid 1 of the first cluster: found, else made from init. A losing racer's
// mSet fails because another process made the row meanwhile: look again.
template <class X, class Tbl>
X* findOrSet(Tbl* t, xui32 vc, X* init, bool* made)
{
    *made = false;
    if (t == nullptr)
        return nullptr;
    X* row = nullptr;
    if (t->mFind(vc, CC_OVLD_UID, &row))
        return row;
    row = t->mSet(vc, CC_OVLD_UID, init);
    if (row != nullptr) {
        *made = true;
        return row;
    }
    X* again = nullptr;
    return t->mFind(vc, CC_OVLD_UID, &again) ? again : nullptr;
}

} // namespace

// Finds or makes the two shared rows and publishes them for the checks. It is all or nothing: if
// one row is missing, both pointers end up null.
Boolean ccOvldRows()
{
    T_ovldShm* s = g_ovldShm;
    if (s == nullptr)
        return uFalse;
    xui32       vc = s->mClustIds[0];
    T_OVLD_LOCK tmpLock;
    // Every reader takes 0 as unset.
    T_OVLD_BCM tmpBcm{};
    bool       made = false;
    g_BCMOVLD = findOrSet(s->mOVLD_BCM, vc, &tmpBcm, &made);
    // This call resets made before it does anything else, so the test below speaks of the lock row
    // alone. Swapping the two calls would tie the lock's initialisation to the wrong row.
    g_OVLDLOCK = findOrSet(s->mOVLD_LOCK, vc, &tmpLock, &made);
    // Only the process that made the lock row initialises it. The others found it and may meet it
    // in use.
    if (made && g_OVLDLOCK != nullptr)
        g_OVLDLOCK->InitLock();
    Boolean ok = g_BCMOVLD != nullptr && g_OVLDLOCK != nullptr ? uTrue : uFalse;
    if (ok) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s> Test g_BCMOVLD->mCPS = %d", "ccInitOvldShm", (int)g_BCMOVLD->mCPS);
    } else {
        // The checks then admit everything instead of reading a missing row.
        g_BCMOVLD = nullptr;
        g_OVLDLOCK = nullptr;
    }
    // Destroys the local template's lock, not the one in the shared row.
    tmpLock.Destroy();
    return ok;
}

Boolean ccInitOvldShm(BkWorld* pWorld, Boolean isMaster)
{
    if (!ccAttachOvldShm(pWorld, isMaster))
        return uFalse;
    ccOpenOvldShm();
    return ccOvldRows();
}

// --- Checks -------------------------------------------------------------------

int cps_ovld_flag = 0;
// Set to 1 by a refused REGISTER and turned into the row's alarm by rateStep in a later second. It
// belongs to this process, while the alarm it feeds is shared.
int regi_ovld_flag = 0;

namespace {

int sysTime(struct timeval* tv)
{
    gettimeofday(tv, nullptr);
    return 0;
}

// Caps, gaps and the grade are written by other processes at any time.
inline xui32 shared(const xui32& v)
{
    // Relaxed order keeps a single value whole but does not tie it to other fields, so a cap and a
    // gap may stem from different updates.
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

// True means that something is missing, and the callers then admit the attempt. The log text is
// the same whether the segment or one of the rows is absent.
inline bool noSegment(const char* fn)
{
    if (g_ovldShm != nullptr && g_BCMOVLD != nullptr && g_OVLDLOCK != nullptr)
        return false;
    ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> g_ovldShm is NULL", fn);
    return true;
}

// The fields one rate check works on.
struct RateRow {
    // The cap that wins when it is non-zero; second is used otherwise.
    xui32 T_OVLD_BCM::*first;
    xui32 T_OVLD_BCM::*second;
    // The second that secAttempt and secPass belong to; 0 means that counting has not started.
    time_t T_OVLD_BCM::*last;
    xui32 T_OVLD_BCM::*secAttempt;
    xui32 T_OVLD_BCM::*secPass;
    // Running total that rateStep never resets, as is pass; the two sec fields restart with each
    // new second.
    xui32 T_OVLD_BCM::*attempt;
    xui32 T_OVLD_BCM::*pass;
    Boolean T_OVLD_BCM::*alarm;
    bool peak;
};

// The initialisers are positional and must keep the order of RateRow's fields. Two swapped
// counters of the same type would still compile.
constexpr RateRow kInvite{&T_OVLD_BCM::mmiCPS,           &T_OVLD_BCM::mCPS,
                          &T_OVLD_BCM::mLastCallTime,    &T_OVLD_BCM::secCallAttemptCount,
                          &T_OVLD_BCM::secCallPassCount, &T_OVLD_BCM::CallAttemptCount,
                          &T_OVLD_BCM::CallPassCount,    &T_OVLD_BCM::mOverloadCall_Flag,
                          true};
// peak is false because peakCps is measured from the call counters.
constexpr RateRow kRegister{&T_OVLD_BCM::mmiRPS,               &T_OVLD_BCM::mRPS,
                            &T_OVLD_BCM::mLastRegTime,         &T_OVLD_BCM::secRegisterAttemptCount,
                            &T_OVLD_BCM::secRegisterPassCount, &T_OVLD_BCM::RegisterAttemptCount,
                            &T_OVLD_BCM::RegisterPassCount,    &T_OVLD_BCM::mOverloadRegi_Flag,
                            false};

// A result of 0 means no limit. With mmiCPS 50 and mCPS 200 the cap is 50; with 0 and 200 it is
// 200.
inline xui32 capOf(const T_OVLD_BCM* b, const RateRow& r)
{
    xui32 cap = shared(b->*r.first);
    return cap != 0 ? cap : shared(b->*r.second);
}

// What a rate check saw under the lock, for the lines written after it.
struct RateSeen {
    Boolean result;
    bool    refused;
    Boolean alarm;
    xui32   secAttempt;
    xui32   secPass;
};

// Counts and decides one attempt; the caller holds the lock.
inline RateSeen rateStep(T_OVLD_BCM* b, const RateRow& r, xui32 cap, time_t now, int& ovldFlag)
{
    RateSeen s{uTrue, false, uFalse, 0, 0};
    // Without a cap the attempt is counted and admitted, and last and the alarm stay as they were.
    if (cap == 0) {
        ++(b->*r.secAttempt);
        ++(b->*r.attempt);
        ++(b->*r.secPass);
        ++(b->*r.pass);
    } else {
        // True on the attempt after the one that opened a second, so the alarm is settled there.
        // With cap 2, a third attempt in second 10 sets ovldFlag; the second attempt of second 11
        // raises the alarm and clears the flag; the second attempt of second 12 lowers it if
        // nothing was refused since.
        if (b->*r.secAttempt == 1) {
            if (ovldFlag != 0) {
                ovldFlag = 0;
                b->*r.alarm = uTrue;
            } else {
                b->*r.alarm = uFalse;
            }
        }
        // A fresh row starts its first second here and then falls into the same-second branch,
        // which counts this attempt.
        if (b->*r.last == 0) {
            b->*r.last = now;
            b->*r.secPass = 0;
            b->*r.secAttempt = 0;
            if (r.peak)
                b->peakCps = 0;
        }
        if (now == b->*r.last) {
            ++(b->*r.secAttempt);
            ++(b->*r.attempt);
            // With cap 2 the first two attempts of a second pass and the third is refused, leaving
            // secAttempt 3 and secPass 2.
            if (b->*r.secPass < cap) {
                ++(b->*r.secPass);
                ++(b->*r.pass);
            } else {
                ovldFlag = 1;
                s.result = uFalse;
                s.refused = true;
            }
        } else {
            // Must come before secAttempt restarts at 1 below, as the finished second's count
            // would be lost.
            if (r.peak && b->secCallAttemptCount > b->peakCps)
                b->mSetPeakCPS();
            // The first attempt of a new second passes without a comparison, since the cap is at
            // least 1 here.
            b->*r.secPass = 1;
            ++(b->*r.pass);
            ++(b->*r.attempt);
            b->*r.secAttempt = 1;
            b->*r.last = now;
        }
    }
    s.alarm = b->*r.alarm;
    s.secAttempt = b->*r.secAttempt;
    s.secPass = b->*r.secPass;
    return s;
}

template <bool Invite>
Boolean callGap(const char* fn)
{
    if (noSegment(fn))
        return uTrue;
    const RateRow& r = Invite ? kInvite : kRegister;
    T_OVLD_BCM*    b = g_BCMOVLD;
    // Read once, so the decision and the log lines use the same cap even if another process
    // changes it meanwhile.
    xui32          cap = capOf(b, r);
    struct timeval tv {};
    ccGetSysTime(&tv);
    if (Invite)
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> OVERLOAD CHECK cps(%d), (if cps > 0 -> run) ", fn, (int)cap);
    else
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> OVERLOAD CHECK rps(%d), (if rps > 0 -> run)", fn, (int)cap);
    // Without the lock (unrecoverable) the attempt is still decided.
    int      lrc = g_OVLDLOCK->Lock();
    RateSeen s = rateStep(b, r, cap, tv.tv_sec, Invite ? cps_ovld_flag : regi_ovld_flag);
    // Unlocks only what was really locked. The log lines come afterwards and use the copy in s,
    // which keeps logging out of the locked stretch.
    if (lrc == 0)
        g_OVLDLOCK->Unlock();
    if (Invite) {
        if (s.refused)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> OVERLOAD INVITE succ = %d, attc =  %d cps_ovld_flag = %d", fn,
                 (int)s.secPass, (int)s.secAttempt, 1);
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> OVERLOAD CHECK (%d) alarm (%d) cps(%d) attc(%d) succ(%d)", fn, (int)cap,
             (int)s.alarm, (int)cap, (int)s.secAttempt, (int)s.secPass);
    } else {
        if (s.refused)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> OVERLOAD REGISTER succ = %d, attc =  %d regi_ovld_flag = %d ", fn,
                 (int)s.secPass, (int)s.secAttempt, 1);
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> OVERLOAD CHECK (%d) alarm (%d)", fn, (int)cap, (int)s.alarm);
    }
    return s.result;
}

} // namespace

// All time taken through ccGetSysTime comes from here, so replacing it controls when rateStep sees
// a new second. It is called unchecked and must point at a function.
CcSysTimeFn ccGetSysTimeFn = sysTime;

int ccGetSysTime(struct timeval* tv)
{
    return ccGetSysTimeFn(tv);
}

// Monotonic nanoseconds, unaffected by changes of the wall clock: 2 s and 5 ns give 2000000005. A
// failing clock gives 0.
xi64 Linux_gethrtime()
{
    struct timespec ts {};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return (xi64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

Boolean ccCallGap_INVITE()
{
    return callGap<true>("ccCallGap_INVITE");
}

Boolean ccCallGap_REGISTER()
{
    return callGap<false>("ccCallGap_REGISTER");
}

// Thins out calls by CPU grade. It counts nothing itself but uses the attempt count left by
// ccCallGap_INVITE, so that check has to run first.
Boolean ccCpuGap_INVITE()
{
    static const char fn[] = "ccCpuGap_INVITE";
    if (noSegment(fn))
        return uTrue;
    T_OVLD_BCM* b = g_BCMOVLD;
    xui32       cap = capOf(b, kInvite);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> OVERLOAD CHECK cps(%d), (if cps > 0 -> run)", fn, (int)cap);
    xui32 grade = shared(b->mCpuGRADE);
    // Only grades 1 to 3 thin out calls; any other value admits without taking the lock.
    if (grade < 1 || grade > 3) {
        if (cap == 0)
            ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> OVLD CHECK OFF  = %d", fn, 0);
        return uTrue;
    }
    int     lrc = g_OVLDLOCK->Lock();
    Boolean result = uTrue;
    xui32   gap = 0, att = 0;
    // Without a call cap the CPU grade refuses nothing.
    if (cap != 0) {
        gap = shared(grade == 3 ? b->mCriGap : grade == 2 ? b->mMajGap : b->mMinGap);
        att = b->secCallAttemptCount;
        // A gap of 0 switches thinning off and also keeps the modulo from dividing by zero. Gap 4
        // refuses attempts 4, 8 and 12 of a second; gap 1 refuses each one.
        if (gap != 0 && att % gap == 0)
            result = uFalse;
    }
    if (lrc == 0)
        g_OVLDLOCK->Unlock();
    if (cap == 0) {
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> OVLD CHECK OFF  = %d", fn, 0);
    } else if (!result) {
        if (grade == 3)
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> OVLD CPU CRITICAL att(%d) gap(%d)", fn, (int)att, (int)gap);
        else if (grade == 2)
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> OVLD CPU MAJOR att(%d) gap(%d)", fn, (int)att, (int)gap);
        else
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> OVLD CPU MINOR att(%d) gap(%d)", fn, (int)att, (int)gap);
    }
    return result;
}

// uTrue means that the call is admitted. Both checks run even if the first refuses, and a call
// refused only by the CPU check has already been counted as passed by the rate check.
Boolean ccOverload()
{
    Boolean call = ccCallGap_INVITE();
    Boolean cpu = ccCpuGap_INVITE();
    return call && cpu ? uTrue : uFalse;
}
