/*
 * Fills in the addressing part of agent message headers, translates between library types and
 * module ids, and turns enum values and ids into text for log lines. Both message helpers go
 * through addressOf(), which finds the transmit entity of a started library in the given AlMg; the
 * entity's mDmId becomes the destination block and mMyBlkPhy the source block. Known enum values
 * come back as string literals. Unknown values and block info are formatted into one shared
 * buffer, so that text has to be used before the next call that formats.
 */
#include "CFS/OAMA/Al/Al/AlUtil.h"

#include <cstdio>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Al/AlMgTrs.h"

namespace {

constexpr const char* kSrc = "AlUtil";

// Written by unknown() and alUtilBlkInfo2Str(). A pointer returned by either shows the text of the
// latest call, so two such results cannot stand in one log statement.
xc8 sAlTmpStr[128];

// A value of 9 gives "Unknown(9)".
const xc8* unknown(xi32 v)
{
    snprintf(sAlTmpStr, sizeof(sAlTmpStr), "Unknown(%d)", (int)v);
    return sAlTmpStr;
}

struct LibMod {
    OalLib  mLib;
    OaModId mMod;
};
// Serves the lookup in both directions. Each library and each module id appears once, so the loops
// below need no early exit; a duplicate row would make the last one win.
constexpr LibMod kLibMod[] = {
    {oalLib_Event, oaModIdAlEvt}, {oalLib_Msrmt, oaModIdAlMsrmt}, {oalLib_Conf, oaModIdAlCfg},
    {oalLib_Rscmt, oaModIdAlRscmt}, {oalLib_Trace, oaModIdAlTrc},   {oalLib_Test, oaModIdAlTst},
};

// The transmit entity serving a started library, or null.
AlMgTrsEntity* libEntity(AlMg* pMg, OalLib lib)
{
    // The range test comes first because lib is used as an index. It also refuses oalLib_Max,
    // which alUtilGetLibType() returns for a module id outside the table.
    if (lib < oalLib_Event || lib >= oalLib_Max || pMg->mLibMnt[lib] == nullptr)
        return nullptr;
    return pMg->mLibMnt[lib]->mTrsMnt;
}

// Both addressing helpers need a started library; a caller that has none
// is refused rather than followed through null.
OaRtn addressOf(AlMg* pMg, OalLib lib, OaMsgFmt* pRetMsg, AlMgTrsEntity** ppEnt)
{
    // Has to run before libEntity(), which reads pMg without a test of its own.
    if (oaNullArg(kSrc, {{pMg, "pMg"}, {pRetMsg, "pRetMsg"}}))
        return oaRtnInvalidParm;
    *ppEnt = libEntity(pMg, lib);
    // Also reached when the library is mounted but its mTrsMnt is null.
    if (*ppEnt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s) not started", alUtilLibType2Str(lib));
        return oaRtnInvalidState;
    }
    return oaRtnSuccess;
}

} // namespace

// Sets the type and both addresses only; the body and mBodySize stay with the caller. When
// addressOf() refuses, the message is left untouched.
OaRtn alUtilMakeMsg(AlMg* pMg, OaMsgType msgType, OalLib srcLib, OaModId dstModId, OaMsgFmt* pRetMsg)
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", "alUtilMakeMsg");
    AlMgTrsEntity* ent = nullptr;
    OaRtn          r = addressOf(pMg, srcLib, pRetMsg, &ent);
    if (r == oaRtnSuccess) {
        pRetMsg->mHeader.mType = msgType;
        pRetMsg->mHeader.mDstId.mBlk = ent->mDmId;
        pRetMsg->mHeader.mDstId.mMod = dstModId;
        pRetMsg->mHeader.mSrcId.mBlk = pMg->mMyBlkPhy;
        pRetMsg->mHeader.mSrcId.mMod = alUtilGetModId(srcLib);
    }
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "alUtilMakeMsg");
    return r;
}

// Redirects a message that is already built: the two block ids change, while its type and module
// ids stay as they were.
OaRtn alUtilModifyMsg(AlMg* pMg, OalLib libType, OaMsgFmt* pRetMsg)
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", "alUtilModifyMsg");
    AlMgTrsEntity* ent = nullptr;
    OaRtn          r = addressOf(pMg, libType, pRetMsg, &ent);
    if (r == oaRtnSuccess) {
        pRetMsg->mHeader.mSrcId.mBlk = pMg->mMyBlkPhy;
        pRetMsg->mHeader.mDstId.mBlk = ent->mDmId;
    }
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "alUtilModifyMsg");
    return r;
}

