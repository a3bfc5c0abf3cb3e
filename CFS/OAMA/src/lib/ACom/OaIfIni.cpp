/*
 * Reads the agent's settings from one ini file under JQ_HOME and turns them into records for the
 * connection code. The path is built anew for each lookup; a key's values come back as a list, and
 * the readers copy them by position into names, numbers and masks. Numbered sections go through
 * one shared loop that makes a record per key, while the single-key readers fill a structure owned
 * by the caller. The path and the general value live in static buffers, so a later call overwrites
 * what an earlier one returned.
 */
#include "CFS/OAMA/ACom/OaIfIni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaUtil.h"

// One bit per name, so that several names can be combined with OR. The null name ends the table
// and must stay last, because the search in oaIfIniGetMstMask has no other stop.
const OaIfIniMstInfo g_OaIfIniMstInfo[] = {
    {"EVENT", 0x01}, {"TRACE", 0x02}, {"TEST", 0x04}, {"CONF", 0x08}, {"MSRMT", 0x10}, {"RSCMT", 0x20}, {nullptr, 0},
};

// The position of a text is its OaIfType value: oaIfIniGetIfType casts the index straight to the
// enumeration, so the order here must follow it.
const xc8* const g_OaIfIniIfTypeStr[oaIfTypeMax] = {"IF_IPC", "IF_TCP", "IF_IPC_TCP", "IF_TCP_IPC"};

namespace {

constexpr const char* kSrc = "OaIfIni";
constexpr const char* kSep = " \t";
// General values may be written with an equals sign, so it counts as a separator here in addition
// to blanks and tabs.
constexpr const char* kGeneralSep = " \t=";

xc8 cfgFileName[256];
// oaIfIniGetGeneralValue hands out a pointer to this buffer. A caller that needs the value beyond
// the next such call must copy it.
xc8 pValue[128];

// The destructor writes the end line, so it appears on every return path of the function that
// holds the object.
struct Trace {
    const char* mFn;
    explicit Trace(const char* fn) : mFn(fn) { ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", mFn); }
    ~Trace() { ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", mFn); }
};

// Taking the array by reference keeps its size known, so sizeof gives OA_NAME_LEN and not the size
// of a pointer. A longer name is cut to OA_NAME_LEN - 1 characters.
void sCopyName(xc8 (&dst)[OA_NAME_LEN], const xc8* src)
{
    snprintf(dst, sizeof(dst), "%s", src);
}

// The values of a list key into rec; the number of values seen.
int sFillOamc(const UCfgStrList* list, OaIfIniOamcInfo* rec)
{
    int n = 0;
    for (const UCfgStrCons* c = list->head; c != nullptr; c = c->cdr, n++) {
        const xc8* v = c->car->value != nullptr ? c->car->value : "";
        switch (n) {
        case 0: sCopyName(rec->mBlkInfo.mName, v); break;
        case 1: rec->mBlkInfo.mInstId = (xui32)oaUtilAtol(v); break;
        case 2: sCopyName(rec->mHostInfo.mName, v); break;
        case 3: rec->mHostInfo.mPort = (xui16)oaUtilAtol(v); break;
        // From the fifth value on, each one is a mask name and adds its bit: EVENT followed by
        // CONF gives 0x01 | 0x08 = 0x09. An unknown name adds 0.
        default: rec->mMstMask |= oaIfIniGetMstMask(v); break;
        }
    }
    return n;
}

// Works by position like sFillOamc, but the fifth value is a host id. Further values are ignored,
// though they still count in the result.
int sFillOamm(const UCfgStrList* list, OaIfIniConnInfo* rec)
{
    int n = 0;
    for (const UCfgStrCons* c = list->head; c != nullptr; c = c->cdr, n++) {
        const xc8* v = c->car->value != nullptr ? c->car->value : "";
        switch (n) {
        case 0: sCopyName(rec->mBlkInfo.mName, v); break;
        case 1: rec->mBlkInfo.mInstId = (xui32)oaUtilAtol(v); break;
        case 2: sCopyName(rec->mHostInfo.mName, v); break;
        case 3: rec->mHostInfo.mPort = (xui16)oaUtilAtol(v); break;
        case 4: rec->mHostId = (xHostID)oaUtilAtol(v); break;
        default: break;
        }
    }
    return n;
}

// Keys "0", "1", ... of a section, one record per key with enough values.
template <class List, class Rec, class Fill>
OaRtn sReadList(const xc8* section, List* pList, int minValues, const xc8* createFail, Fill fill)
{
    // The first key that cannot be read ends the loop, so the numbering must have no gap: with
    // keys 0, 1 and 3, the record for 3 is not loaded.
    for (int key = 0;; key++) {
        xc8 keyText[16];
        snprintf(keyText, sizeof(keyText), "%d", key);
        UCfgStrList* values = nullptr;
        if (oaIfIniGetStrList(section, keyText, &values) != oaRtnSuccess) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "getStr complete");
            break;
        }
        Rec* rec = new (std::nothrow) Rec();
        if (rec == nullptr) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "%s", createFail);
            delete values;
            break;
        }
        int n = fill(values, rec);
        // The fill functions copy names and convert numbers, so the record holds no pointer into
        // the list and the list can go before the count is checked.
        delete values;
        // A key with too few values is dropped, and the loop goes on with the next number instead
        // of stopping.
        if (n < minValues) {
            delete rec;
            continue;
        }
        if (oaUtilGetSystemId(&rec->mSysId) != oaRtnSuccess) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oaUtilGetSystemId() Fail.");
            delete rec;
            break;
        }
        // After a successful push the record is reachable through the list and must not be deleted
        // here; after a failed one it still belongs to this loop.
        if (!pList->endPush(&rec)) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "push fail");
            delete rec;
            break;
        }
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "info count:%d", pList->length);
    // The test looks at the list's total length, so records that were in it before the call count
    // too, and a stop halfway still succeeds if something was loaded.
    return pList->length >= 1 ? oaRtnSuccess : oaRtnFail;
}

} // namespace

