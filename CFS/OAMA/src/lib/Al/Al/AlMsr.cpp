/*
 * Builds and reads a directory of statistics tables in a System V shared memory segment. A header
 * with version name and block count is followed by one block per table and own virtual cluster,
 * each made of an info head, field records and a data area. alMsrInit sizes the segment, opens or
 * keeps it, and has mSetTable write the directory if the segment is new. Lookups then follow the
 * next offsets from block to block. sSize and mSetTable add up blocks in the same way and must
 * stay in step. Locking is left to the caller, through alMsrSemLock and alMsrSemUnlock.
 */
#include "CFS/OAMA/Al/Al/AlMsr.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <climits>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USysV.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Al/AlUtil.h"

namespace {

constexpr const char* kSrc = "AlMsrMain";

#define MSR_BEGIN(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", name)
#define MSR_END(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", name)

// Goes through memcpy because base + off need not be aligned for a 4-byte read.
xui32 getU32(const xc8* base, xui32 off)
{
    xui32 v;
    memcpy(&v, base + off, 4);
    return v;
}

void putU32(xc8* base, xui32 off, xui32 v)
{
    memcpy(base + off, &v, 4);
}

// What a version or table name keeps: its first 31 characters.
void putName(xc8* dst, const xc8* src)
{
    // The whole name area is zeroed first and its last byte is not written again, so a stored name
    // has a NUL. A null src gives an empty name.
    memset(dst, 0, AL_MSR_NAME_LEN);
    if (src != nullptr)
        memcpy(dst, src, strnlen(src, AL_MSR_NAME_LEN - 1));
}

// A stored name against a given one, on what the segment keeps.
bool sameName(const xc8* stored, const xc8* given)
{
    // A given name of 40 characters matches its stored 31-character cut, so two names that differ
    // only after character 31 count as the same. A null name is compared as an empty one.
    return strncmp(stored, given != nullptr ? given : "", AL_MSR_NAME_LEN - 1) == 0;
}

// The own virtual clusters, copied: the HA list area is reused.
bool myClusters(xVClustID* ids, xui32* num)
{
    HaVClust* vc = nullptr;
    xui32     n = 0;
    if (haGetMyVClust(&vc, &n) != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "haGetMyVClust() is fail");
        return false;
    }
    // ids must have HA_SHM_COPY_VCLUST entries. Clusters beyond that number are dropped, from the
    // returned count too.
    for (xui32 i = 0; i < n && i < HA_SHM_COPY_VCLUST; i++)
        ids[i] = vc[i].mID;
    *num = n < HA_SHM_COPY_VCLUST ? n : HA_SHM_COPY_VCLUST;
    return true;
}

// Bytes of one row of an SPT_SHM table; -1 for a bad field type.
bool rowSize(const StatTable& t, xi64* pRow, xui32* pFieldCnt)
{
    xi64  row = 0;
    xui32 n = 0;
    // The field list ends at SDT_DATA_TYPE_NOUSE, and a null list gives 0 fields. For a table that
    // is not SPT_SHM the fields are counted but the row stays 0, since its block has field records
    // and no data area.
    for (const StatField* f = t.mField; f != nullptr && f->mType != SDT_DATA_TYPE_NOUSE; f++, n++) {
        if (t.mProcType != SPT_SHM)
            continue;
        xi32 sz = alUtilSizeOfDataType(f->mType);
        if (sz < 0) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "alUtilSizeOfDataType() is fail");
            return false;
        }
        // An array field counts once per element: a 4-byte type with 10 elements adds 40, and a
        // plain 8-byte field after it makes the row 48.
        row += (xi64)sz * (f->mIsArray != uFalse ? (xi64)f->mArrayElementNum : 1);
        // Past this no segment can hold it; stop before the sum can wrap.
        if (row > INT32_MAX || row < INT32_MIN)
            row = (xi64)INT32_MAX + 1;
    }
    *pRow = row;
    *pFieldCnt = n;
    return true;
}

