// Call parameters, event numbering and the enumeration printers.
#include <cstring>

#include "FS/SIP/SipCallMgr/SipCallType.h"

// Supplies the default call parameters, maps SIP methods to event numbers and turns the call
// enumerations into text for log lines. The printers share one lookup, which checks the value
// against the size of its table and falls back to a text naming the enumeration. A table is
// indexed by the numeric value, so its names must stand in the order of the enumeration; a new
// value in the middle needs its name at the same place. No state is kept, and the printers return
// static text that the caller must not free.
SipRtn sipCallGetDefaultParm(SipCallParm* pParm)
{
    if (pParm == nullptr)
        return sipRtn_BadArg;
    // Must come before the assignments: it gives zero to the fields that get no default below, and
    // placed later it would wipe the defaults.
    memset(pParm, 0, sizeof(*pParm));
    pParm->mNoRespondTimer = 5;
    pParm->mNoAnswerTimer = 180;
    pParm->mSendTrying2INVITE = uTrue;
    pParm->mSendACK2Non2xx = uTrue;
    pParm->mSend2xx2CANCEL = uTrue;
    pParm->mMaxAuthCnt = 3;
    pParm->mSupportSessTimer = uTrue;
    pParm->mActUAOnSessTimer = uFalse;
    // 90 seconds is the smallest session interval RFC 4028 allows; with it, a Session-Expires of
    // 89 is too brief and 90 passes.
    pParm->mMinSE = 90;
    return sipRtn_OK;
}

// Works by arithmetic on the two numberings, so inserting a method or an event in either one can
// shift the results. A method outside the handled ranges gives sipEvt_Unknown.
SipEvt sipCallMethod2SipEvt(SipMethod method)
{
    // In this run the method and its event have the same number, so the cast is the whole mapping.
    if (method >= sipMethod_REGISTER && method <= sipMethod_NOTIFY)
        return (SipEvt)method;
    // Tested before the range below, so PRACK gets its own event whatever its number is.
    if (method == sipMethod_PRACK)
        return sipEvt_PRACK;
    // Here the events lag the methods by one: method number n becomes event n - 1.
    if (method >= sipMethod_REFER && method <= sipMethod_PING)
        return (SipEvt)(method - 1);
    return sipEvt_Unknown;
}

namespace {
// N is deduced from the array, so the bound follows the table when names are added. The wide
// signed parameter lets a negative or oversized enum value arrive unchanged.
template <std::size_t N>
const xc8* name(const char* const (&names)[N], xi64 v, const char* unknown)
{
    // With two names, 1 gives names[1], while 2 and -1 give the unknown text instead of reading
    // outside the table.
    return v >= 0 && (std::size_t)v < N ? names[v] : unknown;
}
} // namespace

const xc8* STR_SipCallType(SipCallType type)
{
    static const char* const n[] = {"sipCallType_Orig", "sipCallType_Term"};
    return name(n, type, "unknown_SipCallType");
}

// Ten names, so 4 prints as sipCallState_Confirmed and 10 as the unknown text.
const xc8* STR_SipCallState(SipCallState state)
{
    static const char* const n[] = {"sipCallState_Null",     "sipCallState_Trying",     "sipCallState_Proceeding",
                                    "sipCallState_Early",    "sipCallState_Confirmed",  "sipCallState_Rejected",
                                    "sipCallState_Canceled", "sipCallState_Challenging", "sipCallState_Released",
                                    "sipCallState_Terminated"};
    return name(n, state, "unknown_SipCallState");
}

