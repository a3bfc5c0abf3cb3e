// The grammar descriptor, its rule table and its literal table.
#include <string_view>

#include "SipMsgParserInt.h"

using namespace std::literals;

namespace sipMsgParser {
namespace {

// Literal items in the order the rules use them.
constexpr std::string_view kCutItems[] = {
    ""sv, "\r\n"sv, "\r\n"sv, "0"sv, "0"sv, ";"sv, "A"sv, "-"sv,  // 0-7
    "%00"sv, "A"sv, "A"sv, "0"sv, "\t"sv, " "sv, "/"sv, ":"sv,  // 8-15
    "\""sv, "\""sv, ","sv, ";"sv, "\r\n"sv, ">"sv, "="sv, " "sv,  // 16-23
    " "sv, ": "sv, "\0"sv, "\"\""sv, "\r "sv, "\n "sv, "\r\n"sv, "\r\n"sv,  // 24-31
    "Call-ID: "sv, "\r\n"sv, "Content-Length: "sv, "\r\n"sv, "CSeq: "sv, "\r\n"sv, "Contact: "sv, ","sv,  // 32-39
    "\r\n"sv, "Content-Type: "sv, "\r\n"sv, "Expires: "sv, "\r\n"sv, "From: "sv, "\r\n"sv, "To: "sv,  // 40-47
    "\r\n"sv, "Via: "sv, ","sv, "\r\n"sv, "Route: "sv, ","sv, "\r\n"sv, "Record-Route: "sv,  // 48-55
    ","sv, "\r\n"sv, "WWW-Authenticate: "sv, "\r\n"sv, "Proxy-Authenticate: "sv, "\r\n"sv, "Proxy-Authorization: "sv, "\r\n"sv,  // 56-63
    "Authorization: "sv, "\r\n"sv, ": "sv, "\r\n"sv, "<"sv, ">"sv, "@"sv, ":"sv,  // 64-71
    "["sv, "]"sv, "0"sv, "0"sv, ";"sv, "transport="sv, "user="sv, "method="sv,  // 72-79
    "ttl="sv, "maddr="sv, "lr"sv, "orig"sv, "phone-context="sv, "iotl="sv, "="sv, "["sv,  // 80-87
    "sigcomp-id="sv, "comp=sigcomp"sv, "?"sv, "&"sv, "="sv, "["sv, ":"sv, "/"sv,  // 88-95
    "?"sv, "/"sv, "/"sv, "/"sv, "/"sv, ";"sv, "A"sv, ":"sv,  // 96-103
    "/"sv, "/"sv, "/"sv, "/"sv, "/"sv, "/"sv, "A"sv, "A"sv,  // 104-111
    "A"sv, "\t"sv, "\""sv, "\""sv, "\\\0"sv, ";"sv, "tag="sv, "="sv,  // 112-119
    " "sv, "/"sv, "/"sv, ":"sv, ";"sv, "ttl="sv, "maddr="sv, "received="sv,  // 120-127
    "branch="sv, "rport"sv, "="sv, ";"sv, "q="sv, "expires="sv, ";"sv, "Digest "sv,  // 128-135
    ","sv, "ik=\""sv, "\""sv, "ck=\""sv, "\""sv, "realm=\""sv, "\""sv, "domain=\""sv,  // 136-143
    "\""sv, "nonce=\""sv, "\""sv, "opaque=\""sv, "\""sv, "auts=\""sv, "\""sv, "stale="sv,  // 144-151
    "algorithm="sv, "qop=\""sv, "\""sv, ","sv, "="sv, "Digest "sv, ","sv, "integrity-protected=\""sv,  // 152-159
    "\""sv, "username=\""sv, "\" "sv, "\""sv, "\" "sv, "uri=\""sv, "\""sv, "qop="sv,  // 160-167
    "cnonce=\""sv, "\""sv, "nc="sv, "response=\""sv, "\""sv, " "sv, " "sv, " "sv,  // 168-175
    " "sv, " "sv, "/"sv, ";"sv, " "sv, " "sv, ";"sv, "."sv,  // 176-183
    "id="sv, ";"sv, "reason="sv, "expires="sv, "retry-after="sv, ", "sv, " "sv, " GMT"sv,  // 184-191
    " "sv, " "sv, ":"sv, ":"sv, "Reason: "sv, ","sv, "\r\n"sv, ";"sv,  // 192-199
    "cause="sv, "text=\""sv, "\""sv, ","sv,  // 200-203
};
// Encoders name a literal by its position in this list, so equal texts keep separate entries.
// Inserting or dropping an item shifts the positions after it. The count catches that, but two
// swapped items still pass, so the order has to be kept by hand.
static_assert(std::size(kCutItems) == 204);

// The size follows from the lengths of the literals, and the sv suffix keeps an embedded NUL: "\0"
// has length one and "\\\0" length two, where a plain C string would stop at the NUL. When a
// literal changes length, the 871 here, in apCutPoolBuild and in the exported array type must
// change together.
static_assert(apCutPoolSize(kCutItems) == 871);

// Being constexpr, the pool is built by the compiler, so no start-up code has to run before the
// first encode.
constexpr auto kCut = apCutPoolBuild<871>(kCutItems);

}  // namespace

// Appends one literal to the encode output. The encoders take false as a failure and return their
// own error. Going through this function keeps kCut local while encoders in other sources pass
// just an item number.
bool sipPutCut(ApGlb* g, xui16 item)
{
    return apPutCut(g, kCut, item);
}

}  // namespace sipMsgParser