// The data area of an SPT_SHM table, or 0.
xi64 areaSize(const StatTable& t, xi64 row)
{
    if (t.mProcType != SPT_SHM)
        return 0;
    // -1 marks a table that cannot be laid out, including a row that rowSize stopped at INT32_MAX
    // + 1. Callers must test for it before adding the area to an offset.
    if (row < 0 || t.mMaxRowCount < 0 || row > INT32_MAX)
        return -1;
    // A row of 48 with at most 10 rows gives 484. The product is 64-bit, so the total can exceed
    // INT32_MAX here and be caught by the caller.
    return row * t.mMaxRowCount + 4;
}

} // namespace

// The object starts without a segment or semaphore. alMsrInit fills in mSemId, and mShmOpen sets
// the pointer and size.
AlMsr::AlMsr(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pComMsg, OaRtn* pRetCode)
    : AlReqLib<AlMsrRow>(pBk, ntfyCb, userPtr, pComMsg, pRetCode), mShmPtr(nullptr), mSemId(-1), mShmSize(0)
{
}

// Computes the segment size for all tables and own clusters. A bad field type or a failing cluster
// query gives oaRtnFail, but a size that does not fit in 31 bits gives oaRtnSuccess with *pSize
// -1, so callers have to check both.
OaRtn AlMsr::sSize(StatTableInfo* pTableInfo, xi64* pSize)
{
    xi64 sum = 0;
    int  tables = 0;
    bool bad = false;
    for (const StatTable* t = pTableInfo->mTable; t != nullptr && t->mItem != 0; t++, tables++) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "procType(%d)", (int)t->mProcType);
        xi64  row = 0;
        xui32 cnt = 0;
        if (!rowSize(*t, &row, &cnt))
            return oaRtnFail;
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "talbeIdx(%d), field size(%d), fieldCnt(%d)", tables,
             (int)AL_MSR_FIELD_SIZE, (int)cnt);
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "maxRowSize(%d), rowSize(%d)", (int)t->mMaxRowCount, (int)row);
        xi64 area = areaSize(*t, row);
        if (area < 0)
            bad = true;
        // After the first table that does not fit, nothing more is added, so the sum cannot wrap.
        // The loop goes on regardless, which still checks the field types of the remaining tables.
        if (!bad)
            sum += AL_MSR_TABLE_INFO_SIZE + (xi64)AL_MSR_FIELD_SIZE * cnt + area;
        if (sum > INT32_MAX)
            bad = true;
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "shmInfo size(%d),tableInfo size(%d), tableCnt(%d)", (int)AL_MSR_SHM_INFO_SIZE,
         (int)AL_MSR_TABLE_INFO_SIZE, tables);
    xVClustID ids[HA_SHM_COPY_VCLUST];
    xui32     v = 0;
    if (!myClusters(ids, &v))
        return oaRtnFail;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "my vClustNum(%d)", (int)v);
    // sum covers one block of every table, and each cluster gets its own set: a sum of 1000 with 2
    // clusters needs 2000 bytes plus the header.
    xi64 size = AL_MSR_SHM_INFO_SIZE + (xi64)v * sum;
    if (bad || size > INT32_MAX)
        size = -1;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "shered memory size(%lld)", (long long)size);
    *pSize = size;
    return oaRtnSuccess;
}

OaRtn AlMsr::mGetStatTableSize(StatTableInfo* pTableInfo, xi32* pTableSize)
{
    MSR_BEGIN("mGetStatTableSize");
    if (oaNullArg(kSrc, {{pTableInfo, "pTableInfo"}, {pTableSize, "pTableSize"}}))
        return oaRtnInvalidParm;
    // The cast below loses nothing, as sSize gives at most INT32_MAX, or -1 for a layout that is
    // too big. That -1 reaches the caller together with oaRtnSuccess.
    xi64  size = 0;
    OaRtn r = sSize(pTableInfo, &size);
    if (r != oaRtnSuccess)
        return r;
    *pTableSize = (xi32)size;
    MSR_END("mGetStatTableSize");
    return oaRtnSuccess;
}

