// The database connection of the process: settings from the system
// parameters, the main connection with fail-over between two hosts, the
// replication connections, and the statement helper every SQL operation
// of the database layer uses.
#pragma once

#include "BASE/Bk/BkType.h"
#include "BASE/Com/ComType.h"
#include "platform/emsql/emsql.h"

enum XdiRtn : xi32 {
    xdiRtn_SUCCESS = 0,
    xdiRtn_NO_DATA = 1,
    xdiRtn_EXIST = 2,
    xdiRtn_INVAILD_HANDLE = 3,
    xdiRtn_SQL_ERROR = 4,
    xdiRtn_INVALID_VALUE = 5,
    xdiRtn_DISCONNECTED = 6,
    xdiRtn_NOT_EXIST = 7,
    xdiRtn_CONN_ERROR = 8,
    xdiRtn_SHADOW_KEY_NOT_EXIST = 9,
    xdiRtn_SHADOW_KEY_MAX_ERROR = 10,
    xdiRtn_METADB_ERROR = 11,
    xdiRtn_SHADOW_PAGE_CREATE_ERROR = 12,
    xdiRtn_INVALID_COMMAND = 13,
    xdiRtn_INVAILD_HSTMT = 14,
    xdiRtn_ALLOC_STMT_ERROR = 15,
    xdiRtn_SQL_PREPARE_ERROR = 16,
    xdiRtn_SQL_BIND_ERROR = 17,
    xdiRtn_SQL_EXECUTE_ERROR = 18,
    xdiRtn_MAXIMUM = 19,
};

constexpr xi32 XDI_CONN_OPEN = 1;
constexpr xi32 XDI_CONN_CLOSED = 0;

struct XdiConnScfg {
    BkIPvMode mIpMode;
    xc8       mUserId[64];
    xc8       mUserPasswd[64];
    xc8       mSysId[64];
    xc8       mSysPasswd[64];
    xui16     mDbHostIdx;
    xc8       mDbHost[2][64];
    xc8       mDbAddr[2][47];
    xui16     mDbPort;
    xc8       mRepName[64];
    xc8       mRepHost[2][64];
    xc8       mRepAddr[2][47];
    xui16     mRepPort;
};

struct XdiConnElem {
    xc8  mConnName[64];
    xi32 mConnMode;   // 0 user account, 1 system account
    xi32 mConnStatus; // 1 open, 0 closed
};

class XdiConn {
public:
    Boolean     mIsValid;
    XdiConnScfg mConnScfg;
    XdiConnElem mDbConn;
    xi32        mRepCnt;
    XdiConnElem mRepConn[2];

    XdiConn();
    ~XdiConn() {}

    Boolean mSetup();
    Boolean mReadConf();
    xi32    mEstablishDbConn(Boolean iteration);
    xi32    mEstablishRepConn(int connMode);
    void    mCloseConn();
    void    mCloseImmediConn();
    void    mCloseConn(const char* connName);
    void    mCloseDbConn();
    void    mCloseRepConn();
    void    mCloseRepConn(int repNo);
};

extern XdiConn gXdiConn;
extern Boolean gAutoCommitFlag;

XdiRtn  xdiDbConnect(Boolean iteration);
XdiRtn  xdiDbConnect(const char* connName, const char* hostname, xui16 port, const char* userid, const char* passwd,
                     Boolean iteration);
XdiRtn  xdiDbReconnect(Boolean iteration);
void    xdiDbDisconnect();
void    xdiDbImmediDisconnect();
void    xdiDbDisconnect(const char* connName);
// Only 0 and 1 name a host; any other index is refused and the host kept.
Boolean xdiChgDbHost(xui16 dbHostIdx);
Boolean xdiGetDbHostIdx(xui16* dbHostIdx);

// The pause between two attempts of an iterating connect: one second by
// default. A seam for tests; null restores the default.
typedef void (*XdiWaitFn)();
void xdiSetWaitFn(XdiWaitFn fn);

// One statement to the runtime on a named connection: the record zeroed,
// then kind, text, names, host variables and sqlinfo as given. The result
// areas are read with ulpGetSqlca, ulpGetSqlcode, ulpGetSqlstate.
void xdiRunStmt(const char* connName, xi32 kind, const char* text, xi32 sqlinfo = 0, ulpHostVar* hv = nullptr,
                xi32 hvNum = 0, const char* stmtName = nullptr, const char* curName = nullptr);
// SQLSTATE class "08": the connection is gone.
Boolean xdiIsConnLost();
