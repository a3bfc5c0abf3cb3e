/*
 * Turns a reported application event into a change of the current-alarm table in shared memory and
 * a message to the manager. A report runs from alEvtReport through mReport to mNfEvent, which
 * fills a working record from the event profile, lets mAlarmProcess set or clear the alarm, and
 * then encodes and sends the event through the manager's callback. The three helper objects are
 * owned by AlEvt and point back to it for the shared manager data, which includes the one message
 * buffer. alEvtInit must succeed before any report, and alEvtTerm ends the use of the handle.
 */
#include "CFS/OAMA/Al/Al/AlEvt.h"

#include <cstring>
#include <ctime>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Al/AlMsg.h"
#include "CFS/SCDM/Scfg/Scfg.h"

namespace {

constexpr const char* kSrc = "AlEvt";

// EVT_END is written by hand before a return, so a BEGIN without its END in the log shows that a
// method left early, as mSetAlarm does for an alarm that already exists.
#define EVT_BEGIN(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", name)
#define EVT_END(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", name)

// The clock behind alEvtUtilGetTime. It is called without a null check, so it must always point to
// a function. There is one for the whole process, shared by every AlEvt.
time_t (*sTimeFn)(time_t*) = time;

// Goes into the row lookup in place of the info text or process key when the profile's flag for
// that text is not 1.
constexpr const xc8* kNotUse = "notUse";
constexpr size_t     kProcKeyMax = OAM_PROC_KEY_LEN - 1; // what a current-alarm row keeps

// An application text of len characters, stopped at a NUL, at most cap - 1.
void takeText(xc8* dst, size_t cap, const xc8* src, xui32 len)
{
    // One byte is kept for the NUL: with cap 8 and len 20 at most 7 characters are taken. cap must
    // be at least 1, because cap - 1 would wrap at 0. A null source gives an empty text.
    size_t n = src != nullptr ? strnlen(src, len < cap - 1 ? len : cap - 1) : 0;
    // The "" gives memcpy a valid pointer even when n is 0.
    memcpy(dst, src != nullptr ? src : "", n);
    dst[n] = '\0';
}

// The row keeps kProcKeyMax characters of the process key: the key is cut
// once, so that the text stored and the text looked up are the same.
void cutProcKey(AlEventInfo* pEvtInfo)
{
    // The length is bounded by the field, so a key without a NUL is not read past its end.
    size_t n = strnlen(pEvtInfo->mProcKey, sizeof(pEvtInfo->mProcKey));
    if (n <= kProcKeyMax)
        return;
    // This index lies inside the field: n is larger than kProcKeyMax here and never larger than
    // the field itself.
    pEvtInfo->mProcKey[kProcKeyMax] = '\0';
    ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "process key of %zu characters cut to %zu", n, kProcKeyMax);
}

// A text into a field of the access object, cut to the field and ended
// there: the field may still hold a longer text of a row read before.
template <size_t N>
void putText(xc8 (&dst)[N], const xc8* src)
{
    // N is deduced from the array, so a plain pointer as dst does not compile. The source is read
    // up to its NUL or N - 1 characters, whichever comes first. Bytes behind the new NUL keep
    // their old content.
    size_t n = strnlen(src, N - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Every helper of the event library is bound to it the same way.
void bindEvt(AlEvt* pAlEvt, AlEvt** pOwner, Boolean* pIsValid, OaRtn* pRetCode)
{
    // A constructor cannot return a code, so the outcome goes into mIsValid and, if wanted,
    // *pRetCode. With a null pAlEvt the owner stays null and mIsValid stays uFalse, as the
    // initialisers set them. Callers must test mIsValid before they use a method that goes through
    // mAlEvt.
    OaRtn r = oaRtnSuccess;
    if (pAlEvt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pAlEvt=null)");
        r = oaRtnInvalidParm;
    } else {
        *pOwner = pAlEvt;
        *pIsValid = uTrue;
    }
    if (pRetCode != nullptr)
        *pRetCode = r;
}

} // namespace

void alEvtUtilSetTimeFn(time_t (*fn)(time_t*))
{
    // Null puts the system clock back, which keeps sTimeFn callable.
    sTimeFn = fn != nullptr ? fn : time;
}

OaRtn alEvtUtilGetTime(xui64* pTime)
{
    // The clock gets nullptr because its return value is enough. A null pTime is accepted and
    // nothing is stored.
    if (pTime != nullptr)
        *pTime = (xui64)sTimeFn(nullptr);
    return oaRtnSuccess;
}

