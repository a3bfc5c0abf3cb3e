// Diameter block stand-in: "difm-sim -i N [--table FILE] [--strict]
// [--dump-hex]" is instance N of block DIFM, a messaging application that
// answers the User-Authorization and Location-Info queries from its table.
//
// Table: one rule a line, "#" starts a comment, the first matching rule
// wins, the identity is a shell-style glob over the request's PUID:
//   uar <puid-glob> [type=0|1|2] <verdict> [hss=NAME] [wimpu=TEXT] [delay=MS]
//   lir <puid-glob> [type=0|1|2] [orig=0|1] <verdict> [wpsi=TEXT] [wimpu=TEXT]
//       [delay=MS]
// where <verdict> is one of
//   ok [name=S-CSCF] [capa=MAN/OPT[/NAME,NAME...]] [fc=CODE]
//   fail fc=CODE
//   silent                      (no answer)
// MAN and OPT are comma-separated capability numbers, either may be empty.
// A rule without type (or orig) matches every value. An answer is zeroed,
// then carries the request's call id, mResult 1 for ok and 0 for fail, the
// fail code, each given field with its presence bit, and for a
// User-Authorization answer the request's trace id.
//
// Lines, each after the milliseconds since start:
//   RX <message> call=0x.. type=.. puid=.. prid=.. vnid=.. ueip=.. (or
//      orig=.. for Location-Info) seq=.. src=0x.. len=..
//   TX <message> call=0x.. result=.. fc=.. bits=.. name=.. capa=M/O/N
//      lat=<microseconds since the request arrived>
//   SILENT <message> call=0x.. (why)
//   VIOLATION <what>            a request that breaks its layout; a body of
//                               the wrong length is not answered
// --dump-hex adds "HEX rx|tx id=.. len=.. data=.." for every body.
// Commands on stdin: reload, stats, quit, silent on|off, once <rule> (the
// rule, without its leading "once", is tried first and dropped once it
// has matched). READY once messaging is started, COMPLETE when registered;
// ends on INT or HUP with 0, or 1 under --strict after any violation.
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
#include "CscfCom/CcIpc.h"
#include "MSG/CxMsg.h"
#include "UAllocCountHooks.h"
#include "../icsm/SimTable.h"

namespace {

using Clock = std::chrono::steady_clock;

// Exact body sizes. The request sizes are what onUar and onLir check before copying a body, and
// the answer sizes are the lengths sent.
constexpr xui32 kUarLen = sizeof(CSCF_rqCxUserRegStatusStruct);
constexpr xui32 kLirLen = sizeof(CSCF_rqCxUserLocationStruct);
constexpr xui32 kUaaLen = sizeof(CSCF_rsCxUserRegStatusStruct);
constexpr xui32 kLiaLen = sizeof(CSCF_rsCxUserLocationStruct);

enum class Verdict { Ok, Fail, Silent };

// A rule with its answer built at load: a request only adds its call id.
struct Rule {
    bool        lir = false;
    std::string glob;
    int         type = -1, orig = -1; // -1: any
    Verdict     verdict = Verdict::Silent;
    xui32       delayMs = 0;
    // The prepared answer. lir tells which member is in use: parseRule fills that one and the
    // matching handler copies it.
    union {
        CSCF_rsCxUserRegStatusStruct uaa;
        CSCF_rsCxUserLocationStruct  lia;
    };
    // Clearing the larger member clears the bytes of both, so fields the rule does not give go out
    // as zero and bit_mask starts with no presence bit.
    Rule() { memset(&lia, 0, sizeof(lia)); }
};
// The constructor clears through lia alone, so uaa must not be larger. The bodies in gPending,
// sized by kLiaLen, rely on the same relation.
static_assert(sizeof(CSCF_rsCxUserLocationStruct) >= sizeof(CSCF_rsCxUserRegStatusStruct));

// N counts the terminator, so a field of 8 takes at most 7 characters. A longer text is refused
// rather than cut, with key naming the word in the reason.
template <size_t N>
bool putText(char (&f)[N], const std::string& v, const char* key, std::string* why)
{
    if (v.size() >= N) {
        *why = std::string(key) + " longer than " + std::to_string(N - 1);
        return false;
    }
    memcpy(f, v.c_str(), v.size() + 1);
    return true;
}

// Keeps empty parts: "1,2/" split at the slash gives "1,2" and "", and an empty text gives one
// empty part. parseCapa needs this to accept an empty MAN or OPT.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t                   b = 0;
    for (size_t e; (e = s.find(sep, b)) != std::string::npos; b = e + 1)
        out.push_back(s.substr(b, e - b));
    out.push_back(s.substr(b));
    return out;
}

