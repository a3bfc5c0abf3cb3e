/*
 * Sets up the shared memory segment that holds a one-row base table followed by the threshold
 * profile, event profile, alarm and reg-info tables. initShm reads the keys and separators and
 * then, with the semaphore held, attaches an existing segment or has initShmData build one in five
 * steps. Each later step places its table at the offset worked out by the step before, and the
 * offsets are kept in the base row. An attaching process checks those offsets and the table
 * headers, then turns the offsets into pointers of its own. getShmUID only attaches, using the key
 * that initShm stored in OamaShmKey.
 */
#include "CFS/lib/OamShm/OamShmBase.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USysV.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CFS/lib/OamShm/OamShmUtil.h"

// Stays 0 until initShm has read the key. getShmUID and initShmData open the segment with it, so
// initShm must have got that far in this process first.
xui32 OamaShmKey = 0;

namespace {

constexpr const char* kSrc = "OamShmBase";
constexpr const char* kStars = "***********************************************";
// 47 stars and the terminating zero make 48.
static_assert(sizeof("***********************************************") == 48);

void sBegin(const char* fn)
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s", fn);
}

void sEnd(const char* fn)
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s", fn);
}

// The base table lies at offset 0, so the segment address is also the table address.
BaseInfoShmUID* sBaseTable(void* pShm)
{
    return static_cast<BaseInfoShmUID*>(pShm);
}

// The base row of a segment this process builds.
BaseTYPE* sBaseRow(shmBaseInfo* pInfo, const char* foundFmt)
{
    BaseTYPE* b = nullptr;
    // Index 0 is the only row, because initBase lays the table out for one row.
    if (!sBaseTable(pInfo->pShm)->mFind(0, &b)) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "mFind : Base Info not Set Fail");
        return nullptr;
    }
    // foundFmt is printed with one int, so each caller's text must hold exactly one %d.
    ULOG(LOG_DEB3, MOD_APP, kSrc, foundFmt, (int)b->testInt);
    return b;
}

// Reads a table header in place and changes nothing. The row count must equal the one this program
// was built with, so a table laid out for another count is refused. The offset must already be
// known to lie in the segment, as the header is read straight from it.
template <class T>
bool sTableLaidOut(const xc8* shm, xsize_t at, xui32 rows)
{
    const T* t = reinterpret_cast<const T*>(shm + at);
    return t->mIsValid == uTrue && t->mMaxEleNum == rows && t->mMinEleIndex == 0;
}

