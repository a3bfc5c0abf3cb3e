// The OPTIONS domain-status service: its context pool, the OPTIONS it
// builds, the status read from a peer's body and the messages to NRSH.
#include "Bcm/BcmOpt.h"

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "BASE/Util/ULog.h"
#include "BASE/Util/URandom.h"
#include "BASE/Util/USipMask.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipSend.h"
#include "BcmOptInt.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CscfCom/CcIpc.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "MSG/CscfMsgId.h"

namespace {

const char kSrc[] = "BcmOpt";

// CSeq of the OPTIONS this process sends; the first is 1.
xui32 sCSeq = 1;
// Header values are written here and copied by the store.
xc8   sHdrBuff[1024];

// Looked up afresh on each call, because mInitOpt and bcmOptDropMgr delete and replace the
// manager. The result is null before the instance exists and after the pool is dropped, so callers
// test it before use.
BcmOptMgr* pool()
{
    return BcmMain::sInstance != nullptr ? BcmMain::sInstance->mOptMgr : nullptr;
}

const xc8* ctxName(const BcmOptCTX* c)
{
    return STR_BcmBcsmId(c->mBcsm.mCtxId);
}

// The peer's address as NRSH gave it: the field need not be terminated.
int ipLen(const CSCF_DomSts_RQ& rq)
{
    return (int)strnlen(rq.mIP, sizeof(rq.mIP));
}

// Adds the text now in sHdrBuff to the message as header name. The snprintf that writes the text
// stands in the argument list, so it has run and len holds its return value before this body
// starts.
Boolean addHdr(const char* fn, SipMsgId msgId, const char* name, int len)
{
    // snprintf returns the length the whole text would need, not what it stored. A len of 1024 or
    // more therefore means a cut value and a negative one a format error; 1023 is the longest
    // value accepted.
    if (len < 0 || (size_t)len >= sizeof(sHdrBuff)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgAddrHdrValue(%lx,%s) fail. err(%u:%s)", fn, (unsigned long)msgId,
             name, (unsigned)sipRtn_BuffOverflow, STR_SipRtn(sipRtn_BuffOverflow));
        return uFalse;
    }
    SipMsgHdrValue v{sHdrBuff, (xui32)len};
    SipRtn         r = sipMsgAddHdrValue(msgId, const_cast<xc8*>(name), v, uTrue);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgAddrHdrValue(%lx,%s) fail. err(%u:%s)", fn, (unsigned long)msgId,
             name, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    return uTrue;
}

// Local time as "%04d%02d%02d%02d%02d%02d%06ld".
void timeStamp(xc8 (&out)[64])
{
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections below. The
    // microseconds are padded, so 42 becomes 000042 and a four-digit year gives 14 + 6 = 20
    // characters.
    timeval tv{};
    gettimeofday(&tv, nullptr);
    time_t sec = tv.tv_sec;
    tm     lt{};
    localtime_r(&sec, &lt);
    snprintf(out, sizeof(out), "%04d%02d%02d%02d%02d%02d%06ld", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec, (long)tv.tv_usec);
}

// The body of a peer as a log line shows it.
const xc8* shownBody(const xc8* text, xui32 len)
{
    // One static buffer serves all calls, so a result holds only until the next call and must be
    // logged before then.
    static xc8 buf[4 * 128 + 1];
    uLogEscape(text, len, buf, sizeof(buf));
    return buf;
}

// Needs a non-null sInstance; both senders test it before they call.
IpcMsg* nrshMsg(xui32 msgId, xui32 bodyLen)
{
    BcmMain* m = BcmMain::sInstance;
    return m->mMakeIpcMsg(msgId, bodyLen, m->mNRSH);
}

// 0 when sent, else the messaging result.
IpcRtn sendNrsh(IpcMsg* msg, xi32* rdm)
{
    *rdm = 0;
    return CcIpcSend::sSend(msg, rdm, nullptr, nullptr);
}

} // namespace

// --- Own address and URIs --------------------------------------------------------------

