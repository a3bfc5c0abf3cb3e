// Called-number normalisation between the global form ("+", country code)
// and the local dialling form, over row 1 of the numbering plan (or a
// default plan when the row is missing).
#pragma once

#include "BASE/Com/ComType.h"
#include "ENUM/B_nrcReq.h"

constexpr xsize_t CC_ADDR_FIELD_LEN = 64; // each field, its NUL included

// A party's address; each field a NUL-terminated text.
struct T_addrInfo {
    xc8 mUserInfo[CC_ADDR_FIELD_LEN];
    xc8 mDomain[CC_ADDR_FIELD_LEN];
    xc8 mPhoneContext[CC_ADDR_FIELD_LEN];
};
static_assert(sizeof(T_addrInfo) == 192);

// Both write the converted number of iAddr->mUserInfo into oAddr and answer
// uTrue when it differs from the input; uFalse when it is equal, or the input
// has a domain, holds nothing dialable, or the result would not fit its
// field (the output is then untouched). Global2Local also writes the
// country as mPhoneContext; neither writes mDomain.
Boolean ccNumberNormalize_Global2Local(T_addrInfo* oAddr, T_addrInfo* iAddr);
Boolean ccNumberNormalize_Local2Global(T_addrInfo* oAddr, T_addrInfo* iAddr);
