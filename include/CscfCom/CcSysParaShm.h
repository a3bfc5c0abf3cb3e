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

// Names of the instances in their printed form.
template <>
struct GenShmUIdName<R_CSCF_SYSTEM_INFO> {
    static constexpr const char* sTbl = "R_CSCF_SYSTEM_INFOShmUId";
    static constexpr const char* sObj = "R_CSCF_SYSTEM_INFO";
    static constexpr xui32       sObjReserve = 50;
};
template <>
struct GenShmUIdName<R_CSCF_TIMER_INFO> {
    static constexpr const char* sTbl = "R_CSCF_TIMER_INFOShmUId";
    static constexpr const char* sObj = "R_CSCF_TIMER_INFO";
    static constexpr xui32       sObjReserve = 49;
};
template <>
struct GenShmUIdName<R_CSCF_AUTH_DATA> {
    static constexpr const char* sTbl = "R_CSCF_AUTH_DATAShmUId";
    static constexpr const char* sObj = "R_CSCF_AUTH_DATA";
    static constexpr xui32       sObjReserve = 48;
};
template <>
struct GenShmUIdName<R_CSCF_LD_INFO> {
    static constexpr const char* sTbl = "R_CSCF_LD_INFOShmUId";
    static constexpr const char* sObj = "R_CSCF_LD_INFO";
    static constexpr xui32       sObjReserve = 46;
};
template <>
struct GenShmUIdName<R_CSCF_OVLD_CONF> {
    static constexpr const char* sTbl = "R_CSCF_OVLD_CONFShmUId";
    static constexpr const char* sObj = "R_CSCF_OVLD_CONF";
    static constexpr xui32       sObjReserve = 48;
};
template <>
struct GenShmUIdName<R_CSCF_NUM_PLAN> {
    static constexpr const char* sTbl = "R_CSCF_NUM_PLANShmUId";
    static constexpr const char* sObj = "R_CSCF_NUM_PLAN";
    static constexpr xui32       sObjReserve = 47;
};
template <>
struct GenShmHashName<R_CSCF_DIA_PEER> {
    static constexpr const char* sTbl = "R_CSCF_DIA_PEERShmHash";
    static constexpr const char* sObj = "R_CSCF_DIA_PEER";
    static constexpr xui32       sObjReserve = 46;
};
template <>
struct GenShmHashName<R_CSCF_HOME_DOMAIN> {
    static constexpr const char* sTbl = "R_CSCF_HOME_DOMAINShmHash";
    static constexpr const char* sObj = "R_CSCF_HOME_DOMAIN";
    static constexpr xui32       sObjReserve = 49;
};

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

// --- Accessors ------------------------------------------------------------------
// Every accessor works on gSysParaShm, in the part of the first local cluster
// (mClustIds[0]). Get and the searches hand out a pointer into the segment:
// no lock, no copy; rows written later by other processes show through it.
// Set, Del and Chg lock the part, change the row and report the change after
// the unlock. Nothing logs (but the default route's debug line); failures
// leave their text in errorData. Without a segment or a table, an accessor
// answers null or uFalse with "%s> mGetVClusterIdx(%d) fail.".
//
// Keys are the row ids, from 0. The numbering plan holds ids 0 to 9: readers
// that try indexes 1 to 10 never find 10, so at most 9 entries serve them.
//
// The searches and every accessor that walks a table (by domain, address,
// domain text or index, the peer list and the default route) rewind the part
// first: a caller's own walk of that part is reset by them.

// The part of the first local cluster of a table of gSysParaShm; null, with
// the operation's text, when there is none.
template <class Tbl>
inline typename Tbl::Part* ccSysParaPart(Tbl* T_SysParaShm::*member, const char* op)
{
    return ccSegPart(gSysParaShm, member, op);
}

template <class X, class Tbl>
inline X* ccSysParaGet(Tbl* T_SysParaShm::*member, xi32 uid)
{
    return ccSegGet<X>(gSysParaShm, member, uid);
}

inline R_CSCF_SYSTEM_INFO* cscfDHGetSystemInfo(B_systemInfoType sysInfoType)
{
    return ccSysParaGet<R_CSCF_SYSTEM_INFO>(&T_SysParaShm::mR_SYSTEM_INFOUId, (xi32)sysInfoType);
}
Boolean             cscfDHSetSystemInfo(R_CSCF_SYSTEM_INFO* sysInfo);
Boolean             cscfDHDelSystemInfo(B_systemInfoType sysInfoType);
// Neither Chg compares the record's key with its key argument.
Boolean             cscfDHChgSystemInfo(B_systemInfoType sysInfoType, R_CSCF_SYSTEM_INFO* sysInfo);

inline R_CSCF_TIMER_INFO* cscfDHGetTimerInfo(B_TimerType timerType)
{
    return ccSysParaGet<R_CSCF_TIMER_INFO>(&T_SysParaShm::mR_TIMER_INFOUId, (xi32)timerType);
}
Boolean            cscfDHSetTimerInfo(R_CSCF_TIMER_INFO* timerInfo);
Boolean            cscfDHDelTimerInfo(B_TimerType timerType);
Boolean            cscfDHChgTimerInfo(B_TimerType timerType, R_CSCF_TIMER_INFO* timerInfo);

