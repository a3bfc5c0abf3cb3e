// The call API: originating calls, messages, commands, release, transport,
// getters and checks.
#include "FS/SIP/SipCallMgr/SipCallApi.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCallMgr/SipCallMsg.h"
#include "FS/SIP/SipCallMgr/SipCallSessTimer.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"

namespace {
const char kSrc[] = "SipCallApi.cpp";

// The fn argument names the public function on whose behalf a shared helper returns, since
// __LINE__ gives only the place where the macro is expanded, which is the same for every caller of
// that helper.
#define API_END(fn) ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "--> END FUNC. %s:%d:%s(...)", kSrc, __LINE__, fn)

// Ends an API call on a null argument: logs the argument and the function, then hands back
// sipRtn_BadArg, so a caller can write the check and the return as one statement.
SipRtn nullArg(const char* name, const char* fn)
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", name);
    API_END(fn);
    return sipRtn_BadArg;
}

// The counterpart of nullArg for a call id of 0. It returns the same sipRtn_BadArg, so a caller
// can tell the two cases apart only by the log.
SipRtn badCallId(const char* fn)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "SipCallId is invalid");
    API_END(fn);
    return sipRtn_BadArg;
}

// The call of an id, or NotExist with its log line.
SipRtn findCall(SipCallId callId, SipCallCtx** ppCtx)
{
    if (sipCallFindCtx(callId, ppCtx))
        return sipRtn_OK;
    ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipCallFindCtx (callId:0x%lx)", (unsigned long)callId);
    return sipRtn_NotExist;
}

// Id check and lookup shared by the getters; pOut is the out-pointer.
SipRtn lookup(SipCallId callId, const void* pOut, const char* outName, const char* fn, SipCallCtx** ppCtx)
{
    // The id is tested before the pointer, so a call with both wrong is logged as a bad id.
    // Neither test touches the call table, and *ppCtx is set only by the lookup that follows.
    if (callId == 0)
        return badCallId(fn);
    if (pOut == nullptr)
        return nullArg(outName, fn);
    return findCall(callId, ppCtx);
}

// Default ports, protocol and host checks of a transport description;
// callId 0 logs without the call.
SipRtn checkTransport(SipTpInfo* tp, SipCallId callId, bool defaultPorts)
{
    // The protocol picks the port used when one is left at 0: 5060 for UDP and TCP, 5061 for TLS,
    // the standard SIP ports. Any other protocol ends the check before ports and hosts are looked
    // at.
    xui16 def = 0;
    switch (tp->mProtocol) {
    case sipProtocol_udp:
    case sipProtocol_tcp:
        def = 5060;
        break;
    case sipProtocol_tls:
        def = 5061;
        break;
    default:
        if (callId != 0)
            ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) unsupported protocol(%s-%d)", (unsigned long)callId,
                 STR_SipProtocol(tp->mProtocol), (int)tp->mProtocol);
        else
            ULOG(LOG_MIN, MOD_APP, kSrc, "unsupported protocol(%s-%d)", STR_SipProtocol(tp->mProtocol),
                 (int)tp->mProtocol);
        return sipRtn_InvalParam;
    }
    // With defaultPorts a zero port is filled in through tp, so the caller's structure changes: a
    // TLS description with local port 5070 and remote port 0 leaves here with 5070 and 5061.
    // Without it a zero on either side is an error and nothing is written.
    if (defaultPorts) {
        if (tp->mLocalAddr.mPort == 0)
            tp->mLocalAddr.mPort = def;
        if (tp->mRemoteAddr.mPort == 0)
            tp->mRemoteAddr.mPort = def;
    } else if (tp->mLocalAddr.mPort == 0 || tp->mRemoteAddr.mPort == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "invalid port number(loc:%d rmt:%d)", (int)tp->mLocalAddr.mPort,
             (int)tp->mRemoteAddr.mPort);
        return sipRtn_InvalParam;
    }
    // Pairs each host with its word for the log, so both sides pass through the same tests, the
    // local one first.
    const struct {
        const SipHost* host;
        const char*    side;
    } hosts[] = {{&tp->mLocalAddr.mHost, "local"}, {&tp->mRemoteAddr.mHost, "remote"}};
    for (const auto& h : hosts) {
        // Only address literals pass. A host given by name is refused here, so a caller has to
        // resolve it before handing over the transport.
        if (h.host->mType != sipHostType_IPv4 && h.host->mType != sipHostType_IPv6) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "unsupported %s host type(%s-%d)", h.side, STR_SipHostType(h.host->mType),
                 (int)h.host->mType);
            return sipRtn_InvalParam;
        }
        if (h.host->mValue[0] == '\0') {
            ULOG(LOG_MIN, MOD_APP, kSrc, "invalid %s host address", h.side);
            return sipRtn_InvalParam;
        }
    }
    return sipRtn_OK;
}

