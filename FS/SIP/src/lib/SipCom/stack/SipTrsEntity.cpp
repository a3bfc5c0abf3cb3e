// The transaction layer: construction and tear-down, the transaction table
// with its per-transport lists, the matching keys, and the routing of
// messages, events and trace copies to the SIP users.
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkUtil.h"
#include "BASE/Gen/GenFnv.h"
#include "BASE/Gen/GenUtil.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "BASE/Util/URandom.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTpEntity.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipCom/SipTrsKeyStore.h"

namespace {
const char kSrc[] = "SipTrsEntity.cpp";

// Met once per request while the table is full.
ULogTally sNoTrs(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mCreateTrs] transactions refused, the table out of room");
// What a peer sends at any rate: counted, not a line each.
ULogTally sUnchecked(LOG_MIN, MOD_LIBPS, kSrc,
                     "SipTrsEntity::mTpRecvFn] requests the validation check could not judge, dropped");
// Two places add to it: sRecv, for an answer whose Call-ID does not read, and mCtrlRecvMsg, for an
// answer without a transaction that is neither a 2xx nor a 300 to 699 to an INVITE. Those INVITE
// answers have tallies of their own further down.
ULogTally sNoTrsRsp(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mCtrlRecvMsg] answers that match no transaction");
// Requests whose dialog's session ended while they were in flight, and the
// peers' final answers that came after it: the peers' ordinary race.
ULogTally sEndedInFlight(LOG_INFO, MOD_LIBPS, kSrc,
                         "sipTermTrs] requests in flight when their session ended, answered by the stack");
// A BYE is the request that ends its session: still unanswered at the
// end, the other party never answered it.
ULogTally sUnansweredByes(LOG_INFO, MOD_LIBPS, kSrc,
                          "sipTermTrs] BYEs the other party never answered, answered 408 by the stack");
ULogTally sLateAnswers(LOG_INFO, MOD_LIBPS, kSrc,
                       "SipTrsEntity::mTpRecvFn] final answers that came after their session ended, taken here");

// sRecv calls it for a transaction that no longer has a user, and only when its state is not
// Proceeding, so an answer that leaves the request still waiting is not counted as its final one.
// The tally gives one summary line, the debug line names the single transaction.
void lateAnswer(const SipTrs* p)
{
    sLateAnswers.mAdd();
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] Trs(%u) %s: final answer after its session ended",
         (unsigned)p->mTrsIdx, STR_SipMethod(p->mMsgInfo.mCSeq.mMethod, uTrue));
}

// A failure answer to an INVITE whose user let go: the transaction sends
// its ACK itself (RFC 3261 17.1.1.3) and keeps it, so each resend of the
// failure draws the same ACK again.
void ackFailure(SipTrs* p, SipMsgId rsp)
{
    // Filled by sipTrsTagOf, which demands an array of exactly this size.
    xc8      tag[SIP_TRS_TAG_ROOM];
    SipMsgId ack = 0;
    // The To tag is taken from the failure, since an INVITE that opens a dialog went out without
    // one and the ACK must name the To of the answer it acknowledges. An answer with no tag still
    // passes, with an empty text; only a To that cannot be fetched at all gives InvalidMsg, and
    // then nothing is built.
    SipRtn   r = sipTrsTagOf(rsp, sipMsgPDU_To, tag) ? p->mMakeCancelMsg(&ack, sipMethod_ACK, tag) : sipRtn_InvalidMsg;
    // A message given to mSend is deleted here only when mSend fails; after a success it is no
    // longer this function's. The other places that build a message and send it through mSend
    // follow the same rule.
    if (r == sipRtn_OK && (r = p->mSend(ack, uFalse, nullptr, nullptr, nullptr, uFalse)) != sipRtn_OK)
        sipMsgDelete(ack);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] Trs(%u): the failure's ACK not sent(%s)",
             (unsigned)p->mTrsIdx, STR_SipRtn(r));
}

// Stands in wherever a size of 0 was given: for the key store and the key index when no number of
// transactions is set, and for the transport table when the transport layer reports a maximum of
// 0.
constexpr xui32 kMaxTrsDefault = 128;

// Whether the Call-ID reads: its text alone tells when it is short.
bool callIdReads(SipMsgId msgId)
{
    xc8            name[] = "Call-ID";
    SipMsgHdrValue raw{nullptr, 0};
    // Only a text at least as long as the typed value's room can fail to fit, so shorter ones pass
    // without being decoded. A header that cannot be fetched also returns true here: the lookup
    // that follows decides about such a message.
    if (sipMsgGetHdrValue(msgId, name, &raw, 0) != sipRtn_OK || raw.mLength < sizeof(SipCallIdValue))
        return true;
    // The decoded text is never looked at, only whether it could be read. The buffer is static, so
    // all calls write into the same one and nothing may be kept in it.
    static SipCallIdValue id;
    return sipMsgGetValue(msgId, sipMsgPDU_CallId, id, sizeof(id), 0) == sipRtn_OK;
}
// A branch that begins with this text identifies its transaction by itself together with sent-by
// and method, so cookieKey needs no other header. Requests with another branch, or none, are keyed
// by sMakeNoMCKey from their headers.
const xc8       kMagicCookie[] = "z9hG4bK";

struct DftReason {
    xui16      mCode;
    const xc8* mText;
};

// mSetDftReason copies these into the entity's table by status, each at row code minus 100, so an
// entry must have a code of at least 100. A status not listed here gets no text from this table.
const DftReason kDftReasons[] = {
    {100, "Trying"},
    {180, "Ringing"},
    {181, "Call Is Being Forwarded"},
    {182, "Queued"},
    {183, "Session Progress"},
    {200, "OK"},
    {202, "Accepted"},
    {300, "Multiple Choice"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {305, "Use Proxy"},
    {380, "Alternative Service"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {410, "Gone"},
    {413, "Request Entity To Large"},
    {414, "Request-URI To Long"},
    {415, "Unsupported Media Type"},
    {416, "Unsupported URI Scheme"},
    {420, "Bad Extension"},
    {421, "Extension Required"},
    {422, "Session Interval Too Small"},
    {423, "Interval To Brief"},
    {480, "Temporarily Unavailable"},
    {481, "Call/Transaction Does Not Exist"},
    {482, "Loop Detected"},
    {483, "Too Many Hops"},
    {484, "Address Incomplete"},
    {485, "Ambiguous"},
    {486, "Busy Here"},
    {487, "Request Terminated"},
    {488, "Not Acceptable Here"},
    {489, "Bad Event"},
    {491, "Request Pending"},
    {493, "Undecipherable"},
    {500, "Server Internal Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Server Time-out"},
    {513, "Message Too Large"},
    {600, "Busy Everywhere"},
    {603, "Decline"},
    {604, "Dose Not Exist Anywhere"},
    {606, "Not Accetable"},
};

// Lookups use only the low 32 bits of an id.
inline xi32 slotOf(SipTrsId id) { return (xi32)(xui32)(id & 0xFFFFFFFFull); }

// Null for a null entity as well as for one that has no transaction layer, so a caller can pass
// its argument on unchecked and test only the result.
inline SipTrsEntity* trsEntityOf(SipEntity* pEntity)
{
    return pEntity != nullptr ? pEntity->mTrsEntity : nullptr;
}

Boolean isCookie(const xc8* branch)
{
    // The array's size counts the closing NUL, so 8 - 1 = 7 characters are compared, upper and
    // lower case taken as different. A branch that holds the cookie and nothing more passes too.
    return strncmp(branch, kMagicCookie, sizeof(kMagicCookie) - 1) == 0 ? uTrue : uFalse;
}

// Appends marker, text and tail unless the key would reach its limit.
Boolean appendPart(SipTrsMsgKey* k, xc8 marker, const xc8* text, xui32 len,
                   const xc8* tail = nullptr, xui32 tailLen = 0)
{
    // The new size would be the old one plus the marker, the text and the tail, and it must stay
    // below the limit so that one byte is left for the NUL the callers write behind the key. With
    // 100 bytes used, a text of 20 and a tail of 6, the new size is 127. On refusal the key is
    // unchanged.
    if (k->mKeySize + 1 + len + tailLen >= SIP_TRS_KEY_LEN)
        return uFalse;
    // The marker tells the fields apart: without it, the end of one text and the start of the next
    // could be divided differently and still give the same bytes.
    k->mKey[k->mKeySize++] = (xuc8)marker;
    memcpy(k->mKey + k->mKeySize, text, len);
    k->mKeySize += len;
    if (tailLen != 0) {
        memcpy(k->mKey + k->mKeySize, tail, tailLen);
        k->mKeySize += tailLen;
    }
    return uTrue;
}

// The length of a CSeq text up to its method, blanks after the number kept.
xui32 cseqNumberLen(const xc8* text, xui32 len)
{
    // Traced on "314159 ACK" with a blank behind it: the first loop drops the trailing blank, the
    // second drops the three letters, and 7 is left, the number with its blank. INVITE put behind
    // that gives the CSeq text as the INVITE itself carried it, which is why the blanks after the
    // number must stay.
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t'))
        len--;
    while (len > 0 && text[len - 1] != ' ' && text[len - 1] != '\t')
        len--;
    return len;
}

// The sent-by port of a Via; without one, the default of its transport.
xui16 sentByPort(const SipViaValue& via)
{
    // Port 0 means that the Via named none. The default is filled in so that a peer that writes
    // its host with 5060 and then without a port over UDP still gets the same key.
    if (via.mSentBy.mPort != 0)
        return via.mSentBy.mPort;
    return via.mSentProtocol == sipProtocol_tls ? 5061 : 5060;
}

const xc8* toTagOf(const SipToValue& to)
{
    // The result points into the value passed in, or to an empty text, so it lives no longer than
    // that value. It is used for From values as well.
    return (to.bit_mask & SipFromTo_tag_present) ? to.mTag : "";
}

// The key of a branch with the cookie: branch, method, sent-by host and
// port, side. 0 when it fits; else the part that did not: 1 the method, 2
// the sent-by, 3 the side.
int cookieKey(const SipViaValue& via, xui32 method, bool isClient, SipTrsMsgKey* k)
{
    // The lengths are bounded by the size of the field, so a value that fills its array without a
    // NUL is not read past its end. A branch of 20 characters and a host of 8 give a key of 20 + 4
    // + 8 + 2 + 4 = 38 bytes.
    xui32 bl = (xui32)strnlen(via.mBranch, sizeof(via.mBranch) - 1);
    memcpy(k->mKey, via.mBranch, bl);
    k->mKeySize = bl;
    // The key is compared by its length and may fill the array to the last byte, hence the plain
    // greater-than, unlike appendPart, which keeps a byte for the NUL.
    if (k->mKeySize + 4 > SIP_TRS_KEY_LEN)
        return 1;
    // The method is part of the key because a CANCEL carries the branch of the INVITE it cancels:
    // both must be able to stand in the index side by side.
    memcpy(k->mKey + k->mKeySize, &method, 4);
    k->mKeySize += 4;
    // The sent-by is host and port: the same branch from another port is
    // another transaction.
    xui32 hl = (xui32)strnlen(via.mSentBy.mHost.mValue, sizeof(via.mSentBy.mHost.mValue) - 1);
    xui32 sl = hl + (xui32)sizeof(xui16);
    if (k->mKeySize + sl > SIP_TRS_KEY_LEN)
        return 2;
    memcpy(k->mKey + k->mKeySize, via.mSentBy.mHost.mValue, hl);
    // The port always takes the last two bytes before the side, so a host needs no separator after
    // it. It is in the machine's own byte order, which is enough for a key that is only compared
    // inside this process.
    xui16 port = sentByPort(via);
    memcpy(k->mKey + k->mKeySize + hl, &port, sizeof(port));
    k->mKeySize += sl;
    if (k->mKeySize + 4 > SIP_TRS_KEY_LEN)
        return 3;
    // One branch can be here twice, once for the request this node sent and once for the same
    // request coming back to it. The side keeps the two apart, and sLooped uses it to ask for the
    // sent one by the Via of a received request.
    xui32 side = isClient ? 1 : 0;
    memcpy(k->mKey + k->mKeySize, &side, 4);
    k->mKeySize += 4;
    // Set only once the whole key is built. A type of 0 therefore tells sBuildKey's callers that
    // the bytes are no key.
    k->mType = sipTrsKeyTypeMC;
    // The NUL is a convenience for readers of the bytes, written only if there is room; it does
    // not count in mKeySize.
    if (k->mKeySize < SIP_TRS_KEY_LEN)
        k->mKey[k->mKeySize] = 0;
    return 0;
}

// Writable arrays and not literals, because the header functions take the name as a pointer to
// non-const text.
xc8 kRouteHdr[] = "Route";
xc8 kProxyRequireHdr[] = "Proxy-Require";
xc8 kProxyAuthHdr[] = "Proxy-Authorization";

// A text into the digest without its outer blanks, its length first, so
// that pieces never run together.
void digestText(GenFnv1a32& f, const xc8* p, xui32 n)
{
    // Blanks around a value carry no meaning in a header, and a proxy may add or remove them on
    // the way, so they must not make a returned request look different from the one sent.
    while (n > 0 && (*p == ' ' || *p == '\t'))
        p++, n--;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t'))
        n--;
    // With the length in front, "ab" followed by "c" enters as 2, ab, 1, c, and "a" followed by
    // "bc" as 1, a, 2, bc, so the two do not hash alike.
    f.mAdd(&n, sizeof(n));
    f.mAdd(p, n);
}

// The values of a header, from index first on, into the digest; their count
// first, so that values never pass from one header to the next.
void digestValues(GenFnv1a32& f, SipMsgId msgId, xc8* name, xui32 first)
{
    xui32 n = 0;
    // A header that is missing, or has fewer values than are to be skipped, counts as having none
    // left: n is set to first, the count hashed is 0 and the loop does not run. With two Route
    // values and first at 1, the count is 1 and only the second value is hashed.
    if (sipMsgGetHdrValueCount(msgId, name, &n) != sipRtn_OK || n < first)
        n = first;
    xui32 left = n - first;
    f.mAdd(&left, sizeof(left));
    for (xui32 i = first; i < n; i++) {
        SipMsgHdrValue v{nullptr, 0};
        // A value that cannot be fetched is left out, but it was already counted above, so the
        // digest still differs from that of a message without it.
        if (sipMsgGetHdrValue(msgId, name, &v, i) == sipRtn_OK)
            digestText(f, v.mValue, v.mLength);
    }
}

// Beside the Request-URI, From tag, Call-ID and CSeq, what a request's
// routing depends on (RFC 3261 16.6 step 8): its To tag, its Route values
// from index firstRoute on, Proxy-Require and Proxy-Authorization.
xui32 routeDigest(SipMsgId msgId, xui32 firstRoute)
{
    // Taken twice and compared: by mSetPID from a request as this side sends it, and by
    // namesSentRequest from a received one. Fields, order and treatment of blanks must stay the
    // same for both, or no loop would be recognised any more.
    GenFnv1a32 f;
    SipToValue to;
    // A To that does not read is hashed as one without a tag.
    const xc8* tag = sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0) == sipRtn_OK ? toTagOf(to) : "";
    digestText(f, tag, (xui32)strlen(tag));
    digestValues(f, msgId, kRouteHdr, firstRoute);
    digestValues(f, msgId, kProxyRequireHdr, 0);
    digestValues(f, msgId, kProxyAuthHdr, 0);
    return f.mH;
}

bool sameHost(const xc8* a, const xc8* b)
{
    // The square brackets of an IPv6 reference are taken off on either side before comparing, so
    // the bracketed form equals the bare one. This is a comparison of text without regard to case:
    // no name is resolved, and two spellings of one address differ.
    size_t na = strlen(a), nb = strlen(b);
    if (na >= 2 && a[0] == '[' && a[na - 1] == ']')
        a++, na -= 2;
    if (nb >= 2 && b[0] == '[' && b[nb - 1] == ']')
        b++, nb -= 2;
    return na == nb && strncasecmp(a, b, na) == 0;
}

// Whether the top Route of a received request names the address it came in
// on: this element's own entry, which it would remove before forwarding.
bool topRouteIsOwn(SipMsgId msgId, const SipTpInfo& tp)
{
    SipRouteValue r;
    if (sipMsgGetValue(msgId, sipMsgPDU_Route, &r, sizeof(r), 0) != sipRtn_OK)
        return false;
    // A Route without a port means the default of its scheme: 5061 for sips, 5060 for everything
    // else. Such an entry with the scheme sip is thus this element's own only if the message came
    // in on local port 5060.
    xui16 port = r.mAddress.mPort != 0 ? r.mAddress.mPort : (r.mScheme == sipUriScheme_sips ? 5061 : 5060);
    return port == tp.mLocalAddr.mPort && sameHost(r.mAddress.mHost.mValue, tp.mLocalAddr.mHost.mValue);
}

// Whether the received request names the request a client transaction
// sent: Request-URI, From tag, Call-ID and CSeq, and the rest of what routes
// it, the Route set without this element's own entry.
bool namesSentRequest(const SipTrs* c, SipMsgId msgId, const SipTpInfo& tp)
{
    const SipTrsMsgInfo& mi = c->mMsgInfo;
    SipCallIdValue       callId, sentCallId;
    SipCSeqValue         cseq;
    SipFromValue         from, sentFrom;
    // The transaction keeps these values in its saved form, so they are read back into locals
    // first.
    c->mSavedCallId(sentCallId);
    c->mSavedFrom(&sentFrom);
    // The cheap comparisons come first and any value that does not read makes the two requests
    // different, so doubt leads to a new request and not to a loop. From tags must both be absent
    // or both be present and equal.
    if (sipMsgGetValue(msgId, sipMsgPDU_CallId, callId, sizeof(callId), 0) != sipRtn_OK ||
        strncmp(callId, sentCallId, sizeof(callId)) != 0 ||
        sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0) != sipRtn_OK ||
        cseq.mCount != mi.mCSeq.mCount || cseq.mMethod != mi.mCSeq.mMethod ||
        sipMsgGetValue(msgId, sipMsgPDU_From, &from, sizeof(from), 0) != sipRtn_OK ||
        (from.bit_mask & SipFromTo_tag_present) != (sentFrom.bit_mask & SipFromTo_tag_present) ||
        ((from.bit_mask & SipFromTo_tag_present) && strncmp(from.mTag, sentFrom.mTag, sizeof(from.mTag)) != 0))
        return false;
    SipStartLineValue sl, sentSl;
    // Both Request-URIs are written out by the same encoder and compared as bytes, so it does not
    // matter how the peer spelled the parts the encoder writes in one way. If either cannot be
    // written into its 512 bytes, the request counts as another one.
    xc8               uri[2][512];
    xui32             len[2] = {0, 0};
    c->mSavedStartLine(&sentSl);
    if (sipMsgGetValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0) != sipRtn_OK ||
        sipMsgEncodeSipUri(&sl.u.mRequest.mUri, uri[0], sizeof(uri[0]), &len[0]) != sipRtn_OK ||
        sipMsgEncodeSipUri(&sentSl.u.mRequest.mUri, uri[1], sizeof(uri[1]), &len[1]) != sipRtn_OK ||
        len[0] != len[1] || memcmp(uri[0], uri[1], len[0]) != 0)
        return false;
    // An example: a request sent without any Route comes back with one that names the address it
    // arrived on. Counting from index 1, no value is left, which hashes like the absent header of
    // the one sent, and the request is seen as the same.
    return routeDigest(msgId, topRouteIsOwn(msgId, tp) ? 1 : 0) == c->mRouteDigest;
}

// An ACK without the cookie belongs to an INVITE server transaction only
// after that sent a non-2xx final response with the ACK's To tag.
bool ackAnswers(const SipTrs* p, const SipToValue& ackTo)
{
    // An ACK without a To tag reads as an empty text and so can match only a transaction that
    // noted an empty tag. mFindTrs asks this for keys built without the cookie only; with it, the
    // branch alone names the transaction.
    return !p->mIsClientTrs && p->mNon2xxSent && strcmp(toTagOf(ackTo), p->mNon2xxToTag) == 0;
}
} // namespace

// --- Construction and tear-down -----------------------------------------------------