using namespace sipMsgParser;

// A reference to the pool's own octets, not a copy. The bound is part of the type and the
// reference binds to an array of exactly that size, so a wrong number here stops the build.
const xuc8 (&SipMsgParser_FS_CutArr)[871] = kCut.v;

// One row per rule. The first number repeats the row's position, 0 to 17, so a new rule must keep
// the two in step. The second is 0 for FS_SipMessage and 1 for the other rows. After the name come
// the kind, the size of the rule's struct and its decode, encode and trace functions, in that
// order. Rows 7, 8 and 17 are lists, the rest records. More rows than FS_PDU_NUM do not compile,
// while fewer leave zeroed rows at the end.
const ApGlbSrc SipMsgParser_FS_SrcArr[FS_PDU_NUM] = {
    {0, 0, "FS_SipMessage", apSrc_RECORD, sizeof(FS_SipMessage), _xdpSipMsgParser_FS_SipMessage,
     _xepSipMsgParser_FS_SipMessage, _xtpSipMsgParser_FS_SipMessage},
    {1, 1, "FS_Uri", apSrc_RECORD, sizeof(FS_Uri), _xdpSipMsgParser_FS_Uri, _xepSipMsgParser_FS_Uri, _xtpSipMsgParser_FS_Uri},
    {2, 1, "FS_FromTo", apSrc_RECORD, sizeof(FS_FromTo), _xdpSipMsgParser_FS_FromTo, _xepSipMsgParser_FS_FromTo,
     _xtpSipMsgParser_FS_FromTo},
    {3, 1, "FS_ViaValue", apSrc_RECORD, sizeof(FS_ViaValue), _xdpSipMsgParser_FS_ViaValue, _xepSipMsgParser_FS_ViaValue,
     _xtpSipMsgParser_FS_ViaValue},
    {4, 1, "FS_ContactValue", apSrc_RECORD, sizeof(FS_ContactValue), _xdpSipMsgParser_FS_ContactValue,
     _xepSipMsgParser_FS_ContactValue, _xtpSipMsgParser_FS_ContactValue},
    {5, 1, "FS_RouteValue", apSrc_RECORD, sizeof(FS_RouteValue), _xdpSipMsgParser_FS_RouteValue,
     _xepSipMsgParser_FS_RouteValue, _xtpSipMsgParser_FS_RouteValue},
    {6, 1, "FS_RecRouteValue", apSrc_RECORD, sizeof(FS_RecRouteValue), _xdpSipMsgParser_FS_RecRouteValue,
     _xepSipMsgParser_FS_RecRouteValue, _xtpSipMsgParser_FS_RecRouteValue},
    {7, 1, "FS_DigestChallenge", apSrc_LIST, sizeof(FS_DigestChallenge), _xdpSipMsgParser_FS_DigestChallenge,
     _xepSipMsgParser_FS_DigestChallenge, _xtpSipMsgParser_FS_DigestChallenge},
    {8, 1, "FS_DigestCredential", apSrc_LIST, sizeof(FS_DigestCredential), _xdpSipMsgParser_FS_DigestCredential,
     _xepSipMsgParser_FS_DigestCredential, _xtpSipMsgParser_FS_DigestCredential},
    {9, 1, "FS_StartLineValue", apSrc_RECORD, sizeof(FS_StartLineValue), _xdpSipMsgParser_FS_StartLineValue,
     _xepSipMsgParser_FS_StartLineValue, _xtpSipMsgParser_FS_StartLineValue},
    {10, 1, "FS_CSeqValue", apSrc_RECORD, sizeof(FS_CSeqValue), _xdpSipMsgParser_FS_CSeqValue,
     _xepSipMsgParser_FS_CSeqValue, _xtpSipMsgParser_FS_CSeqValue},
    {11, 1, "FS_ContTypeValue", apSrc_RECORD, sizeof(FS_ContTypeValue), _xdpSipMsgParser_FS_ContTypeValue,
     _xepSipMsgParser_FS_ContTypeValue, _xtpSipMsgParser_FS_ContTypeValue},
    {12, 1, "FS_RAckValue", apSrc_RECORD, sizeof(FS_RAckValue), _xdpSipMsgParser_FS_RAckValue,
     _xepSipMsgParser_FS_RAckValue, _xtpSipMsgParser_FS_RAckValue},
    {13, 1, "FS_EventValue", apSrc_RECORD, sizeof(FS_EventValue), _xdpSipMsgParser_FS_EventValue,
     _xepSipMsgParser_FS_EventValue, _xtpSipMsgParser_FS_EventValue},
    {14, 1, "FS_SubStateValue", apSrc_RECORD, sizeof(FS_SubStateValue), _xdpSipMsgParser_FS_SubStateValue,
     _xepSipMsgParser_FS_SubStateValue, _xtpSipMsgParser_FS_SubStateValue},
    {15, 1, "FS_DateValue", apSrc_RECORD, sizeof(FS_DateValue), _xdpSipMsgParser_FS_DateValue,
     _xepSipMsgParser_FS_DateValue, _xtpSipMsgParser_FS_DateValue},
    {16, 1, "FS_ReasonValue", apSrc_RECORD, sizeof(FS_ReasonValue), _xdpSipMsgParser_FS_ReasonValue,
     _xepSipMsgParser_FS_ReasonValue, _xtpSipMsgParser_FS_ReasonValue},
    {17, 1, "FS_MValue", apSrc_LIST, sizeof(FS_MValue), _xdpSipMsgParser_FS_MValue, _xepSipMsgParser_FS_MValue,
     _xtpSipMsgParser_FS_MValue},
};

// The values are matched to fields by position alone. After the kind come 23 null pointers, which
// put the rule table in the 25th place and the literal pool in the 26th. Adding or losing one null
// would shift both tables into the wrong fields.
const ApGlbEntry SipMsgParser_FS_Entry = {
    apKind_SRC, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, SipMsgParser_FS_SrcArr, kCut.v,
};

// The cast is needed because the handle is a plain void pointer while the descriptor is const. The
// descriptor must still be treated as read-only, since writing to a const object through this
// handle is undefined behaviour.
void* const SipMsgParser = const_cast<ApGlbEntry*>(&SipMsgParser_FS_Entry);
