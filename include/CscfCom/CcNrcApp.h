// Routing requests to the number-routing block "NRCM", and called-number
// normalisation between the global form ("+", country code) and the local
// dialling form, over row 1 of the numbering plan (or a default plan when
// the row is missing).
#pragma once

#include "BASE/Com/ComType.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "ENUM/B_nrcReq.h"
#include "ENUM/CscfComENUM.h"
#include "MSG/CscfMsgId.h"

// Sends one message to the NRCM cluster on this host: a routing request
// (CSCF_rqTran) to the instance its call id selects, anything else round
// robin; once more with instance 255 when refused. A null msg is the shared
// send buffer. The cluster, block and instance count are looked up once
// (again while not found). One thread.
Boolean nrcAppSend(xui32 msgID, xi32 bodysize, IpcMsg* msg);

// The store and HA questions of nrcAppSend; tests replace them.
struct CcNrcCalls {
    static ScfgRtn (*sOpen)();
    static ScfgRtn (*sMyHostID)(xHostID*);
    static ScfgRtn (*sBlkID)(const xc8*, xBlockID*);
    static ScfgRtn (*sBlkInfo)(xBlockID, ScfgBlkInfo*);
    static HaRtn (*sVClustByHostBlk)(xHostID, const xc8*, HaVClust**, xui32*);
    static HaRtn (*sVClust)(xVClustID, HaVClust*);
    static HaRtn (*sHostID)(xVServerID, xHostID*);
};
// Tests only: forget what nrcAppSend looked up.
void ccNrcAppReset();

constexpr xsize_t CC_ADDR_FIELD_LEN = 64; // each field, its NUL included

// A party's address; each field a NUL-terminated text.
struct T_addrInfo {
    xc8 mUserInfo[CC_ADDR_FIELD_LEN];
    xc8 mDomain[CC_ADDR_FIELD_LEN];
    xc8 mPhoneContext[CC_ADDR_FIELD_LEN];
};
static_assert(sizeof(T_addrInfo) == 192);

// A peer's address by domain or IP.
struct T_domainAddr {
    xc8            mDomain[CC_ADDR_FIELD_LEN];
    Boolean        mIsTrust;
    xc8            mIP[CC_ADDR_FIELD_LEN];
    B_ipVer        mIPVer;
    xui16          mPort;
    xui8           mFiller[2];
    B_domProtoType mProto;
};
static_assert(sizeof(T_domainAddr) == 144);
static_assert(offsetof(T_domainAddr, mIP) == 68 && offsetof(T_domainAddr, mIPVer) == 132 &&
              offsetof(T_domainAddr, mPort) == 136 && offsetof(T_domainAddr, mProto) == 140);

// Both write the converted number of iAddr->mUserInfo into oAddr and answer
// uTrue when it differs from the input; uFalse when it is equal, or the input
// has a domain, holds nothing dialable, or the result would not fit its
// field (the output is then untouched). Global2Local also writes the
// country as mPhoneContext; neither writes mDomain.
Boolean ccNumberNormalize_Global2Local(T_addrInfo* oAddr, T_addrInfo* iAddr);
Boolean ccNumberNormalize_Local2Global(T_addrInfo* oAddr, T_addrInfo* iAddr);
