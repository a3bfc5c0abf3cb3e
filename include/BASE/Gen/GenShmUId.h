// Shared-memory id tables split into one part per virtual cluster, so that
// each cluster's active/standby pair replicates on its own. Rows are
// addressed by a small integer id; every write is reported to the part's
// change function after the part lock has been given back.
//
// The segment holds no pointer: the table head (GenTableInfo) places the
// parts by offset, and each part is found from the process's own address
// of the table. Heads and rows are read by sibling processes and the mate,
// so their layouts are pinned with static_assert.
//
// Instances are aliases:
//   using FooShmUId      = GenShmUIdTbl<Foo>;
//   using FooShmUId_2_   = GenShmUId_2_<Foo>;
//   using FooShmUId_2_Ele = GenShmUId_2_Ele<Foo>;
// A second template argument picks an instance policy (below).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenShm.h"

constexpr xui32 MAX_VCLUSTER_PER_TBL = 10;
// Cluster id of mChgNtfyUser that attaches every part of a table.
constexpr xui32 GEN_SHM_ALL_VCLUSTER = 0xFFFF;
// Change-record index of a failed write and of a whole-part clean.
constexpr xui32 GEN_SHM_NO_INDEX = 0xFFFFFFFF;

// Head of every per-cluster table, at the table's start.
struct GenTableInfo {
    xui64        mTblPtr; // always 0
    xui32        mTblId;
    xui32        mVClusterCnt;
    VClusterInfo mVClusterInfo[MAX_VCLUSTER_PER_TBL];
    Boolean      mIsComplete; // set last by the creator
    GenShmType   mShmType;
};
static_assert(sizeof(GenTableInfo) == 264, "GenTableInfo is a shared format");
static_assert(offsetof(GenTableInfo, mTblId) == 8);
static_assert(offsetof(GenTableInfo, mVClusterCnt) == 12);
static_assert(offsetof(GenTableInfo, mVClusterInfo) == 16);
static_assert(offsetof(GenTableInfo, mIsComplete) == 256);
static_assert(offsetof(GenTableInfo, mShmType) == 260);

static_assert(offsetof(GenShmUId2Head, mShmMat) == 0);
static_assert(offsetof(GenShmUId2Head, mClustId) == 120);
static_assert(offsetof(GenShmUId2Head, mMaxEleNum) == 124);
static_assert(offsetof(GenShmUId2Head, mMinEleIndex) == 128);
static_assert(offsetof(GenShmUId2Head, mMaxEleIndex) == 132);
static_assert(offsetof(GenShmUId2Head, mHoldNum) == 136);
static_assert(offsetof(GenShmUId2Head, mEntrySize) == 156);

// --- Instance policies ----------------------------------------------------------
// Compile-time choices of a family's instances. Nothing of a policy is kept
// in the segment: a part reads the same in every process whatever policy
// laid it out.
struct GenShmDefPolicy {
    // Where mClean of an id part leaves the walk: at the first slot, or one
    // past the last row it cleared (the first slot when none was in use).
    static constexpr bool sCleanRewindPastLast = false;
};
// The tables of the CSCF data segments.
struct CscfShmPolicy : GenShmDefPolicy {
    static constexpr bool sCleanRewindPastLast = true;
};

// The pause between two completion checks of a non-creator: 1 ms in
// production; tests replace it.
struct GenShmWait {
    typedef void (*SleepFn)(void);
    static SleepFn sSleep;
};

// --- Helpers shared by the shared-memory table families -----------------------

// Takes the lock of a table or part: the mutex when its mIsValid is set,
// else semaphore 0 of sem->mId. who prefixes the failure text ("mHead->" or
// ""). *pRecovered: the mutex was handed over from a holder that died.
Boolean genShmTblLock(GenMutex* mtx, GenSem* sem, Boolean* pRecovered, const char* who);
Boolean genShmTblUnlock(GenMutex* mtx, GenSem* sem, const char* who);
// mIsComplete with the ordering that makes the parts written before it
// visible to the reader.
Boolean genShmTblIsComplete(const GenTableInfo* head);
void    genShmTblSetComplete(GenTableInfo* head);
const xc8* genShmBool2Str(Boolean b);
// Sets up a freshly cleared part or table lock: opens the semaphore set of
// semKey into sem, or initialises mtx when semKey is 0. Failure texts
// "mSem->mOpen(0x%x) Fail. err(%s)" and mutexText.
Boolean genShmLockSetup(GenMutex* mtx, GenSem* sem, key_t semKey, const char* mutexText);

// Indented dump writer of the mPrint family: one level is 5 blanks; each
// line's reserve is tested first, and on overflow "<mPrint> Exceed
// buffLen(%d) at <name>" is left only when errorData is empty.
class GenShmPrt {
public:
    GenShmPrt(xc8* buff, xui32 buffLen);
    void    mTitle(xui32 indent, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    Boolean mLine(xui32 indent, xui32 reserve, const char* name, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)));
    // Hex dump of a record, unindented, then a newline.
    Boolean mHex(const void* p, xui32 len, const char* name);
    xui32   mLen;

private:
    void sPut(const char* fmt, va_list ap);
    xc8*  mBuff;
    xui32 mCap;
};

// Writes the indentation and the title "<name> Size[size]\n" only when both
// fit with the terminator; else 0 with "<mPrint> Exceed buffLen(%d) at
// title" (when errorData is empty) and nothing written.
inline Boolean genShmPrtTitle(GenShmPrt& p, xui32 buffLen, xui32 indent, const char* name, unsigned long size)
{
    int w = snprintf(nullptr, 0, "<%s> Size[%lu]\n", name, size);
    if (w < 0 || (xui64)indent * 5 + (xui64)w >= buffLen) {
        if (errorData.string[0] == '\0')
            genErrSet("<mPrint> Exceed buffLen(%d) at title", (int)buffLen);
        return uFalse;
    }
    p.mTitle(indent, "<%s> Size[%lu]\n", name, size);
    return uTrue;
}

// Records of this size or more are not dumped by the row printers.
constexpr xsize_t GEN_SHM_ARRAY_DUMP_MAX = 2048;

// Names an instance gives its printers: the table class named in the
// headers, the record named in the hex-dump line and that line's reserve
// (sBigReserve, when given, is the reserve of a big record's line).
// Specialise beside the record:
//   template <> struct GenShmUIdName<Foo> {
//       static constexpr const char* sTbl = "FooShmUId";
//       static constexpr const char* sObj = "Foo";
//       static constexpr xui32       sObjReserve = 35;
//   };
template <class X>
struct GenShmUIdName {
    static constexpr const char* sTbl = "GenShmUId";
    static constexpr const char* sObj = "GenBase";
    static constexpr xui32       sObjReserve = 45;
};
template <class X>
struct GenShmHashName {
    static constexpr const char* sTbl = "GenShmHash";
    static constexpr const char* sObj = "GenBase";
    static constexpr xui32       sObjReserve = 44;
};
// The room a row or entry printer asks for before its "too big" line: 38,
// or the sBigReserve an instance's name trait gives.
template <class N>
constexpr xui32 genShmBigReserve()
{
    if constexpr (requires { N::sBigReserve; })
        return N::sBigReserve;
    else
        return 38;
}

