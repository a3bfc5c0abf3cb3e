// Framed stream connections over TCP and Unix-domain stream sockets.
//
// An entity (BkCTCPEntity) is one owner's endpoint: it fixes the framing of
// all its connections (TPKT, a caller-defined fixed header, or none), the
// owner's read and event callbacks and the buffer and queue sizes. Its
// connections live in pre-allocated slots that never move; each slot owns
// its read buffer, write buffer and outgoing queue for the life of the
// entity, so nothing is allocated per connection or per message once the
// buffers have reached the largest message seen.
//
// Everything runs on the one thread of the entity's event world.
//
// Events raised inside calls: OVERFLOW and ABORT can be raised from inside
// bkCTCPConnSend and bkCTCPConnSendTPKT, CONNECTED (or ABORT) from inside
// bkCTCPEntityPushIn and bkCTCPEntitySetConn. An ABORT, CLOSE or CANCEL
// handler is followed at once by the release of the connection. So after any
// such call an owner re-checks the connection's key (bkCTCPFindConn with the
// key it kept) before touching the connection pointer again.
#pragma once

#include <netdb.h>
#include <sys/un.h>

#include "BASE/Bk/BkType.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Gen/GenArray.h"
#include "BASE/Gen/GenPool.h"

class BkCTCPEntity;
class BkCTCPConn;
class BkCTCPMsg;

enum BkCTCPEntityType : xi32 {
    bkCTCPEntityTPKT   = 0,  // 4-byte RFC 1006 header, length counts the header
    bkCTCPEntityNoHead = 1,  // no framing: each read is delivered whole
    bkCTCPEntityHead   = 2,  // caller-defined header of mHeadLen bytes
};

enum BkCTCPState : xi32 {
    bkCTCPStateINIT      = 0,
    bkCTCPStateCONNECTED = 1,
    bkCTCPStateLISTEN    = 2,
    bkCTCPStateCLOSE     = 3,
    bkCTCPStateABORT     = 4,
    bkCTCPStateCANCEL    = 5,
    bkCTCPStateOVERFLOW  = 6,  // event only: a send found the queue full
    bkCTCPStateFDMAX     = 7,  // event only
    bkCTCPStateRSVD      = 8,
    bkCTCPStateBADDATA   = 9,  // event only
};

enum BkCTCPChoice : xi32 {
    bkCTCPChoiceServer  = 1,
    bkCTCPChoiceGClient = 2,
    bkCTCPChoiceClient  = 3,
};

enum BkCTCPConnType : xi32 {
    bkCTCPConnTypeTCP   = 1,
    bkCTCPConnTypeUnTCP = 2,
};

// One whole message, in place in the connection's read buffer (header and
// body for the framed kinds). The buffer is reused by the next read.
typedef void (*BkCTCPHandleRead)(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* readBuff,
                                 xui32 readPktLen);
// For CLOSE, ABORT and CANCEL the connection is released as soon as the
// callback returns; it must not keep the pointer.
typedef void (*BkCTCPHandleEvent)(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state);
// Given a complete caller-defined header, the length of the body behind it.
// A result negative as a signed number or above the entity maximum ends the
// connection with ABORT.
typedef xui32 (*BkCTCPHandleHead)(xc8* head);
typedef void (*BkCTCPConnOutBuffGrowNotifyFn)(BkCTCPEntity* entity, BkCTCPConn* conn,
                                              xi32 oldQueueSize);

// Largest body read and largest message sent; the transport's own limit.
constexpr xui32 BK_CTCP_MAX_MSG_LEN = 65000;
// The send path and the queue carry 16-bit lengths.
constexpr xui32 BK_CTCP_MAX_LEN_LIMIT = 65535;
constexpr xui32 BK_CTCP_SOFT_INTV_MS = 2000;

struct BkCTCPHeadTPKT {
    xc8   mVrsn;        // 3
    xc8   mResv;        // 0
    xui16 mPayLoadLen;  // header and body; network order on the wire
};
static_assert(sizeof(BkCTCPHeadTPKT) == 4, "TPKT header is 4 bytes");

