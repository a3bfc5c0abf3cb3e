// Access object of the current-alarm table. Every table operation holds the
// common OAM semaphore for its whole work, data-file rewrite included.
#pragma once

#include "CFS/OAMA/AShm/AShmSelect.h"
#include "CFS/lib/OamShm/OamShmCommon.h"

class SHM_OAMA_FLT_CUR_ALARM {
public:
    typedef AShmSelectBuff<SHM_OAMA_FLT_CUR_ALARM> SelectBuff;
    typedef GenArray<SelectBuff>                   SelectBuffArray;
    typedef GenArrayEle<SelectBuff>                SelectBuffArrayEle;

    xui32 seqNo;
    xui32 probableCause;
    xui16 specialProblem;
    xc8   printRefNum[OAM_PRINT_REF_LEN];
    xui8  alarmLevel;
    xc8   occurTime[OAM_OCCUR_TIME_LEN];
    xui32 hostId;
    xui32 vClusterId;
    xui32 vServerId;
    xui32 thresholdVal;
    xc8   info[OAM_INFO_LEN];
    xc8   procKey[OAM_PROC_KEY_LEN];
    xui32 mIpcId;
    xi32  mIdx; // -1 when none

    // The registry of selection buffers of every object of the class. Made
    // on first use and kept to process end, so an object released during
    // exit still finds it.
    static SelectBuffArray* sResultArray;

    SHM_OAMA_FLT_CUR_ALARM();
    ~SHM_OAMA_FLT_CUR_ALARM();
    SHM_OAMA_FLT_CUR_ALARM(const SHM_OAMA_FLT_CUR_ALARM&) = delete;
    SHM_OAMA_FLT_CUR_ALARM& operator=(const SHM_OAMA_FLT_CUR_ALARM&) = delete;

    void mSetZero();
    xi32 mGetRID() { return mIdx; }

    static SelectBuff* GetSelectBuff(SHM_OAMA_FLT_CUR_ALARM* obj);
    static Boolean     DeleteSelectBuff(SHM_OAMA_FLT_CUR_ALARM* obj);

    ShmRtn mCreateTable(OamaAlarmShmUID* shmUID);
    ShmRtn mInsert(OamaAlarmShmUID* shmUID);
    ShmRtn mUpdate(OamaAlarmShmUID* shmUID, xi32 recvIdx);
    ShmRtn mSelect(OamaAlarmShmUID* shmUID);
    ShmRtn mSelect(OamaAlarmShmUID* shmUID, xi32 PC, xi32 SP);
    ShmRtn mSelect(OamaAlarmShmUID* shmUID, xi32 recvIdx);
    // SP -1 matches any specific problem; the row's info and process key
    // must equal mInfo and mProcKey whole, unless that text is "notUse",
    // which turns its criterion off.
    ShmRtn mSelect(OamaAlarmShmUID* shmUID, xi32 PC, xi32 SP, xui32 hostID, xui32 cluId, xui32 srvId,
                   const xc8* mInfo, const xc8* mProcKey);
    ShmRtn mSelectNext(OamaAlarmShmUID* shmUID);
    ShmRtn mDelete(OamaAlarmShmUID* shmUID, xi32 PC, xi32 SP);
    ShmRtn mDelete(OamaAlarmShmUID* shmUID, xi32 recvIdx);
    ShmRtn mDelete(OamaAlarmShmUID* shmUID, const xc8* printRefNum);
    ShmRtn mDelete(OamaAlarmShmUID* shmUID, xui32 vClusterId);
    ShmRtn writeFile(OamaAlarmShmUID* shmUID);

private:
    void   sFromRow(const OamaAlarmTYPE& r);
    void   sToRow(OamaAlarmTYPE* r) const;
    void   sTake(const SHM_OAMA_FLT_CUR_ALARM& from);
    template <class Match>
    ShmRtn sBufferedSelect(OamaAlarmShmUID* shmUID, Match match);
};
