// Texts of the database layer's codes.
#include <cstdio>
#include <cstring>

#include "CFS/XDI/Xdi/XdiString.h"
#include "XdiInternal.h"

// Translates the codes of the database layer into names for log texts, column types into ODBC
// codes, and bytes into hex digits and back. The functions share no changing state and can be
// called in any order. An unknown code is logged and answered with a fallback, an empty or
// placeholder text or the character type, so callers get no error to test. Names come either as
// constant strings, which must not be freed or changed, or in a buffer that the caller supplies
// and that must be large enough.
const xc8* xdiCmd2Str(XdiCmd command)
{
    switch (command) {
    case XDI_CMD_CREATE_SHADOW:
        return "CREATE SHADOW";
    case XDI_CMD_INSERT_SHADOW:
        return "INSERT SHADOW";
    case XDI_CMD_UPDATE_SHADOW:
        return "UPDATE SHADOW";
    case XDI_CMD_DELETE_SHADOW:
        return "DELETE SHADOW";
    case XDI_CMD_CONNECT_DB:
        return "CONNECT DB";
    case XDI_CMD_DISCONNECT_DB:
        return "DISCONNECT DB";
    default:
        XLOG_APP(LOG_MAJ, "unknown XdiCmd(%d)", (int)command);
        return "";
    }
}

const xc8* xdiIdxType2Str(xi32 type)
{
    switch (type) {
    case 1:
        return "BTREE";
    case 2:
        return "RTREE";
    default:
        XLOG_APP(LOG_MAJ, "unknown xdi index type(%d)", type);
        return "";
    }
}

// The table is indexed by distance from XDI_CT_XC8, so its 15 entries must stay in the order of
// the enum, without gaps. A new type needs its entry at the same place.
const xc8* xdiColType2Str(XdiColType colType)
{
    static const xc8* const names[] = {"xc8",  "xuc8",  "xi8",  "xui8", "xi16",    "xui16", "xi32",   "xui32",
                                       "xi64", "xui64", "xf32", "xf64", "Boolean", "enum",  "userdef"};
    if (colType >= XDI_CT_XC8 && colType <= XDI_CT_USERDEF)
        return names[colType - XDI_CT_XC8];
    XLOG_APP(LOG_MAJ, "unknown xdiColType(%d)", (int)colType);
    return "";
}

const xc8* xdiColKey2Str(xi32 colKey)
{
    if (colKey == 0)
        return "none";
    // Both bits are tested together first, as either single test would hide the other key. Further
    // bits are ignored once a known one is set; only a value with neither bit is reported as
    // unknown.
    if ((colKey & XDI_COL_KEY_PRIMARY) && (colKey & XDI_COL_KEY_SHADOW))
        return "primary & shadow";
    if (colKey & XDI_COL_KEY_PRIMARY)
        return "primary";
    if (colKey & XDI_COL_KEY_SHADOW)
        return "shadow";
    XLOG_APP(LOG_MAJ, "unknown xdiColKey(%d)", colKey);
    return "";
}

// The ODBC codes as the standard numbers them.
namespace {
constexpr SQLSMALLINT_XDI kCChar = 1, kCSTinyInt = -26, kCUTinyInt = -28, kCSShort = -15, kCUShort = -17,
                          kCSLong = -16, kCULong = -18, kCSBigInt = -25, kCUBigInt = -27, kCFloat = 7, kCDouble = 8;
constexpr SQLSMALLINT_XDI kSqlChar = 1, kSqlNumeric = 2, kSqlFloat = 6, kSqlDouble = 8, kSqlVarchar = 12;
} // namespace

// Gives the type of the value in program memory, while xdiColType2Sql gives the type of the
// column. Boolean and enum are passed as signed 32-bit integers, and a user-defined type as
// characters.
SQLSMALLINT_XDI xdiColType2C(XdiColType colType)
{
    switch (colType) {
    case XDI_CT_XC8:
    case XDI_CT_XUC8:
    case XDI_CT_USERDEF:
        return kCChar;
    case XDI_CT_XI8:
        return kCSTinyInt;
    case XDI_CT_XUI8:
        return kCUTinyInt;
    case XDI_CT_XI16:
        return kCSShort;
    case XDI_CT_XUI16:
        return kCUShort;
    case XDI_CT_XI32:
    case XDI_CT_BOOL:
    case XDI_CT_ENUM:
        return kCSLong;
    case XDI_CT_XUI32:
        return kCULong;
    case XDI_CT_XI64:
        return kCSBigInt;
    case XDI_CT_XUI64:
        return kCUBigInt;
    case XDI_CT_XF32:
        return kCFloat;
    case XDI_CT_XF64:
        return kCDouble;
    default:
        XLOG_APP(LOG_MAJ, "unknown xdiColType2C(%d)", (int)colType);
        return kCChar;
    }
}

