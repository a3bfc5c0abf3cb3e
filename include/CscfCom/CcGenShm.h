// Base of every CSCF data segment: a System V segment that a data handler
// creates and fills and that call processes attach as non-creators. The
// tables lie back to back after the 32-byte segment head, in the order they
// were added; every process must add the same tables with the same sizes.
//
// Set-up order, once at start-up before the event loop: InitEnv, SetKey,
// chkCluster, AddTable per table, AttachShm, then the derived segment opens
// each table. The head's mReserved is the initialising mark: 1 while the
// creator fills the tables (mSetInitSts .. mSetInitComplete).
#pragma once

#include <sys/types.h>

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenKeyFn.h"
#include "BASE/Gen/GenUtil.h"
#include "BASE/Util/UShmHandler.h"
#include "CFS/HA/Ha/HaType.h"

class BkWorld;
class GssEntity;

constexpr xui32 CC_GEN_SHM_MAX_TBL   = 50;
constexpr xui32 CC_GEN_SHM_MAX_CLUST = 512;
// Retry limit of the non-creator's waits (seconds for the segment, polls
// for the tables).
constexpr xui32 CC_GEN_SHM_MAX_RETRY = 3600;

// One table of the segment.
struct T_tblShm {
    xui32              TbId;
    xui32              TuMax;    // rows per cluster; buckets x entries for a hash table
    xsize_t            TbSize;   // bytes in the segment, a multiple of 8
    Boolean            NeedSync;
    xui32              hashKeyLen;
    GenKeyMethodChoice hashKeyMetChoice;
    xui32              hashNumBucket;
    xui32              hashMaxEperB;
    xptrdiff_t         OffSet;   // from shmPtr; set by AttachShm
    void*              objPtr;   // the process's table object
};

// The cluster-list question of chkCluster; the HA API unless a test
// replaces it.
typedef HaRtn (*CcVClustByHostBlkFn)(xHostID hostID, const xc8* blkName, HaVClust** vcList, xui32* vcNum);

class T_GenShm {
public:
    static CcVClustByHostBlkFn sVClustByHostBlk;

    UShmHandler mHandler;
    GssEntity*  mGssEntity = nullptr;
    BkWorld*    mWorld = nullptr;
    xui32       mGssVcCnt = 0; // collected clusters that have a mate
    xui32       mClustCnt = 0;
    xui32       mClustIds[CC_GEN_SHM_MAX_CLUST] = {};
    key_t       shmKey = 0;
    xc8*        shmPtr = nullptr;
    T_tblShm    tblShm[CC_GEN_SHM_MAX_TBL] = {};
    xsize_t     sizeall = 0;
    xi32        countall = 0;
    Boolean     isMaster = uFalse;

    T_GenShm() = default;
    // Detaches; deletes the segment only when this process opened it as
    // creator. Table objects are not freed.
    ~T_GenShm() = default;
    T_GenShm(const T_GenShm&) = delete;
    T_GenShm& operator=(const T_GenShm&) = delete;

    void    InitEnv(BkWorld* pWorld, GssEntity* pGssEntity, Boolean ismaster);
    void    SetKey(key_t key);
    // The clusters of the block local to this host, each once.
    Boolean chkCluster(const xc8* myBlkName);
    // A table beyond the 50th is ignored.
    void    AddTable(xui32 TbId, Boolean doSync, xui32 TuMax, xsize_t shmsize);
    void    AddTable(xui32 TbId, Boolean doSync, xsize_t shmsize, xui32 hashKeyLen, GenKeyMethodChoice choice,
                     xui32 hashNumBucket, xui32 hashMaxEperB);
    // A non-creator waits, without limit, while the initialising mark is set.
    Boolean AttachShm();
    Boolean mAppInitShm(xui32 tbl_id, void** mPtr);
    void    mSetInitSts();
    void    mSetInitComplete();
    Boolean mIsInitComplete();
};

// uTrue when the active member of the cluster runs on hostID.
Boolean ccIsHaActiveVC(xui8 VCID, xHostID hostID);

// The part of the first local cluster (mClustIds[0]) of one table of a CSCF
// segment; null, with the operation's text, when the segment or table is
// missing.
template <class Seg, class Tbl>
inline typename Tbl::Part* ccSegPart(Seg* s, Tbl* Seg::*member, const char* op)
{
    Tbl*  t = s != nullptr ? s->*member : nullptr;
    xui32 vc = s != nullptr ? s->mClustIds[0] : 0;
    if (t == nullptr) {
        genErrSet("%s> mGetVClusterIdx(%d) fail.", op, (int)vc);
        return nullptr;
    }
    return t->sPart(vc, op);
}

// Get of an id table of a CSCF segment, inline: it sits on message and call
// paths.
template <class X, class Seg, class Tbl>
inline X* ccSegGet(Seg* s, Tbl* Seg::*member, xi32 uid)
{
    typename Tbl::Part* p = ccSegPart(s, member, "mFind");
    X*                  base = nullptr;
    return p != nullptr && p->mFind(uid, &base) ? base : nullptr;
}
