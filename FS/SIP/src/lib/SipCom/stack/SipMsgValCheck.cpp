// The validation layer: the start-line and top-Via check of every decoded
// message, the switchable request checks and their stateless answers, and
// the API that sets the switches and lists.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "BASE/Util/UStr.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {
const char kSrc[] = "SipMsgValCheck.cpp";

// Met once per request in a flood of large ones.
ULogTally sOversize(LOG_MIN, MOD_LIBPS, kSrc,
                    "SipMsgValEntity::mOversizeAnswer] requests larger than a message arena, answered 513");
// A peer can send such requests at any rate: counted, not a line each.
ULogTally sMalformed(LOG_MIN, MOD_LIBPS, kSrc, "requests answered 400 for a malformed value");
ULogTally sPastBound(LOG_MIN, MOD_LIBPS, kSrc,
                     "SipMsgValEntity::mMsgViaCheck] requests answered 500, more Via or Record-Route values than "
                     "kept");
ULogTally sLongMethod(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgViaCheck] requests answered 501, a method "
                                                "longer than kept");
ULogTally sNoVia(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgViaCheck] messages without a top Via that reads, "
                                          "dropped");
ULogTally sUnreadStart(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mStartLineAnswer] answers and ACKs whose start "
                                                 "line does not read, dropped");
ULogTally sLongName(LOG_MIN, MOD_LIBPS, kSrc, "requests answered 414, a Request-URI longer than kept");
ULogTally sNoMethod(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMethodCheck] requests of a method not supported");
ULogTally sUnkept(LOG_MIN, MOD_LIBPS, kSrc,
                  "SipMsgValEntity::mUnkeptAnswer] requests refused, a value their transaction record cannot keep");

// An answer needs From and To: a request without them gets an address that
// never resolves.
const xc8 kNoAddr[] = "<sip:anonymous@anonymous.invalid>";
const xc8 kTag[] = ";tag=";
// A To of any length the transport takes, with the tag an answer adds: RFC
// 3261 bounds neither, and every answer of the stack's own carries the
// request's To whole.
constexpr xui32 kToLen = 65535 + 64;
// The tagged To of the answer being built; one answer at a time.
xc8 gTaggedTo[kToLen + 1];
// The longest method the request line and CSeq records hold.
constexpr xui32 kMethodMax = sizeof(SipRequestLine::mExt) - 1;
// A header line longer than this is left out of the answer to a request the
// store cannot hold: the lines kept must fit where that request did not.
constexpr xui32 kKeptLineMax = 2048;
// The lines of such a request its answer is built from.
xc8 gKeptLines[65536];

SipMsgHdrValue hv(const xc8* text, xui32 len)
{
    return SipMsgHdrValue{const_cast<xc8*>(text), len};
}

SipMsgHdrValue hv(const xc8* text)
{
    return hv(text, (xui32)strlen(text));
}

// The store reads header names from writable text.
SipRtn getRaw(SipMsgId id, const xc8* name, SipMsgHdrValue* v, xui32 idx = 0)
{
    return sipMsgGetHdrValue(id, const_cast<xc8*>(name), v, idx);
}

SipRtn addRaw(SipMsgId id, const xc8* name, SipMsgHdrValue v, Boolean toLast)
{
    return sipMsgAddHdrValue(id, const_cast<xc8*>(name), v, toLast);
}

bool sameText(SipMsgHdrValue v, const xc8* entry)
{
    size_t n = strlen(entry);
    return n == v.mLength && memcmp(v.mValue, entry, n) == 0;
}

template <size_t N>
bool inTable(SipMsgHdrValue v, const xc8 (*table)[N], xui32 count)
{
    for (xui32 i = 0; i < count; i++)
        if (sameText(v, table[i]))
            return true;
    return false;
}

// Whether the raw start line ends in the one version the store converts.
bool sipTwoStartLine(SipMsgId msgId)
{
    SipMsgHdrValue  sl{nullptr, 0};
    static const xc8 kVer[] = " SIP/2.0";
    constexpr xui32  n = sizeof(kVer) - 1;
    return getRaw(msgId, "StartLine", &sl) == sipRtn_OK && sl.mLength >= n &&
           memcmp(sl.mValue + sl.mLength - n, kVer, n) == 0;
}

SipMsgValEntity* valOf(SipEntity* pEntity)
{
    return pEntity != nullptr ? pEntity->mMsgValEntity : nullptr;
}

bool tokenChar(xc8 c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr("-.!%*_+`'~", c) != nullptr);
}

// Whether a received text may be answered: responses (anything that opens
// like a status line) and ACKs (a method ACK, whatever follows it) never
// are, blanks before them or not.
bool answerable(const xc8* pEncMsg, xui32 encMsgLen)
{
    while (pEncMsg != nullptr && encMsgLen > 0 && (*pEncMsg == ' ' || *pEncMsg == '\t')) {
        pEncMsg++;
        encMsgLen--;
    }
    if (pEncMsg == nullptr || encMsgLen < 4 || strncasecmp(pEncMsg, "SIP/", 4) == 0)
        return false;
    return memcmp(pEncMsg, "ACK", 3) != 0 || tokenChar(pEncMsg[3]);
}

const xc8 kBadRequestLine[] = "Bad Request Line";

// Whether a request line is Method SP Request-URI SP SIP-Version and no more:
// any other blank leaves where its parts end a guess. The version itself is
// judged later, so that another one gets its own answer.
bool requestLineShaped(const xc8* l, xui32 n)
{
    xui32 i = 0;
    while (i < n && tokenChar(l[i]))
        i++;
    if (i == 0)
        return false;
    for (int part = 0; part < 2; part++) {
        if (i >= n || l[i] != ' ')
            return false;
        xui32 from = ++i;
        while (i < n && (unsigned char)l[i] > ' ' && l[i] != 0x7f)
            i++;
        if (i == from)
            return false;
    }
    return i == n;
}

// Whether a NUL byte stands before the empty line that ends the header
// section: a reader of C strings would take another value than the sender
// meant. A body may carry any byte.
bool nulInHeader(const xc8* text, xui32 len)
{
    const xc8* nul = static_cast<const xc8*>(memchr(text, 0, len));
    if (nul == nullptr)
        return false;
    const xui32 n = (xui32)(nul - text);
    return memmem(text, n, "\n\r\n", 3) == nullptr && memmem(text, n, "\n\n", 2) == nullptr;
}

// The start line and the top Via of a decoded message.
SipRtn firstCheck(SipMsgId msgId, SipMsgHdrValue* startLine)
{
    if (getRaw(msgId, "StartLine", startLine) != sipRtn_OK)
        return sipRtn_InvalidMsg;
    SipViaValue via;
    SipRtn      r = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0);
    // A sent-by past what the record holds still leaves the packet's
    // source to answer to.
    if (r == sipRtn_BuffOverflow)
        return r;
    if (r != sipRtn_OK) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgCheck] Invalid Via");
        return sipRtn_DecodeErr;
    }
    return sipRtn_OK;
}

// Whether a To value has a tag parameter: one after the URI when the URI
// stands in angle brackets, else any (RFC 3261 reads them all as header
// parameters then). Quoted text is skipped.
bool hasTagParam(const xc8* v, xui32 n)
{
    xui32 from = 0;
    bool  quoted = false;
    for (xui32 i = 0; i < n; i++) {
        if (quoted) {
            if (v[i] == '\\')
                i++;
            else if (v[i] == '"')
                quoted = false;
        } else if (v[i] == '"') {
            quoted = true;
        } else if (v[i] == '>') {
            from = i + 1;
        }
    }
    for (xui32 i = from; i < n; i++) {
        if (v[i] != ';')
            continue;
        xui32 k = i + 1;
        while (k < n && (v[k] == ' ' || v[k] == '\t'))
            k++;
        if (k + 3 > n || strncasecmp(v + k, "tag", 3) != 0)
            continue;
        k += 3;
        while (k < n && (v[k] == ' ' || v[k] == '\t'))
            k++;
        if (k < n && v[k] == '=')
            return true;
    }
    return false;
}

