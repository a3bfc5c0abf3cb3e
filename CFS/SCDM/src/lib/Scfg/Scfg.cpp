// Open and close of the configuration store, result texts, library texts
// and the printers.
#include <cctype>
#include <cstdio>
#include <ctime>

#include "ScfgInt.h"

using namespace scfgapi;

// Indexed directly by the result code, so the order must follow ScfgRtn. A new code without a text
// here would yield an empty string, because missing rows are filled with zeros.
const xc8 SCFG_RTN_STR[scfgRtnEND][SCFG_NAME_LEN] = {"SUCC",    "FAIL",      "NOT_OPEN", "BAD_ARG",
                                                     "BAD_VAL", "NOT_EXIST", "BAD_STATE"};

namespace scfgapi {

// True from the first successful open to the last successful close. It changes together with
// gOpenCnt, which counts the opens still to be closed.
Boolean gIsOpen = uFalse;
xui32   gOpenCnt = 0;

namespace {
xc8 sbuff[128];
} // namespace

// The text lives in one shared buffer and lasts until the next call, so two calls in one argument
// list would show the same id twice. With 32-bit numbers it needs at most 57 characters of the
// 128.
const xc8* ipcStr(IpcID id)
{
    snprintf(sbuff, sizeof(sbuff), "HostID[%u] BlockID[%u] InstID[%u]", (unsigned)id.ipcid_s.mHostID,
             (unsigned)id.ipcid_s.mBlkID, (unsigned)id.ipcid_s.mInstID);
    return sbuff;
}

} // namespace scfgapi

// --- Open and close ----------------------------------------------------------------

ScfgRtn scfgOpen()
{
    static const char fn[] = "scfgOpen";
    start(fn);
    if (gOpenCnt > 0) {
        // Another component of the process opened it: count, attach nothing.
        gOpenCnt++;
        ULOG_NODE(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]SCFG Lib is already opened!!", fn);
        return scfgRtnSucc;
    }
    // On failure the count is still 0, so a later call tries to attach again.
    if (!gShmMng.mOpenSHM(CFGDA_APP_MODE)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]FAIL TO OPEN SCFG LIB", fn);
        return scfgRtnFail;
    }
    gOpenCnt = 1;
    gIsOpen = uTrue;
    end(fn);
    return scfgRtnSucc;
}

Boolean scfgIsOpen()
{
    return gIsOpen;
}

ScfgRtn scfgClose()
{
    static const char fn[] = "scfgClose";
    start(fn);
    if (gOpenCnt == 0) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]SCFG Lib is already closed", fn);
        return scfgRtnFail;
    }
    if (gOpenCnt > 1) {
        // Others still read through it.
        gOpenCnt--;
        ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] still opened by %u", fn, (unsigned)gOpenCnt);
        end(fn);
        return scfgRtnSucc;
    }
    // Reached only by the last user. If closing fails, the count stays 1 and the store still reads
    // as open, so the close can be repeated.
    if (!gShmMng.mCloseSHM()) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]FAIL TO CLOSE SCFG LIB", fn);
        return scfgRtnFail;
    }
    gOpenCnt = 0;
    gIsOpen = uFalse;
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[FLOW][%s]Success to close scfg lib", fn);
    end(fn);
    return scfgRtnSucc;
}

// --- Texts ---------------------------------------------------------------------------

xc8* scfgRtn2Str(ScfgRtn rtn, xc8* buf)
{
    static const char fn[] = "scfgRtn2Str";
    start(fn);
    // Widened to a signed type so that a negative code is caught before it is used as an index.
    if ((xi64)rtn < 0 || (xi64)rtn >= scfgRtnEND) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]invailed rtn code (%d)", fn, (int)rtn);
        return nullptr;
    }
    // Without a buffer the result points into the constant table: it stays valid, but must not be
    // written to despite its type. A given buffer needs SCFG_NAME_LEN bytes.
    if (buf == nullptr)
        return const_cast<xc8*>(SCFG_RTN_STR[rtn]);
    copyField(buf, SCFG_RTN_STR[rtn], SCFG_NAME_LEN);
    end(fn);
    return buf;
}

