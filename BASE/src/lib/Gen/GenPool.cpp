// Payload queue with delta time to live.

#include "BASE/Gen/GenPool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"

namespace {

// Queues variable-length records in one ring buffer and runs their callbacks when their time is
// up. A set describes the record in mMyPayload, appends it, growing the buffer if allowed, and
// enters its address in the id table if there is one. Each record's mTtl counts ticks after the
// record before it, so mHandleTtl touches only the oldest record until that one is due. Records
// leave from the oldest end through sTakeOldest, which keeps the space counters right. Growth
// moves the records, so the id table and the read cursor are moved along with them.
constexpr xui32 kHeadLen = sizeof(GenPayloadHead);
constexpr xui32 kDefaultQueueSize = 100;
constexpr xui32 kDefaultTtl = 10;
constexpr xi32  kDefaultTtlCount = 100;
constexpr xui32 kMaxGrowSize = 65536000;

// Padding up to the next multiple of 8: a length of 13 gives 3 and 16 gives 0.
inline xui16 padOf(xui32 len)
{
    return (xui16)((8 - len % 8) % 8);
}

// Full length of a record in the queue. The record after it starts exactly this far on, so these
// length fields must not change while it is queued.
inline xui32 recSize(const GenPayloadHead* h)
{
    return kHeadLen + h->mPayloadLength + h->mPayloadPendingInfo + h->mArgLen +
           h->mArgPendingInfo;
}

inline GenPayload* recAt(xc8* p)
{
    return reinterpret_cast<GenPayload*>(p);
}

inline xc8* bytesOf(GenPayload* rec)
{
    return reinterpret_cast<xc8*>(rec);
}

// errorData is both source and target of a text that extends it.
void keepErr(xc8 (&buf)[sizeof(errorData.string)])
{
    memcpy(buf, errorData.string, sizeof(buf));
    buf[sizeof(buf) - 1] = 0;
}

}  // namespace

// Each early return leaves mIsValid at uFalse, so the caller must test it before use. Zero for
// size, ttl or maxProcessingTtlCount selects the default, a zero growsize forbids growth, and a
// zero uidsize means no id table.
GenPool::GenPool(xui32 size, xui32 ttl, xui32 growsize, xui32 uidsize, xi32 uidGrowNum,
                 xi32 maxProcessingTtlCount, const xc8* lable, xui16 maxArgLen,
                 GenUserGrowNotifyFn growNotifyFn, xui32 maxPayloadSize)
{
    mIsValid = uFalse;
    mMaxProcessingTtlCount = maxProcessingTtlCount ? maxProcessingTtlCount : kDefaultTtlCount;
    mQueueSize = size ? size : kDefaultQueueSize;
    mRemSpace = mRemRightSpace = mRemLeftSpace = mQueueSize;
    mRemButNotUsed = 0;
    mCurPCount = mCurDelPCount = mCurRetPCount = 0;
    mIsGrow = growsize ? uTrue : uFalse;
    mPoolGrowSize = growsize;
    mMaxHeadArgLen = maxArgLen;
    mMaxArgSize = 0;
    mMaxGrowSize = kMaxGrowSize;
    mMaxTTL = ttl ? ttl : kDefaultTtl;
    mMaxPayloadSize = maxPayloadSize;
    mFirst = mLast = mCthf = mCspf = uFalse;
    mDt = mNhc = 0;
    mTtlHandle = nullptr;
    mTtlArgHandle = nullptr;
    mUserPtr = nullptr;
    mDoHappenSetPayloadInTic = uFalse;
    memset(&mMyPayload, 0, sizeof(mMyPayload));
    mLocalBuffer = nullptr;
    mMyID = nullptr;
    mGrowNotifyFn = nullptr;
    mTempQueue = nullptr;
    mOffset = nullptr;
    mNextPPtr = mEndPPtr = nullptr;
    mFirstPPtr = mLastPPtr = nullptr;
    // Never unterminated: "GenPool_" leaves room for 7 label characters.
    if (lable)
        snprintf(mLable, sizeof(mLable), "GenPool_%.7s", lable);
    else
        snprintf(mLable, sizeof(mLable), "GenPool");

    mQueue = static_cast<xc8*>(calloc(mQueueSize, 1));
    if (mQueue == nullptr) {
        genErrSet("malloc(mQueueSize(%d)) return NULL", (int)mQueueSize);
        return;
    }
    mFirstPPtr = mLastPPtr = recAt(mQueue);

    // mHandleTtl copies due records into this buffer, so a pool made with maxPayloadSize 0 has
    // none and cannot process ticks.
    if (mMaxPayloadSize) {
        mLocalBuffer = static_cast<xc8*>(malloc(mMaxPayloadSize));
        if (mLocalBuffer == nullptr) {
            genErrSet("mLocalBuffer is NULL");
            return;
        }
    }
    if (uidsize) {
        // A negative uidGrowNum lets the id table grow by its starting size.
        xi32 grow = uidGrowNum < 0 ? (xi32)uidsize : uidGrowNum;
        mMyID = new (std::nothrow) GenID(1, uidsize, mLable, grow, nullptr, nullptr, nullptr);
        if (mMyID == nullptr || !mMyID->mIsValid) {
            genErrSet("new GenID(1,%d) is Not Valid", (int)uidsize);
            return;
        }
    }
    mGrowNotifyFn = growNotifyFn;
    mIsValid = uTrue;
}

