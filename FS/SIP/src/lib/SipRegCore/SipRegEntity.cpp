// The registration core's entity: start and end, parameters and callbacks.
#include "FS/SIP/SipRegCore/SipRegEntity.h"

#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegTrs.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "SipRegSpan.h"

namespace {

const char kSrc[] = "SipRegEntity.cpp";

SipRtn nullArg(const char* what)
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", what);
    return sipRtn_BadArg;
}

SipRegEntity* core() { return SipRegEntity::sInstance; }

const char* flag(Boolean b) { return b ? "true" : "false"; }

// Returns uTrue for a value that must be refused. A value equal to SIP_REG_MIN_REGI_EXPIRES
// passes.
Boolean tooSmall(const char* name, xui32 val)
{
    if (val >= SIP_REG_MIN_REGI_EXPIRES)
        return uFalse;
    ULOG(LOG_MIN, MOD_APP, kSrc, "%s(%d) is too small. It MUST be greater than %d", name, (int)val,
         (int)SIP_REG_MIN_REGI_EXPIRES);
    return uTrue;
}

} // namespace

// The constructor sets this pointer and the destructor clears it. The digest check and the GRUU
// functions reach the parameters, key schedule and vector through it, so each of them has to test
// it for null first.
SipRegEntity* SipRegEntity::sInstance = nullptr;

SipRegEntity::SipRegEntity()
{
    // mInitialize and mTerminate rely on null pointers and a false mIsValid to tell what has been
    // set up. The clearing must come before the vector is copied in, or it would erase it.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    memcpy(mAesIv, SIP_REG_DEFAULT_GRUU_IV, sizeof(mAesIv));
    // The entity is published before mInitialize has run. One whose start failed therefore stays
    // reachable, and the next sipRegCoreInit or sipRegCoreTerm deletes it.
    sInstance = this;
}

SipRegEntity::~SipRegEntity()
{
    // The test keeps the pointer intact if another entity has taken this one's place in the
    // meantime.
    if (sInstance == this)
        sInstance = nullptr;
}

SipRtn sipRegGetDefaultParm(SipRegParm* rcParm)
{
    if (rcParm == nullptr)
        return nullArg("rcParm");
    // Whatever is not set below stays zero, so GRUUs, opaque, 100 Trying and authentication of
    // re-registrations are off by default.
    memset(rcParm, 0, sizeof(*rcParm));
    rcParm->mDefaultRegiExpires = 3600;
    rcParm->mMinRegiExpires = 90;
    rcParm->mMaxRegiExpires = 7200;
    rcParm->mSupportPath = uTrue;
    rcParm->mSupportServiceRoute = uTrue;
    rcParm->mSupportAssocUri = uTrue;
    rcParm->mMaxAuthCnt = 3;
    rcParm->mCheckNonceCount = uTrue; // a replayed answer must not pass
    // The result can be ignored because the key is filled either way, from the system parameter or
    // with the built-in one.
    sipRegUtilReadGruuKey(rcParm->mGruuEncryptKey);
    return sipRtn_OK;
}

