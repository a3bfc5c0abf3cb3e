// Row of the load-distributor table: the domain names, addresses and SIP
// ports of one kind of CSCF system. A shared format, pinned byte by byte.
#pragma once

#include <cstddef>
#include <type_traits>

#include "BASE/Com/ComType.h"
#include "CscfCom/TBL_SysParam.h"
#include "ENUM/CscfComENUM.h"

// Fixes one load-distributor row as 300 bytes of plain data: 65-byte texts sized by
// CSCF_DOMAIN_LEN, 4-byte members, and fillers that spell out the alignment gaps. The assertions
// after it stop the build when the size, a checked offset or the triviality changes.
struct R_CSCF_LD_INFO {
    xui8      VCID;
    xui8      FILLER1[3];
    B_sysType C_SYS_TYPE;
    B_ipVer   C_IP_VER;
    xc8       C_SYSTEM_DOMAIN[CSCF_DOMAIN_LEN + 1];
    xc8       C_IP[CSCF_DOMAIN_LEN + 1];
    // C_SYSTEM_DOMAIN and C_IP take 2 * 65 bytes from offset 12 and end at 142, so two bytes are
    // needed to bring C_PORT to 144.
    xui8      FILLER2[2];
    xui32     C_PORT;
    xui32     C_TERM_PORT;
    xui32     C_SIGCOMP_PORT;
    xui32     C_IPSEC_PORT;
    xc8       C_IP_V6[CSCF_DOMAIN_LEN + 1];
    xui8      FILLER3[3];
    Boolean   C_IP_MODE;
    xc8       C_SYSTEM_DOMAIN_V6[CSCF_DOMAIN_LEN + 1];
    xui8      FILLER4[3];
};
static_assert(sizeof(R_CSCF_LD_INFO) == 300);
static_assert(offsetof(R_CSCF_LD_INFO, C_SYS_TYPE) == 4 && offsetof(R_CSCF_LD_INFO, C_IP_VER) == 8 &&
              offsetof(R_CSCF_LD_INFO, C_SYSTEM_DOMAIN) == 12 && offsetof(R_CSCF_LD_INFO, C_IP) == 77 &&
              offsetof(R_CSCF_LD_INFO, C_PORT) == 144 && offsetof(R_CSCF_LD_INFO, C_TERM_PORT) == 148 &&
              offsetof(R_CSCF_LD_INFO, C_SIGCOMP_PORT) == 152 && offsetof(R_CSCF_LD_INFO, C_IPSEC_PORT) == 156 &&
              offsetof(R_CSCF_LD_INFO, C_IP_V6) == 160 && offsetof(R_CSCF_LD_INFO, C_IP_MODE) == 228 &&
              offsetof(R_CSCF_LD_INFO, C_SYSTEM_DOMAIN_V6) == 232);
static_assert(std::is_trivial_v<R_CSCF_LD_INFO> && std::is_standard_layout_v<R_CSCF_LD_INFO>);
