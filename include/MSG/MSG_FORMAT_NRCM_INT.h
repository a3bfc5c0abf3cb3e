// The names the OPTIONS service gives the domain-status bodies.
#pragma once

#include "MSG/MSG_FORMAT_NRCM.h"

typedef CSCF_TcpDomSts_RQ CSCF_DomSts_RQ;
typedef CSCF_TcpDomSts_RS CSCF_DomSts_RS;
