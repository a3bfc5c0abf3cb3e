// Diameter result codes of the Cx and Rx interfaces to internal fail codes.
#include "CscfCom/CcFailCodeShm.h"

namespace {

// Turns the result codes of two Diameter interfaces into the internal B_failCode values. Two
// constant tables, one per interface, pair each outside code with an internal one, and two lookup
// functions scan them from the first row and return the first match. The base Diameter results
// lead to the same FC_dia_ codes in both tables, so a caller handles them alike whichever
// interface reported them, while the FC_cx_ and FC_rx_ codes belong to one interface each. A code
// without a row gets a fixed fallback instead of an error. Nothing here is written at run time, so
// the lookups need no set-up, order or lock.
struct T_CxFailCode {
    CscfFailCode mCxCode;
    // Need not be unique: the two blkErr rows for a missing binding and for a state that is not
    // registered both give FC_subs_absent. The mapping therefore cannot be run backwards to
    // recover the outside code.
    B_failCode   mFailCode;
};

// Same shape as the Cx row but keyed by CscfRxResultCode, so a result code is compared only with
// codes of its own interface.
struct T_RxFailCode {
    CscfRxResultCode mRxCode;
    B_failCode       mFailCode;
};

// One row per code, in value order; searched in row order.
constexpr T_CxFailCode sCxFailCodeTable[] = {
    {cscfFC_none, FC_none},
    {cscfFC_blkErr, FC_interworking_unspecified},
    {cscfFC_blkErr_HAVE_NO_BINDING, FC_subs_absent},
    {cscfFC_blkErr_NOT_REGISTERED_STATE, FC_subs_absent},
    {cscfFC_blkErr_BLOCK_ERR, FC_interworking_unspecified},
    {cscfFC_blkErr_CONNECTION_ERROR, FC_internal_communication_problem},
    {cscfFC_blkErr_TIMEOUT, FC_internal_communication_problem},
    {cscfFC_DIAMETER_MULTI_ROUND_AUTH, FC_dia_multi_round_auth},
    {cscfFC_DIAMETER_SUCCESS, FC_dia_diameter_success},
    {cscfFC_DIAMETER_LIMITED_SUCCESS, FC_dia_diameter_limited_success},
    {cscfFC_DIAMETER_COMMAND_UNSUPPORTED, FC_dia_diameter_command_unsupported},
    {cscfFC_DIAMETER_UNABLE_TO_DELIVER, FC_dia_diameter_unable_to_deliver},
    {cscfFC_DIAMETER_REALM_NOT_SERVED, FC_dia_diameter_realm_not_served},
    {cscfFC_DIAMETER_TOO_BUSY, FC_dia_diameter_too_busy},
    {cscfFC_DIAMETER_LOOP_DETECTED, FC_dia_diameter_loop_detected},
    {cscfFC_DIAMETER_REDIRECT_INDICATION, FC_dia_diameter_redirect_indication},
    {cscfFC_DIAMETER_APPLICATION_UNSUPPORTED, FC_dia_diameter_application_unsupported},
    {cscfFC_DIAMETER_INVALID_HDR_BITS, FC_dia_diameter_invalid_hdr_bits},
    {cscfFC_DIAMETER_INVALID_AVP_BITS, FC_dia_diameter_invalid_avp_bits},
    {cscfFC_DIAMETER_UNKNOWN_PEER, FC_dia_diameter_unknown_peer},
    {cscfFC_DIAMETER_AUTHENTICATION_REJECTED, FC_dia_diameter_authentication_rejected},
    {cscfFC_DIAMETER_OUT_OF_SPACE, FC_dia_diameter_out_of_space},
    {cscfFC_ELECTION_LOST, FC_dia_election_lost},
    {cscfFC_DIAMETER_AVP_UNSUPPORTED, FC_dia_diameter_avp_unsupported},
    {cscfFC_DIAMETER_UNKNOWN_SESSION_ID, FC_dia_diameter_unknown_session_id},
    {cscfFC_DIAMETER_AUTHORIZATION_REJECTED, FC_dia_diameter_authorization_rejected},
    {cscfFC_DIAMETER_INVALID_AVP_VALUE, FC_dia_diameter_invalid_avp_value},
    {cscfFC_DIAMETER_MISSING_AVP, FC_dia_diameter_missing_avp},
    {cscfFC_DIAMETER_RESOURCES_EXCEEDED, FC_dia_diameter_resources_exceeded},
    {cscfFC_DIAMETER_CONTRADICTING_AVPS, FC_dia_diameter_contradicting_avps},
    {cscfFC_DIAMETER_AVP_NOT_ALLOWED, FC_dia_diameter_avp_not_allowed},
    {cscfFC_DIAMETER_AVP_OCCURS_TOO_MANY_TIMES, FC_dia_diameter_avp_occurs_too_many_times},
    {cscfFC_DIAMETER_NO_COMMON_APPLICATION, FC_dia_diameter_no_common_application},
    {cscfFC_DIAMETER_UNSUPPORTED_VERSION, FC_dia_diameter_unsupported_version},
    {cscfFC_DIAMETER_UNABLE_TO_COMPLY, FC_dia_diameter_unable_to_comply},
    {cscfFC_DIAMETER_INVALID_BIT_IN_HEADER, FC_dia_diameter_invalid_bit_in_header},
    {cscfFC_DIAMETER_INVALID_AVP_LENGTH, FC_dia_diameter_invalid_avp_length},
    {cscfFC_DIAMETER_INVALID_MESSAGE_LENGTH, FC_dia_diameter_invalid_message_length},
    {cscfFC_DIAMETER_INVALID_AVP_BIT_COMBO, FC_dia_diameter_invalid_avp_bit_combo},
    {cscfFC_DIAMETER_NO_COMMON_SECURITY, FC_dia_diameter_no_common_security},
    {cscfFC_DIAMETER_ERROR_USER_UNKNOWN, FC_cx_user_unknown},
    {cscfFC_DIAMETER_ERROR_IDENTITIES_DONT_MATCH, FC_cx_identities_dont_match},
    {cscfFC_DIAMETER_ERROR_IDENTITIES_NOT_REGISTERED, FC_cx_identities_not_registered},
    {cscfFC_DIAMETER_ERROR_ROAMING_NOT_ALLOWED, FC_cx_roaming_not_allowed},
    {cscfFC_DIAMETER_ERROR_IDENTITY_ALREADY_REGISTERED, FC_cx_identity_already_registered},
    {cscfFC_DIAMETER_ERROR_AUTH_SCHEME_NOT_SUPPORTED, FC_cx_auth_scheme_not_supported},
    {cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE, FC_cx_in_assignment_type},
    {cscfFC_DIAMETER_ERROR_TOO_MUCH_DATA, FC_cx_too_much_data},
    {cscfFC_DIAMETER_ERROR_NOT_SUPPORTED_USER_DATA, FC_cx_not_supported_user_data},
    {cscfFC_DIAMETER_ERROR_FEATURE_UNSUPPORTED, FC_cx_feature_unsupported},
};
// Holds the row count at 7 rows for none and the block errors, 33 for the base Diameter results
// and 10 for the Cx errors, 50 in all. A row dropped or added by mistake stops the build; a wanted
// change must alter this number too. It checks the count only, not the pairing or the order of
// rows.
static_assert(sizeof(sCxFailCodeTable) / sizeof(sCxFailCodeTable[0]) == 50);

// Carries the same 33 base results as the Cx table, then 5 results of its own. It has no rows for
// "none" or for block errors, so such conditions have no Rx code to be looked up by.
constexpr T_RxFailCode sRxFailCodeTable[] = {
    {cscfRxRC_DRX_DIAMETER_MULTI_ROUND_AUTH, FC_dia_multi_round_auth},
    {cscfRxRC_DRX_DIAMETER_SUCCESS, FC_dia_diameter_success},
    {cscfRxRC_DRX_DIAMETER_LIMITED_SUCCESS, FC_dia_diameter_limited_success},
    {cscfRxRC_DRX_DIAMETER_COMMAND_UNSUPPORTED, FC_dia_diameter_command_unsupported},
    {cscfRxRC_DRX_DIAMETER_UNABLE_TO_DELIVER, FC_dia_diameter_unable_to_deliver},
    {cscfRxRC_DRX_DIAMETER_REALM_NOT_SERVERED, FC_dia_diameter_realm_not_served},
    {cscfRxRC_DRX_DIAMETER_TOO_BUSY, FC_dia_diameter_too_busy},
    {cscfRxRC_DRX_DIAMETER_LOOP_DETECTED, FC_dia_diameter_loop_detected},
    {cscfRxRC_DRX_DIAMETER_REDIRECTED_INDICATION, FC_dia_diameter_redirect_indication},
    {cscfRxRC_DRX_DIAMETER_APPLICATION_UNSUPPORTED, FC_dia_diameter_application_unsupported},
    {cscfRxRC_DRX_DIAMETER_INVALID_HDR_BITS, FC_dia_diameter_invalid_hdr_bits},
    {cscfRxRC_DRX_DIAMETER_INVALID_AVP_BITS, FC_dia_diameter_invalid_avp_bits},
    {cscfRxRC_DRX_DIAMETER_UNKNOWN_PEER, FC_dia_diameter_unknown_peer},
    {cscfRxRC_DRX_DIAMETER_AUTHENTICATION_REJECTED, FC_dia_diameter_authentication_rejected},
    {cscfRxRC_DRX_DIAMETER_OUT_OF_SPACE, FC_dia_diameter_out_of_space},
    {cscfRxRC_DRX_DIAMETER_ELECTION_LOST, FC_dia_election_lost},
    {cscfRxRC_DRX_DIAMETER_AVP_UNSUPPORTED, FC_dia_diameter_avp_unsupported},
    {cscfRxRC_DRX_DIAMETER_UNKNOWN_SESSION_ID, FC_dia_diameter_unknown_session_id},
    {cscfRxRC_DRX_DIAMETER_AUTHORIZATION_REJECTED, FC_dia_diameter_authorization_rejected},
    {cscfRxRC_DRX_DIAMETER_INVALID_AVP_VALUE, FC_dia_diameter_invalid_avp_value},
    {cscfRxRC_DRX_DIAMETER_MISSING_AVP, FC_dia_diameter_missing_avp},
    {cscfRxRC_DRX_DIAMETER_RESOURCES_EXCEEDED, FC_dia_diameter_resources_exceeded},
    {cscfRxRC_DRX_DIAMETER_CONTRADICTING_AVPS, FC_dia_diameter_contradicting_avps},
    {cscfRxRC_DRX_DIAMETER_AVP_NOT_ALLOWED, FC_dia_diameter_avp_not_allowed},
    {cscfRxRC_DRX_DIAMETER_AVP_OCCURS_TOO_MANY_TIME, FC_dia_diameter_avp_occurs_too_many_times},
    {cscfRxRC_DRX_DIAMETER_NO_COMMON_APPLICATION, FC_dia_diameter_no_common_application},
    {cscfRxRC_DRX_DIAMETER_UNSUPPORTED_VERSION, FC_dia_diameter_unsupported_version},
    {cscfRxRC_DRX_DIAMETER_UNABLE_TO_COMPLY, FC_dia_diameter_unable_to_comply},
    {cscfRxRC_DRX_DIAMETER_INVALID_BIT_IN_HEADER, FC_dia_diameter_invalid_bit_in_header},
    {cscfRxRC_DRX_DIAMETER_INVALID_AVP_LENGTH, FC_dia_diameter_invalid_avp_length},
    {cscfRxRC_DRX_DIAMETER_INVALID_MESSAGE_LENGTH, FC_dia_diameter_invalid_message_length},
    {cscfRxRC_DRX_DIAMETER_INVALID_AVP_BIT_COMBO, FC_dia_diameter_invalid_avp_bit_combo},
    {cscfRxRC_DRX_DIAMETER_NO_COMMON_SECURITY, FC_dia_diameter_no_common_security},
    {cscfRxRC_DRX_DIAMETER_INVALID_SERVICE_INFORMATION, FC_rx_invalid_service_information},
    {cscfRxRC_DRX_DIAMETER_FILTER_RESTRICTIONS, FC_rx_filter_restrictions},
    {cscfRxRC_DRX_DIAMETER_REQUESTED_SERVICE_NOT_AUTHORIZED, FC_rx_requested_service_not_authorized},
    {cscfRxRC_DRX_DIAMETER_DUPLICATED_AF_SESSION, FC_rx_duplicated_af_session},
    {cscfRxRC_DRX_DIAMETER_IP_CAN_SESSION_NOT_AVAILABLE, FC_rx_ipcan_session_not_available},
};
// 33 base rows plus 5 Rx rows make 38. When a base result is added here, the Cx table usually
// needs the matching row and its own count raised, or the two interfaces would report the same
// result differently.
static_assert(sizeof(sRxFailCodeTable) / sizeof(sRxFailCodeTable[0]) == 38);

} // namespace

