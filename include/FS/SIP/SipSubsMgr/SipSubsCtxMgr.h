// The subscription segment: one System V segment shared by every instance of
// the block, the replication daemon and the mate, holding the subscription
// pool SubsShmUId (rows of SipSubsCtx, one part per virtual cluster, slot ids
// from 1, replicated row by row); and, in process memory, the set indexes
// MultiSubsUId of the first two clusters (never replicated, rebuilt on
// take-over).
//
// User area (after the handler's 32-byte head), C clusters, n subscriptions
// per cluster: 264 + C x (168 + 1352n) bytes, the pool from offset 0.
#pragma once

#include "BASE/Gen/GenShmUId.h"
#include "BASE/Gen/GenUId.h"
#include "BASE/Util/UShmHandler.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtx.h"

class GssEntity;

template <>
struct GenShmUIdName<SipSubsCtx> {
    static constexpr const char* sTbl = "SubsShmUId";
    static constexpr const char* sObj = "SipSubsCtx";
    static constexpr xui32       sObjReserve = 48;
};

using SubsShmUId        = GenShmUIdTbl<SipSubsCtx>;
using SubsShmUId_2_     = GenShmUId_2_<SipSubsCtx>;
using SubsShmUId_2_Ele  = GenShmUId_2_Ele<SipSubsCtx>;
using MultiSubsUId      = GenUId<SipMultiSubsCtx>;
using MultiSubsUIdEntry = GenUIdEntry<SipMultiSubsCtx>;

static_assert(sizeof(SubsShmUId_2_Ele) == 1344, "subscription rows are a shared format");
static_assert(offsetof(SubsShmUId_2_Ele, mBase) == 8 && offsetof(SubsShmUId_2_Ele, mUserIdx) == 1336);
static_assert(sizeof(GenShmUId2Head) == 168 && sizeof(GenTableInfo) == 264);

// Grow callback of the set indexes: the CRIT line with the old and new count.
void sipMultiSubsCtxUIdGrowFn(void* gen, xi32 oldMaxEleNum);

class SipSubsCtxMgr {
public:
    // Replication seams: the pool's registration and its change function
    // (gssAppAddTbl, gssAppSync); tests replace them.
    typedef Boolean (*AddTblFn)(GssEntity* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
    static AddTblFn           sAddTbl;
    static GenShmChgdNotifyFn sSync;

    // The capacity record holds two cluster ids; only these get a set index.
    static constexpr xui32 sMaxClust = 2;
    static constexpr const xc8* sMultiSubsLabel = "MULTI-SUBS-LIST";

    UShmHandler   mShm;
    GssEntity*    mGssEntity; // null: no replication
    key_t         mShmKey;
    xsize_t       mTableSize; // the user area: the pool
    xi32          mTableId;   // -1 on an attacher accepts any table id
    xi64          mOffset;    // always 0
    xui32         mClustCnt;
    xui32*        mClustIds; // mClustCnt ids, in the order of the parts
    xui32         mElementCnt; // subscriptions per cluster
    SubsShmUId*   mSubsShmUId;
    MultiSubsUId* mMultiSubsCtxUId[sMaxClust]; // null when not opened

    SipSubsCtxMgr();
    ~SipSubsCtxMgr();
    SipSubsCtxMgr(const SipSubsCtxMgr&) = delete;
    SipSubsCtxMgr& operator=(const SipSubsCtxMgr&) = delete;

    // Closes what an earlier open left, then takes the capacities; more
    // clusters than the capacity record holds are refused.
    Boolean mInit(const SipCapaInfo* pCapaInfo);
    // Start-up only: a non-creator waits for the creator's layout, one
    // UShmHandler::sSleep between two looks. A reader of the rows opens with
    // openMultiSubsUId uFalse.
    Boolean mOpen(Boolean isShmMaster, Boolean openMultiSubsUId);
    Boolean mOpenSubsShmUId();
    Boolean mOpenMultiSubsUId();
    // Closes the segment (the creator's close removes it) and forgets the
    // configuration but the key.
    void mTerm();

    // Position 0 or 1 of a configured cluster among the first two; -1 else.
    xi32 mGetMultiSubsIdx(xui8 clustId) const;
    // The set index of a cluster; null when it has none.
    MultiSubsUId* mGetMultiSubsUId(xui8 clustId) const;

    // Entries of a set index for n subscriptions: n/1000, 10 when that is 0.
    static xui32 sMultiSubsNum(xui32 elementCnt);

private:
    void sDropTables();
};
