// Signals of the main world: default actions, holding, signal sensors, the
// orderly exit and the stack record. Whatever ends the process runs in a
// forked child.
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "../BkWorldInt.h"
#include "BkTestUtil.h"

using bkt::LogCapture;
using bkt::WorldTest;

namespace {

typedef void (*SigFn)(int);

// A private directory, removed with its files.
class TempDir {
public:
    TempDir()
    {
        strcpy(mPath, "/tmp/bksigtestXXXXXX");
        if (mkdtemp(mPath) == nullptr)
            mPath[0] = '\0';
    }
    ~TempDir()
    {
        DIR* d = opendir(mPath);
        if (d != nullptr) {
            for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    unlink(file(e->d_name).c_str());
            }
            closedir(d);
        }
        rmdir(mPath);
    }
    std::string file(const char* name) const { return std::string(mPath) + "/" + name; }

private:
    char mPath[64];
};

// Runs body in a child (no core image, 10 s at most) and gives its wait
// status.
int inChild(const std::function<void()>& body)
{
    fflush(nullptr);
    pid_t c = fork();
    if (c == 0) {
        rlimit no{0, 0};
        setrlimit(RLIMIT_CORE, &no);
        // Ends a child that hangs; only that waits so long, and a loaded
        // machine takes seconds to build a world under the sanitizers.
        alarm(60);
        body();
        _exit(99);
    }
    int st = 0;
    waitpid(c, &st, 0);
    return st;
}

// A world of the child's own, on the real clock and the real wait.
BkWorld* childWorld()
{
    bkWorldSetClockFn(nullptr);
    bkWorldSetSelectFn(nullptr);
    g_World = nullptr;
    return WorldTest::makeWorld();
}

SigFn currentHandler(int sig)
{
    struct sigaction sa;
    sigaction(sig, nullptr, &sa);
    return sa.sa_handler;
}

// The hex mask of one line of /proc/self/status.
unsigned long long procMask(const char* key)
{
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    unsigned long long v = 0;
    size_t n = strlen(key);
    while (f != nullptr && fgets(line, sizeof(line), f) != nullptr)
        if (strncmp(line, key, n) == 0)
            v = strtoull(line + n + 1, nullptr, 16);
    if (f != nullptr)
        fclose(f);
    return v;
}

inline unsigned long long bit(int sig)
{
    return 1ull << (sig - 1);
}

// Clean-up handlers report their tag and whether HUP was blocked, through
// a pipe to the parent.
int gReport = -1;

void report(char tag)
{
    sigset_t cur;
    sigprocmask(SIG_BLOCK, nullptr, &cur);
    char rec[2] = {tag, sigismember(&cur, SIGHUP) ? 'B' : 'u'};
    (void)write(gReport, rec, 2);
}

void cleanRd(BkWorld*, BkSensorRdFd* s)
{
    report((char)(intptr_t)s->mUserPtr);
}

void cleanWr(BkWorld*, BkSensorWrFd* s)
{
    report((char)(intptr_t)s->mUserPtr);
}

void noop(BkWorld*, BkSensorRdFd*) {}
void noopWr(BkWorld*, BkSensorWrFd*) {}

void hupFromTimer(BkWorld*, BkSensorTimer*)
{
    report('T');
    kill(getpid(), SIGHUP);
}

int gSelectCalls = 0;
// Delivers HUP just before the real wait, which has no time limit.
int hupThenSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* timeout)
{
    if (gSelectCalls++ == 0)
        kill(getpid(), SIGHUP);
    return select(nfds, rd, wr, ex, timeout);
}

std::string readAll(int fd)
{
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    return out;
}

// The world of the orderly-exit cases: clean-up handlers on priority-0 read
// slot 0 ('a'), priority-1 read slots 0 ('b') and 2 ('c', slot 1 has none)
// and one write sensor ('w').
void addCleanUpSensors(BkWorld* w, int fd)
{
    auto rd = [&](xuc8 pri, BkSensorHandleCleanRdFd clean, char tag) {
        BkSensorRdFdOpt o;
        bkSensorRdFdOptSetDefault(&o);
        o.mFd = fd;
        o.mPri = pri;
        o.mHandleRdFd = noop;
        o.mHandleCleanRdFd = clean;
        o.mUserPtr = (void*)(intptr_t)tag;
        BkSensorRdFd* s = nullptr;
        bkWorldRegister(w, &o, &s);
    };
    rd(1, cleanRd, 'b');
    rd(1, nullptr, '-');
    rd(1, cleanRd, 'c');
    rd(0, cleanRd, 'a');
    BkSensorWrFdOpt o;
    bkSensorWrFdOptSetDefault(&o);
    o.mFd = fd;
    o.mPri = 0;
    o.mHandleWrFd = noopWr;
    o.mHandleCleanWrFd = cleanWr;
    o.mUserPtr = (void*)'w';
    BkSensorWrFd* s = nullptr;
    bkWorldRegister(w, &o, &s);
    bkSensorWrFdDisable(s);
}