// --- Part plumbing ------------------------------------------------------------
// The per-cluster id and hash parts name these members alike; one copy of
// the work serves both.

// Only the process that laid a part out gives its lock back.
template <class Head>
inline void genShmPartReleaseLock(Head* h)
{
    if (h->mSem.mIsValid)
        h->mSem.mClose(h->mSem.mId);
    if (h->mMutex.mIsValid)
        h->mMutex.mDestroy();
}
// Replaces the change function; keeps the user argument when null.
template <class Part>
inline Boolean genShmPartChgNtfyUser(Part& p, GenShmChgdNotifyFn shmChgNtfyFn, void* syncUserPtr, void* userArg)
{
    p.mShmChgNtfyFn = shmChgNtfyFn;
    p.mSyncUserPtr = syncUserPtr;
    p.mShmChgInfo.mTblId = p.mHead->mTblId;
    p.mShmChgInfo.mClustId = p.mHead->mClustId;
    if (userArg)
        p.mUserArg = userArg;
    return uTrue;
}
template <class Part>
inline Boolean genShmPartUnlock(Part& p)
{
    return genShmTblUnlock(&p.mHead->mMutex, &p.mHead->mSem, "mHead->");
}
// The record is written in one 16-byte store: change functions copy it in
// one 16-byte load, which a CPU serves from a store in flight only when one
// store covers it (two field stores would make it wait for them to retire).
template <class Part>
inline void genShmPartReport(Part& p, GenShmOp op, xui32 idx)
{
    typedef xui32 Rec __attribute__((vector_size(16)));
    static_assert(sizeof(Rec) == sizeof(GenShmChgInfo) && offsetof(GenShmChgInfo, mIndex) == 12);
    const Rec rec = {p.mShmChgInfo.mTblId, p.mShmChgInfo.mClustId, (xui32)op, idx};
    memcpy(&p.mShmChgInfo, &rec, sizeof(rec));
    if (p.mShmChgNtfyFn)
        p.mShmChgNtfyFn(p.mSyncUserPtr, &p.mShmChgInfo);
}
// Unlock, then report a change that was made.
template <class Part>
inline Boolean genShmPartDone(Part& p, Boolean changed, GenShmOp op, xui32 idx)
{
    if (!genShmPartUnlock(p) || !changed)
        return uFalse;
    genShmPartReport(p, op, idx);
    return uTrue;
}
// The closing lines of a part's mPrint.
template <class Part>
inline bool genShmPartPrintTail(const Part& p, GenShmPrt& prt, xui32 in)
{
    return prt.mLine(in, 49, "mShmChgNtfyFn", "mShmChgNtfyFn = GenShmChgdNotifyFn[%p]\n",
                     reinterpret_cast<void*>(p.mShmChgNtfyFn)) &&
           prt.mLine(in, 26, "mSyncUserPtr", "mSyncUserPtr = %p\n", p.mSyncUserPtr) &&
           prt.mLine(in, 19, "mHead", "mHead = %p\n", static_cast<void*>(p.mHead)) &&
           prt.mLine(in, 23, "mShmStart", "mShmStart = %p\n", static_cast<void*>(p.mShmStart)) &&
           prt.mLine(in, 35, "mSemKey", "mSemKey = 0x%X(%d)\n", (unsigned)p.mSemKey, (int)p.mSemKey) &&
           prt.mLine(in, 22, "mUserArg", "mUserArg = %p\n", p.mUserArg) &&
           prt.mLine(in, 20, "mIsValid", "mIsValid = %s\n", genShmBool2Str(p.mIsValid));
}

// --- Row ----------------------------------------------------------------------

template <class X>
struct GenShmUId_2_Ele {
    Boolean mIsUsed;
    X       mBase;     // at X's own alignment
    xui32   mUserIdx;  // kept for the user; never written by the tables

    // Row alone: no lock, no count, no report.
    Boolean mSet(const X* base)
    {
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for name2(GenShmUId,Ele)::mSet()");
            return uFalse;
        }
        if (mIsUsed) {
            genErrSet("Already Used");
            return uFalse;
        }
        mIsUsed = uTrue;
        memcpy(&mBase, base, sizeof(X));
        return uTrue;
    }
    Boolean mModify(const X* base)
    {
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for name2(GenShmUId,Ele)::mModify()");
            return uFalse;
        }
        if (!mIsUsed) {
            genErrSet("Not Used");
            return uFalse;
        }
        memcpy(&mBase, base, sizeof(X));
        return uTrue;
    }
    Boolean mReset()
    {
        if (!mIsUsed) {
            genErrSet("Not Used");
            return uFalse;
        }
        mIsUsed = uFalse;
        return uTrue;
    }
    xui32 mPrint(xc8* buff, xui32 buffLen, xui32 indent)
    {
        typedef GenShmUIdName<X> N;
        if (buff == nullptr) {
            genErrSet("<name2(%s,_2_)Ele::mPrint> buff is NULL", N::sTbl);
            return 0;
        }
        GenShmPrt p(buff, buffLen);
        xc8       title[128];
        snprintf(title, sizeof(title), "name2(%s,_2_)Ele", N::sTbl);
        if (!genShmPrtTitle(p, buffLen, indent, title, (unsigned long)sizeof(*this)))
            return 0;
        if (!p.mLine(indent + 1, 19, "mIsUsed", "mIsUsed = %s\n", genShmBool2Str(mIsUsed)))
            return 0;
        if (sizeof(X) >= GEN_SHM_ARRAY_DUMP_MAX) {
            if (!p.mLine(indent + 1, genShmBigReserve<N>(), "mBase", " Size(%d) is too big(>= 2048)\n",
                         (int)sizeof(X)))
                return 0;
        } else if (!p.mLine(indent + 1, N::sObjReserve, "mBase", "(%s)mBase Hex Dump Size = %4d\n", N::sObj,
                            (int)sizeof(X)) ||
                   !p.mHex(&mBase, sizeof(X), "mBase")) {
            return 0;
        }
        if (!p.mLine(indent + 1, 36, "mUserIdx", "mUserIdx = 0x%X(%d)\n", mUserIdx, (int)mUserIdx))
            return 0;
        return p.mLen;
    }
};

// --- Row work of the id tables --------------------------------------------------
// Shared by the per-cluster part and the single-part id table (whose heads
// name these fields alike). Rows are reached from the geometry checked at
// layout or attach, never through offsets read back from the segment. The
// caller holds the lock where the work writes.

template <class X, class Head>
struct GenShmUIdCore {
    typedef GenShmUId_2_Ele<X> Ele;

    Head*   h;
    xc8*    start;
    xsize_t dataStart;
    xui32   n;

