// The subscription manager's public functions on one subscription: creation
// and removal, the eight commands, message helpers, getters and setters.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "BASE/Util/UStr.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsMsg.h"
#include "FS/SIP/SipSubsMgr/SipSubsTimer.h"
#include "SipSubsInt.h"

namespace {

// Source name given to each log line and entry span in this file.
const char kSrc[] = "SipSubsApi.cpp";

// The function's entry line with the caller's source line.
#define SUBS_SPAN(fn) SipFnSpan span(kSrc, fn, __LINE__)

using ul = unsigned long;

// Like the helpers after it, this logs and returns the code in one step, so a check can end in a
// single return statement.
SipRtn notInit()
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subscription manager not initialized");
    return sipRtn_NotInit;
}

// A null pointer argument gives BadArg, while an empty or zero field inside a structure gives
// InvalParam through the two helpers below. Callers can tell the two apart by the code.
SipRtn nullArg(const char* what)
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", what);
    return sipRtn_BadArg;
}

SipRtn emptyField(const char* what)
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", what);
    return sipRtn_InvalParam;
}

SipRtn zeroField(const char* what)
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", what);
    return sipRtn_InvalParam;
}

// The manager, then a non-zero id.
SipRtn checkId(SipSubsId subsId)
{
    // The manager is tested before the id, so without a running manager the answer is NotInit
    // whatever id was passed.
    if (SipSubsEntity::valid() == nullptr)
        return notInit();
    if (subsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipSubsId is invalid");
        return sipRtn_BadArg;
    }
    return sipRtn_OK;
}

// On NotExist the callers return at once and do not touch the context pointer.
SipRtn find(SipSubsId subsId, SipSubsCtx** ppCtx)
{
    if (!sipSubsFindCtx(subsId, ppCtx)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipSubsFindCtx(subsId:0x%lx)", (ul)subsId);
        return sipRtn_NotExist;
    }
    return sipRtn_OK;
}

// Manager, id and lookup.
SipRtn lookup(SipSubsId subsId, SipSubsCtx** ppCtx)
{
    SipRtn r = checkId(subsId);
    return r != sipRtn_OK ? r : find(subsId, ppCtx);
}

// Manager, id, a non-null argument, then lookup.
SipRtn lookupWith(SipSubsId subsId, const void* arg, const char* argName, SipSubsCtx** ppCtx)
{
    SipRtn r = checkId(subsId);
    if (r != sipRtn_OK)
        return r;
    // The argument is tested before the lookup, so a null pointer is reported even when the id is
    // unknown as well.
    if (arg == nullptr)
        return nullArg(argName);
    return find(subsId, ppCtx);
}

SipRtn badState(const SipSubsCtx* c)
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid subscription state(%s)", (ul)c->subsId,
         STR_SipSubsState(c->subsState));
    return sipRtn_BadState;
}

// Returns the same code as badState and differs in the log text alone. The two setters limited to
// the Null and Subscribing states use it.
SipRtn unsupportedState(const SipSubsCtx* c)
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "not supported command in the subscription state(%s)",
         STR_SipSubsState(c->subsState));
    return sipRtn_BadState;
}

// A context without a dialog is an internal inconsistency and not a wrong id, hence InternalErr
// and not NotExist.
SipRtn noDialog(const SipSubsCtx* c)
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid dlgId", (ul)c->subsId);
    return sipRtn_InternalErr;
}

// The comparison is exact and minds case: an event of "Refer" counts as an ordinary package. This
// test decides whether a subscription runs on REFER or SUBSCRIBE.
bool isRefer(const SipSubsCtx* c) { return strcmp(c->event, "refer") == 0; }
// The method a notifier answers.
SipMethod answeredMethod(const SipSubsCtx* c) { return isRefer(c) ? sipMethod_REFER : sipMethod_SUBSCRIBE; }

// A given answer may be to either request a notifier takes.
SipMethod otherMethod(const SipSubsCtx* c) { return isRefer(c) ? sipMethod_SUBSCRIBE : sipMethod_REFER; }

bool inStates(const SipSubsCtx* c, std::initializer_list<SipSubsState> states)
{
    for (SipSubsState s : states)
        if (c->subsState == s)
            return true;
    return false;
}

// Manager, id, lookup, type (sipSubsType_Max: any) and state, in that order.
SipRtn admit(SipSubsId subsId, SipSubsType type, std::initializer_list<SipSubsState> states, SipSubsCtx** ppCtx)
{
    SipRtn r = lookup(subsId, ppCtx);
    if (r != sipRtn_OK)
        return r;
    // The type goes before the state, so a subscriber command on a notifier gives Unexpected even
    // if the state is wrong too. The context is already set at this point, and the tests read it.
    if (type != sipSubsType_Max && (*ppCtx)->subsType != type)
        return sipRtn_Unexpected;
    return inStates(*ppCtx, states) ? sipRtn_OK : badState(*ppCtx);
}

// The kind of a message, read once.
struct MsgKind {
    // A code of 0 marks a request; the commands rely on this to tell requests from responses. The
    // defaults are overwritten by kindOf before a kind is used.
    SipMethod method = sipMethod_INVITE;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
};