// Returns oaRtnAlreadyExist if a segment of the same size and version is there, and attaches it
// with its contents kept. Any other segment under the key is deleted and replaced by a zeroed one.
// That gives oaRtnSuccess, and the caller must then run mSetTable. mShmPtr and mShmSize are set on
// these two results alone, so a failure leaves them as they were.
OaRtn AlMsr::mShmOpen(xi32 shmKey, StatTableInfo* pTableInfo)
{
    MSR_BEGIN("mShmOpen");
    if (oaNullArg(kSrc, {{pTableInfo, "pTableInfo"}}))
        return oaRtnInvalidParm;
    xi64 size = 0;
    if (sSize(pTableInfo, &size) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "alMsrGetShmSize() is fail");
        return oaRtnFail;
    }
    if (size < 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "Invalid shm size(%lld)", (long long)size);
        return oaRtnFail;
    }
    void* p = nullptr;
    xi32  id = uShmIsExist((key_t)shmKey);
    if (id >= 0) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "shmId(%d) already exists", (int)id);
        shmid_ds ds{};
        if (shmctl(id, IPC_STAT, &ds) != 0) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "shmctl() is fail");
            return oaRtnFail;
        }
        // The size is compared before attaching. A segment of another size cannot hold this
        // layout, so its version does not matter and it goes straight to the delete.
        if ((xi64)ds.shm_segsz != size) {
            ULOG(LOG_WARN, MOD_LIBOAMA, kSrc, "different size: shm(%d),new(%d)", (int)ds.shm_segsz, (int)size);
        } else {
            if (uShmAttach((key_t)shmKey, (xsize_t)size, &p) < 0) {
                ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "uShmAttach() is fail");
                return oaRtnFail;
            }
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "uShmAttach() is success, shmId(%d)", (int)id);
            // The version name is the first thing in the segment, so its start can be compared
            // directly.
            const xc8* kept = static_cast<const xc8*>(p);
            const xc8* ver = pTableInfo->mVersion != nullptr ? pTableInfo->mVersion : "";
            if (sameName(kept, ver)) {
                ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "already exist shm ver: shm(%.31s),new(%s)", kept, ver);
                mShmPtr = static_cast<xc8*>(p);
                mShmSize = (xi32)size;
                MSR_END("mShmOpen");
                return oaRtnAlreadyExist;
            }
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "different version: shm(%.31s),new(%s)", kept, ver);
            uShmClose(p);
            p = nullptr;
        }
        // Reached for a different size or a different version. The old segment has to go before
        // uShmOpen below asks for the same key with the new size.
        if (uShmDelete(id) != 0) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "uShmDelete() is fail");
            return oaRtnFail;
        }
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "uShmDelete() is success, shmId(%d)", (int)id);
    }
    if (id < 0)
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "create new shm");
    id = uShmOpen((key_t)shmKey, (xsize_t)size, &p);
    if (id < 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "uShmOpen() is fail");
        return oaRtnFail;
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "uShmOpen() is success, shmId(%d)", (int)id);
    // The zeros make the block count 0, so mGetShmStatTable fails until mSetTable has written the
    // header.
    memset(p, 0, (size_t)size);
    mShmPtr = static_cast<xc8*>(p);
    mShmSize = (xi32)size;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "mShmPtr(%p)", (void*)mShmPtr);
    MSR_END("mShmOpen");
    return oaRtnSuccess;
}

