// Lookups and writers of the topology tables: hosts, subsystems, blocks,
// block instances, fault procedures, virtual clusters and servers, their
// addresses, link sets and the named keys.
#include <unistd.h>

#include <cerrno>

#include "CfgSHMMngInt.h"

using namespace scfgint;

namespace {

// Writer at the record's own slot.
template <class X>
Boolean setAt(GenShmArray<X>* t, X* rec, xui32 idx, Boolean isForced, const char* fn, const char* what)
{
    // Clears errorData, so a text found after mISet belongs to this write: the reason on failure,
    // or a notice for writeDone to log on success.
    writeStart();
    if (t->mISet(rec, idx, nullptr, isForced) != nullptr) {
        writeDone(fn);
        return uTrue;
    }
    ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]>> %s", fn, errorData.string);
    ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s][FAIL][ID %d(0x%08x) %s SET]", fn, (int)idx, (unsigned)idx, what);
    return uFalse;
}

// Writer into the lowest free slot; duplicates are stored beside the first.
template <class X>
Boolean setFree(GenShmArray<X>* t, X* rec, const char* fn, const char* what)
{
    // No search for an equal key comes first. When two records share a key, the upward scans
    // return the one in the lower slot.
    writeStart();
    if (t->mSet(rec) != nullptr) {
        writeDone(fn);
        return uTrue;
    }
    ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s][FAIL][SET][%s]", fn, what);
    return uFalse;
}

// Copies out the first record with this name. A null from findByName means either no match or a
// name of SCFG_NAME_LEN characters or more; both end in the same log line.
template <class X>
Boolean getByName(GenShmArray<X>* t, xui32 cap, xc8 (X::*field)[SCFG_NAME_LEN], const xc8* name, X* out,
                  const char* fn, const char* what)
{
    X* rec = findByName(t, cap, field, name, fn);
    if (rec == nullptr) {
        // The precision bounds the print, because an overlong name also arrives here.
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]name %.*s %s is not exsit!!!", fn, (int)SCFG_NAME_LEN, name, what);
        return uFalse;
    }
    copyOut(out, rec);
    return uTrue;
}

} // namespace

// --- Hosts ------------------------------------------------------------------------

Boolean CfgSHMMng::mGetHostInfo(xHostID id, HostInfo* hostInfo)
{
    static const char fn[] = "mGetHostInfo";
    // The range check logs a bad id at CRIT; without it getBySlot would refuse the same id with a
    // WARN line.
    if (!sReady(fn) || !ptrOk(fn, hostInfo) || !idxOk(fn, id, SCFG_HOST_INFO_MAX))
        return uFalse;
    return getBySlot(mHIList, SCFG_HOST_INFO_MAX, id, hostInfo, fn, "HOST INFO");
}

// Compares names exactly, including case, and goes through the table from slot 0, unlike the
// lookup by id, which reads one slot.
Boolean CfgSHMMng::mGetHostInfo(const xc8* name, HostInfo* hostInfo)
{
    static const char fn[] = "mGetHostInfo";
    if (!sReady(fn) || !nameOk(fn, name) || !ptrOk(fn, hostInfo))
        return uFalse;
    return getByName(mHIList, SCFG_HOST_INFO_MAX, &HostInfo::mName, name, hostInfo, fn, "HOST INFO");
}

// The record goes into the slot given by its own mID. The lookup by id relies on this, since it
// reads slot id and does not compare mID.
Boolean CfgSHMMng::mSetHostInfo(HostInfo hostInfo, Boolean isForced)
{
    static const char fn[] = "mSetHostInfo";
    if (!sReady(fn))
        return uFalse;
    // Logged before the range check, so the trace also shows records that are refused. The
    // precision keeps the print inside mName if it has no terminator.
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]ID: %d, %.*s", fn, (int)hostInfo.mID, (int)SCFG_NAME_LEN,
         hostInfo.mName);
    if (!idxOk(fn, hostInfo.mID, SCFG_HOST_INFO_MAX))
        return uFalse;
    return setAt(mHIList, &hostInfo, hostInfo.mID, isForced, fn, "HOST INFO");
}

