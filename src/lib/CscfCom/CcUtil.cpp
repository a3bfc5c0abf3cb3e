// The node's external IP version and stack mode, and address checks
// against them.
#include "CscfCom/CcUtil.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/SCDM/Scfg/Scfg.h"

// These two are a pair: loadIPVer sets both together, and they stand at IPv4 until the parameter
// has been read with a known value. The checks below take the mode from here, and the log lines
// take the version.
B_ipVer   g_DefaultIPVer = ipVer_v4;
BkIPvMode g_DefaultIPvMode = bkIPvModeV4;
// Once true, loadIPVer returns at once, so a later change of the parameter is not picked up. It
// stays false after a failed read or an unknown value, and the next use tries again.
Boolean   g_LoadComplete = uFalse;
Boolean   g_IPvDualMode = uFalse;
Boolean   g_Load_IPMode_Complete = uFalse;
// The outcome last told for each parameter. Starting at None makes the first read news whatever it
// brings.
CcReadTold g_IPVerTold = ccReadTold_None;
CcReadTold g_IPModeTold = ccReadTold_None;

namespace {

const char kSrc[] = "CcUtil";
const char kIPVerParam[] = "EXTERNAL_IP_VERSION";
const char kIPModeParam[] = "EXTERNAL_IP_MODE";

// Whether a read's outcome is news. Until a setting is known every use
// reads it again, a use per message included: only a changed outcome is
// the node's own fact, written whole; the same outcome again is limited.
bool isNews(CcReadTold* told, CcReadTold now)
{
    // Compare before storing. None to Missing is news, Missing to Missing is not, Missing to
    // Unknown is news again. Because the call also stores the outcome, it must run once per read.
    const bool news = *told != now;
    *told = now;
    return news;
}

// The read as fn's.
void tellRead(const char* fn, const char* name, ScfgRtn r, const xc8* value, bool whole)
{
    if (r == scfgRtnSucc) {
        ULOG_NODE_IF(whole, LOG_MIN, MOD_APP, kSrc, "<%s> : parameter[%s] = [%s]", fn, name, value);
        return;
    }
    // The code may have no text, and a null pointer must not reach %s, hence the empty string
    // further down.
    const xc8* txt = scfgRtn2Str(r, nullptr);
    ULOG_NODE_IF(whole, LOG_MIN, MOD_APP, kSrc, "<%s> : scfgGetSysParamValue(%s) fail. err(%u:%s)", fn, name,
                 static_cast<unsigned>(r), txt != nullptr ? txt : "");
}

// Runs after tellRead has logged the same value at LOG_MIN; this second line raises it to LOG_CRIT
// because the node goes on with a setting it could not use.
void tellUnknown(const char* fn, const char* name, const xc8* value, bool whole)
{
    ULOG_NODE_IF(whole, LOG_CRIT, MOD_APP, kSrc, "<%s> : unknown parameter[%s] value[%s]", fn, name, value);
}

// Reads the version parameter until it yields a known value, then never again through this path.
// The public functions that depend on the default call it first, so no separate start-up step is
// needed.
void loadIPVer()
{
    static const char fn[] = "loadIPVer";
    if (g_LoadComplete)
        return;
    xc8           val[64] = {};
    const ScfgRtn r = scfgGetSysParamValue(kIPVerParam, val, sizeof(val));
    // Missing stands for any return code other than success; the value is then not looked at.
    CcReadTold    now = ccReadTold_Missing;
    if (r == scfgRtnSucc)
        now = strcasecmp(val, "IPv4") == 0 || strcasecmp(val, "IPv6") == 0 ? ccReadTold_Known : ccReadTold_Unknown;
    const bool whole = isNews(&g_IPVerTold, now);
    tellRead(fn, kIPVerParam, r, val, whole);
    // The defaults stay as they are and g_LoadComplete stays false, which is what makes the next
    // call read again.
    if (now == ccReadTold_Missing)
        return;
    if (now == ccReadTold_Unknown) {
        tellUnknown(fn, kIPVerParam, val, whole);
        return;
    }
    // The compare ignores case, so "ipv6" is accepted too. Only the two known texts get this far,
    // so the else branch can only be IPv6.
    if (strcasecmp(val, "IPv4") == 0) {
        g_DefaultIPVer = ipVer_v4;
        g_DefaultIPvMode = bkIPvModeV4;
    } else {
        g_DefaultIPVer = ipVer_v6;
        g_DefaultIPvMode = bkIPvModeV6;
    }
    ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : parameter[%s] = [%s] OK. (%s)", fn, kIPVerParam, val,
              STR_B_ipVer(g_DefaultIPVer));
    // Set last, after both globals hold the new setting.
    g_LoadComplete = uTrue;
}

