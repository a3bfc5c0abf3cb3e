// The I-CSCF's call table on the per-call path, one part of 10,080 rows at
// 0 %, 50 % and 95 % occupancy (rows freed at random): a row reserved and
// freed (what every initial INVITE and its end cost, each change reported
// to a replication client that counts it), and a lookup
// by id of a used row. Fails its run on a heap allocation in a timed loop,
// when the pair at 95 % costs more than ten times the pair at 0 %, or when
// a lookup at one occupancy costs more than twice that at another. Then a
// stand-alone request's context taken, found and ended (BM_TrContextTakeFindEnd).
#include "BenchUtil.h"
#include "SipBenchUtil.h"

#include <sys/shm.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Bcm/BcmMain.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveTr.h"

namespace {

constexpr key_t kKey = 0x1C5CB001;
constexpr xui32 kClust = 1;
constexpr xui32 kRows = 10080;
constexpr int   kOcc[3] = {0, 50, 95};

double gPair[3] = {};
double gFind[3] = {};

// The replication client: every notice counted.
xui64 gNotices = 0;

Boolean countSync(void*, void*)
{
    gNotices++;
    return uTrue;
}
Boolean addTblNone(GssEntity*, key_t, xsize_t, xptrdiff_t)
{
    return uTrue;
}

struct Table {
    BcmIcscfCtxMgr*   mgr = nullptr;
    std::vector<xi32> used;
    std::mt19937      rnd{20261214};
    bool              ok = false;

    Table()
    {
        g_logLev = 0;
        int old = shmget(kKey, 0, 0);
        if (old >= 0)
            shmctl(old, IPC_RMID, nullptr);
        BcmIcscfCtxMgr::sSync = countSync;
        BcmIcscfCtxMgr::sAddTbl = addTblNone;
        BcmIcscfParam p{};
        p.mMaxCallNum = kRows;
        p.mInitTrsNum = 1;
        p.mShmKey = (xui32)kKey;
        p.mCallTblId = (0x12 << 24) | 0xff0004;
        p.mClustNum = 1;
        p.mClustIDs[0] = kClust;
        p.mIsMaster = uTrue;
        p.mGssEntity = reinterpret_cast<GssEntity*>(0x1000);
        mgr = new BcmIcscfCtxMgr(&p);
        ok = mgr->mIsValid;
        used.reserve(kRows);
    }
    ~Table() { delete mgr; } // the creator's end removes the segment

