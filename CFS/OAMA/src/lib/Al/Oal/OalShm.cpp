/*
 * Reads trace jobs and the CPU load from shared memory and forwards measurement table requests to
 * the measurement library. Segments are attached on first use and then remembered in the entity,
 * in mShmPtr, mIsShmAttach and mSemId, indexed by library. Trace jobs are copied slot by slot
 * without a lock, and the copies are then logged or matched against a call. The CPU sample is
 * copied under a semaphore, checked for age and graded against a threshold profile. The
 * measurement calls find their AlMsr through the manager in mAlMg.
 */
#include <ctime>
#include <cstring>
#include <string_view>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USysV.h"
#include "CFS/OAMA/Al/Al/AlMsr.h"
#include "CFS/OAMA/Al/Oal/Oal.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CFS/lib/OamShm/OamShmFltProfile.h"
#include "CFS/OAMA/ACom/OaUtil.h"


namespace {

constexpr const char* kSrc = "OalShm";
constexpr xui32       kCpuProbableCause = 0x500;

#define OAL_BEGIN(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s", name)
#define OAL_END(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s", name)

// Clock used for the age check in oalGetCpuLoad. It is shared by all entities in the process and
// can be replaced through oalSetTimeFn.
time_t (*sTimeFn)(time_t*) = time;

// Texts of segments other processes write may fill their fields.
template <size_t N>
std::string_view sv(const xc8 (&f)[N])
{
    // Taking the array by reference lets N be the real field size, so a bare pointer will not
    // compile here. The view points into the field and must not outlive it.
    return std::string_view(f, strnlen(f, N));
}

// Expands to two arguments, the length and the text, to fill one "%.*s". The cast is there because
// the precision must be an int.
#define TXT(f) (int)sv(f).size(), (f)

void logJob(const OalTraceReqRegData& j)
{
    const OalTraceItem& i = j.mItem;
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc,
         "mJobId(%d) mCgDn(%.*s) mCdDn(%.*s) mSrcIP(%.*s) mDestIP(%.*s) mPrId(%.*s) mPuId(%.*s) mCgSvc(%.*s) "
         "mCdSvc(%.*s)",
         (int)j.mJobId, TXT(i.mCgDn), TXT(i.mCdDn), TXT(i.mSrcIP), TXT(i.mDestIP), TXT(i.mPrId), TXT(i.mPuId),
         TXT(i.mCgSvc), TXT(i.mCdSvc));
}

// Copies of the occupied slots. A slot whose id changes while it is copied
// is being rewritten: it is left out this time.
xui32 readJobs(const OalEntity* ent, OalTraceReqRegData* out)
{
    // The caller's array must hold OAL_TRACE_JOB_MAX entries. n never passes s, so the write to
    // out[n] stays inside it even when every slot is occupied.
    const xc8* shm = reinterpret_cast<const xc8*>(ent->mShmPtr[oalLib_Trace]);
    xui32      n = 0;
    for (xui32 s = 0; s < OAL_TRACE_JOB_MAX; s++) {
        const xc8* slot = shm + s * sizeof(OalTraceReqRegData);
        xui32      id = 0;
        // Reads the id from the first bytes of the slot, which relies on mJobId being the first
        // member of OalTraceReqRegData. An id of 0 marks a free slot.
        memcpy(&id, slot, sizeof(id));
        if (id == 0)
            continue;
        memcpy(&out[n], slot, sizeof(OalTraceReqRegData));
        memcpy(&id, slot, sizeof(id));
        // n is not advanced, so the next occupied slot overwrites the rejected copy. For example,
        // with ids 7, 0, 9, 12 where 9 is cleared during its copy, out holds 7 and 12 and n is 2.
        if (id != out[n].mJobId)
            continue;
        n++;
    }
    return n;
}

bool contains(std::string_view call, std::string_view job)
{
    // A job text matches anywhere within the call's text: "555" is found in "15551".
    return call.find(job) != std::string_view::npos;
}

