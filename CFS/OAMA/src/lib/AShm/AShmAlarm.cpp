/*
 * Reads, changes and dumps a table of alarm rows that processes share. An object holds the values
 * of one row: callers fill it before an insert or update and read it after a select. Rows are
 * touched under a semaphore, and mInsert also rewrites the data file before letting it go. Selects
 * that can find several rows copy the matches into a buffer registered per object in sResultArray,
 * load the first into the object and leave the others to mSelectNext. The destructor gives that
 * buffer back.
 */
#include "CFS/OAMA/AShm/AShmAlarm.h"

#include <cstring>

#include "BASE/Util/USysV.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CFS/lib/OamShm/OamShmUtil.h"

SHM_OAMA_FLT_CUR_ALARM::SelectBuffArray* SHM_OAMA_FLT_CUR_ALARM::sResultArray = nullptr;

namespace {

constexpr const char* kSrc = "AShmAlarm";
constexpr const char* kFile = "OAMA_FLT_CUR_ALARM.data";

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

// Low 32 bits on both sides: a cause of 2^31 and more is found again.
inline bool sSamePc(xui64 rowPc, xi32 PC)
{
    return (xui32)rowPc == (xui32)PC;
}

// A row's text (at most cap - 1 characters) equal to the whole of text:
// "link-1" does not find the row of "link-10".
inline bool sSameText(const xc8* row, size_t cap, const xc8* text, size_t len)
{
    // The length test must come first: it keeps memcmp and row[len] inside the row. For text
    // "link-1" against "link-10" six characters agree, but row[6] is '0' and not the terminator,
    // so the answer is no. An empty text equals an empty row only.
    return len < cap && memcmp(row, text, len) == 0 && row[len] == '\0';
}

// The lock and log lines of the shared table helpers.
struct Access {
    static constexpr const char* src = kSrc;
    static Boolean lock() { return sLock(); }
    static Boolean unlock() { return sUnlock(); }
};

} // namespace

SHM_OAMA_FLT_CUR_ALARM::SHM_OAMA_FLT_CUR_ALARM()
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "create class SHM_OAMA_FLT_CUR_ALARM");
    ULOG(LOG_DEB3, MOD_APP, kSrc, "find : semId[%d]", (int)semId);
    mSetZero();
}

SHM_OAMA_FLT_CUR_ALARM::~SHM_OAMA_FLT_CUR_ALARM()
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "delete class SHM_OAMA_FLT_CUR_ALARM");
    // The registry outlives the object, so the entry for this address has to go now or it would
    // stay behind.
    DeleteSelectBuff(this);
}

void SHM_OAMA_FLT_CUR_ALARM::mSetZero()
{
    seqNo = probableCause = 0;
    specialProblem = 0;
    printRefNum[0] = 0;
    alarmLevel = 0;
    occurTime[0] = 0;
    hostId = vClusterId = vServerId = thresholdVal = 0;
    info[0] = 0;
    procKey[0] = 0;
    mIpcId = 0;
    mIdx = -1;
}

SHM_OAMA_FLT_CUR_ALARM::SelectBuff* SHM_OAMA_FLT_CUR_ALARM::GetSelectBuff(SHM_OAMA_FLT_CUR_ALARM* obj)
{
    return aShmGetSelectBuff(sResultArray, obj, kSrc);
}

Boolean SHM_OAMA_FLT_CUR_ALARM::DeleteSelectBuff(SHM_OAMA_FLT_CUR_ALARM* obj)
{
    return aShmDeleteSelectBuff(sResultArray, obj, kSrc);
}

// Leaves mIdx alone, because a row does not know its own index; callers that want it set do so
// themselves.
void SHM_OAMA_FLT_CUR_ALARM::sFromRow(const OamaAlarmTYPE& r)
{
    seqNo = (xui32)r.seqNo;
    probableCause = (xui32)r.probableCause;
    specialProblem = (xui16)r.specialProblem;
    oamShmCopy(printRefNum, r.printRefNum);
    alarmLevel = r.alarmLevel;
    oamShmCopy(occurTime, r.occurTime);
    hostId = r.hostId;
    vClusterId = r.vClusterId;
    vServerId = r.vServerId;
    thresholdVal = r.thresholdVal;
    oamShmCopy(info, r.info);
    oamShmCopy(procKey, r.procKey);
    mIpcId = r.ipcId;
}