// Logs what was read from the message and refuses it. The message is not deleted, so it stays with
// the caller who supplied it.
SipRtn invalidMsg(const SipSubsCtx* c, SipMsgId msgId, const MsgKind& k)
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid message type(msgId:0x%lx method:%s rspCode:%d)",
         (ul)c->subsId, (ul)msgId, STR_SipMethod(k.method, uTrue), (int)k.code);
    return sipRtn_InvalidMsg;
}

// The command event on the context: the state machine's result.
SipRtn run(SipSubsCtx* c, xui32 cmd, SipMsgId msgId, const MsgKind& k)
{
    // The result starts as OK and is read back after the machine has run, so a failure reaches the
    // caller only if the machine writes it into the event.
    SipSubsBsmEvt evt{};
    evt.evtId = cmd;
    evt.msgId = msgId;
    evt.method = k.method;
    evt.rspCls = k.cls;
    evt.rspCode = k.code;
    evt.rslt = sipRtn_OK;
    sipSubsBSM(&evt, c);
    return evt.rslt;
}

SipRtn buildFailed(const SipSubsCtx* c, const char* what)
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL %s", (ul)c->subsId, what);
    return sipRtn_InternalErr;
}

// A built or given message: its kind, or the reader's code.
SipRtn kindOf(SipMsgId msgId, MsgKind* k)
{
    return sipMsgGetType(msgId, &k->method, &k->cls, &k->code);
}

// A message the command built: run with its kind (cls forced when not
// none), or deleted when its kind cannot be read.
SipRtn runBuilt(SipSubsCtx* c, xui32 cmd, SipMsgId msgId, SipRspCls cls = sipRspCls_none)
{
    MsgKind k;
    SipRtn  r = kindOf(msgId, &k);
    // The caller has not seen the id of a message built here, so nobody else could delete it. This
    // applies up to the call of run; after that, this function leaves the message alone.
    if (r != sipRtn_OK) {
        sipMsgDelete(msgId);
        return r;
    }
    // The challenge command uses this to fix the class at 4xx whatever the reader reported.
    if (cls != sipRspCls_none)
        k.cls = cls;
    return run(c, cmd, msgId, k);
}

// Commands whose message, when not given, is a response of method with
// rspCode; a given one must answer method within [minCls, maxCls].
SipRtn responseCmd(SipSubsCtx* c, xui32 cmd, SipMsgId msgId, SipMethod method, xui16 rspCode, SipRspCls minCls,
                   SipRspCls maxCls, SipMethod altMethod)
{
    // Id 0 asks for the response to be built from rspCode. The class range below applies to a
    // given message only, so Accept and Reject test rspCode before they call.
    if (msgId == 0) {
        if (!sipSubsMsgMakeResponse(c, method, rspCode, &msgId))
            return buildFailed(c, "sipSubsMsgMakeResponse");
        return runBuilt(c, cmd, msgId);
    }
    MsgKind k;
    SipRtn  r = kindOf(msgId, &k);
    if (r != sipRtn_OK)
        return r;
    // Code 0 would be a request. The class test relies on the enumerators rising from 2xx to 6xx:
    // with the range 3xx to 6xx, a given 486 passes and a 200 is refused. A command without an
    // alternative passes the same method twice.
    if (k.code == 0 || (k.method != method && k.method != altMethod) || k.cls < minCls || k.cls > maxCls)
        return invalidMsg(c, msgId, k);
    return run(c, cmd, msgId, k);
}

// The transport of a dialog: protocol, ports (defaulted or required), hosts.
SipRtn checkTp(SipTpInfo* tp, bool defaultPorts, SipSubsId subsId)
{
    // Works on the caller's structure in place, so ports filled in here are the ones later passed
    // to the dialog. Creation and next hop ask for default ports; a local transport must bring
    // both.
    SipProtocol p = tp->mProtocol;
    if (p != sipProtocol_udp && p != sipProtocol_tcp && p != sipProtocol_tls) {
        // The id only shapes the log line: 0 means that there is no subscription to name.
        if (subsId != 0)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) unsupported protocol(%s-%d)", (ul)subsId,
                 STR_SipProtocol(p), (int)p);
        else
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "unsupported protocol(%s-%d)", STR_SipProtocol(p), (int)p);
        return sipRtn_InvalParam;
    }
    // Each side is filled on its own and only when zero. With TLS, a local port of 0 becomes 5061
    // while a remote port of 5070 stays; UDP and TCP use 5060.
    if (defaultPorts) {
        xui16 port = p == sipProtocol_tls ? 5061 : 5060;
        if (tp->mLocalAddr.mPort == 0)
            tp->mLocalAddr.mPort = port;
        if (tp->mRemoteAddr.mPort == 0)
            tp->mRemoteAddr.mPort = port;
    } else if (tp->mLocalAddr.mPort == 0 || tp->mRemoteAddr.mPort == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid port number(loc:%d rmt:%d)", (int)tp->mLocalAddr.mPort,
             (int)tp->mRemoteAddr.mPort);
        return sipRtn_InvalParam;
    }
    // The two arrays run in step, local first, so the log names the side that failed.
    const SipHost* hosts[] = {&tp->mLocalAddr.mHost, &tp->mRemoteAddr.mHost};
    const char*    sides[] = {"local", "remote"};
    for (int i = 0; i < 2; i++) {
        // Only literal address types pass; a host given by name is refused here and not resolved.
        SipHostType t = hosts[i]->mType;
        if (t != sipHostType_IPv4 && t != sipHostType_IPv6) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "unsupported %s host type(%s-%d)", sides[i], STR_SipHostType(t), (int)t);
            return sipRtn_InvalParam;
        }
        // Tests that the address is not empty; its text is not parsed.
        if (hosts[i]->mValue[0] == '\0') {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid %s host address", sides[i]);
            return sipRtn_InvalParam;
        }
    }
    return sipRtn_OK;
}

} // namespace

