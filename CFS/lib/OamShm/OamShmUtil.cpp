/*
 * Turns the threshold and event profile text files into rows of shared-memory tables, and supplies
 * the path, separator, trimming, number and semaphore helpers around that. The two load functions
 * hand sLoad a file name, a column count and a column function. It joins lines into a record up to
 * lineSeparator, takes a new row from the table, splits the record on fieldSeparator[0] and stores
 * each trimmed field by its position. The separators and semId are globals read as they stand at
 * the time of the call, so they must be set before loading or locking. sLoad itself does not call
 * oamShmLock.
 */
#include "CFS/lib/OamShm/OamShmUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "BASE/Util/USysV.h"
#include "CFS/OAMA/ACom/OaIfIni.h"
#include "CFS/OAMA/ACom/OaUtil.h"

xi32 semId = -1;
xc8  lineSeparator = DEFAULT_LINE_SEPARATOR;
// Loading splits on the first character only; the zeros after it keep the array a terminated
// string.
xc8  fieldSeparator[3] = {DEFAULT_FILED_SEPARATOR, 0, 0};

OamShmWriteFileHook oamShmWriteFileHook = nullptr;

namespace {

constexpr const char* kSrc = "OamShmUtil";
constexpr xsize_t     kLineBuf = 2048;
constexpr xsize_t     kRecordBuf = 4096;

// Shared by calls of osUtilEventType2Str that meet an unknown type.
xc8 gOsUtilStr[128];

// Builds the value digit by digit, counting a character that uHexDigit rejects as a zero digit.
// That is how the prefix drops out: "0x1F" goes 0, 0, 1, 31. Longer input keeps its low 32 bits.
xi32 sHexReading(const xc8* val)
{
    xui32 v = 0;
    for (const xc8* p = val; *p != 0; p++) {
        int d = uHexDigit((unsigned char)*p);
        v = v * 16 + (xui32)(d < 0 ? 0 : d);
    }
    return (xi32)v;
}

// A text field copied whole, cut to its width.
template <size_t N>
void sText(xc8 (&dst)[N], const xc8* src)
{
    snprintf(dst, N, "%s", src);
}

// Widened with its sign, as the file holds signed 32-bit values.
xui64 sNum64(const xc8* v)
{
    // 0xFFFFFFFF in the file is read as -1 and stored as 0xFFFFFFFFFFFFFFFF, while 1280 stays
    // 1280. A lookup key has to be widened in the same way to match.
    return (xui64)(xi64)chkNumVal(v);
}

// The case numbers are the column order of the file, so a new column also needs the count passed
// to sLoad raised. Columns read through chkNumVal may be hexadecimal. The casts keep only the low
// bits of a value: 300 in an 8-bit field becomes 44.
void sThresholdColumn(ProfileTYPE* r, int col, const xc8* v)
{
    switch (col) {
    case 0: r->sysType = (xui32)chkNumVal(v); break;
    case 1: r->probableCause = sNum64(v); break;
    case 2: r->specialProblem = (xui32)chkNumVal(v); break;
    case 3: r->orderType = (xui8)oaUtilAtol(v); break;
    case 4: r->unitType = (xui8)oaUtilAtol(v); break;
    case 5: r->chgRptDstFlag = (xui8)oaUtilAtol(v); break;
    case 6: r->criVal = (xui32)oaUtilAtol(v); break;
    case 7: r->majVal = (xui32)oaUtilAtol(v); break;
    case 8: r->minVal = (xui32)oaUtilAtol(v); break;
    case 9: r->condType = (xui8)oaUtilAtol(v); break;
    case 10: r->condVal = (xui32)oaUtilAtol(v); break;
    default: break;
    }
}

void sEventColumn(EventPfTYPE* r, int col, const xc8* v)
{
    // Reads v only when called, so text columns are never parsed as numbers.
    auto u8 = [v] { return (xui8)oaUtilAtol(v); };
    switch (col) {
    case 0: r->sysType = (xui32)chkNumVal(v); break;
    case 1: r->probableCause = sNum64(v); break;
    case 2: r->specialProblem = (xui32)chkNumVal(v); break;
    case 3: r->category = u8(); break;
    case 4: r->sysCompType = (xui16)oaUtilAtol(v); break;
    case 5: r->eventType = u8(); break;
    case 6: r->thresholdType = u8(); break;
    case 7: r->procType = u8(); break;
    case 8: sText(r->eventName, v); break;
    case 9: r->alarmLevel = u8(); break;
    case 10: r->procKeyFlag = u8(); break;
    case 11: r->infoFlag = u8(); break;
    case 12: r->swOverFlag = u8(); break;
    case 13: r->sysDownFlag = u8(); break;
    case 14: r->eventRptDstFlag = u8(); break;
    case 15: r->infoUpdateFlag = u8(); break;
    case 16: r->useOnlyPcFlag = u8(); break;
    case 17: r->logInhibit = u8(); break;
    case 18: r->msgInhibit = u8(); break;
    case 19: r->audInhibit = u8(); break;
    case 20: r->troubleTicketInhibit = u8(); break;
    case 21: r->alarmInhibit = u8(); break;
    case 22: r->mAlarmOccurType = u8(); break;
    case 23: sText(r->printRefNum, v); break;
    case 24: r->eventId = sNum64(v); break;
    case 25: sText(r->cause, v); break;
    case 26: sText(r->solution, v); break;
    default: break;
    }
}

void sLogThreshold(const ProfileTYPE& r)
{
    ULOG(LOG_DEB3, MOD_APP, kSrc,
         "insert data : Sys(0x%02X), PC(0x%03X), SP(0x%02X), Ord(%u), Unit(%u), CRF(%u), CRI(%u), MAJ(%u), MIN(%u), "
         "CONDT(%u), CONFV(%u)",
         r.sysType, (unsigned)r.probableCause, r.specialProblem, r.orderType, r.unitType, r.chgRptDstFlag, r.criVal,
         r.majVal, r.minVal, r.condType, r.condVal);
}

void sLogEvent(const EventPfTYPE& r)
{
    // The casts to 32 bits lose nothing for a loaded row, as sNum64 widened eventId from a 32-bit
    // value.
    ULOG(LOG_DEB3, MOD_APP, kSrc, "printRefNum[%s], eventId[%d,0x%08x], cause[%s], solution[%s]", r.printRefNum,
         (int)r.eventId, (unsigned)r.eventId, r.cause, r.solution);
}

// Reads the profile file record by record into rows taken by search.
template <class X, class Fill, class Log>
ShmRtn sLoad(GenShmUId<X>* pTbl, const xc8* fileName, const xc8* setFailFmt, int columns, Fill fill, Log logRow)
{
    xc8 path[512];
    // Checked before the table pointer, so with both missing the log names the file problem.
    if (!oamShmDataFilePath(fileName, path, sizeof(path))) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "file open error: name(%s) e(%s)", fileName,
             getenv("JQ_HOME") == nullptr ? "JQ_HOME is not set" : "path too long");
        return shmRtn_Fail;
    }
    if (pTbl == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pTbl=null)");
        return shmRtn_Fail;
    }
    FILE* fp = fopen(path, "r");
    if (fp == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "file open error: name(%s) e(%s)", path, strerror(errno));
        return shmRtn_Fail;
    }
    xc8     line[kLineBuf];
    xc8     record[kRecordBuf];
    xsize_t used = 0;
    bool    cutLogged = false;
    record[0] = 0;
    int stored = 0;
    // fgets returns at most 2047 characters, so a long line arrives in pieces and a record may
    // also span several lines; both are joined here. Text after the last separator in the file
    // never becomes a row.
    while (fgets(line, sizeof(line), fp) != nullptr) {
        xsize_t len = strlen(line);
        if (used + len >= sizeof(record)) {
            // Nothing beyond the record buffer: keep what fits.
            if (!cutLogged)
                ULOG(LOG_MIN, MOD_APP, kSrc, "record too long: cut at %d characters", (int)sizeof(record) - 1);
            cutLogged = true;
            // Once the record is full, used is 4095 and len becomes 0, so further pieces are read
            // but add nothing until the separator turns up.
            len = sizeof(record) - 1 - used;
        }
        memcpy(record + used, line, len);
        used += len;
        record[used] = 0;
        // Searches the piece just read, not the record, because a cut record may have lost its
        // separator and would otherwise never end.
        if (strchr(line, lineSeparator) == nullptr)
            continue;
        // Can be null for a cut record, which is then used as far as it goes.
        xc8* end = strchr(record, lineSeparator);
        if (end != nullptr)
            *end = 0;
        xi32 uid = 0;
        X*   row = nullptr;
        // The row is taken before the fields are split. On failure the rows stored so far stay in
        // the table, so the caller has to discard it; stored is then the zero-based number of the
        // record that failed.
        if (!pTbl->mPreSet(&uid, &row)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, setFailFmt, stored, errorData.string);
            fclose(fp);
            return shmRtn_Fail;
        }
        xc8* rest = record;
        int  col = 0;
        // Stops at whichever ends first, the fields or the columns: surplus fields are ignored,
        // and columns missing at the end are not written.
        for (xc8* f = oamShmNextField(&rest, fieldSeparator[0]); f != nullptr && col < columns;
             f = oamShmNextField(&rest, fieldSeparator[0]), col++)
            fill(row, col, lTrim(rTrim(f)));
        logRow(*row);
        stored++;
        used = 0;
        record[0] = 0;
        cutLogged = false;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "load FileData OK : Hold Num is [%d]", (int)pTbl->mHoldNum);
    fclose(fp);
    return shmRtn_Success;
}

} // namespace

