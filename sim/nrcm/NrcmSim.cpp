// Number-routing stand-in: "nrcm-sim -i N [--answer]" is instance N of block
// NRCM, a messaging application. Without a table it prints one line per
// message it receives:
//   MSG t=<ms since start> id=0x<id> len=<body bytes> src=0x<addr>
//       dest=0x<addr> call=0x<first 8 body bytes> inst=<N>
// Only the call id is read from a body. With --answer each routing request
// is answered with a zeroed routing answer that carries its call id, to the
// request's source. Prints READY once messaging is started and COMPLETE when
// it is registered; ends with 0 on INT or HUP.
//
// With --table FILE each routing request is checked, printed and answered
// by the first rule of the file that takes it (--answer is then implied);
// lines after the milliseconds since start:
//   RX CSCF_rqTran call=0x.. kind=K cls=C prio=P unavail=0|1 server=0|1
//      seq=.. src=0x.. len=..
//   TX CSCF_rsTran call=0x.. kind=K todo=T verdict=NAME prio=P fc=F
//      trust=0|1 ogt=DOM,IP,PORT|- rule=WORD|none lat=<µs since receipt>
//   SILENT CSCF_rqTran call=0x.. kind=K (why)
//   VIOLATION <what>   a request that breaks its layout; one of the wrong
//                      length is not answered ("RX CSCF_rqTran seq=.. src=..
//                      len=.." only)
//   RX id=0x.. seq=.. src=0x.. len=..   any other message (so in NRSH too)
// C, the class, tells kind 9 apart: a server name set is "route", else
// mUnavailHSS set "unavail", else "transit"; kinds 6, 7, 8, 10 are "roam",
// "capa", "trust", "mrf". Table lines ('#' starts a comment; globs are
// shell patterns):
//   roam <vnid-glob> allow|deny [fc=N] [str=TEXT]
//   trust <via-host-glob> trusted|untrusted [routeto=DOM,IP,PORT]
//         [chgcd=ADDR] [chgto=ADDR] [chgcg=ADDR] [paid=ADDR] [fc=N]
//   capa <S-CSCF domain> step=N ogt=IP,PORT [man=C,C..]
//   route <server-name-glob> ogt=DOM,IP,PORT
//   unavail ogt=DOM,IP,PORT
//   transit <ruri-glob> ogt=DOM,IP,PORT [chgcd=ADDR] [chgto=ADDR]
//   mrf ogt=DOM,IP,PORT
//   fail <kind|class> [fc=N] [str=TEXT]
//   silent <kind|class>
// ADDR is USER@DOMAIN (or USER); an IP with ':' is IPv6. The via host is
// the request's mIncAddr domain, or its IP when the domain is empty; the
// Request-URI of transit is "user@domain" of mCdAddr. roam and trust answer
// TodoNrc_chkAllowed with the request's mIncAddr, trusted when allowed or
// trusted; a rule with an address answers TodoNrc_routeTo with it as
// mOgtAddr; deny and fail answer TodoNrc_fail (fc 3 unless given), and so
// does a request no rule takes. fc= of roam allow and trust is carried as
// mFailCode of the verdict. A selection by capabilities with
// mSCapaPriority 0 asks for step 1, with K for step K; the answer carries
// the step; a capa rule with man= takes only requests whose mandatory
// capabilities it all offers.
//
// "--role nrsh" makes it instance N of block NRSH instead: each
// CSCF_rqDomSts is printed and answered with a CSCF_rsDomSts (the request's
// index, peer and status, this process's address) whose result the command
// "answer yes|no|silent" sets (yes at start); "domsts TRIDX IP PORT STATUS"
// (NORM, DOMBLK, DOMUBLK, DOMCRTE) sends a CSCF_rqDomSts to instance
// --zove N (0) of block ZOVE on this host, and prints the CSCF_rsDomSts that
// comes back:
//   RX|TX CSCF_rqDomSts tr=.. ip=.. port=.. ipver=.. sts=S stsname=NAME
//         sys=0x.. [lat=..]
//   RX|TX CSCF_rsDomSts tr=.. ip=.. port=.. ipver=.. sts=S stsname=NAME
//         sys=0x.. result=0|1 [lat=..]
//
// --dump-hex adds "HEX rx|tx id=.. len=.. data=.." for every body. Commands
// on stdin: reload, stats, quit, silent on|off, once RULE (the rule is tried
// first and dropped once it has matched), and for NRSH answer and domsts.
// Ends on INT or HUP with 0, or 1 under --strict after any violation.
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CscfCom/CcIpc.h"
#include "CscfCom/CcNrcApp.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "NrcmRules.h"
#include "UAllocCountHooks.h"
#include "../icsm/SimTable.h"

