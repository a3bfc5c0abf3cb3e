// The announcement player: one announcement context per call slot, in a
// shared table that is not replicated, and the BCSM that plays the fail
// code's announcement on a media resource reached over SIP.
#pragma once

#include <cstddef>

#include "BASE/Gen/GenShmUId.h"
#include "Bcm/BcmBcsm.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/msg/AsTrc.h"
#include "ENUM/B_failCode.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipCom/SipType.h"

struct CSCF_PA_PlayAnn;
struct T_domainAddr;

union BcmPaFlags {
    xui32 value;
    struct {
        xui32 mIsTrc : 1;
        xui32 mReserved : 31;
    } bits;
};
static_assert(sizeof(BcmPaFlags) == 4);

// One announcement; a row of the shared table, read by every instance of
// the host, so plain data only.
struct BcmPaCTX {
    BcsmCtx        mBcsm;        // mCtxId: the announcement id
    BcmRelCauseInd mRelCauseInd; // the first cause set wins
    BcmPaFlags     mFlags;
    xui8           mPad0[4];
    BcmBcsmId      mCallID;      // the call that asked for it
    SipCallId      mIvrLeg;      // session toward the media resource; 0 when none
    AS_TRC_CALL_ID mTrcJobs;     // only when mIsTrc is set
    B_failCode     mFC;
    xui8           mPad1[4];
};
static_assert(sizeof(BcmPaCTX) == 96 && offsetof(BcmPaCTX, mRelCauseInd) == 24 && offsetof(BcmPaCTX, mFlags) == 48 &&
              offsetof(BcmPaCTX, mCallID) == 56 && offsetof(BcmPaCTX, mIvrLeg) == 64 &&
              offsetof(BcmPaCTX, mTrcJobs) == 72 && offsetof(BcmPaCTX, mFC) == 88);
static_assert(bcmRelCause::isCtx<BcmPaCTX>());

template <>
struct GenShmUIdName<BcmPaCTX> {
    static constexpr const char* sTbl = "BcmPaMgr";
    static constexpr const char* sObj = "BcmPaCTX";
    static constexpr xui32       sObjReserve = 46;
};

using BcmPaMgr_2_ = GenShmUId_2_<BcmPaCTX>;
using BcmPaMgr_2_Ele = GenShmUId_2_Ele<BcmPaCTX>;
static_assert(sizeof(BcmPaMgr_2_Ele) == 112, "a row of the announcement table takes 112 bytes");

// The table object over the segment: one part per own cluster.
class BcmPaMgr : public GenShmUIdTbl<BcmPaCTX> {
public:
    using GenShmUIdTbl<BcmPaCTX>::GenShmUIdTbl;
};

// Bytes of the table for clustNum clusters of rows rows each.
xsize_t bcmPaTblSize(xui32 clustNum, xui32 rows);

// What the MRF reports in its INFO bodies.
enum BcmPaBody : xi32 {
    bcmPaBody_OS  = 1,
    bcmPaBody_OC  = 2,
    bcmPaBody_max = 3,
};
struct BcmPaBodyText {
    BcmPaBody  mBody;
    const xc8* mText;
};

// --- Start-up and requests of the call side -------------------------------------------

// Opens the table (instance 0 creates it, the others wait for it), registers
// the two messages and installs the announcement BCSM.
Boolean bcmPaInit();
// Sends CSCF_rqPlayAnn to this process. isTrc with a null pTrcJob: uFalse,
// nothing sent.
Boolean bcmPaRqPlayAnn(BcmBcsmId callId, B_failCode fc, Boolean isTrc, AS_TRC_CALL_ID* pTrcJob);
// Sends CSCF_rqCancelAnn to this process; paId may be 0.
Boolean bcmPaRqCancelAnn(BcmBcsmId callId, BcmBcsmId paId);
// The handler of both messages; bodies of any other length are dropped.
void bcmPaIpcHandler(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr);

// --- Contexts --------------------------------------------------------------------------

// The context of an announcement id (the stored id must match, the instance
// must be this one); no table lock.
BcmPaCTX* bcmPaFindCTX(BcmBcsmId paId);
// Whatever context occupies the slot of the call.
BcmPaCTX* bcmPaFindCTXByCallID(BcmBcsmId callId);
// A new context in the slot of the call; an older one there is ended first.
BcmPaCTX* bcmPaAssignCTX(BcmBcsmId callId);
// Cuts the leg, stops the timer and frees the row.
void      bcmPaTermCTX(BcmPaCTX* pCTX);
void      bcmPaSaveInfo(BcmPaCTX* pCTX, const CSCF_PA_PlayAnn* pPA);

// --- The BCSM ----------------------------------------------------------------------------

void bcmPa_Null(BcsmEvent* event);
void bcmPa_AuthAttempt(BcsmEvent* event);
void bcmPa_EvaliFC(BcsmEvent* event);
void bcmPa_AnalyzeNumber(BcsmEvent* event);
void bcmPa_SelectRoute(BcsmEvent* event);
void bcmPa_SendCall(BcsmEvent* event);
void bcmPa_Alerting(BcsmEvent* event);
void bcmPa_Active(BcsmEvent* event);
void bcmPa_Abandon(BcsmEvent* event);
void bcmPa_Disconnect(BcsmEvent* event);

constexpr xui32 BCM_PA_PIC_NUM = 10;
extern const BcsmPicFunc paPICFunc[BCM_PA_PIC_NUM];

// --- Helpers of the handlers -------------------------------------------------------------

Boolean   bcmPaQueryMrfAddr(BcsmCtx* pBCSM, AS_TRC_CALL_ID* pTrcJobs);
SipCallId bcmPaSendMsg_INVITE(BcsmCtx* pBCSM, BcmBcsmId ctxId, T_domainAddr* pMRF);
SipCallId bcmPaCreateCall(BcsmCtx* pBCSM, const xc8* callingURI, T_domainAddr* pMRF);
SipMsgId  bcmPaMakeINVITE(BcsmCtx* pBCSM, SipCallId callId, xc8* pSDP);
Boolean   bcmPaSendMsg_ACK(SipCallId callId);
Boolean   bcmPaSendMsg_INFO(SipCallId callId, B_failCode fc);
Boolean   bcmPaSendResp(SipCallId callId, SipMethod method, xui16 rspCode);
Boolean   bcmPaNotifySessEstab(BcmPaCTX* pCTX, SipMsgId msgId);
Boolean   bcmPaNotifyOperComp(BcmPaCTX* pCTX);
Boolean   bcmPaGetMsgBody(SipMsgId msgId, BcmPaBody* pBody);
