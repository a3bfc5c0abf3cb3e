// Row of the Diameter-peer table. A shared format, pinned byte by byte.
#pragma once

#include <cstddef>
#include <type_traits>

#include "BASE/Com/ComType.h"
#include "CscfCom/TBL_SysParam.h"
#include "ENUM/CscfComENUM.h"

// Fixes one Diameter-peer row as 260 bytes of plain data, with the identity, realm and address as
// 65-byte texts and the remaining settings as 4-byte members. Fillers spell out the alignment
// gaps, and the assertions after it stop the build when the size, a checked offset or the
// triviality changes.
struct R_CSCF_DIA_PEER {
    xui8           VCID;
    xui8           FILLER1[3];
    B_sysType      C_SYS_TYPE;
    xc8            C_IDENTITY[CSCF_DOMAIN_LEN + 1];
    xc8            C_REALM[CSCF_DOMAIN_LEN + 1];
    // The texts end at 8 + 2 * 65 = 138; two bytes lead to C_PEER_TYPE at 140.
    xui8           FILLER2[2];
    B_diaPeerType  C_PEER_TYPE;
    Boolean        C_IS_DEFAULT_ROUTING;
    xc8            C_IP[CSCF_DOMAIN_LEN + 1];
    xui8           FILLER3[3];
    xui32          C_PORT;
    B_ipVer        C_IP_VER;
    B_diaProtoType C_PROTOCOL;
    B_diaPeerState C_STATUS;
    Boolean        C_IS_DACT_BY_USER;
    xui32          C_DWR_RETRY_NUM;
    xui32          C_TR_TIME;
    HssAvpType     C_AVPSELECT;
    Boolean        C_USE_RESTORATION;
    // The two reserve words belong to the format: they sit at 252 and 256 and complete the 260
    // bytes, so removing one fails the size check.
    xui32          C_RESERVE1;
    xui32          C_RESERVE2;
};
static_assert(sizeof(R_CSCF_DIA_PEER) == 260);
static_assert(offsetof(R_CSCF_DIA_PEER, C_SYS_TYPE) == 4 && offsetof(R_CSCF_DIA_PEER, C_IDENTITY) == 8 &&
              offsetof(R_CSCF_DIA_PEER, C_REALM) == 73 && offsetof(R_CSCF_DIA_PEER, C_PEER_TYPE) == 140 &&
              offsetof(R_CSCF_DIA_PEER, C_IS_DEFAULT_ROUTING) == 144 && offsetof(R_CSCF_DIA_PEER, C_IP) == 148 &&
              offsetof(R_CSCF_DIA_PEER, C_PORT) == 216 && offsetof(R_CSCF_DIA_PEER, C_IP_VER) == 220 &&
              offsetof(R_CSCF_DIA_PEER, C_PROTOCOL) == 224 && offsetof(R_CSCF_DIA_PEER, C_STATUS) == 228 &&
              offsetof(R_CSCF_DIA_PEER, C_IS_DACT_BY_USER) == 232 &&
              offsetof(R_CSCF_DIA_PEER, C_DWR_RETRY_NUM) == 236 && offsetof(R_CSCF_DIA_PEER, C_TR_TIME) == 240 &&
              offsetof(R_CSCF_DIA_PEER, C_AVPSELECT) == 244 && offsetof(R_CSCF_DIA_PEER, C_USE_RESTORATION) == 248 &&
              offsetof(R_CSCF_DIA_PEER, C_RESERVE1) == 252 && offsetof(R_CSCF_DIA_PEER, C_RESERVE2) == 256);
static_assert(std::is_trivial_v<R_CSCF_DIA_PEER> && std::is_standard_layout_v<R_CSCF_DIA_PEER>);
