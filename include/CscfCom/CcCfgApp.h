// Settings of the CSCF libraries read from the configuration store, each
// with a default of the caller's, and the names and numbers that follow
// from the CSCF system type.
#pragma once

#include "BASE/Com/ComType.h"
#include "CFS/HA/Ha/HaType.h"
#include "ENUM/CscfComENUM.h"

// The address a parameter names (host name or literal), as numeric text in
// the default IP version; ip holds INET6_ADDRSTRLEN bytes and the default.
// A missing or unresolvable parameter gives DefaultVal, or leaves ip
// untouched when that is null. An empty value is the unspecified address.
void ccGetIPFromSysParam(const xc8* spName, xc8* ip, const xc8* DefaultVal);
// The same, always resolved as IPv6.
void ccGetIP6FromSysParam(const xc8* spName, xc8* ip, const xc8* DefaultVal);
// The parameter's text (Val holds 64 bytes), else DefaultVal.
void ccGetValFromSysParam(const xc8* spName, xc8* Val, const xc8* DefaultVal);
// The leading number of the parameter's text as atol reads it, else
// DefaultVal.
xui32 ccGetIntFromSysParam(const xc8* spName, xui32 DefaultVal);

// The shared-memory key the store holds under name, else defaultVal (also
// while the store is not open). Callers convert it to key_t.
xui32 ccGetShmFromSysParam(const xc8* shmKey, xui32 DefaultVal);
// The same for a semaphore key.
xui32 ccGetSemFromSysParam(const xc8* semKey, xui32 DefaultVal);

// Block of the system type's Diameter front; null for a type without one.
const xc8* ccGetDFSMBlkName(B_sysType type);
// Diameter application of a peer type; 0 for a type without one.
xui32 ccGetDiameterAppId(B_diaPeerType peerType);
// Name prefix of the system type's parameters; "" for other types.
const xc8* ccGetPrefixStr(B_sysType type);
// The system type of this host, by the blocks configured on it.
B_sysType ccGetSysType();

// One external Diameter address: the address in "<prefix>_ADDR", "" when
// there is none. Always uTrue.
Boolean ccGetDFSMExtIP(B_sysType sysType, xc8* dfsmIP);
// Every virtual IP of the node appended to dfsmIP from entry *cnt on,
// *cnt counting them; the caller sets *cnt and gives room for every
// virtual IP from there. uFalse when HA cannot list them or *cnt ends 0.
Boolean ccGetDFSMExtIPs(B_sysType sysType, xui32* cnt, xc8 (*dfsmIP)[HA_IP_LEN]);
