// Base of the CSCF data segments: table slots, local clusters, layout,
// attach and the creator's initialising mark.
#include "CscfCom/CcGenShm.h"

#include <atomic>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USysV.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/SCDM/Scfg/Scfg.h"

namespace {

// Lays several tables out in one shared memory segment, attaches it and tells attachers when the
// creator has finished filling it. The order is InitEnv, SetKey and the AddTable calls, then
// AttachShm, then mAppInitShm for each table; InitEnv clears what the others record. AttachShm
// turns the table slots into offsets, and mAppInitShm turns an offset into an address in this
// process. The creator raises a mark in the segment head with mSetInitSts and clears it with
// mSetInitComplete, and AttachShm makes other processes wait for that. chkCluster separately
// collects the clusters that have a server on this host.
const char kSrc[] = "CcGenShm";

// The mark is written by the creator only and polled by every attacher.
std::atomic_ref<void*> initMark(UShmHead* head)
{
    // Null means filling is complete and any other value means it is under way. Concurrent
    // accesses to the field must all go through atomic_ref, as plain ones beside it would be a
    // data race.
    return std::atomic_ref<void*>(head->mReserved);
}

} // namespace

// chkCluster calls through this pointer, so another source of the cluster list can be put in its
// place.
CcVClustByHostBlkFn T_GenShm::sVClustByHostBlk = haGetVClustByHostBlk;

void T_GenShm::InitEnv(BkWorld* pWorld, GssEntity* pGssEntity, Boolean ismaster)
{
    // A handler still attached from an earlier set-up lets go first.
    if (mHandler.mShmHead != nullptr)
        mHandler.mClose();
    mHandler.mShmHead = nullptr;
    mHandler.mShmID = USYSV_FAIL;
    mHandler.mShmPtr = nullptr;
    mHandler.mKey = 0;
    mHandler.mSize = 0;
    mHandler.mIsMaster = uFalse;
    mHandler.mIsCreated = uFalse;
    mHandler.mIsValid = uFalse;
    // mChgMaxRetryCnt refuses a closed handler; the limit must hold for the
    // open itself.
    mHandler.mMaxRetryCnt = CC_GEN_SHM_MAX_RETRY;

    mGssEntity = pGssEntity;
    mWorld = pWorld;
    mGssVcCnt = 0;
    mClustCnt = 0;
    for (xui32& id : mClustIds)
        id = 0;
    shmKey = 0;
    shmPtr = nullptr;
    for (T_tblShm& t : tblShm)
        t = T_tblShm{};
    sizeall = 0;
    countall = 0;
    isMaster = ismaster;
}

void T_GenShm::SetKey(key_t key)
{
    ULOG(LOG_DEB0, MOD_APP, kSrc, "GenShm::SetKey key(0x%x)", static_cast<unsigned>(key));
    shmKey = key;
}

