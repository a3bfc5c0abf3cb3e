// Keyed id tables: elements stored under byte-string keys, hashed into a
// prime number of buckets, each a small array of entries searched in order.
//
// Entry growth of a bucket keeps every entry in place. A bucket growth
// builds new buckets and re-inserts every element, so element and entry
// addresses change: owners that keep them follow GenPIdGrowEachNotifyFn.
//
// Instances are aliases: using FooPId = GenPId<Foo>;
//                        using FooPIdBEntry = GenPIdBEntry<Foo>;
//                        using FooPIdEntry = GenPIdEntry<Foo>;
#pragma once

#include <cstring>
#include <new>

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenKeyFn.h"
#include "BASE/Gen/GenUtil.h"

// (table, new address of a moved element, its new entry).
typedef void (*GenPIdGrowEachNotifyFn)(void* table, void* base, void* entry);

// Declared ahead because an entry points to its bucket and a bucket to its table.
template <class X> class GenPId;
template <class X> class GenPIdBEntry;

// One slot of a bucket. Its key buffer is allocated once and reused by each key stored here later,
// so freeing the slot only clears its marks, and the element stays constructed until the entry
// itself is deleted.
template <class X>
class GenPIdEntry {
public:
    // Alone decides whether the slot is taken. A key size of 0 cannot, since an empty key is
    // stored with that size too.
    xui8             mIsUsed;
    xui16            mKeySize;   // 0 when free
    xuc8*            mKey;       // key-size bytes, zero-filled at creation
    X                mBase;
    void*            mUserPtr;
    xui64            mUserId;    // the owner's handle of what mUserPtr points to; 0: none
    // Lets the table free an entry it got by address without hashing the key again. It stays valid
    // when the bucket grows, because only the bucket's pointer array is replaced then.
    GenPIdBEntry<X>* mMyBEntry;

    // mKey stays null when its buffer cannot be had.
    GenPIdEntry(xui16 keySize, GenPIdBEntry<X>* bucket)
        : mIsUsed(0), mKeySize(0), mKey(new (std::nothrow) xuc8[keySize ? keySize : 1]()),
          mBase(), mUserPtr(nullptr), mUserId(0), mMyBEntry(bucket)
    {
    }
    ~GenPIdEntry() { delete[] mKey; }
    // A copied entry would delete the same key buffer a second time.
    GenPIdEntry(const GenPIdEntry&) = delete;
    GenPIdEntry& operator=(const GenPIdEntry&) = delete;

    // keyLen must not exceed the key buffer.
    void mSet(const void* key, xui16 keyLen, X* base, void* userPtr)
    {
        mPreSet(key, keyLen, userPtr);
        mBase = *base;
    }
    // Takes the slot without writing mBase, which keeps what it held before: the value-initialised
    // element or the one left by an earlier user. mUserId is not set either; it is 0 from the
    // constructor or mReset until the owner or a bucket growth fills it in.
    void mPreSet(const void* key, xui16 keyLen, void* userPtr)
    {
        mIsUsed = 1;
        mKeySize = keyLen;
        if (keyLen)
            memcpy(mKey, key, keyLen);
        mUserPtr = userPtr;
    }
    // Key bytes and mBase stay as they are. An element that owns resources therefore holds them
    // until it is overwritten or the entry is deleted.
    void mReset()
    {
        mIsUsed = 0;
        mKeySize = 0;
        mUserPtr = nullptr;
        mUserId = 0;
    }
    bool sMatch(const void* key, xui16 keyLen) const
    {
        // The used mark comes first because a freed slot keeps its old key bytes. The length is
        // part of the key: three bytes stored as a 3-byte key do not match a 4-byte key starting
        // with them.
        return mIsUsed && mKeySize == keyLen && memcmp(mKey, key, keyLen) == 0;
    }
};

// A bucket holds an array of pointers to separately allocated entries. Slots are filled
// first-free, so a freed slot in the middle is taken before a later one, and the order of the
// entries is not the order of insertion.
template <class X>
class GenPIdBEntry {
public:
    typedef GenPIdEntry<X> Entry;

    GenPId<X>*      mGPId;
    // Slots allocated, and how many of them are used. The entries from 0 up to the capacity exist,
    // so the loops here dereference them without a null check.
    xui16           mMaxBEntry;
    xui16           mHoldBEntry;
    xui32           mMyBIdx;
    // Next slot mNext looks at; it equals mMaxBEntry once the bucket has been walked through.
    xui32           mCurrent;
    // Points into the table's own mLable, so it is valid only as long as the table.
    const xc8*      mLable;
    void*           mUserArg;
    GenUserPtrNewFn mUserPtrNewFn;
    Boolean         mIsValid;
    Entry**         mEntry;

    // maxBENum 0 means 4.
    GenPIdBEntry(xui32 maxBENum, xui16 keySize, const xc8* lable, GenUserPtrNewFn userPtrNewFn,
                 void* userArg, GenPId<X>* table, xui32 bIdx);
    ~GenPIdBEntry();
    GenPIdBEntry(const GenPIdBEntry&) = delete;
    GenPIdBEntry& operator=(const GenPIdBEntry&) = delete;

    Boolean mGetEmptyEntry(Entry** entry);
    X*      mSet(const void* key, xui16 keyLen, xi32 growNum, X* base, void* userPtr, Entry** entry = nullptr);
    X*      mPreSet(const void* key, xui16 keyLen, xi32 growNum, void* userPtr, Entry** entry = nullptr);
    Boolean mGrowBEntry(xui16 keySize, xi32 growNum);
    Boolean mReset(const void* key, xui16 keyLen);
    Boolean mFind(const void* key, xui16 keyLen, X** base);
    Boolean mFindEntry(const void* key, xui16 keyLen, Entry** entry);
    Boolean mRewind()
    {
        mCurrent = 0;
        return uTrue;
    }
    Boolean mRewindKey(const void* key, xui16 keyLen);
    Boolean mNext(X** base, Boolean* goNext, Entry** entry = nullptr);

