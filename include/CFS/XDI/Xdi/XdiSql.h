// SQL execution helpers on the database connections: formatted or finished
// statement texts, row counts, table existence, the connection test, the
// database signature, explicit transactions, replication changes and the
// query timeout.
#pragma once

#include "CFS/XDI/Xdi/Xdi.h"

constexpr xui32 XDI_SQL_BUF_SIZE = 65536;
// Counts: the negated codes of the failures.
constexpr xi32 XDI_CNT_DISCONNECTED = -(xi32)xdiRtn_DISCONNECTED;
constexpr xi32 XDI_CNT_SQL_ERROR = -(xi32)xdiRtn_SQL_ERROR;
constexpr xi32 XDI_CNT_INVALID_VALUE = -(xi32)xdiRtn_INVALID_VALUE;

// The statement text in use and the connection it goes to (the table
// classes write their row statements into sql_stmt).
extern xc8         sql_stmt[XDI_SQL_BUF_SIZE];
extern const xc8*  pConnName;

// qry is a printf format: values reach it only as arguments. A finished
// text goes through the ...Text forms, which run it as it is.
XdiRtn xdiDbSQLExecute(const xc8* qry, ...) __attribute__((format(printf, 1, 2)));
XdiRtn xdiDbSQLExecute(const xc8* connName, const xc8* qry, ...) __attribute__((format(printf, 2, 3)));
XdiRtn xdiDbSQLExecuteText(const xc8* text);
XdiRtn xdiDbSQLExecuteText(const xc8* connName, const xc8* text);

xi32 xdiDbGetCount(const xc8* tablename, xui32 vcid, const xc8* qry, ...) __attribute__((format(printf, 3, 4)));
xi32 xdiDbGetCount(const xc8* connName, const xc8* tablename, xui32 vcid, const xc8* qry, ...)
    __attribute__((format(printf, 4, 5)));
xi32 xdiDbGetCountText(const xc8* tablename, xui32 vcid, const xc8* condition);
xi32 xdiDbGetCountText(const xc8* connName, const xc8* tablename, xui32 vcid, const xc8* condition);

XdiRtn xdiDbExistTable(const xc8* tablename, xui32 vcid);
XdiRtn xdiDbExistTable(const xc8* connName, const xc8* tableName, xui32 vcid);
XdiRtn xdiDbExistRepTable(const xc8* tableName, xui32 vcid);
XdiRtn xdiDbNormal();
// dbSgntr holds 512 bytes: at most 512 characters, the rest NUL.
XdiRtn xdiDbDbSgntr(xc8* dbSgntr);
XdiRtn xdiDbBegin();
XdiRtn xdiDbCommit();
XdiRtn xdiDbRollback();
XdiRtn xdiAddReplication(const xc8* tableName, xui32 vcid);
XdiRtn xdiDelReplication(const xc8* tablename, xui32 vcid);
XdiRtn xdiDbSetQueryTimeout(xui32 timeout);