// Maps the machine's own name to a host id through the host table. The table must hold the name
// exactly as gethostname gives it, so a short name does not match a full one with its domain.
Boolean CfgSHMMng::mGetMyHostID(xHostID* hostID)
{
    static const char fn[] = "mGetMyHostID";
    if (!sReady(fn) || !ptrOk(fn, hostID))
        return uFalse;
    // gethostname need not terminate a name it cut.
    xc8 name[SCFG_NAME_LEN + 1] = {};
    // The buffer is one byte longer than the size passed. A name that fills all SCFG_NAME_LEN
    // bytes stays that long, and findByName refuses it, so a cut name cannot match another host by
    // its prefix.
    if (gethostname(name, SCFG_NAME_LEN) != 0) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s][ERRNO: %d][Fail gethostname() syscall]", fn, errno);
        return uFalse;
    }
    name[SCFG_NAME_LEN] = '\0';
    // An empty host name skips the search, as it could match a record whose name is empty.
    HostInfo* rec = name[0] != '\0' ? findByName(mHIList, SCFG_HOST_INFO_MAX, &HostInfo::mName, name, fn) : nullptr;
    if (rec == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]name %s HOST INFO is not exsit!!!", fn, name);
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]Host(%s) is not registered in SCFG", fn, name);
        return uFalse;
    }
    *hostID = rec->mID;
    return uTrue;
}

// Collects the ids of the virtual servers whose mHostID is this host, in slot order. A host
// without any gives uTrue with mCnt 0, so callers must look at the count.
Boolean CfgSHMMng::mGetHostVservIDList(xHostID id, VServIDList* idList)
{
    static const char fn[] = "mGetHostVservIDList";
    if (!sReady(fn) || !ptrOk(fn, idList) || !idxOk(fn, id, SCFG_HOST_INFO_MAX))
        return uFalse;
    // Built in a zeroed local and assigned at the end, so the caller's list changes in one place
    // and unused entries are 0.
    VServIDList list{};
    xui32       found = 0;
    for (xui32 from = 0;;) {
        // Set by scan only when it finds a record, so it is read only after the null check below.
        xui32      at;
        VServInfo* vs = scan(mVSList, SCFG_VSERV_MAX, from, fn, [&](const VServInfo& r) { return r.mHostID == id; },
                             &at);
        if (vs == nullptr)
            break;
        // Counting goes on after the list is full, to report the true total. With servers in slots
        // 3, 7 and 9 and room for two, the ids from 3 and 7 are stored, found ends at 3 and mCnt
        // is 2.
        if (found < SCFG_MAX_VSERV_ID)
            list.mList[found] = vs->mID;
        found++;
        // Resumes one past the hit; starting at the hit itself would find the same record forever.
        from = at + 1;
    }
    // The list holds two servers; further ones are left out.
    if (found > SCFG_MAX_VSERV_ID)
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]host %d carries %u virtual servers, first %u listed", fn, (int)id,
             (unsigned)found, (unsigned)SCFG_MAX_VSERV_ID);
    list.mCnt = found < SCFG_MAX_VSERV_ID ? found : SCFG_MAX_VSERV_ID;
    *idList = list;
    return uTrue;
}

// Same walk as for virtual servers, but the ids go straight into the caller's list. Entries from
// mCnt on keep whatever they held before, so only the first mCnt may be read.
Boolean CfgSHMMng::mGetHostLinkSetIDList(xHostID id, LinkSetIDList* idList)
{
    static const char fn[] = "mGetHostLinkSetIDList";
    if (!sReady(fn) || !ptrOk(fn, idList) || !idxOk(fn, id, SCFG_HOST_INFO_MAX))
        return uFalse;
    xui32 cnt = 0;
    // Slot 0 is never listed.
    for (xui32 from = 1;;) {
        xui32    at;
        LinkSet* ls = scan(mLSList, SCFG_LINKSET_MAX, from, fn, [&](const LinkSet& r) { return r.mHostID == id; },
                           &at);
        // The capacity is tested before the store below. Once the list is full, further link sets
        // are left out without a log line and the call still returns uTrue.
        if (ls == nullptr || cnt >= SCFG_MAX_LINKSET_ID)
            break;
        idList->mList[cnt++] = ls->mID;
        from = at + 1;
    }
    idList->mCnt = cnt;
    ULOG(LOG_INFO, MOD_LIBNCFG, kSrc, "[INFO][%s]ok mGetHostLinkSetIDList", fn);
    return uTrue;
}