    // Insertion steps shared with the table: duplicate check, first free
    // entry, the bucket's count.
    Entry*  sFill(const void* key, xui16 keyLen, X* base, void* userPtr);
    Entry*  sLookup(const void* key, xui16 keyLen);
    xui16   sKeySize() const;
};

// The table picks a bucket by hashing the key and leaves the search to that bucket. An insertion
// goes through sInsert, which makes room first and then lets the bucket's sFill check for
// duplicates and take a slot. A removal goes through sFreeEntry, which keeps the counts of bucket
// and table in step.
template <class X>
class GenPId {
public:
    typedef GenPIdEntry<X>  Entry;
    typedef GenPIdBEntry<X> BEntry;

    xui32                  mGrowBucketNum;
    xui32                  mMaxBucketNum;
    // Sum of the capacities of the buckets, not a fixed limit: the growth of one bucket adds to
    // it. mHoldEntry is the number of used entries measured against it.
    xui32                  mMaxEntryNum;
    xui32                  mHoldEntry;
    // Bucket the walk of mNext is in; the position inside that bucket is the bucket's own
    // mCurrent.
    xui32                  mCurrent;
    xc8                    mLable[256];
    xui32                  mGrowBEntryNum;
    xui16                  mMaxKeySize;
    // Capacity each newly built bucket starts with. mRealMaxBEntryNum is the largest capacity
    // reached since the last bucket growth, and mMaxBEntryBIdx the bucket that reached it.
    xui32                  mMaxBEntryNum;
    // Distance from the start of an entry to its mBase, by which mReset gets from an element back
    // to its entry.
    xui32                  mBaseOffset;
    xui32                  mOldMaxEntryNum;
    xui32                  mMaxBEntryBIdx;
    xui32                  mRealMaxBEntryNum;
    Boolean                mBCanGrow;
    Boolean                mBECanGrow;
    Boolean                mIsValid;
    void*                  mUserArg;
    GenUserPtrNewFn        mUserPtrNewFn;
    GenKeyMethodFn         mMethodFn;
    GenUserGrowNotifyFn    mGrowNotifyFn;
    GenPIdGrowEachNotifyFn mGrowEachNotifyFn;
    BEntry**               mBEntry;

    // maxBNum: 0 means 128, rounded up to a prime (1 gives 2); maxBENum 0
    // means 4. A grow step of 0 forbids that growth, a negative one takes
    // the initial bucket count (or bucket capacity).
    GenPId(xui32 maxBNum, xui32 maxBENum, xui16 keySize, const char* lable = nullptr,
           xi32 growBNum = -1, xi32 growBENum = -1, GenUserPtrNewFn userPtrNewFn = nullptr,
           void* userArg = nullptr, GenKeyMethodFn methodFn = nullptr,
           GenUserGrowNotifyFn growNotifyFn = nullptr,
           GenPIdGrowEachNotifyFn growEachNotifyFn = nullptr);
    ~GenPId();
    // Buckets point back at this table and into its label, and the destructor deletes them, so a
    // member-wise copy would free them twice.
    GenPId(const GenPId&) = delete;
    GenPId& operator=(const GenPId&) = delete;

    // Keys longer than mMaxKeySize are cut to it; the forms without a key
    // length take mMaxKeySize bytes.
    X*      mSet(const void* key, xui16 keyLen, X* base, void* userPtr, Entry** entry = nullptr);
    X*      mSet(const void* key, X* base, void* userPtr, Entry** entry = nullptr);
    X*      mPreSet(const void* key, xui16 keyLen, void* userPtr, Entry** entry);
    X*      mPreSet(const void* key, void* userPtr, Entry** entry);
    Boolean mFind(const void* key, xui16 keyLen, X** base);
    Boolean mFind(const void* key, X** base);
    Boolean mFindEntry(const void* key, xui16 keyLen, Entry** entry);
    Boolean mFindEntry(const void* key, Entry** entry);
    Boolean mFindBEntry(const void* key, xui16 keyLen, BEntry** bEntry);
    Boolean mReset(const void* key, xui16 keyLen);
    Boolean mReset(const void* key);
    Boolean mReset(Entry* entry);
    Boolean mReset(X* base);
    // The two steps of a bucket growth; the caller keeps the old array and
    // count between them.
    Boolean mGrowBucket();
    Boolean mRearrangeBEntry(BEntry** oldBEntry, xui32 oldBucketNum);
    Boolean mRewind();
    Boolean mRewindKey(const void* key, xui16 keyLen);
    Boolean mNext(X** base, Entry** entry = nullptr);
    xui32   mGetHoldEntryNum() const { return mHoldEntry; }
    xui32   mGetMaxEntryPerBucket() const { return mMaxBucketNum ? mRealMaxBEntryNum : 0; }
    // Changes the step only. Whether buckets may be added at all stays with mBCanGrow, so a table
    // built with a step of 0 still refuses after this call.
    Boolean mChangeGrowBucketNum(xui32 growNum)
    {
        mGrowBucketNum = growNum;
        return uTrue;
    }
    Boolean mChangeGrowBEntryNum(xui32 growNum)
    {
        mGrowBEntryNum = growNum;
        return uTrue;
    }
    Boolean mClean();

private:
    X*       sInsert(const void* key, xui16 keyLen, X* base, void* userPtr, Entry** entry, bool pre);
    Boolean  sGrowBuckets();
    BEntry** sBuildBuckets(xui32 num);
    void     sFreeBuckets(BEntry** arr, xui32 num);
    void     sFreeEntry(Entry* e);
    Entry*   sFindKey(const void* key, xui16 keyLen, bool outOk, const char* nullText);
    // Insertion and look-up must cut a key the same way before hashing: with a key size of 16, a
    // 20-byte key is hashed and compared by its first 16 bytes. Two keys that differ only after
    // that are the same key.
    xui16    sEffLen(xui16 keyLen) const { return keyLen < mMaxKeySize ? keyLen : mMaxKeySize; }
    // Needs built buckets and a bucket count above 0. The result is valid until the next bucket
    // growth, which deletes the buckets.
    BEntry*  sBucketOf(const void* key, xui16 keyLen) const
    {
        return mBEntry[mMethodFn(key, keyLen, mMaxBucketNum)];
    }
};

