// The node's external IP version and stack mode, read once from the
// configuration store, and checks of address texts against them.
#pragma once

#include "BASE/Bk/BkType.h"
#include "BASE/Com/ComType.h"
#include "ENUM/CscfComENUM.h"

// Process-wide state. Until EXTERNAL_IP_VERSION (EXTERNAL_IP_MODE) has been
// read with a known word, every use reads it again: IPv4 and single stack
// hold meanwhile, and the missing setting stays visible in the log.
extern B_ipVer   g_DefaultIPVer;
extern BkIPvMode g_DefaultIPvMode;
extern Boolean   g_LoadComplete;
extern Boolean   g_IPvDualMode;
extern Boolean   g_Load_IPMode_Complete;
// The outcome of the last read of each setting. A read whose outcome
// differs is written whole; the same outcome again, as each use reads
// a setting not yet known, only on the log's limited lines.
enum CcReadTold : xui8 { ccReadTold_None, ccReadTold_Missing, ccReadTold_Unknown, ccReadTold_Known };
extern CcReadTold g_IPVerTold;
extern CcReadTold g_IPModeTold;

B_ipVer ccUtilGetDefaultIPVer();
// uTrue for dual stack.
Boolean ccUtilGetDefaultIPMode();

// The text (literal or host name) resolves in the default version.
Boolean ccUtilCheckIPVer(const xc8* ipStr);
// The text's own version; a name of both families gives the default one.
Boolean ccUtilGetIPVer(const xc8* ipStr, B_ipVer* pResult);
// The text resolved in the default version, as numeric text in buff.
Boolean ccUtilSaveIP(const xc8* ipStr, xc8* buff, xui32 buffLen);
// The same with IPv6 tried before IPv4, whatever the default.
Boolean ccUtilSaveIPForDual(const xc8* ipStr, xc8* buff, xui32 buffLen);
// Checks, classifies and normalises an address text in one step.
B_dhErrCause ccUtilGetIPInfo(const xc8* inIpStr, B_ipVer* ipVer, xc8* outIpStr, xui32 outIpStrLen);
// The same without the default-version check, either family saved.
B_dhErrCause ccUtilGetIPInfoForDual(const xc8* inIpStr, B_ipVer* ipVer, xc8* outIpStr, xui32 outIpStrLen);

BkIPvMode ccUtilCnvtType(B_ipVer ver);
// bkIPvModeAll, and any unknown mode, give the default version.
B_ipVer ccUtilCnvtType(BkIPvMode mode);

// A signed 32-bit number in C notation (decimal, 0x hex, leading-0 octal)
// with nothing after it; "" is 0.
Boolean ccUtilGetInt(const xc8* strVal, xi32* intVal);