    static constexpr xsize_t sStride() { return (sizeof(Ele) + 7) & ~static_cast<xsize_t>(7); }
    static xsize_t sDataStart(xui32 num)
    {
        return GenShmMat::mChkAlign(sizeof(Head)) + GenShmMat::mChkAlign((xsize_t)num * 8);
    }
    static xsize_t sRequired(xui32 num) { return sDataStart(num) + (xsize_t)num * sStride(); }

    Ele* at(xui32 idx) const { return reinterpret_cast<Ele*>(start + dataStart + (xsize_t)idx * sStride()); }
    // Slot of an id; uFalse outside the part.
    bool slot(xi32 uid, xui32* idx) const
    {
        xui32 s = (xui32)uid - (xui32)h->mMinEleIndex;
        if (s >= n)
            return false;
        *idx = s;
        return true;
    }
    void holdDown() const
    {
        if (h->mHoldNum > 0)
            h->mHoldNum--;
    }

    // Round robin after the index handed out last; moves mLastEle.
    Boolean takeFree(xui32* idx) const
    {
        if ((xui64)h->mHoldNum + 1 > n) {
            genErrSet("Max Hold Num Over (%d)/(%d)", (int)h->mHoldNum, (int)n);
            return uFalse;
        }
        // One wrap by hand instead of a division per row looked at.
        xui32 i = (xui32)(((xui64)h->mLastEle + 1) % n);
        for (xui32 k = 0; k < n; k++) {
            if (!at(i)->mIsUsed) {
                h->mLastEle = i;
                *idx = i;
                return uTrue;
            }
            if (++i == n)
                i = 0;
        }
        genErrSet("No Ele is available");
        return uFalse;
    }

    // The lay-out of rows after the head; lock and ids are the caller's.
    Boolean layout(xsize_t size, xi32 minIdx, xui32 num, const char* nextFailFmt)
    {
        GenShmMat* mat = &h->mShmMat;
        if (!mat->mInit(start, size))
            return uFalse;
        h->mMaxEleNum = num;
        h->mMinEleIndex = minIdx;
        h->mMaxEleIndex = (xi32)((xi64)minIdx + num - 1);
        h->mLastEle = num - 1;
        h->mHoldNum = 0;
        if (mat->mNextPtr(start, sizeof(Head)) == nullptr)
            return uFalse;
        xptrdiff_t* arr = static_cast<xptrdiff_t*>(mat->mNextPtr(start, (xsize_t)num * 8));
        if (arr == nullptr) {
            genErrSet(nextFailFmt, (unsigned long)num * 8);
            return uFalse;
        }
        h->mArrayOffset = reinterpret_cast<xc8*>(arr) - start;
        for (xui32 i = 0; i < num; i++) {
            xc8* e = static_cast<xc8*>(mat->mNextPtr(start, sizeof(Ele)));
            if (e == nullptr) {
                genErrSet(nextFailFmt, (unsigned long)sizeof(Ele));
                return uFalse;
            }
            arr[i] = e - start;
        }
        n = num;
        dataStart = sDataStart(num);
        return uTrue;
    }

