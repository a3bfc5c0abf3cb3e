// Text helpers: fields, tokens, trimming, case, environment expansion.
#include "BASE/Util/UStr.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Holds the last field cut by uStrGetNthSep, so a returned pointer keeps its text only until the
// next call.
char    s_nthStr[1024];
// The copy, position and length carry one uStrTok run from call to call; starting another run
// replaces the first.
char    s_tokStr[8192];
xsize_t s_tokPos = 0;
xsize_t s_tokLen = 0;
char*   s_token = nullptr;
Boolean s_isFind = uFalse;
char    s_tokenBuf[1024];
char    s_trimBuf[4096];
char    s_emptyText[1] = "";

// strchr also matches the terminator, so '\0' is ruled out first; otherwise the scanning loops
// below would run past the end of the text.
bool inSet(char c, const char* set) { return c != '\0' && set != nullptr && strchr(set, c) != nullptr; }

// Copies at most size-1 characters and terminates.
void copyCut(char* dst, const char* src, xsize_t size)
{
    // size must be at least 1, because size - 1 is unsigned.
    xsize_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

bool isNameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// nth counts from 0 and only the first character of sep separates: "a,b,c" with nth 1 gives "b".
// Empty fields count, so "a,,c" with nth 1 gives "", while a field past the last one gives
// nullptr.
char* uStrGetNthSep(const char* src, const char* sep, int nth)
{
    if (src == nullptr)
        return nullptr;
    char sc = (sep != nullptr) ? sep[0] : '\0';
    const char* p = src;
    for (int i = 0; i < nth; i++) {
        const char* s = (sc != '\0') ? strchr(p, sc) : nullptr;
        if (s == nullptr)
            return nullptr;
        p = s + 1;
    }
    const char* end = (sc != '\0') ? strchr(p, sc) : nullptr;
    xsize_t len = (end != nullptr) ? static_cast<xsize_t>(end - p) : strlen(p);
    if (len >= sizeof(s_nthStr))
        len = sizeof(s_nthStr) - 1;
    memcpy(s_nthStr, p, len);
    s_nthStr[len] = '\0';
    return s_nthStr;
}

char* uStrGetNth(const char* src, int nth) { return uStrGetNthSep(src, ",", nth); }

Boolean uStrTokFind(char src, const char* sep)
{
    s_isFind = inSet(src, sep) ? uTrue : uFalse;
    return s_isFind;
}

// Takes the text on the first call and nullptr on the following ones. Runs of separators are
// skipped, so " a  b" with sep " " gives "a", then "b", then nullptr. Tokens point into s_tokStr,
// which the next new text overwrites.
char* uStrTok(const char* src, const char* sep)
{
    if (sep == nullptr)
        sep = "";
    if (src != nullptr) {
        copyCut(s_tokStr, src, sizeof(s_tokStr));
        s_tokPos = 0;
        s_tokLen = strlen(s_tokStr);
    }
    xsize_t len = s_tokLen;
    if (s_tokPos >= len)
        return nullptr;
    while (s_tokPos < len && uStrTokFind(s_tokStr[s_tokPos], sep))
        s_tokPos++;
    if (s_tokPos >= len)
        return nullptr;
    s_token = s_tokStr + s_tokPos;
    while (s_tokPos < len) {
        if (uStrTokFind(s_tokStr[s_tokPos], sep)) {
            // Ends the token in place and steps past the separator, so the next call resumes
            // behind it.
            s_tokStr[s_tokPos++] = '\0';
            return s_token;
        }
        s_tokPos++;
    }
    s_isFind = uFalse;
    return s_token;
}

void uStrCutEndSpace(char* src)
{
    if (src == nullptr)
        return;
    for (xsize_t i = strlen(src); i > 1 && src[i - 1] == ' '; i--)
        src[i - 1] = '\0';
}

void uStrLower(char* src)
{
    for (; src != nullptr && *src != '\0'; src++)
        if (*src >= 'A' && *src <= 'Z')
            *src = static_cast<char>(*src - 'A' + 'a');
}

void uStrUpper(char* src)
{
    for (; src != nullptr && *src != '\0'; src++)
        if (*src >= 'a' && *src <= 'z')
            *src = static_cast<char>(*src - 'a' + 'A');
}

// Cuts a copy of pStr in place and returns the number of tokens. With maxArgv 2, "a b c" split at
// blanks gives "a" and "b"; the rest is dropped. A caller's pBuf must hold all of pStr, while the
// internal buffer cuts it at 1023 characters.
int _uGetToken(const char* pStr, char** argv, int maxArgv, char* pBuf, const char* pSep)
{
    char* buf = pBuf;
    if (buf == nullptr) {
        buf = s_tokenBuf;
        copyCut(buf, pStr, sizeof(s_tokenBuf));
    } else {
        strcpy(buf, pStr);
    }
    // Slots behind the last token stay readable as empty text instead of null.
    for (int i = 0; i < maxArgv; i++)
        argv[i] = s_emptyText;
    int n = 0;
    char* p = buf;
    while (n < maxArgv) {
        while (inSet(*p, pSep))
            *p++ = '\0';
        if (*p == '\0')
            break;
        argv[n++] = p;
        while (*p != '\0' && !inSet(*p, pSep))
            p++;
    }
    // Separators behind the last token taken are cut too, so it ends there.
    while (inSet(*p, pSep))
        *p++ = '\0';
    return n;
}

// Strips pDel characters repeatedly from both ends, but a pOneDel character ends the trimming on
// its side once removed. With pDel a blank and pOneDel a double quote, ' ""a"" ' becomes '"a"'.
// The result may start inside the buffer, so use the returned pointer.
char* uStrTrimBoth(const char* pStr, const char* pDel, const char* pOneDel, char* pExtBuf)
{
    char set[264];
    copyCut(set, pDel != nullptr ? pDel : "", sizeof(set));
    xsize_t used = strlen(set);
    copyCut(set + used, pOneDel != nullptr ? pOneDel : "", sizeof(set) - used);

    char* buf = pExtBuf;
    if (buf == nullptr) {
        buf = s_trimBuf;
        // Text too long for the internal buffer is not cut; the caller gets this message as the
        // result.
        if (strlen(pStr) >= sizeof(s_trimBuf) - 1) {
            snprintf(s_trimBuf, sizeof(s_trimBuf), "Internal Buffer Is %d",
                     static_cast<int>(sizeof(s_trimBuf)));
            return s_trimBuf;
        }
    }
    strcpy(buf, pStr);

    for (xsize_t len = strlen(buf); len > 0 && inSet(buf[len - 1], set); len--) {
        char c = buf[len - 1];
        buf[len - 1] = '\0';
        if (inSet(c, pOneDel))
            break;
    }
    char* p = buf;
    while (inSet(*p, set)) {
        char c = *p++;
        if (inSet(c, pOneDel))
            break;
    }
    return p;
}

// Replaces $NAME, ${NAME} and $(NAME) by environment values. A variable that is unset or does not
// fit gives uFalse, with dest holding the text expanded so far.
Boolean uStrExpendEnv(const char* src, int destSize, char* dest)
{
    xsize_t room = static_cast<xsize_t>(destSize > 0 ? destSize - 1 : 0);
    xsize_t out = 0;
    const char* p = src;
    while (*p != '\0') {
        // Plain text that overflows is cut and still counts as success: "abcdef" with destSize 4
        // gives "abc" and uTrue.
        if (out >= room) {
            dest[out] = '\0';
            return uTrue;
        }
        if (*p != '$') {
            dest[out++] = *p++;
            continue;
        }
        p++;
        const char* name = p;
        xsize_t nameLen;
        if (*p == '{' || *p == '(') {
            char close = (*p == '{') ? '}' : ')';
            name = ++p;
            while (*p != '\0' && *p != close)
                p++;
            nameLen = static_cast<xsize_t>(p - name);
            if (*p == close)
                p++;
        } else {
            while (isNameChar(*p))
                p++;
            nameLen = static_cast<xsize_t>(p - name);
        }
        char var[1024];
        if (nameLen >= sizeof(var))
            nameLen = sizeof(var) - 1;
        memcpy(var, name, nameLen);
        var[nameLen] = '\0';
        const char* value = getenv(var);
        xsize_t vlen = (value != nullptr) ? strlen(value) : 0;
        if (value == nullptr || vlen > room - out) {
            dest[out] = '\0';
            return uFalse;
        }
        memcpy(dest + out, value, vlen);
        out += vlen;
    }
    dest[out] = '\0';
    return uTrue;
}

// Matches words anywhere in the name and in any case, so "api_key" counts through KEY. Reading
// stops after cap characters, so the name needs no terminator within cap.
Boolean uStrIsSecretName(const char* name, xsize_t cap)
{
    static const char* const kWords[] = {"PASSWD", "PASSWORD", "SECRET", "KEY", "TOKEN"};
    if (name == nullptr)
        return uFalse;
    char    up[257];
    xsize_t n = 0;
    for (; n < cap && n < sizeof(up) - 1 && name[n] != '\0'; n++)
        up[n] = (char)toupper((unsigned char)name[n]);
    up[n] = '\0';
    for (const char* w : kWords)
        if (strstr(up, w) != nullptr)
            return uTrue;
    return uFalse;
}

const char* uStrShownValue(const char* name, const char* value, xsize_t cap)
{
    return uStrIsSecretName(name, cap) ? "****" : value;
}

// Returns the literal "-" without touching buf for a zero or unconvertible time, so callers must
// use the result, not buf.
const char* uStrTimeMs(const timeval& tv, char* buf, xsize_t cap)
{
    if (tv.tv_sec == 0)
        return "-";
    time_t t = (time_t)tv.tv_sec;
    tm     lt;
    if (localtime_r(&t, &lt) == nullptr)
        return "-";
    snprintf(buf, cap, "%04d-%02d-%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec, (int)(tv.tv_usec / 1000));
    return buf;
}
