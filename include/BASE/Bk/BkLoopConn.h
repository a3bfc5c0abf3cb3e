// In-process loopback connection: a component sends messages to itself
// through the event loop. A message is copied into the connection's queue
// and handed to the read handler on a later pass, one per pass. No
// descriptor: world timer sensors establish the connection and deliver.
//
// Handlers are called synchronously from the connection's own steps:
// - the read handler must not destroy or terminate its own connection;
// - the ABORT handler must not send; it may call bkLoopConnDestroy;
// - the CONNECTED and OVERFLOW handlers may destroy the connection.
// After bkLoopConnDestroy the invalid record is the caller's to delete.
#pragma once

#include "BASE/Bk/BkSensor.h"
#include "BASE/Bk/BkType.h"
#include "BASE/Gen/GenPool.h"

class BkWorld;
class BkLoopConn;

enum BkLoopConnState : xui32 {
    bkLoopConnState_INIT      = 0,
    bkLoopConnState_CONNECTED = 1,
    bkLoopConnState_ABORT     = 2,
    // Only ever an event: the queue refused a message.
    bkLoopConnState_OVERFLOW  = 3,
};

// The queue carries a 16-bit length.
constexpr xui32 BK_LOOP_MAX_MSG_LEN = 65535;
constexpr xui32 BK_LOOP_NAME_LEN = 32;

struct BkLoopOpt {
    void*       userPtr;
    const xc8*  mName;       // null: "bkLoopConn"; cut to 31 characters
    xui32       mQueueLen;   // bytes; 0: the queue's own default
    xui32       mGrow;       // bytes per growth; 0: never grows
};

// msg points into the queue: good until the next send on the connection.
typedef void (*BkLoopConnHandleRead)(BkLoopConn* conn, void* msg, xui32 len);
typedef void (*BkLoopConnHandleEvent)(BkLoopConn* conn, BkLoopConnState event);

class BkLoopConn {
public:
    xc8                   mName[BK_LOOP_NAME_LEN];
    BkSensorTimer*        mSensorTimer;   // establishment while INIT, delivery after
    GenPool*              mGenPool;
    BkLoopConnState       mState;
    BkLoopConnHandleRead  mHandleRead;
    BkLoopConnHandleEvent mHandleEvent;
    Boolean               mIsValid;
    void*                 mUserPtr;
    BkWorld*              mWorld;

    BkLoopConn(BkLoopConnHandleRead handleRead, BkLoopConnHandleEvent handleEvent,
               const xc8* name, xui32 queueLen, xui32 grow);
    ~BkLoopConn();
    BkLoopConn(const BkLoopConn&) = delete;
    BkLoopConn& operator=(const BkLoopConn&) = delete;

    static BkRtn sRequestConnection(BkWorld* world, BkLoopConnHandleRead handleRead,
                                    BkLoopConnHandleEvent handleEvent, BkLoopConn** ppConn,
                                    BkLoopOpt* opt);
    BkRtn mInit(BkLoopConnHandleRead handleRead, BkLoopConnHandleEvent handleEvent,
                const xc8* name, xui32 queueLen, xui32 grow);
    BkRtn mEstablish();
    BkRtn mMakeConnected();
    BkRtn mSend(const void* msg, xui32 len);
    BkRtn mReadMsg();
    BkRtn mTerm();
    BkRtn mDestroy();
    // Two lines in a static buffer (not reentrant), also logged at DEB3.
    const xc8* mPrintf();
};

BkRtn bkLoopSetDefault(BkLoopOpt* opt);
// CONNECTED comes later through the event handler, never from inside this
// call. On failure *ppConn is null and nothing is left behind.
BkRtn bkLoopConnRequestConnection(BkWorld* world, BkLoopConnHandleRead handleRead,
                                  BkLoopConnHandleEvent handleEvent, BkLoopConn** ppConn,
                                  BkLoopOpt* opt);
// At most BK_LOOP_MAX_MSG_LEN bytes. A full queue that may not grow gives
// bkRtn_NOTALLOC and the OVERFLOW event; the state is not changed.
BkRtn bkLoopConnSend(BkLoopConn* conn, const void* msg, xui32 len);
// Ends silently and deletes the record.
BkRtn bkLoopConnTerm(BkLoopConn* conn);
// Ends with the ABORT event; the record stays, invalid, for the caller.
BkRtn bkLoopConnDestroy(BkLoopConn* conn);
BkRtn bkLoopConnGetUserPtr(BkLoopConn* conn, void** userPtr);
BkRtn bkLoopConnGetOutgoingQ(BkLoopConn* conn, GenPool** pool);
// The connection takes the new queue; the old one stays the caller's.
BkRtn bkLoopConnSetOutgoingQ(BkLoopConn* conn, GenPool* pool);
xc8*  bkLoopGetConnName(BkLoopConn* conn);
// "UNKNOWN[%u]" in a static buffer for values outside the enumeration.
const xc8* bkLoopConnPrintf(BkLoopConnState state);
