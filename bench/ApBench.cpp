// Grammar-codec drivers over a 1 KB input: apGlbDecode then apGlbEncode,
// against the same generated functions called directly on a state prepared
// by hand. The drivers add bookkeeping only, and nothing touches the heap
// after apGlbInit (counter heapAllocs, per iteration).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../BASE/src/lib/Ap/test/ApMapGrammar.h"
#include "../BASE/src/lib/Ap/test/ApTgGrammar.h"
#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"
#include "UAllocCountHooks.h"

namespace {

// About 1 KB of "NUM,NUM,...".
std::string listInput()
{
    std::string s;
    // Each number is 100000 + (i * 7919 % 900000), so it stays within 100000 to 999999 and has six
    // digits: i = 0 gives 100000, i = 1 gives 107919. The text grows as 6 + 7k bytes and stops at
    // exactly 1000 with k = 142, which makes 143 numbers.
    for (unsigned i = 0; s.size() < 1000; ++i) {
        if (!s.empty())
            s += ',';
        s += std::to_string(100000 + i * 7919 % 900000);
    }
    return s;
}

// A message-like input: a 1 KB record then a body.
std::string msgInput()
{
    return "k=4000000000;x=((" + std::string(960, 'w') + "))\r\n\r\nBODY";
}

struct Fixture {
    // runDirect relies on the default entry, because it takes its functions from tg::kSrc; a
    // fixture for another grammar has to pass its own entry.
    explicit Fixture(const std::string& text, const ApGlbEntry& entry = tg::TgGrammar_TG_Entry)
        : in(text.begin(), text.end()), arena(64 * 1024), out(4096)
    {
        genSlistInit(arena.data(), (xui32)arena.size(), 512);   // one recorded pointer per list node
        glb = apGlbInit(const_cast<ApGlbEntry*>(&entry));
    }
    ~Fixture() { apGlbClose(glb); }
    // Narrowed to 16 bits, so an input must stay below 65536 bytes or the length given to the
    // decoder wraps.
    xui16 len() const { return (xui16)in.size(); }

    std::vector<xc8> in;
    std::vector<xc8> arena;
    std::vector<xc8> out;
    ApGlb*           glb;
};

void countAllocs(benchmark::State& state, long before)
{
    // Both callers read the starting count once the Fixture is built and come here while it is
    // still alive, so neither apGlbInit nor apGlbClose enters the figure.
    state.counters["heapAllocs"] =
        benchmark::Counter((double)(uTestAllocs() - before), benchmark::Counter::kAvgIterations);
    // range(0) feeds only this byte rate. The input itself is the text handed to the run, so a
    // changed input needs its Arg changed as well.
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void runDrivers(benchmark::State& state, xui16 rule, const std::string& text, const ApGlbEntry& entry)
{
    Fixture f(text, entry);
    state.SetLabel(std::to_string(f.len()) + " bytes");
    long before = uTestAllocs();
    for (auto _ : state) {
        // Every round starts from a cleaned arena, so records do not pile up over the iterations;
        // rec is therefore used only until the next round.
        genSlistClean(f.arena.data());
        void* rec;
        if (!apGlbDecode(f.glb, rule, f.in.data(), f.len(), f.arena.data(), &rec)) {
            state.SkipWithError("decode failed");
            break;
        }
        xc8* p = f.out.data();
        xui16 used;
        if (!apGlbEncode(f.glb, rule, rec, &p, &used, (xui16)f.out.size())) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(used);
    }
    countAllocs(state, before);
}

// What a driver does, minus its checks, lines and dispatch.
void runDirect(benchmark::State& state, xui16 rule, const std::string& text)
{
    Fixture f(text);
    ApGlb* g = f.glb;
    const ApGlbSrc& src = tg::kSrc[rule];
    state.SetLabel(std::to_string(f.len()) + " bytes");
    long before = uTestAllocs();
    for (auto _ : state) {
        genSlistClean(f.arena.data());
        g->mSList = f.arena.data();
        g->mInPtr = reinterpret_cast<xuc8*>(f.in.data());
        g->mEndPtr = g->mInPtr + f.len();
        // The offset is read before genSlistNextPtr is asked for the record's mSize bytes, so it
        // describes the list as it stood before that request.
        g->mPDUOffset = (xui16)genSlistGetOffset(f.arena.data());
        g->mDecMsg = g->mPDUAddr = static_cast<xuc8*>(genSlistNextPtr(f.arena.data(), src.mSize));
        g->mErrNo = 1;
        // The generated functions report success as 0, the opposite of apGlbDecode and
        // apGlbEncode, which return nonzero.
        if (src.mDecFn(g) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        // For a list rule the decoded area begins with a pointer, and the encoder is given what it
        // points to; for other rules it is given the decoded area itself.
        g->mInMsg = src.mVarType == apSrc_LIST ? *reinterpret_cast<xuc8**>(g->mDecMsg) : g->mDecMsg;
        g->mEncStr = g->mEncPtr = f.out.data();
        g->mEncEnd = f.out.data() + f.out.size();
        g->mErrPtr = g->mErrMsg;
        g->mErrNo = 1;
        if (src.mEncFn(g) != 0) {
            state.SkipWithError("encode failed");
            break;
        }
        *g->mEncPtr = '\0';
        benchmark::DoNotOptimize(g->mEncPtr);
    }
    countAllocs(state, before);
}

void BM_ApGlbList1K(benchmark::State& s) { runDrivers(s, tg::RULE_LIST, listInput(), tg::TgGrammar_TG_Entry); }
void BM_DirectList1K(benchmark::State& s) { runDirect(s, tg::RULE_LIST, listInput()); }
void BM_ApGlbMsg1K(benchmark::State& s) { runDrivers(s, tg::RULE_MSG, msgInput(), tg::TgGrammar_TG_Entry); }
void BM_DirectMsg1K(benchmark::State& s) { runDirect(s, tg::RULE_MSG, msgInput()); }

// The table interpreter on its own test grammar, for scale.
void BM_ApMapRec(benchmark::State& s)
{
    runDrivers(s, mg::PDU_REC, "0042/bob:green#c0de(a1b22c3)=x.1,yy,zzz.65535", mg::grammar().entry);
}

}  // namespace

BENCHMARK(BM_ApGlbList1K)->Arg(1000);
BENCHMARK(BM_DirectList1K)->Arg(1000);
BENCHMARK(BM_ApGlbMsg1K)->Arg(1000);
BENCHMARK(BM_DirectMsg1K)->Arg(1000);
BENCHMARK(BM_ApMapRec)->Arg(45);
