// Row records and id tables of the OAM common shared segment, and the
// process-wide settings every OAM table operation reads. The records are a
// node-wide format: every process running the OAM agent maps these bytes.
#pragma once

#include "BASE/Gen/GenShmTbl.h"
#include "CFS/OAMA/ACom/OaType.h"

enum FltAlarmLevel : xi32 {
    fltAlarmLevelCri = 0,
    fltAlarmLevelMaj = 1,
    fltAlarmLevelMin = 2,
    fltAlarmLevelNor = 3,
    fltAlarmLevelMax = 4,
};

enum FltEventType : xi32 {
    fltEventTypeAlarm  = 0,
    fltEventTypeFault  = 1,
    fltEventTypeStatus = 2,
};

struct ProfileTYPE;
struct EventPfTYPE;
struct OamaAlarmTYPE;
struct RegInfoTYPE;
using ProfileShmUID = GenShmUId<ProfileTYPE>;
using EventPfShmUID = GenShmUId<EventPfTYPE>;
using OamaAlarmShmUID = GenShmUId<OamaAlarmTYPE>;
using RegInfoShmUID = GenShmUId<RegInfoTYPE>;

// The segment descriptor of a process, and the one row of the base table.
// The addresses in the row are the builder's own; others use the offsets.
struct BaseTYPE {
    void*            pShm;
    xui32            semId;
    xui32            testInt; // 10 once the row is set up
    ProfileShmUID*   pPfshmUID;
    xsize_t          mPfOffSet;
    EventPfShmUID*   pEvtPfShmUID;
    xsize_t          mEvtPfOffSet;
    OamaAlarmShmUID* pAlarmShmUID;
    xsize_t          mAlarmOffSet;
    RegInfoShmUID*   pRegInfoShmUID;
    xsize_t          mRegInfoOffSet;
};
static_assert(sizeof(BaseTYPE) == 80 && offsetof(BaseTYPE, semId) == 8 && offsetof(BaseTYPE, testInt) == 12 &&
              offsetof(BaseTYPE, pPfshmUID) == 16 && offsetof(BaseTYPE, mPfOffSet) == 24 &&
              offsetof(BaseTYPE, pEvtPfShmUID) == 32 && offsetof(BaseTYPE, mEvtPfOffSet) == 40 &&
              offsetof(BaseTYPE, pAlarmShmUID) == 48 && offsetof(BaseTYPE, mAlarmOffSet) == 56 &&
              offsetof(BaseTYPE, pRegInfoShmUID) == 64 && offsetof(BaseTYPE, mRegInfoOffSet) == 72);

// Threshold profile.
struct ProfileTYPE {
    xui32 sysType;
    xui64 probableCause; // holds 32-bit values
    xui32 specialProblem;
    xui8  orderType;
    xui8  unitType;
    xui8  chgRptDstFlag;
    xui32 criVal;
    xui32 majVal;
    xui32 minVal;
    xui8  condType;
    xui32 condVal;
};
static_assert(sizeof(ProfileTYPE) == 48 && offsetof(ProfileTYPE, probableCause) == 8 &&
              offsetof(ProfileTYPE, specialProblem) == 16 && offsetof(ProfileTYPE, orderType) == 20 &&
              offsetof(ProfileTYPE, criVal) == 24 && offsetof(ProfileTYPE, condType) == 36 &&
              offsetof(ProfileTYPE, condVal) == 40);

constexpr xui32 OAM_EVENT_NAME_LEN = 257;
constexpr xui32 OAM_PRINT_REF_LEN = 7;
constexpr xui32 OAM_CAUSE_LEN = 256;
constexpr xui32 OAM_SOLUTION_LEN = 1024;

// Event profile. eventRptDstFlag precedes sysDownFlag here; object and file
// have the other order.
struct EventPfTYPE {
    xui32 sysType;
    xui64 probableCause; // holds 32-bit values
    xui32 specialProblem;
    xui8  category;
    xui16 sysCompType;
    xui8  eventType;
    xui8  thresholdType;
    xui8  procType;
    xc8   eventName[OAM_EVENT_NAME_LEN];
    xui8  alarmLevel;
    xui8  procKeyFlag;
    xui8  infoFlag;
    xui8  swOverFlag;
    xui8  eventRptDstFlag;
    xui8  sysDownFlag;
    xui8  infoUpdateFlag;
    xui8  useOnlyPcFlag;
    xui8  logInhibit;
    xui8  msgInhibit;
    xui8  audInhibit;
    xui8  troubleTicketInhibit;
    xui8  alarmInhibit;
    xui8  mAlarmOccurType;
    xc8   printRefNum[OAM_PRINT_REF_LEN];
    xui64 eventId; // holds 32-bit values
    xc8   cause[OAM_CAUSE_LEN];
    xc8   solution[OAM_SOLUTION_LEN];
};
static_assert(sizeof(EventPfTYPE) == 1600 && offsetof(EventPfTYPE, eventName) == 27 &&
              offsetof(EventPfTYPE, alarmLevel) == 284 && offsetof(EventPfTYPE, eventRptDstFlag) == 288 &&
              offsetof(EventPfTYPE, printRefNum) == 298 && offsetof(EventPfTYPE, eventId) == 312 &&
              offsetof(EventPfTYPE, cause) == 320 && offsetof(EventPfTYPE, solution) == 576);

