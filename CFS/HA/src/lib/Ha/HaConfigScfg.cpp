// The production HA configuration source: the configuration store's records
// read through the process's segment manager.
#include <memory>

#include "CFS/HA/Ha/HaConfig.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "HaInt.h"

namespace {

// Answers HA queries from the configuration store, reading the records anew for each call and
// converting them to the HA record types. The constructor takes a counted open of the store, then
// Open attaches the segment and learns this host's id; both must succeed before querying. List
// queries walk ids from 0 up to a clamped maximum, skip ids that cannot be read and convert each
// match. Cluster lists are derived from server records, and a server's cluster is found by
// scanning the clusters. Close or the destructor gives the open back, after which lookups fail and
// lists are empty.
const char kSrc[] = "HaConfigScfg";

// Ids the store's lookups can name: cluster and server ids are 8 bits.
xui32 maxId(CfgSHMMng* shm, CFGSHM_DATA_TYPE type, xui32 idRoom, Boolean* ok)
{
    // A null store is folded into the same failure as a refused query, so callers need to test
    // only *ok before they use the store pointer.
    xui32 n = 0;
    *ok = shm != nullptr && shm->mGetMaxEleID(type, &n) ? uTrue : uFalse;
    // Callers loop while id is below the result, so 40 means ids 0 to 39 are tried. The clamp
    // keeps the counter within the id type it is cast to; beyond that the cast would wrap and the
    // same records would be read again.
    return *ok ? haClamp(n, idRoom) : 0;
}

} // namespace

HaConfigFromScfg::HaConfigFromScfg()
{
    // Starts in the failed state: a null mShm is what the other methods take to mean that there is
    // no store.
    mIsValid = uFalse;
    mShm = nullptr;
    ScfgRtn rtn = scfgOpen();
    if (rtn == scfgRtnSucc) {
        mShm = &gShmMng;
        // Records that one scfgClose is owed for the open just taken.
        sOpenedStore = uTrue;
        mIsValid = uTrue;
    } else {
        const xc8* txt = scfgRtn2Str(rtn, nullptr);
        ULOG(LOG_MIN, MOD_APP, kSrc, "HaConfigFromShm() : scfgOpen Fail. err[%u:%s]", (unsigned)rtn,
             txt ? txt : "");
    }
}

// After Close() mShm is already null, so the open is not given back a second time.
HaConfigFromScfg::~HaConfigFromScfg()
{
    // Gives back exactly the open this source took.
    if (mShm != nullptr && sOpenedStore)
        scfgClose();
    sOpenedStore = uFalse;
    mShm = nullptr;
    mIsValid = uFalse;
}

// Returns null when the store cannot be used, where HaConfigFactory would return a dummy instead.
// The caller owns the object.
HaConfigBase* HaConfigFromScfg::create()
{
    HaConfigFromScfg* config = new HaConfigFromScfg();
    if (config->Open())
        return config;
    ULOG(LOG_MIN, MOD_APP, kSrc, "HaConfigFromScfg::create  config->Open() Fail");
    // Open() can fail while the store is still held; the destructor run here gives it back.
    delete config;
    return nullptr;
}

// Call this once after construction and before the queries; it fails at once if the constructor
// could not open the store.
Boolean HaConfigFromScfg::Open()
{
    if (mShm == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Open() : First create HaConfigFromShm()");
        return uFalse;
    }
    // A failure here or below leaves the counted open in place; Close() or the destructor still
    // gives it back.
    if (!mShm->mOpenSHM(CFGDA_APP_MODE)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Open() : ScfgSHMMng->mOpenSHM(%u) Fail", 2u);
        return uFalse;
    }
    // Kept for GetMyIpcID and GetMyLinkSet. The cluster and server lists ask the store for the
    // host id on each call instead.
    if (!mShm->mGetMyHostID(&mMyHostID)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Open() : ScfgSHMMng->mGetMyHostID() Fail");
        return uFalse;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "Open() : ScfgShmMng->OpenSHM(APP_MODE) OK~ MyHostID[%u]", mMyHostID);
    return uTrue;
}