OaRtn alEvtUtilDiffTime(xui64 start, xui64 end, xui32* pDiff)
{
    if (pDiff != nullptr)
        *pDiff = (xui32)(start - end);
    return oaRtnSuccess;
}

// --- Working record ------------------------------------------------------------------------

AlEventInfo::AlEventInfo(AlEvt* pAlEvt, OaRtn* pRetCode)
    : mAlEvt(nullptr), mNeId(), mInfo(), mProcKey(), mOccurTime(0), mAlarm(), mShmEventPf(), mIsValid(uFalse)
{
    bindEvt(pAlEvt, &mAlEvt, &mIsValid, pRetCode);
}

AlEventInfo::~AlEventInfo() = default;

OaRtn AlEventInfo::mInitEventPf(xui32 eventId)
{
    // The select fills mShmEventPf in place. The alarm code reads its flags and codes from there,
    // so this has to succeed before the record goes to mAlarmProcess.
    if (mShmEventPf.mSelect(mAlEvt->mAlMgInfo.mShmInfo.pEvtPfShmUID, (xui32)eventId) != shmRtn_Success) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "not exist event profile(%s)", "");
        return oaRtnNotExist;
    }
    return oaRtnSuccess;
}

// --- Event notification ---------------------------------------------------------------------

AlEvtEvent::AlEvtEvent(AlEvt* pAlEvt, OaRtn* pRetCode) : mAlEvt(nullptr), mIsValid(uFalse)
{
    EVT_BEGIN("AlEvtEvent");
    bindEvt(pAlEvt, &mAlEvt, &mIsValid, pRetCode);
    EVT_END("AlEvtEvent");
}

AlEvtEvent::~AlEvtEvent()
{
    EVT_BEGIN("~AlEvtEvent");
    EVT_END("~AlEvtEvent");
}

// Finds out where the event belongs: to this host alone, or to the virtual server of the given
// cluster that runs on this host. Example: cluster 3 has server 11 on host 4 and server 12 on host
// 5; on host 5 the result is host 5, cluster 3, server 12.
OaRtn AlEvtEvent::mGetNeInfo(xui32 vClusterId, AlEventNeId* pNeId)
{
    EVT_BEGIN("mGetNeInfo");
    xHostID me = 0;
    if (scfgGetMyHostID(&me) != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "scfgGetMyHostInfo() is fail");
        return oaRtnFail;
    }
    *pNeId = AlEventNeId{me, 0, 0};
    // Cluster 0 means no cluster, so the host id with both virtual ids 0 is already the full
    // answer.
    if (vClusterId == 0) {
        EVT_END("mGetNeInfo");
        return oaRtnSuccess;
    }
    HaVClust vc{};
    if (haGetVClust((xVClustID)vClusterId, &vc) != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "haGetVClust(vc=%u) is fail", vClusterId);
        return oaRtnFail;
    }
    // At most two servers of a cluster are looked at, even if mVServerNum is higher.
    xui32 n = vc.mVServerNum < 2 ? vc.mVServerNum : 2;
    for (xui32 i = 0; i < n; i++) {
        xHostID host = 0;
        // One server without a known host does not end the search, as the other may still be the
        // local one.
        if (haGetHostID(vc.mVServerID[i], &host) != haRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "haGetHostID(vs=%u) is fail... continue.", (unsigned)vc.mVServerID[i]);
            continue;
        }
        if (host == me) {
            pNeId->mVClusterId = vClusterId;
            pNeId->mVServerId = vc.mVServerID[i];
            EVT_END("mGetNeInfo");
            return oaRtnSuccess;
        }
    }
    // The cluster has no server on this host. *pNeId then holds the bare host id, so the caller
    // must go by the return code.
    ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not found vServerID(vc=%u)", vClusterId);
    return oaRtnFail;
}

