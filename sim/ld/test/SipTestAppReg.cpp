// The registrar mode of sip-test-app: REGISTER goes to the registration
// core, whose user an S-CSCF would be; here a script of it answers from a
// users file.
//
//   --reg --users FILE [--no-auth] [--bindings N] [--create] [--reg-key K]
//         [--table-id T] [--min-exp S] [--apply-ue-exp] [--auth-rereg]
//         [--trying] [--opaque] [--gruu] [--tgruu] [--service-route TEXT]
//         [--max-auth N] [--scscf]
//
// The users file holds one user a line, words of name=value ('#' begins a
// comment line):
//   prid=ID realm=R alg=md5|md5-sess password=P|ha1=H
//   prid=ID realm=R alg=aka|aka-sess nonce=N xres=HEX ik=HEX ck=HEX
//   prid=ID realm=R alg=zq nonce=N response=R
// each with impu=URI[,URI...] (at most 10), default=I (the default public
// identity's place, 0 when left out) and qop=auth|auth-int|auth,auth-int.
// A REGISTER finds its user by the Authorization's user name, else by its
// address of record among the public identities.
//
// The user: Registering hands the user's data over and asks the challenge
// (an unknown identity gets 403; with --no-auth the binding is accepted at
// once); Authenticated sets the public identities and accepts with 200;
// AuthFailed challenges again (refuses with 403 in Registered); Refreshed
// accepts; Deregistered answers a de-REGISTER with 200 and removes the
// binding, as it does for an expiry.
//
// --scscf plays the S-CSCF application as far as its context segment goes:
// the SIP capacity (counts, keys, clusters) is the S-CSCF's, as instance 0
// and creator, --bindings not needed; the S-CSCF context segment is made as
// scscf-ctx --create makes it; each binding gets a registration row (public
// identity, binding id, state, implicit set and its BCSM id, which becomes
// the binding's user pointer) written on every binding event and freed with
// the binding; an accepted "reg" subscription adds its id to the
// subscription context of the subscribed address.
//
// stdin: find AOR [C], findprid PRID [C], info ID, count [C], and the HA
// hooks load [C], sync [C], clear [C], on the app's cluster unless C is
// given. Event and message lines only when verbose; a message's text goes
// to the log masked, never a secret of the users file.
#include "SipTestAppReg.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string_view>

#include <map>
#include <memory>

#include "BASE/Util/USipMask.h"
#include "Bcm/BcmScscfCTX.h"
#include "Bcm/BcmUtil.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipRegCore/SipRegApi.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "SimLoop.h"

