// The HA shared memory: layout, attach, the writer's initialisation and
// loading.
#include <cerrno>
#include <memory>

#include "BASE/Util/USysV.h"
#include "CFS/HA/Ha/Ha.h"
#include "HaInt.h"

namespace {

const char kSrc[] = "HaShm";

// Working lists of the loading: the most any source returns.
constexpr xui32 kLoadHosts = HA_CFG_ROOM_HOST;
constexpr xui32 kLoadVIPs  = HA_CFG_ROOM_VIP;

} // namespace

// Adds up the same parts as mInitShmInfo: 8 bytes for the mode, 8 for the multicast interface
// index, which make the 16, then the three arrays. The two sums must change together, or a size
// worked out here no longer matches the segment that HaShm asks for.
xsize_t haShmSize(xui32 vclustNum, xui32 vserverNum, xui32 vipNum)
{
    return 16 + HaShmVClustArray::mGetRequiredSize(vclustNum) + HaShmVServerArray::mGetRequiredSize(vserverNum) +
           HaShmVIPArray::mGetRequiredSize(vipNum);
}

HaShm::HaShm(Boolean create, key_t shmKey)
{
    sInit(create, shmKey);
}

// Attaches as a reader. Key 0 stands for "no key given" and makes sInit ask haUtilGetShmKey for
// it.
HaShm::HaShm()
{
    sInit(uFalse, 0);
}

// Runs the whole set-up for both constructors in a fixed order: capacities from the configuration,
// offsets and sizes from the capacities, then create, attach and placing of the pointers. A
// constructor returns no result, so a failure shows as mIsValid staying uFalse, and callers have
// to test it.
void HaShm::sInit(Boolean create, key_t shmKey)
{
    // Plain data throughout: the constructor clears the whole object.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    mIsValid = uFalse;
    // Zero can be a real segment id, so "none" has to be -1 after the clearing; the destructor
    // deletes from 0 upwards.
    mShmID = -1;
    HaConfigBase* cfg = haUtilConfig();
    // The capacities decide the layout. A process that attaches with other capacities computes
    // other offsets for the arrays, which sCheck looks for in the array headers.
    cfg->GetMaxCapa(&mMaxVClustNum, &mMaxVServerNum, &mMaxVIPNum);
    mIsCreated = create;
    mInitShmInfo();
    if (!create && shmKey == 0)
        haUtilGetShmKey(&shmKey);
    // The result is not looked at, because mCreate reports uTrue in both cases. Whether there is a
    // usable segment is settled by mOpen, which the creator goes through as well.
    if (create)
        mCreate(shmKey);
    if (!mOpen(shmKey)) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "HaShm() : mShmOpen Fail");
        return;
    }
    // On failure here mShm is already set, so the destructor still closes the mapping and, for a
    // creator, deletes the segment.
    if (!mInitShm()) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "HaShm() : mInitShm Fail");
        return;
    }
    mIsValid = uTrue;
    mMyHostID = cfg->mMyHostID;
}

// Detaches first, then removes the segment if this object was made as its creator. After a failed
// mOpen mShm is null and mShmID is -1, so neither step runs.
HaShm::~HaShm()
{
    if (mShm != nullptr)
        uShmClose(mShm);
    if (mIsCreated && mShmID >= 0)
        uShmDelete(mShmID);
    mShm = nullptr;
    mIsValid = uFalse;
}

