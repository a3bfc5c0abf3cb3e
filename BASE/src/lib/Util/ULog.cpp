// The process log: state, the line writer and its small companions, and the
// control words that change the level word and module mask at run time.
#include "BASE/Util/ULog.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULogNet.h"
#include "BASE/Util/ULogTally.h"
#include "BASE/Util/USipMask.h"

unsigned int g_logLev = 0;
unsigned int g_procMask = 0xFFFFFFFF;
int          g_logSize = 4000000;
int          m_bkupNo = 1;
char         g_destFile[128] = "./temp.log";
char         m_msgFile[128] = "";
char         g_destAddr[128] = "localhost";
int          m_portNum = 0;
char         g_blkName[256] = "";
int          g_instId = 0;
unsigned int m_seqNo = 0;
char         m_tag[80] = "";
char         m_defTag[80] = "";
int          m_destFd = -1;
int          m_msgFd = -1;
// -1, not 0, means no client: a daemon that closed stdin may get the socket
// as descriptor 0.
int          m_netFd = -1;
Boolean      bLogNetFlag = uFalse;

ULogTimeFn  g_logTimeFn = nullptr;
ULogWriteFn g_logWriteFn = nullptr;

KeywordInfo m_keyword[ULOG_KEYWORD_NUM] = {
    {"INFO", 0x100, ULOG_LOGLEVEL},       {"WARN", 0x200, ULOG_LOGLEVEL},
    {"MIN", 0x400, ULOG_LOGLEVEL},        {"MAJ", 0x800, ULOG_LOGLEVEL},
    {"CRIT", 0x1000, ULOG_LOGLEVEL},      {"DEB0", 0x10000, ULOG_LOGLEVEL},
    {"DEB1", 0x20000, ULOG_LOGLEVEL},     {"DEB2", 0x40000, ULOG_LOGLEVEL},
    {"DEB3", 0x80000, ULOG_LOGLEVEL},     {"MSGHD", 0x100000, ULOG_LOGLEVEL},
    {"MSGBD", 0x200000, ULOG_LOGLEVEL},   {"SEQNO", 0x10, ULOG_LOGLEVEL},
    {"YEAR", 0x20, ULOG_LOGLEVEL},        {"DATE", 0x40, ULOG_LOGLEVEL},
    {"ONCEOPEN", 0x80, ULOG_LOGLEVEL},    {"FILE", 0x1, ULOG_LOGLEVEL},
    {"NET", 0x2, ULOG_LOGLEVEL},          {"TTY", 0x4, ULOG_LOGLEVEL},
    {"APP", 0x1, ULOG_PROCMASK},          {"LIBBK", 0x10, ULOG_PROCMASK},
    {"LIBHA", 0x20, ULOG_PROCMASK},       {"LIBPS", 0x2, ULOG_PROCMASK},
    {"LIBAP", 0x4, ULOG_PROCMASK},        {"LIBIPCA", 0x8, ULOG_PROCMASK},
    {"LIBXML", 0x40, ULOG_PROCMASK},      {"LIBPD", 0x100, ULOG_PROCMASK},
    {"LIBNCFG", 0x80, ULOG_PROCMASK},     {"LIBOAMA", 0x200, ULOG_PROCMASK},
    {"LIBOAMM", 0x400, ULOG_PROCMASK},    {"LIBCSM", 0x800, ULOG_PROCMASK},
    {"LIBCFG", 0x1000, ULOG_PROCMASK},    {"LIBPSM", 0x2000, ULOG_PROCMASK},
    {"LIBGS", 0x4000, ULOG_PROCMASK},     {"LIBCTF", 0x8000, ULOG_PROCMASK},
    {"LIBDBIF", 0x10000, ULOG_PROCMASK},  {"LIBPDNS", 0x20000, ULOG_PROCMASK},
    {"LIBXDI", 0x40000, ULOG_PROCMASK},   {"LIBMMS", 0x80000, ULOG_PROCMASK},
    {"LIBCE", 0x100000, ULOG_PROCMASK},   {"STK", 0x102, ULOG_PROCMASK},
    {"", 0, ULOG_LOGLEVEL},
};

