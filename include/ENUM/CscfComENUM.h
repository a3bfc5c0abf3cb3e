// The CSCF enumerations. Their values are stored in shared rows and database
// columns as 32-bit integers, so every value and gap is fixed.
#pragma once

#include "ENUM/B_failCode.h"
#include "ENUM/B_q850Cause.h"
#include "ENUM/B_sipStatusCode.h"
#include "ENUM/CcEnumList.h"

// Key of a system-information row, used as its row id.
#define CC_SYSTEM_INFO_TYPE_LIST(X)             \
    X(systemInfoType_none,                  0)  \
    X(systemInfoType_defHomeDomain,         1)  \
    X(systemInfoType_type1Ioi,              2)  \
    X(systemInfoType_type2Ioi,              3)  \
    X(systemInfoType_type3Ioi,              4)  \
    X(systemInfoType_networkId,             5)  \
    X(systemInfoType_countryCode,           6)  \
    X(systemInfoType_sipOverTcp,            7)  \
    X(systemInfoType_udpMaxSize,            8)  \
    X(systemInfoType_chkIoi,                9)  \
    X(systemInfoType_chkNetworkId,         10)  \
    X(systemInfoType_chkRoamingDomain,     11)  \
    X(systemInfoType_authReRegi,           12)  \
    X(systemInfoType_useQos,               13)  \
    X(systemInfoType_chkIncDomain,         14)  \
    X(systemInfoType_chkSharedIfc,         15)  \
    X(systemInfoType_useSlf,               16)  \
    X(systemInfoType_useIcscfEnum,         17)  \
    X(systemInfoType_tcpConnKeepTime,      18)  \
    X(systemInfoType_useSigComp,           19)  \
    X(systemInfoType_annm_prefix,          20)  \
    X(systemInfoType_useIpsec,             21)  \
    X(systemInfoType_forkingMethod,        22)  \
    X(systemInfoType_useFeaturePreference, 23)  \
    X(systemInfoType_dscpQosClass,         24)  \
    X(systemInfoType_callRelByNeOOS,       25)  \
    X(systemInfoType_callRelByLongCall,    26)  \
    X(systemInfoType_useRestoration,       27)  \
    X(systemInfoType_useIPAssociation,     28)  \
    X(systemInfoType_use100Reinvite,       29)  \
    X(systemInfoType_sipNumberAuthItems,   30)  \
    X(systemInfoType_suppRtcp,             31)  \
    X(systemInfoType_rxDraUsed,            32)  \
    X(systemInfoType_cxDraUsed,            33)  \
    X(systemInfoType_useGruu,              34)  \
    X(systemInfoType_useTempGruu,          35)  \
    X(systemInfoType_gruuEncryptKey,       36)  \
    X(systemInfoType_useAlg,               37)  \
    X(systemInfoType_useRegQos,            38)  \
    X(systemInfoType_reserved16,           39)

// systemInfoType_gruuEncryptKey is a secret: its value is never logged.
enum B_systemInfoType : xi32 {
    // The list fills 0 to 39 without a gap and the bound below is set by hand, so a new key takes
    // 40 and the bound becomes 41. Because the value is the row id, inserting a key in the middle
    // would make existing rows read as other settings.
    CC_SYSTEM_INFO_TYPE_LIST(CC_ENUM_ITEM)
    systemInfoType_max = 40,
};

// Key of a timer row, used as its row id.
enum B_TimerType : xi32 {
    // These names are written out directly, not through an X list, so no printer is generated for
    // them here. Real timers are 1 to 14, and each number is the row id, so it must keep its
    // meaning.
    timerType_none                = 0,
    timerType_noResponse          = 1,
    timerType_alerting            = 2,
    timerType_noAnswer            = 3,
    timerType_MIN_SE              = 4,
    timerType_regiExpire          = 5,
    timerType_subsExpire          = 6,
    timerType_longDurationCall    = 7,
    timerType_dnsCacheRefresh     = 8,
    timerType_longDurationAutoRel = 9,
    timerType_t1                  = 10,
    timerType_t2                  = 11,
    timerType_t4                  = 12,
    timerType_sipEntityKeepAlive  = 13,
    timerType_seqForkingIntv      = 14,
    timerType_max                 = 15,
};

// The numbers do not follow the length of the unit: timerUnit_msec is 4, above timerUnit_hour at
// 3. Compare for equality or switch on the unit; a less-than test does not tell which is shorter.
enum B_TimerUnit : xi32 {
    timerUnit_none = 0,
    timerUnit_sec  = 1,
    timerUnit_min  = 2,
    timerUnit_hour = 3,
    timerUnit_msec = 4,
    timerUnit_max  = 5,
};

#define CC_SYS_TYPE_LIST(X) \
    X(SysType_none,  0)  \
    X(SysType_pcscf, 1)  \
    X(SysType_icscf, 2)  \
    X(SysType_scscf, 3)  \
    X(SysType_bgcf,  4)

