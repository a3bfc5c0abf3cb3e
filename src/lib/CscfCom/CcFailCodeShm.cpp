// The fail-code segment: its four tables, their layout, opening and accessors.
#include "CscfCom/CcFailCodeShm.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "CcSegTbl.h"
#include "CscfCom/CcCfgApp.h"

namespace {

// Sets up one shared segment with four tables, three reached by a numeric id and one by an
// announcement id, and offers set, delete and change calls on them, plus a lookup for
// announcements. ccInitFailCodeShm attaches the segment first and then opens the tables, which
// fills the table pointers of the object behind gFailCodeShm. The accessors go through that one
// global, so set-up has to come before their use. The id tables share three small templates, while
// the announcement calls fetch the hash part themselves and pass it a key of fixed length.
const char kSrc[] = "CcFailCodeShm";

} // namespace

// The segment object of this process, shared by the accessors below. It is set before the attach
// is tried, so a non-null value says only that set-up has begun, not that the segment is mapped.
T_FailCodeShm* gFailCodeShm = nullptr;

T_FailCodeShm::T_FailCodeShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster)
{
    InitEnv(pWorld, pGssEntity, isMaster);
}

Boolean T_FailCodeShm::mInit_R_CSCF_FAIL_CODEShmUId(xui32 tbl_id, void** mPtr)
{
    return ccseg::initTbl<R_CSCF_FAIL_CODEShmUId>(this, tbl_id, mPtr, kSrc);
}
Boolean T_FailCodeShm::mInit_R_CSCF_Q850_CAUSEShmUId(xui32 tbl_id, void** mPtr)
{
    return ccseg::initTbl<R_CSCF_Q850_CAUSEShmUId>(this, tbl_id, mPtr, kSrc);
}
Boolean T_FailCodeShm::mInit_R_CSCF_SIP_STATUS_CODEShmUId(xui32 tbl_id, void** mPtr)
{
    return ccseg::initTbl<R_CSCF_SIP_STATUS_CODEShmUId>(this, tbl_id, mPtr, kSrc);
}
Boolean T_FailCodeShm::mInit_R_CSCF_ANNM_CODEShmHash(xui32 tbl_id, void** mPtr)
{
    return ccseg::initTbl<R_CSCF_ANNM_CODEShmHash>(this, tbl_id, mPtr, kSrc);
}

// Hands over all four table pointers for the one cluster. A table added to the segment has to be
// added to this list as well, or it would be left out of the rebuild.
void T_FailCodeShm::mRebuild(xVClustID vcID)
{
    ccseg::rebuild(vcID, mR_FAIL_CODEUId, mR_Q850_CAUSEUId, mR_SIP_STATUS_CODEUId, mR_CSCF_ANNM_CODEHash);
}

// Prepares the segment object, registers its tables and attaches, but opens no table;
// ccOpenFailCodeShm does that afterwards. Returns what AttachShm returns.
Boolean ccAttachFailCodeShm(BkWorld* pWorld, Boolean isMaster)
{
    // A second set-up replaces the object; the first stays, as its tables
    // may still be in use.
    T_FailCodeShm* seg = new T_FailCodeShm();
    seg->InitEnv(pWorld, nullptr, isMaster);
    gFailCodeShm = seg;
    // Has to follow InitEnv, which resets the key to 0, and to precede AttachShm, which opens the
    // segment by this key. The system parameter gives the key, with the constant as its default.
    seg->SetKey((key_t)ccGetShmFromSysParam("CSCF_FAIL_CODE_SHMKEY", CSCF_FAIL_CODE_SHMKEY_DEF));
    seg->chkCluster("LCDH");

    // Tables are registered before the attach, since AttachShm works out the offsets and the total
    // size from the registered slots. Processes sharing the segment need the same tables, in the
    // same order and with the same sizes; otherwise their offsets would point into different
    // tables.
    ccseg::addIdTbl<R_CSCF_FAIL_CODEShmUId>(seg, CSCF_TBL_FAIL_CODE, CSCF_FAIL_CODE_ROWS);
    ccseg::addIdTbl<R_CSCF_Q850_CAUSEShmUId>(seg, CSCF_TBL_Q850_CAUSE, CSCF_Q850_CAUSE_ROWS);
    ccseg::addIdTbl<R_CSCF_SIP_STATUS_CODEShmUId>(seg, CSCF_TBL_SIP_STATUS_CODE, CSCF_SIP_STATUS_CODE_ROWS);
    ccseg::addHashTbl<R_CSCF_ANNM_CODEShmHash>(seg, CSCF_TBL_ANNM_CODE, CSCF_ANNM_CODE_KEY_LEN, CSCF_ANNM_CODE_BUCKETS,
                                               CSCF_ANNM_CODE_PER_BUCKET);
    return seg->AttachShm();
}

