// Block-status rows and system parameters.
#include "CfgSHMMngInt.h"

using namespace scfgint;

namespace {

// Labels handed to the shared helpers and log calls as the table name; they shape log lines and
// play no part in finding a row.
const char kBlkStsWhat[] = "BLOCK STS";
const char kSysParamWhat[] = "SYSPARAM";

// Copies the named fields of src into the row; texts stay terminated.
void applyFields(BlkSts* row, const BlkSts& src, xui32 fields)
{
    // Flags are tested independently, so one call can change several fields. The key mIpcID has no
    // flag here, so an update cannot move a row to another id.
    if (fields & CFG_BLKSTS_COMP)
        row->mComp = src.mComp;
    if (fields & CFG_BLKSTS_STAMP)
        row->mStamp = src.mStamp;
    if (fields & CFG_BLKSTS_LOGLEVEL)
        row->mLogLevel = src.mLogLevel;
    if (fields & CFG_BLKSTS_LOGMASK)
        row->mLogMask = src.mLogMask;
    if (fields & CFG_BLKSTS_VERSION) {
        // The whole array is copied, so src needs no terminator. The last byte is then overwritten
        // with one, which leaves at most sizeof - 1 characters of text.
        memcpy(row->mVersion, src.mVersion, sizeof(row->mVersion));
        row->mVersion[sizeof(row->mVersion) - 1] = '\0';
    }
    if (fields & CFG_BLKSTS_COMPILETIME) {
        memcpy(row->mCompileTime, src.mCompileTime, sizeof(row->mCompileTime));
        row->mCompileTime[sizeof(row->mCompileTime) - 1] = '\0';
    }
    if (fields & CFG_BLKSTS_PID)
        row->mPid = src.mPid;
    if (fields & CFG_BLKSTS_LOADTIME)
        row->mLoadTime = src.mLoadTime;
    if (fields & CFG_BLKSTS_BLKSTS)
        row->mBlkSts = src.mBlkSts;
}

} // namespace

Boolean CfgSHMMng::mGetBlkSts(xui32 idx, BlkSts* blkSts)
{
    static const char fn[] = "mGetBlkSts";
    if (!sReady(fn) || !ptrOk(fn, blkSts))
        return uFalse;
    // The bound is the table's own mMaxEleId capped at SCFG_BLK_STS_MAX. With mMaxEleId 5, idx 0
    // to 4 go on to mFind and 5 is refused here.
    xui32 bound = scanEnd(mBSList, SCFG_BLK_STS_MAX);
    if (idx >= bound) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]array idx(%d) is invailed (max:%d)", fn, (int)idx, (int)bound);
        return uFalse;
    }
    BlkSts* rec = nullptr;
    if (!mBSList->mFind(idx, &rec)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s][IDX: %d][ DON'T FIND]", fn, (int)idx);
        return uFalse;
    }
    copyOut(blkSts, rec);
    return uTrue;
}

// Matches the id as one integer through ipcid_i and returns the first used row from slot 0 upward.
// The slot number has no relation to the id, hence a scan and not an index.
Boolean CfgSHMMng::mGetBlkSts(IpcID ipcID, BlkSts* blkSts)
{
    static const char fn[] = "mGetBlkSts";
    if (!sReady(fn) || !ptrOk(fn, blkSts))
        return uFalse;
    return getWhere(mBSList, SCFG_BLK_STS_MAX, blkSts, fn, kBlkStsWhat, (int)ipcID.ipcid_i,
                    [&](const BlkSts& r) { return r.mIpcID.ipcid_i == ipcID.ipcid_i; });
}

