// The process object's start-up: the process, its platform services and the
// SIP stack in their fixed order, the application's init callback in the
// middle; then the liveness report and the event loop. Also the
// load-distributor table control and the database and HA event entries.
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/USysV.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmIpc.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmOpt.h"
#include "Bcm/BcmPa.h"
#include "Bcm/BcmUtil.h"
#include "Bcm/BcmVersion.h"
#include "CFS/DBM/Dbm/Dbm.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CFS/OAMA/Al/Oal/Oal.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CFS/XDI/Xdi/Xdi.h"
#include "CscfCom/CcFailCodeShm.h"
#include "CscfCom/CcOvlc.h"
#include "CscfCom/CcSysParaShm.h"
#include "CscfCom/CcUtil.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipRegCore/SipRegApi.h"
#include "FS/SIP/SipSubsMgr/SipSubsApi.h"
#include "FS/SIPLD3/Sldc/SldcApp.h"
#include "FS/SIPLD3/Sldc/SldMsg.h"
#include "STK/MIME/Mime/Mime.h"

namespace {

const char* const kSrc = "BcmMain";
// 0x2000000 is 33554432 bytes, 32 MiB. mInitComWare puts the same figure into two IPC options, the
// connection queue length and the output buffer size, so a change here moves both.
constexpr xui32   kIpcQueueBytes = 0x2000000;
constexpr xui8    kRelayCh = 15;

// mlockall() answers only 0 or -1, so the cause is taken from errno at once and handed back as the
// result: 0 for success, otherwise the errno value. MCL_FUTURE extends the lock to pages mapped
// later, so memory allocated by the start-up steps after it is covered as well.
int lockAllMemory() { return mlockall(MCL_CURRENT | MCL_FUTURE) == 0 ? 0 : errno; }

// The physical messaging address {instance, block, host} on relay channel 15.
IpcAddrID phAddr(xui8 inst, xBlockID blk, xHostID host)
{
    IpcAddrID a;
    a.value = ipcAddrValue(IpcAddrChoice_Physical, kRelayCh, host, blk, inst);
    return a;
}

// Bounded copy that leaves dst terminated. A null src gives an empty text, and src needs no
// terminator within the first size - 1 characters. With size 8 and "abcdefghij", n is 7 and the
// terminator goes to dst[7]. The size must be at least 1, since size - 1 would wrap round for 0,
// and the two buffers must not overlap.
void copyText(xc8* dst, size_t size, const xc8* src)
{
    size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

// "[addr]", the address cut so that both brackets fit.
void bracketed(xc8 (&dst)[47], const xc8* addr)
{
    // Of the 47 characters two go to the brackets and one to the terminator, which leaves 44 for
    // the address. For "::1" n is 3: the bracket opens at 0, the address fills 1 to 3, the closing
    // bracket lands at 4 and the terminator at 5. The address must not be null, as it is read
    // without a test.
    const size_t n = strnlen(addr, sizeof(dst) - 3);
    dst[0] = '[';
    memcpy(dst + 1, addr, n);
    dst[n + 1] = ']';
    dst[n + 2] = '\0';
}

} // namespace

// The constructor locks memory through this pointer, so another routine can stand in for
// lockAllMemory. A replacement must keep its convention, 0 or an errno value, because a nonzero
// result is passed to strerror() and ends the process.
int (*BcmMain::sMemLock)() = lockAllMemory;

// Runs the whole start-up. A constructor has no result to return, so a failed step logs and
// returns early, and mIsValid is set only when the last step has passed. The order matters: later
// steps read the world, the identities, the system type and the entities that earlier ones store
// in the object. A failed memory lock is the exception, as it ends the process here.
BcmMain::BcmMain(const xc8* blkName, xui32 instID, BcmCBList* pCBList)
{
    static const xc8* const fn = "BcmMain";
    // Set before any step, because bcmHaEventHandler finds the object through this pointer and
    // drops events while it is null. mInitComWare registers that handler long before the
    // constructor ends.
    sInstance = this;
    if (pCBList != nullptr)
        mCBList = *pCBList;

    // The scan stops at the size of mBlkName, so a result equal to that size means there is no
    // room left for a terminator and the name is refused. The same count limits what the log
    // prints of the refused name.
    const size_t nameLen = blkName != nullptr ? strnlen(blkName, sizeof(mBlkName)) : 0;
    if (blkName == nullptr || nameLen >= sizeof(mBlkName)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Too Large BlkName(%.*s)", fn, (int)nameLen,
                  blkName != nullptr ? blkName : "");
        return;
    }
    memcpy(mBlkName, blkName, nameLen);
    mInstID = (xui8)instID;

    // Whether the application supplied a shadow callback decides the backup mode. The flag is kept
    // because mInitDbm hands it to dbmOpen() later.
    mWithDBRM = mCBList.mInitShadowFn != nullptr ? uTrue : uFalse;
    if (mWithDBRM)
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> : DB backup with DBRM", fn);
    else
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> : direct DB  backup", fn);

