// The ha* API over the process's one HA entity.
#include "CFS/HA/Ha/Ha.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "HaInt.h"

// One entity serves the whole process. The two haOpen forms set it and haClose clears it, and a
// null value is what the other calls read as "not opened". It is a plain pointer with no lock
// here, so opening and closing must not overlap with other ha* calls.
HaEntity* g_HaEntity = nullptr;

namespace {

const char kSrc[] = "HaApi";

// Dereferences g_HaEntity without a check, so a caller must have tested it first, through an
// HA_NULL macro, opened() or its own comparison.
inline HaShm* view()
{
    return g_HaEntity->mShmManager;
}

// These macros return from the function that uses them, so they fit only functions returning
// HaRtn. fn must be a string literal because it is joined to the format text at compile time. The
// arguments are evaluated again for the log line, so pass plain variables, not expressions with
// side effects. The do/while wrapper makes each use a single statement, even under an if without
// braces.
#define HA_NULL2(fn, a, b)                                                                                          \
    do {                                                                                                            \
        if (g_HaEntity == nullptr || (a) == nullptr || (b) == nullptr) {                                            \
            ULOG(LOG_MIN, MOD_APP, kSrc, fn " : null input(%p,%p,%p)", (void*)g_HaEntity, (const void*)(a),         \
                 (const void*)(b));                                                                                 \
            return haRtn_BADARG;                                                                                    \
        }                                                                                                           \
    } while (0)

#define HA_NULL3(fn, a, b, c)                                                                                       \
    do {                                                                                                            \
        if (g_HaEntity == nullptr || (a) == nullptr || (b) == nullptr || (c) == nullptr) {                          \
            ULOG(LOG_MIN, MOD_APP, kSrc, fn " : null input(%p,%p,%p,%p)", (void*)g_HaEntity, (const void*)(a),      \
                 (const void*)(b), (const void*)(c));                                                               \
            return haRtn_BADARG;                                                                                    \
        }                                                                                                           \
    } while (0)

#define HA_NULL1(fn, a)                                                                                             \
    do {                                                                                                            \
        if (g_HaEntity == nullptr || (a) == nullptr) {                                                              \
            ULOG(LOG_MIN, MOD_APP, kSrc, fn " : null input(%p,%p)", (void*)g_HaEntity, (const void*)(a));           \
            return haRtn_BADARG;                                                                                    \
        }                                                                                                           \
    } while (0)

// The first member of the cluster whose status has the bit, read in place.
HaRtn memberWith(xVClustID clustID, xVServerID* serverID, bool act)
{
    // A null second argument asks for the record itself instead of filling a caller's buffer,
    // which spares copying whole records just to look at one status word.
    HaShm*    v = view();
    HaVClust* vc = v->mGetVClust(clustID, nullptr);
    if (vc == nullptr)
        return haRtn_BADVAL;
    // The count comes from the record and bounds an index into mVServerID, so it is limited to
    // HA_MAX_VSERVER_PER_VCLUST before the loop relies on it.
    xui32 n = haClamp(vc->mVServerNum, HA_MAX_VSERVER_PER_VCLUST);
    for (xui32 i = 0; i < n; i++) {
        // A listed ID without a server record is passed over, so one unresolved member does not
        // hide a later one that matches.
        HaVServer* vs = v->mGetVServer(vc->mVServerID[i], nullptr);
        if (vs == nullptr)
            continue;
        xui32 st = vs->mStatus;
        // Members are tried in list order and the first match wins. With members 3 and 5, where
        // only 5 has the active bit, act = true skips 3 and stores 5; act = false then returns 3
        // if its standby bit is set.
        if (act ? haStatusIsAct(st) : haStatusIsSBy(st)) {
            *serverID = vs->mID;
            return haRtn_SUCCESS;
        }
    }
    // Reached when the cluster exists but has no members or none in the wanted state; an unknown
    // cluster gave haRtn_BADVAL above. *serverID is left as the caller had it in both cases.
    return haRtn_BADCFG;
}

// Whether haOpen has run; the caller's line says so when not.
bool opened(const char* fn)
{
    if (g_HaEntity != nullptr)
        return true;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : first initialize by haOpen()", fn);
    return false;
}

// memberWith for the API: fn and role ("active", "standby") name the caller
// in the failure line.
HaRtn member(const char* fn, const char* role, xVClustID clustID, xVServerID* serverID, bool act)
{
    // The result code is passed on unchanged, so callers of the API can still tell an unknown
    // cluster from one without a matching member.
    HaRtn rtn = memberWith(clustID, serverID, act);
    if (rtn != haRtn_SUCCESS)
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : no %s virtual server in virtual cluster[%u]. err[%u:%s]", fn, role,
             clustID, (unsigned)rtn, haRtn2Str(rtn));
    return rtn;
}

} // namespace

