// The OPTIONS domain-status service: the status of peer domains (routing
// toward them inhibited or not) carried between NRSH and peer SIP nodes in
// OPTIONS requests. One context per exchange, in a growable process-local
// pool, run by the BCSM engine of type BCSM_TYPE_opt.
#pragma once

#include <cstddef>

#include "BASE/Gen/GenArray.h"
#include "Bcm/BcmBcsm.h"
#include "CFS/msg/AsTrc.h"
#include "FS/SIP/SipCom/SipType.h"
#include "MODE/CscfComType.h"
#include "MSG/MSG_FORMAT_NRCM_INT.h"

union BcmOptFlags {
    xui32 value;
    struct {
        xui32 mIsTrc : 1;
        xui32 mReserved : 31;
    } bits;
};
static_assert(sizeof(BcmOptFlags) == 4);

// One exchange. Originating: mRQ is NRSH's request as received;
// terminating: mRQ is built from the peer's OPTIONS.
struct BcmOptCTX {
    BcsmCtx        mBcsm;     // no BCSM timer runs for these contexts
    BcmOptFlags    mFlags;
    CSCF_DomSts_RQ mRQ;
    SipTrsId       mTrsId;    // the OPTIONS transaction, 0 when none
    AS_TRC_CALL_ID mTrcJobs;
    CscfURI        mOrgReqURI;
    CscfURI        mCallingURI;
};
static_assert(sizeof(BcmOptCTX) == 400 && offsetof(BcmOptCTX, mFlags) == 24 && offsetof(BcmOptCTX, mRQ) == 32 &&
              offsetof(BcmOptCTX, mTrsId) == 120 && offsetof(BcmOptCTX, mTrcJobs) == 128 &&
              offsetof(BcmOptCTX, mOrgReqURI) == 144 && offsetof(BcmOptCTX, mCallingURI) == 272);

using BcmOptMgrEle = GenArrayEle<BcmOptCTX>;

// The pool of BcmMain::mOptMgr.
class BcmOptMgr : public GenArray<BcmOptCTX> {
public:
    using GenArray<BcmOptCTX>::GenArray;
};

constexpr xui32 BCM_OPT_POOL_SIZE = 10;
constexpr xui32 BCM_OPT_POOL_GROW = 5;

// --- The pool ---------------------------------------------------------------------------

// BcmMain::mInitOpt makes the pool and installs the engine.
// For tests and tools: deletes the pool and forgets it (the engine stays).
void    bcmOptDropMgr();
// The pool's growth notice (CRIT line with the old and new slot counts).
void    bcmOptMgrGrowNotifyFn(void* gen, xi32 oldMaxEleNum);

// --- Contexts ---------------------------------------------------------------------------

// A cleared context in the lowest free slot (the pool grows when full),
// at BCSM_PIC_O_Null or BCSM_PIC_T_Null by dir; null when none can be had.
BcmOptCTX* bcmOptAssignNewCTX(B_bcsmDir dir, xui8 clustId);
// The context of bcsmId: its slot in use and holding exactly this id.
BcmOptCTX* bcmOptFindCTX(BcmBcsmId bcsmId);
// Ends an exchange: a transaction still held is terminated by force, the
// slot freed.
void       bcmOptTermCTX(BcmOptCTX* pCTX);
// Ends every context of the cluster (it is becoming standby).
void       bcmOptReleaseCTX(xui8 clustId);
// Ends the first originating context whose request carries trIdx.
void       bcmOptRelByTrIdx(xui64 trIdx);

// --- Steps of the handlers --------------------------------------------------------------

Boolean bcmOptSendDomReq(BcmOptCTX* pCTX);
Boolean bcmOptSendDomRsp(BcmOptCTX* pCTX, Boolean isResult);
Boolean bcmOptSendSipRsp(BcmOptCTX* pCTX, xui16 rspCode);
Boolean bcmOptMakeOPTIONS(BcmOptCTX* pCTX, SipMsgId* pMsgId);
Boolean bcmOptSetTpInfo(BcmOptCTX* pCTX, SipTpInfo* pTpInfo);
Boolean bcmOptGetDomSts(SipMsgId msgId, B_chgDomStsType* pSts);

// --- The BCSM ---------------------------------------------------------------------------

void bcmOrigOpt_Null(BcsmEvent* event);
void bcmOrigOpt_SendTr(BcsmEvent* event);
void bcmOrigOpt_Disconnect(BcsmEvent* event);
void bcmTermOpt_Null(BcsmEvent* event);
void bcmTermOpt_SendTr(BcsmEvent* event);
void bcmTermOpt_Disconnect(BcsmEvent* event);

constexpr xui32 BCM_OPT_PIC_NUM = 20;
extern const BcsmPicFunc optPICFunc[BCM_OPT_PIC_NUM];
