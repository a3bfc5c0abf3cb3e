// Multipart splitter and joiner: cuts a body into its parts at the
// delimiter lines of a boundary and writes parts back into one body.
//
// The boundary character set and the delimiter buffer are process-wide, so
// the module serves one thread: a delimiter handed out by mMakeDelimiter
// holds until the next make, encode or decode anywhere in the process.
#pragma once

#include <array>

#include "STK/MIME/Mime/EmimeMsg.h"

// Entries of the boundary character set (codes 0 to 239; higher codes are
// never members).
constexpr xui32 EMIME_BCHAR_SET_SIZE = 240;
// The delimiter buffer: "--", the boundary and a NUL.
constexpr xui32 EMIME_DELIMITER_SIZE = 128;
constexpr xui32 EMIME_BOUNDARY_MAX = EMIME_DELIMITER_SIZE - 3;
// Longest boundary the MIME rules allow; longer ones are logged and used.
constexpr xui32 EMIME_BOUNDARY_RFC_MAX = 69;

// 1 for a character that may stand in a boundary; shared by every entity.
extern std::array<xuc8, EMIME_BCHAR_SET_SIZE> g_EmimeDataBoundary;

class EmimeEntity {
public:
    explicit EmimeEntity(xui32 maxENum);
    ~EmimeEntity();
    EmimeEntity(const EmimeEntity&) = delete;
    EmimeEntity& operator=(const EmimeEntity&) = delete;

    // Whether every byte of the boundary is in the set (a missing or empty
    // boundary is valid); logs the first stranger and a length over 69.
    Boolean mIsValidKey(const xuc8* key, xui32 keyLen);
    // "--" and the boundary into the delimiter buffer; *dlen excludes the
    // NUL. A boundary the buffer cannot hold is refused.
    Boolean mMakeDelimiter(const xuc8* key, xui32 keyLen, const xc8** del, xui32* dlen);
    // The next delimiter line in [buff, end): *fptr at its "--", *bptr after
    // its CR LF, *isBegDel uFalse for the close delimiter line.
    Boolean mFindDelimiter(xuc8* buff, const xc8* del, xui32 dlen, xuc8** fptr, xuc8** bptr, Boolean* isBegDel,
                           const xuc8* end);
    // A code of 240 or more has no entry and is refused.
    Boolean mRegisterBoundaryChar(xuc8 bchar);
    void    mCleanBoundaryCharSet();
    Boolean mEncode(const xuc8* key, xui32 keyLen, const EmimeMsg* msgList, xui32 msgNum, xuc8* ebuff, xui32* eLen,
                    xui32 eMaxLen);
    // The parts are views into emsg; the list lent through *msgList holds
    // until the next decode on this entity.
    Boolean mDecode(const xuc8* key, xui32 keyLen, xuc8* emsg, xui32 eLen, EmimeMsg** msgList, xui32* msgNum);

    EmimeMsg* mMsgArray;
    xui32     mArrayMaxENum;
    xuc8*     mBoundaryCharSet;
    xui32     mBCharSetSize;
    Boolean   mIsValid;
};

// An entity whose part list has maxMultiPartNum entries; null on failure.
EmimeEntity* emimeInit(xui32 maxMultiPartNum);
Boolean      emimeTerm(EmimeEntity* entity);
Boolean      emimeRegisterBoundaryChar(EmimeEntity* entity, xuc8 bchar);
Boolean      emimeCleanBoundaryCharSet(EmimeEntity* entity);
// The boundary (key) without its leading "--", not NUL-terminated.
Boolean emimeEncode(EmimeEntity* entity, const xuc8* key, xui32 keyLen, const EmimeMsg* msgList, xui32 msgNum,
                    xuc8* ebuff, xui32* eLen, xui32 eMaxLen);
Boolean emimeDecode(EmimeEntity* entity, const xuc8* key, xui32 keyLen, xuc8* emsg, xui32 eLen, EmimeMsg** msgList,
                    xui32* msgNum);
