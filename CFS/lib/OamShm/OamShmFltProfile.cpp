/*
 * Keeps event and threshold profiles in two shared memory tables and rewrites a text data file
 * after each change. An object of either class holds the fields of one row and a list of selected
 * row indexes: mSelect fills the list and loads the first match, and mSelectNext loads the others
 * one by one. mInsert and mUpdate copy the object's fields into a row, mDelete frees one, and each
 * then writes the whole table to its file. Templates at the top hold the steps both classes share.
 * Table access runs under one semaphore, so the semaphore, the separators and the tables must be
 * set up first.
 */
#include "CFS/lib/OamShm/OamShmFltProfile.h"

#include <strings.h>

#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USysV.h"
#include "CFS/lib/OamShm/OamShmUtil.h"

namespace {

constexpr const char* kSrc = "OamShmFltProfile";
constexpr const char* kEventFile = "FLT_EVENT_PROFILE.data";
constexpr const char* kThresholdFile = "FLT_THRESHOLD_PROFILE.data";

void sBegin(const char* fn)
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s", fn);
}

void sEnd(const char* fn)
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s", fn);
}

// Callers take true to mean there is no table, and return shmRtn_Fail before they lock anything.
Boolean sNullTable(const void* shmUID)
{
    return oamShmNullTable(shmUID, kSrc);
}

// Each successful call must be matched by sUnlock on every way out. Code run in between, such as
// writeFile and the row callbacks, must not call it again.
Boolean sLock()
{
    if (!oamShmLock(kSrc))
        return uFalse;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "uSemLock Success");
    return uTrue;
}

Boolean sUnlock()
{
    return oamShmUnlock(kSrc);
}

// The signed 32-bit reading the file and the logs use.
inline int sI32(xui64 v)
{
    // Keeps the low 32 bits and reads them as signed: 0xFFFFFFFF gives -1 and 0x100000001 gives 1.
    return (int)(xi32)(xui32)v;
}

// The lock and log lines of the shared table helpers.
struct Access {
    // The helpers take this struct as a template argument, so they lock through the functions
    // above and log under this file's name.
    static constexpr const char* src = kSrc;
    static Boolean lock() { return sLock(); }
    static Boolean unlock() { return sUnlock(); }
};

// The select frame shared by every form of both classes.
template <class Obj, class X, class Match, class First>
ShmRtn sSelect(Obj* o, GenShmUId<X>* t, Match match, First first)
{
    // The caller must have set mSelectedCount and mCurrSelectNum to 0, since matches are appended
    // from mSelectedCount on. The lock is held for the whole scan, so the list and the first row's
    // fields come from the same state of the table.
    if (!sLock())
        return shmRtn_Fail;
    for (xui32 id = 0; id < t->mMaxEleNum; id++) {
        // No more rows can match than the table holds, so the scan may end early. If rows 0, 4 and
        // 9 are held and all match, the count reaches 3 at index 9 and the loop ends at 10. An
        // empty table ends it at once, as 0 equals 0.
        if (o->mSelectedCount == t->mHoldNum)
            break;
        X* row = nullptr;
        // mFind fails for an index that holds no row, and match is then not called, because row
        // points at nothing usable.
        if (!t->mFind((xi32)id, &row) || !match(*row, (xi32)id))
            continue;
        // Only the index is kept, not the row. Later changes to the table therefore show when
        // mSelectNext looks the row up.
        o->mSelectList[o->mSelectedCount++] = id;
        // Only the first match is copied into the object; the others wait for mSelectNext.
        if (o->mSelectedCount == 1) {
            o->mIdx = (xi32)id;
            first(*row, (xi32)id);
        }
    }
    if (!sUnlock())
        return shmRtn_Fail;
    // Finding nothing counts as failure here, whereas mSelectNext reports the end of the list as
    // shmRtn_NoData.
    return o->mSelectedCount > 0 ? shmRtn_Success : shmRtn_Fail;
}

// The end of every select: the failure line and the end mark.
ShmRtn sSelectEnd(ShmRtn r)
{
    if (r == shmRtn_Fail)
        ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect Fail ");
    sEnd("mSelect");
    return r;
}

// Row pointer type of a table.
template <class X>
X* sRowOf(GenShmUId<X>*);

// Hands the first row of the probable cause and specific problem to fn;
// false when there is none.
template <class T, class Fn>
bool sFirstByCause(T* shmUID, xi32 PC, xi32 SP, Fn fn)
{
    bool matched = false;
    // The callback returns true to go on to the next row and false to stop at the first match.
    // sRowOf is named only inside decltype, to get the row type from the table type, so it needs
    // no body. The caller must hold the lock.
    oamShmScan(shmUID, [&](xi32 id, decltype(sRowOf(shmUID)) row) {
        // Both sides are compared as unsigned 32-bit values, so a PC of -1 matches a stored
        // 0xFFFFFFFF.
        if ((xui32)row->probableCause != (xui32)PC || row->specialProblem != (xui32)SP)
            return true;
        matched = true;
        fn(id, row);
        return false;
    });
    return matched;
}

