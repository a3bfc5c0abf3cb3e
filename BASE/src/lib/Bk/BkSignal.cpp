// Signals of the main world: default actions, holding, signal sensors, the
// orderly exit on HUP and INT and the stack record on fatal signals.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BASE/Bk/BkSensorPoll.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BkWorldInt.h"

using namespace bkw;

namespace {

// Turns signals into work for the main world's loop and records the stack when a fatal one
// arrives. The handlers for HUP, INT and sensor signals only mark the signal as pending and write
// a byte to the wake pipe; sCheckSignals later serves the sensors and then runs the orderly exit.
// Fatal signals go to sMakeCore, which does its work inside the handler: it runs the stack
// printer, logs the text, appends it to the crash log and raises the signal again under its
// default action. The pipe must exist before the handlers can wake anyone, so sSetUpSignals makes
// it first. Holding blocks a fixed set of signals and releasing restores the earlier mask.
constexpr const char* kCrashLogPath = "/tmp/XCRITLOG";
constexpr const char* kStackPrinterPath = "/usr/bin/pstack";
// In bytes, compared with the size before an append: a file of exactly 10000000 still grows by one
// more record, one of 10000001 is moved away first.
constexpr long        kCrashLogLimit = 10000000;
// Counts the terminating zero, so at most 2047 characters of stack text are kept.
constexpr size_t      kStackTextSize = 2048;
// Milliseconds for the whole run of the printer, not for each read.
constexpr long        kStackPrinterMs = 5000;

// Fixed storage, so the crash handler reads the path without allocating. The setter cuts a longer
// path to 255 characters.
char sCrashLogPath[256] = "/tmp/XCRITLOG";
char sStackPrinterPath[256] = "/usr/bin/pstack";

// Process-wide: the signal whose orderly exit is due (0 none) and the pipe
// that wakes a waiting loop.
volatile sig_atomic_t sPendingExit = 0;
// Signals of sensors caught and not yet served by the loop, one bit each.
std::atomic<xui64> sPendingSigs{0};
// With a lock inside, a handler that interrupted the lock's holder on the same thread would wait
// for it forever.
static_assert(std::atomic<xui64>::is_always_lock_free, "set from a signal handler");
// Index 0 is the read end and 1 the write end. -1 means no pipe, and the handlers test for it
// before they write.
int sWakePipe[2] = {-1, -1};
// Identity of the wake pipe: its descriptor numbers alone cannot tell it
// from a file that took a number after an owner closed ours by mistake.
dev_t sWakeDev = 0;
// Both ends of a pipe report the same device and inode, so this one pair identifies either end.
ino_t sWakeIno = 0;

// Also records the new pipe's identity, after which sIsWakeEnd no longer knows the ends of an
// older pipe. A failure leaves the recorded identity as it was.
bool sMakeWakePipe(int p[2])
{
    // Non-blocking matters at both ends: a handler writing to a full pipe must not hang, and
    // drainWake reads until the pipe is empty.
    if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct stat st;
    if (fstat(p[0], &st) != 0) {
        close(p[0]);
        close(p[1]);
        return false;
    }
    sWakeDev = st.st_dev;
    sWakeIno = st.st_ino;
    return true;
}

// A closed descriptor makes fstat fail and so counts as not ours, as does a reused number that now
// names another file.
bool sIsWakeEnd(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == sWakeDev &&
           st.st_ino == sWakeIno;
}

// Bit (signal % 32) of every signal that has had a sensor.
xui32 sSigBits = 0;

// Fatal signals such as SEGV, and also TERM, are not in the list, so they are delivered even while
// the world holds signals.
const int kHeldSignals[] = {SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD, SIGIO};

// The cases are plain Linux numbers as on x86 and ARM. Numbers without a case, such as 20 or 25,
// give UNKNOWN. The results are literals, so nothing has to be freed.
const char* sSigName(int sig)
{
    switch (sig) {
    case 1: return "HUP";
    case 2: return "INT";
    case 3: return "QUIT";
    case 4: return "ILL";
    case 5: return "TRAP";
    case 6: return "ABRT";
    case 7: return "BUS";
    case 8: return "FPE";
    case 9: return "KILL";
    case 10: return "USR1";
    case 11: return "SEGV";
    case 12: return "USR2";
    case 13: return "PIPE";
    case 14: return "ALRM";
    case 15: return "TERM";
    case 17: return "CHLD";
    case 18: return "CONT";
    case 19: return "STOP";
    case 21: return "TTIN";
    case 22: return "TTOU";
    case 23: return "URG";
    case 24: return "XCPU";
    case 26: return "VTALRM";
    case 27: return "PROF";
    case 28: return "WINCH";
    case 29: return "IO";
    case 30: return "PWR";
    case 31: return "SYS";
    default: return "UNKNOWN";
    }
}

typedef void (*SigFn)(int);

// With glibc's usual semantics the handler stays installed after a delivery and its signal is
// blocked while it runs; sMakeCore relies on that blocking. A refusal, as for KILL, goes
// unreported.
inline void sInstall(int sig, SigFn fn)
{
    signal(sig, fn);
}

// Holding and releasing both build their set here, so they act on the same signals.
void sHeldSet(sigset_t* set)
{
    sigemptyset(set);
    for (int s : kHeldSignals)
        sigaddset(set, s);
}

// The crash log in a shared folder: never through a planted link (symbolic
// or hard), never blocking on a planted FIFO, and only a regular file of
// our own.
int sOpenCrashLog(struct stat* st)
{
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int       fd = open(sCrashLogPath, flags, 0640);
    if (fd < 0)
        return -1;
    // The checks use the open descriptor and not the path, so the file examined is the file
    // written. They also leave the size in st for the caller's limit test.
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != geteuid() || st->st_nlink != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// Appends text to the crash log; a file over the limit is first moved to
// "<path>.old".
bool sAppendCrashLog(const char* text, size_t len)
{
    struct stat st;
    int         fd = sOpenCrashLog(&st);
    if (fd < 0)
        return false;
    if (st.st_size > kCrashLogLimit) {
        close(fd);
        char old[300];
        // The path has at most 255 characters, so with ".old" and the zero it needs 260 bytes and
        // fits.
        snprintf(old, sizeof(old), "%s.old", sCrashLogPath);
        unlink(old);
        // ENOENT means the log vanished in the meantime; the open below then simply creates a new
        // one.
        if (rename(sCrashLogPath, old) != 0 && errno != ENOENT)
            return false;
        // Opened again by path, because the first descriptor belonged to the file that has just
        // been renamed.
        fd = sOpenCrashLog(&st);
        if (fd < 0)
            return false;
    }
    size_t off = 0;
    // write may take only part of the text, so the rest is offered again until all is out or an
    // error ends the loop.
    while (off < len) {
        ssize_t w = write(fd, text + off, len - off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        off += (size_t)w;
    }
    close(fd);
    return off == len;
}

// Runs the stack printer on this process and collects its output, each line
// after nine blanks, up to the size of text. False when it cannot be started.
bool sCollectStack(char* text, size_t size)
{
    // Leaves the caller a valid empty string even when the pipe or the fork fails.
    text[0] = '\0';
    int p[2];
    // Close-on-exec drops the original pipe ends in the printer, while the copy that dup2 makes as
    // standard output survives the exec.
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    char pid[16];
    snprintf(pid, sizeof(pid), "%d", (int)getpid());
    // The printer attaches to us from a child of a child.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    pid_t c = fork();
    if (c < 0) {
        close(p[0]);
        close(p[1]);
        prctl(PR_SET_PTRACER, 0, 0, 0, 0);
        return false;
    }
    if (c == 0) {
        dup2(p[1], STDOUT_FILENO);
        int nul = open("/dev/null", O_WRONLY);
        if (nul >= 0)
            dup2(nul, STDERR_FILENO);
        // Run directly with the pid as its only argument, so no shell interprets the path.
        execl(sStackPrinterPath, sStackPrinterPath, pid, (char*)nullptr);
        // _exit, not exit: the child must not run the parent's exit handlers or write its buffered
        // output a second time.
        _exit(127);
    }
    // Our copy of the write end has to go, or read would never report the end of the output.
    close(p[1]);
    size_t len = 0;
    bool atLineStart = true;
    size_t piece = 0;   // characters of the current piece, at most 1023
    char buf[512];
    // A printer that stalls must not keep the dying process alive.
    timespec start;
    // The monotonic clock is not moved by changes of the wall time, so the limit stays true.
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Example: started at 10.9 s, now 12.1 s gives 2 * 1000 - 800 = 1200 ms used and 3800
        // left. The nanosecond part may be negative and still sums correctly.
        long left = kStackPrinterMs - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        pollfd pf{p[0], POLLIN, 0};
        // With no time left poll is skipped and r is 0, the same as a timeout.
        int    r = left > 0 ? poll(&pf, 1, (int)left) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        // A timeout and a poll error end alike: the printer is killed, what was read so far is
        // kept, and the waitpid below still reaps the child.
        if (r <= 0) {
            kill(c, SIGKILL);
            break;
        }
        ssize_t n = read(p[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Past the room the output is read and dropped, so the printer ends.
        for (ssize_t i = 0; i < n; i++) {
            if (atLineStart) {
                // Blanks are added only if a character and the final zero fit after them: with a
                // size of 2048, up to a len of 2037.
                if (len + 9 + 1 < size) {
                    memcpy(text + len, "         ", 9);
                    len += 9;
                }
                atLineStart = false;
                piece = 0;
            }
            // Keeps the last byte free for the zero, so len stops at size - 1.
            if (len + 1 < size)
                text[len++] = buf[i];
            piece++;
            // A line longer than 1023 characters gets nine more blanks at the break, without a
            // newline. Dropped characters count as well.
            if (buf[i] == '\n' || piece == 1023)
                atLineStart = true;
        }
    }
    text[len] = '\0';
    close(p[0]);
    // Without the wait the child would stay a zombie; a signal that interrupts the wait only
    // repeats it.
    while (waitpid(c, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Withdraws the permission to trace this process that was given before the fork.
    prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    return true;
}

// The orderly exit, run by the loop: every read, then write sensor's
// clean-up handler, then exit(0).
void sRunCleanUp()
{
    // Taken and cleared before any handler runs, so the same request is not served twice.
    int sig = sPendingExit;
    sPendingExit = 0;
    drainWake();
    xc8 name[32];
    bkSig2Str(sig, name);
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sDoCleanUp Caught Signal %s=%d", name, sig);
    BkWorld* w = g_World;
    if (w == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sDoCleanUp Caught Signal %s=%d. no world object",
             name, sig);
        // With no world there are no sensors to clean; the request has been cleared and the
        // process goes on.
        return;
    }
    // Handlers may unregister: bounds are read again each turn.
    for (int p = 0; p < 2; p++) {
        // Index 0 and 1 are separate arrays, gone through in turn. Either may be null, which the
        // loop condition tests.
        BkSensorRdFdArray* a = w->sRdFdArray[p];
        for (xui32 i = 0; a != nullptr && i < a->mScanBound(); i++) {
            BkSensorRdFdArrayEle* e = a->mArray[i];
            if (e->mIsUsed == uTrue && e->mObj.mHandleCleanRdFd != nullptr)
                e->mObj.mHandleCleanRdFd(w, &e->mObj);
        }
    }
    for (int p = 0; p < 2; p++) {
        BkSensorWrFdArray* a = w->sWrFdArray[p];
        for (xui32 i = 0; a != nullptr && i < a->mScanBound(); i++) {
            BkSensorWrFdArrayEle* e = a->mArray[i];
            if (e->mIsUsed == uTrue && e->mObj.mHandleCleanWrFd != nullptr)
                e->mObj.mHandleCleanWrFd(w, &e->mObj);
        }
    }
    // Does not return to the loop: exit runs the exit handlers and static destructors and reports
    // status 0.
    exit(0);
}

} // namespace

// -1 when there is no pipe. The number can change after renewWakeIfLost, so a caller that keeps it
// must fetch it again.
xi32 bkw::wakeFd()
{
    return sWakePipe[0];
}

// True says that the pipe was found lost, not that a new one exists: a failed renewal returns true
// as well.
bool bkw::renewWakeIfLost()
{
    if (sWakePipe[0] < 0 && sWakePipe[1] < 0)
        return false;
    // Both old ends are tested before the new pipe is made, since making it overwrites the
    // identity they are compared with.
    bool rdOurs = sIsWakeEnd(sWakePipe[0]);
    bool wrOurs = sIsWakeEnd(sWakePipe[1]);
    if (rdOurs && wrOurs)
        return false;
    int oldRd = sWakePipe[0];
    int oldWr = sWakePipe[1];
    int p[2] = {-1, -1};
    // The new pipe may take the number of a lost end. If read end 5 was closed and the new pipe
    // gets 5, rdOurs is false and 5 is not closed below.
    bool made = sMakeWakePipe(p);
    // HUP and INT write to the pipe: none may see a half-changed pair.
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGINT);
    // The earlier mask is saved and put back, so signals that were already blocked on entry stay
    // blocked.
    sigprocmask(SIG_BLOCK, &block, &saved);
    sWakePipe[0] = p[0];
    sWakePipe[1] = p[1];
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    // An end that is no longer ours may be someone else's file now.
    if (rdOurs)
        close(oldRd);
    if (wrOurs)
        close(oldWr);
    if (made)
        ULOG(LOG_MAJ, MOD_APP, "BkWorld", "ERROR: wake pipe (%d,%d) lost, renewed as (%d,%d)", oldRd,
             oldWr, p[0], p[1]);
    else
        ULOG(LOG_MAJ, MOD_APP, "BkWorld", "ERROR: wake pipe (%d,%d) lost, not renewed (%d,%s)", oldRd,
             oldWr, errno, strerror(errno));
    // A HUP or INT that came while there was no pipe is still pending.
    if (made && sPendingExit != 0) {
        ssize_t rc = write(sWakePipe[1], "x", 1);
        (void)rc;
    }
    return true;
}

void bkw::drainWake()
{
    if (sWakePipe[0] < 0)
        return;
    char buf[64];
    // Ends when the empty non-blocking pipe makes read fail. Many wake-ups collapse into one here
    // without loss, because the pending flags say what is due and the bytes carry nothing.
    while (read(sWakePipe[0], buf, sizeof(buf)) > 0) {
    }
}

void bkWorldSetCrashLogPath(const char* path)
{
    // Null restores the default path.
    snprintf(sCrashLogPath, sizeof(sCrashLogPath), "%s", path != nullptr ? path : kCrashLogPath);
}

void bkWorldSetStackPrinterPath(const char* path)
{
    snprintf(sStackPrinterPath, sizeof(sStackPrinterPath), "%s",
             path != nullptr ? path : kStackPrinterPath);
}

// A caller's buffer must hold 32 bytes. With null the text goes to one static buffer, which the
// next such call overwrites.
xc8* bkSig2Str(int sig, xc8* buf)
{
    static xc8 sBuf[32];
    xc8* out = buf != nullptr ? buf : sBuf;
    snprintf(out, 32, "%s", sSigName(sig));
    return out;
}

// ---------------------------------------------------------------------------
// Default actions.

void BkWorld::sUseDefaultSignalHandler(xi32 sig)
{
    switch (sig) {
    case SIGHUP:
    case SIGINT:
    case SIGKILL:   // refused by the system
        sInstall(sig, sDoCleanUp);
        break;
    case SIGQUIT:
    case SIGILL:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGSYS:
        // These end in a stack record and then the system's own action, so a core image is still
        // possible.
        sInstall(sig, sMakeCore);
        break;
    case SIGPIPE:
        // Caught once so that the first broken pipe is logged; sDoIgnore then switches to plain
        // ignoring.
        sInstall(sig, sDoIgnore);
        break;
    case SIGTRAP:
    case SIGALRM:
    case SIGTERM:
    case SIGCHLD:
    case SIGCONT:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGXCPU:
    case SIGXFSZ:
    case SIGVTALRM:
    case SIGWINCH:
    case SIGIO:
    case SIGPWR:
        // TERM is among these, so it ends the process at once without the sensors' clean-up
        // handlers.
        sInstall(sig, SIG_DFL);
        break;
    // USR1, USR2, PROF and the real-time signals come here and keep whatever action they already
    // have.
    default:
        ULOG(LOG_DEB0, MOD_LIBBK, "BkWorld", "BkWorld::useDefaultSignalHandler Unregister signal(%d)",
             sig);
        break;
    }
}

// The first word of a signal set, as the set-up lines print it.
static unsigned int sigSetWord(const sigset_t& set)
{
    unsigned int w;
    // Copied as bytes because sigset_t is an opaque type; the result is only for the log.
    memcpy(&w, &set, sizeof(w));
    return w;
}

void BkWorld::sSetUpSignals()
{
    sigset_t full;
    sigfillset(&full);
    ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "SYSTEM DEF sa.sa_mask=0x%x", sigSetWord(full));
    struct sigaction sa;
    // With a null new action sigaction only reads the present one and changes nothing.
    if (sigaction(SIGSEGV, nullptr, &sa) == 0)
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld",
             "sa.sa_handler()=0x%x sa.sa_sigaction()=0x%x sa.sa_mask=0x%x sa.sa_flags=0x%x",
             hx((void*)sa.sa_handler), hx((void*)sa.sa_sigaction),
             sigSetWord(sa.sa_mask), (unsigned)sa.sa_flags);
    // A failure is not fatal: the handlers still record their signals, but nothing wakes a waiting
    // loop. A pipe left by an earlier call is kept.
    if (sWakePipe[0] < 0 && !sMakeWakePipe(sWakePipe)) {
        sWakePipe[0] = -1;
        sWakePipe[1] = -1;
    }
    // 64 is the highest signal number on Linux for x86 and ARM; the numbers without a default fall
    // through to the log line.
    for (int sig = 1; sig <= 64; sig++)
        sUseDefaultSignalHandler(sig);
    // The pair stores the present mask in sSigMask and ends with that mask in force again.
    sHoldSignals();
    sReleaseSignals();
}

void BkWorld::sDoCleanUp(xi32 sig)
{
    // Only async-signal-safe work here; the loop does the rest.
    int e = errno;
    // A second HUP or INT before the loop looks replaces the first, so the exit is run once and
    // names the latest.
    sPendingExit = sig;
    if (sWakePipe[1] >= 0) {
        // The result does not matter: if the pipe is full, the bytes already in it wake the loop.
        ssize_t rc = write(sWakePipe[1], "x", 1);
        (void)rc;
    }
    // The interrupted code may be about to read its own errno, which write can have changed.
    errno = e;
}

void BkWorld::sDoIgnore(xi32 sig)
{
    xc8 name[32];
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sDoIgnore Caught Signal %s=%d", bkSig2Str(sig, name),
         sig);
    // Further broken pipes no longer come here; the write that meets one fails with EPIPE instead.
    sInstall(sig, SIG_IGN);
}

