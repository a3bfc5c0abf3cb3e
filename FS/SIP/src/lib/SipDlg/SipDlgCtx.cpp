// Operations of the dialog context: state update, route sets, key-hash
// entry, in-dialog requests and responses, binding, setters and snapshot.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStrCopy.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"

SipDlgCtxEnv g_sipDlgCtxEnv = {nullptr, nullptr, nullptr};

namespace {

const char kSrc[] = "SipDlgCtx.cpp";

// Process-wide scratch (one thread): header values of built messages and the
// Record-Route values of a message. A request brings at most what a dialog
// keeps; a response may carry the path on both sides of this node, of which
// the dialog keeps one.
xc8             gHdrBuff[4096];
constexpr xui32 kRspRouteMax = 2 * SIP_DLG_MAX_ROUTE;
xc8             gRecRoute[2 * SIP_DLG_ROUTE_ROOM];

#define DLG_MIN(...) ULOG(LOG_MIN, MOD_APP, kSrc, __VA_ARGS__)

bool isMethod3(SipMethod m)
{
    return m == sipMethod_INVITE || m == sipMethod_SUBSCRIBE || m == sipMethod_REFER;
}

bool bothTags(const SipDlgEvt* e)
{
    return e->mDlgKey.mLocalTag[0] != '\0' && e->mDlgKey.mRemoteTag[0] != '\0';
}

// Whether a received response's Record-Route result is the values' own
// fault (they do not read, or are more values or bytes than a route set
// takes), not a broken set of the node's nor a 2xx that left out the
// node's own values, which keeps its refusal.
bool unheldRoute(SipRtn rtn) { return rtn != sipRtn_OK && rtn != sipRtn_InternalErr && rtn != sipRtn_InvalidMsg; }

// Whether the first num values of a received answer's set, read into
// gRecRoute, fit a route set: refused whole when they do not. As a received
// request's, they leave a value, and its text, for this node's own, which
// the answer carries on when it is relayed.
SipRtn fitsRouteSet(xui32 num)
{
    if (num > SIP_DLG_MAX_RECV_ROUTE ||
        sipDlgRouteSetLen(gRecRoute, sizeof(gRecRoute), num) > SIP_DLG_RECV_ROUTE_ROOM)
        return sipRtn_ResourceLimit;
    return sipRtn_OK;
}

// A stored set others wrote: its count never trusted to bound a walk on
// its own. *pLen, when given, takes the bytes it uses.
SipRtn checkRouteSet(const char* fn, const xc8* set, xui32 num, xui32* pLen = nullptr)
{
    if (num > SIP_DLG_MAX_ROUTE) {
        DLG_MIN("<%s> : routeNum(%u) > maxRouteNum(%u)", fn, num, SIP_DLG_MAX_ROUTE);
        return sipRtn_InternalErr;
    }
    const xui32 len = sipDlgRouteSetLen(set, SIP_DLG_ROUTE_ROOM, num);
    if (len > SIP_DLG_ROUTE_ROOM) {
        DLG_MIN("<%s> : %u routes do not fit a route set(%u bytes)", fn, num, SIP_DLG_ROUTE_ROOM);
        return sipRtn_InternalErr;
    }
    if (pLen != nullptr)
        *pLen = len;
    return sipRtn_OK;
}

// Adds one raw header value composed in gHdrBuff; logs a failure with the
// builder's line.
SipRtn addRaw(const char* fn, const char* what, SipMsgId msgId, const char* header, xui32 len, Boolean toLast)
{
    xc8 name[64];
    sipDlgCopyText(name, sizeof(name), header, sizeof(name));
    SipMsgHdrValue v{gHdrBuff, len};
    SipRtn         rtn = sipMsgAddHdrValue(msgId, name, v, toLast);
    if (rtn != sipRtn_OK)
        DLG_MIN("<%s> : make %s. set header(%s) value(%.*s) fail. err(%u:%s)", fn, what, header, (int)len, gHdrBuff,
                (unsigned)rtn, STR_SipRtn(rtn));
    return rtn;
}

xui32 compose(const char* fmt, const char* a, const char* b)
{
    int n = b != nullptr ? snprintf(gHdrBuff, sizeof(gHdrBuff), fmt, a, b) : snprintf(gHdrBuff, sizeof(gHdrBuff), fmt, a);
    if (n < 0)
        return 0;
    return (xui32)n < sizeof(gHdrBuff) ? (xui32)n : (xui32)sizeof(gHdrBuff) - 1;
}

// From or To of an in-dialog request. A bare URI with parameters or
// headers goes in angle brackets, or the peer reads them as the header's.
xui32 composeAddr(const xc8* uri, const xc8* tag)
{
    const bool wrap = uri[strcspn(uri, ";?")] != '\0' && strchr(uri, '<') == nullptr;
    if (tag[0] == '\0')
        return wrap ? compose("<%s>", uri, nullptr) : compose("%s", uri, nullptr);
    return wrap ? compose("<%s>;tag=%s", uri, tag) : compose("%s;tag=%s", uri, tag);
}

xui32 copyRaw(const xc8* text, xui32 max)
{
    sipDlgCopyText(gHdrBuff, sizeof(gHdrBuff), text, max);
    return (xui32)strlen(gHdrBuff);
}

} // namespace

SipDlgTCtx* sipDlgCtxFindTCtx(SipDlgCTX* pDLG)
{
    SipDlgTCtxSeam* seam = g_sipDlgCtxEnv.mSeam;
    return seam != nullptr ? seam->mFindTCTX(pDLG) : nullptr;
}

// --- State update ---------------------------------------------------------------------

namespace {

// "tag from To": the To tag of a response, ours when we send it.
SipRtn saveToTag(SipDlgCTX* d, SipMsgId msgId, Boolean isSend)
{
    const char* fn = "SipDlgCTX::mUpdateDlgCtx";
    xc8*        dst = isSend ? d->mLocalTag : d->mRemoteTag;
    SipRtn      rtn = sipDlgMsgGetTo(msgId, nullptr, 0, dst, SIP_DLG_TAG_LEN);
    if (rtn != sipRtn_OK)
        return rtn;
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) save %s(%s)", fn, (unsigned long)d->mDlgId,
         isSend ? "LocalTag" : "RemoteTag", dst);
    return sipRtn_OK;
}

