// The dialog data manager on the per-call and per-message path, on 10,000
// slots: creation plus deletion at 10 % and at 99 % occupancy, lookups by
// key (a hit, and the route-less second lookup), and the booking of a
// server transaction with its release beside the stack's own create and
// end of a transaction. Fails its run on a heap allocation in a timed loop
// or when creation at 99 % costs more than ten times creation at 10 %.
#include "BenchUtil.h"
#include "SipBenchUtil.h"

#include <sys/shm.h>

#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"

namespace {

constexpr key_t kKey = 0x5D16B002;
constexpr xui8  kClust = 1;
constexpr xui32 kDialogs = 10000;

// Written by createDelete through its out pointer and read by BM_Checks; a figure stays 0 when its
// benchmark did not run or its set-up failed.
double gCreate10 = 0;
double gCreate99 = 0;

// Empty handlers for registering the entity and its dialog user; the benchmarks here send no
// message of their own.
void recvNone(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
void eventNone(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}
void relayNone(SipEntity*, SipTpId, SipTpInfo, xc8*, xui32) {}

// The entity, the dialog manager and the dialogs held to set the occupancy, shared by all the
// benchmarks here. ok turns true only when the whole set-up succeeded, so each benchmark tests it
// before it touches mgr.
struct Layer {
    SipDlgDataMgr*          mgr = nullptr;
    SipEntity*              ent = nullptr;
    std::vector<SipDlgCTX*> held;
    bool                    ok = false;

    // The order matters: the entity and its dialog user come first, then SipDlgEntity gets the
    // entity, and the manager starts last. An early return leaves mgr null and ok false.
    Layer()
    {
        g_logLev = 0;
        ent = sipBenchRelayEntity(recvNone, eventNone, relayNone, 1024);
        if (ent == nullptr ||
            sipAdpSetUser(ent, sipUserType_Dialog, recvNone, eventNone, nullptr) != sipRtn_OK)
            return;
        SipDlgEntity::sGetInstance()->mSipEntity = ent;
        // Size 0 without flags only looks a segment up and gives -1 when there is none. One left
        // by an earlier run is removed, so its contents and size cannot carry over into this one.
        int old = shmget(kKey, 0, 0);
        if (old >= 0)
            shmctl(old, IPC_RMID, nullptr);
        SipCapaInfo c{};
        c.mInitTrsNum = 1024;
        c.mMaxCallNum = kDialogs;
        c.mDlgShmKey = kKey;
        c.mDlgTableId[0] = c.mDlgTableId[1] = c.mDlgTableId[2] = -1;
        c.mClustNum = 1;
        c.mClustIDs[0] = kClust;
        c.mCreateShm = uTrue;
        mgr = SipDlgDataMgr::sGetInstance();
        ok = mgr->mInit(&c) == sipRtn_OK;
    }

    SipDlgCTX* create(xui32 i)
    {
        SipTpInfo        tp = sipBenchFromPcscf();
        SipDlgCreateInfo ci{};
        snprintf(ci.mCallID, sizeof(ci.mCallID), "%08x-call@10.0.0.%u", i * 2654435761u, i % 250);
        snprintf(ci.mLocalTag, sizeof(ci.mLocalTag), "lt-%u", i);
        tp.mClusterId = kClust;
        SipDlgCTX* d = nullptr;
        return mgr->mCreateDlg(sipDlgUsage_Call, i, &tp, &ci, &d) == sipRtn_OK ? d : nullptr;
    }

    // Holds exactly n dialogs.
    bool fill(xui32 n)
    {
        // Dialogs go from the back, so those left keep the indexes 0 to size - 1 and the next one
        // created can take size as its index without repeating a Call-ID.
        while (held.size() > n) {
            mgr->mDeleteDlg(held.back());
            held.pop_back();
        }
        while (held.size() < n) {
            SipDlgCTX* d = create((xui32)held.size());
            if (d == nullptr)
                return false;
            held.push_back(d);
        }
        return true;
    }
};

// Made on first use and kept for the whole run; a failed set-up is not tried again, and each later
// benchmark sees the same ok.
Layer& layer()
{
    static Layer* l = new Layer;
    return *l;
}

void createDelete(benchmark::State& st, xui32 percent, double* out)
{
    Layer& l = layer();
    // Of 10,000 slots, 10 % holds 1000 dialogs and 99 % holds 9900, which leaves 100 free for the
    // timed creation.
    if (!l.ok || !l.fill(kDialogs * percent / 100)) {
        st.SkipWithError("set-up failed");
        return;
    }
    SipTpInfo        tp = sipBenchFromPcscf();
    tp.mClusterId = kClust;
    SipDlgCreateInfo ci{};
    // One Call-ID serves all rounds, since each dialog is deleted before the next is created.
    strcpy(ci.mCallID, "bench-call@10.0.0.1");
    strcpy(ci.mLocalTag, "lt");
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        SipDlgCTX* d = nullptr;
        if (l.mgr->mCreateDlg(sipDlgUsage_Call, 1, &tp, &ci, &d) != sipRtn_OK) {
            st.SkipWithError("create failed");
            break;
        }
        l.mgr->mDeleteDlg(d);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    *out = sipBenchPerOp(st, spent, (long)st.iterations());
}

void BM_CreateDelete10(benchmark::State& st) { createDelete(st, 10, &gCreate10); }
BENCHMARK(BM_CreateDelete10);
void BM_CreateDelete99(benchmark::State& st) { createDelete(st, 99, &gCreate99); }
BENCHMARK(BM_CreateDelete99);

// A dialog in the key hash without record-route; the key carries routes
// when the lookup must fall back to the route-less one.
void findByKey(benchmark::State& st, bool routes)
{
    Layer& l = layer();
    if (!l.ok || !l.fill(kDialogs / 2)) {
        st.SkipWithError("set-up failed");
        return;
    }
    SipDlgCTX* d = l.held.back();
    // Set before the insertion and before mMakeHashKey, so the stored entry and the lookup key are
    // made from the same dialog state.
    strcpy(d->mRemoteTag, "rt");
    if (d->mInsertToHash(kClust) != sipRtn_OK) {
        st.SkipWithError("no hash entry");
        return;
    }
    SipDlgKey stored, key;
    d->mMakeHashKey(&stored);
    if (routes) {
        stored.mRouteNum = 2;
        // Each route is 23 characters and its terminating zero, 24 bytes, so two take 48 with the
        // literal's own final zero included.
        memcpy(stored.mRoute, "<sip:p1.example.com;lr>\0<sip:p2.example.com;lr>", 48); // packed
    }
    key = stored;
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        // The copy is inside the timing, so the route-less figure includes it while the plain
        // hit's does not.
        if (routes)
            memcpy(&key, &stored, sizeof(key)); // the miss left it route-less
        SipDlgCTX* f = nullptr;
        if (l.mgr->mFindDlg(&key, &f, kClust, uTrue) != sipRtn_OK)
            st.SkipWithError("not found");
        benchmark::DoNotOptimize(f);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    sipBenchPerOp(st, spent, (long)st.iterations());
    // The library may call this function several times, and both lookups use the same last dialog;
    // taking the entry out lets the next call insert it afresh.
    d->mDeleteInHash(kClust);
}

void BM_FindByKey(benchmark::State& st) { findByKey(st, false); }
BENCHMARK(BM_FindByKey);
void BM_FindByKeyRouteLess(benchmark::State& st) { findByKey(st, true); }
BENCHMARK(BM_FindByKeyRouteLess);

void BM_FindById(benchmark::State& st)
{
    Layer& l = layer();
    if (!l.ok || !l.fill(kDialogs / 2)) {
        st.SkipWithError("set-up failed");
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    size_t     i = 0;
    for (auto _ : st) {
        SipDlgCTX* f = nullptr;
        if (l.mgr->mFindDlg(l.held[i]->mDlgId, &f) != sipRtn_OK)
            st.SkipWithError("not found");
        benchmark::DoNotOptimize(f);
        // Steps through all the held dialogs, 5000 here, so successive lookups ask for different
        // ids; after index 4999 it starts again at 0.
        i = i + 1 == l.held.size() ? 0 : i + 1;
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    sipBenchPerOp(st, spent, (long)st.iterations());
}
BENCHMARK(BM_FindById);

// The stack's transaction of a received request, booked by the dialog and
// let go of; beside it the stack's create and end alone.
void trsRound(benchmark::State& st, bool book)
{
    Layer& l = layer();
    if (!l.ok || !l.fill(1)) {
        st.SkipWithError("set-up failed");
        return;
    }
    // The context is looked up once, outside the timing, and stays usable because its dialog
    // remains held throughout the loop.
    SipDlgTCtx* t = nullptr;
    if (l.mgr->mFindTCTX(l.held[0]->mTDlgId, &t) != sipRtn_OK) {
        st.SkipWithError("no context");
        return;
    }
    SipTpInfo  tp = sipBenchFromPcscf();
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        SipTrsId id = 0;
        if (sipCreateTrs(l.ent, tp, nullptr, &id, sipUserType_Dialog) != sipRtn_OK) {
            st.SkipWithError("no transaction");
            break;
        }
        // Either way the transaction ends in the round that created it, so they do not pile up.
        // The booked path hands what mSaveTrs returns straight to mTermTrs; the difference between
        // the two benchmarks is the cost of the booking.
        if (book)
            t->mTermTrs(t->mSaveTrs(id, sipDlgUsage_Call, sipMethod_INFO, 2), uTrue);
        else
            sipTermTrs(l.ent, id, uTrue);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    sipBenchPerOp(st, spent, (long)st.iterations());
}

void BM_SaveTermTrs(benchmark::State& st) { trsRound(st, true); }
BENCHMARK(BM_SaveTermTrs);
void BM_StackTrsFloor(benchmark::State& st) { trsRound(st, false); }
BENCHMARK(BM_StackTrsFloor);

// Registered last because it needs the figures of the creation benchmarks and closes the segment
// that the others work on.
void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gCreate10);
    // With no figure for 10 % the ratio becomes 99, above the limit of 10, so a run that leaves
    // that benchmark out fails here.
    double ratio = gCreate10 > 0 ? gCreate99 / gCreate10 : 99;
    st.counters["create99_vs_create10"] = ratio;
    // The segment goes with the run: nothing left behind.
    Layer& l = layer();
    // mgr is null when the entity could not be set up, as the constructor then returns before
    // fetching the manager.
    if (l.mgr != nullptr && l.mgr->mShm != nullptr)
        l.mgr->mShm->mShmHandler->mClose();
    if (ratio > 10)
        st.SkipWithError("creation at 99 % occupancy costs more than ten times creation at 10 %");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
