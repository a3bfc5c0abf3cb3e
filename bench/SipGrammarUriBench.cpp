// SIP URIs are parsed on every typed read of a Request-URI, From, To,
// Contact or Route. Decode then encode of typical URIs through a test entry
// rule on a reused arena: no heap allocation in the timed loop, and decode
// time that grows linearly with the URI (compare Uri/1 with Uri/2).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../FS/SIP/src/lib/SipCom/test/SipGrammarTestRule.h"
#include "BASE/Gen/GenSlist.h"
#include "BenchUtil.h"

namespace {

const char* const kUris[] = {
    "sip:alice@pcscf1.ims.example.net:5060;transport=tcp;lr;ob",
    "sip:+4915112345678@ims.example.net;user=phone;maddr=10.1.2.3;ttl=16",
    "sips:bob@[2001:db8::17]:5061;transport=tls;lr;x-param=abc",
    "sip:scscf3.ims.example.net:6060;lr;orig;comp=sigcomp",
};

// The set, each URI made n times as long by repeating its user part and
// its parameters.
std::vector<std::string> uris(int n)
{
    std::vector<std::string> out;
    for (std::string u : kUris) {
        size_t colon = u.find(':') + 1, semi = u.find(';');
        std::string scheme = u.substr(0, colon), mid = u.substr(colon, semi - colon), prms = u.substr(semi);
        std::string user, host = mid;
        if (size_t at = mid.find('@'); at != std::string::npos) {
            user = mid.substr(0, at);
            host = mid.substr(at);
        }
        std::string ru, rp;
        for (int i = 0; i < n; ++i) {
            ru += user;
            rp += prms;
        }
        out.push_back(scheme + ru + host + rp);
    }
    return out;
}

struct Codec {
    Codec() : arena(32768)
    {
        genSlistInit(arena.data(), (xui32)arena.size(), 512);
        g = apGlbInit(const_cast<ApGlbEntry*>(&sipGramTest::kEntry));
    }
    ~Codec() { apGlbClose(g); }
    ApGlb*            g;
    std::vector<xc8>  arena;
    std::vector<xc8>  out = std::vector<xc8>(4096);
};

void BM_UriDecode(benchmark::State& st)
{
    Codec c;
    std::vector<std::string> in = uris((int)st.range(0));
    AllocCount ac(st);
    size_t bytes = 0;
    for (auto _ : st) {
        long a0 = ac.now();
        for (std::string& s : in) {
            genSlistClean(c.arena.data());
            void* msg = nullptr;
            if (!apGlbDecode(c.g, 0, s.data(), (xui16)s.size(), c.arena.data(), &msg))
                st.SkipWithError("decode failed");
            benchmark::DoNotOptimize(msg);
            bytes += s.size();
        }
        ac.total += ac.now() - a0;
    }
    st.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_UriDecode)->Arg(1)->Arg(2);

void BM_UriDecodeEncode(benchmark::State& st)
{
    Codec c;
    std::vector<std::string> in = uris((int)st.range(0));
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        for (std::string& s : in) {
            genSlistClean(c.arena.data());
            void* msg = nullptr;
            xc8* p = c.out.data();
            xui16 used = 0;
            if (!apGlbDecode(c.g, 0, s.data(), (xui16)s.size(), c.arena.data(), &msg) ||
                !apGlbEncode(c.g, 0, msg, &p, &used, (xui16)c.out.size()) || used != s.size())
                st.SkipWithError("round trip failed");
            benchmark::DoNotOptimize(p);
        }
        ac.total += ac.now() - a0;
    }
}
BENCHMARK(BM_UriDecodeEncode)->Arg(1)->Arg(2);

}  // namespace