// Copies text and cuts it to fit, with a terminator in every case. With cap 8 and a source of 10
// characters, 7 are copied and dst[7] is the terminator. The cap must be at least 1, because cap -
// 1 would wrap at 0, and the two buffers must not overlap.
void copyText(xc8* dst, size_t cap, const xc8* src)
{
    // strnlen stops at cap - 1, so a source field filled to its end without a terminator isn't
    // read past that length.
    size_t n = strnlen(src, cap - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// What one command takes and where it is accepted.
struct Command {
    const char* name;
    // The event handed to the call state machine. acceptedByFlag and ackAfterEnd also use it to
    // recognise the command.
    xui32       evtId;
    bool (*msgOk)(SipMethod method, SipRspCls cls, xui16 code);
    xui32 states; // mask of SipCallState
};

// Turns a state into its bit in a mask, so a state of value 3 gives 8. It works for state values
// below 32, the width of the mask.
constexpr xui32 st(SipCallState s) { return 1u << s; }

// These predicates share one signature so that they can sit in a Command row. A code of 0 marks a
// request and any other code a response, which is why each one tests the code as well as the
// method.
bool isInviteReq(SipMethod m, SipRspCls, xui16 code) { return m == sipMethod_INVITE && code == 0; }
bool isInvite1xx(SipMethod m, SipRspCls cls, xui16 code) { return m == sipMethod_INVITE && code != 0 && cls == sipRspCls_1xx; }
bool isInvite2xx(SipMethod m, SipRspCls cls, xui16 code) { return m == sipMethod_INVITE && code != 0 && cls == sipRspCls_2xx; }
bool isAckReq(SipMethod m, SipRspCls, xui16 code) { return m == sipMethod_ACK && code == 0; }
// Goes by the code and ignores the class: 302, 486 and 603 pass, while 180 and 200 don't.
bool isInviteFinalFail(SipMethod m, SipRspCls, xui16 code) { return m == sipMethod_INVITE && code >= 300; }
bool isCancelReq(SipMethod m, SipRspCls, xui16 code) { return m == sipMethod_CANCEL && code == 0; }
bool isByeReq(SipMethod m, SipRspCls, xui16 code) { return m == sipMethod_BYE && code == 0; }
// Requests sent inside a call that already exists. BYE is left out because it goes through
// sipCallRelease, which has its own event and states.
bool isSubReq(SipMethod m, SipRspCls, xui16 code)
{
    if (code != 0)
        return false;
    switch (m) {
    case sipMethod_INVITE:
    case sipMethod_ACK:
    case sipMethod_CANCEL: // of a re-INVITE
    case sipMethod_NOTIFY:
    case sipMethod_PRACK:
    case sipMethod_REFER:
    case sipMethod_INFO:
    case sipMethod_UPDATE:
        return true;
    default:
        return false;
    }
}
// Responses to requests within the call. BYE is accepted here, unlike in isSubReq, since the other
// party's BYE has to be answered. ACK is missing because SIP has no response to it.
bool isSubRsp(SipMethod m, SipRspCls, xui16 code)
{
    if (code == 0)
        return false;
    switch (m) {
    case sipMethod_INVITE:
    case sipMethod_BYE:
    case sipMethod_CANCEL:
    case sipMethod_NOTIFY:
    case sipMethod_PRACK:
    case sipMethod_REFER:
    case sipMethod_INFO:
    case sipMethod_UPDATE:
        return true;
    default:
        return false;
    }
}

// The states of a call before its final answer. The rows below build on this mask, so a state
// added here opens accept, answer, reject and cancel together.
constexpr xui32 kEarlyStates = st(sipCallState_Trying) | st(sipCallState_Proceeding) | st(sipCallState_Early);

const Command kInitiate = {"sipCallInitiate", sipCallCmdEvt_Initiate, isInviteReq, st(sipCallState_Null)};
// Challenging is included here and in the answer and reject rows, so a call that was asked for
// credentials can still be taken forward or refused.
const Command kAccept = {"sipCallAccept", sipCallCmdEvt_Accept, isInvite1xx, kEarlyStates | st(sipCallState_Challenging)};
const Command kAnswer = {"sipCallAnswer", sipCallCmdEvt_Answer, isInvite2xx, kEarlyStates | st(sipCallState_Challenging)};
const Command kAck = {"sipCallAck", sipCallCmdEvt_Ack, isAckReq, st(sipCallState_Confirmed)};
// Canceled is in the list because a cancelled INVITE still needs its own final response, 487 in
// RFC 3261, apart from the 200 that answers the CANCEL.
const Command kReject = {"sipCallReject", sipCallCmdEvt_Reject, isInviteFinalFail,
                         kEarlyStates | st(sipCallState_Canceled) | st(sipCallState_Challenging)};
// Challenging is not in this mask, so a CANCEL is refused in that state although accept, answer
// and reject are allowed there.
const Command kCancel = {"sipCallCancel", sipCallCmdEvt_Cancel, isCancelReq, kEarlyStates};
const Command kRelease = {"sipCallRelease", sipCallCmdEvt_Release, isByeReq, st(sipCallState_Confirmed)};
const Command kSubReq = {"sipCallSubReq", sipCallCmdEvt_SubReq, isSubReq,
                         st(sipCallState_Early) | st(sipCallState_Confirmed)};
// The widest mask of the table. Canceled and Released are included so that a request from the peer
// can still be answered while the call is ending or after it has ended.
const Command kSubRsp = {"sipCallSubRsp", sipCallCmdEvt_SubRsp, isSubRsp,
                         st(sipCallState_Early) | st(sipCallState_Confirmed) | st(sipCallState_Canceled) |
                             st(sipCallState_Released)};

// The states outside a command's list that a flag of the call opens. A
// CANCEL crossing the 200 is a race of the peers, not a fault.
bool acceptedByFlag(const Command& cmd, const SipCallCtx* c)
{
    // Both flags are read up front, but each matters only in certain states: glare in Canceled,
    // waitAck in Rejected or Canceled.
    bool glare = sipCallFlagIsSet(c->flags, sipCallFlag_isGlareAnswered);
    bool waitAck = sipCallFlagIsSet(c->flags, sipCallFlag_waitSndACK4Rel);
    if (cmd.evtId == sipCallCmdEvt_Ack) {
        // Glare is tried before the waitSndACK4Rel test, so in Canceled an ACK goes through if
        // either flag is set. In Rejected only waitSndACK4Rel counts.
        if (c->callState == sipCallState_Canceled && glare) {
            ULOG(LOG_INFO, MOD_APP, kSrc, "callId:0x%lx) glare condition. call state(%s)", (unsigned long)c->callId,
                 STR_SipCallState(c->callState));
            return true;
        }
        if (c->callState == sipCallState_Rejected || c->callState == sipCallState_Canceled) {
            if (!waitAck)
                ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) the waitSndACK4Rel flag is false at call state(%s)",
                     (unsigned long)c->callId, STR_SipCallState(c->callState));
            return waitAck;
        }
    }
    // An answered call can only be ended by a BYE, so when the 200 won the race against the
    // CANCEL, release is opened in Canceled too. Without the glare flag it stays refused there.
    if (cmd.evtId == sipCallCmdEvt_Release && c->callState == sipCallState_Canceled && glare) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "callId:0x%lx) glare condition. call state(%s)", (unsigned long)c->callId,
             STR_SipCallState(c->callState));
        return true;
    }
    return false;
}

