// Shared-memory hash tables under byte-string keys, one part per virtual
// cluster: the keyed companion of the per-cluster id tables, with the same
// table head, start-up, attach, locking and change reports.
//
// A part is its head, the bucket offset array, the buckets, the entry
// offset array and the entries, each followed by its key buffer. Chains are
// entry indexes; a chain's order is not part of the contract (a rebuild on
// the mate relinks in entry order).
//
// Instances are aliases:
//   using FooShmHash          = GenShmHashTbl<Foo>;
//   using FooShmHash_2_       = GenShmHash_2_<Foo>;
//   using FooShmHash_2_Entry  = GenShmHash_2_Entry<Foo>;
// A second template argument picks an instance policy (GenShmUId.h); no
// policy changes what a hash part does today.
#pragma once

#include <atomic>

#include "BASE/Gen/GenKeyFn.h"
#include "BASE/Gen/GenShmUId.h"
#include "BASE/Gen/GenUtil.h"

static_assert(offsetof(GenShmHash2Head, mClustId) == 120);
static_assert(offsetof(GenShmHash2Head, mMaxEleNum) == 124);
static_assert(offsetof(GenShmHash2Head, mKeyLen) == 128);
static_assert(offsetof(GenShmHash2Head, mMaxBucketNum) == 144);
static_assert(offsetof(GenShmHash2Head, mMaxEntPerBucket) == 148);
static_assert(offsetof(GenShmHash2Head, mHoldNum) == 152);
static_assert(offsetof(GenShmHash2Head, mObjSize) == 168);
static_assert(offsetof(GenShmHash2Head, mEntrySize) == 172);

// Head of a chain; an 8-byte slot.
struct GenShmHashBucket {
    xui32 mNextID; // first entry; all ones: empty
    xui32 mPad;
};
static_assert(sizeof(GenShmHashBucket) == 8, "GenShmHashBucket is a shared format");

constexpr xui32 GEN_SHM_HASH_END = 0xFFFFFFFF;

// The key function a table settles on when its creator leaves it open.
GenKeyMethodChoice genShmHashSettleMethod(GenKeyMethodChoice method, xui32 keyLen, xui32 numBucket);
// Bucket of a key by a method number as stored in a head; numBucket > 0.
xui32 genShmHashBucketOf(xui32 method, const void* key, xui32 keySize, xui32 numBucket);

template <class X>
struct GenShmHash_2_Entry {
    Boolean    mIsUsed;
    xi32       mNextID;    // next entry of the chain; -1: end
    xptrdiff_t mKeyOffset; // from the entry to its key buffer
    xui32      mKeySize;   // 0 when free
    X          mObj;       // at X's own alignment
    xi32       mID;        // own index, set at layout
    xui32      mUserIdx;   // kept for the user; never written by the tables

    // The key buffer always follows the entry: its place is never read
    // back from the segment.
    static constexpr xsize_t sKeyOffset() { return (sizeof(GenShmHash_2_Entry) + 7) & ~static_cast<xsize_t>(7); }
    xc8*  mGetKeyPtr() { return reinterpret_cast<xc8*>(this) + sKeyOffset(); }
    // The caller keeps keySize within the table's key length. The used
    // mark comes last: a writer that dies half way leaves a free entry,
    // never a used one with part of a key or another key's record.
    void mInit(const void* key, xui32 keySize, xi32 next)
    {
        if (keySize > 0)
            memcpy(mGetKeyPtr(), key, keySize);
        mKeySize = keySize;
        mNextID = next;
        std::atomic_ref<Boolean>(mIsUsed).store(uTrue, std::memory_order_release);
    }
    void mInit(const void* key, xui32 keySize, const X* base, xi32 next)
    {
        memcpy(&mObj, base, sizeof(X));
        mInit(key, keySize, next);
    }
    // Unlink first; the mark goes before the key.
    void mClean()
    {
        std::atomic_ref<Boolean>(mIsUsed).store(uFalse, std::memory_order_release);
        mNextID = -1;
        mKeySize = 0;
    }
    xui32 mPrint(xc8* buff, xui32 buffLen, xui32 indent)
    {
        typedef GenShmHashName<X> N;
        if (buff == nullptr) {
            genErrSet("<name2(%s,_2_)Entry::mPrint> buff is NULL", N::sTbl);
            return 0;
        }
        GenShmPrt p(buff, buffLen);
        xui32     in = indent + 1;
        xc8       title[128];
        snprintf(title, sizeof(title), "name2(%s,_2_)Entry", N::sTbl);
        if (!genShmPrtTitle(p, buffLen, indent, title, (unsigned long)sizeof(*this)))
            return 0;
        if (!p.mLine(in, 19, "mIsUsed", "mIsUsed = %s\n", genShmBool2Str(mIsUsed)) ||
            !p.mLine(in, 56, "mKeyOffset", "mKeyOffset = 0x%lX(%lu)\n", (unsigned long)mKeyOffset,
                     (unsigned long)mKeyOffset) ||
            !p.mLine(in, 36, "mKeySize", "mKeySize = 0x%X(%d)\n", mKeySize, (int)mKeySize))
            return 0;
        if (sizeof(X) >= GEN_SHM_ARRAY_DUMP_MAX) {
            if (!p.mLine(in, genShmBigReserve<N>(), "mObj", " Size(%d) is too big(>= 2048)\n", (int)sizeof(X)))
                return 0;
        } else if (!p.mLine(in, N::sObjReserve, "mObj", "(%s)mObj Hex Dump Size = %4d\n", N::sObj, (int)sizeof(X)) ||
                   !p.mHex(&mObj, sizeof(X), "mObj"))
            return 0;
        if (!p.mLine(in, 35, "mNextID", "mNextID = 0x%X(%d)\n", (unsigned)mNextID, (int)mNextID) ||
            !p.mLine(in, 31, "mID", "mID = 0x%X(%d)\n", (unsigned)mID, (int)mID) ||
            !p.mLine(in, 36, "mUserIdx", "mUserIdx = 0x%X(%d)\n", mUserIdx, (int)mUserIdx))
            return 0;
        return p.mLen;
    }
};

