// The receive path of the dialog layer: the dialog event of a message, the
// usage of its method, matching (new, CANCEL, ACK, by key, forked copy,
// nonce), the usage check, the hand-off to the usage and the refusals.
#include <cstdint>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"

namespace {

const char kSrc[] = "SipDlgRecv.cpp";

#define RECV_MIN(...) ULOG(LOG_MIN, MOD_APP, kSrc, __VA_ARGS__)
#define RECV_INFO(...) ULOG(LOG_INFO, MOD_LIBPS, kSrc, __VA_ARGS__)
#define RECV_DEB0(...) ULOG(LOG_DEB0, MOD_LIBPS, kSrc, __VA_ARGS__)

// A peer's requests the layer refuses come at any rate: counted, the
// reasons only below WARN.
ULogTally sRefused(LOG_MIN, MOD_APP, kSrc, "SipDlgEntity::mHandleErr] requests the dialog layer refused");
ULogTally sUnheldAnswers(LOG_MIN, MOD_APP, kSrc,
                         "SipDlgEntity::mProcRecvMsg] answers dropped, their dialog names longer than held or "
                         "past the forks of one INVITE");

ULogTally sUnansweredAcks(LOG_MIN, MOD_APP, kSrc,
                          "SipDlgEntity::mProcRecvMsg] ACKs dropped, of an INVITE not answered yet");

// The key value of a peer's nonce; the path is never entered twice.
xc8 gKeyVal[128];
// The starting record of an unusual-message trace.
const SipTraceInfo kNoTrace{};
// Whole message texts for log lines, masked and escaped.
xc8 gLogText[32768];

SipDlgDataMgr* mgr() { return SipDlgDataMgr::sGetInstance(); }

bool createsDialog(const SipDlgEvt* e)
{
    return e->mMsgType == sipMsgType_Request && e->mDlgKey.mLocalTag[0] == '\0' &&
           (e->mMethod == sipMethod_INVITE || e->mMethod == sipMethod_SUBSCRIBE || e->mMethod == sipMethod_REFER);
}

// A request a challenged dialog waits for: an INVITE, or a SUBSCRIBE that
// opens a dialog, repeated with credentials whose nonce names the dialog.
bool answersChallenge(const SipDlgEvt* e)
{
    return e->mMsgType == sipMsgType_Request &&
           (e->mMethod == sipMethod_INVITE ||
            (e->mMethod == sipMethod_SUBSCRIBE && e->mDlgKey.mLocalTag[0] == '\0'));
}

// The subscriber's dialog of a NOTIFY that came before the 2xx to its
// SUBSCRIBE: found by the tag this side gave, while it still waits for the
// notifier's. Looked for only once the whole key missed.
SipDlgCTX* earlySubscription(const SipDlgEvt* e)
{
    if (e->mMethod != sipMethod_NOTIFY || e->mUsage == sipDlgUsage_Call || e->mDlgKey.mLocalTag[0] == '\0' ||
        e->mDlgKey.mRemoteTag[0] == '\0')
        return nullptr;
    static SipDlgKey key;
    SipDlgCTX::sMakeEarlyKey(&key, e->mDlgKey.mCallID, e->mDlgKey.mLocalTag);
    SipDlgCTX* c = nullptr;
    if (mgr()->mFindDlg(&key, &c, e->mTpInfo.mClusterId, uFalse) != sipRtn_OK)
        return nullptr;
    if (c->mDlgType != sipDlgType_orig || c->mDlgState != sipDlgState_Trying || !c->mSubsBind ||
        c->mRemoteTag[0] != '\0')
        return nullptr;
    RECV_DEB0("<%s> : NOTIFY before 2xx to SUBSCRIBE. dialog(%lu)", "SipDlgEntity::mMatchDlgCtx",
              (unsigned long)c->mDlgId);
    return c;
}

// A peer's text for a MIN line: escaped, cut at the buffer.
const xc8* esc(const xc8* text, xc8* buff, xui32 len)
{
    uLogEscape(text, (xui32)strnlen(text, len - 1), buff, len);
    return buff;
}

// The key of a message this side sends: only its tags are read on that
// path (the dialog is known, nothing is looked up by key).
SipRtn sendKey(SipMsgId msgId, SipMsgType type, SipDlgKey* key)
{
    const bool fromIsLocal = sipDlgUtilLocalTagIsFrom(type, uTrue) != uFalse;
    key->mRouteNum = 0;
    key->mCallID[0] = '\0';
    SipRtn rtn = sipDlgMsgGetFrom(msgId, nullptr, 0, fromIsLocal ? key->mLocalTag : key->mRemoteTag, SIP_DLG_TAG_LEN);
    if (rtn == sipRtn_OK)
        rtn = sipDlgMsgGetTo(msgId, nullptr, 0, fromIsLocal ? key->mRemoteTag : key->mLocalTag, SIP_DLG_TAG_LEN);
    return rtn;
}

// The answer to a request (not an ACK) whose key did not read: 400 when a
// Route value is there but does not read, 500 naming the bound when the
// Route values are more or longer than a key holds (as the stack's bounds
// on Via and Record-Route answer), else the answer naming a value no record
// holds; 0 when none explains it.
xui16 unreadCode(SipMsgId msgId, const xc8** pReason)
{
    SipMethod method = sipMethod_INVITE;
    xui16     code = 0;
    if (sipMsgGetType(msgId, &method, nullptr, &code) != sipRtn_OK || code != 0 || method == sipMethod_ACK)
        return 0;
    xui32 n = 0;
    if (sipMsgGetValueCount(msgId, sipMsgPDU_Route, &n) != sipRtn_OK)
        n = 0;
    for (xui32 i = 0; i < n; i++) {
        SipRouteValue v;
        if (sipMsgGetValue(msgId, sipMsgPDU_Route, &v, sizeof(v), i) != sipRtn_OK) {
            *pReason = "Bad Route Header";
            return 400;
        }
    }
    static_assert(SIP_DLG_MAX_ROUTE == 33 && sizeof(SipDlgKey::mRoute) == 1280, "the reasons name the bounds");
    static SipDlgRouteSet set;
    xui32                 num = 0;
    if (sipDlgMsgGetRoute(msgId, set, sizeof(set), &num, SIP_DLG_MAX_ROUTE) == sipRtn_ResourceLimit) {
        *pReason = n > SIP_DLG_MAX_ROUTE ? "More Than 33 Route Values" : "Route Values Longer Than 1280 Bytes";
        return 500;
    }
    return (xui16)sipMsgUnheldCode(msgId, pReason);
}

// Whether value 0 of pdu gives a URI a dialog holds whole: its text alone
// tells when it is short, the URI read from it only when it is long.
bool uriFits(SipMsgId msgId, SipMsgPDU pdu, Boolean reqUri)
{
    SipMsgHdrValue raw{nullptr, 0};
    if (sipMsgGetHdrValue(msgId, sipMsgPDU2HeaderName(pdu), &raw, 0) != sipRtn_OK || raw.mLength < SIP_DLG_URI_LEN)
        return true;
    static SipDlgURI uri;
    xui32            len = 0;
    return sipMsgGetUriText(msgId, pdu, 0, reqUri, uri, sizeof(uri), &len) != sipRtn_BuffOverflow;
}

// The answer to a message whose URIs a dialog would have to hold but cannot
// whole (a request that opens one: its Request-URI, From, To and Contact;
// an INVITE or an answer that sets the remote target: its Contact), naming
// what is too long; 0 when they fit. A 2xx to INVITE is judged where its
// dialog is found (forkHeld): it is the callee's error, never dropped.
xui16 unheldUri(const SipDlgEvt* e, const xc8** pReason)
{
    static_assert(SIP_DLG_URI_LEN == 512, "the reasons name the bound");
    const bool opens = createsDialog(e);
    const bool target = e->mMsgType == sipMsgType_Request
                            ? opens || e->mMethod == sipMethod_INVITE
                            : ((e->mRspCls == sipRspCls_2xx && e->mMethod != sipMethod_INVITE) ||
                               (e->mRspCls == sipRspCls_1xx && e->mRspCode != 100)) &&
                                  (e->mMethod == sipMethod_INVITE || e->mMethod == sipMethod_SUBSCRIBE ||
                                   e->mMethod == sipMethod_REFER);
    if (opens && !uriFits(e->mMsgId, sipMsgPDU_StartLine, uTrue)) {
        *pReason = "Request-URI Too Long";
        return 414;
    }
    if (opens && !uriFits(e->mMsgId, sipMsgPDU_From, uFalse)) {
        *pReason = "From URI Longer Than 511 Characters";
        return 500;
    }
    if (opens && !uriFits(e->mMsgId, sipMsgPDU_To, uFalse)) {
        *pReason = "To URI Longer Than 511 Characters";
        return 500;
    }
    if (target && !uriFits(e->mMsgId, sipMsgPDU_Contact, uTrue)) {
        *pReason = "Contact URI Longer Than 511 Characters";
        return 500;
    }
    return 0;
}

// The first holder's dialog of a transaction's record; 0 when none.
SipDlgId firstHolder(SipDlgTrs* rec) { return rec != nullptr ? rec->mGetDlgId(0) : 0; }

// Whether a fork copied from dialog first could hold what an answer to its
// INVITE names as the dialog's: its Contact and its Record-Route. Judged
// before the copy is made: no row for an answer then dropped or ended.
bool forkHeld(const SipDlgCTX* first, SipMsgId msgId)
{
    return uriFits(msgId, sipMsgPDU_Contact, uTrue) && first->mHoldsRouteOf(msgId);
}

// Whether the INVITE of record rec was answered: a final answer taken, or
// a dialog holding it confirmed (a re-INVITE's, from the start). An answer
// of another To tag then opens no dialog and is none of the call's.
bool settled(SipDlgTrs* rec)
{
    if (rec->mRspCls != sipRspCls_none && rec->mRspCls != sipRspCls_1xx)
        return true;
    for (xui32 i = 0; i < rec->mGetDlgNum(); i++) {
        SipDlgCTX* c = nullptr;
        if (mgr()->mFindDlg(rec->mGetDlgId(i), &c) == sipRtn_OK && (c->bit_mask & SipDlgCTX_established))
            return true;
    }
    return false;
}

// Whether a received ACK names an INVITE of the peer's that this side has
// not answered yet: it acknowledges nothing, and must not end that INVITE.
bool acksUnanswered(const SipDlgEvt* e, SipDlgCTX* ctx)
{
    if (e->mMsgType != sipMsgType_Request || e->mMethod != sipMethod_ACK)
        return false;
    SipDlgTCtx*      tctx = mgr()->mOwnTCTX(ctx);
    const SipDlgTrs* t = tctx == nullptr ? nullptr
                         : e->mTrsId != 0 ? tctx->mFindTrs(e->mTrsId)
                                          : tctx->mFindTrs(sipMethod_INVITE, e->mCSeq, uFalse);
    return t != nullptr && t->mMethod == sipMethod_INVITE && !t->mIsClient &&
           (t->mRspCls == sipRspCls_none || t->mRspCls == sipRspCls_1xx);
}

// The dialog of the INVITE a received CANCEL names, once that dialog has
// a tag of this side's; null otherwise, or for any other request.
const SipDlgCTX* cancelledDialog(SipEntity* ent, SipMsgId reqId)
{
    SipMethod  method = (SipMethod)0;
    SipTrsId   inv = 0;
    SipDlgCTX* c = nullptr;
    if (reqId == 0 || sipMsgGetType(reqId, &method, nullptr, nullptr) != sipRtn_OK || method != sipMethod_CANCEL ||
        sipFindCanceledTrs(ent, reqId, &inv) != sipRtn_OK)
        return nullptr;
    const SipDlgId id = firstHolder(sipDlgTrsOf(ent, inv, nullptr));
    if (id == 0 || mgr()->mFindDlg(id, &c) != sipRtn_OK || c->mLocalTag[0] == '\0')
        return nullptr;
    return c;
}

} // namespace

