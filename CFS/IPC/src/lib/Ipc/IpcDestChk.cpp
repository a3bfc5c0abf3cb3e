// Whether a destination can be reached, judged from the messaging segment
// and the configuration source, and whether a message loops back into the
// own process. Everything here reads shared records in place, lock-free.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcShm.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Decides whether a destination is reachable by reducing its address to physical ones and testing
// those against the shared segment. Virtual server and cluster addresses are expanded through the
// configuration, and their members go back through the same overloads until a physical address
// remains. A physical address then takes the local rule, which looks at the block and its relay
// channel, or the remote rule, which first demands a usable host and relay link. Failed tests
// mostly log their reason and return uFalse. The remaining functions decide on loopback, classify
// states and zero the shared counters.
static const char* const kSrc = "IpcDestChk.cpp";

namespace {

inline IpcPhysicalID withCh(IpcPhysicalID p, xui8 ch)
{
    p.mSetRdmID(ch);
    return p;
}

xc8* phStr(IpcPhysicalID p, xc8* b)
{
    return ipcUtilPhAddID2Str(p, b);
}

// First ACTIVE instance of {block, i} for i below the configured count.
template <class Lookup>
Boolean firstActive(const xc8* who, IpcPhysicalID p, Lookup lookup, IpcBlkState* st, void** rec)
{
    int n = 0;
    if (!ipcUtilConfig()->GetInstMaxOfBlk(p, &n)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<%s> xCO_GetInstMaxOfBlk(%d) Fail", who, (int)p.mGetBlkID());
        return uFalse;
    }
    // Instance ids are passed on as xui8, so the cap keeps the cast below lossless: a configured
    // count of 300 tests instances 0 to 253.
    if (n > 254)
        n = 254;
    for (int i = 0; i < n; i++) {
        // Instances that are not registered are skipped quietly. After a failed scan st and rec
        // may still describe an inactive instance, so callers may use them only on uTrue.
        if (lookup((xui8)i, st, rec) && *st == IpcBlkState_ACTIVE)
            return uTrue;
    }
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<%s> No inst for sys(%d) blk(%d) is Not Active", who, (int)p.mGetHostID(),
         (int)p.mGetBlkID());
    return uFalse;
}

// Only an ACTIVE block record counts; who names the rule in the line.
template <class Rec>
inline Boolean recActive(const xc8* who, const Rec* rec, xc8* a)
{
    if (rec->mState == IpcBlkState_ACTIVE)
        return uTrue;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<%s> blk(%s) state is Not ACTIVE/(%s)", who, phStr(rec->mPhID, a),
         ipcUtilBlkState2Str(rec->mState));
    return uFalse;
}

// The relay itself needs no channel; any other block needs channel r up.
template <class Rec>
inline Boolean chConnected(const xc8* who, IpcEntity* entity, IpcPhysicalID p, xui32 r, const Rec* rec, xc8* a)
{
    // Returning here also means the record's channel states are not consulted for the relay block.
    if (p.mGetBlkID() == entity->mBlkIdIPCRDM)
        return uTrue;
    // A channel number beyond the shared array is read as INIT, so it fails the test instead of
    // indexing past the end.
    IpcConnState cs = r < IPC_SHM_RDM_MAX ? rec->mRdmChState[r] : IpcConnState_INIT;
    if (cs == IpcConnState_CONNECTED)
        return uTrue;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<%s>  blk(%s) rdmChState[%d](%s) is Not CONNECTED", who, phStr(p, a), (int)r,
         ipcUtilConnState2Str(cs));
    return uFalse;
}