namespace {

// The call id leads both bodies; the instance choice of the sender reads
// it there too.
static_assert(offsetof(CSCF_Tran_RQ, mCallID) == 0 && offsetof(CSCF_Tran_RS, mCallID) == 0);
constexpr xui16 kRqTranLen = sizeof(CSCF_Tran_RQ);
constexpr xui16 kRsTranLen = sizeof(CSCF_Tran_RS);
constexpr xui16 kRqDomLen = sizeof(CSCF_TcpDomSts_RQ);
constexpr xui16 kRsDomLen = sizeof(CSCF_TcpDomSts_RS);
constexpr xui16 kCallIdLen = sizeof(CSCF_Tran_RQ::mCallID);

using Clock = std::chrono::steady_clock;

enum class Reply { yes, no, silent };

int                     gInst = -1;
int                     gZove = 0;
bool                    gNrsh = false;
bool                    gAnswer = false;
auto                    gStart = Clock::now();
IpcEntity*              gEnt = nullptr;
std::unique_ptr<IpcMsg> gOut(new IpcMsg);
// Bodies are read through copies: the messaging buffer promises no alignment.
CSCF_Tran_RQ      gRq;
CSCF_Tran_RS      gRs;
CSCF_TcpDomSts_RQ gDomRq;
CSCF_TcpDomSts_RS gDomRs;
Reply             gReply = Reply::yes;

simtable::Table<nrcm::Rule> gTable(nrcm::parseRule);

const char* stsName(xi32 s)
{
    switch (s) {
        CC_CHG_DOM_STS_LIST(CC_ENUM_NAME_CASE)
    default: break;
    }
    return "";
}

const char* todoName(xi32 t)
{
    switch (t) {
        CC_TODO_NRC_LIST(CC_ENUM_NAME_CASE)
    default: break;
    }
    return "";
}

xui64 callId(const IpcMsg* m)
{
    xui64 id = 0;
    memcpy(&id, m->mBody, m->mHead.mBodyLen < kCallIdLen ? m->mHead.mBodyLen : kCallIdLen);
    return id;
}

void capture(const IpcMsg* m)
{
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gStart).count();
    printf("MSG t=%lld id=0x%08x len=%u src=0x%08x dest=0x%08x call=0x%016" PRIx64 " inst=%d\n", ms,
           (unsigned)m->mHead.mMsgID, (unsigned)m->mHead.mBodyLen, (unsigned)m->mHead.mSrcID.value,
           (unsigned)m->mHead.mDestID.value, (uint64_t)callId(m), gInst);
    fflush(stdout);
}


bool empty(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i] != 0)
            return false;
    return true;
}

#define NRCM_TEXT(msg, rec, field) simtable::checkText(msg, #field, (rec).field, sizeof((rec).field))

void addrTexts(const char* msg, const char* name, const T_addrInfo& a)
{
    char n[48];
    snprintf(n, sizeof(n), "%s.mUserInfo", name);
    simtable::checkText(msg, n, a.mUserInfo, sizeof(a.mUserInfo));
    snprintf(n, sizeof(n), "%s.mDomain", name);
    simtable::checkText(msg, n, a.mDomain, sizeof(a.mDomain));
    snprintf(n, sizeof(n), "%s.mPhoneContext", name);
    simtable::checkText(msg, n, a.mPhoneContext, sizeof(a.mPhoneContext));
}

