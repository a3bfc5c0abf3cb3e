// Prints "<record> size <n>" and "<record>.<field> <offset>" for the layout check.
#include <cstdio>

#include "CFS/DBM/Dbm/Dbm.h"
#include "CFS/XDI/Xdi/XdiShadow.h"

// The type name is printed as written in the source, so the output keys follow the type names used
// in main.
#define SZ(T) printf("%s size %zu\n", #T, sizeof(T))
// The printed name is passed separately because a nested member such as u.mStatus.mDbHostIdx is to
// appear under its short name.
#define OF(T, f, n) printf("%s.%s %zu\n", #T, n, offsetof(T, f))

// A change in the order, type or padding of these records' fields shows up as a different number
// in the output.
int main()
{
    SZ(DbmEvent);
    OF(DbmEvent, mUserPtr, "mUserPtr");
    OF(DbmEvent, u.mStatus.mDbHostIdx, "mDbHostIdx");
    OF(DbmEvent, u.mStatus.mCurStatus, "mCurStatus");
    OF(DbmEvent, u.mStatus.mOldStatus, "mOldStatus");
    SZ(XdiRqExecSql);
    OF(XdiRqExecSql, tblName, "tblName");
    OF(XdiRqExecSql, tblIdx, "tblIdx");
    OF(XdiRqExecSql, vcId, "vcId");
    OF(XdiRqExecSql, rowId, "rowId");
    OF(XdiRqExecSql, ipcId, "ipcId");
    OF(XdiRqExecSql, sqlId, "sqlId");
    OF(XdiRqExecSql, dataLen, "dataLen");
    SZ(XdiTblMeta);
    OF(XdiTblMeta, rowMaxCnt, "rowMaxCnt");
    OF(XdiTblMeta, rowSize, "rowSize");
    OF(XdiTblMeta, colCnt, "colCnt");
    SZ(XdiColMeta);
    OF(XdiColMeta, colType, "colType");
    OF(XdiColMeta, colSize, "colSize");
    OF(XdiColMeta, colOffset, "colOffset");
    OF(XdiColMeta, colKey, "colKey");
    return 0;
}
