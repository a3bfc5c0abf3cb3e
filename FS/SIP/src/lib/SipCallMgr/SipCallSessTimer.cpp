// The session timer of an INVITE session: "Session-Expires" of the initial
// INVITE, its 2xx and the refreshes decide the interval and who refreshes;
// the expiration timer and, for a local refresher, the refresh timer follow.
#include "FS/SIP/SipCallMgr/SipCallSessTimer.h"

#include <cstring>
#include <ctime>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"

namespace {
const char kSrc[] = "SipCallSessTimer.cpp";

// Entry check of the four procSessTimer4 functions, run before they read the context or the
// message. Ids of 0 count as invalid, and on false the caller returns without having changed the
// context.
bool usable(const SipCallCtx* c, SipMsgId msgId)
{
    if (c == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCallCtx");
        return false;
    }
    if (c->callId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipCallId is invalid");
        return false;
    }
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsgId is invalid");
        return false;
    }
    return true;
}

// The "Session-Expires" value of a message, raw.
bool headerOf(SipMsgId msgId, SipMsgHdrValue* pValue)
{
    xc8 name[] = "Session-Expires";
    *pValue = {nullptr, 0};
    // A message without the header ends here too, so callers treat false as "no session timer
    // offered" and go on from there. The value is a pointer with a length, and the readers below
    // stay within that length rather than look for a terminator.
    SipRtn rtn = sipMsgGetHdrValue(msgId, name, pValue, 0);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "FAIL sipMsgGetHdrValue(msgId:0x%lx Session-Expires) rtn:%s",
             (unsigned long)msgId, STR_SipRtn(rtn));
        return false;
    }
    return true;
}

// Leading decimal digits; a peer's oversized number stops at 2^32-1.
xui32 leadingNumber(const SipMsgHdrValue& v, xui32* pEnd)
{
    xui64 n = 0;
    xui32 i = 0;
    // For "1800;refresher=uas" the loop stops at the semicolon with n = 1800 and *pEnd = 4, so the
    // caller finds the parameters from offset 4. A value that does not start with a digit gives 0
    // and *pEnd = 0.
    for (; i < v.mLength && v.mValue[i] >= '0' && v.mValue[i] <= '9'; ++i) {
        n = n * 10 + (xui64)(v.mValue[i] - '0');
        // Clamping in every round keeps n small enough for the next one: 4294967295 * 10 + 9 still
        // fits 64 bits, so n cannot wrap however many digits follow.
        if (n > 0xFFFFFFFFull)
            n = 0xFFFFFFFFull;
    }
    *pEnd = i;
    return (xui32)n;
}

bool contains(const xc8* p, xui32 len, const char* word)
{
    size_t w = strlen(word);
    // Written as i + w <= len, not i <= len - w, because the unsigned difference would wrap when
    // the value is shorter than the word and the scan would leave the value.
    for (xui32 i = 0; i + w <= len; ++i)
        if (memcmp(p + i, word, w) == 0)
            return true;
    return false;
}

bool readCSeq(const SipCallCtx* c, SipMsgId msgId, xui32* pCSeq)
{
    if (sipDlgMsgGetCSeq(msgId, pCSeq) == sipRtn_OK)
        return true;
    ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL getCSeqHdr(msgId:0x%lx)", (unsigned long)c->callId,
         (unsigned long)msgId);
    return false;
}

// Whether the side that sends the message supports "timer".
bool senderSupportsTimer(const SipCallCtx* c, const SipCallDlgEntry& dlg, Boolean isSend)
{
    // A "timer" tag under Require counts as much as one under Supported. isSend picks the column:
    // for a message we send the local bits speak for its sender, for a received one the remote
    // bits.
    xui32 words = isSend ? (dlg.mLocSupportedTagBit | dlg.mLocRequireTagBit)
                         : (dlg.mRmtSupportedTagBit | dlg.mRmtRequireTagBit);
    if ((words & sipCallTagBit_Timer) == 0)
        return false;
    if (isSend)
        ULOG(LOG_INFO, MOD_APP, kSrc, "callId:0x%lx) local side is supporting session-timer", (unsigned long)c->callId);
    else
        ULOG(LOG_INFO, MOD_APP, kSrc, "callId:0x%lx) remote side is supporting session-timer", (unsigned long)c->callId);
    return true;
}

