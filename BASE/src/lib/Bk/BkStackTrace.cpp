// The executable-path record of the stack dumper.
#include "BASE/Bk/BkStackTrace.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

#include "BASE/Util/ULog.h"

// Joins the working directory and argv[0] into a 256-byte executable path, so "/opt/app" and
// "bin/node" give "/opt/app/bin/node", and create hands out an object only when that path is not
// empty.
void BkStackTrace::sFormPath(const char* cwd, const char* argv0, xc8 out[256])
{
    out[0] = '\0';
    if (argv0 == nullptr || argv0[0] == '\0')
        return;
    if (argv0[0] == '/' || cwd == nullptr)
        snprintf(out, 256, "%s", argv0);
    else
        snprintf(out, 256, "%s/%s", cwd, argv0);
}

BkStackTrace::BkStackTrace(const int argc, char** argv)
{
    mExecutableFileName[0] = '\0';
    if (argc < 1 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0')
        return;
    // A working directory longer than the record still yields a path, cut.
    char cwd[PATH_MAX];
    // When getcwd fails dir is null, and sFormPath keeps argv[0] as given, still relative.
    const char* dir = getcwd(cwd, sizeof(cwd));
    sFormPath(dir, argv[0], mExecutableFileName);
}

BkStackTrace* BkStackTrace::create(const int argc, char** argv)
{
    BkStackTrace* t = new (std::nothrow) BkStackTrace(argc, argv);
    if (t == nullptr)
        return nullptr;
    // The constructor cannot return an error, so an empty path is its sign of missing arguments.
    if (t->mExecutableFileName[0] == '\0') {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "bkStackTrace: argc & argv should be given at first time");
        delete t;
        return nullptr;
    }
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "BkStackTrace::create: initialize OK! exec[%s]",
         t->mExecutableFileName);
    return t;
}
