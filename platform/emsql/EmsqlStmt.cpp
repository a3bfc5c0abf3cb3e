// Statement kinds on an open connection, host variables and the vendor
// catalogue.
#include <strings.h>

#include <cstring>
#include <regex>

#include "EmsqlInternal.h"

namespace emsql {

namespace {

// Runs all statements of the text and stops at the first error, which goes to the result areas;
// success leaves them untouched. It takes a bare handle, so it also serves files opened without a
// Conn, and unlike failStmt it never ends a transaction.
bool execSimple(sqlite3* db, const char* sql)
{
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setEngineError(db, rc);
        return false;
    }
    return true;
}

bool namesSystem(const std::string& text)
{
    // A plain text search, so the name inside a string literal matches as well; that costs no more
    // than a needless refresh.
    return strcasestr(text.c_str(), "SYSTEM_.") != nullptr;
}

// --- Host variables -------------------------------------------------------------

bool bindInputs(sqlite3_stmt* st, ulpSqlstmt* s)
{
    // Parameter numbers count the inputs only. With host variables out, in, in, the second and
    // third are bound as parameters 1 and 2.
    int idx = 1;
    for (int i = 0; i < s->numofhostvar && s->hostvalue != nullptr; i++) {
        const ulpHostVar& h = s->hostvalue[i];
        if (h.mInOut != 0)
            continue;
        int rc = SQLITE_OK;
        if (h.mHostVar == nullptr) {
            rc = sqlite3_bind_null(st, idx);
        } else if (h.mType == ULP_HV_INT) {
            // The unsigned read keeps large values positive: the bits of 4294967295 would
            // otherwise be bound as -1.
            int64_t v = h.mUnsign ? (int64_t) * (const uint32_t*)h.mHostVar : (int64_t) * (const int32_t*)h.mHostVar;
            rc = sqlite3_bind_int64(st, idx, v);
        } else if (h.mType == ULP_HV_SHORT) {
            int64_t v = h.mUnsign ? (int64_t) * (const uint16_t*)h.mHostVar : (int64_t) * (const int16_t*)h.mHostVar;
            rc = sqlite3_bind_int64(st, idx, v);
        } else if (h.mType == ULP_HV_CHAR) {
            // Up to the first NUL: the declared length may exceed the buffer.
            size_t room = (size_t)(h.mMaxlen > 0 ? h.mMaxlen : h.mLen > 0 ? h.mLen : 0);
            const char* p = (const char*)h.mHostVar;
            rc = sqlite3_bind_text(st, idx, p, (int)strnlen(p, room), SQLITE_TRANSIENT);
        } else if (h.mType == ULP_HV_VARCHAR) {
            // The indicator holds the length of the text: negative binds NULL, and a length above
            // mMaxlen is cut to it, so 12 with room for 10 binds 10 bytes. Without an indicator
            // the length is 0, an empty text and not NULL.
            int32_t len = h.mHostInd != nullptr ? *(const int32_t*)h.mHostInd : 0;
            const char* arr = (const char*)h.mHostVar + ULP_VARCHAR_ARR_OFF;
            if (len < 0)
                rc = sqlite3_bind_null(st, idx);
            else
                rc = sqlite3_bind_text(st, idx, arr, len > h.mMaxlen ? h.mMaxlen : len, SQLITE_TRANSIENT);
        } else {
            setResult(-1, "HY004", "host variable type not supported", -1);
            return false;
        }
        // One input more than the statement has parameters makes the bind fail with SQLITE_RANGE.
        // Too few inputs raise nothing here, because SQLite reads an unbound parameter as NULL.
        if (rc != SQLITE_OK) {
            setResult(-1, "07001", "wrong number of parameters", -1);
            return false;
        }
        idx++;
    }
    return true;
}

// Copies the row, since the engine's column pointers end with the next step or finalize. A blob is
// kept as text; its length is passed along, so embedded NUL bytes survive.
Row readRow(sqlite3_stmt* st)
{
    Row r;
    int n = sqlite3_column_count(st);
    for (int i = 0; i < n; i++) {
        Value v;
        v.type = sqlite3_column_type(st, i);
        if (v.type == SQLITE_INTEGER) {
            v.i = sqlite3_column_int64(st, i);
        } else if (v.type == SQLITE_FLOAT) {
            v.d = sqlite3_column_double(st, i);
        } else if (v.type != SQLITE_NULL) {
            const unsigned char* t = sqlite3_column_text(st, i);
            v.t.assign(t != nullptr ? (const char*)t : "", (size_t)sqlite3_column_bytes(st, i));
            v.type = SQLITE_TEXT;
        }
        r.push_back(v);
    }
    return r;
}

// A float gets six decimals from std::to_string, so 1.5 becomes "1.500000". NULL gives an empty
// text.
std::string asText(const Value& v)
{
    if (v.type == SQLITE_INTEGER)
        return std::to_string(v.i);
    if (v.type == SQLITE_FLOAT)
        return std::to_string(v.d);
    return v.t;
}

// A float loses its fraction (2.9 gives 2), a text counts up to its first non-digit ("12ab" gives
// 12) and NULL gives 0.
int64_t asInt(const Value& v)
{
    if (v.type == SQLITE_INTEGER)
        return v.i;
    if (v.type == SQLITE_FLOAT)
        return (int64_t)v.d;
    return v.type == SQLITE_TEXT ? strtoll(v.t.c_str(), nullptr, 10) : 0;
}

// Outputs in order from the row's columns; a text too long for its buffer
// is cut with sqlcode 1 and SQLSTATE 01004.
void assignOutputs(const Row& row, ulpSqlstmt* s)
{
    size_t col = 0;
    bool   cut = false;
    for (int i = 0; i < s->numofhostvar && s->hostvalue != nullptr; i++) {
        ulpHostVar& h = s->hostvalue[i];
        // Skipped before a column is taken, so inputs do not shift the pairing of outputs with
        // columns.
        if (h.mInOut != 1 || h.mHostVar == nullptr)
            continue;
        // Outputs beyond the last column keep the values they had.
        if (col >= row.size())
            break;
        const Value& v = row[col++];
        if (h.mType == ULP_HV_INT) {
            if (h.mUnsign)
                *(uint32_t*)h.mHostVar = (uint32_t)asInt(v);
            else
                *(int32_t*)h.mHostVar = (int32_t)asInt(v);
        } else if (h.mType == ULP_HV_SHORT) {
            if (h.mUnsign)
                *(uint16_t*)h.mHostVar = (uint16_t)asInt(v);
            else
                *(int16_t*)h.mHostVar = (int16_t)asInt(v);
        } else if (h.mType == ULP_HV_CHAR) {
            size_t      room = (size_t)(h.mMaxlen > 0 ? h.mMaxlen : h.mLen);
            std::string t = asText(v);
            if (room == 0)
                continue;
            size_t n = t.size();
            // One byte is reserved for the terminator: a text of 10 bytes in a buffer of 8 is
            // stored as 7 bytes and the NUL.
            if (n + 1 > room) {
                n = room - 1;
                cut = true;
            }
            memcpy(h.mHostVar, t.data(), n);
            ((char*)h.mHostVar)[n] = '\0';
        } else if (h.mType == ULP_HV_VARCHAR) {
            int32_t* len = (int32_t*)h.mHostInd;
            // NULL is told by the indicator alone; the buffer keeps its old content. A CHAR
            // variable has no such sign and receives an empty text.
            if (v.type == SQLITE_NULL) {
                if (len != nullptr)
                    *len = -1;
                continue;
            }
            // arr holds mMaxlen bytes with the terminator, as a C text does.
            std::string t = asText(v);
            size_t      n = t.size();
            if (h.mMaxlen <= 0)
                continue;
            if (n + 1 > (size_t)h.mMaxlen) {
                n = (size_t)h.mMaxlen - 1;
                cut = true;
            }
            memcpy((char*)h.mHostVar + ULP_VARCHAR_ARR_OFF, t.data(), n);
            ((char*)h.mHostVar)[ULP_VARCHAR_ARR_OFF + n] = '\0';
            // The length stored is that after cutting: 20 bytes with mMaxlen 20 give 19 here.
            if (len != nullptr)
                *len = (int32_t)n;
        }
    }
    // Reported after the loop, so one cut text does not keep the later outputs from being filled.
    if (cut)
        setResult(1, "01004", "string data, right truncated", 1);
}

// Runs one statement with the inputs bound; the rows read when rows is given.
bool runBound(Conn& c, const std::string& text, ulpSqlstmt* s, std::vector<Row>* rows)
{
    // The order matters: the catalogue rows must be there before the text reads them, and the
    // guards must be in place before an INSERT or UPDATE is compiled. Each of the three has
    // already stored its error when it returns false.
    if (!catalogRefresh(c, text) || !beginIfNeeded(c) || !guardColumns(c))
        return false;
    std::string sql = text;
    sqlite3_stmt* st = nullptr;
    int           rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr);
    // A text of blanks or comments compiles without error to a null statement, which is refused
    // with 42000. Only the first statement of a text is run here, unlike in execText.
    if (rc != SQLITE_OK || st == nullptr) {
        failStmt(c, rc != SQLITE_OK ? rc : SQLITE_ERROR);
        sqlite3_finalize(st);
        return false;
    }
    if (!bindInputs(st, s)) {
        sqlite3_finalize(st);
        return false;
    }
    // Stepping goes on to the end even when the rows are not wanted, since SQLITE_DONE is what
    // proves success. After a failure rows may hold part of the result.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        if (rows != nullptr)
            rows->push_back(readRow(st));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        failStmt(c, rc);
        return false;
    }
    return true;
}

