// The I-CSCF's context store: call contexts in a replicated System V
// segment shared by every instance of the block (one part per virtual
// cluster), stand-alone transaction contexts in a growable table of the
// process. One manager per process, BcmIcscfCtxMgr::sInstance, built at
// start-up before the event loop runs.
//
// Segment user area (after the handler's 32-byte head): the 264-byte table
// head, then per cluster a part of 168 + 8n + 8448n bytes (head, row
// offsets, rows).
#pragma once

#include <sys/time.h>

#include <cstddef>

#include "BASE/Gen/GenBlockPool.h"
#include "BASE/Gen/GenShmUId.h"
#include "BASE/Gen/GenUId.h"
#include "BASE/Util/UShmHandler.h"
#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmSipMsg.h"
#include "CFS/msg/AsTrc.h"
#include "CscfCom/CcNrcApp.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipType.h"
#include "MODE/CscfComType.h"
#include "MSG/MSG_FORMAT_NRCM.h"

class GssEntity;

// --- Call context: a row of the shared call table ---------------------------------

// Least significant bit first.
union BcmICallFlags {
    xui32 value;
    struct {
        xui32 mIsTransit : 1;
        xui32 mIsHavePCFA : 1;
        xui32 mNeedSyncWithCall_orig : 1;
        xui32 mNeedSyncWithCall_term : 1;
        xui32 mWIMPU : 1;
        xui32 mUnavailHSS : 1;
        xui32 mIsTrc : 1;
        xui32 mPlayAnnm : 1;
        xui32 mIsSessTimer : 1;
        xui32 mInitRelCall : 1;
        xui32 mCapaSelect : 1;
        xui32 mAttemptSent : 1; // the ATTEMPT record is out
        xui32 mNearSizeBound : 1; // its forwarded copy is measured before it is sent
        xui32 mReserved : 19;
    };
};
static_assert(sizeof(BcmICallFlags) == 4);

// Masks of the flag bits, as other processes and the mate read them.
constexpr xui32 BCM_ICALL_FLAG_IsTransit = 0x1;
constexpr xui32 BCM_ICALL_FLAG_IsHavePCFA = 0x2;
constexpr xui32 BCM_ICALL_FLAG_NeedSyncWithCall_orig = 0x4;
constexpr xui32 BCM_ICALL_FLAG_NeedSyncWithCall_term = 0x8;
constexpr xui32 BCM_ICALL_FLAG_WIMPU = 0x10;
constexpr xui32 BCM_ICALL_FLAG_UnavailHSS = 0x20;
constexpr xui32 BCM_ICALL_FLAG_IsTrc = 0x40;
constexpr xui32 BCM_ICALL_FLAG_PlayAnnm = 0x80;
constexpr xui32 BCM_ICALL_FLAG_IsSessTimer = 0x100;
constexpr xui32 BCM_ICALL_FLAG_InitRelCall = 0x200;
constexpr xui32 BCM_ICALL_FLAG_CapaSelect = 0x400;
constexpr xui32 BCM_ICALL_FLAG_AttemptSent = 0x800;
constexpr xui32 BCM_ICALL_FLAG_NearSizeBound = 0x1000;