using GenUIntPId       = GenPId<GenUInt>;
using GenUIntPIdBEntry = GenPIdBEntry<GenUInt>;
using GenUIntPIdEntry  = GenPIdEntry<GenUInt>;

// ---------------------------------------------------------------------------
// Bucket

template <class X>
GenPIdBEntry<X>::GenPIdBEntry(xui32 maxBENum, xui16 keySize, const xc8* lable,
                              GenUserPtrNewFn userPtrNewFn, void* userArg, GenPId<X>* table,
                              xui32 bIdx)
    : mGPId(table), mMaxBEntry(0), mHoldBEntry(0), mMyBIdx(bIdx), mCurrent(0), mLable(lable),
      mUserArg(userArg), mUserPtrNewFn(userPtrNewFn), mIsValid(uFalse), mEntry(nullptr)
{
    if (table == nullptr) {
        genErrSet("Invalid NULL GenPId for name2(GenPId,BEntry)::name2(GenPId,BEntry)");
        return;
    }
    // The capacity must fit the 16-bit mMaxBEntry; a larger one leaves mIsValid false, and
    // sBuildBuckets then gives up the whole array.
    xui32 cap = maxBENum ? maxBENum : 4;
    // Capacities are 16-bit.
    if (cap > 0xFFFF)
        return;
    mEntry = new (std::nothrow) Entry*[cap]();
    if (mEntry == nullptr) {
        genErrSet("new name2(GenPId,Entry) * [%d] Fail", cap);
        return;
    }
    mMaxBEntry = (xui16)cap;
    for (xui32 i = 0; i < cap; i++) {
        Entry* e = new (std::nothrow) Entry(keySize, this);
        // The entry constructor cannot report a failed key buffer other than by a null mKey, so
        // both are tested. The capacity is cut to the entries already made, which are the ones the
        // destructor then deletes.
        if (e == nullptr || e->mKey == nullptr) {
            delete e;
            genErrSet("new name2(GenPId,Entry)(%d) Fail", keySize);
            mMaxBEntry = (xui16)i;
            return;
        }
        mEntry[i] = e;
        if (mUserPtrNewFn)
            mUserPtrNewFn(e, mUserArg);
    }
    mIsValid = uTrue;
}

template <class X>
GenPIdBEntry<X>::~GenPIdBEntry()
{
    if (mEntry == nullptr)
        return;
    for (xui32 i = 0; i < mMaxBEntry; i++)
        delete mEntry[i];
    delete[] mEntry;
}

template <class X>
xui16 GenPIdBEntry<X>::sKeySize() const
{
    // Read from the table each time, so the bucket has no copy that could differ. Without a table
    // the size is 0.
    return mGPId ? mGPId->mMaxKeySize : 0;
}

template <class X>
Boolean GenPIdBEntry<X>::mGetEmptyEntry(Entry** entry)
{
    if (entry == nullptr) {
        genErrSet("Invalid NULL pointer");
        return uFalse;
    }
    if (mMaxBEntry == 0) {
        genErrSet("GenPIdBEntry::mMaxBEntry=(0)");
        return uFalse;
    }
    // Running out of slots returns false without an error text, unlike the null and zero-capacity
    // cases above.
    for (xui32 i = 0; i < mMaxBEntry; i++) {
        if (!mEntry[i]->mIsUsed) {
            *entry = mEntry[i];
            return uTrue;
        }
    }
    return uFalse;
}

// Looks at each slot even after a free one has turned up, because the same key may sit behind it.
// With slots {free, B, A}, stopping at slot 0 would store A a second time. Raises the bucket's
// count only; the table's count is raised by sInsert.
template <class X>
typename GenPIdBEntry<X>::Entry* GenPIdBEntry<X>::sFill(const void* key, xui16 keyLen, X* base,
                                                        void* userPtr)
{
    Entry* freeE = nullptr;
    for (xui32 i = 0; i < mMaxBEntry; i++) {
        Entry* e = mEntry[i];
        if (e->mIsUsed) {
            if (e->sMatch(key, keyLen)) {
                genErrSet("same key already registered");
                return nullptr;
            }
        } else if (freeE == nullptr) {
            freeE = e;
        }
    }
    if (freeE == nullptr) {
        genErrSet("NULL return from mGetEmptyEntry --> Fail");
        return nullptr;
    }
    if (base)
        freeE->mSet(key, keyLen, base, userPtr);
    else
        freeE->mPreSet(key, keyLen, userPtr);
    mHoldBEntry++;
    return freeE;
}