// Takes the four tables from the base row of an attached segment. A row
// left by a build that never finished is refused: its offsets would point
// the tables over each other.
ShmRtn sFillFromBase(void* pShm, BaseTYPE* baseInfo)
{
    BaseInfoShmUID* bt = sBaseTable(pShm);
    BaseTYPE*       b = nullptr;
    // The header is tested before mFind, so no lookup runs in a base table that was not laid out
    // for one row starting at index 0.
    if (bt->mIsValid != uTrue || bt->mMaxEleNum != 1 || bt->mMinEleIndex != 0 || !bt->mFind(0, &b))
        return shmRtn_Fail;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "find baseType : testInt[%d]", (int)b->testInt);
    // Offsets count from the start of the segment, so they hold wherever a process has it mapped.
    // The pointers also kept in the row belong to the process that built it and are not used here.
    const xsize_t pf = b->mPfOffSet, ev = b->mEvtPfOffSet, al = b->mAlarmOffSet, rg = b->mRegInfoOffSet;
    const xc8*    shm = static_cast<const xc8*>(pShm);
    // Each table must begin at or after the end of the one before it, and the last must end inside
    // the segment. The order of the tests matters: the offsets are compared first, and only then
    // are headers read through them. An offset still at 0, for example, fails because it lies
    // below the end of the table before it.
    bool          ok = b->testInt == OAM_BASE_TEST_INT && pf >= BaseInfoShmUID::mGetRequiredSize(1) &&
              ev >= pf + ProfileShmUID::mGetRequiredSize(OAM_THRESHOLD_PF_ROWS) &&
              al >= ev + EventPfShmUID::mGetRequiredSize(OAM_EVENT_PF_ROWS) &&
              rg >= al + OamaAlarmShmUID::mGetRequiredSize(OAM_ALARM_ROWS) &&
              rg <= OAM_COMMON_SHM_SIZE - RegInfoShmUID::mGetRequiredSize(OAM_REG_INFO_ROWS) &&
              sTableLaidOut<ProfileShmUID>(shm, pf, OAM_THRESHOLD_PF_ROWS) &&
              sTableLaidOut<EventPfShmUID>(shm, ev, OAM_EVENT_PF_ROWS) &&
              sTableLaidOut<OamaAlarmShmUID>(shm, al, OAM_ALARM_ROWS) &&
              sTableLaidOut<RegInfoShmUID>(shm, rg, OAM_REG_INFO_ROWS);
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc,
             "incomplete segment refused: testInt[%d] offsets[%lu,%lu,%lu,%lu]", (int)b->testInt, (unsigned long)pf,
             (unsigned long)ev, (unsigned long)al, (unsigned long)rg);
        return shmRtn_Fail;
    }
    xc8* base = static_cast<xc8*>(pShm);
    // The caller's record is written only after every check has passed, so a refusal leaves it as
    // it was. Only the segment address and the four table pointers are set; testInt and the
    // offsets in baseInfo are not.
    baseInfo->pShm = pShm;
    baseInfo->pPfshmUID = reinterpret_cast<ProfileShmUID*>(base + pf);
    baseInfo->pEvtPfShmUID = reinterpret_cast<EventPfShmUID*>(base + ev);
    baseInfo->pAlarmShmUID = reinterpret_cast<OamaAlarmShmUID*>(base + al);
    baseInfo->pRegInfoShmUID = reinterpret_cast<RegInfoShmUID*>(base + rg);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "baseInfo->pPfshmUID [%x]", (unsigned)(uintptr_t)baseInfo->pPfshmUID);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "baseInfo->pEvtPfShmUID [%x]", (unsigned)(uintptr_t)baseInfo->pEvtPfShmUID);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "baseInfo->pAlarmShmUID [%x]", (unsigned)(uintptr_t)baseInfo->pAlarmShmUID);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "baseInfo->pRegInfoShmUID [%x]", (unsigned)(uintptr_t)baseInfo->pRegInfoShmUID);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "baseInfo->pPfshmUID->mHoldNum [%d]", (int)baseInfo->pPfshmUID->mHoldNum);
    return shmRtn_Success;
}

// Lays out a table of rows rows in size bytes.
template <class T>
bool sInitRows(T* t, xsize_t size, xui32 rows, const char* failFmt, const char* doneFmt)
{
    xsize_t used = 0;
    // failFmt is printed with an int and a string, doneFmt with an int and a long, so the texts
    // callers pass must take those values in that order.
    if (!t->mInit(size, 0, rows, 0, &used)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, failFmt, (int)rows, errorData.string);
        return false;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, doneFmt, (int)t->mHoldNum, (long)used);
    return true;
}

} // namespace

