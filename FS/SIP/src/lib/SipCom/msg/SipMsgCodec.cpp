// Whole-message text: decoding into a stored message, filing of the header
// values, the two insertion primitives, and encoding back to text.
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgParser.h"
#include "SipMsgOps.h"

namespace {

// Turns SIP text into stored messages and stored messages back into text. Decoding parses the text
// into records in the factory's work arena, then files a copy of each header value in the
// message's own memory through mInsertByKey and mLinkValue; headers the registry does not know go
// to a separate list through mInsertExtHdr. The body is not copied, it stays a pointer into the
// caller's text. Encoding walks the headers in the order they were first filed, so filing order
// decides sending order. The arenas, trace buffers and key cache are shared between messages, so
// one decode has to end before the next begins.
const char kSrc[] = "SipMsg.cpp";

// Met once per message while the large blocks are all taken and cannot grow.
ULogTally sNoLarge(LOG_MIN, MOD_APP, kSrc, "mDecode : texts refused for want of a free large message block");

// The runtime reads lengths as 16 bits.
constexpr xui32 kMaxMsgLen = 0xFFFF;
// A Call-ID record holds at most 128 characters and its NUL.
constexpr xui32 kCallIdLen = sizeof(SipCallIdValue);

// The trace buffers are file-wide and are overwritten by the next trace, so their text is good
// only until it has been logged.
xc8 gMsgTrace[SIP_MSG_SLIST_LEN];
xc8 gMValueTrace[SIP_MSG_SLIST_LEN];
// Traces show header texts the tracer itself does not mask (a Security-*
// header's ck or ik, for one).
xc8 gTraceMasked[SIP_MSG_SLIST_LEN];
// Head of the list split last, or null when that split failed. Its nodes lie in the arena that was
// passed to decodeMValueIn and go when that arena is cleaned.
FS_MValue_* gMValue = nullptr;
// Values shown in trace lines pass the secret mask first.
xc8 gMasked[4096];

// The result is the shared gMasked buffer, so it must be logged before the next call. Callers
// print it with the length from outLen and "%.*s", since the masked text can differ in length from
// the value.
const xc8* masked(const xc8* name, const xc8* value, xui32 len, xui32* outLen)
{
    *outLen = sipMsgUtilLogText(name, value, len, gMasked, sizeof(gMasked));
    return gMasked;
}

// The lists whose values have always been written with a blank after the
// comma; any other list is written as tightly as any peer may have sent it.
bool spacedList(const xc8* n)
{
    // The short names v and m are SIP's compact forms of Via and Contact. The comparison is exact
    // in case and works on the name as filed, so another spelling gets the tight comma.
    return strcmp(n, "Via") == 0 || strcmp(n, "v") == 0 || strcmp(n, "Contact") == 0 || strcmp(n, "m") == 0 ||
           strcmp(n, "Route") == 0 || strcmp(n, "Record-Route") == 0;
}

// Appends to the caller's buffer the way a bounded printf would: the text
// is cut and terminated at the end of the buffer, and the write fails once
// the text reaches the buffer's length.
struct EncWriter {
    // A null buffer switches the writer to measuring, in which mLen is not looked at.
    xc8*  mBuf;
    xui32 mLen;
    // Bytes written or measured so far. While puts succeed into a buffer it stays below mLen,
    // which leaves room for the NUL.
    xui32 mPos = 0;

    // The text must stay shorter than mLen, as the last byte is kept for the NUL. With mLen 10 and
    // mPos 6, three more bytes fit; four fail after three are copied and the NUL is set at index
    // 9.
    bool put(const xc8* p, xui32 n)
    {
        // Without a buffer the text is only measured.
        if (mBuf == nullptr) {
            // The sum has no limit here, which lets mEncodedLen run the same encoding code without
            // a buffer.
            mPos += n;
            return true;
        }
        if ((xui64)mPos + n >= mLen) {
            xui32 room = mLen - 1 - mPos;
            memcpy(mBuf + mPos, p, room);
            mBuf[mLen - 1] = '\0';
            // A failed put ends the use of the writer: with mPos equal to mLen, the room computed
            // by another put would wrap below zero. This is why the encoder chains its puts with
            // && and returns at the first false.
            mPos = mLen;
            return false;
        }
        memcpy(mBuf + mPos, p, n);
        mPos += n;
        // The NUL is written after each put but not counted in mPos, so the next put overwrites
        // it.
        mBuf[mPos] = '\0';
        return true;
    }
    bool put(const xc8* s) { return put(s, (xui32)strlen(s)); }
};

// Whether the message holds a value under the registry index.
bool hasValues(SipMsg* m, xui32 index)
{
    // A slot can exist with no values, for example when its first mLinkValue ran out of memory, so
    // the count is tested and not just the slot.
    SipMsgHeader* h = m->mFindHeader(index);
    return h != nullptr && h->mCount != 0;
}

} // namespace

// --- Insertion --------------------------------------------------------------------

SipMsgHeader* SipMsg::mFindHeader(xui32 index)
{
    SipMsgHeader* h = nullptr;
    // The cheap mMayHold test comes first and spares the table lookup. A refused index, a message
    // without a slot table and a header not yet filed all give null.
    if (!mMayHold(index) || mHeaderUId == nullptr || !mHeaderUId->mFind((xi32)index, &h))
        return nullptr;
    return h;
}

