// Internal control messages (registrations with the manager, set-log,
// host-state notices, route tracing), the reachability checks and the
// loopback decision, the segment dumps and the connection utilities.
#pragma once

#include <sys/time.h>

#include <cstddef>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULogStream.h"
#include "CFS/IPC/Ipc/IpcEntity.h"

struct IpcInternalReqRdmChnType {
    IpcPhysicalID mAppPhID;
    xui16         mRdmChID;
    xui16         mPad;
    xui32         mState;   // 16 bits on the wire
    xui32         mTmrID;
};
static_assert(sizeof(IpcInternalReqRdmChnType) == IPC_BODY_LEN_REQ_RDM_CHN);

struct IpcInternalResRdmChnType {
    xui16 mIsOK;
    xui16 mRdmChID;
    xui32 mTmrID;
};
static_assert(sizeof(IpcInternalResRdmChnType) == IPC_BODY_LEN_RES_RDM_CHN);

// The built-in application table: the answer to a relay-channel request.
extern IpcMsgHandler g_AppInternalMsgTable[];

Boolean ipcInternalAddInternalAppMsgHandler(IpcEntity* entity);
void    ipcInternalHandleIpcInternalResRdmChn(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr);
// Registrations with the manager.
Boolean ipcInternalSendIpcInternalReqRdmChn(IpcEntity* entity, IpcConn* conn);
Boolean ipcInternalSendMyRdmChnInfo(IpcEntity* entity);
Boolean ipcInternalSendCtlRegHostStatNotify(IpcEntity* entity);
Boolean ipcInternalStatisticsReportCb(BkTTm* tm);

IpcConnState ipcUtilBkCTCPSt2IpcSt(BkCTCPState state);
// Whether msg goes into the entity's loop connection: conn is that loop
// connection, or without conn the destination names this very process.
Boolean ipcUtilIsForLoopBack(IpcEntity* entity, IpcConn* conn, IpcMsg* msg);

// --- Control messages exchanged with the manager --------------------------------

constexpr xui32 IPC_MSG_ID_CTL_SET_REM_RDM   = (xui32)-8;
constexpr xui32 IPC_MSG_ID_REQ_SET_LOG       = (xui32)-13;
constexpr xui32 IPC_MSG_ID_RES_SET_LOG       = (xui32)-14;
constexpr xui32 IPC_MSG_ID_CTL_HOST_STATE_NTFY = (xui32)-15;
constexpr xui32 IPC_RDM_CHN_RETRANS_MS       = 5000;
constexpr xui32 IPC_HOST_STATE_RETRY_MS      = 5000;
// Longest set-log text before its NUL.
constexpr xui32 IPC_SET_LOG_TEXT_MAX         = 511;

struct IpcInternalCtlSetRemRdmType {
    xui8 mHostID;
    xui8 mChID;
};
struct IpcInternalNtfRemRdmStateType {
    xui8  mHostID;
    xui8  mChID;
    xui8  mPad[2];
    xui32 mConnSt;
};
static_assert(sizeof(IpcInternalNtfRemRdmStateType) == IPC_BODY_LEN_NTF_REM_RDM);
struct IpcInternalCtlRegHostStateNotifyType {
    xui32 mDummy;
};
struct IpcInternalNtfHostStateChangeType {
    xui8  mHostID;
    xui8  mPad[3];
    xui32 mHostState;
};
static_assert(sizeof(IpcInternalNtfHostStateChangeType) == IPC_BODY_LEN_HOST_STATE);

// First stage of dispatch: uTrue when the message was consumed here.
Boolean ipcInternalMsgHandle(IpcEntity* entity, IpcConn* conn, IpcMsg* msg);
Boolean ipcInternalRetransIpcInternalReqRdmChn(BkTTm* ttm);
Boolean ipcInternalPtmHandlFn_SendCtlRegHostStateNtfy(BkTTm* ttm);
// Result of uLogSet, or uFalse for an empty body.
Boolean ipcInternalSetLog(IpcEntity* entity, IpcConn* conn, IpcMsg* msg);
Boolean ipcInternalSendIpcInternalCtlSetRemRdm(IpcEntity* entity, IpcConn* conn, xui32 sysID, xui8 instID);
Boolean ipcIpcInternalNtfRemRdmState(IpcEntity* entity, IpcConn* conn, IpcPhysicalID phid, IpcConnState state);
// Cancels the timers this module armed for entity; the entity is going away.
void    ipcInternalForgetEntity(IpcEntity* entity);
// Drops the re-sends bound for the manager (its link closed; the handshake
// of the next link sends them anew).
void    ipcInternalForgetSmRequests(IpcEntity* entity);
// Re-send timers of relay-channel requests outstanding for the entity.
xui32   ipcInternalArmedRdmChnNum(IpcEntity* entity);

// --- Route tracing -----------------------------------------------------------------

struct IpcInternalReqTraceDestType {
    IpcAddrID mBlockID;
};
static_assert(sizeof(IpcInternalReqTraceDestType) == 4);

struct IpcInternalReqTraceHistoryType {
    IpcAddrID mBlockID;
    xui32     mPad;
    timeval   mTimeStamp;
    IpcAddrID mDest;
    xui32     mPad2;

    void setHistory(xui32 myid, xui32 destid);
};
static_assert(sizeof(IpcInternalReqTraceHistoryType) == 32);

