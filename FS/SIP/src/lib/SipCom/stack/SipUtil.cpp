// Printers, the transport-description normalisation, the message statistics
// and the digest nonces of the SIP stack.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "BASE/Gen/GenUtil.h"
#include "BASE/Sec/SecMD5.h"
#include "BASE/Sec/SecUtil.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTp.h"

namespace {
// Renders stack values as log text, normalises transport addresses, counts messages by method and
// status code, and makes and takes apart digest nonces. The capability, transport and server
// printers append through appendf to static buffers, so a returned text lasts until the next call
// of the same printer. sipUtilStatUpdate works out the method and status of a message and raises
// counters in the caller's block, while the get and clear functions read and reset the blocks of
// an entity. The two Ext nonce makers go through packNonce and encodeNonce, and the key getters
// reverse that path through decodeNonce and keyFromNonce, so both sides must keep one byte layout.
// The two makers that take a 64-bit key have layouts of their own, which do not fit the getters.
const char kSrc[] = "SipUtil.cpp";

// STR_SipRtn indexes this table with the numeric return code, so the order of the texts must
// follow the values of SipRtn, and a new code needs its text at the matching position.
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
// *used is the text length without the terminator and stops at size - 1. With size 512 and 500
// used, a 40-character piece is cut to 11 characters and *used becomes 511, after which further
// calls add nothing.
void appendf(xc8* buf, xui32 size, xui32* used, const char* fmt, ...)
{
    // Stops once there is room for the terminator alone, which also keeps size - *used from
    // wrapping below.
    if (*used + 1 >= size)
        return;
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the length the whole text would have had, not what was stored, hence the
    // clamp when *used is advanced.
    int n = vsnprintf(buf + *used, size - *used, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    *used = (*used + (xui32)n >= size) ? size - 1 : *used + (xui32)n;
}

// Column of a status code in the per-method tables; 53 for any other code.
xui32 statColumn(xui16 code)
{
    // Column 0 is left for requests, which sipUtilStatUpdate counts without calling this. No code
    // maps to columns 7 and 29. Since 53 is the catch-all, for example for 202, the tables need at
    // least 54 columns.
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

// Clears everything behind the first zero byte of the host, so equal host texts also have equal
// bytes across the whole field, whatever was left there before.
void fillHost(SipAddress* a)
{
    xc8* v = a->mHost.mValue;
    xui32 i = 0;
    while (i < sizeof(a->mHost.mValue) && v[i] != 0)
        i++;
    // The last byte too: a text that fills the field still ends there.
    for (; i < sizeof(a->mHost.mValue); i++)
        v[i] = 0;
    // Has an effect when the scan found no zero byte: the loop above then had nothing to clear,
    // and the last character gives way to the terminator.
    v[sizeof(a->mHost.mValue) - 1] = 0;
    // An address without a host is reduced to one form, with type unspec and port 0, even if the
    // caller had set a port.
    if (v[0] == 0) {
        a->mHost.mType = sipHostType_unspec;
        a->mPort = 0;
    }
}
} // namespace

const xc8* STR_SipRtn(SipRtn rtn)
{
    // The cast turns a negative code into a large unsigned number, so one comparison rejects
    // values on both sides of the table.
    if ((xui32)rtn < sizeof(kSipRtnText) / sizeof(kSipRtnText[0]))
        return kSipRtnText[rtn];
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "STR_SipRtn] Invalid RtnCode(%d)", (int)rtn);
    return "Invalid RtnCode";
}

SipRtn STR_BkRtn2SipRtn(BkRtn rtn)
{
    // Translates by name because the two enumerations are numbered independently of this function.
    // A code without a case here, including one added later, becomes sipRtn_Unknown.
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
    // A null pointer gives an empty text here, whereas the transport and server printers give the
    // word "null".
    if (p == nullptr)
        return buf;
    appendf(buf, sizeof(buf), &used, "-mInitTpNum[%d] mInitTrsNum[%d] mInitMsgNum[%d]\n",
            (int)p->mInitTpNum, (int)p->mInitTrsNum, (int)p->mInitMsgNum);
    // Just the first element of the table id array is printed, here and in the call and
    // subscription lines; the dialog line prints three.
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
    // Null is the sole thing refused; the values inside the structure are not looked at, so the
    // cluster count is checked in sipUtilCopyClustIds instead.
    return pCapaInfo == nullptr ? sipRtn_BadArg : sipRtn_OK;
}

// Returns a new array that the caller owns and must release with delete[]. A null result means
// either too many ids or no memory, and *pCnt is then left as it was.
xui32* sipUtilCopyClustIds(const SipCapaInfo* pCapaInfo, const xc8* who, xui32* pCnt)
{
    constexpr xui32 held = sizeof(pCapaInfo->mClustIDs) / sizeof(pCapaInfo->mClustIDs[0]);
    xui32           cnt = pCapaInfo->mClustNum;
    // The count is a plain field and may exceed the array beside it, so it is compared with the
    // array's real capacity before the loop reads from it.
    if (cnt > held) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> clustNum(%u) is more than the %u cluster ids given", who, cnt, held);
        return nullptr;
    }
    // A count of zero still allocates one element, so the caller gets a valid pointer with *pCnt
    // 0. That element is not initialised and must not be read.
    xui32* ids = new (std::nothrow) xui32[cnt > 0 ? cnt : 1];
    if (ids == nullptr)
        return nullptr;
    for (xui32 i = 0; i < cnt; i++)
        ids[i] = pCapaInfo->mClustIDs[i];
    *pCnt = cnt;
    return ids;
}

