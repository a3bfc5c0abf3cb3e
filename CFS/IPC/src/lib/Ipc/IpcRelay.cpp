// The relay's fan-out for physical destinations: local processes by block
// and instance, the relays of other hosts by host.
#include <cstdlib>

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Works out which connections a message has to go out on and appends them to a list the caller
// owns. The kind of destination picks a branch, a physical address is then split by host, and the
// search ends in the table of local applications or in the table of relays, which is indexed by
// host. The count is input as well as output: new entries go behind those already there, through
// ipcRelayPush, which stops at the cap. Several steps therefore remember the count on entry and
// report success when it has grown.
static const char* const kSrc = "IpcRelay.cpp";

namespace {

// One MIN line per filled list: it is reset whenever an operation starts
// on a list that still has room, and a list once full stays full.
bool sFullLogged = false;

inline void sEnter(xui16* num, xui16 cap)
{
    // With a full list the flag is left alone. At a cap of 4 and a count of 4, nested steps may
    // enter again and again, and the pushes they lose stay silent after the first line.
    if (*num < cap)
        sFullLogged = false;
}

// Reason text of an empty slot, as the table words it.
const xc8* sWhy(IpcConnPtrArray* a, xui32 idx)
{
    // The slot found here is dropped: the lookup is repeated only because it leaves its reason
    // text in errorData.
    IpcConn** p = nullptr;
    if (a == nullptr)
        return "no table";
    a->mFind(idx, &p);
    return errorData.string;
}

// What came in from a relay or the manager goes to applications only: the
// header has no hop count, so the arriving link is the loop guard (two local
// relays would otherwise pass a message to all blocks back and forth).
Boolean sAppsOnly(IpcConnWith from, IpcConn** list, xui16* num, xui16 before)
{
    // Messages from other sources keep the whole list, and the result only says whether anything
    // was added since before.
    if (from != IpcConnWith_IPCRDM && from != IpcConnWith_IPCSM)
        return *num > before ? uTrue : uFalse;
    // Compacts in place and keeps the order. Entries below before belong to earlier steps and are
    // not touched: with before 1 and the new entries app, relay, app, the count drops from 4 to 3.
    xui16 k = before;
    for (xui16 i = before; i < *num; i++)
        if (list[i]->mGetWith() == IpcConnWith_App)
            list[k++] = list[i];
    *num = k;
    return k > before ? uTrue : uFalse;
}

// Takes over the raw destination and replaces only the host. The message may say "local" or "all
// hosts" there, while the search by address compares against the address of a real process.
inline IpcPhysicalID sLocal(IpcEntity* e, xui32 destValue)
{
    IpcPhysicalID l;
    l.value = destValue;
    l.mSetHostID(e->mMyPhID.mGetHostID());
    return l;
}

} // namespace

// A full list leaves the count as it is and returns uFalse. The loops ignore that result and run
// on, since they judge by the growth of the count; the single lookups hand it straight to their
// caller.
Boolean ipcRelayPush(IpcConn** list, xui16* num, xui16 cap, IpcConn* c)
{
    if (*num >= cap) {
        if (!sFullLogged)
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetConn4Msg> connection list full(%u): fan-out cut",
                 (unsigned)cap);
        sFullLogged = true;
        return uFalse;
    }
    list[(*num)++] = c;
    return uTrue;
}

// The flag is private to this file, so code elsewhere that starts on a list resets it through this
// call.
void ipcRelayEnter(xui16* num, xui16 cap) { sEnter(num, cap); }

// The caller must set *num beforehand, because it is read as the number of entries already in
// conn. The three cluster choices share one branch, which gets the whole header and can tell them
// apart there.
Boolean IpcEntity::mCtrlGetConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, IpcConnWith with, xui16 cap)
{
    if (head == nullptr || conn == nullptr || num == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetConn4Msg> Invalid NULL Input");
        return uFalse;
    }
    sEnter(num, cap);
    switch (head->mDestID.mGetChoice()) {
    case IpcAddrChoice_Physical:
        return mCtrlGetPConn4Msg(head, conn, num, with, cap);
    case IpcAddrChoice_VirServer:
        return mCtrlGetVSConn4Msg(head, conn, num, with, cap);
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustSBy:
    case IpcAddrChoice_VirClustAll:
        return mCtrlGetVCConn4Msg(head, conn, num, with, cap);
    default:
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetConn4Msg> Invalid addr choice (%s)",
             ipcUtilAddrChoice2Str((IpcAddrChoice)head->mDestID.mGetChoice()));
        return uFalse;
    }
}

