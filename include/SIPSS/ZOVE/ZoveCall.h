// The I-CSCF's call contexts.
#pragma once

#include "Bcm/BcmBcsm.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"

// The call context of a BCSM id: the row of its cluster and slot whose id is
// the whole id, made by this instance; null otherwise.
BcmICallCTX* zoveCallFindCTX(BcmBcsmId callId);
