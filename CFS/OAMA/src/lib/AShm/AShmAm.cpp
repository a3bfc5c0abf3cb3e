/*
 * Gives processes access to a shared table of rows with three numbers: blkPhy, modId and
 * svcStatus. The first two select rows for searches, updates and deletes, but nothing keeps a pair
 * unique, so several rows may answer. An insert or an update by pair works under the semaphore and
 * rewrites the data file before releasing it. Searches collect their matches in a per-object
 * buffer, load the first into the object and leave the others to mSelectNext; the destructor
 * releases the buffer.
 */
#include "CFS/OAMA/AShm/AShmAm.h"

#include <cstring>

#include "BASE/Util/USysV.h"
#include "CFS/lib/OamShm/OamShmUtil.h"

SHM_OAMC_REG_INFO::SelectBuffArray* SHM_OAMC_REG_INFO::sResultArray = nullptr;
// Hook asked with the chosen index during an insert; returning true makes the insert behave as if
// reserving the row had failed. Null, the initial state, skips it.
Boolean (*SHM_OAMC_REG_INFO::sPreISetFails)(xi32 uid) = nullptr;

namespace {

constexpr const char* kSrc = "AShmAm";
constexpr const char* kFile = "OAMC_REG_INFO.data";

Boolean sNullTable(const void* shmUID)
{
    return oamShmNullTable(shmUID, kSrc);
}

Boolean sLock()
{
    return oamShmLock(kSrc);
}

Boolean sUnlock()
{
    return oamShmUnlock(kSrc);
}

// The lock and log lines of the shared table helpers.
struct Access {
    static constexpr const char* src = kSrc;
    static Boolean lock() { return sLock(); }
    static Boolean unlock() { return sUnlock(); }
};

void sLogFound(xi32 id, const RegInfoTYPE& r)
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [%d,%d,%d]", (int)id, (int)(xi32)r.blkPhy, (int)(xi32)r.modId,
         (int)(xi32)r.svcStatus);
}

} // namespace

SHM_OAMC_REG_INFO::SHM_OAMC_REG_INFO()
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "create class SHM_OAMC_REG_INFO");
    ULOG(LOG_DEB3, MOD_APP, kSrc, "find semId[%d]", (int)semId);
    mSetZero();
}

SHM_OAMC_REG_INFO::~SHM_OAMC_REG_INFO()
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "delete class SHM_OAMC_REG_INFO");
    DeleteSelectBuff(this);
}

void SHM_OAMC_REG_INFO::mSetZero()
{
    blkPhy = modId = svcStatus = 0;
    mIdx = -1;
}

SHM_OAMC_REG_INFO::SelectBuff* SHM_OAMC_REG_INFO::GetSelectBuff(SHM_OAMC_REG_INFO* obj)
{
    return aShmGetSelectBuff(sResultArray, obj, kSrc);
}

Boolean SHM_OAMC_REG_INFO::DeleteSelectBuff(SHM_OAMC_REG_INFO* obj)
{
    return aShmDeleteSelectBuff(sResultArray, obj, kSrc);
}

void SHM_OAMC_REG_INFO::sTake(const SHM_OAMC_REG_INFO& from)
{
    blkPhy = from.blkPhy;
    modId = from.modId;
    svcStatus = from.svcStatus;
    mIdx = from.mIdx;
}

// Only writes rows to the log; table and object stay unchanged.
ShmRtn SHM_OAMC_REG_INFO::mCreateTable(RegInfoShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    xui32 held = shmUID->mHoldNum;
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "shmUID->mMaxEleNum[%d]", (int)held);
    for (xui32 id = 0; id < held; id++) {
        RegInfoTYPE* r = nullptr;
        if (shmUID->mFind((xi32)id, &r))
            ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [%d#%d#%d]", (int)id, (int)(xi32)r->blkPhy,
                 (int)(xi32)r->modId, (int)(xi32)r->svcStatus);
    }
    return shmRtn_Success;
}