// A released call still sends the ACK of a 2xx it relayed: the other
// party's, which came after the end (RFC 3261 13.2.2.4).
bool ackAfterEnd(const Command& cmd, const SipCallCtx* c, SipMethod method)
{
    return cmd.evtId == sipCallCmdEvt_SubReq && method == sipMethod_ACK && c->callState == sipCallState_Released;
}

// The common path of the commands: check the arguments, read the message type, match it to the
// command, find the call, test its state, then run the state machine. The checks run before
// sipCallBSM, so a refusal leaves the call as it was. None of the early returns deletes msgId.
SipRtn runCommand(const Command& cmd, SipCallId callId, SipMsgId msgId)
{
    if (callId == 0)
        return badCallId(cmd.name);
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsgId is invalid");
        API_END(cmd.name);
        return sipRtn_BadArg;
    }
    // Cleared first so that the fields not set below, the result among them, hold zero when the
    // state machine receives the event.
    SipCallBsmEvt evt;
    memset(&evt, 0, sizeof(evt));
    SipRtn rtn = sipMsgGetType(msgId, &evt.method, &evt.rspCls, &evt.rspCode);
    if (rtn != sipRtn_OK)
        return rtn;
    // The message is matched to the command before the call is looked up, so a wrong message for
    // an unknown call reports sipRtn_InvalidMsg and not sipRtn_NotExist.
    if (!cmd.msgOk(evt.method, evt.rspCls, evt.rspCode)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) invalid message type(msgId:0x%lx method:%s rspCode:%d)",
             (unsigned long)callId, (unsigned long)msgId, STR_SipMethod(evt.method, uFalse), (int)evt.rspCode);
        return sipRtn_InvalidMsg;
    }
    SipCallCtx* c = nullptr;
    if ((rtn = findCall(callId, &c)) != sipRtn_OK)
        return rtn;
    // The mask is tested first and the two exceptions are asked only if it fails. For example, an
    // ACK in Confirmed passes by its bit, an ACK in Canceled depends on the flags, and
    // sipCallSubReq with an ACK in Released passes through ackAfterEnd.
    if ((cmd.states & st(c->callState)) == 0 && !acceptedByFlag(cmd, c) && !ackAfterEnd(cmd, c, evt.method)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) invalid call state(%s)", (unsigned long)callId,
             STR_SipCallState(c->callState));
        return sipRtn_BadState;
    }
    evt.evtId = cmd.evtId;
    evt.msgId = msgId;
    // The outcome comes back in evt.rslt, a local, so c isn't read again after the state machine
    // has run.
    sipCallBSM(&evt, c);
    return evt.rslt;
}
} // namespace

// Builds an originating call in three steps: a context, a dialog bound to its id, then the
// initialised context. A failure undoes the steps already done, and *pCallId is written only when
// all of them succeed.
SipRtn sipCallCreate(SipCallId* pCallId, SipTpInfo tpInfo, SipCallCreateInfo* pInfo)
{
    const char fn[] = "sipCallCreate";
    if (pCallId == nullptr)
        return nullArg("pCallId", fn);
    // tpInfo is a copy, so the ports filled in here reach the dialog but not the caller's
    // structure. The call id is 0 because no call exists yet.
    SipRtn rtn = checkTransport(&tpInfo, 0, true);
    if (rtn != sipRtn_OK)
        return rtn;
    SipCallEntity* m = SipCallEntity::sInstance;
    // Only a manager of the CallInfo type insists on pInfo and its six texts. With another type,
    // or with no manager instance, pInfo may be null or have empty fields.
    if (m != nullptr && m->mMgrType == sipCallMgrType_CallInfo) {
        if (pInfo == nullptr)
            return nullArg("pInfo", fn);
        const struct {
            const xc8*  text;
            const char* name;
        } fields[] = {{pInfo->mCallId, "pInfo->mCallId"}, {pInfo->mFromTag, "pInfo->mFromTag"},
                      {pInfo->mFromUri, "pInfo->mFromUri"}, {pInfo->mToUri, "pInfo->mToUri"},
                      {pInfo->mContactUri, "pInfo->mContactUri"}, {pInfo->mReqUri, "pInfo->mReqUri"}};
        for (const auto& f : fields) {
            if (f.text[0] == '\0') {
                ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", f.name);
                return sipRtn_InvalParam;
            }
        }
    }
    SipCallCtx* c = nullptr;
    // The context comes before the dialog because sipDlgCreate needs the call id. Without a
    // manager instance the instance id is 0.
    if (!sipCallGetCtx(tpInfo.mClusterId, m != nullptr ? m->mInstId : 0, &c)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipCallGetCtx");
        return sipRtn_NotAlloc;
    }
    SipDlgCreateInfo  ci;
    SipDlgCreateInfo* pCi = nullptr;
    // Without pInfo, pCi stays null and the dialog layer is given no identity for the call. With
    // it, the From fields become the local side and the To URI the remote one, as this end
    // originates the call.
    if (pInfo != nullptr) {
        memset(&ci, 0, sizeof(ci));
        copyText(ci.mCallID, sizeof(ci.mCallID), pInfo->mCallId);
        copyText(ci.mLocalTag, sizeof(ci.mLocalTag), pInfo->mFromTag);
        copyText(ci.mLocalURI, sizeof(ci.mLocalURI), pInfo->mFromUri);
        copyText(ci.mRemoteURI, sizeof(ci.mRemoteURI), pInfo->mToUri);
        copyText(ci.mLocalTargetURI, sizeof(ci.mLocalTargetURI), pInfo->mContactUri);
        copyText(ci.mReqURI, sizeof(ci.mReqURI), pInfo->mReqUri);
        // A sequence number of 0 counts as not given and becomes 1; a given 25 stays 25.
        ci.mLocalCSeq = pInfo->mCSeq != 0 ? pInfo->mCSeq : 1;
        pCi = &ci;
    }
    SipDlgId dlgId = 0;
    rtn = sipDlgCreate(&dlgId, sipDlgUsage_Call, c->callId, tpInfo, pCi);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipDlgCreate(rtn:%s)", STR_SipRtn(rtn));
        // No dialog was created at this point, so the context is dropped by the variant that
        // doesn't unbind one.
        sipCallRemoveCtxNoDlgUnbind(c, uTrue);
        return rtn;
    }
    if (!sipCallInitCtx(c, sipCallType_Orig, dlgId, sipCallState_Null, nullptr, nullptr)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipCallInitCtx(callId:0x%lx)", (unsigned long)c->callId);
        // The dialog is ended here by its own id, and the context is then removed without an
        // unbind. Leaving out sipDlgTerm would leave a dialog that refers to a call that is gone.
        sipDlgTerm(dlgId);
        sipCallRemoveCtxNoDlgUnbind(c, uTrue);
        return sipRtn_InternalErr;
    }
    *pCallId = c->callId;
    return sipRtn_OK;
}