// A tag of the stack's own: the unique ids the transactions use.
xui32 makeTag(SipEntity* pEntity, xc8* out, xui32 outLen)
{
    static xui16   sSeq = 0;
    static timeval sSaved{};
    SipTrsEntity*  te = pEntity != nullptr ? pEntity->mTrsEntity : nullptr;
    xui32          used = 0;
    SipRtn r = te != nullptr ? sipTrsUtilGenerateGID(&te->mClockSeq, &te->mSavedUTCTime, out, outLen, &used)
                             : sipTrsUtilGenerateGID(&sSeq, &sSaved, out, outLen, &used);
    return r == sipRtn_OK ? used : 0;
}

// v, or v with a tag of the stack's own added when it has none, in
// gTaggedTo.
SipRtn tagged(SipEntity* pEntity, SipMsgHdrValue* v)
{
    xc8(&to)[kToLen + 1] = gTaggedTo;
    if (hasTagParam(v->mValue, v->mLength))
        return sipRtn_OK;
    xc8   tag[32];
    xui32 tagLen = makeTag(pEntity, tag, sizeof(tag));
    xui32 len = v->mLength + (xui32)sizeof(kTag) - 1 + tagLen;
    if (len > kToLen || tagLen == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMakeResponse] To(%d) too long for a tag",
             (int)v->mLength);
        return sipRtn_BuffOverflow;
    }
    memcpy(to, v->mValue, v->mLength);
    memcpy(to + v->mLength, kTag, sizeof(kTag) - 1);
    memcpy(to + v->mLength + sizeof(kTag) - 1, tag, tagLen);
    to[len] = 0;
    *v = hv(to, len);
    return sipRtn_OK;
}

// The headers that take one value, the first four of which an answer
// carries.
struct OneValue {
    const xc8* name;
    xc8        compact;
};
const OneValue kOneValue[] = {{"Call-ID", 'i'}, {"From", 'f'},         {"To", 't'},           {"CSeq", 0},
                              {"Content-Length", 'l'}, {"Max-Forwards", 0}, {"Content-Type", 'c'}, {"Expires", 0}};
constexpr xui32 kKeptOne = 4;
constexpr xui32 kFromAt = 1, kToAt = 2;
constexpr xui32 kOneValueNum = sizeof(kOneValue) / sizeof(kOneValue[0]);
// What an answer carries for a value the request lacks or that does not parse.
const xc8* const kStandIn[kKeptOne] = {"invalidcallID", kNoAddr, kNoAddr, "1 UnknownMethod"};

bool nameIs(const xc8* name, xui32 len, const xc8* full, xc8 compact)
{
    return (strlen(full) == len && strncasecmp(name, full, len) == 0) ||
           (compact != 0 && len == 1 && (name[0] | 0x20) == compact);
}

// Index in kOneValue, kOneValueNum for Via, kOneValueNum + 1 for others.
xui32 headerAt(const xc8* name, xui32 len)
{
    if (nameIs(name, len, "Via", 'v'))
        return kOneValueNum;
    for (xui32 i = 0; i < kOneValueNum; i++)
        if (nameIs(name, len, kOneValue[i].name, kOneValue[i].compact))
            return i;
    return kOneValueNum + 1;
}

// What the lines of a request show wrong: one-value headers given more
// than once or not at all, a From or To that does not parse.
struct LineFaults {
    xui32 mSeen[kOneValueNum] = {};
    bool  mUnread[kKeptOne] = {};
    bool  mDisplayName[kKeptOne] = {};
    bool  mBadStart = false;
};

// What stands for a request line the decoder cannot read: the answer takes
// nothing from it.
const xc8 kStandInStart[] = "INVALID sip:invalid SIP/2.0\r\n";

// Whether an address value parses; when not, whether its display name is
// the likely cause (text before the angle bracket, not quoted).
bool addrReads(const xc8* v, xui32 n, SipMsgPDU pdu, bool* displayName)
{
    while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t'))
        n--;
    SipFromTo ft;
    if (n != 0 && sipMsgDecodePDU(SipMsgHdrValue{const_cast<xc8*>(v), n}, pdu, &ft, sizeof(ft)) == sipRtn_OK)
        return true;
    const xc8* lt = static_cast<const xc8*>(memchr(v, '<', n));
    *displayName = lt != nullptr && lt != v && v[0] != '"';
    return false;
}

// The start line and the header lines an answer reads (every Via, the
// first Call-ID, From, To and CSeq, folded lines with them; stand-ins for
// those missing or not readable), then an empty line: the length.
xui32 keepLines(const xc8* text, xui32 len, xc8* out, xui32 outLen, LineFaults* f)
{
    xui32 o = 0, i = 0;
    bool  first = true, keep = true;
    auto  put = [&](const xc8* p, xui32 n) {
        if (o + n + 2 > outLen)
            return;
        memcpy(out + o, p, n);
        o += n;
    };
    while (i < len) {
        const xc8* nl = static_cast<const xc8*>(memchr(text + i, '\n', len - i));
        xui32      end = nl != nullptr ? (xui32)(nl - text) + 1 : len;
        xui32      lineLen = end - i;
        const xc8* line = text + i;
        if (!first && lineLen <= 2 && (line[0] == '\r' || line[0] == '\n'))
            break;   // the header section ends
        if (first) {
            xui32 e = lineLen;
            while (e > 0 && (line[e - 1] == '\r' || line[e - 1] == '\n'))
                e--;
            f->mBadStart = !requestLineShaped(line, e);
            if (f->mBadStart) {
                put(kStandInStart, (xui32)sizeof(kStandInStart) - 1);
                first = false;
                i = end;
                continue;
            }
        }
        if (!first && line[0] != ' ' && line[0] != '\t') {
            const xc8* colon = static_cast<const xc8*>(memchr(line, ':', lineLen));
            xui32      nameLen = colon != nullptr ? (xui32)(colon - line) : 0;
            while (nameLen > 0 && (line[nameLen - 1] == ' ' || line[nameLen - 1] == '\t'))
                nameLen--;
            xui32 at = colon != nullptr ? headerAt(line, nameLen) : kOneValueNum + 1;
            keep = at == kOneValueNum;
            if (at < kOneValueNum && f->mSeen[at]++ == 0 && at < kKeptOne) {
                keep = true;
                if (at == kFromAt || at == kToAt) {
                    xui32 v = (xui32)(colon - line) + 1;
                    while (v < lineLen && (line[v] == ' ' || line[v] == '\t'))
                        v++;
                    xui32 e = lineLen;
                    while (e > v && (line[e - 1] == '\r' || line[e - 1] == '\n'))
                        e--;
                    keep = addrReads(line + v, e - v, at == kFromAt ? sipMsgPDU_From : sipMsgPDU_To,
                                     &f->mDisplayName[at]);
                    f->mUnread[at] = !keep;
                }
            }
        }
        // A line too long goes with the lines folded after it.
        if (lineLen > kKeptLineMax)
            keep = false;
        if (keep)
            put(line, lineLen);
        first = false;
        i = end;
    }
    for (xui32 k = 0; k < kKeptOne; k++) {
        if (f->mSeen[k] != 0 && !f->mUnread[k])
            continue;
        put(kOneValue[k].name, (xui32)strlen(kOneValue[k].name));
        put(": ", 2);
        put(kStandIn[k], (xui32)strlen(kStandIn[k]));
        put("\r\n", 2);
    }
    if (o + 2 > outLen)
        return 0;
    memcpy(out + o, "\r\n", 2);
    return o + 2;
}

