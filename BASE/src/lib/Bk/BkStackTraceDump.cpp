// The stack dumper: a debugger attached to this process writes its stacks
// into the log, or a core image. Debuggers run without a shell; scripts and
// output go through private temporary files that are always removed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BASE/Bk/BkStackTrace.h"
#include "BASE/Util/ULog.h"
#include "BkWorldInt.h"

namespace {

// Runs GDB or DBX on the calling process and copies what it prints into the log. Each dump first
// probes whether the debugger starts, then runs it through runProgram with its output in a
// temporary file, which dumpLogFromLogFile copies and deleteFile removes. dumpLogAll tries both
// debuggers in turn, and dumpCoreFile reuses executeGDB with a script that writes a core image.
// The debugger names are shared by all dumps, and every run blocks the caller until the debugger
// ends. The bkStackTrace functions at the end check their arguments and forward.
char sGdb[256] = "gdb";
char sDbx[256] = "dbx";

std::string sGdbStackScript()
{
    // Lists the whole stack and the threads, then goes up three frames before showing arguments
    // and locals. The loop adds eleven frames, so frames 3 to 14 are shown.
    std::string s = "where\ninfo threads\nup\nup\nup\ninfo args\ninfo locals\n";
    for (int i = 0; i < 11; i++)
        s += "up\ninfo args\ninfo locals\n";
    s += "detach\nquit\n\x04";
    return s;
}

std::string sDbxScript()
{
    // The same walk in DBX's commands, frames 3 to 14; detach lets this process run on.
    std::string s = "whereami\nwhere\nup\nup\nup\nframe\ndump\n";
    for (int i = 0; i < 11; i++)
        s += "up\nframe\ndump\n";
    s += "detach\nexit\n";
    return s;
}

// A private file named after prefix and our pid; -1 on failure.
int sTempFile(const char* prefix, char* path, size_t size)
{
    snprintf(path, size, "%s.%d.XXXXXX", prefix, (int)getpid());
    // mkstemp replaces the X's in path, so the caller then holds the real name. It creates the
    // file exclusively, with access for the owner only.
    return mkstemp(path);
}

bool sWriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure too, as repeating it might never end.
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// The debugger's status as the log shows it.
const char* sStatusText(int st)
{
    // 127 is what the child in runProgram returns when the program could not be executed.
    return st == 127 ? "not started" : (st < 0 ? strerror(errno) : "non-zero exit");
}

} // namespace

// Returns the exit status, 128 plus the signal number for a killed program (KILL gives 137), or -1
// when fork or waitpid fails. There is no time limit.
int bkw::runProgram(const char* const argv[], int inFd, int outFd)
{
    // A debugger attaches to its parent: allow it where tracing is limited
    // to descendants.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    pid_t c = fork();
    if (c < 0) {
        prctl(PR_SET_PTRACER, 0, 0, 0, 0);
        return -1;
    }
    if (c == 0) {
        int nul = open("/dev/null", O_RDWR);
        // A negative descriptor means the null device, so the program neither waits for a terminal
        // nor prints on ours. The copies made by dup2 stay open across the exec.
        dup2(inFd >= 0 ? inFd : nul, STDIN_FILENO);
        dup2(outFd >= 0 ? outFd : nul, STDOUT_FILENO);
        dup2(outFd >= 0 ? outFd : nul, STDERR_FILENO);
        // Searches PATH, so the bare default names work as well as full paths.
        execvp(argv[0], const_cast<char* const*>(argv));
        // Ends the child without running the parent's exit handlers or flushing its buffers again.
        _exit(127);
    }
    int status = 0;
    pid_t r;
    while ((r = waitpid(c, &status, 0)) < 0 && errno == EINTR) {
    }
    prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    if (r < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void bkStackTraceSetDebuggers(const char* gdb, const char* dbx)
{
    // Null restores the default name; a longer one is cut to 255 characters.
    snprintf(sGdb, sizeof(sGdb), "%s", gdb != nullptr ? gdb : "gdb");
    snprintf(sDbx, sizeof(sDbx), "%s", dbx != nullptr ? dbx : "dbx");
}

Boolean BkStackTrace::chmodFile(const char* file, mode_t mode)
{
    if (chmod(file, mode) != 0) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "chmodFile: chmod file(%s) fail. err=%d(%s)", file, e, strerror(e));
        return uFalse;
    }
    return uTrue;
}

Boolean BkStackTrace::deleteFile(const char* file)
{
    if (file == nullptr)
        return uFalse;
    // As "rm -f": a file already gone is no failure.
    if (unlink(file) != 0 && errno != ENOENT) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "deleteFile: rm: file(%s) fail. err=%d(%s)", file, e, strerror(e));
        return uFalse;
    }
    return uTrue;
}

