// Request and response information of the agent's libraries as field
// bodies (the field codec of the OAM link). One process-wide codec: one
// encode or decode at a time, on the event-loop thread.
#pragma once

#include "CFS/OAMA/ACom/OaMsgType.h"
#include "CFS/OAMA/Al/Oal/OalType.h"

// *pBuffLen: the room on entry, the encoded length after success; left at
// the room on failure. Images go out from a zeroed copy: no pointer slot or
// gap carries this process's bytes.
OaRtn alMsgEncode(OalConfResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen);
OaRtn alMsgEncode(OalMsrmtResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen);
OaRtn alMsgEncode(OalRscmtResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen);
OaRtn alMsgEncode(OalTestResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen);
OaRtn alMsgEncode(OalTraceResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen);
OaRtn alMsgEncode(OalEventResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen);

// Fields past the body fail; a field shorter than its target fills only its
// first bytes and nothing else of the record is cleared.
OaRtn alMsgDecode(xuc8* pBuffer, xui32 buffLen, OalConfReqInfo* pReqInfo);
OaRtn alMsgDecode(xuc8* pBuffer, xui32 buffLen, OalMsrmtReqInfo* pReqInfo);
OaRtn alMsgDecode(xuc8* pBuffer, xui32 buffLen, OalRscmtReqInfo* pReqInfo);
OaRtn alMsgDecode(xuc8* pBuffer, xui32 buffLen, OalTestReqInfo* pReqInfo);
OaRtn alMsgDecode(xuc8* pBuffer, xui32 buffLen, OalTraceReqInfo* pReqInfo);