// Stores a copy of base under key. A growNum of 0 or less means the bucket must not grow, and a
// full one then fails in sFill. The key is cut to the table's key size, which is also the size of
// the entries' buffers.
template <class X>
X* GenPIdBEntry<X>::mSet(const void* key, xui16 keyLen, xi32 growNum, X* base, void* userPtr,
                         Entry** entry)
{
    if (key == nullptr || base == nullptr) {
        genErrSet("Invalid NULL Input for GenPIdBEntry::mSet()");
        return nullptr;
    }
    xui16 ks = sKeySize();
    if (keyLen > ks)
        keyLen = ks;
    if (mHoldBEntry >= mMaxBEntry && growNum > 0 && !mGrowBEntry(ks, growNum))
        return nullptr;
    Entry* e = sFill(key, keyLen, base, userPtr);
    if (e == nullptr)
        return nullptr;
    if (entry)
        *entry = e;
    return &e->mBase;
}

// As mSet, but the element is left for the caller to fill through the returned address.
template <class X>
X* GenPIdBEntry<X>::mPreSet(const void* key, xui16 keyLen, xi32 growNum, void* userPtr, Entry** entry)
{
    if (key == nullptr) {
        genErrSet("Invalid NULL Input for GenPIdBEntry::mPreSet()");
        return nullptr;
    }
    xui16 ks = sKeySize();
    if (keyLen > ks)
        keyLen = ks;
    if (mHoldBEntry >= mMaxBEntry && growNum > 0 && !mGrowBEntry(ks, growNum))
        return nullptr;
    Entry* e = sFill(key, keyLen, nullptr, userPtr);
    if (e == nullptr)
        return nullptr;
    if (entry)
        *entry = e;
    return &e->mBase;
}

// Adds growNum slots. The new array is complete before a member changes, so a failure leaves the
// bucket as it was. Existing entries are carried over as pointers, which is why their addresses
// survive.
template <class X>
Boolean GenPIdBEntry<X>::mGrowBEntry(xui16 keySize, xi32 growNum)
{
    // Added in 64 bits so that a large step cannot wrap past the limit test. A step above the
    // signed 32-bit range arrives negative from the table's cast and is refused as well.
    xi64 newCap = (xi64)mMaxBEntry + growNum;
    if (newCap > 0xFFFF || growNum < 0) {
        genErrSet("Exceed xui16 limit mMaxBEntry(%d)  growNum(%d) for bidx(%d)", mMaxBEntry, growNum,
                  mMyBIdx);
        return uFalse;
    }
    // New entries get buffers of the table's key size: keys are copied up
    // to it.
    if (keySize < sKeySize())
        keySize = sKeySize();
    Entry** arr = new (std::nothrow) Entry*[newCap];
    if (arr == nullptr) {
        genErrSet("new name2(GenPId,Entry) * [%d] Fail", (int)newCap);
        return uFalse;
    }
    for (xui32 i = mMaxBEntry; i < (xui32)newCap; i++) {
        Entry* e = new (std::nothrow) Entry(keySize, this);
        if (e == nullptr || e->mKey == nullptr) {
            delete e;
            // Only the new entries made so far are deleted. The slots below mMaxBEntry are not
            // filled in yet, and their entries still belong to the old array.
            for (xui32 j = mMaxBEntry; j < i; j++)
                delete arr[j];
            delete[] arr;
            genErrSet("new name2(GenPId,Entry)(%d) Fail", keySize);
            return uFalse;
        }
        arr[i] = e;
    }
    for (xui32 i = 0; i < mMaxBEntry; i++)
        arr[i] = mEntry[i];
    // The callback runs once each new entry exists, so a growth that fails has reported none.
    if (mUserPtrNewFn) {
        for (xui32 i = mMaxBEntry; i < (xui32)newCap; i++)
            mUserPtrNewFn(arr[i], mUserArg);
    }
    delete[] mEntry;
    mEntry = arr;
    mMaxBEntry = (xui16)newCap;
    if (mGPId) {
        if (mMaxBEntry > mGPId->mRealMaxBEntryNum) {
            mGPId->mRealMaxBEntryNum = mMaxBEntry;
            mGPId->mMaxBEntryBIdx = mMyBIdx;
        }
        // The table's total follows the bucket: 131 buckets of 4 hold 524, and one bucket growing
        // by 4 makes 528. The notification passes the old total, 524, and comes before the new
        // element is stored.
        mGPId->mOldMaxEntryNum = mGPId->mMaxEntryNum;
        mGPId->mMaxEntryNum += (xui32)growNum;
        if (mGPId->mGrowNotifyFn)
            mGPId->mGrowNotifyFn(mGPId, (xi32)mGPId->mOldMaxEntryNum);
    }
    return uTrue;
}

template <class X>
typename GenPIdBEntry<X>::Entry* GenPIdBEntry<X>::sLookup(const void* key, xui16 keyLen)
{
    xui32 freeNum = 0;
    // Searches the full capacity, since used slots may lie behind free ones. The free slots are
    // counted only for the error text of a miss.
    for (xui32 i = 0; i < mMaxBEntry; i++) {
        Entry* e = mEntry[i];
        if (e->sMatch(key, keyLen))
            return e;
        if (!e->mIsUsed)
            freeNum++;
    }
    // Every miss writes this text: built without a format pass.
    xui32 at = genErrPut(0, "GenPIdBEntry::mFindEntry() Fail (");
    at = genErrPutInt(at, (int)mMaxBEntry);
    at = genErrPut(at, "), test_isUsed = ");
    genErrEnd(genErrPutInt(at, (int)freeNum));
    return nullptr;
}

template <class X>
Boolean GenPIdBEntry<X>::mFindEntry(const void* key, xui16 keyLen, Entry** entry)
{
    if (entry == nullptr || key == nullptr) {
        genErrSet("Invalid NULL pointer");
        return uFalse;
    }
    if (keyLen > sKeySize())
        keyLen = sKeySize();
    Entry* e = sLookup(key, keyLen);
    if (e == nullptr)
        return uFalse;
    *entry = e;
    return uTrue;
}