    X* setAt(xi32 uid, const X* base, xui32* userIdx, xui32* idx) const
    {
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mSet()");
            return nullptr;
        }
        if (!slot(uid, idx)) {
            genErrSet("Out of Range uid(%d)", (int)((xui32)uid - (xui32)h->mMinEleIndex));
            return nullptr;
        }
        Ele* e = at(*idx);
        if (e->mIsUsed) {
            genErrSet("mEle[%d] is Already used", (int)uid);
            return nullptr;
        }
        memcpy(&e->mBase, base, sizeof(X));
        e->mIsUsed = uTrue;
        h->mHoldNum++;
        if (userIdx)
            *userIdx = e->mUserIdx;
        return &e->mBase;
    }
    X* setFree(xi32* uid, const X* base, xui32* userIdx, xui32* idx) const
    {
        if (uid == nullptr || base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mSet()");
            return nullptr;
        }
        if (!takeFree(idx))
            return nullptr;
        Ele* e = at(*idx);
        *uid = (xi32)(*idx + (xui32)h->mMinEleIndex);
        memcpy(&e->mBase, base, sizeof(X));
        e->mIsUsed = uTrue;
        h->mHoldNum++;
        if (userIdx)
            *userIdx = e->mUserIdx;
        return &e->mBase;
    }
    Boolean preSet(xi32* uid, X** base, Ele** ele, xui32* idx) const
    {
        if (uid == nullptr || base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mPreSet()");
            return uFalse;
        }
        if (!takeFree(idx))
            return uFalse;
        Ele* e = at(*idx);
        *uid = (xi32)(*idx + (xui32)h->mMinEleIndex);
        e->mIsUsed = uTrue;
        h->mHoldNum++;
        *base = &e->mBase;
        if (ele)
            *ele = e;
        return uTrue;
    }
    // mISet (src copied) and mPreISet (row handed out); null checks are the
    // caller's.
    Boolean iSet(xi32 uid, const X* src, X** out, Ele** ele, Boolean isForced, xui32* idx) const
    {
        if (!slot(uid, idx)) {
            genErrSet("Out of Range uid(%d)", (int)((xui32)uid - (xui32)h->mMinEleIndex));
            return uFalse;
        }
        Ele* e = at(*idx);
        if (e->mIsUsed) {
            if (!isForced) {
                genErrSet("Already Used uid(%d)", (int)uid);
                return uFalse;
            }
            holdDown();
        }
        if (src)
            memcpy(&e->mBase, src, sizeof(X));
        e->mIsUsed = uTrue;
        h->mHoldNum++;
        if (out)
            *out = &e->mBase;
        if (ele)
            *ele = e;
        return uTrue;
    }
    Boolean reset(xi32 uid, xui32* idx) const
    {
        if (!slot(uid, idx)) {
            genErrSet("Out of Range uid(%d)", (int)uid);
            return uFalse;
        }
        Ele* e = at(*idx);
        if (!e->mIsUsed) {
            genErrSet("Not Used");
            return uFalse;
        }
        e->mIsUsed = uFalse;
        holdDown();
        return uTrue;
    }
    Boolean modify(xi32 uid, const X* base, xui32* userIdx, xui32* idx) const
    {
        if (!slot(uid, idx)) {
            genErrSet("Out of Range uid(%d)", (int)((xui32)uid - (xui32)h->mMinEleIndex));
            return uFalse;
        }
        Ele* e = at(*idx);
        if (!e->mIsUsed) {
            genErrSet("Not Used");
            return uFalse;
        }
        memcpy(&e->mBase, base, sizeof(X));
        if (userIdx)
            *userIdx = e->mUserIdx;
        return uTrue;
    }
    // One past the last row cleared; 0 when none was in use.
    xui32 clean() const
    {
        xui32 end = 0;
        for (xui32 i = 0; i < n; i++) {
            Ele* e = at(i);
            if (e->mIsUsed) {
                e->mIsUsed = uFalse;
                holdDown();
                end = i + 1;
            }
        }
        return end;
    }
    // Recount after rows were written from outside (the mate, a dead holder).
    void recount() const
    {
        xui32 hold = 0;
        xui32 last = h->mLastEle;
        for (xui32 i = 0; i < n; i++) {
            if (at(i)->mIsUsed) {
                hold++;
                last = i;
            }
        }
        h->mHoldNum = hold;
        h->mLastEle = last;
        h->mNeedRebuild = uFalse;
    }

    // Readers: no lock.
    // The used row of an id and its slot; null with the reason left.
    Ele* usedAt(xi32 uid, xui32* idx) const
    {
        if (!slot(uid, idx) || uid < h->mMinEleIndex || uid > h->mMaxEleIndex) {
            genErrSet("Out of Range uid(%d)/(%d,%d)", (int)uid, (int)h->mMinEleIndex, (int)h->mMaxEleIndex);
            return nullptr;
        }
        Ele* e = at(*idx);
        if (!e->mIsUsed) {
            genErrSetNum("ele(", (int)uid, ") is Not Used");
            return nullptr;
        }
        return e;
    }
    Boolean find(xi32 uid, X** base, xui32* userIdx) const
    {
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mFind()");
            return uFalse;
        }
        xui32 idx = 0;
        Ele*  e = usedAt(uid, &idx);
        if (e == nullptr)
            return uFalse;
        *base = &e->mBase;
        if (userIdx)
            *userIdx = e->mUserIdx;
        return uTrue;
    }
    Boolean findEle(xui32 idx, Ele** ele) const
    {
        if (ele == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mFindEle()");
            return uFalse;
        }
        if (idx >= n) {
            genErrSet("Out of Range uid(%d)", (int)idx);
            return uFalse;
        }
        *ele = at(idx);
        return uTrue;
    }
    Boolean isUsed(xi32 uid) const
    {
        xui32 idx = 0;
        if (!slot(uid, &idx)) {
            genErrSet("Out of Range uid(%d)", (int)uid);
            return uFalse;
        }
        return at(idx)->mIsUsed ? uTrue : uFalse;
    }
    Boolean nextEleId(xi32* uid) const
    {
        if (uid == nullptr) {
            genErrSet("Invalid NULL input for GenShmUId::mGetNextEleId()");
            return uFalse;
        }
        xui32 idx = 0;
        if (!takeFree(&idx))
            return uFalse;
        *uid = (xi32)(idx + (xui32)h->mMinEleIndex);
        return uTrue;
    }
    Boolean next(xui32* rewindIdx, X** base, xi32* uid, Ele** ele) const
    {
        if (base == nullptr || uid == nullptr)
            return uFalse;
        for (xui32 i = *rewindIdx; i < n; i++) {
            Ele* e = at(i);
            if (e->mIsUsed) {
                *rewindIdx = i + 1;
                *base = &e->mBase;
                *uid = (xi32)(i + (xui32)h->mMinEleIndex);
                if (ele)
                    *ele = e;
                return uTrue;
            }
        }
        return uFalse;
    }
    bool printHead(GenShmPrt& p, xui32 in) const
    {
        return p.mLine(in, 45, "mHead->mMaxEleNum", "mHead->mMaxEleNum = 0x%X(%d)\n", h->mMaxEleNum,
                       (int)h->mMaxEleNum) &&
               p.mLine(in, 47, "mHead->mMinEleIndex", "mHead->mMinEleIndex = 0x%X(%d)\n",
                       (unsigned)h->mMinEleIndex, (int)h->mMinEleIndex) &&
               p.mLine(in, 47, "mHead->mMaxEleIndex", "mHead->mMaxEleIndex = 0x%X(%d)\n",
                       (unsigned)h->mMaxEleIndex, (int)h->mMaxEleIndex) &&
               p.mLine(in, 43, "mHead->mLastEle", "mHead->mLastEle = 0x%X(%d)\n", h->mLastEle,
                       (int)h->mLastEle) &&
               p.mLine(in, 43, "mHead->mHoldNum", "mHead->mHoldNum = 0x%X(%d)\n", h->mHoldNum,
                       (int)h->mHoldNum);
    }
};

// --- Part --------------------------------------------------------------------------

template <class X, class Policy = GenShmDefPolicy>
class GenShmUId_2_ {
public:
    static_assert(std::is_trivially_copyable<X>::value && std::is_standard_layout<X>::value,
                  "a shared row holds plain data only");
    typedef GenShmUId_2_Ele<X> Ele;
    typedef GenShmUIdCore<X, GenShmUId2Head> Core;

    GenShmUId2Head*    mHead;
    xc8*               mShmStart;
    key_t              mSemKey;
    Boolean            mIsValid;
    void*              mUserArg;
    GenShmChgInfo      mShmChgInfo;
    GenShmChgdNotifyFn mShmChgNtfyFn;
    void*              mSyncUserPtr;
    xui32              mRewindIdx;

    GenShmUId_2_(void* shmAddr, key_t semKey)
        : mHead(static_cast<GenShmUId2Head*>(shmAddr)), mShmStart(static_cast<xc8*>(shmAddr)),
          mSemKey(semKey), mIsValid(uTrue), mUserArg(nullptr), mShmChgInfo(),
          mShmChgNtfyFn(nullptr), mSyncUserPtr(nullptr), mRewindIdx(0), mOwner(uFalse),
          mCore{mHead, mShmStart, 0, 0}
    {
    }
    // Only the process that laid the part out gives its lock back; others
    // free their own object alone.
    ~GenShmUId_2_()
    {
        if (mOwner)
            genShmPartReleaseLock(mHead);
    }
    GenShmUId_2_(const GenShmUId_2_&) = delete;
    GenShmUId_2_& operator=(const GenShmUId_2_&) = delete;

    static xsize_t mGetRequiredSize(xui32 maxEleNum) { return Core::sRequired(maxEleNum); }

    Boolean mInit(xsize_t shmSize, xi32 minEleIdx, xui32 maxEleNum, void* userArg, xsize_t* usedSize,
                  GenShmChgdNotifyFn shmChgNtfyFn, xi32 tblId, xui32 vClusterId, void* syncUserPtr,
                  Boolean useNtfyFn)
    {
        (void)useNtfyFn;
        if (!mInitBase(shmSize, minEleIdx, maxEleNum, usedSize))
            return uFalse;
        mHead->mTblId = (xui32)tblId;
        mHead->mClustId = vClusterId;
        mUserArg = nullptr;
        mChgNtfyUser(shmChgNtfyFn, syncUserPtr, userArg);
        return uTrue;
    }
    Boolean mInitBase(xsize_t shmSize, xi32 minEleIdx, xui32 maxEleNum, xsize_t* usedSize)
    {
        xsize_t req = mGetRequiredSize(maxEleNum);
        if (req != shmSize) {
            genErrSet("The inputed size is different from the calculated size(%lu != %lu)maxEleNum(%d)",
                      (unsigned long)shmSize, (unsigned long)req, (int)maxEleNum);
            return uFalse;
        }
        mIsValid = uFalse;
        memset(mShmStart, 0, req);
        if (!genShmLockSetup(&mHead->mMutex, &mHead->mSem, mSemKey, "mMutex.mInit() Fail. err(%s)"))
            return uFalse;
        mOwner = uTrue;
        if (!mCore.layout(req, minEleIdx, maxEleNum, "<GenShmUId::mInit> pMat->mNextPtr(%lu) Fail"))
            return uFalse;
        mHead->mObjSize = sizeof(X);
        mHead->mEntrySize = sizeof(Ele);
        mHead->mNeedRebuild = uFalse;
        mPartSize = req;
        mRewindIdx = 0;
        if (usedSize)
            *usedSize = req;
        mIsValid = uTrue;
        return uTrue;
    }

