// Rows of the system-parameter tables that are also database tables. The
// data handlers write them into the shared segment and the call processes
// read them in place, so every byte is fixed: natural alignment, explicit
// fillers, a text of capacity N in N + 1 bytes. The records stay trivial:
// constructing one writes nothing (a reader may keep one on its stack, and a
// row is read over bytes that already hold data).
//
// Each record is also the class of its database table: the member functions
// run one shared engine over a constant description of the table, so a
// table without a class is just one more description.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <type_traits>

#include "BASE/Com/ComType.h"
#include "CFS/XDI/Xdi/Xdi.h"
#include "ENUM/CscfComENUM.h"
#include "platform/emsql/emsql.h"

// A text argument of a where format: it expands to a complete SQL literal
// with its quotes doubled, so callers write "C_DOMAIN = %s".
struct SqlText {
    // Only the pointer is kept, so the text must stay alive for as long as this object, or a
    // TblWhereArg made from it, is in use.
    const xc8* mText;
    // Explicit, so a char pointer does not turn into an SQL text by itself: the caller has to
    // write SqlText(p).
    explicit SqlText(const xc8* text) : mText(text) {}
};

// One where argument in a form that does not depend on its C++ type, so arguments of mixed types
// fit into one list. mKind tells which of the other three members holds the value; tblWhereArg
// sets the two unused ones to 0 or null.
struct TblWhereArg {
    enum Kind : xi32 { SIGNED, UNSIGNED, TEXT };
    Kind               mKind;
    long long          mSigned;
    unsigned long long mUnsigned;
    const xc8*         mText;
};

// False for every T, but dependent on T: the static_assert in tblWhereArg then fires only when
// that branch is instantiated for a refused type. A plain false there could be rejected as soon as
// the template is read.
template <class T>
inline constexpr bool tblWhereNever = false;

// Only numbers and SqlText reach a where text; a plain char* does not build.
template <class T>
TblWhereArg tblWhereArg(const T& v)
{
    // The branches are tried in order and the first match decides. An enumerator of value 3 gives
    // {SIGNED, 3, 0, nullptr}, an xui32 of 5 gives {UNSIGNED, 0, 5, nullptr}. Widening to 64 bits
    // keeps the full range of the 32-bit types, and the separate unsigned kind keeps large
    // unsigned values from turning negative. A bool and a string literal, whose T is an array
    // type, both end in the static_assert.
    if constexpr (std::is_same_v<T, SqlText>)
        return {TblWhereArg::TEXT, 0, 0, v.mText};
    else if constexpr (std::is_enum_v<T>)
        return {TblWhereArg::SIGNED, (long long)v, 0, nullptr};
    else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
        return {TblWhereArg::SIGNED, (long long)v, 0, nullptr};
    else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
        return {TblWhereArg::UNSIGNED, 0, (unsigned long long)v, nullptr};
    else
        static_assert(tblWhereNever<T>, "a where argument is a number or an SqlText");
}

// Tells how a record member and its host variable are typed. The two can differ: VCID is xui8 in
// the record and xui16 as a host variable, and an enum member has an xi32 one.
enum TblColKind : xi32 {
    tblCol_VCID, // 8-bit member, unsigned 16-bit host variable
    tblCol_U16,
    tblCol_U32,
    tblCol_ENUM, // signed 32-bit
    tblCol_TEXT, // mWidth characters in mWidth + 1 bytes
};

// One column of a table: its SQL side, its place in the record and its host variable. For example,
// C_DESCR of R_CSCF_TIMER_INFO is a text of width 64 at offset 28, with an ulpVarchar<65> as its
// host variable.
struct TblColDesc {
    const xc8* mName;
    TblColKind mKind;
    const xc8* mSqlType; // numbers; a text is VARCHAR(mWidth)
    xi32       mWidth;
    Boolean    mKey;
    Boolean    mKeepOnZero;
    Boolean    mNullable;
    Boolean    mSecret; // its literal is masked in logged statements
    // Has to follow the record's real layout. After a member is moved, the offset of each member
    // behind it changes too.
    xsize_t    mOffset;
    // Untyped, so mKind alone tells what it points to; a kind that does not fit the variable is
    // not caught by the compiler.
    void*      mHostVar;
};

