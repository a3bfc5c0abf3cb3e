// Per-library registration with the collector that serves the library:
// registration on link-up, deregistration on link-going-down, one 10 s
// wait for each answer, and the service state the collector reports.
#pragma once

#include "BASE/Bk/BkTTm.h"
#include "CFS/OAMA/Al/Al/AlMg.h"

constexpr xui32 AL_REG_PROC_MSEC = 10000;

struct AlRegTimerInfo {
    xui32   mId; // 0 when none
    Boolean mEnabled;
};

class AlMgReg {
public:
    Boolean        mIsValid;
    AlMgLib*       mLibMnt; // not owned
    AlRegProcSt    mProcSt;
    AlRegSt        mRegSt;
    AlSvcSt        mSvcSt;
    AlRegTimerInfo mTimer;

    AlMgReg(AlMgLib* pLibMnt, OaRtn* pRetCode);
    ~AlMgReg();
    AlMgReg(const AlMgReg&) = delete;
    AlMgReg& operator=(const AlMgReg&) = delete;

    OaRtn mRecvConnSt(AlConnSt connSt);
    // The message may lie unaligned inside a received pack.
    OaRtn mRecvMsg(OaMsgFmt* pMsg);
    OaRtn mReqRegister();
    OaRtn mReqUnregister();
    OaRtn mDisconnect();
    void  mSetProcSt(AlRegProcSt st);
    void  mSetRegSt(AlRegSt st);
    void  mSetSvcSt(AlSvcSt st);
    void  mSetTimer(Boolean enabled);

    static Boolean sProcTimeoutFn(BkTTm* ttm);

private:
    OaRtn sRequest(OaMsgType type, AlRegProcSt procSt);
    OaRtn sAnswer(OaMsgFmt* pMsg, AlRegProcSt procSt, AlRegSt okSt, const char* okText, const char* failText);
    void  sTellRegSt();
    const xc8* sLib() const;
};
