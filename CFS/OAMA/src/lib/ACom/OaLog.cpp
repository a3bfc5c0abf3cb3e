/*
 * Keeps a fixed table of LOG_MAX_FD log files in which one index ties a file name to its
 * descriptor. A slot has to be named before it can be opened, and opened before it can be written;
 * -1 in the descriptor array marks a slot with nothing open. Text passes from mWriteStr to mWrite,
 * which first moves a file that has outgrown its limit aside under an .old name and reopens the
 * slot. Failures are reported as uFalse together with a ULOG line.
 */
#include "CFS/OAMA/ACom/OaLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "BASE/Util/ULog.h"

namespace {

constexpr const char* kSrc = "OaLog";

// The longest dump: header, two pointers, 256 slot lines with 254-character
// names and 10-digit numbers, the closing rule.
constexpr xsize_t kSlotLineMax = sizeof("mFdArr[255](-2147483648) mFileNameArr[255]()\n") + OA_LOG_NAME_SIZE;
constexpr xsize_t kDumpMax = 256 + LOG_MAX_FD * kSlotLineMax;
// Shared by all mPrintInfo calls that pass no buffer, so a later dump overwrites an earlier one.
xc8               sDump[kDumpMax];
constexpr const char kRule[] = "----------------------------------------------------------------";
// 64 dashes plus the terminating zero. The rule belongs to the fixed text that the 256 in kDumpMax
// has to cover.
static_assert(sizeof(kRule) == 65);

// Logs entry when built and exit when destroyed, so each early return of a method still gets its
// <END> line. Only the pointer is kept, so the name must outlive the object; the callers pass
// string literals.
struct Trace {
    const char* mFn;
    explicit Trace(const char* fn) : mFn(fn) { ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", mFn); }
    ~Trace() { ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", mFn); }
};

} // namespace

OaLog::OaLog()
{
    mIsValid = uTrue;
    mThis = this;
    for (xui32 i = 0; i < LOG_MAX_FD; i++) {
        mFdArr[i] = -1;
        mFileNameArr[i][0] = 0;
    }
}

// Closes what is still open. Slots at -1 are skipped because mCloseLogFile would return uFalse for
// a named slot that is already closed.
OaLog::~OaLog()
{
    for (xui32 i = 0; i < LOG_MAX_FD; i++) {
        if (mFdArr[i] < 0)
            continue;
        // Saved for the message below, since mCloseLogFile sets the entry to -1.
        xi32 fd = mFdArr[i];
        if (!mCloseLogFile(i))
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::~OaLog> mCloseLogFile(%d,%d,%s) Fail.", (int)i, (int)fd,
                 mFileNameArr[i]);
    }
    mIsValid = uFalse;
    mThis = nullptr;
    memset(mFdArr, 0, sizeof(mFdArr));
    memset(mFileNameArr, 0, sizeof(mFileNameArr));
}

Boolean OaLog::mSetLogFileName(xui32 idx, const xc8* filename)
{
    Trace t("OaLog::mSetLogFileName");
    if (idx >= LOG_MAX_FD) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mSetLogFileName> FD idx(%d) >= LOG_MAX_FD(%d)", (int)idx,
             (int)LOG_MAX_FD);
        return uFalse;
    }
    if (filename == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mSetLogFileName> filename is NULL");
        return uFalse;
    }
    // The bound leaves at most OA_LOG_NAME_SIZE - 2 characters of the name; a longer one is cut
    // and still returns uTrue. An open descriptor is not touched, so a new name takes effect at
    // the next open.
    snprintf(mFileNameArr[idx], OA_LOG_NAME_SIZE - 1, "%s", filename);
    return uTrue;
}

Boolean OaLog::mOpenLogFile(xui32 idx, Boolean isAppend)
{
    Trace t("OaLog::mOpenLogFile");
    if (idx >= LOG_MAX_FD) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mOpenLogFile> FD idx(%d) >= LOG_MAX_FD(%d)", (int)idx,
             (int)LOG_MAX_FD);
        return uFalse;
    }
    if (mFileNameArr[idx][0] == 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mOpenLogFile> LogFileName is Not set.");
        return uFalse;
    }
    // Access is always read and write; isAppend only adds O_APPEND, which makes the system place
    // each write at the end of the file.
    int fd = uLogOpenOwn(mFileNameArr[idx], O_RDWR | (isAppend ? O_APPEND : 0));
    if (fd < 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mOpenLogFile> %s open fail", mFileNameArr[idx]);
        return uFalse;
    }
    // Stored only after a successful open, so a failed one leaves the entry as it was.
    mFdArr[idx] = fd;
    ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "OaLog::mOpenLogFile> Idx(%d) Filename(%s) FD(%d) opened", (int)idx,
         mFileNameArr[idx], fd);
    return uTrue;
}

