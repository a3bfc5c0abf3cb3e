// The console written in a listed function, and what only looks like a
// console writer: a member or another scope's function of the same name,
// a file of one's own, a format checked as printf's, the names in comments
// and texts.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "BASE/Util/ULog.h"

struct Out {
    int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int write(int fd, const char* p, size_t n);
};

namespace tbl {
int puts(const char* text);
}

int xSay(const char* fmt, ...) __attribute__((__format__(__printf__, 1, 2)));

void xStart(const char* version)
{
    fprintf(stderr, "X %s starting\n", version);
    printf("X %s\n", version);
    fflush(stdout);
    syslog(6, "X %s started", version);
}

void xPerMessage(const char* text, size_t n, Out& out, Out* pOut, FILE* fp, int fd)
{
    out.printf("%s", text);
    pOut->write(2, text, n);
    tbl::puts(text);
    fprintf(fp, "%s\n", text);
    (void)write(fd, text, n);
    char line[64];
    snprintf(line, sizeof(line), "%s", text);
    // fprintf(stderr, "%s", text); printf; uLogSiteRestart(); m_destFd
    const char* t = "fprintf(stderr, ...) and /dev/stderr in a text";
    (void)t;
    ULOG(LOG_MIN, MOD_APP, "X", "%s", line);
}
