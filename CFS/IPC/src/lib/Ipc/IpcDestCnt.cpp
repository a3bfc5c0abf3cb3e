// How many processes an address names, from the configuration alone.
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Adds up how many block instances an address covers. ipcUtilGetDestBlkNum clears the counter and
// the entity then picks a path by the kind of address. Each path turns the address into hosts or
// virtual servers, fetches their block lists and lets sCountBlocks add to the one shared counter.
// Nothing below the entry point clears it, so a call that fails midway leaves a partial sum, and
// only a uTrue result makes the number usable.
static const char* const kSrc = "IpcDestCnt.cpp";

namespace {

// Adds the instances that {blkid, instid} names among the blocks of one
// host or server. Every block's count is read, named or not.
Boolean sCountBlocks(const xBlockID* list, xui32 n, xui32 blkid, xui32 instid, xui32* num, const xc8* failLine)
{
    IpcConfigBase* cfg = ipcRouteConfig();
    for (xui32 i = 0; i < n; i++) {
        int inst = 0;
        // A failed lookup ends the whole count, even for a block the address does not name.
        if (!cfg->GetInstMaxOfBlk(list[i], &inst)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "%s", failLine);
            return uFalse;
        }
        if (blkid != IPC_BLK_ALL && blkid != list[i])
            continue;
        // With inst 3, IPC_INST_ALL adds 3, instid 2 adds 1 and instid 3 adds nothing, since
        // instances count from 0. The 64-bit comparison keeps a negative inst negative; as an
        // unsigned value it would look huge and let instances through.
        if (instid == IPC_INST_ALL)
            *num += inst > 0 ? (xui32)inst : 0;
        else if (instid != IPC_INST_NOTSPEC && (xi64)instid < (xi64)inst)
            *num += 1;
    }
    return uTrue;
}

} // namespace

Boolean ipcUtilGetDestBlkNum(IpcEntity* entity, IpcAddrID dest, xui32* num)
{
    if (entity == nullptr || num == nullptr)
        return uFalse;
    *num = 0;
    return entity->mGetDestBlkNum(dest, num);
}

// Adds to *num without clearing it or testing the pointer; ipcUtilGetDestBlkNum does both first.
Boolean IpcEntity::mGetDestBlkNum(IpcAddrID dest, xui32* num)
{
    switch (dest.mGetChoice()) {
    case IpcAddrChoice_Physical: {
        IpcPhysicalID p;
        p.value = dest.value;
        return mGetDestBlkNumByPhy(p, num);
    }
    case IpcAddrChoice_VirServer: {
        IpcVirServerID v;
        v.value = dest.value;
        return mGetDestBlkNumByVS(v, num);
    }
    // The three cluster kinds share one path, as the choice is carried inside the value and
    // mGetDestBlkNumByVC reads it again to tell active from standby.
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustSBy:
    case IpcAddrChoice_VirClustAll: {
        IpcVirClustID v;
        v.value = dest.value;
        return mGetDestBlkNumByVC(v, num);
    }
    default:
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetConn4Msg> Invalid addr choice (%s)",
             ipcUtilAddrChoice2Str((IpcAddrChoice)dest.mGetChoice()));
        return uFalse;
    }
}

Boolean IpcEntity::mGetDestBlkNumByPhy(IpcPhysicalID dest, xui32* num)
{
    xui8 host = dest.mGetHostID();
    if (host == IPC_HOST_NOTSPEC) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mGetDestBlkNumByPhy : IPC_HOST_NOT_SPECIFIED not supported");
        return uFalse;
    }
    if (host == IPC_HOST_ALL) {
        xHostID list[IPC_CFG_MAX_HOST];
        xui32   n = 0;
        if (!ipcRouteConfig()->GetHostList(list, &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mGetDestBlkNumByPhy : GetHostLIst fail");
            return uFalse;
        }
        // n bounds the loop over list, so it must not exceed the array's size, whatever the
        // configuration reported.
        n = ipcRouteClamp(n, IPC_CFG_MAX_HOST);
        for (xui32 i = 0; i < n; i++)
            if (!mGetDestBlkNumByHostID(list[i], dest.mGetBlkID(), dest.mGetInstID(), num))
                return uFalse;
        return uTrue;
    }
    // The configuration is asked by real host id, so the local marker is replaced with the
    // entity's own host.
    if (host == IPC_HOST_LOCAL)
        host = mMyPhID.mGetHostID();
    return mGetDestBlkNumByHostID(host, dest.mGetBlkID(), dest.mGetInstID(), num);
}