SipRtn sipCallMakeReq(SipCallId callId, SipMethod method, SipMsgId* pMsgId)
{
    return sipCallMakeReqOf(callId, method, 0, pMsgId);
}

SipRtn sipCallMakeReqOf(SipCallId callId, SipMethod method, xui32 cseq, SipMsgId* pMsgId)
{
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pMsgId, "pMsgId", "sipCallMakeReq", &c);
    if (rtn != sipRtn_OK)
        return rtn;
    SipCallEntity* m = SipCallEntity::sInstance;
    // With a manager of the Message type, the current dialog must already hold a Call-ID, both
    // URIs and a local tag before a request is built. The remote tag isn't required, since a
    // dialog has none until the peer has answered.
    if (m != nullptr && m->mMgrType == sipCallMgrType_Message) {
        SipDlgId   dlgId = c->dlgInfo.dlgList[sipCallDetIdx(c)].mDlgId;
        SipDlgInfo info;
        rtn = sipDlgGetInfo(dlgId, &info);
        if (rtn != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipDlgGetInfo(rtn:%s dlgId:0x%lx)", (unsigned long)callId,
                 STR_SipRtn(rtn), (unsigned long)dlgId);
            return sipRtn_InternalErr;
        }
        if (info.mCallID[0] == '\0' || info.mLocalURI[0] == '\0' || info.mRemoteURI[0] == '\0' ||
            info.mLocalTag[0] == '\0') {
            ULOG(LOG_MIN, MOD_APP, kSrc,
                 "callId:0x%lx) invalid SIP dialog infomation (dlgId:0x%lx CallID(%s) LocalURI(%s) RemoteURI(%s) "
                 "LocalTag(%s))",
                 (unsigned long)callId, (unsigned long)dlgId, info.mCallID, info.mLocalURI, info.mRemoteURI,
                 info.mLocalTag);
            return sipRtn_InternalErr;
        }
    }
    return sipCallMsgMakeRequest(c, method, pMsgId, cseq) ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipCallMakeRsp(SipCallId callId, SipMethod method, xui16 rspCode, SipMsgId* pMsgId)
{
    return sipCallMakeRspOf(callId, method, 0, rspCode, pMsgId);
}

SipRtn sipCallMakeRspOf(SipCallId callId, SipMethod method, xui32 cseq, xui16 rspCode, SipMsgId* pMsgId)
{
    // A zero code is reported here only if the id and the pointer are good; otherwise lookup below
    // names the first of those that is wrong.
    if (callId != 0 && pMsgId != nullptr && rspCode == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "rspCode");
        return sipRtn_BadArg;
    }
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pMsgId, "pMsgId", "sipCallMakeRsp", &c);
    if (rtn != sipRtn_OK)
        return rtn;
    return sipCallMsgMakeResponse(c, method, rspCode, pMsgId, cseq) ? sipRtn_OK : sipRtn_InternalErr;
}

// The commands share one path and differ only in their table row, so a change to the accepted
// messages or states belongs in the row and not in these functions.
SipRtn sipCallInitiate(SipCallId callId, SipMsgId msgId) { return runCommand(kInitiate, callId, msgId); }
SipRtn sipCallAccept(SipCallId callId, SipMsgId msgId) { return runCommand(kAccept, callId, msgId); }
SipRtn sipCallAnswer(SipCallId callId, SipMsgId msgId) { return runCommand(kAnswer, callId, msgId); }
SipRtn sipCallAck(SipCallId callId, SipMsgId msgId) { return runCommand(kAck, callId, msgId); }
SipRtn sipCallReject(SipCallId callId, SipMsgId msgId) { return runCommand(kReject, callId, msgId); }
SipRtn sipCallCancel(SipCallId callId, SipMsgId msgId) { return runCommand(kCancel, callId, msgId); }
SipRtn sipCallRelease(SipCallId callId, SipMsgId msgId) { return runCommand(kRelease, callId, msgId); }
SipRtn sipCallSubReq(SipCallId callId, SipMsgId msgId) { return runCommand(kSubReq, callId, msgId); }
SipRtn sipCallSubRsp(SipCallId callId, SipMsgId msgId) { return runCommand(kSubRsp, callId, msgId); }

namespace {
// Unlike kEarlyStates this leaves out Early and takes in Challenging, so a call may be challenged
// again, but not once it has reached Early.
constexpr xui32 kChallengeStates = st(sipCallState_Trying) | st(sipCallState_Proceeding) | st(sipCallState_Challenging);

// The commands on a received call before its answer.
bool termBeforeAnswer(const SipCallCtx* c, xui32 states)
{
    if ((states & st(c->callState)) != 0)
        return true;
    ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) invalid call state(%s)", (unsigned long)c->callId,
         STR_SipCallState(c->callState));
    return false;
}