// "MAN/OPT[/NAMES]" into a capability record.
bool parseCapa(const std::string& v, T_capaInfo* c, std::string* why)
{
    std::vector<std::string> parts = split(v, '/');
    // "1,2/3/" has three parts and ends with counts 2, 1 and 0, while "1,2" is a single part and
    // is refused.
    if (parts.size() < 2 || parts.size() > 3) {
        *why = "capa is MAN/OPT[/NAMES]";
        return false;
    }
    // Appends at the count kept in the record, which starts at zero from the Rule constructor. A
    // second capa word in the same rule therefore adds to the first.
    auto list = [&](const std::string& s, xi32* to, xui32* cnt) {
        // Has to be caught before split, which would return one empty part and have it parsed as a
        // capability number.
        if (s.empty())
            return true;
        for (const std::string& n : split(s, ',')) {
            unsigned long x = 0;
            // The count is tested before the write, so a list longer than CSCF_CAPA_MAX is
            // refused. The limit of 0x7fffffff keeps the value within xi32.
            if (*cnt >= CSCF_CAPA_MAX || !simloop::number(n.c_str(), 0x7fffffff, &x)) {
                *why = "capa list " + s;
                return false;
            }
            to[(*cnt)++] = (xi32)x;
        }
        return true;
    };
    if (!list(parts[0], c->mManCapa, &c->mManCapaCnt) || !list(parts[1], c->mOptCapa, &c->mOptCapaCnt))
        return false;
    if (parts.size() == 3 && !parts[2].empty())
        for (const std::string& n : split(parts[2], ',')) {
            if (c->mServerNameCnt >= CSCF_SERVER_NAME_MAX) {
                *why = "capa names above " + std::to_string(CSCF_SERVER_NAME_MAX);
                return false;
            }
            if (!putText(c->mServerName[c->mServerNameCnt++], n, "capa name", why))
                return false;
        }
    return true;
}

