// Block instances: descriptions, process ids, ports, log settings and
// states, read from the block-status and block records.
#include "ScfgInt.h"

using namespace scfgapi;

namespace {

// Raw values go over unchanged, and the status, mDRsn and mRWho codes also get a text through
// name(), so a code outside its table gives SCFG_UNKNOWN_STR instead of reading past the table.
// copyField cuts each text at SCFG_NAME_LEN - 1 characters and adds the terminator.
void fillInstInfo(ScfgBlkInstInfo* out, const BlkSts& s)
{
    copyField(out->mName, s.mName, SCFG_NAME_LEN);
    out->mSts = s.mBlkSts;
    out->mPid = s.mPid;
    out->mIpcID = s.mIpcID;
    out->mPort = s.mPort;
    out->mDRsn = s.mDRsn;
    out->mRWho = s.mRWho;
    copyField(out->mStsStr, name(SCFG_BLK_STS_STR, s.mBlkSts), SCFG_NAME_LEN);
    copyField(out->mDRsnStr, name(SCFG_BLK_DRSN_STR, s.mDRsn), SCFG_NAME_LEN);
    copyField(out->mRWhoStr, name(SCFG_BLK_RWHO_STR, s.mRWho), SCFG_NAME_LEN);
}

} // namespace

// --- Descriptions --------------------------------------------------------------------

ScfgRtn scfgGetBlkInstInfo(IpcID ipcid, ScfgBlkInstInfo* biInfo)
{
    static const char fn[] = "scfgGetBlkInstInfo";
    if (ScfgRtn r = enter(fn, "biInfo", biInfo); r != scfgRtnSucc)
        return r;
    BlkSts s;
    // The other scfgGetBlkInstInfo and scfgGetMyBlkInstInfo forms work out an IpcID and end up at
    // this read. biInfo is written only once the row is found, so on scfgRtnNotExist it keeps its
    // old contents.
    if (!gShmMng.mGetBlkSts(ipcid, &s)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get blk sts. %s", fn, ipcStr(ipcid));
        return scfgRtnNotExist;
    }
    fillInstInfo(biInfo, s);
    // Must follow fillInstInfo, because the dump text is made from the caller's struct and not
    // from the row.
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s", fn, scfgBlkInstInfo2Str(biInfo));
    end(fn);
    return scfgRtnSucc;
}

ScfgRtn scfgGetBlkInstInfo(xHostID hid, xBlockID bid, xInstID instID, ScfgBlkInstInfo* biInfo)
{
    static const char fn[] = "scfgGetBlkInstInfo";
    if (ScfgRtn r = enter(fn, "biInfo", biInfo); r != scfgRtnSucc)
        return r;
    end(fn);
    // The IpcID form runs its own entry checks and traces, so one call here logs two START/END
    // pairs.
    return scfgGetBlkInstInfo(makeIpcID(hid, bid, instID), biInfo);
}

// Resolves the block name to its id through the block record, then reads the status row of that
// block on the given host. An unknown name gives scfgRtnFail, while a known block without such an
// instance gives scfgRtnNotExist from the IpcID form.
ScfgRtn scfgGetBlkInstInfo(xHostID hid, const xc8* name, xInstID instID, ScfgBlkInstInfo* biInfo)
{
    static const char fn[] = "scfgGetBlkInstInfo";
    if (ScfgRtn r = enter(fn, "name", name, "biInfo", biInfo); r != scfgRtnSucc)
        return r;
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(name, &b)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get blk info (bname: %.*s)", fn,
             (int)(SCFG_NAME_LEN - 1), name);
        return scfgRtnFail;
    }
    return scfgGetBlkInstInfo(makeIpcID(hid, b.mID, instID), biInfo);
}

// Fills in this machine's host id and leaves the rest to the IpcID form. When the host id can't be
// had, biInfo is untouched and no line is logged here.
ScfgRtn scfgGetMyBlkInstInfo(xBlockID bid, xInstID instID, ScfgBlkInstInfo* biInfo)
{
    static const char fn[] = "scfgGetMyBlkInstInfo";
    if (ScfgRtn r = enter(fn, "biInfo", biInfo); r != scfgRtnSucc)
        return r;
    xHostID hid = 0;
    if (!gShmMng.mGetMyHostID(&hid))
        return scfgRtnFail;
    return scfgGetBlkInstInfo(makeIpcID(hid, bid, instID), biInfo);
}