bool isDmlText(const std::string& sql)
{
    size_t b = sql.find_first_not_of(" \t\r\n(");
    if (b == std::string::npos)
        return false;
    for (const char* w : {"INSERT", "UPDATE", "DELETE"})
        if (strncasecmp(sql.c_str() + b, w, strlen(w)) == 0)
            return true;
    return false;
}

std::string nameOf(const char* p)
{
    return p != nullptr ? p : "";
}

} // namespace

// --- Catalogue --------------------------------------------------------------------

bool catalogCreate(sqlite3* db)
{
    // Can be repeated on a file in use: each INSERT acts only on an empty table, so DUAL and
    // V$DATABASE keep one row and a signature set earlier survives.
    return execSimple(db, "CREATE TABLE IF NOT EXISTS DUAL (DUMMY TEXT);"
                          "INSERT INTO DUAL SELECT 'X' WHERE NOT EXISTS (SELECT 1 FROM DUAL);"
                          "CREATE TABLE IF NOT EXISTS V$DATABASE (DB_SIGNATURE TEXT);"
                          "INSERT INTO V$DATABASE SELECT '' WHERE NOT EXISTS (SELECT 1 FROM V$DATABASE);");
}

bool catalogAttach(Conn& c)
{
    std::string sys = c.file + ".system";
    // The companion file comes with the database's first CONNECT.
    sqlite3* sdb = nullptr;
    // The file has to exist before the ATTACH below, because the connection was opened without
    // SQLITE_OPEN_CREATE and an attached file is opened with the same flags.
    int      rc = openDb(sys, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &sdb);
    sqlite3_close_v2(sdb);
    if (rc != SQLITE_OK) {
        setResult(-1, "HY000", "catalogue not available", -1);
        return false;
    }
    char*       q = sqlite3_mprintf("ATTACH DATABASE %Q AS SYSTEM_", sys.c_str());
    bool        ok = execSimple(c.db, q);
    sqlite3_free(q);
    // Runs after the ATTACH, which is what makes the SYSTEM_ schema known to the connection.
    return ok && catalogCreate(c.db) &&
           execSimple(c.db, "CREATE TABLE IF NOT EXISTS SYSTEM_.SYS_TABLES_ (TABLE_NAME TEXT, USER_ID INTEGER);"
                            "CREATE TABLE IF NOT EXISTS SYSTEM_.SYS_USERS_ (USER_NAME TEXT, USER_ID INTEGER);"
                            "CREATE TABLE IF NOT EXISTS SYSTEM_.SYS_REPL_ITEMS_ (REPLICATION_NAME TEXT, "
                            "LOCAL_USER_NAME TEXT, LOCAL_TABLE_NAME TEXT, REMOTE_USER_NAME TEXT, REMOTE_TABLE_NAME "
                            "TEXT);"
                            "CREATE TABLE IF NOT EXISTS SYSTEM_.SYS_REPL_STATE_ (REPLICATION_NAME TEXT PRIMARY KEY, "
                            "STARTED INTEGER);");
}

