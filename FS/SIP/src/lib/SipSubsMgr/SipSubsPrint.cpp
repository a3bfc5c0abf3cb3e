// Printers of the subscription vocabulary and records. Each writes one static
// buffer of its own with bounded prints: a longer text is cut.
#include <cinttypes>
#include <cstring>

#include "BASE/Util/UStr.h"
#include "FS/SIP/SipCallMgr/SipCallBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtx.h"

namespace {

template <size_t N>
const xc8* nameIn(const xc8* const (&names)[N], xi64 idx, const xc8* unknown)
{
    return idx >= 0 && idx < (xi64)N ? names[idx] : unknown;
}

const xc8* tf(xui32 b) { return b ? "T" : "F"; }

// Length of a text field that may lack its NUL.
template <size_t N>
int fl(const xc8 (&s)[N])
{
    return (int)strnlen(s, N);
}

const xc8* const kTypeNames[] = {"sipSubsType_Subscriber", "sipSubsType_Notifier"};
const xc8* const kEvtIdNames[] = {
    "sipSubsEvtId_Unknown",          "sipSubsEvtId_SubsAccepted",      "sipSubsEvtId_SubsRejected",
    "sipSubsEvtId_UnsubsAccepted",   "sipSubsEvtId_UnsubsRejected",    "sipSubsEvtId_Notified",
    "sipSubsEvtId_Subscribing",      "sipSubsEvtId_Refreshed",         "sipSubsEvtId_Unsubscribing",
    "sipSubsEvtId_NotifyAccepted",   "sipSubsEvtId_NotifyRejected",    "sipSubsEvtId_Authenticated",
    "sipSubsEvtId_AuthFailed",       "sipSubsEvtId_Terminated",        "sipSubsEvtId_NeedSync",
    "sipSubsEvtId_ServerTrsTimeout", "sipSubsEvtId_RefreshSubsExpired", "sipSubsEvtId_Subscribed",
};
static_assert(sizeof(kEvtIdNames) / sizeof(kEvtIdNames[0]) == sipSubsEvtId_Max);
const xc8* const kStateNames[] = {
    "sipSubsState_Null",     "sipSubsState_Subscribing", "sipSubsState_Subscribed", "sipSubsState_Unsubscribing",
    "sipSubsState_Rejected", "sipSubsState_Challenging", "sipSubsState_Terminated",
};
static_assert(sizeof(kStateNames) / sizeof(kStateNames[0]) == sipSubsState_Max);
const xc8* const kUnsubsRsnNames[] = {
    "sipSubsUnsubsRsn_Unknown",
    "sipSubsUnsubsRsn_Subscriber",
    "sipSubsUnsubsRsn_Notifier",
    "sipSubsUnsubsRsn_RejectByNotifier",
    "sipSubsUnsubsRsn_Protocol_error_response",
    "sipSubsUnsubsRsn_Protocol_timeout",
    "sipSubsUnsubsRsn_Subs_refresh_timeout",
    "sipSubsUnsubsRsn_Auth_await_timer_expired",
    "sipSubsUnsubsRsn_MaxAuthCntReached",
    "sipSubsUnsubsRsn_DialogDestroyed",
};
static_assert(sizeof(kUnsubsRsnNames) / sizeof(kUnsubsRsnNames[0]) == sipSubsUnsubsRsn_Max);
const xc8* const kStateValNames[] = {"sipSubsStateVal_Unknown", "sipSubsStateVal_Active", "sipSubsStateVal_Pending",
                                     "sipSubsStateVal_Terminated"};
static_assert(sizeof(kStateValNames) / sizeof(kStateValNames[0]) == sipSubsStateVal_Max);
const xc8* const kEventRsnNames[] = {
    "sipSubsEventRsnVal_Unknown", "sipSubsEventRsnVal_Deactivated", "sipSubsEventRsnVal_Probation",
    "sipSubsEventRsnVal_Rejected", "sipSubsEventRsnVal_Timeout",    "sipSubsEventRsnVal_Giveup",
    "sipSubsEventRsnVal_Noresource",
};
static_assert(sizeof(kEventRsnNames) / sizeof(kEventRsnNames[0]) == sipSubsEventRsnVal_Max);
const xc8* const kTimerIdNames[] = {"sipSubsTimerId_Subs_refresh", "sipSubsTimerId_Refresh_await",
                                    "sipSubsTimerId_Term_await", "sipSubsTimerId_Auth_await",
                                    "sipSubsTimerId_Notify_await"};
static_assert(sizeof(kTimerIdNames) / sizeof(kTimerIdNames[0]) == sipSubsTimerId_Max);
const xc8* const kCmdEvtNames[] = {
    "sipSubsCmdEvt_Unknown",      "sipSubsCmdEvt_Subscribe", "sipSubsCmdEvt_Unsubscribe",
    "sipSubsCmdEvt_AcceptNotify", "sipSubsCmdEvt_RejectNotify", "sipSubsCmdEvt_Accept",
    "sipSubsCmdEvt_Reject",       "sipSubsCmdEvt_Notify",    "sipSubsCmdEvt_ReqAuth",
};
static_assert(sizeof(kCmdEvtNames) / sizeof(kCmdEvtNames[0]) == (sipSubsCmdEvt_Max & ~SIP_SUBS_EVT_KIND_MASK));
const xc8* const kTimerEvtNames[] = {
    "sipSubsTimerEvt_Unknown",
    "sipSubsTimerEvt_Subs_refresh",
    "sipSubsTimerEvt_Refresh_await_expired",
    "sipSubsTimerEvt_Term_await_expired",
    "sipSubsTimerEvt_Auth_await_expired",
    "sipSubsTimerEvt_Notify_await",
};
static_assert(sizeof(kTimerEvtNames) / sizeof(kTimerEvtNames[0]) ==
              (sipSubsTimerEvt_Max & ~SIP_SUBS_EVT_KIND_MASK));

void putTime(UTextOut& out, const xc8* fmt, const xc8* name, const timeval& tv)
{
    xc8 buf[48];
    out.put(fmt, name, uStrTimeMs(tv, buf, sizeof(buf)));
}

xc8 sTimeBuf[512];
xc8 sTimerBuf[512];
xc8 sParmBuf[512];
xc8 sFlagsBuf[512];
xc8 sCtxBuf[10240];
xc8 sInfoBuf[4096];

} // namespace

