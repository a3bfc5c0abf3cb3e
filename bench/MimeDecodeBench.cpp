// Decoding MIME part-header blocks through the codec runtime into an arena
// as the MIME codec makes them (128 KiB, 128 pointer records), with the full
// grammar and with the first pass: an SDP part, an ISUP part with its
// disposition, and a block of ten extension headers with folds; then whole
// two-part bodies through the codec. Bytes per second, and no heap
// allocation in the timed loop.
#include <string>
#include <vector>

#include "BASE/Gen/GenSlist.h"
#include "BenchUtil.h"
#include "STK/MIME/Mime/Mime.h"

namespace {

std::string extBlock()
{
    std::string s = "Content-Type: text/plain;charset=utf-8\r\n";
    for (int i = 0; i < 10; ++i)
        s += "X-Header-" + std::to_string(i) + ": value " + std::to_string(i) + ",\r\n continued\r\n";
    return s + "\r\n";
}

const std::string kSdp = "Content-Type: application/sdp\r\nContent-Length: 142\r\n\r\n";
const std::string kIsup = "Content-Type: application/isup; version=itu-t92+; base=itu-t92+\r\n"
                          "Content-Disposition: signal; handling=required\r\n\r\n";

void runDecode(benchmark::State& state, const std::string& text, void* grammar = MimeMsg)
{
    std::vector<xc8> in(text.begin(), text.end());
    std::vector<xc8> arena(131072);
    genSlistInit(arena.data(), (xui32)arena.size(), 128);
    ApGlb* g = apQelInit(grammar);
    AllocCount allocs(state);
    long before = allocs.now();
    for (auto _ : state) {
        genSlistClean(arena.data());
        void* rec;
        if (apQelDecode(g, 0, in.data(), (xui16)in.size(), arena.data(), &rec) != uTrue) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(rec);
    }
    allocs.total += allocs.now() - before;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
    apQelClose(g);
}

void BM_MimeDecodeSdp(benchmark::State& s) { runDecode(s, kSdp); }
void BM_MimeDecodeIsup(benchmark::State& s) { runDecode(s, kIsup); }
void BM_MimeDecodeExtensions(benchmark::State& s) { runDecode(s, extBlock()); }
void BM_Mime1stDecodeSdp(benchmark::State& s) { runDecode(s, kSdp, MimeMsg1st); }
void BM_Mime1stDecodeIsup(benchmark::State& s) { runDecode(s, kIsup, MimeMsg1st); }
void BM_Mime1stDecodeExtensions(benchmark::State& s) { runDecode(s, extBlock(), MimeMsg1st); }

// A body of an SDP part and an ISUP part through the codec's decode, with
// first parsing on as the process sets it.
void BM_MimeCodecDecode(benchmark::State& state)
{
    std::string body = "--b\r\n" + kSdp + std::string(142, 'v') + "\r\n--b\r\n" + kIsup +
                       std::string("\x01\x00\x49\x00\x00\x03\x02\x00\x07", 9) + "\r\n--b--\r\n";
    MimeEntity* e = mimeInit(4, 0x20000, uTrue);
    AllocCount allocs(state);
    long before = allocs.now();
    for (auto _ : state) {
        Mime* m = mimeDecode(e, body.data(), (xui32)body.size(), "b", 1);
        if (m == nullptr) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(m);
    }
    allocs.total += allocs.now() - before;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)body.size());
    mimeTerm(e);
}

}  // namespace

BENCHMARK(BM_MimeDecodeSdp);
BENCHMARK(BM_MimeDecodeIsup);
BENCHMARK(BM_MimeDecodeExtensions);
BENCHMARK(BM_Mime1stDecodeSdp);
BENCHMARK(BM_Mime1stDecodeIsup);
BENCHMARK(BM_Mime1stDecodeExtensions);
BENCHMARK(BM_MimeCodecDecode);
BENCHMARK_MAIN();
