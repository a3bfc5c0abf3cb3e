// Slot arrays: growable tables of numbered slots, each holding a copy of one
// X. Every slot record is allocated on its own and never moves, so the
// address of a slot's object is a handle that survives any growth.
//
// Instances are aliases: using FooArray = GenArray<Foo>;
//                        using FooArrayEle = GenArrayEle<Foo>;
#pragma once

#include <cstdio>
#include <cstring>
#include <new>

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenUtil.h"

// Keeps numbered slots whose records are allocated one by one, so a growth replaces only the table
// of record pointers. A take goes through sTakeLowest (mSet, mPreSet) or sTakeAt (mISet,
// mPreISet), which grow the table when needed and mark the slot used; the set calls then copy the
// caller's bytes in, while the pre calls leave the filling to the caller. Both reset calls end in
// sFree. mMinEmptyId, mMaxEleId and mHoldNum must follow each change of mIsUsed, because takes and
// scans rely on them.
template <class X>
class GenArrayEle {
public:
    Boolean mIsUsed = uFalse;
    X       mObj{};
    // Handed out through the ptr arguments of the takes and of mFind. Freeing the slot leaves it
    // set, so the next taker of the slot receives the same pointer.
    void*   mPtr = nullptr;
};

template <class X>
class GenArray {
public:
    typedef GenArrayEle<X> Ele;

    xui32               mSizeOfGenBase;
    xui32               mMaxEleNum;
    xui32               mOrgMaxEleNum;
    xui32               mGrowNum;
    // Every slot below it is in use, so it is the lowest free slot, or equals mMaxEleNum when the
    // table is full.
    xui32               mMinEmptyId;
    // No slot at or above it is in use. It may exceed mMaxEleNum (it starts
    // at 1 and every growth raises it): scan up to mScanBound() instead.
    xui32               mMaxEleId;
    xui32               mHoldNum;
    // When set, sFree skips the downward search and mMaxEleId stays where it was: frees are
    // cheaper, scans may pass more unused slots.
    Boolean             mUseISetOnly;
    Boolean             mIsValid;
    GenUserPtrNewFn     mUserPtrNewFn;
    GenUserGrowNotifyFn mGrowNotifyFn;
    void*               mUserArg;
    // A growth replaces this pointer table, so a copy of mArray kept across a take may dangle; the
    // Ele addresses in it stay good.
    Ele**               mArray;

    GenArray(xui32 maxEleNum, xui32 growNum, GenUserPtrNewFn userPtrNewFn = nullptr,
             void* userArg = nullptr, GenUserGrowNotifyFn growNotifyFn = nullptr,
             Boolean useISetOnly = uFalse);
    ~GenArray();
    GenArray(const GenArray&) = delete;
    GenArray& operator=(const GenArray&) = delete;

    // Bound for loops over mArray: min(mMaxEleId, mMaxEleNum).
    xui32 mScanBound() const { return mMaxEleId < mMaxEleNum ? mMaxEleId : mMaxEleNum; }

    X*      mSet(X* base, void** ptr = nullptr, xui32* idx = nullptr);
    // isForced permits two things: replacing the object of a slot already in use, and growing a
    // table whose mGrowNum is 0.
    X*      mISet(X* base, xui32 idx, void** ptr = nullptr, Boolean isForced = uFalse);
    X*      mPreSet(xui32* idx, void** ptr = nullptr);
    X*      mPreISet(xui32 idx, void** ptr = nullptr, Boolean isForced = uFalse);
    Boolean mReset(X* base);
    // A plain literal 0 converts equally well to X* and to xui32, so the call is ambiguous; pass
    // 0u or a typed index.
    Boolean mReset(xui32 idx);
    Boolean mFind(xui32 idx, X** base, void** ptr = nullptr);
    // Leaves the listing of used slots in errorData.string.
    void    mPrint();
    void    mClean();

private:
    Boolean mGrow();
    Boolean mGrow(xi32 growNum);
    Ele*    sTakeLowest(void** ptr, xui32* idx);
    Ele*    sTakeAt(xui32 idx, void** ptr, Boolean isForced);
    void    sFree(xui32 idx);
    void    sAdvanceMinEmpty(xui32 from);
};

