// The I-CSCF's routing requests to NRCM, built in the shared send buffer,
// and the routing answer handed to the asking context's BCSM.
#include "SIPSS/ZOVE/ZoveNrc.h"

#include <arpa/inet.h>

#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStrCopy.h"
#include "BASE/Util/USipMask.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmUtil.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CscfCom/CcNrcApp.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "ZoveUtilInt.h"

namespace {

const char* const kSrc = "ZoveNrc";

using zoveUtil::isNull;

constexpr xui32 kLogLen = 256;

// A text that may fill srcCap bytes without a terminator, whole or not at
// all: the entry refused what a query field cannot hold, so an empty field
// here is this node's own fault, and said so.
template <size_t N>
void whole(xc8 (&dst)[N], const xc8* src, size_t srcCap, const char* what)
{
    if (!uStrCopyWhole(dst, src, strnlen(src, srcCap)))
        ULOG(LOG_MIN, MOD_APP, kSrc, "<whole> : %s of %zu characters past the query's %zu: left empty", what,
             strnlen(src, srcCap), N - 1);
}

// A fail code of a routing answer that says the routing block itself could
// not serve the query (down, overloaded, out of resources, timed out on its
// own side), not what it found of the request.
bool blockFailed(B_failCode fc)
{
    switch (fc) {
    case FC_temp_fail:
    case FC_overload_st:
    case FC_resource_unavailable:
    case FC_svc_timeout:
    case FC_recovery_on_time_expiry:
    case FC_internal_communication_problem:
    case FC_npdb_sysFail:
    case FC_npdb_resourceShortage:
        return true;
    default:
        return false;
    }
}

// A received or caller's text made safe for a log line.
struct Shown {
    xc8 text[kLogLen];
    Shown(const xc8* s, size_t cap) { uLogEscape(s, (xui32)strnlen(s, cap), text, sizeof(text)); }
};

// Which URI of the message an address comes from.
enum class UriOf { ReqUri, From, To };

// The URI as written, split into user part, domain and phone-context; the
// field stays empty when it cannot be read or does not fit.
void addrOf(SipMsgId msgId, UriOf which, T_addrInfo* out)
{
    CscfURI uri;
    uri[0] = '\0';
    Boolean read = uFalse;
    switch (which) {
    case UriOf::ReqUri: read = bcmSipMsgGetReqURI(msgId, uri, sizeof(uri), uFalse); break;
    case UriOf::From: read = bcmSipMsgGetFromURI(msgId, uri, sizeof(uri), uFalse); break;
    case UriOf::To: read = bcmSipMsgGetToURI(msgId, uri, sizeof(uri), uFalse); break;
    }
    if (!read || !bcmUtilUri2Addr(&uri, out))
        memset(out, 0, sizeof(*out));
}

// A caller's URI text (at most 127 characters) split the same way.
void addrOfText(const xc8* text, T_addrInfo* out)
{
    CscfURI uri;
    whole(uri, text, sizeof(uri), "called URI");
    if (!bcmUtilUri2Addr(&uri, out))
        memset(out, 0, sizeof(*out));
}

// The orig-ioi of P-Charging-Vector; "" without one.
void origIoiOf(SipMsgId msgId, CscfIOI* ioi)
{
    (*ioi)[0] = '\0';
    if (!bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, ioi, nullptr, nullptr))
        (*ioi)[0] = '\0';
}

// The body cleared and its head fields set; null when there is no send
// buffer.
CSCF_Tran_RQ* begin(const char* fn, BcsmCtx* pCTX, B_nrcReq kind, AS_TRC_CALL_ID* pTrcJobs)
{
    // No send buffer: messaging has not started.
    if (g_IpcMsg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(%lx) nrcAppSend() fail", fn, (unsigned long)pCTX->mCtxId);
        return nullptr;
    }
    CSCF_Tran_RQ* rq = reinterpret_cast<CSCF_Tran_RQ*>(g_IpcMsg->mBody);
    memset(rq, 0, sizeof(*rq));
    rq->mCallID = pCTX->mCtxId;
    rq->mSysType = SysType_icscf;
    rq->mBcsmDir = pCTX->mBcsmDir;
    rq->mNrcReq = kind;
    if (pTrcJobs != nullptr)
        rq->mTrcJob = *pTrcJobs;
    return rq;
}

