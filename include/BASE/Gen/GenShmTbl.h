// Single-part shared-memory tables: the object is the table's head in the
// segment, and a process uses it where it lies. No clusters, no change
// reports. Three families:
//   GenShmArray<X>  slot array, lowest free index first (the tables of the
//                   configuration, HA and messaging segments);
//   GenShmUId<X>    id table, ids handed out round robin;
//   GenShmHash<X>   keyed hash with a separate key area.
// The lock is the head's mutex when it was initialised, else semaphore 0 of
// the set opened at initialisation.
//
// Instances are aliases: using HostInfoList = GenShmArray<HostInfo>;
//                        using HostInfoListEle = GenShmArrayEle<HostInfo>;
#pragma once

#include "BASE/Gen/GenShmHash.h"

// Sets up the lock of a laid-out single-part table; who names the family in
// the mutex failure text.
Boolean genShmTblMutexSetup(GenMutex* mtx, GenSem* sem, const char* mutexText);
Boolean genShmTblSemSetup(GenMutex* mtx, GenSem* sem, key_t semKey);
// Construction-time lock: the semaphore record starts cleared, then the
// semaphore of semKey (withSem) or the process mutex is set up.
Boolean genShmTblCtorSetup(GenMutex* mtx, GenSem* sem, key_t semKey, Boolean withSem, const char* mutexText);

// --- Slot array ---------------------------------------------------------------

struct GenShmArrayHead {
    GenShmMat  mShmMat;
    GenMutex   mMutex;
    GenSem     mSem;
    xui32      mSizeOfGenBase; // bytes copied on set
    xui32      mMaxEleNum;
    xui32      mMinEmptyId;    // every slot below is used; mMaxEleNum when full
    xui32      mMaxEleId;      // no used slot at or above; at least 1
    xui32      mHoldNum;
    Boolean    mIsValid;       // laid out and locked
    // Fills bytes 140 to 143, so that mArrayOffset starts on an 8-byte boundary at 144.
    xui32      mPad;
    xptrdiff_t mArrayOffset;
    xptrdiff_t mObjOffset;
    xui32      mRewindIdx;     // one cursor, shared by every process
    xui32      mUserArg;
};
// The head lies in memory that other programs map too, so the place of every field is part of the
// format. Adding, widening or reordering a field moves what follows it, and a program built with
// the former layout would then read the wrong words.
static_assert(sizeof(GenShmArrayHead) == 168, "GenShmArray head is a shared format");
static_assert(offsetof(GenShmArrayHead, mMutex) == 56);
static_assert(offsetof(GenShmArrayHead, mSem) == 104);
static_assert(offsetof(GenShmArrayHead, mSizeOfGenBase) == 116);
static_assert(offsetof(GenShmArrayHead, mMaxEleNum) == 120);
static_assert(offsetof(GenShmArrayHead, mMinEmptyId) == 124);
static_assert(offsetof(GenShmArrayHead, mMaxEleId) == 128);
static_assert(offsetof(GenShmArrayHead, mHoldNum) == 132);
static_assert(offsetof(GenShmArrayHead, mIsValid) == 136);
static_assert(offsetof(GenShmArrayHead, mArrayOffset) == 144);
static_assert(offsetof(GenShmArrayHead, mObjOffset) == 152);
static_assert(offsetof(GenShmArrayHead, mRewindIdx) == 160);
static_assert(offsetof(GenShmArrayHead, mUserArg) == 164);

// Names an instance gives its printers. Specialise beside the record:
//   template <> struct GenShmArrayName<HostInfo> {
//       static constexpr const char* sTbl = "HostInfoList";
//       static constexpr const char* sEle = "HostInfoListEle";
//       static constexpr const char* sObj = "HostInfo";
//   };
template <class X>
struct GenShmArrayName {
    static constexpr const char* sTbl = "GenShmArray";
    static constexpr const char* sEle = "GenShmArrayEle";
    static constexpr const char* sObj = "GenBase";
};

// Capacity an instance is built for. 0 (the default) takes the head's word;
// an instance whose area holds exactly one layout specialises it, so that a
// head another process rewrote can never lead a read out of the area (such a
// head reads as an empty table of capacity 0):
//   template <> struct GenShmArrayBound<HostInfo> {
//       static constexpr xui32 sMaxEleNum = 253;
//   };
template <class X>
struct GenShmArrayBound {
    static constexpr xui32 sMaxEleNum = 0;
};

// Width of one indentation level of the printers.
constexpr xui32 GEN_SHM_ARRAY_INDENT = 5;

// One slot of the array. The table sets slots sStride() apart rather than sizeof(*this) apart, so
// slots must be reached through sSlot and not by stepping an Ele pointer: a 20-byte record with
// 4-byte alignment gives a 28-byte slot but a stride of 32.
template <class X>
struct GenShmArrayEle {
    Boolean mIsUsed;
    X       mObj;
    // The table only zeroes this word, at layout and in mClean, and reports it to callers. mReset
    // leaves it alone, so a slot taken again still shows the value it had before.
    xui32   mUserIdx;

    xui32 mPrint(xc8* buff, xui32 buffLen, xui32 indent)
    {
        typedef GenShmArrayName<X> N;
        if (buff == nullptr) {
            genErrSet("<%s::mPrint> buff is NULL", N::sEle);
            return 0;
        }
        GenShmPrt p(buff, buffLen);
        if (!genShmPrtTitle(p, buffLen, indent, N::sEle, (unsigned long)sizeof(*this)))
            return 0;
        xui32 in = indent + 1;
        if (!p.mLine(in, 19, "mIsUsed", "mIsUsed = %s\n", genShmBool2Str(mIsUsed)))
            return 0;
        // A record of GEN_SHM_ARRAY_DUMP_MAX bytes or more gets a line with its size in place of
        // the hex dump. For a smaller one the figure given to mLine grows with the record's name:
        // GenBase has 7 letters, so it is 7 + 2 + 29 = 38.
        if (sizeof(X) >= GEN_SHM_ARRAY_DUMP_MAX) {
            if (!p.mLine(in, 38, "mObj", " Size(%d) is too big(>= 2048)\n", (int)sizeof(X)))
                return 0;
        } else if (!p.mLine(in, (xui32)strlen(N::sObj) + 2 + 29, "mObj", "(%s)mObj Hex Dump Size = %4d\n", N::sObj,
                            (int)sizeof(X)) ||
                   !p.mHex(&mObj, sizeof(X), "mObj")) {
            return 0;
        }
        if (!p.mLine(in, 36, "mUserIdx", "mUserIdx = 0x%X(%d)\n", mUserIdx, (int)mUserIdx))
            return 0;
        return p.mLen;
    }
};

// Writers take the lock, read the capacity once through sCap, reach the slot through sSlot, bring
// mMinEmptyId, mMaxEleId and mHoldNum up to date and leave through sEnd, which unlocks. mFind,
// mGetEle, the mNext walks and the printers take no lock. The pointers handed out point into the
// segment itself, so a row can change or be reset while a caller still holds one.
template <class X>
class GenShmArray : public GenShmArrayHead {
public:
    // Rows are cleared with memset and copied with memcpy, and other processes read them in place,
    // so X must have no constructor logic or virtual functions that its bytes alone could not
    // carry.
    static_assert(std::is_trivially_copyable<X>::value && std::is_standard_layout<X>::value,
                  "a shared row holds plain data only");
    typedef GenShmArrayEle<X>  Ele;
    typedef GenShmArrayName<X> Name;

    // On a laid-out region: set up the mutex, or the semaphore of semKey.
    GenShmArray() { sCtor(0, uFalse); }
    explicit GenShmArray(key_t semKey) { sCtor(semKey, uTrue); }
    GenShmArray(const GenShmArray&) = delete;
    GenShmArray& operator=(const GenShmArray&) = delete;

    // Slot size rounded up to 8 bytes: 28 becomes 32, and 32 stays 32. It has to equal the step
    // mNextPtr makes for sizeof(Ele), because mInitBase records the places mNextPtr returns and
    // sSlot compares them with multiples of this stride.
    static constexpr xsize_t sStride() { return (sizeof(Ele) + 7) & ~static_cast<xsize_t>(7); }
    // Sums the three areas in layout order: head, one 8-byte index entry per slot, slots.
    // mInitBase lays them out and sSlot computes the same places again, so a change to one of the
    // three must be made in all of them.
    static xsize_t mGetRequiredSize(xui32 maxEleNum)
    {
        return GenShmMat::mChkAlign(sizeof(GenShmArrayHead)) + GenShmMat::mChkAlign((xsize_t)maxEleNum * 8) +
               (xsize_t)maxEleNum * sStride();
    }