Boolean HaConfigFromScfg::Close()
{
    // A repeated Close(), or one after a failed constructor, ends here with uFalse and closes
    // nothing.
    if (mShm == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Close() : already ScfgSHMMng is closed");
        return uFalse;
    }
    // Other components of the process read through the same store: give
    // back only the counted open this source took.
    Boolean opened = sOpenedStore;
    // Cleared before scfgClose is called, so a close that fails is not tried again by the
    // destructor.
    sOpenedStore = uFalse;
    mShm = nullptr;
    if (opened && scfgClose() != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Close() : scfgClose() Fail");
        return uFalse;
    }
    return uTrue;
}

Boolean HaConfigFromScfg::GetMyIpcID(const xc8* blk_name, xui8 inst_num, IpcID* ipcID)
{
    if (blk_name == nullptr || ipcID == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetMyIpcID : null input(%p,%p)", (const void*)blk_name, (void*)ipcID);
        return uFalse;
    }
    BlkInfo blk;
    if (mShm == nullptr || !mShm->mGetBlkInfo(blk_name, &blk)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetMyIpcID : get block(%s) information fail", blk_name);
        return uFalse;
    }
    // Clears the whole id first, so that no bit outside the three fields set below keeps an old
    // value.
    ipcID->ipcid_i = 0;
    // This id comes from Open(), so the result is meaningful only after Open() has succeeded.
    ipcID->ipcid_s.mHostID = mMyHostID;
    ipcID->ipcid_s.mBlkID = blk.mID;
    ipcID->ipcid_s.mInstID = inst_num;
    return uTrue;
}

// Returns 0 both when the host id cannot be read and when the host has no clusters; only the log
// tells them apart.
xui32 HaConfigFromScfg::GetMyVClustList(HaCfgVClust* list)
{
    xHostID me = 0;
    if (mShm == nullptr || !mShm->mGetMyHostID(&me)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetMyVClustList : get my hostID fail");
        return 0;
    }
    return GetVClustList(me, list);
}

xui32 HaConfigFromScfg::GetMyVServerList(HaCfgVServer* list)
{
    xHostID me = 0;
    if (mShm == nullptr || !mShm->mGetMyHostID(&me)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetMyVServerList : get my hostID fail");
        return 0;
    }
    return GetVServerList(me, list);
}

xui32 HaConfigFromScfg::GetMyVIPList(HaCfgVIP* list)
{
    std::unique_ptr<HaCfgVClust[]> vc(new HaCfgVClust[HA_CFG_ROOM_VCLUST]);
    xui32                          vcNum = GetMyVClustList(vc.get());
    Boolean                        ok;
    xui32                          max = maxId(mShm, CFGSHM_VCLUTIP, 65536, &ok);
    // Must come before the loop: passing this test proves that mShm is not null.
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetMyVIPList : get max virtual clustIP. Fail");
        return 0;
    }
    xui32 num = 0;
    // Walks the addresses by id and compares each with this host's clusters, so the result is in
    // id order. GetVClustList lists a cluster only once, so an address cannot match twice here.
    for (xui32 id = 0; id < max; id++) {
        VClusIP rec;
        if (!mShm->mGetVClusIP((xVClustIPID)id, &rec))
            continue;
        for (xui32 c = 0; c < vcNum; c++) {
            if (vc[c].mVCID != rec.mVClusID)
                continue;
            // A full list ends the walk without a message; the caller gets the first
            // HA_CFG_ROOM_VIP matches.
            if (num >= HA_CFG_ROOM_VIP)
                return num;
            SetVClustIP(rec, &list[num]);
            ULOG(LOG_DEB3, MOD_APP, kSrc, "GetMyVIPList : %uth [%s]", num, haCfgVIP2Str(&list[num]));
            num++;
        }
    }
    return num;
}

