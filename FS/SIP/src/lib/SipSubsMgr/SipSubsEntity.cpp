// The subscription manager's entity, parameters, user calls and HA hooks, as
// far as this build holds them: no subscription pool, so no manager is ever
// started.
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"

#include <cstring>

#include "BASE/Util/ULog.h"

namespace {

const char kSrc[] = "SipSubsEntity.cpp";

SipRtn nullArg(const char* what)
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", what);
    return sipRtn_BadArg;
}

// What a call that needs a started manager answers.
SipRtn noManager() { return SipSubsEntity::sInstance == nullptr ? sipRtn_NotExist : sipRtn_NotSupport; }

// A hook has nothing to move: the manager holds no subscriptions here.
SipRtn hook() { return SipSubsEntity::sInstance == nullptr ? sipRtn_NotExist : sipRtn_OK; }

// No subscription exists in this build.
SipRtn noSubs(SipSubsId subsId)
{
    if (subsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipSubsId is invalid");
        return sipRtn_BadArg;
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipSubsFindCtx(subsId:0x%lx)", (unsigned long)subsId);
    return sipRtn_NotExist;
}

} // namespace

SipSubsEntity* SipSubsEntity::sInstance = nullptr;

SipSubsEntity::SipSubsEntity()
{
    memset(static_cast<void*>(this), 0, sizeof(*this));
    sInstance = this;
}

SipSubsEntity::~SipSubsEntity()
{
    if (sInstance == this)
        sInstance = nullptr;
}

SipRtn sipSubsGetDefaultParm(SipSubsParm* pScParm)
{
    if (pScParm == nullptr)
        return nullArg("pScParm");
    memset(pScParm, 0, sizeof(*pScParm));
    pScParm->mDefaultSubsExpires = 3600;
    pScParm->mMinSubsExpires = 90;
    pScParm->mMaxSubsExpires = 7200;
    pScParm->mMaxAuthCnt = 3;
    return sipRtn_OK;
}

SipRtn sipSubsMgrInit(SipEntity* pEntity, SipSubsEvtRecvFn subsEvtHandler, xc8* evtPkgList, SipSubsParm)
{
    if (pEntity == nullptr)
        return nullArg("pEntity");
    if (subsEvtHandler == nullptr)
        return nullArg("subsEvtHandler");
    if (evtPkgList == nullptr || evtPkgList[0] == '\0') {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", "evtPkgList");
        return sipRtn_BadArg;
    }
    ULOG(LOG_MAJ, MOD_APP, kSrc, "subscription manager not in this build: no subscriptions served");
    return sipRtn_NotSupport;
}

SipRtn sipSubsSetTraceFn(SipSubsTraceFn subsTraceFn)
{
    if (subsTraceFn == nullptr)
        return nullArg("subsTraceFn");
    return noManager();
}

SipRtn sipSubsSetSubsParm(SipSubsParm* pScParm)
{
    if (pScParm == nullptr)
        return nullArg("pScParm");
    return noManager();
}

SipRtn sipSubsReject(SipSubsId subsId, xui16, SipMsgId) { return noSubs(subsId); }
SipRtn sipSubsTerm(SipSubsId subsId) { return noSubs(subsId); }

SipRtn sipSubsLoadData(xui8) { return hook(); }
SipRtn sipSubsSyncWithUser(xui8) { return hook(); }
SipRtn sipSubsClearData(xui8) { return hook(); }