// Rewrites the first row of the probable cause and specific problem with
// toRow, then the data file, under the lock.
template <class Obj, class T, class ToRow>
ShmRtn sUpdateByCause(Obj* o, T* shmUID, xi32 PC, xi32 SP, ToRow toRow)
{
    if (!sLock())
        return shmRtn_Fail;
    // Starts as a failure, so only a row that was found and a file that was written give success.
    ShmRtn r = shmRtn_Fail;
    bool   matched = sFirstByCause(shmUID, PC, SP, [&](xi32 id, decltype(sRowOf(shmUID)) row) {
        // The object now stands on the updated row. If several rows share the cause and problem,
        // only the first is rewritten.
        o->mIdx = id;
        toRow(row);
        r = o->writeFile(shmUID);
    });
    if (!sUnlock())
        return shmRtn_Fail;
    sEnd("mUpdate");
    // matched tells a missing row from a failed write. In the second case the row in shared memory
    // already has its new values and the result of writeFile is returned.
    if (!matched) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "There is No Data to Update");
        return shmRtn_Fail;
    }
    return r;
}

// Moves to the next row of the selection; found logs it and copies it out.
template <class Obj, class T, class Found>
ShmRtn sSelectNext(Obj* o, T* shmUID, Found found)
{
    sBegin("mSelectNext");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    // mSelect leaves position 0 loaded, so the first call moves to position 1. With three rows
    // selected, two calls load positions 1 and 2 and the third returns shmRtn_NoData. With one row
    // or none selected, the first call already returns it.
    if (o->mCurrSelectNum + 1 >= o->mSelectedCount)
        return shmRtn_NoData;
    // The position moves before the lock and the lookup, so an entry that fails is passed over and
    // the next call goes on to the one after it.
    o->mCurrSelectNum++;
    if (!sLock())
        return shmRtn_Fail;
    decltype(sRowOf(shmUID)) row = nullptr;
    xi32 id = (xi32)o->mSelectList[o->mCurrSelectNum];
    // The row may have been deleted or refilled since the select, as the lock was released in
    // between. A deleted row gives a failure; a refilled one is loaded as it now is, without
    // testing the select's condition again.
    bool ok = shmUID->mFind(id, &row) == uTrue;
    if (ok) {
        found(*row, id);
        o->mIdx = id;
    }
    if (!sUnlock())
        return shmRtn_Fail;
    sEnd("mSelectNext");
    if (!ok) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect Fail ");
        return shmRtn_Fail;
    }
    return shmRtn_Success;
}

// Frees the row at recvIdx and rewrites the data file.
template <class Obj, class T>
ShmRtn sDeleteAt(Obj* o, T* shmUID, xi32 recvIdx)
{
    sBegin("mDelete");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    // The helper locks through Access, so the lock must not be taken here.
    return oamShmDeleteAt<Access>(o, shmUID, recvIdx, [] { sEnd("mDelete"); });
}

// Removes the first row of the probable cause and specific problem, and
// rewrites the data file.
template <class Obj, class T>
ShmRtn sDeleteByCause(Obj* o, T* shmUID, xi32 PC, xi32 SP)
{
    sBegin("mDelete");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sLock())
        return shmRtn_Fail;
    ShmRtn r = shmRtn_Fail;
    bool   matched = sFirstByCause(shmUID, PC, SP, [&](xi32 id, decltype(sRowOf(shmUID))) {
        // The file is rewritten only when the row was really freed; otherwise r keeps its failure.
        // Just the first matching row goes, so removing duplicates takes one call for each.
        if (shmUID->mReset(id))
            r = o->writeFile(shmUID);
        else
            ULOG(LOG_MIN, MOD_APP, kSrc, "Delete Data Fail [%d]", (int)id);
    });
    if (!sUnlock())
        return shmRtn_Fail;
    sEnd("mDelete");
    if (!matched) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "There is No Data to Delete");
        return shmRtn_Fail;
    }
    return r;
}

} // namespace

// --- Event profiles ------------------------------------------------------------------

SHM_FLT_EVENT_PROFILE::SHM_FLT_EVENT_PROFILE()
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "create class SHM_FLT_EVENT_PROFILE");
    ULOG(LOG_DEB3, MOD_APP, kSrc, "find semId : semId[%d]", (int)semId);
    mSetZero();
    // mSetZero clears only the row fields, so the selection state is set apart from it. With a
    // count of 0, mSelectNext returns shmRtn_NoData until a select has found something.
    mSelectedCount = 0;
    mCurrSelectNum = 0;
    mIdx = 0;
}