xc8 getLineSeparator()
{
    xc8* v = nullptr;
    // An empty value must not get through: strchr finds the terminating zero in any string, so a
    // separator of 0 would end a record at each piece read.
    if (oaIfIniGetGeneralValue("LINE_SEPARATOR", &v) != oaRtnSuccess || v == nullptr || v[0] == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "get Line Separator fail.[DEFAULT_LINE_SEPARATOR](ret=%c)",
             DEFAULT_LINE_SEPARATOR);
        return DEFAULT_LINE_SEPARATOR;
    }
    return v[0];
}

xc8 getFieldSeparator()
{
    xc8* v = nullptr;
    // A separator of 0 would send the skipping loop of oamShmNextField past the end of the text,
    // hence the test for an empty value.
    if (oaIfIniGetGeneralValue("FILED_SEPARATOR", &v) != oaRtnSuccess || v == nullptr || v[0] == 0) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "use default[DEFAULT_FILED_SEPARATOR](ret=%c)", DEFAULT_FILED_SEPARATOR);
        return DEFAULT_FILED_SEPARATOR;
    }
    return v[0];
}

// Shortens the text in place, so it needs a writable buffer. Semicolons go as well as blanks: "70
// ;\n" becomes "70".
xc8* rTrim(xc8* str)
{
    if (str == nullptr)
        return str;
    for (xsize_t n = strlen(str); n > 0; n--) {
        xc8 c = str[n - 1];
        if (c != ' ' && c != '\t' && c != ';' && c != '\n')
            break;
        str[n - 1] = 0;
    }
    return str;
}

