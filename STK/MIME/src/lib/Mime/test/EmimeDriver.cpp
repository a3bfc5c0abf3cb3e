// Splits and joins multipart bodies read from standard input, for checks
// against another MIME implementation. Commands, each a line then bytes:
//   S <boundary length> <body length>, the boundary, the body
//     answers "P <n>" and per part "<length>" and its bytes, or "F"
//   J <boundary length> <parts>, the boundary, per part "<length>" and bytes
//     answers "B <length>" and the body, or "F"
#include <cstdio>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "STK/MIME/Mime/EmimeEntity.h"

namespace {

bool readBytes(std::string* out, size_t n)
{
    out->resize(n);
    return n == 0 || fread(out->data(), 1, n, stdin) == n;
}

void writePart(const void* p, size_t n)
{
    printf("%zu\n", n);
    fwrite(p, 1, n, stdout);
}

}  // namespace

int main()
{
    g_logLev = 0;
    EmimeEntity* e = emimeInit(4);
    if (e == nullptr)
        return 1;
    char cmd;
    size_t blen, n;
    std::string boundary, body;
    std::vector<xuc8> out;
    while (scanf(" %c %zu %zu", &cmd, &blen, &n) == 3 && getchar() == '\n' && readBytes(&boundary, blen)) {
        const xuc8* key = reinterpret_cast<const xuc8*>(boundary.data());
        if (cmd == 'S') {
            if (!readBytes(&body, n))
                return 1;
            EmimeMsg* list = nullptr;
            xui32 num = 0;
            if (emimeDecode(e, key, (xui32)blen, reinterpret_cast<xuc8*>(body.data()), (xui32)body.size(), &list,
                            &num) != uTrue) {
                printf("F\n");
                continue;
            }
            printf("P %u\n", num);
            for (xui32 i = 0; i < num; ++i)
                writePart(list[i].mBuff, list[i].mLen);
        } else {
            std::vector<std::string> parts(n);
            std::vector<EmimeMsg> list(n);
            size_t total = 0;
            for (size_t i = 0; i < n; ++i) {
                size_t len;
                if (scanf("%zu", &len) != 1 || getchar() != '\n' || !readBytes(&parts[i], len))
                    return 1;
                list[i] = {reinterpret_cast<xuc8*>(parts[i].data()), (xui32)len};
                total += len;
            }
            out.resize(total + (n + 1) * (blen + 6));
            xui32 len = 0;
            if (emimeEncode(e, key, (xui32)blen, list.data(), (xui32)n, out.data(), &len, (xui32)out.size()) != uTrue) {
                printf("F\n");
                continue;
            }
            printf("B %u\n", len);
            fwrite(out.data(), 1, len, stdout);
        }
    }
    emimeTerm(e);
    return 0;
}