struct BkCTCPParamsTPKT {
    BkCTCPHeadTPKT mHead;
    xc8            mBody[65536];
};

union BkCTCPAddr {
    BkAddr      mBkAddr;
    sockaddr_un mUnAddr;
};

typedef xui64 BkCTCPMagicKey;

// The key of one occupancy of a slot: slot index low, process-wide take
// counter high.
union BkCTCPMagicKeyInternal {
    struct {
        xui32 mIndex;
        xui32 mCount;
    } u;
    BkCTCPMagicKey mMagicKey;
};

struct BkCTCPConnInfo {
    BkCTCPAddr     mLocAddr;
    BkCTCPAddr     mPeerAddr;
    BkCTCPChoice   mChoice;
    BkCTCPState    mState;
    BkCTCPConnType mType;
    void*          mUserPtr;
    xi32           mFd;
    xc8*           mHostName;       // the connection's own fields
    xc8*           mLocalHostName;
    xui16          mPortNum;
    BkIPvMode      mIPvMode;
};

// Hand-over record of a connected socket.
struct BkCTCPConnSpec {
    xi32           mFd;
    BkCTCPAddr     mLocAddr;
    BkCTCPAddr     mPeerAddr;
    BkCTCPChoice   mChoice;
    BkCTCPState    mState;
    BkCTCPConnType mType;
};

struct BkCTCPInitOpt {
    xui32                         mMaxEleNum;             // slots made at creation
    xui32                         mGrowNum;               // slots added when full; 0 refuses
    xui32                         mBuffLen;               // initial read and write buffer size
    xui32                         mQueueLen;              // initial outgoing queue bytes
    BkCTCPHandleHead              mHandleHead;            // bkCTCPEntityHead only
    xui32                         mHeadLen;               // bkCTCPEntityHead only
    xui32                         mPoolGrowNum;           // queue grow step; 0 never grows
    xui32                         mMaxReadHandleBufSize;  // largest body read and message sent
    xui32                         mSockBuffLen;           // applied only below 256000
    xui32                         mOnePollRcvNum;         // messages per read readiness
    BkCTCPConnOutBuffGrowNotifyFn mOutBuffGorwNotifyFn;   // (sic)
    Boolean                       mSoftClose;
};

// Options of one client request. Times are in units of 10 ms.
struct BkCTCPReqConnOpt {
    xc8     mPri;                  // sensor priority, 0 before 1
    xui32   mRetryNum;             // 0 endless; n: the n-th refused attempt cancels
    xui32   mRetryTout;            // wait before a new attempt
    xui32   mInprogressRetryTout;  // first poll of a connect in progress
    Boolean mIsSoftClose;          // TCP only
    Boolean mForced;               // Unix only: remove a file at the local path first
    xui32   mOnePollRcvNum;        // below 2: the entity's
};

// Options of one listening connection.
struct BkCTCPInitServerOpt {
    xc8     mPri;                  // listener and accepted connections
    Boolean mIsRetry;              // listen from a retry timer until it works
    Boolean mIsSoftClose;          // TCP only, inherited by accepted connections
    Boolean mForced;               // Unix only: remove a file at the path first
    xui32   mOnePollRcvNum;        // below 2: the entity's
};

// Longest host name or path a request or a listener takes: the fields hold
// 48 bytes with the terminator.
constexpr xui32 BK_CTCP_HOST_NAME_MAX = 47;
constexpr int   BK_CTCP_LISTEN_BACKLOG = 1024;
constexpr xui32 BK_CTCP_SRV_RETRY_MS = 2000;
// Out of descriptors a listener stops accepting for this long, then tries
// again; it keeps this many descriptors free for the rest of the process.
constexpr xui32 BK_CTCP_ACCEPT_PAUSE_MS = 100;
constexpr int   BK_CTCP_FD_RESERVE = 8;
constexpr xui32 BK_CTCP_UN_SRV_RETRY_MS = 200;

