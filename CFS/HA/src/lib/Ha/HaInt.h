// Inside the HA client library.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "CFS/HA/Ha/HaType.h"

#define HA_BEGIN(fn) ULOG(LOG_DEB1, MOD_LIBHA, kSrc, "###BEGIN %s()##", fn)
#define HA_END(fn)   ULOG(LOG_DEB1, MOD_LIBHA, kSrc, "###END   %s()##", fn)

// Lists of the HA printers on the shared bounded appender.
class HaBuf : public UTextOut {
public:
    HaBuf(xc8* buff, xsize_t cap) : UTextOut(buff, cap) {}
    void mAdd(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        vput(fmt, ap);
        va_end(ap);
    }
    // The list's closing text replaces its last character (a comma, or the
    // opening bracket of an empty list).
    void mCloseOver(const char* text)
    {
        if (mLen > 0)
            mBuf[--mLen] = '\0';
        mAdd("%s", text);
    }
    // The closing text replaces a last comma; else it is appended.
    void mCloseList(const char* text)
    {
        if (mLen > 0 && mBuf[mLen - 1] == ',')
            mBuf[--mLen] = '\0';
        mAdd("%s", text);
    }
    xsize_t mLength() const { return mLen; }
    xc8*    mText() { return mBuf; }
};

// Length of a text field that need not be terminated.
inline xsize_t haFieldLen(const xc8* s, xsize_t room)
{
    const void* z = memchr(s, '\0', room);
    return z ? (xsize_t)(static_cast<const xc8*>(z) - s) : room;
}

// Whether a field of room bytes holds exactly the text s.
inline bool haFieldEq(const xc8* field, xsize_t room, const xc8* s)
{
    xsize_t n = strlen(s);
    return n < room && memcmp(field, s, n) == 0 && field[n] == '\0';
}

// A field printed with %.*s.
#define HA_FLD(f) (int)haFieldLen((f), sizeof(f)), (f)

inline xui32 haClamp(xui32 v, xui32 max)
{
    return v < max ? v : max;
}
