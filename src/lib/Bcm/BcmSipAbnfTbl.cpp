// The header value codec's source table, literal pool and descriptor.
#include <string_view>

#include "BcmSipAbnfInt.h"

using namespace std::literals;

namespace bcmSipAbnf {
namespace {

// Literal items, addressed by the CUT_ names.
constexpr std::string_view kCutItems[] = {
    ""sv, ";"sv, ","sv, "="sv, "["sv, "]"sv, "\""sv,
    "ccf="sv, "ecf="sv, "icid-value="sv, "icid-generated-at="sv, "orig-ioi="sv, "term-ioi="sv, "cha="sv,
    "src="sv, "msrc="sv, "dst="sv,
    "q="sv, "alg="sv, "prot="sv, "mod="sv, "ealg="sv, "spi-c="sv, "spi-s="sv, "port-c="sv, "port-s="sv,
    "*"sv, "+g.3gpp.loopback="sv, "+g.3gpp.trf="sv, "+g.3gpp.home-visited="sv, "+g.3gpp.icsi-ref="sv,
};
// Item 0 is an empty filler, so CUT_ICSI = 30 calls for 31 entries. The check catches an item
// added on one side only, but not two items in the wrong order.
static_assert(std::size(kCutItems) == CUT_ICSI + 1);
// The size is worked out first because the builder takes it as a template argument.
constexpr size_t kCutBytes = apCutPoolSize(kCutItems);

// Built at compile time, so the pool needs no set-up call before the first encode.
constexpr auto kCut = apCutPoolBuild<kCutBytes>(kCutItems);

}  // namespace

// The pool is private to this source, so the encoders reach it by item number through this
// function and the next.
bool bcmPutCut(ApGlb* g, xui16 item) { return apPutCut(g, kCut, item); }

// The entry at an item's position holds its length: CUT_SPI_C, "spi-c=", gives 6. The item number
// is not checked, so it must be one of the CUT_ names.
xui32 bcmCutLen(xui16 item) { return kCut.v[kCut.pos[item]]; }

namespace {

// The position is the enumerator's value, here and in the tables below. Reordering a table would
// change what goes on the wire.
constexpr const char* kMechWire[] = {"digest", "tls", "ipsec-ike", "ipsec-man", "ipsec-3gpp"};
// Labels run parallel to the wire words. Both lookups share one count, so the two arrays must grow
// together.
constexpr const char* kMechLabel[] = {"SecMechanismName_digest", "SecMechanismName_tls", "SecMechanismName_ipsec_ike",
                                      "SecMechanismName_ipsec_man", "SecMechanismName_ipsec_3gpp"};
constexpr const char* kAlgWire[] = {"hmac-md5-96", "hmac-sha-1-96"};
constexpr const char* kAlgLabel[] = {"Algorithm_hmac_md5_96", "Algorithm_hmac_sha_1_96"};
constexpr const char* kProtWire[] = {"ah", "esp"};
constexpr const char* kProtLabel[] = {"Protocol_ah", "Protocol_esp"};
constexpr const char* kModeWire[] = {"trans", "tun"};
constexpr const char* kModeLabel[] = {"Mode_trans", "Mode_tun"};
// The label keeps the enumerator's spelling.
constexpr const char* kEalgWire[] = {"des-ede3-cbc", "aes-cbc", "null"};
constexpr const char* kEalgLabel[] = {"EncryptAlgorithm_des_deb3_cbc", "EncryptAlgorithm_aes_cbc",
                                      "EncryptAlgorithm_null"};

}  // namespace

// The count comes from the wire array and bounds bcmSecLabel as well. With five mechanisms, 4
// gives "ipsec-3gpp" and 5 gives null.
const BcmSecWords bcmSecMechWords = {kMechWire, kMechLabel, (xui32)std::size(kMechWire)};
const BcmSecWords bcmSecAlgWords = {kAlgWire, kAlgLabel, (xui32)std::size(kAlgWire)};
const BcmSecWords bcmSecProtWords = {kProtWire, kProtLabel, (xui32)std::size(kProtWire)};
const BcmSecWords bcmSecModeWords = {kModeWire, kModeLabel, (xui32)std::size(kModeWire)};
const BcmSecWords bcmSecEalgWords = {kEalgWire, kEalgLabel, (xui32)std::size(kEalgWire)};

}  // namespace bcmSipAbnf

