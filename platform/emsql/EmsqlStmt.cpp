// Statement kinds on an open connection.
#include <cstring>

#include "EmsqlInternal.h"

namespace emsql {

bool catalogCreate(sqlite3*)
{
    return true;
}

bool catalogAttach(Conn&)
{
    return true;
}

void runStmt(Conn& c, ulpSqlstmt* s)
{
    switch (s->stmttype) {
    case ULP_STMT_EXEC_IMMEDIATE:
        execText(c, s->stmt != nullptr ? s->stmt : "");
        break;
    case ULP_STMT_AUTOCOMMIT:
        if (s->sqlinfo == 1) {
            endTxn(c, true);
            c.autocommit = true;
        } else {
            c.autocommit = false;
        }
        break;
    case ULP_STMT_COMMIT:
        endTxn(c, s->sqlinfo != 2);
        break;
    default:
        setResult(-1, "HYC00", "statement kind not supported", -1);
        break;
    }
}

} // namespace emsql