// The parser gTable is built with: turns the words of one rule into a Rule, or returns false with
// the reason in why. The verdict may stand anywhere after the glob, so the checks that depend on
// it wait until all words are read.
bool parseRule(const std::vector<std::string>& w, Rule* r, std::string* why)
{
    if (w.size() < 3 || (w[0] != "uar" && w[0] != "lir")) {
        *why = "uar|lir <puid-glob> ...";
        return false;
    }
    r->lir = w[0] == "lir";
    r->glob = w[1];
    bool verdict = false, fc = false;
    for (size_t i = 2; i < w.size(); i++) {
        const std::string& t = w[i];
        size_t             eq = t.find('=');
        // "type=1" gives k "type" and v "1". Without the npos test, eq + 1 would wrap to 0 and v
        // would become the whole word.
        std::string        k = t.substr(0, eq), v = eq == std::string::npos ? "" : t.substr(eq + 1);
        unsigned long      n = 0;
        bool               ok = true;
        if (t == "ok" || t == "fail" || t == "silent") {
            if (verdict) {
                *why = "two verdicts";
                return false;
            }
            verdict = true;
            r->verdict = t == "ok" ? Verdict::Ok : t == "fail" ? Verdict::Fail : Verdict::Silent;
        } else if (eq == std::string::npos) {
            ok = false;
        } else if (k == "type") {
            ok = simloop::number(v.c_str(), 2, &n);
            r->type = (int)n;
        } else if (k == "orig" && r->lir) {
            ok = simloop::number(v.c_str(), 1, &n);
            // Reached for lir rules only. On a uar rule the word falls through to the last branch
            // and is refused, so orig stays -1 there.
            r->orig = (int)n;
        } else if (k == "delay") {
            ok = simloop::number(v.c_str(), 600000, &n);
            r->delayMs = (xui32)n;
        } else if (k == "fc") {
            ok = simloop::number(v.c_str(), 0x7fffffff, &n);
            // Noted separately because fc=0 is accepted and could not be told from a missing fc by
            // looking at the zeroed field.
            fc = true;
            if (r->lir)
                r->lia.mFailCode = (CscfFailCode)n;
            else
                r->uaa.mFailCode = (CscfFailCode)n;
        } else if (k == "name") {
            // The two answers have their own fields and presence bits, so each word they share
            // must go to the union member that lir selects.
            if (r->lir) {
                ok = putText(r->lia.mServerName, v, "name", why);
                r->lia.bit_mask |= CSCF_rsCxUserLocation_ServerName_present;
            } else {
                ok = putText(r->uaa.mServerName, v, "name", why);
                r->uaa.bit_mask |= CSCF_rsCxUserRegStatus_ServerName_present;
            }
            // Returns here so that the reason putText left in why is not replaced by the general
            // "bad word" text below. The capa and wimpu branches do the same.
            if (!ok)
                return false;
        } else if (k == "capa") {
            if (r->lir) {
                ok = parseCapa(v, &r->lia.mServerCapa, why);
                r->lia.bit_mask |= CSCF_rsCxUserLocation_ServerCapa_present;
            } else {
                ok = parseCapa(v, &r->uaa.mServerCapa, why);
                r->uaa.bit_mask |= CSCF_rsCxUserRegStatus_ServerCapa_present;
            }
            if (!ok)
                return false;
        } else if (k == "wimpu") {
            if (r->lir) {
                ok = putText(r->lia.mWildIMPU, v, "wimpu", why);
                r->lia.bit_mask |= CSCF_rsCxUserLocation_WildIMPU_present;
            } else {
                ok = putText(r->uaa.mWildIMPU, v, "wimpu", why);
                r->uaa.bit_mask |= CSCF_rsCxUserRegStatus_WildIMPU_present;
            }
            if (!ok)
                return false;
        } else if (k == "hss" && !r->lir) {
            if (!putText(r->uaa.mHSSName, v, "hss", why))
                return false;
            r->uaa.bit_mask |= CSCF_rsCxUserRegStatus_HSSName_present;
        } else if (k == "wpsi" && r->lir) {
            if (!putText(r->lia.mWildPSI, v, "wpsi", why))
                return false;
            r->lia.bit_mask |= CSCF_rsCxUserLocation_WildPSI_present;
        } else {
            ok = false;
        }
        if (!ok) {
            *why = "bad word " + t;
            return false;
        }
    }
    // Without this check a rule lacking a verdict would keep the default, Silent, and swallow its
    // requests.
    if (!verdict) {
        *why = "no verdict (ok, fail or silent)";
        return false;
    }
    // Only fail demands a code. With ok an fc is optional and is still carried in the answer.
    if (r->verdict == Verdict::Fail && !fc) {
        *why = "fail without fc=";
        return false;
    }
    // Set after the loop, once the verdict is known. A silent rule gets uFalse too, but its answer
    // is not used, since ruleFor returns nullptr for it.
    if (r->lir)
        r->lia.mResult = r->verdict == Verdict::Ok ? uTrue : uFalse;
    else
        r->uaa.mResult = r->verdict == Verdict::Ok ? uTrue : uFalse;
    return true;
}

// -1 means that -i was not given, which main refuses.
int                         gInst = -1;
simtable::Table<Rule>       gTable(parseRule);
std::unique_ptr<IpcMsg>     gOut(new IpcMsg);

