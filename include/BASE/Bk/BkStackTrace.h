// The record through which a process can have a debugger dump its own
// stack: it holds the absolute path of the executable.
#pragma once

#include <sys/types.h>

#include "BASE/Bk/BkType.h"

class BkStackTrace {
public:
    // Absolute path of the executable, at most 255 characters, empty when
    // the arguments give none.
    xc8 mExecutableFileName[256];

    BkStackTrace(const int argc, char** argv);
    ~BkStackTrace() {}

    // A new record, or null (after its CRIT line) when the path is empty.
    static BkStackTrace* create(const int argc, char** argv);

    // argv0 itself when absolute, otherwise "cwd/argv0"; cut at 255
    // characters. A null or empty argv0 gives the empty path.
    static void sFormPath(const char* cwd, const char* argv0, xc8 out[256]);

    // The debuggers run without a shell, on this process's id; their output
    // goes to a private temporary file that is copied into the log at CRIT
    // and removed. The calling thread blocks for the whole dump.
    BkRtn   dumpLogAll();
    BkRtn   dumpLogWtGDB();
    // bkRtn_BADSTATE when the DBX run succeeded.
    BkRtn   dumpLogWtDBX();
    // A core image through GDB; a name with a line break is refused.
    BkRtn   dumpCoreFile(const char* corefile);
    BkRtn   executeGDB(const char* batchcommand);
    Boolean dumpLogFromLogFile(const char* logfile);
    Boolean deleteFile(const char* file);
    Boolean chmodFile(const char* file, mode_t mode);
};

BkRtn bkStackTraceInit(const int argc, char** argv, BkStackTrace** newTrace);
BkRtn bkStackTraceDumpLogAll(BkStackTrace* trace);
BkRtn bkStackTraceDumpLogWtGDB(BkStackTrace* trace);
BkRtn bkStackTraceDumpLogWtDBX(BkStackTrace* trace);
BkRtn bkStackTraceDumpCoreFile(BkStackTrace* trace, const char* corefile);

// The debugger programs, looked up in PATH; null restores "gdb" and "dbx".
// For tests, which must not attach real debuggers.
void bkStackTraceSetDebuggers(const char* gdb, const char* dbx);
