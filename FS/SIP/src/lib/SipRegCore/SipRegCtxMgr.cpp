// The registration segment: sizing, create or await the creator's layout,
// replication registration of the binding pool.
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"

#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "SipRegSpan.h"

namespace {
const char kSrc[] = "SipRegCtxMgr.cpp";

// Indexes into mTableId, mShmSize and mShmOffset, and at the same time the order of the tables in
// the segment. Changing the order changes the layout for each process that attaches.
enum { kPool = 0, kAor = 1, kPrid = 2 };
} // namespace

// Replication is reached through these two pointers: sOpenTbl calls sAddTbl to register a table
// and hands sSync to it as the change notifier.
SipRegCtxMgr::AddTblFn SipRegCtxMgr::sAddTbl = gssAppAddTbl;
GenShmChgdNotifyFn     SipRegCtxMgr::sSync = gssAppSync;

SipRegCtxMgr::SipRegCtxMgr()
    : mShm(), mGssEntity(nullptr), mShmKey(0), mTableSize(0), mTableId{0, 0, 0}, mOffset(0), mClustCnt(0),
      mClustIds(nullptr), mElementCnt(0), mShmSize{0, 0, 0}, mShmOffset{0, 0, 0}, mBindShmUId(nullptr),
      mAorShmHash(nullptr), mPridShmHash(nullptr)
{
    SipRegSpan span(kSrc, "SipRegCtxMgr::SipRegCtxMgr", __LINE__);
}

SipRegCtxMgr::~SipRegCtxMgr()
{
    SipRegSpan span(kSrc, "SipRegCtxMgr::~SipRegCtxMgr", __LINE__);
    // Table objects first: a part this process laid out gives its lock back
    // while the segment is still attached. The handle closes itself.
    sDropTables();
    delete[] mClustIds;
    mClustIds = nullptr;
}

// Works after a partial open too, since deleting a null pointer does nothing, and the reset
// pointers make a second call harmless.
void SipRegCtxMgr::sDropTables()
{
    delete mBindShmUId;
    delete mAorShmHash;
    delete mPridShmHash;
    mBindShmUId = nullptr;
    mAorShmHash = nullptr;
    mPridShmHash = nullptr;
}

// The bucket counts must match those mOpen passes to the open methods, or a table would not fit
// its part. For 1000 elements the AOR index gets 501 buckets and the PRID index 251; the + 1 keeps
// at least one bucket for tiny counts.
void SipRegCtxMgr::sTableSizes(xui32 clustCnt, xui32 elementCnt, xsize_t sizes[3])
{
    sizes[kPool] = BindShmUId::mGetRequiredSize(clustCnt, elementCnt);
    sizes[kAor] = AorShmHash::mGetRequiredSize(clustCnt, SIP_REG_HASH_KEY_LEN, elementCnt / 2 + 1,
                                               SIP_REG_HASH_PER_BUCKET);
    sizes[kPrid] = PridShmHash::mGetRequiredSize(clustCnt, SIP_REG_HASH_KEY_LEN, elementCnt / 4 + 1,
                                                 SIP_REG_HASH_PER_BUCKET);
}

Boolean SipRegCtxMgr::mInit(const SipCapaInfo* pCapaInfo)
{
    SipRegSpan span(kSrc, "SipRegCtxMgr::mInit", __LINE__);
    if (pCapaInfo == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCapaInfo");
        return uFalse;
    }
    xui32  cnt = 0;
    // The ids are copied before mTerm runs, so a failed copy leaves an earlier set-up as it was.
    // The array belongs to this object and is freed in mTerm or the destructor.
    xui32* ids = sipUtilCopyClustIds(pCapaInfo, "SipRegCtxMgr::mInit", &cnt);
    if (ids == nullptr)
        return uFalse;
    // Whatever an earlier set-up left is closed; the handle opens with its
    // default retry count.
    mTerm();
    mShm.mMaxRetryCnt = 0;
    for (int i = 0; i < 3; i++) {
        mShmSize[i] = 0;
        mShmOffset[i] = 0;
    }
    // These fields can be filled only after mTerm, which clears them.
    mClustCnt = cnt;
    mClustIds = ids;
    mShmKey = pCapaInfo->mRegShmKey;
    mTableId[kPool] = pCapaInfo->mRegTableId[0];
    // An id of -1 keeps a table out of replication, so of the three only the binding pool can be
    // replicated.
    mTableId[kAor] = -1;
    mTableId[kPrid] = -1;
    mElementCnt = pCapaInfo->mMaxBindNum;
    mGssEntity = static_cast<GssEntity*>(pCapaInfo->mGssHandler);
    mTableSize = 0;
    mOffset = 0;
    return uTrue;
}