    // Replaces the change function; keeps the user argument when null.
    Boolean mChgNtfyUser(GenShmChgdNotifyFn shmChgNtfyFn, void* syncUserPtr, void* userArg)
    {
        return genShmPartChgNtfyUser(*this, shmChgNtfyFn, syncUserPtr, userArg);
    }

    X* mSet(xi32* uid, X* base, xui32* userIdx = nullptr)
    {
        xui32 idx = 0;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return nullptr;
        X* r = mCore.setFree(uid, base, userIdx, &idx);
        return sDone(r != nullptr ? uTrue : uFalse, genShmOp_Set, idx) ? r : nullptr;
    }
    X* mSet(xi32 uid, X* base, xui32* userIdx = nullptr)
    {
        xui32 idx = 0;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return nullptr;
        X* r = mCore.setAt(uid, base, userIdx, &idx);
        return sDone(r != nullptr ? uTrue : uFalse, genShmOp_Set, idx) ? r : nullptr;
    }
    Boolean mISet(xi32 uid, X* base, Ele** entry = nullptr, Boolean isForced = uFalse)
    {
        xui32 idx = 0;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return uFalse;
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mISet()");
            return sDone(uFalse, genShmOp_Set, 0);
        }
        Boolean ok = mCore.iSet(uid, base, nullptr, entry, isForced, &idx);
        return sDone(ok, genShmOp_Set, idx);
    }
    // Reported at once, before the caller fills the row.
    Boolean mPreSet(xi32* uid, X** base, Ele** ele = nullptr)
    {
        xui32 idx = 0;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return uFalse;
        Boolean ok = mCore.preSet(uid, base, ele, &idx);
        return sDone(ok, genShmOp_Set, idx);
    }
    Boolean mPreISet(xi32 uid, X** base, Ele** entry = nullptr, Boolean isForced = uFalse)
    {
        xui32 idx = 0;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return uFalse;
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mPreISet()");
            return sDone(uFalse, genShmOp_Set, 0);
        }
        Boolean ok = mCore.iSet(uid, nullptr, base, entry, isForced, &idx);
        return sDone(ok, genShmOp_Set, idx);
    }
    Boolean mReset(xi32 uid)
    {
        xui32 idx = 0;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return uFalse;
        Boolean ok = mCore.reset(uid, &idx);
        return sDone(ok, genShmOp_Reset, idx);
    }
    Boolean mModify(xi32 uid, X* base, xui32* userIdx = nullptr)
    {
        xui32 idx = 0;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mModify()");
            return uFalse;
        }
        if (!sLock())
            return uFalse;
        Boolean ok = mCore.modify(uid, base, userIdx, &idx);
        return sDone(ok, genShmOp_Update, idx);
    }
    Boolean mClean()
    {
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return uFalse;
        xui32 end = mCore.clean();
        mRewindIdx = Policy::sCleanRewindPastLast ? end : 0;
        return sDone(uTrue, genShmOp_Clean, GEN_SHM_NO_INDEX);
    }
    // Only when mNeedRebuild is set: recounts rows written from outside.
    void mRebuild()
    {
        if (mHead->mNeedRebuild != uTrue)
            return;
        if (!sLock())
            return;
        if (mHead->mNeedRebuild == uTrue)
            mCore.recount();
        sUnlock();
    }
    // Rows copied in by a writer that did not mark them (a take-over): the
    // mark is raised under the lock, then the part is recounted.
    Boolean mForceRebuild()
    {
        if (!sLock())
            return uFalse;
        mHead->mNeedRebuild = uTrue;
        if (!sUnlock())
            return uFalse;
        mRebuild();
        return mHead->mNeedRebuild != uTrue ? uTrue : uFalse;
    }
    Boolean mMutexLock() { return sLock(); }
    Boolean mMutexUnlock() { return sUnlock(); }

    Boolean mFind(xi32 uid, X** base, xui32* userIdx = nullptr) { return mCore.find(uid, base, userIdx); }
    Boolean mFindEle(xui32 idx, Ele** ele) { return mCore.findEle(idx, ele); }
    Boolean mIsUsed(xi32 uid) { return mCore.isUsed(uid); }
    // Moves mLastEle without the lock, as the next mSet would.
    Boolean mGetNextEleId(xi32* uid) { return mCore.nextEleId(uid); }
    xui32   mGetHoldEleNum() { return mHead->mHoldNum; }
    Boolean mRewind()
    {
        mRewindIdx = 0;
        return uTrue;
    }
    Boolean mRewindKey(xi32 uid)
    {
        mRewindIdx = (xui32)uid;
        return uTrue;
    }
    Boolean mNext(X** base, xi32* uid, Ele** ele = nullptr) { return mCore.next(&mRewindIdx, base, uid, ele); }
    // Reports a used row again (no lock), with the slot the check found.
    Boolean mSync(xi32 uid)
    {
        xui32 idx;
        if (mCore.usedAt(uid, &idx) == nullptr)
            return uFalse;
        sReport(genShmOp_Update, idx);
        return uTrue;
    }

    xui32 mPrint(xc8* buff, xui32 buffLen, xui32 indent)
    {
        typedef GenShmUIdName<X> N;
        if (buff == nullptr) {
            genErrSet("<name2(%s,_2_)::mPrint> buff is NULL", N::sTbl);
            return 0;
        }
        GenShmPrt p(buff, buffLen);
        xui32     in = indent + 1;
        xc8       title[128];
        snprintf(title, sizeof(title), "name2(%s,_2_)", N::sTbl);
        if (!genShmPrtTitle(p, buffLen, indent, title, (unsigned long)sizeof(*this)))
            return 0;
        if (!mCore.printHead(p, in) ||
            !p.mLine(in, 20, "mIsValid", "mIsValid = %s\n", genShmBool2Str(mIsValid)) ||
            !p.mLine(in, 22, "mUserArg", "mUserArg = %p\n", mUserArg) ||
            !p.mLine(in, 65, "mHead->mArrayOffset", "mHead->mArrayOffset = 0x%lX(%lu)\n",
                     (unsigned long)mHead->mArrayOffset, (unsigned long)mHead->mArrayOffset) ||
            !genShmPartPrintTail(*this, p, in))
            return 0;
        return p.mLen;
    }

    // Checks the head another process wrote against the part's place in
    // the table before any row is touched.
    Boolean sAttach(xsize_t partSize, xui32 vClusterId)
    {
        if (partSize < sizeof(GenShmUId2Head))
            return uFalse;
        xui32 num = mHead->mMaxEleNum;
        if (mGetRequiredSize(num) != partSize || mHead->mArrayOffset != (xptrdiff_t)sizeof(GenShmUId2Head) ||
            mHead->mObjSize != sizeof(X) || mHead->mEntrySize != sizeof(Ele) || mHead->mClustId != vClusterId)
            return uFalse;
        mCore.n = num;
        mCore.dataStart = Core::sDataStart(num);
        mPartSize = partSize;
        mIsValid = uTrue;
        return uTrue;
    }
    static const char* sPartFailFmt() { return "<%s> UId[vc=%d] fail.\n"; }
    Boolean sIsOwner() const { return mOwner; }
    void    sSetOwner(Boolean owner) { mOwner = owner; }

