// Message ids between the CSCF processes and their sibling blocks. The top
// byte is the kind: 1 request, 2 answer, 3 notification.
#pragma once

#include "BASE/Com/ComType.h"

// Cx queries to the Diameter block: requests 0x01950bc9 plus an index,
// answers 0x02950bc9 plus the same index.
constexpr xui32 CSCF_rqCxUserRegStatus     = 0x01950bc9;
constexpr xui32 CSCF_rqCxRegNotify         = 0x01950bca;
constexpr xui32 CSCF_rqCxDeRegNotify       = 0x01950bcb;
constexpr xui32 CSCF_rqCxNetworkDereg      = 0x01950bcc;
constexpr xui32 CSCF_rqCxUserLocation      = 0x01950bcd;
constexpr xui32 CSCF_rqCxUserProfileUpdate = 0x01950bce;
constexpr xui32 CSCF_rqCxAuthentication    = 0x01950bcf;
constexpr xui32 CSCF_rqCxOamDeReg          = 0x01950bd0;
constexpr xui32 CSCF_rqCxOamReReg          = 0x01950bd1;
constexpr xui32 CSCF_rsCxUserRegStatus     = 0x02950bc9;
constexpr xui32 CSCF_rsCxRegNotify         = 0x02950bca;
constexpr xui32 CSCF_rsCxDeRegNotify       = 0x02950bcb;
constexpr xui32 CSCF_rsCxNetworkDereg      = 0x02950bcc;
constexpr xui32 CSCF_rsCxUserLocation      = 0x02950bcd;
constexpr xui32 CSCF_rsCxUserProfileUpdate = 0x02950bce;
constexpr xui32 CSCF_rsCxAuthentication    = 0x02950bcf;
constexpr xui32 CSCF_rsCxOamDeReg          = 0x02950bd0;
constexpr xui32 CSCF_rsCxOamReReg          = 0x02950bd1;

// Routing (number-routing block) and domain status (block NRSH).
constexpr xui32 CSCF_rqTran       = 0x01950e2e;
constexpr xui32 CSCF_rsTran       = 0x02950e2e;
constexpr xui32 CSCF_rsDomainTran = 0x02950e2f;
constexpr xui32 CSCF_rqDomSts     = 0x01950e32;
constexpr xui32 CSCF_rsDomSts     = 0x02950e32;

// Announcement player.
constexpr xui32 CSCF_rqPlayAnn         = 0x01950e26;
constexpr xui32 CSCF_rqCancelAnn       = 0x01950e27;
constexpr xui32 CSCF_nfSessEstablished = 0x03950e28;
constexpr xui32 CSCF_nfOperComplete    = 0x03950e29;

// Charging records to the charging block.
constexpr xui32 CSCF_nfChargingInfo = 0x03950e2a;

// Data handlers, statistics and call release.
constexpr xui32 CSCF_nfShmInfo = 0x03950e3e;
constexpr xui32 CSCF_rqSipStat = 0x01950e3f;
constexpr xui32 CSCF_rsSipStat = 0x02950e3f;
constexpr xui32 CSCF_nfRelCall = 0x03950e40;