// Checks all input first, then takes a context, creates the dialog for it, initialises the context
// and fills in the event data. Each later failure undoes the steps before it. The caller's id is
// written last, so it is unchanged after any error.
SipRtn sipSubsCreate(SipSubsId* pSubsId, SipTpInfo tpInfo, SipSubsCreateInfo* pInfo)
{
    SUBS_SPAN("sipSubsCreate");
    SipSubsEntity* ent = SipSubsEntity::valid();
    if (ent == nullptr)
        return notInit();
    if (pSubsId == nullptr || pInfo == nullptr)
        return nullArg(pSubsId == nullptr ? "pSubsId" : "pInfo");
    SipRtn r = checkTp(&tpInfo, true, 0);
    if (r != sipRtn_OK)
        return r;
    // These fields are arrays inside the structure, so an empty text is the case to test and not a
    // null pointer. The table order decides which name is logged when several are empty.
    const struct {
        const xc8*  text;
        const char* name;
    } required[] = {{pInfo->mCallId, "pInfo->mCallId"},         {pInfo->mFromTag, "pInfo->mFromTag"},
                    {pInfo->mFromUri, "pInfo->mFromUri"},       {pInfo->mToUri, "pInfo->mToUri"},
                    {pInfo->mContactUri, "pInfo->mContactUri"}, {pInfo->mReqUri, "pInfo->mReqUri"},
                    {pInfo->mEvtPkg, "pInfo->mEvtPkg"}};
    for (const auto& f : required)
        if (f.text[0] == '\0')
            return emptyField(f.name);
    SipSubsCtx* c = nullptr;
    // The context must exist before the dialog, because sipDlgCreate is given its subsId to tie
    // the two together.
    if (!sipSubsGetCtx(tpInfo.mClusterId, ent->mInstId, &c)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipSubsGetCtx");
        return sipRtn_ResourceLimit;
    }
    SipDlgCreateInfo ci{};
    // The precision limits reading to the size of the source array, even if it holds no
    // terminator. snprintf limits the target and terminates it, so longer text is cut. The copies
    // below follow the same pattern.
    snprintf(ci.mCallID, sizeof(ci.mCallID), "%.*s", (int)sizeof(pInfo->mCallId), pInfo->mCallId);
    snprintf(ci.mLocalTag, sizeof(ci.mLocalTag), "%.*s", (int)sizeof(pInfo->mFromTag), pInfo->mFromTag);
    snprintf(ci.mLocalURI, sizeof(ci.mLocalURI), "%.*s", (int)sizeof(pInfo->mFromUri), pInfo->mFromUri);
    // The creator is the subscriber, so From describes the local side of the dialog and To the
    // remote side.
    snprintf(ci.mRemoteURI, sizeof(ci.mRemoteURI), "%.*s", (int)sizeof(pInfo->mToUri), pInfo->mToUri);
    snprintf(ci.mLocalTargetURI, sizeof(ci.mLocalTargetURI), "%.*s", (int)sizeof(pInfo->mContactUri),
             pInfo->mContactUri);
    snprintf(ci.mReqURI, sizeof(ci.mReqURI), "%.*s", (int)sizeof(pInfo->mReqUri), pInfo->mReqUri);
    // A CSeq of 0 means that the caller chose none, and numbering starts at 1.
    ci.mLocalCSeq = pInfo->mCSeq != 0 ? pInfo->mCSeq : 1;
    SipDlgId dlgId = 0;
    if ((r = sipDlgCreate(&dlgId, sipDlgUsage_Subscription, c->subsId, tpInfo, &ci)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipDlgCreate(rtn:%s)", STR_SipRtn(r));
        // No dialog came into being, so the context goes back without one to unbind.
        sipSubsRemoveCtxNoDlgUnbind(c, uFalse);
        return r;
    }
    if (!sipSubsInitCtx(c, sipSubsType_Subscriber, dlgId, sipSubsState_Null, nullptr)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipSubsInitCtx(subsId:0x%lx)", (ul)c->subsId);
        // Here the dialog does exist and has to be ended explicitly, because the removal that
        // follows does not unbind it.
        sipDlgTerm(dlgId);
        sipSubsRemoveCtxNoDlgUnbind(c, uFalse);
        return sipRtn_InternalErr;
    }
    snprintf(c->event, sizeof(c->event), "%.*s", (int)sizeof(pInfo->mEvtPkg), pInfo->mEvtPkg);
    // Accept and the initial expiry are optional. When empty or zero, the context keeps the value
    // it had after sipSubsInitCtx.
    if (pInfo->mAccept[0] != '\0')
        snprintf(c->acceptCont, sizeof(c->acceptCont), "%.*s", (int)sizeof(pInfo->mAccept), pInfo->mAccept);
    if (pInfo->mInitialExpires != 0)
        c->expires = pInfo->mInitialExpires;
    *pSubsId = c->subsId;
    return sipRtn_OK;
}

SipRtn sipSubsTerm(SipSubsId subsId)
{
    SUBS_SPAN("sipSubsTerm");
    SipSubsCtx* c = nullptr;
    // Uses lookup and not admit, so a subscription of either type can be removed in any state.
    SipRtn      r = lookup(subsId, &c);
    if (r != sipRtn_OK)
        return r;
    return sipSubsRemoveCtx(c, uTrue) ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipSubsSubscribe(SipSubsId subsId, SipMsgId msgId)
{
    SUBS_SPAN("sipSubsSubscribe");
    SipSubsCtx* c = nullptr;
    // Only a subscription still in the Null state can send its first request; once it has moved
    // on, the call gives BadState.
    SipRtn      r = admit(subsId, sipSubsType_Subscriber, {sipSubsState_Null}, &c);
    if (r != sipRtn_OK)
        return r;
    if (msgId == 0) {
        // A built request follows the event: REFER for "refer", SUBSCRIBE for anything else.
        if (!sipSubsMsgMakeRequest(c, isRefer(c) ? sipMethod_REFER : sipMethod_SUBSCRIBE, &msgId))
            return buildFailed(c, "sipSubsMsgMakeRequest");
        return runBuilt(c, sipSubsCmdEvt_Subscribe, msgId);
    }
    MsgKind k;
    if ((r = kindOf(msgId, &k)) != sipRtn_OK)
        return r;
    // A given request may use either method and is not compared with the event. A response,
    // recognised by its non-zero code, is refused.
    if (k.code != 0 || (k.method != sipMethod_SUBSCRIBE && k.method != sipMethod_REFER))
        return invalidMsg(c, msgId, k);
    return run(c, sipSubsCmdEvt_Subscribe, msgId, k);
}

SipRtn sipSubsUnsubscribe(SipSubsId subsId, SipMsgId msgId)
{
    SUBS_SPAN("sipSubsUnsubscribe");
    SipSubsCtx* c = nullptr;
    SipRtn      r = lookup(subsId, &c);
    if (r != sipRtn_OK)
        return r;
    // The refer test sits between type and state, which is why admit is not used. A refer
    // subscription cannot be ended with this command and gives Unexpected.
    if (c->subsType != sipSubsType_Subscriber || isRefer(c))
        return sipRtn_Unexpected;
    if (c->subsState != sipSubsState_Subscribed)
        return badState(c);
    if (msgId == 0) {
        // Zero is the expiry that ends a subscription. It is set before the request is built,
        // matching the Expires of 0 that a given message must carry.
        c->expires = 0;
        if (!sipSubsMsgMakeRequest(c, sipMethod_SUBSCRIBE, &msgId))
            return buildFailed(c, "sipSubsMsgMakeRequest");
        return runBuilt(c, sipSubsCmdEvt_Unsubscribe, msgId);
    }
    MsgKind k;
    if ((r = kindOf(msgId, &k)) != sipRtn_OK)
        return r;
    if (k.code != 0 || k.method != sipMethod_SUBSCRIBE)
        return invalidMsg(c, msgId, k);
    SipExpiresValue expires = 0;
    // The variable starts at 0, so the return code must be tested too: without it, a message
    // lacking Expires would pass for one that asks for 0. An Expires of 600 is refused by the
    // second test.
    if (sipMsgGetValue(msgId, sipMsgPDU_Expires, &expires, sizeof(expires), 0) != sipRtn_OK || expires != 0)
        return sipRtn_InvalidMsg;
    return run(c, sipSubsCmdEvt_Unsubscribe, msgId, k);
}

namespace {

// A subscriber's answer to a NOTIFY, of class minCls to maxCls.
SipRtn answerNotify(SipSubsId subsId, xui32 cmd, xui16 rspCode, SipMsgId msgId, SipRspCls minCls, SipRspCls maxCls)
{
    SipSubsCtx* c = nullptr;
    // Subscribing is included because a NOTIFY may overtake the response to the SUBSCRIBE, and
    // Unsubscribing because a last NOTIFY follows the request to end.
    SipRtn      r = admit(subsId, sipSubsType_Subscriber,
                          {sipSubsState_Subscribing, sipSubsState_Subscribed, sipSubsState_Unsubscribing}, &c);
    if (r != sipRtn_OK)
        return r;
    return responseCmd(c, cmd, msgId, sipMethod_NOTIFY, rspCode, minCls, maxCls, sipMethod_NOTIFY);
}

} // namespace

SipRtn sipSubsAcceptNotify(SipSubsId subsId, xui16 rspCode, SipMsgId msgId)
{
    SUBS_SPAN("sipSubsAcceptNotify");
    // Both ends of the range are 2xx, so a given message with any other class is refused. The
    // rejecting twin below takes 3xx to 6xx.
    return answerNotify(subsId, sipSubsCmdEvt_AcceptNotify, rspCode, msgId, sipRspCls_2xx, sipRspCls_2xx);
}

SipRtn sipSubsRejectNotify(SipSubsId subsId, xui16 rspCode, SipMsgId msgId)
{
    SUBS_SPAN("sipSubsRejectNotify");
    return answerNotify(subsId, sipSubsCmdEvt_RejectNotify, rspCode, msgId, sipRspCls_3xx, sipRspCls_6xx);
}

SipRtn sipSubsAccept(SipSubsId subsId, xui16 rspCode, SipMsgId msgId)
{
    SUBS_SPAN("sipSubsAccept");
    SipSubsCtx* c = nullptr;
    // Subscribed is allowed here but not in sipSubsReject, which gives BadState for it.
    SipRtn      r = admit(subsId, sipSubsType_Notifier,
                          {sipSubsState_Subscribing, sipSubsState_Subscribed, sipSubsState_Unsubscribing,
                           sipSubsState_Challenging},
                          &c);
    if (r != sipRtn_OK)
        return r;
    // Without a message only 200 and 202 can be built. With one, rspCode is ignored and any 2xx in
    // the message will do.
    if (msgId == 0 && rspCode != 200 && rspCode != 202)
        return sipRtn_BadArg;
    return responseCmd(c, sipSubsCmdEvt_Accept, msgId, answeredMethod(c), rspCode, sipRspCls_2xx, sipRspCls_2xx,
                       otherMethod(c));
}

SipRtn sipSubsReject(SipSubsId subsId, xui16 rspCode, SipMsgId msgId)
{
    SUBS_SPAN("sipSubsReject");
    SipSubsCtx* c = nullptr;
    SipRtn      r = admit(subsId, sipSubsType_Notifier,
                          {sipSubsState_Subscribing, sipSubsState_Unsubscribing, sipSubsState_Challenging}, &c);
    if (r != sipRtn_OK)
        return r;
    // Applies only when the response is to be built: 200 gives BadArg, while 489 goes on to the
    // builder.
    if (msgId == 0 && rspCode < 300)
        return sipRtn_BadArg;
    return responseCmd(c, sipSubsCmdEvt_Reject, msgId, answeredMethod(c), rspCode, sipRspCls_3xx, sipRspCls_6xx,
                       otherMethod(c));
}

SipRtn sipSubsNotify(SipSubsId subsId, SipMsgId msgId)
{
    SUBS_SPAN("sipSubsNotify");
    SipRtn r = checkId(subsId);
    if (r != sipRtn_OK)
        return r;
    // A NOTIFY is not built on demand here; sipSubsMakeReq can supply one. The message id is
    // tested before the lookup, so a zero id gives BadArg even for an unknown subscription.
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgId is invalid");
        return sipRtn_BadArg;
    }
    SipSubsCtx* c = nullptr;
    if ((r = find(subsId, &c)) != sipRtn_OK)
        return r;
    if (c->subsType != sipSubsType_Notifier)
        return sipRtn_Unexpected;
    if (!inStates(c, {sipSubsState_Subscribing, sipSubsState_Subscribed, sipSubsState_Unsubscribing,
                      sipSubsState_Challenging}))
        return badState(c);
    MsgKind k;
    if ((r = kindOf(msgId, &k)) != sipRtn_OK)
        return r;
    // A refusal up to this point comes before the hand-over to the machine, so the message is left
    // to the caller.
    if (k.code != 0 || k.method != sipMethod_NOTIFY)
        return invalidMsg(c, msgId, k);
    k.code = 0;
    r = run(c, sipSubsCmdEvt_Notify, msgId, k);
    // The machine refuses an unreadable NOTIFY unsent, after it was handed
    // over: it is deleted here, once.
    if (r == sipRtn_InvalidMsg)
        sipMsgDelete(msgId);
    return r;
}

SipRtn sipSubsReqAuth(SipSubsId subsId, Boolean isProxyAuth, SipMsgId msgId)
{
    SUBS_SPAN("sipSubsReqAuth");
    SipSubsCtx* c = nullptr;
    // sipSubsType_Max switches the type test off, leaving the state to decide. Challenging is
    // allowed so that a further challenge can follow the first.
    SipRtn      r = admit(subsId, sipSubsType_Max, {sipSubsState_Subscribing, sipSubsState_Challenging}, &c);
    if (r != sipRtn_OK)
        return r;
    SipMethod m = answeredMethod(c);
    if (msgId == 0) {
        // isProxyAuth picks the code of a built response and has no effect on a given one, which
        // may carry either 401 or 407.
        if (!sipSubsMsgMakeResponse(c, m, isProxyAuth ? 407 : 401, &msgId))
            return buildFailed(c, "sipSubsMsgMakeResponse");
        return runBuilt(c, sipSubsCmdEvt_ReqAuth, msgId, sipRspCls_4xx);
    }
    MsgKind k;
    if ((r = kindOf(msgId, &k)) != sipRtn_OK)
        return r;
    // Unlike Accept and Reject, this takes no alternative method: the challenge must answer
    // exactly the method that fits the event.
    if (k.method != m || (k.code != 401 && k.code != 407))
        return invalidMsg(c, msgId, k);
    k.cls = sipRspCls_4xx;
    return run(c, sipSubsCmdEvt_ReqAuth, msgId, k);
}

SipRtn sipSubsTimer(SipSubsId subsId, SipSubsTimerId id)
{
    SUBS_SPAN("sipSubsTimer");
    SipSubsCtx* c = nullptr;
    SipRtn      r = lookup(subsId, &c);
    if (r != sipRtn_OK)
        return r;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipSubsTimer(subsId:0x%lx), (id = %d)", (ul)subsId, (int)id);
    // Arms the chosen timer with a fixed value of 10, which the caller cannot change. The call
    // returns OK whenever the subscription was found.
    sipSubsSetTimer_MSec(c, id, 10);
    return sipRtn_OK;
}

SipRtn sipSubsMakeReq(SipSubsId subsId, SipMethod method, SipMsgId* pMsgId)
{
    SUBS_SPAN("sipSubsMakeReq");
    SipSubsCtx* c = nullptr;
    SipRtn      r = lookupWith(subsId, pMsgId, "pMsgId", &c);
    if (r != sipRtn_OK)
        return r;
    // Each side may build only the requests it sends: NOTIFY for a notifier, SUBSCRIBE or REFER
    // otherwise. The state is not tested, and nothing is sent; the caller receives the message id.
    bool ok = c->subsType == sipSubsType_Notifier ? method == sipMethod_NOTIFY
                                                  : method == sipMethod_SUBSCRIBE || method == sipMethod_REFER;
    if (!ok) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid SIP method(%s)", (ul)subsId,
             STR_SipMethod(method, uTrue));
        return sipRtn_BadArg;
    }
    return sipSubsMsgMakeRequest(c, method, pMsgId) ? sipRtn_OK : buildFailed(c, "sipSubsMsgMakeRequest");
}