// A NOTIFY before the 2xx to our SUBSCRIBE makes the dialog as a request
// opening one does: the notifier's tag, its Contact as the remote target,
// its Record-Route values in order as the route set.
SipRtn takeEarlyNotify(SipDlgCTX* d, const SipDlgEvt* e)
{
    const char* fn = "SipDlgCTX::mUpdateDlgCtx";
    xui32       n = 0;
    SipDlgURI   contact;
    SipRtn      rtn = sipDlgMsgGetRecRouteSet(e->mMsgId, gRecRoute, SIP_DLG_ROUTE_ROOM, &n, SIP_DLG_MAX_ROUTE);
    if (rtn == sipRtn_OK && (rtn = sipDlgMsgGetContact(e->mMsgId, contact, sizeof(contact))) != sipRtn_OK)
        DLG_MIN("<%s> : dialog(%lu) NOTIFY before 2xx has no Contact", fn, (unsigned long)d->mDlgId);
    if (rtn != sipRtn_OK)
        return rtn;
    d->mDeleteEarlyKey();
    sipDlgCopyText(d->mRemoteTag, SIP_DLG_TAG_LEN, e->mDlgKey.mRemoteTag, SIP_DLG_TAG_LEN);
    sipDlgCopyText(d->mRemoteTargetURI, SIP_DLG_URI_LEN, contact, SIP_DLG_URI_LEN);
    memcpy(d->mRouteSet, gRecRoute, sipDlgRouteSetLen(gRecRoute, SIP_DLG_ROUTE_ROOM, n));
    d->mRouteNum = n;
    d->bit_mask |= SipDlgCTX_routeSetFixed | SipDlgCTX_established;
    if ((rtn = d->mInsertToHash(sipDlgUtilGetClustId(d->mDlgId))) != sipRtn_OK)
        return rtn;
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) made by NOTIFY before 2xx. RemoteTag(%s)", fn,
         (unsigned long)d->mDlgId, d->mRemoteTag);
    return sipRtn_OK;
}

// The route set a response makes. A received response whose Record-Route
// the dialog cannot hold (does not read, more values or bytes than a route
// set takes) is the peer's fault, marked for the dialog's user; a 2xx still
// confirms the dialog, without a route set, so that it can be acknowledged
// and ended.
SipRtn takeRoute(SipDlgCTX* d, const SipDlgEvt* e, Boolean isSend)
{
    const SipRtn rtn = d->mConstructRoute(e->mMsgId, e->mMsgType, e->mRspCls);
    if (isSend)
        return rtn;
    if (rtn == sipRtn_OK)
        d->bit_mask &= ~SipDlgCTX_routeSetUnheld;
    if (!unheldRoute(rtn))
        return rtn;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) received %s(%u) has a Record-Route it cannot hold. err(%u:%s)",
         "SipDlgCTX::mUpdateDlgCtx", (unsigned long)d->mDlgId, STR_SipMethod(e->mMethod, uTrue), e->mRspCode,
         (unsigned)rtn, STR_SipRtn(rtn));
    d->bit_mask |= SipDlgCTX_routeSetUnheld;
    if (e->mRspCls != sipRspCls_2xx)
        return rtn;
    d->mRouteNum = 0;
    d->bit_mask |= SipDlgCTX_routeSetFixed;
    return sipRtn_OK;
}

void changeState(SipDlgCTX* d, SipDlgState next)
{
    if (d->mDlgState == next)
        return;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) %s change to %s", "SipDlgCTX::mUpdateDlgCtx",
         (unsigned long)d->mDlgId, STR_SipDlgState(d->mDlgState), STR_SipDlgState(next));
    d->mDlgState = next;
}

} // namespace

