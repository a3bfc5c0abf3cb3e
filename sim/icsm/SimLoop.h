// The run loop shared by the messaging stand-ins: an event world that
// returns after every pass, INT and HUP ending the loop, lines read from
// stdin as they come, and lines said on stdout.
#pragma once

#include <cerrno>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"

namespace simloop {

inline volatile sig_atomic_t gStop = 0;
inline BkWorld*              gWorld = nullptr;

inline void onSignal(int)
{
    gStop = 1;
}

// One pass: waits at most 20 ms, then hands control back to the loop.
inline int passSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tout)
{
    timeval t{0, 20000};
    if (tout != nullptr && (tout->tv_sec < t.tv_sec || (tout->tv_sec == 0 && tout->tv_usec < t.tv_usec)))
        t = *tout;
    int rc = select(nfds, rd, wr, ex, &t);
    int e = errno;
    if (gWorld != nullptr)
        gWorld->running = uFalse;
    errno = e;
    return rc;
}

inline BkWorld* start(const char* prog, const char* logFile)
{
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    snprintf(g_destFile, sizeof(g_destFile), "%s", logFile);
    // The file stays open: a stand-in may log a line per message.
    g_logLev = LOG_FILE | LOG_ONCEOPEN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_WARN;
    g_procMask = MOD_LIBIPCA | MOD_APP;
    // Control words on top of those, e.g. "+DEB0 +LIBBK".
    if (const char* set = getenv("SIM_LOG_SET"))
        uLogSet(set, nullptr);
    bkWorldSetSelectFn(passSelect);
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char  a0[64];
    snprintf(a0, sizeof(a0), "%s", prog);
    char* argv[] = {a0, nullptr};
    if (bkWorldInit(bkWorld_Select, 1, argv, opt, &gWorld) != bkRtn_SUCCESS)
        return nullptr;
    return gWorld;
}

// Runs until a signal; onLine gets each complete stdin line, afterPass
// runs at the end of every pass. Stdin is a read sensor of the world, so a
// pass costs no look at it of its own.
template <class F, class G>
void run(F onLine, G afterPass)
{
    struct Input {
        F*          fn;
        std::string pending;
    } in{&onLine, {}};
    BkSensorRdFdOpt o;
    bkSensorRdFdOptSetDefault(&o);
    o.mFd = 0;
    o.mUserPtr = &in;
    o.mHandleRdFd = [](BkWorld* w, BkSensorRdFd* s) {
        Input*  in = static_cast<Input*>(s->mUserPtr);
        char    b[512];
        ssize_t n = read(0, b, sizeof(b));
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                bkWorldUnregister(w, s);
            return;
        }
        in->pending.append(b, (size_t)n);
        for (size_t nl; (nl = in->pending.find('\n')) != std::string::npos;) {
            (*in->fn)(in->pending.substr(0, nl));
            in->pending.erase(0, nl + 1);
        }
    };
    BkSensorRdFd* sensor = nullptr;
    if (bkWorldRegister(gWorld, &o, &sensor) != bkRtn_SUCCESS)
        fprintf(stderr, "stdin is not watched\n");
    while (!gStop) {
        bkWorldRun(gWorld);
        afterPass();
    }
}

template <class F>
void run(F onLine)
{
    run(onLine, [] {});
}

// Tests read a stand-in line by line as it runs, so each line is flushed
// at once. With gStamp set a line starts with the milliseconds since start,
// which timing tests compare; with SIM_STAMP=us in the environment it starts
// with the monotonic clock in microseconds instead, which lines of
// different stand-ins share (the load run's answer times).
inline bool                                        gStamp = false;
// A timer calling fn every periodMs for the life of the stand-in (its
// counter lines); false when the world refuses it.
inline bool every(xui32 periodMs, BkSensorHandleTimer fn)
{
    BkSensorTimerOpt t;
    bkSensorTimerOptSetDefault(&t);
    t.mHandleTimer = fn;
    t.mInitial = t.mReload = periodMs;
    t.mRepeatNum = 0;
    BkSensorTimer* timer = nullptr;
    return bkWorldRegister(gWorld, &t, &timer) == bkRtn_SUCCESS;
}

inline const std::chrono::steady_clock::time_point gStart = std::chrono::steady_clock::now();

// The stamp a line starts with, when gStamp is set.
inline void putStamp()
{
    if (!gStamp)
        return;
    static const bool us = [] {
        const char* v = getenv("SIM_STAMP");
        return v != nullptr && strcmp(v, "us") == 0;
    }();
    const auto now = std::chrono::steady_clock::now();
    if (us)
        printf("%lld ", (long long)std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch())
                            .count());
    else
        printf("%lld ", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(now - gStart).count());
}

inline void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void say(const char* fmt, ...)
{
    putStamp();
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
    fflush(stdout);
}

// A command line split at blanks.
inline std::vector<std::string> words(const std::string& line)
{
    std::istringstream       in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;)
        w.push_back(t);
    return w;
}

// A whole unsigned number (decimal, 0x hex or 0 octal) of at most max.
inline bool number(const char* s, unsigned long max, unsigned long* v)
{
    char* e = nullptr;
    errno = 0;
    unsigned long n = strtoul(s, &e, 0);
    if (*s == '\0' || *s == '-' || *e != '\0' || errno != 0 || n > max)
        return false;
    *v = n;
    return true;
}

// A stdin command: its name, how many words may follow it and its run.
struct Cmd {
    const char* name;
    size_t      minWords, maxWords; // after the name
    void (*run)(const std::vector<std::string>& w);
};

// Runs line's command of cmds; "quit" ends the loop. refused(cmd) gives
// why the command cannot run now ("fail: NAME (WHY)"), or nullptr.
template <size_t N, class Refused>
void dispatch(const std::string& line, const Cmd (&cmds)[N], Refused refused)
{
    std::vector<std::string> w = words(line);
    if (w.empty())
        return;
    if (w[0] == "quit") {
        gStop = 1;
        return;
    }
    for (const Cmd& c : cmds) {
        if (w[0] != c.name)
            continue;
        std::vector<std::string> args(w.begin() + 1, w.end());
        const char*              why = nullptr;
        if (args.size() < c.minWords || args.size() > c.maxWords)
            say("fail: %s (arguments)", c.name);
        else if ((why = refused(c)) != nullptr)
            say("fail: %s (%s)", c.name, why);
        else
            c.run(args);
        return;
    }
    say("fail: unknown command %s", w[0].c_str());
}

} // namespace simloop