// Moves the start and not the text, so the result points into the caller's buffer and must not be
// freed by itself.
xc8* lTrim(xc8* str)
{
    if (str == nullptr)
        return str;
    xsize_t n = strlen(str);
    for (xsize_t i = 0; i + 1 < n; i++) {
        if (str[i] != ' ' && str[i] != '\t')
            return str + i;
    }
    return str;
}

xi32 chkNumVal(const xc8* val)
{
    if (val == nullptr)
        return 0;
    // The prefix is looked for anywhere in the text, so leading blanks do not hide it. Without it,
    // "10" is decimal ten, whereas hex2Dec reads the same text as 16.
    if (strstr(val, "0x") != nullptr || strstr(val, "0X") != nullptr)
        return sHexReading(val);
    return (xi32)(xui32)oaUtilAtol(val);
}

xi32 hex2Dec(const xc8* val)
{
    return val == nullptr ? 0 : sHexReading(val);
}

// Known types give string constants. The text for an unknown one lasts only until the next unknown
// type overwrites it.
const xc8* osUtilEventType2Str(FltEventType eventType)
{
    switch (eventType) {
    case fltEventTypeAlarm: return "fltEventTypeAlarm";
    case fltEventTypeFault: return "fltEventTypeFault";
    case fltEventTypeStatus: return "fltEventTypeStatus";
    default:
        snprintf(gOsUtilStr, sizeof(gOsUtilStr), "Unknown(%d)", (int)eventType);
        return gOsUtilStr;
    }
}

