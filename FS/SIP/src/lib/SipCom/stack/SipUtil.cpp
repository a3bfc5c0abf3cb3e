// Printers, the transport-description normalisation and the message
// statistics of the SIP stack.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTp.h"

namespace {
const char kSrc[] = "SipUtil.cpp";

const xc8* const kSipRtnText[] = {
    "OK",
    "NOT EXIST",
    "EXIST",
    "ALREADY",
    "UNEXPECTED",
    "UNKNOWN TYPE",
    "BAD ARGUMENTS",
    "INVALID PARAMETER",
    "NOT ALLOCATION",
    "NOT FREE",
    "NOT INITIALIZATION",
    "GEN SET FAIL",
    "RESOURCE LIMIT",
    "BAD STATE",
    "SYSTEM OPERATION FAIL",
    "NO APPLICATION",
    "DECODE ERROR",
    "ENCODE ERROR",
    "UNKNOWNN",
    "INTERNAL ERROR",
    "BUFFER OVERFLOW",
    "CALL BACK ERROR",
    "NOT SUPPORT",
    "INVALID MSG SIZE",
    "INVALID MSG",
    "UNAUTHORIZED",
    "DB ERROR",
    "TRANSPORT FAIL",
    "PROTOCOL ERROR",
    "AUTHENTICATION ERROR",
};

// Bounded append that keeps the buffer terminated.
void appendf(xc8* buf, xui32 size, xui32* used, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void appendf(xc8* buf, xui32 size, xui32* used, const char* fmt, ...)
{
    if (*used + 1 >= size)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *used, size - *used, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    *used = (*used + (xui32)n >= size) ? size - 1 : *used + (xui32)n;
}

// Column of a status code in the per-method tables; 53 for any other code.
xui32 statColumn(xui16 code)
{
    switch (code) {
    case 100: return 1;
    case 180: return 2;
    case 181: return 3;
    case 182: return 4;
    case 183: return 5;
    case 200: return 6;
    case 300: return 8;
    case 301: return 9;
    case 302: return 10;
    case 305: return 11;
    case 380: return 12;
    case 400: return 13;
    case 401: return 14;
    case 402: return 15;
    case 403: return 16;
    case 404: return 17;
    case 405: return 18;
    case 406: return 19;
    case 407: return 20;
    case 408: return 21;
    case 410: return 22;
    case 413: return 23;
    case 414: return 24;
    case 415: return 25;
    case 416: return 26;
    case 420: return 27;
    case 421: return 28;
    case 423: return 30;
    case 480: return 31;
    case 481: return 32;
    case 482: return 33;
    case 483: return 34;
    case 484: return 35;
    case 485: return 36;
    case 486: return 37;
    case 487: return 38;
    case 488: return 39;
    case 491: return 40;
    case 493: return 41;
    case 500: return 42;
    case 501: return 43;
    case 502: return 44;
    case 503: return 45;
    case 504: return 46;
    case 505: return 47;
    case 513: return 48;
    case 600: return 49;
    case 603: return 50;
    case 604: return 51;
    case 606: return 52;
    default:  return 53;
    }
}

void fillHost(SipAddress* a)
{
    xc8* v = a->mHost.mValue;
    xui32 i = 0;
    while (i < sizeof(a->mHost.mValue) && v[i] != 0)
        i++;
    // The last byte too: a text that fills the field still ends there.
    for (; i < sizeof(a->mHost.mValue); i++)
        v[i] = 0;
    v[sizeof(a->mHost.mValue) - 1] = 0;
    if (v[0] == 0) {
        a->mHost.mType = sipHostType_unspec;
        a->mPort = 0;
    }
}
} // namespace

const xc8* STR_SipRtn(SipRtn rtn)
{
    if ((xui32)rtn < sizeof(kSipRtnText) / sizeof(kSipRtnText[0]))
        return kSipRtnText[rtn];
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "STR_SipRtn] Invalid RtnCode(%d)", (int)rtn);
    return "Invalid RtnCode";
}

SipRtn STR_BkRtn2SipRtn(BkRtn rtn)
{
    switch (rtn) {
    case bkRtn_SUCCESS:  return sipRtn_OK;
    case bkRtn_BADARG:   return sipRtn_BadArg;
    case bkRtn_BADVAL:   return sipRtn_InvalParam;
    case bkRtn_RLIMIT:   return sipRtn_ResourceLimit;
    case bkRtn_BADSTATE: return sipRtn_BadState;
    case bkRtn_ESYSTEM:  return sipRtn_SysOperFail;
    case bkRtn_NOAPP:    return sipRtn_NoApp;
    case bkRtn_NOTALLOC: return sipRtn_NotAlloc;
    default:             return sipRtn_Unknown;
    }
}

