// The S-CSCF's context manager: the segment of the registration, call and
// subscription tables (built by the process that created it, awaited and
// joined by the others), their replication registration, and the
// process's transaction, forwarded-registration and restoration pools; the
// open of the contexts with the SIP segments the queries read.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmScscfCTX.h"
#include "Bcm/BcmUtil.h"
#include "BcmCtxSegInt.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"

namespace {

// Lays the registration, call and subscription tables side by side in one shared segment and gives
// the process a manager over them. A constructor fills mParam, then mInit opens the segment,
// starts the tables and, unless the manager is for shared memory alone, creates the local pools.
// On success the manager publishes itself in sInstance and turns the context lookup on; its
// destructor withdraws both. bcmScscfCTXOpen makes such a shared-memory manager when there is none
// and then attaches the SIP registration, subscription and dialog segments, continuing with
// whatever is still absent.
const char kSrc[] = "BcmScscfCtxMgr";
const char kCls[] = "BcmScscfCtxMgr";
// Taken from the array itself, so the bound follows if the parameter record is given room for more
// clusters.
constexpr xui32 kMaxClust = sizeof(BcmScscfParam::mClustIDs) / sizeof(BcmScscfParam::mClustIDs[0]);

// The words that tell one table's start-up lines from another's.
struct TblWords {
    const char* addTbl; // "Register", "Call", "Subscribe"
    const char* ctxMgr; // "RegCtxMgr", ...
    const char* member; // "mRegMgr", ...
    const char* count;  // "RegNum", ...
};
// These three live as long as the program, which matters because Lines keeps a reference to one of
// them and not a copy.
const TblWords kRegWords = {"Register", "RegCtxMgr", "mRegMgr", "RegNum"};
const TblWords kCallWords = {"Call", "CallCtxMgr", "mCallMgr", "CallNum"};
const TblWords kSubsWords = {"Subscribe", "SubsCtxMgr", "mSubsMgr", "SubsNum"};

// One table's start-up lines.
struct Lines {
    const TblWords& w;
    // Bytes reserved for the table in the segment, the same figure the creator passes to the
    // table's mInit.
    xsize_t         size;
    xui32           rows;

    void addFail(const bcmCtxSeg::Tbl& t, xsize_t shmSize) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s Table fail. key(0x%08x) shmSize(%lu) offset(%lu)", t.fn, w.addTbl,
                  t.shmKey, (unsigned long)shmSize, (unsigned long)t.offset);
    }
    void addOk(const bcmCtxSeg::Tbl& t, xsize_t shmSize) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s Table for %s OK. key(0x%08x) shmSize(%lu) offset(%lu)", t.fn,
                  w.addTbl, w.ctxMgr, t.shmKey, (unsigned long)shmSize, (unsigned long)t.offset);
    }
    void buildFail(const bcmCtxSeg::Tbl& t) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mInit(%lu, %u,%u,%u) fail. err(%s)", t.fn, w.member,
                  (unsigned long)size, rows, (unsigned)t.tblId, t.clustNum, errorData.string);
    }
    void buildOk(const bcmCtxSeg::Tbl& t, Boolean useNtfy) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mInit() OK. %s(%u)  TableId(%u) ClustNum(%u) userNtfyFn(%u)", t.fn,
                  w.member, w.count, rows, (unsigned)t.tblId, t.clustNum, (unsigned)useNtfy);
    }
    void wait(const bcmCtxSeg::Tbl& t, xui32 looks, xui32 limit) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Wait for Initialize. count(%u/%u) ", t.fn, looks, limit);
    }
    void timeout(const bcmCtxSeg::Tbl& t) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> %s Initialize fail. (polling timeout)", t.fn, w.member);
    }
    void completed(const bcmCtxSeg::Tbl& t) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s Initialize Completed. tableId(%u)", t.fn, w.member,
                  (unsigned)t.tblId);
    }
    void attachFail(const bcmCtxSeg::Tbl& t, GenShmChgdNotifyFn chgFn) const
    {
        // %p wants an object pointer, so the function pointer has to be cast before it can be
        // printed.
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mChgNtfyUser(%d,%p,%p) fail. err(%s)", t.fn, w.member, (int)t.tblId,
                  reinterpret_cast<void*>(chgFn), static_cast<void*>(t.gss), errorData.string);
    }
    void attachOk(const bcmCtxSeg::Tbl& t, Boolean useNtfy) const
    {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
                  "<%s> : %s->mChgNtfyUser() OK. %s(%u)  TableId(%u) ClustNum(%u) userNtfyFn(%u)", t.fn, w.member,
                  w.count, rows, (unsigned)t.tblId, t.clustNum, (unsigned)useNtfy);
    }
};