GenPool::~GenPool()
{
    free(mQueue);
    free(mLocalBuffer);
    free(mTempQueue);
    delete mMyID;
    mQueue = mLocalBuffer = mTempQueue = nullptr;
    mMyID = nullptr;
}

// ---------------------------------------------------------------------------
// Setting

Boolean GenPool::mSetPayload(const void* stkpload, xui16 plength, xi32* uid,
                             GenPoolTtlHandle ttlcb, xui32 ttl)
{
    return sSet(stkpload, plength, nullptr, 0, uFalse, uid, ttlcb, nullptr, ttl);
}

Boolean GenPool::mSetPayload(const void* stkpload, const void* arg, xui16 plength, xui16 argLen,
                             xi32* uid, GenPoolTtlArgHandle ttlcb, xui32 ttl)
{
    return sSet(stkpload, plength, arg, argLen, uTrue, uid, nullptr, ttlcb, ttl);
}

// Stores the four bytes of the value itself; mGetPayload(xui32*) reads them back.
Boolean GenPool::mSetPayload(xui32 addr, xi32* uid, GenPoolTtlHandle ttlcb)
{
    return sSet(&addr, sizeof(addr), nullptr, 0, uFalse, uid, ttlcb, nullptr, 0);
}

// Common path of the three set forms. argForm says which form was called, and this still decides
// the callback and the delta when the pool keeps no arguments.
Boolean GenPool::sSet(const void* pload, xui16 plen, const void* arg, xui16 argLen,
                      Boolean argForm, xi32* uid, GenPoolTtlHandle cb,
                      GenPoolTtlArgHandle argCb, xui32 ttl)
{
    Boolean carriesArg = uFalse;
    // With mMaxHeadArgLen at 0 the argument is dropped and the set goes on; otherwise one that is
    // too long refuses the set.
    if (argForm && mMaxHeadArgLen != 0) {
        if (argLen > mMaxHeadArgLen)
            return uFalse;
        carriesArg = uTrue;
    }
    mCspf = uTrue;

    GenPayload& st = mMyPayload;
    st.mPayload = pload;
    st.mPayloadLength = plen;
    st.mPayloadPendingInfo = padOf(plen);
    st.mArg = carriesArg ? arg : nullptr;
    st.mIsArg = carriesArg ? 1 : 0;
    st.mArgLen = carriesArg ? argLen : 0;
    st.mArgPendingInfo = carriesArg ? padOf(argLen) : 0;
    st.mPad = 0;
    if (argForm) {
        // A record carries at most one of the two callbacks, and the pool's default of the same
        // form stands in for a null one.
        st.mTtlHandle = nullptr;
        st.mTtlArgHandle = argCb ? argCb : mTtlArgHandle;
    } else {
        st.mTtlHandle = cb ? cb : mTtlHandle;
        st.mTtlArgHandle = nullptr;
    }

    // The delta and the tick bookkeeping are worked out here but take
    // effect only once the record is queued: a refused set must not eat the
    // ticks counted for the next one.
    xui32   delta;
    Boolean newCthf = uFalse;
    xui32   newNhc = 0;
    // The ttl passed in counts only for an empty queue. Otherwise the delta is 0 if no tick came
    // since the last set, or normally the ticks since then. With a ttl of 10, A is set, three
    // ticks pass and B gets delta 3: A is due at tick 10 and B at tick 13, ten ticks after its own
    // set.
    if (mCurPCount == 0) {
        delta = ttl ? ttl : mMaxTTL;
    } else if (!mCthf) {
        delta = 0;
    } else if (!argForm || mDoHappenSetPayloadInTic == 0) {
        delta = mNhc;
    } else if (mDoHappenSetPayloadInTic == 1) {
        delta = mMaxTTL;
    } else {
        delta = mDt;
        newCthf = uTrue;
        newNhc = mNhc;
    }
    st.mTtl = delta;

    xi32 newUId = 0;
    if (mMyID) {
        // The id is fetched before queuing because it is written into the record; it is entered in
        // the table later, once the record's address is known.
        Boolean got = mMyID->mGetNextEntryId(&newUId);
        if (!got || newUId < mMyID->mMinBucketIndex || newUId > mMyID->mMaxBucketIndex) {
            genErrSet("Invalid Range from mMyID->mGetNextEntryId()(%d)/(%d,%d)", newUId,
                      mMyID->mMinBucketIndex, mMyID->mMaxBucketIndex);
            return uFalse;
        }
    }
    st.mUId = newUId;

    xui32 tlength = recSize(&st);
    if (mMaxPayloadSize && tlength > mMaxPayloadSize) {
        genErrSet("Invalid payload lengthInput payload length(%d), Max payload length(%d)",
                  (int)tlength, (int)mMaxPayloadSize);
        return uFalse;
    }

    GenPayload* placed = nullptr;
    // One growth step may still be too small for the record, so append is tried again until it
    // fits or growth is refused.
    while (!mAppendPayload(&placed)) {
        if (!mIsGrow) {
            genErrSet("Grow Flag is uFalse");
            return uFalse;
        }
        // The sum is widened to 64 bits so that it cannot wrap round and pass the limit.
        if ((xui64)mQueueSize + mPoolGrowSize > mMaxGrowSize) {
            genErrSet("[GenPool::mSetPayload] Grow Fail QSize*2(%d)tlength(%d)",
                      (int)(mQueueSize * 2), (int)tlength);
            return uFalse;
        }
        if (!mGrowPool())
            return uFalse;
        // The records now lie at new addresses, so the id table must be corrected before anything
        // looks up an id.
        mIndexReArrange();
    }

    mDt = delta;
    mCthf = newCthf;
    mNhc = newNhc;

    if (mMyID) {
        if (mMyID->mSet(newUId, &placed, nullptr) == nullptr) {
            genErrSet("[GenPool::mSetPayload] mMyID->mSet(%d) Fail", newUId);
            return uFalse;
        }
        if (uid)
            *uid = newUId;
    }
    return uTrue;
}

