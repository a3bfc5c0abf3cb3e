// The subscription mode of sip-test-app: SUBSCRIBE, NOTIFY and REFER go to
// the dialog layer and through it to the subscription manager, whose user
// an S-CSCF would be; here a script of it.
//
//   --subs N [--pkgs LIST] [--subs-key K]
//
// N is the subscription pool's capacity; --pkgs the event packages served
// (default "reg"), --subs-key the segment's key. Instance 0 creates the
// segments it opens.
//
// The notifier: Subscribing gives the dialog this side's tag and contact,
// then accepts with 200; Subscribed sends a NOTIFY, active, with a small
// reginfo body for the subscribed address; Refreshed accepts; Unsubscribing
// accepts and sends a terminating NOTIFY; RefreshSubsExpired sends one too
// (both with reason timeout).
// The subscriber: stdin "subscribe TO REQURI ADDR:PORT [EXPIRES]" creates a
// subscription to the first package over UDP and sends its SUBSCRIBE
// ("ok subscribe id=ID"); every Notified is accepted with 200;
// "unsubscribe ID" sends the SUBSCRIBE with Expires 0; "subs-info ID"
// prints a subscription.
// Verbose, one line per event ("subs event id=ID NAME state=STATE ...") and
// per message of a subscription ("subs SEND|RECV id=ID ..."); failures
// always.
#include "SipTestAppSubs.h"

#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipSubsMgr/SipSubsApi.h"
#include "SimLoop.h"
#include "SipTestAppReg.h"