// Rule L.
__attribute__((always_inline)) inline Boolean isLDestOK(IpcEntity* entity, IpcPhysicalID p, xui32 r, IpcLBlkInfo* rec)
{
    // A caller that already holds the block record passes it in and saves the hash lookup; p then
    // serves only the relay test and the log text. Without a record, p must name the block, and
    // either one instance or a value that asks for a scan.
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsLDestOK> Invalid NULL Input");
        return uFalse;
    }
    if (entity->mShm == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsLDestOK> Invalid NULL entity->mShm");
        return uFalse;
    }
    xc8 a[IPC_ADDR_STR_SIZE];
    if (rec != nullptr) {
        if (!recActive("ipcUtilIsLDestOK", rec, a))
            return uFalse;
    } else {
        IpcLBlkInfoShmHash* bh = entity->mShm->mShmLBlkInfoHash;
        if (bh == nullptr) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsLDestOK> Invalid NULL shm->mShmLBlkInfoHash");
            return uFalse;
        }
        xui8 inst = p.mGetInstID();
        // Values below IPC_INST_ALL name one instance, which must be registered and active. Any
        // other value accepts the first active instance.
        if (inst < IPC_INST_ALL) {
            // The local table is keyed by block and instance only; the host in p plays no part.
            IpcLBlkInfoKey key{p.mGetBlkID(), inst};
            if (!bh->mLookup(&key, sizeof(key), &rec)) {
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
                     "<ipcUtilIsLDestOK> bhash->mLookup(%d,%d) Fail. err(%s). --> blk(%s) is not Registered",
                     (int)key.mBlkID, (int)key.mInstID, errorData.string, phStr(p, a));
                return uFalse;
            }
            if (!recActive("ipcUtilIsLDestOK", rec, a))
                return uFalse;
        } else {
            void*       found = nullptr;
            IpcBlkState st = IpcBlkState_NULL;
            // Copies the state out along with the record pointer, so firstActive can work for
            // local and global records without knowing their type.
            auto        look = [&](xui8 i, IpcBlkState* s, void** out) -> Boolean {
                IpcLBlkInfoKey k{p.mGetBlkID(), i};
                IpcLBlkInfo*   b = nullptr;
                if (!bh->mLookup(&k, sizeof(k), &b, nullptr, nullptr, uFalse))
                    return uFalse;
                *s = b->mState;
                *out = b;
                return uTrue;
            };
            if (!firstActive("ipcUtilIsLDestOK", p, look, &st, &found))
                return uFalse;
            rec = static_cast<IpcLBlkInfo*>(found);
        }
    }
    // After a scan only the first active instance is asked for its channel. If instance 1 is the
    // first active one, its channel r decides the result, whatever instance 2 has.
    return chConnected("ipcUtilIsLDestOK", entity, p, r, rec, a);
}

// Rule G.
Boolean isGDestOK(IpcEntity* entity, IpcPhysicalID p, xui32 r, IpcGBlkInfo* rec)
{
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsGDestOK> Invalid NULL Input");
        return uFalse;
    }
    if (entity->mShm == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsGDestOK> Invalid NULL  entity->mShm");
        return uFalse;
    }
    xc8 a[IPC_ADDR_STR_SIZE];
    // The host and relay link are tested before the block, so an active block record, even one
    // supplied by the caller, does not count while its host cannot be reached.
    if (!ipcUtilIsRemoteHostOK(entity, p, r)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsGDestOK> ipcUtilIsRemoteHostOK(%s,%d) Fail", phStr(p, a), (int)r);
        return uFalse;
    }
    if (rec != nullptr) {
        if (!recActive("ipcUtilIsGDestOK", rec, a))
            return uFalse;
    } else {
        IpcGBlkInfoShmHash* bh = entity->mShm->mShmGBlkInfoHash;
        if (bh == nullptr) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsGDestOK> Invalid NULL  shm->mShmGBlkInfoHash");
            return uFalse;
        }
        if (p.mGetInstID() < IPC_INST_ALL) {
            // The key is the whole address value, channel bits included, so p must arrive with the
            // channel set to IPC_RDM_NOTSPEC. Both callers strip it with withCh; a leftover
            // channel number would change the key.
            xui32 key = p.value;
            if (!bh->mLookup(&key, sizeof(key), &rec)) {
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
                     "<ipcUtilIsGDestOK> bhash->mLookup(0x%x) Fail. err(%s) --> blk(%s) is not Registered", key,
                     errorData.string, phStr(p, a));
                return uFalse;
            }
            if (!recActive("ipcUtilIsGDestOK", rec, a))
                return uFalse;
        } else {
            void*       found = nullptr;
            IpcBlkState st = IpcBlkState_NULL;
            auto        look = [&](xui8 i, IpcBlkState* s, void** out) -> Boolean {
                // Only the instance changes in the copy, so host, block and the stripped channel
                // still form a full key.
                IpcPhysicalID q = p;
                q.mSetInstID(i);
                xui32        key = q.value;
                IpcGBlkInfo* b = nullptr;
                if (!bh->mLookup(&key, sizeof(key), &b, nullptr, nullptr, uFalse))
                    return uFalse;
                *s = b->mState;
                *out = b;
                return uTrue;
            };
            if (!firstActive("ipcUtilIsGDestOK", p, look, &st, &found))
                return uFalse;
            rec = static_cast<IpcGBlkInfo*>(found);
        }
    }
    return chConnected("ipcUtilIsGDestOK", entity, p, r, rec, a);
}

