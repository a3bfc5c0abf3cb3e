// Lookups on the HA shared memory and the writer's setters. Records are read
// in place without a lock; every count read from the segment is bounded.
#include "CFS/HA/Ha/Ha.h"
#include "HaInt.h"

namespace {

const char kSrc[] = "HaShmLookup";

// The used record of slot id, or null with the reason in errorData.
template <class X>
X* findRec(GenShmArray<X>* arr, xui32 id)
{
    // A null array means that sCheck refused the region. An error text is set here because the
    // callers print errorData.string on a miss; for id 5 it reads "out of boundary (5)/(0)".
    if (arr == nullptr) {
        genErrSet("out of boundary (%d)/(%d)", (int)id, 0);
        return nullptr;
    }
    X* p = nullptr;
    return arr->mFind(id, &p) ? p : nullptr;
}

// Slots a scan visits: below mMaxEleId, the capacity and, for the 8-bit
// ids, 256.
template <class X>
xui32 scanEnd(GenShmArray<X>* arr, xui32 idRoom)
{
    // A refused region gives 0, so the scans simply visit nothing and report an empty result.
    if (arr == nullptr)
        return 0;
    // mMaxEleId comes from the segment and is bounded twice. With 300 there, a capacity of 1000
    // and room for 256 ids, the scan ends at 256; without the second bound, id 256 would wrap to 0
    // in an 8-bit id and visit slot 0 again.
    xui32 n = haClamp(arr->mMaxEleId, arr->mMaxEleNum);
    return haClamp(n, idRoom);
}

// Gets records in place, which have not been through haShmSanitize, so the count is bounded here.
// A server with no blocks gives a length of 0 and matches nothing.
bool holdsBlock(const HaVServer* vs, xBlockID blk)
{
    xui32 n = haClamp(vs->mBlockNum, HA_MAX_BLOCK);
    return memchr(vs->mBlockID, blk, n) != nullptr;
}

// Scans the used servers that match: their records are copied into vs,
// or, with vs null, their ids written to ids. Returns how many.
template <class Match>
xui32 scanVServers(HaShm* shm, Match match, HaVServer* vs, xVServerID* ids)
{
    // One of vs and ids must be non-null, with room for as many entries as can match, up to
    // HA_MAX_ID_SLOT. Results come in ascending id order: if servers 1, 2 and 3 sit on hosts 1, 2
    // and 1, a match on host 1 gives 1 and 3 and returns 2.
    xui32 end = scanEnd(shm->mVServerRegion(), HA_MAX_ID_SLOT);
    xui32 num = 0;
    for (xui32 i = 0; i < end; i++) {
        // The match runs on the record in place, so records that do not match are never copied.
        HaVServer* p = shm->mGetVServer((xVServerID)i, nullptr);
        if (p == nullptr || !match(p))
            continue;
        // Fetched through mGetVServer again, this time with a buffer, so that the caller receives
        // a sanitised copy.
        if (vs != nullptr)
            shm->mGetVServer((xVServerID)i, &vs[num]);
        else
            ids[num] = (xVServerID)i;
        num++;
    }
    return num;
}

} // namespace

// num is the number of entries filled so far, not the size of the array; with 0 the answer is
// uFalse and vc is not read.
Boolean haShmIsInList(xVClustID vcID, HaVClust* vc, xui32 num)
{
    for (xui32 i = 0; i < num; i++) {
        if (vc[i].mID == vcID)
            return uTrue;
    }
    return uFalse;
}

Boolean haShmIsInList(xVClustID vcID, xVClustID* vc, xui32 num)
{
    for (xui32 i = 0; i < num; i++) {
        if (vc[i] == vcID)
            return uTrue;
    }
    return uFalse;
}

