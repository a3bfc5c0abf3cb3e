// Text helpers for fields, tokens, trimming, case and environment expansion.
// Results held in static buffers are overwritten by the next call of the
// same function: single-threaded use only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "BASE/Com/ComType.h"

// Field nth (0 first) separated by the first character of sep; null when src
// has fewer than nth separators. Fields longer than 1023 characters are cut.
char* uStrGetNthSep(const char* src, const char* sep, int nth);
char* uStrGetNth(const char* src, int nth);

// True when src is one of the characters of sep.
Boolean uStrTokFind(char src, const char* sep);

// Next token of a private copy of src (cut at 8191 characters); a null src
// continues with the last text. Null when no token is left.
char* uStrTok(const char* src, const char* sep);

// Removes trailing blanks (not tabs) in place, keeping the first character.
void uStrCutEndSpace(char* src);
void uStrLower(char* src);
void uStrUpper(char* src);

// Value of a hexadecimal digit of either case; -1 for any other byte.
inline int uHexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A fixed text field copied into another, read within its own bounds (a
// field of a shared row may lack its NUL), cut to fit and terminated.
template <size_t N, size_t M> void uStrCopyField(xc8 (&dst)[N], const xc8 (&src)[M])
{
    size_t n = strnlen(src, M);
    if (n >= N)
        n = N - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Formatted text appended to a fixed buffer: what does not fit is cut, and
// the buffer stays terminated.
class UTextOut {
public:
    UTextOut(xc8* buf, size_t cap) : mBuf(buf), mCap(cap)
    {
        if (mCap > 0)
            mBuf[0] = '\0';
    }
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        vput(fmt, ap);
        va_end(ap);
    }
    void vput(const char* fmt, va_list ap)
    {
        if (mLen + 1 >= mCap)
            return;
        int n = vsnprintf(mBuf + mLen, mCap - mLen, fmt, ap);
        if (n > 0)
            mLen = (size_t)n < mCap - mLen ? mLen + (size_t)n : mCap - 1;
    }
    xc8*   str() const { return mBuf; }
    size_t len() const { return mLen; }

protected:
    xc8*   mBuf;
    size_t mCap;
    size_t mLen = 0;
};

// Splits pStr into at most maxArgv tokens; unfilled slots point at an empty
// text. pBuf receives the copy the tokens point into and must hold pStr; with
// a null pBuf an internal buffer is used and pStr is cut at 1023 characters.
int _uGetToken(const char* pStr, char** argv, int maxArgv, char* pBuf, const char* pSep);

// Trims characters of pDel without limit and a character of pOneDel at most
// once at each end. pExtBuf must hold pStr; with a null pExtBuf an internal
// 4096-byte buffer is used.
char* uStrTrimBoth(const char* pStr, const char* pDel, const char* pOneDel, char* pExtBuf);

// Expands $NAME, ${NAME} and $(NAME) into dest of destSize bytes (at least
// 1). False when a variable is unset or its value does not fit; a text that
// runs out of room is cut and still true.
Boolean uStrExpendEnv(const char* src, int destSize, char* dest);

// A setting or parameter name that carries a credential: it holds PASSWD,
// PASSWORD, SECRET, KEY or TOKEN in any case. At most cap characters of name
// are looked at (it need not end in a NUL within them).
Boolean uStrIsSecretName(const char* name, xsize_t cap = 256);
// The text to print for a value of that name: "****" for a secret.
const char* uStrShownValue(const char* name, const char* value, xsize_t cap = 256);

// A time stamp as local time "YYYY-MM-DD hh:mm:ss.mmm" (milliseconds from the
// microseconds) in buf, or "-" when its seconds are 0.
const char* uStrTimeMs(const timeval& tv, char* buf, xsize_t cap);
