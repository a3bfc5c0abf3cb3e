// Records of the first pass over a MIME part-header block, which keeps
// every header value as its raw text, and the registration of its grammar
// "MimeMsg1st" with the grammar-codec runtime (apQelInit(MimeMsg1st)).
//
// Every record lives in the caller's arena. A field is valid only when its
// bit is set in bit_mask. Raw values hold exactly their bytes (no NUL),
// header names are NUL-terminated copies. Pointer members lie at multiples
// of 8, as the arena records them.
#pragma once

#include <cstddef>

#include "BASE/Ap/ApGlb.h"

// Rule numbers.
enum MimeMsg1st_PDU : xui16 {
    Mime1stPartHeaderPL_PDU = 0,
};
constexpr xui16 MimeMsg1st_PDU_NUM = 1;

struct Mime1stPayload {
    xui16 length;
    xuc8* value;
};

struct Mime1stContTypePL {
    Mime1stPayload mPayload;
};
struct Mime1stContEncPL {
    Mime1stPayload mPayload;
};
struct Mime1stContDescPL {
    Mime1stPayload mPayload;
};
struct Mime1stContDispPL {
    Mime1stPayload mPayload;
};

struct Mime1stExtHdr1St {
    xc8*           mHdrName;
    Mime1stPayload mHdrValue;
};

struct Mime1stExtHdrListPL_ {
    Mime1stExtHdrListPL_* next;
    Mime1stExtHdr1St      value;
};

struct Mime1stPartHeaderPL {
    xuc8                  bit_mask;
    Mime1stContTypePL     mContTypePL;
    Mime1stContEncPL      mContEncPL;
    Mime1stContDescPL     mContDescPL;
    Mime1stContDispPL     mContDispPL;
    xui32                 mContLengPL;
    Mime1stExtHdrListPL_* mExtHdrListPL;
};
enum : xuc8 {
    Mime1stPartHeaderPL_mContTypePL_present   = 0x80,
    Mime1stPartHeaderPL_mContEncPL_present    = 0x40,
    Mime1stPartHeaderPL_mContDescPL_present   = 0x20,
    Mime1stPartHeaderPL_mContDispPL_present   = 0x10,
    Mime1stPartHeaderPL_mContLengPL_present   = 0x08,
    Mime1stPartHeaderPL_mExtHdrListPL_present = 0x04,
};

static_assert(offsetof(Mime1stPayload, value) % 8 == 0 && offsetof(Mime1stExtHdr1St, mHdrValue) % 8 == 0);
static_assert(offsetof(Mime1stExtHdrListPL_, value) % 8 == 0);
static_assert(offsetof(Mime1stPartHeaderPL, mContTypePL) % 8 == 0 &&
              offsetof(Mime1stPartHeaderPL, mExtHdrListPL) % 8 == 0);

// The grammar: rule table, encoder literal pool, descriptor, and the
// descriptor as apQelInit takes it.
extern const ApGlbSrc MimeMsg1st_Mime1stSrcArr[MimeMsg1st_PDU_NUM];
extern const xuc8 (&MimeMsg1st_Mime1stCutArr)[154];
extern const ApGlbEntry MimeMsg1st_Mime1stEntry;
extern void* const MimeMsg1st;
