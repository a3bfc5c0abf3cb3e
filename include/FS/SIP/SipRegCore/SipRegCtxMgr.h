// The registration segment: one System V segment shared by every instance
// of the block, the replication daemon and the mate, holding three tables
// with one part per virtual cluster:
//   the binding pool (rows of SipRegBindCtx, slot ids from 1, replicated
//   row by row), the AOR index and the private-identity index (key text ->
//   up to five binding ids; never replicated, rebuilt on take-over).
//
// User area (after the handler's 32-byte head), C clusters, n bindings per
// cluster, pA / pP the least primes not below n/2 + 1 and n/4 + 1:
//   0        binding pool,  S0 = 264 + C x (168 + 5888n)
//   S0       AOR index,     S1 = 264 + C x (184 + 1392pA)
//   S0 + S1  PRID index,    S2 = 264 + C x (184 + 1392pP)
#pragma once

#include "BASE/Gen/GenShmHash.h"
#include "BASE/Gen/GenShmUId.h"
#include "BASE/Util/UShmHandler.h"
#include "FS/SIP/SipRegCore/SipRegBindCtx.h"

class GssEntity;

template <>
struct GenShmUIdName<SipRegBindCtx> {
    static constexpr const char* sTbl = "BindShmUId";
    static constexpr const char* sObj = "SipRegBindCtx";
    static constexpr xui32       sObjReserve = 51;
};
template <>
struct GenShmHashName<SipRegAor2Bind> {
    static constexpr const char* sTbl = "AorShmHash";
    static constexpr const char* sObj = "SipRegAor2Bind";
    static constexpr xui32       sObjReserve = 51;
};
template <>
struct GenShmHashName<SipRegPrid2Bind> {
    static constexpr const char* sTbl = "PridShmHash";
    static constexpr const char* sObj = "SipRegPrid2Bind";
    static constexpr xui32       sObjReserve = 52;
};

using BindShmUId        = GenShmUIdTbl<SipRegBindCtx>;
using BindShmUId_2_     = GenShmUId_2_<SipRegBindCtx>;
using BindShmUId_2_Ele  = GenShmUId_2_Ele<SipRegBindCtx>;
using AorShmHash        = GenShmHashTbl<SipRegAor2Bind>;
using AorShmHash_2_     = GenShmHash_2_<SipRegAor2Bind>;
using AorShmHash_2_Entry = GenShmHash_2_Entry<SipRegAor2Bind>;
using PridShmHash       = GenShmHashTbl<SipRegPrid2Bind>;
using PridShmHash_2_    = GenShmHash_2_<SipRegPrid2Bind>;
using PridShmHash_2_Entry = GenShmHash_2_Entry<SipRegPrid2Bind>;

// Index keys: at most 128 bytes each; 4 entries a bucket size the pool of
// entries that all chains share.
constexpr xui32 SIP_REG_HASH_KEY_LEN   = 128;
constexpr xui32 SIP_REG_HASH_PER_BUCKET = 4;

static_assert(sizeof(BindShmUId_2_Ele) == 5880, "binding rows are a shared format");
static_assert(offsetof(BindShmUId_2_Ele, mBase) == 8 && offsetof(BindShmUId_2_Ele, mUserIdx) == 5872);
static_assert(sizeof(GenShmUId2Head) == 168 && sizeof(GenShmHash2Head) == 184 && sizeof(GenTableInfo) == 264);
static_assert(sizeof(AorShmHash_2_Entry) == 208 && sizeof(PridShmHash_2_Entry) == 208,
              "index entries are a shared format");
static_assert(offsetof(AorShmHash_2_Entry, mObj) == 24 && offsetof(AorShmHash_2_Entry, mID) == 200 &&
              offsetof(AorShmHash_2_Entry, mUserIdx) == 204);
static_assert(offsetof(PridShmHash_2_Entry, mObj) == 24 && offsetof(PridShmHash_2_Entry, mID) == 200);
static_assert(AorShmHash_2_::sStride(SIP_REG_HASH_KEY_LEN) == 336 &&
              PridShmHash_2_::sStride(SIP_REG_HASH_KEY_LEN) == 336, "entry and its key area");

class SipRegCtxMgr {
public:
    // Replication seams: the pool's registration and its change function
    // (gssAppAddTbl, gssAppSync); tests replace them.
    typedef Boolean (*AddTblFn)(GssEntity* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
    static AddTblFn           sAddTbl;
    static GenShmChgdNotifyFn sSync;

    UShmHandler  mShm;
    GssEntity*   mGssEntity; // null: no replication
    key_t        mShmKey;
    xsize_t      mTableSize; // the user area: the three tables
    xi32         mTableId[3]; // pool, AOR index, PRID index; the indexes -1
    xi64         mOffset;    // always 0
    xui32        mClustCnt;
    xui32*       mClustIds;  // mClustCnt ids, in the order of the parts
    xui32        mElementCnt; // bindings per cluster
    xsize_t      mShmSize[3];
    xi64         mShmOffset[3];
    BindShmUId*  mBindShmUId;
    AorShmHash*  mAorShmHash;
    PridShmHash* mPridShmHash;

    SipRegCtxMgr();
    ~SipRegCtxMgr();
    SipRegCtxMgr(const SipRegCtxMgr&) = delete;
    SipRegCtxMgr& operator=(const SipRegCtxMgr&) = delete;

    // Closes what an earlier open left, then takes the capacities; more
    // clusters than the capacity record holds are refused.
    Boolean mInit(const SipCapaInfo* pCapaInfo);
    // Start-up only: a non-creator waits for the creator's layout, one
    // UShmHandler::sSleep between two looks. Once after mInit.
    Boolean mOpen(Boolean isShmMaster);
    Boolean mOpenBindShmUId();
    Boolean mOpenAorShmHash(xui32 numBucket, xui32 numEntryPerB);
    Boolean mOpenPridShmHash(xui32 numBucket, xui32 numEntryPerB);
    // Closes the segment (the creator's close removes it) and forgets the
    // configuration; key, sizes and offsets stay.
    void mTerm();

    // Sizes of the pool and the two indexes for C clusters and n bindings.
    static void sTableSizes(xui32 clustCnt, xui32 elementCnt, xsize_t sizes[3]);

private:
    template <class Tbl, class InitFn>
    Boolean sOpenTbl(Tbl** ppTbl, xui32 which, const char* fn, const char* initFn, const char* name,
                     const char* holdName, InitFn init);
    void    sDropTables();
};
