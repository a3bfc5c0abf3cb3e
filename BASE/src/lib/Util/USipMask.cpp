// Masking of the secrets of SIP text, and the escapes of received text,
// before it goes into a log.
#include <cstring>
#include <strings.h>

#include "BASE/Util/USipMask.h"

namespace {

const char kMask[] = "****";

// Bounded writer; with escaping on, a control byte (C0, DEL), a C1
// control (U+0080 to U+009F, C2 80 to C2 9F in UTF-8), a byte that is not
// part of a well-formed UTF-8 sequence, and the backslash are written as
// escapes; valid UTF-8 text is kept. A sequence is held until it is whole,
// so bytes may come one at a time. An escape cut by the end of the buffer
// keeps only its first bytes, so that the text still ends exactly at the
// cut.
class Out {
public:
    Out(xc8* p, xui32 len, bool escape = false)
        : mP(len > 0 ? p : nullptr), mCap(len > 0 ? len - 1 : 0), mUsed(0), mEscape(escape)
    {
    }
    void put(xc8 c)
    {
        const xuc8 u = (xuc8)c;
        if (!mEscape) {
            raw(c);
            return;
        }
        if (mNeed > 0) {
            if (u >= mLo && u <= mHi) {
                mSeq[mHave++] = c;
                mLo = 0x80;
                mHi = 0xBF;
                if (--mNeed == 0)
                    seqDone();
                return;
            }
            // Broken off: what was held is no character.
            escapeHeld();
        }
        if (u < 0x80) {
            if (u >= 0x20 && u != 0x7F && u != '\\')
                raw(c);
            else
                escape(u);
            return;
        }
        // Lead bytes and the range of the byte after each (RFC 3629).
        xui32 need = 0;
        mLo = 0x80;
        mHi = 0xBF;
        if (u >= 0xC2 && u <= 0xDF) {
            need = 1;
        } else if (u >= 0xE0 && u <= 0xEF) {
            need = 2;
            if (u == 0xE0)
                mLo = 0xA0;
            else if (u == 0xED)
                mHi = 0x9F;
        } else if (u >= 0xF0 && u <= 0xF4) {
            need = 3;
            if (u == 0xF0)
                mLo = 0x90;
            else if (u == 0xF4)
                mHi = 0x8F;
        }
        if (need == 0) {
            escape(u);
            return;
        }
        mSeq[0] = c;
        mHave = 1;
        mNeed = need;
    }
    void put(const xc8* s, xui32 n)
    {
        for (xui32 i = 0; i < n; i++)
            put(s[i]);
    }
    xui32 end()
    {
        escapeHeld();
        if (mP != nullptr)
            mP[mUsed] = 0;
        return mUsed;
    }

private:
    void raw(xc8 c)
    {
        if (mP != nullptr && mUsed < mCap)
            mP[mUsed++] = c;
    }
    void escape(xuc8 u)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        raw('\\');
        switch (u) {
        case '\r': raw('r'); break;
        case '\n': raw('n'); break;
        case '\t': raw('t'); break;
        case '\\': raw('\\'); break;
        default:
            raw('x');
            raw(kHex[u >> 4]);
            raw(kHex[u & 15]);
        }
    }
    void seqDone()
    {
        // A C1 control is a control byte in two.
        const bool c1 = mHave == 2 && (xuc8)mSeq[0] == 0xC2 && (xuc8)mSeq[1] <= 0x9F;
        for (xui32 i = 0; i < mHave; i++) {
            if (c1)
                escape((xuc8)mSeq[i]);
            else
                raw(mSeq[i]);
        }
        mHave = 0;
    }
    void escapeHeld()
    {
        for (xui32 i = 0; i < mHave; i++)
            escape((xuc8)mSeq[i]);
        mHave = 0;
        mNeed = 0;
    }

    xc8*  mP;
    xui32 mCap;
    xui32 mUsed;
    bool  mEscape;
    xc8   mSeq[4] = {};
    xui32 mHave = 0;
    xui32 mNeed = 0;
    xuc8  mLo = 0x80;
    xuc8  mHi = 0xBF;
};

bool isWs(xc8 c) { return c == ' ' || c == '\t'; }
bool isEol(xc8 c) { return c == '\r' || c == '\n'; }

bool nameIs(const xc8* p, xui32 n, const char* name)
{
    return strlen(name) == n && strncasecmp(p, name, n) == 0;
}

