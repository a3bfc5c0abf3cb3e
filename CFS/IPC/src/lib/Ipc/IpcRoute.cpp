// The application's choice of a relay connection for every message it sends
// without naming one, and the lookup of the connection of a given process.
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Picks the relay connection on which a message leaves, and finds the connection of one given
// process. The message's address is turned into a physical candidate, missing parts are tried in
// rotation, and sGetPConnByPhAddr looks for a connected relay through which the candidate can be
// reached. What the search settled, such as the instance, is written back into the header once a
// route is found. The rotation positions live in the entity, so a search changes where the next
// one starts. Configuration and reachability checks go through replaceable hooks.
static const char* const kSrc = "IpcRoute.cpp";

namespace {

// Null in any of these three means the default from the Ipc utilities is used. They are shared by
// all entities of the process.
IpcConfigBase*       sCfg = nullptr;
IpcRouteDestOKFn     sDestOK = nullptr;
IpcRouteDestOKAddrFn sDestOKAddr = nullptr;

// Largest instance count the rotations take: 254 and 255 are not
// instances, and a candidate carrying them would search again.
constexpr int kInstRoom = 254;

// Slot of the relay table that serves channel ch: the first filled slot from
// there decides, and only a CONNECTED one gives it. -1: none.
xi32 sFindRdmSlot(IpcEntity* e, xui32 ch)
{
    IpcConnPtrArray* a = e->mRdmConnArray;
    if (a == nullptr)
        return -1;
    xui32 maxId = a->mMaxEleId;
    // A channel past the table is folded back into it: with maxId 4, channel 6 starts at slot 6 %
    // 5 = 1. The added 1 also keeps the divisor from being zero when maxId is 0.
    xui32 idx = ch < maxId ? ch : ch % (maxId + 1);
    // Looks at no more slots than mHoldNum, so with a count of 0 the answer is -1 at once.
    for (xui32 v = 0; v < a->mHoldNum; v++) {
        IpcConn* c = ipcRouteSlot(a, idx);
        if (c != nullptr)
            return c->mGetState() == IpcConnState_CONNECTED ? (xi32)idx : -1;
        if (++idx >= maxId)
            idx = 0;
    }
    return -1;
}

// The connection picked from slot on: an application or manager takes the
// first filled slot, a relay the first that leads to another host.
IpcConn* sGetConn4RDMByChID(IpcEntity* e, xui32 slot)
{
    // The table is used without a null check: the slot must come from sFindRdmSlot, which gives -1
    // when there is no table.
    IpcConnPtrArray* a = e->mRdmConnArray;
    xui32            maxId = a->mMaxEleId;
    xui32            idx = slot;
    // Only a relay compares hosts. It may therefore come back with a later slot than the one asked
    // for, or with none if the slots it looks at are empty or lead to its own host.
    xHostID          own = e->mMyPhID.mGetHostID();
    for (xui32 v = 0; v < a->mHoldNum; v++) {
        IpcConn* c = ipcRouteSlot(a, idx);
        if (c == nullptr) {
            if (ULOG_ON(LOG_MIN, MOD_LIBIPCA)) {
                IpcConn** p = nullptr;
                // Repeats the lookup only to get the reason text into errorData.
                a->mFind(idx, &p);
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcGetConn4RDMByChID> entity->mRdmConnArray(%d) Fail. err(%s)",
                     (int)idx, errorData.string);
            }
        } else if (e->mChoice != IpcEntityChoice_IPCRDM || c->mPhID.mGetHostID() != own) {
            return c;
        }
        if (++idx >= maxId)
            idx = 0;
    }
    if (e->mChoice == IpcEntityChoice_IPCRDM)
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcGetConn4RDMByChID> for IPCRDM, invalid chosen conn for local RDM");
    return nullptr;
}

