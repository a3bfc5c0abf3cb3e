// Id tables: small integer ids for objects held by value, found again by id
// in constant time. Ids are handed out round robin, so a freed id comes back
// only when the search has gone round. Entries are allocated one by one (or
// in blocks, see GenUIdInBlocks) and never move: element and entry
// addresses survive every growth.
//
// Instances are aliases: using FooUId = GenUId<Foo>;
//                        using FooUIdEntry = GenUIdEntry<Foo>;
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenUtil.h"

// Element types whose table allocates its entries in one zero-filled block
// per construction or growth instead of one by one: large records then take
// their page faults when the table is built or grown, not when an id is
// first handed out. Specialise with value true next to the element type.
template <class X>
struct GenUIdInBlocks {
    static constexpr bool value = false;
};

template <class X>
class GenUIdEntry {
public:
    xui32   mEntryId;   // position in the table, not the id
    Boolean mIsUsed;
    X       mBase;
    void*   mUserPtr;   // the owner's; the table never frees or clears it

    explicit GenUIdEntry(xui32 entryId = 0) : mEntryId(entryId), mIsUsed(uFalse), mBase(), mUserPtr(nullptr) {}
    // No clearing of mBase: its storage ends here, and a record whose
    // constructor leaves it alone would only be copied from garbage.
    ~GenUIdEntry() { mIsUsed = uFalse; }
    GenUIdEntry(const GenUIdEntry&) = delete;
    GenUIdEntry& operator=(const GenUIdEntry&) = delete;

    // These leave the table's count of entries in use alone.
    Boolean mSet(X* base, void** userPtr)
    {
        if (mIsUsed || base == nullptr)
            return uFalse;
        mBase = *base;
        mIsUsed = uTrue;
        if (userPtr)
            *userPtr = mUserPtr;
        return uTrue;
    }
    Boolean mModify(X* base, void** userPtr)
    {
        if (!mIsUsed || base == nullptr)
            return uFalse;
        mBase = *base;
        if (userPtr)
            *userPtr = mUserPtr;
        return uTrue;
    }
    Boolean mReset()
    {
        if (!mIsUsed)
            return uFalse;
        mIsUsed = uFalse;
        return uTrue;
    }
};

template <class X>
class GenUId {
public:
    typedef GenUIdEntry<X> Entry;

    xui32               mGrowNum;
    xui32               mMaxBucketNum;
    xi32                mMinBucketIndex;   // id of position 0
    xi32                mMaxBucketIndex;   // last id
    xui32               mLastBucket;       // position handed out last by the free-id search
    xui32               mHoldBucket;
    xui32               mCurrent;          // walk cursor
    xc8                 mLable[256];
    Boolean             mIsValid;
    void*               mUserPtr;
    GenUserGrowNotifyFn mGrowNotify;
    GenUserPtrNewFn     mUserPtrNewFn;     // called with (entry, table)
    Entry**             mEntry;

    // maxNum 0 means 128; a negative growNum grows by the capacity.
    GenUId(xi32 minId, xui32 maxNum, const char* label = nullptr, xi32 growNum = 0,
           GenUserPtrNewFn userPtrNewFn = nullptr, void* userPtr = nullptr,
           GenUserGrowNotifyFn growNotify = nullptr);
    ~GenUId();
    GenUId(const GenUId&) = delete;
    GenUId& operator=(const GenUId&) = delete;