// Text fields the user filled: empty, or read within their size.
bool empty(const xc8* text) { return text[0] == '\0'; }

// The format must hold exactly one %s, which takes the name. Callers pass their own format for
// numeric fields, where the fault is a zero and not an empty text.
SipRtn invalParam(const char* name, const char* fmt = "%s is NULL or null value")
{
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, fmt, name);
    return sipRtn_InvalParam;
}
} // namespace

// Challenges the caller with 401 or 407. A msgId of 0 asks for the response to be built here;
// otherwise the given message is checked and used. It doesn't go through runCommand because that
// path refuses a msgId of 0.
SipRtn sipCallReqAuth(SipCallId callId, Boolean isProxyAuth, SipMsgId msgId)
{
    if (callId == 0)
        return badCallId("sipCallReqAuth");
    SipCallCtx* c = nullptr;
    SipRtn      rtn = findCall(callId, &c);
    if (rtn != sipRtn_OK)
        return rtn;
    if (!termBeforeAnswer(c, kChallengeStates))
        return sipRtn_BadState;
    SipCallBsmEvt evt;
    memset(&evt, 0, sizeof(evt));
    // A starting value that decides which response is built. With a message from the user, that
    // message's own code replaces it, so isProxyAuth set to true with a 401 message gives 401.
    evt.rspCode = isProxyAuth ? 407 : 401;
    // Remembered now because msgId is overwritten when the response is built, and the clean-up at
    // the end has to know who made the message.
    const bool built = msgId == 0;
    if (!built) {
        SipMethod m = sipMethod_EXTENSION;
        SipRspCls cls = sipRspCls_none;
        xui16     code = 0;
        if ((rtn = sipMsgGetType(msgId, &m, &cls, &code)) != sipRtn_OK)
            return rtn;
        // Both codes are accepted whatever isProxyAuth says, and nothing but a response to an
        // INVITE passes.
        if (m != sipMethod_INVITE || (code != 401 && code != 407)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) invalid message type(msgId:0x%lx method:%s rspCode:%d)",
                 (unsigned long)callId, (unsigned long)msgId, STR_SipMethod(m, uFalse), (int)code);
            return sipRtn_InvalidMsg;
        }
        evt.rspCode = code;
    } else if (!sipCallMsgMakeResponse(c, sipMethod_INVITE, evt.rspCode, &msgId)) {
        return sipRtn_InternalErr;
    }
    // The event is filled by hand to match what sipMsgGetType would report for such a response,
    // since a message built here was never read back.
    evt.evtId = sipCallCmdEvt_ReqAuth;
    evt.msgId = msgId;
    evt.method = sipMethod_INVITE;
    evt.rspCls = sipRspCls_4xx;
    sipCallBSM(&evt, c);
    // A challenge built here and not sent is not the user's to delete.
    if (built && evt.rslt != sipRtn_OK)
        sipMsgDelete(msgId);
    return evt.rslt;
}

// Gives the dialog layer the credentials for a received call. The fields are checked before the
// call is looked up, but those that depend on the algorithm only after its type and state are
// accepted. They go to the first dialog of the call, dlgList[0].
SipRtn sipCallSetAuth(SipCallId callId, SipAuthInfo* pAuthInfo)
{
    const char fn[] = "sipCallSetAuth";
    if (callId == 0)
        return badCallId(fn);
    // A null structure and an empty mPrid are reported alike; the null test has to come first, as
    // the second test reads through the pointer.
    if (pAuthInfo == nullptr || empty(pAuthInfo->mPrid))
        return invalParam("pAuthInfo->mPrid");
    if (empty(pAuthInfo->mRealm))
        return invalParam("pAuthInfo->mRealm");
    SipCallCtx* c = nullptr;
    SipRtn      rtn = findCall(callId, &c);
    if (rtn != sipRtn_OK)
        return rtn;
    // Only the side that received the call can verify a caller, so an originating call is refused
    // before its state is considered.
    if (c->callType != sipCallType_Term) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) invalid call type(%s)", (unsigned long)callId,
             STR_SipCallType(c->callType));
        return sipRtn_ProtocolErr;
    }
    if (!termBeforeAnswer(c, kChallengeStates))
        return sipRtn_BadState;
    const auto& u = pAuthInfo->u;
    // The algorithm says which member of the union is valid, so each case reads its own member
    // only. A new algorithm needs a case here or it ends in the default as invalid.
    switch (pAuthInfo->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
        if (empty(u.digestMD5.u.mPasswd))
            return invalParam("pAuthInfo->u.digestMD5.u.mPasswd");
        break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess:
        if (u.digestAKA.mAuthInfoLen == 0)
            return invalParam("pAuthInfo->u.digestAKA.mAuthInfoLen", "%s is zero");
        if (u.digestAKA.mXresLen == 0)
            return invalParam("pAuthInfo->u.digestAKA.mXresLen", "%s is zero");
        break;
    case sipDigestAlg_MD5_ZQ:
        if (u.digestMD5ZQ.mNonceLen == 0)
            return invalParam("pAuthInfo->u.digestMD5ZQ.mNonceLen", "%s is zero");
        if (empty(u.digestMD5ZQ.mResponse))
            return invalParam("pAuthInfo->u.digestMD5ZQ.mResponse");
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) invalid algorithm(%s-%d)", (unsigned long)callId,
             STR_SipDigestAlg(pAuthInfo->mAlg), (int)pAuthInfo->mAlg);
        return sipRtn_InvalParam;
    }
    // The dialog layer refuses lengths beyond their fields and wipes its copy.
    return sipDlgSetAuthInfo(c->dlgInfo.dlgList[0].mDlgId, *pAuthInfo);
}

