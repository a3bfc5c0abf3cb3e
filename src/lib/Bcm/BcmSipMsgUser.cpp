// The user part the system writes into its own Record-Route and Route URIs,
// and reading it back from a received Route.
#include <cstdio>
#include <cstring>

#include "BcmSipMsgInt.h"

using namespace bcmSipMsg;

namespace {

// The length without terminator: "v" and 2 digits, "i" and 2 digits, 4 characters of leg type, 16
// digits of id and 2 of service leg id, 1+2+1+2+4+16+2 = 28. It must follow any change of the
// format in the two functions below.
constexpr xui32 kUserInfoLen = 28;

struct LegType {
    const char* text;
    B_bcsmDir   dir;
    Boolean     svcLeg;
};
// Used for reading only; bcmSipMsgMakeUserInfo has the same four texts in its own branches, so
// both places must change together. Upper case marks a general leg and lower case a service leg.
constexpr LegType kLegTypes[] = {
    {"ORIG", BCSM_DIR_originate, uFalse},
    {"TERM", BCSM_DIR_terminate, uFalse},
    {"svco", BCSM_DIR_originate, uTrue},
    {"svct", BCSM_DIR_terminate, uTrue},
};

}  // namespace

Boolean bcmSipMsgMakeUserInfo(BcmUserInfo* pInfo, xc8* pBuff, xui32 maxBuffLen)
{
    static const char* const fn = "bcmSipMsgMakeUserInfo";
    FnLog log(fn);
    if (isNull(pInfo, "pInfo") || isNull(pBuff, "pBuff") || isZero(maxBuffLen, "maxBuffLen"))
        return uFalse;
    if (maxBuffLen < kUserInfoLen + 1) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : need more buffer(%u). input(%u)", fn, kUserInfoLen, maxBuffLen);
        return uFalse;
    }
    const char* leg;
    bool svc = pInfo->mSvcLeg == uTrue;
    if (pInfo->mDir == BCSM_DIR_originate) {
        leg = svc ? "svco" : "ORIG";
    } else if (pInfo->mDir == BCSM_DIR_terminate) {
        leg = svc ? "svct" : "TERM";
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown direction(%u)", fn, (unsigned)pInfo->mDir);
        return uFalse;
    }
    // The leg type is always 4 characters: written as it is.
    snprintf(pBuff, maxBuffLen, "v%02xi%02x%s%016lx%02x", (unsigned)bcmUtilGetClustId(pInfo->mBcsmId),
             (unsigned)pInfo->mInstId, leg, (unsigned long)pInfo->mBcsmId, (unsigned)pInfo->mSvcLegId);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : UserInfo(%s) bcsmId(%lx:%lu) %s instId(%u) %s", fn, pBuff,
         (unsigned long)pInfo->mBcsmId, (unsigned long)pInfo->mBcsmId, STR_B_bcsmDir(pInfo->mDir),
         (unsigned)pInfo->mInstId, pInfo->mSvcLeg != uFalse ? "service" : "general");
    return uTrue;
}

// Reverses bcmSipMsgMakeUserInfo. pInfo is filled only after every check has passed, so a refused
// text leaves it unchanged.
Boolean bcmSipMsgAnalyzeUserInfo(xc8* userInfo, BcmUserInfo* pInfo)
{
    static const char* const fn = "bcmSipMsgAnalyzeUserInfo";
    FnLog log(fn);
    if (isNull(userInfo, "userInfo") || isNull(pInfo, "pInfo"))
        return uFalse;
    // Only the system's own form is scanned; a number or a name is not.
    xui32 n = (xui32)strnlen(userInfo, kUserInfoLen + 1);
    // Received text, escaped for the log.
    xc8 shown[kLogTextLen] = "";
    if (ULOG_ON(LOG_DEB0, MOD_APP))
        logText(nullptr, userInfo, n, shown);
    // The scan above stops at 29, so longer texts are refused as well. A count of exactly 28 also
    // proves that a terminator follows, which sscanf needs.
    if (n != kUserInfoLen) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : (%s) is unknown form", fn, shown);
        return uFalse;
    }
    unsigned int clust = 0, inst = 0, svcLegId = 0;
    unsigned long id = 0;
    xc8 leg[5] = "";
    // The fields touch each other, so the widths do the separating: without the 16, the id would
    // swallow the digits of the service leg id. The 4 also keeps the leg type within its five
    // bytes.
    int got = sscanf(userInfo, "v%2xi%2x%4s%16lx%2x", &clust, &inst, leg, &id, &svcLegId);
    if (got != 5) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : (%s) is not full matched. (%u) != (%u)", fn, shown,
             (unsigned)(got < 0 ? 0 : got), 5u);
        return uFalse;
    }
    const LegType* t = nullptr;
    for (const LegType& l : kLegTypes)
        if (strcmp(leg, l.text) == 0) {
            // The comparison is case-sensitive, so "orig" or "SVCO" finds no row.
            t = &l;
            break;
        }
    if (t == nullptr) {
        if (ULOG_ON(LOG_DEB0, MOD_APP)) {
            xc8 legShown[kLogTextLen];
            logText(nullptr, leg, (xui32)strlen(leg), legShown);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : (%s) is unknown type(%s)", fn, shown, legShown);
        }
        return uFalse;
    }
    // The cluster is the one inside the id; the field is not compared.
    (void)clust;
    pInfo->mInstId = (xui8)inst;
    pInfo->mBcsmId = (BcmBcsmId)id;
    pInfo->mSvcLegId = (xui8)svcLegId;
    pInfo->mDir = t->dir;
    pInfo->mSvcLeg = t->svcLeg;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : UserInfo(%s) bcsmId(%lx:%lu) %s instId(%u) %s svcLegId(%u)", fn, shown,
         (unsigned long)pInfo->mBcsmId, (unsigned long)pInfo->mBcsmId, STR_B_bcsmDir(pInfo->mDir),
         (unsigned)pInfo->mInstId, pInfo->mSvcLeg != uFalse ? "service" : "general", (unsigned)pInfo->mSvcLegId);
    return uTrue;
}
