// Lookups of the call model's settings: system parameters and keys of the
// configuration store, the system-type table, and the system-information,
// timer, home-domain and load-distributor rows of the CSCF segment.
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmUtil.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CscfCom/CcSysParaShm.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"

namespace {
const char* const kSrc = "BcmUtilParm";
const xc8         kEmpty[] = "";

// Room the store's value is read into.
constexpr size_t kParmLen = 64;
constexpr size_t kSwitchLen = 128;
const xc8        kRetryAfterParm[] = "CSCF_RETRY_AFTER";
const xc8        kBranchKeyParm[] = "CSCF_BRANCH_KEY";

const xc8* timerTypeName(B_TimerType t)
{
    static const xc8* const names[] = {
        "timerType_none",       "timerType_noResponse",          "timerType_alerting",
        "timerType_noAnswer",   "timerType_MIN_SE",              "timerType_regiExpire",
        "timerType_subsExpire", "timerType_longDurationCall",    "timerType_dnsCacheRefresh",
        "timerType_longDurationAutoRel", "timerType_t1",          "timerType_t2",
        "timerType_t4",         "timerType_sipEntityKeepAlive", "timerType_seqForkingIntv",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == timerType_max);
    return t >= 0 && t < timerType_max ? names[t] : "unknown B_TimerType";
}

const xc8* timerUnitName(B_TimerUnit u)
{
    static const xc8* const names[] = {"timerUnit_none", "timerUnit_sec", "timerUnit_min", "timerUnit_hour",
                                       "timerUnit_msec"};
    static_assert(sizeof(names) / sizeof(names[0]) == timerUnit_max);
    return u >= 0 && u < timerUnit_max ? names[u] : "unknown B_TimerUnit";
}

// The whole of a field's text (read within the field) equals word, case
// ignored.
bool isWord(const xc8* v, size_t max, const xc8* word)
{
    const size_t n = strnlen(v, max);
    return n == strlen(word) && strncasecmp(v, word, n) == 0;
}

// Decimal text as atol reads it, cut to 32 bits; no undefined result on
// overflow.
xui32 decimal(const xc8* s)
{
    return (xui32)strtol(s, nullptr, 10);
}

const BcmCfgParm* defaultParm(const xc8* name)
{
    for (const BcmCfgParm& p : g_BcmDefaultParm)
        if (strcmp(p.mName, name) == 0)
            return &p;
    return nullptr;
}

const BcmCfgTimer* defaultTimer(B_TimerType type)
{
    for (const BcmCfgTimer& t : g_BcmDefaultTimer)
        if (t.mType == type)
            return &t;
    return nullptr;
}

const xc8* sysInfoText(B_systemInfoType type)
{
    R_CSCF_SYSTEM_INFO* r = cscfDHGetSystemInfo(type);
    if (r == nullptr) {
        // An item not provisioned reads as empty.
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> : cscfDHGetSystemInfo() is NULL", "sysInfoText");
        return kEmpty;
    }
    return r->C_VALUE;
}

Boolean sysInfoYes(B_systemInfoType type, const xc8* fn, const xc8* typeName)
{
    R_CSCF_SYSTEM_INFO* r = cscfDHGetSystemInfo(type);
    if (r == nullptr) {
        // An item not provisioned reads as "no".
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> : cscfDHGetSystemInfo(%s) is NULL", fn, typeName);
        return uFalse;
    }
    return isWord(r->C_VALUE, sizeof(r->C_VALUE), "yes") ? uTrue : uFalse;
}

// A switch of the store: off only for exactly "NO".
Boolean storeSwitch(const xc8* fn, const xc8* name, const xc8* resultFmt)
{
    xc8 v[kSwitchLen] = {};
    if (scfgGetSysParamValue(name, v, sizeof(v)) != scfgRtnSucc) {
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> : %s have no parameter", fn, name);
        return uTrue;
    }
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> : Param[%s] Value[%s]", fn, name, v);
    const Boolean on = strcmp(v, "NO") == 0 ? uFalse : uTrue;
    ULOG(LOG_DEB1, MOD_APP, kSrc, resultFmt, fn, (unsigned)on);
    return on;
}

B_sysType ownSysType()
{
    return BcmMain::sInstance != nullptr ? BcmMain::sInstance->mSysType : SysType_none;
}

R_CSCF_LD_INFO* ownLdInfo()
{
    const B_sysType t = ownSysType();
    R_CSCF_LD_INFO* r = cscfDHGetLDInfo(t);
    if (r == nullptr)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetLDInfo(%u) is NULL", "ownLdInfo", (unsigned)t);
    return r;
}

}  // namespace