const xc8* STR_SipSubsType(SipSubsType type) { return nameIn(kTypeNames, type, "unknown_SipSubsType"); }
const xc8* STR_SipSubsEvtId(SipSubsEvtId evtId) { return nameIn(kEvtIdNames, evtId, "unknown_SipSubsEvtId"); }
const xc8* STR_SipSubsState(SipSubsState state) { return nameIn(kStateNames, state, "unknown_SipSubsState"); }
const xc8* STR_SipSubsUnsubsRsn(SipSubsUnsubsRsn rsn)
{
    return nameIn(kUnsubsRsnNames, rsn, "unknown_SipSubsUnsubsRsn");
}
const xc8* STR_SipSubsStateVal(SipSubsStateVal val)
{
    return nameIn(kStateValNames, val, "unknown_SipSubsStateVal");
}
const xc8* STR_SipSubsEventRsnVal(SipSubsEventRsnVal rsn)
{
    return nameIn(kEventRsnNames, rsn, "unknown_SipSubsEventRsnVal");
}
const xc8* STR_SipSubsTimerId(SipSubsTimerId id) { return nameIn(kTimerIdNames, id, "unknown_SipSubsTimerId"); }

const xc8* STR_SipSubsBsmEvt(xui32 evt)
{
    switch (evt & SIP_SUBS_EVT_KIND_MASK) {
    case SIP_SUBS_EVT_KIND_CMD:
        return nameIn(kCmdEvtNames, evt & ~SIP_SUBS_EVT_KIND_MASK, "unknown_SipSubsCdmEvt");
    case SIP_SUBS_EVT_KIND_TMR:
        return nameIn(kTimerEvtNames, evt & ~SIP_SUBS_EVT_KIND_MASK, "unknown_SipSubsTimerEvt");
    default:
        // The SIP event names are the call manager's; its own command and
        // timer ranges are not ours.
        return evt < sipEvt_Max ? STR_SipCallBsmEvt(evt) : "unknown_SipEvt";
    }
}

