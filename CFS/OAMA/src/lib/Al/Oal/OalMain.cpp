/*
 * Joins a message transport (mOaIf) to a library manager (mAlMg) inside one OalEntity and gives
 * the application an interface to both. oalInit reads the collectors from the ini settings, then
 * brings up the transport, the shared memory, the manager and the log, in that order. From then on
 * transport events and messages pass through the static callbacks to the manager, and the
 * manager's notifications return through sOalNotifyCb to the application's callback or to the
 * transport. Results travel from the application to the manager through oalReport or
 * oalConfReport. Callbacks find their entity through the user pointer, while the ccOalInit
 * functions keep one in g_OalEntity.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Oal/Oal.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CFS/lib/OamShm/OamShmBase.h"


namespace {

constexpr const char* kSrc = "Oal";
constexpr xui32       kCcLibMask = 0x06; // trace and test
constexpr xui32       kLogNameLen = 32;  // "<block>_OAL.log" with its NUL

// Error returns leave without reaching OAL_END, except those that go through fail(), so a BEGIN
// with no matching END in the debug log marks a call that gave up early.
#define OAL_BEGIN(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s", name)
#define OAL_END(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s", name)

// Registered by oalInit with the entity as user pointer. Only connect and disconnect are turned
// into a connection state for the manager; other events are ignored and still answered with
// success.
OaRtn sOalIfEventCb(OaConnId* pSrcId, OaIfEvent event, void* pUserPtr)
{
    OAL_BEGIN("sOalIfEventCb");
    OalEntity* ent = static_cast<OalEntity*>(pUserPtr);
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "sOalIfEventCb> pEntity is NULL");
        return oaRtnInvalidParm;
    }
    if (event == oaIfEventConnected)
        alMgRecvConnSt(ent->mAlMg, pSrcId, alConnStConnected);
    else if (event == oaIfEventDisconnected)
        alMgRecvConnSt(ent->mAlMg, pSrcId, alConnStDisconnected);
    OAL_END("sOalIfEventCb");
    return oaRtnSuccess;
}

// The message is written to the log before the manager handles it, so it is on record even if the
// handling goes wrong. The second argument is not used.
OaRtn sOalIfRecvCb(OaConnId* pSrcId, xui32, xuc8* pBuff, xui32 buffLen, void* pUserPtr)
{
    OAL_BEGIN("sOalIfRecvCb");
    OalEntity* ent = static_cast<OalEntity*>(pUserPtr);
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "sOalIfRecvCb> pEntity is NULL");
        return oaRtnInvalidParm;
    }
    oalRecvMsgLogWrite(pBuff, buffLen, ent->mOaLog);
    alMgRecvMsg(ent->mAlMg, pSrcId, pBuff, buffLen);
    OAL_END("sOalIfRecvCb");
    return oaRtnSuccess;
}

// Handles what the manager raises. Request reports and status changes go up to the application,
// while alNtfySndAppMsg goes down to the transport. Only the send can change the return value:
// what the application's callback returns is dropped.
OaRtn sOalNotifyCb(OalLib libType, AlNtfy ntfyType, AlNtfyParm* pParm, AlUserPtr userPtr)
{
    OAL_BEGIN("sOalNotifyCb");
    OalEntity* ent = static_cast<OalEntity*>(userPtr);
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "sOalNotifyCb> pEntity is NULL");
        return oaRtnInvalidParm;
    }
    OaRtn r = oaRtnSuccess;
    // Just the three types whose cases below read pParm need it. Any other type may come with null
    // and ends in the default case with success. A new case that reads pParm must be added to this
    // test.
    if (pParm == nullptr && (ntfyType == alNtfyReqRpt || ntfyType == alNtfySvcSt || ntfyType == alNtfySndAppMsg)) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pParm=null)");
        return oaRtnInvalidParm;
    }
    OalCallback cb = ent->mCbInfo.mCallback;
    switch (ntfyType) {
    case alNtfyReqRpt: {
        oalReqLogWrite(libType, pParm->mReqRpt, ent->mOaLog);
        // The parameter block lives on this stack frame, so the application's callback may use the
        // pointer only until it returns.
        OalCbParm p{};
        p.mReqInfo = pParm->mReqRpt;
        if (cb != nullptr)
            cb(libType, oalNotify_RequestReport, &p, ent->mCbInfo.mUserPtr);
        break;
    }
    case alNtfySvcSt: {
        OalCbParm p{};
        // Every state other than alSvcStOut is reported as in service.
        p.mStatus = pParm->mSvcSt != alSvcStOut ? oalStatus_InService : oalStatus_OutOfService;
        if (cb != nullptr)
            cb(libType, oalNotify_StatusChanged, &p, ent->mCbInfo.mUserPtr);
        break;
    }
    case alNtfySndAppMsg:
        r = oaIfSend(ent->mOaIf, &pParm->mSndAppMsg.mDmId, pParm->mSndAppMsg.mBuff, pParm->mSndAppMsg.mBuffLen,
                     OA_IF_DEFAULT_MSG_ID);
        break;
    default: break;
    }
    OAL_END("sOalNotifyCb");
    return r;
}

// What a failed start-up built, released in reverse order.
void release(OalEntity* ent)
{
    // The manager goes first because it was given the shared memory and the transport's transmit
    // buffer, and its notifications send through mOaIf. The null tests let this run after a
    // failure at any stage, provided members not yet built are still null. Deleting the entity
    // then frees the log, the collector list and the two arrays through the destructor.
    if (ent->mAlMg != nullptr)
        alMgTerm(ent->mAlMg);
    ent->mAlMg = nullptr;
    if (ent->pShm != nullptr)
        closeShm(ent->pShm);
    ent->pShm = nullptr;
    if (ent->mOaIf != nullptr)
        oaIfTerm(ent->mOaIf);
    ent->mOaIf = nullptr;
    delete ent;
}

// Used as "return fail(ent, code)" by oalInit alone, as the fixed name in the END trace shows. The
// entity is gone afterwards, so it must not be touched again.
OalRtn fail(OalEntity* ent, OalRtn r)
{
    release(ent);
    OAL_END("oalInit");
    return r;
}

} // namespace

// Set by both ccOalInit overloads. A non-null value makes the first of them treat the library as
// already running.
OalEntity* g_OalEntity = nullptr;

// Frees only plain heap members. The manager, the shared memory and the transport have to be ended
// beforehand, by release() or oalTerm, because their handles are not closed here.
OalEntity::~OalEntity()
{
    delete mOaLog;
    delete mOamcList;
    delete[] mConnInfo;
    delete[] mDmInfo;
}

// Starts the single shared entity with a fixed library mask. If one exists already, the call
// returns uTrue and ignores all its arguments, so a different callback or user pointer passed the
// second time has no effect. A failed start leaves g_OalEntity null, since oalInit writes it only
// on success, and the call can be repeated.
Boolean ccOalInit(BkWorld* pBk, const xc8* pBlkName, xui32 instId, OalCallback callback, OalUserPtr userPtr)
{
    if (g_OalEntity != nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "ccOalInit> oal already running");
        return uTrue;
    }
    OalInitOpt opt{};
    opt.mBk = pBk;
    // A null block name leaves the name as zeroed by the initialiser, that is, empty.
    if (pBlkName != nullptr)
        snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "%s", pBlkName);
    opt.mBlkInfo.mInstId = instId;
    opt.mLibMask = kCcLibMask;
    opt.mCallbackInfo.mCallback = callback != nullptr ? callback : ccOalCbFn;
    opt.mCallbackInfo.mUserPtr = userPtr;
    opt.mIsIpcInit = uFalse;
    opt.mStatTableInfo = nullptr;
    OalRtn r = oalInit(&opt, &g_OalEntity);
    if (r != oalRtn_Success) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "%s init oal fail(%s)", "ccOalInit", oalRtn2Str(r));
        return uFalse;
    }
    return uTrue;
}

// Adopts an entity built elsewhere in place of starting one. Passing null clears the global and
// returns uFalse, after which the other overload would build a new entity.
Boolean ccOalInit(OalEntity* pEntity)
{
    g_OalEntity = pEntity;
    return pEntity != nullptr ? uTrue : uFalse;
}

// Stands in when ccOalInit gets no callback. It only logs, and it reads pParm for a status change
// alone, after checking it for null.
OalRtn ccOalCbFn(OalLib, OalNotify notify, OalCbParm* pParm, OalUserPtr)
{
    if (notify == oalNotify_RequestReport)
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "notify reguest(%s)", oalNotify2Str(notify));
    else if (notify == oalNotify_StatusChanged && pParm != nullptr)
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "status changed(%s)", oalStatus2Str(pParm->mStatus));
    return oalRtn_Success;
}

// Takes the bundling settings from the ini file. The result starts as "none, 0" and changes only
// when both the type and a non-zero option are found, so a missing or unknown setting means no
// bundling and still returns success. oalInit calls this once for each collector it accepts.
OalRtn oalGetMsgBdlInfo(AlMsgBdlInfo* pMsgBdlInfo)
{
    OAL_BEGIN("oalGetMsgBdlInfo");
    if (oaNullArg(kSrc, {{pMsgBdlInfo, "pMsgBdlInfo"}}))
        return oalRtn_NullPointer;
    pMsgBdlInfo->mType = alMsgBdlTypeNone;
    pMsgBdlInfo->uOpt.mQSize = 0;
    xc8*         val = nullptr;
    AlMsgBdlType type = alMsgBdlTypeNone;
    const xc8*   optKey = nullptr;
    // The type decides which option key is read next, and the comparison is case-sensitive. For
    // example, MSG_BDL_TYPE "Queue" with MSG_BDL_OPT_QSIZE "20" gives type Queue and option 20,
    // whereas "queue" leaves optKey null and the defaults stand.
    if (oaIfIniGetGeneralValue("MSG_BDL_TYPE", &val) == oaRtnSuccess && val != nullptr) {
        if (strcmp(val, "Queue") == 0)
            type = alMsgBdlTypeQueue, optKey = "MSG_BDL_OPT_QSIZE";
        else if (strcmp(val, "Time") == 0)
            type = alMsgBdlTypeTime, optKey = "MSG_BDL_OPT_MSEC";
    }
    if (optKey != nullptr && oaIfIniGetGeneralValue(optKey, &val) == oaRtnSuccess && val != nullptr) {
        xui32 opt = (xui32)oaUtilAtol(val);
        // Type and option are set together, so a caller never sees a bundling type with a zero
        // option. The value goes through mQSize for both types, including the milliseconds of
        // "Time".
        if (opt != 0) {
            pMsgBdlInfo->mType = type;
            pMsgBdlInfo->uOpt.mQSize = opt;
        }
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "MsgBdl(%d), Opt(%d)", (int)pMsgBdlInfo->mType, (int)pMsgBdlInfo->uOpt.mQSize);
    OAL_END("oalGetMsgBdlInfo");
    return oalRtn_Success;
}

// Replaces the entity's log and opens the file at the given index. After a failure the new OaLog
// may remain in mOaLog; the entity still owns it, and the next call or the destructor deletes it.
OalRtn oalInitLog(xui32 idx, const xc8* pFileName, OalEntity* pEntity)
{
    OAL_BEGIN("oalInitLog");
    if (oaNullArg(kSrc, {{pFileName, "pFileName"}, {pEntity, "pEntity"}}))
        return oalRtn_NullPointer;
    // Deleting null is allowed, so the first call needs no test. The next line overwrites the
    // pointer at once, even with null when allocation fails, so no dangling pointer is left.
    delete pEntity->mOaLog;
    pEntity->mOaLog = new (std::nothrow) OaLog();
    if (pEntity->mOaLog == nullptr || pEntity->mOaLog->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "new OaLog(%s) fail.", pEntity->mOaLog == nullptr ? "NULL" : "Invalid");
        return oalRtn_Fail;
    }
    const xc8* home = getenv("JQ_HOME");
    if (home == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "getenv(JQ_HOME) fail.");
        return oalRtn_Fail;
    }
    xc8 path[OA_LOG_NAME_SIZE + 64];
    // With JQ_HOME set to /opt/jq and the file name ABC_OAL.log, the path becomes
    // /opt/jq/COMMON/log/ABC_OAL.log.
    snprintf(path, sizeof(path), "%s/COMMON/log/%s", home, pFileName);
    if (pEntity->mOaLog->mSetLogFileName(idx, path) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "mOaLog->mSetLogFileName() fail.");
        return oalRtn_Fail;
    }
    if (pEntity->mOaLog->mOpenLogFile(idx, uTrue) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "mOaLog->mOpenLogFile() fail.");
        return oalRtn_Fail;
    }
    OAL_END("oalInitLog");
    return oalRtn_Success;
}

// Builds an entity in stages, each using what the earlier ones produced. Once the entity is
// allocated, every failure goes through fail(), which undoes the finished stages. *ppNewEntity is
// written only after the last stage, so on failure the caller's pointer keeps its old value.
OalRtn oalInit(OalInitOpt* pOpt, OalEntity** ppNewEntity)
{
    OAL_BEGIN("oalInit");
    if (oaNullArg(kSrc, {{pOpt, "pOpt"}, {ppNewEntity, "ppNewEntity"}}))
        return oalRtn_NullPointer;
    OalEntity* ent = new (std::nothrow) OalEntity();
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalInit> new OalEntity fail");
        return oalRtn_Fail;
    }

    OaIfInitOpt ifOpt{};
    ifOpt.mBk = pOpt->mBk;
    ifOpt.mCbInfo.mEventCb = sOalIfEventCb;
    ifOpt.mCbInfo.mRecvCb = sOalIfRecvCb;
    // This pointer is how the two static callbacks get back to the entity, so the entity has to
    // outlive the transport.
    ifOpt.mCbInfo.mUserPtr = ent;
    snprintf(ifOpt.mBlkInfo.mName, sizeof(ifOpt.mBlkInfo.mName), "%.63s", pOpt->mBlkInfo.mName);
    ifOpt.mBlkInfo.mInstId = pOpt->mBlkInfo.mInstId;

    if (oaIfIniGetIfType(&ifOpt.mIfType) != oaRtnSuccess) {
        ULOG(LOG_MAJ, MOD_LIBOAMA, kSrc, "oalInit> get if-type fail");
        return fail(ent, oalRtn_Fail);
    }
    ent->mOamcList = new (std::nothrow) OaIfIniOamcInfoList();
    if (ent->mOamcList == nullptr) {
        ULOG(LOG_MAJ, MOD_LIBOAMA, kSrc, "oalInit> create OamcList fail");
        return fail(ent, oalRtn_Fail);
    }
    if (oaIfIniGetOamcInfo(ent->mOamcList) != oaRtnSuccess) {
        ULOG(LOG_MAJ, MOD_LIBOAMA, kSrc, "oalInit> get oamc-info fail");
        return fail(ent, oalRtn_Fail);
    }

    // The list is counted first so that both arrays can be allocated once at full size. With an
    // empty list they stay null, and start-up fails later at the dmNum test.
    xui32 num = 0;
    for (OaIfIniOamcInfoCons* c = ent->mOamcList->head; c != nullptr; c = c->cdr)
        num++;
    if (num > 0) {
        // The entity owns both arrays from here on, so if just one allocation succeeds, the
        // destructor run by fail() still frees it.
        ent->mConnInfo = new (std::nothrow) OaIfConnInfo[num]();
        ent->mDmInfo = new (std::nothrow) AlDmInfo[num]();
        if (ent->mConnInfo == nullptr || ent->mDmInfo == nullptr) {
            ULOG(LOG_MAJ, MOD_LIBOAMA, kSrc, "oalInit> create OamcList fail");
            return fail(ent, oalRtn_Fail);
        }
    }
    xui32 i = 0;
    for (OaIfIniOamcInfoCons* c = ent->mOamcList->head; c != nullptr; c = c->cdr, i++) {
        OaIfConnInfo& ci = ent->mConnInfo[i];
        ci.mBlkInfo = c->car->mBlkInfo;
        ci.mHostInfo = c->car->mHostInfo;
        ci.mSysId = c->car->mSysId;
        ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "oalInit> Blk(%s) Inst(%d) Host(%s) Port(%d) SysId(%d)", ci.mBlkInfo.mName,
             (int)ci.mBlkInfo.mInstId, ci.mHostInfo.mName, (int)ci.mHostInfo.mPort, (int)ci.mSysId);
    }
    // The transport is given the entity's own array, not a local one, so the entries remain in
    // place after ifOpt goes out of scope.
    ifOpt.mConnList.mConnNum = num;
    ifOpt.mConnList.mConnInfo = ent->mConnInfo;
    ifOpt.mConnList.mHostId = nullptr;

    xHostID myHost = 0;
    // A failed host lookup does not stop start-up; the local host name then stays as zeroed in
    // ifOpt.
    if (scfgGetMyHostID(&myHost) == scfgRtnSucc)
        scfgGetHostName(myHost, ifOpt.mTcpInfo.mLocalHost.mName, sizeof(ifOpt.mTcpInfo.mLocalHost.mName));
    ifOpt.mTcpInfo.mLocalHost.mPort = 0;
    ifOpt.mTcpInfo.mIsListen = uFalse;
    ifOpt.mIpcInfo.mIsInit = pOpt->mIsIpcInit;

    if (oaIfInit(&ifOpt, &ent->mOaIf) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalInit> oaIfInit() fail");
        return fail(ent, oalRtn_Fail);
    }
    // The buffer belongs to the transport and is handed to the manager below. This is why the
    // transport must start before the manager and end after it.
    if (oaIfGetTxBuffer(ent->mOaIf, &ent->mTxBuffer) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalInit> oaIfGetTxBuffer() fail");
        return fail(ent, oalRtn_Fail);
    }
    // Set before alMgInit so that a notification raised while the manager starts already finds the
    // application's callback.
    ent->mCbInfo = pOpt->mCallbackInfo;

    AlInitOpt alOpt{};
    alOpt.mBk = pOpt->mBk;
    alOpt.mBlkInfo = pOpt->mBlkInfo;
    alOpt.mNtfyCb.mCb = sOalNotifyCb;
    alOpt.mNtfyCb.mUserPtr = ent;
    alOpt.mAppTx.mBuff = ent->mTxBuffer.mBuff;
    alOpt.mAppTx.mBuffLen = ent->mTxBuffer.mBuffLen;
    alOpt.mStatTableInfo = pOpt->mStatTableInfo;
    alOpt.mLibMask = 0;

    // Libraries go in index order, whatever their bits; a later collector
    // serving a library replaces an earlier one.
    xui32 dmNum = 0;
    for (OaIfIniOamcInfoCons* c = ent->mOamcList->head; c != nullptr; c = c->cdr) {
        OaBlkPhy addr{};
        // A collector whose block has no physical address is skipped. dmNum advances only for
        // accepted ones, so mDmInfo is filled without gaps: with three collectors and the second
        // failing, entries 0 and 1 hold the first and third, and dmNum is 2.
        if (oaUtilBlkInfo2BlkPhy(&c->car->mBlkInfo, &addr, 255, 0) != oaRtnSuccess)
            continue;
        AlDmInfo& dm = ent->mDmInfo[dmNum++];
        dm.mDmId = addr;
        oalGetMsgBdlInfo(&dm.mBdlInfo);
        for (int lib = oalLib_Event; lib < oalLib_Max; lib++) {
            // A library is enabled only if the caller asked for it and this collector serves it.
            // With a request of 0x06 and a collector mask of 0x02, the common part is 0x02, so
            // just a library whose g_LibMask contains that bit is assigned here. A collector
            // matching no library still counts in dmNum.
            if ((pOpt->mLibMask & c->car->mMstMask & g_LibMask[lib]) == 0)
                continue;
            alOpt.mLibMask |= g_LibMask[lib];
            alOpt.mLibInfo[lib].mDmId = addr;
        }
    }
    alOpt.mDmList.mDmInfoNum = dmNum;
    alOpt.mDmList.mDmInfo = ent->mDmInfo;
    // At least one collector must have a usable address. The enabled library mask is not checked
    // here, so it may be 0 and start-up goes on.
    if (dmNum == 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalInit> dmList is 0");
        return fail(ent, oalRtn_Fail);
    }

    if (initShm(&alOpt.mShmInfo) == shmRtn_Fail) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalInit> getShmUID Fail");
        return fail(ent, oalRtn_Fail);
    }
    // Kept in the entity because alOpt ends with this function, and release() and oalTerm need the
    // pointer to close the memory.
    ent->pShm = alOpt.mShmInfo.pShm;
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "pEntity->pShm [%lx], alOpt.mShmInfo->pShm [%lx]", (unsigned long)ent->pShm,
         (unsigned long)alOpt.mShmInfo.pShm);

    if (alMgInit(&alOpt, &ent->mAlMg) != oaRtnSuccess) {
        // Cleared so that release() does not call alMgTerm on a manager that failed to start.
        ent->mAlMg = nullptr;
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalInit> alInit() fail");
        return fail(ent, oalRtn_Fail);
    }

    // The name is cut twice: the block name to 63 characters, then the whole to 31 plus its NUL.
    // The suffix "_OAL.log" takes 8 characters, so block names of up to 23 characters keep it
    // whole; one of 30 keeps only the underscore.
    xc8 full[OAL_BLK_NAME_LEN + 16], logName[kLogNameLen];
    snprintf(full, sizeof(full), "%.63s_OAL.log", pOpt->mBlkInfo.mName);
    snprintf(logName, sizeof(logName), "%.*s", (int)kLogNameLen - 1, full);
    if (oalInitLog(0, logName, ent) != oalRtn_Success) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalInit> oalInitLog() fail");
        return fail(ent, oalRtn_Fail);
    }
    *ppNewEntity = ent;
    OAL_END("oalInit");
    return oalRtn_Success;
}

// Ends the parts in turn and stops at the first failure. The entity itself is not deleted. Parts
// already ended have a null handle and are skipped, so the call can be repeated.
OalRtn oalTerm(OalEntity* pEntity)
{
    OAL_BEGIN("oalTerm");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oalRtn_NullPointer;
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "pEntity->pShm [%lx]", (unsigned long)pEntity->pShm);
    if (pEntity->pShm != nullptr) {
        // The pointer is cleared only after a successful close, so a repeated call tries the same
        // memory again.
        if (closeShm(pEntity->pShm) == shmRtn_Fail) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalTerm> remove Shm() fail");
            return oalRtn_Fail;
        }
        pEntity->pShm = nullptr;
    }
    if (pEntity->mAlMg != nullptr) {
        OaRtn r = alMgTerm(pEntity->mAlMg);
        // Cleared before the result is checked, unlike pShm: a repeated call does not end the
        // manager twice but moves on to the transport, which is treated the same way.
        pEntity->mAlMg = nullptr;
        if (r != oaRtnSuccess) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalTerm> alTerm() fail");
            return oalRtn_Fail;
        }
    }
    if (pEntity->mOaIf != nullptr) {
        OaRtn r = oaIfTerm(pEntity->mOaIf);
        pEntity->mOaIf = nullptr;
        if (r != oaRtnSuccess) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalTerm> oaIfTerm() fail");
            return oalRtn_Fail;
        }
    }
    OAL_END("oalTerm");
    return oalRtn_Success;
}

// Checks the counts in the result, writes it to the log, then passes it to the manager. A log
// failure ends the call, and the manager never sees that result.
OalRtn oalReport(OalEntity* pEntity, OalLib libType, OalRes* pRes, OalPriLvl priLvl)
{
    OAL_BEGIN("oalReport");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}, {pRes, "pRes"}}))
        return oalRtn_NullPointer;
    xui32 num = 0;
    switch (libType) {
    case oalLib_Msrmt:
    case oalLib_Rscmt:
        num = libType == oalLib_Msrmt ? pRes->u.mMsrmtResInfo.mNum : pRes->u.mRscmtResInfo.mNum;
        // Runs before anything else uses the count. A count equal to OAL_DATA_MAX is still
        // accepted, although the log text prints "<".
        if (num > OAL_DATA_MAX) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalReport> data number(%d) too big (<%d)", (int)num, (int)OAL_DATA_MAX);
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalReport> alMgReport() fail");
            return oalRtn_Fail;
        }
        break;
    case oalLib_Conf:
        // Writes into the caller's result: configuration sent this way always goes out as a
        // parameter list. Callers that need another mParaType kept must use oalConfReport.
        pRes->u.mConfResInfo.mParaType = oalParaType_ParaList;
        if (pRes->u.mConfResInfo.mParaList.mNum > OAL_PARA_MAX) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalReport> Para number(%d) too big (<%d)",
                 (int)pRes->u.mConfResInfo.mParaList.mNum, (int)OAL_PARA_MAX);
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalReport> alMgReport() fail");
            return oalRtn_Fail;
        }
        break;
    case oalLib_Event:
    case oalLib_Trace:
    case oalLib_Test: break;
    default:
        // Goes on: the manager refuses it.
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalReport> libType not found(%s)", oalLib2Str(libType));
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalReport> alMgReport() fail");
        break;
    }
    OalRtn lr = oalResLogWrite(libType, pRes, pEntity->mOaLog);
    if (lr != oalRtn_Success) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalReport> oalResLogWrite() fail");
        return lr;
    }
    OaRtn r = alMgReport(pEntity->mAlMg, libType, pRes, priLvl);
    if (r != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalReport> alMgReport() fail");
        // Only "not exist" and "already exist" are passed on as such; other manager errors become
        // oalRtn_Fail.
        return r == oaRtnNotExist ? oalRtn_NotExist : r == oaRtnAlreadyExist ? oalRtn_AlreadyExist : oalRtn_Fail;
    }
    OAL_END("oalReport");
    return oalRtn_Success;
}

// Sends configuration results with the caller's mParaType unchanged, and checks the parameter
// count only when that type is a list. Unlike oalReport it does not call oalResLogWrite, and it
// turns every manager error into oalRtn_Fail.
OalRtn oalConfReport(OalEntity* pEntity, OalRes* pRes, OalPriLvl priLvl)
{
    OAL_BEGIN("oalConfReport");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}, {pRes, "pRes"}}))
        return oalRtn_NullPointer;
    const OalConfResInfo& c = pRes->u.mConfResInfo;
    if (c.mParaType == oalParaType_ParaList && c.mParaList.mNum > OAL_PARA_MAX) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalConfReport> Para number(%d) too big (<%d)", (int)c.mParaList.mNum,
             (int)OAL_PARA_MAX);
        return oalRtn_Fail;
    }
    if (alMgReport(pEntity->mAlMg, oalLib_Conf, pRes, priLvl) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oalConfReport> alCfgReport() fail");
        return oalRtn_Fail;
    }
    OAL_END("oalConfReport");
    return oalRtn_Success;
}

// The pointer is handed to the transport and not stored in the entity, so oalGetIpcEntity has to
// ask the transport for it.
OalRtn oalSetIpcEntity(OalEntity* pEntity, IpcEntity* pIpcEntity)
{
    OAL_BEGIN("oalSetIpcEntity");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}, {pIpcEntity, "pIpcEntity"}}))
        return oalRtn_NullPointer;
    if (oaIfSetIpcEntity(pEntity->mOaIf, pIpcEntity) != oaRtnSuccess)
        return oalRtn_Fail;
    OAL_END("oalSetIpcEntity");
    return oalRtn_Success;
}

OalRtn oalGetIpcEntity(OalEntity* pEntity, IpcEntity** ppIpcEntity)
{
    OAL_BEGIN("oalGetIpcEntity");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}, {ppIpcEntity, "ppIpcEntity"}}))
        return oalRtn_NullPointer;
    if (oaIfGetIpcEntity(pEntity->mOaIf, ppIpcEntity) != oaRtnSuccess)
        return oalRtn_Fail;
    OAL_END("oalGetIpcEntity");
    return oalRtn_Success;
}

// Finds a parameter by name, ignoring case; with duplicates the first one wins. The result points
// into the caller's list, so it lasts only as long as that list, and writing through it changes
// the list.
xc8* oalGetParam(OalParaList* pParaList, const xc8* pParaName)
{
    OAL_BEGIN("oalGetParam");
    if (oaNullArg(kSrc, {{pParaList, "pParaList"}, {pParaName, "pParaName"}}))
        return nullptr;
    // mNum is limited to the array size, so a count larger than OAL_PARA_MAX cannot lead the loop
    // past the last element.
    xui32 num = pParaList->mNum < OAL_PARA_MAX ? pParaList->mNum : OAL_PARA_MAX;
    for (xui32 i = 0; i < num; i++) {
        OalPara& p = pParaList->mPara[i];
        // A stored name may fill its field without a NUL.
        if (strnlen(p.mName, sizeof(p.mName)) == strlen(pParaName) &&
            strncasecmp(p.mName, pParaName, sizeof(p.mName)) == 0) {
            OAL_END("oalGetParam");
            return p.mVal;
        }
    }
    OAL_END("oalGetParam");
    return nullptr;
}
