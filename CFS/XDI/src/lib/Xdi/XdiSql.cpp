// SQL execution helpers over the connections of the database layer.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CFS/XDI/Xdi/XdiSql.h"
#include "CFS/XDI/Xdi/XdiString.h"
#include "XdiInternal.h"

// Formats SQL text, runs it on the main connection or on a named one, and turns the outcome into
// XdiRtn codes or row counts. The public functions come in pairs, one for the main connection and
// one taking a connection name, and both lead to the same helper. Text passes through file-wide
// buffers and the outcome through the sqlca, so calls must not overlap and an outcome must be read
// before the next statement runs. gAutoCommitFlag holds the transaction state: true outside a
// transaction, false between xdiDbBegin and its commit or rollback. When a failed statement shows
// that the connection is lost, the helpers close it and report that.
xc8        sql_stmt[XDI_SQL_BUF_SIZE];
// Name of the connection used last; the helpers set it just before they run their statements.
const xc8* pConnName = nullptr;

namespace {

// The count path needs three buffers of its own because each step reads the previous one: gCond
// goes into gWhere, and gWhere into gCount. snprintf must not read from the buffer it writes.
xc8 gText[XDI_SQL_BUF_SIZE];  // formatted execute text
xc8 gCond[XDI_SQL_BUF_SIZE];  // formatted count condition
xc8 gWhere[XDI_SQL_BUF_SIZE]; // its WHERE clause
xc8 gCount[XDI_SQL_BUF_SIZE]; // the final count statement

const xc8* mainName()
{
    return gXdiConn.mDbConn.mConnName;
}

// This is the recorded status; no statement is sent to test the connection. xdiDbNormal does that.
bool mainOpen()
{
    return gXdiConn.mDbConn.mConnStatus == XDI_CONN_OPEN;
}

// A text that does not fit its buffer is refused, never cut into a
// shorter statement.
bool formatInto(xc8* buf, const xc8* fn, const xc8* fmt, va_list ap)
{
    // vsnprintf returns the length the full text needs, without the terminator. So n equal to
    // XDI_SQL_BUF_SIZE is already one character too many, and a negative n is a format error. A
    // null format counts as empty text.
    int n = vsnprintf(buf, XDI_SQL_BUF_SIZE, fmt != nullptr ? fmt : "", ap);
    if (n < 0 || (size_t)n >= XDI_SQL_BUF_SIZE) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> SQL TEXT TOO LONG(%d): refused", fn, n);
        buf[0] = '\0';
        return false;
    }
    return true;
}

// Counterpart of formatInto for finished text: a '%' in it stays as it is, since no formatting
// takes place. Null is treated as empty text.
bool copyInto(xc8* buf, const xc8* fn, const xc8* text)
{
    size_t n = text != nullptr ? strlen(text) : 0;
    if (n >= XDI_SQL_BUF_SIZE) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> SQL TEXT TOO LONG(%zu): refused", fn, n);
        buf[0] = '\0';
        return false;
    }
    // n + 1 takes the terminator along. memmove allows text to overlap buf, and text that already
    // is the buffer needs no copy.
    if (buf != text)
        memmove(buf, text != nullptr ? text : "", n + 1);
    return true;
}

// The table name with its cluster suffix; false when it exceeds max.
bool suffixed(xc8* out, size_t room, const xc8* table, xui32 vcid, size_t max)
{
    // Cluster 0 means no suffix: ITEM with vcid 3 becomes ITEM_3, with vcid 0 it stays ITEM. The
    // limit max applies to the name including its suffix.
    int n = vcid != 0 ? snprintf(out, room, "%s_%u", table != nullptr ? table : "", vcid)
                      : snprintf(out, room, "%s", table != nullptr ? table : "");
    return n >= 0 && (size_t)n <= max && (size_t)n < room;
}

// Names that go into SQL text: letters, digits and '_' only.
bool identOk(const xc8* s, size_t max)
{
    size_t n = s != nullptr ? strlen(s) : 0;
    if (n == 0 || n > max)
        return false;
    for (size_t i = 0; i < n; i++)
        if (!isalnum((unsigned char)s[i]) && s[i] != '_')
            return false;
    return true;
}

