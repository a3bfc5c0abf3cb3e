// First-in, first-out queue of variable-length payloads in one growable
// buffer. Each payload is copied behind a 40-byte head that carries its
// lengths, its time to live, its expiry callbacks and its uid.
//
// Time to live is a delta list counted in owner-driven ticks (mHandleTtl):
// the oldest record holds the ticks it has left, every later one the ticks
// between the expiry of the record before it and its own. So a tick costs
// one count-down, not one per payload.
//
// Records lie back to back. When the newest no longer fits after the last
// record but fits before the first, the queue wraps to the buffer's start
// and abandons the bytes at the end until the record that was newest at the
// wrap is taken off.
#pragma once

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenUId.h"
#include "BASE/Gen/GenUtil.h"

class GenPool;

typedef void (*GenPoolTtlHandle)(void* payload, xui16 plength, GenPool* pool);
typedef void (*GenPoolTtlArgHandle)(void* payload, xui16 plength, void* arg, xui16 argLen,
                                    GenPool* pool);

struct GenPayloadHead {
    xui16               mPayloadLength;
    xui16               mPayloadPendingInfo;  // pad of the payload to 8 bytes
    xui32               mTtl;                 // ticks after the record before it
    GenPoolTtlHandle    mTtlHandle;
    GenPoolTtlArgHandle mTtlArgHandle;
    xi32                mUId;                 // 0 without a uid table
    xui16               mArgLen;
    xui16               mIsArg;
    xui16               mArgPendingInfo;
    xui16               mPad;
    xui32               mArgPtr;  // offset of the argument from the head
};
static_assert(sizeof(GenPayloadHead) == 40, "queued records start with a 40-byte head");

// A head and, while staged, the caller's bytes. In the queue only the head
// is valid: the payload bytes follow it.
struct GenPayload : GenPayloadHead {
    const void* mPayload;
    const void* mArg;
};

using GenID      = GenUId<GenPayload*>;
using GenIDEntry = GenUIdEntry<GenPayload*>;

class GenPool {
public:
    xc8                 mLable[16];
    xui32               mRemSpace;
    xui32               mQueueSize;
    xui32               mMaxTTL;
    xui32               mCurPCount;
    xui32               mCurDelPCount;
    xui32               mCurRetPCount;
    xui32               mPoolGrowSize;
    void*               mUserPtr;
    // Delta of an argument-carrying set after a tick: 0 the ticks counted,
    // 1 mMaxTTL, other values the previous delta.
    Boolean             mDoHappenSetPayloadInTic;
    xui32               mDt;
    xui32               mNhc;
    xui16               mMaxArgSize;
    xc8*                mLocalBuffer;
    xui32               mMaxGrowSize;
    GenID*              mMyID;
    GenUserGrowNotifyFn mGrowNotifyFn;
    // Reports construction only: mClean sets it to uFalse, yet a cleaned
    // pool keeps working, and no operation tests it.
    Boolean             mIsValid;
    Boolean             mIsGrow;
    GenPoolTtlHandle    mTtlHandle;
    GenPoolTtlArgHandle mTtlArgHandle;
    xc8*                mQueue;
    xc8*                mTempQueue;
    xc8*                mOffset;
    GenPayload          mMyPayload;
    GenPayload*         mFirstPPtr;
    GenPayload*         mLastPPtr;
    GenPayload*         mNextPPtr;
    GenPayload*         mEndPPtr;
    xui32               mRemRightSpace;
    xui32               mRemLeftSpace;
    xui32               mRemButNotUsed;
    xui16               mMaxHeadArgLen;
    xi32                mMaxProcessingTtlCount;
    Boolean             mFirst;
    Boolean             mLast;
    Boolean             mCthf;
    Boolean             mCspf;
    xui32               mMaxPayloadSize;