// Needs a successful mShmOpen with the same pTableInfo, because it writes through mShmPtr and
// takes mShmSize as its bound. Blocks run table by table and, within a table, cluster by cluster:
// tables A and B with clusters 1 and 2 give A1, A2, B1, B2.
OaRtn AlMsr::mSetTable(StatTableInfo* pTableInfo)
{
    MSR_BEGIN("mSetTable");
    if (oaNullArg(kSrc, {{pTableInfo, "pTableInfo"}}))
        return oaRtnInvalidParm;
    xVClustID ids[HA_SHM_COPY_VCLUST];
    xui32     v = 0;
    // The clusters are asked for again, not taken over from mShmOpen. If there are more of them by
    // now, the bound check in the loop stops the writing before the end of the segment is passed.
    if (!myClusters(ids, &v))
        return oaRtnFail;
    xui32 off = AL_MSR_SHM_INFO_SIZE;
    int   tables = 0;
    for (const StatTable* t = pTableInfo->mTable; t != nullptr && t->mItem != 0; t++, tables++) {
        xi64  row = 0;
        xui32 cnt = 0;
        if (!rowSize(*t, &row, &cnt))
            return oaRtnFail;
        xi64 area = areaSize(*t, row);
        for (xui32 c = 0; c < v; c++) {
            // End of this block and start of the next. A table with 3 fields and an area of 484
            // moves off by AL_MSR_TABLE_INFO_SIZE + 3 * AL_MSR_FIELD_SIZE + 484. The sum is
            // 64-bit, so it can be compared with mShmSize before it is cut down to an xui32.
            xi64 next = (xi64)off + AL_MSR_TABLE_INFO_SIZE + (xi64)AL_MSR_FIELD_SIZE * cnt + area;
            // The segment was sized from the same description.
            if (area < 0 || next > mShmSize)
                return oaRtnFail;
            // Put together in a zeroed local buffer, so that bytes not set below are defined, and
            // copied into the segment after the field records.
            xc8 head[AL_MSR_TABLE_INFO_SIZE] = {};
            putU32(head, AL_MSR_TI_ITEM, (xui32)t->mItem);
            putName(head + AL_MSR_TI_NAME, t->mTableName);
            // The cluster is kept in one byte. Readers go through xui8, so that 200 comes back as
            // 200 and not as -56.
            head[AL_MSR_TI_VCLUST] = (xc8)ids[c];
            putU32(head, AL_MSR_TI_PROC_TYPE, (xui32)t->mProcType);
            putU32(head, AL_MSR_TI_MAX_ROW, (xui32)t->mMaxRowCount);
            putU32(head, AL_MSR_TI_DEL_AFTER, (xui32)t->mDelAfterResponse);
            putU32(head, AL_MSR_TI_NEXT, (xui32)next);
            putU32(head, AL_MSR_TI_ROW_SIZE, t->mProcType == SPT_SHM ? (xui32)row : 0);
            putU32(head, AL_MSR_TI_FIELD_COUNT, cnt);
            for (xui32 j = 0; j < cnt; j++) {
                const StatField& f = t->mField[j];
                ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "printf StatField");
                ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "mType (%d)", (int)f.mType);
                ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "mIsArray(%s)", f.mIsArray != uFalse ? "uTrue" : "uFalse");
                ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "mArrayElementNum(%d)", (int)f.mArrayElementNum);
                // The record is stored as it lies in memory, and sPrintBlock copies it back the
                // same way. The closing SDT_DATA_TYPE_NOUSE entry is not stored; the field count
                // in the head takes its place.
                memcpy(mShmPtr + off + AL_MSR_TABLE_INFO_SIZE + AL_MSR_FIELD_SIZE * j, &f, AL_MSR_FIELD_SIZE);
            }
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "talbeIdx(%d), field(%d), fieldCnt(%d)", tables, (int)AL_MSR_FIELD_SIZE,
                 (int)cnt);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "mProcType (%d)", (int)t->mProcType);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "maxRowSize(%d), rowSize(%d)", (int)t->mMaxRowCount, (int)row);
            memcpy(mShmPtr + off, head, sizeof(head));
            off = (xui32)next;
        }
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "tableCnt(%d)", tables);
    // The header last: a directory left half-written carries no version.
    putName(mShmPtr, pTableInfo->mVersion);
    // This counts blocks, not tables: 3 tables for 2 clusters give 6. Walks through the directory
    // are bounded by it.
    putU32(mShmPtr, AL_MSR_NAME_LEN, (xui32)tables * v);
    MSR_END("mSetTable");
    return oaRtnSuccess;
}

