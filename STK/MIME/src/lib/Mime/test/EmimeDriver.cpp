// Splits and joins multipart bodies read from standard input, for checks
// against another MIME implementation. Commands, each a line then bytes:
//   S <boundary length> <body length>, the boundary, the body
//     answers "P <n>" and per part "<length>" and its bytes, or "F"
//   J <boundary length> <parts>, the boundary, per part "<length>" and bytes
//     answers "B <length>" and the body, or "F"
//   H 0 <length>, a part-header block
//     answers "T <parameters>", then as parts the media type (in lower
//     case when it is a basic one), the subtype and per parameter its name
//     and its value as written between the quotes or as a token; "F" when
//     the block has no Content-Type
//   M <boundary length> <body length>, the boundary, the body: the codec's
//     decode with first parsing; answers "P <n>" and per part "H <fields>",
//     per field its name and value as parts (the first pass's known
//     headers, Content-Length in decimal, then the extension headers in
//     order), then the body as a part; or "F"
//   E <boundary length> 0, the boundary: the last decoded record encoded;
//   C <boundary length> 0, the boundary: the same with every part built
//     from its header record; both answer "B <length>" and the body, or "F"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "STK/MIME/Mime/EmimeEntity.h"
#include "STK/MIME/Mime/Mime.h"
#include "STK/MIME/Mime/MimeMsg.h"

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

void writeStr(const char* s) { writePart(s, strlen(s)); }

void decodeHeader(ApGlb* g, std::vector<xc8>& arena, std::string& text)
{
    genSlistClean(arena.data());
    void* out = nullptr;
    if (apQelDecode(g, MimePartHeader_PDU, text.data(), (xui16)text.size(), arena.data(), &out) != uTrue ||
        (static_cast<MimePartHeader*>(out)->bit_mask & MimePartHeader_mContType_present) == 0) {
        printf("F\n");
        return;
    }
    const MimeContType& ct = static_cast<MimePartHeader*>(out)->mContType;
    xui32 n = 0;
    for (const MimeMPrmList_* p = ct.mMPrmList; ct.bit_mask != 0 && p != nullptr; p = p->next)
        ++n;
    static const char* const kTypes[] = {"text", "image", "audio", "video", "application", "message", "multipart"};
    printf("T %u\n", n);
    writeStr(ct.mMType.choice == MimeMType_mBasicMType_chosen ? kTypes[ct.mMType.u.mBasicMType]
                                                                : ct.mMType.u.mOtherMType);
    writeStr(ct.mMSubType);
    for (const MimeMPrmList_* p = ct.mMPrmList; n != 0 && p != nullptr; p = p->next) {
        writeStr(p->value.mMAttribute);
        if (p->value.choice == MimeMPrm_mMValueToken_chosen)
            writeStr(p->value.u.mMValueToken);
        else
            writePart(p->value.u.mMValueQStr.value, p->value.u.mMValueQStr.length);
    }
}

void writeField(const char* name, const Mime1stPayload& v)
{
    writeStr(name);
    writePart(v.value, v.length);
}

void writeParts(const Mime* m)
{
    static const char* const kNames[] = {"Content-Type", "Content-Transfer-Encoding", "Content-Description",
                                         "Content-Disposition"};
    printf("P %u\n", m->mPartNum);
    for (xui32 i = 0; i < m->mPartNum; ++i) {
        const Mime1stPartHeaderPL* h = m->mPartArray[i].m1stHeader;
        const Mime1stPayload* raw[] = {&h->mContTypePL.mPayload, &h->mContEncPL.mPayload,
                                       &h->mContDescPL.mPayload, &h->mContDispPL.mPayload};
        xui32 n = 0;
        for (int k = 0; k < 4; ++k)
            n += (h->bit_mask & (0x80 >> k)) != 0;
        n += (h->bit_mask & Mime1stPartHeaderPL_mContLengPL_present) != 0;
        for (const Mime1stExtHdrListPL_* x = h->mExtHdrListPL; h->bit_mask & 0x04 && x != nullptr; x = x->next)
            ++n;
        printf("H %u\n", n);
        for (int k = 0; k < 4; ++k)
            if (h->bit_mask & (0x80 >> k))
                writeField(kNames[k], *raw[k]);
        if (h->bit_mask & Mime1stPartHeaderPL_mContLengPL_present) {
            writeStr("Content-Length");
            writeStr(std::to_string(h->mContLengPL).c_str());
        }
        for (const Mime1stExtHdrListPL_* x = h->mExtHdrListPL; h->bit_mask & 0x04 && x != nullptr; x = x->next)
            writeField(x->value.mHdrName, x->value.mHdrValue);
        writePart(m->mPartArray[i].mBody, m->mPartArray[i].mBodyLen);
    }
}

}  // namespace

int main()
{
    g_logLev = 0;
    EmimeEntity* e = emimeInit(4);
    ApGlb* g = apQelInit(MimeMsg);
    std::vector<xc8> arena(131072);
    MimeEntity* codec = mimeInit(4, 0x20000, uTrue);
    Mime* last = nullptr;
    if (e == nullptr || g == nullptr || codec == nullptr ||
        genSlistInit(arena.data(), (xui32)arena.size(), 128) != uTrue)
        return 1;
    char cmd;
    size_t blen, n;
    std::string boundary, body;
    std::vector<xuc8> out;
    while (scanf(" %c %zu %zu", &cmd, &blen, &n) == 3 && getchar() == '\n' && readBytes(&boundary, blen)) {
        const xuc8* key = reinterpret_cast<const xuc8*>(boundary.data());
        if (cmd == 'M') {
            // The body outlives the result: a copy of its own per decode.
            static std::string held;
            if (!readBytes(&held, n))
                return 1;
            last = mimeDecode(codec, held.data(), (xui32)held.size(), boundary.data(), (xui32)blen);
            if (last == nullptr)
                printf("F\n");
            else
                writeParts(last);
        } else if (cmd == 'E' || cmd == 'C') {
            if (last != nullptr && cmd == 'C')
                for (xui32 i = 0; i < last->mPartNum; ++i)
                    last->mPartArray[i].mEmimeMsg = nullptr;
            out.resize(1 << 20);
            xui32 len = 0;
            if (last == nullptr || mimeEncode(codec, last, boundary.data(), (xui32)blen, reinterpret_cast<xc8*>(out.data()),
                                              &len, (xui32)out.size()) != uTrue) {
                printf("F\n");
                continue;
            }
            printf("B %u\n", len);
            fwrite(out.data(), 1, len, stdout);
        } else if (cmd == 'H') {
            if (!readBytes(&body, n))
                return 1;
            decodeHeader(g, arena, body);
        } else if (cmd == 'S') {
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
    apQelClose(g);
    mimeTerm(codec);
    return 0;
}