void SHM_OAMA_FLT_CUR_ALARM::sToRow(OamaAlarmTYPE* r) const
{
    r->seqNo = seqNo;
    r->probableCause = probableCause;
    r->specialProblem = specialProblem;
    oamShmCopy(r->printRefNum, printRefNum);
    r->alarmLevel = alarmLevel;
    oamShmCopy(r->occurTime, occurTime);
    r->hostId = hostId;
    r->vClusterId = vClusterId;
    r->vServerId = vServerId;
    r->thresholdVal = thresholdVal;
    oamShmCopy(r->info, info);
    oamShmCopy(r->procKey, procKey);
    r->ipcId = mIpcId;
}

// Copies a buffered record with its mIdx, so after a select or mSelectNext the object also names
// the row it shows.
void SHM_OAMA_FLT_CUR_ALARM::sTake(const SHM_OAMA_FLT_CUR_ALARM& from)
{
    seqNo = from.seqNo;
    probableCause = from.probableCause;
    specialProblem = from.specialProblem;
    oamShmCopy(printRefNum, from.printRefNum);
    alarmLevel = from.alarmLevel;
    oamShmCopy(occurTime, from.occurTime);
    hostId = from.hostId;
    vClusterId = from.vClusterId;
    vServerId = from.vServerId;
    thresholdVal = from.thresholdVal;
    oamShmCopy(info, from.info);
    oamShmCopy(procKey, from.procKey);
    mIpcId = from.mIpcId;
    mIdx = from.mIdx;
}

// Creates nothing: it logs rows under the semaphore and leaves table and object as they are.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mCreateTable(OamaAlarmShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    xui32 held = shmUID->mHoldNum;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "shmUID->mMaxEleNum[%d]", (int)held);
    if (!sLock())
        return shmRtn_Fail;
    for (xui32 id = 0; id < held; id++) {
        OamaAlarmTYPE* r = nullptr;
        if (!shmUID->mFind((xi32)id, &r))
            continue;
        IpcAddrID a;
        a.value = r->ipcId;
        ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [%d#%d#%d#%s#%d#%s#%d#%d#%d#%d#%s#%s#%s]", (int)id,
             (int)(xi32)(xui32)r->seqNo, (int)(xi32)(xui32)r->probableCause, (int)r->specialProblem, r->printRefNum,
             r->alarmLevel, r->occurTime, (int)r->hostId, (int)r->vClusterId, (int)r->vServerId,
             (int)r->thresholdVal, r->info, r->procKey, ipcUtilAddrID2Str(a));
    }
    if (!sUnlock())
        return shmRtn_Fail;
    return shmRtn_Success;
}

// Stores the object as a new row. Equal rows are not looked for, so inserting the same object
// twice gives two rows. The checks run before the lock, so a refused object costs no semaphore
// call.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mInsert(OamaAlarmShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    // strnlen and not strlen, because the caller may have filled the array to its end. The
    // terminator is set afterwards: seven characters "ABCDEFG" in the array become "ABCDEF".
    if (strnlen(printRefNum, sizeof(printRefNum)) == 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "violate constraint: length(printRefNum) is zero");
        return shmRtn_Fail;
    }
    printRefNum[OAM_PRINT_REF_LEN - 1] = 0;
    if (strnlen(occurTime, sizeof(occurTime)) == 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "violate constraint: length(occurTime) is zero");
        return shmRtn_Fail;
    }
    occurTime[OAM_OCCUR_TIME_LEN - 1] = 0;
    info[OAM_INFO_LEN - 1] = 0;
    procKey[OAM_PROC_KEY_LEN - 1] = 0;
    if (!sLock())
        return shmRtn_Fail;
    xi32           uid = -1;
    // The lowest free index is taken: with 0 to 9 in use and 3 deleted, the next row goes to 3.
    // Null means a full table or a row that could not be reserved.
    OamaAlarmTYPE* row = oamShmTakeLowestFree<Access>(shmUID, &uid, uTrue, LOG_DEB3, MOD_APP, "mInsert(mPreISet) Fail",
                                                      "mInsert Fail");
    if (row == nullptr) {
        sUnlock();
        return shmRtn_Fail;
    }
    mIdx = uid;
    sToRow(row);
    // Still inside the lock, so the file shows the table as this insert left it. If writing fails
    // the caller gets a failure although the row is stored and mIdx names it; calling again would
    // add a second row.
    ShmRtn r = writeFile(shmUID);
    if (!sUnlock())
        return shmRtn_Fail;
    return r;
}

