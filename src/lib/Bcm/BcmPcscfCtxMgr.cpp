// The P-CSCF's context manager: the segment of the call, binding,
// public-identity, subscription and UE-address association tables (built
// by the process that created it, awaited and joined by the others), their
// replication registration, the process's pool of stand-alone
// transactions, and the call model's lookup of P-CSCF calls.
#include "Bcm/BcmPcscfCtxMgr.h"

#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmCtxInfo.h"
#include "Bcm/BcmUtil.h"
#include "BcmCtxSegInt.h"
#include "CFS/GSFS/Gss/Gss.h"

namespace {

const char kSrc[] = "BcmPcscfCtxMgr";
const char kCls[] = "BcmPcscfCtxMgr";
// Taken from the array itself, so it follows a change of the record. Both constructors refuse a
// larger mClustNum, and sCapaParam stops copying at it.
constexpr xui32 kMaxClust = sizeof(BcmPcscfParam::mClustIDs) / sizeof(BcmPcscfParam::mClustIDs[0]);

// The words that tell one table's start-up lines from another's.
struct TblWords {
    const char* addFail;   // "Call Table fail.", ...
    const char* addOk;     // "Call Table for CallCtxMgr OK.", ...
    const char* member;    // "mCallCtxMgr", ...
    const char* count;     // "CallNum", ...
    const char* attachSep; // blanks before "TableId" in the attach line
    bool        waitErr;   // the wait line carries the check's text
    // Selects the wording of the build lines: an index reports its buckets and entries per bucket,
    // an id table its row count and table id.
    bool        hash;
};
const TblWords kCallWords = {"Call Table fail.", "Call Table for CallCtxMgr OK.", "mCallCtxMgr", "CallNum", " ", true,
                             false};
const TblWords kBindWords = {"Binding Tablefail.", "Binding Table for BindCtxMgr OK.", "mBindCtxMgr", "BindNum", "  ",
                             false, false};
const TblWords kPuidWords = {"PUID Hash Table fail.", "PUID Hash Table OK.", "mPuidHashMgr", "maxPuidNum", "  ", false,
                             true};
const TblWords kSubsWords = {"Subscription Table fail.", "Subscription Table for SubsCtxMgr OK.", "mSubsCtxMgr",
                             "SubsNum", " ", true, false};
const TblWords kIPAssocWords = {"IPAssoc Hash Table fail.", "IPAssoc Hash Table OK.", "mIPAssocHashMgr",
                                "maxIPAssocNum", "  ", false, true};

// One table's start-up lines. rows is the rows per cluster of an id table
// and twice the binding count for an index; buckets is an index's B.
struct Lines {
    // A reference, so the words must outlive this object; the constants above do.
    const TblWords& w;
    xsize_t         size;
    xui32           rows;
    xui32           buckets;