SipRtn sipSubsMakeRsp(SipSubsId subsId, SipMethod method, xui16 rspCode, SipMsgId* pMsgId)
{
    SUBS_SPAN("sipSubsMakeRsp");
    SipRtn r = checkId(subsId);
    if (r != sipRtn_OK)
        return r;
    if (pMsgId == nullptr)
        return nullArg("pMsgId");
    // Code 0 is how this file recognises a request, so it cannot stand for a response. The answer
    // is BadArg, not the InvalParam of zeroField, since this is an argument and not a field.
    if (rspCode == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "rspCode");
        return sipRtn_BadArg;
    }
    SipSubsCtx* c = nullptr;
    if ((r = find(subsId, &c)) != sipRtn_OK)
        return r;
    // The mirror image of sipSubsMakeReq: each side answers the methods that the other side sends.
    bool ok = c->subsType == sipSubsType_Notifier ? method == sipMethod_SUBSCRIBE || method == sipMethod_REFER
                                                  : method == sipMethod_NOTIFY;
    if (!ok) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid SIP method(%s)", (ul)subsId,
             STR_SipMethod(method, uTrue));
        return sipRtn_BadArg;
    }
    return sipSubsMsgMakeResponse(c, method, rspCode, pMsgId) ? sipRtn_OK : buildFailed(c, "sipSubsMsgMakeResponse");
}