// --- Opening ---------------------------------------------------------------------

HaRtn haOpen()
{
    // A second open keeps the existing entity and counts as success, so its world and own IpcID
    // stay as they were.
    if (g_HaEntity != nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "haOpen : already open");
        return haRtn_SUCCESS;
    }
    HaEntity* ent = new HaEntity();
    // A constructor cannot return a code, so the outcome is read from mIsValid. The global is
    // assigned only after this test, which means a failed open leaves g_HaEntity null and haOpen
    // can be tried again.
    if (!ent->mIsValid) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haOpen : new HaEntity() for Shm Fail");
        delete ent;
        return haRtn_BADVAL;
    }
    g_HaEntity = ent;
    ULOG(LOG_INFO, MOD_LIBHA, kSrc, "haOpen() for Shm OK");
    return haRtn_SUCCESS;
}

// Opens with a world and an identity for the calling block. If an entity already exists, from
// either form of haOpen, it is kept and just its world and own IpcID are updated, so an earlier
// haOpen() can be completed by this call.
HaRtn haOpen(BkWorld* pWorld, const xc8* blockName, xInstID instID)
{
    if (pWorld == nullptr || blockName == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haOpen : null input(%p,%p)", (void*)pWorld, (const void*)blockName);
        return haRtn_BADARG;
    }
    if (g_HaEntity == nullptr) {
        HaEntity* ent = new HaEntity(pWorld, blockName, instID);
        if (!ent->mIsValid) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "haOpen : new HaEntity(%p,%s,%u) Fail", (void*)pWorld, blockName, instID);
            delete ent;
            return haRtn_BADVAL;
        }
        g_HaEntity = ent;
        ULOG(LOG_INFO, MOD_LIBHA, kSrc, "haOpen(%s:%u) OK. entity(%p)", blockName, instID, (void*)ent);
        return haRtn_SUCCESS;
    }
    // From here on the entity is reused, not rebuilt, so event registrations and a transport it
    // already holds are not torn down. The new identity is what haGetMyVServer and haGetMyVClust
    // search by afterwards.
    g_HaEntity->mWorld = pWorld;
    if (!haUtilConfig()->GetMyIpcID(blockName, instID, &g_HaEntity->mMyIpcID)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haOpen : get myIpcID(%s:%u) Fail", blockName, instID);
        return haRtn_BADARG;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "haOpen : already opened. reOpen(%s:%u) OK", blockName, instID);
    return haRtn_SUCCESS;
}

// Deleting a null pointer does nothing, so closing twice or before opening is harmless. Resetting
// the global makes later calls fail their null test instead of touching freed memory, and lets
// haOpen build a new entity.
void haClose()
{
    delete g_HaEntity;
    g_HaEntity = nullptr;
}

// --- Events and daemon state ----------------------------------------------------------

HaRtn haRegEvent(HaEventType type, HaEventHandle eventHandle, void* userPtr)
{
    if (g_HaEntity == nullptr || eventHandle == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haRegEvent : null input(%p,%p)", (void*)g_HaEntity, (void*)eventHandle);
        return haRtn_BADARG;
    }
    HaEntity* ent = g_HaEntity;
    // The transport is set up on the first registration, not in haOpen, so a process that just
    // reads cluster data never starts it here. The && matters: the client is initialised only once
    // mInitCTCP has succeeded.
    if (ent->mCTCPEntity == nullptr) {
        bool ok = ent->mInitCTCP() && ent->mInitClient();
        if (!ok) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "haRegEvent : Init client fail");
            // The request is kept and retried until the transport takes it.
            if (ent->mCTCPEntity != nullptr)
                ent->mArmLinkRetry();
            // This return comes before mRegEvent, so the handler has not been recorded by this
            // call. If mCTCPEntity was created, a later haRegEvent skips the set-up above and goes
            // straight to registration.
            return haRtn_NOTCONN;
        }
    }
    if (!ent->mRegEvent(type, eventHandle, userPtr)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haRegEvent : event[%s] registration fail", haEventType2Str(type));
        return haRtn_BADVAL;
    }
    // Monitoring is marked on the entity first, whatever the link state. The init message is sent
    // right away only if the client is already connected. A link that is down is not an error: the
    // registration still returns success.
    if (type == haEventType_MONITOR) {
        ent->mMonitor = uTrue;
        Boolean up = uFalse;
        // The return code can be ignored because both inputs are known to be non-null here, and up
        // already starts as uFalse.
        haGetServiceState(&up);
        if (up)
            ent->mSendInit();
    }
    return haRtn_SUCCESS;
}