ShmRtn SHM_OAMC_REG_INFO::mInsert(RegInfoShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sLock())
        return shmRtn_Fail;
    // A negative result means no free index was found; the insert then lets mPreSet choose one and
    // fails if that fails too.
    xi32 free = oamShmLowestFree(shmUID);
    RegInfoTYPE* row = nullptr;
    xi32         uid = free;
    if (free >= 0) {
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "find empty space [%d]", (int)free);
        // The hook is asked first, so after a refusal mPreISet is not called and no row is
        // reserved.
        bool refused = sPreISetFails != nullptr && sPreISetFails(free);
        if (refused || !shmUID->mPreISet(free, &row, nullptr, uFalse)) {
            // No second try on another row.
            ULOG(LOG_MAJ, MOD_LIBOAMA, kSrc, "mPreISet Fail IDX : [%d]", (int)free);
            sUnlock();
            return shmRtn_Fail;
        }
    } else if (!shmUID->mPreSet(&uid, &row)) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "mPreSet Fail");
        sUnlock();
        return shmRtn_Fail;
    }
    mIdx = uid;
    row->blkPhy = blkPhy;
    row->modId = modId;
    row->svcStatus = svcStatus;
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "Insert blkPhy[%d], modId[%d]", (int)(xi32)blkPhy, (int)(xi32)modId);
    // The row is already stored, so a failed write returns a failure with the row in place and
    // mIdx set.
    ShmRtn r = writeFile(shmUID);
    if (!sUnlock())
        return shmRtn_Fail;
    return r;
}

ShmRtn SHM_OAMC_REG_INFO::writeFile(RegInfoShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    const xc8 f = fieldSeparator[0];
    const xc8 l = lineSeparator;
    // 64: the longest line is 37 characters.
    auto format = [&](const RegInfoTYPE* r, xc8* line, xsize_t size) {
        // The longest number, -2147483648, has 11 characters: three of them, three separators and
        // the newline make 37.
        return snprintf(line, size, "%d%c%d%c%d%c\n", (int)(xi32)r->blkPhy, f, (int)(xi32)r->modId, f,
                        (int)(xi32)r->svcStatus, l);
    };
    return oamShmWriteRows<64>(shmUID, kFile, kSrc, MOD_LIBOAMA, LOG_DEB3, format);
}

// Runs a buffered search and turns shmRtn_NoData into shmRtn_Fail after logging it, so callers of
// these selects cannot tell an empty result from other failures. a and b serve only the log line,
// and twoArgs must agree with the number of %d in noDataFmt.
template <class Match>
ShmRtn SHM_OAMC_REG_INFO::sBufferedSelect(RegInfoShmUID* shmUID, Match match, const char* noDataFmt, xui32 a,
                                          xui32 b, bool twoArgs)
{
    ShmRtn r = aShmBufferedSelect<Access>(
        GetSelectBuff(this), shmUID, match,
        [](SHM_OAMC_REG_INFO& rec, xi32 id, const RegInfoTYPE& row) {
            rec.blkPhy = row.blkPhy;
            rec.modId = row.modId;
            rec.svcStatus = row.svcStatus;
            rec.mIdx = id;
            sLogFound(id, row);
        },
        [this](const SHM_OAMC_REG_INFO& first) { sTake(first); });
    if (r != shmRtn_NoData)
        return r;
    if (twoArgs)
        ULOG(LOG_DEB3, MOD_APP, kSrc, noDataFmt, (int)(xi32)a, (int)(xi32)b);
    else
        ULOG(LOG_DEB3, MOD_APP, kSrc, noDataFmt, (int)(xi32)a);
    return shmRtn_Fail;
}

ShmRtn SHM_OAMC_REG_INFO::mSelect(RegInfoShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    // blkPhy and modId are the object's present values and go to the log only; they do not narrow
    // the search.
    return sBufferedSelect(shmUID, [](const RegInfoTYPE&) { return true; }, "No Data : blkPhy[%d], modId[%d]",
                           blkPhy, modId, true);
}

ShmRtn SHM_OAMC_REG_INFO::mSelect(RegInfoShmUID* shmUID, xui32 blkPhyArg, xui32 modIdArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return sBufferedSelect(
        shmUID, [=](const RegInfoTYPE& r) { return r.blkPhy == blkPhyArg && r.modId == modIdArg; },
        "No Data : blkPhy[%d], modId[%d]", blkPhyArg, modIdArg, true);
}