// Clears the flag only. Timers already running are not touched, so a caller that may have armed
// some has to cancel them itself, as procSessTimer4SubRsp does.
void noSessTimer(SipCallCtx* c)
{
    sipCallFlagClr(&c->flags, sipCallFlag_isSessTimer);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "callId:0x%lx) no session timer", (unsigned long)c->callId);
}

// Starts the timers from the context alone, so the flag, sessExpiresVal and detSessRefresher must
// be final before the call. With an interval of 0 nothing is started.
void arm(SipCallCtx* c)
{
    if (!sipCallFlagIsSet(c->flags, sipCallFlag_isSessTimer) || c->sessExpiresVal == 0)
        return;
    time_t now = ::time(nullptr);
    sipCallSetTimer(c, sipCallTimerId_Sess_expiration_await, c->sessExpiresVal);
    c->sessExpirationTime = now + (time_t)c->sessExpiresVal;
    // The local side refreshes only if the call is configured to act on the session timer and the
    // negotiation made it the refresher. Otherwise just the expiration timer guards the session.
    if (c->ccParm.mActUAOnSessTimer && c->detSessRefresher == sipCallSessRefresher_Local) {
        // The refresh falls at half the interval, leaving the other half for its answer: with 1800
        // the refresh is due after 900 and the expiration after 1800.
        xui32 half = c->sessExpiresVal / 2;
        sipCallSetTimer(c, sipCallTimerId_Sess_refresh_await, half);
        c->sessUpdateTime = now + (time_t)half;
    }
}

// The refresher check of a 2xx against the request it answers: uac only
// when that request asked for a session timer (carried Session-Expires).
bool refresherAccepted(const SipCallCtx* c, SipCallSessRefresherParm rsp, bool reqAsked)
{
    SipCallSessRefresherParm req = c->reqSessRefresherParm;
    // A 2xx may fill in a refresher the request left open but may not reverse one it named: uas
    // against a request with uac fails, uas against none passes. A 2xx that names no refresher
    // ends in the default and is refused.
    switch (rsp) {
    case sipCallSessRefresherParm_Uac:
        return req != sipCallSessRefresherParm_Uas && reqAsked;
    case sipCallSessRefresherParm_Uas:
        return req != sipCallSessRefresherParm_Uac;
    default:
        return false;
    }
}

// Steps 4-6 of an accepted 2xx; false on a protocol error.
bool accept2xx(SipCallCtx* c, SipCallSessRefresherParm rsp, Boolean isSend, bool reqAsked)
{
    // Checked before the context is touched here, so a refusal leaves the flag, the refresher and
    // the timers as they were. The caller decides what to take down.
    if (!refresherAccepted(c, rsp, reqAsked)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) protocol error(invalid refresher parm) req:%s rsp:%s)",
             (unsigned long)c->callId, STR_SipCallSessRefresherParm(c->reqSessRefresherParm),
             STR_SipCallSessRefresherParm(rsp));
        return false;
    }
    // Kept because the next assignments overwrite it, and the cancel below depends on who
    // refreshed until now.
    SipCallSessRefresher prev = c->detSessRefresher;
    sipCallFlagSet(&c->flags, sipCallFlag_isSessTimer);
    // uac names the side that received the 2xx, uas the side that sent it.
    bool local = (rsp == sipCallSessRefresherParm_Uac) ? !isSend : (bool)isSend;
    c->detSessRefresher = local ? sipCallSessRefresher_Local : sipCallSessRefresher_Remote;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "callId:0x%lx) isSessTimer(%s) expires(%d) refresher(%s) refresherParm(req:%s rsp:%s)",
         (unsigned long)c->callId, "T", (int)c->sessExpiresVal, STR_SipCallSessRefresher(c->detSessRefresher),
         STR_SipCallSessRefresherParm(c->reqSessRefresherParm), STR_SipCallSessRefresherParm(rsp));
    // A peer that takes over refreshing must not get our refresh as well.
    if (prev == sipCallSessRefresher_Local && !local)
        sipCallCancelTimer(c, sipCallTimerId_Sess_refresh_await);
    // Comes last since it reads the flag, the refresher and the interval. The caller has stored
    // sessExpiresVal before calling accept2xx.
    arm(c);
    return true;
}

