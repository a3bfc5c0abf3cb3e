// Readers of OAM_CFG.ini under $JQ_HOME/COMMON/config. Every reader opens
// and scans the file anew; nothing is cached. Not reentrant: the path and
// the GENERAL value live in static buffers.
#pragma once

#include "BASE/Gen/GenList.h"
#include "BASE/Util/UCfg.h"
#include "CFS/OAMA/ACom/OaType.h"

struct OaIfIniOamcInfo {
    OaIfBlkInfo  mBlkInfo;
    OaIfHostInfo mHostInfo;
    xui32        mSysId;
    xui32        mMstMask; // library bits the collector serves
};

struct OaIfIniConnInfo {
    OaIfBlkInfo  mBlkInfo;
    OaIfHostInfo mHostInfo;
    xui32        mSysId;
    xHostID      mHostId;
};

enum OaIfIniCsmType : xi32 {
    oaIfIniCsmTypeOama = 0,
    oaIfIniCsmTypeOamm = 1,
    oaIfIniCsmTypeMax  = 2,
};

// The lists own their records.
using OaIfIniOamcInfoCons = GenPCons<OaIfIniOamcInfo>;
using OaIfIniOamcInfoList = GenPList<OaIfIniOamcInfo>;
using OaIfIniOammInfoCons = GenPCons<OaIfIniConnInfo>;
using OaIfIniOammInfoList = GenPList<OaIfIniConnInfo>;

struct OaIfIniMstInfo {
    const xc8* mStrName;
    xui32      mMask;
};
extern const OaIfIniMstInfo g_OaIfIniMstInfo[];
extern const xc8* const     g_OaIfIniIfTypeStr[oaIfTypeMax];

// Null when JQ_HOME is unset or the path would not fit 255 characters.
xc8*  oaIfIniGetCfgFileName();
xui32 oaIfIniGetMstMask(const xc8* pStr);
// On success the caller owns *ppStrList (possibly empty); on failure it is
// null.
OaRtn oaIfIniGetStrList(const xc8* pSecName, const xc8* pFieldName, UCfgStrList** ppStrList);
OaRtn oaIfIniGetOamcInfo(OaIfIniOamcInfoList* pInfoList);
OaRtn oaIfIniGetOammInfo(OaIfIniOammInfoList* pInfoList);
OaRtn oaIfIniGetOmifInfo(OaIfIniConnInfo* pConnInfo);
OaRtn oaIfIniGetCsmInfo(OaIfIniCsmType csmType, OaIfHostInfo* pHostInfo);
OaRtn oaIfIniGetIfType(OaIfType* pIfType);
// *pRetValue stays valid until the next call.
OaRtn oaIfIniGetGeneralValue(const xc8* pField, xc8** pRetValue);
