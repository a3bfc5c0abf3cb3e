// Settings of the CSCF libraries from the configuration store, and the
// names and numbers of the CSCF system types.
#include "CscfCom/CcCfgApp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/HA/Ha/HaConfig.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CscfCom/CcUtil.h"

namespace {

// Reads settings from the configuration store, falling back on a default from the caller, and maps
// system and peer types to the names and ids used for them. The address getters share
// resolveParam, which turns a host name or address into numeric text, and useDefault for when that
// fails. ccGetSysType finds the node's role from the blocks configured for its host, and
// ccGetDFSMExtIP turns a role into a parameter name through ccGetPrefixStr. Only ccGetSysType
// opens the store here; the other getters do not.
const char kSrc[] = "CcCfgApp";

// Parameter values are at most 64 bytes; the work buffers leave room.
constexpr xsize_t kValLen = 128;

// The parameter resolved in mode, its numeric text in ip. An empty value
// resolves to the unspecified address, which is kept.
bool resolveParam(const xc8* spName, xc8* ip, BkIPvMode mode)
{
    xc8 val[kValLen] = {};
    if (scfgGetSysParamValue(spName, val, sizeof(val)) != scfgRtnSucc)
        return false;
    BkAddr addr;
    memset(&addr, 0, sizeof(addr));
    // A resolve error alone does not fail the parameter: it counts only if the address is still
    // null afterwards.
    if (bkUtilSetAddrFromHostName(mode, val, &addr, 0) != bkRtn_SUCCESS && addr.mIsNullAddr())
        return false;
    // No size is passed along, so the caller's buffer must have room for the longest numeric
    // address of the family asked for.
    strcpy(ip, addr.mGetAddrStr(nullptr, 0));
    return true;
}

void useDefault(const char* fn, const xc8* spName, xc8* ip, const xc8* DefaultVal)
{
    // Without a default, ip keeps what the caller had in it, so a caller passing null should set
    // it beforehand.
    if (DefaultVal == nullptr) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> SysParam[%s] no information", fn, spName);
        return;
    }
    strcpy(ip, DefaultVal);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> SysParam[%s] default IP[%s]", fn, spName, ip);
}

} // namespace

