// The AOR index every REGISTER goes through: a lookup of a 40-character AOR
// in a part filled to 90 %, and an id entered and taken out again under the
// part's lock, held against the lookup in the same run. Fails its run on a
// heap allocation or when the id added and taken out costs more than three
// lookups.
#include "BenchUtil.h"
#include "SipBenchUtil.h"

#include <vector>

#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"

namespace {

constexpr key_t kKey = 0x5E6AB001;
constexpr xui8  kClust = 1;
constexpr xui32 kBindings = 10000;

double gLookup = 0;
double gPair = 0;

struct Core {
    SipRegEntity             ent;
    SipRegDataMgr            dm;
    std::vector<std::string> aors;
    bool                     ok = false;

    Core()
    {
        g_logLev = 0;
        SipCapaInfo c{};
        c.mMaxBindNum = kBindings;
        c.mRegShmKey = kKey;
        c.mRegTableId[0] = -1;
        c.mClustNum = 1;
        c.mClustIDs[0] = kClust;
        c.mCreateShm = uTrue;
        if (!dm.mInitialize(&c))
            return;
        ent.mRegDataMgr = &dm;
        ent.mClustCnt = 1;
        ent.mClustInfo[0].mId = kClust;
        xui32 filled = dm.mRegCtxMgr->mAorShmHash->mGetMaxEleNum() * 9 / 10;
        aors.reserve(filled);
        for (xui32 i = 0; i < filled; i++) {
            char aor[41];
            snprintf(aor, sizeof(aor), "sip:user%08x@ims.mnc001.mcc001.org", i * 2654435761u);
            aors.emplace_back(aor, 40);
            if (!sipRegInsertAorHash((SipRegBindId)i + 1, aors.back().c_str(), kClust))
                return;
        }
        ok = true;
    }
};

Core& core()
{
    static Core* c = new Core;
    return *c;
}

void BM_AorLookup(benchmark::State& st)
{
    Core& c = core();
    if (!c.ok) {
        st.SkipWithError("segment set-up failed");
        return;
    }
    SipRegAor2Bind* e = nullptr;
    AllocCount      ac(st);
    long            a0 = ac.now();
    long            c0 = sipBenchCpuNs();
    size_t          i = 0;
    for (auto _ : st) {
        if (!sipRegGetAor2Bind(c.aors[i].c_str(), kClust, &e))
            st.SkipWithError("stored AOR not found");
        benchmark::DoNotOptimize(e);
        i = i + 1 == c.aors.size() ? 0 : i + 1;
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    gLookup = sipBenchPerOp(st, spent, (long)st.iterations());
}
BENCHMARK(BM_AorLookup);

// A second id under an AOR and out again: each a locked step.
void BM_AddRemoveIdLocked(benchmark::State& st)
{
    Core& c = core();
    if (!c.ok) {
        st.SkipWithError("segment set-up failed");
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    size_t     i = 0;
    for (auto _ : st) {
        const char* aor = c.aors[i].c_str();
        if (!sipRegInsertAorHash(0x7F00000000000000ull, aor, kClust) ||
            !sipRegDeleteAorHash(0x7F00000000000000ull, aor, kClust))
            st.SkipWithError("id change refused");
        i = i + 1 == c.aors.size() ? 0 : i + 1;
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    gPair = sipBenchPerOp(st, spent, (long)st.iterations());
}
BENCHMARK(BM_AddRemoveIdLocked);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gLookup);
    double share = gLookup > 0 ? gPair / gLookup : 99;
    st.counters["pair_vs_lookup"] = share;
    // The segment goes with the run: nothing left behind.
    core().ent.mRegDataMgr = nullptr;
    core().dm.mTerminate();
    if (share > 3)
        st.SkipWithError("an id added and removed under the lock costs more than three lookups");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
