/*
 * Builds and tears down the manager, and offers the entry points through which the application
 * passes in messages, connection states and results. alMgInit constructs an AlMg with its
 * distributor, its transport and one holder per selected library, then starts the libraries one
 * after the other. Received data goes on to the distributor, while results go directly to the
 * library entity in the holder. Libraries have to be ended before the AlMg is deleted, because its
 * destructor frees the holders and not the entities inside them.
 */
#include <cstring>
#include <new>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Al/AlEvt.h"
#include "CFS/OAMA/Al/Al/AlLib.h"
#include "CFS/OAMA/Al/Al/AlMgReg.h"
#include "CFS/OAMA/Al/Al/AlMgTrs.h"
#include "CFS/OAMA/Al/Al/AlMsr.h"
#include "CFS/OAMA/Al/Al/AlUtil.h"

namespace {

constexpr const char* kSrc = "AlMgMain";

#define MG_BEGIN(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", name)
#define MG_END(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", name)

// The range test comes first, so a library value from outside can't index past g_LibMask. It reads
// the manager's own mask, which is zero until construction has succeeded.
bool selected(const AlMg* mg, int lib)
{
    return lib >= oalLib_Event && lib < oalLib_Max && (mg->mLibMask & g_LibMask[lib]) != 0;
}

// Shared start of the libraries whose init functions have the same signature; Lib gives the entity
// its type.
template <class Lib>
OaRtn startLib(OaRtn (*init)(BkWorld*, AlNotifyCb, AlUserPtr, OaMsgFmt*, Lib**), AlMg* mg, AlMgLib* holder)
{
    Lib*  lib = nullptr;
    // sLibNtfyCb gets mDsbMnt back as its user pointer and casts it to AlMgDsb, so these two
    // arguments belong together. The message buffer lives in mTrsMnt, which therefore has to
    // outlive the library.
    OaRtn r = init(mg->mBk, AlMgDsb::sLibNtfyCb, mg->mDsbMnt, &mg->mTrsMnt->mComMsg, &lib);
    if (r == oaRtnSuccess)
        holder->mEntity = lib;
    return r;
}

} // namespace

AlMg::AlMg()
    : mIsValid(uFalse), mLibMask(0), mMyBlkPhy(), mBk(nullptr), mShmInfo(), mTrsMnt(nullptr), mLibMnt(), mDsbMnt(nullptr),
      mStatTableInfo(nullptr)
{
}

