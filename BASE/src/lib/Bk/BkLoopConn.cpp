// In-process loopback connection: creation, establishment, sending,
// delivery one message per pass, and ending.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "BASE/Bk/BkLoopConn.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"

namespace {

const char* const kSrc = "BkLoopConn";

// Entry and exit of every step at DEB3.
class StepLog {
public:
    explicit StepLog(const char* name) : mName(name)
    {
        ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "< %s > begin", mName);
    }
    ~StepLog() { ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "< %s > end", mName); }
    // A copy would write a second end line for the same step.
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;

private:
    const char* mName;
};

// Handed to the queue in mInit. The old size arrives as an argument while the new one is read from
// the pool, so the pool must already carry its new mQueueSize when it calls this.
void growNotifyFn(void* gen, xi32 oldSize)
{
    GenPool* pool = static_cast<GenPool*>(gen);
    if (pool == nullptr)
        return;
    ULOG(LOG_INFO, MOD_LIBBK, kSrc, "bkLoopConn[%s] Grow (%d) => (%d)", pool->mLable, (int)oldSize,
         (int)pool->mQueueSize);
}

// Handler of the first timer, registered by mEstablish with the connection as its user pointer. On
// success mMakeConnected replaces that timer with the delivery one, so this runs once per
// connection; if the unregistering fails, the first timer stays in place.
void bkLoopConnEstablish(BkWorld* world, BkSensorTimer* sensor)
{
    (void)world;
    void* user = nullptr;
    BkRtn rc = bkSensorTimerGetUserPtr(sensor, &user);
    if (rc != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "Get User Ptr Fail(%d)", (int)rc);
        return;
    }
    // May release the connection: nothing after it.
    static_cast<BkLoopConn*>(user)->mMakeConnected();
}

// Delivers at most one message per call. The timer is left enabled while messages remain and is
// disabled with the last one: with three messages queued, the first two calls leave it on and the
// third turns it off. A failed read, or a failed disabling after the last message, ends and
// deletes the connection.
void bkLoopConnHandleRdFn(BkWorld* world, BkSensorTimer* sensor)
{
    void* user = nullptr;
    BkRtn rc = bkSensorTimerGetUserPtr(sensor, &user);
    if (rc != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "Get User Ptr Fail(%d)", (int)rc);
        return;
    }
    BkLoopConn* conn = static_cast<BkLoopConn*>(user);
    if (conn == nullptr || conn->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnHandleRdFn : conn is invalid or null");
        rc = bkWorldUnregister(world, sensor);
        if (rc != bkRtn_SUCCESS)
            ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnHandleRdFn : Unregister Fail(%d)", (int)rc);
        return;
    }
    // Nothing waiting (the queue was replaced by an empty one): rest.
    if (conn->mGenPool != nullptr && conn->mGenPool->mCurPCount == 0) {
        // mReadMsg reports a get without a message as a failure, and the failure path below
        // deletes the connection, so an empty queue has to be turned away here.
        ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "this conn have no more msg. so sensorTimer is disable");
        bkSensorTimerDisable(conn->mSensorTimer);
        return;
    }

    // The read handler runs inside this call, and conn is read again afterwards, so the record
    // must still exist then. mDestroy fits that: it clears mIsValid and frees the queue but keeps
    // the record.
    rc = conn->mReadMsg();
    if (rc == bkRtn_SUCCESS) {
        // Destroyed by its own read handler: the record is its owner's now.
        if (conn->mIsValid != uTrue)
            return;
        if (conn->mGenPool->mCurPCount > 0) {
            ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "this conn have more msg. so sensorTimer is enable");
            return;
        }
        ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "this conn have no more msg. so sensorTimer is disable");
        rc = bkSensorTimerDisable(conn->mSensorTimer);
        if (rc == bkRtn_SUCCESS)
            return;
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "BkSensorTimerEnable Fail(%d)", (int)rc);
    }
    ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnHandleRdFn : mReadMsg fail");
    conn->mPrintf();
    // The delete runs mDestroy once more through the destructor. After a completed first run the
    // timer and queue are null and the state is ABORT, so the handler is not told twice.
    conn->mDestroy();
    delete conn;
}

} // namespace

