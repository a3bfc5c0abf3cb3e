// The subscription manager's entity: start-up and stop, the global
// parameters and the trace callback.
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipFnSpan.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipSubsMgr/SipSubsDataMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsDlgCb.h"

namespace {

// Starts and stops a single subscription manager entity, reached through SipSubsEntity::sInstance.
// sipSubsMgrInit checks its arguments, tears down an earlier instance and has mInitialize hook
// into the dialog manager, copy instance and cluster data from the SIP entity and set up the data
// manager. The trace and parameter calls go through SipSubsEntity::valid() and return
// sipRtn_NotInit when it yields null. sipSubsMgrTerm releases the dialog manager usage first, then
// the data manager, then the entity.
const char kSrc[] = "SipSubsEntity.cpp";

// Returns the code as well as logging, so a caller can reject a null argument in one statement.
SipRtn nullArg(const char* what)
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", what);
    return sipRtn_BadArg;
}

Boolean startArgsOk(SipEntity* pEntity, SipSubsEvtRecvFn subsEvtHandler, const xc8* evtPkgList)
{
    if (pEntity == nullptr || subsEvtHandler == nullptr) {
        // With both pointers null, only pEntity is reported.
        nullArg(pEntity == nullptr ? "pEntity" : "subsEvtHandler");
        return uFalse;
    }
    if (evtPkgList == nullptr || evtPkgList[0] == '\0') {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", "evtPkgList");
        return uFalse;
    }
    return uTrue;
}

SipRtn notInit()
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subscription manager not initialized");
    return sipRtn_NotInit;
}

} // namespace

SipSubsEntity* SipSubsEntity::sInstance = nullptr;

SipSubsEntity::SipSubsEntity()
{
    // Leaves mSubsDataMgr null, which mInitialize tests before it allocates.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    sInstance = this;
}

SipSubsEntity::~SipSubsEntity()
{
    // The check keeps the destruction of an older entity from clearing the pointer to a newer one.
    if (sInstance == this)
        sInstance = nullptr;
}

Boolean SipSubsEntity::mInitialize(SipEntity* pEntity, SipSubsEvtRecvFn subsEvtHandler, xc8* evtPkgList,
                                   SipSubsParm scParm)
{
    SipFnSpan span(kSrc, "SipSubsEntity::mInitialize", __LINE__);
    if (!startArgsOk(pEntity, subsEvtHandler, evtPkgList))
        return uFalse;
    mSipEntity = pEntity;
    mSubsEvtHandler = subsEvtHandler;
    // A list longer than mEvtPkgList is cut to fit and still terminated.
    snprintf(mEvtPkgList, sizeof(mEvtPkgList), "%s", evtPkgList);
    mScParm = scParm;
    // The usage given here is the one sipSubsMgrTerm passes to sipDlgMgrTerm.
    SipRtn rtn = sipDlgMgrInit(pEntity, sipDlgUsage_Subscription, sipSubsHandleDlgMsg, sipSubsHandleDlgEvt,
                               sipSubsHandleTrsEvt, sipSubsHandleTrc);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MAJ, MOD_LIBPS, kSrc, "FAIL sipDlgMgrInit(rtn:%s)", STR_SipRtn(rtn));
        return uFalse;
    }
    SipCapaInfo capa{};
    if ((rtn = sipGetCapaInfo(pEntity, &capa)) != sipRtn_OK) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL sipGetCapaInfo(rtn:%s)", STR_SipRtn(rtn));
        return uFalse;
    }
    // Set ids carry instance byte 255: no context may.
    if (capa.mInstID == SIP_SUBS_MULTI_INST_ID) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "invalid instance id(%u): kept for subscription sets", (unsigned)capa.mInstID);
        return uFalse;
    }
    mInstId = capa.mInstID;
    xui32 cnt = capa.mClustNum;
    // Clusters beyond the capacity of mClustInfo are dropped; without the cap the loop below would
    // write past the array.
    if (cnt > sizeof(mClustInfo) / sizeof(mClustInfo[0]))
        cnt = sizeof(mClustInfo) / sizeof(mClustInfo[0]);
    mClustCnt = (xui8)cnt;
    for (xui32 i = 0; i < cnt; i++)
        mClustInfo[i].mId = (xui8)capa.mClustIDs[i];
    // An existing data manager is reused. A failed allocation gives null instead of throwing, and
    // the next test catches it.
    if (mSubsDataMgr == nullptr)
        mSubsDataMgr = new (std::nothrow) SipSubsDataMgr();
    if (mSubsDataMgr == nullptr || !mSubsDataMgr->mInitialize(&capa)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL mSubsDataMgr->mInitialize");
        return uFalse;
    }
    // Set last, so a start that fails at an earlier step never marks the entity valid.
    mIsValid = uTrue;
    return uTrue;
}