// Lays the segment out without touching it, as a running total: mode at 0, interface index at 8,
// cluster array at 16, then servers and addresses. With array sizes of 1000, 2000 and 500 the
// offsets are 16, 1016 and 3016 and mShmSize is 3516. Needs the three capacities; mCreate, mOpen
// and mInitShm rely on the results.
Boolean HaShm::mInitShmInfo()
{
    static const char fn[] = "mInitShmInfo";
    HA_BEGIN(fn);
    xui64 total = 8;
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShmInfo() : mMode(%u) size(%u) total_size(%u)", 4u, 8u, (unsigned)total);
    // The index gets a slot of 8 bytes although it is read as an xui32, so the cluster array
    // behind it starts at 16, a multiple of 8.
    mMcIfIdxOffset = 8;
    total += 8;
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShmInfo() : mmcIfIdx(%u) size(%u) total_size(%u)", 4u, 8u,
         (unsigned)total);
    mVClustArrayOffset = (xi64)total;
    mVClustArraySize = HaShmVClustArray::mGetRequiredSize(mMaxVClustNum);
    total += mVClustArraySize;
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShmInfo() : VClustArray(%u) size(%u) total_size(%u)", mMaxVClustNum,
         (unsigned)mVClustArraySize, (unsigned)total);
    mVServerArrayOffset = (xi64)total;
    mVServerArraySize = HaShmVServerArray::mGetRequiredSize(mMaxVServerNum);
    total += mVServerArraySize;
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShmInfo() : VServerArray(%u) size(%u) total_size(%u)", mMaxVServerNum,
         (unsigned)mVServerArraySize, (unsigned)total);
    mVIPArrayOffset = (xi64)total;
    mVIPArraySize = HaShmVIPArray::mGetRequiredSize(mMaxVIPNum);
    total += mVIPArraySize;
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShmInfo() : VIPArray(%u) size(%u) total_size(%u)", mMaxVIPNum,
         (unsigned)mVIPArraySize, (unsigned)total);
    mShmSize = total;
    HA_END(fn);
    return uTrue;
}

// A failed creation is logged and not treated as an error: the segment may exist already, and
// mOpen then attaches to the one found under the key.
Boolean HaShm::mCreate(key_t shmKey)
{
    static const char fn[] = "mCreate";
    HA_BEGIN(fn);
    errno = 0;
    xi32 id = uShmCreate(shmKey, (xsize_t)mShmSize);
    if (id >= 0) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mCreate : shared memory(%x, %u) is created", (unsigned)shmKey,
             (unsigned)mShmSize);
    } else {
        // errno is saved before the logging calls, which could change it.
        int e = errno;
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mCreate : shared memory(%x, %u) has already created. info(%u:%s)",
             (unsigned)shmKey, (unsigned)mShmSize, (unsigned)e, strerror(e));
    }
    HA_END(fn);
    return uTrue;
}

// Sets mShmID and mShm together and just on success, so the destructor never sees one without the
// other.
Boolean HaShm::mOpen(key_t shmKey)
{
    static const char fn[] = "mOpen";
    HA_BEGIN(fn);
    void* p = nullptr;
    errno = 0;
    xi32 id = uShmOpen(shmKey, (xsize_t)mShmSize, &p);
    if (id < 0 || p == nullptr) {
        int e = errno;
        ULOG(LOG_MAJ, MOD_APP, kSrc, "mInitShm : open shared memory(0x%x, %u) Fail. err(%u:%s)", (unsigned)shmKey,
             (unsigned)mShmSize, (unsigned)e, strerror(e));
        return uFalse;
    }
    mShmID = id;
    mShm = static_cast<xc8*>(p);
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShm : open shared memory(0x%x, %u) ok. shmID(%u) shm(0x%p)",
         (unsigned)shmKey, (unsigned)mShmSize, (unsigned)id, p);
    HA_END(fn);
    return uTrue;
}

