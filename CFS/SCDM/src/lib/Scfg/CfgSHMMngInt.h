// Helpers shared by the manager's sources: the prologue checks, bounded
// scans and record copies.
#pragma once

#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"

namespace scfgint {

constexpr const char* kSrc = "CfgSHMMng";

inline Boolean ptrOk(const char* fn, const void* p)
{
    if (p != nullptr)
        return uTrue;
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]PTR IS NULL!! (ptr addr: %p)", fn, p);
    return uFalse;
}

inline Boolean nameOk(const char* fn, const xc8* name)
{
    if (name != nullptr && name[0] != '\0')
        return uTrue;
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]INPUT STRING IS INVAILD (null or len is 0)", fn);
    return uFalse;
}

inline Boolean idxOk(const char* fn, xui32 idx, xui32 bound)
{
    if (idx < bound)
        return uTrue;
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]INVAILD IDX: %d (MAX: %d)", fn, (int)idx, (int)bound);
    return uFalse;
}

// A stored text equals name (len characters): stored texts may lack their
// terminator, so nothing is read past the field.
inline bool textEq(const xc8* field, xsize_t fieldLen, const xc8* name, xsize_t len)
{
    return len < fieldLen && memcmp(field, name, len) == 0 && field[len] == '\0';
}

// End of a scan: the table's bound, re-read at every step, never past the
// capacity this manager laid out or checked.
template <class X>
inline xui32 scanEnd(GenShmArray<X>* t, xui32 cap)
{
    xui32 m = t->mMaxEleId;
    return m < cap ? m : cap;
}

// First used record from slot `from` on for which pred holds. A slot whose
// index entry is damaged is skipped with one line.
template <class X, class P>
X* scan(GenShmArray<X>* t, xui32 cap, xui32 from, const char* fn, P pred, xui32* pIdx = nullptr)
{
    for (xui32 i = from; i < scanEnd(t, cap); i++) {
        GenShmArrayEle<X>* e = t->mGetEle(i);
        if (e == nullptr) {
            ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]%s", fn, errorData.string);
            continue;
        }
        if (e->mIsUsed && pred(e->mObj)) {
            if (pIdx)
                *pIdx = i;
            return &e->mObj;
        }
    }
    return nullptr;
}

template <class X>
inline void copyOut(X* dst, const X* src)
{
    memcpy(static_cast<void*>(dst), src, sizeof(X));
    scfgRecSanitize(dst);
}

// Record in slot idx. Failures: a WARN line naming the table (what), or a
// CRIT line for a damaged index entry.
template <class X>
Boolean getBySlot(GenShmArray<X>* t, xui32 cap, xui32 idx, X* out, const char* fn, const char* what)
{
    if (idx < cap && t->mGetEle(idx) == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]%s", fn, errorData.string);
        return uFalse;
    }
    X* rec = nullptr;
    if (idx >= cap) {
        genErrSet("out of boundary (%d)/(%d)", (int)idx, (int)cap);
    } else if (t->mFind(idx, &rec)) {
        copyOut(out, rec);
        ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s][OK][ID %d %s GET]", fn, (int)idx, what);
        return uTrue;
    }
    ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s][FAIL][ID %d(0x08x) %s GET]", fn, (int)idx, what);
    return uFalse;
}

// First used record for which pred holds, copied out. None: a WARN line
// naming the table (what) and the id looked for.
template <class X, class P>
Boolean getWhere(GenShmArray<X>* t, xui32 cap, X* out, const char* fn, const char* what, int id, P pred)
{
    X* rec = scan(t, cap, 0, fn, pred);
    if (rec == nullptr) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s][FAIL][%s][%d is not exsit!!]", fn, what, id);
        return uFalse;
    }
    copyOut(out, rec);
    return uTrue;
}

// First used record whose name field equals name.
template <class X>
X* findByName(GenShmArray<X>* t, xui32 cap, xc8 (X::*field)[SCFG_NAME_LEN], const xc8* name, const char* fn)
{
    xsize_t len = strnlen(name, SCFG_NAME_LEN);
    if (len >= SCFG_NAME_LEN)
        return nullptr;
    return scan(t, cap, 0, fn, [&](const X& r) { return textEq(r.*field, SCFG_NAME_LEN, name, len); });
}

// Writers clear errorData first: a text left after a successful write
// tells that the table's lock was taken over from a dead holder.
inline void writeStart()
{
    errorData.string[0] = '\0';
}
inline void writeDone(const char* fn)
{
    if (errorData.string[0] != '\0')
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]%s", fn, errorData.string);
}

} // namespace scfgint
