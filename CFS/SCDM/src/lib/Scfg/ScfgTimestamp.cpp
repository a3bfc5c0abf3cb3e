// The instance's side of the exchange with the process manager: start-up
// mark, liveness ticks that also adopt the log level and mask the manager
// sets, the version report and the process information.
//
// Every write changes only this process's own fields of its row, in place
// under the table's lock; the status, pid, reasons and log settings the
// process manager writes meanwhile are never written back over.
#include <cctype>
#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "ScfgInt.h"

using namespace scfgapi;

namespace {

// Whole seconds from the parameter's text: leading blanks and a sign
// allowed, digits up to the first other character. 0 for anything that is
// not a period of 1 s up to the longest whose milliseconds fit 32 bits.
xui32 periodSec(const xc8* text)
{
    const xc8* p = text;
    while (isspace((unsigned char)*p))
        p++;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        p++;
    }
    xui64 n = 0;
    bool  digits = false;
    for (; isdigit((unsigned char)*p); p++) {
        digits = true;
        if (n <= SCFG_TIMESTAMP_MAX_SEC)
            n = n * 10 + (xui64)(*p - '0');
    }
    if (!digits || neg || n == 0 || n > SCFG_TIMESTAMP_MAX_SEC)
        return 0;
    return (xui32)n;
}

// Follows the level and mask found in the row: each change line is tested
// against the words as they stand before that word changes.
void adoptLog(const BlkSts& row)
{
    if (g_logLev != row.mLogLevel) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "[LOG] level change (0x%08x) => (0x%08x)", g_logLev, row.mLogLevel);
        g_logLev = row.mLogLevel;
    }
    if (g_procMask != row.mLogMask) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "[LOG] mask change (0x%08x) => (0x%08x)", g_procMask, row.mLogMask);
        g_procMask = row.mLogMask;
    }
}

// Writes the given fields of the row; a refusal is warned.
bool writeSts(const char* fn, IpcID id, const BlkSts& src, xui32 fields, BlkSts* after = nullptr)
{
    if (gShmMng.mUpdateBlkSts(id, src, fields, after))
        return true;
    ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] update block status fail. %s", fn, ipcStr(id));
    return false;
}

Boolean ttmStampHandle(BkTTm* ttm)
{
    static const char fn[] = "ttmStampHandle";
    start(fn);
    IpcID id;
    id.ipcid_i = 0;
    if (ttm != nullptr && ttm->mArg != nullptr && ttm->mArgSize >= sizeof(id))
        memcpy(&id, ttm->mArg, sizeof(id));
    ScfgRtn r = scfgSetBlkTimestamp(id, uTrue);
    if (r != scfgRtnSucc)
        ULOG(LOG_MIN, MOD_APP, kSrc, "scfgSetBlkTimestamp Fail. IpcID[%s] err[%u:%s]", ipcStr(id), (unsigned)r,
             scfgRtn2Str(r, nullptr));
    end(fn);
    // The next tick simply tries again.
    return uTrue;
}

} // namespace

ScfgRtn scfgSetBlkStartupComp(IpcID ipcID)
{
    static const char fn[] = "scfgSetBlkStartupComp";
    start(fn);
    if (notOpen(fn))
        return scfgRtnNotOpen;
    BlkSts cur;
    if (!readSts(fn, "invalid ipcID", ipcID, &cur))
        return scfgRtnNotExist;
    BlkSts src{};
    src.mComp = uTrue;
    src.mLogLevel = g_logLev;
    src.mLogMask = g_procMask;
    if (!writeSts(fn, ipcID, src, CFG_BLKSTS_COMP | CFG_BLKSTS_LOGLEVEL | CFG_BLKSTS_LOGMASK))
        return scfgRtnFail;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s startup complete OK", fn, ipcStr(ipcID));
    end(fn);
    return scfgRtnSucc;
}

ScfgRtn scfgSetBlkTimestamp(IpcID ipcID, Boolean logCheck)
{
    static const char fn[] = "scfgSetBlkTimestamp";
    start(fn);
    if (notOpen(fn))
        return scfgRtnNotOpen;
    BlkSts cur;
    if (!readSts(fn, "invalid ipcID", ipcID, &cur))
        return scfgRtnNotExist;
    BlkSts src{};
    xui32  fields = CFG_BLKSTS_STAMP;
    if (cur.mComp == uFalse) {
        ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s complete ", fn, ipcStr(ipcID));
        src.mComp = uTrue;
        fields |= CFG_BLKSTS_COMP;
    }
    BlkSts after;
    if (!writeSts(fn, ipcID, src, fields, &after))
        return scfgRtnFail;
    // The level and mask as the row held them under the lock.
    if (logCheck != uFalse)
        adoptLog(after);
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s timestamp OK", fn, ipcStr(ipcID));
    end(fn);
    return scfgRtnSucc;
}