// ---------------------------------------------------------------------------
// The record

BkLoopConn::BkLoopConn(BkLoopConnHandleRead handleRead, BkLoopConnHandleEvent handleEvent,
                       const xc8* name, xui32 queueLen, xui32 grow)
    : mSensorTimer(nullptr), mGenPool(nullptr), mState(bkLoopConnState_INIT),
      mHandleRead(nullptr), mHandleEvent(nullptr), mIsValid(uFalse), mUserPtr(nullptr),
      mWorld(nullptr)
{
    StepLog l("BkLoopConn()");
    mName[0] = 0;
    // A constructor has no return code, so the result of mInit is read from mIsValid by whoever
    // created the record.
    mInit(handleRead, handleEvent, name, queueLen, grow);
}

// Ending through the destructor still raises the ABORT event, unless the state is ABORT already,
// as after mTerm or an earlier mDestroy.
BkLoopConn::~BkLoopConn()
{
    StepLog l("~BkLoopConn()");
    mDestroy();
}

// Fills a fresh record. The timer and queue pointers are overwritten without being released, so it
// must not run on a connection that still holds either of them. mIsValid stays uFalse until the
// queue exists.
BkRtn BkLoopConn::mInit(BkLoopConnHandleRead handleRead, BkLoopConnHandleEvent handleEvent,
                        const xc8* name, xui32 queueLen, xui32 grow)
{
    StepLog l("mInit");
    mIsValid = uFalse;
    memset(mName, 0, sizeof(mName));
    const xc8* n = name != nullptr ? name : "bkLoopConn";
    size_t len = strlen(n);
    // At most BK_LOOP_NAME_LEN - 1 bytes are copied; the terminator comes from the memset above,
    // so that has to stay ahead of the copy.
    memcpy(mName, n, len < BK_LOOP_NAME_LEN - 1 ? len : BK_LOOP_NAME_LEN - 1);
    if (len > BK_LOOP_NAME_LEN - 1)
        ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "name is too long(%d). so cut[%s]", (int)len, mName);
    mSensorTimer = nullptr;
    mState = bkLoopConnState_INIT;
    mHandleRead = handleRead;
    mHandleEvent = handleEvent;

    // The name has to be complete by now because it is passed on as the queue's label, which
    // growNotifyFn prints. Both a null result and a pool that is not valid count as failure, and
    // the delete below does nothing for null.
    mGenPool = new (std::nothrow) GenPool(queueLen, 0, grow, 0, -1, 0, mName, 0, growNotifyFn, 0);
    if (mGenPool == nullptr || mGenPool->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mGenPool = new GenPool(queueLen(%d),grow(%d))",
             (int)queueLen, (int)grow);
        delete mGenPool;
        mGenPool = nullptr;
        return bkRtn_NOTALLOC;
    }
    mUserPtr = nullptr;
    mWorld = nullptr;
    // Set last: a valid connection has a queue, and mSend relies on that by using mGenPool without
    // a null check of its own.
    mIsValid = uTrue;
    return bkRtn_SUCCESS;
}

