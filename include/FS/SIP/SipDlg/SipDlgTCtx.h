// The process-local transaction context of a dialog: its open transactions,
// the gate to the stack's transactions, and the reliable 1xx it resends.
// Records live in entries of the id tables below, which never move: a
// transaction record's address is the stack transaction's user pointer and
// a context's address the user pointer of its timers.
#pragma once

#include "BASE/Gen/GenUId.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"

class SipDlgTCtx;
class SipDlgTrs;

// A transaction shared by forked copies has at most this many holders.
constexpr xui32 SIP_DLG_TRS_MAX_HOLDER = 5;

// The contexts that hold one transaction.
struct SipDlgTCtxList {
    xui32       mCount;
    SipDlgTCtx* mArray[SIP_DLG_TRS_MAX_HOLDER];

    // Appends while fewer than five are held.
    void mInsert(SipDlgTCtx* pTCtx);
    // Removes pTCtx when held, moving the later ones down.
    void mDelete(SipDlgTCtx* pTCtx);
    void mClean() { mCount = 0; }
};

// One holder's place in its own list: each holder leaves on its own.
struct SipDlgTrsLink {
    SipDlgTCtx* mOwner; // null: free
    SipDlgTrs*  mPrev;
    SipDlgTrs*  mNext;
};

// A context's transactions, oldest first, linked through the context's own
// link pair of each transaction.
struct SipDlgTrsList {
    xui32      mCount;
    SipDlgTrs* mHead;
    SipDlgTrs* mTail;

    void mInsert(SipDlgTCtx* pOwner, SipDlgTrs* pTrs);
    void mDelete(SipDlgTCtx* pOwner, SipDlgTrs* pTrs);
    void mClean();
    static SipDlgTrs* sNext(const SipDlgTCtx* pOwner, SipDlgTrs* pTrs);
};

// One open transaction of a dialog.
class SipDlgTrs {
public:
    // The stack's user pointer of a transaction whose record was released
    // while the stack kept it: later events find no record.
    static SipDlgTrs sGone;

    xui32          mID;
    SipTrsId       mTrsId; // 0 once released
    SipMethod      mMethod;
    xui16          mRspCode;
    // Client INVITE: its user's CANCEL waits for its first provisional
    // answer (RFC 3261 9.1). In room the layout leaves after mRspCode.
    xui8           mCancelWaits;
    SipRspCls      mRspCls;
    xui32          mCSeq;
    SipDlgUsage    mUsage;
    Boolean        mIsClient;
    SipDlgTCtxList mDlgList;
    SipDlgTrsLink  mLinks[SIP_DLG_TRS_MAX_HOLDER];

    void     mInit(xui32 id, SipTrsId trsId, SipDlgTCtx* pTCTX, SipDlgUsage usage, SipMethod method, xui32 cseq,
                   Boolean isClient);
    xui32    mGetDlgNum() const { return mDlgList.mCount; }
    SipDlgId mGetDlgId(xui32 i) const;
    // The link pair of that holder; null: none (a null owner finds a free one).
    SipDlgTrsLink* mLinkOf(const SipDlgTCtx* pOwner);
};

class SipDlgTCtx {
public:
    xui32         mID;
    SipDlgId      mDlgId;
    SipDlgTrsList mTrsList;
    SipTpInfo     mTpInfo;
    Boolean       mTpChgFlag;
    xui32         mProvRetransTmrId;
    xui32         mProvRetransTmOutTmrId;
    SipMsgId      m1xxMsg;
    SipDlgTrs*    m1xxTrs;
    SipDlgTCtx*   mPrev;
    SipDlgTCtx*   mNext;
    // The ACKs again of the dialog's 2xx once its INVITE's transaction is
    // gone (or of an ended fork's 2xx): the dialog's own, opened by its ACK.
    SipTrsReAck   mReAck;

    void       mInit(xui32 id, SipDlgId dlgId, SipTpInfo* pTpInfo);
    void       mCopyTrs(SipDlgTrsList trsList);
    // This context becomes a further holder of pTrs; false with five holders.
    bool       mShareTrs(SipDlgTrs* pTrs);
    // lastCSeq: the last CSeq number the ending dialog sent (0: not
    // known), kept by a re-INVITE the stack leaves to its own timers.
    void       mTermAll(xui32 lastCSeq = 0);
    void       mTermTrs(SipDlgTrs* pTrs, Boolean isForced, xui32 lastCSeq = 0);
    // The record alone: the stack ends the transaction on its own.
    void       mLeaveTrs(SipDlgTrs* pTrs);
    // Out of this context's lists; true when no other dialog holds it.
    bool       mUnlinkTrs(SipDlgTrs* pTrs, const char* fn);
    SipDlgTrs* mSaveTrs(SipTrsId trsId, SipDlgUsage usage, SipMethod method, xui32 cseq);
    SipDlgTrs* mCreateTrs(SipDlgUsage usage, SipMethod method, xui32 cseq);
    SipDlgTrs* mFindTrs(SipMethod method, xui32 cseq, Boolean isClient);
    SipDlgTrs* mFindTrs(SipTrsId trsId);
    SipRtn     mSendMsg(SipDlgTrs* pTrs, SipMsgId msgId, Boolean is2xxACK);
    SipRtn     mHandleForSend(SipDlgEvt* pEVT);
    SipRtn     mHandleForRecv(SipDlgEvt* pEVT);

    // Reliable provisional responses.
    SipRtn mSetRetrans(SipDlgTrs* pTrs, SipMsgId msgId);
    void   mStopRetrans(SipDlgEvt* pEVT);
    void   mClear100rel();
};

// No transaction's record grows: the mark above fills padding.
static_assert(sizeof(SipDlgTrs) == 208, "SipDlgTrs keeps its size");

using SipDlgTCtxUId      = GenUId<SipDlgTCtx>;
using SipDlgTCtxUIdEntry = GenUIdEntry<SipDlgTCtx>;
using SipDlgTrsUId       = GenUId<SipDlgTrs>;
using SipDlgTrsUIdEntry  = GenUIdEntry<SipDlgTrs>;

// Static buffers of 512 bytes when buff is null or buffLen 0: not reentrant.
xc8* STR_SipDlgTrs(SipDlgTrs* pTrs, xc8* buff, xui32 buffLen);
xc8* STR_SipDlgTCtx(SipDlgTCtx* pTCtx, xc8* buff, xui32 buffLen);