// The reason naming a From or To of a decoded request that does not parse,
// null when both do.
const xc8* unreadAddr(SipMsgId msgId, xc8* out, xui32 outLen)
{
    static const struct {
        const xc8* name;
        SipMsgPDU  pdu;
    } kAddr[] = {{"From", sipMsgPDU_From}, {"To", sipMsgPDU_To}};
    for (const auto& a : kAddr) {
        SipMsgHdrValue v{nullptr, 0};
        bool           displayName = false;
        if (getRaw(msgId, a.name, &v) != sipRtn_OK || addrReads(v.mValue, v.mLength, a.pdu, &displayName))
            continue;
        UTextOut t(out, outLen);
        if (displayName)
            t.put("Bad Display Name in %s", a.name);
        else
            t.put("Bad %s Header", a.name);
        return out;
    }
    return nullptr;
}

// Whether a CSeq value's method is the request line's.
bool cseqNames(SipMsgHdrValue cseq, const xc8* method, xui32 methodLen)
{
    xui32 i = 0, n = cseq.mLength;
    const xc8* c = cseq.mValue;
    while (i < n && c[i] >= '0' && c[i] <= '9')
        i++;
    while (i < n && (c[i] == ' ' || c[i] == '\t' || c[i] == '\r' || c[i] == '\n'))
        i++;
    while (n > i && (c[n - 1] == ' ' || c[n - 1] == '\t'))
        n--;
    return n - i == methodLen && memcmp(c + i, method, methodLen) == 0;
}

bool isDecimal(SipMsgHdrValue v)
{
    xui32 i = 0, n = v.mLength;
    while (n > 0 && (v.mValue[n - 1] == ' ' || v.mValue[n - 1] == '\t'))
        n--;
    while (i < n && (v.mValue[i] == ' ' || v.mValue[i] == '\t'))
        i++;
    if (i == n)
        return false;
    for (; i < n; i++)
        if (v.mValue[i] < '0' || v.mValue[i] > '9')
            return false;
    return true;
}

// The reason phrase naming what the lines show wrong, null when they show
// nothing; written into out.
const xc8* faultReason(const LineFaults& f, xc8* out, xui32 outLen)
{
    // Content-Length first: the message's end is what is at stake.
    constexpr xui32 kLength = 4;
    static_assert(kLength < kOneValueNum, "Content-Length is a one-value header");
    if (f.mSeen[kLength] > 1)
        return "Multiple Content-Length Values";
    if (f.mBadStart)
        return kBadRequestLine;
    UTextOut t(out, outLen);
    for (xui32 k = 0; k < kOneValueNum; k++) {
        if (f.mSeen[k] > 1) {
            t.put("Multiple %s Values", kOneValue[k].name);
            return out;
        }
    }
    for (xui32 k = 0; k < kKeptOne; k++)
        if (f.mSeen[k] == 0)
            t.put("%s%s", t.len() == 0 ? "Missing " : ", ", kOneValue[k].name);
    if (t.len() != 0)
        return out;
    for (xui32 k : {kFromAt, kToAt}) {
        if (!f.mUnread[k])
            continue;
        if (f.mDisplayName[k])
            t.put("Bad Display Name in %s", kOneValue[k].name);
        else
            t.put("Bad %s Header", kOneValue[k].name);
        return out;
    }
    return nullptr;
}
} // namespace

// What a failed check answers: the code and the values the answer adds.
struct SipMsgValEntity::Answer {
    xui32           mCode = 0;
    const xc8*      mHeader = nullptr;   // header of the added values
    SipMsgHdrValue* mValues = nullptr;   // the unsupported option tags
    xui32           mValueCnt = 0;
    const xc8*      mReason = nullptr;   // null: the entity's default phrase
    enum { none, tags, methods, types, langs, encodings } mKind = none;
};

SipMsgValEntity::SipMsgValEntity(SipEntity* pEntity)
{
    memset((void*)this, 0, sizeof(*this));
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::SipMsgValEntity] pTrsEntity is NULL");
        return;
    }
    mEntity = pEntity;
    mRetryAfter = SIP_RETRY_AFTER_DEFAULT;
    mIsValid = uTrue;
}

SipMsgValEntity::~SipMsgValEntity()
{
    mEntity = nullptr;
}

xui32 sipMsgUnheldCode(SipMsgId msgId, const xc8** pReason)
{
    SipStartLineValue sl;
    if (sipMsgGetValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0) == sipRtn_BuffOverflow) {
        *pReason = "Request-URI Too Long";
        return 414;
    }
    SipFromTo ft;
    if (sipMsgGetValue(msgId, sipMsgPDU_From, &ft, sizeof(ft), 0) == sipRtn_BuffOverflow) {
        *pReason = "Bad From Header";
        return 400;
    }
    if (sipMsgGetValue(msgId, sipMsgPDU_To, &ft, sizeof(ft), 0) == sipRtn_BuffOverflow) {
        *pReason = "Bad To Header";
        return 400;
    }
    // Any value of a route list may be the one past the bound.
    static const struct {
        SipMsgPDU  pdu;
        const xc8* reason;
    } kLists[] = {{sipMsgPDU_Route, "Bad Route Header"}, {sipMsgPDU_RecRoute, "Bad Record-Route Header"}};
    for (const auto& l : kLists) {
        xui32 n = 0;
        if (sipMsgGetValueCount(msgId, l.pdu, &n) != sipRtn_OK)
            continue;
        for (xui32 i = 0; i < n; i++) {
            SipRouteValue v;
            if (sipMsgGetValue(msgId, l.pdu, &v, sizeof(v), i) == sipRtn_BuffOverflow) {
                *pReason = l.reason;
                return 400;
            }
        }
    }
    return 0;
}

// --- Start line and top Via ---------------------------------------------------------

SipRtn SipMsgValEntity::mMsgViaCheck(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                                     xui32 encMsgLen, Boolean* sendResp)
{
    if (msgId == 0 || sendResp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgViaCheck] Invalid Argument");
        return sipRtn_BadArg;
    }
    *sendResp = uFalse;
    SipMsgHdrValue startLine{nullptr, 0};
    SipRtn         r = firstCheck(msgId, &startLine);
    if (r == sipRtn_InvalidMsg) {
        r = mStartLineAnswer(msgId, tpInfo, pEncMsg, encMsgLen, sendResp);
        if (*sendResp)
            sMalformed.mAdd();
        return r;
    }
    const xc8* reason = nullptr;
    xui32      code = 0;
    if (r == sipRtn_BuffOverflow) {
        code = 400;
        reason = "Bad Via Header";
    } else if (r != sipRtn_OK) {
        sNoVia.mAdd();
        return r;
    } else if ((code = sUnfitCode(msgId, startLine, &reason)) == 0 && answerable(pEncMsg, encMsgLen) &&
               nulInHeader(pEncMsg, encMsgLen)) {
        code = 400;
        reason = "NUL Byte in Header";
    }
    if (code == 0)
        return sipRtn_OK;
    r = mUnfitAnswer(msgId, tpInfo, pEncMsg, encMsgLen, code, sendResp, 0, reason);
    if (code == 500 && *sendResp) {
        mBoundRefused++;
        sPastBound.mAdd();
    } else if (code == 400 && *sendResp) {
        sMalformed.mAdd();
    } else if (code == 501 && *sendResp) {
        sLongMethod.mAdd();
    } else if (code == 414 && *sendResp) {
        sLongName.mAdd();
    }
    return r;
}