SipRtn sipUtilFillTpInfo(SipTpInfo* pTpInfo)
{
    // A missing description counts as success, since there is nothing to normalise; callers need
    // no null check of their own.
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
    // Raises the per-method counter, for responses also the per-class counter, and then the
    // general totals. The method and code come from the message when msgId is non-zero, otherwise
    // from pMsgInfo. A received 200 for method 1 raises mReceived[0][6], and with class 2 also
    // mClsReceived[0][1].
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
        // Choice 2 marks a response. With another choice the code stays 0, and the message is
        // counted as a request below.
        if (pMsgInfo->mSlChoice == 2) {
            code = pMsgInfo->mStatusCode;
            SipRtn r = sipMsgUtilRspCode2RspCls(code, &cls);
            if (r != sipRtn_OK)
                return r;
        }
    }
    // Methods are numbered from 1 and rows from 0, so method 1 uses row 0 and method
    // SIP_STAT_ROW_NUM the last row. Anything outside that range must stop here, before it becomes
    // an array index.
    if ((xi32)method <= 0 || (xui32)method > SIP_STAT_ROW_NUM) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipUtilStatUpdate] Method is NULL ");
        return sipRtn_InternalErr;
    }
    xui32 row = (xui32)method - 1;
    // Code 0 stands for a request, which goes to column 0 and has no class counter.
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
        // Classes 1 to 6 map to indexes 0 to 5. The status column has already been raised at this
        // point, while the class counter and the general totals are not touched on this return.
        if ((xi32)cls < 1 || (xi32)cls > 6) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipUtilStatUpdate] Invalid statusClass(%d)", (int)cls);
            return sipRtn_InternalErr;
        }
        if (isReceived)
            pStat->mClsReceived[row][cls - 1]++;
        else
            pStat->mClsSent[row][cls - 1]++;
    }
    // The totals take requests and responses together. A retransmission raises both the total and
    // its own counter, so mReceived includes mRetransR and mSent includes mRetransS.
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

// Counts a sent request for method 16 or 17 straight into rows 15 and 16, column 0. It leaves the
// general totals alone, unlike sipUtilStatUpdate.
SipRtn sipUtilStatUpdateRegNew(xi32 method, SipStatValue* pStat)
{
    if (pStat == nullptr || (method != 16 && method != 17))
        return sipRtn_BadArg;
    pStat->mSent[method - 1][0]++;
    return sipRtn_OK;
}

