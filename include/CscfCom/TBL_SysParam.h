// Rows of the system-parameter tables that are also database tables. The
// data handlers write them into the shared segment and the call processes
// read them in place, so every byte is fixed: natural alignment, explicit
// fillers, a text of capacity N in N + 1 bytes. The records stay trivial:
// constructing one writes nothing (a reader may keep one on its stack, and a
// row is read over bytes that already hold data).
#pragma once

#include <cstddef>
#include <type_traits>

#include "BASE/Com/ComType.h"
#include "ENUM/CscfComENUM.h"

// Room of the text fields, without the terminator.
constexpr xsize_t CSCF_SYSINFO_VALUE_LEN = 40;
constexpr xsize_t CSCF_DESCR_LEN         = 64;
constexpr xsize_t CSCF_AUTH_NAME_LEN     = 32;
constexpr xsize_t CSCF_DOMAIN_LEN        = 64;
constexpr xsize_t CSCF_NUMPLAN_CODE_LEN  = 10;

struct R_CSCF_SYSTEM_INFO {
    xui8             VCID;
    xui8             FILLER1[3];
    B_systemInfoType C_SYSTEMINFO_TYPE;
    xc8              C_VALUE[CSCF_SYSINFO_VALUE_LEN + 1];
    xc8              C_DESCR[CSCF_DESCR_LEN + 1];
    xui8             FILLER2[2];
};
static_assert(sizeof(R_CSCF_SYSTEM_INFO) == 116);
static_assert(offsetof(R_CSCF_SYSTEM_INFO, C_SYSTEMINFO_TYPE) == 4 && offsetof(R_CSCF_SYSTEM_INFO, C_VALUE) == 8 &&
              offsetof(R_CSCF_SYSTEM_INFO, C_DESCR) == 49);

struct R_CSCF_TIMER_INFO {
    xui8        VCID;
    xui8        FILLER1[3];
    B_TimerType C_TIMER_ID;
    B_TimerUnit C_VALUE_TYPE;
    xui32       C_VALUE;
    xui32       C_MIN_VALUE;
    xui32       C_MAX_VALUE;
    xui32       C_DEF_VALUE;
    xc8         C_DESCR[CSCF_DESCR_LEN + 1];
    xui8        FILLER2[3];
};
static_assert(sizeof(R_CSCF_TIMER_INFO) == 96);
static_assert(offsetof(R_CSCF_TIMER_INFO, C_TIMER_ID) == 4 && offsetof(R_CSCF_TIMER_INFO, C_VALUE_TYPE) == 8 &&
              offsetof(R_CSCF_TIMER_INFO, C_VALUE) == 12 && offsetof(R_CSCF_TIMER_INFO, C_MIN_VALUE) == 16 &&
              offsetof(R_CSCF_TIMER_INFO, C_MAX_VALUE) == 20 && offsetof(R_CSCF_TIMER_INFO, C_DEF_VALUE) == 24 &&
              offsetof(R_CSCF_TIMER_INFO, C_DESCR) == 28);

struct R_CSCF_AUTH_DATA {
    xui8  VCID;
    xui8  FILLER1[3];
    xui32 C_AUTH_IDX;
    xc8   C_SIP_AUTH[CSCF_AUTH_NAME_LEN + 1];
    xc8   C_DIA_AUTH[CSCF_AUTH_NAME_LEN + 1];
    xui8  FILLER2[2];
};
static_assert(sizeof(R_CSCF_AUTH_DATA) == 76);
static_assert(offsetof(R_CSCF_AUTH_DATA, C_AUTH_IDX) == 4 && offsetof(R_CSCF_AUTH_DATA, C_SIP_AUTH) == 8 &&
              offsetof(R_CSCF_AUTH_DATA, C_DIA_AUTH) == 41);