// The received text, which begins with the start line, decides. Responses
// (anything that opens like a status line) and ACKs are never answered.
SipRtn SipMsgValEntity::mStartLineAnswer(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                                         xui32 encMsgLen, Boolean* sendResp)
{
    if (msgId == 0 || sendResp == nullptr)
        return sipRtn_BadArg;
    *sendResp = uFalse;
    if (pEncMsg == nullptr || encMsgLen < 9)
        return sipRtn_DecodeErr;
    if (!answerable(pEncMsg, encMsgLen)) {
        sUnreadStart.mAdd();
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgCheck] Invalid StartLine");
        return sipRtn_DecodeErr;
    }
    return mUnfitAnswer(msgId, tpInfo, pEncMsg, encMsgLen, 400, sendResp, 0, kBadRequestLine);
}

SipRtn SipMsgValEntity::mUnfitAnswer(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                                     xui32 encMsgLen, xui32 code, Boolean* sendResp, xui32 retryAfter,
                                     const xc8* reason)
{
    if (msgId == 0 || sendResp == nullptr)
        return sipRtn_BadArg;
    *sendResp = uFalse;
    if (!answerable(pEncMsg, encMsgLen))
        return sipRtn_DecodeErr;
    sTrace(tpInfo, pEncMsg, encMsgLen, uFalse);
    SipMsgId rsp = 0;
    SipRtn   r = mMakeResponse(msgId, code, &rsp, const_cast<xc8*>(reason));
    if (r != sipRtn_OK)
        return r;
    if (retryAfter != 0) {
        xc8   secs[12];
        xui32 n = (xui32)snprintf(secs, sizeof(secs), "%u", (unsigned)retryAfter);
        r = sipMsgAddHdrValue(rsp, const_cast<xc8*>("Retry-After"), SipMsgHdrValue{secs, n}, uTrue);
    }
    if (r == sipRtn_OK)
        r = sipMsgEncode(rsp, mEncBuffer, sizeof(mEncBuffer), &mEncMsgLen);
    if (r == sipRtn_OK)
        r = sipTpSend(mEntity, tpInfo, mEncBuffer, mEncMsgLen, nullptr);
    sipMsgDelete(rsp);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgViaCheck] %u not sent(%s)",
             (unsigned)code, STR_SipRtn(r));
        return r;
    }
    sTrace(tpInfo, mEncBuffer, mEncMsgLen, uTrue);
    *sendResp = uTrue;
    return sipRtn_OK;
}

SipRtn SipMsgValEntity::mOversizeAnswer(SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen,
                                        Boolean* sendResp)
{
    return mAnswerFromLines(tpInfo, pEncMsg, encMsgLen, 513, 0, sendResp);
}

SipRtn SipMsgValEntity::mNoRoomAnswer(SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen, Boolean* sendResp)
{
    return mAnswerFromLines(tpInfo, pEncMsg, encMsgLen, 503, mRetryAfter, sendResp);
}

SipRtn SipMsgValEntity::mAnswerFromLines(SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen, xui32 code,
                                         xui32 retryAfter, Boolean* sendResp, bool named)
{
    if (sendResp == nullptr)
        return sipRtn_BadArg;
    *sendResp = uFalse;
    if (pEncMsg == nullptr || encMsgLen < 9 || !answerable(pEncMsg, encMsgLen))
        return sipRtn_DecodeErr;
    if (code == 513)
        sOversize.mAdd();
    // The lines an answer needs fit a small block, which may be free when
    // the text needed a large one.
    LineFaults faults;
    xui32      n = keepLines(pEncMsg, encMsgLen, gKeptLines, sizeof(gKeptLines), &faults);
    SipMsgId   id = 0;
    SipRtn     r = n != 0 ? sipMsgDecode(&id, gKeptLines, n) : sipRtn_DecodeErr;
    if (r != sipRtn_OK)
        return r;
    // Without a start line and a top Via there is no request to answer; a
    // sent-by too long to hold leaves the packet's source.
    SipMsgHdrValue sl{nullptr, 0};
    r = firstCheck(id, &sl);
    xc8        why[64];
    const xc8* reason = named ? faultReason(faults, why, sizeof(why)) : nullptr;
    if (named && reason == nullptr && r == sipRtn_BuffOverflow)
        reason = "Bad Via Header";
    if (r == sipRtn_OK || r == sipRtn_BuffOverflow)
        r = mUnfitAnswer(id, tpInfo, pEncMsg, encMsgLen, code, sendResp, retryAfter, reason);
    sipMsgDelete(id);
    return r;
}

SipRtn SipMsgValEntity::mMalformedAnswer(SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen, Boolean* sendResp)
{
    return mAnswerFromLines(tpInfo, pEncMsg, encMsgLen, 400, 0, sendResp, true);
}

SipRtn SipMsgValEntity::mNoTrsAnswer(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen,
                                     Boolean* sendResp)
{
    SipRtn r = mUnfitAnswer(msgId, tpInfo, pEncMsg, encMsgLen, 503, sendResp, mRetryAfter);
    if (r == sipRtn_OK && *sendResp)
        mNoTrsRefused++;
    return r;
}

SipRtn SipMsgValEntity::mUnkeyedAnswer(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                                       xui32 encMsgLen, Boolean* sendResp)
{
    if (msgId == 0 || sendResp == nullptr)
        return sipRtn_BadArg;
    *sendResp = uFalse;
    if (!answerable(pEncMsg, encMsgLen))
        return sipRtn_DecodeErr;
    // The first value of the key whose record cannot hold it.
    SipCallIdValue    callId;
    SipFromTo         ft;
    SipCSeqValue      cseq;
    SipStartLineValue sl;
    const xc8*        what = "transaction key";
    if (sipMsgGetValue(msgId, sipMsgPDU_CallId, callId, sizeof(callId), 0) != sipRtn_OK)
        what = "Call-ID";
    else if (sipMsgGetValue(msgId, sipMsgPDU_From, &ft, sizeof(ft), 0) != sipRtn_OK)
        what = "From";
    else if (sipMsgGetValue(msgId, sipMsgPDU_To, &ft, sizeof(ft), 0) != sipRtn_OK)
        what = "To";
    else if (sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0) != sipRtn_OK)
        what = "CSeq";
    else if (sipMsgGetValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0) != sipRtn_OK)
        what = "Request-URI";
    // A host past DNS's bound is named as the checks would have named it.
    const xc8* reason = nullptr;
    xui32      code = sipMsgUnheldCode(msgId, &reason);
    if (code == 0)
        code = 400;
    if (code == 414)
        sLongName.mAdd();
    else
        sMalformed.mAdd();
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipMsgValEntity::mUnkeyedAnswer] %s does not fit its record: %u", what,
         (unsigned)code);
    return mUnfitAnswer(msgId, tpInfo, pEncMsg, encMsgLen, code, sendResp, 0, reason);
}

SipRtn SipMsgValEntity::mUnkeptAnswer(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                                      xui32 encMsgLen, SipRtn failed, Boolean* sendResp)
{
    // A name no record holds is the request's fault; other texts larger
    // than a block can hold make the message too large for this node, more
    // values than kept or no room are the node's bounds; anything else is a
    // value of the request that cannot be read.
    xui32      code = 400;
    const xc8* reason = nullptr;
    if (failed == sipRtn_BuffOverflow) {
        code = sipMsgUnheldCode(msgId, &reason);
        if (code == 0)
            code = 513;
    } else if (failed == sipRtn_ResourceLimit || failed == sipRtn_NotAlloc || failed == sipRtn_InternalErr) {
        code = 500;
    }
    sUnkept.mAdd();
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipMsgValEntity::mUnkeptAnswer] request not kept by its transaction(%s): %u",
         STR_SipRtn(failed), (unsigned)code);
    xc8 why[64];
    if (code == 400 && reason == nullptr)
        reason = unreadAddr(msgId, why, sizeof(why));
    SipRtn r = mUnfitAnswer(msgId, tpInfo, pEncMsg, encMsgLen, code, sendResp, 0, reason);
    if (*sendResp && (code == 500 || code == 513))
        mBoundRefused++;
    return r;
}