const xc8* STR_SipSubsInfo(SipSubsInfo* pInfo)
{
    UTextOut out(sInfoBuf, sizeof(sInfoBuf));
    if (pInfo == nullptr)
        return out.str();
    SipSubsInfo& i = *pInfo;
    out.put("\tmSubsId(0x%" PRIx64 ") ", (uint64_t)i.mSubsId);
    out.put("\n\tmType(%s) ", STR_SipSubsType(i.mType));
    out.put("\n\tmState(%s) ", STR_SipSubsState(i.mState));
    out.put("\n\tmEvtPkg(%.*s) ", fl(i.mEvtPkg), i.mEvtPkg);
    out.put("\n\tmLocalUri(%.*s) ", fl(i.mLocalUri), i.mLocalUri);
    out.put("\n\tmLocalTag(%.*s) ", fl(i.mLocalTag), i.mLocalTag);
    out.put("\n\tmRemoteUri(%.*s) ", fl(i.mRemoteUri), i.mRemoteUri);
    out.put("\n\tmRemoteTag(%.*s) ", fl(i.mRemoteTag), i.mRemoteTag);
    out.put("\n\tmSipCallId(%.*s) ", fl(i.mSipCallId), i.mSipCallId);
    out.put("\n\tmLocalTarget(%.*s) ", fl(i.mLocalTarget), i.mLocalTarget);
    out.put("\n\tmRemoteTarget(%.*s) ", fl(i.mRemoteTarget), i.mRemoteTarget);
    out.put("\n\tmLocalSeq(%u) ", i.mLocalSeq);
    out.put("\n\tmRemoteSeq(%u) ", i.mRemoteSeq);
    out.put("\n\tmNextHop(%s) ", STR_SipTpInfo(&i.mNextHop));
    out.put("mRouteSetNum(%d) ", (int)i.mRouteSetNum);
    if (i.mRouteSetNum > 0) {
        // The count as stored may exceed the bound or the set's room.
        xui32 n = i.mRouteSetNum < SIP_SUBS_MAX_ROUTE_NUM ? i.mRouteSetNum : SIP_SUBS_MAX_ROUTE_NUM;
        out.put("\n\tmRouteSet( ");
        xui32 used = 0;
        for (xui32 k = 0; k < n && used < SIP_SUBS_ROUTE_ROOM; k++) {
            const int len = (int)strnlen(i.mRouteSet + used, SIP_SUBS_ROUTE_ROOM - used);
            out.put("%.*s ", len, i.mRouteSet + used);
            used += (xui32)len + 1;
        }
        out.put(") ");
    }
    putTime(out, "\n\t%s(%s) ", "mInitSubsTime", i.mInitSubsTime);
    putTime(out, "\n\t%s(%s) ", "mLastSubsTime", i.mLastSubsTime);
    putTime(out, "\n\t%s(%s) ", "mExpireTime", i.mExpireTime);
    return out.str();
}

const xc8* STR_SipSubsTime(SipSubsTime* pTime)
{
    UTextOut out(sTimeBuf, sizeof(sTimeBuf));
    if (pTime == nullptr)
        return out.str();
    putTime(out, "\n\t\t%s:%s", "initSubsTime", pTime->initSubsTime);
    putTime(out, "\n\t\t%s:%s", "lastSubsTime", pTime->lastSubsTime);
    putTime(out, "\n\t\t%s:%s", "expireTime", pTime->expireTime);
    return out.str();
}

const xc8* STR_SipSubsTimer(SipSubsTimer* pTimer)
{
    UTextOut out(sTimerBuf, sizeof(sTimerBuf));
    if (pTimer == nullptr)
        return out.str();
    for (xi32 k = 0; k < sipSubsTimerId_Max; k++)
        out.put("%s:0x%x ", STR_SipSubsTimerId((SipSubsTimerId)k), pTimer->tmVal[k]);
    return out.str();
}

const xc8* STR_SipSubsParm(SipSubsParm* pParm)
{
    UTextOut out(sParmBuf, sizeof(sParmBuf));
    if (pParm == nullptr)
        return out.str();
    out.put("mDefaultSubsExpires(%u) mMinSubsExpires(%u) mMaxSubsExpires(%u)mApplyExpiresOfMsg(%s) "
            "mSendTrying2SUBSCRIBE(%s) mMaxAuthCnt(%u)",
            pParm->mDefaultSubsExpires, pParm->mMinSubsExpires, pParm->mMaxSubsExpires,
            tf(pParm->mApplyExpiresOfMsg), tf(pParm->mSendTrying2SUBSCRIBE), (unsigned)pParm->mMaxAuthCnt);
    return out.str();
}