// Start position of a rotation over n entries: the cursor after its step,
// or 0 when that is past the list.
inline xui32 sStart(xui32* cursor, xui32 n)
{
    (*cursor)++;
    // The cursor itself is not wrapped here. With n 3, a cursor of 1 becomes 2 and gives 2; a
    // cursor of 2 becomes 3 and gives 0, and it stays at 3 until a hit stores the real position.
    // With n 0 the result is 0, and the callers' loops do not run, so their remainder by n is
    // never taken.
    return *cursor < n ? *cursor : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Seams

void ipcRouteSetConfig(IpcConfigBase* cfg) { sCfg = cfg; }

// The two hooks are independent, and passing null for one brings its default back.
void ipcRouteSetDestOK(IpcRouteDestOKFn fn, IpcRouteDestOKAddrFn addrFn)
{
    sDestOK = fn;
    sDestOKAddr = addrFn;
}

// Asked anew for each use, so a configuration set later takes effect with the next lookup.
IpcConfigBase* ipcRouteConfig() { return sCfg != nullptr ? sCfg : ipcUtilConfig(); }

// The shared-memory checks unless a test put its own in place.
Boolean ipcRouteIsDestOK(IpcEntity* entity, IpcPhysicalID phid, xui32 rdmCh)
{
    if (sDestOK != nullptr)
        return sDestOK(entity, phid, rdmCh);
    return ipcUtilIsDestOK(entity, phid, rdmCh, nullptr, nullptr, nullptr);
}

Boolean ipcRouteIsDestOKAddr(IpcEntity* entity, IpcAddrID addr)
{
    if (sDestOKAddr != nullptr)
        return sDestOKAddr(entity, addr);
    return ipcUtilIsDestOK(entity, addr);
}

// ---------------------------------------------------------------------------
// Relay choice

IpcConn* IpcConn::sGetConnByMsgHead(IpcEntity* entity, IpcMsgHead* head)
{
    if (entity == nullptr || head == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetConnByMsgHead> Invalid NULL Input");
        return nullptr;
    }
    // The header is not just read: the chosen branch completes its destination. The cluster
    // choices share one function, which reads the choice again to learn which sides are wanted.
    switch (head->mDestID.mGetChoice()) {
    case IpcAddrChoice_Physical:
        return sGetPConnByMsgHead(entity, head);
    case IpcAddrChoice_VirServer:
        return sGetVSConnByMsgHead(entity, head);
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustSBy:
    case IpcAddrChoice_VirClustAll:
        return sGetVCConnByMsgHead(entity, head);
    default:
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetConnByMsgHead> Invalid addr choice(%s) for head[%s]",
             ipcUtilAddrChoice2Str((IpcAddrChoice)head->mDestID.mGetChoice()), ipcUtilMsgHead2Str(head));
        return nullptr;
    }
}

// Searches with a copy of the destination, so a header for which no route is found stays as it
// came.
IpcConn* IpcConn::sGetPConnByMsgHead(IpcEntity* entity, IpcMsgHead* head)
{
    if (entity == nullptr || head == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetPConnByMsgHead> Invalid NULL input");
        return nullptr;
    }
    IpcPhysicalID cand;
    cand.value = head->mDestID.value;
    xui8     host = cand.mGetHostID();
    IpcConn* c = nullptr;
    // Only the copy gets the real host number; the header goes on saying "local".
    if (host == IPC_HOST_LOCAL) {
        cand.mSetHostID(entity->mMyPhID.mGetHostID());
        c = sGetPConnByPhAddr(entity, &cand);
    } else if (host == IPC_HOST_NOTSPEC) {
        if (cand.mGetBlkID() == IPC_BLK_ALL) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetPConnByMsgHead> : invalid address[%s]",
                 ipcUtilAddrID2Str(head->mDestID));
            return nullptr;
        }
        xHostID list[IPC_CFG_MAX_HOST];
        xui32   n = 0;
        if (!ipcRouteConfig()->GetHostList4BlockID(cand.mGetBlkID(), list, &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetPConnByMsgHead> : get hostlist4block[%u]",
                 (unsigned)cand.mGetBlkID());
            return nullptr;
        }
        n = ipcRouteClamp(n, IPC_CFG_MAX_HOST);
        // Begins one past the host that served last, so messages without a host are spread over
        // all hosts of the block. With three hosts and start 2 the order is 2, 0, 1.
        xui32 start = sStart(&entity->mHostCurrentIdx, n);
        for (xui32 i = 0; i < n && c == nullptr; i++) {
            xui32 pos = (start + i) % n;
            // The candidate can be reused for every host because a failed search does not write to
            // it: an unspecified instance is still unspecified for the next one.
            cand.mSetHostID(list[pos]);
            c = sGetPConnByPhAddr(entity, &cand);
            if (c != nullptr) {
                // The cursor takes the position that worked, not the one the rotation began with,
                // so hosts without a route are not counted as served. The header receives the
                // complete candidate, host and instance included.
                entity->mHostCurrentIdx = pos;
                head->mDestID.value = cand.value;
            }
        }
    } else {
        c = sGetPConnByPhAddr(entity, &cand);
    }
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetPConnByMsgHead> : get RDM conn fail. addr[%s]",
             ipcUtilAddrID2Str(head->mDestID));
        return nullptr;
    }
    // Tells the receiver which instance the route was checked for. For "all hosts" the candidate's
    // instance is still unspecified, so this changes nothing.
    if (head->mDestID.mGetInstID() == IPC_INST_NOTSPEC)
        head->mDestID.mSetInstID(cand.mGetInstID());
    return c;
}

