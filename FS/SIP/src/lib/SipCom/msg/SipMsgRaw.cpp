// Raw header values by registered name, the body, and the packed header
// record of message snapshots.
#include <cstring>

#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "SipMsgOps.h"

namespace {

// Reads, adds, changes and deletes the values of one message header, gets and sets the body, and
// packs a header name and value into one flat record. A public function goes through
// SIP_MSG_OPS_FRAME to a SipMsgFactory method, which checks its arguments, finds the message by
// id, turns the header name into a registry index and walks that header's value list. SipMsg keeps
// decoded forms of some headers beside the text, so a change or deletion here ends with mDropKept.
// The pack functions touch no message, only the caller's buffers.
const char kSrc[] = "SipMsg.cpp";

// Two 4-byte lengths, the name's and then the value's, stand before the text of a record.
constexpr xui32 kPackHdrLen = 8;

// Shared by the log lines here. sipMsgUtilLogText fills it just before it is printed, so its text
// holds only until the next fill.
xc8 gMasked[4096];

// Registry index of the header: hdrIdx when given, else by exact name.
SipRtn toIndex(SipMsgFactory* f, xc8* header, xui32 hdrIdx, xui32* index)
{
    // An hdrIdx of 0 means none was given, and the name decides. Any other index is taken as it
    // is, without checking that it belongs to header.
    if (hdrIdx != 0) {
        *index = hdrIdx;
        return sipRtn_OK;
    }
    SipMsgHeaderKey* key = nullptr;
    SipRtn           r = sipMsgUtilHeaderToKey(f->mHeaderTable, header, &key);
    // On a failed lookup *index keeps what the caller put there, so callers test the result before
    // they use it.
    if (r == sipRtn_OK)
        *index = key->mIndex;
    return r;
}

// Walks from the head, so the cost grows with idx. A chain that is too short gives null; callers
// compare idx with mCount first and then use the node untested, which relies on mCount matching
// the chain.
SipMsgHdrValueCons* nth(SipMsgHeader* h, xui32 idx)
{
    SipMsgHdrValueCons* c = h->mHead;
    for (xui32 i = 0; i < idx && c != nullptr; i++)
        c = c->mNext;
    return c;
}

// fmtHead must take the id, the header, one number and a %.*s pair in just this order, because the
// arguments are passed that way.
void logValue(const xc8* fmtHead, SipMsgId id, const xc8* header, xui32 a, const xc8* value, xui32 len)
{
    // Tested first so that no log text is prepared while the level is off.
    if (!ULOG_ON(LOG_DEB3, MOD_LIBPSM))
        return;
    // The printed length is the one returned here, which can differ from len because gMasked is of
    // fixed size.
    xui32 n = sipMsgUtilLogText(header, value, len, gMasked, sizeof(gMasked));
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, fmtHead, (unsigned)id, header, a, (int)n, gMasked);
}

// The id and header name every raw header call needs, each miss logged
// as fn's.
bool idHeaderGiven(const xc8* fn, SipMsgId id, const xc8* header)
{
    // An id of 0 counts as not given and is refused before a lookup is tried.
    if (id == 0) {
        sipMsgOpsLogNull(kSrc, fn, "id");
        return false;
    }
    if (header == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, "header");
        return false;
    }
    return true;
}

// Message id for the call fn; a miss is logged as fn's.
SipMsg* msgOf(SipMsgFactory* f, const xc8* fn, SipMsgId id)
{
    SipMsg* m = nullptr;
    if (f->mFindMsg(id, &m) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Not found message(%u) err(%s)", fn, (unsigned)id, errorData.string);
        return nullptr;
    }
    return m;
}

// The header record of message id that the call fn works on; a miss is
// logged as fn's.
SipMsgHeader* headerOf(SipMsg* m, const xc8* fn, SipMsgId id, const xc8* header, xui32 index)
{
    SipMsgHeader* h = m->mFindHeader(index);
    if (h == nullptr)
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "%s : message(%u) have no header(%s) key(%u)", fn, (unsigned)id, header,
             index);
    return h;
}

} // namespace