using GenUIntArray    = GenArray<GenUInt>;
using GenUIntArrayEle = GenArrayEle<GenUInt>;

// ---------------------------------------------------------------------------

template <class X>
GenArray<X>::GenArray(xui32 maxEleNum, xui32 growNum, GenUserPtrNewFn userPtrNewFn,
                      void* userArg, GenUserGrowNotifyFn growNotifyFn, Boolean useISetOnly)
    : mSizeOfGenBase(sizeof(X)), mMaxEleNum(maxEleNum), mOrgMaxEleNum(maxEleNum),
      mGrowNum(growNum), mMinEmptyId(0), mMaxEleId(1), mHoldNum(0),
      mUseISetOnly(useISetOnly), mIsValid(uFalse), mUserPtrNewFn(userPtrNewFn),
      mGrowNotifyFn(growNotifyFn), mUserArg(userArg), mArray(nullptr)
{
    // A table left invalid counts only the slots it made, so that a call on
    // it by mistake stays inside them.
    mArray = new (std::nothrow) Ele*[maxEleNum]();
    if (mArray == nullptr) {
        mMaxEleNum = 0;
        return;
    }
    for (xui32 i = 0; i < maxEleNum; i++) {
        mArray[i] = new (std::nothrow) Ele();
        if (mArray[i] == nullptr) {
            mMaxEleNum = i;
            return;
        }
        if (mUserPtrNewFn)
            mUserPtrNewFn(mArray[i], mUserArg);
    }
    // Reached only when every record was made; a constructor returns nothing, so this flag is how
    // the owner learns of a failed allocation.
    mIsValid = uTrue;
}

template <class X>
GenArray<X>::~GenArray()
{
    if (mArray == nullptr)
        return;
    for (xui32 i = 0; i < mMaxEleNum; i++) {
        // Destroys the object with its record, but whatever mPtr points to is left to its owner.
        delete mArray[i];
        mArray[i] = nullptr;
    }
    delete[] mArray;
    mArray = nullptr;
}

template <class X>
Boolean GenArray<X>::mGrow()
{
    return mGrow((xi32)mGrowNum);
}

template <class X>
Boolean GenArray<X>::mGrow(xi32 growNum)
{
    if (growNum < 0) {
        genErrSet("<GenArray::mGrow> negative growNum(%d)", growNum);
        return uFalse;
    }
    // Summed in 64 bits so that it cannot wrap: 0xFFFFFFFF slots plus 1 gives 0x100000000 and is
    // refused, not taken as a size of 0.
    xui64 newNum = (xui64)mMaxEleNum + (xui64)growNum;
    if (newNum > 0xFFFFFFFFull)
        return uFalse;
    Ele** newArray = new (std::nothrow) Ele*[newNum];
    if (newArray == nullptr)
        return uFalse;
    // Every record first, the callbacks after: a refused growth must not
    // leave the owner with storage hung on records that are then freed.
    for (xui32 i = mMaxEleNum; i < (xui32)newNum; i++) {
        newArray[i] = new (std::nothrow) Ele();
        if (newArray[i] == nullptr) {
            for (xui32 j = mMaxEleNum; j < i; j++)
                delete newArray[j];
            delete[] newArray;
            return uFalse;
        }
    }
    // Runs before the swap below, so a callback that looks at the array still sees the old mArray
    // and the old mMaxEleNum.
    if (mUserPtrNewFn) {
        for (xui32 i = mMaxEleNum; i < (xui32)newNum; i++)
            mUserPtrNewFn(newArray[i], mUserArg);
    }
    for (xui32 i = 0; i < mMaxEleNum; i++)
        newArray[i] = mArray[i];
    delete[] mArray;
    mArray = newArray;
    mMaxEleNum = (xui32)newNum;
    mMaxEleId++;
    return uTrue;
}

template <class X>
void GenArray<X>::sAdvanceMinEmpty(xui32 from)
{
    // Expects every slot below from to be in use. With 0, 1 and 3 used, taking 2 calls this with
    // 3; slot 3 is used, so mMinEmptyId becomes 4.
    xui32 i = from;
    while (i < mMaxEleNum && mArray[i]->mIsUsed)
        i++;
    mMinEmptyId = i;
}