// Availability means that this process's client connection is in the connected state. No client, a
// failed query and any other connection state all give uFalse with haRtn_SUCCESS, so the caller
// must read *isAvail and not just the return code. The order of the tests matters: mClient is
// checked before it is queried, and info is read only after the query succeeded.
HaRtn haGetServiceState(Boolean* isAvail)
{
    HA_NULL1("haGetServiceState", isAvail);
    BkCTCPConnInfo info;
    *isAvail = g_HaEntity->mClient != nullptr && bkCTCPConnGetInfo(g_HaEntity->mClient, &info) == bkRtn_SUCCESS &&
                       info.mState == bkCTCPStateCONNECTED
                   ? uTrue
                   : uFalse;
    return haRtn_SUCCESS;
}

// --- The own process and blocks ------------------------------------------------------------

HaRtn haGetMyVServer(HaVServer** myVServer, xui32* myVServerNum)
{
    HA_NULL2("haGetMyVServer", myVServer, myVServerNum);
    HaShm* v = view();
    // The matches are written into the mVServer array of the HaShm object and the caller receives
    // a pointer to it, not a copy. The caller must not free it, and should copy what it needs
    // before calling again, since the next call reuses the same array.
    if (!v->mGetVServerByIpcID(&g_HaEntity->mMyIpcID, v->mVServer, myVServerNum))
        return haRtn_BADVAL;
    *myVServer = v->mVServer;
    return haRtn_SUCCESS;
}

// Same scheme as haGetMyVServer, with the mVClust array as the result buffer. That array is shared
// with haGetVClustByBlkName, haGetVClustByHostBlk, haGetVClustByType and haGetOAMClusterID, so a
// call to one of them overwrites a list obtained from another.
HaRtn haGetMyVClust(HaVClust** myVClust, xui32* myVClustNum)
{
    HA_NULL2("haGetMyVClust", myVClust, myVClustNum);
    HaShm* v = view();
    if (!v->mGetVClustByIpcID(&g_HaEntity->mMyIpcID, v->mVClust, myVClustNum))
        return haRtn_BADVAL;
    *myVClust = v->mVClust;
    return haRtn_SUCCESS;
}

// Works in two steps, name to block ID and block ID to clusters, and the code tells which one
// failed: haRtn_BADVAL for a name the configuration does not know, haRtn_BADCFG for a known block
// without a cluster result. The list lies in the shared mVClust array.
HaRtn haGetVClustByBlkName(const xc8* blockName, HaVClust** vcList, xui32* vcNum)
{
    HA_NULL3("haGetVClustByBlkName", blockName, vcList, vcNum);
    xBlockID blk = 0;
    if (!haUtilConfig()->GetBlockName2ID(blockName, &blk)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustByBlkName : translate blockName[%s] to blockID Fail", blockName);
        return haRtn_BADVAL;
    }
    HaShm* v = view();
    if (!v->mGetVClustByBlockID(blk, v->mVClust, vcNum)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustByBlkName : get vclust by blockID[%u] Fail", blk);
        return haRtn_BADCFG;
    }
    *vcList = v->mVClust;
    return haRtn_SUCCESS;
}

// Finds the clusters of a block on a given host by way of that block's IpcID, the same lookup
// haGetMyVClust makes with the process's own IpcID. *vcList is set only on success and points to
// the shared mVClust array.
HaRtn haGetVClustByHostBlk(xHostID hostID, const xc8* blkName, HaVClust** vcList, xui32* vcNum)
{
    HA_NULL3("haGetVClustByHostBlk", blkName, vcList, vcNum);
    xBlockID blk = 0;
    // An unknown block name ends the call here, before the configuration is asked for an IpcID on
    // the host.
    if (!haUtilConfig()->GetBlockName2ID(blkName, &blk)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustByHostBlk : translate blockName[%s] to blockID Fail", blkName);
        return haRtn_BADVAL;
    }
    IpcID   id{};
    ScfgRtn rtn = scfgGetBlkIpcID(hostID, blkName, 0, &id);
    if (rtn != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustByHostBlk : scfgGetBlkIpcID(%u,%s) fail. err(%u)", hostID, blkName,
             (unsigned)rtn);
        return haRtn_BADVAL;
    }
    HaShm* v = view();
    if (!v->mGetVClustByIpcID(&id, v->mVClust, vcNum))
        return haRtn_BADVAL;
    *vcList = v->mVClust;
    return haRtn_SUCCESS;
}

// --- Clusters ----------------------------------------------------------------------

HaRtn haGetVClust(xVClustID clustID, HaVClust* vc)
{
    HA_NULL1("haGetVClust", vc);
    // With a non-null buffer the lookup fills the caller's own record, so the result is not
    // affected by later calls, unlike the list functions that hand out mVClust.
    if (view()->mGetVClust(clustID, vc) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustByID : get virtual cluster[%u] information Fail", clustID);
        return haRtn_BADVAL;
    }
    return haRtn_SUCCESS;
}