// Registers one table for replication when it has an id and a client,
// builds it in the creator or awaits and joins it elsewhere. build(chgFn,
// useNtfy) is the creator's mInit.
template <class Tbl, class Build>
Boolean initTbl(BcmScscfCtxMgr* m, Tbl* tbl, const char* fn, const TblWords& w, xi32 tblId, xsize_t offset,
                xsize_t size, xui32 rows, Boolean isCreated, Build build)
{
    const BcmScscfParam& p = m->mParam;
    // Filled by position, so this list must keep the order of the fields in bcmCtxSeg::Tbl. The
    // two replication functions are read from the statics at this moment; a replacement has to be
    // set before the manager is constructed.
    const bcmCtxSeg::Tbl t = {kSrc,          fn,          m->mShmHandler,          p.mGssEntity,
                              p.mShmKey,     tblId,       offset,                  p.mClustNum,
                              p.mClustIDs,   kMaxClust,   BcmScscfCtxMgr::sAddTbl, BcmScscfCtxMgr::sSync};
    // The temporary Lines refers to w for the length of this call, and w is one of the file's
    // constants. The build callback is passed on unrun, because start decides by isCreated whether
    // it is needed.
    return bcmCtxSeg::start(t, tbl, isCreated, build, Lines{w, size, rows});
}

// Pool sizes in double precision, cut towards zero.
xui32 cut(double v)
{
    // A tenth of 1005 is 100.5 and becomes 100; nothing is rounded up.
    return (xui32)std::trunc(v);
}

void logGrowth(const char* fn, int oldMaxEleNum, xui32 now)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> %d --> %d", fn, oldMaxEleNum, (int)now);
}

} // namespace

// Set by a constructor as its last steps, after mInit succeeded, so a manager found here has its
// tables ready.
BcmScscfCtxMgr*                BcmScscfCtxMgr::sInstance = nullptr;
// Replication goes through these two pointers, which start out as the GSS functions and are handed
// to every table by initTbl.
BcmScscfCtxMgr::AddTblFn       BcmScscfCtxMgr::sAddTbl = gssAppAddTbl;
GenShmChgdNotifyFn             BcmScscfCtxMgr::sSync = gssAppSync;

// Derives a parameter record from the configured capacity for a process that joins the segment.
// The limits must come out the same as in the creator, since mOpenShm computes the table offsets
// from them. Returns uFalse when there are more clusters than the record can hold.
Boolean BcmScscfCtxMgr::sCapaParam(BcmScscfParam* param)
{
    BcmCapaFactor fc;
    BcmCapaInfo   capa;
    SipCapaInfo   sip;
    memset(param, 0, sizeof(*param));
    // First: it opens the store and the HA view the factors are read from.
    bcmUtilGetSipCapa(SysType_scscf, &sip);
    bcmUtilGetCapaFactor(&fc, SysType_scscf);
    bcmUtilCalCapaInfo(fc, &capa);
    param->mMaxRegNum = capa.mMaxBindNum;
    param->mMaxCallNum = capa.mMaxCallNum;
    param->mMaxSubsNum = capa.mMaxSubsNum;
    // Zero transactions makes mInitLocalMgr leave out the transaction pool.
    param->mInitTrsNum = 0;
    param->mShmKey = bcmUtilGetShmKey("CSCF_SBCM_CONTEXT_SHMKEY");
    // With no table ids and no GSS client, the tables are not registered for replication by a
    // process using these defaults.
    param->mRegTblId = param->mCallTblId = param->mSubsTblId = -1;
    param->mIsMaster = uFalse;
    param->mGssEntity = nullptr;
    // The record holds two clusters; a third would have no part of its own.
    param->mClustNum = sip.mClustNum;
    // The count above is kept as configured, while the copy stops at the array's end. With three
    // clusters and room for two, mClustNum is 3, two ids are copied and the result is uFalse, so
    // the constructor can see the excess and refuse.
    for (xui32 i = 0; i < sip.mClustNum && i < kMaxClust; i++)
        param->mClustIDs[i] = sip.mClustIDs[i];
    return sip.mClustNum <= kMaxClust ? uTrue : uFalse;
}

