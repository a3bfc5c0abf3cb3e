// Application sends by destination parts.
#include "CscfCom/CcIpc.h"

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CcIpcVC.h"

// Sends messages to a physical host, a virtual server or a virtual cluster, and answers a sender
// at its physical address. The sends by parts pack choice, id, block and instance into one address
// value, then go out through these four pointers, which can be redirected. Only ipcRtn_SUCCESS
// becomes uTrue; the other return codes are reduced to uFalse.
CcIpcSend::Phy  CcIpcSend::sPhy = ipcSend2Phy;
CcIpcSend::VS   CcIpcSend::sVS = ipcSend2VS;
CcIpcSend::VC   CcIpcSend::sVC = ipcSend2VC;
CcIpcSend::Send CcIpcSend::sSend = ipcSend;

namespace {

const char kSrc[] = "CcIpc";

} // namespace

Boolean ipcAppSend2Phy(xui32 msgId, xui16 msgSize, xui32 hostId, xui32 blkId, xui32 instId, xi32* ipcRdmId,
                       IpcMsg* msg, int seqNo)
{
    ULOG(LOG_DEB2, MOD_APP, kSrc, "%s: host(0x%4x)blk(0x%4x)inst(0x%x)msg(0x%08x)", "ipcAppSend2Phy", hostId, blkId,
         instId, msgId);
    // The packing keeps the low 8 bits of each id, so host 0x0102 is addressed as 0x02, although
    // the debug line above shows the full value.
    IpcPhysicalID to = ipcAddrOf<IpcPhysicalID>(ccIpcPack(IpcAddrChoice_Physical, hostId, blkId, instId));
    return CcIpcSend::sPhy(msgId, msgSize, to, ipcRdmId, msg, (xui32)seqNo, nullptr) == ipcRtn_SUCCESS ? uTrue : uFalse;
}

Boolean ipcAppSend2VS(xui32 msgId, xui16 msgSize, xui32 vsId, xui32 blkId, xui32 instId, xi32* ipcRdmId, IpcMsg* msg,
                      int seqNo)
{
    ULOG(LOG_DEB2, MOD_APP, kSrc, "ipcAppVSSend: VS(0x%4x) blk(0x%4x) inst(0x%x) msg(0x%08x)", vsId, blkId, instId,
         msgId);
    IpcVirServerID to = ipcAddrOf<IpcVirServerID>(ccIpcPack(IpcAddrChoice_VirServer, vsId, blkId, instId));
    // Unlike a physical send, this one also passes the process's own address, which is 0 until
    // messaging has started.
    return CcIpcSend::sVS(msgId, msgSize, to, ipcAddrOf<IpcVirServerID>(ccIpcSelf()), ipcRdmId, msg, (xui32)seqNo,
                          nullptr) == ipcRtn_SUCCESS
               ? uTrue
               : uFalse;
}

Boolean ccIpcLogSend2VC(xui32 msgId, xui16 msgSize, xui32 vcId, xui32 blkId, xui32 instId, IpcAddrChoice choice,
                        xi32* ipcRdmId, IpcMsg* msg, int seqNo)
{
    ULOG(LOG_DEB2, MOD_APP, kSrc, "ipcSend2VC: VC(0x%4x) blk(0x%4x) inst(0x%x) msg(0x%08x)", vcId, blkId, instId,
         msgId);
    ULOG(LOG_DEB2, MOD_APP, kSrc, "ipcSend2VC: vc = %u blk = %u instId = %u", vcId, blkId, instId);
    // Must be the quiet send: ccIpcSend2VC would come back here while debug logging is on, without
    // end.
    return ccIpcSend2VCQuiet(msgId, msgSize, vcId, blkId, instId, choice, ipcRdmId, msg, seqNo);
}

Boolean ipcAppSend2VC(xui32 msgId, xui16 msgSize, xui32 vcId, xui32 blkId, xui32 instId, IpcAddrChoice choice,
                      xi32* ipcRdmId, IpcMsg* msg, int seqNo)
{
    return ccIpcSend2VC(msgId, msgSize, vcId, blkId, instId, choice, ipcRdmId, msg, seqNo);
}

// Takes src as a complete address and uses it unpacked and unchanged.
Boolean ipcAppResp(IpcPhysicalID src, xui32 msgId, xui16 msgSize, xi32* ipcRdmId, IpcMsg* msg, int seqNo)
{
    return CcIpcSend::sPhy(msgId, msgSize, src, ipcRdmId, msg, (xui32)seqNo, nullptr) == ipcRtn_SUCCESS ? uTrue
                                                                                                        : uFalse;
}