// What a routing request must hold, whatever the table says.
void checkRq(const CSCF_Tran_RQ& q)
{
    const char* m = "CSCF_rqTran";
    addrTexts(m, "mCdAddr", q.mCdAddr);
    addrTexts(m, "mToAddr", q.mToAddr);
    addrTexts(m, "mCgAddr", q.mCgAddr);
    addrTexts(m, "mSubsAddr_for_LIR", q.mSubsAddr_for_LIR);
    addrTexts(m, "mPAssertedID", q.mPAssertedID);
    NRCM_TEXT(m, q, mVisitedNetworkID);
    NRCM_TEXT(m, q, mServiceRouteDomain);
    NRCM_TEXT(m, q, mServiceRouteIP);
    NRCM_TEXT(m, q, mServerName_from_LIR);
    NRCM_TEXT(m, q, mApplicationServer);
    NRCM_TEXT(m, q, mOrig_IOI);
    NRCM_TEXT(m, q, mTerm_IOI);
    NRCM_TEXT(m, q, mIncAddr.mDomain);
    NRCM_TEXT(m, q, mIncAddr.mIP);
    NRCM_TEXT(m, q, mPAssertedService);
    NRCM_TEXT(m, q, mRoutingNum);
    for (xui32 i = 0; i < CSCF_SERVER_NAME_MAX; i++) {
        char n[32];
        snprintf(n, sizeof(n), "mCapaInfo.mServerName[%u]", (unsigned)i);
        simtable::checkText(m, n, q.mCapaInfo.mServerName[i], sizeof(CscfName));
    }
    simtable::checkZero(m, "padding after mServiceRoutePort", q.mPad0, sizeof(q.mPad0));
    simtable::checkZero(m, "padding after mIncAddr.mPort", q.mIncAddr.mFiller, sizeof(q.mIncAddr.mFiller));
    simtable::checkZero(m, "mReserved", q.mReserved, sizeof(q.mReserved));
    simtable::checkCount(m, "mCapaInfo.mManCapaCnt", q.mCapaInfo.mManCapaCnt, CSCF_CAPA_MAX);
    simtable::checkCount(m, "mCapaInfo.mOptCapaCnt", q.mCapaInfo.mOptCapaCnt, CSCF_CAPA_MAX);
    simtable::checkCount(m, "mCapaInfo.mServerNameCnt", q.mCapaInfo.mServerNameCnt, CSCF_SERVER_NAME_MAX);
    if (q.mNrcReq < NrcReq_i_register_chk_RoamingNetwork || q.mNrcReq > NrcReq_x_mrf_routing)
        simtable::violation("%s mNrcReq=%d is no kind this system sends", m, (int)q.mNrcReq);
    if (q.mNrcReq == NrcReq_i_register_chk_RoamingNetwork) {
        const struct {
            const char*       name;
            const T_addrInfo& a;
        } addrs[] = {{"mCdAddr", q.mCdAddr}, {"mToAddr", q.mToAddr}, {"mCgAddr", q.mCgAddr}};
        for (const auto& a : addrs)
            if (!empty(&a.a, sizeof(a.a)))
                simtable::violation("%s kind 6 with %s", m, a.name);
    }
    if (q.mNrcReq == NrcReq_i_uaa_capaSelection && !empty(&q.mIncAddr, sizeof(q.mIncAddr)))
        simtable::violation("%s kind 7 with mIncAddr", m);
}

template <class D>
void checkDom(const char* m, const D& d)
{
    NRCM_TEXT(m, d, mIP);
    simtable::checkZero(m, "padding after mPort", d.mPad0, sizeof(d.mPad0));
    if (d.mIPVer < ipVer_none || d.mIPVer >= ipVer_max)
        simtable::violation("%s mIPVer=%d outside 0-2", m, (int)d.mIPVer);
    if (d.mSts < chgDomStsType_NONE || d.mSts >= B_chgDomStsType_Max)
        simtable::violation("%s mSts=%d outside 0-6", m, (int)d.mSts);
}

bool send(const IpcMsg* m, xui32 id, const char* name, xui16 len, const void* body)
{
    memcpy(gOut->mBody, body, len);
    simtable::dumpHex("tx", id, body, len);
    xi32 rdm = -1;
    if (ipcAppResp(ipcAddrOf<IpcPhysicalID>(m->mHead.mSrcID.value), id, len, &rdm, gOut.get(),
                   (int)m->mHead.mSeqNum) != uTrue) {
        simloop::say("fail: answer to 0x%08x", (unsigned)m->mHead.mSrcID.value);
        return false;
    }
    simtable::gStats.tx(id, name);
    return true;
}

