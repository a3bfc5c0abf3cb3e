// Creating a transaction in a reused record, as a node at its planned load
// does: a ring of live transactions (those waiting out timer J) in a table
// built for them, each new one taking the record the oldest has just left.
// Each keeps the text of its final answer, as one waiting out timer J does,
// in a block of the text pool that its deletion returns. No heap
// allocation, and no page fault once the table and pool are built. For
// scale, BM_WholeRecordClear clears as many whole records.
// BM_InviteKeptAnsweredAndCancelled keeps an INVITE's values and an
// answer's start line in a record and builds a CANCEL and an answer from
// them.
// BM_RegisterAnsweredBesideTheLive answers REGISTERs through the whole
// stack beside as many answered ones waiting out timer J, pushed in a burst
// at set-up: the table and its text pool grew for them first, and a request
// then takes and returns its blocks without a heap allocation. Their keys
// fill the key index to its planned mean of four per bucket of fifteen, so
// now and then a bucket takes a sixteenth key and grows for good: such a
// request's allocations are the index's growth, counted apart
// (index_growths), not the request's; any other allocation fails the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {

long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Transactions alive at once: 256 requests a second for 32 s; their
// records are well beyond the caches.
constexpr xui32 kLive = 8192;

// A final answer's size, as the node relays them.
const std::string kAnswer(700, 'a');

// A stack built for kLive transactions, with that many of them alive. One
// stack per process.
struct Ring {
    SipEntity*           ent = nullptr;
    std::vector<SipTrs*> live;
    size_t               head = 0;
};

Ring* ring()
{
    static Ring r;
    static bool tried = false;
    if (tried)
        return r.ent != nullptr ? &r : nullptr;
    tried = true;
    SipEntity* ent = sipBenchRelayEntity(SipBenchAnswered::onRecv, SipBenchAnswered::onEvent,
                                         SipBenchAnswered::onRelay, kLive);
    if (ent == nullptr)
        return nullptr;
    SipTpInfo info = sipBenchFromPcscf();
    r.live.assign(kLive, nullptr);
    for (SipTrs*& t : r.live)
        if (ent->mTrsEntity->mCreateTrs(info, &t, uFalse, nullptr) != sipRtn_OK ||
            t->mKeepText(kAnswer.data(), (xui32)kAnswer.size()) != sipRtn_OK)
            return nullptr;
    r.ent = ent;
    return &r;
}

void BM_TrsCreateInReusedRecord(benchmark::State& st)
{
    Ring* r = ring();
    if (r == nullptr) {
        st.SkipWithError("set-up failed");
        return;
    }
    SipTrsEntity* te = r->ent->mTrsEntity;
    SipTpInfo     info = sipBenchFromPcscf();
    xui32         maxBefore = te->mTrsUID->mMaxBucketNum;
    AllocCount    ac(st);
    long          a0 = ac.now();
    long          f0 = minorFaults();
    long          c0 = sipBenchCpuNs();
    for (auto _ : st) {
        SipTrs*& slot = r->live[r->head];
        if (te->mDeleteTrs(slot, uTrue) != sipRtn_OK || te->mCreateTrs(info, &slot, uFalse, nullptr) != sipRtn_OK ||
            slot->mKeepText(kAnswer.data(), (xui32)kAnswer.size()) != sipRtn_OK)
            st.SkipWithError("create, keep or delete failed");
        r->head = r->head + 1 == r->live.size() ? 0 : r->head + 1;
    }
    long spent = sipBenchCpuNs() - c0;
    long faults = minorFaults() - f0;
    ac.total += ac.now() - a0;
    long iters = (long)st.iterations();
    sipBenchPerOp(st, spent, iters);
    st.counters["faults_per_op"] = iters ? (double)faults / (double)iters : 0;
    if (te->mTrsUID->mMaxBucketNum != maxBefore)
        st.SkipWithError("the table grew");
}
BENCHMARK(BM_TrsCreateInReusedRecord);

// kLive answered REGISTERs alive beside the ring, each with a branch of its
// own (a counter written into the text in place).
struct Answered {
    std::vector<xc8>      text = sipBenchText("register-aka.sip");
    size_t                at = std::string(text.begin(), text.end()).find("a8b2c1d0e9f8a7b6");
    unsigned long         n = 0;
    std::vector<SipTrsId> live;
    size_t                head = 0;

    // A REGISTER pushed in and answered: its transaction, 0 when it was not.
    SipTrsId push(SipEntity* ent)
    {
        sipBenchSetBranch(text.data() + at, ++n);
        SipBenchAnswered::lastTrs = 0;
        if (sipTpPushMsg(ent, sipBenchFromPcscf(), text.data(), (xui32)text.size()) != sipRtn_OK)
            return 0;
        return SipBenchAnswered::lastTrs;
    }
};