void AlMsr::sPrintHeader()
{
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- print AlMsrShmInfo");
    // strnlen limits the print, so a name without a NUL is not read past its AL_MSR_NAME_LEN
    // bytes.
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- version(%.*s)", (int)strnlen(mShmPtr, AL_MSR_NAME_LEN), mShmPtr);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- tableCnt(%d)", (int)getU32(mShmPtr, AL_MSR_NAME_LEN));
}

// Besides printing, this is the bounds check of both walks. uFalse means the info head at off
// would run past the segment, and the walk stops there. It has to be called before anything else
// is read from the block.
Boolean AlMsr::sPrintBlock(xui32 off, Boolean withFields)
{
    if ((xi64)off + AL_MSR_TABLE_INFO_SIZE > mShmSize)
        return uFalse;
    const xc8* b = mShmPtr + off;
    xui32      cnt = getU32(b, AL_MSR_TI_FIELD_COUNT);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- print AlMsrTableInfo");
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- item(%d)", (int)getU32(b, AL_MSR_TI_ITEM));
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- tableName(%.*s)", (int)strnlen(b + AL_MSR_TI_NAME, AL_MSR_NAME_LEN),
         b + AL_MSR_TI_NAME);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- vClusterId(%d)", (int)(xui8)b[AL_MSR_TI_VCLUST]);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- procType(%d)", (int)getU32(b, AL_MSR_TI_PROC_TYPE));
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- maxRowCount(%d)", (int)getU32(b, AL_MSR_TI_MAX_ROW));
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- delAfter(%d)", (int)getU32(b, AL_MSR_TI_DEL_AFTER));
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- nextOffset(%d)", (int)getU32(b, AL_MSR_TI_NEXT));
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- rowSize(%d)", (int)getU32(b, AL_MSR_TI_ROW_SIZE));
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- fieldCount(%d)", (int)cnt);
    if (withFields != uTrue)
        return uTrue;
    // A field record is printed only if it ends within the segment, so a count that is too large
    // stops the loop instead of reading on. The result is uTrue either way.
    for (xui32 j = 0; j < cnt && (xi64)off + AL_MSR_TABLE_INFO_SIZE + AL_MSR_FIELD_SIZE * (j + 1) <= mShmSize; j++) {
        StatField f;
        memcpy(&f, b + AL_MSR_TABLE_INFO_SIZE + AL_MSR_FIELD_SIZE * j, sizeof(f));
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- printf StatField");
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- mType (%d)", (int)f.mType);
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- mIsArray(%s)", f.mIsArray != uFalse ? "uTrue" : "uFalse");
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "- mArrayElementNum(%d)", (int)f.mArrayElementNum);
    }
    return uTrue;
}

