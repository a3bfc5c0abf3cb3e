// Printers of the call-model identifiers.
#include "Bcm/BcmBcsm.h"

#include <cstdio>

const xc8* STR_B_bcsmType(B_bcsmType t)
{
    switch (t) {
        BCM_BCSM_TYPE_LIST(CC_ENUM_NAME_CASE)
    default: return "unknown B_bcsmType";
    }
}

const xc8* STR_B_bcsmDir(B_bcsmDir d)
{
    switch (d) {
        BCM_BCSM_DIR_LIST(CC_ENUM_NAME_CASE)
    default: return "unknown B_bcsmDir";
    }
}

const xc8* STR_B_bcsmPic(B_bcsmPic p)
{
    switch (p) {
        BCM_BCSM_PIC_LIST(CC_ENUM_NAME_CASE)
    default: return "unknown B_bcsmPic";
    }
}

const xc8* STR_BcmBcsmId(BcmBcsmId id)
{
    static xc8 buf[128];
    snprintf(buf, sizeof(buf), "0x%lx(%lu, clustId:%u isntId:%u bcsmType:%s uid:%u)", (unsigned long)id,
             (unsigned long)id, (unsigned)bcmUtilGetClustId(id), (unsigned)bcmUtilGetInstId(id),
             STR_B_bcsmType(bcmUtilGetBcsmType(id)), (unsigned)(xui32)(id & 0xffffffffu));
    return buf;
}

const xc8* STR_BcsmCtx(const BcsmCtx* pCtx)
{
    static xc8 buf[512];
    if (pCtx == nullptr)
        return "";
    snprintf(buf, sizeof(buf), "mCtxId:%s mBcsmDir:%s mBcsmPic:%s mTimerId:0x%x", STR_BcmBcsmId(pCtx->mCtxId),
             STR_B_bcsmDir(pCtx->mBcsmDir), STR_B_bcsmPic(pCtx->mBcsmPic), (unsigned)pCtx->mTimerId);
    return buf;
}