// Describes an xi32 that receives a count. It is preset to -1 so that a count that was not filled
// in differs from a real 0. The variable must outlive the statement, as only its address is
// stored.
ulpHostVar countVar(xi32* cnt)
{
    ulpHostVar v;
    memset(&v, 0, sizeof(v));
    *cnt = -1;
    v.mHostVar = cnt;
    v.mSizeof = 4;
    v.mInOut = 1;
    v.mType = ULP_HV_INT;
    return v;
}

// Describes a character buffer; len is its whole size including room for the terminator. inOut is
// 0 for a value passed to the statement and 1 for one it returns.
ulpHostVar textVar(void* buf, xi32 len, xi32 inOut, xi32 dyn)
{
    ulpHostVar v;
    memset(&v, 0, sizeof(v));
    v.mHostVar = buf;
    v.mLen = len;
    v.mMaxlen = len;
    v.mInOut = inOut;
    v.mType = ULP_HV_CHAR;
    v.mIsDynAlloc = dyn;
    return v;
}

// The common result rule of an execute.
XdiRtn judgeExec(const xc8* fn, const xc8* conn, const xc8* text)
{
    ulpSqlca* ca = ulpGetSqlca();
    if (ca->sqlcode == 0) {
        ULOG(LOG_DEB1, MOD_LIBXDI, __FILE__, "%s> EXEC SQL SUCCESS: SQL(%s) conn(%s)", fn, text, conn);
        return xdiRtn_SUCCESS;
    }
    if (ca->sqlcode == 100) {
        ULOG(LOG_DEB1, MOD_LIBXDI, __FILE__, "%s> EXEC SQL SQL_NO_DATA: SQL(%s) conn(%s) result(%d:%s)", fn, text,
             conn, *ulpGetSqlcode(), ca->sqlerrm.sqlerrmc);
        return xdiRtn_NO_DATA;
    }
    ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> EXEC SQL ERROR: SQL(%s) conn(%s) result(%d:%s)", fn, text, conn,
         *ulpGetSqlcode(), ca->sqlerrm.sqlerrmc);
    if (xdiIsConnLost()) {
        gXdiConn.mCloseConn(conn);
        return xdiRtn_DISCONNECTED;
    }
    return xdiRtn_SQL_ERROR;
}

// Runs the text in gText. For the main connection the recorded status must be open; for a named
// one only the name is checked, and a bad name shows up as an SQL error.
XdiRtn execOn(const xc8* fn, const xc8* conn, bool isMain)
{
    ULOG(LOG_DEB1, MOD_LIBXDI, __FILE__, "%s> SQL(%s)", fn, gText);
    if ((isMain && !mainOpen()) || conn == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> CONNECTION NOT EXIST ERROR: SQL(%s)", fn, gText);
        return xdiRtn_DISCONNECTED;
    }
    pConnName = conn;
    // The autocommit mode is applied again before each text, on named connections as well, so it
    // follows gAutoCommitFlag. judgeExec sees the result of the second statement only.
    xdiRunStmt(conn, ULP_STMT_AUTOCOMMIT, nullptr, gAutoCommitFlag ? 1 : 0);
    xdiRunStmt(conn, ULP_STMT_EXEC_IMMEDIATE, gText);
    return judgeExec(fn, conn, gText);
}

// Builds the count statement from gCond into gCount; false when too long.
bool buildCount(const xc8* fn, const xc8* table, xui32 vcid)
{
    int n = gCond[0] != '\0' ? snprintf(gWhere, sizeof(gWhere), " WHERE %s", gCond) : (gWhere[0] = '\0', 0);
    // A condition that fitted gCond can still be too long here, since " WHERE " adds seven
    // characters.
    if (n < 0 || (size_t)n >= sizeof(gWhere)) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> SQL TEXT TOO LONG(%d): refused", fn, n);
        return false;
    }
    n = vcid != 0 ? snprintf(gCount, sizeof(gCount), "SELECT COUNT(*) FROM %s_%u%s", table, vcid, gWhere)
                  : snprintf(gCount, sizeof(gCount), "SELECT COUNT(*) FROM %s%s", table, gWhere);
    if (n < 0 || (size_t)n >= sizeof(gCount)) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> SQL TEXT TOO LONG(%d): refused", fn, n);
        return false;
    }
    return true;
}

