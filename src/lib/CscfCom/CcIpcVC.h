// The send of ipcAppSend2VC, inline so that nrcAppSend, which sends every
// routing request, packs and sends without a call of its own in between.
#pragma once

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CscfCom/CcIpc.h"

constexpr xui8 CC_IPC_RDM_NOTSPEC = 15;

inline xui32 ccIpcPack(xui32 choice, xui32 id, xui32 blk, xui32 inst)
{
    return ipcAddrValue((xui8)(choice & 0xF), CC_IPC_RDM_NOTSPEC, (xui8)id, (xui8)blk, (xui8)inst);
}

// This process's physical address; 0 before messaging is started.
inline xui32 ccIpcSelf()
{
    return g_IpcEntity != nullptr ? g_IpcEntity->mMyPhID.value : 0;
}

inline Boolean ccIpcSend2VCQuiet(xui32 msgId, xui16 msgSize, xui32 vcId, xui32 blkId, xui32 instId,
                                 IpcAddrChoice choice, xi32* ipcRdmId, IpcMsg* msg, int seqNo)
{
    IpcVirClustID to = ipcAddrOf<IpcVirClustID>(ccIpcPack((xui32)choice, vcId, blkId, instId));
    return CcIpcSend::sVC(msgId, msgSize, to, ipcAddrOf<IpcVirClustID>(ccIpcSelf()), ipcRdmId, msg, (xui32)seqNo,
                          nullptr) == ipcRtn_SUCCESS
               ? uTrue
               : uFalse;
}

// Writes the two debug lines, then sends. Out of line and ending in the
// send, so that the send path keeps nothing across a logging call.
[[gnu::cold]] Boolean ccIpcLogSend2VC(xui32 msgId, xui16 msgSize, xui32 vcId, xui32 blkId, xui32 instId,
                                      IpcAddrChoice choice, xi32* ipcRdmId, IpcMsg* msg, int seqNo);

inline Boolean ccIpcSend2VC(xui32 msgId, xui16 msgSize, xui32 vcId, xui32 blkId, xui32 instId, IpcAddrChoice choice,
                            xi32* ipcRdmId, IpcMsg* msg, int seqNo)
{
    if (ULOG_ON(LOG_DEB2, MOD_APP))
        return ccIpcLogSend2VC(msgId, msgSize, vcId, blkId, instId, choice, ipcRdmId, msg, seqNo);
    return ccIpcSend2VCQuiet(msgId, msgSize, vcId, blkId, instId, choice, ipcRdmId, msg, seqNo);
}
