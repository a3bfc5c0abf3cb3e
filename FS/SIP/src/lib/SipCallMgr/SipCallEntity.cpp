// The call manager's singleton: set-up, termination and settings.
#include "FS/SIP/SipCallMgr/SipCallEntity.h"

#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "SipCallSpan.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallDlgCb.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"

namespace {

// Keeps the one call manager object and the settings it shares with the calls. Set-up replaces any
// earlier object, registers the dialog callbacks, reads the stack's capacity and opens the call
// pool, in that order; termination ends the dialog usage first and closes the pool after it. The
// constructor and destructor maintain sInstance, through which the callbacks and the settings
// functions reach the manager. Settings exist twice: the manager's own record and one in each call
// context, changed by two overloads of the same function.
const char kSrc[] = "SipCallEntity.cpp";

// Entry and exit lines of one function.
struct Span : SipCallSpan {
    // Objects of this type must be named locals: an unnamed one would be destroyed at the end of
    // its own statement, not at the function's exit.
    Span(const char* fn, int line) : SipCallSpan(kSrc, fn, line) {}
};

// Logs and supplies the return code in one step, so that argument checks can return its result
// directly.
SipRtn nullArg(const char* what)
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", what);
    return sipRtn_BadArg;
}

// The manager the settings act on; null when none was set up.
SipCallEntity* manager() { return SipCallEntity::sInstance; }

const char* tf(Boolean b) { return b ? "T" : "F"; }

} // namespace

SipCallEntity* SipCallEntity::sInstance = nullptr;

SipCallEntity::SipCallEntity()
    : mSipEntity(nullptr), mCallEvtHandler(nullptr), mCallTrcHandler(nullptr), mMgrType(sipCallMgrType_Message),
      mCcParm(), mCallDataMgr(nullptr), mInstId(0), mClustCnt(0), mClustInfo(), mIsValid(uFalse)
{
    memset(static_cast<void*>(&mCcParm), 0, sizeof(mCcParm));
    // The object is reachable from here on, before mInitialize has run; mIsValid stays false until
    // that succeeds.
    sInstance = this;
}

SipCallEntity::~SipCallEntity()
{
    // Does nothing when mTerminate has already closed the pool, so both the orderly way and a
    // plain delete are covered.
    mTermDataMgr();
    // The shared environment points into this object, so the pointer must go before the memory
    // does.
    if (g_sipCallCtxEnv.mCcParm == &mCcParm)
        g_sipCallCtxEnv.mCcParm = nullptr;
    if (sInstance == this)
        sInstance = nullptr;
}

Boolean SipCallEntity::mInitialize(SipEntity* pEntity, SipCallEvtRecvFn callEvtHandler, SipCallMgrType mgrType,
                                   SipCallParm ccParm)
{
    Span span("SipCallEntity::mInitialize", __LINE__);
    mCcParm = ccParm;
    // A pointer to the member, not a copy: later changes by sipCallSetCallParm are seen through it
    // at once.
    g_sipCallCtxEnv.mCcParm = &mCcParm;
    mSipEntity = pEntity;
    mCallEvtHandler = callEvtHandler;
    mMgrType = mgrType;
    SipRtn rtn = sipDlgMgrInit(pEntity, sipDlgUsage_Call, sipCallHandleDlgMsg, sipCallHandleDlgEvt,
                               sipCallHandleTrsEvt, sipCallHandleTrc);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL sipDlgMgrInit(rtn:%s)", STR_SipRtn(rtn));
        return uFalse;
    }
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    if ((rtn = sipGetCapaInfo(pEntity, &capa)) != sipRtn_OK) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL sipGetCapaInfo(rtn:%s)", STR_SipRtn(rtn));
        return uFalse;
    }
    mInstId = capa.mInstID;
    // The record has room for two clusters; more would be a broken capacity.
    mClustCnt = (xui8)(capa.mClustNum < maxClust ? capa.mClustNum : maxClust);
    for (xui32 i = 0; i < mClustCnt; i++)
        mClustInfo[i].mId = (xui8)(capa.mClustIDs[i] & 0xFF);
    if (mCallDataMgr == nullptr)
        mCallDataMgr = new (std::nothrow) SipCallDataMgr();
    // A data manager that failed to start is kept, and mTermDataMgr frees it later.
    if (mCallDataMgr == nullptr || !mCallDataMgr->mInitialize(&capa)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL mCallDataMgr->mInitialize");
        return uFalse;
    }
    mIsValid = uTrue;
    return uTrue;
}

void SipCallEntity::mTermDataMgr()
{
    if (mCallDataMgr == nullptr)
        return;
    mCallDataMgr->mTerminate();
    delete mCallDataMgr;
    mCallDataMgr = nullptr;
}

void SipCallEntity::mTerminate()
{
    Span   span("SipCallEntity::mTerminate", __LINE__);
    // The dialog usage ends before the pool closes because the callbacks look their calls up in
    // that pool. A failure is logged and the rest is still done.
    SipRtn rtn = sipDlgMgrTerm(sipDlgUsage_Call);
    if (rtn != sipRtn_OK)
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL sipDlgMgrTerm(rtn:%s)", STR_SipRtn(rtn));
    mTermDataMgr();
    mIsValid = uFalse;
}