// Resolves the virtual server to its host only for the search. The header keeps its virtual
// address and gains at most the chosen server and the instance.
IpcConn* IpcConn::sGetVSConnByMsgHead(IpcEntity* entity, IpcMsgHead* head)
{
    if (entity == nullptr || head == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVSConnByMsgHead> Invalid NULL input");
        return nullptr;
    }
    IpcConfigBase* cfg = ipcRouteConfig();
    IpcPhysicalID  cand;
    cand.value = head->mDestID.value;
    // From here on the candidate is a physical address, but its host is not valid yet; each branch
    // sets it before searching.
    cand.mSetChoice(IpcAddrChoice_Physical);
    xui8     vs = head->mDestID.mGetVirServerID();
    IpcConn* c = nullptr;
    if (vs == IPC_VID_ALL) {
        cand.mSetHostID(IPC_HOST_ALL);
        c = sGetPConnByPhAddr(entity, &cand);
    } else if (vs == IPC_VID_NOTSPEC) {
        if (cand.mGetBlkID() == IPC_BLK_ALL) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVSConnByMsgHead> : invalid address[%s]",
                 ipcUtilAddrID2Str(head->mDestID));
            return nullptr;
        }
        xVServerID list[IPC_CFG_MAX_VSERVER];
        xui32      n = 0;
        if (!cfg->GetVServerList4BlockID(cand.mGetBlkID(), list, &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVSConnByMsgHead> : get vserverList by blockID[%u]",
                 (unsigned)cand.mGetBlkID());
            return nullptr;
        }
        n = ipcRouteClamp(n, IPC_CFG_MAX_VSERVER);
        xui32 start = sStart(&entity->mVServerCurrentIdx, n);
        for (xui32 i = 0; i < n && c == nullptr; i++) {
            xui32   pos = (start + i) % n;
            xHostID h = 0;
            // A server without a known host is passed over, and the rotation goes on with the
            // next.
            if (!cfg->VirServerID2HostID(list[pos], &h)) {
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVSConnByMsgHead> get hostID by vserverID[%u] fail",
                     (unsigned)list[pos]);
                continue;
            }
            cand.mSetHostID(h);
            c = sGetPConnByPhAddr(entity, &cand);
            if (c != nullptr) {
                entity->mVServerCurrentIdx = pos;
                // The chosen server must go into the header, or it would still say "unspecified"
                // although the instance was picked for this server.
                head->mDestID.mSetVirServerID(list[pos]);
            }
        }
    } else {
        xHostID h = 0;
        if (!cfg->VirServerID2HostID(vs, &h)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVSConnByMsgHead> get hostID by vserverID[%u] fail",
                 (unsigned)vs);
            return nullptr;
        }
        cand.mSetHostID(h);
        c = sGetPConnByPhAddr(entity, &cand);
    }
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVSConnByMsgHead> : get RDM conn fail. addr[%s]",
             ipcUtilAddrID2Str(head->mDestID));
        return nullptr;
    }
    if (head->mDestID.mGetInstID() == IPC_INST_NOTSPEC)
        head->mDestID.mSetInstID(cand.mGetInstID());
    return c;
}

