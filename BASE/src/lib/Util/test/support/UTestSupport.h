// Helpers every test binary may use: a private file for the process log, a
// private temporary folder, running a shell command and the System V
// segment of a key.
#pragma once

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "BASE/Util/ULog.h"

// Every level named to a file of the test's own; the destination, levels and
// modules in force before are restored on destruction. The file is writable
// by everyone, so forked children that dropped privileges append to it too.
// It lives in a folder of its own, removed on destruction: a child that
// writes a line later cannot make the file again.
class ULogCapture {
public:
    static constexpr unsigned int kAllLevels = LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 |
                                               LOG_DEB1 | LOG_DEB2 | LOG_DEB3;

    // mods: the module mask while capturing; none leaves the mask as it is.
    ULogCapture(const char* tag, unsigned int levels, std::optional<unsigned int> mods = std::nullopt)
    {
        std::string dir = std::filesystem::temp_directory_path().string() + "/" + tag + "-XXXXXX";
        if (mkdtemp(dir.data()) != nullptr)
            chmod(dir.c_str(), 0755);
        snprintf(mDir, sizeof(mDir), "%s", dir.c_str());
        snprintf(mPath, sizeof(mPath), "%s/log", mDir);
        int fd = open(mPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666);
            close(fd);
        }
        mLev = g_logLev;
        mMask = g_procMask;
        memcpy(mFile, g_destFile, sizeof(mFile));
        // What the capture reads starts with every call site's next line;
        // counts held before are told where they belong.
        uLogSiteRestart();
        snprintf(g_destFile, sizeof(g_destFile), "%s", mPath);
        g_logLev = LOG_FILE | levels;
        if (mods)
            g_procMask = *mods;
    }
    ~ULogCapture()
    {
        g_logLev = mLev;
        g_procMask = mMask;
        memcpy(g_destFile, mFile, sizeof(mFile));
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }
    ULogCapture(const ULogCapture&) = delete;
    ULogCapture& operator=(const ULogCapture&) = delete;

    const char* path() const { return mPath; }
    // Every call of a limited site since the capture was made or cleared,
    // written or held back: what the sites hold is told first ("and N more
    // like this" under the site), so a reader asserting that no line was
    // written sees the calls the limit held back, whatever it reads from.
    // Tallies' counts stay held: they are outcomes, not lines of a fault.
    std::string text() const
    {
        ULogSite::mSweepAll(uLogSiteNow(), true);
        return raw();
    }
    // The file as the log wrote it, nothing told: for a test of when the
    // log itself tells what its sites held.
    std::string raw() const
    {
        std::ifstream     f(mPath);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }
    // Occurrences that do not overlap.
    int count(const std::string& piece) const
    {
        std::string t = text();
        int         n = 0;
        for (size_t p = t.find(piece); p != std::string::npos; p = t.find(piece, p + piece.size()))
            n++;
        return n;
    }
    // Truncated rather than removed: a writer that keeps the file open goes on
    // writing where the test reads. What the sites held is told before, with
    // the text it counts, and each site's next line is written whole: the
    // text after begins afresh.
    void clear() const
    {
        uLogSiteRestart();
        (void)truncate(mPath, 0);
    }

private:
    char         mDir[96];
    char         mPath[104];
    unsigned int mLev, mMask;
    char         mFile[sizeof(g_destFile)];
};

// A folder of the test's own under the temporary folder, removed with all it
// holds on destruction: files the test or its children write go there.
class UTestDir {
public:
    explicit UTestDir(const char* tag)
    {
        std::string t = std::filesystem::temp_directory_path().string() + "/" + tag + "-XXXXXX";
        if (mkdtemp(t.data()) != nullptr)
            mPath = t;
    }
    ~UTestDir()
    {
        std::error_code ec;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ec);
    }
    UTestDir(const UTestDir&) = delete;
    UTestDir& operator=(const UTestDir&) = delete;

    bool               ok() const { return !mPath.empty(); }
    const std::string& path() const { return mPath; }
    std::string        file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Runs cmd through the shell; what it writes to standard output goes to out.
// Gives the exit code, or -1 when it could not run or ended by a signal.
inline int utRunCmd(const std::string& cmd, std::string* out = nullptr)
{
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return -1;
    char   buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        if (out != nullptr)
            out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Size of the segment under key; 0 when there is none.
inline size_t utShmSize(key_t key)
{
    int      id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return 0;
    return ds.shm_segsz;
}

// Removes the segment under key, if there is one.
inline void utShmRemove(key_t key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// Calls fn with each line of text, its newline left out.
template <class Fn> void utEachLine(const std::string& text, Fn&& fn)
{
    for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
        nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        fn(text.substr(at, nl - at));
    }
}

// A tally's line, a spell's first or an interval's: the count of an
// outcome, not a line of its own. A call site's held count ("and N more
// like this", told when the capture is read) is no tally's: it stands for
// lines of a fault.
inline bool utIsTallyLine(const std::string& line)
{
    static const std::regex tally(": \\d+ (\\(\\d+ in all; more are counted, a line each \\d+ s\\)|"
                                  "in \\d+ s \\(\\d+ in all\\))$");
    return std::regex_search(line, tally);
}

// n header lines of len bytes each, CR LF included: under `name`, or under
// X-Ext-<i> when it is empty; each line's value one letter repeated.
inline std::string utHeaderLines(int n, size_t len, const std::string& name = "")
{
    std::string s;
    for (int i = 0; i < n; i++) {
        const std::string l = (name.empty() ? "X-Ext-" + std::to_string(i) : name) + ": ";
        s += l + std::string(len - l.size() - 2, (char)('a' + i % 26)) + "\r\n";
    }
    return s;
}

// How many times `what` begins in text, overlaps included.
inline size_t utCount(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// One header line of `name` listing v n times, comma-joined.
inline std::string utHeaderList(const std::string& name, int n, const std::string& v)
{
    std::string s = name + ": " + v;
    for (int i = 1; i < n; i++)
        s += "," + v;
    return s + "\r\n";
}