// Answers held back by a rule's delay, sent from the loop when due.
struct Pending {
    bool              used;
    // due is when the answer goes out; rx is when the request arrived, kept so that the latency
    // printed by send includes the delay.
    Clock::time_point due, rx;
    xui32             dst, id, seq, len;
    // Sized for the larger of the two answers, and aligned because send reads it through a struct
    // pointer.
    alignas(8) char   body[kLiaLen];
};
// Static storage, so all slots start unused. Once all 64 are taken, answer reports a further
// delayed answer and does not send it.
Pending gPending[64];

const char* nameOf(xui32 id)
{
    switch (id) {
    case CSCF_rqCxUserRegStatus: return "CSCF_rqCxUserRegStatus";
    case CSCF_rsCxUserRegStatus: return "CSCF_rsCxUserRegStatus";
    case CSCF_rqCxUserLocation: return "CSCF_rqCxUserLocation";
    case CSCF_rsCxUserLocation: return "CSCF_rsCxUserLocation";
    default: return "other";
    }
}

// The one way out for both immediate and delayed answers. dst and seq come from the request's
// head, which ties the answer to its sender and sequence number, and rx serves only the latency in
// the TX line.
void send(xui32 dst, xui32 id, const void* body, xui32 len, xui32 seq, Clock::time_point rx)
{
    IpcMsg* a = gOut.get();
    memcpy(a->mBody, body, len);
    simtable::dumpHex("tx", id, body, len);
    xi32 rdm = -1;
    if (!ipcAppResp(ipcAddrOf<IpcPhysicalID>(dst), id, (xui16)len, &rdm, a, (int)seq)) {
        // A failed answer is neither counted nor printed as TX, and it is not tried again.
        simloop::say("fail: answer to 0x%08x", (unsigned)dst);
        return;
    }
    simtable::gStats.tx(id, nameOf(id));
    // Both answers lead with the same four words.
    static_assert(offsetof(CSCF_rsCxUserRegStatusStruct, bit_mask) == offsetof(CSCF_rsCxUserLocationStruct, bit_mask));
    // These words are copied out through the Location-Info offsets for both answer types, so the
    // code need not branch on id until it reaches the capabilities and the name.
    CscfCallID call;
    xi32       result, fc;
    xui32      bits;
    memcpy(&call, a->mBody, sizeof(call));
    memcpy(&result, a->mBody + offsetof(CSCF_rsCxUserLocationStruct, mResult), sizeof(result));
    memcpy(&fc, a->mBody + offsetof(CSCF_rsCxUserLocationStruct, mFailCode), sizeof(fc));
    memcpy(&bits, a->mBody + offsetof(CSCF_rsCxUserLocationStruct, bit_mask), sizeof(bits));
    const T_capaInfo* capa;
    const char*       name;
    // Beyond the shared leading words the two layouts are not taken to be alike, so id selects the
    // struct type.
    if (id == CSCF_rsCxUserRegStatus) {
        auto* s = reinterpret_cast<const CSCF_rsCxUserRegStatusStruct*>(body);
        capa = &s->mServerCapa;
        name = s->mServerName;
    } else {
        auto* s = reinterpret_cast<const CSCF_rsCxUserLocationStruct*>(body);
        capa = &s->mServerCapa;
        name = s->mServerName;
    }
    char nm[2 * sizeof(CscfName)];
    // An empty name prints as "-". The capa figures are counts, not numbers from the lists: a rule
    // with capa=5,6/7/a prints 2/1/1.
    simloop::say("TX %s call=0x%016" PRIx64 " result=%d fc=%d bits=%u name=%s capa=%u/%u/%u lat=%lld", nameOf(id),
                 (uint64_t)call, (int)result, (int)fc, (unsigned)bits, *name ? simtable::text(name, sizeof(CscfName), nm) : "-",
                 (unsigned)capa->mManCapaCnt, (unsigned)capa->mOptCapaCnt, (unsigned)capa->mServerNameCnt,
                 simtable::usSince(rx));
}