// clang 14 cannot bit_cast bit-fields at compile time; GCC pins them here,
// and the store's tests check them under both compilers.
#if !defined(__clang__)
namespace bcmIcscfFlags {
struct Bits {
    xui32 mIsTransit : 1, mIsHavePCFA : 1, mNeedSyncWithCall_orig : 1, mNeedSyncWithCall_term : 1, mWIMPU : 1,
        mUnavailHSS : 1, mIsTrc : 1, mPlayAnnm : 1, mIsSessTimer : 1, mInitRelCall : 1, mCapaSelect : 1,
        mAttemptSent : 1, mNearSizeBound : 1, mReserved : 19;
};
constexpr xui32 one(int bit)
{
    Bits b{};
    switch (bit) {
    case 0: b.mIsTransit = 1; break;
    case 1: b.mIsHavePCFA = 1; break;
    case 2: b.mNeedSyncWithCall_orig = 1; break;
    case 3: b.mNeedSyncWithCall_term = 1; break;
    case 4: b.mWIMPU = 1; break;
    case 5: b.mUnavailHSS = 1; break;
    case 6: b.mIsTrc = 1; break;
    case 7: b.mPlayAnnm = 1; break;
    case 8: b.mIsSessTimer = 1; break;
    case 9: b.mInitRelCall = 1; break;
    case 10: b.mCapaSelect = 1; break;
    case 11: b.mAttemptSent = 1; break;
    default: b.mNearSizeBound = 1; break;
    }
    return __builtin_bit_cast(xui32, b);
}
} // namespace bcmIcscfFlags
static_assert(sizeof(bcmIcscfFlags::Bits) == sizeof(BcmICallFlags));
static_assert(bcmIcscfFlags::one(0) == BCM_ICALL_FLAG_IsTransit && bcmIcscfFlags::one(1) == BCM_ICALL_FLAG_IsHavePCFA &&
              bcmIcscfFlags::one(2) == BCM_ICALL_FLAG_NeedSyncWithCall_orig &&
              bcmIcscfFlags::one(3) == BCM_ICALL_FLAG_NeedSyncWithCall_term &&
              bcmIcscfFlags::one(4) == BCM_ICALL_FLAG_WIMPU && bcmIcscfFlags::one(5) == BCM_ICALL_FLAG_UnavailHSS &&
              bcmIcscfFlags::one(6) == BCM_ICALL_FLAG_IsTrc && bcmIcscfFlags::one(7) == BCM_ICALL_FLAG_PlayAnnm &&
              bcmIcscfFlags::one(8) == BCM_ICALL_FLAG_IsSessTimer &&
              bcmIcscfFlags::one(9) == BCM_ICALL_FLAG_InitRelCall &&
              bcmIcscfFlags::one(10) == BCM_ICALL_FLAG_CapaSelect &&
              bcmIcscfFlags::one(11) == BCM_ICALL_FLAG_AttemptSent &&
              bcmIcscfFlags::one(12) == BCM_ICALL_FLAG_NearSizeBound);
#endif

// One per initial INVITE. Plain data: other instances and the mate read it.
struct BcmICallCTX {
    BcsmCtx        mBcsm;
    BcmRelCauseInd mRelCauseInd;
    SipCallId      mLegID[LEG_TYPE_max]; // by B_legType; 0 none
    BcmICallFlags  mFlags;
    CscfURI        mPUID;
    CscfURI        mOrgReqURI;
    CscfURI        mChrgReqURI; // carried, not filled
    CscfURI        mCallingURI;
    CscfURI        mCalledURI;
    CscfURI        mTxCgURI;
    CscfURI        mTxCdURI;
    CscfURI        mUEIP;
    CscfIOI        mOrigIOI;
    CscfIOI        mTermIOI;
    CscfICID       mICID;
    CscfChrgAddr   mChrgAddr;
    CscfChaParm    mCha;
    CscfURI        mSCSCF;
    T_capaInfo     mSCSCFCapa;
    Boolean        mNeedToReport_mIncAddr;
    Boolean        mNeedToReport_mOgtAddr;
    T_domainAddr   mIncAddr;
    T_domainAddr   mOgtAddr;
    SipCallTime    mCallTime;
    SipTpInfo      mTpInfo;
    xui32          mPad1;
    SipMsgId       mSaveMsg; // this process's message id; 0 none
    AS_TRC_CALL_ID mTrcJobs;
    xui32          mSCapaPriority;
    xui32          mPad2;
    BcmBcsmId      mPaId; // announcement context playing to the call; 0 none
    xc8            mLocalSDP[4096];
    xui32          mCDRMInstId;
    xui32          mRdmInstId;
    xc8            mCgUAInfo[64];
    xc8            mCdUAInfo[64];
    CscfURI        mLocalURI; // carried, not filled
};
static_assert(bcmRelCause::isCtx<BcmICallCTX>());
static_assert(sizeof(BcmICallCTX) == 8432, "BcmICallCTX is a shared format");
static_assert(offsetof(BcmICallCTX, mLegID) == 48 && offsetof(BcmICallCTX, mFlags) == 64 &&
              offsetof(BcmICallCTX, mPUID) == 68 && offsetof(BcmICallCTX, mCallingURI) == 452 &&
              offsetof(BcmICallCTX, mCalledURI) == 580 && offsetof(BcmICallCTX, mSCSCFCapa) == 2132 &&
              offsetof(BcmICallCTX, mIncAddr) == 3496 && offsetof(BcmICallCTX, mCallTime) == 3784 &&
              offsetof(BcmICallCTX, mTpInfo) == 3864 && offsetof(BcmICallCTX, mSaveMsg) == 4032 &&
              offsetof(BcmICallCTX, mTrcJobs) == 4040 && offsetof(BcmICallCTX, mPaId) == 4064 &&
              offsetof(BcmICallCTX, mLocalSDP) == 4072 && offsetof(BcmICallCTX, mCDRMInstId) == 8168 &&
              offsetof(BcmICallCTX, mCgUAInfo) == 8176 && offsetof(BcmICallCTX, mLocalURI) == 8304);

