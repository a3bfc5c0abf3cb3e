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
};

void resetResult();
void setResult(int32_t sqlcode, const char* state, const char* msg, int32_t native);
void setEngineError(sqlite3* db, int rc);
void execText(Conn& c, const std::string& text);
void endTxn(Conn& c, bool commit);
bool beginIfNeeded(Conn& c);

// The vendor's own statements (ALTER REPLICATION, ALTER SESSION); true
// when the text was one of them.
bool vendorStmt(Conn& c, const std::string& text);
// Catalogue rows of the connected account, before a text naming SYSTEM_.
bool catalogRefresh(Conn& c, const std::string& text);

// Statements other than CONNECT and DISCONNECT on an open connection.
void runStmt(Conn& c, ulpSqlstmt* s);
// The objects every database file holds from its first CONNECT.
bool catalogCreate(sqlite3* db);
bool catalogAttach(Conn& c);

} // namespace emsql
