// Opening the process log from its configuration file, the generated default
// section, and the helpers of the opening code.
#pragma once

#include "BASE/Util/ULog.h"

// Text whose address and value the opening prints as build information.
extern const char* version_release;

// Opens the log of block blkName, instance instId: prints the build-version
// lines, applies the section "<blk>_<inst>" of the log configuration file
// (pCfgFile, else $JQ_LOG_LEVEL, else $JQ_HOME/COMMON/config/JQ_LOG_LEVEL.ini;
// falling back to "<blk>_0", then to "./JQ_LOG_LEVEL.ini"), opens the
// collector client and keeps the tail of the previous log. Returns 1.
int uLogOpen(const char* blkName, int instId, const char* pCfgFile, const char* pDefTag);
// As uLogOpen, first appending a generated section to the configuration file
// when the process's own section is missing. Returns 1.
int uLogOpen2(const char* blkName, int instId, const char* pCfgFile, const char* pDefTag);
// Sets generated defaults and appends them as section "<blk>_<inst>" to
// pCfgFile. 1, or 0 when the file cannot be opened. pDefTag is unused.
int uMakeLogFile(const char* blkName, int instId, const char* pCfgFile, const char* pDefTag);

// Appends the last 40000 bytes of pSFile and a new-session line to
// "<pSFile>.history"; uFalse only when pSFile cannot be read.
Boolean uLogFnHistory(const char* pSFile);

// Splits a "destfile:" value into directory and file name ("[a|b]" lists
// give a null file name). Both point into a static buffer overwritten by the
// next call.
void uLogPathInfo(const char* pStr, char** pDir, char** pFile);

// The keyword row named ptr (case ignored), or null.
KeywordInfo* uLogFnGetKeywordInfo(const char* ptr);

// The value paired with the first name equal to ptr (case ignored) among
// (name, int) pairs ending with a null name; -1 when none is.
int uGetValue(const char* ptr, ...);