const BcmCfgSysType g_BcmSysType[BCM_SYS_TYPE_ROWS] = {
    {"PBCM", SysType_pcscf, "PSLD"},
    {"ZOVE", SysType_icscf, "ISLD"},
    {"SBCM", SysType_scscf, "SSLD"},
    {"BCCF", SysType_bgcf, "BSLD"},
};

const BcmCfgParm g_BcmDefaultParm[BCM_DEFAULT_PARM_ROWS] = {
    {"CSCF_BINDING_NUM", "250000"},
    {"CSCF_CALL_CPS", "350"},
    {"CSCF_CALL_AHT", "120"},
    {"CSCF_FS_BIND_SHMKEY", "0x77883301"},
    {"CSCF_FS_CALL_SHMKEY", "0x77883302"},
    {"CSCF_FS_SUBS_SHMKEY", "0x77883303"},
    {"CSCF_FS_DIALOG_SHMKEY", "0x77883304"},
    {"CSCF_PBCM_CONTEXT_SHMKEY", "0x77883305"},
    {"CSCF_ZOVE_CONTEXT_SHMKEY", "0x77883306"},
    {"CSCF_SBCM_CONTEXT_SHMKEY", "0x77883307"},
    {"CSCF_BCM_PA_CONTEXT_SHMKEY", "0x77883308"},
};

const BcmCfgTimer g_BcmDefaultTimer[BCM_DEFAULT_TIMER_ROWS] = {
    {timerType_noResponse, 7, 2, 20},
    {timerType_alerting, 30, 10, 240},
    {timerType_MIN_SE, 90, 10, 240},
    {timerType_regiExpire, 1800, 600, 3600},
    {timerType_subsExpire, 1800, 60, 3600},
    {timerType_t1, 500, 0, 0},
    {timerType_t2, 4000, 0, 0},
    {timerType_t4, 5000, 0, 0},
};

// --- Configuration store --------------------------------------------------------------

xui32 bcmUtilGetParm(const xc8* name, xui32* value)
{
    static const xc8* const fn = "bcmUtilGetParm";
    if (name == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : input is NULL", fn);
        return 0;
    }
    xc8     text[kParmLen] = {};
    xui32   v = 0;
    ScfgRtn rtn = scfgGetSysParamValue(name, text, sizeof(text));
    if (rtn == scfgRtnSucc) {
        v = decimal(text);
    } else if (const BcmCfgParm* p = defaultParm(name)) {
        v = decimal(p->mValue);
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : scfgGetSysParamValue(%s) fail. err(%u)", fn, name, (unsigned)rtn);
        return 0;
    }
    if (value != nullptr)
        *value = v;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Parm[%s] = %u", fn, name, (unsigned)v);
    return v;
}

xui32 bcmUtilGetShmKey(const xc8* shmName)
{
    static const xc8* const fn = "bcmUtilGetShmKey";
    if (shmName == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : input is NULL", fn);
        return 0;
    }
    xui32   key = 0;
    ScfgRtn rtn = scfgGetShmKey(shmName, &key);
    if (rtn != scfgRtnSucc) {
        const BcmCfgParm* p = defaultParm(shmName);
        if (p == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : scfgGetShmKey(%s) fail. err(%u)", fn, shmName, (unsigned)rtn);
            return 0;
        }
        key = (xui32)strtoul(p->mValue, nullptr, 16);
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ShmKey[%s] = (%08x:%u)", fn, shmName, (unsigned)key, (unsigned)key);
    return key;
}

xui32 bcmUtilGetRetryAfter()
{
    static const xc8* const fn = "bcmUtilGetRetryAfter";
    constexpr xui32         kMax = 86400;
    xc8                     text[kParmLen] = {};
    if (scfgGetSysParamValue(kRetryAfterParm, text, sizeof(text)) != scfgRtnSucc)
        return SIP_RETRY_AFTER_DEFAULT;
    char*               end = nullptr;
    const unsigned long v = text[0] >= '0' && text[0] <= '9' ? strtoul(text, &end, 10) : kMax + 1;
    if (end == nullptr || *end != '\0' || v > kMax) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is no number of seconds up to %u. %u used", fn, kRetryAfterParm,
             (unsigned)kMax, (unsigned)SIP_RETRY_AFTER_DEFAULT);
        return SIP_RETRY_AFTER_DEFAULT;
    }
    return (xui32)v;
}