xui32 SipMsgValEntity::sUnfitCode(SipMsgId msgId, SipMsgHdrValue sl, const xc8** pReason)
{
    if (!answerable(sl.mValue, sl.mLength))
        return 0;
    if (!requestLineShaped(sl.mValue, sl.mLength)) {
        *pReason = kBadRequestLine;
        return 400;
    }
    const xc8* sp = static_cast<const xc8*>(memchr(sl.mValue, ' ', sl.mLength));
    xui32      methodLen = sp != nullptr ? (xui32)(sp - sl.mValue) : sl.mLength;
    if (methodLen > kMethodMax) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
             "SipMsgValEntity::mMsgViaCheck] method of %u characters, more than %u: 501",
             (unsigned)methodLen, (unsigned)kMethodMax);
        return 501;
    }
    // The reason names the bound, so the sender learns what to shorten.
    static const struct {
        SipMsgPDU  pdu;
        xui32      most;
        const xc8* name;
        const xc8* reason;
    } kBounds[] = {
        {sipMsgPDU_Via, SIP_MAX_VIA_COUNT, "Via", "More Than 32 Via Values"},
        {sipMsgPDU_RecRoute, SIP_TRS_MAX_ROUTE_NUM, "Record-Route", "More Than 32 Record-Route Values"},
    };
    static_assert(SIP_MAX_VIA_COUNT == 32 && SIP_TRS_MAX_ROUTE_NUM == 32, "the reasons name the bounds");
    for (const auto& b : kBounds) {
        xui32 n = 0;
        if (sipMsgGetValueCount(msgId, b.pdu, &n) != sipRtn_OK || n <= b.most)
            continue;
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgViaCheck] %u %s values, more than %u: 500",
             (unsigned)n, b.name, (unsigned)b.most);
        *pReason = b.reason;
        return 500;
    }
    // A CSeq of another method would match another transaction's answers.
    SipMsgHdrValue v{nullptr, 0};
    if (getRaw(msgId, "CSeq", &v) == sipRtn_OK && !cseqNames(v, sl.mValue, methodLen)) {
        *pReason = "CSeq Method Does Not Match";
        return 400;
    }
    // Only a decimal number says where the body ends.
    if (getRaw(msgId, "Content-Length", &v) == sipRtn_OK && !isDecimal(v)) {
        *pReason = "Bad Content-Length";
        return 400;
    }
    // A Contact no one can read, or whose host no record holds, leaves no
    // address to reach the sender at.
    xui32 contacts = 0;
    if (sipMsgGetValueCount(msgId, sipMsgPDU_Contact, &contacts) == sipRtn_OK) {
        for (xui32 i = 0; i < contacts; i++) {
            SipContactValue c;
            const SipRtn cr = sipMsgGetValue(msgId, sipMsgPDU_Contact, &c, sizeof(c), i);
            if (cr == sipRtn_DecodeErr || cr == sipRtn_BuffOverflow) {
                *pReason = "Invalid Contact";
                return 400;
            }
        }
    }
    return 0;
}

SipRtn SipMsgValEntity::mMsgCheck(SipMsgId msgId)
{
    SipMsgHdrValue startLine{nullptr, 0};
    return firstCheck(msgId, &startLine);
}

// --- Request checks ------------------------------------------------------------------

SipRtn SipMsgValEntity::mMsgValCheck(SipMsgId msgId, SipTpInfo tpInfo, Boolean* sendResp,
                                     xc8* pEncMsg, xui32 encMsgLen)
{
    if (msgId == 0 || sendResp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgValCheck] Invalid Argument");
        return sipRtn_BadArg;
    }
    *sendResp = uFalse;
    Answer         a;
    SipMsgHdrValue tags[SIP_MSG_VAL_CHECK_MAX_REQUIRE];
    SipRtn         r = sipRtn_OK;
    // The first check that fails decides; a store failure ends without answer.
    auto failed = [&](SipRtn rc, xui32 code) {
        r = rc;
        if (rc == sipRtn_InvalidMsg)
            a.mCode = code;
        return rc != sipRtn_OK;
    };
    if (mURISchemeChecking && failed(mURISchemeCheck(msgId), 416)) {
        // The store refuses a start line of another version the same way
        // as an unknown scheme; that is not the scheme's failure.
        if (a.mCode == 416 && !sipTwoStartLine(msgId)) {
            a.mCode = 505;
            a.mReason = "Version Not Supported";
        }
    } else if (mContentLengthChecking && failed(mContentLengthCheck(msgId), 400)) {
    } else if (mMaxForwardsChecking && failed(mMaxForwardsCheck(msgId), 483)) {
    } else if (mRequireChecking &&
               failed(mRequireCheck(msgId, tags, &a.mValueCnt, uFalse), 420)) {
        a.mKind = Answer::tags;
        a.mHeader = "Unsupported";
        a.mValues = tags;
    } else if (mMethodChecking && failed(mMethodCheck(msgId), 405)) {
        a.mKind = Answer::methods;
        a.mHeader = "Allow";
    } else if (mProxyRequireChecking &&
               failed(mRequireCheck(msgId, tags, &a.mValueCnt, uTrue), 420)) {
        a.mKind = Answer::tags;
        a.mHeader = "Unsupported";
        a.mValues = tags;
    } else if (mBodyChecking) {
        Boolean type = uTrue, lang = uTrue, enc = uTrue;
        if (failed(mBodyCheck(msgId, &type, &lang, &enc), 415)) {
            a.mKind = !type ? Answer::types : !lang ? Answer::langs : Answer::encodings;
            a.mHeader = !type ? "Accept" : !lang ? "Accept-Language" : "Accept-Encoding";
        }
    }
    // A check that could not read a value the record cannot hold answers
    // for it rather than drop the request.
    if (r == sipRtn_BuffOverflow && (a.mCode = sipMsgUnheldCode(msgId, &a.mReason)) != 0) {
        a.mKind = Answer::none;
        r = sipRtn_InvalidMsg;
    }
    if (r != sipRtn_InvalidMsg)
        return r;
    return sAnswer(msgId, tpInfo, a, pEncMsg, encMsgLen, sendResp);
}

SipRtn SipMsgValEntity::mURISchemeCheck(SipMsgId msgId)
{
    SipStartLineValue sl;
    SipRtn            r = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0);
    if (r == sipRtn_NotSupport)
        return sipRtn_InvalidMsg;
    return r == sipRtn_OK || r == sipRtn_BuffOverflow ? r : sipRtn_InternalErr;
}

SipRtn SipMsgValEntity::mContentLengthCheck(SipMsgId msgId)
{
    SipMsgHdrValue v{nullptr, 0};
    SipRtn         r = getRaw(msgId, "Content-Length", &v);
    if (r == sipRtn_NotExist)
        return sipRtn_OK;
    SipMsgBody body{nullptr, 0};
    if (r != sipRtn_OK || sipMsgGetBody(msgId, &body) != sipRtn_OK)
        return sipRtn_InternalErr;
    xc8 len[SIP_MSG_VAL_CHECK_STR_BODY_LEN + 2];
    int n = snprintf(len, sizeof(len), "%u", (unsigned)body.mLength);
    if (n < 0 || n > (int)SIP_MSG_VAL_CHECK_STR_BODY_LEN)
        return sipRtn_InternalErr;
    return sameText(v, len) ? sipRtn_OK : sipRtn_InvalidMsg;
}

