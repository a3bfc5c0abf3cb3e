// The OAM agent's own log: every received pack, every request handed to
// the application and every response it reports, one block of lines each,
// in slot 0 of an OaLog. The texts of the agent API's enumerations.
//
// One process-wide block of 65535 characters (a longer block is cut at its
// end) and one buffer for unknown values: not reentrant.
#pragma once

#include "CFS/OAMA/ACom/OaLog.h"
#include "CFS/OAMA/Al/Oal/OalType.h"

constexpr xui32 OAL_LOG_BLOCK_LEN = 65535;

OalRtn oalRecvMsgLogWrite(const xuc8* pBuff, xui32 buffLen, OaLog* pOaLog);
OalRtn oalReqLogWrite(OalLib libType, const OalReq* pReq, OaLog* pOaLog);
// Configuration values whose parameter name speaks of a password, secret
// or key are written as "****".
OalRtn oalResLogWrite(OalLib libType, const OalRes* pRes, OaLog* pOaLog);

// "Unknown[%d]" for other values, overwritten by the next unknown value.
const xc8* oalRtn2Str(OalRtn rtn);
const xc8* oalLib2Str(OalLib libType);
const xc8* oalNotify2Str(OalNotify notify);
const xc8* oalStatus2Str(OalStatus status);
const xc8* oalConfSrc2Str(OalConfSrcFlag flag);
const xc8* oalTraceChoice2Str(OalTraceReqChoice choice);
