// The system-parameter segment: its eight tables, their layout and opening.
#include "CscfCom/CcSysParaShm.h"

#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CscfCom/CcCfgApp.h"

namespace {

const char kSrc[] = "CcSysParaShm";

// The tables' ids carry the data handler's block id; 0 when it is unknown.
xui32 tblId(xui32 low)
{
    xBlockID blk = 0;
    if (scfgGetBlkID("GCDH", &blk) != scfgRtnSucc)
        blk = 0;
    return (xui32)blk * 65536 + low;
}

// What the opener of a table needs from its family.
template <class Tbl>
struct TblKind;

template <class X, class P>
struct TblKind<GenShmUIdTbl<X, P>> {
    static Boolean build(GenShmUIdTbl<X, P>* t, const T_tblShm& s, T_SysParaShm* seg)
    {
        ULOG(LOG_MIN, MOD_APP, kSrc, "shmPtr(%p) offset(%16lu) tbl->TbSize %16lu tbl->TuMax %08d tbl->TbId %d VcCnt(%d)",
             static_cast<void*>(seg->shmPtr), (unsigned long)s.OffSet, (unsigned long)s.TbSize, (int)s.TuMax,
             (int)s.TbId, (int)seg->mClustCnt);
        return t->mInit(s.TbSize, 0, s.TuMax, seg, nullptr, gssAppSync, (xi32)s.TbId, seg->mClustCnt, seg->mClustIds,
                        seg->mGssEntity, uFalse);
    }
};

template <class X, class P>
struct TblKind<GenShmHashTbl<X, P>> {
    static Boolean build(GenShmHashTbl<X, P>* t, const T_tblShm& s, T_SysParaShm* seg)
    {
        ULOG(LOG_MIN, MOD_APP, kSrc, "shmPtr(%p) offset(%16lu) tbl->TbSize %16lu tbl->TbId %d VcCnt(%d)",
             static_cast<void*>(seg->shmPtr), (unsigned long)s.OffSet, (unsigned long)s.TbSize, (int)s.TbId,
             (int)seg->mClustCnt);
        return t->mInit(s.TbSize, s.hashKeyLen, s.hashKeyMetChoice, s.hashNumBucket, s.hashMaxEperB, seg, nullptr,
                        gssAppSync, (xi32)s.TbId, seg->mClustCnt, seg->mClustIds, seg->mGssEntity, uFalse);
    }
};

} // namespace

T_SysParaShm* gSysParaShm = nullptr;

T_SysParaShm::T_SysParaShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster)
{
    InitEnv(pWorld, pGssEntity, isMaster);
}

template <class Tbl>
Boolean T_SysParaShm::sInitTbl(xui32 tbl_id, void** mPtr)
{
    T_tblShm* slot = nullptr;
    for (xi32 i = 0; i < countall && slot == nullptr; i++) {
        if (tblShm[i].TbId == tbl_id)
            slot = &tblShm[i];
    }
    if (slot == nullptr) {
        genErrSet("<%s> tbl(%u) has no slot", "mInit", tbl_id);
        return uFalse;
    }
    if (shmPtr == nullptr) {
        genErrSet("<%s> tbl(%u) segment not attached", "mInit", tbl_id);
        return uFalse;
    }
    Tbl* t = new Tbl(shmPtr + slot->OffSet, 0, slot->TbSize);
    slot->objPtr = t;
    *mPtr = t;
    Boolean ok;
    if (mHandler.mIsCreated) {
        ok = TblKind<Tbl>::build(t, *slot, this);
    } else {
        t->sWaitComplete((xi32)slot->TbId, mHandler.mMaxRetryCnt);
        ok = t->mChgNtfyUser((xi32)slot->TbId, gssAppSync, mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr);
    }
    if (ok && mGssVcCnt != 0 && slot->NeedSync && mGssEntity != nullptr)
        return gssAppAddTbl(mGssEntity, mHandler.mKey, mHandler.mSize, slot->OffSet);
    return ok;
}

