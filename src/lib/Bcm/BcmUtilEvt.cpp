// The SIP handles a BCSM event carries, the disconnect reason of a release
// cause and the time text of the charging records.
#include <cstdio>
#include <ctime>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmUtil.h"

namespace {
const char kSrc[] = "BcmUtilEvt";

// Mask for bcmUtilGetMsgId, which accepts an event of any of these classes; the other getters pass
// a single class.
constexpr xui32 kSipClasses = bcmEvtClass_tr | bcmEvtClass_reg | bcmEvtClass_subs | bcmEvtClass_call;

// The event's information, or null after a DEB2 line.
const BcmEvtInfo* infoOf(const BcsmEvent* pEvt)
{
    if (pEvt == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", "pEvt");
        return nullptr;
    }
    // No return is needed in this branch, as the one below hands back the same null.
    if (pEvt->mEvtInfo == nullptr)
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", "pEvt->mEvtInfo");
    return pEvt->mEvtInfo;
}

// One shared bit between the event's class and the mask is enough. pEvt must not be null here; the
// getters ensure that by calling infoOf first and stopping at its null. fn and what serve only the
// log line.
bool hasClass(const char* fn, const BcsmEvent* pEvt, xui32 classes, const char* what)
{
    if ((bcmEvtClassOf(pEvt->mEvtId) & classes) != 0)
        return true;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : this event(%lx) is not %s", fn, (unsigned long)pEvt->mEvtId, what);
    return false;
}

} // namespace

// Checks twice before reading: the event id must belong to a SIP class, and mChosen must name the
// union member that was filled. Any failure returns 0.
SipMsgId bcmUtilGetMsgId(const BcsmEvent* pEvt)
{
    static const char fn[] = "bcmUtilGetMsgId";
    const BcmEvtInfo* info = infoOf(pEvt);
    if (info == nullptr || !hasClass(fn, pEvt, kSipClasses, "SIP_EVT"))
        return 0;
    // mChosen decides which member of the union is valid; reading another one would take unrelated
    // bytes for a message id.
    switch (info->mChosen) {
    case bcmEvtInfo_SipTr_Chosen: return info->u.mSipTr.mMsgId;
    case bcmEvtInfo_SipReg_Chosen: return info->u.mSipReg.mMsgId;
    case bcmEvtInfo_SipCall_Chosen: return info->u.mSipCall.mMsgId;
    case bcmEvtInfo_SipSubs_Chosen: return info->u.mSipSubs.mMsgId;
    default: break;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : EvtInfo->mChosen(%u) !=SipType_chosen", fn, (unsigned)info->mChosen);
    return 0;
}

// Only the call member of the union is read for a call id, so one comparison replaces the switch;
// every failure gives 0.
SipCallId bcmUtilGetCallId(const BcsmEvent* pEvt)
{
    static const char fn[] = "bcmUtilGetCallId";
    const BcmEvtInfo* info = infoOf(pEvt);
    if (info == nullptr || !hasClass(fn, pEvt, bcmEvtClass_call, "CALL_EVT"))
        return 0;
    if (info->mChosen == bcmEvtInfo_SipCall_Chosen)
        return info->u.mSipCall.mCallId;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : EvtInfo->mChosen(%u) != bcmEvtInfo_SipCall_Chosen", fn,
         (unsigned)info->mChosen);
    return 0;
}

// Works like bcmUtilGetCallId, with the transaction class and the transaction member.
SipTrsId bcmUtilGetTrsId(const BcsmEvent* pEvt)
{
    static const char fn[] = "bcmUtilGetTrsId";
    const BcmEvtInfo* info = infoOf(pEvt);
    if (info == nullptr || !hasClass(fn, pEvt, bcmEvtClass_tr, "TR_EVT"))
        return 0;
    if (info->mChosen == bcmEvtInfo_SipTr_Chosen)
        return info->u.mSipTr.mTrsId;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : EvtInfo->mChosen(%u) != bcmEvtInfo_SipTr_Chosen", fn,
         (unsigned)info->mChosen);
    return 0;
}

// Failure is reported as sipMethod_EXTENSION, so a caller cannot tell it from an event that
// carries this method.
SipMethod bcmUtilGetMethod(const BcsmEvent* pEvt)
{
    static const char fn[] = "bcmUtilGetMethod";
    const BcmEvtInfo* info = infoOf(pEvt);
    if (info == nullptr || !hasClass(fn, pEvt, bcmEvtClass_call, "CALL_EVT"))
        return sipMethod_EXTENSION;
    switch (info->mChosen) {
    case bcmEvtInfo_SipTr_Chosen: return info->u.mSipTr.mMethod;
    case bcmEvtInfo_SipReg_Chosen: return info->u.mSipReg.mMethod;
    case bcmEvtInfo_SipCall_Chosen: return info->u.mSipCall.mMethod;
    case bcmEvtInfo_SipSubs_Chosen: return info->u.mSipSubs.mMethod;
    default: break;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid chosend(%x)", fn, (unsigned)info->mChosen);
    return sipMethod_EXTENSION;
}

// A cause location without a case of its own becomes DisconResType_Unknown, so a new location
// needs an entry here to be told apart.
B_DisconResType bcmUtilGetDisconRsn(B_causeLoc1 loc1)
{
    switch (loc1) {
    case causeLoc1_cgUser: return DisconResType_Orig_Recovery;
    case causeLoc1_cdUser: return DisconResType_Term_Recovery;
    case causeLoc1_abnCall: return DisconResType_Unusual_Termintion;
    case causeLoc1_oam: return DisconResType_Operator_Recovery;
    case causeLoc1_localSys: return DisconResType_Sys_Recovery;
    case causeLoc1_svc: return DisconResType_Svc;
    case causeLoc1_qos: return DisconResType_QoS;
    default: return DisconResType_Unknown;
    }
}

const xc8* bcmUtilGetTimeStr(const timeval& tv, xc8* oBuff, xui32 buffLen)
{
    static xc8 own[BCM_TIME_STR_LEN];
    // Without a usable buffer the text goes to a static one, which the next such call overwrites.
    if (oBuff == nullptr || buffLen == 0) {
        oBuff = own;
        buffLen = sizeof(own);
    }
    // Zero seconds stand for a time that was not set, whatever tv_usec holds.
    if (tv.tv_sec == 0) {
        snprintf(oBuff, buffLen, "-");
        return oBuff;
    }
    time_t    sec = tv.tv_sec;
    struct tm lt;
    localtime_r(&sec, &lt);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. Microseconds are
    // cut, not rounded: 45678 gives .045. A short buffer truncates the text.
    snprintf(oBuff, buffLen, "%04d-%02d-%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec, (int)(tv.tv_usec / 1000));
    return oBuff;
}