// Ties a registry index to the mark, address and size of its decoded form. For the start line, To,
// From and Via the address lies in mKept and is null as long as mKept is, though mark and size are
// still valid. CSeq and Call-ID live in the SipMsg itself, so their address is there at any time.
SipMsg::Kept SipMsg::mKeptOf(xui32 index)
{
    switch (index) {
    case sipMsgPDU_StartLine:
        return {SIP_MSG_CACHE_STARTLINE, mKept != nullptr ? &mKept->mStartLine : nullptr, sizeof(SipStartLineValue)};
    case sipMsgPDU_To: return {SIP_MSG_CACHE_TO, mKept != nullptr ? &mKept->mTo : nullptr, sizeof(SipToValue)};
    case sipMsgPDU_From: return {SIP_MSG_CACHE_FROM, mKept != nullptr ? &mKept->mFrom : nullptr, sizeof(SipFromValue)};
    case sipMsgPDU_Via: return {SIP_MSG_CACHE_VIA, mKept != nullptr ? &mKept->mVia : nullptr, sizeof(SipViaValue)};
    case sipMsgPDU_CSeq: return {SIP_MSG_CACHE_CSEQ, &mCSeq, sizeof(mCSeq)};
    case sipMsgPDU_CallId: return {SIP_MSG_CACHE_CALLID, &mCallId, sizeof(mCallId)};
    // Mark 0 makes mDropKept a no-op for a header without a decoded form.
    default: return {0, nullptr, 0};
    }
}

// Clears marks only; the decoded values stay in memory, and a cleared mark says they no longer
// count.
void SipMsg::mDropKept(xui32 index)
{
    xui32 drop = mKeptOf(index).mBit;
    // The start line and CSeq also feed the cached message type and method,
    // so a later type query reads the new text.
    if (index == sipMsgPDU_StartLine || index == sipMsgPDU_CSeq)
        drop |= SIP_MSG_CACHE_MSGTYPE | SIP_MSG_CACHE_METHOD;
    // For To only SIP_MSG_CACHE_TO goes. For CSeq three marks go: its own, the message type and
    // the method.
    mGetTypeCache &= ~drop;
}

// Hands out the pointer and length of the stored text, not a copy of its bytes. Missing arguments
// give sipRtn_InvalParam, an unknown message or an idx past the last value sipRtn_BadArg, and an
// absent header sipRtn_NotExist.
SipRtn SipMsgFactory::mGetHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue* pValue, xui32 idx, xui32 hdrIdx)
{
    const xc8* fn = "mGetHdrValue";
    if (!idHeaderGiven(fn, id, header))
        return sipRtn_InvalParam;
    if (pValue == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, "pValue");
        return sipRtn_InvalParam;
    }
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mGetHdrValue : msgID(%u) header(%s) idx(%u)", (unsigned)id, header, idx);
    SipMsg* pMsg = nullptr;
    if (mFindMsg(id, &pMsg) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetHdrValue : not found messageID(%u)", (unsigned)id);
        return sipRtn_BadArg;
    }
    xui32  index = 0;
    SipRtn r = toIndex(this, header, hdrIdx, &index);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetHdrValue : Header(%s) to key fail", header);
        return r;
    }
    SipMsgHeader* h = headerOf(pMsg, fn, id, header, index);
    if (h == nullptr)
        return sipRtn_NotExist;
    // idx counts from 0: with mCount 2, idx 1 is the last value and 2 is refused. The node from
    // nth is used untested because of this check.
    if (idx >= h->mCount) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "mGetHdrValue : request header(%s) index(%u) is over counter(%u)", header,
             idx, h->mCount);
        return sipRtn_BadArg;
    }
    SipMsgHdrValueCons* c = nth(h, idx);
    *pValue = c->mValue;
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM)) {
        xui32 n = sipMsgUtilLogText(header, c->mValue.mValue, c->mValue.mLength, gMasked, sizeof(gMasked));
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mGetHdrValue : message(%u) get header(%s) index(%u) length(%u)\n\tvalue(%.*s)",
             (unsigned)id, header, idx, c->mValue.mLength, (int)n, gMasked);
    }
    return sipRtn_OK;
}

SipRtn SipMsgFactory::mGetHdrValueCount(SipMsgId id, xc8* header, xui32* count, xui32 hdrIdx)
{
    const xc8* fn = "mGetHdrValueCount";
    if (!idHeaderGiven(fn, id, header))
        return sipRtn_InvalParam;
    if (count == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, "count");
        return sipRtn_InvalParam;
    }
    SipMsg* pMsg = msgOf(this, fn, id);
    if (pMsg == nullptr)
        return sipRtn_BadArg;
    xui32  index = 0;
    SipRtn r = toIndex(this, header, hdrIdx, &index);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetHdrValueCount : header(%s) to key fail.", header);
        return r;
    }
    SipMsgHeader* h = headerOf(pMsg, fn, id, header, index);
    // A registered header that the message lacks is a count of 0 and a success, where mGetHdrValue
    // answers sipRtn_NotExist. A name the registry does not know still fails above.
    if (h == nullptr) {
        *count = 0;
        return sipRtn_OK;
    }
    *count = h->mCount;
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mGetValueHdrCount : %s count(%u)", header, h->mCount);
    return sipRtn_OK;
}

