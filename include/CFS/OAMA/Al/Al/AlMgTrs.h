// Transmit side of the OAM agent: one entity per collector with three
// priority queues; messages leave in sequence-numbered packs built in the
// link's one transmit buffer and handed to the application.
#pragma once

#include "BASE/Bk/BkTTm.h"
#include "BASE/Gen/GenList.h"
#include "BASE/Gen/GenPool.h"
#include "CFS/OAMA/Al/Al/AlMg.h"

// The link carries at most 64976 bytes in one send on either path, so a
// pack holds at most this much of messages behind its header.
constexpr xui32 AL_TRS_PACK_BODY_MAX = 64960;
constexpr xui32 AL_TRS_QUEUE_SIZE = 32768;
constexpr xui32 AL_TRS_QUEUE_GROW = 10240;
constexpr xui32 AL_TRS_QUEUE_BDL_MSEC = 10000;
constexpr xui32 AL_TRS_NONE_BDL_MSEC = 2000;

class AlMgTrsMsg {
public:
    Boolean  mIsValid;
    GenPool* mMsgQueue[oalPriLvlMax];

    AlMgTrsMsg(xui32 qSize, xui32 growSize, OaRtn* pRetCode);
    ~AlMgTrsMsg();
    AlMgTrsMsg(const AlMgTrsMsg&) = delete;
    AlMgTrsMsg& operator=(const AlMgTrsMsg&) = delete;

    OaRtn mAddMsg(const OaMsgFmt* pMsg, OalPriLvl priLvl);
    // Copies without removing; *pRetLen is the room on entry.
    OaRtn mGetMsg(xuc8* pRetBuff, xui32* pRetLen);
    OaRtn mGetMsg(xuc8* pRetBuff, xui32* pRetLen, xui32* pRetCnt);
    xui32 mCleanMsg(xui32 msgCnt);
    xui32 mGetUsedCount();
    xui32 mGetUsedSize();

    static void sQueueGrowNotifyFn(void* gen, xi32 oldMaxEleNum);
};

struct AlTrsTimerInfo {
    xui32   mId; // 0 when none
    Boolean mEnabled;
};

struct AlTrsMsgPackInfo {
    OaMsgPackHeader* mHeader;
    xui32            mHeaderSize;
    xuc8*            mBody;
    xui32            mBodySize; // room for messages in one pack
};

class AlMgTrsEntity {
public:
    Boolean          mIsValid;
    AlMg*            mMg;
    AlDmId           mDmId;
    AlMgTrsMsg*      mMsgMnt;
    AlMsgBdlInfo     mBdlInfo;
    xui32            mMakeSeqId;
    AlTrsTimerInfo   mSndTimer;
    AlTrsMsgPackInfo mMsgPack;

    AlMgTrsEntity(AlMg* pMg, AlDmInfo* pDmInfo, AlAppTxInfo* pAppTx, OaRtn* pRetCode);
    ~AlMgTrsEntity();
    AlMgTrsEntity(const AlMgTrsEntity&) = delete;
    AlMgTrsEntity& operator=(const AlMgTrsEntity&) = delete;

    // The message is copied before the call returns.
    OaRtn mSendMsg(OaMsgFmt* pMsg, OalPriLvl priLvl);
    OaRtn mPrcMsgSendDo();
    OaRtn mPrcMsgSend();
    OaRtn mPrcMsgSend(OaMsgFmt* pMsg, OalPriLvl priLvl);
    OaRtn mPrcMsgSendCb(xui32 msgCnt, xui32 msgLen);
    OaRtn mPrcMsgTimer();
    OaRtn mSetTimer(Boolean enabled, xui32 msec = 0);
    xui32 mGetSeqId();

    static Boolean sSndTimerFn(BkTTm* ttm);
};

using AlTrsEntCons = GenPCons<AlMgTrsEntity>;
using AlTrsEntList = GenPList<AlMgTrsEntity>;

class AlMgTrs {
public:
    Boolean       mIsValid;
    AlMg*         mMg;
    AlTrsEntList* mTrsList;
    OaMsgFmt      mComMsg; // where libraries build what they send

    AlMgTrs(AlMg* pMg, AlAppTxInfo* pAppTx, AlDmList* pDmList, OaRtn* pRetCode);
    ~AlMgTrs();
    AlMgTrs(const AlMgTrs&) = delete;
    AlMgTrs& operator=(const AlMgTrs&) = delete;

    AlMgTrsEntity* mGetTrsEntity(const AlDmId* pDmId);
};