const xc8* bcmOptMyIPFor(const BcmOptCTX* pCTX, B_ipVer* pOwnVer)
{
    // The peer's family picks the address, and pOwnVer receives the family of the address
    // returned. Callers go by that value for the URI or host type, not by the peer's mIPVer.
    return bcmUtilGetMyIPForPeer(pCTX->mRQ.mIPVer, pOwnVer);
}

// Returns the snprintf count, which is size or more when the text was cut. An IPv6 address goes in
// brackets so that its colons are not read as the start of a port; the port itself is left to
// bcmOptSetTpInfo.
int bcmOptReqUri(const BcmOptCTX* pCTX, xc8* buf, xui32 size)
{
    const CSCF_DomSts_RQ& rq = pCTX->mRQ;
    if (rq.mIPVer == ipVer_v6)
        return snprintf(buf, size, "sip:[%.*s]", ipLen(rq), rq.mIP);
    return snprintf(buf, size, "sip:%.*s", ipLen(rq), rq.mIP);
}

int bcmOptCallingUri(const BcmOptCTX* pCTX, xc8* buf, xui32 size)
{
    // The own address is written in the family the OPTIONS leaves on: an
    // IPv6 node has no IPv4 text.
    B_ipVer ownVer = ipVer_v4;
    // Called for ownVer alone; the text comes from the ready-made URI of that family.
    bcmOptMyIPFor(pCTX, &ownVer);
    const BcmMain* m = BcmMain::sInstance;
    return snprintf(buf, size, "sip:%s", ownVer == ipVer_v6 ? m->mMyIP6URI : m->mMyIP4URI);
}

// --- The pool ---------------------------------------------------------------------------

Boolean BcmMain::mInitOpt()
{
    static const char fn[] = "mInitOpt";
    // Deleting null does nothing, so this serves the first start as well as a repeated one.
    delete mOptMgr;
    mOptMgr = new BcmOptMgr(BCM_OPT_POOL_SIZE, BCM_OPT_POOL_GROW, nullptr, this, bcmOptMgrGrowNotifyFn, uFalse);
    // The constructor reports failure through mIsValid. The pointer goes back to null so that
    // pool() answers "no pool" instead of handing out a deleted object.
    if (!mOptMgr->mIsValid) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmOptMgr() fail. err(%s)", fn, errorData.string);
        delete mOptMgr;
        mOptMgr = nullptr;
        return uFalse;
    }
    // The PIC table is registered only when the slot is still empty, so a repeated call replaces
    // just the pool.
    if (mBcsm[BCSM_TYPE_opt] == nullptr && !mInitBcsm(BCSM_TYPE_opt, optPICFunc, BCM_OPT_PIC_NUM)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitBcsm(BCSM_TYPE_opt) fail", fn);
        return uFalse;
    }
    return uTrue;
}

// Clearing the pointer after the delete makes pool() return null from then on and keeps a second
// call from deleting the same object twice.
void bcmOptDropMgr()
{
    if (BcmMain::sInstance == nullptr)
        return;
    delete BcmMain::sInstance->mOptMgr;
    BcmMain::sInstance->mOptMgr = nullptr;
}

// gen is the manager as an untyped pointer. The old limit comes as an argument and the new one is
// read from the manager, with 0 logged when gen is null.
void bcmOptMgrGrowNotifyFn(void* gen, xi32 oldMaxEleNum)
{
    const BcmOptMgr* mgr = static_cast<const BcmOptMgr*>(gen);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s> : BcmOptMgr Grow (%u) => (%u)", "bcmOptMgrGrowNotifyFn",
         (unsigned)oldMaxEleNum, mgr != nullptr ? (unsigned)mgr->mMaxEleNum : 0u);
}

// --- Contexts ---------------------------------------------------------------------------