// The record a stack transaction names, when it is one of ours for it.
SipDlgTrs* sipDlgTrsOf(SipEntity* pEntity, SipTrsId trsId, SipRtn* pRtn)
{
    void*  p = nullptr;
    SipRtn rtn = trsId != 0 ? sipTrsGetTrUserPtr(pEntity, trsId, &p) : sipRtn_BadArg;
    if (pRtn != nullptr)
        *pRtn = rtn;
    SipDlgTrs* t = static_cast<SipDlgTrs*>(p);
    // A released record may serve another transaction by now.
    if (rtn != sipRtn_OK || t == nullptr || t == &SipDlgTrs::sGone || t->mTrsId != trsId)
        return nullptr;
    return t;
}

// --- Event and usage --------------------------------------------------------------------------

Boolean SIP_DLG_HAVE_AUTH_HEADER(SipMsgId msgId)
{
    xui32 n = 0;
    if (sipMsgGetValueCount(msgId, sipMsgPDU_Authorization, &n) == sipRtn_OK && n > 0)
        return uTrue;
    return sipMsgGetValueCount(msgId, sipMsgPDU_ProxyAuthorization, &n) == sipRtn_OK && n > 0 ? uTrue : uFalse;
}

SipDlgUsage sipDlgGetUsage(SipMethod method, SipMsgId msgId)
{
    static xc8 kEvent[] = "Event";
    static xc8 kEventLow[] = "event";
    switch (method) {
    case sipMethod_REFER:
        return sipDlgUsage_None;
    case sipMethod_SUBSCRIBE:
        return sipDlgUsage_Subscription;
    case sipMethod_NOTIFY: {
        SipMsgHdrValue v{nullptr, 0};
        if (sipMsgGetHdrValue(msgId, kEvent, &v, 0) != sipRtn_OK &&
            sipMsgGetHdrValue(msgId, kEventLow, &v, 0) != sipRtn_OK)
            return sipDlgUsage_Call;
        if (v.mLength == 15 && memcmp(v.mValue, "telephone-event", 15) == 0)
            return sipDlgUsage_Call;
        if (v.mLength == 5 && memcmp(v.mValue, "refer", 5) == 0)
            return sipDlgUsage_None;
        return sipDlgUsage_Subscription;
    }
    default:
        return sipDlgUsage_Call;
    }
}