OaRtn AlEvtEvent::mInitEventInfo(OalEventResInfo* pEvtResInfo, AlEventInfo* pEvtInfo)
{
    EVT_BEGIN("mInitEventInfo");
    // The profile comes first: an event id without a profile ends the report before anything else
    // is filled in.
    if (pEvtInfo->mInitEventPf(pEvtResInfo->mEventId) != oaRtnSuccess) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "init eventPf fail(id:%d)", (int)pEvtResInfo->mEventId);
        return oaRtnFail;
    }
    takeText(pEvtInfo->mInfo, sizeof(pEvtInfo->mInfo), pEvtResInfo->mInfo, pEvtResInfo->mInfoLen);
    takeText(pEvtInfo->mProcKey, sizeof(pEvtInfo->mProcKey), pEvtResInfo->mProcKey, pEvtResInfo->mProcKeyLen);
    // Anything but uTrue counts as off. For an event with a threshold profile this is provisional,
    // as mGetAlarmLevel replaces it with a state derived from the value.
    pEvtInfo->mAlarm.mOnOff = pEvtResInfo->mIsAlarmOn == uTrue ? fltAlarmModeOn : fltAlarmModeOff;
    pEvtInfo->mAlarm.mThresholdVal = (xui32)pEvtResInfo->mThresholdVal;
    if (mGetNeInfo(pEvtResInfo->mVClusterId, &pEvtInfo->mNeId) != oaRtnSuccess) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "get neInfo fail");
        return oaRtnFail;
    }
    if (alEvtUtilGetTime(&pEvtInfo->mOccurTime) != oaRtnSuccess) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "get occurTime fail");
        return oaRtnFail;
    }
    // The time also goes back into the caller's record, because the message is encoded from that
    // one. The table row and the message thus carry the same time.
    pEvtResInfo->mOccurTime = pEvtInfo->mOccurTime;
    EVT_END("mInitEventInfo");
    return oaRtnSuccess;
}

OaRtn AlEvtEvent::mPrintNfEvent(OalEventResInfo* e)
{
    // Leaves before the time is formatted when this log level is off.
    if (!ULOG_ON(LOG_DEB3, MOD_LIBOAMA))
        return oaRtnSuccess;
    xc8 when[20] = "";
    oaUtilTime2Str(e->mOccurTime, when, sizeof(when));
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "> eventId:0x%x", (unsigned)e->mEventId);
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "> thresholdVal:%d", (int)e->mThresholdVal);
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "> isAlarmOn:%d", (int)e->mIsAlarmOn);
    // The texts come with a length and need not end in a NUL, so the precision limits what printf
    // reads. A null text is printed as empty.
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "> info:%.*s", e->mInfo != nullptr ? (int)strnlen(e->mInfo, e->mInfoLen) : 0,
         e->mInfo != nullptr ? e->mInfo : "");
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "> porcKey:%.*s",
         e->mProcKey != nullptr ? (int)strnlen(e->mProcKey, e->mProcKeyLen) : 0, e->mProcKey != nullptr ? e->mProcKey : "");
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "> occurTime:%s(%ld)", when, (long)e->mOccurTime);
    ULOG(LOG_DEB3, MOD_LIBOAMA, kSrc, "> vClusterId:%d", (int)e->mVClusterId);
    return oaRtnSuccess;
}

OaRtn AlEvtEvent::mSendNfEvent(OalEventResInfo* pEvtResInfo, OalPriLvl priLvl)
{
    EVT_BEGIN("mSendNfEvent");
    // The message is built in the manager's buffer, not in one of its own, so each call overwrites
    // the message before it.
    OaMsgFmt* m = mAlEvt->mAlMgInfo.mComMsg;
    // The gap and the pointer word of the head go out as zero.
    memset(&m->mBody.mAmRes, 0, sizeof(OaMsgBdAmRes));
    // len goes in as the room behind the head and comes out as the encoded length. The encoded
    // event starts right behind OaMsgBdAmRes in the body.
    xui32 len = ALEVT_RES_ROOM;
    OaRtn r = alMsgEncode(pEvtResInfo, m->mBody.mBuff + sizeof(OaMsgBdAmRes), &len);
    if (r != oaRtnSuccess) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "encode fail(%s)", oaUtilOaRtn2Str(r));
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "send nfEvent fail");
        return oaRtnFail;
    }
    mPrintNfEvent(pEvtResInfo);
    m->mBody.mAmRes.mId = 0;
    m->mBody.mAmRes.mReserved = 0;
    m->mBody.mAmRes.mIsLast = uTrue;
    // The length without the head. It must be set before mSendMsg, which adds the head: 120
    // encoded bytes give a body size of 120 + sizeof(OaMsgBdAmRes).
    m->mBody.mAmRes.mRptFmt.mLen = len;
    r = mAlEvt->mSendMsg(m, priLvl);
    if (r != oaRtnSuccess) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "send msg fail");
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "send nfEvent fail");
        return oaRtnFail;
    }
    EVT_END("mSendNfEvent");
    return oaRtnSuccess;
}

