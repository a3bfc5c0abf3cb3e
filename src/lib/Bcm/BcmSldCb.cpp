// The joints between the SIP stack and the load-distributor client: received
// SIP into the stack, every text the stack sends out as one message, and the
// link's service events.
#include <cstddef>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmUtil.h"
#include "BcmCbInt.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTp.h"

BcmCbCalls::SldcSend  BcmCbCalls::sSldcSend = sldcSend;
BcmCbCalls::GssCommit BcmCbCalls::sGssCommit = gssAppCommit;

namespace {

const char kSrc[] = "BcmSldCb";

// What a drop line shows of the text.
constexpr xui32 kDropShown = 100;

// The one outgoing record: per message only its header, the fixed part of
// the body and the text are written.
SldMsg sOut;

void logDrop(const char* fn, SipTpInfo* pTp, const xc8* pMsg, xui32 msgLen)
{
    if (!ULOG_ON(LOG_MIN, MOD_APP))
        return;
    xui32      n = 0;
    const xc8* t = bcmCbLogText(pMsg, msgLen < kDropShown ? msgLen : kDropShown, &n);
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Drop message Tp(%s) msgLen(%u)\n%.*s", fn, STR_SipTpInfo(pTp),
         (unsigned)msgLen, (int)n, t);
}

// An address into its cleared field as bcmUtilSipAddr2SldTpAddr writes it,
// without the call for the IP hosts the stack relays to.
inline void putAddr(const SipAddress& a, SldTpAddr* d)
{
    if (a.mHost.mType != sipHostType_IPv4 && a.mHost.mType != sipHostType_IPv6) {
        bcmUtilSipAddr2SldTpAddr(a, d);
        return;
    }
    d->mPort = a.mPort;
    memcpy(d->mIPAddr, a.mHost.mValue, strnlen(a.mHost.mValue, SLD_IP_ADDR_LEN - 1));
}

} // namespace

const xc8* bcmCbLogText(const xc8* pMsg, xui32 len, xui32* pShown)
{
    // Each byte may become four.
    static xc8 sText[4 * SIP_TP_BUFF_LEN + 1];
    *pShown = pMsg != nullptr ? sipMsgUtilLogText(pMsg, len, sText, sizeof(sText)) : 0;
    return sText;
}

void bcmSipTpRelayFn(SipEntity*, SipTpId, SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen)
{
    static const char fn[] = "bcmSipTpRelayFn";
    BcmMain*          m = BcmMain::sInstance;
    if (m == nullptr || m->mSldcService != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Sldc is NOT serviceable", fn);
        logDrop(fn, &tpInfo, pMsg, msgLen);
        return;
    }
    if (pMsg == nullptr && msgLen > 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is NULL", fn, "pMsg");
        return;
    }
    if (msgLen > SLD_MAX_SIP_MSG_LEN) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Too large message length(%u) > max(%u)", fn, (unsigned)msgLen,
             (unsigned)SLD_MAX_SIP_MSG_LEN);
        logDrop(fn, &tpInfo, pMsg, msgLen);
        return;
    }
    // Every header field but the version mark, which the client stamps.
    SldMsgHeader* h = &sOut.mHead;
    h->mMsgType = sldMsgTypeOutSIPMsg;
    h->mLen = SLD_OUT_SIP_HEAD_LEN + msgLen;
    h->mUserIdx = 0;
    h->mSrc = {tpInfo.mClusterId, m->mInstID};
    h->mDest = {0, 0};
    // Every field of the fixed part, with no clear of the whole part (a
    // string instruction costs more than the fields on this path).
    SldOutSIPMsg* b = &sOut.mOutMsg;
    b->mProt = bcmUtilSipProt2SldProt(tpInfo.mProtocol);
    b->mIPver = tpInfo.mRemoteAddr.mHost.mType == sipHostType_IPv6 ? bkIPvModeV6 : bkIPvModeV4;
    // Both address fields at once: no earlier address travels in a tail.
    static_assert(offsetof(SldOutSIPMsg, mDest) == offsetof(SldOutSIPMsg, mSrc) + sizeof(SldTpAddr));
    memset(&b->mSrc, 0, 2 * sizeof(SldTpAddr));
    putAddr(tpInfo.mLocalAddr, &b->mSrc);
    putAddr(tpInfo.mRemoteAddr, &b->mDest);
    b->mIsSigComp = tpInfo.mIsSigComp;
    b->mDSCP = m->mDSCP;
    b->mPad[0] = b->mPad[1] = b->mPad[2] = 0;
    b->mSIPMsgLen = msgLen;
    if (msgLen > 0)
        memcpy(b->mSIPMsg, pMsg, msgLen);
    BkRtn r = BcmCbCalls::sSldcSend(m->mSldcEntity, &sOut);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sldcSend Fail() err(%u:%s)", fn, (unsigned)r, oaUtilBkRtn2Str(r));
        return;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : sldcSend OK.Tp(%s) msgLen(%u) comp(%u) dscp(%x)", fn,
         STR_SipTpInfo(&tpInfo), (unsigned)msgLen, (unsigned)tpInfo.mIsSigComp, (unsigned)b->mDSCP);
}