template <class X>
typename GenArray<X>::Ele* GenArray<X>::sTakeLowest(void** ptr, xui32* idx)
{
    if (mMinEmptyId >= mMaxEleNum) {
        if (mGrowNum == 0) {
            genErrSet("mMinEmptyId(%d)==mMaxEleNum(%d) but mGrowNum(%d)", mMinEmptyId,
                      mMaxEleNum, mGrowNum);
            return nullptr;
        }
        xui32 oldNum = mMaxEleNum;
        if (!mGrow()) {
            genErrSet("mGrow() Fail");
            return nullptr;
        }
        // Called once the new slots are in place but before one is taken; oldNum is the index of
        // the first new slot.
        if (mGrowNotifyFn)
            mGrowNotifyFn(this, (xi32)oldNum);
    }
    xui32 s = mMinEmptyId;
    Ele* e = mArray[s];
    e->mIsUsed = uTrue;
    if (ptr)
        *ptr = e->mPtr;
    if (idx)
        *idx = s;
    sAdvanceMinEmpty(s + 1);
    // The slot just taken lies below mMinEmptyId, so raising the bound to that value is enough to
    // cover it.
    if (mMinEmptyId > mMaxEleId)
        mMaxEleId = mMinEmptyId;
    mHoldNum++;
    return e;
}

template <class X>
typename GenArray<X>::Ele* GenArray<X>::sTakeAt(xui32 idx, void** ptr, Boolean isForced)
{
    if (idx >= mMaxEleNum) {
        xui32 oldNum = mMaxEleNum;
        // The slots missing up to and including idx: with 4 slots and idx 10 it is 7. A mGrowNum
        // of 5 then grows by 7 to 11 slots, a mGrowNum of 16 by 16 to 20.
        xui64 need = (xui64)idx - oldNum + 1;
        if (mGrowNum != 0) {
            xui64 n = need > mGrowNum ? need : mGrowNum;
            // mGrow takes a signed count, so a larger n would turn negative in the cast.
            if (n > 0x7FFFFFFFull || !mGrow((xi32)n)) {
                genErrSet("mGrow() Fail");
                return nullptr;
            }
        } else if (!isForced) {
            genErrSet("Out of Range (%d)/(0,%d,%d)", idx, mMaxEleNum, mMaxEleNum + mGrowNum);
            return nullptr;
        } else if (need > 0x7FFFFFFFull || !mGrow((xi32)need)) {
            genErrSet("mGrow(%d) Fail", idx - oldNum);
            return nullptr;
        }
        if (mGrowNotifyFn)
            mGrowNotifyFn(this, (xi32)oldNum);
    }
    Ele* e = mArray[idx];
    // Remembered before the flag is set, because a forced overwrite must not count the slot in
    // mHoldNum a second time.
    Boolean overwrite = e->mIsUsed;
    if (overwrite && !isForced) {
        genErrSet("Already Used idx(%d)", idx);
        return nullptr;
    }
    e->mIsUsed = uTrue;
    if (ptr)
        *ptr = e->mPtr;
    // Taking a slot above the lowest free one leaves mMinEmptyId alone, as the gap below is still
    // free.
    if (idx == mMinEmptyId)
        sAdvanceMinEmpty(idx + 1);
    if (idx + 1 > mMaxEleId)
        mMaxEleId = idx + 1;
    if (!overwrite)
        mHoldNum++;
    return e;
}

template <class X>
X* GenArray<X>::mSet(X* base, void** ptr, xui32* idx)
{
    if (base == nullptr) {
        genErrSet("Invalid NULL base ptr");
        return nullptr;
    }
    Ele* e = sTakeLowest(ptr, idx);
    if (e == nullptr)
        return nullptr;
    // Copies raw bytes without running X's assignment, so pointers inside X end up shared with the
    // source. memmove also allows base to be the slot's own object.
    memmove((void*)&e->mObj, (const void*)base, mSizeOfGenBase);
    return &e->mObj;
}

template <class X>
X* GenArray<X>::mISet(X* base, xui32 idx, void** ptr, Boolean isForced)
{
    if (base == nullptr) {
        genErrSet("Invalid NULL base ptr");
        return nullptr;
    }
    Ele* e = sTakeAt(idx, ptr, isForced);
    if (e == nullptr)
        return nullptr;
    memmove((void*)&e->mObj, (const void*)base, mSizeOfGenBase);
    return &e->mObj;
}

