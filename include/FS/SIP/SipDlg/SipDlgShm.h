// The dialog segment: one System V segment shared by every instance of the
// block, holding the dialog table (rows of SipDlgCTX, replicated row by row)
// and the key hash (SipDlgKey -> dialog id, rebuilt on take-over, never
// replicated), each with one part per virtual cluster.
//
// User area (after the handler's 32-byte head):
//   0  dialog table, U = 264 + C x (168 + 8n + 6320n)
//   U  key hash,         264 + C x (184 + 6384P), P = prime >= (n + 4) / 4
#pragma once

#include "BASE/Gen/GenShmHash.h"
#include "BASE/Gen/GenShmUId.h"
#include "BASE/Util/UShmHandler.h"
#include "FS/SIP/SipDlg/SipDlgType.h"

class GssEntity;

// The key hash's object: a dialog id, as a type of its own so that its
// printer names are not those of every 64-bit id hash.
struct SipDlgShmHashObj {
    SipDlgId mDlgId;
};
static_assert(sizeof(SipDlgShmHashObj) == 8 && alignof(SipDlgShmHashObj) == 8);

template <>
struct GenShmUIdName<SipDlgCTX> {
    static constexpr const char* sTbl = "SipDlgShmUId";
    static constexpr const char* sObj = "SipDlgCTX";
    static constexpr xui32       sObjReserve = 47;
};
template <>
struct GenShmHashName<SipDlgShmHashObj> {
    static constexpr const char* sTbl = "SipDlgShmHash";
    static constexpr const char* sObj = "SipDlgId";
    static constexpr xui32       sObjReserve = 45;
};

using SipDlgShmUId          = GenShmUIdTbl<SipDlgCTX>;
using SipDlgShmUId_2_       = GenShmUId_2_<SipDlgCTX>;
using SipDlgShmUId_2_Ele    = GenShmUId_2_Ele<SipDlgCTX>;
using SipDlgShmHash         = GenShmHashTbl<SipDlgShmHashObj>;
using SipDlgShmHash_2_      = GenShmHash_2_<SipDlgShmHashObj>;
using SipDlgShmHash_2_Entry = GenShmHash_2_Entry<SipDlgShmHashObj>;

constexpr xui32 SIP_DLG_KEY_LEN        = sizeof(SipDlgKey);
constexpr xui32 SIP_DLG_HASH_PER_BUCKET = 4;

static_assert(sizeof(SipDlgShmUId_2_Ele) == 6328, "dialog rows are a shared format");
static_assert(offsetof(SipDlgShmUId_2_Ele, mBase) == 8 && offsetof(SipDlgShmUId_2_Ele, mUserIdx) == 6320);
static_assert(sizeof(SipDlgShmHash_2_Entry) == 40, "key-hash entries are a shared format");
static_assert(offsetof(SipDlgShmHash_2_Entry, mObj) == 24 && offsetof(SipDlgShmHash_2_Entry, mID) == 32 &&
              offsetof(SipDlgShmHash_2_Entry, mUserIdx) == 36);
static_assert(SipDlgShmHash_2_::sStride(SIP_DLG_KEY_LEN) == 40 + 1544, "entry and its key area");

struct SipDlgShmParam {
    key_t      mShmKey;
    xui32      mMaxEleNum;   // slots per cluster
    xi32       mUIdTableId;  // -1: not replicated
    xi32       mHashTableId;
    xui32      mClustNum;    // at most 2
    xui32      mClustIDs[2];
    GssEntity* mGssEntity;   // null: not replicated
};

class SipDlgShm {
public:
    // Replication seams: the table registration and the change function of
    // the dialog table (gssAppAddTbl, gssAppSync); tests replace them.
    typedef Boolean (*AddTblFn)(GssEntity* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
    static AddTblFn           sAddTbl;
    static GenShmChgdNotifyFn sSync;

    UShmHandler*   mShmHandler;
    SipDlgShmUId*  mShmUId;
    SipDlgShmHash* mShmHash;
    xsize_t        mShmUIdSize;
    xsize_t        mShmHashSize;
    xsize_t        mShmUIdOffset;  // always 0
    xsize_t        mShmHashOffset; // = mShmUIdSize
    SipDlgShmParam mParam;
    Boolean        mIsValid;

    SipDlgShm();
    ~SipDlgShm();
    SipDlgShm(const SipDlgShm&) = delete;
    SipDlgShm& operator=(const SipDlgShm&) = delete;

    // Start-up only: waits in the handler's steps for the creator.
    SipRtn mInit(const SipDlgShmParam* param, Boolean isMaster);
    SipRtn mOpenShm(Boolean isMaster);
    SipRtn mInitShm(Boolean isMaster);
    SipRtn mInitShmUId(Boolean isCreated);
    SipRtn mInitShmHash(Boolean isCreated);

    // Region sizes for n slots per cluster and C clusters.
    static xsize_t sUIdSize(xui32 clustNum, xui32 maxEleNum);
    static xsize_t sHashSize(xui32 clustNum, xui32 maxEleNum);
    static xui32   sHashBucketReq(xui32 maxEleNum) { return (maxEleNum + 4) / 4; }

private:
    void sSizes();
    // The completion wait of a non-creator: the handler's retry maximum,
    // its sleep between two looks.
    template <class Tbl>
    Boolean sAwait(Tbl* tbl, xi32 tblId, const char* who);
};