SHM_FLT_EVENT_PROFILE::~SHM_FLT_EVENT_PROFILE()
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "delete class SHM_FLT_EVENT_PROFILE");
}

// Empties the fields of the row but keeps the selection and mIdx. Texts are emptied by their first
// byte alone. An object left like this is refused by mInsert, which wants a cause and a solution.
void SHM_FLT_EVENT_PROFILE::mSetZero()
{
    sysType = 0;
    probableCause = 0;
    specialProblem = 0;
    category = 0;
    sysCompType = 0;
    eventType = 0;
    thresholdType = 0;
    procType = 0;
    eventName[0] = 0;
    alarmLevel = procKeyFlag = infoFlag = swOverFlag = sysDownFlag = eventRptDstFlag = 0;
    infoUpdateFlag = useOnlyPcFlag = logInhibit = msgInhibit = audInhibit = 0;
    troubleTicketInhibit = alarmInhibit = mAlarmOccurType = 0;
    printRefNum[0] = 0;
    eventId = 0;
    cause[0] = 0;
    solution[0] = 0;
}

// Loads the object from a row. The callers hold the lock, so the row cannot change halfway through
// a copy. sysType and specialProblem are cut to 16 bits, and probableCause and eventId to 32: a
// sysType of 0x10002 would arrive as 2.
void SHM_FLT_EVENT_PROFILE::sFromRow(const EventPfTYPE& r)
{
    sysType = (xui16)r.sysType;
    probableCause = (xui32)r.probableCause;
    specialProblem = (xui16)r.specialProblem;
    category = r.category;
    sysCompType = r.sysCompType;
    eventType = r.eventType;
    thresholdType = r.thresholdType;
    procType = r.procType;
    oamShmCopy(eventName, r.eventName);
    alarmLevel = r.alarmLevel;
    procKeyFlag = r.procKeyFlag;
    infoFlag = r.infoFlag;
    swOverFlag = r.swOverFlag;
    sysDownFlag = r.sysDownFlag;
    eventRptDstFlag = r.eventRptDstFlag;
    infoUpdateFlag = r.infoUpdateFlag;
    useOnlyPcFlag = r.useOnlyPcFlag;
    logInhibit = r.logInhibit;
    msgInhibit = r.msgInhibit;
    audInhibit = r.audInhibit;
    troubleTicketInhibit = r.troubleTicketInhibit;
    alarmInhibit = r.alarmInhibit;
    mAlarmOccurType = r.mAlarmOccurType;
    oamShmCopy(printRefNum, r.printRefNum);
    eventId = (xui32)r.eventId;
    oamShmCopy(cause, r.cause);
    oamShmCopy(solution, r.solution);
}

// Overwrites every field of the row, not just changed ones. To change one field, select the row
// first, alter that member and then update; otherwise the other fields take whatever the object
// holds. The caller must hold the lock and have checked the texts with sTextsFitFile.
void SHM_FLT_EVENT_PROFILE::sToRow(EventPfTYPE* r) const
{
    r->sysType = sysType;
    r->probableCause = probableCause;
    r->specialProblem = specialProblem;
    r->category = category;
    r->sysCompType = sysCompType;
    r->eventType = eventType;
    r->thresholdType = thresholdType;
    r->procType = procType;
    oamShmCopy(r->eventName, eventName);
    r->alarmLevel = alarmLevel;
    r->procKeyFlag = procKeyFlag;
    r->infoFlag = infoFlag;
    r->swOverFlag = swOverFlag;
    r->sysDownFlag = sysDownFlag;
    r->eventRptDstFlag = eventRptDstFlag;
    r->infoUpdateFlag = infoUpdateFlag;
    r->useOnlyPcFlag = useOnlyPcFlag;
    r->logInhibit = logInhibit;
    r->msgInhibit = msgInhibit;
    r->audInhibit = audInhibit;
    r->troubleTicketInhibit = troubleTicketInhibit;
    r->alarmInhibit = alarmInhibit;
    r->mAlarmOccurType = mAlarmOccurType;
    oamShmCopy(r->printRefNum, printRefNum);
    r->eventId = eventId;
    oamShmCopy(r->cause, cause);
    oamShmCopy(r->solution, solution);
}