// Builds the record, publishes it and starts the establishment. Success means only that the first
// timer is registered; CONNECTED is reported later by mMakeConnected. Once the arguments are
// accepted, each failure leaves *ppConn null and the record deleted.
BkRtn BkLoopConn::sRequestConnection(BkWorld* world, BkLoopConnHandleRead handleRead,
                                     BkLoopConnHandleEvent handleEvent, BkLoopConn** ppConn,
                                     BkLoopOpt* opt)
{
    StepLog l("sRequestConnection");
    if (world == nullptr || ppConn == nullptr || opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnRequestConnection : null input[%p,%p,%p]",
             (void*)world, (void*)ppConn, (void*)opt);
        return bkRtn_BADARG;
    }
    *ppConn = nullptr;
    BkLoopConn* conn = new (std::nothrow)
        BkLoopConn(handleRead, handleEvent, opt->mName, opt->mQueueLen, opt->mGrow);
    if (conn == nullptr || conn->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "new BkLoopConn fail");
        // mInit stores the event handler before it creates the queue, so when the queue fails,
        // this delete raises ABORT from a record still in INIT, at a time when *ppConn is null.
        delete conn;
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "Request BkLoop Connection Fail(%d)", (int)bkRtn_BADARG);
        return bkRtn_BADARG;
    }
    // Written before any event, so an ABORT handler sees its connection.
    *ppConn = conn;
    // The user pointer and world must be in place before mEstablish: it registers the timer in
    // mWorld, and an ABORT raised from there may ask for the user pointer.
    conn->mUserPtr = opt->userPtr;
    conn->mWorld = world;
    BkRtn rc = conn->mEstablish();
    if (rc != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "conn->mEstablish fail");
        // No event comes from this delete, since both failure paths of mEstablish leave the state
        // at ABORT.
        delete conn;
        *ppConn = nullptr;
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "Request BkLoop Connection Fail(%d)", (int)rc);
        return rc;
    }
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Establishment

BkRtn BkLoopConn::mEstablish()
{
    StepLog l("mEstablish");
    BkSensorTimerOpt o;
    bkSensorTimerOptSetDefault(&o);
    // The change to CONNECTED is left to the timer's handler instead of being made here. Until it
    // runs the state is INIT, and mSend only queues.
    o.mHandleTimer = bkLoopConnEstablish;
    o.mInitial = 10;
    o.mReload = 500;
    o.mUserPtr = this;
    BkSensorTimer* s = nullptr;
    BkRtn rc = bkWorldRegister(mWorld, &o, &s);
    if (rc != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "ERROR : mSensorTimer register fail(%d)", (int)rc);
        mDestroy();
        return bkRtn_NOTALLOC;
    }
    // A timer missing despite a success code is treated apart from a failed registration: that one
    // goes through mDestroy and raises ABORT, while this one only sets the state, which keeps the
    // caller's delete silent as well.
    if (s == nullptr) {
        ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "ERROR : mEstablish mSensorTimer NULL");
        // Ended without an event, as a termination.
        mState = bkLoopConnState_ABORT;
        return bkRtn_NOTALLOC;
    }
    mSensorTimer = s;
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "INFO : BkLoopConn(%u) establishLoop",
         (unsigned)(uintptr_t)this);
    return bkRtn_SUCCESS;
}