class SignalTest : public WorldTest {};

} // namespace

TEST(BkSignal, Names)
{
    struct {
        int         sig;
        const char* name;
    } cases[] = {{1, "HUP"}, {2, "INT"}, {11, "SEGV"}, {13, "PIPE"}, {16, "UNKNOWN"}, {20, "UNKNOWN"},
                 {25, "UNKNOWN"}, {26, "VTALRM"}, {31, "SYS"}, {0, "UNKNOWN"}, {34, "UNKNOWN"}};
    for (auto& c : cases) {
        xc8 buf[32];
        EXPECT_STREQ(bkSig2Str(c.sig, buf), c.name) << c.sig;
    }
    // Without a buffer both calls share one.
    xc8* a = bkSig2Str(20, nullptr);
    xc8* b = bkSig2Str(26, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "VTALRM");
}

TEST_F(SignalTest, DefaultActionsOfTheMainWorld)
{
    EXPECT_EQ(currentHandler(SIGHUP), (SigFn)BkWorld::sDoCleanUp);
    EXPECT_EQ(currentHandler(SIGINT), (SigFn)BkWorld::sDoCleanUp);
    for (int s : {SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS})
        EXPECT_EQ(currentHandler(s), (SigFn)BkWorld::sMakeCore) << s;
    EXPECT_EQ(currentHandler(SIGPIPE), (SigFn)BkWorld::sDoIgnore);
    for (int s : {SIGTERM, SIGALRM, SIGCHLD})
        EXPECT_EQ(currentHandler(s), SIG_DFL) << s;
    EXPECT_EQ(w->sHoldingSignals, uFalse);

    // A world made without signal handling changes nothing.
    signal(SIGHUP, SIG_DFL);
    BkWorldOpt o;
    bkWorldOptSetDefault(bkWorld_Select, &o);
    o.mIsUseSignalHandler = uFalse;
    delete w;
    g_World = nullptr;
    w = makeWorld(&o);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(currentHandler(SIGHUP), SIG_DFL);
}

