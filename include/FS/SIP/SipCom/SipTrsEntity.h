// The transaction layer of a SIP entity.
#pragma once

#include <sys/time.h>

#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipCom/SipTrsTextPool.h"

static_assert(SipTrsTextPool::kSize[SipTrsTextPool::kClassNum - 1] == SIP_TRS_ENC_BUFF_LEN,
              "the largest block holds any text a transaction encodes");

class SipTrsKeyStore;

class SipTrsEntity {
public:
    xui32              mMaxTrsNum;
    BkWorld*           mBkWorld;
    SipTpEntity*       mTpEntity;
    SipEntity*         mEntity;
    SipTrsCfgTime      mTrsCfgTime;
    Boolean            mAuto100Trying;
    Boolean            mAutoNon2xxACK;
    SipTrsUID*         mTrsUID;
    SipTrsPID*         mTrsPID;
    SipTrsListInTpUID* mListInTpUID;
    SipTrsRecvMsgFn    mTrsRecvFn;
    SipTrsEventFn      mTrsEventFn;
    SipTrsRecvMsgFn    mTrsRecvFn4RC;
    SipTrsEventFn      mTrsEventFn4RC;
    void*              mUserPtr4RC;
    SipTrsRecvMsgFn    mTrsRecvFn4D;
    SipTrsEventFn      mTrsEventFn4D;
    void*              mUserPtr4D;
    SipTrsTraceFn      mTrsTraceFn;
    SipTraceInfo       mTraceInfo;
    SipTrsTraceFn      mTrsTraceFn4RC;
    SipTrsTraceFn      mTrsTraceFn4D;
    xui16              mClockSeq;
    timeval            mSavedUTCTime;
    void*              mUserPtr;
    SipTrsMsgKey       mTempKey;
    Boolean            mIsValid;
    SipStatValue*      mStatValue;
    xui32              mAckTimerValue;
    Boolean            mAutoAckReSend;
    Boolean            mAuto2xxReSend;
    Boolean            mDoViaControl;
    Boolean            mProtocolChg;
    xui32              mUdpMaxMsgLen;
    Boolean            mDoGarbageCollect;
    xui32              mGarbageTmrId;
    xui32              mGarbageTmrId4LS;
    xui32              mTTLValue;
    xui32              mCheckTmr;
    xui32              mSearchCnt;
    xui32              mRestCnt;
    xui32              bit_mask;   // bit 0: mTrsKey is the key of the message being received
    SipTrsMsgKey       mTrsKey;
    xc8                mUUID[46];
    Boolean            mIsSetUUID;
    Boolean            mIsSendNon2XXACK4NoTrs;
    // Key of the hash that marks the branches this side issues; the node's
    // setting, or drawn at start. Never logged.
    xuc8               mBranchKey[16];
    // Non-2xx finals to INVITEs no transaction keeps: acknowledged (a
    // branch this side issued, at the sent-by it issued it with) or dropped
    // with nothing sent.
    xui64              mStrayNon2xxAcked;
    xui64              mStrayNon2xxDropped;
    // Of this side's branches but past what a callee sends (kLateAckPerBranch
    // ACKs a branch), older than an INVITE client transaction lives
    // (mLateAnswerAgeSec) or with no room left in mLateAcked: dropped with
    // nothing sent.
    xui64              mStrayNon2xxSpent;
    // The late answers acknowledged of each recent branch, by the branch's
    // hash: sets of kLateAckedWays records, a record free once its branch
    // is too old to be acknowledged. A full set keeps its records and the
    // new branch gets nothing.
    struct LateAcked {
        xui64 mMac;
        xi64  mUntilSec;   // the last second its branch is young enough
        xui32 mAcks;
    };
    // A callee sends a final answer at most 11 times (once, then at T1,
    // 2xT1, ..., T2 until 64xT1).
    static constexpr xui32 kLateAckPerBranch = 11;
    static constexpr xui32 kLateAckedNum = 4096;
    static constexpr xui32 kLateAckedWays = 8;
    LateAcked          mLateAcked[kLateAckedNum];
    // The bytes of the keys whose digests mTrsPID holds.
    SipTrsKeyStore*    mKeyStore;
    // The texts transactions keep: small blocks for every record, large ones
    // for the messages in flight; grown with the table.
    SipTrsTextPool     mTextPool;
    // Where a message is encoded before its text is kept.
    xc8                mEncScratch[SIP_TRS_ENC_BUFF_LEN];
    // Where a request's saved texts are gathered before they are kept: as
    // much as the largest block holds.
    xc8                mSavedScratch[SIP_TRS_ENC_BUFF_LEN];
    // A block set aside for them while a request is sent (0: none).
    GenBlockId         mSavedSpare;
    // BYEs that end forks under way (SipTrs::mEndsFork): the stack's own
    // and those the dialogs' users send (sipTrsEndsFork). Each INVITE's
    // bound of forks (kEndedForkNum) bounds them; no call waits on room
    // that others left.
    xui32              mOwnByeNum;
    // Sends of such a BYE: at once and after T1. With its ACK and one
    // re-ACK (kForkReAcks), a fork ended costs four requests at most, an
    // INVITE 4 * kEndedForkNum.
    static constexpr xui32 kForkByeSends = 2;
    static constexpr xui8  kForkReAcks = 1;
    // ACKs again of any other 2xx: at most what the resends of a callee
    // (at T1, 2xT1, ..., T2 until 64xT1) draw at the default timers, and
    // no more when T2 is set close to T1.
    static constexpr xui8  kReAcks = 11;
    // Those unanswered when timer F ended them.
    xui64              mForkByeUnanswered;
    // Copies of a 2xx whose ACK did not go again: too soon, past the
    // window or the ACKs again its record allows, or no record.
    xui64              mReAckDropped;
    // Forks of one INVITE, besides the first, taken by a dialog or ended by
    // the stack; the 2xx of any further fork is dropped. More than a
    // callee's devices answer at once, and each ended one costs an ACK and
    // a BYE.
    static constexpr xui32 kEndedForkNum = 4;
    // 2xx to an INVITE no transaction keeps, dropped with nothing sent.
    xui64              mStray2xxDropped;
    // 2xx of forks past kEndedForkNum, dropped with nothing sent.
    xui64              mFork2xxDropped;
    // What an INVITE client transaction keeps of the ACKs again of its own
    // 2xx and of each fork the stack ended (by the fork's key), in a block
    // of mReAckPool: taken when first needed, given back with the
    // transaction. The pool grows by its step when out, so a call's ACKs
    // never wait on blocks other calls hold.
    struct ReAckSet {
        SipTrsReAck mOwn;
        SipTrsReAck mFork[kEndedForkNum];
    };
    GenBlockPool       mReAckPool;
    // Depth of sipTrsQuietEnds: no answer of the stack's while above 0.
    xui32              mQuietEnds;
    // sipTrsEndAnswer's status (0: none, the 500 of a fault).
    xui16              mEndStatus;
    // The 2xx mEndStray2xx last took (0: none): a receive's handlers may end
    // it themselves, and the stack then ends it no second time.
    SipMsgId           mEndedMsg;