// The fields every query takes from the message.
void fillCommon(SipMsgId msgId, CSCF_Tran_RQ* rq)
{
    static xc8 rn[] = "rn";
    if (msgId == 0)
        return;
    bcmSipMsgGetPAssertedService(msgId, sizeof(rq->mPAssertedService), rq->mPAssertedService);
    bcmSipMsgStartLineGetEXT(msgId, rn, sizeof(rq->mRoutingNum), rq->mRoutingNum);
}

// The same address in two texts, brackets of an IPv6 reference aside; a
// text that is no address equals nothing.
bool sameAddr(const xc8* a, const xc8* b)
{
    auto bare = [](const xc8* s, xc8 (&out)[INET6_ADDRSTRLEN + 2]) {
        size_t n = strnlen(s, sizeof(out) - 1);
        if (n >= 2 && s[0] == '[' && s[n - 1] == ']') {
            s++;
            n -= 2;
        }
        memcpy(out, s, n);
        out[n] = '\0';
    };
    xc8 x[INET6_ADDRSTRLEN + 2], y[INET6_ADDRSTRLEN + 2];
    bare(a, x);
    bare(b, y);
    in6_addr ax, ay;
    for (int af : {AF_INET, AF_INET6})
        if (inet_pton(af, x, &ax) == 1)
            return inet_pton(af, y, &ay) == 1 && memcmp(&ax, &ay, af == AF_INET ? sizeof(in_addr) : sizeof(ax)) == 0;
    return false;
}

// Where the request came from: the address the stack wrote as the top
// Via's received parameter, which the sender cannot choose. Its sent-by
// (host and port) counts only when it names that same address; a request
// the stack did not receive keeps its sent-by. The trust flag, version and
// transport stay 0.
void fillIncAddr(const char* fn, SipMsgId msgId, CSCF_Tran_RQ* rq)
{
    if (msgId == 0)
        return;
    T_domainAddr& inc = rq->mIncAddr;
    SipViaValue   via;
    if (sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) != sipRtn_OK) {
        memset(&inc, 0, sizeof(inc));
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(%lx) get Via Domain fail", fn, (unsigned long)rq->mCallID);
        return;
    }
    const SipUriHost& by = via.mSentBy.mHost;
    const bool     isIP = by.mType == sipHostType_IPv4 || by.mType == sipHostType_IPv6;
    const bool     received = (via.bit_mask & SipViaValue_received_present) != 0 && via.mReceived[0] != '\0';
    if (received && !(isIP && sameAddr(by.mValue, via.mReceived))) {
        whole(inc.mIP, via.mReceived, sizeof(via.mReceived), "Via received");
        return;
    }
    if (isIP)
        whole(inc.mIP, by.mValue, sizeof(by.mValue), "Via address");
    else if (by.mType == sipHostType_Domain && strnlen(by.mValue, sizeof(inc.mDomain)) < sizeof(inc.mDomain))
        whole(inc.mDomain, by.mValue, sizeof(by.mValue), "Via host");
    else if (by.mType == sipHostType_Domain) // cut, it would name another peer: none
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : ctxId(%lx) Via host longer than a domain field(%u): not given", fn,
             (unsigned long)rq->mCallID, (unsigned)sizeof(inc.mDomain) - 1);
    inc.mPort = via.mSentBy.mPort;
}

// Called, calling and To addresses; the called one from calledText when
// given, else from the Request-URI.
void fillParties(SipMsgId msgId, const xc8* calledText, CSCF_Tran_RQ* rq)
{
    if (calledText != nullptr)
        addrOfText(calledText, &rq->mCdAddr);
    if (msgId == 0)
        return;
    if (calledText == nullptr)
        addrOf(msgId, UriOf::ReqUri, &rq->mCdAddr);
    addrOf(msgId, UriOf::From, &rq->mCgAddr);
    addrOf(msgId, UriOf::To, &rq->mToAddr);
}