// Runs gCount through a cursor and returns the count or one of the XDI_CNT_ codes. The caller must
// test for those codes before using the result as a number.
xi32 countOn(const xc8* fn, const xc8* conn, bool isMain)
{
    if ((isMain && !mainOpen()) || conn == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> CONNECTION NOT EXIST ERROR: SQL(%s)", fn, gCount);
        return XDI_CNT_DISCONNECTED;
    }
    ULOG(LOG_DEB1, MOD_LIBXDI, __FILE__, "%s> SQL(%s)", fn, gCount);
    pConnName = conn;
    // The main connection has its own statement and cursor names; the same pair must be passed to
    // each step from PREPARE to CLOSE.
    const xc8* st = isMain ? "STMT_COUNT" : "S";
    const xc8* cur = isMain ? "CUR_COUNT" : "C";
    xi32       cnt = -1;
    ulpHostVar hv = countVar(&cnt);
    xdiRunStmt(conn, ULP_STMT_PREPARE, gCount, 0, nullptr, 0, st);
    xdiRunStmt(conn, ULP_STMT_DECLARE, nullptr, 0, nullptr, 0, st, cur);
    xdiRunStmt(conn, ULP_STMT_OPEN, nullptr, 0, nullptr, 0, st, cur);
    xdiRunStmt(conn, ULP_STMT_FETCH, nullptr, 0, &hv, 1, st, cur);
    // Keep the fetch's outcome across the CLOSE.
    xi32 code = ulpGetSqlca()->sqlcode;
    // CLOSE writes its own outcome into the same sqlca. Without these copies, a failed fetch
    // followed by a good CLOSE would look like success.
    xi32 native = *ulpGetSqlcode();
    bool lost = xdiIsConnLost();
    xc8  msg[sizeof(ulpGetSqlca()->sqlerrm.sqlerrmc)];
    snprintf(msg, sizeof(msg), "%s", ulpGetSqlca()->sqlerrm.sqlerrmc);
    xdiRunStmt(conn, ULP_STMT_CLOSE, nullptr, 0, nullptr, 0, st, cur);
    // A count query yields one row even for an empty table, so sqlcode 100 is treated as an error
    // here, unlike in judgeExec.
    if (code != 0) {
        if (isMain)
            ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> EXEC SQL ERROR & CLOSE CUR_COUNT: SQL(%s) conn(%s) result(%d:%s)",
                 fn, gCount, conn, native, msg);
        else
            ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> EXEC SQL ERROR: SQL(%s) conn(%s) result(%d:%s)", fn, gCount, conn,
                 native, msg);
        if (lost) {
            gXdiConn.mCloseConn(conn);
            return XDI_CNT_DISCONNECTED;
        }
        return XDI_CNT_SQL_ERROR;
    }
    ULOG(LOG_DEB1, MOD_LIBXDI, __FILE__, "%s> EXEC SQL SUCCESS: SQL(%s) conn(%s)", fn, gCount, conn);
    return cnt;
}