// IPC_HOST_LOCAL is settled without a call; any other host id is compared with the entity's own.
Boolean isLocal(IpcEntity* entity, IpcPhysicalID p)
{
    return p.mGetHostID() == IPC_HOST_LOCAL || ipcUtilIsToLocalHost(entity, p) ? uTrue : uFalse;
}

// Rule P.
Boolean isPhysOK(IpcEntity* entity, IpcPhysicalID d)
{
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> Invalid NULL Input");
        return uFalse;
    }
    // The channel is saved before it is stripped: it selects the test below, while the stripped
    // address serves as lookup key.
    xui8          c = d.mGetRdmID();
    IpcPhysicalID p = withCh(d, IPC_RDM_NOTSPEC);
    Boolean       local = isLocal(entity, p);
    if (c == IPC_RDM_NOTSPEC) {
        // With no channel named, one working channel is enough. An entity with mRdmConnMaxNum of 2
        // tries channels 0 and 1; with 0 nothing is tried and the destination fails, even for the
        // relay block.
        for (xui32 r = 0; r < entity->mRdmConnMaxNum && r < IPC_SHM_RDM_MAX; r++) {
            if (local ? isLDestOK(entity, p, r, nullptr) : isGDestOK(entity, p, r, nullptr))
                return uTrue;
        }
        if (ULOG_ON(LOG_MIN, MOD_LIBIPCA)) {
            xc8 a[IPC_ADDR_STR_SIZE];
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> for any of rdm ch, the dest[%s] is Not OK", phStr(d, a));
        }
        return uFalse;
    }
    // A named channel is binding; no other channel is tried in its place.
    return local ? isLDestOK(entity, p, c, nullptr) : isGDestOK(entity, p, c, nullptr);
}

// The configuration calls return their count through the same variable that gave them the
// capacity. Clamping keeps the loops inside the local arrays: a returned 70 with room for 64
// becomes 64.
xui32 clampNum(xui32 n, xui32 room)
{
    return n < room ? n : room;
}

} // namespace

// --- Public rules -------------------------------------------------------------

Boolean ipcUtilIsToLocalHost(IpcEntity* entity, IpcAddrChoice choice, xui32 csysID)
{
    // The meaning of csysID follows choice: a host id, a virtual server id or a cluster id.
    // Virtual ids are resolved to a host through the configuration and compared with the entity's
    // own; a failed lookup counts as not local.
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsToLocalHost> Invalid NULL Input");
        return uFalse;
    }
    xHostID my = entity->mMyPhID.mGetHostID();
    xHostID h = 0;
    switch (choice) {
    case IpcAddrChoice_Physical:
        return csysID == IPC_HOST_LOCAL || csysID == my ? uTrue : uFalse;
    case IpcAddrChoice_VirServer:
        if (!ipcUtilConfig()->VirServerID2HostID((xVServerID)csysID, &h)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsToLocalHost> VirServerID2HostID(%u) Fail", csysID);
            return uFalse;
        }
        return h == my ? uTrue : uFalse;
    case IpcAddrChoice_VirClustAct:
        if (!ipcUtilConfig()->VirClustID2ActHostID((xVClustID)csysID, &h)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilisToLocalHost> VirClustID2ActHostID(%u) Fail", csysID);
            return uFalse;
        }
        return h == my ? uTrue : uFalse;
    case IpcAddrChoice_VirClustSBy:
        if (!ipcUtilConfig()->VirClustID2SByHostID((xVClustID)csysID, &h)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilisToLocalHost> VirClustID2SByHostID(%u) Fail", csysID);
            return uFalse;
        }
        return h == my ? uTrue : uFalse;
    // Either member makes the cluster local: with the active server on host 3 and the standby on
    // host 4, the answer is uTrue on both. The standby is looked up only when the active host was
    // found and is a different one.
    case IpcAddrChoice_VirClustAll:
        if (!ipcUtilConfig()->VirClustID2ActHostID((xVClustID)csysID, &h)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilisToLocalHost> VirClustID2ActHostID(%u) Fail", csysID);
            return uFalse;
        }
        if (h == my)
            return uTrue;
        if (!ipcUtilConfig()->VirClustID2SByHostID((xVClustID)csysID, &h)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilisToLocalHost> VirClustID2SByHostID(%u) Fail", csysID);
            return uFalse;
        }
        return h == my ? uTrue : uFalse;
    default: {
        xc8 t[32];
        snprintf(t, sizeof(t), "Invalid addr_choice(%d)", (int)choice);
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsToLocalHost> Invalid addr choice (%s)", t);
        return uFalse;
    }
    }
}