// Turns the offsets of mInitShmInfo into pointers into the mapping. A reader stops there and takes
// the contents as it finds them; the creator goes on to initialise the three arrays, which it must
// do before mInitLoading can register records.
Boolean HaShm::mInitShm()
{
    static const char fn[] = "mInitShm";
    HA_BEGIN(fn);
    mMode = reinterpret_cast<HaMode*>(mShm);
    mMcIfIdx = reinterpret_cast<xui32*>(mShm + mMcIfIdxOffset);
    mVClustArray = reinterpret_cast<HaShmVClustArray*>(mShm + mVClustArrayOffset);
    mVServerArray = reinterpret_cast<HaShmVServerArray*>(mShm + mVServerArrayOffset);
    mVIPArray = reinterpret_cast<HaShmVIPArray*>(mShm + mVIPArrayOffset);
    // Capacities are printed here but not compared. The comparison is left to sCheck at lookup
    // time, so a reader can attach before the writer has initialised the arrays and find the
    // records later.
    if (!mIsCreated) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShm : VirtualClust Array(%u) attach OK!", mVClustArray->mMaxEleNum);
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShm : VirtualServer Array(%u) attach OK!", mVServerArray->mMaxEleNum);
        HA_END(fn);
        return uTrue;
    }
    if (!mVClustArray->mInit((xsize_t)mVClustArraySize, mMaxVClustNum, 0, nullptr)) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShm : mVClustArray(%p)->mInit(%u,%u) Fail. err(%s)",
             (void*)mVClustArray, (unsigned)mVClustArraySize, mMaxVClustNum, errorData.string);
        return uFalse;
    }
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShm : VirtualClust Array(%u) init OK!", mMaxVClustNum);
    if (!mVServerArray->mInit((xsize_t)mVServerArraySize, mMaxVServerNum, 0, nullptr)) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShm : mVServerArray(%p)->mInit(%u,%u) Fail. err(%s)",
             (void*)mVServerArray, (unsigned)mVServerArraySize, mMaxVServerNum, errorData.string);
        return uFalse;
    }
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShm : VirtualServer Array(%u) init OK!", mMaxVServerNum);
    if (!mVIPArray->mInit((xsize_t)mVIPArraySize, mMaxVIPNum, 0, nullptr)) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShm : mVIPArray(%p)->mInit(%u,%u) Fail. err(%s)", (void*)mVIPArray,
             (unsigned)mVIPArraySize, mMaxVIPNum, errorData.string);
        return uFalse;
    }
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitShm : VirtualIP Array(%u) init OK!", mMaxVIPNum);
    HA_END(fn);
    return uTrue;
}