Boolean oamShmDataFilePath(const xc8* fileName, xc8* path, xsize_t size)
{
    // Never a relative path: without JQ_HOME there is no data file.
    const xc8* home = getenv("JQ_HOME");
    if (home == nullptr || fileName == nullptr || path == nullptr)
        return uFalse;
    // snprintf returns the length it needed, so n equal to size already means the last character
    // was lost. On uFalse the path may hold a cut name and must not be used.
    int n = snprintf(path, size, "%s/COMMON/data/%s", home, fileName);
    return n >= 0 && (xsize_t)n < size ? uTrue : uFalse;
}

FILE* oamShmOpenDataFile(const xc8* fileName)
{
    xc8 path[512];
    if (!oamShmDataFilePath(fileName, path, sizeof(path)))
        return nullptr;
    // Opening asks for truncation, so the old content is given up before the caller writes
    // anything.
    int   fd = uLogOpenOwn(path, O_WRONLY | O_TRUNC);
    FILE* fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
    // After a successful fdopen the stream owns the descriptor, and fclose by the caller closes
    // both; only when fdopen fails is it closed here.
    if (fp == nullptr && fd >= 0)
        close(fd);
    // The buffer has to be set before the first output on the stream; 1 << 16 is 65536 bytes.
    if (fp != nullptr)
        setvbuf(fp, nullptr, _IOFBF, 1 << 16);
    // Called after a successful open and before the caller's first write, with the bare file name
    // and not the full path.
    if (fp != nullptr && oamShmWriteFileHook != nullptr)
        oamShmWriteFileHook(fileName);
    return fp;
}

// Cuts fields out of the buffer in place. A run of separators counts as one, so "1##2#" gives "1",
// "2" and then null. An empty column therefore shifts the later ones down and has to be written as
// a value such as 0. At the end the rest pointer stays on the terminating zero, so further calls
// return null too.
xc8* oamShmNextField(xc8** ppRest, xc8 sep)
{
    xc8* p = *ppRest;
    if (p == nullptr)
        return nullptr;
    while (*p == sep)
        p++;
    if (*p == 0) {
        *ppRest = p;
        return nullptr;
    }
    xc8* start = p;
    while (*p != 0 && *p != sep)
        p++;
    if (*p == sep)
        *p++ = 0;
    *ppRest = p;
    return start;
}

ShmRtn oamShmLoadThresholdPf(ProfileShmUID* pTbl)
{
    return sLoad(pTbl, "FLT_THRESHOLD_PROFILE.data", "pInfo.pPfshmUID->mSet(%d) Fail. err(%s)", 11,
                 sThresholdColumn, sLogThreshold);
}

ShmRtn oamShmLoadEventPf(EventPfShmUID* pTbl)
{
    return sLoad(pTbl, "FLT_EVENT_PROFILE.data", "shmUID->mSet(%d) Fail. err(%s)", 27, sEventColumn, sLogEvent);
}

// uTrue means the pointer is null and the caller has to give up; src is the caller's name for the
// log.
Boolean oamShmNullTable(const void* shmUID, const xc8* src)
{
    if (shmUID != nullptr)
        return uFalse;
    ULOG(LOG_MIN, MOD_LIBOAMA, src, "invalid parameter(shmUID=null)");
    return uTrue;
}

// After uTrue, each way out of the caller has to pass through oamShmUnlock, or other processes
// stay blocked. After uFalse the lock is not held.
Boolean oamShmLock(const xc8* src)
{
    if (uSemLock(semId) < 0) {
        ULOG(LOG_MIN, MOD_APP, src, "uSemLock() is fail");
        return uFalse;
    }
    return uTrue;
}

Boolean oamShmUnlock(const xc8* src)
{
    if (uSemUnlock(semId) < 0) {
        ULOG(LOG_MIN, MOD_APP, src, "uSemUnlock() is fail");
        return uFalse;
    }
    return uTrue;
}