template <class X>
Boolean GenPIdBEntry<X>::mFind(const void* key, xui16 keyLen, X** base)
{
    if (base == nullptr || key == nullptr) {
        genErrSet("Invalid NULL Input for BEntry::mFind()");
        return uFalse;
    }
    Entry* e = nullptr;
    if (!mFindEntry(key, keyLen, &e))
        return uFalse;
    *base = &e->mBase;
    return uTrue;
}

// Frees the slot and lowers the bucket's count. The table's mHoldEntry is not touched here; the
// table's own mReset lowers both.
template <class X>
Boolean GenPIdBEntry<X>::mReset(const void* key, xui16 keyLen)
{
    Entry* e = nullptr;
    if (!mFindEntry(key, keyLen, &e))
        return uFalse;
    e->mReset();
    mHoldBEntry--;
    return uTrue;
}

// Sets the bucket's cursor on the first used entry whose key starts with the given bytes, so that
// mNext returns this entry first. The stored key length is not compared: "ab" also stops at an
// entry holding "abc".
template <class X>
Boolean GenPIdBEntry<X>::mRewindKey(const void* key, xui16 keyLen)
{
    if (key == nullptr || keyLen == 0) {
        genErrSet("Invalid Null Input");
        return uFalse;
    }
    // A key longer than the buffers cannot be in them.
    if (keyLen > sKeySize())
        return uFalse;
    for (xui32 i = 0; i < mMaxBEntry; i++) {
        Entry* e = mEntry[i];
        if (e->mIsUsed && memcmp(e->mKey, key, keyLen) == 0) {
            mCurrent = i;
            return uTrue;
        }
    }
    return uFalse;
}

// Returns the next used entry and says through goNext whether the bucket is finished. With slots 0
// and 3 of 4 used, the first call gives slot 0, and the second gives slot 3 with goNext set. With
// 0 and 1 used, a third call is needed, which finds nothing and sets goNext.
template <class X>
Boolean GenPIdBEntry<X>::mNext(X** base, Boolean* goNext, Entry** entry)
{
    if (base == nullptr || goNext == nullptr) {
        genErrSet("Invalid Null Input for GenPIdBEntry::mNext()");
        return uFalse;
    }
    *goNext = uFalse;
    for (xui32 i = mCurrent; i < mMaxBEntry; i++) {
        Entry* e = mEntry[i];
        if (e->mIsUsed) {
            *base = &e->mBase;
            if (entry)
                *entry = e;
            mCurrent = i + 1;
            // Set together with the last slot, so the table moves on at once. A true goNext
            // therefore does not mean that nothing was found.
            if (i + 1 == mMaxBEntry)
                *goNext = uTrue;
            return uTrue;
        }
    }
    mCurrent = mMaxBEntry;
    *goNext = uTrue;
    return uFalse;
}

// ---------------------------------------------------------------------------
// Table

template <class X>
GenPId<X>::GenPId(xui32 maxBNum, xui32 maxBENum, xui16 keySize, const char* lable, xi32 growBNum,
                  xi32 growBENum, GenUserPtrNewFn userPtrNewFn, void* userArg,
                  GenKeyMethodFn methodFn, GenUserGrowNotifyFn growNotifyFn,
                  GenPIdGrowEachNotifyFn growEachNotifyFn)
    : mGrowBucketNum(0), mMaxBucketNum(0), mMaxEntryNum(0), mHoldEntry(0), mCurrent(0),
      mGrowBEntryNum(0), mMaxKeySize(keySize), mMaxBEntryNum(0), mBaseOffset(0),
      mOldMaxEntryNum(0), mMaxBEntryBIdx(0), mRealMaxBEntryNum(0), mBCanGrow(uFalse),
      mBECanGrow(uFalse), mIsValid(uFalse), mUserArg(userArg), mUserPtrNewFn(userPtrNewFn),
      mMethodFn(nullptr), mGrowNotifyFn(nullptr), mGrowEachNotifyFn(nullptr), mBEntry(nullptr)
{
    mLable[0] = 0;
    // Without a key size no buckets are built and mMethodFn stays null. Insertion and look-up test
    // mBEntry before they hash, so they fail instead of calling it.
    if (keySize == 0) {
        genErrSet("Invalid (%d) keySize", keySize);
        return;
    }
    xui32 bNum = maxBNum ? maxBNum : 128;
    bNum = bNum == 1 ? 2 : genUtilGetPrimNum(bNum);
    xui32 beNum = maxBENum ? maxBENum : 4;
    mMaxBEntryNum = beNum;
    mMaxEntryNum = mOldMaxEntryNum = beNum * bNum;
    mRealMaxBEntryNum = beNum;

    mBCanGrow = growBNum ? uTrue : uFalse;
    // A negative step becomes the rounded bucket count and then stays fixed, so later growths add
    // that number again rather than double the table.
    mGrowBucketNum = growBNum < 0 ? bNum : (xui32)growBNum;
    mBECanGrow = growBENum ? uTrue : uFalse;
    mGrowBEntryNum = growBENum < 0 ? beNum : (xui32)growBENum;

    // The choice depends on the table's key size and not on the length of a single key, so that
    // one function serves the whole table: a size of 16 takes lookup2, 17 takes MurmurHash.
    if (methodFn)
        mMethodFn = methodFn;
    else
        mMethodFn = keySize > 16 ? genKeyFnDefOver16Byte : genKeyFnDefBelow16Byte;
    if (lable) {
        strncpy(mLable, lable, sizeof(mLable) - 1);
        mLable[sizeof(mLable) - 1] = 0;
    }

    mBEntry = sBuildBuckets(bNum);
    if (mBEntry == nullptr)
        return;
    // Set only once the buckets exist. After a failed build the count is 0, so mRewind and mNext
    // run over no bucket and the destructor has nothing to free.
    mMaxBucketNum = bNum;
    // Bucket 0 and its slot 0 exist here, because at least 2 buckets of at least 1 entry were
    // built. The offset measured on this entry holds for the others, as they have the same type.
    Entry* first = mBEntry[0]->mEntry[0];
    mBaseOffset = (xui32)((const char*)&first->mBase - (const char*)first);
    mGrowNotifyFn = growNotifyFn;
    mGrowEachNotifyFn = growEachNotifyFn;
    mIsValid = uTrue;
}

