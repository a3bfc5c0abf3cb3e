// SDP bodies: writing them with their Content-Type and Content-Length,
// copying an SDP (or multipart/mixed) body out, and classifying the media.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "BcmSipMsgInt.h"

using namespace bcmSipMsg;

namespace {

// Writable arrays, because the message calls take plain xc8* arguments. As an array kAppSdp also
// gives its length by sizeof, less the terminator.
xc8 kHdrContType[] = "Content-Type";
xc8 kHdrContLen[] = "Content-Length";
xc8 kAppSdp[] = "application/sdp";
xc8 kBoundary[] = "boundary";
// RFC 2046: a boundary has at most 70 characters.
constexpr xui32 kBoundaryMax = 70;

// Works in three steps, each needing the one before: Content-Type, body, Content-Length. A failed
// step ends the call and what was already written stays, so after uFalse the message can hold a
// new Content-Type with no matching body. The flag change only selects how the two headers are
// written; the body is set the same way in both cases.
Boolean writeSdp(const char* fn, SipMsgId msgId, xc8* pSDP, bool change)
{
    if (badId(msgId) || isNull(pSDP, "pSDP"))
        return uFalse;
    // Writes one header value and logs its failure, so the callers only have to return. The text
    // goes with its length, and the log line prints it with that same bound.
    auto put = [&](xc8* hdr, xc8* text, xui32 n) {
        SipMsgHdrValue v{text, n};
        SipRtn r = change ? sipMsgChgHdrValue(msgId, hdr, v, 0) : sipMsgAddHdrValue(msgId, hdr, v, uFalse);
        if (r != sipRtn_OK)
            ULOG(LOG_MIN, MOD_APP, kSrc,
                 change ? "<%s> : sipMsgChgHdrValue(%lx,%s,%.*s) fail. err(%u:%s)"
                        : "<%s> : sipMsgAddHdrValue(%lx,%s,%.*s) fail. err(%u:%s)",
                 fn, (unsigned long)msgId, hdr, (int)n, text, (unsigned)r, STR_SipRtn(r));
        return r == sipRtn_OK;
    };
    if (!put(kHdrContType, kAppSdp, sizeof(kAppSdp) - 1))
        return uFalse;
    // The SDP must be terminated text: its length is found here, and a zero byte inside it would
    // end the body early.
    xui32 len = (xui32)strlen(pSDP);
    SipRtn r = sipMsgSetBody(msgId, SipMsgBody{pSDP, len});
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgSetBody(%lx,%u) fail. err(%u:%s)", fn, (unsigned long)msgId, len,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    // Room for the ten digits of the largest 32-bit length and the terminator. A body of 230 bytes
    // gives "230" and n = 3.
    xc8 num[16];
    int n = snprintf(num, sizeof(num), "%u", len);
    // Counted from the same len that went to sipMsgSetBody, so header and body agree.
    if (!put(kHdrContLen, num, (xui32)n))
        return uFalse;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : msgId(%lx) OK", fn, (unsigned long)msgId);
    return uTrue;
}

// Other is refused by the getters. Mcptt is accepted by them but not by bcmSipMsgIsSdpBody, and
// Mixed is accepted only together with a boundary parameter.
enum class Kind { Other, Sdp, Mcptt, Mixed };

// A media type's type and subtype are read in any case (RFC 2045 5.1).
Kind kindOf(const SipContTypeValue& ct)
{
    if (strcasecmp(ct.mType, "application") == 0) {
        if (strcasecmp(ct.mSubType, "sdp") == 0)
            return Kind::Sdp;
        if (strcasecmp(ct.mSubType, "vnd.3gpp.mcptt-info+xml") == 0)
            return Kind::Mcptt;
    } else if (strcasecmp(ct.mType, "multipart") == 0 && strcasecmp(ct.mSubType, "mixed") == 0) {
        return Kind::Mixed;
    }
    return Kind::Other;
}

// The boundary parameter without its quotes; false after the failure line.
bool boundaryOf(const char* fn, SipMsgId msgId, const xc8** p, xui32* n)
{
    // The result is not a copy: *p points into the text that sipMsgGetExtParm gave. No terminator
    // follows the boundary once its quotes are stripped, so callers must go by *n.
    xc8* v = nullptr;
    xui32 len = 0;
    SipRtn r = sipMsgGetExtParm(msgId, sipMsgPDU_ContType, kBoundary, &v, &len, 0);
    if (r != sipRtn_OK || v == nullptr) {
        // The Content-Type read: a boundary missing from it is the peer's.
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : Get %s parameter fail. err(%u:%s)", fn, kBoundary, (unsigned)r,
             STR_SipRtn(r));
        return false;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : Get %s parameter.. %.*s", fn, kBoundary, (int)len, v);
    // Both quotes must be there. The five characters "abc" with quotes become abc with len 3,
    // while a single quote character alone has len 1 and stays as it is.
    if (len >= 2 && v[0] == '"' && v[len - 1] == '"') {
        ++v;
        len -= 2;
    }
    *p = v;
    *n = len;
    return true;
}

// The body of an SDP, mission-critical info or multipart/mixed message, as
// the store holds it; false when there is none.
bool bodyOf(const char* fn, bool veska, SipMsgId msgId, xc8* pBound, SipMsgBody* pBody, Kind* pKind)
{
    // The checks run from type to boundary to body, and the first one that fails ends the call.
    // pBound is filled before the body is fetched, so it may have been written even when the
    // result is false; *pKind is set only on success.
    SipContTypeValue ct;
    SipRtn           r = sipMsgGetValue(msgId, sipMsgPDU_ContType, &ct, sizeof(ct), 0);
    if (r == sipRtn_NotExist) {
        // No body, as an INVITE that leaves the offer to its answer.
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : no Content-Type. msg(%lx)", fn, (unsigned long)msgId);
        return false;
    }
    if (r == sipRtn_DecodeErr) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : Content-Type does not decode. msg(%lx)", fn, (unsigned long)msgId);
        return false;
    }
    if (r != sipRtn_OK) {
        // The flag veska selects the wording of this line and nothing else.
        if (veska)
            ULOG(LOG_MIN, MOD_APP, kSrc, "bcmSipMsgGetSdpBody_VESKA sipMsgGetValue fail msg(%lx)",
                 (unsigned long)msgId);
        else
            ULOG(LOG_MIN, MOD_APP, kSrc, "bcmSipMsgGetSdpBody sipMsgGetValue fail");
        return false;
    }
    Kind k = kindOf(ct);
    if (k == Kind::Other) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "SIP body is not SDP type(%s/%s)", ct.mType, ct.mSubType);
        return false;
    }
    if (k == Kind::Mixed) {
        const xc8* b = nullptr;
        xui32 bn = 0;
        // The boundary is demanded even when the caller gave no pBound, so a multipart body
        // without one is refused for all getters.
        if (!boundaryOf(fn, msgId, &b, &bn))
            return false;
        if (pBound != nullptr) {
            // A longer boundary is refused rather than cut, since a cut one would no longer match
            // the delimiter lines in the body. The limit is tested only when the boundary is to be
            // copied.
            if (bn > kBoundaryMax) {
                ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : boundary of %u characters is longer than %u", fn, bn,
                     kBoundaryMax);
                return false;
            }
            // pBound comes without a size, so the caller must provide at least 71 bytes: 70
            // characters and the terminator.
            copyText(pBound, kBoundaryMax + 1, b, bn);
        }
    }
    if (sipMsgGetBody(msgId, pBody) != sipRtn_OK)
        return false;
    // A null value always goes with length 0 from here on, so callers can go by the length alone.
    if (pBody->mValue == nullptr)
        pBody->mLength = 0;
    *pKind = k;
    return true;
}

