// The relay's fan-out for virtual-server and virtual-cluster destinations:
// local delivery by the servers on the own host, forwarding to every other
// host that carries a matching server.
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Collects into conn the connections that a message to a virtual server or cluster must go out on.
// mCtrlGetVSConn4Msg and mCtrlGetVCConn4Msg are the entries: a specific ID goes to sOneServer or
// sOneCluster, the "all" ID to sWalkAll. Servers on the own host are resolved to application
// connections, servers elsewhere to the relay connection of their host. A message that itself came
// from a relay is delivered locally only, which keeps relays from passing it round. The conn, num
// and cap arguments are handed down through all steps, so the results add up in one array.
static const char* const kSrc = "IpcVRoute.cpp";

namespace {

// Hosts other than the own one met while walking a server list, each once,
// in the order first met.
struct HostSet {
    // mSeen lets each host in once, so mNum cannot pass 256 and mHost cannot overflow as long as
    // host IDs stay below 256.
    xHostID mHost[256];
    xui32   mNum = 0;
    bool    mSeen[256] = {};

    void add(xHostID h)
    {
        if (!mSeen[h]) {
            mSeen[h] = true;
            mHost[mNum++] = h;
        }
    }
};

// Turns a virtual destination into a lookup address on the own host. Setting the host replaces the
// server or cluster ID, which shares that field, while block and instance are kept. The choice
// stays as it was; a caller that needs a physical one sets it.
inline IpcPhysicalID sLocalOf(IpcEntity* e, xui32 destValue)
{
    IpcPhysicalID l;
    l.value = destValue;
    l.mSetHostID(e->mMyPhID.mGetHostID());
    return l;
}

// The "all" choice satisfies both this test and sWantSBy, so such a message wants both sides of a
// cluster.
inline bool sWantAct(xui8 choice) { return choice == IpcAddrChoice_VirClustAct || choice == IpcAddrChoice_VirClustAll; }
inline bool sWantSBy(xui8 choice) { return choice == IpcAddrChoice_VirClustSBy || choice == IpcAddrChoice_VirClustAll; }

} // namespace

// Looks up one application connection for each block configured for the server. It does not check
// where the server runs: callers must have found it on the own host first. True means the block
// list was read, not that a connection was found.
Boolean IpcEntity::mCtrlGetLVSallConn4Msg(IpcVirServerID vsid, IpcConn** conn, xui16* num, xui16 cap)
{
    ipcRelayEnter(num, cap);
    xBlockID list[IPC_CFG_MAX_BLOCK];
    xui32    n = 0;
    if (!ipcRouteConfig()->GetBlockList4VServerID(vsid.mGetVirServerID(), list, &n)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetLVSallConn4Msg : get block list for virtual server[%u]",
             (unsigned)vsid.mGetVirServerID());
        return uFalse;
    }
    // Bounds the reported count by the size of list before the loop indexes it.
    n = ipcRouteClamp(n, IPC_CFG_MAX_BLOCK);
    for (xui32 i = 0; i < n; i++) {
        IpcPhysicalID l = sLocalOf(this, vsid.value);
        l.mSetChoice(IpcAddrChoice_Physical);
        l.mSetBlkID(list[i]);
        mFindAppConn(l, conn, num, cap);
    }
    return uTrue;
}

// One server: local delivery, and with global the relay of its host when it
// runs elsewhere.
static Boolean sOneServer(IpcEntity* e, IpcVirServerID vsid, IpcConn** conn, xui16* num, xui16 cap, bool global)
{
    ipcRelayEnter(num, cap);
    xHostID h = 0;
    if (!ipcRouteConfig()->VirServerID2HostID(vsid.mGetVirServerID(), &h)) {
        if (global)
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetGVS?gConn4MsgSpec : get hostID for virtual server[%u]",
                 (unsigned)vsid.mGetVirServerID());
        else
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetLVSConn4MsgSpec : get hostID for virtual server[%u]",
                 (unsigned)vsid.mGetVirServerID());
        return uFalse;
    }
    // A server elsewhere is no error worth a log line: the local variant just reports false, and
    // the global one asks for the relay connection to that host and returns true without looking
    // at the outcome.
    if (h != e->mMyPhID.mGetHostID()) {
        if (!global)
            return uFalse;
        e->mCtrlGetRConn4Msg(h, conn, num, cap);
        return uTrue;
    }
    // For all blocks the server's own block list is needed; a single block is found with one
    // lookup.
    if (vsid.mGetBlkID() == IPC_BLK_ALL)
        e->mCtrlGetLVSallConn4Msg(vsid, conn, num, cap);
    else
        e->mFindAppConn(sLocalOf(e, vsid.value), conn, num, cap);
    return uTrue;
}