// Finds or creates the semaphore, then finds or builds the segment, and fills baseInfo with
// pointers valid in this process. Any missing key, or a semaphore that can be neither opened nor
// created, ends it before the segment is touched.
ShmRtn initShm(BaseTYPE* baseInfo)
{
    sBegin("initShm");
    if (baseInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(baseInfo=null)");
        return shmRtn_Fail;
    }
    xui32   key = 0;
    ScfgRtn r = scfgGetSemKey("OAMA_COMMON_SEMKEY", &key);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "scfgGetSemKey() is fail(%d)", (int)r);
        return shmRtn_Fail;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "Get Sem Key Success : Key [%d]", (int)key);
    // Opening comes first so that later starters share the semaphore of the first one; it is
    // created only when the open fails.
    semId = uSemOpen((key_t)key);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "semId [%d]", (int)semId);
    if (semId < 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Semaphore Not Created , Create Semaphore");
        semId = uSemCreate((key_t)key, 1);
        if (semId < 0) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "Semaphore Create Fail");
            return shmRtn_Fail;
        }
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "Get Semaphore Success : semId [%d]", (int)semId);
    r = scfgGetShmKey("OAM_COMMON_SHMKEY", &OamaShmKey);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "scfgGetShmKey() is fail(%d)", (int)r);
        return shmRtn_Fail;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "Get SHm Key Success : Key [%d]", (int)OamaShmKey);
    // The profile classes format and check the lines of their data files with these globals, so
    // they must be set before those classes are used. The field separator is one character, and
    // the zeros after it end it as a string.
    lineSeparator = getLineSeparator();
    fieldSeparator[0] = getFieldSeparator();
    fieldSeparator[1] = fieldSeparator[2] = 0;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "get Separator Field[%c], Line[%c]", fieldSeparator[0], lineSeparator);
    // The lock covers both the attach attempt and the build. Without it two starting processes
    // could both find no segment and both build one; with it the second waits and then attaches
    // the finished segment.
    if (uSemLock(semId) < 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "uSemLock() is fail");
        return shmRtn_Fail;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "initShm Sem Lock Success");
    ShmRtn rtn;
    void*  pShm = nullptr;
    if (uShmAttach((key_t)OamaShmKey, OAM_COMMON_SHM_SIZE, &pShm) >= 0) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "Get pShm Success : Key [%x]", (unsigned)(uintptr_t)pShm);
        rtn = sFillFromBase(pShm, baseInfo);
        // A refused segment is only detached. It is neither removed nor rebuilt here, and initShm
        // returns the failure.
        if (rtn != shmRtn_Success)
            uShmClose(pShm);
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Shm Attach Fail Now ShmOpen\n");
        rtn = initShmData(baseInfo);
    }
    // Reached after success and failure alike, so the semaphore is released on both. A failing
    // unlock makes the result a failure even if baseInfo has been filled.
    if (uSemUnlock(semId) < 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "uSemUnlock() is fail");
        return shmRtn_Fail;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "initShm Sem UnLock Success");
    if (rtn == shmRtn_Success)
        sEnd("initShm");
    return rtn;
}

// Attaches to a segment that must already exist and never builds one. It takes no semaphore, so it
// can meet a segment still being built; the checks in sFillFromBase refuse it while the table
// headers are not all in place.
ShmRtn getShmUID(BaseTYPE* baseInfo)
{
    sBegin("getShmUID");
    if (baseInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(baseInfo=null)");
        return shmRtn_Fail;
    }
    void* pShm = nullptr;
    if (uShmAttach((key_t)OamaShmKey, OAM_COMMON_SHM_SIZE, &pShm) < 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Shm Attach Fail\n");
        return shmRtn_Fail;
    }
    if (sFillFromBase(pShm, baseInfo) != shmRtn_Success) {
        uShmClose(pShm);
        return shmRtn_Fail;
    }
    sEnd("getShmUID");
    return shmRtn_Success;
}