    // A process whose pages may be swapped out would stall call handling:
    // no start-up without the lock, and never with a success status.
    if (int err = sMemLock(); err != 0) {
        printf("mlockall(MCL_CURRENT |MCL_FUTURE) error (%u:%s)\n", (unsigned)err, strerror(err));
        fflush(stdout);
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : mlockall(MCL_CURRENT |MCL_FUTURE) err(%u:%s)", fn, (unsigned)err,
                  strerror(err));
        exit(-1);
    }
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> : mlockall(MCL_CURRENT |MCL_FUTURE) OK", fn);

    // Unlike the memory lock, a refused real-time priority is only reported: the process goes on
    // with the scheduling it already has.
    if (!uSetSchedPri(0, USCHED_SCHED_FIFO, -20)) {
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : uSetSchedPri(0, USCHED_SCHED_FIFO, -20) fail.", fn);
        printf("uSetSchedPri(0, USCHED_SCHED_FIFO, -20) fail\n");
        fflush(stdout);
    }

    // Must come before the ware, configuration, SIP and load-distributor steps: the LD row, the
    // capacity figures, the registrar decision and the distributor's name are all looked up by
    // this type.
    mSysType = bcmUtilGetSysType(mBlkName);
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> :BLK_NAME[%s] %s", fn, mBlkName, STR_B_sysType(mSysType));

    // A minimal argument vector in the form main() receives: the block name as argv[0] and a
    // closing null pointer, which the count of 1 does not include.
    xc8* argv[2] = {mBlkName, nullptr};
    if (!mInitWorld(1, argv)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitWorld() fail", fn);
        return;
    }
    if (!mInitComWare()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitComWare() fail", fn);
        return;
    }
    bcmUtilGetParm("SYSTEMID", &mSystemID);
    if (!mInitCscfWare()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitCscfWare() fail", fn);
        return;
    }
    if (!mInitConfig()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitConfig() fail", fn);
        return;
    }
    if (!mInitSip()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitSip() fail", fn);
        return;
    }
    if (!mInitSldc()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitSldc() fail", fn);
        return;
    }
    if (!mInitMime()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitMime() fail", fn);
        return;
    }
    // The application's callback runs here with the world, IPC, database, SIP, load-distributor
    // and MIME entities in place. The addresses mMyPhID, mLCSH and mNRSH and the value mRetryAfter
    // are filled only by mInitEtc further down, so the callback cannot build on them yet.
    mInitContext();
    if (!mInitOpt()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitOpt() fail", fn);
        return;
    }
    if (!mInitPA()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitPA() fail", fn);
        return;
    }
    if (!mInitEtc()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitExt() fail", fn);
        return;
    }
    // Reached only when no step above has returned early, so a set flag stands for a complete
    // start-up.
    mIsValid = uTrue;
}

// Logs only and releases none of the entities the constructor opened. The database connection is
// closed by the exit handler that mInitComWare registers, not here.
BcmMain::~BcmMain()
{
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : begin", "~BcmMain");
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : end", "~BcmMain");
}

// Needs the world and the IPC identity from a completed constructor. The start timestamp and then
// the version are stored first, and if either fails the method returns without entering the event
// loop, so a caller that gets control back at once should look in the log for the reason.
void BcmMain::mRun()
{
    static const xc8* const fn = "mRun";
    ScfgRtn r = scfgStartTimestamp(mWorld, mMyIpcID);
    if (r != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : scfgStartTimestamp() fail. err(%u)", fn, (unsigned)r);
        return;
    }
    r = scfgPutVersion(mMyIpcID, BCM_RELEASE, bcmBuildTime());
    if (r != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : scfgPutVersion() fail. err(%u)", fn, (unsigned)r);
        return;
    }
    bkWorldRun(mWorld);
}

Boolean BcmMain::mInitWorld(xui32 argc, xc8** argv)
{
    static const xc8* const fn = "mInitWorld";
    BkWorldOpt opt;
    // The defaults are requested for the same world kind that bkWorldInit() is given below. The
    // two arguments belong together and have to change together.
    BkRtn      r = bkWorldOptSetDefault(bkWorld_Select, &opt);
    if (r != bkRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : bkWorldOptSetDefault(%u) fail. err(%u/%s)", fn, (unsigned)bkWorld_Select,
                  (unsigned)r, bkUtilRtn2Str(r));
        return uFalse;
    }
    r = bkWorldInit(bkWorld_Select, (int)argc, argv, opt, &mWorld);
    if (r != bkRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : bkWorldInit() fail. (%u:%s)", fn, (unsigned)r, bkUtilRtn2Str(r));
        return uFalse;
    }
    return uTrue;
}

