// The process log: level word, module mask and the line writer.
#pragma once

#include <cstdio>
#include <ctime>
#include <sys/types.h>

#include "BASE/Com/ComType.h"

// Destination and prefix bits (low byte of g_logLev).
constexpr unsigned int LOG_FILE     = 0x1;
constexpr unsigned int LOG_NET      = 0x2;
constexpr unsigned int LOG_TTY      = 0x4;
constexpr unsigned int LOG_SEQNO    = 0x10;
constexpr unsigned int LOG_YEAR     = 0x20;
constexpr unsigned int LOG_DATE     = 0x40;
constexpr unsigned int LOG_ONCEOPEN = 0x80;
// Level bits.
constexpr unsigned int LOG_INFO  = 0x100;
constexpr unsigned int LOG_WARN  = 0x200;
constexpr unsigned int LOG_MIN   = 0x400;
constexpr unsigned int LOG_MAJ   = 0x800;
constexpr unsigned int LOG_CRIT  = 0x1000;
constexpr unsigned int LOG_DEB0  = 0x10000;
constexpr unsigned int LOG_DEB1  = 0x20000;
constexpr unsigned int LOG_DEB2  = 0x40000;
constexpr unsigned int LOG_DEB3  = 0x80000;
constexpr unsigned int LOG_MSGHD = 0x100000;
constexpr unsigned int LOG_MSGBD = 0x200000;

// Module bits of g_procMask.
constexpr unsigned int MOD_APP     = 0x1;
constexpr unsigned int MOD_LIBPS   = 0x2;
constexpr unsigned int MOD_LIBAP   = 0x4;
constexpr unsigned int MOD_LIBIPCA = 0x8;
constexpr unsigned int MOD_LIBBK   = 0x10;
constexpr unsigned int MOD_LIBHA   = 0x20;
constexpr unsigned int MOD_LIBXML  = 0x40;
constexpr unsigned int MOD_LIBNCFG = 0x80;
constexpr unsigned int MOD_LIBPD   = 0x100;
constexpr unsigned int MOD_LIBOAMA = 0x200;
constexpr unsigned int MOD_LIBOAMM = 0x400;
constexpr unsigned int MOD_LIBCSM  = 0x800;
constexpr unsigned int MOD_LIBCFG  = 0x1000;
constexpr unsigned int MOD_LIBPSM  = 0x2000;
constexpr unsigned int MOD_LIBGS   = 0x4000;
constexpr unsigned int MOD_LIBCTF  = 0x8000;
constexpr unsigned int MOD_LIBDBIF = 0x10000;
constexpr unsigned int MOD_LIBPDNS = 0x20000;
constexpr unsigned int MOD_LIBXDI  = 0x40000;
constexpr unsigned int MOD_LIBMMS  = 0x80000;
constexpr unsigned int MOD_LIBCE   = 0x100000;
constexpr unsigned int MOD_LIBPE   = 0x400000;
constexpr unsigned int MOD_LIBEH248 = 0x800000;

extern unsigned int g_logLev;
extern unsigned int g_procMask;
extern int          g_logSize;
extern int          m_bkupNo;
extern char         g_destFile[128];
extern char         m_msgFile[128];
extern char         g_destAddr[128];
extern int          m_portNum;
extern char         g_blkName[256];
extern int          g_instId;
extern unsigned int m_seqNo;
extern char         m_tag[80];
extern char         m_defTag[80];
extern int          m_destFd;
extern int          m_msgFd;
extern int          m_netFd;        // collector client; below 0: none
extern Boolean      bLogNetFlag;

