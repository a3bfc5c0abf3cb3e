/*
 * Gathers the helpers the module shares: texts for enumerations, block addresses built from
 * configuration, IPC id conversion, shared memory and semaphore keys, time and number parsing, and
 * message dumps. Most address work ends in sBuild, which fills in the process's own host and
 * system ids, read once from configuration and cached. The text helpers return string literals or
 * one of two shared buffers, so a result must be used or copied before the next call that writes
 * the same buffer. The message printers are built on these text helpers and follow that rule.
 */
#include "CFS/OAMA/ACom/OaUtil.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "BASE/Gen/GenUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/SCDM/Scfg/Scfg.h"

// Written by sUnknown and oaUtilBlkPhy2Str. Two such results in one log call would both show the
// later text.
xc8 oaUtilTmpStr[128];
// Holds whole message texts. It is separate from oaUtilTmpStr so that address and unknown-value
// texts can be copied into it while it is being built.
xc8 oaUtilTmpStr2[10240];

// Fallback ids for names the configuration does not know, and the way back from such an id to its
// name. Loops stop at the null name, so that entry must stay last.
const OaIfBlkNameAndId gBlkNameAndId[] = {
    {"CMIF", 224}, {"FMIF", 225}, {"PMIF", 226}, {"AFSM", 227}, {"CPHM", 228},
    {"NCSM", 229}, {"STSM", 230}, {"TRCM", 231}, {"TSTM", 232}, {nullptr, 0},
};

namespace {

constexpr const char* kSrc = "OaUtil";

// Kept for the life of the process; 0 counts as not read yet.
xHostID myHostId = 0;
xui32   sysId = 0;

const xc8* sUnknown(int v)
{
    snprintf(oaUtilTmpStr, sizeof(oaUtilTmpStr), "Unknown(%d)", v);
    return oaUtilTmpStr;
}

// The name at index v of a table of names, null entries unnamed.
template <size_t N>
const xc8* sName(const xc8* const (&names)[N], int v, int base = 0)
{
    // base is the enumeration value of the first name. A value below it gives a negative index,
    // which the range check must catch before the table is read.
    int i = v - base;
    if (i >= 0 && i < (int)N && names[i] != nullptr)
        return names[i];
    // Prints the original value, not the index, so the number matches the enumeration.
    return sUnknown(v);
}

// Gives the cached host id, or reads it on first use. A failed read returns 0 and leaves the cache
// empty, so the next call tries again.
Boolean sOwnHostId(xHostID* pHostId)
{
    if (myHostId != 0) {
        *pHostId = myHostId;
        return uTrue;
    }
    xHostID h = 0;
    if (scfgGetMyHostID(&h) != scfgRtnSucc) {
        *pHostId = 0;
        return uFalse;
    }
    myHostId = h;
    *pHostId = h;
    return uTrue;
}

// Common builder for block addresses. hostId 0 stands for the own host and sysIdArg 255 for the
// own system; other values are taken as given, the system id cut to its low 8 bits.
OaRtn sBuild(const xc8* name, xui32 instId, xui32 sysIdArg, xHostID hostId, OaBlkPhy* pRet)
{
    xBlockID blk = 0;
    if (oaUtilGetBlkIdByBlkName(name, &blk) != oaRtnSuccess)
        return oaRtnFail;
    xHostID host = hostId;
    // The result is not checked: if the own host id cannot be read, host stays 0 and the address
    // is still built. A missing system id, in contrast, ends the build.
    if (host == 0)
        sOwnHostId(&host);
    // The mask only matters for explicit ids, for example 0x101 becomes 1. The comparison below
    // uses the unmasked argument, so 0x1FF is not taken as the own system but becomes 255.
    xui32 mySysId = sysIdArg & 0xFF;
    if (sysIdArg == 255 && oaUtilGetSystemId(&mySysId) != oaRtnSuccess) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "oaUtilGetSystemId() fail");
        return oaRtnFail;
    }
    // First write to pRet, after the last failing return, so a failed build leaves the caller's
    // address unchanged.
    pRet->mValue = 0;
    pRet->mBlkId = blk;
    pRet->mInstId = (xui8)instId;
    pRet->mHostId = host;
    pRet->mSysId = (xui8)mySysId;
    return oaRtnSuccess;
}