// Opens the platform services in dependency order. The configuration store comes first, since the
// block ID and IPC identity are read from it, then HA, the database connection and IPC. The DBM
// layer comes last because dbmOpen() takes both g_IpcEntity and mMyIpcID. A failure returns at
// once and leaves what was already opened as it is.
Boolean BcmMain::mInitComWare()
{
    static const xc8* const fn = "mInitComWare";
    ScfgRtn sr = scfgOpen();
    if (sr != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : scfgOpen() fail. err(%u)", fn, (unsigned)sr);
        return uFalse;
    }
    if ((sr = scfgGetBlkID(mBlkName, &mBlkID)) != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : scfgGetBlkID(%s) fail. err(%u)", fn, mBlkName, (unsigned)sr);
        return uFalse;
    }
    if ((sr = scfgGetMyIpcID(mBlkName, mInstID, &mMyIpcID)) != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : scfgGetMyIpcID(%s,%u) fail. err(%u)", fn, mBlkName, (unsigned)mInstID,
                  (unsigned)sr);
        return uFalse;
    }

    // The HA view takes its key from the store opened above.
    HaRtn hr = haOpen(mWorld, mBlkName, mInstID);
    if (hr != haRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : haOpen(%s,%u) fail. err(%u/%s)", fn, mBlkName, (unsigned)mInstID,
                  (unsigned)hr, haRtn2Str(hr));
        return uFalse;
    }
    // Both event types go to one handler, which sorts them by mType. It reaches the object through
    // sInstance and does not read the pointer registered here.
    for (HaEventType t : {haEventType_HA_STATUS_CHANGED, haEventType_SERVICE}) {
        if ((hr = haRegEvent(t, bcmHaEventHandler, this)) != haRtn_SUCCESS) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : haRegEvent(%s) fail. err(%u:%s)", fn, haEventType2Str(t),
                      (unsigned)hr, haRtn2Str(hr));
            return uFalse;
        }
    }

    if (xdiDbConnect(uTrue) != xdiRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : XDI_CONNECT() fail", fn);
        return uFalse;
    }
    // An orderly end closes the connection too.
    atexit([] { xdiDbDisconnect(); });

    IpcInitOpt opt;
    // The defaults are filled in first so that only the two sizes below differ from them. Calling
    // this later would overwrite those sizes.
    ipcInitOptSetDefault(&opt);
    opt.mConnQLen = kIpcQueueBytes;
    opt.mOutBuffSize = kIpcQueueBytes;
    // An application without its own table gets the default one directly. In that case the
    // row-by-row registration further down is skipped, as the rows are already in place.
    IpcMsgHandler* table = mCBList.mIpcMsgHandler != nullptr ? mCBList.mIpcMsgHandler : defaultIpcMsgHandler;
    IpcRtn         ir = ipcInit(mWorld, mBlkName, mInstID, table, this, &opt, IpcEntityChoice_App);
    if (ir != ipcRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ipcInit(%s, %u) fail err(%u:%s)", fn, mBlkName, (unsigned)mInstID,
                  (unsigned)ir, ipcRtn2Str(ir));
        return uFalse;
    }
    // Row by row after the application's table: an id it already holds is
    // refused, so the application's handler serves it.
    if (mCBList.mIpcMsgHandler != nullptr) {
        // A row with a null name ends the table, and rows with message ID 0 are passed over
        // without being registered. A refusal is logged but does not stop the start, because it is
        // the normal outcome for each ID the application has taken over.
        for (IpcMsgHandler* row = defaultIpcMsgHandler; row->mMsgName != nullptr; row++) {
            if (row->mMsgID != 0 && ipcRegMsgHandler(row, g_IpcEntity) != ipcRtn_SUCCESS)
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s>: ipcRegMsgHandler(%s) fail", fn, row->mMsgName);
        }
    }
    // The three monitors are set on g_IpcEntity, so they have to follow ipcInit(). Unlike a
    // refused table row, a monitor that cannot be set ends the start-up.
    if ((ir = ipcSetUnknownMsgMon(bcmUnknownMsgHandler, g_IpcEntity)) != ipcRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ipcSetUnknownMsgMon() fail. err(%u:%s)", fn, (unsigned)ir,
                  ipcRtn2Str(ir));
        return uFalse;
    }
    if ((ir = ipcSetEventMon(bcmIpcEventHandler, g_IpcEntity)) != ipcRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ipcSetEventMon() fail. err(%u:%s)", fn, (unsigned)ir, ipcRtn2Str(ir));
        return uFalse;
    }
    if ((ir = ipcSetInitCompleteMon(bcmIpcInitCompleteFn, g_IpcEntity)) != ipcRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ipcSetInitCompleteMon() fail. err(%u:%s)", fn, (unsigned)ir,
                  ipcRtn2Str(ir));
        return uFalse;
    }

    if (!gssAppInit(mWorld, &mGssEntity)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : gssAppInit() fail", fn);
        return uFalse;
    }
    if (!ccOalInit(mWorld, mBlkName, mInstID, nullptr, nullptr)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ccOalInit(%s,%u) fail", fn, mBlkName, (unsigned)mInstID);
        return uFalse;
    }
    return mInitDbm();
}

Boolean BcmMain::mInitDbm()
{
    static const xc8* const fn = "mInitDbm";
    if (mWithDBRM)
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> ; request direct connection", fn);
    DbmRtn r = dbmOpen(mWorld, g_IpcEntity, mBlkName, mInstID, mMyIpcID, mWithDBRM);
    if (r != dbmRtn_SUCCESS) {
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> dbmOpen() fail. dbmRtn(%d)", fn, (int)r);
        // Logged under the caller's name, since mInitComWare returns this method's result directly
        // and writes no failure line of its own.
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitDbm() fail", "mInitComWare");
        return uFalse;
    }
    // No user pointer is registered: handleDbm works from the event alone.
    if ((r = dbmRegEvent(dbmEventType_DB_STATUS_CHANGED, handleDbm, nullptr)) != dbmRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> dbmRegEvent(DB_STATUS_CHANGED) fail. dbmRtn(%u)", fn, (unsigned)r);
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitDbm() fail", "mInitComWare");
        return uFalse;
    }
    return uTrue;
}

Boolean BcmMain::mInitCscfWare()
{
    static const xc8* const fn = "mInitCscfWare";
    if (!ccInitSysParaShm(nullptr, nullptr, uFalse)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHOpen() fail", fn);
        return uFalse;
    }
    if (!ccInitFailCodeShm(nullptr, nullptr, uFalse)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ccInitFailCodeShm() fail", fn);
        return uFalse;
    }
    if (ULOG_ON(LOG_MAJ, MOD_APP)) {
        // A dump of the system settings that runs only when the log level would show it. A missing
        // row is logged and skipped, so it does not decide whether the process starts.
        for (xi32 t = 0; t < systemInfoType_max; t++) {
            const B_systemInfoType   type = (B_systemInfoType)t;
            const R_CSCF_SYSTEM_INFO* row = cscfDHGetSystemInfo(type);
            if (row == nullptr) {
                ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> : cscfDHGetSystemInfo(%s) fail", fn, STR_B_systemInfoType(type));
                continue;
            }
            // The key is a secret: only that the row exists is shown.
            const xc8* value = type == systemInfoType_gruuEncryptKey ? "****" : row->C_VALUE;
            // The precision limits each text to its column's size, so a value that fills its
            // column without a terminator is not read past the end.
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> : %s = %.*s. DESC[%.*s]", fn, STR_B_systemInfoType(type),
                      (int)sizeof(row->C_VALUE), value, (int)sizeof(row->C_DESCR), row->C_DESCR);
        }
    }
    // Start-up is refused here without an LD row for this system type, since mInitClustInfo takes
    // the node's domain, addresses and ports from it. A missing default domain, tested next, is
    // only logged.
    if (cscfDHGetLDInfo(mSysType) == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetLDInfo(%s) fail", fn, STR_B_sysType(mSysType));
        return uFalse;
    }
    if (cscfDHGetDefDomain() == nullptr)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetDefDomain() fail", fn);
    if (!ccInitOvldShm(mWorld, uFalse)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ccInitOvldShm() fail", fn);
        return uFalse;
    }
    return uTrue;
}

Boolean BcmMain::mInitConfig()
{
    // The && stops at the first step that fails, so the order is fixed: clusters and addresses,
    // then capacity, then the SIP parameters. mInitSip later uses what is prepared here.
    return mInitClustInfo() && mInitCapaInfo() && mInitSipParm() ? uTrue : uFalse;
}