namespace {

// Line buffer: an 80-byte datagram header, then the line.
constexpr int kBufSize = 100000;
constexpr int kHdrSize = 80;
// Prefix and text of one line; the newline and terminator follow.
constexpr int kLineMax = 99916;
// Room for "<path>.old.<n>" of any path the log variables can hold.
constexpr int kPathSize = 4096 + 32;

// Line counter of uLogNet, kept apart from m_seqNo.
unsigned int seqNo = 0;

char resultStream[1024];

// Failures of the writers never go through the log itself.
__attribute__((format(printf, 1, 2))) void uLogTtyPrint(const char* fmt, ...)
{
    if (!isatty(1))
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

// Appends to the line at p (n characters so far), never past kLineMax.
__attribute__((format(printf, 3, 4))) int uLogAppend(char* p, int n, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(p + n, kLineMax + 1 - n, fmt, ap);
    va_end(ap);
    if (r > 0)
        n += r;
    return n > kLineMax ? kLineMax : n;
}

int uLogAppendV(char* p, int n, const char* fmt, va_list ap)
{
    int r = vsnprintf(p + n, kLineMax + 1 - n, fmt ? fmt : "", ap);
    if (r > 0)
        n += r;
    return n > kLineMax ? kLineMax : n;
}

void uLogTime(struct tm* pLocal, long* pUsec)
{
    if (g_logTimeFn) {
        g_logTimeFn(pLocal, pUsec);
        return;
    }
    timeval tv;
    gettimeofday(&tv, nullptr);
    time_t sec = tv.tv_sec;
    localtime_r(&sec, pLocal);
    *pUsec = tv.tv_usec;
}

// First four digits of the six-digit microseconds: units of 100 us.
void uLogFrac(long usec, char* frac, size_t size)
{
    snprintf(frac, size, "%06ld", usec);
    frac[4] = '\0';
}

const char* uLogLevTag(unsigned int lev)
{
    switch (lev) {
    case LOG_INFO:  return "INF";
    case LOG_WARN:  return "WAR";
    case LOG_MIN:   return "MIN";
    case LOG_MAJ:   return "MAJ";
    case LOG_CRIT:  return "CRI";
    case LOG_DEB0:  return "DB0";
    case LOG_DEB1:  return "DB1";
    case LOG_DEB2:  return "DB2";
    case LOG_DEB3:  return "DB3";
    case LOG_MSGHD: return "MHD";
    case LOG_MSGBD: return "MBD";
    default:        return "???";
    }
}

// The receiver reads only up to the terminator; the rest is zeroed so that
// byte 79 is always 0 and no stack garbage leaves the process. A block name
// is cut at 64 characters so that the link mark always fits.
void uLogHeader(char* buf, char mark)
{
    memset(buf, 0, kHdrSize);
    snprintf(buf, kHdrSize, "%.64s_%d %c", g_blkName, g_instId, mark);
}

void uLogHeaderText(char* buf, const char* text)
{
    memset(buf, 0, kHdrSize);
    snprintf(buf, kHdrSize, "%s", text ? text : "");
}

// Shifts path -> .old -> .old.2 ... -> .old.<m_bkupNo>. False when a rename
// fails for another reason than a missing source.
bool uLogRotate(const char* path)
{
    char src[kPathSize];
    char dst[kPathSize];
    int  n = m_bkupNo < 1 ? 1 : m_bkupNo;
    for (int c = n; c >= 1; --c) {
        if (c == 1)
            snprintf(dst, sizeof(dst), "%s.old", path);
        else
            snprintf(dst, sizeof(dst), "%s.old.%d", path, c);
        if (c == 1)
            snprintf(src, sizeof(src), "%s", path);
        else if (c == 2)
            snprintf(src, sizeof(src), "%s.old", path);
        else
            snprintf(src, sizeof(src), "%s.old.%d", path, c - 1);
        unlink(dst);
        if (rename(src, dst) != 0 && errno != ENOENT) {
            uLogTtyPrint("rename(%s, %s):: err=%s\n", src, dst, strerror(errno));
            return false;
        }
    }
    return true;
}

// Told once on stderr and again with the next line that reaches a log.
char sRefusedNote[320];

int uLogOpenOwnImpl(const char* path, int flags)
{
    int acc = flags & O_ACCMODE;
    int how = acc == O_RDONLY ? O_RDONLY : (acc | O_CREAT | (flags & O_APPEND));
    int fd = open(path, how | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
    if (fd >= 0) {
        struct stat st;
        // A second name would be a hard link planted to some file of ours.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
            // Truncated only now: O_TRUNC at open would empty a file that
            // the checks then refuse.
            if (acc != O_RDONLY && (flags & O_TRUNC) && ftruncate(fd, 0) != 0) {
                close(fd);
                return -1;
            }
            return fd;
        }
        close(fd);
    } else if (errno != ELOOP && errno != ENXIO) {
        // Missing folder and the like: an open failure, not a planted file.
        return -1;
    }
    // Once per path: a refused file would be refused at every line.
    static char sRefused[256];
    if (strncmp(sRefused, path, sizeof(sRefused) - 1) != 0) {
        snprintf(sRefused, sizeof(sRefused), "%s", path);
        fprintf(stderr, "[uLog] \"%s\" is not a regular file of this user: not written\n", path);
        snprintf(sRefusedNote, sizeof(sRefusedNote),
                 "[uLog] \"%.255s\" was not a regular file of this user: not written\n", path);
    }
    errno = EPERM;
    return -1;
}

bool uLogOverLimit(int fd)
{
    // A negative limit means no rotation at all.
    if (g_logSize < 0)
        return false;
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_size > g_logSize;
}

void uLogOpenFailed(const char* path)
{
    int err = errno;
    uLogTtyPrint("[uLogGen] (%s, %d) open(\"%s\") fail::errno=%d(%s)\n", "ULog", __LINE__, path, err,
                 strerror(err));
}

// Opens *pFd when closed and rotates an oversized file once; a fresh file
// is never tested again, so the writer cannot loop. False when a rotation
// rename failed (the descriptor is then closed).
bool uLogFileReady(const char* path, int* pFd)
{
    for (bool rotated = false;; rotated = true) {
        if (*pFd < 0) {
            *pFd = uLogOpenOwnImpl(path, O_WRONLY | O_APPEND);
            if (*pFd < 0) {
                uLogOpenFailed(path);
                return true;
            }
        }
        if (rotated || !uLogOverLimit(*pFd))
            return true;
        close(*pFd);
        *pFd = -1;
        if (!uLogRotate(path))
            return false;
    }
}

// A descriptor kept open between lines: the file it was opened on, its size
// counted from the bytes written and the second its path was last looked at.
// Another writer's lines and a rotation or replacement by someone else are
// seen at that look, at most once a second and before every rotation.
struct ULogKept {
    int       fd = -1;  // the descriptor this record describes
    dev_t     dev = 0;
    ino_t     ino = 0;
    long long size = 0;
    long      second = -1;
};

ULogKept sKeptDest;
ULogKept sKeptMsg;

// Lines held for a kept descriptor while batching is on. len grows only
// after the bytes are in place, so a signal handler that flushes sees whole
// lines.
constexpr int kBatchSize = 64 * 1024;
struct ULogBatch {
    int  fd = -1;  // the descriptor the held bytes are for
    int  len = 0;
    char buf[kBatchSize];
};

ULogBatch             sBatchDest;
ULogBatch             sBatchMsg;
volatile sig_atomic_t sBatchOn = 0;
bool                  sBatchAtExit = false;

ssize_t uLogWriteFd(int fd, const char* p, size_t n)
{
    return g_logWriteFn ? g_logWriteFn(fd, p, n) : write(fd, p, n);
}

// Writes what b holds when its descriptor is still the kept one (curFd): a
// descriptor closed behind the log's back may have been reused.
void uLogBatchWrite(ULogBatch* b, int curFd)
{
    int len = b->len;
    std::atomic_signal_fence(std::memory_order_acquire);
    if (len > 0 && b->fd >= 0 && b->fd == curFd) {
        const char* p = b->buf;
        size_t      left = (size_t)len;
        while (left > 0) {
            ssize_t w = uLogWriteFd(b->fd, p, left);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            p += w;
            left -= (size_t)w;
        }
    }
    b->len = 0;
}

void uLogFlushAll()
{
    int e = errno;
    uLogBatchWrite(&sBatchDest, m_destFd);
    uLogBatchWrite(&sBatchMsg, m_msgFd);
    errno = e;
}

ULogBatch* uLogBatchOf(const ULogKept* k)
{
    return k == &sKeptDest ? &sBatchDest : k == &sKeptMsg ? &sBatchMsg : nullptr;
}

// Before the kept file is looked at, closed or rotated.
void uLogKeptFlush(const ULogKept* k)
{
    if (ULogBatch* b = uLogBatchOf(k); b != nullptr && b->len > 0)
        uLogFlushAll();
}

// A number that changes with every second of the line's time.
long uLogSecond(const struct tm& t)
{
    return ((((long)t.tm_year * 400 + t.tm_yday) * 24 + t.tm_hour) * 60 + t.tm_min) * 60 + t.tm_sec;
}

bool uLogOverLimit(long long size)
{
    return g_logSize >= 0 && size > g_logSize;
}

// True while the path still names the kept file; its size is then taken.
bool uLogKeptLook(const char* path, ULogKept* k)
{
    struct stat st;
    if (lstat(path, &st) != 0 || st.st_dev != k->dev || st.st_ino != k->ino)
        return false;
    k->size = st.st_size;
    return true;
}

void uLogKeptDrop(int* pFd, ULogKept* k)
{
    uLogKeptFlush(k);
    close(*pFd);
    *pFd = -1;
    k->fd = -1;
}

// uLogFileReady for a kept descriptor: no system call while the path was
// looked at this second and the counted size is within the limit. Each
// (re)open goes through the owner, type and link checks.
bool uLogKeptReady(const char* path, int* pFd, ULogKept* k, long second)
{
    for (bool rotated = false;;) {
        if (*pFd < 0) {
            k->fd = -1;
            *pFd = uLogOpenOwnImpl(path, O_WRONLY | O_APPEND);
            if (*pFd < 0) {
                uLogOpenFailed(path);
                return true;
            }
        }
        if (k->fd != *pFd) {
            struct stat st;
            if (fstat(*pFd, &st) != 0) {
                uLogKeptDrop(pFd, k);
                return true;
            }
            *k = ULogKept{*pFd, st.st_dev, st.st_ino, (long long)st.st_size, second};
        } else if (k->second != second || (!rotated && uLogOverLimit(k->size))) {
            k->second = second;
            uLogKeptFlush(k);
            if (!uLogKeptLook(path, k)) {
                // Moved away or replaced: the path's file from now on.
                uLogKeptDrop(pFd, k);
                continue;
            }
        }
        if (rotated || !uLogOverLimit(k->size))
            return true;
        uLogKeptDrop(pFd, k);
        if (!uLogRotate(path))
            return false;
        rotated = true;
    }
}

ssize_t uLogWriteAll(int fd, const char* p, int len)
{
    // Nowhere to report a failure: the log is the reporting channel.
    return uLogWriteFd(fd, p, (size_t)len);
}

// Counts what reached a kept descriptor.
void uLogKeptWrote(ULogKept* k, int fd, ssize_t n)
{
    if (k != nullptr && k->fd == fd && n > 0)
        k->size += n;
}

// Text for a log file: held while batching is on and fd is the kept one,
// else written at once after what is held (same file, order kept). Held
// bytes count towards the size limit as if written.
void uLogFileOut(ULogKept* k, int fd, const char* p, int n)
{
    ULogBatch* b = uLogBatchOf(k);
    if (!sBatchOn || b == nullptr || k->fd != fd || n > kBatchSize) {
        uLogFlushAll();
        uLogKeptWrote(k, fd, uLogWriteAll(fd, p, n));
        return;
    }
    if (b->len > 0 && (b->fd != fd || b->len + n > kBatchSize))
        uLogFlushAll();
    memcpy(b->buf + b->len, p, (size_t)n);
    b->fd = fd;
    std::atomic_signal_fence(std::memory_order_release);
    b->len += n;
    k->size += n;
}

// Moves pFile to "<pFile>.old" (one backup only). False after a rename
// failure other than a missing file, printed with the caller's prefix.
bool uLogMoveToOld(const char* pFile, const char* who, const char* nl)
{
    char old[kPathSize];
    snprintf(old, sizeof(old), "%s.old", pFile);
    unlink(old);
    if (rename(pFile, old) != 0 && errno != ENOENT) {
        uLogTtyPrint("[%s] rename(%s, %s)::err=%s%s", who, pFile, old, strerror(errno), nl);
        return false;
    }
    return true;
}

int uLogGenV(unsigned int lev, const char* pFile, int line, const char* suffix, const char* fmt, va_list ap);

// The text of a limited line (from p + from to p + n) escaped, cut at
// ULOG_LIMITED_TEXT_MAX with the cut marked. Returns the new end. A text
// with nothing to escape or cut is left as it is.
int uLogLimitText(char* p, int from, int n)
{
    const int len = n - from;
    // Escapes only grow, so a raw prefix one byte longer than the room
    // tells whether the whole text fits.
    int take = len < ULOG_LIMITED_TEXT_MAX + 1 ? len : ULOG_LIMITED_TEXT_MAX + 1;
    // Nor does the prefix end inside a UTF-8 character, which would read
    // as broken bytes.
    for (int k = 0; k < 3 && take < len && take > 0 && ((xuc8)p[from + take] & 0xC0) == 0x80; k++)
        take--;
    char       esc[4 * (ULOG_LIMITED_TEXT_MAX + 1) + 1];
    int        e = (int)uLogEscape(p + from, (xui32)take, esc, (xui32)sizeof(esc));
    const bool cut = len > take || e > ULOG_LIMITED_TEXT_MAX;
    if (!cut && e == len)
        return n;
    if (e > ULOG_LIMITED_TEXT_MAX) {
        // Raw bytes above 0x7F left by the escapes are whole UTF-8
        // characters: the cut goes before one, not into it.
        e = ULOG_LIMITED_TEXT_MAX;
        while (e > 0 && ((xuc8)esc[e] & 0xC0) == 0x80)
            e--;
    }
    memcpy(p + from, esc, (size_t)e);
    int end = from + e;
    if (cut)
        end = uLogAppend(p, end, "... (cut: %d bytes in all)", len);
    return end;
}

} // namespace

int uLogGen(unsigned int lev, const char* pFile, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = uLogGenV(lev, pFile, line, nullptr, fmt, ap);
    va_end(ap);
    return r;
}

int uLogSiteGen(ULogSite* pSite, unsigned int lev, const char* pFile, int line, const char* fmt, ...)
{
    xui64 held = 0;
    xi64  secs = 0;
    pSite->mWrote(uLogSiteNow(), &held, &secs);
    char suffix[96];
    if (held != 0)
        snprintf(suffix, sizeof(suffix), " (and %llu more like this in %lld s)", (unsigned long long)held,
                 (long long)secs);
    va_list ap;
    va_start(ap, fmt);
    int r = uLogGenV(lev, pFile, line, held != 0 ? suffix : nullptr, fmt, ap);
    va_end(ap);
    return r;
}

namespace {

int uLogGenV(unsigned int lev, const char* pFile, int line, const char* suffix, const char* fmt, va_list ap)
{
    char         buf[kBufSize];
    unsigned int f = g_logLev;
    const char*  path;
    int          localFd = -1;
    int*         pFd;
    ULogKept*    kept = nullptr;

    if (lev == LOG_MSGBD) {
        path = m_msgFile;
        pFd = &m_msgFd;
        kept = &sKeptMsg;
        f |= 0xFFFFFF80u;  // forces ONCEOPEN, keeps destinations and prefix
    } else {
        path = g_destFile;
        pFd = (f & LOG_ONCEOPEN) ? &m_destFd : &localFd;
        if (f & LOG_ONCEOPEN)
            kept = &sKeptDest;
    }

    // NET without a collector socket would lose every line: the file
    // takes them until a socket exists.
    if ((f & LOG_NET) && m_netFd >= 0) {
        uLogHeader(buf, bLogNetFlag ? 'W' : 'O');
        bLogNetFlag = uTrue;
    } else if (bLogNetFlag) {
        bLogNetFlag = uFalse;
        uLogHeader(buf, 'C');
        if (m_netFd >= 0)
            uLogNetWriteMsg(m_netFd, buf, kHdrSize);
    }

    struct tm t;
    long      usec = 0;
    uLogTime(&t, &usec);

    // An open collector link replaces the file.
    if ((f & LOG_FILE) && !bLogNetFlag) {
        bool ready = kept ? uLogKeptReady(path, pFd, kept, uLogSecond(t)) : uLogFileReady(path, pFd);
        if (!ready)
            return 0;
    }

    char frac[24];
    uLogFrac(usec, frac, sizeof(frac));

    char* p = buf + kHdrSize;
    int   n = 0;
    p[0] = '\0';
    if (f & LOG_SEQNO)
        n = uLogAppend(p, n, "[%u] ", ++m_seqNo);
    if (f & LOG_YEAR)
        n = uLogAppend(p, n, "%04d", t.tm_year + 1900);
    if (f & LOG_DATE)
        n = uLogAppend(p, n, "%02d%02d ", t.tm_mon + 1, t.tm_mday);
    const char* src = pFile ? pFile : "";
    const char* tag = uLogLevTag(lev);
    if (bLogNetFlag)
        n = uLogAppend(p, n, "%02d:%02d:%02d.%s %d (%-14s, %4d) %3s NET ", t.tm_hour, t.tm_min,
                       t.tm_sec, frac, g_instId, src, line, tag);
    else
        n = uLogAppend(p, n, "%02d:%02d:%02d.%s %d (%-14s, %4d) %3s ", t.tm_hour, t.tm_min,
                       t.tm_sec, frac, g_instId, src, line, tag);
    if (m_tag[0])
        n = uLogAppend(p, n, "%.79s ", m_tag);
    else if (m_defTag[0])
        n = uLogAppend(p, n, "%.79s ", m_defTag);
    const int textFrom = n;
    n = uLogAppendV(p, n, fmt, ap);
    if (lev & LOG_LIMITED)
        n = uLogLimitText(p, textFrom, n);
    if (suffix != nullptr)
        n = uLogAppend(p, n, "%s", suffix);
    p[n++] = '\n';
    p[n] = '\0';

    if (sRefusedNote[0] != '\0' && ((*pFd >= 0 && !bLogNetFlag) || (bLogNetFlag && m_netFd >= 0))) {
        int k = (int)strlen(sRefusedNote);
        if (bLogNetFlag) {
            char note[kHdrSize + sizeof(sRefusedNote)];
            memcpy(note, buf, kHdrSize);
            memcpy(note + kHdrSize, sRefusedNote, (size_t)k);
            uLogNetWriteMsg(m_netFd, note, kHdrSize + k);
        } else {
            uLogFileOut(kept, *pFd, sRefusedNote, k);
        }
        sRefusedNote[0] = '\0';
    }
    if (f & LOG_TTY)
        uLogWriteAll(1, p, n);
    // A kept descriptor is written even after FILE was cleared.
    if (*pFd >= 0 && !bLogNetFlag) {
        uLogFileOut(kept, *pFd, p, n);
        if (!(f & LOG_ONCEOPEN)) {
            close(*pFd);
            *pFd = -1;
        }
    }
    if (bLogNetFlag && m_netFd >= 0)
        uLogNetWriteMsg(m_netFd, buf, kHdrSize + n);
    return 1;
}

} // namespace

void uLogTag(const char* pTag)
{
    if (!pTag) {
        m_tag[0] = '\0';
        return;
    }
    snprintf(m_tag, sizeof(m_tag), "%s", pTag);
}

int uLogOpenOwn(const char* path, int flags)
{
    return uLogOpenOwnImpl(path, flags);
}

int uLogBindOwn(int fd, const struct sockaddr_un* addr)
{
    // Only ever narrower than the process's own umask, so a file another
    // thread creates meanwhile is never made more open.
    mode_t old = umask(0777);
    umask(old | 0117);
    int rc = bind(fd, reinterpret_cast<const sockaddr*>(addr), sizeof(*addr));
    int err = errno;
    umask(old);
    errno = err;
    return rc;
}

static FILE* sAppendOwn(const char* pFile)
{
    int   fd = uLogOpenOwnImpl(pFile, O_WRONLY | O_APPEND);
    FILE* fp = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (fp == nullptr && fd >= 0)
        close(fd);
    return fp;
}

FILE* uLogFileOpen(const char* pFile, int maxSize)
{
    FILE* fp = sAppendOwn(pFile);
    if (!fp) {
        uLogTtyPrint("[uLogFileOpen] fopen(%s)::err=%s\n", pFile, strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || st.st_size <= maxSize)
        return fp;
    fclose(fp);
    if (!uLogMoveToOld(pFile, "uLogFileOpen", "\n"))
        return nullptr;
    fp = sAppendOwn(pFile);
    if (!fp)
        uLogTtyPrint("[uLogFileOpen] fopen(%s)::err=%s\n", pFile, strerror(errno));
    return fp;
}

void uLogFileClose(FILE* fp)
{
    if (fp)
        fclose(fp);
}

int uLogRaw(const char* pFile, const char* fmt, ...)
{
    char buf[kBufSize];
    uLogHeaderText(buf, pFile);
    // Its own descriptor on the same file: what is held goes first.
    uLogFlushAll();

    int fd = -1;
    if (g_logLev & LOG_FILE) {
        for (bool moved = false;; moved = true) {
            fd = uLogOpenOwnImpl(g_destFile, O_WRONLY | O_APPEND);
            if (fd < 0) {
                uLogTtyPrint("[uLogRaw] fopen()::err=%s", strerror(errno));
                return 0;
            }
            if (moved || !uLogOverLimit(fd))
                break;
            close(fd);
            if (!uLogMoveToOld(g_destFile, "uLogRaw", ""))
                return 0;
        }
    }

    char* p = buf + kHdrSize;
    p[0] = '\0';
    va_list ap;
    va_start(ap, fmt);
    int n = uLogAppendV(p, 0, fmt, ap);
    va_end(ap);

    if (fd >= 0)
        uLogWriteAll(fd, p, n);
    if (m_netFd >= 0)
        uLogNetWriteMsg(m_netFd, buf, kHdrSize + n);
    if (fd >= 0)
        close(fd);
    return 1;
}

int uLogNet(const char* pFile, const char* fmt, ...)
{
    char buf[kBufSize];
    if (m_netFd < 0)
        m_netFd = uLogNetEstablishClient(g_destAddr, m_portNum, g_blkName, g_instId);
    uLogHeaderText(buf, pFile);

    struct tm t;
    long      usec = 0;
    uLogTime(&t, &usec);
    char frac[24];
    uLogFrac(usec, frac, sizeof(frac));

    char* p = buf + kHdrSize;
    int   n = 0;
    p[0] = '\0';
    n = uLogAppend(p, n, "[%u] ", ++seqNo);
    n = uLogAppend(p, n, "%02d%02d ", t.tm_mon + 1, t.tm_mday);
    n = uLogAppend(p, n, "%02d:%02d:%02d.%s %3s %d ", t.tm_hour, t.tm_min, t.tm_sec, frac,
                   g_blkName, g_instId);
    va_list ap;
    va_start(ap, fmt);
    n = uLogAppendV(p, n, fmt, ap);
    va_end(ap);
    p[n++] = '\n';
    p[n] = '\0';

    if (m_netFd >= 0)
        uLogNetWriteMsg(m_netFd, buf, kHdrSize + n);
    return 1;
}

void uLogFlush()
{
    uLogFlushAll();
}

namespace {

// Registered after the statics whose ends tell held counts, so it runs
// before them: it tells the counts itself, with batching off, and whatever
// is written later goes to the file at once.
void uLogBatchAtExit()
{
    uLogBatch(uFalse);
    uLogTallyFlush();
}

} // namespace

void uLogBatch(Boolean on)
{
    if (!on) {
        sBatchOn = 0;
        uLogFlushAll();
        return;
    }
    if (!sBatchAtExit) {
        sBatchAtExit = true;
        atexit(uLogBatchAtExit);
    }
    sBatchOn = 1;
}

int uLogClose()
{
    uLogGen(LOG_INFO, "ULog", __LINE__, "uLogClose");
    return 1;
}

// ---- Control words ----

namespace {

const KeywordInfo* uLogFindKeyword(const char* name)
{
    for (const KeywordInfo* k = m_keyword; k->name[0]; ++k)
        if (strcasecmp(k->name, name) == 0)
            return k;
    return nullptr;
}

// Bounded copy: the command may come from a network message.
void uLogCopyCmd(char* work, const char* cmd)
{
    size_t len = cmd ? strnlen(cmd, ULOG_SET_CMD_MAX) : 0;
    if (len)
        memcpy(work, cmd, len);
    work[len] = '\0';
}

// Applies the words of work to *pLev and *pMask. warn: the global form,
// which logs unknown words and, with pErr, stops at the first one.
Boolean uLogApplyWords(char* work, unsigned int* pLev, unsigned int* pMask, bool warn,
                       char* pErr, xsize_t errSize)
{
    char* save = nullptr;
    for (char* w = strtok_r(work, " ,\t\n", &save); w; w = strtok_r(nullptr, " ,\t\n", &save)) {
        bool set = true;
        if (*w == '-' || *w == '+') {
            set = *w == '+';
            ++w;
        }
        const KeywordInfo* k = uLogFindKeyword(w);
        if (!k) {
            if (!warn)
                continue;
            uLogGen(LOG_WARN, "ULog", __LINE__, "uLogSet() fail  :: unknown %s", w);
            if (!pErr)
                continue;
            if (errSize)
                snprintf(pErr, errSize, "'%s' UNKNOWN PARAMETER", w);
            return uFalse;
        }
        unsigned int* target = k->holder == ULOG_PROCMASK ? pMask : pLev;
        unsigned int  bits = static_cast<unsigned int>(k->id);
        if (set)
            *target |= bits;
        else
            *target &= ~bits;
    }
    return uTrue;
}

} // namespace

Boolean uLogSetN(const char* cmd, char* pErr, xsize_t errSize)
{
    unsigned int oldLev = g_logLev;
    unsigned int oldMask = g_procMask;
    char         work[ULOG_SET_CMD_MAX + 1];
    uLogCopyCmd(work, cmd);
    uLogGen(LOG_WARN, "ULog", __LINE__, "uLogSet() cmd   :: %s", work);

    if (!uLogApplyWords(work, &g_logLev, &g_procMask, true, pErr, errSize))
        return uFalse;

    uLogFlushAll();
    if (!(g_procMask & MOD_APP) || !(g_logLev & LOG_MSGBD)) {
        if (m_msgFd >= 0) {
            close(m_msgFd);
            m_msgFd = -1;
        }
    }
    if (!(g_procMask & MOD_APP) && m_destFd >= 0) {
        close(m_destFd);
        m_destFd = -1;
    }
    uLogGen(LOG_WARN, "ULog", __LINE__, "uLogSet() done   : OLD logLev=0x%08x, procMask=0x%08x",
            oldLev, oldMask);
    uLogGen(LOG_WARN, "ULog", __LINE__, "uLogSet() done   : NEW logLev=0x%08x, procMask=0x%08x",
            g_logLev, g_procMask);
    return uTrue;
}

Boolean uLogSet(const char* cmd, char* pErr)
{
    return uLogSetN(cmd, pErr, ULOG_SET_ERR_SIZE);
}

int uLogSet(const char* cmd, unsigned int* Level, unsigned int* Mask)
{
    unsigned int oldLev = *Level;
    unsigned int oldMask = *Mask;
    char         work[ULOG_SET_CMD_MAX + 1];
    uLogCopyCmd(work, cmd);
    uLogApplyWords(work, Level, Mask, false, nullptr, 0);
    uLogGen(LOG_INFO, "ULog", __LINE__, "uLogSet() done   : OLD logLev=0x%08x, procMask=0x%08x",
            oldLev, oldMask);
    uLogGen(LOG_INFO, "ULog", __LINE__, "uLogSet() done   : NEW logLev=0x%08x, procMask=0x%08x",
            *Level, *Mask);
    return 1;
}

char* uLogGet(unsigned int LogLev, unsigned int LogMask)
{
    size_t n = 0;
    resultStream[0] = '\0';
    // Level rows first, then module rows, each in table order.
    for (int pass = 0; pass < 2; ++pass) {
        KeywordHolder h = pass == 0 ? ULOG_LOGLEVEL : ULOG_PROCMASK;
        unsigned int  word = pass == 0 ? LogLev : LogMask;
        for (const KeywordInfo* k = m_keyword; k->name[0]; ++k) {
            if (k->holder != h || !(static_cast<unsigned int>(k->id) & word))
                continue;
            int r = snprintf(resultStream + n, sizeof(resultStream) - n, "%s ", k->name);
            if (r > 0)
                n += static_cast<size_t>(r);
            if (n >= sizeof(resultStream))
                return resultStream;
        }
    }
    return resultStream;
}

void uLogGetInfo(unsigned int* logLev, int* logSize, unsigned int* procMask, char** destFile,
                 char** destAddr, int* portNum)
{
    if (logLev)
        *logLev = g_logLev;
    if (logSize)
        *logSize = g_logSize;
    if (procMask)
        *procMask = g_procMask;
    if (destFile)
        *destFile = g_destFile;
    if (destAddr)
        *destAddr = g_destAddr;
    if (portNum)
        *portNum = m_portNum;
}