SipRtn sipSubsAddSubsStateHdr(SipSubsId subsId, SipMsgId msgId, SipSubsStateVal state, SipSubsEventRsnVal rsn,
                              xui32 retryAfter)
{
    SUBS_SPAN("sipSubsAddSubsStateHdr");
    if (SipSubsEntity::valid() == nullptr)
        return notInit();
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgId is invalid");
        return sipRtn_BadArg;
    }
    MsgKind k;
    // The message is judged before the subscription id, so a message that is not a NOTIFY gives
    // InvalidMsg even when the id is wrong. A failure to read it gives the same code.
    if (kindOf(msgId, &k) != sipRtn_OK || k.code != 0 || k.method != sipMethod_NOTIFY)
        return sipRtn_InvalidMsg;
    xc8   name[] = "Subscription-State";
    xui32 cnt = 0;
    // A NOTIFY that already has the header is left as it is and gives Already, so calling twice
    // does not add a second one. A count that cannot be read is treated as none.
    if (sipMsgGetHdrValueCount(msgId, name, &cnt) == sipRtn_OK && cnt > 0)
        return sipRtn_Already;
    SipSubsCtx* c = nullptr;
    SipRtn      r = lookup(subsId, &c);
    if (r != sipRtn_OK)
        return r;
    return sipSubsMsgAddSubsStateHdr(c, msgId, state, rsn, retryAfter) ? sipRtn_OK : sipRtn_BadArg;
}

