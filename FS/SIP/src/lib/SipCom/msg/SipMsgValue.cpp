// What the typed access checks of a value record before it touches it, and
// the grammar rule behind each selector.
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgParser.h"

namespace {

// Keeps one table, indexed by header selector, with the size of the value record and the grammar
// rule that parses it. Both public functions test the selector with isSelector before they index
// the table; one compares the caller's record size with it, the other hands out the rule.
const char kSrc[] = "SipMsgValue.cpp";

// No rule: the selector's value is the raw header text.
constexpr xui16 kNoRule = 0xFFFF;

struct PduInfo {
    xui32 mSize;   // of the value record
    xui16 mRule;
};

// Rows are matched to selectors by position, so they must follow the order of SipMsgPDU. Row 0 is
// a filler that isSelector refuses. A row missing at the end would be zero-filled and show rule 0,
// not kNoRule.
const PduInfo kPduInfo[sipMsgPDU_Max] = {
    {0, kNoRule},
    {sizeof(SipStartLineValue), FS_StartLineValue_PDU},
    {sizeof(SipToValue), FS_FromTo_PDU},
    {sizeof(SipFromValue), FS_FromTo_PDU},
    {sizeof(SipViaValue), FS_ViaValue_PDU},
    {sizeof(SipCSeqValue), FS_CSeqValue_PDU},
    {sizeof(SipCallIdValue), kNoRule},
    {sizeof(SipContactValue), FS_ContactValue_PDU},
    {sizeof(SipRouteValue), FS_RouteValue_PDU},
    {sizeof(SipRecRouteValue), FS_RecRouteValue_PDU},
    {sizeof(SipDigestChallenge), FS_DigestChallenge_PDU},
    {sizeof(SipDigestChallenge), FS_DigestChallenge_PDU},
    {sizeof(SipDigestCredential), FS_DigestCredential_PDU},
    {sizeof(SipDigestCredential), FS_DigestCredential_PDU},
    {sizeof(SipExpiresValue), kNoRule},
    {sizeof(SipContLengthValue), kNoRule},
    {sizeof(SipContTypeValue), FS_ContTypeValue_PDU},
    {sizeof(SipRAckValue), FS_RAckValue_PDU},
    {sizeof(SipEventValue), FS_EventValue_PDU},
    {sizeof(SipSubStateValue), FS_SubStateValue_PDU},
    {sizeof(SipDateValue), FS_DateValue_PDU},
    {sizeof(SipReasonValue), FS_ReasonValue_PDU},
    {sizeof(SipEventValue), FS_EventValue_PDU},
};

// The unsigned cast makes a negative value huge, so it fails the upper bound.
bool isSelector(SipMsgPDU pdu) { return (xui32)pdu >= sipMsgPDU_StartLine && (xui32)pdu < sipMsgPDU_Max; }

} // namespace

SipRtn sipMsgUtilCheckValue(SipMsgPDU pdu, void* value, xui32 valLen)
{
    if (value == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "sipMsgUtilCheckValue", "value");
        return sipRtn_InvalParam;
    }
    if (!isSelector(pdu)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilCheckValue() unknown pdu(%u)", (unsigned)pdu);
        return sipRtn_InternalErr;
    }
    // The size must match exactly, which catches a record of another type unless both happen to
    // have the same size.
    if (valLen != kPduInfo[pdu].mSize) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilCheckValue() : invalid valLen(%u) != len(%u). pdu(%s)", valLen,
             kPduInfo[pdu].mSize, STR_SipMsgPDU(pdu));
        return sipRtn_BadArg;
    }
    return sipRtn_OK;
}

SipRtn sipMsgUtilSipPDU2FS_PDU(SipMsgPDU pdu, xui16* fsPDU)
{
    if (fsPDU == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "sipMsgUtilSipPDU2FS_PDU", "fsPDU");
        return sipRtn_InvalParam;
    }
    if (!isSelector(pdu)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilSipPDU2FS_PDU : unknown PDU(%u)", (unsigned)pdu);
        return sipRtn_InvalParam;
    }
    // Selectors such as Call-ID and Expires stop here, and *fsPDU stays unwritten.
    if (kPduInfo[pdu].mRule == kNoRule) {
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgUtilSipPDU2FS_PDU : %s have no FS_PDU", STR_SipMsgPDU(pdu));
        return sipRtn_NotSupport;
    }
    *fsPDU = kPduInfo[pdu].mRule;
    return sipRtn_OK;
}