namespace {

// Shared by the version and creation time getters. The text sits in the local info, so it must be
// copied to buf, or to the caller's static own, before returning.
xc8* libText(const char* fn, bool version, xc8* buf, xc8* own)
{
    start(fn);
    LibInfo info;
    if (!gShmMng.mGetLibInfo(&info)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get scfg lib info", fn);
        return nullptr;
    }
    const xc8* text = version ? info.mVersionStr : info.mCrtTimeStr;
    xc8*       out = buf != nullptr ? buf : own;
    if (buf != nullptr)
        ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]%.*s", fn, (int)(SCFG_NAME_LEN - 1), text);
    copyField(out, text, SCFG_NAME_LEN);
    end(fn);
    return out;
}

} // namespace

xc8* scfgGetLibVersion(xc8* buf)
{
    // A separate buffer from the one in scfgGetLibCrtTime, so both texts can be held at once;
    // another call without buf overwrites it.
    static xc8 own[2048];
    return libText("scfgGetLibVersion", true, buf, own);
}

xc8* scfgGetLibCrtTime(xc8* buf)
{
    static xc8 own[2048];
    return libText("scfgGetLibCrtTime", false, buf, own);
}

// --- Printers ------------------------------------------------------------------------

xc8* scfgBlkInfo2Str(ScfgBlkInfo* bInfo)
{
    // Each printer has its own static buffer, valid until its next call, and returns an empty text
    // for a null argument. Callers need no null check but must copy a text they want to keep.
    static xc8 buf[1024];
    buf[0] = '\0';
    if (bInfo == nullptr)
        return buf;
    // The precision stops the read inside mName even if it lacks a terminator; snprintf cuts a
    // result that is too long.
    snprintf(buf, sizeof(buf), "block(%.*s:%u) prio(%s) maxInst(%u) velna(%s)", (int)(SCFG_NAME_LEN - 1),
             bInfo->mName, (unsigned)bInfo->mID, name(SCFG_BLK_PRIO_STR, bInfo->mPrio), (unsigned)bInfo->mMaxInst,
             bInfo->mIsVelna != 0 ? "uTrue" : "uFalse");
    return buf;
}

xc8* scfgLinkSet2Str(LinkSet* linkSet)
{
    static xc8 buf[1024];
    buf[0] = '\0';
    if (linkSet == nullptr)
        return buf;
    // Prints just the number of links, not the links themselves.
    snprintf(buf, sizeof(buf), "Link(%.*s:%u) hostID(%u) HostIP(%.*s:%.*s) linkNum(%u)", (int)(SCFG_NAME_LEN - 1),
             linkSet->mName, (unsigned)linkSet->mID, (unsigned)linkSet->mHostID, (int)(SCFG_IP_LEN - 1),
             linkSet->mHostIP, (int)(SCFG_IP_LEN - 1), linkSet->mHostIPMask, (unsigned)linkSet->mLinkList.mCnt);
    return buf;
}

xc8* scfgBlkInstInfo2Str(ScfgBlkInstInfo* binst)
{
    static xc8 buf[1024];
    buf[0] = '\0';
    if (binst == nullptr)
        return buf;
    // ipcStr fills its own buffer before snprintf runs, so source and target do not overlap.
    snprintf(buf, sizeof(buf), "%s pid(%u) port(%u) sts(%s) reason(%s) by(%s)", ipcStr(binst->mIpcID),
             (unsigned)binst->mPid, (unsigned)binst->mPort, name(SCFG_BLK_STS_STR, binst->mSts),
             name(SCFG_BLK_DRSN_STR, binst->mDRsn), name(SCFG_BLK_RWHO_STR, binst->mRWho));
    return buf;
}

xc8* scfgUtilBlkSts2Str(BlkSts* sts)
{
    static xc8 buf[1024];
    buf[0] = '\0';
    if (sts == nullptr)
        return buf;
    snprintf(buf, sizeof(buf), "%s sts(%s) tmID(%u) pid(%u)", ipcStr(sts->mIpcID), name(SCFG_BLK_STS_STR, sts->mBlkSts),
             (unsigned)sts->mTmID, (unsigned)sts->mPid);
    return buf;
}

xc8* scfgUtilTimeStamp2Str(xTimeStamp time)
{
    static xc8 buf[124];
    buf[0] = '\0';
    time_t t = (time_t)time;
    tm     lt;
    // A time that cannot be converted gives an empty text. The result is in local time, so the
    // same stamp may print differently on hosts in other zones.
    if (localtime_r(&t, &lt) == nullptr)
        return buf;
    // tm counts years from 1900 and months from 0: tm_year 100 and tm_mon 0 print as 2000/01.
    snprintf(buf, sizeof(buf), "%04d/%02d/%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec);
    return buf;
}