using namespace bcmSipAbnf;

namespace {
// A list value is handled through its head pointer, so its size in the table is that of a pointer;
// a record value gives the size of its struct.
constexpr xui16 kListSize = (xui16)sizeof(void*);
}

// Rows stand in the order of the value numbers 0 to 7, and each names its decoder, encoder and
// printer in that order. The LIST or RECORD kind must agree with how those functions read mInMsg.
const ApGlbSrc BcmSipAbnf_BCM_SrcArr[BcmSipAbnf_PDU_NUM] = {
    {0, 1, "BCM_PVisitNetIDValue", apSrc_LIST, kListSize, _xdpBcmSipAbnf_BCM_PVisitNetIDValue,
     _xepBcmSipAbnf_BCM_PVisitNetIDValue, _xtpBcmSipAbnf_BCM_PVisitNetIDValue},
    {1, 1, "BCM_PChargingFnAddrValue", apSrc_LIST, kListSize, _xdpBcmSipAbnf_BCM_PChargingFnAddrValue,
     _xepBcmSipAbnf_BCM_PChargingFnAddrValue, _xtpBcmSipAbnf_BCM_PChargingFnAddrValue},
    {2, 1, "BCM_PChargingVectorValue", apSrc_RECORD, (xui16)sizeof(BCM_PChargingVectorValue),
     _xdpBcmSipAbnf_BCM_PChargingVectorValue, _xepBcmSipAbnf_BCM_PChargingVectorValue,
     _xtpBcmSipAbnf_BCM_PChargingVectorValue},
    {3, 1, "BCM_SecurityClient", apSrc_LIST, kListSize, _xdpBcmSipAbnf_BCM_SecurityClient,
     _xepBcmSipAbnf_BCM_SecurityClient, _xtpBcmSipAbnf_BCM_SecurityClient},
    {4, 1, "BCM_SecurityServer", apSrc_LIST, kListSize, _xdpBcmSipAbnf_BCM_SecurityServer,
     _xepBcmSipAbnf_BCM_SecurityServer, _xtpBcmSipAbnf_BCM_SecurityServer},
    {5, 1, "BCM_SecurityVerify", apSrc_LIST, kListSize, _xdpBcmSipAbnf_BCM_SecurityVerify,
     _xepBcmSipAbnf_BCM_SecurityVerify, _xtpBcmSipAbnf_BCM_SecurityVerify},
    {6, 1, "BCM_TFeatureCapsValue", apSrc_RECORD, (xui16)sizeof(BCM_TFeatureCapsValue),
     _xdpBcmSipAbnf_BCM_TFeatureCapsValue, _xepBcmSipAbnf_BCM_TFeatureCapsValue,
     _xtpBcmSipAbnf_BCM_TFeatureCapsValue},
    {7, 1, "BCM_PUEFlowInfoValue", apSrc_LIST, kListSize, _xdpBcmSipAbnf_BCM_PUEFlowInfoValue,
     _xepBcmSipAbnf_BCM_PUEFlowInfoValue, _xtpBcmSipAbnf_BCM_PUEFlowInfoValue},
};

// The initialiser is positional: the 23 nulls hold the places between the kind and the last two
// members, the source table and the literal pool.
const ApGlbEntry BcmSipAbnf_BCM_Entry = {
    apKind_SRC, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, BcmSipAbnf_BCM_SrcArr, kCut.v,
};

// The handle drops type and const, but the entry itself is a const object, so nothing may be
// written through it.
void* const BcmSipAbnf = const_cast<ApGlbEntry*>(&BcmSipAbnf_BCM_Entry);