SipRtn SipMsgValEntity::mMaxForwardsCheck(SipMsgId msgId)
{
    SipMethod method;
    if (sipMsgGetType(msgId, &method, nullptr, nullptr) != sipRtn_OK)
        return sipRtn_InternalErr;
    if (method == sipMethod_OPTIONS) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipMsgValEntity::mMaxForwardsCheck] Method is OPTIONS");
        return sipRtn_OK;
    }
    SipMsgHdrValue v{nullptr, 0};
    SipRtn         r = getRaw(msgId, "Max-Forwards", &v);
    if (r == sipRtn_NotExist)
        return sipRtn_OK;
    if (r != sipRtn_OK)
        return sipRtn_InternalErr;
    // Only a spent counter is refused; no other number is read.
    if ((v.mLength == 1 && v.mValue[0] == '0') ||
        (v.mLength >= 2 && v.mValue[0] == '0' && v.mValue[1] == ' '))
        return sipRtn_InvalidMsg;
    return sipRtn_OK;
}

SipRtn SipMsgValEntity::mRequireCheck(SipMsgId msgId, SipMsgHdrValue* pHdrValue, xui32* pCnt,
                                      Boolean isProxy)
{
    if (pHdrValue == nullptr || pCnt == nullptr)
        return sipRtn_BadArg;
    *pCnt = 0;
    const xc8* name = isProxy ? "Proxy-Require" : "Require";
    xui32      count = 0;
    SipRtn     r = sipMsgGetHdrValueCount(msgId, const_cast<xc8*>(name), &count);
    if (r != sipRtn_OK)
        return r;
    for (xui32 i = 0; i < count; i++) {
        SipMsgHdrValue v{nullptr, 0};
        r = getRaw(msgId, name, &v, i);
        if (r != sipRtn_OK)
            return r;
        bool known = isProxy ? inTable(v, mProxyRequire, mPRequireCount)
                             : inTable(v, mRequire, mRequireCount);
        // The answer lists the first unsupported ones; the rest still fail it.
        if (!known && *pCnt < SIP_MSG_VAL_CHECK_MAX_REQUIRE)
            pHdrValue[(*pCnt)++] = v;
        else if (!known)
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
                 "SipMsgValEntity::mRequireCheck] more than %d unsupported values",
                 (int)SIP_MSG_VAL_CHECK_MAX_REQUIRE);
    }
    return *pCnt == 0 ? sipRtn_OK : sipRtn_InvalidMsg;
}

SipRtn SipMsgValEntity::mMethodCheck(SipMsgId msgId)
{
    SipStartLineValue sl;
    SipRtn            r = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0);
    if (r != sipRtn_OK)
        return r;
    if (sl.choice != 1)
        return sipRtn_InternalErr;
    const SipRequestLine& rl = sl.u.mRequest;
    const xc8* name = (rl.bit_mask & 0x01) ? rl.mExt : STR_SipMethod(rl.mMethod, uTrue);
    for (xui32 i = 0; i < mMethodCount; i++)
        if (strcmp(name, mMethod[i]) == 0)
            return sipRtn_OK;
    sNoMethod.mAdd();
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipMsgValEntity::mMethodCheck] Not Supported Method:%s", name);
    return sipRtn_InvalidMsg;
}

SipRtn SipMsgValEntity::mBodyCheck(SipMsgId msgId, Boolean* isPassContType,
                                   Boolean* isPassContLang, Boolean* isPassContEnc)
{
    if (isPassContType == nullptr || isPassContLang == nullptr || isPassContEnc == nullptr)
        return sipRtn_BadArg;
    *isPassContType = *isPassContLang = *isPassContEnc = uTrue;
    SipRtn r;
    if (mContentTypeCount != 0) {
        xui32 count = 0;
        r = sipMsgGetValueCount(msgId, sipMsgPDU_ContType, &count);
        if (r != sipRtn_OK)
            return r;
        for (xui32 i = 0; i < count; i++) {
            SipContTypeValue ct;
            r = sipMsgGetValue(msgId, sipMsgPDU_ContType, &ct, sizeof(ct), i);
            if (r != sipRtn_OK)
                return r;
            // Type and subtype are read in any case (RFC 2045 5.1).
            bool known = false;
            for (xui32 k = 0; k < mContentTypeCount && !known; k++)
                known = strcasecmp(ct.mType, mContentType[k].mType) == 0 &&
                        strcasecmp(ct.mSubType, mContentType[k].mSubType) == 0;
            if (!known) {
                *isPassContType = uFalse;
                return sipRtn_InvalidMsg;
            }
        }
    }
    // Languages and encodings are compared as raw text.
    auto rawKind = [&](const xc8* name, const auto* table, xui32 tableCnt, Boolean* pass) {
        if (tableCnt == 0)
            return sipRtn_OK;
        xui32  count = 0;
        SipRtn rr = sipMsgGetHdrValueCount(msgId, const_cast<xc8*>(name), &count);
        if (rr != sipRtn_OK)
            return rr;
        for (xui32 i = 0; i < count; i++) {
            SipMsgHdrValue v{nullptr, 0};
            rr = getRaw(msgId, name, &v, i);
            if (rr != sipRtn_OK)
                return rr;
            if (!inTable(v, table, tableCnt)) {
                *pass = uFalse;
                return sipRtn_InvalidMsg;
            }
        }
        return sipRtn_OK;
    };
    r = rawKind("Content-Language", mContentLang, mContentLangCount, isPassContLang);
    if (r != sipRtn_OK)
        return r;
    return rawKind("Content-Encoding", mContentEncoding, mContentEncodingCount, isPassContEnc);
}
// --- Answers -----------------------------------------------------------------------------

void SipMsgValEntity::sTrace(SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen, Boolean isSend)
{
    if (mEntity->mUnusualTraceFn == nullptr)
        return;
    SipTraceInfo t{pMsg, msgLen, tpInfo, isSend, uFalse, nullptr};
    mEntity->mUnusualTraceFn(mEntity, t);
}

SipRtn SipMsgValEntity::sAnswer(SipMsgId msgId, SipTpInfo tpInfo, const Answer& a, xc8* pEncMsg,
                                xui32 encMsgLen, Boolean* sendResp)
{
    if (mEntity == nullptr)
        return sipRtn_InternalErr;
    sTrace(tpInfo, pEncMsg, encMsgLen, uFalse);
    SipMsgId rsp = 0;
    SipRtn   r = mMakeResponse(msgId, a.mCode, &rsp, const_cast<xc8*>(a.mReason));
    if (r != sipRtn_OK)
        return r;

    // Each value goes in front of those added before it.
    auto add = [&](SipMsgHdrValue v) {
        SipRtn ar = addRaw(rsp, a.mHeader, v, uFalse);
        if (ar != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgValCheck] %s(%.*s) not added(%s)",
                 a.mHeader, (int)v.mLength, v.mValue, STR_SipRtn(ar));
    };
    switch (a.mKind) {
    case Answer::tags:
        for (xui32 i = 0; i < a.mValueCnt; i++)
            add(a.mValues[i]);
        break;
    case Answer::methods:
        for (xui32 i = 0; i < mMethodCount; i++)
            add(hv(mMethod[i]));
        break;
    case Answer::types:
        for (xui32 i = 0; i < mContentTypeCount; i++) {
            xc8 text[SIP_MSG_VAL_CHECK_ACCEPT_LEN + 1];
            int n = snprintf(text, sizeof(text), "%s/%s", mContentType[i].mType,
                             mContentType[i].mSubType);
            if (n > 0 && n < (int)sizeof(text))
                add(hv(text, (xui32)n));
        }
        break;
    case Answer::langs:
        for (xui32 i = 0; i < mContentLangCount; i++)
            add(hv(mContentLang[i]));
        break;
    case Answer::encodings:
        for (xui32 i = 0; i < mContentEncodingCount; i++)
            add(hv(mContentEncoding[i]));
        break;
    case Answer::none:
        break;
    }

    r = sipMsgEncode(rsp, mEncBuffer, sizeof(mEncBuffer), &mEncMsgLen);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgValCheck] sipMsgEncode() Fail(%s)",
             STR_SipRtn(r));
        sipMsgDelete(rsp);
        return r;
    }
    if (mFindString(pEncMsg, encMsgLen < 5 ? encMsgLen : 5, "ACK ")) {
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgValCheck] Method is ACK");
        sipMsgDelete(rsp);
        *sendResp = uTrue;
        return sipRtn_OK;
    }
    r = sipTpSend(mEntity, tpInfo, mEncBuffer, mEncMsgLen, nullptr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgValCheck] sipTpSend() Fail(%s)",
             STR_SipRtn(r));
        sipMsgDelete(rsp);
        return r;
    }
    SipRtn sr = sipUtilStatUpdate(rsp, &mEntity->mStatValue, uFalse, uFalse, nullptr);
    if (sr != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgValCheck] sipUtilStatUpdate() Fail(%s)",
             STR_SipRtn(sr));
    sipMsgDelete(rsp);
    sTrace(tpInfo, mEncBuffer, mEncMsgLen, uTrue);
    *sendResp = uTrue;
    return sipRtn_OK;
}

