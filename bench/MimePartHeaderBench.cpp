// Decoding MIME part-header blocks through the codec runtime into an arena
// as the MIME codec makes them (128 KiB, 128 pointer records): an SDP part,
// an ISUP part with its disposition, and a block of ten extension headers
// with folds. Bytes per second, and no heap allocation in the timed loop.
#include <string>
#include <vector>

#include "BASE/Gen/GenSlist.h"
#include "BenchUtil.h"
#include "STK/MIME/Mime/MimeMsg.h"

namespace {

std::string extBlock()
{
    std::string s = "Content-Type: text/plain;charset=utf-8\r\n";
    for (int i = 0; i < 10; ++i)
        s += "X-Header-" + std::to_string(i) + ": value " + std::to_string(i) + ",\r\n continued\r\n";
    return s + "\r\n";
}

void runDecode(benchmark::State& state, const std::string& text)
{
    std::vector<xc8> in(text.begin(), text.end());
    std::vector<xc8> arena(131072);
    genSlistInit(arena.data(), (xui32)arena.size(), 128);
    ApGlb* g = apQelInit(MimeMsg);
    AllocCount allocs(state);
    long before = allocs.now();
    for (auto _ : state) {
        genSlistClean(arena.data());
        void* rec;
        if (apQelDecode(g, MimePartHeader_PDU, in.data(), (xui16)in.size(), arena.data(), &rec) != uTrue) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(rec);
    }
    allocs.total += allocs.now() - before;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
    apQelClose(g);
}

void BM_MimeDecodeSdp(benchmark::State& s)
{
    runDecode(s, "Content-Type: application/sdp\r\nContent-Length: 142\r\n\r\n");
}
void BM_MimeDecodeIsup(benchmark::State& s)
{
    runDecode(s, "Content-Type: application/isup; version=itu-t92+; base=itu-t92+\r\n"
                 "Content-Disposition: signal; handling=required\r\n\r\n");
}
void BM_MimeDecodeExtensions(benchmark::State& s) { runDecode(s, extBlock()); }

}  // namespace

BENCHMARK(BM_MimeDecodeSdp);
BENCHMARK(BM_MimeDecodeIsup);
BENCHMARK(BM_MimeDecodeExtensions);
BENCHMARK_MAIN();
