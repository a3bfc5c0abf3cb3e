// Shared inside the embedded-SQL runtime stand-in.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/emsql/emsql.h"
#include "platform/emsql/emsqlCtl.h"

namespace emsql {

struct Value {
    int         type = SQLITE_NULL;
    int64_t     i = 0;
    double      d = 0;
    std::string t;
};
typedef std::vector<Value> Row;

struct Cursor {
    std::string      stmtName;
    std::vector<Row> rows;
    size_t           pos = 0;
    bool             open = false;
};

struct Conn {
    sqlite3*                      db = nullptr;
    std::string                   file;
    std::string                   user;
    bool                          autocommit = true;
    bool                          inTxn = false;
    std::map<std::string, Cursor> cursors;
    std::map<std::string, std::string> prepared;
    int                           queryTimeout = -1;
    int                           busyMs = 0;
    // Schema versions of the file and of the connection's own objects when
    // the column guards were last built; -1 before the first build.
    int                           guardMain = -1;
    int                           guardTemp = -1;
};

void resetResult();
void setResult(int32_t sqlcode, const char* state, const char* msg, int32_t native);
void setEngineError(sqlite3* db, int rc);
// A statement refused by the engine; a lock not had in time (40001) also
// ends the transaction it was in, as a server's serialization failure does.
void failStmt(Conn& c, int rc);
// Opens a database file with the busy timeout of the settings.
int  openDb(const std::string& path, int flags, sqlite3** db, int* busyMs = nullptr);
void execText(Conn& c, const std::string& text);
void endTxn(Conn& c, bool commit);
bool beginIfNeeded(Conn& c);

// The vendor's own statements (ALTER REPLICATION, ALTER SESSION); true
// when the text was one of them.
bool vendorStmt(Conn& c, const std::string& text);
// Catalogue rows of the connected account, before a text naming SYSTEM_.
bool catalogRefresh(Conn& c, const std::string& text);

// Declared character widths and INTEGER columns enforced on INSERT and
// UPDATE (22001, 22018); brought up to date before each statement runs.
bool guardColumns(Conn& c);
// An engine message that is a guard's refusal, "[emsql 22001] text": true
// with its SQLSTATE in state; the text follows GUARD_TAG_LEN characters on.
constexpr size_t GUARD_TAG_LEN = 14;
bool guardRefusal(const char* msg, char state[6]);

// Statements other than CONNECT and DISCONNECT on an open connection.
void runStmt(Conn& c, ulpSqlstmt* s);
// The objects every database file holds from its first CONNECT.
bool catalogCreate(sqlite3* db);
bool catalogAttach(Conn& c);

} // namespace emsql