// Decides by host in a fixed order: own host, unspecified, all hosts, then one other host. The
// link the message arrived on limits each case, so that a message passed on by one relay is not
// passed on to a further one.
Boolean IpcEntity::mCtrlGetPConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, IpcConnWith from, xui16 cap)
{
    sEnter(num, cap);
    xHostID own = mMyPhID.mGetHostID();
    xui8    host = head->mDestID.mGetHostID();
    xui8    blk = head->mDestID.mGetBlkID();
    if (host == IPC_HOST_LOCAL)
        host = own;
    // The list may already hold entries of an earlier step, so both the filter and the verdict
    // look only at what is added from here on.
    xui16 before = *num;
    // The results of the two lookups are not needed: sAppsOnly may still drop what they found, and
    // its count is the answer.
    if (host == own) {
        if (blk == IPC_BLK_ALL)
            mCtrlGetLBallConn4Msg(head, conn, num, cap);
        else
            mCtrlGetLBConn4Msg(head, conn, num, cap);
        return sAppsOnly(from, conn, num, before);
    }
    if (host == IPC_HOST_NOTSPEC) {
        if (from == IpcConnWith_IPCRDM || blk == IPC_BLK_ALL) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetPConn4Msg> : not supported address[%s]",
                 ipcUtilAddrID2Str(head->mDestID));
            return uFalse;
        }
        return mCtrlGetRConn4Msg(host, conn, num, cap);
    }
    // Local processes are added first, so when room runs out it is the remote relays that are cut.
    // An empty local result is no failure yet, because a remote relay may still be found.
    if (host == IPC_HOST_ALL) {
        mCtrlGetLBConn4Msg(head, conn, num, cap);
        sAppsOnly(from, conn, num, before);
        // A message from another relay or the manager stays on this host; sending it on to all
        // relays again would let it circulate.
        if (from != IpcConnWith_IPCRDM && from != IpcConnWith_IPCSM)
            mCtrlGetRBallConn4Msg(head, conn, num, cap);
        if (*num > before)
            return uTrue;
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetPConn4Msg> : cannot find conn(%s)",
             ipcUtilAddrID2Str(head->mDestID));
        return uFalse;
    }
    // Here the host is a definite one other than this. A message that already came through a relay
    // should have arrived at its host, so a second hop is refused. The manager is not stopped here
    // and may name a remote host.
    if (from == IpcConnWith_IPCRDM) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetPConn4Msg> invalid routed msg [%s] from(%s)",
             ipcUtilAddrID2Str(head->mDestID), "IPCRDM");
        return uFalse;
    }
    return mCtrlGetRBConn4Msg(head, conn, num, cap);
}

Boolean IpcEntity::mCtrlGetLBConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, xui16 cap)
{
    sEnter(num, cap);
    if (head->mDestID.mGetBlkID() == IPC_BLK_ALL)
        return mCtrlGetLBallConn4Msg(head, conn, num, cap);
    xui16 before = *num;
    // The result is ignored because the count tells the same: a match that no longer fits into the
    // list counts as a failure too.
    mFindAppConn(sLocal(this, head->mDestID.value), conn, num, cap);
    if (*num > before)
        return uTrue;
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetLBConn4Msg > get conn[%s] fail",
             ipcUtilAddrID2Str(head->mDestID));
    return uFalse;
}

Boolean IpcEntity::mCtrlGetLBallConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, xui16 cap)
{
    sEnter(num, cap);
    xBlockID list[IPC_CFG_MAX_BLOCK];
    xui32    n = 0;
    if (!ipcRouteConfig()->GetBlockList4HostID(mMyPhID.mGetHostID(), list, &n)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetLBallConn4Msg> : get block list fail");
        return uFalse;
    }
    // A fixed instance or "all instances" is applied to each block in turn, so instance 2 reaches
    // instance 2 of every listed block that has a connection. An unspecified instance is refused
    // for all blocks.
    if (head->mDestID.mGetInstID() == IPC_INST_NOTSPEC) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetLBallConn4Msg> : not supported address[%s]",
             ipcUtilAddrID2Str(head->mDestID));
        return uFalse;
    }
    // Keeps the loop inside the local array, whatever count the configuration reported.
    n = ipcRouteClamp(n, IPC_CFG_MAX_BLOCK);
    xui16 before = *num;
    for (xui32 i = 0; i < n; i++) {
        // Relays and the manager are not among "every block".
        if (list[i] == mBlkIdIPCRDM || list[i] == mBlkIdIPCSM)
            continue;
        // Built anew in each round, so only the block differs from one search to the next. A block
        // without a connection adds nothing and does not stop the others.
        IpcPhysicalID l = sLocal(this, head->mDestID.value);
        l.mSetBlkID(list[i]);
        mFindAppConn(l, conn, num, cap);
    }
    if (*num > before)
        return uTrue;
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetLBallConn4Msg > get conn[%s] fail",
             ipcUtilAddrID2Str(head->mDestID));
    return uFalse;
}