// Hands out a copy of the general totals and, with doClean, restarts them from zero. The copy must
// come first, or the caller would receive the cleared values.
SipRtn sipGetMsgStatGen(SipEntity* pEntity, SipStatGenValue* pVal, Boolean doClean)
{
    if (pEntity == nullptr)
        return sipRtn_InternalErr;
    if (pVal == nullptr)
        return sipRtn_BadArg;
    *pVal = *pEntity->mStatGenValue;
    // mStatGenValue is a pointer, so the size has to come from the type; sizeof on the member
    // would clear just the first few bytes.
    if (doClean)
        memset(pEntity->mStatGenValue, 0, sizeof(SipStatGenValue));
    return sipRtn_OK;
}

// Works like sipGetMsgStatGen, but on mStatValue, which lies inside the entity itself, hence the
// address operator in the memset.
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

// Resets the block inside the entity and leaves the one behind mStatGenValue as it is;
// sipClrMsgStatGen does the opposite.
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

// --- Digest nonces ---------------------------------------------------------------

namespace {
// Work areas sized for the largest nonce of the program: authentication info
// and key of 64 bytes each with the key-length field and the count byte.
constexpr xui32 kNoncePackMax = SIP_NONCE_MAX_AUTH_INFO_LEN + 2 + SIP_NONCE_MAX_KEY_LEN + 1;
// Base64 writes four characters for every started group of three bytes: 131 bytes make 44 groups
// and so 176 characters, without the terminator.
constexpr xui32 kNonceTextMax = (kNoncePackMax + 2) / 3 * 4;
// Whole groups decode to 132 bytes, one more than the largest packed nonce, because a full-length
// text without padding fills its last group.
constexpr xui32 kNonceDecodeMax = kNonceTextMax / 4 * 3;
// Pins the worked sizes, 64 + 2 + 64 + 1 = 131 and 176, so that a change of either length limit
// stops the build until the work areas have been looked at again.
static_assert(kNoncePackMax == 131 && kNonceTextMax == 176, "nonce work areas");

// Returns uTrue when the argument is missing, so callers can chain the checks with || and stop at
// the first bad one, which is then the one logged.
Boolean nullArg(const void* p, const xc8* who, const xc8* name)
{
    if (p != nullptr)
        return uFalse;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> : %s is NULL", who, name);
    return uTrue;
}

Boolean zeroArg(xui32 v, const xc8* who, const xc8* name)
{
    if (v != 0)
        return uFalse;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> : %s is zero", who, name);
    return uTrue;
}

// Packs info, key length, key and count; null key counts as none.
xui32 packNonce(xuc8* out, const void* info, xui32 infoLen, const xc8* key, xui16 keyLen,
                xui8 count)
{
    // The caller guarantees room for infoLen + 2 + keyLen + 1 bytes. With an 8-byte time and a
    // 16-byte key, the time is at 0 to 7, the key length at 8 and 9, the key at 10 to 25 and the
    // count at 26: 27 bytes, or 36 Base64 characters.
    xui32 n = 0;
    memcpy(out, info, infoLen);
    n += infoLen;
    // Must happen before the length is stored; otherwise the nonce would announce a key that is
    // not in it, and the copy below would read from null.
    if (key == nullptr)
        keyLen = 0;
    // The length goes in with the byte order of this machine and keyFromNonce reads it back the
    // same way, so maker and reader must share that order.
    memcpy(out + n, &keyLen, sizeof(keyLen));
    n += sizeof(keyLen);
    if (keyLen != 0)
        memcpy(out + n, key, keyLen);
    n += keyLen;
    out[n++] = count;
    return n;
}

// Leaves out "=" on purpose, because padding depends on position and decodeNonce judges it
// separately.
Boolean isB64(xc8 c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '+' || c == '/'
               ? uTrue
               : uFalse;
}

// A nonce comes from the client: only well-formed Base64 that fits the work
// area reaches the decoder, which would otherwise write past it. One this
// node did not issue is the client's outcome, told at INFO.
SipRtn decodeNonce(const xc8* nonce, xuc8* out, xui32* pLen, const xc8* who)
{
    // Reading stops one character past the limit, which is enough to tell 176 from too long
    // without walking through an endless text.
    size_t n = strnlen(nonce, kNonceTextMax + 1);
    if (n > kNonceTextMax) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> nonce is too long (more than %u)", who,
             (unsigned)kNonceTextMax);
        return sipRtn_InvalidMsg;
    }
    // An empty text or one that is not made of whole groups of four fails before any character is
    // looked at.
    bool ok = n != 0 && n % 4 == 0;
    // "QQ==" passes: at index 2 the next character is "=" too, and index 3 is the last. "Q==="
    // fails because index 1 is more than two from the end, and "QQ=A" fails because a letter
    // follows the padding.
    for (size_t i = 0; ok && i < n; i++) {
        if (isB64(nonce[i]))
            continue;
        // "=" pads only the end: one or two, the last one included.
        ok = nonce[i] == '=' && i + 2 >= n && (i + 1 == n || nonce[i + 1] == '=');
    }
    xui32 len = 0;
    if (!ok || !secUtilBase64Decode(reinterpret_cast<const xuc8*>(nonce), (xui32)n, out, &len)) {
        // The printable copy is made only if the level is on. Its buffer has room for four output
        // characters per nonce character and one byte more, and the text is printed by its
        // returned length.
        if (ULOG_ON(LOG_INFO, MOD_LIBPS)) {
            xc8   shown[4 * kNonceTextMax + 1];
            xui32 m = sipMsgUtilLogText("", nonce, (xui32)n, shown, sizeof(shown));
            ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> FAIL secUtilBase64Decode(nonce:%.*s)", who, (int)m, shown);
        }
        return sipRtn_InternalErr;
    }
    *pLen = len;
    return sipRtn_OK;
}

