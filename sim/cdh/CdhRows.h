// The system-parameter tables as the data-handler stand-in and its test
// probe see them: one entry per table (its database description, notice
// type and key columns), typed parsing of column values, and the printed
// form of a row, with the GRUU key masked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CscfCom/TBL_FAILCODE.h"
#include "CscfCom/TBL_LdInfo.h"
#include "CscfCom/TBL_PeerInfo.h"
#include "CscfCom/TBL_SysParam.h"

// The two tables without a class of their own, described for the engine.
extern const TblDesc TBL_R_CSCF_LD_INFO;
extern const TblDesc TBL_R_CSCF_DIA_PEER;
// The fail-code segment's tables.
extern const TblDesc TBL_R_CSCF_FAIL_CODE;
extern const TblDesc TBL_R_CSCF_Q850_CAUSE;
extern const TblDesc TBL_R_CSCF_SIP_STATUS_CODE;
extern const TblDesc TBL_R_CSCF_ANNM_CODE;

enum CdhKind { cdhKind_Id, cdhKind_HomeDomain, cdhKind_DiaPeer, cdhKind_AnnmCode };

struct CdhTbl {
    const xc8*     mName;
    const TblDesc* mDesc;
    B_sysParaType  mType;       // sysParaType_none: no notice for the table
    CdhKind        mKind;
    xsize_t        mRecSize;
    xui32          mRows;       // id tables: ids 0 .. mRows - 1
    xi32           mKeyCols[2]; // in the order of the key text; -1 unused
};

// Rows are handled in a buffer that holds every record.
constexpr xsize_t CDH_REC_MAX = 320;
struct alignas(8) CdhRec {
    unsigned char b[CDH_REC_MAX];
};

// The eight tables, in segment order.
const std::vector<CdhTbl>& cdhTables();
const CdhTbl*              cdhTable(const std::string& name);
// The four tables of the fail-code segment, in segment order.
const std::vector<CdhTbl>& cdhFcTables();
const CdhTbl*              cdhFcTable(const std::string& name);

// Index of a column by name, -1 when the table has none.
xi32 cdhColIdx(const CdhTbl& t, const std::string& col);
bool cdhIsKeyCol(const CdhTbl& t, xi32 col);

// Parses text into the column of rec: a number that parses and fits the
// column, or a text within its width. why names the fault, never the value.
bool cdhSetCol(const TblColDesc& c, void* rec, const std::string& text, std::string* why);

// Key text: the row id; DOMAIN/INDEX for home domains; IDENTITY/SYSTYPE for
// Diameter peers (split at the last '/').
bool        cdhSetKey(const CdhTbl& t, void* rec, const std::string& key, std::string* why);
std::string cdhKeyText(const CdhTbl& t, const void* rec);
// A number column's value (VCID, U16, U32, or an enumeration as signed).
long long   cdhColNum(const TblColDesc& c, const void* rec);

// "COL=value ..." with texts in double quotes ("" for a quote); the GRUU
// key (system-information item 36) shows as "****".
std::string cdhRowText(const CdhTbl& t, const void* rec);

// Splits a line into blank-separated words; double quotes group blanks and
// "" inside them is one quote; '#' outside quotes ends the line. A word
// COL="x y" comes back as COL=x y.
bool cdhSplit(const std::string& line, std::vector<std::string>& words, std::string* why);

// Reports a fault of a row line: the column it concerns ("" for the line)
// and why, never the value.
using CdhRowErr = std::function<void(const std::string& col, const std::string& why)>;

// One line of a row file ("TABLE COL=value ..."): its table and record,
// every column checked as the data handler checks it (known, given once,
// in range, the key given). Each fault goes to err; false when there was
// one. A blank or comment line is true with *t null.
bool cdhReadRow(const std::string& line, const CdhTbl** t, CdhRec* rec, const CdhRowErr& err);
