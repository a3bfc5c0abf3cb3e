// pcscf-ctx: a process of the node on the P-CSCF context segment, as the
// one that creates it or as a reader.
//
//   pcscf-ctx --create [--tbl-ids A,B,C,D,E] [--gss]
//             [--bindings N --calls N --subs N --trs N] [--log FILE]
//   pcscf-ctx [--open] [--log FILE]
//
// --create makes the parameter form as master and holds it, by default with
// the counts, key and clusters the default form takes from the P-CSCF
// capacity; --tbl-ids gives the replication table ids of the call, binding,
// public-identity, subscription and association tables (-1 each without),
// --gss starts the replication client (configuration store from
// SCFG_SHMKEY) and hands it to the tables, the counts replace the
// capacity's. Prints "ready" once made, "fail: ..." and exits 1 when not.
// --open runs bcmPcscfCTXOpen before "ready".
//
// stdin, one result line each ("fail: ..." when refused):
//   put-call C S FIELD=VALUE...   a call row at slot S of cluster C
//   put-bind C S FIELD=VALUE...   a binding row
//   put-subs C S FIELD=VALUE...   a subscription row
//   puid-ins KEY ID...            the public identity KEY (without NUL) with
//                                 up to five binding ids, first cluster
//   puid KEY [C]                  its binding ids
//   assoc-ins KEY [BINDID [URI...]]
//                                 the UE address KEY with its binding id and
//                                 associated URIs, first cluster
//   print call|bind|subs C S      the row's text, newlines as \n
//   ctxinfo BCSMID                the call model's lookup of a call context
//   tr-new                        a new stand-alone transaction id
//   quit                          exits 0, as INT and HUP do
// C is a cluster id; 0 or none for every cluster of the manager in order.
// FIELD is a text field of the record named as in it (mCallingURI, ...).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Bcm/BcmCtxInfo.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmPcscfCtxMgr.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "../icsm/SimLoop.h"

using simloop::number;
using simloop::say;

namespace {

struct Opt {
    bool        create = false;
    bool        open = false;
    bool        gss = false;
    xi32        tblIds[BCM_PCSCF_TBL_NUM] = {-1, -1, -1, -1, -1};
    long        counts[4] = {-1, -1, -1, -1}; // bindings, calls, subs, trs
    std::string log = "pcscf-ctx.log";
};

GssEntity*      gGss = nullptr;
BcmPcscfCtxMgr* gCreator = nullptr;

bool tblIds(const char* s, xi32 out[BCM_PCSCF_TBL_NUM])
{
    std::string all(s);
    size_t      p = 0;
    for (xui32 i = 0; i < BCM_PCSCF_TBL_NUM; i++) {
        size_t      c = all.find(',', p);
        std::string one = all.substr(p, c == std::string::npos ? std::string::npos : c - p);
        if (one == "-1") {
            out[i] = -1;
        } else {
            unsigned long v = 0;
            if (!number(one.c_str(), 0x7FFFFFFF, &v))
                return false;
            out[i] = (xi32)v;
        }
        if ((i + 1 < BCM_PCSCF_TBL_NUM) != (c != std::string::npos))
            return false;
        p = c + 1;
    }
    return true;
}

bool parse(int argc, char** argv, Opt* o)
{
    static const char* const kCounts[] = {"--bindings", "--calls", "--subs", "--trs"};
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool        more = i + 1 < argc;
        int         count = -1;
        for (int k = 0; k < 4; k++)
            count = a == kCounts[k] ? k : count;
        if (a == "--create")
            o->create = true;
        else if (a == "--open")
            o->open = true;
        else if (a == "--gss")
            o->gss = true;
        else if (a == "--tbl-ids" && more) {
            if (!tblIds(argv[++i], o->tblIds))
                return false;
        } else if (count >= 0 && more) {
            unsigned long v = 0;
            if (!number(argv[++i], 0xFFFFFFFF, &v))
                return false;
            o->counts[count] = (long)v;
        } else if (a == "--log" && more)
            o->log = argv[++i];
        else
            return false;
    }
    // The replication options and counts belong to the creator.
    bool creatorOnly = o->gss;
    for (xi32 id : o->tblIds)
        creatorOnly = creatorOnly || id != -1;
    for (long c : o->counts)
        creatorOnly = creatorOnly || c >= 0;
    return o->create || !creatorOnly;
}