OaRtn AlEvtEvent::mNfEvent(OalEventResInfo* pEvtResInfo, OalPriLvl priLvl)
{
    EVT_BEGIN("mNfEvent");
    if (oaNullArg(kSrc, {{pEvtResInfo, "pEvtResInfo"}}))
        return oaRtnInvalidParm;
    OaRtn       r = oaRtnFail;
    // The working record lives for this one event.
    AlEventInfo info(mAlEvt, &r);
    if (info.mIsValid != uTrue || mInitEventInfo(pEvtResInfo, &info) != oaRtnSuccess) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "init eventInfo fail");
        return oaRtnFail;
    }
    // The profile's event type picks the path: type 0 goes through the alarm table, types 1 and 2
    // are logged and still sent, and any other type is refused without a message.
    switch (info.mShmEventPf.eventType) {
    case 0:
        // Any result but success stops the message too. That covers an unchanged alarm
        // (oaRtnAlreadyExist), the clearing of one that is not there (oaRtnNotExist) and an
        // inhibited alarm (oaRtnFail).
        r = mAlEvt->mEvtAlarm->mAlarmProcess(&info);
        if (r != oaRtnSuccess) {
            ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "process(event:%d) fail", (int)pEvtResInfo->mEventId);
            return r;
        }
        break;
    case 1: ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "fault event : not process"); break;
    case 2: ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "staus event : not process"); break;
    default:
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "unknown event-type(%d)", (int)info.mShmEventPf.eventType);
        return oaRtnFail;
    }
    // The table has been changed by now, and a failed send does not undo it.
    r = mSendNfEvent(pEvtResInfo, priLvl);
    EVT_END("mNfEvent");
    return r;
}

// --- Alarm level -----------------------------------------------------------------------------

AlEvtThreshold::AlEvtThreshold(AlEvt* pAlEvt, OaRtn* pRetCode) : mAlEvt(nullptr), mShmThresholdPf(), mIsValid(uFalse)
{
    bindEvt(pAlEvt, &mAlEvt, &mIsValid, pRetCode);
}

AlEvtThreshold::~AlEvtThreshold() = default;

// Loads the row into mShmThresholdPf, where mGetAlarmLevel reads the limits. The next search
// overwrites it.
OaRtn AlEvtThreshold::mFindThresholdPf(xui32 sysType, xui32 probableCause, xui32 specialProblem)
{
    return mShmThresholdPf.mSelect(mAlEvt->mAlMgInfo.mShmInfo.pPfshmUID, sysType, probableCause, specialProblem) ==
                   shmRtn_Success
               ? oaRtnSuccess
               : oaRtnNotExist;
}

OaRtn AlEvtThreshold::mGetAlarmLevel(AlEventInfo* pEvtInfo, FltAlarmLevel* pRetLevel)
{
    EVT_BEGIN("mGetAlarmLevel");
    if (oaNullArg(kSrc, {{pEvtInfo, "pEvtInfo"}, {pRetLevel, "pRetLevel"}}))
        return oaRtnInvalidParm;
    const SHM_FLT_EVENT_PROFILE& pf = pEvtInfo->mShmEventPf;
    FltAlarmLevel                lvl;
    // Without a threshold the level is fixed in the profile, and the on/off state stays as the
    // application reported it.
    if (pf.thresholdType == 0) {
        lvl = (FltAlarmLevel)pf.alarmLevel;
    } else {
        if (mFindThresholdPf(pf.sysType, pf.probableCause, pf.specialProblem) != oaRtnSuccess) {
            ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "not exist threshold profile");
            ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "find threshold profile fail(st:%d, pc:%d, sp:%d)", (int)pf.sysType,
                 (int)pf.probableCause, (int)pf.specialProblem);
            return oaRtnNotExist;
        }
        const SHM_FLT_THRESHOLD_PROFILE& t = mShmThresholdPf;
        xui32                            v = pEvtInfo->mAlarm.mThresholdVal;
        // A nonzero orderType means that higher is worse, 0 that lower is worse. The critical
        // limit is tested first, so the gravest level reached wins. With limits 70, 80 and 90 for
        // minor, major and critical, a value of 85 is major, while 60 is normal and so turns the
        // alarm off. With orderType 0 and limits 30, 20 and 10, a value of 15 is major.
        if (t.orderType != 0)
            lvl = v >= t.criVal ? fltAlarmLevelCri : v >= t.majVal ? fltAlarmLevelMaj : v >= t.minVal ? fltAlarmLevelMin
                                                                                                     : fltAlarmLevelNor;
        else
            lvl = v <= t.criVal ? fltAlarmLevelCri : v <= t.majVal ? fltAlarmLevelMaj : v <= t.minVal ? fltAlarmLevelMin
                                                                                                     : fltAlarmLevelNor;
        // With a threshold profile the level decides the state.
        pEvtInfo->mAlarm.mOnOff = lvl == fltAlarmLevelNor ? fltAlarmModeOff : fltAlarmModeOn;
    }
    // mSetAlarm and mInsertAlarm take the level from the record, not from *pRetLevel.
    pEvtInfo->mAlarm.mLevel = lvl;
    *pRetLevel = lvl;
    EVT_END("mGetAlarmLevel");
    return oaRtnSuccess;
}

