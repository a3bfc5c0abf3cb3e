// INI configuration files: readers, in-place setters, value lists.
#include "BASE/Util/UCfg.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BASE/Util/ULog.h"

namespace {

constexpr int kLineMax = 2048;    // 2047 characters and the terminator
constexpr int kSecMax = 1024;     // section names and integer texts
const char    kSecFieldDelim[] = " ,=\t";
const char    kSecValueDelim[] = " ,\t";

// Reads one line of at most 2047 characters without its newline; a longer
// line comes back in pieces. raw keeps the text as read, newline included.
bool readLine(FILE* fp, char* line, char* raw = nullptr)
{
    if (fgets(line, kLineMax, fp) == nullptr)
        return false;
    if (raw != nullptr)
        memcpy(raw, line, strlen(line) + 1);
    xsize_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        line[len - 1] = '\0';
    return true;
}

bool isDelim(char c, const char* delims) { return c != '\0' && strchr(delims, c) != nullptr; }

// Finds the next token at or after *pos; false when none is left.
bool nextToken(const char** pos, const char* delims, const char** tok, xsize_t* len)
{
    const char* p = *pos;
    while (isDelim(*p, delims))
        p++;
    if (*p == '\0') {
        *pos = p;
        return false;
    }
    const char* start = p;
    while (*p != '\0' && !isDelim(*p, delims))
        p++;
    *tok = start;
    *len = static_cast<xsize_t>(p - start);
    *pos = p;
    return true;
}

bool tokenEquals(const char* tok, xsize_t len, const char* name)
{
    return strlen(name) == len && strncasecmp(tok, name, len) == 0;
}

// Section name of a header line: the first run of characters other than
// '[' and ']'; false when there is none.
bool headerName(const char* line, char* name)
{
    const char* p = line + 1;
    while (*p == '[' || *p == ']')
        p++;
    xsize_t n = 0;
    while (p[n] != '\0' && p[n] != '[' && p[n] != ']')
        n++;
    if (n == 0)
        return false;
    if (n >= static_cast<xsize_t>(kSecMax))
        n = kSecMax - 1;
    memcpy(name, p, n);
    name[n] = '\0';
    return true;
}

bool headerMatches(const char* line, const char* section)
{
    char name[kSecMax];
    return headerName(line, name) && strcasecmp(name, section) == 0;
}

// atoi-like conversion without the undefined overflow.
int toInt(const char* text)
{
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

bool appendValue(UCfgStrList* vlist, const char* tok, xsize_t len)
{
    UCfgStr* s = new (std::nothrow) UCfgStr(tok, len);
    if (s == nullptr || s->value == nullptr || !vlist->endPush(&s)) {
        delete s;
        return false;
    }
    return true;
}

// Reads the first value of a field into value (size bytes) with the checks
// shared by the string and the integer readers.
int getFirstValue(const char* fname, const char* section, const char* field, char* value, int size,
                  const char* deliminator)
{
    UCfgStrList list;
    if (uCfgGetStrs(fname, section, field, &list, deliminator) == 0)
        return 0;
    if (list.length == 0) {
        char count[16];
        snprintf(count, sizeof(count), "%d", list.length);
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "length too short: file(%s) field(%s) length(%s)", fname,
             field, count);
        return 0;
    }
    int need = static_cast<int>(strlen(list.head->car->value)) + 1;
    if (need > size) {
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "buf size too short: bufSize(%d) strSize(%d)", size, need);
        return 0;
    }
    memcpy(value, list.head->car->value, static_cast<xsize_t>(need));
    return 1;
}

