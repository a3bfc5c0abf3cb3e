/*
 * Turns the text of a routing rule into a Rule, sorts a request into a class, tests a rule against
 * it and fills the reply. parseRule finds the rule word in a table, takes its fixed words, then
 * hands each key=value word to option and checks at the end that what the type needs was given.
 * takes expects the class that clsOf derives from the request, and answer builds the response from
 * the chosen rule or from none. The functions keep no state between calls; the two tables are
 * constant.
 */
#include "NrcmRules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../icsm/SimTable.h"

namespace nrcm {

namespace {

// Indexed by Cls, both to print a class and to turn a name back into one, so the order must follow
// the enumerators, with "other" last.
const char* const kClsNames[] = {"roam", "capa", "trust", "route", "unavail", "transit", "mrf", "other"};

// Received text may lack its NUL: matched within its field only.
template <size_t N>
bool matches(const std::string& glob, const xc8 (&field)[N])
{
    // One byte more than the field, so a field filled to its last byte still gets a terminator.
    char t[N + 1];
    memcpy(t, field, N);
    t[N] = '\0';
    return simtable::glob(glob, t);
}

// Refuses text that leaves no room for the NUL and then leaves the field untouched: a field of 4
// takes "abc" but not "abcd".
template <size_t N>
bool put(xc8 (&field)[N], const std::string& v)
{
    if (v.size() >= N)
        return false;
    memcpy(field, v.c_str(), v.size() + 1);
    return true;
}

// The whole text has to be a decimal number within lo..hi; "12x" and "" are refused, and *v is
// written only on success.
bool num(const std::string& s, long lo, long hi, long* v)
{
    char* e = nullptr;
    long  n = strtol(s.c_str(), &e, 10);
    if (s.empty() || *e != '\0' || n < lo || n > hi)
        return false;
    *v = n;
    return true;
}

// Empty pieces are kept, so the result has one more element than there are separators: "a,,b"
// gives three, "" gives one empty piece.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t                   at = 0;
    for (size_t p; (p = s.find(sep, at)) != std::string::npos; at = p + 1)
        out.push_back(s.substr(at, p - at));
    out.push_back(s.substr(at));
    return out;
}

// "<dom>,<ip>,<port>", or "<ip>,<port>" with the domain given.
bool domAddr(const std::string& v, const std::string* dom, T_domainAddr* a)
{
    std::vector<std::string> p = split(v, ',');
    if (p.size() != (dom == nullptr ? 3u : 2u))
        return false;
    const std::string& d = dom == nullptr ? p[0] : *dom;
    // Second from the end is the IP in both forms. An IPv6 address has colons but no commas, so
    // the split leaves it whole.
    const std::string& ip = p[p.size() - 2];
    long               port = 0;
    if (ip.empty() || !num(p.back(), 1, 65535, &port) || !put(a->mDomain, d) || !put(a->mIP, ip))
        return false;
    a->mIPVer = ip.find(':') != std::string::npos ? ipVer_v6 : ipVer_v4;
    a->mPort = (xui16)port;
    a->mProto = domProtoType_UDP;
    return true;
}

// "<user>@<domain>"; without "@" the whole text is the user part.
bool addr(const std::string& v, T_addrInfo* a)
{
    // The last "@" divides, so "a@b@c" becomes user "a@b" and domain "c".
    size_t at = v.rfind('@');
    if (at == std::string::npos)
        return !v.empty() && put(a->mUserInfo, v);
    return put(a->mUserInfo, v.substr(0, at)) && put(a->mDomain, v.substr(at + 1));
}

struct Word {
    const char* name;
    Type        type;
    // For roam and trust the second of these words is the verdict, not a pattern.
    int         globs; // words before the options
};
const Word kWords[] = {{"roam", R_roam, 2},       {"trust", R_trust, 2}, {"capa", R_capa, 1},
                       {"route", R_route, 1},     {"unavail", R_unavail, 0}, {"transit", R_transit, 1},
                       {"mrf", R_mrf, 0},         {"fail", R_fail, 1},   {"silent", R_silent, 1}};

// The request a fail or silent rule names: a kind from 0 to 10 or a class.
bool target(const std::string& v, Rule* r)
{
    long k = 0;
    if (num(v, 0, NrcReq_max - 1, &k)) {
        r->kind = (xi32)k;
        return true;
    }
    // Stops before C_other, so "other" is refused as a name: takes reads C_other in cls as
    // "compare the kind instead".
    for (int c = C_roam; c < C_other; c++)
        if (v == kClsNames[c]) {
            r->cls = (Cls)c;
            return true;
        }
    return false;
}

// False for an unknown key, a key the rule type does not have and a bad value alike; parseRule
// reports all three as a bad option.
bool option(const std::string& key, const std::string& v, Rule* r)
{
    const Type t = r->type;
    long       n = 0;
    if (key == "fc" && (t == R_roam || t == R_trust || t == R_fail) && num(v, 0, 0x7fffffff, &n)) {
        r->fc = (xi32)n;
        r->hasFc = true;
        return true;
    }
    if (key == "str" && (t == R_roam || t == R_trust || t == R_fail))
        return put(r->str, v);
    // The parse result becomes routeTo, which parseRule later checks. A capa rule gives only IP
    // and port here, its domain being the rule's first word, so glob must be set before the
    // options are read.
    if (key == "ogt" && (t == R_route || t == R_unavail || t == R_transit || t == R_mrf || t == R_capa))
        return r->routeTo = domAddr(v, t == R_capa ? &r->glob : nullptr, &r->ogt);
    if (key == "routeto" && t == R_trust)
        return r->routeTo = domAddr(v, nullptr, &r->ogt);
    if (key == "step" && t == R_capa && num(v, 1, 0x7fffffff, &n)) {
        r->step = (xui32)n;
        return true;
    }
    if (key == "man" && t == R_capa) {
        // From here the rule takes only requests whose mandatory capabilities are all listed. An
        // empty "man=" fails, as its single empty piece is no number.
        r->anyMan = false;
        for (const std::string& c : split(v, ',')) {
            if (!num(c, -0x7fffffffL, 0x7fffffff, &n))
                return false;
            r->man.push_back((xi32)n);
        }
        return true;
    }
    if (key == "chgcd" && (t == R_trust || t == R_transit))
        return r->chgCd = addr(v, &r->cd);
    if (key == "chgto" && (t == R_trust || t == R_transit))
        return r->chgTo = addr(v, &r->to);
    if (key == "chgcg" && t == R_trust)
        return r->chgCg = addr(v, &r->cg);
    if (key == "paid" && t == R_trust)
        return r->paid = addr(v, &r->pai);
    return false;
}

} // namespace