// Takes no hdrIdx, since mInsertValue works from the name. toLast is passed through to it.
SipRtn SipMsgFactory::mAddHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue value, Boolean toLast)
{
    const xc8* fn = "mAddHdrValue";
    if (!idHeaderGiven(fn, id, header))
        return sipRtn_InvalParam;
    if (value.mValue == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, "value.mValue");
        return sipRtn_InvalParam;
    }
    if (value.mLength == 0) {
        sipMsgOpsLogNull(kSrc, fn, "value.mLength");
        return sipRtn_InvalParam;
    }
    SipMsg* pMsg = msgOf(this, fn, id);
    if (pMsg == nullptr)
        return sipRtn_BadArg;
    // Whatever makes mInsertValue fail, the caller sees sipRtn_NotAlloc, so that code alone does
    // not prove a lack of memory.
    if (pMsg->mInsertValue(header, reinterpret_cast<xuc8*>(value.mValue), value.mLength, toLast) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mAddHdrValue : header(%s) insert value fail. ", header);
        return sipRtn_NotAlloc;
    }
    return sipRtn_OK;
}

// Swaps the text of a value that exists already; the list and mCount stay as they are. It cannot
// append, because idx must be below mCount.
SipRtn SipMsgFactory::mChgHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue value, xui32 idx, xui32 hdrIdx)
{
    const xc8* fn = "mChgHdrValue";
    if (!idHeaderGiven(fn, id, header))
        return sipRtn_InvalParam;
    if (value.mValue == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, "value.mValue");
        return sipRtn_InvalParam;
    }
    if (value.mLength == 0) {
        sipMsgOpsLogNull(kSrc, fn, "value.mLength");
        return sipRtn_InvalParam;
    }
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mChgHdrValue : msgID(%u) header(%s) idx(%u)", (unsigned)id, header, idx);
    SipMsg* pMsg = msgOf(this, fn, id);
    if (pMsg == nullptr)
        return sipRtn_BadArg;
    xui32  index = 0;
    SipRtn r = toIndex(this, header, hdrIdx, &index);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mChgHdrValue : header(%s) to key fail", header);
        return r;
    }
    SipMsgHeader* h = headerOf(pMsg, fn, id, header, index);
    if (h == nullptr)
        return sipRtn_NotExist;
    if (idx >= h->mCount) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mChgHdrValue : request index(%u) is over counter(%u)", idx, h->mCount);
        return sipRtn_BadArg;
    }
    // One byte more than the value, for the NUL that mLength does not count: a 5-byte value takes
    // 6 bytes and is stored with length 5.
    xc8* text = static_cast<xc8*>(pMsg->mAlloc(value.mLength + 1));
    if (text == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mChgHdrValue : assign memory(%u) fail. err(%s)", value.mLength + 1,
             errorData.string);
        return sipRtn_NotAlloc;
    }
    // The copy is finished before the node changes. A failed allocation therefore leaves the old
    // value in place, and value may even point at the text being replaced.
    memcpy(text, value.mValue, value.mLength);
    text[value.mLength] = '\0';
    SipMsgHdrValueCons* c = nth(h, idx);
    c->mValue.mValue = text;
    c->mValue.mLength = value.mLength;
    // A decoded form was made from the old text; with its mark left set, it would still count as
    // current.
    pMsg->mDropKept(index);
    logValue("mChgHdrValue : msgID(%u) header(%s) change value OK length(%u)\n%.*s", id, header, value.mLength,
             text, value.mLength);
    return sipRtn_OK;
}

// The values behind the deleted one move down by one index, so a caller that deletes several by
// index should go from the highest to the lowest.
SipRtn SipMsgFactory::mDelHdrValue(SipMsgId id, xc8* header, xui32 idx, xui32 hdrIdx)
{
    const xc8* fn = "mDelHdrValue";
    if (!idHeaderGiven(fn, id, header))
        return sipRtn_InvalParam;
    SipMsg* pMsg = msgOf(this, fn, id);
    if (pMsg == nullptr)
        return sipRtn_BadArg;
    xui32  index = 0;
    SipRtn r = toIndex(this, header, hdrIdx, &index);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mDelHdrValue : header(%s) to key fail", header);
        return r;
    }
    SipMsgHeader* h = headerOf(pMsg, fn, id, header, index);
    if (h == nullptr)
        return sipRtn_NotExist;
    if (idx >= h->mCount) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mDelHdrValue : request index(%u) is over counter(%u)", idx, h->mCount);
        return sipRtn_BadArg;
    }
    SipMsgHdrValueCons* c = nth(h, idx);
    // A node without a neighbour is an end of the list, so head or tail moves instead. Deleting
    // idx 0 of three makes the second node the head with a null mPrev; deleting the only node
    // leaves both mHead and mTail null.
    if (c->mPrev != nullptr)
        c->mPrev->mNext = c->mNext;
    else
        h->mHead = c->mNext;
    if (c->mNext != nullptr)
        c->mNext->mPrev = c->mPrev;
    else
        h->mTail = c->mPrev;
    // The header record itself is not removed here, even when its count reaches 0.
    h->mCount--;
    pMsg->mDropKept(index);
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mDelHdrValue : %s idx(%u) count(%u)", header, idx, h->mCount);
    return sipRtn_OK;
}

