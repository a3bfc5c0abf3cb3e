// Headers read by name, as the call model reads a request's optional
// headers (P-Asserted-Identity, P-Charging-Vector, Route, ...), on the
// benchmark INVITE (bench/data/icscf-invite.sip), beside as many typed reads
// by registry index; and the registry's own step, a name to its key record,
// beside the same records found by index. A warm turn reads every name
// kWarmReads times; a cold turn once, after an untimed sweep of a buffer
// larger than the caches, as the rest of a message's work leaves them on
// the node. No heap allocation in the timed turns; a warm registry lookup
// by name within 2.5x of one by index, both from one run (the walk through
// the registry's planes took 3.3 to 4.5 times as long). The lookup every
// access by name makes, with the caller's constant names, within the cost of
// the trie's own lookup of them (it was 1.2 to 1.3 times that).
//
// The registry's trie (GenTrie) answers a key found lately from a small
// table of its own, emptied by every change of the trie;
// sipMsgUtilHeaderToKey remembers a caller's constant names by their
// address, checked byte for byte, valid while GenTrie::mStamp is unchanged.
//
// The comparison uses the thread's CPU time: the machine is shared.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "BASE/Gen/GenTrie.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgApi.h"

namespace {

constexpr int    kTurns = 2000;
constexpr size_t kSweep = 32u << 20;
constexpr int    kWarmReads = 20;

xc8 gNames[][32] = {"P-Asserted-Identity", "P-Charging-Vector", "P-Asserted-Service", "Max-Forwards",
                    "Route",               "Record-Route",      "Contact",            "P-Access-Network-Info",
                    "P-Visited-Network-ID", "Supported",        "Require",            "Content-Type",
                    "Session-Expires",     "Privacy",           "Allow",              "Accept-Contact"};
constexpr int kNames = sizeof(gNames) / sizeof(gNames[0]);

// As many typed reads, through the registry index.
const SipMsgPDU kPdus[kNames] = {
    sipMsgPDU_Via,     sipMsgPDU_To,      sipMsgPDU_From,    sipMsgPDU_CSeq,    sipMsgPDU_CallId,  sipMsgPDU_Contact,
    sipMsgPDU_Expires, sipMsgPDU_Via,     sipMsgPDU_To,      sipMsgPDU_From,    sipMsgPDU_CSeq,    sipMsgPDU_CallId,
    sipMsgPDU_Contact, sipMsgPDU_Expires, sipMsgPDU_Via,     sipMsgPDU_To};

double gName[2], gIndex[2], gTrieKey[2], gTrieIdx[2], gUtil[2];
xui32  gIdx[kNames];

SipMsgId invite()
{
    static std::vector<xc8> text = sipBenchText("icscf-invite.sip");
    static SipMsgId         id = sipBenchDecoded(text.data(), text.size());
    return id;
}

void sweep()
{
    static std::vector<xuc8> buf(kSweep, 1);
    static xuc8              sink = 0;
    for (size_t i = 0; i < buf.size(); i += 64)
        buf[i] = (xuc8)(buf[i] + sink++);
}

bool byName(SipMsgId id)
{
    bool ok = true;
    for (xc8* n : gNames) {
        xui32 c = 0;
        ok = sipMsgGetHdrValueCount(id, n, &c) == sipRtn_OK && ok;
    }
    return ok;
}

bool byIndex(SipMsgId id)
{
    bool ok = true;
    for (SipMsgPDU p : kPdus) {
        xui32 c = 0;
        ok = sipMsgGetValueCount(id, p, &c) == sipRtn_OK && ok;
    }
    return ok;
}

GenTrie* registry()
{
    return SipMsgFactory::sGetInstance()->mHeaderTable;
}

// The registry's own step: a name to its key record, and the same record
// by the index the decoder keeps in each header.
bool trieByKey(SipMsgId)
{
    bool ok = true;
    for (xc8* n : gNames) {
        void* v = nullptr;
        xui32 len = 0;
        ok = registry()->mFind(n, (xui32)strlen(n), &v, &len) && ok;
    }
    return ok;
}

// The lookup every access by name makes, with the caller's constant names.
bool utilByName(SipMsgId)
{
    bool ok = true;
    for (xc8* n : gNames) {
        SipMsgHeaderKey* k = nullptr;
        ok = sipMsgUtilHeaderToKey(registry(), n, &k) == sipRtn_OK && ok;
    }
    return ok;
}

bool trieByIndex(SipMsgId)
{
    bool ok = true;
    for (xui32 i : gIdx) {
        void* v = nullptr;
        xui32 len = 0;
        ok = registry()->mFind(i, &v, &len) && ok;
    }
    return ok;
}

template <class Op>
double turns(benchmark::State& st, Op op, bool cold)
{
    SipMsgId id = invite();
    if (id == 0) {
        st.SkipWithError("the INVITE does not decode");
        return 0;
    }
    op(id);
    AllocCount ac(st);
    long       spent = 0, ok = 0, reads = 0;
    for (auto _ : st) {
        if (cold)
            sweep();
        int  n = cold ? 1 : kWarmReads;
        long a0 = ac.now();
        long c0 = sipBenchCpuNs();
        for (int i = 0; i < n; ++i)
            ok += op(id) ? 1 : 0;
        spent += sipBenchCpuNs() - c0;
        ac.total += ac.now() - a0;
        reads += (long)n * kNames;
    }
    if (ok * kNames != reads)
        st.SkipWithError("a read failed");
    return sipBenchPerOp(st, spent, reads);
}

void BM_ByName(benchmark::State& st)
{
    gName[st.range(0)] = turns(st, byName, st.range(0) != 0);
}
BENCHMARK(BM_ByName)->ArgName("cold")->Arg(0)->Arg(1)->Iterations(kTurns);

void BM_ByIndex(benchmark::State& st)
{
    gIndex[st.range(0)] = turns(st, byIndex, st.range(0) != 0);
}
BENCHMARK(BM_ByIndex)->ArgName("cold")->Arg(0)->Arg(1)->Iterations(kTurns);

void BM_TrieByKey(benchmark::State& st)
{
    gTrieKey[st.range(0)] = turns(st, trieByKey, st.range(0) != 0);
}
BENCHMARK(BM_TrieByKey)->ArgName("cold")->Arg(0)->Arg(1)->Iterations(kTurns);

void BM_UtilByName(benchmark::State& st)
{
    gUtil[st.range(0)] = turns(st, utilByName, st.range(0) != 0);
}
BENCHMARK(BM_UtilByName)->ArgName("cold")->Arg(0)->Arg(1)->Iterations(kTurns);

void BM_TrieByIndex(benchmark::State& st)
{
    for (int i = 0; i < kNames; ++i) {
        void* v = nullptr;
        xui32 len = 0;
        if (registry() == nullptr || !registry()->mFind(gNames[i], (xui32)strlen(gNames[i]), &v, &len)) {
            st.SkipWithError("a name is not registered");
            return;
        }
        gIdx[i] = static_cast<SipMsgHeaderKey*>(v)->mTrieID;
    }
    gTrieIdx[st.range(0)] = turns(st, trieByIndex, st.range(0) != 0);
}
BENCHMARK(BM_TrieByIndex)->ArgName("cold")->Arg(0)->Arg(1)->Iterations(kTurns);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(st.iterations());
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 99; };
    st.counters["name_vs_index_warm"] = ratio(gName[0], gIndex[0]);
    st.counters["name_vs_index_cold"] = ratio(gName[1], gIndex[1]);
    st.counters["trie_key_vs_index_warm"] = ratio(gTrieKey[0], gTrieIdx[0]);
    st.counters["trie_key_vs_index_cold"] = ratio(gTrieKey[1], gTrieIdx[1]);
    st.counters["util_name_vs_index_warm"] = ratio(gUtil[0], gTrieIdx[0]);
    st.counters["util_name_vs_trie_key_warm"] = ratio(gUtil[0], gTrieKey[0]);
    if (ratio(gTrieKey[0], gTrieIdx[0]) > 2.5)
        st.SkipWithError("a registry lookup by name costs more than 2.5x one by index");
    else if (ratio(gUtil[0], gTrieKey[0]) > 1.0)
        st.SkipWithError("a lookup of a caller's constant name costs more than the trie's walk of it");
}
BENCHMARK(BM_Checks)->Iterations(1);

}  // namespace
