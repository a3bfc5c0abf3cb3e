// Charging records of stand-alone and call contexts, built in the process's
// one send buffer and sent to the charging block.
#include "SIPSS/ZOVE/ZoveCdr.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStrCopy.h"
#include "BASE/Util/USipMask.h"
#include "BASE/Util/UStr.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmUtil.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CscfCom/CcIpc.h"
#include "SIPSS/ZOVE/ZoveApp.h"

namespace {

// Turns a finished or progressing transaction or call context into one charging record and hands
// it to messaging. Either sender lets fillCommon zero the shared send buffer and write what both
// kinds of context have, then adds its own numbers, times and SIP fields, dumps the record at the
// deepest debug level and calls sendRecord. The record lives in BcmMain's single message buffer
// from filling to sending, so no other message may be built between the two steps. A call context
// also remembers which instance and relay channel took its record, to address the next one; a
// stand-alone context keeps nothing.
const char* const kSrc = "ZoveCdr";

// The body is sent as the raw structure, so this size is both what gets zeroed and what the
// receiver is told to expect.
constexpr xui32 kBodyLen = sizeof(CSCF_ChargingInfo_NF);

// Each sender numbers its own records, from 0.
xui32 sTrSeq = 0;
// Separate from the stand-alone counter, so the same number can occur once in each stream. It
// restarts from 0 with the process.
xui32 sCallSeq = 0;

// The field becomes src, terminated, the rest zero. Every field is as
// large as the context's it is filled from, so nothing is ever cut.
template <size_t N, size_t M>
void setText(xc8 (&dst)[N], const xc8 (&src)[M])
{
    static_assert(N >= M, "a record's field smaller than the context's");
    // Bounded by the source's size, so a source without a terminator is not read past its end.
    size_t n = strnlen(src, M);
    // Reached only when both fields have the same size and the source fills its own without a
    // terminator: with 32 and 32, n drops from 32 to 31 to keep room for the zero.
    if (n > N - 1)
        n = N - 1;
    memcpy(dst, src, n);
    // Clears the tail as well as terminating, so a longer text written to the field earlier leaves
    // nothing behind in the record.
    memset(dst + n, 0, N - n);
}

// A context's text into a smaller field of the record, whole or left
// empty, never cut: a prefix would name another UE or event.
template <size_t N, size_t M>
void setWhole(xc8 (&dst)[N], const xc8 (&src)[M], const char* what)
{
    // Keeps the two copy helpers apart at compile time: this one is for a field smaller than its
    // source, where a text may not fit.
    static_assert(N < M, "setText copies into a field as large as the context's");
    const size_t n = strnlen(src, M);
    // A text fits up to N - 1 characters. For a field of 16, one of 15 is copied whole, while one
    // of 16 leaves the field empty and is logged by its length only, not its content.
    if (!uStrCopyWhole(dst, src, n))
        ULOG(LOG_INFO, MOD_APP, kSrc, "<setWhole> : %s of %zu characters past the record's %zu: left empty", what, n,
             N - 1);
    // Zeroes from the end of whatever was copied to the end of the field, which is the whole field
    // when the text was refused.
    memset(dst + strnlen(dst, N), 0, N - strnlen(dst, N));
}

// Only a text that is there replaces the field (zero already).
template <size_t N, size_t M>
void copyIfSet(xc8 (&dst)[N], const xc8 (&src)[M])
{
    if (src[0] != '\0')
        setText(dst, src);
}

// Field by field: no padding byte of the context's copy reaches the record.
void copyAddr(SipAddress& dst, const SipAddress& src)
{
    dst.mHost.mType = src.mHost.mType;
    setText(dst.mHost.mValue, src.mHost.mValue);
    dst.mPort = src.mPort;
}

// Widens both parts to 64 bits, so the record's layout does not depend on the platform's timeval.
CscfChrgTime chrgTime(const timeval& tv)
{
    return CscfChrgTime{(xi64)tv.tv_sec, (xi64)tv.tv_usec};
}

// --- The record at debug level, one field per line --------------------------------

class Dump {
public:
    // Writes into the caller's text buffer through a reference, which must outlive this object.
    // All escaped text passes through the one static sEsc, so each value has to be put out before
    // the next is escaped.
    explicit Dump(UTextOut& out) : mOut(out) {}