namespace {

// The link sets of one host in id order; who names the caller in the log.
xui32 hostLinkSets(HaConfigFromScfg* cfg, CfgSHMMng* shm, xHostID hostID, HaCfgLinkSet* list, const char* who)
{
    Boolean ok;
    xui32   max = maxId(shm, CFGSHM_LINKSET, 65536, &ok);
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : get max linkset. Fail", who);
        return 0;
    }
    xui32 num = 0;
    // The walk ends without a message when the list is full. Ids without a readable record and
    // link sets of other hosts are passed over and leave no gap, because num moves only after a
    // match.
    for (xui32 id = 0; id < max && num < HA_CFG_ROOM_LINKSET; id++) {
        LinkSet rec;
        if (!shm->mGetLinkSet((xLinkSetID)id, &rec) || rec.mHostID != hostID)
            continue;
        cfg->SetLinkSet(rec, &list[num]);
        ULOG(LOG_DEB3, MOD_APP, kSrc, "%s : %uth [%s]", who, num, haCfgLinkSet2Str(&list[num]));
        num++;
    }
    return num;
}

} // namespace

xui32 HaConfigFromScfg::GetMyLinkSet(HaCfgLinkSet* list)
{
    // Uses the host id remembered by Open() and does not ask the store for it again.
    return hostLinkSets(this, mShm, mMyHostID, list, "GetMyLinkSet");
}

HaCfgLinkSet* HaConfigFromScfg::GetLinkSet(xui32 linkSetID)
{
    // One record serves every call and every object: the next successful call overwrites it, so a
    // caller must copy what it wants to keep and must not delete it.
    static HaCfgLinkSet one;
    LinkSet             rec;
    if (mShm == nullptr || !mShm->mGetLinkSet((xLinkSetID)(linkSetID & 0xFFFF), &rec)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetLinkSet : get linkset[%u] information Fail", linkSetID);
        return nullptr;
    }
    SetLinkSet(rec, &one);
    return &one;
}

HaCfgVClust* HaConfigFromScfg::GetVClust(xVClustID vcID)
{
    // Overwritten by the next successful call, like the record in GetLinkSet; GetVClustList copies
    // the result at once for this reason.
    static HaCfgVClust one;
    VClusInfo          rec;
    if (mShm == nullptr || !mShm->mGetVClusInfo(vcID, &rec)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetVClust : get virtual cluster[%u] information Fail", vcID);
        return nullptr;
    }
    SetVClust(rec, &one);
    return &one;
}

Boolean HaConfigFromScfg::GetHostName2ID(const xc8* name, xHostID* hostID)
{
    HostInfo* rec = new HostInfo;
    // The && order keeps a null name or store from reaching mGetHostInfo. With the checks folded
    // into ok, one delete below serves success and failure alike.
    Boolean   ok = name != nullptr && hostID != nullptr && mShm != nullptr && mShm->mGetHostInfo(name, rec) ? uTrue
                                                                                                           : uFalse;
    if (ok)
        *hostID = rec->mID;
    else
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetHostName2ID : get host[%s] info. fail", name ? name : "");
    delete rec;
    return ok;
}

// name must have room for HA_NAME_LEN bytes. A longer name from the store is cut to fit, and on
// failure the buffer is left untouched.
Boolean HaConfigFromScfg::GetHostID2Name(xHostID hostID, xc8* name)
{
    HostInfo* rec = new HostInfo;
    Boolean   ok = name != nullptr && mShm != nullptr && mShm->mGetHostInfo(hostID, rec) ? uTrue : uFalse;
    if (ok)
        haStrCopy(name, HA_NAME_LEN, rec->mName, sizeof(rec->mName));
    else
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetHostID2Name : get host[%u] info. fail", hostID);
    delete rec;
    return ok;
}

Boolean HaConfigFromScfg::GetBlockName2ID(const xc8* name, xBlockID* blockID)
{
    BlkInfo rec;
    // *blockID is written only after the block has been found.
    if (name == nullptr || blockID == nullptr || mShm == nullptr || !mShm->mGetBlkInfo(name, &rec)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetBloockName2ID  : get block[%s] info. fail", name ? name : "");
        return uFalse;
    }
    *blockID = rec.mID;
    return uTrue;
}

