// Printers of the dialog records. Texts and counts of stored records were
// written by other processes: every text is read within its field and every
// count is bounded by its array. The secrets of SipDlgAuthInfo are never
// printed.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BASE/Util/UStr.h"
#include "FS/SIP/SipDlg/SipDlgType.h"

namespace {

// The caller's buffer when it gave one, else the printer's own.
class Out : public UTextOut {
public:
    // Address and length are chosen by the same test, so they cannot be mixed: a buffer given with
    // length 0 counts as none. The printers' own buffers are static, so a text returned from one
    // holds only until the next call of that printer without a buffer.
    Out(xc8* own, xui32 ownLen, xc8* buff, xui32 buffLen)
        : UTextOut(buff != nullptr && buffLen != 0 ? buff : own, buff != nullptr && buffLen != 0 ? buffLen : ownLen)
    {
    }
};

// Stored counts pass through here before they drive a loop, so a damaged count cannot lead the
// walk beyond the most routes a set can have.
xui32 bounded(xui32 num) { return num > SIP_DLG_MAX_ROUTE ? SIP_DLG_MAX_ROUTE : num; }

// Each value of a packed set as " route(i:text)", or joined by sep; the
// walk stops at the set's room.
void putRoutes(UTextOut& o, const xc8* set, xui32 num, const char* sep)
{
    // Offset of the next value; the values lie one behind the other, each with its terminator. For
    // "sip:a" and "sip:bc" it goes from 0 to 6 and then to 13.
    xui32 used = 0;
    for (xui32 i = 0; i < bounded(num) && used < SIP_DLG_ROUTE_ROOM; i++) {
        // Only the room left is searched. A last value without a terminator ends at the room's
        // edge, used then becomes one more than the room and the loop stops, so the subtraction
        // cannot wrap.
        const int len = (int)strnlen(set + used, SIP_DLG_ROUTE_ROOM - used);
        if (sep == nullptr)
            o.put(" route(%u:%.*s)", i, len, set + used);
        else
            o.put("%s%.*s", i == 0 ? "" : sep, len, set + used);
        used += (xui32)len + 1;
    }
}

const xc8* unknown(xui32 v)
{
    // One buffer serves all enum printers here, so the text holds until the next unknown value is
    // printed. The longest, unknown(4294967295), takes 20 bytes with its terminator.
    static xc8 sBuff[32];
    snprintf(sBuff, sizeof(sBuff), "unknown(%u)", v);
    return sBuff;
}

// Stored texts, each read within its field.
#define URI_F "%.127s"
// The precision limits what is read as well as what is shown, so a field without a terminator is
// not read on into the next: of a 70-character tag the first 63 appear.
#define TAG_F "%.63s"

} // namespace

const xc8* STR_SipDlgUsage(SipDlgUsage usage)
{
    // There is no default label, here or in the other enum printers, so a compiler can warn of an
    // enumerator without a text, while a stored value outside the enum still reaches unknown().
    switch (usage) {
    case sipDlgUsage_None: return "sipDlgUsage_None";
    case sipDlgUsage_Call: return "sipDlgUsage_Call";
    case sipDlgUsage_Subscription: return "sipDlgUsage_Subscription";
    case sipDlgUsage_Max: return "sipDlgUsage_Max";
    }
    return unknown((xui32)usage);
}

const xc8* STR_SipDlgEvent(SipDlgEvent event)
{
    switch (event) {
    case sipDlgEvent_Created: return "sipDlgEvent_Created";
    case sipDlgEvent_Terminated: return "sipDlgEvent_Terminated";
    case sipDlgEvent_NeedSync: return "sipDlgEvent_NeedSync";
    }
    return unknown((xui32)event);
}

const xc8* STR_SipDlgState(SipDlgState state)
{
    switch (state) {
    case sipDlgState_Null: return "sipDlgState_Null";
    case sipDlgState_Trying: return "sipDlgState_Trying";
    case sipDlgState_Completed: return "sipDlgState_Completed";
    case sipDlgState_Terminated: return "sipDlgState_Terminated";
    }
    return unknown((xui32)state);
}

const xc8* STR_SipDlgType(SipDlgType type)
{
    switch (type) {
    case sipDlgType_orig: return "sipDlgType_orig";
    case sipDlgType_term: return "sipDlgType_term";
    }
    return unknown((xui32)type);
}

