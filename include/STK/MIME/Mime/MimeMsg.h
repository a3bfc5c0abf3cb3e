// Records of a decoded MIME part-header block and the registration of its
// grammar "MimeMsg" with the grammar-codec runtime (apQelInit(MimeMsg)).
//
// Every record lives in the caller's arena. A value with alternatives has a
// 16-bit choice numbered from 1; an optional field is valid only when its
// bit is set in the record's bit_mask; a list is a chain of nodes linked
// through next, null when empty. Strings are NUL-terminated copies; raw
// values (MimeText, MimePayload, MimeQStr) hold exactly their length.
// Pointer members lie at multiples of 8, as the arena records them.
#pragma once

#include <cstddef>

#include "BASE/Ap/ApGlb.h"

// Rule numbers.
enum MimeMsg_PDU : xui16 {
    MimePartHeader_PDU = 0,
};
constexpr xui16 MimeMsg_PDU_NUM = 1;

enum MimeBasicMType : xui32 {
    MimeBasicMType_text        = 0,
    MimeBasicMType_image       = 1,
    MimeBasicMType_audio       = 2,
    MimeBasicMType_video       = 3,
    MimeBasicMType_application = 4,
    MimeBasicMType_message     = 5,
    MimeBasicMType_multipart   = 6,
};

enum MimeBasicEncoding : xui32 {
    MimeBasicEncoding_7bit              = 0,
    MimeBasicEncoding_8bit              = 1,
    MimeBasicEncoding_binary            = 2,
    MimeBasicEncoding_quoted_printbale  = 3,
    MimeBasicEncoding_base64            = 4,
};

enum MimeBasicDispType : xui32 {
    MimeBasicDispType_render        = 0,
    MimeBasicDispType_session       = 1,
    MimeBasicDispType_icon          = 2,
    MimeBasicDispType_alert         = 3,
    MimeBasicDispType_early_session = 4,
};

enum MimeBasicHandling : xui32 {
    MimeBasicHandling_optional = 0,
    MimeBasicHandling_required = 1,
};

// Longest quoted-string value.
constexpr xui32 MIME_QSTR_LEN = 80;

struct MimeQStr {
    xui16 length;
    xuc8  value[MIME_QSTR_LEN];   // between the quotes, no NUL
};

struct MimeText {
    xui16 length;
    xuc8* value;
};

struct MimePayload {
    xui16 length;
    xuc8* value;
};

struct MimeMType {
    xui16 choice;
    union {
        MimeBasicMType mBasicMType;   // 1
        xc8*           mOtherMType;   // 2
    } u;
};
enum : xui16 { MimeMType_mBasicMType_chosen = 1, MimeMType_mOtherMType_chosen = 2 };

struct MimeMPrm {
    xc8*  mMAttribute;
    xui16 choice;
    union {
        xc8*     mMValueToken;   // 1
        MimeQStr mMValueQStr;    // 2
    } u;
};
enum : xui16 { MimeMPrm_mMValueToken_chosen = 1, MimeMPrm_mMValueQStr_chosen = 2 };

struct MimeMPrmList_ {
    MimeMPrmList_* next;
    MimeMPrm       value;
};

struct MimeContType {
    xuc8           bit_mask;
    MimeMType      mMType;
    xc8*           mMSubType;
    MimeMPrmList_* mMPrmList;
};
enum : xuc8 { MimeContType_mMPrmList_present = 0x80 };

struct MimeContEnc {
    xui16 choice;
    union {
        MimeBasicEncoding mBasicEncoding;   // 1
        xc8*              mOtherEncoding;   // 2
    } u;
};
enum : xui16 { MimeContEnc_mBasicEncoding_chosen = 1, MimeContEnc_mOtherEncoding_chosen = 2 };

struct MimeContDesc {
    MimeText mText;
};

struct MimeDispType {
    xui16 choice;
    union {
        MimeBasicDispType mBasicDispType;   // 1
        xc8*              mOtherDispType;   // 2
    } u;
};
enum : xui16 { MimeDispType_mBasicDispType_chosen = 1, MimeDispType_mOtherDispType_chosen = 2 };

struct MimeHandlingPrm {
    xui16 choice;
    union {
        MimeBasicHandling mBasicHandling;   // 1
        xc8*              mOtherHandling;   // 2
    } u;
};
enum : xui16 { MimeHandlingPrm_mBasicHandling_chosen = 1, MimeHandlingPrm_mOtherHandling_chosen = 2 };