Boolean SipCallEntity::mCheckClustId(xui8 clustId)
{
    // With no clusters configured the loop does not run and every id is refused.
    for (xui32 i = 0; i < mClustCnt && i < maxClust; i++)
        if (mClustInfo[i].mId == clustId)
            return uTrue;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "unknwon cluster ID (clustId:%d)", (int)clustId);
    return uFalse;
}

// --- Set-up and settings -----------------------------------------------------------------------

SipRtn sipCallMgrInit(SipEntity* pEntity, SipCallEvtRecvFn callEvtHandler, SipCallMgrType mgrType,
                      SipCallParm ccParm)
{
    Span span("sipCallMgrInit", __LINE__);
    if (pEntity == nullptr)
        return nullArg("pEntity");
    if (callEvtHandler == nullptr)
        return nullArg("callEvtHandler");
    // A manager left from an earlier set-up closes its pool first; its
    // calls stay in the segment for the next one.
    delete SipCallEntity::sInstance;
    // The old object must be gone before this one is made, since its destructor works on the
    // shared pointers. If mInitialize fails, the new object stays in sInstance, where
    // sipCallMgrTerm or the next set-up deletes it.
    SipCallEntity* ent = new (std::nothrow) SipCallEntity();
    if (ent == nullptr || !ent->mInitialize(pEntity, callEvtHandler, mgrType, ccParm)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL CALL_ENTITY->mInitialize");
        return sipRtn_InternalErr;
    }
    return sipRtn_OK;
}

SipRtn sipCallMgrTerm()
{
    Span           span("sipCallMgrTerm", __LINE__);
    SipCallEntity* ent = manager();
    if (ent == nullptr || ent->mSipEntity == nullptr)
        return sipRtn_NotExist;
    // Ending the dialog usage happens only here; the destructor by itself just closes the pool and
    // clears the shared pointers.
    ent->mTerminate();
    delete ent;
    return sipRtn_OK;
}

SipRtn sipCallGetCallParm(SipCallParm* pParm)
{
    Span span("sipCallGetCallParm", __LINE__);
    if (pParm == nullptr)
        return nullArg("pParm");
    SipCallEntity* ent = manager();
    if (ent == nullptr)
        return sipRtn_NotInit;
    *pParm = ent->mCcParm;
    return sipRtn_OK;
}

SipRtn sipCallSetCallParm(SipCallParm* pParm)
{
    Span span("sipCallSetCallParm", __LINE__);
    if (pParm == nullptr)
        return nullArg("pParm");
    SipCallEntity* ent = manager();
    if (ent == nullptr)
        return sipRtn_NotInit;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc,
         "mNoRespondTimer(%u) mNoAnswerTimer(%u) mSendTrying2INVITE(%s) mSendACK2Non2xx(%s) mSend2xx2CANCEL(%s) "
         "mMaxAuthCnt(%u) mSupportSessTimer(%s) mActUAOnSessTimer(%s) mMinSE(%u)",
         (unsigned)pParm->mNoRespondTimer, (unsigned)pParm->mNoAnswerTimer, tf(pParm->mSendTrying2INVITE),
         tf(pParm->mSendACK2Non2xx), tf(pParm->mSend2xx2CANCEL), (unsigned)pParm->mMaxAuthCnt,
         tf(pParm->mSupportSessTimer), tf(pParm->mActUAOnSessTimer), (unsigned)pParm->mMinSE);
    // Replaces the whole record, so a caller wanting to change one value should read it with
    // sipCallGetCallParm first. The ccParm of existing calls is not touched here.
    ent->mCcParm = *pParm;
    return sipRtn_OK;
}

SipRtn sipCallSetCallParm(SipCallId callId, SipCallParm* pParm)
{
    Span span("sipCallSetCallParm", __LINE__);
    if (callId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipCallId is invalid");
        return sipRtn_BadArg;
    }
    if (pParm == nullptr)
        return nullArg("pParm");
    if (manager() == nullptr)
        return sipRtn_NotInit;
    SipCallCtx* ctx = nullptr;
    if (!sipCallFindCtx(callId, &ctx)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipCallFindCtx (callId:0x%lx)", (unsigned long)callId);
        return sipRtn_NotExist;
    }
    // Settings of a single call can change only in Null, Trying or Proceeding; a call in Early,
    // for example, is refused with sipRtn_BadState and keeps its values.
    if (ctx->callState != sipCallState_Null && ctx->callState != sipCallState_Trying &&
        ctx->callState != sipCallState_Proceeding) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "not supported command in the call state(%s)", STR_SipCallState(ctx->callState));
        return sipRtn_BadState;
    }
    ctx->ccParm = *pParm;
    return sipRtn_OK;
}

SipRtn sipCallSetTraceFn(SipCallTraceFn traceFn)
{
    Span span("sipCallSetTraceFn", __LINE__);
    if (traceFn == nullptr)
        return nullArg("traceFn");
    SipCallEntity* ent = manager();
    if (ent == nullptr)
        return sipRtn_NotInit;
    // Takes effect with the next message, as the callbacks read the handler anew each time. Null
    // is refused above, so tracing can be replaced but not switched off this way.
    ent->mCallTrcHandler = traceFn;
    return sipRtn_OK;
}

// The top byte of the 64-bit call id holds the cluster: 0x0200000000000001 gives 2. The id is not
// checked, so 0 simply gives cluster 0.
xui8 sipCallGetClustId(SipCallId callId) { return (xui8)(callId >> 56); }
