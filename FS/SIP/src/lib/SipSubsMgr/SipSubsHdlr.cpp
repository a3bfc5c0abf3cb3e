// The steps every subscription handler shares, the shared handlers and the
// default handler of each state.
#include "SipSubsHdlr.h"

#include <cstdio>

#include "FS/SIP/SipSubsMgr/SipSubsMsg.h"
#include "SipSubsInt.h"

namespace {

// Holds the steps that subscription handlers call, the handlers for timeouts and timers, and one
// table-driven default handler. A handler gets an event and a context, starts with valid, and
// reports back in the event: rslt for a command, subsEvt through raise for the user. The end of a
// subscription is merely marked on the context, by isTerminating, the seven wait flags and
// unsubsRsn. The procEvt functions at the bottom each pass a constant Member row to runDefault,
// which sorts the event into command, timer, request or response and refuses, logs or drops it.
const char kSrc[] = "SipSubsHdlr.cpp";

#define HDLR_MIN(...) ULOG(LOG_MIN, MOD_LIBPS, kSrc, __VA_ARGS__)
#define HDLR_DEB0(...) ULOG(LOG_DEB0, MOD_LIBPS, kSrc, __VA_ARGS__)
#define HDLR_DEB1(...) ULOG(LOG_DEB1, MOD_LIBPS, kSrc, __VA_ARGS__)
#define HDLR_DEB2(...) ULOG(LOG_DEB2, MOD_LIBPS, kSrc, __VA_ARGS__)

using sipsubs::sid;

// Gives ids the type that %lx expects. Where unsigned long has 32 bits the log shows just the low
// half of a 64-bit id, so the result is for log lines and not for comparing ids.
inline unsigned long ul(xui64 v) { return (unsigned long)v; }
inline const xc8* mName(SipMethod m) { return STR_SipMethod(m, uTrue); }
inline const xc8* tf(xui32 bit) { return bit ? "T" : "F"; }

} // namespace

namespace sipsubs {

// With both pointers null the line names evt, which is tested first. The null test has to stay
// ahead of the subsId test, which reads the context.
bool valid(const SipSubsBsmEvt* evt, const SipSubsCtx* pSubsCtx, const char* src)
{
    if (evt == nullptr || pSubsCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, src, "%s is NULL", evt == nullptr ? "evt" : "pSubsCtx");
        return false;
    }
    if (pSubsCtx->subsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "SipSubsId is invalid");
        return false;
    }
    return true;
}

// Looks at the dialog id of the event, where the message came in, while sendCmdMsg looks at the
// one of the context. It leaves evt->rslt alone, so a caller that owes a result must set it.
bool validMsg(const SipSubsBsmEvt* evt, const SipSubsCtx* pSubsCtx, const char* src)
{
    if (!valid(evt, pSubsCtx, src))
        return false;
    if (evt->dlgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "SipDlgId is invalid");
        return false;
    }
    if (evt->msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "SipMsgId is invalid");
        return false;
    }
    return true;
}

// Reads both pointers without a test of its own, so the caller must have run valid first.
bool sendCmdMsg(SipSubsBsmEvt* evt, const SipSubsCtx* pSubsCtx, const char* src)
{
    if (evt->msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "SipMsgId is invalid");
        evt->rslt = sipRtn_InvalidMsg;
        return false;
    }
    if (pSubsCtx->dlgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "SipDlgId is invalid");
        evt->rslt = sipRtn_InternalErr;
        return false;
    }
    // Both ids are known to be non-zero here, so a false means that the dialog refused the send
    // and the message is gone. evt->msgId still holds the old number and must not be used again.
    if (!sipSubsSendMsg(pSubsCtx->dlgId, evt->msgId)) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "subsId:0x%lx) FAIL sipSubsSendMsg(dlgId:0x%lx msgId:0x%lx)", sid(pSubsCtx),
             ul(pSubsCtx->dlgId), ul(evt->msgId));
        evt->rslt = sipRtn_TransportFail;
        return false;
    }
    return true;
}

// The response is built on the context's dialog but sent on the event's. The method must be one
// this side answers, SUBSCRIBE or REFER for a notifier and NOTIFY for a subscriber; for another
// the builder gives false and nothing is sent.
bool answer(const SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx, xui16 rspCode, const char* src)
{
    SipMsgId rsp = 0;
    if (!sipSubsMsgMakeResponse(pSubsCtx, evt->method, rspCode, &rsp))
        return false;
    // No cleanup is needed on a refused send, because sipSubsSendMsg has then deleted the
    // response.
    if (!sipSubsSendMsg(evt->dlgId, rsp)) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "subsId:0x%lx) FAIL sipSubsSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
             sid(pSubsCtx), ul(evt->dlgId), mName(evt->method), (int)rspCode);
        return false;
    }
    return true;
}