bool restoreBackup(const char* bak, const char* fname)
{
    if (rename(bak, fname) != 0) {
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "rename() error: fname(%s->%s) e(%s)", bak, fname,
             strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

UCfgStr::UCfgStr(const char* text, xsize_t len) : value(nullptr)
{
    if (text == nullptr)
        return;
    value = new (std::nothrow) char[len + 1];
    if (value != nullptr) {
        memcpy(value, text, len);
        value[len] = '\0';
    }
}

UCfgEntry::UCfgEntry(const char* sec) : argc(0), argv(nullptr), vlist(new UCfgStrList)
{
    section[0] = '\0';
    if (sec != nullptr && strlen(sec) < sizeof(section))
        strcpy(section, sec);
}

UCfgEntry::~UCfgEntry()
{
    delete vlist;
    delete[] argv;
}

int uCfgGetStrs(const char* fname, const char* section, const char* field, UCfgStrList* vlist,
                const char* deliminator)
{
    FILE* fp = fopen(fname, "r");
    if (fp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "file open error: name(%s) e(%s)", fname,
             strerror(errno));
        return 0;
    }
    char line[kLineMax];
    bool inside = false;
    while (readLine(fp, line)) {
        if (line[0] == '\0' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (section == nullptr)
                continue;
            if (headerMatches(line, section)) {
                inside = true;
            } else if (inside) {
                // A repeated section further down is deliberately not searched.
                ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "field find fail: file(%s) field(%s)", fname,
                     field);
                fclose(fp);
                return 0;
            }
            continue;
        }
        if (section != nullptr && !inside)
            continue;
        const char* pos = line;
        const char* tok;
        xsize_t     len;
        if (!nextToken(&pos, deliminator, &tok, &len) || !tokenEquals(tok, len, field))
            continue;
        while (nextToken(&pos, deliminator, &tok, &len) && tok[0] != '#')
            appendValue(vlist, tok, len);
        fclose(fp);
        return 1;
    }
    fclose(fp);
    if (section != nullptr)
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "section find fail: file(%s) section(%s)", fname,
             section);
    else
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "field find fail: file(%s) field(%s)", fname, field);
    return 0;
}

int uCfgGetStr(const char* fname, const char* section, const char* field, char* value, int size,
               const char* deliminator)
{
    return getFirstValue(fname, section, field, value, size, deliminator);
}

int uCfgGetInt(const char* fname, const char* section, const char* field, int* value,
               const char* deliminator)
{
    char text[kSecMax];
    if (getFirstValue(fname, section, field, text, sizeof(text), deliminator) == 0)
        return 0;
    *value = toInt(text);
    return 1;
}

int uCfgGetInts(const char* fname, const char* section, const char* field, UCfgIntList* vlist,
                const char* deliminator)
{
    UCfgStrList list;
    int rtn = uCfgGetStrs(fname, section, field, &list, deliminator);
    for (UCfgStrCons* c = list.head; c != nullptr; c = c->cdr) {
        UCfgInt* v = new (std::nothrow) UCfgInt(toInt(c->car->value));
        if (v == nullptr || !vlist->endPush(&v))
            delete v;
    }
    return rtn;
}

int uCfgGetSection(const char* fname, const char* section, UCfgEntryList* elist)
{
    FILE* fp = fopen(fname, "r");
    if (fp == nullptr) {
        printf("file open error: name(%s) e(%s)\n", fname, strerror(errno));
        fflush(stdout);
        return 0;
    }
    char line[kLineMax];
    char current[kSecMax] = "";
    bool found = false;
    while (readLine(fp, line)) {
        if (line[0] == '\0' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (section == nullptr) {
                if (!headerName(line, current))
                    current[0] = '\0';
                found = true;
            } else if (headerMatches(line, section)) {
                headerName(line, current);
                found = true;
            } else if (found) {
                fclose(fp);
                return 1;
            }
            continue;
        }
        if (section != nullptr && !found)
            continue;
        if (elist == nullptr) {
            fclose(fp);
            return 1;
        }
        const char* pos = line;
        const char* tok;
        xsize_t     len;
        if (!nextToken(&pos, kSecFieldDelim, &tok, &len) || tok[0] == '#')
            continue;
        // The character that ended the name is used up: "key=value" gives
        // "value", while "key = value" still gives "=" and "value".
        if (*pos != '\0')
            pos++;
        UCfgEntry* e = new (std::nothrow) UCfgEntry(current);
        if (e == nullptr)
            continue;
        appendValue(e->vlist, tok, len);
        while (nextToken(&pos, kSecValueDelim, &tok, &len) && tok[0] != '#')
            appendValue(e->vlist, tok, len);
        e->argc = e->vlist->length;
        e->argv = new (std::nothrow) char*[e->argc + 1];
        if (e->argv == nullptr || !elist->endPush(&e)) {
            delete e;
            continue;
        }
        int i = 0;
        for (UCfgStrCons* c = e->vlist->head; c != nullptr; c = c->cdr)
            e->argv[i++] = c->car->value;
        e->argv[i] = nullptr;
    }
    fclose(fp);
    if (found)
        return 1;
    ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "section find fail: file(%s) section(%s)", fname,
         section != nullptr ? section : "");
    return 0;
}