// Composes a key from a configured prefix in the upper 16 bits, the block id from bit 8 and the
// instance in the low byte. Prefix 0x12, block 224 and instance 3 give 0x12E003. The two kinds
// differ only in the prefix that is read.
OaRtn sGetKey(const xc8* fn, Boolean isShm, xBlockID blkId, xInstID instId, key_t* pKey)
{
    if (pKey == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid NULL input");
        return oaRtnFail;
    }
    // Being below 100, the instance stays within the low byte and cannot spill into the block id.
    if (instId >= 100) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "%s> invalid instId(%d)", fn, (int)instId);
        return oaRtnFail;
    }
    xui32   prefix = 0;
    ScfgRtn r = isShm ? scfgGetShmKey("OAMA_SHMKEY_PREFIX", &prefix) : scfgGetSemKey("OAMA_SEMKEY_PREFIX", &prefix);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, isShm ? "scfgGetShmKey() is fail(%d)" : "scfgGetSemKey() is fail(%d)", (int)r);
        return oaRtnFail;
    }
    *pKey = (key_t)((prefix << 16) + ((xui32)blkId << 8) + (xui32)instId);
    return oaRtnSuccess;
}

} // namespace

// --- Enumeration texts ---------------------------------------------------------------

const xc8* oaUtilMsgType2Str(OaMsgType type)
{
    // Position in the list is the enumeration value, here and in the tables below. A new
    // enumerator needs its name at the same position, or later values get the wrong text.
    static const xc8* const names[] = {"oaMsgTypeAlRegister", "oaMsgTypeAlUnregister", "oaMsgTypeAlService",
                                       "oaMsgTypeRequest",    "oaMsgTypeResponse",     "oaMsgTypeNotify",
                                       "oaMsgTypeIfRegister", "oaMsgTypeOammStatus"};
    return sName(names, type);
}

const xc8* oaUtilOaRtn2Str(OaRtn rtn)
{
    static const xc8* const names[] = {"oaRtnFail",         "oaRtnUnknown",      "oaRtnNotExist",
                                       "oaRtnAlreadyExist", "oaRtnInvalidParm",  "oaRtnInvalidState",
                                       "oaRtnAllocErr",     "oaRtnFreeErr",      "oaRtnNotEnoughtMemory"};
    // Tested apart because the table starts at oaRtnFail, which is passed as base so that its name
    // sits at index 0.
    if (rtn == oaRtnSuccess)
        return "oaRtnSuccess";
    return sName(names, rtn, oaRtnFail);
}

const xc8* oaUtilBkRtn2Str(BkRtn rtn)
{
    // Not bkUtilRtn2Str: that one gives plain words, these are the names.
    static const xc8* const names[] = {"bkRtn_SUCCESS",  "bkRtn_BADARG",  "bkRtn_BADVAL", "bkRtn_RLIMIT",
                                       "bkRtn_BADSTATE", "bkRtn_ESYSTEM", "bkRtn_NOAPP",  "bkRtn_NOTALLOC"};
    return sName(names, rtn);
}

const xc8* oaUtilShmRtn2Str(ShmRtn rtn)
{
    static const xc8* const names[] = {"shmRtn_Success", "shmRtn_Fail"};
    return sName(names, rtn);
}

const xc8* oaUtilSvcSt2Str(OaMsgBdSvc svc)
{
    static const xc8* const names[] = {"oaMsgBdSvcOut", "oaMsgBdSvcIn"};
    return sName(names, svc);
}

const xc8* oaUtilMsgBdRet2Str(OaMsgBdRet ret)
{
    static const xc8* const names[] = {"oaMsgBdRetSuccess", "oaMsgBdRetFail"};
    return sName(names, ret);
}

const xc8* oaUtilOammSt2Str(OaMsgBdOammSt st)
{
    static const xc8* const names[] = {"OaMsgBdOammStAvailable", "OaMsgBdOammStUnavailable"};
    return sName(names, st);
}

const xc8* oaUtilOaIfEvent2Str(OaIfEvent ev)
{
    static const xc8* const names[] = {"oaIfEventInit", "oaIfEventDisconnected", "oaIfEventConnected"};
    return sName(names, ev);
}

const xc8* oaUtilOaIfType2Str(OaIfType type)
{
    static const xc8* const names[] = {"oaIfTypeIpc", "oaIfTypeTcp", "oaIfTypeIpc_Tcp", "oaIfTypeTcp_Ipc"};
    return sName(names, type);
}