private:
    Boolean sLock()
    {
        Boolean recovered = uFalse;
        if (!genShmTblLock(&mHead->mMutex, &mHead->mSem, &recovered, "mHead->"))
            return uFalse;
        // A holder died mid-write: recount before going on.
        if (recovered) {
            mHead->mNeedRebuild = uTrue;
            mCore.recount();
        }
        return uTrue;
    }
    Boolean sUnlock() { return genShmPartUnlock(*this); }
    void    sReport(GenShmOp op, xui32 idx) { genShmPartReport(*this, op, idx); }
    Boolean sDone(Boolean changed, GenShmOp op, xui32 idx) { return genShmPartDone(*this, changed, op, idx); }

    Boolean mOwner;
    xsize_t mPartSize = 0;
    Core    mCore;
};

// --- Table (common to the per-cluster id and hash tables) ---------------------------

template <class Part>
class GenShmVcTbl {
public:
    GenTableInfo* mHead;
    xc8*          mShmStart;
    key_t         mSemKey;   // 0: the parts lock with their mutex
    Part*         mShmVC[MAX_VCLUSTER_PER_TBL];
    // The cluster of slot 0 as the head named it when its part object was
    // made; the head's slots do not change after the layout.
    xui32         mFirstVc = 0;

    // tblSize bounds what an attach may follow; an attach without it fails.
    GenShmVcTbl(void* shmAddr, key_t semKey, xsize_t tblSize)
        : mHead(static_cast<GenTableInfo*>(shmAddr)), mShmStart(static_cast<xc8*>(shmAddr)),
          mSemKey(semKey), mShmVC(), mTblSize(tblSize)
    {
    }
    ~GenShmVcTbl() { sFreeParts(); }
    GenShmVcTbl(const GenShmVcTbl&) = delete;
    GenShmVcTbl& operator=(const GenShmVcTbl&) = delete;

    Boolean mChkInitCompleted(xi32 tblId)
    {
        if (!genShmTblIsComplete(mHead)) {
            genErrSet("<%s> mInit is NOT Completed", "mChkInitCompleted");
            return uFalse;
        }
        if (tblId != -1 && (xui32)tblId != mHead->mTblId) {
            genErrSet("<%s> Inputed tblId(%d) is invalid.(MyID:%d)", "mChkInitCompleted", (int)tblId,
                      (int)mHead->mTblId);
            return uFalse;
        }
        return uTrue;
    }

    // With GEN_SHM_ALL_VCLUSTER a non-creator builds its part objects over
    // a completed table; with a cluster id only that part's change function
    // is replaced.
    Boolean mChgNtfyUser(xi32 tblId, GenShmChgdNotifyFn shmChgNtfyFn, void* syncUserPtr, xui32 vClusterId,
                         void* userArg)
    {
        if (!mChkInitCompleted(tblId))
            return uFalse;
        if (vClusterId != GEN_SHM_ALL_VCLUSTER)
            return mChgNtfyUser(vClusterId, shmChgNtfyFn, syncUserPtr, userArg);
        if (!sAttachAll())
            return uFalse;
        for (xui32 i = 0; i < MAX_VCLUSTER_PER_TBL; i++) {
            if (mShmVC[i])
                mShmVC[i]->mChgNtfyUser(shmChgNtfyFn, syncUserPtr, userArg);
        }
        return uTrue;
    }
    Boolean mChgNtfyUser(xui32 vClusterId, GenShmChgdNotifyFn shmChgNtfyFn, void* syncUserPtr, void* userArg)
    {
        Part* p = sPart(vClusterId, "mChgNtfyUser");
        return p ? p->mChgNtfyUser(shmChgNtfyFn, syncUserPtr, userArg) : uFalse;
    }

    xui32 mGetHoldEleNum(xui32 vClusterId)
    {
        Part* p = sPart(vClusterId, "mGetHoldEleNum");
        return p ? p->mGetHoldEleNum() : 0;
    }
    Boolean mMutexLock(xui32 vClusterId)
    {
        Part* p = sPart(vClusterId, "mMutexLock");
        return p ? p->mMutexLock() : uFalse;
    }
    Boolean mMutexUnlock(xui32 vClusterId)
    {
        Part* p = sPart(vClusterId, "mMutexUnlock");
        return p ? p->mMutexUnlock() : uFalse;
    }
    // Every part, one after the other; a part that does not fit counts 0.
    xui32 mPrint(xc8* buff, xui32 buffLen, xui32 indent)
    {
        if (buff == nullptr) {
            genErrSet("<%s> buff is NULL", "mPrint");
            return 0;
        }
        xui32 len = 0;
        for (xui32 i = 0; i < MAX_VCLUSTER_PER_TBL && len < buffLen; i++) {
            if (mShmVC[i])
                len += mShmVC[i]->mPrint(buff + len, buffLen - len, indent);
        }
        // A part that failed last leaves no partial lines behind the text.
        if (len < buffLen)
            buff[len] = '\0';
        return len;
    }

