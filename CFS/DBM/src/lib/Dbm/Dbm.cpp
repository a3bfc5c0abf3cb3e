// The database monitor client.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogOpen.h"
#include "CFS/DBM/Dbm/Dbm.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CFS/XDI/Xdi/Xdi.h"
#include "CFS/XDI/Xdi/XdiShadow.h"

namespace {
// A line of the library's own, through the site of the DLOG that writes it.
void logAt(ULogSite* site, const xc8* file, xi32 line, const xc8* func, xui32 level, bool sys, const xc8* fmt, ...)
    __attribute__((format(printf, 7, 8)));
} // namespace

// Each DLOG is a call site of its own: one line of the library does not
// hide another.
#define DLOG_SITE(lev, sys, ...)                                                                                       \
    do {                                                                                                               \
        if (ULOG_ON(lev, MOD_APP)) {                                                                                   \
            static ULogSite dlogSite_;                                                                                 \
            if (((lev) & LOG_LIMITED) == 0 || dlogSite_.mAdmit((lev), __FILE__, __LINE__))                             \
                logAt(&dlogSite_, __FILE__, __LINE__, __func__, lev, sys, __VA_ARGS__);                                \
        }                                                                                                              \
    } while (0)
// Plain form: the text is written as formatted, without the system's error text.
#define DLOG(lev, ...) DLOG_SITE(lev, false, __VA_ARGS__)
// Form for a failed system call: logAt appends the text of errno, so nothing that may change errno
// should stand between the failed call and this line.
#define DLOG_SYS(lev, ...) DLOG_SITE(lev, true, __VA_ARGS__)

// The one client of the process. dbmOpen makes it, dbmClose frees it, and null means not open. The
// message handler, the timer handler and the API calls reach the client through this pointer, so
// they test it first.
DbmEntity* g_DbmEntity = nullptr;
// Set by dbmLogOpen; while true, vlog ends each line with the id of the thread that wrote it.
Boolean    g_DbmThrIdPrn = uFalse;