// Same scheme as loadIPVer, with its own flag and its own told outcome, so either parameter can be
// settled while the other is still being retried.
void loadIPMode()
{
    static const char fn[] = "loadIPMode";
    if (g_Load_IPMode_Complete)
        return;
    xc8           val[64] = {};
    const ScfgRtn r = scfgGetSysParamValue(kIPModeParam, val, sizeof(val));
    CcReadTold    now = ccReadTold_Missing;
    if (r == scfgRtnSucc)
        now = strcasecmp(val, "SINGLE_STACK") == 0 || strcasecmp(val, "DUAL_STACK") == 0 ? ccReadTold_Known
                                                                                         : ccReadTold_Unknown;
    const bool whole = isNews(&g_IPModeTold, now);
    tellRead(fn, kIPModeParam, r, val, whole);
    if (now == ccReadTold_Missing)
        return;
    if (now == ccReadTold_Unknown) {
        // An unrecognised text counts as single stack.
        g_IPvDualMode = uFalse;
        tellUnknown(fn, kIPModeParam, val, whole);
        return;
    }
    g_IPvDualMode = strcasecmp(val, "DUAL_STACK") == 0 ? uTrue : uFalse;
    ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : parameter[%s] = [%s] OK. (%s)", fn, kIPModeParam, val,
              STR_B_ipVer(g_DefaultIPVer));
    g_Load_IPMode_Complete = uTrue;
}

// The platform's resolver takes writable texts but does not write them.
xc8* text(const xc8* s)
{
    return const_cast<xc8*>(s);
}

// Resolves the text under the given mode and writes the address's own rendering to buff, not a
// copy of the input. The fn argument lets the log name the public function that was called.
Boolean saveIP(const char* fn, const xc8* ipStr, xc8* buff, xui32 buffLen, BkIPvMode mode)
{
    if (ipStr == nullptr || buff == nullptr || buffLen == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ipStr(%p), buff(%p) or buffLen(%u) is null(0)", fn,
             static_cast<const void*>(ipStr), static_cast<void*>(buff), static_cast<unsigned>(buffLen));
        return uFalse;
    }
    BkAddr addr;
    memset(&addr, 0, sizeof(addr));
    BkRtn r = bkUtilSetAddrFromHostName(mode, text(ipStr), &addr, 0);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : (%s) not form [%s]. err(%u)", fn, ipStr, STR_B_ipVer(g_DefaultIPVer),
             static_cast<unsigned>(r));
        return uFalse;
    }
    // A text cut to a short buffer would pass for an address.
    addr.mGetAddrStr(buff, buffLen);
    // An empty buff with a v4 or v6 address inside means the text did not fit, so the caller gets
    // a failure instead of an empty address. An address of neither family skips this test.
    if (buff[0] == '\0' && (addr.mIsIPv4() || addr.mIsIPv6())) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : (%s) does not fit buffLen(%u)", fn, ipStr, static_cast<unsigned>(buffLen));
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : input(%s:%s). save form[%s]", fn, ipStr, STR_B_ipVer(g_DefaultIPVer),
         buff);
    return uTrue;
}

// Checks the family, reports the version, then saves the text. The version is stored before the
// save, so *ipVer may already be set when the save fails and an error is returned.
B_dhErrCause getIPInfo(const char* fn, const xc8* inIpStr, B_ipVer* ipVer, xc8* outIpStr, xui32 outIpStrLen,
                       bool dual)
{
    loadIPVer();
    if (inIpStr == nullptr || outIpStr == nullptr || outIpStrLen == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : inIpStr(%p) or outIpStr(%p) or outIpStrLen(%u) is null", fn,
             static_cast<const void*>(inIpStr), static_cast<void*>(outIpStr), static_cast<unsigned>(outIpStrLen));
        return dhErrCause_INPUT_PARAMETER_ERROR;
    }
    // Single-stack callers accept the default family only. With an IPv4 default, "::1" ends here
    // as INVALID_IP_VERSION, and so does text that cannot be resolved at all. Dual callers skip
    // this test.
    if (!dual && !ccUtilCheckIPVer(inIpStr))
        return dhErrCause_INVALID_IP_VERSION;
    // A null ipVer is refused inside this call, which is why the check above does not name it.
    if (!ccUtilGetIPVer(inIpStr, ipVer))
        return dhErrCause_INPUT_PARAMETER_ERROR;
    Boolean saved = dual ? ccUtilSaveIPForDual(inIpStr, outIpStr, outIpStrLen)
                         : ccUtilSaveIP(inIpStr, outIpStr, outIpStrLen);
    return saved ? dhErrCause_OK : dhErrCause_INPUT_PARAMETER_ERROR;
}

} // namespace

B_ipVer ccUtilGetDefaultIPVer()
{
    loadIPVer();
    return g_DefaultIPVer;
}

// False means either SINGLE_STACK or a mode that is not known yet; the caller cannot tell the two
// apart.
Boolean ccUtilGetDefaultIPMode()
{
    loadIPMode();
    return g_IPvDualMode;
}

Boolean ccUtilCheckIPVer(const xc8* ipStr)
{
    loadIPVer();
    if (ipStr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ipStr is null", __func__);
        return uFalse;
    }
    BkAddr addr;
    memset(&addr, 0, sizeof(addr));
    // The resolved address is thrown away; only whether the text resolves under the default mode
    // matters.
    BkRtn r = bkUtilSetAddrFromHostName(g_DefaultIPvMode, text(ipStr), &addr, 0);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : (%s) not form [%s]. err(%u)", __func__, ipStr,
             STR_B_ipVer(g_DefaultIPVer), static_cast<unsigned>(r));
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : (%s) form [%s] OK", __func__, ipStr, STR_B_ipVer(g_DefaultIPVer));
    return uTrue;
}

