// scscf-ctx: a process of the node on the S-CSCF context segment, as the
// one that creates it or as the S-CSCF's reader.
//
//   scscf-ctx --create [--tbl-ids R,C,S] [--gss] [--log FILE]
//   scscf-ctx [--open] [--log FILE]
//
// --create makes the full manager as master with the counts, key and
// clusters the attach-only manager takes from the S-CSCF capacity, and holds
// it; --tbl-ids gives the replication table ids of the registration, call
// and subscription tables (-1 each without), --gss starts the replication
// client (configuration store from SCFG_SHMKEY) and hands it to the tables.
// Prints "ready" once made, "fail: ..." and exits 1 when not.
// --open runs bcmScscfCTXOpen before "ready".
//
// stdin, one result line each ("fail: ..." when refused):
//   open                      bcmScscfCTXOpen: "open ok" or "fail: open"
//   put-reg C UID PUID [BINDID]
//                             a registration row at slot UID of cluster C
//   put-call C UID CALLING CALLED [SDP]
//                             a call row with its URIs and local SDP
//   put-subs C PUID [SUBSID...]
//                             the subscription context of PUID (key without
//                             NUL) with up to five subscription ids
//   bind PUID [C]             the bindings of a public identity
//   bindprid PRID [C]         the bindings of a private identity
//   one PUID PRID [C]         the binding of PUID that carries PRID
//   findreg PUID PRID [C]     its registration context in place
//   regids puid|prid ID [C]   the registration context ids of the bindings
//   subs PUID [C]             the subscriptions kept for PUID
//   count [DOMAIN|-] [C]      registered and total registration contexts
//   time PUID [C]             registration and expiry time of the last
//                             binding
//   ctxinfo BCSMID            the call model's lookup of a call context
//   quit                      exits 0, as INT and HUP do
// C is a cluster id, 0 or none for every cluster; a query that answers
// uFalse says "fail: NAME".
// A row written with --gss is reported to the replication client at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Bcm/BcmCtxInfo.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmScscfCTX.h"
#include "Bcm/BcmUtil.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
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
    xi32        tblIds[3] = {-1, -1, -1};
    std::string log = "scscf-ctx.log";
};

GssEntity*      gGss = nullptr;
BcmScscfCtxMgr* gCreator = nullptr;

bool tblIds(const char* s, xi32 out[3])
{
    std::string all(s);
    size_t      p = 0;
    for (int i = 0; i < 3; i++) {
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
        if ((i < 2) != (c != std::string::npos))
            return false;
        p = c + 1;
    }
    return true;
}

bool parse(int argc, char** argv, Opt* o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool        more = i + 1 < argc;
        if (a == "--create")
            o->create = true;
        else if (a == "--open")
            o->open = true;
        else if (a == "--gss")
            o->gss = true;
        else if (a == "--tbl-ids" && more) {
            if (!tblIds(argv[++i], o->tblIds))
                return false;
        } else if (a == "--log" && more)
            o->log = argv[++i];
        else
            return false;
    }
    // The replication options belong to the creator.
    return o->create || (!o->gss && o->tblIds[0] == -1 && o->tblIds[1] == -1 && o->tblIds[2] == -1);
}

BcmScscfCtxMgr* mgr()
{
    return BcmScscfCtxMgr::sInstance;
}

void commit()
{
    if (gGss != nullptr)
        gssAppCommit(gGss);
}

bool cluster(const std::string& s, xui32* c)
{
    unsigned long v = 0;
    if (!number(s.c_str(), 255, &v))
        return false;
    *c = (xui32)v;
    return true;
}

bool slot(const std::string& s, xi32* uid)
{
    unsigned long v = 0;
    if (!number(s.c_str(), 0x7FFFFFFF, &v))
        return false;
    *uid = (xi32)v;
    return true;
}

// Each command gets its words after the name; it says its one line.
using Words = std::vector<std::string>;

void cmdOpen(const Words&)
{
    if (bcmScscfCTXOpen())
        say("open ok");
    else
        say("fail: open");
}