// Copies [b, e) and hides the value of every ck and ik parameter.
void copyParams(const xc8* t, xui32 b, xui32 e, Out& out)
{
    xui32 i = b;
    while (i < e) {
        xc8 prev = i == b ? ';' : t[i - 1];
        bool boundary = prev == ';' || prev == ',' || isWs(prev) || prev == ':';
        if (boundary && i + 2 <= e &&
            (strncasecmp(t + i, "ck", 2) == 0 || strncasecmp(t + i, "ik", 2) == 0)) {
            xui32 j = i + 2;
            while (j < e && isWs(t[j]))
                j++;
            if (j < e && t[j] == '=') {
                j++;
                while (j < e && isWs(t[j]))
                    j++;
                out.put(t + i, j - i);
                if (j < e && t[j] == '"') {
                    xui32 k = j + 1;
                    while (k < e && t[k] != '"') {
                        if (t[k] == '\\' && k + 1 < e)
                            k++;
                        k++;
                    }
                    out.put('"');
                    out.put(kMask, 4);
                    if (k < e) {
                        out.put('"');
                        k++;
                    }
                    i = k;
                } else {
                    xui32 k = j;
                    while (k < e && t[k] != ';' && t[k] != ',' && !isWs(t[k]) && !isEol(t[k]))
                        k++;
                    out.put(kMask, 4);
                    i = k;
                }
                continue;
            }
        }
        out.put(t[i]);
        i++;
    }
}

xui32 maskText(const xc8* pText, xui32 textLen, xc8* pOut, xui32 outLen, bool escape)
{
    Out out(pOut, outLen, escape);
    if (pText == nullptr || pOut == nullptr || outLen == 0)
        return out.end();
    xui32 i = 0;
    bool first = true;         // the start line
    bool hideFolded = false;   // folded lines of a hidden value
    while (i < textLen) {
        // Lines end in CR LF, LF or CR alone, as the decoder takes them.
        xui32 contentEnd = i;
        while (contentEnd < textLen && pText[contentEnd] != '\n' && pText[contentEnd] != '\r')
            contentEnd++;
        xui32 next = contentEnd;
        if (next < textLen)
            next += (pText[next] == '\r' && next + 1 < textLen && pText[next + 1] == '\n') ? 2 : 1;
        if (!first && contentEnd == i) {
            // The empty line: the body follows unchanged.
            out.put(pText + i, textLen - i);
            break;
        }
        if (!first && isWs(pText[i])) {
            if (!hideFolded)
                copyParams(pText, i, next, out);
            i = next;
            continue;
        }
        hideFolded = false;
        xui32 colon = i;
        while (colon < contentEnd && pText[colon] != ':')
            colon++;
        if (!first && colon < contentEnd) {
            xui32 nameEnd = colon;
            while (nameEnd > i && isWs(pText[nameEnd - 1]))
                nameEnd--;
            if (nameIs(pText + i, nameEnd - i, "Authorization") ||
                nameIs(pText + i, nameEnd - i, "Proxy-Authorization")) {
                xui32 v = colon + 1;
                while (v < contentEnd && isWs(pText[v]))
                    v++;
                out.put(pText + i, v - i);
                out.put(kMask, 4);
                out.put(pText + contentEnd, next - contentEnd);
                hideFolded = true;
                i = next;
                continue;
            }
        }
        copyParams(pText, i, next, out);
        first = false;
        i = next;
    }
    return out.end();
}

xui32 maskValue(const xc8* pHdrName, const xc8* pValue, xui32 valueLen, xc8* pOut, xui32 outLen, bool escape)
{
    Out out(pOut, outLen, escape);
    if (pHdrName == nullptr || pValue == nullptr || pOut == nullptr || outLen == 0)
        return out.end();
    xui32 n = (xui32)strlen(pHdrName);
    if (nameIs(pHdrName, n, "Authorization") || nameIs(pHdrName, n, "Proxy-Authorization"))
        out.put(kMask, 4);
    else
        copyParams(pValue, 0, valueLen, out);
    return out.end();
}

} // namespace

xui32 sipMsgUtilMaskSecrets(const xc8* pText, xui32 textLen, xc8* pOut, xui32 outLen)
{
    return maskText(pText, textLen, pOut, outLen, false);
}

xui32 sipMsgUtilMaskSecrets(const xc8* pHdrName, const xc8* pValue, xui32 valueLen, xc8* pOut, xui32 outLen)
{
    return maskValue(pHdrName, pValue, valueLen, pOut, outLen, false);
}

xui32 sipMsgUtilLogText(const xc8* pText, xui32 textLen, xc8* pOut, xui32 outLen)
{
    return maskText(pText, textLen, pOut, outLen, true);
}

xui32 sipMsgUtilLogText(const xc8* pHdrName, const xc8* pValue, xui32 valueLen, xc8* pOut, xui32 outLen)
{
    return maskValue(pHdrName, pValue, valueLen, pOut, outLen, true);
}

xui32 uLogEscape(const xc8* pText, xui32 textLen, xc8* pOut, xui32 outLen)
{
    Out out(pOut, outLen, true);
    if (pText != nullptr && pOut != nullptr)
        out.put(pText, textLen);
    return out.end();
}