const xc8* oaUtilOaIfStatus2Str(OaIfStatus st)
{
    static const xc8* const names[] = {"oaIfStatusDisconnected", "oaIfStatusInit", "oaIfStatusConnected"};
    return sName(names, st);
}

// The null entries hold the places of types without a text, so that the later names keep their
// index: 3 gives oaMsgXmlTypeTrcJobReg, while 1 gives "Unknown(1)".
const xc8* oaUtilXmlType2Str(OaMsgXmlType type)
{
    // The profile updates, the job-request notice and the alarm query have
    // no text of their own.
    static const xc8* const names[] = {"oaMsgXmlTypeEvtRpt",
                                       nullptr,
                                       nullptr,
                                       "oaMsgXmlTypeTrcJobReg",
                                       "oaMsgXmlTypeTrcJobUnreg",
                                       "oaMsgXmlTypeTrcCallNotify",
                                       "oaMsgXmlTypeTrcProtocolNotify",
                                       nullptr,
                                       "oaMsgXmlTypeTstCall",
                                       "oaMsgXmlTypeTstCallpath",
                                       "oaMsgXmlTypeTstEntity",
                                       "oaMsgXmlTypeMsr",
                                       "oaMsgXmlTypeRsc",
                                       "oaMsgXmlTypeCfg"};
    return sName(names, type);
}

const xc8* oaUtilTCPState2Str(BkCTCPState st)
{
    static const xc8* const names[] = {"bkCTCPStateINIT",   "bkCTCPStateCONNECTED", "bkCTCPStateLISTEN",
                                       "bkCTCPStateCLOSE",  "bkCTCPStateABORT",     "bkCTCPStateCANCEL",
                                       "bkCTCPStateOVERFLOW", "bkCTCPStateFDMAX",   "bkCTCPStateRSVD",
                                       "bkCTCPStateBADDATA"};
    return sName(names, st);
}

const xc8* oaUtilModId2Str(OaModId mod)
{
    // A switch instead of a table, so the texts do not depend on the module ids being consecutive
    // or starting at 0.
    switch (mod) {
    case oaModIdAlEvt: return "oaModIdAlEvt";
    case oaModIdAlTrc: return "oaModIdAlTrc";
    case oaModIdAlTst: return "oaModIdAlTst";
    case oaModIdAlCfg: return "oaModIdAlCfg";
    case oaModIdAlRscmt: return "oaModIdAlRscmt";
    case oaModIdAlMsrmt: return "oaModIdAlMsrmt";
    case oaModIdAmApp: return "oaModIdAmApp";
    case oaModIdAmEvt: return "oaModIdAmEvt";
    case oaModIdAmTrc: return "oaModIdAmTrc";
    case oaModIdAmTst: return "oaModIdAmTst";
    case oaModIdAmCfg: return "oaModIdAmCfg";
    case oaModIdAmRscmt: return "oaModIdAmRscmt";
    case oaModIdAmMsrmt: return "oaModIdAmMsrmt";
    case oaModIdOmif: return "oaModIdOmif";
    case oaModIdIf: return "oaModIdIf";
    default: return sUnknown(mod);
    }
}

// --- Addresses ---------------------------------------------------------------------

xc8* oaUtilBlkPhy2Str(const OaBlkPhy* pBlkPhy)
{
    if (oaNullArg(kSrc, {{pBlkPhy, "pBlkPhy"}}))
        return nullptr;
    // The text is cut to fit oaUtilTmpStr and replaces whatever that buffer held. A null address
    // returns null instead of a text, so callers that may pass one must check.
    snprintf(oaUtilTmpStr, sizeof(oaUtilTmpStr), "ptr(%p) sys(%d) host(%d), blk(%d), inst(%d)", (const void*)pBlkPhy,
             pBlkPhy->mSysId, pBlkPhy->mHostId, pBlkPhy->mBlkId, pBlkPhy->mInstId);
    return oaUtilTmpStr;
}

// A connection id is printed as the block address it can be passed as, into the same shared
// buffer.
xc8* oaUtilConnId2Str(const OaConnId* pConnId)
{
    return oaUtilBlkPhy2Str(pConnId);
}