    void addFail(const bcmCtxSeg::Tbl& t, xsize_t shmSize) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s key(0x%08x) shmSize(%lu) offset(%lu)", t.fn, w.addFail, t.shmKey,
                  (unsigned long)shmSize, (unsigned long)t.offset);
    }
    void addOk(const bcmCtxSeg::Tbl& t, xsize_t shmSize) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s key(0x%08x) shmSize(%lu) offset(%lu)", t.fn, w.addOk, t.shmKey,
                  (unsigned long)shmSize, (unsigned long)t.offset);
    }
    void buildFail(const bcmCtxSeg::Tbl& t) const
    {
        if (w.hash)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mInit(%lu, %u,%u) fail. err(%s)", t.fn, w.member,
                      (unsigned long)size, rows, t.clustNum, errorData.string);
        else
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mInit(%lu, %u,%d,%u) fail. err(%s)", t.fn, w.member,
                      (unsigned long)size, rows, (int)t.tblId, t.clustNum, errorData.string);
    }
    void buildOk(const bcmCtxSeg::Tbl& t, Boolean useNtfy) const
    {
        if (w.hash)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mInit(%u, %u,%u) OK. ClustNum(%u) userNtfyFn(%u)", t.fn, w.member,
                      rows, buckets, BCM_PCSCF_IDX_PER_BUCKET, t.clustNum, (unsigned)useNtfy);
        else
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mInit() OK. %s(%u)  TableId(%d) ClustNum(%u) userNtfyFn(%u)",
                      t.fn, w.member, w.count, rows, (int)t.tblId, t.clustNum, (unsigned)useNtfy);
    }
    // looks is the number of checks made so far and limit the most allowed, as counted by the
    // caller. errorData is printed just for tables with waitErr set.
    void wait(const bcmCtxSeg::Tbl& t, xui32 looks, xui32 limit) const
    {
        if (w.waitErr)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Wait for Initialize. count(%u/%u) err(%s)", t.fn, looks, limit,
                      errorData.string);
        else
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Wait for Initialize. count(%u/%u) ", t.fn, looks, limit);
    }
    void timeout(const bcmCtxSeg::Tbl& t) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> %s Initialize fail. (polling timeout)", t.fn, w.member);
    }
    void completed(const bcmCtxSeg::Tbl& t) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s Initialize Completed. tableId(%d)", t.fn, w.member, (int)t.tblId);
    }
    void attachFail(const bcmCtxSeg::Tbl& t, GenShmChgdNotifyFn chgFn) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mChgNtfyUser(%d,%p,%p) fail. err(%s)", t.fn, w.member, (int)t.tblId,
                  reinterpret_cast<void*>(chgFn), static_cast<void*>(t.gss), errorData.string);
    }
    void attachOk(const bcmCtxSeg::Tbl& t, Boolean useNtfy) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mChgNtfyUser() OK. %s(%u)%sTableId(%d) ClustNum(%u) userNtfyFn(%u)",
                  t.fn, w.member, w.count, rows, w.attachSep, (int)t.tblId, t.clustNum, (unsigned)useNtfy);
    }
};

// One table's start-up, its DEB1 frame around it.
template <class Tbl, class Build>
Boolean initTbl(BcmPcscfCtxMgr* m, Tbl* tbl, const char* fn, BcmPcscfTblSlot slot, Boolean isCreated,
                const Lines& lines, Build build)
{
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    // mInitShm allocates the table objects without testing them, so an allocation that failed is
    // caught here and fails the start-up.
    if (tbl == nullptr)
        return uFalse;
    const BcmPcscfParam& p = m->mParam;
    // The initializer goes by position and must keep the field order of bcmCtxSeg::Tbl. sAddTbl
    // and sSync are read at this point, so a replacement for either has to be in place before the
    // manager is constructed.
    const bcmCtxSeg::Tbl t = {kSrc,           fn,          m->mShmHandler,          p.mGssEntity,
                              p.mShmKey,      p.mTblId[slot], m->mShmOffset[slot],  p.mClustNum,
                              p.mClustIDs,    kMaxClust,   BcmPcscfCtxMgr::sAddTbl, BcmPcscfCtxMgr::sSync};
    // Creator and attacher both go through this call. build is the layout step, and lines gives
    // the log texts for whichever path is taken. A failure returns without the closing DEB1 line,
    // so a begin without an end marks the table that failed.
    if (!bcmCtxSeg::start(t, tbl, isCreated, build, lines))
        return uFalse;
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}

// An id table (call, binding, subscription) of maxNum rows per cluster.
template <class Tbl>
Boolean initIdTbl(BcmPcscfCtxMgr* m, Tbl* tbl, const char* fn, BcmPcscfTblSlot s, Boolean isCreated,
                  const TblWords& words, xui32 maxNum)
{
    const BcmPcscfParam& p = m->mParam;
    const Lines          l = {words, m->mShmSize[s], maxNum, 0};
    // The lambda captures by reference and uses locals of this function, so it is valid just until
    // initTbl returns and must not be stored. The notify function and its flag are arguments
    // because they are settled inside the start-up, not here.
    return initTbl(m, tbl, fn, s, isCreated, l, [&](GenShmChgdNotifyFn chgFn, Boolean useNtfy) {
        return tbl->mInit(m->mShmSize[s], 1, maxNum, nullptr, nullptr, chgFn, p.mTblId[s], p.mClustNum, p.mClustIDs,
                          p.mGssEntity, useNtfy);
    });
}