BcmPcscfCtxMgr* mgr()
{
    return BcmPcscfCtxMgr::sInstance;
}

void commit()
{
    if (gGss != nullptr)
        gssAppCommit(gGss);
}

bool number32(const std::string& s, unsigned long max, xui32* out)
{
    unsigned long v = 0;
    if (!number(s.c_str(), max, &v))
        return false;
    *out = (xui32)v;
    return true;
}

// The optional cluster word at index i; 0 without it.
bool clusterAt(const std::vector<std::string>& w, size_t i, xui32* c)
{
    *c = 0;
    return w.size() <= i || number32(w[i], 255, c);
}

// The clusters a lookup of cluster c goes through.
std::vector<xui32> clustersOf(xui32 c)
{
    if (c != 0)
        return {c};
    std::vector<xui32> all;
    for (xui32 i = 0; i < mgr()->mParam.mClustNum && i < 2; i++)
        all.push_back(mgr()->mParam.mClustIDs[i]);
    return all;
}

// A text field of a record: its name, place and size.
struct Field {
    const char* name;
    size_t      offset, size;
};
#define PCSCF_CTX_FIELD(T, f) {#f, offsetof(T, f), sizeof(T::f)}
const Field kCallFields[] = {PCSCF_CTX_FIELD(BcmPCallCTX, mCallingURI), PCSCF_CTX_FIELD(BcmPCallCTX, mCalledURI),
                             PCSCF_CTX_FIELD(BcmPCallCTX, mLocalSdp)};
const Field kBindFields[] = {PCSCF_CTX_FIELD(BcmPBindCTX, mAor), PCSCF_CTX_FIELD(BcmPBindCTX, mPrid),
                             PCSCF_CTX_FIELD(BcmPBindCTX, mContact), PCSCF_CTX_FIELD(BcmPBindCTX, mIK),
                             PCSCF_CTX_FIELD(BcmPBindCTX, mCK)};
const Field kSubsFields[] = {PCSCF_CTX_FIELD(BcmPSubsCTX, mCallingURI), PCSCF_CTX_FIELD(BcmPSubsCTX, mCalledURI),
                             PCSCF_CTX_FIELD(BcmPSubsCTX, mEvent)};
#undef PCSCF_CTX_FIELD

// FIELD=VALUE words from index 2 into rec; false on an unknown field or a
// value that does not fit.
template <size_t N>
bool fill(void* rec, const Field (&fields)[N], const std::vector<std::string>& w)
{
    for (size_t i = 2; i < w.size(); i++) {
        const size_t eq = w[i].find('=');
        const Field* f = nullptr;
        for (const Field& k : fields)
            f = eq != std::string::npos && w[i].compare(0, eq, k.name) == 0 && strlen(k.name) == eq ? &k : f;
        if (f == nullptr || w[i].size() - eq - 1 >= f->size)
            return false;
        memcpy(static_cast<char*>(rec) + f->offset, w[i].c_str() + eq + 1, w[i].size() - eq);
    }
    return true;
}

using Words = std::vector<std::string>;

// A row of one of the three id tables at slot S of cluster C.
template <class Rec, class Tbl, size_t N>
void put(Tbl* tbl, const Field (&fields)[N], const char* name, const Words& w)
{
    xui32 c = 0, s = 0;
    auto  rec = std::make_unique<Rec>();
    if (!number32(w[0], 255, &c) || !number32(w[1], 0x7FFFFFFF, &s) || !fill(rec.get(), fields, w)) {
        say("fail: put-%s (bad argument)", name);
        return;
    }
    if (tbl->mSet(c, (xi32)s, rec.get()) == nullptr) {
        say("fail: put-%s %u %u (%s)", name, c, s, errorData.string);
        return;
    }
    commit();
    say("put-%s ok clust=%u uid=%u", name, c, s);
}

// Newlines and tabs of a printer's text as \n and \t: one line.
std::string oneLine(const char* text)
{
    std::string out;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == '\n')
            out += "\\n";
        else if (*p == '\t')
            out += "\\t";
        else
            out += *p;
    }
    return out;
}