// Looks the table up in the system catalog under the configured user, binding both names as
// values. The name is compared as given, with no change of case.
XdiRtn existOn(const xc8* fn, const xc8* conn, const xc8* table, xui32 vcid, bool isMain)
{
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> CONNECTION NOT EXIST ERROR", fn);
        return xdiRtn_DISCONNECTED;
    }
    xc8 name[41];
    xc8 full[256];
    // The limit of 40 leaves one byte of name for the terminator. The longer buffer full lets an
    // oversized name be detected before it is copied.
    if (!suffixed(full, sizeof(full), table, vcid, 40)) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> TABLE NAME TOO LONG: %.64s vcid(%u)", fn, table != nullptr ? table : "",
             vcid);
        return xdiRtn_INVALID_VALUE;
    }
    // The whole field is zeroed because textVar passes all 41 bytes by length.
    memset(name, 0, sizeof(name));
    memcpy(name, full, strlen(full));
    if (gXdiConn.mConnScfg.mUserId[0] == '\0')
        return xdiRtn_INVALID_VALUE;
    if (isMain && !mainOpen()) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> CONNECTION NOT EXIST ERROR", fn);
        return xdiRtn_DISCONNECTED;
    }
    pConnName = conn;
    xi32       cnt = -1;
    ulpHostVar hv[3] = {countVar(&cnt), textVar(name, 41, 0, 0),
                        textVar(gXdiConn.mConnScfg.mUserId, 65001, 0, 1)};
    xdiRunStmt(conn, ULP_STMT_DIRECT,
               "SELECT COUNT(*)             FROM SYSTEM_.SYS_TABLES_ A, SYSTEM_.SYS_USERS_ B WHERE A.TABLE_NAME = ?  "
               "AND B.USER_NAME = ?  AND A.USER_ID = B.USER_ID",
               0, hv, 3);
    ulpSqlca* ca = ulpGetSqlca();
    if (ca->sqlcode != 0) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> EXEC SQL ERROR: conn(%s) result(%d:%s)", fn, conn, *ulpGetSqlcode(),
             ca->sqlerrm.sqlerrmc);
        if (xdiIsConnLost()) {
            gXdiConn.mCloseConn(conn);
            return xdiRtn_DISCONNECTED;
        }
        return xdiRtn_SQL_ERROR;
    }
    ULOG(LOG_DEB1, MOD_LIBXDI, __FILE__,
         "%s> EXEC SQL SUCCESS: conn(%s) SELECT COUNT(*) INTO :s_cnt(%d) FROM SYSTEM_.SYS_TABLES_ A, "
         "SYSTEM_.SYS_USERS_ B WHERE A.TABLE_NAME = '%s' AND B.USER_NAME = '%s' AND A.USER_ID = B.USER_ID",
         fn, conn, cnt, name, gXdiConn.mConnScfg.mUserId);
    return cnt == 0 ? xdiRtn_NOT_EXIST : xdiRtn_EXIST;
}

// Direct statement on the main connection with one output.
XdiRtn directMain(const xc8* fn, const xc8* text, ulpHostVar* hv)
{
    if (!mainOpen()) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> CONNECTION NOT EXIST ERROR", fn);
        return xdiRtn_DISCONNECTED;
    }
    pConnName = mainName();
    xdiRunStmt(mainName(), ULP_STMT_DIRECT, text, 0, hv, 1);
    ulpSqlca* ca = ulpGetSqlca();
    // A text cut to its host variable is a warning (class "01"), not a failure.
    bool warning = ca->sqlcode > 0 && ca->sqlcode != 100 && strncmp(ulpGetSqlstate(), "01", 2) == 0;
    // sqlcode 100 remains a failure, since the callers expect a row. A positive code with SQLSTATE
    // 01004, a shortened text, passes as success.
    if (ca->sqlcode != 0 && !warning) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> EXEC SQL ERROR: conn(%s) reslt(%d:%s)", fn, mainName(),
             *ulpGetSqlcode(), ca->sqlerrm.sqlerrmc);
        if (xdiIsConnLost()) {
            gXdiConn.mCloseDbConn();
            return xdiRtn_DISCONNECTED;
        }
        return xdiRtn_SQL_ERROR;
    }
    return xdiRtn_SUCCESS;
}

