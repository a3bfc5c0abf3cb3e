// Tests that run stand-ins as child processes while their own event loop
// goes on: a stand-in started with fork and exec, stdin and stdout on pipes,
// its lines read without blocking the loop; and loopback ports to hand them.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace simproc {

struct Proc {
    pid_t                    pid = -1;
    int                      in = -1, out = -1;
    std::string              buf;
    std::vector<std::string> lines; // every complete line so far
    size_t                   next = 0; // where waitLine goes on

    // inChild runs in the child before the program is started (limits).
    bool start(std::vector<std::string> args, const std::function<void()>& inChild = nullptr)
    {
        int pi[2], po[2];
        if (pipe(pi) != 0 || pipe(po) != 0)
            return false;
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            if (inChild)
                inChild();
            dup2(pi[0], 0);
            dup2(po[1], 1);
            // Descriptors the test process inherited (from ctest, a shell,
            // a runner) are not the program's: left open they count
            // against a descriptor limit set for the program.
            close_range(3, ~0U, 0);
            std::vector<char*> av;
            for (std::string& a : args)
                av.push_back(a.data());
            av.push_back(nullptr);
            execv(av[0], av.data());
            _exit(127);
        }
        close(pi[0]);
        close(po[1]);
        in = pi[1];
        out = po[0];
        return pid > 0;
    }
    void send(const std::string& line)
    {
        std::string l = line + "\n";
        (void)!write(in, l.data(), l.size());
    }
    // Reads what is there without waiting.
    void pump()
    {
        while (out >= 0) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return;
            char    b[8192];
            ssize_t n = read(out, b, sizeof(b));
            if (n <= 0)
                return;
            buf.append(b, (size_t)n);
            for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                lines.push_back(buf.substr(0, nl));
                buf.erase(0, nl + 1);
            }
        }
    }
    // Lines holding piece, from line index from on.
    int count(const std::string& piece, size_t from = 0)
    {
        pump();
        int n = 0;
        for (size_t i = from; i < lines.size(); i++)
            n += lines[i].find(piece) != std::string::npos;
        return n;
    }
    // The next line, after those waitLine has passed, starting with prefix,
    // within ms.
    bool waitLine(const std::string& prefix, int ms, std::string* line = nullptr)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            pump();
            while (next < lines.size()) {
                const std::string& l = lines[next++];
                if (l.compare(0, prefix.size(), prefix) == 0) {
                    if (line != nullptr)
                        *line = l;
                    return true;
                }
            }
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            pollfd p{out, POLLIN, 0};
            if (left <= 0 || out < 0 || poll(&p, 1, left) <= 0)
                return false;
        }
    }
    // Whether n lines from index from on hold piece, within ms.
    bool waitFor(const std::string& piece, int ms, size_t from = 0, int n = 1)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (count(piece, from) < n) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            pollfd p{out, POLLIN, 0};
            if (left <= 0 || out < 0)
                return false;
            poll(&p, 1, std::min(left, 50));
        }
        return true;
    }
    // The exit status once the child ends by itself within ms (its output
    // read meanwhile), else -1 and it goes on.
    int wait(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            pump();
            int   st = 0;
            pid_t r = pid > 0 ? waitpid(pid, &st, WNOHANG) : -1;
            if (r == pid) {
                pid = -1;
                pump();
                close(in);
                close(out);
                in = out = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
            }
            if (r < 0 || std::chrono::steady_clock::now() >= end)
                return -1;
            pollfd p{out, POLLIN, 0};
            // A closed pipe is always readable: no spinning on it.
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN) == 0)
                usleep(20000);
        }
    }
    // The first line from index from holding piece, or "".
    std::string find(const std::string& piece, size_t from = 0)
    {
        pump();
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].find(piece) != std::string::npos)
                return lines[i];
        return "";
    }
    size_t mark()
    {
        pump();
        return lines.size();
    }
    int stop(int sig = SIGINT)
    {
        if (pid <= 0)
            return -1;
        kill(pid, sig);
        int   st = 0;
        pid_t r;
        while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
        }
        pid = -1;
        // The numbers go back to the system: a stale one must never read
        // from the pipe of a stand-in started later.
        close(in);
        close(out);
        in = out = -1;
        if (r < 0)
            return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
    }
    ~Proc()
    {
        if (pid > 0)
            stop(SIGKILL);
    }
};

// The value after "name=" in a line, as text up to the next blank.
inline std::string field(const std::string& line, const std::string& name)
{
    size_t p = line.find(" " + name + "=");
    if (p == std::string::npos)
        return "";
    p += name.size() + 2;
    size_t e = line.find(' ', p);
    return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// The first of n consecutive loopback ports free for both TCP and UDP; 0 when
// none was found.
inline uint16_t freePorts(int n)
{
    static std::mt19937 rnd(std::random_device{}());
    auto isFree = [](uint16_t port) {
        bool ok = true;
        for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
            int         s = socket(AF_INET, type, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = ok && s >= 0 && bind(s, (sockaddr*)&a, sizeof(a)) == 0;
            if (s >= 0)
                close(s);
        }
        return ok;
    };
    for (int t = 0; t < 200; t++) {
        uint16_t base = (uint16_t)(20000 + rnd() % 30000);
        bool     ok = true;
        for (int i = 0; i < n && ok; i++)
            ok = isFree((uint16_t)(base + i));
        if (ok)
            return base;
    }
    return 0;
}

} // namespace simproc