void setUnsubsRsn(SipSubsCtx* pSubsCtx, SipSubsUnsubsRsn rsn, const char* src)
{
    // Unknown stands for not set yet. If the refresh timer stores Subs_refresh_timeout and a
    // transaction times out later, the call from procTrsTimeout returns here and the refresh
    // reason stays.
    if (pSubsCtx->unsubsRsn != sipSubsUnsubsRsn_Unknown)
        return;
    pSubsCtx->unsubsRsn = rsn;
    ULOG(LOG_DEB1, MOD_LIBPS, src, "subsId:0x%lx) unsubscription reason(%s)", sid(pSubsCtx),
         STR_SipSubsUnsubsRsn(rsn));
}

// The wide signed result keeps -1 apart from every 32-bit value: a header of 4294967295 comes back
// as that positive number. 0 is a real value too, so callers must test for a negative result and
// not for zero.
xi64 getExpires(SipMsgId msgId)
{
    if (msgId == 0) {
        HDLR_MIN("SipMsgId is invalid");
        return -1;
    }
    xui32 expires = 0;
    if (sipMsgGetValue(msgId, sipMsgPDU_Expires, &expires, sizeof(expires), 0) != sipRtn_OK)
        return -1;
    HDLR_DEB2("expires(%lu) msgId(0x%lx)", (unsigned long)expires, ul(msgId));
    return expires;
}

// The same seven flags are listed in clearWaitFlags and logWaitFlags. A flag tested here but not
// cleared there would keep this true even after the termination timer has given up the wait.
bool waitingFor(const SipSubsFlags& f)
{
    return f.waitSndNOTIFY4Term || f.waitRsp2NOTIFY4Term || f.waitNOTIFY4Term || f.waitRsp2SUBSCRIBE4Term ||
           f.waitRsp2UnSUBSCRIBE4Term || f.waitSndRsp2NOTIFY4Term || f.waitSndRsp2UnSUBSCRIBE4Term;
}

// Touches nothing but the waits: isTerminating and unsubsRsn keep their values.
void clearWaitFlags(SipSubsFlags& f)
{
    f.waitSndNOTIFY4Term = 0;
    f.waitRsp2NOTIFY4Term = 0;
    f.waitNOTIFY4Term = 0;
    f.waitRsp2SUBSCRIBE4Term = 0;
    f.waitRsp2UnSUBSCRIBE4Term = 0;
    f.waitSndRsp2NOTIFY4Term = 0;
    f.waitSndRsp2UnSUBSCRIBE4Term = 0;
}

void logWaitFlags(const SipSubsCtx* pSubsCtx, const char* src)
{
    const SipSubsFlags& f = pSubsCtx->flags;
    ULOG(LOG_DEB0, MOD_LIBPS, src,
         "subsId:0x%lx) term-flag(waitSndNOTIFY4Term:%s waitRsp2NOTIFY4Term:%s waitNOTIFY4Term:%s "
         "waitRsp2SUBSCRIBE4Term:%s waitRsp2UnSUBSCRIBE4Term:%s waitSndRsp2NOTIFY4Term:%s "
         "waitSndRsp2UnSUBSCRIBE4Term:%s)",
         sid(pSubsCtx), tf(f.waitSndNOTIFY4Term), tf(f.waitRsp2NOTIFY4Term), tf(f.waitNOTIFY4Term),
         tf(f.waitRsp2SUBSCRIBE4Term), tf(f.waitRsp2UnSUBSCRIBE4Term), tf(f.waitSndRsp2NOTIFY4Term),
         tf(f.waitSndRsp2UnSUBSCRIBE4Term));
}

// --- Shared handlers ------------------------------------------------------------------------------

void procTrsTimeout(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    // Held as a local object so that the exit line also comes on the early return below.
    SipFnSpan span(kSrc, "procTrsTimeout", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc))
        return;
    // The engine ends the subscription once nothing is awaited.
    pSubsCtx->flags.isTerminating = 1;
    // The wait flags stay as they are, so an exchange still pending holds back the end. A reason
    // stored earlier is kept.
    setUnsubsRsn(pSubsCtx, sipSubsUnsubsRsn_Protocol_timeout, kSrc);
}