    Boolean mGrowBucket();
    Boolean mFindEntry(xui32 pos, Entry** entry);
    // At a given id, without growth.
    X*      mSet(xi32 id, X* base, void** userPtr = nullptr);
    // At a free id from the round-robin search.
    X*      mSet(xi32* id, X* base, void** userPtr = nullptr);
    Boolean mPreSet(xi32* id, X** base, Entry** entry = nullptr, void** userPtr = nullptr);
    // At a given id, growing the table up to it.
    Boolean mISet(xi32 id, X* base, Entry** entry = nullptr, void** userPtr = nullptr,
                  Boolean isForced = uFalse);
    Boolean mPreISet(xi32 id, X** base, Entry** entry = nullptr, void** userPtr = nullptr,
                     Boolean isForced = uFalse);
    Boolean mReset(xi32 id);
    Boolean mModify(xi32 id, X* base, void** userPtr = nullptr);
    Boolean mFind(xi32 id, X** base, void** userPtr = nullptr);
    // Runs the free-id search without taking the id.
    Boolean mGetNextEntryId(xi32* id);
    Boolean mIsUsed(xi32 id);
    Boolean mRewind();
    Boolean mRewindKey(xi32 id);
    Boolean mNext(X** base, xi32* id, Entry** entry = nullptr);
    xui32   mGetHoldEntryNum() const { return mHoldBucket; }
    Boolean mChangeGrowNum(xui32 growNum)
    {
        mGrowNum = growNum;
        return uTrue;
    }
    Boolean mClean();

private:
    // Head of each block of entries; the entries follow it.
    struct Block {
        Block* mNext;
    };
    static constexpr size_t kBlockHead = (sizeof(Block) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
    static_assert(alignof(Entry) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    Block* mBlocks = nullptr;

    Boolean sAddBlock(Entry** arr, xui32 from, xui32 n);
    Boolean sGrowBy(xui32 n);
    Boolean sTakeFree(xui32* pos);
    xi64    sPos(xi32 id) const { return (xi64)id - mMinBucketIndex; }
    bool    sInRange(xi32 id) const { return id >= mMinBucketIndex && id <= mMaxBucketIndex; }
};

using GenUIntUId      = GenUId<GenUInt>;
using GenUIntUIdEntry = GenUIdEntry<GenUInt>;

// ---------------------------------------------------------------------------

template <class X>
GenUId<X>::GenUId(xi32 minId, xui32 maxNum, const char* label, xi32 growNum,
                  GenUserPtrNewFn userPtrNewFn, void* userPtr, GenUserGrowNotifyFn growNotify)
    : mIsValid(uFalse), mUserPtr(userPtr), mGrowNotify(nullptr), mUserPtrNewFn(userPtrNewFn),
      mEntry(nullptr)
{
    xui32 cap = maxNum ? maxNum : 128;
    mGrowNum = growNum >= 0 ? (xui32)growNum : cap;
    mMaxBucketNum = cap;
    mMinBucketIndex = minId;
    mMaxBucketIndex = (xi32)((xi64)minId + cap - 1);
    mLastBucket = cap - 1;
    mHoldBucket = 0;
    mCurrent = 0;
    mLable[0] = 0;

    // A table left invalid counts only the entries it made, so that a call
    // on it by mistake stays inside them.
    mEntry = new (std::nothrow) Entry*[cap]();
    if (mEntry == nullptr) {
        genErrSet("new name2(GenUId,Entry) * [%d] Fail", cap);
        mMaxBucketNum = 0;
        mMaxBucketIndex = minId - 1;
        return;
    }
    if constexpr (GenUIdInBlocks<X>::value) {
        if (!sAddBlock(mEntry, 0, cap)) {
            genErrSet("mEntry[%d] = new name2(GenUId,Entry)(%d) Fail", 0, 0);
            mMaxBucketNum = 0;
            mMaxBucketIndex = minId - 1;
            return;
        }
    }
    for (xui32 i = 0; i < cap; i++) {
        if constexpr (!GenUIdInBlocks<X>::value) {
            mEntry[i] = new (std::nothrow) Entry(i);
            if (mEntry[i] == nullptr) {
                genErrSet("mEntry[%d] = new name2(GenUId,Entry)(%d) Fail", i, i);
                mMaxBucketNum = i;
                mMaxBucketIndex = (xi32)((xi64)minId + i - 1);
                return;
            }
        }
        if (mUserPtrNewFn)
            mUserPtrNewFn(mEntry[i], this);
    }
    if (label) {
        strncpy(mLable, label, sizeof(mLable) - 1);
        mLable[sizeof(mLable) - 1] = 0;
    }
    mGrowNotify = growNotify;
    mIsValid = uTrue;
}

template <class X>
GenUId<X>::~GenUId()
{
    if (mEntry == nullptr)
        return;
    for (xui32 i = 0; i < mMaxBucketNum; i++) {
        if constexpr (GenUIdInBlocks<X>::value)
            mEntry[i]->~Entry();
        else
            delete mEntry[i];
        mEntry[i] = nullptr;
    }
    delete[] mEntry;
    mEntry = nullptr;
    while (mBlocks != nullptr) {
        Block* next = mBlocks->mNext;
        ::operator delete(static_cast<void*>(mBlocks));
        mBlocks = next;
    }
}

// Entries for positions from .. from+n-1 in one block, written whole once.
template <class X>
Boolean GenUId<X>::sAddBlock(Entry** arr, xui32 from, xui32 n)
{
    size_t bytes = kBlockHead + (size_t)n * sizeof(Entry);
    void*  raw = ::operator new(bytes, std::nothrow);
    if (raw == nullptr)
        return uFalse;
    // Huge pages where the system grants them on request: a large block is
    // then written with one fault per 2 MB instead of one per page, and
    // walked with fewer TLB misses. Refused, the block stays as it is.
    constexpr uintptr_t kHuge = (uintptr_t)2 << 20;
    uintptr_t           lo = ((uintptr_t)raw + kHuge - 1) & ~(kHuge - 1);
    uintptr_t           hi = ((uintptr_t)raw + bytes) & ~(kHuge - 1);
    if (hi > lo)
        (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    memset(raw, 0, bytes);
    Block* b = static_cast<Block*>(raw);
    b->mNext = mBlocks;
    mBlocks = b;
    char* at = static_cast<char*>(raw) + kBlockHead;
    for (xui32 i = 0; i < n; i++)
        arr[from + i] = new (at + (size_t)i * sizeof(Entry)) Entry(from + i);
    return uTrue;
}

template <class X>
Boolean GenUId<X>::sGrowBy(xui32 n)
{
    xui64 newNum = (xui64)mMaxBucketNum + n;
    if (newNum > 0x7FFFFFFFull || (xi64)mMinBucketIndex + (xi64)newNum - 1 > 0x7FFFFFFF) {
        genErrSet("malloc Fail");
        return uFalse;
    }
    Entry** arr = new (std::nothrow) Entry*[newNum];
    if (arr == nullptr) {
        genErrSet("malloc Fail");
        return uFalse;
    }
    // Every entry first, the callbacks after: a refused growth must not
    // leave the owner with storage hung on entries that are then freed.
    if constexpr (GenUIdInBlocks<X>::value) {
        if (!sAddBlock(arr, mMaxBucketNum, (xui32)(newNum - mMaxBucketNum))) {
            delete[] arr;
            genErrSet("malloc Fail");
            return uFalse;
        }
    } else {
        for (xui32 i = mMaxBucketNum; i < (xui32)newNum; i++) {
            arr[i] = new (std::nothrow) Entry(i);
            if (arr[i] == nullptr) {
                for (xui32 j = mMaxBucketNum; j < i; j++)
                    delete arr[j];
                delete[] arr;
                genErrSet("malloc Fail");
                return uFalse;
            }
        }
    }
    for (xui32 i = 0; i < mMaxBucketNum; i++)
        arr[i] = mEntry[i];
    delete[] mEntry;
    mEntry = arr;
    xui32 oldNum = mMaxBucketNum;
    mMaxBucketNum = (xui32)newNum;
    mMaxBucketIndex = (xi32)((xi64)mMinBucketIndex + newNum - 1);
    if (mUserPtrNewFn) {
        for (xui32 i = oldNum; i < mMaxBucketNum; i++)
            mUserPtrNewFn(mEntry[i], this);
    }
    return uTrue;
}

template <class X>
Boolean GenUId<X>::mGrowBucket()
{
    return sGrowBy(mGrowNum);
}

template <class X>
Boolean GenUId<X>::sTakeFree(xui32* pos)
{
    if ((xui64)mHoldBucket + 1 > mMaxBucketNum) {
        if (mGrowNum == 0) {
            genErrSet("Max Hold Num Over (%d)/(%d)", mHoldBucket, mMaxBucketNum);
            return uFalse;
        }
        xui32 oldNum = mMaxBucketNum;
        if (!sGrowBy(mGrowNum)) {
            genErrSet("mGrowBucket Fail");
            return uFalse;
        }
        if (mGrowNotify)
            mGrowNotify(this, (xi32)oldNum);
    }
    xui32 cap = mMaxBucketNum;
    xui32 p = (xui32)(((xui64)mLastBucket + 1) % cap);
    for (xui32 i = 0; i <= cap; i++) {
        if (!mEntry[p]->mIsUsed) {
            mLastBucket = p;
            *pos = p;
            return uTrue;
        }
        p = (p + 1 == cap) ? 0 : p + 1;
    }
    genErrSet("No Entry is available");
    return uFalse;
}

template <class X>
X* GenUId<X>::mSet(xi32* id, X* base, void** userPtr)
{
    if (id == nullptr || base == nullptr) {
        genErrSet("Invalid NULL Input for GenUId::mSet()");
        return nullptr;
    }
    xui32 pos;
    if (!sTakeFree(&pos))
        return nullptr;
    Entry* e = mEntry[pos];
    e->mBase = *base;
    e->mIsUsed = uTrue;
    mHoldBucket++;
    *id = (xi32)((xi64)mMinBucketIndex + pos);
    if (userPtr)
        *userPtr = e->mUserPtr;
    return &e->mBase;
}

template <class X>
Boolean GenUId<X>::mPreSet(xi32* id, X** base, Entry** entry, void** userPtr)
{
    if (id == nullptr || base == nullptr) {
        genErrSet("Invalid NULL Input for GenUId::mPreSet()");
        return uFalse;
    }
    xui32 pos;
    if (!sTakeFree(&pos))
        return uFalse;
    Entry* e = mEntry[pos];
    e->mIsUsed = uTrue;
    mHoldBucket++;
    *id = (xi32)((xi64)mMinBucketIndex + pos);
    *base = &e->mBase;
    if (entry)
        *entry = e;
    if (userPtr)
        *userPtr = e->mUserPtr;
    return uTrue;
}

template <class X>
X* GenUId<X>::mSet(xi32 id, X* base, void** userPtr)
{
    if (base == nullptr) {
        genErrSet("Invalid NULL Input for GenUId::mSet()");
        return nullptr;
    }
    if (id < mMinBucketIndex) {
        genErrSet("too small uid(%d)/min(%d)", id, mMinBucketIndex);
        return nullptr;
    }
    xi64 pos = sPos(id);
    if (pos >= (xi64)mMaxBucketNum) {
        genErrSet("Out of Range uid(%d)", (xi32)pos);
        return nullptr;
    }
    Entry* e = mEntry[pos];
    if (e->mIsUsed) {
        genErrSet("mEntry[%d] is Already used", id);
        return nullptr;
    }
    e->mBase = *base;
    e->mIsUsed = uTrue;
    mHoldBucket++;
    if (userPtr)
        *userPtr = e->mUserPtr;
    return &e->mBase;
}

template <class X>
Boolean GenUId<X>::mISet(xi32 id, X* base, Entry** entry, void** userPtr, Boolean isForced)
{
    if (base == nullptr) {
        genErrSet("Invalid NULL Input for GenUId::mISet()");
        return uFalse;
    }
    X* slot = nullptr;
    if (!mPreISet(id, &slot, entry, userPtr, isForced))
        return uFalse;
    *slot = *base;
    return uTrue;
}

template <class X>
Boolean GenUId<X>::mPreISet(xi32 id, X** base, Entry** entry, void** userPtr, Boolean isForced)
{
    if (base == nullptr) {
        genErrSet("Invalid NULL Input for GenUId::mPreISet()");
        return uFalse;
    }
    if (id > mMaxBucketIndex) {
        if (mGrowNum == 0) {
            genErrSet("Out of Range uid(%d), max(%d) min(%d)", id, mMaxBucketIndex, mMinBucketIndex);
            return uFalse;
        }
        // Exactly up to the id, whatever the step.
        xui32 oldNum = mMaxBucketNum;
        if (!sGrowBy((xui32)((xi64)id - mMaxBucketIndex)))
            return uFalse;
        if (mGrowNotify)
            mGrowNotify(this, (xi32)oldNum);
    }
    if (id < mMinBucketIndex) {
        genErrSet("Out of Range uid(%d)", (xi32)sPos(id));
        return uFalse;
    }
    Entry* e = mEntry[sPos(id)];
    Boolean overwrite = e->mIsUsed;
    if (overwrite && !isForced) {
        genErrSet("Already Used uid(%d)", id);
        return uFalse;
    }
    e->mIsUsed = uTrue;
    if (!overwrite)
        mHoldBucket++;
    *base = &e->mBase;
    if (entry)
        *entry = e;
    if (userPtr)
        *userPtr = e->mUserPtr;
    return uTrue;
}

template <class X>
Boolean GenUId<X>::mGetNextEntryId(xi32* id)
{
    if (id == nullptr) {
        genErrSet("Invalid NULL input for GenUId::mGetNextEntryId()");
        return uFalse;
    }
    xui32 pos;
    if (!sTakeFree(&pos))
        return uFalse;
    *id = (xi32)((xi64)mMinBucketIndex + pos);
    return uTrue;
}

template <class X>
Boolean GenUId<X>::mReset(xi32 id)
{
    if (!sInRange(id)) {
        genErrSet("Out of Range uid(%d)", id);
        return uFalse;
    }
    Entry* e = mEntry[sPos(id)];
    if (!e->mIsUsed) {
        genErrSet("Not Used");
        return uFalse;
    }
    e->mIsUsed = uFalse;
    mHoldBucket--;
    return uTrue;
}

template <class X>
Boolean GenUId<X>::mModify(xi32 id, X* base, void** userPtr)
{
    if (base == nullptr) {
        genErrSet("Invalid NULL Input for GenUId::mModify()");
        return uFalse;
    }
    if (id < mMinBucketIndex) {
        genErrSet("too small uid(%d)/min(%d)", id, mMinBucketIndex);
        return uFalse;
    }
    xi64 pos = sPos(id);
    if (pos >= (xi64)mMaxBucketNum) {
        genErrSet("Out of Range uid(%d)", (xi32)pos);
        return uFalse;
    }
    Entry* e = mEntry[pos];
    if (!e->mIsUsed) {
        genErrSet("Not Used");
        return uFalse;
    }
    e->mBase = *base;
    if (userPtr)
        *userPtr = e->mUserPtr;
    return uTrue;
}

template <class X>
Boolean GenUId<X>::mFind(xi32 id, X** base, void** userPtr)
{
    if (base == nullptr) {
        genErrSet("Invalid NULL Input for GenUId::mFind()");
        return uFalse;
    }
    if (!sInRange(id)) {
        genErrSet("Out of Range uid(%d)/(%d,%d)", id, mMinBucketIndex, mMaxBucketIndex);
        return uFalse;
    }
    Entry* e = mEntry[sPos(id)];
    if (!e->mIsUsed) {
        genErrSetNum("entry(", id, ") is Not Used");
        return uFalse;
    }
    *base = &e->mBase;
    if (userPtr)
        *userPtr = e->mUserPtr;
    return uTrue;
}

template <class X>
Boolean GenUId<X>::mIsUsed(xi32 id)
{
    if (!sInRange(id)) {
        genErrSet("Out of Range uid(%d)", id);
        return uFalse;
    }
    return mEntry[sPos(id)]->mIsUsed;
}

template <class X>
Boolean GenUId<X>::mFindEntry(xui32 pos, Entry** entry)
{
    if (entry == nullptr) {
        genErrSet("Invalid NULL Input for GenUId::mFindEntry()");
        return uFalse;
    }
    if ((xi32)pos < 0 || pos >= mMaxBucketNum) {
        genErrSet("Out of Range uid(%d)", (xi32)pos);
        return uFalse;
    }
    *entry = mEntry[pos];
    return uTrue;
}

template <class X>
Boolean GenUId<X>::mRewind()
{
    mCurrent = 0;
    return uTrue;
}

template <class X>
Boolean GenUId<X>::mRewindKey(xi32 id)
{
    // Unchecked: an id outside the table makes the next mNext answer uFalse.
    mCurrent = (xui32)sPos(id);
    return uTrue;
}

template <class X>
Boolean GenUId<X>::mNext(X** base, xi32* id, Entry** entry)
{
    if (base == nullptr || id == nullptr)
        return uFalse;
    for (xui32 p = mCurrent; p < mMaxBucketNum; p++) {
        Entry* e = mEntry[p];
        if (e->mIsUsed) {
            *base = &e->mBase;
            *id = (xi32)((xi64)mMinBucketIndex + p);
            if (entry)
                *entry = e;
            mCurrent = p + 1;
            return uTrue;
        }
    }
    return uFalse;
}

template <class X>
Boolean GenUId<X>::mClean()
{
    mRewind();
    X* base;
    xi32 id;
    Entry* e;
    while (mNext(&base, &id, &e)) {
        if (!e->mReset()) {
            genErrSet("entry[%d]->mReset() Fail", id);
            return uFalse;
        }
        mHoldBucket--;
    }
    return uTrue;
}