// Returns uFalse only when the cluster list cannot be fetched, and then keeps the ids gathered
// before. No local cluster at all still gives uTrue, with mClustCnt at 0.
Boolean T_GenShm::chkCluster(const xc8* myBlkName)
{
    static const char fn[] = "chkCluster";
    // The store stays open for the process's life.
    scfgOpen();
    xHostID myHost = 0;
    scfgGetMyHostID(&myHost);

    HaVClust* list = nullptr;
    xui32     num = 0;
    if (sVClustByHostBlk(myHost, myBlkName, &list, &num) != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Shm.haGetVClustByBlkName fail blk(%s)", fn, myBlkName);
        return uFalse;
    }
    // The list lies in the view's copy area; keep only the ids.
    if (num > CC_GEN_SHM_MAX_CLUST * 2)
        num = CC_GEN_SHM_MAX_CLUST * 2;
    xVClustID ids[CC_GEN_SHM_MAX_CLUST * 2];
    for (xui32 i = 0; i < num; i++)
        ids[i] = list[i].mID;

    mClustCnt = 0;
    mGssVcCnt = 0;
    for (xui32 i = 0; i < num; i++) {
        xVClustID id = ids[i];
        ULOG(LOG_DEB0, MOD_APP, kSrc, "%s blk(%s) has VCID(%d)", fn, myBlkName, static_cast<int>(id));
        HaVClust vc;
        if (haGetVClust(id, &vc) != haRtn_SUCCESS)
            continue;
        // Caps the reported server count at the size limit, so that the loop cannot read beyond
        // mVServerID.
        xui32 members = vc.mVServerNum < HA_MAX_VSERVER_PER_VCLUST ? vc.mVServerNum : HA_MAX_VSERVER_PER_VCLUST;
        bool  local = false;
        for (xui32 m = 0; m < members && !local; m++) {
            xHostID h = 0;
            local = haGetHostID(vc.mVServerID[m], &h) == haRtn_SUCCESS && h == myHost;
        }
        if (!local)
            continue;
        // The view lists a cluster once per local server that carries the
        // block; every table takes a cluster id once only.
        bool seen = false;
        // With local ids 5, 5, 7 in the list, the second 5 is skipped and mClustIds ends as 5, 7
        // with mClustCnt at 2.
        for (xui32 k = 0; k < mClustCnt && !seen; k++)
            seen = mClustIds[k] == id;
        if (seen)
            continue;
        if (mClustCnt >= CC_GEN_SHM_MAX_CLUST) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : blk(%s) has more than %u local clusters. the rest is ignored", fn,
                 myBlkName, CC_GEN_SHM_MAX_CLUST);
            break;
        }
        mClustIds[mClustCnt++] = id;
        // Counts the kept clusters that have more than one server. It uses the uncapped number and
        // comes after the duplicate test, so a cluster counts once.
        if (vc.mVServerNum > 1)
            mGssVcCnt++;
    }
    return uTrue;
}

void T_GenShm::AddTable(xui32 TbId, Boolean doSync, xui32 TuMax, xsize_t shmsize)
{
    // With all slots taken the table is dropped without a message; mAppInitShm later answers
    // uFalse for its id.
    if (countall < 0 || countall >= static_cast<xi32>(CC_GEN_SHM_MAX_TBL))
        return;
    T_tblShm& t = tblShm[countall];
    t.TbId = TbId;
    t.NeedSync = doSync;
    t.TbSize = shmsize;
    t.TuMax = TuMax;
    t.hashKeyLen = 0;
    t.hashKeyMetChoice = genKeyMethodChoiceUnDetermined;
    t.hashNumBucket = 0;
    t.hashMaxEperB = 0;
    countall++;
}

void T_GenShm::AddTable(xui32 TbId, Boolean doSync, xsize_t shmsize, xui32 hashKeyLen, GenKeyMethodChoice choice,
                        xui32 hashNumBucket, xui32 hashMaxEperB)
{
    if (countall < 0 || countall >= static_cast<xi32>(CC_GEN_SHM_MAX_TBL))
        return;
    T_tblShm& t = tblShm[countall];
    t.TbId = TbId;
    t.NeedSync = doSync;
    t.TbSize = shmsize;
    // Row capacity of a hash table: 1000 buckets of 4 entries give 4000 rows. The product is
    // formed in 32 bits, so both factors must keep it within that range.
    t.TuMax = hashNumBucket * hashMaxEperB;
    t.hashKeyLen = hashKeyLen;
    t.hashKeyMetChoice = choice;
    t.hashNumBucket = hashNumBucket;
    t.hashMaxEperB = hashMaxEperB;
    countall++;
}

