// The P-CSCF's context manager: one System V segment with the call,
// binding, public-identity, subscription and UE-address association tables
// back to back (built by the process that created it, awaited and joined
// by the others), and the process's pool of stand-alone transactions.
#pragma once

#include "BASE/Util/UShmHandler.h"
#include "Bcm/BcmPcscfCTX.h"

class GssEntity;

// Table slots: the order of the regions in the segment and of start-up.
enum BcmPcscfTblSlot : xui32 {
    BCM_PCSCF_TBL_CALL = 0,
    BCM_PCSCF_TBL_BIND = 1,
    BCM_PCSCF_TBL_PUID = 2,
    BCM_PCSCF_TBL_SUBS = 3,
    BCM_PCSCF_TBL_IPASSOC = 4,
    BCM_PCSCF_TBL_NUM = 5,
};

// Key length and entries per bucket of the two indexes.
constexpr xui32 BCM_PCSCF_IDX_KEY_LEN = 128;
constexpr xui32 BCM_PCSCF_IDX_PER_BUCKET = 4;

typedef struct BcmPcscfParam_ {
    xui32      mMaxBindNum; // also sizes both indexes
    xui32      mMaxSubsNum;
    xui32      mMaxCallNum;
    xui32      mInitTrsNum; // 0: the pool's 128
    xui32      mShmKey;
    xi32       mTblId[BCM_PCSCF_TBL_NUM]; // by slot; -1 not replicated
    xui32      mClustNum;
    xui32      mClustIDs[2];
    Boolean    mIsMaster;  // create the segment when it is not there
    GssEntity* mGssEntity; // null: nothing replicated
} BcmPcscfParam;

class BcmPcscfCtxMgr {
public:
    // The process's valid manager; null until a construction succeeds.
    static BcmPcscfCtxMgr* sInstance;

    // Replication seams (gssAppAddTbl, gssAppSync); tests replace them.
    typedef Boolean (*AddTblFn)(GssEntity* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
    static AddTblFn           sAddTbl;
    static GenShmChgdNotifyFn sSync;

    UShmHandler*        mShmHandler;
    BcmPTrCtxMgr*       mTrCtxMgr;
    BcmPCallCtxMgr*     mCallCtxMgr;
    BcmPBindCtxMgr*     mBindCtxMgr;
    BcmPPuidHashMgr*    mPuidHashMgr;
    BcmPSubsCtxMgr*     mSubsCtxMgr;
    BcmPIPAssocHashMgr* mIPAssocHashMgr;
    BcmPcscfParam       mParam;
    Boolean             mIsValid;
    xsize_t             mShmSize[BCM_PCSCF_TBL_NUM];   // by slot
    xsize_t             mShmOffset[BCM_PCSCF_TBL_NUM]; // from the start of the data

    // From the P-CSCF capacity: not master, nothing replicated. The caller
    // checks mIsValid.
    BcmPcscfCtxMgr();
    // A null param leaves every parameter 0.
    explicit BcmPcscfCtxMgr(BcmPcscfParam* param);
    ~BcmPcscfCtxMgr();
    BcmPcscfCtxMgr(const BcmPcscfCtxMgr&) = delete;
    BcmPcscfCtxMgr& operator=(const BcmPcscfCtxMgr&) = delete;

    // Start-up only: an attacher waits for the segment and then for each
    // table, a UShmHandler::sSleep between two looks.
    Boolean mInit(Boolean isMaster);
    Boolean mOpenShm(Boolean isMaster);
    Boolean mInitShm(Boolean isMaster);
    Boolean mInitCallCtxMgr(Boolean isCreated);
    Boolean mInitBindCtxMgr(Boolean isCreated);
    Boolean mInitPuidHashMgr(Boolean isCreated);
    Boolean mInitSubsCtxMgr(Boolean isCreated);
    Boolean mInitIPAssocHashMgr(Boolean isCreated);
    Boolean mInitTrCtxMgr();

    // The default form's parameters: the P-CSCF capacity's counts and
    // clusters, the segment's key from the store, table ids -1, not master.
    static void sCapaParam(BcmPcscfParam* param);
    // Buckets asked of both indexes; the family makes the number prime.
    static xui32 sIdxBuckets(xui32 maxBindNum);
};

// Makes the process's manager in its default form once. Start-up only.
Boolean bcmPcscfCTXOpen();