// Back-off of a connect in progress, in ms: 19 steps.
extern const xui32 g_BkCTCPInprogressToutList[];
extern const xui32 g_BkCTCPInprogressToutListSize;

// One slot's buffers and queue. Made with the slot, kept for the life of the
// entity, reset whenever a connection takes or leaves the slot.
class BkCTCPMsg {
public:
    xui32           mHeadLen;
    xui32           mReadBuffLen;
    xui32           mWriteBuffLen;
    BkCTCPHeadTPKT* mReadHeadTPKT;
    xc8*            mReadBuff;      // mReadBuffLen + 1 bytes
    xui32           mReadPktLen;    // bytes held before the header (raw: all held bytes)
    xc8             mDoingRead;
    xc8             mDoingWrite;
    xui16           mReadRestHeadLen;
    xi32            mReadBodyLen;
    xui32           mReadRestLen;
    xui32           mWriteRestLen;
    xui32           mWritePktLen;
    xc8*            mWriteBuff;     // mWriteBuffLen + 1 bytes
    GenPool*        mOutgoingMsg;
    // Framed reads take what the socket has: bytes from mReadStart to
    // mReadEnd are held and not yet handed on (the frame in progress
    // starts at mReadStart).
    xui32           mReadStart;
    xui32           mReadEnd;
    // Whole messages sent while the entity holds its writes, back to back,
    // written in one call when the hold ends (BK_CTCP_BATCH_LEN bytes, made
    // at the first held send).
    xc8*            mBatchBuff;
    xui32           mBatchLen;

    BkCTCPMsg(xui32 headLen, xui32 buffLen, xui32 queueLen, xui16 ttl, xui32 poolGrowNum);
    ~BkCTCPMsg();
    BkCTCPMsg(const BkCTCPMsg&) = delete;
    BkCTCPMsg& operator=(const BkCTCPMsg&) = delete;

    // uTrue when both buffers and the queue were made.
    Boolean mIsValid() const;
    void    mInitMsg();
    // Make the write buffer hold at least len bytes; uFalse without memory.
    Boolean mReserveWrite(xui32 len);
};

// A connection record. Plain data: the slot table copies it byte by byte and
// it lives inside its slot, so its address stays for the life of the entity.
class BkCTCPConn {
public:
    BkCTCPEntity*  mEntity;         // null once released
    xi32           mFd;
    xc8            mHostName[48];
    xc8            mLocalHostName[48];
    xui16          mPortNum;
    xc8            mPortStr[6];
    addrinfo       mHints;
    xc8            mPri;
    xc8            mIsFromDPass;
    xui32          mRetryNum;
    xui32          mRetryTout;
    xui32          mInprogressRetryTout;
    xui32          mInprogressRetryCount;
    xui32          mInprogressRetryVal;
    xi32           mRtnConnect;
    xui32          mArrId;
    BkCTCPConnType mConnType;
    BkCTCPChoice   mChoice;
    BkCTCPState    mState;
    BkCTCPAddr     mLocAddr;
    BkCTCPAddr     mPeerAddr;
    BkIPvMode      mIPvMode;
    void*          mUserPtr;
    xui32          mOnePollRcvNum;
    void*          mCopyPtr;
    Boolean        mIsEnable;
    Boolean        mIsSoftClose;
    xui32          mSoftTmID;       // non-zero exactly while a soft close is pending
    Boolean        mForced;
    BkSensorRdFd*  mSensorRdFd;
    BkSensorWrFd*  mSensorWrFd;
    BkSensorTimer* mSensorTimer;
    BkCTCPMsg*     mMsg;
    BkCTCPMagicKey mMagicKey;
    BkWorld*       mWorld;

    void    mInitConn(BkWorld* world);
    void    mSetIndex(xui32 idx);