// What an edit under the part's lock does with the key's entry.
enum GenShmHashEdit {
    genShmHashEdit_Keep,   // nothing more (a present entry may have been changed in place)
    genShmHashEdit_Insert, // absent key: insert the value the edit filled
    genShmHashEdit_Delete, // present key: delete the entry
};

template <class X, class Policy = GenShmDefPolicy>
class GenShmHash_2_ {
public:
    static_assert(std::is_trivially_copyable<X>::value && std::is_standard_layout<X>::value,
                  "a shared row holds plain data only");
    typedef GenShmHash_2_Entry<X> Entry;
    static_assert(offsetof(Entry, mIsUsed) == 0 && offsetof(Entry, mNextID) == 4 &&
                      offsetof(Entry, mKeyOffset) == 8 && offsetof(Entry, mKeySize) == 16 &&
                      offsetof(Entry, mObj) == (20 + alignof(X) - 1) / alignof(X) * alignof(X),
                  "hash entries are a shared format");

    GenShmHash2Head*   mHead;
    xc8*               mShmStart;
    key_t              mSemKey;
    Boolean            mIsValid;
    void*              mUserArg;
    GenShmChgInfo      mShmChgInfo;
    GenShmChgdNotifyFn mShmChgNtfyFn;
    void*              mSyncUserPtr;
    xi32               mIterEntry; // -1: walk over
    Boolean            mIsOnKey;
    xui32              mPosOfBucket;
    xui32              mPosOfEntry;

    GenShmHash_2_(void* shmAddr, key_t semKey)
        : mHead(static_cast<GenShmHash2Head*>(shmAddr)), mShmStart(static_cast<xc8*>(shmAddr)),
          mSemKey(semKey), mIsValid(uTrue), mUserArg(nullptr), mShmChgInfo(), mShmChgNtfyFn(nullptr),
          mSyncUserPtr(nullptr), mIterEntry(-1), mIsOnKey(uFalse), mPosOfBucket(0), mPosOfEntry(0),
          mBuckets(reinterpret_cast<GenShmHashBucket*>(shmAddr)), mEntries(static_cast<xc8*>(shmAddr))
    {
    }
    // Only the process that laid the part out gives its lock back.
    ~GenShmHash_2_()
    {
        if (mOwner)
            genShmPartReleaseLock(mHead);
    }
    GenShmHash_2_(const GenShmHash_2_&) = delete;
    GenShmHash_2_& operator=(const GenShmHash_2_&) = delete;

    static constexpr xsize_t sStride(xui32 keyLen)
    {
        return Entry::sKeyOffset() + ((xsize_t)keyLen + 7) / 8 * 8;
    }
    // Size with the bucket count already prime; all ones when it cannot be
    // laid out (more than 2^32 - 1 entries).
    static xsize_t sSize(xui32 keyLen, xui32 numBucket, xui32 maxEperB)
    {
        xui64 e = (xui64)numBucket * maxEperB;
        if (e > 0xFFFFFFFFull)
            return (xsize_t)-1;
        return GenShmMat::mChkAlign(sizeof(GenShmHash2Head)) + GenShmMat::mChkAlign((xsize_t)numBucket * 8) +
               (xsize_t)numBucket * sizeof(GenShmHashBucket) + GenShmMat::mChkAlign(e * 8) + e * sStride(keyLen);
    }
    static xsize_t mGetRequiredSize(xui32 keyLen, xui32 numBucket, xui32 maxEperB)
    {
        return sSize(keyLen, genUtilGetPrimNum(numBucket), maxEperB);
    }

    Boolean mInit(xsize_t shmSize, void* userArg, xsize_t* usedSize, xui32 keyLen, GenKeyMethodChoice method,
                  xui32 numBucket, xui32 maxEperB, GenShmChgdNotifyFn shmChgNtfyFn, xi32 tblId, xui32 vClusterId,
                  void* syncUserPtr, Boolean useNtfyFn)
    {
        (void)useNtfyFn;
        if (!mInitBase(shmSize, usedSize, keyLen, method, numBucket, maxEperB))
            return uFalse;
        mHead->mTblId = (xui32)tblId;
        mHead->mClustId = vClusterId;
        mUserArg = nullptr;
        mChgNtfyUser(shmChgNtfyFn, syncUserPtr, userArg);
        return uTrue;
    }
    Boolean mInitBase(xsize_t shmSize, xsize_t* usedSize, xui32 keyLen, GenKeyMethodChoice method, xui32 numBucket,
                      xui32 maxEperB)
    {
        xui32   b = genUtilGetPrimNum(numBucket);
        xsize_t req = sSize(keyLen, b, maxEperB);
        if (req == (xsize_t)-1 || req != shmSize) {
            genErrSet("The inputed size is different from the calculated size(%lu != %lu)keyLen(%d) numBucket(%d) "
                      "maxEperB(%d)",
                      (unsigned long)shmSize, (unsigned long)req, (int)keyLen, (int)numBucket, (int)maxEperB);
            return uFalse;
        }
        mIsValid = uFalse;
        memset(mShmStart, 0, req);
        if (!genShmLockSetup(&mHead->mMutex, &mHead->mSem, mSemKey, "mMutex.mInit() Fail. err(%s)"))
            return uFalse;
        mOwner = uTrue;
        GenShmMat* mat = &mHead->mShmMat;
        if (!mat->mInit(mShmStart, req))
            return uFalse;
        xui32 e = b * maxEperB;
        mHead->mKeyLen = keyLen;
        mHead->mMaxBucketNum = b;
        mHead->mMethodChoice = genShmHashSettleMethod(method, keyLen, b);
        mHead->mMaxEntPerBucket = maxEperB;
        mHead->mMaxEleNum = e;
        if (mat->mNextPtr(mShmStart, sizeof(GenShmHash2Head)) == nullptr)
            return uFalse;
        xptrdiff_t* barr = static_cast<xptrdiff_t*>(mat->mNextPtr(mShmStart, (xsize_t)b * 8));
        if (barr == nullptr)
            return uFalse;
        mHead->mBucketOffset = reinterpret_cast<xc8*>(barr) - mShmStart;
        for (xui32 i = 0; i < b; i++) {
            GenShmHashBucket* bk = static_cast<GenShmHashBucket*>(mat->mNextPtr(mShmStart, sizeof(GenShmHashBucket)));
            if (bk == nullptr)
                return uFalse;
            bk->mNextID = GEN_SHM_HASH_END;
            barr[i] = reinterpret_cast<xc8*>(bk) - mShmStart;
        }
        xptrdiff_t* earr = static_cast<xptrdiff_t*>(mat->mNextPtr(mShmStart, (xsize_t)e * 8));
        if (earr == nullptr)
            return uFalse;
        mHead->mEntryOffset = reinterpret_cast<xc8*>(earr) - mShmStart;
        for (xui32 i = 0; i < e; i++) {
            Entry* en = static_cast<Entry*>(mat->mNextPtr(mShmStart, sizeof(Entry)));
            xc8*   key = static_cast<xc8*>(mat->mNextPtr(mShmStart, keyLen));
            if (en == nullptr || key == nullptr)
                return uFalse;
            earr[i] = reinterpret_cast<xc8*>(en) - mShmStart;
            en->mID = (xi32)i;
            en->mKeyOffset = key - reinterpret_cast<xc8*>(en);
            en->mNextID = -1;
        }
        mHead->mLastUsedKey = -1;
        mHead->mEntrySize = (xui32)sStride(keyLen);
        mHead->mObjSize = sizeof(X);
        mHead->mNeedRebuild = uFalse;
        sCache(req);
        if (usedSize)
            *usedSize = req;
        mIsValid = uTrue;
        return uTrue;
    }