// Decides whether a call meets a job's conditions. An empty job field sets no condition, and the
// fields that are filled must all agree. The type is compared as a whole value, not bit by bit, so
// 3 ends in the default case although 1 and 2 have cases.
bool matches(xui32 type, const OalTraceItem& job, const OalTraceItem& call)
{
    switch (type) {
    case 1:
    case 4:
    case 8:
    case 16: {
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "REGI mSrcIP(%.*s) mDestIP(%.*s)", TXT(job.mSrcIP), TXT(job.mDestIP));
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "REGI mCgDn(%.*s) mCdDn(%.*s)", TXT(job.mCgDn), TXT(job.mCdDn));
        // Without this test a job with four empty fields would match every call, because each part
        // of the expression below accepts an empty field.
        if (sv(job.mSrcIP).empty() && sv(job.mDestIP).empty() && sv(job.mCgDn).empty() && sv(job.mCdDn).empty()) {
            ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "Trace Job  Condition] mSrcIP(%.*s) mDestIP(%.*s) mCgDn(%.*s) mCdDn(%.*s)",
                 TXT(job.mSrcIP), TXT(job.mDestIP), TXT(job.mCgDn), TXT(job.mCdDn));
            ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "Trace Item Condition] mSrcIP(%.*s) mDestIP(%.*s) mCgDn(%.*s) mCdDn(%.*s)",
                 TXT(call.mSrcIP), TXT(call.mDestIP), TXT(call.mCgDn), TXT(call.mCdDn));
            ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "Trace Job & Trace Item Not Matched....");
            return false;
        }
        // Addresses must be equal, while the two Dn fields need only be contained in the call's. A
        // job with just mCgDn "555" therefore accepts a call from any address whose mCgDn is
        // "15551".
        return (sv(job.mSrcIP).empty() || sv(job.mSrcIP) == sv(call.mSrcIP)) &&
               (sv(job.mDestIP).empty() || sv(job.mDestIP) == sv(call.mDestIP)) &&
               (sv(job.mCgDn).empty() || contains(sv(call.mCgDn), sv(job.mCgDn))) &&
               (sv(job.mCdDn).empty() || contains(sv(call.mCdDn), sv(job.mCdDn)));
    }
    case 2: {
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "REGI mPrId(%.*s) mPuId(%.*s)", TXT(job.mPrId), TXT(job.mPuId));
        if (sv(job.mPrId).empty() && sv(job.mPuId).empty()) {
            ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "Trace Job  Condition] mPrId(%.*s) mPuId(%.*s)", TXT(job.mPrId),
                 TXT(job.mPuId));
            ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "Trace Item Condition] mPrId(%.*s) mPuId(%.*s)", TXT(call.mPrId),
                 TXT(call.mPuId));
            ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "Trace Job & Trace Item Not Matched....");
            return false;
        }
        return (sv(job.mPrId).empty() || contains(sv(call.mPrId), sv(job.mPrId))) &&
               (sv(job.mPuId).empty() || contains(sv(call.mPuId), sv(job.mPuId)));
    }
    case 32:
    case 48: {
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "REGI CgDn(%.*s) CgSvc(%.*s) - CdDn(%.*s) CdSvc(%.*s)", TXT(job.mCgDn),
             TXT(job.mCgSvc), TXT(job.mCdDn), TXT(job.mCdSvc));
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "curr CgDn(%.*s) CgSvc(%.*s) - CdDn(%.*s) CdSvc(%.*s)", TXT(call.mCgDn),
             TXT(call.mCgSvc), TXT(call.mCdDn), TXT(call.mCdSvc));
        // Here Dn must be equal, not merely contained, and Svc counts only when the job also gives
        // the Dn of the same side. A job with both Dn fields empty matches every call, unlike in
        // the cases above.
        bool cg = sv(job.mCgDn).empty() || (sv(job.mCgDn) == sv(call.mCgDn) &&
                                            (sv(job.mCgSvc).empty() || sv(job.mCgSvc) == sv(call.mCgSvc)));
        bool cd = sv(job.mCdDn).empty() || (sv(job.mCdDn) == sv(call.mCdDn) &&
                                            (sv(job.mCdSvc).empty() || sv(job.mCdSvc) == sv(call.mCdSvc)));
        return cg && cd;
    }
    case 64:
        // Looks at the mCgDn and mCgSvc pair alone; the mCdDn side plays no part. An empty mCgDn
        // matches every call, whatever mCgSvc holds.
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "REGI Dn(%.*s)  Svc(%.*s)", TXT(job.mCgDn), TXT(job.mCgSvc));
        return sv(job.mCgDn).empty() || (sv(job.mCgDn) == sv(call.mCgDn) &&
                                         (sv(job.mCgSvc).empty() || sv(job.mCgSvc) == sv(call.mCgSvc)));
    default:
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "Unknown prototype [%d:0x%02x]", (int)type, (unsigned)type);
        return false;
    }
}