    // Every row taken, then rows freed at random down to the share.
    bool occupy(int percent)
    {
        BcmICallCtxMgr* t = mgr->mCallMgr;
        for (xi32 id : used)
            t->mReset(kClust, id);
        used.clear();
        for (xui32 i = 0; i < kRows; i++) {
            xi32         id = 0;
            BcmICallCTX* ctx = nullptr;
            if (!t->mPreSet(kClust, &id, &ctx))
                return false;
            used.push_back(id);
        }
        std::shuffle(used.begin(), used.end(), rnd);
        size_t keep = (size_t)kRows * (size_t)percent / 100;
        while (used.size() > keep) {
            if (!t->mReset(kClust, used.back()))
                return false;
            used.pop_back();
        }
        return true;
    }
};

Table& table()
{
    static Table* t = new Table;
    return *t;
}

void pair(benchmark::State& st, int k)
{
    Table& t = table();
    if (!t.ok || !t.occupy(kOcc[k])) {
        st.SkipWithError("set-up failed");
        return;
    }
    BcmICallCtxMgr* tbl = t.mgr->mCallMgr;
    AllocCount      ac(st);
    long            a0 = ac.now();
    long            c0 = sipBenchCpuNs();
    for (auto _ : st) {
        xi32         id = 0;
        BcmICallCTX* ctx = nullptr;
        if (!tbl->mPreSet(kClust, &id, &ctx) || !tbl->mReset(kClust, id)) {
            st.SkipWithError("reserve or free failed");
            break;
        }
        benchmark::DoNotOptimize(ctx);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    gPair[k] = sipBenchPerOp(st, spent, (long)st.iterations());
}

// The same number of used rows at random places looked up in a shuffled
// order at every occupancy (at 0 % they are the only rows held), so that
// the lookups touch as much memory in every case.
constexpr size_t kLooked = 512;

void find(benchmark::State& st, int k)
{
    Table& t = table();
    if (!t.ok || !t.occupy(kOcc[k])) {
        st.SkipWithError("set-up failed");
        return;
    }
    BcmICallCtxMgr*   tbl = t.mgr->mCallMgr;
    std::vector<xi32> ids;
    if (t.used.empty()) {
        for (xi32 id = 1; id <= (xi32)kRows; id++)
            ids.push_back(id);
        std::shuffle(ids.begin(), ids.end(), t.rnd);
        ids.resize(kLooked);
        for (xi32 id : ids) {
            BcmICallCTX* ctx = nullptr;
            if (!tbl->mPreISet(kClust, id, &ctx)) {
                st.SkipWithError("set-up failed");
                return;
            }
            t.used.push_back(id);
        }
    } else {
        ids = t.used;
        std::shuffle(ids.begin(), ids.end(), t.rnd);
        ids.resize(kLooked);
    }
    size_t     i = 0;
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        BcmICallCTX* ctx = nullptr;
        if (!tbl->mFind(kClust, ids[i], &ctx)) {
            st.SkipWithError("find failed");
            break;
        }
        benchmark::DoNotOptimize(ctx);
        if (++i == kLooked)
            i = 0;
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    gFind[k] = sipBenchPerOp(st, spent, (long)st.iterations());
}

void BM_ReserveFree0(benchmark::State& st) { pair(st, 0); }
void BM_ReserveFree50(benchmark::State& st) { pair(st, 1); }
void BM_ReserveFree95(benchmark::State& st) { pair(st, 2); }
void BM_Find0(benchmark::State& st) { find(st, 0); }
void BM_Find50(benchmark::State& st) { find(st, 1); }
void BM_Find95(benchmark::State& st) { find(st, 2); }
BENCHMARK(BM_ReserveFree0);
BENCHMARK(BM_ReserveFree50);
BENCHMARK(BM_ReserveFree95);
BENCHMARK(BM_Find0);
BENCHMARK(BM_Find50);
BENCHMARK(BM_Find95);

void BM_Checks(benchmark::State& st)
{
    // Nothing to time: the checks read the runs' results.
    int pass = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(++pass);
    // A filter may leave a case out: its ratio is then not shown.
    double pairRatio = gPair[0] > 0 && gPair[2] > 0 ? gPair[2] / gPair[0] : 0;
    double lo = 0, hi = 0;
    for (double f : gFind) {
        if (f <= 0)
            continue;
        lo = lo == 0 ? f : std::min(lo, f);
        hi = std::max(hi, f);
    }
    double findRatio = lo > 0 ? hi / lo : 0;
    st.counters["pair95_vs_pair0"] = pairRatio;
    st.counters["find_max_vs_min"] = findRatio;
    delete &table();
    if (pairRatio > 10)
        st.SkipWithError("a reserve-and-free pair at 95 % occupancy costs more than ten times one at 0 %");
    else if (findRatio > 2)
        st.SkipWithError("a lookup at one occupancy costs more than twice that at another");
}
BENCHMARK(BM_Checks)->Iterations(1);

// A stand-alone request's context as the entry takes it, finds it for each
// answer and ends it, on the load run's sizing (96,384 ids, records for the
// 376 requests in progress) with all but one record held.
constexpr key_t kTrKey = 0x1C5CB002;
constexpr xui32 kTrIds = 96384;
constexpr xui32 kTrRecs = 376;

void BM_TrContextTakeFindEnd(benchmark::State& st)
{
    g_logLev = 0;
    if (BcmMain::sInstance == nullptr)
        bcmMainMakeBlank()->mInstID = 1;
    static std::vector<xc8> text = sipBenchText("register-aka.sip");
    static SipMsgId         reg = sipBenchDecoded(text.data(), text.size());
    int                     old = shmget(kTrKey, 0, 0);
    if (old >= 0)
        shmctl(old, IPC_RMID, nullptr);
    BcmIcscfParam p{};
    p.mMaxCallNum = 1;
    p.mInitTrsNum = kTrIds;
    p.mTrCtxNum = kTrRecs;
    p.mShmKey = (xui32)kTrKey;
    p.mCallTblId = -1;
    p.mClustNum = 1;
    p.mClustIDs[0] = kClust;
    p.mIsMaster = uTrue;
    BcmIcscfCtxMgr* mgr = new BcmIcscfCtxMgr(&p);
    SipTpInfo       tp = sipBenchFromPcscf();
    tp.mClusterId = kClust;
    std::vector<BcmITrCTX*> held;
    for (xui32 i = 0; mgr->mIsValid && reg != 0 && i + 1 < kTrRecs; i++)
        held.push_back(zoveTrAssignNew(BCSM_TYPE_reg, 7, reg, &tp));
    if (!mgr->mIsValid || reg == 0 || held.back() == nullptr) {
        st.SkipWithError("set-up failed");
        delete mgr;
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        BcmITrCTX* c = zoveTrAssignNew(BCSM_TYPE_reg, 7, reg, &tp);
        if (c == nullptr || zoveTrFindCTX(c->mBcsm.mCtxId) != c) {
            st.SkipWithError("take or find failed");
            break;
        }
        zoveTrTermCTX(c->mBcsm.mCtxId);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    st.counters["cpu_ns"] = sipBenchPerOp(st, spent, (long)st.iterations());
    for (BcmITrCTX* c : held)
        zoveTrTermCTX(c->mBcsm.mCtxId);
    if (mgr->mTrPool->mGetFreeNum() != kTrRecs)
        st.SkipWithError("a record did not come back");
    delete mgr;
}
BENCHMARK(BM_TrContextTakeFindEnd);

} // namespace