// Copies the whole body and terminates it; for multipart/mixed that means all parts with their
// delimiters, not the SDP part alone. An empty body is a success with an empty string and size 0.
// On failure pBuff and *pRealSize are left untouched.
Boolean getSdp(const char* fn, bool veska, SipMsgId msgId, xc8* pBuff, xui32 maxBuffLen, xc8* pBound,
               xui32* pRealSize)
{
    if (badId(msgId) || isNull(pBuff, "pBuff") || isZero(maxBuffLen, "maxBuffLen"))
        return uFalse;
    SipMsgBody body{};
    Kind       k = Kind::Other;
    if (!bodyOf(fn, veska, msgId, pBound, &body, &k))
        return uFalse;
    // The peer's body: its caller tells what it loses without it.
    if (body.mLength >= maxBuffLen) {
        // An equal size is too small as well, because the terminator takes one byte: a body of 100
        // bytes needs a maxBuffLen of 101.
        ULOG(LOG_INFO, MOD_APP, kSrc, "pBuff size is TOO SMALL.(%d) sdpBody Len.(%d)", (int)maxBuffLen,
             (int)body.mLength);
        return uFalse;
    }
    // With length 0 the source pointer may be null, which memcpy must not get even for zero bytes.
    if (body.mLength != 0)
        memcpy(pBuff, body.mValue, body.mLength);
    // In range, since the length was found to be less than maxBuffLen above.
    pBuff[body.mLength] = '\0';
    if (pRealSize != nullptr)
        *pRealSize = body.mLength;
    // The level is asked first, so the masking work is done only when the line will be printed.
    if (k == Kind::Mixed && ULOG_ON(LOG_DEB1, MOD_APP)) {
        xc8 shown[kLogTextLen];
        logText(nullptr, pBuff, body.mLength, shown);
        ULOG(LOG_DEB1, MOD_APP, kSrc, "bcmSipMsgGetSdpBody] msgBody.mValue[%d][%s]", (int)body.mLength, shown);
    }
    return uTrue;
}

}  // namespace

