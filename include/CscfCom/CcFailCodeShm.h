// The fail-code segment: the operator's release-cause data that the CSCF
// data handlers create and fill and that call processes attach once at
// start-up and read in place. Key "CSCF_FAIL_CODE_SHMKEY" (default 0xb000);
// table ids are the block id of "GCDH" x 65536 + 0x6301 .. 0x6304; the id
// tables' rows run from id 0 (the ids are read from each part's head).
#pragma once

#include "BASE/Gen/GenShmHash.h"
#include "BASE/Gen/GenShmUId.h"
#include "CscfCom/CcGenShm.h"
#include "CscfCom/TBL_FAILCODE.h"
#include "MODE/CscfComType.h"

// Names of the instances in their printed form.
template <>
struct GenShmUIdName<R_CSCF_FAIL_CODE> {
    static constexpr const char* sTbl = "R_CSCF_FAIL_CODEShmUId";
    static constexpr const char* sObj = "R_CSCF_FAIL_CODE";
    static constexpr xui32       sObjReserve = 48;
};
template <>
struct GenShmUIdName<R_CSCF_Q850_CAUSE> {
    static constexpr const char* sTbl = "R_CSCF_Q850_CAUSEShmUId";
    static constexpr const char* sObj = "R_CSCF_Q850_CAUSE";
    static constexpr xui32       sObjReserve = 49;
};
template <>
struct GenShmUIdName<R_CSCF_SIP_STATUS_CODE> {
    static constexpr const char* sTbl = "R_CSCF_SIP_STATUS_CODEShmUId";
    static constexpr const char* sObj = "R_CSCF_SIP_STATUS_CODE";
    static constexpr xui32       sObjReserve = 54;
};
template <>
struct GenShmHashName<R_CSCF_ANNM_CODE> {
    static constexpr const char* sTbl = "R_CSCF_ANNM_CODEShmHash";
    static constexpr const char* sObj = "R_CSCF_ANNM_CODE";
    static constexpr xui32       sObjReserve = 47;
};

using R_CSCF_FAIL_CODEShmUId          = GenShmUIdTbl<R_CSCF_FAIL_CODE, CscfShmPolicy>;
using R_CSCF_FAIL_CODEShmUId_2_       = GenShmUId_2_<R_CSCF_FAIL_CODE, CscfShmPolicy>;
using R_CSCF_FAIL_CODEShmUId_2_Ele    = GenShmUId_2_Ele<R_CSCF_FAIL_CODE>;
using R_CSCF_Q850_CAUSEShmUId         = GenShmUIdTbl<R_CSCF_Q850_CAUSE, CscfShmPolicy>;
using R_CSCF_Q850_CAUSEShmUId_2_      = GenShmUId_2_<R_CSCF_Q850_CAUSE, CscfShmPolicy>;
using R_CSCF_Q850_CAUSEShmUId_2_Ele   = GenShmUId_2_Ele<R_CSCF_Q850_CAUSE>;
using R_CSCF_SIP_STATUS_CODEShmUId    = GenShmUIdTbl<R_CSCF_SIP_STATUS_CODE, CscfShmPolicy>;
using R_CSCF_SIP_STATUS_CODEShmUId_2_ = GenShmUId_2_<R_CSCF_SIP_STATUS_CODE, CscfShmPolicy>;
using R_CSCF_SIP_STATUS_CODEShmUId_2_Ele = GenShmUId_2_Ele<R_CSCF_SIP_STATUS_CODE>;
using R_CSCF_ANNM_CODEShmHash         = GenShmHashTbl<R_CSCF_ANNM_CODE, CscfShmPolicy>;
using R_CSCF_ANNM_CODEShmHash_2_      = GenShmHash_2_<R_CSCF_ANNM_CODE, CscfShmPolicy>;
using R_CSCF_ANNM_CODEShmHash_2_Entry = GenShmHash_2_Entry<R_CSCF_ANNM_CODE>;

// Slots and entries are a shared format too.
static_assert(sizeof(R_CSCF_FAIL_CODEShmUId_2_Ele) == 44 && R_CSCF_FAIL_CODEShmUId_2_::Core::sStride() == 48);
static_assert(sizeof(R_CSCF_Q850_CAUSEShmUId_2_Ele) == 24 && R_CSCF_Q850_CAUSEShmUId_2_::Core::sStride() == 24);
static_assert(sizeof(R_CSCF_SIP_STATUS_CODEShmUId_2_Ele) == 24);
static_assert(sizeof(R_CSCF_ANNM_CODEShmHash_2_Entry) == 104);

