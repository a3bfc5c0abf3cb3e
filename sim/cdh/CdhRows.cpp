/*
 * Turns text into table records and back, driven by column descriptions instead of code written
 * per table. The description arrays tie a column name to its kind, its offset in the record and
 * its host variable; makeTables and makeFcTables add notice type, record size, row limit and key
 * columns. A row line passes through cdhSplit, a table lookup and cdhSetCol for its columns, and
 * cdhKeyText and cdhRowText go the other way by way of cdhColNum. The two table lists are built on
 * first use and stay unchanged, so pointers into them can be kept.
 */
#include "CdhRows.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

#include "CscfCom/CcFailCodeShm.h"
#include "CscfCom/CcSysParaShm.h"

// Host variables of the two described tables.
xui16          R_CSCF_LD_INFO_VCID;
// The variable names are part of the contract: the COL_ macros below paste table name, underscore
// and column name together, so a renamed variable no longer compiles there.
xi32           R_CSCF_LD_INFO_C_SYS_TYPE;
xi32           R_CSCF_LD_INFO_C_IP_VER;
// 65 is one more than the width of 64 that COL_TEXT gives these columns.
ulpVarchar<65> R_CSCF_LD_INFO_C_SYSTEM_DOMAIN;
ulpVarchar<65> R_CSCF_LD_INFO_C_IP;
xui32          R_CSCF_LD_INFO_C_PORT;
xui32          R_CSCF_LD_INFO_C_TERM_PORT;
xui32          R_CSCF_LD_INFO_C_SIGCOMP_PORT;
xui32          R_CSCF_LD_INFO_C_IPSEC_PORT;
ulpVarchar<65> R_CSCF_LD_INFO_C_IP_V6;
xi32           R_CSCF_LD_INFO_C_IP_MODE;
ulpVarchar<65> R_CSCF_LD_INFO_C_SYSTEM_DOMAIN_V6;

// 16 bits here, although cdhSetCol and cdhColNum treat VCID inside the record as a single byte.
xui16          R_CSCF_DIA_PEER_VCID;
xi32           R_CSCF_DIA_PEER_C_SYS_TYPE;
ulpVarchar<65> R_CSCF_DIA_PEER_C_IDENTITY;
ulpVarchar<65> R_CSCF_DIA_PEER_C_REALM;
xi32           R_CSCF_DIA_PEER_C_PEER_TYPE;
xi32           R_CSCF_DIA_PEER_C_IS_DEFAULT_ROUTING;
ulpVarchar<65> R_CSCF_DIA_PEER_C_IP;
xui32          R_CSCF_DIA_PEER_C_PORT;
xi32           R_CSCF_DIA_PEER_C_IP_VER;
xi32           R_CSCF_DIA_PEER_C_PROTOCOL;
xi32           R_CSCF_DIA_PEER_C_STATUS;
xi32           R_CSCF_DIA_PEER_C_IS_DACT_BY_USER;
xui32          R_CSCF_DIA_PEER_C_DWR_RETRY_NUM;
xui32          R_CSCF_DIA_PEER_C_TR_TIME;
xi32           R_CSCF_DIA_PEER_C_AVPSELECT;
xi32           R_CSCF_DIA_PEER_C_USE_RESTORATION;
xui32          R_CSCF_DIA_PEER_C_RESERVE1;
xui32          R_CSCF_DIA_PEER_C_RESERVE2;

xui16          R_CSCF_FAIL_CODE_VCID;
xi32           R_CSCF_FAIL_CODE_C_FAIL_CODE;
xi32           R_CSCF_FAIL_CODE_C_Q850_CAUSE;
xi32           R_CSCF_FAIL_CODE_C_SIP_STATUS_CODE;
// 17 goes with the width of 16 in COL_ID16.
ulpVarchar<17> R_CSCF_FAIL_CODE_C_ANNM_ID;

xui16 R_CSCF_Q850_CAUSE_VCID;
xi32  R_CSCF_Q850_CAUSE_C_Q850_CAUSE;
xi32  R_CSCF_Q850_CAUSE_C_FAIL_CODE;
xi32  R_CSCF_Q850_CAUSE_C_SIP_STATUS_CODE;

xui16 R_CSCF_SIP_STATUS_CODE_VCID;
xi32  R_CSCF_SIP_STATUS_CODE_C_SIP_STATUS_CODE;
xi32  R_CSCF_SIP_STATUS_CODE_C_FAIL_CODE;
xi32  R_CSCF_SIP_STATUS_CODE_C_Q850_CAUSE;