// Writes one line; tests neither level nor module bit (callers do, see ULOG).
// Returns 1, or 0 when a rotation rename fails and the line is dropped.
int uLogGen(unsigned int lev, const char* pFile, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Time of day for the line prefix. Null (the default) reads gettimeofday and
// localtime_r; tests install a fixed clock to compare lines byte for byte.
typedef void (*ULogTimeFn)(struct tm* pLocal, long* pUsec);
extern ULogTimeFn g_logTimeFn;

// Batching of log-file lines. Off (the default), every line is its own
// write(). On, the lines for a descriptor kept open (ONCEOPEN, the message
// dump) are gathered and written with one write() by uLogFlush, which the
// event loop calls once a pass, and also when the buffer is full, before
// the file is looked at, closed or rotated, before any other write to a
// log file, and at exit. Turning it off flushes. A program that never runs
// the loop leaves it off.
void uLogBatch(Boolean on);
// Writes the held lines. Async-signal-safe (a plain write(), no lock, no
// allocation): a crash handler calls it, or uLogBatch(uFalse), which is
// safe the same way, before it writes anything.
void uLogFlush();
// The write() of the log-file lines. Null (the default) is write(); tests
// count or fail the writes through it.
typedef ssize_t (*ULogWriteFn)(int fd, const void* p, size_t n);
extern ULogWriteFn g_logWriteFn;

// Per-line tag, at most 79 characters; null empties it.
void uLogTag(const char* pTag);

// Log files live in shared folders: they are opened without following a
// link and without blocking, and used only when they are regular files of
// this process's user with no second name (a hard link planted there would
// lead to another file of ours); new ones are made with mode 0640. The same
// holds for every other file the process writes where others may plant
// one. flags: O_RDONLY, or O_WRONLY / O_RDWR (which create) with O_APPEND
// or O_TRUNC as wanted; a refused file is never truncated. -1 otherwise,
// said once per path on stderr.
int uLogOpenOwn(const char* path, int flags);

struct sockaddr_un;
// Binds fd to a Unix-domain path so that others get no rights on the socket
// file, whatever the umask: nobody else can connect or send to it. The
// umask is narrowed for the bind alone. bind's result and errno.
int uLogBindOwn(int fd, const struct sockaddr_un* addr);

// Opens pFile for appending, first moving it to "<pFile>.old" when it is
// larger than maxSize. Null on failure.
FILE* uLogFileOpen(const char* pFile, int maxSize);
void  uLogFileClose(FILE* fp);

// Raw text (no prefix, no newline) to the log file when FILE is set and to
// the collector whenever its client is open; pFile is the datagram header.
int uLogRaw(const char* pFile, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// One prefixed line to the collector only, opening the client if needed.
int uLogNet(const char* pFile, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Writes "uLogClose" at INFO; closes nothing.
int uLogClose();

// Keyword table of the control words: level, format and destination bits of
// g_logLev and module bits of g_procMask. The last row has an empty name.
enum KeywordHolder { ULOG_LOGLEVEL = 0, ULOG_PROCMASK = 1 };

struct KeywordInfo {
    char          name[40];
    xi32          id;
    KeywordHolder holder;
};

constexpr int ULOG_KEYWORD_NUM = 41;
extern KeywordInfo m_keyword[ULOG_KEYWORD_NUM];

// Longest command uLogSet looks at; the rest is cut.
constexpr xsize_t ULOG_SET_CMD_MAX = 511;
// Room for "'<word>' UNKNOWN PARAMETER": a word is at most ULOG_SET_CMD_MAX
// characters, so 533 bytes always hold the echo.
constexpr xsize_t ULOG_SET_ERR_SIZE = 533;

// Applies control words ("+DEB1 -LIBPS", sign optional, case ignored) to
// g_logLev and g_procMask. With pErr (at least ULOG_SET_ERR_SIZE bytes) the
// first unknown word stops the call: uFalse and the echo in pErr. Without
// pErr unknown words are skipped.
Boolean uLogSet(const char* cmd, char* pErr);
// The same with the caller's buffer size: the echo is cut to fit.
Boolean uLogSetN(const char* cmd, char* pErr, xsize_t errSize);
// Applies the words to the caller's level and mask instead of the globals;
// unknown words are skipped and no descriptor is closed. Returns 1.
int uLogSet(const char* cmd, unsigned int* Level, unsigned int* Mask);

// Names of the rows set in LogLev and LogMask, each followed by a blank, in a
// static buffer overwritten by the next call.
char* uLogGet(unsigned int LogLev, unsigned int LogMask);

void uLogGetInfo(unsigned int* logLev, int* logSize, unsigned int* procMask,
                 char** destFile, char** destAddr, int* portNum);

// Levels at which every call site is limited (see ULogSite): what a peer
// can make the node say must never reach the log at the peer's rate.
constexpr unsigned int LOG_LIMITED = LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT;

// Text of a line at a limited level: escaped as uLogEscape does (control
// bytes, C1 controls and bytes that are no valid UTF-8 as \r, \n, \t or
// \xNN, a backslash doubled; valid UTF-8 text kept), then cut at this many
// bytes, never inside a character, with the cut marked "... (cut: N bytes
// in all)", so that a line quotes at most a short excerpt of a peer's text
// and every backslash in it is the log's. Text a helper escaped before
// shows its escapes with the backslash doubled.
constexpr int ULOG_LIMITED_TEXT_MAX = 320;

// One call site of ULOG at a limited level. It writes at most one line per
// interval (uLogSiteSecs(), the tallies' clock): the first in full; later
// ones are only counted, with nothing formatted, and their number is
// written with the site's next line (" (and N more like this in T s)") or,
// once the site has been quiet for an interval, by the tallies' sweep
// (uLogTallyTick, which the event loop's wait does not outlast, and
// uLogTallyFlush, which also runs at exit) as "and N more like this in T s" under
// the site's own source and line. Built at compile time, one static per
// site; a suppressed line costs a coarse clock read and an add. The sites
// and the tallies assume one thread (the product starts none): a second
// thread logging at a limited level would race on their counts and lists.
class ULogSite {
public:
    constexpr ULogSite() = default;
    ULogSite(const ULogSite&) = delete;
    ULogSite& operator=(const ULogSite&) = delete;

    // True when the line is to be written now (then through uLogSiteGen).
    bool mAdmit(unsigned int lev, const char* src, int line);
    // The line is being written at second now: the count held since the
    // site's last line and its span, then nothing held.
    void mWrote(xi64 now, xui64* pHeld, xi64* pSecs);
    // Each site holding a count writes it once it has been quiet for an
    // interval (every one with force). Returns the second the next count
    // still held is due, or -1 when none is.
    static xi64 mSweepAll(xi64 now, bool force);
    static bool mAnyHeld() { return sHeld != nullptr; }
    // Every held count told now, and every site's next line written whole.
    static void mRestartAll(xi64 now);

private:
    bool mSweep(xi64 now, bool force, xi64* pDue);
    void mUnlist();
    static ULogSite* sHeld;
    static xui32     sEpoch;
    unsigned int mLev = 0;
    const char*  mSrc = nullptr;
    int          mLine = 0;
    xui64        mHeld = 0;
    xi64         mLast = 0;      // second of the site's last line
    xi64         mLastHeld = 0;  // second of the last line counted
    xui32        mEpoch = 0;     // sEpoch when the last line was written
    bool         mTold = false;
    bool         mListed = false;
    ULogSite*    mNext = nullptr;
};

// The line an admitted site writes, with the count held since its last one.
int uLogSiteGen(ULogSite* pSite, unsigned int lev, const char* pFile, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Seconds between two lines of one call site: JQ_LOG_SITE_SECS (1 to 3600),
// read once; default ULOG_SITE_SECS.
constexpr xi64 ULOG_SITE_SECS = 10;
xi64 uLogSiteSecs();
// The tallies' clock, in seconds.
xi64 uLogSiteNow();
// Tells every count held now and lets every call site write its next line
// whole (a test's fresh log capture starts here).
void uLogSiteRestart();

// Tests the level bit and the caller's module bit before anything is
// evaluated, so a filtered line costs two bit tests. At a limited level the
// call site is limited to a line per interval; a counted line evaluates no
// argument.
#define ULOG_ON(lev, mod) ((g_logLev & (lev)) && (g_procMask & (mod)))
// ULOG_AT: the same with the line given, for a writer that logs for its
// caller; the writer is then one site for all of them.
#define ULOG_AT(lev, mod, src, line, fmt, ...)                                                 \
    do {                                                                                       \
        if (ULOG_ON(lev, mod))                                                                 \
            ULOG_SITE_AT(lev, src, line, fmt __VA_OPT__(, ) __VA_ARGS__);                      \
    } while (0)
// ULOG_SITE_AT: the line of one call site once its level and module were
// tested (or, for the log stream, are the caller's to test).
#define ULOG_SITE_AT(lev, src, line, fmt, ...)                                                 \
    do {                                                                                       \
        if (((lev) & LOG_LIMITED) == 0) {                                                      \
            uLogGen((lev), (src), (line), fmt __VA_OPT__(, ) __VA_ARGS__);                     \
        } else {                                                                               \
            static ULogSite uLogSite_;                                                         \
            if (uLogSite_.mAdmit((lev), (src), (line)))                                        \
                uLogSiteGen(&uLogSite_, (lev), (src), (line), fmt __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                                      \
    } while (0)
#define ULOG(lev, mod, src, fmt, ...) ULOG_AT(lev, mod, src, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// ULOG_NODE: a fact of the node itself that no peer's message can make it
// repeat: a virtual cluster's HA status change, a step of a switch-over, a
// row of a start-up listing, a link going in or out of service, a setting
// refused at start. Each is written whole when it happens, at any level,
// with the escaping and the cut of a limited line, so that no such fact
// is ever a count behind another. Never on a path a peer's message drives:
// there ULOG's limit is what keeps a flood out of the log.
#define ULOG_NODE(lev, mod, src, fmt, ...)                                                     \
    do {                                                                                       \
        if (ULOG_ON(lev, mod))                                                                 \
            uLogGen((lev), (src), __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__);                   \
    } while (0)
// ULOG_NODE_IF: one text that tells the node's own event whole (when
// `whole`: the start, a change of state) and is limited where traffic
// repeats it.
#define ULOG_NODE_IF(whole, lev, mod, src, fmt, ...)                                           \
    do {                                                                                       \
        if (whole)                                                                             \
            ULOG_NODE(lev, mod, src, fmt __VA_OPT__(, ) __VA_ARGS__);                          \
        else                                                                                   \
            ULOG(lev, mod, src, fmt __VA_OPT__(, ) __VA_ARGS__);                               \
    } while (0)