// Adds both headers as new values. For a message that already carries them use
// bcmSipMsgChgSdpBody, which changes the first value of each instead.
Boolean bcmSipMsgSetSdpBody(SipMsgId msgId, xc8* pSDP)
{
    FnLog log("bcmSipMsgSetSdpBody");
    return writeSdp("bcmSipMsgSetSdpBody", msgId, pSDP, false);
}

// If Content-Type cannot be changed, the call ends before the body is replaced.
Boolean bcmSipMsgChgSdpBody(SipMsgId msgId, xc8* pSDP)
{
    FnLog log("bcmSipMsgChgSdpBody");
    return writeSdp("bcmSipMsgChgSdpBody", msgId, pSDP, true);
}

// Gives no boundary back: for multipart/mixed it must be present, but it is neither returned nor
// held to 70 characters.
Boolean bcmSipMsgGetSdpBody(SipMsgId msgId, xc8* pBuff, xui32 maxBuffLen, xui32* pRealSize)
{
    FnLog log("bcmSipMsgGetSdpBody");
    return getSdp("bcmSipMsgGetSdpBody", false, msgId, pBuff, maxBuffLen, nullptr, pRealSize);
}

// pBound is written only for a multipart/mixed body. For the other kinds it keeps what the caller
// had in it, so preset it if the two cases must be told apart.
Boolean bcmSipMsgGetSdpBody_VESKA(SipMsgId msgId, xc8* pBuff, xui32 maxBuffLen, xc8* pBound, xui32* pRealSize)
{
    FnLog log("bcmSipMsgGetSdpBody_VESKA");
    if (isNull(pBound, "pBound"))
        return uFalse;
    return getSdp("bcmSipMsgGetSdpBody_VESKA", true, msgId, pBuff, maxBuffLen, pBound, pRealSize);
}

// Hands out the store's own bytes without a copy. They have no terminator, so read no further than
// mLength, and use them only as long as the message keeps this body. A body with a null value is
// still a success, with length 0.
Boolean bcmSipMsgGetSdpBodyRef(SipMsgId msgId, SipMsgBody* pBody)
{
    static const char* const fn = "bcmSipMsgGetSdpBodyRef";
    FnLog log(fn);
    if (badId(msgId) || isNull(pBody, "pBody"))
        return uFalse;
    Kind k = Kind::Other;
    return bodyOf(fn, false, msgId, nullptr, pBody, &k) ? uTrue : uFalse;
}

// Narrower than the getters: mission-critical info alone gives uFalse here, although
// bcmSipMsgGetSdpBody would copy it. For multipart/mixed only the type and the boundary are
// checked; the parts are not searched for SDP.
Boolean bcmSipMsgIsSdpBody(SipMsgId msgId)
{
    static const char* const fn = "bcmSipMsgIsSdpBody";
    FnLog log(fn);
    if (badId(msgId))
        return uFalse;
    SipContTypeValue ct;
    if (sipMsgGetValue(msgId, sipMsgPDU_ContType, &ct, sizeof(ct), 0) != sipRtn_OK)
        return uFalse;
    Kind k = kindOf(ct);
    if (k != Kind::Sdp && k != Kind::Mixed) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "SIP body is not SDP type(%s/%s)", ct.mType, ct.mSubType);
        return uFalse;
    }
    const xc8* b = nullptr;
    xui32 bn = 0;
    if (k == Kind::Mixed && !boundaryOf(fn, msgId, &b, &bn))
        return uFalse;
    // Fetched only to learn whether there is a body; its length plays no part in the answer.
    SipMsgBody body{};
    return sipMsgGetBody(msgId, &body) == sipRtn_OK ? uTrue : uFalse;
}

