// Helpers of the OAM data files: separators, trimming and number readings,
// the data-file paths and the loaders of the two profile files.
#pragma once

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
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

// The helpers below take the access class's lock and log lines through A:
// A::src, A::lock() and A::unlock().
struct OamShmNoDone {
    void operator()() const {}
};

// Rows in use in id order, stopping once every used row was seen; fn
// answers false to stop early.
template <class X, class Fn>
void oamShmScan(GenShmUId<X>* t, Fn fn)
{
    xui32 seen = 0;
    for (xui32 id = 0; id < t->mMaxEleNum && seen < t->mHoldNum; id++) {
        X* row = nullptr;
        if (!t->mFind((xi32)id, &row))
            continue;
        seen++;
        if (!fn((xi32)id, row))
            return;
    }
}

// Rewrites a data file with one line a row in use; format(row, line, size)
// lays the line out and answers its length.
template <xsize_t N, class X, class Format>
ShmRtn oamShmWriteRows(GenShmUId<X>* t, const xc8* fileName, const xc8* src, unsigned int mask, xui32 writeLevel,
                       Format format)
{
    FILE* fp = oamShmOpenDataFile(fileName);
    if (fp == nullptr) {
        ULOG(LOG_MIN, mask, src, "File handler is NULL");
        return shmRtn_Fail;
    }
    xc8 line[N];
    oamShmScan(t, [&](xi32, X* r) {
        int n = format((const X*)r, line, sizeof(line));
        fwrite(line, 1, (xsize_t)n, fp);
        ULOG(writeLevel, mask, src, "write : [%s]", line);
        return true;
    });
    bool bad = ferror(fp) != 0;
    if (fclose(fp) != 0 || bad) {
        ULOG(LOG_MIN, mask, src, "File write fail(%s)", fileName);
        return shmRtn_Fail;
    }
    return shmRtn_Success;
}

// The lowest id not in use, or -1.
template <class X>
xi32 oamShmLowestFree(GenShmUId<X>* t)
{
    for (xui32 id = 0; id < t->mMaxEleNum; id++) {
        if (!t->mIsUsed((xi32)id))
            return (xi32)id;
    }
    return -1;
}

// Takes the lowest free row, or with fallBack the one the table offers when
// that fails or every row is used. Null when no row could be taken (the
// line is logged: preIFail for the lowest row, followed by its index when
// there is no fallBack, preFail for the offered one); the caller holds the
// lock.
template <class A, class X>
X* oamShmTakeLowestFree(GenShmUId<X>* t, xi32* pId, Boolean fallBack, xui32 foundLevel, unsigned int foundMask,
                        const char* preIFail, const char* preFail)
{
    xi32 free = oamShmLowestFree(t);
    X*   row = nullptr;
    if (free >= 0) {
        ULOG(foundLevel, foundMask, A::src, "find empty space [%d]", free);
        if (t->mPreISet(free, &row, nullptr, uFalse)) {
            *pId = free;
            return row;
        }
        if (!fallBack) {
            ULOG(LOG_MIN, MOD_APP, A::src, "%s : [%d]", preIFail, free);
            return nullptr;
        }
        ULOG(LOG_MIN, MOD_APP, A::src, "%s", preIFail);
    }
    xi32 uid = -1;
    if (!t->mPreSet(&uid, &row)) {
        ULOG(LOG_MIN, MOD_APP, A::src, "%s", preFail);
        return nullptr;
    }
    *pId = uid;
    return row;
}

// Rewrites the row at idx with toRow, then the data file, under the lock;
// done runs once the lock is given back.
template <class A, class Obj, class X, class ToRow, class Done = OamShmNoDone>
ShmRtn oamShmUpdateAt(Obj* o, GenShmUId<X>* t, xi32 idx, xui32 foundLevel, unsigned int findFailMask, ToRow toRow,
                      Done done = {})
{
    if (!A::lock())
        return shmRtn_Fail;
    X* row = nullptr;
    if (!t->mFind(idx, &row)) {
        ULOG(LOG_MIN, findFailMask, A::src, "shmUID->mFind(%d) Fail. err(%s)", (int)idx, errorData.string);
        if (!A::unlock())
            return shmRtn_Fail;
        ULOG(LOG_MIN, MOD_APP, A::src, "There is No Data to Update");
        return shmRtn_Fail;
    }
    ULOG(foundLevel, MOD_APP, A::src, "Find idx(%d)", (int)idx);
    toRow(row);
    ShmRtn r = o->writeFile(t);
    if (!A::unlock())
        return shmRtn_Fail;
    done();
    return r;
}

// Frees the row at idx, then rewrites the data file, under the lock; done
// runs once the lock is given back.
template <class A, class Obj, class X, class Done = OamShmNoDone>
ShmRtn oamShmDeleteAt(Obj* o, GenShmUId<X>* t, xi32 idx, Done done = {})
{
    if (!A::lock())
        return shmRtn_Fail;
    if (!t->mReset(idx)) {
        ULOG(LOG_MIN, MOD_APP, A::src, "Delete Data Fail [%d]", (int)idx);
        A::unlock();
        return shmRtn_Fail;
    }
    ShmRtn r = o->writeFile(t);
    if (!A::unlock())
        return shmRtn_Fail;
    done();
    return r;
}

// Frees every row that matches, looking at each row in use when it began,
// and rewrites the data file once. matchLine, when given, is logged for
// each match.
template <class A, class Obj, class X, class Match>
ShmRtn oamShmDeleteAll(Obj* o, GenShmUId<X>* t, const char* matchLine, Match match)
{
    if (!A::lock())
        return shmRtn_Fail;
    xui32 held = t->mHoldNum, seen = 0, freed = 0;
    for (xui32 id = 0; id < t->mMaxEleNum && seen < held; id++) {
        X* row = nullptr;
        if (!t->mFind((xi32)id, &row))
            continue;
        seen++;
        if (!match(*row))
            continue;
        if (matchLine != nullptr)
            ULOG(LOG_DEB3, MOD_APP, A::src, "%s", matchLine);
        if (!t->mReset((xi32)id)) {
            ULOG(LOG_MIN, MOD_APP, A::src, "Delete Data Fail [%d]", (int)id);
            A::unlock();
            return shmRtn_Fail;
        }
        freed++;
    }
    if (freed == 0) {
        if (!A::unlock())
            return shmRtn_Fail;
        ULOG(LOG_MIN, MOD_APP, A::src, "There is No Data to Delete");
        return shmRtn_Fail;
    }
    ShmRtn r = o->writeFile(t);
    if (!A::unlock())
        return shmRtn_Fail;
    return r;
}