// --- Current alarms --------------------------------------------------------------------------

AlEvtAlarm::AlEvtAlarm(AlEvt* pAlEvt, OaRtn* pRetCode) : mAlEvt(nullptr), mShmCurAlarm(), mIsValid(uFalse)
{
    bindEvt(pAlEvt, &mAlEvt, &mIsValid, pRetCode);
}

AlEvtAlarm::~AlEvtAlarm() = default;

// Looks up the row by cause, place and, if the profile asks for them, texts. The row found stays
// in mShmCurAlarm, and mUpdateAlarm and mDeleteAlarm act on it through its row id, so a successful
// call here must come before either.
OaRtn AlEvtAlarm::mFindCurAlarm(AlEventInfo* pEvtInfo)
{
    const SHM_FLT_EVENT_PROFILE& pf = pEvtInfo->mShmEventPf;
    // -1 takes the place of the special problem when the profile identifies the alarm by its
    // probable cause alone.
    xi32        sp = pf.useOnlyPcFlag == 1 ? -1 : (xi32)pf.specialProblem;
    const xc8*  info = pf.infoFlag == 1 ? pEvtInfo->mInfo : kNotUse;
    const xc8*  key = pf.procKeyFlag == 1 ? pEvtInfo->mProcKey : kNotUse;
    const auto& ne = pEvtInfo->mNeId;
    return mShmCurAlarm.mSelect(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID, (xi32)pf.probableCause, sp, ne.mHostId,
                                ne.mVClusterId, ne.mVServerId, info, key) == shmRtn_Success
               ? oaRtnSuccess
               : oaRtnNotExist;
}

OaRtn AlEvtAlarm::mInsertAlarm(AlEventInfo* pEvtInfo)
{
    const SHM_FLT_EVENT_PROFILE& pf = pEvtInfo->mShmEventPf;
    const OaBlkPhy&              me = mAlEvt->mAlMgInfo.mBlkInfo;
    SHM_OAMA_FLT_CUR_ALARM&      a = mShmCurAlarm;
    // A new row starts from nothing, its sequence number 0 included.
    a.mSetZero();
    a.probableCause = pf.probableCause;
    a.specialProblem = pf.specialProblem;
    putText(a.printRefNum, pf.printRefNum);
    // Narrowed to one byte; mSetAlarm applies the same cast when it compares levels.
    a.alarmLevel = (xui8)pEvtInfo->mAlarm.mLevel;
    oaUtilTime2Str(pEvtInfo->mOccurTime, a.occurTime, sizeof(a.occurTime));
    a.hostId = pEvtInfo->mNeId.mHostId;
    a.vClusterId = pEvtInfo->mNeId.mVClusterId;
    a.vServerId = pEvtInfo->mNeId.mVServerId;
    a.thresholdVal = pEvtInfo->mAlarm.mThresholdVal;
    putText(a.info, pEvtInfo->mInfo);
    // mAlarmProcess has already cut the key with cutProcKey, so the lookup and the row use the
    // same text.
    putText(a.procKey, pEvtInfo->mProcKey);
    // The reporting process's messaging address: a physical one, or the
    // virtual server's when the event belongs to a cluster.
    bool  virt = pEvtInfo->mNeId.mVClusterId != 0;
    // The third byte of the address is the virtual server id for a cluster event, otherwise the
    // host id.
    xui32 b2 = virt ? pEvtInfo->mNeId.mVServerId : me.mHostId;
    // From the low byte up: instance, block, host or server, and 0x0F for physical or 0x1F for
    // virtual. Instance 2, block 5 on host 3 gives 0x0F030502; for virtual server 4 it is
    // 0x1F040502. Just the low 8 bits of the host or server id fit.
    a.mIpcId = (xui32)me.mInstId | ((xui32)me.mBlkId << 8) | ((b2 & 0xFF) << 16) | ((xui32)(virt ? 0x1F : 0x0F) << 24);
    return a.mInsert(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID) == shmRtn_Success ? oaRtnSuccess : oaRtnFail;
}

