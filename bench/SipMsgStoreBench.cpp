// Every SIP message is created, found many times and deleted; every access
// by name walks the registry. Create/find/delete with ten messages held,
// found through the cached message and through the table; a received
// request decoded, copied for forwarding, encoded and both deleted, the
// arenas taken from and given back to the store's block pool; the decode
// alone and the copy alone, in CPU time per message; and registry
// lookups of 20 registered names, exact and folded, beside a hash map of
// the same names. No heap allocation in the timed loops.
#include <benchmark/benchmark.h>

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "SipBenchUtil.h"

namespace {

const char* const kNames[20] = {
    "Via",          "From",        "To",       "Call-ID",           "CSeq",
    "Contact",      "Max-Forwards", "Route",   "Record-Route",      "Content-Type",
    "Content-Length", "Allow",     "Supported", "P-Asserted-Identity", "P-Charging-Vector",
    "P-Visited-Network-ID", "Path", "Require", "User-Agent",        "Feature-Caps"};

SipMsgFactory* store()
{
    g_logLev = 0;
    return SipMsgFactory::sGetInstance();
}

// Ten messages held for the whole program.
const std::vector<SipMsgId>& held()
{
    static std::vector<SipMsgId> ids = [] {
        std::vector<SipMsgId> v;
        for (int i = 0; i < 10; i++) {
            SipMsgId id = 0;
            sipMsgCreate(&id);
            v.push_back(id);
        }
        // One cycle grows the table past the ten held.
        SipMsgId id = 0;
        sipMsgCreate(&id);
        sipMsgDelete(id);
        return v;
    }();
    return ids;
}

void BM_CreateFindDelete(benchmark::State& st)
{
    SipMsgFactory* f = store();
    const std::vector<SipMsgId>& h = held();
    AllocCount ac(st);
    size_t i = 0;
    for (auto _ : st) {
        long a0 = ac.now();
        SipMsgId id = 0;
        SipMsg* m = nullptr;
        if (sipMsgCreate(&id) != sipRtn_OK || f->mFindMsg(id, &m) != sipRtn_OK ||
            f->mFindMsg(h[i++ % h.size()], &m) != sipRtn_OK || sipMsgDelete(id) != sipRtn_OK)
            st.SkipWithError("store failed");
        benchmark::DoNotOptimize(m);
        ac.total += ac.now() - a0;
    }
    xui32 hold = 0;
    sipMsgGetHoldNum(&hold, nullptr);
    st.counters["held"] = hold;
}
BENCHMARK(BM_CreateFindDelete)->Iterations(1000000);

const char* const kTexts[] = {"register-aka.sip", "invite-sdp.sip", "icscf-invite.sip"};

// A request as the relay handles it: decoded, copied, the copy encoded,
// both deleted. Arg: the text of kTexts.
void BM_DecodeCopyEncode(benchmark::State& st)
{
    store();
    held();
    std::vector<xc8> text = sipBenchText(kTexts[st.range(0)]);
    std::vector<xc8> out(65535);
    st.SetLabel(kTexts[st.range(0)]);
    auto once = [&]() {
        SipMsgId in = 0, cp = 0;
        xui32    n = 0;
        bool     ok = sipMsgDecode(&in, text.data(), (xui32)text.size()) == sipRtn_OK &&
                  sipMsgCopy(in, &cp) == sipRtn_OK &&
                  sipMsgEncode(cp, out.data(), (xui32)out.size(), &n) == sipRtn_OK;
        sipMsgDelete(cp);
        sipMsgDelete(in);
        benchmark::DoNotOptimize(n);
        return ok;
    };
    if (!once()) {
        st.SkipWithError("decode, copy or encode failed");
        return;
    }
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        if (!once())
            st.SkipWithError("decode, copy or encode failed");
        ac.total += ac.now() - a0;
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_DecodeCopyEncode)->DenseRange(0, 2);

// Times once() per iteration on the thread's CPU clock, counting its heap
// allocations; err is the failure a false result reports.
template <class F>
void timedOnce(benchmark::State& st, F&& once, const char* err)
{
    AllocCount ac(st);
    long       spent = 0;
    for (auto _ : st) {
        long a0 = ac.now();
        long c0 = sipBenchCpuNs();
        if (!once())
            st.SkipWithError(err);
        spent += sipBenchCpuNs() - c0;
        ac.total += ac.now() - a0;
    }
    sipBenchPerOp(st, spent, (long)st.iterations());
}

// The decode alone and the copy alone, CPU nanoseconds per message (the
// thread's CPU time: the machine is shared). Arg: the text of kTexts.
void BM_Decode(benchmark::State& st)
{
    store();
    held();
    std::vector<xc8> text = sipBenchText(kTexts[st.range(0)]);
    st.SetLabel(kTexts[st.range(0)]);
    auto once = [&]() {
        SipMsgId in = 0;
        bool     ok = sipMsgDecode(&in, text.data(), (xui32)text.size()) == sipRtn_OK;
        sipMsgDelete(in);
        return ok;
    };
    if (!once()) {
        st.SkipWithError("decode failed");
        return;
    }
    timedOnce(st, once, "decode failed");
}
BENCHMARK(BM_Decode)->DenseRange(0, 2)->Iterations(100000);

void BM_Copy(benchmark::State& st)
{
    store();
    held();
    std::vector<xc8> text = sipBenchText(kTexts[st.range(0)]);
    st.SetLabel(kTexts[st.range(0)]);
    SipMsgId in = 0;
    if (sipMsgDecode(&in, text.data(), (xui32)text.size()) != sipRtn_OK) {
        st.SkipWithError("decode failed");
        return;
    }
    auto once = [&]() {
        SipMsgId cp = 0;
        bool     ok = sipMsgCopy(in, &cp) == sipRtn_OK;
        sipMsgDelete(cp);
        return ok;
    };
    once();
    timedOnce(st, once, "copy failed");
    sipMsgDelete(in);
}
BENCHMARK(BM_Copy)->DenseRange(0, 2)->Iterations(200000);

// The same message again: the cached message answers.
void BM_FindCached(benchmark::State& st)
{
    SipMsgFactory* f = store();
    SipMsgId id = held()[3];
    for (auto _ : st) {
        SipMsg* m = nullptr;
        f->mFindMsg(id, &m);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_FindCached);

// Two messages in turn: every lookup goes to the table.
void BM_FindUncached(benchmark::State& st)
{
    SipMsgFactory* f = store();
    SipMsgId ids[2] = {held()[3], held()[7]};
    size_t i = 0;
    for (auto _ : st) {
        SipMsg* m = nullptr;
        f->mFindMsg(ids[i++ & 1], &m);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_FindUncached);

std::vector<std::string> names(bool folded)
{
    std::vector<std::string> v;
    for (const char* n : kNames) {
        std::string s(n);
        if (folded)
            for (char& c : s)
                c = (char)toupper((unsigned char)c);
        v.push_back(s);
    }
    return v;
}

// One lookup per iteration, the names in turn.
void BM_RegistryExact(benchmark::State& st)
{
    SipMsgFactory* f = store();
    std::vector<std::string> v = names(false);
    AllocCount ac(st);
    size_t i = 0;
    for (auto _ : st) {
        long a0 = ac.now();
        SipMsgHeaderKey* k = nullptr;
        if (sipMsgUtilHeaderToKey(f->mHeaderTable, v[i++ % 20].data(), &k) != sipRtn_OK)
            st.SkipWithError("not found");
        benchmark::DoNotOptimize(k);
        ac.total += ac.now() - a0;
    }
}
BENCHMARK(BM_RegistryExact);

void BM_RegistryFolded(benchmark::State& st)
{
    SipMsgFactory* f = store();
    std::vector<std::string> v = names(true);
    AllocCount ac(st);
    size_t i = 0;
    for (auto _ : st) {
        long a0 = ac.now();
        const std::string& n = v[i++ % 20];
        SipMsgHeaderKey* k = nullptr;
        if (f->mFindFoldedKey(n.data(), (xui32)n.size(), &k) != sipRtn_OK)
            st.SkipWithError("not found");
        benchmark::DoNotOptimize(k);
        ac.total += ac.now() - a0;
    }
}
BENCHMARK(BM_RegistryFolded);

// The yardstick of the exact lookup: the same names in a hash map, looked up
// by their NUL-terminated text as the registry is.
void BM_UnorderedMapLookup(benchmark::State& st)
{
    SipMsgFactory* f = store();
    std::vector<std::string> v = names(false);
    std::unordered_map<std::string_view, SipMsgHeaderKey*> map;
    for (const std::string& n : v) {
        SipMsgHeaderKey* k = nullptr;
        sipMsgUtilHeaderToKey(f->mHeaderTable, const_cast<xc8*>(n.c_str()), &k);
        map.emplace(n, k);
    }
    AllocCount ac(st);
    size_t i = 0;
    for (auto _ : st) {
        long a0 = ac.now();
        const xc8* name = v[i++ % 20].c_str();
        auto it = map.find(std::string_view(name));
        if (it == map.end())
            st.SkipWithError("not found");
        benchmark::DoNotOptimize(it->second);
        ac.total += ac.now() - a0;
    }
}
BENCHMARK(BM_UnorderedMapLookup);

} // namespace