// Exchanges the establishment timer for the delivery timer, then reports CONNECTED. If the second
// registration fails the object deletes itself, so a caller must not use the connection after this
// returns.
BkRtn BkLoopConn::mMakeConnected()
{
    StepLog l("mMakeConnected");
    // The old timer goes first because mSensorTimer can hold only one. If this fails nothing has
    // changed: the state is still INIT and the old timer is still owned.
    BkRtn rc = bkWorldUnregister(mWorld, mSensorTimer);
    if (rc != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, " ");
        return rc;
    }
    mSensorTimer = nullptr;

    BkSensorTimerOpt o;
    bkSensorTimerOptSetDefault(&o);
    o.mHandleTimer = bkLoopConnHandleRdFn;
    o.mInitial = 0;
    o.mReload = 0;
    o.mUserPtr = this;
    o.mRepeatNum = 0;
    o.mMinGuardTime = 0;
    o.mGuardNum = 3;
    BkSensorTimer* s = nullptr;
    rc = bkWorldRegister(mWorld, &o, &s);
    if (rc != bkRtn_SUCCESS || s == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "ERROR : mSensorTimer register fail(%d)", (int)rc);
        mDestroy();
        // Only locals may be used from here on. The return value also covers a registration that
        // reported success without giving a timer, so that case does not come back as success.
        delete this;
        return rc != bkRtn_SUCCESS ? rc : bkRtn_NOTALLOC;
    }
    mSensorTimer = s;
    // Delivery starts switched off, as there may be nothing to deliver; it is switched on below
    // for waiting messages, or later by mSend. If this fails, the state stays INIT and no event is
    // raised.
    rc = bkSensorTimerDisable(mSensorTimer);
    if (rc != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "BkSensorTimerDisable Fail(%d)", (int)rc);
        return rc;
    }
    // The state must change before the handler is told. A handler that sends from inside the
    // CONNECTED event would otherwise be taken for INIT: its message would be queued with nothing
    // to enable the timer.
    mState = bkLoopConnState_CONNECTED;
    // What was sent while INIT is delivered from the next pass on.
    if (mGenPool != nullptr && mGenPool->mCurPCount > 0)
        bkSensorTimerEnable(mSensorTimer);
    if (mHandleEvent != nullptr)
        mHandleEvent(this, bkLoopConnState_CONNECTED);
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Sending and delivery

BkRtn BkLoopConn::mSend(const void* msg, xui32 len)
{
    // Success means queued, not delivered. The read handler is not called from here; it runs from
    // bkLoopConnHandleRdFn when the timer next fires.
    StepLog l("mSend");
    if (mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "request send for invalid connection");
        return bkRtn_BADSTATE;
    }
    // The queue keeps a 16-bit length: a longer message would be cut.
    if (len > BK_LOOP_MAX_MSG_LEN) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mSend : message too long(%u)/(%u)", len,
             BK_LOOP_MAX_MSG_LEN);
        return bkRtn_BADARG;
    }
    if (mGenPool->mSetPayload(msg, (xui16)len, nullptr, nullptr, 0) != uTrue) {
        // OVERFLOW is an event only: mState is not changed and the connection goes on. Any refusal
        // by the queue is reported this way, and the message has not been taken.
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mSend : mGenPool->mSetPayload(%u) fail[%s]", len,
             errorData.string);
        if (mHandleEvent != nullptr)
            mHandleEvent(this, bkLoopConnState_OVERFLOW);
        return bkRtn_NOTALLOC;
    }
    // While INIT the establishment keeps its own pace; CONNECTED starts
    // the delivery of what waits.
    if (mState != bkLoopConnState_CONNECTED)
        return bkRtn_SUCCESS;
    // The message is already queued here, so if this call fails an error is returned although the
    // message may still be delivered; sending it again would queue it twice.
    BkRtn rc = bkSensorTimerEnable(mSensorTimer);
    if (rc != bkRtn_SUCCESS)
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "BkSensorTimerEnable Fail(%d)", (int)rc);
    return rc;
}

