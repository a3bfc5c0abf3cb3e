// Capacity sizing: every table of the call model and of the SIP stack from
// the subscriber count, the call rate, the holding time and the process's
// place in the node.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "Bcm/BcmUtil.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/SCDM/Scfg/Scfg.h"

namespace {
// Inputs are collected from configuration and cluster lookups, checked, turned into counts, and
// then mapped onto the tables of the SIP stack. calCapaInfo is the gate in front of calc: it
// clears the output and lets through only a known type with usable counts, so the divisions never
// meet a zero. A failed sizing therefore shows as all zeros. bcmUtilGetSipCapa runs the whole
// chain and opens Scfg and Ha before the first lookup, since the block, cluster and host queries
// follow from there.
const char* const kSrc = "BcmUtilCapa";

// Headroom on the computed load: 100 becomes 120.
constexpr float kFactor = 1.2f;
constexpr xui32 kRegIntv = 1800;
// Stands in for a rate that integer division brought down to 0, so that a lightly loaded process
// still gets transactions and messages.
constexpr xui32 kMinRate = 10;

// What makes the inputs unusable: the sizing divides by these counts.
enum class BadCount { none, clust, inst, product };

BadCount badCount(const BcmCapaFactor& fc)
{
    if (fc.mClustNum == 0)
        return BadCount::clust;
    // Read as signed because getInstNum can deliver -1, which would pass for a huge count when
    // unsigned.
    if ((xi32)fc.mInstNum <= 0)
        return BadCount::inst;
    // Two nonzero counts can still multiply to 0 in 32 bits, as 65536 x 65536 does, and calc
    // divides by this product.
    if (fc.mClustNum * fc.mInstNum == 0)
        return BadCount::product;
    return BadCount::none;
}

void logBadCount(const xc8* fn, const BcmCapaFactor& fc, BadCount why)
{
    switch (why) {
    case BadCount::clust:
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cluster number(%u) not usable. no capacity", fn,
                  (unsigned)fc.mClustNum);
        break;
    case BadCount::inst:
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : instance number(%d) not usable. no capacity", fn, (int)fc.mInstNum);
        break;
    case BadCount::product:
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cluster(%u) x instance(%u) number not usable. no capacity", fn,
                  (unsigned)fc.mClustNum, (unsigned)fc.mInstNum);
        break;
    case BadCount::none: break;
    }
}

// A float product cut toward zero; beyond 32 bits it stays at the top.
xui32 trunc32(float v)
{
    // Written as a negated comparison so that NaN also gives 0.
    if (!(v > 0.0f))
        return 0;
    // The bound is 2 to the power 32. Converting a float at or above it to xui32 is undefined in
    // C++, so the cast must not be reached.
    if (v >= 4294967296.0f)
        return 0xffffffffu;
    return (xui32)v;
}

// The counts of valid inputs of a known type, in the order and precision
// the sizing has always used: 32-bit division first, then the float factor.
void calc(const BcmCapaFactor& fc, BcmCapaInfo* out)
{
    const xui32 c = trunc32((float)(fc.mMCC / fc.mClustNum) * fc.mFactor);
    // With 100000 subscribers on 2 clusters, 50000 per cluster times 1.2 gives s = 60000.
    const xui32 s = trunc32((float)(fc.mSubs / fc.mClustNum) * fc.mFactor);
    // The division drops its remainder before doubling. A CPS of 100 over 2 clusters x 4 instances
    // gives 12, doubled 24, times 1.2 cut to r = 28. A CPS below the product gives 0 and is raised
    // to kMinRate.
    xui32       r = trunc32((float)(2 * (fc.mCPS / (fc.mClustNum * fc.mInstNum))) * fc.mFactor);
    if (r == 0)
        r = kMinRate;
    xui32 g = 0;
    if (fc.mRegIntv != 0) {
        // s already contains the factor, so it is not applied again. With s = 60000, 4 instances
        // and an interval of 1800, 15000 / 1800 gives 8, doubled to g = 16. An interval of 0 skips
        // the division and leaves g at 0.
        g = 2 * ((s / fc.mInstNum) / fc.mRegIntv);
        if (g == 0)
            g = kMinRate;
    }
    switch (fc.mSysType) {
    case SysType_pcscf:
    case SysType_scscf:
        out->mMaxBindNum = s;
        out->mMaxCallNum = 2 * c;
        out->mMaxSubsNum = s;
        // With r = 28 and g = 16 this is 96 * 44 = 4224, and the message count is the same.
        out->mMaxTrsNum = 96 * (r + g);
        out->mMaxMsgNum = 96 * (r + g);
        break;
    case SysType_icscf:
        // No bindings or subscriptions are sized for this type, so those counts stay 0. With r =
        // 28 and g = 16 there are 2688 + 512 = 3200 transactions and 6 * 60 = 360 messages.
        out->mMaxCallNum = 2 * c;
        out->mMaxTrsNum = 96 * r + 32 * g;
        out->mMaxMsgNum = 6 * (r + 2 * g);
        break;
    case SysType_bgcf:
        out->mMaxCallNum = 2 * c;
        // Registration load is left out of the transactions here but still counts in the messages.
        out->mMaxTrsNum = 96 * r;
        out->mMaxMsgNum = 6 * (r + 2 * g);
        break;
    default: break;
    }
}

