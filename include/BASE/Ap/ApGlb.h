// Grammar-codec runtime: the state a compiled text grammar runs on, the
// descriptor a grammar exports, and the decode, encode and trace entry points.
//
// A grammar comes in one of two kinds: generated functions (kind 2, one
// decoder, encoder and trace printer per rule) or tables interpreted here
// (kind 1). Decoded values live in the caller's flat-buffer arena, never on
// the heap.
#pragma once

#include "BASE/Com/ComType.h"
#include "BASE/Util/ULog.h"

struct ApGlb;

// A generated rule function: 0 for success.
typedef xui16 (*ApGlbFn)(ApGlb* glb);

// Error numbers left in ApGlb::mErrNo, shared by the drivers, the generated
// functions and the table interpreter.
enum ApErrNo : xui16 {
    apErr_OK                 = 0,
    apErr_NOMATCH            = 1,   // also preset by the drivers
    apErr_BADNODE            = 4,   // table node of an invalid kind
    apErr_NOSPACE            = 5,   // output buffer too small, choice out of range
    apErr_STACKNOTCLEAN      = 6,   // also: a set begins inside another set
    apErr_STACKFULL          = 7,
    apErr_STACKEMPTY         = 8,
    apErr_NOSTACK            = 10,
    apErr_BADFRAME           = 11,
    apErr_LISTLEVEL          = 14,
    apErr_BADTYPE            = 19,
    apErr_ARENAFULL          = 20,  // also: skip without an armed count
    apErr_CHARNUMLARGE       = 24,
    apErr_VALUE              = 25,  // number too large, one-char field, record as text
    apErr_OCTETNUMLARGE      = 27,
    apErr_SETOPTDUP          = 32,
    apErr_SETMANDUP          = 33,
    apErr_SETMANMISSING      = 34,
    apErr_SELTOOLONG         = 35,
    apErr_LEFTOVER           = 36,
    apErr_ENUMCHOICE         = 50,
    apErr_ENUMVALUE          = 51,
    apErr_ELELEN             = 52,
    apErr_CHARNUMOVER        = 54,
    apErr_ENCSPACE           = 55,  // also: value type unknown to encode or trace
    apErr_RULEKIND           = 56,
    apErr_NOARENA            = 60,
};

// ---------------------------------------------------------------------------
// Tables of a kind-1 grammar. Ids are indexes into the named table; byte node
// 0 and literal 0 mean none.

// One per rule number: start node, result rule, whole-input flag.
struct ApGlbPDU {
    xui16 mByteId;
    xui16 mRuleId;
    xui16 mIsLCmp;
};

// Decode node kinds (ApGlbByte::mChoice).
enum : xuc8 {
    apNode_ALT   = 1,   // look ahead one byte (ApGlbAlt)
    apNode_PTR   = 2,   // open a group (ApGlbPtr)
    apNode_PTE   = 3,   // close a group (ApGlbPte)
    apNode_ELR   = 4,   // enter an element (ApGlbElr)
    apNode_ELE   = 5,   // repeat or leave an element (ApGlbEle)
    apNode_SNG   = 6,   // store the matched text (ApGlbSng)
    apNode_CAR   = 7,   // consume one byte (ApGlbCar)
    apNode_RCA   = 8,   // run of class bytes (ApGlbRca)
    apNode_LST   = 9,   // start a list node (ApGlbLst)
    apNode_SKP   = 10,  // take a counted number of raw bytes (ApGlbSkp)
    apNode_BTE   = 12,  // set member seen (ApGlbBte)
};

struct ApGlbByte {
    xuc8  mChoice;
    xui16 mChoiceId;
};

struct ApGlbRcc {
    xuc8 mByte[256];    // nonzero for member bytes
};

struct ApGlbLcc {
    xui16 mCdr[256];    // plus the node's mDiff gives the next node; 0: none
};

struct ApGlbAlt {
    xui16 mLccId;
    xui16 mDiff;
};

struct ApGlbCar {
    xui16 mIsCut;       // consumed byte not added to the matched text
    xui16 mEndId;       // taken after the last input byte when the next node looks ahead
    xui16 mLccId;
    xui16 mDiff;
};