// Finds a block of the local host by process id. The host id is looked up once before the scan, so
// this fails on a machine whose name is not in the host table.
Boolean CfgSHMMng::mGetBlkSts(int pid, BlkSts* blkSts)
{
    static const char fn[] = "mGetBlkSts";
    if (!sReady(fn) || !ptrOk(fn, blkSts))
        return uFalse;
    // Refused before the scan, so a row whose mPid is 0 is not returned as a match.
    if (pid == 0) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]pid is 0 !!!!", fn);
        return uFalse;
    }
    xHostID host = 0;
    if (!mGetMyHostID(&host)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get my hostid", fn);
        return uFalse;
    }
    // Both parts must match: process ids are unique only within one host, and the table can hold
    // rows of several hosts.
    BlkSts* rec = scan(mBSList, SCFG_BLK_STS_MAX, 0, fn,
                       [&](const BlkSts& r) { return r.mIpcID.ipcid_s.mHostID == host && r.mPid == pid; });
    if (rec == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s][FAIL][IPC PID: %d IS NOT EXIST]", fn, pid);
        return uFalse;
    }
    copyOut(blkSts, rec);
    return uTrue;
}

// Replaces the whole row of this id, or adds one if the id is new. To change single fields use
// mUpdateBlkSts, which leaves the others as they are.
Boolean CfgSHMMng::mSetBlkSts(BlkSts blkSts, Boolean isForced)
{
    static const char fn[] = "mSetBlkSts";
    if (!sReady(fn))
        return uFalse;
    // A bound equal to SCFG_BLK_STS_MAX passes, so rows of a full table can still be replaced;
    // only a larger one is refused.
    if (mBSList->mMaxEleId > SCFG_BLK_STS_MAX) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]OVERFLOW MAX BLOCK INSTANCE NUMBER", fn);
        return uFalse;
    }
    xui32   at = 0;
    BlkSts* rec = scan(mBSList, SCFG_BLK_STS_MAX, 0, fn,
                       [&](const BlkSts& r) { return r.mIpcID.ipcid_i == blkSts.mIpcID.ipcid_i; }, &at);
    writeStart();
    // An id found in slot 7 is written back to slot 7; an unknown id goes to mSet, which picks the
    // slot. isForced reaches only the first path, and at is meaningful only when rec is set.
    bool ok = rec != nullptr ? mBSList->mISet(&blkSts, at, nullptr, isForced) != nullptr
                             : mBSList->mSet(&blkSts) != nullptr;
    if (!ok) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s][FAIL][ID 0x%08x SET]", fn, (unsigned)blkSts.mIpcID.ipcid_i);
        return uFalse;
    }
    writeDone(fn);
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s][OK][ID 0x%08x SET]", fn, (unsigned)blkSts.mIpcID.ipcid_i);
    return uTrue;
}

// Changes the fields named in the mask and, if pAfter is given, returns the resulting row. With
// fields 0 nothing changes and pAfter still receives the row as read under the lock.
Boolean CfgSHMMng::mUpdateBlkSts(IpcID ipcID, const BlkSts& src, xui32 fields, BlkSts* pAfter)
{
    static const char fn[] = "mUpdateBlkSts";
    if (!sReady(fn))
        return uFalse;
    Boolean recovered = uFalse;
    // Taken before the scan, so the row found is still the same one when it is changed. Each path
    // after this point must reach mUnlock.
    if (!mBSList->mLock(&recovered)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]%s", fn, errorData.string);
        return uFalse;
    }
    if (recovered)
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]mMutex.mLock() recovered the lock of a dead holder", fn);
    // Found and changed under the lock: whatever the process manager wrote
    // into the other fields meanwhile stays.
    BlkSts* row =
        scan(mBSList, SCFG_BLK_STS_MAX, 0, fn, [&](const BlkSts& r) { return r.mIpcID.ipcid_i == ipcID.ipcid_i; });
    if (row != nullptr) {
        applyFields(row, src, fields);
        // Copied before the unlock, so the caller sees the row exactly as this update left it.
        if (pAfter != nullptr)
            copyOut(pAfter, row);
    }
    // A failed unlock returns uFalse although the row has already been changed and pAfter filled.
    if (!mBSList->mUnlock()) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]%s", fn, errorData.string);
        return uFalse;
    }
    // The missing row is reported only now so that the lock is released on this path too; row is
    // just compared with null, not read.
    if (row == nullptr) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s][FAIL][%s][%d is not exsit!!]", fn, kBlkStsWhat,
             (int)ipcID.ipcid_i);
        return uFalse;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s][OK][ID 0x%08x SET]", fn, (unsigned)ipcID.ipcid_i);
    return uTrue;
}