// Does nothing before ccAttachFailCodeShm has created the object. It does not test whether the
// attach worked, so callers check that result first, as ccInitFailCodeShm does.
void ccOpenFailCodeShm()
{
    T_FailCodeShm* s = gFailCodeShm;
    if (s == nullptr)
        return;
    const char* c = "ccInitFailCodeShm";
    // Table id, initialiser and destination pointer must belong to the same table in each of these
    // calls, and the id must be one registered before the attach.
    ccseg::openTbl(s, CSCF_TBL_FAIL_CODE, &T_FailCodeShm::mInit_R_CSCF_FAIL_CODEShmUId, &s->mR_FAIL_CODEUId, kSrc, c);
    ccseg::openTbl(s, CSCF_TBL_Q850_CAUSE, &T_FailCodeShm::mInit_R_CSCF_Q850_CAUSEShmUId, &s->mR_Q850_CAUSEUId, kSrc,
                   c);
    ccseg::openTbl(s, CSCF_TBL_SIP_STATUS_CODE, &T_FailCodeShm::mInit_R_CSCF_SIP_STATUS_CODEShmUId,
                   &s->mR_SIP_STATUS_CODEUId, kSrc, c);
    ccseg::openTbl(s, CSCF_TBL_ANNM_CODE, &T_FailCodeShm::mInit_R_CSCF_ANNM_CODEShmHash, &s->mR_CSCF_ANNM_CODEHash,
                   kSrc, c);
}

// For a process that is not the master this can block with no time limit, because AttachShm waits
// there until the creator's mark is cleared. When the attach fails, no table is opened.
Boolean ccInitFailCodeShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster)
{
    // The segment object never gets a replication entity.
    (void)pGssEntity;
    if (!ccAttachFailCodeShm(pWorld, isMaster))
        return uFalse;
    ccOpenFailCodeShm();
    return uTrue;
}

// --- Accessors ------------------------------------------------------------------

namespace {

// Takes the table as a member pointer and the key as a function, so neither gFailCodeShm nor rec
// is read through here. Both pointers, null or not, go on to ccseg::idSet unchanged.
template <class X, class Tbl>
Boolean idSet(Tbl* T_FailCodeShm::*member, X* rec, xi32 (*key)(const X*))
{
    return ccseg::idSet(gFailCodeShm, member, rec, key);
}

template <class Tbl>
Boolean idDel(Tbl* T_FailCodeShm::*member, xi32 uid)
{
    return ccseg::idDel(gFailCodeShm, member, uid);
}

// The row is chosen by uid, not by the id stored inside rec; the two are not compared at this
// level.
template <class X, class Tbl>
Boolean idChg(Tbl* T_FailCodeShm::*member, xi32 uid, X* rec)
{
    return ccseg::idChg(gFailCodeShm, member, uid, rec);
}

// Uses the same cast to xi32 as the delete and change calls, so a row stored under a code is
// addressed by the same number later.
xi32 keyFailCode(const R_CSCF_FAIL_CODE* r)
{
    return (xi32)r->C_FAIL_CODE;
}
xi32 keyQ850(const R_CSCF_Q850_CAUSE* r)
{
    return (xi32)r->C_Q850_CAUSE;
}
xi32 keySipStatus(const R_CSCF_SIP_STATUS_CODE* r)
{
    return (xi32)r->C_SIP_STATUS_CODE;
}

// A null row is refused before the key is read from it.
bool nullRow(const void* rec, const char* text)
{
    if (rec != nullptr)
        return false;
    genErrSet("%s", text);
    return true;
}

// The 16 key bytes of an id buffer.
struct AnnmKey {
    // Its size is the key length for insert and update, while lookup and delete pass
    // CSCF_ANNM_CODE_KEY_LEN. The two constants must stay equal, or a stored row would be searched
    // for with a key of another length.
    xc8 mId[CSCF_ANNM_ID_LEN];
};

} // namespace

Boolean cscfDHSetFailCode(R_CSCF_FAIL_CODE* failCode)
{
    return idSet(&T_FailCodeShm::mR_FAIL_CODEUId, failCode, keyFailCode);
}
Boolean cscfDHDelFailCode(B_failCode failCodeType)
{
    return idDel(&T_FailCodeShm::mR_FAIL_CODEUId, (xi32)failCodeType);
}
Boolean cscfDHChgFailCode(B_failCode failCodeType, R_CSCF_FAIL_CODE* failCode)
{
    return idChg(&T_FailCodeShm::mR_FAIL_CODEUId, (xi32)failCodeType, failCode);
}

