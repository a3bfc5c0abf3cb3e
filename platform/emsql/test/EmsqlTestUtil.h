// Database files of a test under a temporary JQ_HOME, and statements to
// the runtime stand-in.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/emsql/emsql.h"
#include "platform/emsql/emsqlCtl.h"

namespace emsqltest {

// Gives a test a private JQ_HOME for the lifetime of a Home object and wraps statement calls in
// plain arguments. connect goes through run, which fills a ulpSqlstmt, executes it and returns the
// sqlcode left in the sqlca; state reads the matching SQLSTATE. cli looks at a database file from
// a separate process, so a Home must outlive the checks made on its files.
struct Home {
    std::string path;
    Home()
    {
        // mkdtemp rewrites the X's in place, so this is a writable array. On failure path stays
        // empty and the destructor removes nothing.
        char t[] = "/tmp/emsqlXXXXXX";
        if (mkdtemp(t) != nullptr)
            path = t;
        setenv("JQ_HOME", path.c_str(), 1);
    }
    ~Home()
    {
        // The reset runs while JQ_HOME and its files still exist; the directory goes last.
        emsqlCtlReset();
        unsetenv("JQ_HOME");
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

inline int run(const char* conn, int kind, const char* sql = nullptr, int sqlinfo = 0, ulpHostVar* hv = nullptr,
               int n = 0, const char* stmtName = nullptr, const char* curName = nullptr)
{
    ulpSqlstmt s;
    memset(&s, 0, sizeof(s));
    s.stmttype = kind;
    s.stmt = (char*)sql;
    s.stmtname = (char*)stmtName;
    s.curname = (char*)curName;
    s.hostvalue = hv;
    s.numofhostvar = n;
    s.sqlinfo = sqlinfo;
    ulpDoEmsql(conn, &s, nullptr);
    return ulpGetSqlca()->sqlcode;
}

inline int connect(const char* conn, const char* host, unsigned port, const char* user = "ZOVE",
                   const char* pass = "PW")
{
    char u[64] = {}, p[64] = {}, o[136] = {};
    snprintf(u, sizeof(u), "%s", user);
    snprintf(p, sizeof(p), "%s", pass);
    // With a five-digit port, a host of more than 75 characters would cut the end of the options.
    snprintf(o, sizeof(o), "DSN=%s;CONNTYPE=1;PORT_NO=%u;TIMEOUT=1;CONNECTION_TIMEOUT=2", host, port);
    ulpHostVar hv[3];
    memset(hv, 0, sizeof(hv));
    hv[0].mHostVar = u;
    hv[1].mHostVar = p;
    hv[2].mHostVar = o;
    return run(conn, ULP_STMT_CONNECT, nullptr, 0, hv, 3);
}

inline std::string state()
{
    return ulpGetSqlstate();
}

// What the sqlite3 program reads from a database file.
inline std::string cli(const std::string& file, const std::string& sql)
{
    // The shell sees sql in double quotes, so SQL literals take single quotes. Errors land in the
    // result through 2>&1.
    std::string cmd = "sqlite3 '" + file + "' \"" + sql + "\" 2>&1";
    FILE*       p = popen(cmd.c_str(), "r");
    std::string out;
    if (p == nullptr)
        return out;
    char b[256];
    while (fgets(b, sizeof(b), p))
        out += b;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace emsqltest
