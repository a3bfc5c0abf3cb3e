// Embedded-SQL runtime stand-in over SQLite. A data source is a database
// file: CONNECT's options "DSN=<host>;...;PORT_NO=<port>" select
// $JQ_HOME/COMMON/data/db/<host>_<port>.db. A host is unavailable while its
// file is missing or "<file>.down" exists. Single-threaded; the result areas
// are reset at each call. Passwords are read only to check they fit their
// buffer: never kept, logged or recorded. A change that meets another
// client's lock waits up to EMSQL_BUSY_TIMEOUT_MS (default 5000) and then
// fails with 40001.
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "EmsqlInternal.h"

namespace emsql {

// These globals are the state kept between calls. ulpDoEmsql clears the result areas, finds the
// connection by name in gConns and runs the statement on it; setResult then stores the outcome.
// The ulpGet functions return pointers to these same areas, so a caller must read an outcome
// before its next call.
ulpSqlca                  gSqlca;
int32_t                   gSqlcode;
char                      gSqlstate[6];
std::map<std::string, Conn> gConns;
std::vector<EmsqlLogEnt>  gLog;

// Leaves the areas at success, so a statement that simply succeeds need not call setResult.
void resetResult()
{
    memset(&gSqlca, 0, sizeof(gSqlca));
    memcpy(gSqlca.sqlcaid, "SQLCA", 5);
    gSqlca.sqlcabc = (int32_t)sizeof(gSqlca);
    gSqlcode = 0;
    memcpy(gSqlstate, "00000", 6);
}

// sqlcode is the coarse outcome that ulpDoEmsql returns (0 done, 1 text cut, 100 no data, -1
// error), while native goes to gSqlcode. A long message is cut to its field and its length taken
// afterwards, so sqlerrml counts what was stored.
void setResult(int32_t sqlcode, const char* state, const char* msg, int32_t native)
{
    gSqlca.sqlcode = sqlcode;
    gSqlcode = native;
    snprintf(gSqlstate, sizeof(gSqlstate), "%s", state);
    snprintf(gSqlca.sqlerrm.sqlerrmc, sizeof(gSqlca.sqlerrm.sqlerrmc), "%s", msg != nullptr ? msg : "");
    gSqlca.sqlerrm.sqlerrml = (int16_t)strlen(gSqlca.sqlerrm.sqlerrmc);
}

// Maps an engine error to an SQLSTATE, HY000 when no case fits. A duplicate key has extended code
// 2067, for example: its low byte 19 is SQLITE_CONSTRAINT and selects 23000, and gSqlcode becomes
// -2067.
void setEngineError(sqlite3* db, int rc)
{
    int         ext = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    char        state[6] = "HY000";
    // Asked first because a guard refuses through RAISE(ABORT), which the engine also reports as a
    // constraint error; tested later it would end as 23000. The prefix of 7 + 5 + 2 = 14
    // characters is skipped in the stored message.
    if (guardRefusal(msg, state))
        msg += GUARD_TAG_LEN;
    else if ((rc & 0xFF) == SQLITE_CONSTRAINT)
        memcpy(state, "23000", 6);
    else if ((rc & 0xFF) == SQLITE_ERROR)
        memcpy(state, "42000", 6);
    else if ((rc & 0xFF) == SQLITE_BUSY)
        memcpy(state, "40001", 6);
    else if ((rc & 0xFF) == SQLITE_MISMATCH) // a non-integer for a row id
        memcpy(state, "22018", 6);
    setResult(-1, state, msg, -ext);
}

void failStmt(Conn& c, int rc)
{
    // Taken before the rollback, which would replace the error code and message held by the
    // handle.
    setEngineError(c.db, rc);
    if ((rc & 0xFF) == SQLITE_BUSY && c.inTxn) {
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
        c.inTxn = false;
    }
}

// --- Busy timeout ----------------------------------------------------------------

constexpr int kBusyDefaultMs = 5000;
// One hook serves every connection, and emsqlCtlReset leaves it set.
void (*gBusyHook)(void*) = nullptr;
void* gBusyHookArg = nullptr;

int busySetting()
{
    const char* v = getenv("EMSQL_BUSY_TIMEOUT_MS");
    // strtoul would accept leading blanks and a minus sign, hence the test of the first character.
    // A value of 0 is valid and means no waiting; "250ms" or a number above the int range gives
    // the default.
    if (v == nullptr || !isdigit((unsigned char)*v))
        return kBusyDefaultMs;
    char*         end = nullptr;
    unsigned long ms = strtoul(v, &end, 10);
    return *end == '\0' && ms <= 0x7FFFFFFF ? (int)ms : kBusyDefaultMs;
}

// Waits as SQLite's own busy timeout does, in steps growing from 1 ms to
// 100 ms, until the connection's limit is spent; a handler of its own so
// that a test can see a statement start waiting.
int onBusy(void* arg, int count)
{
    static const int kDelay[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int    kSteps = (int)(sizeof(kDelay) / sizeof(kDelay[0]));
    // The limit travels in the pointer value itself, so nothing has to be allocated or freed. The
    // time already waited is worked out from count, as the handler keeps no state between calls.
    long long        limit = (long long)(intptr_t)arg, prior = 0;
    for (int i = 0; i < count && i < kSteps; i++)
        prior += kDelay[i];
    // The 12 steps of the table add up to 328 ms and each later wait adds 100, so at count 13
    // prior is 428.
    if (count > kSteps)
        prior += (long long)(count - kSteps) * kDelay[kSteps - 1];
    long long delay = kDelay[count < kSteps ? count : kSteps - 1];
    // Shortens the last wait to end on the limit. With a limit of 10 the waits are 1, 2, 5 and 2
    // ms; the fifth call finds prior at 18, and its return of 0 makes the engine give up with
    // SQLITE_BUSY.
    if (prior + delay > limit)
        delay = limit - prior;
    if (delay <= 0)
        return 0;
    if (gBusyHook != nullptr)
        gBusyHook(gBusyHookArg);
    sqlite3_sleep((int)delay);
    return 1;
}

int openDb(const std::string& path, int flags, sqlite3** db, int* busyMs)
{
    // SQLite usually hands back a handle even when the open fails, so the caller has to close *db
    // in both cases.
    int rc = sqlite3_open_v2(path.c_str(), db, flags, nullptr);
    int ms = busySetting();
    if (*db != nullptr)
        sqlite3_busy_handler(*db, onBusy, (void*)(intptr_t)ms);
    if (busyMs != nullptr)
        *busyMs = ms;
    return rc;
}

std::string dbDir()
{
    const char* home = getenv("JQ_HOME");
    return std::string(home != nullptr ? home : ".") + "/COMMON/data/db";
}

std::string dbFile(const std::string& host, unsigned port)
{
    // Replacing other characters keeps a host name from adding a directory level. Host "a/b" with
    // port 5 gives a_b_5.db, the same file as host "a_b".
    std::string h = host;
    for (char& c : h)
        if (!isalnum((unsigned char)c) && c != '.' && c != '-')
            c = '_';
    return dbDir() + "/" + h + "_" + std::to_string(port) + ".db";
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool hostUp(const std::string& file)
{
    return exists(file) && !exists(file + ".down");
}

void closeConn(Conn& c)
{
    // The map entry is left for the caller to erase. Uncommitted work is lost, as SQLite rolls
    // back an open transaction when the handle closes.
    c.cursors.clear();
    c.prepared.clear();
    if (c.db != nullptr)
        sqlite3_close_v2(c.db);
    c.db = nullptr;
}

void logStmt(int kind, const char* conn, const std::string& file, const std::string& sql, int sqlinfo,
             const ulpSqlstmt* s = nullptr)
{
    // Entries are made before the statement runs, so failing statements are logged too.
    gLog.push_back({kind, conn != nullptr ? conn : "", file, sql, sqlinfo,
                    s != nullptr && s->stmtname != nullptr ? s->stmtname : "",
                    s != nullptr && s->curname != nullptr ? s->curname : ""});
}

// A text host variable read within its buffer.
std::string hvText(const ulpHostVar* hv, size_t room)
{
    if (hv == nullptr || hv->mHostVar == nullptr)
        return "";
    const char* p = (const char*)hv->mHostVar;
    return std::string(p, strnlen(p, room));
}

// The value of "key=" in a ';'-separated options text.
std::string option(const std::string& opts, const char* key)
{
    std::string k = std::string(key) + "=";
    size_t      p = 0;
    while (p < opts.size()) {
        size_t e = opts.find(';', p);
        if (e == std::string::npos)
            e = opts.size();
        // The key must start its part exactly, in the same case. In "DSN=db1;PORT_NO=5" the second
        // part runs from p = 8 to e = 17, so the value has 17 - 8 - 8 = 1 character.
        if (opts.compare(p, k.size(), k) == 0)
            return opts.substr(p + k.size(), e - p - k.size());
        p = e + 1;
    }
    return "";
}

// The vendor's CREATE INDEX tail " INDEXTYPE IS BTREE|RTREE" is not SQLite's:
// removed; a tail naming no known type is a syntax error.
bool dialect(std::string* sql)
{
    static const char kTag[] = "INDEXTYPE IS";
    const char*       s = sql->c_str();
    const char*       hit = strcasestr(s, kTag);
    if (hit == nullptr)
        return true;
    // The type must end the text apart from blanks and semicolons: "INDEXTYPE IS BTREE;" passes,
    // but a second statement after it would count as part of the type and be refused.
    std::string rest = hit + sizeof(kTag) - 1;
    size_t      b = rest.find_first_not_of(" \t\r\n");
    size_t      e = rest.find_last_not_of(" \t\r\n;");
    std::string type = b == std::string::npos ? "" : rest.substr(b, e - b + 1);
    if (strcasecmp(type.c_str(), "BTREE") != 0 && strcasecmp(type.c_str(), "RTREE") != 0)
        return false;
    size_t cut = (size_t)(hit - s);
    while (cut > 0 && isspace((unsigned char)(*sql)[cut - 1]))
        cut--;
    sql->resize(cut);
    return true;
}

bool isDml(const std::string& sql)
{
    // The answer decides whether sqlite3_changes means anything: it keeps the count of the last
    // INSERT, UPDATE or DELETE and is stale after other statements.
    size_t b = sql.find_first_not_of(" \t\r\n(");
    if (b == std::string::npos)
        return false;
    for (const char* w : {"INSERT", "UPDATE", "DELETE"})
        if (strncasecmp(sql.c_str() + b, w, strlen(w)) == 0)
            return true;
    return false;
}

// A statement outside autocommit opens the transaction first.
bool beginIfNeeded(Conn& c)
{
    if (c.autocommit || c.inTxn)
        return true;
    // A plain BEGIN takes no lock yet; the first read or write does, so the waiting happens there.
    int rc = sqlite3_exec(c.db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        failStmt(c, rc);
        return false;
    }
    c.inTxn = true;
    return true;
}

void endTxn(Conn& c, bool commit)
{
    if (!c.inTxn)
        return;
    int rc = sqlite3_exec(c.db, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    c.inTxn = false;
    if (rc == SQLITE_OK)
        return;
    // Stored before the rollback below, so the caller learns why the commit failed.
    setEngineError(c.db, rc);
    // A refused commit leaves the engine's transaction open: it ends here.
    if (!sqlite3_get_autocommit(c.db))
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs every statement of the text; 100 when the last is DML that touched no row.
void execText(Conn& c, const std::string& text)
{
    // Vendor statements are tried first because SQLite would refuse their syntax. When vendorStmt
    // returns true the result areas already hold the outcome, errors included.
    if (vendorStmt(c, text) || !catalogRefresh(c, text))
        return;
    std::string sql = text;
    if (!dialect(&sql)) {
        setResult(-1, "42000", "syntax error: unknown INDEXTYPE", -1);
        return;
    }
    if (!beginIfNeeded(c))
        return;
    const char* tail = sql.c_str();
    while (tail != nullptr && *tail != '\0') {
        // Per statement: an earlier one of the text may have made a table.
        if (!guardColumns(c))
            return;
        sqlite3_stmt* st = nullptr;
        const char*   next = nullptr;
        int           rc = sqlite3_prepare_v2(c.db, tail, -1, &st, &next);
        if (rc != SQLITE_OK) {
            failStmt(c, rc);
            return;
        }
        if (st == nullptr) // only blanks or a comment left
            break;
        std::string one(tail, (size_t)(next - tail));
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            failStmt(c, rc);
            return;
        }
        // Each statement overwrites the outcome of the one before: an INSERT followed by an UPDATE
        // that matches nothing ends with 100, the reverse order with 0.
        if (isDml(one) && sqlite3_changes(c.db) == 0)
            setResult(100, "02000", "no data", 100);
        else
            setResult(0, "00000", "", 0);
        tail = next;
    }
}

void doConnect(const char* name, ulpSqlstmt* s)
{
    std::string user, opts;
    // The account comes from entry 0 and the options from entry 2; with fewer than three entries
    // both stay empty and CONNECT ends in 28000.
    if (s->numofhostvar >= 3 && s->hostvalue != nullptr) {
        user = hvText(&s->hostvalue[0], 64);
        opts = hvText(&s->hostvalue[2], 136);
    }
    std::string host = option(opts, "DSN");
    std::string file = host.empty() ? "" : dbFile(host, (unsigned)atoi(option(opts, "PORT_NO").c_str()));
    logStmt(ULP_STMT_CONNECT, name, file, opts, s->sqlinfo);
    // A CONNECT under a name in use drops the old connection before any check, so a failed CONNECT
    // leaves the name closed.
    auto old = gConns.find(name);
    if (old != gConns.end()) {
        closeConn(old->second);
        gConns.erase(old);
    }
    if (user.empty() || host.empty()) {
        setResult(-1, "28000", "invalid authorization or data source", -1);
        return;
    }
    if (!hostUp(file)) {
        setResult(-1, "08001", "unable to connect to the data source", -1);
        return;
    }
    Conn c;
    int  rc = openDb(file, SQLITE_OPEN_READWRITE, &c.db, &c.busyMs);
    if (rc != SQLITE_OK) {
        setEngineError(c.db, rc);
        closeConn(c);
        return;
    }
    c.file = file;
    c.user = user;
    if (!catalogAttach(c)) {
        closeConn(c);
        return;
    }
    // Reached only with the catalogue attached, so the map holds no half-open connection. Conn has
    // no destructor that closes db, so the handle lives on in the map's entry.
    gConns[name] = std::move(c);
}

// The connection of a statement: 08003 when the name is not open, 08S01
// when its host went away (the connection is dropped).
Conn* connFor(const char* name)
{
    auto it = gConns.find(name);
    if (it == gConns.end()) {
        setResult(-1, "08003", "connection does not exist", -1);
        return nullptr;
    }
    // Tested before each statement, so a host going down also hits connections already open. The
    // entry is erased: the first statement gets 08S01 and later ones 08003 until a new CONNECT.
    if (!hostUp(it->second.file)) {
        closeConn(it->second);
        gConns.erase(it);
        setResult(-1, "08S01", "communication link failure", -1);
        return nullptr;
    }
    return &it->second;
}

} // namespace emsql

using namespace emsql;

int ulpDoEmsql(const char* connName, ulpSqlstmt* s, void*)
{
    resetResult();
    if (s == nullptr) {
        setResult(-1, "HY009", "null statement", -1);
        return -1;
    }
    const char* name = connName != nullptr ? connName : "";
    auto        fileOf = [&](const char* n) {
        auto it = gConns.find(n);
        return it == gConns.end() ? std::string() : it->second.file;
    };
    switch (s->stmttype) {
    case ULP_STMT_CONNECT:
        doConnect(name, s);
        break;
    case ULP_STMT_DISCONNECT: {
        // Logged first because fileOf needs the entry that is about to be erased. Disconnecting a
        // name that is not open counts as success.
        logStmt(s->stmttype, name, fileOf(name), "", s->sqlinfo);
        auto it = gConns.find(name);
        if (it != gConns.end()) {
            closeConn(it->second);
            gConns.erase(it);
        }
        break;
    }
    default: {
        logStmt(s->stmttype, name, fileOf(name), s->stmt != nullptr ? s->stmt : "", s->sqlinfo, s);
        Conn* c = connFor(name);
        if (c != nullptr)
            runStmt(*c, s);
        break;
    }
    }
    return gSqlca.sqlcode;
}

ulpSqlca* ulpGetSqlca()
{
    return &gSqlca;
}

int32_t* ulpGetSqlcode()
{
    return &gSqlcode;
}

char* ulpGetSqlstate()
{
    return gSqlstate;
}

// --- Test control --------------------------------------------------------------

std::string emsqlCtlDbFile(const char* host, unsigned port)
{
    return dbFile(host != nullptr ? host : "", port);
}

bool emsqlCtlCreateDb(const char* host, unsigned port)
{
    std::string dir = dbDir();
    std::string cmd;
    // mkdir -p without a shell.
    for (size_t p = 1; p <= dir.size(); p++)
        if (p == dir.size() || dir[p] == '/')
            mkdir(dir.substr(0, p).c_str(), 0755);
    sqlite3* db = nullptr;
    // SQLITE_OPEN_CREATE opens an existing file as it is, so tables and rows already there
    // survive.
    int      rc = openDb(emsqlCtlDbFile(host, port), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db);
    bool     ok = rc == SQLITE_OK && catalogCreate(db);
    sqlite3_close_v2(db);
    return ok;
}

void emsqlCtlSetDown(const char* host, unsigned port, bool down)
{
    std::string marker = emsqlCtlDbFile(host, port) + ".down";
    if (down) {
        FILE* f = fopen(marker.c_str(), "w");
        if (f != nullptr)
            fclose(f);
    } else {
        unlink(marker.c_str());
    }
}

const std::vector<EmsqlLogEnt>& emsqlCtlLog()
{
    // A reference to the live log: a later statement or reset can invalidate pointers to its
    // entries.
    return gLog;
}

void emsqlCtlLogReset()
{
    gLog.clear();
}

void emsqlCtlReset()
{
    for (auto& c : gConns)
        closeConn(c.second);
    gConns.clear();
    gLog.clear();
}

int emsqlCtlQueryTimeout(const char* conn)
{
    auto it = gConns.find(conn != nullptr ? conn : "");
    // -1 stands both for a name that is not open and for a connection without a timeout set.
    return it == gConns.end() ? -1 : it->second.queryTimeout;
}

int emsqlCtlBusyTimeout(const char* conn)
{
    auto it = gConns.find(conn != nullptr ? conn : "");
    return it == gConns.end() ? -1 : it->second.busyMs;
}

void emsqlCtlSetBusyHook(void (*fn)(void* arg), void* arg)
{
    gBusyHook = fn;
    gBusyHookArg = arg;
}

bool emsqlCtlSetSignature(const char* host, unsigned port, const char* signature)
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is a failure. catalogCreate makes sure there is a
    // row to change, since an UPDATE that matches nothing also ends in SQLITE_DONE.
    bool     ok = openDb(emsqlCtlDbFile(host, port), SQLITE_OPEN_READWRITE, &db) == SQLITE_OK && catalogCreate(db);
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "UPDATE V$DATABASE SET DB_SIGNATURE = ?", -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(st, 1, signature != nullptr ? signature : "", -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return ok;
}
