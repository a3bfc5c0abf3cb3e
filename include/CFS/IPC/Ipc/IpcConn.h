// One messaging connection: its record, the wire framing and byte order,
// the receive and send paths, the handshake and the statistics. Records
// live in the slots of the entity's storage table and never move.
#pragma once

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkLoopConn.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Gen/GenArray.h"
#include "BASE/Util/ULogStream.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"

class BkMcUDP;
struct IpcLBlkInfo;

enum EnumIpcConnChoice : xi32 {
    IpcConnChoice_TCP  = 0,
    IpcConnChoice_Loop = 1,
};
typedef EnumIpcConnChoice IpcConnChoice;

// --- Wire -------------------------------------------------------------------

constexpr xui32 IPC_MSG_HEAD_LEN = 24;
// The stream transport carries at most this many bytes in one frame.
constexpr xui32 IPC_CONN_FRAME_MAX = BK_CTCP_MAX_MSG_LEN;
constexpr xui32 IPC_CONN_BODY_MAX  = IPC_CONN_FRAME_MAX - IPC_MSG_HEAD_LEN;
static_assert(IPC_CONN_BODY_MAX == 64976, "a frame never exceeds the transport's limit");

// Internal control message ids (two's complement on the wire).
constexpr xui32 IPC_MSG_ID_REQ_AUTH     = (xui32)-2;
constexpr xui32 IPC_MSG_ID_RES_AUTH     = (xui32)-3;
constexpr xui32 IPC_MSG_ID_NTF_RDM_CHN  = (xui32)-5;
constexpr xui32 IPC_MSG_ID_REQ_RDM_CHN  = (xui32)-6;
constexpr xui32 IPC_MSG_ID_RES_RDM_CHN  = (xui32)-7;
constexpr xui32 IPC_MSG_ID_NTF_REM_RDM  = (xui32)-9;
constexpr xui32 IPC_MSG_ID_TRACE_RTE    = (xui32)-10;
constexpr xui32 IPC_MSG_ID_TRACE_RESULT = (xui32)-11;
constexpr xui32 IPC_MSG_ID_WATCHER      = (xui32)-12;
constexpr xui32 IPC_MSG_ID_HOST_STATE   = (xui32)-16;

struct IpcInternalReqAuthType {
    xui32 mAccessID;
    xui32 mPhID;
    xui16 mPort;
    xui16 mPad;
    xui32 mOutBuffSize;
};
static_assert(sizeof(IpcInternalReqAuthType) == 16, "ReqAuth body is 16 bytes");

struct IpcInternalResAuthType {
    xui32 mIsOK;
    xui32 mDummy;
    xui32 mOutBuffSize;
};
static_assert(sizeof(IpcInternalResAuthType) == 12, "ResAuth body is 12 bytes");

constexpr xui32 IPC_REQ_AUTH_LEN = IPC_MSG_HEAD_LEN + sizeof(IpcInternalReqAuthType);
constexpr xui32 IPC_RES_AUTH_LEN = IPC_MSG_HEAD_LEN + sizeof(IpcInternalResAuthType);

// Body sizes of the other converted internal messages.
constexpr xui32 IPC_BODY_LEN_REQ_RDM_CHN  = 16;
constexpr xui32 IPC_BODY_LEN_RES_RDM_CHN  = 8;
constexpr xui32 IPC_BODY_LEN_NTF_REM_RDM  = 8;
constexpr xui32 IPC_BODY_LEN_TRACE_RTE    = 2136;
constexpr xui32 IPC_BODY_LEN_TRACE_RESULT = 40;
constexpr xui32 IPC_BODY_LEN_ONE_WORD     = 4;
constexpr xui32 IPC_BODY_LEN_HOST_STATE   = 8;
constexpr xui32 IPC_BODY_LEN_SIX_WORDS    = 24;
constexpr xui32 IPC_TRACE_DEST_MAX        = 16;
constexpr xui32 IPC_TRACE_HISTORY_MAX     = 64;

// The check value of a ReqAuth, from its header's source and destination
// words as they are put into the header. Every messaging process computes it
// the same way; it tells a messaging peer from a stray client, nothing more.
xui32 ipcConnAccessValue(xui32 srcID, xui32 destID);

// In-place conversions of one frame (header then body by id outgoing, body by
// the converted id incoming). A body is touched only when bodyLen holds its
// type; authIng limits the body conversion to the handshake ids. Bodies of
// ids -6, -10 and -11 lose bits on the wire (narrow fields).
void ipcConnHtoN(xc8* buff, xui32 buffLen, Boolean authIng = uFalse);
void ipcConnNtoH(xc8* buff, xui32 buffLen, Boolean authIng = uFalse);

// Header callback of the stream transport: the body length, or a top-bit
// value that makes the transport end the connection when the frame would
// exceed IPC_CONN_FRAME_MAX.
xui32 ipcConnCTCPHandleHead(xc8* head);

// --- Record -----------------------------------------------------------------

