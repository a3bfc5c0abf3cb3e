// Builds: the same call with the text as an argument of a literal format.
#include "CFS/XDI/Xdi/XdiSql.h"

XdiRtn runIt(const char* conn, const char* nonLiteralText)
{
    return xdiDbSQLExecute(conn, "%s", nonLiteralText);
}
