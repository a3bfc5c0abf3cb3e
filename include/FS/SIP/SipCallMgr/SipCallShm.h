// The call pool: one System V segment shared by every instance of the
// block, holding one id table of SipCallCtx rows with one part per virtual
// cluster, replicated row by row to the mate.
//
// User area (after the handler's 32-byte head): the 264-byte table head, then
// C parts of 168 + 8n + 1496n bytes (head, row offsets, rows).
#pragma once

#include "BASE/Gen/GenShmUId.h"
#include "BASE/Util/UShmHandler.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"

class GssEntity;

template <>
struct GenShmUIdName<SipCallCtx> {
    static constexpr const char* sTbl = "CallShmUId";
    static constexpr const char* sObj = "SipCallCtx";
    static constexpr xui32       sObjReserve = 48;
};

using CallShmUId     = GenShmUIdTbl<SipCallCtx>;
using CallShmUId_2_  = GenShmUId_2_<SipCallCtx>;
using CallShmUId_2_Ele = GenShmUId_2_Ele<SipCallCtx>;

static_assert(sizeof(CallShmUId_2_Ele) == 1496, "call rows are a shared format");
static_assert(offsetof(CallShmUId_2_Ele, mBase) == 8 && offsetof(CallShmUId_2_Ele, mUserIdx) == 1488);

class SipCallCtxMgr {
public:
    // Replication seams: the table registration and the change function
    // (gssAppAddTbl, gssAppSync); tests replace them.
    typedef Boolean (*AddTblFn)(GssEntity* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
    static AddTblFn           sAddTbl;
    static GenShmChgdNotifyFn sSync;
    // Waits of a non-creator (attach, head, table), one UShmHandler::sSleep
    // apart; 10 in production, tests make it small.
    static xui32 sMaxRetryCnt;

    UShmHandler mShm;
    GssEntity*  mGssEntity; // null: no replication
    xi32        mShmKey;
    xsize_t     mTableSize;
    xi32        mTableId;   // -1 accepts the creator's
    xsize_t     mOffset;    // always 0
    xui32       mClstCnt;
    xui32*      mClstIds;
    xui32       mElementCnt; // slots per cluster
    CallShmUId* mShmUId;

    SipCallCtxMgr();
    ~SipCallCtxMgr();
    SipCallCtxMgr(const SipCallCtxMgr&) = delete;
    SipCallCtxMgr& operator=(const SipCallCtxMgr&) = delete;

    Boolean mInit(const SipCapaInfo* pCapaInfo);
    // Start-up only: a non-creator waits in the handler's steps.
    Boolean mOpen(Boolean isShmMaster);
    void    mTerm();

    // 264 + C x (168 + 1464n).
    static xsize_t sTableSize(xui32 clstCnt, xui32 elementCnt);
};
