// Masked traces and input lines of the whole-message services.
#include "SipMsgOps.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "FS/SIP/SipCom/SipMsgParser.h"

namespace {

const char kSrc[] = "SipMsg.cpp";

// A trace passes from gTrace through gTraceLines to gTraceMasked. These buffers are static and
// overwritten by the next call, so calls must not overlap.
xc8 gTrace[SIP_MSG_SLIST_LEN];
xc8 gTraceMasked[SIP_MSG_SLIST_LEN];
xc8 gTraceLines[SIP_MSG_SLIST_LEN];
xc8 gInputMasked[4096];
xc8 gParm[1024];
xc8 gParmMasked[1024];

const char kMask[] = "****";

// The text need not end with a NUL. The length must match exactly, so "IK" is a hit and "ikx" is
// not.
bool isSecretName(const xc8* p, size_t n)
{
    return n == 2 && (strncasecmp(p, "ik", 2) == 0 || strncasecmp(p, "ck", 2) == 0);
}

// Hides values of a grammar trace the tracer shows: every value of a
// credential, and those of parameters named ik or ck.
void maskTrace(const xc8* in, bool all, xc8* out, size_t outLen)
{
    // Works line by line on the trace's indentation. A line is a name, a space and a value; once a
    // name line holds ik or ck, the values that follow at its depth or deeper are replaced until
    // the indentation drops below it.
    size_t o = 0;
    // Cuts what does not fit and always leaves one byte for the closing NUL, so outLen must be at
    // least 1.
    auto   put = [&](const xc8* p, size_t n) {
        size_t k = n < outLen - 1 - o ? n : outLen - 1 - o;
        memcpy(out + o, p, k);
        o += k;
    };
    // SIZE_MAX stands for "nothing to hide"; any other value is the indentation of the name line
    // that started the hiding.
    size_t hideIndent = SIZE_MAX;
    for (const xc8* line = in; *line != '\0' && o < outLen - 1;) {
        const xc8* eol = strchr(line, '\n');
        size_t     len = eol != nullptr ? (size_t)(eol - line) : strlen(line);
        size_t     indent = 0;
        while (indent < len && line[indent] == ' ')
            indent++;
        const xc8* name = line + indent;
        size_t     rest = len - indent;
        const xc8* sp = static_cast<const xc8*>(memchr(name, ' ', rest));
        // Lines ending in '{' or ':' open a group and have no value of their own. The test of sp
        // comes first, so an empty line never reads name[rest - 1].
        bool       leaf = sp != nullptr && name[rest - 1] != '{' && name[rest - 1] != ':';
        if (indent < hideIndent)
            hideIndent = SIZE_MAX;
        // The name and its space stay, the value gives way to the mask: after "  mName ik", the
        // line "  mValue abc" becomes "  mValue ****". With all set, unindented lines are still
        // shown.
        if (leaf && ((all && indent > 0) || hideIndent != SIZE_MAX)) {
            put(line, (size_t)(sp - line) + 1);
            put(kMask, 4);
        } else {
            put(line, len);
        }
        size_t nameLen = sp != nullptr ? (size_t)(sp - name) : 0;
        // Tested after the line is written, so the name that starts the hiding stays readable. It
        // reads the input, not the output, and so also recognises a name that was itself masked.
        if (leaf && ((nameLen == 8 && strncmp(name, "mPrmName", 8) == 0) ||
                     (nameLen == 5 && strncmp(name, "mName", 5) == 0))) {
            const xc8* v = sp + 1;
            if (isSecretName(v, (size_t)(line + len - v)))
                hideIndent = indent;
        }
        if (eol == nullptr)
            break;
        put("\n", 1);
        line = eol + 1;
    }
    out[o] = '\0';
}

} // namespace

void sipMsgOpsMaskTrace(const xc8* trace, xui16 rule, xc8* out, xui32 outLen)
{
    // Two passes: the first goes by the trace's line structure, the second by the text. out must
    // not be gTraceLines, which the second pass reads.
    maskTrace(trace, rule == FS_DigestCredential_PDU, gTraceLines, sizeof(gTraceLines));
    sipMsgUtilMaskSecrets(gTraceLines, (xui32)strlen(gTraceLines), out, outLen);
}

void sipMsgOpsTrace(ApGlb* ap, xui16 rule, void* result, const xc8* fn)
{
    if (!ULOG_ON(LOG_DEB3, MOD_APP))
        return;
    if (!apGlbTrace(ap, rule, result, gTrace, (xui16)sizeof(gTrace) - 1, uTrue)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : SipMsgParser trace fail. err(%u:%s)", fn, (unsigned)ap->mErrNo,
             ap->mErrMsg);
        return;
    }
    sipMsgOpsMaskTrace(gTrace, rule, gTraceMasked, sizeof(gTraceMasked));
    ULOG(LOG_DEB3, MOD_APP, kSrc, "%s : ###Trace\n%s", fn, gTraceMasked);
}

void sipMsgOpsLogInput(const xc8* fn, const xc8* header, const xc8* text, xui32 len)
{
    if (!ULOG_ON(LOG_DEB0, MOD_APP))
        return;
    xui32 n = sipMsgUtilLogText(header != nullptr ? header : "", text, len, gInputMasked, sizeof(gInputMasked));
    ULOG(LOG_DEB0, MOD_APP, kSrc, "%s() : INPUT[%.*s]", fn, (int)n, gInputMasked);
}

const xc8* sipMsgOpsLogText(const xc8* text, xui32 len, xui32* outLen)
{
    // One buffer serves all callers: the returned text is valid until the next call. A null text
    // is passed on with length 0.
    static xc8 shown[65536];   // the longest text a log line shows
    *outLen = sipMsgUtilLogText(text, text != nullptr ? len : 0, shown, sizeof(shown));
    return shown;
}

const xc8* sipMsgOpsMaskedParm(const xc8* header, const xc8* pname, const xc8* value, xui32 len, xui32* outLen)
{
    // The value is masked as it stands in its header: ";name=value" under
    // the header's name, then the prefix is taken off again.
    xui32 nameLen = (xui32)strnlen(pname, sizeof(gParm) / 2);
    // The name is cut at 512 bytes, so the prefix takes at most 514 of the 1024 and at least 510
    // are left for the value. A longer value is cut to the room that remains.
    xui32 n = 0;
    gParm[n++] = ';';
    memcpy(gParm + n, pname, nameLen);
    n += nameLen;
    gParm[n++] = '=';
    xui32 prefix = n;
    xui32 take = value == nullptr ? 0 : (len < sizeof(gParm) - n ? len : (xui32)sizeof(gParm) - n);
    if (take != 0)
        memcpy(gParm + n, value, take);
    n += take;
    xui32 m = sipMsgUtilLogText(header != nullptr ? header : "", gParm, n, gParmMasked, sizeof(gParmMasked));
    // The prefix is taken off only if masking left it unchanged. If ";ik=abcd" comes back as
    // ";ik=****", the result is "****" with length 4; if the prefix differs, the whole masked text
    // is returned.
    if (m >= prefix && memcmp(gParmMasked, gParm, prefix) == 0) {
        *outLen = m - prefix;
        return gParmMasked + prefix;
    }
    *outLen = m;
    return gParmMasked;
}