template <class X>
GenPId<X>::~GenPId()
{
    sFreeBuckets(mBEntry, mMaxBucketNum);
    mBEntry = nullptr;
}

// Builds num buckets of the initial capacity, or returns null after freeing what it had made. It
// does not touch mBEntry, so a growth can build the new buckets while the old ones are still in
// use.
template <class X>
typename GenPId<X>::BEntry** GenPId<X>::sBuildBuckets(xui32 num)
{
    BEntry** arr = new (std::nothrow) BEntry*[num]();
    if (arr == nullptr) {
        genErrSet("new name2(GenPId,BEntry)*[%d] Fail", num);
        return nullptr;
    }
    for (xui32 i = 0; i < num; i++) {
        arr[i] = new (std::nothrow)
            BEntry(mMaxBEntryNum, mMaxKeySize, mLable, mUserPtrNewFn, mUserArg, this, i);
        if (arr[i] == nullptr || !arr[i]->mIsValid) {
            genErrSet("mBEntry[%d] = new name2(GenPId,BEntry)(%d,%d) Fail", i, mMaxBEntryNum, mMaxKeySize);
            // Counts the failed bucket in, since it may exist but be invalid; if it is null, the
            // delete does nothing.
            sFreeBuckets(arr, i + 1);
            return nullptr;
        }
    }
    return arr;
}

template <class X>
void GenPId<X>::sFreeBuckets(BEntry** arr, xui32 num)
{
    if (arr == nullptr)
        return;
    for (xui32 i = 0; i < num; i++)
        delete arr[i];
    delete[] arr;
}

// Replaces mBEntry by larger, empty buckets without freeing the old ones: a caller that has not
// saved the old array loses it. Nothing changes on failure. mHoldEntry still counts the old
// elements until mRearrangeBEntry starts over.
template <class X>
Boolean GenPId<X>::mGrowBucket()
{
    // Added in 64 bits to catch an overflow of the 32-bit count. 131 buckets with a step of 131
    // ask for 262, before the rounding to a prime.
    xui64 sum = (xui64)mMaxBucketNum + mGrowBucketNum;
    if (sum > 0xFFFFFFFFull) {
        genErrSet("new name2(GenPId,BEntry)*[%d] Fail", (int)sum);
        return uFalse;
    }
    xui32 newNum = sum < 2 ? 2 : genUtilGetPrimNum((xui32)sum);
    BEntry** arr = sBuildBuckets(newNum);
    if (arr == nullptr)
        return uFalse;
    mMaxBEntryBIdx = 0;
    // The new buckets start at the initial capacity again, so slots that single buckets had gained
    // no longer count in the maximum or the total.
    mRealMaxBEntryNum = mMaxBEntryNum;
    mOldMaxEntryNum = mMaxEntryNum;
    mMaxEntryNum = newNum * mMaxBEntryNum;
    mBEntry = arr;
    mMaxBucketNum = newNum;
    return uTrue;
}

// Moves the elements of the old buckets into the current ones, then deletes the old buckets. On
// failure it deletes the new ones and puts the old array back, so the caller must not use or free
// either array afterwards.
template <class X>
Boolean GenPId<X>::mRearrangeBEntry(BEntry** oldBEntry, xui32 oldBucketNum)
{
    // The mSet calls below count each element again; starting from the old count would make the
    // table look full and grow once more.
    mHoldEntry = 0;
    // The old entries are only read here; they are released once every
    // element has its new entry, so a failure can put them back.
    for (xui32 b = 0; b < oldBucketNum; b++) {
        BEntry* ob = oldBEntry[b];
        for (xui32 i = 0; i < ob->mMaxBEntry; i++) {
            Entry* oe = ob->mEntry[i];
            if (!oe->mIsUsed)
                continue;
            Entry* ne = nullptr;
            // This is a normal insertion and can itself grow: a full new bucket gains slots, or,
            // if that is forbidden, the buckets grow again. That inner growth moves only what has
            // already arrived in the new buckets; oldBEntry is not part of it, and this loop goes
            // on into whichever array is current.
            X* nb = mSet(oe->mKey, oe->mKeySize, &oe->mBase, oe->mUserPtr, &ne);
            if (nb == nullptr) {
                // Back to the table as it was; owners that followed the
                // moves are told the old addresses again.
                sFreeBuckets(mBEntry, mMaxBucketNum);
                mBEntry = oldBEntry;
                mMaxBucketNum = oldBucketNum;
                // Counts and maxima are worked out again from the old buckets, because building
                // and filling the new ones has overwritten them.
                mMaxEntryNum = 0;
                mHoldEntry = 0;
                mRealMaxBEntryNum = mMaxBEntryNum;
                mMaxBEntryBIdx = 0;
                for (xui32 k = 0; k < oldBucketNum; k++) {
                    BEntry* kb = oldBEntry[k];
                    mMaxEntryNum += kb->mMaxBEntry;
                    mHoldEntry += kb->mHoldBEntry;
                    if (kb->mMaxBEntry > mRealMaxBEntryNum) {
                        mRealMaxBEntryNum = kb->mMaxBEntry;
                        mMaxBEntryBIdx = k;
                    }
                    // Reports each used entry, including those that had not been moved when the
                    // failure came.
                    for (xui32 j = 0; mGrowEachNotifyFn && j < kb->mMaxBEntry; j++) {
                        if (kb->mEntry[j]->mIsUsed)
                            mGrowEachNotifyFn(this, &kb->mEntry[j]->mBase, kb->mEntry[j]);
                    }
                }
                mOldMaxEntryNum = mMaxEntryNum;
                return uFalse;
            }
            // mSet has no parameter for the id, so it is carried over by hand, before the owner
            // hears of the move.
            ne->mUserId = oe->mUserId;
            if (mGrowEachNotifyFn)
                mGrowEachNotifyFn(this, nb, ne);
        }
    }
    sFreeBuckets(oldBEntry, oldBucketNum);
    if (mGrowNotifyFn)
        mGrowNotifyFn(this, (xi32)mOldMaxEntryNum);
    return uTrue;
}

