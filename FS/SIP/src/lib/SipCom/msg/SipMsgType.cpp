// Request or response, method, class and status code of a message with
// their cache, and the request line read and set as text.
#include <cstdio>
#include <cstring>

#include "FS/SIP/SipCom/SipMsgParser.h"
#include "SipMsgOps.h"

namespace {

// Answers what kind of message an id stands for, and reads or writes its request line as plain
// text. The public functions fetch the one factory instance and return sipRtn_NotInit without it.
// Two internal helpers then look the message up, decode on a cache miss and store the result in
// the message, where cache bits say which fields are valid. The type alone needs just the start
// line, while the method of a response also needs its CSeq. The request-line reader splits the
// stored text itself, and the writer builds a new line and either replaces the existing one or
// adds the first.
const char kSrc[] = "SipMsg.cpp";

// Split buffers of a request line: method, Request-URI, version.
constexpr xui32 kMethodMax = 32;
constexpr xui32 kReqUriMax = 128;
constexpr xui32 kVersionMax = 21;
// A request line set holds a Request-URI whole, as long as the store's
// header texts.
constexpr xui32 kSetLineMax = SIP_MSG_ENC_BUFF_LEN;
// Both sizeof terms count their terminator, 2 and 9 bytes, so the limit is kSetLineMax less 43.
// With a 32-character method the finished line and its terminator take the URI plus 42 bytes,
// which leaves one byte spare.
constexpr xui32 kSetUriMax = kSetLineMax - kMethodMax - sizeof(" ") - sizeof(" SIP/2.0");

// Turns whatever lookup failure occurs into sipRtn_BadArg. sipMsgGetReqLine relies on that code to
// stop at once when there is no message to read.
SipRtn findMsg(SipMsgFactory* f, SipMsgId id, SipMsg** m)
{
    if (f->mFindMsg(id, m) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgGetType] mFindMsg(%d)  Fail()", (int)id);
        return sipRtn_BadArg;
    }
    return sipRtn_OK;
}

// The answer of sipMsgGetType into the message's cache. The message is
// found again after each typed get, which may have moved the cached one.
SipRtn typeOf(SipMsgFactory* f, SipMsgId id, SipMsg** ppMsg)
{
    SipMsg* m = nullptr;
    SipRtn  r = findMsg(f, id, &m);
    if (r != sipRtn_OK)
        return r;
    // The method bit is tested, not the type bit, because msgTypeOf sets the type bit alone. With
    // just that bit set, method, class and code have not been worked out yet.
    if (!(m->mGetTypeCache & SIP_MSG_CACHE_METHOD)) {
        SipStartLineValue sl;
        if ((r = sipMsgGetValue(id, sipMsgPDU_StartLine, &sl, sizeof(sl), 0)) != sipRtn_OK)
            return r;
        SipMethod  method;
        SipRspCls  cls = sipRspCls_none;
        xui32      code = 0;
        SipMsgType type;
        if (sl.choice == 1) {
            method = sl.u.mRequest.mMethod;
            type = sipMsgType_Request;
        } else if (sl.choice == 2) {
            code = sl.u.mResponse.mStatusCode;
            // A code outside 100 to 699 does not fail the read, it just leaves the class at none.
            // The range test also has to come before the narrowing cast: 65736 cut to 16 bits
            // would pass as 200.
            if (code >= 100 && code <= 699)
                sipMsgUtilRspCode2RspCls((xui16)code, &cls);
            // A status line carries no method, so a response takes it from CSeq. If CSeq is absent
            // or does not decode, the whole call fails, although the start line was readable.
            SipCSeqValue cseq;
            if ((r = sipMsgGetValue(id, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0)) != sipRtn_OK)
                return r;
            method = cseq.mMethod;
            type = sipMsgType_Response;
        } else {
            ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgGetType : StartLine unknown choice(%u)", (unsigned)sl.choice);
            return sipRtn_InternalErr;
        }
        if ((r = findMsg(f, id, &m)) != sipRtn_OK)
            return r;
        // The bits are set only after each read has succeeded, so a failure never leaves a
        // half-filled entry marked valid. The type bit is included, which lets a later msgTypeOf
        // answer without decoding.
        m->mGetTypeCache |= SIP_MSG_CACHE_MSGTYPE | SIP_MSG_CACHE_METHOD;
        m->mRspCls = cls;
        m->mMethod = method;
        m->mRspCode = code;
        m->mMsgType = type;
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgGetType()  method, rspCls, rspCode and type was cached");
    }
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgGetType : msgID(%u) %s %s %u", (unsigned)id,
         STR_SipMethod(m->mMethod, uFalse), STR_SipRspCls(m->mRspCls), m->mRspCode);
    *ppMsg = m;
    return sipRtn_OK;
}