// Sends at once when the rule has no delay, otherwise stores the answer in a free slot for
// sendDue. r must not be null, which the handlers ensure by returning early when ruleFor finds
// nothing to answer with.
void answer(const IpcMsg* m, const Rule* r, xui32 id, const void* body, xui32 len, Clock::time_point rx)
{
    if (r->delayMs == 0) {
        send(m->mHead.mSrcID.value, id, body, len, m->mHead.mSeqNum, rx);
        return;
    }
    for (Pending& p : gPending)
        if (!p.used) {
            p.used = true;
            p.rx = rx;
            // Counted from arrival rather than from now, so handling time does not lengthen the
            // delay: a request received at 1000 ms with delay=250 is due at 1250 ms.
            p.due = rx + std::chrono::milliseconds(r->delayMs);
            p.dst = m->mHead.mSrcID.value;
            p.id = id;
            p.seq = m->mHead.mSeqNum;
            p.len = len;
            // The bytes must be copied, because body is a local struct of the handler and is gone
            // by the time sendDue runs.
            memcpy(p.body, body, len);
            return;
        }
    simloop::say("fail: more than %zu answers delayed", sizeof(gPending) / sizeof(gPending[0]));
}

// Handed to simloop::run by main. Answers that are due leave in slot order, not in order of their
// due times, and none leaves before its time.
void sendDue()
{
    Clock::time_point now = Clock::now();
    for (Pending& p : gPending)
        if (p.used && p.due <= now) {
            // Freed whether or not the send succeeds, so a failed answer is not repeated on the
            // next pass. The bytes stay intact during send, which takes no slot itself.
            p.used = false;
            send(p.dst, p.id, p.body, p.len, p.seq, p.rx);
        }
}

// The rule for a request, or nullptr after saying why none answers.
const Rule* ruleFor(const char* msg, CscfCallID call, bool lir, const char* puid, int type, int orig)
{
    // A negative type or orig in the rule matches any value. The lookup runs before the silent
    // switch is tested, so a rule is searched for even while silent is on.
    const Rule* r = gTable.find([&](const Rule& x) {
        return x.lir == lir && (x.type < 0 || x.type == type) && (x.orig < 0 || x.orig == orig) &&
               simtable::glob(x.glob, puid);
    });
    // The order picks the reason shown: the silent switch outranks the other two, and r is tested
    // for null before its verdict is read.
    const char* why = gTable.silent ? "silent on" : r == nullptr ? "no rule" : r->verdict == Verdict::Silent ? "silent rule" : nullptr;
    if (why == nullptr)
        return r;
    simloop::say("SILENT %s call=0x%016" PRIx64 " (%s)", msg, (uint64_t)call, why);
    return nullptr;
}

// The PUID as a terminated text for matching, whatever the body holds.
void puidOf(const CscfURI& f, char (&out)[sizeof(CscfURI) + 1])
{
    // A PUID that fills its field has no NUL of its own, so the spare byte at the end keeps the
    // glob match from reading on.
    memcpy(out, f, sizeof(CscfURI));
    out[sizeof(CscfURI)] = '\0';
}

