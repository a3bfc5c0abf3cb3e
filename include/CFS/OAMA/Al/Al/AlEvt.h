// The event library: the application's fault reports, checked against
// their event profiles, kept in the node's shared current-alarm table when
// they are alarms, and sent to the event collector. It takes no requests.
#pragma once

#include <ctime>

#include "CFS/OAMA/AShm/AShmAlarm.h"
#include "CFS/OAMA/Al/Al/AlType.h"
#include "CFS/lib/OamShm/OamShmFltProfile.h"

constexpr const xc8* ALEVT_SYS_DOWN_ALARM = "A40300";
constexpr xui32      ALEVT_SYS_DOWN_PC = 1027;
constexpr xui32      ALEVT_TEXT_LEN = 1025; // info and process key: 1024 characters
// The encoded report travels after the 24-byte header and the 32-byte
// response head in a pack of at most 64960 bytes of messages.
constexpr xui32 ALEVT_RES_ROOM = 64904;

enum FltAlarmMode : xi32 {
    fltAlarmModeOff = 0,
    fltAlarmModeOn  = 1,
};

struct AlEventNeId {
    xui32 mHostId;
    xui32 mVClusterId; // 0: none
    xui32 mVServerId;  // 0: none
};

class AlEvt;

// One reported event, for the length of the report.
class AlEventInfo {
public:
    AlEvt*      mAlEvt;
    AlEventNeId mNeId;
    xc8         mInfo[ALEVT_TEXT_LEN];
    xc8         mProcKey[ALEVT_TEXT_LEN];
    xui64       mOccurTime;
    struct {
        FltAlarmMode  mOnOff;
        FltAlarmLevel mLevel;
        xui32         mThresholdVal;
    } mAlarm;
    SHM_FLT_EVENT_PROFILE mShmEventPf;
    Boolean               mIsValid;

    AlEventInfo(AlEvt* pAlEvt, OaRtn* pRetCode);
    ~AlEventInfo();
    AlEventInfo(const AlEventInfo&) = delete;
    AlEventInfo& operator=(const AlEventInfo&) = delete;

    // oaRtnNotExist when no profile has the id.
    OaRtn mInitEventPf(xui32 eventId);
};

class AlEvtEvent {
public:
    AlEvt*  mAlEvt;
    Boolean mIsValid;

    AlEvtEvent(AlEvt* pAlEvt, OaRtn* pRetCode);
    ~AlEvtEvent();

    OaRtn mNfEvent(OalEventResInfo* pEvtResInfo, OalPriLvl priLvl);
    OaRtn mInitEventInfo(OalEventResInfo* pEvtResInfo, AlEventInfo* pEvtInfo);
    OaRtn mGetNeInfo(xui32 vClusterId, AlEventNeId* pNeId);
    OaRtn mSendNfEvent(OalEventResInfo* pEvtResInfo, OalPriLvl priLvl);
    OaRtn mPrintNfEvent(OalEventResInfo* pEvtResInfo);
};

// Alarm processing on the shared current-alarm table. A lookup and the
// change after it are two separately locked table calls.
class AlEvtAlarm {
public:
    AlEvt*                 mAlEvt;
    SHM_OAMA_FLT_CUR_ALARM mShmCurAlarm;
    Boolean                mIsValid;

    AlEvtAlarm(AlEvt* pAlEvt, OaRtn* pRetCode);
    ~AlEvtAlarm();
    AlEvtAlarm(const AlEvtAlarm&) = delete;
    AlEvtAlarm& operator=(const AlEvtAlarm&) = delete;

    OaRtn mAlarmProcess(AlEventInfo* pEvtInfo);
    OaRtn mSetAlarm(AlEventInfo* pEvtInfo);
    OaRtn mClearAlarm(AlEventInfo* pEvtInfo);
    OaRtn mFindCurAlarm(AlEventInfo* pEvtInfo);
    OaRtn mInsertAlarm(AlEventInfo* pEvtInfo);
    OaRtn mUpdateAlarm(AlEventInfo* pEvtInfo);
    OaRtn mDeleteAlarm();
    // Every row of the system-down alarm, on any host or cluster.
    OaRtn mDeleteAllAlarms();
};

class AlEvtThreshold {
public:
    AlEvt*                    mAlEvt;
    SHM_FLT_THRESHOLD_PROFILE mShmThresholdPf;
    Boolean                   mIsValid;

    AlEvtThreshold(AlEvt* pAlEvt, OaRtn* pRetCode);
    ~AlEvtThreshold();

    OaRtn mGetAlarmLevel(AlEventInfo* pEvtInfo, FltAlarmLevel* pRetLevel);
    OaRtn mFindThresholdPf(xui32 sysType, xui32 probableCause, xui32 specialProblem);
};

class AlEvt {
public:
    Boolean         mIsValid;
    AlMgInfo        mAlMgInfo;
    AlEvtEvent*     mEvtEvent;
    AlEvtAlarm*     mEvtAlarm;
    AlEvtThreshold* mEvtThreshold;

    AlEvt(AlMgInfo* pMgInfo, OaRtn* pRetCode);
    ~AlEvt();
    AlEvt(const AlEvt&) = delete;
    AlEvt& operator=(const AlEvt&) = delete;

    OaRtn mSendMsg(OaMsgFmt* pMsg, OalPriLvl priLvl);
    OaRtn mRecvMsg(AlDmId* pDmId, OaMsgFmt* pMsg);
    OaRtn mReport(OalRes* pResInfo, OalPriLvl priLvl);
    OaRtn mInitCsm();
};

OaRtn alEvtInit(AlMgInfo* pMgInfo, AlEvt** ppNewEntity);
OaRtn alEvtTerm(AlEvt* pEntity);
OaRtn alEvtRecvMsg(AlEvt* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg);
OaRtn alEvtReport(AlEvt* pEntity, OalRes* pResInfo, OalPriLvl priLvl);
OaRtn alEvtUtilGetTime(xui64* pTime);
OaRtn alEvtUtilDiffTime(xui64 start, xui64 end, xui32* pDiff);
// Test seam: the clock of the occurrence times. Null restores it.
void alEvtUtilSetTimeFn(time_t (*fn)(time_t*));