Boolean ipcUtilIsToLocalHost(IpcEntity* entity, IpcPhysicalID rphid)
{
    // The address is taken as physical without checking its own choice field.
    return ipcUtilIsToLocalHost(entity, IpcAddrChoice_Physical, rphid.mGetHostID());
}

Boolean ipcUtilIsRemoteHostOK_By_Shm(IpcShm* shm, IpcPhysicalID rphid, xui32 rinst)
{
    // The checks run from the outside in: host record, host state, the relay rinst on this side,
    // and last that relay's view of its peer on the remote host. Each needs the one before it, and
    // the first failure is the one logged.
    if (shm == nullptr || !shm->mIsValid || shm->mShmHostInfoArray == nullptr || shm->mShmRdmInfoArray == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsRemoteHostOK_By_Shm> Invalid NULL Input");
        return uFalse;
    }
    xui8 h = rphid.mGetHostID();
    // The whole host table is walked only when info logging is on, as this function runs for each
    // remote destination test.
    if (ULOG_ON(LOG_INFO, MOD_LIBIPCA)) {
        IpcHostInfoShmArray* ha = shm->mShmHostInfoArray;
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<ipcUtilIsRemoteHostOK> host table: used(%d)", (int)ha->mHoldNum);
        for (xui32 i = 0; i < ha->mMaxEleId && i < IPC_SHM_HOST_MAX; i++) {
            IpcHostInfo* hi = nullptr;
            if (ha->mFind(i, &hi))
                ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "%s", ipcUtilPrintShmHostInfo(hi));
        }
    }
    IpcHostInfo* hi = nullptr;
    if (!shm->mShmHostInfoArray->mFind(h, &hi)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsRemoteHostOK> mShm->mShmHostInfoArray->mFind(%d) Fail. err(%s)", (int)h,
             errorData.string);
        return uFalse;
    }
    // INCOMP counts as usable here just as AVAIL does; a host in any other state is refused.
    if (hi->mState != IpcHostState_AVAIL && hi->mState != IpcHostState_INCOMP) {
        if (ULOG_ON(LOG_MIN, MOD_LIBIPCA)) {
            // The shared name may fill its field without a terminator, so it is copied into a
            // buffer one byte longer and closed there.
            xc8 name[sizeof(hi->mHostName) + 1];
            memcpy(name, hi->mHostName, sizeof(hi->mHostName));
            name[sizeof(hi->mHostName)] = '\0';
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsRemoteHostOK> sys(%d,%s) state is Not available st(%s)",
                 (int)hi->mHostID, name, ipcUtilHostState2Str(hi->mState));
        }
        return uFalse;
    }
    IpcRdmInfo* ri = nullptr;
    if (!shm->mShmRdmInfoArray->mFind(rinst, &ri)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsRemoteHostOK> rarray->mFind(%d) Fail. err(%s) --> IPCRDM_%d is not Registered",
             (int)rinst, errorData.string, (int)rinst);
        return uFalse;
    }
    // The relay entity is not held to the ACTIVE state of the relay record, nor is a segment with
    // no entity attached. For everyone else the relay must be active.
    if (shm->mEntity != nullptr && shm->mEntity->mChoice != IpcEntityChoice_IPCRDM && ri->mState != IpcBlkState_ACTIVE) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsRemoteHostOK> rdm(sys(%d),inst%d)) state(%s) is Not ACTIVE",
             (int)ri->mHostID, (int)ri->mChID, ipcUtilBlkState2Str(ri->mState));
        return uFalse;
    }
    // The host id indexes both peer arrays, so its range is checked first. The peer must be active
    // and connected; either alone is not enough.
    if (h < IPC_SHM_HOST_MAX && ri->mPeerHostRdmBlkState[h] == IpcBlkState_ACTIVE &&
        ri->mPeerHostRdmConnState[h] == IpcConnState_CONNECTED)
        return uTrue;
    // The states are read again for the log without a lock, so the printed values can differ from
    // those that failed the test.
    IpcBlkState  bs = h < IPC_SHM_HOST_MAX ? ri->mPeerHostRdmBlkState[h] : IpcBlkState_NULL;
    IpcConnState cs = h < IPC_SHM_HOST_MAX ? ri->mPeerHostRdmConnState[h] : IpcConnState_INIT;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsRemoteHostOK> remote RDM(sys(%d)ch(%d)) is not connected. bst(%s) cst(%s)",
         (int)h, (int)rinst, ipcUtilBlkState2Str(bs), ipcUtilConnState2Str(cs));
    return uFalse;
}