// Returns the static path buffer, or null when JQ_HOME is not set or the path does not fit.
// Callers must test for null before they open the file.
xc8* oaIfIniGetCfgFileName()
{
    const xc8* home = getenv("JQ_HOME");
    if (home == nullptr) {
        // A relative path would read whatever lies in the working directory.
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "JQ_HOME is not set");
        return nullptr;
    }
    int n = snprintf(cfgFileName, sizeof(cfgFileName), "%s/COMMON/config/%s", home, "OAM_CFG.ini");
    // snprintf returns the length the full text would need. A result of 256 or more means the path
    // was cut, since the 256-byte buffer holds 255 characters and the zero byte.
    if (n < 0 || n >= (int)sizeof(cfgFileName)) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "cfg filename too long(%d>%d)", n, (int)sizeof(cfgFileName) - 1);
        cfgFileName[0] = 0;
        return nullptr;
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "cfg filename:%s", cfgFileName);
    return cfgFileName;
}

xui32 oaIfIniGetMstMask(const xc8* pStr)
{
    if (pStr == nullptr)
        return 0;
    for (const OaIfIniMstInfo* r = g_OaIfIniMstInfo; r->mStrName != nullptr; r++) {
        if (strcmp(r->mStrName, pStr) == 0) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "str(%s), mask(0x%x)", pStr, r->mMask);
            return r->mMask;
        }
    }
    return 0;
}

// On success the caller owns the list and must delete it. On failure after the argument check the
// output is null, so there is nothing to free.
OaRtn oaIfIniGetStrList(const xc8* pSecName, const xc8* pFieldName, UCfgStrList** ppStrList)
{
    Trace t("oaIfIniGetStrList");
    if (ppStrList == nullptr)
        return oaRtnInvalidParm;
    *ppStrList = nullptr;
    UCfgStrList* list = new (std::nothrow) UCfgStrList();
    if (list == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "create CfgStrList fail");
        return oaRtnFail;
    }
    const xc8* fname = oaIfIniGetCfgFileName();
    if (fname == nullptr || uCfgGetStrs(fname, pSecName, pFieldName, list, kSep) == 0) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "getStr fail(%s,%s)", pSecName != nullptr ? pSecName : "",
             pFieldName != nullptr ? pFieldName : "");
        delete list;
        return oaRtnFail;
    }
    *ppStrList = list;
    return oaRtnSuccess;
}

OaRtn oaIfIniGetOamcInfo(OaIfIniOamcInfoList* pInfoList)
{
    Trace t("oaIfIniGetOamcInfo");
    if (oaNullArg(kSrc, {{pInfoList, "pInfoList"}}))
        return oaRtnInvalidParm;
    // Four values are the minimum because the mask names after them are optional; without them the
    // mask gets no bits.
    return sReadList<OaIfIniOamcInfoList, OaIfIniOamcInfo>("OAMC_INFO", pInfoList, 4, "create OaIfIniOamcInfo fail",
                                                           sFillOamc);
}