    // Layout only; a lock must be set up next.
    Boolean mInitBase(xsize_t shmSize, xui32 maxEleNum, xui32 userArg, xsize_t* usedSize)
    {
        xsize_t req = mGetRequiredSize(maxEleNum);
        // Tested before anything is written, so a region that is too small keeps its contents.
        if (shmSize < req) {
            genErrSet("too small assigned shm (%lu)/(%lu)", (unsigned long)req, (unsigned long)shmSize);
            return uFalse;
        }
        xc8* start = reinterpret_cast<xc8*>(this);
        // Clears all the memory the caller gave, not just the req bytes the table uses. This wipes
        // the mutex, the semaphore record and mIsValid as well, which is why the lock is set up
        // after the layout and why a table in use must not be laid out again.
        memset(start, 0, shmSize);
        if (!mShmMat.mInit(start, req)) {
            genErrSet("<GenShmArray::mInit> pMat->mInit(%lu) fail\n", (unsigned long)req);
            return uFalse;
        }
        if (usedSize)
            *usedSize = req;
        // Claims the head's own bytes, so that the index and the slots taken next start behind it.
        mShmMat.mNextPtr(start, sizeof(GenShmArrayHead));
        mSizeOfGenBase = sizeof(X);
        mMaxEleNum = maxEleNum;
        mMinEmptyId = 0;
        mMaxEleId = 1;
        mHoldNum = 0;
        mRewindIdx = 0;
        mUserArg = userArg;
        xptrdiff_t* arr = static_cast<xptrdiff_t*>(mShmMat.mNextPtr(start, (xsize_t)maxEleNum * 8));
        if (arr == nullptr) {
            genErrSet("<<GenShmArray::mInit> pMat->mNextPtr(%lu) Fail", (unsigned long)maxEleNum * 8);
            return uFalse;
        }
        mArrayOffset = reinterpret_cast<xc8*>(arr) - start;
        mObjOffset = mArrayOffset + (xptrdiff_t)maxEleNum * 8;
        // The index holds distances from the start of the table, not addresses, since each process
        // may map the segment at a different place.
        for (xui32 i = 0; i < maxEleNum; i++) {
            xc8* e = static_cast<xc8*>(mShmMat.mNextPtr(start, sizeof(Ele)));
            if (e == nullptr) {
                genErrSet("<GenShmArray::mInit> pMat->mNextPtr(%lu)  Fail", (unsigned long)sizeof(Ele));
                return uFalse;
            }
            arr[i] = e - start;
        }
        return uTrue;
    }
    Boolean mInit(key_t* semkey, xsize_t shmSize, xui32 maxEleNum, xui32 userArg, xsize_t* usedSize)
    {
        // The null test comes first, so a missing key leaves the region untouched. The semaphore
        // is set up last because the layout clears its record; if that fails, mIsValid stays at
        // the zero the layout left.
        if (semkey == nullptr || !mInitBase(shmSize, maxEleNum, userArg, usedSize) ||
            !genShmTblSemSetup(&mMutex, &mSem, *semkey))
            return uFalse;
        mIsValid = uTrue;
        return uTrue;
    }
    Boolean mInit(xsize_t shmSize, xui32 maxEleNum, xui32 userArg, xsize_t* usedSize)
    {
        if (!mInitBase(shmSize, maxEleNum, userArg, usedSize) ||
            !genShmTblMutexSetup(&mMutex, &mSem, "<GenShmArray::mInit> mMutex.mInit() Fail"))
            return uFalse;
        mIsValid = uTrue;
        return uTrue;
    }

    // Copies the record into the lowest free slot and returns its place in the segment. A null
    // base, a full table and a failed unlock all give null; in the last case the row has been
    // stored nevertheless.
    X* mSet(X* base, xui32* userIdx = nullptr, xui32* idx = nullptr)
    {
        if (!sLock())
            return nullptr;
        xui32 n = sCap();
        xui32 i;
        if (base == nullptr) {
            genErrSet("Invalid NULL base ptr");
            return sEnd(nullptr);
        }
        if (!sLowestFree(n, &i))
            return sEnd(nullptr);
        Ele* e = sSlot(n, i);
        e->mIsUsed = uTrue;
        // The smaller size limits the copy: sizeof(X) keeps it within both the caller's record and
        // the slot, even if the head names more bytes.
        memcpy(&e->mObj, base, sizeof(X) < mSizeOfGenBase ? sizeof(X) : mSizeOfGenBase);
        if (userIdx)
            *userIdx = e->mUserIdx;
        if (idx)
            *idx = i;
        // With no free slot above, the value becomes n, which sLowestFree takes as full without a
        // scan. Slot i was the lowest free one, so none below needs a look.
        mMinEmptyId = sFreeAbove(n, i, n);
        mHoldNum++;
        // The slots from i + 1 up to the next free one are all used, so the upper bound must reach
        // at least that far. If slots 1 and 2 were used and slot 0 is taken, mMinEmptyId becomes 3
        // and mMaxEleId is at least 3.
        if (mMaxEleId < mMinEmptyId)
            mMaxEleId = mMinEmptyId;
        return sEnd(&e->mObj);
    }
    // Takes a slot for a caller that fills the record in place. The slot counts as used at once,
    // before it is filled, and it still holds the bytes of its former record if it had one,
    // because mReset does not clear them.
    X* mPreSet(xui32* idx, xui32* userIdx = nullptr)
    {
        if (!sLock())
            return nullptr;
        xui32 n = sCap();
        xui32 i;
        if (idx == nullptr) {
            genErrSet("Invalid NULL base ptr");
            return sEnd(nullptr);
        }
        if (!sLowestFree(n, &i))
            return sEnd(nullptr);
        Ele* e = sSlot(n, i);
        e->mIsUsed = uTrue;
        if (userIdx)
            *userIdx = e->mUserIdx;
        *idx = i;
        // Here the fallback is i + 1, which may be a used slot. With capacity 4 and slots 0, 2 and
        // 3 used, taking slot 1 leaves mMinEmptyId at 2; the next call finds slot 2 used, scans
        // from 0, stores 4 and reports the table full.
        mMinEmptyId = sFreeAbove(n, i, i + 1);
        mHoldNum++;
        if (mMaxEleId < mMinEmptyId)
            mMaxEleId = mMinEmptyId;
        return sEnd(&e->mObj);
    }
    X* mISet(X* base, xui32 idx, xui32* userIdx = nullptr, Boolean isForced = uFalse)
    {
        if (!sLock())
            return nullptr;
        // A null record must be turned away here, because sISet takes null to mean that the record
        // is left for the caller to fill, as mPreISet wants.
        if (base == nullptr) {
            genErrSet("Invalid NULL base ptr");
            return sEnd(nullptr);
        }
        return sEnd(sISet(base, idx, userIdx, isForced));
    }
    X* mPreISet(xui32 idx, xui32* userIdx = nullptr, Boolean isForced = uFalse)
    {
        if (!sLock())
            return nullptr;
        return sEnd(sISet(nullptr, idx, userIdx, isForced));
    }
    // Frees a slot by its mark alone: record and mUserIdx keep their values until the slot is
    // written again. An index out of range, a damaged index entry or a slot not in use gives
    // uFalse and changes no counter.
    Boolean mReset(xui32 idx)
    {
        if (!sLock())
            return uFalse;
        xui32 n = sCap();
        if (idx >= n) {
            genErrSet("Out of range idx(%d)/(%d)", (int)idx, (int)n);
            return sEnd(uFalse);
        }
        Ele* e = sSlot(n, idx);
        if (e == nullptr)
            return sEnd(uFalse);
        if (!e->mIsUsed) {
            genErrSet("mArray[%d] is not used", (int)idx);
            return sEnd(uFalse);
        }
        // The count lies in shared memory; the test keeps it from wrapping from 0 to 4294967295.
        if (mHoldNum > 0)
            mHoldNum--;
        if (idx < mMinEmptyId)
            mMinEmptyId = idx;
        e->mIsUsed = uFalse;
        // Looks downwards for the highest slot still used, so the mark above must be cleared first
        // or the freed slot would be found. With slots 0 and 3 used, freeing 3 takes mMaxEleId
        // from 4 to 1. When nothing is left in use the old value stays, which still is an upper
        // bound.
        for (xui32 j = (mMaxEleId < n ? mMaxEleId : n); j > 0; j--) {
            if (sUsed(n, j - 1)) {
                mMaxEleId = j;
                break;
            }
        }
        return sEnd(uTrue);
    }
    void mClean()
    {
        if (!sLock())
            return;
        xui32 n = sCap();
        for (xui32 i = 0; i < n; i++) {
            Ele* e = sSlot(n, i);
            // Slots whose index entry is damaged are passed over. For the others mUserIdx is
            // zeroed along with mark and record, unlike in mReset. The shared walk cursor is not
            // moved.
            if (e != nullptr)
                memset(static_cast<void*>(e), 0, sizeof(Ele));
        }
        mMaxEleId = 1;
        mMinEmptyId = 0;
        mHoldNum = 0;
        sEnd(uTrue);
    }

