// Each line marked "bad" writes the console or the system log whole, in a
// function the list does not name: a peer's messages would reach them at
// their own rate (the node's console is kept in a file).
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <err.h>  // bad
#include <error.h>  // bad
#include <iostream>

#include "BASE/Util/ULog.h"

static FILE* gOut = stdout;  // bad

void consoleWriters(const char* text, size_t n)
{
    fprintf(stderr, "received %s\n", text);  // bad
    std::fprintf(stderr, "received %s\n", text);  // bad
    fputs(text, stderr);  // bad
    fwrite(text, 1, n, gOut);
    fflush(stdout);  // bad
    printf("%s\n", text);  // bad
    ::printf("%s\n", text);  // bad
    std::puts(text);  // bad
    putchar('\n');  // bad
    perror("recv");  // bad
    std::cerr << text;  // bad
    std::cout << text << std::endl;  // bad
    syslog(3, "%s", text);  // bad
    write(2, text, n);  // bad
    ::write(1, text, n);  // bad
    write(STDERR_FILENO, text, n);  // bad
    dprintf(2, "%s", text);  // bad
    FILE* err2 = fdopen(2, "w");  // bad
    int tty = open("/dev/tty", O_WRONLY);  // bad
    int log = open("/dev/log", O_WRONLY);  // bad
    int fd1 = open("/proc/self/fd/1", O_WRONLY);  // bad
    auto* say = &printf;  // bad
    say("%s", text);
    (void)err2;
    (void)tty;
    (void)log;
    (void)fd1;
}

#define SAY(...) fprintf(stderr, __VA_ARGS__)  // bad