// A separator inside a text would split its line, and the row would no
// longer load from the file: refused before anything is locked.
Boolean SHM_FLT_EVENT_PROFILE::sTextsFitFile(const char* fn) const
{
    // The closing zero makes the two separators a string that strchr can search.
    const xc8 seps[3] = {fieldSeparator[0], lineSeparator, 0};
    struct {
        const char* name;
        const xc8*  text;
        xsize_t     width;
    } texts[] = {{"eventName", eventName, sizeof(eventName)},
                 {"printRefNum", printRefNum, sizeof(printRefNum)},
                 {"cause", cause, sizeof(cause)},
                 {"solution", solution, sizeof(solution)}};
    for (const auto& t : texts) {
        // The length is limited to the array, because mUpdate comes here without ending the texts
        // first and an unended one must not be read past its array.
        xsize_t n = strnlen(t.text, t.width);
        for (xsize_t i = 0; i < n; i++) {
            // strchr also finds the closing zero of seps, so a zero byte is excluded by its own
            // test. If the field separator were a comma, a cause of "a,b" would be refused at its
            // second character.
            if (strchr(seps, t.text[i]) != nullptr && t.text[i] != 0) {
                ULOG(LOG_MAJ, MOD_APP, kSrc, "violate constraint: %s holds a separator(%c) in %s", t.name, t.text[i],
                     fn);
                return uFalse;
            }
        }
    }
    return uTrue;
}

// Creates nothing: the table is laid out when the segment is built, and this only tells whether a
// table pointer was given.
ShmRtn SHM_FLT_EVENT_PROFILE::mCreateTable(EventPfShmUID* shmUID)
{
    return sNullTable(shmUID) ? shmRtn_Fail : shmRtn_Success;
}

// Writes a log line and succeeds, whatever shmUID is.
ShmRtn SHM_FLT_EVENT_PROFILE::mTest(EventPfShmUID* shmUID)
{
    (void)shmUID;
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> mSelect test");
    return shmRtn_Success;
}

// Stores the object as a new row and rewrites the file. The texts are checked before the lock is
// taken, so a refused object leaves the table untouched. No cause is compared with those already
// held, so two rows may share one; the calls that work by cause then take the first.
ShmRtn SHM_FLT_EVENT_PROFILE::mInsert(EventPfShmUID* shmUID)
{
    sBegin("mInsert");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    // Setting the last byte to zero ends each text inside its array; one that fills the array
    // loses its last character. The event name and the print reference may be empty, while the
    // cause and the solution may not.
    eventName[OAM_EVENT_NAME_LEN - 1] = 0;
    printRefNum[OAM_PRINT_REF_LEN - 1] = 0;
    if (cause[0] == 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "violate constraint: length(cause) is zero");
        return shmRtn_Fail;
    }
    cause[OAM_CAUSE_LEN - 1] = 0;
    if (solution[0] == 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "violate constraint: length(solution) is zero");
        return shmRtn_Fail;
    }
    solution[OAM_SOLUTION_LEN - 1] = 0;
    if (!sTextsFitFile("mInsert"))
        return shmRtn_Fail;
    if (!sLock())
        return shmRtn_Fail;
    xi32         id = -1;
    EventPfTYPE* row = oamShmTakeLowestFree<Access>(shmUID, &id, uFalse, LOG_MIN, MOD_APP, "mPreISet Fail IDX",
                                                    "mPreSet Fail");
    // No row was obtained, but the lock is still held and must be released before returning.
    if (row == nullptr) {
        sUnlock();
        return shmRtn_Fail;
    }
    mIdx = id;
    sToRow(row);
    // Runs before the unlock, so the file shows the table with the new row and no other writer's
    // half-made change. If it fails, the row stays in shared memory and the caller gets the
    // failure.
    ShmRtn r = writeFile(shmUID);
    if (!sUnlock())
        return shmRtn_Fail;
    return r;
}

// Writes the whole table, one line for each row. mInsert, mUpdate and mDelete call it with the
// semaphore held, so it takes no lock itself.
ShmRtn SHM_FLT_EVENT_PROFILE::writeFile(EventPfShmUID* shmUID)
{
    sBegin("writeFile");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    const xc8 f = fieldSeparator[0];
    const xc8 l = lineSeparator;
    // 2048: the longest line is 1,671 characters.
    auto format = [&](const EventPfTYPE* r, xc8* line, xsize_t size) {
        // The order of the fields is the format of the file, so a change here must be matched
        // where the file is loaded. Each text is printed with a precision one below its array
        // size, which bounds the read even if the row's text has no end mark. The solution is
        // followed by the line separator and a newline instead of a field separator: with comma
        // and semicolon a line would end in "cause,solution;".
        return snprintf(line, size,
                        "%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%.*s%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c"
                        "%.*s%c%d%c%.*s%c%.*s%c\n",
                        (int)(xi32)r->sysType, f, sI32(r->probableCause), f, (int)(xi32)r->specialProblem, f,
                        r->category, f, r->sysCompType, f, r->eventType, f, r->thresholdType, f, r->procType, f,
                        (int)sizeof(r->eventName) - 1, r->eventName, f, r->alarmLevel, f, r->procKeyFlag, f,
                        r->infoFlag, f, r->swOverFlag, f, r->sysDownFlag, f, r->eventRptDstFlag, f,
                        r->infoUpdateFlag, f, r->useOnlyPcFlag, f, r->logInhibit, f, r->msgInhibit, f, r->audInhibit,
                        f, r->troubleTicketInhibit, f, r->alarmInhibit, f, r->mAlarmOccurType, f,
                        (int)sizeof(r->printRefNum) - 1, r->printRefNum, f, sI32(r->eventId), f,
                        (int)sizeof(r->cause) - 1, r->cause, f, (int)sizeof(r->solution) - 1, r->solution, l);
    };
    ShmRtn rtn = oamShmWriteRows<2048>(shmUID, kEventFile, kSrc, MOD_APP, LOG_DEB3, format);
    if (rtn != shmRtn_Success)
        return rtn;
    sEnd("writeFile");
    return shmRtn_Success;
}