// sipMsgGetMsgType without its argument checks.
SipRtn msgTypeOf(SipMsgFactory* f, SipMsgId id, SipMsgType* pType)
{
    SipMsg* m = nullptr;
    SipRtn  r = findMsg(f, id, &m);
    if (r != sipRtn_OK)
        return r;
    if (!(m->mGetTypeCache & SIP_MSG_CACHE_MSGTYPE)) {
        SipMsgType t;
        // This path decodes the start line and nothing else, so a response with an unreadable CSeq
        // still gets its type here while typeOf fails on it.
        if ((r = f->mGetMsgType(id, &t)) != sipRtn_OK)
            return r;
        if ((r = findMsg(f, id, &m)) != sipRtn_OK)
            return r;
        // Only the type bit may be set. Adding the method bit would make typeOf hand out method,
        // class and code values that were not filled in.
        m->mGetTypeCache |= SIP_MSG_CACHE_MSGTYPE;
        m->mMsgType = t;
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgGetMsgType()  MsgType was cached");
    }
    *pType = m->mMsgType;
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgGetMsgType : msgID(%u) %s", (unsigned)id, STR_SipMsgType(*pType));
    return sipRtn_OK;
}

// Start of the next token of [p, end) and its length; false at the end.
bool nextToken(const xc8*& p, const xc8* end, const xc8** tok, xui32* len)
{
    // The cursor is taken by reference and left just behind the token, so repeated calls walk the
    // text. For " INVITE sip:bob" the first call yields INVITE with length 6 and stops at the
    // blank before the URI. When only blanks remain, the token and length outputs stay untouched.
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    if (p >= end)
        return false;
    *tok = p;
    while (p < end && *p != ' ' && *p != '\t')
        p++;
    *len = (xui32)(p - *tok);
    return true;
}

} // namespace

// Integer division gives the class from the hundreds digit, so 486 becomes 4; the SipRspCls values
// must therefore stay numbered 1 to 6 in that order. The output is not written when the code is
// refused.
SipRtn sipMsgUtilRspCode2RspCls(xui16 rspCode, SipRspCls* rspCls)
{
    if (rspCls == nullptr) {
        sipMsgOpsLogZero(kSrc, "sipMsgUtilRspCode2RspCls", "rspCls");
        return sipRtn_InvalParam;
    }
    if (rspCode < 100 || rspCode > 699) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilRspCode2RspCls : invalid response code(%u)", (unsigned)rspCode);
        return sipRtn_BadArg;
    }
    *rspCls = (SipRspCls)(rspCode / 100);
    return sipRtn_OK;
}

// Reads the type from the stored text on each call and neither consults nor updates the type
// cache; msgTypeOf does that around it.
SipRtn SipMsgFactory::mGetMsgType(SipMsgId id, SipMsgType* pType)
{
    if (id == 0) {
        sipMsgOpsLogNull(kSrc, "mGetMsgType", "id");
        return sipRtn_InvalParam;
    }
    if (pType == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "mGetMsgType] pType is NULL");
        return sipRtn_BadArg;
    }
    xc8*           header = sipMsgPDU2HeaderName(sipMsgPDU_StartLine);
    SipMsgHdrValue raw{};
    SipRtn         r = mGetHdrValue(id, header, &raw, 0, sipMsgPDU_StartLine);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetMsgType : get hdr(%s) value fail", header);
        return r;
    }
    // The decoded structure lives in the factory's work list, which the next decode cleans. Take
    // what is needed from it before calling anything that decodes again.
    auto* sl = static_cast<FS_StartLineValue*>(mDecodeRule("mGetMsgType", sipMsgPDU_StartLine, raw));
    if (sl == nullptr)
        return sipRtn_DecodeErr;
    if (sl->choice == FS_StartLineValue_mStatusLine_chosen) {
        *pType = sipMsgType_Response;
    } else if (sl->choice == FS_StartLineValue_mReqLine_chosen) {
        *pType = sipMsgType_Request;
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_StartLineValue2SipStartLineValue : unknown choice(%u)",
             (unsigned)sl->choice);
        return sipRtn_InternalErr;
    }
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mGetMsgType: msgID(%u) %s", (unsigned)id,
         *pType == sipMsgType_Response ? "Response" : "Request");
    return sipRtn_OK;
}