// Looks for the SPT_SHM block with this item, name and cluster and points *pptr at its data area
// inside the segment; nothing is copied. On failure *pptr is left alone. A null pptr gives
// oaRtnFail, while a null pTableName gives oaRtnInvalidParm.
OaRtn AlMsr::mGetShmStatTable(xui32 item, const xc8* pTableName, xVClustID vClust, xc8** pptr)
{
    MSR_BEGIN("mGetShmStatTable");
    if (oaNullArg(kSrc, {{pTableName, "pTableName"}}))
        return oaRtnInvalidParm;
    if (mShmPtr == nullptr || pptr == nullptr)
        return oaRtnFail;
    sPrintHeader();
    xui32 count = getU32(mShmPtr, AL_MSR_NAME_LEN);
    if (count == 0)
        return oaRtnFail;
    xui32 off = AL_MSR_SHM_INFO_SIZE;
    for (xui32 i = 0; i < count; i++) {
        if (sPrintBlock(off, uFalse) != uTrue)
            break;
        const xc8* b = mShmPtr + off;
        // The data area lies behind the head and the field records; with 3 fields it starts 3 *
        // AL_MSR_FIELD_SIZE after the head.
        xui32      data = off + AL_MSR_TABLE_INFO_SIZE + AL_MSR_FIELD_SIZE * getU32(b, AL_MSR_TI_FIELD_COUNT);
        // Tables of another mProcType have a block but no data area, so they are passed over even
        // if item, name and cluster match. The limit on data keeps the returned pointer from lying
        // beyond the segment.
        if (getU32(b, AL_MSR_TI_PROC_TYPE) == SPT_SHM && getU32(b, AL_MSR_TI_ITEM) == item &&
            sameName(b + AL_MSR_TI_NAME, pTableName) && (xui8)b[AL_MSR_TI_VCLUST] == vClust && data <= (xui32)mShmSize) {
            *pptr = mShmPtr + data;
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "offset(%d)", (int)data);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "found shmPtr(%p), appPtr(%p)", (void*)mShmPtr, (void*)*pptr);
            MSR_END("mGetShmStatTable");
            return oaRtnSuccess;
        }
        // In the last block this is the end of the directory. The count ends the loop before a
        // block is read there.
        xui32 next = getU32(b, AL_MSR_TI_NEXT);
        // A directory never runs backwards.
        if (next <= off)
            break;
        off = next;
    }
    ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not found shm ptr");
    return oaRtnFail;
}

OaRtn AlMsr::mPrintShmTable()
{
    MSR_BEGIN("mPrintShmTable");
    if (mShmPtr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "null pointer(mShmPtr)");
        return oaRtnFail;
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "mShmPtr(%p)", (void*)mShmPtr);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "size AlMsrShmInfo(%ld)", (long)AL_MSR_SHM_INFO_SIZE);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "size AlMsrTalbeInfo(%ld)", (long)AL_MSR_TABLE_INFO_SIZE);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "size StatField(%ld)", (long)AL_MSR_FIELD_SIZE);
    sPrintHeader();
    xui32 count = getU32(mShmPtr, AL_MSR_NAME_LEN);
    xui32 off = AL_MSR_SHM_INFO_SIZE;
    // The same walk as in mGetShmStatTable, with field records printed too. If it is cut short by
    // an offset that does not fit, the method still returns oaRtnSuccess.
    for (xui32 i = 0; i < count; i++) {
        if (sPrintBlock(off, uTrue) != uTrue)
            break;
        xui32 next = getU32(mShmPtr + off, AL_MSR_TI_NEXT);
        if (next <= off)
            break;
        off = next;
    }
    MSR_END("mPrintShmTable");
    return oaRtnSuccess;
}

