// The client's public operations and its settings.
#include <cstdlib>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/Scfg.h"

// The process's one client, set by gssAppInit() when everything has succeeded and cleared by
// gssAppTerm(). gssAppSync() works on this pointer rather than on its argument.
GssEntity* g_GssEntity = nullptr;

namespace {

const char kSrc[] = "GssApp.cpp";

// Logs and yields uFalse, so a caller can refuse an argument in a single return statement.
Boolean nullArg(const char* fn, const char* what)
{
    ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : %s is null", fn, what);
    return uFalse;
}

} // namespace

// Creates the client once per process; a further call hands back the existing one and does not use
// its pWorld. On failure *ppEntity is left as it was. The caller ends the client with
// gssAppTerm().
Boolean gssAppInit(BkWorld* pWorld, GssEntity** ppEntity)
{
    static const char fn[] = "gssAppInit";
    ULOG(LOG_DEB2, MOD_LIBGS, kSrc, "<%s> : start", fn);
    if (pWorld == nullptr)
        return nullArg(fn, "pWorld");
    if (ppEntity == nullptr)
        return nullArg(fn, "ppEntity");
    if (g_GssEntity != nullptr) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Already GssEntity is created", fn);
        *ppEntity = g_GssEntity;
        return uTrue;
    }
    GssEntity* p = new (std::nothrow) GssEntity(pWorld);
    // The constructor cannot return an error, so mIsValid carries it. Deleting is right in both
    // cases: delete ignores null, and the destructor copes with a half-built object.
    if (p == nullptr || !p->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : new GssEntity() fail", fn);
        delete p;
        return uFalse;
    }
    // Has to follow the constructor, which opens the configuration store this setting is read from
    // and fills in the default it replaces.
    p->mMaxQueuedChg = gssUtilGetMaxQueuedChg();
    // Success means only that the connection was requested; the outcome arrives later in
    // GssEntity::handleEvent(), which arms the retry after a loss. A request that cannot even be
    // made fails the whole init, with no retry.
    if (!p->mConnWithRIDU()) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : connectin with RIDU fail", fn);
        delete p;
        return uFalse;
    }
    *ppEntity = p;
    g_GssEntity = p;
    ULOG(LOG_DEB2, MOD_LIBGS, kSrc, "<%s> : end", fn);
    return uTrue;
}

Boolean gssAppTerm(GssEntity* pEntity)
{
    static const char fn[] = "gssAppTerm";
    if (pEntity == nullptr)
        return nullArg(fn, "pEntity");
    // Cleared before the delete so that a later gssAppSync() finds null and is refused, instead of
    // using a freed object.
    if (g_GssEntity == pEntity)
        g_GssEntity = nullptr;
    delete pEntity;
    return uTrue;
}

// Registers a shared memory table with the client and announces it if the link is up. A tblOffset
// of 0 is accepted; a zero key or size is not.
Boolean gssAppAddTbl(GssEntity* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset)
{
    static const char fn[] = "gssAppAddTbl";
    ULOG(LOG_DEB2, MOD_LIBGS, kSrc, "<%s> : start", fn);
    if (pEntity == nullptr)
        return nullArg(fn, "pEntity");
    if (shmKey == 0 || shmSize == 0) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : %s is zero", fn, shmKey == 0 ? "shmKey" : "shmSize");
        return uFalse;
    }
    if (!pEntity->mAddTblInfo(shmKey, shmSize, tblOffset)) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : AddTblInfo fail. key(0x%08x) shmSize(%u) offset(%u)", fn,
             (unsigned)shmKey, (unsigned)shmSize, (unsigned)tblOffset);
        return uFalse;
    }
    // A table added while the link is down is not lost: handleEvent() calls mSendShmInfo() when
    // the connection comes up.
    if (pEntity->mCanSend())
        pEntity->mSendShmInfo();
    ULOG(LOG_DEB2, MOD_LIBGS, kSrc, "<%s> : end", fn);
    return uTrue;
}

// For callers that hold the client as a plain void pointer; it must really point to a GssEntity,
// as the cast checks nothing.
Boolean gssAppAddTblVoid(void* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset)
{
    return gssAppAddTbl(static_cast<GssEntity*>(pEntity), shmKey, shmSize, tblOffset);
}

// Passes one change to the client. pEntity is only tested for null and the work goes to
// g_GssEntity, so gssAppInit() must have succeeded before. pInfo has to point to a GenShmChgInfo.
Boolean gssAppSync(void* pEntity, void* pInfo)
{
    static const char fn[] = "gssAppSync";
    if (pEntity == nullptr)
        return nullArg(fn, "pEntity");
    if (pInfo == nullptr)
        return nullArg(fn, "pInfo");
    GssEntity* p = g_GssEntity;
    if (p == nullptr) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : First gssAppInit()", fn);
        return uFalse;
    }
    const GenShmChgInfo* info = static_cast<const GenShmChgInfo*>(pInfo);
    if (!p->mSync(info)) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Sync ChangeInfo(%s) fail", fn, genShmChgInfo2Str(info));
        return uFalse;
    }
    return uTrue;
}

// Commits at once, through the same mCommit() that the commit timer calls periodically.
Boolean gssAppCommit(GssEntity* pEntity)
{
    static const char fn[] = "gssAppCommit";
    if (pEntity == nullptr)
        return nullArg(fn, "pEntity");
    if (!pEntity->mCommit()) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Commit fail", fn);
        return uFalse;
    }
    return uTrue;
}

