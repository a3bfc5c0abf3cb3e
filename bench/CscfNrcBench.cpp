// Per-call paths of the routing requests and the announcement play request:
// nrcAppSend after warm-up against ipcAppSend2VC with the same arguments,
// both through a discarding messaging seam; ccGetAuPkg_byFailCode over a
// full announcement table (505 rows, the match last in walk order) against
// a plain walk with a 16-byte compare. The tables lie in heap memory laid
// out by the family, one cluster. Every timed loop counts heap allocations
// and fails on one; the store and HA stubs count their calls and the loop
// fails on one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "CscfCom/CcAuPkg.h"
#include "CscfCom/CcFailCodeShm.h"
#include "CscfCom/CcIpc.h"
#include "CscfCom/CcNrcApp.h"

namespace {

long gLookups = 0;

IpcRtn discard(IpcMsgID, xui16, IpcVirClustID, IpcVirClustID, xi32*, IpcMsg*, xui32, IpcEntity*)
{
    return ipcRtn_SUCCESS;
}
ScfgRtn sOpen()
{
    gLookups++;
    return scfgRtnSucc;
}
ScfgRtn sMyHost(xHostID* h)
{
    gLookups++;
    *h = 1;
    return scfgRtnSucc;
}
ScfgRtn sBlkID(const xc8*, xBlockID* b)
{
    gLookups++;
    *b = 9;
    return scfgRtnSucc;
}
ScfgRtn sBlkInfo(xBlockID, ScfgBlkInfo* i)
{
    gLookups++;
    memset(i, 0, sizeof(*i));
    i->mMaxInst = 4;
    return scfgRtnSucc;
}
HaVClust gCluster{};
HaRtn    sByHostBlk(xHostID, const xc8*, HaVClust** l, xui32* n)
{
    gLookups++;
    *l = &gCluster;
    *n = 1;
    return haRtn_SUCCESS;
}
HaRtn sVClust(xVClustID, HaVClust* out)
{
    gLookups++;
    *out = gCluster;
    return haRtn_SUCCESS;
}
HaRtn sHostID(xVServerID, xHostID* h)
{
    gLookups++;
    *h = 1;
    return haRtn_SUCCESS;
}

void seams()
{
    gCluster.mID = 2;
    gCluster.mVServerNum = 1;
    gCluster.mVServerID[0] = 5;
    CcIpcSend::sVC = discard;
    CcNrcCalls::sOpen = sOpen;
    CcNrcCalls::sMyHostID = sMyHost;
    CcNrcCalls::sBlkID = sBlkID;
    CcNrcCalls::sBlkInfo = sBlkInfo;
    CcNrcCalls::sVClustByHostBlk = sByHostBlk;
    CcNrcCalls::sVClust = sVClust;
    CcNrcCalls::sHostID = sHostID;
}

template <class Fn>
void loop(benchmark::State& st, Fn fn)
{
    AllocCount allocs(st);
    long       lookups = gLookups;
    xui32      i = 0;
    for (auto _ : st) {
        long before = allocs.now();
        benchmark::DoNotOptimize(fn(i));
        allocs.total += allocs.now() - before;
        i++;
    }
    st.counters["lookups"] = (double)(gLookups - lookups);
    if (gLookups != lookups)
        st.SkipWithError("store or HA call in the timed loop");
    st.SetItemsProcessed(st.iterations());
}

IpcMsg* message()
{
    static IpcMsg* m = [] {
        auto* p = static_cast<IpcMsg*>(calloc(1, sizeof(IpcMsg)));
        return p;
    }();
    return m;
}

void BM_NrcAppSend(benchmark::State& st)
{
    seams();
    IpcMsg* m = message();
    nrcAppSend(CSCF_rqTran, 3320, m); // warm-up: the look-ups
    loop(st, [m](xui32 i) {
        memcpy(m->mBody, &i, 4);
        return nrcAppSend(CSCF_rqTran, 3320, m);
    });
}
void BM_IpcAppSend2VC(benchmark::State& st)
{
    seams();
    IpcMsg* m = message();
    xi32    rdm = 15;
    // The instance as a caller computes it: the call id modulo a count read
    // at run time (a constant would let the compiler drop the division).
    static volatile xui32 count = 4;
    xui32                 n = count;
    loop(st, [m, &rdm, n](xui32 i) {
        memcpy(m->mBody, &i, 4);
        return ipcAppSend2VC(CSCF_rqTran, 3320, 2, 9, i % n, IpcAddrChoice_VirClustAct, &rdm, m, 0);
    });
}

// The fail-code and announcement tables of one cluster over heap memory.
struct Tables {
    std::vector<xui64> fcMem, anMem;
    xc8                lastId[CSCF_ANNM_ID_LEN + 1] = {};
    Tables()
    {
        xui32 vc = 1;
        auto* seg = new T_FailCodeShm();
        seg->mClustCnt = 1;
        seg->mClustIds[0] = vc;
        xsize_t fcSize = R_CSCF_FAIL_CODEShmUId::mGetRequiredSize(1, CSCF_FAIL_CODE_ROWS);
        fcMem.resize(fcSize / 8 + 1);
        seg->mR_FAIL_CODEUId = new R_CSCF_FAIL_CODEShmUId(fcMem.data(), 0, fcSize);
        xsize_t anSize = R_CSCF_ANNM_CODEShmHash::mGetRequiredSize(1, CSCF_ANNM_CODE_KEY_LEN, CSCF_ANNM_CODE_BUCKETS,
                                                                   CSCF_ANNM_CODE_PER_BUCKET);
        anMem.resize(anSize / 8 + 1);
        seg->mR_CSCF_ANNM_CODEHash = new R_CSCF_ANNM_CODEShmHash(anMem.data(), 0, anSize);
        if (!seg->mR_FAIL_CODEUId->mInit(fcSize, 0, CSCF_FAIL_CODE_ROWS, seg, nullptr, nullptr, 0x36301, 1, &vc,
                                         nullptr, uFalse) ||
            !seg->mR_CSCF_ANNM_CODEHash->mInit(anSize, CSCF_ANNM_CODE_KEY_LEN, genKeyMethodChoiceUnDetermined,
                                               CSCF_ANNM_CODE_BUCKETS, CSCF_ANNM_CODE_PER_BUCKET, seg, nullptr,
                                               nullptr, 0x36304, 1, &vc, nullptr, uFalse))
            abort();
        gFailCodeShm = seg;
        for (xui32 k = 0; k < 505; k++) {
            R_CSCF_ANNM_CODE r{};
            snprintf(r.C_ANNM_ID, sizeof(r.C_ANNM_ID), "ANN-%04u", k % 1000);
            snprintf(r.C_MRF_ANNM_ID, sizeof(r.C_MRF_ANNM_ID), "MRF-%04u", k % 1000);
            r.C_LANG_1 = annmLangType_kor;
            r.C_LANG_2 = annmLangType_eng;
            r.C_ITERATION = 3;
            r.C_INTERVAL = 5;
            if (!cscfDHSetAnnmCode(&r))
                abort();
        }
        // The row the walk meets last.
        auto*             p = seg->mR_CSCF_ANNM_CODEHash->mShmVC[0];
        void*             k = nullptr;
        xui32             ks = 0;
        R_CSCF_ANNM_CODE* o = nullptr;
        p->mRewind(nullptr, 0);
        while (p->mNext(&k, &ks, &o))
            memcpy(lastId, o->C_ANNM_ID, CSCF_ANNM_ID_LEN);
        R_CSCF_FAIL_CODE f{};
        f.C_FAIL_CODE = (B_failCode)1;
        memcpy(f.C_ANNM_ID, lastId, CSCF_ANNM_ID_LEN);
        if (!cscfDHSetFailCode(&f))
            abort();
    }
};

Tables& tables()
{
    static Tables t;
    return t;
}

void BM_GetAuPkgByFailCode(benchmark::State& st)
{
    tables();
    // The walk's per-row line stays off, as in service.
    g_logLev = 0;
    static AuPkgInfo_t out;
    loop(st, [](xui32) { return ccGetAuPkg_byFailCode((B_failCode)1, &out); });
}
void BM_AnnmWalkCompare(benchmark::State& st)
{
    Tables& t = tables();
    auto*   p = gFailCodeShm->mR_CSCF_ANNM_CODEHash->mShmVC[0];
    loop(st, [&t, p](xui32) {
        void*             k = nullptr;
        xui32             ks = 0;
        R_CSCF_ANNM_CODE* o = nullptr;
        p->mRewind(nullptr, 0);
        while (p->mNext(&k, &ks, &o))
            if (memcmp(o->C_ANNM_ID, t.lastId, CSCF_ANNM_ID_LEN) == 0)
                return o;
        return (R_CSCF_ANNM_CODE*)nullptr;
    });
}

} // namespace

BENCHMARK(BM_NrcAppSend);
BENCHMARK(BM_IpcAppSend2VC);
BENCHMARK(BM_GetAuPkgByFailCode);
BENCHMARK(BM_AnnmWalkCompare);