void cmdPutReg(const Words& w)
{
    xui32         c = 0;
    xi32          uid = 0;
    unsigned long bind = 0;
    if (!cluster(w[0], &c) || !slot(w[1], &uid) || (w.size() > 3 && !number(w[3].c_str(), ~0ul, &bind))) {
        say("fail: put-reg (bad argument)");
        return;
    }
    auto rec = std::make_unique<BcmSRegCTX>();
    snprintf(rec->mPUID, sizeof(rec->mPUID), "%s", w[2].c_str());
    rec->mBindId = bind;
    if (mgr() == nullptr || mgr()->mRegMgr->mSet(c, uid, rec.get()) == nullptr) {
        say("fail: put-reg %u %d (%s)", c, uid, mgr() == nullptr ? "no manager" : errorData.string);
        return;
    }
    commit();
    say("put-reg ok clust=%u uid=%d", c, uid);
}

void cmdPutCall(const Words& w)
{
    xui32 c = 0;
    xi32  uid = 0;
    if (!cluster(w[0], &c) || !slot(w[1], &uid)) {
        say("fail: put-call (bad argument)");
        return;
    }
    auto rec = std::make_unique<BcmSCallCTX>();
    snprintf(rec->mCallingURI, sizeof(rec->mCallingURI), "%s", w[2].c_str());
    snprintf(rec->mCalledURI, sizeof(rec->mCalledURI), "%s", w[3].c_str());
    if (w.size() > 4)
        snprintf(rec->mLocalSDP, sizeof(rec->mLocalSDP), "%s", w[4].c_str());
    if (mgr() == nullptr || mgr()->mCallMgr->mSet(c, uid, rec.get()) == nullptr) {
        say("fail: put-call %u %d (%s)", c, uid, mgr() == nullptr ? "no manager" : errorData.string);
        return;
    }
    commit();
    say("put-call ok clust=%u uid=%d", c, uid);
}

void cmdPutSubs(const Words& w)
{
    xui32 c = 0;
    if (!cluster(w[0], &c) || w.size() - 2 > BCM_MAX_SCSCF_SUBS || w[1].size() > BCM_SCSCF_SUBS_KEY_LEN) {
        say("fail: put-subs (bad argument)");
        return;
    }
    auto rec = std::make_unique<BcmSSubsCTX>();
    snprintf(rec->mPUID, sizeof(rec->mPUID), "%s", w[1].c_str());
    for (size_t i = 2; i < w.size(); i++) {
        unsigned long id = 0;
        if (!number(w[i].c_str(), ~0ul, &id)) {
            say("fail: put-subs (bad argument)");
            return;
        }
        rec->mSubs[rec->mSubsCnt++].mSubsId = id;
    }
    xui32 idx = 0;
    if (mgr() == nullptr ||
        mgr()->mSubsMgr->mInsert(c, w[1].data(), (xui32)w[1].size(), rec.get(), nullptr, &idx) == nullptr) {
        say("fail: put-subs %u %s (%s)", c, w[1].c_str(), mgr() == nullptr ? "no manager" : errorData.string);
        return;
    }
    commit();
    say("put-subs ok clust=%u idx=%u", c, idx);
}

// --- Queries ---------------------------------------------------------------------------

// The optional cluster word at index i; 0 without it.
bool clusterAt(const Words& w, size_t i, xui8* c)
{
    xui32 v = 0;
    if (w.size() <= i) {
        *c = 0;
        return true;
    }
    if (!cluster(w[i], &v))
        return false;
    *c = (xui8)v;
    return true;
}

// The lookups by identity go through the registrar's functions: this
// process plays a registrar without stack over the attached segment.
SipRegEntity*  gRegEnt = nullptr;
SipRegDataMgr* gRegDm = nullptr;

void registrarOverSegment()
{
    if (SipRegEntity::sInstance != nullptr || g_RegShmMgr == nullptr)
        return;
    gRegDm = new SipRegDataMgr();
    gRegDm->mRegCtxMgr = g_RegShmMgr;
    gRegEnt = new SipRegEntity();
    gRegEnt->mRegDataMgr = gRegDm;
}

void dropRegistrar()
{
    // The segment is the open function's: not closed here.
    if (gRegDm != nullptr)
        gRegDm->mRegCtxMgr = nullptr;
    if (gRegEnt != nullptr)
        gRegEnt->mRegDataMgr = nullptr;
    delete gRegEnt;
    delete gRegDm;
    gRegEnt = nullptr;
    gRegDm = nullptr;
}