    Boolean mSend(xc8* sendBuff, xui16 sendLen);
    Boolean mSend(BkCTCPParamsTPKT* pkt, xui16 bodyLen);
    // The checks of a send on the full length, so that nothing above the
    // limit is ever cut to 16 bits.
    Boolean mSendLen(xc8* sendBuff, xui32 sendLen);
    Boolean mWriteMsgToSock(xc8* msg, xui32 msglen);
    Boolean mGetMorePkt(xui32 offset, xui32 moreLen);
    Boolean mSetBlockingMode(Boolean isBlocking);

    void    mClean();
    void    mCleanHard();
    void    mCleanSoft();
    void    mCleanData();

    // The summary line in the subsystem's static buffer.
    xc8*    mPrintInfo();
};

using BkCTCPConnArray    = GenArray<BkCTCPConn>;
using BkCTCPConnArrayEle = GenArrayEle<BkCTCPConn>;

// Most bytes of held messages one connection gathers for one write: what a
// busy pass sends to a messaging link (queries and charging records of
// several kilobytes each) leaves in one write. Made whole at the first held
// send, so that no later pass allocates.
constexpr xui32 BK_CTCP_BATCH_LEN = 524288;
// Most connections of one entity with held messages; a send on another is
// written at once.
constexpr xui32 BK_CTCP_HELD_CONN_MAX = 8;

class BkCTCPEntity {
public:
    BkWorld*                      mWorld;
    BkCTCPEntityType              mEntType;
    BkCTCPHandleRead              mHandleRead;
    BkCTCPHandleEvent             mHandleEvent;
    void*                         mUserPtr;
    BkCTCPConnArray*              mConnArray;
    xui32                         mBuffLen;
    xui32                         mQueueLen;
    xui32                         mTTL;          // no effect: queues never expire
    xui32                         mPoolGrowNum;
    xui32                         mMaxReadHandleBufSize;
    xui32                         mMaxWriteHandleBufSize;
    xui32                         mHeadLen;
    BkCTCPHandleHead              mHandleHead;
    xui32                         mSoftIntv;
    xui32                         mSockBuffLen;
    xui32                         mOnePollRcvNum;
    Boolean                       mIsValid;
    BkCTCPConnOutBuffGrowNotifyFn mOutBuffGrowNotifyFn;
    Boolean                       mIsSoftClose;
    // Writes held (also by a pass of bkWorldRun): sends gather per connection
    // until the last hold ends. mBatchRead holds them while a read is served.
    Boolean                       mBatchRead;
    xui32                         mWriteHold;
    xui32                         mHeldNum;
    BkCTCPConn*                   mHeldConn[BK_CTCP_HELD_CONN_MAX];
    BkCTCPMagicKey                mHeldKey[BK_CTCP_HELD_CONN_MAX];

    BkCTCPEntity(BkWorld* pWorld, BkCTCPEntityType entType, BkCTCPHandleRead handleRead,
                 BkCTCPHandleEvent handleEvent, void* userPtr, xui32 maxEleNum, xui32 growNum,
                 xui32 buffLen, xui32 queueLen, BkCTCPHandleHead handleHead, xui32 headLen,
                 xui32 poolGrowNum, xui32 maxReadHandleBufSize, xui32 sockBuffLen,
                 xui32 onePollRcvNum, Boolean softClose,
                 BkCTCPConnOutBuffGrowNotifyFn outBuffGrowNtfy);
    // Hard-closes every connection without an event; frees slots and buffers.
    ~BkCTCPEntity();
    BkCTCPEntity(const BkCTCPEntity&) = delete;
    BkCTCPEntity& operator=(const BkCTCPEntity&) = delete;

    void        mPrintConn();
    void        mRequestDisConn(BkCTCPConn* conn);
    // ppConn, when given, is written before the connection is put into
    // service (and so before its CONNECTED event).
    BkCTCPConn* mPushIn(BkCTCPConnSpec* spec, BkCTCPConn** ppConn = nullptr);
    // A slot for a new connection, record cleared and keyed, buffers reset;
    // null when the table is full and cannot grow.
    BkCTCPConn* mTakeSlot();