TEST_F(SignalTest, HoldingAndRelease)
{
    LogCapture log;
    unsigned long long before = procMask("SigBlk");
    ASSERT_EQ(bkWorldHoldSignals(w), bkRtn_SUCCESS);
    unsigned long long held = bit(SIGHUP) | bit(SIGINT) | bit(SIGPIPE) | bit(SIGALRM) | bit(SIGUSR1) |
                              bit(SIGUSR2) | bit(SIGCHLD) | bit(SIGIO);
    EXPECT_EQ(procMask("SigBlk"), before | held);
    EXPECT_EQ(bkWorldHoldSignals(w), bkRtn_BADSTATE);
    EXPECT_TRUE(log.has("bkWorldHoldSignals : already holding signal"));
    EXPECT_EQ(procMask("SigBlk"), before | held);

    ASSERT_EQ(bkWorldReleaseSignals(w), bkRtn_SUCCESS);
    EXPECT_EQ(procMask("SigBlk"), before);
    // Holding and releasing refuse through one writer: a new interval.
    uLogSiteRestart();
    EXPECT_EQ(bkWorldReleaseSignals(w), bkRtn_BADSTATE);
    EXPECT_TRUE(log.has("bkWorldReleaseSignals : does not have holdSignal()"));
    EXPECT_EQ(bkWorldHoldSignals(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkWorldReleaseSignals(nullptr), bkRtn_BADARG);

    // A held signal arrives on release.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGUSR2);
    sigprocmask(SIG_BLOCK, &one, nullptr);
    before = procMask("SigBlk");
    ASSERT_EQ(w->sHoldSignals(), uTrue);
    EXPECT_EQ(w->sHoldSignals(), uFalse);
    ASSERT_EQ(w->sReleaseSignals(), uTrue);
    EXPECT_EQ(procMask("SigBlk"), before);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

TEST_F(SignalTest, BrokenPipeIsLoggedOnceThenIgnored)
{
    LogCapture log;
    raise(SIGPIPE);
    raise(SIGPIPE);
    EXPECT_EQ(log.count("BkWorld::sDoIgnore Caught Signal PIPE=13"), 1) << log.text();
    EXPECT_TRUE(log.has("CRI"));
    EXPECT_NE(procMask("SigIgn") & bit(SIGPIPE), 0ull);
}

namespace {

int gSigCalls = 0;
BkSensorSig* gSeen = nullptr;
bool gInHandler = false;
void onSig(BkWorld* w, BkSensorSig* s)
{
    gSigCalls++;
    gSeen = s;
    EXPECT_EQ(w, g_World);
    // Inside the signal handler the signal itself would be blocked.
    sigset_t cur;
    sigprocmask(SIG_BLOCK, nullptr, &cur);
    gInHandler = sigismember(&cur, SIGUSR1) == 1;
}

} // namespace

TEST_F(SignalTest, SignalSensors)
{
    LogCapture log;
    gSigCalls = 0;
    BkSensorSigOpt o;
    ASSERT_EQ(bkSensorSigOptSetDefault(&o), bkRtn_SUCCESS);
    EXPECT_EQ(o.mHandleSig, nullptr);
    EXPECT_EQ(o.mSig, 0);
    o.mHandleSig = onSig;
    o.mSig = SIGUSR1;
    o.mUserPtr = &o;
    BkSensorSig* s = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &o, &s), bkRtn_SUCCESS);
    EXPECT_EQ(s->mId, 0u);
    EXPECT_NE(w->sSignals & (1u << SIGUSR1), 0u);
    void* up = nullptr;
    xuc8 num = 0;
    EXPECT_EQ(bkSensorSigGetUserPtr(s, &up), bkRtn_SUCCESS);
    EXPECT_EQ(up, &o);
    EXPECT_EQ(bkSensorSigGetSigNum(s, &num), bkRtn_SUCCESS);
    EXPECT_EQ(num, SIGUSR1);

    // The signal handler only notes it; the next pass runs the sensor's
    // handler outside the signal handler and re-arms the signal.
    raise(SIGUSR1);
    EXPECT_EQ(gSigCalls, 0);
    EXPECT_EQ(w->sIsInvokedSig, uTrue);
    EXPECT_EQ(w->sInvokedSigId, SIGUSR1);
    signal(SIGUSR1, SIG_IGN);
    runPasses(1);
    EXPECT_EQ(gSigCalls, 1);
    EXPECT_EQ(gSeen, s);
    EXPECT_FALSE(gInHandler);
    EXPECT_TRUE(log.has("SIG["));
    EXPECT_EQ(w->sIsInvokedSig, uFalse);
    EXPECT_EQ(currentHandler(SIGUSR1), (SigFn)BkWorld::sHandleSignal);
    // Two before a pass: served once.
    raise(SIGUSR1);
    raise(SIGUSR1);
    runPasses(1);
    EXPECT_EQ(gSigCalls, 2);

    // After the last sensor the signal stays caught, to no effect.
    ASSERT_EQ(bkWorldUnregister(w, s), bkRtn_SUCCESS);
    EXPECT_TRUE(log.has("BkSensorSig sUnregister 1 invoked"));
    raise(SIGUSR1);
    runPasses(1);
    EXPECT_EQ(gSigCalls, 2);
    EXPECT_EQ(currentHandler(SIGUSR1), (SigFn)BkWorld::sHandleSignal);
    EXPECT_EQ(bkWorldUnregister(w, s), bkRtn_SUCCESS);
    EXPECT_TRUE(log.has("ERROR:BkSensorSig sUnregister 1 invoked err(mArray[0] is not used)"));

    // Only the main world takes signal sensors.
    BkWorld* other = makeWorld();
    ASSERT_NE(other, nullptr);
    log.clear();
    EXPECT_EQ(bkWorldRegister(other, &o, &s), bkRtn_RLIMIT);
    std::string t = log.text();
    EXPECT_LT(t.find("BkSensorSig must register to Main-World"), t.find("bkWorldRegister : register fail"));
    EXPECT_EQ(other->sSigArray->mHoldNum, 0u);
    delete other;

    EXPECT_EQ(bkWorldRegister(w, nullptr, &s), bkRtn_BADARG);
    EXPECT_EQ(bkSensorSigOptSetDefault(nullptr), bkRtn_BADARG);
    signal(SIGUSR1, SIG_DFL);
}