std::string bindText(const BcmSRegBindInfoList& l)
{
    std::string out;
    char        one[1536];
    for (xui32 i = 0; i < l.mBindCnt && i < BCM_MAX_BIND_INFO; i++) {
        const BcmSRegBindInfo& b = l.mBindInfo[i];
        snprintf(one, sizeof(one), " [puid=%s bindId=0x%lx clust=%u contact=%s prid=%s state=%d qval=%g mask=0x%x]",
                 b.mRegCTX.mPUID, (unsigned long)b.mRegCTX.mBindId, (unsigned)b.mInfo.mClustId, b.mInfo.mContact,
                 b.mInfo.mPrid, (int)b.mInfo.mBindState, (double)b.mInfo.mQval, b.mInfo.bit_mask);
        out += one;
    }
    return out;
}

void cmdBind(const Words& w)
{
    xui8 c = 0;
    auto l = std::make_unique<BcmSRegBindInfoList>();
    if (!clusterAt(w, 1, &c) || !bcmScscfGetBindInfo(w[0].c_str(), l.get(), c)) {
        say("fail: bind");
        return;
    }
    say("bind ok n=%u%s", l->mBindCnt, bindText(*l).c_str());
}

void cmdBindPrid(const Words& w)
{
    xui8 c = 0;
    auto l = std::make_unique<BcmSRegBindInfoList>();
    if (!clusterAt(w, 1, &c) || !bcmScscfGetBindInfoByPrid(w[0].c_str(), l.get(), c)) {
        say("fail: bindprid");
        return;
    }
    say("bindprid ok n=%u%s", l->mBindCnt, bindText(*l).c_str());
}

void cmdOne(const Words& w)
{
    xui8 c = 0;
    auto l = std::make_unique<BcmSRegBindInfoList>();
    if (!clusterAt(w, 2, &c) || !bcmScscfGetBindInfo(w[0].c_str(), w[1].c_str(), &l->mBindInfo[0], c)) {
        say("fail: one");
        return;
    }
    l->mBindCnt = 1;
    say("one ok%s", bindText(*l).c_str());
}

void cmdFindReg(const Words& w)
{
    xui8        c = 0;
    BcmSRegCTX* ctx = nullptr;
    registrarOverSegment();
    std::string puid = w[0], prid = w[1];
    if (!clusterAt(w, 2, &c) || mgr() == nullptr || !mgr()->mFindReg(puid.data(), prid.data(), &ctx, c)) {
        say("fail: findreg");
        return;
    }
    say("findreg ok puid=%s bindId=0x%lx state=%d", ctx->mPUID, (unsigned long)ctx->mBindId, (int)ctx->mState);
}

void cmdRegIds(const Words& w)
{
    xui8         c = 0;
    BcmRegIDList l{};
    registrarOverSegment();
    std::string id = w[1];
    bool        byPuid = w[0] == "puid";
    if ((!byPuid && w[0] != "prid") || !clusterAt(w, 2, &c) || mgr() == nullptr ||
        !(byPuid ? mgr()->mFindRegByPUID(id.data(), &l, c) : mgr()->mFindRegByPRID(id.data(), &l, c))) {
        say("fail: regids");
        return;
    }
    std::string ids;
    char        one[40];
    for (xui32 i = 0; i < l.mRegIDCnt && i < BCM_MAX_REG_ID; i++) {
        snprintf(one, sizeof(one), " 0x%lx", (unsigned long)l.mRegIDList[i]);
        ids += one;
    }
    say("regids ok n=%u%s", (unsigned)l.mRegIDCnt, ids.c_str());
}

void cmdSubs(const Words& w)
{
    xui8 c = 0;
    auto l = std::make_unique<BcmSSubsInfoList>();
    if (!clusterAt(w, 1, &c) || !bcmScscfGetSubsInfo(w[0].c_str(), l.get(), c)) {
        say("fail: subs");
        return;
    }
    std::string out;
    char        one[1024];
    for (xui32 i = 0; i < l->mSubsCnt && i < BCM_MAX_SUBS_INFO; i++) {
        const SipSubsInfo& x = l->mSubsInfo[i];
        snprintf(one, sizeof(one), " [id=0x%lx event=%s state=%d ltag=%s rtag=%s callid=%s routes=%u mask=0x%x]",
                 (unsigned long)x.mSubsId, x.mEvtPkg, (int)x.mState, x.mLocalTag, x.mRemoteTag, x.mSipCallId,
                 (unsigned)x.mRouteSetNum, x.bit_mask);
        out += one;
    }
    say("subs ok n=%u%s", l->mSubsCnt, out.c_str());
}

