// Inside the I-CSCF helpers: what their source files share. Not installed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmBcsm.h"
#include "CscfCom/CcNrcApp.h"
#include "MSG/CxMsg.h"
#include "CFS/msg/AsTrc.h"
#include "ENUM/B_sipStatusCode.h"
#include "MODE/CscfComType.h"
#include "SIPSS/ZOVE/ZoveUtil.h"

namespace zoveUtil {

extern const char* const kSrc;
// A URI text copied for the decoder, which needs it writable.
constexpr xui32 kUriTextLen = 512;

// Logs "<fn> : name is null" at MIN.
bool isNull(const char* fn, const void* p, const char* name);

// The public user identity of a new request into puid (cleared first): the
// first P-Asserted-Identity when originating, else the Request-URI;
// canonical, without port. Failures are logged under fn.
bool savePUID(const char* fn, B_bcsmDir dir, SipMsgId msgId, CscfURI& puid);

// The S-CSCF named by an answer into the context's field: at most 127
// characters, read no further than the answer's field, terminated.
inline void setServerName(CscfURI& dst, const CscfName& src)
{
    constexpr size_t cap = sizeof(src) < sizeof(dst) - 1 ? sizeof(src) : sizeof(dst) - 1;
    const size_t     n = strnlen(src, cap);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// What a REGISTER's credentials name as its private identity: None for no
// Authorization or one of another scheme, which names no user here (the
// request goes on as one without credentials); Named with *pUser, the user
// name as the grammar reads it, quoted pairs undone, whatever the
// credentials' algorithm or the length of their other values (valid until
// the message is read again); Unread for Digest credentials naming no user
// that reads, or one that is no identity: not strict UTF-8, holding a
// control or a character that only formats (a line separator, a
// bidirectional control, U+FEFF), empty or spaces alone. Of several
// Authorization values, those of the home network's realm are read, else
// the first.
enum class DigestUser { None, Named, Unread };
DigestUser digestUser(SipMsgId msgId, std::string_view* pUser);

// Whether a new request's Request-URI, From, To and P-Asserted-Identity fit
// where the I-CSCF keeps them: each URI as written within the context's
// CscfURI (the Request-URI as received too, for the charging record), its
// user part, host and phone-context within the routing query's address
// fields, the Request-URI's routing number within the query's; and a
// REGISTER's Authorization user name within the private identity of the
// registration query. Likewise, as their readers decode
// them, the P-Visited-Network-ID within the roaming query's field, the
// P-Charging-Vector's values within the context's, the queries' and the
// charging record's fields, the P-Asserted-Service within the queries';
// the P-ZQ-UE-IP within the charging record's. A top Route that does not
// read, and a REGISTER's Digest credentials naming no user that reads (or
// one that is no identity, as digestUser says), cannot be acted on either. 0
// when all is well; else 414 for the Request-URI, 400 for the others,
// *pReason the phrase naming the header, counted in a tally. Other values
// that do not read are left to the paths that read them.
xui16 unfitName(SipMsgId msgId, const xc8** pReason);

// How a request's forwarded copy stands against the text the stack sends
// (its encode buffer). At the entry (tp null) the request as the store
// writes it, measured: tooLarge when even the least the I-CSCF's edits add
// (the stack's own Via) would not fit, so it is refused 513 before any
// query; fits when the most its edits of a request of its method add, its
// own and those an answer brings (see ZoveUtil.cpp), still fit; nearBound
// between. Just before a nearBound request's copy is sent over tp: the
// finished copy measured exactly, with the stack's own Via and
// Content-Length (sipTrsSentLen): tooLarge or fits. Each tooLarge is
// counted in one tally.
enum class ForwardFit { fits, nearBound, tooLarge };
// The most the edits a Cx or routing answer brings add to a request of
// method (a P-Profile-Key, a Request-URI, To or P-Asserted-Identity in
// place of its own), each at its field's bound: part of what fits counts.
xui32 answerEditsMax(SipMethod method);
ForwardFit forwardFit(SipMsgId msgId, SipMethod method, const SipTpInfo* tp = nullptr);
// How the relayed copy of msgId, a request or (answer) an answer received
// in a call, stands against the stack's encode buffer: without tp measured as
// the store writes it, fits when even the most the stack adds (a request's
// own Via, a stream's Content-Length) still fits, tooLarge when the least
// does not, nearBound between; with tp, the copy as its send over tp would
// write it: fits or tooLarge. Each tooLarge is counted in one tally.
ForwardFit relayFit(SipMsgId msgId, bool answer, const SipTpInfo* tp = nullptr);
// Whether the copy of msgId fits: relayFit, measured exactly near the bound
// over the transport tpOf(SipTpInfo*) gives (when it gives one).
template <class TpOf> bool relayFits(SipMsgId msgId, bool answer, TpOf tpOf)
{
    ForwardFit fit = relayFit(msgId, answer);
    SipTpInfo  tp{};
    if (fit == ForwardFit::nearBound && tpOf(&tp))
        fit = relayFit(msgId, answer, &tp);
    return fit != ForwardFit::tooLarge;
}
// Whether the copy of an answer received on a stand-alone request's
// forwarded leg fits what its send on the server transaction trsId writes
// (relayFit; near the bound over that transaction's transport). One that
// does not is counted in relayFit's tally.
bool answerFits(SipMsgId msgId, SipTrsId trsId);

// An HSS's failure that is its answer about the user (unknown, not
// registered), not a fault of the HSS or of this node.
inline bool aboutUser(CscfFailCode fc)
{
    return fc == cscfFC_DIAMETER_ERROR_USER_UNKNOWN || fc == cscfFC_DIAMETER_ERROR_IDENTITIES_NOT_REGISTERED;
}

// The process's SIP entity, null before start-up.
SipEntity* sipEntity();
// The answer an event carries: a routing one, a Location-Info one; else null.
CSCF_Tran_RS*                nrcAnswer(BcsmEvent* e);
CSCF_rsCxUserLocationStruct* locAnswer(BcsmEvent* e);

// --- Legs of stand-alone requests and calls -------------------------------------

// A context id carried as the SIP layer's user pointer, and back.
inline void* idAsPtr(BcmBcsmId id)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}
inline BcmBcsmId ptrAsId(void* p)
{
    return static_cast<BcmBcsmId>(reinterpret_cast<uintptr_t>(p));
}

// A copy of the message, 0 when it cannot be made (logged under fn).
SipMsgId copyMsg(const char* fn, SipMsgId msgId);
// Deletes the saved copy the slot holds, if any, and clears the slot.
void     dropSaved(const char* fn, SipMsgId& slot);

inline bool validLeg(B_legType legType)
{
    return legType == LEG_TYPE_term || legType == LEG_TYPE_orig;
}
// The context is there and the leg type names a side; else logged under fn.
bool legUsable(const char* fn, const void* pCTX, B_legType legType);

// The side whose leg holds id; LEG_TYPE_max for none (0 matches none).
template <class Id>
B_legType legOf(const Id (&legs)[LEG_TYPE_max], Id id)
{
    if (id != 0) {
        if (legs[LEG_TYPE_term] == id)
            return LEG_TYPE_term;
        if (legs[LEG_TYPE_orig] == id)
            return LEG_TYPE_orig;
    }
    return LEG_TYPE_max;
}

// --- Call trace of stand-alone requests and calls --------------------------------

// The message text holds a line end.
bool    hasCrlf(const xc8* pMsg, xui32 len);
// A trace job for the called party, else for the calling one.
bool    trcMatch(const xc8* called, const xc8* calling, xui64 id, AS_TRC_CALL_ID* pOut);
// A job id that reports (mask and call key set).
bool    trcReportable(const AS_TRC_CALL_ID& id);
// Reports one message: its start line (at most briefMax characters, into
// BcmMain's brief buffer) and its text with the secrets masked; the source
// address first. "ERROR SEND TRACE DATA" when the report fails.
Boolean trcReport(xui64 id, AS_TRC_CALL_ID* pTrcId, xi32 mode, xi32 event, const SipAddress& src,
                  const SipAddress& dst, const xc8* pMsg, xui32 len, xui32 briefMax);

// --- Messaging of the queries ------------------------------------------------------

// The answer to a request whose query could not be sent: 503 when
// messaging refused it (no link to the sibling block), so the sender
// retries (the 503 carries Retry-After), else 500.
inline B_sipStatusCode unsentStatus(ZoveQueryRtn r)
{
    return r == zoveQueryRtn_Refused ? SC_503_Service_Unavailable : SC_500_Server_Internal_Error;
}

// The messaging links that carry the queries have come up (messaging
// completed its start-up). Until then a new request is refused at the
// entry, counted in a tally; the end of the wait is logged once, under fn.
bool queryLinksUp(const char* fn);

// Retry-After tells the previous hop to send nothing to this node's
// address for that long: only a 503 this node chose for a refusal that
// lasts (overload, no link to a sibling block to ask on) carries it,
// never one that ends a single call (a call lost at a switch-over, whose
// cause comes from a Q.850 value).
inline bool lastingRefusal(const BcmRelCauseInd& c)
{
    return c.mType == causeType_failCode && (c.mFailCode == FC_overload_st || c.mFailCode == FC_routing_fail ||
                                             c.mFailCode == FC_internal_communication_problem);
}

// A text of len bytes escaped and cut for a log line: one buffer, good
// until the next call.
const xc8* logText(const xc8* s, size_t len);

} // namespace zoveUtil
