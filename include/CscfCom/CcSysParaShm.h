// The system-parameter segment: eight shared tables that the CSCF data
// handlers create and fill and that call processes attach once at start-up
// and read in place. Key "CSCF_SYS_PARAM_SHMKEY" (default 0x3000); table ids
// are the block id of "GCDH" x 65536 + 0x1E01 .. 0x1E08; rows run from id 0.
#pragma once

#include "BASE/Gen/GenShmHash.h"
#include "BASE/Gen/GenShmUId.h"
#include "CscfCom/CcGenShm.h"
#include "CscfCom/TBL_LdInfo.h"
#include "CscfCom/TBL_PeerInfo.h"
#include "CscfCom/TBL_SysParam.h"

using R_CSCF_SYSTEM_INFOShmUId     = GenShmUIdTbl<R_CSCF_SYSTEM_INFO, CscfShmPolicy>;
using R_CSCF_SYSTEM_INFOShmUId_2_  = GenShmUId_2_<R_CSCF_SYSTEM_INFO, CscfShmPolicy>;
using R_CSCF_SYSTEM_INFOShmUId_2_Ele = GenShmUId_2_Ele<R_CSCF_SYSTEM_INFO>;
using R_CSCF_TIMER_INFOShmUId      = GenShmUIdTbl<R_CSCF_TIMER_INFO, CscfShmPolicy>;
using R_CSCF_TIMER_INFOShmUId_2_   = GenShmUId_2_<R_CSCF_TIMER_INFO, CscfShmPolicy>;
using R_CSCF_TIMER_INFOShmUId_2_Ele = GenShmUId_2_Ele<R_CSCF_TIMER_INFO>;
using R_CSCF_AUTH_DATAShmUId       = GenShmUIdTbl<R_CSCF_AUTH_DATA, CscfShmPolicy>;
using R_CSCF_AUTH_DATAShmUId_2_    = GenShmUId_2_<R_CSCF_AUTH_DATA, CscfShmPolicy>;
using R_CSCF_AUTH_DATAShmUId_2_Ele = GenShmUId_2_Ele<R_CSCF_AUTH_DATA>;
using R_CSCF_LD_INFOShmUId         = GenShmUIdTbl<R_CSCF_LD_INFO, CscfShmPolicy>;
using R_CSCF_LD_INFOShmUId_2_      = GenShmUId_2_<R_CSCF_LD_INFO, CscfShmPolicy>;
using R_CSCF_LD_INFOShmUId_2_Ele   = GenShmUId_2_Ele<R_CSCF_LD_INFO>;
using R_CSCF_OVLD_CONFShmUId       = GenShmUIdTbl<R_CSCF_OVLD_CONF, CscfShmPolicy>;
using R_CSCF_OVLD_CONFShmUId_2_    = GenShmUId_2_<R_CSCF_OVLD_CONF, CscfShmPolicy>;
using R_CSCF_OVLD_CONFShmUId_2_Ele = GenShmUId_2_Ele<R_CSCF_OVLD_CONF>;
using R_CSCF_NUM_PLANShmUId        = GenShmUIdTbl<R_CSCF_NUM_PLAN, CscfShmPolicy>;
using R_CSCF_NUM_PLANShmUId_2_     = GenShmUId_2_<R_CSCF_NUM_PLAN, CscfShmPolicy>;
using R_CSCF_NUM_PLANShmUId_2_Ele  = GenShmUId_2_Ele<R_CSCF_NUM_PLAN>;
using R_CSCF_HOME_DOMAINShmHash    = GenShmHashTbl<R_CSCF_HOME_DOMAIN, CscfShmPolicy>;
using R_CSCF_HOME_DOMAINShmHash_2_ = GenShmHash_2_<R_CSCF_HOME_DOMAIN, CscfShmPolicy>;
using R_CSCF_HOME_DOMAINShmHash_2_Entry = GenShmHash_2_Entry<R_CSCF_HOME_DOMAIN>;
using R_CSCF_DIA_PEERShmHash       = GenShmHashTbl<R_CSCF_DIA_PEER, CscfShmPolicy>;
using R_CSCF_DIA_PEERShmHash_2_    = GenShmHash_2_<R_CSCF_DIA_PEER, CscfShmPolicy>;
using R_CSCF_DIA_PEERShmHash_2_Entry = GenShmHash_2_Entry<R_CSCF_DIA_PEER>;

// Rows and entries are a shared format too.
static_assert(R_CSCF_SYSTEM_INFOShmUId_2_::Core::sStride() == 128 && sizeof(R_CSCF_SYSTEM_INFOShmUId_2_Ele) == 124);
static_assert(sizeof(R_CSCF_TIMER_INFOShmUId_2_Ele) == 104);
static_assert(sizeof(R_CSCF_AUTH_DATAShmUId_2_Ele) == 84);
static_assert(sizeof(R_CSCF_LD_INFOShmUId_2_Ele) == 308);
static_assert(sizeof(R_CSCF_OVLD_CONFShmUId_2_Ele) == 116);
static_assert(sizeof(R_CSCF_NUM_PLANShmUId_2_Ele) == 68);
static_assert(sizeof(R_CSCF_HOME_DOMAINShmHash_2_Entry) == 168);
static_assert(sizeof(R_CSCF_DIA_PEERShmHash_2_Entry) == 288);