    Boolean mChgNtfyUser(GenShmChgdNotifyFn shmChgNtfyFn, void* syncUserPtr, void* userArg)
    {
        return genShmPartChgNtfyUser(*this, shmChgNtfyFn, syncUserPtr, userArg);
    }

    // *pExist (when given) tells a key already present from every other
    // failure, without reading the error text.
    X* mInsert(const void* key, xui32 keySize, X* base, xui32* userIdx = nullptr, xui32* rIdx = nullptr,
               Boolean* pExist = nullptr)
    {
        if (pExist)
            *pExist = uFalse;
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmHash::mInsert()");
            return nullptr;
        }
        return sInsert(key, keySize, base, nullptr, userIdx, rIdx, pExist);
    }
    // Reported before the caller fills the row.
    X* mPreInsert(const void* key, xui32 keySize, X** base, xui32* userIdx = nullptr, xui32* rIdx = nullptr)
    {
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmHash::mPreInsert()");
            return nullptr;
        }
        return sInsert(key, keySize, nullptr, base, userIdx, rIdx, nullptr);
    }
    Boolean mUpdate(const void* key, xui32 keySize, X* base, xui32* userIdx = nullptr, xui32* rIdx = nullptr)
    {
        if (base == nullptr) {
            genErrSet("Invalid NULL Input for GenShmHash::mUpdate()");
            return uFalse;
        }
        if (!sKeyOk(key, keySize))
            return uFalse;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return uFalse;
        xi32 idx = sFind(key, keySize, nullptr);
        if (idx < 0) {
            genErrSetNoDataForKey(key, keySize);
            sUnlock();
            return uFalse;
        }
        Entry* e = sEntry((xui32)idx);
        if (userIdx)
            *userIdx = e->mUserIdx;
        memcpy(&e->mObj, base, sizeof(X));
        if (rIdx)
            *rIdx = (xui32)idx;
        return sDone(uTrue, genShmOp_Update, (xui32)idx);
    }
    Boolean mDelete(const void* key, xui32 keySize, xui32* rIdx = nullptr)
    {
        if (!sKeyOk(key, keySize))
            return uFalse;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return uFalse;
        xi32 prev = -1;
        xi32 idx = sFind(key, keySize, &prev);
        if (idx < 0) {
            sUnlock();
            genErrSet("<GenShmHash::mDelete>key(%s) keysz(%d) is NOT found.", genUtilGetHexDump(key, keySize, uTrue),
                      (int)keySize);
            return uFalse;
        }
        sDeleteLocked(key, keySize, idx, prev);
        if (rIdx)
            *rIdx = (xui32)idx;
        return sDone(uTrue, genShmOp_Reset, (xui32)idx);
    }
    // One step under the part's lock: edit(cur, fresh) sees the key's value
    // (null when absent) and a zeroed value to fill for an insert, and says
    // what to do with the entry. Read-modify-write of a value shared by
    // several writers goes here; look-ups stay lock-free. uFalse: no lock,
    // a bad key, or the insert failed (text in errorData).
    template <class EditFn> Boolean mEdit(const void* key, xui32 keySize, EditFn&& edit)
    {
        if (!sKeyOk(key, keySize))
            return uFalse;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return uFalse;
        xi32 prev = -1;
        xi32 idx = sFind(key, keySize, &prev);
        X    fresh{};
        X*   cur = idx >= 0 ? &sEntry((xui32)idx)->mObj : nullptr;
        GenShmHashEdit what = edit(cur, &fresh);
        if (cur == nullptr && what == genShmHashEdit_Insert) {
            xui32 at = 0;
            if (!sInsertLocked(key, keySize, &fresh, &at)) {
                sUnlock();
                return uFalse;
            }
            return sDone(uTrue, genShmOp_Set, at);
        }
        if (cur != nullptr && what == genShmHashEdit_Delete) {
            sDeleteLocked(key, keySize, idx, prev);
            return sDone(uTrue, genShmOp_Reset, (xui32)idx);
        }
        if (cur != nullptr)
            return sDone(uTrue, genShmOp_Update, (xui32)idx);
        return sUnlock();
    }
    // No lock. A missing key leaves a text only with errNotify.
    Boolean mLookup(const void* key, xui32 keySize, X** base, xui32* userIdx = nullptr, xui32* rIdx = nullptr,
                    Boolean errNotify = uTrue)
    {
        xi32   idx;
        Entry* e;
        if (keySize == 4 && mHash4 && key != nullptr) {
            e = sFind4(key, &idx);
        } else {
            if (!sKeyOk(key, keySize))
                return uFalse;
            idx = sFind(key, keySize, nullptr);
            e = idx >= 0 ? sEntry((xui32)idx) : nullptr;
        }
        if (e == nullptr) {
            if (errNotify)
                genErrSetNoDataForKey(key, keySize);
            return uFalse;
        }
        if (base)
            *base = &e->mObj;
        if (userIdx)
            *userIdx = e->mUserIdx;
        if (rIdx)
            *rIdx = (xui32)idx;
        return uTrue;
    }

    // With a key: that key's chain (every entry of it, whatever its key);
    // with null: all chains in bucket order.
    void mRewind(const void* key, xui32 keyLen)
    {
        mIterEntry = -1;
        mPosOfEntry = 0;
        mIterSteps = 0;
        if (key != nullptr) {
            mIsOnKey = uTrue;
            if (!sKeyOk(key, keyLen) || mBkt == 0)
                return;
            mPosOfBucket = sBucketIdx(key, keyLen);
            mIterEntry = (xi32)sBucketPtr(mPosOfBucket)->mNextID;
            return;
        }
        mIsOnKey = uFalse;
        mPosOfBucket = 0;
        sNextBucket(0);
    }
    Boolean mNext(void** ppKey, xui32* pKeySize, X** ppBase, xui32* userIdx = nullptr, xui32* rIdx = nullptr)
    {
        if (mIterEntry == -1 || mIterSteps >= mNum) {
            if (ppBase)
                *ppBase = nullptr;
            return uFalse;
        }
        if ((xui32)mIterEntry >= mNum) {
            genErrSet("invalid resource index(%u) > max(%u)", (unsigned)mIterEntry, mNum);
            return uFalse;
        }
        Entry* e = sEntry((xui32)mIterEntry);
        if (!e->mIsUsed || e->mKeySize > mKeyLen) {
            genErrSet("mNext : entID(%u) is not used", (unsigned)mIterEntry);
            return uFalse;
        }
        if (ppKey)
            *ppKey = e->mGetKeyPtr();
        if (pKeySize)
            *pKeySize = e->mKeySize;
        if (ppBase)
            *ppBase = &e->mObj;
        if (userIdx)
            *userIdx = e->mUserIdx;
        if (rIdx)
            *rIdx = (xui32)mIterEntry;
        mIterSteps++;
        // Tested from a register: a wide reload of the field just stored
        // would stall the walk at every step.
        xi32 next = e->mNextID;
        mIterEntry = next;
        if (next == -1 && !mIsOnKey)
            sNextBucket(mPosOfBucket + 1);
        return uTrue;
    }
    // Every entry by index, used or not.
    Boolean mNext(Entry** ent)
    {
        if (mPosOfEntry >= mNum) {
            *ent = nullptr;
            return uFalse;
        }
        *ent = sEntry(mPosOfEntry++);
        return uTrue;
    }
    X* mGetGenBasePtrByIdx(xui32 idx)
    {
        if (idx >= mNum || !sEntry(idx)->mIsUsed)
            return nullptr;
        return &sEntry(idx)->mObj;
    }
    Boolean mGetKeyByIdx(xui32 idx, void** key, xui32* keySize)
    {
        if (idx >= mNum)
            return uFalse;
        Entry* e = sEntry(idx);
        if (!e->mIsUsed || e->mKeySize > mKeyLen)
            return uFalse;
        *key = e->mGetKeyPtr();
        *keySize = e->mKeySize;
        return uTrue;
    }
    Entry* mGetEntry(xui32 rIdx)
    {
        if (rIdx >= mNum) {
            genErrSet("invalid resource index(%u) > max(%u)", rIdx, mNum);
            return nullptr;
        }
        return sEntry(rIdx);
    }
    GenShmHashBucket* mGetBucket(xui32 bId)
    {
        if (bId >= mBkt) {
            genErrSet("invalid bucket index(%u) > max(%u)", bId, mBkt);
            return nullptr;
        }
        return sBucketPtr(bId);
    }
    // No lock; moves mLastUsedKey but marks nothing.
    Boolean mGetIdleEntry(Entry** ent)
    {
        xui32 idx;
        if (!sIdle(&idx))
            return uFalse;
        *ent = sEntry(idx);
        return uTrue;
    }
    xui32 mGetHoldEleNum() { return mHead->mHoldNum; }
    xui32 mGetMaxEleNum() { return mNum; }

    void mClean()
    {
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return;
        for (xui32 b = 0; b < mBkt; b++)
            sBucketPtr(b)->mNextID = GEN_SHM_HASH_END;
        for (xui32 i = 0; i < mNum; i++)
            sEntry(i)->mClean();
        mHead->mHoldNum = 0;
        sDone(uTrue, genShmOp_Clean, GEN_SHM_NO_INDEX);
    }
    // Only when mNeedRebuild is set: relinks every used entry.
    Boolean mRebuild()
    {
        if (mHead->mNeedRebuild != uTrue)
            return uTrue;
        if (!sLock())
            return uFalse;
        if (mHead->mNeedRebuild == uTrue)
            sRelink();
        return sUnlock();
    }
    // Entries copied in by a writer that did not mark them: the mark is
    // raised under the lock, then every chain is relinked.
    Boolean mForceRebuild()
    {
        if (!sLock())
            return uFalse;
        mHead->mNeedRebuild = uTrue;
        if (!sUnlock())
            return uFalse;
        return mRebuild();
    }
    Boolean mSync(const void* key, xui32 keyLen)
    {
        if (!sKeyOk(key, keyLen))
            return uFalse;
        xi32 idx = sFind(key, keyLen, nullptr);
        if (idx < 0) {
            genErrSetNoDataForKey(key, keyLen);
            return uFalse;
        }
        sReport(genShmOp_Update, (xui32)idx);
        return uTrue;
    }
    Boolean mSyncByRIdx(xui32 rIdx)
    {
        if (rIdx >= mNum) {
            genErrSet("Invalid Resource Index(%u) > max(%u)", rIdx, mNum);
            return uFalse;
        }
        sReport(genShmOp_Update, rIdx);
        return uTrue;
    }
    Boolean mMutexLock() { return sLock(); }
    Boolean mMutexUnlock() { return sUnlock(); }

    xui32 mPrint(xc8* buff, xui32 buffLen, xui32 indent)
    {
        typedef GenShmHashName<X> N;
        if (buff == nullptr) {
            genErrSet("<name2(%s,_2_)::mPrint> buff is NULL", N::sTbl);
            return 0;
        }
        GenShmPrt         p(buff, buffLen);
        xui32             in = indent + 1;
        GenShmHash2Head*  h = mHead;
        xui32             method;
        memcpy(&method, &h->mMethodChoice, sizeof(method));
        xc8 title[128];
        snprintf(title, sizeof(title), "name2(%s,_2_)", N::sTbl);
        if (!genShmPrtTitle(p, buffLen, indent, title, (unsigned long)sizeof(*this)))
            return 0;
        if (!p.mLine(in, 45, "mHead->mMaxEleNum", "mHead->mMaxEleNum = 0x%X(%d)\n", h->mMaxEleNum,
                     (int)h->mMaxEleNum) ||
            !p.mLine(in, 43, "mHead->mHoldNum", "mHead->mHoldNum = 0x%X(%d)\n", h->mHoldNum, (int)h->mHoldNum) ||
            !p.mLine(in, 47, "mHead->mLastUsedKey", "mHead->mLastUsedKey = 0x%X(%d)\n", (unsigned)h->mLastUsedKey,
                     (int)h->mLastUsedKey) ||
            !p.mLine(in, 42, "mHead->mKeyLen", "mHead->mKeyLen = 0x%X(%d)\n", h->mKeyLen, (int)h->mKeyLen) ||
            !p.mLine(in, 48, "mHead->mMethodChoice", "mHead->mMethodChoice = 0x%X(%d)\n", method, (int)method) ||
            !p.mLine(in, 48, "mHead->mMaxBucketNum", "mHead->mMaxBucketNum = 0x%X(%d)\n", h->mMaxBucketNum,
                     (int)h->mMaxBucketNum) ||
            !p.mLine(in, 51, "mHead->mMaxEntPerBucket", "mHead->mMaxEntPerBucket = 0x%X(%d)\n",
                     h->mMaxEntPerBucket, (int)h->mMaxEntPerBucket) ||
            !p.mLine(in, 65, "mHead->mEntryOffset", "mHead->mEntryOffset = 0x%lX(%lu)\n",
                     (unsigned long)h->mEntryOffset, (unsigned long)h->mEntryOffset) ||
            !p.mLine(in, 66, "mHead->mBucketOffset", "mHead->mBucketOffset = 0x%lX(%lu)\n",
                     (unsigned long)h->mBucketOffset, (unsigned long)h->mBucketOffset) ||
            !p.mLine(in, 20, "mIsOnKey", "mIsOnKey = %s\n", genShmBool2Str(mIsOnKey)) ||
            !p.mLine(in, 40, "mPosOfBucket", "mPosOfBucket = 0x%X(%d)\n", mPosOfBucket, (int)mPosOfBucket) ||
            !p.mLine(in, 39, "mPosOfEntry", "mPosOfEntry = 0x%X(%d)\n", mPosOfEntry, (int)mPosOfEntry) ||
            !genShmPartPrintTail(*this, p, in))
            return 0;
        return p.mLen;
    }

    // Checks the head another process wrote against the part's place.
    Boolean sAttach(xsize_t partSize, xui32 vClusterId)
    {
        if (partSize < sizeof(GenShmHash2Head))
            return uFalse;
        GenShmHash2Head* h = mHead;
        xui32            b = h->mMaxBucketNum;
        if (b == 0 || genUtilGetPrimNum(b) != b || (xui64)b * h->mMaxEntPerBucket != h->mMaxEleNum ||
            sSize(h->mKeyLen, b, h->mMaxEntPerBucket) != partSize)
            return uFalse;
        if (h->mBucketOffset != (xptrdiff_t)sizeof(GenShmHash2Head) ||
            h->mEntryOffset != (xptrdiff_t)sEntryArrOffset(b) || h->mEntrySize != sStride(h->mKeyLen) ||
            h->mObjSize != sizeof(X) || h->mClustId != vClusterId)
            return uFalse;
        sCache(partSize);
        mIsValid = uTrue;
        return uTrue;
    }
    static const char* sPartFailFmt() { return "<%s> Hash[vc=%d] fail.\n"; }
    Boolean sIsOwner() const { return mOwner; }
    void    sSetOwner(Boolean owner) { mOwner = owner; }

