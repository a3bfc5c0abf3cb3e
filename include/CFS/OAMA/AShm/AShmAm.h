// Access object of the OAMC registration table. Every table operation holds
// the common OAM semaphore for its whole work, data-file rewrite included.
#pragma once

#include "CFS/OAMA/AShm/AShmSelect.h"
#include "CFS/lib/OamShm/OamShmCommon.h"

class SHM_OAMC_REG_INFO {
public:
    typedef AShmSelectBuff<SHM_OAMC_REG_INFO> SelectBuff;
    typedef GenArray<SelectBuff>              SelectBuffArray;
    typedef GenArrayEle<SelectBuff>           SelectBuffArrayEle;

    xui32 blkPhy; // OaBlkPhy value
    xui32 modId;  // OaModId value
    xui32 svcStatus;
    xi32  mIdx; // -1 when none

    // Made on first use and kept to process end (see the alarm class).
    static SelectBuffArray* sResultArray;
    // Test seam: answers whether the reservation of the lowest free row
    // is to fail.
    static Boolean (*sPreISetFails)(xi32 uid);

    SHM_OAMC_REG_INFO();
    ~SHM_OAMC_REG_INFO();
    SHM_OAMC_REG_INFO(const SHM_OAMC_REG_INFO&) = delete;
    SHM_OAMC_REG_INFO& operator=(const SHM_OAMC_REG_INFO&) = delete;

    void mSetZero();
    xi32 mGetRID() { return mIdx; }

    static SelectBuff* GetSelectBuff(SHM_OAMC_REG_INFO* obj);
    static Boolean     DeleteSelectBuff(SHM_OAMC_REG_INFO* obj);

    ShmRtn mCreateTable(RegInfoShmUID* shmUID);
    ShmRtn mInsert(RegInfoShmUID* shmUID);
    ShmRtn writeFile(RegInfoShmUID* shmUID);
    ShmRtn mSelect(RegInfoShmUID* shmUID);
    ShmRtn mSelect(RegInfoShmUID* shmUID, xui32 blkPhy, xui32 modId);
    ShmRtn mSelect(RegInfoShmUID* shmUID, xui32 blkPhy);
    ShmRtn mSelect(RegInfoShmUID* shmUID, xi32 recvIdx);
    ShmRtn mSelectNext(RegInfoShmUID* shmUID);
    ShmRtn mUpdate(RegInfoShmUID* shmUID, xui32 blkPhy, xui32 modId);
    ShmRtn mUpdate(RegInfoShmUID* shmUID, xi32 recvIdx);
    ShmRtn mDelete(RegInfoShmUID* shmUID, xui32 blkPhy, xui32 modId);
    ShmRtn mDelete(RegInfoShmUID* shmUID, xui32 blkPhy);
    ShmRtn mDelete(RegInfoShmUID* shmUID, xi32 recvIdx);
    ShmRtn mDeleteAll(RegInfoShmUID* shmUID);

private:
    void sTake(const SHM_OAMC_REG_INFO& from);
    template <class Match>
    ShmRtn sBufferedSelect(RegInfoShmUID* shmUID, Match match, const char* noDataFmt, xui32 a, xui32 b,
                           bool twoArgs);
};