SipRtn SipDlgCTX::mUpdateDlgCtx(SipDlgEvt* pEVT, Boolean isSend)
{
    const char* fn = "SipDlgCTX::mUpdateDlgCtx";
    if (pEVT == nullptr)
        return sipRtn_BadArg;
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) %s %s %s %s %s", fn, (unsigned long)mDlgId,
         STR_SipDlgState(mDlgState), STR_SipMsgType(pEVT->mMsgType), STR_SipMethod(pEVT->mMethod, uTrue),
         STR_SipRspCls(pEVT->mRspCls), isSend ? "SEND" : "RECV");

    SipDlgTCtx* tctx = sipDlgCtxFindTCtx(this);
    if (tctx == nullptr) {
        DLG_MIN("<%s> : dialog(%lu) is not loaded TCtx", fn, (unsigned long)mDlgId);
        return sipRtn_InternalErr;
    }
    const bool     isReq = pEVT->mMsgType == sipMsgType_Request;
    const SipMsgId msgId = pEVT->mMsgId;
    SipRtn         rtn;

    // Checks of a received request. What fails them is the peer's (an ACK
    // repeated, a CANCEL late, a CSeq out of order): told at INFO.
    if (!isSend && isReq) {
        if (pEVT->mMethod == sipMethod_ACK || pEVT->mMethod == sipMethod_CANCEL) {
            // Of the INVITE of its own CSeq: one answered before (a 408
            // the sender retried) may still wait for its ACK.
            SipDlgTrsRef trs{};
            if (!g_sipDlgCtxEnv.mSeam->mFindTrs(tctx, sipMethod_INVITE, pEVT->mCSeq, uFalse, &trs)) {
                ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) no INVITE transaction of %s:%u", fn,
                     (unsigned long)mDlgId, STR_SipMethod(pEVT->mMethod, uTrue), pEVT->mCSeq);
                return sipRtn_BadState;
            }
        } else if ((xi32)(pEVT->mCSeq - mRemoteCSeq) < 0) {
            // Sequence numbers wrap: the order is the signed difference.
            ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) invalid %s remote cseq number. dialog(%u) < msg(%u)",
                 fn, (unsigned long)mDlgId, STR_SipMethod(pEVT->mMethod, uTrue), mRemoteCSeq, pEVT->mCSeq);
            return sipRtn_BadState;
        }
    }

    // Target refresh.
    const bool is2xx = pEVT->mRspCls == sipRspCls_2xx;
    const bool is1xx = pEVT->mRspCls == sipRspCls_1xx && pEVT->mRspCode != 100;
    if ((!isReq && (is2xx || is1xx) && isMethod3(pEVT->mMethod)) || (isReq && pEVT->mMethod == sipMethod_INVITE)) {
        SipDlgURI contact;
        rtn = sipDlgMsgGetContact(msgId, contact, sizeof(contact));
        if (rtn != sipRtn_OK) {
            if (is1xx) {
                ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) 18x response have no Contact", fn,
                     (unsigned long)mDlgId);
            } else if (isSend && is2xx && (bit_mask & SipDlgCTX_established)) {
                // A re-INVITE's 2xx relayed as its peer sent it: the
                // dialog keeps its target.
                ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) 2xx sent without a Contact keeps the local target",
                     fn, (unsigned long)mDlgId);
            } else if (isSend) {
                DLG_MIN("<%s> : dialog(%lu) 2xx response or INVITE have no Contact. rspCls(%s)", fn,
                        (unsigned long)mDlgId, STR_SipRspCls(pEVT->mRspCls));
                return rtn;
            } else {
                // The peer's fault. A 2xx still confirms the dialog, so that
                // its user can acknowledge and end it: the first one on the
                // INVITE's Request-URI, as RFC 3261 leaves no better target
                // (a fork's copy holds another fork's); a later one keeps
                // the target the dialog has.
                ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) received %s has no usable Contact. err(%u:%s)",
                     fn, (unsigned long)mDlgId, isReq ? "INVITE" : "2xx response", (unsigned)rtn, STR_SipRtn(rtn));
                if (isReq)
                    return rtn;
                if (!(bit_mask & SipDlgCTX_routeSetFixed))
                    sipDlgCopyText(mRemoteTargetURI, SIP_DLG_URI_LEN, mReqURI, SIP_DLG_URI_LEN);
            }
        } else {
            xc8* target = isSend ? mLocalTargetURI : mRemoteTargetURI;
            if (strncmp(target, contact, SIP_DLG_URI_LEN) != 0) {
                sipDlgCopyText(target, SIP_DLG_URI_LEN, contact, SIP_DLG_URI_LEN);
                ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) save %s(%s)", fn, (unsigned long)mDlgId,
                     isSend ? "LocalTargetURI" : "RemoteTargetURI", target);
            }
        }
    }

    // State transition.
    const xui8 clust = pEVT->mTpInfo.mClusterId;
    const bool non2xxFinal = !isReq && SIP_DLG_IS_NON_2xx_FINAL(pEVT->mRspCls);
    const SipDlgTrsImpact impact = isReq ? sipDlgTrsImpact_Transaction : sipDlgMsgGetImpact(pEVT->mRspCode);
    const SipDlgState fromState = mDlgState;
    switch (mDlgState) {
    case sipDlgState_Null:
        if (isReq && isSend) {
            if ((rtn = sipDlgMsgGetReqURI(msgId, mReqURI, SIP_DLG_URI_LEN)) != sipRtn_OK)
                return rtn;
            sipDlgCopyText(mRemoteTargetURI, SIP_DLG_URI_LEN, mReqURI, SIP_DLG_URI_LEN);
            if ((rtn = sipDlgMsgGetCallID(msgId, mCallID, SIP_DLG_CALLID_LEN)) != sipRtn_OK ||
                (rtn = sipDlgMsgGetTo(msgId, mRemoteURI, SIP_DLG_URI_LEN, nullptr, 0)) != sipRtn_OK ||
                (rtn = sipDlgMsgGetFrom(msgId, mLocalURI, SIP_DLG_URI_LEN, mLocalTag, SIP_DLG_TAG_LEN)) !=
                    sipRtn_OK ||
                (rtn = sipDlgMsgGetCSeq(msgId, &mLocalCSeq)) != sipRtn_OK ||
                (rtn = sipDlgMsgGetContact(msgId, mLocalTargetURI, SIP_DLG_URI_LEN)) != sipRtn_OK ||
                (rtn = mConstructRoute(msgId, pEVT->mMsgType, pEVT->mRspCls)) != sipRtn_OK)
                return rtn;
            mInitInvCSeq = mLocalCSeq;
            ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) save %s(%s)", fn, (unsigned long)mDlgId, "ReqURI",
                 mReqURI);
            changeState(this, sipDlgState_Trying);
            // Without it a NOTIFY ahead of the 2xx finds no dialog.
            if (pEVT->mMethod == sipMethod_SUBSCRIBE && mDlgType == sipDlgType_orig)
                (void)mInsertEarlyKey();
        } else if (isReq) {
            mInitInvCSeq = mRemoteCSeq;
            mRemoteCSeq = pEVT->mCSeq;
            changeState(this, sipDlgState_Trying);
        } else if (bothTags(pEVT)) {
            if ((rtn = takeRoute(this, pEVT, isSend)) != sipRtn_OK)
                return rtn;
            if ((rtn = mInsertToHash(clust)) != sipRtn_OK) {
                DLG_MIN("<%s> : insertToHash() Fail", fn);
                return rtn;
            }
            changeState(this, sipDlgState_Completed);
        } else {
            DLG_MIN("<%s> :dialog(%lu) invalid %s %s", fn, (unsigned long)mDlgId, STR_SipDlgState(mDlgState),
                    STR_SipMsgType(pEVT->mMsgType));
            return sipRtn_BadState;
        }
        break;
    case sipDlgState_Trying:
        if (isReq) {
            if (!isSend && pEVT->mMethod == sipMethod_NOTIFY && (bit_mask & SipDlgCTX_earlyInHash)) {
                if ((rtn = takeEarlyNotify(this, pEVT)) != sipRtn_OK)
                    return rtn;
                changeState(this, sipDlgState_Completed);
            }
            break;
        }
        if (non2xxFinal) {
            mDeleteEarlyKey();
            (void)mConstructRoute(msgId, pEVT->mMsgType, pEVT->mRspCls);
            if ((rtn = saveToTag(this, msgId, isSend)) != sipRtn_OK)
                return rtn;
            if (impact != sipDlgTrsImpact_Transaction || isMethod3(pEVT->mMethod))
                changeState(this, sipDlgState_Terminated);
            else
                ULOG(LOG_INFO, MOD_LIBPS, kSrc,
                     "<%s> : dialog(%lu) %s response(%u) is non-2xx final. but state(%s) not changed", fn,
                     (unsigned long)mDlgId, STR_SipMethod(pEVT->mMethod, uTrue), pEVT->mRspCode,
                     STR_SipDlgState(mDlgState));
        } else if ((is2xx || (pEVT->mRspCode >= 180 && pEVT->mRspCode <= 189)) && bothTags(pEVT)) {
            mDeleteEarlyKey();
            if ((rtn = saveToTag(this, msgId, isSend)) != sipRtn_OK ||
                (rtn = takeRoute(this, pEVT, isSend)) != sipRtn_OK || (rtn = mInsertToHash(clust)) != sipRtn_OK)
                return rtn;
            changeState(this, sipDlgState_Completed);
        }
        break;
    case sipDlgState_Completed:
        if (isReq)
            break;
        if (non2xxFinal) {
            if (!(bit_mask & SipDlgCTX_inHash) && (rtn = saveToTag(this, msgId, isSend)) != sipRtn_OK)
                return rtn;
            if (impact != sipDlgTrsImpact_Transaction)
                changeState(this, sipDlgState_Terminated);
        } else if (is2xx && pEVT->mMethod == sipMethod_INVITE && !(bit_mask & SipDlgCTX_routeSetFixed)) {
            // Tags and route set may change: leave the hash under the old key.
            if (mDeleteInHash(clust) != sipRtn_OK)
                DLG_MIN("<%s> : mDeleteInHash() Fail", fn);
            if ((rtn = saveToTag(this, msgId, isSend)) != sipRtn_OK ||
                (rtn = takeRoute(this, pEVT, isSend)) != sipRtn_OK || (rtn = mInsertToHash(clust)) != sipRtn_OK)
                return rtn;
        }
        break;
    case sipDlgState_Terminated:
        break;
    default:
        DLG_MIN("<%s> : invalid %s", fn, STR_SipDlgState(mDlgState));
        return sipRtn_InternalErr;
    }

    // CSeq of a request outside Null (a request in Null is recorded by its
    // transition). An ACK or CANCEL takes its INVITE's number: no new
    // request of the dialog, it moves nothing (RFC 3261 12.2.1.1).
    if (isReq && fromState != sipDlgState_Null && pEVT->mMethod != sipMethod_ACK &&
        pEVT->mMethod != sipMethod_CANCEL) {
        xui32* seq = isSend ? &mLocalCSeq : &mRemoteCSeq;
        *seq = pEVT->mCSeq;
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) save %s(%u)", fn, (unsigned long)mDlgId,
             isSend ? "LocalCSeq" : "RemoteCSeq", *seq);
    }

    if (isReq && pEVT->mMethod == sipMethod_REFER) {
        bit_mask |= SipDlgCTX_isRefer;
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) set isDialog REFER", fn, (unsigned long)mDlgId);
    }
    if (!isReq && is2xx && (pEVT->mMethod == sipMethod_INVITE || pEVT->mMethod == sipMethod_SUBSCRIBE))
        bit_mask |= SipDlgCTX_established;
    if (isReq && pEVT->mMethod == sipMethod_BYE)
        bit_mask &= ~SipDlgCTX_established;

    mSync();
    return sipRtn_OK;
}

