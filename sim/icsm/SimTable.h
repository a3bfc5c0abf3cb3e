// What the table-driven stand-ins of the sibling blocks share: their common
// options, a rule table read from a file (one rule a line, "#" comments,
// identities as shell-style globs, first match wins), the checks of what
// they receive (each fault a line beginning "VIOLATION"), raw dumps of the
// bodies, counters per message kind and the commands reload, stats,
// silent on|off and once <rule>. Everything a message passes through here
// works in place: nothing is allocated per message.
#pragma once

#include <fnmatch.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BASE/Util/USipMask.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "SimLoop.h"
#include "UAllocCount.h"

namespace simtable {

// --- Options -----------------------------------------------------------------

struct Opts {
    std::string table;           // --table FILE
    bool        strict = false;  // --strict: exit 1 after any violation
    bool        dumpHex = false; // --dump-hex: raw bytes of every body
};
inline Opts gOpts;

// Takes argv[*i] (and the value after it) when it is a common option and
// moves *i past it; false when it is not one or lacks its value.
inline bool commonArg(int argc, char** argv, int* i)
{
    std::string a = argv[*i];
    if (a == "--table" && *i + 1 < argc) {
        gOpts.table = argv[++*i];
        return true;
    }
    if (a == "--strict")
        return gOpts.strict = true;
    if (a == "--dump-hex")
        return gOpts.dumpHex = true;
    return false;
}

// --- Checks of what is received ------------------------------------------------

inline long gViolations = 0;

inline void violation(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void violation(const char* fmt, ...)
{
    char    b[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof(b), fmt, ap);
    va_end(ap);
    gViolations++;
    simloop::say("VIOLATION %s", b);
}

// The status at the end: 1 under --strict once anything was violated.
inline int exitCode()
{
    return gOpts.strict && gViolations > 0 ? 1 : 0;
}

// Each check says what is wrong and returns whether all was right; msg
// names the message, what the field.
inline bool checkLen(const char* msg, size_t got, size_t want)
{
    if (got == want)
        return true;
    violation("%s len=%zu want=%zu", msg, got, want);
    return false;
}

// A character field holds its NUL within its size.
inline bool checkText(const char* msg, const char* what, const char* f, size_t size)
{
    if (memchr(f, '\0', size) != nullptr)
        return true;
    violation("%s %s without NUL", msg, what);
    return false;
}

// Padding and reserved bytes are zero.
inline bool checkZero(const char* msg, const char* what, const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    size_t               nz = 0;
    for (size_t i = 0; i < n; i++)
        nz += b[i] != 0;
    if (nz == 0)
        return true;
    violation("%s %s has %zu non-zero bytes", msg, what, nz);
    return false;
}

inline bool checkCount(const char* msg, const char* what, unsigned long n, unsigned long max)
{
    if (n <= max)
        return true;
    violation("%s %s=%lu above %lu", msg, what, n, max);
    return false;
}

// Bits outside those the layout names are reserved.
inline bool checkBits(const char* msg, const char* what, unsigned long v, unsigned long known)
{
    if ((v & ~known) == 0)
        return true;
    violation("%s %s=0x%lx has reserved bits 0x%lx", msg, what, v, v & ~known);
    return false;
}

// --- Printing -----------------------------------------------------------------

// A received text field for a line: read within its size, control bytes
// escaped, into out (also when the NUL is missing).
template <size_t N>
const char* text(const char* f, size_t size, char (&out)[N])
{
    const void* nul = memchr(f, '\0', size);
    size_t      n = nul != nullptr ? (size_t)(static_cast<const char*>(nul) - f) : size;
    uLogEscape(f, (xui32)n, out, (xui32)N);
    return out;
}

// With --dump-hex: "HEX rx|tx id=0x<id> len=<n> data=<hex>" of a body.
inline void dumpHex(const char* dir, unsigned id, const void* body, size_t len)
{
    if (!gOpts.dumpHex)
        return;
    static const char    digits[] = "0123456789abcdef";
    const unsigned char* b = static_cast<const unsigned char*>(body);
    simloop::putStamp();
    printf("HEX %s id=0x%08x len=%zu data=", dir, id, len);
    char chunk[512];
    for (size_t i = 0; i < len;) {
        size_t k = 0;
        for (; i < len && k + 2 <= sizeof(chunk); i++) {
            chunk[k++] = digits[b[i] >> 4];
            chunk[k++] = digits[b[i] & 15];
        }
        fwrite(chunk, 1, k, stdout);
    }
    printf("\n");
    fflush(stdout);
}

// Microseconds since t, for the latency a stand-in prints with its answers.
inline long long usSince(std::chrono::steady_clock::time_point t)
{
    return (long long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t)
        .count();
}

// --- Counters ------------------------------------------------------------------

// Messages received and sent per kind, the violations and the heap blocks
// taken while messages were handled (zero unless the program includes
// UAllocCountHooks.h).
struct Stats {
    struct Kind {
        unsigned    id;
        const char* name;
        long        rx, tx;
    };
    Kind   kinds[16] = {};
    size_t n = 0;
    long   allocs = 0;

    Kind* of(unsigned id, const char* name)
    {
        for (size_t i = 0; i < n; i++)
            if (kinds[i].id == id)
                return &kinds[i];
        if (n == sizeof(kinds) / sizeof(kinds[0]))
            return nullptr;
        kinds[n] = {id, name, 0, 0};
        return &kinds[n++];
    }
    void rx(unsigned id, const char* name)
    {
        if (Kind* k = of(id, name))
            k->rx++;
    }
    void tx(unsigned id, const char* name)
    {
        if (Kind* k = of(id, name))
            k->tx++;
    }
    // "STATS <name>=<rx>/<tx> ... violations=<n> allocs=<n>"
    void print() const
    {
        std::string l = "STATS";
        for (size_t i = 0; i < n; i++) {
            l += ' ';
            l += kinds[i].name;
            l += '=';
            l += std::to_string(kinds[i].rx);
            l += '/';
            l += std::to_string(kinds[i].tx);
        }
        l += " violations=" + std::to_string(gViolations) + " allocs=" + std::to_string(allocs);
        simloop::say("%s", l.c_str());
    }
};
inline Stats gStats;

// A message received: counted under name and, with --dump-hex, dumped
// (bounded by what a message can hold).
inline void received(const IpcMsg* m, const char* name)
{
    gStats.rx(m->mHead.mMsgID, name);
    const xui32 len = m->mHead.mBodyLen;
    dumpHex("rx", m->mHead.mMsgID, m->mBody, len < IPC_MSG_BODY_MAX ? len : IPC_MSG_BODY_MAX);
}

// A body of the wrong length: only its head is told.
inline void sayShort(const char* msg, const IpcMsg* m)
{
    simloop::say("RX %s seq=%u src=0x%08x len=%u", msg, (unsigned)m->mHead.mSeqNum, (unsigned)m->mHead.mSrcID.value,
                 (unsigned)m->mHead.mBodyLen);
}

// Counts the heap blocks taken during one message's handling.
struct AllocScope {
    long start = uTestAllocs();
    ~AllocScope() { gStats.allocs += uTestAllocs() - start; }
};

// --- Rule table -------------------------------------------------------------------

// Whether text matches a shell-style glob (no shell: fnmatch alone).
inline bool glob(const std::string& pattern, const char* text)
{
    return fnmatch(pattern.c_str(), text, 0) == 0;
}

// The value of "key=value" among words, or nullptr.
inline const char* value(const std::vector<std::string>& w, const char* key)
{
    size_t k = strlen(key);
    for (const std::string& s : w)
        if (s.size() > k && s.compare(0, k, key) == 0 && s[k] == '=')
            return s.c_str() + k + 1;
    return nullptr;
}

// The words of each rule line of a file, comments and blank lines dropped;
// false (why set) when it cannot be read.
inline bool readLines(const std::string& path, std::vector<std::pair<int, std::vector<std::string>>>* out,
                      std::string* why)
{
    std::ifstream in(path);
    if (!in) {
        *why = "cannot read " + path;
        return false;
    }
    int no = 0;
    for (std::string l; std::getline(in, l);) {
        no++;
        size_t h = l.find('#');
        if (h != std::string::npos)
            l.erase(h);
        std::vector<std::string> w = simloop::words(l);
        if (!w.empty())
            out->push_back({no, std::move(w)});
    }
    return true;
}

// Rules of kind R parsed once, at load, so that matching a message reads
// only parsed values. parse(words, rule, why) fills a rule or says why not.
template <class R>
class Table {
public:
    using Parse = bool (*)(const std::vector<std::string>& w, R* r, std::string* why);

    explicit Table(Parse p) : mParse(p) {}

    // All or nothing: a bad line says "fail: table FILE:LINE (WHY)" and the
    // rules in force stay.
    bool load(const std::string& path)
    {
        std::vector<std::pair<int, std::vector<std::string>>> lines;
        std::string                                           why;
        if (!readLines(path, &lines, &why)) {
            simloop::say("fail: table (%s)", why.c_str());
            return false;
        }
        std::vector<R> rules(lines.size());
        for (size_t i = 0; i < lines.size(); i++)
            if (!mParse(lines[i].second, &rules[i], &why)) {
                simloop::say("fail: table %s:%d (%s)", path.c_str(), lines[i].first, why.c_str());
                return false;
            }
        mRules = std::move(rules);
        mPath = path;
        return true;
    }
    bool reload() { return !mPath.empty() && load(mPath); }

    // A rule tried before the table, dropped once it has matched.
    bool once(const std::vector<std::string>& w)
    {
        std::string why;
        R           r{};
        if (!mParse(w, &r, &why)) {
            simloop::say("fail: once (%s)", why.c_str());
            return false;
        }
        mOnce = r;
        mHasOnce = true;
        return true;
    }

    // The first rule that match(rule) takes, the once rule first; nullptr
    // when none does or the stand-in is silenced.
    template <class M>
    const R* find(M match)
    {
        if (mHasOnce && match(mOnce)) {
            mHasOnce = false;
            mUsed = mOnce;
            return &mUsed;
        }
        for (const R& r : mRules)
            if (match(r))
                return &r;
        return nullptr;
    }

    size_t size() const { return mRules.size(); }

    bool silent = false; // "silent on": nothing is answered

private:
    Parse          mParse;
    std::string    mPath;
    std::vector<R> mRules;
    R              mOnce{}, mUsed{};
    bool           mHasOnce = false;
};

// The commands every table-driven stand-in takes: reload, stats, quit and,
// with table.silent honoured by the stand-in, "silent on|off" and "once
// <rule>". False when line is none of them (the stand-in's own command).
template <class R>
bool command(const std::string& line, Table<R>& table)
{
    std::vector<std::string> w = simloop::words(line);
    if (w.empty())
        return true;
    if (w[0] == "quit") {
        simloop::gStop = 1;
    } else if (w[0] == "reload" && w.size() == 1) {
        if (table.reload())
            simloop::say("reload ok rules=%zu", table.size());
    } else if (w[0] == "stats" && w.size() == 1) {
        gStats.print();
    } else if (w[0] == "silent" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        table.silent = w[1] == "on";
        simloop::say("silent %s", w[1].c_str());
    } else if (w[0] == "once" && w.size() > 1) {
        if (table.once(std::vector<std::string>(w.begin() + 1, w.end())))
            simloop::say("once ok");
    } else {
        return false;
    }
    return true;
}

} // namespace simtable