Boolean BcmMain::mInitClustInfo()
{
    static const xc8* const fn = "mInitClustInfo";
    HaVClust* list = nullptr;
    xui32     num = 0;
    HaRtn     hr = haGetMyVClust(&list, &num);
    if (hr != haRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : GetMyVClust() fail. err(%u:%s)", fn, (unsigned)hr, haRtn2Str(hr));
        return uFalse;
    }
    // Guards the loop below, which writes one mClustInfo entry for each listed cluster. A count
    // equal to BCM_MAX_CLUST is still accepted.
    if (num > BCM_MAX_CLUST) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ClustNuM(%u) over Max(%u)", fn, (unsigned)num, (unsigned)BCM_MAX_CLUST);
        return uFalse;
    }
    const R_CSCF_LD_INFO* ld = cscfDHGetLDInfo(mSysType);
    if (ld == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetLDInfo(%s) fail", fn, STR_B_sysType(mSysType));
        return uFalse;
    }
    copyText(mMyDomain, sizeof(mMyDomain), ld->C_SYSTEM_DOMAIN);
    const B_ipVer ver = ccUtilGetDefaultIPVer();
    // With this mode on, the row supplies separate IPv4 and IPv6 addresses and both URI forms are
    // filled. An IPv6 address needs brackets in a URI, as its colons would otherwise run into the
    // port: "::1" with port 5060 is written [::1]:5060.
    if (ccUtilGetDefaultIPMode()) {
        copyText(mMyDomain_V6, sizeof(mMyDomain_V6), ld->C_SYSTEM_DOMAIN_V6);
        copyText(mMyIP, sizeof(mMyIP), ld->C_IP);
        copyText(mMyIP6, sizeof(mMyIP6), ld->C_IP_V6);
        copyText(mMyIP4URI, sizeof(mMyIP4URI), mMyIP);
        bracketed(mMyIP6URI, mMyIP6);
    } else {
        // Here C_IP is the one address, and the default version decides how it is read: IPv6 goes
        // in brackets into mMyIP6URI, anything else goes unchanged into mMyIP4URI. The other URI
        // field is not written.
        copyText(mMyIP, sizeof(mMyIP), ld->C_IP);
        mMyIPVer = ver;
        if (mMyIPVer == ipVer_v6)
            bracketed(mMyIP6URI, mMyIP);
        else
            copyText(mMyIP4URI, sizeof(mMyIP4URI), mMyIP);
    }
    mMyOrigPort = (xui16)ld->C_PORT;
    mMyTermPort = (xui16)ld->C_TERM_PORT;

    mClustNum = num;
    for (xui32 i = 0; i < num; i++) {
        BcmClustInfo& ci = mClustInfo[i];
        ci.mVClustID = list[i].mID;
        // Each cluster gets two UDP transports, entry 0 on C_PORT and entry 1 on C_TERM_PORT. The
        // address and ports are the same for all clusters, and only the cluster ID tells their
        // entries apart.
        const xui16 ports[2] = {(xui16)ld->C_PORT, (xui16)ld->C_TERM_PORT};
        for (xui32 k = 0; k < 2; k++) {
            ci.mTpInfo[k].mProtocol = sipProtocol_udp;
            ci.mTpInfo[k].mClusterId = ci.mVClustID;
            bcmUtilSetSipAddress(&ci.mTpInfo[k].mLocalAddr, ld->C_IP, ports[k], ver);
        }
    }
    return uTrue;
}

Boolean BcmMain::mInitCapaInfo()
{
    static const xc8* const fn = "mInitCapaInfo";
    BcmCapaFactor fc;
    BcmCapaInfo   capa;
    bcmUtilGetCapaFactor(&fc, mSysType);
    // The sizing divides by the cluster and instance counts: a count of 0
    // or a failed lookup would size nothing, so start-up stops here.
    if (!bcmUtilIsCapaFactorValid(&fc)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid capacity factor. %s", fn, STR_BcmCapaFactor(&fc));
        return uFalse;
    }
    // This result is only logged. The sizes the stack is started with come from
    // bcmUtilGetSipCapa() on the line after the log.
    bcmUtilCalCapaInfo(fc, &capa);
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> : %s", fn, STR_BcmCapaInfo(&capa));
    bcmUtilGetSipCapa(mSysType, &mCapaInfo);

    // A table gets an ID only if it has capacity. The dialog tables serve calls and subscriptions
    // alike, so either one is enough to assign them. With 0 bindings, 100 calls and 0
    // subscriptions, the call table and all dialog tables get IDs, while the registration and
    // subscription tables get none.
    if (mCapaInfo.mMaxBindNum > 0)
        mCapaInfo.mRegTableId[0] = mAssignTblID();
    if (mCapaInfo.mMaxCallNum > 0)
        mCapaInfo.mCallTableId[0] = mAssignTblID();
    if (mCapaInfo.mMaxSubsNum > 0)
        mCapaInfo.mSubsTableId[0] = mAssignTblID();
    if (mCapaInfo.mMaxCallNum > 0 || mCapaInfo.mMaxSubsNum > 0) {
        for (xi32& id : mCapaInfo.mDlgTableId)
            id = mAssignTblID();
    }
    mCapaInfo.mInstID = mInstID;
    mCapaInfo.mCsmHandler = nullptr;
    mCapaInfo.mGssHandler = mGssEntity;
    // Only instance 0 asks for the shared memory to be created. The other instances of the block
    // pass uFalse.
    mCapaInfo.mCreateShm = mInstID == 0 ? uTrue : uFalse;
    return uTrue;
}

namespace {

// Returns uFalse so that a failed call in mInitSip is logged and ended in one statement. The
// method name in the text is fixed, so using this helper elsewhere would log under the wrong name.
Boolean sipFail(const xc8* call, SipRtn r)
{
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s() fail. err(%u:%s)", "mInitSip", call, (unsigned)r, STR_SipRtn(r));
    return uFalse;
}

} // namespace