// Must list the same types as the switch in calc. A type named only here would be reported as
// sized with every count at 0.
bool knownType(B_sysType t)
{
    return t == SysType_pcscf || t == SysType_icscf || t == SysType_scscf || t == SysType_bgcf;
}

// The derived counts, logged; false when nothing was sized (an unknown type
// or invalid counts).
bool calCapaInfo(const BcmCapaFactor& fc, BcmCapaInfo* out)
{
    static const xc8* const fn = "bcmUtilCalCapaInfo";
    if (ULOG_ON(LOG_MIN, MOD_APP))
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> BcmCapaInfo.........................\n%s", fn, STR_BcmCapaFactor(&fc));
    // Cleared before the checks, so a false return leaves zeros rather than old counts.
    memset(out, 0, sizeof(*out));
    if (!knownType(fc.mSysType)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Unknown system type(%u)", fn, (unsigned)fc.mSysType);
        return false;
    }
    const BadCount why = badCount(fc);
    if (why != BadCount::none) {
        logBadCount(fn, fc, why);
        return false;
    }
    calc(fc, out);
    if (ULOG_ON(LOG_MIN, MOD_APP))
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> CscfCallInfo...............\n%s", fn, STR_BcmCapaInfo(out));
    return true;
}

// Clusters of the block with a server on this host, at most two.
void ownClusters(const xc8* blkName, SipCapaInfo* pInfo)
{
    static const xc8* const fn = "bcmUtilGetSipCapa";
    xHostID                 myHost = 0;
    scfgGetMyHostID(&myHost);
    HaVClust* list = nullptr;
    xui32     num = 0;
    HaRtn     rtn = haGetVClustByBlkName(blkName, &list, &num);
    if (rtn != haRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : haGetVClustByBlkName(%s) fail. err(%u:%s)", fn, blkName, (unsigned)rtn,
                  haRtn2Str(rtn));
        return;
    }
    for (xui32 i = 0; i < num; i++) {
        const HaVClust& vc = list[i];
        // The count is capped at HA_MAX_VSERVER_PER_VCLUST so that the index never goes beyond
        // that many server ids.
        const xui32     nServer = vc.mVServerNum < HA_MAX_VSERVER_PER_VCLUST ? vc.mVServerNum : HA_MAX_VSERVER_PER_VCLUST;
        for (xui32 j = 0; j < nServer; j++) {
            HaVServer vs{};
            HaRtn     r = haGetVServer(vc.mVServerID[j], &vs);
            if (r != haRtn_SUCCESS) {
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : haGetVServer(%u) fail. err(%u:%s)", fn,
                          (unsigned)vc.mVServerID[j], (unsigned)r, haRtn2Str(r));
                // Only this server is skipped; another server of the same cluster can still match.
                continue;
            }
            if (vs.mHostID != myHost)
                continue;
            // The record holds two; a process of more clusters is refused
            // at start-up, so nothing is written past the second.
            if (pInfo->mClustNum >= sizeof(pInfo->mClustIDs) / sizeof(pInfo->mClustIDs[0])) {
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : own cluster(%u) over max(%u). ignored", fn, (unsigned)vc.mID,
                          (unsigned)(sizeof(pInfo->mClustIDs) / sizeof(pInfo->mClustIDs[0])));
                // Ends the whole search, not just this cluster, so one line is logged however many
                // clusters follow.
                return;
            }
            pInfo->mClustIDs[pInfo->mClustNum++] = vc.mID;
            // One match is enough: a cluster with two servers on this host is entered once.
            break;
        }
    }
}

}  // namespace