// --- Route sets --------------------------------------------------------------------------

SipRtn SipDlgCTX::mConstructRoute(SipMsgId msgId, SipMsgType msgType, SipRspCls rspCls)
{
    const char* fn = "SipDlgCTX::mConstructRoute";
    const bool  orig = mDlgType == sipDlgType_orig;
    const bool  isReq = msgType == sipMsgType_Request;
    // Originating requests and terminating responses fill the record-route set.
    const bool  recSide = orig == isReq;
    const xui32 fixed = recSide ? SipDlgCTX_recRouteSetFixed : SipDlgCTX_routeSetFixed;
    if (bit_mask & fixed)
        return sipRtn_OK;
    if (mDlgType != sipDlgType_orig && mDlgType != sipDlgType_term) {
        DLG_MIN("<%s> : invalid %s", fn, "SipDlgType");
        return sipRtn_InternalErr;
    }
    xc8*        set = recSide ? mRecRouteSet : mRouteSet;
    xui32*      setNum = recSide ? &mRecRouteNum : &mRouteNum;
    const char* what = recSide ? "RecRoute" : "Route";

    // A received request (a terminating dialog's) leaves room for the value
    // this node puts on top when it forwards it.
    const xui32 reqRoom = orig ? SIP_DLG_ROUTE_ROOM : SIP_DLG_RECV_ROUTE_ROOM;
    const xui32 reqMax = orig ? SIP_DLG_MAX_ROUTE : SIP_DLG_MAX_RECV_ROUTE;
    const xui32 room = isReq ? reqRoom : (xui32)sizeof(gRecRoute);
    const xui32 max = isReq ? reqMax : kRspRouteMax;
    // The route set keeps each value whole, the record-route set as the
    // dialog's key compares it.
    xui32       n = 0;
    SipRtn      rtn = recSide ? sipDlgMsgGetRecRouteURI(msgId, gRecRoute, room, &n, max)
                              : sipDlgMsgGetRecRouteSet(msgId, gRecRoute, room, &n, max);
    if (rtn != sipRtn_OK)
        return rtn;
    const bool deb = ULOG_ON(LOG_DEB3, MOD_LIBPS);

    if (isReq) {
        // The request's values in order.
        memcpy(set, gRecRoute, sipDlgRouteSetLen(gRecRoute, SIP_DLG_ROUTE_ROOM, n));
        const xc8* v = set;
        for (xui32 i = 0; deb && i < n; i++, v = sipDlgRouteNext(v))
            uLogGen(LOG_DEB3, kSrc, __LINE__, "<%s> : dialog(%lu) update %s[%u:%s]", fn, (unsigned long)mDlgId,
                    what, i, v);
        *setNum = n;
        bit_mask |= fixed;
        return sipRtn_OK;
    }

    // A response: its values above those the other set holds, reversed.
    const xc8*  known = orig ? mRecRouteSet : mRouteSet;
    const xui32 knownNum = orig ? mRecRouteNum : mRouteNum;
    if ((rtn = checkRouteSet(fn, known, knownNum)) != sipRtn_OK)
        return rtn;
    // Where each value of the source starts, to lay them down reversed.
    const xc8* src = gRecRoute;
    xui32      srcNum = n;
    // Values of the route set laid into the record-route set take its form.
    bool       keyForm = false;
    if (!orig && n == 0 && rspCls >= sipRspCls_4xx && rspCls <= sipRspCls_6xx) {
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) routeNum[0] & rspCls is Fail", fn,
             (unsigned long)mDlgId);
        // The route set, reversed, becomes the record-route set: from a
        // copy, since both lie in this record.
        memcpy(gRecRoute, known, sipDlgRouteSetLen(known, SIP_DLG_ROUTE_ROOM, knownNum));
        keyForm = true;
        srcNum = knownNum;
        set = mRecRouteSet;
        setNum = &mRecRouteNum;
        what = "Rec-Route";
    } else {
        if (n < knownNum && orig && rspCls >= sipRspCls_3xx && rspCls <= sipRspCls_6xx) {
            // A failure ends the dialog and need not echo the Record-Route;
            // its ACK follows the INVITE's route.
            ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) rec-route(%u) of a failure: route set kept", fn,
                 (unsigned long)mDlgId, n);
            return sipRtn_OK;
        }
        if (n < knownNum) {
            // A received answer that left out values is its sender's doing.
            if (recSide)
                DLG_MIN("<%s> : rec-route(%u) in request is larger than rec-route(%u) in response", fn, knownNum, n);
            else
                ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : rec-route(%u) in request is larger than rec-route(%u) in response",
                     fn, knownNum, n);
            return sipRtn_InvalidMsg;
        }
        srcNum = n - knownNum;
    }
    // A received response's values are the peer's: its user tells that.
    if (!recSide && (rtn = fitsRouteSet(srcNum)) != sipRtn_OK)
        return rtn;
    if (srcNum > SIP_DLG_MAX_ROUTE) {
        DLG_MIN("<%s> : routeNum(%u) > maxRouteNum(%u)", fn, srcNum, SIP_DLG_MAX_ROUTE);
        return sipRtn_InternalErr;
    }
    const xc8* at[SIP_DLG_MAX_ROUTE];
    const xc8* v = src;
    for (xui32 i = 0; i < srcNum; i++, v = sipDlgRouteNext(v))
        at[i] = v;
    // The values kept are the first srcNum: refused whole when they do not fit.
    if ((xui32)(v - src) > SIP_DLG_ROUTE_ROOM) {
        DLG_MIN("<%s> : %u routes do not fit a route set(%u bytes)", fn, srcNum, SIP_DLG_ROUTE_ROOM);
        return sipRtn_ResourceLimit;
    }
    xui32 used = 0;
    for (xui32 i = 0; i < srcNum; i++) {
        const xc8* t = at[srcNum - 1 - i];
        xc8        key[SIP_DLG_ROUTE_ROOM];
        xui32      len = 0;
        if (keyForm && (rtn = sipDlgRouteKeyForm(t, key, sizeof(key), &len)) != sipRtn_OK) {
            *setNum = 0;
            return rtn;
        }
        // Reversed, the same texts take the same bytes; a value in the
        // key's form may not.
        if (!sipDlgRouteSetAdd(set, SIP_DLG_ROUTE_ROOM, &used, keyForm ? key : t, keyForm ? len : (xui32)strlen(t))) {
            DLG_MIN("<%s> : %u routes do not fit a route set(%u bytes)", fn, srcNum, SIP_DLG_ROUTE_ROOM);
            *setNum = 0;
            return sipRtn_ResourceLimit;
        }
        if (deb)
            uLogGen(LOG_DEB3, kSrc, __LINE__, "<%s> : dialog(%lu) update %s[%u:%s]", fn, (unsigned long)mDlgId,
                    what, i, t);
    }
    *setNum = srcNum;
    if (rspCls == sipRspCls_2xx)
        bit_mask |= fixed;
    return sipRtn_OK;
}

