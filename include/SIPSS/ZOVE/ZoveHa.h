// The I-CSCF's switch-over of a virtual cluster: the call model's HA
// handler calls these while the cluster's stored status is still the old
// one. Only established calls survive; the rest are released. Only rows of
// this process's instance are touched. Event-loop thread only.
#pragma once

#include "CFS/HA/Ha/HaType.h"

// The cluster is given up: established calls stay for the mate, the others
// are released, then the SIP layer goes standby. A cluster this process has
// never served keeps its rows: they are the mate's live calls.
void zoveHaAct2Sby(HaEventStatus* status);
// The cluster is taken over: the copied calls are loaded, the SIP layer
// goes active, and a call stays only when both its calls survived and are
// acknowledged. uFalse when the SIP layer did not take over.
Boolean zoveHaSby2Act(HaEventStatus* status);