// For a process that just needs the shared tables: capacity comes from the configuration, and
// mIsOnlyShm makes mInit skip the local pools. A constructor cannot return an error, so the
// creator of the object must check mIsValid.
BcmScscfCtxMgr::BcmScscfCtxMgr()
    : mShmHandler(nullptr), mRegMgr(nullptr), m3rdRegMgr(nullptr), mCallMgr(nullptr), mSubsMgr(nullptr),
      mTrMgr(nullptr), mParam(), mIsValid(uFalse), mIsOnlyShm(uTrue), mRestMgr(nullptr), mRegMgrOffset(0),
      mRegMgrSize(0), mCallMgrOffset(0), mCallMgrSize(0), mSubsMgrOffset(0), mSubsMgrSize(0)
{
    (void)sCapaParam(&mParam);
    // A failed allocation leaves null here, which mOpenShm turns into an ordinary failure.
    mShmHandler = new (std::nothrow) UShmHandler();
    // Must come before mInit, because the tables are given mClustNum together with mClustIDs and
    // would be told of more ids than the array holds. This also covers the ignored result of
    // sCapaParam.
    if (mParam.mClustNum > kMaxClust) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ClustNum(%u) over max(%u)", kCls, mParam.mClustNum, kMaxClust);
        return;
    }
    // uFalse asks to join an existing segment, not to create one.
    if (!mInit(uFalse)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInit() fail", kCls);
        return;
    }
    // Published after everything has succeeded. On the early returns above, sInstance keeps its
    // former value and mIsValid stays uFalse.
    sInstance = this;
    mIsValid = uTrue;
    bcmScscfCtxSetLookup(uTrue);
}

// For a process that brings its own limits, table ids and GSS client. mIsOnlyShm is uFalse here,
// so the local pools are created as well, and mIsMaster decides how the segment is opened.
BcmScscfCtxMgr::BcmScscfCtxMgr(BcmScscfParam* param)
    : mShmHandler(nullptr), mRegMgr(nullptr), m3rdRegMgr(nullptr), mCallMgr(nullptr), mSubsMgr(nullptr),
      mTrMgr(nullptr), mParam(), mIsValid(uFalse), mIsOnlyShm(uFalse), mRestMgr(nullptr), mRegMgrOffset(0),
      mRegMgrSize(0), mCallMgrOffset(0), mCallMgrSize(0), mSubsMgrOffset(0), mSubsMgrSize(0)
{
    memset(&mParam, 0, sizeof(mParam));
    mShmHandler = new (std::nothrow) UShmHandler();
    // Without a parameter record the zeroed one stays in use.
    if (param != nullptr)
        mParam = *param;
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
    bcmScscfCtxSetLookup(uTrue);
}

BcmScscfCtxMgr::~BcmScscfCtxMgr()
{
    // A part's lock goes back only in the process that laid it out: an
    // attacher's tables free their own objects alone.
    delete mRegMgr;
    mRegMgr = nullptr;
    delete mCallMgr;
    mCallMgr = nullptr;
    delete mSubsMgr;
    mSubsMgr = nullptr;
    delete mTrMgr;
    mTrMgr = nullptr;
    delete m3rdRegMgr;
    m3rdRegMgr = nullptr;
    delete mRestMgr;
    mRestMgr = nullptr;
    // The tables above were placed over this segment's memory, so they have to be deleted before
    // the handler is released.
    bcmCtxSeg::release(mShmHandler);
    // A manager that failed to start was not published. Deleting it must not take away a working
    // instance or its lookup, hence the comparison.
    if (sInstance == this) {
        sInstance = nullptr;
        bcmScscfCtxSetLookup(uFalse);
    }
    mIsValid = uFalse;
}

// The order is fixed: mInitShm needs the pointer and the offsets that mOpenShm produces. After a
// failure nothing is undone here; what was made so far stays in the members for the destructor.
Boolean BcmScscfCtxMgr::mInit(Boolean isMaster)
{
    if (!mOpenShm(isMaster)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : OpenShm() fail", __func__);
        return uFalse;
    }
    if (!mInitShm(isMaster)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : InitShm() fail", __func__);
        return uFalse;
    }
    if (!mIsOnlyShm && !mInitLocalMgr()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : InitLocalMgr() fail", __func__);
        return uFalse;
    }
    return uTrue;
}