// Fills the three arrays from the configuration, host by host for clusters and servers, then once
// for the virtual addresses. A cluster that cannot be registered is logged and passed over, while
// a server or address that cannot be registered ends the loading with uFalse, leaving what was
// stored so far in the segment.
Boolean HaShm::mInitLoading()
{
    static const char fn[] = "mInitLoading";
    HA_BEGIN(fn);
    if (!mIsValid || !mIsCreated)
        return uFalse;
    HaConfigBase* cfg = haUtilConfig();
    cfg->Open();
    // The lists live on the heap because they are sized for the largest configuration, and
    // unique_ptr frees them on the early returns too.
    std::unique_ptr<HaCfgHost[]>    hosts(new HaCfgHost[kLoadHosts]);
    std::unique_ptr<HaCfgVIP[]>     vips(new HaCfgVIP[kLoadVIPs]);
    std::unique_ptr<HaCfgVClust[]>  vcs(new HaCfgVClust[HA_CFG_ROOM_VCLUST]);
    std::unique_ptr<HaCfgVServer[]> vss(new HaCfgVServer[HA_CFG_ROOM_VSERVER]);
    // The returned counts serve as loop bounds below, so they are cut to the room of the arrays
    // they index.
    xui32                           hostNum = haClamp(cfg->GetHostList(hosts.get()), kLoadHosts);
    // The addresses are fetched before the host loop because the cluster records built there also
    // carry the ids of their addresses.
    xui32                           vipNum = haClamp(cfg->GetVIPList(vips.get()), kLoadVIPs);

    for (xui32 h = 0; h < hostNum; h++) {
        xHostID hid = hosts[h].mHostID;
        xui32   vcNum = haClamp(cfg->GetVClustList(hid, vcs.get()), HA_CFG_ROOM_VCLUST);
        xui32   vsNum = haClamp(cfg->GetVServerList(hid, vss.get()), HA_CFG_ROOM_VSERVER);
        ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "Host[%u] : vclustNum[%u] vserverNum[%u]", hid, vcNum, vsNum);
        ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mInitConfig : try registration virtual cluster num[%u]", vcNum);
        // Clusters go in before the servers of the same host, since a server is accepted below
        // only if its cluster can be found.
        for (xui32 c = 0; c < vcNum; c++) {
            const HaCfgVClust& cv = vcs[c];
            ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mInitConfig : try %s", haCfgVClust2Str(&cv));
            HaVClust r;
            // Clearing the record also starts mVIPNum at 0, which the loop over the addresses
            // counts up.
            memset(&r, 0, sizeof(r));
            r.mID = cv.mVCID;
            haStrCopy(r.mName, sizeof(r.mName), cv.mName, sizeof(cv.mName));
            haStrCopy(r.mType, sizeof(r.mType), cv.mType, sizeof(cv.mType));
            r.mVServerNum = haClamp(cv.mVServerNum, HA_MAX_VSERVER_PER_VCLUST);
            for (xui32 i = 0; i < r.mVServerNum; i++)
                r.mVServerID[i] = cv.mVServer[i];
            // Remembers the overflow so that a cluster with too many addresses gives one log line
            // instead of one for every surplus address.
            bool cut = false;
            // Collects the addresses that name this cluster. With addresses 5, 6 and 8 owned by
            // clusters 1, 2 and 1, cluster 1 ends with mVIPID {5, 8} and mVIPNum 2.
            for (xui32 v = 0; v < vipNum; v++) {
                if (vips[v].mVCID != r.mID)
                    continue;
                if (r.mVIPNum >= HA_MAX_VIP_PER_VCLUST) {
                    cut = true;
                    continue;
                }
                r.mVIPID[r.mVIPNum++] = vips[v].mVIPID;
            }
            if (cut)
                ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitConfig : virtual cluster[%u] owns more than %u virtual ips. cut",
                     r.mID, HA_MAX_VIP_PER_VCLUST);
            if (mVClustArray->mISet(&r, r.mID, nullptr, uFalse) != nullptr) {
                xc8 b[512];
                ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitConfig : registration virtual cluster OK\n%s",
                     haVClust2Str(&r, b));
            } else {
                ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitConfig : registration virtual cluter[%u] fail. err(%s)", r.mID,
                     errorData.string);
            }
        }
        ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mInitConfig : try registration virtual server num[%u]", vsNum);
        for (xui32 s = 0; s < vsNum; s++) {
            const HaCfgVServer& cs = vss[s];
            ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mInitConfig : try %s", haCfgVServer2Str(&cs));
            HaVServer r;
            memset(&r, 0, sizeof(r));
            r.mID = cs.mVSID;
            haStrCopy(r.mName, sizeof(r.mName), cs.mName, sizeof(cs.mName));
            // A server whose cluster is not in the segment is left out without failing the
            // loading. This also covers a cluster whose registration failed just above.
            if (mGetVClust(cs.mVCID, nullptr) == nullptr)
                continue;
            r.mVClustID = cs.mVCID;
            r.mHostID = cs.mHostID;
            // The configuration knows no run-time state, so a server starts as UNKNOWN until
            // mSetHaStatus is called for it.
            r.mStatus = haStatus_UNKNOWN;
            r.mBlockNum = haClamp(cs.mBlockNum, HA_MAX_BLOCK);
            // The clamped count is used directly as a byte count, which holds because a block id
            // takes one byte. Reading cs with its own count could run past both arrays.
            memcpy(r.mBlockID, cs.mBlockID, r.mBlockNum);
            if (mVServerArray->mISet(&r, r.mID, nullptr, uFalse) == nullptr) {
                ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitConfig : registration viertuals server[%u] fail. err(%s)", r.mID,
                     errorData.string);
                return uFalse;
            }
            xc8 b[512];
            ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitConifg : registration virtual server OK\n%s", haVServer2Str(&r, b));
        }
    }

    ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mInitConfig : try registration virtual ip num[%u]", vipNum);
    for (xui32 v = 0; v < vipNum; v++) {
        const HaCfgVIP& cv = vips[v];
        ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mInitConfig : try %s", haCfgVIP2Str(&cv));
        HaVIP r;
        memset(&r, 0, sizeof(r));
        r.mID = cv.mVIPID;
        haStrCopy(r.mName, sizeof(r.mName), cv.mName, sizeof(cv.mName));
        haStrCopy(r.mIP, sizeof(r.mIP), cv.mIP, sizeof(cv.mIP));
        haStrCopy(r.mNetmask, sizeof(r.mNetmask), cv.mNetmask, sizeof(cv.mNetmask));
        r.mIPvMode = cv.mIPvMode;
        r.mVClustID = cv.mVCID;
        r.mLinkSetNum = haClamp(cv.mLinkSetNum, HA_MAX_LINKSET_PER_VIP);
        for (xui32 i = 0; i < r.mLinkSetNum; i++)
            r.mLinkSetID[i] = cv.mLinkSetID[i];
        if (mVIPArray->mISet(&r, r.mID, nullptr, uFalse) == nullptr) {
            ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitConifg : registration virtual ip[%u] fail. err(%s)", r.mID,
                 errorData.string);
            return uFalse;
        }
        xc8 b[1024];
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitConfig : registration virtual ip OK\n%s", haVIP2Str(&r, b));
    }
    // Taken again here because cfg->Open() has run since the constructor stored its value.
    mMyHostID = cfg->mMyHostID;
    ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mInitInfo : myHostID[%u]", mMyHostID);
    HA_END(fn);
    return uTrue;
}