// Takes two lookups, host id first and then the block name. The host id found here only proves
// that it is available: the block id form called at the end fetches it again. An unknown name
// gives scfgRtnNotExist here, unlike the form that takes a host id and a name.
ScfgRtn scfgGetMyBlkInstInfo(const xc8* name, xInstID instID, ScfgBlkInstInfo* biInfo)
{
    static const char fn[] = "scfgGetMyBlkInstInfo";
    if (ScfgRtn r = enter(fn, "name", name, "biInfo", biInfo); r != scfgRtnSucc)
        return r;
    xHostID hid = 0;
    if (!gShmMng.mGetMyHostID(&hid)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get current host id", fn);
        return scfgRtnFail;
    }
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(name, &b)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get blk info (name: %.*s)", fn, (int)(SCFG_NAME_LEN - 1),
             name);
        return scfgRtnNotExist;
    }
    return scfgGetMyBlkInstInfo(b.mID, instID, biInfo);
}

// Finds the row by process id, takes just the block and instance ids from it, and reads the status
// again under this machine's host id. The struct therefore comes from the second read, which may
// be newer than the row matched by pid.
ScfgRtn scfgGetMyBlkInstInfo(pid_t pid, ScfgBlkInstInfo* biInfo)
{
    static const char fn[] = "scfgGetMyBlkInstInfo";
    if (ScfgRtn r = enter(fn, "biInfo", biInfo); r != scfgRtnSucc)
        return r;
    BlkSts s;
    // The int argument selects the lookup by process id. An xui32 would select the lookup by row
    // number that scfgGetBlkInstIDList uses, so keep the cast when changing types.
    if (!gShmMng.mGetBlkSts((int)pid, &s)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get blk sts (pid: %d)", fn, (int)pid);
        return scfgRtnBadVal;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] process(%u) is blockID(%u) instID(%u)", fn, (unsigned)pid,
         (unsigned)s.mIpcID.ipcid_s.mBlkID, (unsigned)s.mIpcID.ipcid_s.mInstID);
    end(fn);
    return scfgGetMyBlkInstInfo(s.mIpcID.ipcid_s.mBlkID, s.mIpcID.ipcid_s.mInstID, biInfo);
}

// --- Process id, ports, log settings ---------------------------------------------

ScfgRtn scfgGetBlkInstPID(IpcID ipcID, pid_t* pid)
{
    static const char fn[] = "scfgGetBlkInstPID";
    if (ScfgRtn r = enter(fn, "pid", pid); r != scfgRtnSucc)
        return r;
    BlkSts s;
    if (!readSts(fn, "invalid ipcID", ipcID, &s))
        return scfgRtnNotExist;
    // A pid is handed out only in BLK_NORM_STS. In another state the row exists but the caller
    // gets scfgRtnBadState and *pid stays as it was, so the return code has to be checked before
    // the pid is used.
    if (s.mBlkSts != BLK_NORM_STS) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] %s Other(%s) status", fn, ipcStr(ipcID),
             name(SCFG_BLK_STS_STR, s.mBlkSts));
        return scfgRtnBadState;
    }
    *pid = s.mPid;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s pid(%u)", fn, ipcStr(ipcID), (unsigned)s.mPid);
    end(fn);
    return scfgRtnSucc;
}

// Reads the port from the instance's status row, so the instance must have one. The block id form
// below takes it from the block record instead and needs no status row.
ScfgRtn scfgGetBlkInstPort(IpcID ipcID, xui16* port)
{
    static const char fn[] = "scfgGetBlkInstPort";
    if (ScfgRtn r = enter(fn, "port", port); r != scfgRtnSucc)
        return r;
    BlkSts s;
    if (!readSts(fn, "invalid ipcID.", ipcID, &s))
        return scfgRtnNotExist;
    *port = s.mPort;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s port(%u)", fn, ipcStr(ipcID), (unsigned)s.mPort);
    end(fn);
    return scfgRtnSucc;
}

// Looks the port up in the block record by instance number. No host id is involved and the
// instance's state is not looked at.
ScfgRtn scfgGetBlkInstPort(xBlockID blkID, xInstID instID, xui16* port)
{
    static const char fn[] = "scfgGetBlkInstPort";
    if (ScfgRtn r = enter(fn, "port", port); r != scfgRtnSucc)
        return r;
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(blkID, &b)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> get blk(%u) info fail.", fn, (unsigned)blkID);
        return scfgRtnFail;
    }
    // The upper bound is inclusive: with mMaxInst 4, instances 0 to 4 pass and 5 is refused.
    if (instID > b.mMaxInst) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> blk(%u) maxInst(%u) > input inst(%u)", fn, (unsigned)blkID,
             (unsigned)b.mMaxInst, (unsigned)instID);
        return scfgRtnFail;
    }
    // instID is 8 bits: always inside the 256-entry port array.
    *port = b.mPort[instID];
    end(fn);
    return scfgRtnSucc;
}

