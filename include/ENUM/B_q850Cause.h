// Q.850 cause values, numbered as ITU-T Q.850 numbers them.
#pragma once

#include "ENUM/CcEnumList.h"

// X(name, value) for every cause (and "no cause" 0), in value order.
#define CC_Q850_CAUSE_LIST(X) \
    X(CS_UNDEFINED_CAUSE,                        0) \
    X(CS_UNALLOCATED_NUMBER,                     1) \
    X(CS_NO_ROUTE_TO_TRANSIT_NETWORK,            2) \
    X(CS_NO_ROUTE_TO_DESTINATION,                3) \
    X(CS_SEND_SPECIAL_TONE,                      4) \
    X(CS_MISDIALLED_TRUNK_PREFIX,                5) \
    X(CS_CHANNEL_UNACCEPTABLE,                   6) \
    X(CS_CALL_AWARDED_AND_DELIVERED_IN_EST_CH,   7) \
    X(CS_PREEMPTION,                             8) \
    X(CS_PREEMPTION_RSVD_REUSE,                  9) \
    X(CS_SVC_PORTED_NP,                          14) \
    X(CS_LINE_PORTED_NP,                         15) \
    X(CS_NORMAL_RELEASE,                         16) \
    X(CS_USER_BUSY,                              17) \
    X(CS_NO_USER_RESPONDING,                     18) \
    X(CS_NO_ANSWER_FROM_USER,                    19) \
    X(CS_SUBSCRIBER_ABSENT,                      20) \
    X(CS_CALL_REJECTED,                          21) \
    X(CS_NUMBER_CHANGED,                         22) \
    X(CS_REDIRECTION_TO_NEW_DEST,                23) \
    X(CS_CALL_INHIBIT_BY_UNBILL,                 24) \
    X(CS_EXCHANGE_ROUTING_ERR,                   25) \
    X(CS_NON_SELECTED_USER_CLEARING,             26) \
    X(CS_DEST_OUT_OF_ORDER,                      27) \
    X(CS_INVALID_NUMBER_FORMAT,                  28) \
    X(CS_FACILITY_REJECTED,                      29) \
    X(CS_RESPONSE_TO_STATUS_ENQUIRY,             30) \
    X(CS_NORMAL_OR_UNSPECIFIED,                  31) \
    X(CS_INVALID_ORIGINATION_NUMBER_RECEIVED,    32) \
    X(CS_NO_CIRCUIT_CHANNEL_AVAILABLE,           34) \
    X(CS_NETWORK_OUT_OF_ORDER,                   38) \
    X(CS_PERMANENT_FRAME_MODE_CONN_OOS,          39) \
    X(CS_PERMANENT_FRAME_MODE_CONN_OPR,          40) \
    X(CS_TEMPORARY_FAILURE,                      41) \
    X(CS_SWITCHING_CONGESTION,                   42) \
    X(CS_ACCESS_INFO_DISCARDED,                  43) \
    X(CS_CHANNEL_NOT_AVAILABLE,                  44) \
    X(CS_PRECEDENCE_CALL_BLOCKED,                46) \
    X(CS_RESOURCE_UNAVAILABLE,                   47) \
    X(CS_QUALITY_OF_SERVICE_NOT_AVAIL,           49) \
    X(CS_REQUESTED_FACILITY_NOT_SUBSCRIBED,      50) \
    X(CS_OUTGOING_CALLS_BARRED_WITHIN_CUG,       53) \
    X(CS_INCOMING_CALLS_BARRED_WITHIN_CUG,       55) \
    X(CS_BEARER_NOT_AUTHORIZED,                  57) \
    X(CS_BEARER_NOT_PRESENTLY_AVAIL,             58) \
    X(CS_INCONT_ACCESSINFO_AND_SUBS,             62) \
    X(CS_SERVICE_OR_OPTION_NOT_AVAIL,            63) \
    X(CS_BEARER_CAPABILITY_NOT_IMPLTED,          65) \
    X(CS_CHANNEL_TYPE_NOT_IMPLTED,               66) \
    X(CS_REQUESTED_FACILITY_NOT_IMPLTED,         69) \
    X(CS_ONLY_RESTRICTED_DIGITAL_BEARER_AVAIL,   70) \
    X(CS_SERVICE_OR_OPTION_NOT_IMPLTED,          79) \
    X(CS_INV_CALL_REF_VALUE,                     81) \
    X(CS_IDENTIFIED_CH_DOES_NOT_EXIST,           82) \
    X(CS_A_SUS_CALL_EXIST_BUT_CALLID_DOES_NOT,   83) \
    X(CS_CALL_ID_IN_USE,                         84) \
    X(CS_NO_CALL_SUS,                            85) \
    X(CS_CALL_HAVING_REQ_CALL_ID_HAS_BEEN_CLEAR, 86) \
    X(CS_USER_NOT_MEMBER_OF_CUG,                 87) \
    X(CS_INCOMPATIBLE_DESTINATION,               88) \
    X(CS_NON_EXISTENT_CUG,                       90) \
    X(CS_INVALID_TRANSIT_NETWORK_SELECTION,      91) \
    X(CS_INVALID_MESSAGE_UNSPECIFIED,            95) \
    X(CS_MAND_INFO_ELEMENT_IS_MISSING,           96) \
    X(CS_MSG_TYPE_NONEXIST_OR_NOT_IMPLTED,       97) \
    X(CS_MSG_NOT_COMPATIBLE_OR_MSG_NOT_IMPLTED,  98) \
    X(CS_INFO_PARAM_NONEXIST_OR_NOT_IMPLTED,     99) \
    X(CS_INV_INFORM_WELEMENT_CONTENS,            100) \
    X(CS_MSG_NOT_COMPATIBLE_WITH_CALL_STATE,     101) \
    X(CS_RECOVERY_ON_TIME_EXPIRY,                102) \
    X(CS_PARAM_NON_EXIST_OR_NOT_IMPLT,           103) \
    X(CS_MSG_WITH_UNRECOGNIZED_PARAM,            110) \
    X(CS_PROTOCOL_ERROR_UNSPECIFIED,             111) \
    X(CS_CALL_INHIBIT_FROM_3G_MOBILE,            114) \
    X(CS_INTERWORKING_UNSPECIFIED,               127)

// The numbers have gaps: 10 to 13, 33 and 35 to 37, for example, have no enumerator. The fixed
// underlying type lets a variable hold such a value all the same, say one converted from a
// received number, so a switch over causes needs a default branch. CS_UNDEFINED_CAUSE is 0, so a
// record filled with zero bytes reads as having no cause.
enum B_q850Cause : xi32 {
    // Each X(name, value) of the list becomes one enumerator, so X(CS_USER_BUSY, 17) gives
    // CS_USER_BUSY = 17. A new cause is added to the list alone, and other code that expands the
    // list then picks it up. The bound after it stands one above the highest value, 127; it is not
    // the number of causes. An array indexed by cause needs 128 entries and has unused ones at the
    // gaps, and a value below the bound is not necessarily a named cause.
    CC_Q850_CAUSE_LIST(CC_ENUM_ITEM)
    CS_MaxQ850Cause = 128, // bound, not a cause
};
// The fail-code rows in TBL_FAILCODE.h hold this type in place, at offset 8 of R_CSCF_FAIL_CODE
// and offset 4 of R_CSCF_Q850_CAUSE. Another size would shift the members behind it, and processes
// built with different layouts would then read the same segment differently.
static_assert(sizeof(B_q850Cause) == 4);