// Selects every held row and loads the one with the lowest index. An empty table gives
// shmRtn_Fail.
ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID* shmUID)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    mSelectedCount = mCurrSelectNum = 0;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect shmUID [%x]", (unsigned)(uintptr_t)shmUID);
    ShmRtn r = sSelect(this, shmUID, [](const EventPfTYPE&, xi32) { return true; },
                       [this](const EventPfTYPE& row, xi32 id) {
                           ULOG(LOG_DEB3, MOD_APP, kSrc,
                                "Find idx(%d) [Pc:0x%03X,SP:0x%02X,printRefNum:%s,eventID:%d,lvl:%d,evtType:%d]", id,
                                (unsigned)row.probableCause, row.specialProblem, row.printRefNum, sI32(row.eventId),
                                row.alarmLevel, row.eventType);
                           sFromRow(row);
                       });
    return sSelectEnd(r);
}

// Selects by sysType, cause and problem together. Several rows may match, and the one with the
// lowest index is loaded.
ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID* shmUID, xui32 ST, xui32 PC, xui32 SP)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    mSelectedCount = mCurrSelectNum = 0;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect ST [%d], PC[%d], SP[%d]", (int)ST, (int)PC, (int)SP);
    ShmRtn r = sSelect(
        this, shmUID,
        [=](const EventPfTYPE& row, xi32) {
            // The stored cause is cut to 32 bits, so that it compares with an argument of that
            // width.
            return row.sysType == ST && (xui32)row.probableCause == PC && row.specialProblem == SP;
        },
        [this](const EventPfTYPE& row, xi32 id) {
            ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,sysType:0x%02X]", id,
                 (unsigned)row.probableCause, row.specialProblem, row.sysType);
            sFromRow(row);
        });
    sEnd("mSelect");
    return r;
}

// Leaves sysType out of the comparison, so rows that differ only in it all match. If two system
// types hold cause 5 with problem 1, both are selected and mSelectNext gives the second.
ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID* shmUID, xui32 PC, xui32 SP)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    mSelectedCount = mCurrSelectNum = 0;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect shmUID [%x], PC[%d], SP[%d]", (unsigned)(uintptr_t)shmUID, (int)PC,
         (int)SP);
    ShmRtn r = sSelect(
        this, shmUID,
        [=](const EventPfTYPE& row, xi32) { return (xui32)row.probableCause == PC && row.specialProblem == SP; },
        [this](const EventPfTYPE& row, xi32 id) {
            ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [Pc:0x%03X,SP:0x%02X]", id, (unsigned)row.probableCause,
                 row.specialProblem);
            sFromRow(row);
        });
    return sSelectEnd(r);
}

// Selects the single row at recvIdx. A negative index, one past the end or one without a row
// matches nothing and fails. The argument's type chooses the overload: a signed 32-bit value means
// a row index, an unsigned one an event id and an xui8 an event type, so a wrong type quietly
// searches for something else.
ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID* shmUID, xi32 recvIdx)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    mSelectedCount = mCurrSelectNum = 0;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect shmUID [%x], recvIdx [%d]", (unsigned)(uintptr_t)shmUID, (int)recvIdx);
    ShmRtn r = sSelect(
        this, shmUID, [=](const EventPfTYPE&, xi32 id) { return id == recvIdx; },
        [this](const EventPfTYPE& row, xi32 id) {
            ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,eventid:%d]", id,
                 (unsigned)row.probableCause, row.specialProblem, sI32(row.eventId));
            sFromRow(row);
        });
    return sSelectEnd(r);
}

ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID* shmUID, xui32 eventIdArg)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    mSelectedCount = mCurrSelectNum = 0;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect shmUID [%x], eventId [%d]", (unsigned)(uintptr_t)shmUID, (int)eventIdArg);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "HoldNum [%d], maxEleNum[%d]", (int)shmUID->mHoldNum, (int)shmUID->mMaxEleNum);
    // Only the low 32 bits of the stored id are compared, the same bits that sFromRow keeps.
    ShmRtn r = sSelect(
        this, shmUID, [=](const EventPfTYPE& row, xi32) { return (xui32)row.eventId == eventIdArg; },
        [this](const EventPfTYPE& row, xi32 id) {
            ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,eventid:%d]", id,
                 (unsigned)row.probableCause, row.specialProblem, sI32(row.eventId));
            sFromRow(row);
        });
    return sSelectEnd(r);
}