void cmdPrint(const Words& w)
{
    xui32 c = 0, s = 0;
    if (!number32(w[1], 255, &c) || !number32(w[2], 0x7FFFFFFF, &s)) {
        say("fail: print (bad argument)");
        return;
    }
    bool known = false;
    if (w[0] == "call") {
        known = true;
        BcmPCallCTX* r = nullptr;
        if (mgr()->mCallCtxMgr->mFind(c, (xi32)s, &r))
            say("print ok %s", oneLine(STR_BcmPCallCTX(r)).c_str());
        else
            say("fail: print call %u %u (%s)", c, s, errorData.string);
    } else if (w[0] == "bind") {
        known = true;
        BcmPBindCTX* r = nullptr;
        if (mgr()->mBindCtxMgr->mFind(c, (xi32)s, &r))
            say("print ok %s", oneLine(STR_BcmPBindCTX(r)).c_str());
        else
            say("fail: print bind %u %u (%s)", c, s, errorData.string);
    } else if (w[0] == "subs") {
        known = true;
        BcmPSubsCTX* r = nullptr;
        if (mgr()->mSubsCtxMgr->mFind(c, (xi32)s, &r))
            say("print ok %s", oneLine(STR_BcmPSubsCTX(r)).c_str());
        else
            say("fail: print subs %u %u (%s)", c, s, errorData.string);
    }
    if (!known)
        say("fail: print (bad argument)");
}

void cmdPuidIns(const Words& w)
{
    BcmPPuid2Bind rec{};
    if (w.size() - 1 > BCM_MAX_PUID_BIND) {
        say("fail: puid-ins (bad argument)");
        return;
    }
    for (size_t i = 1; i < w.size(); i++) {
        unsigned long id = 0;
        if (!number(w[i].c_str(), ~0ul, &id)) {
            say("fail: puid-ins (bad argument)");
            return;
        }
        rec.mBindIdList[rec.mBindCnt++] = id;
    }
    const xui32 c = mgr()->mParam.mClustIDs[0];
    xui32       idx = 0;
    if (mgr()->mPuidHashMgr->mInsert(c, w[0].data(), (xui32)w[0].size(), &rec, nullptr, &idx) == nullptr) {
        say("fail: puid-ins %s (%s)", w[0].c_str(), errorData.string);
        return;
    }
    commit();
    say("puid-ins ok clust=%u idx=%u", c, idx);
}

void cmdPuid(const Words& w)
{
    xui32 c = 0;
    if (!clusterAt(w, 1, &c)) {
        say("fail: puid (bad argument)");
        return;
    }
    for (xui32 one : clustersOf(c)) {
        BcmPPuid2Bind* rec = nullptr;
        if (mgr()->mPuidHashMgr->mLookup(one, w[0].data(), (xui32)w[0].size(), &rec, nullptr, nullptr, uFalse)) {
            say("puid ok clust=%u %s", one, STR_BcmPPuid2Bind(rec));
            return;
        }
    }
    say("fail: puid %s", w[0].c_str());
}

void cmdAssocIns(const Words& w)
{
    auto          rec = std::make_unique<BcmPIPAssocInfo>();
    unsigned long bind = 0;
    if ((w.size() > 1 && !number(w[1].c_str(), ~0ul, &bind)) || (w.size() > 2 && w.size() - 2 > BCM_MAX_PASSOC_URI)) {
        say("fail: assoc-ins (bad argument)");
        return;
    }
    rec->mBindId = bind;
    for (size_t i = 2; i < w.size(); i++) {
        if (w[i].size() >= sizeof(rec->mPAssocURI[0])) {
            say("fail: assoc-ins (bad argument)");
            return;
        }
        snprintf(rec->mPAssocURI[rec->mPAssocURICnt++], sizeof(rec->mPAssocURI[0]), "%s", w[i].c_str());
    }
    const xui32 c = mgr()->mParam.mClustIDs[0];
    xui32       idx = 0;
    if (mgr()->mIPAssocHashMgr->mInsert(c, w[0].data(), (xui32)w[0].size(), rec.get(), nullptr, &idx) == nullptr) {
        say("fail: assoc-ins %s (%s)", w[0].c_str(), errorData.string);
        return;
    }
    commit();
    say("assoc-ins ok clust=%u idx=%u", c, idx);
}