// ApGlbPtr::mBitMask
enum : xuc8 {
    apPtr_SETMEMBER = 0x04,
    apPtr_HASALT    = 0x40,
};

struct ApGlbPtr {
    xui16 mAstRuleId;
    xui16 mInId;
    xuc8  mBitMask;
    xui16 mAltId;
};

// Closes a group; mPtrId is the byte id of the group's open node, so the
// rule's own group closes with mPtrId equal to the rule's start node.
struct ApGlbPte {
    xui16 mAstRuleId;
    xui16 mPtrId;
};

// ApGlbElr::mBitMask
enum : xuc8 {
    apElr_SET    = 0x20,
    apElr_HASALT = 0x40,
    apElr_RECORD = 0x80,
};

// Enters an element. For a set, the set's ApGlbBtr is the row whose index is
// the mChoiceId of node mInId.
struct ApGlbElr {
    xui16 mAstRuleId;
    xui16 mMin;
    xui16 mMax;
    xui16 mEleId;
    xui16 mInId;
    xui16 mOutId;
    xuc8  mBitMask;
    xui16 mAstEleId;
    xui16 mAltId;
    xui16 mRccId;
};

// ApGlbEle::mBitMask
enum : xuc8 {
    apEle_ONCE     = 0x04,
    apEle_STORE    = 0x10,
    apEle_SETEND   = 0x20,
    apEle_PRESENCE = 0x80,
};

struct ApGlbEle {
    xui16 mAstRuleId;
    xui16 mMin;
    xui16 mMax;
    xui16 mElrId;
    xui16 mInId;
    xui16 mOutId;
    xuc8  mBitMask;
    xui16 mAstEleId;
    xui16 mSngId;
};

struct ApGlbSng {
    xui16 mAstRuleId;
    xuc8  mBitMask;
    xui16 mAstEleId;
    xui16 mOutId;
};

struct ApGlbRca {
    xuc8  mIsCut;
    xuc8  mBitMask;
    xui16 mMin;
    xui16 mMax;
    xui16 mOutId;
    xui16 mRccId;
};

// ApGlbLst::mBitMask
enum : xuc8 { apLst_FIRSTCLASS = 0x08 };

struct ApGlbLst {
    xui16 mOutId;
    xuc8  mBitMask;
    xui16 mRccId;
};

struct ApGlbSkp {
    xui16 mAstRuleId;
    xui16 mAstEleId;
    xui16 mOutId;
};

// End condition of a set: the class that ends it and the mandatory bits.
struct ApGlbBtr {
    xui16 mAstRuleId;
    xui16 mManSize;
    xui16 mManPos;
    xui32 mManVal;
    xui16 mOptSize;
    xui16 mRccId;
};

// ApGlbBte::mBChoice
enum : xui16 {
    apBte_MANDATORY = 2,
    apBte_OPTIONAL  = 3,
};

// A set member seen; mPteId is the node to go on with.
struct ApGlbBte {
    xui16 mAstRuleId;
    xui16 mAstEleId;
    xui16 mPteId;
    xui16 mBChoice;
    xui16 mPos;         // byte of mBraOpt, below 8
    xui32 mVal;
};

// Abstract syntax.

enum : xui16 {
    apRule_RECORD = 3,
    apRule_LIST   = 4,
};

struct ApGlbAstRule {
    const xc8* mRuleName;
    xui16      mSize;            // record size; a list rule: the node size
    xui16      mVarType;         // apRule_RECORD or apRule_LIST
    xui16      mBitMaskTypeLen;  // presence bytes (after the next pointer in a list node)
    xui16      mEleId;           // index of its list of ApGlbGenEle ids
    xui16      mPreStrId;
    xui16      mPostStrId;
};