// ---------------------------------------------------------------------------
// Media classifier.

xc8* fn_getNextLine(xc8* ptr)
{
    if (ptr == nullptr)
        return nullptr;
    // strchrnul stops at the terminator when there is no further line feed, so the last line
    // yields a pointer to an empty string, not null. A loop over lines must therefore test the
    // character. The text must be terminated, unlike what bcmSipMsgGetMediaType accepts.
    ptr = strchrnul(ptr, '\n');
    return *ptr == '\n' ? ptr + 1 : ptr;
}

namespace {

constexpr xui32 kFieldLen = 256;   // a field keeps at most 255 characters

// Fields of one line, read as formatted input would, each bounded and never
// past the line's end.
struct LineScan {
    // The range is half open: end itself is not read. The methods move p forward and never past
    // end.
    const xc8* p;
    const xc8* end;

    void blanks()
    {
        // The carriage return counts as a blank, which drops the first half of a CRLF line end.
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
            ++p;
    }
    // A run of non-blank characters, cut to the field.
    bool word(xc8* out)
    {
        blanks();
        xui32 n = 0;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r') {
            // Characters past the 255th are skipped but not stored, so p still ends up behind the
            // whole word and the next field starts in the right place.
            if (n < kFieldLen - 1)
                out[n++] = *p;
            ++p;
        }
        out[n] = '\0';
        return n != 0;
    }
    // A run up to stop (not included), cut to the field.
    bool upTo(xc8 stop, xc8* out)
    {
        // Leading blanks are not skipped here, so a blank at p gives an empty field and false. The
        // stop character stays unread.
        xui32 n = 0;
        while (p < end && *p != stop && *p != ' ' && *p != '\t' && *p != '\r') {
            if (n < kFieldLen - 1)
                out[n++] = *p;
            ++p;
        }
        out[n] = '\0';
        return n != 0;
    }
    // A decimal number with an optional sign, saturated at the int range.
    bool number(int* out)
    {
        blanks();
        bool neg = false;
        // The sign is consumed even when no digit follows and the result is false.
        if (p < end && (*p == '-' || *p == '+'))
            neg = *p++ == '-';
        if (p >= end || *p < '0' || *p > '9')
            return false;
        long long v = 0;
        // Once v reaches 2147483648 it stops growing while the remaining digits are still
        // consumed, so it never exceeds 21474836479 and cannot overflow. For 99999999999 it stops
        // at 9999999999 and is then set to 2147483647, or to -2147483648 after a minus sign.
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            if (v < 0x80000000LL)
                v = v * 10 + (*p - '0');
        if (v > 0x7fffffffLL)
            v = neg ? 0x80000000LL : 0x7fffffffLL;
        *out = neg ? (int)-v : (int)v;
        return true;
    }
    // A case-sensitive prefix test. p moves only on a match, so a failed try leaves the scan where
    // it was.
    bool lit(const char* s)
    {
        size_t n = strlen(s);
        if ((size_t)(end - p) < n || memcmp(p, s, n) != 0)
            return false;
        p += n;
        return true;
    }
};

// What is known of the first audio or the first video section. It becomes usable by a static
// payload type on its m= line, or by an rtpmap line for its dynamic one.
struct Section {
    bool seen = false;
    bool usable = false;
    // -1 until read; 0 is a real value and means the stream is disabled.
    int  port = -1;
    // Only the first format of the m= line is kept, so later ones never make a section usable.
    int  fmt = -1;
};

const char* mediaName(B_MediaType t)
{
    switch (t) {
    case MediaType_Audio: return "MediaType_Audio";
    case MediaType_Video: return "MediaType_Video";
    case MediaType_Image: return "MediaType_Image";
    default: return "MediaType_NONE";
    }
}

}  // namespace