void bcmSldcMsgHandler(SldcEntity*, SldMsg* pMsg, void*)
{
    static const char fn[] = "bcmSldcMsgHandler";
    BcmMain*          m = BcmMain::sInstance;
    if (m == nullptr || pMsg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is NULL", fn, m == nullptr ? "BcmMain::sInstance" : "pMsg");
        return;
    }
    const SldMsgHeader* h = &pMsg->mHead;
    if (h->mMsgType != sldMsgTypeInSIPMsg) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Not implemented type(%u)", fn, (unsigned)h->mMsgType);
        return;
    }
    // The text is read only inside the frame the header announces.
    if (sldChkInSIPMsg(pMsg) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : SIP text does not fit the frame. msgLen(%u) bodyLen(%u)", fn,
             h->mLen >= SLD_IN_SIP_HEAD_LEN ? (unsigned)pMsg->mInMsg.mSIPMsgLen : 0u, (unsigned)h->mLen);
        return;
    }
    const xui32 vc = h->mDest.mVC;
    if (m->mIsInService(vc) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot Service... ClustID(%u)", fn, (unsigned)vc);
        return;
    }
    SldInSIPMsg* b = &pMsg->mInMsg;
    SipTpInfo    tp;
    memset(&tp, 0, sizeof(tp));
    tp.mProtocol = bcmUtilSldProt2SipProt(b->mProt);
    bcmUtilSldTpAddr2SipAddr(b->mIPver, b->mDest, &tp.mLocalAddr);
    bcmUtilSldTpAddr2SipAddr(b->mIPver, b->mSrc, &tp.mRemoteAddr);
    tp.mClusterId = (xui8)vc;
    tp.mIsSigComp = b->mIsSigComp != uFalse ? uTrue : uFalse;
    if (ULOG_ON(LOG_DEB3, MOD_APP)) {
        xui32      n = 0;
        const xc8* t = bcmCbLogText(b->mSIPMsg, b->mSIPMsgLen, &n);
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : Clust(%u) Src(%s,%u) Dest(%s,%u) IsSigComp(%u)  msgLen(%u)\n%.*s", fn,
             (unsigned)vc, tp.mRemoteAddr.mHost.mValue, (unsigned)tp.mRemoteAddr.mPort, tp.mLocalAddr.mHost.mValue,
             (unsigned)tp.mLocalAddr.mPort, (unsigned)tp.mIsSigComp, (unsigned)b->mSIPMsgLen, (int)n, t);
    }
    // What the handlers run by the push may ask of the message.
    BcmSldExtInfo& ext = m->mSldExtInfo;
    ext.mIsWCardMatched = b->mIsWCardMatch != uFalse ? uTrue : uFalse;
    const size_t vdnLen = strnlen(b->mVDN, sizeof(ext.mVDN) - 1);
    memcpy(ext.mVDN, b->mVDN, vdnLen);
    ext.mVDN[vdnLen] = '\0';
    // The stack reports its own failures.
    (void)sipTpPushMsg(m->mSipEntity, tp, b->mSIPMsg, b->mSIPMsgLen);
}

void bcmSldcEventHandler(SldcEntity*, SldcEventType event, void*)
{
    static const char fn[] = "bcmSldcEventHandler";
    // Each change of the link is told: one that drops soon after coming up
    // still says so, every time.
    if (event == sldcEventTypeInService)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : In Service", fn);
    else
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Out of Service", fn);
    BcmMain* m = BcmMain::sInstance;
    if (m == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is NULL", fn, "BcmMain::sInstance");
        return;
    }
    // TCP transports ride on the distributor's connections: none outlives a
    // change of the link.
    SipRtn r = sipTpTermAllTcp(m->mSipEntity);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTpTermAllTcp() fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
    m->mSldcService = event == sldcEventTypeInService ? uTrue : uFalse;
}

void bcmSipTpDecodeFailEvent(SipEntity*, SipTpId, SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen)
{
    // The stack counts what it could not decode; the text is for debugging.
    if (!ULOG_ON(LOG_DEB0, MOD_APP))
        return;
    xui32      n = 0;
    const xc8* t = bcmCbLogText(pMsg, msgLen, &n);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Decoding fail... %s. msgLen(%u)\n%.*s", "bcmSipTpDecodeFailEvent",
         STR_SipTpInfo(&tpInfo), (unsigned)msgLen, (int)n, t);
}