SipRtn SipMsgValEntity::mMakeResponse(SipMsgId msgId, xui32 rspCode, SipMsgId* pRspMsg,
                                      xc8* pReason)
{
    if (mEntity == nullptr)
        return sipRtn_InternalErr;
    if (msgId == 0 || rspCode == 0 || pRspMsg == nullptr)
        return sipRtn_BadArg;
    SipMsgId rsp = 0;
    SipRtn   r = sipMsgCreate(&rsp);
    if (r != sipRtn_OK)
        return r;
    auto fail = [&](SipRtn rc, const xc8* what) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMakeResponse] %s Fail(%s)", what,
             STR_SipRtn(rc));
        sipMsgDelete(rsp);
        return rc;
    };

    SipStartLineValue sl;
    memset(&sl, 0, sizeof(sl));
    sl.choice = 2;
    sl.u.mResponse.mStatusCode = (xui16)rspCode;
    xc8* reason = sl.u.mResponse.mReason;
    if (pReason != nullptr && strlen(pReason) < sizeof(sl.u.mResponse.mReason)) {
        strcpy(reason, pReason);
    } else {
        r = sipTrsUtilSetDftReason(mEntity, (xui16)rspCode, reason,
                                   sizeof(sl.u.mResponse.mReason));
        if (r != sipRtn_OK)
            return fail(r, "sipTrsUtilSetDftReason()");
    }
    r = sipMsgAddValue(rsp, sipMsgPDU_StartLine, &sl, sizeof(sl), uFalse);
    if (r != sipRtn_OK)
        return fail(r, "StartLine");

    SipMsgHdrValue v{nullptr, 0};
    r = addRaw(rsp, "From", getRaw(msgId, "From", &v) == sipRtn_OK ? v : hv(kNoAddr), uFalse);
    if (r != sipRtn_OK)
        return fail(r, "From");

    // A UAS tags every answer but 100: a To without tag gets one of the
    // stack's own, built within a bounded line.
    bool hasTo = getRaw(msgId, "To", &v) == sipRtn_OK;
    if (!hasTo)
        v = hv(kNoAddr);
    if ((r = tagged(mEntity, &v)) != sipRtn_OK) {
        sipMsgDelete(rsp);
        return r;
    }
    r = addRaw(rsp, "To", v, uFalse);
    if (r != sipRtn_OK)
        return fail(r, "To");

    r = addRaw(rsp, "Call-ID", getRaw(msgId, "Call-ID", &v) == sipRtn_OK ? v : hv("invalidcallID"),
               uFalse);
    if (r != sipRtn_OK)
        return fail(r, "Call-ID");
    r = addRaw(rsp, "CSeq", getRaw(msgId, "CSeq", &v) == sipRtn_OK ? v : hv("1 UnknownMethod"),
               uFalse);
    if (r != sipRtn_OK)
        return fail(r, "CSeq");

    xui32 vias = 0;
    if (sipMsgGetValueCount(msgId, sipMsgPDU_Via, &vias) != sipRtn_OK)
        vias = 0;
    for (xui32 i = 0; i < vias; i++) {
        if (getRaw(msgId, "Via", &v, i) != sipRtn_OK)
            break;
        r = addRaw(rsp, "Via", v, uTrue);
        if (r != sipRtn_OK)
            return fail(r, "Via");
    }
    *pRspMsg = rsp;
    return sipRtn_OK;
}

SipRtn SipMsgValEntity::mTagTo(SipMsgId rsp)
{
    SipMsgHdrValue v{nullptr, 0};
    SipRtn         r = getRaw(rsp, "To", &v);
    if (r != sipRtn_OK)
        return r;
    const xc8* before = v.mValue;
    if ((r = tagged(mEntity, &v)) != sipRtn_OK || v.mValue == before)
        return r;
    xc8 name[] = "To";
    return sipMsgChgHdrValue(rsp, name, v, 0);
}

Boolean SipMsgValEntity::mFindString(const xc8* pMsg, xui32 msgLen, const xc8* string)
{
    if (pMsg == nullptr || msgLen == 0 || string == nullptr)
        return uFalse;
    return memmem(pMsg, msgLen, string, strlen(string)) != nullptr ? uTrue : uFalse;
}

// --- Switches and lists ----------------------------------------------------------

namespace {
SipRtn setSwitch(SipEntity* pEntity, Boolean SipMsgValEntity::*sw, Boolean doCheck)
{
    SipMsgValEntity* v = valOf(pEntity);
    if (v == nullptr)
        return sipRtn_InternalErr;
    v->*sw = doCheck;
    return sipRtn_OK;
}

// Copies a comma list into a table of rows of rowLen characters; an item
// that does not fit ends the copy with the rows before it replaced and the
// count left alone. A list that is switched off is emptied, whatever it holds.
SipRtn setList(const xc8* who, const xc8* limitName, Boolean doCheck, xc8* list, xc8* rows,
               xui32 maxRows, xui32 rowLen, xui32 maxItemLen, xui32* pCount)
{
    if (!doCheck) {
        *pCount = 0;
        return sipRtn_OK;
    }
    if (list == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] list is NULL", who);
        return sipRtn_BadArg;
    }
    // The split marks items in place: work on a copy of the caller's text.
    std::string  text(list);
    SipMsgMValue items[100];
    xui32        cnt = 0;
    SipRtn       r = sipMsgDecodeMValue(text.data(), (xui32)text.size(), items, &cnt, 100);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] sipMsgDecodeMValue() Fail(%s)", who, STR_SipRtn(r));
        return r;
    }
    if (cnt > maxRows) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] valueCnt(%d) > %s(%d)", who, (int)cnt, limitName,
             (int)maxRows);
        return sipRtn_InvalidMsgSize;
    }
    for (xui32 i = 0; i < cnt; i++) {
        if (items[i].mLength >= maxItemLen) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] value(%.*s) length(%d) >= %d", who,
                 (int)items[i].mLength, (const char*)items[i].mValue, (int)items[i].mLength,
                 (int)maxItemLen);
            return sipRtn_InvalidMsgSize;
        }
        xc8* row = rows + (size_t)i * rowLen;
        memcpy(row, items[i].mValue, items[i].mLength);
        row[items[i].mLength] = '\0';
    }
    *pCount = cnt;
    return sipRtn_OK;
}

void bodySwitch(SipMsgValEntity* v, Boolean doCheck)
{
    if (doCheck)
        v->mBodyChecking = uTrue;
    if (v->mContentTypeCount == 0 && v->mContentLangCount == 0 && v->mContentEncodingCount == 0)
        v->mBodyChecking = uFalse;
}
} // namespace

SipRtn sipCheckURIScheme(SipEntity* pEntity, Boolean doCheck)
{
    return setSwitch(pEntity, &SipMsgValEntity::mURISchemeChecking, doCheck);
}

