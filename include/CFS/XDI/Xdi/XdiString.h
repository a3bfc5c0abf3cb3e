// The SQL text builder and the texts of the database layer's codes.
#pragma once

#include <cstdint>

#include "CFS/XDI/Xdi/XdiShadow.h"

constexpr xi32 XDI_STRING_SIZE = 32768;

// Holds at most 32767 characters. An append that does not fit spoils the
// builder: later appends are ignored and mGet gives the empty text (so a
// cut statement never runs) until mInit.
class XdiString {
public:
    xc8     mStr[XDI_STRING_SIZE];
    xi32    mLen;
    Boolean mOverflow;

    explicit XdiString(const xc8* valArg = nullptr);
    ~XdiString() {}

    void       mInit();
    const xc8* mGet() const { return mOverflow ? "" : mStr; }
    Boolean    mIsOverflow() const { return mOverflow; }
    // A single-quoted SQL literal, every quote doubled.
    XdiString& mAppendQuoted(const xc8* text);
    XdiString& mAppend(const xc8* text, size_t len);

    XdiString& operator<<(xc8 ch);
    XdiString& operator<<(xc8* str) { return *this << (const xc8*)str; }
    XdiString& operator<<(xuc8* str) { return *this << (const xc8*)str; }
    XdiString& operator<<(const xc8* str);
    XdiString& operator<<(const xuc8* str) { return *this << (const xc8*)str; }
};

XdiString& operator<<(XdiString& stm, xi32 v);
XdiString& operator<<(XdiString& stm, xlong v);
XdiString& operator<<(XdiString& stm, xui32 v);
XdiString& operator<<(XdiString& stm, xulong v);
XdiString& operator<<(XdiString& stm, long long v);
XdiString& operator<<(XdiString& stm, xf32 v);
XdiString& operator<<(XdiString& stm, xf64 v);
XdiString& operator<<(XdiString& stm, Boolean v);
XdiString& operator<<(XdiString& stm, bool v);

typedef int16_t SQLSMALLINT_XDI;

const xc8* xdiIdxType2Str(xi32 type);
const xc8* xdiColType2Str(XdiColType colType);
const xc8* xdiColKey2Str(xi32 colKey);
SQLSMALLINT_XDI xdiColType2C(XdiColType colType);
SQLSMALLINT_XDI xdiColType2Sql(XdiColType colType, xi32 colSize, xi32* sqlSize);
// str holds 15 characters (C types) or 12 (SQL types) with the terminator.
xc8* xdiSqlCtype2Str(SQLSMALLINT_XDI sqlCtype, xc8* str);
xc8* xdiSqlType2Str(SQLSMALLINT_XDI sqlType, xc8* str);

void xdiBin2HexStr(const xuc8* bin, xui32 binSize, xc8* hexStr);
void xdiHexStr2Bin(const xc8* hexStr, xuc8* bin, xui32* binSize);
void xdiSetBin2HexStr(xui32 bin, xui32 binSize, xc8* hexStr);