// Low parts of the table ids, in segment order.
constexpr xui32 CSCF_TBL_FAIL_CODE       = 0x6301;
constexpr xui32 CSCF_TBL_Q850_CAUSE      = 0x6302;
constexpr xui32 CSCF_TBL_SIP_STATUS_CODE = 0x6303;
constexpr xui32 CSCF_TBL_ANNM_CODE       = 0x6304;

// Rows per cluster part; the announcement table: key length, buckets asked,
// entries per bucket.
constexpr xui32 CSCF_FAIL_CODE_ROWS       = 300;
constexpr xui32 CSCF_Q850_CAUSE_ROWS      = 150;
constexpr xui32 CSCF_SIP_STATUS_CODE_ROWS = 700;
constexpr xui32 CSCF_ANNM_CODE_KEY_LEN    = (xui32)CSCF_ANNM_ID_LEN;
constexpr xui32 CSCF_ANNM_CODE_BUCKETS    = 100;
constexpr xui32 CSCF_ANNM_CODE_PER_BUCKET = 5;

constexpr xui32 CSCF_FAIL_CODE_SHMKEY_DEF = 0xb000;

class T_FailCodeShm : public T_GenShm {
public:
    R_CSCF_FAIL_CODEShmUId*       mR_FAIL_CODEUId = nullptr;
    R_CSCF_Q850_CAUSEShmUId*      mR_Q850_CAUSEUId = nullptr;
    R_CSCF_SIP_STATUS_CODEShmUId* mR_SIP_STATUS_CODEUId = nullptr;
    R_CSCF_ANNM_CODEShmHash*      mR_CSCF_ANNM_CODEHash = nullptr;

    T_FailCodeShm() = default;
    T_FailCodeShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster);
    // Table objects live for the life of the process and are not freed.
    ~T_FailCodeShm() = default;

    // Open one table: built by the process that created the segment, else
    // awaited (the handler's retry limit) and attached.
    Boolean mInit_R_CSCF_FAIL_CODEShmUId(xui32 tbl_id, void** mPtr);
    Boolean mInit_R_CSCF_Q850_CAUSEShmUId(xui32 tbl_id, void** mPtr);
    Boolean mInit_R_CSCF_SIP_STATUS_CODEShmUId(xui32 tbl_id, void** mPtr);
    Boolean mInit_R_CSCF_ANNM_CODEShmHash(xui32 tbl_id, void** mPtr);

    // Rebuilds every part of the cluster that is marked for rebuilding; no
    // notice. Failures leave their text in errorData.
    void mRebuild(xVClustID vcID);
};

// The process's one segment object; null until ccInitFailCodeShm runs.
extern T_FailCodeShm* gFailCodeShm;

// Builds gFailCodeShm, attaches the segment and opens the four tables.
// uTrue once the segment is attached, also when a table did not open (one
// MAJ line each); uFalse when the segment could not be attached.
Boolean ccInitFailCodeShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster);
// Its two halves, for a creator, which sets the initialising mark between
// them: describe the tables and attach the segment ...
Boolean ccAttachFailCodeShm(BkWorld* pWorld, Boolean isMaster);
// ... then open the four tables.
void ccOpenFailCodeShm();

// --- Accessors ------------------------------------------------------------------
// Every accessor works on gFailCodeShm, in the part of the first local
// cluster (mClustIds[0]). Get hands out a pointer into the segment: no lock,
// no copy; read the fields at once and keep neither the pointer nor the row
// across events. Set, Del and Chg lock the part, change the row and report
// the change after the unlock. Nothing logs; failures leave their text in
// errorData. Without a segment, a table or a part, an accessor answers null
// or uFalse with "%s> mGetVClusterIdx(%d) fail.".

// The part of the first local cluster of a table of gFailCodeShm; null, with
// the operation's text, when there is none.
template <class Tbl>
inline typename Tbl::Part* ccFailCodePart(Tbl* T_FailCodeShm::*member, const char* op)
{
    return ccSegPart(gFailCodeShm, member, op);
}