// Ends the transaction opened by xdiDbBegin. Apart from the refusal when none is open, each way
// out sets gAutoCommitFlag back to true, so a new xdiDbBegin is possible even after a failure.
XdiRtn endTxn(const xc8* fn, bool commit)
{
    if (gAutoCommitFlag) {
        if (commit)
            ULOG(LOG_MAJ, MOD_LIBXDI, __FILE__, "%s> TRANSACTION COMMIT ERROR: EXPECTED BEGIN AUTOCOMMIT(%d)", fn,
                 (int)gAutoCommitFlag);
        else
            ULOG(LOG_WARN, MOD_LIBXDI, __FILE__, "%s> TRANSACTION ROLLBACK ERROR: EXPECTED BEGIN AUTOCOMMIT(%d)", fn,
                 (int)gAutoCommitFlag);
        return xdiRtn_INVALID_VALUE;
    }
    if (!mainOpen()) {
        gAutoCommitFlag = uTrue;
        ULOG(LOG_MAJ, MOD_LIBXDI, __FILE__, "%s> CONNECTION NOT EXIST ERROR: AUTOCOMMIT(%d)", fn, (int)gAutoCommitFlag);
        return xdiRtn_DISCONNECTED;
    }
    pConnName = mainName();
    // The last argument selects the action: 0 commits and 2 rolls back.
    xdiRunStmt(mainName(), ULP_STMT_COMMIT, nullptr, commit ? 0 : 2);
    ulpSqlca* ca = ulpGetSqlca();
    if (ca->sqlcode != 0) {
        gAutoCommitFlag = uTrue;
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__,
             commit ? "%s> EXEC SQL COMMIT ERROR: conn(%s) ressult(%d:%s) AUTOCOMMIT(%d)"
                    : "%s> EXEC SQL ROLLBACK ERROR: conn(%s) result(%d:%s) AUTOCOMMIT(%d)",
             fn, mainName(), *ulpGetSqlcode(), ca->sqlerrm.sqlerrmc, (int)gAutoCommitFlag);
        if (xdiIsConnLost()) {
            gXdiConn.mCloseDbConn();
            return xdiRtn_DISCONNECTED;
        }
        return xdiRtn_SQL_ERROR;
    }
    // Autocommit may be switched on only after the commit or rollback was judged, because this
    // statement overwrites the sqlca.
    xdiRunStmt(mainName(), ULP_STMT_AUTOCOMMIT, nullptr, 1);
    gAutoCommitFlag = uTrue;
    ULOG(LOG_DEB1, MOD_LIBXDI, __FILE__,
         commit ? "%s> EXEC SQL COMMIT SUCCESS: conn(%s) AUTOCOMMIT(%d)"
                : "%s> EXEC SQL ROLLBACK SUCCESS: conn(%s) AUTOCOMMIT(%d)",
         fn, mainName(), (int)gAutoCommitFlag);
    return xdiRtn_SUCCESS;
}

