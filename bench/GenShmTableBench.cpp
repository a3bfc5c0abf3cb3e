// Shared-memory tables on the per-message paths: a context row taken and
// given back (mSet/mReset) against locking, copying and unlocking by hand,
// and a dialog-key look-up against hashing the key alone. Each timed loop
// counts heap allocations and fails when there is one; an uncontended
// process-shared mutex makes no system call.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "BenchUtil.h"
#include "BASE/Gen/GenKeyFn.h"
#include "BASE/Gen/GenShmHash.h"

namespace {

// A call-context-sized row.
struct CallCtx {
    xuc8 bytes[1448];
    xui64 id;
};

// A dialog id behind a 1540-byte key.
struct DlgId {
    xui32 v[10];
};

constexpr xui32 kRows = 4096;
constexpr xui32 kDlgKey = 1540;

Boolean noopChg(void*, void*)
{
    return uTrue;
}

struct IdTable {
    IdTable()
        : size(GenShmUIdTbl<CallCtx>::mGetRequiredSize(1, kRows)), mem(size / 8 + 1),
          tbl(mem.data(), 0, size)
    {
        xui32 clust = 1;
        tbl.mInit(size, 1, kRows, nullptr, nullptr, noopChg, 1, 1, &clust, nullptr, uFalse);
    }
    xsize_t                  size;
    std::vector<xui64>       mem;
    GenShmUIdTbl<CallCtx>    tbl;
};

void BM_ShmUIdSetReset(benchmark::State& st)
{
    IdTable t;
    CallCtx ctx{};
    // Half full, so that the free-id search walks as in service.
    for (xui32 i = 0; i < kRows / 2; i++) {
        xi32 id = 0;
        t.tbl.mSet(1, &id, &ctx);
    }
    AllocCount allocs(st);
    for (auto _ : st) {
        long before = allocs.now();
        xi32 id = 0;
        CallCtx* p = t.tbl.mSet(1, &id, &ctx);
        benchmark::DoNotOptimize(p);
        t.tbl.mReset(1, id);
        allocs.total += allocs.now() - before;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ShmUIdSetReset);

// The floor: the same part's lock, one row copied, the flag set and
// cleared, under two lock rounds as the pair takes.
void BM_ShmUIdByHand(benchmark::State& st)
{
    IdTable t;
    CallCtx ctx{};
    GenShmUId_2_<CallCtx>* part = t.tbl.mShmVC[0];
    GenShmUId_2_Ele<CallCtx>* ele = nullptr;
    part->mFindEle(kRows - 1, &ele);
    GenMutex* m = &part->mHead->mMutex;
    for (auto _ : st) {
        m->mLock();
        memcpy(&ele->mBase, &ctx, sizeof(ctx));
        ele->mIsUsed = uTrue;
        part->mHead->mHoldNum++;
        m->mUnlock();
        benchmark::DoNotOptimize(ele);
        m->mLock();
        ele->mIsUsed = uFalse;
        part->mHead->mHoldNum--;
        m->mUnlock();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ShmUIdByHand);

// The floor above writes one row, which stays in the cache; the table
// takes the next free row every time, as a busy node does, and so writes
// a row it has not touched for a while. This floor walks the free half of
// the rows the same way: the difference left is the table's own work
// (cluster look-up, free-row search, change report).
void BM_ShmUIdByHandRoundRobin(benchmark::State& st)
{
    IdTable t;
    CallCtx ctx{};
    GenShmUId_2_<CallCtx>* part = t.tbl.mShmVC[0];
    std::vector<GenShmUId_2_Ele<CallCtx>*> rows;
    for (xui32 i = kRows / 2; i < kRows; i++) {
        GenShmUId_2_Ele<CallCtx>* e = nullptr;
        part->mFindEle(i, &e);
        rows.push_back(e);
    }
    GenMutex* m = &part->mHead->mMutex;
    size_t    i = 0;
    for (auto _ : st) {
        GenShmUId_2_Ele<CallCtx>* ele = rows[i];
        m->mLock();
        memcpy(&ele->mBase, &ctx, sizeof(ctx));
        ele->mIsUsed = uTrue;
        part->mHead->mHoldNum++;
        m->mUnlock();
        benchmark::DoNotOptimize(ele);
        m->mLock();
        ele->mIsUsed = uFalse;
        part->mHead->mHoldNum--;
        m->mUnlock();
        if (++i == rows.size())
            i = 0;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ShmUIdByHandRoundRobin);

struct DlgTable {
    DlgTable()
        : size(GenShmHashTbl<DlgId>::mGetRequiredSize(1, kDlgKey, 1000, 2)), mem(size / 8 + 1),
          tbl(mem.data(), 0, size), keys(200, std::vector<char>(kDlgKey))
    {
        xui32 clust = 1;
        tbl.mInit(size, kDlgKey, genKeyMethodChoiceUnDetermined, 1000, 2, nullptr, nullptr, noopChg, 2, 1,
                  &clust, nullptr, uFalse);
        DlgId d{};
        for (size_t i = 0; i < keys.size(); i++) {
            for (xui32 j = 0; j < kDlgKey; j++)
                keys[i][j] = (char)('a' + (i * 31 + j * 7) % 26);
            tbl.mInsert(1, keys[i].data(), kDlgKey, &d);
        }
    }
    xsize_t                        size;
    std::vector<xui64>             mem;
    GenShmHashTbl<DlgId>           tbl;
    std::vector<std::vector<char>> keys;
};

void BM_ShmHashLookupDlgKey(benchmark::State& st)
{
    DlgTable t;
    size_t   i = 0;
    AllocCount allocs(st);
    for (auto _ : st) {
        long   before = allocs.now();
        DlgId* d = nullptr;
        Boolean found = t.tbl.mLookup(1, t.keys[i].data(), kDlgKey, &d);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(d);
        allocs.total += allocs.now() - before;
        if (++i == t.keys.size())
            i = 0;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ShmHashLookupDlgKey);

// The floor: hashing the key alone.
void BM_MurmurDlgKey(benchmark::State& st)
{
    DlgTable t;
    size_t   i = 0;
    for (auto _ : st) {
        xui64 h = MurmurHash64A(t.keys[i].data(), (xi32)kDlgKey, 0x12345678);
        benchmark::DoNotOptimize(h);
        if (++i == t.keys.size())
            i = 0;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_MurmurDlgKey);

} // namespace