const xc8* STR_SipCallEvtId(SipCallEvtId evtId)
{
    static const char* const n[] = {
        "sipCallEvtId_Unknown",       "sipCallEvtId_Initiated",        "sipCallEvtId_Accepted",
        "sipCallEvtId_Rejected",      "sipCallEvtId_Answered",         "sipCallEvtId_Ack",
        "sipCallEvtId_Canceled",      "sipCallEvtId_Released",         "sipCallEvtId_SubReq",
        "sipCallEvtId_SubProvRsp",    "sipCallEvtId_SubSuccRsp",       "sipCallEvtId_SubFailRsp",
        "sipCallEvtId_ReqTimeout",    "sipCallEvtId_InvalidStateReq",  "sipCallEvtId_Authenticated",
        "sipCallEvtId_AuthFailed",    "sipCallEvtId_Terminated",       "sipCallEvtId_No2xxAck",
        "sipCallEvtId_NeedSync",      "sipCallEvtId_GlareAnswered",    "sipCallEvtId_NoRespond",
        "sipCallEvtId_NoAnswer",      "sipCallEvtId_SessExpired",      "sipCallEvtId_UpdateSess",
        "sipCallEvtId_ServerTrsTimeout", "sipCallEvtId_NoPrack"};
    // Stops the build when an event id is added without a name. It compares the count, not the
    // order, so two swapped names would pass.
    static_assert(sizeof(n) / sizeof(n[0]) == sipCallEvtId_Max);
    return name(n, evtId, "unknown_SipCallEvtId");
}

const xc8* STR_SipCallRelLoc(SipCallRelLoc loc)
{
    static const char* const n[] = {"sipCallRelLoc_Unknown", "sipCallRelLoc_Local", "sipCallRelLoc_Remote"};
    return name(n, loc, "unknown_SipCallRelLoc");
}

const xc8* STR_SipCallRelCause(SipCallRelCause cause)
{
    static const char* const n[] = {"sipCallRelCause_Unknown",
                                    "sipCallRelCause_Bye",
                                    "sipCallRelCause_Cancel",
                                    "sipCallRelCause_Error_response",
                                    "sipCallRelCause_No_respond",
                                    "sipCallRelCause_No_answer",
                                    "sipCallRelCause_No_prack",
                                    "sipCallRelCause_Auth_await_timer_expired",
                                    "sipCallRelCause_Dialog_destroyed",
                                    "sipCallRelCause_MaxAuthCntReached",
                                    "sipCallRelCause_SessExpired"};
    return name(n, cause, "unknown_SipCallRelCause");
}

const xc8* STR_SipCallTimeId(SipCallTimeId id)
{
    static const char* const n[] = {"sipCallTimeId_Attempt", "sipCallTimeId_Setup", "sipCallTimeId_Alert",
                                    "sipCallTimeId_Answer", "sipCallTimeId_Release"};
    return name(n, id, "unknown_SipCallTimeId");
}

const xc8* STR_SipCallTimerId(SipCallTimerId id)
{
    static const char* const n[] = {"sipCallTimerId_Respond_await",       "sipCallTimerId_Answer_await",
                                    "sipCallTimerId_Call_auth_await",     "sipCallTimerId_Call_complete_await",
                                    "sipCallTimerId_Sess_refresh_await",  "sipCallTimerId_Sess_expiration_await"};
    return name(n, id, "unknown_SipCallTimerId");
}

const xc8* STR_SipCallSessExpiredRsn(SipCallSessExpiredRsn rsn)
{
    static const char* const n[] = {"sipCallSessExpiredRsn_Unknown", "sipCallSessExpiredRsn_No_refresh",
                                    "sipCallSessExpiredRsn_Error_response", "sipCallSessExpiredRsn_Trs_timeout"};
    return name(n, rsn, "unknown_SipCallSessExpiredRsn");
}

// Names the refresher by side, local or remote; STR_SipCallSessRefresherParm names it by role, UAC
// or UAS.
const xc8* STR_SipCallSessRefresher(SipCallSessRefresher r)
{
    static const char* const n[] = {"sipCallSessRefresher_None", "sipCallSessRefresher_Local",
                                    "sipCallSessRefresher_Remote"};
    return name(n, r, "unknown_SipCallSessRefresher");
}

const xc8* STR_SipCallSessRefresherParm(SipCallSessRefresherParm r)
{
    static const char* const n[] = {"sipCallSessRefresherParm_None", "sipCallSessRefresherParm_Uac",
                                    "sipCallSessRefresherParm_Uas"};
    return name(n, r, "unknown_SipCallSessRefresherParm");
}
