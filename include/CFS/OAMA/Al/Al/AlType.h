// What the parts of the OAM agent share: destinations and bundling, link,
// registration and service states, the internal notification and the
// options the agent manager starts from.
#pragma once

#include "BASE/Bk/BkType.h"
#include "CFS/OAMA/ACom/OaMsgType.h"
#include "CFS/OAMA/Al/Oal/OalType.h"
#include "CFS/lib/OamShm/OamShmCommon.h"

class BkWorld;

// A collector; two are the same party when their 32-bit values are equal.
typedef OaBlkPhy AlDmId;

enum AlMsgBdlType : xi32 {
    alMsgBdlTypeNone  = 0,
    alMsgBdlTypeQueue = 1,
    alMsgBdlTypeTime  = 2,
    alMsgBdlTypeMax   = 3,
};

struct AlMsgBdlInfo {
    AlMsgBdlType mType;
    union {
        xui32 mQSize; // queue bundling: threshold in bytes
        xui32 mMsec;  // time bundling: period
    } uOpt;
};

struct AlDmInfo {
    AlDmId       mDmId;
    AlMsgBdlInfo mBdlInfo;
};

struct AlDmList {
    xui32     mDmInfoNum;
    AlDmInfo* mDmInfo;
};

// The OAM link's one transmit buffer; owned by the link.
struct AlAppTxInfo {
    xuc8* mBuff;
    xui32 mBuffLen;
};

struct AlLibInfo {
    AlDmId mDmId;
};

enum AlConnSt : xi32 {
    alConnStDisconnected  = 0,
    alConnStDisconnecting = 1,
    alConnStConnected     = 2,
    alConnStMax           = 3,
};

enum AlRegProcSt : xi32 {
    alRegProcStIdle     = 0,
    alRegProcStReqReg   = 1,
    alRegProcStReqUnreg = 2,
    alRegProcMax        = 3,
};

enum AlRegSt : xi32 {
    alRegStIdle        = 0,
    alRegStUnregisterd = 1,
    alRegStRegisterd   = 2,
    alRegStMax         = 3,
};

enum AlSvcSt : xi32 {
    alSvcStOut = 0,
    alSvcStIn  = 1,
    alSvcStMax = 2,
};

// --- Internal notification ------------------------------------------------------

typedef void* AlUserPtr;

enum AlNtfy : xi32 {
    alNtfyRegSt     = 0,
    alNtfySvcSt     = 1,
    alNtfyReqRpt    = 2,
    alNtfySndAppMsg = 3,
    alNtfySndMgMsg  = 4,
    alNtfyMax       = 5,
};

// A finished pack for the link.
struct AlSendAppMsg {
    AlDmId mDmId;
    xui32  mBuffLen;
    xuc8*  mBuff;
};

// A library's message for its transmit entity.
struct AlSendMgMsg {
    OaMsgFmt* mMsg;
    OalPriLvl mPriLvl;
};

union AlNtfyParm {
    AlRegSt      mRegSt;
    AlSvcSt      mSvcSt;
    AlSendAppMsg mSndAppMsg;
    AlSendMgMsg  mSndMgMsg;
    OalReq*      mReqRpt;
};

typedef OaRtn (*AlNotifyCb)(OalLib libType, AlNtfy ntfyType, AlNtfyParm* pParm, AlUserPtr userPtr);

struct AlNtfyCbInfo {
    AlNotifyCb mCb;
    AlUserPtr  mUserPtr;
};

// --- Start options -----------------------------------------------------------------

struct AlInitOpt {
    BkWorld*       mBk;
    BaseTYPE       mShmInfo; // the OAM common segment as opened; not owned
    OalBlkInfo     mBlkInfo;
    xui32          mLibMask;
    AlNtfyCbInfo   mNtfyCb;
    AlAppTxInfo    mAppTx;
    AlDmList       mDmList;
    AlLibInfo      mLibInfo[oalLib_Max];
    StatTableInfo* mStatTableInfo; // may be null
};

// What a library's init receives from the agent manager.
struct AlMgInfo {
    BkWorld*     mBk;
    AlNtfyCbInfo mCbInfo;
    OaMsgFmt*    mComMsg;
    OaBlkPhy     mBlkInfo;
    BaseTYPE     mShmInfo;
    AlSvcSt*     mSvcSt;
};