// The old array and count must be read before mGrowBucket overwrites them.
template <class X>
Boolean GenPId<X>::sGrowBuckets()
{
    BEntry** oldArr = mBEntry;
    xui32 oldNum = mMaxBucketNum;
    if (!mGrowBucket())
        return uFalse;
    return mRearrangeBEntry(oldArr, oldNum);
}

// Common path of the mSet and mPreSet forms; pre means that no element is given and mBase is left
// alone. Room is made before sFill looks for a duplicate, so an insertion that fails on a known
// key may already have grown the table and moved its elements.
template <class X>
X* GenPId<X>::sInsert(const void* key, xui16 keyLen, X* base, void* userPtr, Entry** entry, bool pre)
{
    if (key == nullptr || (!pre && base == nullptr)) {
        genErrSet("Invalid NULL Input for GenPId::mSet()");
        return nullptr;
    }
    if (mBEntry == nullptr) {
        genErrSet("Invalid NULL from mFindBEntry()");
        return nullptr;
    }
    xui16 len = sEffLen(keyLen);
    // The buckets grow here only when every slot of the table is used. With bucket entries allowed
    // to grow this is rare, since each full bucket that gets another key adds slots to the total.
    if (mHoldEntry >= mMaxEntryNum) {
        if (!mBCanGrow) {
            genErrSet("should grow (%d)(%d) but mBCanGrow(%d)", mHoldEntry, mMaxEntryNum, mBCanGrow);
            return nullptr;
        }
        if (!sGrowBuckets())
            return nullptr;
    }
    BEntry* b = sBucketOf(key, len);
    if (b == nullptr) {
        genErrSet("Invalid NULL from mFindBEntry()");
        return nullptr;
    }
    if (b->mHoldBEntry >= b->mMaxBEntry) {
        // Adding slots to one bucket is preferred, as it leaves every element in place. Growing
        // the number of buckets is the way out when that is forbidden.
        if (mBECanGrow) {
            if (!b->mGrowBEntry(mMaxKeySize, (xi32)mGrowBEntryNum))
                return nullptr;
        } else if (mBCanGrow) {
            if (!sGrowBuckets())
                return nullptr;
            // The growth has deleted the bucket b pointed to, and the new bucket count gives the
            // key another index, so b must be looked up again.
            b = sBucketOf(key, len);
            // The keys can still meet in one bucket after the growth. The insertion then fails
            // instead of growing over and over.
            if (b->mHoldBEntry >= b->mMaxBEntry) {
                genErrSet("Cannot Grow after grow for BEntry(%d)/(%d) mBECanGrow(%d)", b->mHoldBEntry,
                          b->mMaxBEntry, mBECanGrow);
                return nullptr;
            }
        } else {
            genErrSet("should grow Bucket(%d)/(%d) BEntry(%d)(%d) but mBCanGrow(%d) mBECanGrow(%d)",
                      mHoldEntry, mMaxEntryNum, b->mHoldBEntry, b->mMaxBEntry, mBCanGrow, mBECanGrow);
            return nullptr;
        }
    }
    if (b->mMaxBEntry == 0) {
        genErrSet("NULL return from mGetEmptyEntry --> Fail");
        return nullptr;
    }
    Entry* e = b->sFill(key, len, pre ? nullptr : base, userPtr);
    if (e == nullptr)
        return nullptr;
    // Counted only after sFill has succeeded, so a refused duplicate leaves both counts alone.
    mHoldEntry++;
    if (entry)
        *entry = e;
    return &e->mBase;
}

template <class X>
X* GenPId<X>::mSet(const void* key, xui16 keyLen, X* base, void* userPtr, Entry** entry)
{
    return sInsert(key, keyLen, base, userPtr, entry, false);
}

template <class X>
X* GenPId<X>::mSet(const void* key, X* base, void* userPtr, Entry** entry)
{
    return sInsert(key, mMaxKeySize, base, userPtr, entry, false);
}

template <class X>
X* GenPId<X>::mPreSet(const void* key, xui16 keyLen, void* userPtr, Entry** entry)
{
    return sInsert(key, keyLen, nullptr, userPtr, entry, true);
}

template <class X>
X* GenPId<X>::mPreSet(const void* key, void* userPtr, Entry** entry)
{
    return sInsert(key, mMaxKeySize, nullptr, userPtr, entry, true);
}