// Configuration wins over the built-in table: "CMIF" gives the configured id if there is one and
// 224 otherwise. On failure *pBlkId is not written.
OaRtn oaUtilGetBlkIdByBlkName(const xc8* blkName, xBlockID* pBlkId)
{
    if (oaNullArg(kSrc, {{blkName, "blkName"}, {pBlkId, "pBlkId"}}))
        return oaRtnInvalidParm;
    xBlockID id = 0;
    if (scfgGetBlkID(blkName, &id) == scfgRtnSucc) {
        *pBlkId = id;
        return oaRtnSuccess;
    }
    for (const OaIfBlkNameAndId* r = gBlkNameAndId; r->mName != nullptr; r++) {
        if (strcmp(r->mName, blkName) == 0) {
            *pBlkId = r->mId;
            return oaRtnSuccess;
        }
    }
    return oaRtnFail;
}

// Takes a built-in id in *pBlkId and replaces it with the configured id of the same name, for
// example 224 with whatever is configured for "CMIF". If the id is not in the table or the name is
// not configured, the input value stays.
OaRtn oaUtilGetBlkIdByPrivateId(xBlockID* pBlkId)
{
    if (oaNullArg(kSrc, {{pBlkId, "pBlkId"}}))
        return oaRtnInvalidParm;
    for (const OaIfBlkNameAndId* r = gBlkNameAndId; r->mName != nullptr; r++) {
        if (r->mId != *pBlkId)
            continue;
        xBlockID id = 0;
        // Asks the configuration directly, because oaUtilGetBlkIdByBlkName would fall back to the
        // table and return the id we started from as a success.
        if (scfgGetBlkID(r->mName, &id) != scfgRtnSucc)
            return oaRtnFail;
        *pBlkId = id;
        return oaRtnSuccess;
    }
    return oaRtnFail;
}

// Takes the name and instance from the block info; sBuild gives 255 and 0 their special meaning
// for system and host.
OaRtn oaUtilBlkInfo2BlkPhy(const OaIfBlkInfo* pBlkInfo, OaBlkPhy* pRet, xui32 sysIdArg, xHostID hostId)
{
    if (oaNullArg(kSrc, {{pBlkInfo, "pBlkInfo"}, {pRet, "pRet"}}))
        return oaRtnInvalidParm;
    return sBuild(pBlkInfo->mName, pBlkInfo->mInstId, sysIdArg, hostId, pRet);
}

OaRtn oaUtilGetOmifConnId(OaConnId* pConnId)
{
    if (pConnId == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pRet=null)");
        return oaRtnInvalidParm;
    }
    // Instance 0 of OMIF on the own system (255) and the own host (0).
    return sBuild("OMIF", 0, 255, 0, pConnId);
}

// Reads SYSTEMID on first use and then answers from the cache. pRetSysId may be null, which only
// fills the cache.
OaRtn oaUtilGetSystemId(xui32* pRetSysId)
{
    // Since 0 means not read yet, a failed read, or a value that parses to 0, is looked up again
    // at the next call.
    if (sysId == 0) {
        xc8 value[128] = {};
        if (scfgGetSysParamValue("SYSTEMID", value, sizeof(value)) != scfgRtnSucc) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oaUtilGetSystemId> scfgGetSysParamValue(SYSTEMID) Fail");
            return oaRtnFail;
        }
        sysId = (xui32)oaUtilAtol(value);
    }
    if (pRetSysId != nullptr)
        *pRetSysId = sysId;
    return oaRtnSuccess;
}

// Makes the next lookups read both ids from configuration again. Addresses already built keep the
// ids they were given.
void oaUtilClearIdCache()
{
    myHostId = 0;
    sysId = 0;
}

// The system id has no place among the values passed on, so it is lost here; oaUtilIpcId2ConnId
// needs it as an argument to get back.
OaRtn oaUtilConnId2IpcId(const OaConnId* pConnId, IpcPhysicalID* pIpcId)
{
    if (pConnId == nullptr || pIpcId == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pConnId=%p, pIpcId=%p)", (const void*)pConnId,
             (const void*)pIpcId);
        return oaRtnInvalidParm;
    }
    pIpcId->value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, pConnId->mHostId, pConnId->mBlkId,
                                 pConnId->mInstId);
    return oaRtnSuccess;
}

