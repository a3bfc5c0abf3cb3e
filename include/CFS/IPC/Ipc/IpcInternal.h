// Internal control messages of an application entity, as far as the
// connection code needs them, and the connection utilities.
#pragma once

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"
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
// Registrations with the manager; they send nothing yet.
Boolean ipcInternalSendIpcInternalReqRdmChn(IpcEntity* entity, IpcConn* conn);
Boolean ipcInternalSendMyRdmChnInfo(IpcEntity* entity);
Boolean ipcInternalSendCtlRegHostStatNotify(IpcEntity* entity);
Boolean ipcInternalStatisticsReportCb(BkTTm* tm);

IpcConnState ipcUtilBkCTCPSt2IpcSt(BkCTCPState state);
// Whether msg goes into the entity's loop connection: conn is that loop
// connection, or without conn the destination names this very process.
Boolean ipcUtilIsForLoopBack(IpcEntity* entity, IpcConn* conn, IpcMsg* msg);
