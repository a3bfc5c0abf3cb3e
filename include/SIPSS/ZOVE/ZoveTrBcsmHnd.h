// The point-in-call handlers of the transaction BCSM: MESSAGE, SUBSCRIBE,
// PUBLISH, PING and extension methods, originating (0-9) and terminating
// (10-19). Trust-domain check, Location-Info query, S-CSCF choice (by name,
// by capabilities, by a wildcard PSI's domain or by transit), one
// forwarding, relay of the answers and one EVENT record. Event-loop thread
// only.
#pragma once

#include "Bcm/BcmBcsm.h"

void zoveOrigTr_Null(BcsmEvent* event);
void zoveOrigTr_AuthAttempt(BcsmEvent* event);
void zoveOrigTr_EvaliFC(BcsmEvent* event);
void zoveOrigTr_AnalyzeNumber(BcsmEvent* event);
void zoveOrigTr_SelectRoute(BcsmEvent* event);
void zoveOrigTr_SendTr(BcsmEvent* event);
void zoveOrigTr_Alerting(BcsmEvent* event);
void zoveOrigTr_Active(BcsmEvent* event);
void zoveOrigTr_Abandon(BcsmEvent* event);
void zoveOrigTr_Disconnect(BcsmEvent* event);

void zoveTermTr_Null(BcsmEvent* event);
void zoveTermTr_AuthAttempt(BcsmEvent* event);
void zoveTermTr_EvaliFC(BcsmEvent* event);
void zoveTermTr_AnalyzeNumber(BcsmEvent* event);
void zoveTermTr_SelectRoute(BcsmEvent* event);
void zoveTermTr_SendTr(BcsmEvent* event);
void zoveTermTr_Alerting(BcsmEvent* event);
void zoveTermTr_Active(BcsmEvent* event);
void zoveTermTr_Abandon(BcsmEvent* event);
void zoveTermTr_Disconnect(BcsmEvent* event);