// Routes DB_rsDbmOp to dbmRecvIpcMsg once mInitIpc has registered it. The table is passed on
// without a count, so the null entry must stay last.
IpcMsgHandler gDbmIpcMsg[] = {
    {"DB_rsDbmOp", DB_rsDbmOp, dbmRecvIpcMsg, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

namespace {

// Longest text of one line, in bytes; vlog's buffer has one more for the closing zero.
constexpr size_t kLineMax = 10240;

// The text lies in one static buffer that the next call overwrites, so a log line can show one id
// through it, not two.
const xc8* ipcIdText(IpcID id)
{
    static xc8 b[64];
    snprintf(b, sizeof(b), "HostID[%u] BlockID[%u] InstID[%u]", (unsigned)id.ipcid_s.mHostID,
             (unsigned)id.ipcid_s.mBlkID, (unsigned)id.ipcid_s.mInstID);
    return b;
}

// Common end of the log functions: joins function name, message, system text and thread id in one
// buffer, then hands the line to the call site's limiter or straight to the log. ap is used up
// here; the caller still ends it.
void vlog(ULogSite* site, const xc8* file, xi32 line, const xc8* func, xui32 mask, xui32 level, const xc8* sysText,
          const xc8* fmt, va_list ap)
{
    // Both a module bit and a level bit must be on. DLOG has tested this already, but dbmLogMsg
    // and dbmLogSys come here untested.
    if ((g_procMask & mask) == 0 || (g_logLev & level) == 0)
        return;
    // Static, so ten kilobytes do not go on the stack of each caller; the line is built and handed
    // on before the next one reuses it.
    static xc8 buf[kLineMax + 1];
    int        n = snprintf(buf, sizeof(buf), "%s> ", func);
    // n is kept at the index of the closing zero, so the size left for the next piece is at least
    // 1. For dbmOpen the prefix "dbmOpen> " gives n = 9.
    if (n < 0 || (size_t)n >= sizeof(buf))
        n = (int)sizeof(buf) - 1;
    int m = vsnprintf(buf + n, sizeof(buf) - (size_t)n, fmt, ap);
    // vsnprintf gives the length it wanted, not what it wrote. With n = 9 and a message of 20000
    // bytes the sum passes 10241, so n becomes 10240 and the text stays cut there. A negative
    // result adds nothing.
    if (m > 0)
        n = (size_t)(n + m) >= sizeof(buf) ? (int)sizeof(buf) - 1 : n + m;
    if (sysText != nullptr)
        n += snprintf(buf + n, sizeof(buf) - (size_t)n, ": %s", sysText);
    // The system text may have been cut as well; without this the next size would wrap round to a
    // huge number.
    if ((size_t)n >= sizeof(buf))
        n = (int)sizeof(buf) - 1;
    if (g_DbmThrIdPrn)
        snprintf(buf + n, sizeof(buf) - (size_t)n, " [thr#%lu]", (unsigned long)pthread_self());
    // The finished text goes through "%s", so a percent sign in it is not read as a format again.
    if (site != nullptr)
        uLogSiteGen(site, level, file, line, "%s", buf);
    else
        ULOG_AT(level, mask, file, line, "%s", buf);
}

// Variadic front of vlog for the DLOG macros, with MOD_APP fixed as the module.
void logAt(ULogSite* site, const xc8* file, xi32 line, const xc8* func, xui32 level, bool sys, const xc8* fmt, ...)
{
    // Taken before anything else runs here, since later library calls may change errno.
    int     e = errno;
    va_list ap;
    va_start(ap, fmt);
    vlog(site, file, line, func, MOD_APP, level, sys ? strerror(e) : nullptr, fmt, ap);
    va_end(ap);
}

// Handed to the DbmMsgArray constructor by DbmEntity; it logs and touches no entry. The container
// comes untyped and is cast back, so this must not be given to an array of another type.
void dbmMsgArrayGrowFn(void* container, xi32 oldCapacity)
{
    DbmMsgArray* a = (DbmMsgArray*)container;
    DLOG(LOG_MIN, "oldMaxEleNum(%u) -> mMaxEleNum(%u)", (unsigned)oldCapacity, a != nullptr ? a->mMaxEleNum : 0u);
}

// A waiting retry is cancelled before the connection is dropped, so that an older dbmReconnect
// timer does not bring it back by itself. The connection is dropped even when no client is open.
void dbmHndDisconnect()
{
    if (g_DbmEntity != nullptr)
        dbmCancelTimer(&g_DbmEntity->mTimerId);
    DLOG(LOG_MAJ, "XDI_DISCONNECT will be executed");
    xdiDbDisconnect();
}

// Picks the database host first, then leaves the connecting to dbmReconnect, run by a timer one
// second later rather than inside the event. A failed host change is logged and the timer is set
// all the same.
void dbmHndReconnect(DbmEvent* event)
{
    xui16 idx = event->u.mStatus.mDbHostIdx;
    if (xdiChgDbHost(idx))
        DLOG(LOG_MAJ, "XDI_CHG_DBHOST succeed: dbHostIdx=%d", (int)idx);
    else
        DLOG(LOG_MAJ, "XDI_CHG_DBHOST fail: dbHostIdx=%d", (int)idx);
    // The timer's id is kept in the client; without one there is nowhere to hold it and no retry
    // is started.
    if (g_DbmEntity == nullptr)
        return;
    // Two status changes may come within a second. Were the old timer not cancelled, its id would
    // be overwritten and nothing could stop it later.
    dbmCancelTimer(&g_DbmEntity->mTimerId);
    if (dbmSetTimer(&g_DbmEntity->mTimerId, 1, 0, dbmReconnect, nullptr))
        DLOG(LOG_DEB0, "dbmSetTimer succeed for dbmReconnect");
    else
        DLOG(LOG_MAJ, "dbmSetTimer failed for dbmReconnect");
}

} // namespace

// --- Log ------------------------------------------------------------------------

void dbmLogMsg(const xc8* file, xi32 line, const xc8* func, xui32 mask, xui32 level, const xc8* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // A null site makes vlog write through ULOG_AT with the caller's own mask, outside the
    // per-site limit of DLOG.
    vlog(nullptr, file, line, func, mask, level, nullptr, fmt, ap);
    va_end(ap);
}

// As dbmLogMsg, with the text of errno added after the message.
void dbmLogSys(const xc8* file, xi32 line, const xc8* func, xui32 mask, xui32 level, const xc8* fmt, ...)
{
    // Saved first, for the formatting that follows may change errno.
    int     e = errno;
    va_list ap;
    va_start(ap, fmt);
    vlog(nullptr, file, line, func, mask, level, strerror(e), fmt, ap);
    va_end(ap);
}

void dbmLogOpen(const xc8* blkName, xi32 instId, Boolean thrIdPrn)
{
    // Set before the log opens, so lines written from then on follow the caller's choice.
    g_DbmThrIdPrn = thrIdPrn;
    uLogOpen(blkName, instId, nullptr, nullptr);
}

void dbmLogClose()
{
    uLogClose();
}

// --- Entity -----------------------------------------------------------------------

DbmEntity::DbmEntity(BkWorld* world, IpcEntity* ipcEntity, const xc8* blkName, xInstID instId, IpcID myIpcId,
                     Boolean reqDbrmConn)
{
    // Each field gets a harmless value before the arguments are checked: an early return then
    // leaves an object that can be deleted, with a null array and mIsValid false.
    mMyIpcId.ipcid_i = 0;
    mIsValid = uFalse;
    mWorld = nullptr;
    mIpcEntity = nullptr;
    mDbhaDstId.value = 0;
    mTimerId = 0;
    mMsgArray = nullptr;
    mReqDbrmConn = uFalse;
    mDbrmDstId.value = 0;
    // A constructor returns no code, so failure shows as mIsValid staying false; dbmOpen tests it
    // and deletes the object.
    if (world == nullptr || ipcEntity == nullptr || blkName == nullptr) {
        DLOG(LOG_MAJ, "faled by invalid input: world(%p) ipcEntity(%p) blkname(%p)", (void*)world, (void*)ipcEntity,
             (const void*)blkName);
        return;
    }
    mMyIpcId = myIpcId;
    mWorld = world;
    mIpcEntity = ipcEntity;
    mReqDbrmConn = reqDbrmConn;
    DLOG(LOG_DEB1, "blkName(%s) instId(%d)", blkName, (int)instId);
    // Owned by the client and freed in the destructor, also when the array turns out invalid just
    // below.
    mMsgArray = new DbmMsgArray(3, 1, nullptr, nullptr, dbmMsgArrayGrowFn);
    if (!mMsgArray->mIsValid) {
        DLOG(LOG_MAJ, "new DbmMsgArray(%u) failed(%s)", 3u, errorData.string);
        return;
    }
    // Set last, once the array of handlers can be used.
    mIsValid = uTrue;
}

DbmEntity::~DbmEntity()
{
    // The array alone is owned. The world and the IPC entity belong to the caller of dbmOpen and
    // are left alone.
    delete mMsgArray;
    mMsgArray = nullptr;
    mWorld = nullptr;
    mIsValid = uFalse;
}

// Second stage of opening, run by dbmOpen after the constructor succeeded. The first step that
// fails ends it with uFalse.
Boolean DbmEntity::mInitIpc()
{
    IpcRtn r = ipcRegMsgHandler(gDbmIpcMsg, mIpcEntity);
    if (r != ipcRtn_SUCCESS) {
        DLOG(LOG_MAJ, "ipcRegMsgHandler failed(%d)", (int)r);
        return uFalse;
    }
    // Must come before the shadow connection, which uses the mDbrmDstId worked out here.
    if (!mGetDstId()) {
        DLOG(LOG_MAJ, "mGetDstId failed");
        return uFalse;
    }
    if (mReqDbrmConn) {
        XdiRtn x = xdiConnectShadow(mIpcEntity, mDbrmDstId);
        if (x != xdiRtn_SUCCESS) {
            DLOG(LOG_MAJ, "XDI_CONNECT_SHADOW failed(%d)", (int)x);
            return uFalse;
        }
    }
    return uTrue;
}

// Turns the block names DBHA and DBRM into addresses by looking up their numbers in the
// configuration. DBRM is looked up just when its connection was asked for, so a system without it
// can still open.
Boolean DbmEntity::mGetDstId()
{
    xc8     t[64];
    ScfgRtn r = scfgOpen();
    if (r != scfgRtnSucc) {
        DLOG(LOG_MAJ, "scfgOpen failed(%d:%s)", (int)r, scfgRtn2Str(r, t));
        return uFalse;
    }
    xBlockID blk = 0;
    if ((r = scfgGetBlkID("DBHA", &blk)) != scfgRtnSucc) {
        DLOG(LOG_MAJ, "scfgGetBlkID DBHA(%s) failed(%d:%s)", "DBHA", (int)r, scfgRtn2Str(r, t));
        return uFalse;
    }
    // Requests go to instance 0 of DBHA on the local host. dbmRecvIpcMsg also compares the block
    // number in here with that of each sender, so it has to be set before messages are taken.
    mDbhaDstId.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, IPC_HOST_LOCAL, blk, 0);
    if (mReqDbrmConn) {
        xHostID host = 0;
        if ((r = scfgGetMyHostID(&host)) != scfgRtnSucc) {
            DLOG(LOG_MAJ, "scfgGetMyHostID failed(%d:%s)", (int)r, scfgRtn2Str(r, t));
            return uFalse;
        }
        if ((r = scfgGetBlkID("DBRM", &blk)) != scfgRtnSucc) {
            DLOG(LOG_MAJ, "scfgGetBlkID DBRM(%s) failed(%d:%s)", "DBRM", (int)r, scfgRtn2Str(r, t));
            return uFalse;
        }
        // Unlike DBHA above, the address carries this host's own number instead of IPC_HOST_LOCAL.
        mDbrmDstId.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, host, blk, 0);
    }
    return uTrue;
}

