// Called-number normalisation over the numbering plan.
#include "CscfCom/CcNrcApp.h"

#include <cstring>
#include <string>

#include "BASE/Util/ULog.h"
#include "CscfCom/CcSysParaShm.h"

namespace {

const char kSrc[] = "CcNrcApp";

// The four access codes, each at most 10 characters.
struct Plan {
    std::string country, toll, intl, video;
};

std::string code(const xc8* field)
{
    return std::string(field, strnlen(field, CSCF_NUMPLAN_CODE_LEN));
}

Plan plan(const char* fn)
{
    if (R_CSCF_NUM_PLAN* p = cscfDHGetNumPlan(1))
        return {code(p->C_COUNTRY_CODE), code(p->C_TOLL_ACCESS_CODE), code(p->C_INTL_ACCESS_CODE),
                code(p->C_VIDEO_ACCESS_CODE)};
    Plan d{"82", "0", "00", "*"};
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> NUMBERING PLAN is Not Accessable !!!", fn);
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> default local::local::%s %s %s %s ", fn, d.country.c_str(), d.toll.c_str(),
         d.intl.c_str(), d.video.c_str());
    return d;
}

std::string field(const xc8* f)
{
    return std::string(f, strnlen(f, CC_ADDR_FIELD_LEN));
}

bool startsWith(const std::string& s, const std::string& pre)
{
    return s.compare(0, pre.size(), pre) == 0;
}

// The common first steps: refusals, the plan and the dialable characters.
bool prepare(const char* fn, T_addrInfo* oAddr, T_addrInfo* iAddr, Plan* p, std::string* work)
{
    if (oAddr == nullptr || iAddr == nullptr)
        return false;
    if (iAddr->mDomain[0] != '\0') {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> Input mCdAddr->mDomain is NOTNULL,", fn);
        return false;
    }
    if (iAddr->mUserInfo[0] == '\0') {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> Input mCdAddr->mUserInfo is NULL", fn);
        return false;
    }
    *p = plan(fn);
    work->clear();
    for (char c : field(iAddr->mUserInfo)) {
        if ((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+')
            *work += c;
    }
    return !work->empty();
}

// A result that fits the field replaces the output's number.
bool fits(const char* fn, const std::string& out)
{
    if (out.size() < CC_ADDR_FIELD_LEN)
        return true;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> result of %zu characters does not fit mUserInfo(%zu)", fn, out.size(),
         CC_ADDR_FIELD_LEN - 1);
    return false;
}

Boolean changed(const char* fn, const T_addrInfo* oAddr, const T_addrInfo* iAddr)
{
    if (field(oAddr->mUserInfo) == field(iAddr->mUserInfo)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> mCdAddr and mChgCdAddr are equal!", fn);
        return uFalse;
    }
    return uTrue;
}

} // namespace

Boolean ccNumberNormalize_Global2Local(T_addrInfo* oAddr, T_addrInfo* iAddr)
{
    const char* fn = "ccNumberNormalize_Global2Local";
    Plan        p;
    std::string work;
    if (!prepare(fn, oAddr, iAddr, &p, &work))
        return uFalse;
    std::string cc = "+" + p.country, tv = p.toll + p.video, out;
    bool        own = false;
    if (work[0] == '+') {
        if (startsWith(work, cc)) {
            own = true;
            out = p.toll + work.substr(cc.size());
            // The video access code goes in front of the toll code.
            if (startsWith(out, tv))
                out = p.video + p.toll + out.substr(tv.size());
        } else {
            out = p.intl + work.substr(1);
        }
    } else {
        out = work;
    }
    if (!fits(fn, out))
        return uFalse;
    if (own)
        snprintf(oAddr->mPhoneContext, sizeof(oAddr->mPhoneContext), "%s", cc.c_str());
    memcpy(oAddr->mUserInfo, out.c_str(), out.size() + 1);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> mCdAddr(%s)--> mChgCdAddr(%s)", fn, field(iAddr->mUserInfo).c_str(),
         out.c_str());
    return changed(fn, oAddr, iAddr);
}

Boolean ccNumberNormalize_Local2Global(T_addrInfo* oAddr, T_addrInfo* iAddr)
{
    const char* fn = "ccNumberNormalize_Local2Global";
    Plan        p;
    std::string work;
    if (!prepare(fn, oAddr, iAddr, &p, &work))
        return uFalse;
    std::string vt = p.video + p.toll, vi = p.video + p.intl, out;
    bool        write = true;
    if (startsWith(work, p.intl))
        out = "+" + work.substr(p.intl.size());
    else if (startsWith(work, p.toll))
        out = "+" + p.country + work.substr(p.toll.size());
    else if (startsWith(work, vi))
        write = false; // no global form is settled for these: the output stays as passed
    else if (startsWith(work, vt))
        out = "+" + p.country + p.video + work.substr(vt.size());
    else
        out = work;
    if (write) {
        if (!fits(fn, out))
            return uFalse;
        memcpy(oAddr->mUserInfo, out.c_str(), out.size() + 1);
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> mCdAddr(%s) --> mChgCdAddr(%s)", fn, field(iAddr->mUserInfo).c_str(),
         field(oAddr->mUserInfo).c_str());
    return changed(fn, oAddr, iAddr);
}