// Linear search that copes with any input value, listed or not. For example
// cscfFC_DIAMETER_TOO_BUSY passes over 13 rows, matches the 14th and gives
// FC_dia_diameter_too_busy; an unlisted code costs all 50 comparisons.
B_failCode ccCxFailCode2FailCode(CscfFailCode code)
{
    for (const T_CxFailCode& r : sCxFailCodeTable) {
        // The first match ends the search, so a second row with the same code would never be
        // reached. To change a mapping, edit its row instead of adding another further down.
        if (r.mCxCode == code)
            return r.mFailCode;
    }
    // The rows for cscfFC_blkErr and cscfFC_blkErr_BLOCK_ERR give this same value. A caller cannot
    // tell from the result whether the code was one of those two or had no row at all.
    return FC_interworking_unspecified;
}

// Works as the Cx lookup does, over the 38 Rx rows. For example cscfRxRC_DRX_DIAMETER_SUCCESS is
// found in the second row and gives FC_dia_diameter_success, the value the Cx success code gives
// as well.
B_failCode ccRxFailCode2FailCode(CscfRxResultCode code)
{
    for (const T_RxFailCode& r : sRxFailCodeTable) {
        if (r.mRxCode == code)
            return r.mFailCode;
    }
    // No row of the Rx table names this value, so here, unlike in the Cx lookup, it tells the
    // caller that the code had no row.
    return FC_interworking_unspecified;
}