struct IpcInternalReqTraceRteType {
    IpcAddrID                      mSrcID;
    xui8                           mNeedProgressReport;
    xui8                           mCurDest;
    xui8                           mMaxDest;
    xui8                           mNextHistory;
    xui8                           mFinalHistory;
    xui8                           mFinalDest;
    xui16                          mPad;
    xi32                           mFinalSendResultCode;
    IpcInternalReqTraceDestType    mDestList[IPC_TRACE_DEST_MAX];
    IpcInternalReqTraceHistoryType mHistory[IPC_TRACE_HISTORY_MAX];
    xui32                          mUserData;
    xui32                          mPad2;

    Boolean addDest(xui32 blockID);
    // The routing step on newHead; uFalse when the trace ends here.
    Boolean getNextDest(IpcMsgHead& newHead, IpcEntity* entity, xi32& rdmId);
    // uFalse once IPC_TRACE_HISTORY_MAX records are held.
    Boolean addHistory(IpcInternalReqTraceHistoryType& curHist);
};
static_assert(sizeof(IpcInternalReqTraceRteType) == IPC_BODY_LEN_TRACE_RTE);
static_assert(offsetof(IpcInternalReqTraceRteType, mFinalSendResultCode) == 12 &&
              offsetof(IpcInternalReqTraceRteType, mDestList) == 16 &&
              offsetof(IpcInternalReqTraceRteType, mHistory) == 80 &&
              offsetof(IpcInternalReqTraceRteType, mUserData) == 2128);

struct IpcInternalReqTraceRteResultType {
    IpcInternalReqTraceHistoryType mRecord;
    xi32                           mSendResultCode;
    xui32                          mPad;
};
static_assert(sizeof(IpcInternalReqTraceRteResultType) == IPC_BODY_LEN_TRACE_RESULT);

Boolean ipcInternalHandleTraceRoute(IpcEntity* entity, IpcConn* conn, IpcMsg* msg);
xi32    ipcInternalSendTraceMsg(IpcEntity* entity, IpcMsg* msg, xi32 rdmId);
xi32    ipcInternalSendProgressMsg(IpcEntity* entity, IpcMsg* msg, IpcInternalReqTraceHistoryType& curHist,
                                   xi32 resultCode);

LogStream& operator<<(LogStream& ls, const IpcInternalReqTraceDestType& d);
LogStream& operator<<(LogStream& ls, const IpcInternalReqTraceHistoryType& h);
LogStream& operator<<(LogStream& ls, const IpcInternalReqTraceRteResultType& r);
LogStream& operator<<(LogStream& ls, const IpcInternalReqTraceRteType& t);

// --- Destination checks and loopback --------------------------------------------

struct IpcHostInfo;
struct IpcRdmInfo;
struct IpcLBlkInfo;
struct IpcGBlkInfo;
class IpcShm;

Boolean ipcUtilIsDestOK(IpcEntity* entity, IpcAddrID addrID);
Boolean ipcUtilIsDestOK(IpcEntity* entity, IpcPhysicalID dest);
Boolean ipcUtilIsDestOK(IpcEntity* entity, IpcVirServerID dest);
Boolean ipcUtilIsDestOK(IpcEntity* entity, IpcVirClustID dest);
Boolean ipcUtilIsDestOK(IpcEntity* entity, IpcPhysicalID phid, xui32 ridx, IpcLBlkInfo* lbinfo, IpcGBlkInfo* gbinfo,
                        Boolean* isLocal);
Boolean ipcUtilIsLDestOK(IpcEntity* entity, IpcPhysicalID dest);
Boolean ipcUtilIsToLocalHost(IpcEntity* entity, IpcPhysicalID rphid);
Boolean ipcUtilIsToLocalHost(IpcEntity* entity, IpcAddrChoice choice, xui32 csysID);
Boolean ipcUtilIsRemoteHostOK(IpcEntity* entity, IpcPhysicalID rphid, xui32 rinst);
Boolean ipcUtilIsRemoteHostOK_By_Shm(IpcShm* shm, IpcPhysicalID rphid, xui32 rinst);
Boolean ipcUtilIsNeedLoopBack(IpcEntity* entity, IpcMsg* msg);
xui32   ipcUtilGetMaxRdmNum4HostFromCfg();
Boolean ipcUtilIsVirtualAddr(IpcAddrID addr);
Boolean ipcUtilIsHostRunning(IpcHostInfo* sys, IpcEntityChoice ec);
Boolean ipcUtilIsBlkRunningSt(IpcBlkState state);
void    ipcUtilResetShmStatistics(IpcEntity* entity);

// --- Shared-memory dumps (CRIT under APP) -----------------------------------------

void ipcUtilPrintShmHostInfoArray(IpcEntity* entity);
xc8* ipcUtilPrintShmHostInfo(IpcHostInfo* base);
void ipcUtilPrintShmRdmInfoArray(IpcEntity* entity);
xc8* ipcUtilPrintShmRdmInfo(IpcRdmInfo* rinfo);
void ipcUtilPrintShmLBlkInfoHash(IpcEntity* entity);
xc8* ipcUtilPrintShmLBlkInfo(IpcLBlkInfo* base);
xc8* ipcUtilPrintShmGBlkInfo(IpcGBlkInfo* base);

// Socket descriptor of a TCP connection, or -1.
xi32 ipcUtilGetConnFd(IpcConn* conn);