    // The part of a cluster: the first slot that holds the id, if it has a
    // part object in this process.
    Part* sPart(xui32 vClusterId, const char* op) const
    {
        // Lookups on call paths ask for the first local cluster: its part
        // answers from this object, the search of the head stays out of line.
        Part* first = mShmVC[0];
        if (__builtin_expect(first != nullptr && mFirstVc == vClusterId, 1))
            return first;
        return sPartSearch(vClusterId, op);
    }
    __attribute__((noinline)) Part* sPartSearch(xui32 vClusterId, const char* op) const
    {
        xui32 cnt = mHead->mVClusterCnt;
        if (cnt > MAX_VCLUSTER_PER_TBL)
            cnt = MAX_VCLUSTER_PER_TBL;
        for (xui32 i = 0; i < cnt; i++) {
            if (mHead->mVClusterInfo[i].mVClusterId == vClusterId) {
                if (mShmVC[i])
                    return mShmVC[i];
                break;
            }
        }
        genErrSet("%s> mGetVClusterIdx(%d) fail.", op, (int)vClusterId);
        return nullptr;
    }

protected:
    // The creator's layout: every check before the first byte is written.
    template <class InitFn>
    Boolean sLayout(xsize_t shmSize, xsize_t partSize, xui32 tblId, GenShmType type, xui32 cnt,
                    const xui32* ids, xsize_t* usedSize, InitFn init)
    {
        if (cnt > MAX_VCLUSTER_PER_TBL) {
            genErrSet("<GenTableInfo::mSetVClusterInfo> idx(%d) is exceed(MAX_VCLUSTER_PER_TBL(%d)).",
                      (int)MAX_VCLUSTER_PER_TBL, (int)MAX_VCLUSTER_PER_TBL);
            return uFalse;
        }
        if (cnt > 0 && ids == nullptr) {
            genErrSet(Part::sPartFailFmt(), "mInit", 0);
            return uFalse;
        }
        for (xui32 i = 0; i < cnt; i++) {
            for (xui32 j = 0; j < i; j++) {
                if (ids[j] == ids[i]) {
                    genErrSet("<GenTableInfo::mSetVClusterInfo> Already exist set. idx=%d \n", (int)i);
                    return uFalse;
                }
            }
        }
        xsize_t req = sizeof(GenTableInfo) + (xsize_t)cnt * partSize;
        if (partSize == (xsize_t)-1 || req != shmSize) {
            genErrSet("<%s>mInit fail. shmSize(%lu) != vcOffset(%lu) \n", "mInit", (unsigned long)shmSize,
                      (unsigned long)req);
            return uFalse;
        }
        sFreeParts();
        memset(mHead, 0, sizeof(GenTableInfo));
        mHead->mTblId = tblId;
        mHead->mShmType = type;
        xptrdiff_t off = sizeof(GenTableInfo);
        for (xui32 i = 0; i < cnt; i++) {
            VClusterInfo* vi = &mHead->mVClusterInfo[i];
            vi->mVClusterId = ids[i];
            vi->mSize = partSize;
            vi->mOffset = off;
            mHead->mVClusterCnt++;
            Part* p = new (std::nothrow) Part(mShmStart + off, mSemKey);
            if (p == nullptr) {
                genErrSet(Part::sPartFailFmt(), "mInit", (int)ids[i]);
                return uFalse;
            }
            mShmVC[i] = p;
            if (i == 0)
                mFirstVc = ids[0];
            if (!init(p, ids[i], partSize))
                return uFalse;
            off += (xptrdiff_t)partSize;
        }
        if (usedSize)
            *usedSize = (xsize_t)off;
        mTblSize = shmSize;
        genShmTblSetComplete(mHead);
        return uTrue;
    }

    // Builds part objects over what the creator wrote. Counts and offsets
    // come from another process: each part must lie inside the table, right
    // after the previous one, and its head must match its size.
    Boolean sAttachAll()
    {
        xui32 cnt = mHead->mVClusterCnt;
        if (cnt > MAX_VCLUSTER_PER_TBL) {
            genErrSet("<GenTableInfo::mSetVClusterInfo> idx(%d) is exceed(MAX_VCLUSTER_PER_TBL(%d)).", (int)cnt,
                      (int)MAX_VCLUSTER_PER_TBL);
            return uFalse;
        }
        Part*   parts[MAX_VCLUSTER_PER_TBL] = {};
        xsize_t end = sizeof(GenTableInfo);
        for (xui32 i = 0; i < cnt; i++) {
            const VClusterInfo* vi = &mHead->mVClusterInfo[i];
            Part*               p = nullptr;
            if (mTblSize >= end && vi->mOffset == (xptrdiff_t)end && vi->mSize <= mTblSize - end)
                p = new (std::nothrow) Part(mShmStart + vi->mOffset, mSemKey);
            if (p && !p->sAttach(vi->mSize, vi->mVClusterId)) {
                delete p;
                p = nullptr;
            }
            if (p == nullptr) {
                genErrSet(Part::sPartFailFmt(), "mChgNtfyUser", (int)vi->mVClusterId);
                for (xui32 j = 0; j < i; j++)
                    delete parts[j];
                return uFalse;
            }
            parts[i] = p;
            end += vi->mSize;
        }
        // Attaching again replaces the part objects; the one that laid a
        // part out keeps that duty in its successor.
        for (xui32 i = 0; i < MAX_VCLUSTER_PER_TBL; i++) {
            if (mShmVC[i] && parts[i] && mShmVC[i]->mHead == parts[i]->mHead) {
                parts[i]->sSetOwner(mShmVC[i]->sIsOwner());
                mShmVC[i]->sSetOwner(uFalse);
            }
            delete mShmVC[i];
            mShmVC[i] = parts[i];
        }
        mFirstVc = cnt > 0 ? mHead->mVClusterInfo[0].mVClusterId : 0;
        return uTrue;
    }

    void sFreeParts()
    {
        for (xui32 i = 0; i < MAX_VCLUSTER_PER_TBL; i++) {
            delete mShmVC[i];
            mShmVC[i] = nullptr;
        }
    }

    xsize_t mTblSize;

public:
    // A non-creator waits for the creator: at most maxRetry + 1 looks,
    // GenShmWait::sSleep apart (start-up only, before the event loop runs).
    void sWaitComplete(xi32 tblId, xui32 maxRetry)
    {
        for (xui64 k = 0; k <= maxRetry; k++) {
            if (mChkInitCompleted(tblId))
                return;
            if (k < maxRetry)
                GenShmWait::sSleep();
        }
    }

protected:
    // First step of sInitObj: the table object over the region syncInfo
    // names; null, with the error set, when there is none.
    template <class Tbl>
    static Tbl* sNewObj(GenShmSyncInfo* syncInfo)
    {
        if (syncInfo == nullptr) {
            genErrSet("<%s> : Input parameter syncInto is NULL", "sInitObj");
            return nullptr;
        }
        Tbl* tbl = new (std::nothrow)
            Tbl(static_cast<xc8*>(syncInfo->mShmPtr) + syncInfo->mTblOffset, 0, syncInfo->mTblSize);
        if (tbl == nullptr)
            genErrSet(Part::sPartFailFmt(), "sInitObj", 0);
        return tbl;
    }
    // sInitObj of an attacher: wait for the creator, then follow its layout.
    Boolean sAttachObj(const GenShmSyncInfo* syncInfo)
    {
        sWaitComplete((xi32)syncInfo->mTblId, syncInfo->mMaxRetryCnt);
        return mChgNtfyUser((xi32)syncInfo->mTblId, syncInfo->mShmChgNtfyFn, syncInfo->mGssEntity,
                            GEN_SHM_ALL_VCLUSTER, nullptr);
    }
};