// The used entry of key, cut to the key size, or null; a missing key or
// out-parameter, or buckets not built yet, set nullText.
template <class X>
inline GenPIdEntry<X>* GenPId<X>::sFindKey(const void* key, xui16 keyLen, bool outOk, const char* nullText)
{
    if (!outOk || key == nullptr || mBEntry == nullptr) {
        genErrSet("%s", nullText);
        return nullptr;
    }
    // The same cut as in sInsert, otherwise an over-long key would be looked for in another bucket
    // than the one it was stored in.
    xui16 len = sEffLen(keyLen);
    return sBucketOf(key, len)->sLookup(key, len);
}

template <class X>
Boolean GenPId<X>::mFindEntry(const void* key, xui16 keyLen, Entry** entry)
{
    Entry* e = sFindKey(key, keyLen, entry != nullptr, "Invalid NULL pointer");
    if (e == nullptr)
        return uFalse;
    *entry = e;
    return uTrue;
}

template <class X>
Boolean GenPId<X>::mFindEntry(const void* key, Entry** entry)
{
    return mFindEntry(key, mMaxKeySize, entry);
}

template <class X>
Boolean GenPId<X>::mFind(const void* key, xui16 keyLen, X** base)
{
    Entry* e = sFindKey(key, keyLen, base != nullptr, "Invalid NULL Input for BEntry::mFind()");
    if (e == nullptr)
        return uFalse;
    *base = &e->mBase;
    return uTrue;
}

template <class X>
Boolean GenPId<X>::mFind(const void* key, X** base)
{
    return mFind(key, mMaxKeySize, base);
}

// Gives the bucket that belongs to the key whether or not the key is stored. A failure sets no
// error text.
template <class X>
Boolean GenPId<X>::mFindBEntry(const void* key, xui16 keyLen, BEntry** bEntry)
{
    if (bEntry == nullptr || key == nullptr || mBEntry == nullptr)
        return uFalse;
    *bEntry = sBucketOf(key, keyLen);
    return uTrue;
}

// Needs a used entry of this table. Both counts go down together, since sInsert compares each of
// them with its capacity.
template <class X>
void GenPId<X>::sFreeEntry(Entry* e)
{
    e->mReset();
    e->mMyBEntry->mHoldBEntry--;
    mHoldEntry--;
}

template <class X>
Boolean GenPId<X>::mReset(const void* key, xui16 keyLen)
{
    Entry* e = sFindKey(key, keyLen, true, "Invalid NULL for GenPId::mReset");
    if (e == nullptr)
        return uFalse;
    sFreeEntry(e);
    return uTrue;
}

template <class X>
Boolean GenPId<X>::mReset(const void* key)
{
    return mReset(key, mMaxKeySize);
}

template <class X>
Boolean GenPId<X>::mReset(Entry* entry)
{
    if (entry == nullptr) {
        genErrSet("Invalid NULL for GenPId::mReset");
        return uFalse;
    }
    // Freeing an entry twice would lower the counts twice, and a count of 0 would wrap to its
    // largest value.
    if (!entry->mIsUsed) {
        genErrSet("Not used entry for GenPId::mReset");
        return uFalse;
    }
    sFreeEntry(entry);
    return uTrue;
}

// base must be the address of an element inside this table, not of a copy, because the entry is
// found by stepping back mBaseOffset bytes. With an offset of 24, the entry starts at base - 24.
// Addresses from before a bucket growth no longer qualify.
template <class X>
Boolean GenPId<X>::mReset(X* base)
{
    if (base == nullptr) {
        genErrSet("Invalid NULL for GenPId::mReset");
        return uFalse;
    }
    return mReset((Entry*)((char*)base - mBaseOffset));
}

// The bucket cursors must go back as well: one left at its end by an earlier walk would make mNext
// pass over that bucket.
template <class X>
Boolean GenPId<X>::mRewind()
{
    mCurrent = 0;
    for (xui32 b = 0; b < mMaxBucketNum; b++)
        mBEntry[b]->mRewind();
    return uTrue;
}

template <class X>
Boolean GenPId<X>::mRewindKey(const void* key, xui16 keyLen)
{
    if (key == nullptr || keyLen == 0 || mBEntry == nullptr) {
        genErrSet("bentry->mRewindKey() Fail");
        return uFalse;
    }
    // Hashed with the given length, not cut to the key size.
    xui32 b = mMethodFn(key, keyLen, mMaxBucketNum);
    if (!mBEntry[b]->mRewindKey(key, keyLen)) {
        genErrSet("bentry->mRewindKey() Fail");
        return uFalse;
    }
    // Set only on a hit, so a failed search leaves the walk where it was. The cursors of the other
    // buckets are not moved; mRewind is what resets them.
    mCurrent = b;
    return uTrue;
}

// Walks the buckets in index order and passes over empty ones, which report goNext without a find.
// At the end it returns false without an error text and goes on doing so until a rewind.
template <class X>
Boolean GenPId<X>::mNext(X** base, Entry** entry)
{
    if (base == nullptr) {
        genErrSet("Invalid NULL Input for GenPId::mNext()");
        return uFalse;
    }
    while (mCurrent < mMaxBucketNum) {
        Boolean goNext = uFalse;
        Boolean found = mBEntry[mCurrent]->mNext(base, &goNext, entry);
        // Moves on before returning, because a bucket can hand out its last entry and be finished
        // in the same call.
        if (goNext)
            mCurrent++;
        if (found)
            return uTrue;
    }
    return uFalse;
}

// Frees the used entries but keeps the buckets and the capacity they have grown to. Freeing during
// the walk does not disturb it, as an entry stays in its slot and the cursor is already past it.
// The cursors end up behind the last bucket, so a new walk needs mRewind.
template <class X>
Boolean GenPId<X>::mClean()
{
    mRewind();
    X* base;
    Entry* e;
    while (mNext(&base, &e))
        sFreeEntry(e);
    return uTrue;
}