// Only the host matters for the choice of link; block and instance stay in the header, which is
// not changed here.
Boolean IpcEntity::mCtrlGetRBConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, xui16 cap)
{
    return mCtrlGetRConn4Msg(head->mDestID.mGetHostID(), conn, num, cap);
}

// One relay connection stands for a whole host. Unlike the application lookups of a relay, this
// one does not compare the connection state itself.
Boolean IpcEntity::mCtrlGetRConn4Msg(xHostID hostID, IpcConn** conn, xui16* num, xui16 cap)
{
    sEnter(num, cap);
    IpcConn* c = ipcRouteSlot(mRdmConnArray, hostID);
    if (c == nullptr) {
        if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
            ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "mCtrlGetRConn4Msg : get rdm channel with hostID[%u] Fail. err(%s)",
                 (unsigned)hostID, sWhy(mRdmConnArray, hostID));
        return uFalse;
    }
    return ipcRelayPush(conn, num, cap, c);
}

Boolean IpcEntity::mCtrlGetRBallConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, xui16 cap)
{
    sEnter(num, cap);
    xui16 before = *num;
    // A host without a relay connection is only logged, so one gap does not keep the message from
    // the remaining hosts.
    auto  one = [&](xui32 host) {
        IpcConn* c = ipcRouteSlot(mRdmConnArray, host);
        if (c != nullptr) {
            ipcRelayPush(conn, num, cap, c);
        } else if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA)) {
            ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "mCtrlGetRBallConn4Msg : get rdm channel with hostID[%u] Fail. err(%s)",
                 (unsigned)host, sWhy(mRdmConnArray, host));
        }
    };
    // For all blocks every slot of the relay table is tried; for one block only the hosts that the
    // configuration lists for it. Without a table the bound is 0 and the scan finds nothing.
    if (head->mDestID.mGetBlkID() == IPC_BLK_ALL) {
        xui32 bound = mRdmConnArray != nullptr ? mRdmConnArray->mMaxEleId : 0;
        for (xui32 h = 0; h < bound; h++)
            one(h);
    } else {
        xHostID list[IPC_CFG_MAX_HOST];
        xui32   n = 0;
        if (!ipcRouteConfig()->GetHostList4BlockID(head->mDestID.mGetBlkID(), list, &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCtrlGetRBallConn4Msg> : get host list fail");
            return uFalse;
        }
        n = ipcRouteClamp(n, IPC_CFG_MAX_HOST);
        for (xui32 i = 0; i < n; i++)
            one(list[i]);
    }
    if (*num > before)
        return uTrue;
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "mCtrlGetRBallConn4Msg : get rdm channel fail. dest[%s]",
             ipcUtilAddrID2Str(head->mDestID));
    return uFalse;
}

// ---------------------------------------------------------------------------
// Local connections of one block

Boolean IpcEntity::mFindAppConn(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap)
{
    sEnter(cnum, cap);
    Boolean ok;
    // An unspecified instance yields one connected process, "all" yields every connected one that
    // fits, and a number yields that process alone.
    if (phid.mGetInstID() == IPC_INST_NOTSPEC)
        ok = mFindAppConnInstNotSpec(phid, conn, cnum, cap);
    else if (phid.mGetInstID() == IPC_INST_ALL)
        ok = mFindAppConnInstToAll(phid, conn, cnum, cap);
    else
        ok = mFindAppConnInstSpec(phid, conn, cnum, cap);
    if (!ok)
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcEntity::mFindAppConn> Fail");
    return ok;
}

// Instances of a block as the relay's slots number them: at most 256.
static inline xui32 sInstNum(int n) { return n <= 0 ? 0 : n > 256 ? 256 : (xui32)n; }

// Each block owns 256 consecutive slots: block 3, instance 2 is slot 770. This is why sInstNum
// stops at 256, as instance 256 would already be the first slot of the next block. An empty slot
// and one that is not connected both give null.
static inline IpcConn* sConnectedApp(IpcEntity* e, xui32 blk, xui32 inst)
{
    IpcConn* c = ipcRouteSlot(e->mAppConnArray, blk * 256 + inst);
    return c != nullptr && c->mGetState() == IpcConnState_CONNECTED ? c : nullptr;
}

