// libFuzzer target over the header value codec: the first byte picks one of
// the eight values (its id modulo 8), the rest is the value, decoded from
// an exact-size copy that must come back unchanged. What decodes is encoded
// (a UE flow without parameters excepted), traced in both modes, and its
// encoding must decode and encode again to the same text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "Bcm/BcmSipAbnf.h"

namespace {

constexpr xui32 kArena = 32768;

struct State {
    ApGlb*           g = apGlbInit(BcmSipAbnf);
    std::vector<xc8> arena = std::vector<xc8>(kArena);
    std::vector<xc8> enc = std::vector<xc8>(65535);
    std::vector<xc8> trc = std::vector<xc8>(65535);
};

State& st()
{
    static State s;
    return s;
}

// The encoding of the value decoded from in; false when it does not decode.
bool decodeEncode(State& s, xui16 pdu, std::vector<xc8>& in, std::string* enc, bool trace)
{
    genSlistInit(s.arena.data(), kArena, 0);
    void* v = nullptr;
    if (apGlbDecode(s.g, pdu, in.data(), (xui16)in.size(), s.arena.data(), &v) != uTrue)
        return false;
    xc8* p = s.enc.data();
    xui16 used = 0;
    if (apGlbEncode(s.g, pdu, v, &p, &used, (xui16)s.enc.size()) != uTrue) {
        // A UE flow without parameters decodes but has no text of its own.
        if (pdu == BCM_PUEFlowInfoValue_PDU && strncmp(s.g->mErrMsg, "[uEValList NULL] ", 17) == 0)
            return false;
        abort();
    }
    *enc = std::string(p, used);
    if (trace && (apGlbTrace(s.g, pdu, v, s.trc.data(), (xui16)s.trc.size(), uTrue) != uTrue ||
                  apGlbTrace(s.g, pdu, v, s.trc.data(), (xui16)s.trc.size(), uFalse) != uTrue))
        abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_logLev = 0;
    if (size < 2 || size > 8192)
        return 0;
    State& s = st();
    xui16 pdu = (xui16)(data[0] % BcmSipAbnf_PDU_NUM);
    std::vector<xc8> in(data + 1, data + size);
    std::string enc;
    bool ok = decodeEncode(s, pdu, in, &enc, true);
    if (memcmp(in.data(), data + 1, size - 1) != 0)
        abort();
    if (!ok)
        return 0;
    std::vector<xc8> again(enc.begin(), enc.end());
    std::string enc2;
    if (!decodeEncode(s, pdu, again, &enc2, false) || enc2 != enc) {
        fprintf(stderr, "value %u: encoding does not come back\n--- input\n%.*s\n--- first\n%s\n--- second\n%s\n",
                (unsigned)pdu, (int)(size - 1), reinterpret_cast<const char*>(data + 1), enc.c_str(), enc2.c_str());
        abort();
    }
    return 0;
}