// --- Subsystems and blocks --------------------------------------------------------

Boolean CfgSHMMng::mGetSubsysInfo(xSubID id, SubsysInfo* subInfo)
{
    static const char fn[] = "mGetSubsysInfo";
    if (!sReady(fn) || !ptrOk(fn, subInfo))
        return uFalse;
    // No idxOk comes first here: an id beyond the table is refused inside getBySlot with a WARN
    // line. The same holds for the block, cluster and server lookups by id.
    return getBySlot(mSIList, SCFG_SUBSYS_MAX, id, subInfo, fn, "SUBSYS INFO");
}

Boolean CfgSHMMng::mGetSubsysInfo(const xc8* name, SubsysInfo* subInfo)
{
    static const char fn[] = "mGetSubsysInfo";
    if (!sReady(fn) || !nameOk(fn, name) || !ptrOk(fn, subInfo))
        return uFalse;
    return getByName(mSIList, SCFG_SUBSYS_MAX, &SubsysInfo::mName, name, subInfo, fn, "SUBSYS INFO");
}

// The subsystem's mID is its slot, so writing a record with an id already in use addresses the
// same slot; isForced is passed on to mISet for that case.
Boolean CfgSHMMng::mSetSubsysInfo(SubsysInfo subInfo, Boolean isForced)
{
    static const char fn[] = "mSetSubsysInfo";
    if (!sReady(fn))
        return uFalse;
    return setAt(mSIList, &subInfo, subInfo.mID, isForced, fn, "SUBSYS INFO");
}

// Searches backwards from a block to its subsystem by going through the block list of each used
// record. If two subsystems list the block, the one in the lower slot is returned.
Boolean CfgSHMMng::mGetSubsysInfoByBlock(xBlockID blkID, SubsysInfo* subInfo)
{
    static const char fn[] = "mGetSubsysInfoByBlock";
    if (!sReady(fn) || !ptrOk(fn, subInfo))
        return uFalse;
    // Refused up front, so a 0 entry within a subsystem's list cannot count as a match.
    if (blkID == 0) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]blkID is 0 !!!!", fn);
        return uFalse;
    }
    SubsysInfo* rec = scan(mSIList, SCFG_SUBSYS_MAX, 0, fn, [&](const SubsysInfo& r) {
        // The count is taken once per record through scfgListCnt, so the loop bound does not move
        // while the list is being read.
        xui32 n = scfgListCnt(r.mBlkIDList);
        for (xui32 i = 0; i < n; i++) {
            if (r.mBlkIDList.mList[i] == blkID)
                return true;
        }
        return false;
    });
    if (rec == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]BlockID[%u] don't placed any subsystem", fn, (unsigned)blkID);
        return uFalse;
    }
    // rec points into the table; the caller gets a cleaned-up copy through copyOut.
    copyOut(subInfo, rec);
    return uTrue;
}

Boolean CfgSHMMng::mGetBlkInfo(xBlockID id, BlkInfo* blkInfo)
{
    static const char fn[] = "mGetBlkInfo";
    if (!sReady(fn) || !ptrOk(fn, blkInfo))
        return uFalse;
    return getBySlot(mBIList, SCFG_BLK_INFO_MAX, id, blkInfo, fn, "BLK INFO");
}

// Use this when only the name is known; the id it returns in mID can then serve the direct lookup.
Boolean CfgSHMMng::mGetBlkInfo(const xc8* name, BlkInfo* blkInfo)
{
    static const char fn[] = "mGetBlkInfo";
    if (!sReady(fn) || !nameOk(fn, name) || !ptrOk(fn, blkInfo))
        return uFalse;
    return getByName(mBIList, SCFG_BLK_INFO_MAX, &BlkInfo::mName, name, blkInfo, fn, "BLK INFO");
}

Boolean CfgSHMMng::mSetBlkInfo(BlkInfo blkInfo, Boolean isForced)
{
    static const char fn[] = "mSetBlkInfo";
    if (!sReady(fn))
        return uFalse;
    return setAt(mBIList, &blkInfo, blkInfo.mID, isForced, fn, "BLK INFO");
}