SipTrsEntity::SipTrsEntity(SipEntity* pEntity, SipTpEntity* pTpEntity, BkWorld* pWorld,
                           SipTrsRecvMsgFn recvFn, SipTrsEventFn eventFn, xui32 maxTrsNum)
{
    // Clears the whole object at once, its already constructed members included, so it must come
    // before every assignment. It also leaves each table pointer null, which lets the destructor
    // and sFreeTables run after any of the early returns below.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    sipUtilGetTimeOfDay(&mSavedUTCTime);
    mEntity = pEntity;
    mTpEntity = pTpEntity;
    mBkWorld = pWorld;
    mMaxTrsNum = maxTrsNum;
    mTrsRecvFn = recvFn;
    mTrsEventFn = eventFn;
    // Stays false until the last line of the constructor. Each return before that leaves an object
    // whose creator can tell from this flag that it did not come up.
    mIsValid = uFalse;
    mDoViaControl = uTrue;
    mUdpMaxMsgLen = 65536;
    // In milliseconds, as the sweep divides it by 1000: a transaction may stay unused for 600
    // seconds. mSetGarbageCollect replaces it when collection is switched on.
    mTTLValue = 600000;
    // The collection sweep starts at transaction id 1, the lowest one.
    mRestCnt = 1;

    // Branches and tags no peer may guess: no stack without the source.
    if (!uRandReady())
        return;
    // The key is new for every construction. mAckStrayNon2xx later recognises this side's own
    // branches by it, so answers to requests sent under an earlier key are not taken for its own.
    uRandFill(mBranchKey, sizeof(mBranchKey));

    if (sipSetTpEntityUserPtr(pEntity, this) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSipTrsEntity] sipSetTpEntityUserPtr fail");
        return;
    }
    if (bkTTmInit(pWorld, TTM_100Msec) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSipTrsEntity] bkTTmInit fail");
        return;
    }

    // The table grows by a fifth of its size: 1000 transactions grow by 200. Below 5 the division
    // gives 0, and the step is set to 2 because a step of 0 could not grow anything.
    xui32 trsGrow = mMaxTrsNum / 5;
    if (trsGrow == 0)
        trsGrow = 2;
    // Ids begin at 1, which leaves 0 free to mean no transaction everywhere in this code. The
    // entity is passed along so that the grow callback can reach the text pool.
    mTrsUID = new (std::nothrow) SipTrsUID(1, mMaxTrsNum, "SipTrsUID", (xi32)trsGrow, nullptr,
                                           this, sipTrsUIDGrowNotiFn);
    // Allocation failure and a table that was allocated but could not be built are handled alike;
    // delete accepts the null of the first case.
    if (mTrsUID == nullptr || !mTrsUID->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSipTrsEntity] new SipTrsUID fail");
        delete mTrsUID;
        mTrsUID = nullptr;
        return;
    }

    // Grown with the table by its grow callback.
    if (!mTextPool.mBuildFor(mMaxTrsNum, pEntity != nullptr ? pEntity->mCapaInfo.mInitMsgNum : 0, trsGrow)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSipTrsEntity] text pool fail");
        delete mTrsUID;
        mTrsUID = nullptr;
        return;
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSipTrsEntity] text pool: %u blocks, %zu bytes",
         (unsigned)mTextPool.mCount(), mTextPool.mBytes());
    // Only INVITEs whose 2xx came again or forked take one: a few of the
    // table, and a step more whenever they are out.
    {
        const xui32 size[] = {(xui32)sizeof(ReAckSet)};
        // A table of 4096 gives 4096 / 64 = 64 sets; one of 1000 gives 15, which the floor raises
        // to 16.
        const xui32 count[] = {mMaxTrsNum / 64 > 16 ? mMaxTrsNum / 64 : 16};
        if (!mReAckPool.mBuild(1, size, count, count)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSipTrsEntity] re-ACK pool fail");
            delete mTrsUID;
            mTrsUID = nullptr;
            return;
        }
    }

    // The last callback is needed because every transaction holds a pointer to its entry in this
    // index. When the index grows, sipTrsPIDGrowEachNotiFn sets that pointer to the entry's new
    // place.
    mTrsPID = sipTrsKeyNewPID(mMaxTrsNum, this, sipTrsPIDGrowNotiFn, sipTrsPIDGrowEachNotiFn);
    mKeyStore = new (std::nothrow) SipTrsKeyStore(mMaxTrsNum != 0 ? mMaxTrsNum : kMaxTrsDefault);
    if (mTrsPID == nullptr || !mTrsPID->mIsValid || mKeyStore == nullptr || !mKeyStore->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSipTrsEntity] new SipTrsPID fail");
        sFreeTables();
        return;
    }

    // The list table is sized by how many transports there can be, not by the number of
    // transactions: it holds one record per transport.
    xui32 maxTp = 0, holdTp = 0;
    if (sipTpGetTpNum(pEntity, &maxTp, &holdTp) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrsEntity::mSipTrsEntity] sipTpGetTpObjNum fail(SipTpEntity*=%p)",
             (void*)pTpEntity);
        sFreeTables();
        return;
    }
    xui32 tpCap = maxTp ? maxTp : kMaxTrsDefault;
    // Again a fifth, but 0 and 1 both end as 1: the default of 128 grows by 25, a table of 8 or of
    // 4 by 1.
    xui32 tpGrow = tpCap / 5;
    if (tpGrow < 2)
        tpGrow = 1;
    mListInTpUID = new (std::nothrow) SipTrsListInTpUID(
        1, tpCap, "SipTrsListInTpUID", (xi32)tpGrow, nullptr, this, sipTrsListInTpUIDGrowNotiFn);
    if (mListInTpUID == nullptr || !mListInTpUID->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSipTrsEntity] new SipTrsListInTpUID fail");
        sFreeTables();
        return;
    }

    mSetDftReason();
    mSetDefaultTime();
    // Bit 0 is the only one used here: mCtrlRecvMsg sets it to tell mSetPID that the key of the
    // last lookup is still in mTrsKey.
    bit_mask = 0;
    // Set last, because mTpEventFn ignores transport events as long as it is false: none may find
    // the tables half built.
    mIsValid = uTrue;
}

// Buckets of 15 keys whatever the size, since a lookup walks one bucket; a
// bucket for every four transactions, so that a full transaction table
// still leaves room in almost every bucket and growth stays for overflow.
void SipTrsEntity::sPIDSize(xui32 trsNum, xui32* pBNum, xui32* pBENum)
{
    // 1000 transactions give 250 buckets of 15, room for 3750 keys, with four in a bucket on
    // average when the table is full. A size of 0 is treated as 128 and gives 32 buckets.
    xui32 n = trsNum != 0 ? trsNum : kMaxTrsDefault;
    *pBENum = 15;
    *pBNum = n / 4 != 0 ? n / 4 : 1;
}

void SipTrsEntity::sFreeTables()
{
    // Called from the constructor only, when no transaction exists yet, so there is nothing to end
    // first. Any of the pointers may still be null, and each is cleared so the destructor does not
    // delete it again.
    delete mListInTpUID;
    mListInTpUID = nullptr;
    delete mKeyStore;
    mKeyStore = nullptr;
    delete mTrsPID;
    mTrsPID = nullptr;
    delete mTrsUID;
    mTrsUID = nullptr;
}

xui64 SipTrsEntity::mKeyIndexBytes() const
{
    return sipTrsKeyIndexBytes(mTrsPID, mKeyStore);
}

SipTrsEntity::~SipTrsEntity()
{
    // Cleared first: closing the transports further down raises transport events, and mTpEventFn
    // must turn them away while the tables are being taken apart.
    mIsValid = uFalse;
    if (mTrsUID != nullptr) {
        // Transactions go before any table, since mDeleteTrs still needs the key index, the
        // transport lists and the pools. Each is deleted by force, whatever its state, and a
        // failure is logged without stopping the others.
        for (xui32 pos = 0; pos < mTrsUID->mMaxBucketNum; pos++) {
            SipTrsUIDEntry* e = mTrsUID->mEntry[pos];
            if (!e->mIsUsed)
                continue;
            SipRtn r = mDeleteTrs(&e->mBase, uTrue);
            if (r != sipRtn_OK)
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::~SipTrsEntity] mDeleteTrs(%d) Fail(%s)",
                     (int)e->mBase.mTrsIdx, STR_SipRtn(r));
        }
    }
    delete mTrsUID;
    mTrsUID = nullptr;
    delete mTrsPID;
    mTrsPID = nullptr;
    delete mKeyStore;
    mKeyStore = nullptr;
    if (mListInTpUID != nullptr) {
        for (xui32 pos = 0; pos < mListInTpUID->mMaxBucketNum; pos++) {
            SipTrsListInTpUIDEntry* e = mListInTpUID->mEntry[pos];
            if (!e->mIsUsed)
                continue;
            SipTpId tpId = e->mBase.mTpId;
            // The transport may have been closed already, so only one that the transport layer
            // still finds is ended.
            if (tpId != 0 && mTpEntity != nullptr && mTpEntity->mFindTp(tpId) != nullptr) {
                SipRtn r = sipTermTp(mEntity, tpId);
                if (r != sipRtn_OK)
                    ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                         "SipTrsEntity::~SipTrsEntity] sipTermTp(%d) Fail(%s)", (int)tpId,
                         STR_SipRtn(r));
            }
        }
    }
    delete mListInTpUID;
    mListInTpUID = nullptr;
    // The collection timer carries this object as its user pointer, so it must be cancelled before
    // the object is gone.
    if (mGarbageTmrId != 0)
        bkMTmCancel(mBkWorld, mGarbageTmrId);
    if (mGarbageTmrId4LS != 0)
        bkMTmCancel(mBkWorld, mGarbageTmrId4LS);
    mGarbageTmrId = mGarbageTmrId4LS = 0;
}

void SipTrsEntity::mGetLoad(xui32* pMaxTrsNum, xui32* pHoldTrsNum, xui32* pHoldKeyNum)
{
    // Any of the three pointers may be null when the caller does not want that number. The maximum
    // is the table's present size, which after growth is larger than the number configured;
    // without a table, the configured number is given and the two counts are 0.
    if (pMaxTrsNum != nullptr)
        *pMaxTrsNum = mTrsUID != nullptr ? mTrsUID->mMaxBucketNum : mMaxTrsNum;
    if (pHoldTrsNum != nullptr)
        *pHoldTrsNum = mTrsUID != nullptr ? mTrsUID->mGetHoldEntryNum() : 0;
    if (pHoldKeyNum != nullptr)
        *pHoldKeyNum = mTrsPID != nullptr ? mTrsPID->mGetHoldEntryNum() : 0;
}

SipRtn SipTrsEntity::mSetDftReason()
{
    if (mEntity == nullptr)
        return sipRtn_OK;
    for (const DftReason& d : kDftReasons) {
        // Rows are counted from status 100, so the text of 180 goes to row 80. snprintf cuts a
        // text that is longer than a row and always closes it with a NUL.
        xc8* row = mEntity->mDftReason[d.mCode - 100];
        snprintf(row, SipEntity::DFT_REASON_LEN, "%s", d.mText);
    }
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mSetDefaultTime()
{
    xui32* v = mTrsCfgTime.mValue;
    v[sipTrsTimerT1] = 500;
    v[sipTrsTimerT2] = 4000;
    v[sipTrsTimerT4] = 5000;
    v[sipTrsTimerA] = 500;
    v[sipTrsTimerB] = 32000;
    // 0 stands for a timer that is not run. mLateAnswerAgeSec puts 180000 ms in its place when it
    // works out how old an INVITE's answer may be.
    v[sipTrsTimerC] = 0;
    v[sipTrsTimerD] = 32000;
    v[sipTrsTimerE] = 500;
    v[sipTrsTimerF] = 32000;
    v[sipTrsTimerG] = 500;
    v[sipTrsTimerH] = 32000;
    v[sipTrsTimerI] = 5000;
    v[sipTrsTimerJ] = 32000;
    v[sipTrsTimerK] = 5000;
    v[sipTrsTimerHoldMsg] = 32000;
    v[sipTrsTimerProvRetrans] = 32000;
    v[sipTrsTimerServerTimeOut] = 32000;
    return sipRtn_OK;
}

// --- Transactions -----------------------------------------------------------------------

SipTrs* SipTrsEntity::mFindTrs(SipTrsId trsId)
{
    // Null for 0, and when the table does not find the slot. Code that has called a user's handler
    // relies on this: it looks its transaction up again and compares the pointer, to learn whether
    // the handler ended it.
    if (trsId == 0 || mTrsUID == nullptr)
        return nullptr;
    SipTrs* pTrs = nullptr;
    if (!mTrsUID->mFind(slotOf(trsId), &pTrs))
        return nullptr;
    return pTrs;
}

SipTrsTpData* SipTrsEntity::mFindTpData(SipTpId tpId)
{
    // The table is indexed by a signed 32-bit number, so a larger transport id would turn negative
    // or name another record in the cast. It is refused first, here and wherever else a transport
    // id becomes an index.
    if (tpId == 0 || mListInTpUID == nullptr || tpId > 0x7FFFFFFFull)
        return nullptr;
    SipTrsTpData* p = nullptr;
    if (!mListInTpUID->mFind((xi32)tpId, &p))
        return nullptr;
    return p;
}

SipRtn SipTrsEntity::mCreateTrs(SipTpInfo tpInfo, SipTrs** ppTrs, Boolean isClientTrs,
                                void* pUserPtr)
{
    SipTpId tpId = 0;
    // A relay sends everything over one transport whose id is already known, so the addresses in
    // tpInfo are not used to look one up. Without that transport no transaction can be created.
    if (mEntity->mIsRelay) {
        tpId = mTpEntity->mRelayTpId;
        if (tpId == 0) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mCreateTrs] No RelayTpId");
            return sipRtn_InternalErr;
        }
    } else {
        // Only finds a transport, never makes one. For a request of this side's, sipCreateTrs has
        // it made beforehand; for a received one, the transport it came in on is there.
        SipRtn r = sipFindTp(mEntity, tpInfo, &tpId);
        if (r != sipRtn_OK)
            return r;
    }

    // The list record of a transport is created with its first transaction, unless a transport
    // event created it earlier.
    SipTrsTpData* pTpData = mFindTpData(tpId);
    if (pTpData == nullptr) {
        SipRtn r = mCreateTpData(tpId, &pTpData);
        if (r != sipRtn_OK)
            return r;
    }

    xi32    id = 0;
    SipTrs* pTrs = nullptr;
    // Takes a free slot and returns its id and record together. NotAlloc is what tells
    // mCtrlRecvMsg that a received request could not be taken in, and that its sender should be
    // answered.
    if (!mTrsUID->mPreSet(&id, &pTrs)) {
        sNoTrs.mAdd();
        return sipRtn_NotAlloc;
    }
    SipRtn r = pTrs->mInit((xui32)id, this, tpId, isClientTrs, &tpInfo, pUserPtr);
    if (r != sipRtn_OK) {
        // The slot was taken above and must be given back, or each failed start would make the
        // table smaller by one.
        mTrsUID->mReset(id);
        return r;
    }
    // Linked last, so the failures before this point have no list to repair. Only when this
    // succeeds is the transaction handed to the caller.
    if (mLinkInTp(pTpData, pTrs) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mCreateTrs] mLinkInTp fail");
        mTrsUID->mReset(id);
        return sipRtn_NotExist;
    }
    if (ppTrs != nullptr)
        *ppTrs = pTrs;
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mCreateTpData(SipTpId tpId, SipTrsTpData** ppTpData)
{
    SipTrsTpData* p = nullptr;
    // Unlike mPreSet, this takes the slot of a given index: the record's place is the transport id
    // itself, which lets mFindTpData find it without a search.
    if (tpId == 0 || tpId > 0x7FFFFFFFull || !mListInTpUID->mPreISet((xi32)tpId, &p)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mCreateTpData] mListInTpUID->mPreISet(%d) fail(%s)",
             (int)tpId, errorData.string);
        return sipRtn_NotAlloc;
    }
    // The slot may have served an earlier transport, whose list ends and count must not carry
    // over.
    memset(p, 0, sizeof(*p));
    p->mTpId = tpId;
    p->mTpState = sipTpStateInit;
    SipTp* pTp = mTpEntity->mFindTp(tpId);
    if (pTp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mCreateTpData] Tp(%d) Object does not exist",
             (int)tpId);
        return sipRtn_NotExist;
    }
    // The transport may have been connected long before its first transaction, so its present
    // state is taken over in place of the initial one.
    p->mTpState = pTp->mTpState;
    if (ppTpData != nullptr)
        *ppTpData = p;
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mDeleteTpData(SipTpInfo tpInfo)
{
    SipTpId tpId = 0;
    SipRtn  r = sipFindTp(mEntity, tpInfo, &tpId);
    if (r != sipRtn_OK)
        return r;
    SipTrsTpData* p = mFindTpData(tpId);
    if (p != nullptr) {
        // The transactions stay, but off any list: a reused id must not find
        // neighbours that belong to another record.
        SipTrsId id = p->mStartTrsId;
        // The number of steps is bounded by the record's own count, so a chain that runs in a
        // circle cannot hold the loop.
        for (xui32 n = 0; id != 0 && n < p->mListNum; n++) {
            SipTrs* pTrs = mFindTrs(id);
            if (pTrs == nullptr)
                break;
            // Read before the links are cleared on the next line, or the walk would stop at the
            // first transaction.
            id = pTrs->mNextTrsId;
            pTrs->mPreTrsId = pTrs->mNextTrsId = 0;
            pTrs->mIsInTpList = uFalse;
        }
        p->mStartTrsId = p->mEndTrsId = 0;
        p->mListNum = 0;
    }
    if (tpId > 0x7FFFFFFFull || !mListInTpUID->mReset((xi32)tpId)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrsEntity::mDeleteTpData] mListInTpUID->mReset(SipTpId=%d) fail(%s)", (int)tpId,
             errorData.string);
        return sipRtn_InternalErr;
    }
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mLinkInTp(SipTrsTpData* pTpData, SipTrs* pTrs)
{
    if (pTpData == nullptr || pTrs == nullptr)
        return sipRtn_BadArg;
    SipTrsId id = pTrs->mTrsIdx;
    // A start of 0 marks an empty list. The count is set to 1 rather than raised, so it fits the
    // list again whatever it was before.
    if (pTpData->mStartTrsId == 0) {
        pTrs->mPreTrsId = pTrs->mNextTrsId = 0;
        pTpData->mStartTrsId = pTpData->mEndTrsId = id;
        pTpData->mListNum = 1;
        pTrs->mIsInTpList = uTrue;
        return sipRtn_OK;
    }
    // The tail is looked up before anything is written: if it is missing, list and transaction are
    // left as they were. Only its id is stored in the record, not a pointer.
    SipTrs* pTail = mFindTrs(pTpData->mEndTrsId);
    if (pTail == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrsEntity::mLinkInTp] TrsUID->mFind(EndTrsId=%d, InTp(SipTpId=%d) fail(%s)",
             (int)pTpData->mEndTrsId, (int)pTpData->mTpId, errorData.string);
        return sipRtn_NotExist;
    }
    pTail->mNextTrsId = id;
    pTrs->mPreTrsId = pTail->mTrsIdx;
    pTrs->mNextTrsId = 0;
    pTpData->mEndTrsId = id;
    pTpData->mListNum++;
    pTrs->mIsInTpList = uTrue;
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mUnlinkInTp(SipTrsTpData* pTpData, SipTrs* pTrs)
{
    if (pTpData == nullptr || pTrs == nullptr)
        return sipRtn_BadArg;
    // A transaction that claims to be on a list whose count is 0 means that the two disagree;
    // going on would take the unsigned count below zero.
    if (pTpData->mListNum == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mUnlinkInTp] SipTpData(%d)->mListNum(%d)",
             (int)pTpData->mTpId, (int)pTpData->mListNum);
        return sipRtn_InternalErr;
    }
    SipTrsId id = pTrs->mTrsIdx;
    SipTrs*  pPre = nullptr;
    SipTrs*  pNext = nullptr;
    // Every neighbour is found before anything changes.
    if (pTrs->mPreTrsId != 0 && (pPre = mFindTrs(pTrs->mPreTrsId)) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mUnlinkInTp] PreTrs(%d) of Trs(%d) fail(%s)",
             (int)pTrs->mPreTrsId, (int)id, errorData.string);
        return sipRtn_NotExist;
    }
    if (pTrs->mNextTrsId != 0 && (pNext = mFindTrs(pTrs->mNextTrsId)) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mUnlinkInTp] NextTrs(%d) of Trs(%d) fail(%s)",
             (int)pTrs->mNextTrsId, (int)id, errorData.string);
        return sipRtn_NotExist;
    }
    // The three cases traced on a list 3, 5, 7. Without 3, 5 becomes the start and loses its link
    // back; without 7, 5 becomes the end; without 5, 3 is followed by 7 and 7 preceded by 3. If 3
    // is alone, both ends become 0, which is the empty list.
    if (pTpData->mStartTrsId == id) {
        if (pNext != nullptr) {
            pNext->mPreTrsId = 0;
            pTpData->mStartTrsId = pNext->mTrsIdx;
        } else {
            pTpData->mStartTrsId = pTpData->mEndTrsId = 0;
        }
    } else if (pTpData->mEndTrsId == id) {
        if (pPre != nullptr) {
            pPre->mNextTrsId = 0;
            pTpData->mEndTrsId = pPre->mTrsIdx;
        }
    } else {
        if (pPre != nullptr)
            pPre->mNextTrsId = pTrs->mNextTrsId;
        if (pNext != nullptr)
            pNext->mPreTrsId = pTrs->mPreTrsId;
    }
    // The flag must follow the links: mDeleteTrs and sipTrsChgTpInfo unlink only a transaction
    // that says it is on a list.
    pTrs->mPreTrsId = pTrs->mNextTrsId = 0;
    pTrs->mIsInTpList = uFalse;
    pTpData->mListNum--;
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mDeleteTrs(SipTrs* pTrs, Boolean isForce)
{
    if (pTrs == nullptr)
        return sipRtn_BadArg;
    // Makes sure that the record still belongs to the id it carries, so that a pointer kept past
    // its deletion does not end something else.
    if (mFindTrs(pTrs->mTrsIdx) != pTrs) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mDeleteTrs] mTrsUID->mFind(%d) fail(%s)",
             (int)pTrs->mTrsIdx, errorData.string);
        return sipRtn_NotExist;
    }
    // Without force there are three outcomes: a busy transaction is refused with Unexpected, one
    // that still waits out its timers is only marked for deletion, and one already terminated is
    // deleted now. The result OK therefore does not tell the caller that the transaction is gone.
    if (!isForce) {
        SipTrsState st = pTrs->mTrsState;
        bool        busy;
        // A client is busy until it has a final answer, a server until it has given one. An INVITE
        // server stays busy in Completed too, because its failure answer still waits for the ACK.
        if (pTrs->mIsClientTrs)
            busy = st == sipTrsStateCalling || st == sipTrsStateProceeding;
        else
            busy = st == sipTrsStateTrying || st == sipTrsStateProceeding ||
                   (st == sipTrsStateCompleted && pTrs->mIsInvite());
        if (busy) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                 "SipTrsEntity::mDeleteTrs] Transaction State is %s. You can delete Transaction by force.",
                 STR_SipTrsState(st));
            return sipRtn_Unexpected;
        }
        // Marked only: the transaction must remain to meet retransmissions, and it is deleted when
        // it reaches Terminated. An accepted INVITE and one with its ACK timer running wait in the
        // same way.
        if (st != sipTrsStateTerminated || pTrs->mAckTmrId != 0 || pTrs->mIsAccepted()) {
            pTrs->mDoDelete = uTrue;
            return sipRtn_OK;
        }
    }

    SipTrsTpData* pTpData = mFindTpData(pTrs->mTpId);
    // Not being on a list is no error here: mDeleteTpData takes the transactions of a closed
    // transport off their list and lets them live on.
    if (pTpData == nullptr || !pTrs->mIsInTpList) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mDeleteTrs] Trs(%d) not on a list of Tp(%d)",
             (int)pTrs->mTrsIdx, (int)pTrs->mTpId);
    } else {
        SipRtn r = mUnlinkInTp(pTpData, pTrs);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mDeleteTrs] mUnlinkInTp fail");
            return r;
        }
    }
    // On a failure the transaction is already off its list, with the flag cleared, so a second
    // attempt skips the unlinking and goes on from here.
    SipRtn r = pTrs->mTerm();
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mDeleteTrs] SipTrs(%d)->mTerm() fail",
             (int)pTrs->mTrsIdx);
        return r;
    }
    // mOwnByeNum counts the living transactions marked with mEndsFork. It is raised where the mark
    // is set, in mEndStray2xx and sipTrsEndsFork, and lowered only here.
    if (pTrs->mEndsFork)
        mOwnByeNum--;
    pTrs->mDropText();
    pTrs->mDropSaved();
    pTrs->mDropTyped();
    mReAckPool.mGive(pTrs->mReAckBlk);
    pTrs->mReAckBlk = 0;
    if (pTrs->mTrsPIDEntry != nullptr) {
        SipTrsPIDEntry* e = pTrs->mTrsPIDEntry;
        // Fetched before the entry is removed, for the log line should the removal fail.
        const xuc8*     cell = static_cast<const xuc8*>(e->mUserPtr);
        if (!sipTrsKeyRemove(mTrsPID, mKeyStore, e)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mDeleteTrs] mTrsPID->mReset(key=%s) fail(%s)",
                 cell != nullptr ? genUtilGetHexDump(SipTrsKeyStore::sBytes(cell),
                                                     SipTrsKeyStore::sLen(cell), uFalse)
                                 : "",
                 errorData.string);
            return sipRtn_InternalErr;
        }
        pTrs->mTrsPIDEntry = nullptr;
    }
    // The slot is given back last: up to this point the id still finds the record, and afterwards
    // the next creation may use both for another transaction.
    if (!mTrsUID->mReset((xi32)pTrs->mTrsIdx))
        return sipRtn_InternalErr;
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mDeleteTrsCID(xui8 clusterId)
{
    for (xui32 pos = 0; pos < mTrsUID->mMaxBucketNum; pos++) {
        SipTrsUIDEntry* e = mTrsUID->mEntry[pos];
        // Every transaction of the given cluster id goes by force, whatever its state. The first
        // one that cannot be deleted ends the loop with its error, and those behind it stay.
        if (!e->mIsUsed || e->mBase.mTpInfo.mClusterId != clusterId)
            continue;
        SipRtn r = mDeleteTrs(&e->mBase, uTrue);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mDeleteTrsCID] mDeleteTrs() Fail(%s)",
                 STR_SipRtn(r));
            return r;
        }
    }
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mMakeCancelTrs(SipTrsId reqTrsId, void* pUserPtr, SipTrsId* pCancelTrsId)
{
    if (reqTrsId == 0 || pCancelTrsId == nullptr)
        return sipRtn_BadArg;
    SipTrs* pReq = mFindTrs(reqTrsId);
    if (pReq == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mMakeCancelTrs] Invalid TrsId(%d)",
             (int)reqTrsId);
        return sipRtn_NotExist;
    }
    SipTrs* pTrs = nullptr;
    // The CANCEL goes over the transport information of the request it cancels, since it has to
    // reach the same next hop as that request.
    SipRtn  r = mCreateTrs(pReq->mTpInfo, &pTrs, uTrue, pUserPtr);
    if (r != sipRtn_OK)
        return r;
    // The INVITE's values and, in a block of its own, its saved texts but
    // its Vias.
    pTrs->mMsgInfo = pReq->mMsgInfo;
    // The assignment above copied handles to text blocks that belong to the request. They are
    // cleared at once: kept, both transactions would give the same blocks back when they are
    // deleted.
    pTrs->mMsgInfo.mTextBlk = 0;
    pTrs->mMsgInfo.mViaCnt = 0;
    pTrs->mMsgInfo.mRouteCnt = 0;
    pTrs->mMsgInfo.mAddrCnt = 0;
    pTrs->mMsgInfo.mTypedBlk = 0;
    pTrs->mMsgInfo.mTypedLen = 0;
    SipStartLineValue sl;
    pReq->mSavedStartLine(&sl);
    // The start line keeps the request's URI and changes only the method, as a CANCEL must have
    // the same Request-URI as what it cancels.
    sl.u.mRequest.mMethod = sipMethod_CANCEL;
    // The request's texts and typed values are copied into blocks of the new transaction, then the
    // changed start line is kept over the copied one. If any step fails, the half-filled
    // transaction is deleted by force and the caller gets no id.
    if ((r = pTrs->mCopySavedOf(*pReq)) != sipRtn_OK || (r = pTrs->mCopyTypedOf(*pReq)) != sipRtn_OK ||
        (r = pTrs->mKeepTyped(sl, nullptr, nullptr, nullptr)) != sipRtn_OK) {
        mDeleteTrs(pTrs, uTrue);
        return r;
    }
    // Only the method changes; the sequence number stays that of the request, by which the peer
    // relates the CANCEL to it.
    pTrs->mMsgInfo.mCSeq.mMethod = sipMethod_CANCEL;
    pTrs->mOrigReq = pReq->mTrsIdx;
    pTrs->mUserType = pReq->mUserType;
    *pCancelTrsId = pTrs->mTrsIdx;
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mDeleteTopVia(SipMsgId msgId)
{
    if (msgId == 0)
        return sipRtn_BadArg;
    // Index 0 is the topmost Via, in an answer the one this side wrote on the request. sRecv
    // removes it before a user sees the answer, when mDoViaControl is on.
    SipRtn r = sipMsgDelValue(msgId, sipMsgPDU_Via, 0);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mDeleteTopVia] sipMsgDelValue() Fail(%s)",
             STR_SipRtn(r));
    return r;
}

