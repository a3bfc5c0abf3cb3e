// Application sends by destination parts.
#include "CscfCom/CcIpc.h"

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcEntity.h"

CcIpcSend::Phy CcIpcSend::sPhy = ipcSend2Phy;
CcIpcSend::VS  CcIpcSend::sVS = ipcSend2VS;
CcIpcSend::VC  CcIpcSend::sVC = ipcSend2VC;

namespace {

const char kSrc[] = "CcIpc";

constexpr xui8 kRdmNotSpec = 15;

xui32 pack(xui32 choice, xui32 id, xui32 blk, xui32 inst)
{
    return ipcAddrValue((xui8)(choice & 0xF), kRdmNotSpec, (xui8)id, (xui8)blk, (xui8)inst);
}

// This process's physical address; 0 before messaging is started.
xui32 self()
{
    return g_IpcEntity != nullptr ? g_IpcEntity->mMyPhID.value : 0;
}

} // namespace

Boolean ipcAppSend2Phy(xui32 msgId, xui16 msgSize, xui32 hostId, xui32 blkId, xui32 instId, xi32* ipcRdmId,
                       IpcMsg* msg, int seqNo)
{
    ULOG(LOG_DEB2, MOD_APP, kSrc, "%s: host(0x%4x)blk(0x%4x)inst(0x%x)msg(0x%08x)", "ipcAppSend2Phy", hostId, blkId,
         instId, msgId);
    IpcPhysicalID to = ipcAddrOf<IpcPhysicalID>(pack(IpcAddrChoice_Physical, hostId, blkId, instId));
    return CcIpcSend::sPhy(msgId, msgSize, to, ipcRdmId, msg, (xui32)seqNo, nullptr) == ipcRtn_SUCCESS ? uTrue : uFalse;
}

Boolean ipcAppSend2VS(xui32 msgId, xui16 msgSize, xui32 vsId, xui32 blkId, xui32 instId, xi32* ipcRdmId, IpcMsg* msg,
                      int seqNo)
{
    ULOG(LOG_DEB2, MOD_APP, kSrc, "ipcAppVSSend: VS(0x%4x) blk(0x%4x) inst(0x%x) msg(0x%08x)", vsId, blkId, instId,
         msgId);
    IpcVirServerID to = ipcAddrOf<IpcVirServerID>(pack(IpcAddrChoice_VirServer, vsId, blkId, instId));
    return CcIpcSend::sVS(msgId, msgSize, to, ipcAddrOf<IpcVirServerID>(self()), ipcRdmId, msg, (xui32)seqNo,
                          nullptr) == ipcRtn_SUCCESS
               ? uTrue
               : uFalse;
}

Boolean ipcAppSend2VC(xui32 msgId, xui16 msgSize, xui32 vcId, xui32 blkId, xui32 instId, IpcAddrChoice choice,
                      xi32* ipcRdmId, IpcMsg* msg, int seqNo)
{
    ULOG(LOG_DEB2, MOD_APP, kSrc, "ipcSend2VC: VC(0x%4x) blk(0x%4x) inst(0x%x) msg(0x%08x)", vcId, blkId, instId,
         msgId);
    ULOG(LOG_DEB2, MOD_APP, kSrc, "ipcSend2VC: vc = %u blk = %u instId = %u", vcId, blkId, instId);
    IpcVirClustID to = ipcAddrOf<IpcVirClustID>(pack((xui32)choice, vcId, blkId, instId));
    return CcIpcSend::sVC(msgId, msgSize, to, ipcAddrOf<IpcVirClustID>(self()), ipcRdmId, msg, (xui32)seqNo,
                          nullptr) == ipcRtn_SUCCESS
               ? uTrue
               : uFalse;
}

Boolean ipcAppResp(IpcPhysicalID src, xui32 msgId, xui16 msgSize, xi32* ipcRdmId, IpcMsg* msg, int seqNo)
{
    return CcIpcSend::sPhy(msgId, msgSize, src, ipcRdmId, msg, (xui32)seqNo, nullptr) == ipcRtn_SUCCESS ? uTrue
                                                                                                        : uFalse;
}