bool SipDlgCTX::mHoldsRouteOf(SipMsgId msgId) const
{
    xui32  n = 0;
    SipRtn rtn = sipDlgMsgGetRecRouteSet(msgId, gRecRoute, sizeof(gRecRoute), &n, kRspRouteMax);
    // The values above this side's own, as mConstructRoute keeps them.
    if (rtn == sipRtn_OK && n >= mRecRouteNum)
        rtn = fitsRouteSet(n - mRecRouteNum);
    return !unheldRoute(rtn);
}

// --- Key hash ------------------------------------------------------------------------------

SipRtn SipDlgCTX::mMakeHashKey(SipDlgKey* pKey)
{
    const char* fn = "SipDlgCTX::mMakeHashKey";
    if (pKey == nullptr)
        return sipRtn_BadArg;
    memset(pKey, 0, sizeof(*pKey));
    sipDlgCopyText(pKey->mCallID, SIP_DLG_CALLID_LEN, mCallID, SIP_DLG_CALLID_LEN);
    sipDlgCopyText(pKey->mLocalTag, SIP_DLG_TAG_LEN, mLocalTag, SIP_DLG_TAG_LEN);
    sipDlgCopyText(pKey->mRemoteTag, SIP_DLG_TAG_LEN, mRemoteTag, SIP_DLG_TAG_LEN);
    pKey->mRouteNum = mRecRouteNum;
    const xui32 len = sipDlgRouteSetLen(mRecRouteSet, SIP_DLG_ROUTE_ROOM, mRecRouteNum);
    if (mRecRouteNum <= SIP_DLG_MAX_ROUTE && len <= SIP_DLG_ROUTE_ROOM)
        memcpy(pKey->mRoute, mRecRouteSet, len);
    else
        DLG_MIN("<%s> : RecRouteNum(%u) > maxRouteNum(%u)", fn, mRecRouteNum, SIP_DLG_MAX_ROUTE);
    if (ULOG_ON(LOG_DEB2, MOD_APP)) {
        uLogGen(LOG_DEB2, kSrc, __LINE__,
                "[SipDlgCTX::mMakeHashKey] pKey->mCallID(%s), pKey->mLocalTag(%s), pKey->mRemoteTag(%s), "
                "pKey->mRouteNum(%d)",
                pKey->mCallID, pKey->mLocalTag, pKey->mRemoteTag, (int)pKey->mRouteNum);
        uLogGen(LOG_DEB2, kSrc, __LINE__,
                "[SipDlgCTX::mMakeHashKey] mCallID(%s), mLocalTag(%s), mRemoteTag(%s), mRecRouteNum(%d)",
                pKey->mCallID, pKey->mLocalTag, pKey->mRemoteTag, (int)mRecRouteNum);
    }
    return sipRtn_OK;
}

SipRtn SipDlgCTX::mInsertToHash(xui8 clustID)
{
    const char* fn = "SipDlgCTX::mInsertToHash";
    if (bit_mask & SipDlgCTX_inHash)
        return sipRtn_OK;
    SipDlgShm* shm = g_sipDlgCtxEnv.mShm;
    if (shm == nullptr || shm->mShmHash == nullptr) {
        DLG_MIN("<%s> : ShmHash is NULL", fn);
        return sipRtn_InternalErr;
    }
    SipDlgKey key;
    mMakeHashKey(&key);
    SipDlgShmHashObj obj{mDlgId};
    Boolean          exist = uFalse;
    if (shm->mShmHash->mInsert(clustID, &key, sizeof(key), &obj, nullptr, nullptr, &exist) == nullptr) {
        if (exist) {
            bit_mask |= SipDlgCTX_inHash;
            DLG_MIN("<%s> : insert dialog(%lu) to HashTable: key already present", fn, (unsigned long)mDlgId);
        } else {
            DLG_MIN("<%s> : insert dialog(%lu) to HashTable fail. err(%s)", fn, (unsigned long)mDlgId,
                    errorData.string);
        }
        return sipRtn_InternalErr;
    }
    bit_mask |= SipDlgCTX_inHash;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : insert dialog(%lu) to HashTable OK. clustID(%u) key : %s", fn,
         (unsigned long)mDlgId, (unsigned)clustID, STR_SipDlgKey(&key, nullptr, 0));
    return sipRtn_OK;
}

SipRtn SipDlgCTX::mDeleteInHash(xui8 clustID)
{
    const char* fn = "SipDlgCTX::mDeleteInHash";
    if (!(bit_mask & SipDlgCTX_inHash))
        return sipRtn_OK;
    SipDlgShm* shm = g_sipDlgCtxEnv.mShm;
    if (shm == nullptr || shm->mShmHash == nullptr) {
        DLG_MIN("<%s> : ShmHash is NULL", fn);
        return sipRtn_InternalErr;
    }
    SipDlgKey key;
    mMakeHashKey(&key);
    if (shm->mShmHash->mDelete(clustID, &key, sizeof(key)))
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : delete dialog(%u) in HasnTable  OK. clustID(%u) key : %s", fn,
             (unsigned)sipDlgUtilGetUID(mDlgId), (unsigned)clustID, STR_SipDlgKey(&key, nullptr, 0));
    else
        DLG_MIN("<%s> : delete dialog(%u) in HashTable fail. %s", fn, (unsigned)sipDlgUtilGetUID(mDlgId),
                errorData.string);
    bit_mask &= ~SipDlgCTX_inHash;
    return sipRtn_OK;
}

void SipDlgCTX::sMakeEarlyKey(SipDlgKey* pKey, const xc8* callId, const xc8* localTag)
{
    memset(pKey, 0, sizeof(*pKey));
    sipDlgCopyText(pKey->mCallID, SIP_DLG_CALLID_LEN, callId, SIP_DLG_CALLID_LEN);
    sipDlgCopyText(pKey->mLocalTag, SIP_DLG_TAG_LEN, localTag, SIP_DLG_TAG_LEN);
}

SipRtn SipDlgCTX::mInsertEarlyKey()
{
    const char* fn = "SipDlgCTX::mInsertEarlyKey";
    SipDlgShm*  shm = g_sipDlgCtxEnv.mShm;
    if (bit_mask & SipDlgCTX_earlyInHash)
        return sipRtn_OK;
    if (shm == nullptr || shm->mShmHash == nullptr) {
        DLG_MIN("<%s> : ShmHash is NULL", fn);
        return sipRtn_InternalErr;
    }
    SipDlgKey key;
    sMakeEarlyKey(&key, mCallID, mLocalTag);
    SipDlgShmHashObj obj{mDlgId};
    if (shm->mShmHash->mInsert(sipDlgUtilGetClustId(mDlgId), &key, sizeof(key), &obj) == nullptr) {
        DLG_MIN("<%s> : insert dialog(%lu) to HashTable fail. err(%s)", fn, (unsigned long)mDlgId, errorData.string);
        return sipRtn_InternalErr;
    }
    bit_mask |= SipDlgCTX_earlyInHash;
    return sipRtn_OK;
}

