#include "CFS/OAMA/AShm/AShmAm.h"

#include <cstring>

#include "BASE/Util/USysV.h"
#include "CFS/lib/OamShm/OamShmUtil.h"

SHM_OAMC_REG_INFO::SelectBuffArray* SHM_OAMC_REG_INFO::sResultArray = nullptr;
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

template <class Fn>
void sReadScan(RegInfoShmUID* t, Fn fn)
{
    xui32 seen = 0;
    for (xui32 id = 0; id < t->mMaxEleNum && seen < t->mHoldNum; id++) {
        RegInfoTYPE* row = nullptr;
        if (!t->mFind((xi32)id, &row))
            continue;
        seen++;
        if (!fn((xi32)id, row))
            return;
    }
}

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
    xi32 free = -1;
    for (xui32 id = 0; id < shmUID->mMaxEleNum; id++) {
        if (!shmUID->mIsUsed((xi32)id)) {
            free = (xi32)id;
            break;
        }
    }
    RegInfoTYPE* row = nullptr;
    xi32         uid = free;
    if (free >= 0) {
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "find empty space [%d]", (int)free);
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
    ShmRtn r = writeFile(shmUID);
    if (!sUnlock())
        return shmRtn_Fail;
    return r;
}

ShmRtn SHM_OAMC_REG_INFO::writeFile(RegInfoShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    FILE* fp = oamShmOpenDataFile(kFile);
    if (fp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "File handler is NULL");
        return shmRtn_Fail;
    }
    const xc8 f = fieldSeparator[0];
    const xc8 l = lineSeparator;
    xc8       line[64]; // the longest line is 37 characters
    sReadScan(shmUID, [&](xi32, RegInfoTYPE* r) {
        int n = snprintf(line, sizeof(line), "%d%c%d%c%d%c\n", (int)(xi32)r->blkPhy, f, (int)(xi32)r->modId, f,
                         (int)(xi32)r->svcStatus, l);
        fwrite(line, 1, (xsize_t)n, fp);
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "write : [%s]", line);
        return true;
    });
    bool bad = ferror(fp) != 0;
    if (fclose(fp) != 0 || bad) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "File write fail(%s)", kFile);
        return shmRtn_Fail;
    }
    return shmRtn_Success;
}

template <class Match>
ShmRtn SHM_OAMC_REG_INFO::sBufferedSelect(RegInfoShmUID* shmUID, Match match, const char* noDataFmt, xui32 a,
                                          xui32 b, bool twoArgs)
{
    SelectBuff* sb = GetSelectBuff(this);
    if (sb == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetSelectBuff() is fail");
        return shmRtn_Fail;
    }
    sb->mSelectCnt = 0;
    sb->mNextSelectIdx = 0;
    if (!sLock())
        return shmRtn_Fail;
    sReadScan(shmUID, [&](xi32 id, RegInfoTYPE* row) {
        if (match(*row) && sb->mSelectCnt < ASHM_SELECT_BUFF_ROWS) {
            SHM_OAMC_REG_INFO& rec = sb->mSelectBuff[sb->mSelectCnt++];
            rec.blkPhy = row->blkPhy;
            rec.modId = row->modId;
            rec.svcStatus = row->svcStatus;
            rec.mIdx = id;
            sLogFound(id, *row);
        }
        return true;
    });
    if (!sUnlock())
        return shmRtn_Fail;
    if (sb->mSelectCnt == 0) {
        if (twoArgs)
            ULOG(LOG_DEB3, MOD_APP, kSrc, noDataFmt, (int)(xi32)a, (int)(xi32)b);
        else
            ULOG(LOG_DEB3, MOD_APP, kSrc, noDataFmt, (int)(xi32)a);
        return shmRtn_Fail;
    }
    sTake(sb->mSelectBuff[0]);
    sb->mNextSelectIdx = 1;
    return shmRtn_Success;
}