template <>
struct GenShmUIdName<BcmICallCTX> {
    static constexpr const char* sTbl = "BcmICallCtxMgr";
    static constexpr const char* sObj = "BcmICallCTX";
    static constexpr xui32       sObjReserve = 49;
};

using BcmICallCtxMgr = GenShmUIdTbl<BcmICallCTX>;
using BcmICallCtxMgr_2_ = GenShmUId_2_<BcmICallCTX>;
using BcmICallCtxMgr_2_Ele = GenShmUId_2_Ele<BcmICallCTX>;

static_assert(sizeof(BcmICallCtxMgr_2_Ele) == 8448, "call rows are a shared format");
static_assert(offsetof(BcmICallCtxMgr_2_Ele, mBase) == 8 && offsetof(BcmICallCtxMgr_2_Ele, mUserIdx) == 8440);

// --- Stand-alone transaction context: process-local ------------------------------

union BcmITrFlags {
    xui32 value;
    struct {
        xui32 mIsTrc : 1;
        xui32 mCapaSelect : 1;
        xui32 mLocalFlag : 1; // the called URI as a local number in mLocalURI
        xui32 mNearSizeBound : 1; // its forwarded copy is measured before it is sent
        xui32 mReserved : 30; // starts the second word
    };
};
static_assert(sizeof(BcmITrFlags) == 8);

// One per REGISTER or other request outside a dialog.
struct BcmITrCTX {
    BcsmCtx        mBcsm;
    BcmRelCauseInd mRelCauseInd;
    SipTrsId       mLegId[LEG_TYPE_max]; // [0] received request, [1] forwarded one
    BcmITrFlags    mFlags;
    CscfURI        mPUID;
    CscfURI        mOrgReqURI;
    CscfURI        mChrgReqURI;
    CscfURI        mCallingURI;
    CscfURI        mCalledURI;
    CscfURI        mUEIP;
    CscfIOI        mOrigIOI;
    CscfIOI        mTermIOI;
    CscfICID       mICID;
    CscfChrgAddr   mChrgAddr;
    CscfChaParm    mCha;
    CscfVNID       mPVistNetID;
    CscfURI        mSCSCF;
    T_capaInfo     mSCSCFCapa;
    Boolean        mNeedToReport_mIncAddr;
    Boolean        mNeedToReport_mOgtAddr;
    T_domainAddr   mIncAddr;
    T_domainAddr   mOgtAddr;
    timeval        mTrTime[2]; // receipt, end
    SipMethod      mMethod;
    xc8            mEvent[32];
    SipTpInfo      mTpInfo;
    SipMsgId       mSaveMsg;
    xui32          mSCapaPriority;
    AS_TRC_CALL_ID mTrcJobs;
    CscfURI        mLocalURI;
    T_capaInfo     mServerCapa; // to select again when the forwarded REGISTER times out
};
static_assert(bcmRelCause::isCtx<BcmITrCTX>());

// An id of the transaction table. The table is sized for the engineered
// transactions, but only the requests in progress (bounded far below) hold
// a record: it is taken from the pool when the id is handed out.
struct BcmITrSlot {
    BcmITrCTX* mCtx; // null while the id is free
    GenBlockId mRec; // the pool's id of mCtx's record
};

// Built with the table, not when an id is first handed out.
template <>
struct GenUIdInBlocks<BcmITrSlot> {
    static constexpr bool value = true;
};

using BcmITrCtxMgr = GenUId<BcmITrSlot>;
using BcmITrCtxMgrEntry = GenUIdEntry<BcmITrSlot>;