Boolean BcmMain::mInitSip()
{
    static const xc8* const fn = "mInitSip";
    // Everything below works on the mSipEntity filled here. The call also takes mCapaInfo, so
    // mInitCapaInfo must have run before it.
    SipRtn r = sipInit(mWorld, bcmSipTrsRecvMsgFn, bcmSipTrsEventFn, &mCapaInfo, this, &mSipEntity);
    if (r != sipRtn_OK)
        return sipFail("sipInit", r);
    if ((r = sipSetRelay(mSipEntity, bcmSipTpRelayFn, mInstID)) != sipRtn_OK)
        return sipFail("sipSetRelay", r);
    SipTpId tpId = 0;
    if ((r = sipMakeRelayTp(mSipEntity, &tpId)) != sipRtn_OK)
        return sipFail("sipMakeRelayTp", r);
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> : sipMakeRelayTp() OK. TpId(%u)", fn, (unsigned)tpId);
    if ((r = sipTpRegCbForDF(mSipEntity, bcmSipTpDecodeFailEvent)) != sipRtn_OK)
        return sipFail("sipTpRegCbForDF", r);
    if ((r = sipSetUnusualTraceFn(mSipEntity, bcmUnusalTraceFn)) != sipRtn_OK)
        return sipFail("sipSetUnusualTraceFn", r);
    if ((r = sipTrsSetTraceFn(mSipEntity, bcmSipTrsTraceFn, sipUserType_App)) != sipRtn_OK)
        return sipFail("sipTrsSetTraceFn", r);
    if ((r = sipCheckMaxForwards(mSipEntity, uTrue)) != sipRtn_OK)
        return sipFail("sipCheckMaxForwards", r);
    if ((r = sipCheckURIScheme(mSipEntity, uTrue)) != sipRtn_OK)
        return sipFail("sipCheckURIScheme", r);

    // The registration core needs both conditions: capacity for bindings and the S-CSCF type.
    // Another node type skips it even if its capacity figures include bindings. The call and
    // subscription managers below depend on their capacity alone.
    if (mCapaInfo.mMaxBindNum > 0 && mSysType == SysType_scscf) {
        if ((r = sipRegCoreInit(mSipEntity, bcmRegEventHandler, mRegParm)) != sipRtn_OK)
            return sipFail("sipRegCoreInit", r);
        if ((r = sipRegSetTraceFn(bcmRegTraceFn)) != sipRtn_OK)
            return sipFail("sipRegSetTraceFn", r);
        if ((r = sipRegSetCtxRemoveFn(bcmRegCtxRemoveFn)) != sipRtn_OK)
            return sipFail("sipRegSetCtxRemoveFn", r);
    }
    if (mCapaInfo.mMaxCallNum > 0) {
        if ((r = sipCallMgrInit(mSipEntity, bcmCallEventHandler, sipCallMgrType_Message, mCallParm)) != sipRtn_OK)
            return sipFail("sipCallMgrInit", r);
        if ((r = sipCallSetTraceFn(bcmCallTraceFn)) != sipRtn_OK)
            return sipFail("sipCallSetTraceFn", r);
    }
    if (mCapaInfo.mMaxSubsNum > 0) {
        // A writable static array in place of a literal: the parameter need not be const for it,
        // and the storage stays valid after this method returns.
        static xc8 reg[] = "reg";
        if ((r = sipSubsMgrInit(mSipEntity, bcmSubsEventHandler, reg, mSubsParm)) != sipRtn_OK)
            return sipFail("sipSubsMgrInit", r);
        if ((r = sipSubsSetTraceFn(bcmSubsTraceFn)) != sipRtn_OK)
            return sipFail("sipSubsSetTraceFn", r);
    }
    if (mCBList.mSelectFn != nullptr && (r = sipAdpSetPlugIn(mSipEntity, mCBList.mSelectFn)) != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipAdpSetPlugIn(%p) fail. err(%u:%s)", fn, (void*)mCBList.mSelectFn,
                  (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    // The one stack setting in this method whose failure is tolerated. bcmHaEventHandler calls the
    // same update again when a cluster becomes active.
    if (!mUpdateSipTrsTimer())
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mUpdateSipTrsTimer() fail", fn);

    const R_CSCF_SYSTEM_INFO* overTcp = cscfDHGetSystemInfo(systemInfoType_sipOverTcp);
    const R_CSCF_SYSTEM_INFO* maxSize = cscfDHGetSystemInfo(systemInfoType_udpMaxSize);
    if (overTcp != nullptr && maxSize != nullptr) {
        // strtoul() gives 0 for a text without leading digits, so an unreadable limit counts as
        // none and both calls below are skipped. With the feature on and "1300" stored, the limit
        // is set to 1300 first and the protocol change is enabled after it.
        const xui32 size = (xui32)strtoul(maxSize->C_VALUE, nullptr, 10);
        if (bcmUtilIsYes(overTcp->C_VALUE) && size != 0) {
            if ((r = sipTrsSetUDPMaxMsgLen(mSipEntity, size)) != sipRtn_OK) {
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsSetUDPMaxMsgLen(%u) fail. err(%u:%s)", fn, (unsigned)size,
                          (unsigned)r, STR_SipRtn(r));
                return uFalse;
            }
            if ((r = sipTrsSetChgProtocol(mSipEntity, uTrue)) != sipRtn_OK)
                return sipFail("sipTrsSetChgProtocol", r);
        }
    }

    static xc8      profileKey[] = "P-Profile-Key";
    SipMsgHeaderOpt hopt;
    // Clears any option field that is not assigned below, so the registration does not depend on
    // what was left on the stack.
    memset(&hopt, 0, sizeof(hopt));
    hopt.mIsMandatory = uFalse;
    hopt.mIsMHeader = uTrue;
    hopt.mIsMValue = uTrue;
    hopt.mIsOnlyOne = uFalse;
    if ((r = sipMsgRegHeader(profileKey, &hopt)) != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgRegHeader(\"P-Profile-Key\") fail. err(%u:%s)", fn, (unsigned)r,
                  STR_SipRtn(r));
        return uFalse;
    }
    if (sipSetSendNon2XXACK4NoTrs(mSipEntity, uTrue) != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipSetSendNon2xxACK4NoTrs(uTrue) fail", fn);
        return uFalse;
    }
    return uTrue;
}

Boolean BcmMain::mInitSldc()
{
    static const xc8* const fn = "mInitSldc";
    const xc8* ldName = bcmUtilGetSLDName(mSysType);
    HaVClust*  list = nullptr;
    xui32      num = 0;
    HaRtn      hr = haGetVClustByBlkName(ldName, &list, &num);
    if (hr != haRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : GetVClustByBlkName(%s) fail. err(%u:%s)", fn, ldName, (unsigned)hr,
                  haRtn2Str(hr));
        return uFalse;
    }
    // Anything but exactly one cluster ends the start-up, so 0 is refused as well as 2. The test
    // is also what makes the use of list[0] below valid.
    if (num != 1) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s have one more vclust(%u).... Not implemented...", fn, ldName,
                  (unsigned)num);
        return uFalse;
    }
    SldcInitInfo info;
    memset(&info, 0, sizeof(info));
    info.mWorld = mWorld;
    info.mType = sldPrcTypeSIPFS;
    info.mIMSEntType = getSLDEntType(mSysType);
    copyText(info.mMyBlk.mBlkName, sizeof(info.mMyBlk.mBlkName), mBlkName);
    info.mMyBlk.mVCID = 0;
    info.mMyBlk.mInstID = mInstID;
    copyText(info.mSIPLD.mBlkName, sizeof(info.mSIPLD.mBlkName), ldName);
    info.mSIPLD.mVCID = list[0].mID;
    info.mSIPLD.mInstID = 0;
    info.mMsgHandler = bcmSldcMsgHandler;
    info.mEventHandler = bcmSldcEventHandler;
    info.mUserPtr = nullptr;
    mSldcEntity = sldcInit(&info);
    if (mSldcEntity == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sldcInit() fail", fn);
        return uFalse;
    }
    // The entity alone is not enough: start-up also fails if the connection cannot be opened.
    // mCtrlLDtbl sends through this same entity later.
    if (sldcConnect(mSldcEntity) != bkRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sldcConnect()", fn);
        return uFalse;
    }
    return uTrue;
}