// Files one value under a registry key that is already resolved. The first value of a header also
// sets up its slot: the name is copied, the index is added to mUsedHeader and the list starts
// empty. Later values go straight to mLinkValue. The given name is stored only on that first
// filing, so its spelling is the one mEncode writes for all later values too.
SipRtn SipMsg::mInsertByKey(const SipMsgHeaderKey* key, const xc8* name, xui32 nameLen, const xuc8* value,
                            xui32 length, Boolean toLast, SipMsgHeader** pSlot)
{
    if (mHeaderUId == nullptr) {
        sipMsgOpsLogZero(kSrc, "mInsertValue", "mHeaderUId");
        return sipRtn_InvalParam;
    }
    SipMsgHeader* h = mFindHeader(key->mIndex);
    if (h == nullptr) {
        // This reserves the slot before its fields are set. Each failure from here until they are
        // filled must call mReset, or a later insert would find a slot without a name or a valid
        // list.
        if (!mHeaderUId->mPreISet((xi32)key->mIndex, &h)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertValue : assign header(%u) fail. err(%s)", key->mIndex,
                 errorData.string);
            return sipRtn_NotInit;
        }
        xc8* copy = static_cast<xc8*>(mAlloc(nameLen + 1));
        if (copy == nullptr) {
            if (!mQuiet)
                ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertValue : assign memory(%u) fail. err(%s)", nameLen + 1,
                     errorData.string);
            mHeaderUId->mReset((xi32)key->mIndex);
            return sipRtn_NotAlloc;
        }
        // The array grows by a fixed step. The old one is freed only after its entries are copied,
        // so when no memory is left it stays whole and only the new slot is given back.
        if (mUsedHeaderNum >= mMaxUsedHeaderNum) {
            xui32  max = mMaxUsedHeaderNum + SIP_MSG_USED_HEADER_STEP;
            xui32* grown = new (std::nothrow) xui32[max];
            if (grown == nullptr) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertValue : used header grow(%u) fail", max);
                mHeaderUId->mReset((xi32)key->mIndex);
                return sipRtn_NotAlloc;
            }
            memcpy(grown, mUsedHeader, mUsedHeaderNum * sizeof(xui32));
            delete[] mUsedHeader;
            mUsedHeader = grown;
            mMaxUsedHeaderNum = max;
        }
        // Both allocations have succeeded, so the slot can now be filled in one go with no failure
        // halfway.
        memcpy(copy, name, nameLen);
        copy[nameLen] = '\0';
        h->mHeader = copy;
        h->mCount = 0;
        h->mHead = nullptr;
        h->mTail = nullptr;
        // mEncode uses this id to find the registry entry again without searching by name.
        h->mTrieID = key->mTrieID;
        // The position in this array is the header's place in the encoded message.
        mUsedHeader[mUsedHeaderNum++] = key->mIndex;
        // Index 70, if under the bound, sets bit 6 of word 1. Indexes at or over the bound get no
        // bit.
        if (key->mIndex < SIP_MSG_USED_BITS)
            mUsedBits[key->mIndex / 64] |= 1ull << (key->mIndex % 64);
    } else if (key->mIsOnlyOne && h->mCount > 0) {
        // An only-one header keeps its first value. The decode path takes this result as a dropped
        // duplicate through fileFailed, while direct callers of mInsertValue get it as an error.
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertValue] Already Exist Header(%s)", h->mHeader);
        return sipRtn_Exist;
    }
    if (pSlot != nullptr)
        *pSlot = h;
    mDropKept(key->mIndex);
    // If linking fails for a new header, its slot stays with a count of zero. mEncode skips such a
    // slot, and a later insert fills it without adding a second entry to mUsedHeader.
    return mLinkValue(h, value, length, toLast);
}

// Copies the value into the message and links it at either end of the header's list. Cell and text
// are both allocated before the list is touched, so a failure leaves the list and its count as
// they were.
SipRtn SipMsg::mLinkValue(SipMsgHeader* h, const xuc8* value, xui32 length, Boolean toLast)
{
    auto* cell = static_cast<SipMsgHdrValueCons*>(mAlloc(sizeof(SipMsgHdrValueCons)));
    if (cell == nullptr) {
        if (!mQuiet)
            ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertValue : assig memory(%u) fail. err(%s)",
                 (unsigned)sizeof(SipMsgHdrValueCons), errorData.string);
        return sipRtn_NotAlloc;
    }
    xc8* text = static_cast<xc8*>(mAlloc(length + 1));
    if (text == nullptr) {
        if (!mQuiet)
            ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertValue : assign memory(%d) fail. err(%s)", (int)(length + 1),
                 errorData.string);
        return sipRtn_NotAlloc;
    }
    // With length 0 the value pointer is not read, so it may be null; the stored value is then an
    // empty string.
    if (length != 0)
        memcpy(text, value, length);
    text[length] = '\0';
    cell->mValue.mValue = text;
    cell->mValue.mLength = length;
    // With values a and b in the list, a new c gives a, b, c when toLast is set and c, a, b when
    // it is not. In an empty list either branch makes the cell both head and tail.
    if (toLast) {
        cell->mPrev = h->mTail;
        cell->mNext = nullptr;
        if (h->mTail != nullptr)
            h->mTail->mNext = cell;
        else
            h->mHead = cell;
        h->mTail = cell;
    } else {
        cell->mPrev = nullptr;
        cell->mNext = h->mHead;
        if (h->mHead != nullptr)
            h->mHead->mPrev = cell;
        else
            h->mTail = cell;
        h->mHead = cell;
    }
    h->mCount++;
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM)) {
        xui32      n = 0;
        const xc8* m = masked(h->mHeader, text, length, &n);
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mInsertValue: %s valLen(%u) count(%u)\n.%.*s", h->mHeader, length,
             h->mCount, (int)n, m);
    }
    return sipRtn_OK;
}

// Resolves the header name to its key in the registry and then files the value through
// mInsertByKey. A name that is not registered is refused here; it is not turned into an extension
// header, which is a choice made by mUpdateHeaderUId.
SipRtn SipMsg::mInsertValue(char* header, xuc8* value, xui32 length, Boolean toLast)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "mInsertValue");
    if (mHeaderUId == nullptr) {
        sipMsgOpsLogZero(kSrc, "mInsertValue", "mHeaderUId");
        return sipRtn_InvalParam;
    }
    SipMsgFactory* f = SipMsgFactory::sFactory;
    GenTrie*       table = f != nullptr ? f->mHeaderTable : nullptr;
    if (table == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertValue] pHeaderTable is NULL");
        return sipRtn_InternalErr;
    }
    SipMsgHeaderKey* key = nullptr;
    xui32            nameLen = 0;
    SipRtn           r = sipMsgUtilHeaderToKey(table, header, &key, &nameLen);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertValue] sipMsgUtilHeaderToKey() Fail()");
        return r;
    }
    r = mInsertByKey(key, header, nameLen, value, length, toLast);
    if (r == sipRtn_OK)
        ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "mInsertValue");
    return r;
}