// Chosen for messages that came from a relay, hence no forwarding.
Boolean IpcEntity::mCtrlGetLVSConn4MsgSpec(IpcVirServerID vsid, IpcConn** conn, xui16* num, xui16 cap)
{
    return sOneServer(this, vsid, conn, num, cap, false);
}

// Chosen for messages from any other sender, which may still have to leave this host.
Boolean IpcEntity::mCtrlGetGVSConn4MsgSpec(IpcVirServerID vsid, IpcConn** conn, xui16* num, xui16 cap)
{
    return sOneServer(this, vsid, conn, num, cap, true);
}

// One cluster: the servers the address choice names.
static Boolean sOneCluster(IpcEntity* e, IpcVirClustID vcid, IpcConn** conn, xui16* num, xui16 cap, bool global)
{
    ipcRelayEnter(num, cap);
    IpcConfigBase* cfg = ipcRouteConfig();
    xVServerID     list[IPC_CFG_MAX_VSERVER];
    xui32          n = 0;
    IpcAddrChoice  choice = (IpcAddrChoice)vcid.mGetChoice();
    // The choice goes along with the cluster ID, so the configuration returns the servers of the
    // wanted side.
    if (!cfg->VirClustID2VirServerID(choice, vcid.mGetVirClustID(), list, &n)) {
        if (global)
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetGVConn4MsgSpec : get virtual server id for %s virtual cluster[%u]",
                 ipcUtilAddrChoice2Str(choice), (unsigned)vcid.mGetVirClustID());
        else
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetLVConn4MsgSpec : get virtual server id for %s virtual cluster[%u]",
                 ipcUtilAddrChoice2Str(choice), (unsigned)vcid.mGetVirClustID());
        return uFalse;
    }
    n = ipcRouteClamp(n, IPC_CFG_MAX_VSERVER);
    xHostID own = e->mMyPhID.mGetHostID();
    for (xui32 i = 0; i < n; i++) {
        xHostID h = 0;
        if (!cfg->VirServerID2HostID(list[i], &h)) {
            if (global)
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetGVCConn4MsgSpec : get hostID for virtual server[%u]",
                     (unsigned)list[i]);
            else
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetLVCConn4MsgSpec : get hostID for virtual server[%u]",
                     (unsigned)list[i]);
            // A server without a known host is skipped, and the remaining ones still get the
            // message.
            continue;
        }
        if (h != own) {
            if (global)
                e->mCtrlGetRConn4Msg(h, conn, num, cap);
            continue;
        }
        if (vcid.mGetBlkID() == IPC_BLK_ALL) {
            IpcVirServerID vs;
            // The whole address is copied first to keep the instance; the choice and server ID
            // must be set afterwards, or the copy would overwrite them. The result is a server
            // address that the per-server block walk can use.
            vs.value = vcid.value;
            vs.mSetChoice(IpcAddrChoice_VirServer);
            vs.mSetVirServerID(list[i]);
            e->mCtrlGetLVSallConn4Msg(vs, conn, num, cap);
        } else {
            e->mFindAppConn(sLocalOf(e, vcid.value), conn, num, cap);
        }
    }
    return uTrue;
}

Boolean IpcEntity::mCtrlGetLVCConn4MsgSpec(IpcVirClustID vcid, IpcConn** conn, xui16* num, xui16 cap)
{
    return sOneCluster(this, vcid, conn, num, cap, false);
}

Boolean IpcEntity::mCtrlGetGVCConn4MsgSpec(IpcVirClustID vcid, IpcConn** conn, xui16* num, xui16 cap)
{
    return sOneCluster(this, vcid, conn, num, cap, true);
}