namespace {

// The distinct clusters of the first vsNum servers in shm->mVServer; who
// names the caller in the log of a cluster that cannot be read.
Boolean distinctVClust(HaShm* shm, xui32 vsNum, HaVClust* vc, xui32* vcNum, const char* who)
{
    // The caller must have filled shm->mVServer with vsNum records first. Servers in clusters 1, 2
    // and 1 give the clusters 1 and 2 and a count of 2. One cluster that cannot be read fails the
    // whole call, and vcNum is then not written.
    xui32 num = 0;
    for (xui32 s = 0; s < vsNum; s++) {
        const HaVServer& v = shm->mVServer[s];
        if (haShmIsInList(v.mVClustID, vc, num))
            continue;
        // The copy goes straight into the next free entry, which counts as taken only once num
        // moves on.
        if (shm->mGetVClust(v.mVClustID, &vc[num]) == nullptr) {
            ULOG(LOG_MIN, MOD_LIBHA, kSrc, "%s : get virtual clust[%u] for virtual server[%u] Fail", who,
                 v.mVClustID, v.mID);
            return uFalse;
        }
        num++;
    }
    *vcNum = num;
    return uTrue;
}

} // namespace

// --- Direct access ---------------------------------------------------------------

HaVClust* HaShm::mGetVClust(xVClustID vcid, HaVClust* vc)
{
    // Without a buffer the result points into the segment: it is live, can be written through, and
    // has not been sanitised, so its counts and texts must be bounded by whoever uses it. With a
    // buffer the caller gets a private, sanitised copy. Null means no such record, or a refused
    // region.
    HaVClust* p = findRec(mVClustRegion(), vcid);
    if (p == nullptr) {
        ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mGetVClust :  xVClustID[%u] find fail. err(%s)", vcid, errorData.string);
        return nullptr;
    }
    if (vc == nullptr)
        return p;
    memcpy(vc, p, sizeof(*vc));
    haShmSanitize(vc);
    return vc;
}

// Works as mGetVClust does. The form without a buffer is also how mSetHaStatus reaches the record
// it changes.
HaVServer* HaShm::mGetVServer(xVServerID vsid, HaVServer* vs)
{
    HaVServer* p = findRec(mVServerRegion(), vsid);
    if (p == nullptr) {
        ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mGetVServer : xVServerID[%u] find fail. err(%s)", vsid, errorData.string);
        return nullptr;
    }
    if (vs == nullptr)
        return p;
    // The copy is sanitised after it is taken. Checking the segment first would prove nothing,
    // since another process may change the record before the copy.
    memcpy(vs, p, sizeof(*vs));
    haShmSanitize(vs);
    return vs;
}

// Takes a full 32-bit id, unlike clusters and servers, so the scans over addresses have no 256
// limit.
HaVIP* HaShm::mGetVIP(xui32 id, HaVIP* vip)
{
    HaVIP* p = findRec(mVIPRegion(), id);
    if (p == nullptr) {
        ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mGetVIP : vipID[%u] find fail. err(%s)", id, errorData.string);
        return nullptr;
    }
    if (vip == nullptr)
        return p;
    memcpy(vip, p, sizeof(*vip));
    haShmSanitize(vip);
    return vip;
}

// --- Lists of servers and clusters ------------------------------------------------------

