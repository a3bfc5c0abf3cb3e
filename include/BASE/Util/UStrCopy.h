// A peer's text copied into a fixed field whole or not at all: a value cut
// to fit would be another value (a prefix of a network name, two dialogs
// sharing a key), so the caller is told and refuses or drops instead.
#pragma once

#include <cstddef>
#include <cstring>

#include "BASE/Com/ComType.h"

// Copies len bytes of src and a terminator into dst when they fit in
// dstSize; otherwise leaves dst empty (when it has room for that) and
// returns false. src need not be terminated.
inline bool uStrCopyWhole(xc8* dst, size_t dstSize, const xc8* src, size_t len)
{
    if (dstSize == 0)
        return false;
    if (len >= dstSize || (len > 0 && src == nullptr)) {
        dst[0] = '\0';
        return false;
    }
    if (len > 0)
        memcpy(dst, src, len);
    dst[len] = '\0';
    return true;
}

template <size_t N> inline bool uStrCopyWhole(xc8 (&dst)[N], const xc8* src, size_t len)
{
    return uStrCopyWhole(dst, N, src, len);
}

// The same for a terminated text.
template <size_t N> inline bool uStrCopyWhole(xc8 (&dst)[N], const xc8* src)
{
    return uStrCopyWhole(dst, N, src, src ? strlen(src) : 0);
}
