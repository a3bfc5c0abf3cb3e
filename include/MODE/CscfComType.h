// Diameter result codes as the Diameter block reports them: the Cx query
// result (its own failures, the base result codes and the Cx experimental
// codes plus 10000) and the Rx result.
#pragma once

#include "ENUM/CcEnumList.h"

// Texts the call model keeps: zero-terminated, cut to the array less one.
typedef xc8 CscfURI[128];
// CscfURI, CscfICID, CscfName, CscfIOI and CscfVNID are all the same type, xc8[128], so the
// compiler accepts one in place of another without a warning. As arrays they cannot be assigned
// with =, and a function parameter declared with one is a plain pointer, where sizeof of the
// parameter gives the pointer's size. A bounded copy there takes its limit from the type name, as
// in sizeof(CscfName).
typedef xc8 CscfICID[128];
typedef xc8 CscfName[128];
typedef xc8 CscfIOI[128];
// The Cx bodies embed these arrays directly, so their length is part of the message layout. In the
// User-Authorization request mVNID starts at 144 and mPRID at 272, 128 bytes later; another length
// here breaks the offset checks of that body.
typedef xc8 CscfVNID[128];
// The one short text: 16 bytes, so 15 characters and the terminator. A copy bounded by the 128 of
// its neighbours would overrun it.
typedef xc8 CscfChaParm[16];

// X(name, value) in value order. 0-6 are failures of the query itself;
// the Cx experimental code 5010 has no entry.
#define CC_CX_RESULT_LIST(X) \
    X(cscfFC_none,                                       0) \
    X(cscfFC_blkErr,                                     1) \
    X(cscfFC_blkErr_HAVE_NO_BINDING,                     2) \
    X(cscfFC_blkErr_NOT_REGISTERED_STATE,                3) \
    X(cscfFC_blkErr_BLOCK_ERR,                           4) \
    X(cscfFC_blkErr_CONNECTION_ERROR,                    5) \
    X(cscfFC_blkErr_TIMEOUT,                             6) \
    X(cscfFC_DIAMETER_MULTI_ROUND_AUTH,                  1001) \
    X(cscfFC_DIAMETER_SUCCESS,                           2001) \
    X(cscfFC_DIAMETER_LIMITED_SUCCESS,                   2002) \
    X(cscfFC_DIAMETER_COMMAND_UNSUPPORTED,               3001) \
    X(cscfFC_DIAMETER_UNABLE_TO_DELIVER,                 3002) \
    X(cscfFC_DIAMETER_REALM_NOT_SERVED,                  3003) \
    X(cscfFC_DIAMETER_TOO_BUSY,                          3004) \
    X(cscfFC_DIAMETER_LOOP_DETECTED,                     3005) \
    X(cscfFC_DIAMETER_REDIRECT_INDICATION,               3006) \
    X(cscfFC_DIAMETER_APPLICATION_UNSUPPORTED,           3007) \
    X(cscfFC_DIAMETER_INVALID_HDR_BITS,                  3008) \
    X(cscfFC_DIAMETER_INVALID_AVP_BITS,                  3009) \
    X(cscfFC_DIAMETER_UNKNOWN_PEER,                      3010) \
    X(cscfFC_DIAMETER_AUTHENTICATION_REJECTED,           4001) \
    X(cscfFC_DIAMETER_OUT_OF_SPACE,                      4002) \
    X(cscfFC_ELECTION_LOST,                              4003) \
    X(cscfFC_DIAMETER_AVP_UNSUPPORTED,                   5001) \
    X(cscfFC_DIAMETER_UNKNOWN_SESSION_ID,                5002) \
    X(cscfFC_DIAMETER_AUTHORIZATION_REJECTED,            5003) \
    X(cscfFC_DIAMETER_INVALID_AVP_VALUE,                 5004) \
    X(cscfFC_DIAMETER_MISSING_AVP,                       5005) \
    X(cscfFC_DIAMETER_RESOURCES_EXCEEDED,                5006) \
    X(cscfFC_DIAMETER_CONTRADICTING_AVPS,                5007) \
    X(cscfFC_DIAMETER_AVP_NOT_ALLOWED,                   5008) \
    X(cscfFC_DIAMETER_AVP_OCCURS_TOO_MANY_TIMES,         5009) \
    X(cscfFC_DIAMETER_NO_COMMON_APPLICATION,             5010) \
    X(cscfFC_DIAMETER_UNSUPPORTED_VERSION,               5011) \
    X(cscfFC_DIAMETER_UNABLE_TO_COMPLY,                  5012) \
    X(cscfFC_DIAMETER_INVALID_BIT_IN_HEADER,             5013) \
    X(cscfFC_DIAMETER_INVALID_AVP_LENGTH,                5014) \
    X(cscfFC_DIAMETER_INVALID_MESSAGE_LENGTH,            5015) \
    X(cscfFC_DIAMETER_INVALID_AVP_BIT_COMBO,             5016) \
    X(cscfFC_DIAMETER_NO_COMMON_SECURITY,                5017) \
    X(cscfFC_DIAMETER_ERROR_USER_UNKNOWN,                15001) \
    X(cscfFC_DIAMETER_ERROR_IDENTITIES_DONT_MATCH,       15002) \
    X(cscfFC_DIAMETER_ERROR_IDENTITIES_NOT_REGISTERED,   15003) \
    X(cscfFC_DIAMETER_ERROR_ROAMING_NOT_ALLOWED,         15004) \
    X(cscfFC_DIAMETER_ERROR_IDENTITY_ALREADY_REGISTERED, 15005) \
    X(cscfFC_DIAMETER_ERROR_AUTH_SCHEME_NOT_SUPPORTED,   15006) \
    X(cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE,          15007) \
    X(cscfFC_DIAMETER_ERROR_TOO_MUCH_DATA,               15008) \
    X(cscfFC_DIAMETER_ERROR_NOT_SUPPORTED_USER_DATA,     15009) \
    X(cscfFC_DIAMETER_ERROR_FEATURE_UNSUPPORTED,         15011)

