// sip-test-app: the SIP stack as the process runs it behind the load
// distributor, in small: relay mode, one cluster, the load-distributor client
// carrying every text, and an application that answers REGISTER with 200 and
// leaves every other request to the stack (501).
//
//   sip-test-app --ld NAME/VC [--cluster N] [--inst N] [--allow LIST] [--cl]
//                [--local ADDR:PORT] [--log FILE] [--verbose] [--capacity N]
//                [--dialog [--100rel] [--no-bind] [--subs]]
//                [--call [--no-respond S] [--no-answer S] [--session-timer on|off]
//                        [--act-ua] [--min-se S] [--100rel]
//                        [--answer auto|ring|reject CODE|none] [--answer-after MS]
//                        [--challenge USER PASS] [--cancel-200 user]]
//                [--dlg-key K] [--call-key K] [--gss on|off] [--no-ld] [--standby]
//                [--reg --bindings N --users FILE ... [--subs N [--pkgs LIST] [--subs-key K]]]
//
// --ld names the distributor's block and cluster, --cluster the cluster the
// process serves (default 1, active), --allow turns the method check on with
// that list, --cl the Content-Length check. --local is the distributor's SIP
// address that requests started here name in their Via (default
// 127.0.0.1:15060). --capacity is the planned load in requests a second: the
// stack is built for that many seconds of transactions (default 256
// transactions). --dialog gives every request but REGISTER to the dialog
// layer, where a small call usage answers INVITE with 180 (reliable with
// --100rel, its 200 then after the PRACK) and 200, PRACK, BYE, INFO, UPDATE
// and re-INVITE with 200, and the INVITE with 500 when its reliable 180
// is never acknowledged; --no-bind leaves new dialogs unbound, --subs adds
// a subscription usage answering SUBSCRIBE and NOTIFY with 200. --call
// gives them to the call manager instead (the call model's place), with
// the no-respond and no-answer timers, the session timer, acting as its
// refresher and Min-SE as given; it places calls on command and answers
// for the user: PRACK to a reliable 18x, ACK to the 2xx, 200 to a BYE and
// to every other request in the call, an UPDATE with Session-Expires when
// the session is to be refreshed, and the release when no answer came or
// the session expired. A call it receives is answered as --answer says
// (default none: the manager's 100 only): auto sends 180 (reliable with
// --100rel when the caller supports it, the rest after its PRACK), then
// 200 after --answer-after MS, echoing Session-Expires with refresher=uac
// and "Require: timer"; ring sends 180 only; reject CODE that final
// response. --challenge asks the caller's MD5 credentials (401) first and
// again after bad ones. A CANCEL gets 487 (its 200 from the user with
// --cancel-200 user, else from the manager); a missing ACK to the 200 the
// release. Commands on stdin, one per line:
//   send METHOD URI ADDR:PORT udp|tcp   a client transaction with a minimal request
//   timers T1 T2 E F [J [PROV]]         the transaction timers, in ms (PROV: the
//                                       limit of reliable 1xx resending)
//   dlg ID | bye ID | term ID           a dialog's context, a BYE in it, its end
//   verbose on|off                      a line per message and event
//   trs                                 the transaction table: size, in use, keys
// and with --call:
//   call TO-URI ADDR:PORT udp|tcp [100rel] [se SECS]
//                                       an INVITE in a new call; prints its id
//   bye ID | cancel ID | update ID | refer ID URI
//                                       a request in the call
//   rel ID                              the release its state calls for
//   show ID | calls                     a call; every call of the process and
//                                       the pool's held count
// HA (--dlg-key and --call-key name the dialog segment's and the call pool's
// keys, --gss on reports their rows to the replication daemon, --no-ld runs
// without the distributor, printing what would be sent, --standby starts the
// cluster Standby):
//   activate | standby                  the cluster's switch-over
//   push FILE ADDR:PORT udp|tcp         a SIP text as if received from ADDR:PORT
//   dlgs                                every dialog of this instance in the cluster
// --reg gives REGISTER to the registration core with a scripted user
// instead (its options and commands in SipTestAppReg.cpp) and refuses every
// other request. With --subs N beside it, SUBSCRIBE, NOTIFY and REFER go to
// the dialog layer and the subscription manager, whose user is scripted
// (SipTestAppSubs.cpp); the dialog segment is then --dlg-key's.
// Verbose (--verbose), every message and event (and with --call every call
// event and every message of a call) is printed as one line and every
// message a transaction carries logged; otherwise a "stats" line of
// counters once a second while SIP flows. Drops and failures are always
// printed. Ends with 0 on INT, HUP or TERM.
#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipHa/SipHa.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "FS/SIPLD3/Sldc/SldcApp.h"
#include "SimLoop.h"
#include "SipTestAppReg.h"
#include "SipTestAppSubs.h"