// An index (public identity, UE-address association), sized by the bindings.
template <class Tbl>
Boolean initIdxTbl(BcmPcscfCtxMgr* m, Tbl* tbl, const char* fn, BcmPcscfTblSlot s, Boolean isCreated,
                   const TblWords& words)
{
    const BcmPcscfParam& p = m->mParam;
    // Must be the same formula as in mOpenShm. The part was sized there from this bucket count,
    // and a different count here would lay out a table that does not match its space.
    const xui32          buckets = BcmPcscfCtxMgr::sIdxBuckets(p.mMaxBindNum);
    // Twice the binding count is for the log lines alone; the layout's real capacity is buckets
    // times BCM_PCSCF_IDX_PER_BUCKET, which is a little higher.
    const Lines          l = {words, m->mShmSize[s], 2 * p.mMaxBindNum, buckets};
    // Captures by reference as in initIdTbl, with the same limit on its life.
    return initTbl(m, tbl, fn, s, isCreated, l, [&](GenShmChgdNotifyFn chgFn, Boolean useNtfy) {
        return tbl->mInit(m->mShmSize[s], BCM_PCSCF_IDX_KEY_LEN, genKeyMethodChoiceDefOver16Byte, buckets,
                          BCM_PCSCF_IDX_PER_BUCKET, nullptr, nullptr, chgFn, p.mTblId[s], p.mClustNum, p.mClustIDs,
                          p.mGssEntity, useNtfy);
    });
}

void bcmPcscfTrCtxGrowFn(void* gen, xi32 oldMaxEleNum)
{
    if (gen == nullptr)
        return;
    // oldMaxEleNum is the size before the growth; the new one is read from the pool, which must
    // therefore be updated before it calls this.
    ULOG(LOG_CRIT, MOD_APP, kSrc, "[GROW] BcmPTrCtxMgr (%u) -> (%u)", (unsigned)oldMaxEleNum,
         static_cast<BcmPTrCtxMgr*>(gen)->mMaxBucketNum);
}

// The call model's context lookup in the P-CSCF: pointers into the call row.
Boolean findCallInfo(xui32 clustId, xi32 uid, BcmCtxInfo* pInfo)
{
    // Installed by the constructors once the manager is complete and removed by the destructor.
    // The check still covers a call made with no manager present.
    BcmPcscfCtxMgr* m = BcmPcscfCtxMgr::sInstance;
    if (m == nullptr || m->mCallCtxMgr == nullptr) {
        genErrSet("no P-CSCF context manager");
        return uFalse;
    }
    BcmPCallCTX* ctx = nullptr;
    // A row that is not found leaves pInfo untouched, so the caller must look at the result before
    // using it.
    if (!m->mCallCtxMgr->mFind(clustId, uid, &ctx) || ctx == nullptr)
        return uFalse;
    // These refer to the row in shared memory and are not copies: they hold while the call keeps
    // its row, and a later change to the row shows through them.
    pInfo->mCallingURI = ctx->mCallingURI;
    pInfo->mCalledURI = ctx->mCalledURI;
    pInfo->mLocalSDP = ctx->mLocalSdp;
    return uTrue;
}

} // namespace

BcmPcscfCtxMgr*          BcmPcscfCtxMgr::sInstance = nullptr;
// The two replication hooks handed to each table's start-up. They are variables so that they can
// be replaced without touching the start-up code.
BcmPcscfCtxMgr::AddTblFn BcmPcscfCtxMgr::sAddTbl = gssAppAddTbl;
GenShmChgdNotifyFn       BcmPcscfCtxMgr::sSync = gssAppSync;

// Buckets for two index entries per binding. The division rounds down and the 1 makes up for it,
// so the entries always exceed twice the bindings. If a bucket held 4, 11 bindings would give 22 /
// 4 + 1 = 6 buckets with room for 24. With no bindings there is still one bucket. The doubling is
// done in xui32, so maxBindNum must stay below half that type's range.
xui32 BcmPcscfCtxMgr::sIdxBuckets(xui32 maxBindNum)
{
    return (2 * maxBindNum) / BCM_PCSCF_IDX_PER_BUCKET + 1;
}

