// Release-cause lookups of the fail-code segment on a real segment with one
// local cluster, laid out and filled by this process as creator: a full
// fail-code table (300 rows), Q.850 causes and a full announcement table
// (505 rows). Each accessor runs beside the family's own find on the same
// part (no cluster choice) and the table's find (with it). Every timed loop
// counts heap allocations and fails on one.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "BenchUtil.h"
#include "CscfBenchStore.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/HA/Ha/HaConfig.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CscfCom/CcFailCodeShm.h"

namespace {

// The first benchmark to call seg() builds a static Node, which sets up the configuration store,
// the HA view and the segment, and then writes the rows through fill(). Later benchmarks reuse
// that node through gFailCodeShm, so the tables stay as filled for the whole run. Each benchmark
// hands loop() a lambda that turns a running index into a key and does one lookup. The set-up and
// the fetching of table pointers happen before the timed loop, so they do not enter the figures.
constexpr key_t kCfgKey = 0x5C0F0B01;
constexpr key_t kHaKey = 0x5C0F0B02;
constexpr key_t kSegKey = 0x5C0F0B04;



void fill()
{
    // Row 299, for example, gets cause 299 % 128 = 43, status 400 + 99 = 499 and announcement
    // "ANN-0299", which is among the ids written below.
    for (xi32 k = 0; k < (xi32)CSCF_FAIL_CODE_ROWS; k++) {
        R_CSCF_FAIL_CODE r{};
        r.C_FAIL_CODE = (B_failCode)k;
        r.C_Q850_CAUSE = (B_q850Cause)(k % 128);
        r.C_SIP_STATUS_CODE = (B_sipStatusCode)(400 + k % 200);
        snprintf(r.C_ANNM_ID, sizeof(r.C_ANNM_ID), "ANN-%04u", (unsigned)k % 1000);
        cscfDHSetFailCode(&r);
    }
    for (xi32 k = 0; k < (xi32)CSCF_Q850_CAUSE_ROWS; k++) {
        R_CSCF_Q850_CAUSE r{};
        r.C_Q850_CAUSE = (B_q850Cause)k;
        r.C_FAIL_CODE = (B_failCode)(k % 200);
        r.C_SIP_STATUS_CODE = (B_sipStatusCode)480;
        cscfDHSetQ850Cause(&r);
    }
    // With 505 rows the modulo never wraps, so the ids are distinct, from ANN-0000 to ANN-0504.
    for (xui32 k = 0; k < 505; k++) {
        R_CSCF_ANNM_CODE r{};
        snprintf(r.C_ANNM_ID, sizeof(r.C_ANNM_ID), "ANN-%04u", k % 1000);
        r.C_ITERATION = 1;
        cscfDHSetAnnmCode(&r);
    }
}

// The store, the HA view of one local cluster and the segment, created
// here; all removed at exit.
struct Node {
    CfgSHMMng mng;
    HaShm*    ha = nullptr;
    bool      ok = false;

    Node()
    {
        // This has to come first: it registers the HA and segment keys in the store and removes
        // what an earlier run left under the store and segment keys.
        if (const char* bad = cscfBenchStore(mng, kCfgKey, kHaKey, "CSCF_FAIL_CODE_SHMKEY", kSegKey, {{3, "GCDH"}, {20, "LCDH"}})) {
            fail(bad);
            return;
        }
        // Only 63 bytes are offered to gethostname, so the last zero stays and strlen ends inside
        // the buffer.
        std::string myHost(64, '\0');
        gethostname(myHost.data(), 63);
        myHost.resize(strlen(myHost.c_str()));
        setenv("X_CLUST_L", "c1", 1);
        setenv("C_c1", "1 ACT 1 1", 1);
        setenv("X_SERVER_L", "s1", 1);
        setenv("S_s1", "1 1 1 20", 1);
        setenv("X_HOST_L", myHost.c_str(), 1);
        setenv(("H_" + myHost).c_str(), "1 2 3 20", 1);
        setenv("X_BLOCK_L", "GCDH LCDH", 1);
        // The ids 3 and 20 are the ones given to the store for GCDH and LCDH above.
        setenv("B_GCDH", "3 0", 1);
        setenv("B_LCDH", "20 0", 1);
        removeSeg(kHaKey);
        haUtilConfigReset();
        ha = new HaShm(uTrue, kHaKey);
        // The order matters: loading is tried only on a valid object, and haOpen only after
        // loading succeeded.
        if (!ha->mIsValid || !ha->mInitLoading() || haOpen() != haRtn_SUCCESS) {
            fail("HA view");
            return;
        }
        if (ccAttachFailCodeShm(nullptr, uTrue) != uTrue) {
            fail("attach");
            return;
        }
        // The rows go in between the two status calls, so the segment is marked complete only once
        // it is filled.
        gFailCodeShm->mSetInitSts();
        ccOpenFailCodeShm();
        fill();
        gFailCodeShm->mSetInitComplete();
        static const xc8 last[CSCF_ANNM_ID_LEN + 1] = "ANN-0504";
        // The part benchmarks use entry 0, hence the single cluster. Reading back the last fail
        // code and the last announcement shows that both fills reached their end.
        if (gFailCodeShm->mClustCnt != 1)
            fail("local clusters");
        else if (cscfDHGetFailCode((B_failCode)299) == nullptr || cscfDHGetAnnmCode(last) == nullptr)
            fail(errorData.string);
        else
            ok = true;
    }
    static void fail(const char* what) { fprintf(stderr, "CscfFailCodeBench: set-up failed at %s\n", what); }