void procServerTrsTimeout(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procServerTrsTimeout", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc))
        return;
    ULOG(LOG_MIN, MOD_APP, kSrc, "subsId:0x%lx) sipEvt_TrsServerTimeOut occurred! (state:%s method:%s)",
         sid(pSubsCtx), STR_SipSubsState(pSubsCtx->subsState), mName(evt->method));
    // Unlike procTrsTimeout this marks no end and stores no reason; the user just learns which
    // method timed out. The method has to be written after raise, which zeroes the whole record.
    raise(evt, sipSubsEvtId_ServerTrsTimeout).evtInfo.srvTrsTimeout.method = evt->method;
}

void procSubsTimerEvt(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "procSubsTimerEvt", __LINE__);
    if (!valid(evt, pSubsCtx, kSrc))
        return;
    switch (evt->evtId) {
    case sipSubsTimerEvt_Refresh_await_expired:
        // Ending the subscription is the user's call.
        setUnsubsRsn(pSubsCtx, sipSubsUnsubsRsn_Subs_refresh_timeout, kSrc);
        // isTerminating stays as it was, so the expiry alone does not end the subscription.
        raise(evt, sipSubsEvtId_RefreshSubsExpired);
        break;
    case sipSubsTimerEvt_Term_await_expired:
        // Logged before the clearing, since afterwards all seven would read F and the line could
        // not tell which exchange never came.
        logWaitFlags(pSubsCtx, kSrc);
        // Gives up the wait: from here waitingFor returns false and nothing holds back the end any
        // more.
        clearWaitFlags(pSubsCtx->flags);
        break;
    case sipSubsTimerEvt_Auth_await_expired:
        pSubsCtx->flags.isTerminating = 1;
        setUnsubsRsn(pSubsCtx, sipSubsUnsubsRsn_Auth_await_timer_expired, kSrc);
        break;
    case sipSubsTimerEvt_Notify_await: {
        HDLR_DEB0("Notify await");
        // The timer itself raises Subscribed, with the package name taken from the context because
        // there is no message to read it from.
        SipSubsSubscribingInfo& info = raise(evt, sipSubsEvtId_Subscribed).evtInfo.subsSubscribing;
        // The precision stops the read at the size of event, even when the text fills the field
        // without a terminator. A name longer than evtPkg is cut.
        snprintf(info.evtPkg, sizeof(info.evtPkg), "%.*s", (int)sizeof(pSubsCtx->event), pSubsCtx->event);
        break;
    }
    default:
        HDLR_MIN("subsId:0x%lx) unexpected timer event(%s-0x%lx)", sid(pSubsCtx), STR_SipSubsBsmEvt(evt->evtId),
                 ul(evt->evtId));
        break;
    }
}

} // namespace sipsubs

// --- Default handlers -----------------------------------------------------------------------------

