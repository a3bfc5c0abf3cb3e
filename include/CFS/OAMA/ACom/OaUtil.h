// Texts, party addresses, key and time helpers shared by the OAM link and
// the OAM agent. The texts live in static buffers (oaUtilTmpStr for the
// enumeration and address texts, oaUtilTmpStr2 for the message texts): never
// pass two results of one buffer to one format call.
#pragma once

#include <sys/types.h>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkType.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "CFS/OAMA/ACom/OaMsgType.h"
#include <initializer_list>
#include <utility>

#include "BASE/Util/ULog.h"

extern xc8 oaUtilTmpStr[128];
extern xc8 oaUtilTmpStr2[10240];

// Fallback block ids for names the configuration store does not know.
struct OaIfBlkNameAndId {
    const xc8* mName;
    xBlockID   mId;
};
extern const OaIfBlkNameAndId gBlkNameAndId[];

const xc8* oaUtilMsgType2Str(OaMsgType type);
const xc8* oaUtilOaRtn2Str(OaRtn rtn);
const xc8* oaUtilBkRtn2Str(BkRtn rtn);
const xc8* oaUtilShmRtn2Str(ShmRtn rtn);
const xc8* oaUtilSvcSt2Str(OaMsgBdSvc svc);
const xc8* oaUtilMsgBdRet2Str(OaMsgBdRet ret);
const xc8* oaUtilOammSt2Str(OaMsgBdOammSt st);
const xc8* oaUtilOaIfEvent2Str(OaIfEvent ev);
const xc8* oaUtilOaIfType2Str(OaIfType type);
const xc8* oaUtilOaIfStatus2Str(OaIfStatus st);
const xc8* oaUtilXmlType2Str(OaMsgXmlType type);
const xc8* oaUtilTCPState2Str(BkCTCPState st);
const xc8* oaUtilModId2Str(OaModId mod);

// "ptr(%p) sys(%d) host(%d), blk(%d), inst(%d)"; null for a null address.
xc8* oaUtilBlkPhy2Str(const OaBlkPhy* pBlkPhy);
xc8* oaUtilConnId2Str(const OaConnId* pConnId);

OaRtn oaUtilGetBlkIdByBlkName(const xc8* blkName, xBlockID* pBlkId);
// Turns a fallback id into the id the store gives its name.
OaRtn oaUtilGetBlkIdByPrivateId(xBlockID* pBlkId);

// hostId 0 is the own host, sysId 255 the own system.
OaRtn oaUtilBlkInfo2BlkPhy(const OaIfBlkInfo* pBlkInfo, OaBlkPhy* pRet, xui32 sysId, xHostID hostId);
OaRtn oaUtilGetOmifConnId(OaConnId* pConnId);
// pRetSysId may be null: the id is then only read and kept.
OaRtn oaUtilGetSystemId(xui32* pRetSysId);
// Forgets the kept host and system ids, so the next use reads the store.
void oaUtilClearIdCache();

OaRtn oaUtilConnId2IpcId(const OaConnId* pConnId, IpcPhysicalID* pIpcId);
OaRtn oaUtilIpcId2ConnId(const IpcPhysicalID* pIpcId, OaConnId* pConnId, xui32 sysId);

// (prefix << 16) + (blkId << 8) + instId; instId below 100.
OaRtn oaUtilGetShmKey(xBlockID blkId, xInstID instId, key_t* pShmKey);
OaRtn oaUtilGetSemKey(xBlockID blkId, xInstID instId, key_t* pSemKey);

// Local time as "%Y%m%d%H%M%S"; buffLen must hold the 14 digits and NUL.
OaRtn oaUtilTime2Str(xui64 timeVal, xc8* pBuff, xui32 buffLen);
OaRtn oaUtilStr2Time(const xc8* pBuff, xui64& occurTime);

// Leading optionally signed decimal digits as atol reads them, wrapping
// in 64 bits instead of overflowing; 0 without digits.
xi64 oaUtilAtol(const xc8* pStr);

OaRtn oaUtilPrintMsgFmt(const OaMsgFmt* pMsg, Boolean isBody);
OaRtn oaUtilPrintMsgPack(const OaMsgPackHeader* pPack);
xc8*  oaUtilMsgFmt2Str(const OaMsgFmt* pMsg);
xc8*  oaUtilMsgPack2Str(const OaMsgPackHeader* pPack);

// Logs "invalid parameter(<name>=null)" for the first missing argument and
// tells whether there was one.
inline bool oaNullArg(const char* src, std::initializer_list<std::pair<const void*, const char*>> args)
{
    for (const auto& a : args) {
        if (a.first == nullptr) {
            ULOG(LOG_MIN, MOD_LIBOAMA, src, "invalid parameter(%s=null)", a.second);
            return true;
        }
    }
    return false;
}