void BkWorld::sMakeCore(xi32 sig)
{
    // Best effort: the process is dying. The lines held for the log go
    // first, and the lines below straight to the file.
    uLogBatch(uFalse);
    xc8 name[32];
    bkSig2Str(sig, name);
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sMakeCore Caught Signal %s=%d", name, sig);
    if (g_World == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sMakeCore Caught Signal %s=%d. no world object",
             name, sig);
    } else {
        if (access(sStackPrinterPath, R_OK) != 0) {
            // Kept before logging, which may change errno.
            int e = errno;
            if (e == ENOENT)
                ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sMakeCore [%s] file not find",
                     sStackPrinterPath);
            else
                ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sMakeCore [%s] file access error %d",
                     sStackPrinterPath, e);
        } else {
            char cmd[300];
            // Only text for the log lines; the printer itself is started from the path and the
            // pid.
            snprintf(cmd, sizeof(cmd), "%s %d", sStackPrinterPath, (int)getpid());
            char text[kStackTextSize];
            if (!sCollectStack(text, sizeof(text))) {
                ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sMakeCore not available [%s]", cmd);
            } else {
                ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sMakeCore available [%s]", cmd);
                ULOG(LOG_CRIT, MOD_APP, "BkWorld", "\n%s", text);
                timeval now;
                gettimeofday(&now, nullptr);
                struct tm lt;
                localtime_r(&now.tv_sec, &lt);
                // The 64 extra bytes cover the time stamp, the line breaks and the final zero, so
                // a full stack text is not cut.
                char rec[kStackTextSize + 64];
                char usec[16];
                snprintf(usec, sizeof(usec), "%06ld", (long)now.tv_usec);
                // The stamp is month, day and local time: 3 March, 09:05:07 and 1234 microseconds
                // give "0303_09:05:07.001234".
                int n = snprintf(rec, sizeof(rec), "%02d%02d_%02d:%02d:%02d.%s\n%s\n", lt.tm_mon + 1,
                                 lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, usec, text);
                // snprintf returns the length the full text would need, so it is limited to what
                // the buffer really holds.
                if (n < 0 || !sAppendCrashLog(rec, (size_t)n < sizeof(rec) ? (size_t)n : sizeof(rec) - 1))
                    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sMakeCore file access error [%s]",
                         sCrashLogPath);
            }
        }
    }
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkWorld::sMakeCore set SIG_DFL for Signal %s=%d", name, sig);
    // Blocked while we run: the default action follows our return.
    sInstall(sig, SIG_DFL);
    // A real fault would recur on return, but a signal sent by another process would not, so it is
    // raised again explicitly.
    kill(getpid(), sig);
}