OaRtn AlEvtAlarm::mUpdateAlarm(AlEventInfo* pEvtInfo)
{
    // The other fields still hold what mFindCurAlarm read, so the row keeps the occurTime of its
    // insertion.
    mShmCurAlarm.thresholdVal = pEvtInfo->mAlarm.mThresholdVal;
    return mShmCurAlarm.mUpdate(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID, mShmCurAlarm.mGetRID()) == shmRtn_Success
               ? oaRtnSuccess
               : oaRtnFail;
}

OaRtn AlEvtAlarm::mDeleteAlarm()
{
    // Deletes the row that the last successful mFindCurAlarm left in mShmCurAlarm.
    return mShmCurAlarm.mDelete(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID, mShmCurAlarm.mGetRID()) == shmRtn_Success
               ? oaRtnSuccess
               : oaRtnFail;
}

OaRtn AlEvtAlarm::mDeleteAllAlarms()
{
    // A local access object keeps mShmCurAlarm out of this.
    SHM_OAMA_FLT_CUR_ALARM all;
    return all.mDelete(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID, ALEVT_SYS_DOWN_ALARM) == shmRtn_Success ? oaRtnSuccess
                                                                                                         : oaRtnFail;
}

// Brings the table in line with an alarm that is on. Take a row with level major and value 85, and
// a critical limit of 90: another 85 changes nothing, 87 is still major and updates the value in
// place, and 92 is critical, so the row is deleted and inserted again with a new time.
OaRtn AlEvtAlarm::mSetAlarm(AlEventInfo* pEvtInfo)
{
    EVT_BEGIN("mSetAlarm");
    if (mFindCurAlarm(pEvtInfo) != oaRtnSuccess) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "not found current alarm");
    } else if (mShmCurAlarm.alarmLevel == (xui8)pEvtInfo->mAlarm.mLevel) {
        // Same level and same value: the report is a repeat. The return code keeps mNfEvent from
        // sending it again.
        if (mShmCurAlarm.thresholdVal == pEvtInfo->mAlarm.mThresholdVal) {
            ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "exist alarm");
            return oaRtnAlreadyExist;
        }
        if (mUpdateAlarm(pEvtInfo) != oaRtnSuccess) {
            ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "update fail");
            ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "update alarm fail");
            return oaRtnFail;
        }
        EVT_END("mSetAlarm");
        return oaRtnSuccess;
    } else if (mDeleteAlarm() != oaRtnSuccess) {
        // Another level: the alarm is raised anew.
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "delete fail");
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "delete alarm fail");
        return oaRtnFail;
    }
    // Reached when there was no row, or when the row with the old level has just been deleted.
    if (mInsertAlarm(pEvtInfo) != oaRtnSuccess) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "insert fail");
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "insert alarm fail");
        return oaRtnFail;
    }
    EVT_END("mSetAlarm");
    return oaRtnSuccess;
}

OaRtn AlEvtAlarm::mClearAlarm(AlEventInfo* pEvtInfo)
{
    EVT_BEGIN("mClearAlarm");
    const SHM_FLT_EVENT_PROFILE& pf = pEvtInfo->mShmEventPf;
    // The reference may fill its field without a NUL, so its length is bounded for the %.*s below.
    int                          n = (int)strnlen(pf.printRefNum, sizeof(pf.printRefNum));
    ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "pEvtInfo->mShmEventPf.printRefNum[%.*s], ALEVT_SYS_DOWN_ALARM[%s]", n,
         pf.printRefNum, ALEVT_SYS_DOWN_ALARM);
    // Clearing this alarm succeeds without a lookup. A search that found no row would return
    // oaRtnNotExist, and mNfEvent would then send no message about the clear.
    if (strncmp(pf.printRefNum, ALEVT_SYS_DOWN_ALARM, sizeof(pf.printRefNum)) == 0) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "system Down Clear Alarm");
        return oaRtnSuccess;
    }
    if (mFindCurAlarm(pEvtInfo) != oaRtnSuccess) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "not found current alarm");
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "not exist alarm");
        return oaRtnNotExist;
    }
    if (mDeleteAlarm() != oaRtnSuccess) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "delete fail");
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "clear alarm fail");
        return oaRtnFail;
    }
    EVT_END("mClearAlarm");
    return oaRtnSuccess;
}