TEST(BkSignalExit, HangUpAndInterruptRunTheCleanUpHandlersInOrder)
{
    for (int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        int st = inChild([&] {
            close(p[0]);
            gReport = p[1];
            BkWorld* w = childWorld();
            addCleanUpSensors(w, sv[0]);
            // Before the loop runs: acted on at its first pass.
            kill(getpid(), sig);
            bkWorldRun(w);
        });
        close(p[1]);
        std::string got = readAll(p[0]);
        close(p[0]);
        close(sv[0]);
        close(sv[1]);
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0);
        // Each handler ran outside the signal handler: HUP unblocked.
        EXPECT_EQ(got, "aubucuwu");
    }
    g_World = nullptr;
}

TEST(BkSignalExit, HangUpDuringAHandlerOrJustBeforeTheWait)
{
    for (int when : {0, 1}) {
        SCOPED_TRACE(when);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        int st = inChild([&] {
            close(p[0]);
            gReport = p[1];
            BkWorld* w = childWorld();
            addCleanUpSensors(w, sv[0]);
            if (when == 0) {
                BkSensorTimerOpt o;
                bkSensorTimerOptSetDefault(&o);
                o.mHandleTimer = hupFromTimer;
                o.mInitial = 0;
                o.mReload = 100000;
                BkSensorTimer* t = nullptr;
                bkWorldRegister(w, &o, &t);
            } else {
                // Nothing else would ever end this wait.
                bkWorldSetSelectFn(hupThenSelect);
            }
            bkWorldRun(w);
        });
        close(p[1]);
        std::string got = readAll(p[0]);
        close(p[0]);
        close(sv[0]);
        close(sv[1]);
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_EQ(got, std::string(when == 0 ? "Tu" : "") + "aubucuwu");
    }
    g_World = nullptr;
}

namespace {

int gTicks = 0;

// Closes the wake pipe's read end, as an owner's second close of a number
// that the pipe had taken meanwhile would.
void closeWakeFromHandler(BkWorld* w, BkSensorRdFd* s)
{
    char c;
    (void)read(s->mFd, &c, 1);
    close(bkw::wakeFd());
    bkWorldUnregister(w, s);
}

void tickThenHangUp(BkWorld*, BkSensorTimer*)
{
    report('T');
    if (++gTicks == 5)
        kill(getpid(), SIGHUP);
}

} // namespace

TEST(BkSignalExit, LostWakePipeIsRenewedAndTheLoopGoesOn)
{
    LogCapture log;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int sv[2], trig[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, trig), 0);
    ASSERT_EQ(write(trig[1], "x", 1), 1);
    int st = inChild([&] {
        close(p[0]);
        gReport = p[1];
        BkWorld* w = childWorld();
        addCleanUpSensors(w, sv[0]);
        BkSensorRdFdOpt ro;
        bkSensorRdFdOptSetDefault(&ro);
        ro.mFd = trig[0];
        ro.mHandleRdFd = closeWakeFromHandler;
        BkSensorRdFd* r = nullptr;
        bkWorldRegister(w, &ro, &r);
        BkSensorTimerOpt o;
        bkSensorTimerOptSetDefault(&o);
        o.mHandleTimer = tickThenHangUp;
        o.mInitial = 20;
        o.mReload = 10;
        BkSensorTimer* t = nullptr;
        bkWorldRegister(w, &o, &t);
        bkWorldRun(w);
    });
    close(p[1]);
    std::string got = readAll(p[0]);
    close(p[0]);
    for (int fd : {sv[0], sv[1], trig[0], trig[1]})
        close(fd);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(got, "TuTuTuTuTuaubucuwu");
    EXPECT_EQ(log.count("ERROR: wake pipe ("), 1) << log.text();
    g_World = nullptr;
}

TEST(BkSignalExit, TerminateTakesTheSystemDefault)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int st = inChild([&] {
        close(p[0]);
        gReport = p[1];
        BkWorld* w = childWorld();
        addCleanUpSensors(w, sv[0]);
        kill(getpid(), SIGTERM);
        bkWorldRun(w);
    });
    close(p[1]);
    std::string got = readAll(p[0]);
    close(p[0]);
    close(sv[0]);
    close(sv[1]);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
    EXPECT_EQ(got, "");
    g_World = nullptr;
}