Boolean gssAppChgMaxSyncJob(GssEntity* pEntity, xui32 maxSyncJob)
{
    static const char fn[] = "gssAppChgMaxSyncJob";
    if (pEntity == nullptr)
        return nullArg(fn, "pEntity");
    if (!pEntity->mSetMaxSyncJob(maxSyncJob)) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : mSetMaxSyncJob fail", fn);
        return uFalse;
    }
    return uTrue;
}

// Restarts the commit timer with the new interval, counted from now. An interval below 1 is
// refused. The value is not stored, so the next connect goes back to the default.
Boolean gssAppChgCommitTimerIntv(GssEntity* pEntity, BkTTmMsec64 intv)
{
    static const char fn[] = "gssAppChgCommitTimerIntv";
    if (pEntity == nullptr)
        return nullArg(fn, "pEntity");
    if (!pEntity->mChgCommitTimerIntv(intv)) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : mChgCommitTimerIntv fail", fn);
        return uFalse;
    }
    return uTrue;
}

// --- Settings ---------------------------------------------------------------------

Boolean gssUtilGetCommitIntv(BkTTmMsec64* pIntv)
{
    // This getter and the next two report the built-in defaults, not the client's current values:
    // after gssAppChgMaxSyncJob() the maximum reported here is still GSS_MAX_SYNC_JOB.
    if (pIntv == nullptr)
        return nullArg("gssUtilGetCommitIntv", "pIntv");
    *pIntv = GSS_COMMIT_INTV_MSEC;
    return uTrue;
}

Boolean gssUtilGetReTryIntv(BkTTmMsec64* pIntv)
{
    if (pIntv == nullptr)
        return nullArg("gssUtilGetReTryIntv", "pIntv");
    *pIntv = GSS_RETRY_INTV_MSEC;
    return uTrue;
}

Boolean gssUtilGetMaxSyncJob(xui32* pMax)
{
    if (pMax == nullptr)
        return nullArg("gssUtilGetMaxSyncJob", "pMax");
    *pMax = GSS_MAX_SYNC_JOB;
    return uTrue;
}

// A missing parameter is not a failure: the default port is used and uTrue returned. Only a null
// pPort gives uFalse.
Boolean gssUtilGetPort(xui16* pPort)
{
    static const char fn[] = "gssUtilGetPort";
    if (pPort == nullptr)
        return nullArg(fn, "pPort");
    xc8 value[64] = {};
    if (scfgGetSysParamValue(GSS_RIDU_PORT_PARAM, value, sizeof(value)) != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "%s >> Can't find sys para(%s)", fn, GSS_RIDU_PORT_PARAM);
        *pPort = GSS_DEF_RIDU_PORT;
    } else {
        value[sizeof(value) - 1] = '\0';
        *pPort = (xui16)(strtoul(value, nullptr, 10) & 0xFFFF);
    }
    ULOG(LOG_DEB2, MOD_LIBGS, kSrc, "%s >> Gss port is %d", fn, (int)*pPort);
    return uTrue;
}

// Yields a loopback name, not an address: the daemon is reached on this same host. The host's IPC
// address is looked up only to learn its family, which comes back in *ipmode and picks the name.
Boolean gssUtilGetIP(BkIPvMode* ipmode, xc8* buff, xui32 buffLen)
{
    static const char fn[] = "gssUtilGetIP";
    if (buff == nullptr)
        return nullArg(fn, "buff");
    if (ipmode == nullptr)
        return nullArg(fn, "ipmode");
    if (buffLen == 0) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : %s is zero", fn, "buffLen");
        return uFalse;
    }
    xHostID me = 0;
    if (scfgGetMyHostID(&me) != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : scfgGetMyHostID fail", fn);
        return uFalse;
    }
    xc8 addr[256];
    if (scfgGetHostIpcAddr(me, ipmode, addr, sizeof(addr)) != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : scfgGetHostIpcAddr fail", fn);
        return uFalse;
    }
    const char* name;
    xui32       need;
    if (*ipmode == bkIPvModeV4) {
        name = "localhost";
        // "localhost" takes 10 bytes with its terminator and "localhost6" takes 11. Each limit is
        // one above that, so the strcpy below always fits.
        need = 11;
    } else if (*ipmode == bkIPvModeV6) {
        name = "localhost6";
        need = 12;
    } else {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : invalid IP mode (%d) fail", fn, (int)*ipmode);
        return uFalse;
    }
    if (buffLen < need) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : need more buff length(%u)", fn, need);
        return uFalse;
    }
    strcpy(buff, name);
    ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Gss IP(%s)", fn, buff);
    return uTrue;
}

// Falls back to the default when the parameter is missing, has no leading number, is 0 or exceeds
// 32 bits. "500" gives 500 and "abc" gives the default. A limit of 0 is therefore never returned
// from the setting.
xui32 gssUtilGetMaxQueuedChg()
{
    xc8 value[64] = {};
    if (scfgGetSysParamValue(GSS_MAX_QUEUED_CHG_PARAM, value, sizeof(value)) != scfgRtnSucc)
        return GSS_DEF_MAX_QUEUED_CHG;
    value[sizeof(value) - 1] = '\0';
    char*         end = nullptr;
    unsigned long v = strtoul(value, &end, 10);
    // end == value means that strtoul found no digits at all, which its result of 0 alone would
    // not tell apart from a written zero.
    if (end == value || v == 0 || v > 0xFFFFFFFFul)
        return GSS_DEF_MAX_QUEUED_CHG;
    return (xui32)v;
}