SipRtn sipCallSetLocalInfo(SipCallId callId, SipCallLocalInfo* pLocalInfo)
{
    const char fn[] = "sipCallSetLocalInfo";
    if (callId == 0)
        return badCallId(fn);
    if (pLocalInfo == nullptr)
        return nullArg("pLocalInfo", fn);
    SipCallCtx* c = nullptr;
    SipRtn      rtn = findCall(callId, &c);
    if (rtn != sipRtn_OK)
        return rtn;
    if (c->callType != sipCallType_Term)
        return sipRtn_Unexpected;
    // Early and later states are refused: a response that sets up an early dialog already carries
    // the local tag and target to the peer, which would no longer match a change made here.
    if (c->callState != sipCallState_Null && c->callState != sipCallState_Trying &&
        c->callState != sipCallState_Proceeding) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "not supported command in the call state(%s)", STR_SipCallState(c->callState));
        return sipRtn_BadState;
    }
    const SipDlgId dlgId = c->dlgInfo.dlgList[sipCallDetIdx(c)].mDlgId;
    if (dlgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) invalid dlgId", (unsigned long)callId);
        return sipRtn_InternalErr;
    }
    // The copies have the size of the source fields and are terminated, so the dialog setters get
    // proper strings even when the user filled a field to its last byte; that last byte is then
    // dropped.
    xc8 target[sizeof(pLocalInfo->mLocalTarget)], tag[sizeof(pLocalInfo->mLocalTag)];
    copyText(target, sizeof(target), pLocalInfo->mLocalTarget);
    copyText(tag, sizeof(tag), pLocalInfo->mLocalTag);
    const xui32 bits = pLocalInfo->bit_mask;
    // A present bit with an empty text is skipped without an error. The first setter that fails
    // ends the function, so the values after it aren't applied while the earlier ones remain.
    if ((bits & SipCallLocalInfo_mLocalTarget_present) != 0 && !empty(target) &&
        (rtn = sipDlgSetLocalTargetURI(dlgId, target)) != sipRtn_OK)
        return rtn;
    if ((bits & SipCallLocalInfo_mLocalTag_present) != 0 && !empty(tag) &&
        (rtn = sipDlgSetLocalTag(dlgId, tag)) != sipRtn_OK)
        return rtn;
    // The number is passed on as given, 0 included. If no bit is set, rtn still holds the
    // sipRtn_OK of the lookup, so an empty request succeeds.
    if ((bits & SipCallLocalInfo_mLocalSeq_present) != 0)
        rtn = sipDlgSetLocalSeq(dlgId, pLocalInfo->mLocalSeq);
    return rtn;
}

SipRtn sipCallSendRelSignal(SipCallId callId)
{
    if (callId == 0)
        return badCallId("sipCallSendRelSignal");
    SipCallCtx* c = nullptr;
    SipRtn      rtn = findCall(callId, &c);
    if (rtn != sipRtn_OK)
        return rtn;
    // No state is tested here, so what is sent is left to sipCallReleaseProtocol; a false from it
    // becomes sipRtn_InternalErr.
    return sipCallReleaseProtocol(c) ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipCallTerm(SipCallId callId)
{
    if (callId == 0)
        return badCallId("sipCallTerm");
    SipCallCtx* c = nullptr;
    SipRtn      rtn = findCall(callId, &c);
    if (rtn != sipRtn_OK)
        return rtn;
    // Removes the context in whatever state the call is, with no state test and no message passed
    // in. Use the release commands first if the peer has to be told by a message of the user's.
    sipCallRemoveCtx(c, uTrue);
    return sipRtn_OK;
}

namespace {
// Hands a transport to every dialog of the call. The next hop may fail on
// one dialog and go on; transport data must reach all or the call fails.
SipRtn toEachDialog(const char* fn, SipCallId callId, SipTpInfo tp, bool nxHop, const char* op,
                    SipRtn (*set)(SipDlgId, SipTpInfo))
{
    if (callId == 0)
        return badCallId(fn);
    // nxHop sets two things at once: zero ports are filled in and the log carries the call id. For
    // plain transport data both ports must be given. tp is a copy, so the caller doesn't see the
    // filled ports.
    SipRtn rtn = checkTransport(&tp, nxHop ? callId : 0, nxHop);
    if (rtn != sipRtn_OK)
        return rtn;
    SipCallCtx* c = nullptr;
    if ((rtn = findCall(callId, &c)) != sipRtn_OK)
        return rtn;
    for (xui8 i = 0, n = sipCallDlgCnt(c); i < n; ++i) {
        SipDlgId id = c->dlgInfo.dlgList[i].mDlgId;
        // A slot with id 0 holds no dialog and is passed over, so it counts neither as a success
        // nor as a failure.
        if (id == 0)
            continue;
        rtn = set(id, tp);
        if (rtn != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL %s(rtn:%s dlgId:0x%lx)", (unsigned long)callId, op,
                 STR_SipRtn(rtn), (unsigned long)id);
            // Say the second of three dialogs fails. A next hop still goes to the third and the
            // call returns sipRtn_OK, the failure being seen only in the log. Transport data stops
            // there with an error, and the first dialog keeps the new data.
            if (!nxHop)
                return sipRtn_InternalErr;
        }
    }
    return sipRtn_OK;
}
} // namespace

SipRtn sipCallSetNxHop(SipCallId callId, SipTpInfo nxHop)
{
    return toEachDialog("sipCallSetNxHop", callId, nxHop, true, "sipDlgChgNextHop", sipDlgChgNextHop);
}

SipRtn sipCallSetTpInfo(SipCallId callId, SipTpInfo tpInfo)
{
    return toEachDialog("sipCallSetTpInfo", callId, tpInfo, false, "sipDlgSetTpInfo", sipDlgSetTpInfo);
}