struct R_CSCF_OVLD_CONF {
    xui8      VCID;
    xui8      FILLER1[1];
    xui16     C_HOST_ID;
    B_ovldMth C_METHOD;
    xui32     C_MAN_CPS;
    xui32     C_MAN_RPS;
    xui32     C_MAN_CPU_MIN;
    xui32     C_MAN_CPU_MAJ;
    xui32     C_MAN_CPU_CRI;
    xui32     C_MAN_GAP_MIN;
    xui32     C_MAN_GAP_MAJ;
    xui32     C_MAN_GAP_CRI;
    xc8       C_DESCR[CSCF_DESCR_LEN + 1];
    xui8      FILLER2[3];
};
static_assert(sizeof(R_CSCF_OVLD_CONF) == 108);
static_assert(offsetof(R_CSCF_OVLD_CONF, C_HOST_ID) == 2 && offsetof(R_CSCF_OVLD_CONF, C_METHOD) == 4 &&
              offsetof(R_CSCF_OVLD_CONF, C_MAN_CPS) == 8 && offsetof(R_CSCF_OVLD_CONF, C_MAN_RPS) == 12 &&
              offsetof(R_CSCF_OVLD_CONF, C_MAN_CPU_MIN) == 16 && offsetof(R_CSCF_OVLD_CONF, C_MAN_CPU_MAJ) == 20 &&
              offsetof(R_CSCF_OVLD_CONF, C_MAN_CPU_CRI) == 24 && offsetof(R_CSCF_OVLD_CONF, C_MAN_GAP_MIN) == 28 &&
              offsetof(R_CSCF_OVLD_CONF, C_MAN_GAP_MAJ) == 32 && offsetof(R_CSCF_OVLD_CONF, C_MAN_GAP_CRI) == 36 &&
              offsetof(R_CSCF_OVLD_CONF, C_DESCR) == 40);

// Ends without filler.
struct R_CSCF_NUM_PLAN {
    xui8          VCID;
    xui8          FILLER1[3];
    xui32         C_NUMPLAN_IDX;
    B_numPlanType C_REQURI_NUM_TYPE;
    B_numPlanType C_TO_HDR_NUM_TYPE;
    xc8           C_COUNTRY_CODE[CSCF_NUMPLAN_CODE_LEN + 1];
    xc8           C_TOLL_ACCESS_CODE[CSCF_NUMPLAN_CODE_LEN + 1];
    xc8           C_INTL_ACCESS_CODE[CSCF_NUMPLAN_CODE_LEN + 1];
    xc8           C_VIDEO_ACCESS_CODE[CSCF_NUMPLAN_CODE_LEN + 1];
};
static_assert(sizeof(R_CSCF_NUM_PLAN) == 60);
static_assert(offsetof(R_CSCF_NUM_PLAN, C_NUMPLAN_IDX) == 4 && offsetof(R_CSCF_NUM_PLAN, C_REQURI_NUM_TYPE) == 8 &&
              offsetof(R_CSCF_NUM_PLAN, C_TO_HDR_NUM_TYPE) == 12 && offsetof(R_CSCF_NUM_PLAN, C_COUNTRY_CODE) == 16 &&
              offsetof(R_CSCF_NUM_PLAN, C_TOLL_ACCESS_CODE) == 27 &&
              offsetof(R_CSCF_NUM_PLAN, C_INTL_ACCESS_CODE) == 38 &&
              offsetof(R_CSCF_NUM_PLAN, C_VIDEO_ACCESS_CODE) == 49);

struct R_CSCF_HOME_DOMAIN {
    xui8  VCID;
    xc8   C_DOMAIN[CSCF_DOMAIN_LEN + 1];
    xui8  FILLER1[2];
    xui32 C_DEF_AUTH_TYPE;
    xui16 C_DOMAIN_SHM_IDX;
    xc8   C_DESCR[CSCF_DESCR_LEN + 1];
    xui8  FILLER2[1];
};
static_assert(sizeof(R_CSCF_HOME_DOMAIN) == 140);
static_assert(offsetof(R_CSCF_HOME_DOMAIN, C_DOMAIN) == 1 && offsetof(R_CSCF_HOME_DOMAIN, C_DEF_AUTH_TYPE) == 68 &&
              offsetof(R_CSCF_HOME_DOMAIN, C_DOMAIN_SHM_IDX) == 72 && offsetof(R_CSCF_HOME_DOMAIN, C_DESCR) == 74);

static_assert(std::is_trivial_v<R_CSCF_SYSTEM_INFO> && std::is_standard_layout_v<R_CSCF_SYSTEM_INFO>);
static_assert(std::is_trivial_v<R_CSCF_TIMER_INFO> && std::is_standard_layout_v<R_CSCF_TIMER_INFO>);
static_assert(std::is_trivial_v<R_CSCF_AUTH_DATA> && std::is_standard_layout_v<R_CSCF_AUTH_DATA>);
static_assert(std::is_trivial_v<R_CSCF_OVLD_CONF> && std::is_standard_layout_v<R_CSCF_OVLD_CONF>);
static_assert(std::is_trivial_v<R_CSCF_NUM_PLAN> && std::is_standard_layout_v<R_CSCF_NUM_PLAN>);
static_assert(std::is_trivial_v<R_CSCF_HOME_DOMAIN> && std::is_standard_layout_v<R_CSCF_HOME_DOMAIN>);