// Builds the parts in order of need and returns at the first failure with mIsValid false. Parts
// created so far stay in their members, and the destructor frees them when alMgInit deletes the
// object.
AlMg::AlMg(AlInitOpt* pOpt, OaRtn* pRetCode) : AlMg()
{
    MG_BEGIN("AlMg");
    OaRtn r = oaRtnSuccess;
    // Each way out, early or not, goes through this, so *pRetCode is set on every path.
    auto  finish = [&](OaRtn code) { // the outcome, written once
        r = code;
        if (pRetCode != nullptr)
            *pRetCode = r;
        MG_END("AlMg");
    };
    if (pOpt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pOpt=null)");
        finish(oaRtnInvalidParm);
        return;
    }
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- mBk:%p", (void*)pOpt->mBk);
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- mBlkInfo:%s", alUtilBlkInfo2Str(&pOpt->mBlkInfo));
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- mLibMask:0x%x", (unsigned)pOpt->mLibMask);
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- mNtfyCb(cb:%p, userPtr:%p)", reinterpret_cast<void*>(pOpt->mNtfyCb.mCb),
         pOpt->mNtfyCb.mUserPtr);
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- mAppTx(buff:%p, len:%d)", (void*)pOpt->mAppTx.mBuff,
         (int)pOpt->mAppTx.mBuffLen);
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- mDmList.mDmInfoNum:%d", (int)pOpt->mDmList.mDmInfoNum);
    for (xui32 i = 0; pOpt->mDmList.mDmInfo != nullptr && i < pOpt->mDmList.mDmInfoNum; i++) {
        const AlDmInfo& d = pOpt->mDmList.mDmInfo[i];
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- mDmInfo[%d](dmId:0x%x, bdlType:%s, opt:%d)", (int)i,
             (unsigned)d.mDmId.mValue, alUtilMsgBdlType2Str(d.mBdlInfo.mType), (int)d.mBdlInfo.uOpt.mQSize);
    }
    for (int i = oalLib_Event; i < oalLib_Max; i++)
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- mLibInfo[%d].mDmId:0x%x", i, (unsigned)pOpt->mLibInfo[i].mDmId.mValue);

    // Preset to the allocation error, because new may return null without running the constructor
    // that would set cr. The same is repeated before each later new.
    OaRtn cr = oaRtnAllocErr;
    mDsbMnt = new (std::nothrow) AlMgDsb(this, &pOpt->mNtfyCb, &cr);
    if (mDsbMnt == nullptr || mDsbMnt->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create DsbMnt fail(%d)", (int)cr);
        finish(oaRtnAllocErr);
        return;
    }
    cr = oaRtnAllocErr;
    // The transport must exist before the holders, since each holder is given one of its entities
    // in the loop below.
    mTrsMnt = new (std::nothrow) AlMgTrs(this, &pOpt->mAppTx, &pOpt->mDmList, &cr);
    if (mTrsMnt == nullptr || mTrsMnt->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create TrsMnt fail(%d)", (int)cr);
        finish(oaRtnAllocErr);
        return;
    }
    mStatTableInfo = pOpt->mStatTableInfo;
    mShmInfo = pOpt->mShmInfo;
    // Only selected libraries get a holder. The other slots stay null, and a null slot is how the
    // rest of the manager recognises a library it doesn't have.
    for (int i = oalLib_Event; i < oalLib_Max; i++) {
        if ((pOpt->mLibMask & g_LibMask[i]) == 0)
            continue;
        OalLib         lib = (OalLib)i;
        // The library is tied to its connection by dmId; one that names a dmId without a transport
        // entity makes the whole construction fail.
        AlMgTrsEntity* ent = mTrsMnt->mGetTrsEntity(&pOpt->mLibInfo[i].mDmId);
        if (ent == nullptr) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not found TrsEntity(lib:%s, dmId:%s)", alUtilLibType2Str(lib),
                 alUtilDmId2Str(&pOpt->mLibInfo[i].mDmId));
            finish(oaRtnNotExist);
            return;
        }
        cr = oaRtnAllocErr;
        mLibMnt[i] = new (std::nothrow) AlMgLib(this, lib, ent, &cr);
        if (mLibMnt[i] == nullptr || mLibMnt[i]->mIsValid != uTrue) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create LibMnt(%s) fail(%d)", alUtilLibType2Str(lib), (int)cr);
            finish(oaRtnAllocErr);
            return;
        }
    }
    // Zeroed first and copied one byte short, so the last byte of the name stays a terminator even
    // when the source fills its whole field.
    OaIfBlkInfo bi{};
    memcpy(bi.mName, pOpt->mBlkInfo.mName, sizeof(bi.mName) - 1);
    bi.mInstId = pOpt->mBlkInfo.mInstId;
    if (oaUtilBlkInfo2BlkPhy(&bi, &mMyBlkPhy, 255, 0) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "get my-blkid fail");
        finish(oaRtnFail);
        return;
    }
    // Already set up for this world when the application did it first.
    bkTTmInit(pOpt->mBk, TTM_100Msec);
    // Set here, before any library starts: alMgInitLib passes mBk on, and selected() needs the
    // mask.
    mBk = pOpt->mBk;
    mLibMask = pOpt->mLibMask;
    mIsValid = uTrue;
    finish(oaRtnSuccess);
}

// The holders go first, because they point at transport entities, then the transport and the
// distributor. Null members after a partial construction are harmless to delete.
AlMg::~AlMg()
{
    MG_BEGIN("~AlMg");
    for (AlMgLib*& h : mLibMnt) {
        delete h;
        h = nullptr;
    }
    delete mTrsMnt;
    mTrsMnt = nullptr;
    delete mDsbMnt;
    mDsbMnt = nullptr;
    MG_END("~AlMg");
}