Boolean ipcUtilIsRemoteHostOK(IpcEntity* entity, IpcPhysicalID rphid, xui32 rinst)
{
    // Only the entity is checked here, because it is about to be dereferenced; a null segment is
    // caught by the callee.
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsRemoteHostOK> invalid NULL Input");
        return uFalse;
    }
    return ipcUtilIsRemoteHostOK_By_Shm(entity->mShm, rphid, rinst);
}

Boolean ipcUtilIsDestOK(IpcEntity* entity, IpcPhysicalID dest)
{
    return isPhysOK(entity, dest);
}

Boolean ipcUtilIsDestOK(IpcEntity* entity, IpcPhysicalID phid, xui32 ridx, IpcLBlkInfo* lbinfo, IpcGBlkInfo* gbinfo,
                        Boolean* isLocalOut)
{
    // For callers that have already chosen a channel and may hold the block record. The channel
    // inside phid is dropped and ridx is used alone, with no search over the other channels.
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> Invalid NULL Input");
        return uFalse;
    }
    // Rule H of a physical address, without the call: this runs before
    // every relayed send.
    IpcPhysicalID p = withCh(phid, IPC_RDM_NOTSPEC);
    xui8          host = p.mGetHostID();
    // A local record without a global one also marks the destination as local, whatever host it
    // names. On host 3, a destination on host 5 is local with lbinfo alone, but remote once gbinfo
    // is given too.
    Boolean       local = host == IPC_HOST_LOCAL || host == entity->mMyPhID.mGetHostID() ||
                            (lbinfo != nullptr && gbinfo == nullptr)
                                ? uTrue
                                : uFalse;
    // Written before the reachability test, so the caller can rely on it even when the result is
    // uFalse. Only a null entity leaves it untouched.
    if (isLocalOut != nullptr)
        *isLocalOut = local;
    // Just the record of the chosen side is passed on; if that one is null, the rule looks the
    // block up itself.
    return local ? isLDestOK(entity, p, ridx, lbinfo) : isGDestOK(entity, p, ridx, gbinfo);
}

Boolean ipcUtilIsLDestOK(IpcEntity* entity, IpcPhysicalID dest)
{
    if (dest.mGetChoice() != IpcAddrChoice_Physical) {
        if (ULOG_ON(LOG_MIN, MOD_LIBIPCA)) {
            xc8 a[IPC_ADDR_STR_SIZE];
            // Rewrapped as a general address, because a virtual one would not print properly as
            // physical.
            IpcAddrID d;
            d.value = dest.value;
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcUtilIsLDestOK : dest[%s] Fail", ipcUtilAddrID2Str(d, a));
        }
        return uFalse;
    }
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> Invalid NULL Input");
        return uFalse;
    }
    // Overwriting the host forces the local rule even if dest named another host. The parameter is
    // a copy, so the caller's address is unchanged.
    dest.mSetHostID(entity->mMyPhID.mGetHostID());
    return isPhysOK(entity, dest);
}