void cmdCtxInfo(const Words& w)
{
    unsigned long id = 0;
    BcmCtxInfo    info{};
    // The lookup serves the process's system type: this one is a P-CSCF.
    if (BcmMain::sInstance == nullptr)
        bcmMainMakeBlank()->mSysType = SysType_pcscf;
    if (!number(w[0].c_str(), ~0ul, &id) || !bcmCtxGetInfo((BcmBcsmId)id, &info)) {
        say("fail: ctxinfo");
        return;
    }
    say("ctxinfo ok calling=%s called=%s sdp=%zu", info.mCallingURI, info.mCalledURI, strlen(info.mLocalSDP));
}

void cmdTrNew(const Words&)
{
    xi32       id = 0;
    BcmPTrCTX* rec = nullptr;
    if (mgr()->mTrCtxMgr == nullptr || !mgr()->mTrCtxMgr->mPreSet(&id, &rec)) {
        say("fail: tr-new (%s)", errorData.string);
        return;
    }
    say("tr-new ok id=%d max=%u", (int)id, mgr()->mTrCtxMgr->mMaxBucketNum);
}

using simloop::Cmd;

const Cmd kCmds[] = {
    {"put-call", 2, 2 + 3, [](const Words& w) { put<BcmPCallCTX>(mgr()->mCallCtxMgr, kCallFields, "call", w); }},
    {"put-bind", 2, 2 + 5, [](const Words& w) { put<BcmPBindCTX>(mgr()->mBindCtxMgr, kBindFields, "bind", w); }},
    {"put-subs", 2, 2 + 3, [](const Words& w) { put<BcmPSubsCTX>(mgr()->mSubsCtxMgr, kSubsFields, "subs", w); }},
    {"puid-ins", 1, 1 + BCM_MAX_PUID_BIND, cmdPuidIns},
    {"puid", 1, 2, cmdPuid},
    {"assoc-ins", 1, 2 + BCM_MAX_PASSOC_URI, cmdAssocIns},
    {"print", 3, 3, cmdPrint},
    {"ctxinfo", 1, 1, cmdCtxInfo},
    {"tr-new", 0, 0, cmdTrNew},
};

void onLine(const std::string& line)
{
    simloop::dispatch(line, kCmds, [](const Cmd& c) -> const char* {
        return mgr() == nullptr && strcmp(c.name, "ctxinfo") != 0 ? "no manager" : nullptr;
    });
}

} // namespace

int main(int argc, char** argv)
{
    Opt o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr, "usage: pcscf-ctx --create [--tbl-ids A,B,C,D,E] [--gss] [--bindings N --calls N --subs N "
                        "--trs N] [--log FILE]\n"
                        "       pcscf-ctx [--open] [--log FILE]\n");
        return 2;
    }
    BkWorld* world = simloop::start("pcscf-ctx", o.log.c_str());
    if (world == nullptr) {
        say("fail: event world");
        return 1;
    }
    if (o.gss && (scfgOpen() != scfgRtnSucc || !gssAppInit(world, &gGss))) {
        say("fail: replication client");
        return 1;
    }
    if (o.create) {
        BcmPcscfParam p;
        BcmPcscfCtxMgr::sCapaParam(&p);
        xui32* counts[] = {&p.mMaxBindNum, &p.mMaxCallNum, &p.mMaxSubsNum, &p.mInitTrsNum};
        for (int k = 0; k < 4; k++) {
            if (o.counts[k] >= 0)
                *counts[k] = (xui32)o.counts[k];
        }
        for (xui32 i = 0; i < BCM_PCSCF_TBL_NUM; i++)
            p.mTblId[i] = o.tblIds[i];
        p.mIsMaster = uTrue;
        p.mGssEntity = gGss;
        gCreator = new BcmPcscfCtxMgr(&p);
        if (!gCreator->mIsValid) {
            say("fail: create");
            delete gCreator;
            if (gGss != nullptr)
                gssAppTerm(gGss);
            return 1;
        }
    }
    if (o.open && !bcmPcscfCTXOpen()) {
        say("fail: open");
        return 1;
    }
    say("ready");
    simloop::run(onLine);
    if (BcmMain::sInstance != nullptr)
        bcmMainDropBlank();
    // The open's manager is the process's; the creator's end removes the
    // segment it made.
    if (BcmPcscfCtxMgr::sInstance != gCreator)
        delete BcmPcscfCtxMgr::sInstance;
    delete gCreator;
    if (gGss != nullptr)
        gssAppTerm(gGss);
    return 0;
}