void answerFromTable(const IpcMsg* m, Clock::time_point got)
{
    const char* msg = "CSCF_rqTran";
    if (!simtable::checkLen(msg, m->mHead.mBodyLen, kRqTranLen)) {
        simtable::sayShort(msg, m);
        return;
    }
    memcpy(&gRq, m->mBody, sizeof(gRq));
    const CSCF_Tran_RQ& q = gRq;
    checkRq(q);
    const nrcm::Cls c = nrcm::clsOf(q);
    simloop::say("RX %s call=0x%016" PRIx64 " kind=%d cls=%s prio=%u unavail=%d server=%d seq=%u src=0x%08x len=%u",
                 msg, (uint64_t)q.mCallID, (int)q.mNrcReq, nrcm::clsName(c), (unsigned)q.mSCapaPriority,
                 (int)q.mUnavailHSS, q.mServerName_from_LIR[0] != '\0' ? 1 : 0, (unsigned)m->mHead.mSeqNum,
                 (unsigned)m->mHead.mSrcID.value, (unsigned)m->mHead.mBodyLen);
    if (gTable.silent) {
        simloop::say("SILENT %s call=0x%016" PRIx64 " kind=%d (silent on)", msg, (uint64_t)q.mCallID,
                     (int)q.mNrcReq);
        return;
    }
    const nrcm::Rule* r = gTable.find([&](const nrcm::Rule& x) { return nrcm::takes(x, q, c); });
    if (r != nullptr && r->type == nrcm::R_silent) {
        simloop::say("SILENT %s call=0x%016" PRIx64 " kind=%d (rule)", msg, (uint64_t)q.mCallID, (int)q.mNrcReq);
        return;
    }
    memset(&gRs, 0, sizeof(gRs));
    nrcm::answer(r, q, c, &gRs);
    const CSCF_Tran_RS& s = gRs;
    if (!send(m, CSCF_rsTran, "CSCF_rsTran", kRsTranLen, &s))
        return;
    char ogt[160] = "-";
    if (s.mTodoNrc == TodoNrc_routeTo)
        snprintf(ogt, sizeof(ogt), "%.64s,%.64s,%u", s.mOgtAddr.mDomain, s.mOgtAddr.mIP, (unsigned)s.mOgtAddr.mPort);
    simloop::say("TX CSCF_rsTran call=0x%016" PRIx64
                 " kind=%d todo=%d verdict=%s prio=%u fc=%d trust=%d ogt=%s rule=%s lat=%lld",
                 (uint64_t)s.mCallID, (int)s.mNrcRequested, (int)s.mTodoNrc, todoName(s.mTodoNrc),
                 (unsigned)s.mSCapaPriority, (int)s.mFailCode, (int)s.mIncAddr.mIsTrust, ogt,
                 r != nullptr ? nrcm::typeName(r->type) : "none", simtable::usSince(got));
}

void onRqTran(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    const Clock::time_point got = Clock::now();
    simtable::AllocScope    scope;
    simtable::received(m, "CSCF_rqTran");
    if (!simtable::gOpts.table.empty()) {
        answerFromTable(m, got);
        return;
    }
    capture(m);
    if (!gAnswer)
        return;
    IpcMsg*      a = gOut.get();
    CSCF_Tran_RS rs;
    memset(&rs, 0, sizeof(rs));
    rs.mCallID = callId(m);
    memcpy(a->mBody, &rs, sizeof(rs));
    xi32 rdm = -1;
    if (!ipcAppResp(ipcAddrOf<IpcPhysicalID>(m->mHead.mSrcID.value), CSCF_rsTran, kRsTranLen, &rdm, a,
                    (int)m->mHead.mSeqNum)) {
        printf("ANSWER failed src=0x%08x\n", (unsigned)m->mHead.mSrcID.value);
        fflush(stdout);
    }
}

// "RX|TX <msg> ..." of a domain-status body; result and lat when >= 0.
template <class D>
void sayDom(const char* dir, const char* msg, const D& d, int result, long long lat)
{
    char ip[4 * sizeof(d.mIP) + 1];
    char tail[48] = "";
    int  n = 0;
    if (result >= 0)
        n = snprintf(tail, sizeof(tail), " result=%d", result);
    if (lat >= 0)
        snprintf(tail + n, sizeof(tail) - (size_t)n, " lat=%lld", lat);
    simloop::say("%s %s tr=%" PRIu64 " ip=%s port=%u ipver=%d sts=%d stsname=%s sys=0x%08x%s", dir, msg,
                 (uint64_t)d.mTR_IDX, simtable::text(d.mIP, sizeof(d.mIP), ip), (unsigned)d.mPort, (int)d.mIPVer,
                 (int)d.mSts, stsName(d.mSts), (unsigned)d.mSysIpcAddr.value, tail);
}