Boolean T_GenShm::AttachShm()
{
    static const char fn[] = "AttachShm";
    // Starts again from 0, so a repeated call does not add the sizes twice. Tables of 100, 40 and
    // 60 bytes get offsets 0, 100 and 140 and a total of 200. No padding is put in between, so
    // each size must itself keep the next table aligned.
    sizeall = 0;
    for (xi32 i = 0; i < countall; i++) {
        T_tblShm& t = tblShm[i];
        t.OffSet = static_cast<xptrdiff_t>(sizeall);
        sizeall += t.TbSize;
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : tb(%d) size(%lu) offset(%lu)", fn, static_cast<int>(t.TbId), t.TbSize,
                  static_cast<unsigned long>(t.OffSet));
    }
    if (!mHandler.mOpen(shmKey, sizeall, isMaster)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Shm.Open fail. key(0x%08x) size(%lu)", fn, static_cast<unsigned>(shmKey),
             sizeall);
        return uFalse;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Shm.Open key(0x%08x) size(%lu)", fn, static_cast<unsigned>(shmKey),
              sizeall);
    // Set only after a successful open. Until then it stays null from InitEnv, which is how
    // mAppInitShm knows there is nothing to point into.
    shmPtr = mHandler.mShmPtr;
    // The creator must not wait: it clears the mark itself, so waiting here would never end.
    if (isMaster)
        return uTrue;
    // No limit: a creator still filling may take long, and one that died
    // shows in the line written every second.
    for (int waited = 0;; waited++) {
        // The acquire load pairs with the release store in mSetInitComplete. Once null from that
        // store is seen, the table contents written before it are visible too.
        if (initMark(mHandler.mShmHead).load(std::memory_order_acquire) == nullptr)
            return uTrue;
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<T_GenShm::AttachShm> wait init Complete(%d)", waited);
        UShmHandler::sSleep();
    }
}

// Finds the slot by table id and returns its address through mPtr. An unknown id or a segment not
// attached gives uFalse and leaves *mPtr untouched.
Boolean T_GenShm::mAppInitShm(xui32 tbl_id, void** mPtr)
{
    if (shmPtr == nullptr)
        return uFalse;
    for (xi32 i = 0; i < countall; i++) {
        if (tblShm[i].TbId != tbl_id)
            continue;
        // Only the offset is common to the processes. The address is worked out in each one, since
        // the segment may be mapped at different places.
        tblShm[i].objPtr = shmPtr + tblShm[i].OffSet;
        *mPtr = tblShm[i].objPtr;
        return uTrue;
    }
    return uFalse;
}

// The creator calls this before it starts filling; with the mark still null, an attacher would go
// straight on to unfinished tables. Without an attached segment only the log line is written.
void T_GenShm::mSetInitSts()
{
    ULOG(LOG_MAJ, MOD_APP, kSrc, "%s", "mSetInitSts");
    if (mHandler.mShmHead != nullptr)
        initMark(mHandler.mShmHead).store(reinterpret_cast<void*>(1), std::memory_order_release);
}

void T_GenShm::mSetInitComplete()
{
    ULOG(LOG_MAJ, MOD_APP, kSrc, "%s", "mSetInitComplete");
    if (mHandler.mShmHead != nullptr)
        initMark(mHandler.mShmHead).store(nullptr, std::memory_order_release);
}

// Asks once and does not wait, unlike AttachShm. Without an attached segment the answer is uFalse.
Boolean T_GenShm::mIsInitComplete()
{
    if (mHandler.mShmHead == nullptr)
        return uFalse;
    return initMark(mHandler.mShmHead).load(std::memory_order_acquire) == nullptr ? uTrue : uFalse;
}

// Looks up the active server of the cluster and then that server's host. A failed lookup also
// gives uFalse, so that answer does not prove that another host is active.
Boolean ccIsHaActiveVC(xui8 VCID, xHostID hostID)
{
    xVServerID vs = 0;
    if (haGetActVServer(VCID, &vs) != haRtn_SUCCESS)
        return uFalse;
    xHostID h = 0;
    if (haGetHostID(vs, &h) != haRtn_SUCCESS)
        return uFalse;
    return h == hostID ? uTrue : uFalse;
}