// --- System parameters ------------------------------------------------------------

namespace {

// Returns a pointer into the table, not a copy, so callers copy out what they need. Null covers
// both a name that is too long and one that is absent, each with its own log line.
SysParam* findParam(SysParamShmHash* t, const xc8* name, const char* fn)
{
    xsize_t len = strlen(name);
    // The longest name accepted has SCFG_NAME_LEN - 1 characters, which leaves room for the
    // terminator that textEq expects.
    if (len >= SCFG_NAME_LEN) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s][%s][MAX: %d][LEN: %d]", fn, "SYSPARAM NAME/VAULE LEN",
             (int)SCFG_NAME_LEN, (int)len);
        return nullptr;
    }
    SysParam* rec = findByName(t, SCFG_SYSPARAM_MAX, &SysParam::mName, name, fn);
    if (rec == nullptr)
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]name %s SYSPARAM is not exsit!!!", fn, name);
    return rec;
}

} // namespace

Boolean CfgSHMMng::mGetSysParam(const xc8* name, SysParam* oparam)
{
    static const char fn[] = "mGetSysParam";
    if (!sReady(fn) || !ptrOk(fn, oparam) || !nameOk(fn, name))
        return uFalse;
    SysParam* rec = findParam(mSPList, name, fn);
    if (rec == nullptr)
        return uFalse;
    copyOut(oparam, rec);
    return uTrue;
}

// Here idx is a slot number, for walking the table; a slot without a record gives uFalse, so a
// walk should go on past it.
Boolean CfgSHMMng::mGetSysParam(xui32 idx, SysParam* oparam)
{
    static const char fn[] = "mGetSysParam";
    if (!sReady(fn) || !ptrOk(fn, oparam) || !idxOk(fn, idx, SCFG_SYSPARAM_MAX))
        return uFalse;
    return getBySlot(mSPList, SCFG_SYSPARAM_MAX, idx, oparam, fn, kSysParamWhat);
}

// Returns the value text alone. The caller's buffer must hold SCFG_NAME_LEN bytes, since no size
// is passed in.
Boolean CfgSHMMng::mGetSysParam(const xc8* name, xc8* value)
{
    static const char fn[] = "mGetSysParam";
    if (!sReady(fn) || !nameOk(fn, name) || !ptrOk(fn, value))
        return uFalse;
    SysParam* rec = findParam(mSPList, name, fn);
    if (rec == nullptr)
        return uFalse;
    // The stored value may lack its terminator, so the length is bounded first. A value "on" gives
    // n = 2 and the terminator goes to value[2].
    xsize_t n = strnlen(rec->mValue, SCFG_NAME_LEN - 1);
    memcpy(value, rec->mValue, n);
    value[n] = '\0';
    return uTrue;
}

// The second argument is unnamed and has no effect. Only an empty name is refused here; the rest
// is up to mSet.
Boolean CfgSHMMng::mSetSysParam(SysParam param, Boolean)
{
    static const char fn[] = "mSetSysParam";
    if (!sReady(fn))
        return uFalse;
    if (param.mName[0] == '\0') {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]INPUT STRING IS INVAILD (null or len is 0)", fn);
        return uFalse;
    }
    // Must come before mSet: an old error text left in errorData would otherwise be logged by
    // writeDone as if this write had caused it.
    writeStart();
    if (mSPList->mSet(&param) == nullptr) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s][FAIL][SET][%s]", fn, kSysParamWhat);
        return uFalse;
    }
    writeDone(fn);
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s][OK][SET][%s]", fn, kSysParamWhat);
    return uTrue;
}