// A name that resolves to no ID gives haRtn_BADVAL; a name that resolves to an ID whose record
// cannot be fetched gives haRtn_BADCFG, as the two lookups then disagree.
HaRtn haGetVClustByName(const xc8* clust_name, HaVClust* vc)
{
    HA_NULL2("haGetVClustByName", clust_name, vc);
    xVClustID id = 0;
    if (!view()->mGetVClustIDByName(clust_name, &id)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustByName : get virtual clusterID from name[%s]", clust_name);
        return haRtn_BADVAL;
    }
    if (view()->mGetVClust(id, vc) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustByName : get virtual cluster[%u] information Fail", id);
        return haRtn_BADCFG;
    }
    return haRtn_SUCCESS;
}

// Collects the matching IDs first and then loads each record into the same slot of the shared
// mVClust array, so ids[2] ends up in mVClust[2]. The outputs are assigned after the loop, so on
// failure *vcList and *vcNum are untouched, although part of mVClust may already have been
// overwritten.
HaRtn haGetVClustByType(const xc8* clust_type, HaVClust** vcList, xui32* vcNum)
{
    HA_NULL3("haGetVClustByType", clust_type, vcList, vcNum);
    HaShm*    v = view();
    xVClustID ids[HA_MAX_ID_SLOT];
    xui32     n = 0;
    if (!v->mGetVClustIDByType(clust_type, ids, &n)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustByType : get virtual clusterID from type[%s]", clust_type);
        return haRtn_BADVAL;
    }
    for (xui32 i = 0; i < n; i++) {
        if (v->mGetVClust(ids[i], &v->mVClust[i]) == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustByType : get virtual cluster[%u] information Fail", ids[i]);
            return haRtn_BADCFG;
        }
    }
    *vcList = v->mVClust;
    *vcNum = n;
    return haRtn_SUCCESS;
}

HaRtn haGetOAMClusterID(xVClustID* clustID)
{
    HA_NULL1("haGetOAMClusterID", clustID);
    HaVClust* list = nullptr;
    xui32     n = 0;
    // Success with n == 0 would leave no valid entry in list[0], so the count is tested as well as
    // the code. With several clusters of this type the first one is taken. The call goes through
    // the shared mVClust array and replaces any list a caller still holds from it.
    if (haGetVClustByType("OAMS", &list, &n) != haRtn_SUCCESS || n == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetOAMClusterID : get virtual cluster by type[%s]", "OAMS");
        return haRtn_BADCFG;
    }
    *clustID = list[0].mID;
    return haRtn_SUCCESS;
}

// Returns success once the pointers pass the null test; how many IDs were stored is learned from
// *vcnum. No capacity is passed, so the caller must supply an array large enough for all cluster
// IDs.
HaRtn haGetAllVClustList(xVClustID* vcList, xui32* vcnum)
{
    HA_NULL2("haGetAllVClustList", vcList, vcnum);
    view()->mGetAllVClustID(vcList, vcnum);
    return haRtn_SUCCESS;
}

HaRtn haGetVClustList(xBlockID blkID, xVClustID* vcList, xui32* vcnum)
{
    HA_NULL2("haGetVClustList", vcList, vcnum);
    if (!view()->mGetVClustIDByBlockID(blkID, vcList, vcnum))
        return haRtn_BADVAL;
    return haRtn_SUCCESS;
}

HaRtn haGetVClustName2ID(const xc8* vcname, xVClustID* vcid)
{
    HA_NULL2("haGetVClustName2ID", vcname, vcid);
    if (!view()->mGetVClustIDByName(vcname, vcid)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustName2ID : no virtual cluster named [%s]", vcname);
        return haRtn_BADVAL;
    }
    return haRtn_SUCCESS;
}

// vcname is an output buffer whose size is not passed, so the caller has to provide room for a
// full cluster name.
HaRtn haGetVClustID2Name(xVClustID vcid, xc8* vcname)
{
    HA_NULL1("haGetVClustID2Name", vcname);
    if (!view()->mGetVClustNameByID(vcid, vcname))
        return haRtn_BADVAL;
    return haRtn_SUCCESS;
}

// --- Virtual servers --------------------------------------------------------------------

HaRtn haGetVServer(xVServerID serverID, HaVServer* pVServer)
{
    HA_NULL1("haGetVServer", pVServer);
    if (view()->mGetVServer(serverID, pVServer) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVServerByID : get virtual server[%u] information fail", serverID);
        return haRtn_BADVAL;
    }
    return haRtn_SUCCESS;
}