// Checks the length, reports layout violations, prints the RX line, then finds a rule and answers
// from its template. Only a wrong length ends the handling early; after the other violations the
// request can still be answered.
void onUar(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    simtable::AllocScope scope;
    // Taken before any other work, since both the rule's delay and the printed latency count from
    // it.
    Clock::time_point    rx = Clock::now();
    const char*          msg = "CSCF_rqCxUserRegStatus";
    xui32                len = m->mHead.mBodyLen;
    simtable::received(m, msg);
    // Must come before the memcpy below, which reads a full request struct from the body.
    if (!simtable::checkLen(msg, len, kUarLen)) {
        simtable::sayShort(msg, m);
        return;
    }
    CSCF_rqCxUserRegStatusStruct rq;
    memcpy(&rq, m->mBody, sizeof(rq));
    simtable::checkZero(msg, "padding", rq.mPad0, sizeof(rq.mPad0));
    simtable::checkText(msg, "mPUID", rq.mPUID, sizeof(rq.mPUID));
    simtable::checkText(msg, "mVNID", rq.mVNID, sizeof(rq.mVNID));
    simtable::checkText(msg, "mPRID", rq.mPRID, sizeof(rq.mPRID));
    simtable::checkText(msg, "mUEIP", rq.mUEIP, sizeof(rq.mUEIP));
    if ((rq.bit_mask & CSCF_rqCxUserRegStatus_UEIP_present) == 0)
        simtable::violation("%s without the UE-address bit", msg);
    simtable::checkBits(msg, "bit_mask", rq.bit_mask, CSCF_rqCxUserRegStatus_UEIP_present);
    xi32 type = rq.mAuthorType;
    // Reported but not refused. A type of 3 can then match only a rule without type=, because
    // parseRule accepts just 0 to 2.
    if (type < 0 || type > 2)
        simtable::violation("%s mAuthorType=%d outside 0-2", msg, (int)type);
    // Each text has its own buffer because all four are in use at once in the single say call.
    char puid[sizeof(CscfURI) + 1], t1[256], t2[256], t3[256], t4[256];
    puidOf(rq.mPUID, puid);
    simloop::say("RX %s call=0x%016" PRIx64 " type=%d puid=%s prid=%s vnid=%s ueip=%s seq=%u src=0x%08x len=%u", msg,
                 (uint64_t)rq.mCallID, (int)type, simtable::text(rq.mPUID, sizeof(rq.mPUID), t1),
                 simtable::text(rq.mPRID, sizeof(rq.mPRID), t2), simtable::text(rq.mVNID, sizeof(rq.mVNID), t3),
                 simtable::text(rq.mUEIP, sizeof(rq.mUEIP), t4), (unsigned)m->mHead.mSeqNum,
                 (unsigned)m->mHead.mSrcID.value, (unsigned)len);
    // This query has no originating flag, so -1 is passed. It fits because parseRule leaves orig
    // at -1 in uar rules.
    const Rule* r = ruleFor(msg, rq.mCallID, false, puid, type, -1);
    if (r == nullptr)
        return;
    // Works on a copy, so the rule's template stays unchanged for later requests.
    CSCF_rsCxUserRegStatusStruct rs = r->uaa;
    rs.mCallID = rq.mCallID;
    rs.mTrcJob = rq.mTrcJob;
    answer(m, r, CSCF_rsCxUserRegStatus, &rs, kUaaLen, rx);
}

// Follows the same steps as onUar but answers from lia. The originating flag takes part in the
// match, and no trace id is copied into the answer.
void onLir(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    simtable::AllocScope scope;
    Clock::time_point    rx = Clock::now();
    const char*          msg = "CSCF_rqCxUserLocation";
    xui32                len = m->mHead.mBodyLen;
    simtable::received(m, msg);
    if (!simtable::checkLen(msg, len, kLirLen)) {
        simtable::sayShort(msg, m);
        return;
    }
    CSCF_rqCxUserLocationStruct rq;
    memcpy(&rq, m->mBody, sizeof(rq));
    simtable::checkZero(msg, "padding", rq.mPad0, sizeof(rq.mPad0));
    simtable::checkText(msg, "mPUID", rq.mPUID, sizeof(rq.mPUID));
    xi32 orig = rq.mIsOriginating, type = rq.mAuthorType;
    // A value such as 2 is reported, and can then match only rules that leave orig out.
    if (orig != uFalse && orig != uTrue)
        simtable::violation("%s mIsOriginating=%d not 0 or 1", msg, (int)orig);
    if (type < 0 || type > 2)
        simtable::violation("%s mAuthorType=%d outside 0-2", msg, (int)type);
    char puid[sizeof(CscfURI) + 1], t1[256];
    puidOf(rq.mPUID, puid);
    simloop::say("RX %s call=0x%016" PRIx64 " type=%d orig=%d puid=%s seq=%u src=0x%08x len=%u", msg,
                 (uint64_t)rq.mCallID, (int)type, (int)orig, simtable::text(rq.mPUID, sizeof(rq.mPUID), t1),
                 (unsigned)m->mHead.mSeqNum, (unsigned)m->mHead.mSrcID.value, (unsigned)len);
    const Rule* r = ruleFor(msg, rq.mCallID, true, puid, type, orig);
    if (r == nullptr)
        return;
    CSCF_rsCxUserLocationStruct rs = r->lia;
    rs.mCallID = rq.mCallID;
    answer(m, r, CSCF_rsCxUserLocation, &rs, kLiaLen, rx);
}