void fillTermIoi(SipMsgId msgId, CSCF_Tran_RQ* rq)
{
    if (msgId == 0)
        return;
    CscfIOI ioi;
    origIoiOf(msgId, &ioi);
    whole(rq->mTerm_IOI, ioi, sizeof(ioi), "term-ioi");
}

// Called, calling, To and incoming addresses of a routing request, with the
// served user when known.
void fillRouting(const char* fn, SipMsgId msgId, const xc8* calledText, const CscfURI* pPUID, CSCF_Tran_RQ* rq)
{
    fillParties(msgId, calledText, rq);
    if (pPUID != nullptr)
        addrOfText(*pPUID, &rq->mSubsAddr_for_LIR);
    fillIncAddr(fn, msgId, rq);
}

Boolean hasMsg(const char* fn, SipMsgId msgId)
{
    if (msgId != 0)
        return uTrue;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is zero", fn, "msgId");
    return uFalse;
}

ZoveQueryRtn send(const char* fn, const CSCF_Tran_RQ* rq)
{
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> : %s", fn, STR_CSCF_Tran_RQ(rq));
    if (nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(%lx) nrcAppSend() fail", fn, (unsigned long)rq->mCallID);
        return zoveQueryRtn_Refused;
    }
    return zoveQueryRtn_Sent;
}

ZoveQueryRtn finish(const char* fn, SipMsgId msgId, CSCF_Tran_RQ* rq)
{
    fillTermIoi(msgId, rq);
    fillCommon(msgId, rq);
    return send(fn, rq);
}

} // namespace

ZoveQueryRtn zoveNrcChkRoaming(BcsmCtx* pCTX, SipMsgId msgId, AS_TRC_CALL_ID* pTrcJobs, CscfVNID* pVNID)
{
    static const char fn[] = "zoveNrcChkRoaming";
    if (isNull(fn, pCTX, "pCTX") || !hasMsg(fn, msgId))
        return zoveQueryRtn_Fail;
    CSCF_Tran_RQ* rq = begin(fn, pCTX, NrcReq_i_register_chk_RoamingNetwork, pTrcJobs);
    if (rq == nullptr)
        return zoveQueryRtn_Refused;
    if (pVNID != nullptr) {
        whole(rq->mVisitedNetworkID, *pVNID, sizeof(*pVNID), "P-Visited-Network-ID");
    } else {
        CscfVNID vnid;
        vnid[0] = '\0';
        if (!bcmSipMsgGetPVisitNetID(msgId, &vnid))
            vnid[0] = '\0';
        if (vnid[0] == '\0')
            ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : ctxId(%lx) get P-Visited-Network-ID fail", fn,
                 (unsigned long)pCTX->mCtxId);
        whole(rq->mVisitedNetworkID, vnid, sizeof(vnid), "P-Visited-Network-ID");
    }
    fillIncAddr(fn, msgId, rq);
    if (const ZoveQueryRtn r = finish(fn, msgId, rq); r != zoveQueryRtn_Sent)
        return r;
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        Shown vnid(rq->mVisitedNetworkID, sizeof(rq->mVisitedNetworkID));
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ctxId(%lx) VNID(%s) InDomain(%s,%s) query OK", fn,
             (unsigned long)pCTX->mCtxId, vnid.text, rq->mIncAddr.mDomain, rq->mIncAddr.mIP);
    }
    return zoveQueryRtn_Sent;
}