const char* clsName(Cls c)
{
    return kClsNames[c <= C_other ? c : C_other];
}

Cls clsOf(const CSCF_Tran_RQ& rq)
{
    switch (rq.mNrcReq) {
    case NrcReq_i_register_chk_RoamingNetwork: return C_roam;
    case NrcReq_i_uaa_capaSelection: return C_capa;
    case NrcReq_i_invite_chk_ioi: return C_trust;
    case NrcReq_x_mrf_routing: return C_mrf;
    case NrcReq_i_routing:
        // A server name decides first; mUnavailHSS counts only when the name is empty.
        if (rq.mServerName_from_LIR[0] != '\0')
            return C_route;
        return rq.mUnavailHSS != uFalse ? C_unavail : C_transit;
    default: return C_other;
    }
}

const char* typeName(Type t)
{
    for (const Word& x : kWords)
        if (x.type == t)
            return x.name;
    return "";
}

// *r is reset first and filled step by step, so after false it may hold half a rule; *why is
// written only on failure.
bool parseRule(const std::vector<std::string>& w, Rule* r, std::string* why)
{
    *r = Rule();
    const Word* k = nullptr;
    for (const Word& x : kWords)
        if (!w.empty() && w[0] == x.name)
            k = &x;
    if (k == nullptr) {
        *why = "unknown rule " + (w.empty() ? std::string() : w[0]);
        return false;
    }
    r->type = k->type;
    if (w.size() < (size_t)k->globs + 1) {
        *why = std::string(k->name) + ": words missing";
        return false;
    }
    if (k->globs >= 1)
        r->glob = w[1];
    if (r->type == R_roam || r->type == R_trust) {
        const std::string& v = w[2];
        const char*        y = r->type == R_roam ? "allow" : "trusted";
        const char*        n = r->type == R_roam ? "deny" : "untrusted";
        if (v != y && v != n) {
            *why = std::string(k->name) + ": " + y + " or " + n + " expected";
            return false;
        }
        r->yes = v == y;
        // Only a denied roam fails; an untrusted trust rule still gives a normal answer, with
        // mIsTrust false.
        r->fails = r->type == R_roam && !r->yes;
    }
    if ((r->type == R_fail || r->type == R_silent) && !target(r->glob, r)) {
        *why = std::string(k->name) + ": a kind (0-10) or a class expected, not " + r->glob;
        return false;
    }
    r->fails = r->fails || r->type == R_fail;
    // Options start after the rule word and its fixed words: at index 3 for roam, at 1 for mrf.
    for (size_t i = (size_t)k->globs + 1; i < w.size(); i++) {
        // Split at the first "=", so a value may itself contain one.
        size_t eq = w[i].find('=');
        if (eq == std::string::npos || !option(w[i].substr(0, eq), w[i].substr(eq + 1), r)) {
            *why = std::string(k->name) + ": bad option " + w[i];
            return false;
        }
    }
    // Zero can only mean "not given", since option accepts steps from 1.
    if (r->type == R_capa && r->step == 0) {
        *why = "capa: step= missing";
        return false;
    }
    // Compares by enumerator order, so reordering Type changes which rules must have ogt=.
    if ((r->type >= R_capa && r->type <= R_mrf) && !r->routeTo) {
        *why = std::string(k->name) + ": ogt= missing";
        return false;
    }
    return true;
}

