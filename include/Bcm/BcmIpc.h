// The call model's own messaging: its handler table (statistics, domain
// status, table changes, routing answers) and its three monitors of the
// messaging layer (unknown messages, links, end of initialisation).
#pragma once

#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "CFS/XDI/Xdi/XdiShadow.h"

// Eight rows and the row with a null name that ends the table.
constexpr xui32 BCM_DEFAULT_IPC_ROWS = 9;
extern IpcMsgHandler defaultIpcMsgHandler[BCM_DEFAULT_IPC_ROWS];

// Bodies that are read are checked for their length first; others are
// dropped with one MIN line.
void bcmDefaultMsgHandler(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr);
void bcmNrcMsgHandler(IpcEntity* entity, IpcConn* conn, IpcMsg* pMsg, void* userPtr);
void bcmUnknownMsgHandler(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr);
void bcmIpcEventHandler(IpcEntity* entity, IpcConn* conn, IpcConnState cst);
void bcmIpcInitCompleteFn(IpcEntity* entity);

// The link to the database replication block while it is up; null otherwise.
IpcConn* bcmIpcGetDbrmConn();

// The reconnection to the database replication block; tests replace it.
struct BcmIpcCalls {
    using ConnectShadow = XdiRtn (*)(IpcEntity*, IpcPhysicalID);
    static ConnectShadow sConnectShadow;
};
