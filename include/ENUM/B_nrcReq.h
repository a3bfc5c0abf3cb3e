// Kind of a routing request to the number-routing block.
#pragma once

#include "ENUM/CcEnumList.h"

// X(name, value) in value order.
#define CC_NRC_REQ_LIST(X)                       \
    X(NrcReq_none,                           0)  \
    X(NrcReq_p_register_chk_RoamingDomain,   1)  \
    X(NrcReq_p_routing,                      2)  \
    X(NrcReq_s_psi_routing,                  3)  \
    X(NrcReq_s_tas_routing,                  4)  \
    X(NrcReq_s_routing,                      5)  \
    X(NrcReq_i_register_chk_RoamingNetwork,  6)  \
    X(NrcReq_i_uaa_capaSelection,            7)  \
    X(NrcReq_i_invite_chk_ioi,               8)  \
    X(NrcReq_i_routing,                      9)  \
    X(NrcReq_x_mrf_routing,                  10)

enum B_nrcReq : xi32 {
    CC_NRC_REQ_LIST(CC_ENUM_ITEM)
    NrcReq_max = 11, // bound, not a request
};
static_assert(sizeof(B_nrcReq) == 4);

// The enumerator's name; "" for the bound and any other value.
inline const xc8* STR_B_nrcReq(B_nrcReq b)
{
    switch (b) {
        CC_NRC_REQ_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return "";
}