// Computes where each table lies and opens a segment for the sum. The parts follow one another
// without gaps: sizes of 100, 60 and 40 would give offsets 0, 100 and 160 and a total of 200.
// Creator and joiners each do this sum for themselves, so a different limit in one process would
// move the later tables to other offsets there.
Boolean BcmScscfCtxMgr::mOpenShm(Boolean isMaster)
{
    const xui32 clust = mParam.mClustNum;
    // Sizes above 4 GiB are usual: 64-bit throughout.
    mRegMgrOffset = 0;
    mRegMgrSize = BcmSRegCtxMgr::mGetRequiredSize(clust, mParam.mMaxRegNum);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : BcmSRegCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)",
              __func__, (unsigned long)mRegMgrSize, clust, mParam.mMaxRegNum, (unsigned)sizeof(BcmSRegCTX));
    mCallMgrOffset = mRegMgrSize;
    mCallMgrSize = BcmSCallCtxMgr::mGetRequiredSize(clust, mParam.mMaxCallNum);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
              "<%s> : BcmSCallCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", __func__,
              (unsigned long)mCallMgrSize, clust, mParam.mMaxCallNum, (unsigned)sizeof(BcmSCallCTX));
    mSubsMgrOffset = mRegMgrSize + mCallMgrSize;
    // The subscriptions are sized by buckets, and the integer division drops a remainder: with 4
    // to a bucket, a limit of 1002 would give 250 buckets and room for 1000. mInitSubsMgr passes
    // the same two expressions to mInit and has to stay in step.
    mSubsMgrSize = BcmSSubsCtxMgr::mGetRequiredSize(clust, BCM_SCSCF_SUBS_KEY_LEN,
                                                    mParam.mMaxSubsNum / BCM_SCSCF_SUBS_PER_BUCKET,
                                                    BCM_SCSCF_SUBS_PER_BUCKET);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
              "<%s> : BcmSSubsCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", __func__,
              (unsigned long)mSubsMgrSize, clust, mParam.mMaxSubsNum, (unsigned)sizeof(BcmSSubsCTX));
    const xsize_t total = mSubsMgrOffset + mSubsMgrSize;
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Required Shared memory size(%lu)", __func__, (unsigned long)total);

    // The null check has to come first, since the handler was allocated without exceptions.
    if (mShmHandler == nullptr || !mShmHandler->mOpen((xi32)mParam.mShmKey, total, isMaster)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Open shared memory fail. key(0x%08x) size(%lu) isMaster(%u)", __func__,
                  mParam.mShmKey, (unsigned long)total, (unsigned)isMaster);
        return uFalse;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Shared memory Open OK~~~", __func__);
    return uTrue;
}

Boolean BcmScscfCtxMgr::mInitShm(Boolean isMaster)
{
    (void)isMaster; // the handler knows whether this process made the segment
    // The table addresses below are this pointer plus an offset, so the segment has to be open
    // first.
    if (mShmHandler == nullptr || mShmHandler->mShmPtr == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : First mOpenShm() API", __func__);
        return uFalse;
    }
    xc8* data = mShmHandler->mShmPtr;
    // Objects from an earlier run are dropped before new ones are made; on the first run these are
    // null and delete does nothing.
    delete mRegMgr;
    delete mCallMgr;
    delete mSubsMgr;
    // A failed allocation is not noticed here; the matching init step checks its manager for null
    // and reports failure.
    mRegMgr = new (std::nothrow) BcmSRegCtxMgr(data + mRegMgrOffset, 0, mRegMgrSize);
    mCallMgr = new (std::nothrow) BcmSCallCtxMgr(data + mCallMgrOffset, 0, mCallMgrSize);
    mSubsMgr = new (std::nothrow) BcmSSubsCtxMgr(data + mSubsMgrOffset, 0, mSubsMgrSize);
    // What counts from here on is whether this process really made the segment: the creator builds
    // the tables, the others wait for them.
    const Boolean isCreated = mShmHandler->mIsCreated;
    // Each step is paired with its name for the log. A further table needs an entry here besides
    // its part in mOpenShm.
    static const bcmCtxSeg::Step<BcmScscfCtxMgr> kSteps[] = {
        {&BcmScscfCtxMgr::mInitRegMgr, "mInitRegMgr"},
        {&BcmScscfCtxMgr::mInitCallMgr, "mInitCallMgr"},
        {&BcmScscfCtxMgr::mInitSubsMgr, "mInitSubsMgr"},
    };
    return bcmCtxSeg::startAll(kSrc, __func__, this, kSteps, isCreated);
}