enum B_sysType : xi32 {
    CC_SYS_TYPE_LIST(CC_ENUM_ITEM)
    SysType_max = 5,
};

// The values are not the IP version numbers: v6 is 1 and v4 is 2. A 4 or 6 taken from an address
// has to be mapped, since a cast would give a value outside the list.
#define CC_IP_VER_LIST(X) \
    X(ipVer_none, 0)      \
    X(ipVer_v6,   1)      \
    X(ipVer_v4,   2)

enum B_ipVer : xi32 {
    CC_IP_VER_LIST(CC_ENUM_ITEM)
    ipVer_max = 3,
};

// There is no entry for 0, so a zeroed field names neither protocol.
#define CC_DOM_PROTO_TYPE_LIST(X) \
    X(domProtoType_UDP, 1)        \
    X(domProtoType_TCP, 2)

enum B_domProtoType : xi32 {
    CC_DOM_PROTO_TYPE_LIST(CC_ENUM_ITEM)
};

// 4 was never given out.
#define CC_DIA_PEER_TYPE_LIST(X) \
    X(diaPeerType_none, 0)       \
    X(diaPeerType_HSS,  1)       \
    X(diaPeerType_SLF,  2)       \
    X(diaPeerType_CDF,  3)       \
    X(diaPeerType_PCRF, 5)       \
    X(diaPeerType_DRA,  6)

// The bound is 7 although the list has six names, because of the gap at 4. A loop below the bound
// also visits 4, which has no enumerator.
enum B_diaPeerType : xi32 {
    CC_DIA_PEER_TYPE_LIST(CC_ENUM_ITEM)
    diaPeerType_max = 7,
};

// Not interchangeable with B_domProtoType: TCP is 2 in both, but 1 is SCTP here and UDP there.
enum B_diaProtoType : xi32 {
    diaProtoType_none = 0,
    diaProtoType_SCTP = 1,
    diaProtoType_TCP  = 2,
    diaProtoType_max  = 3,
};

// The numbers are not a scale of progress: closing and closed, 2 and 3, lie below the two waiting
// states, 4 and 5. Test for the exact state.
enum B_diaPeerState : xi32 {
    diaPeerState_none        = 0,
    diaPeerState_init        = 1,
    diaPeerState_closing     = 2,
    diaPeerState_closed      = 3,
    diaPeerState_waitConnAck = 4,
    diaPeerState_waitCEA     = 5,
    diaPeerState_open        = 6,
    diaPeerState_max         = 7,
};

enum HssAvpType : xi32 {
    HSSAvpType_none = 0,
    COMMON_AVP      = 1,
    ZQ_AVP          = 2,
    VRM_AVP         = 3,
    OTHERS_AVP      = 4,
    HSSAvpType_max  = 5,
};

// There is no "none" value here: a zeroed field reads as ovldMth_AUTO.
enum B_ovldMth : xi32 {
    ovldMth_AUTO   = 0,
    ovldMth_MANUAL = 1,
    ovldMth_Max    = 2,
};

enum B_numPlanType : xi32 {
    numPlanType_none     = 0,
    numPlanType_localNum = 1,
    numPlanType_max      = 2,
};

// The table a change notice of the system-parameter segment names.
#define CC_SYS_PARA_TYPE_LIST(X)  \
    X(sysParaType_none,       0) \
    X(sysParaType_systemInfo, 1) \
    X(sysParaType_timerInfo,  2) \
    X(sysParaType_authData,   3) \
    X(sysParaType_ldInfo,     4) \
    X(sysParaType_homeDomain, 5) \
    X(sysParaType_diaPeer,    6) \
    X(sysParaType_pcrfList,   7) \
    X(sysParaType_ovldConf,   8) \
    X(sysParaType_numPlan,    9) \
    X(sysParaType_peerPfx,    10) \
    X(sysParaType_all,        11)

// sysParaType_all is a listed value with its own text, not the bound. A loop from 1 up to
// sysParaType_max therefore reaches it at 11, after the ten single tables.
enum B_sysParaType : xi32 {
    CC_SYS_PARA_TYPE_LIST(CC_ENUM_ITEM)
    sysParaType_max = 12,
};

static_assert(sizeof(B_systemInfoType) == 4 && sizeof(B_TimerType) == 4 && sizeof(B_TimerUnit) == 4 &&
              sizeof(B_sysType) == 4 && sizeof(B_ipVer) == 4 && sizeof(B_domProtoType) == 4 &&
              sizeof(B_diaPeerType) == 4 &&
              sizeof(B_diaProtoType) == 4 && sizeof(B_diaPeerState) == 4 && sizeof(HssAvpType) == 4 &&
              sizeof(B_ovldMth) == 4 && sizeof(B_numPlanType) == 4 && sizeof(B_sysParaType) == 4,
              "CSCF enumerations are stored as 32-bit integers");