// Works like the virtual server case, except that a cluster has an active and a standby host. The
// header keeps the cluster address, and only the search uses the host behind it.
IpcConn* IpcConn::sGetVCConnByMsgHead(IpcEntity* entity, IpcMsgHead* head)
{
    if (entity == nullptr || head == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVCConnByMsgHead> Invalid NULL input");
        return nullptr;
    }
    IpcConfigBase* cfg = ipcRouteConfig();
    xui8           choice = head->mDestID.mGetChoice();
    // "All" sets both flags, while the other two choices set one each.
    bool           wantAct = choice == IpcAddrChoice_VirClustAct || choice == IpcAddrChoice_VirClustAll;
    bool           wantSBy = choice == IpcAddrChoice_VirClustSBy || choice == IpcAddrChoice_VirClustAll;
    IpcPhysicalID  cand;
    cand.value = head->mDestID.value;
    cand.mSetChoice(IpcAddrChoice_Physical);
    xui8     vc = head->mDestID.mGetVirClustID();
    IpcConn* c = nullptr;

    // One side of a cluster on the candidate; the candidate keeps what the
    // side's search completed only on a hit.
    auto side = [&](bool act, xVClustID id, IpcPhysicalID* work) -> IpcConn* {
        xHostID h = 0;
        if (act ? !cfg->VirClustID2ActHostID(id, &h) : !cfg->VirClustID2SByHostID(id, &h)) {
            if (act)
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVCConnByMsgHead> get hostID by active vclustID[%u] fail",
                     (unsigned)id);
            else
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVCConnByMsgHead> get hostID by standby vclustID[%u] Fail",
                     (unsigned)id);
            return nullptr;
        }
        // The host stays in the candidate after a miss as well; that does no harm, as the next
        // side tried puts its own in.
        work->mSetHostID(h);
        return sGetPConnByPhAddr(entity, work);
    };

    if (vc == IPC_VID_ALL) {
        cand.mSetHostID(IPC_HOST_ALL);
        c = sGetPConnByPhAddr(entity, &cand);
    } else if (vc == IPC_VID_NOTSPEC) {
        if (cand.mGetBlkID() == IPC_BLK_ALL) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVCConnByMsgHead> : invalid address[%s]",
                 ipcUtilAddrID2Str(head->mDestID));
            return nullptr;
        }
        xVClustID list[IPC_CFG_MAX_VCLUST];
        xui32     n = 0;
        if (!cfg->GetVClustList4BlockID(cand.mGetBlkID(), list, &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVCConnByMsgHead> : get vclustList by blockID[%u]",
                 (unsigned)cand.mGetBlkID());
            return nullptr;
        }
        n = ipcRouteClamp(n, IPC_CFG_MAX_VCLUST);
        // This is the same cursor the virtual server rotation uses, so messages of either kind
        // move it on. A value too large for this list simply starts at 0.
        xui32 start = sStart(&entity->mVServerCurrentIdx, n);
        for (xui32 i = 0; i < n && c == nullptr; i++) {
            xui32 pos = (start + i) % n;
            // In the rotation the active side goes first, and the standby side is tried only if
            // that gave no route. This is the reverse of the case of a named cluster below.
            if (wantAct)
                c = side(true, list[pos], &cand);
            if (c == nullptr && wantSBy)
                c = side(false, list[pos], &cand);
            if (c != nullptr) {
                entity->mVServerCurrentIdx = pos;
                head->mDestID.mSetVirClustID(list[pos]);
            }
        }
    } else {
        // The standby side decides when it has a route; when it has none the
        // active side's route stands (the relays fan such a message out to
        // both sides anyway).
        IpcPhysicalID act = cand, sby = cand;
        // Each side has its own copy of the candidate, so the instance found for the side not
        // taken cannot end up in the header. Both searches run when both sides are wanted, and
        // each moves the instance and relay cursors.
        IpcConn*      ca = wantAct ? side(true, vc, &act) : nullptr;
        IpcConn*      cs = wantSBy ? side(false, vc, &sby) : nullptr;
        if (cs != nullptr) {
            c = cs;
            cand = sby;
        } else if (ca != nullptr) {
            c = ca;
            cand = act;
        }
    }
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetVCConnByMsgHead> : get RDM conn fail. addr[%s]",
             ipcUtilAddrID2Str(head->mDestID));
        return nullptr;
    }
    if (head->mDestID.mGetInstID() == IPC_INST_NOTSPEC)
        head->mDestID.mSetInstID(cand.mGetInstID());
    return c;
}