// --- Matching keys ------------------------------------------------------------------------

// mTrsKey from a message: the message type, method and status, then the key.
// A lookup writes ACK (and, for a CANCEL lookup, CANCEL) as INVITE; an
// insertion writes the method as it is and refuses a response. An ACK
// lookup without the cookie leaves the To tag out of the key and its To
// value in *pAckTo.
SipRtn SipTrsEntity::sBuildKey(SipMsgId msgId, Boolean isCancel, Boolean isClient,
                               Boolean isInsert, const xc8* who, SipToValue* pAckTo)
{
    // The key is left in this member, not returned: mFindTrs reads it right after, and
    // mCtrlRecvMsg may have mSetPID store the same bytes. Cleared first, so that a type of 0 means
    // that no key was built, whichever return was taken.
    memset(&mTrsKey, 0, sizeof(mTrsKey));
    SipMsgType msgType;
    SipRtn     r = sipMsgGetMsgType(msgId, &msgType);
    if (r != sipRtn_OK)
        return r;
    SipMethod method = (SipMethod)0;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    r = sipMsgGetType(msgId, &method, &cls, &code);
    if (r != sipRtn_OK)
        return r;
    SipViaValue via;
    // Only the top Via counts: it belongs to the hop that this transaction is with.
    r = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0);
    if (r != sipRtn_OK)
        return r;
    mTrsKey.mMsgType = msgType;
    mTrsKey.mMethod = method;
    mTrsKey.mStatusCode = code;

    if (isInsert && msgType == sipMsgType_Response) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSetPID] Msg(%" PRIu64 ") is Response!",
             (uint64_t)msgId);
        return sipRtn_InvalidMsg;
    }

    Boolean hasBranch = (via.bit_mask & SipViaValue_branch_present) ? uTrue : uFalse;
    if (hasBranch && isCookie(via.mBranch)) {
        xui32 m = (xui32)method;
        // An INVITE and the ACK of its failure share a branch, so an ACK looked up as INVITE finds
        // the INVITE's transaction. A CANCEL does so only when the caller asks for what it
        // cancels; otherwise its own method stays and a repeated CANCEL finds the CANCEL's own
        // transaction.
        if (!isInsert && (method == sipMethod_ACK || (isCancel && method == sipMethod_CANCEL)))
            m = (xui32)sipMethod_INVITE;
        int over = cookieKey(via, m, isClient, &mTrsKey);
        if (over == 0)
            return sipRtn_OK;
        // The peer's branch and sent-by too long for a key: its refusal is
        // counted.
        if (over == 1)
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
                 "SipTrsEntity::mSetPID] Invalid Key Size(%d) + Method(%d) > xsizeof(mTrsKey.mKey)",
                 (int)mTrsKey.mKeySize, 4);
        else if (over == 2)
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
                 "SipTrsEntity::mSetPID] Invalid Key Size(%d) + SentByLen(%d) > xsizeof(mTrsKey.mKey)",
                 (int)mTrsKey.mKeySize,
                 (int)(strnlen(via.mSentBy.mHost.mValue, sizeof(via.mSentBy.mHost.mValue) - 1) + sizeof(xui16)));
        else
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
                 "SipTrsEntity::mSetPID] Invalid Key Size(%d) + IsClient(%d) > xsizeof(mTrsKey.mKey)",
                 (int)mTrsKey.mKeySize, 4);
        // The key bytes are half written at this point; type 0 keeps mCtrlRecvMsg from taking them
        // for the key of this message.
        mTrsKey.mType = (SipTrsKeyType)0;
        return sipRtn_NotSupport;
    }

    // An answer repeats the Via this side wrote, and that carries the cookie. One without it
    // cannot belong to a request of this side's and is not matched by other headers.
    if (msgType == sipMsgType_Response) {
        if (!hasBranch)
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s] Branch does not exist(%s)", who,
                 STR_SipMsgType(msgType));
        else
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
                 "%s] Invalid Msg Type: Response msg must have Magic Cookie", who);
        return sipRtn_InvalidMsg;
    }
    // A request without a branch is matched the RFC 2543 way, like one whose
    // branch lacks the cookie: the empty key would hold only one of them.
    bool isAck = !isInsert && method == sipMethod_ACK;
    bool asInvite = isAck || (!isInsert && isCancel && method == sipMethod_CANCEL);
    // Only the lookup of an ACK passes a place for the To value, since only there may the tag be
    // missing from the key of the INVITE. In all other cases the tag is part of the key.
    r = sMakeNoMCKey(msgId, &mTrsKey, asInvite, isAck ? pAckTo : nullptr);
    // A value of the peer's too long for the key: its refusal is counted.
    if (r != sipRtn_OK)
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s] mMakeTrsKey4NoMC() Fail(%s)", who, STR_SipRtn(r));
    return r;
}

SipRtn SipTrsEntity::mMakeTrsKey4NoMC(SipMsgId msgId, SipTrsMsgKey* pMsgKey)
{
    return sMakeNoMCKey(msgId, pMsgKey, false, nullptr);
}

// asInvite: the key of the INVITE that a CANCEL or an ACK names, its CSeq
// method written as INVITE (RFC 3261 9.2, 17.2.3). pTo: the To value is
// read there and its tag left out of the key.
SipRtn SipTrsEntity::sMakeNoMCKey(SipMsgId msgId, SipTrsMsgKey* pMsgKey, bool asInvite,
                                  SipToValue* pTo)
{
    // The parts are appended at the key's present size, so the caller must hand in a cleared one;
    // sBuildKey does so with its memset.
    if (msgId == 0 || pMsgKey == nullptr)
        return sipRtn_BadArg;
    SipCallIdValue callId;
    SipRtn         r = sipMsgGetValue(msgId, sipMsgPDU_CallId, callId, sizeof(callId), 0);
    if (r != sipRtn_OK)
        return r;
    SipFromValue from;
    if ((r = sipMsgGetValue(msgId, sipMsgPDU_From, &from, sizeof(from), 0)) != sipRtn_OK)
        return r;
    SipToValue  ownTo;
    // Either the caller's value or a local one is filled. Which of the two it is also decides
    // further down whether the To tag goes into the key.
    SipToValue& to = pTo != nullptr ? *pTo : ownTo;
    if ((r = sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0)) != sipRtn_OK)
        return r;
    // CSeq and Via are taken as raw text, not as decoded values: a retransmission repeats the
    // request byte for byte, so its text is enough to recognise it.
    xc8            cseqName[] = "CSeq";
    xc8            viaName[] = "Via";
    SipMsgHdrValue cseq{nullptr, 0};
    if ((r = sipMsgGetHdrValue(msgId, cseqName, &cseq, 0)) != sipRtn_OK)
        return r;
    SipMsgHdrValue via{nullptr, 0};
    if ((r = sipMsgGetHdrValue(msgId, viaName, &via, 0)) != sipRtn_OK)
        return r;
    SipStartLineValue sl;
    if ((r = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0)) != sipRtn_OK)
        return r;
    // A Request-URI that does not fit into this buffer ends the key with the encoder's own error,
    // before any part has been appended.
    xc8   uri[128];
    xui32 uriLen = 0;
    r = sipMsgEncodeSipUri(&sl.u.mRequest.mUri, uri, sizeof(uri), &uriLen);
    if (r != sipRtn_OK)
        return r;

    auto fail = [&](const xc8* what, xui32 len) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrsEntity::mMakeTrsKey4NoMC] Invalid Key Size(%d) + %s(%d) + 1 >= xsizeof(pMsgKey->mKey)",
             (int)pMsgKey->mKeySize, what, (int)len);
        return sipRtn_NotSupport;
    };
    // The key is the sequence R URI, C Call-ID, S CSeq, V Via, then F and T with the tags where
    // there are any. An absent tag adds not even its letter, so it differs from an empty one.
    if (!appendPart(pMsgKey, 'R', uri, uriLen))
        return fail("reqUriLen", uriLen);
    xui32 cl = (xui32)strnlen(callId, sizeof(callId) - 1);
    if (!appendPart(pMsgKey, 'C', callId, cl))
        return fail("CallIdLen", cl);
    static const xc8 kInvite[] = "INVITE";
    // For an ACK or a CANCEL the method is cut off the CSeq text and INVITE put in its place
    // through the tail; otherwise the whole text is used and the tail is empty.
    xui32            sLen = asInvite ? cseqNumberLen(cseq.mValue, cseq.mLength) : cseq.mLength;
    xui32            tailLen = asInvite ? (xui32)sizeof(kInvite) - 1 : 0;
    if (!appendPart(pMsgKey, 'S', cseq.mValue, sLen, kInvite, tailLen))
        return fail("CSeq Len", sLen + tailLen);
    if (!appendPart(pMsgKey, 'V', via.mValue, via.mLength))
        return fail("ViaLen", via.mLength);
    if (from.bit_mask & SipFromTo_tag_present) {
        xui32 tl = (xui32)strnlen(from.mTag, sizeof(from.mTag) - 1);
        if (!appendPart(pMsgKey, 'F', from.mTag, tl))
            return fail("FromTag", tl);
    }
    // The INVITE that opens a dialog comes without a To tag, while its ACK carries the one from
    // the answer. Put into the key of an ACK lookup, that tag would keep the ACK from ever finding
    // its INVITE.
    if (pTo == nullptr && (to.bit_mask & SipFromTo_tag_present)) {
        xui32 tl = (xui32)strnlen(to.mTag, sizeof(to.mTag) - 1);
        if (!appendPart(pMsgKey, 'T', to.mTag, tl))
            return fail("ToTag", tl);
    }
    pMsgKey->mType = sipTrsKeyTypeNoMC;
    pMsgKey->mKey[pMsgKey->mKeySize] = 0;
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mFindTrs(SipMsgId msgId, SipTrsId* pTrsId, Boolean isCancel,
                              Boolean isClient)
{
    if (msgId == 0 || pTrsId == nullptr)
        return sipRtn_BadArg;
    SipToValue ackTo;
    SipRtn     r = sBuildKey(msgId, isCancel, isClient, uFalse, "SipTrsEntity::mFindTrs", &ackTo);
    if (r != sipRtn_OK)
        return r;
    // Both facts are noted before the lookup, since they decide on the second attempt and on the
    // check of the To tag below.
    bool      ackNoMC = mTrsKey.mType == sipTrsKeyTypeNoMC && mTrsKey.mMethod == sipMethod_ACK;
    SipTrsPIDEntry* e = sipTrsKeyFind(mTrsPID, mTrsKey.mKey, mTrsKey.mKeySize);
    // A re-INVITE's key holds the dialog's To tag, which its ACK carries too.
    if (e == nullptr && ackNoMC && (ackTo.bit_mask & SipFromTo_tag_present)) {
        xui32 tl = (xui32)strnlen(ackTo.mTag, sizeof(ackTo.mTag) - 1);
        // The first attempt looks for a key that ends with the From tag, as a first INVITE has it.
        // The second adds T and the tag to the same bytes, which gives the key of an INVITE sent
        // inside the dialog.
        if (!appendPart(&mTrsKey, 'T', ackTo.mTag, tl))
            return sipRtn_NotExist;
        mTrsKey.mKey[mTrsKey.mKeySize] = 0;
        e = sipTrsKeyFind(mTrsPID, mTrsKey.mKey, mTrsKey.mKeySize);
    }
    if (e == nullptr)
        return sipRtn_NotExist;
    // The index holds ids, not pointers, so a hit is looked up in the transaction table as well.
    SipTrs* pTrs = mFindTrs(e->mBase);
    if (pTrs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mFindTrs] SipTrsUID->mFind(SipTrsId=%d) fail(%s)",
             (int)e->mBase, errorData.string);
        return sipRtn_NotExist;
    }
    // Without the cookie the key alone cannot tell the ACK of a failure from that of a 2xx with
    // the same headers. The To tag this side put into its failure decides.
    if (ackNoMC && !ackAnswers(pTrs, ackTo)) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
             "SipTrsEntity::mFindTrs] ACK without Magic Cookie does not answer Trs(%d)",
             (int)pTrs->mTrsIdx);
        return sipRtn_NotExist;
    }
    // A CANCEL can only cancel an INVITE received from the peer. A client transaction or another
    // method under that key counts as not found.
    if (isCancel && (pTrs->mIsClientTrs || pTrs->mMsgInfo.mMethod != sipMethod_INVITE))
        return sipRtn_NotExist;
    // An INVITE already answered with 2xx can no longer be cancelled, so its CANCEL is treated
    // like one that names nothing.
    if (isCancel && pTrs->mTrsState == sipTrsStateTerminated && pTrs->mIsNormTerm) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
             "SipTrsEntity::mFindTrs] Canceld Trs was found, but this transaction already terminated by 2XX");
        return sipRtn_NotExist;
    }
    *pTrsId = pTrs->mTrsIdx;
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mSetPID(SipTrsId trsId, SipMsgId msgId)
{
    if (trsId == 0 || msgId == 0)
        return sipRtn_BadArg;
    SipTrs* pTrs = mFindTrs(trsId);
    if (pTrs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSetPID] Invalid trsId(%ld)", (long)trsId);
        return sipRtn_NotExist;
    }
    // Keyed once its request is final: what the loop check compares a
    // request that comes back with (a CANCEL is never checked).
    if (pTrs->mIsClientTrs && pTrs->mMsgInfo.mMethod != sipMethod_CANCEL)
        pTrs->mRouteDigest = routeDigest(msgId, 0);
    // With the bit set, the key left by sRecv's failed lookup is stored as it is. That lookup does
    // not rewrite a CANCEL, and an ACK never comes here, so it equals an insertion key. It was
    // also taken before the rport was filled into the Via, as retransmissions will carry it. Its
    // absence from the index was found by that lookup, so the duplicate check is skipped as well.
    if (!(bit_mask & 1)) {
        SipRtn r = sBuildKey(msgId, uFalse, pTrs->mIsClientTrs, uTrue, "SipTrsEntity::mSetPID",
                             nullptr);
        if (r != sipRtn_OK)
            return r;
        // Two transactions under one key would leave the older one out of reach of its own
        // messages, so the second is refused.
        if (sipTrsKeyFind(mTrsPID, mTrsKey.mKey, mTrsKey.mKeySize) != nullptr)
            return sipRtn_Exist;
    }
    // The transaction receives the pointer to its entry, through which mDeleteTrs removes the key
    // again without searching for it.
    if (sipTrsKeyAdd(mTrsPID, mKeyStore, mTrsKey.mKey, mTrsKey.mKeySize, pTrs->mTrsIdx,
                     &pTrs->mTrsPIDEntry) != sipRtn_OK) {
        // The transaction stays whole (slot, list, timers): its caller ends it.
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSetPID] mTrPID->mSet(key=%s) fail(%s)",
             genUtilGetHexDump(mTrsKey.mKey, mTrsKey.mKeySize, uFalse), errorData.string);
        return sipRtn_NotAlloc;
    }
    return sipRtn_OK;
}

// --- SIP users ----------------------------------------------------------------------------

SipRtn SipTrsEntity::mRecvCallBack(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo,
                                   xc8* pEncMsg, xui32 encMsgLen)
{
    SipUserSelectFn select = mEntity->mPlugInFn;
    // Without a select function there is only one user, and everything goes to it with the
    // entity's own user pointer. If it has no handler, the message is dropped and the result is
    // still OK.
    if (select == nullptr) {
        if (mTrsRecvFn != nullptr)
            mTrsRecvFn(mEntity, trsId, msgId, tpInfo, pEncMsg, encMsgLen, mEntity->mUserPtr);
        return sipRtn_OK;
    }
    SipMethod method = (SipMethod)0;
    xui16     code = 0;
    SipRtn    r = sipMsgGetType(msgId, &method, nullptr, &code);
    if (r != sipRtn_OK)
        return r;
    SipUserType owner;
    if (trsId != 0) {
        SipTrs* pTrs = mFindTrs(trsId);
        if (pTrs == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mRecvCallBack] mFindTrs(%ld) Fail(%s)",
                 (long)trsId, errorData.string);
            return sipRtn_NotExist;
        }
        // A transaction remembers its user, so all its messages go to the same one. The select
        // function is asked only about messages that come without a transaction.
        owner = pTrs->mUserType;
    } else {
        owner = select(mEntity, 0, tpInfo, msgId);
    }
    // Status 0 marks a request. An ACK is left out, because no answer may ever be sent to it, not
    // even 501.
    Boolean isRequest = (code == 0 && method != sipMethod_ACK) ? uTrue : uFalse;

    auto notImple = [&](SipRtn sentRtn) {
        // A request nobody handles is still answered. The value passed in is what to return once
        // the 501 has gone out; if it did not, its own error is returned instead.
        SipRtn nr = mSendNotImpleMsg(trsId);
        if (nr != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mRecvCallBack] mSendNotImpleMsg() Fail(%s)",
                 STR_SipRtn(nr));
            return nr;
        }
        return sentRtn;
    };
    switch (owner) {
    case sipUserType_App:
        if (mTrsRecvFn == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mRecvCallBack] mTrsRecvFn is NULL");
            return sipRtn_InternalErr;
        }
        mTrsRecvFn(mEntity, trsId, msgId, tpInfo, pEncMsg, encMsgLen, mEntity->mUserPtr);
        return sipRtn_OK;
    case sipUserType_RegCore:
        if (mTrsRecvFn4RC != nullptr) {
            mTrsRecvFn4RC(mEntity, trsId, msgId, tpInfo, pEncMsg, encMsgLen, mUserPtr4RC);
            return sipRtn_OK;
        }
        // A missing handler is made up for by a 501 when the message is a request. An answer
        // cannot be refused that way, so it ends in an error.
        if (isRequest)
            return notImple(sipRtn_OK);
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrsEntity::mRecvCallBack] msgType is Response, And mTrsRecvFn4RC  is NULL");
        return sipRtn_InternalErr;
    case sipUserType_Dialog:
        if (mTrsRecvFn4D != nullptr) {
            mTrsRecvFn4D(mEntity, trsId, msgId, tpInfo, pEncMsg, encMsgLen, mUserPtr4D);
            return sipRtn_OK;
        }
        if (isRequest)
            return notImple(sipRtn_OK);
        // Leaves the switch for the common log line and the error below; so does an answer that
        // belongs to no known user.
        break;
    default:
        // A request for which no user was chosen gets its 501 too, but the caller is told
        // InvalParam and not OK, since the choice itself failed.
        if (isRequest)
            return notImple(sipRtn_InvalParam);
        break;
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc,
         "SipTrsEntity::mRecvCallBack] msgType is Response, And mTrsRecvFn4D  is NULL");
    return sipRtn_InternalErr;
}