// Choice 4 bits, class 4, peer kind 8, state 16, from the least significant.
struct IpcConnPrimitive {
    xui32 value;

    IpcConnChoice mGetChoice() const { return (IpcConnChoice)(value & 0xF); }
    IpcConnClass  mGetClass() const { return (IpcConnClass)((value >> 4) & 0xF); }
    IpcConnWith   mGetWith() const { return (IpcConnWith)((value >> 8) & 0xFF); }
    IpcConnState  mGetState() const { return (IpcConnState)((value >> 16) & 0xFFFF); }
    void mSetChoice(xui32 v) { value = (value & ~0xFu) | (v & 0xF); }
    void mSetClass(xui32 v) { value = (value & ~0xF0u) | ((v & 0xF) << 4); }
    void mSetWith(xui32 v) { value = (value & ~0xFF00u) | ((v & 0xFF) << 8); }
    void mSetState(xui32 v) { value = (value & 0xFFFFu) | ((v & 0xFFFF) << 16); }
};
static_assert(sizeof(IpcConnPrimitive) == 4);

class IpcConn;

struct IpcConnStatistics {
    xui32 mTxByte;
    xui32 mTxPkt;
    xui32 mTxQCurByte;
    xui32 mTxQMaxByte;
    xui32 mTxQCurPkt;
    xui32 mTxQMaxPkt;
    xui32 mRxByte;
    xui32 mRxPkt;

    void updateOnSend(IpcConn* conn, xui32 len);
    void updateOnRecv(IpcConn* conn, xui32 len);
    void updateQStat(IpcConn* conn);
    void report(IpcConn* conn);
    static void getQBytePktFromConn(IpcConn* conn, xui32* bytes, xui32* pkts);
};

LogStream& operator<<(LogStream& ls, const IpcConnStatistics& st);

// Argument of a reconnection timer; the timer service keeps its own copy.
struct IpcTConnRetryInfo {
    IpcEntity* mEntity;
    xc8        mLocalHostName[64];
    xc8        mRemoteHostName[64];
    xui16      mPort;
    xui32      mRTout;  // transport units of 10 ms
    xui32      mRTNum;
    xui32      mTmID;
    BkIPvMode  mIpMode;
    xui32      mGen;    // the record's generation when the timer was armed
};

// Argument of a handshake deadline.
struct IpcTConnAuthInfo {
    xui32 mGen;
};

constexpr xui32 IPC_CONN_RETRY_MS         = 5000;
constexpr xui32 IPC_CONN_RETRY_TOUT       = 500;
constexpr xui32 IPC_CONN_BOTTLENECK       = 100;
constexpr xui32 IPC_AUTH_TIMEOUT_DEFAULT  = 5000;
// A link whose out-queue overflowed and is still more than half full this
// long after is closed: a peer that stops reading holds no buffers for ever.
constexpr xui32 IPC_OUTQ_FULL_TIMEOUT_MS  = 10000;
constexpr xui32 IPC_CONN_NAME_LEN         = 64;

// Plain data: the storage table copies a zero template into a slot.
class IpcConn {
public:
    IpcEntity*        mEntity;
    xi32              mArrayID;
    IpcPhysicalID     mPhID;
    IpcConnPrimitive  mPrimitive;
    xui32             mRetryMaxNum;
    xui16             mPort;
    union {
        BkCTCPConn* mTCP;
        BkMcUDP*    mMcUDP;
        BkLoopConn* mLoop;
    } uc;
    Boolean           mReConnect;
    void*             mUserPtr;
    IpcConnStatistics mStatCur;
    IpcConnStatistics mStatPrev;
    xui32             mRetryTmID;
    Boolean           mNeedStatistics;
    IpcLBlkInfo*      mShmLBlkInfo;
    Boolean           mBottleNeck;
    xui32             mConnArrayID;
    // Counted in the entity's relay or direct count since it was connected.
    Boolean           mCounted;
    // Raised at every set-up and release: a timer of an earlier life of the
    // slot finds a different number and does nothing.
    xui32             mGen;
    xui32             mAuthTmID;
    xui32             mOutQTmID;    // out-queue deadline, armed on overflow
    // The client request as first made, for every reconnection.
    BkIPvMode         mReqIpMode;
    xc8               mReqRemoteHost[IPC_CONN_NAME_LEN];
    xc8               mReqLocalHost[IPC_CONN_NAME_LEN];

    IpcConnChoice mGetChoice() const { return mPrimitive.mGetChoice(); }
    IpcConnClass  mGetClass() const { return mPrimitive.mGetClass(); }
    IpcConnWith   mGetWith() const { return mPrimitive.mGetWith(); }
    IpcConnState  mGetState() const { return mPrimitive.mGetState(); }
    void          mSetState(IpcConnState s) { mPrimitive.mSetState((xui32)s); }