// The null test must come first, because member() goes on to view(), which needs an open entity.
// On failure *serverID keeps its old value.
HaRtn haGetActVServer(xVClustID clustID, xVServerID* serverID)
{
    HA_NULL1("haGetActVServer", serverID);
    return member("haGetActVServer", "active", clustID, serverID, true);
}

HaRtn haGetSByVServer(xVClustID clustID, xVServerID* serverID)
{
    HA_NULL1("haGetSByVServer", serverID);
    return member("haGetSByVServer", "standby", clustID, serverID, false);
}

// The pair is the first member of the same cluster that is not vsID itself. The server's record
// gives the cluster, and the cluster's member list gives the other server. haRtn_NOTEXIST means
// the server stands alone, which callers should treat apart from the lookup errors haRtn_BADVAL
// and haRtn_BADCFG.
HaRtn haGetPairVServer(xVServerID vsID, HaVServer* pVServer)
{
    static const char fn[] = "haGetPairVServer";
    if (!opened(fn))
        return haRtn_BADARG;
    if (pVServer == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : pVServer is null", fn);
        return haRtn_BADARG;
    }
    HaShm*    v = view();
    // Local copies are used for the server and its cluster, so pVServer is written only when the
    // pair itself is fetched.
    HaVServer self;
    if (v->mGetVServer(vsID, &self) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : haGetVServer(%u) fail. err(%u:%s)", fn, vsID, (unsigned)haRtn_BADVAL,
             haRtn2Str(haRtn_BADVAL));
        return haRtn_BADVAL;
    }
    HaVClust vc;
    if (v->mGetVClust(self.mVClustID, &vc) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : haGetVClust(%u) fail. err(%u:%s)", fn, self.mVClustID,
             (unsigned)haRtn_BADVAL, haRtn2Str(haRtn_BADVAL));
        return haRtn_BADCFG;
    }
    for (xui32 i = 0; i < vc.mVServerNum; i++) {
        // With members 4 and 9 and vsID 4, the first pass is skipped and the second fetches 9 and
        // returns. With member 4 alone the loop runs out and the result is haRtn_NOTEXIST.
        if (vc.mVServerID[i] == vsID)
            continue;
        if (v->mGetVServer(vc.mVServerID[i], pVServer) == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : haGetVServer(%u) for PairVServer(%u) fail. err(%u:%s)", fn,
                 vc.mVServerID[i], vsID, (unsigned)haRtn_BADVAL, haRtn2Str(haRtn_BADVAL));
            return haRtn_BADCFG;
        }
        return haRtn_SUCCESS;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : VServer(%u) is ACT_ONLY", fn, vsID);
    return haRtn_NOTEXIST;
}

HaRtn haGetVServerList(xBlockID blkID, xVServerID* vsList, xui32* vsnum)
{
    HA_NULL2("haGetVServerList", vsList, vsnum);
    if (!view()->mGetVServerIDByBlockID(blkID, vsList, vsnum))
        return haRtn_BADVAL;
    return haRtn_SUCCESS;
}

HaRtn haGetVServerList4HostID(xHostID hostID, xVServerID* vsList, xui32* vsNum)
{
    HA_NULL2("haGetVServerList4HostID", vsList, vsNum);
    if (!view()->mGetVServerIDByHostID(hostID, vsList, vsNum))
        return haRtn_BADVAL;
    return haRtn_SUCCESS;
}

// Like haGetAllVClustList, this reports success after the null test and leaves the amount in
// *vsnum; the caller's array must hold all server IDs.
HaRtn haGetAllVServerList(xVServerID* vsList, xui32* vsnum)
{
    HA_NULL2("haGetAllVServerList", vsList, vsnum);
    view()->mGetAllVServerID(vsList, vsnum);
    return haRtn_SUCCESS;
}

HaRtn haGetBlockList4VServerID(xVServerID vsid, xBlockID* blkList, xui32* blkNum)
{
    HA_NULL2("haGetBlockList4VServerID", blkList, blkNum);
    HaVServer* vs = view()->mGetVServer(vsid, nullptr);
    if (vs == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetBlockList4VServerID : get virtual server[%u] information fail", vsid);
        return haRtn_BADVAL;
    }
    // The stored count is limited to HA_MAX_BLOCK, and the limited value is what the caller gets
    // in *blkNum.
    xui32 n = haClamp(vs->mBlockNum, HA_MAX_BLOCK);
    memcpy(blkList, vs->mBlockID, n);
    *blkNum = n;
    return haRtn_SUCCESS;
}

