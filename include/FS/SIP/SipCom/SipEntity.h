// The root of the SIP stack: one entity per process, made by sipInit.
#pragma once

#include "FS/SIP/SipCom/SipTpType.h"

class SipEntity {
public:
    static constexpr xui32 DFT_REASON_NUM = 600;
    static constexpr xui32 DFT_REASON_LEN = 65;

    SipTpEntity*     mTpEntity;
    SipTrsEntity*    mTrsEntity;
    SipMsgValEntity* mMsgValEntity;
    SipCapaInfo      mCapaInfo;
    SipHaTable       mHaTable;
    Boolean          mIsValid;
    void*            mUserPtr;
    BkWorld*         mWorld;
    xui8             mInstNum;
    Boolean          mIsRelay;
    SipUserSelectFn  mPlugInFn;
    SipUnusualTraceFn mUnusualTraceFn;
    xc8              mDftReason[DFT_REASON_NUM][DFT_REASON_LEN];
    SipStatValue     mStatValue;
    SipStatGenValue* mStatGenValue;
    xui32            mDebugTmId;

    SipEntity(BkWorld* pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
              SipCapaInfo* pCapaInfo, void* pUserPtr);
    SipEntity(BkWorld* pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
              xui32 maxTpNum, xui32 maxTrsNum, void* pUserPtr);
    ~SipEntity();
    SipEntity(const SipEntity&) = delete;
    SipEntity& operator=(const SipEntity&) = delete;

    SipRtn mInitEntity(SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler, xui32 maxTpNum,
                       xui32 maxTrsNum);

private:
    void sClear();
};

SipRtn sipInit(BkWorld* pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
               SipCapaInfo* pCapaInfo, void* pUserPtr, SipEntity** ppEntity);
SipRtn sipTerm(SipEntity* pEntity);
SipRtn sipGetCapaInfo(SipEntity* pEntity, SipCapaInfo* pCapaInfo);
// On, a non-2xx final to an INVITE no transaction keeps is acknowledged
// when it answers a request of this side's (its top Via's sent-by and
// branch), and dropped otherwise.
SipRtn sipSetSendNon2XXACK4NoTrs(SipEntity* pEntity, Boolean isSet);
// The key that marks the branches this side issues (16 bytes, else
// sipRtn_InvalParam), in place of the one drawn at start: the hosts of a
// cluster given one key know each other's branches after a switch-over.
SipRtn sipSetBranchKey(SipEntity* pEntity, const xuc8* key, xui32 keyLen);
SipRtn sipGetUserPtr(SipEntity* pEntity, void** ppUserPtr);
SipRtn sipSetUserPtr(SipEntity* pEntity, void* pUserPtr);
SipRtn sipGetTpEntityUserPtr(SipEntity* pEntity, void** ppUserPtr);
SipRtn sipSetTpEntityUserPtr(SipEntity* pEntity, void* pUserPtr);
SipRtn sipGetHaStatus(SipEntity* pEntity, xui8 clustId, SipHaStatus* pSts);
SipRtn sipSetHaStatus(SipEntity* pEntity, xui8 clustId, SipHaStatus sts);

// --- Message statistics ------------------------------------------------------
// A null entity gives sipRtn_InternalErr, a null record sipRtn_BadArg.
SipRtn sipGetMsgStatGen(SipEntity* pEntity, SipStatGenValue* pVal, Boolean doClean);
SipRtn sipGetMsgStat(SipEntity* pEntity, SipStatValue* pVal, Boolean doClean);
SipRtn sipClrMsgStat(SipEntity* pEntity);
SipRtn sipClrMsgStatGen(SipEntity* pEntity);