// Here the id is not the slot: mSetBII lets the table choose a slot for a new id, so the record
// must be searched for by mID. mGetBIIIDX is the one that reads by slot.
Boolean CfgSHMMng::mGetBII(xui16 blkInstID, BIInfo* bii)
{
    static const char fn[] = "mGetBII";
    if (!sReady(fn) || !ptrOk(fn, bii))
        return uFalse;
    return getWhere(mBIIList, SCFG_BII_MAX, bii, fn, "Block Instance Info.", (int)blkInstID,
                    [&](const BIInfo& r) { return r.mID == blkInstID; });
}

// For walking the table. idx says nothing about the mID of the record found there.
Boolean CfgSHMMng::mGetBIIIDX(xui32 idx, BIInfo* bii)
{
    static const char fn[] = "mGetBIIIDX";
    if (!sReady(fn) || !ptrOk(fn, bii))
        return uFalse;
    return getBySlot(mBIIList, SCFG_BII_MAX, idx, bii, fn, "BII");
}

// Replaces the record with the same mID or adds a new one, which keeps repeated calls from piling
// up rows for one id.
Boolean CfgSHMMng::mSetBII(BIInfo bii, Boolean isForced)
{
    static const char fn[] = "mSetBII";
    if (!sReady(fn))
        return uFalse;
    xui32   at = 0;
    BIInfo* rec = scan(mBIIList, SCFG_BII_MAX, 0, fn, [&](const BIInfo& r) { return r.mID == bii.mID; }, &at);
    writeStart();
    // If mID 40 sits in slot 5, slot 5 is rewritten; if no used slot holds 40, mSet places the
    // record. isForced matters only when rewriting.
    bool ok = rec != nullptr ? mBIIList->mISet(&bii, at, nullptr, isForced) != nullptr : mBIIList->mSet(&bii) != nullptr;
    if (!ok) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s][FAIL][SET][BII]", fn);
        return uFalse;
    }
    writeDone(fn);
    return uTrue;
}

// Searched by mID, as mSetBFP leaves the slot to the table. Of several records for one block, the
// one in the lowest slot is returned.
Boolean CfgSHMMng::mGetBFP(xBlockID id, BFProc* bfp)
{
    static const char fn[] = "mGetBFP";
    if (!sReady(fn) || !ptrOk(fn, bfp))
        return uFalse;
    return getWhere(mBFPList, SCFG_BFP_MAX, bfp, fn, "Block Fault Info.", (int)id,
                    [&](const BFProc& r) { return r.mID == id; });
}

// Reads by slot, so it can also reach a record that mGetBFP passes over because another with the
// same mID comes earlier.
Boolean CfgSHMMng::mGetBFPIDX(xui32 idx, BFProc* bfp)
{
    static const char fn[] = "mGetBFPIDX";
    if (!sReady(fn) || !ptrOk(fn, bfp))
        return uFalse;
    return getBySlot(mBFPList, SCFG_BFP_MAX, idx, bfp, fn, "BFP");
}

// Hands out the built-in default and reads no table, yet still needs a ready manager. mGetBFP does
// not fall back to it, so the caller must ask for it when a block has no record.
Boolean CfgSHMMng::mGetDefBFP(BFProc* bfp)
{
    static const char fn[] = "mGetDefBFP";
    if (!sReady(fn) || !ptrOk(fn, bfp))
        return uFalse;
    *bfp = sDefBFP;
    return uTrue;
}

// The second argument has no effect. An existing record for the same block is not replaced; this
// one is added next to it.
Boolean CfgSHMMng::mSetBFP(BFProc bfp, Boolean)
{
    static const char fn[] = "mSetBFP";
    if (!sReady(fn))
        return uFalse;
    return setFree(mBFPList, &bfp, fn, "Block Fault Proc.");
}

// --- Virtual clusters, servers, addresses, link sets ------------------------------

Boolean CfgSHMMng::mGetVClusInfo(xVClustID id, VClusInfo* vClusInfo)
{
    static const char fn[] = "mGetVClusInfo";
    if (!sReady(fn) || !ptrOk(fn, vClusInfo))
        return uFalse;
    return getBySlot(mVCList, SCFG_VCLUS_MAX, id, vClusInfo, fn, "VCLUSTER INFO");
}