// Copies an extension header, name and value, to the end of the message's own list. The source
// node usually lies in the work arena, which the next decode cleans, so nothing of it may be kept
// by pointer. The new node is linked last, once all its parts exist, so a failure leaves the list
// unchanged.
SipRtn SipMsg::mInsertExtHdr(void* ext)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "mInsertExtHdr");
    const FS_ExtHdr& src = static_cast<FS_ExtHdrList_*>(ext)->value;
    auto* node = static_cast<FS_ExtHdrList_*>(mAlloc(sizeof(FS_ExtHdrList_)));
    if (node == nullptr) {
        if (!mQuiet)
            ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertExtHdr: assign memory(%u) fail. err(%s)",
                 (unsigned)sizeof(FS_ExtHdrList_), errorData.string);
        return sipRtn_NotAlloc;
    }
    node->next = nullptr;
    // A null name is stored as an empty string, so that strlen in the encoder has a string to
    // read.
    const xc8* srcName = src.mHdrName != nullptr ? src.mHdrName : "";
    xui32      nameLen = (xui32)strlen(srcName);
    xc8*       name = static_cast<xc8*>(mAlloc(nameLen + 1));
    if (name == nullptr) {
        if (!mQuiet)
            ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertExtHdr: assign memory(%u) fail. err(%s)", nameLen + 1,
                 errorData.string);
        return sipRtn_NotAlloc;
    }
    memcpy(name, srcName, nameLen + 1);
    node->value.mHdrName = name;
    // The mask is copied as it is, since it is what tells an absent value from an empty one when
    // encoding.
    node->value.bit_mask = src.bit_mask;
    if (src.bit_mask & FS_ExtHdr_mHdrValue_present) {
        xc8* v = static_cast<xc8*>(mAlloc((xui32)src.mHdrValue.length + 1));
        if (v == nullptr) {
            if (!mQuiet)
                ULOG(LOG_MIN, MOD_APP, kSrc, "mInsertExtHdr : assign memory(%u) fail. err(%s)",
                     (unsigned)src.mHdrValue.length, errorData.string);
            return sipRtn_NotAlloc;
        }
        if (src.mHdrValue.length != 0)
            memcpy(v, src.mHdrValue.value, src.mHdrValue.length);
        v[src.mHdrValue.length] = '\0';
        node->value.mHdrValue.value = v;
        node->value.mHdrValue.length = src.mHdrValue.length;
    } else {
        // The absent value still gets a readable empty string, so code that looks at the value
        // without testing the mask finds no wild pointer.
        node->value.mHdrValue.value = const_cast<xc8*>("");
        node->value.mHdrValue.length = 0;
    }
    // Walking pointers to the next field handles the empty list and the longer one alike.
    // Appending keeps the received order, at the cost of a full walk for each insert.
    FS_ExtHdrList_** tail = reinterpret_cast<FS_ExtHdrList_**>(&mExtHdrList);
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = node;
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM)) {
        if (node->value.bit_mask & FS_ExtHdr_mHdrValue_present) {
            xui32      n = 0;
            const xc8* m = masked(name, node->value.mHdrValue.value, node->value.mHdrValue.length, &n);
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mInsertExtHdr : %s valLen(%u)\n%.*s", name,
                 (unsigned)node->value.mHdrValue.length, (int)n, m);
        } else {
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mInsertExtHdr : %s no value", name);
        }
    }
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "mInsertExtHdr");
    return sipRtn_OK;
}

// --- Decoding ---------------------------------------------------------------------

SipRtn SipMsg::mDecode(ApGlb* ap, xc8* msg, xui32 msgLen, GenTrie* table)
{
    // The grammar's records stay in the store's work arena: only the
    // values filed from them take the message's own room.
    SipMsgFactory* f = SipMsgFactory::sFactory;
    xc8*           work = f != nullptr ? f->mSList4Msg : nullptr;
    if (work == nullptr) {
        sipMsgOpsLogZero(kSrc, "mDecode", "mSList4Msg");
        return sipRtn_NotInit;
    }
    // This discards the records of the previous decode, so no message may still hold a pointer to
    // them. The factory's mDecode clears mSipMessage at its end for this reason.
    genSlistClean(work);
    void* result = nullptr;
    // The length is narrowed to 16 bits here. The factory's mDecode has refused longer texts
    // before, and another caller would have to do the same.
    if (!apGlbDecode(ap, FS_SipMessage_PDU, msg, (xui16)msgLen, work, &result)) {
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mDecode : SipMsgParser error(%u:%s)", (unsigned)ap->mErrNo,
             ap->mErrMsg);
        // The work arena holds the records of any text the runtime reads.
        return ap->mErrNo == apErr_ARENAFULL ? sipRtn_NotAlloc : sipRtn_DecodeErr;
    }
    // The number of bytes the grammar consumed. The header section ends there and the rest of the
    // text is the body.
    xui32 used = ap->mInStrUsedLen;
    // A header section the node could never send again is the peer's: it
    // is answered 513 by the caller, with no line here above DEB0.
    if (used > SIP_MSG_HEAD_MAX) {
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mDecode : header section of %u bytes, over %u", (unsigned)used,
             (unsigned)SIP_MSG_HEAD_MAX);
        return sipRtn_NotAlloc;
    }
    // Set only after the parse and the size test have passed. The factory's mDecode relies on this
    // to tell a failed filing from a text that was refused earlier with the same result code.
    mSipMessage = result;
    if (ULOG_ON(LOG_DEB3, MOD_APP)) {
        if (apGlbTrace(ap, FS_SipMessage_PDU, mSipMessage, gMsgTrace, (xui16)sizeof(gMsgTrace), uTrue)) {
            sipMsgUtilMaskSecrets(gMsgTrace, (xui32)strlen(gMsgTrace), gTraceMasked, sizeof(gTraceMasked));
            ULOG(LOG_DEB3, MOD_APP, kSrc, "mDecode : ###Trace\n%s", gTraceMasked);
        } else {
            ULOG(LOG_MIN, MOD_APP, kSrc, "mDecode : SipMsgParser trace fail. err(%u:%s)", (unsigned)ap->mErrNo,
                 ap->mErrMsg);
        }
    }
    // The body is a view into the caller's text. That buffer must stay in place and unchanged for
    // as long as the message's body is read, encoding included. For 500 bytes with 420 used, the
    // body starts at offset 420 and is 80 long.
    mBody.mValue = msg + used;
    mBody.mLength = msgLen - used;
    return mUpdateHeaderUId(table, ap);
}