Boolean BcmScscfCtxMgr::mInitRegMgr(Boolean isCreated)
{
    if (mRegMgr == nullptr)
        return uFalse;
    // The lambda captures by reference and is used within this call alone. It repeats the size and
    // row limit from mOpenShm, so the table is built to fit exactly the part reserved for it.
    return initTbl(this, mRegMgr, __func__, kRegWords, mParam.mRegTblId, mRegMgrOffset, mRegMgrSize, mParam.mMaxRegNum,
                   isCreated,
                   [&](GenShmChgdNotifyFn chgFn, Boolean useNtfy) {
                       return mRegMgr->mInit(mRegMgrSize, 1, mParam.mMaxRegNum, nullptr, nullptr, chgFn,
                                             mParam.mRegTblId, mParam.mClustNum, mParam.mClustIDs,
                                             mParam.mGssEntity, useNtfy);
                   });
}

Boolean BcmScscfCtxMgr::mInitCallMgr(Boolean isCreated)
{
    if (mCallMgr == nullptr)
        return uFalse;
    // Same course as mInitRegMgr, with the call table's id, offset, size and limit; mixing in a
    // value of another table would build over the wrong part.
    return initTbl(this, mCallMgr, __func__, kCallWords, mParam.mCallTblId, mCallMgrOffset, mCallMgrSize, mParam.mMaxCallNum,
                   isCreated, [&](GenShmChgdNotifyFn chgFn, Boolean useNtfy) {
                       return mCallMgr->mInit(mCallMgrSize, 1, mParam.mMaxCallNum, nullptr, nullptr, chgFn,
                                              mParam.mCallTblId, mParam.mClustNum, mParam.mClustIDs,
                                              mParam.mGssEntity, useNtfy);
                   });
}

Boolean BcmScscfCtxMgr::mInitSubsMgr(Boolean isCreated)
{
    if (mSubsMgr == nullptr)
        return uFalse;
    return initTbl(this, mSubsMgr, __func__, kSubsWords, mParam.mSubsTblId, mSubsMgrOffset, mSubsMgrSize, mParam.mMaxSubsNum,
                   isCreated, [&](GenShmChgdNotifyFn chgFn, Boolean useNtfy) {
                       // Unlike the other two, this table is looked up by key, so mInit also takes
                       // a key length and a key method. Bucket count and bucket size must equal
                       // those used for mSubsMgrSize.
                       return mSubsMgr->mInit(mSubsMgrSize, BCM_SCSCF_SUBS_KEY_LEN, genKeyMethodChoiceDefOver16Byte,
                                              mParam.mMaxSubsNum / BCM_SCSCF_SUBS_PER_BUCKET,
                                              BCM_SCSCF_SUBS_PER_BUCKET, nullptr, nullptr, chgFn, mParam.mSubsTblId,
                                              mParam.mClustNum, mParam.mClustIDs, mParam.mGssEntity, useNtfy);
                   });
}