// Takes one message from the queue and passes it to the read handler. The caller should have
// checked that something waits, since a get that yields nothing is returned as an error.
BkRtn BkLoopConn::mReadMsg()
{
    StepLog l("mReadMsg");
    if (mGenPool == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mReadMsg : invalid conn");
        return bkRtn_BADSTATE;
    }
    void* msg = nullptr;
    xui16 len = 0;
    if (mGenPool->mGetPayload(&msg, &len, nullptr, nullptr) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mGenPool->mGetPayload fail");
        return bkRtn_NOTALLOC;
    }
    // Without a read handler the message is taken and dropped and the call still succeeds, so the
    // queue drains all the same.
    if (mHandleRead != nullptr)
        mHandleRead(this, msg, len);
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Ending

BkRtn BkLoopConn::mDestroy()
{
    // Releases what the connection holds but not the record itself. It can be called again: null
    // pointers and the ABORT state make a repeated run pass through without a second event.
    StepLog l("mDestroy");
    if (mSensorTimer != nullptr) {
        // The timer goes before the queue because it carries this object as its user pointer and
        // its handler reads the queue. If it cannot be unregistered, everything is left as it was,
        // still valid.
        BkRtn rc = bkWorldUnregister(mWorld, mSensorTimer);
        if (rc != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBBK, kSrc, "Unregister Fail(%d)", (int)rc);
            return rc;
        }
        mSensorTimer = nullptr;
    }
    // Messages not yet delivered are discarded with the queue.
    delete mGenPool;
    mGenPool = nullptr;
    // Invalid before the event: a send, a termination or a nested destroy
    // from the ABORT handler finds nothing to work on.
    mIsValid = uFalse;
    if (mState != bkLoopConnState_ABORT) {
        mState = bkLoopConnState_ABORT;
        if (mHandleEvent != nullptr)
            mHandleEvent(this, bkLoopConnState_ABORT);
    }
    // Cleared after the event so that the ABORT handler can still fetch it with
    // bkLoopConnGetUserPtr. The record is sure to exist here as far as mTerm goes, which refuses
    // an invalid connection.
    mUserPtr = nullptr;
    return bkRtn_SUCCESS;
}

// Ends the connection and frees the record without an event: with the state set to ABORT first,
// the mDestroy run by the destructor finds nothing to report. The caller's pointer is dead after
// success.
BkRtn BkLoopConn::mTerm()
{
    StepLog l("mTerm");
    if (mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "request termination for invalid connection");
        return bkRtn_BADSTATE;
    }
    mState = bkLoopConnState_ABORT;
    delete this;
    return bkRtn_SUCCESS;
}

// Returns a static buffer shared by all connections; the next call overwrites it, so copy the text
// if it has to last.
const xc8* BkLoopConn::mPrintf()
{
    static xc8 text[512];
    int n = snprintf(text, sizeof(text),
                     "LoopConn[%s] State[%s] mSensorTimer[0x%p] mHandleRead[0x%p] "
                     "mHandleEvent[0x%p] mUserPtr[0x%p]",
                     mName, bkLoopConnPrintf(mState), (void*)mSensorTimer,
                     (void*)(uintptr_t)mHandleRead, (void*)(uintptr_t)mHandleEvent, mUserPtr);
    // snprintf returns the length the full text would have had. Were that 600, text + n would lie
    // beyond the 512 bytes and the size left would wrap round to a huge number, so the queue part
    // is added only when the first part fitted.
    if (mGenPool != nullptr && n > 0 && (size_t)n < sizeof(text))
        snprintf(text + n, sizeof(text) - (size_t)n,
                 "\nQS(%d) RS(%d) RRS(%d) LRS(%d) RBNU(%d) PC(%d) CPS(%d)",
                 (int)mGenPool->mQueueSize, (int)mGenPool->mRemSpace,
                 (int)mGenPool->mRemRightSpace, (int)mGenPool->mRemLeftSpace,
                 (int)mGenPool->mRemButNotUsed, (int)mGenPool->mCurPCount,
                 (int)mGenPool->mMyPayload.mPayloadLength);
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "%s", text);
    return text;
}

// ---------------------------------------------------------------------------
// Functions

BkRtn bkLoopSetDefault(BkLoopOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopSetDefault : null input");
        return bkRtn_BADARG;
    }
    opt->userPtr = nullptr;
    // mInit puts "bkLoopConn" in place of a null name.
    opt->mName = nullptr;
    opt->mQueueLen = 1;
    opt->mGrow = 1;
    return bkRtn_SUCCESS;
}

BkRtn bkLoopConnRequestConnection(BkWorld* world, BkLoopConnHandleRead handleRead,
                                  BkLoopConnHandleEvent handleEvent, BkLoopConn** ppConn,
                                  BkLoopOpt* opt)
{
    return BkLoopConn::sRequestConnection(world, handleRead, handleEvent, ppConn, opt);
}