Boolean BkStackTrace::dumpLogFromLogFile(const char* logfile)
{
    FILE* fp = fopen(logfile, "r");
    if (fp == nullptr) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpLogWtGDB: fopen: log file(%s) fail. err=%d(%s)", logfile, e,
             strerror(e));
        return uFalse;
    }
    ULOG(LOG_CRIT, MOD_APP, "BkWorld",
         "dumpLogFromLogFile: start dump logfile=%s ====================================", logfile);
    // The dump is written whole, a line each, in pieces that a line at
    // CRIT holds uncut; it is the node's own, once per crash.
    char line[ULOG_LIMITED_TEXT_MAX + 1];
    // A line longer than the buffer comes in several pieces, each logged as its own line.
    while (fgets(line, sizeof(line), fp) != nullptr) {
        size_t n = strlen(line);
        // Only the piece that ends a line carries a newline, and the last line of the file may
        // lack one.
        if (n > 0 && line[n - 1] == '\n')
            line[n - 1] = '\0';
        // The text goes in through "%s", so a percent sign in the dump is not taken as a format.
        if (ULOG_ON(LOG_CRIT, MOD_APP))
            uLogGen(LOG_CRIT, "BkWorld", __LINE__, "%s", line);
    }
    ULOG(LOG_CRIT, MOD_APP, "BkWorld",
         "dumpLogFromLogFile: end dump logfile=%s ====================================", logfile);
    fclose(fp);
    return uTrue;
}

BkRtn BkStackTrace::executeGDB(const char* batchcommand)
{
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "executeGDB: start batchcomand[%s]", batchcommand);
    char script[64];
    int sfd = sTempFile("/tmp/bkgdbcmd", script, sizeof(script));
    if (sfd < 0) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "executeGDB: fopen: batch file(%s) fail. err=%d(%s)", script, e,
             strerror(e));
        return bkRtn_BADVAL;
    }
    bool written = sWriteAll(sfd, batchcommand, strlen(batchcommand));
    // Closed before GDB starts, which opens the script by its name.
    close(sfd);
    if (!written) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "executeGDB: fopen: batch file(%s) fail. err=%d(%s)", script, e,
             strerror(e));
        deleteFile(script);
        return bkRtn_BADVAL;
    }
    char out[64];
    int ofd = sTempFile("/tmp/bkgdblog", out, sizeof(out));
    // Stays -1 when no output file could be made; GDB is then not run and the result is
    // bkRtn_ESYSTEM.
    int st = -1;
    char pid[16];
    snprintf(pid, sizeof(pid), "%d", (int)getpid());
    // Shows the equivalent shell command for the reader of the log; the real call below uses the
    // argument list.
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "executeGDB: %s -batch -x %s -q %s %s > %s 2>&1", sGdb, script,
         mExecutableFileName, pid, out);
    if (ofd >= 0) {
        // -batch makes GDB leave after the script, and the executable followed by the pid makes it
        // attach to this process.
        const char* argv[] = {sGdb, "-batch", "-x", script, "-q", mExecutableFileName, pid, nullptr};
        st = bkw::runProgram(argv, -1, ofd);
        close(ofd);
    }
    if (st != 0) {
        int e = ofd < 0 ? errno : 0;
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "executeGDB: gdb: fail. err=%d(%s)", ofd < 0 ? e : st,
             ofd < 0 ? strerror(e) : sStatusText(st));
    }
    // Done after a failed run too, so GDB's own error text reaches the log.
    if (ofd >= 0) {
        dumpLogFromLogFile(out);
        deleteFile(out);
    }
    deleteFile(script);
    return st == 0 ? bkRtn_SUCCESS : bkRtn_ESYSTEM;
}

BkRtn BkStackTrace::dumpLogWtGDB()
{
    if (mExecutableFileName[0] == '\0') {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpLogWtGDB: no exefile");
        return bkRtn_BADVAL;
    }
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpLogWtGDB: start exefile=%s", mExecutableFileName);
    // A harmless call that should exit with 0; a missing program gives 127 and ends the dump
    // before any temporary file is made.
    const char* check[] = {sGdb, "-help", nullptr};
    if (bkw::runProgram(check, -1, -1) != 0) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpLogWtGDB: gdb not found");
        return bkRtn_NOAPP;
    }
    return executeGDB(sGdbStackScript().c_str());
}

BkRtn BkStackTrace::dumpLogWtDBX()
{
    if (mExecutableFileName[0] == '\0') {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpLogWtDBX: no exefile");
        return bkRtn_BADVAL;
    }
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpLogWtDBX: start exefile=%s", mExecutableFileName);
    // Starts DBX only to quit at once, as a test that it is there.
    const char* check[] = {sDbx, "-c", "quit", nullptr};
    if (bkw::runProgram(check, -1, -1) != 0) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpLogWtDBX: dbx not found");
        return bkRtn_NOAPP;
    }
    char out[64];
    int ofd = sTempFile("/tmp/bkdbxlog", out, sizeof(out));
    int st = -1;
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpLogWtDBX: dbx");
    if (ofd >= 0) {
        // The script reaches DBX's standard input through a pipe; it is
        // far smaller than the pipe's buffer.
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            std::string script = sDbxScript();
            sWriteAll(p[1], script.data(), script.size());
            // Closed before DBX runs, so that DBX meets the end of its input after the script
            // instead of waiting for more.
            close(p[1]);
            char pid[16];
            snprintf(pid, sizeof(pid), "%d", (int)getpid());
            const char* argv[] = {sDbx, "-q", mExecutableFileName, pid, nullptr};
            // DBX takes its commands from the pipe and writes both its outputs to the temporary
            // file.
            st = bkw::runProgram(argv, p[0], ofd);
            close(p[0]);
        }
        close(ofd);
    }
    if (st != 0)
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpLogWtDBX: gdb: fail. err=%d(%s)", st, sStatusText(st));
    if (ofd >= 0) {
        dumpLogFromLogFile(out);
        deleteFile(out);
    }
    return st == 0 ? bkRtn_BADSTATE : bkRtn_ESYSTEM;
}

