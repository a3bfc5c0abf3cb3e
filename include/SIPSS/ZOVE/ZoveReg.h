// The registration BCSM: every REGISTER's terminating points in call, from
// the roaming check through the User-Authorization query and the choice of
// the S-CSCF (by name, or by capabilities walked by priority) to the
// forwarded REGISTER under its 3-second guard, S-CSCF restoration and the
// relayed answer. Event-loop thread only.
#pragma once

#include "Bcm/BcmBcsm.h"

void zoveTermReg_Null(BcsmEvent* event);
void zoveTermReg_AuthAttempt(BcsmEvent* event);
void zoveTermReg_EvaliFC(BcsmEvent* event);
void zoveTermReg_AnalyzeNumber(BcsmEvent* event);
void zoveTermReg_SelectRoute(BcsmEvent* event);
void zoveTermReg_SendReg(BcsmEvent* event);
void zoveTermReg_Alerting(BcsmEvent* event);
void zoveTermReg_Active(BcsmEvent* event);
void zoveTermReg_Abandon(BcsmEvent* event);
void zoveTermReg_Disconnect(BcsmEvent* event);