namespace {

int gRt = 0;
void onRt(BkWorld*, BkSensorSig*)
{
    gRt++;
}

} // namespace

TEST(BkSignalExit, RealTimeSensorKeepsTheOrderlyExitOfInterrupt)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int st = inChild([&] {
        close(p[0]);
        BkWorld* w = childWorld();
        BkSensorSigOpt o;
        bkSensorSigOptSetDefault(&o);
        o.mHandleSig = onRt;
        o.mSig = 34;
        BkSensorSig* s = nullptr;
        if (bkWorldRegister(w, &o, &s) != bkRtn_SUCCESS)
            _exit(3);
        raise(34);
        w->sOnePass();
        char c = (char)('0' + gRt);
        (void)write(p[1], &c, 1);
        // 34 shares INT's bit of the sensor mask; INT still exits in order.
        if (currentHandler(SIGINT) != (SigFn)BkWorld::sDoCleanUp)
            _exit(4);
        kill(getpid(), SIGINT);
        bkWorldRun(w);
    });
    close(p[1]);
    std::string got = readAll(p[0]);
    close(p[0]);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(got, "1");
    g_World = nullptr;
}

namespace {

// Crashes a child with SEGV and gives its wait status.
int crashChild()
{
    return inChild([] {
        childWorld();
        kill(getpid(), SIGSEGV);
    });
}

class StackRecordTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string crashLog = dir.file("XCRITLOG");
    void SetUp() override { bkWorldSetCrashLogPath(crashLog.c_str()); }
    void TearDown() override
    {
        bkWorldSetCrashLogPath(nullptr);
        bkWorldSetStackPrinterPath(nullptr);
        g_World = nullptr;
    }
    // A stand-in printer that shows its argument.
    std::string printer(const char* body)
    {
        std::string path = dir.file("pstack");
        FILE* f = fopen(path.c_str(), "w");
        fprintf(f, "#!/bin/sh\n%s\n", body);
        fclose(f);
        chmod(path.c_str(), 0700);
        return path;
    }
    std::string fileText(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

} // namespace

TEST_F(StackRecordTest, WithoutPrinterNothingIsRecorded)
{
    LogCapture log;
    std::string missing = dir.file("nopstack");
    bkWorldSetStackPrinterPath(missing.c_str());
    int st = crashChild();
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGSEGV);
    EXPECT_TRUE(log.has("BkWorld::sMakeCore Caught Signal SEGV=11")) << log.text();
    EXPECT_TRUE(log.has("BkWorld::sMakeCore [" + missing + "] file not find"));
    EXPECT_TRUE(log.has("BkWorld::sMakeCore set SIG_DFL for Signal SEGV=11"));
    struct stat sb;
    EXPECT_NE(stat(crashLog.c_str(), &sb), 0);
}

// Lines held for the log when the process crashes are in the file, before
// the crash handler's own.
TEST_F(StackRecordTest, HeldLogLinesAreWrittenBeforeTheCrashLines)
{
    std::string logPath = dir.file("proc.log");
    std::string missing = dir.file("nopstack");
    bkWorldSetStackPrinterPath(missing.c_str());
    int st = inChild([&] {
        childWorld();
        snprintf(g_destFile, sizeof(g_destFile), "%s", logPath.c_str());
        g_logLev = LOG_FILE | LOG_ONCEOPEN | LOG_MIN | LOG_CRIT;
        uLogBatch(uTrue);
        ULOG(LOG_MIN, MOD_APP, "T", "the last line before the crash");
        kill(getpid(), SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGSEGV);
    std::string text = fileText(logPath);
    size_t      last = text.find("the last line before the crash\n");
    size_t      caught = text.find("BkWorld::sMakeCore Caught Signal SEGV=11\n");
    ASSERT_NE(last, std::string::npos) << text;
    ASSERT_NE(caught, std::string::npos) << text;
    EXPECT_LT(last, caught);
    EXPECT_NE(text.find("BkWorld::sMakeCore set SIG_DFL for Signal SEGV=11\n"), std::string::npos) << text;
}

TEST_F(StackRecordTest, PrinterOutputIsAppendedAsOneRecord)
{
    LogCapture log;
    std::string p = printer("echo \"frame one $1\"\necho 'frame two'");
    bkWorldSetStackPrinterPath(p.c_str());
    int st = crashChild();
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGSEGV);
    EXPECT_TRUE(log.has("BkWorld::sMakeCore available [" + p + " ")) << log.text();
    std::string rec = fileText(crashLog);
    std::regex shape("[0-9]{4}_[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}\n"
                     "         frame one [0-9]+\n"
                     "         frame two\n\n");
    EXPECT_TRUE(std::regex_match(rec, shape)) << rec;

    // A second crash appends a second record.
    ASSERT_TRUE(WIFSIGNALED(crashChild()));
    EXPECT_EQ(fileText(crashLog).size(), 2 * rec.size());
}

namespace {

// Crashes a child with SEGV; its wait status, or -1 when it was still alive
// after ms (it is then killed).
int crashChildWithin(int ms)
{
    fflush(nullptr);
    pid_t c = fork();
    if (c == 0) {
        rlimit no{0, 0};
        setrlimit(RLIMIT_CORE, &no);
        childWorld();
        kill(getpid(), SIGSEGV);
        _exit(99);
    }
    int  st = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(c, &st, WNOHANG) == c)
            return st;
        usleep(20000);
    }
    kill(c, SIGKILL);
    waitpid(c, &st, 0);
    return -1;
}

} // namespace