// Fills the whole record from the configured capacity, overwriting whatever the caller had in it.
// The constructor without arguments gets its parameters here; a caller of the other one can start
// from this record and change single fields.
void BcmPcscfCtxMgr::sCapaParam(BcmPcscfParam* param)
{
    BcmCapaFactor fc;
    BcmCapaInfo   capa;
    SipCapaInfo   sip;
    memset(param, 0, sizeof(*param));
    // First: it opens the store and the HA view the factors are read from.
    bcmUtilGetSipCapa(SysType_pcscf, &sip);
    bcmUtilGetCapaFactor(&fc, SysType_pcscf);
    bcmUtilCalCapaInfo(fc, &capa);
    param->mMaxBindNum = capa.mMaxBindNum;
    param->mMaxSubsNum = capa.mMaxSubsNum;
    param->mMaxCallNum = capa.mMaxCallNum;
    param->mInitTrsNum = 0;
    param->mShmKey = bcmUtilGetShmKey("CSCF_PBCM_CONTEXT_SHMKEY");
    // No table id and, below, no replication entity: a caller that wants replication has to set
    // both itself and use the constructor that takes a record.
    for (xi32& id : param->mTblId)
        id = -1;
    param->mIsMaster = uFalse;
    param->mGssEntity = nullptr;
    // The capacity's record holds two clusters at most.
    param->mClustNum = sip.mClustNum;
    // mClustNum is stored unclamped while the copy stops at kMaxClust. The constructor can so see
    // that there were too many clusters and refuse them, without the array being overrun.
    for (xui32 i = 0; i < sip.mClustNum && i < kMaxClust; i++)
        param->mClustIDs[i] = sip.mClustIDs[i];
}

// A constructor cannot return a failure, so mIsValid carries it. An object left at uFalse may be
// half built; its owner must delete it, and the destructor copes with whatever parts exist.
BcmPcscfCtxMgr::BcmPcscfCtxMgr()
    : mShmHandler(nullptr), mTrCtxMgr(nullptr), mCallCtxMgr(nullptr), mBindCtxMgr(nullptr), mPuidHashMgr(nullptr),
      mSubsCtxMgr(nullptr), mIPAssocHashMgr(nullptr), mParam(), mIsValid(uFalse), mShmSize(), mShmOffset()
{
    sCapaParam(&mParam);
    // A failed allocation is not tested here; mOpenShm treats a null handler as a failed open.
    mShmHandler = new (std::nothrow) UShmHandler();
    if (mParam.mClustNum > kMaxClust) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ClustNum(%u) over max(%u)", kCls, mParam.mClustNum, kMaxClust);
        return;
    }
    if (!mInit(mParam.mIsMaster)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInit() fail", kCls);
        return;
    }
    // Published after mInit has succeeded, so neither sInstance nor findCallInfo can reach a
    // manager whose tables are not ready.
    sInstance = this;
    mIsValid = uTrue;
    bcmCtxSetFindFn(SysType_pcscf, findCallInfo);
}

// Works from a copy of the caller's record, which may go afterwards. The entity behind mGssEntity
// is not copied and has to stay alive. A null param leaves every number at 0.
BcmPcscfCtxMgr::BcmPcscfCtxMgr(BcmPcscfParam* param)
    : mShmHandler(nullptr), mTrCtxMgr(nullptr), mCallCtxMgr(nullptr), mBindCtxMgr(nullptr), mPuidHashMgr(nullptr),
      mSubsCtxMgr(nullptr), mIPAssocHashMgr(nullptr), mParam(), mIsValid(uFalse), mShmSize(), mShmOffset()
{
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", kCls);
    memset(&mParam, 0, sizeof(mParam));
    mShmHandler = new (std::nothrow) UShmHandler();
    if (param != nullptr)
        mParam = *param;
    // More clusters than the record holds would have no part of their own.
    if (mParam.mClustNum > kMaxClust) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ClustNum(%u) over max(%u)", kCls, mParam.mClustNum, kMaxClust);
        return;
    }
    if (!mInit(mParam.mIsMaster)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInit() fail", kCls);
        return;
    }
    sInstance = this;
    mIsValid = uTrue;
    bcmCtxSetFindFn(SysType_pcscf, findCallInfo);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", kCls);
}