constexpr xui32 OAM_OCCUR_TIME_LEN = 20;
constexpr xui32 OAM_INFO_LEN = 1025;
constexpr xui32 OAM_PROC_KEY_LEN = 129;

// Current alarm.
struct OamaAlarmTYPE {
    xui64 seqNo;
    xui64 probableCause;
    xui32 specialProblem;
    xc8   printRefNum[OAM_PRINT_REF_LEN];
    xui8  alarmLevel;
    xc8   occurTime[OAM_OCCUR_TIME_LEN];
    xui32 hostId;
    xui32 vClusterId;
    xui32 vServerId;
    xui32 thresholdVal;
    xc8   info[OAM_INFO_LEN];
    xc8   procKey[OAM_PROC_KEY_LEN];
    xui8  mPad[2];
    xui32 ipcId; // IpcAddrID of the raising process
};
static_assert(sizeof(OamaAlarmTYPE) == 1224 && offsetof(OamaAlarmTYPE, printRefNum) == 20 &&
              offsetof(OamaAlarmTYPE, alarmLevel) == 27 && offsetof(OamaAlarmTYPE, occurTime) == 28 &&
              offsetof(OamaAlarmTYPE, hostId) == 48 && offsetof(OamaAlarmTYPE, thresholdVal) == 60 &&
              offsetof(OamaAlarmTYPE, info) == 64 && offsetof(OamaAlarmTYPE, procKey) == 1089 &&
              offsetof(OamaAlarmTYPE, ipcId) == 1220);

// OAMC registration.
struct RegInfoTYPE {
    xui32 blkPhy; // OaBlkPhy value
    xui32 modId;  // OaModId value
    xui32 svcStatus;
};
static_assert(sizeof(RegInfoTYPE) == 12);

using BaseInfoShmUID = GenShmUId<BaseTYPE>;
using BaseInfoShmUIDEle = GenShmUIdEle<BaseTYPE>;
using ProfileShmUIDEle = GenShmUIdEle<ProfileTYPE>;
using EventPfShmUIDEle = GenShmUIdEle<EventPfTYPE>;
using OamaAlarmShmUIDEle = GenShmUIdEle<OamaAlarmTYPE>;
using RegInfoShmUIDEle = GenShmUIdEle<RegInfoTYPE>;

static_assert(sizeof(BaseInfoShmUIDEle) == 96 && offsetof(BaseInfoShmUIDEle, mBase) == 8);
static_assert(sizeof(ProfileShmUIDEle) == 64 && offsetof(ProfileShmUIDEle, mBase) == 8);
static_assert(sizeof(EventPfShmUIDEle) == 1616 && offsetof(EventPfShmUIDEle, mBase) == 8);
static_assert(sizeof(OamaAlarmShmUIDEle) == 1240 && offsetof(OamaAlarmShmUIDEle, mBase) == 8);
static_assert(sizeof(RegInfoShmUIDEle) == 20 && offsetof(RegInfoShmUIDEle, mBase) == 4 &&
              offsetof(RegInfoShmUIDEle, mUserIdx) == 16);

template <>
struct GenShmUIdName<BaseTYPE> {
    static constexpr const char* sTbl = "BaseInfoShmUID";
    static constexpr const char* sObj = "BaseTYPE";
    static constexpr xui32       sObjReserve = 46;
};
template <>
struct GenShmUIdName<ProfileTYPE> {
    static constexpr const char* sTbl = "ProfileShmUID";
    static constexpr const char* sObj = "ProfileTYPE";
    static constexpr xui32       sObjReserve = 49;
};
template <>
struct GenShmUIdName<EventPfTYPE> {
    static constexpr const char* sTbl = "EventPfShmUID";
    static constexpr const char* sObj = "EventPfTYPE";
    static constexpr xui32       sObjReserve = 49;
};
template <>
struct GenShmUIdName<OamaAlarmTYPE> {
    static constexpr const char* sTbl = "OamaAlarmShmUID";
    static constexpr const char* sObj = "OamaAlarmTYPE";
    static constexpr xui32       sObjReserve = 51;
};
template <>
struct GenShmUIdName<RegInfoTYPE> {
    static constexpr const char* sTbl = "RegInfoShmUID";
    static constexpr const char* sObj = "RegInfoTYPE";
    static constexpr xui32       sObjReserve = 49;
};

// Rows of each table in the common segment.
constexpr xui32 OAM_THRESHOLD_PF_ROWS = 50;
constexpr xui32 OAM_EVENT_PF_ROWS = 500;
constexpr xui32 OAM_ALARM_ROWS = 500;
constexpr xui32 OAM_REG_INFO_ROWS = 500;

// The common OAM semaphore set and the data-file separators, set at each
// start from the configuration store and OAM_CFG.ini.
extern xi32 semId;
extern xc8  lineSeparator;
extern xc8  fieldSeparator[3];
