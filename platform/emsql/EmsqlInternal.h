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

struct Cursor {
    sqlite3_stmt* stmt = nullptr;
};

struct Conn {
    sqlite3*                      db = nullptr;
    std::string                   file;
    std::string                   user;
    bool                          autocommit = true;
    bool                          inTxn = false;
    std::map<std::string, Cursor> cursors;
};

void resetResult();
void setResult(int32_t sqlcode, const char* state, const char* msg, int32_t native);
void setEngineError(sqlite3* db, int rc);
void execText(Conn& c, const std::string& text);
void endTxn(Conn& c, bool commit);
bool beginIfNeeded(Conn& c);

// Statements other than CONNECT and DISCONNECT on an open connection.
void runStmt(Conn& c, ulpSqlstmt* s);
// The objects every database file holds from its first CONNECT.
bool catalogCreate(sqlite3* db);
bool catalogAttach(Conn& c);

} // namespace emsql
