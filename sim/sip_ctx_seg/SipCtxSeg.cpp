// sip-ctx-seg: another process of the node on the SIP context segments,
// as their creator or attached to them.
//
//   sip-ctx-seg --reg --key K --bindings N --clusters C[,C2] [--table-id T]
//               [--inst I] [--create] [--gss] [--log FILE]
//   sip-ctx-seg --subs N --subs-key K --clusters C[,C2] [--subs-table-id T]
//               [--inst I] [--create] [--gss] [--log FILE]
//   sip-ctx-seg --capa scscf|pcscf [--reg] [--subs] [--dlg] [--gss]
//               [--log FILE]
//
// --reg opens the registration segment (the binding pool and its two
// indexes); --create opens it as the instance that creates it, else it
// attaches and waits for the creator's layout. --gss starts the replication
// client (configuration store from SCFG_SHMKEY) and hands it to the segment.
// Prints "ready" once open, "fail: ..." and exits 1 when the open fails.
//
// --capa takes the counts, keys and clusters of the system type's SIP
// capacity (bcmUtilGetSipCapa, as that type's contexts attach them) and
// creates the segments asked for, since those processes only attach:
// --reg, --subs and --dlg, the dialog segment sized for the SIP call plus
// subscription maximum.
//
// stdin:
//   count C    count clust=C binds=B aors=A prids=P (rows and entries held);
//              with --subs: count clust=C subs=S; with --dlg:
//              count clust=C dlgs=D keys=K (one line per open segment)
//   dump C     the part dumps of cluster C, then "dump done"
//   binds C    with --reg, every used row of cluster C's binding pool read
//              slot by slot (its held count may be stale in a copy):
//              "bind=ID inst=I state=S aor=A", then "binds done rows=N"
//   write C N  takes and frees a subscription row N times: "write ok"
//   quit       exits 0, as INT and HUP do
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Bcm/BcmUtil.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "../icsm/SimLoop.h"

using simloop::say;

namespace {

struct Opt {
    bool               reg = false;
    bool               subs = false;
    bool               dlg = false;
    bool               subsCounted = false;
    B_sysType          capa = SysType_none;
    const char*        sized = nullptr; // given beside --capa, which decides it
    const char*        capaText = nullptr;
    unsigned long      subsKey = 0;
    unsigned long      subsNum = 0;
    long               subsTableId = -1;
    bool               create = false;
    bool               gss = false;
    unsigned long      key = 0;
    unsigned long      bindings = 0;
    std::vector<xui32> clusters;
    long               tableId = -1;
    unsigned long      inst = 0;
    std::string        log = "sip-ctx-seg.log";
};

using simloop::number;

bool clusterList(const char* s, std::vector<xui32>* out)
{
    std::string all(s);
    for (size_t p = 0; p <= all.size();) {
        size_t        c = all.find(',', p);
        std::string   one = all.substr(p, c == std::string::npos ? std::string::npos : c - p);
        unsigned long id = 0;
        if (!number(one.c_str(), 255, &id))
            return false;
        out->push_back((xui32)id);
        if (c == std::string::npos)
            break;
        p = c + 1;
    }
    return !out->empty();
}

// The options whose values --capa gives.
bool sizedByCapa(const std::string& a)
{
    for (const char* n : {"--key", "--bindings", "--clusters", "--table-id", "--inst", "--subs-key", "--subs-table-id"})
        if (a == n)
            return true;
    return false;
}

bool parse(int argc, char** argv, Opt* o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (sizedByCapa(a) && o->sized == nullptr)
            o->sized = argv[i];
        if (a == "--reg")
            o->reg = true;
        else if (a == "--dlg")
            o->dlg = true;
        else if (a == "--subs") {
            o->subs = true;
            // The count is the capacity's with --capa.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                if (o->sized == nullptr)
                    o->sized = "--subs N";
                if (!number(argv[++i], 0xFFFFFFFF, &o->subsNum))
                    return false;
                o->subsCounted = true;
            }
        } else if (a == "--capa" && i + 1 < argc) {
            std::string t = argv[++i];
            o->capaText = argv[i];
            o->capa = t == "scscf" ? SysType_scscf : t == "pcscf" ? SysType_pcscf : SysType_max;
        } else if (a == "--subs-key") {
            if (!number(argv[++i], 0x7FFFFFFF, &o->subsKey) || o->subsKey == 0)
                return false;
        } else if (a == "--subs-table-id") {
            char* e = nullptr;
            o->subsTableId = strtol(argv[++i], &e, 0);
            if (*argv[i] == '\0' || *e != '\0' || o->subsTableId < -1 || o->subsTableId > 0x7FFFFFFF)
                return false;
        }
        else if (a == "--create")
            o->create = true;
        else if (a == "--gss")
            o->gss = true;
        else if (i + 1 >= argc)
            return false;
        else if (a == "--key") {
            if (!number(argv[++i], 0x7FFFFFFF, &o->key) || o->key == 0)
                return false;
        } else if (a == "--bindings") {
            if (!number(argv[++i], 0xFFFFFFFF, &o->bindings))
                return false;
        } else if (a == "--clusters") {
            if (!clusterList(argv[++i], &o->clusters))
                return false;
        } else if (a == "--table-id") {
            char* e = nullptr;
            o->tableId = strtol(argv[++i], &e, 0);
            if (*argv[i] == '\0' || *e != '\0' || o->tableId < -1 || o->tableId > 0x7FFFFFFF)
                return false;
        } else if (a == "--inst") {
            if (!number(argv[++i], 255, &o->inst))
                return false;
        } else if (a == "--log")
            o->log = argv[++i];
        else
            return false;
    }
    if (o->capa != SysType_none)
        return o->sized == nullptr && (o->reg || o->subs || o->dlg);
    return ((o->reg && o->key != 0) || (o->subs && o->subsKey != 0 && o->subsCounted)) && o->reg != o->subs &&
           !o->clusters.empty() && !o->dlg;
}