private:
    static xsize_t sEntryArrOffset(xui32 b)
    {
        return GenShmMat::mChkAlign(sizeof(GenShmHash2Head)) + GenShmMat::mChkAlign((xsize_t)b * 8) +
               (xsize_t)b * sizeof(GenShmHashBucket);
    }
    // Geometry checked at layout or attach; bounds every index read from
    // the segment afterwards.
    void sCache(xsize_t partSize)
    {
        mBkt = mHead->mMaxBucketNum;
        mNum = mHead->mMaxEleNum;
        mKeyLen = mHead->mKeyLen;
        mPartSize = partSize;
        mBuckets = reinterpret_cast<GenShmHashBucket*>(mShmStart + GenShmMat::mChkAlign(sizeof(GenShmHash2Head)) +
                                                       GenShmMat::mChkAlign((xsize_t)mBkt * 8));
        mEntries = mShmStart + sEntryArrOffset(mBkt) + GenShmMat::mChkAlign((xsize_t)mNum * 8);
        mStride = sStride(mKeyLen);
        // The method is written with the geometry, at layout, so it is
        // taken with it rather than read from the head per look-up.
        xui32 method;
        memcpy(&method, &mHead->mMethodChoice, sizeof(method));
        if (mBkt != 0)
            mBucket.mSet(genKeyMethodChoice2Fn(method), mBkt);
        mHash4 = mBkt != 0 && mNum != 0 && mKeyLen >= 4 && mBucket.mKind == genKeyMethodChoiceDefBelow16Byte;
    }
    Entry* sEntry(xui32 idx) const { return reinterpret_cast<Entry*>(mEntries + idx * mStride); }
    GenShmHashBucket* sBucketPtr(xui32 b) const { return mBuckets + b; }
    xui32 sBucketIdx(const void* key, xui32 keySize) const
    {
        if (__builtin_expect(mBkt == 0, 0)) {
            xui32 method;
            memcpy(&method, &mHead->mMethodChoice, sizeof(method));
            return genShmHashBucketOf(method, key, keySize, mBkt);
        }
        static const xuc8 kEmpty = 0;
        return mBucket.mOf(key != nullptr ? key : &kEmpty, keySize);
    }
    Boolean sKeyOk(const void* key, xui32 keySize) const
    {
        if (keySize > mKeyLen) {
            genErrSet("too long key len(%d)/(%d)", (int)keySize, (int)mKeyLen);
            return uFalse;
        }
        if (key == nullptr && keySize > 0) {
            genErrSet("Invalid NULL Input for GenShmHash key");
            return uFalse;
        }
        return uTrue;
    }
    // Integer keys, the usual 4 bytes, compare without a call.
    static bool sSameKey(const xc8* stored, const void* key, xui32 keySize)
    {
        if (keySize == 4) {
            xui32 a, b;
            memcpy(&a, stored, 4);
            memcpy(&b, key, 4);
            return a == b;
        }
        return keySize == 0 || memcmp(stored, key, keySize) == 0;
    }
    // sFind of a 4-byte key when the table hashes with lookup2 and has
    // room for it (mHash4): integer keys are the common look-up, and the
    // bucket, compare and walk then need no dispatch.
    Entry* sFind4(const void* key, xi32* idx) const
    {
        xui32 k;
        memcpy(&k, key, 4);
        xui32 cur = mBuckets[mBucket.mMod.mOf(genEvaHash4(&k, GEN_KEY_SEED))].mNextID;
        // The chain's end is above every index; a damaged chain ends
        // after mNum steps.
        for (xui32 left = mNum; cur < mNum && left != 0; left--) {
            Entry* e = sEntry(cur);
            xui32  stored;
            memcpy(&stored, e->mGetKeyPtr(), 4);
            if (e->mIsUsed && e->mKeySize == 4 && stored == k) {
                *idx = (xi32)cur;
                return e;
            }
            cur = (xui32)e->mNextID;
        }
        return nullptr;
    }
    // Entry holding the key, or -1 (also for a damaged chain); *prev is the
    // entry before it, -1 when it is first.
    xi32 sFind(const void* key, xui32 keySize, xi32* prev) const
    {
        if (mBkt == 0 || mNum == 0)
            return -1;
        xui32 cur = sBucketPtr(sBucketIdx(key, keySize))->mNextID;
        xi32  pv = -1;
        for (xui32 steps = 0; cur != GEN_SHM_HASH_END; steps++) {
            if (cur >= mNum || steps >= mNum)
                return -1;
            Entry* e = sEntry(cur);
            if (e->mIsUsed && e->mKeySize == keySize && sSameKey(e->mGetKeyPtr(), key, keySize)) {
                if (prev)
                    *prev = pv;
                return (xi32)cur;
            }
            pv = (xi32)cur;
            cur = (xui32)e->mNextID;
        }
        return -1;
    }
    // Round robin after the entry taken last, which is tried last; -1 (or
    // any index outside the part) starts at entry 0.
    Boolean sIdle(xui32* idx)
    {
        xi32  last = mHead->mLastUsedKey;
        xui32 from = (last < 0 || (xui32)last >= mNum) ? 0 : (xui32)last + 1;
        for (xui32 k = 0; k < mNum; k++) {
            xui32 i = (xui32)(((xui64)from + k) % mNum);
            if (!sEntry(i)->mIsUsed) {
                mHead->mLastUsedKey = (xi32)i;
                *idx = i;
                return uTrue;
            }
        }
        genErrSet("<GenShmHash::mGetIdleEntry> no idle entry");
        return uFalse;
    }
    X* sInsert(const void* key, xui32 keySize, const X* src, X** out, xui32* userIdx, xui32* rIdx,
               Boolean* pExist)
    {
        if (!sKeyOk(key, keySize))
            return nullptr;
        mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
        if (!sLock())
            return nullptr;
        xui32 idx = 0;
        if (sFind(key, keySize, nullptr) >= 0 && mHead->mHoldNum < mNum) {
            genErrSet("Already data exist key len(%d)(%s)", (int)keySize, genUtilGetHexDump(key, keySize, uTrue));
            if (pExist)
                *pExist = uTrue;
            sUnlock();
            return nullptr;
        }
        Entry* e = sInsertLocked(key, keySize, src, &idx);
        if (e == nullptr) {
            sUnlock();
            return nullptr;
        }
        if (userIdx)
            *userIdx = e->mUserIdx;
        if (rIdx)
            *rIdx = idx;
        if (out)
            *out = &e->mObj;
        return sDone(uTrue, genShmOp_Set, idx) ? &e->mObj : nullptr;
    }
    // Under the lock, the key known absent; a null src leaves the value for
    // the caller to fill.
    Entry* sInsertLocked(const void* key, xui32 keySize, const X* src, xui32* pIdx)
    {
        if (mHead->mHoldNum >= mNum) {
            genErrSet("No emptry room (%d)/(%d)", (int)mHead->mHoldNum, (int)mNum);
            return nullptr;
        }
        xui32 idx = 0;
        if (!sIdle(&idx))
            return nullptr;
        Entry*            e = sEntry(idx);
        GenShmHashBucket* bk = sBucketPtr(sBucketIdx(key, keySize));
        if (src)
            e->mInit(key, keySize, src, (xi32)bk->mNextID);
        else
            e->mInit(key, keySize, (xi32)bk->mNextID);
        // Linked only once whole: look-ups take no lock.
        std::atomic_ref<xui32>(bk->mNextID).store(idx, std::memory_order_release);
        mHead->mHoldNum++;
        *pIdx = idx;
        return e;
    }
    // Under the lock: unlinks entry idx found after prev.
    void sDeleteLocked(const void* key, xui32 keySize, xi32 idx, xi32 prev)
    {
        Entry* e = sEntry((xui32)idx);
        if (prev < 0)
            sBucketPtr(sBucketIdx(key, keySize))->mNextID = (xui32)e->mNextID;
        else
            sEntry((xui32)prev)->mNextID = e->mNextID;
        e->mClean();
        if (mHead->mHoldNum > 0)
            mHead->mHoldNum--;
        if (mHead->mHoldNum == 0)
            mHead->mLastUsedKey = -1;
    }
    // Relinks in entry order, each at the head of its chain. An entry that
    // can never be told apart is freed: an empty or over-long key, or a key
    // an entry before it holds (left by an older writer or a damaged part).
    void sRelink()
    {
        for (xui32 b = 0; b < mBkt; b++)
            sBucketPtr(b)->mNextID = GEN_SHM_HASH_END;
        xui32 hold = 0;
        for (xui32 i = 0; i < mNum; i++) {
            Entry* e = sEntry(i);
            e->mNextID = -1;
            if (!e->mIsUsed)
                continue;
            if (e->mKeySize == 0 || e->mKeySize > mKeyLen || sFind(e->mGetKeyPtr(), e->mKeySize, nullptr) >= 0) {
                e->mClean();
                continue;
            }
            GenShmHashBucket* bk = sBucketPtr(sBucketIdx(e->mGetKeyPtr(), e->mKeySize));
            e->mNextID = (xi32)bk->mNextID;
            bk->mNextID = i;
            hold++;
        }
        mHead->mHoldNum = hold;
        mHead->mNeedRebuild = uFalse;
    }
    void sNextBucket(xui32 from)
    {
        mIterEntry = -1;
        for (xui32 b = from; b < mBkt; b++) {
            xui32 first = sBucketPtr(b)->mNextID;
            if (first != GEN_SHM_HASH_END) {
                mPosOfBucket = b;
                mIterEntry = (xi32)first;
                return;
            }
        }
    }
    Boolean sLock()
    {
        Boolean recovered = uFalse;
        if (!genShmTblLock(&mHead->mMutex, &mHead->mSem, &recovered, "mHead->"))
            return uFalse;
        // A holder died mid-write: its chains may be half linked.
        if (recovered) {
            mHead->mNeedRebuild = uTrue;
            sRelink();
        }
        return uTrue;
    }
    Boolean sUnlock() { return genShmPartUnlock(*this); }
    void    sReport(GenShmOp op, xui32 idx) { genShmPartReport(*this, op, idx); }
    Boolean sDone(Boolean changed, GenShmOp op, xui32 idx) { return genShmPartDone(*this, changed, op, idx); }

    Boolean mOwner = uFalse;
    xui32   mBkt = 0;
    GenBucketOf mBucket;
    bool        mHash4 = false; // sFind4 applies to 4-byte keys
    xui32   mNum = 0;
    xui32   mKeyLen = 0;
    xui32   mIterSteps = 0; // a damaged chain cannot make a walk endless
    xsize_t mPartSize = 0;
    GenShmHashBucket* mBuckets;
    xc8*              mEntries;
    xsize_t mStride = 0;
};

