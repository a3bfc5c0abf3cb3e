// The OAM common segment: the first OAM-agent process of the node builds it
// under the common semaphore and loads the profile files; every later one
// attaches and takes the tables from the base row. Nothing here removes the
// segment or the semaphore set of a good build.
#pragma once

#include "CFS/lib/OamShm/OamShmCommon.h"

constexpr xsize_t OAM_COMMON_SHM_SIZE = 10000000;
constexpr xui32   OAM_BASE_TEST_INT = 10; // the base row is set up

// System V key of the segment, from the configuration store.
extern xui32 OamaShmKey;

// Work record of a build (process memory only).
struct shmBaseInfo {
    ProfileShmUID*   pPfshmUID;
    xsize_t          mPfOffset;
    xsize_t          mPfSize;
    EventPfShmUID*   pEvtPfShmUID;
    xsize_t          mEvtPfOffset;
    xsize_t          mEvtPfSize;
    OamaAlarmShmUID* pAlarmShmUID;
    xsize_t          mAlarmOffset;
    xsize_t          mAlarmSize;
    RegInfoShmUID*   pRegInfoShmUID;
    xsize_t          mRegInfoOffset;
    xsize_t          mRegInfoSize;
    void*            pShm;
    xui32            sKey;
};

// Start-up: semaphore, keys, separators, then attach or build.
ShmRtn initShm(BaseTYPE* baseInfo);
// Attaches the existing segment and takes the tables from the base row.
ShmRtn getShmUID(BaseTYPE* baseInfo);
// Creates or opens the segment and builds it; the caller holds the common
// semaphore. A failed build removes the segment again.
ShmRtn initShmData(BaseTYPE* base);
// Detaches only.
ShmRtn closeShm(void* pShm);

ShmRtn initBase(shmBaseInfo* pInfo);
ShmRtn initThresholdPf(shmBaseInfo* pInfo);
ShmRtn initEventPf(shmBaseInfo* pInfo);
ShmRtn initOamaAlarm(shmBaseInfo* pInfo);
ShmRtn initRegInfo(shmBaseInfo* pInfo);
