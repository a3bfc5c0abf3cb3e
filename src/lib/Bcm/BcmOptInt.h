// Inside the OPTIONS service: the addresses its requests carry.
#pragma once

#include "Bcm/BcmOpt.h"

// This node's address for the exchange's peer (its IP family).
const xc8* bcmOptMyIPFor(const BcmOptCTX* pCTX, B_ipVer* pOwnVer);
// The Request-URI and the From URI of the exchange's OPTIONS, as
// snprintf writes them.
int bcmOptReqUri(const BcmOptCTX* pCTX, xc8* buf, xui32 size);
int bcmOptCallingUri(const BcmOptCTX* pCTX, xc8* buf, xui32 size);