// Keeps one entry per event type: registering a type again puts the new handler into the entry it
// has. mCallback relies on this, as it stops at the first match.
Boolean DbmEntity::mRegEvent(DbmEventType type, DbmEventHandle handle, void* userPtr)
{
    for (xui32 i = 0; i < mMsgArray->mScanBound(); i++) {
        DbmMsgArrayEle* e = mMsgArray->mArray[i];
        // The scan may meet empty or freed places, so both are ruled out before the type is
        // compared.
        if (e != nullptr && e->mIsUsed && e->mObj.mType == type) {
            e->mObj.mHandleFn = handle;
            DLOG(LOG_DEB0, "event(%s) update handle(%p)", dbmEventType2Str(type), (void*)handle);
            return uTrue;
        }
    }
    DbmMsgHandler h{type, userPtr, handle};
    // Null from mSet means the entry was not stored.
    if (mMsgArray->mSet(&h) == nullptr) {
        DLOG(LOG_MAJ, "event(%s) registration failed(%s)", dbmEventType2Str(type), errorData.string);
        return uFalse;
    }
    DLOG(LOG_MIN, "event(%s) registartion handle(%p)", dbmEventType2Str(type), (void*)handle);
    return uTrue;
}

// Sends DBHA a request that carries just an event type. uTrue means it was sent, not answered:
// replies arrive on their own as DB_rsDbmOp in dbmRecvIpcMsg.
Boolean DbmEntity::mReqEvent(DbmEventType type)
{
    if (mIpcEntity == nullptr) {
        DLOG(LOG_MAJ, "failed by null mIpcEntity(%p)", (void*)mIpcEntity);
        return uFalse;
    }
    // The message is built in the process's shared buffer, so what an earlier user left there is
    // lost.
    IpcMsg* m = g_IpcMsg;
    if (m == nullptr) {
        DLOG(LOG_MAJ, "ipcSend2Phy failed: ipcRtn(%d)", (int)ipcRtn_BADVAL);
        return uFalse;
    }
    // Clears exactly the head and the body that are sent, so no bytes of an earlier message go out
    // with this one.
    memset(m, 0, sizeof(IpcMsgHead) + sizeof(DbmEvent));
    DbmEvent* ev = (DbmEvent*)m->mBody;
    ev->mType = type;
    xi32   rdm = 0;
    IpcRtn r = ipcSend2Phy(DB_rqDbmOp, (xui16)sizeof(DbmEvent), mDbhaDstId, &rdm, m, 0, mIpcEntity);
    if (r != ipcRtn_SUCCESS) {
        DLOG(LOG_MAJ, "ipcSend2Phy failed: ipcRtn(%d)", (int)r);
        return uFalse;
    }
    DLOG(LOG_DEB0, "ipcSend2Phy succeed: DB_rqDbmOp(0x%x) mType(%s) msgSize(%d)", DB_rqDbmOp, dbmEventType2Str(type),
         (int)sizeof(DbmEvent));
    return uTrue;
}