// Builds the segment and fills it. initShm calls this with the semaphore held, which keeps other
// starters out until the result is known.
ShmRtn initShmData(BaseTYPE* base)
{
    sBegin("initShmData");
    if (base == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(base=null)");
        return shmRtn_Fail;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "TOTAL_SHM_SIZE [%d]", (int)OAM_COMMON_SHM_SIZE);
    void* pShm = nullptr;
    xi32  id = uShmOpen((key_t)OamaShmKey, OAM_COMMON_SHM_SIZE, &pShm);
    if (id < 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Shm Create Fail\n");
        return shmRtn_Fail;
    }
    // Working record that carries addresses, sizes and offsets from one step to the next. It lives
    // only for the duration of the build.
    shmBaseInfo info{};
    info.pShm = pShm;
    info.sKey = OamaShmKey;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "%s", kStars);
    struct Step {
        ShmRtn (*fn)(shmBaseInfo*);
        const char* failLine;
    };
    // The order is fixed, because each step reads the offset left by the step before it. If the
    // base table took 200 bytes and the threshold table 800, initThresholdPf would start at 200
    // and initEventPf at 1000.
    const Step steps[] = {
        {initBase, "initBase Fail"},           {initThresholdPf, "initAlarmData Fail"},
        {initEventPf, "initEventPf Fail"},     {initOamaAlarm, "initOamaAlarm Fail"},
        {initRegInfo, "initRegInfo Fail"},
    };
    for (const Step& s : steps) {
        if (s.fn(&info) == shmRtn_Success)
            continue;
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s", s.failLine);
        // A half-built segment must not be attached by the next starter:
        // remove it while the semaphore is still held.
        uShmDelete(id);
        // A System V segment marked for removal lasts until its last detach, so this process must
        // let go of it too.
        uShmClose(pShm);
        return shmRtn_Fail;
    }
    // The caller's record changes only when all five steps have succeeded.
    base->pShm = pShm;
    base->pPfshmUID = info.pPfshmUID;
    base->pEvtPfShmUID = info.pEvtPfShmUID;
    base->pAlarmShmUID = info.pAlarmShmUID;
    base->pRegInfoShmUID = info.pRegInfoShmUID;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "%s", kStars);
    sEnd("initShmData");
    return shmRtn_Success;
}

// Detaches the segment from this process without removing it. The table pointers taken from it
// must not be used afterwards, and they are not cleared here.
ShmRtn closeShm(void* pShm)
{
    sBegin("closeShm");
    if (pShm == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pShm=null)");
        return shmRtn_Fail;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "Shm ptr [%x]", (unsigned)(uintptr_t)pShm);
    if (uShmClose(pShm) == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Shm Detach Success");
        return shmRtn_Success;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "Shm Detach Fail");
    return shmRtn_Fail;
}

// Lays out the base table at the start of the segment. Its size becomes the offset of the
// threshold table, so this step must run before the others, which also look up the row made here.
ShmRtn initBase(shmBaseInfo* pInfo)
{
    sBegin("initBase");
    if (pInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pInfo=null)");
        return shmRtn_Fail;
    }
    pInfo->mPfOffset = BaseInfoShmUID::mGetRequiredSize(1);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "shmUID->mGetRequiredSize(1) [%ld] ", (long)pInfo->mPfOffset);
    BaseInfoShmUID* bt = sBaseTable(pInfo->pShm);
    // Clears the bytes of the base table only; the later tables are prepared by their own mInit.
    memset(pInfo->pShm, 0, pInfo->mPfOffset);
    xsize_t used = 0;
    if (!bt->mInit(pInfo->mPfOffset, 0, 1, 0, &used)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "genATypeShmUIDCreate(%d) Fail. err(%s)", 1, errorData.string);
        return shmRtn_Fail;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "init Success Init SHM SIZE [%ld]", (long)used);
    xi32      uid = -1;
    BaseTYPE* row = nullptr;
    if (!bt->mPreSet(&uid, &row)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mPreset Fail : Base Info Set Fail");
        return shmRtn_Fail;
    }
    // sFillFromBase looks for this mark. It is written before the other tables exist, so alone it
    // does not show that a build finished; the offsets and headers do.
    row->testInt = OAM_BASE_TEST_INT;
    row->mPfOffSet = pInfo->mPfOffset;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "testInt set succ idx:[%d]", (int)uid);
    BaseTYPE* found = nullptr;
    // The row is looked up again by its index, to make sure the later steps will find it.
    if (!bt->mFind(uid, &found)) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "mFind : Base Info not Set Fail");
        return shmRtn_Fail;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "find baseType idx:[%d] testInt[%d]", (int)uid, (int)found->testInt);
    sEnd("initBase");
    return shmRtn_Success;
}