struct MimeIpv6 {
    xuc8 bit_mask;
    xc8* mHexPart;
    xc8* mIpv4;
};
enum : xuc8 { MimeIpv6_mIpv4_present = 0x80 };

struct MimeHostVal {
    xui16 choice;
    union {
        xc8*     mIpv4;          // 1
        MimeIpv6 mIpv6;          // 2
        xc8*     mHostNameVal;   // 3
    } u;
};
enum : xui16 { MimeHostVal_mIpv4_chosen = 1, MimeHostVal_mIpv6_chosen = 2, MimeHostVal_mHostNameVal_chosen = 3 };

struct MimeGenVal {
    xui16 choice;
    union {
        MimeHostVal mHostVal;   // 1
        MimeQStr    mQStr;      // 2
        xc8*        mToken;     // 3
    } u;
};
enum : xui16 { MimeGenVal_mHostVal_chosen = 1, MimeGenVal_mQStr_chosen = 2, MimeGenVal_mToken_chosen = 3 };

struct MimeGenPrm {
    xuc8       bit_mask;
    xc8*       mGenPrmName;
    MimeGenVal mGenPrmValue;
};
enum : xuc8 { MimeGenPrm_mGenPrmValue_present = 0x80 };

struct MimeDispPrm {
    xui16 choice;
    union {
        MimeHandlingPrm mHandlingPrm;   // 1
        MimeGenPrm      mGenPrm;        // 2
    } u;
};
enum : xui16 { MimeDispPrm_mHandlingPrm_chosen = 1, MimeDispPrm_mGenPrm_chosen = 2 };

struct MimeDispPrmList_ {
    MimeDispPrmList_* next;
    MimeDispPrm       value;
};

struct MimeContDisp {
    xuc8              bit_mask;
    MimeDispType      mDispType;
    MimeDispPrmList_* mDispPrmList;
};
enum : xuc8 { MimeContDisp_mDispPrmList_present = 0x80 };

struct MimeExtHdr {
    xc8*        mHdrName;
    MimePayload mHdrValue;
};

struct MimeExtHdrList_ {
    MimeExtHdrList_* next;
    MimeExtHdr       value;
};

struct MimePartHeader {
    xuc8             bit_mask;
    MimeContType     mContType;
    MimeContEnc      mContEnc;
    MimeContDesc     mContDesc;
    MimeContDisp     mContDisp;
    xui32            mContLeng;
    MimeExtHdrList_* mExtHdrList;
};
enum : xuc8 {
    MimePartHeader_mContType_present   = 0x80,
    MimePartHeader_mContEnc_present    = 0x40,
    MimePartHeader_mContDesc_present   = 0x20,
    MimePartHeader_mContDisp_present   = 0x10,
    MimePartHeader_mContLeng_present   = 0x08,
    MimePartHeader_mExtHdrList_present = 0x04,
};

// Natural alignment puts every pointer member at a multiple of 8.
static_assert(sizeof(MimeBasicMType) == 4 && sizeof(MimeBasicEncoding) == 4 && sizeof(MimeBasicDispType) == 4 &&
              sizeof(MimeBasicHandling) == 4);
static_assert(offsetof(MimeContType, mMSubType) % 8 == 0 && offsetof(MimeContType, mMPrmList) % 8 == 0);
static_assert(offsetof(MimeMPrm, u) % 8 == 0 && offsetof(MimeMPrmList_, value) % 8 == 0);
static_assert(offsetof(MimeGenPrm, mGenPrmName) % 8 == 0 && offsetof(MimeGenVal, u) % 8 == 0);
static_assert(offsetof(MimeIpv6, mHexPart) % 8 == 0 && offsetof(MimeIpv6, mIpv4) % 8 == 0);
static_assert(offsetof(MimePartHeader, mContType) % 8 == 0 && offsetof(MimePartHeader, mExtHdrList) % 8 == 0);
static_assert(alignof(MimePartHeader) == 8);

// The grammar: rule table, encoder literal pool, descriptor, and the
// descriptor as apQelInit takes it.
extern const ApGlbSrc MimeMsg_MimeSrcArr[MimeMsg_PDU_NUM];
extern const xuc8 (&MimeMsg_MimeCutArr)[204];
extern const ApGlbEntry MimeMsg_MimeEntry;
extern void* const MimeMsg;