    // Client requests; times in units of 10 ms. Null when the request
    // cannot be set up (nothing is left and no event follows).
    BkCTCPConn* mRequestConnection(xc8* hostName, xui16 port, xc8* localHostName, xc8 pri,
                                   void* userPtr, xui32 retryNum, xui32 retryTout,
                                   xui32 inprogressRetryTout, xui16 lport, Boolean isSoftClose,
                                   xui32 onePollRcvNum, BkIPvMode ipmode);
    BkCTCPConn* mRequestConnection(xc8* peerName, xc8* localName, xc8 pri, void* userPtr,
                                   xui32 retryNum, xui32 retryTout, xui32 inprogressRetryTout,
                                   Boolean forced, xui32 onePollRcvNum);
    // Listening connections. ppConn, when given, is written before LISTEN
    // can be raised, and cleared again when the set-up fails.
    BkCTCPConn* mInitializeServer(xc8* hostName, xui16 port, xc8 pri, void* userPtr,
                                  Boolean isRetry, Boolean isSoftClose, xui32 onePollRcvNum,
                                  BkIPvMode ipmode, BkCTCPConn** ppConn = nullptr);
    BkCTCPConn* mInitializeServer(xc8* localName, xc8 pri, void* userPtr, Boolean isRetry,
                                  Boolean forced, xui32 onePollRcvNum,
                                  BkCTCPConn** ppConn = nullptr);
};

// --- Entity ----------------------------------------------------------------

BkRtn bkCTCPInitOptSetDefault(BkCTCPInitOpt* opt);
// opt is required; mMaxReadHandleBufSize above 65535 is refused (BADARG), as
// are an unknown framing, and a caller-defined header without callback or of
// length 0 or above 65535.
BkRtn bkCTCPInit(BkWorld* world, BkCTCPEntityType entType, BkCTCPHandleRead handleRead,
                 BkCTCPHandleEvent handleEvent, void* userPtr, BkCTCPInitOpt* opt,
                 BkCTCPEntity** newEntity);
// No event is raised; every connection pointer of the entity dies with it.
BkRtn bkCTCPDestroy(BkCTCPEntity* pEntity);
BkRtn bkCTCPGetUserPtr(BkCTCPEntity* pEntity, void** ppUserPtr);
BkRtn bkCTCPGetHoldConnNum(BkCTCPEntity* pEntity, xui32* pHoldNum);

// --- Connection --------------------------------------------------------------

// BADVAL when the key's slot is free or held by a later occupant.
BkRtn bkCTCPFindConn(BkCTCPEntity* pEntity, BkCTCPMagicKey key, BkCTCPConn** ppConn);
BkRtn bkCTCPConnGetMagicKey(BkCTCPConn* pConn, BkCTCPMagicKey* key);
BkRtn bkCTCPConnGetUserPtr(BkCTCPConn* pConn, void** ppUserPtr);
// A null pointer is refused: the user pointer cannot be cleared here.
BkRtn bkCTCPConnSetUserPtr(BkCTCPConn* pConn, void* pUserPtr);
BkRtn bkCTCPConnGetInfo(BkCTCPConn* pConn, BkCTCPConnInfo* info);
// With a buffer, the summary cut to buffLen and terminated; otherwise the
// static summary.
xc8*  bkCTCPConnPrintInfo(BkCTCPConn* pConn, xc8* buffer, xui32 buffLen);
// Constant texts without a buffer.
xc8*  bkCTCPState2Str(BkCTCPState state, xc8* strState);
xc8*  bkCTCPChoice2Str(BkCTCPChoice choice, xc8* strChoice);

// --- Client and server connections ------------------------------------------------