// NRSH: the I-CSCF reports the status a peer's OPTIONS carried and waits
// for the verdict.
void onRqDomSts(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    const Clock::time_point got = Clock::now();
    simtable::AllocScope    scope;
    const char*             msg = "CSCF_rqDomSts";
    simtable::received(m, msg);
    if (!simtable::checkLen(msg, m->mHead.mBodyLen, kRqDomLen)) {
        simtable::sayShort(msg, m);
        return;
    }
    memcpy(&gDomRq, m->mBody, sizeof(gDomRq));
    const CSCF_TcpDomSts_RQ& q = gDomRq;
    checkDom(msg, q);
    sayDom("RX", msg, q, -1, -1);
    if (gReply == Reply::silent) {
        simloop::say("SILENT %s tr=%" PRIu64 " (answer silent)", msg, (uint64_t)q.mTR_IDX);
        return;
    }
    CSCF_TcpDomSts_RS& s = gDomRs;
    memset(&s, 0, sizeof(s));
    s.mTR_IDX = q.mTR_IDX;
    s.mIPVer = q.mIPVer;
    memcpy(s.mIP, q.mIP, sizeof(s.mIP));
    s.mPort = q.mPort;
    s.mSts = q.mSts;
    s.mResult = gReply == Reply::yes ? uTrue : uFalse;
    s.mSysIpcAddr.value = gEnt->mMyPhID.value;
    if (send(m, CSCF_rsDomSts, "CSCF_rsDomSts", kRsDomLen, &s))
        sayDom("TX", "CSCF_rsDomSts", s, (int)s.mResult, simtable::usSince(got));
}

// NRSH: the outcome of an OPTIONS the domsts command asked for.
void onRsDomSts(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    simtable::AllocScope scope;
    const char*          msg = "CSCF_rsDomSts";
    simtable::received(m, msg);
    if (!simtable::checkLen(msg, m->mHead.mBodyLen, kRsDomLen)) {
        simtable::sayShort(msg, m);
        return;
    }
    memcpy(&gDomRs, m->mBody, sizeof(gDomRs));
    const CSCF_TcpDomSts_RS& s = gDomRs;
    checkDom(msg, s);
    simtable::checkZero(msg, "padding after mSysIpcAddr", s.mPad1, sizeof(s.mPad1));
    if (s.mResult != uFalse && s.mResult != uTrue)
        simtable::violation("%s mResult=%d is no Boolean", msg, (int)s.mResult);
    sayDom("RX", msg, s, (int)s.mResult, -1);
}

void onOther(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    simtable::received(m, "other");
    if (gNrsh || !simtable::gOpts.table.empty())
        simloop::say("RX id=0x%08x seq=%u src=0x%08x len=%u", (unsigned)m->mHead.mMsgID, (unsigned)m->mHead.mSeqNum,
                     (unsigned)m->mHead.mSrcID.value, (unsigned)m->mHead.mBodyLen);
    else
        capture(m);
}

void onComplete(IpcEntity*)
{
    printf("COMPLETE\n");
    fflush(stdout);
}

IpcMsgHandler gNone[] = {{nullptr, 0, nullptr, nullptr}};
IpcMsgHandler gRqTran = {"CSCF_rqTran", CSCF_rqTran, onRqTran, nullptr};
IpcMsgHandler gRqDomSts = {"CSCF_rqDomSts", CSCF_rqDomSts, onRqDomSts, nullptr};
IpcMsgHandler gRsDomSts = {"CSCF_rsDomSts", CSCF_rsDomSts, onRsDomSts, nullptr};

void answerCmd(const std::vector<std::string>& a)
{
    if (a[1] == "yes")
        gReply = Reply::yes;
    else if (a[1] == "no")
        gReply = Reply::no;
    else if (a[1] == "silent")
        gReply = Reply::silent;
    else {
        simloop::say("fail: answer (yes, no or silent)");
        return;
    }
    simloop::say("answer %s", a[1].c_str());
}