SipRtn sipDlgMakeEvent(SipDlgEvt* pEVT, SipMsgId msgId, Boolean isSend, SipTrsId trsId, SipTpInfo* tpInfo,
                       xc8* encMsg, xui32 encMsgLen)
{
    const char* fn = "sipDlgMakeEvent";
    if (pEVT == nullptr)
        return sipRtn_BadArg;
    pEVT->mMsgId = msgId;
    pEVT->mTrsId = trsId;
    if (tpInfo != nullptr)
        pEVT->mTpInfo = *tpInfo;
    else
        memset(&pEVT->mTpInfo, 0, sizeof(pEVT->mTpInfo));
    SipRtn rtn = sipMsgGetMsgType(msgId, &pEVT->mMsgType);
    if (rtn == sipRtn_OK)
        rtn = sipMsgGetType(msgId, &pEVT->mMethod, &pEVT->mRspCls, &pEVT->mRspCode);
    if (rtn != sipRtn_OK) {
        RECV_MIN("<%s> get message(%u) type fail. err(%u:%s)", fn, (unsigned)msgId, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    if ((rtn = sipDlgMsgGetCSeq(msgId, &pEVT->mCSeq)) != sipRtn_OK) {
        RECV_MIN("<%s> get %s fail from message(%u). err(%u:%s)", fn, "CSeq", (unsigned)msgId, (unsigned)rtn,
                 STR_SipRtn(rtn));
        return rtn;
    }
    if (trsId != 0 && pEVT->mMsgType == sipMsgType_Response) {
        SipDlgTrs* t = sipDlgTrsOf(SipDlgEntity::sGetInstance()->mSipEntity, trsId, nullptr);
        // Released by the INVITE's last holder: the 2xx of another fork,
        // which the receive path adopts or ends.
        if (t == nullptr) {
            RECV_DEB0("<%s> get user pointer from trsId(%u)", fn, (unsigned)trsId);
            return sipRtn_InternalErr;
        }
        pEVT->mUsage = t->mUsage;
    } else {
        pEVT->mUsage = sipDlgGetUsage(pEVT->mMethod, msgId);
    }
    if ((rtn = isSend ? sendKey(msgId, pEVT->mMsgType, &pEVT->mDlgKey)
                      : sipDlgUtilGetDlgKey(msgId, &pEVT->mDlgKey, isSend)) != sipRtn_OK) {
        // A received name past what the store or the grammar holds is the
        // peer's; the caller refuses or drops the message and counts it.
        if (!isSend && (rtn == sipRtn_BuffOverflow || rtn == sipRtn_DecodeErr || rtn == sipRtn_ResourceLimit))
            RECV_DEB0("<%s> get dialog key fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        else
            RECV_MIN("<%s> get dialog key fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    pEVT->mEncMsg = encMsg;
    pEVT->mEncMsgLen = encMsgLen;
    if (ULOG_ON(LOG_DEB3, MOD_LIBPS))
        uLogGen(LOG_DEB3, kSrc, __LINE__, "<%s> : %s", fn, STR_SipDlgEvt(pEVT, nullptr, 0));
    return sipRtn_OK;
}

// --- Unusual messages --------------------------------------------------------------------------

void sipDlgUnusualTrace(SipEntity* pEntity, SipTraceInfo trcInfo, SipDlgEvt* pEVT)
{
    const char*       fn = "sipDlgUnusualTrace";
    SipUnusualTraceFn traceFn = nullptr;
    SipRtn            rtn = sipGetUnusualTraceFn(pEntity, &traceFn);
    if (rtn != sipRtn_OK) {
        if (rtn != sipRtn_NotExist)
            RECV_MIN("<%s> : get unusal trace fn fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        return;
    }
    if (pEVT != nullptr) {
        trcInfo.mEncMsg = pEVT->mEncMsg;
        trcInfo.mEncMsgLen = pEVT->mEncMsgLen;
        trcInfo.mTpInfo = pEVT->mTpInfo;
        trcInfo.mIsSend = uFalse;
        trcInfo.mIsRetrans = uFalse;
    }
    trcInfo.mUserPtr = nullptr;
    // Each message whole: a debug level, never one a live node runs with.
    if (ULOG_ON(LOG_DEB0, MOD_LIBPS)) {
        xui32 n = trcInfo.mEncMsg != nullptr
                      ? sipMsgUtilLogText(trcInfo.mEncMsg, trcInfo.mEncMsgLen, gLogText, sizeof(gLogText))
                      : 0;
        uLogGen(LOG_DEB0, kSrc, __LINE__, "<%s> : %s %s length(%u)\n%.*s", fn, trcInfo.mIsSend ? "Send" : "Receive",
                trcInfo.mIsRetrans ? "retransmit" : "", trcInfo.mEncMsgLen, (int)n, gLogText);
    }
    traceFn(pEntity, trcInfo);
}

// --- Receive path ---------------------------------------------------------------------------------

void SipDlgEntity::mProcRecvMsg(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xc8* encMsg, xui32 encMsgLen)
{
    const char* fn = "SipDlgEntity::mProcRecvMsg";
    if (!mIsValid) {
        RECV_MIN("<%s> SipDlgEntity is not allocated", fn);
        return;
    }
    if (trsId != 0 && mRefuseLongRouteSet(trsId, msgId))
        return;
    SipMethod method = (SipMethod)0;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    if (trsId == 0 && sipMsgGetType(msgId, &method, &cls, &code) == sipRtn_OK && code != 0) {
        SipTraceInfo t{};
        t.mEncMsg = encMsg;
        t.mEncMsgLen = encMsgLen;
        t.mTpInfo = tpInfo;
        sipDlgUnusualTrace(mSipEntity, t, nullptr);
        if (method == sipMethod_INVITE && cls == sipRspCls_2xx)
            mAckAgain(msgId, tpInfo);
        return;
    }
    SipDlgEvt evt;
    SipRtn    rtn = sipDlgMakeEvent(&evt, msgId, uFalse, trsId, &tpInfo, encMsg, encMsgLen);
    if (rtn != sipRtn_OK) {
        const SipRtn fork = mAdoptForkAnswer(trsId, msgId, tpInfo);
        // The transaction stays: it still answers the first 2xx's
        // retransmissions with their ACK.
        if (fork == sipRtn_NotExist)
            return;
        if (fork == sipRtn_OK)
            rtn = sipDlgMakeEvent(&evt, msgId, uFalse, trsId, &tpInfo, encMsg, encMsgLen);
    }
    if (rtn != sipRtn_OK) {
        RECV_DEB0("<%s> make event() fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        const xc8* reason = nullptr;
        if (const xui16 answer = unreadCode(msgId, &reason); answer != 0) {
            mRefuseUnread(trsId, msgId, tpInfo, answer, reason);
            return;
        }
        // An answer whose dialog names do not read (a To tag longer than
        // the store holds): a 1xx is dropped and counted while the
        // transaction waits for the next answer; a 2xx is ended.
        SipMsgType type = sipMsgType_Request;
        if (sipMsgGetMsgType(msgId, &type) == sipRtn_OK && type == sipMsgType_Response) {
            mEndUnheldAnswer(trsId, msgId, tpInfo);
            return;
        }
        // An ACK takes no answer: dropped and counted, its INVITE's
        // transaction left to its own end.
        if (sipMsgGetType(msgId, &method, nullptr, nullptr) == sipRtn_OK && method == sipMethod_ACK) {
            sRefused.mAdd();
            return;
        }
        RECV_MIN("<%s> : sipTermTrs(%u)", fn, (unsigned)trsId);
        if (trsId != 0)
            sipTermTrs(mSipEntity, trsId, uTrue);
        return;
    }
    if (evt.mUsage != sipDlgUsage_None && mUsageOf(evt.mUsage) == nullptr) {
        RECV_DEB0("<%s> : %s is not support", fn, STR_SipDlgUsage(evt.mUsage));
        mHandleErr(&evt, nullptr, 501);
        return;
    }
    // Peers of RFC 2543 open dialogs without a From tag, which leaves the
    // peer's end of the dialog without a name: the peer is told what is
    // missing, not that this side failed.
    if (createsDialog(&evt) && evt.mDlgKey.mRemoteTag[0] == '\0') {
        static const xc8 kReason[] = "Missing From Tag";
        mHandleErr(&evt, nullptr, 400, kReason);
        return;
    }
    // A dialog holds its URIs whole or not at all: an answer it cannot
    // hold is dropped and counted as one whose names do not read.
    const xc8* unheld = nullptr;
    if (const xui16 answer = unheldUri(&evt, &unheld); answer != 0) {
        RECV_DEB0("<%s> : msg(%u) %s: %u", fn, (unsigned)msgId, unheld, (unsigned)answer);
        if (evt.mMsgType == sipMsgType_Response)
            sUnheldAnswers.mAdd();
        else
            mHandleErr(&evt, nullptr, answer, unheld);
        return;
    }
    SipDlgCTX* ctx = nullptr;
    if (answersChallenge(&evt) && sipDlgMayHaveChallenged() && SIP_DLG_HAVE_AUTH_HEADER(msgId)) {
        rtn = mMatchDlgCtx4Auth(&evt, &ctx);
        if (rtn == sipRtn_AuthErr) {
            RECV_DEB0("<%s>: credentials of no dialog here", fn);
            mHandleErr(&evt, nullptr, 403);
            return;
        }
        if (rtn != sipRtn_OK)
            ctx = nullptr;
    }
    if (ctx == nullptr) {
        if ((rtn = mMatchDlgCtx(&evt, &ctx)) != sipRtn_OK) {
            // An answer of a fork no dialog can hold (its Contact or
            // Record-Route), or past the forks of one INVITE: no dialog for
            // it, and the INVITE's transaction goes on for the forks it has.
            if (evt.mMsgType == sipMsgType_Response &&
                (rtn == sipRtn_BuffOverflow || rtn == sipRtn_ResourceLimit)) {
                mEndUnheldAnswer(evt.mTrsId, evt.mMsgId, evt.mTpInfo);
                return;
            }
            if (rtn == sipRtn_ResourceLimit && createsDialog(&evt) && mRouteSetTooLong(msgId)) {
                static_assert(SIP_DLG_RECV_ROUTE_ROOM == 1152, "the reason names the bound");
                static xc8 kReason[] = "Record-Route Values Longer Than 1152 Bytes";
                RECV_DEB0("<%s> : Record-Route values of msg(%u) longer than a dialog keeps(%u bytes): 500", fn,
                          (unsigned)msgId, (unsigned)SIP_DLG_RECV_ROUTE_ROOM);
                mHandleErr(&evt, nullptr, 500, kReason);
                return;
            }
            // A name past what the dialog's records hold is the request's
            // fault, not this side's.
            const xc8*  reason = nullptr;
            const xui16 answer = createsDialog(&evt) ? (xui16)sipMsgUnheldCode(msgId, &reason) : 0;
            if (answer != 0) {
                mHandleErr(&evt, nullptr, answer, reason);
                return;
            }
            if (ULOG_ON(LOG_DEB0, MOD_LIBPS))
                uLogGen(LOG_DEB0, kSrc, __LINE__, "<%s>: no dialog for event\n%s", fn, STR_SipDlgEvt(&evt, nullptr, 0));
            // 481 tells the peer its dialog is gone: a request that names
            // none and whose dialog could not be made gets 500.
            mHandleErr(&evt, nullptr, createsDialog(&evt) ? 500 : 481);
            return;
        }
        if (ctx == nullptr) {
            RECV_MIN("<%s>: invalid dialog context", fn);
            mHandleErr(&evt, nullptr, 500);
            return;
        }
    }
    if (evt.mUsage == sipDlgUsage_None)
        mUpdateForREFER(&evt, ctx);
    if (mUsageOf(evt.mUsage) == nullptr) {
        RECV_DEB0("<%s> : %s is not support", fn, STR_SipDlgUsage(evt.mUsage));
        mHandleErr(&evt, ctx, 501);
        return;
    }
    const SipDlgId dlgId = ctx->mDlgId;
    Boolean        bound = uFalse;
    sipDlgGetUsageInfo(ctx, evt.mUsage, &bound, nullptr);
    if (!bound) {
        rtn = mCheckUsage(&evt, ctx);
        // The usage's callback may have deleted the dialog.
        if (mgr()->mFindDlg(dlgId, &ctx) != sipRtn_OK)
            ctx = nullptr;
        if (rtn != sipRtn_OK || ctx == nullptr) {
            RECV_DEB0("<%s> : usage check fail", fn);
            mHandleErr(&evt, ctx, 500);
            return;
        }
    }
    if (acksUnanswered(&evt, ctx)) {
        RECV_DEB0("<%s> : ACK(%u) of an INVITE not answered yet in dialog(%lu): dropped", fn, (unsigned)evt.mCSeq,
                  (unsigned long)dlgId);
        sUnansweredAcks.mAdd();
        return;
    }
    if (ctx->mUpdateDlgCtx(&evt, uFalse) == sipRtn_BadState) {
        RECV_DEB0("<%s> : Context Update fail", fn);
        mHandleErr(&evt, ctx, 500);
        return;
    }
    SipDlgTCtx* tctx = mgr()->mOwnTCTX(ctx);
    if (tctx == nullptr) {
        RECV_MIN("<%s> : Find Transaction Context fail", fn);
        mHandleErr(&evt, ctx, 500);
        return;
    }
    (void)tctx->mHandleForRecv(&evt);
    SipDlgUsageInfo* u = mUsageOf(evt.mUsage);
    if (u != nullptr && u->mTraceFn != nullptr) {
        SipDlgUsageVal val = 0;
        sipDlgGetUsageInfo(ctx, evt.mUsage, nullptr, &val);
        RECV_INFO("<%s> : Callback to %s Dialog(%lu) usageInfo(%p)", fn, STR_SipDlgUsage(evt.mUsage),
                  (unsigned long)dlgId, (void*)(uintptr_t)val);
        SipTraceInfo t{};
        t.mEncMsg = encMsg;
        t.mEncMsgLen = encMsgLen;
        t.mTpInfo = tpInfo;
        t.mIsSend = uFalse;
        t.mIsRetrans = uFalse;
        t.mUserPtr = nullptr;
        u->mTraceFn(mSipEntity, dlgId, t, val, msgId);
        // It may have deleted the dialog.
        if (mgr()->mFindDlg(dlgId, &ctx) != sipRtn_OK) {
            RECV_MIN("<%s> : dialog(%lu) is gone after its trace", fn, (unsigned long)dlgId);
            return;
        }
    }
    mNotifyMsg(&evt, ctx, encMsg, encMsgLen);
}

SipRtn SipDlgEntity::mMatchDlgCtx(SipDlgEvt* pEVT, SipDlgCTX** ppCTX)
{
    const char* fn = "SipDlgEntity::mMatchDlgCtx";
    if (!mIsValid) {
        RECV_MIN("<%s> SipDlgEntity is not allocated", fn);
        return sipRtn_NotAlloc;
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "<%s> : trsID(%u) msgID(%u) %s %s %s respCode(%u)", fn, (unsigned)pEVT->mTrsId,
         (unsigned)pEVT->mMsgId, STR_SipMsgType(pEVT->mMsgType), STR_SipMethod(pEVT->mMethod, uTrue),
         STR_SipRspCls(pEVT->mRspCls), (unsigned)pEVT->mRspCode);
    SipDlgDataMgr* m = mgr();
    SipDlgCTX*     ctx = nullptr;
    SipRtn         rtn;
    SipDlgId       id = 0;
    if (pEVT->mMsgType == sipMsgType_Request) {
        if (createsDialog(pEVT)) {
            if ((rtn = m->mCreateDlg(pEVT->mMsgId, &pEVT->mTpInfo, &ctx)) != sipRtn_OK) {
                if (ULOG_ON(LOG_DEB0, MOD_LIBPS))
                    uLogGen(LOG_DEB0, kSrc, __LINE__, "<%s> : create dialog by key(%s) fail. err(%u:%s)", fn,
                            STR_SipDlgKey(&pEVT->mDlgKey, nullptr, 0), (unsigned)rtn, STR_SipRtn(rtn));
                return rtn;
            }
        } else if (pEVT->mMethod == sipMethod_CANCEL || (pEVT->mMethod == sipMethod_ACK && pEVT->mTrsId != 0)) {
            SipTrsId trsId = pEVT->mTrsId;
            if (pEVT->mMethod == sipMethod_CANCEL &&
                (rtn = sipFindCanceledTrs(mSipEntity, pEVT->mMsgId, &trsId)) != sipRtn_OK) {
                // A CANCEL of nothing here (late, or never sent) gets its
                // 481: the peer's outcome.
                if (rtn == sipRtn_NotExist || rtn == sipRtn_InvalidMsg || rtn == sipRtn_NotSupport)
                    RECV_INFO("<%s> : find canceled transaction fail. err(%u:%s)", fn, (unsigned)rtn,
                              STR_SipRtn(rtn));
                else
                    RECV_MIN("<%s> : find canceled transaction fail. err(%u:%s)", fn, (unsigned)rtn,
                             STR_SipRtn(rtn));
                return rtn;
            }
            if ((id = firstHolder(sipDlgTrsOf(mSipEntity, trsId, nullptr))) == 0)
                return sipRtn_InternalErr;
            if ((rtn = m->mFindDlg(id, &ctx)) != sipRtn_OK) {
                RECV_MIN("<%s> : find dialog(%lu) fail. err(%u:%s)", fn, (unsigned long)id, (unsigned)rtn,
                         STR_SipRtn(rtn));
                return rtn;
            }
        } else if ((rtn = m->mFindDlg(&pEVT->mDlgKey, &ctx, pEVT->mTpInfo.mClusterId, uFalse)) != sipRtn_OK &&
                   (ctx = earlySubscription(pEVT)) == nullptr) {
            // Any peer can name a dialog this side never had: its key is
            // the peer's text, so the miss is told below WARN.
            if (ULOG_ON(LOG_DEB0, MOD_LIBPS))
                uLogGen(LOG_DEB0, kSrc, __LINE__, "<%s> : find dialog by key(%s) fail. err(%u:%s)", fn,
                        STR_SipDlgKey(&pEVT->mDlgKey, nullptr, 0), (unsigned)rtn, STR_SipRtn(rtn));
            return rtn;
        }
    } else if (pEVT->mMsgType == sipMsgType_Response) {
        if (pEVT->mMethod == sipMethod_INVITE && pEVT->mTrsId == 0) {
            RECV_MIN("<%s> : receive null transaction %s response(%u). silently discard", fn,
                     STR_SipMethod(pEVT->mMethod, uTrue), (unsigned)pEVT->mRspCode);
            return sipRtn_BadState;
        }
        SipDlgTrs* rec = sipDlgTrsOf(mSipEntity, pEVT->mTrsId, nullptr);
        if ((id = firstHolder(rec)) == 0) {
            RECV_MIN("<%s> : sipTermTrs(%u)", fn, (unsigned)pEVT->mTrsId);
            if (pEVT->mTrsId != 0)
                sipTermTrs(mSipEntity, pEVT->mTrsId, uTrue);
            return sipRtn_InternalErr;
        }
        if ((rtn = m->mFindDlg(id, &ctx)) != sipRtn_OK) {
            RECV_MIN("<%s> : find dialog(%lu) fail. err(%u:%s)", fn, (unsigned long)id, (unsigned)rtn,
                     STR_SipRtn(rtn));
            return rtn;
        }
        const xc8* toTag = pEVT->mDlgKey.mRemoteTag;
        if (pEVT->mMethod == sipMethod_INVITE && toTag[0] != '\0' && ctx->mRemoteTag[0] != '\0' &&
            strncmp(ctx->mRemoteTag, toTag, SIP_DLG_TAG_LEN) != 0) {
            SipDlgCTX* first = ctx;
            if (mMatchDlgByRemoteTag(rec, &pEVT->mDlgKey, &ctx) != sipRtn_OK) {
                RECV_DEB0("<%s> : receive forked response to INVITE. but have no dialog", fn);
                // Once the INVITE is answered another tag's answer is no
                // fork of the call: a 2xx is ended by the stack, anything
                // else dropped; the call's dialogs never hear of it. Before,
                // what no fork's dialog can hold: a 1xx is dropped, the
                // call's own 2xx goes on (its user refuses it).
                if (settled(rec) || (pEVT->mRspCls == sipRspCls_1xx && !forkHeld(first, pEVT->mMsgId)))
                    return sipRtn_BuffOverflow;
                if ((rtn = mForkDlg(first, rec, pEVT->mTrsId, pEVT->mCSeq, toTag, pEVT->mTpInfo.mClusterId,
                                    &ctx)) != sipRtn_OK) {
                    // Past the forks of one INVITE: the stack counts it.
                    if (rtn == sipRtn_ResourceLimit)
                        RECV_DEB0("<%s> : forked response to INVITE past the bound of forks. ignore", fn);
                    else
                        RECV_MIN("<%s> : receive forked response to INVITE. but cannot create dialog. ignore", fn);
                    return rtn;
                }
            } else {
                RECV_DEB0("<%s> : receive forked response to INVITE. already have dialog", fn);
            }
        }
    } else {
        RECV_MIN("<%s> %s ingored", fn, STR_SipMsgType(pEVT->mMsgType));
        return sipRtn_InternalErr;
    }
    if (ppCTX != nullptr)
        *ppCTX = ctx;
    return sipRtn_OK;
}

SipRtn SipDlgEntity::mForkDlg(SipDlgCTX* first, SipDlgTrs* rec, SipTrsId trsId, xui32 cseq, const xc8* toTag,
                              xui8 clustId, SipDlgCTX** ppCTX)
{
    const char*    fn = "SipDlgEntity::mForkDlg";
    SipDlgDataMgr* m = mgr();
    // A fork's 2xx that came again after its ACK finds the dialog the first
    // one made, which let go of the INVITE with that ACK; it is keyed as its
    // hash entry is, by this side's Record-Route.
    SipDlgKey key;
    memset(&key, 0, sizeof(key));
    sipDlgCopyText(key.mCallID, SIP_DLG_CALLID_LEN, first->mCallID, SIP_DLG_CALLID_LEN);
    sipDlgCopyText(key.mLocalTag, SIP_DLG_TAG_LEN, first->mLocalTag, SIP_DLG_TAG_LEN);
    sipDlgCopyText(key.mRemoteTag, SIP_DLG_TAG_LEN, toTag, SIP_DLG_TAG_LEN);
    const xui32 routeLen = sipDlgRouteSetLen(first->mRecRouteSet, SIP_DLG_ROUTE_ROOM, first->mRecRouteNum);
    if (first->mRecRouteNum <= SIP_DLG_MAX_ROUTE && routeLen <= SIP_DLG_ROUTE_ROOM) {
        key.mRouteNum = first->mRecRouteNum;
        memcpy(key.mRoute, first->mRecRouteSet, routeLen);
    }
    SipDlgCTX* ctx = nullptr;
    SipRtn     rtn = sipRtn_OK;
    const bool made = m->mFindDlg(&key, &ctx, clustId, uFalse) != sipRtn_OK;
    // Without the record the INVITE was answered: no dialog is made for it.
    if (made && rec == nullptr)
        return sipRtn_NotExist;
    // A peer may not make this side hold a dialog for every To tag it invents.
    if (made && sipTrsTakeFork(mSipEntity, trsId) == sipRtn_ResourceLimit)
        return sipRtn_ResourceLimit;
    if (made && (rtn = m->mCopyDlg(first, &ctx, key.mRemoteTag, uFalse)) != sipRtn_OK)
        return rtn;
    SipDlgTCtx* tctx = m->mOwnTCTX(ctx);
    if (tctx == nullptr)
        return sipRtn_InternalErr;
    if (rec != nullptr) {
        // A copy already shares the INVITE, the first dialog's oldest.
        if (!made && !tctx->mShareTrs(rec))
            return sipRtn_ResourceLimit;
    } else {
        if ((rec = tctx->mSaveTrs(trsId, sipDlgUsage_Call, sipMethod_INVITE, cseq)) == nullptr)
            return sipRtn_ResourceLimit;
        rec->mIsClient = uTrue;
    }
    RECV_DEB0("<%s> : dialog(%lu) of remoteTag(%s) %s. holds trs(%u)", fn, (unsigned long)ctx->mDlgId, toTag,
              made ? "made" : "found", (unsigned)trsId);
    *ppCTX = ctx;
    return sipRtn_OK;
}

void SipDlgEntity::mEndUnheldAnswer(SipTrsId trsId, SipMsgId msgId, const SipTpInfo& tpInfo)
{
    SipMethod  method = (SipMethod)0;
    SipRspCls  cls = sipRspCls_none;
    xui16      code = 0;
    SipDlgTrs* rec = trsId != 0 ? sipDlgTrsOf(mSipEntity, trsId, nullptr) : nullptr;
    if (rec == nullptr || sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK || method != sipMethod_INVITE ||
        cls != sipRspCls_2xx) {
        sUnheldAnswers.mAdd();
        return;
    }
    // Asked before the stack answers: an INVITE not answered yet makes this
    // 2xx the call's answer.
    const bool   calls = !settled(rec);
    const SipRtn r = sipTrsEndStray2xx(mSipEntity, trsId, msgId, tpInfo);
    RECV_DEB0("<%s> : 2xx on trs(%u) no dialog can take, %s. ended by the stack(%s)", "SipDlgEntity::mProcRecvMsg",
              (unsigned)trsId, calls ? "the call's answer" : "another fork's", STR_SipRtn(r));
    // One that names another request than the INVITE is none of the call's.
    if (calls && r != sipRtn_InvalidMsg)
        mFailInvite(rec, trsId, msgId, tpInfo);
}

void SipDlgEntity::mFailInvite(SipDlgTrs* rec, SipTrsId trsId, SipMsgId msgId, const SipTpInfo& tpInfo)
{
    const char* fn = "SipDlgEntity::mFailInvite";
    // The INVITE's To, from the dialog that holds it, without a tag.
    SipDlgCTX* ctx = nullptr;
    for (xui32 i = 0; i < rec->mGetDlgNum() && ctx == nullptr; i++)
        if (mgr()->mFindDlg(rec->mGetDlgId(i), &ctx) != sipRtn_OK)
            ctx = nullptr;
    if (ctx == nullptr) {
        RECV_MIN("<%s> : trs(%u) holds no dialog", fn, (unsigned)trsId);
        return;
    }
    static xc8 to[SIP_DLG_URI_LEN + 3];
    static xc8 enc[SIP_TRS_ENC_BUFF_LEN];
    xui32      encLen = 0;
    SipMsgId   f = 0;
    SipRtn     rtn = sipMsgCreate(&f);
    auto       fill = [&]() -> SipRtn {
        SipStartLineValue sl;
        memset(&sl, 0, sizeof(sl));
        sl.choice = 2;
        sl.u.mResponse.mStatusCode = 502;
        snprintf(sl.u.mResponse.mReason, sizeof(sl.u.mResponse.mReason), "Bad Gateway");
        SipRtn r = sipMsgAddValue(f, sipMsgPDU_StartLine, &sl, sizeof(sl), uTrue);
        xc8    via[] = "Via", from[] = "From", callId[] = "Call-ID", cseq[] = "CSeq", toName[] = "To",
            cl[] = "Content-Length", zero[] = "0";
        for (xc8* name : {via, from, callId, cseq}) {
            xui32 n = 0;
            if (r == sipRtn_OK)
                r = sipMsgGetHdrValueCount(msgId, name, &n);
            for (xui32 i = 0; r == sipRtn_OK && i < n; i++) {
                SipMsgHdrValue hv{nullptr, 0};
                if ((r = sipMsgGetHdrValue(msgId, name, &hv, i)) == sipRtn_OK)
                    r = sipMsgAddHdrValue(f, name, hv, uTrue);
            }
        }
        // Kept as its INVITE named it, the brackets too when it had them.
        const int  len = (int)strnlen(ctx->mRemoteURI, SIP_DLG_URI_LEN);
        const bool bare = memchr(ctx->mRemoteURI, '<', (size_t)len) == nullptr;
        const int  n = snprintf(to, sizeof(to), bare ? "<%.*s>" : "%.*s", len, ctx->mRemoteURI);
        if (r == sipRtn_OK)
            r = sipMsgAddHdrValue(f, toName, SipMsgHdrValue{to, (xui32)n}, uTrue);
        if (r == sipRtn_OK)
            r = sipMsgAddHdrValue(f, cl, SipMsgHdrValue{zero, 1}, uTrue);
        if (r == sipRtn_OK)
            r = sipMsgEncode(f, enc, sizeof(enc), &encLen);
        return r;
    };
    if (rtn == sipRtn_OK && (rtn = fill()) == sipRtn_OK) {
        RECV_DEB0("<%s> : trs(%u): 502 in place of a 2xx no dialog can take", fn, (unsigned)trsId);
        mProcRecvMsg(trsId, f, tpInfo, enc, encLen);
    } else {
        RECV_MIN("<%s> : trs(%u): 502 not made. err(%u:%s)", fn, (unsigned)trsId, (unsigned)rtn, STR_SipRtn(rtn));
    }
    if (f != 0)
        sipMsgDelete(f);
}

SipRtn SipDlgEntity::mAdoptForkAnswer(SipTrsId trsId, SipMsgId msgId, const SipTpInfo& tpInfo)
{
    const char* fn = "SipDlgEntity::mAdoptForkAnswer";
    SipMethod   method = (SipMethod)0;
    SipRspCls   cls = sipRspCls_none;
    xui16       code = 0;
    // The stack hands on a 2xx after the first only when its To tag is
    // another; without a record the INVITE's last holder sent its ACK.
    if (trsId == 0 || sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK || method != sipMethod_INVITE ||
        cls != sipRspCls_2xx || sipDlgTrsOf(mSipEntity, trsId, nullptr) != nullptr)
        return sipRtn_BadArg;
    // The released record left the stack the context of its last holder.
    // Only a dialog a fork's answer made before the INVITE was answered
    // takes its 2xx again; any other tag's is another fork's, and the
    // stack ends it within the INVITE's bound of forks.
    void*       p = nullptr;
    SipDlgTCtx* lastT = nullptr;
    SipDlgCTX*  last = nullptr;
    SipDlgKey   key;
    xui32       cseq = 0;
    SipDlgCTX*  fork = nullptr;
    if (sipTrsGetTrUserPtr4Trace(mSipEntity, trsId, &p) != sipRtn_OK || (lastT = static_cast<SipDlgTCtx*>(p)) ==
        nullptr || lastT->mDlgId == 0 || mgr()->mFindDlg(lastT->mDlgId, &last) != sipRtn_OK ||
        mgr()->mOwnTCTX(last) != lastT || last->mDlgType != sipDlgType_orig ||
        sipDlgUtilGetDlgKey(msgId, &key, uFalse) != sipRtn_OK || key.mRemoteTag[0] == '\0' ||
        strncmp(key.mCallID, last->mCallID, SIP_DLG_CALLID_LEN) != 0 ||
        strncmp(key.mLocalTag, last->mLocalTag, SIP_DLG_TAG_LEN) != 0 || sipDlgMsgGetCSeq(msgId, &cseq) != sipRtn_OK ||
        mForkDlg(last, nullptr, trsId, cseq, key.mRemoteTag, tpInfo.mClusterId, &fork) != sipRtn_OK) {
        const SipRtn r = sipTrsEndStray2xx(mSipEntity, trsId, msgId, tpInfo);
        RECV_DEB0("<%s> : 2xx of another fork on trs(%u), its INVITE answered: ended by the stack(%s)", fn,
                  (unsigned)trsId, STR_SipRtn(r));
        return sipRtn_NotExist;
    }
    return sipRtn_OK;
}

namespace {
// The confirmed dialog of a 2xx, by Call-ID, tags and this side's
// Record-Route set, which the 2xx repeats below the values of the hops
// after this side: each tail of the 2xx's set is tried, the whole first (a
// miss there also tries none).
SipDlgCTX* confirmedOf(SipMsgId msgId, SipDlgKey* key, xui8 clustId)
{
    static xc8 set[SIP_DLG_ROUTE_ROOM];
    xui32      n = 0;
    if (sipDlgMsgGetRecRouteURI(msgId, set, sizeof(set), &n, SIP_DLG_MAX_ROUTE) != sipRtn_OK)
        n = 0;
    const xc8* v = set;
    SipDlgCTX* c = nullptr;
    for (xui32 skip = 0; skip <= n && c == nullptr; skip++) {
        const xui32 len = sipDlgRouteSetLen(v, SIP_DLG_ROUTE_ROOM - (xui32)(v - set), n - skip);
        if (len > sizeof(key->mRoute))
            break;
        memset(key->mRoute, 0, sizeof(key->mRoute));
        memcpy(key->mRoute, v, len);
        key->mRouteNum = n - skip;
        if (mgr()->mFindDlg(key, &c, clustId, uFalse) != sipRtn_OK)
            c = nullptr;
        if (skip < n)
            v = sipDlgRouteNext(v);
    }
    return c != nullptr && c->mDlgState == sipDlgState_Completed ? c : nullptr;
}
} // namespace

void SipDlgEntity::mAckAgain(SipMsgId msgId, const SipTpInfo& tpInfo)
{
    const char* fn = "SipDlgEntity::mAckAgain";
    SipDlgKey   key;
    xui32       cseq = 0;
    SipDlgCTX*  ctx = nullptr;
    if (sipDlgMsgGetCSeq(msgId, &cseq) == sipRtn_OK && cseq != 0 &&
        sipDlgUtilGetDlgKey(msgId, &key, uFalse) == sipRtn_OK && key.mLocalTag[0] != '\0' &&
        key.mRemoteTag[0] != '\0')
        ctx = confirmedOf(msgId, &key, tpInfo.mClusterId);
    // Only a CSeq of this side's INVITE: never one it has not sent.
    if (ctx == nullptr || cseq > ctx->mLocalCSeq) {
        sipTrsEndStray2xx(mSipEntity, 0, msgId, tpInfo);
        return;
    }
    // No sooner than its callee would resend it; the stack counts what it
    // refuses.
    if (sipDlgReAckDue(ctx->mDlgId, msgId, uFalse) != sipRtn_OK)
        return;
    SipMsgId ack = 0;
    SipRtn   rtn = ctx->mMakeAckOf(cseq, &ack);
    if (rtn == sipRtn_OK)
        rtn = sipTrsSendAckAlone(mSipEntity, ack, ctx->mTpInfo);
    RECV_INFO("<%s> : 2xx again for dialog(%lu), CSeq %u: ACK again. rtn(%u:%s)", fn, (unsigned long)ctx->mDlgId,
              (unsigned)cseq, (unsigned)rtn, STR_SipRtn(rtn));
}

SipRtn SipDlgEntity::mMatchDlgByRemoteTag(SipDlgTrs* pTrs, SipDlgKey* pKey, SipDlgCTX** ppCTX)
{
    const char* fn = "SipDlgEntity::mMatchDlgByRemoteTag";
    if (pTrs == nullptr || pKey == nullptr)
        return sipRtn_NotExist;
    for (xui32 i = 0; i < pTrs->mGetDlgNum(); i++) {
        SipDlgCTX* c = nullptr;
        if (mgr()->mFindDlg(pTrs->mGetDlgId(i), &c) != sipRtn_OK)
            continue;
        if (c->mRemoteTag[0] == '\0' || strncmp(c->mRemoteTag, pKey->mRemoteTag, SIP_DLG_TAG_LEN) == 0) {
            RECV_DEB0("<%s> : have dialog. remoteTag(%s)", fn, c->mRemoteTag);
            if (ppCTX != nullptr)
                *ppCTX = c;
            return sipRtn_OK;
        }
    }
    RECV_DEB0("<%s> : have no dialog. remoteTag(%s)", fn, pKey->mRemoteTag);
    return sipRtn_NotExist;
}

SipRtn SipDlgEntity::mMatchDlgCtx4Auth(SipDlgEvt* pEVT, SipDlgCTX** ppCTX)
{
    const char* fn = "SipDlgEntity::mMatchDlgCtx4Auth";
    if (!mIsValid) {
        RECV_MIN("<%s> SipDlgEntity is not allocated", fn);
        return sipRtn_NotAlloc;
    }
    // Credentials meant for a hop further on, or a nonce this side never
    // issued, are the peer's own: the request goes on as any other, and
    // nothing of them is told at WARN or above.
    SipDigestCredential cr;
    if (sipMsgGetValue(pEVT->mMsgId, sipMsgPDU_Authorization, &cr, sizeof(cr), 0) != sipRtn_OK &&
        sipMsgGetValue(pEVT->mMsgId, sipMsgPDU_ProxyAuthorization, &cr, sizeof(cr), 0) != sipRtn_OK) {
        RECV_DEB0("<%s> : get Digest credential fail", fn);
        return sipRtn_InvalidMsg;
    }
    if (!(cr.bit_mask & SipDigestCredential_algorithm_present)) {
        RECV_DEB0("<%s> : no algorithm", fn);
        return sipRtn_InvalidMsg;
    }
    xc8       text[160];
    xui16     len = 0;
    SipRtn    rtn;
    const xc8* nonce = (cr.bit_mask & SipDigestCredential_nonce_present) ? cr.mNonce : "";
    switch (cr.mAlgorithm) {
    case digestAlg_MD5:
    case digestAlg_MD5_sess:
        if ((rtn = sipUtilGetKeyValFrom2617Nonce(nonce, gKeyVal, sizeof(gKeyVal), &len)) != sipRtn_OK) {
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "<%s> : sipUtilGetKeyValFrom2617Nonce fail. nonce(%s)", fn,
                 esc(nonce, text, sizeof(text)));
            return sipRtn_InvalidMsg;
        }
        break;
    case digestAlg_AKAv1_MD5:
    case digestAlg_AKAv1_MD5_sess:
        if ((rtn = sipUtilGetKeyValFrom3310Nonce(nonce, 32, gKeyVal, sizeof(gKeyVal), &len)) != sipRtn_OK) {
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "<%s> : sipUtilGetKeyValFrom3310Nonce fail. nonce(%s)", fn,
                 esc(nonce, text, sizeof(text)));
            return sipRtn_InvalidMsg;
        }
        break;
    default:
        return sipRtn_InvalidMsg;
    }
    SipDlgId id = 0;
    if (len != sizeof(id)) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "<%s> : invalid nonce value(%s) len(%u) != (%u)", fn,
             esc(nonce, text, sizeof(text)), (unsigned)len, (unsigned)sizeof(id));
        return sipRtn_InvalidMsg;
    }
    memcpy(&id, gKeyVal, sizeof(id));
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "<%s> : nonce(%s) dialog(%lu)", fn, esc(nonce, text, sizeof(text)),
         (unsigned long)id);
    SipDlgCTX* c = nullptr;
    if ((rtn = mgr()->mFindDlg(id, &c)) != sipRtn_OK) {
        RECV_DEB0("<%s> : find dialog(%lu) fail. err(%u:%s)", fn, (unsigned long)id, (unsigned)rtn, STR_SipRtn(rtn));
        return sipRtn_InvalidMsg;
    }
    xc8 other[160];
    if (strncmp(c->mCallID, pEVT->mDlgKey.mCallID, SIP_DLG_CALLID_LEN) != 0) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : Call-ID not macthing. (%s) != (%s).", fn,
             esc(c->mCallID, text, sizeof(text)), esc(pEVT->mDlgKey.mCallID, other, sizeof(other)));
        return sipRtn_AuthErr;
    }
    if (strncmp(c->mRemoteTag, pEVT->mDlgKey.mRemoteTag, SIP_DLG_TAG_LEN) != 0) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : Remote-Tag not macthing. (%s) != (%s).", fn,
             esc(c->mRemoteTag, text, sizeof(text)), esc(pEVT->mDlgKey.mRemoteTag, other, sizeof(other)));
        return sipRtn_AuthErr;
    }
    // A SUBSCRIBE answers only a subscription whose first exchange failed:
    // an established dialog, or a call's, is not started again by it.
    if (pEVT->mMethod == sipMethod_SUBSCRIBE && (!c->mSubsBind || (c->bit_mask & SipDlgCTX_established))) {
        RECV_INFO("<%s> : dialog(%lu) is no challenged subscription", fn, (unsigned long)id);
        return sipRtn_InvalidMsg;
    }
    c->mDlgState = sipDlgState_Null;
    c->mSync();
    RECV_DEB0("<%s> : dialog(%lu) clear state to  %s", fn, (unsigned long)id, STR_SipDlgState(c->mDlgState));
    if (ppCTX != nullptr)
        *ppCTX = c;
    return sipRtn_OK;
}