SipRtn keyFromNonce(const xc8* nonce, xui32 keyAt, xc8* keyBuff, xui16 buffLen, xui16* pKeyLen,
                    const xc8* who)
{
    // keyAt is the length of the info in front of the key-length field and must match what the
    // maker packed: 8 for the time, or the length of the authentication info. *pKeyLen is written
    // on success alone.
    xuc8   plain[kNonceDecodeMax];
    xui32  len = 0;
    SipRtn r = decodeNonce(nonce, plain, &len, who);
    if (r != sipRtn_OK)
        return r;
    xui16 keyLen = 0;
    // Both bytes of the length field must lie inside the decoded data before they are read. This
    // also stops a keyAt larger than the whole nonce.
    if (len < keyAt + sizeof(keyLen)) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> nonce too short (decoded:%u)", who, (unsigned)len);
        return sipRtn_InvalidMsg;
    }
    memcpy(&keyLen, plain + keyAt, sizeof(keyLen));
    // The check above keeps this subtraction from wrapping. With 27 decoded bytes and keyAt 8, 17
    // bytes follow the length field, so a key of 16 fits and one of 18 is refused.
    if ((xui32)keyLen > len - keyAt - sizeof(keyLen)) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> nonce too short (decoded:%u keyLen:%d)", who,
             (unsigned)len, (int)keyLen);
        return sipRtn_InvalidMsg;
    }
    // A key that fills the buffer exactly is accepted, since no terminator is added; the caller
    // has to go by *pKeyLen. A nonce made without a key succeeds with length 0.
    if (keyLen > buffLen) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> buffSize is too small (keyLen:%d buffLen:%d)", who,
             (int)keyLen, (int)buffLen);
        return sipRtn_ResourceLimit;
    }
    memcpy(keyBuff, plain + keyAt + sizeof(keyLen), keyLen);
    *pKeyLen = keyLen;
    return sipRtn_OK;
}

// The text buffer must hold kNonceTextMax + 1 characters. The makers encode into such a local
// buffer first, so the caller's buffer stays untouched when encoding fails.
SipRtn encodeNonce(const xuc8* packed, xui32 n, xc8* text, xui32* pTextLen)
{
    return secUtilBase64Encode(packed, n, reinterpret_cast<xuc8*>(text), pTextLen)
               ? sipRtn_OK
               : sipRtn_InternalErr;
}
} // namespace