ScfgRtn scfgStartTimestamp(BkWorld* pWorld, IpcID ipcID)
{
    static const char fn[] = "scfgStartTimestamp";
    if (ScfgRtn r = enter(fn, "pWorld", pWorld); r != scfgRtnSucc)
        return r;
    ScfgRtn r = scfgSetBlkStartupComp(ipcID);
    if (r != scfgRtnSucc) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]scfgStartTimestamp : startup complete fail. IpcID[%s]. Err[%u:%s]",
             fn, ipcStr(ipcID), (unsigned)r, scfgRtn2Str(r, nullptr));
        return r;
    }

    xc8   value[SCFG_NAME_LEN];
    xui32 sec = 0;
    if (scfgGetSysParamValue(SCFG_TIMESTAMP_INTV_PARAM, value, sizeof(value)) == scfgRtnSucc)
        sec = periodSec(value);
    if (sec == 0) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]get system paramter[%s] Fail", fn, SCFG_TIMESTAMP_INTV_PARAM);
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]set def blk timestamp intv(%d)", fn, (int)SCFG_TIMESTAMP_DEF_SEC);
        sec = SCFG_TIMESTAMP_DEF_SEC;
    }
    xui32 periodMs = sec * 1000;

    if (bkTTmInit(pWorld, TTM_100Msec) != bkRtn_SUCCESS) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s][ZureBlkMng Init Fail]", fn);
        return scfgRtnFail;
    }
    BkTTmInfo info;
    info.mTimeMsec = periodMs;
    info.mRepeatNum = 0;
    info.mUserPtr = nullptr;
    info.mArg = &ipcID;
    info.mArgSize = sizeof(ipcID);
    info.mTTmHandle = ttmStampHandle;
    info.mRes = TTM_100Msec;
    info.mChunkSize = 0;
    // Runs for the life of the process: its id is only logged.
    xui32 tmID = 0;
    if (bkTTmSet(info, &tmID) != bkRtn_SUCCESS) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]scfgStartTimestamp : timer[%u] set Fail", fn, (unsigned)periodMs);
        return scfgRtnFail;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]scfgStartTimestamp : IpcID[%s] tmID[%u] interval[%u]", fn,
         ipcStr(ipcID), (unsigned)tmID, (unsigned)periodMs);
    end(fn);
    return scfgRtnSucc;
}

ScfgRtn scfgPutVersion(IpcID ipcID, const xc8* version, const xc8* time)
{
    static const char fn[] = "scfgPutVersion";
    start(fn);
    if (notOpen(fn))
        return scfgRtnNotOpen;
    if (nullPtr(fn, "version", version) || nullPtr(fn, "time", time))
        return scfgRtnBadArg;
    BlkSts cur;
    if (!readSts(fn, "invalid ipcID", ipcID, &cur))
        return scfgRtnNotExist;
    // Both texts are checked before anything is written.
    BlkSts src{};
    if (strnlen(version, SCFG_NAME_LEN) >= SCFG_NAME_LEN) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] too large version_release(%s) > max(%u)", fn, version,
             (unsigned)(SCFG_NAME_LEN - 1));
        return scfgRtnFail;
    }
    copyField(src.mVersion, version, SCFG_NAME_LEN);
    if (strnlen(time, SCFG_NAME_LEN) >= SCFG_NAME_LEN) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] too large version_time(%s) > max(%u)", fn, time,
             (unsigned)(SCFG_NAME_LEN - 1));
        return scfgRtnFail;
    }
    copyField(src.mCompileTime, time, SCFG_NAME_LEN);
    if (!writeSts(fn, ipcID, src, CFG_BLKSTS_VERSION | CFG_BLKSTS_COMPILETIME))
        return scfgRtnFail;
    ULOG(LOG_MAJ, MOD_APP, kSrc, "[VERSION] %s %s", src.mVersion, src.mCompileTime);
    end(fn);
    return scfgRtnSucc;
}

ScfgRtn scfgSetBlkInfo(IpcID ipcID, pid_t pid, xTimeStamp loadTime)
{
    static const char fn[] = "scfgSetBlkInfo";
    start(fn);
    // No open check of its own: a closed manager refuses the read.
    BlkSts cur;
    if (!gShmMng.mGetBlkSts(ipcID, &cur)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get blk sts. %s", fn, ipcStr(ipcID));
        return scfgRtnNotExist;
    }
    BlkSts src{};
    src.mPid = (xi32)pid;
    src.mLoadTime = loadTime;
    if (!gShmMng.mUpdateBlkSts(ipcID, src, CFG_BLKSTS_PID | CFG_BLKSTS_LOADTIME)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s] update block status fail. %s", fn, ipcStr(ipcID));
        return scfgRtnFail;
    }
    end(fn);
    return scfgRtnSucc;
}