void SipDlgCTX::mDeleteEarlyKey()
{
    SipDlgShm* shm = g_sipDlgCtxEnv.mShm;
    if (!(bit_mask & SipDlgCTX_earlyInHash) || shm == nullptr || shm->mShmHash == nullptr)
        return;
    SipDlgKey key;
    sMakeEarlyKey(&key, mCallID, mLocalTag);
    if (!shm->mShmHash->mDelete(sipDlgUtilGetClustId(mDlgId), &key, sizeof(key)))
        DLG_MIN("<%s> : delete dialog(%u) in HashTable fail. %s", "SipDlgCTX::mDeleteEarlyKey",
                (unsigned)sipDlgUtilGetUID(mDlgId), errorData.string);
    bit_mask &= ~SipDlgCTX_earlyInHash;
}

// --- In-dialog requests and responses ---------------------------------------------------------

namespace {

// The ACK of a failure answer belongs to the INVITE's own transaction
// (RFC 3261 17.1.1.3): the stack makes it of the INVITE's own texts, with
// the answer's To tag, and gives it the INVITE's branch when it is sent.
SipRtn makeFailureAck(const char* fn, SipTrsId trsId, const xc8* remoteTag, SipMsgId* pMsgId)
{
    SipRtn rtn = sipTrsMakeFailureAck(g_sipDlgCtxEnv.mEntity, trsId, remoteTag, pMsgId);
    if (rtn != sipRtn_OK) {
        DLG_MIN("<%s> : sipTrsMakeFailureAck(%u) fail. err(%u:%s)", fn, (unsigned)trsId, (unsigned)rtn,
                STR_SipRtn(rtn));
        return rtn;
    }
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : make request(%u) %s OK", fn, (unsigned)*pMsgId,
         STR_SipMethod(sipMethod_ACK, uTrue));
    return sipRtn_OK;
}

} // namespace

SipRtn SipDlgCTX::mMakeReq(SipMethod method, SipMsgId* pMsgId, xui32 cseq)
{
    const char* fn = "SipDlgCTX::mMakeReq";
    if (pMsgId == nullptr)
        return sipRtn_BadArg;
    SipRtn       rtn;
    SipDlgTrsRef inv{};
    if (method == sipMethod_ACK || method == sipMethod_CANCEL) {
        SipDlgTCtx* tctx = sipDlgCtxFindTCtx(this);
        if (tctx == nullptr) {
            DLG_MIN("<%s> : dialog(%lu) is not loaded TCtx", fn, (unsigned long)mDlgId);
            return sipRtn_InternalErr;
        }
        if (!g_sipDlgCtxEnv.mSeam->mFindTrs(tctx, sipMethod_INVITE, cseq, uTrue, &inv)) {
            DLG_MIN("<%s> : find INVITE(%u) transaction fail", fn, (unsigned)cseq);
            return sipRtn_NotExist;
        }
        if (method == sipMethod_CANCEL) {
            rtn = sipTrsMakeCancel(g_sipDlgCtxEnv.mEntity, inv.mTrsId, pMsgId);
            if (rtn != sipRtn_OK)
                DLG_MIN("<%s> : sipTrsMakeCancel(%u) fail. err(%u:%s)", fn, (unsigned)inv.mTrsId, (unsigned)rtn,
                        STR_SipRtn(rtn));
            return rtn;
        }
        SipTrsState st = sipTrsStateIdle;
        if ((rtn = sipTrsGetState(g_sipDlgCtxEnv.mEntity, inv.mTrsId, &st)) != sipRtn_OK) {
            DLG_MIN("<%s> : get trs(%lu) state fail. err(%u:%s)", fn, (unsigned long)inv.mTrsId, (unsigned)rtn,
                    STR_SipRtn(rtn));
            return rtn;
        }
        if (st != sipTrsStateTerminated)
            return makeFailureAck(fn, inv.mTrsId, mRemoteTag, pMsgId);
    }
    return mBuildReq(method, method == sipMethod_ACK ? inv.mCSeq : mLocalCSeq + 1, pMsgId);
}

SipRtn SipDlgCTX::mMakeAckOf(xui32 cseq, SipMsgId* pMsgId)
{
    if (pMsgId == nullptr)
        return sipRtn_BadArg;
    return mBuildReq(sipMethod_ACK, cseq, pMsgId);
}