template <class X, class Policy = GenShmDefPolicy>
class GenShmHashTbl : public GenShmVcTbl<GenShmHash_2_<X, Policy>> {
public:
    typedef GenShmHash_2_<X, Policy> Part;
    typedef GenShmHash_2_Entry<X>  Entry;
    typedef GenShmVcTbl<Part>      Base;
    using Base::mChgNtfyUser;

    GenShmHashTbl(void* shmAddr, key_t semKey, xsize_t tblSize) : Base(shmAddr, semKey, tblSize) {}

    static xsize_t mGetRequiredSize(xui32 vClusterCnt, xui32 keyLen, xui32 numBucket, xui32 maxEperB)
    {
        xsize_t part = Part::mGetRequiredSize(keyLen, numBucket, maxEperB);
        if (part == (xsize_t)-1)
            return part;
        return sizeof(GenTableInfo) + (xsize_t)vClusterCnt * part;
    }

    Boolean mInit(xsize_t shmSize, xui32 keyLen, GenKeyMethodChoice method, xui32 numBucket, xui32 maxEperB,
                  void* userArg, xsize_t* usedSize, GenShmChgdNotifyFn shmChgNtfyFn, xi32 tblId, xui32 vClusterCnt,
                  const xui32* vClusterIdList, void* syncUserPtr, Boolean useNtfyFn)
    {
        return this->sLayout(shmSize, Part::mGetRequiredSize(keyLen, numBucket, maxEperB), (xui32)tblId,
                             genShmType_Hash, vClusterCnt, vClusterIdList, usedSize,
                             [&](Part* p, xui32 vc, xsize_t size) {
                                 return p->mInit(size, userArg, nullptr, keyLen, method, numBucket, maxEperB,
                                                 shmChgNtfyFn, tblId, vc, syncUserPtr, useNtfyFn);
                             });
    }