Boolean cscfDHSetQ850Cause(R_CSCF_Q850_CAUSE* q850Cause)
{
    return idSet(&T_FailCodeShm::mR_Q850_CAUSEUId, q850Cause, keyQ850);
}
Boolean cscfDHDelQ850Cause(B_q850Cause q850CauseType)
{
    return idDel(&T_FailCodeShm::mR_Q850_CAUSEUId, (xi32)q850CauseType);
}
Boolean cscfDHChgQ850Cause(B_q850Cause q850CauseType, R_CSCF_Q850_CAUSE* q850Cause)
{
    return idChg(&T_FailCodeShm::mR_Q850_CAUSEUId, (xi32)q850CauseType, q850Cause);
}

Boolean cscfDHSetSipStatusCode(R_CSCF_SIP_STATUS_CODE* sipStatusCode)
{
    return idSet(&T_FailCodeShm::mR_SIP_STATUS_CODEUId, sipStatusCode, keySipStatus);
}
Boolean cscfDHDelSipStatusCode(B_sipStatusCode sipStatusCodeType)
{
    return idDel(&T_FailCodeShm::mR_SIP_STATUS_CODEUId, (xi32)sipStatusCodeType);
}
Boolean cscfDHChgSipStatusCode(B_sipStatusCode sipStatusCodeType, R_CSCF_SIP_STATUS_CODE* sipStatusCode)
{
    return idChg(&T_FailCodeShm::mR_SIP_STATUS_CODEUId, (xi32)sipStatusCodeType, sipStatusCode);
}

// --- Announcement codes ------------------------------------------------------------

R_CSCF_ANNM_CODE* cscfDHGetAnnmCode(const xc8* annmId)
{
    R_CSCF_ANNM_CODEShmHash_2_* p = ccFailCodePart(&T_FailCodeShm::mR_CSCF_ANNM_CODEHash, "mLookup");
    R_CSCF_ANNM_CODE*           row = nullptr;
    // The id is passed with a fixed length and not measured, so annmId should point to a full key
    // of CSCF_ANNM_CODE_KEY_LEN bytes, not to a shorter string.
    if (p == nullptr || annmId == nullptr)
        return nullptr;
    // A plain miss leaves no text.
    return p->mLookup(annmId, CSCF_ANNM_CODE_KEY_LEN, &row, nullptr, nullptr, uFalse) ? row : nullptr;
}

Boolean cscfDHSetAnnmCode(R_CSCF_ANNM_CODE* annmCode)
{
    if (nullRow(annmCode, "Invalid NULL Input for GenShmHash::mInsert()"))
        return uFalse;
    R_CSCF_ANNM_CODEShmHash_2_* p = ccFailCodePart(&T_FailCodeShm::mR_CSCF_ANNM_CODEHash, "mInsert");
    if (p == nullptr)
        return uFalse;
    // The key is copied first: the row may lie in the segment itself.
    AnnmKey k;
    memcpy(k.mId, annmCode->C_ANNM_ID, sizeof(k.mId));
    // The insert answers with a pointer; only null counts as failure, and the caller never gets
    // the pointer itself.
    return p->mInsert(k.mId, sizeof(k.mId), annmCode) != nullptr ? uTrue : uFalse;
}

Boolean cscfDHDelAnnmCode(const xc8* annmId)
{
    R_CSCF_ANNM_CODEShmHash_2_* p = ccFailCodePart(&T_FailCodeShm::mR_CSCF_ANNM_CODEHash, "mDelete");
    if (p == nullptr || annmId == nullptr)
        return uFalse;
    return p->mDelete(annmId, CSCF_ANNM_CODE_KEY_LEN);
}

// The key comes from the row passed in, so this call changes the other fields of a row but cannot
// give it a new id. Renaming takes a delete of the old id and a set of the new one.
Boolean cscfDHChgAnnmCode(R_CSCF_ANNM_CODE* annmCode)
{
    if (nullRow(annmCode, "Invalid NULL Input for GenShmHash::mUpdate()"))
        return uFalse;
    R_CSCF_ANNM_CODEShmHash_2_* p = ccFailCodePart(&T_FailCodeShm::mR_CSCF_ANNM_CODEHash, "mUpdate");
    if (p == nullptr)
        return uFalse;
    AnnmKey k;
    memcpy(k.mId, annmCode->C_ANNM_ID, sizeof(k.mId));
    return p->mUpdate(k.mId, sizeof(k.mId), annmCode);
}