SipRtn sipSubsGetInfo(SipSubsId subsId, SipSubsInfo* pSubsInfo)
{
    SUBS_SPAN("sipSubsGetInfo");
    SipSubsCtx* c = nullptr;
    SipRtn      r = lookupWith(subsId, pSubsInfo, "pSubsInfo", &c);
    if (r != sipRtn_OK)
        return r;
    if (c->dlgId == 0)
        return noDialog(c);
    // The answer joins context and dialog data. The dialog is read into a local first, so the
    // caller's structure is not written when that fails. The dialog's own code goes to the log and
    // the caller gets InternalErr.
    SipDlgInfo d{};
    if ((r = sipDlgGetInfo(c->dlgId, &d)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipDlgGetInfo(rtn:%s dlgId:0x%lx)", (ul)subsId,
             STR_SipRtn(r), (ul)c->dlgId);
        return sipRtn_InternalErr;
    }
    sipSubsInfoOf(*c, d, pSubsInfo);
    return sipRtn_OK;
}

SipRtn sipSubsGetState(SipSubsId subsId, SipSubsState* pState)
{
    SUBS_SPAN("sipSubsGetState");
    SipSubsCtx* c = nullptr;
    // Copies the state at the time of the call; no state is refused.
    SipRtn      r = lookupWith(subsId, pState, "pState", &c);
    if (r != sipRtn_OK)
        return r;
    *pState = c->subsState;
    return sipRtn_OK;
}