HaRtn haGetVServerName2ID(const xc8* vsname, xVServerID* vsid)
{
    HA_NULL2("haGetVServerName2ID", vsname, vsid);
    if (!view()->mGetVServerIDByName(vsname, vsid)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVServerName2ID : no virtual server named [%s]", vsname);
        return haRtn_BADVAL;
    }
    return haRtn_SUCCESS;
}

// --- Hosts and status -----------------------------------------------------------------------

HaRtn haGetHostID(xVServerID vsid, xHostID* hostID)
{
    // Both failure causes share the log line at the end. rtn starts as haRtn_BADARG for a missing
    // entity or null output, and becomes haRtn_BADVAL once the inputs are good but the server is
    // unknown.
    HaRtn rtn = haRtn_BADARG;
    if (g_HaEntity != nullptr && hostID != nullptr) {
        HaVServer* vs = view()->mGetVServer(vsid, nullptr);
        if (vs != nullptr) {
            *hostID = vs->mHostID;
            return haRtn_SUCCESS;
        }
        rtn = haRtn_BADVAL;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "haGetHostID : get hostID for virtual server[%u] Fail. err[%u:%s]", vsid,
         (unsigned)rtn, haRtn2Str(rtn));
    return rtn;
}

namespace {

// Host of the cluster's active or standby member; fn and role ("act",
// "sby") name the caller in the failure line.
HaRtn memberHost(const char* fn, const char* role, xVClustID vcid, xHostID* hostID, bool act)
{
    xVServerID vs = 0;
    // No null tests are needed here: haGetActVServer and haGetSByVServer check the entity, and
    // haGetHostID checks hostID. A null hostID is therefore noticed only after a member was found.
    // The two steps are separate reads, so the server's role may change between them.
    HaRtn      rtn = act ? haGetActVServer(vcid, &vs) : haGetSByVServer(vcid, &vs);
    if (rtn != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : get %s virtual server in virtual cluster[%u] Fail. err[%u:%s]", fn, role,
             vcid, (unsigned)rtn, haRtn2Str(rtn));
        return rtn;
    }
    return haGetHostID(vs, hostID);
}

} // namespace

HaRtn haGetActHostID(xVClustID vcid, xHostID* hostID)
{
    return memberHost("haGetActHostID", "act", vcid, hostID, true);
}

HaRtn haGetSByHostID(xVClustID vcid, xHostID* hostID)
{
    return memberHost("haGetSByHostID", "sby", vcid, hostID, false);
}

namespace {

// Answers a yes/no question through HaRtn: haRtn_SUCCESS for yes, haRtn_OTHER_STATUS for no,
// haRtn_BADVAL for an unknown server and haRtn_BADARG when not opened. Callers must compare with
// haRtn_SUCCESS and not treat the result as a Boolean. A plain "no" is not logged.
HaRtn statusBit(const char* fn, xVServerID vsid, bool act)
{
    HaRtn rtn = haRtn_BADARG;
    if (g_HaEntity != nullptr) {
        HaVServer* vs = view()->mGetVServer(vsid, nullptr);
        if (vs != nullptr) {
            xui32 st = vs->mStatus;
            return (act ? haStatusIsAct(st) : haStatusIsSBy(st)) ? haRtn_SUCCESS : haRtn_OTHER_STATUS;
        }
        rtn = haRtn_BADVAL;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "%s : get virtual server[%u] Fail. err[%u:%s]", fn, vsid, (unsigned)rtn,
         haRtn2Str(rtn));
    return rtn;
}

} // namespace

HaRtn haIsActVirServer(xVServerID vsid)
{
    return statusBit("haIsActVirServer", vsid, true);
}

HaRtn haIsSByVirServer(xVServerID vsid)
{
    return statusBit("haIsSByVirServer", vsid, false);
}

// uTrue means that *sts was written, not that the server is known: an unknown server gives uTrue
// with haStatus_UNKNOWN. uFalse is returned only when the entity or sts is null.
Boolean haGetStatus(xVServerID vsID, HaStatus* sts)
{
    ULOG(LOG_INFO, MOD_APP, kSrc, "<haGetStatus()> Started");
    if (g_HaEntity == nullptr || sts == nullptr)
        return uFalse;
    HaStatus s = haStatus_UNKNOWN;
    // The value is set again on failure, so the result does not depend on what the lookup may have
    // left in s.
    if (!view()->mGetHaStatus(vsID, &s))
        s = haStatus_UNKNOWN;
    *sts = s;
    ULOG(LOG_INFO, MOD_APP, kSrc, "<haGetStatus()> HA Info.....\n\t\thaMode\t\t: 0x%08x\n", (unsigned)s);
    ULOG(LOG_INFO, MOD_APP, kSrc, "<haGetStatus()> Finished");
    return uTrue;
}

// --- Virtual IPs ------------------------------------------------------------------------------