// Lays out an empty queue from the start of the buffer. mQueue and mQueueSize must be up to date,
// and no record may be queued.
void GenPool::sFreshLayout()
{
    mFirstPPtr = mLastPPtr = mEndPPtr = recAt(mQueue);
    mRemLeftSpace = 0;
    mRemButNotUsed = 0;
    mRemSpace = mRemRightSpace = mQueueSize;
}

Boolean GenPool::mAppendPayload(GenPayload** PIndex)
{
    xui32 tRealPL = recSize(&mMyPayload);
    if (tRealPL > mRemSpace) {
        genErrSet("tRealPL(%d)>mRemSpace(%d)", (int)tRealPL, (int)mRemSpace);
        return uFalse;
    }
    GenPayload* at;
    // An empty queue starts again at the front of the buffer, so that the whole of it is available
    // in one piece.
    if (mCurPCount == 0) {
        if (bytesOf(mLastPPtr) > mQueue)
            sFreshLayout();
        at = mLastPPtr;
        mFirstPPtr = mEndPPtr = at;
        mRemRightSpace -= tRealPL;
        mRemSpace -= tRealPL;
        if (bytesOf(mFirstPPtr) == mQueue)
            mRemLeftSpace = 0;
    } else if (!sIsWrapped()) {
        // Not wrapped: the free space is in two pieces, mRemRightSpace after the newest record and
        // the rest before the oldest. A record is never split, so it must fit one of them.
        if (tRealPL <= mRemRightSpace) {
            at = recAt(bytesOf(mLastPPtr) + recSize(mLastPPtr));
            mEndPPtr = at;
            mRemRightSpace -= tRealPL;
            mRemSpace -= tRealPL;
        } else {
            if (mRemLeftSpace == 0 || mRemSpace - mRemRightSpace < tRealPL) {
                mRemButNotUsed = 0;
                genErrSet("Queue is FULL for mFirstPPtr <= mLastPPtr");
                return uFalse;
            }
            // Wraps to the front and sets the unusable end aside. With 100 bytes, 30 free on the
            // left and 10 on the right, a 20-byte record gives mRemButNotUsed = 10 and mRemSpace =
            // 40 - 10 - 20 = 10, exactly the gap before the oldest record.
            mRemButNotUsed = mRemRightSpace;
            mRemSpace = mRemSpace - mRemRightSpace - tRealPL;
            // Marks the last record before the wrap; walks jump from it to the start of the
            // buffer.
            mEndPPtr = mLastPPtr;
            at = recAt(mQueue);
            mRemRightSpace = mRemLeftSpace = 0;
        }
    } else {
        // Once wrapped, mRemSpace is the single gap between newest and oldest record, so the check
        // at the top is enough.
        at = recAt(bytesOf(mLastPPtr) + recSize(mLastPPtr));
        mRemSpace -= tRealPL;
    }
    mLastPPtr = at;
    mCopyPayloadToQueue(at, &mMyPayload);
    if (PIndex)
        *PIndex = at;
    return uTrue;
}