xui16          R_CSCF_ANNM_CODE_VCID;
ulpVarchar<17> R_CSCF_ANNM_CODE_C_ANNM_ID;
xi32           R_CSCF_ANNM_CODE_C_LANG_1;
xi32           R_CSCF_ANNM_CODE_C_LANG_2;
xui32          R_CSCF_ANNM_CODE_C_ITERATION;
xui32          R_CSCF_ANNM_CODE_C_INTERVAL;
ulpVarchar<17> R_CSCF_ANNM_CODE_C_MRF_ANNM_ID;
ulpVarchar<17> R_CSCF_ANNM_CODE_C_DESC_ANNM;

namespace {

constexpr Boolean Y = uTrue;
constexpr Boolean N = uFalse;

// The macros fill TblColDesc by position. COL_U32(R_CSCF_LD_INFO, C_PORT) gives the name "C_PORT",
// the offset of that member in the record and the address of R_CSCF_LD_INFO_C_PORT.
#define COL_VCID(T) {"VCID", tblCol_VCID, "NUMERIC(3)", 0, N, N, N, N, offsetof(T, VCID), &T##_VCID}
// The key flag goes into two neighbouring members here, while the text macros set just the first
// of them.
#define COL_ENUM(T, C, key) {#C, tblCol_ENUM, "INTEGER", 0, key, key, N, N, offsetof(T, C), &T##_##C}
#define COL_U32(T, C) {#C, tblCol_U32, "NUMERIC(10)", 0, N, N, N, N, offsetof(T, C), &T##_##C}
// 64 is the longest text cdhSetCol accepts. It stores a terminator as well, so the record member
// needs 65 bytes.
#define COL_TEXT(T, C, key, null) {#C, tblCol_TEXT, nullptr, 64, key, N, null, N, offsetof(T, C), &T##_##C}
#define COL_ID16(T, C, key, null) {#C, tblCol_TEXT, nullptr, 16, key, N, null, N, offsetof(T, C), &T##_##C}

// The order matters: cdhRowText prints the columns in it, and key columns are remembered as
// indexes into this array.
const TblColDesc kLdInfo[] = {
    COL_VCID(R_CSCF_LD_INFO),
    COL_ENUM(R_CSCF_LD_INFO, C_SYS_TYPE, Y),
    COL_ENUM(R_CSCF_LD_INFO, C_IP_VER, N),
    COL_TEXT(R_CSCF_LD_INFO, C_SYSTEM_DOMAIN, N, N),
    COL_TEXT(R_CSCF_LD_INFO, C_IP, N, N),
    COL_U32(R_CSCF_LD_INFO, C_PORT),
    COL_U32(R_CSCF_LD_INFO, C_TERM_PORT),
    COL_U32(R_CSCF_LD_INFO, C_SIGCOMP_PORT),
    COL_U32(R_CSCF_LD_INFO, C_IPSEC_PORT),
    COL_TEXT(R_CSCF_LD_INFO, C_IP_V6, N, Y),
    COL_ENUM(R_CSCF_LD_INFO, C_IP_MODE, N),
    COL_TEXT(R_CSCF_LD_INFO, C_SYSTEM_DOMAIN_V6, N, Y),
};

// Two key columns. C_SYS_TYPE stands at index 1 and C_IDENTITY at index 2, but the key text puts
// the identity first, so makeTables records the pair as {2, 1}.
const TblColDesc kDiaPeer[] = {
    COL_VCID(R_CSCF_DIA_PEER),
    COL_ENUM(R_CSCF_DIA_PEER, C_SYS_TYPE, Y),
    COL_TEXT(R_CSCF_DIA_PEER, C_IDENTITY, Y, N),
    COL_TEXT(R_CSCF_DIA_PEER, C_REALM, N, Y),
    COL_ENUM(R_CSCF_DIA_PEER, C_PEER_TYPE, N),
    COL_ENUM(R_CSCF_DIA_PEER, C_IS_DEFAULT_ROUTING, N),
    COL_TEXT(R_CSCF_DIA_PEER, C_IP, N, Y),
    COL_U32(R_CSCF_DIA_PEER, C_PORT),
    COL_ENUM(R_CSCF_DIA_PEER, C_IP_VER, N),
    COL_ENUM(R_CSCF_DIA_PEER, C_PROTOCOL, N),
    COL_ENUM(R_CSCF_DIA_PEER, C_STATUS, N),
    COL_ENUM(R_CSCF_DIA_PEER, C_IS_DACT_BY_USER, N),
    COL_U32(R_CSCF_DIA_PEER, C_DWR_RETRY_NUM),
    COL_U32(R_CSCF_DIA_PEER, C_TR_TIME),
    COL_ENUM(R_CSCF_DIA_PEER, C_AVPSELECT, N),
    COL_ENUM(R_CSCF_DIA_PEER, C_USE_RESTORATION, N),
    COL_U32(R_CSCF_DIA_PEER, C_RESERVE1),
    COL_U32(R_CSCF_DIA_PEER, C_RESERVE2),
};

// This table and the next two relate the same three codes; each is keyed by a different one and
// carries the other two as plain columns.
const TblColDesc kFailCode[] = {
    COL_VCID(R_CSCF_FAIL_CODE),
    COL_ENUM(R_CSCF_FAIL_CODE, C_FAIL_CODE, Y),
    COL_ENUM(R_CSCF_FAIL_CODE, C_Q850_CAUSE, N),
    COL_ENUM(R_CSCF_FAIL_CODE, C_SIP_STATUS_CODE, N),
    COL_ID16(R_CSCF_FAIL_CODE, C_ANNM_ID, N, Y),
};

const TblColDesc kQ850Cause[] = {
    COL_VCID(R_CSCF_Q850_CAUSE),
    COL_ENUM(R_CSCF_Q850_CAUSE, C_Q850_CAUSE, Y),
    COL_ENUM(R_CSCF_Q850_CAUSE, C_FAIL_CODE, N),
    COL_ENUM(R_CSCF_Q850_CAUSE, C_SIP_STATUS_CODE, N),
};

const TblColDesc kSipStatusCode[] = {
    COL_VCID(R_CSCF_SIP_STATUS_CODE),
    COL_ENUM(R_CSCF_SIP_STATUS_CODE, C_SIP_STATUS_CODE, Y),
    COL_ENUM(R_CSCF_SIP_STATUS_CODE, C_FAIL_CODE, N),
    COL_ENUM(R_CSCF_SIP_STATUS_CODE, C_Q850_CAUSE, N),
};

// The one fail-code table whose key is a text, so it has no id range to check.
const TblColDesc kAnnmCode[] = {
    COL_VCID(R_CSCF_ANNM_CODE),
    COL_ID16(R_CSCF_ANNM_CODE, C_ANNM_ID, Y, N),
    COL_ENUM(R_CSCF_ANNM_CODE, C_LANG_1, N),
    COL_ENUM(R_CSCF_ANNM_CODE, C_LANG_2, N),
    COL_U32(R_CSCF_ANNM_CODE, C_ITERATION),
    COL_U32(R_CSCF_ANNM_CODE, C_INTERVAL),
    COL_ID16(R_CSCF_ANNM_CODE, C_MRF_ANNM_ID, N, Y),
    COL_ID16(R_CSCF_ANNM_CODE, C_DESC_ANNM, N, Y),
};

#undef COL_VCID
#undef COL_ENUM
#undef COL_U32
#undef COL_TEXT
#undef COL_ID16

// Exact, case-sensitive search. The key names passed by makeTables and makeFcTables must exist in
// their tables, because the result is later used as an array index.
xi32 colOf(const TblDesc& d, const char* name)
{
    for (xi32 i = 0; i < d.mColCnt; i++)
        if (strcmp(d.mCols[i].mName, name) == 0)
            return i;
    return -1;
}

// The order of the entries must match kSegOps in CdhSim.cpp, which is indexed by an entry's
// position in this list.
std::vector<CdhTbl> makeTables()
{
    // For tables with one numeric key: the key value is the row id, and rows limits it to 0 ..
    // rows - 1.
    auto id = [](const xc8* name, const TblDesc* d, B_sysParaType type, xsize_t size, xui32 rows, const char* key) {
        return CdhTbl{name, d, type, cdhKind_Id, size, rows, {colOf(*d, key), -1}};
    };
    std::vector<CdhTbl> v;
    v.push_back(id("R_CSCF_SYSTEM_INFO", &TBL_R_CSCF_SYSTEM_INFO, sysParaType_systemInfo, sizeof(R_CSCF_SYSTEM_INFO),
                   CSCF_SYSTEM_INFO_ROWS, "C_SYSTEMINFO_TYPE"));
    v.push_back(id("R_CSCF_TIMER_INFO", &TBL_R_CSCF_TIMER_INFO, sysParaType_timerInfo, sizeof(R_CSCF_TIMER_INFO),
                   CSCF_TIMER_INFO_ROWS, "C_TIMER_ID"));
    v.push_back(id("R_CSCF_AUTH_DATA", &TBL_R_CSCF_AUTH_DATA, sysParaType_authData, sizeof(R_CSCF_AUTH_DATA),
                   CSCF_AUTH_DATA_ROWS, "C_AUTH_IDX"));
    v.push_back(id("R_CSCF_LD_INFO", &TBL_R_CSCF_LD_INFO, sysParaType_ldInfo, sizeof(R_CSCF_LD_INFO),
                   CSCF_LD_INFO_ROWS, "C_SYS_TYPE"));
    v.push_back(id("R_CSCF_OVLD_CONF", &TBL_R_CSCF_OVLD_CONF, sysParaType_ovldConf, sizeof(R_CSCF_OVLD_CONF),
                   CSCF_OVLD_CONF_ROWS, "C_HOST_ID"));
    v.push_back(id("R_CSCF_NUM_PLAN", &TBL_R_CSCF_NUM_PLAN, sysParaType_numPlan, sizeof(R_CSCF_NUM_PLAN),
                   CSCF_NUM_PLAN_ROWS, "C_NUMPLAN_IDX"));
    // The row limit is 0 because the range check applies to cdhKind_Id tables alone. The key text
    // is domain, then index.
    v.push_back(CdhTbl{"R_CSCF_HOME_DOMAIN", &TBL_R_CSCF_HOME_DOMAIN, sysParaType_homeDomain, cdhKind_HomeDomain,
                       sizeof(R_CSCF_HOME_DOMAIN), 0,
                       {colOf(TBL_R_CSCF_HOME_DOMAIN, "C_DOMAIN"), colOf(TBL_R_CSCF_HOME_DOMAIN, "C_DOMAIN_SHM_IDX")}});
    v.push_back(CdhTbl{"R_CSCF_DIA_PEER", &TBL_R_CSCF_DIA_PEER, sysParaType_diaPeer, cdhKind_DiaPeer,
                       sizeof(R_CSCF_DIA_PEER), 0,
                       {colOf(TBL_R_CSCF_DIA_PEER, "C_IDENTITY"), colOf(TBL_R_CSCF_DIA_PEER, "C_SYS_TYPE")}});
    return v;
}

// Same rule of order as makeTables, here with kFcSegOps. sysParaType_none makes announce return
// without sending.
std::vector<CdhTbl> makeFcTables()
{
    auto id = [](const xc8* name, const TblDesc* d, xsize_t size, xui32 rows, const char* key) {
        return CdhTbl{name, d, sysParaType_none, cdhKind_Id, size, rows, {colOf(*d, key), -1}};
    };
    std::vector<CdhTbl> v;
    v.push_back(id("R_CSCF_FAIL_CODE", &TBL_R_CSCF_FAIL_CODE, sizeof(R_CSCF_FAIL_CODE), CSCF_FAIL_CODE_ROWS,
                   "C_FAIL_CODE"));
    v.push_back(id("R_CSCF_Q850_CAUSE", &TBL_R_CSCF_Q850_CAUSE, sizeof(R_CSCF_Q850_CAUSE), CSCF_Q850_CAUSE_ROWS,
                   "C_Q850_CAUSE"));
    v.push_back(id("R_CSCF_SIP_STATUS_CODE", &TBL_R_CSCF_SIP_STATUS_CODE, sizeof(R_CSCF_SIP_STATUS_CODE),
                   CSCF_SIP_STATUS_CODE_ROWS, "C_SIP_STATUS_CODE"));
    v.push_back(CdhTbl{"R_CSCF_ANNM_CODE", &TBL_R_CSCF_ANNM_CODE, sysParaType_none, cdhKind_AnnmCode,
                       sizeof(R_CSCF_ANNM_CODE), 0, {colOf(TBL_R_CSCF_ANNM_CODE, "C_ANNM_ID"), -1}});
    return v;
}

// The table is compared first, since the cast to R_CSCF_SYSTEM_INFO holds for records of that
// table alone.
bool isGruuKey(const CdhTbl& t, const void* rec)
{
    return t.mDesc == &TBL_R_CSCF_SYSTEM_INFO &&
           ((const R_CSCF_SYSTEM_INFO*)rec)->C_SYSTEMINFO_TYPE == systemInfoType_gruuEncryptKey;
}

// Stops at the terminator or at width, whichever comes first. A quote is doubled, so a"b becomes
// "a""b", which cdhSplit reads back as a"b.
std::string quotedText(const xc8* p, xsize_t width)
{
    std::string s = "\"";
    for (xsize_t i = 0; i < width && p[i] != '\0'; i++) {
        if (p[i] == '"')
            s += '"';
        s += p[i];
    }
    return s + "\"";
}

} // namespace