// Low parts of the table ids, in segment order.
constexpr xui32 CSCF_TBL_SYSTEM_INFO = 0x1E01;
constexpr xui32 CSCF_TBL_TIMER_INFO  = 0x1E02;
constexpr xui32 CSCF_TBL_AUTH_DATA   = 0x1E03;
constexpr xui32 CSCF_TBL_LD_INFO     = 0x1E05;
constexpr xui32 CSCF_TBL_OVLD_CONF   = 0x1E07;
constexpr xui32 CSCF_TBL_NUM_PLAN    = 0x1E08;
constexpr xui32 CSCF_TBL_HOME_DOMAIN = 0x1E04;
constexpr xui32 CSCF_TBL_DIA_PEER    = 0x1E06;

// Rows per cluster part; hash tables: key length, buckets asked, entries
// per bucket.
constexpr xui32 CSCF_SYSTEM_INFO_ROWS = 50;
constexpr xui32 CSCF_TIMER_INFO_ROWS  = 50;
constexpr xui32 CSCF_AUTH_DATA_ROWS   = 20;
constexpr xui32 CSCF_LD_INFO_ROWS     = 5;
constexpr xui32 CSCF_OVLD_CONF_ROWS   = 50;
constexpr xui32 CSCF_NUM_PLAN_ROWS    = 10;
constexpr xui32 CSCF_HOME_DOMAIN_KEY_LEN = 66;
constexpr xui32 CSCF_HOME_DOMAIN_BUCKETS = 10;
constexpr xui32 CSCF_DIA_PEER_KEY_LEN    = 68;
constexpr xui32 CSCF_DIA_PEER_BUCKETS    = 50;
constexpr xui32 CSCF_HASH_PER_BUCKET     = 5;

constexpr xui32 CSCF_SYS_PARAM_SHMKEY_DEF = 0x3000;

class T_SysParaShm : public T_GenShm {
public:
    R_CSCF_SYSTEM_INFOShmUId*  mR_SYSTEM_INFOUId = nullptr;
    R_CSCF_TIMER_INFOShmUId*   mR_TIMER_INFOUId = nullptr;
    R_CSCF_AUTH_DATAShmUId*    mR_AUTH_DATAUId = nullptr;
    R_CSCF_LD_INFOShmUId*      mR_LD_INFOUId = nullptr;
    R_CSCF_OVLD_CONFShmUId*    mR_OVLD_CONFUId = nullptr;
    R_CSCF_NUM_PLANShmUId*     mR_NUM_PLANUId = nullptr;
    R_CSCF_DIA_PEERShmHash*    mR_DIA_PEERHash = nullptr;
    R_CSCF_HOME_DOMAINShmHash* mR_HOME_DOMAINHash = nullptr;

    T_SysParaShm() = default;
    T_SysParaShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster);
    // Table objects live for the life of the process and are not freed.
    ~T_SysParaShm() = default;

    // Open one table: built by the process that created the segment, else
    // awaited (the handler's retry limit) and attached.
    Boolean mInit_R_CSCF_SYSTEM_INFOShmUId(xui32 tbl_id, void** mPtr);
    Boolean mInit_R_CSCF_TIMER_INFOShmUId(xui32 tbl_id, void** mPtr);
    Boolean mInit_R_CSCF_AUTH_DATAShmUId(xui32 tbl_id, void** mPtr);
    Boolean mInit_R_CSCF_LD_INFOShmUId(xui32 tbl_id, void** mPtr);
    Boolean mInit_R_CSCF_OVLD_CONFShmUId(xui32 tbl_id, void** mPtr);
    Boolean mInit_R_CSCF_NUM_PLANShmUId(xui32 tbl_id, void** mPtr);
    Boolean mInit_R_CSCF_HOME_DOMAINShmHash(xui32 tbl_id, void** mPtr);
    Boolean mInit_R_CSCF_DIA_PEERShmHash(xui32 tbl_id, void** mPtr);

    // Recounts every part of the cluster that is marked for rebuilding; no
    // notice. Failures leave their text in errorData.
    void mRebuild(xVClustID vcID);

private:
    template <class Tbl>
    Boolean sInitTbl(xui32 tbl_id, void** mPtr);
};

// The process's one segment object; null until ccInitSysParaShm runs.
extern T_SysParaShm* gSysParaShm;

// Builds gSysParaShm, attaches the segment and opens every table. uTrue once
// the segment is attached, also when a table did not open (one MAJ line
// each); uFalse when the segment could not be attached.
Boolean ccInitSysParaShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster);
// Its two halves, for a creator, which sets the initialising mark between
// them so that no attacher takes laid-out but empty tables for complete:
// describe the tables and attach the segment ...
Boolean ccAttachSysParaShm(BkWorld* pWorld, Boolean isMaster);
// ... then open the eight tables.
void ccOpenSysParaShm();