SipRtn SipTrsEntity::mSendNotImpleMsg(SipTrsId trsId)
{
    if (trsId == 0)
        return sipRtn_BadArg;
    SipTrs* pTrs = mFindTrs(trsId);
    if (pTrs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSendNotImpleMsg] pTrs is NULL");
        return sipRtn_NotExist;
    }
    SipMsgId rsp = 0;
    // Status 501 with no reason given by the caller. The builder works from the request that the
    // transaction saved, so it needs no message here.
    SipRtn   r = pTrs->mMakeResponse(501, &rsp, nullptr);
    if (r != sipRtn_OK)
        return r;
    // The builder leaves the To as it came; the stack answers as a UAS here.
    if (mEntity->mMsgValEntity != nullptr && (r = mEntity->mMsgValEntity->mTagTo(rsp)) != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSendNotImpleMsg] To tag not added(%s)",
             STR_SipRtn(r));
    r = pTrs->mSend(rsp, uFalse, nullptr, nullptr, nullptr, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSendNotImpleMsg] mSend(%ld) Fail(%s)",
             (long)rsp, STR_SipRtn(r));
        // Our own message: nobody else knows of it.
        sipMsgDelete(rsp);
        return r;
    }
    r = mDeleteTrs(pTrs, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSendNotImpleMsg] mDeleteTrs() Fail(%s)",
             STR_SipRtn(r));
        return r;
    }
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mEventCallBack(SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent event,
                                    SipTrsState state, SipMsgId msgId)
{
    SipUserSelectFn select = mEntity->mPlugInFn;
    if (select == nullptr) {
        // Unlike for messages, a missing event handler is an error even when there is only one
        // user.
        if (mTrsEventFn == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mEventCallBack] mTrsEventFn is NULL");
            return sipRtn_InternalErr;
        }
        mTrsEventFn(mEntity, trsId, tpInfo, event, state, mEntity->mUserPtr);
        return sipRtn_OK;
    }
    SipUserType owner;
    if (trsId != 0) {
        SipTrs* pTrs = mFindTrs(trsId);
        if (pTrs == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mEventCallBack] mFindTrs(%ld) Fail(%s)",
                 (long)trsId, errorData.string);
            return sipRtn_NotExist;
        }
        owner = pTrs->mUserType;
    } else if (msgId != 0) {
        // The message serves only to let the select function name a user when the event has no
        // transaction. It is not passed on to the handler.
        owner = select(mEntity, 0, tpInfo, msgId);
    } else {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mEventCallBack] trsId is 0, msgId is 0");
        return sipRtn_NotSupport;
    }
    SipTrsEventFn fn;
    void*         ptr;
    const xc8*    name;
    switch (owner) {
    case sipUserType_App:
        fn = mTrsEventFn;
        ptr = mEntity->mUserPtr;
        name = "mTrsEventFn";
        break;
    case sipUserType_RegCore:
        fn = mTrsEventFn4RC;
        ptr = mUserPtr4RC;
        name = "mTrsEventFn4RC";
        break;
    case sipUserType_Dialog:
        fn = mTrsEventFn4D;
        ptr = mUserPtr4D;
        name = "mTrsEventFn4D";
        break;
    default:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mEventCallBack] Invalid UserType(%d)",
             (int)owner);
        return sipRtn_InvalParam;
    }
    // Handler, user pointer and name were chosen together above, so the check and the call stand
    // only once for the three users.
    if (fn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mEventCallBack] %s is NULL", name);
        return sipRtn_InternalErr;
    }
    fn(mEntity, trsId, tpInfo, event, state, ptr);
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mTraceCallBack(SipTrsId trsId, SipTpInfo tpInfo, Boolean isSend,
                                    Boolean isRetrans, xc8* pEncMsg, xui32 encMsgLen,
                                    SipMsgId msgId)
{
    if (trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTraceCallBack]  trsId is NULL");
        return sipRtn_BadArg;
    }
    SipTrs* pTrs = mFindTrs(trsId);
    if (pTrs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTraceCallBack] mFindTrs(%ld) Fail(%s)",
             (long)trsId, errorData.string);
        return sipRtn_NotExist;
    }
    // The stack's own BYE has no user whose trace handler could take it, so its traffic goes to
    // the entity's trace for unusual messages.
    if (pTrs->mOwnBye) {
        sipUnusualTrace(mEntity, sipTraceOfSent(pEncMsg, encMsgLen, tpInfo, isSend, isRetrans));
        return sipRtn_OK;
    }
    // One member is filled anew for each call, and every field is set, so nothing remains of the
    // message before.
    mTraceInfo.mEncMsg = pEncMsg;
    mTraceInfo.mEncMsgLen = encMsgLen;
    mTraceInfo.mTpInfo = tpInfo;
    mTraceInfo.mIsSend = isSend;
    mTraceInfo.mIsRetrans = isRetrans;
    // The user pointer for traces is separate from that for messages and events;
    // sipTrsSetTrUserPtr sets it only as long as it has none.
    mTraceInfo.mUserPtr = pTrs->mUserPtr4Trace;
    SipTrsTraceFn fn = nullptr;
    if (mEntity->mPlugInFn == nullptr) {
        fn = mTrsTraceFn;
    } else {
        switch (pTrs->mUserType) {
        case sipUserType_App:
            fn = mTrsTraceFn;
            break;
        case sipUserType_RegCore:
            fn = mTrsTraceFn4RC;
            break;
        case sipUserType_Dialog:
            fn = mTrsTraceFn4D;
            break;
        default:
            break;
        }
    }
    // Tracing is optional: without a handler the message is not traced, and the caller still gets
    // OK.
    if (fn == nullptr) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTraceCallBack] no trace handler for %s",
             STR_SipUserType(pTrs->mUserType));
        return sipRtn_OK;
    }
    fn(mEntity, trsId, mTraceInfo, msgId);
    return sipRtn_OK;
}

// --- Receive path -------------------------------------------------------------------------

void SipTrsEntity::mTpRecvFn(SipEntity* pEntity, SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                             xui32 encMsgLen)
{
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr || msgId == 0 || pEncMsg == nullptr || encMsgLen == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrsEntity::mTpRecvFn] Bad argument (SipEntity*=%p, SipMsgId=%ld),pEncMsg*=%p, encMsgLen=%d",
             (void*)pEntity, (long)msgId, (void*)pEncMsg, (int)encMsgLen);
        return;
    }
    // sRecv has many returns, so the deletion stands here, after all of them. The handlers it
    // calls therefore have the message only for the time of the call.
    e->sRecv(msgId, tpInfo, pEncMsg, encMsgLen);
    SipRtn r = sipMsgDelete(msgId);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] sipMsgDelete(%ld) Fail(%s)",
             (long)msgId, STR_SipRtn(r));
}

// Every step of a receive but the final deletion of the message.
void SipTrsEntity::sRecv(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen)
{
    SipMsgType type;
    SipRtn     r = sipMsgGetMsgType(msgId, &type);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] sipMsgGetMsgType() Fail(%s)",
             STR_SipRtn(r));
        return;
    }
    // Every message is counted before anything may drop it, so the statistics also hold requests
    // that fail the validation and answers that match nothing.
    r = sipUtilStatUpdate(msgId, &mEntity->mStatValue, uTrue, uFalse, nullptr);
    // Fails only on a value of the peer's that does not read.
    if (r != sipRtn_OK)
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] sipUtilStatUpdate() Fail(%s)",
             STR_SipRtn(r));
    bool isResp = type == sipMsgType_Response;
    // Only requests are validated, before any transaction exists. There are three outcomes: the
    // check itself fails and the request is dropped, the check has sent an answer and the work is
    // done, or the request goes on to the lookup.
    if (!isResp && mEntity->mMsgValEntity != nullptr) {
        Boolean sendResp = uFalse;
        r = mEntity->mMsgValEntity->mMsgValCheck(msgId, tpInfo, &sendResp, pEncMsg, encMsgLen);
        if (r != sipRtn_OK) {
            sUnchecked.mAdd();
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] Msg Validation Check Fail(%s)",
                 STR_SipRtn(r));
            return;
        }
        if (sendResp) {
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] answered by the validation");
            return;
        }
    }

    // A Call-ID longer than the store reads is none this side sent: no
    // transaction takes the answer, or a forged one would end its request.
    if (isResp && !callIdReads(msgId)) {
        sNoTrsRsp.mAdd();
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] answer's Call-ID unreadable: dropped");
        return;
    }
    SipTrsId trsId = 0;
    // An answer is looked up among the requests this side sent, a request among those it received;
    // the last argument picks the side in the key.
    r = mFindTrs(msgId, &trsId, uFalse, isResp ? uTrue : uFalse);
    if (r != sipRtn_OK && r != sipRtn_NotExist && !isResp && mEntity->mMsgValEntity != nullptr) {
        // No key can be built for it, so no transaction can take it; an
        // ACK goes on as before.
        Boolean sendResp = uFalse;
        // Anything but DecodeErr means that the request has been dealt with there. DecodeErr lets
        // it go on to mCtrlRecvMsg without a key.
        if (mEntity->mMsgValEntity->mUnkeyedAnswer(msgId, tpInfo, pEncMsg, encMsgLen, &sendResp) !=
            sipRtn_DecodeErr)
            return;
    }
    Boolean looped = uFalse;
    if (r != sipRtn_OK) {
        Boolean isContinue = uFalse;
        SipTrs* pNew = nullptr;
        // Creates the server transaction for a new request and deals itself with stray answers and
        // with an ACK. Afterwards a transaction together with isContinue means to go on; a
        // transaction without it is one that failed halfway and has to be removed here.
        mCtrlRecvMsg(msgId, &isContinue, tpInfo, pEncMsg, encMsgLen, &pNew, &looped);
        if (pNew != nullptr && !isContinue) {
            r = mDeleteTrs(pNew, uTrue);
            if (r != sipRtn_OK)
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] mDeleteTrs(Forced) Fail(%s)",
                     STR_SipRtn(r));
        }
        if (pNew == nullptr || !isContinue)
            return;
        trsId = pNew->mTrsIdx;
    }

    // Looked up by id for both ways of getting here, the found transaction and the new one.
    SipTrs* pTrs = mFindTrs(trsId);
    if (pTrs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] pTrs is NULL");
        return;
    }
    Boolean isPass = uFalse;
    Boolean doRetrans = uFalse;
    // Runs the message through the transaction's state machine. isPass comes back true for a
    // message that is new to the user and false for a retransmission; doRetrans tells that the
    // message stored last was sent out again.
    if (pTrs->mCtrlMsg(msgId, uTrue, &isPass, &doRetrans) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrsEntity::mTpRecvFn] SipTrs->mCtrlMsg(SipMsgId=%ld, receviedMsg) fail", (long)msgId);
        return;
    }
    r = mTraceCallBack(trsId, tpInfo, uFalse, isPass ? uFalse : uTrue, pEncMsg, encMsgLen, msgId);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] mTraceCallBack() Fail(%s)",
             STR_SipRtn(r));
    // The trace handler just called may have ended the transaction, hence the comparison of the
    // pointer. The text traced now is the stored one that went out again, over the new transport
    // if it was changed since.
    if (doRetrans && mFindTrs(trsId) == pTrs) {
        r = mTraceCallBack(trsId, pTrs->mIsChgTp ? pTrs->mTpInfo : tpInfo, uTrue, uTrue,
                           pTrs->mEncText(), pTrs->mEncMsgLen, msgId);
        if (r != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] mTraceCallBack() Fail(%s)", STR_SipRtn(r));
    }
    if (!isPass) {
        // A retransmission goes no further than this counter; no user sees it, except that a 2xx
        // still owed its ACK is ended by the stack.
        mEntity->mStatValue.mGeneral.mRetransR++;
        // A 2xx again, its owner having let go of it without its ACK.
        if (isResp && sAckOwed(trsId, msgId))
            mEndStray2xx(trsId, msgId, tpInfo);
    } else if (looped) {
        sAnswerLoop(pTrs);
        return;
    } else if (pTrs->mOwnBye) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] Trs(%d): answer to the stack's own BYE",
             (int)pTrs->mTrsIdx);
    } else if (pTrs->mUserType == sipUserType_None && pTrs->mDoDelete) {
        // Its user let go: the ACK of any 2xx is the stack's own, and so is
        // the end of the dialog it opens, another fork's first 2xx too.
        if (isResp && pTrs->mIsClientTrs && pTrs->mTrsState != sipTrsStateProceeding)
            lateAnswer(pTrs);
        // Only the first failure comes here, since its copies are no longer passed on; the
        // transaction keeps the ACK sent now and answers them with it. Where mIsProcessACK is set,
        // the ACK is not this branch's to send.
        if (isResp && pTrs->mIsClientTrs && pTrs->mIsInvite() && pTrs->mTrsState == sipTrsStateCompleted &&
            !pTrs->mIsProcessACK)
            ackFailure(pTrs, msgId);
        if (isResp && pTrs->mIsClientTrs && pTrs->m2XXRcvd)
            mEndStray2xx(trsId, msgId, tpInfo);
    } else if (mTrsRecvFn != nullptr) {
        // Only answers lose their top Via, and only if the stack manages the Vias itself. If it
        // cannot be removed, the user is not given the answer, as it would see a Via that is not
        // its own.
        if (mDoViaControl && isResp && (r = mDeleteTopVia(msgId)) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] mDeleteTopVia() Fail(%s)",
                 STR_SipRtn(r));
            return;
        }
        SipTrsId  userId = trsId;
        SipMethod method = (SipMethod)0;
        xui16     code = 0;
        sipMsgGetType(msgId, &method, nullptr, &code);
        // The ACK of a 2xx should have a branch of its own, but some peers reuse the INVITE's and
        // so meet the INVITE's transaction, which ended with that 2xx. Passed on with id 0, it
        // reaches the user like any ACK of a 2xx, without a transaction.
        if (!isResp && method == sipMethod_ACK && pTrs->mIsNormTerm && !pTrs->mIsClientTrs) {
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpRecvFn] 2XX ACK has same branch with INVITE");
            userId = 0;
        }
        // mEndStray2xx writes here the id of the message it dealt with. Cleared before the handler
        // runs, it shows afterwards whether the handler had this very 2xx ended, so that no second
        // ACK and BYE are sent.
        mEndedMsg = 0;
        r = mRecvCallBack(userId, msgId, pTrs->mTpInfo, pEncMsg, encMsgLen);
        // Another fork's 2xx whose owner cannot take it, or a 2xx its
        // owner let go of without its ACK, unless the owner had it ended.
        if (isResp && method == sipMethod_INVITE && code >= 200 && code <= 299 && mEndedMsg != msgId &&
            (r != sipRtn_OK || sAckOwed(trsId, msgId)))
            mEndStray2xx(trsId, msgId, tpInfo);
    }
    // The handlers may have ended it, or even reused its slot.
    pTrs = mFindTrs(trsId);
    // Without force: only a transaction already terminated and given up by its user is removed at
    // this point.
    if (pTrs != nullptr && pTrs->mTrsState == sipTrsStateTerminated && pTrs->mDoDelete)
        mDeleteTrs(pTrs, uFalse);
}

SipRtn SipTrsEntity::mCtrlRecvMsg(SipMsgId msgId, Boolean* pIsContinue, SipTpInfo tpInfo,
                                  xc8* pEncMsg, xui32 encMsgLen, SipTrs** ppTrs, Boolean* pIsLooped)
{
    *pIsContinue = uFalse;
    *ppTrs = nullptr;
    if (pIsLooped != nullptr)
        *pIsLooped = uFalse;
    // The key of the failed lookup, when it got that far.
    bool      haveKey = mTrsKey.mType != 0;
    SipMethod method = (SipMethod)0;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    SipRtn    r = sipMsgGetType(msgId, &method, &cls, &code);
    if (r != sipRtn_OK)
        return r;
    // A status other than 0 means an answer, and every path of this block ends in NotExist: no
    // transaction is ever created for one.
    if (code != 0) {
        if (method == sipMethod_INVITE && code >= 200 && code <= 299) {
            // No INVITE this side keeps (timer M past, or never sent): only
            // a dialog that holds it may answer it, with its ACK again.
            SipUserType owner = sipUserType_App;
            // Without a transaction nobody remembers the owner, so the select function is asked;
            // without such a function it is the application.
            if (mEntity->mPlugInFn != nullptr)
                owner = mEntity->mPlugInFn(mEntity, 0, tpInfo, msgId);
            void*           ptr = nullptr;
            SipTrsRecvMsgFn fn = mTrsRecvFn != nullptr ? sReceiverOf(owner, &ptr) : nullptr;
            if (fn != nullptr)
                fn(mEntity, 0, msgId, tpInfo, pEncMsg, encMsgLen, ptr);
            else
                mDropStray2xx();
        } else if (method == sipMethod_INVITE && code >= 300 && code <= 699) {
            // An unmatched failure is acknowledged only when this switch is on. The ACK would stop
            // the callee's retransmissions, but mAckStrayNon2xx sends it only for a branch of this
            // side's own.
            if (mIsSendNon2XXACK4NoTrs)
                mAckStrayNon2xx(msgId, tpInfo);
        } else {
            sNoTrsRsp.mAdd();
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
                 "SipTrsEntity::mCtrlRecvMsg] Not Exist Transaction, method(%d:%s), rspClass(%d:%s), rspCode(%d)",
                 (int)method, STR_SipMethod(method, uTrue), (int)cls, STR_SipRspCls(cls), (int)code);
        }
        return sipRtn_NotExist;
    }
    // An ACK that found no transaction is normally that of a 2xx, which has its own branch and is
    // handled by the dialog's user. It is passed on with id 0, and no transaction is made, since
    // an ACK is never answered.
    if (method == sipMethod_ACK) {
        if (mTrsRecvFn != nullptr)
            mRecvCallBack(0, msgId, tpInfo, pEncMsg, encMsgLen);
        return sipRtn_OK;
    }

    SipTrs* pTrs = nullptr;
    if ((r = mCreateTrs(tpInfo, &pTrs, uFalse, nullptr)) != sipRtn_OK) {
        // Never silence: the sender is told to come back later.
        Boolean sent = uFalse;
        if (mEntity->mMsgValEntity != nullptr)
            mEntity->mMsgValEntity->mNoTrsAnswer(msgId, tpInfo, pEncMsg, encMsgLen, &sent);
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "CtrlRecvMsg] Recv Request(MsgObjRef=%ld). mCreateTrs fail: %s",
             (long)msgId, sent ? "503 sent" : "dropped");
        return sipRtn_NotAlloc;
    }
    *ppTrs = pTrs;
    pTrs->mIsClientTrs = uFalse;
    SipViaValue via;
    if ((r = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0)) != sipRtn_OK)
        return r;
    // An rport without a value asks for answers to the port the request really came from. It is
    // written into the message before mSaveMsgInfo, so that the answers built from the saved Via
    // carry it.
    if (via.bit_mask & SipViaValue_rport_present) {
        via.mRPort = pTrs->mTpInfo.mRemoteAddr.mPort;
        if ((r = sipMsgChgValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0)) != sipRtn_OK)
            return r;
    }
    if ((r = pTrs->mSaveMsgInfo(msgId, uTrue)) != sipRtn_OK) {
        // Never silence: the request is answered from its own text.
        Boolean sent = uFalse;
        if (mEntity->mMsgValEntity != nullptr)
            mEntity->mMsgValEntity->mUnkeptAnswer(msgId, tpInfo, pEncMsg, encMsgLen, r, &sent);
        return r;
    }
    // The lookup's key stands only for this insertion; user code below
    // must find the flag clear, or its own keys would be this message's.
    if (haveKey)
        bit_mask |= 1u;
    r = mSetPID(pTrs->mTrsIdx, msgId);
    bit_mask &= ~1u;
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mCtrlRecvMsg] mSetPID(trsId:%d, msgId:%ld) Fail(%s)",
             (int)pTrs->mTrsIdx, (long)msgId, STR_SipRtn(r));
        return r;
    }
    if (pTrs->mMsgInfo.mMsgType == sipMsgType_Request)
        pTrs->mIsSetVia = uTrue;
    // The transaction stays keyed, so the loop's retransmissions meet the
    // answer instead of a new transaction.
    if (method != sipMethod_CANCEL && sLooped(msgId, method, via, tpInfo)) {
        if (pIsLooped != nullptr)
            *pIsLooped = uTrue;
        *pIsContinue = uTrue;
        return sipRtn_OK;
    }
    SipTrsId id = pTrs->mTrsIdx;
    if (mEntity->mPlugInFn != nullptr) {
        SipUserType u = mEntity->mPlugInFn(mEntity, 0, tpInfo, msgId);
        // The select function may have ended it.
        if (mFindTrs(id) != pTrs) {
            *ppTrs = nullptr;
            return sipRtn_NotExist;
        }
        // Any other choice leaves the transaction with the user type it started with, and
        // mRecvCallBack then answers the request with 501.
        if (u == sipUserType_App || u == sipUserType_RegCore || u == sipUserType_Dialog)
            pTrs->mUserType = u;
    } else {
        pTrs->mUserType = sipUserType_App;
    }
    *pIsContinue = uTrue;
    return sipRtn_OK;
}

