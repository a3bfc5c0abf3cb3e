// Column guards: a server refuses a text longer than its column's declared
// width (22001) and a value that is not an integer in an INTEGER column
// (22018). SQLite keeps neither rule and would store the row for a reader to
// trip over later, so each connection puts temporary triggers of its own on
// the tables of its database file and builds them again whenever the file's
// schema has changed, also when another client changed it.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EmsqlInternal.h"

namespace emsql {

namespace {

constexpr char kTag[] = "[emsql ";

bool pragmaInt(sqlite3* db, const char* sql, int* out, int* rc)
{
    sqlite3_stmt* st = nullptr;
    *rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (*rc == SQLITE_OK) {
        *rc = sqlite3_step(st);
        if (*rc == SQLITE_ROW) {
            *out = sqlite3_column_int(st, 0);
            *rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(st);
    return *rc == SQLITE_OK;
}

// The first two columns of every row of a query (the second "" when the
// query has one).
bool rowsOf(sqlite3* db, const char* sql, std::vector<std::string>& first, std::vector<std::string>* second, int* rc)
{
    sqlite3_stmt* st = nullptr;
    *rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    auto text = [&](int i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        return std::string(t != nullptr ? (const char*)t : "");
    };
    while (*rc == SQLITE_OK && (*rc = sqlite3_step(st)) == SQLITE_ROW) {
        first.push_back(text(0));
        if (second != nullptr)
            second->push_back(text(1));
        *rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (*rc == SQLITE_DONE)
        *rc = SQLITE_OK;
    return *rc == SQLITE_OK;
}

// The width of a character type ("VARCHAR(40)", "CHAR (8)"), 0 for none.
long charWidth(const std::string& type)
{
    if (strcasestr(type.c_str(), "CHAR") == nullptr)
        return 0;
    size_t open = type.find('(');
    if (open == std::string::npos)
        return 0;
    char* end = nullptr;
    long  w = strtol(type.c_str() + open + 1, &end, 10);
    while (*end == ' ')
        end++;
    return *end == ')' && w > 0 ? w : 0;
}

// SQLite's own rule for integer affinity.
bool integerType(const std::string& type)
{
    return strcasestr(type.c_str(), "INT") != nullptr;
}

// The checks of one table for one trigger, "" when it has no guarded column.
std::string checks(const std::string& table, const std::vector<std::string>& names,
                   const std::vector<std::string>& types, bool update)
{
    std::string body;
    for (size_t i = 0; i < names.size(); i++) {
        const char* col = names[i].c_str();
        long        w = charWidth(types[i]);
        char*       cond = nullptr;
        const char* state = w > 0 ? "22001" : "22018";
        const char* what = w > 0 ? "value too long" : "not an integer";
        if (w > 0)
            cond = sqlite3_mprintf("length(CAST(NEW.\"%w\" AS BLOB)) > %ld", col, w);
        else if (integerType(types[i]))
            cond = sqlite3_mprintf("typeof(NEW.\"%w\") NOT IN ('integer', 'null')", col);
        if (cond == nullptr)
            continue;
        // An update is judged by the columns it changes, so a row stored
        // before the guards can still be mended.
        char* changed = update ? sqlite3_mprintf("NEW.\"%w\" IS NOT OLD.\"%w\" AND ", col, col) : nullptr;
        char* one = sqlite3_mprintf("SELECT RAISE(ABORT, '%q%s] %s for column %q.%q %q') WHERE %s%s;", kTag, state,
                                    what, table.c_str(), col, types[i].c_str(), changed != nullptr ? changed : "", cond);
        if (one != nullptr)
            body += one;
        sqlite3_free(one);
        sqlite3_free(changed);
        sqlite3_free(cond);
    }
    return body;
}

bool exec(Conn& c, const char* sql)
{
    int rc = sqlite3_exec(c.db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        failStmt(c, rc);
    return rc == SQLITE_OK;
}

bool versions(Conn& c, int* main, int* temp)
{
    int rc = SQLITE_OK;
    if (pragmaInt(c.db, "PRAGMA main.schema_version", main, &rc) &&
        pragmaInt(c.db, "PRAGMA temp.schema_version", temp, &rc))
        return true;
    failStmt(c, rc);
    return false;
}

bool build(Conn& c)
{
    int                      rc = SQLITE_OK;
    std::vector<std::string> old, tables;
    if (!rowsOf(c.db, "SELECT name FROM temp.sqlite_master WHERE type = 'trigger' AND name GLOB 'emsql_guard_*'", old,
                nullptr, &rc) ||
        !rowsOf(c.db,
                "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT GLOB 'sqlite_*' AND "
                "sql NOT LIKE 'CREATE VIRTUAL%'",
                tables, nullptr, &rc)) {
        failStmt(c, rc);
        return false;
    }
    for (const std::string& t : old) {
        char* q = sqlite3_mprintf("DROP TRIGGER IF EXISTS temp.\"%w\"", t.c_str());
        bool  ok = exec(c, q);
        sqlite3_free(q);
        if (!ok)
            return false;
    }
    for (size_t n = 0; n < tables.size(); n++) {
        std::vector<std::string> names, types;
        char* q = sqlite3_mprintf("SELECT name, type FROM pragma_table_info(%Q, 'main')", tables[n].c_str());
        bool  ok = rowsOf(c.db, q, names, &types, &rc);
        sqlite3_free(q);
        if (!ok) {
            failStmt(c, rc);
            return false;
        }
        for (bool update : {false, true}) {
            std::string body = checks(tables[n], names, types, update);
            if (body.empty())
                continue;
            char* t = sqlite3_mprintf("CREATE TEMP TRIGGER \"emsql_guard_%d_%s\" AFTER %s ON main.\"%w\" BEGIN %s END",
                                      (int)n, update ? "upd" : "ins", update ? "UPDATE" : "INSERT",
                                      tables[n].c_str(), body.c_str());
            ok = exec(c, t);
            sqlite3_free(t);
            if (!ok)
                return false;
        }
    }
    return true;
}

} // namespace

bool guardRefusal(const char* msg, char state[6])
{
    if (msg == nullptr || strncmp(msg, kTag, sizeof(kTag) - 1) != 0 || strlen(msg) < GUARD_TAG_LEN ||
        msg[GUARD_TAG_LEN - 2] != ']')
        return false;
    memcpy(state, msg + sizeof(kTag) - 1, 5);
    state[5] = '\0';
    return true;
}

bool guardColumns(Conn& c)
{
    int main = 0, temp = 0;
    if (!versions(c, &main, &temp))
        return false;
    if (main == c.guardMain && temp == c.guardTemp)
        return true;
    if (!build(c) || !versions(c, &main, &temp))
        return false;
    c.guardMain = main;
    c.guardTemp = temp;
    return true;
}

} // namespace emsql