void BM_RegisterAnsweredBesideTheLive(benchmark::State& st)
{
    Ring* r = ring();
    if (r == nullptr) {
        st.SkipWithError("set-up failed");
        return;
    }
    SipEntity*      ent = r->ent;
    SipTrsEntity*   te = ent->mTrsEntity;
    SipTrsTextPool& pool = te->mTextPool;
    SipBenchAnswered::deleteInHandler = false;
    static Answered a;
    if (a.live.empty()) {
        if (a.at == std::string::npos) {
            st.SkipWithError("no REGISTER text");
            return;
        }
        for (xui32 i = 0; i < kLive; i++)
            a.live.push_back(a.push(ent));
    }
    const SipTrsPID* pid = te->mTrsPID;
    xui32            maxBefore = te->mTrsUID->mMaxBucketNum;
    xui32            keysBefore = pid->mHoldEntry;
    size_t           poolBefore = pool.mBytes();
    xui64            refused = pool.mRefused;
    SipBenchAnswered::answered = SipBenchAnswered::sendFail = 0;
    long       growths = 0, growthAllocs = 0;
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        xui32     entries = pid->mMaxEntryNum;
        long      ai = ac.now();
        SipTrsId& slot = a.live[a.head];
        if (slot == 0 || sipTermTrs(ent, slot, uTrue) != sipRtn_OK || (slot = a.push(ent)) == 0)
            st.SkipWithError("a REGISTER was not answered");
        a.head = a.head + 1 == a.live.size() ? 0 : a.head + 1;
        if (pid->mMaxEntryNum != entries) {
            growths++;
            growthAllocs += ac.now() - ai;
        }
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0 - growthAllocs;
    long iters = (long)st.iterations();
    sipBenchPerOp(st, spent, iters);
    if (SipBenchAnswered::answered != iters || SipBenchAnswered::sendFail != 0)
        st.SkipWithError("a REGISTER was not answered exactly once");
    if (te->mTrsUID->mMaxBucketNum != maxBefore || pool.mBytes() != poolBefore || pool.mRefused != refused)
        st.SkipWithError("the table or its text pool grew, or the pool refused a text");
    // A key left behind, or buckets growing faster than chance fills them,
    // is a fault of the requests, not of the hash.
    if (pid->mHoldEntry != keysBefore || growths > 1 + iters / 1000)
        st.SkipWithError("the key index kept a key or grew with the requests");
    st.counters["index_growths"] = (double)growths;
    st.counters["table"] = (double)te->mTrsUID->mMaxBucketNum;
    st.counters["record_bytes"] = (double)sizeof(SipTrs);
    st.counters["pool_mb"] = (double)pool.mBytes() / (1 << 20);
}
BENCHMARK(BM_RegisterAnsweredBesideTheLive);

// What a transaction keeps of its INVITE and of the answer it sent, and
// the CANCEL and the answer built from it: its Call-ID, From, To and start
// line kept in their packed form and unpacked where they are used, in a
// record of the ring's table. No heap allocation.
void BM_InviteKeptAnsweredAndCancelled(benchmark::State& st)
{
    Ring* r = ring();
    if (r == nullptr) {
        st.SkipWithError("set-up failed");
        return;
    }
    static std::vector<xc8> inv = sipBenchText("icscf-invite.sip");
    static const std::string rspText =
        "SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/UDP 198.51.100.7:5060;branch=z9hG4bKnrcinv1\r\n"
        "From: \"Alice\" <sip:alice@home.test>;tag=i1\r\nTo: <sip:bob@home.test>;tag=b1\r\n"
        "Call-ID: nrc-inv-1@198.51.100.7\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    static std::vector<xc8> rsp(rspText.begin(), rspText.end());
    SipMsgId req = sipBenchDecoded(inv.data(), inv.size());
    SipMsgId ans = sipBenchDecoded(rsp.data(), rsp.size());
    SipTrs*  t = r->live[r->head];
    if (req == 0 || ans == 0 || t == nullptr) {
        st.SkipWithError("no INVITE, answer or transaction");
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        SipMsgId cancel = 0, busy = 0;
        if (t->mSaveMsgInfo(req, uFalse) != sipRtn_OK || t->mMakeCancelMsg(&cancel) != sipRtn_OK ||
            t->mSaveMsgInfo(ans, uFalse) != sipRtn_OK || t->mMakeResponse(500, &busy, nullptr) != sipRtn_OK)
            st.SkipWithError("keep or build failed");
        sipMsgDelete(cancel);
        sipMsgDelete(busy);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    sipBenchPerOp(st, spent, (long)st.iterations());
    st.counters["record_bytes"] = (double)sizeof(SipTrs);
    sipMsgDelete(req);
    sipMsgDelete(ans);
}
BENCHMARK(BM_InviteKeptAnsweredAndCancelled);

void BM_WholeRecordClear(benchmark::State& st)
{
    // Zero-filled, so written once before the loop as the table's are.
    static std::unique_ptr<xc8[]> recs(new xc8[(size_t)kLive * sizeof(SipTrs)]());
    size_t                        head = 0;
    long                          c0 = sipBenchCpuNs();
    for (auto _ : st) {
        xc8* p = recs.get() + head * sizeof(SipTrs);
        memset(p, 0, sizeof(SipTrs));
        benchmark::DoNotOptimize(p);
        head = head + 1 == kLive ? 0 : head + 1;
    }
    sipBenchPerOp(st, sipBenchCpuNs() - c0, (long)st.iterations());
}
BENCHMARK(BM_WholeRecordClear);

} // namespace