// Add (or drop) a table to the replication on both replication hosts.
XdiRtn changeReplication(const xc8* fn, const xc8* tableName, xui32 vcid, bool add)
{
    XdiConn& c = gXdiConn;
    if (c.mRepCnt != 2)
        return xdiRtn_SUCCESS;
    xc8 table[256];
    // Names go into the SQL text: checked before anything is sent.
    if (!suffixed(table, sizeof(table), tableName, vcid, 127) || !identOk(table, 127) ||
        !identOk(c.mConnScfg.mRepName, 63) || !identOk(c.mConnScfg.mUserId, 63)) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> INVALID NAME: repName(%.64s) userId(%.64s) tblName(%.128s) vcid(%u)",
             fn, c.mConnScfg.mRepName, c.mConnScfg.mUserId, tableName != nullptr ? tableName : "", vcid);
        return xdiRtn_INVALID_VALUE;
    }
    const xc8* rep = c.mConnScfg.mRepName;
    const xc8* user = c.mConnScfg.mUserId;
    xi32       open = c.mEstablishRepConn(1);
    // Adding needs both hosts, so that the table is not replicated on one side only. Dropping goes
    // ahead with a single host.
    if (add && (open == 0 || open < c.mRepCnt)) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> mEstablishRepConn ERROR: connection not exist connCnt(%d) mRepCnt(%d) ",
             fn, open, c.mRepCnt);
        return xdiRtn_DISCONNECTED;
    }
    if (!add && open == 0) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> mEstablishRepConn ERROR: connection not exist: connCnt(%d)", fn, 0);
        return xdiRtn_SQL_ERROR;
    }
    // Local and remote side use the same user and table name, as the table is expected under the
    // same name on both hosts. The names are values here and therefore quoted.
    XdiString cond;
    cond << "REPLICATION_NAME = ";
    cond.mAppendQuoted(rep) << " AND LOCAL_USER_NAME = ";
    cond.mAppendQuoted(user) << " AND LOCAL_TABLE_NAME = ";
    cond.mAppendQuoted(table) << " AND REMOTE_USER_NAME = ";
    cond.mAppendQuoted(user) << " AND REMOTE_TABLE_NAME = ";
    cond.mAppendQuoted(table);
    xi32 sum = 0;
    for (int i = 0; i < c.mRepCnt; i++) {
        XdiConnElem& e = c.mRepConn[i];
        if (e.mConnStatus != XDI_CONN_OPEN) {
            ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> CONNECTION NOT EXIST ERROR", fn);
            continue;
        }
        sum += xdiDbGetCountText(e.mConnName, "SYSTEM_.SYS_REPL_ITEMS_", 0, cond.mGet());
        ULOG(LOG_DEB1, MOD_LIBXDI, __FILE__,
             "%s> COUNT SYSTEM_.SYS_REPL_ITEMS_: connName(%s) repCnt(%d) repName(%s) userId(%s) tblName(%s)", fn,
             e.mConnName, sum, rep, user, table);
    }
    // An add is taken as done when the sum is 2, one entry per host, and a drop when it is below
    // 1. The running replication is then not interrupted.
    if ((add && sum == c.mRepCnt) || (!add && sum < 1)) {
        c.mCloseRepConn();
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> ALTER REPLICATION SUCCEED: failCnt(%d)", fn, 0);
        return xdiRtn_SUCCESS;
    }
    xi32 fail = 0;
    // The pass loop is outside the host loop on purpose: both hosts are stopped before either is
    // altered, and both are altered before either is started.
    for (int pass = 0; pass < 3; pass++) {
        for (int i = 0; i < c.mRepCnt; i++) {
            XdiConnElem& e = c.mRepConn[i];
            if (e.mConnStatus != XDI_CONN_OPEN) {
                // A closed host counts once per pass. A drop with one of two hosts closed
                // therefore ends with fail at 3 or more and returns xdiRtn_SQL_ERROR, even if the
                // open host was altered.
                fail++;
                ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> CONNECTION NOT EXIST ERROR: failCnt(%d)", fn, fail);
                continue;
            }
            if (pass == 0) {
                // The result of STOP is not counted as a failure; the ALTER that follows decides.
                xdiDbSQLExecute(e.mConnName, "ALTER REPLICATION %s STOP", rep);
                ULOG(LOG_MAJ, MOD_LIBXDI, __FILE__, "%s> ALTER REPLICATION %s STOP: connName(%s)", fn, rep, e.mConnName);
            } else if (pass == 1) {
                if (xdiDbSQLExecute(e.mConnName, "ALTER REPLICATION %s %s TABLE FROM %s.%s TO %s.%s", rep,
                                    add ? "ADD" : "DROP", user, table, user, table) != xdiRtn_SUCCESS)
                    fail++;
                ULOG(LOG_MAJ, MOD_LIBXDI, __FILE__, "%s> ALTER REPLICATION %s %s: connName(%s) failCnt(%d)", fn, rep,
                     add ? "ADD" : "DROP", e.mConnName, fail);
            } else {
                // START is tried even when the ALTER failed, so that the tables already replicated
                // carry on.
                if (xdiDbSQLExecute(e.mConnName, "ALTER REPLICATION %s START", rep) != xdiRtn_SUCCESS)
                    fail++;
                ULOG(LOG_MAJ, MOD_LIBXDI, __FILE__, "%s> ALTER REPLICATION %s START: connName(%s) failCnt(%d)", fn, rep,
                     e.mConnName, fail);
            }
        }
    }
    c.mCloseRepConn();
    if (fail > 0) {
        ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> ALTER REPLICATION FAILED: failCnt(%d)", fn, fail);
        return xdiRtn_SQL_ERROR;
    }
    ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> ALTER REPLICATION SUCCEED: failCnt(%d)", fn, 0);
    return xdiRtn_SUCCESS;
}

} // namespace