// Starts one library and stores its entity in the holder. The holder must already exist, which is
// so for the libraries selected at construction.
OaRtn alMgInitLib(AlMg* pMg, OalLib libType)
{
    MG_BEGIN("alMgInitLib");
    if (oaNullArg(kSrc, {{pMg, "pMg"}}))
        return oaRtnInvalidParm;
    if (libType < oalLib_Event || libType >= oalLib_Max || pMg->mLibMnt[libType] == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(libType:%d)", (int)libType);
        return oaRtnInvalidParm;
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "libtype:%s", alUtilLibType2Str(libType));
    AlMgLib* h = pMg->mLibMnt[libType];
    OaRtn    r;
    switch (libType) {
    case oalLib_Conf: r = startLib<AlCfg>(alCfgInit, pMg, h); break;
    case oalLib_Rscmt: r = startLib<AlRsc>(alRscInit, pMg, h); break;
    case oalLib_Trace: r = startLib<AlTrc>(alTrcInit, pMg, h); break;
    case oalLib_Test: r = startLib<AlTst>(alTstInit, pMg, h); break;
    // Takes its arguments in one structure and so can't go through startLib. mSvcSt points into
    // the holder's registration object, so the library has to end before the holder is freed.
    case oalLib_Event: {
        AlMgInfo info{};
        info.mBk = pMg->mBk;
        info.mCbInfo = {AlMgDsb::sLibNtfyCb, pMg->mDsbMnt};
        info.mComMsg = &pMg->mTrsMnt->mComMsg;
        info.mBlkInfo = pMg->mMyBlkPhy;
        info.mShmInfo = pMg->mShmInfo;
        info.mSvcSt = &h->mRegMnt->mSvcSt;
        AlEvt* lib = nullptr;
        r = alEvtInit(&info, &lib);
        if (r == oaRtnSuccess)
            h->mEntity = lib;
        break;
    }
    case oalLib_Msrmt: {
        // Keys of the own block and instance.
        key_t shmKey = 0, semKey = 0;
        if ((r = oaUtilGetShmKey(pMg->mMyBlkPhy.mBlkId, pMg->mMyBlkPhy.mInstId, &shmKey)) != oaRtnSuccess) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oaUtilGetShmKey() is fail");
            break;
        }
        if ((r = oaUtilGetSemKey(pMg->mMyBlkPhy.mBlkId, pMg->mMyBlkPhy.mInstId, &semKey)) != oaRtnSuccess) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oaUtilGetSemKey() is fail");
            break;
        }
        AlMsr* lib = nullptr;
        alMsrInit(pMg->mBk, AlMgDsb::sLibNtfyCb, pMg->mDsbMnt, &pMg->mTrsMnt->mComMsg, shmKey, semKey,
                  pMg->mStatTableInfo, &lib);
        h->mEntity = lib;
        // A library that did not start shows here as a null entity.
        r = alMsrPrintShmTable(lib);
        break;
    }
    default:
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s) not available", alUtilLibType2Str(libType));
        r = oaRtnFail;
        break;
    }
    MG_END("alMgInitLib");
    return r;
}

// Ends one library but keeps its holder, which is freed with the AlMg.
OaRtn alMgTermLib(AlMg* pMg, OalLib libType)
{
    MG_BEGIN("alMgTermLib");
    if (pMg == nullptr || libType < oalLib_Event || libType >= oalLib_Max || pMg->mLibMnt[libType] == nullptr)
        return oaRtnInvalidParm;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "libtype:%s", alUtilLibType2Str(libType));
    AlLibEntity e = pMg->mLibMnt[libType]->mEntity;
    // Kept if no case matches. The Term functions of the request libraries return the same code
    // for a null entity, so ending a library that never started does no harm.
    OaRtn       r = oaRtnInvalidParm;
    switch (libType) {
    case oalLib_Conf: r = alCfgTerm(static_cast<AlCfg*>(e)); break;
    case oalLib_Rscmt: r = alRscTerm(static_cast<AlRsc*>(e)); break;
    case oalLib_Trace: r = alTrcTerm(static_cast<AlTrc*>(e)); break;
    case oalLib_Test: r = alTstTerm(static_cast<AlTst*>(e)); break;
    case oalLib_Msrmt: r = alMsrTerm(static_cast<AlMsr*>(e)); break;
    case oalLib_Event: r = alEvtTerm(static_cast<AlEvt*>(e)); break;
    default: break;
    }
    // Cleared whatever the result was, so later calls meet a null entity instead of a freed one.
    pMg->mLibMnt[libType]->mEntity = nullptr;
    MG_END("alMgTermLib");
    return r;
}

// Either all selected libraries run and *ppNewEntity is set, or nothing is handed out and the
// caller's pointer keeps its value.
OaRtn alMgInit(AlInitOpt* pOpt, AlMg** ppNewEntity)
{
    MG_BEGIN("alMgInit");
    if (oaNullArg(kSrc, {{pOpt, "pOpt"}, {ppNewEntity, "ppNewEntity"}}))
        return oaRtnInvalidParm;
    OaRtn cr = oaRtnAllocErr;
    AlMg* mg = new (std::nothrow) AlMg(pOpt, &cr);
    if (mg == nullptr || mg->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create AlMg fail(%d)", (int)cr);
        delete mg;
        return oaRtnAllocErr;
    }
    // Starts as a failure, so a mask that selects no library makes the whole call fail.
    OaRtn r = oaRtnFail;
    int   started = oalLib_Event;
    for (; started < oalLib_Max; started++) {
        if (!selected(mg, started))
            continue;
        r = alMgInitLib(mg, (OalLib)started);
        if (r != oaRtnSuccess) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create lib(%s) fail", alUtilLibType2Str((OalLib)started));
            break;
        }
    }
    // started is the index that failed. If library 3 fails, the selected ones below 3 are ended
    // and library 3 itself isn't.
    if (r != oaRtnSuccess) {
        // The libraries started before the failure would be lost otherwise.
        for (int i = oalLib_Event; i < started && i < oalLib_Max; i++)
            if (selected(mg, i))
                alMgTermLib(mg, (OalLib)i);
        delete mg;
        MG_END("alMgInit");
        return r;
    }
    *ppNewEntity = mg;
    MG_END("alMgInit");
    return oaRtnSuccess;
}