// ---------------------------------------------------------------------------
// Signal sensors.

void BkWorld::sHandleSignal(xi32 sig)
{
    // Only async-signal-safe work here: the sensors' handlers run in the
    // loop, as the orderly exit does.
    int e = errno;
    // The bit number is the signal number: USR1 is 10 and sets 0x400. The same signal caught twice
    // before the loop looks is served once. The bound keeps the shift inside the 64 bits.
    if (sig > 0 && sig < 64)
        sPendingSigs.fetch_or((xui64)1 << sig);
    if (BkWorld* w = g_World) {
        w->sIsInvokedSig = uTrue;
        // Holds only the latest signal; what the loop serves comes from sPendingSigs.
        w->sInvokedSigId = sig;
    }
    if (sWakePipe[1] >= 0) {
        ssize_t rc = write(sWakePipe[1], "x", 1);
        (void)rc;
    }
    errno = e;
}

void BkWorld::sServeSignal(xi32 sig)
{
    BkSensorSigArray* a = sSigArray;
    // The array and its bound are read each turn because a sensor's handler may register or
    // unregister.
    for (xui32 i = 0; a != nullptr && i < a->mScanBound(); i++) {
        BkSensorSigArrayEle* e = a->mArray[i];
        // Several sensors may watch one signal; each match is called, in slot order.
        if (e->mIsUsed != uTrue || e->mObj.mSignal != sig)
            continue;
        ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "SIG[%x] Inv[%d]", hx(&e->mObj), (int)sInvNum++);
        if (e->mObj.mHandleSig != nullptr)
            e->mObj.mHandleSig(this, &e->mObj);
    }
    // The bit survives sUnregister, so a signal that once had a sensor keeps this handler.
    if (sSignals & (1u << (sig % 32)))
        sInstall(sig, sHandleSignal);
    else
        sUseDefaultSignalHandler(sig);
}