    // Hands out the row itself, not a copy, and only while its slot is marked used. No lock is
    // taken, so a caller that needs the row to stay put while it works on it should hold mLock.
    Boolean mFind(xui32 idx, X** base, xui32* userIdx = nullptr)
    {
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmArray::mFind()");
            return uFalse;
        }
        Ele* e = mGetEle(idx);
        if (e == nullptr)
            return uFalse;
        if (!e->mIsUsed) {
            genErrSetNum("mArray[", (int)idx, "] is not used");
            return uFalse;
        }
        *base = &e->mObj;
        if (userIdx)
            *userIdx = e->mUserIdx;
        return uTrue;
    }
    // Slot idx, used or not, reached through its index entry; null with
    // "out of boundary" beyond the capacity, or with "mArray[%d] offset(%ld)
    // is off its slot" when the entry does not name the slot's own place.
    Ele* mGetEle(xui32 idx)
    {
        xui32 n = sCap();
        if (idx >= n) {
            genErrSet("out of boundary (%d)/(%d)", (int)idx, (int)n);
            return nullptr;
        }
        return sSlot(n, idx);
    }
    void mRewind() { mRewindIdx = 0; }
    // A position at or beyond the capacity is ignored and leaves the cursor where it was.
    void mRewind(xui32 ridx)
    {
        if (ridx < mMaxEleNum)
            mRewindIdx = ridx;
    }
    // Every slot, used or not; a slot whose index entry is damaged ends the
    // walk there.
    Boolean mNext(Ele** ele, xui32* idx)
    {
        xui32 n = sCap();
        if (ele == nullptr || mRewindIdx >= n)
            return uFalse;
        Ele* e = sSlot(n, mRewindIdx);
        if (e == nullptr)
            return uFalse;
        *ele = e;
        if (idx)
            *idx = mRewindIdx;
        mRewindIdx++;
        return uTrue;
    }
    // Used slots below mMaxEleId; the cursor ends one past the last slot
    // examined.
    Boolean mNext(X** base, xui32* idx, xui32* userIdx = nullptr)
    {
        xui32 n = sCap();
        if (base == nullptr || mRewindIdx >= n)
            return uFalse;
        xui32 i = mRewindIdx;
        // Stopping at mMaxEleId saves looking at the unused tail: with capacity 253 and three rows
        // in slots 0 to 2, at most three slots are examined. A damaged slot is stepped over here,
        // whereas the walk over every slot ends at it.
        for (; i < n && i + 1 <= mMaxEleId; i++) {
            Ele* e = sSlot(n, i);
            if (e != nullptr && e->mIsUsed) {
                mRewindIdx = i + 1;
                *base = &e->mObj;
                if (idx)
                    *idx = i;
                if (userIdx)
                    *userIdx = e->mUserIdx;
                return uTrue;
            }
        }
        // The cursor moves past the slots already examined, so repeated calls at the end do not
        // scan them again. A row set later in a slot below the cursor is seen after the next
        // mRewind.
        if (i > mRewindIdx)
            mRewindIdx = i;
        return uFalse;
    }

    // The table's own lock, for a caller that changes a used record in place
    // (no counter moves). *pIsRecovered tells that a dead holder's lock was
    // taken over.
    Boolean mLock(Boolean* pIsRecovered = nullptr)
    {
        Boolean recovered;
        Boolean ok = genShmTblLock(&mMutex, &mSem, &recovered, "");
        if (pIsRecovered)
            *pIsRecovered = recovered;
        return ok;
    }
    // Belongs after an mLock that returned uTrue; the table's own writers do this through sEnd.
    Boolean mUnlock() { return genShmTblUnlock(&mMutex, &mSem, ""); }

    // "[slot,address]" of the used slots into errorData, within 1020
    // characters.
    void mPrint()
    {
        errorData.string[0] = '\0';
        xui32   n = sCap();
        xsize_t len = 0;
        for (xui32 i = 0; i < n; i++) {
            Ele* e = sSlot(n, i);
            if (e == nullptr || !e->mIsUsed)
                continue;
            xc8 item[64];
            int w = snprintf(item, sizeof(item), "[%d,%p]", (int)i, static_cast<void*>(&e->mObj));
            // An item goes in whole or not at all, and the first that does not fit ends the list.
            // The copy below takes w + 1 bytes, so the text is terminated after each item.
            if (w < 0 || len + (xsize_t)w > 1020)
                break;
            memcpy(errorData.string + len, item, (xsize_t)w + 1);
            len += (xsize_t)w;
        }
        errorData.string[len] = '\0';
    }
    xui32 mPrint(xc8* buff, xui32 buffLen, xui32 indent)
    {
        if (buff == nullptr) {
            genErrSet("<%s::mPrint> buff is NULL", Name::sTbl);
            return 0;
        }
        GenShmPrt p(buff, buffLen);
        if (!genShmPrtTitle(p, buffLen, indent, Name::sTbl, (unsigned long)sizeof(GenShmArrayHead)))
            return 0;
        xui32 in = indent + 1;
        // The first line that fails ends the print with 0 instead of the length so far, so 0 means
        // that the text is not complete.
        if (!p.mLine(in, 42, "mSizeOfGenBase", "mSizeOfGenBase = 0x%X(%d)\n", mSizeOfGenBase, (int)mSizeOfGenBase) ||
            !p.mLine(in, 38, "mMaxEleNum", "mMaxEleNum = 0x%X(%d)\n", mMaxEleNum, (int)mMaxEleNum) ||
            !p.mLine(in, 39, "mMinEmptyId", "mMinEmptyId = 0x%X(%d)\n", mMinEmptyId, (int)mMinEmptyId) ||
            !p.mLine(in, 37, "mMaxEleId", "mMaxEleId = 0x%X(%d)\n", mMaxEleId, (int)mMaxEleId) ||
            !p.mLine(in, 36, "mHoldNum", "mHoldNum = 0x%X(%d)\n", mHoldNum, (int)mHoldNum) ||
            !p.mLine(in, 20, "mIsValid", "mIsValid = %s\n", genShmBool2Str(mIsValid)) ||
            !p.mLine(in, 58, "mArrayOffset", "mArrayOffset = 0x%lX(%lu)\n", (unsigned long)mArrayOffset,
                     (unsigned long)mArrayOffset) ||
            !p.mLine(in, 38, "mRewindIdx", "mRewindIdx = 0x%X(%d)\n", mRewindIdx, (int)mRewindIdx) ||
            !p.mLine(in, 36, "mUserArg", "mUserArg = 0x%X(%d)\n", mUserArg, (int)mUserArg))
            return 0;
        return p.mLen;
    }

private:
    // Assigns nothing in the head but the lock and mIsValid; the counts and offsets have to be
    // there from an earlier mInitBase. If the lock cannot be set up, mIsValid keeps the value it
    // had.
    void sCtor(key_t semKey, Boolean withSem)
    {
        if (genShmTblCtorSetup(&mMutex, &mSem, semKey, withSem, "<GenShmArray::mInit> mMutex.mInit() Fail"))
            mIsValid = uTrue;
    }
    // The capacity word, read once per operation.
    xui32 sCap() const
    {
        // Each operation passes this one value on to sSlot and the scans, so a head rewritten half
        // way cannot give them two different limits. With a bound of 253, a head saying 254 yields
        // 0, and every index is then out of range.
        xui32 n = mMaxEleNum;
        if (GenShmArrayBound<X>::sMaxEleNum != 0 && n != GenShmArrayBound<X>::sMaxEleNum)
            return 0;
        return n;
    }
    // Every slot is reached through its index entry, which must name exactly
    // the place the layout gives that slot: an index written by another
    // program can then never lead outside the table. The capacity itself is
    // the owner's to check against the region it gave the table.
    Ele* sSlot(xui32 n, xui32 idx)
    {
        // Works out where the slot has to be from the capacity and the type alone. With a stride
        // of 32, slot 2 lies 64 bytes behind the start of the slot area. The offsets in the head
        // are compared with these figures and never used as addresses.
        const xptrdiff_t arr = (xptrdiff_t)GenShmMat::mChkAlign(sizeof(GenShmArrayHead));
        const xptrdiff_t obj = arr + (xptrdiff_t)GenShmMat::mChkAlign((xsize_t)n * 8);
        const xptrdiff_t want = obj + (xptrdiff_t)((xsize_t)idx * sStride());
        xc8*             start = reinterpret_cast<xc8*>(this);
        xptrdiff_t       got;
        // The entry is copied out first, so the address returned is built from the very value that
        // was compared.
        memcpy(&got, start + arr + (xsize_t)idx * 8, sizeof(got));
        if (mArrayOffset != arr || mObjOffset != obj || got != want) {
            genErrSet("mArray[%d] offset(%ld) is off its slot", (int)idx, (long)got);
            return nullptr;
        }
        return reinterpret_cast<Ele*>(start + got);
    }
    bool sUsed(xui32 n, xui32 idx)
    {
        Ele* e = sSlot(n, idx);
        return e != nullptr && e->mIsUsed;
    }
    // A slot with a damaged index entry is never handed out.
    bool sFree(xui32 n, xui32 idx)
    {
        Ele* e = sSlot(n, idx);
        return e != nullptr && !e->mIsUsed;
    }
    // The caller picks the result for no free slot above: n stands for full, while idx + 1 leaves
    // it to sLowestFree to find out.
    xui32 sFreeAbove(xui32 n, xui32 idx, xui32 none)
    {
        for (xui32 j = idx + 1; j < n; j++) {
            if (sFree(n, j))
                return j;
        }
        return none;
    }
    // mMinEmptyId, or the lowest free slot from 0 when it names one that
    // cannot be taken.
    Boolean sLowestFree(xui32 n, xui32* idx)
    {
        // Also the way out for a capacity of 0, where any mMinEmptyId is at least n.
        if (mMinEmptyId >= n) {
            genErrSet("Array is Full. mMinEmptyId(%d)==mMaxEleNum(%d)", (int)mMinEmptyId, (int)n);
            return uFalse;
        }
        // mMinEmptyId can name a used slot, after mPreSet or sISet fell back to the next index, or
        // one with a damaged index entry. The full scan then corrects it, and an outcome of n
        // makes later calls fail at the test above without scanning.
        if (!sFree(n, mMinEmptyId)) {
            xui32 j = 0;
            while (j < n && !sFree(n, j))
                j++;
            mMinEmptyId = j;
            if (j == n) {
                genErrSet("Array is Full. mMinEmptyId(%d)==mMaxEleNum(%d)", (int)mMinEmptyId, (int)n);
                return uFalse;
            }
        }
        *idx = mMinEmptyId;
        return uTrue;
    }
    // Common part of mISet and mPreISet, run under the lock its callers take. A null base leaves
    // the record bytes as they are. Setting slot 5 of an empty table with capacity 8 gives
    // mHoldNum 1 and mMaxEleId 6, while mMinEmptyId stays 0.
    X* sISet(const X* base, xui32 idx, xui32* userIdx, Boolean isForced)
    {
        xui32 n = sCap();
        if (idx >= n) {
            genErrSet("Out of Range (%d)/(0,%d)", (int)idx, (int)n);
            return nullptr;
        }
        Ele* e = sSlot(n, idx);
        if (e == nullptr)
            return nullptr;
        if (e->mIsUsed) {
            if (!isForced) {
                genErrSet("Already Used idx(%d)", (int)idx);
                return nullptr;
            }
            // A forced overwrite adds no row; this step cancels the increment further down, so the
            // count stays the same.
            if (mHoldNum > 0)
                mHoldNum--;
        }
        e->mIsUsed = uTrue;
        if (base)
            memcpy(&e->mObj, base, sizeof(X) < mSizeOfGenBase ? sizeof(X) : mSizeOfGenBase);
        if (userIdx)
            *userIdx = e->mUserIdx;
        // Only taking the lowest free slot itself moves this mark; a slot taken above it leaves
        // the lower one free.
        if (idx == mMinEmptyId)
            mMinEmptyId = sFreeAbove(n, idx, idx + 1);
        mHoldNum++;
        if (mMaxEleId < idx + 1)
            mMaxEleId = idx + 1;
        return &e->mObj;
    }
    // A lock taken over from a dead holder leaves a text even though the
    // operation goes on, so that the caller can log it.
    Boolean sLock()
    {
        Boolean recovered;
        if (!genShmTblLock(&mMutex, &mSem, &recovered, ""))
            return uFalse;
        if (recovered)
            genErrSet("mMutex.mLock() recovered the lock of a dead holder");
        return uTrue;
    }
    // Gives the lock back; a failed unlock fails the call, change or not.
    template <class R>
    R sEnd(R r)
    {
        // R() is a null pointer or a zero Boolean, so callers of either kind read it as failure.
        if (!genShmTblUnlock(&mMutex, &mSem, ""))
            return R();
        return r;
    }
};