namespace {

// A transport change handed on to the subscription's dialog; a next hop takes
// the default ports, a local transport must name its own.
SipRtn changeDialogTp(SipSubsId subsId, SipTpInfo* tp, bool nextHop, SipRtn (*change)(SipDlgId, SipTpInfo),
                      const char* what)
{
    SipRtn r = checkId(subsId);
    if (r != sipRtn_OK)
        return r;
    // The transport is tested before the lookup, so a bad protocol is reported even for an unknown
    // id. Only a next hop passes its subscription id on for the log.
    if ((r = checkTp(tp, nextHop, nextHop ? subsId : 0)) != sipRtn_OK)
        return r;
    SipSubsCtx* c = nullptr;
    if ((r = find(subsId, &c)) != sipRtn_OK)
        return r;
    if (c->dlgId == 0)
        return noDialog(c);
    // The dialog function is a parameter, so both setters share these checks. Its own error code
    // appears in the log only; the caller sees InternalErr.
    if ((r = change(c->dlgId, *tp)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL %s(rtn:%s dlgId:0x%lx)", (ul)subsId, what, STR_SipRtn(r),
             (ul)c->dlgId);
        return sipRtn_InternalErr;
    }
    return sipRtn_OK;
}

} // namespace

SipRtn sipSubsSetNxHop(SipSubsId subsId, SipTpInfo tpInfo)
{
    SUBS_SPAN("sipSubsSetNxHop");
    // tpInfo is a copy, so default ports filled in on the way do not show up in the caller's
    // structure.
    return changeDialogTp(subsId, &tpInfo, true, sipDlgChgNextHop, "sipDlgChgNextHop");
}

SipRtn sipSubsSetTpInfo(SipSubsId subsId, SipTpInfo tpInfo)
{
    SUBS_SPAN("sipSubsSetTpInfo");
    // The cast names the exact signature wanted, which settles the choice if sipDlgSetTpInfo has
    // more than one form.
    return changeDialogTp(subsId, &tpInfo, false, static_cast<SipRtn (*)(SipDlgId, SipTpInfo)>(sipDlgSetTpInfo),
                          "sipDlgSetTpInfo");
}

SipRtn sipSubsSetLocalInfo(SipSubsId subsId, SipSubsLocalInfo* pLocalInfo)
{
    SUBS_SPAN("sipSubsSetLocalInfo");
    SipSubsCtx* c = nullptr;
    SipRtn      r = lookupWith(subsId, pLocalInfo, "pLocalInfo", &c);
    if (r != sipRtn_OK)
        return r;
    if (c->subsType != sipSubsType_Notifier)
        return sipRtn_Unexpected;
    // Local identity can be changed only in these two early states; from Subscribed on, the call
    // gives BadState.
    if (!inStates(c, {sipSubsState_Null, sipSubsState_Subscribing}))
        return unsupportedState(c);
    if (c->dlgId == 0)
        return noDialog(c);
    // The mask says which fields count, and they are applied in the order target, tag, sequence.
    // The first failure returns at once and does not undo what was already applied. An empty mask
    // changes nothing and gives OK.
    if (pLocalInfo->bit_mask & SIP_SUBS_LOCAL_TARGET) {
        if (pLocalInfo->mLocalTarget[0] == '\0')
            return emptyField("pLocalInfo->mLocalTarget");
        xc8 target[SIP_SUBS_URI_LEN];
        // The dialog gets a terminated copy, even if the source array is full to its last byte.
        // Text longer than the local buffer is cut.
        snprintf(target, sizeof(target), "%.*s", (int)sizeof(pLocalInfo->mLocalTarget), pLocalInfo->mLocalTarget);
        if ((r = sipDlgSetLocalTargetURI(c->dlgId, target)) != sipRtn_OK)
            return r;
    }
    if (pLocalInfo->bit_mask & SIP_SUBS_LOCAL_TAG) {
        if (pLocalInfo->mLocalTag[0] == '\0')
            return emptyField("pLocalInfo->mLocalTag");
        xc8 tag[SIP_SUBS_TAG_LEN];
        snprintf(tag, sizeof(tag), "%.*s", (int)sizeof(pLocalInfo->mLocalTag), pLocalInfo->mLocalTag);
        if ((r = sipDlgSetLocalTag(c->dlgId, tag)) != sipRtn_OK)
            return r;
    }
    // The sequence number goes on without a test of its own, so zero is passed too, and the
    // dialog's code becomes the result.
    if (pLocalInfo->bit_mask & SIP_SUBS_LOCAL_SEQ)
        return sipDlgSetLocalSeq(c->dlgId, pLocalInfo->mLocalSeq);
    return sipRtn_OK;
}