// Gives null if there is no manager or it has no measurement library mounted. The cast holds only
// for the oalLib_Msrmt slot, so the index and the type must be changed together.
AlMsr* measurement(const OalEntity* ent)
{
    if (ent->mAlMg == nullptr || ent->mAlMg->mLibMnt[oalLib_Msrmt] == nullptr)
        return nullptr;
    return static_cast<AlMsr*>(ent->mAlMg->mLibMnt[oalLib_Msrmt]->mEntity);
}

void timeText(time_t t, xc8* buf, size_t len)
{
    // ctime_r is not told the buffer size and needs at least 26 bytes, so buf must be that large
    // whatever len says. If the time cannot be converted, the plain number of seconds is written
    // instead.
    if (ctime_r(&t, buf) == nullptr) {
        snprintf(buf, len, "%lld", (long long)t);
        return;
    }
    // Removes the newline ctime_r puts at the end. If there were none, strcspn would give the text
    // length and the NUL would just be rewritten.
    buf[strcspn(buf, "\n")] = '\0';
}

} // namespace

// Passing null restores the system clock.
void oalSetTimeFn(time_t (*fn)(time_t*))
{
    sTimeFn = fn != nullptr ? fn : time;
}

OalRtn oalAttachTraceJobShm(OalEntity* pEntity)
{
    OAL_BEGIN("oalAttachTraceJobShm");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oalRtn_NullPointer;
    // Attaches once per entity; later calls return success straight away. The flag is set only
    // after the pointer is stored, so a failed attempt is simply tried again by the next call.
    if (pEntity->mIsShmAttach[oalLib_Trace] != uTrue) {
        xui32   key = 0;
        ScfgRtn sr = scfgGetShmKey("OAMA_OAMC_SHMKEY", &key);
        if (sr != scfgRtnSucc) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "scfgGetShmKey() is fail(%d)", (int)sr);
            return oalRtn_Fail;
        }
        void* p = nullptr;
        if (uShmAttach((key_t)key, OAL_TRACE_JOB_SHM_SIZE, &p) < 0) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "uShmAttach(0x%x, %d) is fail", (unsigned)key, (int)OAL_TRACE_JOB_SHM_SIZE);
            return oalRtn_Fail;
        }
        pEntity->mShmPtr[oalLib_Trace] = static_cast<xuc8*>(p);
        pEntity->mIsShmAttach[oalLib_Trace] = uTrue;
    }
    OAL_END("oalAttachTraceJobShm");
    return oalRtn_Success;
}

// Copies all current jobs. jobInfo needs room for OAL_TRACE_JOB_MAX entries, as no size is passed
// in. No jobs at all is a success with *jobCnt 0, and a failed attach leaves *jobCnt unchanged.
OalRtn oalGetTraceJob(OalEntity* pEntity, OalTraceReqRegData* jobInfo, xui32* jobCnt)
{
    OAL_BEGIN("oalGetTraceJob");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}, {jobInfo, "jobInfo"}, {jobCnt, "jobCnt"}}))
        return oalRtn_NullPointer;
    OalRtn r = oalAttachTraceJobShm(pEntity);
    if (r != oalRtn_Success)
        return r;
    *jobCnt = readJobs(pEntity, jobInfo);
    for (xui32 i = 0; i < *jobCnt; i++)
        logJob(jobInfo[i]);
    OAL_END("oalGetTraceJob");
    return oalRtn_Success;
}

// Collects the ids of the jobs that match one call. Unlike the overload above, an empty result is
// reported as oalRtn_NotExist.
OalRtn oalGetTraceJob(OalEntity* pEntity, xui32 protoType, const OalTraceItem* pItem, OalTraceJobIdList* pJobIdList)
{
    OAL_BEGIN("oalGetTraceJob");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}, {pItem, "pItem"}, {pJobIdList, "pJobIdList"}}))
        return oalRtn_NullPointer;
    OalRtn r = oalAttachTraceJobShm(pEntity);
    if (r != oalRtn_Success)
        return r;
    memset(pJobIdList, 0, sizeof(*pJobIdList));
    OalTraceReqRegData jobs[OAL_TRACE_JOB_MAX];
    xui32              n = readJobs(pEntity, jobs);
    for (xui32 i = 0; i < n; i++) {
        // Ids are stored in slot order. Once OAL_TRACE_JOB_IDS of them are held, further matches
        // are dropped and the call still succeeds.
        if (matches(protoType, jobs[i].mItem, *pItem) && pJobIdList->mCount < OAL_TRACE_JOB_IDS)
            pJobIdList->mIds[pJobIdList->mCount++] = jobs[i].mJobId;
    }
    if (pJobIdList->mCount == 0) {
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "not exist matched trace job");
        return oalRtn_NotExist;
    }
    OAL_END("oalGetTraceJob");
    return oalRtn_Success;
}