// The walk of the 254 rows: servers of the block, or with block 254 those of
// the own host (from a relay) or of the node. test says whether an own-host
// server takes part (the cluster's active and standby sides); a cluster
// server may take part twice for its two sides.
template <class Test>
static Boolean sWalkAll(IpcEntity* e, IpcAddrID dest, IpcConn** conn, xui16* num, xui16 cap, bool fromRelay,
                        Test test)
{
    IpcConfigBase* cfg = ipcRouteConfig();
    xHostID        own = e->mMyPhID.mGetHostID();
    xui8           blk = dest.mGetBlkID();
    xVServerID     list[IPC_CFG_MAX_VSERVER];
    xui32          n = 0;
    // Three sources for the candidates. A block list may name servers of any host, so the host
    // check in the loop is needed also for messages from a relay.
    if (blk != IPC_BLK_ALL) {
        if (!cfg->GetVServerList4BlockID(blk, list, &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetVCConn4Msg : get virtual server for blockID[%u]", (unsigned)blk);
            return uFalse;
        }
    } else if (fromRelay) {
        if (!cfg->GetVServerList4HostID(own, list, &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetVCConn4Msg : get all vertual server in localhost Fail");
            return uFalse;
        }
    } else if (!cfg->GetAllVServerList(list, &n)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetVCConn4Msg : get all vertual server Fail");
        return uFalse;
    }
    n = ipcRouteClamp(n, IPC_CFG_MAX_VSERVER);
    HostSet remote;
    for (xui32 i = 0; i < n; i++) {
        xHostID h = 0;
        if (!cfg->VirServerID2HostID(list[i], &h)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCtrlGetVCConn4Msg : get hostID for virtual server[%u]",
                 (unsigned)list[i]);
            continue;
        }
        // Remote servers are noted by host only and test is not asked about them. For a message
        // from a relay they are dropped, as it must not be forwarded again.
        if (h != own) {
            if (!fromRelay)
                remote.add(h);
            continue;
        }
        // 0 leaves the server out, 1 delivers once, and 2 runs the lookup for both cluster sides.
        xui32 times = test(list[i]);
        for (xui32 t = 0; t < times; t++) {
            if (blk == IPC_BLK_ALL) {
                IpcVirServerID vs;
                vs.value = dest.value;
                vs.mSetChoice(IpcAddrChoice_VirServer);
                vs.mSetVirServerID(list[i]);
                e->mCtrlGetLVSallConn4Msg(vs, conn, num, cap);
            } else {
                e->mFindAppConn(sLocalOf(e, dest.value), conn, num, cap);
            }
        }
    }
    // Forwarding follows the local lookups and asks once per host: with own host 1 and servers on
    // hosts 2, 3, 2, the relays of 2 and 3 are each asked one time.
    for (xui32 i = 0; i < remote.mNum; i++)
        e->mCtrlGetRConn4Msg(remote.mHost[i], conn, num, cap);
    return uTrue;
}

Boolean IpcEntity::mCtrlGetVSConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, IpcConnWith from, xui16 cap)
{
    ipcRelayEnter(num, cap);
    xui8 vs = head->mDestID.mGetVirServerID();
    if (vs == IPC_VID_NOTSPEC) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetVSConn4Msg> : not supported address[%s]",
             ipcUtilAddrID2Str(head->mDestID));
        return uFalse;
    }
    // Decides between local delivery and fan-out to other hosts for both the specific and the
    // "all" case.
    bool fromRelay = from == IpcConnWith_IPCRDM;
    if (vs != IPC_VID_ALL) {
        IpcVirServerID id;
        id.value = head->mDestID.value;
        return fromRelay ? mCtrlGetLVSConn4MsgSpec(id, conn, num, cap) : mCtrlGetGVSConn4MsgSpec(id, conn, num, cap);
    }
    // Plain servers have no sides, so each one on the own host takes part exactly once.
    return sWalkAll(this, head->mDestID, conn, num, cap, fromRelay, [](xVServerID) { return 1u; });
}

Boolean IpcEntity::mCtrlGetVCConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, IpcConnWith from, xui16 cap)
{
    ipcRelayEnter(num, cap);
    xui8 vc = head->mDestID.mGetVirClustID();
    if (vc == IPC_VID_NOTSPEC) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetVCConn4Msg> : not supported address[%s]",
             ipcUtilAddrID2Str(head->mDestID));
        return uFalse;
    }
    bool fromRelay = from == IpcConnWith_IPCRDM;
    if (vc != IPC_VID_ALL) {
        IpcVirClustID id;
        id.value = head->mDestID.value;
        return fromRelay ? mCtrlGetLVCConn4MsgSpec(id, conn, num, cap) : mCtrlGetGVCConn4MsgSpec(id, conn, num, cap);
    }
    xui8           choice = head->mDestID.mGetChoice();
    bool           act = sWantAct(choice), sby = sWantSBy(choice);
    bool           perBlock = head->mDestID.mGetBlkID() != IPC_BLK_ALL;
    IpcConfigBase* cfg = ipcRouteConfig();
    // With a block each wanted side that holds adds a lookup; with block 254
    // a server runs once when any wanted side holds.
    return sWalkAll(this, head->mDestID, conn, num, cap, fromRelay, [&](xVServerID s) {
        // The configuration is asked only about a side the address wants; with the active choice,
        // b stays 0.
        xui32 a = act && cfg->IsActVirServer(s) ? 1u : 0u;
        xui32 b = sby && cfg->IsSByVirServer(s) ? 1u : 0u;
        // For a server holding both sides and the "all" choice, a and b are 1: a specific block
        // gives 2 lookups, all blocks give 1.
        return perBlock ? a + b : (a + b > 0 ? 1u : 0u);
    });
}