void BkWorld::sCheckSignals()
{
    // Sensors first: a signal caught before an exit request is still served.
    if (this == g_World) {
        // Read and cleared in one step: a signal that arrives while the others are served sets a
        // new bit and waits for the next call.
        xui64 due = sPendingSigs.exchange(0);
        sIsInvokedSig = uFalse;
        // Lower numbers are served first whatever the order of arrival, and the loop stops once no
        // bit is left.
        for (int sig = 1; due != 0 && sig < 64; sig++) {
            if (due & ((xui64)1 << sig)) {
                due &= ~((xui64)1 << sig);
                sServeSignal(sig);
            }
        }
    }
    // Outside the test above, so an exit request is honoured whichever world makes the call.
    if (sPendingExit != 0)
        sRunCleanUp();
}

BkSensorSig* BkWorld::sRegister(BkSensorSigOpt* opt)
{
    // The handlers and pending bits are process-wide and are served only for the main world; a
    // sensor elsewhere would never be called.
    if (this != g_World) {
        ULOG(LOG_MIN, MOD_APP, "BkWorld", "BkSensorSig must register to Main-World");
        return nullptr;
    }
    BkSensorSig s;
    s.mHandleSig = opt->mHandleSig;
    s.mSignal = opt->mSig;
    s.mUserPtr = opt->mUserPtr;
    xui32 idx = 0;
    BkSensorSig* r = sSigArray->mSet(&s, nullptr, &idx);
    if (r == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorSig[%x,%d] sRegister err(%s)", hx(&s),
             (int)s.mId, errorData.string);
        return nullptr;
    }
    // The id is the slot index, which sUnregister hands back to mReset.
    r->mId = idx;
    for (xui32 i = 0; i < sSigArray->mScanBound(); i++) {
        BkSensorSigArrayEle* e = sSigArray->mArray[i];
        if (e->mIsUsed != uTrue)
            continue;
        // USR1, number 10, sets 0x400. Signals 32 apart, such as 2 and 34, share a bit.
        sSigBits |= 1u << (e->mObj.mSignal % 32);
        sInstall(e->mObj.mSignal, sHandleSignal);
    }
    sSignals = sSigBits;
    return r;
}