// Order matters here: the system-down clean-up first, then the inhibit check, then the level, and
// last the table change, which depends on the state the level step may have rewritten.
OaRtn AlEvtAlarm::mAlarmProcess(AlEventInfo* pEvtInfo)
{
    EVT_BEGIN("mAlarmProcess");
    if (oaNullArg(kSrc, {{pEvtInfo, "pEvtInfo"}}))
        return oaRtnInvalidParm;
    const SHM_FLT_EVENT_PROFILE& pf = pEvtInfo->mShmEventPf;
    // This tests the state as the application reported it, before mGetAlarmLevel can replace it.
    // It stands ahead of the inhibit check, so the alarms are deleted even when the profile
    // inhibits this one.
    if (pf.probableCause == ALEVT_SYS_DOWN_PC && pf.specialProblem == 0 &&
        pEvtInfo->mAlarm.mOnOff == fltAlarmModeOff) {
        ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "system down alarm clear");
        // A failed deletion is logged, and the event is still processed.
        if (mDeleteAllAlarms() != oaRtnSuccess)
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "delete alarms fail");
    }
    // Returning a failure here also holds back the message in mNfEvent.
    if (pf.alarmInhibit == 1) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "alarm inhibit mode");
        return oaRtnFail;
    }
    FltAlarmLevel lvl;
    if (mAlEvt->mEvtThreshold->mGetAlarmLevel(pEvtInfo, &lvl) != oaRtnSuccess) {
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "get alarmLevel fail");
        return oaRtnFail;
    }
    // Must precede both branches below, since each looks the row up by this key.
    cutProcKey(pEvtInfo);
    OaRtn r = pEvtInfo->mAlarm.mOnOff == fltAlarmModeOn ? mSetAlarm(pEvtInfo) : mClearAlarm(pEvtInfo);
    EVT_END("mAlarmProcess");
    return r;
}

// --- The library ---------------------------------------------------------------------------

AlEvt::AlEvt(AlMgInfo* pMgInfo, OaRtn* pRetCode)
    : mIsValid(uFalse), mAlMgInfo(), mEvtEvent(nullptr), mEvtAlarm(nullptr), mEvtThreshold(nullptr)
{
    EVT_BEGIN("AlEvt");
    // Shared by all exits of the constructor, so each one reports its result and logs the END
    // line.
    auto done = [&](OaRtn r) {
        if (pRetCode != nullptr)
            *pRetCode = r;
        EVT_END("AlEvt");
    };
    if (pMgInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pMgInfo=null)");
        done(oaRtnInvalidParm);
        return;
    }
    // The structure is copied, so the caller's own may go away. What its pointers refer to, such
    // as the message buffer and the table ids, must outlive this object.
    mAlMgInfo = *pMgInfo;
    OaRtn r = oaRtnAllocErr;
    // The helper gets this while AlEvt is still being built, which works because its constructor
    // just stores the pointer. nothrow turns a lack of memory into a null pointer, tested below.
    mEvtEvent = new (std::nothrow) AlEvtEvent(this, &r);
    if (mEvtEvent == nullptr || mEvtEvent->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create evtEvent fail");
        done(oaRtnAllocErr);
        return;
    }
    // If this or the next step fails, the helpers already made stay in their members until the
    // destructor deletes them.
    mEvtAlarm = new (std::nothrow) AlEvtAlarm(this, &r);
    if (mEvtAlarm == nullptr || mEvtAlarm->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create evtAlarm fail");
        done(oaRtnAllocErr);
        return;
    }
    mEvtThreshold = new (std::nothrow) AlEvtThreshold(this, &r);
    if (mEvtThreshold == nullptr || mEvtThreshold->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create evtThreshold fail");
        done(oaRtnAllocErr);
        return;
    }
    // Needs mAlMgInfo, which was copied above.
    mInitCsm();
    // Set last, so uTrue means that all three helpers exist.
    mIsValid = uTrue;
    done(oaRtnSuccess);
}

AlEvt::~AlEvt()
{
    EVT_BEGIN("~AlEvt");
    // Owned: they would be lost with the library otherwise.
    delete mEvtEvent;
    // A helper that was never created is null, and deleting null does nothing, so a half-built
    // object can be destroyed too.
    delete mEvtAlarm;
    delete mEvtThreshold;
    EVT_END("~AlEvt");
}

OaRtn AlEvt::mInitCsm()
{
    SHM_OAMA_FLT_CUR_ALARM a;
    // Without a table id there is nothing to create, and the library still starts.
    if (mAlMgInfo.mShmInfo.pAlarmShmUID != nullptr)
        a.mCreateTable(mAlMgInfo.mShmInfo.pAlarmShmUID);
    return oaRtnSuccess;
}