OaModId alUtilGetModId(OalLib libType)
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", "alUtilGetModId");
    // Stays oaModIdMax when the library has no row in kLibMod.
    OaModId mod = oaModIdMax;
    for (const LibMod& e : kLibMod)
        if (e.mLib == libType)
            mod = e.mMod;
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "alUtilGetModId");
    return mod;
}

OalLib alUtilGetLibType(OaModId modId)
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", "alUtilGetLibType");
    OalLib lib = oalLib_Max;
    for (const LibMod& e : kLibMod)
        if (e.mMod == modId)
            lib = e.mLib;
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "alUtilGetLibType");
    return lib;
}

const xc8* alUtilDmId2Str(const AlDmId* pDmId)
{
    return oaUtilBlkPhy2Str(pDmId);
}

const xc8* alUtilBlkInfo2Str(const OalBlkInfo* pBlkInfo)
{
    if (pBlkInfo == nullptr)
        return nullptr;
    // The precision stops the read at the size of mName, so a name that fills the field without a
    // terminating zero is not read past its end.
    snprintf(sAlTmpStr, sizeof(sAlTmpStr), "blkname:%.*s, instid:%d", (int)sizeof(pBlkInfo->mName),
             pBlkInfo->mName, (int)pBlkInfo->mInstId);
    return sAlTmpStr;
}

// Returns the width in bytes, or -1 for an unknown type, so the result has to be tested before it
// is used as a size or stride.
xi32 alUtilSizeOfDataType(STAT_DATA_TYPE type)
{
    switch (type) {
    case SDT_XC8:
    case SDT_XUC8:
    case SDT_XI8:
    case SDT_XUI8:
        return 1;
    case SDT_XI16:
    case SDT_XUI16:
        return 2;
    case SDT_XI32:
    case SDT_XUI32:
    case SDT_XF32:
        return 4;
    case SDT_XI64:
    case SDT_XUI64:
    case SDT_XF64:
        return 8;
    default:
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "Invalid SDT_DATA_TYPE(%d)", (int)type);
        return -1;
    }
}

// As in the text functions below, the literal is the enumerator's own spelling, so a word found in
// a log can be searched for in the code.
const xc8* alUtilConnectSt2Str(AlConnSt connSt)
{
    switch (connSt) {
    case alConnStDisconnected: return "alConnStDisconnected";
    case alConnStDisconnecting: return "alConnStDisconnecting";
    case alConnStConnected: return "alConnStConnected";
    default: return unknown(connSt);
    }
}

const xc8* alUtilRegProcSt2Str(AlRegProcSt regSt)
{
    switch (regSt) {
    case alRegProcStIdle: return "alRegProcStIdle";
    case alRegProcStReqReg: return "alRegProcStReqReg";
    case alRegProcStReqUnreg: return "alRegProcStReqUnreg";
    default: return unknown(regSt);
    }
}

const xc8* alUtilRegSt2Str(AlRegSt regSt)
{
    switch (regSt) {
    case alRegStIdle: return "alRegStIdle";
    case alRegStUnregisterd: return "alRegStUnregisterd";
    case alRegStRegisterd: return "alRegStRegisterd";
    default: return unknown(regSt);
    }
}

const xc8* alUtilSvcSt2Str(AlSvcSt svcSt)
{
    switch (svcSt) {
    case alSvcStOut: return "alSvcStOut";
    case alSvcStIn: return "alSvcStIn";
    default: return unknown(svcSt);
    }
}

const xc8* alUtilMsgBdlType2Str(AlMsgBdlType bdlType)
{
    switch (bdlType) {
    case alMsgBdlTypeNone: return "alMsgBdlTypeNone";
    case alMsgBdlTypeQueue: return "alMsgBdlTypeQueue";
    case alMsgBdlTypeTime: return "alMsgBdlTypeTime";
    default: return unknown(bdlType);
    }
}

const xc8* alUtilLibType2Str(OalLib libType)
{
    switch (libType) {
    case oalLib_Event: return "oalLib_Event";
    case oalLib_Msrmt: return "oalLib_Msrmt";
    case oalLib_Conf: return "oalLib_Conf";
    case oalLib_Rscmt: return "oalLib_Rscmt";
    case oalLib_Trace: return "oalLib_Trace";
    case oalLib_Test: return "oalLib_Test";
    default: return unknown(libType);
    }
}

const xc8* alUtilNtfyType2Str(AlNtfy ntfyType)
{
    switch (ntfyType) {
    case alNtfyRegSt: return "alNtfyRegSt";
    case alNtfySvcSt: return "alNtfySvcSt";
    case alNtfyReqRpt: return "alNtfyReqRpt";
    case alNtfySndAppMsg: return "alNtfySndAppMsg";
    case alNtfySndMgMsg: return "alNtfySndMgMsg";
    default: return unknown(ntfyType);
    }
}
