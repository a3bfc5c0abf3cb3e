// Opening the process log from the log configuration file.
#include "BASE/Util/ULogOpen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "BASE/Util/UCfg.h"
#include "BASE/Util/ULogNet.h"

// Sets up the process log from a section of an ini-style file and can write such a section itself.
// uLogOpen picks the file and section, applies the entries to the log's global settings, opens the
// collector client, and then copies the tail of the old log into a history file before the log may
// be deleted. uLogOpen2 first has uMakeLogFile append a section when the process has none. The
// settings are globals and the path helpers share static buffers, so the order of the steps
// matters throughout.
const char* version_release = "this release is for testing";

namespace {

// Used only when no section is found. By the tables below, 0x3F0000 is the DEB0 to DEB3, MSGHD and
// MSGBD bits, 0x1F00 is INFO to CRIT, 0x40 is DATE, and 0x5 is TTY with FILE. NET is not in it, so
// the default setup does not select the collector.
constexpr unsigned int kDefaultLogLev = 0x3F1F45;
// Covers every bit that moduleBits can return, the highest being 0x800000.
constexpr unsigned int kDefaultProcMask = 0x0FFFFFFF;
// Bytes of the old log carried into the history at each opening.
constexpr long         kHistoryTail = 40000;
constexpr const char*  kCfgTail = "COMMON/config/JQ_LOG_LEVEL.ini";
constexpr const char*  kLocalCfg = "./JQ_LOG_LEVEL.ini";
constexpr const char*  kMakeLogCmd = "+INFO WARN MIN MAJ CRIT DEB0 DEB1 FILE TTY APP";

// Set by uLogFnHistory and read by appendHistory, which must therefore not run before it.
char s_hisfile[256];
// Backs the pointers that uLogPathInfo hands out; its next call overwrites them.
char s_path[256];

// A macro, so that __LINE__ is the line of the use and not of a helper.
#define ULOG_OWN(lev, ...) uLogGen((lev), "ULog", __LINE__, __VA_ARGS__)

// Copies at most size - 1 bytes and terminates the result. The size must be at least 1, since 0
// would wrap around in size - 1, and src must not be null, which is why callers replace a null
// block name first.
void copyCut(char* dst, const char* src, xsize_t size)
{
    xsize_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// snprintf that cuts silently: configuration paths are bounded by design.
void formatCut(char* dst, xsize_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void formatCut(char* dst, xsize_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dst, size, fmt, ap);
    va_end(ap);
}

void printVersion()
{
    printf("JQ_REL (%p)\n", static_cast<const void*>(&version_release));
    printf("JQ_REL (%s)\n", version_release);
    printf("JQ_TIME(%s)\n", __DATE__ __TIME__);
    printf("JQ_DIR (%s)\n", "@(#) none");
    printf("JQ_FILE(%s)\n", "@(#) none");
    printf("JQ_VER (%s)\n", "this version is for testing");
    printf("JQ_VIEW(%s)\n", "@(#) none");
    fflush(stdout);
}

// Order of choice: the caller's file, then the JQ_LOG_LEVEL variable taken as a whole path, then
// the common file below JQ_HOME. Nothing here tests whether the file exists; uLogOpen finds that
// out when it asks for the section.
void cfgFileName(const char* pCfgFile, char* name, xsize_t size)
{
    if (pCfgFile != nullptr) {
        copyCut(name, pCfgFile, size);
        return;
    }
    const char* env = getenv("JQ_LOG_LEVEL");
    if (env != nullptr)
        copyCut(name, env, size);
    else
        formatCut(name, size, "%s/%s", uCfgGetEnv("JQ_HOME"), kCfgTail);
}

// The four tables pass name and int pairs to uGetValue. The end mark needs its cast: through "..."
// a bare 0 would travel as an int, while va_arg reads a pointer. An unknown word gives -1, so no
// table may hold a negative value.
int levelBits(const char* v)
{
    return uGetValue(v, "LOG_INFO", 0x100, "LOG_WARN", 0x200, "LOG_MIN", 0x400, "LOG_MAJ", 0x800,
                     "LOG_CRIT", 0x1000, "LOG_DEB0", 0x10000, "LOG_DEB1", 0x20000, "LOG_DEB2",
                     0x40000, "LOG_DEB3", 0x80000, "LOG_MSGHD", 0x100000, "LOG_MSGBD", 0x200000,
                     static_cast<const char*>(nullptr));
}

int formatBits(const char* v)
{
    return uGetValue(v, "SEQNO", 0x10, "YEAR", 0x20, "DATE", 0x40, "ONCEOPEN", 0x80,
                     static_cast<const char*>(nullptr));
}

int destBits(const char* v)
{
    return uGetValue(v, "TTY", 0x4, "NET", 0x2, "FILE", 0x1, static_cast<const char*>(nullptr));
}

int moduleBits(const char* v)
{
    return uGetValue(v, "APP", 0x1, "LIBBK", 0x10, "LIBHA", 0x20, "LIBPS", 0x2, "LIBAP", 0x4,
                     "LIBIPCA", 0x8, "LIBXML", 0x40, "LIBPD", 0x100, "LIBNCFG", 0x80, "LIBOAMA",
                     0x200, "LIBOAMM", 0x400, "LIBCSM", 0x800, "LIBCFG", 0x1000, "LIBPSM", 0x2000,
                     "LIBGS", 0x4000, "LIBCTF", 0x8000, "LIBDBIF", 0x10000, "LIBPDNS", 0x20000,
                     "LIBXDI", 0x40000, "LIBMMS", 0x80000, "LIBCE", 0x100000, "STK", 0x102,
                     "LIBPE", 0x400000, "LIBEH248", 0x800000, static_cast<const char*>(nullptr));
}

// Reads the leading decimal number and ignores what follows: "12MB" gives 12, while "abc" gives 0
// with isNumber false. Values beyond the int range are held at its ends and do not wrap.
int toInt(const char* text, bool* isNumber)
{
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    *isNumber = end != text;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// With value "/var/log/app.log", block ABC and instance 3, the log is /var/log/app.log and the
// message file /var/log/ABC_3.msg. With fallback set, the log becomes /var/log/ABC_3.log, so
// instances that borrow one section do not share a file. The block name and instance must be set
// before this runs.
void applyDestFile(const char* value, bool fallback)
{
    char val[256];
    copyCut(val, value, sizeof(val));
    char* dir = nullptr;
    char* file = nullptr;
    uLogPathInfo(val, &dir, &file);
    // A name from another section, or none at all, gives the process's own.
    if (file == nullptr || file[0] == '\0' || fallback)
        formatCut(g_destFile, sizeof(g_destFile), "%s/%s_%d.log", dir, g_blkName, g_instId);
    else
        formatCut(g_destFile, sizeof(g_destFile), "%s/%s", dir, file);
    formatCut(m_msgFile, sizeof(m_msgFile), "%s/%s_%d.msg", dir, g_blkName, g_instId);
}

void applyDestAddr(const char* value)
{
    const char* colon = strchr(value, ':');
    xsize_t hostLen = (colon != nullptr) ? static_cast<xsize_t>(colon - value) : strlen(value);
    // A host that is too long is cut to leave room for the terminator.
    if (hostLen >= sizeof(g_destAddr))
        hostLen = sizeof(g_destAddr) - 1;
    memcpy(g_destAddr, value, hostLen);
    g_destAddr[hostLen] = '\0';
    bool isNumber;
    m_portNum = (colon != nullptr) ? toInt(colon + 1, &isNumber) : 0;
}

// Applies one entry of the section. Level, format and destination bits go
// into *collected, which replaces g_logLev only after the whole section.
void applyEntry(const UCfgEntry* e, unsigned int* collected, bool fallback, bool* create)
{
    // A key without a value changes nothing. Keys are compared with their trailing colon and
    // without regard to case.
    if (e->argc < 2)
        return;
    const char* key = e->argv[0];
    const char* first = e->argv[1];
    int (*bitsOf)(const char*) = nullptr;
    if (strcasecmp(key, "loglevel:") == 0)
        bitsOf = levelBits;
    else if (strcasecmp(key, "logformat:") == 0)
        bitsOf = formatBits;
    else if (strcasecmp(key, "destmask:") == 0)
        bitsOf = destBits;

    // The three keys share one word, and repeated lines add up: "loglevel: LOG_INFO LOG_CRIT" with
    // "destmask: FILE" collects 0x100 | 0x1000 | 0x1 = 0x1101. An unknown word is reported and
    // skipped, and the others still count.
    if (bitsOf != nullptr) {
        for (int i = 1; i < e->argc; i++) {
            int bits = bitsOf(e->argv[i]);
            if (bits < 0)
                ULOG_OWN(LOG_MIN, "unknown loglevel(=%s)", e->argv[i]);
            else
                *collected |= static_cast<unsigned int>(bits);
        }
    } else if (strcasecmp(key, "procmask:") == 0) {
        unsigned int mask = 0;
        for (int i = 1; i < e->argc; i++) {
            int bits = moduleBits(e->argv[i]);
            if (bits < 0)
                ULOG_OWN(LOG_MIN, "unknown loglevel (%s)", e->argv[i]);
            else
                mask |= static_cast<unsigned int>(bits);
        }
        // Unlike the collected bits, this takes effect at once and replaces the former mask, so
        // the last procmask line with a known module wins. A line of unknown names only keeps the
        // old mask instead of shutting out every module.
        if (mask != 0)
            g_procMask = mask;
    } else if (strcasecmp(key, "logsize:") == 0) {
        bool isNumber;
        int size = toInt(first, &isNumber);
        if (!isNumber)
            ULOG_OWN(LOG_MIN, "invalid logsize");
        else if (size == 0)
            g_logSize = 2000000;
        else if (size > 100000000)
            g_logSize = 100000000;
        else
            g_logSize = size;  // a negative limit means no rotation
    } else if (strcasecmp(key, "logbkup:") == 0) {
        bool isNumber;
        int n = toInt(first, &isNumber);
        // Text that is no number reads as 0 and so also gives one backup.
        m_bkupNo = n < 1 ? 1 : n;
    } else if (strcasecmp(key, "destfile:") == 0) {
        applyDestFile(first, fallback);
    } else if (strcasecmp(key, "destaddr:") == 0) {
        applyDestAddr(first);
    } else if (strcasecmp(key, "fileflag:") == 0) {
        *create = strcasecmp(first, "CREATE") == 0;
    }
}

void writeSummary(const char* cfgFile)
{
    ULOG_OWN(LOG_INFO,
             "uLogOpen(blkName=%s, instId=%d)\n\tcfgFile=%s\n\tlogLev=0x%08x, procMask=0x%08x, "
             "destFile=%s,\n\tdestAddr=%s, logSize=%d bytes, msgFile=%s",
             g_blkName, g_instId, cfgFile, g_logLev, g_procMask, g_destFile, g_destAddr, g_logSize,
             m_msgFile);
}

// Opens and closes the history for each piece, so no descriptor stays behind. A false result tells
// uLogFnHistory to stop copying.
bool appendHistory(const char* text)
{
    // The history follows the log's size limit; a negative limit never rotates.
    FILE* fp = uLogFileOpen(s_hisfile, g_logSize < 0 ? INT_MAX : g_logSize);
    if (fp == nullptr)
        return false;
    fputs(text, fp);
    uLogFileClose(fp);
    return true;
}

}  // namespace

// Each name must be followed by an int, and the list must end in a null pointer; a missing end
// mark would make va_arg read past the arguments. The first match wins, without regard to case.
int uGetValue(const char* ptr, ...)
{
    va_list ap;
    va_start(ap, ptr);
    int rtn = -1;
    for (const char* name = va_arg(ap, const char*); name != nullptr;
         name = va_arg(ap, const char*)) {
        int value = va_arg(ap, int);
        if (strcasecmp(name, ptr) == 0) {
            rtn = value;
            break;
        }
    }
    va_end(ap);
    return rtn;
}

KeywordInfo* uLogFnGetKeywordInfo(const char* ptr)
{
    // The table ends at an entry with an empty name. The result points into m_keyword itself, so a
    // change made through it changes the table.
    for (KeywordInfo* k = m_keyword; k->name[0] != '\0'; k++)
        if (strcasecmp(k->name, ptr) == 0)
            return k;
    return nullptr;
}

// Splits a configured destination into directory and file name. Three forms are handled: a
// bracketed list of directory choices, a path that starts with a variable, and a plain path. Both
// results point into s_path, so they must be used before the next call, and *pFile may be null or
// empty when only a directory is known.
void uLogPathInfo(const char* pStr, char** pDir, char** pFile)
{
    char work[256];
    copyCut(work, pStr, sizeof(work));

    if (work[0] == '[') {
        char* save = nullptr;
        for (char* alt = strtok_r(work, "[]| \t\n", &save); alt != nullptr;
             alt = strtok_r(nullptr, "[]| \t\n", &save)) {
            // "[A|B]" tries A/log and then B/log below JQ_HOME, and the first existing directory
            // wins. If there is none, /tmp is used. The null file name makes applyDestFile build
            // the process's own.
            formatCut(s_path, sizeof(s_path), "%s/%s/log", uCfgGetEnv("JQ_HOME"), alt);
            struct stat st;
            if (stat(s_path, &st) == 0 && S_ISDIR(st.st_mode)) {
                ULOG(LOG_DEB1, MOD_APP, "ULog", "uLogPathInfo: %s -> %s", pStr, s_path);
                *pDir = s_path;
                *pFile = nullptr;
                return;
            }
        }
        formatCut(s_path, sizeof(s_path), "/tmp");
        *pDir = s_path;
        *pFile = nullptr;
        return;
    }

    if (work[0] == '$') {
        char* slash = strchr(work, '/');
        const char* rest = "";
        if (slash != nullptr) {
            *slash = '\0';
            rest = slash + 1;
        }
        // Only the characters $, ( and ) are dropped, so "$(LOGDIR)/a.log" and "$LOGDIR/a.log"
        // both give the name LOGDIR and the rest "a.log". The name fits because work has the same
        // size.
        char name[256];
        xsize_t n = 0;
        for (const char* p = work; *p != '\0'; p++)
            if (*p != '$' && *p != '(' && *p != ')')
                name[n++] = *p;
        name[n] = '\0';
        // Without a '/' the variable names the directory alone.
        formatCut(s_path, sizeof(s_path), "%s/%s", uCfgGetEnv(name), rest);
    } else if (strchr(work, '/') == nullptr) {
        // A bare file name stays in the current directory.
        formatCut(s_path, sizeof(s_path), "./%s", work);
    } else {
        copyCut(s_path, work, sizeof(s_path));
    }

    // The last '/' is overwritten with a terminator, which turns the one buffer into two strings:
    // "/var/log/app.log" becomes "/var/log" and "app.log". A path ending in '/' gives an empty
    // file name.
    char* last = strrchr(s_path, '/');
    *pDir = s_path;
    if (last == nullptr) {
        // An over-long variable value cut before its '/': a directory alone.
        *pFile = s_path + strlen(s_path);
        return;
    }
    *last = '\0';
    *pFile = last + 1;
}

// Copies the tail of a log into the file of the same name plus ".history" and adds a session mark.
// uFalse means that the log could not be opened for reading; a history that cannot be written only
// ends the copy and still gives uTrue.
Boolean uLogFnHistory(const char* pSFile)
{
    formatCut(s_hisfile, sizeof(s_hisfile), "%s.history", pSFile);
    // Only a file that passed the owner and type checks is copied.
    int   fd = uLogOpenOwn(pSFile, O_RDONLY);
    FILE* in = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (in == nullptr && fd >= 0)
        close(fd);
    if (in == nullptr) {
        if (isatty(1)) {
            printf("%s open(\"%s\") fail : %s\n", "[uLogFnHistory]", pSFile, strerror(errno));
            fflush(stdout);
        }
        return uFalse;
    }
    struct stat st;
    // A log of 100000 bytes is copied from byte 60000 on. A shorter one is copied whole, as
    // seeking 40000 bytes back from its end would fail.
    if (fstat(fileno(in), &st) == 0 && st.st_size > kHistoryTail)
        fseek(in, -kHistoryTail, SEEK_END);
    // One byte more than is read, for the terminator that fputs needs.
    char piece[1025];
    xsize_t n;
    while ((n = fread(piece, 1, 1024, in)) > 0) {
        piece[n] = '\0';
        if (!appendHistory(piece))
            break;
    }
    appendHistory("\nSTART A NEW LOG SESSION ------------------------------------------\n\n");
    // Also closes the descriptor, which the stream took over in fdopen.
    fclose(in);
    return uTrue;
}

// Returns 1 in every case: without a section it runs on the defaults, and without a collector it
// goes on after logging the failure. A caller cannot learn from the result whether the
// configuration was used.
int uLogOpen(const char* blkName, int instId, const char* pCfgFile, const char* pDefTag)
{
    // Set before anything else, as the section names and the default file names are built from
    // these two.
    copyCut(g_blkName, blkName != nullptr ? blkName : "", sizeof(g_blkName));
    g_instId = instId;
    printVersion();

    char cfgFile[256];
    cfgFileName(pCfgFile, cfgFile, sizeof(cfgFile));
    ULOG_OWN(LOG_WARN, "uLogOpen():: filename(%s)", cfgFile);
    if (pDefTag != nullptr)
        copyCut(m_defTag, pDefTag, sizeof(m_defTag));

    char own[300];
    char zero[300];
    formatCut(own, sizeof(own), "%s_%d", g_blkName, g_instId);
    formatCut(zero, sizeof(zero), "%s_0", g_blkName);
    UCfgEntryList entries;
    const char* lastFile = cfgFile;
    bool fallback = false;
    // For block ABC and instance 3, the tries are [ABC_3] and then [ABC_0] in the chosen file, and
    // last [ABC_3] in the local file. A section taken from instance 0 sets fallback, so that its
    // log file name is not reused.
    bool found = uCfgGetSection(cfgFile, own, &entries) != 0;
    if (!found) {
        fallback = true;
        found = uCfgGetSection(cfgFile, zero, &entries) != 0;
        if (!found) {
            ULOG_OWN(LOG_WARN, "uLogOpen()::uCfgGetSection(\"%s\") fail ==> Open Fail", cfgFile);
            lastFile = kLocalCfg;
            found = uCfgGetSection(kLocalCfg, own, &entries) != 0;
            if (!found)
                ULOG_OWN(LOG_WARN, "uLogOpen()::uCfgGetSection(\"%s\") fail ==> Open Fail",
                         kLocalCfg);
        }
    }

    bool create = false;
    if (found) {
        unsigned int collected = 0;
        // Entries are applied in file order, so for settings that hold one value the last line
        // wins.
        for (UCfgEntryCons* c = entries.head; c != nullptr; c = c->cdr)
            applyEntry(c->car, &collected, fallback, &create);
        // A section without any level, format or destination word keeps the level in force, which
        // would otherwise drop to nothing.
        if (collected != 0)
            g_logLev = collected;
    } else {
        g_logLev = kDefaultLogLev;
        g_procMask = kDefaultProcMask;
        formatCut(g_destFile, sizeof(g_destFile), "./%s_%u.log", g_blkName,
                  static_cast<unsigned int>(g_instId));
    }

    // A second opening replaces the collector client instead of leaking it.
    if (m_netFd >= 0)
        close(m_netFd);
    // Must follow the section, which sets the address and port used here.
    m_netFd = uLogNetEstablishClient(g_destAddr, m_portNum, g_blkName, g_instId);
    if (m_netFd < 0)
        ULOG_OWN(LOG_CRIT, "uLogNetEstablishClient failed (%d)", m_netFd);

    writeSummary(lastFile);
    if (g_logLev & LOG_ONCEOPEN)
        ULOG_OWN(LOG_INFO, "ONCEOPEN detected");

    // The history reads the file and a kept descriptor may be closed below.
    uLogFlush();
    uLogFnHistory(g_destFile);
    // Deleting comes after the history copy, so the last 40000 bytes outlive the file. The summary
    // is then written again, since the first one went with the deleted log.
    if (create) {
        // A descriptor kept open would go on writing into the deleted file.
        if (m_destFd >= 0) {
            close(m_destFd);
            m_destFd = -1;
        }
        unlink(g_destFile);
        writeSummary(lastFile);
    }
    return 1;
}

// Switches this process to a fixed setup under /tmp and appends that setup to pCfgFile as a
// section. The globals are changed before the file is opened, so they stay changed even when 0 is
// returned for a file that cannot be opened.
int uMakeLogFile(const char* blkName, int instId, const char* pCfgFile, const char*)
{
    copyCut(g_blkName, blkName != nullptr ? blkName : "", sizeof(g_blkName));
    g_instId = instId;
    uLogSet(kMakeLogCmd, nullptr);

    g_logLev |= LOG_DATE;
    g_logSize = 10000000;
    formatCut(g_destFile, sizeof(g_destFile), "%s/%s_%d.log", "/tmp", g_blkName, g_instId);
    formatCut(m_msgFile, sizeof(m_msgFile), "%s/%s_%d.msg", "/tmp", g_blkName, g_instId);
    m_portNum = 5000;

    ULOG_OWN(LOG_INFO, "uMakeLogFile %s", pCfgFile);
    // Written only into a regular file of our own: a planted link or a file
    // others may change would let them redirect the log.
    int   fd = uLogOpenOwn(pCfgFile, O_WRONLY | O_APPEND);
    FILE* fp = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (fp == nullptr && fd >= 0)
        close(fd);
    if (fp == nullptr) {
        ULOG_OWN(LOG_INFO, "uMakeLogFile \"%s\" open fail", pCfgFile);
        return 0;
    }
    ULOG_OWN(LOG_INFO, "uMakeLogFile writing....");
    fprintf(fp, "\n## automatic generated .... for [%s_%d]\n", g_blkName, g_instId);
    fprintf(fp, "[%s_%d]\n", g_blkName, g_instId);

    // The names must match those in levelBits, formatBits and destBits, because uLogOpen reads the
    // section back through them. The blank at the end of each name separates the words on the
    // line.
    static const struct {
        unsigned int bit;
        const char*  name;
    } kLevels[] = {{LOG_INFO, "LOG_INFO "},   {LOG_WARN, "LOG_WARN "},   {LOG_MIN, "LOG_MIN "},
                   {LOG_MAJ, "LOG_MAJ "},     {LOG_CRIT, "LOG_CRIT "},   {LOG_DEB0, "LOG_DEB0 "},
                   {LOG_DEB1, "LOG_DEB1 "},   {LOG_DEB2, "LOG_DEB2 "},   {LOG_DEB3, "LOG_DEB3 "},
                   {LOG_MSGHD, "LOG_MSGHD "}, {LOG_MSGBD, "LOG_MSGBD "}},
      kFormats[] = {{LOG_SEQNO, "SEQNO "}, {LOG_YEAR, "YEAR "}, {LOG_DATE, "DATE "},
                    {LOG_ONCEOPEN, "ONCEOPEN "}},
      kDests[] = {{LOG_TTY, "TTY "}, {LOG_NET, "NET "}, {LOG_FILE, "FILE "}};

    fputs("loglevel: ", fp);
    for (const auto& l : kLevels)
        if (g_logLev & l.bit)
            fputs(l.name, fp);
    fputs("\nlogformat: ", fp);
    for (const auto& l : kFormats)
        if (g_logLev & l.bit)
            fputs(l.name, fp);
    fputs("\ndestmask: ", fp);
    for (const auto& l : kDests)
        if (g_logLev & l.bit)
            fputs(l.name, fp);
    fprintf(fp, "\nlogsize: %d\n", g_logSize);
    // Makes each uLogOpen that uses this section start with a fresh log, after the old one's tail
    // went to the history.
    fputs("fileflag: CREATE\n", fp);
    fprintf(fp, "procmask: %s\n", (g_procMask & MOD_APP) ? "APP " : "");
    fprintf(fp, "destfile: %s\n", g_destFile);
    fprintf(fp, "destaddr: %s:%d:TCP\n", g_destAddr, m_portNum);
    fclose(fp);
    ULOG_OWN(LOG_INFO, "uMakeLogFile close");
    return 1;
}

int uLogOpen2(const char* blkName, int instId, const char* pCfgFile, const char* pDefTag)
{
    char cfgFile[256];
    // Resolved once and passed on, so that the test, the writing and the opening all use the same
    // file.
    cfgFileName(pCfgFile, cfgFile, sizeof(cfgFile));
    char own[300];
    formatCut(own, sizeof(own), "%s_%d", blkName != nullptr ? blkName : "", instId);
    // Only the exact section counts here: a block with just an instance 0 section still gets one
    // of its own. If writing fails, uLogOpen falls back through its usual choices.
    if (uCfgGetSection(cfgFile, own, nullptr) == 0)
        uMakeLogFile(blkName, instId, cfgFile, pDefTag);
    uLogOpen(blkName, instId, cfgFile, pDefTag);
    return 1;
}