// --- Release causes: kind and place, as the call model records them ------------

#define CC_CAUSE_TYPE_LIST(X)      \
    X(causeType_unknown,       0) \
    X(causeType_failCode,      1) \
    X(causeType_q850Cause,     2) \
    X(causeType_sipStatusCode, 3)

// The first three non-zero kinds tell which enumeration the cause number belongs to, so a cause
// can be read only together with its kind: the same number may exist in more than one of them. The
// value 4 is kept out of the list, so its text is "0x00000004".
enum B_causeType : xi32 {
    CC_CAUSE_TYPE_LIST(CC_ENUM_ITEM)
    causeType_sipAndQ850 = 4, // the printer shows it as a number
};

#define CC_CAUSE_LOC1_LIST(X)   \
    X(causeLoc1_unknown,   0) \
    X(causeLoc1_cgUser,    1) \
    X(causeLoc1_cdUser,    2) \
    X(causeLoc1_abnCall,   3) \
    X(causeLoc1_oam,       4) \
    X(causeLoc1_localSys,  5) \
    X(causeLoc1_remoteSys, 6) \
    X(causeLoc1_svc,       7) \
    X(causeLoc1_qos,       8)

enum B_causeLoc1 : xi32 {
    CC_CAUSE_LOC1_LIST(CC_ENUM_ITEM)
};

#define CC_CAUSE_LOC2_LIST(X) \
    X(causeLoc2_unknown, 0) \
    X(causeLoc2_oBcc,    1) \
    X(causeLoc2_tBcc,    2) \
    X(causeLoc2_nrc,     3) \
    X(causeLoc2_svc,     4) \
    X(causeLoc2_other,   5)

// Values do not carry over between the two place enumerations: svc is 7 in B_causeLoc1 and 4 here,
// where 7 has no name.
enum B_causeLoc2 : xi32 {
    CC_CAUSE_LOC2_LIST(CC_ENUM_ITEM)
};

// Results of the address checks; the data handlers' other causes are not
// used by this library.
enum B_dhErrCause : xi32 {
    // Success is 0, so any other value is a failed check. The numbers are fixed, which is why 67
    // follows 1 directly.
    dhErrCause_OK                    = 0,
    dhErrCause_INPUT_PARAMETER_ERROR = 1,
    dhErrCause_INVALID_IP_VERSION    = 67,
};

// A second assertion is needed because these four types are declared after the first one.
static_assert(sizeof(B_causeType) == 4 && sizeof(B_causeLoc1) == 4 && sizeof(B_causeLoc2) == 4 &&
                  sizeof(B_dhErrCause) == 4,
              "CSCF enumerations are stored as 32-bit integers");

// --- Printers ------------------------------------------------------------------

// Constant texts: the enumerator's name, or the unknown text for a bound, a
// gap or any other value.
inline const xc8* STR_B_failCode(B_failCode b)
{
    // Each list entry becomes one case, so two entries with the same value would not compile.
    switch (b) {
        CC_FAIL_CODE_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return "Unknown FailCode";
}

inline const xc8* STR_B_sipStatusCode(B_sipStatusCode b)
{
    // For example, 486 returns "SC_486_Busy_Here" and 0 returns "SC_undefined", while the gap 409
    // and the bound 607 reach the default and return the unknown text.
    switch (b) {
        CC_SIP_STATUS_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return "Unknown SIP statusCode";
}

inline const xc8* STR_B_q850Cause(B_q850Cause b)
{
    switch (b) {
        CC_Q850_CAUSE_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    // The result is never null and points to constant text, so several results can be held at
    // once, unlike those of the cause type and place printers below.
    return "Unknown Q850 cause";
}

// Unnamed values are written as "0x%08X" into one 16-character buffer that
// the three share: each such call overwrites the text of the one before.
const xc8* STR_B_causeType(B_causeType b);
// A value of 9 gives "0x00000009", ten characters and the terminator, which fits the buffer. Copy
// such a text before the next call: two unnamed values printed in one statement would both show
// the one formatted last.
const xc8* STR_B_causeLoc1(B_causeLoc1 b);
const xc8* STR_B_causeLoc2(B_causeLoc2 b);

// Constant texts: the enumerator's name; "" for the bound and other values.
const xc8* STR_B_ipVer(B_ipVer b);
const xc8* STR_B_sysType(B_sysType b);
const xc8* STR_B_systemInfoType(B_systemInfoType b);
// The gap at 4 gives "" just like the bound, so an empty text does not tell which unlisted value
// was passed; log the number as well.
const xc8* STR_B_diaPeerType(B_diaPeerType b);
const xc8* STR_B_sysParaType(B_sysParaType b);