// The object is returned as it stands: a reused slot still holds its former bytes, so the caller
// must set every field it relies on.
template <class X>
X* GenArray<X>::mPreSet(xui32* idx, void** ptr)
{
    Ele* e = sTakeLowest(ptr, idx);
    return e ? &e->mObj : nullptr;
}

template <class X>
X* GenArray<X>::mPreISet(xui32 idx, void** ptr, Boolean isForced)
{
    Ele* e = sTakeAt(idx, ptr, isForced);
    return e ? &e->mObj : nullptr;
}

template <class X>
void GenArray<X>::sFree(xui32 idx)
{
    mArray[idx]->mIsUsed = uFalse;
    if (idx < mMinEmptyId)
        mMinEmptyId = idx;
    mHoldNum--;
    if (mUseISetOnly)
        return;
    // Finds the highest slot still in use. With 0, 2 and 5 used, freeing 5 lowers mMaxEleId from 6
    // to 3. When none is left the loop ends without a change, and the old bound remains valid,
    // only loose.
    for (xui32 i = mScanBound(); i-- > 0;) {
        if (mArray[i]->mIsUsed) {
            mMaxEleId = i + 1;
            break;
        }
    }
}

template <class X>
Boolean GenArray<X>::mReset(X* base)
{
    if (base == nullptr)
        return uFalse;
    xui32 bound = mScanBound();
    for (xui32 i = 0; i < bound; i++) {
        Ele* e = mArray[i];
        // Matches by address, not by content: base must be the pointer a take or mFind returned,
        // not a copy of the object.
        if (e->mIsUsed && &e->mObj == base) {
            sFree(i);
            return uTrue;
        }
    }
    genErrSet("cannot find obj for base");
    return uFalse;
}

template <class X>
Boolean GenArray<X>::mReset(xui32 idx)
{
    if (idx >= mMaxEleNum) {
        genErrSet("Out of range idx(%d)/(%d)", idx, mMaxEleNum);
        return uFalse;
    }
    if (!mArray[idx]->mIsUsed) {
        genErrSet("mArray[%d] is not used", idx);
        return uFalse;
    }
    sFree(idx);
    return uTrue;
}

// On failure neither *base nor *ptr is written, so a caller must test the result before using
// them.
template <class X>
Boolean GenArray<X>::mFind(xui32 idx, X** base, void** ptr)
{
    if (base == nullptr) {
        genErrSet("Invalid NULL Input for GenArray::mFind()");
        return uFalse;
    }
    if (idx >= mMaxEleNum) {
        genErrSet("Too big idx (%d)/(%d)", idx, mMaxEleNum);
        return uFalse;
    }
    Ele* e = mArray[idx];
    if (!e->mIsUsed) {
        genErrSetNum("mArray[", idx, "] is not used");
        return uFalse;
    }
    *base = &e->mObj;
    if (ptr)
        *ptr = e->mPtr;
    return uTrue;
}

template <class X>
void GenArray<X>::mPrint()
{
    char text[1024];
    size_t len = 0;
    text[0] = 0;
    for (xui32 i = 0; i < mMaxEleNum; i++) {
        if (!mArray[i]->mIsUsed)
            continue;
        char one[64];
        int n = snprintf(one, sizeof(one), "[%d,%p]", i, (void*)&mArray[i]->mObj);
        // Stops before an entry that would not fit whole; 1020 characters also stay under the 1023
        // at which genErrSet cuts.
        if (n < 0 || len + (size_t)n > 1020)
            break;
        memcpy(text + len, one, (size_t)n + 1);
        len += (size_t)n;
    }
    genErrSet("%s", text);
}

template <class X>
void GenArray<X>::mClean()
{
    xui32 bound = mScanBound();
    for (xui32 i = 0; i < bound; i++) {
        mArray[i]->mIsUsed = uFalse;
        mArray[i]->mPtr = nullptr;
    }
    // Returns to the constructor's starting values, but the slots gained by growth stay: a table
    // grown from 8 to 24 still has 24.
    mMaxEleId = 1;
    mMinEmptyId = 0;
    mHoldNum = 0;
}