ZoveQueryRtn zoveNrcChkTrustDomain(BcsmCtx* pCTX, SipMsgId msgId, AS_TRC_CALL_ID* pTrcJobs, CscfIOI* pIOI)
{
    static const char fn[] = "zoveNrcChkTrustDomain";
    if (isNull(fn, pCTX, "pCTX") || !hasMsg(fn, msgId))
        return zoveQueryRtn_Fail;
    CSCF_Tran_RQ* rq = begin(fn, pCTX, NrcReq_i_invite_chk_ioi, pTrcJobs);
    if (rq == nullptr)
        return zoveQueryRtn_Refused;
    fillParties(msgId, nullptr, rq);
    if (pIOI != nullptr) {
        whole(rq->mOrig_IOI, *pIOI, sizeof(*pIOI), "orig-ioi");
    } else {
        CscfIOI ioi;
        origIoiOf(msgId, &ioi);
        if (ioi[0] == '\0')
            ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : ctxId(%lx) get orig-IOI fail", fn, (unsigned long)pCTX->mCtxId);
        whole(rq->mOrig_IOI, ioi, sizeof(ioi), "orig-ioi");
    }
    fillIncAddr(fn, msgId, rq);
    CscfURI pai;
    pai[0] = '\0';
    if (bcmSipMsgGetAsstURI(msgId, &pai) && pai[0] != '\0' && !bcmUtilUri2Addr(&pai, &rq->mPAssertedID))
        memset(&rq->mPAssertedID, 0, sizeof(rq->mPAssertedID));
    fillCommon(msgId, rq);
    if (const ZoveQueryRtn r = send(fn, rq); r != zoveQueryRtn_Sent)
        return r;
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        Shown ioi(rq->mOrig_IOI, sizeof(rq->mOrig_IOI));
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ctxId(%lx) IOI(%s) InDomain(%s:%s) query OK", fn,
             (unsigned long)pCTX->mCtxId, ioi.text, rq->mIncAddr.mDomain, rq->mIncAddr.mIP);
    }
    return zoveQueryRtn_Sent;
}

ZoveQueryRtn zoveNrcSelectSCSCF(BcsmCtx* pCTX, T_capaInfo* pCapa, SipMsgId msgId, AS_TRC_CALL_ID* pTrcJobs,
                                xui32 priorityCapa)
{
    static const char fn[] = "zoveNrcSelectSCSCF";
    if (isNull(fn, pCTX, "pCTX") || isNull(fn, pCapa, "pCapa"))
        return zoveQueryRtn_Fail;
    CSCF_Tran_RQ* rq = begin(fn, pCTX, NrcReq_i_uaa_capaSelection, pTrcJobs);
    if (rq == nullptr)
        return zoveQueryRtn_Refused;
    rq->mCapaInfo = *pCapa;
    rq->mSCapaPriority = priorityCapa != 0 ? priorityCapa + 1 : 0;
    if (const ZoveQueryRtn r = finish(fn, msgId, rq); r != zoveQueryRtn_Sent)
        return r;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ctxId(%lx) query OK", fn, (unsigned long)pCTX->mCtxId);
    return zoveQueryRtn_Sent;
}

ZoveQueryRtn zoveNrcUnavailHSS(BcsmCtx* pCTX, SipMsgId msgId, CscfURI* pPUID, AS_TRC_CALL_ID* pTrcJobs)
{
    static const char fn[] = "zoveNrcUnavailHSS";
    if (isNull(fn, pCTX, "pCTX"))
        return zoveQueryRtn_Fail;
    CSCF_Tran_RQ* rq = begin(fn, pCTX, NrcReq_i_routing, pTrcJobs);
    if (rq == nullptr)
        return zoveQueryRtn_Refused;
    fillRouting(fn, msgId, nullptr, pPUID, rq);
    rq->mUnavailHSS = uTrue;
    if (const ZoveQueryRtn r = finish(fn, msgId, rq); r != zoveQueryRtn_Sent)
        return r;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ctxId(%lx) UnavailHSS query OK", fn, (unsigned long)pCTX->mCtxId);
    return zoveQueryRtn_Sent;
}

ZoveQueryRtn zoveNrcTransit(BcsmCtx* pCTX, const xc8* reqURI, SipMsgId msgId, AS_TRC_CALL_ID* pTrcJobs,
                            CscfURI* pPUID)
{
    static const char fn[] = "zoveNrcTransit";
    if (isNull(fn, pCTX, "pCTX") || isNull(fn, reqURI, "reqURI"))
        return zoveQueryRtn_Fail;
    CSCF_Tran_RQ* rq = begin(fn, pCTX, NrcReq_i_routing, pTrcJobs);
    if (rq == nullptr)
        return zoveQueryRtn_Refused;
    fillRouting(fn, msgId, reqURI, pPUID, rq);
    if (pPUID != nullptr)
        rq->mUnavailHSS = uTrue;
    if (const ZoveQueryRtn r = finish(fn, msgId, rq); r != zoveQueryRtn_Sent)
        return r;
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        Shown uri(reqURI, sizeof(CscfURI) - 1);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ctxId(%lx) reqURI(%s) OK", fn, (unsigned long)pCTX->mCtxId, uri.text);
    }
    return zoveQueryRtn_Sent;
}