BcmOptCTX* bcmOptAssignNewCTX(B_bcsmDir dir, xui8 clustId)
{
    static const char fn[] = "bcmOptAssignNewCTX";
    BcmOptMgr*        mgr = pool();
    if (mgr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot assign new context. err(%s)", fn, "no BcmOptMgr");
        return nullptr;
    }
    xui32      idx = 0;
    BcmOptCTX* c = mgr->mPreSet(&idx);
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot assign new context. err(%s)", fn, errorData.string);
        return nullptr;
    }
    // The element may still hold the data of an earlier exchange. Zeroing gives mTrsId the value
    // 0, which bcmOptTermCTX takes as "no transaction to end". It has to come before the id is
    // written, or it would wipe it.
    memset((void*)c, 0, sizeof(*c));
    // The id packs the cluster and the pool index, and other functions get them back from it:
    // bcmOptFindCTX and bcmOptTermCTX take the index through bcmUtilGetUId, bcmOptReleaseCTX the
    // cluster through bcmUtilGetClustId.
    c->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_opt, clustId, BcmMain::sInstance->mInstID, (xi32)idx);
    // The direction fixes the first PIC: BCSM_DIR_originate starts in O_Null, any other value in
    // T_Null.
    bcmBcsmInitCtx(c, dir, dir == BCSM_DIR_originate ? BCSM_PIC_O_Null : BCSM_PIC_T_Null);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : assign new context OK. (%s. %s)", fn, ctxName(c), STR_B_bcsmDir(dir));
    return c;
}

BcmOptCTX* bcmOptFindCTX(BcmBcsmId bcsmId)
{
    static const char fn[] = "bcmOptFindCTX";
    BcmOptMgr*        mgr = pool();
    if (mgr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot find context(%s). err(%s)", fn, STR_BcmBcsmId(bcsmId),
             "no BcmOptMgr");
        return nullptr;
    }
    BcmOptCTX* c = nullptr;
    // The lookup uses only the index part of the id, so finding an element does not yet prove it
    // is the right one.
    if (!mgr->mFind((xui32)bcmUtilGetUId(bcsmId), &c)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot find context(%s). err(%s)", fn, STR_BcmBcsmId(bcsmId),
             errorData.string);
        return nullptr;
    }
    // An id with the same index but another cluster or instance number leads to the same element.
    // Comparing the whole id keeps an event from reaching a context that belongs to a different
    // exchange.
    if (c->mBcsm.mCtxId != bcsmId) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Invalid bcsmId. input(%lx) != context(%lx)", fn, (unsigned long)bcsmId,
             (unsigned long)c->mBcsm.mCtxId);
        return nullptr;
    }
    return c;
}

// Gives the element back to the pool, after which the caller must not use pCTX. A null context or
// a missing pool is ignored.
void bcmOptTermCTX(BcmOptCTX* pCTX)
{
    static const char fn[] = "bcmOptTermCTX";
    BcmOptMgr*        mgr = pool();
    if (pCTX == nullptr || mgr == nullptr)
        return;
    // Callers that have already ended the transaction set mTrsId to 0. A value other than 0 means
    // it is still open, and it must be ended by force before the context its answers lead to is
    // gone.
    if (pCTX->mTrsId != 0) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context.. forced TermTrs(%lx)", fn, ctxName(pCTX),
             (unsigned long)pCTX->mTrsId);
        sipTermTrs(BcmMain::sInstance->mSipEntity, pCTX->mTrsId, uTrue);
        pCTX->mTrsId = 0;
    }
    // mReset takes a pool index, not a pointer, so the index is read back from the id first.
    const xui32 idx = (xui32)bcmUtilGetUId(pCTX->mBcsm.mCtxId);
    if (!mgr->mReset(idx)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : reset context (%u) fail. err(%s)", fn, (unsigned)idx,
             errorData.string);
        return;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Reset context OK. (%s, %u)", fn, ctxName(pCTX), (unsigned)idx);
}