// std::size takes the column count from the array, so a new column needs no second edit here.
const TblDesc TBL_R_CSCF_LD_INFO = {"R_CSCF_LD_INFO", kLdInfo, std::size(kLdInfo)};
const TblDesc TBL_R_CSCF_DIA_PEER = {"R_CSCF_DIA_PEER", kDiaPeer, std::size(kDiaPeer)};
const TblDesc TBL_R_CSCF_FAIL_CODE = {"R_CSCF_FAIL_CODE", kFailCode, std::size(kFailCode)};
const TblDesc TBL_R_CSCF_Q850_CAUSE = {"R_CSCF_Q850_CAUSE", kQ850Cause, std::size(kQ850Cause)};
const TblDesc TBL_R_CSCF_SIP_STATUS_CODE = {"R_CSCF_SIP_STATUS_CODE", kSipStatusCode, std::size(kSipStatusCode)};
const TblDesc TBL_R_CSCF_ANNM_CODE = {"R_CSCF_ANNM_CODE", kAnnmCode, std::size(kAnnmCode)};

// Built once, on the first call. CdhSim.cpp recognises a table by its address in this vector, so
// entries must be passed by reference and not copied.
const std::vector<CdhTbl>& cdhTables()
{
    static const std::vector<CdhTbl> v = makeTables();
    return v;
}