SipRtn SipDlgCTX::mBuildReq(SipMethod method, xui32 seq, SipMsgId* pMsgId)
{
    const char* fn = "SipDlgCTX::mMakeReq";
    SipRtn      rtn;
    if ((rtn = checkRouteSet(fn, mRouteSet, mRouteNum)) != sipRtn_OK)
        return rtn;

    SipMsgId msgId = 0;
    if ((rtn = sipMsgCreate(&msgId)) != sipRtn_OK) {
        DLG_MIN("<%s>: create message fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    const char* name = STR_SipMethod(method, uTrue);
    const xc8*  reqUri = mRemoteTargetURI[0] == '\0' ? mReqURI : mRemoteTargetURI;
    xc8 uriText[SIP_DLG_URI_LEN], a[SIP_DLG_URI_LEN], t[SIP_DLG_TAG_LEN];
    sipDlgCopyText(uriText, sizeof(uriText), reqUri, SIP_DLG_URI_LEN);
    xui32 len = 0;
    if ((rtn = sipMsgSetReqLine(msgId, method, uriText)) != sipRtn_OK)
        DLG_MIN("<%s> : make request. set header(%s) value(%s %s SIP/2.0) fail. err(%u:%s)", fn, "Start-Line", name,
                uriText, (unsigned)rtn, STR_SipRtn(rtn));
    // Texts of the row are bounded by their fields: others wrote them.
    if (rtn == sipRtn_OK) {
        sipDlgCopyText(a, sizeof(a), mLocalURI, SIP_DLG_URI_LEN);
        sipDlgCopyText(t, sizeof(t), mLocalTag, SIP_DLG_TAG_LEN);
        len = composeAddr(a, t);
        rtn = addRaw(fn, "request", msgId, "From", len, uTrue);
    }
    if (rtn == sipRtn_OK) {
        sipDlgCopyText(a, sizeof(a), mRemoteURI, SIP_DLG_URI_LEN);
        sipDlgCopyText(t, sizeof(t), mRemoteTag, SIP_DLG_TAG_LEN);
        len = composeAddr(a, t);
        rtn = addRaw(fn, "request", msgId, "To", len, uTrue);
    }
    if (rtn == sipRtn_OK) {
        len = copyRaw(mCallID, SIP_DLG_CALLID_LEN);
        rtn = addRaw(fn, "request", msgId, "Call-ID", len, uTrue);
    }
    if (rtn == sipRtn_OK) {
        int n = snprintf(gHdrBuff, sizeof(gHdrBuff), "%u %s", seq, name);
        rtn = addRaw(fn, "request", msgId, "CSeq", (xui32)n, uTrue);
    }
    if (rtn == sipRtn_OK && mLocalTargetURI[0] != '\0' &&
        (method == sipMethod_INVITE || method == sipMethod_SUBSCRIBE || method == sipMethod_REFER ||
         method == sipMethod_UPDATE)) {
        len = copyRaw(mLocalTargetURI, SIP_DLG_URI_LEN);
        rtn = addRaw(fn, "request", msgId, "Contact", len, uTrue);
    }
    const xc8* route = mRouteSet;
    for (xui32 i = 0; rtn == sipRtn_OK && i < mRouteNum; i++, route = sipDlgRouteNext(route)) {
        len = copyRaw(route, SIP_DLG_ROUTE_ROOM);
        rtn = addRaw(fn, "request", msgId, "Route", len, uTrue);
    }
    if (rtn == sipRtn_OK) {
        len = copyRaw("70", 3);
        rtn = addRaw(fn, "request", msgId, "Max-Forwards", len, uTrue);
    }
    if (rtn != sipRtn_OK) {
        sipMsgDelete(msgId); // never handed out
        return rtn;
    }
    *pMsgId = msgId;
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : make request(%u) %s OK", fn, (unsigned)msgId, name);
    if (ULOG_ON(LOG_DEB3, MOD_LIBPS)) {
        static xc8 trace[4096];
        sipDlgMsgTrace(msgId, trace, sizeof(trace));
        uLogGen(LOG_DEB3, kSrc, __LINE__, "<%s> make request\n%s", fn, trace);
    }
    return sipRtn_OK;
}

SipRtn SipDlgCTX::mTagTo(SipMsgId msgId) const
{
    const char* fn = "SipDlgCTX::mTagTo";
    // The dialog's tag goes at the end of the To as the request wrote it:
    // its parameters stay.
    const xc8* tag = nullptr;
    xui32      tagLen = 0;
    if (mLocalTag[0] == '\0' || sipMsgGetTag(msgId, sipMsgPDU_To, &tag, &tagLen) != sipRtn_NotExist)
        return sipRtn_OK;
    static xc8     sTo[SIP_TRS_ENC_BUFF_LEN];
    xc8            toName[] = "To";
    SipMsgHdrValue to{nullptr, 0};
    int            n = -1;
    SipRtn         rtn = sipMsgGetHdrValue(msgId, toName, &to, 0);
    if (rtn == sipRtn_OK)
        n = snprintf(sTo, sizeof(sTo), "%.*s;tag=%.*s", (int)to.mLength, to.mValue, (int)SIP_DLG_TAG_LEN, mLocalTag);
    if (rtn == sipRtn_OK && (n < 0 || n >= (int)sizeof(sTo)))
        rtn = sipRtn_BuffOverflow;
    if (rtn == sipRtn_OK)
        rtn = sipMsgChgHdrValue(msgId, toName, SipMsgHdrValue{sTo, (xui32)n}, 0);
    if (rtn != sipRtn_OK)
        DLG_MIN("<%s> : change To header value fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
    else
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : add To-tag(%s)", fn, mLocalTag);
    return rtn;
}

SipRtn SipDlgCTX::mMakeResp(SipMethod method, xui16 respCode, SipMsgId* pMsgId, xui32 cseq, xc8* reason)
{
    // reason: the answer's own phrase; null for the stack's default one.
    const char* fn = "SipDlgCTX::mMakeResp";
    if (pMsgId == nullptr)
        return sipRtn_BadArg;
    SipDlgTCtx* tctx = sipDlgCtxFindTCtx(this);
    if (tctx == nullptr) {
        DLG_MIN("<%s> : dialog(%lu) is not loaded TCtx", fn, (unsigned long)mDlgId);
        return sipRtn_InternalErr;
    }
    SipDlgTrsRef trs{};
    if (!g_sipDlgCtxEnv.mSeam->mFindTrs(tctx, method, cseq, uFalse, &trs)) {
        DLG_MIN("<%s> : find %s cseq(%u) fail", fn, STR_SipMethod(method, uTrue), cseq);
        return sipRtn_BadArg;
    }
    SipRtn rtn;
    if (method == sipMethod_INVITE && (rtn = checkRouteSet(fn, mRouteSet, mRouteNum)) != sipRtn_OK)
        return rtn;
    SipMsgId msgId = 0;
    if ((rtn = sipTrsMakeResponse(g_sipDlgCtxEnv.mEntity, respCode, trs.mTrsId, &msgId, reason)) != sipRtn_OK) {
        DLG_MIN("<%s> : make response by trs(%u) fail. err(%u:%s)", fn, (unsigned)trs.mTrsId, (unsigned)rtn,
                STR_SipRtn(rtn));
        return rtn;
    }

    rtn = mTagTo(msgId);
    const bool is1or2 = respCode >= 100 && respCode < 300;
    if (rtn == sipRtn_OK && mLocalTargetURI[0] != '\0' &&
        (((method == sipMethod_INVITE || method == sipMethod_UPDATE) && is1or2) ||
         (method == sipMethod_SUBSCRIBE && respCode >= 200 && respCode < 300))) {
        xui32 len = copyRaw(mLocalTargetURI, SIP_DLG_URI_LEN);
        rtn = addRaw(fn, "response", msgId, "Contact", len, uTrue);
    }
    // An INVITE's answer echoes the path its peer's requests take (RFC 3261
    // 12.1.1): the stack copies the request's own Record-Route into a 18x and
    // a 2xx; any other takes the route set, whose order is that of a
    // request of the peer's.
    const bool copied = (respCode >= 180 && respCode <= 189) || (respCode >= 200 && respCode <= 299);
    if (method == sipMethod_INVITE && !copied) {
        const xc8* route = mRouteSet;
        for (xui32 i = 0; rtn == sipRtn_OK && i < mRouteNum; i++, route = sipDlgRouteNext(route)) {
            xui32 len = copyRaw(route, SIP_DLG_ROUTE_ROOM);
            rtn = addRaw(fn, "response", msgId, "Record-Route", len, uTrue);
        }
    }
    if (rtn == sipRtn_OK && (respCode == 401 || respCode == 407))
        rtn = mAddAuthHeader(msgId, respCode);
    if (rtn != sipRtn_OK) {
        sipMsgDelete(msgId); // never handed out
        return rtn;
    }
    *pMsgId = msgId;
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> : make response(%u) %s, %u OK", fn, (unsigned)msgId,
         STR_SipMethod(method, uTrue), (unsigned)respCode);
    if (ULOG_ON(LOG_DEB3, MOD_LIBPS)) {
        static xc8 trace[4096];
        sipDlgMsgTrace(msgId, trace, sizeof(trace));
        uLogGen(LOG_DEB3, kSrc, __LINE__, "<%s> make response\n%s", fn, trace);
    }
    return sipRtn_OK;
}

// --- Binding ------------------------------------------------------------------------------------

namespace {

// The bound flag and value of a usage, and whether the other one is bound.
bool usageSlot(SipDlgCTX* d, SipDlgUsage usage, Boolean** bind, SipDlgUsageVal** val, Boolean* other)
{
    if (usage != sipDlgUsage_Call && usage != sipDlgUsage_Subscription)
        return false;
    bool call = usage == sipDlgUsage_Call;
    *bind = call ? &d->mCallBind : &d->mSubsBind;
    *val = call ? &d->mCallUsage : &d->mSubsUsage;
    if (other)
        *other = call ? d->mSubsBind : d->mCallBind;
    return true;
}

} // namespace

SipRtn SipDlgCTX::mBindUsage(SipDlgUsage usage, SipDlgUsageVal usageInfo, Boolean checkUsage)
{
    const char* fn = "SipDlgCTX::mBindUsage";
    Boolean*        bind;
    SipDlgUsageVal* val;
    if (!usageSlot(this, usage, &bind, &val, nullptr)) {
        DLG_MIN("<%s> : invalid %s", fn, STR_SipDlgUsage(usage));
        return sipRtn_BadArg;
    }
    if (checkUsage && *bind) {
        DLG_MIN("<%s> : already %s is binded", fn, STR_SipDlgUsage(usage));
        return sipRtn_Already;
    }
    *bind = uTrue;
    *val = usageInfo;
    mSync();
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) %s bind OK. info(%p)", fn, (unsigned long)mDlgId,
         STR_SipDlgUsage(usage), (void*)(uintptr_t)usageInfo);
    return sipRtn_OK;
}

