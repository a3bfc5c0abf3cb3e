// The point-in-call handlers of the terminating call BCSM (10-19): an
// INVITE whose top Route did not carry "orig", the served user being the
// called party. The road of the originating BCSM, besides: the trust-domain
// answer can strip the network-asserted headers of an untrusted sender,
// change the Request-URI, To and P-Asserted-Identity, or send the call
// straight to a sub-domain PSI's address; a user unknown to the HSS is
// routed as transit, one not registered refused with 480, a wildcarded PSI
// routed by its domain; an S-CSCF that does not answer is replaced
// (restoration); own final responses carry P-Charging-Vector; the context
// is freed a timer period after both calls are over. Also the announcement
// point's handler (20), which no transition enters. Event-loop thread only.
#pragma once

#include "Bcm/BcmBcsm.h"

void zoveTermCall_Null(BcsmEvent* event);
void zoveTermCall_AuthAttempt(BcsmEvent* event);
void zoveTermCall_EvaliFC(BcsmEvent* event);
void zoveTermCall_AnalyzeNumber(BcsmEvent* event);
void zoveTermCall_SelectRoute(BcsmEvent* event);
void zoveTermCall_SendCall(BcsmEvent* event);
void zoveTermCall_Alerting(BcsmEvent* event);
void zoveTermCall_Active(BcsmEvent* event);
void zoveTermCall_Abandon(BcsmEvent* event);
void zoveTermCall_Disconnect(BcsmEvent* event);
void zoveTermCall_PlayAnnm(BcsmEvent* event);