// --- Single-part id table ---------------------------------------------------------

struct GenShmUIdHead {
    GenShmMat  mShmMat;
    GenMutex   mMutex;
    GenSem     mSem;
    xui32      mMaxEleNum;
    xi32       mMinEleIndex;
    // Must equal mMinEleIndex + mMaxEleNum - 1, or sCap reads the table as empty. With a lowest id
    // of 100 and 50 slots it is 149.
    xi32       mMaxEleIndex;
    xui32      mLastEle;
    xui32      mHoldNum;
    Boolean    mIsValid;
    xui32      mUserArg;
    xptrdiff_t mArrayOffset;
    xptrdiff_t mObjOffset;
    xui32      mRewindIdx; // shared by every process
    xui32      mPad;
};
// Same size as the slot array's head but with other fields behind the semaphore, so the two cannot
// stand in for each other. The asserts hold the places that other programs rely on.
static_assert(sizeof(GenShmUIdHead) == 168, "GenShmUId head is a shared format");
static_assert(offsetof(GenShmUIdHead, mMaxEleNum) == 116);
static_assert(offsetof(GenShmUIdHead, mMinEleIndex) == 120);
static_assert(offsetof(GenShmUIdHead, mMaxEleIndex) == 124);
static_assert(offsetof(GenShmUIdHead, mLastEle) == 128);
static_assert(offsetof(GenShmUIdHead, mHoldNum) == 132);
static_assert(offsetof(GenShmUIdHead, mIsValid) == 136);
static_assert(offsetof(GenShmUIdHead, mUserArg) == 140);
static_assert(offsetof(GenShmUIdHead, mArrayOffset) == 144);
static_assert(offsetof(GenShmUIdHead, mObjOffset) == 152);
static_assert(offsetof(GenShmUIdHead, mRewindIdx) == 160);

template <class X>
using GenShmUIdEle = GenShmUId_2_Ele<X>;

// Capacity an instance is built for, as for the slot array: 0 (the default)
// takes the head's word once it agrees with the rest of the head and the
// region recorded at layout; specialised, any other capacity reads as an
// empty table.
template <class X>
struct GenShmUIdBound {
    static constexpr xui32 sMaxEleNum = 0;
};

// Adds lock, layout and shared cursor to GenShmUIdCore, which does the work on the rows. Each call
// builds a core on the spot from the head's checked capacity; calls that change rows wrap it in
// sLock and sEnd, while look-ups and walks run without the lock. The slot index that the changing
// core calls fill in is dropped here.
template <class X>
class GenShmUId : public GenShmUIdHead {
public:
    static_assert(std::is_trivially_copyable<X>::value && std::is_standard_layout<X>::value,
                  "a shared row holds plain data only");
    typedef GenShmUIdEle<X>                 Ele;
    typedef GenShmUIdCore<X, GenShmUIdHead> Core;

    GenShmUId() { sCtor(0, uFalse); }
    explicit GenShmUId(key_t semKey) { sCtor(semKey, uTrue); }
    GenShmUId(const GenShmUId&) = delete;
    GenShmUId& operator=(const GenShmUId&) = delete;

    static xsize_t mGetRequiredSize(xui32 maxEleNum) { return Core::sRequired(maxEleNum); }

    Boolean mInitBase(xsize_t shmSize, xi32 minEleIdx, xui32 maxEleNum, xui32 userArg, xsize_t* usedSize)
    {
        xsize_t req = mGetRequiredSize(maxEleNum);
        if (shmSize < req) {
            genErrSet("too small assigned shm (%lu)/(%lu)", (unsigned long)req, (unsigned long)shmSize);
            return uFalse;
        }
        memset(static_cast<void*>(this), 0, shmSize);
        // The head has just been cleared, so this core has capacity 0; layout gets the real
        // capacity as an argument.
        Core c = sCore();
        if (!c.layout(req, minEleIdx, maxEleNum, "<GenShmUId::mInit> pMat->mNextPtr(%lu) Fail")) {
            // The memset left mBuffAddr null, so a null here means that the memory area was never
            // set up, and the text then names that step. Otherwise the text passed to layout
            // stands.
            if (mShmMat.mBuffAddr == nullptr)
                genErrSet("<GenShmUId::mInit> pMat->mInit(%lu) fail\n", (unsigned long)req);
            return uFalse;
        }
        // sCap compares this offset with the computed one and reads the table as empty if they
        // differ, so the layout is not usable before this line.
        mObjOffset = (xptrdiff_t)Core::sDataStart(maxEleNum);
        mUserArg = userArg;
        mRewindIdx = 0;
        if (usedSize)
            *usedSize = req;
        return uTrue;
    }
    Boolean mInit(key_t* semkey, xsize_t shmSize, xi32 minEleIdx, xui32 maxEleNum, xui32 userArg,
                  xsize_t* usedSize)
    {
        // Layout before lock, as the layout clears the lock's bytes; mIsValid follows only when
        // both have succeeded.
        if (semkey == nullptr || !mInitBase(shmSize, minEleIdx, maxEleNum, userArg, usedSize) ||
            !genShmTblSemSetup(&mMutex, &mSem, *semkey))
            return uFalse;
        mIsValid = uTrue;
        return uTrue;
    }
    Boolean mInit(xsize_t shmSize, xi32 minEleIdx, xui32 maxEleNum, xui32 userArg, xsize_t* usedSize)
    {
        if (!mInitBase(shmSize, minEleIdx, maxEleNum, userArg, usedSize) ||
            !genShmTblMutexSetup(&mMutex, &mSem, "mMutex.mInit() Fail. err(%s)"))
            return uFalse;
        mIsValid = uTrue;
        return uTrue;
    }