// The caller gets the message's own pointer and length, not a copy of the bytes.
SipRtn SipMsgFactory::mGetBody(SipMsgId id, SipMsgBody* body)
{
    if (id == 0) {
        sipMsgOpsLogNull(kSrc, "mGetBody", "id");
        return sipRtn_InvalParam;
    }
    if (body == nullptr) {
        sipMsgOpsLogZero(kSrc, "mGetBody", "body");
        return sipRtn_InvalParam;
    }
    SipMsg* pMsg = nullptr;
    if (mFindMsg(id, &pMsg) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetBody : not found messageID(%u)", (unsigned)id);
        return sipRtn_BadArg;
    }
    *body = pMsg->mBody;
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM)) {
        xui32      n = 0;
        const xc8* shown = sipMsgOpsLogText(body->mValue, body->mLength, &n);
        uLogGen(LOG_DEB3, kSrc, __LINE__, "mGetBody : msgID(%u) bodyLen(%u)\n%.*s", (unsigned)id, body->mLength,
                (int)n, shown);
    }
    return sipRtn_OK;
}

SipRtn SipMsgFactory::mSetBody(SipMsgId id, SipMsgBody body)
{
    if (id == 0) {
        sipMsgOpsLogNull(kSrc, "mSetBody", "id");
        return sipRtn_InvalParam;
    }
    SipMsg* pMsg = nullptr;
    if (mFindMsg(id, &pMsg) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mSetBody : not found messageID(%u)", (unsigned)id);
        return sipRtn_BadArg;
    }
    // A length without a pointer is refused before anything changes, so the old body survives the
    // error.
    if (body.mLength != 0 && body.mValue == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mSetBody : invalid body infor. length(%u) value(%p)", body.mLength,
             (void*)body.mValue);
        return sipRtn_BadArg;
    }
    // Length 0 clears the body, whatever the pointer is, and needs no memory.
    if (body.mLength == 0) {
        pMsg->mBody.mValue = nullptr;
        pMsg->mBody.mLength = 0;
        return sipRtn_OK;
    }
    // Unlike a header value, the body gets no closing NUL, so readers must go by mLength.
    xc8* copy = static_cast<xc8*>(pMsg->mAlloc(body.mLength));
    if (copy == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mSetBody : body memory(%u) allocate fail. err(%s)", body.mLength,
             errorData.string);
        return sipRtn_NotAlloc;
    }
    memcpy(copy, body.mValue, body.mLength);
    // Set only after the copy is complete; a failed allocation leaves the former body in force.
    pMsg->mBody.mValue = copy;
    pMsg->mBody.mLength = body.mLength;
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM)) {
        xui32      n = 0;
        const xc8* shown = sipMsgOpsLogText(copy, body.mLength, &n);
        uLogGen(LOG_DEB3, kSrc, __LINE__, "mSet : msgID(%u) bodyLen(%u)\n%.*s", (unsigned)id, body.mLength, (int)n,
                shown);
    }
    return sipRtn_OK;
}

// --- Public functions -------------------------------------------------------------

SipRtn sipMsgGetHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue* pValue, xui32 idx)
{
    // The 0 is hdrIdx, so callers from outside always select the header by its name.
    SIP_MSG_OPS_FRAME(kSrc, mGetHdrValue(id, header, pValue, idx, 0));
}

SipRtn sipMsgGetHdrValueCount(SipMsgId id, xc8* header, xui32* count)
{
    SIP_MSG_OPS_FRAME(kSrc, mGetHdrValueCount(id, header, count, 0));
}

SipRtn sipMsgAddHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue value, Boolean toLast)
{
    SIP_MSG_OPS_FRAME(kSrc, mAddHdrValue(id, header, value, toLast));
}

SipRtn sipMsgChgHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue value, xui32 idx)
{
    SIP_MSG_OPS_FRAME(kSrc, mChgHdrValue(id, header, value, idx, 0));
}

