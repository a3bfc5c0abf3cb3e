// The record through which a process can have a debugger dump its own
// stack: it holds the absolute path of the executable.
#pragma once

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
};
