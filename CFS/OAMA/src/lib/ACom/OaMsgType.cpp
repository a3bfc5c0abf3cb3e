/*
 * Walks the messages of a received pack in place, checking sizes before handing out a pointer or a
 * copy. mInit must succeed first; a null mPack marks a walker that was refused or met a broken
 * message, and keeps it stopped.
 */
#include "CFS/OAMA/ACom/OaMsgType.h"

Boolean OaMsgPackWalker::mInit(const void* pPack, xui64 packLen)
{
    mPack = static_cast<const xuc8*>(pPack);
    mLen = packLen;
    mOffset = OA_MSG_PACK_HEADER_SIZE;
    mTaken = 0;
    mHead = OaMsgPackHeader{};
    if (mPack == nullptr || packLen < OA_MSG_PACK_HEADER_SIZE) {
        mPack = nullptr;
        return uFalse;
    }
    oaMsgGetPackHeader(mPack, &mHead);
    // The length must match the header exactly, so both a cut pack and one with extra bytes are
    // refused.
    if (mHead.mMsgNum == 0 || packLen != (xui64)OA_MSG_PACK_HEADER_SIZE + mHead.mMsgSize) {
        mPack = nullptr;
        return uFalse;
    }
    return uTrue;
}

Boolean OaMsgPackWalker::mNext(const xuc8** ppMsg, xui32* pMsgLen)
{
    if (mPack == nullptr || mTaken >= mHead.mMsgNum)
        return uFalse;
    // Cannot go below zero, since mOffset only grows by lengths that fitted.
    xui64 left = mLen - mOffset;
    if (left < OA_MSG_HEADER_SIZE) {
        mPack = nullptr;
        return uFalse;
    }
    xui32 bodySize = oaMsgGetU32(mPack + mOffset, offsetof(OaMsgHeader, mBodySize));
    xui64 msgLen = (xui64)OA_MSG_HEADER_SIZE + bodySize;
    // A body larger than any message record does not fit either.
    if (bodySize > OA_MSG_BODY_MAX || msgLen > left) {
        mPack = nullptr;
        return uFalse;
    }
    *ppMsg = mPack + mOffset;
    *pMsgLen = (xui32)msgLen;
    mOffset += msgLen;
    mTaken++;
    return uTrue;
}

// Copies header and body only; the rest of *pMsg keeps its old content.
Boolean OaMsgPackWalker::mNext(OaMsgFmt* pMsg)
{
    const xuc8* at = nullptr;
    xui32       len = 0;
    if (!mNext(&at, &len))
        return uFalse;
    memcpy(pMsg, at, len);
    return uTrue;
}