// Calls itself to remove one wildcard at a time: first all hosts, then the unspecified instance,
// until a definite address reaches the relay loop at the end. The caller's address is written only
// when an instance was chosen and a route found.
IpcConn* IpcConn::sGetPConnByPhAddr(IpcEntity* entity, IpcPhysicalID* phid)
{
    IpcPhysicalID w = *phid;
    // "All blocks" is no single destination, so the relay's own block stands in for it in the host
    // list and in the reachability check.
    if (w.mGetBlkID() == IPC_BLK_ALL)
        w.mSetBlkID(entity->mBlkIdIPCRDM);

    // One host with a route is enough, since only a single relay connection is wanted. The
    // instance chosen for that host stays in the local copy and is not handed back.
    if (w.mGetHostID() == IPC_HOST_ALL) {
        xHostID list[IPC_CFG_MAX_HOST];
        xui32   n = 0;
        if (!ipcRouteConfig()->GetHostList4BlockID(w.mGetBlkID(), list, &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetPConnByPhAddr> : get host list for block[%u]",
                 (unsigned)w.mGetBlkID());
            return nullptr;
        }
        n = ipcRouteClamp(n, IPC_CFG_MAX_HOST);
        for (xui32 i = 0; i < n; i++) {
            // A list naming "all hosts" again would never end.
            if (list[i] == IPC_HOST_ALL)
                continue;
            IpcPhysicalID one = w;
            one.mSetHostID(list[i]);
            IpcConn* c = sGetPConnByPhAddr(entity, &one);
            if (c != nullptr)
                return c;
        }
        return nullptr;
    }

    if (phid->mGetInstID() == IPC_INST_NOTSPEC) {
        int n = 0;
        if (!ipcRouteConfig()->GetInstMaxOfBlk((xBlockID)phid->mGetBlkID(), &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetPConnByPhAddr> : get block[%u] max instance num fail",
                 (unsigned)phid->mGetBlkID());
            return nullptr;
        }
        // With 254 as the limit the highest instance tried is 253, so the nested call below always
        // gets a definite instance and goes straight to the relay loop.
        if (n > kInstRoom)
            n = kInstRoom;
        // Continues one past the instance used last. With n 3 and a cursor of 2 the next would be
        // 3, which is out of range and becomes 0. If n is 0 or less, the loop is skipped and no
        // route is found.
        xui32 inst = (entity->mInstCurrentIdx + 1) % 256;
        if (inst >= (xui32)(n > 0 ? n : 0))
            inst = 0;
        for (int k = 0; k < n; k++) {
            w.mSetInstID((xui8)inst);
            IpcConn* c = sGetPConnByPhAddr(entity, &w);
            if (c != nullptr) {
                // Only a hit moves the cursor, and it also hands the completed address back, from
                // which the callers fill in the header.
                entity->mInstCurrentIdx = inst;
                *phid = w;
                return c;
            }
            inst = (inst + 1) % 256;
            if (inst >= (xui32)n)
                inst = 0;
        }
        if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
            ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcConn::sGetPConnByPhAddr> get conn to address[%s]",
                 ipcUtilPhAddID2Str(*phid));
        return nullptr;
    }

    xui32 maxNum = entity->mRdmConnMaxNum;
    xui32 ch = phid->mGetRdmID();
    // Without a named relay the channel rotates: with two relays connected and a cursor of 0,
    // channel 1 is taken, then 0, then 1 again. A named relay is only the starting point, since
    // the passes below move on from it when it fails.
    if (ch == IPC_RDM_NOTSPEC)
        ch = sStart(&entity->mRdmCurrentIdx, maxNum);
    for (xui32 pass = 0; pass < maxNum; pass++) {
        xi32 slot = sFindRdmSlot(entity, ch);
        if (slot < 0) {
            if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
                ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc,
                     "<IpcConn::sGetPConnByPhAddr> ipcUtilGetRDMInstIDK(%s,%d) Fail. try next RDM Inst",
                     ipcUtilPhAddID2Str(w), (int)ch);
        } else {
            // Stored before the reachability check, so a relay that cannot reach the destination
            // still moves the rotation on.
            entity->mRdmCurrentIdx = (xui32)slot;
            if (ipcRouteIsDestOK(entity, w, (xui32)slot)) {
                IpcConn* c = sGetConn4RDMByChID(entity, (xui32)slot);
                if (c == nullptr)
                    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcConn::sGetPConnByPhAddr> ipcGetConn4RDMByChID(%d) Fail",
                         (int)slot);
                // Once a relay is found to reach the destination the search is over, even if no
                // connection could be picked; the remaining channels are not tried then.
                return c;
            }
            if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
                ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc,
                     "<IpcConn::sGetPConnByPhAddr> ipcUtilIsDestOK(%s,%d) Fail. try next RDM Inst",
                     ipcUtilPhAddID2Str(w), (int)slot);
        }
        if (++ch >= maxNum)
            ch = 0;
    }
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcConn::sGetPConnByPhAddr> CANNOT GO NEXT NODE. phid(%s)",
             ipcUtilPhAddID2Str(w));
    return nullptr;
}

