// Call-trace records shared with the trace manager: the registered trace
// interest, the trace condition of a call, the trace id kept in every call
// context, the head and display data of a trace record. Host byte order.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"

enum AS_TRC_TYPE : xi32 {
    AS_TRC_IFT     = -1,
    AS_TRC_NULL    = 0,
    AS_TRC_SVC     = 1,
    AS_TRC_SIP     = 2,
    AS_TRC_ALL     = 3,
    AS_TRC_TLS     = 4,
    AS_TRC_DIAM    = 5,
    AS_TRC_DNS     = 6,
    AS_TRC_HTTP    = 7,
    AS_TRC_TYPENum = 8,
};

enum AS_TRC_TRF_MODE : xi32 {
    AS_TRC_TRF_NULL    = 0,
    AS_TRC_TRF_RX      = 1,
    AS_TRC_TRF_TX      = 2,
    AS_TRC_TRF_MODENum = 3,
};

struct AS_TRC_INTEREST {
    Boolean     trcKeyFlag;
    AS_TRC_TYPE trcType;
    xc8         dtype[8][8];
    xc8         scond[2][8];
    xc8         sdesc[2][32];
};
static_assert(sizeof(AS_TRC_INTEREST) == 152);
static_assert(offsetof(AS_TRC_INTEREST, dtype) == 8 && offsetof(AS_TRC_INTEREST, scond) == 72 &&
              offsetof(AS_TRC_INTEREST, sdesc) == 88);

struct AS_TRC_COND {
    xc8  pttId[64];
    xc8  ip[44];
    xi32 protocol;
    xc8  dtype[8][8];
    xc8  scond[2][8];
    xc8  scval[2][16];
};
static_assert(sizeof(AS_TRC_COND) == 224);
static_assert(offsetof(AS_TRC_COND, ip) == 64 && offsetof(AS_TRC_COND, protocol) == 108 &&
              offsetof(AS_TRC_COND, dtype) == 112 && offsetof(AS_TRC_COND, scond) == 176 &&
              offsetof(AS_TRC_COND, scval) == 192);

struct AS_TRC_CALL_ID {
    xui32 mask;     // job index of the matching job; 0: not traced
    xui32 callKey;
    xui64 callTime; // seconds since the epoch
};
static_assert(sizeof(AS_TRC_CALL_ID) == 16);
static_assert(offsetof(AS_TRC_CALL_ID, callKey) == 4 && offsetof(AS_TRC_CALL_ID, callTime) == 8);

struct AS_TRC_HEAD {
    xc8             prot[5];
    xc8             pad0[3];
    AS_TRC_TRF_MODE mode;
    xc8             ent[32];
    xc8             hostname[65];
    xc8             pad1[3];
};
static_assert(sizeof(AS_TRC_HEAD) == 112);
static_assert(offsetof(AS_TRC_HEAD, mode) == 8 && offsetof(AS_TRC_HEAD, ent) == 12 &&
              offsetof(AS_TRC_HEAD, hostname) == 44);

struct AS_TRC_GUI {
    xc8 prtType[32];
    xc8 prtMethodType[32];
    xc8 srcIP[48];
    xc8 srcName[32];
    xc8 destIP[48];
    xc8 destName[32];
};
static_assert(sizeof(AS_TRC_GUI) == 224);
static_assert(offsetof(AS_TRC_GUI, prtMethodType) == 32 && offsetof(AS_TRC_GUI, srcIP) == 64 &&
              offsetof(AS_TRC_GUI, srcName) == 112 && offsetof(AS_TRC_GUI, destIP) == 144 &&
              offsetof(AS_TRC_GUI, destName) == 192);