namespace {

// The split list of msg in slist: the message's own arena while a received
// message is filed, the store's second work arena for the public split.
void* decodeMValueIn(ApGlb* ap, xc8* slist, xc8* msg, xui32 msgLen)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "mDecodeMValue");
    // Cleared first, so that a failed split does not leave the previous list behind in gMValue.
    gMValue = nullptr;
    void* result = nullptr;
    // The arena is not cleaned here. During filing it still holds the message records being
    // walked, and cleaning it would pull them away; the public split cleans its own arena before
    // calling.
    if (!apGlbDecode(ap, FS_MValue_PDU, msg, (xui16)msgLen, slist, &result))
        return nullptr;
    // The decoded record is itself a pointer to the first node, hence the extra dereference.
    gMValue = *static_cast<FS_MValue*>(result);
    if (ULOG_ON(LOG_DEB3, MOD_APP)) {
        if (apGlbTrace(ap, FS_MValue_PDU, result, gMValueTrace, (xui16)sizeof(gMValueTrace), uTrue)) {
            sipMsgUtilMaskSecrets(gMValueTrace, (xui32)strlen(gMValueTrace), gTraceMasked, sizeof(gTraceMasked));
            ULOG(LOG_DEB3, MOD_APP, kSrc, "mDecodeMValue : ###Trace\n%s", gTraceMasked);
        } else {
            ULOG(LOG_MIN, MOD_APP, kSrc, "mDecodeMValue : SipMsgParser trace fail. err(%u:%s)",
                 (unsigned)ap->mErrNo, ap->mErrMsg);
        }
    }
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "mDecodeMValue");
    return gMValue;
}

} // namespace

void* SipMsg::mDecodeMValue(ApGlb* ap, xc8* msg, xui32 msgLen)
{
    // Beside the grammar's records of the text being filed.
    SipMsgFactory* f = SipMsgFactory::sFactory;
    return f != nullptr ? decodeMValueIn(ap, f->mSList4Msg, msg, msgLen) : nullptr;
}

// Splits a list value outside any decode. The returned nodes live in the second work arena and
// last only until the next call, which cleans it.
void* SipMsgFactory::mDecodeMValue(xc8* msg, xui32 msgLen)
{
    // The runtime reads a 16-bit length; a longer text would be cut.
    if (mApGlb == nullptr || mSList4Dec == nullptr || msg == nullptr || msgLen > kMaxMsgLen)
        return nullptr;
    genSlistClean(mSList4Dec);
    return decodeMValueIn(mApGlb, mSList4Dec, msg, msgLen);
}

namespace {

// What a refused filing means for the whole decode: a second value of an
// only-one header is dropped; lack of room fails the message.
bool fileFailed(SipRtn r, SipRtn* out)
{
    // True means that the caller must stop and return what is in out. When false is returned, out
    // is left alone, so it keeps its first value of sipRtn_OK.
    if (r == sipRtn_OK || r == sipRtn_Exist)
        return false;
    *out = (r == sipRtn_NotAlloc || r == sipRtn_NotInit) ? sipRtn_NotAlloc : r;
    return true;
}

// The names the grammar's own headers are filed under, in filing order.
enum FiledName {
    // These values index both kFiled and FiledKeys::mKey, so a new name needs an entry at the same
    // position in kFiled, ahead of kFiledNum.
    kStartLine, kTo, kFrom, kCSeq, kCallId, kVia, kContact, kRoute, kRecRoute, kWwwAuthn, kProxyAuthn,
    kAuthz, kProxyAuthz, kReason, kExpires, kContType, kContLength, kFiledNum
};
// The entries must come from string literals: mInsertValue receives data() without a length and
// needs the NUL that a literal has.
constexpr std::string_view kFiled[kFiledNum] = {
    "StartLine", "To", "From", "CSeq", "Call-ID", "Via", "Contact", "Route",
    "Record-Route", "WWW-Authenticate", "Proxy-Authenticate", "Authorization", "Proxy-Authorization",
    "Reason", "Expires", "Content-Type", "Content-Length"};

// Their registry keys, looked up again only after the registry changed.
struct FiledKeys {
    const GenTrie*         mTable = nullptr;
    xui64                  mStamp = 0;
    const SipMsgHeaderKey* mKey[kFiledNum] = {};
};
FiledKeys gFiled;

// The keys of the filed names, or null when one is not registered: the
// name is then filed by mInsertValue, which says so.
const FiledKeys* filedKeys(GenTrie* table)
{
    if (table == nullptr)
        return nullptr;
    // Both the table and its stamp have to match. A changed stamp means the stored key pointers
    // may no longer hold and must be looked up again.
    if (gFiled.mTable == table && gFiled.mStamp == table->mStamp())
        return &gFiled;
    // The cache is marked empty before the keys are overwritten. If one name is missing and the
    // loop returns early, the half-filled array is not taken for a complete one next time.
    gFiled.mTable = nullptr;
    for (xui32 i = 0; i < kFiledNum; i++) {
        void* val = nullptr;
        xui32 valLen = 0;
        if (!table->mFind(kFiled[i].data(), (xui32)kFiled[i].size(), &val, &valLen) ||
            valLen != sizeof(SipMsgHeaderKey))
            return nullptr;
        gFiled.mKey[i] = static_cast<const SipMsgHeaderKey*>(val);
    }
    gFiled.mTable = table;
    gFiled.mStamp = table->mStamp();
    return &gFiled;
}

// Files values under one of the filed names: by the key found before, or,
// while the store's debug lines are on, through mInsertValue with all of its
// lines.
struct Filer {
    SipMsg*          mMsg;
    const FiledKeys* mKeys;
    SipRtn*          mOut;