// Finds the version from the text itself, not restricted to the default. *pResult is left
// untouched on failure.
Boolean ccUtilGetIPVer(const xc8* ipStr, B_ipVer* pResult)
{
    // Needed even though the text decides: ccUtilCnvtType answers bkIPvModeAll with
    // g_DefaultIPVer, which should be loaded by then.
    loadIPVer();
    if (ipStr == nullptr || pResult == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ipStr(%p) or pResult(%p) is null", __func__,
             static_cast<const void*>(ipStr), static_cast<void*>(pResult));
        return uFalse;
    }
    BkIPvMode mode = bkIPvModeAll;
    BkRtn     r = bkUtilGetIPvMode(text(ipStr), &mode, nullptr);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : (%s) invalid form. err(%u)", __func__, ipStr, static_cast<unsigned>(r));
        return uFalse;
    }
    *pResult = ccUtilCnvtType(mode);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : (%s) form [%s] OK", __func__, ipStr, STR_B_ipVer(*pResult));
    return uTrue;
}

Boolean ccUtilSaveIP(const xc8* ipStr, xc8* buff, xui32 buffLen)
{
    loadIPVer();
    return saveIP(__func__, ipStr, buff, buffLen, g_DefaultIPvMode);
}

Boolean ccUtilSaveIPForDual(const xc8* ipStr, xc8* buff, xui32 buffLen)
{
    // bkIPvModeAll does not depend on the node's default, so nothing is loaded here; the default
    // appears only in saveIP's log text.
    return saveIP(__func__, ipStr, buff, buffLen, bkIPvModeAll);
}

B_dhErrCause ccUtilGetIPInfo(const xc8* inIpStr, B_ipVer* ipVer, xc8* outIpStr, xui32 outIpStrLen)
{
    return getIPInfo(__func__, inIpStr, ipVer, outIpStr, outIpStrLen, false);
}

B_dhErrCause ccUtilGetIPInfoForDual(const xc8* inIpStr, B_ipVer* ipVer, xc8* outIpStr, xui32 outIpStrLen)
{
    return getIPInfo(__func__, inIpStr, ipVer, outIpStr, outIpStrLen, true);
}

// The two ccUtilCnvtType overloads are not exact inverses: an unknown version becomes
// bkIPvModeAll, and that converts back to the default version, not to the unknown one.
BkIPvMode ccUtilCnvtType(B_ipVer ver)
{
    switch (ver) {
    case ipVer_v4:
        return bkIPvModeV4;
    case ipVer_v6:
        return bkIPvModeV6;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown ipVer[%u]", __func__, static_cast<unsigned>(ver));
        return bkIPvModeAll;
    }
}

B_ipVer ccUtilCnvtType(BkIPvMode mode)
{
    switch (mode) {
    case bkIPvModeV6:
        return ipVer_v6;
    case bkIPvModeV4:
        return ipVer_v4;
    case bkIPvModeAll:
        // Uses the global as it stands and does not load it, so a caller that cares must have run
        // loadIPVer before.
        return g_DefaultIPVer;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown bkIPvMode[%u]", __func__, static_cast<unsigned>(mode));
        return g_DefaultIPVer;
    }
}

Boolean ccUtilGetInt(const xc8* strVal, xi32* intVal)
{
    if (strVal == nullptr || intVal == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> strVal(%p) or intVal(%p) is null", __func__,
             static_cast<const void*>(strVal), static_cast<void*>(intVal));
        return uFalse;
    }
    // strtol leaves errno alone on success, so an old error would otherwise be taken for this
    // call's.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "10" gives 10, "0x1F" gives 31 and "010" gives 8, so a
    // leading zero changes the value.
    long  v = strtol(strVal, &end, 0);
    // Copied at once, because the logging below may change errno.
    int   err = errno;
    // The whole text must be used up: "12ab" stops at 'a' and is refused. *intVal keeps its old
    // value on each failure.
    if (*end != '\0') {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> input:%s(strtol:%ld).. starptr:0x%p,failptr:0x%p,errno:%d", __func__,
             strVal, v, static_cast<const void*>(strVal), static_cast<void*>(end), err);
        return uFalse;
    }
    if (err != 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> input:%s(strtol:%ld,errno:%d)... converting fail", __func__, strVal, v,
             err);
        return uFalse;
    }
    // Where long has 64 bits, 3000000000 passes strtol without an error but does not fit an int;
    // this test catches it.
    if (v < INT_MIN || v > INT_MAX) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> input:%s(strtol:%ld) is too big or low!!", __func__, strVal, v);
        return uFalse;
    }
    *intVal = static_cast<xi32>(v);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> input:%s(strtol:%d) ", __func__, strVal, static_cast<int>(v));
    return uTrue;
}
