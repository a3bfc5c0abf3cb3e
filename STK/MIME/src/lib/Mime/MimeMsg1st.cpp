// The first-pass part-header grammar: its rule table, literal pool and
// descriptor, and its decoder, which keeps every header value raw.
#include <string_view>

#include "MimeMsg1stInt.h"

using namespace std::literals;
using namespace mimeMsg;

namespace mimeMsg1st {

// Decodes a block of part-header lines into a Mime1stPartHeaderPL, converting only Content-Length
// to a number. The entry at _xdpMimeMsg1st_Mime1stPartHeaderPL hands a line function to
// mimeHeaderBlock, which repeats it until a line fails and then wants the block end. Each line
// tries the known headers first and the extension list second, and a match sets its bit in
// bit_mask. The tables at the end make the decoder and the literal pool reachable through
// MimeMsg1st.
const MimeGram g_mimeMsg1stGram = {"MimeMsg1st", "<_xdMimeMsg1st_", "Mime1stLWS", "Mime1stLWS_O_1",
                                   "Mime1stPayload_P_6"};

namespace {

// Handed to the shared units that trace, so their lines carry this grammar's names.
const MimeGram& kG = g_mimeMsg1stGram;

// Literal items in the order the rules use them.
constexpr std::string_view kCutItems[] = {
    ""sv, "A"sv, "0"sv, "A"sv, "\r "sv, "\n "sv, "\r\n"sv, "\r\n"sv, "\r\n"sv, "\t"sv, " "sv, " "sv,   // 0-11
    "\r\n"sv, " "sv, ":"sv, "Content-Type:"sv, "\r\n"sv, "Content-Transfer-Encoding:"sv, "\r\n"sv,    // 12-18
    "Content-Description:"sv, "\r\n"sv, "Content-Disposition:"sv, "\r\n"sv, "Content-Length:"sv,      // 19-23
    "\r\n"sv, ":"sv, "\r\n"sv,                                                                          // 24-26
};
// mime1stPutCut addresses literals by position, so an item inserted in the middle shifts the
// number of those after it.
static_assert(std::size(kCutItems) == 27);
// The 27 items hold 127 characters and the pool takes one more byte for each: 127 + 27 = 154. The
// same figure stands in the build below and in the exported array's type, so a changed length must
// be carried to all three.
static_assert(apCutPoolSize(kCutItems) == 154);

constexpr auto kCut = apCutPoolBuild<154>(kCutItems);

// name HCOLON Mime1stPayload Mime1stLineEnd; lit in lower case unless exact.
xui16 rawKnown(ApGlb* g, const char* rule, std::string_view lit, bool exact, Mime1stPayload* v)
{
    MimeRule r(g, kG, rule);
    const bool name = exact ? apLit(g, lit.data(), (xui32)lit.size()) : apLitCase(g, lit.data(), (xui32)lit.size());
    // The payload stops in front of the line end, which is why that is matched last; a value
    // running up to mEndPtr without one fails. Pointer records taken by then are given back in
    // mimeKnownEnd.
    if (!name || !mimeHColon(g, kG) || mimePayload(g, kG, &v->length, &v->value) != 0 || !mimeLineEnd(g))
        return r.fail();
    return r.ok();
}

}  // namespace

bool mime1stPutCut(ApGlb* g, xui16 item) { return apPutCut(g, kCut, item); }

xui16 _xdMimeMsg1st_Mime1stContTypePL(ApGlb* g, Mime1stContTypePL* v)
{
    // The match is exact: "content-type" in lower case is not taken here and is left to the
    // extension rule.
    return rawKnown(g, "Mime1stContTypePL", "Content-Type", true, &v->mPayload);
}
xui16 _xdMimeMsg1st_Mime1stContEncPL(ApGlb* g, Mime1stContEncPL* v)
{
    return rawKnown(g, "Mime1stContEncPL", "Content-Transfer-Encoding", true, &v->mPayload);
}
xui16 _xdMimeMsg1st_Mime1stContDescPL(ApGlb* g, Mime1stContDescPL* v)
{
    return rawKnown(g, "Mime1stContDescPL", "Content-Description", true, &v->mPayload);
}
xui16 _xdMimeMsg1st_Mime1stContDispPL(ApGlb* g, Mime1stContDispPL* v)
{
    return rawKnown(g, "Mime1stContDispPL", "content-disposition", false, &v->mPayload);
}
// Stores nothing in the record: the digits stay selected until mimeKnownLine converts them.
xui16 _xdMimeMsg1st_Mime1stContLengPL(ApGlb* g) { return mimeContLeng(g, kG, "Mime1stContLengPL"); }
xui16 _xdMimeMsg1st_Mime1stPayload_P_6(ApGlb* g) { return mimePayloadP6(g, kG); }
xui16 _xdMimeMsg1st_Mime1stLWS_O_1(ApGlb* g) { return mimeLwsO1(g, kG); }

xui16 _xdMimeMsg1st_Mime1stExtHdr1St(ApGlb* g, Mime1stExtHdr1St* e)
{
    // "X-A: b\r\n" gives the name "X-A" and a payload of length 1.
    return mimeExtHdr(g, kG, "Mime1stExtHdr1St", e);
}

xui16 _xdMimeMsg1st_Mime1stPartHeaderPL_B_1_1(ApGlb* g, Mime1stPartHeaderPL* h)
{
    // Indexed by MimeKnown, so the names must keep the order of that enum.
    static constexpr const char* kField[] = {"",           "mContTypePL", "mContEncPL",
                                             "mContDescPL", "mContDispPL", "mContLengPL"};
    return mimeKnownLine(
        g, kG, "Mime1stPartHeaderPL_B_1_1", false, &h->bit_mask, kField, &h->mContLengPL,
        [&](MimeKnown k, bool dup) -> xui16 {
            // For a repeated header the field is overwritten while decoding and then restored, so
            // the first value survives.
            switch (k) {
            case MIME_K_TYPE: return mimeDecodeKept(g, &h->mContTypePL, dup, _xdMimeMsg1st_Mime1stContTypePL);
            case MIME_K_ENC: return mimeDecodeKept(g, &h->mContEncPL, dup, _xdMimeMsg1st_Mime1stContEncPL);
            case MIME_K_DESC: return mimeDecodeKept(g, &h->mContDescPL, dup, _xdMimeMsg1st_Mime1stContDescPL);
            case MIME_K_DISP: return mimeDecodeKept(g, &h->mContDispPL, dup, _xdMimeMsg1st_Mime1stContDispPL);
            // Needs no dup handling, because mContLengPL is written only after mimeKnownEnd has
            // accepted the line.
            case MIME_K_LENG: return _xdMimeMsg1st_Mime1stContLengPL(g);
            default: return 1;
            }
        });
}

xui16 _xdpMimeMsg1st_Mime1stPartHeaderPL(ApGlb* g)
{
    static constexpr const char* kExtRules[] = {"Mime1stPartHeaderPL_B_1_2", "Mime1stExtHdrListPL",
                                                "Mime1stExtHdrListPL_P_1"};
    // The caller must have pointed mDecMsg at the record before this runs.
    Mime1stPartHeaderPL* h = reinterpret_cast<Mime1stPartHeaderPL*>(g->mDecMsg);
    // Kept outside the line function so that it lasts from line to line: the first extension node
    // goes into mExtHdrListPL, the second into the first one's next, which keeps the input order.
    Mime1stExtHdrListPL_** tail = &h->mExtHdrListPL;
    auto line = [&] {
        return mimeHeaderLine(
            g, kG, "Mime1stPartHeaderPL_B_1", [&] { return _xdMimeMsg1st_Mime1stPartHeaderPL_B_1_1(g, h); },
            [&] {
                return mimeExtLine(g, kG, kExtRules, &h->bit_mask, Mime1stPartHeaderPL_mExtHdrListPL_present,
                                   &h->mExtHdrListPL, &tail, _xdMimeMsg1st_Mime1stExtHdr1St);
            });
    };
    // An empty line matches neither alternative and so ends the loop; with no header line before
    // it the whole block fails.
    return mimeHeaderBlock(g, kG, "_xdpMimeMsg1st_Mime1stPartHeaderPL", "Mime1stPartHeaderPL", &h->bit_mask,
                           line);
}

}  // namespace mimeMsg1st

using namespace mimeMsg1st;

const xuc8 (&MimeMsg1st_Mime1stCutArr)[154] = kCut.v;

const ApGlbSrc MimeMsg1st_Mime1stSrcArr[MimeMsg1st_PDU_NUM] = {
    {0, 0, "Mime1stPartHeaderPL", apSrc_RECORD, (xui16)sizeof(Mime1stPartHeaderPL),
     _xdpMimeMsg1st_Mime1stPartHeaderPL, _xepMimeMsg1st_Mime1stPartHeaderPL, _xtpMimeMsg1st_Mime1stPartHeaderPL},
};

// Filled by position: the source array and the literal pool have to stay in the last two places.
const ApGlbEntry MimeMsg1st_Mime1stEntry = {
    apKind_SRC, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, MimeMsg1st_Mime1stSrcArr, kCut.v,
};

// The cast only fits the handle's type; the entry is a const object, and writing through the
// handle would be undefined.
void* const MimeMsg1st = const_cast<ApGlbEntry*>(&MimeMsg1st_Mime1stEntry);