// Value types (ApGlbAstEle::mVarType).
enum : xui16 {
    apVar_RECORD    = 3,
    apVar_LIST      = 4,
    apVar_UINT      = 5,
    apVar_USHORT    = 6,
    apVar_STRING    = 7,   // pointer to a NUL-terminated copy in the arena
    apVar_CHARNUM   = 8,   // xc8[mTypeNum], NUL included
    apVar_CHAR      = 9,
    apVar_UCHAR     = 10,
    apVar_ENUM      = 11,  // xui32 index into the value list of rule mRefId
    apVar_OCTETNUM  = 12,  // xui16 length, then mTypeNum bytes
    apVar_OCTETSTR  = 13,  // ApOctetStr
    apVar_FLOAT     = 14,
    apVar_KEYCHAR   = 15,
    apVar_KEYWORD   = 16,
    apVar_SKIPNUM   = 17,  // xui32 count that arms a following skip
    apVar_ESCSTRING = 18,  // as apVar_STRING, unescaped
    apVar_NESTLIST  = 19,  // pointer to a nested list, rendered as apVar_LIST
};

// Field layout of apVar_OCTETSTR.
struct ApOctetStr {
    xui16 mLen;
    xuc8* mPtr;
};

struct ApGlbAstEle {
    const xc8* mEleName;
    const xc8* mVarName;
    xui16      mRefId;
    xui16      mPreId;
    xui16      mPostId;
    xui16      mChoice;
    xui16      mVarType;
    xui16      mTypeNum;
    xui16      mMin;
    xui16      mMax;
    xui16      mSize;
    xui16      mOffset;
    xc8        mIdx;
    xc8        mEleChoice;   // 1: OR byte mVal into byte mPos; 2: 16-bit mVal at mPos
    xui16      mPos;
    xui16      mVal;
};

struct ApGlbGenEle {
    xui16 mAstRuleId;
    xui16 mSize;
    xui16 mOffset;
    xui16 mPreStrId;
    xui16 mPostStrId;
    xui16 mChoice;     // 1: one element (ApGlbGenSEle mChoiceId), else a choice
    xui16 mChoiceId;   // else: index of a list of ApGlbGenMEle ids
};

struct ApGlbGenSEle {
    xui16 mAstRuleId;
    xui16 mAstEleId;
    xuc8  mIsOptional;
    xuc8  mOptionalVal;
    xui16 mOptionalPos;
};

struct ApGlbGenMEle {
    xui16 mAstRuleId;
    xui16 mAstEleId;
    xui16 mChoicePos;
    xui16 mChoiceVal;
};

// Decode stack frame of the table interpreter.
enum : xuc8 {
    apStk_GROUP   = 2,
    apStk_ELEMENT = 4,
};

struct ApDecStk {
    xui16           mCId;     // ApGlbPtr or ApGlbElr id
    xuc8            mIdx;     // passes made (stops at 255)
    xuc8            mChoice;  // apStk_GROUP or apStk_ELEMENT
    xuc8            mIsAlt;
    xui16           mInLen;
    xui16           mSelLen;
    xui16           mOffset;  // from the result record, of the record this frame fills
    const ApGlbBtr* mGlbBtr;
};

// ---------------------------------------------------------------------------
// Generated-function grammars.

enum : xui16 {
    apSrc_RECORD = 3,
    apSrc_LIST   = 4,   // the result is one pointer to the first node
};

struct ApGlbSrc {
    xui16      mId;
    xui16      mIsLCmp;
    const xc8* mRuleName;
    xui16      mVarType;
    xui16      mSize;
    ApGlbFn    mDecFn;
    ApGlbFn    mEncFn;
    ApGlbFn    mTrcFn;
};

enum : xui32 {
    apKind_MAP = 1,   // tables
    apKind_SRC = 2,   // generated functions
};