// Records interval, refresher and CSeq of a request with "Session-Expires".
bool recordRequest(SipCallCtx* c, SipMsgId msgId, Boolean isSend)
{
    xui32                    se = 0;
    SipCallSessRefresherParm parm = sipCallSessRefresherParm_None;
    // Both reads go to locals first. If the header or the CSeq is missing, the context keeps the
    // whole of its earlier record instead of a mix of two requests.
    if (!sipCallMsgGetSessionExpiresInfo(msgId, isSend, &se, &parm))
        return false;
    xui32 cseq = 0;
    if (!readCSeq(c, msgId, &cseq))
        return false;
    c->sessExpiresVal = se;
    c->reqSessRefresherParm = parm;
    // procSessTimer4SubRsp finds the answer to this request by comparing CSeq numbers with this
    // one.
    c->cseqOfSessRefreshReq = cseq;
    return true;
}
} // namespace

// Splits the header into interval and refresher. False means that the type or the header could not
// be read or an argument was invalid; the outputs are then not written. True does not promise a
// usable interval, since a value without leading digits yields 0.
Boolean sipCallMsgGetSessionExpiresInfo(SipMsgId msgId, Boolean isSend, xui32* pSessExpires,
                                        SipCallSessRefresherParm* pRefresherParm)
{
    (void)isSend;
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsgId is invalid");
        return uFalse;
    }
    if (pSessExpires == nullptr || pRefresherParm == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", pSessExpires == nullptr ? "pSessExpires" : "pRefresherParm");
        return uFalse;
    }
    SipMsgType type;
    SipRtn     rtn = sipMsgGetMsgType(msgId, &type);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipMsgGetMsgType(msgId:0x%lx) rtn:%s", (unsigned long)msgId, STR_SipRtn(rtn));
        return uFalse;
    }
    SipMsgHdrValue v;
    if (!headerOf(msgId, &v))
        return uFalse;
    xui32 end = 0;
    *pSessExpires = leadingNumber(v, &end);
    // What follows the digits, for example ";refresher=uas". It is searched as plain text, so
    // other parameters may stand before or after the refresher; without a match the result is
    // None, which a request may carry but accept2xx refuses in a 2xx.
    const xc8* rest = v.mValue + end;
    xui32      restLen = v.mLength - end;
    if (restLen == 0)
        *pRefresherParm = sipCallSessRefresherParm_None;
    else if (contains(rest, restLen, "refresher=uac"))
        *pRefresherParm = sipCallSessRefresherParm_Uac;
    else if (contains(rest, restLen, "refresher=uas"))
        *pRefresherParm = sipCallSessRefresherParm_Uas;
    else
        *pRefresherParm = sipCallSessRefresherParm_None;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "Session-Expires(%u) refresher(%s)", (unsigned)*pSessExpires,
         STR_SipCallSessRefresherParm(*pRefresherParm));
    return uTrue;
}

// The interval alone, for callers that do not need the refresher; read and clamped the same way as
// in sipCallMsgGetSessionExpiresInfo.
Boolean sipCallMsgGetSessionExpires(SipMsgId msgId, xui32* pSessExpires)
{
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsgId is invalid");
        return uFalse;
    }
    if (pSessExpires == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pSessExpires");
        return uFalse;
    }
    SipMsgHdrValue v;
    if (!headerOf(msgId, &v))
        return uFalse;
    xui32 end = 0;
    *pSessExpires = leadingNumber(v, &end);
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "msgId:0x%lx) Session-Expires(%d)", (unsigned long)msgId, (int)*pSessExpires);
    return uTrue;
}

// The flag set here means only that the INVITE asked for a session timer. No timer starts until
// procSessTimer4InitRsp accepts the 2xx. If the sender lacks "timer" or the header is missing, the
// context stays as it is.
void procSessTimer4InitReq(SipCallCtx* pCallCtx, SipMsgId msgId, Boolean isSend)
{
    if (!usable(pCallCtx, msgId))
        return;
    const SipCallDlgEntry& dlg = pCallCtx->dlgInfo.dlgList[0];
    if (!senderSupportsTimer(pCallCtx, dlg, isSend))
        return;
    if (recordRequest(pCallCtx, msgId, isSend))
        sipCallFlagSet(&pCallCtx->flags, sipCallFlag_isSessTimer);
}