// Formats like printf and runs the text on the main connection. If the second argument is a
// string, the compiler picks the overload below and takes the first one as a connection name; use
// xdiDbSQLExecuteText for text formatted beforehand.
XdiRtn xdiDbSQLExecute(const xc8* qry, ...)
{
    va_list ap;
    va_start(ap, qry);
    bool ok = formatInto(gText, __func__, qry, ap);
    va_end(ap);
    if (!ok)
        return xdiRtn_INVALID_VALUE;
    return execOn(__func__, mainName(), true);
}

// qry is the format here, so text from elsewhere must be passed as an argument for "%s" and not as
// qry itself.
XdiRtn xdiDbSQLExecute(const xc8* connName, const xc8* qry, ...)
{
    va_list ap;
    va_start(ap, qry);
    bool ok = formatInto(gText, __func__, qry, ap);
    va_end(ap);
    if (!ok)
        return xdiRtn_INVALID_VALUE;
    return execOn(__func__, connName, false);
}

// For finished text that may contain '%', for example in a LIKE pattern, which xdiDbSQLExecute
// would read as a conversion.
XdiRtn xdiDbSQLExecuteText(const xc8* text)
{
    if (!copyInto(gText, __func__, text))
        return xdiRtn_INVALID_VALUE;
    return execOn(__func__, mainName(), true);
}

XdiRtn xdiDbSQLExecuteText(const xc8* connName, const xc8* text)
{
    if (!copyInto(gText, __func__, text))
        return xdiRtn_INVALID_VALUE;
    return execOn(__func__, connName, false);
}

// qry is the condition without the word WHERE; null or empty counts the whole table. The table
// name goes into the statement unchecked, so callers must pass a plain identifier.
xi32 xdiDbGetCount(const xc8* tablename, xui32 vcid, const xc8* qry, ...)
{
    va_list ap;
    va_start(ap, qry);
    bool ok = formatInto(gCond, __func__, qry, ap);
    va_end(ap);
    if (!ok || !buildCount(__func__, tablename, vcid))
        return XDI_CNT_INVALID_VALUE;
    return countOn(__func__, mainName(), true);
}

xi32 xdiDbGetCount(const xc8* connName, const xc8* tablename, xui32 vcid, const xc8* qry, ...)
{
    va_list ap;
    va_start(ap, qry);
    bool ok = formatInto(gCond, __func__, qry, ap);
    va_end(ap);
    if (!ok || !buildCount(__func__, tablename, vcid))
        return XDI_CNT_INVALID_VALUE;
    return countOn(__func__, connName, false);
}

// As xdiDbGetCount, but the condition is taken literally. changeReplication uses the named form
// for its quoted condition.
xi32 xdiDbGetCountText(const xc8* tablename, xui32 vcid, const xc8* condition)
{
    if (!copyInto(gCond, __func__, condition) || !buildCount(__func__, tablename, vcid))
        return XDI_CNT_INVALID_VALUE;
    return countOn(__func__, mainName(), true);
}

xi32 xdiDbGetCountText(const xc8* connName, const xc8* tablename, xui32 vcid, const xc8* condition)
{
    if (!copyInto(gCond, __func__, condition) || !buildCount(__func__, tablename, vcid))
        return XDI_CNT_INVALID_VALUE;
    return countOn(__func__, connName, false);
}

XdiRtn xdiDbExistTable(const xc8* tablename, xui32 vcid)
{
    return existOn(__func__, mainName(), tablename, vcid, true);
}

XdiRtn xdiDbExistTable(const xc8* connName, const xc8* tableName, xui32 vcid)
{
    return existOn(__func__, connName, tableName, vcid, false);
}

// Makes the same catalog lookup as xdiDbExistTable on the main connection and adds a log entry;
// the replication catalog is not consulted.
XdiRtn xdiDbExistRepTable(const xc8* tableName, xui32 vcid)
{
    XdiRtn r = existOn(__func__, mainName(), tableName, vcid, true);
    if (r == xdiRtn_EXIST)
        XLOG(LOG_DEB0, "tableName(%s) vcid(%u) exist", tableName, vcid);
    else
        XLOG(LOG_DEB0, "xdiDbExistTable result(%d): tableName(%s) vcid(%u)", (int)r,
             tableName != nullptr ? tableName : "", vcid);
    return r;
}

