// Opening the tables of a CSCF segment, shared by every segment: the table
// ids, building a table in the creator or awaiting and attaching it.
#pragma once

#include "BASE/Gen/GenShmHash.h"
#include "BASE/Gen/GenShmUId.h"
#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CscfCom/CcGenShm.h"

namespace ccseg {

// The tables' ids carry the data handler's block id; 0 when it is unknown.
inline xui32 tblId(xui32 low)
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
    static Boolean build(GenShmUIdTbl<X, P>* t, const T_tblShm& s, T_GenShm* seg, const char* src)
    {
        ULOG(LOG_MIN, MOD_APP, src, "shmPtr(%p) offset(%16lu) tbl->TbSize %16lu tbl->TuMax %08d tbl->TbId %d VcCnt(%d)",
             static_cast<void*>(seg->shmPtr), (unsigned long)s.OffSet, (unsigned long)s.TbSize, (int)s.TuMax,
             (int)s.TbId, (int)seg->mClustCnt);
        return t->mInit(s.TbSize, 0, s.TuMax, seg, nullptr, gssAppSync, (xi32)s.TbId, seg->mClustCnt, seg->mClustIds,
                        seg->mGssEntity, uFalse);
    }
};

template <class X, class P>
struct TblKind<GenShmHashTbl<X, P>> {
    static Boolean build(GenShmHashTbl<X, P>* t, const T_tblShm& s, T_GenShm* seg, const char* src)
    {
        ULOG(LOG_MIN, MOD_APP, src, "shmPtr(%p) offset(%16lu) tbl->TbSize %16lu tbl->TbId %d VcCnt(%d)",
             static_cast<void*>(seg->shmPtr), (unsigned long)s.OffSet, (unsigned long)s.TbSize, (int)s.TbId,
             (int)seg->mClustCnt);
        return t->mInit(s.TbSize, s.hashKeyLen, s.hashKeyMetChoice, s.hashNumBucket, s.hashMaxEperB, seg, nullptr,
                        gssAppSync, (xi32)s.TbId, seg->mClustCnt, seg->mClustIds, seg->mGssEntity, uFalse);
    }
};

// Registers a synchronised id table of rows per cluster, sized for the
// segment's clusters.
template <class Tbl>
void addIdTbl(T_GenShm* seg, xui32 low, xui32 rows)
{
    seg->AddTable(tblId(low), uTrue, rows, Tbl::mGetRequiredSize(seg->mClustCnt, rows));
}

// Registers a synchronised hash table, sized for the segment's clusters.
template <class Tbl>
void addHashTbl(T_GenShm* seg, xui32 low, xui32 keyLen, xui32 buckets, xui32 perBucket)
{
    seg->AddTable(tblId(low), uTrue, Tbl::mGetRequiredSize(seg->mClustCnt, keyLen, buckets, perBucket), keyLen,
                  genKeyMethodChoiceUnDetermined, buckets, perBucket);
}

// Opens one registered table: built by the process that created the
// segment, else awaited (the handler's retry limit) and attached.
template <class Tbl>
Boolean initTbl(T_GenShm* seg, xui32 tbl_id, void** mPtr, const char* src)
{
    T_tblShm* slot = nullptr;
    for (xi32 i = 0; i < seg->countall && slot == nullptr; i++) {
        if (seg->tblShm[i].TbId == tbl_id)
            slot = &seg->tblShm[i];
    }
    if (slot == nullptr) {
        genErrSet("<%s> tbl(%u) has no slot", "mInit", tbl_id);
        return uFalse;
    }
    if (seg->shmPtr == nullptr) {
        genErrSet("<%s> tbl(%u) segment not attached", "mInit", tbl_id);
        return uFalse;
    }
    Tbl* t = new Tbl(seg->shmPtr + slot->OffSet, 0, slot->TbSize);
    slot->objPtr = t;
    *mPtr = t;
    Boolean ok;
    if (seg->mHandler.mIsCreated) {
        ok = TblKind<Tbl>::build(t, *slot, seg, src);
    } else {
        t->sWaitComplete((xi32)slot->TbId, seg->mHandler.mMaxRetryCnt);
        ok = t->mChgNtfyUser((xi32)slot->TbId, gssAppSync, seg->mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr);
    }
    if (ok && seg->mGssVcCnt != 0 && slot->NeedSync && seg->mGssEntity != nullptr)
        return gssAppAddTbl(seg->mGssEntity, seg->mHandler.mKey, seg->mHandler.mSize, slot->OffSet);
    return ok;
}

// Opens one table into its member through the segment's init method; a
// table that does not open is named in one MAJ line.
template <class Seg, class Tbl>
void openTbl(Seg* seg, xui32 low, Boolean (Seg::*fn)(xui32, void**), Tbl** member, const char* src,
             const char* caller)
{
    xui32   id = tblId(low);
    void*   obj = nullptr;
    Boolean ok = (seg->*fn)(id, &obj);
    if (obj != nullptr)
        *member = static_cast<Tbl*>(obj);
    if (!ok)
        ULOG(LOG_MAJ, MOD_APP, src, "<%s> tbl(0x%x) open fail. err(%s)", caller, id, errorData.string);
}

// Set, Del and Chg of an id table of a segment, in the part of its first
// local cluster. A null row is refused before its key is read.
template <class Seg, class Tbl, class X, class Key>
Boolean idSet(Seg* s, Tbl* Seg::*member, X* rec, Key key)
{
    if (rec == nullptr) {
        genErrSet("Invalid NULL Input for GenShmUId::mSet()");
        return uFalse;
    }
    typename Tbl::Part* p = ccSegPart(s, member, "mSet");
    return p != nullptr && p->mSet(key(rec), rec) != nullptr ? uTrue : uFalse;
}

template <class Seg, class Tbl>
Boolean idDel(Seg* s, Tbl* Seg::*member, xi32 uid)
{
    typename Tbl::Part* p = ccSegPart(s, member, "mReset");
    return p != nullptr ? p->mReset(uid) : uFalse;
}

template <class Seg, class Tbl, class X>
Boolean idChg(Seg* s, Tbl* Seg::*member, xi32 uid, X* rec)
{
    typename Tbl::Part* p = ccSegPart(s, member, "mModify");
    return p != nullptr ? p->mModify(uid, rec) : uFalse;
}

// Rebuilds one cluster's part in every table that was opened, in order.
template <class... Tbl>
void rebuild(xVClustID vcID, Tbl*... tbls)
{
    auto one = [vcID](auto* t) {
        if (t)
            t->mRebuild(vcID);
    };
    (one(tbls), ...);
}

} // namespace ccseg
