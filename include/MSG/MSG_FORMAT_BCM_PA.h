// Messages between the call side and the announcement player. Plain
// records in host byte order; the sender zeroes a body before filling it.
#pragma once

#include <cstddef>

#include "Bcm/BcmBcsm.h"
#include "CFS/msg/AsTrc.h"
#include "ENUM/B_failCode.h"
#include "MSG/CscfMsgId.h"

// Body of CSCF_rqPlayAnn: play the announcement of a fail code.
struct CSCF_PA_PlayAnn {
    BcmBcsmId      mCallID;
    B_failCode     mFC;
    Boolean        mIsTrc;
    AS_TRC_CALL_ID mTrcJobs; // all zero when the call is not traced
};
static_assert(sizeof(CSCF_PA_PlayAnn) == 32 && offsetof(CSCF_PA_PlayAnn, mFC) == 8 &&
              offsetof(CSCF_PA_PlayAnn, mIsTrc) == 12 && offsetof(CSCF_PA_PlayAnn, mTrcJobs) == 16);

// Body of CSCF_rqCancelAnn.
struct CSCF_PA_CancelAnn {
    BcmBcsmId mCallID;
    BcmBcsmId mPaID; // 0 while the call side does not know it
};
static_assert(sizeof(CSCF_PA_CancelAnn) == 16 && offsetof(CSCF_PA_CancelAnn, mPaID) == 8);

constexpr xui32 CSCF_PA_SDP_LEN = 4096;

// Body of CSCF_nfSessEstablished: the media resource's answer.
struct CSCF_PA_SessEstablished {
    BcmBcsmId mCallID;
    BcmBcsmId mPaID;
    xc8       mSDP[CSCF_PA_SDP_LEN];
};
static_assert(sizeof(CSCF_PA_SessEstablished) == 4112 && offsetof(CSCF_PA_SessEstablished, mPaID) == 8 &&
              offsetof(CSCF_PA_SessEstablished, mSDP) == 16);

// Body of CSCF_nfOperComplete.
struct CSCF_PA_OperComplete {
    BcmBcsmId mCallID;
    Boolean   mResult; // uTrue for a normal release
    xui8      mPad0[4];
};
static_assert(sizeof(CSCF_PA_OperComplete) == 16 && offsetof(CSCF_PA_OperComplete, mResult) == 8);
