// Header filling of outgoing OAM messages, library and module ids, and the
// texts of the agent's enumerations. The texts share one static buffer:
// not reentrant, use each at once.
#pragma once

#include "CFS/OAMA/Al/Al/AlMg.h"

class AlMg;

OaRtn       alUtilMakeMsg(AlMg* pMg, OaMsgType msgType, OalLib srcLib, OaModId dstModId, OaMsgFmt* pRetMsg);
OaRtn       alUtilModifyMsg(AlMg* pMg, OalLib libType, OaMsgFmt* pRetMsg);
OaModId     alUtilGetModId(OalLib libType);
OalLib      alUtilGetLibType(OaModId modId);
const xc8*  alUtilDmId2Str(const AlDmId* pDmId);
const xc8*  alUtilBlkInfo2Str(const OalBlkInfo* pBlkInfo);
xi32        alUtilSizeOfDataType(STAT_DATA_TYPE type);

const xc8* alUtilConnectSt2Str(AlConnSt connSt);
const xc8* alUtilRegProcSt2Str(AlRegProcSt regSt);
const xc8* alUtilRegSt2Str(AlRegSt regSt);
const xc8* alUtilSvcSt2Str(AlSvcSt svcSt);
const xc8* alUtilMsgBdlType2Str(AlMsgBdlType bdlType);
const xc8* alUtilLibType2Str(OalLib libType);
const xc8* alUtilNtfyType2Str(AlNtfy ntfyType);