BkRtn bkLoopConnSend(BkLoopConn* conn, const void* msg, xui32 len)
{
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnSend : null input");
        return bkRtn_BADARG;
    }
    BkRtn rc = conn->mSend(msg, len);
    if (rc != bkRtn_SUCCESS)
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "Msg Send Fail(%d)", (int)rc);
    return rc;
}

// After success conn has been deleted, so only the return code is used below the call.
BkRtn bkLoopConnTerm(BkLoopConn* conn)
{
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnTerm : null input");
        return bkRtn_BADARG;
    }
    BkRtn rc = conn->mTerm();
    if (rc != bkRtn_SUCCESS)
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "BkLoop Connection Terminate Fail(%d)", (int)rc);
    return rc;
}

// Unlike bkLoopConnTerm this raises ABORT and keeps the record. mTerm refuses the record
// afterwards because it is no longer valid, so its owner has to delete it.
BkRtn bkLoopConnDestroy(BkLoopConn* conn)
{
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnDestroy : null input");
        return bkRtn_BADARG;
    }
    BkRtn rc = conn->mDestroy();
    if (rc != bkRtn_SUCCESS)
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnDestroy] Msg Destory Fail(%d)", (int)rc);
    return rc;
}

BkRtn bkLoopConnGetUserPtr(BkLoopConn* conn, void** userPtr)
{
    if (conn == nullptr || userPtr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnGetUserPtr : invalid arguments(%p,%p",
             (void*)conn, (void*)userPtr);
        return bkRtn_BADARG;
    }
    *userPtr = conn->mUserPtr;
    return bkRtn_SUCCESS;
}

// Hands out the connection's own queue, not a copy; mDestroy still deletes it. After mDestroy the
// result is null with a success code.
BkRtn bkLoopConnGetOutgoingQ(BkLoopConn* conn, GenPool** pool)
{
    if (conn == nullptr || pool == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnGetOutgoingQ : null input[%p,%p]", (void*)conn,
             (void*)pool);
        return bkRtn_BADARG;
    }
    *pool = conn->mGenPool;
    return bkRtn_SUCCESS;
}

BkRtn bkLoopConnSetOutgoingQ(BkLoopConn* conn, GenPool* pool)
{
    if (conn == nullptr || pool == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopConnSetOutgoingQ : null input[%p,%p]", (void*)conn,
             (void*)pool);
        return bkRtn_BADARG;
    }
    // The connection owns the new queue from now on and deletes it in mDestroy. The previous one
    // is not freed here, so a caller should fetch it with bkLoopConnGetOutgoingQ beforehand and
    // dispose of it. While still INIT, waiting messages are picked up by mMakeConnected.
    conn->mGenPool = pool;
    // Messages carried over are delivered from the next pass on.
    if (conn->mIsValid == uTrue && conn->mState == bkLoopConnState_CONNECTED &&
        pool->mCurPCount > 0)
        bkSensorTimerEnable(conn->mSensorTimer);
    return bkRtn_SUCCESS;
}

xc8* bkLoopGetConnName(BkLoopConn* conn)
{
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkLoopGetConnName] Invalid Arguments");
        return nullptr;
    }
    return conn->mName;
}

// Names a state or an event. The switch has no default, so other values reach the static buffer,
// whose text lasts until the next unknown value.
const xc8* bkLoopConnPrintf(BkLoopConnState state)
{
    static xc8 unknown[32];
    switch (state) {
    case bkLoopConnState_INIT:      return "INIT";
    case bkLoopConnState_CONNECTED: return "CONNECTED";
    case bkLoopConnState_ABORT:     return "ABORT";
    case bkLoopConnState_OVERFLOW:  return "OVERFLOW";
    }
    snprintf(unknown, sizeof(unknown), "UNKNOWN[%u]", (unsigned)state);
    return unknown;
}
