// The messaging API: creation and end of the process's messaging entity,
// handler and monitor registration, addressed sends, direct connections and
// questions about destinations. Every function takes the entity as its
// optional last argument; null means the process default, the entity of the
// latest successful ipcInit.
#pragma once

#include "BASE/Bk/BkType.h"
#include "BASE/Bk/BkWorld.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcType.h"

struct IpcInitOpt {
    xui32 mConnQLen;
    xui32 mLoopConnQLen;
    xui32 mInterConnNum;
    xui32 mIntraConnNum;
    xui32 mOpRcvNum;
    xui32 mOutBuffSize;
};

struct IpcConnOpt {
    BkIPvMode mIpMode;
    xc8       mLocalHostName[64];
    Boolean   mReconnect;
    xui32     mRetryTout; // ms
    xui32     mRetryNum;
    xc8       mRemoteHostName[64];
    xui16     mRemotePort;
};

// Module data: the default entity, the shared default message (made by the
// first successful ipcInit and kept for the process) and the next
// generated sequence number.
extern IpcEntity* g_IpcEntity;
extern IpcMsg*    g_IpcMsg;
extern xui32      g_IpcSeqNum;

// --- Creation, options, end ----------------------------------------------------

IpcRtn ipcInit(BkWorld* world, const xc8* blkName, xInstID instID, IpcMsgHandler* msgHandler, void* userPtr,
               IpcInitOpt* opt, IpcEntityChoice choice, IpcEntity** ppEntity = nullptr);
IpcRtn ipcInit(BkWorld* world, const xc8* blkName, xInstID instID, IpcMsgHandler* msgHandler, void* userPtr,
               IpcEntityChoice choice, IpcEntity** ppEntity = nullptr);
IpcRtn ipcInitOptSetDefault(IpcInitOpt* opt);
IpcRtn ipcSetDefault(IpcConnOpt* opt);
// Destroys the entity and clears the default, whichever entity it was.
IpcRtn ipcTerm(IpcEntity* pEntity = nullptr);

// --- Handlers and monitors (a null monitor removes it) -----------------------------

IpcRtn ipcRegMsgHandler(IpcMsgHandler* handler, IpcEntity* pEntity = nullptr);
IpcRtn ipcSetUnknownMsgMon(IpcMsgHandleFn fn, IpcEntity* pEntity = nullptr);
IpcRtn ipcSetEventMon(IpcEventHandlerFn fn, IpcEntity* pEntity = nullptr);
IpcRtn ipcSetHostStateMon(IpcNotifyHostStateFn fn, IpcEntity* pEntity = nullptr);
IpcRtn ipcSetInitCompleteMon(IpcNotifyInitCompleteFn fn, IpcEntity* pEntity = nullptr);

// --- Sending -------------------------------------------------------------------
// A null message means the shared one (header only is written). seqNo 0
// takes the next generated number. *rdmID gets the relay channel used (0
// without a relay) or a negative value on failure. Bodies travel up to
// IPC_CONN_BODY_MAX bytes.

IpcRtn ipcSend(IpcMsg* pMsg, xi32* rdmID, IpcConn* pConn = nullptr, IpcEntity* pEntity = nullptr);
IpcRtn ipcSend2Phy(IpcMsgID msgID, xui16 msgSize, IpcPhysicalID destID, xi32* rdmID, IpcMsg* pMsg = nullptr,
                   xui32 seqNo = 0, IpcEntity* pEntity = nullptr);
IpcRtn ipcSend2VC(IpcMsgID msgID, xui16 msgSize, IpcVirClustID destID, IpcVirClustID srcID, xi32* rdmID,
                  IpcMsg* pMsg = nullptr, xui32 seqNo = 0, IpcEntity* pEntity = nullptr);
IpcRtn ipcSend2VS(IpcMsgID msgID, xui16 msgSize, IpcVirServerID destID, IpcVirServerID srcID, xi32* rdmID,
                  IpcMsg* pMsg = nullptr, xui32 seqNo = 0, IpcEntity* pEntity = nullptr);
// Source and destination are left as the message holds them.
IpcRtn ipcDirectSend(IpcMsgID msgID, xui16 msgSize, IpcConn* pDirectConn, IpcMsg* pMsg = nullptr, xui32 seqNo = 0,
                     IpcEntity* pEntity = nullptr);

// --- Connections ---------------------------------------------------------------

// pOpt null: the defaults of ipcSetDefault.
IpcRtn ipcReqConnection(xHostID hostID, const xc8* blkName, xui32 instID, void* userPtr, IpcConn** ppConn,
                        IpcConnOpt* pOpt = nullptr, IpcEntity* pEntity = nullptr);
IpcRtn ipcReqConnection(IpcAddrID addrID, void* userPtr, IpcConn** ppConn, IpcConnOpt* pOpt = nullptr,
                        IpcEntity* pEntity = nullptr);
IpcRtn ipcReqDisConn(IpcConn* pConn, IpcEntity* pEntity = nullptr);
// The name and address forms are refused.
IpcRtn ipcReqDisConn(xHostID hostID, const xc8* blkName, xui32 instID, IpcEntity* pEntity = nullptr);
IpcRtn ipcReqDisConn(IpcAddrID addrID, IpcEntity* pEntity = nullptr);
// Always refused; *ppConn is left alone.
IpcRtn ipcFindConn(xHostID hostID, const xc8* blkName, xui32 instID, IpcConn** ppConn, IpcEntity* pEntity = nullptr);
IpcRtn ipcFindConn(IpcAddrID addrID, IpcConn** ppConn, IpcEntity* pEntity = nullptr);
// Without a name and port: the further server and every application
// connection; otherwise those whose local address is that name and port.
IpcRtn ipcReqDisAllAppConn(const xc8* localHostName, xui16 port, IpcEntity* pEntity = nullptr);
// The further server (port 0: the own port).
IpcRtn ipcInitServer(BkIPvMode ipmode, const xc8* hname, IpcConn** ppConn, xui16 port, IpcEntity* pEntity = nullptr);
// forced is accepted and not passed on.
IpcRtn ipcResizeOutBuff(IpcConn* conn, xui32 queueLen, Boolean forced);
IpcRtn ipcGetUserPtr(IpcConn* pConn, void** ppUserPtr);

// --- Questions -----------------------------------------------------------------

IpcRtn ipcIsDestOK(xHostID hostID, xBlockID blkID, xInstID instID, IpcEntity* pEntity = nullptr);
IpcRtn ipcIsDestOK(IpcAddrID dest, IpcEntity* pEntity = nullptr);
IpcRtn ipcGetDestBlkNum(IpcAddrID dest, xui32* num, IpcEntity* pEntity = nullptr);
IpcRtn ipcGetIPvMode(BkIPvMode* ipmode, IpcEntity* pEntity = nullptr);
IpcRtn ipcGetUserPtr(void** ppUserPtr, IpcEntity* pEntity = nullptr);