// Uses the current time in seconds as the info part, so sipUtilGetKeyValFrom2617Nonce can find the
// key behind it. A null key is allowed and gives a nonce without one.
SipRtn sipUtilMake2617NonceExt(const xc8* key, xui16 keyLen, xui8 count, xc8* buff,
                               xui16 buffSize)
{
    const xc8* who = "sipUtilMake2617NonceExt";
    if (nullArg(buff, who, "buff") || zeroArg(buffSize, who, "buffSize"))
        return sipRtn_BadArg;
    // Keeps the packed data within kNoncePackMax. The length is ignored for a null key, because
    // packNonce then stores 0.
    if (key != nullptr && keyLen > SIP_NONCE_MAX_KEY_LEN) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> keyLen(%d) > %d", who, (int)keyLen,
             (int)SIP_NONCE_MAX_KEY_LEN);
        return sipRtn_BadArg;
    }
    timeval tv{};
    sipUtilGetTimeOfDay(&tv);
    // The fixed 64-bit type sets the offset of the key-length field; the getter passes the size of
    // the same type as keyAt, so the two must change together.
    xi64 now = (xi64)tv.tv_sec;
    xuc8 packed[kNoncePackMax];
    xui32 n = packNonce(packed, &now, sizeof(now), key, keyLen, count);
    xc8   text[kNonceTextMax + 1];
    xui32 textLen = 0;
    if (encodeNonce(packed, n, text, &textLen) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> FAIL secUtilBase64Encode(authBuff:%s)", who,
             genUtilGetHexDump(packed, n, uFalse));
        return sipRtn_InternalErr;
    }
    // buffSize is known to be non-zero here, so the subtraction cannot wrap. One byte is kept for
    // the terminator: a 36-character nonce needs a buffer of 37.
    if (textLen > (xui32)buffSize - 1) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> buffSize is too small (nonceLen:%d buffSize:%d)",
             who, (int)textLen, (int)buffSize);
        return sipRtn_ResourceLimit;
    }
    // The extra byte carries over the terminator that the encoder is relied on to place after the
    // text.
    memcpy(buff, text, textLen + 1);
    return sipRtn_OK;
}

// Puts the caller's authentication info in front of the key. Its length is not stored in the
// nonce, so whoever reads the key back has to supply the same authInfoLen.
SipRtn sipUtilMake3310NonceExt(const xc8* key, xui16 keyLen, const xc8* authInfo,
                               xui16 authInfoLen, xui8 count, xc8* buff, xui16 buffSize)
{
    const xc8* who = "sipUtilMake3310NonceExt";
    if (nullArg(authInfo, who, "authInfo") || zeroArg(authInfoLen, who, "authInfoLen") ||
        nullArg(buff, who, "buff") || zeroArg(buffSize, who, "buffSize"))
        return sipRtn_BadArg;
    if (authInfoLen > SIP_NONCE_MAX_AUTH_INFO_LEN ||
        (key != nullptr && keyLen > SIP_NONCE_MAX_KEY_LEN)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> authInfoLen(%d) or keyLen(%d) > %d", who,
             (int)authInfoLen, (int)keyLen, (int)SIP_NONCE_MAX_KEY_LEN);
        return sipRtn_BadArg;
    }
    xuc8  packed[kNoncePackMax];
    xui32 n = packNonce(packed, authInfo, authInfoLen, key, keyLen, count);
    // Checks the room before encoding, with a bound that covers text and terminator: 28 bytes need
    // 41 and the bound is 37 + 4 = 41, while for 27 bytes it asks for 40 although 37 would do. Too
    // little room gives sipRtn_InternalErr here, not sipRtn_ResourceLimit as in the other makers.
    if (buffSize < 4 * n / 3 + 4) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "[%s] buffSize(%d) < %d", who, (int)buffSize,
             (int)(4 * n / 3 + 4));
        return sipRtn_InternalErr;
    }
    xc8   text[kNonceTextMax + 1];
    xui32 textLen = 0;
    if (encodeNonce(packed, n, text, &textLen) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "[%s] FAIL secUtilBase64Encode(authBuff:%s)", who,
             genUtilGetHexDump(packed, n, uFalse));
        return sipRtn_InternalErr;
    }
    memcpy(buff, text, textLen + 1);
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "[%s] Nonce(%s)", who, buff);
    return sipRtn_OK;
}