// Finds the entry of the event's type and calls its handler in the caller's own thread, before
// returning. The event is a local of dbmRecvIpcMsg, so a handler must copy what it wants to keep.
void DbmEntity::mCallback(DbmEvent* event)
{
    for (xui32 i = 0; i < mMsgArray->mScanBound(); i++) {
        DbmMsgArrayEle* e = mMsgArray->mArray[i];
        if (e != nullptr && e->mIsUsed && e->mObj.mType == event->mType) {
            // A pointer from the message body means nothing in this process; the one given at
            // registration replaces it before the handler sees the event.
            event->mUserPtr = e->mObj.mUserPtr;
            DLOG(LOG_CRIT, "DB EVENT occurred: %s", dbmEvent2Str(event));
            // dbmRegEvent refuses a null handler, but mRegEvent itself does not.
            if (e->mObj.mHandleFn != nullptr)
                e->mObj.mHandleFn(event);
            return;
        }
    }
    DLOG(LOG_WARN, "Event(%s) is not registered", dbmEventType2Str(event->mType));
}

// --- API ------------------------------------------------------------------------------

DbmRtn dbmOpen(BkWorld* world, IpcEntity* ipcEntity, const xc8* blkName, xInstID instId, IpcID myIpcId,
               Boolean reqDbrmConn)
{
    DLOG(LOG_DEB1, "###BEGIN###");
    // Checked before the open client is looked at, so a bad call changes nothing in it.
    if (world == nullptr || ipcEntity == nullptr || blkName == nullptr) {
        DLOG(LOG_MAJ, "failed by invalid input: bkWorld(%p) ipcEntity(%p) blkname(%p)", (void*)world,
             (void*)ipcEntity, (const void*)blkName);
        return dbmRtn_BADARG;
    }
    // A second open keeps the client and its registered handlers: it takes over the new values and
    // reports success, without running mInitIpc again.
    if (g_DbmEntity != nullptr) {
        g_DbmEntity->mMyIpcId = myIpcId;
        g_DbmEntity->mWorld = world;
        g_DbmEntity->mIpcEntity = ipcEntity;
        g_DbmEntity->mReqDbrmConn = reqDbrmConn;
        DLOG(LOG_MAJ, "already opened, just return");
        return dbmRtn_SUCCESS;
    }
    g_DbmEntity = new DbmEntity(world, ipcEntity, blkName, instId, myIpcId, reqDbrmConn);
    if (!g_DbmEntity->mIsValid) {
        DLOG(LOG_MAJ, "new DbmEntity failed: bkWorld(%p) blkName(%s) instId(%d) ipcId(0x%08x:%s) reqDbrmConn(%d)",
             (void*)world, blkName, (int)instId, myIpcId.ipcid_i, ipcIdText(myIpcId), (int)reqDbrmConn);
        // Back to null, so later calls see no client and another dbmOpen may try afresh.
        delete g_DbmEntity;
        g_DbmEntity = nullptr;
        return dbmRtn_ERROR;
    }
    if (!g_DbmEntity->mInitIpc()) {
        DLOG(LOG_MAJ, "mInitIpc failed");
        return dbmRtn_ERROR;
    }
    g_DbmEntity->mTimerId = 0;
    DLOG(LOG_INFO, "succeed: bkWorld(%p) blkName(%s) instId(%d), ipcId(0x%08x:%s) reqDbrmConn(%d)", (void*)world,
         blkName, (int)instId, myIpcId.ipcid_i, ipcIdText(myIpcId), (int)reqDbrmConn);
    DLOG(LOG_DEB1, "###END###");
    return dbmRtn_SUCCESS;
}

// Opens from a block's entity, taking world, IPC entity, name and instance from it; otherwise it
// follows the same steps as the form above.
DbmRtn dbmOpen(BlkEntity* b, Boolean reqDbrmConn)
{
    DLOG(LOG_DEB1, "###BEGIN###");
    if (b == nullptr) {
        DLOG(LOG_MAJ, "failed by invalid input: blkEntity(%p)", (void*)b);
        return dbmRtn_BADARG;
    }
    if (!b->mIsValid) {
        DLOG(LOG_MAJ, "failed by invalid blkEntity(%d)", (int)b->mIsValid);
        return dbmRtn_BADARG;
    }
    if (b->mBkWorld == nullptr || b->mIpcEntity == nullptr) {
        DLOG(LOG_MAJ, "failed by invalid  blkEntity{mBkWorld(%p) mIpcEntity(%p) mBlkName(%p)}", (void*)b->mBkWorld,
             (void*)b->mIpcEntity, (void*)b->mBlkName);
        return dbmRtn_BADARG;
    }
    IpcID id;
    // Keeps the low 24 bits of the block's address and drops the top byte: 0x12345678 becomes
    // 0x00345678.
    id.ipcid_i = b->mMyIpcId.value & 0xFFFFFF;
    if (g_DbmEntity != nullptr) {
        g_DbmEntity->mMyIpcId = id;
        g_DbmEntity->mWorld = b->mBkWorld;
        g_DbmEntity->mIpcEntity = b->mIpcEntity;
        g_DbmEntity->mReqDbrmConn = reqDbrmConn;
        DLOG(LOG_MAJ, "already opened, just return");
        return dbmRtn_SUCCESS;
    }
    g_DbmEntity = new DbmEntity(b->mBkWorld, b->mIpcEntity, b->mBlkName, b->mInstId, id, reqDbrmConn);
    if (!g_DbmEntity->mIsValid) {
        DLOG(LOG_MAJ,
             "new DbmEntity failed: blkEntity{mBkWorld(%p) mBlkName(%s) mInstId(%d) mMyIpcId(0x%08x:%s)} "
             "reqDbrmConn(%d)",
             (void*)b->mBkWorld, b->mBlkName, (int)b->mInstId, id.ipcid_i, ipcIdText(id), (int)reqDbrmConn);
        delete g_DbmEntity;
        g_DbmEntity = nullptr;
        return dbmRtn_ERROR;
    }
    if (!g_DbmEntity->mInitIpc()) {
        DLOG(LOG_MAJ, "mInitIpc failed");
        return dbmRtn_ERROR;
    }
    // dbmSetTimer puts its timers in the TTM_100Msec class, so that class is set up here. The form
    // of dbmOpen that takes a world does not do this.
    BkRtn br = bkTTmInit(b->mBkWorld, TTM_100Msec);
    if (br != bkRtn_SUCCESS) {
        DLOG(LOG_CRIT, "bkTTmInit failed(%d) for TTM_100Msec", (int)br);
        return dbmRtn_ERROR;
    }
    g_DbmEntity->mTimerId = 0;
    DLOG(LOG_INFO,
         "succeed: blkEntity{mBkWorld(%p) mBlkName(%s) mInstId(%d) mMyIpcId(0x%08x:%s)} reqDbrmConn(%d)",
         (void*)b->mBkWorld, b->mBlkName, (int)b->mInstId, id.ipcid_i, ipcIdText(id), (int)reqDbrmConn);
    return dbmRtn_SUCCESS;
}