// A table as a name and an array of mColCnt columns. It holds bare pointers and owns nothing, so
// the array must live as long as the description; the count has to match it, as the pointer
// carries no length.
struct TblDesc {
    const xc8*        mName;
    const TblColDesc* mCols;
    xi32              mColCnt;
};

using TblWhereArgs = std::initializer_list<TblWhereArg>;

// The shared engine. The functions that take a record see it only as void*, so the compiler cannot
// check that it is of the type d describes: a mismatched pair would be read or written at the
// wrong offsets. The member functions made by TBL_SYSPARAM_OPS keep the two together.
XdiRtn tblCreateTable(const TblDesc& d);
XdiRtn tblDropTable(const TblDesc& d);
XdiRtn tblInsert(const TblDesc& d, const void* rec);
// The record supplies the column values and is not changed; which rows are meant comes from
// whereCond and args alone. The args must stand in the order of the placeholders in whereCond, and
// a text placeholder needs an SqlText.
XdiRtn tblUpdate(const TblDesc& d, const void* rec, const xc8* whereCond, TblWhereArgs args);
XdiRtn tblDelete(const TblDesc& d, const xc8* whereCond, TblWhereArgs args);
XdiRtn tblSelect(const TblDesc& d, void* rec, const xc8* whereCond, TblWhereArgs args);
// Takes no condition of its own, so it depends on an earlier tblSelect on the same table.
XdiRtn tblSelectNext(const TblDesc& d, void* rec);
XdiRtn tblCreateIndex(const TblDesc& d, const xc8* connName, const xc8* indexName, Boolean unique, xi32 type,
                      const xc8* columns);
XdiRtn tblDropIndex(const TblDesc& d, const xc8* connName, const xc8* indexName);
// The row the last fetch of the table read, also one whose text the runtime
// had to cut (sqlcode 1, 01004): for a loader that names the row it skips.
void   tblFetchedRow(const TblDesc& d, void* rec);
void   tblSetZero(const TblDesc& d, void* rec);
// Takes no record, because it works on the host variables, which exist once per table. Clearing
// them leaves the records themselves as they are, and tblSetZero is the call for those.
void   tblSetHostVarZero(const TblDesc& d);

// TBL_SYSPARAM_OPS builds these names by pasting TBL_ before the record's name, so a new record
// class needs a description named in the same way. The extern is needed because a const object at
// namespace scope is otherwise local to its source file.
extern const TblDesc TBL_R_CSCF_SYSTEM_INFO;
extern const TblDesc TBL_R_CSCF_TIMER_INFO;
extern const TblDesc TBL_R_CSCF_AUTH_DATA;
extern const TblDesc TBL_R_CSCF_OVLD_CONF;
extern const TblDesc TBL_R_CSCF_NUM_PLAN;
extern const TblDesc TBL_R_CSCF_HOME_DOMAIN;