Boolean ipcUtilIsDestOK(IpcEntity* entity, IpcVirServerID v)
{
    xc8 a[IPC_ADDR_STR_SIZE];
    if (ULOG_ON(LOG_DEB3, MOD_LIBIPCA))
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> dest[%s]", ipcUtilVirServerID2Str(v, a));
    IpcConfigBase* cfg = ipcUtilConfig();
    xui8           s = v.mGetVirServerID();
    // The two special ids differ in how results combine. With servers 1 and 2 listed and only 1
    // reachable, IPC_VID_NOTSPEC succeeds at server 1, while IPC_VID_ALL fails at server 2.
    if (s == IPC_VID_ALL || s == IPC_VID_NOTSPEC) {
        xVServerID list[IPC_CFG_MAX_VSERVER];
        xui32      n = IPC_CFG_MAX_VSERVER;
        if (!cfg->GetAllVServerList(list, &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> GetAllVServerList fail. dest[%s]",
                 ipcUtilVirServerID2Str(v, a));
            return uFalse;
        }
        n = clampNum(n, IPC_CFG_MAX_VSERVER);
        for (xui32 i = 0; i < n; i++) {
            // The copy keeps block, instance and channel, so each server is asked for the same
            // target.
            IpcVirServerID w = v;
            w.mSetVirServerID(list[i]);
            // A listed special id would recurse without end.
            if (list[i] == IPC_VID_ALL || list[i] == IPC_VID_NOTSPEC)
                continue;
            Boolean ok = ipcUtilIsDestOK(entity, w);
            if (s == IPC_VID_NOTSPEC && ok)
                return uTrue;
            if (s == IPC_VID_ALL && !ok) {
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> dest[%s] is not OK", ipcUtilVirServerID2Str(w, a));
                return uFalse;
            }
        }
        // Reaching this point means no listed server failed, so an empty list passes for
        // IPC_VID_ALL and fails for IPC_VID_NOTSPEC.
        if (s == IPC_VID_ALL)
            return uTrue;
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> dest[%s] is not OK", ipcUtilVirServerID2Str(v, a));
        return uFalse;
    }
    xBlockID blks[IPC_CFG_MAX_BLOCK];
    xui32    nb = IPC_CFG_MAX_BLOCK;
    if (!cfg->GetBlockList4VServerID(s, blks, &nb)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> GetBlockList2VServerID fail. dest[%s]",
             ipcUtilVirServerID2Str(v, a));
        return uFalse;
    }
    nb = clampNum(nb, IPC_CFG_MAX_BLOCK);
    xui8 b = v.mGetBlkID();
    // Every block configured for the server must be reachable; an empty block list passes. The
    // server id is concrete by now and each copy gets a concrete block, so the recursion goes just
    // one level deeper.
    if (b == IPC_BLK_ALL) {
        for (xui32 i = 0; i < nb; i++) {
            // A listed wildcard would lead straight back into this branch.
            if (blks[i] == IPC_BLK_ALL)
                continue;
            IpcVirServerID w = v;
            w.mSetBlkID(blks[i]);
            if (!ipcUtilIsDestOK(entity, w)) {
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> dest[%s] is not OK", ipcUtilVirServerID2Str(w, a));
                return uFalse;
            }
        }
        return uTrue;
    }
    xHostID host = 0;
    if (!cfg->VirServerID2HostID(s, &host)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> VirServerID2HostID fail. dest[%s]",
             ipcUtilVirServerID2Str(v, a));
        return uFalse;
    }
    Boolean listed = uFalse;
    // A block that is not configured for this server is refused even if it happens to run on the
    // same host.
    for (xui32 i = 0; i < nb && !listed; i++)
        listed = blks[i] == b ? uTrue : uFalse;
    if (!listed)
        return uFalse;
    // Only the host comes from the configuration; channel, block and instance carry over from the
    // virtual address, so an unspecified channel still means any channel.
    IpcPhysicalID p = ipcAddrOf<IpcPhysicalID>(
        ipcAddrValue(IpcAddrChoice_Physical, v.mGetRdmID(), host, b, v.mGetInstID()));
    return isPhysOK(entity, p);
}

Boolean ipcUtilIsDestOK(IpcEntity* entity, IpcVirClustID c)
{
    xc8            a[IPC_ADDR_STR_SIZE];
    IpcConfigBase* cfg = ipcUtilConfig();
    IpcAddrChoice  ch = (IpcAddrChoice)c.mGetChoice();
    // The choice selects the roles: active, standby, or both for IpcAddrChoice_VirClustAll.
    Boolean        wantAct = ch == IpcAddrChoice_VirClustAct || ch == IpcAddrChoice_VirClustAll ? uTrue : uFalse;
    Boolean        wantSBy = ch == IpcAddrChoice_VirClustSBy || ch == IpcAddrChoice_VirClustAll ? uTrue : uFalse;
    // Turns the cluster address into one for server s. The raw value is copied first, so block,
    // instance and channel survive, and then the id and the choice are replaced; this relies on
    // both address forms sharing their layout.
    auto           w = [&](xVServerID s) {
        IpcVirServerID v;
        v.value = c.value;
        v.mSetVirServerID(s);
        v.mSetChoice(IpcAddrChoice_VirServer);
        return v;
    };
    xui8       k = c.mGetVirClustID();
    xVServerID list[IPC_CFG_MAX_VSERVER];
    xui32      n = IPC_CFG_MAX_VSERVER;
    // A special cluster id runs over all configured servers and keeps those in a wanted role. The
    // results combine as for virtual servers: all must pass, or one is enough.
    if (k == IPC_VID_ALL || k == IPC_VID_NOTSPEC) {
        if (!cfg->GetAllVServerList(list, &n)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> GetAllVServerList fail. dest[%s]",
                 ipcUtilVirClustID2Str(c, a));
            return uFalse;
        }
        n = clampNum(n, IPC_CFG_MAX_VSERVER);
        for (xui32 i = 0; i < n; i++) {
            if (list[i] == IPC_VID_ALL || list[i] == IPC_VID_NOTSPEC)
                continue;
            Boolean act = wantAct && cfg->IsActVirServer(list[i]) ? uTrue : uFalse;
            Boolean sby = wantSBy && cfg->IsSByVirServer(list[i]) ? uTrue : uFalse;
            // Servers outside the wanted roles do not count either way. If none matches,
            // IPC_VID_ALL therefore succeeds and IPC_VID_NOTSPEC fails.
            if (!act && !sby)
                continue;
            Boolean ok = ipcUtilIsDestOK(entity, w(list[i]));
            if (k == IPC_VID_NOTSPEC && ok)
                return uTrue;
            if (k == IPC_VID_ALL && !ok) {
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> dest[%s] is not OK",
                     ipcUtilVirServerID2Str(w(list[i]), a));
                return uFalse;
            }
        }
        if (k == IPC_VID_ALL)
            return uTrue;
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> dest[%s] is not OK", ipcUtilVirClustID2Str(c, a));
        return uFalse;
    }
    // A named cluster is resolved to its servers for the requested role, and n still holds the
    // full capacity of list at this point. Each server returned must be reachable, so with
    // IpcAddrChoice_VirClustAll one unreachable member fails the cluster.
    if (!cfg->VirClustID2VirServerID(ch, k, list, &n)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> VirClustID2VirServerID fail. dest[%s]",
             ipcUtilVirClustID2Str(c, a));
        return uFalse;
    }
    n = clampNum(n, IPC_CFG_MAX_VSERVER);
    for (xui32 i = 0; i < n; i++) {
        if (list[i] == IPC_VID_ALL || list[i] == IPC_VID_NOTSPEC)
            continue;
        if (!ipcUtilIsDestOK(entity, w(list[i]))) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> dest[%s] is not OK", ipcUtilVirServerID2Str(w(list[i]), a));
            return uFalse;
        }
    }
    return uTrue;
}

