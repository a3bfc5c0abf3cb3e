// SIP response statuses a release cause maps to; each value is the status
// number in its name.
#pragma once

#include "ENUM/CcEnumList.h"

// X(name, value) for every status (and "no status" 0), in value order.
#define CC_SIP_STATUS_LIST(X) \
    X(SC_undefined,                           0) \
    X(SC_100_Trying,                          100) \
    X(SC_180_Ringing,                         180) \
    X(SC_181_Call_Is_Being_Forwarded,         181) \
    X(SC_182_Queued,                          182) \
    X(SC_183_Session_Progress,                183) \
    X(SC_200_Ok,                              200) \
    X(SC_202_Accepted,                        202) \
    X(SC_300_Multiple_Choices,                300) \
    X(SC_301_Moved_Permanently,               301) \
    X(SC_302_Moved_Temporarily,               302) \
    X(SC_305_Use_Proxy,                       305) \
    X(SC_380_Alternative_Service,             380) \
    X(SC_400_Bad_Request,                     400) \
    X(SC_401_Unauthorized,                    401) \
    X(SC_402_Payment_Required,                402) \
    X(SC_403_Forbidden,                       403) \
    X(SC_404_Not_Found,                       404) \
    X(SC_405_Method_Not_Allowed,              405) \
    X(SC_406_Not_Acceptable,                  406) \
    X(SC_407_Proxy_Authentication_Required,   407) \
    X(SC_408_Request_Timeout,                 408) \
    X(SC_410_Gone,                            410) \
    X(SC_412_Conditional_Request_Failed,      412) \
    X(SC_413_Request_Entity_Too_Large,        413) \
    X(SC_414_Request_URI_Too_Long,            414) \
    X(SC_415_Unsupported_Media_Type,          415) \
    X(SC_416_Unsupported_URI_Scheme,          416) \
    X(SC_417_Unknown_Resource_Priority,       417) \
    X(SC_420_Bad_Extension,                   420) \
    X(SC_421_Extension_Required,              421) \
    X(SC_422_Session_Interval_Too_Small,      422) \
    X(SC_423_Interval_Too_Brief,              423) \
    X(SC_428_Use_Identity_Header,             428) \
    X(SC_429_Provide_Referrer_Identity,       429) \
    X(SC_433_Anonymity_Disallowed,            433) \
    X(SC_436_Bad_Identity_Info,               436) \
    X(SC_437_Unsupported_Certificate,         437) \
    X(SC_438_Invalid_Identity_Header,         438) \
    X(SC_440_Max_Breadth_Exceeded,            440) \
    X(SC_470_Consent_Needed,                  470) \
    X(SC_480_Temporarily_Unavailable,         480) \
    X(SC_481_Call_Transaction_Does_Not_Exist, 481) \
    X(SC_482_Loop_Detected,                   482) \
    X(SC_483_Too_Many_Hops,                   483) \
    X(SC_484_Address_Incomplete,              484) \
    X(SC_485_Ambiguous,                       485) \
    X(SC_486_Busy_Here,                       486) \
    X(SC_487_Request_Terminated,              487) \
    X(SC_488_Not_Acceptable_Here,             488) \
    X(SC_489_Bad_Event,                       489) \
    X(SC_491_Request_Pending,                 491) \
    X(SC_493_Undecipherable,                  493) \
    X(SC_494_Security_Agreement_Required,     494) \
    X(SC_498_Feature_Success,                 498) \
    X(SC_499_Feature_Fail,                    499) \
    X(SC_500_Server_Internal_Error,           500) \
    X(SC_501_Not_Implemented,                 501) \
    X(SC_502_Bad_Gateway,                     502) \
    X(SC_503_Service_Unavailable,             503) \
    X(SC_504_Server_Time_out,                 504) \
    X(SC_505_Version_Not_Supported,           505) \
    X(SC_513_Message_Too_Large,               513) \
    X(SC_580_Precondition_Failure,            580) \
    X(SC_600_Busy_Everywhere,                 600) \
    X(SC_603_Decline,                         603) \
    X(SC_604_Does_Not_Exist_Anywhere,         604) \
    X(SC_606_Not_Acceptable,                  606)

// The list is expanded through CC_ENUM_ITEM, so a line such as X(SC_486_Busy_Here, 486) becomes
// SC_486_Busy_Here = 486, and STR_B_sipStatusCode builds its cases from the same list. A new
// status therefore goes into the list, not into this body. Since the value is the number itself, a
// plain status number can be cast to the type, but the range has gaps: 409 converts and matches no
// enumerator. The bound stays outside the list so that the printer has no case for it. It is one
// above the last status, 606, and has to move if a higher one is added.
enum B_sipStatusCode : xi32 {
    CC_SIP_STATUS_LIST(CC_ENUM_ITEM)
    SC_MaxSipStatus = 607, // bound, not a status
};
// The size follows from xi32, which comes from another header. If that alias ever changed width,
// the build would stop here, before any stored row or column holding a status could change its
// layout unnoticed. The check sits beside the type because the assertions in CscfComENUM.h do not
// include this enumeration, and it also covers code that includes this header alone. It proves the
// width only: it does not notice a renumbered status, which would compile and give a different
// meaning to values already stored.
static_assert(sizeof(B_sipStatusCode) == 4);