// REFER and the NOTIFY of a REFER take their usage from the dialog.
SipDlgUsage sipDlgUsageInDialog(SipMethod method, const SipDlgCTX* pCTX)
{
    if (method == sipMethod_REFER)
        return pCTX->mDlgState == sipDlgState_Null ? sipDlgUsage_Subscription : sipDlgUsage_Call;
    if (method == sipMethod_NOTIFY)
        return (pCTX->bit_mask & SipDlgCTX_isRefer) ? sipDlgUsage_Call : sipDlgUsage_Subscription;
    return sipDlgUsage_None;
}

void SipDlgEntity::mUpdateForREFER(SipDlgEvt* pEVT, SipDlgCTX* pCTX)
{
    if (pEVT == nullptr || pCTX == nullptr || pEVT->mUsage != sipDlgUsage_None)
        return;
    pEVT->mUsage = sipDlgUsageInDialog(pEVT->mMethod, pCTX);
    if (pEVT->mMethod == sipMethod_REFER)
        RECV_DEB0("<%s> REFER is to %s", "SipDlgEntity::mUpdateForREFER", STR_SipDlgUsage(pEVT->mUsage));
    else if (pEVT->mMethod == sipMethod_NOTIFY)
        RECV_DEB0("<%s> NOTIFY is to %s", "SipDlgEntity::mUpdateForREFER", STR_SipDlgUsage(pEVT->mUsage));
}