namespace testapp {

std::string startLine(const xc8* text, xui32 len)
{
    std::string s;
    for (xui32 i = 0; i < len && i < 200 && text[i] != '\r' && text[i] != '\n'; i++)
        s += isprint((unsigned char)text[i]) ? text[i] : '?';
    return s;
}

const char* bare(const char* name)
{
    const char* u = strchr(name, '_');
    return u != nullptr ? u + 1 : name;
}

const char* protName(SipProtocol p)
{
    return p == sipProtocol_udp ? "udp" : p == sipProtocol_tcp ? "tcp" : p == sipProtocol_tls ? "tls" : "?";
}

std::string addrText(const SipAddress& a)
{
    std::string h = a.mHost.mValue;
    if (a.mHost.mType == sipHostType_IPv6)
        h = "[" + h + "]";
    return h + ":" + std::to_string(a.mPort);
}

bool parseAddr(const std::string& s, std::string* host, xui16* port)
{
    size_t c = s.rfind(':');
    if (c == std::string::npos || c == 0)
        return false;
    *host = s.substr(0, c);
    if (host->size() > 2 && (*host)[0] == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    char*         e = nullptr;
    unsigned long p = strtoul(s.c_str() + c + 1, &e, 10);
    in6_addr      a;
    if (*e != '\0' || p == 0 || p > 65535 || host->size() >= sizeof(SipHost::mValue))
        return false;
    *port = (xui16)p;
    return inet_pton(AF_INET, host->c_str(), &a) == 1 || inet_pton(AF_INET6, host->c_str(), &a) == 1;
}

SipAddress sipAddr(const std::string& host, xui16 port)
{
    SipAddress a;
    memset(&a, 0, sizeof(a));
    snprintf(a.mHost.mValue, sizeof(a.mHost.mValue), "%s", host.c_str());
    a.mHost.mType = host.find(':') != std::string::npos ? sipHostType_IPv6 : sipHostType_IPv4;
    a.mPort = port;
    return a;
}

} // namespace testapp

namespace {

struct Opt {
    std::string ldName;
    int         ldVc = -1;
    int         cluster = 1;
    int         inst = 0;
    std::string allow;
    bool        cl = false;
    std::string localHost = "127.0.0.1";
    xui16       localPort = 15060;
    std::string log = "sip-test-app.log";
    bool        verbose = false;
    xui32       capacity = 0;   // requests a second, 0: not stated
    bool        dialog = false;
    bool        rel100 = false;
    bool        noBind = false;
    bool        subs = false;
    bool        call = false;
    bool        callOpts = false; // a call-mode option was given
    SipCallParm callParm{};       // the defaults, changed by the call-mode options
    key_t       dlgKey = 0x5D1A0001; // the dialog segment (--dialog, --call)
    key_t       callKey = 0x5D1A0002; // the call pool (--call)
    bool        gss = false;      // rows reported to the replication daemon
    bool        noLd = false;     // no distributor link: sends printed
    bool        standby = false;  // the cluster starts Standby
} gOpt;

// A server transaction lives 32 s after its answer (timer J); one second
// more covers the timer wheel's slot and the time to answer.
constexpr xui32 kTrsSecondsPerRequest = 33;
constexpr xui32 kMaxCapacity = 1000000;

// SIP through the application, counted always; shown once a second while
// it moves.
struct Counts {
    unsigned long requests = 0;   // requests handed to the application
    unsigned long responses = 0;  // responses handed to the application
    unsigned long answered = 0;   // 200s sent
    unsigned long out = 0;        // texts relayed to the distributor
    unsigned long drops = 0;
    bool operator==(const Counts&) const = default;
} gCount, gShown;

SipEntity*  gSip = nullptr;
SldcEntity* gSldc = nullptr;
bool        gInService = false;
xui32       gCallSeq = 0;
// Every outgoing text is wrapped in this one record: it is 128 KB.
std::unique_ptr<SldMsg> gOut(new SldMsg);

using simloop::say;
using testapp::addrText;
using testapp::bare;
using testapp::parseAddr;
using testapp::protName;
using testapp::sipAddr;
using testapp::startLine;

// The distributor's address as a URI host.
std::string localHostText()
{
    return gOpt.localHost.find(':') != std::string::npos ? "[" + gOpt.localHost + "]" : gOpt.localHost;
}

// --- Between the distributor's records and the stack's transport description ----------

void toSipAddr(const SldTpAddr& from, BkIPvMode ver, SipAddress* to)
{
    memset(to, 0, sizeof(*to));
    size_t n = strnlen(from.mIPAddr, SLD_IP_ADDR_LEN);
    memcpy(to->mHost.mValue, from.mIPAddr, n);
    to->mHost.mType = ver == bkIPvModeV6 ? sipHostType_IPv6 : sipHostType_IPv4;
    to->mPort = from.mPort;
}

void toSldAddr(const SipAddress& from, SldTpAddr* to)
{
    memset(to, 0, sizeof(*to));
    // An address text always fits; anything longer is no address.
    size_t n = strnlen(from.mHost.mValue, sizeof(from.mHost.mValue));
    if (n < sizeof(to->mIPAddr))
        memcpy(to->mIPAddr, from.mHost.mValue, n);
    to->mPort = from.mPort;
}

SipProtocol sipProt(SldTpProt p)
{
    return p == sldTpProtTCP ? sipProtocol_tcp : p == sldTpProtTLS ? sipProtocol_tls : sipProtocol_udp;
}

SldTpProt sldProt(SipProtocol p)
{
    return p == sipProtocol_tcp ? sldTpProtTCP : p == sipProtocol_tls ? sldTpProtTLS : sldTpProtUDP;
}

// --- The load-distributor client's owner ------------------------------------------------------

void onLdMsg(SldcEntity*, SldMsg* msg, void*)
{
    if (msg->mHead.mMsgType != sldMsgTypeInSIPMsg) {
        say("ld type %d ignored", (int)msg->mHead.mMsgType);
        return;
    }
    if ((int)msg->mHead.mDest.mVC != gOpt.cluster) {
        gCount.drops++;
        say("ld drop: no cluster %u", (unsigned)msg->mHead.mDest.mVC);
        return;
    }
    if (!sldChkInSIPMsg(msg)) {
        gCount.drops++;
        say("ld drop: SIP text does not fit the frame");
        return;
    }
    SldInSIPMsg* b = &msg->mInMsg;
    SipTpInfo    tp;
    memset(&tp, 0, sizeof(tp));
    tp.mProtocol = sipProt(b->mProt);
    toSipAddr(b->mDest, b->mIPver, &tp.mLocalAddr);
    toSipAddr(b->mSrc, b->mIPver, &tp.mRemoteAddr);
    tp.mClusterId = (xui8)gOpt.cluster;
    tp.mIsSigComp = b->mIsSigComp ? uTrue : uFalse;
    (void)sipTpPushMsg(gSip, tp, b->mSIPMsg, b->mSIPMsgLen);
}

void onLdEvent(SldcEntity*, SldcEventType ev, void*)
{
    say("sldc %s", ev == sldcEventTypeInService ? "in service" : "out of service");
    // TCP transports ride on the distributor's connections: none survives a change.
    sipTpTermAllTcp(gSip);
    gInService = ev == sldcEventTypeInService;
}

// Without the distributor (--no-ld) a text is printed instead of sent: its
// start line always, its header lines with --verbose.
void printSend(const SipTpInfo& tp, const xc8* text, xui32 len)
{
    say("nold send %s %s %s", protName(tp.mProtocol), addrText(tp.mRemoteAddr).c_str(), startLine(text, len).c_str());
    if (!gOpt.verbose)
        return;
    std::string all(text, len);
    size_t      at = all.find("\r\n");
    for (size_t e; at != std::string::npos && (e = all.find("\r\n", at + 2)) != std::string::npos && e > at + 2;
         at = e)
        say("nold | %s", startLine(all.data() + at + 2, (xui32)(e - at - 2)).c_str());
}

// Every text the stack sends.
void relay(SipEntity*, SipTpId, SipTpInfo tp, xc8* text, xui32 len)
{
    if (gOpt.noLd) {
        printSend(tp, text, len);
        return;
    }
    if (!gInService) {
        gCount.drops++;
        say("out drop: not in service %s %s", protName(tp.mProtocol), startLine(text, len).c_str());
        return;
    }
    if (len > SLD_MAX_SIP_MSG_LEN) {
        gCount.drops++;
        say("out drop: %u bytes, more than %u", len, SLD_MAX_SIP_MSG_LEN);
        return;
    }
    SldMsg* m = gOut.get();
    memset(&m->mHead, 0, sizeof(m->mHead));
    m->mHead.mMsgType = sldMsgTypeOutSIPMsg;
    m->mHead.mLen = SLD_OUT_SIP_HEAD_LEN + len;
    m->mHead.mSrc.mVC = tp.mClusterId;
    m->mHead.mSrc.mInst = (xInstID)gOpt.inst;
    SldOutSIPMsg* b = &m->mOutMsg;
    memset(b, 0, SLD_OUT_SIP_HEAD_LEN);
    b->mProt = sldProt(tp.mProtocol);
    b->mIPver = tp.mRemoteAddr.mHost.mType == sipHostType_IPv6 ? bkIPvModeV6 : bkIPvModeV4;
    toSldAddr(tp.mLocalAddr, &b->mSrc);
    toSldAddr(tp.mRemoteAddr, &b->mDest);
    b->mIsSigComp = tp.mIsSigComp;
    b->mSIPMsgLen = len;
    memcpy(b->mSIPMsg, text, len);
    BkRtn r = sldcSend(gSldc, m);
    if (r == bkRtn_SUCCESS) {
        gCount.out++;
    } else {
        gCount.drops++;
        say("out drop: sldcSend %d %s", (int)r, startLine(text, len).c_str());
    }
}

// --- The application ------------------------------------------------------------------------------

SipUserType selectUser(SipEntity*, SipTrsId, SipTpInfo, SipMsgId msgId)
{
    SipMethod m = (SipMethod)0;
    xui16     code = 0;
    if (sipMsgGetType(msgId, &m, nullptr, &code) != sipRtn_OK)
        return sipUserType_None;
    if (code != 0)
        return sipUserType_None;
    if (m == sipMethod_REGISTER)
        return regapp::enabled() ? sipUserType_RegCore : sipUserType_App;
    if (subsapp::enabled())
        return m == sipMethod_SUBSCRIBE || m == sipMethod_NOTIFY || m == sipMethod_REFER ? sipUserType_Dialog
                                                                                          : sipUserType_None;
    return gOpt.dialog || gOpt.call ? sipUserType_Dialog : sipUserType_None;
}

// The response builder leaves the To as the request had it: as a UAS the
// application adds its own tag.
SipRtn tagTo(SipMsgId rsp)
{
    static xui32 seq = 0;
    SipToValue   to;
    SipRtn       r = sipMsgGetValue(rsp, sipMsgPDU_To, &to, sizeof(to), 0);
    if (r != sipRtn_OK || (to.bit_mask & SipFromTo_tag_present))
        return r;
    snprintf(to.mTag, sizeof(to.mTag), "sta%u", ++seq);
    to.bit_mask |= SipFromTo_tag_present;
    return sipMsgChgValue(rsp, sipMsgPDU_To, &to, sizeof(to), 0);
}

// The owner's end of a transaction: the stack deletes it once its timers
// have run out. One that could not be answered goes at once.
void endTrs(SipTrsId trsId, bool now)
{
    SipRtn r = sipTermTrs(gSip, trsId, now ? uTrue : uFalse);
    if (r != sipRtn_OK)
        say("fail: end trs=%llu %s", (unsigned long long)trsId, STR_SipRtn(r));
}

void onRecv(SipEntity* e, SipTrsId trsId, SipMsgId msgId, SipTpInfo tp, xc8* text, xui32 len, void*)
{
    SipMethod m = (SipMethod)0;
    xui16     code = 0;
    sipMsgGetType(msgId, &m, nullptr, &code);
    ++(code != 0 ? gCount.responses : gCount.requests);
    if (gOpt.verbose)
        say("%s trs=%llu %s %s %s", code != 0 ? "resp" : "recv", (unsigned long long)trsId, protName(tp.mProtocol),
            addrText(tp.mRemoteAddr).c_str(), startLine(text, len).c_str());
    // A final answer to a request sent from here ends its transaction.
    if (code >= 200 && trsId != 0)
        endTrs(trsId, false);
    if (code != 0 || m != sipMethod_REGISTER || trsId == 0)
        return;
    // The values a charging record would take, one line each.
    xc8   ua[] = "User-Agent";
    xui32 n = 0;
    for (xui32 i = 0; gOpt.verbose && sipMsgGetHdrValueCount(msgId, ua, &n) == sipRtn_OK && i < n; i++) {
        SipMsgHdrValue v{};
        xc8            shown[512];
        if (sipMsgGetHdrValue(msgId, ua, &v, i) == sipRtn_OK) {
            xui32 k = sipMsgUtilLogText(ua, v.mValue, v.mLength, shown, sizeof(shown));
            say("user-agent[%u] [%.*s]", i, (int)k, shown);
        }
    }
    SipMsgId rsp = 0;
    SipRtn   r = sipTrsMakeResponse(e, 200, trsId, &rsp, nullptr);
    if (r == sipRtn_OK && ((r = tagTo(rsp)) != sipRtn_OK ||
                           (r = sipTrsSend(e, trsId, rsp, nullptr, nullptr, nullptr)) != sipRtn_OK))
        sipMsgDelete(rsp);
    if (r == sipRtn_OK)
        gCount.answered++;
    else
        say("fail: 200 to trs=%llu %s", (unsigned long long)trsId, STR_SipRtn(r));
    endTrs(trsId, r != sipRtn_OK);
}

void onEvent(SipEntity*, SipTrsId trsId, SipTpInfo, SipTrsEvent ev, SipTrsState st, void*)
{
    if (gOpt.verbose)
        say("event %s trs=%llu state=%s", STR_SipTrsEvent(ev), (unsigned long long)trsId, STR_SipTrsState(st));
    if (trsId != 0)
        endTrs(trsId, false);
}

// Verbose, one line of the process log per message a transaction carries:
// start lines only, so no credential reaches the log.
void onTrace(SipEntity*, SipTrsId trsId, SipTraceInfo t, SipMsgId)
{
    if (!gOpt.verbose)
        return;
    ULOG(LOG_MIN, MOD_APP, "sip-test-app", "%s%s trs=%llu %s %s %s", t.mIsSend ? "SEND" : "RECV",
         t.mIsRetrans ? " RETRANSMIT" : "", (unsigned long long)trsId, protName(t.mTpInfo.mProtocol),
         addrText(t.mTpInfo.mRemoteAddr).c_str(), startLine(t.mEncMsg, t.mEncMsgLen).c_str());
}

// --- The dialog usages (--dialog) ------------------------------------------------------------------

SipDlgUsageVal gDlgSeq = 0;

const char* usageName(SipDlgUsage u) { return u == sipDlgUsage_Call ? "call" : "subs"; }

// A response of the dialog to one of its requests; false when it could not go.
bool dlgAnswer(SipDlgId id, SipMethod m, xui16 code, xui32 cseq, bool reliable = false)
{
    SipMsgId rsp = 0;
    SipRtn   r = sipDlgMakeResp(id, m, code, &rsp, cseq, nullptr);
    if (r == sipRtn_OK && reliable) {
        xc8 req[] = "Require", rel[] = "100rel", rseq[] = "RSeq", one[] = "1";
        if ((r = sipMsgAddHdrValue(rsp, req, SipMsgHdrValue{rel, 6}, uTrue)) == sipRtn_OK)
            r = sipMsgAddHdrValue(rsp, rseq, SipMsgHdrValue{one, 1}, uTrue);
        if (r != sipRtn_OK)
            sipMsgDelete(rsp);
    }
    if (r == sipRtn_OK && (r = sipDlgSend(id, rsp)) != sipRtn_OK)
        sipMsgDelete(rsp);
    if (r != sipRtn_OK)
        say("fail: dialog %llu %u to %s cseq=%u (%s)", (unsigned long long)id, (unsigned)code,
            STR_SipMethod(m, uTrue), cseq, STR_SipRtn(r));
    return r == sipRtn_OK;
}

template <SipDlgUsage U>
void onDlgEvent(SipEntity*, SipDlgId id, SipDlgEvent ev, SipTpInfo, SipDlgUsageVal val, xc8* localTag, xc8*)
{
    if (gOpt.verbose)
        say("dlg %s event id=%llu %s val=%llu", usageName(U), (unsigned long long)id, STR_SipDlgEvent(ev),
            (unsigned long long)val);
    if (ev != sipDlgEvent_Created || gOpt.noBind)
        return;
    SipRtn r = sipDlgBindUsage(id, U, ++gDlgSeq);
    // This side's tag and Contact, as a user agent answering it.
    std::string tag = "dlg" + std::to_string(gDlgSeq);
    std::string contact = "<sip:sip-test-app@" + localHostText() + ":" + std::to_string(gOpt.localPort) + ">";
    if (r == sipRtn_OK && (localTag == nullptr || localTag[0] == '\0'))
        r = sipDlgSetLocalTag(id, tag.data());
    if (r == sipRtn_OK)
        r = sipDlgSetLocalTargetURI(id, contact.data());
    if (r != sipRtn_OK)
        say("fail: bind dialog %llu (%s)", (unsigned long long)id, STR_SipRtn(r));
}

template <SipDlgUsage U>
void onDlgMsg(SipEntity*, SipDlgId id, SipMsgId msgId, SipTpInfo, SipDlgUsageVal val, xc8*, xui32)
{
    SipMethod m = (SipMethod)0;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    xui32     cseq = 0;
    sipMsgGetType(msgId, &m, &cls, &code);
    sipDlgMsgGetCSeq(msgId, &cseq);
    if (gOpt.verbose)
        say("dlg %s msg id=%llu %s %u cseq=%u val=%llu", usageName(U), (unsigned long long)id,
            STR_SipMethod(m, uTrue), (unsigned)code, cseq, (unsigned long long)val);
    if (code != 0) {
        // The answer to a BYE sent from here ends the dialog.
        if (m == sipMethod_BYE && code >= 200)
            sipDlgTerm(id);
        return;
    }
    switch (m) {
    case sipMethod_INVITE: {
        // The dialog's first INVITE keeps its CSeq; a re-INVITE is answered at once.
        SipDlgInfo info{};
        bool       first = sipDlgGetInfo(id, &info) == sipRtn_OK && cseq == info.mInitInvCSeq;
        if (!first)
            dlgAnswer(id, m, 200, cseq);
        else if (dlgAnswer(id, m, 180, cseq, gOpt.rel100) && !gOpt.rel100)
            dlgAnswer(id, m, 200, cseq);
        break;
    }
    case sipMethod_PRACK: {
        if (dlgAnswer(id, m, 200, cseq) && gOpt.rel100) {
            SipRAckValue rack{};
            if (sipMsgGetValue(msgId, sipMsgPDU_RAck, &rack, sizeof(rack), 0) == sipRtn_OK)
                dlgAnswer(id, sipMethod_INVITE, 200, rack.mCSeq);
        }
        break;
    }
    case sipMethod_BYE:
        if (dlgAnswer(id, m, 200, cseq))
            sipDlgTerm(id);
        break;
    case sipMethod_INFO:
    case sipMethod_UPDATE:
        dlgAnswer(id, m, 200, cseq);
        break;
    case sipMethod_SUBSCRIBE:
    case sipMethod_NOTIFY:
        if (U == sipDlgUsage_Subscription)
            dlgAnswer(id, m, 200, cseq);
        break;
    default:
        break;
    }
}

template <SipDlgUsage U>
void onDlgTrsEvent(SipEntity*, SipDlgId id, SipDlgTrsEvent ev, SipDlgUsageVal val)
{
    if (gOpt.verbose)
        say("dlg %s trs-event id=%llu %s %s cseq=%u val=%llu", usageName(U), (unsigned long long)id,
            STR_SipTrsEvent(ev.mEvent), STR_SipMethod(ev.mMethod, uTrue), ev.mCSeq, (unsigned long long)val);
    // No PRACK came for the reliable 180: the INVITE is refused.
    if (ev.mEvent == sipTrsEventProvRetransTimeOut && ev.mMethod == sipMethod_INVITE)
        dlgAnswer(id, sipMethod_INVITE, 500, ev.mCSeq);
}

template <SipDlgUsage U>
void onDlgTrace(SipEntity*, SipDlgId id, SipTraceInfo t, SipDlgUsageVal, SipMsgId)
{
    if (gOpt.verbose)
        say("dlg %s trace id=%llu %s%s %s", usageName(U), (unsigned long long)id, t.mIsSend ? "SEND" : "RECV",
            t.mIsRetrans ? " RETRANSMIT" : "", startLine(t.mEncMsg, t.mEncMsgLen).c_str());
}

void onUnusual(SipEntity*, SipTraceInfo t)
{
    if (gOpt.verbose)
        say("unusual %s%s %s", t.mIsSend ? "SEND" : "RECV", t.mIsRetrans ? " RETRANSMIT" : "",
            startLine(t.mEncMsg, t.mEncMsgLen).c_str());
}

template <SipDlgUsage U>
SipRtn registerDlgUsage()
{
    return sipDlgMgrInit(gSip, U, onDlgMsg<U>, onDlgEvent<U>, onDlgTrsEvent<U>, onDlgTrace<U>);
}

bool dialogId(const std::vector<std::string>& w, SipDlgId* id)
{
    char* e = nullptr;
    if (w.size() != 2 || w[1].empty())
        return false;
    *id = (SipDlgId)strtoull(w[1].c_str(), &e, 0);
    return *e == '\0';
}

void dialogCommand(const std::vector<std::string>& w, const std::string& line)
{
    SipDlgId id = 0;
    if (!gOpt.dialog || !dialogId(w, &id)) {
        say("bad: %s", line.c_str());
        return;
    }
    SipRtn r;
    if (w[0] == "dlg") {
        SipDlgCTX* ctx = nullptr;
        if ((r = SipDlgDataMgr::sGetInstance()->mFindDlg(id, &ctx)) == sipRtn_OK) {
            say("dlg %s", STR_SipDlgCTX(ctx, nullptr, 0));
            return;
        }
    } else if (w[0] == "bye") {
        SipMsgId req = 0;
        if ((r = sipDlgMakeReq(id, sipMethod_BYE, &req)) == sipRtn_OK && (r = sipDlgSend(id, req)) != sipRtn_OK)
            sipMsgDelete(req);
    } else {
        r = sipDlgTerm(id);
    }
    if (r != sipRtn_OK)
        say("fail: %s (%s)", line.c_str(), STR_SipRtn(r));
    else
        say("ok %s", line.c_str());
}

// From the distributor's SIP address to the peer's, over "udp" or "tcp".
SipTpInfo toPeer(const std::string& host, xui16 port, const std::string& prot)
{
    SipTpInfo tp;
    memset(&tp, 0, sizeof(tp));
    tp.mProtocol = prot == "tcp" ? sipProtocol_tcp : sipProtocol_udp;
    tp.mLocalAddr = sipAddr(gOpt.localHost, gOpt.localPort);
    tp.mRemoteAddr = sipAddr(host, port);
    tp.mClusterId = (xui8)gOpt.cluster;
    return tp;
}

// The peer of words at and at + 1 (ADDR:PORT udp|tcp) of a command.
bool peerWords(const std::vector<std::string>& w, size_t at, SipTpInfo* tp)
{
    std::string host;
    xui16       port = 0;
    if (w.size() < at + 2 || !parseAddr(w[at], &host, &port) || (w[at + 1] != "udp" && w[at + 1] != "tcp"))
        return false;
    *tp = toPeer(host, port, w[at + 1]);
    return true;
}

void sendRequest(const std::vector<std::string>& w, const std::string& line)
{
    SipTpInfo tp;
    if (w.size() != 5 || !peerWords(w, 3, &tp)) {
        say("bad: %s", line.c_str());
        return;
    }
    std::string via = localHostText();
    std::string n = std::to_string(++gCallSeq);
    std::string text = w[1] + " " + w[2] + " SIP/2.0\r\nVia: SIP/2.0/" + (w[4] == "tcp" ? "TCP " : "UDP ") + via +
                       ":" + std::to_string(gOpt.localPort) +
                       "\r\nMax-Forwards: 70\r\nFrom: <sip:sip-test-app@" + via + ">;tag=t" + n + "\r\nTo: <" +
                       w[2] + ">\r\nCall-ID: " + n + "@sip-test-app\r\nCSeq: 1 " + w[1] +
                       "\r\nContent-Length: 0\r\n\r\n";
    SipMsgId msg = 0;
    SipRtn   r = sipMsgDecode(&msg, text.data(), (xui32)text.size());
    if (r != sipRtn_OK) {
        say("fail: %s does not make a request (%s)", line.c_str(), STR_SipRtn(r));
        return;
    }
    SipTrsId trsId = 0;
    r = sipCreateTrs(gSip, tp, nullptr, &trsId, sipUserType_App);
    if (r == sipRtn_OK)
        r = sipTrsSend(gSip, trsId, msg, nullptr, nullptr, nullptr);
    if (r != sipRtn_OK) {
        sipMsgDelete(msg);
        if (trsId != 0)
            sipTermTrs(gSip, trsId, uTrue);
        say("fail: %s (%s)", line.c_str(), STR_SipRtn(r));
        return;
    }
    say("sent trs=%llu %s %s", (unsigned long long)trsId, w[1].c_str(), w[2].c_str());
}

// --- The call model's stand-in (--call) ---------------------------------------------------------------

std::string callState(SipCallId id)
{
    SipCallState st = sipCallState_Null;
    return sipCallGetState(id, &st) == sipRtn_OK ? bare(STR_SipCallState(st)) : "gone";
}

// "INVITE/180", "BYE/0", or "none" without a message.
std::string msgKind(SipMsgId msgId)
{
    SipMethod m = (SipMethod)0;
    xui16     code = 0;
    if (msgId == 0 || sipMsgGetType(msgId, &m, nullptr, &code) != sipRtn_OK)
        return "none";
    return std::string(STR_SipMethod(m, uTrue)) + "/" + std::to_string(code);
}

// A message the user built handed to the call by a command; deleted when
// the command refuses it (it then stays the caller's).
bool callCmd(SipCallId id, const char* what, SipRtn (*cmd)(SipCallId, SipMsgId), SipMsgId msg, SipRtn made)
{
    SipRtn r = made == sipRtn_OK ? cmd(id, msg) : made;
    if (r != sipRtn_OK) {
        if (made == sipRtn_OK)
            sipMsgDelete(msg);
        say("fail: call=%#llx %s (%s)", (unsigned long long)id, what, STR_SipRtn(r));
    }
    return r == sipRtn_OK;
}

bool callRequest(SipCallId id, SipMethod m, SipRtn (*cmd)(SipCallId, SipMsgId), const char* header = nullptr,
                 const std::string& value = "")
{
    SipMsgId msg = 0;
    SipRtn   r = sipCallMakeReq(id, m, &msg);
    if (r == sipRtn_OK && header != nullptr) {
        std::string name = header, v = value;
        if ((r = sipMsgAddHdrValue(msg, name.data(), SipMsgHdrValue{v.data(), (xui32)v.size()}, uTrue)) !=
            sipRtn_OK)
            sipMsgDelete(msg);
    }
    return callCmd(id, STR_SipMethod(m, uTrue), cmd, msg, r);
}

bool callAnswer(SipCallId id, SipMethod m, xui16 code)
{
    SipMsgId msg = 0;
    SipRtn   r = sipCallMakeRsp(id, m, code, &msg);
    std::string what = std::to_string(code) + " to " + STR_SipMethod(m, uTrue);
    return callCmd(id, what.c_str(), sipCallSubRsp, msg, r);
}

// A refresh names the interval in force, this side refreshing.
std::string sessionExpires(SipCallId id)
{
    SipCallCtx* c = nullptr;
    xui32       secs = sipCallFindCtx(id, &c) && c->sessExpiresVal != 0 ? c->sessExpiresVal : 1800;
    return std::to_string(secs) + ";refresher=uac";
}

bool isReliable(SipMsgId msgId)
{
    xui32 tags = 0, n = 0;
    xc8   rseq[] = "RSeq";
    sipCallUtilGetTagBit(msgId, "Require", &tags);
    return (tags & SIP_CALL_TAG_100rel) != 0 && sipMsgGetHdrValueCount(msgId, rseq, &n) == sipRtn_OK && n > 0;
}

// What the user does on its own for an event.
void callReact(SipCallId id, SipCallEvtId ev, SipMsgId msgId)
{
    switch (ev) {
    case sipCallEvtId_Accepted:
        if (isReliable(msgId))
            callRequest(id, sipMethod_PRACK, sipCallSubReq);
        break;
    case sipCallEvtId_Answered:
        callRequest(id, sipMethod_ACK, sipCallAck);
        break;
    case sipCallEvtId_Released:
        callAnswer(id, sipMethod_BYE, 200);
        break;
    case sipCallEvtId_SubReq: {
        SipMethod m = (SipMethod)0;
        if (sipMsgGetType(msgId, &m, nullptr, nullptr) == sipRtn_OK && m != sipMethod_ACK)
            callAnswer(id, m, 200);
        break;
    }
    case sipCallEvtId_UpdateSess:
        callRequest(id, sipMethod_UPDATE, sipCallSubReq, "Session-Expires", sessionExpires(id));
        break;
    case sipCallEvtId_NoAnswer:
    case sipCallEvtId_SessExpired: {
        SipRtn r = sipCallSendRelSignal(id);
        if (r != sipRtn_OK)
            say("fail: call=%#llx release (%s)", (unsigned long long)id, STR_SipRtn(r));
        break;
    }
    default:
        break;
    }
}

bool seconds(const std::string& v, xui32* out);

// --- A received call (--call) --------------------------------------------------------------------------

enum class AnswerPolicy { None, Auto, Ring, Reject };

// How the stand-in answers the calls it receives.
struct TermOpt {
    AnswerPolicy answer = AnswerPolicy::None;
    xui16        rejectCode = 0;
    xui32        answerAfterMs = 0;
    std::string  user, pass; // --challenge
    bool         cancel200User = false;
} gTerm;

// What the stand-in keeps of a received call until it is answered.
struct TermCall {
    bool        reliable = false; // the 180 goes reliably
    std::string sessExpires;      // the INVITE's interval, echoed in the 200
    long long   answerAtMs = -1;  // when the 200 is due; -1: not yet
};
std::map<SipCallId, TermCall> gTermCalls;
xui32                         gTermSeq = 0;

long long nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

std::string hdrText(SipMsgId msgId, const char* name)
{
    xc8            n[32];
    SipMsgHdrValue v{};
    snprintf(n, sizeof(n), "%s", name);
    if (sipMsgGetHdrValue(msgId, n, &v, 0) != sipRtn_OK || v.mValue == nullptr)
        return "";
    return std::string(v.mValue, v.mLength);
}

// A response to the INVITE with header lines, handed over by a command.
bool termRespond(SipCallId id, xui16 code, SipRtn (*cmd)(SipCallId, SipMsgId),
                 const std::vector<std::pair<std::string, std::string>>& hdrs = {})
{
    SipMsgId msg = 0;
    SipRtn   r = sipCallMakeRsp(id, sipMethod_INVITE, code, &msg);
    for (size_t i = 0; r == sipRtn_OK && i < hdrs.size(); i++) {
        std::string n = hdrs[i].first, v = hdrs[i].second;
        if ((r = sipMsgAddHdrValue(msg, n.data(), SipMsgHdrValue{v.data(), (xui32)v.size()}, uTrue)) != sipRtn_OK)
            sipMsgDelete(msg);
    }
    std::string what = std::to_string(code) + " to INVITE";
    return callCmd(id, what.c_str(), cmd, msg, r);
}

void termAnswer(SipCallId id)
{
    auto it = gTermCalls.find(id);
    if (it == gTermCalls.end())
        return;
    std::vector<std::pair<std::string, std::string>> hdrs;
    if (!it->second.sessExpires.empty()) {
        hdrs.push_back({"Session-Expires", it->second.sessExpires + ";refresher=uac"});
        hdrs.push_back({"Require", "timer"});
    }
    gTermCalls.erase(it);
    termRespond(id, 200, sipCallAnswer, hdrs);
}

// The 200 now, or at its time.
void termScheduleAnswer(SipCallId id)
{
    auto it = gTermCalls.find(id);
    if (it == gTermCalls.end())
        return;
    if (gTerm.answerAfterMs == 0)
        termAnswer(id);
    else
        it->second.answerAtMs = nowMs() + gTerm.answerAfterMs;
}

void onAnswerTick(BkWorld*, BkSensorTimer*)
{
    const long long now = nowMs();
    std::vector<SipCallId> due;
    for (const auto& [id, t] : gTermCalls)
        if (t.answerAtMs >= 0 && t.answerAtMs <= now)
            due.push_back(id);
    for (SipCallId id : due)
        termAnswer(id);
}

void termChallenge(SipCallId id)
{
    SipAuthInfo a;
    memset(&a, 0, sizeof(a));
    snprintf(a.mPrid, sizeof(a.mPrid), "%s", gTerm.user.c_str());
    snprintf(a.mRealm, sizeof(a.mRealm), "zove.test");
    a.mAlg = sipDigestAlg_MD5;
    snprintf(a.u.digestMD5.u.mPasswd, sizeof(a.u.digestMD5.u.mPasswd), "%s", gTerm.pass.c_str());
    SipRtn r = sipCallSetAuth(id, &a);
    memset(&a, 0, sizeof(a));
    if (r == sipRtn_OK)
        r = sipCallReqAuth(id, uFalse, 0);
    if (r != sipRtn_OK)
        say("fail: call=%#llx challenge (%s)", (unsigned long long)id, STR_SipRtn(r));
}

// The answer the policy gives once the caller is known.
void termProceed(SipCallId id)
{
    auto it = gTermCalls.find(id);
    if (it == gTermCalls.end())
        return;
    switch (gTerm.answer) {
    case AnswerPolicy::Reject:
        gTermCalls.erase(it);
        termRespond(id, gTerm.rejectCode, sipCallReject);
        return;
    case AnswerPolicy::None:
        gTermCalls.erase(it);
        return;
    case AnswerPolicy::Ring:
    case AnswerPolicy::Auto:
        break;
    }
    const bool reliable = it->second.reliable;
    if (!(reliable ? termRespond(id, 180, sipCallAccept, {{"Require", "100rel"}, {"RSeq", "1"}})
                   : termRespond(id, 180, sipCallAccept)) ||
        gTerm.answer == AnswerPolicy::Ring) {
        gTermCalls.erase(id);
        return;
    }
    if (!reliable)
        termScheduleAnswer(id);
}

// A new call: its local tag and target, then the challenge or the answer.
void termInitiated(SipCallId id, SipMsgId invite)
{
    SipCallLocalInfo li;
    memset(&li, 0, sizeof(li));
    li.bit_mask = SipCallLocalInfo_mLocalTag_present | SipCallLocalInfo_mLocalTarget_present;
    snprintf(li.mLocalTag, sizeof(li.mLocalTag), "app%u.%d", ++gTermSeq, (int)getpid());
    snprintf(li.mLocalTarget, sizeof(li.mLocalTarget), "<sip:sip-test-app@%s:%u>", localHostText().c_str(),
             (unsigned)gOpt.localPort);
    SipRtn r = sipCallSetLocalInfo(id, &li);
    if (r != sipRtn_OK) {
        say("fail: call=%#llx local info (%s)", (unsigned long long)id, STR_SipRtn(r));
        return;
    }
    TermCall t;
    xui32    tags = 0;
    sipCallUtilGetTagBit(invite, "Supported", &tags);
    sipCallUtilGetTagBit(invite, "Require", &tags);
    t.reliable = gOpt.rel100 && (tags & SIP_CALL_TAG_100rel) != 0;
    std::string se = hdrText(invite, "Session-Expires");
    t.sessExpires = se.substr(0, se.find(';'));
    gTermCalls[id] = t;
    if (!gTerm.user.empty())
        termChallenge(id);
    else
        termProceed(id);
}

// What the stand-in does for a call it received.
void termReact(SipCallId id, SipCallEvtId ev, SipMsgId msgId)
{
    switch (ev) {
    case sipCallEvtId_Initiated:
        termInitiated(id, msgId);
        break;
    case sipCallEvtId_Authenticated:
        termProceed(id);
        break;
    case sipCallEvtId_AuthFailed:
        termChallenge(id);
        break;
    case sipCallEvtId_SubReq: {
        // The PRACK of the reliable 180 (answered by callReact): the 200 may follow.
        SipMethod m = (SipMethod)0;
        auto      it = gTermCalls.find(id);
        if (it != gTermCalls.end() && it->second.reliable && it->second.answerAtMs < 0 &&
            sipMsgGetType(msgId, &m, nullptr, nullptr) == sipRtn_OK && m == sipMethod_PRACK)
            termScheduleAnswer(id);
        break;
    }
    case sipCallEvtId_Canceled:
        gTermCalls.erase(id);
        if (gTerm.cancel200User)
            callAnswer(id, sipMethod_CANCEL, 200);
        termRespond(id, 487, sipCallReject);
        break;
    case sipCallEvtId_No2xxAck: {
        SipRtn r = sipCallSendRelSignal(id);
        if (r != sipRtn_OK)
            say("fail: call=%#llx release (%s)", (unsigned long long)id, STR_SipRtn(r));
        break;
    }
    case sipCallEvtId_Terminated: {
        gTermCalls.erase(id);
        SipCallRelCause cause = sipCallRelCause_Unknown;
        SipCallRelLoc   loc = sipCallRelLoc_Unknown;
        if (gOpt.verbose && sipCallGetRelCause(id, &cause, &loc) == sipRtn_OK)
            say("end call=%#llx cause=%s loc=%s", (unsigned long long)id, bare(STR_SipCallRelCause(cause)),
                bare(STR_SipCallRelLoc(loc)));
        break;
    }
    default:
        break;
    }
}

// An option of a received call's answers: 0 not one, 1 taken, -1 bad.
int termOption(int argc, char** argv, int* i)
{
    const std::string a = argv[*i];
    auto              next = [&](std::string* v) {
        if (*i + 1 >= argc)
            return false;
        *v = argv[++*i];
        return true;
    };
    std::string v, w;
    if (a == "--answer") {
        if (!next(&v))
            return -1;
        if (v == "auto" || v == "ring" || v == "none") {
            gTerm.answer = v == "auto" ? AnswerPolicy::Auto : v == "ring" ? AnswerPolicy::Ring : AnswerPolicy::None;
            return 1;
        }
        xui32 code = 0;
        if (v != "reject" || !next(&w) || !seconds(w, &code) || code < 300 || code > 699)
            return -1;
        gTerm.answer = AnswerPolicy::Reject;
        gTerm.rejectCode = (xui16)code;
        return 1;
    }
    if (a == "--answer-after") {
        char* e = nullptr;
        if (!next(&v) || v.empty() || !isdigit((unsigned char)v[0]))
            return -1;
        unsigned long ms = strtoul(v.c_str(), &e, 10);
        if (*e != '\0' || ms > 3600000)
            return -1;
        gTerm.answerAfterMs = (xui32)ms;
        return 1;
    }
    if (a == "--challenge") {
        if (!next(&gTerm.user) || !next(&gTerm.pass) || gTerm.user.empty() || gTerm.pass.empty() ||
            gTerm.user.size() >= sizeof(SipAuthInfo::mPrid) || gTerm.pass.size() >= 41)
            return -1;
        return 1;
    }
    if (a == "--cancel-200") {
        if (!next(&v) || v != "user")
            return -1;
        gTerm.cancel200User = true;
        gOpt.callParm.mSend2xx2CANCEL = uFalse;
        return 1;
    }
    return 0;
}

// One line per event: the call, the event, the state it left the call in
// and the message it came with.
void onCallEvt(SipCallId id, SipCallEvt evt, SipMsgId msgId, SipTpInfo*, xc8*, xui16)
{
    if (gOpt.verbose)
        say("event call=%#llx %s state=%s msg=%s", (unsigned long long)id, bare(STR_SipCallEvtId(evt.evtId)),
            callState(id).c_str(), msgKind(msgId).c_str());
    callReact(id, evt.evtId, msgId);
    termReact(id, evt.evtId, msgId);
}

// Every message of a call; a received one is traced before the call
// handles it, so its state is the one the message found.
void onCallTrace(SipCallId id, SipTraceInfo t, SipMsgId)
{
    if (gOpt.verbose)
        say("trace call=%#llx %s%s state=%s %s", (unsigned long long)id, t.mIsSend ? "SEND" : "RECV",
            t.mIsRetrans ? " RETRANSMIT" : "", callState(id).c_str(),
            startLine(t.mEncMsg, t.mEncMsgLen).c_str());
}

bool callId(const std::string& w, SipCallId* id)
{
    char* e = nullptr;
    *id = w.empty() ? 0 : (SipCallId)strtoull(w.c_str(), &e, 0);
    return *id != 0 && *e == '\0';
}

// call TO-URI ADDR:PORT udp|tcp [100rel] [se SECS]
void placeCall(const std::vector<std::string>& w, const std::string& line)
{
    std::string host;
    xui16       port = 0;
    bool        rel = false;
    long        se = -1;
    bool        ok = w.size() >= 4 && parseAddr(w[2], &host, &port) && (w[3] == "udp" || w[3] == "tcp") &&
              w[1].size() < SIP_CALL_URI_LEN - 2;
    for (size_t i = 4; ok && i < w.size(); i++) {
        char* e = nullptr;
        if (w[i] == "100rel")
            rel = true;
        else if (w[i] == "se" && i + 1 < w.size() && (se = strtol(w[i + 1].c_str(), &e, 10)) >= 0 && *e == '\0' &&
                 se <= 86400)
            i++;
        else
            ok = false;
    }
    if (!ok) {
        say("bad: %s", line.c_str());
        return;
    }
    SipTpInfo   tp = toPeer(host, port, w[3]);
    std::string h = localHostText();
    std::string n = std::to_string(++gCallSeq);
    SipCallCreateInfo ci;
    memset(&ci, 0, sizeof(ci));
    snprintf(ci.mCallId, sizeof(ci.mCallId), "call%s.%d@sip-test-app", n.c_str(), (int)getpid());
    snprintf(ci.mFromUri, sizeof(ci.mFromUri), "<sip:sip-test-app@%s>", h.c_str());
    snprintf(ci.mFromTag, sizeof(ci.mFromTag), "ct%s", n.c_str());
    snprintf(ci.mToUri, sizeof(ci.mToUri), "<%s>", w[1].c_str());
    snprintf(ci.mContactUri, sizeof(ci.mContactUri), "<sip:sip-test-app@%s:%u>", h.c_str(), (unsigned)gOpt.localPort);
    snprintf(ci.mReqUri, sizeof(ci.mReqUri), "%s", w[1].c_str());
    ci.mCSeq = 1;
    // The call model writes the INVITE whole; the stack adds the Via.
    std::string sdp = "v=0\r\no=- " + n + " 1 IN IP4 " + gOpt.localHost + "\r\ns=-\r\nc=IN IP4 " + gOpt.localHost +
                      "\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
    std::string supported = std::string(rel ? "100rel" : "") + (rel && se >= 0 ? ", " : "") + (se >= 0 ? "timer" : "");
    std::string text = "INVITE " + w[1] + " SIP/2.0\r\nMax-Forwards: 70\r\nFrom: " + ci.mFromUri + ";tag=" +
                       ci.mFromTag + "\r\nTo: " + ci.mToUri + "\r\nCall-ID: " + ci.mCallId +
                       "\r\nCSeq: 1 INVITE\r\nContact: " + ci.mContactUri + "\r\n" +
                       (supported.empty() ? "" : "Supported: " + supported + "\r\n") +
                       (rel ? "Require: 100rel\r\n" : "") +
                       (se >= 0 ? "Session-Expires: " + std::to_string(se) + "\r\n" : "") +
                       "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" +
                       sdp;
    SipCallId id = 0;
    SipMsgId  msg = 0;
    SipRtn    r = sipCallCreate(&id, tp, &ci);
    if (r != sipRtn_OK) {
        say("fail: %s (%s)", line.c_str(), STR_SipRtn(r));
        return;
    }
    if ((r = sipMsgDecode(&msg, text.data(), (xui32)text.size())) != sipRtn_OK) {
        sipCallTerm(id);
        say("fail: %s does not make an INVITE (%s)", line.c_str(), STR_SipRtn(r));
        return;
    }
    if (!callCmd(id, "INVITE", sipCallInitiate, msg, sipRtn_OK)) {
        sipCallTerm(id);
        return;
    }
    say("ok call=%#llx state=%s", (unsigned long long)id, callState(id).c_str());
}

void showCall(SipCallId id)
{
    SipCallInfo i;
    SipRtn      r = sipCallGetInfo(id, &i);
    if (r != sipRtn_OK) {
        say("fail: show %#llx (%s)", (unsigned long long)id, STR_SipRtn(r));
        return;
    }
    std::string routes;
    if (sipDlgRouteSetLen(i.mRouteSet, sizeof(i.mRouteSet), i.mRouteSetNum) <= sizeof(i.mRouteSet)) {
        const xc8* v = i.mRouteSet;
        for (xui32 k = 0; k < i.mRouteSetNum; k++, v = sipDlgRouteNext(v))
            routes += std::string(k != 0 ? " " : "") + v;
    }
    say("show call=%#llx type=%s state=%s call-id=%s local-tag=%s remote-tag=%s local-seq=%u remote-seq=%u "
        "invite-seq=%u remote-target=%s routes=[%s]",
        (unsigned long long)id, bare(STR_SipCallType(i.mType)), bare(STR_SipCallState(i.mState)), i.mSipCallId,
        i.mLocalTag, i.mRemoteTag, i.mLocalSeq, i.mRemoteSeq, i.mInitInvCSeq, i.mRemoteTarget, routes.c_str());
}

// Every call of this process in its cluster of the pool, then the pool's
// count of held rows.
void listCalls()
{
    SipCallCtxMgr* mgr = g_sipCallCtxEnv.mCtxMgr;
    if (mgr == nullptr || mgr->mShmUId == nullptr) {
        say("fail: calls (no pool)");
        return;
    }
    xui32 vc = (xui32)gOpt.cluster;
    for (xui32 uid = 1; uid <= mgr->mElementCnt; uid++) {
        SipCallCtx* c = nullptr;
        if (!mgr->mShmUId->mIsUsed(vc, (xi32)uid) || !mgr->mShmUId->mFind(vc, (xi32)uid, &c) || c == nullptr ||
            c->callId == 0 || c->instId != (xui8)gOpt.inst)
            continue;
        SipDlgId   dlg = c->dlgInfo.dlgList[sipCallDetIdx(c)].mDlgId;
        SipDlgInfo d{};
        bool       known = dlg != 0 && sipDlgGetInfo(dlg, &d) == sipRtn_OK;
        say("call=%#llx state=%s dlg=%#llx local-tag=%s remote-tag=%s local-seq=%u remote-seq=%u",
            (unsigned long long)c->callId, bare(STR_SipCallState(c->callState)), (unsigned long long)dlg,
            known ? d.mLocalTag : "", known ? d.mRemoteTag : "", known ? d.mLocalCSeq : 0u,
            known ? d.mRemoteCSeq : 0u);
    }
    say("calls held=%u", mgr->mShmUId->mGetHoldEleNum(vc));
}

void callCommand(const std::vector<std::string>& w, const std::string& line)
{
    if (w[0] == "call") {
        placeCall(w, line);
        return;
    }
    if (w[0] == "calls" && w.size() == 1) {
        listCalls();
        return;
    }
    SipCallId id = 0;
    if (w.size() != (w[0] == "refer" ? 3u : 2u) || !callId(w[1], &id)) {
        say("bad: %s", line.c_str());
        return;
    }
    bool ok = true;
    if (w[0] == "show") {
        showCall(id);
        return;
    } else if (w[0] == "bye") {
        ok = callRequest(id, sipMethod_BYE, sipCallRelease);
    } else if (w[0] == "cancel") {
        ok = callRequest(id, sipMethod_CANCEL, sipCallCancel);
    } else if (w[0] == "update") {
        SipCallCtx* c = nullptr;
        bool        timed = sipCallFindCtx(id, &c) && c->sessExpiresVal != 0;
        ok = timed ? callRequest(id, sipMethod_UPDATE, sipCallSubReq, "Session-Expires", sessionExpires(id))
                   : callRequest(id, sipMethod_UPDATE, sipCallSubReq);
    } else if (w[0] == "refer") {
        ok = callRequest(id, sipMethod_REFER, sipCallSubReq, "Refer-To", "<" + w[2] + ">");
    } else {
        SipRtn r = sipCallSendRelSignal(id);
        if (r != sipRtn_OK)
            say("fail: %s (%s)", line.c_str(), STR_SipRtn(r));
        ok = r == sipRtn_OK;
    }
    if (ok)
        say("ok %s state=%s", line.c_str(), callState(id).c_str());
}

bool isCallCommand(const std::string& w)
{
    static const char* const kCmds[] = {"call", "bye", "cancel", "update", "refer", "rel", "show", "calls"};
    for (const char* c : kCmds)
        if (w == c)
            return true;
    return false;
}

// --- HA: the cluster's switch-over between two processes ---------------------------------------------

GssEntity* gGss = nullptr;

// An HA option with a value; false when it is not one or the value is bad.
bool haOption(const std::string& a, const std::string& v)
{
    if (a == "--dlg-key" || a == "--call-key") {
        char*         e = nullptr;
        unsigned long k = strtoul(v.c_str(), &e, 0);
        if (v.empty() || *e != '\0' || k == 0 || k > 0x7FFFFFFFul)
            return false;
        (a == "--dlg-key" ? gOpt.dlgKey : gOpt.callKey) = (key_t)k;
        return true;
    }
    if (a == "--gss" && (v == "on" || v == "off")) {
        gOpt.gss = v == "on";
        return true;
    }
    return false;
}

bool* haFlag(const std::string& a) { return a == "--no-ld" ? &gOpt.noLd : a == "--standby" ? &gOpt.standby : nullptr; }

// The replication client (--gss on), before the segments are opened: they
// register their tables with it.
bool startGss(BkWorld* world)
{
    if (!gOpt.gss)
        return true;
    if (scfgOpen() != scfgRtnSucc) {
        say("fail: scfgOpen");
        return false;
    }
    if (!gssAppInit(world, &gGss)) {
        say("fail: gssAppInit");
        return false;
    }
    return true;
}

void switchOver(const std::string& what)
{
    SipRtn r = what == "activate" ? sipHaSetActive((xui8)gOpt.cluster) : sipHaSetStandby((xui8)gOpt.cluster);
    if (r != sipRtn_OK)
        say("fail: %s (%s)", what.c_str(), STR_SipRtn(r));
    else
        say("ok %s", what.c_str());
}

// push FILE ADDR:PORT udp|tcp
void pushText(const std::vector<std::string>& w, const std::string& line)
{
    SipTpInfo tp;
    if (w.size() != 4 || !peerWords(w, 2, &tp)) {
        say("bad: %s", line.c_str());
        return;
    }
    FILE* f = fopen(w[1].c_str(), "rb");
    if (f == nullptr) {
        say("fail: %s (cannot read the file)", line.c_str());
        return;
    }
    std::string text;
    char        b[4096];
    for (size_t n; (n = fread(b, 1, sizeof(b), f)) > 0;)
        text.append(b, n);
    fclose(f);
    SipRtn r = sipTpPushMsg(gSip, tp, text.data(), (xui32)text.size());
    if (r != sipRtn_OK)
        say("fail: %s (%s)", line.c_str(), STR_SipRtn(r));
    else
        say("ok push %s", startLine(text.data(), (xui32)text.size()).c_str());
}

// Every dialog of this instance in the cluster's part of the table.
void listDialogs()
{
    SipDlgShm* shm = SipDlgDataMgr::sGetInstance()->mShm;
    if (shm == nullptr || shm->mShmUId == nullptr) {
        say("fail: dlgs (no dialog table)");
        return;
    }
    xui32      vc = (xui32)gOpt.cluster;
    SipDlgCTX* c = nullptr;
    xi32       uid = 0;
    shm->mShmUId->mRewind(vc);
    while (shm->mShmUId->mNext(vc, &c, &uid)) {
        if (c->mDlgId == 0 || sipDlgUtilGetInstId(c->mDlgId) != (xui8)gOpt.inst)
            continue;
        say("dlg=%#llx state=%s call-id=%.*s local-tag=%.*s remote-tag=%.*s local-seq=%u remote-seq=%u flags=%#x",
            (unsigned long long)c->mDlgId, bare(STR_SipDlgState(c->mDlgState)), (int)sizeof(c->mCallID),
            c->mCallID, (int)sizeof(c->mLocalTag), c->mLocalTag, (int)sizeof(c->mRemoteTag), c->mRemoteTag,
            c->mLocalCSeq, c->mRemoteCSeq, c->bit_mask);
    }
    say("dlgs held=%u", shm->mShmUId->mGetHoldEleNum(vc));
}

bool haCommand(const std::vector<std::string>& w, const std::string& line)
{
    if ((w[0] == "activate" || w[0] == "standby") && w.size() == 1)
        switchOver(w[0]);
    else if (w[0] == "push")
        pushText(w, line);
    else if (w[0] == "dlgs" && w.size() == 1 && (gOpt.call || gOpt.dialog || subsapp::enabled()))
        listDialogs();
    else
        return false;
    return true;
}

void setTimers(const std::vector<std::string>& w, const std::string& line)
{
    static const SipTrsTimerType kWhich[] = {sipTrsTimerT1, sipTrsTimerT2, sipTrsTimerE, sipTrsTimerF,
                                             sipTrsTimerJ,  sipTrsTimerProvRetrans};
    constexpr size_t             kNum = sizeof(kWhich) / sizeof(kWhich[0]);
    xui32                        v[kNum];
    size_t                       n = w.size() - 1;
    for (size_t i = 0; i < kNum; i++) {
        char* e = nullptr;
        v[i] = i < n ? (xui32)strtoul(w[i + 1].c_str(), &e, 10) : 0;
        if (n < 4 || n > kNum || (i < n && (*e != '\0' || v[i] == 0))) {
            say("bad: %s", line.c_str());
            return;
        }
    }
    for (size_t i = 0; i < n; i++) {
        SipRtn r = sipTrsSetTimeVal(gSip, kWhich[i], v[i]);
        if (r != sipRtn_OK) {
            say("fail: %s (%s)", line.c_str(), STR_SipRtn(r));
            return;
        }
    }
    say("ok %s", line.c_str());
}

void showTrs()
{
    xui32  max = 0, held = 0, keys = 0;
    SipRtn r = sipTrsGetTrsNum(gSip, &max, &held, &keys);
    if (r != sipRtn_OK)
        say("fail: trs (%s)", STR_SipRtn(r));
    else
        say("trs max=%u held=%u keys=%u", max, held, keys);
}

void onStatsTick(BkWorld*, BkSensorTimer*)
{
    if (gCount == gShown)
        return;
    gShown = gCount;
    say("stats requests=%lu responses=%lu answered=%lu out=%lu drop=%lu", gCount.requests, gCount.responses,
        gCount.answered, gCount.out, gCount.drops);
}

void onLine(const std::string& l)
{
    std::vector<std::string> w = simloop::words(l);
    if (w.empty())
        return;
    if (w[0] == "send")
        sendRequest(w, l);
    else if (w[0] == "timers")
        setTimers(w, l);
    else if (w[0] == "trs" && w.size() == 1)
        showTrs();
    else if (gOpt.call && isCallCommand(w[0]))
        callCommand(w, l);
    else if (w[0] == "dlg" || w[0] == "bye" || w[0] == "term")
        dialogCommand(w, l);
    else if (haCommand(w, l) || regapp::command(w, l) || subsapp::command(w, l))
        return;
    else if (w[0] == "verbose" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        gOpt.verbose = w[1] == "on";
        say("ok %s", l.c_str());
    } else
        say("bad: %s", l.c_str());
}

// Whole seconds of a call timer or Min-SE.
bool seconds(const std::string& v, xui32* out)
{
    char*         e = nullptr;
    unsigned long n = strtoul(v.c_str(), &e, 10);
    if (v.empty() || *e != '\0' || !isdigit((unsigned char)v[0]) || n > 86400)
        return false;
    *out = (xui32)n;
    return true;
}

// An option of the call mode; false when it is not one or its value is bad.
bool callOption(const std::string& a, const std::string& v)
{
    SipCallParm& p = gOpt.callParm;
    if (a == "--no-respond")
        return seconds(v, &p.mNoRespondTimer);
    if (a == "--no-answer")
        return seconds(v, &p.mNoAnswerTimer);
    if (a == "--min-se")
        return seconds(v, &p.mMinSE);
    if (a == "--session-timer" && (v == "on" || v == "off")) {
        p.mSupportSessTimer = v == "on" ? uTrue : uFalse;
        return true;
    }
    return false;
}

bool parseArgs(int argc, char** argv)
{
    sipCallGetDefaultParm(&gOpt.callParm);
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--cl") {
            gOpt.cl = true;
            continue;
        }
        if (a == "--verbose") {
            gOpt.verbose = true;
            continue;
        }
        if (a == "--act-ua") {
            gOpt.callParm.mActUAOnSessTimer = uTrue;
            gOpt.callOpts = true;
            continue;
        }
        if (int t = subsapp::option(argc, argv, &i); t != 0) {
            if (t < 0)
                return false;
            continue;
        }
        bool* flag = a == "--dialog" ? &gOpt.dialog : a == "--100rel" ? &gOpt.rel100
                                                    : a == "--no-bind" ? &gOpt.noBind
                                                    : a == "--subs"    ? &gOpt.subs
                                                    : a == "--call"    ? &gOpt.call
                                                                       : haFlag(a);
        if (flag != nullptr) {
            *flag = true;
            continue;
        }
        if (int t = regapp::option(argc, argv, &i); t != 0) {
            if (t < 0)
                return false;
            continue;
        }
        if (int t = termOption(argc, argv, &i); t != 0) {
            if (t < 0)
                return false;
            gOpt.callOpts = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        std::string v = argv[++i];
        if (a == "--ld") {
            size_t sl = v.find('/');
            if (sl == std::string::npos || sl == 0 || sl >= SLD_BLK_NAME_LEN)
                return false;
            gOpt.ldName = v.substr(0, sl);
            gOpt.ldVc = atoi(v.c_str() + sl + 1);
        } else if (a == "--cluster") {
            gOpt.cluster = atoi(v.c_str());
        } else if (a == "--inst") {
            gOpt.inst = atoi(v.c_str());
        } else if (a == "--allow") {
            gOpt.allow = v;
        } else if (a == "--local") {
            if (!parseAddr(v, &gOpt.localHost, &gOpt.localPort))
                return false;
        } else if (a == "--log") {
            gOpt.log = v;
        } else if (haOption(a, v)) {
            continue;
        } else if (a.rfind("--", 0) == 0 && callOption(a, v)) {
            gOpt.callOpts = true;
        } else if (a == "--capacity") {
            char*         e = nullptr;
            unsigned long n = strtoul(v.c_str(), &e, 10);
            if (v.empty() || *e != '\0' || !isdigit((unsigned char)v[0]) || n == 0 || n > kMaxCapacity)
                return false;
            gOpt.capacity = (xui32)n;
        } else {
            return false;
        }
    }
    if ((gOpt.noBind || gOpt.subs) && !gOpt.dialog)
        return false;
    if (gOpt.rel100 && !gOpt.dialog && !gOpt.call)
        return false;
    // Both would be the dialog layer's call usage.
    if ((gOpt.callOpts && !gOpt.call) || (gOpt.call && gOpt.dialog))
        return false;
    // The registrar takes REGISTER alone and refuses the rest.
    if (!regapp::checkOptions() || (regapp::enabled() && (gOpt.call || gOpt.dialog)))
        return false;
    // The subscription manager serves beside the registrar.
    if (!subsapp::checkOptions() || (subsapp::enabled() && !regapp::enabled()))
        return false;
    return !gOpt.ldName.empty() && gOpt.ldVc > 0 && gOpt.ldVc <= 255 && gOpt.cluster > 0 && gOpt.cluster <= 255 &&
           gOpt.inst >= 0 && gOpt.inst <= 255;
}

// The stack as the process sets it up, with this program's application.
bool startSip(BkWorld* world)
{
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mInitTpNum = 16;
    capa.mInitTrsNum = gOpt.capacity != 0 ? gOpt.capacity * kTrsSecondsPerRequest : 256;
    capa.mInitMsgNum = 64;
    capa.mInstID = (xui8)gOpt.inst;
    capa.mClustNum = 1;
    capa.mClustIDs[0] = (xui32)gOpt.cluster;
    if (gOpt.dialog || gOpt.call || subsapp::enabled()) {
        // The dialog segment and call pool of this process; with --gss on
        // every change reaches the replication daemon.
        capa.mMaxCallNum = gOpt.dialog || gOpt.call ? 1024 : 0;
        capa.mMaxSubsNum = gOpt.subs ? 256 : 0;
        capa.mDlgShmKey = gOpt.dlgKey;
        capa.mDlgTableId[0] = 0x11FF0004;
        capa.mDlgTableId[1] = 0x11FF0005;
        capa.mDlgTableId[2] = 0x11FF0006;
        capa.mCallShmKey = gOpt.callKey;
        capa.mCallTableId[0] = 0x11FF0002;
        capa.mCreateShm = uTrue;
        capa.mGssHandler = gGss;
    }
    if (regapp::enabled())
        regapp::fillCapa(&capa, gGss);
    if (subsapp::enabled())
        subsapp::fillCapa(&capa, gGss);
    regapp::scscfCapa(&capa);
    SipTpId relayTp = 0;
    SipRtn  r;
    const char* step = "sipInit";
    if ((r = sipInit(world, onRecv, onEvent, &capa, nullptr, &gSip)) == sipRtn_OK &&
        (step = "sipSetRelay", r = sipSetRelay(gSip, relay, (xui8)gOpt.inst)) == sipRtn_OK &&
        (step = "sipMakeRelayTp", r = sipMakeRelayTp(gSip, &relayTp)) == sipRtn_OK &&
        (step = "sipSetHaStatus", r = sipSetHaStatus(gSip, (xui8)gOpt.cluster,
                                                      gOpt.standby ? sipHaStatus_Standby : sipHaStatus_Active)) == sipRtn_OK &&
        (step = "sipCheckMaxForwards", r = sipCheckMaxForwards(gSip, uTrue)) == sipRtn_OK &&
        (step = "sipCheckURIScheme", r = sipCheckURIScheme(gSip, uTrue)) == sipRtn_OK &&
        (step = "sipCheckAllowMethod",
         r = gOpt.allow.empty() ? sipRtn_OK : sipCheckAllowMethod(gSip, gOpt.allow.data(), uTrue)) == sipRtn_OK &&
        (step = "sipCheckContentLength", r = gOpt.cl ? sipCheckContentLength(gSip, uTrue) : sipRtn_OK) ==
            sipRtn_OK &&
        (step = "sipAdpSetPlugIn", r = sipAdpSetPlugIn(gSip, selectUser)) == sipRtn_OK &&
        (step = "sipTrsSetTraceFn", r = sipTrsSetTraceFn(gSip, onTrace, sipUserType_App)) == sipRtn_OK &&
        (step = "sipSetSendNon2XXACK4NoTrs", r = sipSetSendNon2XXACK4NoTrs(gSip, uTrue)) == sipRtn_OK &&
        (step = "sipDlgMgrInit", r = gOpt.dialog ? registerDlgUsage<sipDlgUsage_Call>() : sipRtn_OK) == sipRtn_OK &&
        (step = "sipDlgMgrInit", r = gOpt.subs ? registerDlgUsage<sipDlgUsage_Subscription>() : sipRtn_OK) ==
            sipRtn_OK &&
        (step = "sipCallMgrInit",
         r = gOpt.call ? sipCallMgrInit(gSip, onCallEvt, sipCallMgrType_Message, gOpt.callParm) : sipRtn_OK) ==
            sipRtn_OK &&
        (step = "sipCallSetTraceFn", r = gOpt.call ? sipCallSetTraceFn(onCallTrace) : sipRtn_OK) == sipRtn_OK &&
        (step = "sipSetUnusualTraceFn",
         r = gOpt.dialog || gOpt.call || regapp::enabled() ? sipSetUnusualTraceFn(gSip, onUnusual)
                                                             : sipRtn_OK) == sipRtn_OK)
        return (!regapp::enabled() || regapp::start(gSip, gOpt.cluster, &gOpt.verbose)) &&
               (!subsapp::enabled() || subsapp::start(gSip, toPeer(gOpt.localHost, gOpt.localPort, "udp"),
                                                      &gOpt.verbose));
    say("fail: %s (%s)", step, STR_SipRtn(r));
    return false;
}

// The distributor link.
bool startLd(BkWorld* world)
{
    SldcInitInfo info;
    memset(&info, 0, sizeof(info));
    info.mWorld = world;
    info.mType = sldPrcTypeSIPFS;
    info.mIMSEntType = sldIMSEntityICSCF;
    snprintf(info.mMyBlk.mBlkName, sizeof(info.mMyBlk.mBlkName), "ZOVE");
    info.mMyBlk.mInstID = (xInstID)gOpt.inst;
    snprintf(info.mSIPLD.mBlkName, sizeof(info.mSIPLD.mBlkName), "%s", gOpt.ldName.c_str());
    info.mSIPLD.mVCID = (xVClustID)gOpt.ldVc;
    info.mMsgHandler = onLdMsg;
    info.mEventHandler = onLdEvent;
    gSldc = sldcInit(&info);
    if (gSldc == nullptr) {
        say("fail: sldcInit");
        return false;
    }
    if (sldcConnect(gSldc) != bkRtn_SUCCESS) {
        say("fail: sldcConnect");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!parseArgs(argc, argv)) {
        fprintf(stderr, "usage: sip-test-app --ld NAME/VC [--cluster N] [--inst N] [--allow LIST] [--cl] "
                        "[--local ADDR:PORT] [--log FILE] [--verbose] [--capacity N] "
                        "[--dialog [--100rel] [--no-bind] [--subs]] "
                        "[--call [--no-respond S] [--no-answer S] [--session-timer on|off] [--act-ua] "
                        "[--min-se S] [--100rel] [--answer auto|ring|reject CODE|none] [--answer-after MS] "
                        "[--challenge USER PASS] [--cancel-200 user]] "
                        "[--dlg-key K] [--call-key K] [--gss on|off] [--no-ld] [--standby] %s %s\n",
                regapp::usage(), subsapp::usage());
        return 2;
    }
    BkWorld* world = simloop::start("sip-test-app", gOpt.log.c_str());
    if (world == nullptr || !startGss(world) || !startSip(world) || (!gOpt.noLd && !startLd(world)))
        return 1;
    if (!simloop::every(1000, onStatsTick) || (gOpt.call && !simloop::every(100, onAnswerTick))) {
        say("fail: stats timer");
        return 1;
    }
    say("ready ld=%s/%d cluster=%d%s", gOpt.ldName.c_str(), gOpt.ldVc, gOpt.cluster, gOpt.noLd ? " no-ld" : "");
    simloop::run(onLine);
    // The creator's close removes the call pool.
    if (gOpt.call && sipCallMgrTerm() != sipRtn_OK)
        say("fail: sipCallMgrTerm");
    subsapp::stop();
    if (gOpt.dialog || gOpt.call || subsapp::enabled()) {
        // The creator's handle removes the segment.
        SipDlgDataMgr* m = SipDlgDataMgr::sGetInstance();
        SipDlgShm*     shm = m->mShm;
        delete m;
        delete shm;
    }
    regapp::stop();
    sipTerm(gSip);
    delete gSldc;
    if (gGss != nullptr)
        gssAppTerm(gGss);
    say("end");
    return 0;
}