Boolean IpcEntity::mFindAppConnInstNotSpec(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap)
{
    sEnter(cnum, cap);
    int n = 0;
    if (!ipcRouteConfig()->GetInstMaxOfBlk((xBlockID)phid.mGetBlkID(), &n)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mFindAppConnInstNotSpec> xCO_GetInstMaxOfBlk(0x%x) Fail",
             (unsigned)phid.mGetBlkID());
        return uFalse;
    }
    xui32 cnt = sInstNum(n);
    // Guards the remainder below against a division by zero when the block has no instances.
    if (cnt > 0) {
        // The random start spreads messages over the instances, and k from 1 to cnt visits each of
        // them once. With cnt 4 and r 2 the order is 3, 0, 1, 2. The first connected one ends the
        // search, even if the list has no room for it.
        xui32 r = (xui32)random() % cnt;
        for (xui32 k = 1; k <= cnt; k++) {
            IpcConn* c = sConnectedApp(this, phid.mGetBlkID(), (r + k) % cnt);
            if (c != nullptr)
                return ipcRelayPush(conn, cnum, cap, c);
        }
    }
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcEntity::mFindAppConnInstNotSpec> cannot find available conn for phid[%s]",
             ipcUtilPhAddID2Str(phid));
    return uFalse;
}

Boolean IpcEntity::mFindAppConnInstToAll(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap)
{
    sEnter(cnum, cap);
    int n = 0;
    if (!ipcRouteConfig()->GetInstMaxOfBlk((xBlockID)phid.mGetBlkID(), &n)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mFindAppConnInstToAll> xCO_GetInstMaxOfBlk(0x%x) Fail",
             (unsigned)phid.mGetBlkID());
        return uFalse;
    }
    xui16 before = *cnum;
    xui32 cnt = sInstNum(n);
    // The loop goes on after a failed push, so the verdict below rests on the count alone.
    for (xui32 i = 0; i < cnt; i++) {
        IpcConn* c = sConnectedApp(this, phid.mGetBlkID(), i);
        if (c != nullptr)
            ipcRelayPush(conn, cnum, cap, c);
    }
    if (*cnum > before)
        return uTrue;
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcEntity::mFindAppConnInstToAll> cannot find available conn for phid[%s]",
             ipcUtilPhAddID2Str(phid));
    return uFalse;
}

// A relay can compute the slot from block and instance; the other kinds of entity have to search
// their table by address.
Boolean IpcEntity::mFindAppConnInstSpec(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap)
{
    return mChoice == IpcEntityChoice_IPCRDM ? mFindAppConnInstSpec4Rdm(phid, conn, cnum, cap)
                                             : mFindAppConnInstSpec4Etc(phid, conn, cnum, cap);
}

// Tests the slot and the state separately instead of using sConnectedApp, so the log can tell a
// missing connection from one that is not connected.
Boolean IpcEntity::mFindAppConnInstSpec4Rdm(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap)
{
    sEnter(cnum, cap);
    xui32    idx = (xui32)phid.mGetBlkID() * 256 + phid.mGetInstID();
    IpcConn* c = ipcRouteSlot(mAppConnArray, idx);
    if (c == nullptr) {
        if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
            ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc,
                 "<IpcEntity::mFindAppConnInstSpec4Rdm> mAppConnArray->mFind(%d) Fail. (0x%02x_%d) err(%s)", (int)idx,
                 (unsigned)phid.mGetBlkID(), (int)phid.mGetInstID(), sWhy(mAppConnArray, idx));
        return uFalse;
    }
    if (c->mGetState() != IpcConnState_CONNECTED) {
        if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
            ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc,
                 "<IpcEntity::mFindAppConnInstSpec4Rdm> conn with app state is not CONNECTED [%s]", c->mPrintInfo());
        return uFalse;
    }
    return ipcRelayPush(conn, cnum, cap, c);
}

// Linear scan up to the table's own bound, where the first entry with the same address wins. Empty
// slots are skipped, and the state is not compared here.
Boolean IpcEntity::mFindAppConnInstSpec4Etc(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap)
{
    sEnter(cnum, cap);
    xui32 bound = mAppConnArray != nullptr ? mAppConnArray->mScanBound() : 0;
    for (xui32 i = 0; i < bound; i++) {
        IpcConn* c = ipcRouteSlot(mAppConnArray, i);
        if (c != nullptr && ipcRouteSameAddr(c->mPhID.value, phid.value))
            return ipcRelayPush(conn, cnum, cap, c);
    }
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcEntity::mFindAppConnInstSpec4Etc> there is no conn for %s",
             ipcUtilPhAddID2Str(phid));
    return uFalse;
}