void GenPool::mCopyPayloadToQueue(GenPayload* tQPtr, GenPayload* tBufferPtr)
{
    GenPayloadHead* h = tQPtr;
    const GenPayload& s = *tBufferPtr;
    h->mPayloadLength = s.mPayloadLength;
    h->mPayloadPendingInfo = s.mPayloadPendingInfo;
    h->mTtl = s.mTtl;
    h->mTtlHandle = s.mTtlHandle;
    h->mUId = s.mUId;
    h->mPad = 0;
    if (s.mIsArg) {
        h->mIsArg = s.mIsArg;
        h->mArgLen = s.mArgLen;
        h->mArgPendingInfo = s.mArgPendingInfo;
    } else {
        h->mIsArg = h->mArgLen = h->mArgPendingInfo = 0;
    }
    // An argument callback without argument bytes is still the record's
    // only callback.
    h->mTtlArgHandle = s.mTtlArgHandle;
    xc8* body = bytesOf(tQPtr) + kHeadLen;
    if (s.mPayload && s.mPayloadLength)
        memcpy(body, s.mPayload, s.mPayloadLength);
    // Kept as an offset from the record's start, not as an address, so it stays right when the
    // record is copied elsewhere.
    h->mArgPtr = kHeadLen + s.mPayloadLength + s.mPayloadPendingInfo;
    if (s.mIsArg && s.mArg && s.mArgLen)
        memcpy(bytesOf(tQPtr) + h->mArgPtr, s.mArg, s.mArgLen);
    mCurPCount++;
}

// Moves the newest record's delta and returns the change really made. With a delta of 3 and steps
// = -5, a record behind others goes to 0 and the result is -3.
xi32 GenPool::mAddLastTtl(xi32 steps)
{
    if (mCurPCount == 0 || mLastPPtr == nullptr)
        return 0;
    // The oldest record keeps at least 1, so it falls due on a coming tick; one behind others may
    // go to 0, due together with its predecessor.
    xi64 floor = mLastPPtr == mFirstPPtr ? 1 : 0;
    xi64 want = (xi64)mLastPPtr->mTtl + steps;
    if (want < floor)
        want = floor;
    xi32 moved = (xi32)(want - (xi64)mLastPPtr->mTtl);
    mLastPPtr->mTtl = (xui32)want;
    return moved;
}

// ---------------------------------------------------------------------------
// Growth

Boolean GenPool::mGrowPool()
{
    xui32 newSize = mQueueSize + mPoolGrowSize;
    mTempQueue = static_cast<xc8*>(calloc(newSize, 1));
    if (mTempQueue == nullptr) {
        genErrSet("mTempQueue is NULL");
        return uFalse;
    }
    xc8* dst = mTempQueue;
    if (mCurPCount == 0) {
        mNextPPtr = nullptr;
        xc8* old = mQueue;
        mQueue = dst;
        mTempQueue = nullptr;
        xui32 oldSize = mQueueSize;
        // sFreshLayout reads both the new buffer and the new size, so they are set before it.
        mQueueSize = newSize;
        sFreshLayout();
        free(old);
        if (mGrowNotifyFn)
            mGrowNotifyFn(this, (xi32)oldSize);
        return uTrue;
    }

    xc8* first = bytesOf(mFirstPPtr);
    xc8* lastEnd = bytesOf(mLastPPtr) + recSize(mLastPPtr);
    // The read cursor is carried over only if it points into queued records. Otherwise it becomes
    // null, which mNextPayload refuses.
    xc8* cursor = bytesOf(mNextPPtr);
    xc8* newCursor = nullptr;
    GenPayload* newLast;
    if (!sIsWrapped()) {
        memcpy(dst, first, (size_t)(lastEnd - first));
        newLast = recAt(dst + (bytesOf(mLastPPtr) - first));
        if (cursor >= first && cursor < lastEnd)
            newCursor = dst + (cursor - first);
    } else {
        // The piece from the oldest record to mEndPPtr goes first and the piece at the start of
        // the buffer after it, which restores queue order and closes the unused end.
        xc8* endEnd = bytesOf(mEndPPtr) + recSize(mEndPPtr);
        size_t n1 = (size_t)(endEnd - first);
        memcpy(dst, first, n1);
        memcpy(dst + n1, mQueue, (size_t)(lastEnd - mQueue));
        newLast = recAt(dst + n1 + (bytesOf(mLastPPtr) - mQueue));
        if (cursor >= first && cursor < endEnd)
            newCursor = dst + (cursor - first);
        else if (cursor >= mQueue && cursor < lastEnd)
            newCursor = dst + n1 + (cursor - mQueue);
    }
    mFirstPPtr = recAt(dst);
    mLastPPtr = newLast;
    mNextPPtr = recAt(newCursor);
    mEndPPtr = nullptr;
    // The end set aside at the wrap is usable again, and all free space is now on the right. 100
    // bytes with 80 in records, mRemSpace 10 and mRemButNotUsed 10, grown by 50, give 70, which is
    // 150 - 80.
    mRemSpace += mPoolGrowSize + mRemButNotUsed;
    mRemButNotUsed = 0;
    mRemRightSpace = mRemSpace;
    mRemLeftSpace = 0;

    free(mQueue);
    mQueue = dst;
    mTempQueue = nullptr;
    xui32 oldSize = mQueueSize;
    mQueueSize = newSize;
    if (mGrowNotifyFn)
        mGrowNotifyFn(this, (xi32)oldSize);
    return uTrue;
}