void BkWorld::sUnregister(BkSensorSig* sensor)
{
    if (this != g_World) {
        ULOG(LOG_MIN, MOD_APP, "BkWorld", "BkSensorSig must register to Main-World");
        return;
    }
    // The signal stays caught, to no effect.
    if (sSigArray->mReset(sensor->mId) != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "ERROR:BkSensorSig sUnregister %d invoked err(%s)", 1,
             errorData.string);
        return;
    }
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "BkSensorSig sUnregister %d invoked", 1);
}

BkRtn bkSensorSigOptSetDefault(BkSensorSigOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkSensorSigOptSetDefault : null input");
        return bkRtn_BADARG;
    }
    opt->mHandleSig = nullptr;
    // 0 is no signal number, so the caller has to choose one before registering.
    opt->mSig = 0;
    opt->mUserPtr = nullptr;
    return bkRtn_SUCCESS;
}

BkRtn bkWorldRegister(BkWorld* world, BkSensorSigOpt* opt, BkSensorSig** newSig)
{
    if (world == nullptr || opt == nullptr || newSig == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldRegister : invalid input(%p,%p, %p)", (void*)world,
             (void*)opt, (void*)newSig);
        return bkRtn_BADARG;
    }
    return bkSensorOut(world->sRegister(opt), newSig, "bkWorldRegister : register fail");
}