ZoveQueryRtn zoveNrcDomainRouting(BcsmCtx* pCTX, const xc8* domain, SipMsgId msgId, AS_TRC_CALL_ID* pTrcJobs,
                                  CscfURI* pPUID)
{
    static const char fn[] = "zoveNrcDomainRouting";
    if (isNull(fn, pCTX, "pCTX") || isNull(fn, domain, "domain"))
        return zoveQueryRtn_Fail;
    CSCF_Tran_RQ* rq = begin(fn, pCTX, NrcReq_i_routing, pTrcJobs);
    if (rq == nullptr)
        return zoveQueryRtn_Refused;
    fillRouting(fn, msgId, nullptr, pPUID, rq);
    whole(rq->mServerName_from_LIR, domain, sizeof(CscfName), "server name");
    if (const ZoveQueryRtn r = finish(fn, msgId, rq); r != zoveQueryRtn_Sent)
        return r;
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        Shown name(rq->mServerName_from_LIR, sizeof(rq->mServerName_from_LIR));
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ctxId(%lx) domain(%s) OK", fn, (unsigned long)pCTX->mCtxId,
             name.text);
    }
    return zoveQueryRtn_Sent;
}

void zoveNrcRecvFn(xui32 msgId, void* msg)
{
    static const char fn[] = "zoveNrcRecvFn";
    if (msgId != CSCF_rsTran) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : NOT IMPLEMENTED NRC event(%x)", fn, (unsigned)msgId);
        return;
    }
    if (isNull(fn, msg, "msg"))
        return;
    CSCF_Tran_RS* rs = static_cast<CSCF_Tran_RS*>(msg);
    // A refusal is the routing block's word on the peer's request, which
    // the request's BCSM answers; a failure of the block itself is the
    // node's, and has a site of its own that a peer's refusals never count
    // behind. The whole answer only when debugging.
    if (rs->mTodoNrc == TodoNrc_fail) {
        if (blockFailed(rs->mFailCode))
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(%lx) %s not served, the routing block failed. fail code %u(%s)",
                 fn, (unsigned long)rs->mCallID, STR_B_nrcReq(rs->mNrcRequested), (unsigned)rs->mFailCode,
                 STR_B_failCode(rs->mFailCode));
        else
            ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : ctxId(%lx) %s refused. fail code %u", fn,
                 (unsigned long)rs->mCallID, STR_B_nrcReq(rs->mNrcRequested), (unsigned)rs->mFailCode);
    }
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> : %s", fn, STR_CSCF_Tran_RS(rs));

    const B_bcsmType type = bcmUtilGetBcsmType(rs->mCallID);
    void*            ctx = nullptr;
    switch (type) {
    case BCSM_TYPE_call:
        ctx = zoveCallFindCTX(rs->mCallID);
        break;
    case BCSM_TYPE_reg:
    case BCSM_TYPE_tr:
        ctx = zoveTrFindCTX(rs->mCallID);
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : NOT IMPELMENTED type(%x)", fn, (unsigned)type);
        return;
    }
    if (ctx == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ignore NRC event(%x)", fn, (unsigned)CSCF_rsTran);
        return;
    }
    BcmBcsm* engine = BcmMain::sInstance != nullptr ? BcmMain::sInstance->mBcsm[type] : nullptr;
    if (engine == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s BCSM is not installed", fn, STR_B_bcsmType(type));
        return;
    }
    BcmEvtInfo info;
    info.mChosen = bcmEvtInfo_Nrc_Chosen;
    info.u.mNrc.mMsg = rs;
    if (engine->mSetEvent(ctx, bcmNrcEvtId_rsTran, &info))
        engine->mProcPic();
}