// The operations of a table class; no constructor or destructor of its own,
// so the records stay trivial.
#define TBL_SYSPARAM_OPS(T)                                                                                         \
    void   mSetZero() { tblSetZero(TBL_##T, this); }                                                             \
    void   mSetHostVarZero() { tblSetHostVarZero(TBL_##T); }                                                     \
    void   mSetDefaultVal() {}                                                                                   \
    XdiRtn mCreateTable() { return tblCreateTable(TBL_##T); }                                                    \
    XdiRtn mDropTable() { return tblDropTable(TBL_##T); }                                                        \
    XdiRtn mInsert() { return tblInsert(TBL_##T, this); }                                                        \
    template <class... A>                                                                                       \
    XdiRtn mUpdate(const xc8* whereCond, const A&... args)                                                      \
    {                                                                                                           \
        return tblUpdate(TBL_##T, this, whereCond, {tblWhereArg(args)...});                                     \
    }                                                                                                           \
    template <class... A>                                                                                       \
    XdiRtn mDelete(const xc8* whereCond, const A&... args)                                                      \
    {                                                                                                           \
        return tblDelete(TBL_##T, whereCond, {tblWhereArg(args)...});                                           \
    }                                                                                                           \
    template <class... A>                                                                                       \
    XdiRtn mSelect(const xc8* whereCond, const A&... args)                                                      \
    {                                                                                                           \
        return tblSelect(TBL_##T, this, whereCond, {tblWhereArg(args)...});                                     \
    }                                                                                                           \
    XdiRtn mSelectNext() { return tblSelectNext(TBL_##T, this); }                                                \
    XdiRtn mCreateIndex(const xc8* connName, const xc8* indexName, Boolean unique, xi32 type, const xc8* columns) \
    {                                                                                                           \
        return tblCreateIndex(TBL_##T, connName, indexName, unique, type, columns);                             \
    }                                                                                                           \
    XdiRtn mDropIndex(const xc8* connName, const xc8* indexName) { return tblDropIndex(TBL_##T, connName, indexName); }

// Room of the text fields, without the terminator.
constexpr xsize_t CSCF_SYSINFO_VALUE_LEN = 40;
// Changing a length here changes the record sizes and offsets, so the assertions below fail until
// they are adapted. The ulpVarchar sizes at the end of the header are written as plain numbers (65
// for this one) and have to be changed by hand as well.
constexpr xsize_t CSCF_DESCR_LEN         = 64;
constexpr xsize_t CSCF_AUTH_NAME_LEN     = 32;
// Also sizes the texts in TBL_LdInfo.h and TBL_PeerInfo.h, so a change here moves the members of
// those two formats too.
constexpr xsize_t CSCF_DOMAIN_LEN        = 64;
constexpr xsize_t CSCF_NUMPLAN_CODE_LEN  = 10;

// One system setting, with its value held as text whatever its type, so a reader that needs a
// number has to convert it.
struct R_CSCF_SYSTEM_INFO {
    xui8             VCID;
    xui8             FILLER1[3];
    B_systemInfoType C_SYSTEMINFO_TYPE;
    xc8              C_VALUE[CSCF_SYSINFO_VALUE_LEN + 1];
    xc8              C_DESCR[CSCF_DESCR_LEN + 1];
    // The texts end at 8 + 41 + 65 = 114; two bytes round the row up to 116, a multiple of 4, so
    // that rows in an array stay aligned.
    xui8             FILLER2[2];

    // The name passed must be that of the enclosing struct: it selects the description, while the
    // record passed on is this. The functions are not virtual, so they add no bytes to the row.
    TBL_SYSPARAM_OPS(R_CSCF_SYSTEM_INFO)
};
static_assert(sizeof(R_CSCF_SYSTEM_INFO) == 116);
static_assert(offsetof(R_CSCF_SYSTEM_INFO, C_SYSTEMINFO_TYPE) == 4 && offsetof(R_CSCF_SYSTEM_INFO, C_VALUE) == 8 &&
              offsetof(R_CSCF_SYSTEM_INFO, C_DESCR) == 49);

// One timer: four plain numbers for the value, its bounds and its default, with one unit member
// for the row.
struct R_CSCF_TIMER_INFO {
    xui8        VCID;
    xui8        FILLER1[3];
    B_TimerType C_TIMER_ID;
    // Carries a unit, as its type B_TimerUnit shows, not a data type as the name may suggest.
    B_TimerUnit C_VALUE_TYPE;
    xui32       C_VALUE;
    xui32       C_MIN_VALUE;
    xui32       C_MAX_VALUE;
    xui32       C_DEF_VALUE;
    xc8         C_DESCR[CSCF_DESCR_LEN + 1];
    // C_DESCR ends at 28 + 65 = 93; three bytes complete the 96.
    xui8        FILLER2[3];

    TBL_SYSPARAM_OPS(R_CSCF_TIMER_INFO)
};
static_assert(sizeof(R_CSCF_TIMER_INFO) == 96);
static_assert(offsetof(R_CSCF_TIMER_INFO, C_TIMER_ID) == 4 && offsetof(R_CSCF_TIMER_INFO, C_VALUE_TYPE) == 8 &&
              offsetof(R_CSCF_TIMER_INFO, C_VALUE) == 12 && offsetof(R_CSCF_TIMER_INFO, C_MIN_VALUE) == 16 &&
              offsetof(R_CSCF_TIMER_INFO, C_MAX_VALUE) == 20 && offsetof(R_CSCF_TIMER_INFO, C_DEF_VALUE) == 24 &&
              offsetof(R_CSCF_TIMER_INFO, C_DESCR) == 28);

// Pairs a SIP and a Diameter name under one index. The names take 33 bytes each from offset 8 and
// end at 74, so two filler bytes make 76.
struct R_CSCF_AUTH_DATA {
    xui8  VCID;
    xui8  FILLER1[3];
    xui32 C_AUTH_IDX;
    xc8   C_SIP_AUTH[CSCF_AUTH_NAME_LEN + 1];
    xc8   C_DIA_AUTH[CSCF_AUTH_NAME_LEN + 1];
    xui8  FILLER2[2];

    TBL_SYSPARAM_OPS(R_CSCF_AUTH_DATA)
};
static_assert(sizeof(R_CSCF_AUTH_DATA) == 76);
static_assert(offsetof(R_CSCF_AUTH_DATA, C_AUTH_IDX) == 4 && offsetof(R_CSCF_AUTH_DATA, C_SIP_AUTH) == 8 &&
              offsetof(R_CSCF_AUTH_DATA, C_DIA_AUTH) == 41);

struct R_CSCF_OVLD_CONF {
    xui8      VCID;
    // One byte is enough here, as C_HOST_ID is 16 bits wide and needs only an even offset. It ends
    // at 4, where C_METHOD can follow directly.
    xui8      FILLER1[1];
    xui16     C_HOST_ID;
    B_ovldMth C_METHOD;
    xui32     C_MAN_CPS;
    xui32     C_MAN_RPS;
    xui32     C_MAN_CPU_MIN;
    xui32     C_MAN_CPU_MAJ;
    xui32     C_MAN_CPU_CRI;
    xui32     C_MAN_GAP_MIN;
    xui32     C_MAN_GAP_MAJ;
    xui32     C_MAN_GAP_CRI;
    xc8       C_DESCR[CSCF_DESCR_LEN + 1];
    // C_DESCR ends at 40 + 65 = 105; three bytes complete the 108.
    xui8      FILLER2[3];

    TBL_SYSPARAM_OPS(R_CSCF_OVLD_CONF)
};
static_assert(sizeof(R_CSCF_OVLD_CONF) == 108);
static_assert(offsetof(R_CSCF_OVLD_CONF, C_HOST_ID) == 2 && offsetof(R_CSCF_OVLD_CONF, C_METHOD) == 4 &&
              offsetof(R_CSCF_OVLD_CONF, C_MAN_CPS) == 8 && offsetof(R_CSCF_OVLD_CONF, C_MAN_RPS) == 12 &&
              offsetof(R_CSCF_OVLD_CONF, C_MAN_CPU_MIN) == 16 && offsetof(R_CSCF_OVLD_CONF, C_MAN_CPU_MAJ) == 20 &&
              offsetof(R_CSCF_OVLD_CONF, C_MAN_CPU_CRI) == 24 && offsetof(R_CSCF_OVLD_CONF, C_MAN_GAP_MIN) == 28 &&
              offsetof(R_CSCF_OVLD_CONF, C_MAN_GAP_MAJ) == 32 && offsetof(R_CSCF_OVLD_CONF, C_MAN_GAP_CRI) == 36 &&
              offsetof(R_CSCF_OVLD_CONF, C_DESCR) == 40);

// Ends without filler.
struct R_CSCF_NUM_PLAN {
    xui8          VCID;
    xui8          FILLER1[3];
    xui32         C_NUMPLAN_IDX;
    B_numPlanType C_REQURI_NUM_TYPE;
    B_numPlanType C_TO_HDR_NUM_TYPE;
    // Four texts of 11 bytes from offset 16 end at exactly 60, a multiple of 4. A different
    // CSCF_NUMPLAN_CODE_LEN can break this and make a filler necessary.
    xc8           C_COUNTRY_CODE[CSCF_NUMPLAN_CODE_LEN + 1];
    xc8           C_TOLL_ACCESS_CODE[CSCF_NUMPLAN_CODE_LEN + 1];
    xc8           C_INTL_ACCESS_CODE[CSCF_NUMPLAN_CODE_LEN + 1];
    xc8           C_VIDEO_ACCESS_CODE[CSCF_NUMPLAN_CODE_LEN + 1];

    TBL_SYSPARAM_OPS(R_CSCF_NUM_PLAN)
};
static_assert(sizeof(R_CSCF_NUM_PLAN) == 60);
static_assert(offsetof(R_CSCF_NUM_PLAN, C_NUMPLAN_IDX) == 4 && offsetof(R_CSCF_NUM_PLAN, C_REQURI_NUM_TYPE) == 8 &&
              offsetof(R_CSCF_NUM_PLAN, C_TO_HDR_NUM_TYPE) == 12 && offsetof(R_CSCF_NUM_PLAN, C_COUNTRY_CODE) == 16 &&
              offsetof(R_CSCF_NUM_PLAN, C_TOLL_ACCESS_CODE) == 27 &&
              offsetof(R_CSCF_NUM_PLAN, C_INTL_ACCESS_CODE) == 38 &&
              offsetof(R_CSCF_NUM_PLAN, C_VIDEO_ACCESS_CODE) == 49);

struct R_CSCF_HOME_DOMAIN {
    xui8  VCID;
    // Starts at offset 1, right behind VCID, because a char array needs no alignment. It ends at
    // 66, and FILLER1 leads on to C_DEF_AUTH_TYPE at 68.
    xc8   C_DOMAIN[CSCF_DOMAIN_LEN + 1];
    xui8  FILLER1[2];
    xui32 C_DEF_AUTH_TYPE;
    // Only two bytes wide, so C_DESCR follows at 74 without a filler and ends at 139; the single
    // byte of FILLER2 completes the 140.
    xui16 C_DOMAIN_SHM_IDX;
    xc8   C_DESCR[CSCF_DESCR_LEN + 1];
    xui8  FILLER2[1];

    TBL_SYSPARAM_OPS(R_CSCF_HOME_DOMAIN)
};
static_assert(sizeof(R_CSCF_HOME_DOMAIN) == 140);
static_assert(offsetof(R_CSCF_HOME_DOMAIN, C_DOMAIN) == 1 && offsetof(R_CSCF_HOME_DOMAIN, C_DEF_AUTH_TYPE) == 68 &&
              offsetof(R_CSCF_HOME_DOMAIN, C_DOMAIN_SHM_IDX) == 72 && offsetof(R_CSCF_HOME_DOMAIN, C_DESCR) == 74);

// A constructor, a default member initialiser or a virtual function added to a record fails these
// checks. Triviality is what allows a row to be copied as raw bytes, and standard layout is what
// makes the offsetof checks above well defined.
static_assert(std::is_trivial_v<R_CSCF_SYSTEM_INFO> && std::is_standard_layout_v<R_CSCF_SYSTEM_INFO>);
static_assert(std::is_trivial_v<R_CSCF_TIMER_INFO> && std::is_standard_layout_v<R_CSCF_TIMER_INFO>);
static_assert(std::is_trivial_v<R_CSCF_AUTH_DATA> && std::is_standard_layout_v<R_CSCF_AUTH_DATA>);
static_assert(std::is_trivial_v<R_CSCF_OVLD_CONF> && std::is_standard_layout_v<R_CSCF_OVLD_CONF>);
static_assert(std::is_trivial_v<R_CSCF_NUM_PLAN> && std::is_standard_layout_v<R_CSCF_NUM_PLAN>);
static_assert(std::is_trivial_v<R_CSCF_HOME_DOMAIN> && std::is_standard_layout_v<R_CSCF_HOME_DOMAIN>);

// Host variables, one per table and column: the runtime binds their addresses.
extern xui16              R_CSCF_SYSTEM_INFO_VCID;
// Enum columns go through a signed 32-bit variable, not one of the enum type, which matches
// tblCol_ENUM.
extern xi32               R_CSCF_SYSTEM_INFO_C_SYSTEMINFO_TYPE;
// The size is the text's capacity plus one: 40 + 1 for C_VALUE, 64 + 1 for C_DESCR.
extern ulpVarchar<41>     R_CSCF_SYSTEM_INFO_C_VALUE;
extern ulpVarchar<65>     R_CSCF_SYSTEM_INFO_C_DESCR;

// Wider than the 8-bit VCID of the record, so a value above 255 in the variable does not fit the
// member.
extern xui16              R_CSCF_TIMER_INFO_VCID;
extern xi32               R_CSCF_TIMER_INFO_C_TIMER_ID;
extern xi32               R_CSCF_TIMER_INFO_C_VALUE_TYPE;
extern xui32              R_CSCF_TIMER_INFO_C_VALUE;
extern xui32              R_CSCF_TIMER_INFO_C_MIN_VALUE;
extern xui32              R_CSCF_TIMER_INFO_C_MAX_VALUE;
extern xui32              R_CSCF_TIMER_INFO_C_DEF_VALUE;
extern ulpVarchar<65>     R_CSCF_TIMER_INFO_C_DESCR;

// As there is one set of variables per table, all R_CSCF_HOME_DOMAIN objects share these five;
// what they hold belongs to the last operation that filled them, not to a particular record.
extern xui16              R_CSCF_HOME_DOMAIN_VCID;
extern ulpVarchar<65>     R_CSCF_HOME_DOMAIN_C_DOMAIN;
extern xui32              R_CSCF_HOME_DOMAIN_C_DEF_AUTH_TYPE;
extern xui16              R_CSCF_HOME_DOMAIN_C_DOMAIN_SHM_IDX;
extern ulpVarchar<65>     R_CSCF_HOME_DOMAIN_C_DESCR;

extern xui16              R_CSCF_AUTH_DATA_VCID;
extern xui32              R_CSCF_AUTH_DATA_C_AUTH_IDX;
extern ulpVarchar<33>     R_CSCF_AUTH_DATA_C_SIP_AUTH;
extern ulpVarchar<33>     R_CSCF_AUTH_DATA_C_DIA_AUTH;

extern xui16              R_CSCF_OVLD_CONF_VCID;
// The same width as the record's member, unlike VCID, so the value passes without narrowing.
extern xui16              R_CSCF_OVLD_CONF_C_HOST_ID;
extern xi32               R_CSCF_OVLD_CONF_C_METHOD;
extern xui32              R_CSCF_OVLD_CONF_C_MAN_CPS;
extern xui32              R_CSCF_OVLD_CONF_C_MAN_RPS;
extern xui32              R_CSCF_OVLD_CONF_C_MAN_CPU_MIN;
extern xui32              R_CSCF_OVLD_CONF_C_MAN_CPU_MAJ;
extern xui32              R_CSCF_OVLD_CONF_C_MAN_CPU_CRI;
extern xui32              R_CSCF_OVLD_CONF_C_MAN_GAP_MIN;
extern xui32              R_CSCF_OVLD_CONF_C_MAN_GAP_MAJ;
extern xui32              R_CSCF_OVLD_CONF_C_MAN_GAP_CRI;
extern ulpVarchar<65>     R_CSCF_OVLD_CONF_C_DESCR;

extern xui16              R_CSCF_NUM_PLAN_VCID;
extern xui32              R_CSCF_NUM_PLAN_C_NUMPLAN_IDX;
extern xi32               R_CSCF_NUM_PLAN_C_REQURI_NUM_TYPE;
extern xi32               R_CSCF_NUM_PLAN_C_TO_HDR_NUM_TYPE;
// The four code texts have a capacity of 10 and so 11 bytes here, as in the record.
extern ulpVarchar<11>     R_CSCF_NUM_PLAN_C_COUNTRY_CODE;
extern ulpVarchar<11>     R_CSCF_NUM_PLAN_C_TOLL_ACCESS_CODE;
extern ulpVarchar<11>     R_CSCF_NUM_PLAN_C_INTL_ACCESS_CODE;
extern ulpVarchar<11>     R_CSCF_NUM_PLAN_C_VIDEO_ACCESS_CODE;