void cmdCount(const Words& w)
{
    xui8          c = 0;
    unsigned long domain = 0;
    bool          byDomain = !w.empty() && w[0] != "-";
    xui32         reg = 0, total = 0;
    if ((byDomain && !number(w[0].c_str(), 0xFFFFFFFFul, &domain)) || !clusterAt(w, 1, &c) ||
        !(byDomain ? bcmScscfGetBindNum((xui32)domain, &reg, &total, c) : bcmScscfGetBindNum(&reg, &total, c))) {
        say("fail: count");
        return;
    }
    say("count ok registered=%u total=%u", reg, total);
}

void cmdTime(const Words& w)
{
    xui8 c = 0;
    auto l = std::make_unique<BcmSRegBindInfoList>();
    xc8  init[BCM_SCSCF_TIME_STR_LEN] = "";
    xc8  expire[BCM_SCSCF_TIME_STR_LEN] = "";
    if (!clusterAt(w, 1, &c) || !bcmScscfGetBindInfo_Time(w[0].c_str(), l.get(), c, init, expire)) {
        say("fail: time");
        return;
    }
    say("time ok init=%s expire=%s", init, expire);
}

void cmdCtxInfo(const Words& w)
{
    unsigned long id = 0;
    BcmCtxInfo    info{};
    // The lookup serves the process's system type: this one is an S-CSCF.
    if (BcmMain::sInstance == nullptr)
        bcmMainMakeBlank()->mSysType = SysType_scscf;
    if (!number(w[0].c_str(), ~0ul, &id) || !bcmCtxGetInfo((BcmBcsmId)id, &info)) {
        say("fail: ctxinfo");
        return;
    }
    say("ctxinfo ok calling=%s called=%s sdp=%zu", info.mCallingURI, info.mCalledURI, strlen(info.mLocalSDP));
}

using simloop::Cmd;

const Cmd kCmds[] = {
    {"open", 0, 0, cmdOpen},
    {"put-reg", 3, 4, cmdPutReg},
    {"put-call", 4, 5, cmdPutCall},
    {"put-subs", 2, 2 + BCM_MAX_SCSCF_SUBS, cmdPutSubs},
    {"bind", 1, 2, cmdBind},
    {"bindprid", 1, 2, cmdBindPrid},
    {"one", 2, 3, cmdOne},
    {"findreg", 2, 3, cmdFindReg},
    {"regids", 2, 3, cmdRegIds},
    {"subs", 1, 2, cmdSubs},
    {"count", 0, 2, cmdCount},
    {"time", 1, 2, cmdTime},
    {"ctxinfo", 1, 1, cmdCtxInfo},
};

void onLine(const std::string& line)
{
    simloop::dispatch(line, kCmds, [](const Cmd&) -> const char* { return nullptr; });
}

} // namespace

int main(int argc, char** argv)
{
    Opt o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr, "usage: scscf-ctx --create [--tbl-ids R,C,S] [--gss] [--log FILE]\n"
                        "       scscf-ctx [--open] [--log FILE]\n");
        return 2;
    }
    BkWorld* world = simloop::start("scscf-ctx", o.log.c_str());
    if (world == nullptr) {
        say("fail: event world");
        return 1;
    }
    if (o.gss && (scfgOpen() != scfgRtnSucc || !gssAppInit(world, &gGss))) {
        say("fail: replication client");
        return 1;
    }
    if (o.create) {
        BcmScscfParam p;
        if (!BcmScscfCtxMgr::sCapaParam(&p)) {
            say("fail: capacity (more than two clusters)");
            return 1;
        }
        p.mRegTblId = o.tblIds[0];
        p.mCallTblId = o.tblIds[1];
        p.mSubsTblId = o.tblIds[2];
        p.mIsMaster = uTrue;
        p.mGssEntity = gGss;
        gCreator = new BcmScscfCtxMgr(&p);
        if (!gCreator->mIsValid) {
            say("fail: create");
            delete gCreator;
            if (gGss != nullptr)
                gssAppTerm(gGss);
            return 1;
        }
    }
    if (o.open && !bcmScscfCTXOpen()) {
        say("fail: open");
        return 1;
    }
    say("ready");
    simloop::run(onLine);
    dropRegistrar();
    if (BcmMain::sInstance != nullptr)
        bcmMainDropBlank();
    // The creator's end removes the segment it made.
    delete gCreator;
    if (gGss != nullptr)
        gssAppTerm(gGss);
    return 0;
}