    // Returns true when filing must stop, with the reason in mOut, so that calls can be chained
    // with || and end at the first failure. Without keys it takes the slower path by name.
    bool one(FiledName n, const xc8* value, xui32 length)
    {
        SipRtn r = mKeys != nullptr ? mMsg->mInsertByKey(mKeys->mKey[n], kFiled[n].data(), (xui32)kFiled[n].size(),
                                                         reinterpret_cast<const xuc8*>(value), length, uTrue)
                                    : mMsg->mInsertValue(const_cast<xc8*>(kFiled[n].data()),
                                                         reinterpret_cast<xuc8*>(const_cast<xc8*>(value)), length,
                                                         uTrue);
        return fileFailed(r, mOut);
    }
    bool one(FiledName n, const FS_Payload& p) { return one(n, p.value, p.length); }
    template <typename Node>
    bool list(FiledName n, const Node* node)
    {
        // Files the nodes in list order and stops at the first one that fails for more than a
        // duplicate. An empty list files nothing and counts as success.
        for (; node != nullptr; node = node->next)
            if (one(n, node->value.value, node->value.length))
                return true;
        return false;
    }
};

} // namespace

// Files the parsed records as header values in a fixed order: start line, To, From, CSeq and
// Call-ID, then the optional headers, then the extension headers as they came. Because mEncode
// follows filing order, a changed order here changes the text sent on. If it stops midway, the
// values filed so far stay, and the factory's mDecode deletes the message.
SipRtn SipMsg::mUpdateHeaderUId(GenTrie* table, ApGlb* ap)
{
    if (mSipMessage == nullptr || mHeaderUId == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "mUpdateHeaderUId",
             mSipMessage == nullptr ? "mSipMessage" : "mHeaderUId");
        return sipRtn_InvalParam;
    }
    const FS_SipMessage* sm = static_cast<const FS_SipMessage*>(mSipMessage);
    const FS_MsgHdrList& hl = sm->mMsgHdrList;
    SipRtn               out = sipRtn_OK;

    SipMsgFactory* fac = SipMsgFactory::sFactory;
    const bool     debug = ULOG_ON(LOG_DEB1 | LOG_DEB3, MOD_LIBPSM);
    Filer          file{this, debug || fac == nullptr ? nullptr : filedKeys(fac->mHeaderTable), &out};
    // These five are read without a presence bit, while each of the fields below is read only when
    // its bit in bit_mask is set.
    if (file.one(kStartLine, sm->mStartLine) || file.one(kTo, hl.mTo) || file.one(kFrom, hl.mFrom) ||
        file.one(kCSeq, hl.mCSeq) || file.one(kCallId, hl.mCallId))
        return out;
    if (((hl.bit_mask & FS_MsgHdrList_mViaList_present) && file.list(kVia, hl.mViaList)) ||
        ((hl.bit_mask & FS_MsgHdrList_mContactList_present) && file.list(kContact, hl.mContactList)) ||
        ((hl.bit_mask & FS_MsgHdrList_mRouteList_present) && file.list(kRoute, hl.mRouteList)) ||
        ((hl.bit_mask & FS_MsgHdrList_mRecRouteList_present) && file.list(kRecRoute, hl.mRecRouteList)) ||
        ((hl.bit_mask & FS_MsgHdrList_mWwwAuthenticateList_present) &&
         file.list(kWwwAuthn, hl.mWwwAuthenticateList)) ||
        ((hl.bit_mask & FS_MsgHdrList_mProxyAuthenticateList_present) &&
         file.list(kProxyAuthn, hl.mProxyAuthenticateList)) ||
        ((hl.bit_mask & FS_MsgHdrList_mAuthorizationList_present) && file.list(kAuthz, hl.mAuthorizationList)) ||
        ((hl.bit_mask & FS_MsgHdrList_mProxyAuthorizationList_present) &&
         file.list(kProxyAuthz, hl.mProxyAuthorizationList)) ||
        ((hl.bit_mask & FS_MsgHdrList_mReasonList_present) && file.list(kReason, hl.mReasonList)))
        return out;
    if (((hl.bit_mask & FS_MsgHdrList_mExpires_present) && file.one(kExpires, hl.mExpires)) ||
        ((hl.bit_mask & FS_MsgHdrList_mContType_present) && file.one(kContType, hl.mContType)) ||
        ((hl.bit_mask & FS_MsgHdrList_mContLength_present) && file.one(kContLength, hl.mContLength)))
        return out;
    if (!(hl.bit_mask & FS_MsgHdrList_mExtHdrList_present))
        return sipRtn_OK;

    for (FS_ExtHdrList_* e = hl.mExtHdrList; e != nullptr; e = e->next) {
        const xc8* name = e->value.mHdrName != nullptr ? e->value.mHdrName : "";
        xui32      nameLen = (xui32)strlen(name);
        xc8*       value = const_cast<xc8*>("");
        xui32      valLen = 0;
        if (e->value.bit_mask & FS_ExtHdr_mHdrValue_present) {
            value = e->value.mHdrValue.value;
            valLen = e->value.mHdrValue.length;
        }
        // Exact first (Event/event and o/O keep their slots), then any case;
        // a folded match is filed under the registered spelling.
        SipMsgHeaderKey* key = nullptr;
        // Declared inside the loop, as name may point to it for the rest of this pass.
        // mInsertByKey copies the name, so nothing refers to it afterwards.
        xc8              spelling[SIP_MSG_HEADER_NAME_MAX + 1];
        if (sipMsgUtilTextToKey(table, name, nameLen, &key) != sipRtn_OK) {
            key = nullptr;
            GenTrieValue* reg = nullptr;
            // If the registry holds "Supported" and the text says "SUPPORTED", the value is filed
            // as "Supported". When no folded match is found, or the registered name would not fit
            // in spelling, the key is reset and the header goes to the extension list under its
            // own name.
            if (fac != nullptr && fac->mFindFoldedKey(name, nameLen, &key) == sipRtn_OK &&
                (reg = table->sValue((xi32)key->mTrieID)) != nullptr && reg->mKeyLen <= SIP_MSG_HEADER_NAME_MAX) {
                memcpy(spelling, reg->mKey, reg->mKeyLen);
                spelling[reg->mKeyLen] = '\0';
                name = spelling;
                nameLen = reg->mKeyLen;
            } else {
                key = nullptr;
            }
        }
        if (key == nullptr) {
            // The header keeps the name and value it was received with and is written after the
            // registered headers.
            if (fileFailed(mInsertExtHdr(e), &out))
                return out;
            continue;
        }
        if (key->mIsMValue) {
            // An empty list (a bare "Supported:") holds no value to file.
            if (valLen == 0) {
                ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mUpdateHeaderUId] %s without a value", name);
                continue;
            }
            // The nodes are added to the same arena as e, so both the new list and the rest of the
            // extension list stay readable. Each node is then filed as a value of its own:
            // "Supported: a, b" gives two values, which mEncode joins again.
            FS_MValue_* list = static_cast<FS_MValue_*>(mDecodeMValue(ap, value, valLen));
            if (list == nullptr) {
                ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mDecodeMValue : SipMsgParser error(%u:%s)", (unsigned)ap->mErrNo,
                     ap->mErrMsg);
                // Out of arena is lack of room, not a bad value.
                if (ap->mErrNo == apErr_ARENAFULL)
                    return sipRtn_NotAlloc;
                // A list that does not match the grammar is left out, and the rest of the message
                // is still filed.
                continue;
            }
            for (; list != nullptr; list = list->next)
                if (fileFailed(mInsertByKey(key, name, nameLen, reinterpret_cast<xuc8*>(list->value.value),
                                            list->value.length, uTrue),
                               &out))
                    return out;
            continue;
        }
        // For an only-one header that already has a value this comes back as sipRtn_Exist, which
        // fileFailed lets pass.
        if (fileFailed(mInsertByKey(key, name, nameLen, reinterpret_cast<xuc8*>(value), valLen, uTrue), &out))
            return out;
        if (ULOG_ON(LOG_DEB3, MOD_LIBPS)) {
            xui32      n = 0;
            const xc8* m = masked(name, value, valLen, &n);
            ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "mUpdateHeaderUId] value=%.*s,len=%d", (int)n, m, (int)valLen);
        }
    }
    return sipRtn_OK;
}