void dbmClose()
{
    // Without a client there is nothing to do, so closing twice does no harm.
    if (g_DbmEntity == nullptr)
        return;
    // The timer's handler works on the client: it goes with it.
    dbmCancelTimer(&g_DbmEntity->mTimerId);
    delete g_DbmEntity;
    // Null again: a DB_rsDbmOp that arrives later is dropped by dbmRecvIpcMsg, and dbmOpen can
    // make a new client.
    g_DbmEntity = nullptr;
}

// Needs an open client, so it comes after dbmOpen; the registrations end with dbmClose.
DbmRtn dbmRegEvent(DbmEventType type, DbmEventHandle handle, void* userPtr)
{
    if (g_DbmEntity == nullptr || handle == nullptr) {
        DLOG(LOG_MAJ, "failed by invalid input: DbmEntity(%p) handle(%p)", (void*)g_DbmEntity, (void*)handle);
        return dbmRtn_BADARG;
    }
    return g_DbmEntity->mRegEvent(type, handle, userPtr) ? dbmRtn_SUCCESS : dbmRtn_ERROR;
}

// Success says the request went out; the outcome comes later to the handler registered for the
// event.
DbmRtn dbmReqEvent(DbmEventType type)
{
    if (g_DbmEntity == nullptr || !g_DbmEntity->mIsValid) {
        DLOG(LOG_MAJ, "invalid DbmEntity: DbmEntity(%p)", (void*)g_DbmEntity);
        return dbmRtn_BADARG;
    }
    return g_DbmEntity->mReqEvent(type) ? dbmRtn_SUCCESS : dbmRtn_ERROR;
}

// Entry point for messages from the IPC layer. Message id, sender and length are checked in turn,
// and whatever fails is logged and dropped with no reply.
void dbmRecvIpcMsg(IpcEntity* ipcEntity, IpcConn* ipcConn, IpcMsg* ipcMsg, void*)
{
    if (ipcEntity == nullptr || ipcConn == nullptr || ipcMsg == nullptr) {
        DLOG(LOG_MAJ, "invalid parameter: ipcEntity(%p) ipcConn(%p) ipcMsg(%p)", (void*)ipcEntity, (void*)ipcConn,
             (void*)ipcMsg);
        return;
    }
    if (g_DbmEntity == nullptr || !g_DbmEntity->mIsValid) {
        DLOG(LOG_MAJ, "invalid DbmEntity: DbmEntity(%p)", (void*)g_DbmEntity);
        return;
    }
    if (ipcMsg->mHead.mMsgID != DB_rsDbmOp) {
        DLOG(LOG_MAJ, "unknown mMsgID(0x%08x)", ipcMsg->mHead.mMsgID);
        return;
    }
    // A status change drops and moves the database connection: only DBHA may ask.
    if (ipcMsg->mHead.mSrcID.mGetBlkID() != g_DbmEntity->mDbhaDstId.mGetBlkID()) {
        DLOG(LOG_MAJ, "unknown sender, dropped: head(%s)", ipcUtilMsgHead2Str(&ipcMsg->mHead));
        return;
    }
    // From here the body holds a whole DbmEvent, so the copy below stays inside it. A longer body
    // is accepted and its rest ignored.
    if (ipcMsg->mHead.mBodyLen < sizeof(DbmEvent)) {
        DLOG(LOG_MAJ, "short body(%u), dropped: head(%s)", ipcMsg->mHead.mBodyLen, ipcUtilMsgHead2Str(&ipcMsg->mHead));
        return;
    }
    // A copy of its own, properly aligned, which mCallback may write the user pointer into without
    // changing the message.
    DbmEvent ev;
    memcpy(&ev, ipcMsg->mBody, sizeof(ev));
    DLOG(LOG_MAJ, "recv DB_rsDbmOp mType(%s)", dbmEventType2Str(ev.mType));
    // Other types, SERVICE among them, end here even if a handler is registered for them.
    if (ev.mType != dbmEventType_DB_STATUS_CHANGED)
        return;
    g_DbmEntity->mCallback(&ev);
}

