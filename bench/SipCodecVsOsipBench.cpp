// Decode, encode and release of a whole message, ours against libosip2's
// parse, print and free, on the same two texts in one run: a REGISTER with
// AKA Authorization, Path and P-headers, and an INVITE with SDP and six Via
// and Record-Route values. Ours should be at least twice as fast and take
// nothing from the heap per message.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "FS/SIP/SipCom/SipMsgApi.h"

#include <osipparser2/osip_parser.h>

namespace {

std::string load(const char* name)
{
    std::ifstream f(std::string(ZOVE_BENCH_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

const char* const kFiles[] = {"register-aka.sip", "invite-sdp.sip"};

std::string param(osip_list_t* params, const char* name)
{
    osip_generic_param_t* p = nullptr;
    if (osip_generic_param_get_byname(params, const_cast<char*>(name), &p) != 0 || p == nullptr || !p->gvalue)
        return "";
    return p->gvalue;
}

// What libosip2 reads of a text: Call-ID, CSeq number and method, From
// tag, top Via branch.
std::string osipView(const std::string& text)
{
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    std::string out = "unparsed";
    if (osip_message_parse(m, text.data(), text.size()) == 0 && m->call_id && m->cseq && m->from) {
        char* cid = nullptr;
        osip_call_id_to_str(m->call_id, &cid);
        osip_via_t* via = nullptr;
        osip_message_get_via(m, 0, &via);
        out = std::string(cid ? cid : "") + "|" + m->cseq->number + "|" + m->cseq->method + "|" +
              param(&m->from->gen_params, "tag") + "|" + (via ? param(&via->via_params, "branch") : "");
        osip_free(cid);
    }
    osip_message_free(m);
    return out;
}

// The same fields as our store reads them.
std::string ourView(SipMsgId id)
{
    auto raw = [&](const char* n) {
        SipMsgHdrValue v{};
        return sipMsgGetHdrValue(id, const_cast<char*>(n), &v, 0) == sipRtn_OK ? std::string(v.mValue, v.mLength)
                                                                                 : std::string();
    };
    auto after = [](const std::string& s, const char* key) {
        size_t p = s.find(key);
        if (p == std::string::npos)
            return std::string();
        p += strlen(key);
        return s.substr(p, s.find_first_of(";,> \r", p) - p);
    };
    std::string cseq = raw("CSeq");
    size_t      sp = cseq.find(' ');
    return raw("Call-ID") + "|" + cseq.substr(0, sp) + "|" + cseq.substr(sp + 1) + "|" + after(raw("From"), "tag=") +
           "|" + after(raw("Via"), "branch=");
}

// Our encoding must read the same in libosip2 as the original text in ours.
bool sameView(const std::string& text, std::string* why)
{
    std::vector<xc8> in(text.begin(), text.end());
    std::vector<xc8> enc(65536);
    SipMsgId         id = 0;
    xui32            n = 0;
    if (sipMsgDecode(&id, in.data(), (xui32)in.size()) != sipRtn_OK ||
        sipMsgEncode(id, enc.data(), (xui32)enc.size(), &n) != sipRtn_OK) {
        *why = "ours does not decode and encode it";
        return false;
    }
    std::string ours = ourView(id);
    std::string theirs = osipView(std::string(enc.data(), n));
    sipMsgDelete(id);
    *why = "ours " + ours + " / libosip2 " + theirs;
    return ours == theirs && !ours.empty();
}

void BM_Ours(benchmark::State& state)
{
    g_logLev = 0;
    std::string      text = load(kFiles[state.range(0)]);
    std::vector<xc8> in(text.begin(), text.end());
    std::vector<xc8> enc(65536);
    SipMsgId         id = 0;
    xui32            n = 0;
    // Warm-up: the store and its first message slots.
    if (text.empty() || sipMsgDecode(&id, in.data(), (xui32)in.size()) != sipRtn_OK) {
        state.SkipWithError("message does not decode");
        return;
    }
    sipMsgDelete(id);
    long before = uTestAllocs();
    for (auto _ : state) {
        sipMsgDecode(&id, in.data(), (xui32)in.size());
        sipMsgEncode(id, enc.data(), (xui32)enc.size(), &n);
        sipMsgDelete(id);
        benchmark::DoNotOptimize(n);
    }
    state.counters["allocs"] = (double)(uTestAllocs() - before);
    state.counters["bytes"] = (double)text.size();
}

void BM_Osip(benchmark::State& state)
{
    static bool ready = (parser_init(), true);
    (void)ready;
    std::string text = load(kFiles[state.range(0)]);
    std::string why;
    if (!sameView(text, &why)) {
        state.SkipWithError(("libosip2 reads our encoding differently: " + why).c_str());
        return;
    }
    for (auto _ : state) {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        osip_message_parse(m, text.data(), text.size());
        char*  dest = nullptr;
        size_t len = 0;
        osip_message_to_str(m, &dest, &len);
        osip_free(dest);
        osip_message_free(m);
        benchmark::DoNotOptimize(len);
    }
    state.counters["bytes"] = (double)text.size();
}

} // namespace

// 0: REGISTER, 1: INVITE.
BENCHMARK(BM_Ours)->Arg(0)->Arg(1);
BENCHMARK(BM_Osip)->Arg(0)->Arg(1);