    SipTrsEntity(SipEntity* pEntity, SipTpEntity* pTpEntity, BkWorld* pWorld,
                 SipTrsRecvMsgFn recvFn, SipTrsEventFn eventFn, xui32 maxTrsNum);
    ~SipTrsEntity();
    SipTrsEntity(const SipTrsEntity&) = delete;
    SipTrsEntity& operator=(const SipTrsEntity&) = delete;

    // Slots of the transaction table, slots in use and matching keys in use.
    void mGetLoad(xui32* pMaxTrsNum, xui32* pHoldTrsNum, xui32* pHoldKeyNum);
    // Bytes of the key index and of the keys it holds.
    xui64 mKeyIndexBytes() const;

    // --- Table and lifecycle
    SipRtn  mCreateTrs(SipTpInfo tpInfo, SipTrs** ppTrs, Boolean isClientTrs, void* pUserPtr);
    SipRtn  mDeleteTrs(SipTrs* pTrs, Boolean isForce);
    SipRtn  mDeleteTrsCID(xui8 clusterId);
    // Only the low 32 bits of the id count.
    SipTrs* mFindTrs(SipTrsId trsId);
    SipRtn  mCreateTpData(SipTpId tpId, SipTrsTpData** ppTpData);
    SipRtn  mDeleteTpData(SipTpInfo tpInfo);
    SipRtn  mLinkInTp(SipTrsTpData* pTpData, SipTrs* pTrs);
    SipRtn  mUnlinkInTp(SipTrsTpData* pTpData, SipTrs* pTrs);
    SipRtn  mMakeCancelTrs(SipTrsId reqTrsId, void* pUserPtr, SipTrsId* pCancelTrsId);
    SipRtn  mDeleteTopVia(SipMsgId msgId);
    SipRtn  mSetDftReason();
    SipRtn  mSetDefaultTime();
    // The record of a transport, null when it has none.
    SipTrsTpData* mFindTpData(SipTpId tpId);

    // --- Matching keys
    SipRtn mFindTrs(SipMsgId msgId, SipTrsId* pTrsId, Boolean isCancel, Boolean isClient);
    SipRtn mMakeTrsKey4NoMC(SipMsgId msgId, SipTrsMsgKey* pMsgKey);
    SipRtn mSetPID(SipTrsId trsId, SipMsgId msgId);

    // --- Provisional re-send and idle collection
    SipRtn mSetProvRetrans(SipTrsId trsId);
    SipRtn mResetProvRetrans(SipTrsId trsId);
    // A checkTmr below 100 ms gives sipRtn_InvalParam with the switch left on.
    SipRtn mSetGarbageCollect(Boolean on, xui32 ttl, xui32 checkTmr);