// A request that holds a Via this entity wrote for a client transaction
// still under way, and names the same request routed the same way, has come
// back: a loop (RFC 3261 16.3 step 4). Routed another way (a new Route,
// none), it is a spiral: a new request like any other. A key lookup per Via
// with the cookie; the comparison only on a hit.
bool SipTrsEntity::sLooped(SipMsgId msgId, SipMethod method, const SipViaValue& top, const SipTpInfo& tp)
{
    xui32 n = 0;
    if (sipMsgGetHdrValueCount(msgId, const_cast<xc8*>("Via"), &n) != sipRtn_OK)
        return false;
    // One value and one key serve all passes of the loop. The key is local, because mTrsKey may
    // still hold the key of the received request.
    SipViaValue  other;
    SipTrsMsgKey k;
    for (xui32 i = 0; i < n; i++) {
        // The top Via was already decoded by the caller; only those below it are read here.
        const SipViaValue* v = &top;
        if (i > 0) {
            // Beyond a Via that does not read nothing can be said, so the request is treated as
            // new.
            if (sipMsgGetValue(msgId, sipMsgPDU_Via, &other, sizeof(other), i) != sipRtn_OK)
                return false;
            v = &other;
        }
        // The key is built as mSetPID built it for the request this side sent, on the client side.
        // It uses only branch and sent-by of a Via, so a received or rport parameter added on the
        // way does not matter. A Via without the cookie is passed over, not taken as the end.
        if (!(v->bit_mask & SipViaValue_branch_present) || !isCookie(v->mBranch) ||
            cookieKey(*v, (xui32)method, true, &k) != 0)
            continue;
        SipTrsPIDEntry* e = sipTrsKeyFind(mTrsPID, k.mKey, k.mKeySize);
        if (e == nullptr)
            continue;
        SipTrs* c = mFindTrs(e->mBase);
        // A hit on the key is not enough, as a request routed anew carries the same Via. A
        // transaction in Completed or Terminated has its answer already, so a request arriving now
        // is no longer held up by it.
        if (c == nullptr || !c->mIsClientTrs || c->mTrsState == sipTrsStateCompleted ||
            c->mTrsState == sipTrsStateTerminated || !namesSentRequest(c, msgId, tp))
            continue;
        // The peer's own routing, answered: no fault of the node.
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "SipTrsEntity::sLooped] request of Trs(%d) came back: 482",
             (int)c->mTrsIdx);
        return true;
    }
    return false;
}

// The answer to a looped request, on its own server transaction, which
// then ends by itself: no user hears of it.
void SipTrsEntity::sAnswerLoop(SipTrs* pTrs)
{
    SipMsgId rsp = 0;
    SipRtn   r = pTrs->mMakeResponse(482, &rsp, nullptr);
    if (r == sipRtn_OK) {
        if (mEntity->mMsgValEntity != nullptr && (r = mEntity->mMsgValEntity->mTagTo(rsp)) != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::sAnswerLoop] To tag not added(%s)", STR_SipRtn(r));
        // Overwrites the result of adding the tag, which was only logged: the 482 goes out in
        // either case.
        r = pTrs->mSend(rsp, uFalse, nullptr, nullptr, nullptr, uFalse);
        if (r != sipRtn_OK)
            sipMsgDelete(rsp);
    }
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::sAnswerLoop] 482 not sent(%s)", STR_SipRtn(r));
        // Without its answer, the transaction would only keep the peer's retransmissions from
        // being looked at, so it is removed at once.
        mDeleteTrs(pTrs, uTrue);
        return;
    }
    pTrs->mDoDelete = uTrue;
}

SipTrsRecvMsgFn SipTrsEntity::sReceiverOf(SipUserType owner, void** ppUserPtr) const
{
    // For an owner that is none of the three, the result is null and the user pointer is not
    // written, so a caller must test the function before it uses the pointer. The function itself
    // may be null as well, when that user never registered.
    switch (owner) {
    case sipUserType_App:
        *ppUserPtr = mEntity->mUserPtr;
        return mTrsRecvFn;
    case sipUserType_RegCore:
        *ppUserPtr = mUserPtr4RC;
        return mTrsRecvFn4RC;
    case sipUserType_Dialog:
        *ppUserPtr = mUserPtr4D;
        return mTrsRecvFn4D;
    default:
        return nullptr;
    }
}

namespace {

xi64 nowMs()
{
    timeval tv{};
    sipUtilGetTimeOfDay(&tv);
    // The cast comes before the multiplication, so the seconds are counted in 64 bits. 2 s and
    // 345678 us give 2345 ms.
    return (xi64)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// The request line of a request to where an answer points: its first
// Contact, else its To, with every parameter the URI came with.
SipRtn targetOf(SipMsgId rsp, SipMsgId req, SipMethod method)
{
    // Static because of its size. The text is used up by sipMsgSetReqLine before the return, so
    // one buffer serves all calls.
    static xc8 uri[SIP_TRS_ENC_BUFF_LEN];
    xui32      len = 0;
    // The Contact is where the callee wants the requests of its dialog. If none can be read, the
    // URI of the To is the best address that is left.
    SipRtn     r = sipMsgGetUriText(rsp, sipMsgPDU_Contact, 0, uTrue, uri, sizeof(uri), &len);
    if (r != sipRtn_OK)
        r = sipMsgGetUriText(rsp, sipMsgPDU_To, 0, uTrue, uri, sizeof(uri), &len);
    return r != sipRtn_OK ? r : sipMsgSetReqLine(req, method, uri);
}

// The route set of the dialog a 2xx to inv's INVITE has or would have had
// (RFC 3261 12.1.2), as the Route of id, each value whole. An INVITE sent
// in a dialog has it as its own Route as sent. Of a dialog's first INVITE
// it is the values the callee's side added to the 2xx's Record-Route, above
// those the INVITE carried (this side's own and the caller's side's),
// reversed.
SipRtn addRouteSet(const SipTrs& inv, SipMsgId rsp, SipMsgId id)
{
    xc8    rrName[] = "Record-Route", routeName[] = "Route";
    SipRtn r = sipRtn_OK;
    // The kept To tag marks an INVITE sent inside a dialog. Its Route values are the route set in
    // the right order, so they are copied as they are.
    if (inv.mReqToTagKept) {
        for (xui32 i = 0; i < inv.mMsgInfo.mRouteCnt && r == sipRtn_OK; i++) {
            xc8* v = inv.mSavedRoute(i);
            r = sipMsgAddHdrValue(id, routeName, SipMsgHdrValue{v, (xui32)strlen(v)}, uTrue);
        }
        return r;
    }
    xui32 n = 0;
    // An answer without Record-Route is an ordinary case: the request goes straight to its target
    // and has no Route.
    if ((r = sipMsgGetHdrValueCount(rsp, rrName, &n)) == sipRtn_NotExist)
        return sipRtn_OK;
    if (r != sipRtn_OK)
        return r;
    // An example: the INVITE left with one Record-Route value and the 2xx brings three, c, b, a.
    // Of these, 3 - 1 = 2 are the callee's side's. Index 1 and then index 0 are added, which gives
    // the Route b, c, nearest hop first. If the answer has no more values than were sent, nothing
    // is added.
    for (xui32 i = n > inv.mRecRouteSent ? n - inv.mRecRouteSent : 0; i > 0; i--) {
        SipMsgHdrValue hv{nullptr, 0};
        if ((r = sipMsgGetHdrValue(rsp, rrName, &hv, i - 1)) != sipRtn_OK ||
            (r = sipMsgAddHdrValue(id, routeName, hv, uTrue)) != sipRtn_OK)
            return r;
    }
    return sipRtn_OK;
}

// A request of the stray 2xx's dialog as RFC 3261 12.2.1.1 builds it: the
// Contact as Request-URI (the To without one), the route set of that
// dialog (addRouteSet), From, To and Call-ID as they came, the CSeq number
// given.
SipRtn strayRequest(const SipTrs& inv, SipMsgId rsp, SipMethod method, xui32 cseq, SipMsgId* pOut)
{
    SipMsgId id = 0;
    SipRtn   r = sipMsgCreate(&id);
    if (r != sipRtn_OK)
        return r;
    // All steps stand in one lambda so that the message is deleted in a single place, whichever of
    // them fails. The Via is missing on purpose: the transaction that sends the request adds it.
    auto fill = [&]() -> SipRtn {
        SipRtn fr;
        if ((fr = targetOf(rsp, id, method)) != sipRtn_OK || (fr = addRouteSet(inv, rsp, id)) != sipRtn_OK)
            return fr;
        xc8 fromName[] = "From", toName[] = "To", callIdName[] = "Call-ID";
        // Copied as text and not through decoded values, so that tags and parameters go back
        // exactly as the peer wrote them.
        for (xc8* name : {fromName, toName, callIdName}) {
            SipMsgHdrValue hv{nullptr, 0};
            if ((fr = sipMsgGetHdrValue(rsp, name, &hv, 0)) != sipRtn_OK ||
                (fr = sipMsgAddHdrValue(id, name, hv, uTrue)) != sipRtn_OK)
                return fr;
        }
        SipCSeqValue cs;
        memset(&cs, 0, sizeof(cs));
        cs.mCount = cseq;
        cs.mMethod = method;
        xc8 mfName[] = "Max-Forwards", mfValue[] = "70", clName[] = "Content-Length", zero[] = "0";
        if ((fr = sipMsgAddValue(id, sipMsgPDU_CSeq, &cs, sizeof(cs), uTrue)) != sipRtn_OK ||
            (fr = sipMsgAddHdrValue(id, mfName, SipMsgHdrValue{mfValue, 2}, uTrue)) != sipRtn_OK)
            return fr;
        return sipMsgAddHdrValue(id, clName, SipMsgHdrValue{zero, 1}, uTrue);
    };
    if ((r = fill()) != sipRtn_OK) {
        sipMsgDelete(id);
        return r;
    }
    *pOut = id;
    return sipRtn_OK;
}

// The names that key a 2xx's ACK (sipTrsReAckKey): Call-ID, From and To
// tags as the stack keys them, and CSeq; toTag, when given, in place of
// the message's own To tag.
struct AckNames {
    SipCallIdValue callId;
    xc8            fromTag[SIP_TRS_TAG_ROOM];
    xc8            toTag[SIP_TRS_TAG_ROOM];
    SipCSeqValue   cs;
    // The To past what the grammar reads: toTag stands for its whole text.
    bool           toUnread = false;

    // False when Call-ID, CSeq or From cannot be read, and then key() must not be used, as the
    // members are only partly filled. With a given tag the message's To is not looked at, and
    // toUnread stays false.
    bool read(SipMsgId msg, const xc8* given = nullptr)
    {
        if (sipMsgGetValue(msg, sipMsgPDU_CallId, callId, sizeof(callId), 0) != sipRtn_OK ||
            sipMsgGetValue(msg, sipMsgPDU_CSeq, &cs, sizeof(cs), 0) != sipRtn_OK ||
            !sipTrsTagOf(msg, sipMsgPDU_From, fromTag))
            return false;
        if (given == nullptr)
            return sipTrsTagOf(msg, sipMsgPDU_To, toTag, &toUnread);
        snprintf(toTag, sizeof(toTag), "%s", given);
        return true;
    }
    xui64 key() const { return sipTrsReAckKey(callId, fromTag, toTag, cs.mCount); }
};

} // namespace

bool SipTrsEntity::sAckOwed(SipTrsId trsId, SipMsgId msgId)
{
    const SipTrs* p = mFindTrs(trsId);
    // Together these say that an INVITE of this side's has its 2xx, its user has let go of it, and
    // no ACK was ever sent. The callee would then repeat the 2xx until it gives up.
    if (p == nullptr || !p->mIsClientTrs || !p->m2XXRcvd || !p->mDoDelete || p->mDidSendACK)
        return false;
    SipMethod method = (SipMethod)0;
    xui16     code = 0;
    xc8       tag[SIP_TRS_TAG_ROOM];
    // The To tag must be that of the 2xx the transaction noted. Another fork's 2xx has a different
    // tag and is not owed by this rule.
    return sipMsgGetType(msgId, &method, nullptr, &code) == sipRtn_OK && method == sipMethod_INVITE &&
           code >= 200 && code <= 299 && sipTrsTagOf(msgId, sipMsgPDU_To, tag) &&
           strncmp(tag, p->m2xxToTag, sizeof(p->m2xxToTag)) == 0;
}

namespace {
ULogTally gStray2xxTally(LOG_MIN, MOD_LIBPS, kSrc,
                         "SipTrsEntity::mDropStray2xx] 2xx to an INVITE this side does not keep, dropped with "
                         "nothing sent");
ULogTally gFork2xxTally(LOG_MIN, MOD_LIBPS, kSrc,
                        "SipTrsEntity::mEndStray2xx] 2xx of a fork past the bounds of forks the stack ends, "
                        "dropped with nothing sent");
} // namespace

void SipTrsEntity::mDropStray2xx()
{
    mStray2xxDropped++;
    gStray2xxTally.mAdd();
}

SipRtn SipTrsEntity::mEndStray2xx(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo)
{
    const xc8* who = "SipTrsEntity::mEndStray2xx";
    SipMethod  method = (SipMethod)0;
    xui16      code = 0;
    SipRtn     r = sipMsgGetType(msgId, &method, nullptr, &code);
    if (r != sipRtn_OK)
        return r;
    if (method != sipMethod_INVITE || code < 200 || code > 299)
        return sipRtn_InvalidMsg;
    // Noted before any of the checks below, so that a 2xx which is refused counts as dealt with
    // too, and sRecv does not come back to it after the handler.
    mEndedMsg = msgId;
    // Only an INVITE this side sent and still keeps is answered: a peer
    // cannot make this side send for one it never sent.
    SipTrs* inv = trsId != 0 ? mFindTrs(trsId) : nullptr;
    // A transaction that has not noted a 2xx has not taken this answer through its state machine,
    // so it is dropped and counted.
    if (inv == nullptr || !inv->mIsClientTrs || !inv->m2XXRcvd) {
        mDropStray2xx();
        return sipRtn_NotExist;
    }
    // Only an answer of that INVITE: a copy that merely shares its branch
    // (another Call-ID, From tag or CSeq) takes no fork's room and draws
    // nothing. Tags are read whole, so a To tag past what a dialog holds
    // still gets its ACK and BYE.
    const xui32    invCSeq = inv->mMsgInfo.mCSeq.mCount;
    SipCallIdValue sentCallId;
    SipFromValue   sentFrom;
    AckNames       names;
    inv->mSavedCallId(sentCallId);
    inv->mSavedFrom(&sentFrom);
    if (!names.read(msgId)) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s] 2xx unreadable: dropped", who);
        mDropStray2xx();
        return sipRtn_DecodeErr;
    }
    // The branch has already matched, but it can be copied. All the names that the answer must
    // repeat from the INVITE are compared with what was sent.
    if (strncmp(names.callId, sentCallId, sizeof(sentCallId)) != 0 || strcmp(names.fromTag, toTagOf(sentFrom)) != 0 ||
        names.cs.mCount != invCSeq || names.cs.mMethod != sipMethod_INVITE) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s] 2xx naming another request than trs(%u)'s INVITE: dropped", who,
             (unsigned)inv->mTrsIdx);
        mDropStray2xx();
        return sipRtn_InvalidMsg;
    }
    // Where the INVITE went, whatever the 2xx names: a forger cannot point
    // this side's requests at a third party.
    tpInfo = inv->mTpInfo;
    // The INVITE's own 2xx that no user acknowledged is no fork: it is
    // ended whatever the forks took. The forks this INVITE's transaction
    // ended keep their own records.
    const bool   own = inv->mAckKey == 0 && strcmp(names.toTag, inv->m2xxToTag) == 0;
    // A To the grammar cannot read goes into no request of this side's: a
    // reader of its text may find the call's own dialog in it. Only the
    // INVITE's own 2xx, its call not answered, is ended so.
    if (names.toUnread && !own) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s] 2xx whose To does not read, trs(%u) answered: dropped", who,
             (unsigned)inv->mTrsIdx);
        mDropStray2xx();
        return sipRtn_DecodeErr;
    }
    const xui64  key = names.key();
    // Null when the pool has no set left. Both searches below are then skipped, rec stays null,
    // and the 2xx is dropped as one past the bounds.
    ReAckSet*    set = mReAckSetOf(inv);
    SipTrsReAck* rec = nullptr;
    // A record with this key means that the 2xx was ended before and is only repeated, as its ACK
    // was lost or is still on its way.
    for (xui32 i = 0; set != nullptr && i < kEndedForkNum && rec == nullptr; i++)
        if (set->mFork[i].mKey == key)
            rec = &set->mFork[i];
    const bool again = rec != nullptr;
    if (!again) {
        // No record yet: the first one whose key is 0 is free. The number of records and the count
        // in mForkNum both limit how many forks one INVITE can have ended.
        for (xui32 i = 0; set != nullptr && i < kEndedForkNum && rec == nullptr; i++)
            if (set->mFork[i].mKey == 0)
                rec = &set->mFork[i];
        if ((!own && inv->mForkNum >= kEndedForkNum) || rec == nullptr) {
            mFork2xxDropped++;
            gFork2xxTally.mAdd();
            return sipRtn_ResourceLimit;
        }
        if (own)
            inv->mOwn2xxEnded = 1;
        else
            inv->mForkNum++;
    } else if (!mReAckDue(rec, key, true)) {
        return sipRtn_ResourceLimit;
    }
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s] 2xx of no dialog, Call-ID(%s) To tag(%s): ACK%s", who, names.callId,
         names.toTag, again ? " again" : " and BYE");
    // The BYE's transaction writes the ACK's Via too: a branch of its own.
    SipTrs* pBye = nullptr;
    if ((r = mCreateTrs(tpInfo, &pBye, uTrue, nullptr)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] mCreateTrs fail(%s)", who, STR_SipRtn(r));
        return r;
    }
    pBye->mOwnBye = uTrue;
    // Marks the transaction for the counters: mDeleteTrs lowers mOwnByeNum for every one that has
    // this mark, so it must be set together with the increment below.
    pBye->mEndsFork = uTrue;
    pBye->mForkByeSent = 1;
    mOwnByeNum++;
    SipMsgId ack = 0;
    xui32    len = 0;
    // The ACK carries the INVITE's own sequence number, by which the callee knows which 2xx it
    // acknowledges.
    if ((r = strayRequest(*inv, msgId, sipMethod_ACK, invCSeq, &ack)) == sipRtn_OK) {
        // Sent straight over the transport and not by the transaction: an ACK gets no answer, so
        // no timer may repeat it. It goes out again only when the 2xx does.
        if ((r = pBye->mAddOwnVia(ack)) == sipRtn_OK &&
            (r = sipMsgEncode(ack, mEncScratch, SIP_TRS_ENC_BUFF_LEN, &len)) == sipRtn_OK &&
            (r = sipTpSend(mEntity, tpInfo, mEncScratch, len, nullptr)) == sipRtn_OK)
            sipUnusualTrace(mEntity, sipTraceOfSent(mEncScratch, len, tpInfo, uTrue, uFalse));
        // Sent or not, the message is no longer needed: its encoded text has gone out, and a later
        // ACK is built anew from the next copy of the 2xx.
        sipMsgDelete(ack);
    }
    // For a repeated 2xx the transaction only lent its branch. The BYE went out the first time and
    // has a transaction of its own, so no second one is sent.
    if (r != sipRtn_OK || again) {
        if (r != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] ACK not sent(%s)", who, STR_SipRtn(r));
        mDeleteTrs(pBye, uTrue);
        return r;
    }
    // Recorded only now that the ACK is out, so a failed attempt leaves the record free and the
    // next copy of the 2xx is treated as a first one.
    mAckSent(rec, key, true);
    SipMsgId bye = 0;
    // After every request of the INVITE's dialog, where that dialog ended
    // and told its last (RFC 3261 12.2.1.1).
    const xui32 byeCSeq = (inv->mReqToTagKept && inv->mDlgLastCSeq > invCSeq ? inv->mDlgLastCSeq : invCSeq) + 1;
    if ((r = strayRequest(*inv, msgId, sipMethod_BYE, byeCSeq, &bye)) == sipRtn_OK &&
        (mDoViaControl || (r = pBye->mAddOwnVia(bye)) == sipRtn_OK) &&
        (r = pBye->mSend(bye, uFalse, nullptr, nullptr, nullptr, uFalse)) == sipRtn_OK) {
        // It goes once it ends; nothing waits for its answer.
        const xui32 idx = pBye->mTrsIdx;
        // Sending may already have ended the transaction, and the slot may even belong to another
        // by now, so it is looked up again and checked for its mark.
        if ((pBye = mFindTrs(idx)) != nullptr && pBye->mOwnBye)
            pBye->mDoDelete = uTrue;
        return sipRtn_OK;
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] BYE not sent(%s)", who, STR_SipRtn(r));
    if (bye != 0)
        sipMsgDelete(bye);
    mDeleteTrs(pBye, uTrue);
    return r;
}

SipRtn sipTrsEndStray2xx(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo)
{
    if (pEntity == nullptr || msgId == 0)
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    return e->mEndStray2xx(trsId, msgId, tpInfo);
}

SipRtn sipTrsTakeFork(SipEntity* pEntity, SipTrsId trsId)
{
    SipTrsEntity* e = pEntity != nullptr ? trsEntityOf(pEntity) : nullptr;
    SipTrs*       p = e != nullptr && trsId != 0 ? e->mFindTrs(trsId) : nullptr;
    if (p == nullptr || !p->mIsClientTrs)
        return sipRtn_NotExist;
    // A user that ends a fork itself takes one of the same places that mEndStray2xx counts, so
    // both together stay within one bound for each INVITE.
    if (p->mForkNum >= SipTrsEntity::kEndedForkNum)
        return sipRtn_ResourceLimit;
    p->mForkNum++;
    return sipRtn_OK;
}

namespace {
ULogTally gReAckTally(LOG_INFO, MOD_LIBPS, kSrc,
                      "SipTrsEntity::mReAckDue] 2xx again sooner than its callee would resend it, past its "
                      "window or its fork's re-ACK: no ACK sent");
ULogTally gForkByeTally(LOG_INFO, MOD_LIBPS, kSrc,
                        "SipTrs::sFTimeOut] BYE of an ended fork unanswered at timer F: given up");

// The time of the wheel the transactions' timers run on (ms), so that
// re-ACKs are spaced as those timers space a callee's resends.
xi64 wheelMs(BkWorld* w)
{
    BkMTmEntity* mt = nullptr;
    if (w != nullptr && bkWorldGetMTmEntity(w, &mt) == bkRtn_SUCCESS && mt->mTTmEnt100Msec != nullptr)
        return (xi64)mt->mTTmEnt100Msec->mCurrentTick;
    return nowMs();
}

} // namespace

// The 2xx's dialog and CSeq: the ACK of one 2xx and of its copies.
bool SipTrsEntity::sReAckKey(SipMsgId msg, xui64* pKey, const xc8* toTag)
{
    AckNames n;
    if (!n.read(msg, toTag))
        return false;
    *pKey = n.key();
    return true;
}