    // The type of uid selects the overload: with a pointer the table looks for a free id through
    // setFree, with a plain value the caller names the id and setAt is used.
    X* mSet(xi32* uid, X* base, xui32* userIdx = nullptr)
    {
        xui32 idx = 0;
        if (!sLock())
            return nullptr;
        return sEnd(sCore().setFree(uid, base, userIdx, &idx));
    }
    X* mSet(xi32 uid, X* base, xui32* userIdx = nullptr)
    {
        xui32 idx = 0;
        if (!sLock())
            return nullptr;
        return sEnd(sCore().setAt(uid, base, userIdx, &idx));
    }
    Boolean mISet(xi32 uid, X* base, Ele** ele = nullptr, Boolean isForced = uFalse)
    {
        xui32 idx = 0;
        if (!sLock())
            return uFalse;
        // iSet serves both mISet and mPreISet and tells them apart by which of its two record
        // arguments is null, so a null record must not get through to it from here.
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mISet()");
            return sEnd(uFalse);
        }
        return sEnd(sCore().iSet(uid, base, nullptr, ele, isForced, &idx));
    }
    Boolean mPreSet(xi32* uid, X** base, Ele** ele = nullptr)
    {
        xui32 idx = 0;
        if (!sLock())
            return uFalse;
        return sEnd(sCore().preSet(uid, base, ele, &idx));
    }
    Boolean mPreISet(xi32 uid, X** base, Ele** ele = nullptr, Boolean isForced = uFalse)
    {
        xui32 idx = 0;
        if (!sLock())
            return uFalse;
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mPreISet()");
            return sEnd(uFalse);
        }
        // The mirror of mISet: no source record is given, and the place of the row is returned
        // through base for the caller to fill.
        return sEnd(sCore().iSet(uid, nullptr, base, ele, isForced, &idx));
    }
    Boolean mReset(xi32 uid)
    {
        xui32 idx = 0;
        if (!sLock())
            return uFalse;
        return sEnd(sCore().reset(uid, &idx));
    }
    Boolean mModify(xi32 uid, X* base, xui32* userIdx = nullptr)
    {
        xui32 idx = 0;
        // Tested before the lock is taken, so this way out needs no unlock.
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmUId::mModify()");
            return uFalse;
        }
        if (!sLock())
            return uFalse;
        return sEnd(sCore().modify(uid, base, userIdx, &idx));
    }
    Boolean mClean()
    {
        if (!sLock())
            return uFalse;
        sCore().clean();
        // A cleaned table is walked from its first slot again. The slot array's mClean leaves its
        // cursor alone, so the two differ here.
        mRewindIdx = 0;
        return sEnd(uTrue);
    }

    // Look-ups take no lock. Each builds its core from a freshly checked capacity, so a damaged
    // head gives a table with no slots.
    Boolean mFind(xi32 uid, X** base, xui32* userIdx = nullptr) { return sCore().find(uid, base, userIdx); }
    Boolean mFindEle(xui32 idx, Ele** ele) { return sCore().findEle(idx, ele); }
    Boolean mIsUsed(xi32 uid) { return sCore().isUsed(uid); }
    Boolean mGetNextEleId(xi32* uid) { return sCore().nextEleId(uid); }
    xui32   mGetHoldEleNum() { return mHoldNum; }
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
    Boolean mNext(X** base, xi32* uid, Ele** ele = nullptr)
    {
        // The walk runs on a local copy of the shared cursor, and the result is written back
        // whether or not a row was found. Processes that walk at the same time move the same
        // cursor, so each of them sees only part of the rows.
        xui32 cur = mRewindIdx;
        Boolean r = sCore().next(&cur, base, uid, ele);
        mRewindIdx = cur;
        return r;
    }
    // Every slot, used or not.
    Boolean mNext(Ele** ele, xi32* uid)
    {
        if (ele == nullptr || mRewindIdx >= sCap())
            return uFalse;
        *ele = sCore().at(mRewindIdx);
        // The cursor counts slots from 0, so the lowest id is added: slot 3 of a table that starts
        // at id 100 is reported as 103.
        if (uid)
            *uid = (xi32)(mRewindIdx + (xui32)mMinEleIndex);
        mRewindIdx++;
        return uTrue;
    }

    xui32 mPrint(xc8* buff, xui32 buffLen, xui32 indent)
    {
        typedef GenShmUIdName<X> N;
        if (buff == nullptr) {
            genErrSet("<%s::mPrint> buff is NULL", N::sTbl);
            return 0;
        }
        GenShmPrt p(buff, buffLen);
        p.mTitle(indent, "<%s> Size[%lu]\n", N::sTbl, (unsigned long)sizeof(GenShmUIdHead));
        if (!sCore().printHead(p, indent + 1) ||
            !p.mLine(indent + 1, 20, "mIsValid", "mIsValid = %s\n", genShmBool2Str(mIsValid)) ||
            !p.mLine(indent + 1, 38, "mRewindIdx", "mRewindIdx = 0x%X(%d)\n", mRewindIdx, (int)mRewindIdx) ||
            !p.mLine(indent + 1, 36, "mUserArg", "mUserArg = 0x%X(%d)\n", mUserArg, (int)mUserArg))
            return 0;
        return p.mLen;
    }

private:
    void sCtor(key_t semKey, Boolean withSem)
    {
        if (genShmTblCtorSetup(&mMutex, &mSem, semKey, withSem, "mMutex.mInit() Fail. err(%s)"))
            mIsValid = uTrue;
    }
    // The capacity, read once per operation. Another process can rewrite
    // the head: a capacity that disagrees with the layout the head records
    // reads as 0, so no read leaves the region.
    xui32 sCap() const
    {
        // Read into a local once, since the tests below and the caller must all work with the same
        // number.
        xui32 n = mMaxEleNum;
        if (GenShmUIdBound<X>::sMaxEleNum != 0 && n != GenShmUIdBound<X>::sMaxEleNum)
            return 0;
        // The capacity counts only if the recorded buffer holds that many rows, both offsets are
        // where that capacity puts them, and the id range has that length. The range is worked out
        // in 64 bits: a lowest id of 2147483647 with 2 slots gives 2147483648, which no stored
        // xi32 equals, instead of wrapping round to a match.
        if (n == 0 || mShmMat.mBuffSize < Core::sRequired(n) ||
            mArrayOffset != (xptrdiff_t)GenShmMat::mChkAlign(sizeof(GenShmUIdHead)) ||
            mObjOffset != (xptrdiff_t)Core::sDataStart(n) || (xi64)mMaxEleIndex != (xi64)mMinEleIndex + n - 1)
            return 0;
        return n;
    }
    // The core receives the checked capacity and a data start computed from it, not the words in
    // the head, so both always belong together.
    Core sCore()
    {
        xui32 n = sCap();
        return Core{this, reinterpret_cast<xc8*>(this), Core::sDataStart(n), n};
    }
    Boolean sLock()
    {
        Boolean recovered;
        return genShmTblLock(&mMutex, &mSem, &recovered, "");
    }
    template <class R>
    R sEnd(R r)
    {
        // As in the slot array, a failed unlock turns the result into null or zero even when the
        // row was changed.
        if (!genShmTblUnlock(&mMutex, &mSem, ""))
            return R();
        return r;
    }
};

// --- Keyed single-part hash -------------------------------------------------------

struct GenShmHashHead {
    GenShmMat          mShmMat;
    GenMutex           mMutex;
    GenSem             mSem;
    xui32              mMaxEleNum;   // E = buckets x entries per bucket
    xui32              mHoldNum;
    xi32               mLastUsedKey; // -1: start the idle search at entry 0
    // sGeo compares this with the size computed from key length, buckets and entries; a mismatch
    // makes the table read as empty.
    xsize_t            mUsedSize;    // the whole table
    // This offset and the three after it are written at layout but not used to reach the areas:
    // sGeo computes the same places from the geometry. Changing the order of the areas means
    // changing mInitBase, sSize and sGeo together.
    xptrdiff_t         mKeyList;
    xptrdiff_t         mKeyStr;
    xptrdiff_t         mKeyBEntry;
    xptrdiff_t         mKeyEntry;
    xui32              mKeyLen;
    // Distance between two keys in the key area: mKeyLen rounded up by mChkAlign.
    xui32              mKeyAllignLen;
    GenKeyMethodChoice mMethodChoice;
    xui32              mNumBuckets;  // prime
    // Serves only to size the table and is no limit on a chain. With 67 buckets and 4 entries each
    // there are 268 entries, and a single chain may hold all of them.
    xui32              mMaxEntPerBucket;
    xui32              mPad;
    xptrdiff_t         mFirst;       // = mKeyBEntry
    // Index of the entry the next keyed mNext returns; -1 when the walk is over.
    xi32               mIterEntry;   // the walk is shared by every process
    // Set when mRewind was given a key; the walk then ends with that chain and does not go on to
    // the next bucket.
    Boolean            mIsOnKey;
    xui32              mPosOfBucket;
    // Cursor of the walk by index, apart from the chain walk; mRewind puts both back.
    xui32              mPosOfEntry;
};
// As with the other heads, these places are shared with other programs and must not move.
static_assert(sizeof(GenShmHashHead) == 216, "GenShmHash head is a shared format");
static_assert(offsetof(GenShmHashHead, mMaxEleNum) == 116);
static_assert(offsetof(GenShmHashHead, mHoldNum) == 120);
static_assert(offsetof(GenShmHashHead, mLastUsedKey) == 124);
static_assert(offsetof(GenShmHashHead, mUsedSize) == 128);
static_assert(offsetof(GenShmHashHead, mKeyList) == 136);
static_assert(offsetof(GenShmHashHead, mKeyStr) == 144);
static_assert(offsetof(GenShmHashHead, mKeyBEntry) == 152);
static_assert(offsetof(GenShmHashHead, mKeyEntry) == 160);
static_assert(offsetof(GenShmHashHead, mKeyLen) == 168);
static_assert(offsetof(GenShmHashHead, mKeyAllignLen) == 172);
static_assert(offsetof(GenShmHashHead, mMethodChoice) == 176);
static_assert(offsetof(GenShmHashHead, mNumBuckets) == 180);
static_assert(offsetof(GenShmHashHead, mMaxEntPerBucket) == 184);
static_assert(offsetof(GenShmHashHead, mFirst) == 192);
static_assert(offsetof(GenShmHashHead, mIterEntry) == 200);
static_assert(offsetof(GenShmHashHead, mPosOfEntry) == 212);

// Geometry an instance is built for; all 0 (the default) takes the head's
// words. Specialised, a head that differs reads as an empty table, so no
// value another process wrote can move a read out of the table's area:
//   template <> struct GenShmHashBound<BlkInfo> {
//       static constexpr xui32 sKeyLen = 2, sNumBuckets = 67, sMaxEntPerBucket = 4;
//   };
template <class X>
struct GenShmHashBound {
    static constexpr xui32 sKeyLen = 0;
    static constexpr xui32 sNumBuckets = 0;
    static constexpr xui32 sMaxEntPerBucket = 0;
};

// Reservation mark of the entry with the same index. sIdle sets it when it hands an entry out,
// whereas the mark in the entry itself is set once the record is complete, so an entry can be
// reserved here and still be invisible to look-ups.
struct GenShmHashEntryList {
    Boolean mIsUsed;
    xi32    mIdx;
};
static_assert(sizeof(GenShmHashEntryList) == 8, "GenShmHash key list is a shared format");