// The descriptor a grammar exports; constant data.
struct ApGlbEntry {
    xui32                mGlbKind;
    const ApGlbPDU*      mPDUArray;
    const ApGlbAstRule*  mAstRuleArray;
    const ApGlbAstEle*   mAstEleArray;
    const ApGlbRcc*      mRccArray;
    const ApGlbLcc*      mLccArray;
    const ApGlbByte*     mByteArray;
    const ApGlbAlt*      mAltArray;
    const ApGlbPtr*      mPtrArray;
    const ApGlbPte*      mPteArray;
    const ApGlbBtr*      mBtrArray;
    const ApGlbBte*      mBteArray;
    const ApGlbElr*      mElrArray;
    const ApGlbEle*      mEleArray;
    const ApGlbSng*      mSngArray;
    const ApGlbCar*      mCarArray;
    const ApGlbRca*      mRcaArray;
    const ApGlbLst*      mLstArray;
    const ApGlbSkp*      mSkpArray;
    const xui16*         mGenAllEleArray;
    const xuc8*          mGenAllCutStrArray;
    const ApGlbGenEle*   mGenEleArray;
    const ApGlbGenSEle*  mGenSEleArray;
    const ApGlbGenMEle*  mGenMEleArray;
    const ApGlbSrc*      mSrcArr;
    const xuc8*          mCutArr;
};

constexpr xui32 AP_ERRMSG_LEN = 1024;
constexpr xui32 AP_SELSTR_LEN = 65000;   // matched text: 64999 bytes and a NUL
constexpr xui32 AP_STK_LEN    = 256;     // frames in entries 1 to 255
constexpr xui32 AP_LSTVAL_LEN = 128;

// Copies a text for a log line with what must not be logged hidden; writes
// at most outLen bytes, NUL included, and returns the length written.
typedef xui32 (*ApLogMaskFn)(const xc8* in, xui32 inLen, xc8* out, xui32 outLen);

// Level of the lines a decode failure writes (the input's fault, a value
// twice, too long, not of the grammar): a peer sends such text at any rate,
// and whoever refuses the message counts it.
constexpr unsigned int AP_LOG_DEC_FAIL = LOG_DEB0;

// The state of one codec user; allocated zero-filled by apGlbInit.
struct ApGlb {
    xui32                mGlbKind;
    const ApGlbPDU*      mPDUArray;
    const ApGlbAstRule*  mAstRuleArray;
    const ApGlbAstEle*   mAstEleArray;
    const ApGlbRcc*      mRccArray;
    const ApGlbLcc*      mLccArray;
    const ApGlbByte*     mByteArray;
    const ApGlbAlt*      mAltArray;
    const ApGlbPtr*      mPtrArray;
    const ApGlbPte*      mPteArray;
    const ApGlbBtr*      mBtrArray;
    const ApGlbBte*      mBteArray;
    const ApGlbElr*      mElrArray;
    const ApGlbEle*      mEleArray;
    const ApGlbSng*      mSngArray;
    const ApGlbCar*      mCarArray;
    const ApGlbRca*      mRcaArray;
    const ApGlbLst*      mLstArray;
    const ApGlbSkp*      mSkpArray;
    const xui16*         mGenAllEleArray;
    const xuc8*          mGenAllCutStrArray;
    const ApGlbGenEle*   mGenEleArray;
    const ApGlbGenSEle*  mGenSEleArray;
    const ApGlbGenMEle*  mGenMEleArray;
    const ApGlbSrc*      mSrcArr;
    const xuc8*          mCutArr;