// Scans the clusters in id order, so the lowest cluster id that lists the server wins.
Boolean HaConfigFromScfg::GetVClustIDByVServerID(xVServerID vsID, xVClustID* vcID)
{
    Boolean ok;
    xui32   max = maxId(mShm, CFGSHM_VCLUST_INFO, HA_MAX_ID_SLOT, &ok);
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetVClustIDByVServerID : get max element for vclust. Fail");
        return uFalse;
    }
    for (xui32 id = 0; id < max; id++) {
        VClusInfo rec;
        if (!mShm->mGetVClusInfo((xVClustID)id, &rec))
            continue;
        for (xui32 i = 0; i < scfgListCnt(rec.mVServIDList); i++) {
            if (rec.mVServIDList.mList[i] == vsID) {
                // vcID may be null when the caller only wants to know whether some cluster holds
                // the server.
                if (vcID)
                    *vcID = rec.mID;
                return uTrue;
            }
        }
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "GetVClustIDByVServerID : virtual server[%u] have no information", vsID);
    return uFalse;
}

// The size of value is not passed on, so the caller must bring enough room for what mGetSysParam
// writes.
Boolean HaConfigFromScfg::GetParamValue(const xc8* name, xc8* value)
{
    if (name == nullptr || value == nullptr || mShm == nullptr || !mShm->mGetSysParam(name, value)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "GetParamValue : get parameter[%s] value", name ? name : "");
        return uFalse;
    }
    return uTrue;
}

xui32 HaConfigFromScfg::GetHostList(HaCfgHost* list)
{
    Boolean ok;
    xui32   max = maxId(mShm, CFGSHM_HOST_INFO, HA_MAX_ID_SLOT, &ok);
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetHostList : get max host. Fail");
        return 0;
    }
    // One heap record is reused for the whole walk; SetHost has copied what is needed before the
    // next read.
    std::unique_ptr<HostInfo> rec(new HostInfo);
    xui32                     num = 0;
    for (xui32 id = 0; id < max && num < HA_CFG_ROOM_HOST; id++) {
        if (!mShm->mGetHostInfo((xHostID)id, rec.get()))
            continue;
        SetHost(*rec, &list[num]);
        ULOG(LOG_DEB3, MOD_APP, kSrc, "GetHostList :%uth [%s]", num, haCfgHost2Str(&list[num]));
        num++;
    }
    return num;
}

xui32 HaConfigFromScfg::GetLinkSetList(xHostID hostID, HaCfgLinkSet* list)
{
    return hostLinkSets(this, mShm, hostID, list, "GetLinkSetList");
}

// Goes from the host's servers to their clusters, in the order of the server ids. Servers in
// clusters 1, 1 and 2 give a list of 1 and 2.
xui32 HaConfigFromScfg::GetVClustList(xHostID hostID, HaCfgVClust* list)
{
    std::unique_ptr<HaCfgVServer[]> vs(new HaCfgVServer[HA_CFG_ROOM_VSERVER]);
    xui32                           vsNum = GetVServerList(hostID, vs.get());
    xui32                           num = 0;
    for (xui32 s = 0; s < vsNum && num < HA_CFG_ROOM_VCLUST; s++) {
        // Two servers of one cluster may run on the same host; without this test the cluster would
        // be listed twice, and GetMyVIPList would then return its addresses twice.
        bool seen = false;
        for (xui32 i = 0; i < num && !seen; i++)
            seen = list[i].mVCID == vs[s].mVCID;
        if (seen)
            continue;
        HaCfgVClust* vc = GetVClust(vs[s].mVCID);
        if (vc == nullptr)
            continue;
        // Copied now, because vc points to the static record that the next GetVClust call
        // overwrites.
        list[num] = *vc;
        ULOG(LOG_DEB3, MOD_APP, kSrc, "GetVClustList : %uth [%s]", num, haCfgVClust2Str(&list[num]));
        num++;
    }
    return num;
}

xui32 HaConfigFromScfg::GetVServerList(xHostID hostID, HaCfgVServer* list)
{
    Boolean ok;
    xui32   max = maxId(mShm, CFGSHM_VSERV_INFO, HA_MAX_ID_SLOT, &ok);
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetVServerList : get max virtual server. Fail");
        return 0;
    }
    xui32 num = 0;
    for (xui32 id = 0; id < max && num < HA_CFG_ROOM_VSERVER; id++) {
        VServInfo rec;
        // The host test comes before the conversion, so only servers of this host pay for the
        // cluster scan in SetVServer.
        if (!mShm->mGetVServInfo((xVServerID)id, &rec) || rec.mHostID != hostID)
            continue;
        // This also fills in mVCID, which GetVClustList depends on.
        SetVServer(rec, &list[num]);
        num++;
    }
    return num;
}