HaRtn haGetVClustIp(xui32 id, HaVClustIp** pVCIP)
{
    // A single static record backs this overload. Each successful call overwrites it, so a caller
    // that needs two addresses must copy the first before asking for the second, and threads must
    // not use this form at the same time. The HaVIP overload below fills the caller's own record
    // instead.
    static HaVClustIp one;
    HA_NULL1("haGetVClustIp", pVCIP);
    HaVIP vip;
    if (view()->mGetVIP(id, &vip) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustIp : invalid id(%u)", id);
        return haRtn_BADVAL;
    }
    // Cleared only after the lookup succeeded, so an invalid id leaves the previous result intact.
    // Clearing the whole record also keeps remains of a longer earlier string out of the new one.
    memset(&one, 0, sizeof(one));
    one.mID = vip.mID;
    one.mIPvMode = vip.mIPvMode;
    haStrCopy(one.mIP, sizeof(one.mIP), vip.mIP, sizeof(vip.mIP));
    haStrCopy(one.mName, sizeof(one.mName), vip.mName, sizeof(vip.mName));
    *pVCIP = &one;
    return haRtn_SUCCESS;
}

HaRtn haGetVClustIp(xui32 id, HaVIP* vip)
{
    HA_NULL1("haGetVClustIp", vip);
    if (view()->mGetVIP(id, vip) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haGetVClustIp : get virtual ip[%u] information Fail", id);
        return haRtn_BADVAL;
    }
    return haRtn_SUCCESS;
}

HaRtn haGetAllVClustIpList(xui32* vipList, xui32* vipNum)
{
    HA_NULL2("haGetAllVClustIpList", vipList, vipNum);
    view()->mGetAllVIPID(vipList, vipNum);
    return haRtn_SUCCESS;
}

// --- Requests and mode ----------------------------------------------------------------------

namespace {

// Builds the request piece by piece in the entity's pending message and then sends it. mSend takes
// no message argument, so the puts and the send belong together, and another request must not be
// mixed in between. The caller must have checked g_HaEntity.
HaRtn sendSwitch(Boolean forced, Boolean isAll, xVClustID vc, xVServerID vs)
{
    HaMsgID id = forced ? haMsgID_SWITCHOVER_FORCE : haMsgID_SWITCHOVER;
    // Offsets count from the start of HaMsg, while the HaSwitch fields sit inside its member u;
    // each field's place is therefore the offset of u plus its offset in HaSwitch.
    const xsize_t sw = offsetof(HaMsg, u);
    g_HaEntity->mPut(offsetof(HaMsg, mMsgID), &id, sizeof(id));
    g_HaEntity->mPut(sw + offsetof(HaSwitch, mIsAll), &isAll, sizeof(isAll));
    g_HaEntity->mPut(sw + offsetof(HaSwitch, mVClustID), &vc, sizeof(vc));
    g_HaEntity->mPut(sw + offsetof(HaSwitch, mVServerID), &vs, sizeof(vs));
    return g_HaEntity->mSend();
}

} // namespace

HaRtn haReqSwitchover(xVClustID clustID, Boolean forced)
{
    if (g_HaEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haReqSwitchOver : null input(%p)", (void*)g_HaEntity);
        return haRtn_BADARG;
    }
    xVServerID vs = 0;
    // A switchover is requested for the member of the cluster that is local to this process's
    // side, so a cluster without one is refused as a bad argument.
    if (!view()->mGetMyVServerIDByVClust(clustID, &vs)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haReqSwitchOver : get local vserver for vcluster[%u} fail", clustID);
        return haRtn_BADARG;
    }
    HaStatus st = haStatus_UNKNOWN;
    if (!view()->mGetHaStatus(vs, &st))
        st = haStatus_UNKNOWN;
    // Only an active local server can hand over its role. If the local server of cluster 7 is
    // standby, the call returns haRtn_OTHER_STATUS and sends nothing. A failed status read counts
    // as haStatus_UNKNOWN and is refused the same way; forced does not bypass this test, it just
    // selects the message ID.
    if (st != haStatus_ACTIVE) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haReqSwitchOver : vcluster(%u) vserver(%u) is not ACTIVE. %s", clustID, vs,
             haStatus2Str(st, nullptr));
        return haRtn_OTHER_STATUS;
    }
    return sendSwitch(forced, uFalse, clustID, vs);
}

HaRtn haReqSwitchoverAll(Boolean forced)
{
    if (g_HaEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haReqSwitchOverAll : null input(%p)", (void*)g_HaEntity);
        return haRtn_BADARG;
    }
    // No local status is tested for this form. With mIsAll set, the cluster and server fields are
    // filled with 0 and do not select a target.
    return sendSwitch(forced, uTrue, 0, 0);
}