// Name lookups check the name before the output pointer, so with both wrong only the name is
// logged.
Boolean CfgSHMMng::mGetVClusInfo(const xc8* name, VClusInfo* vClusInfo)
{
    static const char fn[] = "mGetVClusInfo";
    if (!sReady(fn) || !nameOk(fn, name) || !ptrOk(fn, vClusInfo))
        return uFalse;
    return getByName(mVCList, SCFG_VCLUS_MAX, &VClusInfo::mName, name, vClusInfo, fn, "VCLUSTER INFO");
}

// Stores at slot mID, which is what the lookup by id counts on.
Boolean CfgSHMMng::mSetVClusInfo(VClusInfo vClusInfo, Boolean isForced)
{
    static const char fn[] = "mSetVClusInfo";
    if (!sReady(fn))
        return uFalse;
    return setAt(mVCList, &vClusInfo, vClusInfo.mID, isForced, fn, "VCLUSTER INFO");
}

Boolean CfgSHMMng::mGetVServInfo(xVServerID id, VServInfo* vsInfo)
{
    static const char fn[] = "mGetVServInfo";
    if (!sReady(fn) || !ptrOk(fn, vsInfo))
        return uFalse;
    return getBySlot(mVSList, SCFG_VSERV_MAX, id, vsInfo, fn, "VSERVER INFO");
}

Boolean CfgSHMMng::mGetVServInfo(const xc8* name, VServInfo* vsInfo)
{
    static const char fn[] = "mGetVServInfo";
    if (!sReady(fn) || !nameOk(fn, name) || !ptrOk(fn, vsInfo))
        return uFalse;
    return getByName(mVSList, SCFG_VSERV_MAX, &VServInfo::mName, name, vsInfo, fn, "VSERVER INFO");
}

// The mHostID stored here is what mGetHostVservIDList matches, so a changed host takes effect in
// that list at the next call.
Boolean CfgSHMMng::mSetVServInfo(VServInfo vsInfo, Boolean isForced)
{
    static const char fn[] = "mSetVServInfo";
    if (!sReady(fn))
        return uFalse;
    return setAt(mVSList, &vsInfo, vsInfo.mID, isForced, fn, "VSERVER INFO");
}

Boolean CfgSHMMng::mGetVClusIP(xVClustIPID id, VClusIP* vClusIP)
{
    static const char fn[] = "mGetVClusIP";
    if (!sReady(fn) || !ptrOk(fn, vClusIP) || !idxOk(fn, id, SCFG_VCLUSIP_MAX))
        return uFalse;
    return getBySlot(mVCIPList, SCFG_VCLUSIP_MAX, id, vClusIP, fn, "VCLUSTER IP");
}

Boolean CfgSHMMng::mGetVClusIP(const xc8* name, VClusIP* vClusIP)
{
    static const char fn[] = "mGetVClusIP";
    if (!sReady(fn) || !nameOk(fn, name) || !ptrOk(fn, vClusIP))
        return uFalse;
    return getByName(mVCIPList, SCFG_VCLUSIP_MAX, &VClusIP::mName, name, vClusIP, fn, "VCLUSTER IP");
}

Boolean CfgSHMMng::mSetVClusIP(VClusIP vcip, Boolean isForced)
{
    static const char fn[] = "mSetVClusIP";
    // The id is checked before it serves as a slot number, so a record with mID equal to
    // SCFG_VCLUSIP_MAX is already refused.
    if (!sReady(fn) || !idxOk(fn, vcip.mID, SCFG_VCLUSIP_MAX))
        return uFalse;
    return setAt(mVCIPList, &vcip, vcip.mID, isForced, fn, "VCLUSTER IP");
}

// Unlike the per-host list, this lookup accepts slot 0.
Boolean CfgSHMMng::mGetLinkSet(xLinkSetID id, LinkSet* linkSet)
{
    static const char fn[] = "mGetLinkSet";
    if (!sReady(fn) || !ptrOk(fn, linkSet) || !idxOk(fn, id, SCFG_LINKSET_MAX))
        return uFalse;
    return getBySlot(mLSList, SCFG_LINKSET_MAX, id, linkSet, fn, "LINKSET");
}