BcmBranchKey bcmUtilGetBranchKey(xuc8 (&key)[16])
{
    xc8 text[SCFG_NAME_LEN + 1] = {};
    if (scfgGetSysParamValue(kBranchKeyParm, text, sizeof(text)) != scfgRtnSucc)
        return bcmBranchKey_unset;
    auto hex = [](xc8 c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    xuc8 k[16];
    bool ok = strnlen(text, sizeof(text)) == 2 * sizeof(k);
    for (size_t i = 0; ok && i < sizeof(k); i++) {
        const int hi = hex(text[2 * i]), lo = hex(text[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        k[i] = (xuc8)(hi << 4 | lo);
    }
    if (ok)
        memcpy(key, k, sizeof(k));
    explicit_bzero(text, sizeof(text));
    explicit_bzero(k, sizeof(k));
    return ok ? bcmBranchKey_set : bcmBranchKey_malformed;
}

Boolean bcmUtilCheckOVLC()
{
    return storeSwitch("bcmUtilCheckOVLC", "CHECK_OVLC", "<%s> : CheckOVLC(%u)");
}

Boolean bcmUtilCheckRegQos()
{
    return storeSwitch("bcmUtilCheckRegQos", "USE_REG_QOS", "<%s> : checkRegQos (%u)");
}

// --- System types ---------------------------------------------------------------------

B_sysType bcmUtilGetSysType(const xc8* blkName)
{
    if (blkName != nullptr)
        for (const BcmCfgSysType& r : g_BcmSysType)
            if (strcmp(r.mBlkName, blkName) == 0)
                return r.mSysType;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Blk(%s) have no system type", "bcmUtilGetSysType",
         blkName != nullptr ? blkName : "");
    return SysType_none;
}

namespace {

const BcmCfgSysType* sysTypeRow(B_sysType sysType, const xc8* fn)
{
    for (const BcmCfgSysType& r : g_BcmSysType)
        if (r.mSysType == sysType)
            return &r;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : SysType(%s) have no system type", fn, STR_B_sysType(sysType));
    return nullptr;
}

}  // namespace

const xc8* bcmUtilGetBlkName(B_sysType sysType)
{
    const BcmCfgSysType* r = sysTypeRow(sysType, "bcmUtilGetBlkName");
    return r != nullptr ? r->mBlkName : kEmpty;
}

const xc8* bcmUtilGetSLDName(B_sysType sysType)
{
    const BcmCfgSysType* r = sysTypeRow(sysType, "bcmUtilGetSLDName");
    return r != nullptr ? r->mSLDName : kEmpty;
}

// --- Rows of the system-parameter segment ----------------------------------------------

xui32 bcmUtilGetDefDomainID()
{
    R_CSCF_HOME_DOMAIN* r = cscfDHGetDefDomain();
    if (r == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetDefDomain() is NULL", "bcmUtilGetDefDomainID");
        return 0;
    }
    return r->C_DOMAIN_SHM_IDX;
}

const xc8* bcmUtilGetDefDomain()
{
    R_CSCF_HOME_DOMAIN* r = cscfDHGetDefDomain();
    if (r == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetDefDomain() is NULL", "bcmUtilGetDefDomain");
        return kEmpty;
    }
    return r->C_DOMAIN;
}

const xc8* bcmUtilGetDefNetID()
{
    return sysInfoText(systemInfoType_networkId);
}

const xc8* bcmUtilGetDefSysName()
{
    R_CSCF_LD_INFO* r = ownLdInfo();
    return r != nullptr ? r->C_SYSTEM_DOMAIN : kEmpty;
}

const xc8* bcmUtilGetDefSysName_V6()
{
    R_CSCF_LD_INFO* r = ownLdInfo();
    return r != nullptr ? r->C_SYSTEM_DOMAIN_V6 : kEmpty;
}

const xc8* bcmUtilGetDefIOI(BcmIOIType type)
{
    switch (type) {
    case bcmIOI_Type_1: return sysInfoText(systemInfoType_type1Ioi);
    case bcmIOI_Type_2: return sysInfoText(systemInfoType_type2Ioi);
    case bcmIOI_Type_3: return sysInfoText(systemInfoType_type3Ioi);
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown ioi type(%u)", "bcmUtilGetDefIOI", (unsigned)type);
    return kEmpty;
}

xui32 bcmUtilGetDefIPSecPort()
{
    if (ownSysType() != SysType_pcscf)
        return 0;
    R_CSCF_LD_INFO* r = ownLdInfo();
    return r != nullptr ? r->C_IPSEC_PORT : 0;
}

Boolean bcmUtilIsYes(const xc8* dhValue)
{
    if (dhValue == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : input is NULL", "bcmUtilIsYes");
        return uFalse;
    }
    return strcasecmp(dhValue, "yes") == 0 ? uTrue : uFalse;
}

Boolean bcmUtilIsSeqFork(const xc8* dhValue)
{
    if (dhValue == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : input is NULL", "bcmUtilIsSeqFork");
        return uFalse;
    }
    return strcasecmp(dhValue, "seq") == 0 ? uTrue : uFalse;
}

Boolean bcmUtilIsReRegAuth()
{
    return sysInfoYes(systemInfoType_authReRegi, "bcmUtilIsReRegAuth", "systemInfoType_authReRegi");
}

Boolean bcmUtilIsUseQOS()
{
    return sysInfoYes(systemInfoType_useQos, "bcmUtilIsUseQOS", "systemInfoType_useQos");
}

Boolean bcmUtilIsUseRegQOS()
{
    return sysInfoYes(systemInfoType_useRegQos, "bcmUtilIsUseRegQOS", "systemInfoType_useRegQos");
}

Boolean bcmUtilIsUseRestoration()
{
    return sysInfoYes(systemInfoType_useRestoration, "bcmUtilIsUseRestoration", "systemInfoType_useRestoration");
}

Boolean bcmUtilIsUse100ReINVITE()
{
    return sysInfoYes(systemInfoType_use100Reinvite, "bcmUtilIsUse100ReINVITE", "systemInfoType_use100Reinvite");
}

// --- Timers ---------------------------------------------------------------------------
// Read as the settings are loaded (at start, at a switch-over, when the
// table changes): a row read is a fact of the node, written whole, but only
// when it differs from the one the getter read last for its type, so a
// caller that reads often writes no line each time.

namespace {

// A timer row as a getter read it; a missing row reads as found == false.
struct TimerRow {
    bool        seen = false;
    bool        found = false;
    B_TimerUnit unit = timerUnit_none;
    xui32       value = 0, min = 0, max = 0;

    bool operator==(const TimerRow&) const = default;
};

// Whether r differs from what the getter (its own `last`) read for type
// before; it is then what was read last.
bool rowChanged(TimerRow (&last)[timerType_max + 1], B_TimerType type, const R_CSCF_TIMER_INFO* r)
{
    TimerRow now;
    now.seen = true;
    if (r != nullptr) {
        now.found = true;
        now.unit = r->C_VALUE_TYPE;
        now.value = r->C_VALUE;
        now.min = r->C_MIN_VALUE;
        now.max = r->C_MAX_VALUE;
    }
    // A type out of range shares the last slot.
    TimerRow& was = last[type >= 0 && type < timerType_max ? type : timerType_max];
    if (was == now)
        return false;
    was = now;
    return true;
}

TimerRow sTrsTimerRead[timerType_max + 1];
TimerRow sTimerRead[timerType_max + 1];

}  // namespace

xui32 bcmUtilGetTrsTimerIntv(SipTrsTimerType type)
{
    static const xc8* const fn = "bcmUtilGetTrsTimerIntv";
    B_TimerType             tt;
    switch (type) {
    case sipTrsTimerT1: tt = timerType_t1; break;
    case sipTrsTimerT2: tt = timerType_t2; break;
    case sipTrsTimerT4: tt = timerType_t4; break;
    default:
        // The caller's fault, repeated by each call: no row was read.
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : (%s) fail. ", fn, STR_SipTrsTimerType(type));
        return 0;
    }
    xui32              v = 0;
    R_CSCF_TIMER_INFO* r = cscfDHGetTimerInfo(tt);
    const bool         tell = rowChanged(sTrsTimerRead, tt, r);
    if (r == nullptr) {
        if (tell)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s>: cscfDHGetTimerInfo(%s) fail", fn, timerTypeName(tt));
    } else {
        switch (r->C_VALUE_TYPE) {
        case timerUnit_none:
        case timerUnit_msec: v = r->C_VALUE; break;
        case timerUnit_sec: v = r->C_VALUE * 1000u; break;
        case timerUnit_min: v = r->C_VALUE * 60000u; break;
        case timerUnit_hour: v = r->C_VALUE * 3600000u; break;
        default:
            if (tell)
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Not support type %s", fn,
                          timerUnitName(r->C_VALUE_TYPE));
            return 0;
        }
    }
    if (v == 0) {
        const BcmCfgTimer* d = defaultTimer(tt);
        v = d != nullptr ? d->mIntv : 0;
    }
    if (tell)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s intv(%u) msec", fn, timerTypeName(tt), (unsigned)v);
    return v;
}

xui32 bcmUtilGetTimerIntv(B_TimerType type, xui32* pMin, xui32* pMax)
{
    static const xc8* const fn = "bcmUtilGetTimerIntv";
    xui32                   intv = 0, mn = 0, mx = 0;
    R_CSCF_TIMER_INFO*      r = cscfDHGetTimerInfo(type);
    const bool              tell = rowChanged(sTimerRead, type, r);
    if (r == nullptr) {
        if (tell)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s>: cscfDHGetTimerInfo(%s) fail", fn, timerTypeName(type));
    } else {
        xui32 mul = 1;
        switch (r->C_VALUE_TYPE) {
        case timerUnit_none:
        case timerUnit_sec: mul = 1; break;
        case timerUnit_min: mul = 60; break;
        case timerUnit_hour: mul = 3600; break;
        default:
            if (tell)
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Not support type %s", fn,
                          timerUnitName(r->C_VALUE_TYPE));
            return 0;
        }
        intv = r->C_VALUE * mul;
        mn = r->C_MIN_VALUE * mul;
        mx = r->C_MAX_VALUE * mul;
    }
    if (intv == 0) {
        if (const BcmCfgTimer* d = defaultTimer(type)) {
            intv = d->mIntv;
            mn = d->mMin;
            mx = d->mMax;
        }
    }
    if (pMin != nullptr)
        *pMin = mn;
    if (pMax != nullptr)
        *pMax = mx;
    if (tell)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s intv(%u) min(%u) max(%u) sec", fn, timerTypeName(type),
                  (unsigned)intv, (unsigned)mn, (unsigned)mx);
    return intv;
}