// Needs a preceding mInit, which sets the counts and puts mTableSize back to 0. The creator and
// the attaching processes must use the same counts, because each works out the offsets for itself.
Boolean SipRegCtxMgr::mOpen(Boolean isShmMaster)
{
    SipRegSpan span(kSrc, "SipRegCtxMgr::mOpen", __LINE__);
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<SipRegCtxMgr::mOpen> Begin.");
    xsize_t sizes[3];
    sTableSizes(mClustCnt, mElementCnt, sizes);
    for (int i = 0; i < 3; i++) {
        // An index of more than 2^32 - 1 entries cannot be laid out.
        if (sizes[i] == (xsize_t)-1) {
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr::mOpen> shm open fail.");
            return uFalse;
        }
        // Each table starts where the previous one ends. Sizes 100, 40 and 20 give offsets 0, 100
        // and 140 and a total of 160.
        mShmOffset[i] = (xi64)mTableSize;
        mShmSize[i] = sizes[i];
        mTableSize += sizes[i];
    }
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc,
              "<SipRegCtxMgr::mOpen> total table size is %lu. (clustCnt:%d elementCnt:%d SipRegBindCtx size:%d "
              "size:%lu/%lu/%lu offset:%lu/%lu/%lu)",
              (unsigned long)mTableSize, (int)mClustCnt, (int)mElementCnt, (int)sizeof(SipRegBindCtx),
              (unsigned long)mShmSize[0], (unsigned long)mShmSize[1], (unsigned long)mShmSize[2],
              (unsigned long)mShmOffset[0], (unsigned long)mShmOffset[1], (unsigned long)mShmOffset[2]);
    if (!mShm.mOpen(mShmKey, mTableSize, isShmMaster)) {
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr::mOpen> shm open fail.");
        return uFalse;
    }
    // The tables are opened in segment order, and the first failure skips the rest.
    if (!mOpenBindShmUId() || !mOpenAorShmHash(mElementCnt / 2 + 1, SIP_REG_HASH_PER_BUCKET) ||
        !mOpenPridShmHash(mElementCnt / 4 + 1, SIP_REG_HASH_PER_BUCKET)) {
        // No table object may outlive the attach it points into.
        sDropTables();
        mShm.mClose();
        return uFalse;
    }
    return uTrue;
}

// Shared by the three open methods. The creator of the segment runs init to lay the table out; any
// other process waits for that to finish and then attaches its own notifier. The name arguments
// serve the log only.
template <class Tbl, class InitFn>
Boolean SipRegCtxMgr::sOpenTbl(Tbl** ppTbl, xui32 which, const char* fn, const char* initFn, const char* name,
                               const char* holdName, InitFn init)
{
    // Drops the object of an earlier open. The table object is private to this process; its
    // contents live in the segment at the part's offset.
    delete *ppTbl;
    *ppTbl = new (std::nothrow) Tbl(mShm.mShmPtr + mShmOffset[which], 0, mShmSize[which]);
    Tbl* tbl = *ppTbl;
    if (tbl == nullptr) {
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr::%s> %s init fail. err(%s)", initFn, name, "no memory");
        return uFalse;
    }
    xi32               tblId = mTableId[which];
    // Replication needs both an entity and a table id. Without them the table gets a null notifier
    // and is not registered below.
    bool               repl = mGssEntity != nullptr && tblId != -1;
    GenShmChgdNotifyFn chgFn = repl ? sSync : nullptr;
    // Decided by whether this process really created the segment, not by the isShmMaster flag
    // given to mOpen.
    if (mShm.mIsCreated) {
        if (!init(tbl, chgFn)) {
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr::%s> %s init fail. err(%s)", initFn, name, errorData.string);
            return uFalse;
        }
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr::%s> OK %s init", initFn, name);
    } else {
        // The creator lays the tables out in order and marks each complete
        // last; a look at once, then one after each sleep.
        if (!uShmAwait(mShm.mMaxRetryCnt, [&] { return tbl->mChkInitCompleted(tblId); })) {
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr::%s> polling timeout. err(%s)", fn, errorData.string);
            return uFalse;
        }
        // Done only after the wait, as the table must be complete before it is used. The notifier
        // is set separately here because this process does not run init.
        if (!tbl->mChgNtfyUser(tblId, chgFn, mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr)) {
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr::%s> %s->ChgNtfyUser(%u) fail. err(%s)", initFn, name,
                      (unsigned)tblId, errorData.string);
            return uFalse;
        }
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr::%s> %s->ChgNtfyUser(%u) OK", fn, name, (unsigned)tblId);
        for (xui32 i = 0; i < mClustCnt; i++)
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr::%s> %s->mGetHoldEleNum(clustId:%d)(%u) OK", fn, holdName,
                      (int)mClustIds[i], tbl->mGetHoldEleNum(mClustIds[i]));
    }
    // Creator and attaching process both register the table, identified by the segment key and its
    // offset.
    if (repl && !sAddTbl(mGssEntity, mShmKey, mTableSize, (xptrdiff_t)mShmOffset[which])) {
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr:%s> fail", fn);
        return uFalse;
    }
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipRegCtxMgr::%s> OK!", fn);
    return uTrue;
}