OalRtn oalPrintTraceJob(OalEntity* pEntity)
{
    OAL_BEGIN("oalPrintTraceJob");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oalRtn_NullPointer;
    OalRtn r = oalAttachTraceJobShm(pEntity);
    if (r != oalRtn_Success)
        return r;
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "========>>> CURRENT TRACE JOB");
    OalTraceReqRegData jobs[OAL_TRACE_JOB_MAX];
    xui32              n = readJobs(pEntity, jobs);
    for (xui32 i = 0; i < n; i++)
        logJob(jobs[i]);
    OAL_END("oalPrintTraceJob");
    return oalRtn_Success;
}

// Returns the load and its alarm level from a sample another process keeps in shared memory. Both
// outputs stay untouched on every failure. allowedAge is in seconds, the unit of the clock.
OalRtn oalGetCpuLoad(OalEntity* pEntity, xf32* pCpuLoad, FltAlarmLevel* pLevel, xui32 allowedAge)
{
    OAL_BEGIN("oalGetCpuLoad");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}, {pCpuLoad, "pCpuLoad"}, {pLevel, "pLevel"}}))
        return oalRtn_NullPointer;
    // Both keys are looked up before anything is attached, so those failures leave nothing to
    // undo. The entity's fields are filled only when segment and semaphore are both ready, which
    // means a failed attempt starts over on the next call.
    if (pEntity->mIsShmAttach[oalLib_Rscmt] != uTrue) {
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "init shared memory");
        xui32   shmKey = 0, semKey = 0;
        ScfgRtn sr = scfgGetShmKey("OAMA_OARM_SHMKEY", &shmKey);
        if (sr != scfgRtnSucc) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "scfgGetShmKey() is fail(%d)", (int)sr);
            return oalRtn_Fail;
        }
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "OARM_SEMKEY INIT");
        sr = scfgGetSemKey("OAMA_OARM_SEMKEY", &semKey);
        if (sr != scfgRtnSucc) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "scfgGetSemKey() is fail(%d)", (int)sr);
            return oalRtn_Fail;
        }
        void* p = nullptr;
        xi32  id = uShmAttach((key_t)shmKey, OAL_CPU_LOAD_SHM_SIZE, &p);
        if (id < 0) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "uShmAttach() is fail(%d)", (int)id);
            return oalRtn_Fail;
        }
        xi32 sem = uSemCreate((key_t)semKey, 1);
        if (sem < 0) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "uSemCreate() is fail(%d)", (int)sem);
            // Detaches the segment just attached. The entity does not know of it yet, so the next
            // attempt would attach it a second time.
            uShmClose(p);
            return oalRtn_Fail;
        }
        pEntity->mShmPtr[oalLib_Rscmt] = static_cast<xuc8*>(p);
        pEntity->mSemId[oalLib_Rscmt] = sem;
        pEntity->mIsShmAttach[oalLib_Rscmt] = uTrue;
    }
    const xuc8* shm = pEntity->mShmPtr[oalLib_Rscmt];
    if (shm == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "pEntity->mShmPtr[oalLib_Rscmt] is NULL");
        return oalRtn_Fail;
    }
    // The time stamp and the idle value must come from the same update, so both are copied while
    // the semaphore is held. Nothing else is done under it, which keeps the writer's wait short.
    if (uSemLock(pEntity->mSemId[oalLib_Rscmt]) != 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "uSemLock() is fail");
        return oalRtn_Fail;
    }
    xi64 stamp = 0;
    xf32 idle = 0;
    memcpy(&stamp, shm, sizeof(stamp));
    // The sample holds the time stamp at offset 0 and the idle percentage at offset 8. The writer
    // has to use the same layout.
    memcpy(&idle, shm + 8, sizeof(idle));
    if (uSemUnlock(pEntity->mSemId[oalLib_Rscmt]) != 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "uSemUnlock() is fail");
        return oalRtn_Fail;
    }
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "cpu idle(%5.2f)", (double)idle);

    SHM_FLT_THRESHOLD_PROFILE pf;
    ProfileShmUID* table = pEntity->mAlMg != nullptr ? pEntity->mAlMg->mShmInfo.pPfshmUID : nullptr;
    // A missing manager, a missing table and a failed lookup all count as "no profile", which is
    // not an error.
    bool           found = table != nullptr && pf.mSelect(table, kCpuProbableCause, 0) == shmRtn_Success;

    time_t now = sTimeFn(nullptr);
    // An age equal to the limit passes: with allowedAge 30 and a stamp of 1000, time 1030 is
    // accepted and 1031 refused. The difference is signed, so a stamp later than the current time
    // is not treated as old.
    if ((xi64)now - stamp > (xi64)allowedAge) {
        xc8 a[64], b[64];
        timeText(now, a, sizeof(a));
        timeText((time_t)stamp, b, sizeof(b));
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid time");
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "time now-%s", a);
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "time shm-%s", b);
        return oalRtn_Fail;
    }
    // The segment stores idle time, so 12.5 idle gives a load of 87.5.
    xf32 load = 100.0f - idle;
    *pCpuLoad = load;
    // The load is still good without thresholds, so the call succeeds and fltAlarmLevelMax tells
    // the caller that no level could be worked out.
    if (!found) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "threshold profile not exist");
        *pLevel = fltAlarmLevelMax;
        return oalRtn_Success;
    }
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "cri[%u], maj[%u], min[%u]", pf.criVal, pf.majVal, pf.minVal);
    xf32 cri = (xf32)pf.criVal, maj = (xf32)pf.majVal, min = (xf32)pf.minVal;
    // Tests run from critical down and the first hit wins, so the thresholds must fall from cri to
    // min when orderType is non-zero and rise when it is 0. With 90, 80, 70 and a load of 85, 90
    // is missed and 80 met, giving major. With 10, 20, 30 in the other order, 15 also gives major.
    // A value equal to a threshold reaches that level.
    if (pf.orderType != 0)
        *pLevel = load >= cri   ? fltAlarmLevelCri
                  : load >= maj ? fltAlarmLevelMaj
                  : load >= min ? fltAlarmLevelMin
                                : fltAlarmLevelNor;
    else
        *pLevel = load <= cri   ? fltAlarmLevelCri
                  : load <= maj ? fltAlarmLevelMaj
                  : load <= min ? fltAlarmLevelMin
                                : fltAlarmLevelNor;
    OAL_END("oalGetCpuLoad");
    return oalRtn_Success;
}