// --- Home domains -----------------------------------------------------------------------

Boolean bcmUtilMatchDomain(const xc8* domain, CscfDomainID* pDomainID)
{
    static const xc8* const fn = "bcmUtilMatchDomain";
    if (domain == nullptr || pDomainID == nullptr)
        return uFalse;
    R_CSCF_HOME_DOMAIN* r = cscfDHMatchDomain(domain);
    // The domain may come from a received message.
    const unsigned      logLev = r == nullptr ? LOG_MIN : LOG_DEB3;
    xc8                 shown[4 * CSCF_DOMAIN_LEN + 1] = "";
    if (ULOG_ON(logLev, MOD_APP))
        uLogEscape(domain, (xui32)strnlen(domain, 2 * CSCF_DOMAIN_LEN), shown, sizeof(shown));
    if (r == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHMatchDomain(%s) fail", fn, shown);
        return uFalse;
    }
    *pDomainID = r->C_DOMAIN_SHM_IDX;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : Domain Matching  (%s) to (%u)", fn, shown, (unsigned)*pDomainID);
    return uTrue;
}

SipDigestAlg bcmUtilGetAlg(xui32 domainID)
{
    R_CSCF_HOME_DOMAIN* r = cscfDHGetDomain(domainID);
    if (r == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetDefDomain(%u) is NULL", "bcmUtilGetAlg", (unsigned)domainID);
        return sipDigestAlg_Unknown;
    }
    return (SipDigestAlg)r->C_DEF_AUTH_TYPE;
}