    // --- SIP users
    SipRtn mRecvCallBack(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                         xui32 encMsgLen);
    SipRtn mSendNotImpleMsg(SipTrsId trsId);
    SipRtn mEventCallBack(SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent event, SipTrsState state,
                          SipMsgId msgId);
    SipRtn mTraceCallBack(SipTrsId trsId, SipTpInfo tpInfo, Boolean isSend, Boolean isRetrans,
                          xc8* pEncMsg, xui32 encMsgLen, SipMsgId msgId);

    // --- Receive path and transport events
    // *pIsLooped, when given: the new request came back along a path of
    // one this side sent, and gets 482 from the stack.
    SipRtn mCtrlRecvMsg(SipMsgId msgId, Boolean* pIsContinue, SipTpInfo tpInfo, xc8* pEncMsg,
                        xui32 encMsgLen, SipTrs** ppTrs, Boolean* pIsLooped = nullptr);
    SipRtn mSendNon2XXACK4NoTrs(SipMsgId rspMsgId, SipTpInfo tpInfo, SipMsgId* pMsgACKId);
    // A non-2xx final to an INVITE no transaction keeps: acknowledged when
    // its top Via's branch is one this side issued with that Via's sent-by
    // (sipTrsUtilIsOwnBranch under mBranchKey), young enough and not yet
    // acknowledged kLateAckPerBranch times (mTakeLateAck); else dropped.
    // Each counted.
    void   mAckStrayNon2xx(SipMsgId msgId, SipTpInfo tpInfo);
    // Whether one more late answer of the branch of hash mac, issued in
    // second issuedSec, is acknowledged at nowSec; if so it is counted.
    bool   mTakeLateAck(xui64 mac, xi64 issuedSec, xi64 nowSec);
    // The longest an INVITE client transaction lives, in whole seconds:
    // timer C (RFC 3261's three minutes when the setting is 0) and 64xT1.
    xi64   mLateAnswerAgeSec() const;
    // The ACK, and the first time also the BYE, of a 2xx that no dialog
    // takes, to an INVITE this side keeps (trsId, the transaction it met);
    // without one it is dropped: mDropStray2xx.
    SipRtn mEndStray2xx(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo);
    // Counts a 2xx nothing is sent for, in the log's tally too.
    void   mDropStray2xx();
    // As sipTrsAckSent and sipTrsReAckDue, for the 2xx of key (sReAckKey).
    void   mAckSent(SipTrsReAck* pRec, xui64 key, bool endedFork);
    bool   mReAckDue(SipTrsReAck* pRec, xui64 key, bool endedFork);
    // sipTrsReAckKey of a message, with toTag in place of its To tag when
    // given; false when it does not give them.
    static bool sReAckKey(SipMsgId msg, xui64* pKey, const xc8* toTag = nullptr);
    // The set of INVITE client transaction p, taken when it has none; null
    // when the pool cannot give one.
    ReAckSet* mReAckSetOf(SipTrs* p);
    // Whether a copy of p's own 2xx gets its ACK again now: only one of the
    // 2xx its ACK answered (SipTrs::mAckKey), else none and counted.
    bool   mReAckOwnDue(SipTrs* p, SipMsgId rsp);
    // Timer F ended a BYE of a fork: counted, in a tally too.
    void   mForkByeUnansweredAdd();
    SipRtn mTpTerminated(SipTrsTpData* pTpData, SipTpInfo tpInfo);
    SipRtn mTpStateChanged(SipTrsTpData* pTpData, SipTpInfo tpInfo, SipTpState state);

    // Installed in the transport layer by the SIP entity's set-up.
    static void mTpRecvFn(SipEntity* pEntity, SipMsgId msgId, SipTpInfo tpInfo, xc8* pMsg,
                          xui32 msgLen);
    static void mTpEventFn(SipEntity* pEntity, SipTpId tpId, SipTpState state,
                           SipTpInfo tpInfo);

    // Size of the key index built for trsNum transactions (0: the table's
    // 128): buckets and entries per bucket before the family's rounding.
    static void sPIDSize(xui32 trsNum, xui32* pBNum, xui32* pBENum);

private:
    void   sFreeTables();
    void   sRecv(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen);
    SipRtn sBuildKey(SipMsgId msgId, Boolean isCancel, Boolean isClient, Boolean isInsert,
                     const xc8* who, SipToValue* pAckTo);
    SipRtn sMakeNoMCKey(SipMsgId msgId, SipTrsMsgKey* pMsgKey, bool asInvite, SipToValue* pTo);
    bool   sLooped(SipMsgId msgId, SipMethod method, const SipViaValue& top, const SipTpInfo& tp);
    void   sAnswerLoop(SipTrs* pTrs);
    // The user the select function names for a message without transaction
    // and its receive handler (null: nobody takes it).
    SipTrsRecvMsgFn sReceiverOf(SipUserType owner, void** ppUserPtr) const;
    // Whether a 2xx that met trsId is that INVITE's first, its owner
    // having let go of the transaction without sending the ACK.
    bool   sAckOwed(SipTrsId trsId, SipMsgId msgId);
};