// Many rows can share an event type, so callers usually go on with mSelectNext after the first
// row.
ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID* shmUID, xui8 eventTypeArg)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    mSelectedCount = mCurrSelectNum = 0;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect shmUID [%x], eventType [%d]", (unsigned)(uintptr_t)shmUID,
         (int)eventTypeArg);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "HoldNum [%d], maxEleNum[%d]", (int)shmUID->mHoldNum, (int)shmUID->mMaxEleNum);
    ShmRtn r = sSelect(
        this, shmUID, [=](const EventPfTYPE& row, xi32) { return row.eventType == eventTypeArg; },
        [this](const EventPfTYPE& row, xi32 id) {
            ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,eventType:%d]", id,
                 (unsigned)row.probableCause, row.specialProblem, row.eventType);
            sFromRow(row);
            ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> eventType=[%d]", "mSelect", eventType);
        });
    if (r != shmRtn_Fail)
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> eventType=[%d]", "mSelect", eventType);
    return sSelectEnd(r);
}

ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID* shmUID, const xc8* printRefNumArg)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    // Tested before the counters are reset, so a null text leaves the previous selection in place.
    if (printRefNumArg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(printRefNum=null)");
        return shmRtn_Fail;
    }
    mSelectedCount = mCurrSelectNum = 0;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect shmUID [%x], printRefNum [%s]", (unsigned)(uintptr_t)shmUID,
         printRefNumArg);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "HoldNum [%d], maxEleNum[%d]", (int)shmUID->mHoldNum, (int)shmUID->mMaxEleNum);
    ShmRtn r = sSelect(
        this, shmUID,
        [=](const EventPfTYPE& row, xi32) {
            // The row's own reference, however short, must begin the text.
            return strncasecmp(row.printRefNum, printRefNumArg, strnlen(row.printRefNum, OAM_PRINT_REF_LEN - 1)) == 0;
        },
        [this](const EventPfTYPE& row, xi32 id) {
            ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,printRefNum:%s]", id,
                 (unsigned)row.probableCause, row.specialProblem, row.printRefNum);
            sFromRow(row);
            ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> printRefNum=[%s]", "mSelect", printRefNum);
        });
    if (r != shmRtn_Fail)
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> printRefNum=[%s]", "mSelect", printRefNum);
    return sSelectEnd(r);
}

ShmRtn SHM_FLT_EVENT_PROFILE::mSelectNext(EventPfShmUID* shmUID)
{
    // The shared frame handles position, lock and lookup; this callback runs under the lock and
    // copies the row while it cannot change.
    return sSelectNext(this, shmUID, [this](const EventPfTYPE& row, xi32 id) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,eventID:%d,lvl:%d,evtType:%d]", id,
             (unsigned)row.probableCause, row.specialProblem, sI32(row.eventId), row.alarmLevel, row.eventType);
        sFromRow(row);
    });
}

// Rewrites the first row with this cause and problem from the object. PC and SP only find the row:
// its own cause and problem are replaced by the object's too, so searching for cause 5 with an
// object that holds 7 turns that row into cause 7.
ShmRtn SHM_FLT_EVENT_PROFILE::mUpdate(EventPfShmUID* shmUID, xi32 PC, xi32 SP)
{
    sBegin("mUpdate");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sTextsFitFile("mUpdate"))
        return shmRtn_Fail;
    return sUpdateByCause(this, shmUID, PC, SP, [this](EventPfTYPE* row) { sToRow(row); });
}

ShmRtn SHM_FLT_EVENT_PROFILE::mUpdate(EventPfShmUID* shmUID, xi32 recvIdx)
{
    sBegin("mUpdate");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sTextsFitFile("mUpdate"))
        return shmRtn_Fail;
    // Reaches one row by its index, so it can address a duplicate that the update by cause would
    // pass over. The copy runs as a callback because the helper does the locking.
    return oamShmUpdateAt<Access>(this, shmUID, recvIdx, LOG_CRIT, MOD_APP, [this](EventPfTYPE* row) { sToRow(row); },
                                  [] { sEnd("mUpdate"); });
}

// Goes by cause and problem and frees the first match only; the overload below takes an index.
ShmRtn SHM_FLT_EVENT_PROFILE::mDelete(EventPfShmUID* shmUID, xi32 PC, xi32 SP)
{
    return sDeleteByCause(this, shmUID, PC, SP);
}