xc8* STR_SipDlgKey(SipDlgKey* key, xc8* buff, xui32 buffLen)
{
    static xc8 sBuff[2048];
    Out        o(sBuff, sizeof(sBuff), buff, buffLen);
    // Null is handled in two ways here: the key, dialog info, create info and transaction event
    // printers put nothing, while those for auth info, context and event put an "invalid null"
    // text.
    if (key == nullptr)
        return o.str();
    // The count is printed as stored, whereas putRoutes bounds it, so routeNum may be larger than
    // the number of routes listed after it.
    o.put("callID(" URI_F ") localTag(" TAG_F ") remoteTag(" TAG_F ") routeNum(%u)", key->mCallID,
          key->mLocalTag, key->mRemoteTag, key->mRouteNum);
    putRoutes(o, key->mRoute, key->mRouteNum, nullptr);
    return o.str();
}

xc8* STR_SipDlgAuthInfo(SipDlgAuthInfo* info, xc8* buff, xui32 buffLen)
{
    static xc8 sBuff[1024];
    Out        o(sBuff, sizeof(sBuff), buff, buffLen);
    if (info == nullptr) {
        o.put("invalid null SipDlgAuthInfo");
        return o.str();
    }
    // Fields are named one by one, so one added to SipDlgAuthInfo stays out of the text until it
    // is put in here. Keep secrets out of this list.
    o.put("prid(" URI_F ") realm(" URI_F ") %s nonce(" URI_F ") opaque(" URI_F ")", info->mPrid, info->mRealm,
          STR_SipDigestAlg(info->mAlg), info->mNonce, info->mOpaque);
    return o.str();
}

xc8* STR_SipDlgCTX(SipDlgCTX* ctx, xc8* buff, xui32 buffLen)
{
    static xc8 sBuff[4096];
    Out        o(sBuff, sizeof(sBuff), buff, buffLen);
    if (ctx == nullptr) {
        o.put("invalid null SipDlgCtx");
        return o.str();
    }
    // Large enough for a full set: joined by a single comma, the values take no more characters
    // than their packed form, because each comma stands where a terminator was. Two separate
    // buffers let both sets go into the one put below.
    xc8      routes[SIP_DLG_ROUTE_ROOM + SIP_DLG_MAX_ROUTE];
    xc8      recRoutes[SIP_DLG_ROUTE_ROOM + SIP_DLG_MAX_ROUTE];
    UTextOut r(routes, sizeof(routes));
    UTextOut rr(recRoutes, sizeof(recRoutes));
    putRoutes(r, ctx->mRouteSet, ctx->mRouteNum, ",");
    putRoutes(rr, ctx->mRecRouteSet, ctx->mRecRouteNum, ",");
    // Two ids are printed under the name dlgId: the first is mDlgId, the one in brackets at the
    // end is mTDlgId. The bind flags are shown beside their usage values, so a value left without
    // a binding can be seen.
    o.put("Dialog : dlgId(%lu) %s %s callID(" URI_F ") localTag(" TAG_F ") remoteTag(" TAG_F ")\n\tlocalURI(" URI_F
          ") remoteURI(" URI_F ") localTarget(" URI_F ") remoteTarget(" URI_F ") reqURI(" URI_F
          ") localCseq(%u) remoteCseq(%u)\n\tcall : bind(%u) usage(%lu)\tsubscription : bind(%u) usage(%lu)\n\tTP : "
          "%s\n\troute set[%s] num[%u]\n\trec-route set[%s] num[%u]\n\tbit_mask[0x%08x] dlgId[%u]",
          (unsigned long)ctx->mDlgId, STR_SipDlgState(ctx->mDlgState), STR_SipDlgType(ctx->mDlgType), ctx->mCallID,
          ctx->mLocalTag, ctx->mRemoteTag, ctx->mLocalURI, ctx->mRemoteURI, ctx->mLocalTargetURI,
          ctx->mRemoteTargetURI, ctx->mReqURI, ctx->mLocalCSeq, ctx->mRemoteCSeq, (unsigned)ctx->mCallBind,
          (unsigned long)ctx->mCallUsage, (unsigned)ctx->mSubsBind, (unsigned long)ctx->mSubsUsage,
          STR_SipTpInfo(&ctx->mTpInfo), r.str(), ctx->mRouteNum, rr.str(), ctx->mRecRouteNum, ctx->bit_mask,
          ctx->mTDlgId);
    // The auth info is shown only when its bit marks it present. It is printed into a local
    // buffer, so a text someone still holds from that printer's static buffer is not overwritten.
    if (ctx->bit_mask & SipDlgCTX_authInfo_present) {
        xc8 av[1024];
        o.put("\nAV : %s", STR_SipDlgAuthInfo(&ctx->mAuthInfo, av, sizeof(av)));
    }
    return o.str();
}