Boolean T_SysParaShm::mInit_R_CSCF_SYSTEM_INFOShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_SYSTEM_INFOShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_TIMER_INFOShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_TIMER_INFOShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_AUTH_DATAShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_AUTH_DATAShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_LD_INFOShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_LD_INFOShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_OVLD_CONFShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_OVLD_CONFShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_NUM_PLANShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_NUM_PLANShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_HOME_DOMAINShmHash(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_HOME_DOMAINShmHash>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_DIA_PEERShmHash(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_DIA_PEERShmHash>(tbl_id, mPtr);
}

void T_SysParaShm::mRebuild(xVClustID vcID)
{
    if (mR_SYSTEM_INFOUId)
        mR_SYSTEM_INFOUId->mRebuild(vcID);
    if (mR_TIMER_INFOUId)
        mR_TIMER_INFOUId->mRebuild(vcID);
    if (mR_AUTH_DATAUId)
        mR_AUTH_DATAUId->mRebuild(vcID);
    if (mR_LD_INFOUId)
        mR_LD_INFOUId->mRebuild(vcID);
    if (mR_OVLD_CONFUId)
        mR_OVLD_CONFUId->mRebuild(vcID);
    if (mR_NUM_PLANUId)
        mR_NUM_PLANUId->mRebuild(vcID);
    if (mR_HOME_DOMAINHash)
        mR_HOME_DOMAINHash->mRebuild(vcID);
    if (mR_DIA_PEERHash)
        mR_DIA_PEERHash->mRebuild(vcID);
}

Boolean ccAttachSysParaShm(BkWorld* pWorld, Boolean isMaster)
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "ENTER ccInitSysParaShm.........");
    // A second set-up replaces the object; the first stays, as its tables
    // may still be in use.
    T_SysParaShm* seg = new T_SysParaShm();
    seg->InitEnv(pWorld, nullptr, isMaster);
    gSysParaShm = seg;
    seg->SetKey((key_t)ccGetShmFromSysParam("CSCF_SYS_PARAM_SHMKEY", CSCF_SYS_PARAM_SHMKEY_DEF));
    seg->chkCluster("LCDH");

    xui32 n = seg->mClustCnt;
    auto  uid = [&](xui32 low, xui32 rows, xsize_t size) {
        seg->AddTable(tblId(low), uTrue, rows, size);
    };
    uid(CSCF_TBL_SYSTEM_INFO, CSCF_SYSTEM_INFO_ROWS,
        R_CSCF_SYSTEM_INFOShmUId::mGetRequiredSize(n, CSCF_SYSTEM_INFO_ROWS));
    uid(CSCF_TBL_TIMER_INFO, CSCF_TIMER_INFO_ROWS, R_CSCF_TIMER_INFOShmUId::mGetRequiredSize(n, CSCF_TIMER_INFO_ROWS));
    uid(CSCF_TBL_AUTH_DATA, CSCF_AUTH_DATA_ROWS, R_CSCF_AUTH_DATAShmUId::mGetRequiredSize(n, CSCF_AUTH_DATA_ROWS));
    uid(CSCF_TBL_LD_INFO, CSCF_LD_INFO_ROWS, R_CSCF_LD_INFOShmUId::mGetRequiredSize(n, CSCF_LD_INFO_ROWS));
    uid(CSCF_TBL_OVLD_CONF, CSCF_OVLD_CONF_ROWS, R_CSCF_OVLD_CONFShmUId::mGetRequiredSize(n, CSCF_OVLD_CONF_ROWS));
    uid(CSCF_TBL_NUM_PLAN, CSCF_NUM_PLAN_ROWS, R_CSCF_NUM_PLANShmUId::mGetRequiredSize(n, CSCF_NUM_PLAN_ROWS));
    seg->AddTable(tblId(CSCF_TBL_HOME_DOMAIN), uTrue,
                  R_CSCF_HOME_DOMAINShmHash::mGetRequiredSize(n, CSCF_HOME_DOMAIN_KEY_LEN, CSCF_HOME_DOMAIN_BUCKETS,
                                                              CSCF_HASH_PER_BUCKET),
                  CSCF_HOME_DOMAIN_KEY_LEN, genKeyMethodChoiceUnDetermined, CSCF_HOME_DOMAIN_BUCKETS,
                  CSCF_HASH_PER_BUCKET);
    seg->AddTable(tblId(CSCF_TBL_DIA_PEER), uTrue,
                  R_CSCF_DIA_PEERShmHash::mGetRequiredSize(n, CSCF_DIA_PEER_KEY_LEN, CSCF_DIA_PEER_BUCKETS,
                                                           CSCF_HASH_PER_BUCKET),
                  CSCF_DIA_PEER_KEY_LEN, genKeyMethodChoiceUnDetermined, CSCF_DIA_PEER_BUCKETS, CSCF_HASH_PER_BUCKET);
    return seg->AttachShm();
}

namespace {

// Opens one table into its member; a table that does not open is named.
template <class Tbl>
void openTbl(T_SysParaShm* seg, xui32 low, Boolean (T_SysParaShm::*fn)(xui32, void**), Tbl** member)
{
    xui32 id = tblId(low);
    void* obj = nullptr;
    Boolean ok = (seg->*fn)(id, &obj);
    if (obj != nullptr)
        *member = static_cast<Tbl*>(obj);
    if (!ok)
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<ccInitSysParaShm> tbl(0x%x) open fail. err(%s)", id, errorData.string);
}

} // namespace

void ccOpenSysParaShm()
{
    T_SysParaShm* s = gSysParaShm;
    if (s == nullptr)
        return;
    openTbl(s, CSCF_TBL_SYSTEM_INFO, &T_SysParaShm::mInit_R_CSCF_SYSTEM_INFOShmUId, &s->mR_SYSTEM_INFOUId);
    openTbl(s, CSCF_TBL_TIMER_INFO, &T_SysParaShm::mInit_R_CSCF_TIMER_INFOShmUId, &s->mR_TIMER_INFOUId);
    openTbl(s, CSCF_TBL_AUTH_DATA, &T_SysParaShm::mInit_R_CSCF_AUTH_DATAShmUId, &s->mR_AUTH_DATAUId);
    openTbl(s, CSCF_TBL_LD_INFO, &T_SysParaShm::mInit_R_CSCF_LD_INFOShmUId, &s->mR_LD_INFOUId);
    openTbl(s, CSCF_TBL_OVLD_CONF, &T_SysParaShm::mInit_R_CSCF_OVLD_CONFShmUId, &s->mR_OVLD_CONFUId);
    openTbl(s, CSCF_TBL_NUM_PLAN, &T_SysParaShm::mInit_R_CSCF_NUM_PLANShmUId, &s->mR_NUM_PLANUId);
    openTbl(s, CSCF_TBL_HOME_DOMAIN, &T_SysParaShm::mInit_R_CSCF_HOME_DOMAINShmHash, &s->mR_HOME_DOMAINHash);
    openTbl(s, CSCF_TBL_DIA_PEER, &T_SysParaShm::mInit_R_CSCF_DIA_PEERShmHash, &s->mR_DIA_PEERHash);
}

Boolean ccInitSysParaShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster)
{
    // The segment object never gets a replication entity.
    (void)pGssEntity;
    if (!ccAttachSysParaShm(pWorld, isMaster))
        return uFalse;
    ccOpenSysParaShm();
    return uTrue;
}