SipRegCtxMgr*  gReg = nullptr;
SipSubsCtxMgr* gSubs = nullptr;
SipDlgShm*     gDlg = nullptr;

// The capacity record holds two cluster ids; the count is given as asked,
// so that the manager refuses more.
SipCapaInfo regCapa(const Opt& o, GssEntity* gss)
{
    SipCapaInfo c{};
    c.mMaxBindNum = (xui32)o.bindings;
    c.mRegShmKey = (key_t)o.key;
    c.mRegTableId[0] = (xi32)o.tableId;
    c.mInstID = (xui8)o.inst;
    c.mGssHandler = gss;
    c.mClustNum = (xui32)o.clusters.size();
    for (size_t i = 0; i < o.clusters.size() && i < 2; i++)
        c.mClustIDs[i] = o.clusters[i];
    c.mCreateShm = o.create ? uTrue : uFalse;
    return c;
}

SipCapaInfo subsCapa(const Opt& o, GssEntity* gss)
{
    SipCapaInfo c = regCapa(o, gss);
    c.mMaxSubsNum = (xui32)o.subsNum;
    c.mSubsShmKey = (key_t)o.subsKey;
    c.mSubsTableId[0] = (xi32)o.subsTableId;
    return c;
}

bool clusterArg(const std::vector<std::string>& w, xui32* clust)
{
    unsigned long c = 0;
    if (w.size() != 2 || !number(w[1].c_str(), 255, &c))
        return false;
    *clust = (xui32)c;
    return true;
}

void count(xui32 c)
{
    if (gReg != nullptr)
        say("count clust=%u binds=%u aors=%u prids=%u", c, gReg->mBindShmUId->mGetHoldEleNum(c),
            gReg->mAorShmHash->mGetHoldEleNum(c), gReg->mPridShmHash->mGetHoldEleNum(c));
    if (gSubs != nullptr)
        say("count clust=%u subs=%u", c, gSubs->mSubsShmUId->mGetHoldEleNum(c));
    if (gDlg != nullptr)
        say("count clust=%u dlgs=%u keys=%u", c, gDlg->mShmUId->mGetHoldEleNum(c), gDlg->mShmHash->mGetHoldEleNum(c));
}

