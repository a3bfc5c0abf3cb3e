// The I-CSCF's routing questions to the number-routing block "NRCM" and its
// routing callback. Each query builds one CSCF_rqTran in the messaging
// layer's shared send buffer and sends it; none starts a timer: once sent the
// calling handler starts the context's routing-query timer and waits for the
// answer, which comes back through zoveNrcRecvFn as a routing-class event of
// the asking context. Event-loop thread only.
#pragma once

#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "CFS/msg/AsTrc.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "MODE/CscfComType.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "SIPSS/ZOVE/ZoveUtil.h"

// Fields read from the message are left empty when msgId is 0 (a query that
// carries no message); an absent or unreadable header never fails a query.
// pTrcJobs may be null (no trace id).

// Roaming check of a REGISTER: the visited network from pVNID, or from
// P-Visited-Network-ID when pVNID is null.
ZoveQueryRtn zoveNrcChkRoaming(BcsmCtx* pCTX, SipMsgId msgId, AS_TRC_CALL_ID* pTrcJobs, CscfVNID* pVNID);
// Trust-domain check: the orig-ioi from pIOI, or from P-Charging-Vector when
// pIOI is null.
ZoveQueryRtn zoveNrcChkTrustDomain(BcsmCtx* pCTX, SipMsgId msgId, AS_TRC_CALL_ID* pTrcJobs, CscfIOI* pIOI);
// S-CSCF selection by the HSS's capabilities; a non-zero priorityCapa asks
// for the step after it.
ZoveQueryRtn zoveNrcSelectSCSCF(BcsmCtx* pCTX, T_capaInfo* pCapa, SipMsgId msgId, AS_TRC_CALL_ID* pTrcJobs,
                                xui32 priorityCapa);
// Routing while the HSS is unavailable.
ZoveQueryRtn zoveNrcUnavailHSS(BcsmCtx* pCTX, SipMsgId msgId, CscfURI* pPUID, AS_TRC_CALL_ID* pTrcJobs);
// Transit routing of reqURI (in place of the message's Request-URI); with a
// pPUID the HSS is marked unavailable.
ZoveQueryRtn zoveNrcTransit(BcsmCtx* pCTX, const xc8* reqURI, SipMsgId msgId, AS_TRC_CALL_ID* pTrcJobs,
                            CscfURI* pPUID);
// Address of the S-CSCF named domain.
ZoveQueryRtn zoveNrcDomainRouting(BcsmCtx* pCTX, const xc8* domain, SipMsgId msgId, AS_TRC_CALL_ID* pTrcJobs,
                                  CscfURI* pPUID);

// The routing callback of the call model: a CSCF_rsTran body reaches the
// current point in call of the context its mCallID names; anything else,
// and an answer whose context is gone, is logged and dropped.
void zoveNrcRecvFn(xui32 msgId, void* msg);
