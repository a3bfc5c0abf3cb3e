// Messages between the CSCF data handlers and the call processes, the SIP
// statistics answer and the release order of a call.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"
#include "ENUM/CscfComENUM.h"
#include "FS/SIP/SipCom/SipType.h"
#include "MSG/CscfMsgId.h"

// Body of CSCF_nfRelCall: the call to release.
struct CSCF_nfRelCallType {
    xui64 mCallId;
};
static_assert(sizeof(CSCF_nfRelCallType) == 8, "CSCF_nfRelCallType is a message format");

// Body of CSCF_nfShmInfo: a table of the system-parameter segment changed;
// readers reload what depends on it.
struct CSCF_nfShmInfoType {
    B_sysParaType mSysParaType;
};
static_assert(sizeof(CSCF_nfShmInfoType) == 4 && offsetof(CSCF_nfShmInfoType, mSysParaType) == 0,
              "CSCF_nfShmInfoType is a message format");

// Body of CSCF_rsSipStat: the stack's message statistics as they stand.
struct CSCF_SipStat_RS {
    SipStatValue mSipStat;
};
static_assert(sizeof(CSCF_SipStat_RS) == 8664, "CSCF_SipStat_RS is a message format");
