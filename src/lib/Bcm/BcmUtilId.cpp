// Context ids and IMS charging ids.
#include <cstdio>
#include <sys/time.h>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmMain.h"

namespace {
const char kSrc[] = "BcmUtilId";

// While this is null, gettimeofday supplies the time.
BcmUtilClockFn g_clockFn = nullptr;
xui16          g_icidSeq = 0; // printed, then incremented; wraps

void readClock(timeval* tv)
{
    if (g_clockFn != nullptr)
        g_clockFn(tv);
    else
        gettimeofday(tv, nullptr);
}
} // namespace

// Replaces the clock for both context ids and charging ids; null brings back the system clock.
void bcmUtilSetClockFn(BcmUtilClockFn fn)
{
    g_clockFn = fn;
}

BcmBcsmId bcmUtilMakeBcmBcsmId(B_bcsmType type, xui8 clustId, xui8 instId, xi32 uid)
{
    timeval tv;
    readClock(&tv);
    // From the low end: uid in bits 0-31, 17 bits of seconds from 32, cluster from 49, instance
    // from 57, type from 60. Casting uid to xui32 first stops a negative one from spreading into
    // the upper bits. The seconds repeat after 131072, about 36 hours.
    BcmBcsmId id = (BcmBcsmId)(xui32)uid | ((BcmBcsmId)tv.tv_sec & 0x1ffff) << 32 | (BcmBcsmId)clustId << 49 |
                   (BcmBcsmId)(instId & 0x7) << 57 | (BcmBcsmId)((xui32)type & 0x7) << 60;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : %s clustID(%u) instID(%u) uid(%u) created bcmBcsmId(%lx:%lu)", __func__,
         STR_B_bcsmType(type), (unsigned)clustId, (unsigned)instId, (unsigned)uid, (unsigned long)id,
         (unsigned long)id);
    return id;
}

BcmBcsmId bcmUtilChgInstId(BcmBcsmId id, xui8 instId)
{
    // Clears bits 57-59 before inserting the new instance; 9 is stored as 1.
    return (id & ~((BcmBcsmId)0x7 << 57)) | (BcmBcsmId)(instId & 0x7) << 57;
}

Boolean bcmUtilIsMyInst(const xc8* fn, BcmBcsmId id)
{
    const BcmMain* m = BcmMain::sInstance;
    xui8           inst = bcmUtilGetInstId(id);
    // Masked to three bits like the id's own field, so both sides compare alike.
    xui8           mine = m != nullptr ? (xui8)(m->mInstID & 0x7) : 0;
    if (m != nullptr && inst == mine)
        return uTrue;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : InstID(%u) != MyInstID(%u) BcmBcsmID(%lx) %s", fn, (unsigned)inst,
         (unsigned)mine, (unsigned long)id, STR_BcmBcsmId(id));
    return uFalse;
}

Boolean bcmUtilGenerateICID(CscfICID* pICID, BcmBcsmId bcsmId)
{
    if (pICID == nullptr)
        return uFalse;
    timeval tv;
    readClock(&tv);
    const BcmMain* m = BcmMain::sInstance;
    unsigned sysType = m != nullptr ? (unsigned)m->mSysType : 0;
    unsigned ipcId = m != nullptr ? (unsigned)m->mMyIpcID.ipcid_i : 0;
    // At least 40 characters plus the terminator; snprintf cuts at the size of CscfICID.
    snprintf(*pICID, sizeof(CscfICID), "%02x%08x_%016lx%08x_%04x", sysType, ipcId, (unsigned long)bcsmId,
             (unsigned)tv.tv_usec, (unsigned)g_icidSeq);
    // Separates ids made for one context in the same microsecond.
    g_icidSeq++;
    return uTrue;
}