namespace subsapp {
namespace {

using simloop::number;
using simloop::say;
using testapp::addrText;
using testapp::bare;
using testapp::protName;
using testapp::startLine;

struct Opt {
    xui32       subs = 0;
    std::string pkgs = "reg";
    bool        pkgsGiven = false;
    key_t       key = 0x5E6C0002;
    bool        keyGiven = false;
    xi32        tableId = 0x11FF0009;
} gOpt;

SipTpInfo   gLocal{};
const bool* gVerbose = nullptr;
xui32       gSeq = 0;      // tags, Call-IDs and reginfo versions of this process
std::string gPkg;          // the package this side subscribes to

bool verbose() { return gVerbose != nullptr && *gVerbose; }

std::string hexId(SipSubsId id)
{
    char b[24];
    snprintf(b, sizeof(b), "%#" PRIx64, (uint64_t)id);
    return b;
}

bool done(const char* what, SipSubsId id, SipRtn r)
{
    if (r != sipRtn_OK)
        say("fail: %s id=%s (%s)", what, hexId(id).c_str(), STR_SipRtn(r));
    return r == sipRtn_OK;
}

// This side's contact: the distributor's SIP address.
std::string contact()
{
    std::string h = gLocal.mLocalAddr.mHost.mValue;
    if (gLocal.mLocalAddr.mHost.mType == sipHostType_IPv6)
        h = "[" + h + "]";
    return "<sip:sip-test-app@" + h + ":" + std::to_string(gLocal.mLocalAddr.mPort) + ">";
}

// The address inside a name-addr, without brackets and parameters.
std::string bareUri(const char* u)
{
    std::string s = u;
    size_t      lt = s.find('<');
    if (lt != std::string::npos)
        s = s.substr(lt + 1, s.find('>', lt) - lt - 1);
    return s.substr(0, s.find(';'));
}

// --- The scripted notifier -----------------------------------------------------------------------

// A NOTIFY of the subscription in the given state, with the reginfo of the
// subscribed address as its body.
void notify(SipSubsId id, SipSubsStateVal st, SipSubsEventRsnVal rsn)
{
    static SipSubsInfo info;
    SipMsgId           m = 0;
    SipRtn             r = sipSubsGetInfo(id, &info);
    if (r == sipRtn_OK)
        r = sipSubsMakeReq(id, sipMethod_NOTIFY, &m);
    if (r == sipRtn_OK)
        r = sipSubsAddSubsStateHdr(id, m, st, rsn, 0);
    if (r == sipRtn_OK) {
        const std::string aor = bareUri(info.mLocalUri);
        const xui32       version = ++gSeq;
        char              body[512];
        int               n = snprintf(body, sizeof(body),
                                       "<?xml version=\"1.0\"?>\r\n"
                                       "<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"%u\" "
                                       "state=\"full\">\r\n"
                                       "<registration aor=\"%s\" id=\"r%u\" state=\"%s\"/>\r\n</reginfo>\r\n",
                                       version, aor.c_str(), version,
                                       st == sipSubsStateVal_Terminated ? "terminated" : "active");
        xc8 ct[] = "Content-Type", type[] = "application/reginfo+xml";
        if (n < 0 || (size_t)n >= sizeof(body))
            r = sipRtn_InternalErr;
        if (r == sipRtn_OK)
            r = sipMsgAddHdrValue(m, ct, SipMsgHdrValue{type, (xui32)strlen(type)}, uTrue);
        if (r == sipRtn_OK)
            r = sipMsgSetBody(m, SipMsgBody{body, (xui32)n});
    }
    if (r != sipRtn_OK) {
        if (m != 0)
            sipMsgDelete(m);
        done("notify", id, r);
        return;
    }
    // The command owns the message from here, also when it fails.
    done("notify", id, sipSubsNotify(id, m));
}

void onNotifierEvt(SipSubsId id, const SipSubsEvt& e, const SipSubsInfo& info)
{
    switch (e.evtId) {
    case sipSubsEvtId_Subscribing: {
        // A new dialog takes this side's tag and contact before its first
        // answer; one a set shares has them already.
        SipSubsLocalInfo li{};
        li.bit_mask = SIP_SUBS_LOCAL_TARGET | SIP_SUBS_LOCAL_TAG;
        snprintf(li.mLocalTarget, sizeof(li.mLocalTarget), "%s", contact().c_str());
        snprintf(li.mLocalTag, sizeof(li.mLocalTag), "sn%d-%u", (int)getpid(), ++gSeq);
        const bool tagged = (info.bit_mask & SIP_SUBS_INFO_LOCAL_TAG) != 0 && info.mLocalTag[0] != '\0';
        if (tagged || done("local-info", id, sipSubsSetLocalInfo(id, &li))) {
            if (done("accept", id, sipSubsAccept(id, 200, 0)) && strcmp(info.mEvtPkg, "reg") == 0)
                regapp::scscfSubscribed(bareUri(info.mLocalUri), id);
        } else
            done("reject", id, sipSubsReject(id, 500, 0));
        break;
    }
    case sipSubsEvtId_Subscribed:
        notify(id, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown);
        break;
    case sipSubsEvtId_Refreshed:
        done("accept", id, sipSubsAccept(id, 200, 0));
        break;
    case sipSubsEvtId_Unsubscribing:
        if (done("accept", id, sipSubsAccept(id, 200, 0)))
            notify(id, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout);
        break;
    case sipSubsEvtId_RefreshSubsExpired:
        notify(id, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout);
        break;
    default:
        break;
    }
}

void onEvt(SipSubsId id, SipSubsEvt e, SipMsgId, SipTpInfo*, xc8* text, xui16 len)
{
    SipSubsState st = sipSubsState_Max;
    SipSubsInfo  info{};
    bool         known = sipSubsGetInfo(id, &info) == sipRtn_OK;
    sipSubsGetState(id, &st);
    if (verbose()) {
        std::string more;
        if (e.evtId == sipSubsEvtId_Notified)
            more = std::string(" substate=") + bare(STR_SipSubsStateVal(e.evtInfo.subsNotified.state));
        else if (e.evtId == sipSubsEvtId_Terminated)
            more = std::string(" rsn=") + bare(STR_SipSubsUnsubsRsn(e.evtInfo.subsTerminated.rsn));
        else if (e.evtId == sipSubsEvtId_SubsAccepted)
            more = " expires=" + std::to_string(e.evtInfo.subsAccepted.expires);
        say("subs event id=%s %s state=%s%s%s%s", hexId(id).c_str(), bare(STR_SipSubsEvtId(e.evtId)),
            st == sipSubsState_Max ? "gone" : bare(STR_SipSubsState(st)), more.c_str(), text != nullptr ? " msg=" : "",
            text != nullptr ? startLine(text, len).c_str() : "");
    }
    if (!known)
        return;
    if (info.mType == sipSubsType_Notifier) {
        onNotifierEvt(id, e, info);
        return;
    }
    if (e.evtId == sipSubsEvtId_Notified)
        done("accept-notify", id, sipSubsAcceptNotify(id, 200, 0));
}

// One line per message of a subscription, its masked text in the log.
void onTrace(SipSubsId id, SipTraceInfo t)
{
    if (!verbose())
        return;
    say("subs %s%s id=%s %s %s %s", t.mIsSend ? "SEND" : "RECV", t.mIsRetrans ? " RETRANSMIT" : "", hexId(id).c_str(),
        protName(t.mTpInfo.mProtocol), addrText(t.mTpInfo.mRemoteAddr).c_str(),
        startLine(t.mEncMsg, t.mEncMsgLen).c_str());
    static xc8 text[8192];
    xui32      n = sipMsgUtilLogText(t.mEncMsg, t.mEncMsgLen, text, sizeof(text));
    ULOG(LOG_MIN, MOD_APP, "sip-test-app", "subs=%s %s\n%.*s", hexId(id).c_str(), t.mIsSend ? "SEND" : "RECV", (int)n,
         text);
}

// --- Console -------------------------------------------------------------------------------------

template <size_t N>
bool copyText(xc8 (&to)[N], const std::string& v)
{
    if (v.empty() || v.size() >= N)
        return false;
    memcpy(to, v.data(), v.size() + 1);
    return true;
}

std::string nameAddr(const std::string& u) { return u[0] == '<' ? u : "<" + u + ">"; }

// subscribe TO REQURI ADDR:PORT [EXPIRES]
void subscribe(const std::vector<std::string>& w, const std::string& line)
{
    std::string   host;
    xui16         port = 0;
    unsigned long expires = 0;
    SipTpInfo     tp = gLocal;
    SipSubsCreateInfo ci{};
    const std::string tag = "ss" + std::to_string(getpid()) + "-" + std::to_string(++gSeq);
    if ((w.size() != 4 && w.size() != 5) || !testapp::parseAddr(w[3], &host, &port) ||
        (w.size() == 5 && !number(w[4].c_str(), 0xFFFFFFFF, &expires)) ||
        !copyText(ci.mToUri, nameAddr(w[1])) || !copyText(ci.mReqUri, w[2])) {
        say("bad: %s", line.c_str());
        return;
    }
    tp.mRemoteAddr = testapp::sipAddr(host, port);
    copyText(ci.mCallId, tag + "@" + std::string(gLocal.mLocalAddr.mHost.mValue));
    copyText(ci.mFromTag, tag);
    copyText(ci.mFromUri, std::string("<sip:sip-test-app@ims.test>"));
    copyText(ci.mContactUri, contact());
    copyText(ci.mEvtPkg, gPkg);
    ci.mInitialExpires = (xui32)expires;
    SipSubsId id = 0;
    SipRtn    r = sipSubsCreate(&id, tp, &ci);
    if (r != sipRtn_OK) {
        say("fail: %s (%s)", line.c_str(), STR_SipRtn(r));
        return;
    }
    if ((r = sipSubsSubscribe(id, 0)) != sipRtn_OK) {
        say("fail: %s id=%s (%s)", line.c_str(), hexId(id).c_str(), STR_SipRtn(r));
        sipSubsTerm(id);
        return;
    }
    say("ok subscribe id=%s", hexId(id).c_str());
}

bool subsId(const std::vector<std::string>& w, SipSubsId* id)
{
    char* e = nullptr;
    if (w.size() != 2 || w[1].empty())
        return false;
    *id = (SipSubsId)strtoull(w[1].c_str(), &e, 0);
    return *e == '\0';
}

void info(const SipSubsId id, const std::string& line)
{
    static SipSubsInfo i;
    SipRtn             r = sipSubsGetInfo(id, &i);
    if (r != sipRtn_OK) {
        say("fail: %s (%s)", line.c_str(), STR_SipRtn(r));
        return;
    }
    say("subs-info id=%s type=%s state=%s pkg=%.*s expires=%u call-id=%s local=%s remote=%s", hexId(id).c_str(),
        bare(STR_SipSubsType(i.mType)), bare(STR_SipSubsState(i.mState)), (int)sizeof(i.mEvtPkg), i.mEvtPkg,
        i.mExpires, i.mSipCallId, i.mLocalUri, i.mRemoteUri);
}

} // namespace

bool enabled() { return gOpt.subs != 0; }

int option(int argc, char** argv, int* i)
{
    const std::string a = argv[*i];
    unsigned long     n = 0;
    if (a == "--subs") {
        // A number after it: the capacity; nothing else is the mode's.
        if (*i + 1 >= argc || !isdigit((unsigned char)argv[*i + 1][0]))
            return 0;
        if (!number(argv[++*i], 1000000, &n) || n == 0)
            return -1;
        gOpt.subs = (xui32)n;
        return 1;
    }
    if (a != "--pkgs" && a != "--subs-key")
        return 0;
    if (*i + 1 >= argc)
        return -1;
    const char* v = argv[++*i];
    if (a == "--pkgs") {
        // The manager keeps at most 511 characters; the first package, which
        // the subscriber asks for, is a name of at most 19.
        const size_t first = strcspn(v, ", ");
        if (first == 0 || first >= SIP_SUBS_EVT_PKG_LEN || strlen(v) > 511)
            return -1;
        gOpt.pkgs = v;
        gOpt.pkgsGiven = true;
    } else {
        if (!number(v, 0x7FFFFFFF, &n) || n == 0)
            return -1;
        gOpt.key = (key_t)n;
        gOpt.keyGiven = true;
    }
    return 1;
}

bool checkOptions() { return gOpt.subs != 0 || (!gOpt.pkgsGiven && !gOpt.keyGiven); }

void fillCapa(SipCapaInfo* capa, void* gss)
{
    capa->mMaxSubsNum = gOpt.subs;
    capa->mSubsShmKey = gOpt.key;
    capa->mSubsTableId[0] = gOpt.tableId;
    capa->mGssHandler = gss;
    if (capa->mInstID == 0)
        capa->mCreateShm = uTrue;
}

bool start(SipEntity* sip, const SipTpInfo& local, const bool* verbose)
{
    gLocal = local;
    gVerbose = verbose;
    gPkg = gOpt.pkgs.substr(0, gOpt.pkgs.find_first_of(", "));
    // The first NOTIFY waits on the 10 ms wheel, which only the replication
    // client would otherwise start.
    if (bkTTmInit(simloop::gWorld, TTM_10Msec) != bkRtn_SUCCESS) {
        say("fail: bkTTmInit(TTM_10Msec)");
        return false;
    }
    SipSubsParm parm;
    sipSubsGetDefaultParm(&parm);
    SipRtn      r;
    const char* step = "sipSubsMgrInit";
    if ((r = sipSubsMgrInit(sip, onEvt, gOpt.pkgs.data(), parm)) == sipRtn_OK &&
        (step = "sipSubsSetTraceFn", r = sipSubsSetTraceFn(onTrace)) == sipRtn_OK)
        return true;
    say("fail: %s (%s)", step, STR_SipRtn(r));
    return false;
}

bool command(const std::vector<std::string>& w, const std::string& line)
{
    if (!enabled())
        return false;
    SipSubsId id = 0;
    if (w[0] == "subscribe") {
        subscribe(w, line);
    } else if (w[0] == "unsubscribe" || w[0] == "subs-info") {
        if (!subsId(w, &id))
            say("bad: %s", line.c_str());
        else if (w[0] == "subs-info")
            info(id, line);
        else if (SipRtn r = sipSubsUnsubscribe(id, 0); r != sipRtn_OK)
            say("fail: %s (%s)", line.c_str(), STR_SipRtn(r));
        else
            say("ok %s", line.c_str());
    } else {
        return false;
    }
    return true;
}

void stop()
{
    if (enabled() && sipSubsMgrTerm() != sipRtn_OK)
        say("fail: sipSubsMgrTerm");
}

const char* usage() { return "[--subs N [--pkgs LIST] [--subs-key K]]"; }

} // namespace subsapp