void procSessTimer4InitRsp(SipCallCtx* pCallCtx, SipMsgId msgId, Boolean isSend)
{
    if (!usable(pCallCtx, msgId))
        return;
    // The response is judged by the tags of the determined dialog, whereas the request used entry
    // 0.
    const SipCallDlgEntry& dlg = pCallCtx->dlgInfo.dlgList[sipCallDetIdx(pCallCtx)];
    xui32                    se = 0;
    SipCallSessRefresherParm parm = sipCallSessRefresherParm_None;
    if (!senderSupportsTimer(pCallCtx, dlg, isSend) || !sipCallMsgGetSessionExpiresInfo(msgId, isSend, &se, &parm)) {
        noSessTimer(pCallCtx);
        return;
    }
    // Replaces the interval of the INVITE, because accept2xx arms the timers from this field. With
    // 1800 asked and 600 answered, the session runs on 600.
    pCallCtx->sessExpiresVal = se;
    // The INVITE asked for a session timer when it set the flag.
    if (!accept2xx(pCallCtx, parm, isSend, sipCallFlagIsSet(pCallCtx->flags, sipCallFlag_isSessTimer)))
        noSessTimer(pCallCtx);
}

// Only records the refresh. The flag and the running timers stay unchanged until the answer
// arrives, so a refresh that fails does not prolong the session.
void procSessTimer4SubReq(SipCallCtx* pCallCtx, SipMsgId msgId, Boolean isSend)
{
    if (!usable(pCallCtx, msgId))
        return;
    recordRequest(pCallCtx, msgId, isSend);
}

// Reports through pIsRsp4SessRefreshReq whether the response belongs to the recorded refresh, and
// restarts or ends the session timer on a 2xx. The output is set to false first, so it is defined
// even when the context or the message is refused.
void procSessTimer4SubRsp(SipCallCtx* pCallCtx, SipMsgId msgId, Boolean isSend, xui16 rspCode,
                          Boolean* pIsRsp4SessRefreshReq)
{
    if (pIsRsp4SessRefreshReq == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pIsRsp4SessRefreshReq");
        return;
    }
    *pIsRsp4SessRefreshReq = uFalse;
    if (!usable(pCallCtx, msgId))
        return;
    xui32 cseq = 0;
    if (!readCSeq(pCallCtx, msgId, &cseq) || cseq != pCallCtx->cseqOfSessRefreshReq)
        return;
    *pIsRsp4SessRefreshReq = uTrue;
    // Consumed on the first match: a repeat of the same response with a nonzero CSeq no longer
    // matches and does not arm the timers again.
    pCallCtx->cseqOfSessRefreshReq = 0;
    // A response outside 2xx is still reported as the answer to the refresh, but the timers armed
    // earlier keep running.
    if (rspCode < 200 || rspCode > 299)
        return;
    xui32                    se = 0;
    SipCallSessRefresherParm parm = sipCallSessRefresherParm_None;
    if (sipCallMsgGetSessionExpiresInfo(msgId, isSend, &se, &parm)) {
        pCallCtx->sessExpiresVal = se;
        // The pending refresh is recorded only when it carried Session-Expires,
        // whatever the INVITE's exchange left.
        if (accept2xx(pCallCtx, parm, isSend, true))
            return;
        // Unlike after the first INVITE, an earlier exchange may have left timers running here.
        // Both are cancelled, or they would still fire for a session that no longer has a session
        // timer.
        if (sipCallFlagIsSet(pCallCtx->flags, sipCallFlag_isSessTimer)) {
            sipCallFlagClr(&pCallCtx->flags, sipCallFlag_isSessTimer);
            sipCallCancelTimer(pCallCtx, sipCallTimerId_Sess_refresh_await);
            sipCallCancelTimer(pCallCtx, sipCallTimerId_Sess_expiration_await);
        }
        noSessTimer(pCallCtx);
        return;
    }
    if (!sipCallFlagIsSet(pCallCtx->flags, sipCallFlag_isSessTimer)) {
        noSessTimer(pCallCtx);
        return;
    }
    // Without the header the sender of the refresh request refreshes.
    SipCallSessRefresher prev = pCallCtx->detSessRefresher;
    // isSend tells the direction of the response, so the request went the other way: if we send
    // the 2xx, the peer sent the refresh and becomes the refresher. The interval is the one
    // recordRequest stored from that request.
    pCallCtx->detSessRefresher = isSend ? sipCallSessRefresher_Remote : sipCallSessRefresher_Local;
    if (prev == sipCallSessRefresher_Local && pCallCtx->detSessRefresher == sipCallSessRefresher_Remote)
        sipCallCancelTimer(pCallCtx, sipCallTimerId_Sess_refresh_await);
    arm(pCallCtx);
}
