// Stored SIP messages handed to the stack outside a dialog, and this node's
// own address toward a peer.
#include "Bcm/BcmSipSend.h"

#include <cstdint>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmMain.h"
#include "CscfCom/CcUtil.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTrs.h"

namespace {

// Requests travel on a transaction created here, while responses go out on one the caller names;
// bcmSndSipFinalRsp also builds its response from a status code. Each sender checks its arguments
// first, then the kind of a message handed in, and only then asks the stack to send. A message
// that fails those checks stays with the caller, whereas a stack failure after them deletes it
// when doDelMsgOnFail is set. The address lookup stands apart: it reads the BcmMain instance and
// falls back to the main own address when no better match exists.
const char kSrc[] = "BcmSipSend";

bool isNull(const char* fn, const void* p, const char* name)
{
    if (p != nullptr)
        return false;
    ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : %s is NULL", fn, name);
    return true;
}

// The message is of the wanted kind; the caller keeps it either way.
bool isKind(const char* fn, SipMsgId msgId, bool wantRequest)
{
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    SipRtn    r = sipMsgGetType(msgId, &method, &cls, &code);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : FAIL sipMsgGetType(msgId:0x%lx) rtn(%s)", fn, (unsigned long)msgId,
             STR_SipRtn(r));
        return false;
    }
    // A status code of 0 marks a request. With wantRequest true, code 0 passes and code 180 is
    // refused; with wantRequest false it is the other way round.
    if ((code == 0) != wantRequest) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : INVALID SIP MESSAGE(msgId:0x%lx). only SIP %s allowed", fn,
             (unsigned long)msgId, wantRequest ? "request" : "response");
        return false;
    }
    return true;
}

void dropOnFail(SipMsgId msgId, Boolean doDelMsgOnFail)
{
    if (doDelMsgOnFail)
        sipMsgDelete(msgId);
}

// Sends a response already checked; deletes it on failure when asked.
Boolean sendRsp(const char* fn, SipEntity* pEntity, SipMsgId msgId, SipTrsId trsId, Boolean doDelMsgOnFail,
                SipTpInfo* pTpInfo)
{
    // pTpInfo goes to the stack unchecked, so a null reaches it as it is; bcmSndSipReq has to
    // refuse null because it dereferences the pointer.
    SipRtn r = sipTrsSend(pEntity, trsId, msgId, nullptr, nullptr, pTpInfo);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : FAIL sipTrsSend() rtn(%s)", fn, STR_SipRtn(r));
        dropOnFail(msgId, doDelMsgOnFail);
        return uFalse;
    }
    return uTrue;
}

} // namespace

// Creates the transaction, ties ctxId to it and then sends. The id is written to *pTrsId only
// after a successful send, so on each failure the caller's variable keeps its old value.
Boolean bcmSndSipReq(SipEntity* pEntity, SipMsgId msgId, SipTpInfo* pTpInfo, SipTrsId* pTrsId, BcmBcsmId ctxId,
                     Boolean doDelMsgOnFail, void* pUserPtr)
{
    static const char fn[] = "bcmSndSipReq";
    if (msgId == 0) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : SipMsgId is invalid", fn);
        return uFalse;
    }
    if (isNull(fn, pEntity, "pEntity") || isNull(fn, pTpInfo, "pTpInfo") || isNull(fn, pTrsId, "pTrsId"))
        return uFalse;
    if (!isKind(fn, msgId, true))
        return uFalse;

    SipTrsId trsId = 0;
    SipRtn   r = sipCreateTrs(pEntity, *pTpInfo, pUserPtr, &trsId, sipUserType_App);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : FAIL sipCreateTrs() rtn(%s)", fn, STR_SipRtn(r));
        dropOnFail(msgId, doDelMsgOnFail);
        return uFalse;
    }
    // The context id, never an address: later events find their context by it.
    void* ctxPtr = reinterpret_cast<void*>(static_cast<uintptr_t>(ctxId));
    // Set before the send, so that an event raised by the send already finds the id. A failure
    // here is logged and the request still goes out.
    r = sipTrsSetTrUserPtr(pEntity, trsId, ctxPtr);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsSetTrUserPtr(%lx:%lu) ptr(%lx) fail. err(%u:%s)", fn,
             (unsigned long)trsId, (unsigned long)trsId, (unsigned long)ctxId, (unsigned)r, STR_SipRtn(r));

    // The transport is not repeated here, since sipCreateTrs already received it.
    r = sipTrsSend(pEntity, trsId, msgId, nullptr, nullptr, nullptr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : FAIL sipTrsSend() rtn(%s)", fn, STR_SipRtn(r));
        // Nothing went out and no answer will come to end it.
        (void)sipTermTrs(pEntity, trsId, uTrue);
        dropOnFail(msgId, doDelMsgOnFail);
        return uFalse;
    }
    *pTrsId = trsId;
    return uTrue;
}