// Returns the addresses of the whole store in id order, not just those of this host, up to
// HA_CFG_ROOM_VIP records.
xui32 HaConfigFromScfg::GetVIPList(HaCfgVIP* list)
{
    Boolean ok;
    xui32   max = maxId(mShm, CFGSHM_VCLUTIP, 65536, &ok);
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetVIPList : get max virtual clustIP. Fail");
        return 0;
    }
    xui32 num = 0;
    for (xui32 id = 0; id < max && num < HA_CFG_ROOM_VIP; id++) {
        VClusIP rec;
        if (!mShm->mGetVClusIP((xVClustIPID)id, &rec))
            continue;
        SetVClustIP(rec, &list[num]);
        ULOG(LOG_DEB3, MOD_APP, kSrc, "GetVIPList : %uth [%s]", num, haCfgVIP2Str(&list[num]));
        num++;
    }
    return num;
}

void HaConfigFromScfg::GetMaxCapa(xui32* vclustNum, xui32* vserverNum, xui32* vipNum)
{
    // One row for each wanted number: where it goes, which record type to ask for and what to log
    // when that fails.
    struct {
        xui32*           out;
        CFGSHM_DATA_TYPE type;
        const char*      line;
    } rows[] = {
        {vclustNum, CFGSHM_VCLUST_INFO, "GetMaxCapa : get max holding clust info num. Fail"},
        {vserverNum, CFGSHM_VSERV_INFO, "GetMaxCapa : get max holding vserver info num. Fail"},
        {vipNum, CFGSHM_VCLUTIP, "GetMaxCapa : get max holding vclust ip num. Fail"},
    };
    for (auto& r : rows) {
        if (r.out == nullptr)
            continue;
        xui32 n = 0;
        if (mShm == nullptr || !mShm->mGetMaxHoldNum(r.type, &n)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s", r.line);
            // The line below writes n + 1, so a reported 255 becomes 256 and a failed query leaves
            // 1. The failure shows only in the log.
            n = 0;
        }
        *r.out = n + 1;
    }
}

// --- Conversions ----------------------------------------------------------------------

void HaConfigFromScfg::SetVClust(const VClusInfo& src, HaCfgVClust* dst)
{
    // Clearing first leaves zeros in the unused list entries and in the fields not set below; the
    // other conversions do the same.
    memset(dst, 0, sizeof(*dst));
    dst->mVCID = src.mID;
    haStrCopy(dst->mName, sizeof(dst->mName), src.mName, sizeof(src.mName));
    haStrCopy(dst->mType, sizeof(dst->mType), src.mType, sizeof(src.mType));
    // The count comes from the store's list, so mVServer must be at least as long as that list.
    dst->mVServerNum = scfgListCnt(src.mVServIDList);
    for (xui32 i = 0; i < dst->mVServerNum; i++)
        dst->mVServer[i] = src.mVServIDList.mList[i];
}

namespace {

// The blocks of the record's subsystems, in order, cut at the record's room.
template <class R>
xui32 subsysBlocks(CfgSHMMng* shm, const R& src, xBlockID* out, xui32 id)
{
    // Blocks keep the order of the subsystems: one with 3 blocks followed by one with 2 gives 5
    // entries. A block listed by two subsystems appears twice. out must have room for HA_MAX_BLOCK
    // ids.
    xui32 num = 0;
    bool  cut = false;
    for (xui32 s = 0; s < scfgListCnt(src.mSubsysIDList); s++) {
        SubsysInfo sub;
        // A subsystem that cannot be read is left out without a message, and the others still
        // count.
        if (shm == nullptr || !shm->mGetSubsysInfo(src.mSubsysIDList.mList[s], &sub))
            continue;
        for (xui32 b = 0; b < scfgListCnt(sub.mBlkIDList); b++) {
            // Tested before the write, and only when a further block exists, so a record with
            // exactly HA_MAX_BLOCK blocks is not reported as cut.
            if (num >= HA_MAX_BLOCK) {
                cut = true;
                // Leaves only the inner loop; the outer one goes on to the remaining subsystems
                // but can add nothing more.
                break;
            }
            out[num++] = sub.mBlkIDList.mList[b];
        }
    }
    if (cut)
        ULOG(LOG_MIN, MOD_APP, kSrc, "subsystems of [%u] list more than %u blocks. cut", id, HA_MAX_BLOCK);
    return num;
}

} // namespace