template <class X, class Tbl>
inline X* ccFailCodeGet(Tbl* T_FailCodeShm::*member, xi32 uid)
{
    return ccSegGet<X>(gFailCodeShm, member, uid);
}

inline R_CSCF_FAIL_CODE* cscfDHGetFailCode(B_failCode failCodeType)
{
    return ccFailCodeGet<R_CSCF_FAIL_CODE>(&T_FailCodeShm::mR_FAIL_CODEUId, (xi32)failCodeType);
}
// The key is the row's C_FAIL_CODE.
Boolean cscfDHSetFailCode(R_CSCF_FAIL_CODE* failCode);
Boolean cscfDHDelFailCode(B_failCode failCodeType);
// The key argument alone chooses the slot; the row is stored as given.
Boolean cscfDHChgFailCode(B_failCode failCodeType, R_CSCF_FAIL_CODE* failCode);

inline R_CSCF_Q850_CAUSE* cscfDHGetQ850Cause(B_q850Cause q850CauseType)
{
    return ccFailCodeGet<R_CSCF_Q850_CAUSE>(&T_FailCodeShm::mR_Q850_CAUSEUId, (xi32)q850CauseType);
}
Boolean cscfDHSetQ850Cause(R_CSCF_Q850_CAUSE* q850Cause);
Boolean cscfDHDelQ850Cause(B_q850Cause q850CauseType);
Boolean cscfDHChgQ850Cause(B_q850Cause q850CauseType, R_CSCF_Q850_CAUSE* q850Cause);

inline R_CSCF_SIP_STATUS_CODE* cscfDHGetSipStatusCode(B_sipStatusCode sipStatusCodeType)
{
    return ccFailCodeGet<R_CSCF_SIP_STATUS_CODE>(&T_FailCodeShm::mR_SIP_STATUS_CODEUId, (xi32)sipStatusCodeType);
}
Boolean cscfDHSetSipStatusCode(R_CSCF_SIP_STATUS_CODE* sipStatusCode);
Boolean cscfDHDelSipStatusCode(B_sipStatusCode sipStatusCodeType);
Boolean cscfDHChgSipStatusCode(B_sipStatusCode sipStatusCodeType, R_CSCF_SIP_STATUS_CODE* sipStatusCode);

// The announcement table's key is the first 16 bytes of the id buffer, so
// a caller passes the id in a buffer of at least 16 bytes, zero-filled after
// its terminator (as the row field is); other bytes there make it miss.
R_CSCF_ANNM_CODE* cscfDHGetAnnmCode(const xc8* annmId);
Boolean           cscfDHSetAnnmCode(R_CSCF_ANNM_CODE* annmCode);
Boolean           cscfDHDelAnnmCode(const xc8* annmId);
// Overwrites the row whose key is the given row's C_ANNM_ID.
Boolean           cscfDHChgAnnmCode(R_CSCF_ANNM_CODE* annmCode);

// --- Release-cause mappings -----------------------------------------------------

// Diameter result codes to fail codes, from constant tables; a code without
// a row gives FC_interworking_unspecified.
B_failCode ccCxFailCode2FailCode(CscfFailCode code);
B_failCode ccRxFailCode2FailCode(CscfRxResultCode code);

// Lookups in the segment; a miss gives the default (0, 0, FC_none, FC_none),
// its reason in errorData, and logs nothing.
inline B_sipStatusCode ccFailCode2SipCode(B_failCode failCode)
{
    R_CSCF_FAIL_CODE* r = cscfDHGetFailCode(failCode);
    return r != nullptr ? r->C_SIP_STATUS_CODE : SC_undefined;
}
inline B_q850Cause ccFailCode2Q850Cause(B_failCode failcode)
{
    R_CSCF_FAIL_CODE* r = cscfDHGetFailCode(failcode);
    return r != nullptr ? r->C_Q850_CAUSE : CS_UNDEFINED_CAUSE;
}
inline B_failCode ccSipCode2FailCode(B_sipStatusCode sipCode)
{
    R_CSCF_SIP_STATUS_CODE* r = cscfDHGetSipStatusCode(sipCode);
    return r != nullptr ? r->C_FAIL_CODE : FC_none;
}
inline B_failCode ccQ850Cause2FailCode(B_q850Cause cause)
{
    R_CSCF_Q850_CAUSE* r = cscfDHGetQ850Cause(cause);
    return r != nullptr ? r->C_FAIL_CODE : FC_none;
}