// --- Regions as the readers see them ------------------------------------------------

template <class X>
GenShmArray<X>* HaShm::sCheck(GenShmArray<X>* arr, xui32 cap, xi32 which, const char* name)
{
    // Gate that the record lookups pass on their way to an array. It compares the header with what
    // this process computed and hands out the array only on a full match, so a segment laid out
    // differently reads as empty instead of being indexed wrongly.
    if (!mIsValid || arr == nullptr)
        return nullptr;
    // Both header fields are read once, so the decision and the log line speak of the same values.
    xui32       n = arr->mMaxEleNum;
    xui32       sz = arr->mSizeOfGenBase;
    // With a computed capacity of 100, a header of 100 and the right record size is usable, 0 and
    // 0 is a region not yet initialised, and 50 with any record size is foreign.
    RegionState st = n == cap && sz == sizeof(X) ? sRegionOk : n == 0 && sz == 0 ? sRegionEmpty : sRegionForeign;
    // The last state is kept per region so that a lasting mismatch is logged once and not on every
    // lookup. A change between empty and usable is stored without a log.
    if (st != sRegion[which]) {
        if (st == sRegionForeign)
            ULOG(LOG_MIN, MOD_LIBHA, kSrc,
                 "<HaShm> %s region holds capacity(%u) record size(%u) but (%u,%u) were computed: read as empty",
                 name, n, sz, cap, (unsigned)sizeof(X));
        else if (sRegion[which] == sRegionForeign)
            ULOG(LOG_MIN, MOD_LIBHA, kSrc, "<HaShm> %s region matches its layout again", name);
        sRegion[which] = st;
    }
    return st == sRegionOk ? arr : nullptr;
}

// The third argument is the region's own slot in sRegion. Two regions sharing a number would
// overwrite each other's last state and log again and again.
HaShmVClustArray* HaShm::mVClustRegion()
{
    return sCheck(mVClustArray, mMaxVClustNum, 0, "VirtualClust");
}

HaShmVServerArray* HaShm::mVServerRegion()
{
    return sCheck(mVServerArray, mMaxVServerNum, 1, "VirtualServer");
}

HaShmVIPArray* HaShm::mVIPRegion()
{
    return sCheck(mVIPArray, mMaxVIPNum, 2, "VirtualIP");
}

// --- Sanitising copies --------------------------------------------------------------

namespace {

// Forces an end on a text that fills its field: "abcd" in a room of 4 becomes "abc". A text that
// already ends inside the field is left as it is. The room must be at least 1.
void term(xc8* s, xsize_t room)
{
    if (memchr(s, '\0', room) == nullptr)
        s[room - 1] = '\0';
}

} // namespace

// Works on a private copy, after the memcpy in mGetVClust, and never on the segment. Afterwards
// the texts end inside their fields and the counts can serve as loop bounds over the id arrays.
void haShmSanitize(HaVClust* r)
{
    term(r->mName, sizeof(r->mName));
    term(r->mType, sizeof(r->mType));
    r->mVServerNum = haClamp(r->mVServerNum, HA_MAX_VSERVER_PER_VCLUST);
    r->mVIPNum = haClamp(r->mVIPNum, HA_MAX_VIP_PER_VCLUST);
}

void haShmSanitize(HaVServer* r)
{
    term(r->mName, sizeof(r->mName));
    r->mBlockNum = haClamp(r->mBlockNum, HA_MAX_BLOCK);
}

void haShmSanitize(HaVIP* r)
{
    term(r->mName, sizeof(r->mName));
    term(r->mIP, sizeof(r->mIP));
    term(r->mNetmask, sizeof(r->mNetmask));
    r->mLinkSetNum = haClamp(r->mLinkSetNum, HA_MAX_LINKSET_PER_VIP);
}
