// libFuzzer target over the MIME part-header decoder: every input is decoded
// from an exact-size copy into an arena as the codec makes them (128 KiB,
// 128 pointer records), one input in 16 with the rule trace lines formatted
// (they go to no destination); a decoded record is encoded
// and traced in both forms into bounded areas, and its encoding decoded and
// encoded again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "STK/MIME/Mime/MimeMsg.h"

namespace {

constexpr xui32 kArena = 131072;
constexpr xui16 kRoom = 65535;

struct State {
    State() : arena(kArena), enc(kRoom + 1u), trc(kRoom)
    {
        g = apQelInit(MimeMsg);
        if (g == nullptr)
            abort();
        g_procMask = MOD_APP;
    }
    // The record's encoding, or false when it does not encode.
    bool decode(const xc8* p, size_t n, void** out)
    {
        genSlistInit(arena.data(), kArena, 128);
        std::vector<xc8> in(p, p + n);
        return apQelDecode(g, MimePartHeader_PDU, in.data(), (xui16)n, arena.data(), out) == uTrue;
    }
    bool encode(void* rec, std::string* text)
    {
        xc8*  p = enc.data();
        xui16 used = 0;
        if (apQelEncode(g, MimePartHeader_PDU, rec, &p, &used, kRoom) != uTrue)
            return false;
        text->assign(p, used);
        return true;
    }
    ApGlb*           g;
    std::vector<xc8> arena, enc, trc;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static State s;
    if (size == 0 || size > 65535)
        return 0;
    const xc8* in = reinterpret_cast<const xc8*>(data);
    g_logLev = (data[size - 1] & 15) == 0 ? LOG_DEB3 | LOG_CRIT : 0;
    void* rec = nullptr;
    if (!s.decode(in, size, &rec))
        return 0;
    if (s.g->mInStrUsedLen == 0 || s.g->mInStrUsedLen > size)
        abort();
    apQelTrace(s.g, MimePartHeader_PDU, rec, s.trc.data(), kRoom, uTrue);
    apQelTrace(s.g, MimePartHeader_PDU, rec, s.trc.data(), kRoom, uFalse);
    std::string first;
    if (!s.encode(rec, &first))
        return 0;   // longer than the room
    // The encoding is read again but not compared: a quoted string may span
    // line ends, and the encoder writes the known headers first, so another
    // order may join lines differently.
    void* rec2 = nullptr;
    std::string second;
    if (s.decode(first.data(), first.size(), &rec2))
        (void)s.encode(rec2, &second);
    return 0;
}