// The id table holds record addresses, so this walks the queue from oldest to newest and stores
// each record's present address under its id.
Boolean GenPool::mIndexReArrange()
{
    if (mMyID == nullptr || mCurPCount == 0)
        return uTrue;
    GenPayload* rec = mFirstPPtr;
    for (xui32 i = 0; i < mCurPCount; i++) {
        GenPayload* pos = rec;
        if (mMyID->mModify(rec->mUId, &pos, nullptr) == uFalse) {
            // Growth comes with load: a limited line, never the console's.
            if (rec == mLastPPtr)
                ULOG(LOG_MIN, MOD_APP, "GenPool", "mMyID->mModify is uFalse!!!!");
            return uFalse;
        }
        if (rec == mLastPPtr)
            break;
        if (sIsWrapped() && rec == mEndPPtr)
            rec = recAt(mQueue);
        else
            rec = recAt(bytesOf(rec) + recSize(rec));
    }
    return uTrue;
}

// ---------------------------------------------------------------------------
// Taking off

xui32 GenPool::sTakeOldest(Boolean carryTtl, Boolean freeAllWhenEmpty)
{
    GenPayload* rec = mFirstPPtr;
    xui32 size = recSize(rec);
    xui32 ttl = rec->mTtl;
    mCurPCount--;
    mRemSpace += size;
    if (sIsWrapped()) {
        // The last record before the wrap is gone, so the oldest is now at the start of the
        // buffer. The queue is no longer wrapped, and the end set aside joins the free space on
        // the right.
        if (rec == mEndPPtr) {
            mFirstPPtr = recAt(mQueue);
            mRemSpace += mRemButNotUsed;
            mRemRightSpace = mRemSpace;
            mRemButNotUsed = 0;
            mEndPPtr = nullptr;
        } else {
            mFirstPPtr = recAt(bytesOf(rec) + size);
        }
    } else if (mCurPCount == 0) {
        if (freeAllWhenEmpty) {
            sFreshLayout();
        } else {
            // Positions stay; the next set lays the queue out afresh.
            if (bytesOf(rec) == mQueue)
                mRemLeftSpace = mQueueSize;
            mRemRightSpace += size;
        }
    } else {
        mFirstPPtr = recAt(bytesOf(rec) + size);
        mRemLeftSpace += size;
    }
    if (carryTtl && mCurPCount > 0)
        mFirstPPtr->mTtl += ttl;
    return size;
}

// Hands out pointers into the record, not copies. arg and argLen are left untouched if the record
// has no argument, so callers must look at mIsArg or preset them.
void GenPool::sOutputs(GenPayload* rec, void** payload, xui16* plength, void** arg,
                       xui16* argLen)
{
    if (payload)
        *payload = bytesOf(rec) + kHeadLen;
    if (plength)
        *plength = rec->mPayloadLength;
    if (rec->mIsArg) {
        if (arg)
            *arg = bytesOf(rec) + rec->mArgPtr;
        if (argLen)
            *argLen = rec->mArgLen;
    }
}