// The records of the transaction contexts in progress, made before the
// event loop runs: blocks of the generic block pool, one size. A fixed pool
// never grows: an empty one refuses (and counts) the take. Otherwise it
// grows with the table, a record per id. The table's slot holds the
// record's address (the contexts are found by it) and the pool's id of it,
// which the give takes: a record given back and taken again is not given
// back a second time through an old id.
class BcmITrCtxPool {
public:
    BcmITrCtxPool(xui32 num, Boolean isFixed);
    BcmITrCtxPool(const BcmITrCtxPool&) = delete;
    BcmITrCtxPool& operator=(const BcmITrCtxPool&) = delete;

    // A free record (its old content left) and its id in *id, or null when
    // none is.
    BcmITrCTX* mTake(GenBlockId* id);
    // uFalse for an id not out: given before, its record maybe taken again.
    Boolean mGive(GenBlockId id);
    // num more records; never for a fixed pool.
    Boolean mGrow(xui32 num);

    xui32 mGetSize() const { return mPool.mCount(0); }
    xui32 mGetFreeNum() const { return mPool.mFreeNum(0); }

    Boolean mIsValid;
    Boolean mIsFixed;
    xui64   mEmptyNum; // takes refused because none was free

private:
    GenBlockPool mPool;
};

// --- The manager -------------------------------------------------------------------

struct BcmIcscfParam {
    xui32      mMaxCallNum;  // rows per cluster part
    xui32      mInitTrsNum;  // 0 means 128
    xui32      mShmKey;
    xi32       mRegTblId;    // unused
    xi32       mCallTblId;   // -1: not replicated
    xui32      mClustNum;    // at most 2
    xui32      mClustIDs[2];
    Boolean    mIsMaster;    // instance 0: creates the segment
    GssEntity* mGssEntity;   // null: not replicated
    xui32      mTrCtxNum;    // records of the requests in progress; 0: one per id, growing with the table
};

constexpr xui32 BCM_ICSCF_TR_GROW = 100;
constexpr xui32 BCM_ICSCF_TR_INIT = 128;

class BcmIcscfCtxMgr {
public:
    static BcmIcscfCtxMgr* sInstance;

    // Replication seams (gssAppAddTbl, gssAppSync); tests replace them.
    typedef Boolean (*AddTblFn)(GssEntity* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
    static AddTblFn           sAddTbl;
    static GenShmChgdNotifyFn sSync;

    UShmHandler*    mShmHandler;
    BcmITrCtxMgr*   mTrMgr;   // null in the attach-only form
    BcmITrCtxPool*  mTrPool;  // the records of mTrMgr's ids; null with it
    BcmICallCtxMgr* mCallMgr;
    BcmIcscfParam   mParam;
    Boolean         mIsValid;
    Boolean         mIsOnlyShm;
    xsize_t         mCallMgrOffset; // always 0
    xsize_t         mCallMgrSize;

    // The full manager; the caller checks mIsValid.
    explicit BcmIcscfCtxMgr(BcmIcscfParam* param);
    // Attach-only: reads the call table of the I-CSCF's capacity and
    // clusters, replicates nothing, has no transaction table.
    BcmIcscfCtxMgr();
    ~BcmIcscfCtxMgr();
    BcmIcscfCtxMgr(const BcmIcscfCtxMgr&) = delete;
    BcmIcscfCtxMgr& operator=(const BcmIcscfCtxMgr&) = delete;

    Boolean mInit(Boolean isMaster);
    Boolean mOpenShm(Boolean isMaster);
    Boolean mInitShm(Boolean isMaster);
    Boolean mInitCallMgr(Boolean isCreated);
    Boolean mInitTrMgr();

    // 264 + C x (168 + 8n + 8448n).
    static xsize_t sCallTblSize(xui32 clustNum, xui32 maxCallNum);
};

// An attach-only manager unless one exists.
Boolean bcmIcscfCTXOpen();

// "<%s> %d --> %d" at MIN with the old and new entry count.
void bcmITrCtxGrowNotifyFn(void* pGen, int oldMaxEleNum);

// Debug texts; into buff, or a static 8192-byte buffer when buff is null or
// buffLen 0 (not reentrant).
const xc8* STR_BcmICallCTX(BcmICallCTX* pCTX, xc8* buff, unsigned buffLen);
const xc8* STR_BcmITrCTX(BcmITrCTX* pCTX, xc8* buff, unsigned buffLen);