void bcmOptReleaseCTX(xui8 clustId)
{
    BcmOptMgr* mgr = pool();
    if (mgr == nullptr)
        return;
    // The cluster goes to the mate, which answers for it.
    SipEntity* ent = BcmMain::sInstance != nullptr ? BcmMain::sInstance->mSipEntity : nullptr;
    // Quiet mode is set before the first forced end and cleared after the last. A return placed
    // between the two calls would leave the entity quiet for good.
    sipTrsQuietEnds(ent, uTrue);
    for (xui32 i = 0; i < mgr->mScanBound(); i++) {
        BcmOptMgrEle* e = mgr->mArray[i];
        // The used flag is tested first, because a free element can still carry the id, and so the
        // cluster, of an earlier exchange.
        if (e->mIsUsed && bcmUtilGetClustId(e->mObj.mBcsm.mCtxId) == clustId)
            bcmOptTermCTX(&e->mObj);
    }
    sipTrsQuietEnds(ent, uFalse);
}

// Ends the first originating context that carries trIdx and stops there, so one call ends one
// context at most. If none matches, nothing happens.
void bcmOptRelByTrIdx(xui64 trIdx)
{
    BcmOptMgr* mgr = pool();
    if (mgr == nullptr)
        return;
    const xui32 bound = mgr->mScanBound();
    for (xui32 i = 0; i < bound; i++) {
        BcmOptMgrEle* e = mgr->mArray[i];
        // Terminating contexts are left out because bcmTermOpt_Null stores their own context id in
        // mTR_IDX. That number is not one NRSH gave out and could equal trIdx by chance.
        if (e->mIsUsed && e->mObj.mBcsm.mBcsmDir == BCSM_DIR_originate && e->mObj.mRQ.mTR_IDX == trIdx) {
            ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : Have old transaction.. trIdx(%lx)", "bcmOptRelByTrIdx",
                 (unsigned long)trIdx);
            bcmOptTermCTX(&e->mObj);
            return;
        }
    }
}

// --- Messages to NRSH ---------------------------------------------------------------------

Boolean bcmOptSendDomReq(BcmOptCTX* pCTX)
{
    static const char fn[] = "bcmOptSendDomReq";
    if (pCTX == nullptr || BcmMain::sInstance == nullptr)
        return uFalse;
    // Carries a peer's status to NRSH. The body is the context's mRQ as bcmTermOpt_Null filled it.
    IpcMsg*         msg = nrshMsg(CSCF_rqDomSts, sizeof(CSCF_DomSts_RQ));
    CSCF_DomSts_RQ* b = reinterpret_cast<CSCF_DomSts_RQ*>(msg->mBody);
    *b = pCTX->mRQ;
    // Set after the copy of mRQ, which would otherwise overwrite it, so the message names this
    // process as the sender.
    b->mSysIpcAddr = BcmMain::sInstance->mMyPhID;
    xi32   rdm = 0;
    IpcRtn r = sendNrsh(msg, &rdm);
    if (r != ipcRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ipcSend(%s) fail. err(%u)", fn, ipcUtilMsgHead2Str(&msg->mHead),
             (unsigned)r);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : ipcSend OK. rdmId(%u) %s. IP(%.*s) sts(%s)", fn, (unsigned)rdm,
         ctxName(pCTX), ipLen(*b), b->mIP, STR_B_chgDomStsType(b->mSts));
    return uTrue;
}