namespace {
// The current dialog's data from the dialog layer.
SipRtn currentDlgInfo(const SipCallCtx* c, SipDlgInfo* info)
{
    // The current dialog is the one sipCallDetIdx picks. An id of 0 and a failed query both become
    // sipRtn_InternalErr, so the getters don't pass on the dialog layer's own codes.
    SipDlgId id = c->dlgInfo.dlgList[sipCallDetIdx(c)].mDlgId;
    if (id == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) invalid dlgId", (unsigned long)c->callId);
        return sipRtn_InternalErr;
    }
    SipRtn rtn = sipDlgGetInfo(id, info);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipDlgGetInfo(rtn:%s dlgId:0x%lx)", (unsigned long)c->callId,
             STR_SipRtn(rtn), (unsigned long)id);
        return sipRtn_InternalErr;
    }
    return sipRtn_OK;
}

// Copies a text and sets its present bit together, so the mask never claims a field that is empty.
// An empty source leaves both the destination and the mask as they were.
void copyIf(xc8* dst, size_t cap, const xc8* src, xui32* mask, xui32 bit)
{
    if (src[0] == '\0')
        return;
    copyText(dst, cap, src);
    *mask |= bit;
}
} // namespace

SipRtn sipCallGetInfo(SipCallId callId, SipCallInfo* pInfo)
{
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pInfo, "pInfo", "sipCallGetInfo", &c);
    if (rtn != sipRtn_OK)
        return rtn;
    SipDlgInfo d;
    if ((rtn = currentDlgInfo(c, &d)) != sipRtn_OK)
        return rtn;
    // Cleared only after the dialog data has arrived, so on an error the caller's structure is
    // unchanged. The clearing also gives bit_mask its zero start, on which the bits added below
    // depend.
    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->mCallId = c->callId;
    pInfo->mType = c->callType;
    pInfo->mState = c->callState;
    // Two or more dialogs, as when an INVITE is forked. The texts below still describe only the
    // current one.
    pInfo->mIsMultiDialog = c->dlgInfo.mDlgCnt >= 2 ? uTrue : uFalse;
    memcpy(pInfo->mCallTime, c->callTime.time, sizeof(pInfo->mCallTime));
    xui32* m = &pInfo->bit_mask;
    copyIf(pInfo->mLocalUri, sizeof(pInfo->mLocalUri), d.mLocalURI, m, SipCallInfo_mLocalUri_present);
    copyIf(pInfo->mLocalTag, sizeof(pInfo->mLocalTag), d.mLocalTag, m, SipCallInfo_mLocalTag_present);
    copyIf(pInfo->mRemoteUri, sizeof(pInfo->mRemoteUri), d.mRemoteURI, m, SipCallInfo_mRemoteUri_present);
    copyIf(pInfo->mRemoteTag, sizeof(pInfo->mRemoteTag), d.mRemoteTag, m, SipCallInfo_mRemoteTag_present);
    copyIf(pInfo->mSipCallId, sizeof(pInfo->mSipCallId), d.mCallID, m, SipCallInfo_mSipCallId_present);
    copyIf(pInfo->mLocalTarget, sizeof(pInfo->mLocalTarget), d.mLocalTargetURI, m, SipCallInfo_mLocalTarget_present);
    copyIf(pInfo->mRemoteTarget, sizeof(pInfo->mRemoteTarget), d.mRemoteTargetURI, m,
           SipCallInfo_mRemoteTarget_present);
    // Zero means that no sequence number is known yet, so the field stays 0 and its bit stays
    // clear.
    if (d.mLocalCSeq != 0) {
        pInfo->mLocalSeq = d.mLocalCSeq;
        *m |= SipCallInfo_mLocalSeq_present;
    }
    if (d.mRemoteCSeq != 0) {
        pInfo->mRemoteSeq = d.mRemoteCSeq;
        *m |= SipCallInfo_mRemoteSeq_present;
    }
    // A next hop counts as set once its protocol is above sipProtocol_unspec; the structure is
    // then copied whole.
    if (d.mNextHop.mProtocol > sipProtocol_unspec) {
        pInfo->mNextHop = d.mNextHop;
        *m |= SipCallInfo_mNextHop_present;
    }
    // The dialog handed a set it checked; the call's takes it whole.
    static_assert(SIP_CALL_ROUTE_ROOM == SIP_DLG_ROUTE_ROOM && SIP_CALL_MAX_ROUTE == SIP_DLG_MAX_ROUTE);
    // The copy returns how many routes it placed, and that result, not d.mRouteSetNum, becomes the
    // count the caller sees. A result of 0 leaves the present bit clear.
    const xui32 routes =
        sipDlgRouteSetCopy(pInfo->mRouteSet, d.mRouteSet, sizeof(d.mRouteSet), d.mRouteSetNum, MOD_APP);
    if (routes != 0) {
        pInfo->mRouteSetNum = (xui8)routes;
        *m |= SipCallInfo_mRouteSet_present;
    }
    copyIf(pInfo->mOrigReqUri, sizeof(pInfo->mOrigReqUri), c->origReqUri, m, SipCallInfo_mOrigReqUri_present);
    // This field has no present bit, so it is copied even when it is 0.
    pInfo->mInitInvCSeq = d.mInitInvCSeq;
    return sipRtn_OK;
}

SipRtn sipCallGetState(SipCallId callId, SipCallState* pState)
{
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pState, "pState", "sipCallGetState", &c);
    // On an error *pState keeps its old value, so the return code has to be looked at first. The
    // other simple getters follow the same pattern.
    if (rtn == sipRtn_OK)
        *pState = c->callState;
    return rtn;
}

SipRtn sipCallGetRelCause(SipCallId callId, SipCallRelCause* pCause, SipCallRelLoc* pLoc)
{
    // lookup tests one out-pointer only, so the second one is tested here beforehand. Both values
    // are then written together or not at all.
    if (pCause == nullptr)
        return nullArg("pCause", "sipCallGetRelCause");
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pLoc, "pLoc", "sipCallGetRelCause", &c);
    if (rtn == sipRtn_OK) {
        *pCause = c->relCause;
        *pLoc = c->relLoc;
    }
    return rtn;
}