ShmRtn SHM_OAMC_REG_INFO::mSelect(RegInfoShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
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

ShmRtn SHM_OAMC_REG_INFO::mSelect(RegInfoShmUID* shmUID, xui32 blkPhyArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return sBufferedSelect(shmUID, [=](const RegInfoTYPE& r) { return r.blkPhy == blkPhyArg; },
                           "No Data : blkPhy[%d]", blkPhyArg, 0, false);
}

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

ShmRtn SHM_OAMC_REG_INFO::mSelectNext(RegInfoShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    SelectBuff* sb = GetSelectBuff(this);
    if (sb == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GetSelectBuff() is fail");
        return shmRtn_Fail;
    }
    if (sb->mSelectCnt == 0) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "no rows returned : selectCnt(%d)", (int)sb->mSelectCnt);
        return shmRtn_NoData;
    }
    if (sb->mNextSelectIdx < sb->mSelectCnt) {
        sTake(sb->mSelectBuff[sb->mNextSelectIdx++]);
        return shmRtn_Success;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "no more data : selectCnt(%d), nextIdx(%d)", (int)sb->mSelectCnt,
         (int)sb->mNextSelectIdx);
    return shmRtn_NoData;
}

ShmRtn SHM_OAMC_REG_INFO::mUpdate(RegInfoShmUID* shmUID, xui32 blkPhyArg, xui32 modIdArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sLock())
        return shmRtn_Fail;
    xui32 changed = 0;
    sReadScan(shmUID, [&](xi32 id, RegInfoTYPE* r) {
        if (r->blkPhy == blkPhyArg && r->modId == modIdArg) {
            r->svcStatus = svcStatus;
            mIdx = id;
            changed++;
        }
        return true;
    });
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

ShmRtn SHM_OAMC_REG_INFO::mUpdate(RegInfoShmUID* shmUID, xi32 recvIdx)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sLock())
        return shmRtn_Fail;
    RegInfoTYPE* row = nullptr;
    if (!shmUID->mFind(recvIdx, &row)) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "shmUID->mFind(%d) Fail. err(%s)", (int)recvIdx, errorData.string);
        if (!sUnlock())
            return shmRtn_Fail;
        ULOG(LOG_MIN, MOD_APP, kSrc, "There is No Data to Update");
        return shmRtn_Fail;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d)", (int)recvIdx);
    row->blkPhy = blkPhy;
    row->modId = modId;
    row->svcStatus = svcStatus;
    ShmRtn r = writeFile(shmUID);
    if (!sUnlock())
        return shmRtn_Fail;
    return r;
}

template <class Match>
ShmRtn SHM_OAMC_REG_INFO::sDeleteAll(RegInfoShmUID* shmUID, Match match)
{
    if (!sLock())
        return shmRtn_Fail;
    xui32 held = shmUID->mHoldNum, seen = 0, freed = 0;
    for (xui32 id = 0; id < shmUID->mMaxEleNum && seen < held; id++) {
        RegInfoTYPE* row = nullptr;
        if (!shmUID->mFind((xi32)id, &row))
            continue;
        seen++;
        if (!match(*row))
            continue;
        if (!shmUID->mReset((xi32)id)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "Delete Data Fail [%d]", (int)id);
            sUnlock();
            return shmRtn_Fail;
        }
        freed++;
    }
    if (freed == 0) {
        if (!sUnlock())
            return shmRtn_Fail;
        ULOG(LOG_MIN, MOD_APP, kSrc, "There is No Data to Delete");
        return shmRtn_Fail;
    }
    ShmRtn r = writeFile(shmUID);
    if (!sUnlock())
        return shmRtn_Fail;
    return r;
}

ShmRtn SHM_OAMC_REG_INFO::mDelete(RegInfoShmUID* shmUID, xui32 blkPhyArg, xui32 modIdArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return sDeleteAll(shmUID, [=](const RegInfoTYPE& r) { return r.blkPhy == blkPhyArg && r.modId == modIdArg; });
}

ShmRtn SHM_OAMC_REG_INFO::mDelete(RegInfoShmUID* shmUID, xui32 blkPhyArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return sDeleteAll(shmUID, [=](const RegInfoTYPE& r) { return r.blkPhy == blkPhyArg; });
}

ShmRtn SHM_OAMC_REG_INFO::mDeleteAll(RegInfoShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return sDeleteAll(shmUID, [](const RegInfoTYPE&) { return true; });
}

ShmRtn SHM_OAMC_REG_INFO::mDelete(RegInfoShmUID* shmUID, xi32 recvIdx)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sLock())
        return shmRtn_Fail;
    if (!shmUID->mReset(recvIdx)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Delete Data Fail [%d]", (int)recvIdx);
        sUnlock();
        return shmRtn_Fail;
    }
    ShmRtn r = writeFile(shmUID);
    if (!sUnlock())
        return shmRtn_Fail;
    return r;
}