// Null counts as success, so it can be called without checking whether alMgInit had worked.
// Libraries are ended first, while their holders and the transport still exist.
OaRtn alMgTerm(AlMg* pEntity)
{
    MG_BEGIN("alMgTerm");
    if (pEntity == nullptr)
        return oaRtnSuccess;
    for (int i = oalLib_Event; i < oalLib_Max; i++)
        if (selected(pEntity, i))
            alMgTermLib(pEntity, (OalLib)i);
    delete pEntity;
    MG_END("alMgTerm");
    return oaRtnSuccess;
}

OaRtn alMgRecvConnSt(AlMg* pEntity, AlDmId* pDmId, AlConnSt connSt)
{
    MG_BEGIN("alMgRecvConnSt");
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(entity=null)");
        return oaRtnInvalidParm;
    }
    // The state line is formatted only when it will be logged. A null pDmId is printed as text
    // here and then refused by mRecvConnSt.
    if (ULOG_ON(LOG_DEB2, MOD_LIBOAMA)) {
        xc8 dm[128];
        snprintf(dm, sizeof(dm), "%s", pDmId != nullptr ? oaUtilBlkPhy2Str(pDmId) : "null");
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "connst(%s):%s", dm, alUtilConnectSt2Str(connSt));
    }
    OaRtn r = pEntity->mDsbMnt->mRecvConnSt(pDmId, connSt);
    MG_END("alMgRecvConnSt");
    return r;
}

// Checks just the entity; the distributor checks the buffer and its length.
OaRtn alMgRecvMsg(AlMg* pEntity, AlDmId* pDmId, xuc8* pRecvBuff, xui32 recvLen)
{
    MG_BEGIN("alMgRecvMsg");
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(entity=null)");
        return oaRtnInvalidParm;
    }
    OaRtn r = pEntity->mDsbMnt->mRecvMsg(pDmId, pRecvBuff, recvLen);
    MG_END("alMgRecvMsg");
    return r;
}

// The application's way to answer a request. It skips the distributor at first, but the library's
// mReport comes back to it through sLibNtfyCb to send the message.
OaRtn alMgReport(AlMg* pEntity, OalLib libType, OalRes* pRes, OalPriLvl priLvl)
{
    MG_BEGIN("alMgReport");
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(entity=null)");
        return oaRtnInvalidParm;
    }
    // selected() also checks the range of libType, so it must stand before the access to mLibMnt.
    if (!selected(pEntity, libType) || pEntity->mLibMnt[libType] == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not exist entity");
        return oaRtnNotExist;
    }
    if (oaNullArg(kSrc, {{pRes, "pRes"}}))
        return oaRtnInvalidParm;
    // May be null if the library was ended in the meantime; the request libraries then return an
    // invalid-parameter code.
    AlLibEntity e = pEntity->mLibMnt[libType]->mEntity;
    OaRtn       r = oaRtnNotExist;
    switch (libType) {
    case oalLib_Conf: r = alCfgReport(static_cast<AlCfg*>(e), pRes, priLvl); break;
    case oalLib_Rscmt: r = alRscReport(static_cast<AlRsc*>(e), pRes, priLvl); break;
    case oalLib_Trace: r = alTrcReport(static_cast<AlTrc*>(e), pRes, priLvl); break;
    case oalLib_Test: r = alTstReport(static_cast<AlTst*>(e), pRes, priLvl); break;
    case oalLib_Msrmt: r = alMsrReport(static_cast<AlMsr*>(e), pRes, priLvl); break;
    case oalLib_Event: r = alEvtReport(static_cast<AlEvt*>(e), pRes, priLvl); break;
    default: ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not exist entity"); break;
    }
    MG_END("alMgReport");
    return r;
}