// domsts TRIDX IP PORT STATUS: what NRSH asks of the I-CSCF's OPTIONS
// service.
void domStsCmd(const std::vector<std::string>& a)
{
    unsigned long tr = 0, port = 0;
    xi32          sts = -1;
    for (xi32 s = chgDomStsType_NORM; s < B_chgDomStsType_Max; s++)
        if (a[4] == stsName(s) + strlen("chgDomStsType_"))
            sts = s;
    if (!simloop::number(a[1].c_str(), ~0UL, &tr) || !simloop::number(a[3].c_str(), 65535, &port) || sts < 0 ||
        a[2].empty() || a[2].size() >= sizeof(gDomRq.mIP)) {
        simloop::say("fail: domsts (TRIDX IP PORT NORM|DOMBLK|DOMUBLK|DOMCRTE)");
        return;
    }
    xBlockID zove = 0;
    if ((!scfgIsOpen() && scfgOpen() != scfgRtnSucc) || scfgGetBlkID("ZOVE", &zove) != scfgRtnSucc) {
        simloop::say("fail: domsts (no block ZOVE)");
        return;
    }
    CSCF_TcpDomSts_RQ& q = gDomRq;
    memset(&q, 0, sizeof(q));
    q.mTR_IDX = tr;
    q.mIPVer = a[2].find(':') != std::string::npos ? ipVer_v6 : ipVer_v4;
    memcpy(q.mIP, a[2].c_str(), a[2].size() + 1);
    q.mPort = (xui16)port;
    q.mSts = (B_chgDomStsType)sts;
    q.mSysIpcAddr.value = gEnt->mMyPhID.value;
    memcpy(gOut->mBody, &q, sizeof(q));
    simtable::dumpHex("tx", CSCF_rqDomSts, &q, sizeof(q));
    xi32 rdm = -1;
    if (ipcAppSend2Phy(CSCF_rqDomSts, kRqDomLen, gEnt->mMyPhID.mGetHostID(), zove, (xui32)gZove, &rdm, gOut.get(),
                       0) != uTrue) {
        simloop::say("fail: domsts (ZOVE %d refused it)", gZove);
        return;
    }
    simtable::gStats.tx(CSCF_rqDomSts, "CSCF_rqDomSts");
    sayDom("TX", "CSCF_rqDomSts", q, -1, -1);
}

void onLine(const std::string& line)
{
    if (simtable::command(line, gTable))
        return;
    std::vector<std::string> w = simloop::words(line);
    if (gNrsh && w[0] == "answer" && w.size() == 2)
        answerCmd(w);
    else if (gNrsh && w[0] == "domsts" && w.size() == 5)
        domStsCmd(w);
    else
        simloop::say("fail: unknown command %s", line.c_str());
}

int usage()
{
    fprintf(stderr, "usage: nrcm-sim -i N [--answer] [--table FILE] [--strict] [--dump-hex]\n"
                    "                [--role nrcm|nrsh] [--zove N]   (N from 0 to 254)\n");
    return 2;
}

bool inst(const char* s, int* v)
{
    unsigned long n = 0;
    if (!simloop::number(s, 254, &n))
        return false;
    *v = (int)n;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (simtable::commonArg(argc, argv, &i))
            continue;
        if (a == "-i" && i + 1 < argc) {
            if (!inst(argv[++i], &gInst))
                return usage();
        } else if (a == "--answer") {
            gAnswer = true;
        } else if (a == "--role" && i + 1 < argc) {
            std::string r = argv[++i];
            if (r != "nrcm" && r != "nrsh")
                return usage();
            gNrsh = r == "nrsh";
        } else if (a == "--zove" && i + 1 < argc) {
            if (!inst(argv[++i], &gZove))
                return usage();
        } else {
            return usage();
        }
    }
    if (gInst < 0 || (gNrsh && !simtable::gOpts.table.empty()))
        return usage();
    if (!simtable::gOpts.table.empty() && !gTable.load(simtable::gOpts.table))
        return 2;
    simloop::gStamp = true;
    const char* block = gNrsh ? "NRSH" : "NRCM";
    std::string log = std::string(gNrsh ? "nrsh-sim-" : "nrcm-sim-") + std::to_string(gInst) + ".log";
    if (const char* d = getenv("ICRD_SIM_LOG_DIR"))
        log = std::string(d) + "/" + log;
    BkWorld* w = simloop::start("nrcm-sim", log.c_str());
    if (w == nullptr)
        return 1;
    IpcEntity* e = nullptr;
    if (ipcInit(w, block, (xInstID)gInst, gNone, nullptr, IpcEntityChoice_App, &e) != ipcRtn_SUCCESS ||
        e == nullptr ||
        (gNrsh ? ipcRegMsgHandler(&gRqDomSts, e) != ipcRtn_SUCCESS || ipcRegMsgHandler(&gRsDomSts, e) != ipcRtn_SUCCESS
               : ipcRegMsgHandler(&gRqTran, e) != ipcRtn_SUCCESS) ||
        ipcSetUnknownMsgMon(onOther, e) != ipcRtn_SUCCESS) {
        fprintf(stderr, "nrcm-sim: messaging not started\n");
        return 1;
    }
    gEnt = e;
    ipcSetInitCompleteMon(onComplete, e);
    printf("READY\n");
    fflush(stdout);
    simloop::run(onLine);
    ipcTerm(e);
    return simtable::exitCode();
}
