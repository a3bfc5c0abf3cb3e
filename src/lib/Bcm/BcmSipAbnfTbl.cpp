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
};
static_assert(std::size(kCutItems) == CUT_DST + 1);
constexpr size_t kCutBytes = apCutPoolSize(kCutItems);

constexpr auto kCut = apCutPoolBuild<kCutBytes>(kCutItems);

}  // namespace

bool bcmPutCut(ApGlb* g, xui16 item) { return apPutCut(g, kCut, item); }

}  // namespace bcmSipAbnf

using namespace bcmSipAbnf;

namespace {
constexpr xui16 kListSize = (xui16)sizeof(void*);
}

const ApGlbSrc BcmSipAbnf_BCM_SrcArr[BcmSipAbnf_PDU_NUM] = {
    {0, 1, "BCM_PVisitNetIDValue", apSrc_LIST, kListSize, _xdpBcmSipAbnf_BCM_PVisitNetIDValue,
     _xepBcmSipAbnf_BCM_PVisitNetIDValue, _xtpBcmSipAbnf_BCM_PVisitNetIDValue},
    {1, 1, "BCM_PChargingFnAddrValue", apSrc_LIST, kListSize, _xdpBcmSipAbnf_BCM_PChargingFnAddrValue,
     _xepBcmSipAbnf_BCM_PChargingFnAddrValue, _xtpBcmSipAbnf_BCM_PChargingFnAddrValue},
    {2, 1, "BCM_PChargingVectorValue", apSrc_RECORD, (xui16)sizeof(BCM_PChargingVectorValue),
     _xdpBcmSipAbnf_BCM_PChargingVectorValue, _xepBcmSipAbnf_BCM_PChargingVectorValue,
     _xtpBcmSipAbnf_BCM_PChargingVectorValue},
    {3, 1, "BCM_SecurityClient", apSrc_LIST, kListSize, bcmNotYet, bcmNotYet, bcmNotYet},
    {4, 1, "BCM_SecurityServer", apSrc_LIST, kListSize, bcmNotYet, bcmNotYet, bcmNotYet},
    {5, 1, "BCM_SecurityVerify", apSrc_LIST, kListSize, bcmNotYet, bcmNotYet, bcmNotYet},
    {6, 1, "BCM_TFeatureCapsValue", apSrc_RECORD, 8, bcmNotYet, bcmNotYet, bcmNotYet},
    {7, 1, "BCM_PUEFlowInfoValue", apSrc_LIST, kListSize, _xdpBcmSipAbnf_BCM_PUEFlowInfoValue,
     _xepBcmSipAbnf_BCM_PUEFlowInfoValue, _xtpBcmSipAbnf_BCM_PUEFlowInfoValue},
};

const ApGlbEntry BcmSipAbnf_BCM_Entry = {
    apKind_SRC, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, BcmSipAbnf_BCM_SrcArr, kCut.v,
};

void* const BcmSipAbnf = const_cast<ApGlbEntry*>(&BcmSipAbnf_BCM_Entry);