// Acts on a status change with the library's own reconnect logic. Two changes matter, NORMAL to
// ABNORMAL and back; success means the event was understood, not that the database is connected.
DbmRtn dbmHndEvent(DbmEvent* event)
{
    if (event == nullptr) {
        DLOG(LOG_MAJ, "failed by null event(%p)", (void*)event);
        return dbmRtn_BADARG;
    }
    if (event->mType != dbmEventType_DB_STATUS_CHANGED) {
        DLOG(LOG_WARN, "Handle event(%s) not implemented", dbmEventType2Str(event->mType));
        return dbmRtn_ERROR;
    }
    // Two buffers, since both names stand in one log line and two unnamed values would otherwise
    // share one static text.
    xc8       a[32], b[32];
    DbmStatus oldS = event->u.mStatus.mOldStatus, curS = event->u.mStatus.mCurStatus;
    // The database has recovered: no disconnect here, just the host from the event and a timed
    // reconnect.
    if (oldS == dbmStatus_DB_ABNORMAL && curS == dbmStatus_DB_NORMAL) {
        DLOG(LOG_CRIT, "DB STATUS CHANGED: %s -> %s: do reconnect to DB", dbmStatus2Str(oldS, a), dbmStatus2Str(curS, b));
        dbmHndReconnect(event);
    } else if (oldS == dbmStatus_DB_NORMAL && curS == dbmStatus_DB_ABNORMAL) {
        DLOG(LOG_CRIT, "DB STATUS CHANGED: %s -> %s: do disconnect to DB", dbmStatus2Str(oldS, a),
             dbmStatus2Str(curS, b));
        // The order counts: the old connection is dropped first, then the host named in the event
        // is chosen and the retry timer started. The other way round, the disconnect would cancel
        // that new timer.
        dbmHndDisconnect();
        dbmHndReconnect(event);
    } else {
        // Any other pair, such as DB_INIT to DB_NORMAL, leaves the connection as it is.
        DLOG(LOG_CRIT, "DB STATUS CHANGED: %s -> %s: do nothing", dbmStatus2Str(oldS, a), dbmStatus2Str(curS, b));
    }
    return dbmRtn_SUCCESS;
}

// Changes the host alone: it neither drops the present connection nor starts a reconnect timer.
void dbmChgDbHost(xui16 dbHostIdx)
{
    if (xdiChgDbHost(dbHostIdx))
        DLOG(LOG_MAJ, "XDI_CHG_DBHOST succeed: dbHostIdx=%d", (int)dbHostIdx);
    else
        DLOG(LOG_MAJ, "XDI_CHG_DBHOST fail: dbHostIdx=%d", (int)dbHostIdx);
}

// Timer handler set by dbmHndReconnect; each run makes one attempt.
Boolean dbmReconnect(BkTTm* tm)
{
    XdiRtn r = xdiDbReconnect(uFalse);
    if (r != xdiRtn_SUCCESS) {
        // mTimerId is left as it is on failure, so dbmHndDisconnect or dbmClose can still cancel
        // the retries.
        DLOG(LOG_MAJ, "XDI_RECONNECT failed(%d): retry DB connect after 1 second", (int)r);
        return uTrue;
    }
    // Logged before the cancel, which sets the mTimerId shown here to 0.
    DLOG(LOG_MAJ, "XDI_RECONNECT succeed: cancel timer bkTTm{mTmID(%d)} g_DbmEntity{mTimerId(%d)}",
         tm != nullptr ? (int)tm->mTmID : 0, g_DbmEntity != nullptr ? (int)g_DbmEntity->mTimerId : 0);
    if (g_DbmEntity != nullptr)
        dbmCancelTimer(&g_DbmEntity->mTimerId);
    return uFalse;
}

// --- Timers and byte loops ------------------------------------------------------------

Boolean dbmSetTimer(xui32* timerId, xui32 sec, xi32 repeat, BkTTmHandle handle, void* userPtr)
{
    xui32 id = 0;
    // The cast comes before the multiplication, so the product is not worked out in 32 bits:
    // 5000000 seconds make 5000000000 ms, more than 32 bits hold.
    BkRtn r = bkTTmSet((BkTTmMsec64)sec * 1000, (xui32)repeat, handle, userPtr, &id, nullptr, 0, TTM_100Msec, 0);
    // An id of 0 counts as failure too, because 0 is how this library marks "no timer" and
    // dbmCancelTimer would pass over it.
    if (r != bkRtn_SUCCESS || id == 0) {
        DLOG(LOG_MAJ, "bkTTmSet failed(%d): sec(%u) repeat(%d) ttmHandle(%p) userPtr(%p)", (int)r, sec, repeat,
             (void*)handle, userPtr);
        return uFalse;
    }
    // The id is stored on success alone; after a failure the caller's value is unchanged. A caller
    // that passes null gets no id to cancel by.
    if (timerId != nullptr)
        *timerId = id;
    DLOG(LOG_DEB0, "bkTTmSet succeed(%d): timerId(%p)(0x%08x) sec(%u) repeat(%d) ttmHandle(%p) userPtr(%p)", (int)r,
         (void*)timerId, id, sec, repeat, (void*)handle, userPtr);
    return uTrue;
}

Boolean dbmCancelTimer(xui32* timerId)
{
    // No timer is success, so callers cancel without asking first whether one is set.
    if (timerId == nullptr || *timerId == 0)
        return uTrue;
    // Kept for the log lines, as the caller's id is zeroed whether or not the cancel works; a
    // stale id is thus never cancelled twice.
    xui32 id = *timerId;
    BkRtn r = bkTTmCancel(id);
    *timerId = 0;
    if (r != bkRtn_SUCCESS) {
        DLOG(LOG_MAJ, "bkTTmCancel failed(%d): timerId(0x%08x), explicitly reset timerId to 0", (int)r, id);
        return uFalse;
    }
    DLOG(LOG_DEB0, "bkTTmCancel succeed(%d): timerId(0x%08x), explicitly reset timerId to 0", (int)r, id);
    return uTrue;
}