// A single server is counted directly, all servers one after another. A block that is listed on
// two servers counts on both: 2 instances on each add 4.
Boolean IpcEntity::mGetDestBlkNumByVS(IpcVirServerID dest, xui32* num)
{
    xui8 vs = dest.mGetVirServerID();
    if (vs == IPC_VID_NOTSPEC) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mGetDestBlkNumByVS : IPC_VSERVER_NOT_SPECIFIED not supported");
        return uFalse;
    }
    if (vs != IPC_VID_ALL)
        return mGetDestBlkNumByVirServerID(vs, dest.mGetBlkID(), dest.mGetInstID(), num);
    xVServerID list[IPC_CFG_MAX_VSERVER];
    xui32      n = 0;
    if (!ipcRouteConfig()->GetAllVServerList(list, &n)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mGetDestBlkNumByVS : get all vertual server Fail");
        return uFalse;
    }
    n = ipcRouteClamp(n, IPC_CFG_MAX_VSERVER);
    for (xui32 i = 0; i < n; i++)
        if (!mGetDestBlkNumByVirServerID(list[i], dest.mGetBlkID(), dest.mGetInstID(), num))
            return uFalse;
    return uTrue;
}

Boolean IpcEntity::mGetDestBlkNumByVC(IpcVirClustID dest, xui32* num)
{
    IpcConfigBase* cfg = ipcRouteConfig();
    xui8           vc = dest.mGetVirClustID();
    xui8           choice = dest.mGetChoice();
    // VirClustAll sets both flags, so servers of either role pass the filter in the loop below.
    bool act = choice == IpcAddrChoice_VirClustAct || choice == IpcAddrChoice_VirClustAll;
    bool sby = choice == IpcAddrChoice_VirClustSBy || choice == IpcAddrChoice_VirClustAll;
    if (vc == IPC_VID_NOTSPEC) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mGetDestBlkNumByVS : IPC_VSERVER_NOT_SPECIFIED not supported");
        return uFalse;
    }
    xVServerID list[IPC_CFG_MAX_VSERVER];
    xui32      n = 0;
    // For all clusters the full server list is taken, and only the role tests in the loop narrow
    // it down.
    Boolean    ok = vc == IPC_VID_ALL ? cfg->GetAllVServerList(list, &n)
                                      : cfg->VirClustID2VirServerID((IpcAddrChoice)choice, vc, list, &n);
    if (!ok) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mGetDestBlkNumByVC : get all vertual server Fail");
        return uFalse;
    }
    n = ipcRouteClamp(n, IPC_CFG_MAX_VSERVER);
    for (xui32 i = 0; i < n; i++) {
        // A server that passes neither role test is left out without an error.
        if (act && cfg->IsActVirServer(list[i]) &&
            !mGetDestBlkNumByVirServerID(list[i], dest.mGetBlkID(), dest.mGetInstID(), num))
            return uFalse;
        if (sby && cfg->IsSByVirServer(list[i]) &&
            !mGetDestBlkNumByVirServerID(list[i], dest.mGetBlkID(), dest.mGetInstID(), num))
            return uFalse;
    }
    return uTrue;
}

// An empty block list adds nothing and is a success; only a failed lookup returns uFalse.
Boolean IpcEntity::mGetDestBlkNumByHostID(xHostID hostid, xui32 blkid, xui32 instid, xui32* num)
{
    xBlockID list[IPC_CFG_MAX_BLOCK];
    xui32    n = 0;
    if (!ipcRouteConfig()->GetBlockList4HostID(hostid, list, &n)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mGetDestBlkNumByHostID : get block list for host id[%u]", (unsigned)hostid);
        return uFalse;
    }
    return sCountBlocks(list, ipcRouteClamp(n, IPC_CFG_MAX_BLOCK), blkid, instid, num,
                        "mGetDestBlkNumByHostID : GetInstMaxOfBlk fail");
}

Boolean IpcEntity::mGetDestBlkNumByVirServerID(xVServerID vsid, xui32 blkid, xui32 instid, xui32* num)
{
    xBlockID list[IPC_CFG_MAX_BLOCK];
    xui32    n = 0;
    if (!ipcRouteConfig()->GetBlockList4VServerID(vsid, list, &n)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetBlockList4VServerID : get block list for virtual server[%u]",
             (unsigned)vsid);
        return uFalse;
    }
    return sCountBlocks(list, ipcRouteClamp(n, IPC_CFG_MAX_BLOCK), blkid, instid, num,
                        "mGetDestBlkNumByVirServerID : GetInstMaxOfBlk fail");
}
