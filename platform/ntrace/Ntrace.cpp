// Trace-report stand-in: keeps the latest reports in a ring for tests and,
// when the node's log folder exists, appends one line per report there. The
// detail never reaches the file: it may carry credentials.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/ntrace/ntraceRec.h"

namespace {

// Holds the state shared by the trace entry points and the ntraceRec accessors. ntrace_trace fills
// one ring slot, advances gCount and then hands the finished record to appendFile. Nothing here is
// locked, so calls from several threads must not overlap.
int       gInitCount = 0;
int       gInitArg[2] = {0, 0};
NtraceRec gRing[NTRACE_REC_NUM];
// Total reports since the last reset, not the number held; the slot to write and the oldest kept
// report both derive from it.
uint32_t  gCount = 0;
bool      gNullSink = false;

size_t boundedLen(const char* s, uint32_t len)
{
    return s == nullptr ? 0 : strnlen(s, len);
}

// room counts the terminator, so at most room - 1 bytes are copied. src may be null only when n is
// 0.
void copyText(char* dst, size_t room, const char* src, size_t n)
{
    if (n >= room)
        n = room - 1;
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

// Address texts are NUL-terminated by contract; read at most what a record keeps.
void copyAddr(char* dst, size_t room, const char* src)
{
    copyText(dst, room, src, src == nullptr ? 0 : strnlen(src, room - 1));
}

void appendFile(const NtraceRec& r, uint32_t detailLen)
{
    const char* home = getenv("JQ_HOME");
    if (home == nullptr)
        return;
    char dir[512];
    snprintf(dir, sizeof(dir), "%s/COMMON/log", home);
    struct stat st;
    // The folder is never created here; without it the report stays in the ring only.
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    char path[600];
    snprintf(path, sizeof(path), "%s/NTRACE.log", dir);
    // Opened and closed for each report, so the line can be read from the file as soon as
    // ntrace_trace returns.
    FILE* f = fopen(path, "a");
    if (f == nullptr)
        return;
    fprintf(f, "%ld.%06ld mask=%u proto=%d dir=%d local=%s remote=%s brief=%s detailLen=%u\n", (long)r.time.tv_sec,
            (long)r.time.tv_usec, r.mask, (int)r.proto, (int)r.dir, r.local, r.remote, r.brief, detailLen);
    fclose(f);
}

} // namespace

int ntrace_init(int a, int b)
{
    gInitCount++;
    gInitArg[0] = a;
    gInitArg[1] = b;
    return 0;
}

int ntrace_trace(uint32_t mask, struct timeval* now, trace_protocol proto, const char* local, const char* remote,
                 trace_dir dir, const char* brief, uint32_t briefLen, const char* detail, uint32_t detailLen)
{
    if (gNullSink)
        return 0;
    NtraceRec& r = gRing[gCount % NTRACE_REC_NUM];
    // A reused slot still holds an older report; clearing it also leaves the time at zero when now
    // is null.
    memset(&r, 0, sizeof(r));
    r.mask = mask;
    if (now != nullptr)
        r.time = *now;
    r.proto = proto;
    r.dir = dir;
    copyAddr(r.local, sizeof(r.local), local);
    copyAddr(r.remote, sizeof(r.remote), remote);
    size_t bl = boundedLen(brief, briefLen);
    copyText(r.brief, sizeof(r.brief), brief, bl);
    // The caller's length is kept, even if the stored text is shorter: 700 stays 700 beside a cut
    // brief.
    r.briefLen = briefLen;
    size_t dl = boundedLen(detail, detailLen);
    // detail gets no terminator when full, so readers must bound it by its size.
    if (dl > sizeof(r.detail))
        dl = sizeof(r.detail);
    if (dl > 0)
        memcpy(r.detail, detail, dl);
    r.detailLen = detailLen;
    gCount++;
    appendFile(r, detailLen);
    return 0;
}

int ntraceRecInitCount()
{
    return gInitCount;
}

int ntraceRecInitArg(int which)
{
    return which == 0 || which == 1 ? gInitArg[which] : 0;
}

uint32_t ntraceRecCount()
{
    return gCount;
}

const NtraceRec* ntraceRecGet(uint32_t i)
{
    uint32_t kept = gCount < NTRACE_REC_NUM ? gCount : NTRACE_REC_NUM;
    if (i >= kept)
        return nullptr;
    // Index 0 is the oldest kept report. With 1024 slots and 1103 reports, kept is 1024 and index
    // 0 is slot 79. Later reports may overwrite the slot behind the pointer.
    return &gRing[(gCount - kept + i) % NTRACE_REC_NUM];
}

void ntraceRecReset()
{
    // The ring's contents stay but can't be reached while gCount is 0. The null sink setting is
    // not reset.
    gCount = 0;
    gInitCount = 0;
    gInitArg[0] = gInitArg[1] = 0;
}

void ntraceRecSetNullSink(bool on)
{
    gNullSink = on;
}