Boolean SipRegCtxMgr::mOpenBindShmUId()
{
    SipRegSpan span(kSrc, "SipRegCtxMgr::mOpenBindShmUId", __LINE__);
    // sOpenTbl calls the lambda only in the process that created the segment, with the notifier it
    // has chosen.
    return sOpenTbl(&mBindShmUId, kPool, "mOpenBindShmUId", "mOpen", "mBindShmUId", "REG_BIND_UID",
                    [this](BindShmUId* t, GenShmChgdNotifyFn chgFn) {
                        return t->mInit(mShmSize[kPool], 1, mElementCnt, nullptr, nullptr, chgFn, mTableId[kPool],
                                        mClustCnt, mClustIds, mGssEntity, uTrue);
                    });
}

Boolean SipRegCtxMgr::mOpenAorShmHash(xui32 numBucket, xui32 numEntryPerB)
{
    SipRegSpan span(kSrc, "SipRegCtxMgr::mOpenAorShmHash", __LINE__);
    // numBucket and numEntryPerB must be the values sTableSizes used for this part. mInit has set
    // the table id to -1, so chgFn arrives as null.
    return sOpenTbl(&mAorShmHash, kAor, "mOpenAorShmHash", "mOpenAorShmHash", "mAorShmHash", "mAorShmHash",
                    [&](AorShmHash* t, GenShmChgdNotifyFn chgFn) {
                        return t->mInit(mShmSize[kAor], SIP_REG_HASH_KEY_LEN, genKeyMethodChoiceDefOver16Byte,
                                        numBucket, numEntryPerB, nullptr, nullptr, chgFn, mTableId[kAor], mClustCnt,
                                        mClustIds, mGssEntity, uTrue);
                    });
}

Boolean SipRegCtxMgr::mOpenPridShmHash(xui32 numBucket, xui32 numEntryPerB)
{
    SipRegSpan span(kSrc, "SipRegCtxMgr::mOpenPridShmHash", __LINE__);
    // The same rules hold as for the AOR index, with the PRID part's own size and its smaller
    // bucket count.
    return sOpenTbl(&mPridShmHash, kPrid, "mOpenPridShmHash", "mOpenPridShmHash", "mPridShmHash", "mPridShmHash",
                    [&](PridShmHash* t, GenShmChgdNotifyFn chgFn) {
                        return t->mInit(mShmSize[kPrid], SIP_REG_HASH_KEY_LEN, genKeyMethodChoiceDefOver16Byte,
                                        numBucket, numEntryPerB, nullptr, nullptr, chgFn, mTableId[kPrid],
                                        mClustCnt, mClustIds, mGssEntity, uTrue);
                    });
}

// The table objects have to go before the segment is closed, because they point into it.
// Afterwards the counts are 0 and the ids are gone, so mInit must run again before mOpen.
void SipRegCtxMgr::mTerm()
{
    SipRegSpan span(kSrc, "SipRegCtxMgr::mTerm", __LINE__);
    sDropTables();
    mShm.mClose(); // the creator's close removes the segment
    delete[] mClustIds;
    mClustIds = nullptr;
    for (xi32& id : mTableId)
        id = 0;
    mTableSize = 0;
    mOffset = 0;
    mClustCnt = 0;
    mElementCnt = 0;
    mGssEntity = nullptr;
}
