// libFuzzer target over the MIME codec: every input is a multipart body with
// boundary "b", decoded from an exact-size copy with first parsing on; a
// result is encoded as decoded and again with every part built from its
// header record.
#include <cstdlib>
#include <vector>

#include "BASE/Util/ULog.h"
#include "STK/MIME/Mime/Mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MimeEntity* e = [] {
        g_logLev = 0;
        MimeEntity* m = mimeInit(4, 0x20000, uTrue);
        if (m == nullptr)
            abort();
        return m;
    }();
    static std::vector<xc8> out(300000);
    if (size == 0 || size > 262144)
        return 0;
    std::vector<xc8> body(data, data + size);
    Mime* m = mimeDecode(e, body.data(), (xui32)size, "b", 1);
    if (m == nullptr)
        return 0;
    xui32 n = 0;
    if (mimeEncode(e, m, "b", 1, out.data(), &n, (xui32)out.size()) != uTrue)
        abort();   // raw parts always fit: the body was longer
    for (xui32 i = 0; i < m->mPartNum; ++i)
        m->mPartArray[i].mEmimeMsg = nullptr;
    (void)mimeEncode(e, m, "b", 1, out.data(), &n, (xui32)out.size());
    return 0;
}