// Null for an unknown name, which cdhReadRow takes as the sign to try the fail-code tables.
const CdhTbl* cdhTable(const std::string& name)
{
    for (const CdhTbl& t : cdhTables())
        if (name == t.mName)
            return &t;
    return nullptr;
}

const std::vector<CdhTbl>& cdhFcTables()
{
    static const std::vector<CdhTbl> v = makeFcTables();
    return v;
}

const CdhTbl* cdhFcTable(const std::string& name)
{
    for (const CdhTbl& t : cdhFcTables())
        if (name == t.mName)
            return &t;
    return nullptr;
}

xi32 cdhColIdx(const CdhTbl& t, const std::string& col)
{
    return colOf(*t.mDesc, col.c_str());
}

// A negative index, as cdhColIdx gives for an unknown name, counts as no key; a positive one must
// lie within the table.
bool cdhIsKeyCol(const CdhTbl& t, xi32 col)
{
    return col >= 0 && t.mDesc->mCols[col].mKey == uTrue;
}

// Checks come before the write, so a refused value leaves rec as it was.
bool cdhSetCol(const TblColDesc& c, void* rec, const std::string& text, std::string* why)
{
    xc8* m = (xc8*)rec + c.mOffset;
    if (c.mKind == tblCol_TEXT) {
        // An empty text passes. An embedded zero byte is refused because the stored text would end
        // there.
        if (text.size() > (xsize_t)c.mWidth || text.find('\0') != std::string::npos) {
            *why = "text over its width";
            return false;
        }
        // The terminator is copied too; bytes behind it keep what the buffer held before.
        memcpy(m, text.c_str(), text.size() + 1);
        return true;
    }
    const char* s = text.c_str();
    char*       end = nullptr;
    errno = 0;
    // strtoull accepts a minus sign and wraps the value, so a negative text skips the parse; end
    // then stays null and the test below refuses it.
    bool      neg = !text.empty() && text[0] == '-';
    long long v = 0;
    if (c.mKind == tblCol_ENUM) {
        v = strtoll(s, &end, 10);
    } else if (!neg) {
        unsigned long long u = strtoull(s, &end, 10);
        // Values above LLONG_MAX do not fit v, so they become -1 and are refused as negative.
        v = u > (unsigned long long)LLONG_MAX ? -1 : (long long)u;
    }
    // end must reach the end of the text: "12x" stops at the x and is refused, as is "0x10" in
    // base 10. errno catches overflow, and isspace the leading blanks that strtoll and strtoull
    // would skip.
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || (c.mKind != tblCol_ENUM && (neg || v < 0)) ||
        isspace((unsigned char)s[0])) {
        *why = "not a number";
        return false;
    }
    long long lo = 0, hi = 0;
    switch (c.mKind) {
    case tblCol_VCID:
        // One byte in the record, so 255 passes and 256 is out of range, although the column type
        // NUMERIC(3) has room for 999.
        hi = 255;
        break;
    case tblCol_U16:
        hi = 65535;
        break;
    case tblCol_U32:
        hi = 4294967295LL;
        break;
    default:
        lo = INT32_MIN;
        hi = INT32_MAX;
        break;
    }
    if (v < lo || v > hi) {
        *why = "number out of range";
        return false;
    }
    if (c.mKind == tblCol_VCID) {
        *(xui8*)m = (xui8)v;
    } else if (c.mKind == tblCol_U16) {
        xui16 x = (xui16)v;
        // memcpy writes through the byte pointer without assuming alignment.
        memcpy(m, &x, 2);
    } else if (c.mKind == tblCol_U32) {
        xui32 x = (xui32)v;
        memcpy(m, &x, 4);
    } else {
        xi32 x = (xi32)v;
        memcpy(m, &x, 4);
    }
    return true;
}