// A row with its chain link. The key is not here but in the key area, at the same index; mKeySize
// says how many of its bytes count. A chain starts at the bucket's word and runs through mCdr by
// entry index, so it holds at whatever address a process maps the segment.
template <class X>
struct GenShmHashEntry {
    Boolean mIsUsed;
    xui32   mPad;
    xui64   mKey;     // never filled: the key lies in the key area
    xui32   mKeySize;
    X       mObj;
    xi32    mCdr;     // next entry of the chain; -1: end
    xi32    mIdx;
    // Zeroed at layout and otherwise only reported; neither insert nor delete changes it.
    xui32   mUserIdx;
};

// mInsert, mUpdate, mDelete and mClean work under the lock; look-ups, walks and access by index do
// not. Each call first takes a checked copy of the geometry with sGeo and bounds every index it
// reads from the segment by it. sBucketOf picks the chain, sFind walks it, sIdle and sFree hand
// entries out and take them back, and sRelink rebuilds all chains after a holder of the lock has
// died.
template <class X>
class GenShmHash : public GenShmHashHead {
public:
    static_assert(std::is_trivially_copyable<X>::value && std::is_standard_layout<X>::value,
                  "a shared row holds plain data only");
    typedef GenShmHashEntry<X> Entry;
    typedef GenShmHashEntryList EntryList;
    // The record starts at the first multiple of its alignment from byte 20 on: at 20 for an
    // alignment of 4, at (20 + 7) / 8 * 8 = 24 for 8.
    static_assert(offsetof(Entry, mKey) == 8 && offsetof(Entry, mKeySize) == 16 &&
                      offsetof(Entry, mObj) == (20 + alignof(X) - 1) / alignof(X) * alignof(X),
                  "keyed hash entries are a shared format");

    // Sets up no lock, unlike the constructors of the other two families; mInit does that. Since
    // it is defaulted, value-initialising an object, as new (p) T() does, zeroes the head first,
    // which would wipe a table already laid out there.
    GenShmHash() = default;
    GenShmHash(const GenShmHash&) = delete;
    GenShmHash& operator=(const GenShmHash&) = delete;

    // The five pieces: head, key list, key area, bucket array, entries.
    static xsize_t mGetRequiredSize(xui32 keyLen, xui32 numBuckets, xui32 maxEperB)
    {
        // Uses the same step to a prime as mInitBase. Without it the caller would reserve memory
        // for the number of buckets asked for, and the layout could need more.
        return sSize(keyLen, genUtilGetPrimNum(numBuckets), maxEperB);
    }

    Boolean mInitBase(xsize_t size, xsize_t* usedSize, xui32 keyLen, GenKeyMethodChoice method, xui32 numBuckets,
                      xui32 maxEperB)
    {
        xui32   b = genUtilGetPrimNum(numBuckets);
        xsize_t req = sSize(keyLen, b, maxEperB);
        // sSize answers -1, the largest xsize_t, when the entry count does not fit in 32 bits.
        // Nothing has been written to the region at this point.
        if (req == (xsize_t)-1 || size < req) {
            genErrSet("<GenShmHash::mInit> initSize(%lu) < mUsedSize(%lu)", (unsigned long)size, (unsigned long)req);
            return uFalse;
        }
        xc8* start = reinterpret_cast<xc8*>(this);
        memset(start, 0, size);
        // Cannot wrap: sSize has already refused products above 32 bits.
        xui32 e = b * maxEperB;
        mKeyLen = keyLen;
        mKeyAllignLen = (xui32)GenShmMat::mChkAlign(keyLen);
        mNumBuckets = b;
        // The method is settled before any key is stored and must not change later, since it
        // decides in which chain a key is looked for.
        mMethodChoice = genShmHashSettleMethod(method, keyLen, b);
        mMaxEntPerBucket = maxEperB;
        mMaxEleNum = e;
        mLastUsedKey = -1;
        mUsedSize = req;
        if (!mShmMat.mInit(start, req)) {
            genErrSet("<GenShmHash::mInit> pMat->mInit() fail");
            return uFalse;
        }
        mShmMat.mNextPtr(start, sizeof(GenShmHashHead));
        EntryList* kl = static_cast<EntryList*>(mShmMat.mNextPtr(start, (xsize_t)e * sizeof(EntryList)));
        xc8*       ks = static_cast<xc8*>(mShmMat.mNextPtr(start, (xsize_t)e * mKeyAllignLen));
        xi32*      bk = static_cast<xi32*>(mShmMat.mNextPtr(start, (xsize_t)b * 4));
        Entry*     en = static_cast<Entry*>(mShmMat.mNextPtr(start, (xsize_t)e * sizeof(Entry)));
        if (kl == nullptr || ks == nullptr || bk == nullptr || en == nullptr)
            return uFalse;
        mKeyList = reinterpret_cast<xc8*>(kl) - start;
        mKeyStr = ks - start;
        mKeyBEntry = reinterpret_cast<xc8*>(bk) - start;
        mKeyEntry = reinterpret_cast<xc8*>(en) - start;
        // The links need a real value, because the zero left by the memset would name entry 0 as
        // the successor.
        for (xui32 i = 0; i < e; i++) {
            kl[i].mIsUsed = uFalse;
            kl[i].mIdx = (xi32)i;
            en[i].mIdx = (xi32)i;
            en[i].mCdr = -1;
        }
        // The same holds for the buckets: 0 is a valid entry index, so an empty chain is marked by
        // -1.
        for (xui32 i = 0; i < b; i++)
            bk[i] = -1;
        mFirst = mKeyBEntry;
        mIterEntry = bk[0];
        mIsOnKey = uFalse;
        mPosOfBucket = 0;
        mHoldNum = 0;
        if (usedSize)
            *usedSize = req;
        return uTrue;
    }
    Boolean mInit(xsize_t size, xsize_t* usedSize, xui32 keyLen, GenKeyMethodChoice method, xui32 numBuckets,
                  xui32 maxEperB)
    {
        // The order matters: the layout clears the lock's bytes, and && keeps the lock from being
        // set up on a table whose layout failed.
        return mInitBase(size, usedSize, keyLen, method, numBuckets, maxEperB) &&
                       genShmTblMutexSetup(&mMutex, &mSem, "mMutex.mInit() Fail")
                   ? uTrue
                   : uFalse;
    }
    Boolean mInit(key_t* semkey, xsize_t size, xsize_t* usedSize, xui32 keyLen, GenKeyMethodChoice method,
                  xui32 numBuckets, xui32 maxEperB)
    {
        return semkey != nullptr && mInitBase(size, usedSize, keyLen, method, numBuckets, maxEperB) &&
                       genShmTblSemSetup(&mMutex, &mSem, *semkey)
                   ? uTrue
                   : uFalse;
    }