// Places the threshold table, records where the event table will begin, lays out the rows and then
// loads them. A failing load fails the step, and with it the whole build.
ShmRtn initThresholdPf(shmBaseInfo* pInfo)
{
    sBegin("initThresholdPf");
    if (pInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pInfo=null)");
        return shmRtn_Fail;
    }
    pInfo->pPfshmUID = reinterpret_cast<ProfileShmUID*>(static_cast<xc8*>(pInfo->pShm) + pInfo->mPfOffset);
    BaseTYPE* b = sBaseRow(pInfo, "find baseType testInt[%d]");
    if (b == nullptr)
        return shmRtn_Fail;
    // This address is valid only in the building process; others go by mPfOffSet.
    b->pPfshmUID = pInfo->pPfshmUID;
    pInfo->mPfSize = ProfileShmUID::mGetRequiredSize(OAM_THRESHOLD_PF_ROWS);
    // With an offset of 200 and a size of 800 the event table begins at 1000. The sum is kept in
    // pInfo for the next step and in the base row for processes that attach later.
    pInfo->mEvtPfOffset = pInfo->mPfOffset + pInfo->mPfSize;
    b->mEvtPfOffSet = pInfo->mEvtPfOffset;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mEvtPfOffset [%ld],mGetRqSize(MIN_ARRAY) [%ld] pInfo->mPfSize [%ld]",
         (long)pInfo->mEvtPfOffset, (long)pInfo->mPfSize, (long)pInfo->mPfSize);
    if (!sInitRows(pInfo->pPfshmUID, pInfo->mPfSize, OAM_THRESHOLD_PF_ROWS, "genATypeShmUIDCreate(%d) Fail. err(%s)",
                   "pPfshmUID->mInit Success , holdNum[%d], size [%ld]"))
        return shmRtn_Fail;
    ShmRtn r = oamShmLoadThresholdPf(pInfo->pPfshmUID);
    if (r == shmRtn_Success)
        sEnd("initThresholdPf");
    return r;
}

// Works like initThresholdPf one table further on: it starts at mEvtPfOffset, which that step must
// have set, and leaves mAlarmOffset for initOamaAlarm.
ShmRtn initEventPf(shmBaseInfo* pInfo)
{
    sBegin("initEventPf");
    if (pInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pInfo=null)");
        return shmRtn_Fail;
    }
    pInfo->sKey = OamaShmKey;
    pInfo->pEvtPfShmUID = reinterpret_cast<EventPfShmUID*>(static_cast<xc8*>(pInfo->pShm) + pInfo->mEvtPfOffset);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "pInfo->pShm[%x]", (unsigned)(uintptr_t)pInfo->pShm);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "shmUID [%x]", (unsigned)(uintptr_t)pInfo->pEvtPfShmUID);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "pInfo->pEvtPfShmUID [%x]", (unsigned)(uintptr_t)pInfo->pEvtPfShmUID);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "baseshmUID [%x]", (unsigned)(uintptr_t)pInfo->pShm);
    BaseTYPE* b = sBaseRow(pInfo, "find baseType : testInt[%d]");
    if (b == nullptr)
        return shmRtn_Fail;
    b->pEvtPfShmUID = pInfo->pEvtPfShmUID;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "baseType->pEvtPfShmUID [%x]", (unsigned)(uintptr_t)b->pEvtPfShmUID);
    pInfo->mEvtPfSize = EventPfShmUID::mGetRequiredSize(OAM_EVENT_PF_ROWS);
    pInfo->mAlarmOffset = pInfo->mEvtPfOffset + pInfo->mEvtPfSize;
    b->mAlarmOffSet = pInfo->mAlarmOffset;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mAlarmOffset[%ld], mGetRequiredSize(BIG_ARRAY_SIZE) [%ld] mEvtPfSize [%ld]",
         (long)pInfo->mAlarmOffset, (long)pInfo->mEvtPfSize, (long)pInfo->mEvtPfSize);
    if (!sInitRows(pInfo->pEvtPfShmUID, pInfo->mEvtPfSize, OAM_EVENT_PF_ROWS, "gen ShmUID Create(%d) Fail. err(%s)",
                   "initEvetPf mInit : holdNum [%d], usedSize [%ld]"))
        return shmRtn_Fail;
    ShmRtn r = oamShmLoadEventPf(pInfo->pEvtPfShmUID);
    if (r == shmRtn_Success)
        sEnd("initEventPf");
    return r;
}