template <class Tbl>
bool dumpPart(Tbl* tbl, xui32 c)
{
    static xc8 buff[16384];
    auto*      part = tbl->sPart(c, "dump");
    if (part == nullptr) {
        say("fail: dump %u (%s)", c, errorData.string);
        return false;
    }
    errorData.string[0] = '\0';
    xui32 len = part->mPrint(buff, sizeof(buff), 0);
    if (len == 0) {
        say("fail: dump %u (%s)", c, errorData.string);
        return false;
    }
    fwrite(buff, 1, len, stdout);
    return true;
}

void dump(xui32 c)
{
    if (gReg != nullptr &&
        !(dumpPart(gReg->mBindShmUId, c) && dumpPart(gReg->mAorShmHash, c) && dumpPart(gReg->mPridShmHash, c)))
        return;
    if (gSubs != nullptr && !dumpPart(gSubs->mSubsShmUId, c))
        return;
    if (gDlg != nullptr && !(dumpPart(gDlg->mShmUId, c) && dumpPart(gDlg->mShmHash, c)))
        return;
    say("dump done");
}

void binds(xui32 c, unsigned long max)
{
    unsigned long n = 0;
    for (xi32 uid = 1; uid <= (xi32)max; uid++) {
        SipRegBindCtx* b = nullptr;
        if (!gReg->mBindShmUId->mIsUsed(c, uid) || !gReg->mBindShmUId->mFind(c, uid, &b) || b == nullptr)
            continue;
        n++;
        say("bind=%#lx inst=%u state=%s aor=%.*s", (unsigned long)b->bindId, (unsigned)b->instId,
            STR_SipRegBindState(b->bindState), (int)strnlen(b->aor, sizeof(b->aor)), b->aor);
    }
    say("binds done rows=%lu", n);
}

// Each round takes a row under the part's lock and frees it again.
void write(xui32 c, unsigned long n)
{
    for (unsigned long i = 0; i < n; i++) {
        xi32        uid = 0;
        SipSubsCtx* rec = nullptr;
        if (!gSubs->mSubsShmUId->mPreSet(c, &uid, &rec) || !gSubs->mSubsShmUId->mReset(c, uid)) {
            say("fail: write %u (%s)", c, errorData.string);
            return;
        }
    }
    say("write ok");
}

void onLine(const std::string& line, unsigned long bindings)
{
    std::vector<std::string> w = simloop::words(line);
    xui32                    c = 0;
    if (w.empty())
        return;
    if (w[0] == "quit")
        simloop::gStop = 1;
    else if (w[0] == "count" && clusterArg(w, &c))
        count(c);
    else if (w[0] == "dump" && clusterArg(w, &c))
        dump(c);
    else if (w[0] == "binds" && gReg != nullptr && clusterArg(w, &c))
        binds(c, bindings);
    else if (w[0] == "write" && gSubs != nullptr && w.size() == 3 && clusterArg({w[0], w[1]}, &c))
        write(c, strtoul(w[2].c_str(), nullptr, 0));
    else
        say("bad: %s", line.c_str());
}

// Why the options were refused, when a line says more than the usage.
bool explainRefusal(const Opt& o)
{
    if (o.capa == SysType_max)
        fprintf(stderr, "sip-ctx-seg: --capa takes scscf or pcscf, not \"%s\"\n", o.capaText);
    else if (o.capa != SysType_none && o.sized != nullptr)
        fprintf(stderr, "sip-ctx-seg: --capa gives the counts, keys and clusters; %s is not taken with it\n", o.sized);
    else if (o.capa == SysType_none && o.dlg)
        fprintf(stderr, "sip-ctx-seg: --dlg takes its count and key from --capa\n");
    else
        return false;
    return true;
}