OaRtn AlEvt::mSendMsg(OaMsgFmt* pMsg, OalPriLvl priLvl)
{
    EVT_BEGIN("mSendMsg");
    if (oaNullArg(kSrc, {{pMsg, "pMsg"}}))
        return oaRtnInvalidParm;
    pMsg->mHeader.mType = oaMsgTypeResponse;
    pMsg->mHeader.mDstId.mMod = oaModIdAmEvt;
    pMsg->mHeader.mSrcId.mBlk = mAlMgInfo.mBlkInfo;
    pMsg->mHeader.mSrcId.mMod = oaModIdAlEvt;
    // Relies on mLen, which the caller must have set to the encoded length without the head.
    pMsg->mHeader.mBodySize = pMsg->mBody.mAmRes.mRptFmt.mLen + (xui32)sizeof(OaMsgBdAmRes);
    // Lives on the stack, so the callback's pointer to it is good for the duration of the call.
    // The message it points to is overwritten by the next event.
    AlNtfyParm p;
    p.mSndMgMsg.mMsg = pMsg;
    p.mSndMgMsg.mPriLvl = priLvl;
    // The manager's callback does the sending, and its return code becomes the result. mUserPtr is
    // handed back to it unchanged.
    OaRtn r = mAlMgInfo.mCbInfo.mCb(oalLib_Event, alNtfySndMgMsg, &p, mAlMgInfo.mCbInfo.mUserPtr);
    EVT_END("mSendMsg");
    return r;
}

// Incoming messages are accepted and have no effect here.
OaRtn AlEvt::mRecvMsg(AlDmId*, OaMsgFmt*)
{
    return oaRtnSuccess;
}

OaRtn AlEvt::mReport(OalRes* pResInfo, OalPriLvl priLvl)
{
    EVT_BEGIN("mReport");
    if (oaNullArg(kSrc, {{pResInfo, "pResInfo"}}))
        return oaRtnInvalidParm;
    // Reads the event member of the union, so the caller must have filled that one. The occurrence
    // time is written back into it.
    OaRtn r = mEvtEvent->mNfEvent(&pResInfo->u.mEventResInfo, priLvl);
    if (r != oaRtnSuccess)
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "nfEvent process fail");
    EVT_END("mReport");
    return r;
}

OaRtn alEvtInit(AlMgInfo* pMgInfo, AlEvt** ppNewEntity)
{
    EVT_BEGIN("alEvtInit");
    if (oaNullArg(kSrc, {{ppNewEntity, "ppNewEntity"}}))
        return oaRtnInvalidParm;
    OaRtn  r = oaRtnAllocErr;
    AlEvt* e = new (std::nothrow) AlEvt(pMgInfo, &r);
    // Success is judged by mIsValid, as the constructor cannot return a code. *ppNewEntity is
    // written on success alone.
    if (e == nullptr || e->mIsValid != uTrue) {
        // Without an object the constructor never ran, so the code for the log is given
        // explicitly. The caller gets oaRtnAllocErr in either case, and a null pMgInfo shows as
        // such in the log alone.
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create AlEvt fail(%s)", oaUtilOaRtn2Str(e != nullptr ? r : oaRtnAllocErr));
        // Covers both cases: null is ignored, and a half-built object frees the helpers it has.
        delete e;
        return oaRtnAllocErr;
    }
    *ppNewEntity = e;
    EVT_END("alEvtInit");
    return oaRtnSuccess;
}

OaRtn alEvtTerm(AlEvt* pEntity)
{
    EVT_BEGIN("alEvtTerm");
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oaRtnInvalidParm;
    // Takes the helpers along. The caller's handle must not be used after this.
    delete pEntity;
    EVT_END("alEvtTerm");
    return oaRtnSuccess;
}

OaRtn alEvtRecvMsg(AlEvt* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg)
{
    // Names the first null argument in parameter order, for the log.
    const char* bad = pEntity == nullptr ? "pEntity" : pDmId == nullptr ? "pDmId" : pMsg == nullptr ? "pMsg" : nullptr;
    if (bad != nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(%s=null)", bad);
        return oaRtnInvalidParm;
    }
    return pEntity->mRecvMsg(pDmId, pMsg);
}

OaRtn alEvtReport(AlEvt* pEntity, OalRes* pResInfo, OalPriLvl priLvl)
{
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oaRtnInvalidParm;
    // pResInfo is checked in mReport, so a null one also ends in oaRtnInvalidParm.
    return pEntity->mReport(pResInfo, priLvl);
}