// Works in the order parameters, capacities, data manager, callbacks, key. A failure returns at
// once and undoes nothing; what was set up by then stays in the members for mTerminate or the next
// start.
Boolean SipRegEntity::mInitialize(SipEntity* pEntity, SipRegEvtRecvFn regEvtHandler, const SipRegParm& rcParm)
{
    SipRegSpan span(kSrc, "SipRegEntity::mInitialize", __LINE__);
    if (pEntity == nullptr || regEvtHandler == nullptr) {
        nullArg(pEntity == nullptr ? "pEntity" : "regEvtHandler");
        return uFalse;
    }
    mSipEntity = pEntity;
    mRegEvtHandler = regEvtHandler;
    mRcParm = rcParm;
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    SipRtn rtn = sipGetCapaInfo(pEntity, &capa);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL sipGetCapaInfo(rtn:%s)", STR_SipRtn(rtn));
        return uFalse;
    }
    if (capa.mMaxBindNum == 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "invalid mMaxBindNum(%d)", (int)capa.mMaxBindNum);
        return uFalse;
    }
    mMaxBindCnt = (xi32)capa.mMaxBindNum;
    mInstId = capa.mInstID;
    const xui32 maxClust = sizeof(mClustInfo) / sizeof(mClustInfo[0]);
    // Cluster IDs beyond the size of mClustInfo are dropped. Only the low byte of each ID is kept,
    // so 0x0102 is stored as 2, and mCheckClustId compares against that byte.
    mClustCnt = (xui8)(capa.mClustNum < maxClust ? capa.mClustNum : maxClust);
    for (xui32 i = 0; i < mClustCnt; i++)
        mClustInfo[i].mId = (xui8)(capa.mClustIDs[i] & 0xFF);
    if (mRegDataMgr == nullptr)
        mRegDataMgr = new (std::nothrow) SipRegDataMgr();
    if (mRegDataMgr == nullptr || !mRegDataMgr->mInitialize(&capa)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL mRegDataMgr->mInitialize");
        return uFalse;
    }
    // The callbacks are registered after the data manager has opened its segment, so the
    // registration data is in place by the time a handler can run.
    rtn = sipAdpSetUser(pEntity, sipUserType_RegCore, sipRegTrsRecvFn, sipRegTrsEventFn, this);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL sipAdpSetUser(rtn:%s)", STR_SipRtn(rtn));
        return uFalse;
    }
    rtn = sipTrsSetTraceFn(pEntity, sipRegTrsTraceFn, sipUserType_RegCore);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL sipTrsSetTraceFn(rtn:%s)", STR_SipRtn(rtn));
        return uFalse;
    }
    // Tells mTerminate that the user pointer has to be withdrawn. It is set before the key is
    // prepared, so a failure of secAESetKey still leaves the pointer marked for withdrawal.
    mIsValid = uTrue;
    sipRegUtilReadGruuIv(&mAesIv);
    // The characters of mGruuEncryptKey are used as key bytes directly, without hexadecimal
    // decoding. sipRegUtilSetTGruuValue and sipRegUtilGetTGruuValue both work from the schedule
    // made here.
    if (!secAESetKey(reinterpret_cast<const xuc8*>(mRcParm.mGruuEncryptKey), &mAesKS, AES_KEY128)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL secAESetKey");
        return uFalse;
    }
    return uTrue;
}

void SipRegEntity::mTerminate()
{
    SipRegSpan span(kSrc, "SipRegEntity::mTerminate", __LINE__);
    // The transaction layer takes no empty handlers: the callbacks stay and,
    // without a core, only end the transactions they are given. The user
    // pointer is dropped, as it names this object.
    if (mIsValid && mSipEntity != nullptr) {
        SipRtn rtn = sipAdpSetUser(mSipEntity, sipUserType_RegCore, sipRegTrsRecvFn, sipRegTrsEventFn, nullptr);
        if (rtn != sipRtn_OK)
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipAdpSetUser(rtn:%s)", STR_SipRtn(rtn));
    }
    // The data manager goes after the user pointer has been withdrawn. Clearing the pointer and
    // mIsValid makes a second call do nothing.
    if (mRegDataMgr != nullptr) {
        mRegDataMgr->mTerminate();
        delete mRegDataMgr;
        mRegDataMgr = nullptr;
    }
    mIsValid = uFalse;
}

// All arguments are checked before the present entity is touched, so a refused call leaves a
// running core as it was.
SipRtn sipRegCoreInit(SipEntity* pEntity, SipRegEvtRecvFn regEvtHandler, SipRegParm rcParm)
{
    if (pEntity == nullptr)
        return nullArg("pEntity");
    if (regEvtHandler == nullptr)
        return nullArg("regEvtHandler");
    // With a limit of 0 checkDigestRsp would turn away every answer, since authFailCnt is never
    // below 0.
    if (rcParm.mMaxAuthCnt == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "maxAuthCnt is zero");
        return sipRtn_InvalParam;
    }
    if (tooSmall("mDefaultRegiExpires", rcParm.mDefaultRegiExpires) ||
        tooSmall("mMinRegiExpires", rcParm.mMinRegiExpires) || tooSmall("mMaxRegiExpires", rcParm.mMaxRegiExpires))
        return sipRtn_InvalParam;
    if (SipRegEntity* old = core()) {
        // Its segment is closed first, or the attachment would stay for good.
        delete old->mRegDataMgr;
        old->mRegDataMgr = nullptr;
        delete old;
    }
    SipRegEntity* ent = new (std::nothrow) SipRegEntity();
    if (ent == nullptr || !ent->mInitialize(pEntity, regEvtHandler, rcParm)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL REG_ENTITY->mInitialize");
        return sipRtn_InternalErr;
    }
    return sipRtn_OK;
}

// Reports sipRtn_NotExist when there is no entity or when it was never tied to a SipEntity. After
// success sInstance is null again, cleared by the destructor.
SipRtn sipRegCoreTerm()
{
    SipRegEntity* ent = core();
    if (ent == nullptr || ent->mSipEntity == nullptr)
        return sipRtn_NotExist;
    ent->mTerminate();
    delete ent;
    return sipRtn_OK;
}

