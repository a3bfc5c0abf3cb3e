// The embedded-SQL client runtime as the database layer calls it: one
// statement record per call, result areas read back afterwards. Linked in
// place of the database vendor's runtime.
#pragma once

#include <stdint.h>

// Statement kinds.
enum {
    ULP_STMT_CONNECT = 1,
    ULP_STMT_DISCONNECT = 2,
    ULP_STMT_DIRECT = 4,
    ULP_STMT_EXEC_IMMEDIATE = 8,
    ULP_STMT_PREPARE = 9,
    ULP_STMT_EXECUTE = 10,
    ULP_STMT_DECLARE = 12,
    ULP_STMT_OPEN = 13,
    ULP_STMT_FETCH = 14,
    ULP_STMT_CLOSE = 15,
    ULP_STMT_AUTOCOMMIT = 18,
    ULP_STMT_COMMIT = 19,
};

// Host-variable types.
enum {
    ULP_HV_INT = 2,     // 32-bit
    ULP_HV_SHORT = 5,   // 16-bit
    ULP_HV_CHAR = 6,    // C text
    ULP_HV_VARCHAR = 7, // {len, arr}
};

// A VARCHAR host variable: mHostVar points to the record, mHostInd to its
// len; len -1 stands for NULL.
template <int N>
struct ulpVarchar {
    int32_t len;
    char    arr[N];
};
constexpr int ULP_VARCHAR_ARR_OFF = 4;

struct ulpHostVar {
    void*   mHostVar;
    void*   mHostInd;
    int32_t mSizeof;
    int32_t mLen;
    int32_t mMaxlen;
    int32_t mInOut; // 1 out, 0 in
    int32_t mType;
    int32_t mIsDynAlloc;
    int32_t mUnsign;
    int32_t isstruct;
    int32_t isarr;
};

struct ulpSqlerrm {
    int16_t sqlerrml;
    char    sqlerrmc[2048];
};

struct ulpSqlca {
    char       sqlcaid[8];
    int32_t    sqlcabc;
    int32_t    sqlcode;
    ulpSqlerrm sqlerrm;
    char       sqlerrp[8];
    int32_t    sqlerrd[6];
    char       sqlwarn[8];
    char       sqlext[8];
};

struct ulpSqlstmt {
    int32_t     stmttype;
    char*       stmt;
    char*       stmtname;
    char*       curname;
    ulpHostVar* hostvalue;
    int32_t     numofhostvar;
    int32_t     sqlinfo;
    int32_t     cursorsensitivity;
    ulpSqlca*   sqlcaerr;
    int32_t*    sqlcodeerr; // native SQLCODE
    char*       sqlstateerr; // five characters and NUL
    int16_t*    esqlopts;
};

int       ulpDoEmsql(const char* connName, ulpSqlstmt* stmt, void* reserved);
ulpSqlca* ulpGetSqlca();
int32_t*  ulpGetSqlcode();
char*     ulpGetSqlstate();