// Takes off the oldest record early and passes its remaining ticks to the next. The pointers
// returned lead into queue space already given back, so they hold only until a later set or growth
// reuses it.
Boolean GenPool::mGetPayload(void** payload, xui16* plength, void** arg, xui16* length)
{
    if (mCurPCount == 0) {
        genErrSet("mCurPCount == 0");
        return uFalse;
    }
    GenPayload* rec = mFirstPPtr;
    // The id and the outputs are read before the take, which may move mFirstPPtr on.
    xi32 uid = rec->mUId;
    sOutputs(rec, payload, plength, arg, length);
    sTakeOldest(uTrue, uFalse);
    // A uid that is not ours any more: the record is gone all the same.
    if (mMyID && mMyID->mReset(uid) == uFalse)
        return uFalse;
    return uTrue;
}

Boolean GenPool::mGetPayload(xui32* addr)
{
    if (mCurPCount == 0) {
        genErrSet("mCurPCount == 0");
        return uFalse;
    }
    GenPayload* rec = mFirstPPtr;
    if (addr) {
        // Copies at most four bytes; a shorter payload leaves the remaining bytes of addr as they
        // were.
        xui32 n = rec->mPayloadLength < sizeof(*addr) ? rec->mPayloadLength : sizeof(*addr);
        memcpy(addr, bytesOf(rec) + kHeadLen, n);
    }
    return mGetPayload(nullptr, nullptr, nullptr, nullptr);
}

// Drops the record at ptr and returns the new oldest one, or null when the queue is empty. ptr and
// lptr must be the present oldest and newest records. plength gets the full size of the dropped
// record, with head and padding.
GenPayload* GenPool::mGetNextPayloadPtr(GenPayload* ptr, GenPayload* lptr, xui32* plength)
{
    if (mCurPCount == 0 || ptr == nullptr || ptr != mFirstPPtr || lptr != mLastPPtr) {
        genErrSet("mGetNextPayloadPtr(%p,%p) is not the queue", (void*)ptr, (void*)lptr);
        return nullptr;
    }
    xui32 size = sTakeOldest(uFalse, uTrue);
    if (plength)
        *plength = size;
    return mCurPCount ? mFirstPPtr : nullptr;
}

// ---------------------------------------------------------------------------
// Ticks

Boolean GenPool::mHandleTtl()
{
    if (mMaxPayloadSize == 0) {
        genErrSet("mMaxPayloadSize setted zero");
        return uFalse;
    }
    if ((xi32)mCurPCount < 0) {
        genErrSet("mCurPCount(%d)<GENPOOL_ZERO(%d)", (xi32)mCurPCount, 0);
        return uFalse;
    }
    if (mCurPCount == 0)
        return uTrue;
    if (mFirstPPtr == nullptr || mLastPPtr == nullptr) {
        genErrSet("Internal member NULL mFirstPPtr(0x%p) mLastPPtr(0x%p)", (void*)mFirstPPtr,
                  (void*)mLastPPtr);
        return uFalse;
    }
    // These marks tell the next set that time has passed and how many ticks its delta must cover.
    mNhc++;
    mCthf = uTrue;
    mDt = 0;
    mCurDelPCount = 0;

    // Only the oldest record is counted down; the others wait relative to it, so a tick costs the
    // same however long the queue is.
    if (mFirstPPtr->mTtl > 1) {
        mFirstPPtr->mTtl--;
        return uTrue;
    }

    // Payloads queued by a callback wait for the next tick.
    xui32 budget = mCurPCount;
    xi32  plainRun = 0;
    for (xui32 i = 0; i < budget && mCurPCount > 0; i++) {
        // Only plain callbacks count toward the limit, and a negative limit switches it off. Due
        // records left over keep a delta of 0 and are taken at the next tick.
        if (mMaxProcessingTtlCount >= 0 && plainRun > mMaxProcessingTtlCount)
            break;
        // The first record is due at 1 or 0; those behind it are due in the same tick only at 0.
        if (i > 0 && mFirstPPtr->mTtl != 0)
            break;
        GenPayload* rec = mFirstPPtr;
        xui32 size = recSize(rec);
        // mLocalBuffer is mMaxPayloadSize bytes long, so this check must stand before the copy.
        if (size > mMaxPayloadSize) {
            genErrSet("Invalid payload lengthInput payload length(%d), Max payload length(%d)",
                      (int)size, (int)mMaxPayloadSize);
            return uFalse;
        }
        // Callbacks may set into this pool: they get a copy, not queue space.
        memcpy(mLocalBuffer, rec, size);
        // No ticks are carried over, since the record's time has run out. The space is freed
        // before the callbacks, so they can set into it.
        sTakeOldest(uFalse, uTrue);
        mCurDelPCount++;
        GenPayload* copy = recAt(mLocalBuffer);
        if (mMyID && mMyID->mReset(copy->mUId) == uFalse) {
            xc8 prev[sizeof(errorData.string)];
            keepErr(prev);
            genErrSet("%smMyID->mReset(%d) Fail", prev, copy->mUId);
            return uFalse;
        }
        // Whether the next one is due is read before the callbacks run.
        Boolean goOn = (mCurPCount > 0 && mFirstPPtr->mTtl == 0) ? uTrue : uFalse;
        xc8* payload = mLocalBuffer + kHeadLen;
        if (copy->mTtlHandle) {
            copy->mTtlHandle(payload, copy->mPayloadLength, this);
            plainRun++;
        }
        if (copy->mTtlArgHandle) {
            copy->mTtlArgHandle(payload, copy->mPayloadLength,
                                copy->mIsArg ? mLocalBuffer + copy->mArgPtr : nullptr,
                                copy->mArgLen, this);
        }
        if (!goOn)
            break;
    }
    return uTrue;
}