SipRtn sipRegGetRegParm(SipRegParm* pRcParm)
{
    if (core() == nullptr)
        return sipRtn_NotInit;
    if (pRcParm == nullptr)
        return nullArg("pRcParm");
    *pRcParm = core()->mRcParm;
    return sipRtn_OK;
}

// Takes over only the three expiry times, mApplyExpiresOfUE, mAuthReRegi, mSend100Trying and
// mMaxAuthCnt. The other values are logged but keep what they had at start-up. The expiry times
// are checked before the first assignment, so a refusal changes nothing.
SipRtn sipRegSetRegParm(SipRegParm* pRcParm)
{
    if (core() == nullptr)
        return sipRtn_NotInit;
    if (pRcParm == nullptr)
        return nullArg("pRcParm");
    const SipRegParm& p = *pRcParm;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc,
         "mDefaultRegiExpires(%u) mMinRegiExpires(%u) mMaxRegiExpires(%u) mApplyExpiresOfUE(%s) mSupportPath(%s) "
         "mSupportServiceRoute(%s) mServiceRte(%.*s) mSupportAssocUri(%s) mAuthReRegi(%s) mSend100Trying(%s) "
         "mMaxAuthCnt(%u) mCheckNonceCount(%s) mUseOpaque(%s)",
         p.mDefaultRegiExpires, p.mMinRegiExpires, p.mMaxRegiExpires, flag(p.mApplyExpiresOfUE),
         flag(p.mSupportPath), flag(p.mSupportServiceRoute), (int)sizeof(p.mServiceRte), p.mServiceRte,
         flag(p.mSupportAssocUri), flag(p.mAuthReRegi), flag(p.mSend100Trying), (unsigned)p.mMaxAuthCnt,
         flag(p.mCheckNonceCount), flag(p.mUseOpaque));
    if (tooSmall("mDefaultRegiExpires", p.mDefaultRegiExpires) || tooSmall("mMinRegiExpires", p.mMinRegiExpires) ||
        tooSmall("mMaxRegiExpires", p.mMaxRegiExpires))
        return sipRtn_InvalParam;
    SipRegParm& cur = core()->mRcParm;
    cur.mDefaultRegiExpires = p.mDefaultRegiExpires;
    cur.mMinRegiExpires = p.mMinRegiExpires;
    cur.mMaxRegiExpires = p.mMaxRegiExpires;
    cur.mApplyExpiresOfUE = p.mApplyExpiresOfUE;
    cur.mAuthReRegi = p.mAuthReRegi;
    cur.mSend100Trying = p.mSend100Trying;
    cur.mMaxAuthCnt = p.mMaxAuthCnt;
    return sipRtn_OK;
}

SipRtn sipRegSetGruuParm(Boolean useGruu, Boolean useTempGruu, const xc8* encryptKey)
{
    if (core() == nullptr)
        return sipRtn_NotInit;
    if (encryptKey == nullptr)
        return nullArg("encryptKey");
    SipRegParm& cur = core()->mRcParm;
    size_t      n = strnlen(encryptKey, sizeof(cur.mGruuEncryptKey));
    // strnlen stops at the field's size, so n equal to that size means no NUL was found and the
    // key would not fit with its terminator. The test precedes the assignments, so a refused key
    // leaves the GRUU flags alone as well.
    if (n >= sizeof(cur.mGruuEncryptKey)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "GRUU key refused: more than %d characters", (int)sizeof(cur.mGruuEncryptKey) - 1);
        return sipRtn_InvalParam;
    }
    cur.mUseGruu = useGruu;
    cur.mUseTempGruu = useTempGruu;
    // Clearing first removes the tail of a longer previous key and supplies the terminator.
    memset(cur.mGruuEncryptKey, 0, sizeof(cur.mGruuEncryptKey));
    memcpy(cur.mGruuEncryptKey, encryptKey, n);
    // The key schedule stays the one made at start-up: temporary GRUUs
    // already handed out must still decode.
    return sipRtn_OK;
}

SipRtn sipRegSetTraceFn(SipRegTraceFn regTraceFn)
{
    if (core() == nullptr)
        return sipRtn_NotInit;
    // A handler can be replaced through this call but not removed, since null is refused.
    // sipRegSetCtxRemoveFn follows the same rule.
    if (regTraceFn == nullptr)
        return nullArg("regTraceFn");
    core()->mRegTrcHandler = regTraceFn;
    return sipRtn_OK;
}

SipRtn sipRegSetCtxRemoveFn(SipRegCtxRemoveFn regCtxRemoveFn)
{
    if (core() == nullptr)
        return sipRtn_NotInit;
    if (regCtxRemoveFn == nullptr)
        return nullArg("regCtxRemoveFn");
    core()->mRegCtxRemoveHandler = regCtxRemoveFn;
    return sipRtn_OK;
}