// Answers the request NRSH made: index, address, port and status go back as they came in mRQ, and
// isResult tells whether the peer accepted. mRQ must therefore still be intact, so this runs
// before bcmOptTermCTX.
Boolean bcmOptSendDomRsp(BcmOptCTX* pCTX, Boolean isResult)
{
    static const char fn[] = "bcmOptSendDomRsp";
    if (pCTX == nullptr || BcmMain::sInstance == nullptr)
        return uFalse;
    IpcMsg*               msg = nrshMsg(CSCF_rsDomSts, sizeof(CSCF_DomSts_RS));
    CSCF_DomSts_RS*       b = reinterpret_cast<CSCF_DomSts_RS*>(msg->mBody);
    const CSCF_DomSts_RQ& rq = pCTX->mRQ;
    b->mTR_IDX = rq.mTR_IDX;
    b->mIPVer = rq.mIPVer;
    // The whole field is copied as raw bytes, since a string copy could run past an address that
    // fills mIP without a terminator.
    memcpy(b->mIP, rq.mIP, sizeof(b->mIP));
    b->mPort = rq.mPort;
    b->mSts = rq.mSts;
    b->mResult = isResult;
    b->mSysIpcAddr = BcmMain::sInstance->mMyPhID;
    xi32   rdm = 0;
    IpcRtn r = sendNrsh(msg, &rdm);
    if (r != ipcRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ipcSend(%s) fail. err(%u)", fn, ipcUtilMsgHead2Str(&msg->mHead),
             (unsigned)r);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : ipcSend OK. rdmId(%u) %s. result(%u) IP(%.*s) sts(%s)", fn, (unsigned)rdm,
         ctxName(pCTX), (unsigned)isResult, ipLen(rq), rq.mIP, STR_B_chgDomStsType(rq.mSts));
    return uTrue;
}

// --- SIP ----------------------------------------------------------------------------------

Boolean bcmOptSendSipRsp(BcmOptCTX* pCTX, xui16 rspCode)
{
    static const char fn[] = "bcmOptSendSipRsp";
    if (pCTX == nullptr || BcmMain::sInstance == nullptr)
        return uFalse;
    SipEntity* ent = BcmMain::sInstance->mSipEntity;
    SipMsgId   msgId = 0;
    // The response is made from the transaction in mTrsId, so the context must still hold the one
    // the request came in on.
    SipRtn     r = sipTrsMakeResponse(ent, rspCode, pCTX->mTrsId, &msgId, nullptr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsMakeResponse(%u,%lx) fail. err(%u:%s)", fn, (unsigned)rspCode,
             (unsigned long)pCTX->mTrsId, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    bcmSipTagOwnRsp(ent, msgId, rspCode);
    r = sipTrsSend(ent, pCTX->mTrsId, msgId, nullptr, nullptr, nullptr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsSend(%lx,%lx) fail. err(%u:%s)", fn, (unsigned long)pCTX->mTrsId,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        // A message that was not sent is deleted here; after a successful send it is not touched
        // again.
        sipMsgDelete(msgId);
        return uFalse;
    }
    // This is the unforced end. If it fails, mTrsId keeps its value and bcmOptTermCTX later ends
    // the transaction by force; the function still returns uTrue, because the response has gone
    // out.
    if (sipTermTrs(ent, pCTX->mTrsId, uFalse) == sipRtn_OK) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context.. TermTrs(%lx)", fn, ctxName(pCTX),
             (unsigned long)pCTX->mTrsId);
        pCTX->mTrsId = 0;
    }
    return uTrue;
}

