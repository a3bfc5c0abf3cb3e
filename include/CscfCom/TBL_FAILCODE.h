// Rows of the fail-code segment. The data handlers write them and the call
// processes read them in place, so every byte is fixed: natural alignment,
// explicit fillers, a text of capacity 16 in 17 bytes (a writer may leave it
// without NUL: read at most 16). The records stay trivial.
#pragma once

#include <cstddef>
#include <type_traits>

#include "BASE/Com/ComType.h"
#include "ENUM/B_failCode.h"
#include "ENUM/B_q850Cause.h"
#include "ENUM/B_sipStatusCode.h"
#include "ENUM/CcEnumList.h"

constexpr xsize_t CSCF_ANNM_ID_LEN = 16;

// Language of an announcement; X(name, value).
#define CC_ANNM_LANG_LIST(X)   \
    X(annmLangType_none, 0)    \
    X(annmLangType_kor,  1)    \
    X(annmLangType_eng,  2)

enum B_annmLangType : xi32 {
    CC_ANNM_LANG_LIST(CC_ENUM_ITEM)
    annmLangType_max = 3, // bound, not a language
};

// The enumerator's name; "" for the bound and any other value.
inline const xc8* STR_B_annmLangType(B_annmLangType b)
{
    switch (b) {
        CC_ANNM_LANG_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return "";
}

// Operator mapping of one internal fail code; the key is C_FAIL_CODE.
struct R_CSCF_FAIL_CODE {
    xui8            VCID;
    xui8            mFiller1[3];
    B_failCode      C_FAIL_CODE;
    B_q850Cause     C_Q850_CAUSE;
    B_sipStatusCode C_SIP_STATUS_CODE;
    xc8             C_ANNM_ID[CSCF_ANNM_ID_LEN + 1]; // "" when no announcement is played
    xui8            mFiller2[3];
};

// The key is C_Q850_CAUSE.
struct R_CSCF_Q850_CAUSE {
    xui8            VCID;
    xui8            mFiller1[3];
    B_q850Cause     C_Q850_CAUSE;
    B_failCode      C_FAIL_CODE;
    B_sipStatusCode C_SIP_STATUS_CODE;
};

// The key is C_SIP_STATUS_CODE.
struct R_CSCF_SIP_STATUS_CODE {
    xui8            VCID;
    xui8            mFiller1[3];
    B_sipStatusCode C_SIP_STATUS_CODE;
    B_failCode      C_FAIL_CODE;
    B_q850Cause     C_Q850_CAUSE;
};

// The key is the first 16 bytes of C_ANNM_ID.
struct R_CSCF_ANNM_CODE {
    xui8           VCID;
    xc8            C_ANNM_ID[CSCF_ANNM_ID_LEN + 1];
    xui8           mFiller1[2];
    B_annmLangType C_LANG_1;
    B_annmLangType C_LANG_2; // annmLangType_none when there is none
    xui32          C_ITERATION;
    xui32          C_INTERVAL; // pause between plays, in tens of the play unit
    xc8            C_MRF_ANNM_ID[CSCF_ANNM_ID_LEN + 1];
    xc8            C_DESC_ANNM[CSCF_ANNM_ID_LEN + 1];
    xui8           mFiller2[2];
};

static_assert(std::is_trivial_v<R_CSCF_FAIL_CODE> && std::is_standard_layout_v<R_CSCF_FAIL_CODE>);
static_assert(std::is_trivial_v<R_CSCF_ANNM_CODE> && std::is_standard_layout_v<R_CSCF_ANNM_CODE>);
static_assert(sizeof(B_failCode) == 4 && sizeof(B_q850Cause) == 4 && sizeof(B_sipStatusCode) == 4 &&
              sizeof(B_annmLangType) == 4);
static_assert(sizeof(R_CSCF_FAIL_CODE) == 36 && offsetof(R_CSCF_FAIL_CODE, C_FAIL_CODE) == 4 &&
              offsetof(R_CSCF_FAIL_CODE, C_Q850_CAUSE) == 8 && offsetof(R_CSCF_FAIL_CODE, C_SIP_STATUS_CODE) == 12 &&
              offsetof(R_CSCF_FAIL_CODE, C_ANNM_ID) == 16);
static_assert(sizeof(R_CSCF_Q850_CAUSE) == 16 && offsetof(R_CSCF_Q850_CAUSE, C_Q850_CAUSE) == 4 &&
              offsetof(R_CSCF_Q850_CAUSE, C_FAIL_CODE) == 8 && offsetof(R_CSCF_Q850_CAUSE, C_SIP_STATUS_CODE) == 12);
static_assert(sizeof(R_CSCF_SIP_STATUS_CODE) == 16 && offsetof(R_CSCF_SIP_STATUS_CODE, C_SIP_STATUS_CODE) == 4 &&
              offsetof(R_CSCF_SIP_STATUS_CODE, C_FAIL_CODE) == 8 &&
              offsetof(R_CSCF_SIP_STATUS_CODE, C_Q850_CAUSE) == 12);
static_assert(sizeof(R_CSCF_ANNM_CODE) == 72 && offsetof(R_CSCF_ANNM_CODE, C_ANNM_ID) == 1 &&
              offsetof(R_CSCF_ANNM_CODE, C_LANG_1) == 20 && offsetof(R_CSCF_ANNM_CODE, C_LANG_2) == 24 &&
              offsetof(R_CSCF_ANNM_CODE, C_ITERATION) == 28 && offsetof(R_CSCF_ANNM_CODE, C_INTERVAL) == 32 &&
              offsetof(R_CSCF_ANNM_CODE, C_MRF_ANNM_ID) == 36 && offsetof(R_CSCF_ANNM_CODE, C_DESC_ANNM) == 53);