    // Stores a new key; one already present is refused and its record stays as it is. The record
    // goes into an idle entry, which becomes the first of its chain. The result points into the
    // segment.
    X* mInsert(const void* key, xui32 size, X* base, xui32* userIdx = nullptr, xui32* idx = nullptr)
    {
        Geo g;
        if (!sKeyOk(key, size))
            return nullptr;
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmHash::mInsert()");
            return nullptr;
        }
        if (!sLock())
            return nullptr;
        // Full and duplicate are judged under the lock: other processes write too.
        if (!sGeo(&g) || mHoldNum >= g.e) {
            genErrSet("No emptry room (%d)/(%d)", (int)mHoldNum, (int)mMaxEleNum);
            return sEnd<X*>(nullptr);
        }
        xui32 b = sBucketOf(g, key, size);
        if (sFind(g, b, key, size, nullptr) >= 0) {
            genErrSet("Already data exist key len(%d)(%s)", (int)size, genUtilGetHexDump(key, size, uTrue));
            return sEnd<X*>(nullptr);
        }
        xui32 i;
        // From here the entry is reserved in the key list but not yet marked used; if the writer
        // dies now, sRelink frees it again.
        if (!sIdle(g, &i))
            return sEnd<X*>(nullptr);
        Entry* e = sEntry(g, i);
        xi32*  bk = sBuckets(g);
        // Marked used once whole, linked once marked: a writer that dies
        // half way leaves a free entry, and look-ups take no lock.
        if (size > 0)
            memcpy(sKey(g, i), key, size);
        memcpy(&e->mObj, base, sizeof(X));
        e->mKeySize = size;
        // The former first entry becomes the successor before the bucket names the new one. The
        // other way round the rest of the chain would be out of reach for a moment.
        e->mCdr = bk[b];
        std::atomic_ref<Boolean>(e->mIsUsed).store(uTrue, std::memory_order_release);
        std::atomic_ref<xi32>(bk[b]).store((xi32)i, std::memory_order_release);
        mHoldNum++;
        if (userIdx)
            *userIdx = e->mUserIdx;
        if (idx)
            *idx = i;
        return sEnd(&e->mObj);
    }
    Boolean mLookup(const void* key, xui32 size, X** base, xui32* userIdx = nullptr, xui32* idx = nullptr,
                    Boolean errNotify = uTrue)
    {
        Geo g;
        if (!sKeyOk(key, size))
            return uFalse;
        // A head whose geometry does not hold counts as a key not found. No lock is taken, so base
        // points to a row that another process may change or delete afterwards.
        xi32 i = sGeo(&g) ? sFind(g, sBucketOf(g, key, size), key, size, nullptr) : -1;
        // With errNotify off, a miss leaves no text, which suits a caller that only asks whether a
        // key exists.
        if (i < 0) {
            if (errNotify)
                genErrSetNoDataForKey(key, size);
            return uFalse;
        }
        Entry* e = sEntry(g, (xui32)i);
        if (base)
            *base = &e->mObj;
        if (userIdx)
            *userIdx = e->mUserIdx;
        if (idx)
            *idx = (xui32)i;
        return uTrue;
    }
    Boolean mUpdate(const void* key, xui32 size, X* base, xui32* userIdx = nullptr, xui32* idx = nullptr)
    {
        Geo g;
        if (!sKeyOk(key, size))
            return uFalse;
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmHash::mUpdate()");
            return uFalse;
        }
        if (!sLock())
            return uFalse;
        xi32 i = sGeo(&g) ? sFind(g, sBucketOf(g, key, size), key, size, nullptr) : -1;
        if (i < 0) {
            genErrSetNoDataForKey(key, size);
            return sEnd(uFalse);
        }
        Entry* e = sEntry(g, (xui32)i);
        // Only the record is replaced, in place; key, chain and counters stay as they are, so
        // pointers handed out earlier now show the new contents.
        memcpy(&e->mObj, base, sizeof(X));
        if (userIdx)
            *userIdx = e->mUserIdx;
        if (idx)
            *idx = (xui32)i;
        return sEnd(uTrue);
    }
    // Not found: uFalse without a text.
    Boolean mDelete(const void* key, xui32 size)
    {
        Geo g;
        if (!sKeyOk(key, size))
            return uFalse;
        if (!sLock())
            return uFalse;
        xi32  prev = -1;
        xui32 b = 0;
        xi32  i = -1;
        if (sGeo(&g)) {
            b = sBucketOf(g, key, size);
            i = sFind(g, b, key, size, &prev);
        }
        if (i < 0)
            return sEnd(uFalse);
        Entry* e = sEntry(g, (xui32)i);
        // Takes the entry out of its chain, at the bucket when it is the first. In a chain 7, 3,
        // 1, deleting entry 3 finds prev 7 and makes 1 the successor of 7.
        if (prev < 0)
            sBuckets(g)[b] = e->mCdr;
        else
            sEntry(g, (xui32)prev)->mCdr = e->mCdr;
        // Must follow the unlinking, as it sets mCdr to -1 and the rest of the chain would be
        // lost.
        sFree(g, (xui32)i);
        if (mHoldNum > 0)
            mHoldNum--;
        // An empty table starts handing out entries at 0 again.
        if (mHoldNum == 0)
            mLastUsedKey = -1;
        return sEnd(uTrue);
    }
    Boolean mDelete_new(const void* key, xui32 size) { return mDelete(key, size); }

    // With a key: that key's chain; with null: every chain in bucket order.
    void mRewind(const void* key, xui32 size)
    {
        Geo g;
        mIterEntry = -1;
        mPosOfEntry = 0;
        if (!sGeo(&g))
            return;
        // Only the bucket is chosen by the key: the walk returns the whole chain, including other
        // keys that fall into the same bucket, so the caller has to compare keys. A key that is
        // refused leaves an empty walk, since mIterEntry is already -1.
        if (key != nullptr) {
            mIsOnKey = uTrue;
            if (!sKeyOk(key, size))
                return;
            mPosOfBucket = sBucketOf(g, key, size);
            mIterEntry = sBuckets(g)[mPosOfBucket];
            return;
        }
        mIsOnKey = uFalse;
        mPosOfBucket = 0;
        sNextBucket(g, 0);
    }
    Boolean mNext(void** key, xui32* size, X** base, xui32* userIdx = nullptr)
    {
        Geo g;
        if (mIterEntry < 0 || !sGeo(&g) || (xui32)mIterEntry >= g.e)
            return uFalse;
        xui32  i = (xui32)mIterEntry;
        Entry* e = sEntry(g, i);
        // The entry may have been freed since the cursor was set. The walk then stops here, and
        // the cursor stays on that entry until mRewind.
        if (!e->mIsUsed || e->mKeySize > mKeyLen) {
            genErrSet("mNext : entID(%u) is not used", i);
            return uFalse;
        }
        if (key)
            *key = sKey(g, i);
        if (size)
            *size = e->mKeySize;
        if (base)
            *base = &e->mObj;
        if (userIdx)
            *userIdx = e->mUserIdx;
        // The cursor moves on before the entry is given to the caller, who may therefore delete
        // that entry and keep walking. With chain 2, 0 in bucket 0 and entry 1 in bucket 3, a walk
        // without a key returns 2, 0, 1; one started on a key of bucket 0 ends after 0.
        mIterEntry = e->mCdr;
        if (mIterEntry < 0 && !mIsOnKey)
            sNextBucket(g, mPosOfBucket + 1);
        return uTrue;
    }
    // Every entry by index, used or not.
    Boolean mNext(Entry** ent)
    {
        Geo g;
        if (ent == nullptr || !sGeo(&g) || mPosOfEntry >= g.e)
            return uFalse;
        *ent = sEntry(g, mPosOfEntry++);
        return uTrue;
    }
    // Takes the index that mInsert or mLookup reported. An index out of range or an entry not in
    // use gives null without a text.
    X* mGetGenBasePtrByIdx(xui32 idx)
    {
        Geo g;
        if (!sGeo(&g) || idx >= g.e || !sEntry(g, idx)->mIsUsed)
            return nullptr;
        return &sEntry(g, idx)->mObj;
    }
    // key and size must both be given, since they are written without a test. The key returned
    // lies in the key area and is not a copy.
    Boolean mGetKeyByIdx(xui32 idx, void** key, xui32* size)
    {
        Geo g;
        if (!sGeo(&g) || idx >= g.e)
            return uFalse;
        Entry* e = sEntry(g, idx);
        if (!e->mIsUsed || e->mKeySize > mKeyLen)
            return uFalse;
        *key = sKey(g, idx);
        *size = e->mKeySize;
        return uTrue;
    }
    // No lock: marks the key-list record and moves mLastUsedKey.
    Boolean mGetIdleEntry(Entry** ent)
    {
        Geo   g;
        xui32 i;
        if (!sGeo(&g) || !sIdle(g, &i)) {
            genErrSet("<GenShmHash::mGetIdleEntry> no idle entry");
            return uFalse;
        }
        *ent = sEntry(g, i);
        return uTrue;
    }
    // Frees an entry in place; it is not unlinked nor counted.
    Boolean mFreeEntry(Entry* ent)
    {
        Geo g;
        if (ent == nullptr || !sGeo(&g))
            return uFalse;
        xc8* first = reinterpret_cast<xc8*>(sEntry(g, 0));
        xc8* p = reinterpret_cast<xc8*>(ent);
        // Accepts only the exact start of an entry of this table. With entries of 48 bytes, a
        // pointer 96 bytes in is entry 2, while one 100 bytes in leaves a remainder of 4 and is
        // refused. Testing p against first comes first because the distance is used as an unsigned
        // number.
        if (p < first || (xsize_t)(p - first) % sizeof(Entry) != 0 || (xsize_t)(p - first) / sizeof(Entry) >= g.e)
            return uFalse;
        sFree(g, (xui32)((xsize_t)(p - first) / sizeof(Entry)));
        return uTrue;
    }
    Boolean mFreeEntry_new(Entry* ent) { return mFreeEntry(ent); }
    Boolean mGetEntryPtr(Entry** ent)
    {
        Geo g;
        if (ent == nullptr || !sGeo(&g))
            return uFalse;
        *ent = sEntry(g, 0);
        return uTrue;
    }
    void mClean()
    {
        Geo g;
        if (!sLock())
            return;
        // If the geometry does not hold, the areas cannot be located and are left alone; only the
        // counters and the cursor are put back.
        if (sGeo(&g)) {
            for (xui32 i = 0; i < g.e; i++)
                sFree(g, i);
            xi32* bk = sBuckets(g);
            for (xui32 i = 0; i < g.b; i++)
                bk[i] = -1;
        }
        mIterEntry = -1;
        mHoldNum = 0;
        mLastUsedKey = -1;
        sEnd(uTrue);
    }

    xui32 mPrint(xc8* buff, xui32 buffLen, xui32 indent)
    {
        if (buff == nullptr) {
            genErrSet("<GenShmHash::mPrint> buff is NULL");
            return 0;
        }
        xui32 method;
        // Copies the stored bits as a plain number, so that a value outside the enumeration can be
        // printed as it lies there.
        memcpy(&method, &mMethodChoice, sizeof(method));
        GenShmPrt p(buff, buffLen);
        xui32     in = indent + 1;
        p.mTitle(indent, "<GenShmHash> Size[%lu]\n", (unsigned long)sizeof(GenShmHashHead));
        if (!p.mLine(in, 38, "mMaxEleNum", "mMaxEleNum = 0x%X(%d)\n", mMaxEleNum, (int)mMaxEleNum) ||
            !p.mLine(in, 36, "mHoldNum", "mHoldNum = 0x%X(%d)\n", mHoldNum, (int)mHoldNum) ||
            !p.mLine(in, 40, "mLastUsedKey", "mLastUsedKey = 0x%X(%d)\n", (unsigned)mLastUsedKey, (int)mLastUsedKey) ||
            !p.mLine(in, 56, "mUsedSize", "mUsedSize = 0x%lX(%lu)\n", (unsigned long)mUsedSize,
                     (unsigned long)mUsedSize) ||
            !p.mLine(in, 34, "mKeyLen", "mKeyLen = 0x%X(%d)\n", mKeyLen, (int)mKeyLen) ||
            !p.mLine(in, 40, "mMethodChoice", "mMethodChoice = 0x%X(%d)\n", method, (int)method) ||
            !p.mLine(in, 38, "mNumBuckets", "mNumBuckets = 0x%X(%d)\n", mNumBuckets, (int)mNumBuckets) ||
            !p.mLine(in, 43, "mMaxEntPerBucket", "mMaxEntPerBucket = 0x%X(%d)\n", mMaxEntPerBucket,
                     (int)mMaxEntPerBucket))
            return 0;
        return p.mLen;
    }