// Creates the pools that belong to this process alone, with a starting size and a growth step
// each. It returns at the first failure and leaves the failed pool in its member, where the
// destructor frees it.
Boolean BcmScscfCtxMgr::mInitLocalMgr()
{
    delete mTrMgr;
    mTrMgr = nullptr;
    if (mParam.mInitTrsNum > 0) {
        const xui32 num = mParam.mInitTrsNum;
        // The step is a tenth of the starting size but at least 100: 5000 transactions grow by
        // 500, while 500 grow by 100 and not by 50.
        const xui32 grow = cut(std::max(0.1 * num, 100.0));
        mTrMgr = new (std::nothrow) BcmSTrCtxMgr(1, num, nullptr, (xi32)grow, nullptr, this, bcmSTrCtxGrowNotifyFn);
        // Both checks are needed: the allocation may return null, or the object may exist but have
        // failed to set itself up.
        if (mTrMgr == nullptr || !mTrMgr->mIsValid) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmSTrCtxMgr(%u,%u) fail err(%s)", __func__, num, grow,
                      errorData.string);
            return uFalse;
        }
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : TrNum(%u) Init OK", __func__, num);
    } else {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : no new BcmSTrCtxMgr()", __func__);
    }

    delete m3rdRegMgr;
    // One forwarded registration for every 1800 registrations, with a floor of 1000. A limit of
    // 3600000 gives 2000, and 900000 would give 500 and is raised to 1000.
    const xui32 regNum = std::max(mParam.mMaxRegNum / 1800u, 1000u);
    // For 2000 entries the step is 200; at the floor of 1000 it is 100.
    const xui32 regGrow = cut(std::max(0.1 * regNum, 100.0));
    m3rdRegMgr =
        new (std::nothrow) BcmS3rdRegCtxMgr(1, regNum, nullptr, (xi32)regGrow, nullptr, this, bcmS3rdRegCtxGrowNotifyFn);
    if (m3rdRegMgr == nullptr || !m3rdRegMgr->mIsValid) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmS3rdRegCtxMgr(%u,%u) fail. err(%s)", __func__, regNum, regGrow,
                  errorData.string);
        return uFalse;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : 3rdRegNum(%u) Init OK", __func__, regNum);

    delete mRestMgr;
    // One percent of calls and transactions together, at least 100. With 50000 calls and 10000
    // transactions this is 600, with 5000 and none it is 100. The operands are converted to double
    // before the addition, so the sum cannot wrap in 32 bits.
    const xui32 restNum = cut(std::max(0.01 * ((double)mParam.mMaxCallNum + (double)mParam.mInitTrsNum), 100.0));
    // The floor is 10 here, which is what a pool of 100 gets; one of 600 grows by 60.
    const xui32 restGrow = cut(std::max(0.1 * restNum, 10.0));
    mRestMgr =
        new (std::nothrow) BcmSRestCtxMgr(1, restNum, nullptr, (xi32)restGrow, nullptr, this, bcmSRestCtxGrowNotifyFn);
    if (mRestMgr == nullptr || !mRestMgr->mIsValid) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmSRestCtxMgr(%u:%u) fail. err(%s)", __func__, restNum, restGrow,
                  errorData.string);
        return uFalse;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : RestNum(%u) GrowNum(%u) Init OK", __func__, restNum, restGrow);
    return uTrue;
}

void bcmSTrCtxGrowNotifyFn(void* pGen, int oldMaxEleNum)
{
    if (pGen == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> pGen is NULL", __func__);
        return;
    }
    // pGen is taken to be a BcmSTrCtxMgr without a check of its real type, so this callback fits
    // that pool class and no other. The pool's mMaxBucketNum is logged beside the old size.
    logGrowth(__func__, oldMaxEleNum, static_cast<BcmSTrCtxMgr*>(pGen)->mMaxBucketNum);
}

void bcmS3rdRegCtxGrowNotifyFn(void* pGen, int oldMaxEleNum)
{
    if (pGen == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> pGen is NULL", __func__);
        return;
    }
    // The cast is right for BcmS3rdRegCtxMgr alone, which is why the pools have separate callbacks
    // although the logging is shared.
    logGrowth(__func__, oldMaxEleNum, static_cast<BcmS3rdRegCtxMgr*>(pGen)->mMaxBucketNum);
}

void bcmSRestCtxGrowNotifyFn(void* pGen, int oldMaxEleNum)
{
    if (pGen == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> pGen is NULL", __func__);
        return;
    }
    // Same rule as for the two callbacks above: the pointer must be a BcmSRestCtxMgr.
    logGrowth(__func__, oldMaxEleNum, static_cast<BcmSRestCtxMgr*>(pGen)->mMaxBucketNum);
}

// --- Opening the S-CSCF contexts ------------------------------------------------------

SipRegCtxMgr*  g_RegShmMgr = nullptr;
SipSubsCtxMgr* g_SubsShmMgr = nullptr;
SipDlgShm*     g_DlgShmMgr = nullptr;

