// Option-tag masks of Supported and Require, and the canonical form of a URI.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"

namespace {
// Turns the option tags of a header into a bit mask and rewrites a URI in canonical form. Setting
// and clearing share one walk: it counts the header's values, looks up the bit of each and applies
// it to the caller's mask, which is never zeroed here. The URI path copies the text, decodes it
// and encodes the result into the caller's buffer. Failures are logged or leave the mask as it
// was.
const char kSrc[] = "SipCallUtil.cpp";

struct TagBit {
    const char* tag;
    xui32       len;
    xui32       bit;
};
// Takes a string literal: sizeof counts the terminator, so "timer" gives 6 - 1 = 5.
#define TAG(t, b) {t, sizeof(t) - 1, b}
// Each tag owns one distinct bit, 0x1 up to 0x800000, so masks can be combined freely; the next
// free bit is 0x1000000.
const TagBit kTags[] = {TAG("100rel", 0x1),
                        TAG("timer", 0x2),
                        TAG("privacy", 0x4),
                        TAG("replaces", 0x8),
                        TAG("path", 0x10),
                        TAG("gruu", 0x20),
                        TAG("join", 0x40),
                        TAG("early-session", 0x80),
                        TAG("sec-agree", 0x100),
                        TAG("precondition", 0x200),
                        TAG("pref", 0x400),
                        TAG("histinfo", 0x800),
                        TAG("resource-priority", 0x1000),
                        TAG("answermode", 0x2000),
                        TAG("ice", 0x4000),
                        TAG("multiple-refer", 0x8000),
                        TAG("norefersub", 0x10000),
                        TAG("sdp-anat", 0x20000),
                        TAG("tdialog", 0x40000),
                        TAG("eventlist", 0x80000),
                        TAG("from-change", 0x100000),
                        TAG("recipient-list-invite", 0x200000),
                        TAG("recipient-list-message", 0x400000),
                        TAG("recipient-list-subscribe", 0x800000)};
#undef TAG

// Received text for a debug line; runs only when the line is written.
const xc8* esc(const xc8* p, xui32 len)
{
    // One buffer for all calls: the text holds until the next call, so a log line can use it once.
    static xc8 buf[256];
    uLogEscape(p, len, buf, sizeof(buf));
    return buf;
}

void walkTags(SipMsgId msgId, const char* header, xui32* pTagBit, bool set)
{
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsgId is invalid");
        return;
    }
    if (header == nullptr || header[0] == '\0') {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", "header");
        return;
    }
    if (pTagBit == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pTagBit");
        return;
    }
    xui32 cnt = 0;
    if (sipMsgGetHdrValueCount(msgId, const_cast<xc8*>(header), &cnt) != sipRtn_OK)
        return;
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "sipMsgGetHdrValueCount(%s) cnt(%d)", header, (int)cnt);
    // Bounds the loop: of 300 values the last 45 are ignored, though the line above logs 300.
    if (cnt > 255)
        cnt = 255;
    for (xui32 i = 0; i < cnt; i++) {
        SipMsgHdrValue v{};
        // An unreadable or empty value is skipped, and the ones after it still count.
        if (sipMsgGetHdrValue(msgId, const_cast<xc8*>(header), &v, i) != sipRtn_OK || v.mValue == nullptr ||
            v.mLength == 0)
            continue;
        // An unknown tag gives 0, which changes nothing either way. Clearing "timer" from 0x3
        // gives 0x3 & ~0x2 = 0x1.
        xui32 bit = sipCallUtilTagBit(v.mValue, v.mLength);
        if (set)
            *pTagBit |= bit;
        else
            *pTagBit &= ~bit;
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "tag value(%s) bit(%x)", esc(v.mValue, v.mLength), bit);
    }
}
} // namespace

// Compares exact bytes, so "Timer" gives 0. The tag needs no terminator, because the length is
// compared before the bytes.
xui32 sipCallUtilTagBit(const char* tag, xui32 len)
{
    if (tag == nullptr)
        return 0;
    for (const TagBit& t : kTags)
        if (t.len == len && memcmp(t.tag, tag, len) == 0)
            return t.bit;
    return 0;
}

// Adds to the mask, so the caller must initialise it and may collect several headers in one.
void sipCallUtilGetTagBit(SipMsgId msgId, const char* header, xui32* pTagBit)
{
    walkTags(msgId, header, pTagBit, true);
}

void sipCallUtilClrTagBit(SipMsgId msgId, const char* header, xui32* pTagBit)
{
    walkTags(msgId, header, pTagBit, false);
}

Boolean sipCallUtilMakeCanonicalUri(const char* uri, char* canUri, xui16 canUriSize)
{
    if (uri == nullptr || uri[0] == '\0') {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", "uri");
        return uFalse;
    }
    if (canUri == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "canUri");
        return uFalse;
    }
    if (canUriSize == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "canUriSize");
        return uFalse;
    }
    SipUri u;
    // Fields the decoder leaves alone then reach the encoder as zero.
    memset(static_cast<void*>(&u), 0, sizeof(u));
    // The decoder may write into its text.
    xc8    text[1024];
    xui32  len = (xui32)strnlen(uri, sizeof(text));
    // Preset so that a URI of 1024 bytes or more, which is not decoded, takes the failure branch
    // below; 1023 is the longest accepted.
    SipRtn rtn = sipRtn_InvalParam;
    if (len < sizeof(text)) {
        // The extra byte copies the terminator.
        memcpy(text, uri, len + 1);
        rtn = sipMsgDecode2SipUri(text, len, &u);
    }
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipMsgDecode2SipUri(uri:%s rtn:%s)", esc(uri, len), STR_SipRtn(rtn));
        return uFalse;
    }
    xui32 used = 0;
    rtn = sipMsgEncodeSipUri2Canonical(&u, canUri, canUriSize, &used, uFalse);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipMsgEncodeSipUri2Canonical(rtn:%s)", STR_SipRtn(rtn));
        return uFalse;
    }
    return uTrue;
}