private:
    // Geometry from the head, checked against the size it claims; every
    // index read from the segment is bounded by it.
    struct Geo {
        // In order: entries, buckets, distance between keys, key length. The second row holds the
        // offsets of the areas from the start of the table.
        xui32   e, b, kal, keyLen;
        xsize_t keyList, keyStr, bkt, ent;
    };
    static xsize_t sSize(xui32 keyLen, xui32 b, xui32 maxEperB)
    {
        // Multiplied in 64 bits, so that too large a count is seen and not wrapped: 65537 buckets
        // of 65536 entries make 4295032832, more than 32 bits hold.
        xui64 e = (xui64)b * maxEperB;
        if (e > 0xFFFFFFFFull)
            return (xsize_t)-1;
        return GenShmMat::mChkAlign(sizeof(GenShmHashHead)) + GenShmMat::mChkAlign(e * sizeof(EntryList)) +
               GenShmMat::mChkAlign(e * GenShmMat::mChkAlign(keyLen)) + GenShmMat::mChkAlign((xsize_t)b * 4) +
               GenShmMat::mChkAlign(e * sizeof(Entry));
    }
    bool sGeo(Geo* g) const
    {
        typedef GenShmHashBound<X> B;
        g->e = mMaxEleNum;
        g->b = mNumBuckets;
        g->kal = mKeyAllignLen;
        g->keyLen = mKeyLen;
        xui32 perB = mMaxEntPerBucket;
        // sNumBuckets alone switches the bound on; a specialisation must then give all three
        // values.
        if (B::sNumBuckets != 0 &&
            (g->b != B::sNumBuckets || perB != B::sMaxEntPerBucket || g->keyLen != B::sKeyLen))
            return false;
        // The copied values must agree with one another and with the recorded size. An empty
        // geometry is refused too, so callers may divide by e and use bucket 0 without further
        // tests.
        if (g->e == 0 || g->b == 0 || (xui64)g->b * perB != g->e || g->kal != GenShmMat::mChkAlign(g->keyLen) ||
            sSize(g->keyLen, g->b, perB) != mUsedSize)
            return false;
        g->keyList = GenShmMat::mChkAlign(sizeof(GenShmHashHead));
        g->keyStr = g->keyList + GenShmMat::mChkAlign((xsize_t)g->e * sizeof(EntryList));
        g->bkt = g->keyStr + GenShmMat::mChkAlign((xsize_t)g->e * g->kal);
        g->ent = g->bkt + GenShmMat::mChkAlign((xsize_t)g->b * 4);
        return true;
    }
    xc8*       sBase() { return reinterpret_cast<xc8*>(this); }
    EntryList* sList(const Geo& g, xui32 i) { return reinterpret_cast<EntryList*>(sBase() + g.keyList) + i; }
    xc8*       sKey(const Geo& g, xui32 i) { return sBase() + g.keyStr + (xsize_t)i * g.kal; }
    xi32*      sBuckets(const Geo& g) { return reinterpret_cast<xi32*>(sBase() + g.bkt); }
    Entry*     sEntry(const Geo& g, xui32 i) { return reinterpret_cast<Entry*>(sBase() + g.ent) + i; }

    // Runs before the lock is taken. An empty key is accepted, even as a null pointer, which is
    // why mInsert and sFind touch the key bytes only when size is above 0.
    Boolean sKeyOk(const void* key, xui32 size) const
    {
        if (size > mKeyLen) {
            genErrSet("too long key len(%d)/(%d)", (int)size, (int)mKeyLen);
            return uFalse;
        }
        if (key == nullptr && size > 0) {
            genErrSet("Invalid NULL Input for GenShmHash key");
            return uFalse;
        }
        return uTrue;
    }
    xui32 sBucketOf(const Geo& g, const void* key, xui32 size) const
    {
        xui32 method;
        // Copied as raw bits for the same reason as in mPrint: the word comes from shared memory
        // and need not be a valid enumerator.
        memcpy(&method, &mMethodChoice, sizeof(method));
        return genShmHashBucketOf(method, key, size, g.b);
    }
    xi32 sFind(const Geo& g, xui32 b, const void* key, xui32 size, xi32* prev)
    {
        // The caller's length test used the head's word, so it is repeated here with the copy that
        // the key area was measured with.
        if (size > g.keyLen)
            return -1;
        xi32 cur = sBuckets(g)[b];
        xi32 pv = -1;
        for (xui32 steps = 0; cur != -1; steps++) {
            // A sound chain has at most e links, so more steps mean that it runs in a circle.
            // That, like a link outside the table, ends the search as not found.
            if (cur < 0 || (xui32)cur >= g.e || steps >= g.e)
                return -1;
            Entry* e = sEntry(g, (xui32)cur);
            if (e->mIsUsed && e->mKeySize == size && (size == 0 || memcmp(sKey(g, (xui32)cur), key, size) == 0)) {
                // Written on a hit only; -1 means that the entry is the first of its chain.
                if (prev)
                    *prev = pv;
                return cur;
            }
            pv = cur;
            cur = e->mCdr;
        }
        return -1;
    }
    // Round robin after the entry taken last, which is tried last; -1 (or
    // any index outside) starts at entry 0.
    Boolean sIdle(const Geo& g, xui32* idx)
    {
        xi32  last = mLastUsedKey;
        xui32 from = (last < 0 || (xui32)last >= g.e) ? 0 : (xui32)last + 1;
        for (xui32 k = 0; k < g.e; k++) {
            // With 5 entries and entry 3 taken last, from is 4 and the order is 4, 0, 1, 2, 3. The
            // sum is made in 64 bits because from + k can exceed 32 bits in a very large table.
            xui32 i = (xui32)(((xui64)from + k) % g.e);
            EntryList* kl = sList(g, i);
            if (!kl->mIsUsed) {
                kl->mIsUsed = uTrue;
                mLastUsedKey = (xi32)i;
                *idx = i;
                return uTrue;
            }
        }
        genErrSet("<GenShmHash::mGetIdleEntry> no idle entry");
        return uFalse;
    }
    // Unlink first; the mark goes before the key.
    void sFree(const Geo& g, xui32 i)
    {
        Entry* e = sEntry(g, i);
        std::atomic_ref<Boolean>(e->mIsUsed).store(uFalse, std::memory_order_release);
        e->mKeySize = 0;
        e->mCdr = -1;
        sList(g, i)->mIsUsed = uFalse;
        memset(sKey(g, i), 0, g.keyLen);
    }
    void sNextBucket(const Geo& g, xui32 from)
    {
        // Set first, so that the walk is over if no later bucket holds an entry.
        mIterEntry = -1;
        xi32* bk = sBuckets(g);
        for (xui32 b = from; b < g.b; b++) {
            if (bk[b] != -1) {
                mPosOfBucket = b;
                mIterEntry = bk[b];
                return;
            }
        }
    }
    // Relinks in entry order, each at the head of its chain. An entry that
    // can never be told apart is freed: an empty or over-long key, or a key
    // an entry before it holds. Key list and count follow the entries, so
    // an entry taken but never filled is free again.
    void sRelink(const Geo& g)
    {
        xi32* bk = sBuckets(g);
        for (xui32 b = 0; b < g.b; b++)
            bk[b] = -1;
        xui32 hold = 0;
        for (xui32 i = 0; i < g.e; i++) {
            Entry* e = sEntry(g, i);
            e->mCdr = -1;
            if (e->mIsUsed && e->mKeySize > 0 && e->mKeySize <= g.keyLen) {
                xui32 b = sBucketOf(g, sKey(g, i), e->mKeySize);
                // The chains hold only the entries before i at this point, so the first holder of
                // a key keeps it: if entries 2 and 6 carry the same key, 2 is linked and 6 is
                // freed.
                if (sFind(g, b, sKey(g, i), e->mKeySize, nullptr) < 0) {
                    e->mCdr = bk[b];
                    bk[b] = (xi32)i;
                    sList(g, i)->mIsUsed = uTrue;
                    hold++;
                    continue;
                }
            }
            // Reached by entries that were not linked. Either mark is enough, so an entry reserved
            // by a writer that died before finishing it is released too.
            if (e->mIsUsed || sList(g, i)->mIsUsed)
                sFree(g, i);
        }
        mHoldNum = hold;
    }
    // A holder died mid-write: its chains may be half linked.
    Boolean sLock()
    {
        Boolean recovered;
        if (!genShmTblLock(&mMutex, &mSem, &recovered, ""))
            return uFalse;
        Geo g;
        // The repair is done before the caller's own operation, which can then rely on whole
        // chains and a correct count. It needs a valid geometry to find the areas.
        if (recovered && sGeo(&g))
            sRelink(g);
        return uTrue;
    }
    template <class R>
    R sEnd(R r)
    {
        // As in the other two families, the result becomes null or zero when the unlock fails,
        // whether or not the table was changed.
        if (!genShmTblUnlock(&mMutex, &mSem, ""))
            return R();
        return r;
    }
};