BkRtn BkStackTrace::dumpLogAll()
{
    // The printer may take long: what led here is in the file first.
    uLogFlush();
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "================================================================");
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "=============== START STACK TRACE WITH GDB =====================");
    // A failure here does not stop the DBX run below.
    BkRtn g = dumpLogWtGDB();
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "================ END STACK TRACE WITH GDB ======================");
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "%s", "");
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "=============== START STACK TRACE WITH DBX =====================");
    BkRtn d = dumpLogWtDBX();
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "================ END STACK TRACE WITH DBX ======================");
    // Success with GDB decides the result; otherwise the code from DBX is returned.
    return g == bkRtn_SUCCESS ? bkRtn_SUCCESS : d;
}

BkRtn BkStackTrace::dumpCoreFile(const char* corefile)
{
    // The name ends the GDB command line; a line break would start another.
    if (corefile == nullptr || corefile[0] == '\0' || strpbrk(corefile, "\r\n") != nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpCoreFile: invalid core file name");
        return bkRtn_BADARG;
    }
    const char* check[] = {sGdb, "-help", nullptr};
    // Probed before the old file is deleted, so a missing debugger leaves an earlier image in
    // place.
    if (bkw::runProgram(check, -1, -1) != 0) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpLogWtGDB: gdb not found");
        return bkRtn_ESYSTEM;
    }
    deleteFile(corefile);
    // The image holds every secret in memory. GDB writes into an empty file
    // that is already there, so it is made first, ours and private.
    int fd = uLogOpenOwn(corefile, O_WRONLY | O_TRUNC);
    // The mode is set on the open descriptor, so it applies to this very file whatever mode it was
    // opened with.
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "dumpCoreFile: core file(%s) cannot be made. err=%d(%s)", corefile, e,
             strerror(e));
        if (fd >= 0) {
            close(fd);
            deleteFile(corefile);
        }
        return bkRtn_ESYSTEM;
    }
    close(fd);
    // The image is written by a normal GDB script, so the temporary files, the log copy and the
    // result are those of executeGDB.
    std::string script = "generate-core-file ";
    script += corefile;
    script += "\ndetach\nquit\n\x04";
    BkRtn r = executeGDB(script.c_str());
    // No empty image is left behind when GDB wrote none.
    struct stat st;
    // lstat does not follow a link, so only an empty regular file under this very name is removed.
    if (lstat(corefile, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        deleteFile(corefile);
    return r;
}

// ---------------------------------------------------------------------------

BkRtn bkStackTraceInit(const int argc, char** argv, BkStackTrace** newTrace)
{
    if (newTrace == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkStackTraceInit : invalid input(%p)", (void*)newTrace);
        return bkRtn_BADARG;
    }
    BkStackTrace* t = BkStackTrace::create(argc, argv);
    // newTrace is left untouched on failure; it is written only once an object exists.
    if (t == nullptr)
        return bkRtn_BADVAL;
    ULOG(LOG_DEB0, MOD_LIBBK, "BkWorld", "bkStackTrace: stkTrc&=0x%08x stkTrc=0x%08x", bkw::hx(newTrace),
         bkw::hx(t));
    *newTrace = t;
    return bkRtn_SUCCESS;
}

BkRtn bkStackTraceDumpLogAll(BkStackTrace* trace)
{
    if (trace == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkStackTraceDumpLogAll : invalid input(%p)", (void*)trace);
        return bkRtn_BADARG;
    }
    return trace->dumpLogAll();
}

BkRtn bkStackTraceDumpLogWtGDB(BkStackTrace* trace)
{
    if (trace == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkStackTraceDumpLogWtGDB : invalid input(%p)", (void*)trace);
        return bkRtn_BADARG;
    }
    return trace->dumpLogWtGDB();
}

BkRtn bkStackTraceDumpLogWtDBX(BkStackTrace* trace)
{
    if (trace == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkStackTraceDumpLogWtDBX : invalid input(%p)", (void*)trace);
        return bkRtn_BADARG;
    }
    return trace->dumpLogWtDBX();
}

BkRtn bkStackTraceDumpCoreFile(BkStackTrace* trace, const char* corefile)
{
    // Only null is refused here; dumpCoreFile itself rejects an empty name or one with a line
    // break.
    if (trace == nullptr || corefile == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkStackTraceDumpCoreFile : invalid input(%p,%p)", (void*)trace,
             (void*)corefile);
        return bkRtn_BADARG;
    }
    return trace->dumpCoreFile(corefile);
}
