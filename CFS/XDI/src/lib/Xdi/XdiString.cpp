// The SQL text builder.
#include <cstdio>
#include <cstring>

#include "CFS/XDI/Xdi/XdiString.h"

// Collects SQL text in a fixed buffer inside the object: the << operators and mAppendQuoted all
// end in mAppend, which keeps length, terminator and overflow flag in step.
XdiString::XdiString(const xc8* valArg)
{
    mInit();
    if (valArg != nullptr)
        *this << valArg;
}

void XdiString::mInit()
{
    mStr[0] = '\0';
    mLen = 0;
    mOverflow = uFalse;
}

// Appends all of text or nothing. One byte is reserved for the terminator, so with mLen at
// XDI_STRING_SIZE - 4 three characters fit and a fourth sets mOverflow. From then on later pieces
// are ignored, even short ones, so the text has no gap in the middle; mInit clears the state.
XdiString& XdiString::mAppend(const xc8* text, size_t len)
{
    if (mOverflow)
        return *this;
    if (len > (size_t)(XDI_STRING_SIZE - 1 - mLen)) {
        mOverflow = uTrue;
        return *this;
    }
    memcpy(mStr + mLen, text, len);
    mLen += (xi32)len;
    mStr[mLen] = '\0';
    return *this;
}

XdiString& XdiString::operator<<(xc8 ch)
{
    return mAppend(&ch, 1);
}

XdiString& XdiString::operator<<(const xc8* str)
{
    if (str == nullptr)
        return *this;
    return mAppend(str, strlen(str));
}

// Writes an SQL string literal and doubles each quote inside it: it's becomes 'it''s'. Null gives
// the empty literal ''.
XdiString& XdiString::mAppendQuoted(const xc8* text)
{
    *this << '\'';
    for (const xc8* p = text != nullptr ? text : ""; *p != '\0' && !mOverflow; p++) {
        if (*p == '\'')
            *this << '\'';
        *this << *p;
    }
    return *this << '\'';
}

namespace {
template <class T>
XdiString& fmt(XdiString& stm, const char* f, T v)
{
    xc8 b[64];
    int n = snprintf(b, sizeof(b), f, v);
    // snprintf returns the length it needed, not what it wrote, so n is limited to the 63
    // characters really in b.
    return stm.mAppend(b, n < 0 ? 0 : (size_t)n < sizeof(b) ? (size_t)n : sizeof(b) - 1);
}
} // namespace

XdiString& operator<<(XdiString& stm, xi32 v)
{
    return fmt(stm, "%d", v);
}
XdiString& operator<<(XdiString& stm, xlong v)
{
    return fmt(stm, "%ld", v);
}
XdiString& operator<<(XdiString& stm, xui32 v)
{
    return fmt(stm, "%u", v);
}
XdiString& operator<<(XdiString& stm, xulong v)
{
    return fmt(stm, "%lu", v);
}
XdiString& operator<<(XdiString& stm, long long v)
{
    return fmt(stm, "%lld", v);
}
XdiString& operator<<(XdiString& stm, xf32 v)
{
    return fmt(stm, "%f", (double)v);
}
XdiString& operator<<(XdiString& stm, xf64 v)
{
    return fmt(stm, "%f", v);
}
XdiString& operator<<(XdiString& stm, Boolean v)
{
    return stm << (v != uFalse ? "TRUE" : "FALSE");
}
XdiString& operator<<(XdiString& stm, bool v)
{
    return stm << (v ? "TRUE" : "FALSE");
}