const xc8* STR_SipHaStatus(SipHaStatus sts)
{
    switch (sts) {
    case sipHaStatus_Init:    return "sipHaStatus_Init";
    case sipHaStatus_Active:  return "sipHaStatus_Active";
    case sipHaStatus_Standby: return "sipHaStatus_Standby";
    default:                  return "Not defined";
    }
}

xc8* STR_SipCapaInfo(SipCapaInfo* p)
{
    static xc8 buf[10240];
    xui32 used = 0;
    buf[0] = 0;
    if (p == nullptr)
        return buf;
    appendf(buf, sizeof(buf), &used, "-mInitTpNum[%d] mInitTrsNum[%d] mInitMsgNum[%d]\n",
            (int)p->mInitTpNum, (int)p->mInitTrsNum, (int)p->mInitMsgNum);
    appendf(buf, sizeof(buf), &used, "-mMaxBindNum[%d] mRegShmKey[0x%x] mRegTableId[%d]\n",
            (int)p->mMaxBindNum, (unsigned)p->mRegShmKey, p->mRegTableId[0]);
    appendf(buf, sizeof(buf), &used, "-mMaxCallNum[%d] mCallShmKey[0x%x] mCallTableId[%d]\n",
            (int)p->mMaxCallNum, (unsigned)p->mCallShmKey, p->mCallTableId[0]);
    appendf(buf, sizeof(buf), &used, "-mMaxSubsNum[%d] mSubsShmKey[0x%x] mSubsTableId[%d]\n",
            (int)p->mMaxSubsNum, (unsigned)p->mSubsShmKey, p->mSubsTableId[0]);
    appendf(buf, sizeof(buf), &used,
            "-mDlgShmKey[0x%x] mDlgTableId[%d] mDlgTableId[%d] mDlgTableId[%d]\n",
            (unsigned)p->mDlgShmKey, p->mDlgTableId[0], p->mDlgTableId[1], p->mDlgTableId[2]);
    appendf(buf, sizeof(buf), &used, "-mInstID[%d] mCsmHandler[%p] mGssHandler[%p]\n",
            (int)p->mInstID, p->mCsmHandler, p->mGssHandler);
    appendf(buf, sizeof(buf), &used, "-mClustNum[%d] mClustID[%d] mClustID[%d] mCreateShm[%s]\n",
            (int)p->mClustNum, (int)p->mClustIDs[0], (int)p->mClustIDs[1],
            p->mCreateShm ? "true" : "false");
    return buf;
}

xc8* STR_SipTpInfo(SipTpInfo* p)
{
    static xc8 buf[512];
    if (p == nullptr) {
        snprintf(buf, sizeof(buf), "null");
        return buf;
    }
    xc8 loc[160];
    xc8 rem[160];
    xui32 used = 0;
    buf[0] = 0;
    appendf(buf, sizeof(buf), &used, "Protocol[%s] ", STR_SipProtocol(p->mProtocol));
    appendf(buf, sizeof(buf), &used, "Local Addr[%s] ",
            STR_SipAddress(&p->mLocalAddr, loc, sizeof(loc)));
    appendf(buf, sizeof(buf), &used, "Remote Addr[%s] ",
            STR_SipAddress(&p->mRemoteAddr, rem, sizeof(rem)));
    appendf(buf, sizeof(buf), &used, "clustId(%d)", (int)p->mClusterId);
    appendf(buf, sizeof(buf), &used, "IsSigComp(%s)", p->mIsSigComp ? "YES" : "NO");
    return buf;
}

xc8* STR_SipServerInfo(SipServerInfo* p)
{
    static xc8 buf[512];
    if (p == nullptr) {
        snprintf(buf, sizeof(buf), "null");
        return buf;
    }
    xc8 loc[160];
    xui32 used = 0;
    buf[0] = 0;
    appendf(buf, sizeof(buf), &used, "Protocol[%s] ", STR_SipProtocol(p->mProtocol));
    appendf(buf, sizeof(buf), &used, "Local Addr[%s] ", STR_SipAddress(&p->mAddr, loc, sizeof(loc)));
    appendf(buf, sizeof(buf), &used, "clustId(%d)", (int)p->mClusterId);
    return buf;
}

const xc8* STR_SipTpState(SipTpState s)
{
    switch (s) {
    case sipTpStateInit:     return "INIT";
    case sipTpStateConnect:  return "CONNECT";
    case sipTpStateListen:   return "LISTEN";
    case sipTpStateClose:    return "CLOSE";
    case sipTpStateAbort:    return "ABORT";
    case sipTpStateCancel:   return "CANCEL";
    case sipTpStateOverflow: return "OVERFLOW";
    case sipTpStateFdMax:    return "FDMAX";
    case sipTpStateBadData:  return "BADDATA";
    default:                 return "Unkwon State";
    }
}