namespace regapp {
namespace {

using simloop::number;
using simloop::say;
using testapp::addrText;
using testapp::bare;
using testapp::protName;
using testapp::startLine;

struct User {
    SipAuthInfo                            auth;
    SipRegAssocUriList                     uris;
    std::vector<std::string>               canon; // the public identities, canonical
};

struct Opt {
    bool        reg = false;
    bool        noAuth = false;
    bool        scscf = false;
    std::string users;
    xui32       bindings = 0;
    bool        create = false;
    key_t       key = 0x5E6C0001;
    xi32        tableId = 0x11FF0008;
    // The parameter options in their order, applied to the defaults at the
    // start (the defaults read the configuration store).
    std::vector<std::pair<std::string, std::string>> parmArgs;
} gOpt;

// Never moved once read: no stray copy of a secret is left behind.
std::deque<User> gUsers;
int               gCluster = 0;
const bool*       gVerbose = nullptr;

bool verbose() { return gVerbose != nullptr && *gVerbose; }

// A text of the UE's for a line: secrets masked, control bytes escaped.
std::string shown(const xc8* text, size_t len)
{
    static xc8 out[4096];
    xui32      n = sipMsgUtilLogText(text, (xui32)len, out, sizeof(out));
    return std::string(out, n);
}
// A field of a fixed size, up to its NUL.
template <size_t N>
std::string shown(const xc8 (&field)[N])
{
    return shown(field, strnlen(field, N));
}

// --- Options -------------------------------------------------------------------------------------

// A parameter option applied to p; false when it is none or its value is bad.
bool applyParm(SipRegParm* p, const std::string& a, const char* v)
{
    Boolean* flag = a == "--apply-ue-exp" ? &p->mApplyExpiresOfUE
                    : a == "--auth-rereg" ? &p->mAuthReRegi
                    : a == "--trying"     ? &p->mSend100Trying
                    : a == "--opaque"     ? &p->mUseOpaque
                    : a == "--gruu"       ? &p->mUseGruu
                    : a == "--tgruu"      ? &p->mUseTempGruu
                                          : nullptr;
    unsigned long n = 0;
    if (flag != nullptr)
        *flag = uTrue;
    else if (v == nullptr)
        return false;
    else if (a == "--min-exp" && number(v, 0xFFFFFFFF, &n))
        p->mMinRegiExpires = (xui32)n;
    else if (a == "--max-auth" && number(v, 255, &n))
        p->mMaxAuthCnt = (xui8)n;
    else if (a == "--service-route" && strlen(v) < sizeof(p->mServiceRte)) {
        snprintf(p->mServiceRte, sizeof(p->mServiceRte), "%s", v);
        p->mSupportServiceRoute = uTrue;
    } else
        return false;
    return true;
}

bool isParmFlag(const std::string& a)
{
    SipRegParm p{};
    return applyParm(&p, a, nullptr);
}

int valueOption(const std::string& a, const char* v)
{
    unsigned long n = 0;
    SipRegParm    scratch{};
    if (a == "--users")
        gOpt.users = v;
    else if (a == "--bindings" && number(v, 1000000, &n) && n > 0)
        gOpt.bindings = (xui32)n;
    else if (a == "--reg-key" && number(v, 0x7FFFFFFF, &n) && n > 0)
        gOpt.key = (key_t)n;
    else if (a == "--table-id" && number(v, 0x7FFFFFFF, &n))
        gOpt.tableId = (xi32)n;
    else if (applyParm(&scratch, a, v))
        gOpt.parmArgs.emplace_back(a, v);
    else
        return -1;
    return 1;
}

// --- The users file ------------------------------------------------------------------------------

template <size_t N>
bool copyText(char (&to)[N], std::string_view v)
{
    if (v.empty() || v.size() >= N)
        return false;
    memcpy(to, v.data(), v.size());
    to[v.size()] = '\0';
    return true;
}

int hexDigit(char c)
{
    return isdigit((unsigned char)c) ? c - '0' : isxdigit((unsigned char)c) ? tolower((unsigned char)c) - 'a' + 10 : -1;
}

template <size_t N>
bool copyHex(char (&to)[N], xui16* len, std::string_view v)
{
    if (v.empty() || v.size() % 2 != 0 || v.size() / 2 > N)
        return false;
    for (size_t i = 0; i < v.size(); i += 2) {
        int hi = hexDigit(v[i]), lo = hexDigit(v[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        to[i / 2] = (char)(hi * 16 + lo);
    }
    *len = (xui16)(v.size() / 2);
    return true;
}

// One line of the file into u; the reason when it is refused (never a
// secret of the line).
const char* parseUser(const std::string& line, User* u)
{
    memset(&u->auth, 0, sizeof(u->auth));
    memset(&u->uris, 0, sizeof(u->uris));
    SipAuthInfo&             a = u->auth;
    std::string              alg, secret[4], impu, def = "0";
    bool                     ha1 = false;
    std::vector<std::string> w = simloop::words(line);
    // The copies of the secrets are wiped on every way out.
    struct Wipe {
        std::vector<std::string>& w;
        std::string*              s;
        ~Wipe()
        {
            for (std::string& x : w)
                explicit_bzero(x.data(), x.size());
            for (int i = 0; i < 4; i++)
                explicit_bzero(s[i].data(), s[i].size());
        }
    } wipe{w, secret};
    for (std::string_view x : w) {
        size_t eq = x.find('=');
        if (eq == std::string_view::npos)
            return "a word without '='";
        const std::string_view k = x.substr(0, eq), v = x.substr(eq + 1);
        // The secret words by their place: password, HA1 or nonce; XRES or
        // the response; IK; CK.
        static const std::pair<std::string_view, int> kSecret[] = {
            {"password", 0}, {"ha1", 0}, {"nonce", 0}, {"xres", 1}, {"response", 1}, {"ik", 2}, {"ck", 3}};
        auto s = std::find_if(std::begin(kSecret), std::end(kSecret), [&](auto& e) { return k == e.first; });
        if (s != std::end(kSecret)) {
            secret[s->second] = v;
            ha1 = k == "ha1" || (ha1 && k != "password");
        } else if (k == "prid") {
            if (!copyText(a.mPrid, v))
                return "bad prid";
        } else if (k == "realm") {
            if (!copyText(a.mRealm, v))
                return "bad realm";
        } else if (k == "alg")
            alg = v;
        else if (k == "impu")
            impu = v;
        else if (k == "default")
            def = v;
        else if (k == "qop") {
            a.mQopCnt = v == "auth" || v == "auth-int" ? 1 : v == "auth,auth-int" ? 2 : 0;
            a.mQop[0] = v == "auth-int" ? sipDigestQop_Auth_int : sipDigestQop_Auth;
            a.mQop[1] = sipDigestQop_Auth_int;
            if (a.mQopCnt == 0)
                return "bad qop";
        } else
            return "unknown word";
    }
    if (a.mPrid[0] == '\0' || a.mRealm[0] == '\0')
        return "no prid or realm";
    bool ok = false;
    if (alg == "md5" || alg == "md5-sess") {
        a.mAlg = alg == "md5" ? sipDigestAlg_MD5 : sipDigestAlg_MD5_sess;
        a.u.digestMD5.mChosen = ha1 ? 1 : 0;
        ok = ha1 ? secret[0].size() == 32 && copyText(a.u.digestMD5.u.mHA1, secret[0])
                 : copyText(a.u.digestMD5.u.mPasswd, secret[0]);
    } else if (alg == "aka" || alg == "aka-sess") {
        a.mAlg = alg == "aka" ? sipDigestAlg_AKAv1_MD5 : sipDigestAlg_AKAv1_MD5_sess;
        auto& k = a.u.digestAKA;
        ok = secret[0].size() < sizeof(k.mAuthInfo) && copyText(k.mAuthInfo, secret[0]) &&
             copyHex(k.mXres, &k.mXresLen, secret[1]) && copyHex(k.mIk, &k.mIkLen, secret[2]) &&
             copyHex(k.mCk, &k.mCkLen, secret[3]);
        k.mAuthInfoLen = (xui16)secret[0].size();
    } else if (alg == "zq") {
        a.mAlg = sipDigestAlg_MD5_ZQ;
        auto& z = a.u.digestMD5ZQ;
        ok = copyText(z.mNonce, secret[0]) && copyText(z.mResponse, secret[1]);
        z.mNonceLen = (xui16)secret[0].size();
    }
    if (!ok)
        return "bad alg or secret fields";
    for (size_t at = 0; !impu.empty() && at <= impu.size();) {
        size_t      c = impu.find(',', at);
        std::string one = impu.substr(at, c == std::string::npos ? std::string::npos : c - at);
        if (u->uris.mAssocUriCnt >= SIP_REG_MAX_ASSOC_URI ||
            !copyText(u->uris.mAssocUriList[u->uris.mAssocUriCnt], one))
            return "bad impu";
        u->uris.mAssocUriCnt++;
        if (c == std::string::npos)
            break;
        at = c + 1;
    }
    unsigned long d = 0;
    if (u->uris.mAssocUriCnt == 0 || !number(def.c_str(), u->uris.mAssocUriCnt - 1, &d))
        return "no impu or bad default";
    u->uris.mDefaultAorIdx = (xui8)d;
    return nullptr;
}

bool readUsers()
{
    if (gOpt.users.empty())
        return true;
    std::ifstream f(gOpt.users);
    if (!f) {
        say("fail: users %s (cannot read the file)", gOpt.users.c_str());
        return false;
    }
    std::string line;
    for (int n = 1; std::getline(f, line); n++) {
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#')
            continue;
        User        u;
        const char* why = parseUser(line, &u);
        explicit_bzero(line.data(), line.size());
        if (why != nullptr) {
            say("fail: users %s line %d (%s)", gOpt.users.c_str(), n, why);
            return false;
        }
        for (xui8 i = 0; i < u.uris.mAssocUriCnt; i++) {
            xc8 can[SIP_REG_URI_LEN];
            if (!sipRegUtilMakeCanonicalUri(u.uris.mAssocUriList[i], can, sizeof(can))) {
                say("fail: users %s line %d (impu is no URI)", gOpt.users.c_str(), n);
                return false;
            }
            u.canon.push_back(can);
        }
        gUsers.push_back(u);
        explicit_bzero(&u.auth, sizeof(u.auth));
    }
    say("users %zu", gUsers.size());
    return true;
}

// The user of a binding: by the Authorization's user name, else by the
// address of record.
const User* userOf(SipRegBindId id)
{
    static SipRegBindInfo info;
    if (sipRegGetBindingInfo(id, &info) != sipRtn_OK)
        return nullptr;
    for (const User& u : gUsers) {
        if (info.bit_mask & SipRegBindInfo_mPrid_present) {
            if (strcmp(u.auth.mPrid, info.mPrid) == 0)
                return &u;
            continue;
        }
        for (const std::string& c : u.canon)
            if (c == info.mAor)
                return &u;
    }
    return nullptr;
}

// --- The S-CSCF's contexts (--scscf) -------------------------------------------------------------

bool done(const char* what, SipRegBindId id, SipRtn r);

BcmScscfCtxMgr*                   gCtx = nullptr;
std::map<SipRegBindId, BcmBcsmId> gRows; // the registration row of each binding

void dropRow(SipRegBindId id)
{
    auto it = gRows.find(id);
    if (it == gRows.end())
        return;
    if (!gCtx->mRegMgr->mReset(bcmUtilGetClustId(it->second), bcmUtilGetUId(it->second)))
        say("fail: reg-row free bind=%#" PRIx64 " (%s)", (uint64_t)id, errorData.string);
    gRows.erase(it);
}

// The binding's registration row as the binding now is: taken at its first
// event, its BCSM id then the binding's user pointer; freed once the binding
// is gone.
void syncRow(SipRegBindId id)
{
    if (gCtx == nullptr)
        return;
    static SipRegBindInfo info;
    if (sipRegGetBindingInfo(id, &info) != sipRtn_OK) {
        dropRow(id);
        return;
    }
    auto rec = std::make_unique<BcmSRegCTX>();
    snprintf(rec->mPUID, sizeof(rec->mPUID), "%s", info.mAor);
    rec->mBindId = id;
    rec->mState = info.mBindState;
    sipRegGetAssocUriList(id, &rec->mIRS);
    const xui8 c = sipRegGetClustId(id);
    auto       it = gRows.find(id);
    xi32       uid = 0;
    if (it == gRows.end()) {
        if (gCtx->mRegMgr->mSet(c, &uid, rec.get()) == nullptr) {
            say("fail: reg-row bind=%#" PRIx64 " (%s)", (uint64_t)id, errorData.string);
            return;
        }
        it = gRows.emplace(id, bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, c, 0, uid)).first;
        done("user-ptr", id, sipRegSetUserPtr(id, (void*)(uintptr_t)it->second));
    }
    uid = bcmUtilGetUId(it->second);
    rec->mBcsm.mCtxId = it->second;
    if (!gCtx->mRegMgr->mModify(c, uid, rec.get()))
        say("fail: reg-row bind=%#" PRIx64 " (%s)", (uint64_t)id, errorData.string);
}

// --- The scripted user ---------------------------------------------------------------------------

bool done(const char* what, SipRegBindId id, SipRtn r)
{
    if (r != sipRtn_OK)
        say("fail: %s bind=%#" PRIx64 " (%s)", what, (uint64_t)id, STR_SipRtn(r));
    return r == sipRtn_OK;
}

// The UE hears 500 when the user cannot go on.
void accept(SipRegBindId id, const User* u)
{
    SipRegAssocUriList l = u->uris;
    if (done("assoc-uri", id, sipRegSetAssocUriList(id, &l)))
        done("accept", id, sipRegAcceptBinding(id, 200, 0));
    else
        done("reject", id, sipRegRejectBinding(id, 500, 0));
}

void onUserEvt(SipRegBindId id, SipRegBindEvt evt, SipMsgId msgId);

void onRegEvt(SipRegBindId id, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo*, xc8* text, xui32 len)
{
    if (verbose()) {
        SipRegBindState st = sipRegBindState_Max;
        sipRegGetBindingState(id, &st);
        say("reg event bind=%#" PRIx64 " %s state=%s%s%s", (uint64_t)id, bare(STR_SipRegBindEvt(evt)),
            st == sipRegBindState_Max ? "gone" : bare(STR_SipRegBindState(st)), text != nullptr ? " msg=" : "",
            text != nullptr ? startLine(text, len).c_str() : "");
    }
    onUserEvt(id, evt, msgId);
    syncRow(id);
}

void onUserEvt(SipRegBindId id, SipRegBindEvt evt, SipMsgId msgId)
{
    switch (evt) {
    case sipRegBindEvt_Registering: {
        const User* u = userOf(id);
        if (u == nullptr) {
            if (gOpt.noAuth)
                done("accept", id, sipRegAcceptBinding(id, 200, 0));
            else
                done("reject", id, sipRegRejectBinding(id, 403, 0));
        } else if (gOpt.noAuth) {
            accept(id, u);
        } else {
            SipAuthInfo a = u->auth;
            if (done("auth", id, sipRegSetAuth(id, &a, 0, 1)))
                done("challenge", id, sipRegReqAuth(id, 0));
            else
                done("reject", id, sipRegRejectBinding(id, 500, 0));
            explicit_bzero(&a, sizeof(a));
        }
        break;
    }
    case sipRegBindEvt_Authenticated:
        if (const User* u = userOf(id); u != nullptr)
            accept(id, u);
        else
            done("reject", id, sipRegRejectBinding(id, 403, 0));
        break;
    case sipRegBindEvt_AuthFailed: {
        // A registered binding's REGISTER failed its check: refused, the
        // binding stays as it was.
        SipRegBindState st = sipRegBindState_Max;
        if (sipRegGetBindingState(id, &st) == sipRtn_OK && st == sipRegBindState_Registered)
            done("refuse", id, sipRegRespond(id, 403, 0));
        else
            done("challenge", id, sipRegReqAuth(id, 0));
        break;
    }
    case sipRegBindEvt_Refreshed:
        done("accept", id, sipRegAcceptBinding(id, 200, 0));
        break;
    case sipRegBindEvt_Deregistered:
        if (msgId != 0)
            done("respond", id, sipRegRespond(id, 200, 0));
        done("remove", id, sipRegRemoveBinding(id));
        break;
    default:
        break;
    }
}

// One line per message of a binding, its masked text in the log.
void onRegTrace(SipRegBindId id, SipTraceInfo t)
{
    if (!verbose())
        return;
    say("reg %s%s bind=%#" PRIx64 " %s %s %s", t.mIsSend ? "SEND" : "RECV", t.mIsRetrans ? " RETRANSMIT" : "",
        (uint64_t)id, protName(t.mTpInfo.mProtocol), addrText(t.mTpInfo.mRemoteAddr).c_str(),
        startLine(t.mEncMsg, t.mEncMsgLen).c_str());
    static xc8 text[8192];
    xui32      n = sipMsgUtilLogText(t.mEncMsg, t.mEncMsgLen, text, sizeof(text));
    ULOG(LOG_MIN, MOD_APP, "sip-test-app", "bind=%#" PRIx64 " %s\n%.*s", (uint64_t)id, t.mIsSend ? "SEND" : "RECV",
         (int)n, text);
}

void onRemoved(SipRegBindId id)
{
    if (gCtx != nullptr)
        dropRow(id);
    if (verbose())
        say("reg removed bind=%#" PRIx64, (uint64_t)id);
}

// --- Console -------------------------------------------------------------------------------------

bool clusterWord(const std::vector<std::string>& w, size_t at, xui8* c)
{
    unsigned long n = (unsigned long)gCluster;
    if (w.size() > at + 1 || (w.size() == at + 1 && !number(w[at].c_str(), 255, &n)))
        return false;
    *c = (xui8)n;
    return true;
}

std::string idList(const SipRegBindId* ids, xui8 n)
{
    std::string s;
    char        b[24];
    for (xui8 i = 0; i < n && i < SIP_REG_MAX_BIND_PER_KEY; i++) {
        snprintf(b, sizeof(b), "%s%#" PRIx64, i == 0 ? "" : ",", (uint64_t)ids[i]);
        s += b;
    }
    return s;
}

void find(const std::vector<std::string>& w, const std::string& line, bool byPrid)
{
    xui8 c = 0;
    if (w.size() < 2 || !clusterWord(w, 2, &c)) {
        say("bad: %s", line.c_str());
        return;
    }
    const char*     what = byPrid ? "findprid" : "find";
    SipRegAor2Bind  a{};
    SipRegPrid2Bind p{};
    SipRtn          r = byPrid ? sipRegFindBindingByPrid(w[1].c_str(), c, &p)
                               : sipRegFindBindingByAor(w[1].c_str(), c, &a);
    if (r != sipRtn_OK)
        say("fail: %s %s (%s)", what, shown(w[1].data(), w[1].size()).c_str(), STR_SipRtn(r));
    else if (byPrid)
        say("%s %s count=%u ids=%s", what, shown(p.mPrid).c_str(), p.mBindCnt, idList(p.mBindList, p.mBindCnt).c_str());
    else
        say("%s %s count=%u ids=%s", what, shown(a.mAor).c_str(), a.mBindCnt, idList(a.mBindList, a.mBindCnt).c_str());
}

void info(const std::vector<std::string>& w, const std::string& line)
{
    char*          e = nullptr;
    SipRegBindId   id = w.size() == 2 ? strtoull(w[1].c_str(), &e, 0) : 0;
    static SipRegBindInfo b;
    if (w.size() != 2 || *e != '\0') {
        say("bad: %s", line.c_str());
        return;
    }
    SipRtn r = sipRegGetBindingInfo(id, &b);
    if (r != sipRtn_OK) {
        say("fail: info %s (%s)", w[1].c_str(), STR_SipRtn(r));
        return;
    }
    say("info bind=%#" PRIx64 " state=%s aor=%s contact=%s expires=%u call-id=%s prid=%s", (uint64_t)id,
        bare(STR_SipRegBindState(b.mBindState)), shown(b.mAor).c_str(),
        shown(b.mContact).c_str(), b.mExpires,
        shown(b.mSipCallId).c_str(),
        (b.bit_mask & SipRegBindInfo_mPrid_present) ? shown(b.mPrid).c_str() : "-");
}

void hook(const std::vector<std::string>& w, const std::string& line)
{
    xui8 c = 0;
    if (!clusterWord(w, 1, &c)) {
        say("bad: %s", line.c_str());
        return;
    }
    SipRtn r = w[0] == "load" ? sipRegLoadData(c) : w[0] == "sync" ? sipRegSyncWithUser(c) : sipRegClearData(c);
    if (r != sipRtn_OK)
        say("fail: %s clust=%u (%s)", w[0].c_str(), c, STR_SipRtn(r));
    else
        say("ok %s clust=%u", w[0].c_str(), c);
}

} // namespace

bool enabled() { return gOpt.reg; }

int option(int argc, char** argv, int* i)
{
    const std::string a = argv[*i];
    bool* flag = a == "--reg"       ? &gOpt.reg
                 : a == "--no-auth" ? &gOpt.noAuth
                 : a == "--create"  ? &gOpt.create
                 : a == "--scscf"   ? &gOpt.scscf
                                    : nullptr;
    if (flag != nullptr) {
        *flag = true;
        return 1;
    }
    if (isParmFlag(a)) {
        gOpt.parmArgs.emplace_back(a, "");
        return 1;
    }
    static const char* const kValued[] = {"--users", "--bindings", "--reg-key", "--table-id", "--min-exp",
                                          "--max-auth", "--service-route"};
    for (const char* v : kValued)
        if (a == v) {
            if (*i + 1 >= argc)
                return -1;
            return valueOption(a, argv[++*i]);
        }
    return 0;
}

bool checkOptions()
{
    // Every option of the mode asks for it.
    bool any = gOpt.noAuth || !gOpt.users.empty() || gOpt.bindings != 0 || gOpt.create || gOpt.scscf;
    return gOpt.reg ? gOpt.bindings != 0 || gOpt.scscf : !any;
}

bool scscf() { return gOpt.reg && gOpt.scscf; }

void scscfCapa(SipCapaInfo* capa)
{
    if (!scscf())
        return;
    SipCapaInfo s;
    bcmUtilGetSipCapa(SysType_scscf, &s);
    capa->mMaxBindNum = s.mMaxBindNum;
    capa->mRegShmKey = s.mRegShmKey;
    capa->mRegTableId[0] = s.mRegTableId[0];
    capa->mMaxCallNum = s.mMaxCallNum;
    capa->mMaxSubsNum = s.mMaxSubsNum;
    capa->mSubsShmKey = s.mSubsShmKey;
    capa->mSubsTableId[0] = s.mSubsTableId[0];
    capa->mDlgShmKey = s.mDlgShmKey;
    memcpy(capa->mDlgTableId, s.mDlgTableId, sizeof(capa->mDlgTableId));
    capa->mClustNum = s.mClustNum;
    memcpy(capa->mClustIDs, s.mClustIDs, sizeof(capa->mClustIDs));
    capa->mInstID = 0;
    capa->mCreateShm = uTrue;
}

void scscfSubscribed(const std::string& aor, SipSubsId id)
{
    if (gCtx == nullptr)
        return;
    if (aor.empty() || aor.size() > BCM_SCSCF_SUBS_KEY_LEN) {
        say("fail: subs-ctx %s (no key)", aor.c_str());
        return;
    }
    auto add = [&](BcmSSubsCTX* cur, BcmSSubsCTX* fresh) {
        BcmSSubsCTX* t = cur != nullptr ? cur : fresh;
        if (cur == nullptr)
            snprintf(fresh->mPUID, sizeof(fresh->mPUID), "%s", aor.c_str());
        if (t->mSubsCnt < BCM_MAX_SCSCF_SUBS)
            t->mSubs[t->mSubsCnt++].mSubsId = id;
        return cur != nullptr ? genShmHashEdit_Keep : genShmHashEdit_Insert;
    };
    if (!gCtx->mSubsMgr->mEdit((xui32)(id >> 56), aor.data(), (xui32)aor.size(), add))
        say("fail: subs-ctx %s (%s)", aor.c_str(), errorData.string);
}

void fillCapa(SipCapaInfo* capa, void* gss)
{
    capa->mMaxBindNum = gOpt.bindings;
    capa->mRegShmKey = gOpt.key;
    capa->mRegTableId[0] = gOpt.tableId;
    capa->mCreateShm = gOpt.create ? uTrue : uFalse;
    capa->mGssHandler = gss;
}

bool start(SipEntity* sip, int cluster, const bool* verbose)
{
    gCluster = cluster;
    gVerbose = verbose;
    if (!readUsers())
        return false;
    // The GRUU key comes from the store when it has one.
    if (!scfgIsOpen() && scfgOpen() != scfgRtnSucc)
        say("no configuration store: the built-in GRUU key is used");
    SipRegParm parm;
    sipRegGetDefaultParm(&parm);
    for (const auto& [a, v] : gOpt.parmArgs)
        applyParm(&parm, a, v.c_str());
    SipRtn      r;
    const char* step = "sipRegCoreInit";
    if ((r = sipRegCoreInit(sip, onRegEvt, parm)) == sipRtn_OK &&
        (step = "sipRegSetTraceFn", r = sipRegSetTraceFn(onRegTrace)) == sipRtn_OK &&
        (step = "sipRegSetCtxRemoveFn", r = sipRegSetCtxRemoveFn(onRemoved)) == sipRtn_OK) {
        if (!gOpt.scscf)
            return true;
        BcmScscfParam p;
        if (!BcmScscfCtxMgr::sCapaParam(&p)) {
            say("fail: S-CSCF capacity (more than two clusters)");
            return false;
        }
        p.mIsMaster = uTrue;
        gCtx = new BcmScscfCtxMgr(&p);
        if (gCtx->mIsValid)
            return true;
        delete gCtx;
        gCtx = nullptr;
        say("fail: S-CSCF contexts");
        return false;
    }
    say("fail: %s (%s)", step, STR_SipRtn(r));
    return false;
}

bool command(const std::vector<std::string>& w, const std::string& line)
{
    if (!gOpt.reg)
        return false;
    if (w[0] == "find" || w[0] == "findprid")
        find(w, line, w[0] == "findprid");
    else if (w[0] == "info")
        info(w, line);
    else if (w[0] == "count") {
        xui8  c = 0;
        xui32 n = 0;
        SipRtn r = clusterWord(w, 1, &c) ? sipRegGetBindingCnt(c, &n) : sipRtn_BadArg;
        if (r != sipRtn_OK)
            say("fail: %s (%s)", line.c_str(), STR_SipRtn(r));
        else
            say("count clust=%u binds=%u", c, n);
    } else if (w[0] == "load" || w[0] == "sync" || w[0] == "clear")
        hook(w, line);
    else
        return false;
    return true;
}

void stop()
{
    if (gOpt.reg && sipRegCoreTerm() != sipRtn_OK)
        say("fail: sipRegCoreTerm");
    // The creator's end removes the S-CSCF segment.
    gRows.clear();
    delete gCtx;
    gCtx = nullptr;
    for (User& u : gUsers)
        explicit_bzero(&u.auth, sizeof(u.auth));
    gUsers.clear();
}

const char* usage()
{
    return "[--reg --bindings N [--users FILE] [--no-auth] [--create] [--reg-key K] [--table-id T] [--min-exp S] "
           "[--apply-ue-exp] [--auth-rereg] [--trying] [--opaque] [--gruu] [--tgruu] [--service-route TEXT] "
           "[--max-auth N] [--scscf]]";
}

} // namespace regapp