BkRtn bkCTCPReqConnOptSetDefault(BkCTCPReqConnOpt* opt);
// TCP: the connection is INIT on success; CONNECTED, CANCEL or ABORT follows
// from its retry timer. Names longer than BK_CTCP_HOST_NAME_MAX are refused
// (BADARG); a null or empty localHost binds nothing and ignores lport.
BkRtn bkCTCPRequestConnection(BkCTCPEntity* pEntity, BkIPvMode ipmode, xc8* remoteHost,
                              xui16 rport, xc8* localHost, xui16 lport, void* userPtr,
                              BkCTCPReqConnOpt* opt, BkCTCPConn** cliConn);
// Unix-domain: remoteHost is the peer path, localHost the local one (empty:
// no bind).
BkRtn bkCTCPRequestConnection(BkCTCPEntity* pEntity, xc8* remoteHost, xc8* localHost,
                              void* userPtr, BkCTCPReqConnOpt* opt, BkCTCPConn** cliConn);

BkRtn bkCTCPInitServerOptSetDefault(BkCTCPInitServerOpt* opt);
// TCP: an empty localHost listens on the wildcard of the mode (mode All: a
// dual-stack IPv6 socket). Without retry LISTEN is raised inside the call,
// *srvConn already written; with retry the connection stays INIT until a
// try succeeds. Accepted peers arrive as CONNECTED on new connections.
BkRtn bkCTCPInitializeServer(BkCTCPEntity* pEntity, BkIPvMode ipmode, xc8* localHost, xui16 port,
                             void* userPtr, BkCTCPInitServerOpt* opt, BkCTCPConn** srvConn);
// Unix-domain listener on the path localHost. Its file is not removed at
// release; mForced removes a stale one before the bind.
BkRtn bkCTCPInitializeServer(BkCTCPEntity* pEntity, xc8* localHost, void* userPtr,
                             BkCTCPInitServerOpt* opt, BkCTCPConn** srvConn);

// --- Reading and sending -------------------------------------------------------

// Written at once when nothing waits, else queued. The whole message is 1 to
// the entity maximum bytes. May raise OVERFLOW or ABORT before returning.
// While the entity holds its writes or a pass of bkWorldRun dispatches, a
// message written at once joins the connection's batch instead (up to
// BK_CTCP_BATCH_LEN bytes; a full batch is written first); the batch goes out
// in one write at the hold's or the pass's end, ahead of later queued ones.
BkRtn bkCTCPConnSend(BkCTCPConn* pConn, xc8* sendBuff, xui32 sendLen, Boolean immediateFlag);
// Holds (uTrue) or lets go (uFalse) the entity's writes; holds nest, and the
// batches are written when the last one is let go (in a pass: at its end).
BkRtn bkCTCPEntityHoldWrites(BkCTCPEntity* pEntity, Boolean hold);
// Writes every batch of the entity now, holding on.
BkRtn bkCTCPEntityFlushWrites(BkCTCPEntity* pEntity);
// With uTrue the entity holds its writes while it serves a read readiness:
// the answers its read callbacks send to the frames of one read go out
// together when they are all handled.
BkRtn bkCTCPEntitySetBatchRead(BkCTCPEntity* pEntity, Boolean on);
// Seam, process-wide: the read every connection makes from its socket.
// Null restores read. For tests that count reads.
typedef ssize_t (*BkCTCPReadFn)(int fd, void* buf, size_t len);
void bkCTCPSetReadFn(BkCTCPReadFn fn);
BkRtn bkCTCPConnSendTPKT(BkCTCPConn* pConn, BkCTCPParamsTPKT* pkt, xui32 bodyLen,
                         Boolean immediateFlag);