// Creates the object, its semaphore and its segment, in that order. *ppNewEntity is set last, so
// it is unchanged after a failure. A kept segment counts as success just like a new one.
OaRtn alMsrInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, key_t shmKey, key_t semKey,
                StatTableInfo* pTableInfo, AlMsr** ppNewEntity)
{
    MSR_BEGIN("alMsrInit");
    // Picks the first null argument for the log. ntfyCb and userPtr are not checked here and go to
    // the constructor as they are.
    const char* bad = pBk == nullptr          ? "pBk"
                      : pMsg == nullptr       ? "pMsg"
                      : pTableInfo == nullptr ? "pTableInfo"
                      : ppNewEntity == nullptr ? "ppNewEntity"
                                               : nullptr;
    if (bad != nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(%s=null)", bad);
        return oaRtnInvalidParm;
    }
    OaRtn  cr = oaRtnAllocErr;
    AlMsr* lib = new (std::nothrow) AlMsr(pBk, ntfyCb, userPtr, pMsg, &cr);
    // Two failures meet here: nothrow new gives null when memory runs out, and an object that was
    // built but is not usable has mIsValid other than uTrue. delete on a null pointer does
    // nothing, so one path serves both.
    if (lib == nullptr || lib->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create AlMsr fail(%s)", oaUtilOaRtn2Str(lib != nullptr ? cr : oaRtnAllocErr));
        delete lib;
        return oaRtnAllocErr;
    }
    xi32 sem = uSemCreate(semKey, 1);
    if (sem < 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "mSemCreate() is fail(%d)", (int)sem);
        // The caller has not been given lib yet, so each failure from here on has to delete it.
        delete lib;
        return oaRtnFail;
    }
    lib->mSemId = sem;
    OaRtn r = lib->mShmOpen((xi32)shmKey, pTableInfo);
    if (r == oaRtnSuccess) {
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "mShmOpen() is success");
        OaRtn tr = lib->mSetTable(pTableInfo);
        if (tr != oaRtnSuccess) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "mSetTable() is fail(%s)", oaUtilOaRtn2Str(tr));
            // mShmPtr is read from lib, so the segment must be closed before lib is deleted.
            uShmClose(lib->mShmPtr);
            delete lib;
            return oaRtnFail;
        }
    } else if (r == oaRtnAlreadyExist) {
        // The directory and the rows already in the segment stay in use. Size and version match,
        // so mSetTable is not run again.
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "already exist shm");
    } else {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "mShmOpen() is fail(%s)", oaUtilOaRtn2Str(r));
        delete lib;
        return r;
    }
    *ppNewEntity = lib;
    MSR_END("alMsrInit");
    return oaRtnSuccess;
}

OaRtn alMsrTerm(AlMsr* pEntity)
{
    MSR_BEGIN("alMsrTerm");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oaRtnInvalidParm;
    // The pointer came in by value, so the caller's copy stays set and must not be used again.
    delete pEntity;
    MSR_END("alMsrTerm");
    return oaRtnSuccess;
}

OaRtn alMsrGetShmStatTable(AlMsr* pEntity, xui32 item, const xc8* pTableName, xVClustID vClust, xc8** pptr)
{
    MSR_BEGIN("alMsrGetShmStatTable");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}, {pTableName, "pTableName"}}))
        return oaRtnInvalidParm;
    // pptr is not checked here; the method refuses a null one. Its code is passed on unchanged.
    OaRtn r = pEntity->mGetShmStatTable(item, pTableName, vClust, pptr);
    if (r != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "mGetShmStatTable() is fail(%s)", oaUtilOaRtn2Str(r));
        return r;
    }
    MSR_END("alMsrGetShmStatTable");
    return oaRtnSuccess;
}

OaRtn alMsrPrintShmTable(AlMsr* pEntity)
{
    MSR_BEGIN("alMsrPrintShmTable");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oaRtnInvalidParm;
    OaRtn r = pEntity->mPrintShmTable();
    if (r != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "mPrintShmTable() is fail(%s)", oaUtilOaRtn2Str(r));
        return oaRtnFail;
    }
    return oaRtnSuccess;
}

// Takes the semaphore that alMsrInit stored in mSemId. Neither the lookup nor the print functions
// take it, so it should be held while the rows behind a looked-up pointer are used. Each success
// must be matched by one alMsrSemUnlock, on error paths too.
OaRtn alMsrSemLock(AlMsr* pEntity)
{
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oaRtnInvalidParm;
    if (uSemLock(pEntity->mSemId) != 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "uSemLock() is fail");
        return oaRtnFail;
    }
    return oaRtnSuccess;
}

// For a caller that got oaRtnSuccess from alMsrSemLock. After a failed lock there is nothing to
// release.
OaRtn alMsrSemUnlock(AlMsr* pEntity)
{
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oaRtnInvalidParm;
    if (uSemUnlock(pEntity->mSemId) != 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "uSemUnLock() is fail");
        return oaRtnFail;
    }
    return oaRtnSuccess;
}