// Packs the info, the eight raw bytes of the key and the count, with no length field.
// sipUtilGetKeyValFrom3310Nonce therefore does not fit this nonce: it would take the first two key
// bytes for a length.
SipRtn sipUtilMake3310Nonce(xui64 key, const xc8* authInfo, xui16 authInfoLen, xui8 count,
                            xc8* buff, xui16 buffSize)
{
    const xc8* who = "sipUtilMake3310Nonce";
    if (nullArg(authInfo, who, "authInfo") || zeroArg(authInfoLen, who, "authInfoLen") ||
        nullArg(buff, who, "buff") || zeroArg(buffSize, who, "buffSize"))
        return sipRtn_BadArg;
    if (authInfoLen > SIP_NONCE_MAX_AUTH_INFO_LEN) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> authInfoLen(%d) > %d", who, (int)authInfoLen,
             (int)SIP_NONCE_MAX_AUTH_INFO_LEN);
        return sipRtn_BadArg;
    }
    // The work area is ample: at most 64 + 8 + 1 = 73 of its 131 bytes are used.
    xuc8  packed[kNoncePackMax];
    xui32 n = authInfoLen;
    memcpy(packed, authInfo, n);
    memcpy(packed + n, &key, sizeof(key));
    n += sizeof(key);
    packed[n++] = count;
    xc8   text[kNonceTextMax + 1];
    xui32 textLen = 0;
    if (encodeNonce(packed, n, text, &textLen) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> FAIL secUtilBase64Encode(key:0x%lx authBuff:%s)", who,
             (unsigned long)key, genUtilGetHexDump(packed, n, uFalse));
        return sipRtn_InternalErr;
    }
    if (textLen > (xui32)buffSize - 1) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> buffSize is too small (nonceLen:%d buffSize:%d)",
             who, (int)textLen, (int)buffSize);
        return sipRtn_ResourceLimit;
    }
    memcpy(buff, text, textLen + 1);
    return sipRtn_OK;
}

// Hashes a text of local time, count and key with MD5 and returns the digest in hex. Nothing can
// be read back from the result, unlike the Base64 nonces.
SipRtn sipUtilMake2617Nonce(xui64 key, xui8 count, xc8* buff, xui16 buffSize)
{
    const xc8* who = "sipUtilMake2617Nonce";
    if (nullArg(buff, who, "buff") || zeroArg(buffSize, who, "buffSize"))
        return sipRtn_BadArg;
    timeval tv{};
    sipUtilGetTimeOfDay(&tv);
    time_t now = tv.tv_sec;
    tm     lt{};
    localtime_r(&now, &lt);
    xc8 data[256];
    // For 2024-01-02 03:04:05, count 1 and key 7 the text is "2024010203040517". The width of 1 is
    // a minimum, so a count of 12 takes two digits.
    int len = snprintf(data, sizeof(data), "%04d%02d%02d%02d%02d%02d%1d%lu", lt.tm_year + 1900,
                       lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, (int)count,
                       (unsigned long)key);
    // snprintf reports the full length even when it cut the text, so a value at or above the
    // buffer size must not reach secMD5 as a length.
    if (len < 0 || len >= (int)sizeof(data))
        return sipRtn_InternalErr;
    xuc8 md[SEC_MD5_DIGEST_LEN];
    secMD5(reinterpret_cast<const xuc8*>(data), (xui32)len, md);
    // The hex text takes two characters per digest byte plus the terminator, so a buffer of
    // exactly twice the digest length is one byte short.
    if (buffSize <= 2 * SEC_MD5_DIGEST_LEN) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> buffSize(%d) too small", who, (int)buffSize);
        return sipRtn_ResourceLimit;
    }
    sipUtilHash2Hex(reinterpret_cast<const xc8*>(md), SEC_MD5_DIGEST_LEN, buff);
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> key:0x%lx) serverData(%s) --> Nonce(%s)", who,
         (unsigned long)key, data, buff);
    return sipRtn_OK;
}