// Writes all len bytes or fails: the result is len or -1, and -1 does not tell how much had gone
// out. A len of 0 returns at once without a write.
xi32 dbmWriten(int fd, const void* buf, xi32 len)
{
    const xc8* p = (const xc8*)buf;
    xi32       left = len;
    while (left > 0) {
        ssize_t n = write(fd, p, (size_t)left);
        // A write that moves nothing is an error as well, or the loop might never end. Being
        // interrupted by a signal is the one case tried again; a full non-blocking descriptor
        // gives -1.
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            DLOG_SYS(LOG_MAJ, "write error on sfd(%d)", fd);
            return -1;
        }
        // write may take less than asked: of 100 bytes it takes 60, then left is 40 and p stands
        // at byte 60 for the next round.
        left -= (xi32)n;
        p += n;
    }
    return len;
}

// Reads until len bytes are in or the input ends, so callers must compare the result with len. An
// error gives -1 even if some bytes had already come.
xi32 dbmReadn(int fd, void* buf, xi32 len)
{
    xc8* p = (xc8*)buf;
    xi32 got = 0;
    while (got < len) {
        ssize_t n = read(fd, p + got, (size_t)(len - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            DLOG_SYS(LOG_MAJ, "read error(%d) on sfd(%d)", errno, fd);
            return -1;
        }
        // End of input: if 100 bytes were wanted and 30 came before it, the result is 30; a peer
        // that closed at once gives 0.
        if (n == 0)
            break;
        got += (xi32)n;
    }
    return got;
}

// Finds which local host name resolves, IPv6 before IPv4, and reports the name and mode to connect
// with. host needs room for at least 11 bytes, "localhost6" and its closing zero.
Boolean dbmUtilGetConnInfo(BkIPvMode* ipMode, xc8* host, xui16* port, xi32* connCnt)
{
    if (ipMode == nullptr || host == nullptr)
        return uFalse;
    BkAddr addr;
    memset(&addr, 0, sizeof(addr));
    xc8 h6[] = "localhost6", h4[] = "localhost";
    if (bkUtilSetAddrFromHostName(bkIPvModeV6, h6, &addr, 0) == bkRtn_SUCCESS) {
        strcpy(host, h6);
        *ipMode = bkIPvModeV6;
        DLOG(LOG_DEB0, "IPv6 conn: host(%s), ipmode(%d)", host, (int)*ipMode);
    } else if (bkUtilSetAddrFromHostName(bkIPvModeV4, h4, &addr, 0) == bkRtn_SUCCESS) {
        strcpy(host, h4);
        *ipMode = bkIPvModeV4;
        DLOG(LOG_DEB0, "IPv4 conn: host(%s), ipmode(%d)", host, (int)*ipMode);
    } else {
        DLOG(LOG_MAJ, "bkUtilSetAddrFromHostName failed: cannot find these hostname(%s, %s)", h6, h4);
        return uFalse;
    }
    // The port is optional; a caller that passes null needs no configuration to be read.
    if (port != nullptr) {
        xc8     t[64];
        ScfgRtn r = scfgOpen();
        if (r != scfgRtnSucc) {
            DLOG(LOG_MAJ, "scfgOpen failed(%d:%s)", (int)r, scfgRtn2Str(r, t));
            return uFalse;
        }
        xc8 v[64];
        // A missing setting is no failure: the default port is used and the call still succeeds.
        if (scfgGetSysParamValue("DMB_PORT", v, sizeof(v)) == scfgRtnSucc) {
            *port = (xui16)atoi(v);
        } else {
            DLOG(LOG_MAJ, "mGetSysParam DBM_PORT_NAME(%s) failed, so use DBM_DEFAULT_PORT(%d)", "DMB_PORT",
                 (int)DBM_DEFAULT_PORT);
            *port = DBM_DEFAULT_PORT;
        }
        scfgClose();
        if (connCnt != nullptr)
            *connCnt = 32;
    }
    DLOG(LOG_DEB0, "succeed: host(%s) port(%d)", host, port != nullptr ? (int)*port : 0);
    return uTrue;
}

// Gathers what the configuration knows of one block instance. The lookups build on each other: the
// block number serves the port and stamp queries, the host number the address query.
Boolean dbmGetBlkInfo(const xc8* blkName, xInstID instId, DbmBlkInfo* info)
{
    if (blkName == nullptr || info == nullptr)
        return uFalse;
    // After a failure the fields not reached yet are zero; the caller should use info only when
    // uTrue came back.
    memset(info, 0, sizeof(*info));
    snprintf(info->mBlkName, sizeof(info->mBlkName), "%s", blkName);
    if (scfgGetBlkID(blkName, &info->mBlkId) != scfgRtnSucc) {
        DLOG(LOG_MAJ, "scfgGetBlkID failed: blkName(%s)", blkName);
        return uFalse;
    }
    info->mInstId = instId;
    if (scfgGetMyIpcID(blkName, instId, &info->mIpcId) != scfgRtnSucc) {
        DLOG(LOG_MAJ, "scfgGetMyIpcID failed: blkName(%s) instId(%d)", blkName, (int)instId);
        return uFalse;
    }
    if (scfgGetMyHostID(&info->mHostId) != scfgRtnSucc) {
        DLOG(LOG_MAJ, "scfgGetMyHostID failed");
        return uFalse;
    }
    if (scfgGetHostIpcAddr(info->mHostId, &info->mIpMode, info->mLocalIp, (xi32)sizeof(info->mLocalIp)) !=
        scfgRtnSucc) {
        DLOG(LOG_MAJ, "scfgGetHostIpcAddr failed: hostId(%d)", (int)info->mHostId);
        return uFalse;
    }
    if (scfgGetBlkInstPort(info->mBlkId, instId, &info->mPort) != scfgRtnSucc) {
        DLOG(LOG_MAJ, "scfgGetBlkInstPort failed");
        return uFalse;
    }
    if (scfgGetBlkMaxStamp(info->mBlkId, &info->mMaxStamp) != scfgRtnSucc) {
        DLOG(LOG_MAJ, "scfgGetBlkMaxStamp failed: blkId(%u)", (unsigned)info->mBlkId);
        return uFalse;
    }
    DLOG(LOG_CRIT, "blkName(%s) blkId(%u) instId(%d) ipcId(0x%08x:%s) hostId(%d) localIp(%s) port(%d) maxStamp(%u)",
         blkName, (unsigned)info->mBlkId, (int)instId, info->mIpcId.ipcid_i, ipcIdText(info->mIpcId),
         (int)info->mHostId, info->mLocalIp, (int)info->mPort, info->mMaxStamp);
    return uTrue;
}

// --- Printers -------------------------------------------------------------------------

namespace {

// A value no name covers: "<word>[n]" in the caller's 32-byte buffer, or in
// the printer's own when the caller gave none.
const xc8* unnamed(xc8* buf, xc8 (&own)[32], const char* word, long long v)
{
    xc8* out = buf != nullptr ? buf : own;
    // sizeof(own) is 32, as own is a reference to a whole array; sizeof(buf) would be the size of
    // a pointer. The caller's buffer must therefore hold 32 bytes. A status of 99 gives
    // "unknown[99]".
    snprintf(out, sizeof(own), "%s[%lld]", word, v);
    return out;
}

} // namespace

const xc8* dbmEventType2Str(DbmEventType type)
{
    // Holds unnamed values alone and is overwritten by the next one; the named types return
    // constant text.
    static xc8 b[32];
    switch (type) {
    case dbmEventType_DB_STATUS_CHANGED:
        return "DB_STATUS_CHANGED";
    case dbmEventType_SERVICE:
        return "SERVICE";
    default:
        // Shown unsigned, so a value of -1 reads "unknown[4294967295]".
        return unnamed(nullptr, b, "unknown", (unsigned)type);
    }
}

// Use the returned pointer, not buf: for a named status buf is left unwritten.
const xc8* dbmStatus2Str(DbmStatus status, xc8* buf)
{
    static xc8 b[32];
    switch (status) {
    case dbmStatus_DB_INIT:
        return "DB_INIT";
    case dbmStatus_DB_NORMAL:
        return "DB_NORMAL";
    case dbmStatus_DB_ABNORMAL:
        return "DB_ABNORMAL";
    case dbmStatus_DB_REPGAP:
        return "DB_REPGAP";
    case dbmStatus_DB_OVERLOAD:
        return "DB_OVERLOAD";
    default:
        return unnamed(buf, b, "unknown", (unsigned)status);
    }
}

const xc8* dbmConnState2Str(DbmConnState state, xc8* buf)
{
    static xc8 b[32];
    switch (state) {
    case dbmConnState_CONNECTED:
        return "CONN_CONNECTED";
    case dbmConnState_DISCONNECTED:
        return "CONN_DISCONNECTED";
    case dbmConnState_CLOSED:
        return "CONN_CLOSED";
    default:
        return unnamed(buf, b, "unknown", (unsigned)state);
    }
}

// Unlike the status printers, an unnamed code keeps its sign here: -7 gives "unknow[-7]".
const xc8* dbmRtn2Str(DbmRtn rtn, xc8* buf)
{
    static xc8 b[32];
    switch (rtn) {
    case dbmRtn_SUCCESS:
        return "SUCCESS";
    case dbmRtn_ERROR:
        return "ERROR";
    case dbmRtn_BADARG:
        return "BAD ARGUMENT";
    case dbmRtn_NOTCONN:
        return "NOT CONNECTED";
    case dbmRtn_SENDFAIL:
        return "SEND FAILURE";
    default:
        return unnamed(buf, b, "unknow", (int)rtn);
    }
}

// The text lies in a static buffer that the next call overwrites; a null event gives an empty
// text.
const xc8* dbmEvent2Str(const DbmEvent* event)
{
    static xc8 b[1025];
    if (event == nullptr)
        return "";
    int n = snprintf(b, sizeof(b), "type(%s) ", dbmEventType2Str(event->mType));
    if (n < 0 || (size_t)n >= sizeof(b))
        return b;
    // Each status gets a buffer of its own, as both are formatted in one call.
    xc8 s1[32], s2[32];
    // The type decides which part of u is read. For SERVICE, every state but CONNECTED, CLOSED
    // included, reads as unavailable; an unnamed type leaves just the "type(...)" prefix.
    if (event->mType == dbmEventType_DB_STATUS_CHANGED)
        snprintf(b + n, sizeof(b) - (size_t)n, "DB STATUS CHANGED: mOldStatus(%s) -> mCurStatus(%s)",
                 dbmStatus2Str(event->u.mStatus.mOldStatus, s1), dbmStatus2Str(event->u.mStatus.mCurStatus, s2));
    else if (event->mType == dbmEventType_SERVICE)
        snprintf(b + n, sizeof(b) - (size_t)n, "%s",
                 event->u.mConn.mState == dbmConnState_CONNECTED ? "AVAILABLE [CONNECTED]"
                                                                   : "UNAVAILABLE [DISCONNECTED]");
    return b;
}