// The stamp and the text are two separate mWrite calls. The size check therefore runs for each,
// and the text can land in a new file while its stamp went to the old one. If the stamp fails, the
// text is not tried.
Boolean OaLog::mWriteStr(xui32 idx, const xc8* str, Boolean withTimeStamp)
{
    Trace t("OaLog::mWriteStr");
    if (idx >= LOG_MAX_FD) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mWriteStr> FD idx(%d) >= LOG_MAX_FD(%d)", (int)idx, (int)LOG_MAX_FD);
        return uFalse;
    }
    if (str == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mWriteStr> str is NULL");
        return uFalse;
    }
    if (withTimeStamp) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        struct tm lt;
        time_t    sec = tv.tv_sec;
        localtime_r(&sec, &lt);
        xc8 stamp[64];
        // The stamp begins with a newline, so each stamped text starts its own line. January 2,
        // 03:04:05 and 6 microseconds gives "0102 03:04:05.000006 ", 22 characters with the
        // newline, well within the 64.
        int n = snprintf(stamp, sizeof(stamp), "\n%02d%02d %02d:%02d:%02d.%06ld ", lt.tm_mon + 1, lt.tm_mday,
                         lt.tm_hour, lt.tm_min, lt.tm_sec, (long)tv.tv_usec);
        if (!mWrite(idx, stamp, (xui32)n)) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mWriteStr> mWrite(%d,%p,%d) fail.", (int)idx, (const void*)stamp,
                 n);
            return uFalse;
        }
    }
    xui32 len = (xui32)strlen(str);
    if (!mWrite(idx, str, len)) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mWriteStr> mWrite(%d,%p,%d) fail.", (int)idx, (const void*)str,
             (int)len);
        return uFalse;
    }
    return uTrue;
}

Boolean OaLog::mWrite(xui32 idx, const xc8* buff, xui32 buffLen)
{
    Trace t("OaLog::mWrite");
    if (idx >= LOG_MAX_FD) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mWrite> FD idx(%d) exceed LOG_MAX_FD(%d)", (int)idx, (int)LOG_MAX_FD);
        return uFalse;
    }
    if (buff == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mWriteStr> buff is NULL");
        return uFalse;
    }
    struct stat st;
    // Size is checked before the write, so a file may pass OA_LOG_MAX_SIZE by the last write and
    // is moved at the next one. A closed slot skips this and fails in write() below.
    if (mFdArr[idx] >= 0 && fstat(mFdArr[idx], &st) == 0 && st.st_size > OA_LOG_MAX_SIZE) {
        close(mFdArr[idx]);
        mFdArr[idx] = -1;
        xc8 oldName[OA_LOG_NAME_SIZE + 8];
        snprintf(oldName, sizeof(oldName), "%s.old", mFileNameArr[idx]);
        // One older generation is kept: the previous .old file goes before the current one takes
        // its name.
        unlink(oldName);
        // ENOENT means that the log was already removed or renamed from outside; there is nothing
        // to keep, so the slot is simply reopened. After another error the slot stays at -1 until
        // mOpenLogFile succeeds.
        if (rename(mFileNameArr[idx], oldName) != 0 && errno != ENOENT) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mWriteStr> rename(%s, %s):: err=%s", mFileNameArr[idx], oldName,
                 strerror(errno));
            return uFalse;
        }
        // Append mode keeps whatever another writer may already have put under this name.
        if (!mOpenLogFile(idx, uTrue)) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mWrite> mOpenLogFile(%d) fail.", (int)idx);
            return uFalse;
        }
    }
    ssize_t w = write(mFdArr[idx], buff, buffLen);
    if (w < 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mWrite> write(mFdArr[%d][%d],%p,%d) fail. err(%s)", (int)idx,
             (int)mFdArr[idx], (const void*)buff, (int)buffLen, strerror(errno));
        return uFalse;
    }
    return uTrue;
}

Boolean OaLog::mCloseLogFile(xui32 idx)
{
    Trace t("OaLog::mCloseLogFile");
    if (idx >= LOG_MAX_FD) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "OaLog::mCloseLogFile> FD idx(%d) >= LOG_MAX_FD(%d)", (int)idx,
             (int)LOG_MAX_FD);
        return uFalse;
    }
    if (mFdArr[idx] < 0) {
        // A slot that was never named counts as closed without complaint; a named one that is not
        // open returns uFalse.
        if (mFileNameArr[idx][0] == 0)
            return uTrue;
        ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "OaLog::mCloseLogFile> %s is already closed", mFileNameArr[idx]);
        return uFalse;
    }
    close(mFdArr[idx]);
    mFdArr[idx] = -1;
    return uTrue;
}

xui32 OaLog::mPrintInfo(xc8* oBuff)
{
    // A caller's buffer is taken to hold the whole dump; the module's own
    // is bounded by its size.
    xc8*    out = oBuff != nullptr ? oBuff : sDump;
    xsize_t room = oBuff != nullptr ? (xsize_t)-1 / 2 : sizeof(sDump);
    xsize_t n = 0;
    auto    put = [&](const char* fmt, auto... args) {
        if (n >= room)
            return;
        // snprintf returns the length it wanted, so n moves only by what fitted. With 10 bytes
        // left and a text of 15, 9 characters and the zero are written and n grows by 9. This
        // keeps n below room and the dump terminated.
        int w = snprintf(out + n, room - n, fmt, args...);
        if (w > 0)
            n += (xsize_t)w < room - n ? (xsize_t)w : room - n - 1;
    };
    put("%s", "\n----------------------- OaLog -------------------------\n");
    put("mIsValid[%s]\n", mIsValid ? "YES" : "NO");
    put("THIS[%p] mThis[%p]\n", (const void*)this, (const void*)mThis);
    for (xui32 i = 0; i < LOG_MAX_FD; i++)
        put("mFdArr[%d](%d) mFileNameArr[%d](%s)\n", (int)i, (int)mFdArr[i], (int)i, mFileNameArr[i]);
    put("%s", kRule);
    // Length of the dump without its terminating zero.
    return (xui32)n;
}