BkRtn bkWorldUnregister(BkWorld* world, BkSensorSig* sensor)
{
    return bkSensorUnregister(world, sensor, "");
}

BkRtn bkSensorSigGetUserPtr(BkSensorSig* sig, void** userPtr)
{
    return bkSensorGet(sig, &BkSensorSig::mUserPtr, userPtr, "bkSensorSigGetUserPtr", "");
}

BkRtn bkSensorSigGetSigNum(BkSensorSig* sig, xuc8* sigNum)
{
    return bkSensorGet(sig, &BkSensorSig::mSignal, sigNum, "bkSensorSigGetSigNum", "");
}

// ---------------------------------------------------------------------------
// Holding.

Boolean BkWorld::sHoldSignals()
{
    // Holding does not nest: a second hold would save the already blocked mask, and the release
    // would then leave the signals blocked.
    if (sHoldingSignals == uTrue)
        return uFalse;
    sigset_t set;
    sHeldSet(&set);
    if (sigprocmask(SIG_BLOCK, &set, &sSigMask) != 0)
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "sigblock fail");
    sHoldingSignals = uTrue;
    return uTrue;
}

Boolean BkWorld::sReleaseSignals()
{
    if (sHoldingSignals != uTrue)
        return uFalse;
    sigset_t set;
    sHeldSet(&set);
    // Held signals that came in the meantime are delivered here. The next call brings back the
    // mask from before the hold, so one that was blocked then is blocked again.
    if (sigprocmask(SIG_UNBLOCK, &set, nullptr) != 0)
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "sigunblock fail");
    if (sigprocmask(SIG_SETMASK, &sSigMask, nullptr) != 0)
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "sigsetmask old-sigmaks fail");
    sHoldingSignals = uFalse;
    return uTrue;
}