// Overwrites the whole row at recvIdx with the object's fields, so load the row with a select
// first and change only what differs; fields left at zero would erase stored values.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mUpdate(OamaAlarmShmUID* shmUID, xi32 recvIdx)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return oamShmUpdateAt<Access>(this, shmUID, recvIdx, LOG_DEB3, MOD_APP,
                                  [this](OamaAlarmTYPE* row) { sToRow(row); });
}

// Shared path of the two selects that may find several rows. With causes 8, 8, 9, 8 at indexes 0
// to 3, a search for 8 buffers rows 0, 1 and 3 and loads row 0 into this object. No match gives
// shmRtn_NoData, not shmRtn_Fail.
template <class Match>
ShmRtn SHM_OAMA_FLT_CUR_ALARM::sBufferedSelect(OamaAlarmShmUID* shmUID, Match match)
{
    return aShmBufferedSelect<Access>(
        GetSelectBuff(this), shmUID, match,
        [](SHM_OAMA_FLT_CUR_ALARM& rec, xi32 id, const OamaAlarmTYPE& row) {
            rec.sFromRow(row);
            rec.mIdx = id;
            ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [Pc:%d,SP:%d]", (int)id, (int)(xi32)(xui32)row.probableCause,
                 (int)row.specialProblem);
        },
        [this](const SHM_OAMA_FLT_CUR_ALARM& first) { sTake(first); });
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mSelect(OamaAlarmShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return sBufferedSelect(shmUID, [](const OamaAlarmTYPE&) { return true; });
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mSelect(OamaAlarmShmUID* shmUID, xi32 PC, xi32 SP)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return sBufferedSelect(shmUID, [=](const OamaAlarmTYPE& r) {
        // Both must be equal; SP -1 is no wildcard here. It turns into 0xFFFFFFFF, which no row
        // written from the 16-bit field holds.
        return sSamePc(r.probableCause, PC) && r.specialProblem == (xui32)SP;
    });
}

// Loads one row by index without using the buffer. mIdx keeps its earlier value, so mGetRID does
// not report recvIdx afterwards.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mSelect(OamaAlarmShmUID* shmUID, xi32 recvIdx)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sLock())
        return shmRtn_Fail;
    OamaAlarmTYPE* row = nullptr;
    bool           found = shmUID->mFind(recvIdx, &row) == uTrue;
    // The copy is made under the lock, since row points into the shared table and others may
    // change it after the unlock.
    if (found)
        sFromRow(*row);
    if (!sUnlock())
        return shmRtn_Fail;
    return found ? shmRtn_Success : shmRtn_Fail;
}

// Finds the first row, by lowest index, that agrees with all given values, and keeps nothing for
// mSelectNext. When none agrees, the object stays as it was.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mSelect(OamaAlarmShmUID* shmUID, xi32 PC, xi32 SP, xui32 hostID, xui32 cluId,
                                       xui32 srvId, const xc8* mInfo, const xc8* mProcKey)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    // Null counts as empty text, which matches rows with an empty text and is not a wildcard.
    const xc8* inf = mInfo != nullptr ? mInfo : "";
    const xc8* key = mProcKey != nullptr ? mProcKey : "";
    ULOG(LOG_DEB3, MOD_APP, kSrc, "PC [%d], SP[%d], hostid [%d], cluID [%d], srvId [%d]", (int)PC, (int)SP,
         (int)hostID, (int)cluId, (int)srvId);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "info [%s], mProcKey[%s]", inf, key);
    const bool   anyInfo = strcmp(inf, "notUse") == 0;
    const bool   anyKey = strcmp(key, "notUse") == 0;
    const size_t infLen = strlen(inf), keyLen = strlen(key);
    if (!sLock())
        return shmRtn_Fail;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "[PC,SP,hID,cID,sID,mInfo,mProcKey]");
    bool found = false;
    oamShmScan(shmUID, [&](xi32 id, OamaAlarmTYPE* r) {
        // True tells the scan to go on, false ends it. Among the numbers only SP has a value that
        // means any.
        if (!sSamePc(r->probableCause, PC) || (SP != -1 && r->specialProblem != (xui32)SP) || r->hostId != hostID ||
            r->vClusterId != cluId || r->vServerId != srvId)
            return true;
        if (!anyInfo && !sSameText(r->info, sizeof(r->info), inf, infLen))
            return true;
        if (!anyKey && !sSameText(r->procKey, sizeof(r->procKey), key, keyLen))
            return true;
        ULOG(LOG_DEB3, MOD_APP, kSrc, "Find! idx(%d) [%d,%d,%d,%d,%d,%s,%s]", (int)id,
             (int)(xi32)(xui32)r->probableCause, (int)r->specialProblem, (int)r->hostId, (int)r->vClusterId,
             (int)r->vServerId, r->info, r->procKey);
        sFromRow(*r);
        mIdx = id;
        found = true;
        return false;
    });
    if (!sUnlock())
        return shmRtn_Fail;
    return found ? shmRtn_Success : shmRtn_Fail;
}