    template <size_t N>
    void text(const char* name, const xc8 (&s)[N])
    {
        // Escaped first because these fields hold text received from peers, where control
        // characters could break the one-field-per-line layout. strnlen stops at the field's end
        // if no terminator is there.
        sipMsgUtilLogText(s, (xui32)strnlen(s, N), sEsc, sizeof(sEsc));
        mOut.put("\t%s(%s)\n", name, sEsc);
    }
    void num(const char* name, unsigned long long v) { mOut.put("\t%s(%llu)\n", name, v); }
    void addr(const char* name, const SipAddress& a)
    {
        sipMsgUtilLogText(a.mHost.mValue, (xui32)strnlen(a.mHost.mValue, sizeof(a.mHost.mValue)), sEsc,
                          sizeof(sEsc));
        mOut.put("\t%s(type:%d host:%s port:%u)\n", name, (int)a.mHost.mType, sEsc, (unsigned)a.mPort);
    }
    void time(const char* name, unsigned idx, const CscfChrgTime& t)
    {
        // The microseconds are padded to six digits, so 7 s and 5 us reads 7.000005 and not 7.5.
        mOut.put("\t%s[%u](%lld.%06lld)\n", name, idx, (long long)t.tv_sec, (long long)t.tv_usec);
    }

private:
    UTextOut& mOut;
    // The SDP field with every byte escaped.
    static inline xc8 sEsc[4 * CSCF_CHRG_SDP_LEN + 1];
};

// Formats the whole record before the log macro is reached, so callers test the level with ULOG_ON
// first to spare that work on every record.
void dumpRecord(const char* ctxKind, BcmBcsmId ctxId, const CSCF_ChargingInfo_NF& r)
{
    // Static to keep 40 KB off the stack; each dump overwrites the one before.
    static xc8 sBuff[40 * 1024];
    UTextOut   out(sBuff, sizeof(sBuff));
    Dump       d(out);
    out.put("%s:0x%lx) CSCF_nfChargingInfo\n", ctxKind, (unsigned long)ctxId);
    d.num("mCallTicketType", (unsigned)r.mCallTicketType);
    d.num("mVClustId", r.mVClustId);
    d.num("mSystemId", r.mSystemId);
    d.num("mInstId", r.mInstId);
    d.num("mCdrLoc", (unsigned)r.mCdrLoc);
    d.addr("mIncomingEntIP", r.mIncomingEntIP);
    d.addr("mOutgoingEntIP", r.mOutgoingEntIP);
    d.num("mCallLogType", (unsigned)r.mCallLogType);
    d.num("mCtxId", r.mCtxId);
    d.num("mCallDir", (unsigned)r.mCallDir);
    d.num("mUEType", (unsigned)r.mUEType);
    d.text("mRxCallingPartyNum", r.mRxCallingPartyNum);
    d.text("mTxCallingPartyNum", r.mTxCallingPartyNum);
    d.text("mRxCalledPartyNum", r.mRxCalledPartyNum);
    d.text("mTxCalledPartyNum", r.mTxCalledPartyNum);
    for (unsigned i = 0; i < 2; i++)
        d.time("mTrsTime", i, r.mTrsTime[i]);
    for (unsigned i = 0; i < 5; i++)
        d.time("mCallTime", i, r.mCallTime[i]);
    d.num("mDisconnectReason", (unsigned)r.mDisconnectReason);
    d.num("mCauseType", (unsigned)r.mCauseType);
    d.num("mQ850Cause", (unsigned)r.mQ850Cause);
    d.num("mFailCode", (unsigned)r.mFailCode);
    d.num("mSipStatusCode", (unsigned)r.mSipStatusCode);
    d.num("mPCRFRejectCode", r.mPCRFRejectCode);
    d.text("mSIPMethod", r.mSIPMethod);
    d.num("mSIPResponse", r.mSIPResponse);
    d.text("mEvent", r.mEvent);
    d.num("mExpires", r.mExpires);
    d.text("mContentType", r.mContentType);
    d.num("mContentLength", r.mContentLength);
    d.text("mContentDisposition", r.mContentDisposition);
    d.text("mReqUri", r.mReqUri);
    d.text("mUserSessionID", r.mUserSessionID);
    d.text("mFrom", r.mFrom);
    d.text("mTo", r.mTo);
    d.text("mContact", r.mContact);
    d.text("mPZQUEIP", r.mPZQUEIP);
    d.num("mCallingPAssertedIDNum", r.mCallingPAssertedIDNum);
    // Goes through the whole array, not just the number of entries counted above, so unused
    // entries show as empty lines.
    for (const auto& v : r.mCallingPAssertedID)
        d.text("mCallingPAssertedID", v);
    d.num("mCalledPAssertedIDNum", r.mCalledPAssertedIDNum);
    for (const auto& v : r.mCalledPAssertedID)
        d.text("mCalledPAssertedID", v);
    d.num("mPAssociatedURINum", r.mPAssociatedURINum);
    for (const auto& v : r.mPAssociatedURI)
        d.text("mPAssociatedURI", v);
    d.text("mPAccessNetworkInfo", r.mPAccessNetworkInfo);
    d.text("mAcceptContact", r.mAcceptContact);
    d.num("mSdpMediaType", (unsigned)r.mSdpMediaType);
    d.text("mSdp", r.mSdp);
    d.text("mOrigIOI", r.mCvInfo.mOrigIOI);
    d.text("mTermIOI", r.mCvInfo.mTermIOI);
    d.text("mICID", r.mCvInfo.mICID);
    d.text("mGCID", r.mCvInfo.mGCID);
    d.text("mGGSN", r.mCvInfo.mGGSN);
    d.text("mCha", r.mCvInfo.mCha);
    d.text("mActCCF", r.mChrgFnInfo.mActCCF);
    d.text("mStdCCF", r.mChrgFnInfo.mStdCCF);
    d.text("mActECF", r.mChrgFnInfo.mActECF);
    d.text("mStdECF", r.mChrgFnInfo.mStdECF);
    // Of the capabilities only the counts are dumped, not the entries themselves.
    const T_capaInfo& cap = r.mScInfo.mCapInfo;
    d.num("mManCapaCnt", cap.mManCapaCnt);
    d.num("mOptCapaCnt", cap.mOptCapaCnt);
    d.num("mServerNameCnt", cap.mServerNameCnt);
    d.num("mServerNameNum", r.mScInfo.mServerNameNum);
    for (const auto& v : r.mScInfo.mServerName)
        d.text("mServerName", v);
    d.num("mAsInfoNum", r.mAsInfoNum);
    d.num("mTrcJob.mask", r.mTrcJob.mask);
    d.num("mTrcJob.callKey", r.mTrcJob.callKey);
    d.num("mTrcJob.callTime", r.mTrcJob.callTime);
    // The text is passed as an argument and not as the format, so a percent sign in a URI is not
    // taken for a conversion.
    ULOG(LOG_DEB3, MOD_APP, kSrc, "%s", sBuff);
}

// --- Filling -------------------------------------------------------------------------

// What both senders write, into the send buffer made a record of seq (the
// whole body zeroed: nothing of an earlier message reaches the block).
// The destination is set by the send.
template <class CTX>
CSCF_ChargingInfo_NF& fillCommon(CTX* c, B_CallTicketType kind, xui32 seq)
{
    // Works for both context types because they name these members alike. The reference returned
    // points into the shared buffer, so it is good only until the next message is made there.
    BcmMain* m = BcmMain::sInstance;
    IpcMsg*  msg = m->mMakeIpcMsg(CSCF_nfChargingInfo, kBodyLen, IpcAddrID{});
    msg->mHead.mSrcID = g_ZoveVar->mMyIpcAddr;
    msg->mHead.mSeqNum = seq;
    msg->mHead.mUserParm = 0;
    CSCF_ChargingInfo_NF& r = *reinterpret_cast<CSCF_ChargingInfo_NF*>(msg->mBody);

    // Cluster and instance are taken out of the context's id rather than from process settings, so
    // the record agrees with the id it carries.
    const BcmBcsmId id = c->mBcsm.mCtxId;
    r.mCallTicketType = kind;
    r.mVClustId = bcmUtilGetClustId(id);
    r.mInstId = bcmUtilGetInstId(id);
    // Only the low 16 bits fit the field: a system id of 0x12345 is recorded as 0x2345.
    r.mSystemId = (xui16)(m->mSystemID & 0xffff);
    r.mCdrLoc = cdrLoc_I_CSCF;

    // Without both a host and a port there is no next hop to name, and the outgoing address stays
    // zero.
    if (c->mOgtAddr.mIP[0] != '\0' && c->mOgtAddr.mPort != 0)
        bcmUtilDomAddr2SipAddr(&c->mOgtAddr, &r.mOutgoingEntIP);
    copyAddr(r.mIncomingEntIP, c->mTpInfo.mRemoteAddr);

    r.mCallLogType = CallLogType_Sub_Call;
    r.mCtxId = id;
    r.mCallDir = c->mBcsm.mBcsmDir;
    r.mUEType = UEType_SoIP;
    // Only the received numbers are common; each sender fills the transmitted ones after this
    // returns.
    bcmUtilGetE164Num(c->mCallingURI, r.mRxCallingPartyNum, sizeof(r.mRxCallingPartyNum));
    bcmUtilGetE164Num(c->mCalledURI, r.mRxCalledPartyNum, sizeof(r.mRxCalledPartyNum));

    const BcmRelCauseInd& cause = c->mRelCauseInd;
    r.mDisconnectReason = bcmUtilGetDisconRsn(cause.mLoc1);
    r.mCauseType = cause.mType;
    r.mQ850Cause = cause.mQ850;
    r.mFailCode = cause.mFailCode;
    r.mSipStatusCode = cause.mSipStatusCode;

    // The identifiers and charging addresses below are optional in the context; an empty one
    // leaves the zeros of the fresh body.
    copyIfSet(r.mCvInfo.mOrigIOI, c->mOrigIOI);
    copyIfSet(r.mCvInfo.mTermIOI, c->mTermIOI);
    copyIfSet(r.mCvInfo.mICID, c->mICID);
    copyIfSet(r.mCvInfo.mCha, c->mCha);

    copyIfSet(r.mChrgFnInfo.mActCCF, c->mChrgAddr.mPriChrgCollFnc);
    copyIfSet(r.mChrgFnInfo.mStdCCF, c->mChrgAddr.mSecChrgCollFnc);
    copyIfSet(r.mChrgFnInfo.mActECF, c->mChrgAddr.mPriEvtChrgFnc);
    copyIfSet(r.mChrgFnInfo.mStdECF, c->mChrgAddr.mSecEvtChrgFnc);

    r.mScInfo.mCapInfo = c->mSCSCFCapa;
    // The count and the first entry are set together, so a count of 0 means that no server was
    // chosen.
    if (c->mSCSCF[0] != '\0') {
        r.mScInfo.mServerNameNum = 1;
        setText(r.mScInfo.mServerName[0], c->mSCSCF);
    }
    r.mAsInfoNum = 0;
    return r;
}

// --- Sending -------------------------------------------------------------------------

IpcAddrID cdrmAddr(xui8 host, xui8 rdm, xui8 inst)
{
    // Mind the order: this helper takes host before relay channel, ipcAddrValue the reverse.
    IpcAddrID a;
    a.value = ipcAddrValue(IpcAddrChoice_Physical, rdm, host, g_ZoveVar->mCDRM, inst);
    return a;
}

// The record in the send buffer to first, else once to any instance on
// this host. uTrue when messaging took it; *pRdm is the relay channel used.
Boolean sendRecord(const char* ctxKind, BcmBcsmId ctxId, IpcAddrID first, xi32* pRdm)
{
    // Takes the record from the shared buffer, not from an argument, so it must be the last
    // message built there.
    IpcMsg* msg = &BcmMain::sInstance->mIpcMsg;
    msg->mHead.mDestID = first;
    if (CcIpcSend::sSend(msg, pRdm, nullptr, nullptr) == ipcRtn_SUCCESS)
        return uTrue;
    ULOG(LOG_MIN, MOD_APP, kSrc,
         "%s:0x%lx) FAIL send CSCF_nfChargingInfo(0x%x size:%u) to CDRM(%s)\nTry to NOT_SPECIFIED INSTANCE ID",
         ctxKind, (unsigned long)ctxId, (unsigned)msg->mHead.mMsgID, (unsigned)msg->mHead.mBodyLen,
         ipcUtilAddrID2Str(msg->mHead.mDestID));
    // Only the destination changes; body and sequence number stay, so the second attempt carries
    // the same record. The header keeps this address afterwards, and zoveCallSendCDR reads it
    // back.
    msg->mHead.mDestID = cdrmAddr(IPC_HOST_LOCAL, IPC_RDM_NOTSPEC, IPC_INST_NOTSPEC);
    if (CcIpcSend::sSend(msg, pRdm, nullptr, nullptr) == ipcRtn_SUCCESS)
        return uTrue;
    ULOG(LOG_MIN, MOD_APP, kSrc, "%s:0x%lx) FAIL send CSCF_nfChargingInfo(0x%x size:%u) to CDRM(%s)", ctxKind,
         (unsigned long)ctxId, (unsigned)msg->mHead.mMsgID, (unsigned)msg->mHead.mBodyLen,
         ipcUtilAddrID2Str(msg->mHead.mDestID));
    return uFalse;
}

} // namespace

