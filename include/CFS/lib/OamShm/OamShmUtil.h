// Helpers of the OAM data files: separators, trimming and number readings,
// the data-file paths and the loaders of the two profile files.
#pragma once

#include <cstdio>
#include <cstring>

#include "CFS/lib/OamShm/OamShmCommon.h"

constexpr xc8 DEFAULT_LINE_SEPARATOR = ';';
constexpr xc8 DEFAULT_FILED_SEPARATOR = '#';

// First character of LINE_SEPARATOR / FILED_SEPARATOR of OAM_CFG.ini, or the
// default.
xc8 getLineSeparator();
xc8 getFieldSeparator();

// Removes trailing blanks, tabs, ';' and newlines in place; a carriage
// return stops it.
xc8* rTrim(xc8* str);
// Skips leading blanks and tabs among all but the last character; the text
// itself when those are all blanks or it is shorter than two characters.
xc8* lTrim(xc8* str);
// A text holding "0x" or "0X" is read as hexadecimal, every character a
// digit (others count 0); otherwise as decimal. Low 32 bits.
xi32 chkNumVal(const xc8* val);
xi32 hex2Dec(const xc8* val);
// "Unknown(%d)" in the static gOsUtilStr for values without a name.
const xc8* osUtilEventType2Str(FltEventType eventType);

// "$JQ_HOME/COMMON/data/<fileName>" into path; uFalse when JQ_HOME is unset
// or the path does not fit.
Boolean oamShmDataFilePath(const xc8* fileName, xc8* path, xsize_t size);
// Opens a data file for rewriting; null when it cannot be opened or is not
// a regular file of this user (a new one is made 0640). The stream is fully
// buffered so a rewrite costs few system calls.
FILE* oamShmOpenDataFile(const xc8* fileName);

// strtok splitting without the hidden state: a run of separators is one,
// empty fields never appear. *ppRest is advanced; null when none is left.
xc8* oamShmNextField(xc8** ppRest, xc8 sep);

// Loaders of a freshly laid-out table, run under the common semaphore by the
// segment build.
ShmRtn oamShmLoadThresholdPf(ProfileShmUID* pTbl);
ShmRtn oamShmLoadEventPf(EventPfShmUID* pTbl);

// Called by every data-file writer while it writes (tests only).
typedef void (*OamShmWriteFileHook)(const xc8* fileName);
extern OamShmWriteFileHook oamShmWriteFileHook;

// Argument check of the table access objects: logs under src and answers
// uTrue when no table was given.
Boolean oamShmNullTable(const void* shmUID, const xc8* src);
// The common semaphore around a table access; a failure is logged under src.
Boolean oamShmLock(const xc8* src);
Boolean oamShmUnlock(const xc8* src);

// Text copy that never runs past either field, even when the source has
// lost its NUL.
template <size_t N>
void oamShmCopy(xc8 (&dst)[N], const xc8 (&src)[N])
{
    xsize_t n = strnlen(src, N - 1);
    memmove(dst, src, n);
    dst[n] = 0;
}