// One field holds codes of three sources without overlap. The offset of 10000 keeps the Cx
// experimental codes apart from base codes of the same number: 5001 is AVP_UNSUPPORTED, while
// experimental 5001 is held as 15001, USER_UNKNOWN. Success is 2001, not 0, and a zeroed field
// reads cscfFC_none, so testing for zero does not tell success from failure.
enum CscfFailCode : xi32 {
    // The fixed underlying type lets the field keep a number that has no entry, such as 15010, so
    // a switch over it needs a default branch.
    CC_CX_RESULT_LIST(CC_ENUM_ITEM)
};

// X(name, value) in value order: the base result codes, then the Rx
// experimental codes.
#define CC_RX_RESULT_LIST(X) \
    X(cscfRxRC_DRX_DIAMETER_MULTI_ROUND_AUTH,                 1001) \
    X(cscfRxRC_DRX_DIAMETER_SUCCESS,                          2001) \
    X(cscfRxRC_DRX_DIAMETER_LIMITED_SUCCESS,                  2002) \
    X(cscfRxRC_DRX_DIAMETER_COMMAND_UNSUPPORTED,              3001) \
    X(cscfRxRC_DRX_DIAMETER_UNABLE_TO_DELIVER,                3002) \
    X(cscfRxRC_DRX_DIAMETER_REALM_NOT_SERVERED,               3003) \
    X(cscfRxRC_DRX_DIAMETER_TOO_BUSY,                         3004) \
    X(cscfRxRC_DRX_DIAMETER_LOOP_DETECTED,                    3005) \
    X(cscfRxRC_DRX_DIAMETER_REDIRECTED_INDICATION,            3006) \
    X(cscfRxRC_DRX_DIAMETER_APPLICATION_UNSUPPORTED,          3007) \
    X(cscfRxRC_DRX_DIAMETER_INVALID_HDR_BITS,                 3008) \
    X(cscfRxRC_DRX_DIAMETER_INVALID_AVP_BITS,                 3009) \
    X(cscfRxRC_DRX_DIAMETER_UNKNOWN_PEER,                     3010) \
    X(cscfRxRC_DRX_DIAMETER_AUTHENTICATION_REJECTED,          4001) \
    X(cscfRxRC_DRX_DIAMETER_OUT_OF_SPACE,                     4002) \
    X(cscfRxRC_DRX_DIAMETER_ELECTION_LOST,                    4003) \
    X(cscfRxRC_DRX_DIAMETER_AVP_UNSUPPORTED,                  5001) \
    X(cscfRxRC_DRX_DIAMETER_UNKNOWN_SESSION_ID,               5002) \
    X(cscfRxRC_DRX_DIAMETER_AUTHORIZATION_REJECTED,           5003) \
    X(cscfRxRC_DRX_DIAMETER_INVALID_AVP_VALUE,                5004) \
    X(cscfRxRC_DRX_DIAMETER_MISSING_AVP,                      5005) \
    X(cscfRxRC_DRX_DIAMETER_RESOURCES_EXCEEDED,               5006) \
    X(cscfRxRC_DRX_DIAMETER_CONTRADICTING_AVPS,               5007) \
    X(cscfRxRC_DRX_DIAMETER_AVP_NOT_ALLOWED,                  5008) \
    X(cscfRxRC_DRX_DIAMETER_AVP_OCCURS_TOO_MANY_TIME,         5009) \
    X(cscfRxRC_DRX_DIAMETER_NO_COMMON_APPLICATION,            5010) \
    X(cscfRxRC_DRX_DIAMETER_UNSUPPORTED_VERSION,              5011) \
    X(cscfRxRC_DRX_DIAMETER_UNABLE_TO_COMPLY,                 5012) \
    X(cscfRxRC_DRX_DIAMETER_INVALID_BIT_IN_HEADER,            5013) \
    X(cscfRxRC_DRX_DIAMETER_INVALID_AVP_LENGTH,               5014) \
    X(cscfRxRC_DRX_DIAMETER_INVALID_MESSAGE_LENGTH,           5015) \
    X(cscfRxRC_DRX_DIAMETER_INVALID_AVP_BIT_COMBO,            5016) \
    X(cscfRxRC_DRX_DIAMETER_NO_COMMON_SECURITY,               5017) \
    X(cscfRxRC_DRX_DIAMETER_INVALID_SERVICE_INFORMATION,      5061) \
    X(cscfRxRC_DRX_DIAMETER_FILTER_RESTRICTIONS,              5062) \
    X(cscfRxRC_DRX_DIAMETER_REQUESTED_SERVICE_NOT_AUTHORIZED, 5063) \
    X(cscfRxRC_DRX_DIAMETER_DUPLICATED_AF_SESSION,            5064) \
    X(cscfRxRC_DRX_DIAMETER_IP_CAN_SESSION_NOT_AVAILABLE,     5065)

// No offset is needed here, because the Rx experimental codes 5061 to 5065 lie above the last base
// code, 5017. The base codes have the same numbers as in CscfFailCode, but 0 to 6 and 15001
// upwards have no entry here, and 5061 to 5065 have none there. A zeroed field matches no name of
// this enum.
enum CscfRxResultCode : xi32 {
    // Both enums are unscoped, so their entries share the surrounding scope; the cscfRxRC_ prefix
    // keeps the two sets of base codes from clashing.
    CC_RX_RESULT_LIST(CC_ENUM_ITEM)
};

// The Cx answers hold CscfFailCode as a field, so its width is part of their layout: in the
// User-Authorization answer mFailCode is at 12 and bit_mask at 16.
static_assert(sizeof(CscfFailCode) == 4 && sizeof(CscfRxResultCode) == 4);