SipRtn sipMsgDelHdrValue(SipMsgId id, xc8* header, xui32 idx)
{
    SIP_MSG_OPS_FRAME(kSrc, mDelHdrValue(id, header, idx, 0));
}

SipRtn sipMsgGetBody(SipMsgId id, SipMsgBody* body)
{
    SIP_MSG_OPS_FRAME(kSrc, mGetBody(id, body));
}

SipRtn sipMsgSetBody(SipMsgId id, SipMsgBody body)
{
    SIP_MSG_OPS_FRAME(kSrc, mSetBody(id, body));
}

// Writes the name length, the value length, the name with its NUL, then the value. For "To" and a
// 5-byte value that is n = 3, 3 + 5 + 8 = 16 bytes in all, and *usedLen becomes 16.
SipRtn sipMsgUtilPackData(xc8* buff, xui32 buffLen, xui32* usedLen, xc8* header, xc8* value, xui32 length)
{
    // A null value is accepted only together with length 0.
    if (buff == nullptr || usedLen == nullptr || header == nullptr || (length != 0 && value == nullptr)) {
        sipMsgOpsLogZero(kSrc, "sipMsgUtilPackData", buff == nullptr ? "buff" : usedLen == nullptr ? "usedLen"
                                      : header == nullptr ? "header" : "value");
        return sipRtn_InvalParam;
    }
    xui64 n = (xui64)strlen(header) + 1;
    // Summed in 64 bits: with n = 3 and length 0xFFFFFFFF a 32-bit sum would wrap to 10 and pass
    // the size test.
    xui64 total = n + length + kPackHdrLen;
    if (total > buffLen) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilPackData : need more buffer.. need(%u) buffLen(%u)",
             (unsigned)total, buffLen);
        return sipRtn_ResourceLimit;
    }
    xui32 n32 = (xui32)n;
    // memcpy lets buff have any alignment. The lengths are in the host's byte order, so the reader
    // must use the same one.
    memcpy(buff, &n32, 4);
    memcpy(buff + 4, &length, 4);
    memcpy(buff + kPackHdrLen, header, n32);
    if (length != 0)
        memcpy(buff + kPackHdrLen + n32, value, length);
    *usedLen = (xui32)total;
    return sipRtn_OK;
}

// Reverses sipMsgUtilPackData without copying: the name and value pointers lead into buff and are
// good only as long as it is. Each output pointer may be null, and on an error none of the outputs
// is written.
SipRtn sipMsgUtilUnpackData(xc8* buff, xui32 dataLen, xui32* usedLen, xc8** ppHeader, xc8** ppValue,
                            xui32* pLength)
{
    if (dataLen == 0) {
        sipMsgOpsLogNull(kSrc, "sipMsgUtilUnpackData", "dataLen");
        return sipRtn_InvalParam;
    }
    if (buff == nullptr) {
        sipMsgOpsLogZero(kSrc, "sipMsgUtilUnpackData", "buff");
        return sipRtn_InvalParam;
    }
    // Both lengths must be present before they are read below.
    if (dataLen < kPackHdrLen) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "siMsgUtilUnpackData : need more dataLen(%u) < min(%u)", dataLen, kPackHdrLen);
        return sipRtn_InvalParam;
    }
    xui32 n = 0;
    xui32 v = 0;
    memcpy(&n, buff, 4);
    memcpy(&v, buff + 4, 4);
    // Records may come from replicated memory: no wrap, and the name must
    // end in its NUL.
    if ((xui64)kPackHdrLen + n + v > dataLen) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilUnpackData : need more dataLen(%u) < hdrLen(%u) valLen(%u)",
             dataLen, n, v);
        return sipRtn_InvalParam;
    }
    // n is tested first: for n = 0 the index would be 7, a byte of the value length, which may
    // well be 0 and look like a NUL.
    if (n == 0 || buff[kPackHdrLen + n - 1] != '\0') {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilUnpackData : header of hdrLen(%u) does not end in NUL", n);
        return sipRtn_InvalParam;
    }
    if (ppHeader != nullptr)
        *ppHeader = buff + kPackHdrLen;
    // The value starts right behind the name's NUL and has none of its own, so it must be read by
    // its length.
    if (ppValue != nullptr)
        *ppValue = buff + kPackHdrLen + n;
    if (pLength != nullptr)
        *pLength = v;
    // dataLen may exceed the record, and this tells a caller where the next one would start. The
    // 32-bit sum cannot wrap, as it was found to be at most dataLen.
    if (usedLen != nullptr)
        *usedLen = n + v + kPackHdrLen;
    return sipRtn_OK;
}