// Each output is optional and a null pointer skips it. None of them is written on failure. A
// request reports class none and code 0.
SipRtn sipMsgGetType(SipMsgId id, SipMethod* pMethod, SipRspCls* pRspCls, xui16* pRspCode)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", __func__);
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    if (f == nullptr)
        return sipRtn_NotInit;
    SipMsg* m = nullptr;
    SipRtn  r = typeOf(f, id, &m);
    if (r != sipRtn_OK)
        return r;
    if (pMethod != nullptr)
        *pMethod = m->mMethod;
    if (pRspCls != nullptr)
        *pRspCls = m->mRspCls;
    if (pRspCode != nullptr)
        *pRspCode = (xui16)m->mRspCode;
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", __func__);
    return sipRtn_OK;
}

SipRtn sipMsgGetMsgType(SipMsgId id, SipMsgType* pType)
{
    if (pType == nullptr) {
        sipMsgOpsLogZero(kSrc, "sipMsgGetMsgType", "pType");
        return sipRtn_InvalParam;
    }
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", __func__);
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    if (f == nullptr)
        return sipRtn_NotInit;
    SipRtn r = msgTypeOf(f, id, pType);
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", __func__);
    return r;
}

// --- Request line ------------------------------------------------------------------------

SipRtn sipMsgGetReqLine(SipMsgId msgId, SipMethod* pMethod, xc8* pReqUri, xui32 uriBuffSize, xui32* pUsedLen)
{
    const xc8* fn = "sipMsgGetReqLine";
    if (pMethod == nullptr || pReqUri == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, pMethod == nullptr ? "pMethod" : "pReqUri");
        return sipRtn_InvalParam;
    }
    if (uriBuffSize == 0) {
        sipMsgOpsLogNull(kSrc, fn, "uriBuffSize");
        return sipRtn_InvalParam;
    }
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", fn);
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    if (f == nullptr)
        return sipRtn_NotInit;

    // The method first, from the cache or the typed start line. A token too
    // long for the record fails there too; the split below then names the
    // fault of the request line itself.
    SipMsg* m = nullptr;
    SipRtn  typeRtn = typeOf(f, msgId, &m);
    if (typeRtn == sipRtn_OK) {
        *pMethod = m->mMethod;
        // typeOf stores code 0 for a request, so a non-zero code marks a response. The caller's
        // method has already been written by then, so it is meaningful only when the call returns
        // sipRtn_OK.
        if (m->mRspCode != 0) {
            ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] msg is not request");
            return sipRtn_BadArg;
        }
    } else if (typeRtn == sipRtn_BadArg || typeRtn == sipRtn_NotExist) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] sipMsgGetMsgType() fail(%d)", (int)typeRtn);
        return typeRtn;
    }

    SipMsgHdrValue sl{};
    xc8            name[] = "StartLine";
    SipRtn         r = f->mGetHdrValue(msgId, name, &sl, 0, 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] sipMsgGetHdrValue() fail(%d)", (int)r);
        return r;
    }
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] StartLine: value(%.*s),length(%d)", (int)sl.mLength,
         sl.mValue, (int)sl.mLength);

    // The stored text is bounded by its length, not by a terminator. The tokens point into it
    // without a copy, which is why the later logging and copying carry explicit lengths.
    const xc8* p = sl.mValue;
    const xc8* end = sl.mValue + sl.mLength;
    const xc8* tok[3] = {};
    xui32      len[3] = {};
    int        parts = 0;
    // At most three tokens are taken. "INVITE sip:bob SIP/2.0" gives lengths 6, 7 and 7, and text
    // after a third token is ignored. With two tokens parts stays 2 and the line is refused.
    while (parts < 3 && nextToken(p, end, &tok[parts], &len[parts]))
        parts++;
    if (parts < 3) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] invalid StartLine format(%d)", parts);
        return sipRtn_InternalErr;
    }
    if (len[0] > kMethodMax || len[2] > kVersionMax) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] invalid StartLine format(%d)", parts);
        return sipRtn_InternalErr;
    }
    xui32 reqUriLen = len[1];
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] reqUriLen(%d),uriBuffSize(%d)", (int)reqUriLen,
         (int)uriBuffSize);
    // The comparison with the buffer is >= to keep room for the terminator: a URI of 20 characters
    // needs a buffer of 21. The fixed cap applies as well, so 129 characters are refused however
    // large the buffer is.
    if (reqUriLen > kReqUriMax || reqUriLen >= uriBuffSize) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] uriBuffSize too small: reqUriLen(%d), uriBuffSize(%d)",
             (int)reqUriLen, (int)uriBuffSize);
        return sipRtn_BadArg;
    }
    // A failure held back from typeOf surfaces here, once the text has proved to split well. It
    // must stay ahead of the copy, since the method was not set in that case.
    if (typeRtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] sipMsgGetMsgType() fail(%d)", (int)typeRtn);
        return typeRtn;
    }
    memcpy(pReqUri, tok[1], reqUriLen);
    pReqUri[reqUriLen] = '\0';
    if (pUsedLen != nullptr)
        *pUsedLen = reqUriLen;
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] Method(%.*s), Req-URI:value(%s),length(%d), ver(%.*s)",
         (int)len[0], tok[0], pReqUri, (int)reqUriLen, (int)len[2], tok[2]);
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", fn);
    return sipRtn_OK;
}