int uCfgSetStr(const char* fname, const char* section, const char* field, const char* value,
               const char* deliminator)
{
    char bak[PATH_MAX + 8];
    if (snprintf(bak, sizeof(bak), "%s.bak", fname) >= static_cast<int>(sizeof(bak))) {
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "rename() error: fname(%s->%s) e(%s)", fname, bak,
             strerror(ENAMETOOLONG));
        return 0;
    }
    if (rename(fname, bak) != 0) {
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "rename() error: fname(%s->%s) e(%s)", fname, bak,
             strerror(errno));
        return 0;
    }
    FILE* in = fopen(bak, "r");
    if (in == nullptr) {
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "file open error: name(%s) e(%s)", bak, strerror(errno));
        restoreBackup(bak, fname);
        return 0;
    }
    // The new file keeps the old one's rights (a file of secrets stays
    // private) and is never one planted at the name meanwhile.
    struct stat st;
    int         fd = fstat(fileno(in), &st) == 0 ? uLogOpenOwn(fname, O_WRONLY | O_TRUNC) : -1;
    if (fd >= 0 && fchmod(fd, st.st_mode & 0777) != 0) {
        close(fd);
        fd = -1;
    }
    FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (out == nullptr && fd >= 0)
        close(fd);
    if (out == nullptr) {
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "file open error: name(%s) e(%s)", fname,
             strerror(errno));
        fclose(in);
        restoreBackup(bak, fname);
        return 0;
    }

    char line[kLineMax];
    char raw[kLineMax];
    bool inside = false;
    bool replaced = false;
    while (readLine(in, line, raw)) {
        if (replaced || line[0] == '\0' || line[0] == '#') {
            fputs(raw, out);
            continue;
        }
        if (line[0] == '[') {
            if (section != nullptr) {
                if (headerMatches(line, section)) {
                    inside = true;
                } else if (inside) {
                    ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "field find fail: file(%s) field(%s)", fname,
                         field);
                    fclose(in);
                    fclose(out);
                    restoreBackup(bak, fname);
                    return 0;
                }
            }
            fputs(raw, out);
            continue;
        }
        const char* pos = line;
        const char* tok;
        xsize_t     len;
        if ((section != nullptr && !inside) || !nextToken(&pos, deliminator, &tok, &len) ||
            !tokenEquals(tok, len, field)) {
            fputs(raw, out);
            continue;
        }
        const char* comment = strchr(pos, '#');
        if (comment != nullptr)
            fprintf(out, "%s \t%s \t%s\n", field, value, comment);
        else
            fprintf(out, "%s \t%s\n", field, value);
        replaced = true;
    }
    fclose(in);
    fclose(out);
    if (replaced)
        return 1;
    if (section != nullptr)
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "section find fail: file(%s) section(%s)", fname,
             section);
    else
        ULOG(LOG_MIN, MOD_LIBCFG, "UCfg", "field find fail: file(%s) field(%s)", fname, field);
    restoreBackup(bak, fname);
    return 0;
}

int uCfgSetInt(const char* fname, const char* section, const char* field, int value,
               const char* deliminator)
{
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    return uCfgSetStr(fname, section, field, text, deliminator);
}

const char* uCfgGetEnv(const char* pVarName)
{
    const char* v = getenv(pVarName);
    return v != nullptr ? v : ".";
}

float uHTONF(float ff)
{
    unsigned char b[sizeof(float)];
    memcpy(b, &ff, sizeof(b));
    for (xsize_t i = 0; i < sizeof(b) / 2; i++) {
        unsigned char t = b[i];
        b[i] = b[sizeof(b) - 1 - i];
        b[sizeof(b) - 1 - i] = t;
    }
    float r;
    memcpy(&r, b, sizeof(r));
    return r;
}

float uNTOHF(float ff) { return uHTONF(ff); }