// Probes the main connection with a small query. A lost connection is closed by directMain, so
// later calls see it as not open.
XdiRtn xdiDbNormal()
{
    xi32       cnt = -1;
    ulpHostVar hv = countVar(&cnt);
    XdiRtn     r = directMain(__func__, "SELECT COUNT(*)             FROM DUAL", &hv);
    if (r == xdiRtn_SUCCESS)
        XLOG(LOG_DEB1, "EXEC SQL SUCCESS: conn(%s) SELECT COUNT(*) INTO :s_cnt(%d) FROM DUAL", mainName(), cnt);
    return r;
}

// dbSgntr may be null; otherwise it must have room for 512 bytes, all of which are written. A
// signature of 3 characters is followed by 509 zeros, while one of 512 characters has no
// terminator.
XdiRtn xdiDbDbSgntr(xc8* dbSgntr)
{
    xc8 sig[513];
    memset(sig, 0, sizeof(sig));
    ulpHostVar hv = textVar(sig, 513, 1, 0);
    XdiRtn     r = directMain(__func__, "SELECT DB_SIGNATURE                 FROM V$DATABASE", &hv);
    if (r != xdiRtn_SUCCESS)
        return r;
    if (dbSgntr != nullptr) {
        size_t n = strnlen(sig, 512);
        memcpy(dbSgntr, sig, n);
        memset(dbSgntr + n, 0, 512 - n);
    }
    XLOG(LOG_DEB1, "EXEC SQL SUCCESS: conn(%s) SELECT DB_SIGNATURE INTO :s_dbSgntr(%.512s) FROM V$DATABASE",
         mainName(), sig);
    return xdiRtn_SUCCESS;
}

// Transactions do not nest: a second begin is refused until xdiDbCommit or xdiDbRollback has run.
// From here on, execOn keeps autocommit off because of the flag.
XdiRtn xdiDbBegin()
{
    if (!gAutoCommitFlag) {
        XLOG(LOG_MAJ, "TRANSACTION BEGIN ERROR: EXPECTED COMMIT OR ROLLBACK AUTOCOMMIT(%d)", (int)gAutoCommitFlag);
        return xdiRtn_INVALID_VALUE;
    }
    if (!mainOpen()) {
        XLOG(LOG_CRIT, "CONNECTION NOT EXIST ERROR");
        return xdiRtn_DISCONNECTED;
    }
    pConnName = mainName();
    xdiRunStmt(mainName(), ULP_STMT_AUTOCOMMIT, nullptr, 0);
    gAutoCommitFlag = uFalse;
    return xdiRtn_SUCCESS;
}

XdiRtn xdiDbCommit()
{
    return endTxn(__func__, true);
}

XdiRtn xdiDbRollback()
{
    return endTxn(__func__, false);
}

XdiRtn xdiAddReplication(const xc8* tableName, xui32 vcid)
{
    return changeReplication(__func__, tableName, vcid, true);
}

XdiRtn xdiDelReplication(const xc8* tablename, xui32 vcid)
{
    return changeReplication(__func__, tablename, vcid, false);
}

XdiRtn xdiDbSetQueryTimeout(xui32 timeout)
{
    // Checked here because the call below goes through the overload for named connections, which
    // does not look at the main connection's status. The setting belongs to the session, so a new
    // connection needs it again.
    if (!mainOpen()) {
        XLOG(LOG_MAJ, "CONNECTION NOT EXIST ERROR: QUERY_TIMEOUT(%d)", (int)timeout);
        return xdiRtn_DISCONNECTED;
    }
    XdiRtn r = xdiDbSQLExecute(mainName(), "ALTER SESSION SET QUERY_TIMEOUT = %d", (int)timeout);
    if (r != xdiRtn_SUCCESS)
        XLOG(LOG_CRIT, "EXEC SQL ALTER SESSION QUERY_TIMEOUT. ERROR: xdiRtn(%d) timeout(%d)", (int)r, (int)timeout);
    else
        XLOG(LOG_DEB1, "EXEC SQL ALTER SESSION QUERY_TIMEOUT SUCCESS: xdiRtn(%d) timeout(%d)", (int)r, (int)timeout);
    return r;
}