// ---------------------------------------------------------------------------
// Looking without taking off

Boolean GenPool::mRewind()
{
    if (mCurPCount == 0) {
        genErrSet("mCurPCount == 0");
        return uFalse;
    }
    if (mFirstPPtr == nullptr) {
        genErrSet("mFirstPPtr is NULL");
        return uFalse;
    }
    mNextPPtr = mFirstPPtr;
    mFirst = mLast = uFalse;
    return uTrue;
}

Boolean GenPool::mNextPayload(void** payload, xui16* plength, void** arg, xui16* argLength,
                              GenPayloadHead** pHead)
{
    if (mCurPCount == 0 || mLast) {
        genErrSet("mCurPCount==0 || mLast = uTrue");
        return uFalse;
    }
    // A cursor left behind by sets or takes is refused, never followed.
    if (bytesOf(mNextPPtr) < mQueue || bytesOf(mNextPPtr) + kHeadLen > mQueue + mQueueSize) {
        genErrSet("mNextPPtr(%p) is out of the queue", (void*)mNextPPtr);
        return uFalse;
    }
    GenPayload* rec = mNextPPtr;
    sOutputs(rec, payload, plength, arg, argLength);
    if (pHead)
        *pHead = rec;
    mOffset = bytesOf(rec);
    // The newest record is still delivered, and the call after it fails. Callers use that failure
    // as the end of the walk.
    if (rec == mLastPPtr)
        mLast = uTrue;
    else if (sIsWrapped() && rec == mEndPPtr)
        mNextPPtr = recAt(mQueue);
    else
        mNextPPtr = recAt(bytesOf(rec) + recSize(rec));
    mFirst = uTrue;
    return uTrue;
}

// The table stores record addresses, so pos points to the stored address and is read through once
// more to reach the record.
Boolean GenPool::sFindByUId(xi32 uid, GenPayload** rec)
{
    if (mMyID == nullptr) {
        genErrSet("no uid table for uid(%d)", uid);
        return uFalse;
    }
    GenPayload** pos = nullptr;
    if (mMyID->mFind(uid, &pos, nullptr) == uFalse || pos == nullptr || *pos == nullptr) {
        genErrSet("mMyID -> mFind(%d) return NULL", uid);
        return uFalse;
    }
    *rec = *pos;
    return uTrue;
}

Boolean GenPool::mPeekPayload(void** stkpload, xui16* length, xi32 uid, void** arg,
                              xui16* argLen)
{
    if (mCurPCount == 0) {
        genErrSet("mCurPCount==0");
        return uFalse;
    }
    GenPayload* rec = mFirstPPtr;
    // uid 0 asks for the oldest record, and needs no id table.
    if (uid != 0) {
        if (mMyID == nullptr) {
            genErrSet("no uid table for uid(%d)", uid);
            return uFalse;
        }
        if (mMyID->mIsUsed(uid) == uFalse) {
            xc8 prev[sizeof(errorData.string)];
            keepErr(prev);
            genErrSet("mMyID->mIsUsed Fail (%s)", prev);
            return uFalse;
        }
        if (!sFindByUId(uid, &rec))
            return uFalse;
    }
    sOutputs(rec, stkpload, length, arg, argLen);
    return uTrue;
}

// Clears the plain callback but leaves the record queued: the deltas behind it count from it, and
// its space can only be freed in order.
Boolean GenPool::mCancelPayload(xi32 uid)
{
    if (mMyID == nullptr) {
        genErrSet("no uid table for uid(%d)", uid);
        return uFalse;
    }
    if (mMyID->mIsUsed(uid) == uFalse)
        return uFalse;
    GenPayload* rec = nullptr;
    if (!sFindByUId(uid, &rec))
        return uFalse;
    rec->mTtlHandle = nullptr;
    return uTrue;
}