bool sipTrsTagOf(SipMsgId msgId, SipMsgPDU pdu, xc8 (&out)[SIP_TRS_TAG_ROOM], bool* pUnread)
{
    if (pUnread != nullptr)
        *pUnread = false;
    // The typed value first: the store keeps it once read, so the common
    // answer's tag costs no decoding. Past its room, the text whole.
    SipToValue v;
    SipRtn     r = sipMsgGetValue(msgId, pdu, &v, sizeof(v), 0);
    // The usual case. An absent tag gives an empty text and true; a longer one is cut to the room,
    // with its NUL.
    if (r == sipRtn_OK) {
        const xc8*   t = toTagOf(v);
        const size_t n = strnlen(t, SIP_TRS_TAG_ROOM - 1);
        memcpy(out, t, n);
        out[n] = '\0';
        return true;
    }
    out[0] = '\0';
    // Only a value too long or one the decoder could not read is worth a second attempt. With any
    // other error, such as a missing header, there is nothing to name.
    if (r != sipRtn_BuffOverflow && r != sipRtn_DecodeErr)
        return false;
    const xc8* tag = nullptr;
    xui32      len = 0;
    r = sipMsgGetTag(msgId, pdu, &tag, &len);
    // The value could be searched and has no tag, which is a result and not a failure: out is
    // already empty.
    if (r == sipRtn_NotExist)
        return true;
    if (r != sipRtn_OK) {
        // A value past what the grammar reads: named by its whole text, so
        // its copies still key alike.
        SipMsgHdrValue v{nullptr, 0};
        xc8            fromName[] = "From", toName[] = "To";
        if (sipMsgGetHdrValue(msgId, pdu == sipMsgPDU_From ? fromName : toName, &v, 0) != sipRtn_OK)
            return false;
        tag = v.mValue;
        len = v.mLength;
        if (pUnread != nullptr)
            *pUnread = true;
    } else if (len < SIP_TRS_TAG_ROOM) {
        memcpy(out, tag, len);
        out[len] = '\0';
        return true;
    }
    GenFnv1a64 f;
    f.mAdd(tag, len);
    // The text is a #, 16 hex digits of the hash and 8 of the length, 25 characters in place of a
    // tag of any length. A # cannot occur in a SIP tag, so no readable one looks the same. Equal
    // long tags always give equal texts, which is all the comparisons need.
    snprintf(out, SIP_TRS_TAG_ROOM, "#%016" PRIx64 "%08x", (uint64_t)f.mH, (unsigned)len);
    return true;
}

xui64 sipTrsReAckKey(const xc8* callId, const xc8* fromTag, const xc8* toTag, xui32 cseq)
{
    // The texts that name the dialog, each with its NUL, and the CSeq.
    GenFnv1a64 f;
    // The NUL that is hashed with each text marks its end, so the tags "ab" and "c" do not give
    // the same bytes as "a" and "bc".
    for (const xc8* t : {callId, fromTag, toTag})
        f.mAdd(t, (xui32)strlen(t) + 1);
    f.mAdd(&cseq, sizeof(cseq));
    // 0 is a record that holds no 2xx.
    return f.mH != 0 ? f.mH : 1;
}

SipTrsEntity::ReAckSet* SipTrsEntity::mReAckSetOf(SipTrs* p)
{
    // Taken when a transaction first needs it, since few ever do. Cleared at once, because a key
    // of 0 is what marks a record as free. mDeleteTrs gives the block back.
    if (p->mReAckBlk == 0) {
        if ((p->mReAckBlk = mReAckPool.mTakeOf(0, sizeof(ReAckSet))) == 0)
            return nullptr;
        memset(mReAckPool.mAt(p->mReAckBlk), 0, sizeof(ReAckSet));
    }
    return reinterpret_cast<ReAckSet*>(mReAckPool.mAt(p->mReAckBlk));
}

bool SipTrsEntity::mReAckOwnDue(SipTrs* p, SipMsgId rsp)
{
    xui64     key = 0;
    // The set is looked at only if this is a copy of the very 2xx whose ACK was noted. Otherwise a
    // null record is passed on, so that the refusal is still counted in mReAckDue.
    ReAckSet* set = sReAckKey(rsp, &key) && key == p->mAckKey ? mReAckSetOf(p) : nullptr;
    return mReAckDue(set != nullptr ? &set->mOwn : nullptr, key, false);
}

namespace {
// A record for the 2xx of key from now on, next ACK again due at nextMs.
void openReAck(SipTrsReAck* pRec, xui64 key, xi64 now, xi64 nextMs, xui32 gapMs, xui8 left, xui32 t1)
{
    *pRec = SipTrsReAck{key, nextMs, now + (xi64)64 * t1, gapMs, left};
}
} // namespace

void SipTrsEntity::mAckSent(SipTrsReAck* pRec, xui64 key, bool endedFork)
{
    // Its ACK again leaves the spacing alone; only a fork's end narrows it.
    if (pRec->mKey == key && !endedFork)
        return;
    const xi64  now = wheelMs(mBkWorld);
    const xui32 t1 = mTrsCfgTime.mValue[sipTrsTimerT1], t2 = mTrsCfgTime.mValue[sipTrsTimerT2];
    // With T1 at 500 and T2 at 4000, an ended fork's next ACK is due after 500 ms and the gap
    // behind it is 1000, as one has just been sent with the BYE. After a user's ACK the first copy
    // may be answered at once, and the gap behind that is 500. Either window closes after 64 * T1,
    // 32 seconds.
    if (endedFork)
        openReAck(pRec, key, now, now + t1, t1 * 2 < t2 ? t1 * 2 : t2, kForkReAcks, t1);
    else
        openReAck(pRec, key, now, now, t1, kReAcks, t1);
}

bool SipTrsEntity::mReAckDue(SipTrsReAck* pRec, xui64 key, bool endedFork)
{
    bool due = false;
    if (pRec != nullptr && key != 0) {
        const xi64  now = wheelMs(mBkWorld);
        const xui32 t1 = mTrsCfgTime.mValue[sipTrsTimerT1], t2 = mTrsCfgTime.mValue[sipTrsTimerT2];
        // A record is opened for a new 2xx only if it is free or its window has passed. One still
        // running for another 2xx is not overwritten, and the new one is then refused because the
        // keys differ.
        if (pRec->mKey != key && (pRec->mKey == 0 || pRec->mUntilMs <= now))
            openReAck(pRec, key, now, now, t1, endedFork ? kForkReAcks : kReAcks, t1);
        if (pRec->mKey == key) {
            // Three limits hold together: not before the next time due, not after the window, and
            // not more often than the number that is left.
            due = now >= pRec->mNextMs && now < pRec->mUntilMs && pRec->mLeft != 0;
            if (due) {
                pRec->mNextMs = now + pRec->mGapMs;
                // The gap doubles up to T2, 500, 1000, 2000, 4000 and then 4000 again, the pace at
                // which a callee repeats its 2xx. A copy that comes at that pace is answered, one
                // that comes faster is not.
                pRec->mGapMs = pRec->mGapMs * 2 < t2 ? pRec->mGapMs * 2 : t2;
                pRec->mLeft--;
            }
        }
    }
    // A missing record and a key of 0 end here too, so every ACK not sent is counted, whatever the
    // reason.
    if (!due) {
        mReAckDropped++;
        gReAckTally.mAdd();
    }
    return due;
}

void SipTrsEntity::mForkByeUnansweredAdd()
{
    mForkByeUnanswered++;
    gForkByeTally.mAdd();
}

SipRtn sipTrsEndsFork(SipEntity* pEntity, SipTrsId trsId)
{
    SipTrsEntity* e = pEntity != nullptr ? trsEntityOf(pEntity) : nullptr;
    SipTrs*       p = e != nullptr && trsId != 0 ? e->mFindTrs(trsId) : nullptr;
    // Meant for the BYE a user sends to end a fork, so an INVITE and a received request are
    // refused.
    if (p == nullptr || !p->mIsClientTrs || p->mIsInvite())
        return sipRtn_NotExist;
    // A second call changes nothing: mDeleteTrs lowers the counter only once for each transaction,
    // so it may be raised only once.
    if (p->mEndsFork)
        return sipRtn_OK;
    p->mEndsFork = uTrue;
    p->mForkByeSent = 1;
    e->mOwnByeNum++;
    return sipRtn_OK;
}

SipRtn sipTrsAckSent(SipEntity* pEntity, SipTrsReAck* pRec, xui64 key, Boolean endedFork)
{
    SipTrsEntity* e = pEntity != nullptr ? trsEntityOf(pEntity) : nullptr;
    if (e == nullptr || pRec == nullptr || key == 0)
        return sipRtn_BadArg;
    e->mAckSent(pRec, key, endedFork == uTrue);
    return sipRtn_OK;
}

SipRtn sipTrsReAckDue(SipEntity* pEntity, SipTrsReAck* pRec, SipMsgId rsp, Boolean endedFork)
{
    SipTrsEntity* e = pEntity != nullptr ? trsEntityOf(pEntity) : nullptr;
    if (e == nullptr || rsp == 0)
        return sipRtn_BadArg;
    xui64 key = 0;
    // A 2xx that does not read gets the key 0, which mReAckDue refuses and counts.
    if (!SipTrsEntity::sReAckKey(rsp, &key))
        key = 0;
    return e->mReAckDue(pRec, key, endedFork == uTrue) ? sipRtn_OK : sipRtn_ResourceLimit;
}

SipRtn sipTrsSendAckAlone(SipEntity* pEntity, SipMsgId ackId, SipTpInfo tpInfo)
{
    if (pEntity == nullptr || ackId == 0)
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    SipMethod     method = (SipMethod)0;
    xui16         code = 0;
    // r carries the first error through the steps below, each of which runs only while it is OK.
    // In this way every path reaches the deletion of the message at the end.
    SipRtn        r = e == nullptr ? sipRtn_InternalErr : sipMsgGetType(ackId, &method, nullptr, &code);
    if (r == sipRtn_OK && (method != sipMethod_ACK || code != 0))
        r = sipRtn_InvalidMsg;
    xui32 lens = 0;
    // A message that cannot be asked counts as having none, and a Content-Length of 0 is added:
    // over a stream transport the receiver needs it to find where the message ends.
    if (r == sipRtn_OK && sipMsgGetValueCount(ackId, sipMsgPDU_ContLength, &lens) != sipRtn_OK)
        lens = 0;
    if (r == sipRtn_OK && lens == 0) {
        xui32 zero = 0;
        r = sipMsgAddValue(ackId, sipMsgPDU_ContLength, &zero, sizeof(zero), uTrue);
    }
    // A transaction only lends its branch to the Via.
    SipTrs* t = nullptr;
    xui32   len = 0;
    if (r == sipRtn_OK && (r = e->mCreateTrs(tpInfo, &t, uTrue, nullptr)) == sipRtn_OK) {
        if ((r = t->mAddOwnVia(ackId)) == sipRtn_OK &&
            (r = sipMsgEncode(ackId, e->mEncScratch, SIP_TRS_ENC_BUFF_LEN, &len)) == sipRtn_OK &&
            (r = sipTpSend(pEntity, tpInfo, e->mEncScratch, len, nullptr)) == sipRtn_OK)
            sipUnusualTrace(pEntity, sipTraceOfSent(e->mEncScratch, len, tpInfo, uTrue, uTrue));
        // Deleted by force right after sending, as no answer to an ACK will come for it.
        e->mDeleteTrs(t, uTrue);
    }
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsSendAckAlone] ACK not sent(%s)", STR_SipRtn(r));
    // Once the arguments have passed the first check, the message belongs to this function and is
    // deleted whether it was sent or not. The caller must not use it again.
    sipMsgDelete(ackId);
    return r;
}

namespace {
ULogTally gStrayNon2xxAckedTally(LOG_INFO, MOD_LIBPS, kSrc,
                                 "SipTrsEntity::mAckStrayNon2xx] final answer to an INVITE of this side's that "
                                 "no transaction keeps, acknowledged");
ULogTally gStrayNon2xxDroppedTally(LOG_MIN, MOD_LIBPS, kSrc,
                                   "SipTrsEntity::mAckStrayNon2xx] final answer to an INVITE this side did not "
                                   "send (branch or sent-by not its own), dropped with nothing sent");
ULogTally gStrayNon2xxSpentTally(LOG_INFO, MOD_LIBPS, kSrc,
                                 "SipTrsEntity::mAckStrayNon2xx] final answer to an INVITE of this side's, its "
                                 "branch acknowledged as often as a callee sends or too old, dropped with "
                                 "nothing sent");
// RFC 3261 asks more than three minutes of timer C; the stack runs none.
constexpr xui32 kTimerCDefaultMs = 180000;
} // namespace

xi64 SipTrsEntity::mLateAnswerAgeSec() const
{
    const xui32 c = mTrsCfgTime.mValue[sipTrsTimerC] != 0 ? mTrsCfgTime.mValue[sipTrsTimerC] : kTimerCDefaultMs;
    // With timer C at 0 and T1 at 500 this is 180000 + 64 * 500 = 212000 ms, so 212 seconds: the
    // longest time an INVITE may ring plus the time in which its failure is repeated. The result
    // is rounded up to whole seconds.
    const xi64  ms = (xi64)c + 64 * (xi64)mTrsCfgTime.mValue[sipTrsTimerT1];
    return (ms + 999) / 1000;
}

bool SipTrsEntity::mTakeLateAck(xui64 mac, xi64 issuedSec, xi64 nowSec)
{
    // Counted from when the branch was issued, not from when its first answer came, so a replayed
    // answer cannot extend the time.
    const xi64 until = issuedSec + mLateAnswerAgeSec();
    if (nowSec > until)
        return false;
    // Sets by the branch's keyed hash, which no peer makes up.
    LateAcked* set = mLateAcked + (mac % (kLateAckedNum / kLateAckedWays)) * kLateAckedWays;
    LateAcked* room = nullptr;
    for (xui32 i = 0; i < kLateAckedWays; i++) {
        LateAcked& a = set[i];
        // A count of 0 marks a record never used, so its other fields mean nothing and are not
        // compared.
        if (a.mAcks != 0 && a.mMac == mac) {
            if (a.mAcks >= kLateAckPerBranch)
                return false;
            a.mAcks++;
            return true;
        }
        // The first record that is free or past its time is remembered, but the search goes on,
        // because the branch itself may stand further back in the set.
        if (room == nullptr && (a.mAcks == 0 || a.mUntilSec < nowSec))
            room = &a;
    }
    // Forgetting a branch still young would let it be acknowledged anew.
    if (room == nullptr)
        return false;
    *room = LateAcked{mac, until, 1};
    return true;
}

void SipTrsEntity::mAckStrayNon2xx(SipMsgId msgId, SipTpInfo tpInfo)
{
    // Only an answer to a request of this side's: over UDP the source can
    // be anyone's, and an ACK to each stray answer would reflect floods.
    SipViaValue via;
    timeval     now{};
    xi64        issued = 0;
    xui64       mac = 0;
    // The branch check also yields when the branch was issued and its keyed hash, which the next
    // step needs. An answer that does not read, a failing clock and a foreign branch all end as
    // dropped.
    if (sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) != sipRtn_OK ||
        sipUtilGetTimeOfDay(&now) != 0 || sipTrsUtilIsOwnBranch(mBranchKey, via, now.tv_sec, &issued, &mac) != uTrue) {
        mStrayNon2xxDropped++;
        gStrayNon2xxDroppedTally.mAdd();
        return;
    }
    // A genuine answer replayed draws no more ACKs than its callee would
    // have sent copies, and none once its transaction could not be alive.
    if (!mTakeLateAck(mac, issued, now.tv_sec)) {
        mStrayNon2xxSpent++;
        gStrayNon2xxSpentTally.mAdd();
        return;
    }
    // Counts the answers accepted for an ACK, before the ACK is built: one that then cannot be
    // sent is included.
    mStrayNon2xxAcked++;
    gStrayNon2xxAckedTally.mAdd();
    SipMsgId ack = 0;
    SipRtn   r = sipMsgCreate(&ack);
    if (r != sipRtn_OK)
        return;
    r = mSendNon2XXACK4NoTrs(msgId, tpInfo, &ack);
    if (r != sipRtn_OK)
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mAckStrayNon2xx] ACK not sent(%s)", STR_SipRtn(r));
    // The message was created here and only filled and sent by the function above, so it is
    // deleted here on success and on failure.
    sipMsgDelete(ack);
}

SipRtn SipTrsEntity::mSendNon2XXACK4NoTrs(SipMsgId rspMsgId, SipTpInfo tpInfo, SipMsgId* pMsgACKId)
{
    if (pMsgACKId == nullptr)
        return sipRtn_BadArg;
    // The caller creates the message and passes its id by pointer; this function fills and sends
    // it but never deletes it.
    SipMsgId ack = *pMsgACKId;
    SipRtn   r;
    if ((r = targetOf(rspMsgId, ack, sipMethod_ACK)) != sipRtn_OK)
        return r;
    // Via: the answer's top one as decoded, its sent protocol, sent-by and
    // branch only, whatever the case or order of its parameters.
    {
        SipViaValue top;
        if ((r = sipMsgGetValue(rspMsgId, sipMsgPDU_Via, &top, sizeof(top), 0)) != sipRtn_OK)
            return r;
        // Without the branch the callee could not relate the ACK to its INVITE, so nothing is
        // sent.
        if (!(top.bit_mask & SipViaValue_branch_present) || top.mBranch[0] == 0) {
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mSendNon2XXACK4NoTrs] branch parameter not exist");
            return sipRtn_InvalidMsg;
        }
        SipViaValue via;
        memset(&via, 0, sizeof(via));
        via.mSentProtocol = top.mSentProtocol;
        via.mSentBy = top.mSentBy;
        // Only the branch is marked as present. The received and rport values that the answer's
        // Via gained on its way therefore stay out of the new request.
        via.bit_mask = SipViaValue_branch_present;
        memcpy(via.mBranch, top.mBranch, sizeof(via.mBranch));
        if ((r = sipMsgAddValue(ack, sipMsgPDU_Via, &via, sizeof(via), uFalse)) != sipRtn_OK)
            return r;
    }
    xc8 fromName[] = "From", toName[] = "To", callIdName[] = "Call-ID";
    for (xc8* name : {fromName, toName, callIdName}) {
        SipMsgHdrValue hv{nullptr, 0};
        if ((r = sipMsgGetHdrValue(rspMsgId, name, &hv, 0)) != sipRtn_OK ||
            (r = sipMsgAddHdrValue(ack, name, hv, uTrue)) != sipRtn_OK)
            return r;
    }
    SipCSeqValue cseq;
    if ((r = sipMsgGetValue(rspMsgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0)) != sipRtn_OK)
        return r;
    // The ACK keeps the number of the INVITE and changes only the method, as the callee matches
    // both.
    cseq.mMethod = sipMethod_ACK;
    cseq.bit_mask &= (xui16)~SipCSeqValue_ext_present;
    if ((r = sipMsgAddValue(ack, sipMsgPDU_CSeq, &cseq, sizeof(cseq), uTrue)) != sipRtn_OK)
        return r;
    xc8 mfName[] = "Max-Forwards", mfValue[] = "70";
    if ((r = sipMsgAddHdrValue(ack, mfName, SipMsgHdrValue{mfValue, 2}, uTrue)) != sipRtn_OK)
        return r;
    if ((r = sipTpSend(mEntity, ack, tpInfo, nullptr, nullptr)) != sipRtn_OK) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mSendNon2XXACK4NoTrs] sipTpSend(ACK) Fail(%s)",
             STR_SipRtn(r));
        return r;
    }
    return sipRtn_OK;
}

// --- Transport events ---------------------------------------------------------------------

void SipTrsEntity::mTpEventFn(SipEntity* pEntity, SipTpId tpId, SipTpState state,
                              SipTpInfo tpInfo)
{
    SipTrsEntity* e = trsEntityOf(pEntity);
    // Tearing the layer down closes its transports: their events find it half gone.
    if (e == nullptr || !e->mIsValid) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpEventFn] no transaction layer (SipEntity*=%p)",
             (void*)pEntity);
        return;
    }
    SipTrsTpData* pTpData = e->mFindTpData(tpId);
    if (pTpData == nullptr) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpEventFn] SipTrsListInTpUID->mFind(%d)",
             (int)tpId);
        if (e->mCreateTpData(tpId, &pTpData) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                 "SipTrsEntity::mTpEventFn] SipTrsEntity->mCreateTpData(SipTpId=%d) fail", (int)tpId);
            // mCreateTpData can fail after it has taken the slot, when the transport itself is not
            // found. The slot is given back, so that a later event for this id can start afresh.
            if (e->mFindTpData(tpId) != nullptr && tpId <= 0x7FFFFFFFull)
                e->mListInTpUID->mReset((xi32)tpId);
            return;
        }
    }
    // These three states mean that the transport is gone for good; every other one leaves its
    // transactions on their list.
    if (state == sipTpStateClose || state == sipTpStateAbort || state == sipTpStateCancel)
        e->mTpTerminated(pTpData, tpInfo);
    else
        e->mTpStateChanged(pTpData, tpInfo, state);
}

SipRtn SipTrsEntity::mTpTerminated(SipTrsTpData* pTpData, SipTpInfo tpInfo)
{
    // Only TCP can be connected again for an answer that is still owed, and a relay has just its
    // one fixed transport.
    bool     reMake = tpInfo.mProtocol == sipProtocol_tcp && !mEntity->mIsRelay;
    SipTrsId id = pTpData->mStartTrsId;
    // Bounded by the table: a damaged chain must not loop.
    for (xui32 n = 0; id != 0 && n <= mTrsUID->mMaxBucketNum; n++) {
        SipTrs* pTrs = mFindTrs(id);
        if (pTrs == nullptr)
            break;
        // Read first: a re-made transport moves the transaction to another list.
        SipTrsId next = pTrs->mNextTrsId;
        SipTrsState st = pTrs->mTrsState;
        // True for a server transaction that still has to give a final answer, except for an
        // INVITE that is only in Trying.
        bool answering = st == sipTrsStateProceeding || (st == sipTrsStateTrying && !pTrs->mIsInvite());
        if (reMake && !pTrs->mIsClientTrs && answering) {
            SipRtn r = pTrs->mReMakeTp(tpInfo);
            if (r != sipRtn_OK) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpTerminated] mReMakeTp() Fail(%s)",
                     STR_SipRtn(r));
                return r;
            }
        }
        if (pTrs->mSetState(sipTrsStateTerminated, uTrue, uFalse) != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpTerminated] mSetState(%d) fail", (int)id);
        id = next;
    }
    // Last, since the walk above needs the record. What is still on the list is taken off it
    // there.
    SipRtn r = mDeleteTpData(tpInfo);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpTerminated] mDeleteTpData() Fail(%s)",
             STR_SipRtn(r));
    return r;
}