namespace {

// Each attach leaves its global null until it succeeded: a later open tries
// again, and the queries never read a half-opened segment.
bool openReg(const char* fn, const SipCapaInfo& capa)
{
    SipRegCtxMgr* reg = new (std::nothrow) SipRegCtxMgr();
    // A null from the allocation and a failed mInit share this path, as delete accepts null.
    if (reg == nullptr || !reg->mInit(&capa)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : g_RegShmMgr->mInit() fail", fn);
        delete reg;
        return false;
    }
    // Opening comes after mInit has received the capacity. On failure the object is still local
    // and is deleted here, so no pointer to it remains.
    if (!reg->mOpen(uFalse)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : g_RegShmMgr->mOpen() fail", fn);
        delete reg;
        return false;
    }
    // From here the global owns the object, and the next bcmScscfCTXOpen skips this step.
    g_RegShmMgr = reg;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Initialized RegShmMgr OK", fn);
    return true;
}

bool openSubs(const char* fn, const SipCapaInfo& capa)
{
    SipSubsCtxMgr* subs = new (std::nothrow) SipSubsCtxMgr();
    if (subs == nullptr || !subs->mInit(&capa)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : g_SubsShmMgr->mInit() fail", fn);
        delete subs;
        return false;
    }
    // A reader: not the creator, no set indexes.
    if (!subs->mOpen(uFalse, uFalse)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : g_SubsShmMgr->mOpen() fail", fn);
        delete subs;
        return false;
    }
    // Assigned after both calls succeeded, so ownership passes to the global together with a
    // segment that is open.
    g_SubsShmMgr = subs;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Initialized SubsShmMgr OK", fn);
    return true;
}

bool openDlg(const char* fn, const SipCapaInfo& capa)
{
    SipDlgShmParam p;
    memset(&p, 0, sizeof(p));
    p.mShmKey = capa.mDlgShmKey;
    // Calls and subscriptions share the dialog table, so its limit is their sum: 5000 calls and
    // 2000 subscriptions give 7000.
    p.mMaxEleNum = capa.mMaxCallNum + capa.mMaxSubsNum;
    p.mUIdTableId = capa.mDlgTableId[0];
    p.mHashTableId = capa.mDlgTableId[1];
    p.mClustNum = capa.mClustNum;
    // Both slots are copied whatever mClustNum says; the count set above tells how many of them
    // apply.
    p.mClustIDs[0] = capa.mClustIDs[0];
    p.mClustIDs[1] = capa.mClustIDs[1];
    p.mGssEntity = static_cast<GssEntity*>(capa.mGssHandler);
    SipDlgShm* dlg = new (std::nothrow) SipDlgShm();
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Try initializing DlgShmMgr", fn);
    // This mInit returns a result code, not a Boolean as the other two do, so it has to be
    // compared with sipRtn_OK. It also does the work of their separate mOpen.
    if (dlg == nullptr || dlg->mInit(&p, uFalse) != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mDlgShmMgr->mInit() fail", fn);
        delete dlg;
        return false;
    }
    g_DlgShmMgr = dlg;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Initialized DlgShmMgr OK", fn);
    return true;
}

} // namespace

// May be called again after a failure: parts that were attached stay, and the next call tries the
// absent ones. A process that already made its manager with its own parameters keeps it and gains
// just the SIP segments.
Boolean bcmScscfCTXOpen()
{
    static const char fn[] = "bcmScscfCTXOpen";
    // All four parts must be there before the call counts as already done; one null pointer sends
    // it through the steps below.
    if (BcmScscfCtxMgr::sInstance != nullptr && g_RegShmMgr != nullptr && g_SubsShmMgr != nullptr &&
        g_DlgShmMgr != nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> :Already BCM_SCSCF_CTX_MGR is Opened", fn);
        return uTrue;
    }
    if (BcmScscfCtxMgr::sInstance == nullptr) {
        // The constructor stores the object in sInstance itself, so on success the local pointer
        // can be dropped without losing it.
        BcmScscfCtxMgr* mgr = new (std::nothrow) BcmScscfCtxMgr();
        if (mgr == nullptr || !mgr->mIsValid) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmScscfCtxMgr() fail", fn);
            // The failed manager is not in sInstance, so its destructor leaves the instance
            // pointer and the lookup alone.
            delete mgr;
            return uFalse;
        }
    }
    SipCapaInfo capa;
    // Read once and shared by the three attaches, so keys, table ids and limits come from the same
    // reading.
    bcmUtilGetSipCapa(SysType_scscf, &capa);
    // The null test keeps an attached segment from being opened a second time, which would
    // overwrite the global and lose the first object.
    if (g_RegShmMgr == nullptr && !openReg(fn, capa))
        return uFalse;
    if (g_SubsShmMgr == nullptr && !openSubs(fn, capa))
        return uFalse;
    if (g_DlgShmMgr == nullptr && !openDlg(fn, capa))
        return uFalse;
    return uTrue;
}