Boolean ipcUtilIsDestOK(IpcEntity* entity, IpcAddrID addrID)
{
    // The choice field tells how the raw value is to be read; converting it to the matching type
    // picks the overload.
    switch (addrID.mGetChoice()) {
    case IpcAddrChoice_Physical:
        return isPhysOK(entity, ipcAddrOf<IpcPhysicalID>(addrID.value));
    case IpcAddrChoice_VirServer:
        return ipcUtilIsDestOK(entity, ipcAddrOf<IpcVirServerID>(addrID.value));
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustSBy:
    case IpcAddrChoice_VirClustAll:
        return ipcUtilIsDestOK(entity, ipcAddrOf<IpcVirClustID>(addrID.value));
    default:
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilIsDestOK> Invalid IpcAddrChoice type");
        return uFalse;
    }
}

// --- Loopback ------------------------------------------------------------------

Boolean ipcUtilIsNeedLoopBack(IpcEntity* entity, IpcMsg* msg)
{
    if (entity == nullptr || msg == nullptr)
        return uFalse;
    IpcAddrID d = msg->mHead.mDestID;
    // Virtual addresses are not resolved here, so one that would lead to this very process still
    // answers uFalse.
    if (d.mGetChoice() != IpcAddrChoice_Physical)
        return uFalse;
    xui8 host = d.mGetHostID();
    if (host != IPC_HOST_LOCAL && host != entity->mMyPhID.mGetHostID())
        return uFalse;
    // Block and instance must both equal the entity's own; the channel is ignored. For instance 1
    // of a block, a local message to instance 1 loops back and one to instance 2 does not.
    if (d.mGetBlkID() != entity->mMyPhID.mGetBlkID() || d.mGetInstID() != entity->mMyPhID.mGetInstID())
        return uFalse;
    if (ULOG_ON(LOG_INFO, MOD_LIBIPCA)) {
        xc8 a[IPC_ADDR_STR_SIZE], b[IPC_ADDR_STR_SIZE], c[IPC_ADDR_STR_SIZE];
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<ipcUtilIsNeedLoopBack> Loop Back my(%s) dest(%s) ph_dest(%s)",
             ipcUtilPhAddID2Str(entity->mMyPhID, a), ipcUtilAddrID2Str(d, b),
             ipcUtilPhAddID2Str(ipcAddrOf<IpcPhysicalID>(d.value), c));
    }
    return uTrue;
}

Boolean ipcUtilIsForLoopBack(IpcEntity* entity, IpcConn* conn, IpcMsg* msg)
{
    // Without an open loop connection nothing can loop back, whatever the address says.
    if (entity == nullptr || msg == nullptr || entity->mLoopConn == nullptr)
        return uFalse;
    // A connection already chosen decides alone; the destination address is examined only when
    // there is none.
    if (conn != nullptr)
        return conn == entity->mLoopConn ? uTrue : uFalse;
    return ipcUtilIsNeedLoopBack(entity, msg);
}

// --- Small conversions and tests ----------------------------------------------------