const xc8* STR_SipSubsFlags(SipSubsFlags* pFlags)
{
    UTextOut out(sFlagsBuf, sizeof(sFlagsBuf));
    if (pFlags == nullptr)
        return out.str();
    const SipSubsFlags& f = *pFlags;
    out.put("isAuthed(%s) dontRefresh(%s) isTerminating(%s) mustBeTerminated(%s) isInitSubsOfZeroExpires(%s) "
            "waitSndNOTIFY4Term(%s) waitRsp2NOTIFY4Term(%s) waitNOTIFY4Term(%s) waitRsp2SUBSCRIBE4Term(%s) "
            "waitRsp2UnSUBSCRIBE4Term(%s) waitSndRsp2NOTIFY4Term(%s) waitSndRsp2UnSUBSCRIBE4Term(%s) "
            "needSyncWithDlg(%s)",
            tf(f.isAuthed), tf(f.dontRefresh), tf(f.isTerminating), tf(f.mustBeTerminated),
            tf(f.isInitSubsOfZeroExpires), tf(f.waitSndNOTIFY4Term), tf(f.waitRsp2NOTIFY4Term),
            tf(f.waitNOTIFY4Term), tf(f.waitRsp2SUBSCRIBE4Term), tf(f.waitRsp2UnSUBSCRIBE4Term),
            tf(f.waitSndRsp2NOTIFY4Term), tf(f.waitSndRsp2UnSUBSCRIBE4Term), tf(f.needSyncWithDlg));
    return out.str();
}

const xc8* STR_SipSubsCtx(SipSubsCtx* pSubsCtx)
{
    UTextOut out(sCtxBuf, sizeof(sCtxBuf));
    if (pSubsCtx == nullptr)
        return out.str();
    SipSubsCtx& c = *pSubsCtx;
    unsigned long subsId = (unsigned long)c.subsId;
    unsigned long dlgId = (unsigned long)c.dlgId;
    unsigned long multi = (unsigned long)c.multiSubsId;
    out.put("SUBSCRIPTION INFO :: subsId(0x%lx-%lu) clustId(%u) instId(%u)\n\n\tsubsType(%s) subsState(%s) "
            "dlgId(0x%lx-%lu)\n\torigReqUri(%.*s) fromCanUri(%.*s) toCanUri(%.*s)\n\tevent(%.*s) evtId(%.*s)\n"
            "\tcseq(%u) subsCSeq(%u) expires(%u)\n\tmultiSubsId(0x%lx-%lu)\n\trmtAllowEvts(%.*s) "
            "acceptCont(%.*s) paid(%.*s)\n",
            subsId, subsId, (unsigned)c.clustId, (unsigned)c.instId, STR_SipSubsType(c.subsType),
            STR_SipSubsState(c.subsState), dlgId, dlgId, fl(c.origReqUri), c.origReqUri, fl(c.fromCanUri),
            c.fromCanUri, fl(c.toCanUri), c.toCanUri, fl(c.event), c.event, fl(c.evtId), c.evtId, c.cseq,
            c.subsCSeq, c.expires, multi, multi, fl(c.rmtAllowEvts), c.rmtAllowEvts, fl(c.acceptCont),
            c.acceptCont, fl(c.paid), c.paid);
    out.put("\tdefaultSubsExpires(%u) minSubsExpires(%u) maxSubsExpires(%u)\n\ttimeInfo(%s)\n",
            c.defaultSubsExpires, c.minSubsExpires, c.maxSubsExpires, STR_SipSubsTime(&c.timeInfo));
    out.put("\tauthCnt(%u) timer(%s) userPtr(0x%lx)\n\tscParm(%s)\n\tflags(%s)\n", (unsigned)c.authCnt,
            STR_SipSubsTimer(&c.timer), (unsigned long)(uintptr_t)c.userPtr, STR_SipSubsParm(&c.scParm),
            STR_SipSubsFlags(&c.flags));
    out.put("\ttermRsn(%s) termRetryAfter(%u) unsubsRsn(%s)\n", STR_SipSubsEventRsnVal(c.termRsn),
            c.termRetryAfter, STR_SipSubsUnsubsRsn(c.unsubsRsn));
    return out.str();
}