// long long holds both the largest U32, 4294967295, and a negative enumeration value unchanged.
long long cdhColNum(const TblColDesc& c, const void* rec)
{
    const xc8* m = (const xc8*)rec + c.mOffset;
    switch (c.mKind) {
    case tblCol_VCID:
        return *(const xui8*)m;
    case tblCol_U16: {
        xui16 x;
        memcpy(&x, m, 2);
        return x;
    }
    case tblCol_U32: {
        xui32 x;
        memcpy(&x, m, 4);
        return x;
    }
    case tblCol_ENUM: {
        xi32 x;
        memcpy(&x, m, 4);
        return x;
    }
    // A text column gives 0, so callers that handle both kinds test mKind first.
    default:
        return 0;
    }
}

// With a key of two columns the first part may already be in rec when the second one fails; rec is
// usable only after true.
bool cdhSetKey(const CdhTbl& t, void* rec, const std::string& key, std::string* why)
{
    const TblColDesc* cols = t.mDesc->mCols;
    // A key of one column takes the whole text, so a '/' in it belongs to the value.
    if (t.mKeyCols[1] < 0) {
        if (!cdhSetCol(cols[t.mKeyCols[0]], rec, key, why)) {
            *why = std::string(cols[t.mKeyCols[0]].mName) + ": " + *why;
            return false;
        }
        return true;
    }
    // Split at the last '/', because the first part may contain one: "a/b/3" gives "a/b" and "3".
    size_t slash = key.rfind('/');
    if (slash == std::string::npos) {
        *why = std::string("must be ") + cols[t.mKeyCols[0]].mName + "/" + cols[t.mKeyCols[1]].mName;
        return false;
    }
    // An empty part still goes to cdhSetCol, which accepts it for a text column and refuses it for
    // a number.
    std::string part[2] = {key.substr(0, slash), key.substr(slash + 1)};
    for (int i = 0; i < 2; i++) {
        if (!cdhSetCol(cols[t.mKeyCols[i]], rec, part[i], why)) {
            *why = std::string(cols[t.mKeyCols[i]].mName) + ": " + *why;
            return false;
        }
    }
    return true;
}