IpcConnState ipcUtilBkCTCPSt2IpcSt(BkCTCPState state)
{
    // The value is cast unchanged, so the two enums must keep the same numbering from
    // bkCTCPStateINIT to bkCTCPStateFDMAX. Anything outside that range becomes INIT.
    if (state >= bkCTCPStateINIT && state <= bkCTCPStateFDMAX)
        return (IpcConnState)state;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilSkTCPSt2IpcSt> Invalid SkTCPState(%d)", (int)state);
    return IpcConnState_INIT;
}

Boolean ipcUtilIsVirtualAddr(IpcAddrID addr)
{
    return addr.mGetChoice() != IpcAddrChoice_Physical ? uTrue : uFalse;
}

Boolean ipcUtilIsHostRunning(IpcHostInfo* sys, IpcEntityChoice ec)
{
    if (sys == nullptr)
        return uFalse;
    switch (sys->mState) {
    // A host still in INIT counts as running only for the IPCSM and IPCRDM entities; others have
    // to wait for AVAIL or INCOMP.
    case IpcHostState_INIT:
        return ec == IpcEntityChoice_IPCSM || ec == IpcEntityChoice_IPCRDM ? uTrue : uFalse;
    case IpcHostState_AVAIL:
    case IpcHostState_INCOMP:
        return uTrue;
    default:
        return uFalse;
    }
}

Boolean ipcUtilIsBlkRunningSt(IpcBlkState state)
{
    // Wider than the reachability rules above, which accept ACTIVE alone: a partial or suspended
    // block is running but not a valid destination.
    return state == IpcBlkState_PARTIAL || state == IpcBlkState_ACTIVE || state == IpcBlkState_SUSP ? uTrue : uFalse;
}

xui32 ipcUtilGetMaxRdmNum4HostFromCfg()
{
    // The relay block as configured; the log text keeps its old name.
    int n = 0;
    // A negative count is treated as a failure, since the cast below would turn -1 into
    // 4294967295. Callers get 0 both on failure and for a configured count of zero.
    if (!ipcUtilConfig()->GetInstMaxOfBlk(IPC_BLK_NAME_RDM, &n) || n < 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilGetMaxRdmNum4HostFromCfg> : get max instace num for IPCRDM. fail");
        return 0;
    }
    return (xui32)n;
}

void ipcUtilResetShmStatistics(IpcEntity* entity)
{
    // A segment not marked valid is left untouched, and each table is handled only if present.
    if (entity == nullptr || entity->mShm == nullptr || !entity->mShm->mIsValid)
        return;
    IpcShm* shm = entity->mShm;
    // Counters only; written without the table locks.
    if (IpcHostInfoShmArray* ha = shm->mShmHostInfoArray) {
        // Slots are probed over the full fixed range, and those without a record are skipped.
        for (xui32 i = 0; i < IPC_SHM_HOST_MAX; i++) {
            IpcHostInfo* h = nullptr;
            if (!ha->mFind(i, &h))
                continue;
            h->mTxByte = h->mTxPkt = h->mRxByte = h->mRxPkt = 0;
            h->mSumTxByte = h->mSumTxPkt = h->mSumRxByte = h->mSumRxPkt = 0;
        }
    }
    if (IpcRdmInfoShmArray* ra = shm->mShmRdmInfoArray) {
        for (xui32 i = 0; i < IPC_SHM_RDM_MAX; i++) {
            IpcRdmInfo* r = nullptr;
            if (ra->mFind(i, &r))
                memset(r->mStat, 0, sizeof(r->mStat));
        }
    }
    if (IpcLBlkInfoShmHash* lh = shm->mShmLBlkInfoHash) {
        // The index runs flat over all buckets and their entries: 8 buckets of 4 entries would
        // give 0 to 31.
        for (xui32 i = 0; i < IPC_SHM_LBLK_BUCKETS * IPC_SHM_ENT_PER_BKT; i++) {
            void*  key = nullptr;
            xui32  size = 0;
            IpcLBlkInfo* b = lh->mGetGenBasePtrByIdx(i);
            // The size test comes before the key is read, so the two bytes used below belong to a
            // key of the expected layout.
            if (b == nullptr || !lh->mGetKeyByIdx(i, &key, &size) || size != sizeof(IpcLBlkInfoKey))
                continue;
            const xui8* k = static_cast<const xui8*>(key);
            // Without a lock the slot may be changing hands. The counters are cleared only if the
            // block and instance in the key match the address in the record.
            if (k[0] == b->mPhID.mGetBlkID() && k[1] == b->mPhID.mGetInstID())
                memset(&b->mStat, 0, sizeof(b->mStat));
        }
    }
}