// Returns the column type and, if sqlSize is given, its size. For an unknown type the function
// returns early and *sqlSize keeps its old value, so callers should preset it.
SQLSMALLINT_XDI xdiColType2Sql(XdiColType colType, xi32 colSize, xi32* sqlSize)
{
    xi32            size = 0;
    SQLSMALLINT_XDI t;
    switch (colType) {
    case XDI_CT_XC8:
    case XDI_CT_XUC8:
        // A single character becomes CHAR; from size 2 on it is VARCHAR.
        t = colSize < 2 ? kSqlChar : kSqlVarchar;
        size = colSize;
        break;
    case XDI_CT_USERDEF:
        t = kSqlVarchar;
        size = colSize;
        break;
    case XDI_CT_XI8:
    case XDI_CT_XUI8:
        t = kSqlNumeric;
        // The sizes of the integer types are decimal digits of the largest unsigned value: 255 has
        // 3, 65535 has 5, 4294967295 has 10 and 18446744073709551615 has 20. The signed types
        // share them.
        size = 3;
        break;
    case XDI_CT_XI16:
    case XDI_CT_XUI16:
        t = kSqlNumeric;
        size = 5;
        break;
    case XDI_CT_XI32:
    case XDI_CT_XUI32:
    case XDI_CT_BOOL:
    case XDI_CT_ENUM:
        t = kSqlNumeric;
        size = 10;
        break;
    case XDI_CT_XI64:
    case XDI_CT_XUI64:
        t = kSqlNumeric;
        size = 20;
        break;
    case XDI_CT_XF32:
        // The floating types leave size at 0, as they have no digit count to pass.
        t = kSqlFloat;
        break;
    case XDI_CT_XF64:
        t = kSqlDouble;
        break;
    default:
        XLOG_APP(LOG_MAJ, "unknown xdiColType2C(%d)", (int)colType);
        return kSqlChar;
    }
    if (sqlSize != nullptr)
        *sqlSize = size;
    return t;
}

// Copies the name into str and returns str, so the call can stand inside a log argument. The
// longest name has 14 characters, so str needs at least 15 bytes.
xc8* xdiSqlCtype2Str(SQLSMALLINT_XDI sqlCtype, xc8* str)
{
    static const struct {
        SQLSMALLINT_XDI code;
        const xc8*      name;
    } names[] = {{kCChar, "SQL_C_CHAR"},       {kCSTinyInt, "SQL_C_STINYINT"}, {kCUTinyInt, "SQL_C_UTINYINT"},
                 {kCSShort, "SQL_C_SSHORT"},   {kCUShort, "SQL_C_USHORT"},     {kCSLong, "SQL_C_SLONG"},
                 {kCULong, "SQL_C_ULONG"},     {kCSBigInt, "SQL_C_SBIGINT"},   {kCUBigInt, "SQL_C_UBIGINT"},
                 {kCFloat, "SQL_C_FLOAT"},     {kCDouble, "SQL_C_DOUBLE"}};
    for (auto& n : names)
        if (n.code == sqlCtype)
            return strcpy(str, n.name);
    XLOG_APP(LOG_MAJ, "unknown sqlCtype(%d)", (int)sqlCtype);
    return strcpy(str, "unknonw");
}

// Works like xdiSqlCtype2Str for column types. The longest name has 11 characters, so str needs at
// least 12 bytes.
xc8* xdiSqlType2Str(SQLSMALLINT_XDI sqlType, xc8* str)
{
    static const struct {
        SQLSMALLINT_XDI code;
        const xc8*      name;
    } names[] = {{kSqlChar, "SQL_CHAR"},     {kSqlNumeric, "SQL_NUMERIC"}, {kSqlFloat, "SQL_FLOAT"},
                 {kSqlDouble, "SQL_DOUBLE"}, {kSqlVarchar, "SQL_VARCHAR"}};
    for (auto& n : names)
        if (n.code == sqlType)
            return strcpy(str, n.name);
    XLOG_APP(LOG_MAJ, "unknown sqlType(%d)", (int)sqlType);
    return strcpy(str, "unknown");
}

static const xc8 kHex[] = "0123456789ABCDEF";

// Writes two digits per byte, high half first: 0x3F 0xA0 becomes 3FA0. hexStr needs 2 * binSize +
// 1 bytes; with binSize 0 only the terminator is written.
void xdiBin2HexStr(const xuc8* bin, xui32 binSize, xc8* hexStr)
{
    for (xui32 i = 0; i < binSize; i++) {
        hexStr[2 * i] = kHex[bin[i] >> 4];
        hexStr[2 * i + 1] = kHex[bin[i] & 0xF];
    }
    hexStr[2 * binSize] = '\0';
}

// '0'..'9' and 'A'..'F'; the seven characters between them count as 0.
static xuc8 hexDigit(xc8 c)
{
    if (c >= '0' && c <= '9')
        return (xuc8)(c - '0');
    if (c >= 'A' && c <= 'F')
        return (xuc8)(c - 'A' + 10);
    // Lower-case letters end up here too, so input has to be upper case, as xdiBin2HexStr writes
    // it.
    return 0;
}

// Reverses xdiBin2HexStr: "1A" gives 1 << 4 | 10, which is 26. bin needs half as many bytes as
// hexStr has characters.
void xdiHexStr2Bin(const xc8* hexStr, xuc8* bin, xui32* binSize)
{
    size_t len = strlen(hexStr);
    // Comparing i + 1 with len avoids an unsigned wrap for empty input. It also drops an unpaired
    // last digit, so 5 characters give 2 bytes, matching len / 2.
    for (size_t i = 0; i + 1 < len; i += 2)
        bin[i / 2] = (xuc8)((hexDigit(hexStr[i]) << 4) | hexDigit(hexStr[i + 1]));
    if (binSize != nullptr)
        *binSize = (xui32)(len / 2);
}

// Repeats one hex digit over the whole width and does not convert bin as a number: bin 10 with
// binSize 2 gives AAAA. Values from 16 up give zeros. hexStr needs 2 * binSize + 1 bytes.
void xdiSetBin2HexStr(xui32 bin, xui32 binSize, xc8* hexStr)
{
    xc8 d = bin < 16 ? kHex[bin] : '0';
    for (xui32 i = 0; i < 2 * binSize; i++)
        hexStr[i] = d;
    hexStr[2 * binSize] = '\0';
}