// Checks the port pointer before the name, and the name only for null; an empty name is refused
// inside scfgGetBlkID. Whatever code scfgGetBlkID fails with, the caller sees scfgRtnFail.
ScfgRtn scfgGetBlkInstPort(const xc8* blkName, xInstID instID, xui16* port)
{
    static const char fn[] = "scfgGetBlkInstPort";
    start(fn);
    if (notOpen(fn))
        return scfgRtnNotOpen;
    if (nullPtr(fn, "port", port) || nullPtr(fn, "blkName", blkName))
        return scfgRtnBadArg;
    xBlockID bid = 0;
    if (scfgGetBlkID(blkName, &bid) != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : get block(%.*s) ID fail.", fn, (int)(SCFG_NAME_LEN - 1), blkName);
        return scfgRtnFail;
    }
    end(fn);
    return scfgGetBlkInstPort(bid, instID, port);
}

// Goes from name to block id to IpcID to status row, and stores the level and mask from that row.
// pLogStr is optional: null skips the text, otherwise it must point to at least 1024 bytes.
ScfgRtn scfgGetBlkLogInfo(xHostID hID, const xc8* bName, xInstID instNum, xui32* pLogLevel, xui32* pLogMask,
                          xc8* pLogStr)
{
    static const char fn[] = "scfgGetBlkLogInfo";
    start(fn);
    if (notOpen(fn))
        return scfgRtnNotOpen;
    if (badName(fn, "bName", bName))
        return scfgRtnBadArg;
    if (nullPtr(fn, "pLogLevel", pLogLevel) || nullPtr(fn, "pLogMask", pLogMask))
        return scfgRtnBadArg;
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(bName, &b)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]invalid block name(%.*s)", fn, (int)(SCFG_NAME_LEN - 1), bName);
        return scfgRtnNotExist;
    }
    IpcID   id;
    // This already proves that a status row exists for the instance, but it returns just the id,
    // so the row is read once more below for its log fields.
    ScfgRtn r = scfgGetBlkIpcID(hID, b.mID, instNum, &id);
    if (r != scfgRtnSucc) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]scfgGetBlkIpcID() fail", fn);
        return r;
    }
    BlkSts s;
    if (!gShmMng.mGetBlkSts(id, &s)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]invailed ipcid %s", fn, ipcStr(id));
        return scfgRtnNotExist;
    }
    *pLogLevel = s.mLogLevel;
    *pLogMask = s.mLogMask;
    // Keeps the dump line's %s valid when the caller passed no text buffer.
    const char* text = "";
    if (pLogStr != nullptr) {
        // uLogGet's text stays under its 1024-byte buffer.
        snprintf(pLogStr, 1024, "%s", uLogGet(s.mLogLevel, s.mLogMask));
        text = pLogStr;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]LogLevel:0x%08x, LogMask:0x%08x, Str:%s", fn, s.mLogLevel,
         s.mLogMask, text);
    end(fn);
    return scfgRtnSucc;
}

// --- States --------------------------------------------------------------------------

ScfgRtn scfgGetBlkInstSts(IpcID ipcID, SCFG_BLK_STS* blkSts)
{
    static const char fn[] = "scfgGetBlkInstSts";
    if (ScfgRtn r = enter(fn, "blkSts", blkSts); r != scfgRtnSucc)
        return r;
    BlkSts s;
    if (!readSts(fn, "invalid ipcID.", ipcID, &s))
        return scfgRtnNotExist;
    *blkSts = s.mBlkSts;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s status(%s)", fn, ipcStr(ipcID), name(SCFG_BLK_STS_STR, s.mBlkSts));
    end(fn);
    return scfgRtnSucc;
}

// Copies the state's name, not its number. An unknown id gives scfgRtnFail here, where
// scfgGetBlkInstSts gives scfgRtnNotExist.
ScfgRtn scfgGetBlkInstStsStr(IpcID ipcID, xc8* blkStsStr, size_t size)
{
    static const char fn[] = "scfgGetBlkInstStsStr";
    if (ScfgRtn r = enter(fn, "blkStsStr", blkStsStr); r != scfgRtnSucc)
        return r;
    BlkSts s;
    if (!readSts(fn, "invalid ipcID.", ipcID, &s))
        return scfgRtnFail;
    const xc8* text = name(SCFG_BLK_STS_STR, s.mBlkSts);
    xsize_t    n = strlen(text);
    // The size must exceed the length to leave room for the terminator: a four-character name
    // needs 5 bytes. A buffer that is too small is refused whole, never filled with a cut name.
    if (!fits(fn, "blkSts", n, size))
        return scfgRtnBadVal;
    memcpy(blkStsStr, text, n + 1);
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s status(%s)", fn, ipcStr(ipcID), text);
    end(fn);
    return scfgRtnSucc;
}

// For callers that pass no size. A state outside the table has a longer text, \"UNKNOWN\" with 7
// characters, so it fails the 5-byte check and returns scfgRtnBadVal with the buffer untouched.
ScfgRtn scfgGetBlkInstStsStr(IpcID ipcID, xc8* blkStsStr)
{
    // The callers' buffers hold the longest state name, four characters.
    return scfgGetBlkInstStsStr(ipcID, blkStsStr, 5);
}