void getClustNum(const xc8* blkName, xui32* clustNum)
{
    HaVClust* list = nullptr;
    HaRtn     rtn = haGetVClustByBlkName(blkName, &list, clustNum);
    if (rtn != haRtn_SUCCESS)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : GetVClustByBlkName(%s) fail. err(%u:%s)", "getClustNum", blkName,
                  (unsigned)rtn, haRtn2Str(rtn));
}

void getInstNum(const xc8* blkName, xui32* instNum)
{
    ScfgBlkInfo info{};
    ScfgRtn     rtn = scfgGetBlkInfo(blkName, &info);
    // On failure *instNum is not written, so the 0 set by bcmUtilGetCapaFactor remains and
    // badCount refuses it.
    if (rtn != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : GetBlkInfo(%s) fail. err(%u)", "getInstNum", blkName, (unsigned)rtn);
        return;
    }
    // Kept as a signed byte: 0xff is -1, not 255.
    *instNum = (xui32)(xi32)(signed char)info.mMaxInst;
}

// The system type is not examined, so a factor that passes here can still be left unsized for an
// unknown type.
Boolean bcmUtilIsCapaFactorValid(const BcmCapaFactor* pFC)
{
    return pFC != nullptr && badCount(*pFC) == BadCount::none ? uTrue : uFalse;
}

void bcmUtilGetCapaFactor(BcmCapaFactor* pFC, B_sysType sysType)
{
    static const xc8* const fn = "bcmUtilGetCapaFactor";
    if (pFC == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : pFC is NULL", fn);
        return;
    }
    // A count whose lookup fails stays 0 and so reads as invalid.
    memset(pFC, 0, sizeof(*pFC));
    pFC->mSysType = sysType;
    bcmUtilGetParm("CSCF_BINDING_NUM", &pFC->mSubs);
    bcmUtilGetParm("CSCF_CALL_CPS", &pFC->mCPS);
    bcmUtilGetParm("CSCF_CALL_AHT", &pFC->mAHT);
    // Calls in progress are the arrival rate times the holding time: a CPS of 100 held for 90
    // seconds gives 9000.
    pFC->mMCC = pFC->mCPS * pFC->mAHT;
    // A type without a row gives the empty name: both lookups fail.
    const xc8* blk = bcmUtilGetBlkName(sysType);
    getClustNum(blk, &pFC->mClustNum);
    getInstNum(blk, &pFC->mInstNum);
    pFC->mFactor = kFactor;
    pFC->mRegIntv = kRegIntv;
}

void bcmUtilCalCapaInfo(BcmCapaFactor fc, BcmCapaInfo* pInfo)
{
    if (pInfo == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : pInfo is NULL", "bcmUtilCalCapaInfo");
        return;
    }
    // The result flag is dropped; the caller sees a failed sizing as a *pInfo of zeros.
    calCapaInfo(fc, pInfo);
}

