// The dialog layer's singleton, the registration of its usages and its hook
// into the stack's transaction layer.
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"

namespace {

// Joins the dialog layer to the stack: one singleton holds the registered usages and the stack
// entity they share. sipDlgMgrInit checks the handlers and passes them as one record to mInit,
// which hooks the two callbacks into the stack on first use and then starts the data manager.
// After that the stack's messages and transaction events arrive in the callbacks with the
// singleton as user pointer and go on to mProcRecvMsg and mProcTrsEvent. Ending a usage only
// clears its in-use flag; the hook and the data manager stay.
const char kSrc[] = "SipDlgEntity.cpp";

#define ENT_MIN(...) ULOG(LOG_MIN, MOD_APP, kSrc, __VA_ARGS__)

// Log copy of a whole received message: masked, escaped, one line.
xc8 gRecvText[16384];

// The stack's receive callback for dialog-layer transactions.
void sipTrsRecvMsgFn(SipEntity*, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen,
                     void* pUserPtr)
{
    if (ULOG_ON(LOG_DEB0, MOD_LIBPS)) {
        // The log buffer is shared by all calls and keeps its old content. A null message gives
        // length 0, and the %.*s below then prints nothing of it.
        xui32 n = pEncMsg != nullptr ? sipMsgUtilLogText(pEncMsg, encMsgLen, gRecvText, sizeof(gRecvText)) : 0;
        uLogGen(LOG_DEB0, kSrc, __LINE__, "[RECV] : trsID(%u) msgId(%u) tp(%s) msg(%u)\n%.*s", (unsigned)trsId,
                (unsigned)msgId, STR_SipTpInfo(&tpInfo), encMsgLen, (int)n, gRecvText);
    }
    // The pointer is the one mInit gave to sipAdpSetUser. The fallback to the singleton covers a
    // callback that arrives without it.
    SipDlgEntity* self = static_cast<SipDlgEntity*>(pUserPtr);
    if (self == nullptr)
        self = SipDlgEntity::sGetInstance();
    self->mProcRecvMsg(trsId, msgId, tpInfo, pEncMsg, encMsgLen);
}

// The stack's event callback for dialog-layer transactions.
void sipTrsEventFn(SipEntity*, SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent, SipTrsState trsState,
                   void* pUserPtr)
{
    if (ULOG_ON(LOG_DEB0, MOD_LIBPS))
        uLogGen(LOG_DEB0, kSrc, __LINE__, "[EVENT] : trsID(%u) event(%s) state(%s) tp(%s)", (unsigned)trsId,
                STR_SipTrsEvent(trsEvent), STR_SipTrsState(trsState), STR_SipTpInfo(&tpInfo));
    SipDlgEntity* self = static_cast<SipDlgEntity*>(pUserPtr);
    if (self == nullptr)
        self = SipDlgEntity::sGetInstance();
    self->mProcTrsEvent(trsId, trsEvent, trsState, tpInfo);
}

// Also guards the mUsage array, which is indexed by the usage value, so it has to pass before any
// access to mUsage.
bool isUsage(SipDlgUsage u) { return u == sipDlgUsage_Call || u == sipDlgUsage_Subscription; }

} // namespace

SipDlgEntity* SipDlgEntity::sInstance = nullptr;

SipDlgEntity::SipDlgEntity() : mIsValid(uTrue), mStatus(), mUsage(), mSipEntity(nullptr) {}

SipDlgEntity::SipDlgEntity(Invalid) : mIsValid(uFalse), mStatus(), mUsage(), mSipEntity(nullptr) {}

SipDlgEntity::~SipDlgEntity()
{
    mIsValid = uFalse;
    mStatus = SipHaStatus();
    memset(static_cast<void*>(mUsage), 0, sizeof(mUsage));
    mSipEntity = nullptr;
}

SipDlgEntity* SipDlgEntity::sGetInstance()
{
    // As in the data manager, callers never get null: a failed allocation yields the invalid
    // object, whose mInit refuses with sipRtn_NotAlloc.
    static SipDlgEntity sInvalid{Invalid{}};
    if (sInstance == nullptr)
        sInstance = new (std::nothrow) SipDlgEntity();
    return sInstance != nullptr && sInstance->mIsValid ? sInstance : &sInvalid;
}