HaRtn haGetMyMode(HaMode* pMode)
{
    static const char fn[] = "haGetMyMode";
    if (pMode == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : pMode(%p) null input", fn, (void*)pMode);
        return haRtn_BADARG;
    }
    if (!opened(fn))
        return haRtn_BADARG;
    if (!view()->mGetHaMode(pMode)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : get HaMode fail.", fn);
        return haRtn_BADARG;
    }
    return haRtn_SUCCESS;
}

// Holds the table of allowed mode changes and touches no shared state, so it works before haOpen.
// Lock leads from Running to LockedRunning and UnLock back; Shutdown leads from either to Dormant;
// NoShutdown leads from Dormant to Running. A lock is thus not remembered across a shutdown:
// LockedRunning, Shutdown, NoShutdown ends in Running.
HaRtn haIsUsefulCmd(HaMode curMode, HaModeCmd cmd, HaMode* pNextMode)
{
    static const char fn[] = "haIsUsefulCmd";
    bool              ok;
    HaMode            next;
    const char*       only;
    switch (cmd) {
    case haModeCmd_Lock:
        ok = curMode == haMode_Running;
        next = haMode_LockedRunning;
        only = "haMode_Running";
        break;
    case haModeCmd_UnLock:
        ok = curMode == haMode_LockedRunning;
        next = haMode_Running;
        only = "haMode_LockedRunning";
        break;
    case haModeCmd_Shutdown:
        ok = curMode == haMode_Running || curMode == haMode_LockedRunning;
        next = haMode_Dormant;
        only = "haMode_Running or haMode_LockedRunning";
        break;
    case haModeCmd_NoShutdown:
        ok = curMode == haMode_Dormant;
        next = haMode_Running;
        only = "haMode_Dormant";
        break;
    // Returning here keeps ok and next from being read unset, so a new case must assign both
    // before its break.
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is not implemented", fn, haModeCmd2Str(cmd));
        return haRtn_BADVAL;
    }
    if (!ok) {
        (void)only;
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : this commnd(%s) only in %s", fn, haModeCmd2Str(cmd), haMode2Str(curMode));
        return haRtn_OTHER_STATUS;
    }
    // The next mode is optional and is written only for an allowed command; haReqChgMode passes
    // null because it needs just the verdict.
    if (pNextMode)
        *pNextMode = next;
    return haRtn_SUCCESS;
}

HaRtn haReqChgMode(HaModeCmd cmd)
{
    static const char fn[] = "haReqChgMode";
    if (!opened(fn))
        return haRtn_BADARG;
    HaMode cur;
    if (!view()->mGetHaMode(&cur)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : get HaMode fail.", fn);
        return haRtn_BADARG;
    }
    // The command is checked against the current mode before anything is put in the message, so a
    // refused command sends nothing. Lock in Dormant, for example, returns haRtn_OTHER_STATUS
    // here.
    HaRtn rtn = haIsUsefulCmd(cur, cmd, nullptr);
    if (rtn != haRtn_SUCCESS) {
        xc8 c[64];
        haStrCopy(c, sizeof(c), haModeCmd2Str(cmd));
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is invalid in mode(%s)", fn, c, haMode2Str(cur));
        return rtn;
    }
    HaMsgID id = haMsgID_CHANGE_MODE;
    g_HaEntity->mPut(offsetof(HaMsg, mMsgID), &id, sizeof(id));
    // The message carries the command, not the mode it leads to, and cmd sits at the very start of
    // u. The mode is not changed here, so success says the request was sent, and haGetMyMode may
    // still report the old mode right after.
    g_HaEntity->mPut(offsetof(HaMsg, u), &cmd, sizeof(cmd));
    return g_HaEntity->mSend();
}

HaRtn haSetMcIfIdx(xui32 ifidx)
{
    if (g_HaEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "haSetMcIfIdx : null input(%p)", (void*)g_HaEntity);
        return haRtn_BADARG;
    }
    if (!view()->mSetMcIfIdx(ifidx))
        return haRtn_BADVAL;
    ULOG(LOG_MIN, MOD_APP, kSrc, "haSetMcIfIdx : set multicast if_index(%u) setsockopt", ifidx);
    return haRtn_SUCCESS;
}

HaRtn haGetMcIfIdx(xui32* ifidx)
{
    HA_NULL1("haGetMcIfIdx", ifidx);
    if (!view()->mGetMcIfIdx(ifidx))
        return haRtn_BADVAL;
    // *ifidx is read for the log only after the lookup succeeded, since a failed one may not have
    // set it.
    ULOG(LOG_MIN, MOD_APP, kSrc, "haGetMcIfIdx : get multicast if_index(%u) setsockopt", *ifidx);
    return haRtn_SUCCESS;
}
