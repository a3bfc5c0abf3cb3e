// Sends of an application message by the parts of its destination (host,
// virtual server or virtual cluster; block; instance) instead of a packed
// address. The packed value is ((choice << 4 | 15) << 24) | (id << 16) |
// (blk << 8) | inst, each part modulo 256 (choice modulo 16). Messaging must
// be started first: the source is the process's own physical address.
// One attempt each; uTrue when messaging took the message.
#pragma once

#include "CFS/IPC/Ipc/Ipc.h"

Boolean ipcAppSend2Phy(xui32 msgId, xui16 msgSize, xui32 hostId, xui32 blkId, xui32 instId, xi32* ipcRdmId,
                       IpcMsg* msg, int seqNo);
Boolean ipcAppSend2VS(xui32 msgId, xui16 msgSize, xui32 vsId, xui32 blkId, xui32 instId, xi32* ipcRdmId, IpcMsg* msg,
                      int seqNo);
Boolean ipcAppSend2VC(xui32 msgId, xui16 msgSize, xui32 vcId, xui32 blkId, xui32 instId, IpcAddrChoice choice,
                      xi32* ipcRdmId, IpcMsg* msg, int seqNo);
// The answer to the sender of a request.
Boolean ipcAppResp(IpcPhysicalID src, xui32 msgId, xui16 msgSize, xi32* ipcRdmId, IpcMsg* msg, int seqNo);

// The messaging calls the helpers and the call model make; tests replace
// them. sSend takes a message whose header is already filled (ipcSend).
struct CcIpcSend {
    using Phy = IpcRtn (*)(IpcMsgID, xui16, IpcPhysicalID, xi32*, IpcMsg*, xui32, IpcEntity*);
    using VS = IpcRtn (*)(IpcMsgID, xui16, IpcVirServerID, IpcVirServerID, xi32*, IpcMsg*, xui32, IpcEntity*);
    using VC = IpcRtn (*)(IpcMsgID, xui16, IpcVirClustID, IpcVirClustID, xi32*, IpcMsg*, xui32, IpcEntity*);
    using Send = IpcRtn (*)(IpcMsg*, xi32*, IpcConn*, IpcEntity*);
    static Phy  sPhy;
    static VS   sVS;
    static VC   sVC;
    static Send sSend;
};