BcmPcscfCtxMgr::~BcmPcscfCtxMgr()
{
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", "~BcmPcscfCtxMgr");
    // A part's lock goes back only in the process that laid it out: an
    // attacher's tables free their own objects alone.
    delete mBindCtxMgr;
    mBindCtxMgr = nullptr;
    delete mCallCtxMgr;
    mCallCtxMgr = nullptr;
    delete mSubsCtxMgr;
    mSubsCtxMgr = nullptr;
    delete mPuidHashMgr;
    mPuidHashMgr = nullptr;
    delete mIPAssocHashMgr;
    mIPAssocHashMgr = nullptr;
    delete mTrCtxMgr;
    mTrCtxMgr = nullptr;
    // Comes after the tables, whose objects work on the segment's memory and must be gone before
    // it is released.
    bcmCtxSeg::release(mShmHandler);
    mIsValid = uFalse;
    // A manager that failed to start never became sInstance. Deleting it must not unregister
    // another one that is in service, so the pointer and the lookup are cleared just by their
    // owner.
    if (sInstance == this) {
        sInstance = nullptr;
        bcmCtxSetFindFn(SysType_pcscf, nullptr);
    }
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", "~BcmPcscfCtxMgr");
}

// The order is fixed: mOpenShm computes the sizes and offsets that mInitShm places the tables by.
// A failure cleans up nothing here and leaves that to the destructor.
Boolean BcmPcscfCtxMgr::mInit(Boolean isMaster)
{
    if (!mOpenShm(isMaster)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : OpenShm() fail", __func__);
        return uFalse;
    }
    if (!mInitShm(isMaster)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : InitShm() fail", __func__);
        return uFalse;
    }
    // A pool whose entries were not all made fails here, not at its first use.
    return mInitTrCtxMgr();
}

// Sizes the five tables, lays them end to end and opens one segment for the sum. The offsets are
// computed anew in each process, so all that share the key must use the same cluster number and
// capacities, or they would look for the tables in different places.
Boolean BcmPcscfCtxMgr::mOpenShm(Boolean isMaster)
{
    const xui32 clust = mParam.mClustNum;
    const xui32 idxRows = 2 * mParam.mMaxBindNum;
    const xui32 buckets = sIdxBuckets(mParam.mMaxBindNum);
    // Sizes above 4 GiB are usual: 64-bit throughout.
    mShmSize[BCM_PCSCF_TBL_CALL] = BcmPCallCtxMgr::mGetRequiredSize(clust, mParam.mMaxCallNum);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
              "<%s> : BcmPCallCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", __func__,
              (unsigned long)mShmSize[BCM_PCSCF_TBL_CALL], clust, mParam.mMaxCallNum, (unsigned)sizeof(BcmPCallCTX));
    mShmSize[BCM_PCSCF_TBL_BIND] = BcmPBindCtxMgr::mGetRequiredSize(clust, mParam.mMaxBindNum);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
              "<%s> : BcmPBindCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", __func__,
              (unsigned long)mShmSize[BCM_PCSCF_TBL_BIND], clust, mParam.mMaxBindNum, (unsigned)sizeof(BcmPBindCTX));
    // Sized by buckets, not by idxRows, which serves the log line alone. The creator's layout in
    // initIdxTbl takes the same bucket count.
    mShmSize[BCM_PCSCF_TBL_PUID] =
        BcmPPuidHashMgr::mGetRequiredSize(clust, BCM_PCSCF_IDX_KEY_LEN, buckets, BCM_PCSCF_IDX_PER_BUCKET);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
              "<%s> : BcmPPuidHashMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u) numBucket(%u) "
              "numEnteryPerBucket(%u)",
              __func__, (unsigned long)mShmSize[BCM_PCSCF_TBL_PUID], clust, idxRows, (unsigned)sizeof(BcmPPuid2Bind),
              buckets, BCM_PCSCF_IDX_PER_BUCKET);
    mShmSize[BCM_PCSCF_TBL_SUBS] = BcmPSubsCtxMgr::mGetRequiredSize(clust, mParam.mMaxSubsNum);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
              "<%s> : BcmPSubsCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", __func__,
              (unsigned long)mShmSize[BCM_PCSCF_TBL_SUBS], clust, mParam.mMaxSubsNum, (unsigned)sizeof(BcmPSubsCTX));
    mShmSize[BCM_PCSCF_TBL_IPASSOC] =
        BcmPIPAssocHashMgr::mGetRequiredSize(clust, BCM_PCSCF_IDX_KEY_LEN, buckets, BCM_PCSCF_IDX_PER_BUCKET);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
              "<%s> : BcmPIPAssocHashMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u) numBucket(%u) "
              "numEnteryPerBucket(%u)",
              __func__, (unsigned long)mShmSize[BCM_PCSCF_TBL_IPASSOC], clust, idxRows,
              (unsigned)sizeof(BcmPIPAssocInfo), buckets, BCM_PCSCF_IDX_PER_BUCKET);
    // Each table starts where the one before it ends: sizes of 100, 200 and 50 give offsets 0, 100
    // and 300 and a running total of 350. The slot order is thus the layout in the segment, and
    // changing it moves the tables for processes attached to an existing one.
    xsize_t total = 0;
    for (xui32 i = 0; i < BCM_PCSCF_TBL_NUM; i++) {
        mShmOffset[i] = total;
        total += mShmSize[i];
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Required Shared memory size(%lu)", __func__, (unsigned long)total);

    // The handler must be tested first, because the constructors leave a failed allocation to this
    // line.
    if (mShmHandler == nullptr || !mShmHandler->mOpen((xi32)mParam.mShmKey, total, isMaster)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Open shared memory fail. key(0x%08x) size(%lu) isMaster(%u)", __func__,
                  mParam.mShmKey, (unsigned long)total, (unsigned)isMaster);
        return uFalse;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Shared memory Open OK~~~ (%s)", __func__,
              mShmHandler->mIsCreated ? "master" : "slave");
    return uTrue;
}