bool takes(const Rule& r, const CSCF_Tran_RQ& rq, Cls c)
{
    switch (r.type) {
    case R_roam: return c == C_roam && matches(r.glob, rq.mVisitedNetworkID);
    case R_trust:
        // The IP is matched only when the request has no domain.
        return c == C_trust && (rq.mIncAddr.mDomain[0] != '\0' ? matches(r.glob, rq.mIncAddr.mDomain)
                                                                : matches(r.glob, rq.mIncAddr.mIP));
    case R_capa: {
        if (c != C_capa || r.step != stepOf(rq))
            return false;
        if (r.anyMan)
            return true;
        // The count comes with the request, so it is capped at the array's size.
        const xui32 n = rq.mCapaInfo.mManCapaCnt < CSCF_CAPA_MAX ? rq.mCapaInfo.mManCapaCnt : CSCF_CAPA_MAX;
        for (xui32 i = 0; i < n; i++) {
            bool offered = false;
            // With man=1,2 a request needing 1 is taken and one needing 1 and 3 is not; a request
            // needing none is taken.
            for (xi32 m : r.man)
                offered = offered || m == rq.mCapaInfo.mManCapa[i];
            if (!offered)
                return false;
        }
        return true;
    }
    case R_route: return c == C_route && matches(r.glob, rq.mServerName_from_LIR);
    case R_unavail: return c == C_unavail;
    case R_transit: {
        if (c != C_transit)
            return false;
        // The Request-URI as "user@domain", or the domain alone.
        char        t[2 * sizeof(rq.mCdAddr.mUserInfo) + 2];
        const int   u = (int)strnlen(rq.mCdAddr.mUserInfo, sizeof(rq.mCdAddr.mUserInfo));
        const int   d = (int)strnlen(rq.mCdAddr.mDomain, sizeof(rq.mCdAddr.mDomain));
        snprintf(t, sizeof(t), "%.*s%s%.*s", u, rq.mCdAddr.mUserInfo, u > 0 ? "@" : "", d, rq.mCdAddr.mDomain);
        return simtable::glob(r.glob, t);
    }
    case R_mrf: return c == C_mrf;
    case R_fail:
    case R_silent: return r.cls != C_other ? r.cls == c : r.kind == rq.mNrcReq;
    }
    return false;
}

// A null r means no rule matched and yields a failure naming the class. rs is not cleared here, so
// fields of branches not entered keep the caller's values.
void answer(const Rule* r, const CSCF_Tran_RQ& rq, Cls c, CSCF_Tran_RS* rs)
{
    rs->mCallID = rq.mCallID;
    rs->mSubID = rq.mSubID;
    rs->mSysType = rq.mSysType;
    rs->mBcsmDir = rq.mBcsmDir;
    rs->mNrcRequested = rq.mNrcReq;
    rs->mTrcJob = rq.mTrcJob;
    if (c == C_roam || c == C_trust) {
        rs->mIncAddr = rq.mIncAddr;
        rs->mIncAddr.mIsTrust = r != nullptr && r->yes ? uTrue : uFalse;
    }
    if (c == C_capa)
        rs->mSCapaPriority = stepOf(rq);
    // Leaves before any routing or address change is written.
    if (r == nullptr || r->fails) {
        rs->mTodoNrc = TodoNrc_fail;
        rs->mFailCode = (B_failCode)(r != nullptr ? r->fc : FC_routing_fail);
        // Copies as many bytes as mFailStr holds, so r->str must not be the shorter of the two.
        if (r != nullptr)
            memcpy(rs->mFailStr, r->str, sizeof(rs->mFailStr));
        else
            snprintf(rs->mFailStr, sizeof(rs->mFailStr), "no rule for %s", clsName(c));
        return;
    }
    // A trust rule with routeto= is answered as routed, one without it as merely allowed.
    rs->mTodoNrc = r->routeTo ? TodoNrc_routeTo : TodoNrc_chkAllowed;
    if (r->hasFc)
        rs->mFailCode = (B_failCode)r->fc;
    if (r->routeTo)
        rs->mOgtAddr = r->ogt;
    if (r->chgCd) {
        rs->mChgFlag = uTrue;
        rs->mChgCdAddr = r->cd;
    }
    if (r->chgTo) {
        rs->mChgToFlag = uTrue;
        rs->mChgToAddr = r->to;
    }
    // The originating half reads the calling address under mChgFlag.
    if (r->chgCg) {
        rs->mChgFlag = uTrue;
        rs->mChgCgFlag = uTrue;
        rs->mChgCgAddr = r->cg;
    }
    if (r->paid) {
        rs->mPAssertedIDChgFlag = uTrue;
        rs->mPAssertedID = r->pai;
    }
}

} // namespace nrcm