    Boolean mConnInit(IpcEntity* entity, IpcPhysicalID phid, IpcConnChoice choice, IpcConnClass cclass,
                      IpcConnWith with, Boolean reConnect, xui32 connArrayID, xui16 port);
    void    mInit(IpcEntity* entity, IpcConnChoice choice, IpcConnClass cclass, IpcConnWith with,
                  IpcPhysicalID phid, Boolean reConnect, xui32 retryNum, xui16 port);
    Boolean mIsWatcterReq(xc8* buff, xui32 len);

    void    mHandleRead(xc8* buff, xui32 len);
    Boolean mSend(xc8* buff, xui32 len);
    Boolean mResizeOutBuff(xui32 newSize, Boolean forced);
    xc8*    mPrintInfo();
    xi32    mGetRdmInst();
    void    mSwitchStat();

    // Releases transport, timers and entity reference; the caller returns
    // the slot.
    void    mConnClean();
    Boolean mClean();
    Boolean mCleanWithSM();
    Boolean mCleanWithRDM();
    Boolean mCleanWithApp();

    Boolean mSendAuth();
    Boolean mHandleAuthIngConn(xc8* buff, xui32 len);
    Boolean mCheckAuth(xc8* buff, xui32 len);
    Boolean mCheckAuthReq(xc8* buff, xui32 len);
    Boolean mCheckAuthRes(xc8* buff, xui32 len);
    // Arms the handshake deadline of a record entering AUTH_ING.
    void    mStartAuthTimer();
    void    mStopAuthTimer();
    void    mStartOutQTimer();
    void    mStopOutQTimer();

    static IpcConn* sSetGCliConn(IpcEntity* entity, BkCTCPConn* tcp);
    // Routing of an application: the relay connection that carries a
    // message without a named connection, chosen from the destination; the
    // header's open parts (host, server or cluster, instance) are filled in
    // place.
    static IpcConn* sGetConnByMsgHead(IpcEntity* entity, IpcMsgHead* head);
    static IpcConn* sGetPConnByMsgHead(IpcEntity* entity, IpcMsgHead* head);
    static IpcConn* sGetVSConnByMsgHead(IpcEntity* entity, IpcMsgHead* head);
    static IpcConn* sGetVCConnByMsgHead(IpcEntity* entity, IpcMsgHead* head);
    // The relay connection for one physical candidate; a hit with instance
    // 255 on a definite host completes *phid.
    static IpcConn* sGetPConnByPhAddr(IpcEntity* entity, IpcPhysicalID* phid);
};

using IpcConnArray       = GenArray<IpcConn>;
using IpcConnArrayEle    = GenArrayEle<IpcConn>;
using IpcConnPtrArray    = GenArray<IpcConn*>;
using IpcConnPtrArrayEle = GenArrayEle<IpcConn*>;

// Transport callbacks.
void ipcConnCTCPHandleRead(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* buff, xui32 len);
void ipcConnCTCPHandleEvent(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state);
void ipcLoopHandleRead(BkLoopConn* loop, void* buff, xui32 len);
void ipcLoopHandleEvt(BkLoopConn* loop, BkLoopConnState state);
void ipcConnMcHandleRead(BkMcUDP* mc);

// Table grow notices.
void ipcConnArrayGrowNotifyFn(void* table, xi32 oldNum);
void ipcRdmConnArrayGrowNotifyFn(void* table, xi32 oldNum);
void ipcAppConnArrayGrowNotifyFn(void* table, xi32 oldNum);
void ipcCTCPOutBuffGrowNotifyFn(BkCTCPEntity* entity, BkCTCPConn* conn, xi32 oldQueueSize);

// Closes a record with a state: event, tables, transport; keeps it (for
// reconnection) or releases it.
void ipcConnMakeClosed(IpcConn* conn, IpcConnState state, Boolean doNotDelete);
// The close sequence of a transport close, abort, refusal or deadline.
void ipcConnCloseSeq(IpcConn* conn, IpcConnState state);
Boolean ipcConnSkPTmTRetryHandleFn(BkTTm* tm);
Boolean ipcConnAuthTimeoutFn(BkTTm* tm);
Boolean ipcConnOutQTimeoutFn(BkTTm* tm);

// Whether peer, the address an accepted connection came from, may speak for
// a process on claimedHost: the own host (or 253) only from loopback, any
// other host only from its configured messaging address.
Boolean ipcConnIsPeerAddrOK(IpcEntity* entity, xHostID claimedHost, BkAddr* peer);
// Whether the process at the other end of tcp may link: on this host it
// must run as this process's user, root or one of IPC_PEER_UIDS (another
// host's peer passes; the address rule is its check). One MIN line, tagged
// who, per burst of refusals.
Boolean ipcConnPeerUidOK(IpcEntity* entity, BkCTCPConn* tcp, const xc8* who);
// Room for one more accepted link in its handshake (IPC_AUTH_ING_MAX in
// all, IPC_AUTH_ING_PER_ADDR from the peer's address); one line per burst
// of refusals.
Boolean ipcConnAuthIngRoom(IpcEntity* entity, BkCTCPConn* tcp);