Boolean BcmMain::mInitMime()
{
    mMimeEntity = mimeInit(4, 131072, uTrue);
    if (mMimeEntity == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mimeInit() fail", "mInitMime");
        return uFalse;
    }
    return uTrue;
}

Boolean BcmMain::mInitContext()
{
    // The callback is optional and its result is not evaluated, so this step reports success in
    // either case. An application whose own set-up fails has to make that known by other means.
    if (mCBList.mUserInitFn == nullptr) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : NO CB", "mInitContext");
        return uTrue;
    }
    mCBList.mUserInitFn();
    return uTrue;
}

Boolean BcmMain::mInitPA()
{
    static const xc8* const fn = "mInitPA";
    if (!bcmPaInit()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmPaInit() fail", fn);
        return uFalse;
    }
    // Kept apart from bcmPaInit() because the update is repeated when a cluster becomes active,
    // while the initialisation is done once. Here a failed update stops the start-up.
    if (!mUpdatePA()) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mUpdatePA() fail", fn);
        return uFalse;
    }
    return uTrue;
}

Boolean BcmMain::mInitEtc()
{
    static const xc8* const fn = "mInitEtc";
    const xHostID myHost = mMyIpcID.ipcid_s.mHostID;
    // Built from the block ID and the host part of the IPC identity, both stored by mInitComWare.
    // The LCSH address below uses the same host but instance 0.
    mMyPhID = phAddr(mInstID, mBlkID, myHost);
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "MY IPC ID : %s", ipcUtilAddrID2Str(mMyPhID));

    xBlockID lcsh = 0;
    ScfgRtn  sr = scfgGetBlkID("LCSH", &lcsh);
    if (sr != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : scfgGetBlkID(%s) fail. err(%u)", fn, "LCSH", (unsigned)sr);
        return uFalse;
    }
    mLCSH = phAddr(0, lcsh, myHost);

    xBlockID nrsh = 0;
    if ((sr = scfgGetBlkID("NRSH", &nrsh)) != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : scfgGetBlkID(%s) fail. err(%u)", fn, "NRSH", (unsigned)sr);
        return uFalse;
    }
    xHostID host = 0;
    scfgGetMyHostID(&host);
    HaVClust* list = nullptr;
    xui32     num = 0;
    if (haGetVClustByHostBlk(host, "NRSH", &list, &num) != haRtn_SUCCESS) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : haGetVClustByBlkName fail blk(%s)", fn, "NRSH");
        return uFalse;
    }
    // The last listed cluster with a server on this host; none leaves 0.
    xVClustID chosen = 0;
    // A flag of its own is needed because chosen is 0 both when nothing matched and when the
    // matching cluster has the ID 0.
    Boolean   found = uFalse;
    for (xui32 i = 0; i < num; i++) {
        HaVClust vc;
        if (haGetVClust(list[i].mID, &vc) != haRtn_SUCCESS)
            continue;
        // The server count is limited to the size of the ID array, so a larger count in the record
        // cannot lead the loop past its end.
        const xui32 servers = vc.mVServerNum < HA_MAX_VSERVER_PER_VCLUST ? vc.mVServerNum : HA_MAX_VSERVER_PER_VCLUST;
        for (xui32 k = 0; k < servers; k++) {
            xHostID h = 0;
            if (haGetHostID(vc.mVServerID[k], &h) == haRtn_SUCCESS && h == host) {
                chosen = vc.mID;
                found = uTrue;
                // Leaves only the server loop. The search goes on with the next cluster, so a
                // later match replaces an earlier one: if clusters 3 and 5 both have a server here
                // and are listed in that order, 5 is used.
                break;
            }
        }
    }
    if (!found)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : no NRSH cluster on host(%u): cluster 0", fn, (unsigned)host);
    // Names the virtual cluster in place of a host, with instance 0, whereas the LCSH address is
    // tied to this host.
    mNRSH.value = ipcAddrValue(IpcAddrChoice_VirClustAct, kRelayCh, chosen, nrsh, 0);

    // One setting for every refusal that lasts, the stack's included.
    mRetryAfter = bcmUtilGetRetryAfter();
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "RETRY AFTER = %u", (unsigned)mRetryAfter);
    if (mSipEntity != nullptr && sipSetRetryAfter(mSipEntity, mRetryAfter) != sipRtn_OK)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipSetRetryAfter(%u) fail", fn, (unsigned)mRetryAfter);
    // The mate's branches are known after a switch-over only under a key
    // both hosts share: told by its source, never its value. A key mistyped
    // on one host would silently part them, so it stops the start.
    xuc8               branchKey[16];
    // The 32 hexadecimal digits make up the 16 bytes of the buffer. There are three outcomes: a
    // malformed key stops the start, a valid one is given to the stack, and with none set the log
    // reports a key drawn at start.
    const BcmBranchKey keyRead = bcmUtilGetBranchKey(branchKey);
    if (keyRead == bcmBranchKey_malformed) {
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : CSCF_BRANCH_KEY is not 32 hexadecimal digits: start refused", fn);
        return uFalse;
    }
    const bool keySet = keyRead == bcmBranchKey_set;
    if (keySet && mSipEntity != nullptr && sipSetBranchKey(mSipEntity, branchKey, sizeof(branchKey)) != sipRtn_OK)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipSetBranchKey() fail", fn);
    // The buffer is not read again, so a compiler may drop a plain memset() here; explicit_bzero()
    // is kept. It has to come after sipSetBranchKey(), which reads the bytes.
    explicit_bzero(branchKey, sizeof(branchKey));
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "BRANCH KEY = %s", keySet ? "CSCF_BRANCH_KEY" : "drawn at start");
    mUpdateCP();
    mUpdateParm();
    return uTrue;
}