// Registered in main for message ids that gHandlers does not list. They are counted and printed
// but get no answer.
void onOther(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    simtable::gStats.rx(m->mHead.mMsgID, "other");
    simloop::say("RX id=0x%08x seq=%u src=0x%08x len=%u", (unsigned)m->mHead.mMsgID, (unsigned)m->mHead.mSeqNum,
                 (unsigned)m->mHead.mSrcID.value, (unsigned)m->mHead.mBodyLen);
}

void onComplete(IpcEntity*)
{
    simloop::say("COMPLETE");
}

// Ties each query id to its handler. The null entry marks the end, as ipcInit is given no count.
IpcMsgHandler gHandlers[] = {{"CSCF_rqCxUserRegStatus", CSCF_rqCxUserRegStatus, onUar, nullptr},
                             {"CSCF_rqCxUserLocation", CSCF_rqCxUserLocation, onLir, nullptr},
                             {nullptr, 0, nullptr, nullptr}};

int usage()
{
    fprintf(stderr, "usage: difm-sim -i N [--table FILE] [--strict] [--dump-hex]   (N from 0 to 254)\n");
    return 2;
}

} // namespace

// Arguments and the rule table are checked before messaging starts, so a mistake in either ends
// with 2 before the block goes on line. A failed start ends with 1.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-i" && i + 1 < argc) {
            unsigned long v = 0;
            if (!simloop::number(argv[++i], 254, &v))
                return usage();
            gInst = (int)v;
        } else if (!simtable::commonArg(argc, argv, &i)) {
            return usage();
        }
    }
    // The instance has no default, so leaving out -i is an error.
    if (gInst < 0)
        return usage();
    simloop::gStamp = true;
    // Without --table the program starts with no rules, and queries are logged as SILENT with "no
    // rule" until one is supplied.
    if (!simtable::gOpts.table.empty() && !gTable.load(simtable::gOpts.table))
        return 2;
    std::string log = "difm-sim-" + std::to_string(gInst) + ".log";
    if (const char* d = getenv("ICRD_SIM_LOG_DIR"))
        log = std::string(d) + "/" + log;
    BkWorld* w = simloop::start("difm-sim", log.c_str());
    if (w == nullptr)
        return 1;
    IpcEntity* e = nullptr;
    // Evaluated left to right, so the monitor for unknown messages is set only on an entity that
    // ipcInit has delivered.
    if (ipcInit(w, "DIFM", (xInstID)gInst, gHandlers, nullptr, IpcEntityChoice_App, &e) != ipcRtn_SUCCESS ||
        e == nullptr || ipcSetUnknownMsgMon(onOther, e) != ipcRtn_SUCCESS) {
        fprintf(stderr, "difm-sim: messaging not started\n");
        return 1;
    }
    ipcSetInitCompleteMon(onComplete, e);
    simloop::say("READY");
    // The first callback handles lines from stdin; the second, sendDue, is what lets delayed
    // answers leave without a new request arriving.
    simloop::run(
        [](const std::string& line) {
            if (!simtable::command(line, gTable))
                simloop::say("fail: unknown command %s", line.c_str());
        },
        sendDue);
    // Answers still waiting in gPending when the loop ends are not sent.
    ipcTerm(e);
    return simtable::exitCode();
}