// On success the new message passes to the caller through pMsgId, and the caller must send or
// delete it. On failure nothing is left behind and *pMsgId is not written.
Boolean bcmOptMakeOPTIONS(BcmOptCTX* pCTX, SipMsgId* pMsgId)
{
    static const char fn[] = "bcmOptMakeOPTIONS";
    if (pCTX == nullptr || pMsgId == nullptr || BcmMain::sInstance == nullptr)
        return uFalse;
    const BcmMain*        m = BcmMain::sInstance;
    const CSCF_DomSts_RQ& rq = pCTX->mRQ;
    const unsigned long   ctxId = (unsigned long)pCTX->mBcsm.mCtxId;
    // Stays null for NORM and for a status the switch does not know. The request then has no body,
    // which bcmOptGetDomSts on the receiving side reads as NORM.
    const char*           value = nullptr;
    switch (rq.mSts) {
    case chgDomStsType_NORM: break;
    case chgDomStsType_DOMBLK: value = "yes"; break;
    case chgDomStsType_DOMUBLK: value = "no"; break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : NOT IMPLEMENTEDSts(%s)", fn, STR_B_chgDomStsType(rq.mSts));
        break;
    }

    SipMsgId msgId = 0;
    SipRtn   r = sipMsgCreate(&msgId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgCreate() fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    xc8 t[64];
    // Taken once, so the From tag and the Call-ID carry the same stamp. Each also gets the context
    // id and its own 64-bit random number, which keeps them apart when two requests fall in the
    // same microsecond.
    timeStamp(t);
    xc8 peer[80];
    if (rq.mIPVer == ipVer_v6)
        snprintf(peer, sizeof(peer), "[%.*s]", ipLen(rq), rq.mIP);
    else
        snprintf(peer, sizeof(peer), "%.*s", ipLen(rq), rq.mIP);
    xc8 own[sizeof(CscfURI)];
    bcmOptCallingUri(pCTX, own, sizeof(own));
    // The number is used up even when a later step fails, so the sequence can have gaps.
    const xui32 cseq = sCSeq++;

    const xui32 n = sizeof(sHdrBuff);
    // All values pass through the one sHdrBuff. The && chain runs left to right and stops at the
    // first failure, so each value is stored before the next overwrites the buffer. Because the
    // buffer is shared, two builds must not overlap.
    bool        ok = addHdr(fn, msgId, "StartLine", snprintf(sHdrBuff, n, "%s sip:%s SIP/2.0", "OPTIONS", peer)) &&
              addHdr(fn, msgId, "To", snprintf(sHdrBuff, n, "sip:%s", peer)) &&
              addHdr(fn, msgId, "From",
                     snprintf(sHdrBuff, n, "%s;tag=%s_%lx_%016llx_velna", own, t, ctxId,
                              (unsigned long long)uRandU64())) &&
              addHdr(fn, msgId, "Call-ID",
                     snprintf(sHdrBuff, n, "%lx_%s_%016llx@%s", ctxId, t, (unsigned long long)uRandU64(), m->mMyIP)) &&
              addHdr(fn, msgId, "Max-Forwards", snprintf(sHdrBuff, n, "%s", "70")) &&
              addHdr(fn, msgId, "Contact", snprintf(sHdrBuff, n, "%s", own)) &&
              addHdr(fn, msgId, "CSeq", snprintf(sHdrBuff, n, "%u %s", (unsigned)cseq, "OPTIONS"));
    if (ok && value != nullptr) {
        ok = addHdr(fn, msgId, "Content-Type", snprintf(sHdrBuff, n, "%s", "text/plain"));
        if (ok) {
            xc8            body[32];
            // DOMBLK gives "Route-Inhibit: yes", 13 + 2 + 3 = 18 bytes, and DOMUBLK gives 17. Both
            // fit in body, so len needs no range check and serves directly as the Content-Length.
            int            len = snprintf(body, sizeof(body), "%s: %s", "Route-Inhibit", value);
            SipMsgBody     b{body, (xui32)len};
            r = sipMsgSetBody(msgId, b);
            if (r != sipRtn_OK) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgSetBody(%lx) fail. err(%u:%s)", fn,
                     (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
                ok = false;
            } else {
                ok = addHdr(fn, msgId, "Content-Length", snprintf(sHdrBuff, n, "%u", (unsigned)len));
            }
        }
    }
    // Every failure after sipMsgCreate ends here, so the half-built message is deleted in one
    // place.
    if (!ok) {
        sipMsgDelete(msgId);
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Make OPTIONS request(%lx) OK. (%s)", fn, (unsigned long)msgId,
         ctxName(pCTX));
    *pMsgId = msgId;
    return uTrue;
}

Boolean bcmOptSetTpInfo(BcmOptCTX* pCTX, SipTpInfo* pTpInfo)
{
    if (pCTX == nullptr || pTpInfo == nullptr || BcmMain::sInstance == nullptr)
        return uFalse;
    const CSCF_DomSts_RQ& rq = pCTX->mRQ;
    // Fields that are not set below stay zero.
    memset(pTpInfo, 0, sizeof(*pTpInfo));
    pTpInfo->mProtocol = sipProtocol_udp;
    // The own address of the peer's family, so a dual-stack node reaches an
    // IPv6 peer from its IPv6 address.
    B_ipVer    ownVer = ipVer_v4;
    const xc8* own = bcmOptMyIPFor(pCTX, &ownVer);
    // The type follows the family of the address actually returned, so type and text agree.
    pTpInfo->mLocalAddr.mHost.mType = ownVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
    snprintf(pTpInfo->mLocalAddr.mHost.mValue, sizeof(pTpInfo->mLocalAddr.mHost.mValue), "%s", own);
    pTpInfo->mLocalAddr.mPort = BcmMain::sInstance->mMyOrigPort;
    pTpInfo->mRemoteAddr.mHost.mType = rq.mIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
    // The precision stops the read at the end of mIP when the field has no terminator.
    snprintf(pTpInfo->mRemoteAddr.mHost.mValue, sizeof(pTpInfo->mRemoteAddr.mHost.mValue), "%.*s", ipLen(rq),
             rq.mIP);
    pTpInfo->mRemoteAddr.mPort = rq.mPort;
    pTpInfo->mClusterId = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
    pTpInfo->mIsSigComp = uFalse;
    return uTrue;
}

// Sets *pSts to NORM before it parses anything, so once pSts is non-null the caller has a defined
// status even when uFalse comes back for an unknown body.
Boolean bcmOptGetDomSts(SipMsgId msgId, B_chgDomStsType* pSts)
{
    static const char fn[] = "bcmOptGetDomSts";
    static const char kName[] = "Route-Inhibit";
    constexpr xui32   kNameLen = sizeof(kName) - 1;
    // At most this many bytes of a body are looked at or logged. With four characters for each
    // byte and a terminator, 126 * 4 + 1 = 505 fits in the 513-byte log buffers.
    constexpr xui32   kMaxBody = 126;
    if (pSts == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : %s is NULL", fn, "pSts");
        return uFalse;
    }
    *pSts = chgDomStsType_NORM;
    SipMsgBody body{};
    // A missing or empty body is a normal case, not an error: the status is NORM and the result
    // uTrue.
    if (sipMsgGetBody(msgId, &body) != sipRtn_OK || body.mValue == nullptr || body.mLength == 0) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s ", fn, STR_B_chgDomStsType(*pSts));
        return uTrue;
    }
    const xc8*  text = body.mValue;
    const xui32 len = body.mLength < kMaxBody ? body.mLength : kMaxBody;
    if (ULOG_ON(LOG_DEB3, MOD_APP))
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : OPTIONS Body(%s)", fn, shownBody(text, len));
    // The length is tested first so that memcmp stays inside a short body. The name must start at
    // the first byte and match in case.
    if (len < kNameLen || memcmp(text, kName, kNameLen) != 0) {
        if (ULOG_ON(LOG_MIN, MOD_APP))
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown body (%s)", fn, shownBody(text, len));
        return uFalse;
    }
    // Skips any run of tabs, blanks and colons. For "Route-Inhibit: yes" at goes from 13 to 15,
    // and with len 18 that leaves rest = 3.
    xui32 at = kNameLen;
    while (at < len && (text[at] == '\t' || text[at] == ' ' || text[at] == ':'))
        at++;
    // Prefix compares: whatever follows the value is not looked at.
    const xc8*  v = text + at;
    const xui32 rest = len - at;
    // Each length test guards its memcmp, as the body has no terminator to stop at. A name with no
    // value gives rest = 0 and falls through to the unknown case.
    if (rest >= 3 && memcmp(v, "yes", 3) == 0) {
        *pSts = chgDomStsType_DOMBLK;
    } else if (rest >= 2 && memcmp(v, "no", 2) == 0) {
        *pSts = chgDomStsType_DOMUBLK;
    } else {
        if (ULOG_ON(LOG_MIN, MOD_APP)) {
            xc8 value[4 * 128 + 1];
            uLogEscape(v, rest, value, sizeof(value));
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown body(%s:%s)", fn, kName, value);
        }
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s ", fn, STR_B_chgDomStsType(*pSts));
    return uTrue;
}