OalRtn oalGetShmStatTable(OalEntity* pEntity, xui32 item, const xc8* pTableName, xVClustID vClust, xc8** pptr)
{
    OAL_BEGIN("oalGetShmStatTable");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}, {pTableName, "pTableName"}}))
        return oalRtn_NullPointer;
    if (alMsrGetShmStatTable(measurement(pEntity), item, pTableName, vClust, pptr) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "alMsrGetShmStatTable() is fail");
        return oalRtn_Fail;
    }
    // pptr is not part of the null check at the top, hence the test before it is read here.
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "get shmPtr(%p)", pptr != nullptr ? (void*)*pptr : nullptr);
    OAL_END("oalGetShmStatTable");
    return oalRtn_Success;
}

// Takes the measurement library's semaphore. After a success, the caller must call oalSemUnlock
// with the same entity, as both reach the semaphore through that entity's AlMsr.
OalRtn oalSemLock(OalEntity* pEntity)
{
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oalRtn_NullPointer;
    if (alMsrSemLock(measurement(pEntity)) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "alMsrSemLock() is fail");
        return oalRtn_Fail;
    }
    return oalRtn_Success;
}

OalRtn oalSemUnlock(OalEntity* pEntity)
{
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oalRtn_NullPointer;
    // A failure here means the release was not confirmed, so the caller should not assume the
    // semaphore is free.
    if (alMsrSemUnlock(measurement(pEntity)) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "alMsrSemUnlock() is fail");
        return oalRtn_Fail;
    }
    return oalRtn_Success;
}