Boolean BcmPcscfCtxMgr::mInitShm(Boolean isMaster)
{
    (void)isMaster; // the handler knows whether this process made the segment
    // The table objects below are built on mShmPtr, so a successful mOpenShm must come first.
    if (mShmHandler == nullptr || mShmHandler->mShmPtr == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : First mOpenShm() API", __func__);
        return uFalse;
    }
    xc8* data = mShmHandler->mShmPtr;
    // These pointers are null on the first run. On a repeated one the old objects go before new
    // ones are made over the same memory.
    delete mCallCtxMgr;
    delete mBindCtxMgr;
    delete mPuidHashMgr;
    delete mSubsCtxMgr;
    delete mIPAssocHashMgr;
    // Just the table object is private to the process; its rows lie in the segment at the slot's
    // offset. A null result is left for initTbl to report as a failed step.
    mCallCtxMgr = new (std::nothrow)
        BcmPCallCtxMgr(data + mShmOffset[BCM_PCSCF_TBL_CALL], 0, mShmSize[BCM_PCSCF_TBL_CALL]);
    mBindCtxMgr = new (std::nothrow)
        BcmPBindCtxMgr(data + mShmOffset[BCM_PCSCF_TBL_BIND], 0, mShmSize[BCM_PCSCF_TBL_BIND]);
    mPuidHashMgr = new (std::nothrow)
        BcmPPuidHashMgr(data + mShmOffset[BCM_PCSCF_TBL_PUID], 0, mShmSize[BCM_PCSCF_TBL_PUID]);
    mSubsCtxMgr = new (std::nothrow)
        BcmPSubsCtxMgr(data + mShmOffset[BCM_PCSCF_TBL_SUBS], 0, mShmSize[BCM_PCSCF_TBL_SUBS]);
    mIPAssocHashMgr = new (std::nothrow)
        BcmPIPAssocHashMgr(data + mShmOffset[BCM_PCSCF_TBL_IPASSOC], 0, mShmSize[BCM_PCSCF_TBL_IPASSOC]);
    // Decides for all five tables alike whether this process lays them out or waits for the
    // creator. Mixing the two would wipe live rows or wait for a layout nobody makes.
    const Boolean isCreated = mShmHandler->mIsCreated;
    // The names serve the log. A new table needs its slot, its size in mOpenShm, its object above
    // and its step here; without the step it would be placed but not started.
    static const bcmCtxSeg::Step<BcmPcscfCtxMgr> kSteps[] = {
        {&BcmPcscfCtxMgr::mInitCallCtxMgr, "mInitCallCtxMgr"},
        {&BcmPcscfCtxMgr::mInitBindCtxMgr, "mInitBindCtxMgr"},
        {&BcmPcscfCtxMgr::mInitPuidHashMgr, "mInitPuidHashMgr"},
        {&BcmPcscfCtxMgr::mInitSubsCtxMgr, "mInitSubsCtxMgr"},
        {&BcmPcscfCtxMgr::mInitIPAssocHashMgr, "mInitIPAssocHashMgr"},
    };
    return bcmCtxSeg::startAll(kSrc, __func__, this, kSteps, isCreated);
}