SipRtn sipUtilGetKeyValFrom2617Nonce(const xc8* nonce, xc8* keyBuff, xui16 buffLen,
                                     xui16* pKeyLen)
{
    const xc8* who = "sipUtilGetKeyValFrom2617Nonce";
    if (nullArg(nonce, who, "nonce") || nullArg(keyBuff, who, "buff") ||
        zeroArg(buffLen, who, "buffLen") || nullArg(pKeyLen, who, "pKeyLen"))
        return sipRtn_BadArg;
    return keyFromNonce(nonce, sizeof(xi64), keyBuff, buffLen, pKeyLen, who);
}

// authInfoLen must be the length the nonce was made with; a different value makes keyFromNonce
// read the key length from the wrong place.
SipRtn sipUtilGetKeyValFrom3310Nonce(const xc8* nonce, xui16 authInfoLen, xc8* keyBuff,
                                     xui16 buffLen, xui16* pKeyLen)
{
    const xc8* who = "sipUtilGetKeyValFrom3310Nonce";
    if (nullArg(nonce, who, "nonce") || zeroArg(authInfoLen, who, "authInfoLen") ||
        nullArg(keyBuff, who, "buff") || zeroArg(buffLen, who, "buffLen") ||
        nullArg(pKeyLen, who, "pKeyLen"))
        return sipRtn_BadArg;
    return keyFromNonce(nonce, authInfoLen, keyBuff, buffLen, pKeyLen, who);
}

// out must have room for 2 * len + 1 characters, as the terminator is written even for len 0. With
// null arguments out is left unchanged.
void sipUtilHash2Hex(const xc8* hash, xui16 len, xc8* out)
{
    static const xc8 kHex[] = "0123456789abcdef";
    if (hash == nullptr || out == nullptr)
        return;
    for (xui16 i = 0; i < len; i++) {
        // The unsigned type matters: a negative char would shift to a negative table index. Byte
        // 0xA7 gives "a7".
        xuc8 b = (xuc8)hash[i];
        out[2 * i] = kHex[b >> 4];
        out[2 * i + 1] = kHex[b & 0x0f];
    }
    out[2 * len] = '\0';
}