    ~Node()
    {
        // The segment object removes the segment it created.
        delete gFailCodeShm;
        gFailCodeShm = nullptr;
        removeSeg(kSegKey);
        haClose();
        delete ha;
        removeSeg(kHaKey);
        // Repeats until no open is left, before the store itself is closed and removed.
        while (scfgIsOpen())
            scfgClose();
        mng.mCloseSHM();
        removeSeg(kCfgKey);
    }
};

T_FailCodeShm* seg()
{
    static Node n;
    // abort runs no static destructors; segments left behind are removed by the removeSeg calls of
    // the next set-up.
    if (!n.ok)
        std::abort();
    return gFailCodeShm;
}

template <class Fn>
void loop(benchmark::State& st, Fn fn)
{
    AllocCount allocs(st);
    xui32      i = 0;
    for (auto _ : st) {
        long before = allocs.now();
        benchmark::DoNotOptimize(fn(i));
        // Only the difference across the call is added, so allocations made by the harness between
        // iterations do not count.
        allocs.total += allocs.now() - before;
        i++;
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_GetFailCode(benchmark::State& st)
{
    seg();
    loop(st, [](xui32 i) { return cscfDHGetFailCode((B_failCode)(i % 300)); });
}
void BM_FailCode2SipCode(benchmark::State& st)
{
    seg();
    loop(st, [](xui32 i) { return ccFailCode2SipCode((B_failCode)(i % 300)); });
}
void BM_FailCodePartFind(benchmark::State& st)
{
    // Taking the part here keeps the cluster choice out of the timing.
    R_CSCF_FAIL_CODEShmUId_2_* p = seg()->mR_FAIL_CODEUId->mShmVC[0];
    loop(st, [p](xui32 i) {
        R_CSCF_FAIL_CODE* r = nullptr;
        p->mFind((xi32)(i % 300), &r);
        return r;
    });
}
void BM_FailCodeTableFind(benchmark::State& st)
{
    T_FailCodeShm* s = seg();
    xui32          vc = s->mClustIds[0];
    loop(st, [s, vc](xui32 i) {
        R_CSCF_FAIL_CODE* r = nullptr;
        s->mR_FAIL_CODEUId->mFind(vc, (xi32)(i % 300), &r);
        return r;
    });
}
void BM_GetQ850Cause(benchmark::State& st)
{
    seg();
    loop(st, [](xui32 i) { return cscfDHGetQ850Cause((B_q850Cause)(i % 150)); });
}
void BM_Q850CausePartFind(benchmark::State& st)
{
    R_CSCF_Q850_CAUSEShmUId_2_* p = seg()->mR_Q850_CAUSEUId->mShmVC[0];
    loop(st, [p](xui32 i) {
        R_CSCF_Q850_CAUSE* r = nullptr;
        p->mFind((xi32)(i % 150), &r);
        return r;
    });
}
// Ids as the fail-code rows name them, in zero-filled buffers.
struct Ids {
    xc8 id[505][CSCF_ANNM_ID_LEN + 1];
    Ids()
    {
        // The lookup is given the full CSCF_ANNM_ID_LEN as key length, so the bytes after the
        // short text must be zero too.
        memset(id, 0, sizeof(id));
        for (int k = 0; k < 505; k++)
            snprintf(id[k], sizeof(id[k]), "ANN-%04u", (unsigned)k % 1000);
    }
};
void BM_GetAnnmCode(benchmark::State& st)
{
    seg();
    // Static, so the lambda needs no capture and the ids are formatted once, outside the timed
    // loop.
    static Ids ids;
    loop(st, [](xui32 i) { return cscfDHGetAnnmCode(ids.id[i % 505]); });
}
void BM_AnnmCodePartLookup(benchmark::State& st)
{
    R_CSCF_ANNM_CODEShmHash_2_* p = seg()->mR_CSCF_ANNM_CODEHash->mShmVC[0];
    static Ids                  ids;
    loop(st, [p](xui32 i) {
        R_CSCF_ANNM_CODE* r = nullptr;
        p->mLookup(ids.id[i % 505], CSCF_ANNM_ID_LEN, &r, nullptr, nullptr, uFalse);
        return r;
    });
}

} // namespace

BENCHMARK(BM_GetFailCode);
BENCHMARK(BM_FailCode2SipCode);
BENCHMARK(BM_FailCodePartFind);
BENCHMARK(BM_FailCodeTableFind);
BENCHMARK(BM_GetQ850Cause);
BENCHMARK(BM_Q850CausePartFind);
BENCHMARK(BM_GetAnnmCode);
BENCHMARK(BM_AnnmCodePartLookup);