    // size 0 -> 100 bytes, ttl 0 -> 10 ticks, growsize 0 -> fixed size,
    // uidsize 0 -> no uid table, uidGrowNum < 0 -> uidsize,
    // maxProcessingTtlCount 0 -> 100 (< 0: no limit), maxPayloadSize 0 -> no
    // limit and no ticks. The label is cut to fit "GenPool_" and 7 characters.
    GenPool(xui32 size, xui32 ttl, xui32 growsize, xui32 uidsize, xi32 uidGrowNum,
            xi32 maxProcessingTtlCount, const xc8* lable, xui16 maxArgLen,
            GenUserGrowNotifyFn growNotifyFn, xui32 maxPayloadSize);
    ~GenPool();
    GenPool(const GenPool&) = delete;
    GenPool& operator=(const GenPool&) = delete;

    Boolean mSetPayload(const void* stkpload, xui16 plength, xi32* uid, GenPoolTtlHandle ttlcb,
                        xui32 ttl);
    Boolean mSetPayload(const void* stkpload, const void* arg, xui16 plength, xui16 argLen,
                        xi32* uid, GenPoolTtlArgHandle ttlcb, xui32 ttl);
    Boolean mSetPayload(xui32 addr, xi32* uid, GenPoolTtlHandle ttlcb);

    // Takes the oldest off; the pointers stay good until a later set or
    // growth reuses the space. Null outputs are skipped.
    Boolean mGetPayload(void** payload, xui16* plength, void** arg, xui16* length);
    Boolean mGetPayload(xui32* addr);
    // uid 0 peeks at the oldest.
    Boolean mPeekPayload(void** stkpload, xui16* length, xi32 uid, void** arg, xui16* argLen);
    Boolean mRewind();
    Boolean mNextPayload(void** payload, xui16* plength, void** arg, xui16* argLength,
                         GenPayloadHead** pHead);
    // The payload keeps its place and time; only its plain callback goes.
    Boolean mCancelPayload(xi32 uid);
    // Moves the newest payload's expiry by steps ticks (and every payload
    // queued after it with it); the head keeps at least one tick to go, a
    // later payload no less than its predecessor's. The steps moved.
    xi32    mAddLastTtl(xi32 steps);
    // One tick.
    Boolean mHandleTtl();
    Boolean mGetUId(xi32* uid);
    void    mSetTtlHandle(GenPoolTtlHandle h) { mTtlHandle = h; }
    void    mSetTtlArgHandle(GenPoolTtlArgHandle h) { mTtlArgHandle = h; }
    Boolean mClean();
    // A new pool of poolSize bytes (0: this pool's size) with copies of the
    // queued payloads; the caller owns it.
    Boolean mClone(GenPool** clone, xui32 poolSize);
    Boolean mRebuild(GenPool* clone);
    Boolean mCopyAttr(GenPool* clone);

    // The pool's own steps.
    Boolean     mAppendPayload(GenPayload** PIndex);
    Boolean     mGrowPool();
    void        mCopyPayloadToQueue(GenPayload* tQPtr, GenPayload* tBufferPtr);
    // Takes ptr, the oldest record, off without carrying its time to the
    // next; returns the new oldest (null when none) and the bytes freed.
    GenPayload* mGetNextPayloadPtr(GenPayload* ptr, GenPayload* lptr, xui32* plength);
    Boolean     mIndexReArrange();

private:
    Boolean sSet(const void* pload, xui16 plen, const void* arg, xui16 argLen, Boolean argForm,
                 xi32* uid, GenPoolTtlHandle cb, GenPoolTtlArgHandle argCb, xui32 ttl);
    xui32   sTakeOldest(Boolean carryTtl, Boolean freeAllWhenEmpty);
    Boolean sIsWrapped() const { return mLastPPtr < mFirstPPtr ? uTrue : uFalse; }
    void    sFreshLayout();
    void    sOutputs(GenPayload* rec, void** payload, xui16* plength, void** arg, xui16* argLen);
    Boolean sFindByUId(xi32 uid, GenPayload** rec);
};