ShmRtn SHM_FLT_EVENT_PROFILE::mDelete(EventPfShmUID* shmUID, xi32 recvIdx)
{
    return sDeleteAt(this, shmUID, recvIdx);
}

// --- Threshold profiles --------------------------------------------------------------

SHM_FLT_THRESHOLD_PROFILE::SHM_FLT_THRESHOLD_PROFILE()
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "create class SHM_FLT_THRESHOLD_PROFILE");
    ULOG(LOG_DEB3, MOD_APP, kSrc, "find semId : semId[%d]", (int)semId);
    mSetZero();
    mSelectedCount = 0;
    mCurrSelectNum = 0;
    mIdx = 0;
}

SHM_FLT_THRESHOLD_PROFILE::~SHM_FLT_THRESHOLD_PROFILE()
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "delete class SHM_FLT_THRESHOLD_PROFILE");
}

// Clears the row fields and leaves the selection and mIdx alone, as in the event class.
void SHM_FLT_THRESHOLD_PROFILE::mSetZero()
{
    sysType = 0;
    probableCause = 0;
    specialProblem = 0;
    orderType = unitType = chgRptDstFlag = 0;
    criVal = majVal = minVal = 0;
    condType = 0;
    condVal = 0;
}

void SHM_FLT_THRESHOLD_PROFILE::sFromRow(const ProfileTYPE& r)
{
    // sysType and specialProblem keep their low 16 bits and probableCause its low 32; higher bits
    // of the stored values are dropped.
    sysType = (xui16)r.sysType;
    probableCause = (xui32)r.probableCause;
    specialProblem = (xui16)r.specialProblem;
    orderType = r.orderType;
    unitType = r.unitType;
    chgRptDstFlag = r.chgRptDstFlag;
    criVal = r.criVal;
    majVal = r.majVal;
    minVal = r.minVal;
    condType = r.condType;
    condVal = r.condVal;
}

// Writes all the fields, so the object must hold the complete profile before an insert or an
// update.
void SHM_FLT_THRESHOLD_PROFILE::sToRow(ProfileTYPE* r) const
{
    r->sysType = sysType;
    r->probableCause = probableCause;
    r->specialProblem = specialProblem;
    r->orderType = orderType;
    r->unitType = unitType;
    r->chgRptDstFlag = chgRptDstFlag;
    r->criVal = criVal;
    r->majVal = majVal;
    r->minVal = minVal;
    r->condType = condType;
    r->condVal = condVal;
}

ShmRtn SHM_FLT_THRESHOLD_PROFILE::mCreateTable(ProfileShmUID* shmUID)
{
    return sNullTable(shmUID) ? shmRtn_Fail : shmRtn_Success;
}

// Stores the object as a new row and rewrites the file. The fields are all numbers, so there is no
// text to check before locking. As with events, an existing row with the same cause is not looked
// for.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mInsert(ProfileShmUID* shmUID)
{
    sBegin("mInsert");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    if (!sLock())
        return shmRtn_Fail;
    xi32         id = -1;
    ProfileTYPE* row = oamShmTakeLowestFree<Access>(shmUID, &id, uTrue, LOG_DEB3, MOD_APP, "mInsert(mPreISet) Fail",
                                                    "mInsert Fail");
    // The failing path must release the lock as well.
    if (row == nullptr) {
        sUnlock();
        return shmRtn_Fail;
    }
    mIdx = id;
    sToRow(row);
    // Rewritten under the semaphore: two writers never truncate it at once.
    ShmRtn r = writeFile(shmUID);
    if (!sUnlock())
        return shmRtn_Fail;
    sEnd("mInsert");
    return r;
}

// Writes the whole table with the lock held by the caller, as for events, but to the threshold
// file.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::writeFile(ProfileShmUID* shmUID)
{
    sBegin("writeFile");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    const xc8 f = fieldSeparator[0];
    const xc8 l = lineSeparator;
    // 128: the longest line is 101 characters.
    auto format = [&](const ProfileTYPE* r, xc8* line, xsize_t size) {
        // Numbers are written as signed 32-bit values, so a stored limit of 0xFFFFFFFF appears as
        // -1. The last field is followed by the line separator and a newline.
        return snprintf(line, size, "%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c\n", (int)(xi32)r->sysType, f,
                        sI32(r->probableCause), f, (int)(xi32)r->specialProblem, f, r->orderType, f, r->unitType, f,
                        r->chgRptDstFlag, f, (int)(xi32)r->criVal, f, (int)(xi32)r->majVal, f, (int)(xi32)r->minVal,
                        f, r->condType, f, (int)(xi32)r->condVal, l);
    };
    ShmRtn rtn = oamShmWriteRows<128>(shmUID, kThresholdFile, kSrc, MOD_APP, LOG_MIN, format);
    if (rtn != shmRtn_Success)
        return rtn;
    sEnd("writeFile");
    return shmRtn_Success;
}