// A key of 2147483648 or more is out of range.
inline R_CSCF_AUTH_DATA* cscfDHGetAuthData(xui32 authAlg)
{
    return ccSysParaGet<R_CSCF_AUTH_DATA>(&T_SysParaShm::mR_AUTH_DATAUId, (xi32)authAlg);
}
Boolean           cscfDHSetAuthData(R_CSCF_AUTH_DATA* authData);
Boolean           cscfDHDelAuthData(xui32 authAlg);
Boolean           cscfDHChgAuthData(xui32 authAlg, R_CSCF_AUTH_DATA* authData);

inline R_CSCF_LD_INFO* cscfDHGetLDInfo(B_sysType sysType)
{
    return ccSysParaGet<R_CSCF_LD_INFO>(&T_SysParaShm::mR_LD_INFOUId, (xi32)sysType);
}
Boolean         cscfDHSetLDInfo(R_CSCF_LD_INFO* ldInfo);
Boolean         cscfDHDelLDInfo(B_sysType sysType);
Boolean         cscfDHChgLDInfo(B_sysType sysType, R_CSCF_LD_INFO* ldInfo);
// First row by ascending id whose C_SYSTEM_DOMAIN (C_IP) equals the text
// exactly; the IPv6 fields are not searched. Resets the part's walk.
R_CSCF_LD_INFO* cscfDHGetLDInfoByDomain(const xc8* domain);
R_CSCF_LD_INFO* cscfDHGetLDInfoByIp(const xc8* ipaddr);

inline R_CSCF_OVLD_CONF* cscfDHGetOvldConf(xui16 hostId)
{
    return ccSysParaGet<R_CSCF_OVLD_CONF>(&T_SysParaShm::mR_OVLD_CONFUId, (xi32)(xui32)hostId);
}
Boolean           cscfDHSetOvldConf(R_CSCF_OVLD_CONF* ovldConf);
Boolean           cscfDHDelOvldConf(xui16 hostId);
Boolean           cscfDHChgOvldConf(xui16 hostId, R_CSCF_OVLD_CONF* ovldConf);

inline R_CSCF_NUM_PLAN* cscfDHGetNumPlan(xui32 numPlanIdx)
{
    return ccSysParaGet<R_CSCF_NUM_PLAN>(&T_SysParaShm::mR_NUM_PLANUId, (xi32)numPlanIdx);
}
Boolean          cscfDHSetNumPlan(R_CSCF_NUM_PLAN* numPlan);
Boolean          cscfDHDelNumPlan(xui32 numPlanIdx);
// The key is the record's C_NUMPLAN_IDX.
Boolean          cscfDHChgNumPlan(R_CSCF_NUM_PLAN* numPlan);

// Keys of the hash tables, stored with every entry (a shared format): the
// text zero-filled after it (64 characters fill the field without NUL),
// then the integer.
struct T_homeDomainKey {
    xc8   mDomain[64];
    xui16 mDomainShmIdx;
};
static_assert(sizeof(T_homeDomainKey) == 66 && offsetof(T_homeDomainKey, mDomainShmIdx) == 64);
struct T_diaPeerKey {
    xc8   mIdentity[64];
    xui32 mSysType;
};
static_assert(sizeof(T_diaPeerKey) == 68 && offsetof(T_diaPeerKey, mSysType) == 64);

constexpr xui32 CSCF_DIA_PEER_LIST_MAX = 50;
struct DiaPeerList {
    xui32           mDiaPeerCnt;
    R_CSCF_DIA_PEER mDiaPeer[CSCF_DIA_PEER_LIST_MAX];
};

// Text matches are exact and case-sensitive, up to and including the NUL.
// The lookups by field walk the part (first in walk order: ascending bucket,
// newest first) and read item systemInfoType_defHomeDomain on every call.
R_CSCF_HOME_DOMAIN* cscfDHGetDefDomain();
R_CSCF_HOME_DOMAIN* cscfDHMatchDomain(const xc8* domain);
R_CSCF_HOME_DOMAIN* cscfDHGetDomain(xui32 index);
Boolean             cscfDHSetHomeDomain(R_CSCF_HOME_DOMAIN* homeDomain);
// Only the first match in walk order is removed.
Boolean             cscfDHDelHomeDomain(const xc8* domain);
Boolean             cscfDHDelHomeDomain(xui32 index);
// The entry of the record's own (text, index); the first argument is not used.
Boolean             cscfDHChgHomeDomain(const xc8* domain, R_CSCF_HOME_DOMAIN* homeDomain);
Boolean             cscfDHChgHomeDomain(xui32 index, R_CSCF_HOME_DOMAIN* homeDomain);

// An identity over 64 characters is refused, never cut.
R_CSCF_DIA_PEER* cscfDHGetDiaPeer(B_sysType sysType, const xc8* identity);
// The rows of that system and peer type in walk order, at most 50, in the
// process's one list, which the next query overwrites; null when none.
DiaPeerList*     cscfDHGetDiaPeer(B_sysType sysType, B_diaPeerType peerType);
// First row of that system and peer type whose C_IS_DEFAULT_ROUTING is 1.
R_CSCF_DIA_PEER* cscfDHGetDiaPeerDefRoute(B_sysType sysType, B_diaPeerType peerType);
Boolean          cscfDHDelDiaPeer(B_sysType sysType, const xc8* identity);
Boolean          cscfDHChgDiaPeer(R_CSCF_DIA_PEER* diaPeer);
Boolean          cscfDHSetDiaPeer(R_CSCF_DIA_PEER* diaPeer);
// The Diameter-peer table object, untyped; null without a segment.
void*            ccGetDiaPeerShm();