SipRtn SipDlgCTX::mUnbindUsage(SipDlgUsage usage)
{
    const char* fn = "SipDlgCTX::mUnbindUsage";
    Boolean*        bind;
    SipDlgUsageVal* val;
    Boolean         other;
    if (!usageSlot(this, usage, &bind, &val, &other)) {
        DLG_MIN("<%s> : invalid %s", fn, STR_SipDlgUsage(usage));
        return sipRtn_BadArg;
    }
    if (!*bind) {
        DLG_MIN("<%s> : already %s is unbinded", fn, STR_SipDlgUsage(usage));
        return sipRtn_Already;
    }
    *bind = uFalse;
    *val = 0;
    const SipDlgId id = mDlgId;
    if (other) {
        mSync();
    } else {
        SipRtn rtn = g_sipDlgCtxEnv.mSeam != nullptr ? g_sipDlgCtxEnv.mSeam->mDeleteDlg(this) : sipRtn_InternalErr;
        if (rtn != sipRtn_OK) {
            DLG_MIN("<%s> : update dialog context fail", fn);
            return rtn;
        }
    }
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) %s unbind OK.", fn, (unsigned long)id,
         STR_SipDlgUsage(usage));
    return sipRtn_OK;
}

// --- Snapshot and setters --------------------------------------------------------------------------

SipRtn SipDlgCTX::mGetInfo(SipDlgInfo* info)
{
    const char* fn = "SipDlgCTX::mGetInfo";
    if (info == nullptr)
        return sipRtn_BadArg;
    info->mState = mDlgState;
    info->mType = mDlgType;
    sipDlgCopyText(info->mCallID, sizeof(info->mCallID), mCallID, SIP_DLG_CALLID_LEN);
    sipDlgCopyText(info->mLocalTag, sizeof(info->mLocalTag), mLocalTag, SIP_DLG_TAG_LEN);
    sipDlgCopyText(info->mRemoteTag, sizeof(info->mRemoteTag), mRemoteTag, SIP_DLG_TAG_LEN);
    sipDlgCopyText(info->mLocalURI, SIP_DLG_URI_LEN, mLocalURI, SIP_DLG_URI_LEN);
    sipDlgCopyText(info->mRemoteURI, SIP_DLG_URI_LEN, mRemoteURI, SIP_DLG_URI_LEN);
    sipDlgCopyText(info->mLocalTargetURI, SIP_DLG_URI_LEN, mLocalTargetURI, SIP_DLG_URI_LEN);
    sipDlgCopyText(info->mRemoteTargetURI, SIP_DLG_URI_LEN, mRemoteTargetURI, SIP_DLG_URI_LEN);
    info->mNextHop = mTpInfo;
    info->mLocalCSeq = mLocalCSeq;
    info->mRemoteCSeq = mRemoteCSeq;
    info->mInitInvCSeq = mInitInvCSeq;
    const xui32 len = sipDlgRouteSetLen(mRouteSet, SIP_DLG_ROUTE_ROOM, mRouteNum);
    if (mRouteNum > SIP_DLG_MAX_ROUTE || len > SIP_DLG_ROUTE_ROOM) {
        DLG_MIN("<%s> : mRouteNum(%u) > max(%u)", fn, mRouteNum, SIP_DLG_MAX_ROUTE);
        return sipRtn_InternalErr;
    }
    memcpy(info->mRouteSet, mRouteSet, len);
    info->mRouteSetNum = mRouteNum;
    return sipRtn_OK;
}

SipRtn SipDlgCTX::mChgNextHop(SipTpInfo tpInfo, Boolean chgFlag)
{
    mTpInfo = tpInfo;
    mSync();
    SipDlgTCtx* tctx = sipDlgCtxFindTCtx(this);
    if (tctx == nullptr) {
        DLG_MIN("<%s> : Find transaction conext(%u) fail.dlgId(%lu)", "SipDlgCTX::mChgNextHop", mTDlgId,
                (unsigned long)mDlgId);
        return sipRtn_NotExist;
    }
    g_sipDlgCtxEnv.mSeam->mSetTpInfo(tctx, tpInfo, chgFlag);
    return sipRtn_OK;
}

SipRtn SipDlgCTX::mSetLocalTargetURI(xc8* targetURI)
{
    if (targetURI == nullptr)
        return sipRtn_BadArg;
    SipUri uri;
    SipRtn rtn = sipMsgDecode2SipUri(targetURI, (xui32)strlen(targetURI), &uri);
    if (rtn != sipRtn_OK) {
        DLG_MIN("<%s> : invalid targetURI(%s) err(%u:%s)", "SipDlgCTX::mSetLocalTargetURI", targetURI, (unsigned)rtn,
                STR_SipRtn(rtn));
        return rtn;
    }
    sipDlgCopyText(mLocalTargetURI, SIP_DLG_URI_LEN, targetURI, (xui32)strlen(targetURI));
    mSync();
    return sipRtn_OK;
}

SipRtn SipDlgCTX::mSetLocalTag(xc8* tag)
{
    if (tag == nullptr)
        return sipRtn_BadArg;
    // The hash entry keeps its key: callers set the tag before the dialog enters it.
    // A tag is held whole or refused, the one held before kept.
    const size_t len = strnlen(tag, SIP_DLG_TAG_LEN);
    if (len >= SIP_DLG_TAG_LEN)
        return sipRtn_InvalParam;
    (void)uStrCopyWhole(mLocalTag, tag, len);
    mSync();
    return sipRtn_OK;
}

SipRtn SipDlgCTX::mSetLocalSeq(xui32 cseq)
{
    mLocalCSeq = cseq;
    mSync();
    return sipRtn_OK;
}

void SipDlgCTX::mSync()
{
    SipDlgShm* shm = g_sipDlgCtxEnv.mShm;
    if (shm == nullptr || shm->mShmUId == nullptr)
        return;
    xui8 clust = sipDlgUtilGetClustId(mDlgId);
    xi32 slot = sipDlgUtilGetUID(mDlgId);
    if (!shm->mShmUId->mSync(clust, slot))
        DLG_MIN("<%s> : SipDlgShmUId->mSync(%u,%u) fail. err(%s)", "SipDlgCTX::mSync", (unsigned)clust,
                (unsigned)slot, errorData.string);
}