// Places the table at the offset left by initEventPf and records the one for initRegInfo. Unlike
// the two profile steps it loads no data after laying out the rows.
ShmRtn initOamaAlarm(shmBaseInfo* pInfo)
{
    sBegin("initOamaAlarm");
    if (pInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pInfo=null)");
        return shmRtn_Fail;
    }
    pInfo->pAlarmShmUID = reinterpret_cast<OamaAlarmShmUID*>(static_cast<xc8*>(pInfo->pShm) + pInfo->mAlarmOffset);
    BaseTYPE* b = sBaseRow(pInfo, "find baseType testInt[%d]");
    if (b == nullptr)
        return shmRtn_Fail;
    b->pAlarmShmUID = pInfo->pAlarmShmUID;
    pInfo->mAlarmSize = OamaAlarmShmUID::mGetRequiredSize(OAM_ALARM_ROWS);
    pInfo->mRegInfoOffset = pInfo->mAlarmOffset + pInfo->mAlarmSize;
    b->mRegInfoOffSet = pInfo->mRegInfoOffset;
    // The middle figure is the size for 50 rows and is only logged; the table is sized by
    // OAM_ALARM_ROWS.
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mRegInfoOffset [%ld] mGetRequiredSize(MIN_ARRAY) [%ld] mAlarmSize [%ld]",
         (long)pInfo->mRegInfoOffset, (long)OamaAlarmShmUID::mGetRequiredSize(50), (long)pInfo->mAlarmSize);
    if (!sInitRows(pInfo->pAlarmShmUID, pInfo->mAlarmSize, OAM_ALARM_ROWS, "genATypeShmUIDCreate(%d) Fail. err(%s)",
                   "pAlarmShmUID->mInit Success mHoldNum [%d], size [%ld]"))
        return shmRtn_Fail;
    sEnd("initOamaAlarm");
    return shmRtn_Success;
}

// The last step, so there is no following offset to record. Once its header is in place, a process
// that attaches can find all four tables laid out.
ShmRtn initRegInfo(shmBaseInfo* pInfo)
{
    sBegin("initRegInfo");
    if (pInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pInfo=null)");
        return shmRtn_Fail;
    }
    pInfo->pRegInfoShmUID = reinterpret_cast<RegInfoShmUID*>(static_cast<xc8*>(pInfo->pShm) + pInfo->mRegInfoOffset);
    BaseTYPE* b = sBaseRow(pInfo, "find baseType testInt[%d]");
    if (b == nullptr)
        return shmRtn_Fail;
    // All four offsets have been set by the earlier steps, so this is the first point where they
    // can be logged together.
    ULOG(LOG_DEB3, MOD_APP, kSrc, "-------------- OFFSET CHK ------------------");
    ULOG(LOG_DEB3, MOD_APP, kSrc, "find baseType->mPfOffSet [%ld]", (long)b->mPfOffSet);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "find baseType->mEvtPfOffSet [%ld]", (long)b->mEvtPfOffSet);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "find baseType->mAlarmOffSet [%ld]", (long)b->mAlarmOffSet);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "find baseType->mRegInfoOffSet [%ld]", (long)b->mRegInfoOffSet);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "-------------- OFFSET CHK ------------------");
    b->pRegInfoShmUID = pInfo->pRegInfoShmUID;
    pInfo->mRegInfoSize = RegInfoShmUID::mGetRequiredSize(OAM_REG_INFO_ROWS);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mGetRequiredSize(MIN_ARRAY_SIZE) [%ld] pInfo->mRegInfoSize[%ld]",
         (long)RegInfoShmUID::mGetRequiredSize(50), (long)pInfo->mRegInfoSize);
    if (!sInitRows(pInfo->pRegInfoShmUID, pInfo->mRegInfoSize, OAM_REG_INFO_ROWS,
                   "gen pRegInfoShmUID Create(%d) Fail. err(%s)", "pRegInfoShmUID->mInit : mHoldNum [%d] size [%ld]"))
        return shmRtn_Fail;
    sEnd("initRegInfo");
    return shmRtn_Success;
}