SipRtn sipMsgSetReqLine(SipMsgId msgId, SipMethod method, xc8* uriStr)
{
    if (uriStr == nullptr) {
        sipMsgOpsLogZero(kSrc, "sipMsgSetReqLine", "uriStr");
        return sipRtn_InvalParam;
    }
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", __func__);
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    if (f == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgSetReqLine] pFactory is NULL");
        return sipRtn_NotInit;
    }
    xc8    name[] = "StartLine";
    xui32  hdrCnt = 0;
    // The count decides between adding and replacing further down, and more than one start line is
    // refused as ambiguous.
    SipRtn r = f->mGetHdrValueCount(msgId, name, &hdrCnt, sipMsgPDU_StartLine);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgSetReqLine] mGetValuecount() fail (%d)", (int)r);
        return r;
    }
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgSetReqLine] hdrCnt(%d)", (int)hdrCnt);
    if (hdrCnt > 1) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgSetReqLine] invalid startLine count(%d)", (int)hdrCnt);
        return sipRtn_BadArg;
    }
    if (hdrCnt == 1) {
        SipMsgType type;
        // Asking for the type alone lets a response be recognised and refused even when its CSeq
        // cannot be read. An existing start line that does not decode ends the call too, so it is
        // not overwritten.
        if ((r = msgTypeOf(f, msgId, &type)) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] sipMsgGetMsgType() fail(%d)", (int)r);
            return r;
        }
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] msgType(%s)", STR_SipMsgType(type));
        if (type == sipMsgType_Response) {
            ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgGetReqLine] msg is not request");
            return sipRtn_BadArg;
        }
    }
    // Scanning one character past the limit tells a URI of exactly kSetUriMax, which is accepted,
    // from a longer one, without walking all of an oversized string.
    size_t uriLen = strnlen(uriStr, kSetUriMax + 1);
    if (uriLen > kSetUriMax) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgSetReqLine] invalid length(%d),max(%d)", (int)strlen(uriStr),
             (int)kSetUriMax);
        return sipRtn_BadArg;
    }
    // Only a named method has a name to write.
    if (method < sipMethod_REGISTER || method > sipMethod_PING) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgSetReqLine] invalid method(%d)", (int)method);
        return sipRtn_BadArg;
    }
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "Request-URI(%s)", uriStr);
    // The buffer is static and shared by all calls, and the store is handed a pointer into it.
    // Calls must not overlap, because the next one overwrites the text.
    static xc8 line[kSetLineMax];
    int        n = snprintf(line, sizeof(line), "%s %s %s", STR_SipMethod(method, uTrue), uriStr, "SIP/2.0");
    // snprintf returns the length it wanted without the terminator, so a result equal to the
    // buffer size already means a cut line.
    if (n <= 0 || (size_t)n >= sizeof(line)) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgSetReqLine] sprintf() fail(%d)", n);
        return sipRtn_InternalErr;
    }
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "startLine(%s)", line);
    SipMsgHdrValue v{line, (xui32)n};
    if (hdrCnt == 1) {
        r = f->mChgHdrValue(msgId, name, v, 0, sipMsgPDU_StartLine);
        if (r == sipRtn_OK)
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgSetReqLine] header changed");
    } else {
        r = f->mAddHdrValue(msgId, name, v, uFalse);
        if (r == sipRtn_OK)
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgSetReqLine] header added");
    }
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPSM, kSrc, "sipMsgSetReqLine] pFactory->mAddHdrValue() fail(%d)", (int)r);
        return r;
    }
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", __func__);
    return sipRtn_OK;
}