// Gives one spelling per key: "007" parsed by cdhSetKey comes back as "7". cmdShow and the
// duplicate check of the fixture compare keys in this form.
std::string cdhKeyText(const CdhTbl& t, const void* rec)
{
    std::string s;
    for (int i = 0; i < 2 && t.mKeyCols[i] >= 0; i++) {
        const TblColDesc& c = t.mDesc->mCols[t.mKeyCols[i]];
        if (i > 0)
            s += "/";
        if (c.mKind == tblCol_TEXT) {
            const xc8* p = (const xc8*)rec + c.mOffset;
            s.append(p, strnlen(p, (xsize_t)c.mWidth));
        } else {
            s += std::to_string(cdhColNum(c, rec));
        }
    }
    return s;
}

std::string cdhRowText(const CdhTbl& t, const void* rec)
{
    std::string s;
    // The mask needs both this row and a column marked mSecret, so other rows of the table show
    // the same column in clear. Its fixed length does not reveal the length of the text.
    bool        secret = isGruuKey(t, rec);
    for (xi32 i = 0; i < t.mDesc->mColCnt; i++) {
        const TblColDesc& c = t.mDesc->mCols[i];
        s += std::string(i == 0 ? "" : " ") + c.mName + "=";
        if (c.mKind != tblCol_TEXT)
            s += std::to_string(cdhColNum(c, rec));
        else if (secret && c.mSecret == uTrue)
            s += "\"****\"";
        else
            s += quotedText((const xc8*)rec + c.mOffset, (xsize_t)c.mWidth);
    }
    return s;
}