SipRtn sipSubsGetDefaultParm(SipSubsParm* pScParm)
{
    if (pScParm == nullptr)
        return nullArg("pScParm");
    // Fields not assigned below stay zero, so mApplyExpiresOfMsg and mSendTrying2SUBSCRIBE default
    // to off.
    memset(pScParm, 0, sizeof(*pScParm));
    pScParm->mDefaultSubsExpires = 3600;
    pScParm->mMinSubsExpires = 90;
    pScParm->mMaxSubsExpires = 7200;
    pScParm->mMaxAuthCnt = 3;
    return sipRtn_OK;
}

SipRtn sipSubsMgrInit(SipEntity* pEntity, SipSubsEvtRecvFn subsEvtHandler, xc8* evtPkgList, SipSubsParm scParm)
{
    SipFnSpan span(kSrc, "sipSubsMgrInit", __LINE__);
    // mInitialize repeats this check, but here it runs before the teardown: a call with bad
    // arguments leaves a running manager untouched and gets sipRtn_BadArg, not sipRtn_InternalErr.
    if (!startArgsOk(pEntity, subsEvtHandler, evtPkgList))
        return sipRtn_BadArg;
    if (SipSubsEntity* old = SipSubsEntity::sInstance) {
        // The old segment attachment would otherwise be lost with the entity.
        if (old->mSubsDataMgr != nullptr) {
            old->mSubsDataMgr->mTerminate();
            delete old->mSubsDataMgr;
            old->mSubsDataMgr = nullptr;
        }
        old->mTerminate();
        // The destructor resets sInstance, and the constructor below sets it to the new entity.
        delete old;
    }
    SipSubsEntity* ent = new (std::nothrow) SipSubsEntity();
    if (ent == nullptr || !ent->mInitialize(pEntity, subsEvtHandler, evtPkgList, scParm)) {
        ULOG(LOG_MAJ, MOD_LIBPS, kSrc, "FAIL SUBS_ENTITY->mInitialize");
        return sipRtn_InternalErr;
    }
    return sipRtn_OK;
}

SipRtn sipSubsMgrTerm()
{
    SipFnSpan      span(kSrc, "sipSubsMgrTerm", __LINE__);
    SipSubsEntity* ent = SipSubsEntity::sInstance;
    // Tests mSipEntity, not valid(), so an entity whose mInitialize stopped after storing it can
    // still be terminated.
    if (ent == nullptr || ent->mSipEntity == nullptr)
        return sipRtn_NotExist;
    // If this fails, the return below leaves the entity and its data manager in place, so
    // termination can be tried again.
    SipRtn rtn = sipDlgMgrTerm(sipDlgUsage_Subscription);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MAJ, MOD_LIBPS, kSrc, "FAIL sipDlgMgrTerm(rtn:%s)", STR_SipRtn(rtn));
        return sipRtn_InternalErr;
    }
    if (ent->mSubsDataMgr != nullptr) {
        ent->mSubsDataMgr->mTerminate();
        delete ent->mSubsDataMgr;
        ent->mSubsDataMgr = nullptr;
    }
    ent->mTerminate();
    // Clears sInstance through the destructor, so a second call returns sipRtn_NotExist.
    delete ent;
    return sipRtn_OK;
}

SipRtn sipSubsSetTraceFn(SipSubsTraceFn subsTraceFn)
{
    SipSubsEntity* ent = SipSubsEntity::valid();
    if (ent == nullptr)
        return notInit();
    // Since null is refused, this call can replace a trace function but not remove it.
    if (subsTraceFn == nullptr)
        return nullArg("subsTraceFn");
    ent->mSubsTrcHandler = subsTraceFn;
    return sipRtn_OK;
}

SipRtn sipSubsGetSubsParm(SipSubsParm* pScParm)
{
    SipSubsEntity* ent = SipSubsEntity::valid();
    if (ent == nullptr)
        return notInit();
    if (pScParm == nullptr)
        return nullArg("pScParm");
    *pScParm = ent->mScParm;
    return sipRtn_OK;
}

SipRtn sipSubsSetSubsParm(SipSubsParm* pScParm)
{
    SipSubsEntity* ent = SipSubsEntity::valid();
    if (ent == nullptr)
        return notInit();
    if (pScParm == nullptr)
        return nullArg("pScParm");
    ULOG(LOG_INFO, MOD_LIBPS, kSrc,
         "mDefaultSubsExpires(%u) mMinSubsExpires(%u) mMaxSubsExpires(%u) mApplyExpiresOfMsg(%s) "
         "mSendTrying2SUBSCRIBE(%s) mMaxAuthCnt(%u)",
         pScParm->mDefaultSubsExpires, pScParm->mMinSubsExpires, pScParm->mMaxSubsExpires,
         pScParm->mApplyExpiresOfMsg ? "true" : "false", pScParm->mSendTrying2SUBSCRIBE ? "true" : "false",
         (unsigned)pScParm->mMaxAuthCnt);
    // Replaces the whole structure; to change one field, fetch the current values with
    // sipSubsGetSubsParm first.
    ent->mScParm = *pScParm;
    return sipRtn_OK;
}
