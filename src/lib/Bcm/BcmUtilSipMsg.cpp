// The Max-Forwards check of incoming requests and the trace banner of a
// SIP message.
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "Bcm/BcmUtil.h"
#include "FS/SIP/SipCom/SipTp.h"

namespace {
const char kSrc[] = "BcmUtilSipMsg";

xc8 kMaxForwards[] = "Max-Forwards";

// Leading digits; none reads as 0. Saturates instead of wrapping.
xui32 leadingNumber(const SipMsgHdrValue& v)
{
    xui32 n = 0;
    for (xui32 i = 0; i < v.mLength && v.mValue[i] >= '0' && v.mValue[i] <= '9'; ++i) {
        n = n * 10 + (xui32)(v.mValue[i] - '0');
        if (n > 0xFFFFFFu)
            return 0xFFFFFFu;
    }
    return n;
}

// Decimal text of n at the end of buf; returns its first byte. No printf:
// this runs for every request.
xc8* decimal(xui32 n, xc8* end)
{
    xc8* p = end;
    do {
        *--p = (xc8)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return p;
}

} // namespace

Boolean bcmUtilChkNDecMaxForwards(SipMsgId msgId, Boolean* isZero)
{
    SipMsgType type;
    SipRtn     r = sipMsgGetMsgType(msgId, &type);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipMsgGetType(msgId:0x%lx) rtn(%s)", (unsigned long)msgId, STR_SipRtn(r));
        return uFalse;
    }
    if (type != sipMsgType_Request)
        return uFalse;
    SipMsgHdrValue v;
    if (sipMsgGetHdrValue(msgId, kMaxForwards, &v, 0) != sipRtn_OK)
        return uFalse;
    xui32 n = leadingNumber(v);
    if (n == 0) {
        if (isZero != nullptr)
            *isZero = uTrue;
        return uTrue;
    }
    if (isZero != nullptr)
        *isZero = uFalse;
    xc8            text[16];
    xc8*           first = decimal(n - 1, text + sizeof(text));
    SipMsgHdrValue dec = {first, (xui32)(text + sizeof(text) - first)};
    r = sipMsgChgHdrValue(msgId, kMaxForwards, dec, 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipMsgSetHdrValue(\"Max-Forwards\" msgId:0x%lx) rtn(%s)",
             (unsigned long)msgId, STR_SipRtn(r));
        return uFalse;
    }
    return uTrue;
}

void bcmUtilTrcLog(const SipTraceInfo* pTrcInfo, const xc8* trcType)
{
    static const char fn[] = "bcmUtilTrcLog";
    if (pTrcInfo == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : %s is NULL", fn, "pTrcInfo");
        return;
    }
    // Everything below is built for the debug lines only: each message
    // whole, a level a live node never runs with.
    if (!ULOG_ON(LOG_DEB0, MOD_APP) || pTrcInfo->mEncMsg == nullptr || pTrcInfo->mEncMsgLen == 0)
        return;
    // Escaped text of a whole message: each byte may become four.
    static xc8 text[4 * SIP_TP_BUFF_LEN + 1];
    static xc8 local[128];
    static xc8 remote[128];
    SipTpInfo  tp = pTrcInfo->mTpInfo;
    STR_SipAddress(&tp.mLocalAddr, local, sizeof(local));
    STR_SipAddress(&tp.mRemoteAddr, remote, sizeof(remote));
    xui32 n = sipMsgUtilLogText(pTrcInfo->mEncMsg, pTrcInfo->mEncMsgLen, text, sizeof(text));
    uLogGen(LOG_DEB0, kSrc, __LINE__, "======================================================================");
    uLogGen(LOG_DEB0, kSrc, __LINE__, "[%s%s] SIP %s MESSAGE (%s %s %s) %s cluster(%u)",
            pTrcInfo->mIsSend ? "SND" : "RCV", pTrcInfo->mIsRetrans ? "(retrans)" : "",
            trcType != nullptr ? trcType : "", local, pTrcInfo->mIsSend ? "--->" : "<---", remote,
            STR_SipProtocol(tp.mProtocol), (unsigned)tp.mClusterId);
    uLogGen(LOG_DEB0, kSrc, __LINE__, "======================================================================\n\n%.*s\n",
            (int)n, text);
}