void zoveTrSendCDR(BcmITrCTX* pTrCtx, B_CallTicketType callticketType, SipMsgId msgId)
{
    if (pTrCtx == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s is NULL", "pTrCtx");
        return;
    }
    // The number is used up here, before the send, so a record that cannot be sent leaves a gap in
    // the sequence.
    CSCF_ChargingInfo_NF& r = fillCommon(pTrCtx, callticketType, sTrSeq++);
    // A stand-alone context has no separate outgoing numbers here, so the received ones are
    // repeated. fillCommon must have written them already.
    setText(r.mTxCallingPartyNum, r.mRxCallingPartyNum);
    setText(r.mTxCalledPartyNum, r.mRxCalledPartyNum);
    r.mTrsTime[0] = chrgTime(pTrCtx->mTrTime[0]);
    r.mTrsTime[1] = chrgTime(pTrCtx->mTrTime[1]);
    bcmUtilFillCDRSipInfo(&r, callticketType, msgId);
    // The Request-URI as first received, also on a response's record.
    setText(r.mReqUri, pTrCtx->mOrgReqURI);
    // These writes come after bcmUtilFillCDRSipInfo on purpose of order: the context's values
    // replace whatever that call put in the same fields.
    setWhole(r.mPZQUEIP, pTrCtx->mUEIP, "UE address");
    setWhole(r.mEvent, pTrCtx->mEvent, "Event");
    r.mTrcJob = pTrCtx->mTrcJobs;

    const BcmBcsmId id = pTrCtx->mBcsm.mCtxId;
    if (ULOG_ON(LOG_DEB3, MOD_APP))
        dumpRecord("trCtxId", id, r);
    xi32 rdm = 0;
    // The result and the channel are dropped: sendRecord has logged a failure, and the next
    // stand-alone record starts again at the instance numbered like this process.
    sendRecord("trCtxId", id, cdrmAddr(IPC_HOST_LOCAL, IPC_RDM_NOTSPEC, BcmMain::sInstance->mInstID), &rdm);
}

