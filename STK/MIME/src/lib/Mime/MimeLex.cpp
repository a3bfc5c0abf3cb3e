// Lexical units of the MIME part-header grammars and their trace lines.
#include "MimeLex.h"

#include "BASE/Util/USipMask.h"

namespace mimeMsg {

// ---------------------------------------------------------------------------
// Trace lines.

namespace {

// Scans the lexical units shared by both part-header decoders, moving the cursor mInPtr towards
// mEndPtr on a match. Units that open a MimeRule trace their start and end and get the cursor put
// back on failure; the others restore it themselves or move it only once they have matched. Digits
// travel through mSelPtr and mSelLen, set by mimeDigits and read by mimeDigitsValue, so no other
// selection may come between the two. For a known header, mimePickKnown chooses the rule without
// consuming anything, and after decoding mimeKnownEnd settles whether the line counts.
constexpr const char* kTrcWord[] = {"start", "end suc", "end err"};
constexpr xui32 kTrcBytes = 12;

}  // namespace

void mimeTrcLine(const ApGlb* g, const MimeGram& gr, const char* rule, MimeTrc kind)
{
    const xuc8* p = g->mInPtr;
    // A cursor at or past the end gives 0, since the unsigned difference would otherwise wrap to a
    // huge length.
    xui32 n = p < g->mEndPtr ? (xui32)(g->mEndPtr - p) : 0;
    if (n > kTrcBytes)
        n = kTrcBytes;
    xc8 buf[4 * kTrcBytes + 1];
    xui32 m = uLogEscape(reinterpret_cast<const xc8*>(p), n, buf, sizeof(buf));
    ULOG(LOG_DEB3, MOD_APP, gr.mSrc, "%s%s %s [%.*s]>", gr.mPrefix, rule, kTrcWord[kind], (int)m, buf);
}

void mimeTrcEntryLine(const MimeGram& gr, const char* entry, MimeTrc kind)
{
    if (kind == MIME_TRC_START)
        ULOG(LOG_DEB3, MOD_APP, gr.mSrc, "<%s start>", entry);
    else
        ULOG(LOG_DEB3, MOD_APP, gr.mSrc, "<%s %s >", entry, kTrcWord[kind]);
}

// ---------------------------------------------------------------------------
// Pointer records.

void mimeRecUndo(ApGlb* g, xui32 mark)
{
    // The mark has to be taken before the line's first allocation; a mark equal to the current
    // count removes nothing.
    while (mimeRecMark(g) > mark)
        genSlistDelOffset(g->mSList);
}

// ---------------------------------------------------------------------------
// Units.

xui16 mimeLwsO1(ApGlb* g, const MimeGram& gr)
{
    MimeRule r(g, gr, gr.mLwsO1);
    mimeSkipWsp(g);
    xui32 e = apEolLen(g->mInPtr, g->mEndPtr);
    // The blank after the line end is only looked at, so that mimeLws still finds it for its own
    // run.
    if (e == 0 || !apIsWsp(g->mInPtr + e, g->mEndPtr))
        return r.fail();
    g->mInPtr += e;
    return r.ok();
}

xui16 mimeLws(ApGlb* g, const MimeGram& gr)
{
    MimeRule r(g, gr, gr.mLws);
    (void)mimeLwsO1(g, gr);
    // Holds on both paths: a matched fold stops before its blank, and a failed one has put back
    // the blanks it skipped, so plain "  x" matches here too.
    if (!mimeAtWsp(g))
        return r.fail();
    mimeSkipWsp(g);
    return r.ok();
}

bool mimeHColon(ApGlb* g, const MimeGram& gr)
{
    xuc8* s = g->mInPtr;
    mimeSkipWsp(g);
    if (!mimeChar(g, ':')) {
        // Blanks before a missing colon are given back as well.
        g->mInPtr = s;
        return false;
    }
    mimeOptLws(g, gr);
    return true;
}

xui16 mimePayloadP6(ApGlb* g, const MimeGram& gr)
{
    MimeRule r(g, gr, gr.mPayloadP6);
    const xuc8* p = g->mInPtr;
    const xuc8* end = g->mEndPtr;
    if (p >= end)
        return r.fail();
    if (*p == '\n' || *p == '\r') {
        // A fold: the line end (an LF after a CR taken when there), then at
        // least one blank, all blanks taken.
        xui32 e = *p == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1;
        if (!apIsWsp(p + e, end))
            return r.fail();
        g->mInPtr += e;
        mimeSkipWsp(g);
        return r.ok();
    }
    // Blanks inside or at the end of a line count as ordinary bytes here, so they stay in the
    // value.
    ++g->mInPtr;
    return r.ok();
}

xui16 mimePayload(ApGlb* g, const MimeGram& gr, xui16* length, xuc8** value)
{
    xuc8* s = g->mInPtr;
    if (s >= g->mEndPtr || *s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
        return 1;
    ++g->mInPtr;
    // Ends at mEndPtr or at a line end with no blank after it, which stays unread for mimeLineEnd.
    // For "a\r\n b\r\nC" the span is "a\r\n b", 5 bytes with the fold kept.
    while (mimePayloadP6(g, gr) == 0) {
    }
    if (apCopySpan(g, length, reinterpret_cast<xc8**>(value), s, (xui32)(g->mInPtr - s)) != 0) {
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

bool mimeLineEnd(ApGlb* g)
{
    const xuc8* p = g->mInPtr;
    const xuc8* end = g->mEndPtr;
    if (p >= end)
        return false;
    // Unlike the CR forms, a bare LF is taken whatever follows; after a payload, an LF before a
    // blank has already gone as a fold.
    if (*p == '\n') {
        g->mInPtr += 1;
        return true;
    }
    if (*p != '\r')
        return false;
    if (p + 1 < end && p[1] == '\n') {
        if (apIsWsp(p + 2, end))
            return false;
        g->mInPtr += 2;
        return true;
    }
    if (apIsWsp(p + 1, end))
        return false;
    g->mInPtr += 1;
    return true;
}

bool mimeBlockEnd(ApGlb* g)
{
    xui32 e = apEolLen(g->mInPtr, g->mEndPtr);
    g->mInPtr += e;
    return e != 0;
}

xui16 mimeToken(ApGlb* g, xc8** field)
{
    xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokMimeMsg_Token_P_1);
    // The copy comes before the cursor moves, so a refused allocation leaves the cursor on the
    // token.
    if (n == 0 || apCopy(g, field, g->mInPtr, n) != 0)
        return 1;
    g->mInPtr += n;
    return 0;
}

xui16 mimeDigits(ApGlb* g)
{
    xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokMimeMsg_DIGIT);
    if (n == 0)
        return 1;
    g->mSelPtr = g->mInPtr;
    g->mSelLen = (xui16)n;
    g->mInPtr += n;
    return 0;
}

xui16 mimeDigitsValue(ApGlb* g, xui32* out)
{
    // The shared number reader works at the cursor and stops at the first
    // byte that is no digit, so nothing is written into the input.
    xuc8* pos = g->mInPtr;
    xuc8* end = g->mEndPtr;
    g->mInPtr = g->mSelPtr;
    g->mEndPtr = g->mSelPtr + g->mSelLen;
    xui16 rc = apNumU32(g, out);
    // Put back even when the number is refused: an mEndPtr left behind the digits would cut the
    // input short for the next scan.
    g->mInPtr = pos;
    g->mEndPtr = end;
    return rc;
}

xui16 mimeContLeng(ApGlb* g, const MimeGram& gr, const char* rule)
{
    MimeRule r(g, gr, rule);
    // The line end must touch the last digit, so "Content-Length: 12 \r\n" does not match.
    if (!apLitCase(g, "content-length") || !mimeHColon(g, gr) || mimeDigits(g) != 0 || !mimeLineEnd(g))
        return r.fail();
    return r.ok();
}

// ---------------------------------------------------------------------------
// Header lines.

MimeKnown mimePickKnown(ApGlb* g, bool descAnyCase)
{
    xuc8* s = g->mInPtr;
    MimeKnown k = MIME_K_NONE;
    // Only the start of the name is tested: "Content-Typewriter" picks MIME_K_TYPE too, and its
    // rule then fails at the colon.
    if (apLitCase(g, "content-")) {
        if (descAnyCase ? apLitCase(g, "description") : apLit(g, "Description"))
            k = MIME_K_DESC;
        else if (apLitCase(g, "disposition"))
            k = MIME_K_DISP;
        else if (apLitCase(g, "length"))
            k = MIME_K_LENG;
        else if (apLit(g, "Transfer-Encoding"))
            k = MIME_K_ENC;
        else if (apLit(g, "Type"))
            k = MIME_K_TYPE;
    }
    g->mInPtr = s;
    return k;
}

xui16 mimeKnownEnd(ApGlb* g, const MimeGram& gr, xuc8* bitMask, MimeKnown k, const char* field, xui16 rc,
                   xui32 mark)
{
    const xuc8 bit = kMimeKnownBit[k];
    // Turning rc into a failure sends a repetition through the same undo as a line that did not
    // match.
    if (rc == 0 && (g->mBraOpt[0] & bit) != 0) {
        ULOG(AP_LOG_DEC_FAIL, MOD_APP, gr.mSrc, "ERROR: AP_SET_OPTIONAL_DUP %s", field);
        g->mErrNo = apErr_SETOPTDUP;
        rc = 1;
    }
    if (rc != 0) {
        mimeRecUndo(g, mark);
        return 1;
    }
    *bitMask |= bit;
    g->mBraOpt[0] |= bit;
    return 0;
}

}  // namespace mimeMsg
