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
    AlMgTrs*       mTrsMnt;             // owned
    AlMgLib*       mLibMnt[oalLib_Max]; // owned; null for libraries not started
    AlMgDsb*       mDsbMnt;             // owned
    StatTableInfo* mStatTableInfo;

    // An empty manager owning nothing.
    AlMg();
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
    AlMgLib(const AlMgLib&) = delete;
    AlMgLib& operator=(const AlMgLib&) = delete;
};

class AlMgDsb {
public:
    Boolean      mIsValid;
    AlMg*        mMg; // not owned
    AlNtfyCbInfo mNtfyCb;

    AlMgDsb();
    AlMgDsb(const AlMgDsb&) = delete;
    AlMgDsb& operator=(const AlMgDsb&) = delete;

    // The one path from the agent to the application.
    OaRtn mAppNtfy(OalLib libType, AlNtfy ntfyType, AlNtfyParm* pParm);
};
