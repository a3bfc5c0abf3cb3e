// Routing requests to the number-routing block; called-number normalisation.
#include "CscfCom/CcNrcApp.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "BASE/Util/ULog.h"
#include "CscfCom/CcIpc.h"
#include "CscfCom/CcSysParaShm.h"
#include "CcIpcVC.h"

ScfgRtn (*CcNrcCalls::sOpen)() = scfgOpen;
ScfgRtn (*CcNrcCalls::sMyHostID)(xHostID*) = scfgGetMyHostID;
ScfgRtn (*CcNrcCalls::sBlkID)(const xc8*, xBlockID*) = scfgGetBlkID;
ScfgRtn (*CcNrcCalls::sBlkInfo)(xBlockID, ScfgBlkInfo*) = scfgGetBlkInfo;
HaRtn (*CcNrcCalls::sVClustByHostBlk)(xHostID, const xc8*, HaVClust**, xui32*) = haGetVClustByHostBlk;
HaRtn (*CcNrcCalls::sVClust)(xVClustID, HaVClust*) = haGetVClust;
HaRtn (*CcNrcCalls::sHostID)(xVServerID, xHostID*) = haGetHostID;

namespace {

const char kSrc[] = "CcNrcApp";

// What nrcAppSend found, for the life of the process.
xui32       sVcId = 0;   // 0: not found yet; 254: HA failed, never asked again
xBlockID    sBlkId = 0;  // 0: not looked up yet
ScfgBlkInfo sNRCM = {};
xui32       sInstId = 0; // the instance used last
xi32        sIpcRdmID = 15;
// The instance count as used (0 when the block record's is 0 or less), and
// its reciprocal for the modulo: the count is fixed once looked up, and a
// hardware division was the largest cost of a routing request.
xui32 sMax = 0;
xui64 sMaxInv = 0;

// a % sMax for sMax >= 1: exact for every 32-bit a (multiply by the 64-bit
// reciprocal, keep the fraction, scale it back by the count).
inline xui32 modMax(xui32 a)
{
    xui64 frac = sMaxInv * a;
    return (xui32)(((unsigned __int128)frac * sMax) >> 64);
}

constexpr xui32 kVcHaFailed = 254;
constexpr xui32 kAnyInst = 255;

[[gnu::noinline, gnu::cold]] void findCluster(const char* fn)
{
    xHostID me = 0;
    CcNrcCalls::sMyHostID(&me);
    HaVClust* list = nullptr;
    xui32     n = 0;
    if (CcNrcCalls::sVClustByHostBlk(me, "NRCM", &list, &n) != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> haGetVClustByBlkName fail blk(NRCM)", fn);
        sVcId = kVcHaFailed;
        return;
    }
    for (xui32 i = 0; list != nullptr && i < n; i++) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "%s blk(%s) has VCID(%d)", fn, "NRCM", (int)list[i].mID);
        HaVClust vc;
        if (CcNrcCalls::sVClust(list[i].mID, &vc) != haRtn_SUCCESS)
            continue;
        xui32 servers = vc.mVServerNum < 2 ? vc.mVServerNum : 2;
        for (xui32 k = 0; k < servers; k++) {
            xHostID h = 0;
            // The last matching cluster wins.
            if (CcNrcCalls::sHostID(vc.mVServerID[k], &h) == haRtn_SUCCESS && h == me)
                sVcId = list[i].mID;
        }
    }
}

[[gnu::noinline, gnu::cold]] void findBlock(const char* fn)
{
    CcNrcCalls::sOpen();
    CcNrcCalls::sBlkID("NRCM", &sBlkId);
    CcNrcCalls::sBlkInfo(sBlkId, &sNRCM);
    // The count is a signed byte; a count of 0 or less is never divided by.
    xi32 cnt = (xi8)sNRCM.mMaxInst;
    // Found once per process: a note, unless there is no instance to send to.
    const unsigned int lev = cnt > 0 ? LOG_DEB0 : LOG_MIN;
    ULOG(lev, MOD_APP, kSrc, "<%s> scfgGetBlkID(NRCM) is %d mMaxInst(%d)", fn, (int)sBlkId, (int)(xi8)sNRCM.mMaxInst);
    sMax = cnt > 0 ? (xui32)cnt : 0;
    sMaxInv = sMax > 0 ? ~(xui64)0 / sMax + 1 : 0;
}

// The second attempt, to any instance, and the line when it fails too.
[[gnu::noinline, gnu::cold]] Boolean retryAnyInst(xui32 msgID, xui16 len, IpcMsg* msg)
{
    if (ipcAppSend2VC(msgID, len, sVcId, sBlkId, kAnyInst, IpcAddrChoice_VirClustAct, &sIpcRdmID, msg, 0))
        return uTrue;
    ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> Fail vc(%d) blk(%d) msgID(%x)", "nrcAppSend", (int)sVcId, (int)sBlkId, msgID);
    return uFalse;
}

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

std::string join(std::initializer_list<std::string_view> parts)
{
    std::string s;
    for (std::string_view v : parts)
        s.append(v.data(), v.size());
    return s;
}

std::string_view tail(const std::string& s, size_t from)
{
    return std::string_view(s).substr(from);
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
    std::string cc = join({"+", p.country}), tv = join({p.toll, p.video}), out;
    bool        own = false;
    if (work[0] == '+') {
        if (startsWith(work, cc)) {
            own = true;
            out = join({p.toll, tail(work, cc.size())});
            // The video access code goes in front of the toll code.
            if (startsWith(out, tv))
                out = join({p.video, p.toll, tail(out, tv.size())});
        } else {
            out = join({p.intl, tail(work, 1)});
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
    std::string vt = join({p.video, p.toll}), vi = join({p.video, p.intl}), out;
    bool        write = true;
    if (startsWith(work, p.intl))
        out = join({"+", tail(work, p.intl.size())});
    else if (startsWith(work, p.toll))
        out = join({"+", p.country, tail(work, p.toll.size())});
    else if (startsWith(work, vi))
        write = false; // no global form is settled for these: the output stays as passed
    else if (startsWith(work, vt))
        out = join({"+", p.country, p.video, tail(work, vt.size())});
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

void ccNrcAppReset()
{
    sVcId = 0;
    sBlkId = 0;
    sNRCM = ScfgBlkInfo{};
    sInstId = 0;
    sIpcRdmID = 15;
    sMax = 0;
    sMaxInv = 0;
}

Boolean nrcAppSend(xui32 msgID, xi32 bodysize, IpcMsg* msg)
{
    if (__builtin_expect(sVcId == 0, 0))
        findCluster("nrcAppSend");
    if (__builtin_expect(sBlkId == 0, 0))
        findBlock("nrcAppSend");
    const IpcMsg* m = msg != nullptr ? msg : g_IpcMsg;
    if (msgID == CSCF_rqTran && m != nullptr) {
        xui32 callLow;
        memcpy(&callLow, m->mBody, sizeof(callLow));
        sInstId = sMax > 0 ? modMax(callLow) : 0;
    } else {
        sInstId = sInstId + 1 >= sMax ? 0 : sInstId + 1;
    }
    xui16 len = (xui16)bodysize;
    if (__builtin_expect(ccIpcSend2VC(msgID, len, sVcId, sBlkId, sInstId, IpcAddrChoice_VirClustAct, &sIpcRdmID, msg,
                                      0),
                         1))
        return uTrue;
    return retryAnyInst(msgID, len, msg);
}