OaRtn oaUtilIpcId2ConnId(const IpcPhysicalID* pIpcId, OaConnId* pConnId, xui32 sysIdArg)
{
    if (pConnId == nullptr || pIpcId == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pIpcId=%p, pConnId=%p)", (const void*)pIpcId,
             (const void*)pConnId);
        return oaRtnInvalidParm;
    }
    // Same rule as in sBuild: 255 asks for the own system id. It is resolved before pConnId is
    // touched, so a failure leaves the target unchanged.
    xui32 sys = sysIdArg & 0xFF;
    if (sysIdArg == 255 && oaUtilGetSystemId(&sys) != oaRtnSuccess)
        return oaRtnFail;
    pConnId->mHostId = pIpcId->mGetHostID();
    pConnId->mBlkId = pIpcId->mGetBlkID();
    pConnId->mInstId = pIpcId->mGetInstID();
    pConnId->mSysId = (xui8)sys;
    return oaRtnSuccess;
}

// --- Keys --------------------------------------------------------------------------

OaRtn oaUtilGetShmKey(xBlockID blkId, xInstID instId, key_t* pShmKey)
{
    // The name is passed along only so that the shared code can log which function was called.
    return sGetKey("oaUtilGetShmKey", uTrue, blkId, instId, pShmKey);
}

OaRtn oaUtilGetSemKey(xBlockID blkId, xInstID instId, key_t* pSemKey)
{
    return sGetKey("oaUtilGetSemKey", uFalse, blkId, instId, pSemKey);
}

// --- Times and numbers -------------------------------------------------------------

OaRtn oaUtilTime2Str(xui64 timeVal, xc8* pBuff, xui32 buffLen)
{
    if (oaNullArg(kSrc, {{pBuff, "pBuff"}}))
        return oaRtnInvalidParm;
    // The text is in local time, as is the reading in oaUtilStr2Time, so both sides need the same
    // time zone to agree on the seconds.
    time_t    t = (time_t)timeVal;
    struct tm tmv;
    if (localtime_r(&t, &tmv) == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "get localtime() fail");
        return oaRtnFail;
    }
    // Formatted aside first: a text that does not fit leaves pBuff as it was.
    xc8    text[64];
    size_t n = strftime(text, sizeof(text), "%Y%m%d%H%M%S", &tmv);
    // strftime returns 0 if its own buffer is too small. n does not count the zero, so a
    // four-digit year gives 14 characters and needs a buffLen of at least 15.
    if (n == 0 || n + 1 > buffLen) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "get strftime() fail");
        return oaRtnFail;
    }
    memcpy(pBuff, text, n + 1);
    return oaRtnSuccess;
}

OaRtn oaUtilStr2Time(const xc8* pBuff, xui64& occurTime)
{
    if (oaNullArg(kSrc, {{pBuff, "pBuff"}}))
        return oaRtnInvalidParm;
    struct tm tmv;
    // strptime sets only the fields its format names; the others must not reach mktime with stray
    // values.
    memset(&tmv, 0, sizeof(tmv));
    if (strptime(pBuff, "%Y%m%d%H%M%S", &tmv) == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "strptime() fail : time=%s", pBuff);
        return oaRtnFail;
    }
    // Let mktime decide on summer time, so that the text of oaUtilTime2Str
    // comes back as the same seconds all year.
    tmv.tm_isdst = -1;
    time_t t = mktime(&tmv);
    // mktime reports failure as -1, so the one second before the epoch cannot be told from an
    // error and is refused too. occurTime is written only on success.
    if (t == (time_t)-1) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "strptime() fail : time=%s", pBuff);
        return oaRtnFail;
    }
    occurTime = (xui64)t;
    return oaRtnSuccess;
}

// Reads a decimal number in the manner of atol: leading white space, one optional sign, then
// digits up to the first other character. "  -42x" gives -42; null or a text without digits gives
// 0, which cannot be told from a real 0.
xi64 oaUtilAtol(const xc8* pStr)
{
    if (pStr == nullptr)
        return 0;
    const xc8* p = pStr;
    // The range from tab to carriage return takes in newline, vertical tab and form feed as well.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    // Summed unsigned, because too many digits then wrap modulo 2^64 instead of overflowing a
    // signed type, which is undefined.
    xui64 v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = v * 10 + (xui64)(*p - '0');
    // Negated while still unsigned, so that 9223372036854775808 with a minus sign gives the
    // smallest 64-bit value without a signed overflow.
    return (xi64)(neg ? (0 - v) : v);
}