// What another user plants at the crash log's path gets nothing, and
// nothing there keeps the crashing process from dying by its signal.
TEST_F(StackRecordTest, PlantedCrashLogIsSkipped)
{
    std::string p = printer("echo frame");
    bkWorldSetStackPrinterPath(p.c_str());
    ASSERT_EQ(mkfifo(crashLog.c_str(), 0666), 0);
    int st = crashChildWithin(60000);
    ASSERT_NE(st, -1) << "blocked on a FIFO";
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGSEGV);
    unlink(crashLog.c_str());

    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file of another user";
    int fd = open(crashLog.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    close(fd);
    st = crashChildWithin(60000);
    ASSERT_TRUE(st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV) << st;
    EXPECT_EQ(fileText(crashLog), "");
}

// A stack printer that never ends is stopped; the record goes without it.
TEST_F(StackRecordTest, StalledPrinterIsStopped)
{
    std::string p = printer("echo first\nexec sleep 60");
    bkWorldSetStackPrinterPath(p.c_str());
    int st = crashChildWithin(60000);
    ASSERT_NE(st, -1) << "kept alive by its printer";
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGSEGV);
    EXPECT_NE(fileText(crashLog).find("         first\n"), std::string::npos);
}

TEST_F(StackRecordTest, LargeCrashLogIsMovedAsideFirst)
{
    std::string p = printer("echo frame");
    bkWorldSetStackPrinterPath(p.c_str());
    int fd = open(crashLog.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 10000001), 0);
    close(fd);
    ASSERT_TRUE(WIFSIGNALED(crashChild()));
    struct stat sb;
    ASSERT_EQ(stat((crashLog + ".old").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 10000001);
    std::string rec = fileText(crashLog);
    EXPECT_NE(rec.find("         frame\n"), std::string::npos) << rec.size();
    EXPECT_LT(rec.size(), 100u);
}

TEST_F(StackRecordTest, PlantedLinkIsNotFollowed)
{
    LogCapture log;
    std::string p = printer("echo frame");
    bkWorldSetStackPrinterPath(p.c_str());
    std::string target = dir.file("victim");
    ASSERT_EQ(symlink(target.c_str(), crashLog.c_str()), 0);
    ASSERT_TRUE(WIFSIGNALED(crashChild()));
    struct stat sb;
    EXPECT_NE(stat(target.c_str(), &sb), 0);
    EXPECT_TRUE(log.has("BkWorld::sMakeCore file access error [" + crashLog + "]")) << log.text();

    // A hard link to a file of ours is no crash log either.
    unlink(crashLog.c_str());
    {
        std::ofstream(target) << "mine\n";
    }
    ASSERT_EQ(link(target.c_str(), crashLog.c_str()), 0);
    log.clear();
    ASSERT_TRUE(WIFSIGNALED(crashChild()));
    EXPECT_EQ(fileText(target), "mine\n");
    EXPECT_TRUE(log.has("BkWorld::sMakeCore file access error [" + crashLog + "]")) << log.text();
}