namespace {

// Holding and releasing refuse alike when the world is already in that state.
BkRtn sSwitchHold(BkWorld* world, Boolean (BkWorld::*op)(), const char* fn, const char* refusedLine)
{
    if (world == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "%s : invalid input (%p)", fn, (void*)world);
        return bkRtn_BADARG;
    }
    // uFalse has one meaning for both operations: the world is already in the state asked for.
    if ((world->*op)() != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "%s", refusedLine);
        return bkRtn_BADSTATE;
    }
    return bkRtn_SUCCESS;
}

} // namespace

BkRtn bkWorldHoldSignals(BkWorld* world)
{
    return sSwitchHold(world, &BkWorld::sHoldSignals, "bkWorldHoldSignals",
                       "bkWorldHoldSignals : already holding signal");
}

BkRtn bkWorldReleaseSignals(BkWorld* world)
{
    return sSwitchHold(world, &BkWorld::sReleaseSignals, "bkWorldReleaseSignals",
                       "bkWorldReleaseSignals : does not have holdSignal()");
}

// ---------------------------------------------------------------------------
// Clean-up.

void BkWorld::cleanUp()
{
    delete sTimerArray;
    // Pointers are cleared after each delete, so a second clean-up does no harm and the loops that
    // test for null skip the arrays.
    sTimerArray = nullptr;
    for (int p = 0; p < 2; p++) {
        delete sRdFdArray[p];
        sRdFdArray[p] = nullptr;
    }
    for (int p = 0; p < 2; p++) {
        delete sWrFdArray[p];
        sWrFdArray[p] = nullptr;
    }
    for (int p = 0; p < 2; p++) {
        delete sWrFdEnableArray[p];
        sWrFdEnableArray[p] = nullptr;
    }
    delete sSigArray;
    sSigArray = nullptr;
    delete sSensorDevPoll;
    sSensorDevPoll = nullptr;
    delete sSensorPoll;
    sSensorPoll = nullptr;
}

// Frees what the world holds but not the world object itself, and does not return.
void BkWorld::cleanUp(int exitCode)
{
    cleanUp();
    exit(exitCode);
}