// --- Message texts -----------------------------------------------------------------

OaRtn oaUtilPrintMsgFmt(const OaMsgFmt* pMsg, Boolean isBody)
{
    // Checked first, so that no texts or hex dump are prepared when the level is off. A null
    // message is also a success, as printing has nothing to report.
    if (!ULOG_ON(LOG_DEB2, MOD_LIBOAMA) || pMsg == nullptr)
        return oaRtnSuccess;
    const OaMsgHeader& h = pMsg->mHeader;
    const OaMsgBody&   b = pMsg->mBody;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mType:%s", oaUtilMsgType2Str(h.mType));
    // Address and module texts share oaUtilTmpStr when a module is unknown:
    // keep the address text aside.
    xc8 blk[sizeof(oaUtilTmpStr)];
    snprintf(blk, sizeof(blk), "%s", oaUtilBlkPhy2Str(&h.mSrcId.mBlk));
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mSrcId(blk:%s, mod:%s)", blk, oaUtilModId2Str(h.mSrcId.mMod));
    snprintf(blk, sizeof(blk), "%s", oaUtilBlkPhy2Str(&h.mDstId.mBlk));
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mDstId(blk:%s, mod:%s)", blk, oaUtilModId2Str(h.mDstId.mMod));
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBodySize:%d", (int)h.mBodySize);
    // mBodySize comes from the message and may claim more than the body buffer holds; the dump
    // never reads past OA_MSG_BODY_MAX.
    xui32 dumpLen = h.mBodySize < OA_MSG_BODY_MAX ? h.mBodySize : OA_MSG_BODY_MAX;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mBuffer:%s", genUtilGetHexDump(b.mBuff, dumpLen, uTrue));
    if (h.mBodySize == 0 || !isBody)
        return oaRtnSuccess;
    // The message type, and for three types also a module id, decides which member of the body is
    // meaningful. Reading another one would print bytes that belong to a different layout.
    switch (h.mType) {
    case oaMsgTypeAlRegister:
    case oaMsgTypeAlUnregister:
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmRetCode:%s", oaUtilMsgBdRet2Str(b.mAmRetCode));
        break;
    case oaMsgTypeAlService:
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmSvcCode:%s", oaUtilSvcSt2Str(b.mAmSvcCode));
        break;
    case oaMsgTypeRequest:
        // For requests the sender decides: those coming from OMIF carry mOammReq, the others
        // mAmReq.
        if (h.mSrcId.mMod == oaModIdOmif) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammReq.mXmlType:%s", oaUtilXmlType2Str(b.mOammReq.mXmlType));
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammReq.mMsgId:%d", (int)b.mOammReq.mMsgId);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammReq.mNeId:%s", oaUtilBlkPhy2Str(&b.mOammReq.mNeId));
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammReq.mXmlText.mLen:%d", (int)b.mOammReq.mXmlText.mLen);
        } else {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmReq.mId:%d", (int)b.mAmReq.mId);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmReq.mReserved:%d", (int)b.mAmReq.mReserved);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmReq.mRptFmt.mLen:%d", (int)b.mAmReq.mRptFmt.mLen);
        }
        break;
    case oaMsgTypeResponse:
        // Responses and notifications travel the other way, so here the destination is tested:
        // those going to OMIF have the XML form.
        if (h.mDstId.mMod == oaModIdOmif) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammRes.mXmlType:%s", oaUtilXmlType2Str(b.mOammRes.mXmlType));
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammRes.mMsgId:%d", (int)b.mOammRes.mMsgId);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammRes.mNeId:%s", oaUtilBlkPhy2Str(&b.mOammRes.mNeId));
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammRes.mXmlText.mLen:%d", (int)b.mOammRes.mXmlText.mLen);
        } else {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmRes.mId:%d", (int)b.mAmRes.mId);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmRes.mReserved:%d", (int)b.mAmRes.mReserved);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmRes.mIsLast:%d", (int)b.mAmRes.mIsLast);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmRes.mRptFmt.mLen:%d", (int)b.mAmRes.mRptFmt.mLen);
        }
        break;
    case oaMsgTypeNotify:
        if (h.mDstId.mMod == oaModIdOmif) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammNf.mXmlType:%s", oaUtilXmlType2Str(b.mOammNf.mXmlType));
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammNf.mNeId:%s", oaUtilBlkPhy2Str(&b.mOammNf.mNeId));
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammNf.mXmlText.mLen:%d", (int)b.mOammNf.mXmlText.mLen);
        } else {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmNf.mReserved:%d", (int)b.mAmNf.mReserved);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmNf.mIsLast:%d", (int)b.mAmNf.mIsLast);
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mAmNf.mRptFmt.mLen:%d", (int)b.mAmNf.mRptFmt.mLen);
        }
        break;
    // Only the header lines and the hex dump above are printed for this type.
    case oaMsgTypeIfRegister:
        break;
    case oaMsgTypeOammStatus:
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg.mBody.mOammSt:%s", oaUtilOammSt2Str(b.mOammSt));
        break;
    default:
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "unknown msg-type(%d)", (int)h.mType);
        break;
    }
    return oaRtnSuccess;
}

