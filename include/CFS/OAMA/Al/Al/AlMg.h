// The agent manager, the library holder and the receive distributor as the
// parts of the agent reach them. The manager owns the transmit manager, the
// holders and the distributor; everything runs on the event-loop thread.
#pragma once

#include "CFS/OAMA/Al/Al/AlType.h"

class AlMgTrs;
class AlMgTrsEntity;
class AlMgReg;
class AlMgLib;
class AlMgDsb;

typedef void* AlLibEntity;

class AlMg {
public:
    Boolean        mIsValid;
    xui32          mLibMask;
    OaBlkPhy       mMyBlkPhy;
    BkWorld*       mBk;
    BaseTYPE       mShmInfo;            // a copy; the segment is not owned
    AlMgTrs*       mTrsMnt;             // owned
    AlMgLib*       mLibMnt[oalLib_Max]; // owned; null for libraries not started
    AlMgDsb*       mDsbMnt;             // owned
    StatTableInfo* mStatTableInfo;

    // An empty manager owning nothing yet.
    AlMg();
    AlMg(AlInitOpt* pOpt, OaRtn* pRetCode);
    // Destroys the holders, the transmit manager and the distributor; the
    // libraries themselves are ended by alMgTerm.
    ~AlMg();
    AlMg(const AlMg&) = delete;
    AlMg& operator=(const AlMg&) = delete;
};

class AlMgLib {
public:
    Boolean        mIsValid;
    AlMg*          mMg;      // not owned
    AlLibEntity    mEntity;  // the library object; not owned
    OalLib         mType;
    AlMgTrsEntity* mTrsMnt;  // not owned
    AlMgReg*       mRegMnt;  // owned

    AlMgLib();
    AlMgLib(AlMg* pMg, OalLib libType, AlMgTrsEntity* pTrsEntity, OaRtn* pRetCode);
    ~AlMgLib();
    AlMgLib(const AlMgLib&) = delete;
    AlMgLib& operator=(const AlMgLib&) = delete;
};

class AlMgDsb {
public:
    Boolean      mIsValid;
    AlMg*        mMg; // not owned
    AlNtfyCbInfo mNtfyCb;

    AlMgDsb();
    AlMgDsb(AlMg* pMg, AlNtfyCbInfo* pNtfyCb, OaRtn* pRetCode);
    ~AlMgDsb();
    AlMgDsb(const AlMgDsb&) = delete;
    AlMgDsb& operator=(const AlMgDsb&) = delete;

    // The one path from the agent to the application.
    OaRtn mAppNtfy(OalLib libType, AlNtfy ntfyType, AlNtfyParm* pParm);
    // One received pack; its messages are routed where they lie, so the
    // buffer must stay unchanged until the call returns.
    OaRtn mRecvMsg(OaBlkPhy* pDmId, xuc8* pBuff, xui32 buffLen);
    // The message may lie unaligned inside the pack.
    OaRtn mDsbMsg(OaBlkPhy* pDmId, OaMsgFmt* pMsg);
    OaRtn mSendMsg2Lib(OalLib libType, OaBlkPhy* pDmId, OaMsgFmt* pMsg);
    OaRtn mRecvConnSt(OaBlkPhy* pDmId, AlConnSt connSt);

    // The libraries' notify callback; userPtr is the distributor.
    static OaRtn sLibNtfyCb(OalLib libType, AlNtfy ntfyType, AlNtfyParm* pParm, void* userPtr);
};

OaRtn alMgInit(AlInitOpt* pOpt, AlMg** ppNewEntity);
OaRtn alMgTerm(AlMg* pEntity);
OaRtn alMgRecvConnSt(AlMg* pEntity, AlDmId* pDmId, AlConnSt connSt);
OaRtn alMgRecvMsg(AlMg* pEntity, AlDmId* pDmId, xuc8* pRecvBuff, xui32 recvLen);
OaRtn alMgReport(AlMg* pEntity, OalLib libType, OalRes* pRes, OalPriLvl priLvl);
OaRtn alMgInitLib(AlMg* pMg, OalLib libType);
OaRtn alMgTermLib(AlMg* pMg, OalLib libType);