Boolean BcmPcscfCtxMgr::mInitCallCtxMgr(Boolean isCreated)
{
    return initIdTbl(this, mCallCtxMgr, __func__, BCM_PCSCF_TBL_CALL, isCreated, kCallWords, mParam.mMaxCallNum);
}

Boolean BcmPcscfCtxMgr::mInitBindCtxMgr(Boolean isCreated)
{
    return initIdTbl(this, mBindCtxMgr, __func__, BCM_PCSCF_TBL_BIND, isCreated, kBindWords, mParam.mMaxBindNum);
}

Boolean BcmPcscfCtxMgr::mInitPuidHashMgr(Boolean isCreated)
{
    // No capacity is passed, unlike for the id tables: initIdxTbl derives it from mMaxBindNum, so
    // both indexes grow with the bindings.
    return initIdxTbl(this, mPuidHashMgr, __func__, BCM_PCSCF_TBL_PUID, isCreated, kPuidWords);
}

Boolean BcmPcscfCtxMgr::mInitSubsCtxMgr(Boolean isCreated)
{
    return initIdTbl(this, mSubsCtxMgr, __func__, BCM_PCSCF_TBL_SUBS, isCreated, kSubsWords, mParam.mMaxSubsNum);
}

Boolean BcmPcscfCtxMgr::mInitIPAssocHashMgr(Boolean isCreated)
{
    return initIdxTbl(this, mIPAssocHashMgr, __func__, BCM_PCSCF_TBL_IPASSOC, isCreated, kIPAssocWords);
}

// The pool is ordinary memory of this process, outside the segment and its replication, so creator
// and attacher build it alike.
Boolean BcmPcscfCtxMgr::mInitTrCtxMgr()
{
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", __func__);
    delete mTrCtxMgr;
    // 0 is the pool's 128; -1 grows by the capacity.
    mTrCtxMgr = new (std::nothrow)
        BcmPTrCtxMgr(1, mParam.mInitTrsNum, "STANDALONE-TRANSACTION", -1, nullptr, this, bcmPcscfTrCtxGrowFn);
    if (mTrCtxMgr == nullptr || !mTrCtxMgr->mIsValid) {
        // Needed for the log line alone: it repeats the pool's own default, so that a request of 0
        // is reported as 128.
        const xui32 cap = mParam.mInitTrsNum != 0 ? mParam.mInitTrsNum : 128;
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmPTrCtxMgr(%u,%u) fail. err(%s)", __func__, cap, cap,
                  mTrCtxMgr == nullptr ? "no memory" : errorData.string);
        return uFalse;
    }
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", __func__);
    return uTrue;
}

// Can be called repeatedly: while a manager is in place, later calls return uTrue and change
// nothing, so their success does not mean that they built it.
Boolean bcmPcscfCTXOpen()
{
    static const char fn[] = "bcmPcscfCTXOpen";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    if (BcmPcscfCtxMgr::sInstance != nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> :Already BCM_PCSCF_CTX_MGR is Opened", fn);
        return uTrue;
    }
    // The pointer is not stored here because the constructor puts a working manager into
    // sInstance. Whoever shuts down deletes it through that.
    BcmPcscfCtxMgr* mgr = new (std::nothrow) BcmPcscfCtxMgr();
    if (mgr == nullptr || !mgr->mIsValid) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmPcscfCtxMgr() fail", fn);
        // Frees the parts a failed start left behind. Deleting null is harmless, so the two
        // failures share this path, and sInstance stays null for another try.
        delete mgr;
        return uFalse;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmPcscfCtxMgr() OK", fn);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}