namespace {

// The Content-Length of a decoded message as a number; false when it has
// none or its text is not a decimal number.
bool declaredLength(const void* sipMessage, xui64* len)
{
    // Reads the parsed record and not the filed value, so it must run while mSipMessage is still
    // set.
    const FS_MsgHdrList& hl = static_cast<const FS_SipMessage*>(sipMessage)->mMsgHdrList;
    if (!(hl.bit_mask & FS_MsgHdrList_mContLength_present))
        return false;
    const xc8* p = hl.mContLength.value;
    const xc8* e = p + hl.mContLength.length;
    // Blanks and tabs are trimmed on both sides: " 12 " gives 12, while "1 2", "12a" and a text of
    // blanks alone give false.
    while (p < e && (*p == ' ' || *p == '\t'))
        p++;
    while (e > p && (e[-1] == ' ' || e[-1] == '\t'))
        e--;
    if (p == e)
        return false;
    // Ten nines give 9999999999, already above 0xFFFFFFFF; further digits leave it there, so the
    // sum cannot wrap in 64 bits. Each of those digits is still checked.
    xui64 n = 0;
    for (; p < e; p++) {
        if (*p < '0' || *p > '9')
            return false;
        // Anything past the longest text is longer than any body.
        n = n > 0xFFFFFFFFull ? n : n * 10 + (xui64)(*p - '0');
    }
    *len = n;
    return true;
}

} // namespace

// Creates a message, lets SipMsg::mDecode fill it, and deletes it again on any failure, so id
// names a usable message only when sipRtn_OK is returned. For a datagram the body is then cut to
// the declared length.
SipRtn SipMsgFactory::mDecode(xc8* msg, xui32 msgLen, SipMsgId* id, Boolean isDatagram, Boolean* pShortBody)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "mDecode");
    if (id == nullptr) {
        sipMsgOpsLogZero(kSrc, "mDecode", "id");
        return sipRtn_InvalParam;
    }
    // Longer texts would be cut by the runtime's 16-bit length.
    if (msg == nullptr || msgLen == 0 || msgLen > kMaxMsgLen) {
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mDecode : SipMsgParser error(%u:%s)", (unsigned)apErr_NOMATCH,
             msg == nullptr ? "null text" : msgLen == 0 ? "empty text" : "text over 65535 bytes");
        return sipRtn_DecodeErr;
    }
    if (mApGlb == nullptr || mHeaderTable == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mDecode : %s is NULL", mApGlb == nullptr ? "mApGlb" : "mHeaderTable");
        return sipRtn_NotInit;
    }
    SipMsg* pMsg = nullptr;
    SipRtn  r = mCreate(id, &pMsg);
    if (r != sipRtn_OK)
        return r;
    // A text whose values outgrow the first block goes on in large ones;
    // lack of one is this node's bound, told by the tally, not per value.
    pMsg->mInDecode = uTrue;
    // The three flags cover this one call and are cleared on the single path below it, success or
    // not. An early return between would leave later insertions without their log lines.
    pMsg->mQuiet = uTrue;
    mApGlb->mQuietArenaFull = uTrue;
    r = pMsg->mDecode(mApGlb, msg, msgLen, mHeaderTable);
    mApGlb->mQuietArenaFull = uFalse;
    pMsg->mInDecode = uFalse;
    pMsg->mQuiet = uFalse;
    // Only the values filed count: a failed split or filing is for want of
    // a block.
    if (r == sipRtn_NotAlloc && pMsg->mSipMessage != nullptr) {
        // With mSipMessage set, the text had parsed and the room ran out while its values were
        // filed. A parse that filled the arena or an oversized header section keeps
        // sipRtn_NotAlloc and is not counted here.
        sNoLarge.mAdd();
        mNoRoom++;
        r = sipRtn_ResourceLimit;
    }
    if (r != sipRtn_OK) {
        mDelete(*id);
        return r;
    }
    pMsg->mReceived = uTrue;
    // A datagram holds one message: what follows the body it announces is
    // not part of it.
    xui64 declared = 0;
    // With 14 bytes after the headers, a declared 10 cuts the body to 10. A declared 20 leaves it
    // at 14 and raises pShortBody, and the decode still succeeds. Without a usable Content-Length
    // the body is all that follows the headers.
    if (isDatagram && declaredLength(pMsg->mSipMessage, &declared)) {
        if (declared < pMsg->mBody.mLength)
            pMsg->mBody.mLength = (xui32)declared;
        else if (declared > pMsg->mBody.mLength && pShortBody != nullptr)
            *pShortBody = uTrue;
    }
    // Its records are the next text's room.
    pMsg->mSipMessage = nullptr;
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "mDecode");
    return sipRtn_OK;
}