void bcmUtilGetSipCapa(B_sysType type, SipCapaInfo* pInfo)
{
    static const xc8* const fn = "bcmUtilGetSipCapa";
    scfgOpen();
    haOpen();

    BcmCapaFactor fc;
    bcmUtilGetCapaFactor(&fc, type);
    BcmCapaInfo capa;
    SipCapaInfo sip;
    // Cleared as a whole because ownClusters counts up from mClustNum, and because a table of size
    // 0 keeps key and table id at 0.
    memset(&sip, 0, sizeof(sip));
    if (!calCapaInfo(fc, &capa)) {
        // Nothing sized: no table, key or cluster.
        if (pInfo != nullptr)
            *pInfo = sip;
        return;
    }

    sip.mMaxBindNum = capa.mMaxBindNum;
    // A key is fetched and the table id set to -1 only for a table that has entries; the call and
    // subscription tables follow the same rule.
    if (sip.mMaxBindNum != 0) {
        sip.mRegShmKey = (key_t)bcmUtilGetShmKey("CSCF_FS_BIND_SHMKEY");
        sip.mRegTableId[0] = -1;
    }
    // This comes on top of the doubling in calc. A per-cluster count of 5400 gives 10800 there,
    // then 43200 for the S-CSCF and 21600 for the other types.
    sip.mMaxCallNum = capa.mMaxCallNum * (type == SysType_scscf ? 4 : 2);
    if (sip.mMaxCallNum != 0) {
        sip.mCallShmKey = (key_t)bcmUtilGetShmKey("CSCF_FS_CALL_SHMKEY");
        sip.mCallTableId[0] = -1;
    }
    sip.mMaxSubsNum = capa.mMaxSubsNum;
    if (sip.mMaxSubsNum != 0) {
        sip.mSubsShmKey = (key_t)bcmUtilGetShmKey("CSCF_FS_SUBS_SHMKEY");
        sip.mSubsTableId[0] = -1;
    }
    // Calls and subscriptions both need dialogs, so either one is enough to bring in the dialog
    // table with its three ids.
    if (sip.mMaxSubsNum != 0 || sip.mMaxCallNum != 0) {
        sip.mDlgShmKey = (key_t)bcmUtilGetShmKey("CSCF_FS_DIALOG_SHMKEY");
        sip.mDlgTableId[0] = sip.mDlgTableId[1] = sip.mDlgTableId[2] = -1;
    }
    sip.mInstID = 0;
    sip.mCsmHandler = nullptr;
    sip.mGssHandler = nullptr;

    ownClusters(bcmUtilGetBlkName(type), &sip);

    // Uses the number of clusters of the whole block, not the own ones collected just above, of
    // which there are at most two.
    sip.mInitTpNum = 2 * fc.mClustNum;
    sip.mInitTrsNum = capa.mMaxTrsNum;
    sip.mInitMsgNum = capa.mMaxMsgNum;
    sip.mCreateShm = uFalse;
    if (ULOG_ON(LOG_MIN, MOD_APP))
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : CapaInfo....\n%s", fn, STR_SipCapaInfo(&sip));
    if (pInfo != nullptr)
        *pInfo = sip;
}

const xc8* STR_BcmCapaFactor(const BcmCapaFactor* pFC)
{
    static xc8 buf[1024];
    UTextOut   t(buf, sizeof(buf));
    if (pFC == nullptr)
        return buf;
    t.put("System Type........................ %8u\n", (unsigned)pFC->mSysType);
    t.put("Subscription User number........... %8u\n", (unsigned)pFC->mSubs);
    t.put("CPS................................ %8u\n", (unsigned)pFC->mCPS);
    t.put("AHT(Average Holding Time).......... %8u\n", (unsigned)pFC->mAHT);
    t.put("MCC(Maximum Concurrent Call)....... %8u\n", (unsigned)pFC->mMCC);
    t.put("FACTOR(Engineering Factor)......... %8f\n", (double)pFC->mFactor);
    t.put("CSCN(Call Server Caluster Number).. %8u\n", (unsigned)pFC->mClustNum);
    t.put("CIN(Call Instance Number).......... %8u\n", (unsigned)pFC->mInstNum);
    t.put("RI(Registration Interval. [sec])... %8u\n", (unsigned)pFC->mRegIntv);
    return buf;
}

// Has a buffer separate from that of STR_BcmCapaFactor, so both texts can be held at once; a
// second call of the same function overwrites its earlier text.
const xc8* STR_BcmCapaInfo(const BcmCapaInfo* pInfo)
{
    static xc8 buf[1024];
    UTextOut   t(buf, sizeof(buf));
    if (pInfo == nullptr)
        return buf;
    t.put("Max Binding number................. %8u\n", (unsigned)pInfo->mMaxBindNum);
    t.put("Max Call Number.................... %8u\n", (unsigned)pInfo->mMaxCallNum);
    t.put("Max Subscription number............ %8u\n", (unsigned)pInfo->mMaxSubsNum);
    t.put("Max Transaction number............. %8u\n", (unsigned)pInfo->mMaxTrsNum);
    t.put("Max Message number................. %8u\n", (unsigned)pInfo->mMaxMsgNum);
    return buf;
}