xc8* STR_SipDlgInfo(SipDlgInfo* info, xc8* buff, xui32 buffLen)
{
    static xc8 sBuff[2048];
    Out        o(sBuff, sizeof(sBuff), buff, buffLen);
    if (info == nullptr)
        return o.str();
    o.put("%s %s callID(" URI_F ") localTag(" TAG_F ") remoteTag(" TAG_F ") localURI(" URI_F ") remoteURI(" URI_F
          ") localTargetURI(" URI_F ") remoteTargetURI(" URI_F
          ") nextHop(%s) localSeqNum(%u) remoteSeqNum(%u) routeNum(%u) initInvCSeq(%u)",
          STR_SipDlgState(info->mState), STR_SipDlgType(info->mType), info->mCallID, info->mLocalTag,
          info->mRemoteTag, info->mLocalURI, info->mRemoteURI, info->mLocalTargetURI, info->mRemoteTargetURI,
          STR_SipTpInfo(&info->mNextHop), info->mLocalCSeq, info->mRemoteCSeq, info->mRouteSetNum,
          info->mInitInvCSeq);
    // The routes follow the fixed fields, each with its index, since no separator is given; as
    // with the key, the printed count is the stored one and the walk is bounded.
    putRoutes(o, info->mRouteSet, info->mRouteSetNum, nullptr);
    return o.str();
}

xc8* STR_SipDlgCreateInfo(SipDlgCreateInfo* info, xc8* buff, xui32 buffLen)
{
    static xc8 sBuff[1024];
    Out        o(sBuff, sizeof(sBuff), buff, buffLen);
    if (info == nullptr)
        return o.str();
    o.put("callID(" URI_F ") localTag(" TAG_F ") localURI(" URI_F ") remoteURI(" URI_F ") localTargetURI(" URI_F
          ") reqURI(" URI_F ") localSeqNum(%u)",
          info->mCallID, info->mLocalTag, info->mLocalURI, info->mRemoteURI, info->mLocalTargetURI, info->mReqURI,
          info->mLocalCSeq);
    return o.str();
}

xc8* STR_SipDlgTrsEvent(SipDlgTrsEvent* event, xc8* buff, xui32 buffLen)
{
    static xc8 sBuff[64];
    Out        o(sBuff, sizeof(sBuff), buff, buffLen);
    if (event == nullptr)
        return o.str();
    o.put("event(%s) %s seq(%u)", STR_SipTrsEvent(event->mEvent), STR_SipMethod(event->mMethod, uTrue),
          event->mCSeq);
    return o.str();
}

xc8* STR_SipDlgEvt(SipDlgEvt* evt, xc8* buff, xui32 buffLen)
{
    static xc8 sBuff[1024];
    Out        o(sBuff, sizeof(sBuff), buff, buffLen);
    if (evt == nullptr) {
        o.put("invalid null SipDlgEvt");
        return o.str();
    }
    // Shows the message only by its id, along with what the event has already taken from it. The
    // text ends with a newline, unlike those of the other printers here, so a caller need not add
    // one.
    o.put("trsID(%lu) msgId(%lu) TP(%s) %s %s %s rsp(%u) cseq(%u) %s\n", (unsigned long)evt->mTrsId,
          (unsigned long)evt->mMsgId, STR_SipTpInfo(&evt->mTpInfo), STR_SipMsgType(evt->mMsgType),
          STR_SipMethod(evt->mMethod, uTrue), STR_SipRspCls(evt->mRspCls), (unsigned)evt->mRspCode, evt->mCSeq,
          STR_SipDlgUsage(evt->mUsage));
    return o.str();
}
