// Flat-buffer sub-allocator: one caller-owned buffer that starts with a
// GenSlistPrim header and a table of recorded pointer-field offsets, followed
// by a data area handed out in 8-byte-rounded blocks and taken back at once.
// The header is found by position alone and travels in shared segments, so
// its layout is fixed. None of these functions logs; failures leave their
// text in errorData.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"

struct GenSlistPrim {
    xc8*    mBuffAddr;      // buffer start as of the last init or relocation
    xui32   mBuffSize;      // whole buffer, header included
    xui32   mSlistOffset;   // header size: 40 + 4 * mNumOfPtr
    xui32   mTotSlistSize;  // data area, rounded down to 8
    xui32   mFreeSlistSize; // data area not yet handed out
    xui32   mCurOffset;     // from the buffer start, of the next block
    xui32   mNumOfPtr;      // entries of the offset table
    xui32   mNumOfUsedPtr;  // entries in use, the first ones
    Boolean mIsValid;       // uTrue once initialised
    // The offset table (mNumOfPtr x xui32) follows at byte 40; the data
    // area starts 8-aligned only when mNumOfPtr is even.
};
static_assert(sizeof(GenSlistPrim) == 40, "GenSlistPrim is a shared format");
static_assert(offsetof(GenSlistPrim, mBuffAddr) == 0);
static_assert(offsetof(GenSlistPrim, mBuffSize) == 8);
static_assert(offsetof(GenSlistPrim, mSlistOffset) == 12);
static_assert(offsetof(GenSlistPrim, mTotSlistSize) == 16);
static_assert(offsetof(GenSlistPrim, mFreeSlistSize) == 20);
static_assert(offsetof(GenSlistPrim, mCurOffset) == 24);
static_assert(offsetof(GenSlistPrim, mNumOfPtr) == 28);
static_assert(offsetof(GenSlistPrim, mNumOfUsedPtr) == 32);
static_assert(offsetof(GenSlistPrim, mIsValid) == 36);

// Writes an empty header for a buffer of buffSize bytes with room for
// numOfPtr recorded offsets. The data area is not cleared.
Boolean genSlistInit(xc8* pBuff, xui32 buffSize, xui32 numOfPtr);

// Hands out the next block of dataSize bytes rounded up to 8 (0 consumes
// nothing). Null when it does not fit.
void* genSlistNextPtr(xc8* pBuff, xui32 dataSize);

// Records offset (relative to the data area, a multiple of 8, at most
// mTotSlistSize - 8) as a pointer field, then hands out the block. With
// isCheck an offset already recorded is not recorded again. Nothing is
// recorded when the block does not fit; nothing is handed out when the
// offset is refused. The caller stores the block address into the field.
void* genSlistNextPtr(xc8* pBuff, xui32 dataSize, xui32 offset, Boolean isCheck);

// Hands out exactly alignSize bytes, without rounding.
void* genSlistNextPtrNoChkAlign(xc8* pBuff, xui32 alignSize);

// Records offset without allocating. pPrim must be a valid header.
Boolean genSlistAddOffset(GenSlistPrim* pPrim, xui32 offset);

// Forgets the most recently recorded offset.
Boolean genSlistDelOffset(xc8* pBuff);

// Makes a copy of a buffer (at least its first mCurOffset bytes), now at
// pBuff with buffSize bytes, valid at its new address: every recorded
// pointer field is moved by the distance between the new and old address.
// Returns the start of the data area, or null on failure (copy unchanged).
// Recorded fields outside the new data area are skipped and reported in
// errorData; the call still succeeds.
void* genSlistModifyOffset(xc8* pBuff, xui32 buffSize, Boolean isCheck);

// mCurOffset: header plus everything handed out.
xui32 genSlistGetUsedSize(xc8* pBuff);
// 40 + 4 * mNumOfPtr.
xui32 genSlistGetHdrSize(xc8* pBuff);
// Bytes of the data area handed out.
xui32 genSlistGetDataSize(xc8* pBuff);
// Data-area offset at which the next block will start.
xui32 genSlistGetOffset(xc8* pBuff);
// pBuff + mSlistOffset + offset, unchecked.
void* genSlistGetDataPtr(xc8* pBuff, xui32 offset);

// Empties the buffer and forgets every recorded offset.
void genSlistClean(xc8* pBuff);

// Whether pData lies in the data area of the buffer as recorded in
// mBuffAddr (both bounds inclusive).
Boolean genSlistChkValidity(xc8* pBuff, void* pData);

// Writes every header field under title (null: "Debug") into errorData.
void genSlistDebug(xc8* pBuff, const xc8* title);