// Walks the lines once. An m=image line decides at once; otherwise audio and video both usable
// with nonzero ports give Video, other usable cases give Audio, and no usable section gives NONE.
// A null sdp runs no loop and ends as NONE. The field buffers are static, so calls must not
// overlap.
B_MediaType bcmSipMsgGetMediaType(xc8* sdp, xui32 sdpLen)
{
    static const char* const fn = "bcmSipMsgGetMediaType";
    // The fields of the line being read.
    static xc8 theBuff_1[kFieldLen], theBuff_2[kFieldLen], theBuff_3[kFieldLen], theBuff_4[kFieldLen];
    B_MediaType result = MediaType_NONE;
    Section audio, video;
    Section* cur = nullptr;
    bool anyM = false;
    bool decided = false;
    // A body in the message store has no terminator: the length alone ends it.
    const xc8* const end = sdp != nullptr ? sdp + sdpLen : nullptr;
    for (const xc8* line = sdp; line < end;) {
        const xc8* lf = static_cast<const xc8*>(memchr(line, '\n', (size_t)(end - line)));
        const xc8* next = lf != nullptr ? lf + 1 : end;
        // The scan ends at the line feed, so no field can run on into the next line.
        LineScan s{line, lf != nullptr ? lf : end};
        if (s.lit("m=image")) {
            result = MediaType_Image;
            decided = true;
            break;
        }
        if (line[0] == 'm') {
            anyM = true;
            // Stays null for a second audio or video section and for other media. cur then becomes
            // null too, so their rtpmap lines are not credited to the section before.
            Section* open = nullptr;
            if (!audio.seen && LineScan{line, s.end}.lit("m=audio"))
                open = &audio;
            else if (!video.seen && LineScan{line, s.end}.lit("m=video"))
                open = &video;
            cur = open;
            if (open != nullptr) {
                open->seen = true;
                // Skips "m=". For "m=audio 49170 RTP/AVP 0 8" the fields are audio, 49170, RTP/AVP
                // and 0, and payload type 0 makes the section usable without any rtpmap line.
                s.p = line + 2;
                int port = 0, fmt = 0;
                if (s.upTo(' ', theBuff_1) && s.number(&port)) {
                    open->port = port;
                    if (s.word(theBuff_2) && s.number(&fmt))
                        open->fmt = fmt;
                }
                ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : m=%s %d %s %d", fn, theBuff_1, open->port, theBuff_2, open->fmt);
                // A static payload type; -1 (none read) is not one.
                if ((unsigned)open->fmt < 96)
                    open->usable = true;
            }
        } else if (cur != nullptr && !cur->usable && s.lit("a=rtpmap")) {
            int pt = 0;
            // For "a=rtpmap:111 AMR-WB/16000" pt is 111 and the name AMR-WB. Only the number takes
            // part in the decision.
            if (s.lit(":") && s.number(&pt)) {
                s.word(theBuff_3);
                LineScan name{theBuff_3, theBuff_3 + strlen(theBuff_3)};
                name.upTo('/', theBuff_4);
                // 96 to 127 is the dynamic range of RTP, where a type has no meaning without its
                // rtpmap line.
                if (pt >= 96 && pt <= 127 && pt == cur->fmt)
                    cur->usable = true;
            }
        }
        // Nothing after this point is read, so an m=image line further down no longer counts.
        if (audio.usable && video.usable)
            break;
        line = next;
    }
    if (!decided) {
        if (!anyM || (!audio.usable && !video.usable)) {
            // The peer's session, not a fault of the node.
            if (ULOG_ON(LOG_INFO, MOD_APP)) {
                xc8 shown[kLogTextLen];
                logText(nullptr, sdp != nullptr ? sdp : "", sdp != nullptr ? sdpLen : 0, shown);
                ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : Media Desc NOT Present or something wrong..\n%s", fn, shown);
            }
            result = MediaType_NONE;
        } else if (audio.usable && video.usable) {
            // Port 0 switches a stream off in SDP, so two usable sections are a video call only
            // when both ports are nonzero.
            if (audio.port != 0 && video.port != 0) {
                result = MediaType_Video;
            } else {
                result = MediaType_Audio;
                if (video.port == 0)
                    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> : videoRtpPort(%u) Disabled. [m=video %d RTP/AVP %d]", fn, 0u,
                         0, video.fmt);
            }
        } else {
            result = MediaType_Audio;
        }
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s", fn, mediaName(result));
    return result;
}