// ---------------------------------------------------------------------------
// The connection of one process

IpcConn* IpcEntity::mFindConn(xHostID sysID, xBlockID blkID, xui32 instID)
{
    // There is one connection to the manager, so host and instance play no part. The manager
    // itself cannot ask for it.
    if (blkID == mBlkIdIPCSM) {
        if (mChoice == IpcEntityChoice_IPCSM) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mFindConn> Invalid conn find Name (IPCSM) for entity_IPCSM");
            return nullptr;
        }
        return mSmConn;
    }
    if (blkID == mBlkIdIPCRDM) {
        // A relay keeps its relay table by host, the other entities by relay instance, so the same
        // request uses a different number as index.
        xui32    idx = mChoice == IpcEntityChoice_IPCRDM ? sysID : instID;
        IpcConn* c = ipcRouteSlot(mRdmConnArray, idx);
        if (c == nullptr && mRdmConnArray != nullptr) {
            IpcConn** p = nullptr;
            mRdmConnArray->mFind(idx, &p);
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mFindConn> mRdmConnArray->mFind(%d) Fail. err(%s). for entity_IPCRDM",
                 (int)idx, errorData.string);
        }
        return c;
    }
    // Comes after the two special blocks, so a relay asking for its own address is answered from
    // the relay table and not with the loop connection.
    if (sysID == mMyPhID.mGetHostID() && blkID == mMyPhID.mGetBlkID() && instID == mMyPhID.mGetInstID())
        return mLoopConn;
    IpcPhysicalID phid;
    phid.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, sysID, blkID, (xui8)instID);
    IpcConn* list[IPC_CONN_LIST_MAX];
    xui16    n = 0;
    // The instance may be a wildcard, in which case several connections can come back. The test
    // for 0 makes sure that the first entry is filled before it is returned.
    if (!mFindAppConn(phid, list, &n, IPC_CONN_LIST_MAX) || n == 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mFindConn> mFindAppConn(%s) Fail", ipcUtilPhAddID2Str(phid));
        return nullptr;
    }
    return list[0];
}