void ccGetIPFromSysParam(const xc8* spName, xc8* ip, const xc8* DefaultVal)
{
    B_ipVer ver = ccUtilGetDefaultIPVer();
    // Every default version other than v6 resolves as IPv4.
    if (!resolveParam(spName, ip, ver == ipVer_v6 ? bkIPvModeV6 : bkIPvModeV4)) {
        useDefault(__func__, spName, ip, DefaultVal);
        return;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> SysParam[%s] --> IP[%s] IPVer[%s]", __func__, spName, ip, STR_B_ipVer(ver));
}

void ccGetIP6FromSysParam(const xc8* spName, xc8* ip, const xc8* DefaultVal)
{
    ccUtilGetDefaultIPVer();
    if (!resolveParam(spName, ip, bkIPvModeV6)) {
        useDefault(__func__, spName, ip, DefaultVal);
        return;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> SysParam[%s] --> IP[%s] IPVer V6", __func__, spName, ip);
}

void ccGetValFromSysParam(const xc8* spName, xc8* Val, const xc8* DefaultVal)
{
    // Unlike in the address getters, DefaultVal must not be null here: it is copied without a
    // test.
    if (scfgGetSysParamValue(spName, Val) != scfgRtnSucc)
        strcpy(Val, DefaultVal);
}

xui32 ccGetIntFromSysParam(const xc8* spName, xui32 DefaultVal)
{
    xc8 val[kValLen] = {};
    if (scfgGetSysParamValue(spName, val, sizeof(val)) != scfgRtnSucc)
        return DefaultVal;
    // The default covers only a failed read. A stored text that is no number yields 0, and "-1"
    // wraps to 4294967295.
    return static_cast<xui32>(atol(val));
}

xui32 ccGetShmFromSysParam(const xc8* shmKey, xui32 DefaultVal)
{
    xui32 key = 0;
    if (scfgGetShmKey(shmKey, &key) != scfgRtnSucc)
        return DefaultVal;
    return key;
}

xui32 ccGetSemFromSysParam(const xc8* semKey, xui32 DefaultVal)
{
    xui32 key = 0;
    if (scfgGetSemKey(semKey, &key) != scfgRtnSucc)
        return DefaultVal;
    return key;
}

const xc8* ccGetDFSMBlkName(B_sysType type)
{
    const xc8* name = nullptr;
    switch (type) {
    case SysType_pcscf:
        name = "PDFS";
        break;
    case SysType_icscf:
        name = "IDFS";
        break;
    case SysType_scscf:
        name = "SDFS";
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> Unknown sysType(%u)", __func__, static_cast<unsigned>(type));
        // Callers have to test for null here, whereas ccGetPrefixStr answers an unknown type with
        // an empty string.
        return nullptr;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> SysType(%s) --> DFSM blkName[%s]", __func__, STR_B_sysType(type), name);
    return name;
}

xui32 ccGetDiameterAppId(B_diaPeerType peerType)
{
    xui32 id = 0;
    switch (peerType) {
    case diaPeerType_HSS:
    case diaPeerType_SLF:
        id = 16777216; // 3GPP Cx/Dx
        break;
    case diaPeerType_PCRF:
        id = 16777236; // 3GPP Rx
        break;
    case diaPeerType_CDF:
        id = 3; // base accounting
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> Unknown peerType(%u)", __func__, static_cast<unsigned>(peerType));
        // None of the known peer types maps to 0, so it marks an unknown one.
        return 0;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> peerType[%s] --> AppID(%u)", __func__, STR_B_diaPeerType(peerType),
         static_cast<unsigned>(id));
    return id;
}

const xc8* ccGetPrefixStr(B_sysType type)
{
    switch (type) {
    case SysType_pcscf:
        return "PCSCF";
    case SysType_icscf:
        return "ICSCF";
    case SysType_scscf:
        return "SCSCF";
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> not supported type[%u]", __func__, static_cast<unsigned>(type));
        return "";
    }
}

B_sysType ccGetSysType()
{
    // The store stays open for the process's life.
    scfgOpen();
    xHostID host = 0;
    if (scfgGetMyHostID(&host) != scfgRtnSucc) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> scfgGetMyHostID() fail.. sysType(%s)", __func__,
             STR_B_sysType(SysType_none));
        return SysType_none;
    }
    // The order matters: the first block found for the host decides. A host with both PBCM and
    // SBCM is reported as SysType_pcscf. One with none of these blocks stays SysType_none.
    static const struct {
        const char* blk;
        B_sysType   type;
    } kByBlock[] = {
        {"PBCM", SysType_pcscf}, {"PSLP", SysType_pcscf}, {"ZOVE", SysType_icscf},
        {"ISLP", SysType_icscf}, {"SBCM", SysType_scscf}, {"SSLP", SysType_scscf},
    };
    B_sysType type = SysType_none;
    for (const auto& b : kByBlock) {
        if (scfgGetHostBlkName(host, b.blk) == scfgRtnSucc) {
            type = b.type;
            break;
        }
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> HOST(%d) --> SYSTEMTYPE[%s]", __func__, static_cast<int>(host),
         STR_B_sysType(type));
    return type;
}

Boolean ccGetDFSMExtIP(B_sysType sysType, xc8* dfsmIP)
{
    xc8 name[kValLen];
    // For SysType_pcscf this reads the parameter PCSCF_ADDR.
    snprintf(name, sizeof(name), "%s_ADDR", ccGetPrefixStr(sysType));
    ccGetIPFromSysParam(name, dfsmIP, "");
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>  sysType[%s] --> DFSM IP[%s]", __func__, STR_B_sysType(sysType), dfsmIP);
    // The result is uTrue even when the parameter is missing; the caller recognises that by an
    // empty dfsmIP.
    return uTrue;
}

Boolean ccGetDFSMExtIPs(B_sysType sysType, xui32* cnt, xc8 (*dfsmIP)[HA_IP_LEN])
{
    // cnt is both input and output: addresses are appended from *cnt on, so the caller sets it to
    // 0 for a fresh list and provides enough rows. Entered with 2, the first address goes to
    // dfsmIP[2]. sysType only appears in the logs.
    if (cnt == nullptr || dfsmIP == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> cnt(%p) or dfsmIP(%p) is null", __func__, static_cast<void*>(cnt),
             static_cast<void*>(dfsmIP));
        return uFalse;
    }
    // HA writes every id its view holds and takes no room: give it the
    // view's whole capacity.
    xui32 room = 0;
    haUtilConfig()->GetMaxCapa(nullptr, nullptr, &room);
    std::vector<xui32> ids(room);
    xui32              num = 0;
    // With no capacity the vector is empty and has no storage to hand out, so room is tested
    // before the call.
    if (room == 0 || haGetAllVClustIpList(ids.data(), &num) != haRtn_SUCCESS) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>  haGetAllVClustIpList fail", __func__);
        return uFalse;
    }
    // Keeps the loop inside ids should the reported number exceed the capacity.
    if (num > room)
        num = room;
    for (xui32 i = 0; i < num; i++) {
        HaVClustIp* vip = nullptr;
        // An id without an address is skipped and takes no row, so the list has no gaps but may be
        // shorter than num.
        if (haGetVClustIp(ids[i], &vip) != haRtn_SUCCESS || vip == nullptr)
            continue;
        snprintf(dfsmIP[*cnt], HA_IP_LEN, "%s", vip->mIP);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>  sysType[%s] --> DFSM IP[%d][%s]", __func__, STR_B_sysType(sysType),
             static_cast<int>(*cnt), dfsmIP[*cnt]);
        (*cnt)++;
    }
    // Tests the total, so entries the caller already had also count as success.
    if (*cnt == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> ccGetDFSMExtIPs fail", __func__);
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> ccGetDFSMExtIPs cnt=%d", __func__, static_cast<int>(*cnt));
    return uTrue;
}