SipRtn SipDlgEntity::mInit(SipEntity* pEntity, SipDlgUsageInfo info)
{
    const char* fn = "SipDlgEntity::mInit";
    if (!mIsValid) {
        ENT_MIN("<%s> SipDlgEntity is not allocated", fn);
        return sipRtn_NotAlloc;
    }
    if (!isUsage(info.mUsage)) {
        ENT_MIN("<%s> check usage %s", fn, STR_SipDlgUsage(info.mUsage));
        return sipRtn_BadArg;
    }
    SipRtn rtn;
    // The stack is hooked up only for the first usage; a second one with the same entity skips
    // this. mSipEntity is set after all three calls have succeeded, so a failure in any of them
    // makes the next mInit repeat them all.
    if (mSipEntity == nullptr) {
        if ((rtn = sipAdpSetUser(pEntity, sipUserType_Dialog, sipTrsRecvMsgFn, sipTrsEventFn, this)) != sipRtn_OK) {
            ENT_MIN("<%s> : set user(%s) to sipEntity(%p) fail", fn, STR_SipUserType(sipUserType_Dialog),
                    (void*)pEntity);
            return rtn;
        }
        ENT_MIN("<%s> : set user(%s) OK", fn, STR_SipUserType(sipUserType_Dialog));
        if ((rtn = sipTrsSetAutoResend(pEntity, uTrue, uTrue)) != sipRtn_OK) {
            ENT_MIN("<%s> : set auto retransmission for 2xx & ack fail. err(%u:%s)", fn, (unsigned)rtn,
                    STR_SipRtn(rtn));
            return rtn;
        }
        if ((rtn = sipTrsSetTraceFn(pEntity, sipDlgTraceFn, sipUserType_Dialog)) != sipRtn_OK) {
            ENT_MIN("<%s> : sipTrsSetTraceFn fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
            return rtn;
        }
    } else if (mSipEntity != pEntity) {
        // Both usages share one entity, so a different one is refused and the existing hook stays
        // as it is.
        ENT_MIN("<%s> : I have already SipEntity(%p). Argument is other SipEntity(%p)", fn, (void*)mSipEntity,
                (void*)pEntity);
        return sipRtn_InvalParam;
    }
    // Must be set before the data manager starts, because SipDlgDataMgr::mInit reads it to fill
    // g_sipDlgCtxEnv.
    mSipEntity = pEntity;
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    if ((rtn = sipGetCapaInfo(pEntity, &capa)) != sipRtn_OK) {
        ENT_MIN("<%s> : getCapaInfo() fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    // Runs for each registration. The data manager keeps what it has already built, so the second
    // usage does not disturb the dialogs of the first.
    if ((rtn = SipDlgDataMgr::sGetInstance()->mInit(&capa)) != sipRtn_OK) {
        ENT_MIN("<%s>: data manager initialize fail. (%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    // A usage that is still active keeps its stored handlers and the caller gets sipRtn_Already.
    // After mTerm the flag is down, and the same usage can register again with new handlers.
    if (mUsage[info.mUsage].mIsUsed) {
        ENT_MIN("<%s> : %s is already used", fn, STR_SipDlgUsage(info.mUsage));
        return sipRtn_Already;
    }
    // The record arrives with the flag down, and info is a local copy, so raising it here does not
    // touch the caller's.
    info.mIsUsed = uTrue;
    mUsage[info.mUsage] = info;
    ENT_MIN("<%s> : %s OK", fn, STR_SipDlgUsage(info.mUsage));
    return sipRtn_OK;
}

SipRtn SipDlgEntity::mTerm(SipDlgUsage usage)
{
    if (!isUsage(usage))
        return sipRtn_BadArg;
    // The callbacks stay: only the in-use flag stops calls to them.
    mUsage[usage].mIsUsed = uFalse;
    ENT_MIN("<%s> : %s OK", "SipDlgEntity::mTerm", STR_SipDlgUsage(usage));
    return sipRtn_OK;
}

// --- Registration -------------------------------------------------------------------------------

SipRtn sipDlgMgrInit(SipEntity* entity, SipDlgUsage usage, SipDlgMsgRecvFn msgRecvHandler,
                     SipDlgEventFn dlgEventHandler, SipDlgTrsEventFn trsEventHandler, SipDlgTraceFn trcHandler)
{
    const char* fn = "sipDlgMgrInit";
    // Picks the name of the first missing argument for the log. The trace handler is not in the
    // chain, so it is optional and may be null.
    const char* missing = entity == nullptr            ? "entity"
                          : msgRecvHandler == nullptr  ? "msgRecvHandler"
                          : dlgEventHandler == nullptr ? "dlgEventHandler"
                          : trsEventHandler == nullptr ? "trsEventHandler"
                                                       : nullptr;
    if (missing != nullptr) {
        ENT_MIN("<%s> %s is null", fn, missing);
        return sipRtn_BadArg;
    }
    if (!isUsage(usage)) {
        ENT_MIN("<%s> check usage %s", fn, STR_SipDlgUsage(usage));
        return sipRtn_BadArg;
    }
    // The record takes the transaction handler before the dialog handler, the reverse of the
    // parameter order, so keep that in mind when adding a field.
    SipDlgUsageInfo info{usage, msgRecvHandler, trsEventHandler, dlgEventHandler, trcHandler, nullptr, uFalse};
    SipRtn          rtn = SipDlgEntity::sGetInstance()->mInit(entity, info);
    if (rtn != sipRtn_OK)
        return rtn;
    ENT_MIN("<%s> : %s OK. sip(%p) fn(%p,%p,%p) csm(%p)", fn, STR_SipDlgUsage(usage), (void*)entity,
            (void*)msgRecvHandler, (void*)dlgEventHandler, (void*)trsEventHandler, (void*)trcHandler);
    return sipRtn_OK;
}

SipRtn sipDlgMgrTerm(SipDlgUsage usage)
{
    if (!isUsage(usage)) {
        ENT_MIN("<%s> check usage %s", "sipDlgMgrTerm", STR_SipDlgUsage(usage));
        return sipRtn_BadArg;
    }
    return SipDlgEntity::sGetInstance()->mTerm(usage);
}