// Common end of the threshold selects, which differ only in match. Each of them resets the two
// counters before calling it, because sSelect appends to the list.
template <class Match>
ShmRtn SHM_FLT_THRESHOLD_PROFILE::sSelectBy(ProfileShmUID* shmUID, Match match)
{
    ShmRtn r = sSelect(this, shmUID, match, [this](const ProfileTYPE& row, xi32 id) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,CRI:%d,Maj:%d,Min:%d]", id,
             (unsigned)row.probableCause, row.specialProblem, (int)row.criVal, (int)row.majVal, (int)row.minVal);
        sFromRow(row);
    });
    return sSelectEnd(r);
}

// Accepts each held row, so mSelectNext can then walk the whole table in index order.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mSelect(ProfileShmUID* shmUID)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    mSelectedCount = mCurrSelectNum = 0;
    return sSelectBy(shmUID, [](const ProfileTYPE&, xi32) { return true; });
}

ShmRtn SHM_FLT_THRESHOLD_PROFILE::mSelect(ProfileShmUID* shmUID, xui32 ST, xui32 PC, xui32 SP)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    mSelectedCount = mCurrSelectNum = 0;
    // All three values must agree. The lambda copies them, so it does not depend on the caller's
    // variables.
    return sSelectBy(shmUID, [=](const ProfileTYPE& row, xi32) {
        return row.sysType == ST && (xui32)row.probableCause == PC && row.specialProblem == SP;
    });
}

// Ignores sysType, so one cause and problem can select rows of several system types.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mSelect(ProfileShmUID* shmUID, xui32 PC, xui32 SP)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    mSelectedCount = mCurrSelectNum = 0;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect shmUID [%x], PC[%d], SP[%d]", (unsigned)(uintptr_t)shmUID, (int)PC,
         (int)SP);
    ULOG(LOG_DEB3, MOD_APP, kSrc, "mSelect shmUID->mHoldNum [%d], shmUID->mMaxEleNum[%d]", (int)shmUID->mHoldNum,
         (int)shmUID->mMaxEleNum);
    return sSelectBy(shmUID, [=](const ProfileTYPE& row, xi32) {
        return (xui32)row.probableCause == PC && row.specialProblem == SP;
    });
}

// Selects at most one row; an index that holds none gives shmRtn_Fail.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mSelect(ProfileShmUID* shmUID, xi32 recvIdx)
{
    sBegin("mSelect");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    mSelectedCount = mCurrSelectNum = 0;
    return sSelectBy(shmUID, [=](const ProfileTYPE&, xi32 id) { return id == recvIdx; });
}

// Loads the next selected row into the object, replacing the fields of the one before it, so
// callers must use or copy those first.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mSelectNext(ProfileShmUID* shmUID)
{
    return sSelectNext(this, shmUID, [this](const ProfileTYPE& row, xi32 id) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,CRI:%d,Maj:%d,Min:%d]", id,
             (unsigned)row.probableCause, row.specialProblem, (int)row.criVal, (int)row.majVal, (int)row.minVal);
        sFromRow(row);
    });
}

// Finds the first row with this cause and problem and replaces all its fields, its own cause and
// problem included.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mUpdate(ProfileShmUID* shmUID, xi32 PC, xi32 SP)
{
    sBegin("mUpdate");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    return sUpdateByCause(this, shmUID, PC, SP, [this](ProfileTYPE* row) { sToRow(row); });
}

ShmRtn SHM_FLT_THRESHOLD_PROFILE::mUpdate(ProfileShmUID* shmUID, xi32 recvIdx)
{
    sBegin("mUpdate");
    if (sNullTable(shmUID))
        return shmRtn_Fail;
    // The helper finds the row, runs the copy under the lock and calls the last lambda to log the
    // end.
    return oamShmUpdateAt<Access>(this, shmUID, recvIdx, LOG_CRIT, MOD_APP, [this](ProfileTYPE* row) { sToRow(row); },
                                  [] { sEnd("mUpdate"); });
}

// Frees the first matching row and rewrites the threshold file. A selection made earlier keeps the
// freed index, and mSelectNext fails on it unless the row has been filled again.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mDelete(ProfileShmUID* shmUID, xi32 PC, xi32 SP)
{
    return sDeleteByCause(this, shmUID, PC, SP);
}

// Frees exactly the row at recvIdx, which is the way to remove one particular row among
// duplicates.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mDelete(ProfileShmUID* shmUID, xi32 recvIdx)
{
    return sDeleteAt(this, shmUID, recvIdx);
}