bool catalogRefresh(Conn& c, const std::string& text)
{
    // The rows are rebuilt from the present tables just before use, so they need no upkeep when
    // tables come and go. For account "app" with tables A and B they become (app, 1), (A, 1) and
    // (B, 1); the replication tables are left alone.
    if (!namesSystem(text))
        return true;
    // Owners are not modelled: every table belongs to the connected account.
    char* q = sqlite3_mprintf("DELETE FROM SYSTEM_.SYS_USERS_; INSERT INTO SYSTEM_.SYS_USERS_ VALUES (%Q, 1);"
                              "DELETE FROM SYSTEM_.SYS_TABLES_; INSERT INTO SYSTEM_.SYS_TABLES_ SELECT name, 1 FROM "
                              "main.sqlite_master WHERE type = 'table' AND name NOT IN ('DUAL', 'V$DATABASE');",
                              c.user.c_str());
    bool  ok = execSimple(c.db, q);
    sqlite3_free(q);
    return ok;
}

bool vendorStmt(Conn& c, const std::string& text)
{
    // Static, so that the patterns are compiled once and not for each statement.
    static const std::regex timeout(R"(^\s*ALTER\s+SESSION\s+SET\s+QUERY_TIMEOUT\s*=\s*(-?\d+)\s*;?\s*$)",
                                    std::regex::icase);
    static const std::regex state(R"(^\s*ALTER\s+REPLICATION\s+(\w+)\s+(STOP|START)\s*;?\s*$)", std::regex::icase);
    static const std::regex item(
        R"(^\s*ALTER\s+REPLICATION\s+(\w+)\s+(ADD|DROP)\s+TABLE\s+FROM\s+(\w+)\.(\w+)\s+TO\s+(\w+)\.(\w+)\s*;?\s*$)",
        std::regex::icase);
    std::smatch m;
    if (std::regex_match(text, m, timeout)) {
        // The value is only stored, for emsqlCtlQueryTimeout to report.
        c.queryTimeout = atoi(m[1].str().c_str());
        return true;
    }
    size_t b = text.find_first_not_of(" \t\r\n");
    // From here on the text is answered by this function and never reaches SQLite, so each path
    // below returns true, with errors left in the result areas.
    if (b == std::string::npos || strncasecmp(text.c_str() + b, "ALTER REPLICATION", 17) != 0)
        return false;
    if (std::regex_match(text, m, state)) {
        bool  start = strcasecmp(m[2].str().c_str(), "START") == 0;
        // REPLICATION_NAME is the primary key, so OR REPLACE keeps one row for each replication,
        // holding its latest state.
        char* q = sqlite3_mprintf("INSERT OR REPLACE INTO SYSTEM_.SYS_REPL_STATE_ VALUES (%Q, %d)", m[1].str().c_str(),
                                  start ? 1 : 0);
        execSimple(c.db, q);
        sqlite3_free(q);
        return true;
    }
    if (!std::regex_match(text, m, item)) {
        setResult(-1, "42000", "syntax error in ALTER REPLICATION", -1);
        return true;
    }
    std::string rep = m[1], op = m[2];
    // A replication counts as started until it is stopped.
    int   started = 1;
    char* q = sqlite3_mprintf("SELECT STARTED FROM SYSTEM_.SYS_REPL_STATE_ WHERE REPLICATION_NAME = %Q", rep.c_str());
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.db, q, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        started = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_free(q);
    // Items can be changed only while stopped: for a new name, ADD is refused until STOP has
    // stored a 0.
    if (started) {
        setResult(-1, "42000", "replication is started", -1);
        return true;
    }
    q = sqlite3_mprintf("SELECT COUNT(*) FROM SYSTEM_.SYS_REPL_ITEMS_ WHERE REPLICATION_NAME = %Q AND "
                        "LOCAL_USER_NAME = %Q AND LOCAL_TABLE_NAME = %Q AND REMOTE_USER_NAME = %Q AND "
                        "REMOTE_TABLE_NAME = %Q",
                        rep.c_str(), m[3].str().c_str(), m[4].str().c_str(), m[5].str().c_str(), m[6].str().c_str());
    int have = 0;
    if (sqlite3_prepare_v2(c.db, q, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        have = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_free(q);
    bool add = strcasecmp(op.c_str(), "ADD") == 0;
    // Both refusals in one test: ADD with the item present is true == true, and DROP with it
    // absent is false == false.
    if (add == (have > 0)) {
        setResult(-1, "42000", add ? "replication item exists" : "replication item does not exist", -1);
        return true;
    }
    q = add ? sqlite3_mprintf("INSERT INTO SYSTEM_.SYS_REPL_ITEMS_ VALUES (%Q, %Q, %Q, %Q, %Q)", rep.c_str(),
                              m[3].str().c_str(), m[4].str().c_str(), m[5].str().c_str(), m[6].str().c_str())
            : sqlite3_mprintf("DELETE FROM SYSTEM_.SYS_REPL_ITEMS_ WHERE REPLICATION_NAME = %Q AND LOCAL_USER_NAME = "
                              "%Q AND LOCAL_TABLE_NAME = %Q AND REMOTE_USER_NAME = %Q AND REMOTE_TABLE_NAME = %Q",
                              rep.c_str(), m[3].str().c_str(), m[4].str().c_str(), m[5].str().c_str(),
                              m[6].str().c_str());
    execSimple(c.db, q);
    sqlite3_free(q);
    return true;
}

// --- Statement kinds ----------------------------------------------------------------

void runStmt(Conn& c, ulpSqlstmt* s)
{
    // Each case reports through the result areas and leaves the connection open. Host variables
    // are used by DIRECT, EXECUTE, OPEN and FETCH.
    switch (s->stmttype) {
    case ULP_STMT_EXEC_IMMEDIATE:
        execText(c, s->stmt != nullptr ? s->stmt : "");
        break;
    case ULP_STMT_DIRECT: {
        std::vector<Row> rows;
        if (!runBound(c, nameOf(s->stmt), s, &rows))
            break;
        // Only the first row is delivered, even when the query found more.
        if (rows.empty())
            setResult(100, "02000", "no data", 100);
        else
            assignOutputs(rows[0], s);
        break;
    }
    case ULP_STMT_PREPARE: {
        sqlite3_stmt* st = nullptr;
        std::string   text = nameOf(s->stmt);
        // Compiled only to report errors at once, then thrown away. The text is what is kept, and
        // EXECUTE and OPEN compile it again.
        int           rc = sqlite3_prepare_v2(c.db, text.c_str(), -1, &st, nullptr);
        sqlite3_finalize(st);
        // A text naming the catalogue is checked when it runs.
        if (rc != SQLITE_OK && !namesSystem(text)) {
            failStmt(c, rc);
            // An older text under the same name goes too, so a following EXECUTE gets 26000
            // instead of running the previous statement.
            c.prepared.erase(nameOf(s->stmtname));
            break;
        }
        c.prepared[nameOf(s->stmtname)] = text;
        break;
    }
    case ULP_STMT_EXECUTE: {
        auto it = c.prepared.find(nameOf(s->stmtname));
        if (it == c.prepared.end()) {
            setResult(-1, "26000", "statement not prepared", -1);
            break;
        }
        // runBound comes first in the test, so an error it stored is not overwritten by the
        // no-data outcome.
        if (runBound(c, it->second, s, nullptr) && isDmlText(it->second) && sqlite3_changes(c.db) == 0)
            setResult(100, "02000", "no data", 100);
        break;
    }
    case ULP_STMT_DECLARE: {
        // Replaces a cursor of the same name together with its rows. Whether the statement is
        // prepared is checked at OPEN.
        Cursor cur;
        cur.stmtName = nameOf(s->stmtname);
        c.cursors[nameOf(s->curname)] = cur;
        break;
    }
    case ULP_STMT_OPEN: {
        auto cur = c.cursors.find(nameOf(s->curname));
        if (cur == c.cursors.end()) {
            setResult(-1, "34000", "cursor not declared", -1);
            break;
        }
        auto it = c.prepared.find(cur->second.stmtName);
        if (it == c.prepared.end()) {
            setResult(-1, "26000", "statement not prepared", -1);
            break;
        }
        cur->second.rows.clear();
        cur->second.pos = 0;
        // The whole result is read now, so FETCH walks a copy that later changes or a rollback do
        // not touch. A failed run leaves the cursor closed, and opening again starts from the
        // first row.
        cur->second.open = runBound(c, it->second, s, &cur->second.rows);
        break;
    }
    case ULP_STMT_FETCH: {
        auto cur = c.cursors.find(nameOf(s->curname));
        if (cur == c.cursors.end() || !cur->second.open) {
            setResult(-1, "24000", "cursor not open", -1);
            break;
        }
        // The cursor stays open at its end: with two rows, the third FETCH and those after it give
        // 100.
        if (cur->second.pos >= cur->second.rows.size()) {
            setResult(100, "02000", "no data", 100);
            break;
        }
        assignOutputs(cur->second.rows[cur->second.pos++], s);
        break;
    }
    case ULP_STMT_CLOSE:
        // The declaration goes as well, so the name needs a new DECLARE before the next OPEN. An
        // unknown name is no error.
        c.cursors.erase(nameOf(s->curname));
        break;
    case ULP_STMT_AUTOCOMMIT:
        // Switching autocommit on commits the open transaction first. Switching it off opens none:
        // beginIfNeeded does that at the next statement.
        if (s->sqlinfo == 1) {
            endTxn(c, true);
            c.autocommit = true;
        } else {
            c.autocommit = false;
        }
        break;
    case ULP_STMT_COMMIT:
        // A sqlinfo of 2 asks for a rollback, other values for a commit. With no transaction open,
        // both succeed without doing anything.
        endTxn(c, s->sqlinfo != 2);
        break;
    default:
        setResult(-1, "HYC00", "statement kind not supported", -1);
        break;
    }
}

} // namespace emsql
