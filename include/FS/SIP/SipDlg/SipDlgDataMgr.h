// The owner of the process's dialog data: the per-cluster dialog table and
// key hash of the dialog segment, and the process-local id tables of
// transaction contexts and dialog transactions. It makes the dialog ids and
// every creation, copy, lookup and deletion of a dialog goes through it.
#pragma once

#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "FS/SIP/SipDlg/SipDlgTCtx.h"

class SipDlgDataMgr {
public:
    Boolean        mIsValid;
    SipCapaInfo    mCapa;
    xui32          mMaxDialog; // slots per cluster
    SipDlgTrsUId*  mTrsUId;
    SipDlgTCtxUId* mTCtxUId;
    SipDlgShm*     mShm;

    SipDlgDataMgr();
    ~SipDlgDataMgr();
    SipDlgDataMgr(const SipDlgDataMgr&) = delete;
    SipDlgDataMgr& operator=(const SipDlgDataMgr&) = delete;

    // Made on first use; a fixed invalid object when it cannot be had.
    static SipDlgDataMgr* sGetInstance();

    // Runs on every usage registration; makes only what is missing.
    SipRtn mInit(SipCapaInfo* capaInfo);
    SipRtn mCreateDlg(SipDlgUsage usage, SipDlgUsageVal usageVal, SipTpInfo* tpInfo, SipDlgCreateInfo* info,
                      SipDlgCTX** ppCtx);
    SipRtn mCreateDlg(SipMsgId msgId, SipTpInfo* tpInfo, SipDlgCTX** ppCTX);
    SipRtn mCopyDlg(SipDlgCTX* ctx, SipDlgCTX** ppCTX, xc8* toTag, Boolean keepBind);
    // A miss of the whole key leaves the caller's key route-less for the
    // second lookup.
    SipRtn mFindDlg(SipDlgKey* key, SipDlgCTX** ppCTX, xui8 clustId, Boolean isForced);
    SipRtn mFindDlg(SipDlgId id, SipDlgCTX** ppCTX);
    SipRtn mFindTCTX(xui32 id, SipDlgTCtx** ppTCTX);
    // The context of a dialog: its mTDlgId counts only when that context
    // serves this dialog; otherwise mTDlgId is cleared. Null: none.
    SipDlgTCtx* mOwnTCTX(SipDlgCTX* pCTX);
    SipRtn mDeleteDlg(SipDlgId id);
    SipRtn mDeleteDlg(SipDlgCTX* pCTX);
    SipRtn mGetDlgNum(xui8 clustID, xui32* pNum);

    // Take-over steps of one cluster, this instance's dialogs only.
    SipRtn mRebuild(xui8 clustID);
    SipRtn mProcData(xui8 clustID);
    SipRtn mSyncData(xui8 clustID);
    SipRtn mClearData(xui8 clustID);

private:
    struct Invalid {};
    explicit SipDlgDataMgr(Invalid);
    static SipDlgDataMgr* sInstance;

    SipDlgCTX* sTakeSlot(const char* fn, xui8 clust, xi32* pSlot);
    void       sFreeSlot(const char* fn, SipDlgCTX* pCTX, xui8 clust, xi32 slot);
    SipRtn     sNewTCtx(const char* fn, SipDlgCTX* pCTX, SipTpInfo* pTpInfo, SipDlgTCtx** ppTCtx);
    SipRtn     sNewRow(const char* fn, SipTpInfo* tpInfo, const void* pOut, SipDlgType type, SipDlgCTX** ppRow,
                       xi32* pSlot);
    SipRtn     sDoneRow(const char* fn, const char* what, SipDlgCTX* c, xi32 slot, SipTpInfo* pTpInfo,
                        SipDlgCTX** ppOut, SipDlgTCtx** ppTCtx);
};

// Fill a context the way creation does.
void sipDlgSetCreateInfo(SipDlgCTX* pCTX, SipDlgCreateInfo* info);
void sipDlgSetTpInfo(SipDlgCTX* pCTX, SipTpInfo* tpInfo);
void sipDlgSetUsage(SipDlgCTX* pCTX, SipDlgUsage usage, SipDlgUsageVal usageVal);