SipRtn sipSubsSetAuth(SipSubsId subsId, SipAuthInfo* pAuthInfo)
{
    SUBS_SPAN("sipSubsSetAuth");
    SipRtn r = checkId(subsId);
    if (r != sipRtn_OK)
        return r;
    // A null structure is reported like an empty mPrid, with InvalParam and not the BadArg other
    // functions give for a null pointer. The order of the two tests keeps the null pointer from
    // being read.
    if (pAuthInfo == nullptr || pAuthInfo->mPrid[0] == '\0')
        return emptyField("pAuthInfo->mPrid");
    if (pAuthInfo->mRealm[0] == '\0')
        return emptyField("pAuthInfo->mRealm");
    SipSubsCtx* c = nullptr;
    if ((r = find(subsId, &c)) != sipRtn_OK)
        return r;
    // A subscriber gets ProtocolErr here, where the other notifier functions return Unexpected.
    if (c->subsType != sipSubsType_Notifier) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid subscription type(%s)", (ul)subsId,
             STR_SipSubsType(c->subsType));
        return sipRtn_ProtocolErr;
    }
    if (!inStates(c, {sipSubsState_Subscribing, sipSubsState_Challenging}))
        return badState(c);
    const SipAuthInfo& a = *pAuthInfo;
    // The algorithm decides which member of the union holds data, so each case reads its own
    // member only. A new algorithm needs a case here or it is refused as InvalParam.
    switch (a.mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
        if (a.u.digestMD5.u.mPasswd[0] == '\0')
            return emptyField("pAuthInfo->u.digestMD5.u.mPasswd");
        break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess:
        // The AKA data is judged by its lengths and not by its first byte, since binary data may
        // begin with a zero.
        if (a.u.digestAKA.mAuthInfoLen == 0)
            return zeroField("pAuthInfo->u.digestAKA.mAuthInfoLen");
        if (a.u.digestAKA.mXresLen == 0)
            return zeroField("pAuthInfo->u.digestAKA.mXresLen");
        break;
    case sipDigestAlg_MD5_ZQ:
        if (a.u.digestMD5ZQ.mNonceLen == 0)
            return zeroField("pAuthInfo->u.digestMD5ZQ.mNonceLen");
        if (a.u.digestMD5ZQ.mResponse[0] == '\0')
            return emptyField("pAuthInfo->u.digestMD5ZQ.mResponse");
        break;
    default:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) invalid algorithm(%s-%d)", (ul)subsId,
             STR_SipDigestAlg(a.mAlg), (int)a.mAlg);
        return sipRtn_InvalParam;
    }
    // The dialog's code is returned unchanged, unlike in the transport setters.
    return sipDlgSetAuthInfo(c->dlgId, a);
}

SipRtn sipSubsSetUserPtr(SipSubsId subsId, void* userPtr)
{
    SUBS_SPAN("sipSubsSetUserPtr");
    SipSubsCtx* c = nullptr;
    SipRtn      r = lookup(subsId, &c);
    if (r != sipRtn_OK)
        return r;
    // The pointer is stored as given and not followed here, so what it points to stays the
    // caller's concern. Null is accepted and replaces an earlier value.
    c->userPtr = userPtr;
    return sipRtn_OK;
}

SipRtn sipSubsGetUserPtr(SipSubsId subsId, void** pUserPtr)
{
    SUBS_SPAN("sipSubsGetUserPtr");
    SipSubsCtx* c = nullptr;
    // A null pUserPtr is refused, but a stored null is a valid answer and comes back with OK.
    SipRtn      r = lookupWith(subsId, pUserPtr, "pUserPtr", &c);
    if (r != sipRtn_OK)
        return r;
    *pUserPtr = c->userPtr;
    return sipRtn_OK;
}

SipRtn sipSubsSetSubsParm(SipSubsId subsId, SipSubsParm* pScParm)
{
    SUBS_SPAN("sipSubsSetSubsParm");
    SipSubsCtx* c = nullptr;
    SipRtn      r = lookupWith(subsId, pScParm, "pScParm", &c);
    if (r != sipRtn_OK)
        return r;
    // The parameters can be replaced only before the subscription is established.
    if (!inStates(c, {sipSubsState_Null, sipSubsState_Subscribing}))
        return unsupportedState(c);
    // The whole structure is replaced, not merged, so the caller must fill in every field,
    // including those meant to stay the same.
    c->scParm = *pScParm;
    return sipRtn_OK;
}