SipRtn sipCallGetNxHop(SipCallId callId, SipTpInfo* pNxHop)
{
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pNxHop, "pNxHop", "sipCallGetNxHop", &c);
    if (rtn != sipRtn_OK)
        return rtn;
    SipDlgInfo d;
    if ((rtn = currentDlgInfo(c, &d)) == sipRtn_OK)
        *pNxHop = d.mNextHop;
    return rtn;
}

SipRtn sipCallGetRspTp(SipCallId callId, SipMethod method, xui32 cseq, SipTpInfo* pTpInfo)
{
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pTpInfo, "pTpInfo", "sipCallGetRspTp", &c);
    if (rtn != sipRtn_OK)
        return rtn;
    // The current dialog first, where an in-dialog answer is sent; an
    // answer to the INVITE goes on whichever dialog holds it.
    auto heldBy = [&](xui8 i) {
        // Asks one dialog for the transport of the response to this request. The lambda writes to
        // pTpInfo through the query, so the search has to stop at the first dialog that succeeds.
        const SipDlgId id = c->dlgInfo.dlgList[i].mDlgId;
        return id != 0 && sipDlgRspTpInfo(id, method, cseq, pTpInfo) == sipRtn_OK;
    };
    const xui8 det = sipCallDetIdx(c);
    // The index is compared with the table size before use. If it is out of range, this step is
    // skipped and the loop below goes through all slots.
    if (det < SIP_CALL_MAX_DLG && heldBy(det))
        return sipRtn_OK;
    // Runs over the whole table and not just the counted dialogs, passing over the one already
    // asked. With a current index of 1 the order is 1, 0, 2 and so on. sipRtn_NotExist can thus
    // mean an unknown call or a request no dialog holds.
    for (xui8 i = 0; i < SIP_CALL_MAX_DLG; i++)
        if (i != det && heldBy(i))
            return sipRtn_OK;
    return sipRtn_NotExist;
}

SipRtn sipCallSetUserPtr(SipCallId callId, void* userPtr)
{
    if (callId == 0)
        return badCallId("sipCallSetUserPtr");
    SipCallCtx* c = nullptr;
    SipRtn      rtn = findCall(callId, &c);
    // The pointer is stored as it is, null included, which is how a user clears it. What it points
    // to stays the user's to manage.
    if (rtn == sipRtn_OK)
        c->userPtr = userPtr;
    return rtn;
}

SipRtn sipCallGetUserPtr(SipCallId callId, void** pUserPtr)
{
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pUserPtr, "pUserPtr", "sipCallGetUserPtr", &c);
    if (rtn == sipRtn_OK)
        *pUserPtr = c->userPtr;
    return rtn;
}

SipRtn sipCallIsAcked(SipCallId callId, Boolean* pIsAcked)
{
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pIsAcked, "pIsAcked", "sipCallIsAcked", &c);
    if (rtn == sipRtn_OK)
        *pIsAcked = sipCallFlagIsSet(c->flags, sipCallFlag_isAck2InitialINVITE);
    return rtn;
}

SipRtn sipCallIsRouteSetUnheld(SipCallId callId, Boolean* pUnheld)
{
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pUnheld, "pUnheld", "sipCallIsRouteSetUnheld", &c);
    // The answer comes from the current dialog, and the dialog layer's return code is passed on
    // unchanged, unlike in the getters that use currentDlgInfo.
    if (rtn == sipRtn_OK)
        rtn = sipDlgIsRouteSetUnheld(c->dlgInfo.dlgList[sipCallDetIdx(c)].mDlgId, pUnheld);
    return rtn;
}

SipRtn sipCallHasInvite(SipCallId callId, xui32 cseq, Boolean* pHas)
{
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pHas, "pHas", "sipCallHasInvite", &c);
    if (rtn == sipRtn_OK)
        rtn = sipDlgHasInvite(c->dlgInfo.dlgList[sipCallDetIdx(c)].mDlgId, cseq, pHas);
    return rtn;
}

SipRtn sipCallCheckSessTimer(SipCallId callId, Boolean* pIsRunning)
{
    SipCallCtx* c = nullptr;
    SipRtn      rtn = lookup(callId, pIsRunning, "pIsRunning", "sipCallCheckSessTimer", &c);
    // The timer counts as running while its stored value is not 0, so code that stops it must also
    // reset that value for this answer to be right.
    if (rtn == sipRtn_OK)
        *pIsRunning = c->timer.tmVal[sipCallTimerId_Sess_expiration_await] != 0 ? uTrue : uFalse;
    return rtn;
}

SipRtn sipCallCheckSessExpires(SipCallId callId, SipMsgId msgId, Boolean* sessIntervalTooBrief)
{
    const char fn[] = "sipCallCheckSessExpires";
    if (callId == 0)
        return badCallId(fn);
    // The flag is cleared right after this test, so every later return, errors included, leaves it
    // at false and not undefined.
    if (sessIntervalTooBrief == nullptr)
        return nullArg("sessIntervalTooBrief", fn);
    *sessIntervalTooBrief = uFalse;
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsgId is invalid");
        return sipRtn_BadArg;
    }
    SipCallCtx* c = nullptr;
    SipRtn      rtn = findCall(callId, &c);
    if (rtn != sipRtn_OK)
        return rtn;
    SipMsgType type;
    // Only requests are judged; a response is refused, as is a message whose type can't be read.
    if (sipMsgGetMsgType(msgId, &type) != sipRtn_OK || type != sipMsgType_Request)
        return sipRtn_InvalidMsg;
    xui32 se = 0;
    // A request without the header, or with a value of 0, isn't called too brief. The comparison
    // is strict: with a minimum of 90, an interval of 89 sets the flag and 90 doesn't. The flag is
    // only reported, and refusing the request is left to the caller.
    if (sipCallMsgGetSessionExpires(msgId, &se) && se != 0 && se < c->ccParm.mMinSE)
        *sessIntervalTooBrief = uTrue;
    return sipRtn_OK;
}