template <class X, class Policy = GenShmDefPolicy>
class GenShmUIdTbl : public GenShmVcTbl<GenShmUId_2_<X, Policy>> {
public:
    typedef GenShmUId_2_<X, Policy> Part;
    typedef GenShmUId_2_Ele<X> Ele;
    typedef GenShmVcTbl<Part>  Base;
    using Base::mChgNtfyUser;

    GenShmUIdTbl(void* shmAddr, key_t semKey, xsize_t tblSize) : Base(shmAddr, semKey, tblSize) {}

    static xsize_t mGetRequiredSize(xui32 vClusterCnt, xui32 maxEleNum)
    {
        return sizeof(GenTableInfo) + (xsize_t)vClusterCnt * Part::mGetRequiredSize(maxEleNum);
    }

    // Creator only. useNtfyFn is kept for the callers and has no effect.
    Boolean mInit(xsize_t shmSize, xi32 minEleIdx, xui32 maxEleNum, void* userArg, xsize_t* usedSize,
                  GenShmChgdNotifyFn shmChgNtfyFn, xi32 tblId, xui32 vClusterCnt, const xui32* vClusterIdList,
                  void* syncUserPtr, Boolean useNtfyFn)
    {
        return this->sLayout(shmSize, Part::mGetRequiredSize(maxEleNum), (xui32)tblId, genShmType_UId,
                             vClusterCnt, vClusterIdList, usedSize, [&](Part* p, xui32 vc, xsize_t size) {
                                 return p->mInit(size, minEleIdx, maxEleNum, userArg, nullptr, shmChgNtfyFn,
                                                 tblId, vc, syncUserPtr, useNtfyFn);
                             });
    }

    // Start-up of creator and attachers. The new object is handed out only
    // when the layout or the attach succeeded.
    static Boolean sInitObj(GenShmUIdTbl** ppNewObj, GenShmSyncInfo* syncInfo)
    {
        GenShmUIdTbl* tbl = Base::template sNewObj<GenShmUIdTbl>(syncInfo);
        if (tbl == nullptr)
            return uFalse;
        Boolean ok;
        if (syncInfo->mIsCreated) {
            ok = tbl->mInit(syncInfo->mTblSize, 1, syncInfo->mTuMax, syncInfo->mUserArg, nullptr,
                            syncInfo->mShmChgNtfyFn, (xi32)syncInfo->mTblId, syncInfo->mClustCnt,
                            syncInfo->mClustIds, syncInfo->mGssEntity, uFalse);
            if (ok)
                genErrSet("<%s> : Object init success", "sInitObj");
        } else {
            ok = tbl->sAttachObj(syncInfo);
        }
        if (!ok) {
            delete tbl;
            return uFalse;
        }
        *ppNewObj = tbl;
        if (syncInfo->mShmAddTblFn == nullptr)
            return uTrue;
        printf("*(syncInfo->mShmAddTblFn) = %p\n", reinterpret_cast<void*>(syncInfo->mShmAddTblFn));
        return syncInfo->mShmAddTblFn(syncInfo->mGssEntity, syncInfo->mShmKey, syncInfo->mShmSize,
                                      syncInfo->mTblOffset);
    }

    X* mSet(xui32 vc, xi32* uid, X* base, xui32* userIdx = nullptr)
    {
        Part* p = this->sPart(vc, "mSet");
        return p ? p->mSet(uid, base, userIdx) : nullptr;
    }
    X* mSet(xui32 vc, xi32 uid, X* base, xui32* userIdx = nullptr)
    {
        Part* p = this->sPart(vc, "mSet");
        return p ? p->mSet(uid, base, userIdx) : nullptr;
    }
    Boolean mISet(xui32 vc, xi32 uid, X* base, Ele** ele = nullptr, Boolean isForced = uFalse)
    {
        Part* p = this->sPart(vc, "mISet");
        return p ? p->mISet(uid, base, ele, isForced) : uFalse;
    }
    Boolean mPreSet(xui32 vc, xi32* uid, X** base, Ele** ele = nullptr)
    {
        Part* p = this->sPart(vc, "mPreSet");
        return p ? p->mPreSet(uid, base, ele) : uFalse;
    }
    Boolean mPreISet(xui32 vc, xi32 uid, X** base, Ele** ele = nullptr, Boolean isForced = uFalse)
    {
        Part* p = this->sPart(vc, "mPreISet");
        return p ? p->mPreISet(uid, base, ele, isForced) : uFalse;
    }
    Boolean mReset(xui32 vc, xi32 uid)
    {
        Part* p = this->sPart(vc, "mReset");
        return p ? p->mReset(uid) : uFalse;
    }
    Boolean mModify(xui32 vc, xi32 uid, X* base, xui32* userIdx = nullptr)
    {
        Part* p = this->sPart(vc, "mModify");
        return p ? p->mModify(uid, base, userIdx) : uFalse;
    }
    Boolean mFind(xui32 vc, xi32 uid, X** base, xui32* userIdx = nullptr)
    {
        Part* p = this->sPart(vc, "mFind");
        return p ? p->mFind(uid, base, userIdx) : uFalse;
    }
    Boolean mGetNextEleId(xui32 vc, xi32* uid)
    {
        Part* p = this->sPart(vc, "mGetNextEleId");
        return p ? p->mGetNextEleId(uid) : uFalse;
    }
    Boolean mIsUsed(xui32 vc, xi32 uid)
    {
        Part* p = this->sPart(vc, "mIsUsed");
        return p ? p->mIsUsed(uid) : uFalse;
    }
    Boolean mRewind(xui32 vc)
    {
        Part* p = this->sPart(vc, "mRewind");
        return p ? p->mRewind() : uFalse;
    }
    Boolean mRewindKey(xui32 vc, xi32 uid)
    {
        Part* p = this->sPart(vc, "mRewindKey");
        return p ? p->mRewindKey(uid) : uFalse;
    }
    Boolean mNext(xui32 vc, X** base, xi32* uid, Ele** ele = nullptr)
    {
        Part* p = this->sPart(vc, "mNext");
        return p ? p->mNext(base, uid, ele) : uFalse;
    }
    Boolean mClean(xui32 vc)
    {
        Part* p = this->sPart(vc, "mClean");
        return p ? p->mClean() : uFalse;
    }
    // uTrue once the part is found, also when its lock failed (text left).
    Boolean mRebuild(xui32 vc)
    {
        Part* p = this->sPart(vc, "mRebuild");
        if (p == nullptr)
            return uFalse;
        p->mRebuild();
        return uTrue;
    }
    Boolean mForceRebuild(xui32 vc)
    {
        Part* p = this->sPart(vc, "mForceRebuild");
        return p ? p->mForceRebuild() : uFalse;
    }
    Boolean mSync(xui32 vc, xi32 uid)
    {
        Part* p = this->sPart(vc, "mSync");
        return p ? p->mSync(uid) : uFalse;
    }
};
