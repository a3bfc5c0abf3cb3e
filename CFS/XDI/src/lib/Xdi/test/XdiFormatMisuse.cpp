// Must not build: a finished text handed to the execute as its format.
#include "CFS/XDI/Xdi/XdiSql.h"

XdiRtn runIt(const char* conn, const char* nonLiteralText)
{
    return xdiDbSQLExecute(conn, nonLiteralText);
}