// One pass with two flags: inWord says a word has begun, inQuote that blanks and '#' are ordinary
// characters. After false, words may hold the words found before the fault.
bool cdhSplit(const std::string& line, std::vector<std::string>& words, std::string* why)
{
    words.clear();
    std::string w;
    bool        inWord = false, inQuote = false;
    for (size_t i = 0; i < line.size(); i++) {
        char ch = line[i];
        if (inQuote) {
            // Must be tested before the closing quote, otherwise the first of two quotes would end
            // the quoted part.
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                w += '"';
                i++;
            } else if (ch == '"') {
                inQuote = false;
            } else {
                w += ch;
            }
            continue;
        }
        // Ends the line in the middle of a word too: ab#c gives the word ab, pushed after the
        // loop.
        if (ch == '#')
            break;
        // '\r' counts as a blank, so lines ending in CR LF read the same.
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            if (inWord)
                words.push_back(w);
            w.clear();
            inWord = false;
            continue;
        }
        // Set before the quote is looked at, so that "" on its own still yields an empty word.
        inWord = true;
        if (ch == '"')
            inQuote = true;
        else
            w += ch;
    }
    if (inQuote) {
        *why = "unterminated quote";
        return false;
    }
    if (inWord)
        words.push_back(w);
    return true;
}

bool cdhReadRow(const std::string& line, const CdhTbl** t, CdhRec* rec, const CdhRowErr& err)
{
    *t = nullptr;
    std::vector<std::string> w;
    std::string              why;
    if (!cdhSplit(line, w, &why)) {
        err("", why);
        return false;
    }
    if (w.empty())
        return true;
    const CdhTbl* tbl = cdhTable(w[0]);
    if (tbl == nullptr)
        tbl = cdhFcTable(w[0]);
    if (tbl == nullptr) {
        err("", "unknown table");
        return false;
    }
    std::set<xi32> given;
    tblSetZero(*tbl->mDesc, rec->b);
    // Faults are collected rather than returned at once, so one call reports the faults of several
    // columns.
    bool ok = true;
    for (size_t i = 1; i < w.size(); i++) {
        // Without '=' the whole word becomes the column name in the report, and c is -1.
        const size_t      eq = w[i].find('=');
        const std::string col = w[i].substr(0, eq);
        const xi32        c = eq == std::string::npos ? -1 : cdhColIdx(*tbl, col);
        if (c < 0) {
            err(col, "unknown column");
            ok = false;
        } else if (!given.insert(c).second) {
            err(col, "given twice");
            ok = false;
        } else if (!cdhSetCol(tbl->mDesc->mCols[c], rec->b, w[i].substr(eq + 1), &why)) {
            err(col, why);
            ok = false;
        }
    }
    // Skipped after an earlier fault, since a key column with a bad name or value would be
    // reported a second time as missing.
    for (int k = 0; ok && k < 2 && tbl->mKeyCols[k] >= 0; k++) {
        if (given.count(tbl->mKeyCols[k]) == 0) {
            err(tbl->mDesc->mCols[tbl->mKeyCols[k]].mName, "key missing");
            ok = false;
        }
    }
    if (ok && tbl->mKind == cdhKind_Id) {
        const TblColDesc& key = tbl->mDesc->mCols[tbl->mKeyCols[0]];
        const long long   id = cdhColNum(key, rec->b);
        // With mRows 4, id 3 passes and id 4 is refused.
        if (id < 0 || id >= (long long)tbl->mRows) {
            err(key.mName, "out of range");
            ok = false;
        }
    }
    if (ok)
        *t = tbl;
    return ok;
}