// The capacity of the system type, as its contexts attach the segments;
// this process creates them.
bool capaOf(const Opt& o, GssEntity* gss, SipCapaInfo* capa)
{
    bcmUtilGetSipCapa(o.capa, capa);
    if (capa->mClustNum == 0) {
        say("fail: capacity (no cluster of this host)");
        return false;
    }
    capa->mGssHandler = gss;
    capa->mCreateShm = uTrue;
    return true;
}

bool openReg(SipCapaInfo* capa)
{
    gReg = new SipRegCtxMgr();
    return gReg->mInit(capa) && gReg->mOpen(capa->mCreateShm);
}

// A reader of the rows: no set indexes.
bool openSubs(SipCapaInfo* capa)
{
    gSubs = new SipSubsCtxMgr();
    return gSubs->mInit(capa) && gSubs->mOpen(capa->mCreateShm, uFalse);
}

bool openDlg(const SipCapaInfo& capa)
{
    SipDlgShmParam p{};
    p.mShmKey = capa.mDlgShmKey;
    p.mMaxEleNum = capa.mMaxCallNum + capa.mMaxSubsNum;
    p.mUIdTableId = capa.mDlgTableId[0];
    p.mHashTableId = capa.mDlgTableId[1];
    p.mClustNum = capa.mClustNum;
    p.mClustIDs[0] = capa.mClustIDs[0];
    p.mClustIDs[1] = capa.mClustIDs[1];
    p.mGssEntity = (GssEntity*)capa.mGssHandler;
    gDlg = new SipDlgShm();
    return gDlg->mInit(&p, capa.mCreateShm) == sipRtn_OK;
}

// The creator's closes remove the segments.
void closeAll()
{
    if (gSubs != nullptr)
        gSubs->mTerm();
    if (gReg != nullptr)
        gReg->mTerm();
    delete gSubs;
    delete gReg;
    delete gDlg;
    gSubs = nullptr;
    gReg = nullptr;
    gDlg = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    Opt o;
    if (!parse(argc, argv, &o) || o.capa == SysType_max) {
        if (explainRefusal(o))
            return 2;
        fprintf(stderr, "usage: sip-ctx-seg --reg --key K --bindings N --clusters C[,C2] [--table-id T] "
                        "[--inst I] [--create] [--gss] [--log FILE]\n"
                        "       sip-ctx-seg --subs N --subs-key K --clusters C[,C2] [--subs-table-id T] "
                        "[--inst I] [--create] [--gss] [--log FILE]\n"
                        "       sip-ctx-seg --capa scscf|pcscf [--reg] [--subs] [--dlg] [--gss] [--log FILE]\n");
        return 2;
    }
    BkWorld* world = simloop::start("sip-ctx-seg", o.log.c_str());
    if (world == nullptr) {
        say("fail: event world");
        return 1;
    }
    GssEntity* gss = nullptr;
    if (o.gss && (scfgOpen() != scfgRtnSucc || !gssAppInit(world, &gss))) {
        say("fail: replication client");
        return 1;
    }
    SipCapaInfo capa{};
    const char* failed = nullptr;
    if (o.capa != SysType_none) {
        if (!capaOf(o, gss, &capa))
            failed = "";
        else if (o.reg && !openReg(&capa))
            failed = "fail: registration segment";
        else if (o.subs && !openSubs(&capa))
            failed = "fail: subscription segment";
        else if (o.dlg && !openDlg(capa))
            failed = "fail: dialog segment";
        o.bindings = capa.mMaxBindNum;
    } else if (o.subs) {
        capa = subsCapa(o, gss);
        if (!openSubs(&capa))
            failed = "fail: subscription segment";
    } else {
        capa = regCapa(o, gss);
        if (!openReg(&capa))
            failed = "fail: registration segment";
    }
    if (failed != nullptr) {
        if (*failed != '\0')
            say("%s", failed);
        closeAll();
        if (gss != nullptr)
            gssAppTerm(gss);
        return 1;
    }
    say("ready");
    simloop::run([&](const std::string& line) { onLine(line, o.bindings); });
    closeAll();
    if (gss != nullptr)
        gssAppTerm(gss);
    return 0;
}
