/*
 * Sets the manager, library holder and distributor objects to an empty, invalid state, and passes
 * notifications on to the application's callback. The constructors leave mIsValid false, and
 * mAppNtfy returns an error as long as no callback is set.
 */
#include "CFS/OAMA/Al/Al/AlMg.h"

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/Al/Al/AlUtil.h"

// One bit per library, indexed by OalLib and not in rising order: a mask of 0x18 selects entries 1
// and 2.
const xui32 g_LibMask[oalLib_Max] = {0x01, 0x10, 0x08, 0x20, 0x02, 0x04};

AlMg::AlMg()
    : mIsValid(uFalse), mLibMask(0), mMyBlkPhy(), mBk(nullptr), mTrsMnt(nullptr), mLibMnt(), mDsbMnt(nullptr),
      mStatTableInfo(nullptr)
{
}

AlMgLib::AlMgLib()
    : mIsValid(uFalse), mMg(nullptr), mEntity(nullptr), mType(oalLib_Max), mTrsMnt(nullptr), mRegMnt(nullptr)
{
}

AlMgDsb::AlMgDsb() : mIsValid(uFalse), mMg(nullptr), mNtfyCb() {}

OaRtn AlMgDsb::mAppNtfy(OalLib libType, AlNtfy ntfyType, AlNtfyParm* pParm)
{
    static constexpr const char* kSrc = "AlMgDsb";
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", "mAppNtfy");
    ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "lib(%s) ntfy type:%s", alUtilLibType2Str(libType),
         alUtilNtfyType2Str(ntfyType));
    if (mNtfyCb.mCb == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(mNtfyCb.mCb=null)");
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "mAppNtfy");
        return oaRtnInvalidParm;
    }
    OaRtn r = mNtfyCb.mCb(libType, ntfyType, pParm, mNtfyCb.mUserPtr);
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "mAppNtfy");
    return r;
}