// Sends the load distributor one insert or delete request covering all URIs of the list. It
// returns uFalse without sending if the list is null, either service flag is off, the list is too
// long or the type is another one. The message record is static, so calls must not overlap.
Boolean BcmMain::mCtrlLDtbl(SldCtrlType type, xui8 vcID, SipRegAssocUriList* assocList, const xc8* pVDN)
{
    static const xc8* const fn = "mCtrlLDtbl";
    if (assocList == nullptr) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "%s is NULL", "assocList");
        return uFalse;
    }
    if (!mSldcService) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot use SLD service", fn);
        return uFalse;
    }
    if (!mNrcService) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot use IPC service", fn);
        return uFalse;
    }
    if (assocList->mAssocUriCnt > SLD_MAX_TBL_KEY_NUM) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : input assocURI num(%u) over max(%u)", fn,
             (unsigned)assocList->mAssocUriCnt, (unsigned)SLD_MAX_TBL_KEY_NUM);
        return uFalse;
    }
    if (type != sldCtrlTypeInsert && type != sldCtrlTypeDelete) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : not support type(%u)", fn, (unsigned)type);
        return uFalse;
    }

    // One frame of 2.6 kB, not on the message path: a static record.
    static SldMsg msg;
    memset(&msg.mHead, 0, sizeof(msg.mHead));
    SldCtrlTbl& tbl = msg.mCtrlTbl;
    const xui32 n = assocList->mAssocUriCnt;
    // Clears the fixed part and just the n entries in use. This also supplies the terminators for
    // the keys copied below and empties VDN fields left from the previous call. Entries beyond n
    // may hold old data, but the length set next ends before them.
    memset(&tbl, 0, offsetof(SldCtrlTbl, mKeyInfo) + n * sizeof(SldTblKeyInfo));
    msg.mHead.mMsgType = sldMsgTypeCtrlTbl;
    // The length counts the table without the message head: the part before mKeyInfo plus n
    // entries. For an empty list it is the fixed part alone, and the request is still sent.
    msg.mHead.mLen = (xui32)offsetof(SldCtrlTbl, mKeyInfo) + n * (xui32)sizeof(SldTblKeyInfo);
    msg.mHead.mUserIdx = 0;
    msg.mHead.mSrc.mVC = vcID;
    msg.mHead.mSrc.mInst = mInstID;
    tbl.mCtrlType = type;
    tbl.mSIPFS.mVC = vcID;
    tbl.mSIPFS.mInst = mInstID;
    tbl.mKeyNum = n;
    const Boolean hasVDN = pVDN != nullptr && pVDN[0] != '\0' ? uTrue : uFalse;
    for (xui32 i = 0; i < n; i++) {
        SldTblKeyInfo& k = tbl.mKeyInfo[i];
        const xc8*     uri = assocList->mAssocUriList[i];
        const size_t   len = strnlen(uri, sizeof(assocList->mAssocUriList[i]));
        // The list's entries need not be terminated; the key holds 127.
        const size_t keyLen = len < sizeof(k.mKey) - 1 ? len : sizeof(k.mKey) - 1;
        // Copies no terminator and relies on the clearing above for it. A URI of 200 characters is
        // cut to 127, and the last byte of the key stays zero.
        memcpy(k.mKey, uri, keyLen);
        k.mIsWCard = bcmUtilIsWCard(k.mKey);
        // The VDN goes only with wildcard keys and only if it is not empty; in other entries the
        // field stays zeroed. The wildcard test looks at the key as stored, after any cut.
        if (k.mIsWCard && hasVDN)
            copyText(k.mVDN, sizeof(k.mVDN), pVDN);
    }
    BkRtn r = sldcSend(mSldcEntity, &msg);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sldcSend() fail. err(%u:%s)", fn, (unsigned)r, bkUtilRtn2Str(r));
        return uFalse;
    }
    return uTrue;
}

// Holds a single record, so each call replaces the previous one, and mGetSldExtInfo returns a copy
// of the latest. A null pVDN is stored as an empty text.
void BcmMain::mSetSldExtInfo(Boolean isWCardMatched, const xc8* pVDN)
{
    mSldExtInfo.mIsWCardMatched = isWCardMatched;
    copyText(mSldExtInfo.mVDN, sizeof(mSldExtInfo.mVDN), pVDN);
}

