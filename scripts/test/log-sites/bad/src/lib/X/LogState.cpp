// The log's descriptors, file names and write are the log's; restarting
// every site's limit is a test capture's. Each line marked "bad" uses them
// outside the log's own files.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogNet.h"

void logState(const char* text, size_t n)
{
    write(m_destFd, text, n);  // bad
    (void)write(m_msgFd, text, n);  // bad
    send(m_netFd, text, n, 0);  // bad
    uLogNetWriteMsg(3, text, (int)n);  // bad
    int fd = uLogNetEstablishClient("127.0.0.1", 514, "X", 0);  // bad
    int own = open(g_destFile, O_WRONLY | O_APPEND);  // bad
    g_logWriteFn(own, text, n);  // bad
    (void)fd;
}

void afterEachMessage()
{
    uLogSiteRestart();  // bad
    ULogSite::mRestartAll(0);  // bad
    void (*restart)() = uLogSiteRestart;  // bad
    restart();
}