Boolean CfgSHMMng::mGetLinkSet(const xc8* name, LinkSet* linkSet)
{
    static const char fn[] = "mGetLinkSet";
    if (!sReady(fn) || !nameOk(fn, name) || !ptrOk(fn, linkSet))
        return uFalse;
    return getByName(mLSList, SCFG_LINKSET_MAX, &LinkSet::mName, name, linkSet, fn, "LINKSET");
}

Boolean CfgSHMMng::mSetLinkSet(LinkSet linkSet, Boolean isForced)
{
    static const char fn[] = "mSetLinkSet";
    // mID 0 passes this check, but mGetHostLinkSetIDList starts at slot 1 and will not list such a
    // record.
    if (!sReady(fn) || !idxOk(fn, linkSet.mID, SCFG_LINKSET_MAX))
        return uFalse;
    return setAt(mLSList, &linkSet, linkSet.mID, isForced, fn, "LinkSet");
}

// --- Keys -------------------------------------------------------------------------

Boolean CfgSHMMng::mGetShmKeyInfo(const xc8* name, ShmKeyInfo* pShmKeyInfo)
{
    static const char fn[] = "mGetShmKeyInfo";
    if (!sReady(fn) || !nameOk(fn, name) || !ptrOk(fn, pShmKeyInfo))
        return uFalse;
    return getByName(mShmKeyList, SCFG_SHMKEY_MAX, &ShmKeyInfo::mName, name, pShmKeyInfo, fn, "SHM KEY INFO");
}

// id is a slot number, not a field of the record: mSetShmKeyInfo takes a free slot, so the order
// of writing decides which id a key gets. Look keys up by name when that order is not known.
Boolean CfgSHMMng::mGetShmKeyInfo(xui32 id, ShmKeyInfo* pShmKeyInfo)
{
    static const char fn[] = "mGetShmKeyInfo";
    if (!sReady(fn) || !ptrOk(fn, pShmKeyInfo) || !idxOk(fn, id, SCFG_SHMKEY_MAX))
        return uFalse;
    return getBySlot(mShmKeyList, SCFG_SHMKEY_MAX, id, pShmKeyInfo, fn, "SHM KEY INFO");
}

// Adds without looking for the same name, and the second argument is ignored. Callers that need
// unique names must check with mGetShmKeyInfo first.
Boolean CfgSHMMng::mSetShmKeyInfo(ShmKeyInfo keyInfo, Boolean)
{
    static const char fn[] = "mSetShmKeyInfo";
    if (!sReady(fn))
        return uFalse;
    return setFree(mShmKeyList, &keyInfo, fn, "SHM KEY INFO");
}

Boolean CfgSHMMng::mGetSemKeyInfo(const xc8* name, SemKeyInfo* pSemKeyInfo)
{
    static const char fn[] = "mGetSemKeyInfo";
    if (!sReady(fn) || !nameOk(fn, name) || !ptrOk(fn, pSemKeyInfo))
        return uFalse;
    return getByName(mSemKeyList, SCFG_SEMKEY_MAX, &SemKeyInfo::mName, name, pSemKeyInfo, fn, "SEM KEY INFO");
}

// As with the shared memory keys, id is the slot in which the record happened to be placed.
Boolean CfgSHMMng::mGetSemKeyInfo(xui32 id, SemKeyInfo* pSemKeyInfo)
{
    static const char fn[] = "mGetSemKeyInfo";
    if (!sReady(fn) || !ptrOk(fn, pSemKeyInfo) || !idxOk(fn, id, SCFG_SEMKEY_MAX))
        return uFalse;
    return getBySlot(mSemKeyList, SCFG_SEMKEY_MAX, id, pSemKeyInfo, fn, "SEM KEY INFO");
}

// Takes a free slot even if the name is already stored; the lookup by name then returns the record
// in the lower slot.
Boolean CfgSHMMng::mSetSemKeyInfo(SemKeyInfo keyInfo, Boolean)
{
    static const char fn[] = "mSetSemKeyInfo";
    if (!sReady(fn))
        return uFalse;
    return setFree(mSemKeyList, &keyInfo, fn, "SEM KEY INFO");
}
