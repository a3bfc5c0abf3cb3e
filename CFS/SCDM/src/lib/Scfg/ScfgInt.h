// Helpers shared by the API's sources: the steps every function takes
// (entry, open check, argument checks, exit), the identity text and the
// bounded copies.
#pragma once

#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"

namespace scfgapi {

constexpr const char* kSrc = "Scfg";

// The API's own open state, apart from the manager's.
extern Boolean gIsOpen;
extern xui32   gOpenCnt;

inline void start(const char* fn)
{
    ULOG(LOG_DEB3, MOD_LIBNCFG, kSrc, ">>>>> [START %s]", fn);
}

inline void end(const char* fn)
{
    ULOG(LOG_DEB3, MOD_LIBNCFG, kSrc, "<<<<< [END %s]", fn);
}

inline bool notOpen(const char* fn)
{
    if (gIsOpen)
        return false;
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]SCFG LIB IS NOT OPENED!!!!", fn);
    return true;
}

inline bool badName(const char* fn, const char* param, const xc8* v)
{
    if (v != nullptr && v[0] != '\0')
        return false;
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]INPUT STRING IS INVAILD. %s is null or len is 0)", fn, param);
    return true;
}

inline bool nullPtr(const char* fn, const char* param, const void* p)
{
    if (p != nullptr)
        return false;
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]PTR IS NULL. %s(%p)", fn, param, p);
    return true;
}

// The entry of a getter: trace, open check, then its out pointer. Anything
// but scfgRtnSucc is what the getter returns.
inline ScfgRtn enter(const char* fn, const char* outParam, const void* out)
{
    start(fn);
    if (notOpen(fn))
        return scfgRtnNotOpen;
    if (nullPtr(fn, outParam, out))
        return scfgRtnBadArg;
    return scfgRtnSucc;
}

// The same for a getter by name: the name is checked before the out pointer.
inline ScfgRtn enter(const char* fn, const char* nameParam, const xc8* name, const char* outParam, const void* out)
{
    start(fn);
    if (notOpen(fn))
        return scfgRtnNotOpen;
    if (badName(fn, nameParam, name))
        return scfgRtnBadArg;
    if (nullPtr(fn, outParam, out))
        return scfgRtnBadArg;
    return scfgRtnSucc;
}

// Length of a text inside its field; a field without terminator counts
// only its width less one.
inline xsize_t fieldLen(const xc8* s, xsize_t width)
{
    return strnlen(s, width - 1);
}

// Copies the text of a field, bounded by the field, with its terminator.
inline void copyField(xc8* dst, const xc8* src, xsize_t width)
{
    xsize_t n = fieldLen(src, width);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Whether a text of n characters fits a caller's buffer of size bytes with
// its terminator; what names the text in the refusal.
inline bool fits(const char* fn, const char* what, xsize_t n, size_t size)
{
    if (size > n)
        return true;
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]buf size(%d) is less then %s (%d)", fn, (int)size, what, (int)n);
    return false;
}

// Names from a text table; a value outside it is "UNKNOWN".
template <xsize_t N>
inline const xc8* name(const xc8 (&tbl)[N][SCFG_NAME_LEN], xi64 v)
{
    return v >= 0 && v < (xi64)N ? tbl[v] : SCFG_UNKNOWN_STR;
}

// "HostID[..] BlockID[..] InstID[..]" in the shared scratch buffer.
const xc8* ipcStr(IpcID id);

// A block-status row; an unknown id is warned with the caller's words.
inline bool readSts(const char* fn, const char* what, IpcID id, BlkSts* s)
{
    if (gShmMng.mGetBlkSts(id, s))
        return true;
    ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] %s %s", fn, what, ipcStr(id));
    return false;
}

inline IpcID makeIpcID(xHostID hid, xBlockID bid, xInstID inst)
{
    IpcID id;
    id.ipcid_i = 0;
    id.ipcid_s.mInstID = inst;
    id.ipcid_s.mBlkID = bid;
    id.ipcid_s.mHostID = hid;
    return id;
}

} // namespace scfgapi