    xuc8*    mInMsg;
    xui16    mRptIdx;
    xc8*     mSList;
    xuc8*    mInPtr;
    xuc8*    mEndPtr;
    xuc8*    mRcaEPtr;
    xui16    mOffset;
    xui16    mPDUOffset;
    xui16    mInStrUsedLen;
    xui16    mSelLen;
    xuc8*    mSelPtr;
    xuc8*    mAltPtr;
    xuc8*    mDecMsg;
    xuc8*    mPDUAddr;
    xuc8     mSaveChar;
    xui16    mInStrLen;
    xui16    mPDURuleId;
    xui16    mPDUByteId;
    xui16    mInLen;
    xui16    mAltLen;
    xui16    mStkCur;
    xui16    mBraCur;
    xui16    mLstNth;
    xui16    mStructlIdx;
    Boolean  mIsPresentSkipNum;
    xui32    mSkipNum;
    xui16    mBraIdx;
    xui32    mBraMan;
    xuc8     mBraOpt[8];
    ApDecStk mStkVal[AP_STK_LEN];
    xui16    mLstVal[AP_LSTVAL_LEN];
    xuc8     mSelStr[AP_SELSTR_LEN];
    xc8*     mEncStr;
    xc8*     mEncPtr;
    xc8*     mEncEnd;
    xui16    mEncStrUsedLen;
    xui16    mEncStrAllocLen;
    xc8*     mTrcStr;
    xc8*     mTrcPtr;
    xc8*     mTrcEnd;
    Boolean  mIsOctetPrintStr;
    xui16    mTrcIdx;
    xui16    mTrcStrAllocLen;
    xui16    mErrNo;
    xc8*     mErrPtr;
    xc8      mErrMsg[AP_ERRMSG_LEN];
    // Applied to the input a decode failure line shows; a grammar whose
    // texts carry credentials sets it to a mask that also escapes control
    // bytes (sipMsgUtilLogText). Null: the input with its control bytes
    // escaped (uLogEscape).
    ApLogMaskFn mLogMask;
    // Set by a caller that tries a small arena first and decodes again in a
    // larger one: a decode that runs out of arena fails without its line.
    Boolean mQuietArenaFull;
};

typedef ApGlb ApQelGlobal;

// Appends text to mErrMsg at mErrPtr and advances mErrPtr; stops at the end
// of mErrMsg, which always stays NUL-terminated. Every writer of a failure
// reason or rule name goes through here.
void apGlbErrAppend(ApGlb* glb, const xc8* text);

// Entry points. arg is the grammar's ApGlbEntry. Inputs must be writable (a
// decoder may put a NUL after digits for a moment); nothing is written at or
// after inStr + inStrLen.
ApGlb*  apGlbInit(void* arg);
void    apGlbClose(ApGlb* glb);
Boolean apGlbDecode(ApGlb* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList, void** decMsg);
Boolean apGlbDecodeByLenCmp(ApGlb* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList,
                            void** decMsg, Boolean isLCmp);
Boolean apGlbEncode(ApGlb* glb, xui16 pduNum, void* inMsg, xc8** encStr, xui16* encStrUsedLen,
                    xui16 encStrAllocLen);
Boolean apGlbTrace(ApGlb* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                   Boolean isOctetPrintStr);

// The same under the names the MIME codec uses; only their log lines differ.
ApQelGlobal* apQelInit(void* arg);
void    apQelClose(ApQelGlobal* glb);
Boolean apQelDecode(ApQelGlobal* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList, void** decMsg);
Boolean apQelDecodeByLenCmp(ApQelGlobal* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList,
                            void** decMsg, Boolean isLCmp);
Boolean apQelEncode(ApQelGlobal* glb, xui16 pduNum, void* inMsg, xc8** encStr, xui16* encStrUsedLen,
                    xui16 encStrAllocLen);
Boolean apQelTrace(ApQelGlobal* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                   Boolean isOctetPrintStr);

// Drivers behind the entry points, arguments already checked.
Boolean apDecBySrc(ApGlb* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList, void** decMsg,
                   xui16 isLCmp);
Boolean apEncBySrc(ApGlb* glb, xui16 pduNum, void* inMsg, xc8** encStr, xui16* encStrUsedLen,
                   xui16 encStrAllocLen);
Boolean apDumpBySrc(ApGlb* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                    Boolean isOctetPrintStr);
Boolean apDecByMap(ApGlb* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList, void** decMsg,
                   xui16 isLCmp);
Boolean apEncByMap(ApGlb* glb, xui16 pduNum, void* inMsg, xc8** encStr, xui16* encStrUsedLen,
                   xui16 encStrAllocLen);
Boolean apDumpByMap(ApGlb* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                    Boolean isOctetPrintStr);

// Replaces each "%" with two hex digits of value 32 to 127 by that character,
// in place; a produced character is never unescaped again. Returns the new
// length.
xui16 apDecChangeEsc(xuc8* selPtr, xui16 selLen);

// Release, version and build-stamp texts into the caller's buffers (28, 28
// and 20 bytes).
void libApVer(char* rel, char* ver, char* tim);