// Walks the copies taken by the last buffered select, so later changes in the table do not show.
// shmRtn_NoData marks the end.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mSelectNext(OamaAlarmShmUID* shmUID)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return aShmSelectNext(GetSelectBuff(this), kSrc, [this](const SHM_OAMA_FLT_CUR_ALARM& next) { sTake(next); });
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mDelete(OamaAlarmShmUID* shmUID, xi32 PC, xi32 SP)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return oamShmDeleteAll<Access>(this, shmUID, nullptr, [=](const OamaAlarmTYPE& r) {
        return sSamePc(r.probableCause, PC) && r.specialProblem == (xui32)SP;
    });
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mDelete(OamaAlarmShmUID* shmUID, const xc8* printRefNumArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    // Null or empty text is found in each reference, so it deletes all rows. Text matches
    // anywhere: "403" hits "A4031", "B403" and "X4030".
    const xc8* text = printRefNumArg != nullptr ? printRefNumArg : "";
    return oamShmDeleteAll<Access>(this, shmUID, "Find printRefNum", [=](const OamaAlarmTYPE& r) {
        xc8 ref[OAM_PRINT_REF_LEN];
        oamShmCopy(ref, r.printRefNum);
        return strstr(ref, text) != nullptr;
    });
}

// The argument's type alone separates this from the delete by index: 1u removes the rows of
// cluster 1, (xi32)1 the row at index 1.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mDelete(OamaAlarmShmUID* shmUID, xui32 vClusterIdArg)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return oamShmDeleteAll<Access>(this, shmUID, "Find vClusterId",
                                   [=](const OamaAlarmTYPE& r) { return r.vClusterId == vClusterIdArg; });
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mDelete(OamaAlarmShmUID* shmUID, xi32 recvIdx)
{
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return oamShmDeleteAt<Access>(this, shmUID, recvIdx);
}

// Takes no lock itself, because mInsert calls it while holding the semaphore.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::writeFile(OamaAlarmShmUID* shmUID)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "writeFile");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    const xc8 f = fieldSeparator[0];
    const xc8 l = lineSeparator;
    // 4096: the longest line is 1,282 characters.
    auto format = [&](const OamaAlarmTYPE* r, xc8* line, xsize_t size) {
        // The precision stops each text one short of its array, even where a terminator is
        // missing. Casts to signed make a seqNo of 0xFFFFFFFE appear as -2. The last field is
        // followed by a separator too.
        return snprintf(line, size, "%d%c%d%c%d%c%.*s%c%d%c%.*s%c%d%c%d%c%d%c%d%c%.*s%c%.*s%c%d%c\n",
                        (int)(xi32)(xui32)r->seqNo, f, (int)(xi32)(xui32)r->probableCause, f,
                        (int)(xi32)r->specialProblem, f, (int)sizeof(r->printRefNum) - 1, r->printRefNum, f,
                        (int)r->alarmLevel, f, (int)sizeof(r->occurTime) - 1, r->occurTime, f, (int)(xi32)r->hostId,
                        f, (int)(xi32)r->vClusterId, f, (int)(xi32)r->vServerId, f, (int)(xi32)r->thresholdVal, f,
                        (int)sizeof(r->info) - 1, r->info, f, (int)sizeof(r->procKey) - 1, r->procKey, f,
                        (int)(xi32)r->ipcId, l);
    };
    ShmRtn rtn = oamShmWriteRows<4096>(shmUID, kFile, kSrc, MOD_APP, LOG_MIN, format);
    if (rtn != shmRtn_Success)
        return rtn;
    ULOG(LOG_MIN, MOD_APP, kSrc, "writeFile");
    return shmRtn_Success;
}
