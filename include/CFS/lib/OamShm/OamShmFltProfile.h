// Access objects of the fault event-profile and threshold-profile tables.
// Every table operation holds the common OAM semaphore for its whole work,
// data-file rewrite included; inside it the table's own mutex guards the
// row reservations. Objects are process-local and hold one row's columns.
#pragma once

#include "CFS/lib/OamShm/OamShmCommon.h"

// Gives a process typed access to rows of two shared tables through two parallel classes. An
// object is a row buffer with public columns: a select fills them from a table row, and an insert
// or update writes them back, with sFromRow and sToRow as the private copy steps. The table is
// passed in on each call, while mIdx and the select list stay in the object between calls.
constexpr xui32 OAM_SELECT_LIST_MAX = 1000;

class SHM_FLT_EVENT_PROFILE {
public:
    xui16 sysType;
    xui32 probableCause;
    xui16 specialProblem;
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
    xui8  sysDownFlag;
    xui8  eventRptDstFlag;
    xui8  infoUpdateFlag;
    xui8  useOnlyPcFlag;
    xui8  logInhibit;
    xui8  msgInhibit;
    xui8  audInhibit;
    xui8  troubleTicketInhibit;
    xui8  alarmInhibit;
    // Held by value: 1000 entries of 4 bytes add 4000 bytes to each object, and valid indexes are
    // 0 to 999.
    xui32 mSelectList[OAM_SELECT_LIST_MAX];
    xui32 mSelectedCount;
    xui32 mCurrSelectNum;
    xui8  mAlarmOccurType;
    xc8   printRefNum[OAM_PRINT_REF_LEN];
    xui32 eventId;
    xc8   cause[OAM_CAUSE_LEN];
    xc8   solution[OAM_SOLUTION_LEN];
    xi32  mIdx;

    // Starts cleared, mIdx 0.
    SHM_FLT_EVENT_PROFILE();
    ~SHM_FLT_EVENT_PROFILE();

    void   mSetZero();
    ShmRtn mCreateTable(EventPfShmUID* shmUID);
    ShmRtn mInsert(EventPfShmUID* shmUID);
    // Has to be public: oamShmUpdateAt, oamShmDeleteAt and oamShmDeleteAll call writeFile on the
    // object they are given, between their lock and unlock.
    ShmRtn writeFile(EventPfShmUID* shmUID);
    ShmRtn mTest(EventPfShmUID* shmUID);
    ShmRtn mSelect(EventPfShmUID* shmUID);
    ShmRtn mSelect(EventPfShmUID* shmUID, xui32 ST, xui32 PC, xui32 SP);
    ShmRtn mSelect(EventPfShmUID* shmUID, xui32 PC, xui32 SP);
    // The argument's type alone chooses among the one-value selects: a plain 5 is a row index, 5u
    // an event id, an xui8 variable an event type. An xui16 variable promotes to int and lands
    // here.
    ShmRtn mSelect(EventPfShmUID* shmUID, xi32 recvIdx);
    ShmRtn mSelect(EventPfShmUID* shmUID, xui32 eventId);
    ShmRtn mSelect(EventPfShmUID* shmUID, xui8 eventType);
    ShmRtn mSelect(EventPfShmUID* shmUID, const xc8* printRefNum);
    ShmRtn mSelectNext(EventPfShmUID* shmUID);
    // Keys are signed here but unsigned in mSelect: 0x80000000 arrives as -2147483648 and regains
    // its value when cast to xui32.
    ShmRtn mUpdate(EventPfShmUID* shmUID, xi32 PC, xi32 SP);
    ShmRtn mUpdate(EventPfShmUID* shmUID, xi32 recvIdx);
    ShmRtn mDelete(EventPfShmUID* shmUID, xi32 PC, xi32 SP);
    ShmRtn mDelete(EventPfShmUID* shmUID, xi32 recvIdx);
    xi32   mGetRID() { return mIdx; }

private:
    void    sFromRow(const EventPfTYPE& r);
    void    sToRow(EventPfTYPE* r) const;
    Boolean sTextsFitFile(const char* fn) const;
};

class SHM_FLT_THRESHOLD_PROFILE {
public:
    xui16 sysType;
    xui32 probableCause;
    xui16 specialProblem;
    xui8  orderType;
    xui8  unitType;
    xui8  chgRptDstFlag;
    xui32 criVal;
    xui32 majVal;
    xui32 minVal;
    xui8  condType;
    xui32 condVal;
    xui32 mSelectList[OAM_SELECT_LIST_MAX];
    xui32 mSelectedCount;
    xui32 mCurrSelectNum;
    // Row ids start at 0, so the cleared value is also a valid id and does not show that a row was
    // selected.
    xi32  mIdx;

    // Starts cleared, mIdx 0.
    SHM_FLT_THRESHOLD_PROFILE();
    ~SHM_FLT_THRESHOLD_PROFILE();

    void   mSetZero();
    ShmRtn mCreateTable(ProfileShmUID* shmUID);
    ShmRtn mInsert(ProfileShmUID* shmUID);
    ShmRtn writeFile(ProfileShmUID* shmUID);
    ShmRtn mSelect(ProfileShmUID* shmUID);
    ShmRtn mSelect(ProfileShmUID* shmUID, xui32 ST, xui32 PC, xui32 SP);
    ShmRtn mSelect(ProfileShmUID* shmUID, xui32 PC, xui32 SP);
    ShmRtn mSelect(ProfileShmUID* shmUID, xi32 recvIdx);
    ShmRtn mSelectNext(ProfileShmUID* shmUID);
    ShmRtn mUpdate(ProfileShmUID* shmUID, xi32 PC, xi32 SP);
    ShmRtn mUpdate(ProfileShmUID* shmUID, xi32 recvIdx);
    ShmRtn mDelete(ProfileShmUID* shmUID, xi32 PC, xi32 SP);
    ShmRtn mDelete(ProfileShmUID* shmUID, xi32 recvIdx);
    xi32   mGetRID() { return mIdx; }

private:
    void sFromRow(const ProfileTYPE& r);
    void sToRow(ProfileTYPE* r) const;
    // With no body here, the template can be instantiated only where its definition is visible.
    template <class Match>
    ShmRtn sSelectBy(ProfileShmUID* shmUID, Match match);
};