// --- Encoding ---------------------------------------------------------------------

SipRtn SipMsg::mEncode(ApGlb* ap, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen)
{
    (void)ap;
    SipMsgFactory* f = SipMsgFactory::sFactory;
    GenTrie*       table = f != nullptr ? f->mHeaderTable : nullptr;
    if (table == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mEncode] pHeaderTable is NULL");
        return sipRtn_InternalErr;
    }
    // The start line is fetched by its index and written first, wherever it stands in mUsedHeader;
    // the loop below then passes over it. Only its first value is used.
    SipMsgHeader* sl = mFindHeader(sipMsgPDU_StartLine);
    if (sl == nullptr || sl->mHead == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : This message(%u) have no startline", "mEncode", (unsigned)mId);
        return sipRtn_InvalidMsg;
    }
    EncWriter w{encBuff, encBuffLen};
    // Shared exit for a header section that does not fit. The buffer then holds a cut, terminated
    // text, and encMsgLen is not written.
    auto over = [&]() {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s :  encoded message over encBuffLen(%u)", "mEncode", encBuffLen);
        return sipRtn_BuffOverflow;
    };
    if (!w.put(sl->mHead->mValue.mValue, sl->mHead->mValue.mLength) || !w.put("\r\n", 2))
        return over();
    for (xui32 i = 0; i < mUsedHeaderNum; i++) {
        xui32 idx = mUsedHeader[i];
        if (idx == sipMsgPDU_StartLine)
            continue;
        SipMsgHeader* h = mFindHeader(idx);
        // An index can outlive its slot in mUsedHeader, so a missing slot is skipped and is no
        // error.
        if (h == nullptr) {
            ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "<%s> : Find Header(%u) fail.Maybe deleted err(%s)", "mEncode", idx,
                 errorData.string);
            continue;
        }
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "[MSG DEBUG] Header(%s) Count(%u) index(%u)", h->mHeader, h->mCount, idx);
        void* val = nullptr;
        xui32 valLen = 0;
        // The registry entry decides whether values are joined, so a header whose entry cannot be
        // found fails the whole encoding.
        if (!table->mFind(h->mTrieID, &val, &valLen) || valLen != sizeof(SipMsgHeaderKey)) {
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mEncode] Not Registered Header:%s", h->mHeader);
            return sipRtn_InternalErr;
        }
        if (h->mCount == 0)
            continue;
        const SipMsgHeaderKey* key = static_cast<const SipMsgHeaderKey*>(val);
        xui32                  nameLen = (xui32)strlen(h->mHeader);
        // A list goes on as one line with commas, however it came: one
        // line a value would make it many times longer.
        if (key->mIsMValue) {
            // A value left open would swallow the comma and the values after
            // it on the next hop: it stands on a line of its own.
            const xui32 sepLen = spacedList(h->mHeader) ? 2 : 1;
            bool        onLine = false;
            bool        canJoin = false;
            // With values a, b, c, d where only b is open, the lines are "H: a", "H: b" and "H:
            // c,d". An open value neither joins the line before it nor lets the next value join
            // its own.
            for (SipMsgHdrValueCons* c = h->mHead; c != nullptr; c = c->mNext) {
                bool open = sipListValueOpen(c->mValue.mValue, c->mValue.mLength);
                // A separator length of 1 writes only the comma out of ", ". When a new line is
                // started, the previous one is closed first; the last line is closed after the
                // loop.
                bool ok = canJoin && !open ? w.put(", ", sepLen)
                                           : (!onLine || w.put("\r\n", 2)) && w.put(h->mHeader, nameLen) &&
                                                 w.put(": ", 2);
                if (!ok || !w.put(c->mValue.mValue, c->mValue.mLength))
                    return over();
                onLine = true;
                canJoin = !open;
            }
            if (onLine && !w.put("\r\n", 2))
                return over();
            continue;
        }
        // Values of other headers are not joined, so each gets a full line with the name repeated.
        for (SipMsgHdrValueCons* c = h->mHead; c != nullptr; c = c->mNext)
            if (!w.put(h->mHeader, nameLen) || !w.put(": ", 2) || !w.put(c->mValue.mValue, c->mValue.mLength) ||
                !w.put("\r\n", 2))
                return over();
    }
    // An absent value gives "Name:" with nothing after the colon, and an empty one gives "Name: "
    // with the blank.
    for (FS_ExtHdrList_* e = static_cast<FS_ExtHdrList_*>(mExtHdrList); e != nullptr; e = e->next) {
        bool ok = w.put(e->value.mHdrName) && w.put(":", 1);
        if (ok && (e->value.bit_mask & FS_ExtHdr_mHdrValue_present))
            ok = w.put(" ", 1) && w.put(e->value.mHdrValue.value, e->value.mHdrValue.length);
        if (!ok || !w.put("\r\n", 2))
            return over();
    }
    // A message of this node's own tells where it ends, on any transport;
    // a received one goes on as it came.
    if (!mReceived && !hasValues(this, sipMsgPDU_ContLength)) {
        // The longest line has 16 characters of name, colon and blank, 10 digits and the line end,
        // 28 in all, so it fits with its NUL.
        xc8 cl[32];
        int n = snprintf(cl, sizeof(cl), "Content-Length: %u\r\n",
                         mBody.mValue != nullptr ? (unsigned)mBody.mLength : 0u);
        if (!w.put(cl, (xui32)n))
            return over();
    }
    // The empty line that ends the header section is written even when there is no body.
    if (!w.put("\r\n", 2))
        return over();
    xui32 hdrLen = w.mPos;
    xui32 bodyLen = 0;
    if (mBody.mValue != nullptr && mBody.mLength > 0) {
        // The puts succeeded, so with a buffer hdrLen is below encBuffLen and the subtraction
        // cannot wrap. The body may fill the buffer to its last byte: with 100 bytes and a header
        // of 90, a body of 10 fits.
        if (mBody.mLength > encBuffLen - hdrLen) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : not enough buffer encBuffLen(%u). hdrLen(%u) bodyLen(%u)",
                 "mEncode", encBuffLen, hdrLen, mBody.mLength);
            return sipRtn_BuffOverflow;
        }
        // The body overwrites the NUL after the headers and gets none itself, so a message with a
        // body must be handled by its length and not as a string.
        if (encBuff != nullptr)
            memcpy(encBuff + hdrLen, mBody.mValue, mBody.mLength);
        bodyLen = mBody.mLength;
    }
    *encMsgLen = hdrLen + bodyLen;
    return sipRtn_OK;
}