SipRtn SipTrsEntity::mTpStateChanged(SipTrsTpData* pTpData, SipTpInfo tpInfo, SipTpState state)
{
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpStateChanged] %d --> %d",
         (int)pTpData->mTpState, (int)state);
    // Recorded before the lookup below, so the record follows the transport even if that lookup
    // fails.
    pTpData->mTpState = state;
    SipTpId tpId = 0;
    SipRtn  r = sipFindTp(mEntity, tpInfo, &tpId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpStateChanged] sipFindTp() Fail(%s)",
             STR_SipRtn(r));
        return r;
    }
    switch (state) {
    case sipTpStateConnect: {
        SipTrsId id = pTpData->mStartTrsId;
        for (xui32 n = 0; id != 0 && n <= mTrsUID->mMaxBucketNum; n++) {
            SipTrs* pTrs = mFindTrs(id);
            if (pTrs == nullptr)
                break;
            SipTrsId next = pTrs->mNextTrsId;
            // The message no longer waits for the connection, so the timer that limits this wait
            // must not fire.
            pTrs->mCancelTimer(sipTrsTimerHoldMsg);
            if (pTrs->mIsHold) {
                // With message id 0 and the second argument true, mSend sends what the transaction
                // has stored, here the message held back until the connection stood. The flag is
                // cleared even if that fails, so it is not tried again at the next connect.
                if (pTrs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse) != sipRtn_OK)
                    ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                         "SipTrsEntity::mTpStateChangedConnect. SipTrsId(%d) ->mSend fail", (int)id);
                pTrs->mIsHold = uFalse;
            }
            pTrs->mTpInfo = tpInfo;
            id = next;
        }
        return sipRtn_OK;
    }
    case sipTpStateInit:
    case sipTpStateListen:
    case sipTpStateOverflow:
    case sipTpStateFdMax:
    case sipTpStateBadData:
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrsEntity::mTpStateChanged] SipTpId=%d. State=%d. No action.",
             (int)pTpData->mTpId, (int)state);
        return sipRtn_OK;
    default:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mTpStateChanged] unknown state(%d)", (int)state);
        return sipRtn_InvalParam;
    }
}

// --- Table callbacks ----------------------------------------------------------------------

void sipTrsUIDGrowNotiFn(void* pGen, xi32 oldMaxEleNum)
{
    SipTrsUID* t = static_cast<SipTrsUID*>(pGen);
    ULOG(LOG_MIN, MOD_APP, kSrc, "sipTrsUIDGrowNotiFn] %d --> %d", (int)oldMaxEleNum,
         t != nullptr ? (int)t->mMaxBucketNum : 0);
    if (t == nullptr || t->mUserPtr == nullptr || (xi64)t->mMaxBucketNum <= (xi64)oldMaxEleNum)
        return;
    // The new records' share of the text pool: otherwise their requests
    // would find it empty. Refused, a size grows when a text finds it out.
    SipTrsTextPool& pool = static_cast<SipTrsEntity*>(t->mUserPtr)->mTextPool;
    // Only the share of the new records is added: growing from 1000 to 1200 asks for 200.
    if (!pool.mGrowWithTable(t->mMaxBucketNum - (xui32)oldMaxEleNum))
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsUIDGrowNotiFn] text pool not grown (%u blocks, %zu bytes)",
             (unsigned)pool.mCount(), pool.mBytes());
}

void sipTrsListInTpUIDGrowNotiFn(void* pGen, xi32 oldMaxEleNum)
{
    SipTrsListInTpUID* t = static_cast<SipTrsListInTpUID*>(pGen);
    ULOG(LOG_MIN, MOD_APP, kSrc, "sipTrsListInTpUIDGrowNotiFn] %d --> %d", (int)oldMaxEleNum,
         t != nullptr ? (int)t->mMaxBucketNum : 0);
}

void sipTrsPIDGrowNotiFn(void* pGen, xi32 oldMaxEleNum)
{
    SipTrsPID* t = static_cast<SipTrsPID*>(pGen);
    if (t == nullptr)
        return;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsPIDGrowNotiFn] %d --> B:%d, E:%d  Real: %d",
         (int)oldMaxEleNum, (int)t->mMaxBucketNum, (int)t->mMaxEntryNum,
         (int)t->mGetMaxEntryPerBucket());
}

void sipTrsPIDGrowEachNotiFn(void* pGen, void* pBase, void* pEntry)
{
    if (pGen == nullptr || pBase == nullptr || pEntry == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsPIDGrowEachNotiFn] Bad argument(%p, %p, %p)", pGen,
             pBase, pEntry);
        return;
    }
    // Called for each key when the index grows. pBase is the stored transaction id and pEntry its
    // place after the growth; without this step mDeleteTrs would remove the key through a pointer
    // to the old place.
    SipTrsPID*    t = static_cast<SipTrsPID*>(pGen);
    SipTrsEntity* e = static_cast<SipTrsEntity*>(t->mUserArg);
    SipTrsId      id = *static_cast<SipTrsId*>(pBase);
    SipTrs*       pTrs = e != nullptr ? e->mFindTrs(id) : nullptr;
    if (pTrs == nullptr) {
        ULOG(LOG_MAJ, MOD_LIBPS, kSrc, "sipTrsPIDGrowEachNotiFn] mTrsUID->mFind(%d) fail(%s)",
             (int)id, errorData.string);
        return;
    }
    pTrs->mTrsPIDEntry = static_cast<SipTrsPIDEntry*>(pEntry);
}

// --- Public functions ---------------------------------------------------------------------

SipRtn sipCreateTrs(SipEntity* pEntity, SipTpInfo tpInfo, void* pUserPtr, SipTrsId* pTrsId,
                    SipUserType userType)
{
    if (pEntity == nullptr || pTrsId == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCreate] invalid para(SipEntity*=%p,  SipTrsId*=%p)",
             (void*)pEntity, (void*)pTrsId);
        return sipRtn_BadArg;
    }
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    if (!pEntity->mIsRelay) {
        SipTpId tpId = 0;
        // The transport is made or found first, because mCreateTrs only looks for one that exists.
        // A relay already has its own.
        SipRtn  r = sipMakeTp(pEntity, tpInfo, &tpId, uFalse);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCreateTrs] sipMakeTp() fail");
            return r;
        }
    }
    switch (userType) {
    case sipUserType_App:
        // The handlers are checked before the transaction exists, so that none is created whose
        // answers and events would have nowhere to go.
        if (e->mTrsRecvFn == nullptr || e->mTrsEventFn == nullptr)
            return sipRtn_InternalErr;
        break;
    case sipUserType_RegCore:
        if (e->mTrsRecvFn4RC == nullptr || e->mTrsEventFn4RC == nullptr)
            return sipRtn_InternalErr;
        break;
    case sipUserType_Dialog:
        if (e->mTrsRecvFn4D == nullptr || e->mTrsEventFn4D == nullptr)
            return sipRtn_InternalErr;
        break;
    default:
        return sipRtn_InvalParam;
    }
    SipTrs* pTrs = nullptr;
    SipRtn  r = e->mCreateTrs(tpInfo, &pTrs, uTrue, pUserPtr);
    if (r != sipRtn_OK)
        return r;
    // Set after creation, since mCreateTrs knows nothing of users. Nothing has been sent yet, so
    // no message can arrive before it.
    pTrs->mUserType = userType;
    *pTrsId = pTrs->mTrsIdx;
    return sipRtn_OK;
}

SipRtn sipCreateCancelTrs(SipEntity* pEntity, SipTrsId canceledTrsId, void* pUserPtr,
                          SipTrsId* pTrsId)
{
    if (pEntity == nullptr || pTrsId == nullptr || canceledTrsId == 0)
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    return e->mMakeCancelTrs(canceledTrsId, pUserPtr, pTrsId);
}

SipRtn sipTrsChgTpInfo(SipEntity* pEntity, SipTrsId trsId, SipTpInfo tpInfo)
{
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_BadArg;
    SipTrs* pTrs = e->mFindTrs(trsId);
    if (pTrs == nullptr)
        return sipRtn_NotExist;
    SipTpId tpId = 0;
    SipRtn  r = sipMakeTp(pEntity, tpInfo, &tpId, uFalse);
    if (r != sipRtn_OK)
        return r;
    if (tpId != pTrs->mTpId) {
        // The list follows the transport, so a deletion unlinks from the right one.
        SipTrsTpData* pNew = e->mFindTpData(tpId);
        // The new list record is ready before the transaction leaves the old list, so a failure up
        // to here leaves it where it was.
        if (pNew == nullptr && (r = e->mCreateTpData(tpId, &pNew)) != sipRtn_OK)
            return r;
        SipTrsTpData* pOld = e->mFindTpData(pTrs->mTpId);
        if (pOld != nullptr && pTrs->mIsInTpList && (r = e->mUnlinkInTp(pOld, pTrs)) != sipRtn_OK)
            return r;
        pTrs->mTpId = tpId;
        if ((r = e->mLinkInTp(pNew, pTrs)) != sipRtn_OK)
            return r;
    }
    pTrs->mTpId = tpId;
    pTrs->mTpInfo = tpInfo;
    // sRecv looks at this mark to trace a repeated message with the transaction's own transport
    // and not with the one the last message came in on.
    pTrs->mIsChgTp = uTrue;
    return sipRtn_OK;
}

namespace {
// The transaction goes on without its user, on its own timers; its user
// hears of it no more.
void leaveToItsTimers(SipTrs* p)
{
    // No user together with mDoDelete is the pair that sRecv tests: it then takes later answers
    // itself, without calling any handler.
    p->mUserType = sipUserType_None;
    p->mUserPtr = nullptr;
    p->mUserPtr4Trace = nullptr;
    p->mDoDelete = uTrue;
}

// A BYE the other party did not answer before its session ended: it timed
// out there (RFC 3261 21.4.9).
constexpr xui16 kByeUnanswered = 408;

// A server transaction its user ends before any final answer: the peer
// would hear nothing after 100 Trying. It is answered (500, or the status
// its user set for a session's end, 408 to the BYE that ended it) and left
// to its own timers, which answer the request's retransmissions and take
// the ACK; its user hears of it no more. True when answered so.
bool answerUntaken(SipTrsEntity* e, SipTrs* p)
{
    SipTrsState st = p->mTrsState;
    // Nothing is answered while quiet ends are on, for a request of this side's, for an ACK,
    // before the request was saved, or once a final answer was given. The caller then deletes the
    // transaction in the ordinary way.
    if (e->mQuietEnds != 0 || p->mIsClientTrs || !p->mIsSetVia || p->mMsgInfo.mCSeq.mMethod == sipMethod_ACK ||
        (st != sipTrsStateTrying && st != sipTrsStateProceeding))
        return false;
    const bool  bye = e->mEndStatus != 0 && p->mMsgInfo.mCSeq.mMethod == sipMethod_BYE;
    // An example: with 487 set for the session's end, an INVITE still open gets 487 but the BYE
    // gets 408. With no status set, every method gets 500, as then its user ended it for no known
    // reason.
    const xui16 status = bye ? kByeUnanswered : e->mEndStatus != 0 ? e->mEndStatus : 500;
    if (bye) {
        sUnansweredByes.mAdd();
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "sipTermTrs] Trs(%u) BYE not answered when its session ended: %u",
             (unsigned)p->mTrsIdx, (unsigned)status);
    } else if (e->mEndStatus != 0) {
        sEndedInFlight.mAdd();
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "sipTermTrs] Trs(%u) %s in flight when its session ended: %u",
             (unsigned)p->mTrsIdx, STR_SipMethod(p->mMsgInfo.mCSeq.mMethod, uTrue), (unsigned)status);
    } else {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTermTrs] Trs(%u) %s ended by its user (%s) before a final answer: 500",
             (unsigned)p->mTrsIdx, STR_SipMethod(p->mMsgInfo.mCSeq.mMethod, uTrue), STR_SipUserType(p->mUserType));
    }
    SipMsgId rsp = 0;
    SipRtn   r = p->mMakeResponse(status, &rsp, nullptr);
    if (r == sipRtn_OK) {
        if (e->mEntity->mMsgValEntity != nullptr && e->mEntity->mMsgValEntity->mTagTo(rsp) != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTermTrs] Trs(%u): To tag not added", (unsigned)p->mTrsIdx);
        if ((r = p->mSend(rsp, uFalse, nullptr, nullptr, nullptr, uFalse)) != sipRtn_OK)
            sipMsgDelete(rsp);
    }
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTermTrs] Trs(%u): %u not sent(%s)", (unsigned)p->mTrsIdx,
             (unsigned)status, STR_SipRtn(r));
        // The caller goes on as if there had been nothing to answer, so the transaction is still
        // deleted.
        return false;
    }
    leaveToItsTimers(p);
    return true;
}
} // namespace

SipRtn sipTermTrs(SipEntity* pEntity, SipTrsId trsId, Boolean isForce)
{
    if (pEntity == nullptr || trsId == 0)
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    SipTrs* pTrs = e->mFindTrs(trsId);
    if (pTrs == nullptr)
        return sipRtn_NotExist;
    // Its answer's retransmissions must still meet it, or they would be
    // taken for another fork's and ended with BYE.
    if (isForce && pTrs->mIsClientTrs && pTrs->mIsAccepted())
        isForce = uFalse;
    // Asked before the deletion below, as a transaction deleted first could no longer send its
    // answer.
    if (answerUntaken(e, pTrs))
        return sipRtn_OK;
    // A request in the dialog the session's end overtook: its answer still
    // comes, and meets its transaction, which acknowledges a re-INVITE's
    // (the stack's own ACK) and takes it quietly. A call's first INVITE
    // ends with its call, as ever.
    if (e->mEndStatus != 0 && pTrs->mIsClientTrs &&
        (pTrs->mTrsState == sipTrsStateCalling || pTrs->mTrsState == sipTrsStateProceeding ||
         pTrs->mTrsState == sipTrsStateTrying) &&
        (!pTrs->mIsInvite() || pTrs->mReqToTagKept)) {
        // Nothing is deleted here: the transaction stays until it has met its answer or its timers
        // have run out.
        leaveToItsTimers(pTrs);
        return sipRtn_OK;
    }
    // What is left goes the ordinary way, with its three outcomes without force. The caller's wish
    // for force was withdrawn above for an accepted INVITE.
    return e->mDeleteTrs(pTrs, isForce);
}

SipRtn sipTrsLeaveAnswered(SipEntity* pEntity, SipTrsId trsId)
{
    if (pEntity == nullptr || trsId == 0)
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    SipTrs* p = e->mFindTrs(trsId);
    if (p == nullptr)
        return sipRtn_NotExist;
    // Only an INVITE of the peer's that was refused and waits for its ACK can be left. It then
    // repeats the failure and takes the ACK by itself.
    if (p->mIsClientTrs || p->mMsgInfo.mMethod != sipMethod_INVITE || p->mTrsState != sipTrsStateCompleted ||
        !p->mNon2xxSent)
        return sipRtn_NotSupport;
    SipToValue to;
    p->mSavedTo(&to);
    // Refused when the saved To has no tag, that is, when the INVITE was not sent inside a dialog.
    if ((to.bit_mask & SipFromTo_tag_present) == 0)
        return sipRtn_NotSupport;
    leaveToItsTimers(p);
    return sipRtn_OK;
}

SipRtn sipTrsQuietEnds(SipEntity* pEntity, Boolean on)
{
    if (pEntity == nullptr)
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    // A counter and not a flag, so that users may nest their pairs of on and off; quiet ends last
    // until the outermost off. An off without an on is ignored, as the count must not fall below
    // 0.
    if (on)
        e->mQuietEnds++;
    else if (e->mQuietEnds != 0)
        e->mQuietEnds--;
    return sipRtn_OK;
}

SipRtn sipTrsEndAnswer(SipEntity* pEntity, xui16 status, xui16* pPrev)
{
    // 0 takes the status back; anything else must be a final failure from 300 to 699, since it is
    // sent as the answer to requests still open.
    if (pEntity == nullptr || (status != 0 && (status < 300 || status > 699)))
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    // The former status is handed out before it is replaced, so a caller can put it back
    // afterwards and nest inside another's.
    if (pPrev != nullptr)
        *pPrev = e->mEndStatus;
    e->mEndStatus = status;
    return sipRtn_OK;
}

SipRtn sipTermTrsCID(SipEntity* pEntity, xui8 clusterId)
{
    if (pEntity == nullptr)
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    return e->mDeleteTrsCID(clusterId);
}

namespace {
// The common checks of the per-transaction getters and setters: the
// transaction, or a result.
SipTrs* getterTrs(SipEntity* pEntity, SipTrsId trsId, const void* pOut, SipRtn* pRtn)
{
    // pOut is only tested for null and never written. A setter passes its own value in its place,
    // so the check means something different there.
    if (pEntity == nullptr || trsId == 0 || pOut == nullptr) {
        *pRtn = sipRtn_BadArg;
        return nullptr;
    }
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr) {
        *pRtn = sipRtn_InternalErr;
        return nullptr;
    }
    SipTrs* pTrs = e->mFindTrs(trsId);
    *pRtn = pTrs != nullptr ? sipRtn_OK : sipRtn_NotExist;
    return pTrs;
}
} // namespace

SipRtn sipTrsKeepDlgLastCSeq(SipEntity* pEntity, SipTrsId trsId, xui32 cseq)
{
    SipRtn  r;
    // The address of the parameter is never null; it only satisfies the shared check.
    SipTrs* p = getterTrs(pEntity, trsId, &cseq, &r);
    if (p == nullptr)
        return r;
    // Left to its timers: with no user, or (its 2xx taken) its deletion
    // waiting for timer M.
    if (!p->mIsClientTrs || !p->mIsInvite() || !p->mReqToTagKept || !p->mDoDelete)
        return sipRtn_NotSupport;
    // mEndStray2xx reads it when it numbers the BYE for a late 2xx of this INVITE, so that the BYE
    // comes after the last request of the dialog.
    p->mDlgLastCSeq = cseq;
    return sipRtn_OK;
}

SipRtn sipTrsGetTpInfo(SipEntity* pEntity, SipTrsId trsId, SipTpInfo* pTpInfo)
{
    SipRtn  r;
    SipTrs* pTrs = getterTrs(pEntity, trsId, pTpInfo, &r);
    if (pTrs != nullptr)
        *pTpInfo = pTrs->mTpInfo;
    return r;
}

SipRtn sipTrsGetMethod(SipEntity* pEntity, SipTrsId trsId, SipMethod* pMethod)
{
    SipRtn  r;
    SipTrs* pTrs = getterTrs(pEntity, trsId, pMethod, &r);
    if (pTrs != nullptr)
        *pMethod = pTrs->mMsgInfo.mMethod;
    return r;
}

SipRtn sipTrsGetState(SipEntity* pEntity, SipTrsId trsId, SipTrsState* pState)
{
    SipRtn  r;
    SipTrs* pTrs = getterTrs(pEntity, trsId, pState, &r);
    if (pTrs != nullptr)
        *pState = pTrs->mTrsState;
    return r;
}

SipRtn sipTrsGetLateWait(SipEntity* pEntity, SipTrsId trsId, SipTrsLateWait* pWait)
{
    SipRtn  r;
    SipTrs* pTrs = getterTrs(pEntity, trsId, pWait, &r);
    if (pTrs == nullptr)
        return r;
    // Its expiry handler cleared the id of the timer that ran out.
    if (!pTrs->mLateWait)
        *pWait = sipTrsLateWait_None;
    else if (pTrs->mTmrId[sipTrsTimerB] != 0 || pTrs->mAcceptTmrId != 0)
        *pWait = sipTrsLateWait_Waits;
    else
        *pWait = sipTrsLateWait_Over;
    return sipRtn_OK;
}

SipRtn sipTrsSetTrUserPtr(SipEntity* pEntity, SipTrsId trsId, void* pUserPtr)
{
    SipRtn  r;
    // The new pointer itself goes through the shared check, so a null one is refused with BadArg:
    // a user pointer cannot be cleared here.
    SipTrs* pTrs = getterTrs(pEntity, trsId, pUserPtr, &r);
    if (pTrs == nullptr)
        return r;
    pTrs->mUserPtr = pUserPtr;
    // The first user pointer also serves for traces until another is set for them. Later calls
    // change only the one for messages and events.
    if (pTrs->mUserPtr4Trace == nullptr)
        pTrs->mUserPtr4Trace = pUserPtr;
    return sipRtn_OK;
}

SipRtn sipTrsGetTrUserPtr(SipEntity* pEntity, SipTrsId trsId, void** ppUserPtr)
{
    SipRtn  r;
    SipTrs* pTrs = getterTrs(pEntity, trsId, ppUserPtr, &r);
    if (pTrs != nullptr)
        *ppUserPtr = pTrs->mUserPtr;
    return r;
}

SipRtn sipTrsGetTrsNum(SipEntity* pEntity, xui32* pMaxTrsNum, xui32* pHoldTrsNum,
                       xui32* pHoldTrsPNum)
{
    if (pEntity == nullptr || pMaxTrsNum == nullptr || pHoldTrsNum == nullptr)
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    // The number of keys may be left out with a null pointer, since mGetLoad skips it; the other
    // two are required.
    e->mGetLoad(pMaxTrsNum, pHoldTrsNum, pHoldTrsPNum);
    return sipRtn_OK;
}

SipRtn sipGetRemainTrs(SipEntity* pEntity, xc8* pBuff, xui32 buffLen, xui32* pUsedLen)
{
    if (pEntity == nullptr || pBuff == nullptr || pUsedLen == nullptr || buffLen == 0)
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    SipTrsUID* t = e->mTrsUID;
    xui32      used = 0;
    for (xui32 pos = 0; pos < t->mMaxBucketNum; pos++) {
        if (!t->mEntry[pos]->mIsUsed)
            continue;
        xi32 id = t->mMinBucketIndex + (xi32)pos;
        xc8  piece[24];
        // Two blanks follow every id but the highest possible one. With ids 3 and 7 in use in a
        // table of 10, the text is "3  7  ", with the blanks at its end.
        int  n = snprintf(piece, sizeof(piece), id == t->mMaxBucketIndex ? "%d" : "%d  ", id);
        // The text must leave room for its NUL, so reaching the length of the buffer is already
        // too much. The ids written so far stay in the buffer, but the used length is not set.
        if (used + (xui32)n >= buffLen) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipGetRemainTrs] totalLen(%d) + usedLen(%d) > buffLen(%d)",
                 (int)used, n, (int)buffLen);
            return sipRtn_ResourceLimit;
        }
        // The NUL is copied along and overwritten by the next id, so the text is closed after
        // every step. If no transaction is in use, nothing is written at all, and only the used
        // length of 0 tells so.
        memcpy(pBuff + used, piece, (size_t)n + 1);
        used += (xui32)n;
    }
    *pUsedLen = used;
    return sipRtn_OK;
}

