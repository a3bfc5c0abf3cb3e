// The point-in-call handlers of the originating call BCSM (0-9): an INVITE
// whose top Route carried "orig", the served user being the caller.
// Overload control, trust-domain check, Location-Info query (or the
// routing block's fallback while the HSS is unavailable), S-CSCF choice by
// name or by capabilities, the INVITE forwarded on a new outgoing call,
// relay through Alerting and Active, and the release with its charging
// records. Event-loop thread only.
#pragma once

#include "Bcm/BcmBcsm.h"

void zoveOrigCall_Null(BcsmEvent* event);
void zoveOrigCall_AuthAttempt(BcsmEvent* event);
void zoveOrigCall_EvaliFC(BcsmEvent* event);
void zoveOrigCall_AnalyzeNumber(BcsmEvent* event);
void zoveOrigCall_SelectRoute(BcsmEvent* event);
void zoveOrigCall_SendCall(BcsmEvent* event);
void zoveOrigCall_Alerting(BcsmEvent* event);
void zoveOrigCall_Active(BcsmEvent* event);
void zoveOrigCall_Abandon(BcsmEvent* event);
void zoveOrigCall_Disconnect(BcsmEvent* event);