// Checks the arguments and finds the message, then leaves the work to SipMsg::mEncode. A null
// buffer is refused here, although the inner method takes it as a request to measure; mEncodedLen
// is the way to ask for that.
SipRtn SipMsgFactory::mEncode(SipMsgId id, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "mEncode");
    if (id == 0) {
        sipMsgOpsLogNull(kSrc, "mEncode", "id");
        return sipRtn_InvalParam;
    }
    if (encBuff == nullptr) {
        sipMsgOpsLogZero(kSrc, "mEncode", "encBuff");
        return sipRtn_InvalParam;
    }
    if (encBuffLen == 0) {
        sipMsgOpsLogNull(kSrc, "mEncode", "encBuffLen");
        return sipRtn_InvalParam;
    }
    if (encMsgLen == nullptr) {
        sipMsgOpsLogZero(kSrc, "mEncode", "encMsgLen");
        return sipRtn_InvalParam;
    }
    SipMsg* pMsg = nullptr;
    if (mFindMsg(id, &pMsg) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mEncode : Not found message(%u) err(%s)", (unsigned)id, errorData.string);
        return sipRtn_BadArg;
    }
    if (mGetHeaderTable() == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mEncode] pHeaderTable is NULL");
        return sipRtn_InternalErr;
    }
    SipRtn r = pMsg->mEncode(mApGlb, encBuff, encBuffLen, encMsgLen);
    if (r == sipRtn_OK)
        ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "mEncode");
    return r;
}

// Gives the text form of a header value held as a binary record. For a Call-ID the result points
// into the caller's record, and for a number into the factory's mEncBuff, which the next number
// overwrites; the result must be used or copied before either changes.
SipRtn SipMsgFactory::mMakeHdrValue(SipMsgPDU pdu, void* value, xui32 valLen, SipMsgHdrValue* hdr)
{
    switch (pdu) {
    case sipMsgPDU_CallId: {
        // A record without its NUL must not be read past its end.
        xui32       bound = valLen != 0 && valLen < kCallIdLen ? valLen : kCallIdLen;
        const void* nul = memchr(value, '\0', bound);
        if (nul == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "mMakeHdrValue : %s without NUL within %u bytes", STR_SipMsgPDU(pdu),
                 bound);
            return sipRtn_BuffOverflow;
        }
        hdr->mValue = static_cast<xc8*>(value);
        // The NUL is not part of the length, so "abc" gives 3.
        hdr->mLength = (xui32)(static_cast<const xc8*>(nul) - static_cast<const xc8*>(value));
        return sipRtn_OK;
    }
    case sipMsgPDU_Expires:
    case sipMsgPDU_ContLength: {
        // The value must point to a whole xui32, as valLen is not looked at here. A value of 3600
        // gives the text "3600" with length 4.
        int n = snprintf(mEncBuff, sizeof(mEncBuff), "%u", *static_cast<const xui32*>(value));
        hdr->mValue = mEncBuff;
        hdr->mLength = (xui32)n;
        return sipRtn_OK;
    }
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "mMakeHdrValue : invalid %s", STR_SipMsgPDU(pdu));
        return sipRtn_InternalErr;
    }
}

// Runs the real encoder without a buffer, so the length follows the same rules as the text. It
// does not count a NUL: a message without a body needs a buffer one byte larger than this length,
// as its last put must leave room for the NUL, while one with a body fits exactly.
SipRtn SipMsgFactory::mEncodedLen(SipMsgId id, xui32* len)
{
    if (len == nullptr) {
        sipMsgOpsLogZero(kSrc, "mEncodedLen", "len");
        return sipRtn_InvalParam;
    }
    SipMsg* pMsg = nullptr;
    if (mFindMsg(id, &pMsg) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mEncodedLen : Not found message(%u) err(%s)", (unsigned)id, errorData.string);
        return sipRtn_BadArg;
    }
    // The largest limit is passed so that the test of the body against the remaining room does not
    // turn a plain measurement down.
    return pMsg->mEncode(mApGlb, nullptr, 0xFFFFFFFFu, len);
}

// --- Public functions -------------------------------------------------------------

SipRtn sipMsgDecode(SipMsgId* id, xc8* msg, xui32 msgLen)
{
    // Not a datagram: the body keeps all the bytes after the headers, whatever Content-Length
    // says, and the caller has to find the end of the message.
    SIP_MSG_OPS_FRAME(kSrc, mDecode(msg, msgLen, id, uFalse, nullptr));
}

SipRtn sipMsgDecodeDatagram(SipMsgId* id, xc8* msg, xui32 msgLen, Boolean* pShortBody)
{
    // mDecode only ever raises this flag, so it is cleared first; otherwise a value left from an
    // earlier call would read as a short body.
    if (pShortBody != nullptr)
        *pShortBody = uFalse;
    SIP_MSG_OPS_FRAME(kSrc, mDecode(msg, msgLen, id, uTrue, pShortBody));
}

SipRtn sipMsgEncode(SipMsgId id, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen)
{
    SIP_MSG_OPS_FRAME(kSrc, mEncode(id, encBuff, encBuffLen, encMsgLen));
}

SipRtn sipMsgEncodedLen(SipMsgId id, xui32* len)
{
    SIP_MSG_OPS_FRAME(kSrc, mEncodedLen(id, len));
}