    // Start-up of creator and attachers. The object is handed out in both
    // cases; the add-table function runs only after success.
    static Boolean sInitObj(GenShmHashTbl** ppNewObj, GenShmSyncInfo* syncInfo)
    {
        GenShmHashTbl* tbl = Base::template sNewObj<GenShmHashTbl>(syncInfo);
        if (tbl == nullptr)
            return uFalse;
        Boolean ok;
        if (syncInfo->mIsCreated) {
            ok = tbl->mInit(syncInfo->mTblSize, syncInfo->mHashKeyLen, syncInfo->mHashKeyMetChoice,
                            syncInfo->mHashNumBucket, syncInfo->mHashMaxEperB, syncInfo->mUserArg, nullptr,
                            syncInfo->mShmChgNtfyFn, (xi32)syncInfo->mTblId, syncInfo->mClustCnt,
                            syncInfo->mClustIds, syncInfo->mGssEntity, uFalse);
        } else {
            ok = tbl->sAttachObj(syncInfo);
        }
        *ppNewObj = tbl;
        if (!ok)
            return uFalse;
        if (syncInfo->mShmAddTblFn == nullptr)
            return uTrue;
        return syncInfo->mShmAddTblFn(syncInfo->mGssEntity, syncInfo->mShmKey, syncInfo->mShmSize,
                                      syncInfo->mTblOffset);
    }