// Without framing only, from inside the read callback: keep the delivered
// bytes from offset on and deliver again once moreLen more have arrived
// (moreLen 0: fill the free room; refused when there is none).
BkRtn bkCTCPConnGetMorePkt(BkCTCPConn* pConn, xui32 offset, xui32 moreLen);
BkRtn bkCTCPConnSetBlock(BkCTCPConn* pConn, Boolean isBlocking);
// Writing: part of a message waits, the queue holds messages, or held
// messages wait for the hold to end.
BkRtn bkCTCPConnIsWriting(BkCTCPConn* pConn, Boolean* isWriting);
BkRtn bkCTCPConnGetOutgoingQ(BkCTCPConn* pConn, GenPool** ppOutgoingQ);
// The new queue belongs to the slot from then on; the caller frees the old.
BkRtn bkCTCPConnSetOutgoingQ(BkCTCPConn* pConn, GenPool* pOutgoingQ);
BkRtn bkCTCPConnGetRemSpace(BkCTCPConn* pConn, xui32* remSpace);
BkRtn bkCTCPConnGetMsgCount(BkCTCPConn* pConn, xui32* curMsgCount);

// --- Closing -----------------------------------------------------------------

// Raises no event. A connection in CLOSE, ABORT or CANCEL (for example from
// inside its own event callback) is only logged.
BkRtn bkCTCPRequestDisConn(BkCTCPEntity* pEntity, BkCTCPConn* pConn);
// Closes at once with linger 0: the peer gets a reset.
void  bkCTCPMakeClose(xi32 fd);

// --- Hand-over -----------------------------------------------------------------

// Frees the slot of a connected connection and leaves its socket open.
BkRtn bkCTCPEntityTakeOut(BkCTCPEntity* pEntity, BkCTCPConn* pConn, BkCTCPConnSpec* spec);
// A new connected connection around spec's socket. *ppConn is written before
// the CONNECTED event. When putting it into service fails the ABORT event
// has been raised, the socket is closed and BADVAL is returned.
BkRtn bkCTCPEntityPushIn(BkCTCPEntity* pEntity, BkCTCPConnSpec* spec, BkCTCPConn** ppConn);
// A new connection of this entity from a copy of pConn with descriptor objFd.
BkRtn bkCTCPEntitySetConn(BkCTCPEntity* pEntity, BkCTCPConn* pConn, xi32 objFd,
                          BkCTCPConn** ppNewConn);
xc8*  bkCTCPConnSpec2Str(BkCTCPConnSpec* spec);
xi32  bkCTCPConnGetSize();

// --- Inside the transport --------------------------------------------------------

void    bkCTCPConnArrayNewFn(void* cArrayEle, void* userArg);
void    bkCTCPHandleRdFdFn(BkWorld* pWorld, BkSensorRdFd* sensor);
void    bkCTCPHandleWrFdFn(BkWorld* pWorld, BkSensorWrFd* sensor);
void    bkCTCPHandleCleanRdFd(BkWorld* pWorld, BkSensorRdFd* sensor);
void    bkCTCPOutBuffGrowNotifyFn(void* gen, xi32 oldMaxEleNum);
// Sets the state, tells the owner (unless a soft close is pending) and
// releases the connection.
void    bkCTCPMakeAbort(BkCTCPConn* conn, BkCTCPState state);
// Puts a socket whose connect has completed into service: sensors, local
// address, CONNECTED, flush of anything queued, then the CONNECTED event.
void    bkCTCPMakeConnected(BkCTCPEntity* entity, BkCTCPConn* conn);
Boolean bkCTCPSetSockBuffLen(BkCTCPEntity* entity, xi32 fd);
// The client's retry timer and its two kinds of attempt (uFalse: abort).
void    bkCTCPEstablishClientRetryFn(BkWorld* pWorld, BkSensorTimer* sensor);
Boolean bkCTCPConnectRetryNet(BkSensorTimer* sensor, BkCTCPConn* conn);
Boolean bkCTCPConnectRetryUn(BkSensorTimer* sensor, BkCTCPConn* conn);
// Socket, bind, listen and accept sensor of a listener; LISTEN on success.
Boolean bkCTCPInitializeServerFn(BkCTCPConn* conn);
void    bkCTCPInitializeServerRetryFn(BkWorld* pWorld, BkSensorTimer* sensor);
Boolean bkCTCPListen(BkCTCPConn* conn);
void    bkCTCPHandleAcceptFn(BkWorld* pWorld, BkSensorRdFd* sensor);