Boolean GenPool::mGetUId(xi32* uid)
{
    if (mMyID == nullptr) {
        genErrSet("no uid table");
        return uFalse;
    }
    if (mFirstPPtr == nullptr || uid == nullptr) {
        genErrSet("mFirstPPtr(%p) uid(%p)", (void*)mFirstPPtr, (void*)uid);
        return uFalse;
    }
    *uid = mFirstPPtr->mUId;
    return uTrue;
}

// ---------------------------------------------------------------------------
// Whole-pool operations

Boolean GenPool::mClean()
{
    Boolean ok = uTrue;
    memset(mQueue, 0, mQueueSize);
    if (mMyID && mMyID->mClean() == uFalse)
        ok = uFalse;
    mRemSpace = mRemRightSpace = mRemLeftSpace = mQueueSize;
    mRemButNotUsed = 0;
    mCurPCount = mCurDelPCount = mCurRetPCount = 0;
    mFirstPPtr = mLastPPtr = recAt(mQueue);
    mNextPPtr = mEndPPtr = nullptr;
    mFirst = mCthf = mCspf = uFalse;
    mDt = mNhc = 0;
    mIsValid = uFalse;
    return ok;
}

Boolean GenPool::mCopyAttr(GenPool* clone)
{
    if (clone == nullptr) {
        genErrSet("Invalid Null Argument");
        return uFalse;
    }
    clone->mDoHappenSetPayloadInTic = mDoHappenSetPayloadInTic;
    clone->mTtlHandle = mTtlHandle;
    clone->mTtlArgHandle = mTtlArgHandle;
    clone->mUserPtr = mUserPtr;
    return uTrue;
}

// Copies the records, oldest first, into clone through its normal set path, so they get new ids
// there. It uses this pool's read cursor, and a walk in progress is lost.
Boolean GenPool::mRebuild(GenPool* clone)
{
    if (clone == nullptr) {
        genErrSet("<GenPool::mRebuild> Fail!!");
        return uFalse;
    }
    if (mCurPCount == 0)
        return uTrue;
    if (mRewind() == uFalse) {
        genErrSet("<GenPool::mRewind()> Fail!!");
        return uFalse;
    }
    void* payload;
    void* arg;
    xui16 plen, argLen;
    GenPayloadHead* head;
    while (mNextPayload(&payload, &plen, &arg, &argLen, &head)) {
        Boolean ok;
        // arg was written only if the record has an argument, hence the test on mIsArg. A record
        // with just an argument callback must also take this form, or the callback would be lost.
        if (head->mIsArg || head->mTtlArgHandle) {
            ok = clone->mSetPayload(payload, head->mIsArg ? arg : nullptr, plen, head->mArgLen,
                                    nullptr, head->mTtlArgHandle, head->mTtl);
        } else {
            ok = clone->mSetPayload(payload, plen, nullptr, head->mTtlHandle, head->mTtl);
        }
        if (!ok) {
            genErrSet("<GenPool::mRebuildmSetPayload() Fail");
            return uFalse;
        }
    }
    return uTrue;
}

Boolean GenPool::mClone(GenPool** clone, xui32 poolSize)
{
    if (clone == nullptr) {
        genErrSet("Invalid Null Argument");
        return uFalse;
    }
    // In a wrapped queue this also counts the unused end of the buffer, so it is never less than
    // the records need.
    xui32 used = mQueueSize - mRemSpace;
    xui32 size = poolSize ? poolSize : mQueueSize;
    if (size < used) {
        genErrSet("clone pool size > [%u]", used);
        return uFalse;
    }
    xui32 uidSize = mMyID ? mMyID->mMaxBucketNum : 0;
    xi32  uidGrow = mMyID ? (xi32)mMyID->mGrowNum : -1;
    GenPool* np = new (std::nothrow) GenPool(size, mMaxTTL, mPoolGrowSize, uidSize, uidGrow,
                                             mMaxProcessingTtlCount, mLable, mMaxHeadArgLen,
                                             mGrowNotifyFn, 0);
    // np may be null after a failed allocation; mCopyAttr fails only in that case, so there is
    // nothing to delete here.
    if (!mCopyAttr(np)) {
        genErrSet("<GenPool::mCopyAttr(*clonepool)> Fail  ");
        return uFalse;
    }
    // A half-made or half-filled clone is nobody's: it goes.
    if (!np->mIsValid || !mRebuild(np)) {
        delete np;
        return uFalse;
    }
    *clone = np;
    return uTrue;
}