void HaConfigFromScfg::SetVServer(const VServInfo& src, HaCfgVServer* dst)
{
    memset(dst, 0, sizeof(*dst));
    dst->mVSID = src.mID;
    haStrCopy(dst->mName, sizeof(dst->mName), src.mName, sizeof(src.mName));
    xVClustID vc;
    // The server record is not asked for its cluster; it is found through the clusters' server
    // lists. A server that no cluster lists keeps mVCID 0 from the memset.
    if (GetVClustIDByVServerID(src.mID, &vc))
        dst->mVCID = vc;
    dst->mHostID = src.mHostID;
    dst->mBlockNum = subsysBlocks(mShm, src, dst->mBlockID, src.mID);
}

void HaConfigFromScfg::SetHost(const HostInfo& src, HaCfgHost* dst)
{
    memset(dst, 0, sizeof(*dst));
    dst->mHostID = src.mID;
    haStrCopy(dst->mName, sizeof(dst->mName), src.mName, sizeof(src.mName));
    // The blocks are gathered through the host's subsystems in the same way as for a server.
    dst->mBlockNum = subsysBlocks(mShm, src, dst->mBlockID, src.mID);
}

void HaConfigFromScfg::SetVClustIP(const VClusIP& src, HaCfgVIP* dst)
{
    memset(dst, 0, sizeof(*dst));
    dst->mVIPID = src.mID;
    haStrCopy(dst->mName, sizeof(dst->mName), src.mName, sizeof(src.mName));
    haStrCopy(dst->mIP, sizeof(dst->mIP), src.mVCIPAddr, sizeof(src.mVCIPAddr));
    haStrCopy(dst->mNetmask, sizeof(dst->mNetmask), src.mVCIPMask, sizeof(src.mVCIPMask));
    dst->mVCID = src.mVClusID;
    dst->mIPvMode = src.mIPvMode;
    xui32 n = scfgListCnt(src.mLinkSetIDList);
    // The store's list may be longer than the record's. Cutting before the count is stored keeps
    // mLinkSetNum within mLinkSetID, and the first entries are the ones kept.
    if (n > HA_MAX_LINKSET_PER_VIP) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "virtual ip[%u] lists %u link sets. cut to %u", src.mID, n,
             HA_MAX_LINKSET_PER_VIP);
        n = HA_MAX_LINKSET_PER_VIP;
    }
    dst->mLinkSetNum = n;
    for (xui32 i = 0; i < n; i++)
        dst->mLinkSetID[i] = src.mLinkSetIDList.mList[i];
}

void HaConfigFromScfg::SetLinkSet(const LinkSet& src, HaCfgLinkSet* dst)
{
    memset(dst, 0, sizeof(*dst));
    dst->mLinkSetID = src.mID;
    dst->mHostID = src.mHostID;
    haStrCopy(dst->mName, sizeof(dst->mName), src.mName, sizeof(src.mName));
    haStrCopy(dst->mHostIP, sizeof(dst->mHostIP), src.mHostIP, sizeof(src.mHostIP));
    haStrCopy(dst->mNetmask, sizeof(dst->mNetmask), src.mHostIPMask, sizeof(src.mHostIPMask));
    dst->mType = src.mType;
    dst->mIPvMode = src.mIPvMode;
    // Bounded by the store's own list, so mLinkList must have at least as many entries; each name
    // is cut separately to the room of its entry.
    dst->mLinkNum = scfgListCnt(src.mLinkList);
    for (xui32 i = 0; i < dst->mLinkNum; i++)
        haStrCopy(dst->mLinkList[i], sizeof(dst->mLinkList[i]), src.mLinkList.mList[i], sizeof(src.mLinkList.mList[i]));
}
