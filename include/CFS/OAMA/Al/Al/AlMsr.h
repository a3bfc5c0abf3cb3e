// The measurement library: the request-driven frame for module 261, and
// the statistics segment of its block and instance — a self-describing
// directory (header, one block per table and own virtual cluster, field
// descriptors, data areas) that other processes of the host read.
//
// The segment and its semaphore set outlive the library and the process; a
// later start with the same size and version keeps both, counters and
// directory included.
#pragma once

#include <sys/types.h>

#include "CFS/OAMA/Al/Al/AlLib.h"

// Segment layout, host byte order, no padding; blocks may start at any
// offset, so every field goes through memcpy.
constexpr xui32 AL_MSR_SHM_INFO_SIZE = 36;   // mVersion[32], mTableCount
constexpr xui32 AL_MSR_TABLE_INFO_SIZE = 64; // block header
constexpr xui32 AL_MSR_FIELD_SIZE = 12;      // StatField
constexpr xui32 AL_MSR_NAME_LEN = 32;        // mVersion and mTableName: 31 characters and NUL

// Block header offsets.
constexpr xui32 AL_MSR_TI_ITEM = 0;
constexpr xui32 AL_MSR_TI_NAME = 4;
constexpr xui32 AL_MSR_TI_VCLUST = 36;
constexpr xui32 AL_MSR_TI_PROC_TYPE = 40;
constexpr xui32 AL_MSR_TI_MAX_ROW = 44;
constexpr xui32 AL_MSR_TI_DEL_AFTER = 48;
constexpr xui32 AL_MSR_TI_NEXT = 52;
constexpr xui32 AL_MSR_TI_ROW_SIZE = 56;
constexpr xui32 AL_MSR_TI_FIELD_COUNT = 60;

class AlMsr : public AlReqLib<AlMsrRow> {
public:
    xc8* mShmPtr;  // the attached segment; stays attached for the process
    xi32 mSemId;   // the lock of the data areas
    xi32 mShmSize; // bytes of the attached segment

    AlMsr(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pComMsg, OaRtn* pRetCode);

    OaRtn mGetStatTableSize(StatTableInfo* pTableInfo, xi32* pTableSize);
    // oaRtnSuccess: a new zeroed segment; oaRtnAlreadyExist: kept as it was.
    OaRtn mShmOpen(xi32 shmKey, StatTableInfo* pTableInfo);
    OaRtn mSetTable(StatTableInfo* pTableInfo);
    OaRtn mGetShmStatTable(xui32 item, const xc8* pTableName, xVClustID vClust, xc8** pptr);
    OaRtn mPrintShmTable();

private:
    // 64-bit sum; -1 when it cannot be laid out in a signed 32-bit size.
    OaRtn sSize(StatTableInfo* pTableInfo, xi64* pSize);
    void  sPrintHeader();
    // uFalse when the block does not lie inside the segment.
    Boolean sPrintBlock(xui32 off, Boolean withFields);
};

OaRtn alMsrInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, key_t shmKey, key_t semKey,
                StatTableInfo* pTableInfo, AlMsr** ppNewEntity);
// The segment stays attached and the semaphore set stays.
OaRtn alMsrTerm(AlMsr* pEntity);
OaRtn alMsrRecvMsg(AlMsr* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg);
OaRtn alMsrReport(AlMsr* pEntity, OalRes* pResInfo, OalPriLvl priLvl);
OaRtn alMsrGetShmStatTable(AlMsr* pEntity, xui32 item, const xc8* pTableName, xVClustID vClust, xc8** pptr);
OaRtn alMsrPrintShmTable(AlMsr* pEntity);
OaRtn alMsrSemLock(AlMsr* pEntity);
OaRtn alMsrSemUnlock(AlMsr* pEntity);