Boolean HaShm::mGetVServerByIpcID(IpcID* ipcID, HaVServer* vs, xui32* vsNum)
{
    // Host and block must both match; a server on the right host that does not list the block is
    // left out. vs needs room for all matches, as scanVServers does not know its size.
    static const char fn[] = "mGetVServerByIpcID";
    HA_BEGIN(fn);
    *vsNum = scanVServers(
        this,
        [&](const HaVServer* p) {
            return p->mHostID == ipcID->ipcid_s.mHostID && holdsBlock(p, ipcID->ipcid_s.mBlkID);
        },
        vs, nullptr);
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetVClustByIpcID(IpcID* ipcID, HaVClust* vc, xui32* vcNum)
{
    static const char fn[] = "mGetVClustByIpcID";
    HA_BEGIN(fn);
    xui32 vsNum = 0;
    // The member mVServer is working space shared by several lookups of this object. Each of them
    // overwrites it, so calls on one object must not overlap and its contents must not be kept
    // across calls.
    mGetVServerByIpcID(ipcID, mVServer, &vsNum);
    xui32 num = 0;
    for (xui32 s = 0; s < vsNum; s++) {
        // A server whose cluster is missing is logged and skipped, so the other clusters are still
        // returned.
        if (mGetVClust(mVServer[s].mVClustID, &vc[num]) == nullptr) {
            ULOG(LOG_DEB0, MOD_LIBHA, kSrc,
                 "mGetVClustByIpcID : I have no information for virtual clust[%u]. check your virtual server[%u]",
                 mVServer[s].mVClustID, mVServer[s].mID);
            continue;
        }
        num++;
    }
    *vcNum = num;
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetVServerByBlockID(xBlockID blockID, HaVServer* vs, xui32* vsNum)
{
    static const char fn[] = "mGetVServerByBlockID";
    HA_BEGIN(fn);
    *vsNum = scanVServers(
        this, [&](const HaVServer* p) { return holdsBlock(p, blockID); }, vs, nullptr);
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetVServerIDByBlockID(xBlockID blockID, xVServerID* vs, xui32* vsNum)
{
    static const char fn[] = "mGetVServerIDByBlockID";
    HA_BEGIN(fn);
    *vsNum = scanVServers(
        this, [&](const HaVServer* p) { return holdsBlock(p, blockID); }, nullptr, vs);
    HA_END(fn);
    return uTrue;
}

// Two steps: the servers holding the block go into mVServer, then distinctVClust reduces them to
// their clusters. On uFalse vcNum has not been set.
Boolean HaShm::mGetVClustByBlockID(xBlockID blockID, HaVClust* vc, xui32* vcNum)
{
    static const char fn[] = "mGetVClustByBlockID";
    HA_BEGIN(fn);
    xui32 vsNum = 0;
    mGetVServerByBlockID(blockID, mVServer, &vsNum);
    if (distinctVClust(this, vsNum, vc, vcNum, fn) != uTrue)
        return uFalse;
    HA_END(fn);
    return uTrue;
}

// Takes the cluster ids from the server records and does not look the clusters up, so an id can be
// returned here for which mGetVClustByBlockID would fail.
Boolean HaShm::mGetVClustIDByBlockID(xBlockID blockID, xVClustID* vc, xui32* vcNum)
{
    static const char fn[] = "mGetVClustIDByBlockID";
    HA_BEGIN(fn);
    xui32 vsNum = 0;
    mGetVServerByBlockID(blockID, mVServer, &vsNum);
    xui32 num = 0;
    for (xui32 s = 0; s < vsNum; s++) {
        if (!haShmIsInList(mVServer[s].mVClustID, vc, num))
            vc[num++] = mVServer[s].mVClustID;
    }
    *vcNum = num;
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetVServerByHostID(xHostID hostID, HaVServer* vs, xui32* vsNum)
{
    static const char fn[] = "mGetVServerByHostID";
    HA_BEGIN(fn);
    *vsNum = scanVServers(
        this, [&](const HaVServer* p) { return p->mHostID == hostID; }, vs, nullptr);
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetVServerIDByHostID(xHostID hostID, xVServerID* vs, xui32* vsNum)
{
    static const char fn[] = "mGetVServerIDByHostID";
    HA_BEGIN(fn);
    *vsNum = scanVServers(
        this, [&](const HaVServer* p) { return p->mHostID == hostID; }, nullptr, vs);
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetVClustByHostID(xHostID hostID, HaVClust* vc, xui32* vcNum)
{
    static const char fn[] = "mGetVClustByHostID";
    HA_BEGIN(fn);
    xui32 vsNum = 0;
    mGetVServerByHostID(hostID, mVServer, &vsNum);
    if (distinctVClust(this, vsNum, vc, vcNum, fn) != uTrue)
        return uFalse;
    HA_END(fn);
    return uTrue;
}

// Uses a local list of ids instead of mVServer, so the working space is left alone. The list has
// HA_MAX_ID_SLOT entries, the upper bound of the scan, so it cannot overflow.
Boolean HaShm::mGetVClustIDByHostID(xHostID hostID, xVClustID* vc, xui32* vcNum)
{
    static const char fn[] = "mGetVClustIDByHostID";
    HA_BEGIN(fn);
    xVServerID ids[HA_MAX_ID_SLOT];
    xui32      idNum = 0;
    mGetVServerIDByHostID(hostID, ids, &idNum);
    xui32 num = 0;
    for (xui32 s = 0; s < idNum; s++) {
        xVClustID c;
        // The server was found a moment ago but is looked up afresh without a lock, so a miss is
        // possible and is skipped.
        if (!mGetVClustIDByVServerID(ids[s], &c)) {
            ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mGetVClustIDByHostID : get virtual clustID for virtual server[%u]",
                 ids[s]);
            continue;
        }
        if (!haShmIsInList(c, vc, num))
            vc[num++] = c;
    }
    *vcNum = num;
    HA_END(fn);
    return uTrue;
}

// Probes the slots one by one, since used ids may have gaps. The caller's array needs room for
// HA_MAX_ID_SLOT ids in the worst case.
Boolean HaShm::mGetAllVClustID(xVClustID* vc, xui32* vcNum)
{
    xui32 end = scanEnd(mVClustRegion(), HA_MAX_ID_SLOT);
    xui32 num = 0;
    for (xui32 i = 0; i < end; i++) {
        if (mGetVClust((xVClustID)i, nullptr) != nullptr)
            vc[num++] = (xVClustID)i;
    }
    *vcNum = num;
    return uTrue;
}

Boolean HaShm::mGetAllVServerID(xVServerID* vs, xui32* vsNum)
{
    xui32 end = scanEnd(mVServerRegion(), HA_MAX_ID_SLOT);
    xui32 num = 0;
    for (xui32 i = 0; i < end; i++) {
        if (mGetVServer((xVServerID)i, nullptr) != nullptr)
            vs[num++] = (xVServerID)i;
    }
    *vsNum = num;
    return uTrue;
}

Boolean HaShm::mGetAllVIPID(xui32* vip, xui32* vipNum)
{
    // Address ids have 32 bits, so the id room is set to the largest value and just mMaxEleId and
    // the capacity limit the scan.
    xui32 end = scanEnd(mVIPRegion(), 0xFFFFFFFFu);
    xui32 num = 0;
    for (xui32 i = 0; i < end; i++) {
        if (mGetVIP(i, nullptr) != nullptr)
            vip[num++] = i;
    }
    *vipNum = num;
    return uTrue;
}

// --- Single answers -----------------------------------------------------------------

Boolean HaShm::mGetVServerIDByName(const xc8* name, xVServerID* vsID)
{
    // The lowest id with that name wins. A null name skips the loop and ends as "not found", and
    // vsID is written only on a match.
    static const char fn[] = "mGetVServerIDByName";
    HA_BEGIN(fn);
    xui32 end = scanEnd(mVServerRegion(), HA_MAX_ID_SLOT);
    for (xui32 i = 0; name != nullptr && i < end; i++) {
        HaVServer* p = mGetVServer((xVServerID)i, nullptr);
        // The name is compared in place, so the field size goes along to bound the comparison if
        // the text has no end.
        if (p != nullptr && haFieldEq(p->mName, sizeof(p->mName), name)) {
            *vsID = (xVServerID)i;
            HA_END(fn);
            return uTrue;
        }
    }
    return uFalse;
}

Boolean HaShm::mGetVClustIDByName(const xc8* name, xVClustID* vcID)
{
    static const char fn[] = "mGetVClustIDByName";
    HA_BEGIN(fn);
    xui32 end = scanEnd(mVClustRegion(), HA_MAX_ID_SLOT);
    for (xui32 i = 0; name != nullptr && i < end; i++) {
        HaVClust* p = mGetVClust((xVClustID)i, nullptr);
        if (p != nullptr && haFieldEq(p->mName, sizeof(p->mName), name)) {
            *vcID = (xVClustID)i;
            HA_END(fn);
            return uTrue;
        }
    }
    return uFalse;
}

// Unlike the search by name, this one collects all clusters of the type, and finding none is
// uFalse with a count of 0. The count is cleared at the start, so it is valid after a null type
// too.
Boolean HaShm::mGetVClustIDByType(const xc8* type, xVClustID* vcID, xui32* vcNum)
{
    static const char fn[] = "mGetVClustIDByType";
    HA_BEGIN(fn);
    *vcNum = 0;
    xui32 end = scanEnd(mVClustRegion(), HA_MAX_ID_SLOT);
    xui32 num = 0;
    for (xui32 i = 0; type != nullptr && i < end; i++) {
        HaVClust* p = mGetVClust((xVClustID)i, nullptr);
        if (p != nullptr && haFieldEq(p->mType, sizeof(p->mType), type))
            vcID[num++] = (xVClustID)i;
    }
    *vcNum = num;
    if (num == 0)
        return uFalse;
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetVClustIDByVIP(const xc8* vip, xVClustID* vcID)
{
    static const char fn[] = "mGetVClustIDByVIP";
    HA_BEGIN(fn);
    xui32 end = scanEnd(mVIPRegion(), 0xFFFFFFFFu);
    for (xui32 i = 0; vip != nullptr && i < end; i++) {
        HaVIP* p = mGetVIP(i, nullptr);
        // The answer is the cluster id stored in the address record; whether that cluster is
        // registered is not checked here.
        if (p != nullptr && haFieldEq(p->mIP, sizeof(p->mIP), vip)) {
            *vcID = p->mVClustID;
            HA_END(fn);
            return uTrue;
        }
    }
    return uFalse;
}

// Walks the cluster's own server list and returns the first server on this host. If cluster 1
// lists servers 1 and 2 on hosts 1 and 2, a process on host 2 gets server 2.
Boolean HaShm::mGetMyVServerIDByVClust(xVClustID vcID, xVServerID* vsID)
{
    static const char fn[] = "mGetMyVServerIDByVClust";
    HA_BEGIN(fn);
    HaVClust* vc = mGetVClust(vcID, nullptr);
    if (vc == nullptr) {
        ULOG(LOG_DEB0, MOD_LIBHA, kSrc, "mGetMyVSeverByVClust : xVClustID[%u] is not assigned", vcID);
        return uFalse;
    }
    // The cluster record is read in place, so its count is bounded before it indexes mVServerID.
    xui32 n = haClamp(vc->mVServerNum, HA_MAX_VSERVER_PER_VCLUST);
    for (xui32 i = 0; i < n; i++) {
        HaVServer* vs = mGetVServer(vc->mVServerID[i], nullptr);
        // An id in the list without a server record gives null and is passed over.
        if (vs != nullptr && vs->mHostID == mMyHostID) {
            *vsID = vs->mID;
            HA_END(fn);
            return uTrue;
        }
    }
    ULOG(LOG_DEB0, MOD_LIBHA, kSrc, "mGetMyVServerIDByVClust : xVClustID[%u] have no vserver in myHost[%u]", vcID,
         mMyHostID);
    return uFalse;
}

Boolean HaShm::mGetVClustIDByVServerID(xVServerID vsid, xVClustID* vcid)
{
    static const char fn[] = "mGetVClustIDByVServerID";
    HA_BEGIN(fn);
    HaVServer* vs = mGetVServer(vsid, nullptr);
    if (vs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mGetVClustIDByVServerID : virtual server[%u] have no infor", vsid);
        return uFalse;
    }
    *vcid = vs->mVClustID;
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetVClustNameByID(xVClustID vcID, xc8* name)
{
    static const char fn[] = "mGetVClustNameByID";
    HA_BEGIN(fn);
    if (name == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetVClustNameByID : input parameter is NULL(%p)", (void*)name);
        return uFalse;
    }
    HaVClust* vc = mGetVClust(vcID, nullptr);
    if (vc == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetVClustNameByID : can not get VClust by vcID(%d)", (int)vcID);
        return uFalse;
    }
    // Always copies with a room of HA_NAME_LEN, so the caller's buffer must be at least that
    // large.
    haStrCopy(name, HA_NAME_LEN, vc->mName, sizeof(vc->mName));
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetHaStatus(xVServerID vsID, HaStatus* hsts)
{
    static const char fn[] = "mGetHaStatus";
    HA_BEGIN(fn);
    HaVServer* vs = mGetVServer(vsID, nullptr);
    if (vs == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetHaStatus : not registered vserver(%u)", vsID);
        return uFalse;
    }
    // hsts may be null when the caller just wants to know whether the server is registered.
    if (hsts)
        *hsts = vs->mStatus;
    HA_END(fn);
    return uTrue;
}

// Writes through the in-place pointer, so other processes attached to the segment see the new
// status. No transition is checked here: the given status replaces the old one whatever it was.
Boolean HaShm::mSetHaStatus(xVServerID vsID, HaStatus hsts)
{
    static const char fn[] = "mSetHaStatus";
    HA_BEGIN(fn);
    HaVServer* vs = mGetVServer(vsID, nullptr);
    if (vs == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mSetHaStatus : not registered vserver(%u)", vsID);
        return uFalse;
    }
    // Two buffers, because both texts are needed at once in the one log call.
    xc8 o[128], n[128];
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "HA STATUS CHANGED : vcluster(%u) vserver(%u) %s => %s", vs->mVClustID, vsID,
              haStatus2Str(vs->mStatus, o), haStatus2Str(hsts, n));
    // Stored after the log line, which still needs the old status from the record.
    vs->mStatus = hsts;
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mSetHaMode(HaMode mode)
{
    static const char fn[] = "mSetHaMode";
    HA_BEGIN(fn);
    // The mode and the interface index sit at fixed offsets that do not depend on the capacities,
    // so a null check is enough here and sCheck is not involved. The pointer stays null when the
    // attach failed.
    if (mMode == nullptr)
        return uFalse;
    HaMode old = *mMode;
    *mMode = mode;
    xc8 o[64], n[64];
    // Called here without a buffer, haMode2Str may reuse one area for its results, so the old text
    // is copied out before the new one is made.
    haStrCopy(o, sizeof(o), haMode2Str(old));
    haStrCopy(n, sizeof(n), haMode2Str(mode));
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> :HA MODE %s Change to %s ", fn, o, n);
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetHaMode(HaMode* pMode)
{
    static const char fn[] = "mGetHaMode";
    HA_BEGIN(fn);
    if (pMode == nullptr || mMode == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : pMode(%p) is null input", fn, (void*)pMode);
        return uFalse;
    }
    *pMode = *mMode;
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mSetMcIfIdx(xui32 ifidx)
{
    static const char fn[] = "mSetMcIfIdx";
    HA_BEGIN(fn);
    if (mMcIfIdx == nullptr)
        return uFalse;
    // Logged before the store because the old index is read from the segment within the call.
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> :HA Multicast interface index %d Change to %d ", fn, (int)*mMcIfIdx,
              (int)ifidx);
    *mMcIfIdx = ifidx;
    HA_END(fn);
    return uTrue;
}

Boolean HaShm::mGetMcIfIdx(xui32* ifidx)
{
    static const char fn[] = "mGetMcIfIdx";
    HA_BEGIN(fn);
    if (ifidx == nullptr || mMcIfIdx == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ifidx(%p) is null input", fn, (void*)ifidx);
        return uFalse;
    }
    *ifidx = *mMcIfIdx;
    HA_END(fn);
    return uTrue;
}