SipRtn sipCheckMaxForwards(SipEntity* pEntity, Boolean doCheck)
{
    return setSwitch(pEntity, &SipMsgValEntity::mMaxForwardsChecking, doCheck);
}

SipRtn sipCheckContentLength(SipEntity* pEntity, Boolean doCheck)
{
    return setSwitch(pEntity, &SipMsgValEntity::mContentLengthChecking, doCheck);
}

SipRtn sipCheckAllowMethod(SipEntity* pEntity, xc8* methodList, Boolean doCheck)
{
    SipMsgValEntity* v = valOf(pEntity);
    if (v == nullptr)
        return sipRtn_InternalErr;
    SipRtn r = setList("sipCheckAllowMethod", "SIP_MSG_VAL_CHECK_MAX_METHOD", doCheck,
                       methodList, &v->mMethod[0][0], SIP_MSG_VAL_CHECK_MAX_METHOD,
                       SIP_MSG_VAL_CHECK_METHOD_LEN, SIP_MSG_VAL_CHECK_METHOD_LEN,
                       &v->mMethodCount);
    if (r != sipRtn_OK)
        return r;
    v->mMethodChecking = doCheck;
    return sipRtn_OK;
}

namespace {
SipRtn setRequire(SipEntity* pEntity, xc8* list, Boolean doCheck, bool proxy)
{
    SipMsgValEntity* v = valOf(pEntity);
    if (v == nullptr)
        return sipRtn_InternalErr;
    Boolean* sw = proxy ? &v->mProxyRequireChecking : &v->mRequireChecking;
    SipRtn   r = setList(proxy ? "sipCheckProxyRequire" : "sipCheckRequire",
                         "SIP_MSG_VAL_CHECK_MAX_REQUIRE", doCheck, list,
                         proxy ? &v->mProxyRequire[0][0] : &v->mRequire[0][0],
                         SIP_MSG_VAL_CHECK_MAX_REQUIRE, sizeof(v->mRequire[0]),
                         SIP_MSG_VAL_CHECK_REQUIRE_LEN,
                         proxy ? &v->mPRequireCount : &v->mRequireCount);
    if (r != sipRtn_OK)
        return r;
    *sw = doCheck;
    return sipRtn_OK;
}
} // namespace

SipRtn sipCheckRequire(SipEntity* pEntity, xc8* requireList, Boolean doCheck)
{
    return setRequire(pEntity, requireList, doCheck, false);
}

SipRtn sipCheckProxyRequire(SipEntity* pEntity, xc8* proxyRequireList, Boolean doCheck)
{
    return setRequire(pEntity, proxyRequireList, doCheck, true);
}

SipRtn sipCheckContentType(SipEntity* pEntity, SipContTypeValue* pContTypeList, xui32 listCnt,
                           Boolean doCheck)
{
    SipMsgValEntity* v = valOf(pEntity);
    if (v == nullptr)
        return sipRtn_InternalErr;
    if (!doCheck) {
        v->mContentTypeCount = 0;
        bodySwitch(v, doCheck);
        return sipRtn_OK;
    }
    if (listCnt > SIP_MSG_VAL_CHECK_MAX_CONTTYPE) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCheckContentType] valueCnt(%d) > SIP_MSG_VAL_CHECK_MAX_CONTTYPE(%d)",
             (int)listCnt, (int)SIP_MSG_VAL_CHECK_MAX_CONTTYPE);
        return sipRtn_InvalidMsgSize;
    }
    if (listCnt != 0 && pContTypeList == nullptr)
        return sipRtn_BadArg;
    // Each pair must fit the Accept value an answer lists it in.
    for (xui32 i = 0; i < listCnt; i++) {
        size_t t = strnlen(pContTypeList[i].mType, sizeof(pContTypeList[i].mType));
        size_t s = strnlen(pContTypeList[i].mSubType, sizeof(pContTypeList[i].mSubType));
        if (t == sizeof(pContTypeList[i].mType) || s == sizeof(pContTypeList[i].mSubType) ||
            t + 1 + s > SIP_MSG_VAL_CHECK_ACCEPT_LEN) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCheckContentType] type(%d) longer than %d",
                 (int)i, (int)SIP_MSG_VAL_CHECK_ACCEPT_LEN);
            return sipRtn_InvalidMsgSize;
        }
    }
    if (listCnt != 0)
        memcpy(v->mContentType, pContTypeList, listCnt * sizeof(SipContTypeValue));
    v->mContentTypeCount = listCnt;
    bodySwitch(v, doCheck);
    return sipRtn_OK;
}

SipRtn sipCheckContentLanguage(SipEntity* pEntity, xc8* contLangList, Boolean doCheck)
{
    SipMsgValEntity* v = valOf(pEntity);
    if (v == nullptr)
        return sipRtn_InternalErr;
    SipRtn r = setList("sipCheckContentLanguage", "SIP_MSG_VAL_CHECK_MAX_CONTLANG", doCheck,
                       contLangList, &v->mContentLang[0][0], SIP_MSG_VAL_CHECK_MAX_CONTLANG,
                       SIP_MSG_VAL_CHECK_CONTLANG_LEN, SIP_MSG_VAL_CHECK_CONTLANG_LEN,
                       &v->mContentLangCount);
    if (r != sipRtn_OK)
        return r;
    bodySwitch(v, doCheck);
    return sipRtn_OK;
}

SipRtn sipCheckContentEncoding(SipEntity* pEntity, xc8* contEncList, Boolean doCheck)
{
    SipMsgValEntity* v = valOf(pEntity);
    if (v == nullptr)
        return sipRtn_InternalErr;
    SipRtn r = setList("sipCheckContentEncoding", "SIP_MSG_VAL_CHECK_MAX_CONTENC", doCheck,
                       contEncList, &v->mContentEncoding[0][0], SIP_MSG_VAL_CHECK_MAX_CONTENC,
                       sizeof(v->mContentEncoding[0]), SIP_MSG_VAL_CHECK_CONTENC_LEN,
                       &v->mContentEncodingCount);
    if (r != sipRtn_OK)
        return r;
    bodySwitch(v, doCheck);
    return sipRtn_OK;
}

SipRtn sipSetRetryAfter(SipEntity* pEntity, xui32 seconds)
{
    SipMsgValEntity* v = valOf(pEntity);
    if (v == nullptr)
        return sipRtn_InternalErr;
    v->mRetryAfter = seconds;
    return sipRtn_OK;
}

SipRtn sipSetDftRspReason(SipEntity* pEntity, xui16 statusCode, xc8* pReason)
{
    if (pEntity == nullptr || statusCode == 0 || pReason == nullptr)
        return sipRtn_BadArg;
    if (statusCode < 100 || statusCode > 699) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "sipSetDftRspReason] Invalid Status Code(%d). statusCode < 100, or statusCode > 699",
             (int)statusCode);
        return sipRtn_InvalParam;
    }
    size_t n = strnlen(pReason, SIP_MSG_MAX_REASON_LEN + 1);
    if (n > SIP_MSG_MAX_REASON_LEN) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipSetDftRspReason] reason longer than %d",
             (int)SIP_MSG_MAX_REASON_LEN);
        return sipRtn_InvalParam;
    }
    memcpy(pEntity->mDftReason[statusCode - 100], pReason, n + 1);
    return sipRtn_OK;
}

SipRtn sipTagAnswerTo(SipEntity* pEntity, SipMsgId rsp)
{
    SipMsgValEntity* v = valOf(pEntity);
    if (v == nullptr)
        return sipRtn_InternalErr;
    xui16  code = 0;
    SipRtn r = sipMsgGetType(rsp, nullptr, nullptr, &code);
    return r != sipRtn_OK || code <= 100 ? r : v->mTagTo(rsp);
}