// Reads at most 255 digits, so out needs up to 128 bytes. *pCnt is set to the number of bytes
// written and is no input limit; on a null argument it keeps its old value.
void sipUtilHex2Hash(const xc8* hex, xc8* out, xui16* pCnt)
{
    if (hex == nullptr || out == nullptr || pCnt == nullptr)
        return;
    auto nibble = [](xc8 c) -> xuc8 {
        if (c >= '0' && c <= '9')
            return (xuc8)(c - '0');
        if (c >= 'a' && c <= 'f')
            return (xuc8)(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return (xuc8)(c - 'A' + 10);
        // A character that is no hex digit counts as 0 and does not stop the conversion.
        return 0;
    };
    size_t len = strnlen(hex, 255);
    for (size_t i = 0; i < len; i += 2) {
        xuc8 hi = nibble(hex[i]);
        // With an odd number of digits the last one becomes the high half of a byte: "abc" gives
        // 0xAB and 0xC0, and a count of 2.
        xuc8 lo = i + 1 < len ? nibble(hex[i + 1]) : 0;
        out[i / 2] = (xc8)((hi << 4) | lo);
    }
    *pCnt = (xui16)((len + 1) / 2);
}

const xc8* STR_SipDigestAlg(SipDigestAlg alg)
{
    static const xc8* const kText[] = {"Unknown",   "MD5",            "MD5_sess",
                                       "AKAv1_MD5", "AKAv1_MD5_sess", "MD5_ZQ"};
    // The table follows the order of the enumeration, and a new algorithm before sipDigestAlg_Max
    // needs a text here, or this check would let an index past the end through.
    return alg >= sipDigestAlg_MD5 && alg < sipDigestAlg_Max ? kText[alg] : "Unknown";
}

const xc8* STR_SipDigestQop(SipDigestQop qop)
{
    static const xc8* const kText[] = {"None", "auth", "auth-int"};
    return qop >= sipDigestQop_None && qop < sipDigestQop_Max ? kText[qop] : "Unknown";
}

xc8* STR_SipAuthInfo(SipAuthInfo* p, xc8* buff, xui32 len)
{
    static xc8 sBuff[1024];
    // Without a usable buffer the text goes to the static one, which every such call overwrites.
    if (buff == nullptr || len == 0) {
        buff = sBuff;
        len = sizeof(sBuff);
    }
    // Set before any return, so a null pointer, an unknown algorithm or an unknown mChosen gives
    // an empty text instead of old contents.
    buff[0] = '\0';
    if (p == nullptr)
        return buff;
    const xc8* who = "STR_SipAuthInfo";
    // The lengths are limited to the fields and printed with "%.*s", so a field filled to its last
    // byte without a terminator is not read beyond its end.
    int        pridLen = (int)strnlen(p->mPrid, sizeof(p->mPrid));
    int        realmLen = (int)strnlen(p->mRealm, sizeof(p->mRealm));
    const xc8* alg = STR_SipDigestAlg(p->mAlg);
    const xc8* q0 = STR_SipDigestQop(p->mQop[0]);
    const xc8* q1 = STR_SipDigestQop(p->mQop[1]);
    // Credentials and expected responses are shown only as set or not.
    auto set = [](const xc8* s, size_t n) { return n != 0 && s[0] != '\0' ? "set" : "unset"; };
    switch (p->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess: {
        auto& d = p->u.digestMD5;
        // mChosen tells which member of the union holds data: 0 the password, 1 the HA1 value.
        // Another value is logged and prints nothing.
        if (d.mChosen == 0) {
            snprintf(buff, len, "prid(%.*s) %s realm(%.*s) qopCnt(%d) qop(%s,%s) passwd(%s, len %d)",
                     pridLen, p->mPrid, alg, realmLen, p->mRealm, (int)p->mQopCnt, q0, q1,
                     set(d.u.mPasswd, sizeof(d.u.mPasswd)),
                     (int)strnlen(d.u.mPasswd, sizeof(d.u.mPasswd)));
        } else if (d.mChosen == 1) {
            snprintf(buff, len, "prid(%.*s) %s realm(%.*s) qopCnt(%d) qop(%s,%s) HA1(%s)", pridLen,
                     p->mPrid, alg, realmLen, p->mRealm, (int)p->mQopCnt, q0, q1,
                     set(d.u.mHA1, sizeof(d.u.mHA1)));
        } else {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> unknown digestMD5.mChosen(%d)", who,
                 (int)d.mChosen);
        }
        break;
    }
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess: {
        auto&  d = p->u.digestAKA;
        // The stored length may exceed the array, so the dump is limited to the bytes that exist.
        // The precision of 511 in the format then caps the hex text itself.
        xui32  infoLen = d.mAuthInfoLen < sizeof(d.mAuthInfo) ? d.mAuthInfoLen : sizeof(d.mAuthInfo);
        snprintf(buff, len, "prid(%.*s) %s realm(%.*s) qopCnt(%d) qop(%s,%s)authInfo(%.511s) xres(len %d)",
                 pridLen, p->mPrid, alg, realmLen, p->mRealm, (int)p->mQopCnt, q0, q1,
                 genUtilGetHexDump(d.mAuthInfo, infoLen, uFalse), (int)d.mXresLen);
        break;
    }
    case sipDigestAlg_MD5_ZQ: {
        auto& d = p->u.digestMD5ZQ;
        // The dump is limited to the array, while the number printed after the slash is the stored
        // length, so an oversized value shows up in the log.
        xui32 nonceLen = d.mNonceLen < sizeof(d.mNonce) ? d.mNonceLen : sizeof(d.mNonce);
        snprintf(buff, len, "prid(%.*s) %s realm(%.*s) qopCnt(%d) qop(%s,%s) nonce(%s/%d) response(%s)",
                 pridLen, p->mPrid, alg, realmLen, p->mRealm, (int)p->mQopCnt, q0, q1,
                 genUtilGetHexDump(d.mNonce, nonceLen, uFalse), (int)d.mNonceLen,
                 set(d.mResponse, sizeof(d.mResponse)));
        break;
    }
    default:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> %s", who, "Unknown");
        break;
    }
    return buff;
}
