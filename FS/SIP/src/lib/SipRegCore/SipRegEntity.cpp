// The registration core's entity, parameters and HA hooks, as far as this
// build holds them: no binding pool, so no core is ever started.
#include "FS/SIP/SipRegCore/SipRegEntity.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"

namespace {

const char kSrc[] = "SipRegEntity.cpp";
const char kGruuKeyParam[] = "CSCF_REG_TGRUU_KEY";

SipRtn nullArg(const char* what)
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", what);
    return sipRtn_BadArg;
}

// What a call that needs a started core answers.
SipRtn noCore() { return SipRegEntity::sInstance == nullptr ? sipRtn_NotExist : sipRtn_NotSupport; }

// A hook has nothing to move: the core holds no bindings here.
SipRtn hook() { return SipRegEntity::sInstance == nullptr ? sipRtn_NotExist : sipRtn_OK; }

Boolean tooSmall(const char* name, xui32 val)
{
    if (val >= SIP_REG_MIN_REGI_EXPIRES)
        return uFalse;
    ULOG(LOG_MIN, MOD_APP, kSrc, "%s(%d) is too small. It MUST be greater than %d", name, (int)val,
         (int)SIP_REG_MIN_REGI_EXPIRES);
    return uTrue;
}

// The node's GRUU key from the store, when it is open and holds one that
// fits the record; the key's text never reaches a line.
bool storeGruuKey(xc8 (&key)[SIP_REG_GRUU_KEY_LEN])
{
    if (!scfgIsOpen())
        return false;
    xc8 value[SCFG_NAME_LEN + 1] = {};
    if (scfgGetSysParamValue(kGruuKeyParam, value, sizeof(value)) != scfgRtnSucc)
        return false;
    size_t n = strnlen(value, sizeof(value));
    bool   fits = n >= 1 && n < sizeof(key);
    if (fits)
        memcpy(key, value, n); // the record was zeroed: the rest stays 0
    else
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s refused: %d characters (1 to %d); the built-in key is used", kGruuKeyParam,
             (int)n, (int)sizeof(key) - 1);
    explicit_bzero(value, sizeof(value));
    return fits;
}

} // namespace

SipRegEntity* SipRegEntity::sInstance = nullptr;

SipRegEntity::SipRegEntity()
{
    memset(static_cast<void*>(this), 0, sizeof(*this));
    memcpy(mAesIv, SIP_REG_DEFAULT_GRUU_IV, sizeof(mAesIv));
    sInstance = this;
}

SipRegEntity::~SipRegEntity()
{
    if (sInstance == this)
        sInstance = nullptr;
}

SipRtn sipRegGetDefaultParm(SipRegParm* rcParm)
{
    if (rcParm == nullptr)
        return nullArg("rcParm");
    memset(rcParm, 0, sizeof(*rcParm));
    rcParm->mDefaultRegiExpires = 3600;
    rcParm->mMinRegiExpires = 90;
    rcParm->mMaxRegiExpires = 7200;
    rcParm->mSupportPath = uTrue;
    rcParm->mSupportServiceRoute = uTrue;
    rcParm->mSupportAssocUri = uTrue;
    rcParm->mMaxAuthCnt = 3;
    static_assert(sizeof(SIP_REG_DEFAULT_GRUU_KEY) <= sizeof(rcParm->mGruuEncryptKey));
    if (!storeGruuKey(rcParm->mGruuEncryptKey))
        memcpy(rcParm->mGruuEncryptKey, SIP_REG_DEFAULT_GRUU_KEY, sizeof(SIP_REG_DEFAULT_GRUU_KEY));
    return sipRtn_OK;
}

SipRtn sipRegCoreInit(SipEntity* pEntity, SipRegEvtRecvFn regEvtHandler, SipRegParm rcParm)
{
    if (pEntity == nullptr)
        return nullArg("pEntity");
    if (regEvtHandler == nullptr)
        return nullArg("regEvtHandler");
    if (rcParm.mMaxAuthCnt == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "maxAuthCnt is zero");
        return sipRtn_InvalParam;
    }
    if (tooSmall("mDefaultRegiExpires", rcParm.mDefaultRegiExpires) ||
        tooSmall("mMinRegiExpires", rcParm.mMinRegiExpires) || tooSmall("mMaxRegiExpires", rcParm.mMaxRegiExpires))
        return sipRtn_InvalParam;
    ULOG(LOG_MAJ, MOD_APP, kSrc, "registration core not in this build: no bindings served");
    return sipRtn_NotSupport;
}

SipRtn sipRegSetTraceFn(SipRegTraceFn regTraceFn)
{
    if (regTraceFn == nullptr)
        return nullArg("regTraceFn");
    return noCore();
}

SipRtn sipRegSetCtxRemoveFn(SipRegCtxRemoveFn regCtxRemoveFn)
{
    if (regCtxRemoveFn == nullptr)
        return nullArg("regCtxRemoveFn");
    return noCore();
}

SipRtn sipRegSetRegParm(SipRegParm* pRcParm)
{
    if (pRcParm == nullptr)
        return nullArg("pRcParm");
    return noCore();
}

SipRtn sipRegLoadData(xui8) { return hook(); }
SipRtn sipRegSyncWithUser(xui8) { return hook(); }
SipRtn sipRegClearData(xui8) { return hook(); }