namespace {

using namespace sipsubs;

// The first line a member writes for any event.
enum class First { Invalid, Seen, None };

// What one member of the family does beyond the common steps.
struct Member {
    // Passed to the span, so that the log shows the handler of the state and not runDefault.
    const char* fn;
    First       first;
    // Read when first is Seen and ignored otherwise: the Invalid line goes out at LOG_MIN whatever
    // stands here.
    xi32        seenLevel;   // of the Seen line
    bool        logCmd;      // "invalid API command event"
    bool        logTimer;    // "invalid timer event"
    bool        logReq;      // "invalid SIP request"
    // A command keeps the rslt it came with, and a request returns before refuseReq.
    bool        quiet;       // no result, no answer
    // Gets responses only; null drops them. runDefault also compares this pointer to recognise the
    // row of the unsubscribing subscriber.
    void (*rsp)(SipSubsBsmEvt*, SipSubsCtx*);
};

// Writes a line and changes nothing; a response to another method passes without one.
void rspSubscribedN(SipSubsBsmEvt* evt, SipSubsCtx* c)
{
    if (evt->method == sipMethod_NOTIFY)
        HDLR_DEB1("subsId:0x%lx) response of NOTIFY received(method:%s rspCode:%d)", sid(c), mName(evt->method),
                  (int)evt->rspCode);
}

void rspUnsubscribingN(SipSubsBsmEvt* evt, SipSubsCtx* c)
{
    if (evt->method == sipMethod_NOTIFY)
        HDLR_DEB1("subsId:0x%lx) invalid SIP response received(method:%s rspCode:%d)", sid(c), mName(evt->method),
                  (int)evt->rspCode);
}

void rspSubscribedS(SipSubsBsmEvt* evt, SipSubsCtx* c)
{
    HDLR_DEB1("subsId:0x%lx) SIP response received(method:%s rspCode:%d)", sid(c), mName(evt->method),
              (int)evt->rspCode);
}

// The final answer to the un-SUBSCRIBE, or to the first SUBSCRIBE or REFER
// when a terminating NOTIFY came before it.
void rspUnsubscribingS(SipSubsBsmEvt* evt, SipSubsCtx* c)
{
    if (evt->method != sipMethod_SUBSCRIBE && evt->method != sipMethod_REFER) {
        HDLR_DEB2("subsId:0x%lx) unexpected SIP message(method:%s rspCode:%d)", sid(c), mName(evt->method),
                  (int)evt->rspCode);
        return;
    }
    // A provisional answer such as 100 settles nothing, so the flags stay set for the final one.
    if (evt->rspCode < 200)
        return;
    // Codes from 200 to 299 accept: 202 gives true, 481 gives false.
    const bool    ok = evt->rspCode < 300;
    SipSubsFlags& f = c->flags;
    // The flag decides which request was answered, because the method cannot: the first request
    // and the one that ends the subscription can both be SUBSCRIBE. That is why the un-SUBSCRIBE
    // is tested first.
    if (f.waitRsp2UnSUBSCRIBE4Term) {
        f.waitRsp2UnSUBSCRIBE4Term = 0;
        // Refused: no final NOTIFY will come.
        if (!ok)
            f.waitNOTIFY4Term = 0;
        // After an acceptance waitNOTIFY4Term is left alone, so a final NOTIFY that is awaited
        // still holds back the end.
        raise(evt, ok ? sipSubsEvtId_UnsubsAccepted : sipSubsEvtId_UnsubsRejected);
        return;
    }
    // No un-SUBSCRIBE is pending, so the answer belongs to the first request: a 202 raises
    // SubsAccepted, a 403 raises SubsRejected.
    f.waitRsp2SUBSCRIBE4Term = 0;
    raise(evt, ok ? sipSubsEvtId_SubsAccepted : sipSubsEvtId_SubsRejected);
}

// Whether the side's response builder takes the method; another gets a bare
// answer.
bool builderAnswers(const SipSubsCtx* c, SipMethod m)
{
    // Must agree with responseFits in SipSubsMsg.cpp. If this said yes to a method refused there,
    // answer would fail and the peer would get no response.
    return c->subsType == sipSubsType_Notifier ? (m == sipMethod_SUBSCRIBE || m == sipMethod_REFER)
                                               : m == sipMethod_NOTIFY;
}

void refuseReq(SipSubsBsmEvt* evt, SipSubsCtx* c)
{
    // msgId only proves that a request came in; the response itself is made from the dialog and
    // the method.
    if (evt->dlgId == 0 || evt->msgId == 0)
        return;
    if (builderAnswers(c, evt->method)) {
        answer(evt, c, 400, kSrc);
        return;
    }
    // Every request gets its final answer, also one the side never expects.
    if (!sipSubsSendRsp(evt->dlgId, evt->method, 400))
        HDLR_MIN("subsId:0x%lx) FAIL sipSubsSendRsp(dlgId:0x%lx method:%s rspCode:%d)", sid(c), ul(evt->dlgId),
                 mName(evt->method), 400);
}

// Works through the kinds in turn and handles an event under the first that fits. An event of none
// of the four gets no more than the opening line. The context's flags change here only through
// rspUnsubscribingS, reached by m.rsp.
void runDefault(SipSubsBsmEvt* evt, SipSubsCtx* c, const Member& m)
{
    SipFnSpan span(kSrc, m.fn, __LINE__);
    if (!valid(evt, c, kSrc))
        return;
    if (m.first == First::Invalid)
        HDLR_MIN("subsId:0x%lx) invalid SUBSCRIPTION BSM event(%s-0x%lx)", sid(c), STR_SipSubsBsmEvt(evt->evtId),
                 ul(evt->evtId));
    else if (m.first == First::Seen)
        ULOG(m.seenLevel, MOD_LIBPS, kSrc, "subsId:0x%lx) SUBSCRIPTION BSM event(%s-0x%lx)", sid(c),
             STR_SipSubsBsmEvt(evt->evtId), ul(evt->evtId));
    if (isCmd(evt)) {
        if (m.logCmd)
            HDLR_MIN("subsId:0x%lx) invalid API command event(%s-0x%lx)", sid(c), STR_SipSubsBsmEvt(evt->evtId),
                     ul(evt->evtId));
        // Tells the user that the command does not fit the state; nothing was sent or changed for
        // it.
        if (!m.quiet)
            evt->rslt = sipRtn_BadState;
    } else if (isTimer(evt)) {
        if (m.logTimer)
            HDLR_MIN("subsId:0x%lx) invalid timer event(%s-0x%lx)", sid(c), STR_SipSubsBsmEvt(evt->evtId),
                     ul(evt->evtId));
    } else if (isReq(evt)) {
        if (m.quiet)
            return;
        if (m.logReq)
            HDLR_MIN("subsId:0x%lx) invalid SIP request(method:%s)", sid(c), mName(evt->method));
        // The subscriber ending its subscription leaves a new SUBSCRIBE or
        // REFER of the peer unanswered.
        if (m.rsp == rspUnsubscribingS && (evt->method == sipMethod_SUBSCRIBE || evt->method == sipMethod_REFER))
            return;
        refuseReq(evt, c);
    } else if (isRsp(evt) && m.rsp != nullptr) {
        m.rsp(evt, c);
    }
}

// The values are positional and the four bools stand side by side: logCmd, logTimer, logReq,
// quiet. Swapping two still compiles. In kRejectedN, for example, false, true, false, false logs a
// stray timer but neither commands nor requests.
constexpr Member kNullN{"procEvtNull_N", First::Invalid, LOG_MIN, false, false, false, false, nullptr};
constexpr Member kSubscribingN{"procEvtSubscribing_N", First::Invalid, LOG_MIN, false, false, false, false, nullptr};
constexpr Member kSubscribedN{"procEvtSubscribed_N", First::Seen, LOG_DEB2, true, true, true, false, rspSubscribedN};
constexpr Member kUnsubscribingN{"procEvtUnsubscribing_N", First::Seen, LOG_DEB2, true, true, true, false,
                                 rspUnsubscribingN};
constexpr Member kRejectedN{"procEvtRejected_N", First::Invalid, LOG_MIN, false, true, false, false, nullptr};
constexpr Member kChallengingN{"procEvtChallenging_N", First::Invalid, LOG_MIN, false, true, false, false, nullptr};
constexpr Member kNullS{"procEvtNull_S", First::Invalid, LOG_MIN, false, false, false, false, nullptr};
constexpr Member kSubscribingS{"procEvtSubscribing_S", First::Invalid, LOG_MIN, false, false, false, false, nullptr};
constexpr Member kSubscribedS{"procEvtSubscribed_S", First::Seen, LOG_MIN, true, true, true, false, rspSubscribedS};
constexpr Member kUnsubscribingS{"procEvtUnsubscribing_S", First::Seen, LOG_MIN, true, true, true, false,
                                 rspUnsubscribingS};
constexpr Member kRejectedS{"procEvtRejected_S", First::Invalid, LOG_MIN, false, false, false, false, nullptr};
// None together with quiet makes a valid event pass without a result, an answer or a line of its
// own; just the span shows it.
constexpr Member kChallengingS{"procEvtChallenging_S", First::None, LOG_MIN, false, false, false, true, nullptr};
constexpr Member kTerminated{"procEvtTerminated", First::Invalid, LOG_MIN, false, false, false, false, nullptr};

} // namespace

namespace sipsubs {

// A handler's signature has no place for a Member, so each state gets a plain function that binds
// its row.
void procEvtNull_N(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kNullN); }
void procEvtSubscribing_N(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kSubscribingN); }
void procEvtSubscribed_N(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kSubscribedN); }
void procEvtUnsubscribing_N(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kUnsubscribingN); }
void procEvtRejected_N(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kRejectedN); }
void procEvtChallenging_N(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kChallengingN); }
void procEvtNull_S(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kNullS); }
void procEvtSubscribing_S(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kSubscribingS); }
void procEvtSubscribed_S(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kSubscribedS); }
void procEvtUnsubscribing_S(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kUnsubscribingS); }
void procEvtRejected_S(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kRejectedS); }
void procEvtChallenging_S(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kChallengingS); }
void procEvtTerminated(SipSubsBsmEvt* evt, SipSubsCtx* c) { runDefault(evt, c, kTerminated); }

} // namespace sipsubs