// An unsigned argument lands here, a signed one in the select by index: 3u finds the rows with
// blkPhy 3, (xi32)3 reads the row at index 3.
ShmRtn SHM_OAMC_REG_INFO::mSelect(RegInfoShmUID* shmUID, xui32 blkPhyArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return sBufferedSelect(shmUID, [=](const RegInfoTYPE& r) { return r.blkPhy == blkPhyArg; },
                           "No Data : blkPhy[%d]", blkPhyArg, 0, false);
}

// Copies the row while the semaphore is held and leaves mIdx as it was; without a row the fields
// keep their values too.
ShmRtn SHM_OAMC_REG_INFO::mSelect(RegInfoShmUID* shmUID, xi32 recvIdx)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sLock())
        return shmRtn_Fail;
    RegInfoTYPE* row = nullptr;
    bool         found = shmUID->mFind(recvIdx, &row) == uTrue;
    if (found) {
        sLogFound(recvIdx, *row);
        blkPhy = row->blkPhy;
        modId = row->modId;
        svcStatus = row->svcStatus;
    }
    if (!sUnlock())
        return shmRtn_Fail;
    if (!found) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "No Data : recvIdx [%d]", (int)recvIdx);
        return shmRtn_Fail;
    }
    return shmRtn_Success;
}

// The end of the walk comes back as shmRtn_NoData, unlike an empty first select, which gives
// shmRtn_Fail.
ShmRtn SHM_OAMC_REG_INFO::mSelectNext(RegInfoShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return aShmSelectNext(GetSelectBuff(this), kSrc, [this](const SHM_OAMC_REG_INFO& next) { sTake(next); });
}

// Writes only svcStatus, taken from the object, into each row with the given pair; the object's
// own blkPhy and modId play no part. With matches at 2 and 5 both change and mIdx ends as 5.
ShmRtn SHM_OAMC_REG_INFO::mUpdate(RegInfoShmUID* shmUID, xui32 blkPhyArg, xui32 modIdArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sLock())
        return shmRtn_Fail;
    xui32 changed = 0;
    oamShmScan(shmUID, [&](xi32 id, RegInfoTYPE* r) {
        if (r->blkPhy == blkPhyArg && r->modId == modIdArg) {
            r->svcStatus = svcStatus;
            mIdx = id;
            changed++;
        }
        return true;
    });
    // Nothing changed, so the file is left alone.
    if (changed == 0) {
        if (!sUnlock())
            return shmRtn_Fail;
        ULOG(LOG_MIN, MOD_APP, kSrc, "There is No Data to Update");
        return shmRtn_Fail;
    }
    ShmRtn r = writeFile(shmUID);
    if (!sUnlock())
        return shmRtn_Fail;
    return r;
}

// Replaces all three values, so unlike the update by pair it can give the row another blkPhy or
// modId.
ShmRtn SHM_OAMC_REG_INFO::mUpdate(RegInfoShmUID* shmUID, xi32 recvIdx)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return oamShmUpdateAt<Access>(this, shmUID, recvIdx, LOG_DEB3, MOD_LIBOAMA, [this](RegInfoTYPE* row) {
        row->blkPhy = blkPhy;
        row->modId = modId;
        row->svcStatus = svcStatus;
    });
}

ShmRtn SHM_OAMC_REG_INFO::mDelete(RegInfoShmUID* shmUID, xui32 blkPhyArg, xui32 modIdArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return oamShmDeleteAll<Access>(this, shmUID, nullptr,
                                   [=](const RegInfoTYPE& r) { return r.blkPhy == blkPhyArg && r.modId == modIdArg; });
}

// Removes the rows of blkPhyArg whatever their modId; a signed argument would call the delete by
// index.
ShmRtn SHM_OAMC_REG_INFO::mDelete(RegInfoShmUID* shmUID, xui32 blkPhyArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return oamShmDeleteAll<Access>(this, shmUID, nullptr, [=](const RegInfoTYPE& r) { return r.blkPhy == blkPhyArg; });
}

// Each row matches, so the table ends empty; on a table that is empty already the result is a
// failure.
ShmRtn SHM_OAMC_REG_INFO::mDeleteAll(RegInfoShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return oamShmDeleteAll<Access>(this, shmUID, nullptr, [](const RegInfoTYPE&) { return true; });
}

ShmRtn SHM_OAMC_REG_INFO::mDelete(RegInfoShmUID* shmUID, xi32 recvIdx)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return oamShmDeleteAt<Access>(this, shmUID, recvIdx);
}