OaRtn oaUtilPrintMsgPack(const OaMsgPackHeader* pPack)
{
    if (pPack == nullptr)
        return oaRtnSuccess;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "pack.mMsgNum:%d", (int)pPack->mMsgNum);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "pack.mMsgSize:%d", (int)pPack->mMsgSize);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "pack.mSeqId:fsn(%d), bsn(%d)", (int)pPack->mSeqId.mFsn,
         (int)pPack->mSeqId.mBsn);
    return oaRtnSuccess;
}

// Builds the text piece by piece in oaUtilTmpStr2, which the next call overwrites. A null message
// gives an empty text, not null.
xc8* oaUtilMsgFmt2Str(const OaMsgFmt* pMsg)
{
    oaUtilTmpStr2[0] = 0;
    if (pMsg == nullptr)
        return oaUtilTmpStr2;
    const OaMsgHeader& h = pMsg->mHeader;
    size_t             n = 0;
    auto add = [&n](const xc8* fmt, const xc8* text) {
        if (n < sizeof(oaUtilTmpStr2)) {
            // snprintf returns the wanted length, so n can pass the end, and the check above then
            // drops all later pieces. At n = 10200 a piece of 100 gets 39 characters and the zero,
            // n becomes 10300, and the text stays terminated.
            int w = snprintf(oaUtilTmpStr2 + n, sizeof(oaUtilTmpStr2) - n, fmt, text);
            if (w > 0)
                n += (size_t)w;
        }
    };
    add("Fmt.mType(%s)\n", oaUtilMsgType2Str(h.mType));
    // Each address text is copied into the result before the next one is made, so both can go
    // through oaUtilTmpStr.
    add("Fmt.mDstId(%s)\n", oaUtilBlkPhy2Str(&h.mDstId.mBlk));
    add("Fmt.mSrcId(%s)\n", oaUtilBlkPhy2Str(&h.mSrcId.mBlk));
    xc8 size[32];
    // add takes only texts, so the number is formatted first.
    snprintf(size, sizeof(size), "%d", (int)h.mBodySize);
    add("Fmt.mBodySize(%s)\n", size);
    xui32      dumpLen = h.mBodySize < OA_MSG_BODY_MAX ? h.mBodySize : OA_MSG_BODY_MAX;
    const xc8* dump = genUtilGetHexDump(pMsg->mBody.mBuff, dumpLen, uFalse);
    if (dump != nullptr)
        add("Fmt.mBody.mBuff(%s)", dump);
    return oaUtilTmpStr2;
}

// Shares its buffer with oaUtilMsgFmt2Str, so a pack text and a message text cannot be held at the
// same time without copying one.
xc8* oaUtilMsgPack2Str(const OaMsgPackHeader* pPack)
{
    oaUtilTmpStr2[0] = 0;
    if (pPack == nullptr)
        return oaUtilTmpStr2;
    snprintf(oaUtilTmpStr2, sizeof(oaUtilTmpStr2), "Header.mMsgNum(%d) Header.mMsgSize(%d) Header.mSeqId:fsn(%d), bsn(%d) ",
             (int)pPack->mMsgNum, (int)pPack->mMsgSize, (int)pPack->mSeqId.mFsn, (int)pPack->mSeqId.mBsn);
    return oaUtilTmpStr2;
}