void zoveCallSendCDR(BcmICallCTX* pCallCtx, B_CallTicketType callticketType, SipMsgId msgId)
{
    if (pCallCtx == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s is NULL", "pCallCtx");
        return;
    }
    CSCF_ChargingInfo_NF& r = fillCommon(pCallCtx, callticketType, sCallSeq++);
    // Unlike a stand-alone request, a call keeps the URIs it sent, so its outgoing numbers can
    // differ from the received ones.
    bcmUtilGetE164Num(pCallCtx->mTxCgURI, r.mTxCallingPartyNum, sizeof(r.mTxCallingPartyNum));
    bcmUtilGetE164Num(pCallCtx->mTxCdURI, r.mTxCalledPartyNum, sizeof(r.mTxCalledPartyNum));
    // The bound is the number of call times, which must not exceed the record's array; dumpRecord
    // reads five entries of it.
    for (xui32 i = 0; i < sipCallTimeId_Max; i++)
        r.mCallTime[i] = chrgTime(pCallCtx->mCallTime.time[i]);
    bcmUtilFillCDRSipInfo(&r, callticketType, msgId);
    // Trace data goes in only for a traced call; otherwise the field stays zero.
    if (pCallCtx->mFlags.mIsTrc)
        r.mTrcJob = pCallCtx->mTrcJobs;

    const BcmBcsmId id = pCallCtx->mBcsm.mCtxId;
    if (ULOG_ON(LOG_DEB3, MOD_APP))
        dumpRecord("callCtxId", id, r);
    // A call's later records follow the instance that took its first.
    IpcAddrID first = callticketType == CallTicketType_ATTEMPT
                          ? cdrmAddr(IPC_HOST_LOCAL, IPC_RDM_NOTSPEC, BcmMain::sInstance->mInstID)
                          : cdrmAddr(g_ZoveVar->mMyIpcAddr.mGetHostID(), (xui8)(pCallCtx->mRdmInstId & 0xf),
                                     (xui8)pCallCtx->mCDRMInstId);
    xi32 rdm = 0;
    // After a failure the remembered instance and channel stay as they were, so the next record
    // tries them again first.
    if (!sendRecord("callCtxId", id, first, &rdm))
        return;
    IpcMsg* msg = &BcmMain::sInstance->mIpcMsg;
    // Updated after each successful send, not just the first, so when the fallback was used the
    // call's next record starts from the address that worked.
    pCallCtx->mCDRMInstId = msg->mHead.mDestID.mGetInstID();
    // Stored in full, though addressing uses only the low four bits: 3 gives channel 3, 18 would
    // give 2.
    pCallCtx->mRdmInstId = (xui32)rdm;
    ULOG(LOG_DEB1, MOD_APP, kSrc, "callCtxId:0x%lx) OK send CSCF_nfChargingInfo(0x%x size:%u) to CDRM(%s) with rdmID(%u)",
         (unsigned long)id, (unsigned)msg->mHead.mMsgID, (unsigned)msg->mHead.mBodyLen,
         ipcUtilAddrID2Str(msg->mHead.mDestID), (unsigned)rdm);
}