SipRtn SipDlgEntity::mCheckUsage(SipDlgEvt* pEVT, SipDlgCTX* pCTX)
{
    const char*    fn = "SipDlgEntity::mCheckUsage";
    Boolean        bind = uFalse;
    SipDlgUsageVal val = 0;
    sipDlgGetUsageInfo(pCTX, pEVT->mUsage, &bind, &val);
    if (bind)
        return sipRtn_OK;
    SipDlgUsageInfo* u = mUsageOf(pEVT->mUsage);
    if (u == nullptr)
        return sipRtn_NotSupport;
    const SipDlgId id = pCTX->mDlgId;
    if (ULOG_ON(LOG_INFO, MOD_LIBPS))
        uLogGen(LOG_INFO, kSrc, __LINE__, "EVENT : %s dlgId(%lu) TP(%s) usageInfo(%p)",
                STR_SipDlgEvent(sipDlgEvent_Created), (unsigned long)id, STR_SipTpInfo(&pEVT->mTpInfo),
                (void*)(uintptr_t)val);
    // The usage gets copies: the row may go while it runs.
    xc8 localTag[SIP_DLG_TAG_LEN], remoteTag[SIP_DLG_TAG_LEN];
    sipDlgCopyText(localTag, sizeof(localTag), pCTX->mLocalTag, SIP_DLG_TAG_LEN);
    sipDlgCopyText(remoteTag, sizeof(remoteTag), pCTX->mRemoteTag, SIP_DLG_TAG_LEN);
    u->mEventFn(mSipEntity, id, sipDlgEvent_Created, pEVT->mTpInfo, val, localTag, remoteTag);
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = mgr()->mFindDlg(id, &c);
    if (rtn != sipRtn_OK) {
        RECV_MIN("<%s> : find dialog(%lu) fail. rtn(%u:%s)", fn, (unsigned long)id, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    sipDlgGetUsageInfo(c, pEVT->mUsage, &bind, &val);
    if (!bind) {
        RECV_MIN("<%s> : dialog(%lu) have no %s binding", fn, (unsigned long)id, STR_SipDlgUsage(pEVT->mUsage));
        return sipRtn_NotSupport;
    }
    return sipRtn_OK;
}

void SipDlgEntity::mNotifyMsg(SipDlgEvt* pEVT, SipDlgCTX* pCTX, xc8* encMsg, xui32 encMsgLen)
{
    SipDlgUsageInfo* u = mUsageOf(pEVT->mUsage);
    if (u == nullptr || pCTX == nullptr)
        return;
    SipDlgUsageVal val = 0;
    sipDlgGetUsageInfo(pCTX, pEVT->mUsage, nullptr, &val);
    if (ULOG_ON(LOG_INFO, MOD_LIBPS))
        uLogGen(LOG_INFO, kSrc, __LINE__, "RECV MSG : dlgId(%u) msgId(%u) TP(%s) usageInfo(%p)",
                (unsigned)sipDlgUtilGetUID(pCTX->mDlgId), (unsigned)pEVT->mMsgId, STR_SipTpInfo(&pEVT->mTpInfo),
                (void*)(uintptr_t)val);
    u->mMsgRecvFn(mSipEntity, pCTX->mDlgId, pEVT->mMsgId, pEVT->mTpInfo, val, encMsg, encMsgLen);
}

void SipDlgEntity::mHandleErr(SipDlgEvt* pEVT, SipDlgCTX* pCTX, xui16 respCode, const xc8* reason)
{
    const char* fn = "SipDlgEntity::mHandleErr";
    sipDlgUnusualTrace(mSipEntity, kNoTrace, pEVT);
    if (pEVT->mTrsId != 0) {
        if (pEVT->mMsgType == sipMsgType_Request && pEVT->mMethod != sipMethod_ACK) {
            sRefused.mAdd();
            mSendResp(respCode, pEVT->mTrsId, pEVT->mMsgId, reason);
        }
        RECV_DEB0("<%s> : sipTermTrs(%u)", fn, (unsigned)pEVT->mTrsId);
        sipTermTrs(mSipEntity, pEVT->mTrsId, uTrue);
    }
    if (pCTX != nullptr && createsDialog(pEVT))
        (void)mgr()->mDeleteDlg(pCTX);
}

void SipDlgEntity::mSendResp(xui16 respCode, SipTrsId trsId, SipMsgId reqId, const xc8* reason)
{
    const char* fn = "SipDlgEntity::mSendResp";
    SipMsgId    rspId = 0;
    SipRtn      rtn = sipTrsMakeResponse(mSipEntity, respCode, trsId, &rspId, const_cast<xc8*>(reason));
    if (rtn != sipRtn_OK) {
        RECV_MIN("<%s> : make response(%u) by trsId(%u) fail. err(%u:%s)", fn, (unsigned)respCode, (unsigned)trsId,
                 (unsigned)rtn, STR_SipRtn(rtn));
        return;
    }
    // The layer answers as the UAS here: the peer needs a To tag to match.
    // A CANCEL's answer carries the tag its INVITE's answers carry (RFC
    // 3261 9.2), once that INVITE's dialog has one.
    const SipDlgCTX* inv = cancelledDialog(mSipEntity, reqId);
    if ((rtn = inv != nullptr ? inv->mTagTo(rspId) : sipTagAnswerTo(mSipEntity, rspId)) != sipRtn_OK)
        RECV_MIN("<%s> : To tag of response(%u) not added. err(%u:%s)", fn, (unsigned)respCode, (unsigned)rtn,
                 STR_SipRtn(rtn));
    if ((rtn = sipTrsSend(mSipEntity, trsId, rspId, nullptr, nullptr, nullptr)) != sipRtn_OK) {
        RECV_MIN("<%s> : send msg(%u) fail. err(%u:%s)", fn, (unsigned)rspId, (unsigned)rtn, STR_SipRtn(rtn));
        sipMsgDelete(rspId);
        return;
    }
    RECV_DEB0("<%s> : response(%u) trsID(%u) OK", fn, (unsigned)respCode, (unsigned)trsId);
}

// A request whose Record-Route set is longer than a dialog keeps could be
// neither matched nor routed later: 500 naming the bound, not 481.
bool SipDlgEntity::mRefuseLongRouteSet(SipTrsId trsId, SipMsgId msgId)
{
    static_assert(SIP_DLG_MAX_RECV_ROUTE == 32, "the reason names the bound");
    static xc8 kReason[] = "More Than 32 Record-Route Values";
    xui32      n = 0;
    SipMethod  method = (SipMethod)0;
    xui16      code = 0;
    if (sipMsgGetValueCount(msgId, sipMsgPDU_RecRoute, &n) != sipRtn_OK || n <= SIP_DLG_MAX_RECV_ROUTE ||
        sipMsgGetType(msgId, &method, nullptr, &code) != sipRtn_OK || code != 0 || method == sipMethod_ACK)
        return false;
    RECV_DEB0("<%s> : %u Record-Route values, more than a dialog keeps(%u): 500", "SipDlgEntity::mProcRecvMsg",
              (unsigned)n, (unsigned)SIP_DLG_MAX_RECV_ROUTE);
    sRefused.mAdd();
    mSendResp(500, trsId, msgId, kReason);
    sipTermTrs(mSipEntity, trsId, uTrue);
    return true;
}

// Read again only on the way to a refusal: the common request reads its
// Record-Route once, where its dialog is made.
bool SipDlgEntity::mRouteSetTooLong(SipMsgId msgId)
{
    static SipDlgRouteSet sSet;
    xui32                 n = 0;
    return sipDlgMsgGetRecRouteSet(msgId, sSet, SIP_DLG_RECV_ROUTE_ROOM, &n, SIP_DLG_MAX_RECV_ROUTE) ==
           sipRtn_ResourceLimit;
}

void SipDlgEntity::mRefuseUnread(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xui16 code, const xc8* reason)
{
    const char* fn = "SipDlgEntity::mRefuseUnread";
    RECV_DEB0("<%s> : key of msg(%u) unreadable: %u", fn, (unsigned)msgId, (unsigned)code);
    sRefused.mAdd();
    if (trsId != 0) {
        mSendResp(code, trsId, msgId, reason);
        sipTermTrs(mSipEntity, trsId, uTrue);
        return;
    }
    SipMsgValEntity* v = mSipEntity->mMsgValEntity;
    SipMsgId         rsp = 0;
    if (v == nullptr || v->mMakeResponse(msgId, code, &rsp, const_cast<xc8*>(reason)) != sipRtn_OK)
        return;
    xui32 len = 0;
    (void)sipTpSend(mSipEntity, rsp, tpInfo, nullptr, &len);
    sipMsgDelete(rsp);
}