Boolean bcmSndSipRsp(SipEntity* pEntity, SipMsgId msgId, SipTrsId trsId, Boolean doDelMsgOnFail,
                     SipTpInfo* pTpInfo)
{
    static const char fn[] = "bcmSndSipRsp";
    if (isNull(fn, pEntity, "pEntity"))
        return uFalse;
    if (msgId == 0) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : SipMsgId is invalid", fn);
        return uFalse;
    }
    if (trsId == 0) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : SipTrsId is invalid", fn);
        return uFalse;
    }
    if (!isKind(fn, msgId, false))
        return uFalse;
    return sendRsp(fn, pEntity, msgId, trsId, doDelMsgOnFail, pTpInfo);
}

Boolean bcmSndSipFinalRsp(SipEntity* pEntity, SipTrsId trsId, xui16 statusCode, SipTpInfo* pTpInfo)
{
    static const char fn[] = "bcmSndSipFinalRsp";
    if (isNull(fn, pEntity, "pEntity"))
        return uFalse;
    if (trsId == 0) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : SipTrsId is invalid", fn);
        return uFalse;
    }
    // A code of 0 would make the message a request by the test in isKind, so it is turned away
    // before anything is built.
    if (statusCode == 0) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : %s is zero", fn, "statusCode");
        return uFalse;
    }
    SipMsgId msgId = 0;
    SipRtn   r = sipTrsMakeResponse(pEntity, statusCode, trsId, &msgId, nullptr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : FAIL sipTrsMakeResponse(trsId:0x%lx) rtn(%s)", fn,
             (unsigned long)trsId, STR_SipRtn(r));
        return uFalse;
    }
    // The tag has to be in the message before sendRsp hands it to the stack.
    bcmSipTagOwnRsp(pEntity, msgId, statusCode);
    // The caller never learns the id of this message, so uTrue makes sendRsp delete it when the
    // send fails.
    return sendRsp(fn, pEntity, msgId, trsId, uTrue, pTpInfo);
}

void bcmSipTagOwnRsp(SipEntity* pEntity, SipMsgId msgId, xui16 statusCode)
{
    // Code 100 and below get no To tag, so 100 is left alone while 180 or 486 is tagged. A tagging
    // failure is only logged, and bcmSndSipFinalRsp sends the response regardless.
    if (statusCode <= 100 || pEntity == nullptr || pEntity->mMsgValEntity == nullptr)
        return;
    SipRtn r = sipTagAnswerTo(pEntity, msgId);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : To tag not added(%lx) rtn(%s)", "bcmSipTagOwnRsp", (unsigned long)msgId,
             STR_SipRtn(r));
}

// *pOwnVer reports the version of the address returned, which can differ from the version asked
// for. The text belongs to the BcmMain instance, or is an empty literal without one, so the caller
// must not free it.
const xc8* bcmUtilGetMyIPForPeer(B_ipVer peerVer, B_ipVer* pOwnVer)
{
    static const char fn[] = "bcmUtilGetMyIPForPeer";
    static bool       sLoggedMissing = false;
    BcmMain*          m = BcmMain::sInstance;
    if (m == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is NULL", fn, "BcmMain::sInstance");
        if (pOwnVer != nullptr)
            *pOwnVer = ipVer_none;
        return "";
    }
    // mMyIP is IPv6 only in single-stack IPv6; in dual stack mMyIPVer stays
    // none and mMyIP is the IPv4 address.
    const B_ipVer ipVer = m->mMyIPVer == ipVer_v6 ? ipVer_v6 : ipVer_v4;
    // Every peer version other than IPv6, ipVer_none included, is treated as IPv4.
    const B_ipVer want = peerVer == ipVer_v6 ? ipVer_v6 : ipVer_v4;
    // In dual stack this is the way to an IPv6 address. If the mode is off or mMyIP6 is empty, an
    // IPv6 peer gets mMyIP below, reported as IPv4. In single-stack IPv6 that fallback is itself
    // an IPv6 address.
    if (want == ipVer_v6 && ccUtilGetDefaultIPMode() && m->mMyIP6[0] != '\0') {
        if (pOwnVer != nullptr)
            *pOwnVer = ipVer_v6;
        return m->mMyIP6;
    }
    // The flag is shared by both versions and never reset, so only the first mismatch in the life
    // of the process is logged.
    if (want != ipVer && !sLoggedMissing) {
        sLoggedMissing = true;
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : no own %s address. %s(%s) used", fn, STR_B_ipVer(want),
             STR_B_ipVer(ipVer), m->mMyIP);
    }
    if (pOwnVer != nullptr)
        *pOwnVer = ipVer;
    return m->mMyIP;
}