void BcmMain::mGetSldExtInfo(BcmSldExtInfo* pExtInfo)
{
    if (pExtInfo == nullptr) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "%s is NULL", "pExtInfo");
        return;
    }
    *pExtInfo = mSldExtInfo;
}

SldIMSEntityType getSLDEntType(B_sysType sysType)
{
    switch (sysType) {
    case SysType_pcscf:
        return sldIMSEntityPCSCF;
    case SysType_icscf:
        return sldIMSEntityICSCF;
    case SysType_scscf:
        return sldIMSEntitySCSCF;
    case SysType_bgcf:
        return sldIMSEntityBGCF;
    default:
        break;
    }
    // A type outside the four above is logged and gives 0. There is no separate error result, so a
    // caller has to compare the value itself.
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown[%u]", "getSLDEntType", (unsigned)sysType);
    return (SldIMSEntityType)0;
}

void handleDbm(DbmEvent* event)
{
    static const xc8* const fn = "handleDbm";
    if (event == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> input fail. event is null", fn);
        return;
    }
    if (event->mType != dbmEventType_DB_STATUS_CHANGED) {
        ULOG(LOG_WARN, MOD_APP, kSrc, "<%s> event(%s) is not implemented", fn, dbmEventType2Str(event->mType));
        return;
    }
    if (ULOG_ON(LOG_MAJ, MOD_APP)) {
        // Two buffers, because both status texts are used in the same log call and one shared
        // buffer would show the same status twice.
        xc8 oldSt[64], curSt[64];
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> DB STATUS CHANGED: [%s] => [%s]", fn,
                  dbmStatus2Str(event->u.mStatus.mOldStatus, oldSt), dbmStatus2Str(event->u.mStatus.mCurStatus, curSt));
    }
    // Only status changes get this far; null events and other types have already returned. The
    // event is passed on whether or not the log level was on.
    dbmHndEvent(event);
}

// Reacts to HA events, and only status changes have an effect beyond the log. A cluster turning
// active reloads the settings and may run the take-over callback; one leaving the active or
// unknown state releases its contexts and runs the standby callback. The cluster's mHaStatus is
// changed only after the callback, so application code still finds the old status there.
void bcmHaEventHandler(HaEvent* event)
{
    static const xc8* const fn = "bcmHaEventHandler";
    BcmMain*                m = BcmMain::sInstance;
    if (event == nullptr || m == nullptr)
        return;
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    // Each HA event, each status change of each cluster, is a fact of the
    // node written whole when it happens: no other cluster's hides it.
    ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : %s", fn, haEvent2Str(event));
    if (event->mType != haEventType_HA_STATUS_CHANGED) {
        if (event->mType != haEventType_SERVICE)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Not Implemented Type(%s)", fn, haEventType2Str(event->mType));
        return;
    }
    HaEventStatus* st = &event->u.mStatus;
    // A cluster missing from the list that mInitClustInfo stored is logged and ignored, without
    // any reload or callback.
    BcmClustInfo*  ci = m->mGetClustInfo(st->mVClustID);
    if (ci == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : I have no clustInfo(%u)", fn, (unsigned)st->mVClustID);
        return;
    }
    if (ULOG_ON(LOG_CRIT, MOD_APP)) {
        static const char stars[] = "************************************************************************";
        xc8               oldSt[128], curSt[128];
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "%s", stars);
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "   HA STATUS CHANGED (%s) ---> (%s) :: VIRTUAL CLUSTER(%u)",
                  haStatus2Str(st->mOldStatus, oldSt), haStatus2Str(st->mCurStatus, curSt), (unsigned)st->mVClustID);
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "%s", stars);
    }
    const BcmCBList& cb = m->mCBList;
    if (haStatusIsAct(st->mCurStatus)) {
        // Each step logs its own failure; the others still run.
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "RELOAD SYSTEM PARAMETER");
        // The reload stands before the test of the old status, so it also runs when an active
        // cluster is reported active again. In that case only the take-over below is left out.
        m->mInitSipParm();
        m->mUpdateSipParm();
        m->mUpdateSipTrsTimer();
        m->mUpdateTCPParm();
        m->mUpdatePA();
        m->mUpdateCP();
        m->mUpdateParm();
        if (!haStatusIsAct(st->mOldStatus)) {
            // Without a callback the take-over counts as successful. With one, only uTrue is
            // accepted; any other result keeps the recorded status, although HA already reports
            // the cluster as active.
            if (cb.mHaSby2ActFn == nullptr || cb.mHaSby2ActFn(st) == uTrue) {
                ci->mHaStatus = st->mCurStatus;
            } else {
                xc8 kept[128];
                ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : TAKE-OVER FAILED, STATUS STAYS (%s) :: VIRTUAL CLUSTER(%u)", fn,
                          haStatus2Str(ci->mHaStatus, kept), (unsigned)st->mVClustID);
            }
        } else {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : No Action", fn);
        }
    } else if (haStatusIsAct(st->mOldStatus) || st->mOldStatus == haStatus_UNKNOWN) {
        // The mate answers for the cluster: what ends here ends quietly.
        sipTrsQuietEnds(m->mSipEntity, uTrue);
        // Done while quiet ending is switched on and before the application's callback, so the
        // callback runs after the option contexts of this cluster have been released.
        bcmOptReleaseCTX(st->mVClustID);
        // The callback reads the status the cluster had: it changes after.
        if (cb.mHaAct2SbyFn != nullptr)
            cb.mHaAct2SbyFn(st);
        // The switch takes the entity and no cluster, so it must be turned off again on every way
        // out of this branch. An early return added above would leave quiet ending on for later
        // work.
        sipTrsQuietEnds(m->mSipEntity, uFalse);
        ci->mHaStatus = st->mCurStatus;
    } else {
        // A change between two states that are neither active nor unknown ends here, and the
        // recorded status stays as it was. A first report of standby after unknown does not: it
        // takes the branch above and is recorded.
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : No Action", fn);
    }
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
}
