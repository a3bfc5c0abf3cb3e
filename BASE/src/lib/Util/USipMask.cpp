// Masking of the secrets of SIP text, and the escapes of received text,
// before it goes into a log.
#include <cstring>
#include <strings.h>

#include "BASE/Util/USipMask.h"

namespace {

const char kMask[] = "****";

// Bounded writer; with escaping on, control bytes and (unless only control
// bytes are asked for) the backslash are written as escapes. An escape cut
// by the end of the buffer keeps only its first bytes, so that the text
// still ends exactly at the cut.
class Out {
public:
    Out(xc8* p, xui32 len, bool escape = false, bool backslash = true)
        : mP(len > 0 ? p : nullptr), mCap(len > 0 ? len - 1 : 0), mUsed(0), mEscape(escape), mBackslash(backslash)
    {
    }
    void put(xc8 c)
    {
        xuc8 u = (xuc8)c;
        if (!mEscape || (u >= 0x20 && u != 0x7F && (u != '\\' || !mBackslash))) {
            raw(c);
            return;
        }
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
    void put(const xc8* s, xui32 n)
    {
        for (xui32 i = 0; i < n; i++)
            put(s[i]);
    }
    xui32 end()
    {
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

    xc8*  mP;
    xui32 mCap;
    xui32 mUsed;
    bool  mEscape;
    bool  mBackslash;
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

xui32 uLogEscapeControl(const xc8* pText, xui32 textLen, xc8* pOut, xui32 outLen)
{
    Out out(pOut, outLen, true, false);
    if (pText != nullptr && pOut != nullptr)
        out.put(pText, textLen);
    return out.end();
}