OaRtn oaIfIniGetOammInfo(OaIfIniOammInfoList* pInfoList)
{
    Trace t("oaIfIniGetOammInfo");
    if (oaNullArg(kSrc, {{pInfoList, "pInfoList"}}))
        return oaRtnInvalidParm;
    // The host id is the fifth value and is required here, hence the minimum of 5.
    return sReadList<OaIfIniOammInfoList, OaIfIniConnInfo>("OAMM_INFO", pInfoList, 5, "create OaIfIniConnInfo fail",
                                                           sFillOamm);
}

OaRtn oaIfIniGetOmifInfo(OaIfIniConnInfo* pConnInfo)
{
    Trace t("oaIfIniGetOmifInfo");
    if (oaNullArg(kSrc, {{pConnInfo, "pConnInfo"}}))
        return oaRtnInvalidParm;
    UCfgStrList* values = nullptr;
    if (oaIfIniGetStrList("OMIF_INFO", "OMIF", &values) != oaRtnSuccess) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "get StrList fail");
        return oaRtnFail;
    }
    sCopyName(pConnInfo->mBlkInfo.mName, "OMIF");
    int n = 0;
    for (const UCfgStrCons* c = values->head; c != nullptr && n < 3; c = c->cdr, n++) {
        const xc8* v = c->car->value != nullptr ? c->car->value : "";
        if (n == 0)
            pConnInfo->mBlkInfo.mInstId = (xui32)oaUtilAtol(v);
        else if (n == 1)
            sCopyName(pConnInfo->mHostInfo.mName, v);
        else
            pConnInfo->mHostInfo.mPort = (xui16)oaUtilAtol(v);
    }
    delete values;
    if (oaUtilGetSystemId(&pConnInfo->mSysId) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "oaUtilGetSystemId() Fail.");
        return oaRtnFail;
    }
    // Values are stored as they are read, so a failure for too few of them leaves the caller's
    // structure partly filled.
    return n >= 3 ? oaRtnSuccess : oaRtnFail;
}

OaRtn oaIfIniGetCsmInfo(OaIfIniCsmType csmType, OaIfHostInfo* pHostInfo)
{
    Trace t("oaIfIniGetCsmInfo");
    if (oaNullArg(kSrc, {{pHostInfo, "pHostInfo"}}))
        return oaRtnInvalidParm;
    UCfgStrList* values = nullptr;
    // Any type other than oaIfIniCsmTypeOamm reads the OAMA key.
    if (oaIfIniGetStrList("CSM_INFO", csmType == oaIfIniCsmTypeOamm ? "OAMM" : "OAMA", &values) != oaRtnSuccess) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "get strList fail");
        return oaRtnFail;
    }
    int n = 0;
    for (const UCfgStrCons* c = values->head; c != nullptr && n < 2; c = c->cdr, n++) {
        const xc8* v = c->car->value != nullptr ? c->car->value : "";
        if (n == 0)
            sCopyName(pHostInfo->mName, v);
        else
            pHostInfo->mPort = (xui16)oaUtilAtol(v);
    }
    delete values;
    if (n < 2) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "get strList fail");
        return oaRtnFail;
    }
    return oaRtnSuccess;
}

OaRtn oaIfIniGetIfType(OaIfType* pIfType)
{
    Trace t("oaIfIniGetIfType");
    if (oaNullArg(kSrc, {{pIfType, "pIfType"}}))
        return oaRtnInvalidParm;
    xc8        word[128];
    const xc8* fname = oaIfIniGetCfgFileName();
    if (fname == nullptr || uCfgGetStr(fname, "IF_INFO", "IF_TYPE", word, sizeof(word), kSep) == 0) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "getStr fail");
        return oaRtnFail;
    }
    for (int i = 0; i < oaIfTypeMax; i++) {
        // The match is exact and case-sensitive. When no text fits, the caller's variable keeps
        // its old value.
        if (strcmp(word, g_OaIfIniIfTypeStr[i]) == 0) {
            *pIfType = (OaIfType)i;
            return oaRtnSuccess;
        }
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "unknown if type(%s)", word);
    return oaRtnFail;
}

OaRtn oaIfIniGetGeneralValue(const xc8* pField, xc8** pRetValue)
{
    Trace t("oaIfIniGetGeneralValue");
    if (oaNullArg(kSrc, {{pField, "pField"}, {pRetValue, "pRetValue"}}))
        return oaRtnInvalidParm;
    const xc8* fname = oaIfIniGetCfgFileName();
    if (fname == nullptr || uCfgGetStr(fname, "GENERAL", pField, pValue, sizeof(pValue), kGeneralSep) == 0) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "getStr fail");
        return oaRtnFail;
    }
    *pRetValue = pValue;
    return oaRtnSuccess;
}
