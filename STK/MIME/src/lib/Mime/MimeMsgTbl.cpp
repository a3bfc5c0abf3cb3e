// The MIME part-header grammar: its rule table, literal pool and descriptor.
#include <string_view>

#include "MimeMsgInt.h"

using namespace std::literals;

namespace mimeMsg {
namespace {

// Literal items in the order the rules use them.
constexpr std::string_view kCutItems[] = {
    ""sv, "A"sv, "0"sv, "0"sv, "A"sv, "\r\n"sv, "\r\n"sv, "\t"sv,  // 0-7
    " "sv, " "sv, " "sv, ":"sv, "\r\n"sv, "/"sv, "\t"sv, "\""sv,  // 8-15
    "\""sv, ";"sv, "="sv, "\\\0"sv, "="sv, "["sv, ":"sv, "]"sv,  // 16-23
    "0"sv, "0"sv, "Content-Type:"sv, "/"sv, "\r\n"sv, ";"sv, "="sv, "Content-Description:"sv,  // 24-31
    "\r\n"sv, "\r\0"sv, "Content-Transfer-Encoding:"sv, "\r\n"sv, "Content-Disposition:"sv, "\r\n"sv, ";"sv,
    "handling="sv,  // 32-39
    ":"sv, "\r\n"sv, "\r "sv, "\n "sv, "Content-Length:"sv, "\r\n"sv, "\r\n"sv,  // 40-46
};
// The CUT_ numbers in the header are positions in this array, so an item inserted in the middle
// shifts the numbers after it; index 46, CUT_HDR_END, is the last of the 47.
static_assert(std::size(kCutItems) == 47);
// The item texts come to 157 bytes, counting a NUL inside an item, and one more byte per item
// makes 157 + 47 = 204. The same number sizes the pool and the exported array type, so they change
// together.
static_assert(apCutPoolSize(kCutItems) == 204);

constexpr auto kCut = apCutPoolBuild<204>(kCutItems);

}  // namespace

bool mimePutCut(ApGlb* g, xui16 item) { return apPutCut(g, kCut, item); }

}  // namespace mimeMsg

using namespace mimeMsg;

const xuc8 (&MimeMsg_MimeCutArr)[204] = kCut.v;

const ApGlbSrc MimeMsg_MimeSrcArr[MimeMsg_PDU_NUM] = {
    {0, 0, "MimePartHeader", apSrc_RECORD, (xui16)sizeof(MimePartHeader), _xdpMimeMsg_MimePartHeader,
     _xepMimeMsg_MimePartHeader, _xtpMimeMsg_MimePartHeader},
};

const ApGlbEntry MimeMsg_MimeEntry = {
    apKind_SRC, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, MimeMsg_MimeSrcArr, kCut.v,
};

// The cast drops const to fit the void* handle; the entry stays a const object, so nothing may be
// written through it.
void* const MimeMsg = const_cast<ApGlbEntry*>(&MimeMsg_MimeEntry);