SipRtn sipUtilIsValidCapaInfo(SipCapaInfo* pCapaInfo)
{
    return pCapaInfo == nullptr ? sipRtn_BadArg : sipRtn_OK;
}

SipRtn sipUtilFillTpInfo(SipTpInfo* pTpInfo)
{
    if (pTpInfo == nullptr)
        return sipRtn_OK;
    fillHost(&pTpInfo->mLocalAddr);
    fillHost(&pTpInfo->mRemoteAddr);
    return sipRtn_OK;
}

// --- Statistics ----------------------------------------------------------------

SipRtn sipUtilStatUpdate(SipMsgId msgId, SipStatValue* pStat, Boolean isReceived,
                         Boolean isRetrans, SipTrsMsgInfo* pMsgInfo)
{
    if (pStat == nullptr)
        return sipRtn_BadArg;
    SipMethod method = (SipMethod)0;
    SipRspCls cls = sipRspCls_none;
    xui16 code = 0;
    if (msgId != 0) {
        SipRtn r = sipMsgGetType(msgId, &method, &cls, &code);
        if (r != sipRtn_OK)
            return r;
    } else {
        if (pMsgInfo == nullptr)
            return sipRtn_BadArg;
        method = pMsgInfo->mMethod;
        if (pMsgInfo->mStartLine.choice == 2) {
            code = pMsgInfo->mStartLine.u.mResponse.mStatusCode;
            SipRtn r = sipMsgUtilRspCode2RspCls(code, &cls);
            if (r != sipRtn_OK)
                return r;
        }
    }
    if ((xi32)method <= 0 || (xui32)method > SIP_STAT_ROW_NUM) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipUtilStatUpdate] Method is NULL ");
        return sipRtn_InternalErr;
    }
    xui32 row = (xui32)method - 1;
    if (code == 0) {
        if (isReceived)
            pStat->mReceived[row][0]++;
        else
            pStat->mSent[row][0]++;
    } else {
        xui32 col = statColumn(code);
        if (isReceived)
            pStat->mReceived[row][col]++;
        else
            pStat->mSent[row][col]++;
        if ((xi32)cls < 1 || (xi32)cls > 6) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipUtilStatUpdate] Invalid statusClass(%d)", (int)cls);
            return sipRtn_InternalErr;
        }
        if (isReceived)
            pStat->mClsReceived[row][cls - 1]++;
        else
            pStat->mClsSent[row][cls - 1]++;
    }
    if (isReceived) {
        pStat->mGeneral.mReceived++;
        if (isRetrans)
            pStat->mGeneral.mRetransR++;
    } else {
        pStat->mGeneral.mSent++;
        if (isRetrans)
            pStat->mGeneral.mRetransS++;
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "mGeneral.mReceived : %d, Sent:%d ",
         (int)pStat->mGeneral.mReceived, (int)pStat->mGeneral.mSent);
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "mGeneral.mRetransR : %d, RetransS:%d ",
         (int)pStat->mGeneral.mRetransR, (int)pStat->mGeneral.mRetransS);
    return sipRtn_OK;
}

SipRtn sipUtilStatUpdateRegNew(xi32 method, SipStatValue* pStat)
{
    if (pStat == nullptr || (method != 16 && method != 17))
        return sipRtn_BadArg;
    pStat->mSent[method - 1][0]++;
    return sipRtn_OK;
}

SipRtn sipGetMsgStatGen(SipEntity* pEntity, SipStatGenValue* pVal, Boolean doClean)
{
    if (pEntity == nullptr)
        return sipRtn_InternalErr;
    if (pVal == nullptr)
        return sipRtn_BadArg;
    *pVal = *pEntity->mStatGenValue;
    if (doClean)
        memset(pEntity->mStatGenValue, 0, sizeof(SipStatGenValue));
    return sipRtn_OK;
}

SipRtn sipGetMsgStat(SipEntity* pEntity, SipStatValue* pVal, Boolean doClean)
{
    if (pEntity == nullptr)
        return sipRtn_InternalErr;
    if (pVal == nullptr)
        return sipRtn_BadArg;
    *pVal = pEntity->mStatValue;
    if (doClean)
        memset(&pEntity->mStatValue, 0, sizeof(SipStatValue));
    return sipRtn_OK;
}

SipRtn sipClrMsgStat(SipEntity* pEntity)
{
    if (pEntity == nullptr)
        return sipRtn_InternalErr;
    memset(&pEntity->mStatValue, 0, sizeof(SipStatValue));
    return sipRtn_OK;
}

SipRtn sipClrMsgStatGen(SipEntity* pEntity)
{
    if (pEntity == nullptr)
        return sipRtn_InternalErr;
    memset(pEntity->mStatGenValue, 0, sizeof(SipStatGenValue));
    return sipRtn_OK;
}