namespace {
SipRtn findTrsOf(SipEntity* pEntity, SipMsgId msgId, SipTrsId* pTrsId, Boolean canceled,
                 Boolean isClient)
{
    if (pEntity == nullptr || msgId == 0 || pTrsId == nullptr)
        return sipRtn_BadArg;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    SipRtn r = e->mFindTrs(msgId, pTrsId, canceled, isClient);
    // A peer's message that names no transaction here (a late CANCEL, a
    // branch never issued, a key past the room) is the peer's outcome, not
    // this side's fault.
    if (r == sipRtn_NotExist || r == sipRtn_InvalidMsg || r == sipRtn_NotSupport)
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "sipFindTr] mFindTrs() Fail(%s)", STR_SipRtn(r));
    else if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipFindTr] mFindTrs() Fail(%s)", STR_SipRtn(r));
    return r;
}
} // namespace

SipRtn sipFindTrs(SipEntity* pEntity, SipMsgId msgId, SipTrsId* pTrsId, Boolean isClient)
{
    return findTrsOf(pEntity, msgId, pTrsId, uFalse, isClient);
}

SipRtn sipFindCanceledTrs(SipEntity* pEntity, SipMsgId msgId, SipTrsId* pTrsId)
{
    return findTrsOf(pEntity, msgId, pTrsId, uTrue, uFalse);
}

SipRtn sipAdpSetPlugIn(SipEntity* pEntity, SipUserSelectFn plugIn)
{
    if (pEntity == nullptr || plugIn == nullptr)
        return sipRtn_BadArg;
    // From now on each message goes to the user the function picks and no longer only to the
    // application. Null was refused above, so this cannot be undone here.
    pEntity->mPlugInFn = plugIn;
    return sipRtn_OK;
}

SipRtn sipAdpSetUser(SipEntity* pEntity, SipUserType type, SipTrsRecvMsgFn msgHandler,
                     SipTrsEventFn eventHandler, void* userPtr)
{
    if (pEntity == nullptr || msgHandler == nullptr || eventHandler == nullptr ||
        type == sipUserType_None)
        return sipRtn_BadArg;
    // The application is refused, because its handlers are given to the constructor of the
    // transaction layer.
    if (type != sipUserType_RegCore && type != sipUserType_Dialog) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipAdpSetUser] Invalid User Type(%d)", (int)type);
        return sipRtn_InvalParam;
    }
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    if (type == sipUserType_RegCore) {
        e->mTrsRecvFn4RC = msgHandler;
        e->mTrsEventFn4RC = eventHandler;
        e->mUserPtr4RC = userPtr;
    } else {
        e->mTrsRecvFn4D = msgHandler;
        e->mTrsEventFn4D = eventHandler;
        e->mUserPtr4D = userPtr;
    }
    return sipRtn_OK;
}

SipRtn sipTrsSetTraceFn(SipEntity* pEntity, SipTrsTraceFn traceFn, SipUserType type)
{
    if (pEntity == nullptr)
        return sipRtn_InternalErr;
    if (traceFn == nullptr || type == sipUserType_None)
        return sipRtn_BadArg;
    if (type != sipUserType_App && type != sipUserType_RegCore && type != sipUserType_Dialog)
        return sipRtn_InvalParam;
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    if (type == sipUserType_App)
        e->mTrsTraceFn = traceFn;
    else if (type == sipUserType_RegCore)
        e->mTrsTraceFn4RC = traceFn;
    else
        e->mTrsTraceFn4D = traceFn;
    return sipRtn_OK;
}

SipRtn sipTrsSetTrUserPtr4Trace(SipEntity* pEntity, SipTrsId trsId, void* pUserPtr)
{
    SipRtn  r;
    SipTrs* pTrs = getterTrs(pEntity, trsId, pUserPtr, &r);
    if (pTrs != nullptr)
        pTrs->mUserPtr4Trace = pUserPtr;
    return r;
}

SipRtn sipTrsGetTrUserPtr4Trace(SipEntity* pEntity, SipTrsId trsId, void** ppUserPtr)
{
    SipRtn  r;
    SipTrs* pTrs = getterTrs(pEntity, trsId, ppUserPtr, &r);
    if (pTrs != nullptr)
        *ppUserPtr = pTrs->mUserPtr4Trace;
    return r;
}

SipRtn sipSetUnusualTraceFn(SipEntity* pEntity, SipUnusualTraceFn traceFn)
{
    if (pEntity == nullptr || traceFn == nullptr)
        return sipRtn_BadArg;
    pEntity->mUnusualTraceFn = traceFn;
    return sipRtn_OK;
}

SipRtn sipGetUnusualTraceFn(SipEntity* pEntity, SipUnusualTraceFn* pTraceFn)
{
    if (pEntity == nullptr)
        return sipRtn_InternalErr;
    if (pTraceFn == nullptr)
        return sipRtn_BadArg;
    if (pEntity->mUnusualTraceFn == nullptr) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "sipGetUnusualTraceFn] UnsuaulTraceFn does not exist");
        return sipRtn_NotExist;
    }
    *pTraceFn = pEntity->mUnusualTraceFn;
    return sipRtn_OK;
}

// --- Send path and builders ---------------------------------------------------------------

namespace {
// The checks shared by the send and build functions: the transaction, or a result.
SipTrs* sendTrs(SipEntity* pEntity, SipTrsId trsId, bool argsOk, SipRtn* pRtn, const xc8* who)
{
    // argsOk carries the checks that differ from caller to caller, so that each of them gets
    // BadArg from the same place.
    if (pEntity == nullptr || trsId == 0 || !argsOk) {
        *pRtn = sipRtn_BadArg;
        return nullptr;
    }
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr) {
        *pRtn = sipRtn_InternalErr;
        return nullptr;
    }
    SipTrs* pTrs = e->mFindTrs(trsId);
    if (pTrs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] pTrs(%d) does not Found", who, (int)trsId);
        *pRtn = sipRtn_NotExist;
        return nullptr;
    }
    *pRtn = sipRtn_OK;
    return pTrs;
}

SipRtn countFail(SipEntity* pEntity, SipRtn r)
{
    // Counts a failed send once and passes the result through, so it can stand in each return of
    // the send functions. The functions that only build a message do not use it.
    if (r != sipRtn_OK && pEntity != nullptr)
        pEntity->mStatValue.mGeneral.mSendFail++;
    return r;
}
} // namespace

SipRtn sipTrsSend(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, xc8** ppEncMsg,
                  xui32* pEncLen, SipTpInfo* pTpInfo)
{
    SipRtn  r;
    SipTrs* pTrs = sendTrs(pEntity, trsId, msgId != 0, &r, "sipTrsSend");
    if (pTrs == nullptr)
        return countFail(pEntity, r);
    r = pTrs->mSend(msgId, uFalse, ppEncMsg, pEncLen, pTpInfo, uFalse);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsSend] mSend() Fail(%s)", STR_SipRtn(r));
    return countFail(pEntity, r);
}

SipRtn sipTrsSend2XXACK(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo,
                        xc8** ppEncMsg, xui32* pEncLen)
{
    SipRtn  r;
    SipTrs* pTrs = sendTrs(pEntity, trsId, msgId != 0, &r, "sipTrsSend2XXACK");
    if (pTrs == nullptr)
        return countFail(pEntity, r);
    SipMethod method = (SipMethod)0;
    if ((r = sipMsgGetType(msgId, &method, nullptr, nullptr)) != sipRtn_OK)
        return countFail(pEntity, r);
    // The check is made here because mSend takes any message: another method sent this way would
    // go out to the address meant for the ACK.
    if (method != sipMethod_ACK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsSend2XXACK] sipMethod is not ACK");
        return countFail(pEntity, sipRtn_InvalidMsg);
    }
    // The address is passed along because the ACK of a 2xx goes to the Contact of the answer,
    // which need not be where the INVITE went.
    r = pTrs->mSend(msgId, uFalse, ppEncMsg, pEncLen, &tpInfo, uFalse);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsSend2XXACK] mSend() Fail(%s)", STR_SipRtn(r));
    return countFail(pEntity, r);
}

SipRtn sipTrsSetTopVia(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, xc8* pBranch,
                       xc8* pGenPrmName, xc8* pGenPrmValue)
{
    SipRtn  r;
    SipTrs* pTrs = sendTrs(pEntity, trsId, msgId != 0, &r, "sipTrsSetTopVia");
    if (pTrs == nullptr)
        return r;
    r = pTrs->mSetTopVia(msgId, pBranch, pGenPrmName, pGenPrmValue, uTrue);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsSetTopVia] mSetTopVia() Fail(%s)", STR_SipRtn(r));
    return r;
}

SipRtn sipTrsMakeResponse(SipEntity* pEntity, xui32 respCode, SipTrsId trsId, SipMsgId* pMsgId,
                          xc8* pReason)
{
    SipRtn  r;
    SipTrs* pTrs = sendTrs(pEntity, trsId, pMsgId != nullptr && respCode != 0, &r,
                           "sipTrsMakeResponse");
    if (pTrs == nullptr)
        return r;
    r = pTrs->mMakeResponse((xui16)respCode, pMsgId, pReason);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsMakeResponse] mMakeResponse() Fail(%s)", STR_SipRtn(r));
    return r;
}

SipRtn sipTrsMakeCancel(SipEntity* pEntity, SipTrsId trsId, SipMsgId* pMsgId)
{
    SipRtn  r;
    SipTrs* pTrs = sendTrs(pEntity, trsId, pMsgId != nullptr, &r, "sipTrsMakeCancel");
    if (pTrs == nullptr)
        return r;
    // Without further arguments the builder makes a CANCEL from the request the transaction saved;
    // sipTrsMakeFailureAck calls the same one for an ACK with the To tag of the failure.
    r = pTrs->mMakeCancelMsg(pMsgId);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsMakeCancel] mMakeCancel() Fail(%s)", STR_SipRtn(r));
    return r;
}

SipRtn sipTrsMakeFailureAck(SipEntity* pEntity, SipTrsId trsId, const xc8* toTag, SipMsgId* pMsgId)
{
    SipRtn  r;
    SipTrs* pTrs = sendTrs(pEntity, trsId, pMsgId != nullptr && toTag != nullptr, &r, "sipTrsMakeFailureAck");
    if (pTrs == nullptr)
        return r;
    r = pTrs->mMakeCancelMsg(pMsgId, sipMethod_ACK, toTag);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsMakeFailureAck] mMakeCancel() Fail(%s)", STR_SipRtn(r));
    return r;
}

// --- Provisional re-send and idle collection -----------------------------------------------

namespace {
SipRtn cancelProvTimer(xui32* pId, const xc8* who)
{
    // An id of 0 means that no timer runs, so this may be called at any time. The id is cleared
    // only once the cancel succeeded; otherwise it still names the timer.
    if (*pId == 0)
        return sipRtn_OK;
    BkRtn br = bkTTmCancel(*pId);
    if (br != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] bkTTmCancel(%d) Fail(%s)", who, (int)*pId,
             bkUtilRtn2Str(br));
        return sipRtn_InternalErr;
    }
    *pId = 0;
    return sipRtn_OK;
}

// The timers carry the record itself: records never move, and deleting a
// transaction cancels both.
BkRtn startProvTimer(SipTrs* pTrs, BkTTmMsec64 ms, BkTTmHandle fn, xui32* pId)
{
    xui32 id = 0;
    BkRtn br = bkTTmSet(ms, 1, fn, pTrs, &id, nullptr, 0, TTM_100Msec, 0);
    // The caller's id is written only on success, so it never names a timer that was not started.
    if (br == bkRtn_SUCCESS)
        *pId = id;
    return br;
}
} // namespace

SipRtn SipTrsEntity::mSetProvRetrans(SipTrsId trsId)
{
    if (trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSetProvRetrans] trsId is NULL");
        return sipRtn_BadArg;
    }
    SipTrs* pTrs = mFindTrs(trsId);
    if (pTrs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSetProvRetrans] Transaction(%d) does not exist",
             (int)trsId);
        return sipRtn_NotExist;
    }
    // A second start restarts: the running chain would otherwise re-send for ever.
    if (cancelProvTimer(&pTrs->mProvRetransTmrId, "SipTrsEntity::mSetProvRetrans") != sipRtn_OK ||
        cancelProvTimer(&pTrs->mProvRetransTmOutTmrId, "SipTrsEntity::mSetProvRetrans") !=
            sipRtn_OK)
        return sipRtn_InternalErr;
    // The first repetition comes after T1; each one then starts the next itself, with twice the
    // time, in sipTrsProvRetransFn.
    BkRtn br = startProvTimer(pTrs, mTrsCfgTime.mValue[sipTrsTimerT1], sipTrsProvRetransFn,
                              &pTrs->mProvRetransTmrId);
    if (br != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSetProvRetrans]bkTTmSet() Fail(%s)",
             bkUtilRtn2Str(br));
        return sipRtn_InternalErr;
    }
    // A second timer with a fixed time ends the chain, which has no end of its own. It runs on
    // when a repetition fails.
    br = startProvTimer(pTrs, mTrsCfgTime.mValue[sipTrsTimerProvRetrans], sipTrsProvRetransTmOutFn,
                        &pTrs->mProvRetransTmOutTmrId);
    if (br != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSetProvRetrans] bkTTmSet() Fail(%s)",
             bkUtilRtn2Str(br));
        return sipRtn_InternalErr;
    }
    return sipRtn_OK;
}

SipRtn SipTrsEntity::mResetProvRetrans(SipTrsId trsId)
{
    if (trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mResetProvRetrans] trsId is NULL");
        return sipRtn_BadArg;
    }
    SipTrs* pTrs = mFindTrs(trsId);
    if (pTrs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrsEntity::mResetProvRetrans] Transaction(%d) does not exist", (int)trsId);
        return sipRtn_NotExist;
    }
    // With neither timer running there is nothing to stop, and the caller is told so by BadState
    // and not by OK.
    if (pTrs->mProvRetransTmrId == 0 && pTrs->mProvRetransTmOutTmrId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrsEntity::mResetProvRetrans] Does not retransmit provisional response");
        return sipRtn_BadState;
    }
    if (cancelProvTimer(&pTrs->mProvRetransTmrId, "SipTrsEntity::mResetProvRetrans") !=
            sipRtn_OK ||
        cancelProvTimer(&pTrs->mProvRetransTmOutTmrId, "SipTrsEntity::mResetProvRetrans") !=
            sipRtn_OK)
        return sipRtn_InternalErr;
    return sipRtn_OK;
}

Boolean sipTrsProvRetransFn(BkTTm* bkTTm)
{
    SipTrs* pTrs = bkTTm != nullptr ? static_cast<SipTrs*>(bkTTm->mUserPtr) : nullptr;
    if (pTrs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsProvRetransFn] bkTTm or SipTrs is NULL");
        return uFalse;
    }
    // Message id 0 with the second argument true sends the stored message again, which is the
    // provisional answer sent last.
    SipRtn r = pTrs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsProvRetransFn] pTrs->mSend() Fail(%s)",
             STR_SipRtn(r));
        return uFalse;
    }
    // Each time is twice the one that just ran out. From a T1 of 500 the repetitions come after
    // 500, 1500, 3500, 7500, 15500 and 31500 ms, and the limit of 32000 ends them. The new timer's
    // id replaces that of the one that has expired.
    BkRtn br = startProvTimer(pTrs, bkTTm->mGivenTimeMsec * 2, sipTrsProvRetransFn,
                              &pTrs->mProvRetransTmrId);
    if (br != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsProvRetransFn] bkTTmSet() Fail(%s)",
             bkUtilRtn2Str(br));
        return uFalse;
    }
    return uTrue;
}

Boolean sipTrsProvRetransTmOutFn(BkTTm* bkTTm)
{
    SipTrs* pTrs = bkTTm != nullptr ? static_cast<SipTrs*>(bkTTm->mUserPtr) : nullptr;
    if (pTrs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsProvRetransTmOutFn] bkTTm or SipTrs is NULL");
        return uFalse;
    }
    // The repetition is stopped before the user hears of the time-out, so that nothing more goes
    // out once it has been told.
    if (cancelProvTimer(&pTrs->mProvRetransTmrId, "sipTrsProvRetransTmOutFn") != sipRtn_OK)
        return uFalse;
    SipTrsEntity* e = pTrs->mTrsEntity;
    // The user may end the transaction in this call, so the record is not used after it.
    SipRtn r = e->mEventCallBack(pTrs->mTrsIdx, pTrs->mTpInfo, sipTrsEventProvRetransTimeOut,
                                 pTrs->mTrsState, 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsProvRetransTmOutFn] mEventCallBack() Fail(%s)",
             STR_SipRtn(r));
        return uFalse;
    }
    return uTrue;
}

SipRtn SipTrsEntity::mSetGarbageCollect(Boolean on, xui32 ttl, xui32 checkTmr)
{
    mDoGarbageCollect = on;
    // Switching on again restarts: one collection timer at a time.
    if (mGarbageTmrId != 0) {
        BkRtn br = bkMTmCancel(mBkWorld, mGarbageTmrId);
        if (br != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSetGarbageCollect] bkTTmCancel(%d) Fail(%s)",
                 (int)mGarbageTmrId, bkUtilRtn2Str(br));
            return sipRtn_InternalErr;
        }
        mGarbageTmrId = 0;
    }
    if (!on)
        return sipRtn_OK;
    xui32 id = 0;
    BkRtn br = bkMTmSet(mBkWorld, (BkTTmMsec64)(checkTmr / 100), 0, sipTrsGarbageHandle, this, &id,
                        nullptr, 0, TTM_100Msec, 0);
    if (br != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::SipTrsEntity] bkMTmSet() Fail(%s)",
             bkUtilRtn2Str(br));
        return STR_BkRtn2SipRtn(br);
    }
    // The settings below are taken over only when the timer runs; after a failed start the former
    // ones remain.
    mGarbageTmrId = id;
    mTTLValue = ttl;
    mCheckTmr = checkTmr;
    // The sweep is spread over many runs, so that no single one goes through a large table. With
    // 1000 slots and a checkTmr of 10000, the step is 1000 / 100 = 10.
    mSearchCnt = mTrsUID != nullptr ? mTrsUID->mMaxBucketNum / (checkTmr / 100) : 0;
    // A table smaller than the divisor gives 0, and the sweep would never leave its first record.
    if (mSearchCnt == 0)
        mSearchCnt = 1;
    mRestCnt = 1;
    return sipRtn_OK;
}

Boolean sipTrsGarbageHandle(BkTTm* bkTTm)
{
    SipTrsEntity* e = bkTTm != nullptr ? static_cast<SipTrsEntity*>(bkTTm->mUserPtr) : nullptr;
    if (e == nullptr || e->mTrsUID == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsGarbageHandle] bkTTm, SipTrsEntity or table is NULL");
        return uFalse;
    }
    if (!e->mDoGarbageCollect) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
             "sipTrsGarbageHandle] Garbage Timer has expired, but DoGarbageCollection flag is not ON");
        return uTrue;
    }
    timeval now{};
    if (sipUtilGetTimeOfDay(&now) != 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsGarbageHandle] gettimeofday() Fail");
        return uFalse;
    }
    SipTrsUID* uid = e->mTrsUID;
    xui32      highest = (xui32)uid->mMaxBucketIndex;
    xui32      first = e->mRestCnt;
    // Both ends are examined, so with a step of 10 the runs cover 1 to 11, then 11 to 21; the
    // record at the border is simply looked at twice. The end is cut at the highest id.
    xui32      last = first + e->mSearchCnt < highest ? first + e->mSearchCnt : highest;
    long       ttlSec = (long)(e->mTTLValue / 1000);
    for (xui32 id = first; id <= last; id++) {
        SipTrs* pTrs = nullptr;
        if (!uid->mIsUsed((xi32)id) || !uid->mFind((xi32)id, &pTrs))
            continue;
        // The age counts from the last use; a transaction never used so far counts from its
        // creation.
        const timeval& ref = pTrs->mIsUsed ? pTrs->mUsedTime : pTrs->mStartTime;
        if ((long)(now.tv_sec - ref.tv_sec) < ttlSec)
            continue;
        // Copied for the log line, because the record is given back by the deletion.
        SipMethod method = pTrs->mMsgInfo.mMethod;
        // By force, in whatever state it is: a transaction unused for this long was forgotten by
        // its user, and its user is not told.
        SipRtn    r = e->mDeleteTrs(pTrs, uTrue);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsGarbageHandle] mDeleteTrs() Fail(%s)",
                 STR_SipRtn(r));
            continue;
        }
        ULOG(LOG_CRIT, MOD_LIBPS, kSrc, "sipTrsGarbageHandle] Trasaction[%d:%s] is deleted",
             (int)id, STR_SipMethod(method, uTrue));
    }
    // Once the highest id has been reached, the next run starts over at 1.
    e->mRestCnt = last >= highest ? 1 : first + e->mSearchCnt;
    return uTrue;
}

SipRtn sipTrsSetProvRetrans(SipEntity* pEntity, SipTrsId trsId)
{
    if (pEntity == nullptr || trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsSetProvRetrans] invalid para(SipEntity*=%p, trsId=%d)",
             (void*)pEntity, (int)trsId);
        return sipRtn_BadArg;
    }
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    return e->mSetProvRetrans(trsId);
}

SipRtn sipTrsResetProvRetrans(SipEntity* pEntity, SipTrsId trsId)
{
    if (pEntity == nullptr || trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "sipTrsResetProvRetrans] invalid para(SipEntity*=%p, trsId=%d)", (void*)pEntity,
             (int)trsId);
        return sipRtn_BadArg;
    }
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr)
        return sipRtn_InternalErr;
    return e->mResetProvRetrans(trsId);
}

SipRtn sipSetGarbageCollection(SipEntity* pEntity, Boolean on, xui32 ttl, xui32 checkTmr)
{
    SipTrsEntity* e = trsEntityOf(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipSetGarbageCollection] SipEntity or SipTrsEntity is NULL");
        return sipRtn_InternalErr;
    }
    SipRtn r = e->mSetGarbageCollect(on, ttl, checkTmr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipSetGarbageCollection] mSetGarbageCollect() Fail(%s)",
             STR_SipRtn(r));
        return r;
    }
    // The message store gets the same age and interval. If this fails, the collection of
    // transactions started above stays on although an error is returned.
    r = sipMsgSetGarbageCollection(e->mBkWorld, on, ttl, checkTmr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "sipSetGarbageCollection] sipMsgSetGarbageCollection() Fail(%s)", STR_SipRtn(r));
        return r;
    }
    return sipRtn_OK;
}