    X* mInsert(xui32 vc, const void* key, xui32 keySize, X* base, xui32* userIdx = nullptr, xui32* rIdx = nullptr,
               Boolean* pExist = nullptr)
    {
        if (pExist)
            *pExist = uFalse;
        Part* p = this->sPart(vc, "mInsert");
        return p ? p->mInsert(key, keySize, base, userIdx, rIdx, pExist) : nullptr;
    }
    X* mPreInsert(xui32 vc, const void* key, xui32 keySize, X** base, xui32* userIdx = nullptr,
                  xui32* rIdx = nullptr)
    {
        Part* p = this->sPart(vc, "mPreInsert");
        return p ? p->mPreInsert(key, keySize, base, userIdx, rIdx) : nullptr;
    }
    Boolean mUpdate(xui32 vc, const void* key, xui32 keySize, X* base, xui32* userIdx = nullptr,
                    xui32* rIdx = nullptr)
    {
        Part* p = this->sPart(vc, "mUpdate");
        return p ? p->mUpdate(key, keySize, base, userIdx, rIdx) : uFalse;
    }
    Boolean mDelete(xui32 vc, const void* key, xui32 keySize, xui32* rIdx = nullptr)
    {
        Part* p = this->sPart(vc, "mDelete");
        return p ? p->mDelete(key, keySize, rIdx) : uFalse;
    }
    template <class EditFn> Boolean mEdit(xui32 vc, const void* key, xui32 keySize, EditFn&& edit)
    {
        Part* p = this->sPart(vc, "mEdit");
        return p ? p->mEdit(key, keySize, static_cast<EditFn&&>(edit)) : uFalse;
    }
    Boolean mLookup(xui32 vc, const void* key, xui32 keySize, X** base, xui32* userIdx = nullptr,
                    xui32* rIdx = nullptr, Boolean errNotify = uTrue)
    {
        Part* p = this->sPart(vc, "mLookup");
        return p ? p->mLookup(key, keySize, base, userIdx, rIdx, errNotify) : uFalse;
    }
    Boolean mRewind(xui32 vc, const void* key, xui32 keyLen)
    {
        Part* p = this->sPart(vc, "mRewind");
        if (p == nullptr)
            return uFalse;
        p->mRewind(key, keyLen);
        return uTrue;
    }
    Boolean mNext(xui32 vc, void** ppKey, xui32* pKeySize, X** ppBase, xui32* userIdx = nullptr,
                  xui32* rIdx = nullptr)
    {
        Part* p = this->sPart(vc, "mNext");
        return p ? p->mNext(ppKey, pKeySize, ppBase, userIdx, rIdx) : uFalse;
    }
    X* mGetGenBasePtrByIdx(xui32 vc, xui32 idx)
    {
        Part* p = this->sPart(vc, "mGetGenBasePtrByIdx");
        return p ? p->mGetGenBasePtrByIdx(idx) : nullptr;
    }
    Boolean mGetKeyByIdx(xui32 vc, xui32 idx, void** key, xui32* keySize)
    {
        Part* p = this->sPart(vc, "mGetKeyByIdx");
        return p ? p->mGetKeyByIdx(idx, key, keySize) : uFalse;
    }
    // Of the first part; 0 for a table without parts.
    xui32 mGetMaxEleNum()
    {
        for (xui32 i = 0; i < MAX_VCLUSTER_PER_TBL; i++) {
            if (this->mShmVC[i])
                return this->mShmVC[i]->mGetMaxEleNum();
        }
        return 0;
    }
    Boolean mClean(xui32 vc)
    {
        Part* p = this->sPart(vc, "mClean");
        if (p == nullptr)
            return uFalse;
        p->mClean();
        return uTrue;
    }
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
    Boolean mSync(xui32 vc, const void* key, xui32 keyLen)
    {
        Part* p = this->sPart(vc, "mSync");
        return p ? p->mSync(key, keyLen) : uFalse;
    }
    Boolean mSyncByRIdx(xui32 vc, xui32 rIdx)
    {
        Part* p = this->sPart(vc, "mSyncByRIdx");
        return p ? p->mSyncByRIdx(rIdx) : uFalse;
    }
};
